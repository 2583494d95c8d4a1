// The notes server client's link (see notesserverlink.h).
#include "notesserverlink.h"

#include "netcomm.h"
#include "netcommconnect.h"
#include "netlink.h"
#include "notesservercomm.h"
#include "packet.h"
#include "structNetSafe.h"
#include "textparser.h"

// Keeps one connection to the notes server and moves structs over it. Each tick hands keepLink and
// sendStruct to the client code, which uses them to connect and to send; arriving packets reach
// onPacket, which finds the parse table for the command, fills a struct and passes it on.
static CommConnectFSM *sFsm;
static NetLink *sLink;
static int sPort;

void NotesServerLink_SetPortForTest(int port) { sPort = port; }

static void onPacket(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)link;
	(void)userData;
	ParseTable *table = NotesServerComm_TableOfServerCommand(cmd);
	if (!table)
		return;
	// The struct lasts for this call: it is destroyed below whether or not the packet parsed.
	void *got = StructCreate(table);
	if (ParserRecvStructSafe(table, pak, got))
		NotesServerComm_HandleServerStruct(cmd, got);
	StructDestroy(table, got);
}

static int keepLink(void *user)
{
	(void)user;
	// A test port of 0 selects NOTESSERVER_PORT.
	return commConnectFSMForTickFunctionWithRetryingEx(&sFsm, &sLink, "link to Notes Server", 2.0f, commDefault(),
		0x60A, 0x10, gNotesServerName, sPort ? sPort : NOTESSERVER_PORT, onPacket, NULL, NULL, NULL, 0, NULL, NULL,
		NULL, NULL, __FILE__, __LINE__);
}

static void sendStruct(int cmd, ParseTable *table, const void *record, void *user)
{
	(void)user;
	Packet *pak = pktCreate(sLink, cmd);
	ParserSendStructSafe(table, pak, record);
	pktSend(&pak);
}

void NotesServerComm_Tick(void)
{
	static const NotesServerLinkHooks link = {keepLink, sendStruct, NULL};
	NotesServerComm_TickWithLink(&link);
}
