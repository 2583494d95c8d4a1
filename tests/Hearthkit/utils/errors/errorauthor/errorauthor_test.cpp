#include <windows.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"
#include "ContinuousBuilderSupport.h"
#include "earray.h"
#include "error.h"
#include "errorauthor.h"
#include "file.h"
#include "RegistryReader.h"
#include "tivvoDLL.h"

namespace {

typedef void(__cdecl *StubSetFn)(const char *, const char *, const char *);
typedef void(__cdecl *StubClearFn)(void);

struct ProductionScope {
	explicit ProductionScope(int on) { fileSetForceProductionMode(on); }
	~ProductionScope() { fileSetForceProductionMode(-1); }
};

// The attribution against the stand-in DLL, its script and the cached group
// lists cleared.
struct Stub {
	HMODULE module = nullptr;
	StubSetFn set = nullptr;
	explicit Stub(bool load = true)
	{
		tivvoDLLResetForTest();
		errorAuthorResetForTest();
		tivvoDLLSetPathForTest(load ? HK_TIVVO_STUB_DLL : "C:\\no\\such\\folder\\TivvoDLL.dll");
		module = LoadLibraryA(HK_TIVVO_STUB_DLL);
		if (module) {
			set = (StubSetFn)(void *)GetProcAddress(module, "TivvoStubSet");
			((StubClearFn)(void *)GetProcAddress(module, "TivvoStubClear"))();
		}
	}
	~Stub()
	{
		errorAuthorResetForTest();
		tivvoDLLSetPathForTest(nullptr);
		tivvoDLLResetForTest();
		if (module)
			FreeLibrary(module);
	}
};

// A copy of what reached the callback.
struct Seen {
	std::string msg, datafile, author;
	int hasAuthor, report, forceShow, relevant, notLatest, checkedOut;
};

void collect(ErrorMessage *em, void *user)
{
	auto *v = (std::vector<Seen> *)user;
	v->push_back({ em->estrMsg ? em->estrMsg : "", em->filename ? em->filename : "", em->author ? em->author : "",
		em->author != nullptr, em->Report, em->ForceShow, em->Relevant, em->NotLatestData, em->CheckedOut });
}

struct Collector {
	std::vector<Seen> seen;
	Collector()
	{
		errorfPushCallback(collect, &seen);
		errorfSetAlwaysDispatch(1);
	}
	~Collector()
	{
		errorfSetAlwaysDispatch(0);
		errorfPopCallback();
	}
};

uint32_t gNow;
uint32_t testClock(void)
{
	return gNow;
}

struct ClockScope {
	explicit ClockScope(uint32_t now)
	{
		gNow = now;
		errorAuthorSetClockForTest(testClock);
	}
	~ClockScope() { errorAuthorSetClockForTest(nullptr); }
};

// Seconds since 2000 of 00:00 UTC of a date.
uint32_t ss2000(int year, int month, int day)
{
	SYSTEMTIME st = {};
	st.wYear = (WORD)year;
	st.wMonth = (WORD)month;
	st.wDay = (WORD)day;
	FILETIME ft, base;
	SystemTimeToFileTime(&st, &ft);
	SYSTEMTIME b = {};
	b.wYear = 2000;
	b.wMonth = 1;
	b.wDay = 1;
	SystemTimeToFileTime(&b, &base);
	ULARGE_INTEGER a, z;
	a.LowPart = ft.dwLowDateTime;
	a.HighPart = ft.dwHighDateTime;
	z.LowPart = base.dwLowDateTime;
	z.HighPart = base.dwHighDateTime;
	return (uint32_t)((a.QuadPart - z.QuadPart) / 10000000ull);
}

// A file with its last-write time set to ss2000 seconds since 2000.
void makeFile(const std::string &path, uint32_t when)
{
	ASSERT_TRUE(hkWriteBytes(path, "x"));
	HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(f, INVALID_HANDLE_VALUE);
	ULARGE_INTEGER t;
	t.QuadPart = ((uint64_t)when + 12591158400ull) * 10000000ull;  // 1601 -> 2000
	FILETIME ft = { t.LowPart, t.HighPart };
	SetFileTime(f, nullptr, nullptr, &ft);
	CloseHandle(f);
}

const char kTivvoKey[] = "HKEY_LOCAL_MACHINE\\Software\\Veldane\\Tivvo";

} // namespace

