/*
 * Runs the file watch client against a service hosted in the test process: a thread that holds the
 * running mutex, serves one named pipe and answers through a handler the test supplies. A
 * WatchPeer must exist before the first client call, because its constructor points the client at
 * names that carry this process id. Messages are strings of little-endian 32-bit words with
 * zero-terminated names and raw find entries between them. Several tests give the disk and the
 * service different sizes for the same path, so the size that comes back shows which of them
 * answered.
 */
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fileWatch.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"

namespace {

// Little-endian pieces of a message.
std::string u32(uint32_t v)
{
	return std::string((const char *)&v, 4);
}
// The terminator has to be appended by hand, because joining std::strings carries over only their
// counted characters.
std::string str(const std::string &s)
{
	return s + std::string(1, '\0');
}
// Gives 0 when fewer than four bytes remain at the offset: reading at 4 in a 6-byte message yields
// 0. A message shorter than one word therefore reads as type 0.
uint32_t readU32(const std::string &m, size_t at)
{
	uint32_t v = 0;
	if (m.size() >= at + 4)
		memcpy(&v, m.data() + at, 4);
	return v;
}
// Packs a find entry without padding, so its length follows the name: "second" takes 7 + 8 + 4 + 4
// = 23 bytes.
std::string entry(const std::string &name, uint64_t filetime, uint32_t size, uint32_t attrib)
{
	return str(name) + std::string((const char *)&filetime, 8) + u32(size) + u32(attrib);
}

// A FileWatcher service of the test's own: a thread that holds the running
// mutex and serves the pipe, one message in, the handler's reply out (an
// empty reply: none). Names carry the process id, so only this process
// finds it.
struct WatchPeer {
	std::string pipe, running, check;
	// Called on the service thread without the lock, so it must be set before start().
	std::function<std::string(const std::string &)> handler;
	// Written by the service thread, so it is touched only under the lock; tests read it through
	// messages().
	std::vector<std::string> got;
	std::mutex lock;
	// Set by the destructor's thread and read by the service thread, hence atomic.
	std::atomic<bool> stop{false};
	// Manual-reset and initially unset; start() waits on it so that the mutex and the pipe exist
	// before the test makes its first call.
	HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	HANDLE thread = nullptr;
	int delayMs = 0;

