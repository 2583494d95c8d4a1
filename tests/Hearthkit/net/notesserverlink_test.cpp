// The notes server link over a loopback connection to a listener of the
// test standing in for the notes server: the registration and a pending
// setting go out with their tables, the server's notes and web address come
// back into the client.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "earray.h"
#include "hk_autoruns.h"
#include "httpxpathsupport.h"
#include "httpxpathsupport_h_ast.h"
#include "netcomm.h"
#include "netlink.h"
#include "notesserverlink.h"
#include "notesservercomm.h"
#include "notesservercomm_h_ast.h"
#include "packet.h"
#include "sock.h"
#include "structNetSafe.h"
#include "textparser.h"
#include "url.h"

namespace {

// Runs a notes client and a listener in one process and one thread, so nothing moves unless
// pumpUntil ticks the client and polls both comms. The callbacks decode what arrives into gServer,
// and the test body checks it there. It then answers over the link the callbacks saved and waits
// until the client's overview page shows the last thing sent. The client's name, port and cached
// state are process globals, so they are set before the client starts and cleared at the end.
struct Server {
	NetComm *comm = nullptr;
	NetListen *listen = nullptr;
	int port = 0;
	NetLink *link = nullptr;
	std::vector<int> commands;
	std::string domain, system, settingNote, settingText, comment;
} gServer;

void onConnect(NetLink *link, void *) { gServer.link = link; }

// Decodes by command, because the command alone tells which parse table the body was written with.
// An ASSERT here returns only from this callback; the test body carries on and fails later on the
// fields left empty.
void onPacket(Packet *pak, int cmd, NetLink *link, void *)
{
	gServer.link = link;
	gServer.commands.push_back(cmd);
	if (cmd == NOTESSERVER_REGISTER) {
		NotesRegisterStruct reg = {};
		ASSERT_EQ(ParserRecvStructSafe(parse_NotesRegisterStruct, pak, &reg), 1);
		// A std::string cannot be built from a null pointer, so an absent name becomes "". The
		// copy is taken before the struct is torn down.
		gServer.domain = reg.DomainName ? reg.DomainName : "";
		gServer.system = reg.SystemName ? reg.SystemName : "";
		StructDeInitVoid(parse_NotesRegisterStruct, &reg);
	} else if (cmd == NOTESSERVER_SET_NOTE) {
		NoteSettingStruct set = {};
		ASSERT_EQ(ParserRecvStructSafe(parse_NoteSettingStruct, pak, &set), 1);
		ASSERT_NE(set.Note, nullptr);
		ASSERT_NE(set.RegisterStruct, nullptr);
		gServer.settingNote = set.Note->NoteName ? set.Note->NoteName : "";
		gServer.settingText = set.Note->Global.Critical ? set.Note->Global.Critical : "";
		gServer.comment = set.SettingComment ? set.SettingComment : "";
		StructDeInitVoid(parse_NoteSettingStruct, &set);
	}
}

// Counts passes, not time: each pass sleeps about a millisecond, so 15000 passes last at least
// roughly 15 seconds. It returns nothing on a timeout, so callers must check their condition again
// afterwards.
void pumpUntil(const std::function<bool()> &done, int ms = 15000)
{
	for (int i = 0; i < ms && !done(); i++) {
		NotesServerComm_Tick();
		commMonitorWithTimeout(commDefault(), 0);
		commMonitorWithTimeout(gServer.comm, 0);
		Sleep(1);
	}
}

} // namespace

