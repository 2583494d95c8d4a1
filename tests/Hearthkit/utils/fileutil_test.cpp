/*
 * Checks the path helpers of fileutil.h: slash conversion, file-name extraction, wildcard matching
 * and directory creation. The text cases run from tables, and the text a wildcard captured is read
 * back through filespecWildcardMatchText() before the next match is made. The directory case works
 * on the real disk, under a root that the small helpers below build and probe, and removes its
 * directories at the end.
 */
#include "hk_test.h"

#include <string.h>
#include <string>

#include <windows.h>

#include "fileutil.h"

TEST(FileUtil, ForwardSlashesKeepANetworkPrefix)
{
	struct Case { const char *in, *out; } cases[] = {
		{"\\\\server\\share\\f", "//server/share/f"},
		{"c:\\a\\b", "c:/a/b"},
		{"a//b", "a/b"},
		{"a///b", "a//b"},     // the scan goes on behind a removed slash
		{"a////b", "a//b"},
		{"//", "//"},
		{"a", "a"},
		{"", ""},
	};
	for (const Case &c : cases)
	{
		// The helper takes writable text, so each literal is copied first; the check is on the
		// returned pointer.
		std::string s = c.in;
		EXPECT_STREQ(pathForwardSlashes(s.data()), c.out) << c.in;
	}
	EXPECT_EQ(pathForwardSlashes(nullptr), nullptr);

	// Unlike the function above, this one also collapses a leading pair and leaves backslashes as
	// they are.
	struct Case2 { const char *in, *out; } fixes[] = {
		{"//a///b////c/", "/a/b/c/"},
		{"a/b", "a/b"},
		{"a\\\\b", "a\\\\b"},
	};
	for (const Case2 &c : fixes)
	{
		std::string s = c.in;
		EXPECT_STREQ(pathFixDoubleSlashes(s.data()), c.out) << c.in;
	}
}

TEST(FileUtil, FileNameParts)
{
	const char *p = "c:/dir\\sub/name.tar.gz";
	EXPECT_STREQ(getFileNameNoDirs(p), "name.tar.gz");
	EXPECT_STREQ(getFileNameNoDirs("plain"), "plain");
	EXPECT_STREQ(getFileNameNoDirsConst("dir/"), "");

	// Only the last extension goes, and a dot in a directory name does not count as one. Size 5
	// leaves four characters and the NUL.
	char buf[16];
	EXPECT_STREQ(getFileNameNoExt(buf, sizeof(buf), p), "name.tar");
	EXPECT_STREQ(getFileNameNoExt(buf, sizeof(buf), "a.b/noext"), "noext");
	EXPECT_STREQ(getFileNameNoExt(buf, 5, "x/abcdefg.h"), "abcd");
}

TEST(FileUtil, FilespecWildcardIgnoresCaseAndSlashDirection)
{
	struct Case { const char *spec, *path; int match; const char *text; } cases[] = {
		{"data/*.txt", "DATA\\a\\b.TXT", 1, "a\\b"},
		{"data/*.txt", "/data/x.txt", 1, "x"},         // a leading slash of the path is skipped
		{"/data/*.txt", "data/x.txt", 0, nullptr},
		{"data/*.txt", "data/x.txt2", 0, nullptr},
		{"data/*.txt", "dat", 0, nullptr},
		{"data/*.txt", "data/.txt", 1, ""},
		{"data/*", "data/", 1, ""},
		{"*", "anything/at/all", 1, "anything/at/all"},
		{"data/x", "data/x/longer", 1, "/longer"},    // no star: a prefix match
		{"abc*xbc", "abc", 0, nullptr},                // rest shorter than the suffix
		{"a*b*c", "a1b*c", 1, "1"},                    // second star matched literally
		{"a*b*c", "a1bxc", 0, nullptr},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(filespecMatchWildcard(c.spec, c.path), c.match) << c.spec << " ~ " << c.path;
		if (c.match) {
			EXPECT_STREQ(filespecWildcardMatchText(), c.text) << c.spec << " ~ " << c.path;
		}
	}

	std::string longSpec(1200, 'a');
	longSpec += "*.z";
	std::string longPath(1200, 'A');
	longPath += "mid.Z";
	EXPECT_TRUE(filespecMatchWildcard(longSpec.c_str(), longPath.c_str()));
	EXPECT_STREQ(filespecWildcardMatchText(), "mid");

	// A rest longer than the 260-byte match buffer still matches its suffix;
	// the match text is cut to the buffer.
	std::string deep = "data/" + std::string(400, 'q') + ".txt";
	EXPECT_TRUE(filespecMatchWildcard("data/*.txt", deep.c_str()));
	// 259 is the 260-byte buffer less its NUL.
	EXPECT_EQ(strlen(filespecWildcardMatchText()), 259u);
	EXPECT_FALSE(filespecMatchWildcard("data/*.txz", deep.c_str()));
}

// The process id keeps parallel runs apart. GetTempPathA ends its result with a backslash, so no
// separator is added.
static std::string tempRoot()
{
	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	return std::string(tmp) + "hk_fileutil_" + std::to_string(GetCurrentProcessId());
}

static bool isDir(const std::string &path)
{
	// INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would also be set for a
	// missing path.
	DWORD a = GetFileAttributesA(path.c_str());
	return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

static bool exists(const std::string &path)
{
	return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(FileUtil, MakeDirectoryTreeStopsBeforeTheFileName)
{
	std::string root = tempRoot();
	std::string file = root + "/one/two/file.txt";
	makeDirectoryTree(file.c_str());
	EXPECT_TRUE(isDir(root + "\\one\\two"));
	EXPECT_FALSE(exists(root + "\\one\\two\\file.txt"));
	EXPECT_STREQ(file.c_str(), (root + "/one/two/file.txt").c_str()) << "the caller's text is unchanged";

	// Text after the last slash counts as a file name, so "four" is made only because a slash
	// follows it.
	std::string dir = root + "\\three\\four\\";
	makeDirectoryTree(dir.c_str());
	EXPECT_TRUE(isDir(root + "\\three\\four"));
	makeDirectoryTree(dir.c_str()); // already there: no harm

	// RemoveDirectoryA removes only empty directories, hence children before parents.
	RemoveDirectoryA((root + "\\one\\two").c_str());
	RemoveDirectoryA((root + "\\one").c_str());
	RemoveDirectoryA((root + "\\three\\four").c_str());
	RemoveDirectoryA((root + "\\three").c_str());
	RemoveDirectoryA(root.c_str());
}