	WatchPeer()
	{
		std::string pid = std::to_string(GetCurrentProcessId());
		pipe = "\\\\.\\pipe\\HkTestFileWatch." + pid;
		running = "HkTestFileWatchRunning." + pid;
		check = "HkTestFileWatchCheck." + pid;
		// The names are members, so these pointers stay valid until the destructor replaces them
		// with nulls.
		fileWatchSetNamesForTest(pipe.c_str(), running.c_str(), check.c_str());
	}
	void start()
	{
		thread = CreateThread(nullptr, 0, serve, this, 0, nullptr);
		WaitForSingleObject(ready, INFINITE);
	}
	~WatchPeer()
	{
		// The reset comes first: a client still holding the only pipe instance would keep the
		// service thread in ReadFile, and the poke below could not connect.
		fileWatchResetForTest();
		if (thread) {
			stop = true;
			// The flag alone does not wake a thread blocked in ConnectNamedPipe. Opening the pipe
			// does; closing it again makes ReadFile fail, and the loop then sees the flag.
			HANDLE poke = CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
			if (poke != INVALID_HANDLE_VALUE)
				CloseHandle(poke);
			WaitForSingleObject(thread, INFINITE);
			CloseHandle(thread);
		}
		CloseHandle(ready);
		fileWatchSetNamesForTest(nullptr, nullptr, nullptr);
	}
	std::vector<std::string> messages()
	{
		// Returns a copy, since the service thread may append while the caller looks through the
		// list.
		std::lock_guard<std::mutex> g(lock);
		return got;
	}
	static DWORD WINAPI serve(void *p)
	{
		WatchPeer *self = (WatchPeer *)p;
		// A Windows mutex belongs to the thread that acquired it, so this thread must both create
		// it owned and release it.
		HANDLE mutex = CreateMutexA(nullptr, TRUE, self->running.c_str());
		// In message mode one ReadFile returns one whole request, so no length prefix is needed. A
		// single instance means one client at a time.
		HANDLE h = CreateNamedPipeA(self->pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
			1, 4096, 4096, 0, nullptr);
		SetEvent(self->ready);
		while (!self->stop) {
			// ERROR_PIPE_CONNECTED means the client opened the pipe before this call was made,
			// which counts as connected.
			if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
				break;
			// Serves one connection until the client closes its end and ReadFile fails; the
			// disconnect below then frees the instance for the next client.
			for (;;) {
				char buf[4096];
				DWORD n = 0;
				if (!ReadFile(h, buf, sizeof(buf), &n, nullptr))
					break;
				std::string m(buf, n);
				std::string reply;
				{
					std::lock_guard<std::mutex> g(self->lock);
					// Recorded before the reply is sent, so a client call that got its answer
					// already has its message in the list.
					self->got.push_back(m);
				}
				// Type 0 is answered here, so handlers see only the requests that follow the
				// hello.
				if (readU32(m, 0) == 0)
					reply = u32(0);
				else
					reply = self->handler ? self->handler(m) : std::string();
				if (self->delayMs)
					Sleep(self->delayMs);
				DWORD w;
				if (!reply.empty() && !WriteFile(h, reply.data(), (DWORD)reply.size(), &w, nullptr))
					break;
			}
			DisconnectNamedPipe(h);
		}
		CloseHandle(h);
		ReleaseMutex(mutex);
		CloseHandle(mutex);
		return 0;
	}
};

// The "hk_fw_" in the name also serves as a marker that a handler can look for in a path. The
// caller deletes the file.
std::string tempFile(const std::string &name, const std::string &bytes)
{
	std::string p = hkTempDirUtf8() + "hk_fw_" + std::to_string(GetCurrentProcessId()) + "_" + name;
	hkWriteBytes(p, bytes);
	return p;
}

} // namespace

TEST(FileWatch, PathsAreSentAbsoluteWithForwardSlashes)
{
	char cwd[MAX_PATH];
	GetCurrentDirectoryA(sizeof(cwd), cwd);
	std::string base = hkTempDirUtf8() + "hk_fw_norm_" + std::to_string(GetCurrentProcessId());
	CreateDirectoryA(base.c_str(), nullptr);
	SetCurrentDirectoryA(base.c_str());
	char here[MAX_PATH];
	// Read back from Windows, so the relative cases expect the folder in the spelling the system
	// reports.
	GetCurrentDirectoryA(sizeof(here), here);
	std::string h = here;
	for (char &c : h)
		if (c == '\\')
			c = '/';
	std::string up = h.substr(0, h.rfind('/'));
	// Dots and doubled slashes vanish and ".." removes the part before it, so c:\a\.\b\\c\..\d
	// becomes c:/a/b/d. A ".." too many stops at the root, as in C:/x/../.. giving C:/, and
	// trailing blanks and tabs are cut.
	struct {
		const char *in;
		std::string out;
	} cases[] = {
		{"c:\\\\", "c:/"},
		{"c:", "c:/"},
		{"c:\\a\\.\\b\\\\c\\..\\d", "c:/a/b/d"},
		{"C:/x/../..", "C:/"},
		{"\\\\server\\share\\f", "\\\\server/share/f"},
		{"//server/../x", "//x"},
		{"rel/./x//y", h + "/rel/x/y"},
		{"..\\z", up + "/z"},
		{".", h},
		{"c:/pad \t ", "c:/pad"},
	};
	char out[260];
	for (auto &c : cases)
		EXPECT_EQ(std::string(fileWatchNormalizePath(c.in, out, sizeof(out))), c.out) << c.in;
	// Eight bytes leave room for seven characters and the terminator: "c:/abcd".
	char small[8];
	EXPECT_STREQ(fileWatchNormalizePath("c:/abcdefghij", small, sizeof(small)), "c:/abcd");
	// Windows will not remove a folder that is a process's current directory, so the old one is
	// restored first.
	SetCurrentDirectoryA(cwd);
	RemoveDirectoryA(base.c_str());
	// A size of 5 just fails the asserted condition, which makes 6 the smallest accepted size.
	HkAssertRecorder rec;
	fileWatchNormalizePath("c:/", out, 5);
	EXPECT_TRUE(rec.raised("fileNameOut_size > 5"));
}

