/*
 * Runs the UTF-8 wrappers of Windows and C run-time calls against the real system and checks what
 * arrives on each side. Most tests send non-ASCII text through a wrapper and then read it back
 * with the wide call or with a second wrapper. Results come back in EStrings, which the tests
 * often preload with a marker text to see whether a failing call clears or keeps them. File tests
 * share a fixture that makes and removes a directory per test, and tests that need their own
 * console or captured output run again in a child process.
 */
#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_pebuilder.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <string>
#include <functional>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "utf8wrappers.h"

#include <shlobj.h> // after the headers that name a parameter "small"

static struct Utf8WrappersTestSetUp : ::testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
} *const sSetUp = (Utf8WrappersTestSetUp *)::testing::AddGlobalTestEnvironment(new Utf8WrappersTestSetUp);

// The result is dropped on purpose: makeDirOfLength walks the same chain several times, and a
// level that already exists must not count as a failure.
static void mkdirQuiet(const std::string &path)
{
	_mkdir_UTF8(path.c_str());
}

// Counts the tracked allocator's calls while it lives (the blocks come from
// the process heap meanwhile, so only blocks made inside may be freed).
struct TrackedAllocCounter {
	// The hooks are plain function pointers without a context argument, so the counts have to be
	// static. For that reason just one counter can be alive at a time, and the constructor resets
	// the values left by the previous one.
	static inline int allocs, frees;
	static inline size_t lastSize;
	static void *onMalloc(size_t size, int, const char *, int)
	{
		allocs++;
		lastSize = size;
		// A request for zero bytes still takes one byte from the heap, while lastSize keeps the
		// size that was asked for.
		return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
	}
	static void *onCalloc(size_t count, size_t size, int, const char *, int)
	{
		allocs++;
		lastSize = count * size;
		return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, lastSize ? lastSize : 1);
	}
	static void *onRealloc(void *p, size_t size, int, const char *, int)
	{
		allocs++;
		lastSize = size;
		return p ? HeapReAlloc(GetProcessHeap(), 0, p, size ? size : 1) : HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
	}
	static void onFree(void *p, int)
	{
		// Freeing NULL is not counted, so frees can be compared directly with allocs.
		if (p) {
			frees++;
			HeapFree(GetProcessHeap(), 0, p);
		}
	}
	TrackedAllocCounter()
	{
		allocs = frees = 0;
		lastSize = 0;
		memTrackSetHooks(onMalloc, onCalloc, onRealloc, onFree);
	}
	~TrackedAllocCounter() { memTrackSetHooks(nullptr, nullptr, nullptr, nullptr); }
};

static std::u16string wideEnv(const wchar_t *name, DWORD *count = nullptr)
{
	std::vector<wchar_t> buf(32767); // the counts travel as 16-bit byte lengths
	// An empty value and a missing variable both return 0. Clearing the last error first lets the
	// caller tell them apart: it stays 0 for an empty value and becomes ERROR_ENVVAR_NOT_FOUND for
	// a missing one.
	SetLastError(0);
	DWORD n = GetEnvironmentVariableW(name, buf.data(), (DWORD)buf.size());
	if (count)
		*count = n;
	return std::u16string((const char16_t *)buf.data(), n);
}

static std::u16string toU16(const std::string &s)
{
	// One unit per byte is enough, since no UTF-8 sequence turns into more units than it has
	// bytes. The extra unit keeps the buffer non-empty for an empty string, where the conversion
	// returns 0 and the result is empty.
	std::vector<wchar_t> buf(s.size() + 1);
	int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), (int)s.size(), buf.data(), (int)buf.size());
	return std::u16string((const char16_t *)buf.data(), n > 0 ? n : 0);
}

// A text of exactly bytes bytes, two-byte characters where they fit.
static std::string textOfBytes(size_t bytes)
{
	std::string s;
	// An odd count ends in a single "a": 7999 bytes are 3999 two-byte characters plus one letter.
	// That text has only 4000 units, so a test can tell whether a limit is applied to bytes or to
	// units.
	while (s.size() + 2 <= bytes)
		s += "\xC3\xA9";
	if (s.size() < bytes)
		s += "a";
	return s;
}

TEST(Utf8Wrappers, ArgumentsUpTo7999BytesAreCopiedInTheFrame)
{
	struct Case {
		size_t bytes;
		int allocs;
		size_t blockSize;
	} cases[] = {
		{10, 0, 0},
		{7999, 0, 0},                // _iChars 8000: the frame
		{8000, 1, 8001 * 2 + 4},     // _iChars 8001: the tracked heap
		{20000, 1, 20001 * 2 + 4},
	};
	for (const Case &c : cases) {
		std::string value = textOfBytes(c.bytes);
		BOOL ok;
		int allocs, frees;
		size_t size;
		{
			// The counter lives just long enough to cover the one wrapped call. The numbers are
			// copied out before its destructor takes the hooks away, and the checks run
			// afterwards.
			TrackedAllocCounter counter;
			ok = SetEnvironmentVariable_UTF8("HK_U8W_ARG", value.c_str());
			allocs = counter.allocs;
			frees = counter.frees;
			size = counter.lastSize;
		}
		EXPECT_TRUE(ok) << c.bytes;
		EXPECT_EQ(allocs, c.allocs) << c.bytes;
		EXPECT_EQ(frees, c.allocs) << c.bytes << ": freed before the wrapper returns";
		// Without an allocation lastSize stays 0 and says nothing. With one, the block follows the
		// byte count and not the converted length: 8000 bytes become 4000 units, yet 8001 * 2 + 4
		// = 16006 bytes are requested.
		if (c.allocs) {
			EXPECT_EQ(size, c.blockSize) << c.bytes;
		}
		std::u16string got = wideEnv(L"HK_U8W_ARG"), want = toU16(value);
		EXPECT_EQ(got.size(), want.size()) << c.bytes;
		EXPECT_TRUE(got == want) << c.bytes << ": the text reached the call";
	}
	SetEnvironmentVariable_UTF8("HK_U8W_ARG", nullptr);
}

TEST(Utf8Wrappers, EmptyTextIsAnEmptyStringAndNullStaysNull)
{
	// The variable first gets a real value, so the empty text has to replace something. Setting an
	// empty value keeps the variable, and only NULL removes it.
	ASSERT_TRUE(SetEnvironmentVariable_UTF8("HK_U8W_EMPTY", "x"));
	ASSERT_TRUE(SetEnvironmentVariable_UTF8("HK_U8W_EMPTY", ""));
	// Starts at 1 so that the 0 checked below must have been written by the lookup.
	DWORD n = 1;
	wideEnv(L"HK_U8W_EMPTY", &n);
	EXPECT_EQ(n, 0u);
	EXPECT_EQ(GetLastError(), 0u) << "an empty value: the variable exists";
	ASSERT_TRUE(SetEnvironmentVariable_UTF8("HK_U8W_EMPTY", nullptr));
	wideEnv(L"HK_U8W_EMPTY", &n);
	EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND) << "NULL reached the call: deleted";
}

TEST(Utf8Wrappers, RequiredNullRaisesItsNameThenTheCallGoesOn)
{
	// Records the raised asserts so the test can inspect them and carry on. Each case expects
	// exactly one, whose expression is the bare parameter name, followed by the normal failure or
	// result of the wrapped call.
	HkAssertRecorder rec;
	struct Case {
		const char *name;
		bool (*run)();
	} cases[] = {
		{"pName", [] { return LoadLibrary_UTF8(nullptr) == nullptr && GetLastError() == ERROR_INVALID_PARAMETER; }},
		{"pName", [] { return LoadLibraryEx_UTF8(nullptr, nullptr, 0) == nullptr; }},
		{"pPipeName", [] { return !WaitNamedPipe_UTF8(nullptr, 0) && GetLastError() == ERROR_INVALID_PARAMETER; }},
		{"pFileName", [] {
			 return CreateFile_UTF8(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) == INVALID_HANDLE_VALUE;
		 }},
		{"pWideName", [] {
			 struct _finddata32_t d;
			 // The fill pattern makes untouched memory visible: attrib and the first name byte can
			 // only be 0 if the wrapper wrote them on the failing path.
			 memset(&d, 0x5A, sizeof(d));
			 return _findfirst32_UTF8(nullptr, &d) == -1 && d.attrib == 0 && d.name[0] == 0;
		 }},
		{"pWideInPath", [] {
			 // The run time takes a NULL path as the current directory.
			 char *copy = _fullpath_UTF8(nullptr, nullptr, 0);
			 // A colon in second place shows that a full path with a drive letter came back. The
			 // copy is a tracked block and has to be freed here.
			 bool ok = copy && copy[1] == ':';
			 memTrackFree(copy, MEMTRACK_BLOCK_ORDINARY);
			 return ok;
		 }},
	};
	for (const Case &c : cases) {
		// The recorder is shared by the cases, so it is emptied first to make the count of one
		// apply to the current call alone.
		rec.clear();
		EXPECT_TRUE(c.run()) << c.name;
		ASSERT_EQ(rec.asserts(), 1) << c.name;
		EXPECT_STREQ(rec.at(0).expr, c.name);
	}
}