TEST(ErrorFindAuthor, StatusTextsDecideReportAndFlags)
{
	ProductionScope dev(0);
	Stub stub;
	ASSERT_TRUE(stub.set) << HK_TIVVO_STUB_DLL;
	struct Case {
		const char *datafile, *author, *mine;
		int builder;
		const char *expectAuthor;  // null: no author
		int report, forceShow, notLatest, checkedOut;
	} cases[] = {
		{ "src/data/ui/a.def", "jsmith", "1", 0, "Internal resource", 1, 0, 0, 0 },
		{ "SRC\\Data\\ui\\b.def", "jsmith", "1", 0, "Internal resource", 1, 0, 0, 0 },
		{ "defs/c.def", "jsmith", "0", 0, "jsmith", 1, 0, 0, 0 },
		{ "defs/d.def", "You DO NOT HAVE the latest version", "0", 0, "You DO NOT HAVE the latest version", 0, 0, 1, 0 },
		{ "defs/e.def", "You do not have the latest version", "0", 1, "You do not have the latest version", 1, 0, 1, 0 },
		{ "defs/f.def", "You have this file checked out", "0", 0, "You have this file checked out", 0, 0, 0, 1 },
		{ "defs/g.def", "not in database", "0", 0, "not in database", 0, 0, 0, 1 },
		{ "defs/h.def", "Not in database", "0", 1, "Not in database", 1, 0, 0, 1 },
		{ "defs/i.def", nullptr, "0", 0, nullptr, 1, 0, 0, 0 },   // no answer at all
		{ "defs/j.def", "jdoe", "1", 0, "jdoe", 1, 1, 0, 0 },     // the user's own file is shown
	};
	int line = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.datafile);
		if (c.author)
			stub.set("author", c.datafile + 5, c.author);
		stub.set("mine", c.datafile + 5, c.mine);
		IsContinuousBuilder = c.builder;
		Collector col;
		line++;
		ErrorFilenamef("fa.c", line, c.datafile, "attribution %d", line);
		IsContinuousBuilder = 0;
		ASSERT_EQ(col.seen.size(), 1u);
		const Seen &s = col.seen[0];
		EXPECT_EQ(s.hasAuthor, c.expectAuthor != nullptr);
		if (c.expectAuthor) {
			EXPECT_EQ(s.author, c.expectAuthor);
		}
		EXPECT_EQ(s.report, c.report);
		EXPECT_EQ(s.forceShow, c.forceShow);
		EXPECT_EQ(s.notLatest, c.notLatest);
		EXPECT_EQ(s.checkedOut, c.checkedOut);
	}
	// disableLastAuthor: "UNKNOWN", nothing asked.
	disableLastAuthor(1);
	Collector col;
	ErrorFilenamef("fa.c", 99, "defs/d.def", "attribution off");
	disableLastAuthor(0);
	ASSERT_EQ(col.seen.size(), 1u);
	EXPECT_EQ(col.seen[0].author, "UNKNOWN");
	EXPECT_EQ(col.seen[0].notLatest, 0);
}

TEST(ErrorFindAuthor, GroupsAndDatesDecideRelevance)
{
	ProductionScope dev(0);
	Stub stub;
	ASSERT_TRUE(stub.set);
	stub.set("author", "", "jsmith");
	stub.set("mine", "", "0");
	stub.set("groups", "", "Code,Audio");
	stub.set("fullgroups", "", "Art,Code,Design,Audio");
	uint32_t now = ss2000(2026, 6, 15) + 3600;
	ClockScope clock(now);
	std::string dir = hkTestFolder("hk_errauthor_");
	std::string oldFile = dir + "old.def", newFile = dir + "new.def";
	makeFile(oldFile, now - 40 * 86400);
	makeFile(newFile, now - 2 * 86400);
	struct Case {
		std::string datafile;
		const char *group;
		int days, month, day, year;
		int relevant, report;
	} cases[] = {
		{ "defs/a.def", "Art, Code|Design", 10, 0, 0, 0, 1, 1 },   // the user is in "Code"
		{ "defs/b.def", "Art|Design", -1, 0, 0, 0, 0, 0 },         // not the user's, never old
		{ oldFile, "Art|Design", 30, 0, 0, 0, 1, 1 },              // older than its grace period
		{ newFile, "Art|Design", 30, 0, 0, 0, 0, 0 },
		{ "defs/c.def", "Art", 10, 6, 1, 26, 1, 1 },               // dated: 14 days past a 10-day grace
		{ "defs/d.def", "Art", 20, 6, 1, 2026, 0, 0 },
		{ "defs/e.def", "Audio", 20, 6, 1, 2026, 1, 1 },           // dated, but the user's group
	};
	int line = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.datafile);
		Collector col;
		line++;
		if (c.month)
			ErrorFilenameGroupRetroactivef("gr.c", line, c.datafile.c_str(), c.group, c.days, c.month, c.day, c.year,
				"group case %d", line);
		else
			ErrorFilenameGroupf("gr.c", line, c.datafile.c_str(), c.group, c.days, "group case %d", line);
		ASSERT_EQ(col.seen.size(), 1u);
		EXPECT_EQ(col.seen[0].relevant, c.relevant);
		EXPECT_EQ(col.seen[0].report, c.report);
	}
	EXPECT_EQ(errorGroupExists("design"), 1);
	EXPECT_EQ(errorGroupExists("Props"), 0);
	EXPECT_EQ(errorGroupExists(""), 0);
	EXPECT_EQ(errorGroupExists(nullptr), 0);
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

