// The access event reader against a served event log (Wine's is empty), a
// message-table module built here, the registry and the pipe.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_pebuilder.h"
#include "hk_tempfiles.h"

#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "AccessEventPub_h_ast.h"
#include "AccessLib.h"
#include "RegistryReader.h"
#include "osutil.h"
#include "textparser.h"

namespace {

const char kKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\AccessLib";
const char kSource[] = "HkAccessTestSource";

std::u16string u16(const std::string &s)
{
	std::u16string out;
	for (unsigned char c : s)
		out.push_back((char16_t)c);
	return out;
}

void putWide(std::vector<uint8_t> &b, const std::string &s)
{
	for (char16_t c : u16(s)) {
		b.push_back((uint8_t)(c & 0xFF));
		b.push_back((uint8_t)(c >> 8));
	}
	b.push_back(0);
	b.push_back(0);
}

// The handle-request message as the system words it: "\tlabel:\t\tvalue".
const char kMessage[] = "A handle to an object was requested.\r\n\r\nSubject:\r\n"
	"\tSecurity ID:\t\t%1\r\n\tAccount Name:\t\t%2\r\n\tAccount Domain:\t\t%3\r\n\tLogon ID:\t\t%4\r\n\r\n"
	"Object:\r\n\tObject Server:\t\t%5\r\n\tObject Type:\t\t%6\r\n\tObject Name:\t\t%7\r\n\r\n"
	"Process Information:\r\n\tProcess ID:\t\t%8\r\n\tProcess Name:\t\t%9\r\n";

// A message table with the one message 4656 (UTF-16).
std::vector<uint8_t> messageTable()
{
	std::vector<uint8_t> text;
	putWide(text, kMessage);
	while ((text.size() + 4) % 4)
		text.push_back(0);
	std::vector<uint8_t> b(16, 0);
	hkPut32(b, 0, 1);
	hkPut32(b, 4, 4656);
	hkPut32(b, 8, 4656);
	hkPut32(b, 12, 16);
	std::vector<uint8_t> entry(4, 0);
	hkPut16(entry, 0, (uint16_t)(4 + text.size()));
	hkPut16(entry, 2, 1); // Unicode
	entry.insert(entry.end(), text.begin(), text.end());
	b.insert(b.end(), entry.begin(), entry.end());
	return b;
}

struct Rec {
	uint32_t number;
	uint32_t eventId = 4656;
	std::vector<std::string> strings;
	std::string source = kSource;
};

std::vector<std::string> access(const std::string &object, const std::string &type = "File",
	const std::string &server = "Security")
{
	return {"S-1-5-18", "alice", "VELDANE", "0x3e7", server, type, object, "0755", "C:\\game\\game.exe"};
}

std::vector<uint8_t> recordBytes(const Rec &r)
{
	std::vector<uint8_t> b(sizeof(EVENTLOGRECORD), 0);
	putWide(b, r.source);
	putWide(b, "HKBOX");
	while (b.size() % 4)
		b.push_back(0);
	const uint32_t stringOffset = (uint32_t)b.size();
	for (const std::string &s : r.strings)
		putWide(b, s);
	while (b.size() % 4)
		b.push_back(0);
	b.resize(b.size() + 4);
	EVENTLOGRECORD h = {};
	h.Length = (DWORD)b.size();
	h.Reserved = 0x654C664C;
	h.RecordNumber = r.number;
	h.TimeGenerated = 946684800 + 1000 + r.number;
	h.TimeWritten = 946684800 + 2000 + r.number;
	h.EventID = r.eventId;
	h.EventType = 8;
	h.NumStrings = (WORD)r.strings.size();
	h.EventCategory = 12800;
	h.StringOffset = stringOffset;
	memcpy(b.data(), &h, sizeof(h));
	hkPut32(b, b.size() - 4, h.Length);
	return b;
}

// The served log: records newest first, at most perRead per read; a read
// may be made to fail.
struct FakeLog {
	std::vector<std::vector<uint8_t>> records; // newest first
	size_t at = 0;
	int perRead = 1000;
	int reads = 0;
	int failOnRead = -1; // 1-based read number that fails
	int opens = 0, closes = 0;
} gLog;

void serve(const std::vector<Rec> &newestFirst)
{
	gLog.records.clear();
	for (const Rec &r : newestFirst)
		gLog.records.push_back(recordBytes(r));
}

void serveBytes(const std::vector<std::vector<uint8_t>> &records)
{
	gLog.records = records;
}

HANDLE fakeOpen(const wchar_t *, const wchar_t *source)
{
	EXPECT_TRUE(std::u16string((const char16_t *)source) == u"Security");
	gLog.opens++;
	gLog.at = 0;
	return (HANDLE)(intptr_t)0x4C4F47;
}

BOOL fakeRead(HANDLE, DWORD flags, DWORD, void *buffer, DWORD size, DWORD *read, DWORD *)
{
	EXPECT_EQ(flags, (DWORD)(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ));
	gLog.reads++;
	if (gLog.reads == gLog.failOnRead) {
		SetLastError(ERROR_ACCESS_DENIED);
		return FALSE;
	}
	if (gLog.at >= gLog.records.size()) {
		SetLastError(ERROR_HANDLE_EOF);
		return FALSE;
	}
	DWORD used = 0;
	int n = 0;
	while (gLog.at < gLog.records.size() && n < gLog.perRead &&
		used + gLog.records[gLog.at].size() <= size) {
		memcpy((uint8_t *)buffer + used, gLog.records[gLog.at].data(), gLog.records[gLog.at].size());
		used += (DWORD)gLog.records[gLog.at].size();
		gLog.at++;
		n++;
	}
	*read = used;
	return TRUE;
}

BOOL fakeClose(HANDLE)
{
	gLog.closes++;
	return TRUE;
}

// Auditing: every request is recorded, none reaches the file system.
std::vector<std::string> gAudited;
BOOL emptyDescriptor(const char *, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR sd, DWORD length, DWORD *needed)
{
	SECURITY_DESCRIPTOR abs;
	InitializeSecurityDescriptor(&abs, SECURITY_DESCRIPTOR_REVISION);
	DWORD size = 0;
	MakeSelfRelativeSD(&abs, NULL, &size);
	*needed = size;
	if (length < size) {
		SetLastError(ERROR_INSUFFICIENT_BUFFER);
		return FALSE;
	}
	return MakeSelfRelativeSD(&abs, sd, &size);
}
DWORD recordAudit(const char *path, SECURITY_INFORMATION, PACL)
{
	gAudited.push_back(path);
	return ERROR_SUCCESS;
}
BOOL grantPrivileges(HANDLE, TOKEN_PRIVILEGES *)
{
	SetLastError(ERROR_SUCCESS);
	return TRUE;
}

std::vector<AccessEvent *> gEvents;
void collect(AccessEvent *e)
{
	gEvents.push_back(e);
}

std::string regString(const char *name)
{
	RegReader *r = rrCreate();
	rrInitForKey(r, kKey);
	char buf[1024] = "";
	int ok = rrReadString(r, name, buf, sizeof(buf));
	rrDestroy(r);
	return ok ? buf : "<none>";
}

uint64_t regLastRead()
{
	RegReader *r = rrCreate();
	rrInitForKey(r, kKey);
	uint64_t v = 0;
	if (!rrReadInt64(r, "LastRead", &v))
		v = ~0ull;
	rrDestroy(r);
	return v;
}

void setLastRead(uint64_t v)
{
	RegReader *r = rrCreate();
	rrInitForKey(r, kKey);
	rrWriteInt64(r, "LastRead", v);
	rrDestroy(r);
}

class AccessLibTest : public testing::Test {
  protected:
	std::string dir;
	std::string watched; // an existing file, canonical form
	static std::string sModule;