// A directory of exactly length characters: base and components under it.
static std::string makeDirOfLength(const std::string &base, size_t length)
{
	std::string path = base;
	mkdirQuiet(path);
	while (path.size() < length) {
		// One character of the remaining length goes to the backslash, and a component is at most
		// 100 characters long.
		size_t room = length - path.size() - 1;
		size_t part = room > 100 ? 100 : room;
		// A rest of one character could hold only a backslash without a name, so the component is
		// shortened by one. From 168 towards 270 a part of 100 would stop at 269; 99 stops at 268,
		// and a backslash with one letter then reaches 270.
		if (length - (path.size() + 1 + part) == 1)
			part--;
		path += "\\" + std::string(part, 'd');
		mkdirQuiet(path);
	}
	return path;
}

TEST(Utf8Wrappers, CurrentDirectoryAtTheFixedBufferLimit)
{
	char *saved = nullptr;
	// The starting directory is kept because the loop changes the current directory of the whole
	// process.
	ASSERT_GT(GetCurrentDirectory_UTF8(&saved), 0u);
	std::string base = "C:\\hk_u8w_cwd_" + std::to_string(GetCurrentProcessId());
	struct Case {
		size_t length;
		bool asserts;
	} cases[] = {{269, false}, {270, true}};
	for (const Case &c : cases) {
		std::string dir = makeDirOfLength(base, c.length);
		ASSERT_EQ(dir.size(), c.length);
		ASSERT_TRUE(SetCurrentDirectory_UTF8(dir.c_str())) << c.length;
		HkAssertRecorder rec;
		// The old text makes it visible that the call replaces the content, even when the result
		// is empty.
		char *e = estrCreateFromStr("old");
		DWORD n = GetCurrentDirectory_UTF8(&e);
		// Restored before any check, so a failing assertion cannot leave the process inside the
		// deep directory, which would also keep that directory from being removed.
		SetCurrentDirectory_UTF8(saved);
		if (c.asserts) {
			ASSERT_EQ(rec.asserts(), 1);
			EXPECT_STREQ(rec.at(0).expr, "iSize < 260 + 10");
			EXPECT_EQ(n, 0u) << "the zero-filled buffer gives an empty text";
		} else {
			EXPECT_EQ(rec.asserts(), 0);
			EXPECT_EQ(n, c.length);
			EXPECT_EQ(std::string(e), dir);
		}
		estrDestroy(&e);
	}
	// Remove the chain from the deepest level up.
	std::string dir = makeDirOfLength(base, 270);
	// RemoveDirectory takes only empty directories, so the path is cut at its last backslash after
	// each step. Levels shared with the 269 chain still have a child at this point and survive
	// this loop; their failure is ignored.
	while (dir.size() > base.size()) {
		RemoveDirectory_UTF8(dir.c_str());
		dir.resize(dir.rfind('\\'));
	}
	// Building the path again yields the same names and puts back any level that is gone. This
	// loop then clears the levels both chains share.
	std::string dir269 = makeDirOfLength(base, 269);
	while (dir269.size() > base.size()) {
		RemoveDirectory_UTF8(dir269.c_str());
		dir269.resize(dir269.rfind('\\'));
	}
	// Succeeds only if both chains are completely gone, so it also checks the cleanup above.
	EXPECT_TRUE(RemoveDirectory_UTF8(base.c_str()));
	estrDestroy(&saved);
}

TEST(Utf8Wrappers, EnvironmentValuesOfEveryLength)
{
	char *e = estrCreateFromStr("stale");
	EXPECT_EQ(GetEnvironmentVariable_UTF8("HK_U8W_MISSING", &e), 0u);
	EXPECT_STREQ(e, "") << "a missing variable gives an empty text";
	EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND) << "the wrapped call's last error reaches the caller";
	struct Case {
		// The lengths lie just below, at and well above 1024, so both short values and ones that
		// need more room are read back through the same EString.
		size_t chars;
	} cases[] = {{1}, {1023}, {1024}, {1500}, {5000}};
	for (const Case &c : cases) {
		std::string value;
		// Every third character takes three bytes but one unit. For 1500 characters the text is
		// 2500 bytes long, and the count checked below is still 1500, so it counts units and not
		// bytes.
		for (size_t i = 0; i < c.chars; i++)
			value += (i % 3) ? "x" : "\xE2\x82\xAC"; // one unit each
		ASSERT_TRUE(SetEnvironmentVariable_UTF8("HK_U8W_LONG", value.c_str()));
		DWORD n = GetEnvironmentVariable_UTF8("HK_U8W_LONG", &e);
		EXPECT_EQ(n, c.chars) << "the last call's count";
		EXPECT_EQ(std::string(e), value) << c.chars;
	}
	// Expanding: the first 2048-unit block and the exact-size second call.
	ASSERT_TRUE(SetEnvironmentVariable_UTF8("HK_U8W_LONG", std::string(3000, 'y').c_str()));
	EXPECT_EQ(ExpandEnvironmentStrings_UTF8("<%HK_U8W_LONG%>", &e), 3002u);
	EXPECT_EQ(std::string(e), "<" + std::string(3000, 'y') + ">");
	// An unknown name stays in the text with its percent signs. The count of 16 is made of one
	// accented letter, a space, the 13 characters of %HK_U8W_NONE% and the terminator.
	EXPECT_EQ(ExpandEnvironmentStrings_UTF8("\xC3\xA9 %HK_U8W_NONE%", &e), 16u);
	EXPECT_STREQ(e, "\xC3\xA9 %HK_U8W_NONE%");
	// The whole block: NUL after each entry.
	ASSERT_TRUE(SetEnvironmentVariable_UTF8("HK_U8W_LONG", "w\xC3\xA9rt"));
	ASSERT_TRUE(GetEnvironmentStrings_UTF8(&e));
	// The block contains NULs between its entries, so the copy needs the EString's length; a copy
	// up to the first NUL would hold a single entry.
	std::string all(e, estrLength(&e));
	// The length of 19 is spelled out for the same reason: a NUL, 11 characters of name, the
	// equals sign, 5 bytes of value and the closing NUL. The leading NUL proves that the entry
	// starts right after the end of another.
	EXPECT_NE(all.find(std::string("\0HK_U8W_LONG=w\xC3\xA9rt\0", 19)), std::string::npos);
	EXPECT_EQ(all.back(), '\0');
	SetEnvironmentVariable_UTF8("HK_U8W_LONG", nullptr);
	estrDestroy(&e);
}