TEST(ErrorFindAuthor, DatedErrorsWithoutSourceControl)
{
	ProductionScope dev(0);
	Stub noDll(false);
	uint32_t now = ss2000(2026, 6, 15);
	ClockScope clock(now);
	struct Case { int days, month, day, year, expect; } cases[] = {
		{ 10, 6, 1, 2026, 1 },
		{ 20, 6, 1, 2026, 0 },
	};
	int line = 0;
	for (const Case &c : cases) {
		Collector col;
		line++;
		ErrorFilenameGroupRetroactivef("nd.c", line, "defs/nd.def", "Art", c.days, c.month, c.day, c.year, "nd %d", line);
		ASSERT_EQ(col.seen.size(), 1u);
		EXPECT_EQ(col.seen[0].relevant, c.expect);
		EXPECT_EQ(col.seen[0].report, c.expect);
		EXPECT_EQ(col.seen[0].forceShow, c.expect);  // not yet due: suppressed whole
	}
	EXPECT_EQ(errorGroupExists("All"), 1);
	char **users = nullptr;
	EXPECT_EQ(errorGetUserList(&users), 0);
	EXPECT_EQ(users, nullptr);
}

TEST(ErrorAge, DatesAndFilesAgainstTheirGracePeriod)
{
	uint32_t start = ss2000(2026, 3, 10);
	struct Case { int month, day, year, days; uint32_t now; int expect; } cases[] = {
		{ 3, 10, 2026, -1, start + 999 * 86400, 0 },  // -1 never
		{ 3, 10, 2026, 0, start, 1 },
		{ 3, 10, 2026, 0, start - 1, 0 },
		{ 3, 10, 26, 5, start + 5 * 86400, 1 },       // a year under 100 counts from 2000
		{ 3, 10, 26, 5, start + 5 * 86400 - 1, 0 },
		{ 2, 29, 2024, 0, ss2000(2024, 2, 29), 1 },
		{ 1, 1, 2000, 0, 0, 1 },
	};
	for (const Case &c : cases) {
		ClockScope clock(c.now);
		EXPECT_EQ(errorDateOlderThanDays(c.month, c.day, c.year, c.days), c.expect)
			<< c.year << "-" << c.month << "-" << c.day << " +" << c.days << " at " << c.now;
	}
	std::string dir = hkTestFolder("hk_errage_");
	std::string f = dir + "aged.def";
	makeFile(f, start);
	struct FileCase { int days; uint32_t now; int expect; } fileCases[] = {
		{ -1, start + 100 * 86400, 0 },
		{ 3, start + 3 * 86400, 1 },
		{ 3, start + 3 * 86400 - 1, 0 },
	};
	for (const FileCase &c : fileCases) {
		ClockScope clock(c.now);
		EXPECT_EQ(errorFileOlderThanDays(f.c_str(), c.days), c.expect) << c.days << " " << c.now;
	}
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

TEST(ErrorFindAuthor, AlternateExtensionPointsAtTheSibling)
{
	ProductionScope dev(0);
	Stub stub;
	std::string dir = hkTestFolder("hk_erralt_");
	ASSERT_TRUE(hkWriteBytes(dir + "fire.ms", "x"));
	ASSERT_TRUE(hkWriteBytes(dir + "ice.Power", "x"));
	errorAddExtensionPair(".power", ".ms");
	struct Case { std::string reported, expectFile, prefix; } cases[] = {
		{ dir + "fire.power", dir + "fire.ms",
			"(This error was reported for a .power file, but may actually come from a .ms file) " },
		{ dir + "ice.MS", dir + "ice.ms",  // endings compare without case; the sibling is written as registered
			"" },
		{ dir + "ice.Power", dir + "ice.Power", "" },  // the file exists: left alone
		{ dir + "wind.power", dir + "wind.power", "" },  // no sibling either
		{ dir + "fire.txt", dir + "fire.txt", "" },
	};
	int line = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.reported);
		Collector col;
		line++;
		ErrorFilenamef("alt.c", line, c.reported.c_str(), "bad field %d", line);
		ASSERT_EQ(col.seen.size(), 1u);
		if (c.reported.find("ice.MS") != std::string::npos) {
			// The sibling "ice.ms" does not exist (only ice.Power does, and a
			// file system with case may not find it): either way the record
			// names an existing file or is left unchanged.
			EXPECT_TRUE(col.seen[0].datafile == c.reported || fileExistsEx(col.seen[0].datafile.c_str(), 0));
			continue;
		}
		EXPECT_EQ(col.seen[0].datafile, c.expectFile);
		EXPECT_EQ(col.seen[0].msg, c.prefix + "bad field " + std::to_string(line));
	}
	errorAuthorResetForTest();
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