	static void SetUpTestSuite()
	{
		// The message module of the test source, registered where the reader looks.
		sModule = hkTempDirUtf8() + "hk_accesslib_msgs_" + std::to_string(GetCurrentProcessId()) + ".dll";
		HkPeSpec spec;
		spec.debug.clear();
		spec.resourceType = 11; // RT_MESSAGETABLE
		spec.resourceLanguage = 0;
		spec.resourceData = messageTable();
		ASSERT_TRUE(hkWriteFile(sModule.c_str(), hkBuildPe(spec).bytes));
		HKEY key;
		std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Security\\") + kSource;
		ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL), 0);
		RegSetValueExA(key, "EventMessageFile", 0, REG_SZ, (const BYTE *)sModule.c_str(), (DWORD)sModule.size() + 1);
		RegCloseKey(key);
	}

	void SetUp() override
	{
		registryDeleteKeyTree(kKey);
		accessLibResetForTest();
		gLog = FakeLog();
		AccessLibEventLogLayer layer = {fakeOpen, fakeRead, fakeClose};
		accessLibSetEventLogLayerForTest(&layer);
		OsSecurityLayer security = {};
		security.getFileSecurity = emptyDescriptor;
		security.setNamedSecurityInfo = recordAudit;
		security.adjustTokenPrivileges = grantPrivileges;
		osSetSecurityLayerForTest(&security);
		gAudited.clear();
		dir = hkTestFolder("hk_accesslib_");
		hkWriteBytes(dir + "Watched.dat", "x");
		char canon[260];
		accessLibCanonicalPath((dir + "Watched.dat").c_str(), canon);
		watched = canon;
	}

	void TearDown() override
	{
		for (AccessEvent *e : gEvents)
			StructDestroy(parse_AccessEvent, e);
		gEvents.clear();
		accessLibSetEventLogLayerForTest(nullptr);
		osSetSecurityLayerForTest(nullptr);
		registryDeleteKeyTree(kKey);
	}
};
std::string AccessLibTest::sModule;