TEST(NotesServerLink, SettingsOutNotesAndAddressIn)
{
	hearthkitDoAutoRuns();
	sockSetKeepLocalhost(1);
	gServer.comm = commCreate(0, 0);
	gServer.listen =
		commListen(gServer.comm, LINKTYPE_DEFAULT, 0, 0, onPacket, onConnect, nullptr, 0, __FILE__, __LINE__);
	ASSERT_NE(gServer.listen, nullptr);
	sockaddr_in addr;
	int len = sizeof(addr);
	// The listener's real port is read back from its socket. sin_port is in network byte order,
	// hence the ntohs: the bytes 1F 9B give 8091.
	getsockname((SOCKET)gServer.listen->listen_sock, (sockaddr *)&addr, &len);
	gServer.port = ntohs(addr.sin_port);

	NotesServerComm_ResetForTest();
	strcpy(gNotesServerName, "127.0.0.1");
	NotesServerLink_SetPortForTest(gServer.port);
	NotesServerComm_Init("LinkDomain", "LinkSystem");
	CmdContext *context = nullptr;
	// Made before the first pump, so the setting has to wait for the connection and must still go
	// out after the registration.
	EXPECT_STREQ(NotesServer_SetNote(context, "Link.Note", "Global", true, "over the wire"), "Note has been set");

	pumpUntil([] { return gServer.commands.size() >= 2; });
	// The wait ends at two or more commands; the exact count then catches a command sent twice.
	ASSERT_EQ(gServer.commands.size(), 2u);
	EXPECT_EQ(gServer.commands[0], NOTESSERVER_REGISTER);
	EXPECT_EQ(gServer.commands[1], NOTESSERVER_SET_NOTE);
	EXPECT_EQ(gServer.domain, "LinkDomain");
	EXPECT_EQ(gServer.system, "LinkSystem");
	EXPECT_EQ(gServer.settingNote, "Link.Note");
	EXPECT_EQ(gServer.settingText, "over the wire");
	EXPECT_EQ(NotesServerComm_PendingCount(), 0);
	EXPECT_EQ(NotesServer_GetStatusString(), nullptr);

	SingleNote note = {};
	note.NoteName = (char *)"From.Server";
	note.Product.Normal = (char *)"served";
	SingleNoteList list = {};
	eaPush(&list.Notes, &note);
	// The command numbers mean something else in this direction: the register number carries a
	// list of notes, and the set-note number further down carries the web address.
	Packet *pak = pktCreate(gServer.link, NOTESSERVER_REGISTER);
	ParserSendStructSafe(parse_SingleNoteList, pak, &list);
	pktSend(&pak);
	// The list only borrows a note on the stack whose strings are literals, so just its array is
	// destroyed, not the structs in it.
	eaDestroy(&list.Notes);
	pak = pktCreate(gServer.link, 12); // not a command of the client: ignored
	pktSend(&pak);
	// The address is held in network order: 0x0100007f lies in memory as 7F 00 00 01, which is
	// 127.0.0.1.
	NotesServerInfoStruct info = {0x0100007f, 8091};
	pak = pktCreate(gServer.link, NOTESSERVER_SET_NOTE);
	ParserSendStructSafe(parse_NotesServerInfoStruct, pak, &info);
	pktSend(&pak);

	// The address comes last: once the overview links to it, all arrived.
	auto overview = [] {
		UrlArgumentList *args = urlArgListFromUrl("", true);
		StructInfoForHttpXpath record = {};
		// Calls the domain's handler directly, without a web request, and copies the page out
		// before the record holding it is released.
		xpathFindCustomDomain(".Notes")->immediate("[From.Server]", args, 9, &record, (GetHttpFlags)0);
		std::string page = record.StructString ? record.StructString : "";
		StructDeInitVoid(parse_StructInfoForHttpXpath, &record);
		urlArgListDestroy(&args);
		return page;
	};
	pumpUntil([&] { return overview().find("http://127.0.0.1:8091/") != std::string::npos; });
	// The link names the note with the client's domain in front, while the cache lookup below
	// finds it by its plain name.
	EXPECT_NE(overview().find("http://127.0.0.1:8091/viewxpath?xpath=NotesServer[0].globObj.Notes[LinkDomain.From.Server]"),
		std::string::npos);
	const SingleNote *got = NotesCache_FindNote("From.Server");
	ASSERT_NE(got, nullptr);
	EXPECT_STREQ(got->Product.Normal, "served");
	EXPECT_TRUE(NoteHasAnyTextSet("Link.Note")) << "the own setting was cached at once";

	NotesServerComm_ResetForTest();
	gNotesServerName[0] = 0;
	NotesServerLink_SetPortForTest(0);
}
