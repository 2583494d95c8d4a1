// File sending over a pair of links in memory: whole files in chunks, the
// empty file, size overflows on both sides, the checksum shortcut, managed
// sends and chains, refused names and the receiver's error texts.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_memlink.h"
#include "hk_servicepeer.h"
#include "hk_tempfiles.h"
#include "netFileSendingMode.h"
#include "netlink.h"
#include "netsendthread.h"
#include "filewrapper.h"
#include "packet.h"
#include "textparser.h"

#include "netFileSendingMode_h_ast.h"

// Drives the sending and the receiving half of the file mode against each other in one process.
// The fixture holds two links, and each pump carries the bytes one has written into the other
// until both are quiet, so a test acts, pumps, and then checks. What happened is collected by
// plain callbacks in shared globals that the fixture clears before each of its tests. Managed
// sends also need Tick calls between pumps to move their data. Two tests stand outside the
// fixture: one takes its messages from a service peer, the other destroys records directly.
extern "C" void hearthkitDoAutoRuns(void);

// The field tables need the whole start-up.
struct StartUp : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the object and deletes it, so nothing here may free it.
static testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

namespace {

// The callbacks are plain function pointers, so their results land in globals. A test outside the
// fixture has to clear the ones it reads itself, or it sees what an earlier test left.
std::vector<std::string> gErrors;
std::vector<std::pair<int, std::string>> gReceived;
std::vector<std::string> gDone; // "ok <local> <message>" / "fail <local> <message>"
int gDataMessages;

void onError(const char *text) { gErrors.push_back(text); }
void onReceived(int cmd, const char *name) { gReceived.push_back({cmd, name}); }
void onSuccess(const char *local, const char *message, void *) { gDone.push_back(std::string("ok ") + local + " " + message); }
void onFailure(const char *local, const char *message, void *) { gDone.push_back(std::string("fail ") + local + " " + message); }

// Stands between both links and the real handler to count data messages. It peeks at the leading
// 32-bit sub-command and puts the read position back, because the handler reads the same field
// again from the start.
int dispatch(NetLink *link, Packet *pak, int cmd, void *)
{
	if (cmd == SHAREDCMD_FILESENDINGMODE) {
		int at = pktGetIndex(pak);
		if (pktGetBits(pak, 32) == LFSM_FILE_DATA)
			gDataMessages++;
		pktSetIndex(pak, at);
	}
	linkFileSendingMode_HandlePacket(link, cmd, pak);
	return 1;
}

// A file that can't be opened gives "<missing>", which keeps it apart from an empty one. The open
// doesn't share writing, so a file somebody still holds for writing also reads as "<missing>"; a
// matching content therefore proves that the writer has closed it.
std::string readFile(const std::string &path)
{
	std::string out;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return "<missing>";
	char buf[65536];
	DWORD got;
	while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got)
		out.append(buf, got);
	CloseHandle(h);
	return out;
}

// The bytes repeat every 251 positions, a length that doesn't divide the chunk size: 65536 % 251
// is 25, so the second chunk starts 25 positions further into the cycle than the first. Swapped or
// repeated chunks therefore change the content. Seeds 9 and 10 give strings that differ at every
// byte.
std::string pattern(size_t n, int seed)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++)
		s[i] = (char)((i * 7 + seed) % 251);
	return s;
}

struct FileSending : testing::Test {
	HkMemLink sender{0}, receiver{0, true};
	std::string root = hkTestFolder("lfsm");
	std::string local = hkTestFolder("lfsmsrc");