TEST(FileWatch, WithoutTheServiceEveryCallIsLocal)
{
	WatchPeer peer; // names set, service not started
	std::string f = tempFile("local", "12345");
	struct _stat64 st;
	memset(&st, 0, sizeof(st));
	EXPECT_EQ(fwStat(f.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 5);
	EXPECT_NE(st.st_mtime, 0);
	EXPECT_TRUE(st.st_mode & 0x8000);
	EXPECT_EQ(fwStat((f + ".none").c_str(), &st), -1);
	// A null record is accepted and turns the call into a plain existence check.
	EXPECT_EQ(fwStat(f.c_str(), nullptr), 0);
	EXPECT_FALSE(fileWatcherIsRunning());

	WIN32_FIND_DATAA data;
	int handle = 0;
	ASSERT_TRUE(fwFindFirstFile(&handle, f.c_str(), &data));
	EXPECT_GT(handle, 0);
	EXPECT_EQ(data.nFileSizeLow, 5u);
	EXPECT_FALSE(fwFindNextFile(handle, &data));
	EXPECT_TRUE(fwFindClose(handle));
	FileWatchCounters counters;
	fileWatchGetCounters(&counters);
	// No request was counted, so the answers above came from the disk.
	EXPECT_EQ(counters.requestsSent, 0);
	DeleteFileA(f.c_str());
}

TEST(FileWatch, FindHandlesAreCheckedSlots)
{
	WatchPeer peer;
	std::string dir = hkTempDirUtf8();
	WIN32_FIND_DATAA data;
	int a = 0, b = 0;
	ASSERT_TRUE(fwFindFirstFile(&a, (dir + "*").c_str(), &data));
	ASSERT_TRUE(fwFindFirstFile(&b, (dir + "*").c_str(), &data));
	EXPECT_NE(a, b);
	EXPECT_TRUE(fwFindClose(a));
	// Tries zero, a negative number, a handle already closed and one far beyond the slots in use;
	// each must be refused, not used as an index.
	for (int bad : {0, -1, a, b + 1000}) {
		EXPECT_FALSE(fwFindNextFile(bad, &data)) << bad;
		EXPECT_FALSE(fwFindClose(bad)) << bad;
	}
	int c = 0;
	ASSERT_TRUE(fwFindFirstFile(&c, (dir + "*").c_str(), &data));
	EXPECT_EQ(c, a) << "a freed slot is used again";
	EXPECT_TRUE(fwFindClose(c));
	EXPECT_TRUE(fwFindClose(b));
	int none = 5;
	EXPECT_FALSE(fwFindFirstFile(&none, (dir + "hk_no_such_file_*.zz").c_str(), &data));
	HkAssertRecorder rec;
	EXPECT_FALSE(fwFindFirstFile(nullptr, dir.c_str(), &data));
	EXPECT_TRUE(rec.raised("handleOut"));
}

TEST(FileWatch, EveryMessageTypeAgainstTheService)
{
	WatchPeer peer;
	std::string local = tempFile("svc", "123");
	// Each reply starts with its type. A find reply goes on with a handle, a found flag and an
	// entry; a stat reply with an answered flag, an exists flag, then time, size and mode. Words
	// in the path choose the case.
	peer.handler = [&](const std::string &m) -> std::string {
		uint32_t type = readU32(m, 0);
		std::string path = m.size() > 4 ? std::string(m.c_str() + 4) : "";
		switch (type) {
		case 1:
			if (path.find("nothing") != std::string::npos)
				return u32(1) + u32(9) + u32(0);
			if (path.find("unknown") != std::string::npos)
				return u32(1) + u32(0);
			return u32(1) + u32(42) + u32(1) + entry("first.txt", 0x01D0000000000000ull, 11, 0x20);
		case 2:
			return readU32(m, 4) == 42 ? u32(2) + u32(42) + entry("second", 0, 22, 0x10) : u32(2) + u32(0);
		case 3:
			return u32(3) + u32(readU32(m, 4));
		case 4:
			if (path.find("gone") != std::string::npos)
				return u32(4) + u32(1) + u32(0);
			// Paths from tempFile get answered flag 0, which sends the client to the real file.
			if (path.find("hk_fw_") != std::string::npos)
				return u32(4) + u32(0);
			return u32(4) + u32(1) + u32(1) + u32(1234567) + u32(99) + u32(0x81B6);
		}
		return std::string();
	};
	peer.start();
	EXPECT_TRUE(fileWatcherIsRunning());

	struct _stat64 st;
	memset(&st, 0, sizeof(st));
	// An arbitrary marker that shows whether the client overwrites fields missing from the reply.
	st.st_nlink = 77;
	EXPECT_EQ(fwStat("c:/data/x.txt", &st), 0);
	EXPECT_EQ(st.st_mtime, 1234567);
	EXPECT_EQ(st.st_size, 99);
	EXPECT_EQ(st.st_mode, 0x81B6);
	EXPECT_EQ(st.st_nlink, 77) << "fields the service does not answer are left";
	EXPECT_EQ(fwStat("c:/data/gone.txt", &st), -1);
	// Answered 0: the disk answers instead, with every field.
	memset(&st, 0, sizeof(st));
	EXPECT_EQ(fwStat(local.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 3);

	WIN32_FIND_DATAA data;
	int h = 0;
	ASSERT_TRUE(fwFindFirstFile(&h, "c:\\data\\.\\d\\*", &data));
	EXPECT_STREQ(data.cFileName, "first.txt");
	EXPECT_EQ(data.nFileSizeLow, 11u);
	EXPECT_EQ(data.dwFileAttributes, 0x20u);
	// The upper half of the 64-bit time 0x01D0000000000000 that the handler sent.
	EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, 0x01D00000u);
	ASSERT_TRUE(fwFindNextFile(h, &data));
	EXPECT_STREQ(data.cFileName, "second");
	EXPECT_EQ(data.dwFileAttributes, 0x10u);
	EXPECT_TRUE(fwFindClose(h));
	// Found flag 0: false without asking the disk, though the file exists.
	EXPECT_FALSE(fwFindFirstFile(&h, (local + "nothing").c_str(), &data));
	// Handle 0: the disk answers.
	std::string unknown = tempFile("unknown", "x");
	ASSERT_TRUE(fwFindFirstFile(&h, unknown.c_str(), &data));
	EXPECT_NE(strstr(data.cFileName, "unknown"), nullptr);
	EXPECT_TRUE(fwFindClose(h));

	std::vector<std::string> msgs = peer.messages();
	ASSERT_GE(msgs.size(), 8u);
	// The hello: type, a zero, the process id and the executable's path.
	EXPECT_EQ(readU32(msgs[0], 0), 0u);
	EXPECT_EQ(readU32(msgs[0], 4), 0u);
	EXPECT_EQ(readU32(msgs[0], 8), GetCurrentProcessId());
	// The path starts at byte 12, after three 32-bit words.
	EXPECT_NE(std::string(msgs[0].c_str() + 12).find("fileWatch_test"), std::string::npos);
	EXPECT_EQ(std::string(msgs[1].c_str() + 4), "c:/data/x.txt");
	// Searches all messages, so the check does not depend on the position of the find request.
	bool sawFind = false;
	for (const std::string &m : msgs)
		if (readU32(m, 0) == 1 && std::string(m.c_str() + 4) == "c:/data/d/*")
			sawFind = true;
	EXPECT_TRUE(sawFind) << "the pattern is sent normalised";
	FileWatchCounters counters;
	fileWatchGetCounters(&counters);
	EXPECT_EQ(counters.connects, 1) << "one connection for every request";
	DeleteFileA(local.c_str());
	DeleteFileA(unknown.c_str());
}

namespace {
// The fake clock's reading. Tests install it with 1000 ticks per second, so it counts milliseconds
// and moves only when a test changes it.
int64_t gNow;
int64_t fakeNow(void)
{
	return gNow;
}
} // namespace

TEST(FileWatch, ASlowServiceIsLeftAloneFor120Seconds)
{
	WatchPeer peer;
	std::atomic<int> slow{1};
	peer.handler = [&](const std::string &m) -> std::string {
		// 400 ms is well past the 100 ms timeout set below, so the client gives up on the reply.
		if (slow)
			Sleep(400);
		return u32(4) + u32(1) + u32(1) + u32(5) + u32(6) + u32(0x8000);
	};
	peer.start();
	fileWatchSetClockForTest(fakeNow, 1000);
	fileWatchSetTimeout(100);
	gNow = 1000000;
	struct _stat64 st;
	std::string local = tempFile("slow", "ab");
	// Times out, then the disk answers.
	EXPECT_EQ(fwStat(local.c_str(), &st), 0);
	// The file holds 2 bytes and the handler reports 6, so 2 means the disk answered.
	EXPECT_EQ(st.st_size, 2);
	EXPECT_FALSE(fileWatchIsConnected());
	slow = 0;
	Sleep(500); // the service finishes the late answer
	FileWatchCounters c0;
	fileWatchGetCounters(&c0);
	// Ten calls skip the clock; the eleventh reads it, still before the retry time.
	for (int i = 1; i <= 11; i++) {
		fwStat(local.c_str(), &st);
		FileWatchCounters c;
		fileWatchGetCounters(&c);
		EXPECT_EQ(c.clockReads - c0.clockReads, i == 11 ? 1 : 0) << i;
		EXPECT_EQ(c.requestsSent, c0.requestsSent) << i;
	}
	// Past 120 s the next clock read connects again.
	gNow += 121 * 1000;
	// The eleventh call above read the clock and started a new run of ten skips. These ten use it
	// up, so the call after them is the one that reads the clock and reconnects.
	for (int i = 0; i < 10; i++)
		fwStat(local.c_str(), &st);
	FileWatchCounters c1;
	fileWatchGetCounters(&c1);
	EXPECT_EQ(c1.requestsSent, c0.requestsSent);
	EXPECT_EQ(fwStat(local.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 6) << "the service answers again";
	// Timeout and clock are set back so that the tests that follow do not run with 100 ms and a
	// frozen clock.
	fileWatchSetTimeout(1000);
	fileWatchSetClockForTest(nullptr, 0);
	DeleteFileA(local.c_str());
}

TEST(FileWatch, AnAbsentServiceIsAskedForAgainAfterASecond)
{
	WatchPeer peer; // not started yet
	peer.handler = [](const std::string &) -> std::string { return u32(4) + u32(1) + u32(1) + u32(5) + u32(6) + u32(0x8000); };
	fileWatchSetClockForTest(fakeNow, 1000);
	gNow = 5000000;
	struct _stat64 st;
	std::string local = tempFile("absent", "abc");
	// This call finds no service and starts the one-second wait. The later steps put the clock at
	// 999 ms, just inside it, and then at 1001 ms.
	EXPECT_EQ(fwStat(local.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 3);
	peer.start();
	// Within the second the service still counts as absent: the disk answers.
	gNow += 999;
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(fwStat(local.c_str(), &st), 0);
		EXPECT_EQ(st.st_size, 3) << i;
	}
	FileWatchCounters c;
	fileWatchGetCounters(&c);
	EXPECT_EQ(c.requestsSent, 0);
	// After it the running service is found and asked.
	gNow += 2;
	EXPECT_EQ(fwStat(local.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 6);
	EXPECT_TRUE(fileWatchIsConnected());
	fileWatchSetClockForTest(nullptr, 0);
	DeleteFileA(local.c_str());
}

TEST(FileWatch, DisablingStopsNewConnectionsOnly)
{
	WatchPeer peer;
	// The handler reports every path as present while the path used below is not on the disk, so 0
	// means the service answered and -1 the disk.
	peer.handler = [](const std::string &) -> std::string { return u32(4) + u32(1) + u32(1) + u32(5) + u32(6) + u32(0x8000); };
	peer.start();
	struct _stat64 st;
	fileWatchSetDisabled(1);
	EXPECT_EQ(fwStat("c:/hk_fw_nowhere/none", &st), -1) << "not asked: the disk answers";
	EXPECT_FALSE(fileWatchIsConnected());
	fileWatchSetDisabled(0);
	EXPECT_EQ(fwStat("c:/hk_fw_nowhere/none", &st), 0);
	EXPECT_TRUE(fileWatchIsConnected());
	fileWatchSetDisabled(1);
	EXPECT_EQ(fwStat("c:/hk_fw_nowhere/none", &st), 0) << "the open pipe stays in use";
	fileWatchSetDisabled(0);
}

TEST(FileWatch, BadRepliesAreBoundedAndRefused)
{
	WatchPeer peer;
	// Switched by the test while the service thread reads it; the seed needs no such care, as only
	// the handler uses it.
	std::atomic<int> mode{0};
	uint32_t seed = 12345;
	peer.handler = [&](const std::string &m) -> std::string {
		uint32_t type = readU32(m, 0);
		switch (mode.load()) {
		case 0: // a name far longer than the record's
			if (type == 3)
				return u32(3) + u32(3);
			// No terminator follows the 900 characters, so the client must stop by itself: the
			// record's name holds 260 bytes, hence 259 characters and a zero.
			return u32(1) + u32(3) + u32(1) + std::string(900, 'n');
		case 1: // cut short after the handle
			return u32(1) + u32(3);
		case 2: // the wrong type
			return u32(4) + u32(1) + u32(0);
		default: { // noise after the right type
			std::string r = u32(type);
			// Between 0 and 989 bytes of noise; the first such reply gets 12345 % 990 = 465. The
			// fixed seed makes the sequence repeatable.
			int n = (int)(seed % 990);
			for (int i = 0; i < n; i++) {
				seed = seed * 1103515245u + 12345u;
				// Takes bits 16 to 23, because the low bits of this kind of generator repeat after
				// short periods.
				r.push_back((char)(seed >> 16));
			}
			return r;
		}
		}
	};
	peer.start();
	WIN32_FIND_DATAA data;
	int h = 0;
	ASSERT_TRUE(fwFindFirstFile(&h, "c:/d/*", &data));
	EXPECT_EQ(strlen(data.cFileName), 259u);
	EXPECT_EQ(data.nFileSizeLow, 0u) << "fields past the message read as zeros";
	fwFindClose(h);
	mode = 1;
	// Found flag past the end reads 0: not found.
	EXPECT_FALSE(fwFindFirstFile(&h, "c:/d/*", &data));
	mode = 2;
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(fwFindFirstFile(&h, "c:/hk_fw_nowhere/*", &data));
		EXPECT_TRUE(rec.contains("Wrong message from server!"));
	}
	mode = 3;
	HkAssertRecorder rec; // a mismatching handle may be reported; nothing else goes wrong
	for (int i = 0; i < 200; i++) {
		struct _stat64 st;
		fwStat("c:/x", &st);
		if (fwFindFirstFile(&h, "c:/y/*", &data)) {
			// Whatever the noise holds, an accepted name must still be terminated inside its 260
			// bytes.
			EXPECT_LT(strlen(data.cFileName), 260u);
			fwFindNextFile(h, &data);
			fwFindClose(h);
		}
	}
}
