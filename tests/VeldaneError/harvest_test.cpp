// The argument block as the reporter reads it out of a failing process (here
// this process, whose memory ReadProcessMemory reads the same way), the
// lookups and the answer word.
#include <windows.h>
#include <tlhelp32.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "autorun.h"
#include "errorreporterargs.h"
#include "estring.h"
#include "crashreport.h"
#include "harvest.h"
#include "quickprintf.h"
#include "ui.h"
#include "utf8wrappers.h"
#include "ve_process.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

struct ReporterStartup : testing::Environment {
	void SetUp() override { DO_AUTO_RUNS(); }
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new ReporterStartup);

std::vector<std::pair<int, std::string>> gLogLines;
void recordLog(int style, const char *text)
{
	gLogLines.push_back({style, text});
}

struct LogCapture {
	LogCapture()
	{
		gLogLines.clear();
		reporterSetLogHook(recordLog);
	}
	~LogCapture() { reporterSetLogHook(nullptr); }
};

std::string num(int64_t v)
{
	char buf[32];
	quick_sprintf(buf, sizeof(buf), "%I64d", v);
	return buf;
}

std::string addr(const void *p)
{
	return num((int64_t)(intptr_t)p);
}

// Reads text (a block in this process) as the block of a failing process.
bool readBlock(const std::string &text)
{
	static char block[4096];
	strncpy(block, text.c_str(), sizeof(block) - 1);
	quick_sprintf(gWqArgs, sizeof(gWqArgs), "%s:%d", addr(block).c_str(), (int)strlen(block));
	harvestResetForTest();
	return readCrashArguments(GetCurrentProcess());
}

// A committed page followed by a reserved one that does not read.
struct EdgePage {
	char *page = nullptr;
	EdgePage()
	{
		page = (char *)VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS);
		VirtualAlloc(page, 4096, MEM_COMMIT, PAGE_READWRITE);
	}
	~EdgePage() { VirtualFree(page, 0, MEM_RELEASE); }
	char *end() { return page + 4096; }
};

} // namespace

TEST(Harvest, WriterAndReaderAgree)
{
	LogCapture log;
	static const char text[] = "Access violation in renderFrame";
	static const char memory[] = "Heap Main: 12 MB";
	static volatile LONG answer;
	errorReporterArgsInit();
	errorReporterArgsAddString("errortext", text);
	errorReporterArgsAddString("memorydump", memory);
	errorReporterArgsAddString("triviadetails", nullptr);
	errorReporterArgsAddInt("errortype", 3);
	errorReporterArgsAddInt("productionmode", 1);
	errorReporterArgsAddInt("assertmode", 0x4000);
	errorReporterArgsAddPointer("debugme", (const void *)&answer);
	errorReporterArgsAddPointer("exceptioninfo", (const void *)0x0012FF40);
	// The block's address and length as the switch hands them over.
	const char *line = errorReporterArgsGetCommandLine();
	const char *args = strstr(line, "-wqArgs ");
	ASSERT_TRUE(args);
	strcpy(gWqArgs, args + 8);
	harvestResetForTest();
	ASSERT_TRUE(readCrashArguments(GetCurrentProcess()));
	EXPECT_STREQ(harvestGetString("errortext", "none"), text);
	EXPECT_STREQ(harvestGetString("memorydump", "none"), memory);
	EXPECT_STREQ(harvestGetString("triviadetails", "none"), "none"); // a null string is absent
	EXPECT_EQ(harvestGetInt("errortype", 2), 3);
	EXPECT_EQ(harvestGetInt("sourcefileline", -5), -5);
	EXPECT_EQ(gDebugMeAddress, (uint64_t)(uintptr_t)&answer);
	EXPECT_EQ(gExceptionInfoAddress, 0x0012FF40u);
	EXPECT_EQ(gHarvestProductionMode, 1);
	EXPECT_EQ(gHarvestAssertMode, 0x4000);
	EXPECT_TRUE(strstr(harvestGetProcessName(), "harvest_test")) << harvestGetProcessName();
	ASSERT_FALSE(gLogLines.empty());
	EXPECT_EQ(gLogLines[0].second, "Harvesting data from crashed process...");
}

