// A set of strings on a packet.
#include "stringsetnet.h"

void stringSetSend(Packet *pak, StashTable table)
{
	pktPutBitsPacked(pak, table ? stashGetCount(table) : 0);
	if (!table)
		return;
	StashTableIterator iter;
	StashElement element;
	stashGetIterator(table, &iter);
	while (stashGetNextElement(&iter, &element))
		pktPutString(pak, stashElementGetStringKey(element));
}

StashTable stringSetReceive(Packet *pak, StashTableMode keyMode)
{
	uint32_t count = pktGetBitsPacked(pak);
	if (count > STRINGSET_MAX_COUNT) {
		pktSetErrorOccurred(pak, "string set count above the limit");
		return stashTableCreateWithStringKeys(0, keyMode | StashDeepCopyKeys_ReleaseOnRemove);
	}
	// The keys are read into a local buffer: a mode that keeps callers' key
	// pointers would leave the table pointing at it, so such a table copies.
	if (!(keyMode & (StashDeepCopyKeys_NeverRelease | StashDeepCopyKeys_ReleaseOnRemove)))
		keyMode |= StashDeepCopyKeys_ReleaseOnRemove;
	StashTable table = stashTableCreateWithStringKeys(count, keyMode);
	for (uint32_t i = 0; i < count && !pak->error_occurred; i++) {
		char key[256];
		pktGetString(pak, key, (int)sizeof(key));
		if (pak->error_occurred)
			break;
		stashAddPointer(table, key, NULL, false);
	}
	return table;
}