std::string lowerBackslashed(std::string s)
{
	for (char &c : s) {
		if (c == '/')
			c = '\\';
		c = (char)tolower((unsigned char)c);
	}
	return s;
}

TEST_F(AccessLibTest, ScansDeliverNewAccessesToWatchedFilesOnceAndRememberTheNewest)
{
	accessLibAddFile(watched.c_str(), false);
	const std::string other = dir + "Other.dat";
	// Newest first: 7 and 5 are accesses to the watched file (5 under
	// another spelling), 6 another file, 4 another event, 3 a registry key.
	serve({{7, 4656, access(watched)}, {6, 4656, access(other)}, {5, 4656, access(lowerBackslashed(watched))},
		{4, 4663, access(watched)}, {3, 4656, access(watched, "Key")}, {2, 4656, access(watched, "File", "SC Manager")},
		{1, 4656, access(watched)}});
	gLog.perRead = 2; // several batches
	accessLibSetLocalIpSource([]() -> uint32_t { return 0x0A000207; });
	HkAssertRecorder rec;
	accessLibReadSecurityLog(collect);
	accessLibSetLocalIpSource(nullptr);
	EXPECT_EQ(rec.errors(), 0);
	ASSERT_EQ(gEvents.size(), 3u);
	const uint32_t want[] = {7, 5, 1};
	for (size_t i = 0; i < 3; i++) {
		AccessEvent *e = gEvents[i];
		ASSERT_TRUE(e->WindowsEvent && e->WindowsEvent->String);
		EXPECT_EQ(e->WindowsEvent->uRecordNumber, want[i]);
		EXPECT_EQ(e->Time, 1000u + want[i]);
		EXPECT_EQ(e->WindowsEvent->uTimeWritten, 2000u + want[i]);
		EXPECT_STREQ(e->AccountName, "alice\\VELDANE");
		EXPECT_STREQ(e->Subject, "C:\\game\\game.exe");
		EXPECT_STREQ(e->WindowsEvent->SourceName, kSource);
		EXPECT_STREQ(e->WindowsEvent->ComputerName, "HKBOX");
		EXPECT_EQ(e->WindowsEvent->String->LoginId, 0x3E7u); // hexadecimal
		EXPECT_EQ(e->WindowsEvent->String->Pid, 0755u);      // octal
		EXPECT_STREQ(e->WindowsEvent->String->ObjectServer, "Security");
		EXPECT_EQ(e->IP, 0x0A000207u); // from the installed source
	}
	EXPECT_EQ(regLastRead(), 7u);
	EXPECT_EQ(gLog.opens, 1);
	EXPECT_EQ(gLog.closes, 1);

	// Nothing new: the scan stops at the first record and writes nothing.
	setLastRead(999); // a write would put 7 back
	for (AccessEvent *e : gEvents)
		StructDestroy(parse_AccessEvent, e);
	gEvents.clear();
	gLog.reads = 0;
	accessLibReadSecurityLog(collect);
	EXPECT_TRUE(gEvents.empty());
	EXPECT_EQ(gLog.reads, 1);
	EXPECT_EQ(regLastRead(), 999u);

	// Two new records: only they are read.
	serve({{9, 4656, access(watched)}, {8, 4656, access(watched)}, {7, 4656, access(watched)},
		{6, 4656, access(watched)}});
	accessLibReadSecurityLog(collect);
	ASSERT_EQ(gEvents.size(), 2u);
	EXPECT_EQ(gEvents[0]->WindowsEvent->uRecordNumber, 9u);
	EXPECT_EQ(gEvents[1]->WindowsEvent->uRecordNumber, 8u);
	EXPECT_EQ(regLastRead(), 9u);
}

