// The file server on a thread of this process and its clients over
// loopback: x_f handles on "net:/veldane/127.0.0.1/..." names, the wire form
// as a raw link sees it, chunked reads, refused names and modes, the
// allow-list, handles the server never issued, and the shutdown request.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileServer.h"
#include "fileWatch.h"
#include "filewrapper.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "sock.h"
#include "timing.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct Env : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
testing::Environment *const sEnv = testing::AddGlobalTestEnvironment(new Env);

DWORD WINAPI serverThread(void *)
{
	fileServerRun();
	return 0;
}

void writeFile(const std::string &path, const std::string &bytes)
{
	FileWrapper *f = x_fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr) << path;
	if (!bytes.empty())
		x_fwrite(bytes.data(), 1, bytes.size(), f);
	x_fclose(f);
}

std::string readLocal(const std::string &path)
{
	std::string out;
	FileWrapper *f = x_fopen(path.c_str(), "rb");
	if (!f)
		return out;
	char buf[65536];
	size_t n;
	while ((n = x_fread(buf, 1, sizeof(buf), f)) > 0 && n != (size_t)-1)
		out.append(buf, n);
	x_fclose(f);
	return out;
}

// A server on a free port for each test; the clients connect there.
struct FileServer : testing::Test {
	HANDLE thread = nullptr;
	int savedPort = 0;
	std::string dir;

	void SetUp() override
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
		sockSetKeepLocalhost(1);
		dir = hkTempDirUtf8() + "hkfs_" + std::to_string(GetCurrentProcessId()) + "_" +
			testing::UnitTest::GetInstance()->current_test_info()->name();
		CreateDirectoryA(dir.c_str(), nullptr);
		fileServerAllowedHosts[0] = 0;
		savedPort = fileServerSetPort(0);
		thread = CreateThread(nullptr, 0, serverThread, nullptr, 0, nullptr);
		for (int i = 0; i < 5000 && !fileServerListenPort(); i++)
			Sleep(1);
		ASSERT_NE(fileServerListenPort(), 0);
		fileServerSetPort(fileServerListenPort());
	}
	void TearDown() override
	{
		fileServerStop();
		WaitForSingleObject(thread, 20000);
		CloseHandle(thread);
		fileServerSetPort(savedPort);
		fileServerAllowedHosts[0] = 0;
		sockSetKeepLocalhost(0);
		printfSetHook(nullptr);
	}
	std::string local(const char *name) const { return dir + "/" + name; }
	std::string remote(const char *name) const { return "net:/veldane/127.0.0.1/" + local(name); }
	bool serverUp() const { return WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; }
};

TEST_F(FileServer, AFileReadsSeeksAndTellsThroughTheXfLayer)
{
	writeFile(local("five.bin"), "abcde");
	FileWrapper *f = x_fopen(remote("five.bin").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fileWrapperGetMode(f), IO_NETFILE);
	char buf[64] = {0};
	EXPECT_EQ(x_fread(buf, 1, sizeof(buf), f), 5u); // past the end: the bytes there are
	EXPECT_STREQ(buf, "abcde");
	EXPECT_EQ(x_ftell(f), 5);
	EXPECT_EQ(x_fseek(f, 1, 0), 0);
	EXPECT_EQ(x_ftell(f), 1);
	EXPECT_EQ(x_fread(buf, 1, 2, f), 2u);
	EXPECT_EQ(std::string(buf, 2), "bc");
	EXPECT_EQ(x_fseek(f, -1, 2), 0);
	EXPECT_EQ(x_fread(buf, 1, 4, f), 1u);
	EXPECT_EQ(buf[0], 'e');
	EXPECT_EQ(x_fwrite("x", 1, 1, f), (size_t)-1);
	EXPECT_EQ(x_fgets(buf, sizeof(buf), f), nullptr);
	EXPECT_EQ(x_fclose(f), 0);
	// The back-slash form names the same file.
	std::string back = remote("five.bin");
	for (char &c : back)
		if (c == '/')
			c = '\\';
	back.replace(0, 13, "NET:\\veldane\\");
	f = x_fopen(back.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(x_fread(buf, 1, 5, f), 5u);
	x_fclose(f);
	EXPECT_TRUE(serverUp());
}

TEST_F(FileServer, TenMiBTravelInThreeRequestsOfAtMostFourMiB)
{
	std::string big(10 << 20, '\0');
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)(i * 7 + i / 4096);
	writeFile(local("big.bin"), big);
	NetFileClient *c = netFileOpen(remote("big.bin").c_str(), "rb");
	ASSERT_NE(c, nullptr);
	int reads = g_fileStats.fread_count; // the server's x_fread per request
	std::string back(big.size() + 100, '\0');
	EXPECT_EQ(netFileRead(&back[0], big.size(), c), (uint32_t)big.size());
	EXPECT_EQ(g_fileStats.fread_count - reads, 3);
	back.resize(big.size());
	EXPECT_TRUE(back == big);
	// Past the end: the later chunks bring nothing.
	EXPECT_EQ(netFileSeek(c, (10 << 20) - 3, 0), 0);
	EXPECT_EQ(netFileRead(&back[0], 9 << 20, c), 3u);
	netFileClose(c);
}