	// Each link gets one role. The receiver never gets a sending state, which the test of failing
	// managed sends relies on. Files go to "in", one level below root, so that a name climbing out
	// with ".." would land in root, where a test can look for it.
	void SetUp() override
	{
		gErrors.clear();
		gReceived.clear();
		gDone.clear();
		gDataMessages = 0;
		sender.connectDirect();
		receiver.connectDirect();
		linkFileSendingMode_InitSending(sender.link);
		linkFileSendingMode_InitReceiving(receiver.link, onError);
		linkFileSendingMode_RegisterCommand(receiver.link, 7, (root + "in").c_str(), onReceived);
	}
	// RemoveDirectoryA removes empty folders only, so each folder is cleared first.
	void TearDown() override
	{
		for (const std::string &d : {root, local}) {
			hkClearFolder(d);
			RemoveDirectoryA(d.c_str());
		}
	}
	// Moves everything written so far, both ways, until nothing is left.
	void pump()
	{
		// An answer written while a message is handled travels in the next round, so one pump
		// carries a whole exchange such as request, answer and begin message. The limit of 100
		// rounds ends an exchange that would never fall quiet.
		for (int round = 0; round < 100; round++) {
			// Flushing comes first so that packets sent since the last round are among the bytes
			// taken out below.
			linkFlush(sender.link);
			linkFlush(receiver.link);
			HkBytes toReceiver = sender.takeOut(), toSender = receiver.takeOut();
			if (toReceiver.empty() && toSender.empty())
				return;
			if (!toReceiver.empty())
				linkCodecReceive(receiver.link, toReceiver.data(), (int)toReceiver.size(), dispatch, nullptr);
			if (!toSender.empty())
				linkCodecReceive(sender.link, toSender.data(), (int)toSender.size(), dispatch, nullptr);
		}
	}
	std::string writeLocal(const char *name, const std::string &bytes)
	{
		std::string path = local + name;
		EXPECT_TRUE(hkWriteBytes(path, bytes));
		return path;
	}
	std::string received(const char *name) { return readFile(root + "in/" + name); }
	// A message of sub-command sub from the sender with fields written by put.
	template <class F> void sendRaw(int sub, F put)
	{
		// Builds the message by hand, past the sending functions, so the receiver can be given
		// handles, sizes and names that those functions would not produce.
		Packet *pak = pktCreate(sender.link, SHAREDCMD_FILESENDINGMODE);
		pktPutBits(pak, 32, (uint32_t)sub);
		put(pak);
		pktSend(&pak);
		pump();
	}
};

TEST_F(FileSending, AFileInManyChunksArrivesWholeBelowTheRoot)
{
	std::string bytes = pattern(200000, 3);
	std::string path = writeLocal("big.bin", bytes);
	ASSERT_TRUE(linkFileSendingMode_SendFileNow(sender.link, 7, path.c_str(), "sub/dir/big.bin"));
	pump();
	// 200,000 bytes are three full chunks (196,608) and a last one of 3,392.
	EXPECT_EQ(gDataMessages, 4); // 65,536-byte chunks
	ASSERT_EQ(gReceived.size(), 1u);
	EXPECT_EQ(gReceived[0].first, 7);
	EXPECT_EQ(gReceived[0].second, "sub/dir/big.bin"); // as the sender gave it
	EXPECT_TRUE(received("sub/dir/big.bin") == bytes);
	EXPECT_TRUE(gErrors.empty()) << gErrors[0];
}

TEST_F(FileSending, AnEmptyFileIsCompleteAtItsBeginMessage)
{
	// With size 0 there is no data message to wait for, so the pump alone must complete the file
	// on the receiver.
	int handle = linkFileSendingMode_BeginFile(sender.link, 7, "empty.txt", 0);
	EXPECT_NE(handle, 0);
	pump();
	ASSERT_EQ(gReceived.size(), 1u);
	EXPECT_EQ(gReceived[0].second, "empty.txt");
	// An empty string here means the file exists and is closed; had it not been created, the text
	// would be "<missing>".
	EXPECT_EQ(received("empty.txt"), "");
	// The sender forgot it too: no chunk is taken for it.
	EXPECT_FALSE(linkFileSendingMode_SendChunk(sender.link, handle, "x", 1));
	// The same through a managed send.
	std::string path = writeLocal("zero", "");
	ASSERT_TRUE(linkFileSendingMode_SendManagedFile(sender.link, 7, 0, path.c_str(), "zero2", 0, onFailure, nullptr,
		onSuccess, nullptr, nullptr));
	linkFileSendingMode_Tick(sender.link);
	pump();
	ASSERT_EQ(gDone.size(), 1u);
	EXPECT_EQ(gDone[0], "ok " + path + " Success");
	EXPECT_EQ(gReceived.size(), 2u);
	EXPECT_FALSE(linkFileSendingMode_HasManagedSends(sender.link));
}

