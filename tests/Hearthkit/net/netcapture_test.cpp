// Capture of a link's written bytes (bounded by its capacity, stopped at a
// flush), the dump to a file (a failed one keeps the capture) and the replay
// of a captured stream one packet per feed.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>
#include <vector>

#include "estring.h"
#include "hk_asserthook.h"
#include "hk_memlink.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "ThreadManager.h"
#include "netcapture.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "timing.h"

extern "C" void hearthkitDoAutoRuns(void);

struct StartUp : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

namespace {

std::string readFile(const std::string &path)
{
	std::string out;
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return "<missing>";
	char buf[4096];
	DWORD got;
	while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got)
		out.append(buf, got);
	CloseHandle(h);
	return out;
}

std::string printedBy(void (*run)(const char *), const char *arg)
{
	gPrinted.clear();
	printfSetHook(capturePrint);
	run(arg);
	printfSetHook(nullptr);
	return gPrinted;
}

// Waits for the dump thread started last.
void waitDump(long before)
{
	for (int i = 0; i < 5000 && netCaptureDumpsDone() == before; i++)
		Sleep(1);
}

std::string dumpTo(const std::string &path)
{
	long before = netCaptureDumpsDone();
	gPrinted.clear();
	printfSetHook(capturePrint);
	netDumpCapture(path.c_str());
	waitDump(before);
	printfSetHook(nullptr);
	return gPrinted;
}

int dumpThreadsRegistered()
{
	int n = 0;
	tmForEachThread(
		[](ManagedThread *t, void *count) {
			const char *name = tmGetThreadName(t);
			if (name && !strcmp(name, "netDumpCapture"))
				++*(int *)count;
		},
		&n);
	return n;
}

struct Capture : testing::Test {
	std::string dir = hkTestFolder("cap");
	void TearDown() override
	{
		char *left = netCaptureTakeFinished();
		estrDestroy(&left);
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
	// A client link with a capture of the given capacity that did its
	// handshake with a server and then sent count packets; returns every
	// byte it wrote.
	HkBytes captureSession(HkMemLink &client, HkMemLink &server, uint32_t capacity, int count, int flags)
	{
		estrHeapCreate(&client.link->capture, capacity, 0);
		HkBytes all;
		linkSendHandshake(client.link);
		linkFlush(client.link);
		HkBytes hello = client.takeOut();
		all.insert(all.end(), hello.begin(), hello.end());
		server.feed(hello);
		client.feed(server.takeOut());
		EXPECT_TRUE(client.link->connected);
		(void)flags;
		for (int i = 0; i < count; i++) {
			Packet *pak = pktCreate(client.link, 10 + i % 5);
			pktPutBits(pak, 32, (uint32_t)i);
			pktPutString(pak, "captured");
			pktSend(&pak);
			linkFlush(client.link);
			HkBytes bytes = client.takeOut();
			all.insert(all.end(), bytes.begin(), bytes.end());
		}
		return all;
	}
	void stopCapture(HkMemLink &client)
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
		gNetStopCapture = 1;
		Packet *pak = pktCreate(client.link, 30);
		pktSend(&pak);
		linkFlush(client.link);
		printfSetHook(nullptr);
		client.takeOut();
	}
};

TEST_F(Capture, ACaptureKeepsAtMostItsCapacityLessOneAndADumpWritesIt)
{
	EXPECT_EQ(printedBy(netDumpCapture, (dir + "none.bin").c_str()), "no capture\n");
	EXPECT_FALSE(hkPathExists(dir + "none.bin"));
	HkMemLink client(0), server(0, true);
	HkBytes all = captureSession(client, server, 1024, 200, 0);
	ASSERT_GT(all.size(), 1024u);
	uint32_t capacity = estrGetCapacity(&client.link->capture);
	stopCapture(client);
	EXPECT_EQ(gPrinted, "background thread has stopped capturing.\n");
	EXPECT_EQ(client.link->capture, nullptr);
	EXPECT_EQ(gNetStopCapture, 0);
	// A failed dump keeps the capture for the next one.
	std::string bad = dir + "no/such/folder/c.bin";
	EXPECT_EQ(dumpTo(bad), "unable to open \"" + bad + "\"\n");
	std::string good = dir + "c.bin";
	std::string out = dumpTo(good);
	std::string file = readFile(good);
	EXPECT_LE(file.size(), 1023u);
	EXPECT_EQ(file.size(), (size_t)capacity - 1);
	EXPECT_EQ(out, "capture complete: " + std::to_string(file.size()) + " bytes written to \"" + good + "\"\n");
	EXPECT_TRUE(file == std::string(all.begin(), all.begin() + (long)file.size()));
	EXPECT_EQ(printedBy(netDumpCapture, good.c_str()), "no capture\n"); // the dump took it
	EXPECT_EQ(dumpThreadsRegistered(), 0) << "both dump threads left the thread manager";
}