// A read's requests go out together and their replies fill the chunks in
// turn: reads across chunk edges bring the file's own bytes in place, and
// one read's replies never reach the next.
TEST_F(FileServer, ReadsAcrossChunkEdgesBringTheBytesInPlace)
{
	const size_t size = (9 << 20) + 11;
	std::string data(size, '\0');
	for (size_t i = 0; i < size; i++)
		data[i] = (char)(i * 13 + i / 65536);
	writeFile(local("edges.bin"), data);
	NetFileClient *c = netFileOpen(remote("edges.bin").c_str(), "rb");
	ASSERT_NE(c, nullptr);
	struct Case {
		int64_t offset;
		uint64_t count;
		uint32_t expected;
	};
	const Case cases[] = {
		{(4 << 20) - 5, (4 << 20) + 10, (4 << 20) + 10}, // two chunks, the second of 10 bytes
		{1, (8 << 20) + 2, (8 << 20) + 2},               // three chunks
		{(int64_t)size - 7, 9 << 20, 7},                 // the end comes in the first chunk
		{0, size, (uint32_t)size},
		{(int64_t)size, 5, 0},
	};
	std::string back(size + 64, 'z');
	for (const Case &k : cases) {
		SCOPED_TRACE(k.offset);
		ASSERT_EQ(netFileSeek(c, k.offset, 0), 0);
		std::fill(back.begin(), back.end(), 'z');
		EXPECT_EQ(netFileRead(&back[0], k.count, c), k.expected);
		EXPECT_TRUE(back.compare(0, k.expected, data, (size_t)k.offset, k.expected) == 0);
		EXPECT_EQ(back[k.expected], 'z');
		EXPECT_EQ(netFileTell(c), k.offset + (int64_t)k.expected);
	}
	netFileClose(c);
}

TEST_F(FileServer, WriteModesAndRefusedNamesGetHandleZero)
{
	writeFile(local("keep.txt"), "precious");
	for (const char *mode : {"wb", "w", "ab", "r+b", "a+"}) {
		EXPECT_EQ(netFileOpen(remote("keep.txt").c_str(), mode), nullptr) << mode;
	}
	EXPECT_EQ(readLocal(local("keep.txt")), "precious");
	// A name that would relay to another server, or reach into an archive.
	const std::string relay = "net:/veldane/127.0.0.1/net:/veldane/127.0.0.1/" + local("keep.txt");
	const std::string relayBack = "net:/veldane/127.0.0.1/NET:\\veldane\\127.0.0.1\\" + local("keep.txt");
	const std::string archive = "net:/veldane/127.0.0.1/#" + local("piggs/data.hogg") + "#a.txt";
	for (const std::string &name : {relay, relayBack, archive}) {
		EXPECT_EQ(x_fopen(name.c_str(), "rb"), nullptr) << name;
		NetFileClient *found = nullptr;
		WIN32_FIND_DATAA data;
		EXPECT_FALSE(netFileFindFirst(&found, name.c_str(), &data)) << name;
		EXPECT_EQ(found, nullptr);
	}
	EXPECT_EQ(x_fopen(remote("missing.txt").c_str(), "rb"), nullptr);
	EXPECT_TRUE(serverUp());
}