TEST_F(FileSending, OverflowIsRefusedOnBothSides)
{
	// The sender refuses a chunk past the announced size and cancels.
	int handle = linkFileSendingMode_BeginFile(sender.link, 7, "a.bin", 10);
	// 6 of the 10 announced bytes are used, so 5 more would make 11. The 4 bytes tried afterwards
	// would fit exactly, so their refusal shows that the handle is gone, not that the size is
	// wrong.
	EXPECT_TRUE(linkFileSendingMode_SendChunk(sender.link, handle, "123456", 6));
	EXPECT_FALSE(linkFileSendingMode_SendChunk(sender.link, handle, "12345", 5));
	EXPECT_FALSE(linkFileSendingMode_SendChunk(sender.link, handle, "1234", 4)); // gone after the cancel
	pump();
	EXPECT_TRUE(gReceived.empty());
	EXPECT_EQ(received("a.bin"), "123456"); // left as far as it was written
	// The receiver drops a file whose data would overflow.
	sendRaw(LFSM_BEGIN_FILE, [](Packet *p) {
		pktPutBits(p, 32, 900);
		pktPutBits(p, 32, 7);
		pktPutString(p, "b.bin");
		pktPutBits64(p, 64, 4);
	});
	sendRaw(LFSM_FILE_DATA, [](Packet *p) {
		pktPutBits(p, 32, 900);
		pktPutBits64(p, 64, 5);
		pktPutBytesRaw(p, "abcde", 5);
	});
	ASSERT_EQ(gErrors.size(), 1u);
	EXPECT_EQ(gErrors[0], "Got file size overflow while receiving file b.bin");
	// One byte would have fitted the announced size, so the "unknown file" error proves that the
	// overflow dropped the record.
	sendRaw(LFSM_FILE_DATA, [](Packet *p) {
		pktPutBits(p, 32, 900);
		pktPutBits64(p, 64, 1);
		pktPutBytesRaw(p, "a", 1);
	});
	ASSERT_EQ(gErrors.size(), 2u);
	EXPECT_EQ(gErrors[1], "Sent file update for file with handle 900, unknown file");
	EXPECT_TRUE(gReceived.empty());
}

TEST_F(FileSending, ReceiverReportsBadMessages)
{
	auto begin = [&](int handle, int cmd, const char *name, int64_t size) {
		sendRaw(LFSM_BEGIN_FILE, [&](Packet *p) {
			pktPutBits(p, 32, (uint32_t)handle);
			pktPutBits(p, 32, (uint32_t)cmd);
			pktPutString(p, name);
			pktPutBits64(p, 64, (uint64_t)size);
		});
	};
	// The unregistered command leaves handle 5 free, so the second begin takes it without an error
	// and the third collides with it.
	begin(5, 8, "x", 3);
	begin(5, 7, "x", 3);
	begin(5, 7, "y", 3);
	sendRaw(77, [](Packet *) {});
	// A count the message does not hold.
	sendRaw(LFSM_FILE_DATA, [](Packet *p) {
		pktPutBits(p, 32, 5);
		pktPutBits64(p, 64, 3);
		pktPutBytesRaw(p, "a", 1);
	});
	linkFileSendingMode_RegisterCommand(receiver.link, 7, "elsewhere", onReceived);
	std::vector<std::string> want = {
		"Asked to receive a file with cmd 8, which is not registered",
		"Asked to receive file y with cmd 7, handle 5, but already receiving a file with that handle",
		"Received internal LFSM command 77, this is unrecognized",
		"File data for file x claims 3 bytes, the message holds 1",
		"Command 7 being registered twice",
	};
	// Comparing the whole list also fixes the order and shows that the accepted begin for x
	// reported nothing.
	EXPECT_EQ(gErrors, want);
	EXPECT_TRUE(gReceived.empty());
}