TEST_F(Capture, AReplayCompletesOnePacketPerFeed)
{
	for (int flags : {0, (int)LINK_PACKET_VERIFY, (int)LINK_COMPRESS, LINK_CRC | LINK_COMPRESS}) {
		HkMemLink client(flags), server(0, true);
		HkBytes all = captureSession(client, server, 1 << 16, 12, flags);
		stopCapture(client);
		char *capture = netCaptureTakeFinished();
		ASSERT_NE(capture, nullptr);
		HkBytes bytes(capture, capture + estrLength(&capture));
		estrDestroy(&capture);
		EXPECT_TRUE(bytes == HkBytes(all.begin(), all.begin() + (long)bytes.size()));
		NetReplay *replay = nullptr;
		const uint8_t *at = getConnectionInfo(&replay, bytes.data(), (int)bytes.size());
		ASSERT_NE(at, nullptr) << flags;
		const uint8_t *end = bytes.data() + bytes.size();
		int packets = 0;
		while (at && at < end) {
			at = replayFeed(replay, at, (int)(end - at));
			if (at)
				packets++;
		}
		EXPECT_EQ(packets, 12) << flags; // the flush that stopped the capture wrote after it
		replayFree(replay);
		if (flags & LINK_COMPRESS)
			continue; // a deflate stream's last bytes may not be needed for its last packet
		// Cut inside the last frame: the feed ends with null.
		at = getConnectionInfo(&replay, bytes.data(), (int)bytes.size() - 1);
		packets = 0;
		const uint8_t *cutEnd = bytes.data() + bytes.size() - 1;
		while ((at = replayFeed(replay, at, (int)(cutEnd - at))) != nullptr)
			packets++;
		EXPECT_EQ(packets, 11) << flags;
		replayFree(replay);
	}
}

// An encrypted capture holds only its own side's public value: the replay
// sets up a key stream of its own from it, which need not match the
// captured one. Whatever that stream makes of the bytes, the feed keeps to
// them and ends.
TEST_F(Capture, AnEncryptedCaptureReplaysThroughItsOwnKeySetupAndEnds)
{
	HkMemLink client(LINK_ENCRYPT), server(0, true);
	captureSession(client, server, 1 << 16, 12, LINK_ENCRYPT);
	ASSERT_TRUE(client.link->flags & LINK_ENCRYPT);
	stopCapture(client);
	char *capture = netCaptureTakeFinished();
	ASSERT_NE(capture, nullptr);
	HkBytes bytes(capture, capture + estrLength(&capture));
	estrDestroy(&capture);
	HkAssertRecorder rec; // what the receive path says of undecryptable frames
	NetReplay *replay = nullptr;
	const uint8_t *at = getConnectionInfo(&replay, bytes.data(), (int)bytes.size());
	ASSERT_NE(at, nullptr);
	EXPECT_TRUE(replay->link->flags & LINK_ENCRYPT) << "the replay decrypts";
	const uint8_t *end = bytes.data() + bytes.size();
	int packets = 0;
	while (at && at < end) {
		const uint8_t *next = replayFeed(replay, at, (int)(end - at));
		if (next) {
			EXPECT_GT(next, at);
			EXPECT_LE(next, end);
			packets++;
		}
		at = next;
	}
	EXPECT_LE(packets, 12);
	replayFree(replay);
}

TEST_F(Capture, AReplayWithoutAHandshakeEndAsserts)
{
	HkAssertRecorder rec;
	const char text[] = "Veldane 2\nCompress 1\n";
	NetReplay *replay = nullptr;
	EXPECT_EQ(getConnectionInfo(&replay, (const uint8_t *)text, (int)sizeof(text) - 1), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "end");
	EXPECT_STREQ(rec.last().msg, "Unable to find stream start");
	replayFree(replay);
}

} // namespace