TEST_F(AccessLibTest, ALaterRunStartsFromTheSavedRecordAndAFailedReadKeepsWhatWasDelivered)
{
	accessLibAddFile(watched.c_str(), false);
	setLastRead(3);
	serve({{5, 4656, access(watched)}, {4, 4656, access(watched)}, {3, 4656, access(watched)},
		{2, 4656, access(watched)}});
	accessLibReadSecurityLog(collect);
	ASSERT_EQ(gEvents.size(), 2u);
	EXPECT_EQ(regLastRead(), 5u);

	// A read that fails after one batch: the batch's events stay delivered,
	// the error names the call and the log is closed.
	accessLibResetForTest();
	accessLibAddFile(watched.c_str(), true);
	registryDeleteKeyTree(kKey);
	for (AccessEvent *e : gEvents)
		StructDestroy(parse_AccessEvent, e);
	gEvents.clear();
	gLog = FakeLog();
	serve({{2, 4656, access(watched)}, {1, 4656, access(watched)}});
	gLog.perRead = 1;
	gLog.failOnRead = 2;
	HkAssertRecorder rec;
	accessLibReadSecurityLog(collect);
	EXPECT_EQ(gEvents.size(), 1u);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_EQ(std::string(rec.last().msg).rfind("ReadEventLog(): ", 0), 0u) << rec.last().msg;
	EXPECT_EQ(gLog.closes, 1);
}

TEST_F(AccessLibTest, OneFileUnderTwoNamesIsAuditedAndSavedOnceAndSavedFilesComeBack)
{
	const std::string spelled = lowerBackslashed(dir) + ".\\sub\\..\\watched.dat";
	CreateDirectoryA((dir + "sub").c_str(), NULL);
	accessLibAddFile((dir + "Watched.dat").c_str(), false);
	accessLibAddFile(spelled.c_str(), false);
	accessLibAddFile(spelled.c_str(), false);
	ASSERT_EQ(gAudited.size(), 1u);
	EXPECT_EQ(gAudited[0], watched);
	EXPECT_EQ(regString("File_0"), watched);
	EXPECT_EQ(regString("File_1"), "<none>");
	hkWriteBytes(dir + "Second.dat", "y");
	accessLibAddFile((dir + "Second.dat").c_str(), false);
	EXPECT_EQ(regString("File_1").substr(regString("File_1").size() - 11), "/Second.dat");

	// A new run: the saved files are watched again, not saved again, and the
	// next file takes the next number.
	accessLibResetForTest();
	gAudited.clear();
	HANDLE thread = accessLibInit();
	ASSERT_TRUE(thread);
	CloseHandle(thread);
	EXPECT_EQ(gAudited.size(), 2u);
	EXPECT_EQ(regString("File_2"), "<none>");
	hkWriteBytes(dir + "Third.dat", "z");
	accessLibAddFile((dir + "Third.dat").c_str(), false);
	EXPECT_NE(regString("File_2"), "<none>");
	serve({{1, 4656, access(dir + "Second.dat")}});
	accessLibReadSecurityLog(collect);
	EXPECT_EQ(gEvents.size(), 1u);
}

TEST_F(AccessLibTest, ALaterLineReplacesAnEarlierOneAndOddLinesAreSkipped)
{
	accessLibAddFile(watched.c_str(), false);
	std::vector<std::string> s = access(watched);
	s[1] = "alice\r\n\t\tAccount Name:\tnested"; // a double-tab line is skipped
	s[8] = "first.exe\r\n\tProcess Name:\tsecond.exe\r\nProcess ID: 1\r\n\tLogon ID:\t123";
	serve({{1, 4656, s}});
	accessLibReadSecurityLog(collect);
	ASSERT_EQ(gEvents.size(), 1u);
	WindowsLogString *ls = gEvents[0]->WindowsEvent->String;
	EXPECT_STREQ(ls->AccountName, "alice");
	EXPECT_STREQ(ls->ProcessName, "second.exe");
	EXPECT_EQ(ls->LoginId, 123u); // decimal, the later line
	EXPECT_STREQ(gEvents[0]->Subject, "second.exe");
	EXPECT_NE(strstr(ls->Raw, "A handle to an object was requested."), nullptr);
}