TEST_F(FileSending, NamesThatLeaveTheRootAreRefused)
{
	std::string tooLong(300, 'n');
	// Covers climbing at once, climbing after entering a folder, rooted paths with either slash,
	// drive prefixes with and without a slash, a bare "..", and a name longer than MAX_PATH (260).
	const char *names[] = {"../up.txt", "a/../../up.txt", "/abs.txt", "\\abs.txt", "c:up.txt", "x:/up.txt",
		"..", tooLong.c_str()};
	int handle = 100;
	for (const char *name : names) {
		gErrors.clear();
		// The size is 0 because an empty file completes at its begin message: a name wrongly
		// accepted would show up in gReceived at once. Each name gets a fresh handle, so the error
		// can't come from a handle already in use.
		sendRaw(LFSM_BEGIN_FILE, [&](Packet *p) {
			pktPutBits(p, 32, (uint32_t)handle++);
			pktPutBits(p, 32, 7);
			pktPutString(p, name);
			pktPutBits64(p, 64, 0);
		});
		ASSERT_EQ(gErrors.size(), 1u) << name;
		EXPECT_NE(gErrors[0].find("Refused to receive file"), std::string::npos) << gErrors[0];
	}
	EXPECT_TRUE(gReceived.empty());
	EXPECT_FALSE(hkPathExists(root + "up.txt"));
	// A checksum request for such a name says "different" and reports it.
	std::string path = writeLocal("c.txt", "same");
	gErrors.clear();
	ASSERT_TRUE(linkFileSendingMode_SendManagedFile(sender.link, 7, SENDMANAGED_CHECK_FOR_EXISTENCE, path.c_str(),
		"../lfsmsrc/c.txt", 0, onFailure, nullptr, onSuccess, nullptr, nullptr));
	// One pump covers the request, the answer "different" and the begin message that follows it,
	// hence two errors before any Tick.
	pump();
	ASSERT_EQ(gErrors.size(), 2u); // the checksum request, then the begin
	EXPECT_NE(gErrors[0].find("Refused a checksum request"), std::string::npos) << gErrors[0];
	linkFileSendingMode_Tick(sender.link);
	pump();
	EXPECT_TRUE(gReceived.empty());
}

TEST_F(FileSending, TheChecksumShortcutSendsNoDataForAnIdenticalFile)
{
	std::string bytes = pattern(5000, 9);
	std::string path = writeLocal("same.bin", bytes);
	// Nothing has been received yet in this test, so the target folder is made here before the
	// identical file is placed in it.
	CreateDirectoryA((root + "in").c_str(), NULL);
	ASSERT_TRUE(hkWriteBytes(root + "in/same.bin", bytes));
	Packet *end = pktCreate(sender.link, 42);
	ASSERT_TRUE(linkFileSendingMode_SendManagedFile(sender.link, 7, SENDMANAGED_CHECK_FOR_EXISTENCE, path.c_str(),
		"same.bin", 0, onFailure, nullptr, onSuccess, nullptr, end));
	linkFileSendingMode_Tick(sender.link); // waits for the answer
	pump();
	// No Tick runs after the answer arrives, so success is reported while the answer is being
	// handled.
	ASSERT_EQ(gDone.size(), 1u);
	EXPECT_EQ(gDone[0], "ok " + path + " Success");
	EXPECT_EQ(gDataMessages, 0);
	EXPECT_TRUE(gReceived.empty());
	// A different file under the same name is sent after the answer.
	std::string other = pattern(5000, 10);
	std::string path2 = writeLocal("other.bin", other);
	ASSERT_TRUE(linkFileSendingMode_SendManagedFile(sender.link, 7, SENDMANAGED_CHECK_FOR_EXISTENCE, path2.c_str(),
		"same.bin", 0, onFailure, nullptr, onSuccess, nullptr, nullptr));
	// The answer has to arrive before the Tick, since a send still waiting for it puts out no
	// data.
	pump();
	linkFileSendingMode_Tick(sender.link);
	pump();
	EXPECT_EQ(gDataMessages, 1);
	ASSERT_EQ(gDone.size(), 2u);
	EXPECT_TRUE(received("same.bin") == other);
}