TEST(Utf8Wrappers, RegistryKeysValuesAndEnumeration)
{
	// The process id keeps runs that overlap from using the same key.
	std::string root = "Software\\HkUtf8Wrappers_" + std::to_string(GetCurrentProcessId());
	HKEY key = nullptr, sub = nullptr;
	DWORD disposition = 0;
	ASSERT_EQ(RegCreateKeyEx_UTF8(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
		&disposition), ERROR_SUCCESS);
	EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);
	const char *subNames[] = {"Software", "Schl\xC3\xBCssel"};
	for (const char *n : subNames) {
		ASSERT_EQ(RegCreateKeyEx_UTF8(key, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
		RegCloseKey(sub);
	}
	// Value data pass through in UTF-16.
	const wchar_t data[] = L"W\u00e9rt";
	// The value name is split before "e", which would otherwise be taken as another hex digit. The
	// size is in bytes and includes the terminator: 5 units are 10 bytes, and the query below must
	// report the same number.
	ASSERT_EQ(RegSetValueEx_UTF8(key, "Gr\xC3\xB6\xC3\x9F" "e", 0, REG_SZ, (const BYTE *)data, sizeof(data)),
		ERROR_SUCCESS);
	wchar_t back[16] = {0};
	DWORD type = 0, size = sizeof(back);
	ASSERT_EQ(RegQueryValueEx_UTF8(key, "Gr\xC3\xB6\xC3\x9F" "e", nullptr, &type, (BYTE *)back, &size), ERROR_SUCCESS);
	EXPECT_EQ(type, (DWORD)REG_SZ);
	EXPECT_EQ(size, (DWORD)sizeof(data));
	EXPECT_EQ(std::u16string((const char16_t *)back), u"W\u00e9rt");
	EXPECT_EQ(RegQueryValueEx_UTF8(key, "missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

	// Key names: the caller's byte count in, the UTF-8 bytes written out.
	std::vector<std::pair<std::string, DWORD>> seen;
	for (DWORD i = 0;; i++) {
		char name[256];
		// The count goes in as the buffer size and comes out as the length written, so it has to
		// be set again on each pass.
		DWORD count = sizeof(name);
		LONG r = RegEnumKeyEx_UTF8(key, i, name, &count, nullptr, nullptr, nullptr, nullptr);
		if (r == ERROR_NO_MORE_ITEMS)
			break;
		ASSERT_EQ(r, ERROR_SUCCESS);
		seen.push_back({name, count});
	}
	ASSERT_EQ(seen.size(), 2u);
	for (const auto &s : seen) {
		// The order of the keys is not assumed. The second name has 9 characters but 10 bytes,
		// which shows that the returned count is in UTF-8 bytes without the terminator.
		if (s.first == "Software") {
			EXPECT_EQ(s.second, 8u);
		} else {
			EXPECT_EQ(s.first, "Schl\xC3\xBCssel");
			EXPECT_EQ(s.second, 10u);
		}
	}
	char value[256];
	DWORD count = sizeof(value);
	ASSERT_EQ(RegEnumValue_UTF8(key, 0, value, &count, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
	EXPECT_STREQ(value, "Gr\xC3\xB6\xC3\x9F" "e");
	// The name has 5 characters, two of which take two bytes each, giving 7.
	EXPECT_EQ(count, 7u);
	EXPECT_EQ(type, (DWORD)REG_SZ);
	// A buffer the UTF-16 name overflows: the call's own error passes through.
	count = 4;
	// Four units cannot hold the 5 characters and a terminator, so the wide call itself fails.
	EXPECT_EQ(RegEnumValue_UTF8(key, 0, value, &count, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
	{
		// Room for the 5 units but not the 7 bytes: empty with a count of 0
		// (the converter reports it).
		count = 6;
		// The old text shows that the buffer is really emptied although the call reports success.
		strcpy(value, "old");
		EXPECT_EQ(RegEnumValue_UTF8(key, 0, value, &count, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
		EXPECT_STREQ(value, "");
		EXPECT_EQ(count, 0u);
	}
	HKEY opened = nullptr;
	EXPECT_EQ(RegOpenKeyEx_UTF8(HKEY_CURRENT_USER, (root + "\\Schl\xC3\xBCssel").c_str(), 0, KEY_READ, &opened),
		ERROR_SUCCESS);
	RegCloseKey(opened);
	EXPECT_EQ(RegOpenKey_UTF8(key, "Software", &opened), ERROR_SUCCESS);
	RegCloseKey(opened);
	// Both subkeys must go before the root, because RegDeleteKey refuses a key that still has
	// subkeys. The last open call confirms that nothing is left behind.
	EXPECT_EQ(RegDeleteValue_UTF8(key, "Gr\xC3\xB6\xC3\x9F" "e"), ERROR_SUCCESS);
	EXPECT_EQ(RegDeleteKey_UTF8(key, "Software"), ERROR_SUCCESS);
	EXPECT_EQ(RegDeleteKey_UTF8(key, "Schl\xC3\xBCssel"), ERROR_SUCCESS);
	RegCloseKey(key);
	EXPECT_EQ(RegDeleteKey_UTF8(HKEY_CURRENT_USER, root.c_str()), ERROR_SUCCESS);
	EXPECT_EQ(RegOpenKeyEx_UTF8(HKEY_CURRENT_USER, root.c_str(), 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
}

struct Utf8FileTest : ::testing::Test {
	std::string dir;
	void SetUp() override
	{
		// The accented letters in the directory name make each path built from it depend on a
		// correct conversion, even when the file name itself is plain ASCII.
		dir = "C:\\hk_u8w_" + std::to_string(GetCurrentProcessId()) + "_\xC3\xA9t\xC3\xA9";
		ASSERT_EQ(_mkdir_UTF8(dir.c_str()), 0);
	}
	void TearDown() override
	{
		// Deletes plain files only. A test that leaves a subdirectory or an open file behind makes
		// the final _rmdir_UTF8 fail, and the failure is reported for that test.
		WIN32_FIND_DATAA d;
		HANDLE h = FindFirstFile_UTF8((dir + "\\*").c_str(), &d);
		if (h != INVALID_HANDLE_VALUE) {
			do {
				if (strcmp(d.cFileName, ".") && strcmp(d.cFileName, ".."))
					DeleteFile_UTF8((dir + "\\" + d.cFileName).c_str());
			} while (FindNextFile_UTF8(h, &d));
			// The search handle is closed before the directory is removed, since an open search
			// can keep the directory in use.
			FindClose(h);
		}
		EXPECT_EQ(_rmdir_UTF8(dir.c_str()), 0);
	}
	void write(const std::string &name, const std::string &content)
	{
		// Creates the file or truncates an old one, and opens it without sharing, so nothing else
		// can open it before the handle is closed. The assertion leaves just this helper; the
		// calling test goes on.
		HANDLE h = CreateFile_UTF8((dir + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
		DWORD put = 0;
		WriteFile(h, content.data(), (DWORD)content.size(), &put, nullptr);
		CloseHandle(h);
	}
};

// Every field zero and every name empty.
static bool zeroRecord(const WIN32_FIND_DATAA &d)
{
	// For the names only the first byte is checked, so bytes after the terminator may hold
	// anything.
	return !d.dwFileAttributes && !d.ftCreationTime.dwLowDateTime && !d.ftCreationTime.dwHighDateTime &&
		!d.ftLastAccessTime.dwLowDateTime && !d.ftLastAccessTime.dwHighDateTime && !d.ftLastWriteTime.dwLowDateTime &&
		!d.ftLastWriteTime.dwHighDateTime && !d.nFileSizeHigh && !d.nFileSizeLow && !d.dwReserved0 &&
		!d.dwReserved1 && !d.cFileName[0] && !d.cAlternateFileName[0];
}
template <class R> static bool zeroRecord(const R &r)
{
	// Serves the run-time records, which use the same field names with different widths for time
	// and size. For WIN32_FIND_DATAA the plain overload is chosen instead.
	return !r.attrib && !r.time_create && !r.time_access && !r.time_write && !r.size && !r.name[0];
}

TEST_F(Utf8FileTest, FindCallsConvertNamesAndFailuresLeaveZeroedRecords)
{
	write("\xE6\x97\xA5\xE6\x9C\xAC.txt", "abc");
	WIN32_FIND_DATAA d;
	// The record is filled with a pattern before each call, so a zero field can only come from the
	// wrapper.
	memset(&d, 0x5A, sizeof(d));
	HANDLE h = FindFirstFile_UTF8((dir + "\\*.txt").c_str(), &d);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	EXPECT_STREQ(d.cFileName, "\xE6\x97\xA5\xE6\x9C\xAC.txt");
	EXPECT_EQ(d.nFileSizeLow, 3u);
	memset(&d, 0x5A, sizeof(d));
	// The directory holds a single matching file, so the second step of the search has to fail.
	EXPECT_FALSE(FindNextFile_UTF8(h, &d));
	EXPECT_TRUE(zeroRecord(d)) << "a failed FindNextFile leaves zero fields and empty names";
	FindClose(h);
	memset(&d, 0x5A, sizeof(d));
	EXPECT_EQ(FindFirstFile_UTF8((dir + "\\none*").c_str(), &d), INVALID_HANDLE_VALUE);
	EXPECT_TRUE(zeroRecord(d));

	// The run-time forms: the same rules with their own records.
	struct _finddata32i64_t r;
	memset(&r, 0x5A, sizeof(r));
	intptr_t fh = _findfirst32i64_UTF8((dir + "\\*.txt").c_str(), &r);
	ASSERT_NE(fh, -1);
	EXPECT_STREQ(r.name, "\xE6\x97\xA5\xE6\x9C\xAC.txt");
	EXPECT_EQ(r.size, 3);
	// The bound lies above 1515870810, the number that the fill pattern gives when read as a
	// 32-bit time, so a field left unwritten at that width would be caught.
	EXPECT_GT(r.time_write, 1600000000);
	memset(&r, 0x5A, sizeof(r));
	// Cleared so that ENOENT must come from the failing search step and not from an earlier call.
	errno = 0;
	EXPECT_EQ(_findnext32i64_UTF8(fh, &r), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_TRUE(zeroRecord(r));
	EXPECT_EQ(_findclose(fh), 0);
	struct _finddata64i32_t r64;
	memset(&r64, 0x5A, sizeof(r64));
	EXPECT_EQ(_findfirst64i32_UTF8((dir + "\\none*").c_str(), &r64), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_TRUE(zeroRecord(r64));

	// The wide-record form keeps the system's record.
	WIN32_FIND_DATAW w;
	h = FindFirstFileEx_UTF8((dir + "\\*.txt").c_str(), FindExInfoStandard, &w, FindExSearchNameMatch, nullptr, 0);
	ASSERT_NE(h, INVALID_HANDLE_VALUE);
	// Here the name arrives in UTF-16: only the search pattern is converted, and the record is the
	// one the system filled.
	EXPECT_EQ(std::u16string((const char16_t *)w.cFileName), u"\u65e5\u672c.txt");
	FindClose(h);
}

TEST_F(Utf8FileTest, FullPathIntoABufferOrANewCopy)
{
	// The "sub" directory does not exist; the path is resolved as text, without looking at the
	// disk.
	std::string rel = dir + "\\sub\\..\\n\xC3\xA4me";
	std::string want = dir + "\\n\xC3\xA4me";
	char buf[400];
	EXPECT_EQ(_fullpath_UTF8(buf, rel.c_str(), sizeof(buf)), buf);
	EXPECT_EQ(std::string(buf), want);
	char *copy = _fullpath_UTF8(nullptr, rel.c_str(), 0);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(std::string(copy), want);
	EXPECT_EQ(memTrackBlockSize(copy), want.size() + 1) << "a tracked copy of exact size";
	memTrackFree(copy, MEMTRACK_BLOCK_ORDINARY);

	struct Case {
		// The wanted path has three two-byte characters, so its UTF-16 form is 3 units shorter
		// than its byte length. With the terminator that form needs size - 2 units, the third
		// limit, where only the UTF-8 form is too long. A limit of exactly size fails too, as the
		// terminator has no room.
		size_t maxLength;
		bool fits;
	} cases[] = {
		{want.size() + 1, true},
		{want.size(), false},
		// Room for the UTF-16 form (3 characters fewer) but not the UTF-8 one:
		// the path is refused, never cut.
		{want.size() - 2, false},
		{5, false},
	};
	for (const Case &c : cases) {
		memset(buf, 'z', sizeof(buf));
		// Reset for each case so that ERANGE belongs to the call under test.
		errno = 0;
		char *r = _fullpath_UTF8(buf, rel.c_str(), c.maxLength);
		if (c.fits) {
			EXPECT_EQ(r, buf);
			EXPECT_EQ(std::string(buf), want);
		} else {
			EXPECT_EQ(r, nullptr) << c.maxLength;
			EXPECT_EQ(errno, ERANGE) << c.maxLength;
		}
	}
}

TEST_F(Utf8FileTest, TemporaryNamesAndFileCalls)
{
	char *e = estrCreateFromStr("keep");
	UINT n = GetTempFileName_UTF8((dir + "\\missing").c_str(), "hk", 0, &e);
	EXPECT_EQ(n, 0u);
	EXPECT_STREQ(e, "keep") << "written only on success";
	// With a unique number of 0 the system picks a free name and creates the file, which is why it
	// exists below and has to be deleted.
	n = GetTempFileName_UTF8(dir.c_str(), "\xC3\xBC", 0, &e);
	ASSERT_NE(n, 0u);
	// Searching backwards from position 0 can only match at the start, so this is a prefix check.
	// The rest of the name is chosen by the system.
	EXPECT_EQ(std::string(e).rfind(dir + "\\\xC3\xBC", 0), 0u) << e;
	EXPECT_NE(GetFileAttributes_UTF8(e), INVALID_FILE_ATTRIBUTES) << "the file is made";

	std::string a = dir + "\\a\xC3\xA9", b = dir + "\\b\xC3\xA9", c = dir + "\\c\xC3\xA9";
	write("a\xC3\xA9", "1");
	EXPECT_TRUE(CopyFile_UTF8(a.c_str(), b.c_str(), TRUE));
	// The same copy fails the second time because the last argument forbids replacing an existing
	// target.
	EXPECT_FALSE(CopyFile_UTF8(a.c_str(), b.c_str(), TRUE));
	EXPECT_TRUE(MoveFile_UTF8(b.c_str(), c.c_str()));
	// The target still exists, so this move works only with the replace flag. Afterwards the
	// content is found under the first name, and the third is gone.
	EXPECT_TRUE(MoveFileEx_UTF8(c.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING));
	EXPECT_EQ(GetFileAttributes_UTF8(c.c_str()), INVALID_FILE_ATTRIBUTES);
	EXPECT_TRUE(DeleteFile_UTF8(a.c_str()));
	EXPECT_TRUE(DeleteFile_UTF8(e));
	estrDestroy(&e);

	// Volume and drive of the directory's drive.
	char *volume = nullptr, *fs = nullptr;
	DWORD serial = 0, maxComponent = 0, flags = 0;
	EXPECT_TRUE(GetVolumeInformation_UTF8("C:\\", &volume, &serial, &maxComponent, &flags, &fs));
	EXPECT_GT(maxComponent, 0u);
	EXPECT_GT(estrLength(&fs), 0u);
	// Each output may be left out with NULL, including the two EStrings.
	EXPECT_TRUE(GetVolumeInformation_UTF8("C:\\", nullptr, nullptr, nullptr, nullptr, nullptr));
	EXPECT_EQ(GetDriveType_UTF8("C:\\"), (UINT)DRIVE_FIXED);
	estrDestroy(&volume);
	estrDestroy(&fs);
}

TEST(Utf8Wrappers, ModuleSystemAndProcessPaths)
{
	char *e = nullptr;
	wchar_t wide[MAX_PATH];
	DWORD wn = GetModuleFileNameW(nullptr, wide, MAX_PATH);
	DWORD n = GetModuleFileName_UTF8(nullptr, &e);
	EXPECT_EQ(std::u16string((const char16_t *)wide, wn), toU16(e));
	EXPECT_EQ(n, estrLength(&e));
	// Asking through the process handle must give the same count as asking for the main module
	// directly.
	EXPECT_EQ(GetModuleFileNameEx_UTF8(GetCurrentProcess(), nullptr, &e), n);
	EXPECT_GT(GetModuleBaseName_UTF8(GetCurrentProcess(), nullptr, &e), 0u);
	EXPECT_NE(strstr(e, "utf8wrappers_test"), nullptr) << e;
	UINT s = GetSystemDirectory_UTF8(&e);
	EXPECT_EQ(s, estrLength(&e));
	std::string sys = e;
	// The system may spell its directory in mixed case, so both sides are compared in lower case.
	for (char &ch : sys)
		ch = (char)tolower((unsigned char)ch);
	EXPECT_EQ(sys, "c:\\windows\\system32");
	// Overwrites the bytes of the existing string in place, which is long enough for it. A call
	// with a module handle that does not exist must then leave the text alone.
	strcpy(e, "x");
	EXPECT_EQ(GetModuleFileName_UTF8((HMODULE)(intptr_t)0x10, &e), 0u);
	EXPECT_STREQ(e, "x") << "untouched on failure";
	estrDestroy(&e);
	// Messages, locale values and process starts.
	EXPECT_GT(FormatMessage_UTF8(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
		ERROR_FILE_NOT_FOUND, 0, &e, nullptr), 0u);
	EXPECT_GT(estrLength(&e), 0u);
	char *keep = estrCreateFromStr("keep");
	// No system message belongs to this number, so the call returns 0 and the EString keeps its
	// content.
	EXPECT_EQ(FormatMessage_UTF8(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x2FFFFFFF, 0, &keep, nullptr), 0u);
	EXPECT_STREQ(keep, "keep");
	EXPECT_GT(GetLocaleInfo_UTF8(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT), LOCALE_SNATIVELANGNAME,
		&e), 0);
	EXPECT_STREQ(e, "Deutsch");
	LUID luid;
	EXPECT_TRUE(LookupPrivilegeValue_UTF8(nullptr, "SeShutdownPrivilege", &luid));
	estrDestroy(&e);
	estrDestroy(&keep);
}

TEST(Utf8Wrappers, NamedObjectsAndPipes)
{
	std::string name = "hk_u8w_\xC3\xA9v_" + std::to_string(GetCurrentProcessId());
	HANDLE ev = CreateEvent_UTF8(nullptr, TRUE, FALSE, name.c_str());
	ASSERT_NE(ev, nullptr);
	HANDLE ev2 = OpenEvent_UTF8(EVENT_ALL_ACCESS, FALSE, name.c_str());
	ASSERT_NE(ev2, nullptr);
	// Signalled through the second handle and observed through the first, which works only if both
	// names were converted to the same text. The event is a manual-reset one, so it stays
	// signalled until the check.
	SetEvent(ev2);
	EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "one object under the UTF-8 name";
	CloseHandle(ev2);
	CloseHandle(ev);
	HANDLE mx = CreateMutex_UTF8(nullptr, FALSE, name.c_str());
	// Creating a mutex that exists still returns a handle, and only the last error tells the
	// difference, so it is read before any other call.
	HANDLE again = CreateMutex_UTF8(nullptr, FALSE, name.c_str());
	EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
	CloseHandle(again);
	HANDLE mx2 = OpenMutex_UTF8(SYNCHRONIZE, FALSE, name.c_str());
	EXPECT_NE(mx2, nullptr);
	CloseHandle(mx2);
	CloseHandle(mx);
	// Named objects disappear with their last handle. That matters here because events, mutexes,
	// semaphores and file mappings share one set of names, and the same name is used again for the
	// next kind.
	EXPECT_EQ(OpenMutex_UTF8(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
	HANDLE sem = CreateSemaphore_UTF8(nullptr, 1, 2, name.c_str());
	EXPECT_NE(sem, nullptr);
	CloseHandle(sem);
	HANDLE map = CreateFileMapping_UTF8(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
	ASSERT_NE(map, nullptr);
	HANDLE map2 = OpenFileMapping_UTF8(FILE_MAP_READ, FALSE, name.c_str());
	EXPECT_NE(map2, nullptr);
	CloseHandle(map2);
	CloseHandle(map);

	std::string pipe = "\\\\.\\pipe\\" + name;
	HANDLE server = CreateNamedPipe_UTF8(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
		1, 1024, 1024, 0, nullptr);
	ASSERT_NE(server, INVALID_HANDLE_VALUE);
	// The pipe has a single instance, so the wait must come before the client connects and takes
	// it.
	EXPECT_TRUE(WaitNamedPipe_UTF8(pipe.c_str(), 1000));
	HANDLE client = CreateFile_UTF8(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(client, INVALID_HANDLE_VALUE);
	DWORD state = 0, instances = 0;
	char *user = estrCreateFromStr("stale");
	BOOL ok = GetNamedPipeHandleState_UTF8(client, &state, &instances, nullptr, nullptr, nullptr);
	EXPECT_TRUE(ok);
	EXPECT_EQ(instances, 1u);
	EXPECT_FALSE(GetNamedPipeHandleState_UTF8(INVALID_HANDLE_VALUE, &state, nullptr, nullptr, nullptr, &user));
	EXPECT_STREQ(user, "") << "cleared on failure";
	estrDestroy(&user);
	CloseHandle(client);
	CloseHandle(server);
}

TEST(Utf8Wrappers, PrintfPrintsTheTextNotAFormat)
{
	if (hkInChild()) {
		// The conversions in this text have no arguments to go with them. Treated as a format,
		// they would read arguments that were not passed, so the text must come out exactly as
		// written.
		printf_UTF8("[100%] \xC3\xA9t\xC3\xA9 %s %d %n%");
		printf_UTF8("\n");
		return;
	}
	// The child runs this same test and takes the branch above. The first argument has to match
	// the suite and test name, otherwise the child would run something else.
	HkChildOutput r = hkRunChildCapturing("Utf8Wrappers.PrintfPrintsTheTextNotAFormat", "HK_TEST_CHILD", "1");
	ASSERT_TRUE(r.started);
	EXPECT_EQ(r.code, 0u);
	EXPECT_NE(r.out.find("[100%] \xC3\xA9t\xC3\xA9 %s %d %n%\n"), std::string::npos) << r.out;
}

TEST(Utf8Wrappers, ConsoleWritesTheWholeTextOrTheCountedUnits)
{
	if (hkInChild()) {
		// A process can have only one console, so the inherited one is given up before a new one
		// is made. Doing this in a child leaves the console of the test run alone.
		FreeConsole();
		ASSERT_TRUE(AllocConsole());
		HANDLE sb = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
		ASSERT_NE(sb, INVALID_HANDLE_VALUE);
		DWORD written = 0;
		// One accented letter and nine digits are 10 units in 11 bytes. All of them are written
		// although the caller passes 3.
		ASSERT_TRUE(WriteConsole_UTF8(sb, "\xC3\xA9" "123456789", 3, &written, nullptr));
		EXPECT_EQ(written, 10u) << "the caller's count is ignored";
		COORD at = {0, 1};
		// This call does honour the count, in units: one accented letter, "b" and "c". The row
		// read back below therefore has a blank in its fourth cell.
		ASSERT_TRUE(WriteConsoleOutputCharacter_UTF8(sb, "\xC3\xA9" "bcdefghij", 3, at, &written));
		EXPECT_EQ(written, 3u);
		wchar_t row[12] = {0};
		DWORD got = 0;
		COORD origin = {0, 0};
		ASSERT_TRUE(ReadConsoleOutputCharacterW(sb, row, 11, origin, &got));
		EXPECT_EQ(std::u16string((const char16_t *)row, 10), u"\u00e9" u"123456789");
		ASSERT_TRUE(ReadConsoleOutputCharacterW(sb, row, 4, at, &got));
		EXPECT_EQ(std::u16string((const char16_t *)row, 4), u"\u00e9" u"bc ");
		EXPECT_TRUE(SetConsoleTitle_UTF8("T\xC3\xADtulo"));
		CloseHandle(sb);
		return;
	}
	EXPECT_EQ(hkRunInChild("Utf8Wrappers.ConsoleWritesTheWholeTextOrTheCountedUnits"), 0u);
}

// ---- A real dialog --------------------------------------------------------------

enum { ID_EDIT = 101, ID_LIST = 102, ID_COMBO = 103 };

static INT_PTR CALLBACK testDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
	// TRUE for WM_INITDIALOG lets the system set the first focus; 0 for anything else leaves the
	// message to the default handling.
	return message == WM_INITDIALOG;
}

// A dialog template in memory: an edit, a list box and a drop-down list.
static std::vector<WORD> dialogTemplate()
{
	std::vector<WORD> t;
	auto dword = [&](DWORD v) {
		t.push_back(LOWORD(v));
		t.push_back(HIWORD(v));
	};
	auto align = [&] {
		// Each item of a dialog template must start on a 4-byte boundary. The vector counts 2-byte
		// words, so an odd size needs one word of padding.
		if (t.size() % 2)
			t.push_back(0);
	};
	// The style asks for no font, so no font fields follow the title. It also leaves out
	// WS_VISIBLE, so the dialog stays hidden.
	dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
	dword(0);
	// The number of controls; it has to agree with the items array below.
	t.push_back(3);
	for (WORD v : {10, 10, 200, 150})
		t.push_back(v);
	t.push_back(0); // menu
	t.push_back(0); // class
	for (const char16_t *p = u"Test"; *p; p++)
		t.push_back(*p);
	t.push_back(0);
	struct Item {
		DWORD style;
		WORD atom, id;
		short y, cy;
	} items[] = {
		{WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 0x0081, ID_EDIT, 5, 14},
		{WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 0x0083, ID_LIST, 25, 60},
		{WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, 0x0085, ID_COMBO, 90, 60},
	};
	for (const Item &it : items) {
		align();
		dword(it.style);
		dword(0);
		for (short v : {(short)5, it.y, (short)180, it.cy})
			t.push_back((WORD)v);
		t.push_back(it.id);
		// Says that the class is given as a number in the next word instead of as a name.
		t.push_back(0xFFFF);
		t.push_back(it.atom);
		t.push_back(0); // title
		t.push_back(0); // creation data
	}
	return t;
}

static std::string estrText(char **e)
{
	// The length comes from the EString, so NULs inside the text are kept. A null string turns
	// into a visible marker that fails the comparison instead of crashing.
	return *e ? std::string(*e, estrLength(e)) : std::string("<null>");
}

// "result:text" of a call that fills e (the call runs first).
static std::string resultAndText(long long result, char **e)
{
	return std::to_string(result) + ":" + estrText(e);
}

TEST(Utf8WrappersDialog, ControlMessagesOnARealDialog)
{
	std::vector<WORD> tmpl = dialogTemplate();
	HWND dlg = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), (const DLGTEMPLATE *)tmpl.data(), nullptr,
		testDialogProc, 0);
	// Skips only if the dialog could not be made and no display is set. With a display present the
	// failure is a real one and is caught below.
	if (!dlg && !GetEnvironmentVariableA("DISPLAY", nullptr, 0))
		GTEST_SKIP() << "no display";
	ASSERT_NE(dlg, nullptr);
	HWND edit = GetDlgItem(dlg, ID_EDIT), list = GetDlgItem(dlg, ID_LIST), combo = GetDlgItem(dlg, ID_COMBO);
	// Loading the library registers the status bar class, which the next call needs.
	ASSERT_NE(LoadLibrary_UTF8("comctl32.dll"), nullptr);
	HWND status = CreateWindowEx_UTF8(0, "msctls_statusbar32", "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, dlg,
		(HMENU)104, GetModuleHandleW(nullptr), nullptr);
	ASSERT_NE(status, nullptr);

	std::string s300, s255, s254, s1500;
	// Alternates one-byte and two-byte characters: 300 characters are 450 bytes. The
	// 1500-character text below puts a three-byte character in every fifth place and has 2100
	// bytes.
	for (int i = 0; i < 300; i++)
		s300 += (i % 2) ? "\xC3\xBC" : "k";
	s255 = std::string(255, 'q');
	s254 = std::string(254, 'q');
	for (int i = 0; i < 1500; i++)
		s1500 += (i % 5) ? "l" : "\xE2\x82\xAC";
	char *e = estrCreateFromStr("stale");
	int r = 0;
	// The rows run in order and build on each other: FindWindow looks for the title set by the
	// first row, and the list box rows read the items added earlier. The lambdas share e and r, so
	// a row's result must be read before the next row starts.
	struct Row {
		const char *what;
		std::function<void()> send;
		std::function<std::string()> read;
		std::string want;
	} rows[] = {
		{"SetWindowText", [&] { SetWindowText_UTF8(dlg, "Fenster \xC3\xA9"); },
			[&] { r = GetWindowText_UTF8(dlg, &e); return estrText(&e); }, "Fenster \xC3\xA9"},
		{"FindWindow", [] {}, [&] { return std::string(FindWindow_UTF8("#32770", "Fenster \xC3\xA9") == dlg ? "dlg" : "?"); },
			"dlg"},
		{"GetClassName of the dialog", [] {}, [&] { r = GetClassName_UTF8(dlg, &e); return estrText(&e); }, "#32770"},
		{"GetClassName of the edit", [] {}, [&] { return GetClassName_UTF8(edit, &e) == 1 ? estrText(&e) : "0"; },
			"Edit"},
		{"SetDlgItemText of 300 characters", [&] { SetDlgItemText_UTF8(dlg, ID_EDIT, s300.c_str()); },
			[&] { GetDlgItemText_UTF8(dlg, ID_EDIT, &e); return estrText(&e); }, s300},
		{"SetDlgItemText of 255 characters", [&] { SetDlgItemText_UTF8(dlg, ID_EDIT, s255.c_str()); },
			[&] { GetDlgItemText_UTF8(dlg, ID_EDIT, &e); return estrText(&e); }, s255},
		{"SetDlgItemText of 254 characters", [&] { SetDlgItemText_UTF8(dlg, ID_EDIT, s254.c_str()); },
			[&] { GetDlgItemText_UTF8(dlg, ID_EDIT, &e); return estrText(&e); }, s254},
		{"SetDlgItemText empty", [&] { SetDlgItemText_UTF8(dlg, ID_EDIT, ""); },
			[&] { UINT n = GetDlgItemText_UTF8(dlg, ID_EDIT, &e); return resultAndText(n, &e); }, "0:"},
		{"GetWindowText of an empty edit", [] {}, [&] { int n = GetWindowText_UTF8(edit, &e); return resultAndText(n, &e); }, "0:"},
		{"Edit_ReplaceSel", [&] {
			 // Selects "cd" and replaces it, giving "ab", two accented letters and "ef". The read
			 // step would add "+undo" if the edit offered to undo the change, and the expected
			 // text has no such ending.
			 SetWindowText_UTF8(edit, "abcdef");
			 SendMessageW(edit, EM_SETSEL, 2, 4);
			 Edit_ReplaceSel_UTF8(edit, "\xC3\x9C\xC3\x9C");
		 },
			[&] { GetWindowText_UTF8(edit, &e); return estrText(&e) + (SendMessageW(edit, EM_CANUNDO, 0, 0) ? "+undo" : ""); },
			"ab\xC3\x9C\xC3\x9C" "ef"},
		{"ListBox_AddString", [&] {
			 // The list box has no sort style, so the items keep this order and the indexes 0, 1
			 // and 2 used below are fixed. The first item has 5 characters and 6 bytes, and the
			 // expected result is 6.
			 ListBox_AddString_UTF8(list, "\xC3\x84pfel");
			 ListBox_AddString_UTF8(list, "Birnen");
			 ListBox_AddString_UTF8(list, s1500.c_str());
		 },
			[&] { int n = ListBox_GetText_UTF8(list, 0, &e); return resultAndText(n, &e); }, "6:\xC3\x84pfel"},
		{"ListBox_GetText of 1500 characters", [] {}, [&] { ListBox_GetText_UTF8(list, 2, &e); return estrText(&e); }, s1500},
		{"ListBox_GetText past the end", [] {}, [&] { int n = ListBox_GetText_UTF8(list, 9, &e); return resultAndText(n, &e); }, "-1:"},
		{"ListBox_SelectString from the start", [&] { r = ListBox_SelectString_UTF8(list, -1, "Bir"); },
			[&] { return std::to_string(r) + "," + std::to_string((int)SendMessageW(list, LB_GETCURSEL, 0, 0)); }, "1,1"},
		{"ComboBox_AddString", [&] {
			 // A search starts after the given index and wraps round at the end. From -1 it finds
			 // item 0; after item 1 it passes "zz" and comes back to 0; with a start of 0 it
			 // reaches item 1 first.
			 ComboBox_AddString_UTF8(combo, "ab\xC3\xA9" "1");
			 ComboBox_AddString_UTF8(combo, "ab\xC3\xA9" "2");
			 ComboBox_AddString_UTF8(combo, "zz");
		 },
			[&] { return std::to_string((int)SendMessageW(combo, CB_GETCOUNT, 0, 0)); }, "3"},
		{"ComboBox_SelectString from -1", [&] { r = ComboBox_SelectString_UTF8(combo, -1, "ab\xC3\xA9"); },
			[&] { GetWindowText_UTF8(combo, &e); return resultAndText(r, &e); }, "0:ab\xC3\xA9" "1"},
		{"ComboBox_SelectString after item 1", [&] { r = ComboBox_SelectString_UTF8(combo, 1, "ab\xC3\xA9"); },
			[&] { GetWindowText_UTF8(combo, &e); return resultAndText(r, &e); }, "0:ab\xC3\xA9" "1"},
		{"ComboBox_SelectText (start 0)", [&] { r = ComboBox_SelectText_UTF8(combo, "ab\xC3\xA9"); },
			[&] { GetWindowText_UTF8(combo, &e); return resultAndText(r, &e); }, "1:ab\xC3\xA9" "2"},
		{"StatusBar_SetText", [&] { StatusBar_SetText_UTF8(status, 0, "Bereit \xE2\x9C\x93"); },
			[&] {
				wchar_t buf[64] = {0};
				SendMessageW(status, WM_USER + 13, 0, (LPARAM)buf); // SB_GETTEXTW
				return std::string(std::u16string((const char16_t *)buf) == u"Bereit \u2713" ? "ok" : "?");
			},
			"ok"},
	};
	for (Row &row : rows) {
		row.send();
		std::string got = row.read();
		// Prints at most 40 bytes and the total size, so a mismatch in the long texts stays
		// readable.
		EXPECT_TRUE(got == row.want) << row.what << ": " << got.substr(0, 40) << " (" << got.size() << " bytes)";
	}
	estrDestroy(&e);
	DestroyWindow(dlg);
}

TEST(Utf8Wrappers, TextDrawingCountsAndFonts)
{
	HDC dc = CreateCompatibleDC(nullptr);
	ASSERT_NE(dc, nullptr);
	HFONT font = CreateFont_UTF8(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
	ASSERT_NE(font, nullptr);
	HGDIOBJ old = SelectObject(dc, font);
	char *face = nullptr;
	int faceLength = GetTextFace_UTF8(dc, &face);
	wchar_t wideFace[64] = {0};
	GetTextFaceW(dc, 64, wideFace);
	EXPECT_GT(faceLength, 0);
	EXPECT_EQ(toU16(face), std::u16string((const char16_t *)wideFace));
	EXPECT_EQ(faceLength, (int)strlen(face));
	estrDestroy(&face);

	const wchar_t *wide = L"h\u00e9llo w\u00f6rld";
	const char *utf8 = "h\xC3\xA9llo w\xC3\xB6rld";
	// Gives the reference width: the wide call measures the first units of the same text in the
	// same font.
	auto extentW = [&](int units) {
		SIZE s = {0, 0};
		GetTextExtentPoint32W(dc, wide, units, &s);
		return s.cx;
	};
	SIZE s = {0, 0};
	// Counted text: a byte count, the text need not end there.
	ASSERT_TRUE(GetTextExtentPoint32_UTF8(dc, utf8, 13, &s));
	// The 13 bytes contain two characters of two bytes each, which makes 11 units.
	EXPECT_EQ(s.cx, extentW(11));
	ASSERT_TRUE(GetTextExtentPoint32_UTF8(dc, utf8, 6, &s));
	EXPECT_EQ(s.cx, extentW(5)) << "6 bytes are \"h\\u00e9llo\"";
	ASSERT_TRUE(GetTextExtentPoint32_UTF8(dc, utf8, 0, &s));
	EXPECT_EQ(s.cx, 0);
	// The caller's count counts units of the converted text.
	ASSERT_TRUE(GetTextExtentPoint_UTF8(dc, utf8, 2, &s));
	// Here 2 means two units, so the accented letter is measured whole; as a byte count it would
	// end inside that letter.
	EXPECT_EQ(s.cx, extentW(2));
	ASSERT_TRUE(GetTextExtentPoint_UTF8(dc, utf8, 99, &s));
	EXPECT_EQ(s.cx, extentW(11)) << "cut to the text";
	EXPECT_TRUE(TextOut_UTF8(dc, 0, 0, utf8, 11));
	EXPECT_TRUE(ExtTextOut_UTF8(dc, 0, 0, 0, nullptr, utf8, 13, nullptr));
	{
		std::string big(9000, 'm');
		TrackedAllocCounter counter;
		EXPECT_TRUE(GetTextExtentPoint32_UTF8(dc, big.c_str(), 9000, &s));
		EXPECT_EQ(counter.allocs, 1) << "a counted text past 8000 bytes is on the heap";
		EXPECT_EQ(counter.lastSize, 9000u * 2 + 4);
		EXPECT_EQ(counter.frees, 1);
	}
	// The old font goes back into the device context first, because a font must not be deleted
	// while it is selected.
	SelectObject(dc, old);
	DeleteObject(font);
	DeleteDC(dc);

	DISPLAY_DEVICEW dd;
	memset(&dd, 0, sizeof(dd));
	dd.cb = sizeof(dd);
	// The result is not checked, so the test does not depend on a display device being present.
	EnumDisplayDevices_UTF8(nullptr, 0, &dd, 0);
	EXPECT_EQ(FindResource_UTF8(nullptr, "HK_NO_SUCH", "HK_NO_TYPE"), nullptr);
	char *name = nullptr;
	UINT format = RegisterClipboardFormatW(L"HK Format \u00fc");
	ASSERT_NE(format, 0u);
	// The name has 11 characters, the last one in two bytes, so the returned count is in UTF-8
	// bytes.
	EXPECT_EQ(GetClipboardFormatName_UTF8(format, &name), 12);
	EXPECT_STREQ(name, "HK Format \xC3\xBC");
	estrDestroy(&name);
}

TEST_F(Utf8FileTest, ProcessesAccountsSecurityAndShellPaths)
{
	// A child in a current directory outside ASCII, with a writable command
	// line copy.
	STARTUPINFOW si;
	memset(&si, 0, sizeof(si));
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi;
	ASSERT_TRUE(CreateProcess_UTF8(nullptr, "cmd.exe /c cd > here.txt & exit 7", nullptr, nullptr, FALSE, 0, nullptr,
		dir.c_str(), &si, &pi));
	// The wait ends after 30 seconds at the latest. A child that is still running then has no exit
	// code of 7, so the check below fails instead of hanging.
	WaitForSingleObject(pi.hProcess, 30000);
	DWORD code = 0;
	GetExitCodeProcess(pi.hProcess, &code);
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	EXPECT_EQ(code, 7u);
	// The command writes to a relative name, so the file appears here only if the child really
	// started in the accented directory.
	EXPECT_NE(GetFileAttributes_UTF8((dir + "\\here.txt").c_str()), INVALID_FILE_ATTRIBUTES);

	// The world SID's account name.
	SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
	PSID sid = nullptr;
	ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid));
	char *account = nullptr, *domain = nullptr;
	SID_NAME_USE use;
	ASSERT_TRUE(LookupAccountSid_UTF8(nullptr, sid, &account, &domain, &use));
	// This is the English account name; Windows translates it on systems in other languages.
	EXPECT_STREQ(account, "Everyone");
	ASSERT_NE(domain, nullptr);
	FreeSid(sid);
	estrDestroy(&account);
	estrDestroy(&domain);

	DWORD needed = 0;
	// A call without a buffer only asks for the size, so it is meant to fail and to fill in
	// needed.
	EXPECT_FALSE(GetFileSecurity_UTF8(dir.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &needed));
	EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
	EXPECT_GT(needed, 0u);

	LPITEMIDLIST idList = nullptr;
	ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, 0x0024 /* CSIDL_WINDOWS */, &idList), S_OK);
	char *path = estrCreateFromStr("keep");
	EXPECT_EQ(SHGetPathFromIDList_UTF8((Utf8ItemIdList)idList, &path), 1);
	std::string lower = path;
	for (char &ch : lower)
		ch = (char)tolower((unsigned char)ch);
	EXPECT_EQ(lower, "c:\\windows");
	// The system allocated the id list with the COM task allocator, so it is released there and
	// not as a tracked block.
	CoTaskMemFree(idList);
	estrDestroy(&path);
}

// The version calls reach a file whose path is not ASCII and read the same
// block the wide calls read; the query's sub-block names convert too.
TEST_F(Utf8FileTest, VersionInfoOfAFileWithAUtf8Path)
{
	wchar_t system[MAX_PATH];
	ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
	std::wstring source = std::wstring(system) + L"\\kernel32.dll";
	std::string path = dir + "\\k\xC3\xA9rn\xE2\x82\xAC" "l.dll";
	wchar_t wide[MAX_PATH];
	ASSERT_GT(MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, MAX_PATH), 0);
	// The file is set up with wide calls, so a wrong conversion in a wrapper cannot cancel itself
	// out.
	ASSERT_TRUE(CopyFileW(source.c_str(), wide, FALSE));

	// Both handles start at 7, which shows later that each call stored its own value.
	DWORD handle = 7, wideHandle = 7;
	DWORD size = GetFileVersionInfoSize_UTF8(path.c_str(), &handle);
	DWORD wideSize = GetFileVersionInfoSizeW(wide, &wideHandle);
	ASSERT_GT(size, 0u);
	EXPECT_EQ(size, wideSize);
	EXPECT_EQ(handle, wideHandle);
	std::vector<char> block(size), wideBlock(size);
	ASSERT_TRUE(GetFileVersionInfo_UTF8(path.c_str(), 0, size, block.data()));
	ASSERT_TRUE(GetFileVersionInfoW(wide, 0, size, wideBlock.data()));

	VS_FIXEDFILEINFO *fixed = nullptr, *wideFixed = nullptr;
	UINT len = 0, wideLen = 0;
	// The returned pointers point into the block, so both vectors must live until the last
	// comparison.
	ASSERT_TRUE(VerQueryValue_UTF8(block.data(), "\\", (void **)&fixed, &len));
	ASSERT_TRUE(VerQueryValueW(wideBlock.data(), L"\\", (void **)&wideFixed, &wideLen));
	ASSERT_EQ(len, (UINT)sizeof(VS_FIXEDFILEINFO));
	EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
	EXPECT_EQ(fixed->dwFileVersionMS, wideFixed->dwFileVersionMS);
	EXPECT_EQ(fixed->dwFileVersionLS, wideFixed->dwFileVersionLS);
	// A text value through the translation the block names.
	struct {
		WORD language, codePage;
	} *tr = nullptr;
	ASSERT_TRUE(VerQueryValue_UTF8(block.data(), "\\VarFileInfo\\Translation", (void **)&tr, &len));
	ASSERT_GE(len, 4u);
	char sub[128];
	// The sub-block name is built from the first language and code page pair, four hex digits
	// each; 0x409 and 1200 would give "040904b0".
	snprintf(sub, sizeof(sub), "\\StringFileInfo\\%04x%04x\\FileVersion", tr->language, tr->codePage);
	wchar_t *value = nullptr;
	ASSERT_TRUE(VerQueryValue_UTF8(block.data(), sub, (void **)&value, &len));
	wchar_t wideSub[128];
	ASSERT_GT(MultiByteToWideChar(CP_UTF8, 0, sub, -1, wideSub, 128), 0);
	wchar_t *wideValue = nullptr;
	ASSERT_TRUE(VerQueryValueW(wideBlock.data(), wideSub, (void **)&wideValue, &wideLen));
	// Only the name of the query is converted. The value itself stays UTF-16 and is read as wide
	// text.
	EXPECT_EQ(std::wstring(value), std::wstring(wideValue));
	EXPECT_FALSE(VerQueryValue_UTF8(block.data(), "\\StringFileInfo\\no\xC3\xA9", (void **)&value, &len));

	// A missing file: no size, the system's error.
	handle = 7;
	EXPECT_EQ(GetFileVersionInfoSize_UTF8((dir + "\\fehlt\xC3\xA9.dll").c_str(), &handle), 0u);
	EXPECT_NE(GetLastError(), (DWORD)ERROR_SUCCESS);
	DeleteFileW(wide);
}

namespace {

struct BoxProbe {
	std::wstring caption, text;
	HWND found = NULL;
};

// Finds the box by its wide caption, reads its text and answers "No".
DWORD WINAPI answerBox(void *param)
{
	BoxProbe *p = (BoxProbe *)param;
	// Polls for the box up to 1000 times with pauses of 10 ms, about 10 seconds, because the
	// thread usually starts before the box exists. If it never shows up, found stays NULL.
	for (int i = 0; i < 1000 && !p->found; i++) {
		p->found = FindWindowW(L"#32770", p->caption.c_str());
		if (!p->found)
			Sleep(10);
	}
	if (!p->found)
		return 0;
	wchar_t text[256] = {0};
	// 0xFFFF is the control id of the message text in a standard message box.
	GetDlgItemTextW(p->found, 0xFFFF, text, 255);
	p->text = text;
	// Acts like a click on the "No" button. The message is posted, so the box handles it in its
	// own loop on the test's thread.
	PostMessageW(p->found, WM_COMMAND, IDNO, 0);
	return 0;
}

} // namespace

// The box shows the converted caption and text and returns the button.
TEST(Utf8WrappersDialog, MessageBoxShowsTheTextAndReturnsTheAnswer)
{
	if (!GetEnvironmentVariableA("DISPLAY", nullptr, 0))
		GTEST_SKIP() << "no display";
	BoxProbe p;
	p.caption = L"Frage \u00e9\u20ac";
	// The thread has to run before the box opens, because MessageBox_UTF8 does not return until
	// somebody answers.
	HANDLE t = CreateThread(nullptr, 0, answerBox, &p, 0, nullptr);
	int answer = MessageBox_UTF8(nullptr, "Weiter m\xC3\xB6glich? \xE2\x82\xAC", "Frage \xC3\xA9\xE2\x82\xAC",
		MB_YESNO | MB_ICONQUESTION);
	// The probe lives on this stack and is filled by the other thread. Waiting for that thread
	// makes it valid to read the fields and to leave the function.
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	ASSERT_NE(p.found, nullptr);
	EXPECT_EQ(answer, IDNO);
	EXPECT_EQ(p.text, L"Weiter m\u00f6glich? \u20ac");
}

// Resources written into an image on a UTF-8 path, under integer ids and
// under UTF-8 names, are found again through the same wrappers.
TEST_F(Utf8FileTest, ResourceUpdateAndLookupByIdAndByName)
{
	HkPeSpec spec;
	spec.versionResource = true;
	std::string path = dir + "\\r\xC3\xA9s.dll";
	wchar_t wide[MAX_PATH];
	ASSERT_GT(MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, MAX_PATH), 0);
	std::vector<uint8_t> image = hkBuildPe(spec).bytes;
	HANDLE f = CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	ASSERT_NE(f, INVALID_HANDLE_VALUE);
	DWORD put = 0;
	WriteFile(f, image.data(), (DWORD)image.size(), &put, nullptr);
	// The file was opened without sharing, so it must be closed before the resource update can
	// open it.
	CloseHandle(f);

	char byId[] = "bytes under an integer type and name";
	char byName[] = "bytes under UTF-8 names";
	const char *type = "D\xC3\x84TEN", *name = "N\xC3\x84ME";
	HANDLE update = BeginUpdateResource_UTF8(path.c_str(), FALSE);
	ASSERT_NE(update, nullptr);
	// An integer id travels in the text parameter as a small pointer value. The wrapper has to
	// pass it on unchanged, as there is no string behind it to convert.
	EXPECT_TRUE(UpdateResource_UTF8(update, MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(7), 0x409, byId, sizeof(byId)));
	EXPECT_TRUE(UpdateResource_UTF8(update, type, name, 0x409, byName, sizeof(byName)));
	// FALSE writes the collected changes into the file; TRUE would throw them away.
	ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

	// Loaded as data only, so the resources can be read without running any code of the image.
	HMODULE module = LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_AS_DATAFILE);
	ASSERT_NE(module, nullptr);
	// FindResource takes the name before the type, while FindResourceEx takes the type first,
	// hence the swapped arguments. The last row uses the wide call to show that the names were
	// stored correctly and not just converted the same wrong way twice.
	struct {
		HRSRC found;
		const char *want;
		DWORD size;
	} rows[] = {
		{FindResource_UTF8(module, MAKEINTRESOURCEA(7), MAKEINTRESOURCEA(10)), byId, sizeof(byId)},
		{FindResourceEx_UTF8(module, MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(7), 0x409), byId, sizeof(byId)},
		{FindResource_UTF8(module, name, type), byName, sizeof(byName)},
		{FindResourceEx_UTF8(module, type, name, 0x409), byName, sizeof(byName)},
		{FindResourceW(module, L"N\u00c4ME", L"D\u00c4TEN"), byName, sizeof(byName)},
	};
	for (const auto &r : rows) {
		ASSERT_NE(r.found, nullptr) << r.want;
		EXPECT_EQ(SizeofResource(module, r.found), r.size) << r.want;
		const char *bytes = (const char *)LockResource(LoadResource(module, r.found));
		ASSERT_NE(bytes, nullptr) << r.want;
		EXPECT_EQ(memcmp(bytes, r.want, r.size), 0) << r.want;
	}
	EXPECT_EQ(FindResource_UTF8(module, "N\xC3\x84MX", type), nullptr);
	EXPECT_EQ(FindResource_UTF8(module, MAKEINTRESOURCEA(8), MAKEINTRESOURCEA(10)), nullptr);
	// The image must be unloaded first, since a file that is still mapped cannot be deleted.
	FreeLibrary(module);
	DeleteFileW(wide);
}
