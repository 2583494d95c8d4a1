// Path tests, namespaces, data-relative paths, the read, write and ".bin"
// locations, path comparison.
#include "hk_test.h"

#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmdlineopts.h"
#include "earray.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"

namespace {

// The variable exists for its initializer, which registers the environment before the tests are
// run.
const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new HkEarrayEnv);

std::string makeRoot(const char *tag) { return hkMakeTempRoot("hk_loc_", tag); }

// Creates every level of an absolute path, since CreateDirectoryA makes only the last one. The
// scan starts after the drive's "c:/" and cuts at each forward slash and at the end: "q:/a/b"
// gives "q:/a" at i = 4, then "q:/a/b" at i = 6. Failures are ignored, so levels that already
// exist do no harm.
void mkdirs(const std::string &path)
{
	for (size_t i = 3; i <= path.size(); i++)
		if (i == path.size() || path[i] == '/')
			CreateDirectoryA(path.substr(0, i).c_str(), NULL);
}

// A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
void writeFile(const std::string &path, const std::string &text) { ASSERT_TRUE(hkWriteBytes(path, text)) << path; }

// Two data directories (data first, then localdata, data primary) in
// development mode.
struct Locate : testing::Test
{
	std::string r;
	void SetUp() override
	{
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		r = makeRoot("g");
		mkdirs(r + "/game/data/texts");
		mkdirs(r + "/game/localdata/texts");
		mkdirs(r + "/game/data/ns/Foo/a");
		writeFile(r + "/game/data/texts/a.txt", "data");
		writeFile(r + "/game/localdata/texts/only.txt", "local");
		writeFile(r + "/game/data/ns/Foo/a/b.txt", "ns");
		// Searches follow the order of these calls, so localdata is asked before data. New files
		// still go to data, so being listed first does not make a directory the primary one.
		fileAddGameDataDirOverride((r + "/game/localdata").c_str());
		fileAddGameDataDirOverride((r + "/game/data").c_str());
		fileLoadDataDirs(0);
	}
	// gtest calls this after a failed assertion too, so the mode, command line and directories set
	// up above do not carry over into later tests.
	void TearDown() override
	{
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
	}
};

} // namespace

TEST(PathTests, AbsoluteAndArchivePaths)
{
	// A leading dot makes a path absolute only when it stands alone or a slash follows, so
	// ".svn/x" is relative. One leading slash is relative too, two mean a share. A single colon
	// does not make an archive path in "texts/a:b", but it does after ".hogg" in
	// "./piggs/x.hogg:/a".
	struct {
		const char *path;
		int absolute, pigged;
	} cases[] = {
		{"./x", 1, 0}, {"../x", 1, 0}, {".", 1, 0}, {".\\x", 1, 0}, {".svn/x", 0, 0}, {"x", 0, 0},
		{"@res", 1, 0}, {"#a#b", 1, 1}, {"c:/x", 1, 0}, {"c:/game/piggs/data.hogg:/dir/file", 1, 1},
		{"//server/share", 1, 0}, {"\\\\server\\share", 1, 0}, {"/x", 0, 0}, {"", 0, 0},
		{"./piggs/x.hogg:/a", 1, 1}, {"texts/a:b", 0, 0}, {"a:b:c", 1, 1},
	};
	for (auto &c : cases) {
		EXPECT_EQ(fileIsAbsolutePathInternal(c.path), c.absolute) << c.path;
		EXPECT_EQ(is_pigged_path(c.path), c.pigged) << c.path;
	}
	EXPECT_FALSE(fileIsAbsolutePathInternal(NULL));
	EXPECT_FALSE(is_pigged_path(NULL));
	// The flag changes the answer for the same name "x" and stays set until cleared, so it must go
	// back to 0 before other tests run.
	fileSetAllPathsAbsoluteFlag(1);
	EXPECT_TRUE(fileIsAbsolutePath("x"));
	fileSetAllPathsAbsoluteFlag(0);
	EXPECT_FALSE(fileIsAbsolutePath("x"));
}

TEST(PathTests, Namespaces)
{
	// The colon form needs a slash after the colon, so "Foo:bar" has no namespace, and neither do
	// the drive "c:" and "net:". The folder form needs something after the name, so "ns/Foo" alone
	// fails.
	struct {
		const char *path;
		int has;
		const char *ns, *rest;
	} cases[] = {
		{"ns/Foo/a/b.txt", 1, "Foo", "/a/b.txt"}, {"NS/Foo\\a", 1, "Foo", "\\a"}, {"Foo:/a/b.txt", 1, "Foo", "/a/b.txt"},
		{"Foo:\\a", 1, "Foo", "\\a"}, {"ns/Foo", 0, "", ""}, {"c:/x", 0, "", ""}, {"net:/veldane/x", 0, "", ""},
		{"texts/a.txt", 0, "", ""}, {"Foo:bar", 0, "", ""},
	};
	for (auto &c : cases) {
		// The "?" shows that both outputs are overwritten with empty strings when there is no
		// namespace.
		char ns[8] = "?", rest[64] = "?";
		EXPECT_EQ(fileGetNameSpacePath_s(c.path, ns, sizeof(ns), rest, sizeof(rest)), c.has) << c.path;
		EXPECT_STREQ(ns, c.ns) << c.path;
		EXPECT_STREQ(rest, c.rest) << c.path;
	}
	// Outputs are bounded and may be null.
	char small[3];
	// Three bytes hold "Lo" and the terminator; the name is cut short, yet the call still reports
	// a namespace.
	EXPECT_TRUE(fileGetNameSpacePath_s("ns/LongName/x", small, sizeof(small), NULL, 0));
	EXPECT_STREQ(small, "Lo");
	char buf[64];
	EXPECT_STREQ(fileMakeNameSpacePath("a/b.txt", "Foo", buf, sizeof(buf)), "ns/Foo/a/b.txt");
}