TEST_F(FileSending, ManagedChainsTickTheirFilesInOrder)
{
	// The list takes pairs of local path and name at the receiver. It holds bare pointers into a
	// and b, so these strings have to outlive it.
	std::string a = writeLocal("a", pattern(2500, 1)), b = writeLocal("b", pattern(1000, 2));
	std::vector<const char *> list = {a.c_str(), "ra", b.c_str(), "rb"};
	const char **names = nullptr;
	for (const char *n : list)
		eaPush(&names, n);
	ASSERT_TRUE(linkFileSendingMode_SendManagedFiles(sender.link, 7, 0, names, 1000, onFailure, nullptr, onSuccess,
		nullptr, nullptr));
	char *status = nullptr;
	linkFileSendingMode_StatusText(&status);
	// Before the first Tick nothing has been sent: the first file stands at 0 of 2500 bytes, shown
	// as 2.44 KB (2500 / 1024), and the second is waiting.
	EXPECT_EQ(std::string(status), "On " + std::string(sender.link->debugName) + ", sending " + a +
		". 0 bytes/2.44 KB\n" + "On " + sender.link->debugName + ", still waiting to send " + b + "\n");
	int ticks = 0;
	// The bound of 20 lets a chain that never finishes fail the count below instead of hanging the
	// run.
	while (linkFileSendingMode_HasManagedSends(sender.link) && ticks < 20) {
		linkFileSendingMode_Tick(sender.link);
		pump();
		ticks++;
	}
	EXPECT_EQ(ticks, 4); // 1000 bytes a tick: 3 for a, 1 for b
	std::vector<std::pair<int, std::string>> want = {{7, "ra"}, {7, "rb"}};
	EXPECT_EQ(gReceived, want);
	ASSERT_EQ(gDone.size(), 1u); // the user hears of the last file only
	EXPECT_EQ(gDone[0], "ok " + b + " Success");
	linkFileSendingMode_StatusText(&status);
	EXPECT_STREQ(status, "No files being sent");
	estrDestroy(&status);
	// Odd and empty lists.
	eaPop(&names);
	EXPECT_FALSE(linkFileSendingMode_SendManagedFiles(sender.link, 7, 0, names, 0, onFailure, nullptr, onSuccess,
		nullptr, nullptr));
	ASSERT_EQ(gDone.size(), 2u);
	EXPECT_EQ(gDone[1], "fail " + a + " Must pass in a positive even number of filenames");
	eaDestroy(&names);
}

TEST_F(FileSending, ManagedSendsFailWithTheirReasons)
{
	std::string missing = local + "missing";
	// Both calls report their failure before they return, with no Tick or pump. The end packet is
	// handed over even though this send never starts.
	EXPECT_FALSE(linkFileSendingMode_SendManagedFile(sender.link, 7, 0, missing.c_str(), "m", 0, onFailure, nullptr,
		onSuccess, nullptr, pktCreate(sender.link, 42)));
	EXPECT_FALSE(linkFileSendingMode_SendManagedFile(receiver.link, 7, 0, missing.c_str(), "m", 0, onFailure, nullptr,
		onSuccess, nullptr, nullptr)); // no sending state
	std::string path = writeLocal("long", pattern(3000, 4));
	ASSERT_TRUE(linkFileSendingMode_SendManagedFile(sender.link, 7, 0, path.c_str(), "long", 1000, onFailure, nullptr,
		onSuccess, nullptr, nullptr));
	// One Tick sends 1000 of the 3000 bytes, so the link is cut while the file is partly sent.
	linkFileSendingMode_Tick(sender.link);
	pump();
	linkQueueRemove(sender.link, "test cut");
	std::vector<std::string> want = {
		"fail " + missing + " Couldn't open file",
		"fail " + missing + " Link nonexistant or disconnected or not initted for file sending mode",
		"fail " + path + " Link disconnected mid-send due to test cut(0:",
	};
	ASSERT_EQ(gDone.size(), 3u);
	EXPECT_EQ(gDone[0], want[0]);
	EXPECT_EQ(gDone[1], want[1]);
	// Only the start is compared, because the text goes on after "(0:" with details this test
	// doesn't fix.
	EXPECT_EQ(gDone[2].substr(0, want[2].size()), want[2]);
	EXPECT_FALSE(linkFileSendingMode_HasManagedSends(sender.link));
	EXPECT_TRUE(gReceived.empty());
}