TEST_F(FileServer, FindListsAFolderAndAnEmptyPatternLeavesNothingOpen)
{
	writeFile(local("a.txt"), "1");
	writeFile(local("b.txt"), "22");
	writeFile(local("c.dat"), "333");
	NetFileClient *find = nullptr;
	WIN32_FIND_DATAA data;
	std::vector<std::string> names;
	ASSERT_TRUE(netFileFindFirst(&find, remote("*.txt").c_str(), &data));
	ASSERT_NE(find, nullptr);
	do {
		names.push_back(data.cFileName);
		EXPECT_EQ(data.nFileSizeLow, (DWORD)(names.back() == "a.txt" ? 1 : 2));
		EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
		EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
	} while (netFileFindNext(find, &data));
	netFileFindClose(find);
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));

	find = (NetFileClient *)1;
	EXPECT_FALSE(netFileFindFirst(&find, remote("*.none").c_str(), &data));
	EXPECT_EQ(find, nullptr);

	// The same listing through the file layer's table of the client calls.
	const FileWrapperNetCalls *calls = fileWrapperGetNetCalls();
	ASSERT_NE(calls, nullptr);
	void *h = nullptr;
	ASSERT_TRUE(calls->findFirst(&h, remote("c.*").c_str(), &data));
	EXPECT_STREQ(data.cFileName, "c.dat");
	EXPECT_FALSE(calls->findNext(h, &data));
	calls->findClose(h);
	h = (void *)1;
	EXPECT_FALSE(calls->findFirst(&h, remote("z*").c_str(), &data));
	EXPECT_EQ(h, nullptr);
}

// The file layer's find calls route server names to the server and keep the
// listing in a find slot of their own, beside local listings.
TEST_F(FileServer, FileWatchFindCallsListAServerFolder)
{
	writeFile(local("a.txt"), "1");
	writeFile(local("b.txt"), "22");
	WIN32_FIND_DATAA data;
	int local = 0, remoteFind = 0;
	ASSERT_TRUE(fwFindFirstFile(&local, this->local("a.*").c_str(), &data));
	ASSERT_TRUE(fwFindFirstFile(&remoteFind, remote("*.txt").c_str(), &data));
	EXPECT_NE(remoteFind, local);
	std::vector<std::string> names;
	do
		names.push_back(data.cFileName);
	while (fwFindNextFile(remoteFind, &data));
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
	EXPECT_TRUE(fwFindClose(remoteFind));
	EXPECT_FALSE(fwFindNextFile(remoteFind, &data)); // the slot is gone
	EXPECT_FALSE(fwFindClose(remoteFind));
	EXPECT_TRUE(fwFindClose(local));

	int none = 0;
	EXPECT_FALSE(fwFindFirstFile(&none, remote("*.none").c_str(), &data));
	EXPECT_EQ(none, -1);
}