TEST_F(AccessLibTest, RandomRecordsAndTextsEndTheScanWithoutACrash)
{
	accessLibAddFile(watched.c_str(), false);
	std::mt19937 rng(1234);
	for (int round = 0; round < 40; round++) {
		std::vector<std::vector<uint8_t>> records;
		for (uint32_t n = 30; n > 0; n--) {
			Rec r{n};
			int k = (int)(rng() % 12);
			for (int i = 0; i < k; i++) {
				std::string t;
				int len = (int)(rng() % 40);
				for (int j = 0; j < len; j++)
					t.push_back("\t\r\n :0x9aZ/\\%!"[rng() % 15]);
				r.strings.push_back(t);
			}
			std::vector<uint8_t> b = recordBytes(r);
			switch (rng() % 5) {
			case 0: hkPut32(b, 0, (uint32_t)(rng() % 80)); break;              // a wrong length
			case 1: hkPut32(b, 36, (uint32_t)(rng() % (b.size() + 64))); break; // strings anywhere
			case 2: b.resize(sizeof(EVENTLOGRECORD)); hkPut32(b, 0, (uint32_t)b.size()); break; // no names
			default: break;
			}
			records.push_back(b);
		}
		serveBytes(records);
		registryDeleteKeyTree(kKey);
		accessLibResetForTest();
		accessLibAddFile(watched.c_str(), true);
		HkAssertRecorder rec;
		accessLibReadSecurityLog(collect);
		EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 0);
	}
}

DWORD WINAPI canonicalOnAnotherThread(void *)
{
	char out[260];
	accessLibCanonicalPath("c:/windows", out);
	return 0;
}

TEST_F(AccessLibTest, ThePathCacheBelongsToOneThread)
{
	HkAssertRecorder rec;
	HANDLE t = CreateThread(NULL, 0, canonicalOnAnotherThread, NULL, 0, NULL);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_TRUE(rec.raised("siThreadID == GetCurrentThreadId()"));
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
}

// One message to the pipe; true when the pipe took it.
bool sendToPipe(const std::string &text)
{
	for (int tries = 0; tries < 500; tries++) {
		HANDLE h = CreateFileW(L"\\\\.\\pipe\\AccessLibPipe", GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
		if (h != INVALID_HANDLE_VALUE) {
			DWORD put = 0;
			BOOL ok = WriteFile(h, text.data(), (DWORD)text.size(), &put, NULL);
			CloseHandle(h);
			return ok;
		}
		WaitNamedPipeW(L"\\\\.\\pipe\\AccessLibPipe", 20);
	}
	return false;
}

TEST_F(AccessLibTest, PipeNamesWaitForTheOwnerAndOnlyExistingAbsolutePathsAreTaken)
{
	HkAssertRecorder rec;
	HANDLE thread = accessLibInit();
	ASSERT_TRUE(thread);
	std::string named = watched;
	for (char &c : named)
		if (c == '/')
			c = '\\';
	ASSERT_TRUE(sendToPipe(named));
	// Refused: relative, a pattern, missing, device and stream forms, bytes.
	const char *refused[] = {"relative\\file.txt", "C:\\*.dat", "C:\\no\\such\\file.dat", "\\\\.\\C:", "C:\\x:stream",
		"\x01\x02garbage"};
	for (const char *r : refused)
		ASSERT_TRUE(sendToPipe(r));
	std::mt19937 rng(77);
	for (int i = 0; i < 20; i++) {
		std::string junk(1 + rng() % 1000, '\0');
		for (char &c : junk)
			c = (char)(rng() % 256);
		ASSERT_TRUE(sendToPipe(junk));
	}
	ASSERT_TRUE(sendToPipe(named));
	// The pipe is offered again only after the last name was queued.
	ASSERT_TRUE(sendToPipe("relative"));
	// Not watched before the owner takes the queue.
	EXPECT_TRUE(gAudited.empty());
	EXPECT_EQ(regString("File_0"), "<none>");
	accessLibProcessQueuedFiles();
	ASSERT_EQ(gAudited.size(), 1u);
	EXPECT_EQ(regString("File_0"), watched);
	EXPECT_EQ(regString("File_1"), "<none>");
	EXPECT_GE(rec.contains("AccessLibPipe: refused"), 7);
	TerminateThread(thread, 0);
	CloseHandle(thread);
}

} // namespace