// Adapts the argument order of the peer's callback to that of the handler.
void peerDispatch(Packet *pak, int cmd, NetLink *link)
{
	linkFileSendingMode_HandlePacket(link, cmd, pak);
}

TEST(FileSendingPeer, NamesFromAPeerThatLeaveTheRootWriteNothing)
{
	HkServicePeer peer(peerDispatch);
	if (!peer.link)
		GTEST_SKIP() << "no link service peer (linkservicepeer.ports)";
	gErrors.clear();
	gReceived.clear();
	std::string root = hkTestFolder("lfsmpeer");
	linkFileSendingMode_InitReceiving(peer.link, onError);
	linkFileSendingMode_RegisterCommand(peer.link, 7, (root + "in").c_str(), onReceived);
	ASSERT_TRUE(peer.run("traversal"));
	// Six refused names give two errors each: the refusal of the begin message, then the data that
	// follows for a handle that was never recorded. The pairs alternate, and the handles run from
	// 1 to 6.
	ASSERT_EQ(gErrors.size(), 12u);
	for (size_t k = 0; k < 6; k++) {
		EXPECT_EQ(gErrors[2 * k].rfind("Refused to receive file ", 0), 0u) << gErrors[2 * k];
		EXPECT_EQ(gErrors[2 * k + 1], "Sent file update for file with handle " + std::to_string(k + 1) + ", unknown file");
	}
	EXPECT_TRUE(gReceived.empty());
	EXPECT_FALSE(hkPathExists(root + "escape.txt"));
	// Even the command's own folder is missing, so a refused name doesn't create any part of its
	// path.
	EXPECT_FALSE(hkPathExists(root + "in"));
	hkClearFolder(root);
	RemoveDirectoryA(root.c_str());
}

} // namespace

// Destroying a receive record or a managed send closes the file it holds
// (its buffered bytes reach the disk and the file opens again without
// write sharing); a managed send's end packet goes with it.
TEST(FileSendingRecords, DestroyingARecordClosesItsFile)
{
	std::string dir = hkTestFolder("lfsmrec");
	// The table and the offset of the file field let one loop treat both record types as raw
	// memory. An offset must belong to the type its table describes.
	struct Case {
		const char *what;
		ParseTable *table;
		size_t fileOffset;
		bool endPacket;
	} cases[] = {
		{"file being received", parse_LFSM_FileBeingReceived, offsetof(LFSM_FileBeingReceived, file), false},
		{"managed send", parse_LinkFileSendingMode_ManagedFileSend, offsetof(LinkFileSendingMode_ManagedFileSend, file),
			true},
	};
	int n = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::string path = dir + "rec" + std::to_string(n++) + ".bin";
		void *rec = StructCreate(c.table);
		ASSERT_NE(rec, nullptr);
		FileWrapper *fw = x_fopen(path.c_str(), "wb");
		ASSERT_NE(fw, nullptr);
		EXPECT_EQ(x_fwrite("abcde", 1, 5, fw), 5u);
		*(FileWrapper **)((char *)rec + c.fileOffset) = fw;
		// The packet is made without a link and handed to the record, so this test must not free
		// it.
		if (c.endPacket)
			((LinkFileSendingMode_ManagedFileSend *)rec)->endPacket = pktCreate(NULL, 7);
		StructDestroy(c.table, rec);
		// This one check covers both effects: a file left open for writing would read as
		// "<missing>", and bytes that never left the buffer would be absent from the content.
		EXPECT_EQ(readFile(path), "abcde");
	}
	hkClearFolder(dir);
}