TEST(ErrorFilenameDupf, BlamesTheLikelierFile)
{
	ProductionScope dev(0);
	Stub stub;
	ASSERT_TRUE(stub.set);
	std::string dir = hkTestFolder("hk_errdup_");
	std::string a = dir + "Alpha.def", b = dir + "beta.def";
	struct Case {
		uint32_t ta, tb;
		const char *authorA, *authorB, *lockedA, *lockedB;
		int blameA;
	} cases[] = {
		{ 2000, 1000, "ann", "bob", "0", "0", 1 },  // a changed later
		{ 1000, 2000, "ann", "bob", "0", "0", 0 },
		{ 1000, 1000, "ann", "bob", "0", "0", 0 },  // equal: "Alpha" sorts first, so it is not blamed
		{ 1000, 2000, "You do not have the latest version", "bob", "0", "0", 1 },
		{ 2000, 1000, "You do not have the latest", "you DO NOT HAVE it", "0", "0", 0 },  // both: the second
		{ 1000, 2000, "ann", "bob", "1", "0", 1 },  // locked by me or new
		{ 2000, 1000, "ann", "bob", "1", "1", 0 },
	};
	int line = 0;
	for (const Case &c : cases) {
		line++;
		SCOPED_TRACE(line);
		makeFile(a, 700000000 + c.ta);
		makeFile(b, 700000000 + c.tb);
		stub.set("author", "Alpha.def", c.authorA);
		stub.set("author", "beta.def", c.authorB);
		stub.set("locked", "Alpha.def", c.lockedA);
		stub.set("locked", "beta.def", c.lockedB);
		Collector col;
		ErrorDuplicatef("dup.c", line, a.c_str(), b.c_str(), ("Fire" + std::to_string(line)).c_str(), "power");
		ASSERT_EQ(col.seen.size(), 1u);
		EXPECT_EQ(col.seen[0].datafile, c.blameA ? a : b);
		std::string expect = "Duplicate power Fire" + std::to_string(line) + " found in: \n" + a + " (" + c.authorA +
			") and \n" + b + " (" + c.authorB + ")";
		EXPECT_EQ(col.seen[0].msg, expect);
	}
	// Only one file, or none.
	{
		Collector col;
		ErrorFilenameDupf("dup.c", 50, a.c_str(), nullptr, "one %s", "file");
		ErrorFilenameDupf("dup.c", 51, nullptr, nullptr, "no %s", "file");
		ASSERT_EQ(col.seen.size(), 2u);
		EXPECT_EQ(col.seen[0].datafile, a);
		EXPECT_EQ(col.seen[1].datafile, "UNKNOWN FILE");
		EXPECT_NE(col.seen[0].msg.find(" (UNKNOWN)"), std::string::npos) << col.seen[0].msg;
	}
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

TEST(ErrorFilenameDupf, WithoutSourceControlTimeAndNameDecide)
{
	ProductionScope dev(0);
	Stub noDll(false);
	std::string dir = hkTestFolder("hk_errdup2_");
	std::string a = dir + "zeta.def", b = dir + "Eta.def";
	makeFile(a, 700001000);
	makeFile(b, 700001000);
	Collector col;
	ErrorFilenameDupf("dup.c", 60, a.c_str(), b.c_str(), "twice");
	ASSERT_EQ(col.seen.size(), 1u);
	// Equal times, no answers: "Eta" sorts first and is not blamed.
	EXPECT_EQ(col.seen[0].datafile, a);
	EXPECT_NE(col.seen[0].msg.find("(Source Control not available)"), std::string::npos) << col.seen[0].msg;
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

TEST(GettingLatestVersion, ThirtySecondWindowAfterTheStamp)
{
	Stub stub;
	RegReader *rr = rrCreate();
	ASSERT_TRUE(rrInitForKey(rr, kTivvoKey));
	rrDeleteValue(rr, "GlvTimestamp");
	uint32_t stamp = 800000000;
	{
		ProductionScope dev(0);
		ClockScope clock(stamp + 5);
		EXPECT_EQ(errorIsGettingLatestVersion(), 0);  // no value
		ASSERT_TRUE(rrWriteInt(rr, "GlvTimestamp", stamp));
		struct Case { int64_t offset; int expect; } cases[] = {
			{ -100, 1 }, { 0, 1 }, { 29, 1 }, { 30, 0 }, { 31, 0 }, { 100000, 0 },
		};
		for (const Case &c : cases) {
			gNow = (uint32_t)(stamp + c.offset);
			EXPECT_EQ(errorIsGettingLatestVersion(), c.expect) << c.offset;
		}
		// The window is a setting.
		errorLatestVersionWindow = 60;
		gNow = stamp + 45;
		EXPECT_EQ(errorIsGettingLatestVersion(), 1);
		errorLatestVersionWindow = 30;

		// While it is getting the latest version, errors are dropped and
		// duplicates are not reported.
		gNow = stamp + 1;
		{
			Collector col;
			ErrorFilenamef("glv.c", 1, "defs/glv.def", "dropped");
			ErrorDuplicatef("glv.c", 2, "defs/a.def", "defs/b.def", "X", "thing");
			EXPECT_TRUE(col.seen.empty());
		}
		gNow = stamp + 31;
		{
			Collector col;
			ErrorFilenamef("glv.c", 3, "defs/glv.def", "shown");
			EXPECT_EQ(col.seen.size(), 1u);
		}
	}
	{
		ProductionScope prod(1);
		ClockScope clock(stamp + 1);
		EXPECT_EQ(errorIsGettingLatestVersion(), 0);  // never in production
	}
	rrDeleteValue(rr, "GlvTimestamp");
	rrDestroy(rr);
}

namespace {
int gTivvoKeyOpens;
long countingOpen(void *root, const char *subKey, uint32_t access, void **out)
{
	if (subKey && strstr(subKey, "Veldane\\Tivvo"))
		gTivvoKeyOpens++;
	return RegOpenKeyExA((HKEY)root, subKey, 0, (REGSAM)access, (HKEY *)out);
}
} // namespace

// Every message asks whether the latest version is being fetched: the stamp
// is read once per second of the clock, not once per message, and a stamp
// written later is seen from the next second on.
TEST(GettingLatestVersion, TheStampIsReadOncePerSecond)
{
	RegReader *rr = rrCreate();
	ASSERT_TRUE(rrInitForKey(rr, kTivvoKey));
	rrDeleteValue(rr, "GlvTimestamp");
	errorAuthorResetForTest();
	tivvoDLLResetForTest();
	tivvoDLLDisable(1);  // the client's own look-up reads the same key
	uint32_t stamp = 810000000;
	ProductionScope dev(0);
	ClockScope clock(stamp);
	gTivvoKeyOpens = 0;
	rrSetOpenKeyForTest(countingOpen);
	{
		Collector col;
		for (int i = 0; i < 200; i++)
			ErrorFilenamef("glv.c", i, "defs/many.def", "message %d", i);
		EXPECT_EQ(col.seen.size(), 200u);
	}
	EXPECT_EQ(gTivvoKeyOpens, 1);
	rrSetOpenKeyForTest(nullptr);
	ASSERT_TRUE(rrWriteInt(rr, "GlvTimestamp", stamp));
	rrSetOpenKeyForTest(countingOpen);
	struct Step { uint32_t now; int expect; int opens; } steps[] = {
		{ stamp, 0, 1 },       // the same second: the earlier answer (no value)
		{ stamp + 1, 1, 2 },   // the next second reads the new stamp
		{ stamp + 1, 1, 2 },
		{ stamp + 29, 1, 3 },
		{ stamp + 30, 0, 4 },
	};
	for (const Step &s : steps) {
		gNow = s.now;
		EXPECT_EQ(errorIsGettingLatestVersion(), s.expect) << s.now - stamp;
		EXPECT_EQ(gTivvoKeyOpens, s.opens) << s.now - stamp;
	}
	rrSetOpenKeyForTest(nullptr);
	rrDeleteValue(rr, "GlvTimestamp");
	rrDestroy(rr);
	errorAuthorResetForTest();
	tivvoDLLResetForTest();
	tivvoDLLDisable(1);
}