TEST_F(FileServer, AHostWithoutAPathSendsNothing)
{
	gPrinted.clear();
	for (const char *name : {"net:/veldane/127.0.0.1", "net:/veldane/", "net:/vel"}) {
		EXPECT_EQ(netFileConnect(name), nullptr) << name;
		EXPECT_EQ(x_fopen(name, "rb"), nullptr) << name;
	}
	// A real connection is seen by the server; the ones above were not made.
	writeFile(local("x"), "x");
	FileWrapper *f = x_fopen(remote("x").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	x_fclose(f);
	size_t connects = 0;
	for (size_t at = gPrinted.find("Client connected\n"); at != std::string::npos;
		 at = gPrinted.find("Client connected\n", at + 1))
		connects++;
	EXPECT_EQ(connects, 1u);
}

TEST_F(FileServer, ShutdownStopsTheServer)
{
	EXPECT_EQ(netFileOpen(remote("anything").c_str(), "ShutDown"), nullptr);
	EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
	EXPECT_FALSE(fileServerIsRunning());
	EXPECT_NE(gPrinted.find("Running as file server.\n"), std::string::npos);
}

TEST_F(FileServer, AHostOutsideTheAllowListIsClosedUnanswered)
{
	writeFile(local("a.txt"), "abc");
	strcpy(fileServerAllowedHosts, "10.11.12.13, 10.0.0.1");
	EXPECT_EQ(netFileOpen(remote("a.txt").c_str(), "rb"), nullptr);
	EXPECT_EQ(netFileOpen(remote("a.txt").c_str(), "shutdown"), nullptr);
	Sleep(100);
	EXPECT_TRUE(serverUp());
	EXPECT_EQ(gPrinted.find("Disconnect from"), std::string::npos);
	// Listed, the loopback address is served.
	strcpy(fileServerAllowedHosts, "10.11.12.13;127.0.0.1");
	NetFileClient *c = netFileOpen(remote("a.txt").c_str(), "rb");
	ASSERT_NE(c, nullptr);
	char buf[8];
	EXPECT_EQ(netFileRead(buf, 3, c), 3u);
	netFileClose(c);
}

// ---- The wire as a raw link sees it ----------------------------------------------------

struct Reply {
	int cmd;
	std::vector<uint64_t> words;
	std::string text;
	std::string bytes;
};
std::vector<Reply> gReplies;

void rawMsg(Packet *pak, int cmd, NetLink *, void *)
{
	Reply r{cmd, {}, {}, {}};
	if (cmd == FSCMD_OPEN_REPLY || cmd == FSCMD_INT_REPLY) {
		r.words.push_back(pktGetBits64(pak, 64));
	} else if (cmd == FSCMD_READ_REPLY) {
		uint64_t n = pktGetBits64(pak, 64);
		r.words.push_back(n);
		r.bytes.resize((size_t)n);
		if (n)
			pktGetBytes(pak, (int)n, &r.bytes[0]);
	} else if (cmd == FSCMD_FIND_REPLY) {
		r.words.push_back(pktGetBits64(pak, 64));
		r.words.push_back(pktGetBits64(pak, 64));
		if (r.words[1]) {
			r.text = pktGetStringTemp(pak);
			for (int i = 0; i < 5; i++)
				r.words.push_back(pktGetBits(pak, 32));
		}
	}
	EXPECT_TRUE(pktEnd(pak)) << "command " << cmd;
	gReplies.push_back(r);
}

struct Raw {
	NetComm *comm = commCreate(20, 0);
	NetLink *link = nullptr;
	Raw(int port)
	{
		link = commConnect(comm, LINKTYPE_DEFAULT, LINK_NO_COMPRESS | LINK_FORCE_FLUSH, "127.0.0.1", port, rawMsg,
			nullptr, nullptr, 0, 10.0f, __FILE__, __LINE__);
		gReplies.clear();
	}
	~Raw()
	{
		if (link)
			linkFlushAndClose(&link, "done");
		commDestroy(&comm);
	}
	// Sends, then pumps until `want` replies have come in all.
	bool send(Packet *p, size_t want)
	{
		pktSend(&p);
		for (int i = 0; i < 5000 && gReplies.size() < want && linkConnected(link); i++)
			commMonitor(comm);
		return gReplies.size() >= want;
	}
};

TEST_F(FileServer, TheCommandsAndFieldsOnTheWire)
{
	writeFile(local("w.txt"), "0123456789");
	Raw raw(fileServerListenPort());
	ASSERT_TRUE(raw.link && linkConnected(raw.link));
	Packet *p = pktCreate(raw.link, 1);
	pktPutString(p, "rawhost");
	pktSend(&p);

	p = pktCreate(raw.link, 2);
	pktPutString(p, local("w.txt").c_str());
	pktPutString(p, "rb");
	ASSERT_TRUE(raw.send(p, 1));
	ASSERT_EQ(gReplies[0].cmd, 3);
	uint64_t h = gReplies[0].words[0];
	EXPECT_NE(h, 0u);

	p = pktCreate(raw.link, 5);
	pktPutBits64(p, 64, h);
	pktPutBits64(p, 64, 4);
	pktPutBitsPacked(p, 0);
	ASSERT_TRUE(raw.send(p, 2));
	EXPECT_EQ(gReplies[1].cmd, 7);
	EXPECT_EQ(gReplies[1].words[0], 0u);

	p = pktCreate(raw.link, 8);
	pktPutBits64(p, 64, h);
	pktPutBits64(p, 64, 3);
	ASSERT_TRUE(raw.send(p, 3));
	EXPECT_EQ(gReplies[2].cmd, 9);
	EXPECT_EQ(gReplies[2].words[0], 3u);
	EXPECT_EQ(gReplies[2].bytes, "456");

	p = pktCreate(raw.link, 6);
	pktPutBits64(p, 64, h);
	ASSERT_TRUE(raw.send(p, 4));
	EXPECT_EQ(gReplies[3].cmd, 7);
	EXPECT_EQ(gReplies[3].words[0], 7u);

	// More than 4 MiB is answered with 0 bytes.
	p = pktCreate(raw.link, 8);
	pktPutBits64(p, 64, h);
	pktPutBits64(p, 64, FILE_SERVER_MAX_READ + 1);
	ASSERT_TRUE(raw.send(p, 5));
	EXPECT_EQ(gReplies[4].cmd, 9);
	EXPECT_EQ(gReplies[4].words[0], 0u);

	p = pktCreate(raw.link, 10);
	pktPutString(p, local("w.*").c_str());
	ASSERT_TRUE(raw.send(p, 6));
	ASSERT_EQ(gReplies[5].cmd, 12);
	ASSERT_EQ(gReplies[5].words.size(), 7u);
	EXPECT_NE(gReplies[5].words[0], 0u);
	EXPECT_EQ(gReplies[5].words[1], 1u);
	EXPECT_EQ(gReplies[5].text, "w.txt");
	EXPECT_EQ(gReplies[5].words[4], 10u); // size low
	EXPECT_EQ(gReplies[5].words[5], 0u);  // size high
	uint64_t find = gReplies[5].words[0];

	p = pktCreate(raw.link, 11);
	pktPutBits64(p, 64, find);
	ASSERT_TRUE(raw.send(p, 7));
	EXPECT_EQ(gReplies[6].cmd, 12);
	EXPECT_EQ(gReplies[6].words[0], find);
	EXPECT_EQ(gReplies[6].words[1], 0u);

	// Close and find-close have no answer: the next reply is the tell's.
	p = pktCreate(raw.link, 13);
	pktPutBits64(p, 64, find);
	pktSend(&p);
	p = pktCreate(raw.link, 4);
	pktPutBits64(p, 64, h);
	pktSend(&p);
	p = pktCreate(raw.link, 6);
	pktPutBits64(p, 64, h);
	ASSERT_TRUE(raw.send(p, 8));
	EXPECT_EQ(gReplies[7].cmd, 7);
	EXPECT_EQ(gReplies[7].words[0], (uint64_t)-1); // closed: no longer the server's
}

TEST_F(FileServer, HandlesTheServerNeverIssuedAnswerAsFailures)
{
	Raw raw(fileServerListenPort());
	ASSERT_TRUE(raw.link && linkConnected(raw.link));
	// Replies and unknown commands sent to the server, and closes of
	// strange handles, are ignored.
	for (int cmd : {3, 7, 9, 12, 15, 200}) {
		Packet *p = pktCreate(raw.link, cmd);
		pktPutBits64(p, 64, 1);
		pktSend(&p);
	}
	for (uint64_t h : {0ull, 12345ull, ~0ull}) {
		Packet *p = pktCreate(raw.link, 4);
		pktPutBits64(p, 64, h);
		pktSend(&p);
		p = pktCreate(raw.link, 13);
		pktPutBits64(p, 64, h);
		pktSend(&p);
	}
	struct Case {
		int cmd;
		int answer;
		uint64_t value;
	} cases[] = {{8, 9, 0}, {6, 7, (uint64_t)-1}, {5, 7, (uint64_t)-1}, {11, 12, 0}};
	size_t want = 0;
	for (const Case &c : cases) {
		Packet *p = pktCreate(raw.link, c.cmd);
		pktPutBits64(p, 64, 777);
		if (c.cmd == 8 || c.cmd == 5)
			pktPutBits64(p, 64, 10);
		if (c.cmd == 5)
			pktPutBitsPacked(p, 0);
		ASSERT_TRUE(raw.send(p, ++want)) << c.cmd;
		EXPECT_EQ(gReplies.back().cmd, c.answer) << c.cmd;
		if (c.cmd == 11) {
			EXPECT_EQ(gReplies.back().words[1], 0u);
		} else {
			EXPECT_EQ(gReplies.back().words[0], c.value) << c.cmd;
		}
	}
	EXPECT_EQ(gReplies.size(), want);
	EXPECT_TRUE(serverUp());
}

} // namespace