// The first token must be the marker word exactly; anything else fails
// without a message.
TEST(Harvest, MarkerWord)
{
	struct Case {
		const char *block;
		bool ok;
	} cases[] = {
		{"VELDANEERROR", true},
		{"VELDANEERROR|I:1:k", true},
		{"veldaneerror|I:1:k", false},
		{"VeldaneError|I:1:k", false},
		{"VELDANEERRORX|I:1:k", false},
		{"XVELDANEERROR|I:1:k", false},
		{"VELDANEERRO|I:1:k", false},
		{" VELDANEERROR|I:1:k", false},
		{"|VELDANEERROR|I:1:k", false},
		{"I:1:k", false},
	};
	for (const Case &c : cases) {
		LogCapture log;
		EXPECT_EQ(readBlock(c.block), c.ok) << c.block;
		EXPECT_EQ(gLogLines.size(), 1u) << c.block; // only the progress line
		if (!c.ok) {
			EXPECT_EQ(harvestGetInt("k", -1), -1) << c.block;
		}
	}
	// An empty option is an empty block: no marker.
	gWqArgs[0] = 0;
	harvestResetForTest();
	EXPECT_FALSE(readCrashArguments(GetCurrentProcess()));
}

TEST(Harvest, IntegerAndPointerRecords)
{
	struct Case {
		std::string records;
		int k; // -1: absent
	} cases[] = {
		{"|I:5:k", 5},
		{"|I:5:k|I:7:k", 7}, // the later record wins
		{"|I:-2147483648:k", INT32_MIN},
		{"|I: 12:k", 12},
		{"|I:+12:k", 12},
		{"|I:12:k trailing words", 12},
		{"|I:2147483648:k", -1}, // does not fit 32 bits
		{"|I:99999999999999999999999:k", -1},
		{"|I:x:k", -1},
		{"|I:5:", -1},
		{"|I:5", -1},
		{"|I5:k", -1},
		{"|i:5:k", -1},
		{"|X:5:k", -1},
		{"||I:5:k", 5},
		{"|I:5:K", -1}, // keys keep their case
	};
	for (const Case &c : cases) {
		ASSERT_TRUE(readBlock("VELDANEERROR" + c.records)) << c.records;
		EXPECT_EQ(harvestGetInt("k", -1), c.k) << c.records;
	}

	ASSERT_TRUE(readBlock("VELDANEERROR|P:-2147418112:exceptioninfo|P:3221225472:debugme|P:77:other"));
	EXPECT_EQ(gExceptionInfoAddress, 0x80010000u);
	EXPECT_EQ(gDebugMeAddress, 3221225472u);
	EXPECT_EQ(harvestGetInt("other", -1), -1);
	ASSERT_TRUE(readBlock("VELDANEERROR|P:-4294967296:debugme"));
	EXPECT_EQ(gDebugMeAddress, (uint64_t)-4294967296LL); // all 64 bits kept
	ASSERT_TRUE(readBlock("VELDANEERROR|P:x:debugme|P:5debugme"));
	EXPECT_EQ(gDebugMeAddress, 0u);
}

