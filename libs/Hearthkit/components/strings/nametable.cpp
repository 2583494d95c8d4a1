// Name tables.
#include <winsock2.h>
#include <windows.h>

#include "nametable.h"

#include <string.h>

#include "earray.h"
#include "estring.h"
#include "logging.h"
#include "memtrack.h"
#include "packet.h"
#include "superassert.h"
#include "timing.h"
#include "autorun.h"

// A value: u32 size, then the bytes.
typedef struct NameTableValue {
	uint32_t size;
	uint8_t data[1];
} NameTableValue;

// Guards the pool of emptied tables only. Adding to, searching or sending a table takes no lock,
// so threads that share one table must arrange that between themselves.
CRITICAL_SECTION gcsNameTableMutex;
static bool s_lockReady;
static NameTable *s_freeTables; // EArray of emptied tables

void nameTableInitLock(void)
{
	// Repeat calls return here, which lets create and destroy call this on each use, whether or
	// not the start-up step has run.
	if (s_lockReady)
		return;
	InitializeCriticalSection(&gcsNameTableMutex);
	s_lockReady = true;
}
AUTO_RUN(nameTableInitLock, 210);

static void nameTableFreeValues(NameTable nt)
{
	StashTableIterator it;
	StashElement element;
	// The table holds plain pointers to the value blocks, so they are freed by this walk before
	// the clear drops the pointers.
	stashGetIterator(nt, &it);
	while (stashGetNextElement(&it, &element))
		hkFree(stashElementGetPointer(element));
	stashTableClear(nt);
}

// Stops reading a malformed packet: flags it and logs why.
static NameTable nameTableReadFailed(NameTable nt, Packet *pak, const char *why, const char *name)
{
	// The flag tells the packet's owner about the failure. The half-filled table then goes through
	// nameTableDestroy, which frees the values read so far and pools the table.
	pak->error_occurred = 1;
	log_printf(LOG_PACKET, "nameTableCreate: malformed name table (%s) at entry \"%s\"", why, name);
	nameTableDestroy(nt);
	return NULL;
}

NameTable nameTableCreate(Packet *pak)
{
	nameTableInitLock(); // before start-up
	NameTable nt = NULL;
	CS_ENTER_TIMED(&gcsNameTableMutex);
	if (eaSize(&s_freeTables))
		nt = eaPop(&s_freeTables);
	LeaveCriticalSection(&gcsNameTableMutex);
	// Keys are copied by the table, so names that live only briefly, such as the temporary string
	// read below, can be passed to nameTableAdd.
	if (!nt)
		nt = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
	if (!pak)
		return nt;
	for (;;) {
		const char *name = pktGetStringTemp(pak);
		// Tested before the empty-name check, so that a cut name is not mistaken for the end of
		// the list.
		if (pak->error_occurred)
			return nameTableReadFailed(nt, pak, "name without its end", "");
		if (!name[0])
			break;
		// The size is the peer's: it must be non-zero and within what is left.
		if (!pktCheckRemaining(pak, 4))
			return nameTableReadFailed(nt, pak, "size missing", name);
		uint32_t size = pktGetBits(pak, 32);
		if (!size)
			return nameTableReadFailed(nt, pak, "size 0", name);
		// Compared as unsigned: a size of 0xFFFFFFFF counts as 4294967295 rather than -1, and is
		// refused before the casts to int below.
		if (size > (uint32_t)pktGetRemaining(pak))
			return nameTableReadFailed(nt, pak, "size beyond the packet", name);
		const void *data = pktGetBytesTemp(pak, (int)size);
		if (!data)
			return nameTableReadFailed(nt, pak, "data missing", name);
		// If a packet repeats a name, the later entry replaces the earlier one.
		nameTableAdd(nt, name, data, (int)size);
	}
	return nt;
}

void nameTableDestroy(NameTable nt)
{
	if (!nt)
		return;
	// Emptied before it enters the pool, because nameTableCreate hands out a popped table without
	// clearing it.
	nameTableFreeValues(nt);
	nameTableInitLock();
	CS_ENTER_TIMED(&gcsNameTableMutex);
	eaPush(&s_freeTables, nt);
	LeaveCriticalSection(&gcsNameTableMutex);
}

void *nameTableFind(NameTable nt, const char *name, int *size)
{
	void *found = NULL;
	// On a miss *size is left untouched, so callers must test the returned pointer first.
	if (!nt || !name || !stashFindPointer(nt, name, &found) || !found)
		return NULL;
	NameTableValue *value = (NameTableValue *)found;
	if (size)
		*size = (int)value->size;
	// Points into the table's own block, which lasts until the name is added again or the table is
	// destroyed.
	return value->data;
}

void nameTableAdd(NameTable nt, const char *name, const void *data, int size)
{
	// A value of no bytes is refused here: a receiver refuses size 0.
	if (!nt || !name || !HK_CHECK(size > 0, "size > 0", NULL))
		return;
	// The old block is freed before the new one is filled, so data must not point into the value
	// already stored under this name.
	void *old = NULL;
	if (stashRemovePointer(nt, name, &old))
		hkFree(old);
	// Room for the 4-byte size and the bytes themselves: a 10-byte value takes 14 bytes, with its
	// data at offset 4.
	NameTableValue *value = (NameTableValue *)hkMalloc(sizeof(uint32_t) + (size_t)size);
	value->size = (uint32_t)size;
	if (size)
		memcpy(value->data, data, (size_t)size);
	stashAddPointer(nt, name, value, true);
}

static void nameTableSendOne(Packet *pak, const char *name, const NameTableValue *value)
{
	// Name, size, bytes: nameTableCreate reads them in this same order and width.
	pktPutString(pak, name);
	pktPutBits(pak, 32, value->size);
	pktPutBytes(pak, (int)value->size, value->data);
}

void nameTableSend(NameTable nt, Packet *pak, char *names)
{
	if (!names) {
		StashTableIterator it;
		StashElement element;
		stashGetIterator(nt, &it);
		while (stashGetNextElement(&it, &element))
			nameTableSendOne(pak, stashElementGetStringKey(element), (const NameTableValue *)stashElementGetPointer(element));
	} else {
		char *s = names;
		for (;;) {
			while (*s == ' ')
				s++;
			if (!*s)
				break;
			char *end = s;
			while (*end && *end != ' ')
				end++;
			// The separator is overwritten with a NUL so that s is a string of its own. For "a bc"
			// the first round looks up "a", puts the space back and goes on from it. The list must
			// therefore be writable memory.
			char saved = *end;
			*end = 0;
			void *found = NULL;
			if (stashFindPointer(nt, s, &found) && found)
				nameTableSendOne(pak, s, (const NameTableValue *)found);
			*end = saved;
			s = end;
		}
	}
	// Written even when no entry was sent, and the reader then gets an empty table.
	pktPutString(pak, "");
}

void nameTablePrint(NameTable nt, char **estr)
{
	StashTableIterator it;
	StashElement element;
	stashGetIterator(nt, &it);
	while (stashGetNextElement(&it, &element))
		estrConcatf(estr, "%s (%d bytes)\n", stashElementGetStringKey(element),
			(int)((const NameTableValue *)stashElementGetPointer(element))->size);
}