TEST(PathTests, Comparison)
{
	// Case and slash direction do not count, but a leading slash does. The byte 0xE9 sorts after
	// "a", which holds only if bytes compare as unsigned. Null sorts before a string, and two
	// nulls give -1, not 0.
	struct {
		const char *a, *b;
		int cmp;
	} cases[] = {
		{"Texts\\A.txt", "texts/a.TXT", 0}, {"/x", "x", -1}, {"a", "b", -1}, {"b", "a", 1}, {"a", "ab", -1},
		{"\xe9", "a", 1}, {NULL, "a", -1}, {"a", NULL, 1}, {NULL, NULL, -1},
	};
	for (auto &c : cases)
		EXPECT_EQ(filePathCompare(c.a, c.b), c.cmp) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
	// Zero means a match, as with strcmp. "texts" lacks the prefix's slash and so does not match.
	EXPECT_EQ(filePathStartsWith("Texts\\a.txt", "texts/"), 0);
	EXPECT_NE(filePathStartsWith("texts", "texts/"), 0);
	char buf[64];
	// The result points past the leading slash while the buffer still holds it, so callers must
	// use the returned pointer, not the buffer.
	EXPECT_STREQ(pathNormalizeForCompare("/a\\b", buf), "A/B");
	EXPECT_STREQ(buf, "/A/B");
	EXPECT_STREQ(pathCopyForwardSlashes("\\a\\B", buf), "a/B");
}

TEST_F(Locate, RelativePathSkipsLocaldataFolders)
{
	char buf[260];
	EXPECT_STREQ(fileRelativePath((r + "/game/data/texts/a.txt").c_str(), buf, sizeof(buf)), "texts/a.txt");
	// Backslashes and doubled separators inside the path do not stop the data directory from being
	// recognized.
	EXPECT_STREQ(fileRelativePath((r + "\\game\\data\\\\texts\\a.txt").c_str(), buf, sizeof(buf)), "texts/a.txt");
	// A path under localdata comes back whole, although that directory is in the search list.
	std::string local = r + "/game/localdata/texts/only.txt";
	EXPECT_EQ(std::string(fileRelativePath(local.c_str(), buf, sizeof(buf))), local);
	// Two leading slashes are kept, as in a share name; a single one is dropped. An archive prefix
	// goes as well, up to and including its ":/".
	EXPECT_STREQ(fileRelativePath("//texts/a.txt", buf, sizeof(buf)), "//texts/a.txt");
	EXPECT_STREQ(fileRelativePath("\\texts/a.txt", buf, sizeof(buf)), "texts/a.txt");
	EXPECT_STREQ(fileRelativePath("x.pigg:/texts/a.txt", buf, sizeof(buf)), "texts/a.txt");
	EXPECT_TRUE(fileIsInDataDir((r + "/game/data/texts/a.txt").c_str()));
	EXPECT_TRUE(fileIsInDataDir("texts/a.txt"));
	EXPECT_FALSE(fileIsInDataDir("q:/elsewhere/a.txt"));
}

