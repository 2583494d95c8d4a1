/*
 * Writes a list of table and struct pairs into a packet and reads such a list back. Both
 * directions walk the same sequence of fields, so a change to one needs the same change in the
 * other. The reader looks each table up by name in its own registry, and the first pair it cannot
 * resolve or receive ends the read.
 */
#include "cmdstructlist.h"

#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "packet.h"
#include "parsetableinfo.h"
#include "structNet.h"
#include "textparser.h"

void cmdParsePutStructListIntoPacket(Packet *pak, CmdParseStructListEntry ***list, const char *comment)
{
	int count = list ? eaSize(list) : 0;
	pktPutBits(pak, 32, (uint32_t)count);
	if (!count)
		return;
	pktPutString(pak, comment ? comment : "(No comment specified for cmdParsePutStructListIntoPacket)");
	for (int i = 0; i < count; i++) {
		CmdParseStructListEntry *e = (*list)[i];
		const char *name = e && e->tpi ? ParserGetTableNameInternal(e->tpi) : NULL;
		// An entry without a table goes out with an empty name, which the reader refuses as
		// unknown.
		pktPutString(pak, name ? name : "");
		bool present = e && e->tpi && e->pStruct;
		pktPutBits(pak, 1, present);
		if (present)
			ParserSend(e->tpi, pak, NULL, e->pStruct, forceFull, 0, 0, NULL);
	}
}

static bool failList(CmdParseStructListEntry ***list, char **error, const char *format, const char *name)
{
	if (error)
		estrPrintf(error, format, name);
	cmdDestroyStructList(list);
	return false;
}

bool cmdParseGetStructListFromPacket(Packet *pak, CmdParseStructListEntry ***list, char **error, bool untrusted)
{
	uint32_t count = pktGetBits(pak, 32);
	if (!count)
		return true;
	pktGetStringTemp(pak); // the sender's comment
	for (uint32_t i = 0; i < count; i++) {
		const char *name = pktGetStringTemp(pak);
		ParseTable *tpi = name && *name ? ParserFindTableByName(name) : NULL;
		if (!tpi)
			return failList(list, error, "Unknown TPI %s", name ? name : "");
		CmdParseStructListEntry *e = (CmdParseStructListEntry *)hkCalloc(1, sizeof(*e));
		e->tpi = tpi;
		// Pushed before the struct is received, so that failList also releases this entry when the
		// receive fails.
		eaPush(list, e);
		if (!pktGetBits(pak, 1))
			continue;
		e->pStruct = StructCreate(tpi);
		if (!e->pStruct || !ParserRecv(tpi, pak, e->pStruct, forceFull | (untrusted ? untrustworthy : 0)))
			return failList(list, error, "Failed ParserRecv for %s", ParserGetTableNameInternal(tpi));
	}
	return true;
}