TEST(Harvest, StringRecords)
{
	static char hello[] = "hello";
	static char shortText[16] = "hi\0tail-bytes";
	EdgePage edge, edge2;
	char *atEdge = edge.end() - 4;
	memcpy(atEdge, "abc", 4); // "abc" and its NUL fill the page's last bytes
	char *pastEdge = edge2.end() - 3;
	memcpy(pastEdge, "xyz", 3); // no room for a terminator: the next page does not read
	std::string longKey(1500, 'k');
	struct Case {
		std::string record;
		const char *key;
		const char *value; // null: absent
	} cases[] = {
		{"|S:" + addr(hello) + ":5:s", "s", "hello"},
		{"|S:" + addr(hello) + ":3:s", "s", "hel"},      // cut at the recorded length
		{"|S:" + addr(shortText) + ":8:s", "s", "hi"},   // read past its NUL, stored as is
		{"|S:" + addr(hello) + ":0:s", "s", nullptr},    // length 0
		{"|S:0:5:s", "s", nullptr},                      // address 0
		{"|S:" + addr(hello) + ":-1:s", "s", nullptr},   // negative length
		{"|S:" + addr(hello) + ":-2147483648:s", "s", nullptr},
		{"|S:" + addr(hello) + ":2147483647:s", "s", nullptr}, // above the cap
		{"|S:" + addr(hello) + ":67108865:s", "s", nullptr},
		{"|S:" + num((int64_t)(uintptr_t)hello + (1LL << 32)) + ":5:s", "s", nullptr}, // no 32-bit address
		{"|S:" + addr(edge.end()) + ":5:s", "s", nullptr},   // does not read
		{"|S:" + addr(atEdge) + ":3:s", "s", "abc"},
		{"|S:" + addr(pastEdge) + ":3:s", "s", nullptr},   // its terminator's byte does not read
		{"|S:" + addr(hello) + ":5", "s", nullptr},
		{"|S:" + addr(hello) + ":5:", "s", nullptr},
		{"|S:" + addr(hello) + "::s", "s", nullptr},
		{"|S::5:s", "s", nullptr},
		{"|S:" + addr(hello) + ":5:s|S:" + addr(hello) + ":2:s", "s", "he"},
		{"|S:" + addr(hello) + ":5:" + longKey, "s", nullptr},
	};
	for (const Case &c : cases) {
		ASSERT_TRUE(readBlock("VELDANEERROR" + c.record)) << c.record;
		const char *got = harvestGetString(c.key, nullptr);
		if (c.value) {
			EXPECT_STREQ(got, c.value) << c.record;
		} else {
			EXPECT_EQ(got, nullptr) << c.record << " -> " << got;
		}
	}
	// A key longer than 1023 characters is cut to 1023.
	ASSERT_TRUE(readBlock("VELDANEERROR|S:" + addr(hello) + ":5:" + longKey));
	EXPECT_STREQ(harvestGetString(longKey.substr(0, 1023).c_str(), nullptr), "hello");

	// The cap is a setting.
	int cap = gHarvestStringCap;
	gHarvestStringCap = 4;
	ASSERT_TRUE(readBlock("VELDANEERROR|S:" + addr(hello) + ":5:a|S:" + addr(hello) + ":4:b"));
	EXPECT_EQ(harvestGetString("a", nullptr), nullptr);
	EXPECT_STREQ(harvestGetString("b", nullptr), "hell");
	gHarvestStringCap = cap;
}

// The block's own address and length.
TEST(Harvest, ArgumentSwitch)
{
	static char block[] = "VELDANEERROR|I:4:k";
	struct Case {
		std::string args;
		bool ok;
	} cases[] = {
		{addr(block) + ":" + num((int)strlen(block)), true},
		{addr(block) + ":" + num((int)strlen(block)) + " more", true},
		{addr(block) + ":0", false},
		{addr(block) + ":-5", false},
		{addr(block), false},
		{"abc:5", false},
		{":5", false},
		{"0:12", false},
		{addr(block) + ":x", false},
	};
	for (const Case &c : cases) {
		LogCapture log;
		strcpy(gWqArgs, c.args.c_str());
		harvestResetForTest();
		EXPECT_EQ(readCrashArguments(GetCurrentProcess()), c.ok) << c.args;
		if (c.ok) {
			EXPECT_EQ(harvestGetInt("k", -1), 4) << c.args;
		}
	}
	// A length past the block reads at most 4096 bytes and stops at the buffer.
	static char big[8192];
	memset(big, 'A', sizeof(big) - 1);
	memcpy(big, "VELDANEERROR|I:9:k|I:1:", 23);
	strcpy(gWqArgs, (addr(big) + ":8000").c_str());
	harvestResetForTest();
	ASSERT_TRUE(readCrashArguments(GetCurrentProcess()));
	EXPECT_EQ(harvestGetInt("k", -1), 9);
	EXPECT_EQ(harvestGetInt(std::string(4096 - 1 - 23, 'A').substr(0, 1023).c_str(), -1), 1);
}

TEST(Harvest, ReadRemoteString)
{
	static char text[] = "0123456789";
	char buf[8];
	HANDLE self = GetCurrentProcess();
	struct Case {
		HANDLE process;
		uint64_t address;
		int length, bufSize;
		const char *result; // null: fails
	} cases[] = {
		{self, (uintptr_t)text, 4, 8, "0123"},
		{self, (uintptr_t)text, 7, 8, "0123456"},
		{self, (uintptr_t)text, 8, 8, "0123456"}, // exactly the buffer: the last character goes
		{self, (uintptr_t)text, 10, 8, "0123456"},
		{self, (uintptr_t)text, 1, 1, ""},
		{nullptr, (uintptr_t)text, 4, 8, nullptr},
		{self, 0, 4, 8, nullptr},
		{self, (uintptr_t)text, 0, 8, nullptr},
		{self, (uintptr_t)text, -3, 8, nullptr},
		{self, (uintptr_t)text, 4, 0, nullptr},
		{self, (uintptr_t)text + (1ULL << 32), 4, 8, nullptr},
	};
	for (const Case &c : cases) {
		memset(buf, '#', sizeof(buf));
		bool ok = readRemoteString(c.process, c.address, c.length, buf, c.bufSize);
		EXPECT_EQ(ok, c.result != nullptr) << c.length << "/" << c.bufSize;
		if (ok && c.result) {
			EXPECT_STREQ(buf, c.result) << c.length << "/" << c.bufSize;
		}
	}
}