TEST_F(Locate, ReadAndWriteLocations)
{
	char buf[260];
	std::string data = r + "/game/data", local = r + "/game/localdata";
	// The first list entry is searched first.
	EXPECT_EQ(std::string(fileLocateRead("texts/only.txt", buf, sizeof(buf))), local + "/texts/only.txt");
	EXPECT_EQ(std::string(fileLocateRead("/texts/a.txt", buf, sizeof(buf))), data + "/texts/a.txt");
	EXPECT_EQ(std::string(fileLocateRead((data + "/texts/a.txt").c_str(), buf, sizeof(buf))), data + "/texts/a.txt");
	// Both namespace forms find the same file.
	EXPECT_EQ(std::string(fileLocateRead("ns/Foo/a/b.txt", buf, sizeof(buf))), data + "/ns/Foo/a/b.txt");
	EXPECT_EQ(std::string(fileLocateRead("Foo:/a/b.txt", buf, sizeof(buf))), data + "/ns/Foo/a/b.txt");
	EXPECT_EQ(fileLocateRead("texts/missing.txt", buf, sizeof(buf)), nullptr);
	EXPECT_EQ(fileLocateRead("", buf, sizeof(buf)), nullptr);
	// An absolute path to a missing file is still its own location.
	EXPECT_STREQ(fileLocateRead("q:/nowhere/x.txt", buf, sizeof(buf)), "q:/nowhere/x.txt");

	// Writing: an existing file where it lies, a new one in the primary
	// directory, an absolute path as given.
	EXPECT_EQ(std::string(fileLocateWrite("texts/only.txt", buf, sizeof(buf))), local + "/texts/only.txt");
	EXPECT_EQ(std::string(fileLocateWrite("texts/new.txt", buf, sizeof(buf))), data + "/texts/new.txt");
	EXPECT_EQ(std::string(fileLocateWrite("/texts/new.txt", buf, sizeof(buf))), data + "/texts/new.txt");
	// The short namespace form is expanded to its "ns/Foo" folder even though the file does not
	// exist yet.
	EXPECT_EQ(std::string(fileLocateWrite("Foo:/new.txt", buf, sizeof(buf))), data + "/ns/Foo/new.txt");
	EXPECT_STREQ(fileLocateWrite("q:/nowhere/x.txt", buf, sizeof(buf)), "q:/nowhere/x.txt");
	// The recorder collects the report, so the test can check that an empty name is reported once
	// and still yields an empty string.
	HkAssertRecorder rec;
	EXPECT_STREQ(fileLocateWrite("", buf, sizeof(buf)), "");
	EXPECT_EQ(rec.contains("Empty filename passed to fileLocateWrite"), 1);
}

TEST_F(Locate, CompiledBinLocations)
{
	char buf[260];
	std::string data = r + "/game/data";
	EXPECT_EQ(std::string(fileLocateWriteBin_s("bin/x.bin", buf, sizeof(buf))), data + "/bin/x.bin");
	EXPECT_EQ(std::string(fileLocateWriteBin_s("Foo:/x.bin", buf, sizeof(buf))), data + "/ns/Foo/x.bin");
	// The location for writing was given just above, but no file was written there, so reading
	// finds nothing.
	EXPECT_EQ(fileLocateReadBin_s("bin/x.bin", buf, sizeof(buf)), nullptr);
	writeFile(data + "/texts/y.bin", "b");
	EXPECT_EQ(std::string(fileLocateReadBin_s("texts/y.bin", buf, sizeof(buf))), data + "/texts/y.bin");
	EXPECT_STREQ(fileLocateWriteBin_s("c:/temp/z.bin", buf, sizeof(buf)), "c:/temp/z.bin");
	{
		// The inner scope ends this recorder before the next one starts, so each counts only its
		// own assertions.
		HkAssertRecorder rec;
		fileLocateWriteBin_s("q:/elsewhere/z.bin", buf, sizeof(buf));
		EXPECT_EQ(rec.asserts(), 1);
	}
	// The former setting is kept and restored at the end; the checks in between are EXPECTs, which
	// do not return early.
	int old = fileSetAllowAbsoluteBinPaths(1);
	HkAssertRecorder rec;
	EXPECT_STREQ(fileLocateWriteBin_s("q:/elsewhere/z.bin", buf, sizeof(buf)), "q:/elsewhere/z.bin");
	EXPECT_EQ(rec.asserts(), 0);
	fileSetAllowAbsoluteBinPaths(old);
}

TEST_F(Locate, NameSpaceNamesComeFromNamespaceFiles)
{
	// Bar has no folder of its own, so its name must come from the file. The "_skip" folder is
	// passed over despite its namespace file, and "notes.txt" has the wrong extension.
	std::string ns = r + "/game/data/ns";
	writeFile(ns + "/Foo/Foo.namespace", "");
	mkdirs(ns + "/_skip");
	writeFile(ns + "/_skip/Hidden.namespace", "");
	writeFile(ns + "/Bar.namespace", "");
	writeFile(ns + "/notes.txt", "");
	char **names = fileNameSpaceNames();
	std::vector<std::string> got;
	for (int i = 0; i < eaSize(&names); i++)
		got.push_back(names[i]);
	// Sorted so that the test does not depend on the order in which the folders are scanned.
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<std::string>{"Bar", "Foo"}));
}

TEST(PathTests, AllPathsAbsoluteLeavesNamesAsTheyAre)
{
	fileDataDirsResetForTest();
	fileSetAllPathsAbsoluteFlag(1);
	char buf[260];
	// Slashes are still turned forward, but the leading one stays; with the flag clear it would be
	// dropped.
	EXPECT_STREQ(fileRelativePath("\\texts\\a.txt", buf, sizeof(buf)), "/texts/a.txt");
	EXPECT_STREQ(fileLocateRead("texts/a.txt", buf, sizeof(buf)), "texts/a.txt");
	// Neither call above has caused the data directories to be loaded.
	EXPECT_FALSE(fileDataDirsLoaded());
	fileSetAllPathsAbsoluteFlag(0);
	fileDataDirsResetForTest();
}