TEST(Harvest, AnswerWord)
{
	static volatile LONG word;
	// A handle without the right to write.
	HANDLE readOnly = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
	ASSERT_TRUE(readOnly);
	struct Case {
		HANDLE process;
		uint64_t address;
		ProgrammerAction action;
		bool written;
		LONG word;
		bool errorLine;
	} cases[] = {
		{GetCurrentProcess(), (uintptr_t)&word, PROGRAMMER_ACTION_DEBUG, true, 1, false},
		{GetCurrentProcess(), (uintptr_t)&word, PROGRAMMER_ACTION_IGNORE, true, 2, false},
		{GetCurrentProcess(), (uintptr_t)&word, PROGRAMMER_ACTION_TERMINATE, false, 0, false},
		{GetCurrentProcess(), (uintptr_t)&word, PROGRAMMER_ACTION_REPORT, false, 0, false},
		{GetCurrentProcess(), (uintptr_t)&word, PROGRAMMER_ACTION_NONE, false, 0, false},
		{GetCurrentProcess(), 0, PROGRAMMER_ACTION_DEBUG, false, 0, false},
		{nullptr, (uintptr_t)&word, PROGRAMMER_ACTION_DEBUG, false, 0, false},
		{readOnly, (uintptr_t)&word, PROGRAMMER_ACTION_IGNORE, false, 0, true},
	};
	for (const Case &c : cases) {
		LogCapture log;
		word = 0;
		gFailingProcess = c.process;
		gDebugMeAddress = c.address;
		EXPECT_EQ(answerCrashedProcess(c.action), c.written) << (int)c.action;
		EXPECT_EQ(word, c.word) << (int)c.action;
		EXPECT_EQ(!gLogLines.empty() && gLogLines.back().second == "Failed to debug process!", c.errorLine);
	}
	gFailingProcess = nullptr;
	gDebugMeAddress = 0;
	CloseHandle(readOnly);
}

// The run's own checks before it attaches.
TEST(Harvest, CrashRunNeedsArgumentsAndProcess)
{
	struct Case {
		const char *args;
		int pid;
		const char *error;
	} cases[] = {
		{"", 1234, "Did not receive argument address."},
		{"1:2", 0, "No process ID specified."},
	};
	for (const Case &c : cases) {
		LogCapture log;
		strcpy(gWqArgs, c.args);
		gWqProcessId = c.pid;
		EXPECT_FALSE(harvestCrashedProcess());
		ASSERT_EQ(gLogLines.size(), 1u);
		EXPECT_EQ(gLogLines[0].first, LOG_ERROR);
		EXPECT_EQ(gLogLines[0].second, c.error);
	}
	gWqArgs[0] = 0;
	gWqProcessId = 0;
}

// ---- blocks of the fake failing program ------------------------------------------

#include "ve_heldfailer.h"

TEST(HarvestFromFailingProgram, MarkerVariants)
{
	SKIP_WITHOUT_FAILER();
	struct Case {
		const char *marker;
		bool ok;
	} cases[] = {{"VELDANEERROR", true}, {"veldaneerror", false}, {"VELDANEERRORS", false}, {"VELDANE", false}};
	for (const Case &c : cases) {
		LogCapture log;
		HeldFailer f(std::string("-marker ") + c.marker + " -i k 5");
		ASSERT_TRUE(f.ready) << c.marker;
		EXPECT_EQ(f.read(), c.ok) << c.marker;
		EXPECT_EQ(harvestGetInt("k", -1), c.ok ? 5 : -1) << c.marker;
		EXPECT_EQ(gLogLines.size(), 1u) << c.marker; // silently
	}
}

TEST(HarvestFromFailingProgram, BlockAboveTwoGigabytes)
{
	SKIP_WITHOUT_FAILER();
	HeldFailer f("-high -s where upstairs -i later 1 -i later 2 -slen cut abcdef 3 -saddr zero 0 5");
	if (f.exitCode == 77)
		GTEST_SKIP() << "the failing program got no memory above 2 GB";
	ASSERT_TRUE(f.ready);
	EXPECT_EQ(f.wqArgs[0], '-') << f.wqArgs; // negative in the switch
	ASSERT_TRUE(f.read());
	EXPECT_STREQ(harvestGetString("where", nullptr), "upstairs");
	EXPECT_STREQ(harvestGetString("cut", nullptr), "abc");
	EXPECT_EQ(harvestGetString("zero", nullptr), nullptr);
	EXPECT_EQ(harvestGetInt("later", -1), 2);
	EXPECT_NE(gDebugMeAddress, 0u); // the answer word stays in the image
}

// Bounded random input (fixed seeds): every record inside the rules is read
// as written, every other one is skipped.
TEST(HarvestFromFailingProgram, RandomRecords)
{
	SKIP_WITHOUT_FAILER();
	const unsigned seeds[] = {1, 7, 4242, 20261228, 31337, 65521};
	for (unsigned seed : seeds) {
		for (const char *high : {"", "-high "}) {
			HeldFailer f(std::string(high) + "-random " + std::to_string(seed) + " 400");
			if (f.exitCode == 77)
				continue;
			ASSERT_TRUE(f.ready) << seed << " " << high;
			ASSERT_TRUE(f.read()) << seed;
			ASSERT_GT(f.expect.size(), 20u) << seed;
			int kept = 0, skipped = 0;
			for (const std::string &line : f.expect) {
				size_t sp = line.find(' ', 2);
				std::string key = line.substr(2, sp == std::string::npos ? std::string::npos : sp - 2);
				std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
				const char *s = harvestGetString(key.c_str(), nullptr);
				int i = harvestGetInt(key.c_str(), -0x7777);
				if (line[0] == 'S') {
					EXPECT_STREQ(s, value.c_str()) << seed << " " << line;
					kept++;
				} else if (line[0] == 'I') {
					EXPECT_EQ(i, std::stoi(value)) << seed << " " << line;
					kept++;
				} else {
					EXPECT_EQ(s, nullptr) << seed << " " << line;
					EXPECT_EQ(i, -0x7777) << seed << " " << line;
					skipped++;
				}
			}
			EXPECT_GT(kept, 0) << seed;
			EXPECT_GT(skipped, 0) << seed;
			EXPECT_NE(gDebugMeAddress, 0u) << seed;
		}
	}
}

// The answer word is written into the failing program's own memory.
TEST(HarvestFromFailingProgram, AnswerWordReachesTheProgram)
{
	SKIP_WITHOUT_FAILER();
	for (ProgrammerAction action : {PROGRAMMER_ACTION_DEBUG, PROGRAMMER_ACTION_IGNORE, PROGRAMMER_ACTION_TERMINATE}) {
		HeldFailer f("-i k 1");
		ASSERT_TRUE(f.ready);
		ASSERT_TRUE(f.read());
		ASSERT_NE(gDebugMeAddress, 0u);
		gFailingProcess = OpenProcess(PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_VM_OPERATION | PROCESS_QUERY_INFORMATION,
			FALSE, f.pi.dwProcessId);
		ASSERT_TRUE(gFailingProcess);
		EXPECT_EQ(answerCrashedProcess(action), action != PROGRAMMER_ACTION_TERMINATE);
		LONG word = -1;
		SIZE_T got = 0;
		ASSERT_TRUE(ReadProcessMemory(gFailingProcess, (const void *)(uintptr_t)gDebugMeAddress, &word, sizeof(word), &got));
		EXPECT_EQ(word, action == PROGRAMMER_ACTION_DEBUG ? 1 : action == PROGRAMMER_ACTION_IGNORE ? 2 : 0);
		CloseHandle(gFailingProcess);
		gFailingProcess = nullptr;
	}
	gDebugMeAddress = 0;
}

// Without the right to ask for its executable the process is "UNKNOWNEXE",
// with the error line (whose text ends in a line break, unlike the listed one).
TEST(Harvest, UnknownProcessName)
{
	LogCapture log;
	static char block[] = "VELDANEERROR|I:3:k";
	quick_sprintf(gWqArgs, sizeof(gWqArgs), "%s:%d", addr(block).c_str(), (int)strlen(block));
	HANDLE readOnly = OpenProcess(PROCESS_VM_READ, FALSE, GetCurrentProcessId());
	ASSERT_TRUE(readOnly);
	harvestResetForTest();
	bool ok = readCrashArguments(readOnly);
	CloseHandle(readOnly);
	if (gHarvestProcessName[0])
		GTEST_SKIP() << "this system names the process without the query right";
	EXPECT_TRUE(ok);
	EXPECT_STREQ(harvestGetProcessName(), "UNKNOWNEXE");
	ASSERT_EQ(gLogLines.size(), 2u);
	EXPECT_EQ(gLogLines[1].first, LOG_ERROR);
	EXPECT_EQ(gLogLines[1].second, "Couldn't detect process name, using UNKNOWNEXE\n");
	EXPECT_EQ(harvestGetInt("k", -1), 3);
}

// Every thread of the failing program gets its floating-point exceptions
// masked: read back from each thread's context. (The program's threads
// spin: Wine gives no floating-point context of a thread inside a system
// call, and such a thread is left as it is.)
TEST(HarvestFromFailingProgram, FloatingPointMasking)
{
	SKIP_WITHOUT_FAILER();
	HeldFailer f("-threads 2 -spin -checkfp -i k 1");
	ASSERT_TRUE(f.ready);
	gWqProcessId = (int)f.pi.dwProcessId;
	EXPECT_GE(maskFloatingPointExceptions(), 2) << "the two busy threads at least";
	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	THREADENTRY32 entry;
	entry.dwSize = sizeof(entry);
	int masked = 0, unavailable = 0;
	for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
		if (entry.th32OwnerProcessID != f.pi.dwProcessId)
			continue;
		HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, entry.th32ThreadID);
		ASSERT_TRUE(thread);
		SuspendThread(thread);
		CONTEXT context = {};
		context.ContextFlags = CONTEXT_FLOATING_POINT | CONTEXT_EXTENDED_REGISTERS;
		ASSERT_TRUE(GetThreadContext(thread, &context));
		ResumeThread(thread);
		CloseHandle(thread);
		uint32_t mxcsr;
		memcpy(&mxcsr, context.ExtendedRegisters + 24, 4);
		if (context.FloatSave.ControlWord == 0) {
			unavailable++; // the held main thread, asleep in a system call
			continue;
		}
		EXPECT_EQ(context.FloatSave.ControlWord & 0x1F, 0x1Fu) << std::hex << context.FloatSave.ControlWord;
		EXPECT_EQ(mxcsr & 0x1F80, 0x1F80u) << std::hex << mxcsr;
		masked++;
	}
	CloseHandle(snapshot);
	EXPECT_GE(masked, 2);
	EXPECT_LE(unavailable, 1);
	gWqProcessId = 0;
}

// ---- the crash report run ----------------------------------------------------------

#include "reporteroptions.h"
#include "ve_faketracker.h"
#include "errornet_h_ast.h"
#include "textparser.h"

TEST(CrashRun, ReportModeTable)
{
	struct Case {
		int assertMode, productionMode, serverMode, mode;
	} cases[] = {
		{0, 0, 0, REPORT_MODE_CUSTOMER},
		{0, 1, 1, REPORT_MODE_CUSTOMER}, // no assert mode: customer whatever else says
		{0x6405 & ~0x4000, 0, 0, REPORT_MODE_DEVELOPER_SERVER},
		{1, 1, 0, REPORT_MODE_PRODUCTION_SERVER},
		{0x4000, 0, 0, REPORT_MODE_DEVELOPER_CLIENT},
		{0x4000, 0, 1, REPORT_MODE_DEVELOPER_CLIENT},
		{0x4000, 1, 0, REPORT_MODE_CUSTOMER},
		{0x4000, 1, 1, REPORT_MODE_PRODUCTION_SERVER},
		{0x6405, 1, 1, REPORT_MODE_PRODUCTION_SERVER},
	};
	for (const Case &c : cases)
		EXPECT_EQ(reportModeFor(c.assertMode, c.productionMode, c.serverMode), c.mode)
			<< std::hex << c.assertMode << " " << c.productionMode << " " << c.serverMode;
}

// The machine mode forces production server, with its own line; otherwise
// the mode's line.
TEST(CrashRun, ChooseReportModeLines)
{
	struct Case {
		bool production, programmer;
		int assertMode;
		int mode;
		const char *line;
	} cases[] = {
		{false, false, 0, REPORT_MODE_CUSTOMER, "Mode: Customer"},
		{false, false, 0x4000, REPORT_MODE_DEVELOPER_CLIENT, "Mode: Dev Client"},
		{false, false, 1, REPORT_MODE_DEVELOPER_SERVER, "Mode: Dev Server"},
		{true, false, 0, REPORT_MODE_PRODUCTION_SERVER, "Forced Mode: Prod Server"},
		{false, true, 0x4000, REPORT_MODE_PRODUCTION_SERVER, "Forced Mode: Prod Server [Programmer]"},
		{true, true, 0, REPORT_MODE_PRODUCTION_SERVER, "Forced Mode: Prod Server"},
	};
	for (const Case &c : cases) {
		FakeTracker t;
		gProductionServer = c.production;
		gProgrammerMachine = c.programmer;
		gHarvestAssertMode = c.assertMode;
		gHarvestProductionMode = 0;
		chooseReportMode();
		EXPECT_EQ(gReportMode, c.mode) << c.line;
		EXPECT_TRUE(hasLine(c.line)) << c.line;
	}
	gProductionServer = gProgrammerMachine = false;
	gHarvestAssertMode = 0;
	gReportMode = REPORT_MODE_CUSTOMER;
}

TEST(CrashRun, ProgrammerRequired)
{
	struct Case {
		int code, flags, mode;
		bool required;
	} cases[] = {
		{3, 0, REPORT_MODE_PRODUCTION_SERVER, true},
		{3, 0x100, REPORT_MODE_CUSTOMER, true},
		{1, 0, REPORT_MODE_DEVELOPER_SERVER, true},
		{1, 0x100, REPORT_MODE_DEVELOPER_SERVER, false},
		{1, 0, REPORT_MODE_PRODUCTION_SERVER, false},
		{0, 0, REPORT_MODE_DEVELOPER_SERVER, false},
		{2, 0, REPORT_MODE_DEVELOPER_SERVER, false},
	};
	for (const Case &c : cases) {
		FakeTracker t;
		gFake.responseCode = c.code;
		gFake.dumpFlags = c.flags;
		gReportMode = c.mode;
		EXPECT_EQ(programmerRequired(), c.required) << c.code << " " << c.flags << " " << c.mode;
	}
	gReportMode = REPORT_MODE_CUSTOMER;
}

// Which rule keeps the process, and when it is ended (exit code -1), over
// a held failing program.
TEST(CrashRunFromFailingProgram, TerminationRules)
{
	SKIP_WITHOUT_FAILER();
	char *temp = nullptr;
	GetTempPath_UTF8(&temp);
	std::string marker = std::string(temp) + "ve_donotkill_" + std::to_string(GetCurrentProcessId()) + ".txt";
	estrDestroy(&temp);
	char savedMarker[260];
	strcpy(savedMarker, gDoNotKillFile);
	strcpy(gDoNotKillFile, marker.c_str());
	struct Case {
		int mode;
		int flags;
		const char *facts; // failer switches
		int responseCode;
		bool markerFile;
		bool ended;
		const char *line; // the highlighted line, or null
	} cases[] = {
		{REPORT_MODE_CUSTOMER, 0, "-i k 1", 0, false, true, nullptr},
		{REPORT_MODE_DEVELOPER_CLIENT, 0, "-i k 1", 0, false, false, nullptr},
		{REPORT_MODE_DEVELOPER_SERVER, 1, "-i k 1", 0, false, true, nullptr},
		{REPORT_MODE_PRODUCTION_SERVER, 0, "-i k 1", 3, false, false, "Leaving process open; Programmer required"},
		{REPORT_MODE_PRODUCTION_SERVER, 0, "-i debugger 1", 0, false, false, "Leaving process open; Debugger attached"},
		{REPORT_MODE_CUSTOMER, 0, "-i debugger 1", 3, false, true, nullptr}, // customer: neither rule
		{REPORT_MODE_PRODUCTION_SERVER, 1, "-i debugger 1", 3, false, true, nullptr},
		{REPORT_MODE_DEVELOPER_SERVER, 1, "-i leaveCrashesUpForever 1", 0, false, false,
			"Leaving process open; LeaveCrashesUpForever set"},
		{REPORT_MODE_CUSTOMER, 0, "-i k 1", 0, true, false, "Leaving process open; DoNotKill File Found"},
		{REPORT_MODE_DEVELOPER_SERVER, 2, "-i leaveCrashesUpForever 1", 0, true, true, nullptr},
	};
	for (const Case &c : cases) {
		FakeTracker t;
		HeldFailer f(c.facts);
		ASSERT_TRUE(f.ready);
		ASSERT_TRUE(f.read());
		harvestRunResetForTest();
		gFailingProcess = OpenProcess(PROCESS_ALL_ACCESS, FALSE, f.pi.dwProcessId);
		gReportMode = c.mode;
		gFake.responseCode = c.responseCode;
		if (c.markerFile) {
			HANDLE h = CreateFile_UTF8(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
			CloseHandle(h);
		}
		EXPECT_EQ(terminateCrashedProcess(c.flags), c.ended) << c.facts << " mode " << c.mode << " flags " << c.flags;
		DeleteFile_UTF8(marker.c_str());
		DWORD code = 0;
		bool exited = WaitForSingleObject(f.pi.hProcess, c.ended ? 10000 : 200) == WAIT_OBJECT_0;
		GetExitCodeProcess(f.pi.hProcess, &code);
		EXPECT_EQ(exited, c.ended);
		if (c.ended) {
			EXPECT_EQ(code, (DWORD)-1);
			EXPECT_TRUE(gProcessDone);
			// Done: nothing more happens to it.
			EXPECT_TRUE(terminateCrashedProcess(0));
		}
		if (c.line) {
			EXPECT_TRUE(hasLine(c.line)) << c.line;
		}
		harvestRunResetForTest();
	}
	strcpy(gDoNotKillFile, savedMarker);
}

TEST(CrashRun, LastMemoryItem)
{
	struct Case {
		const char *report, *item;
		bool found;
	} cases[] = {
		{"Heap A 10\nTextures 200\n----------\nTOTAL: 210\n", "Textures", true},
		{"Heap A 10\r\n  Sounds   300 KB\r\n-----\r\ntotal: 310\r\n", "Sounds", true},
		{"Only line\nTOTAL: 1", "Only", true},
		{"no total here\n", "", false},
		{"", "", false},
	};
	for (const Case &c : cases) {
		char item[64];
		EXPECT_EQ(lastMemoryItem(c.report, item, sizeof(item)), c.found) << c.report;
		EXPECT_STREQ(item, c.item) << c.report;
	}
}

TEST(CrashRun, TraceNamesAreBareFileNames)
{
	struct Case {
		const char *name;
		bool allowed;
	} cases[] = {
		{"trace_1.etl", true},
		{"..\\..\\Windows\\win.ini", false},
		{"sub/trace.etl", false},
		{"c:trace.etl", false},
		{"..", false},
		{"", false},
		{nullptr, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(xperfTraceNameAllowed(c.name), c.allowed) << (c.name ? c.name : "(null)");
}

// The record from the facts, the memory item and the validation trivia.
TEST(CrashRun, RecordFromTheFacts)
{
	struct Case {
		const char *trivia;
		const char *errorString; // after the validation
	} cases[] = {
		{"Map: town", "boom"},
		{"ValidationError:AppendFilename", "boom data/defs/x.def"},
	};
	for (const Case &c : cases) {
		FakeTracker t;
		errorReporterArgsInit();
		errorReporterArgsAddString("errortext", "boom");
		errorReporterArgsAddString("memorydump", "A 1\nB 2\n---\nTOTAL: 3\n");
		errorReporterArgsAddString("trivia", c.trivia);
		errorReporterArgsAddString("validationerrorfile", "data/defs/x.def");
		errorReporterArgsAddInt("isvalidationerror", 1);
		errorReporterArgsAddInt("sourcefileline", 77);
		const char *line = errorReporterArgsGetCommandLine();
		strcpy(gWqArgs, strstr(line, "-wqArgs ") + 8);
		harvestResetForTest();
		ASSERT_TRUE(readCrashArguments(GetCurrentProcess()));
		gFailingProcess = GetCurrentProcess();
		ErrorData data;
		fillErrorData(&data);
		gFailingProcess = nullptr;
		EXPECT_EQ(data.Type, 2); // no errortype: an assert
		EXPECT_EQ(data.SourceFileLine, 77);
		EXPECT_EQ(data.uWQPId, (int)GetCurrentProcessId());
		EXPECT_STREQ(data.lastMemItem, "B");
		EXPECT_STREQ(data.ErrorString, c.errorString);
		std::string trivia = data.Trivia ? data.Trivia : "";
		std::string head = std::string(c.trivia) + "\nValidationError:Filename data/defs/x.def\nValidationError:Data ";
		EXPECT_EQ(trivia.rfind(head, 0), 0u) << trivia;
		EXPECT_TRUE(hasLine("Gathering Data Validation Info..."));
		StructDeInitVoid(parse_ErrorData, &data);
	}
	gWqArgs[0] = 0;
}
