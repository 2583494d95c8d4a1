/*
 * Checks path text functions, name matchers and disk operations, mostly with tables whose rows
 * pair an input with the exact result. The text functions often edit their argument in place, so
 * rows are copied into a buffer first. Disk tests build a small tree under the temporary folder,
 * and TempTree removes it when the test ends. Scan tests hand a log through the user data pointer,
 * and the value the callback returns steers the scan. Hooks, environment variables, the current
 * directory and the data directories are shared by the whole process, so a test that changes them
 * puts them back.
 */
#include "hk_test.h"

#include <string.h>
#include <string>

#include <windows.h>

#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "FolderCacheNode.h"
#include "filescancache.h"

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
		// The function writes into its argument, so the constant text is copied into a string of
		// its own first.
		std::string s = c.in;
		EXPECT_STREQ(pathForwardSlashes(s.data()), c.out) << c.in;
	}
	EXPECT_EQ(pathForwardSlashes(nullptr), nullptr);

	// Unlike the function above, this one folds a whole run of '/' into one and spares no leading
	// pair, so "//a///b////c/" becomes "/a/b/c/". Backslashes are left as they are.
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
	// The path mixes both kinds of slash on purpose: the name starts behind the last slash of
	// either kind.
	const char *p = "c:/dir\\sub/name.tar.gz";
	EXPECT_STREQ(getFileNameNoDirs(p), "name.tar.gz");
	EXPECT_STREQ(getFileNameNoDirs("plain"), "plain");
	EXPECT_STREQ(getFileNameNoDirsConst("dir/"), "");

	char buf[16];
	EXPECT_STREQ(getFileNameNoExt(buf, sizeof(buf), p), "name.tar");
	// The '.' belongs to a folder, so it does not start an extension and the name stays whole.
	EXPECT_STREQ(getFileNameNoExt(buf, sizeof(buf), "a.b/noext"), "noext");
	// A size of 5 leaves room for four characters and the terminator, so "abcdefg" is cut to
	// "abcd" without a failure.
	EXPECT_STREQ(getFileNameNoExt(buf, 5, "x/abcdefg.h"), "abcd");
}

TEST(FileUtil, FilespecWildcardIgnoresCaseAndSlashDirection)
{
	// The text before the star must begin the path and the text behind it must end the path; what
	// lies between is the match text. It may be empty, as in "data/.txt", and it may contain
	// slashes. For "abc*xbc" against "abc" nothing is left after the prefix, so the suffix cannot
	// fit.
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
			// The match text is kept by the matcher and replaced by later calls, so it is read
			// straight after the match it belongs to, and not after a failed one.
			EXPECT_STREQ(filespecWildcardMatchText(), c.text) << c.spec << " ~ " << c.path;
		}
	}

	// The part before the star is 1200 characters long and differs from the path in case, so
	// neither the length nor the case may spoil the match.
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
	EXPECT_EQ(strlen(filespecWildcardMatchText()), 259u);
	EXPECT_FALSE(filespecMatchWildcard("data/*.txz", deep.c_str()));
}

// Only builds a name and creates nothing. The name is the same for each call in this process, so a
// test that needs another folder adds an ending to it.
static std::string tempRoot()
{
	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	return std::string(tmp) + "hk_fileutil_" + std::to_string(GetCurrentProcessId());
}

static bool isDir(const std::string &path)
{
	DWORD a = GetFileAttributesA(path.c_str());
	// INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit among them. Without the
	// first test a missing path would count as a folder.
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
	// The last part has no slash behind it and is taken for a file name, so just "one" and "two"
	// are made.
	makeDirectoryTree(file.c_str());
	EXPECT_TRUE(isDir(root + "\\one\\two"));
	EXPECT_FALSE(exists(root + "\\one\\two\\file.txt"));
	EXPECT_STREQ(file.c_str(), (root + "/one/two/file.txt").c_str()) << "the caller's text is unchanged";

	std::string dir = root + "\\three\\four\\";
	// The trailing slash marks "four" as a folder, so here the last part is made as well.
	makeDirectoryTree(dir.c_str());
	EXPECT_TRUE(isDir(root + "\\three\\four"));
	makeDirectoryTree(dir.c_str()); // already there: no harm

	// Children go before their parents, since RemoveDirectoryA fails on a folder that still has
	// entries.
	RemoveDirectoryA((root + "\\one\\two").c_str());
	RemoveDirectoryA((root + "\\one").c_str());
	RemoveDirectoryA((root + "\\three\\four").c_str());
	RemoveDirectoryA((root + "\\three").c_str());
	RemoveDirectoryA(root.c_str());
}

// ---- Path functions ---------------------------------------------------------------------

#include "estring.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"

TEST(FileUtil, SlashFunctionsTable)
{
	// The columns are the results of the three functions for one input. The forward form keeps a
	// leading pair and shortens later runs by stepping over the slash behind a removed one: "////"
	// loses one and ends as "///". The back form changes characters one for one, so lengths stay
	// equal.
	struct Case { const char *in, *forward, *back, *fixed; } cases[] = {
		{"\\\\server\\share\\x", "//server/share/x", "\\\\server\\share\\x", "\\\\server\\share\\x"},
		{"a//b///c", "a/b//c", "a\\\\b\\\\\\c", "a/b/c"},
		{"c:\\dir\\\\file", "c:/dir/file", "c:\\dir\\\\file", "c:\\dir\\\\file"},
		{"", "", "", ""},
		{"/", "/", "\\", "/"},
		{"////", "///", "\\\\\\\\", "/"},
	};
	for (const Case &c : cases)
	{
		// Three copies, because the three functions change their argument and would otherwise work
		// on one another's results.
		char a[64], b[64], f[64];
		strcpy(a, c.in);
		strcpy(b, c.in);
		strcpy(f, c.in);
		EXPECT_STREQ(pathForwardSlashes(a), c.forward) << c.in;
		EXPECT_STREQ(pathBackSlashes(b), c.back) << c.in;
		EXPECT_STREQ(pathFixDoubleSlashes(f), c.fixed) << c.in;
	}
	EXPECT_EQ(pathForwardSlashes(nullptr), nullptr);
	EXPECT_EQ(pathBackSlashes(nullptr), nullptr);

	char *e = nullptr;
	// Here the leading pair is folded too, so a network prefix does not survive, unlike with
	// pathForwardSlashes.
	EXPECT_STREQ(estrCopyNormalizedPath(&e, "\\\\a\\\\b//c"), "/a/b/c"); // no double slash is left
	EXPECT_EQ(estrCopyNormalizedPath(nullptr, "x"), nullptr);
	std::string huge(3000, 'x');
	// The text is cut to 1023 characters instead of failing, and the second call replaces what the
	// string held before.
	EXPECT_EQ(strlen(estrCopyNormalizedPath(&e, huge.c_str())), 1023u);
	estrDestroy(&e);
}

TEST(FileUtil, PartsOfAPathTable)
{
	// A null ext means that the last part has no '.', which differs from an empty extension. In
	// "dir/.hidden" the whole name is the extension, so nothing is left without it. The folder of
	// "c:\file.txt" keeps its slash, because "c:" alone would mean the current folder of that
	// drive.
	struct Case { const char *path, *noDirs, *noExtNoDirs, *ext, *dirName; } cases[] = {
		{"c:/dir/file.txt", "file.txt", "file", ".txt", "c:/dir"},
		{"c:\\file.txt", "file.txt", "file", ".txt", "c:\\"},
		{"file", "file", "file", nullptr, ""},
		{"a/b.c/file", "file", "file", nullptr, "a/b.c"},
		{"dir/x.y.z", "x.y.z", "x.y", ".z", "dir"},
		{"dir/.hidden", ".hidden", "", ".hidden", "dir"},
		{"dir/a.b", "a.b", "a", ".b", "dir"},
		{"\\\\srv\\share\\f.t", "f.t", "f", ".t", "//srv/share"},
		{"dir/", "", "", nullptr, "dir"},
	};
	for (const Case &c : cases)
	{
		EXPECT_STREQ(getFileNameNoDirs(c.path), c.noDirs) << c.path;
		char buf[64];
		EXPECT_STREQ(getFileNameNoExtNoDirs(buf, sizeof(buf), c.path), c.noExtNoDirs) << c.path;
		const char *ext = getFileExtension(c.path);
		if (c.ext)
			EXPECT_STREQ(ext, c.ext) << c.path;
		else
			EXPECT_EQ(ext, nullptr) << c.path;
		char dir[64];
		// getDirectoryName cuts the path in the buffer it is given, so it gets a copy. The network
		// row shows that it also turns the slashes forward.
		strcpy(dir, c.path);
		EXPECT_STREQ(getDirectoryName(dir), c.dirName) << c.path;
		char front[64];
		EXPECT_STREQ(getFileNameToBuffer(front, sizeof(front), c.path), c.noDirs) << c.path;
	}
	EXPECT_EQ(getDirectoryName(nullptr), nullptr);

	HkAssertRecorder rec;
	char small[5];
	// With a size of 5 the asserted limit is 3, which the seven characters of "abcdefg" exceed.
	// The call still fills the buffer with four characters and a terminator.
	EXPECT_STREQ(getFileNameNoExtNoDirs(small, sizeof(small), "d/abcdefg.txt"), "abcd");
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "iLastChar - iFirstChar < (int)dest_size - 2");
	EXPECT_STREQ(rec.last().msg, "Insufficient buffer size doing getFileNameNoExtNoDirs on d/abcdefg.txt");

	// Only the last extension is replaced, so "b.tar.gz" becomes "b.tar.zip". A '.' in a folder
	// name does not count, whichever slash follows it, and then the extension is appended.
	struct Ext { const char *path, *ext, *expected; } exts[] = {
		{"a/b.txt", ".bin", "a/b.bin"}, {"a.d/b", ".bin", "a.d/b.bin"}, {"a.d\\b", ".x", "a.d\\b.x"},
		{"b", "", "b"}, {"b.tar.gz", ".zip", "b.tar.zip"},
	};
	for (const Ext &x : exts)
	{
		char buf[64];
		EXPECT_STREQ(changeFileExt(x.path, x.ext, buf, sizeof(buf)), x.expected) << x.path;
	}
}

TEST(FileUtil, RewritingTable)
{
	// A path with a drive or a leading slash wins and the folder is dropped. Otherwise a '/' is
	// put between them, unless the folder is empty or already ends in a slash of either kind.
	struct Join { const char *dir, *path, *expected; } joins[] = {
		{"c:/a", "b/c", "c:/a/b/c"}, {"c:/a/", "b", "c:/a/b"}, {"c:/a\\", "b", "c:/a\\b"},
		{"c:/a", "d:/x", "d:/x"}, {"c:/a", "/x", "/x"}, {"c:/a", "\\x", "\\x"}, {"", "x", "x"},
	};
	for (const Join &j : joins)
	{
		char buf[64];
		EXPECT_STREQ(pathJoinRelative(j.dir, j.path, buf, sizeof(buf)), j.expected) << j.dir << " + " << j.path;
	}
	char cut[8];
	// The full result would be "c:/abc/defgh"; the 8 bytes hold its first seven characters and the
	// terminator.
	EXPECT_STREQ(pathJoinRelative("c:/abc", "defgh", cut, sizeof(cut)), "c:/abc/");

	char cwd[260];
	// The expected texts below are built from the current directory, so the test does not depend
	// on where it is started.
	fileGetcwd(cwd, sizeof(cwd));
	ASSERT_TRUE(cwd[0]);
	char buf[600];
	EXPECT_STREQ(makeAbsolutePath("c:\\x\\y", buf, sizeof(buf)), "c:/x/y");
	EXPECT_STREQ(makeAbsolutePath("\\\\srv\\s", buf, sizeof(buf)), "//srv/s");
	// A leading "./" is dropped, while "../" in the next check is simply put behind the current
	// directory and not resolved.
	EXPECT_STREQ(makeAbsolutePath("./rel\\f", buf, sizeof(buf)), (std::string(cwd) + "/rel/f").c_str());
	EXPECT_STREQ(makeAbsolutePath("../up", buf, sizeof(buf)), (std::string(cwd) + "/../up").c_str());

	// The two questions differ for "./x" and "../x": they count as absolute but not as rooted.
	// "/x" and ".x" are neither, since a single slash or a lone '.' is not enough.
	struct Rooted { const char *path; int absolute, rooted; } rooted[] = {
		{"c:/x", 1, 1}, {"./x", 1, 0}, {"../x", 1, 0}, {"//srv/x", 1, 1}, {"\\\\srv", 1, 1},
		{"#ns/x", 1, 1}, {"@x", 1, 1}, {"x/y", 0, 0}, {"/x", 0, 0}, {".x", 0, 0}, {"", 0, 0},
	};
	for (const Rooted &r : rooted)
	{
		EXPECT_EQ(fileIsAbsolutePath(r.path), r.absolute) << r.path;
		EXPECT_EQ(fileIsRootedPath(r.path), r.rooted) << r.path;
	}

	// The insert goes directly before the file name and no slash is added behind it, so "new/"
	// makes a folder and "x_" a prefix of the name.
	EXPECT_STREQ(pathInsertBeforeFileName("c:/a/b.txt", "new/"), "c:/a/new/b.txt");
	EXPECT_STREQ(pathInsertBeforeFileName("a\\b\\c.txt", "x_"), "a/b/x_c.txt");
	struct Strip { const char *in, *out; } strips[] = {
		{"c:/a/b/", "a\\b"}, {"\\\\srv\\x\\\\", "srv\\x"}, {"c:", ""}, {"rel/p", "rel\\p"}, {"///", ""},
	};
	for (const Strip &s : strips)
		EXPECT_STREQ(pathStripDriveAndSlashes(s.in), s.out) << s.in;
	std::string longPath = "c:/" + std::string(400, 'p');
	EXPECT_EQ(strlen(pathStripDriveAndSlashes(longPath.c_str())), 256u); // cut to 259, then "c:" and "\\" off
	EXPECT_LE(strlen(pathInsertBeforeFileName(longPath.c_str(), "ins/")), 279u);
}

// The directory comes from the whole path, then "/", the insert and the file
// name, cut to the 280-byte result: a directory longer than the result lost
// its last slash and so all of itself ("/i/f.txt").
TEST(FileUtil, InsertBeforeFileNameKeepsTheDirectoryOfALongPath)
{
	// The table below keeps a pointer into this string, so it has to live as long as the table.
	const std::string longInsert(300, 'i');
	struct Case {
		std::string path;
		const char *insert;
		std::string result;
	} cases[] = {
		{ std::string(400, 'd') + "/f.txt", "i/", std::string(279, 'd') },
		{ std::string(275, 'd') + "/f.txt", "i/", std::string(275, 'd') + "/i/f" },
		{ std::string(270, 'd') + "/f.txt", "i/", std::string(270, 'd') + "/i/f.txt" },
		{ "a\\" + std::string(300, 'e') + "\\f.txt", "i/", "a/" + std::string(277, 'e') },
		{ "c:/a/" + std::string(250, 'e') + "/n.txt", "ins/", "c:/a/" + std::string(250, 'e') + "/ins/n.txt" },
		{ "c:/f.txt", "x_", "c:\\/x_f.txt" },
		{ "f.txt", "i/", "/i/f.txt" },
		{ "dir/", "i/", "dir/i/" },
		{ "d/f.txt", longInsert.c_str(), "d/" + std::string(277, 'i') },
	};
	// The cut works on the finished text. With 275 characters of folder, "/i/f.txt" would make
	// 283, so 279 remain and the end is "/i/f". With 400 the folder alone fills the result.
	// "f.txt" has an empty folder and so gets a leading '/'.
	for (const Case &c : cases)
		EXPECT_EQ(std::string(pathInsertBeforeFileName(c.path.c_str(), c.insert)), c.result) << c.path.substr(0, 20);
}

TEST(FileUtil, WildcardMatchersTable)
{
	// A -1 means that the one-star matcher is not asked, because the pattern has more than one
	// star. The first two matchers heed case and the two path matchers do not. "x*yz" against
	// "xyzyz" needs the later "yz", since the first one does not reach the end of the text.
	struct Case { const char *pattern, *text; int oneStar, simple, path, prefix; } cases[] = {
		{"a*b*c", "abxbc", -1, 1, 1, 1},
		{"a*b*c", "abxb", -1, 0, 0, 0},
		{"a*c", "abc", 1, 1, 1, 1},
		{"a*c", "ABC", 0, 0, 1, 1},
		{"a/*.c", "A\\x.C", 0, 0, 1, 1},
		{"*", "", 1, 1, 1, 1},
		{"a*", "a", 1, 1, 1, 1},
		{"*a", "b", 0, 0, 0, 0},
		{"abc", "abc", 1, 1, 1, 1},
		{"abc", "abcd", 0, 0, 0, 1},   // no star: a prefix for the prefix matcher
		{"abc", "ab", 0, 0, 0, 0},
		{"a**b", "axyb", -1, 1, 1, 1},
		{"x*yz", "xyzyz", 1, 1, 1, 1},
	};
	for (const Case &c : cases)
	{
		if (c.oneStar >= 0) {
			EXPECT_EQ(wildcardMatchOneStar(c.pattern, c.text), c.oneStar) << c.pattern << " ~ " << c.text;
		}
		EXPECT_EQ(simpleWildcardMatch(c.pattern, c.text), c.simple) << c.pattern << " ~ " << c.text;
		EXPECT_EQ(pathMatchWildcard(c.pattern, c.text), c.path) << c.pattern << " ~ " << c.text;
		EXPECT_EQ(pathMatchPrefixWildcard(c.pattern, c.text), c.prefix) << c.pattern << " ~ " << c.text;
	}
	// Specs: an exact spec matches only a path of its length.
	EXPECT_TRUE(filespecMatches("Data/X.txt", "data\\x.TXT"));
	// The same spec and path give the opposite answer in the next check, because
	// filespecMatchWildcard treats a spec without a star as a prefix.
	EXPECT_FALSE(filespecMatches("data/x", "data/x/longer"));
	EXPECT_TRUE(filespecMatchWildcard("data/x", "data/x/longer"));
	EXPECT_TRUE(filespecMatches("data/*.txt", "DATA/a/b.txt"));
	EXPECT_STREQ(filespecWildcardMatchText(), "a/b");
	std::string longSpec = std::string(1500, 'a');
	EXPECT_TRUE(pathMatchPrefixWildcard(longSpec.c_str(), (longSpec + "tail").c_str()));
}

// Random mixtures of slashes, dots, drive letters and over-long names into
// every path function: each output stays inside its buffer (the buffers end
// at a no-access page) and every input is read only up to its end.
TEST(FileUtil, PathFunctionsOnRandomPaths)
{
	HkGuardedBuffer<char> in, out;
	ASSERT_TRUE(in.base && out.base);
	// The fixed seed produces the same 20000 paths on each run, so the round number printed on a
	// failure is enough to find the path again.
	uint32_t seed = 777;
	auto next = [&seed]() {
		seed = seed * 1664525u + 1013904223u;
		// The low bits of such a generator repeat after a few steps, and the callers take
		// remainders, so the lowest eight bits are dropped.
		return seed >> 8;
	};
	static const char *pieces[] = {"/", "\\", ".", "..", "c:", "Z:", "*", "a", "file.txt", "//", "\\\\", "x.",
		"0123456789012345678901234567890123456789012345678901234567890123456789"};
	for (int round = 0; round < 20000; round++)
	{
		std::string p;
		int n = (int)(next() % 24);
		for (int i = 0; i < n; i++)
			p += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
		if (p.size() > 1500)
			p.resize(1500);
		// The source gets exactly its text and terminator at the very end of the buffer, so
		// reading one byte too far hits the no-access page at once.
		char *src = in.tail((uint32_t)p.size() + 1);
		memcpy(src, p.c_str(), p.size() + 1);
		// Sizes run from 1 to 300. At 1 just the terminator fits, the tightest case for an output
		// buffer.
		int size = 1 + (int)(next() % 300);
		char *dst = out.tail(size);
		switch (round % 12)
		{
		case 0: getFileNameNoExt(dst, size, src); break;
		case 1: getFileNameToBuffer(dst, size, src); break;
		case 2: changeFileExt(src, ".ext", dst, size); break;
		case 3: pathJoinRelative("c:/base", src, dst, size); break;
		case 4: makeAbsolutePath(src, dst, size); break;
		case 5: pathInsertBeforeFileName(src, "ins/"); break;
		case 6: pathStripDriveAndSlashes(src); break;
		case 7: filespecMatchWildcard(src, "c:/a/file.txt"); filespecMatchWildcard("c:/*.txt", src); break;
		case 8: pathMatchWildcard(src, "c:\\x\\file.txt"); pathMatchPrefixWildcard(src, src); break;
		case 9: getFileExtension(src); fileIsRootedPath(src); filespecMatches(src, src); break;
		// A small buffer makes this function assert, which is expected here, so the recorder takes
		// the reports.
		case 10: { HkAssertRecorder rec; getFileNameNoExtNoDirs(dst, size, src); } break;
		case 11: pathForwardSlashes(src); getDirectoryName(src); break;
		}
		// Only these rounds write into dst. In the others it still holds bytes of earlier rounds,
		// and measuring them could run into the no-access page.
		if (round % 12 <= 4 || round % 12 == 10) {
			ASSERT_LT(strlen(dst), (size_t)size) << round;
		}
	}
}

// ---- Directories on the disk ----------------------------------------------------------------
// Every case works inside a fresh folder of its own under the prefix's
// temporary folder on drive C:.

#include <winioctl.h>
#ifdef HK_WINELIB
#include <sys/stat.h>
#include <unistd.h> // symlink, for the host-link form of a junction
#endif
#include <shlobj.h>
#include <algorithm>
#include <vector>

#include "utf8wrappers.h"

#include "estring.h"

namespace {

// A folder of its own for one test. It is made in the constructor and removed with its contents in
// the destructor, so an early exit from the test body still cleans up.
struct TempTree {
	std::string root;
	TempTree()
	{
		static int sCount;
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		root = std::string(tmp) + "hk_tree_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++sCount);
		// Forward slashes let the tests compare a scanned path with root plus "/" plus a relative
		// name.
		for (char &c : root)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(root.c_str(), nullptr);
	}
	~TempTree()
	{
		// Only ever inside the folder made above.
		if (root.find("hk_tree_") != std::string::npos && isDir(root))
			deleteDirectoryTree(root.c_str(), 1);
	}
	std::string path(const std::string &rel) const { return root + "/" + rel; }
	// Creates the file or replaces its content, but does not create folders, so the parent has to
	// exist. The handle is closed before returning, so the test can open the file again at once.
	void write(const std::string &rel, const std::string &content) const
	{
		HANDLE h = CreateFileA(path(rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		DWORD w;
		WriteFile(h, content.data(), (DWORD)content.size(), &w, nullptr);
		CloseHandle(h);
	}
};

// A junction at link pointing at target (absolute), or false when the system
// cannot make one.
bool makeJunction(const std::string &link, const std::string &target)
{
	// The link information is attached to an empty directory, so that is made first. A name that
	// is already taken counts as failure.
	if (!CreateDirectoryA(link.c_str(), nullptr))
		return false;
	// FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all, and
	// FILE_FLAG_OPEN_REPARSE_POINT opens the directory itself instead of what it may lead to.
	HANDLE h = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
		FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	std::u16string sub = u"\\??\\";
	for (char c : target)
		sub += (char16_t)(c == '/' ? '\\' : c);
	std::u16string print;
	for (char c : target)
		print += (char16_t)(c == '/' ? '\\' : c);
	// Eight bytes of header, eight for the four offsets and lengths, then both names with a
	// terminator each, two bytes per character. For the target "C:/t" that is 16 + (8 + 4 + 2) * 2
	// = 44.
	std::vector<char> buf(8 + 8 + (sub.size() + print.size() + 2) * 2);
	uint32_t *tag = (uint32_t *)buf.data();
	tag[0] = IO_REPARSE_TAG_MOUNT_POINT;
	uint16_t *h16 = (uint16_t *)(buf.data() + 4);
	h16[0] = (uint16_t)(buf.size() - 8); // data length
	h16[1] = 0;
	uint16_t *mp = (uint16_t *)(buf.data() + 8);
	mp[0] = 0;                                     // substitute offset
	mp[1] = (uint16_t)(sub.size() * 2);            // substitute length
	// The print name starts behind the substitute name and its two-byte terminator: for "C:/t" at
	// 8 * 2 + 2 = 18, counted from the start of the names. The lengths leave the terminators out.
	mp[2] = (uint16_t)(sub.size() * 2 + 2);        // print offset
	mp[3] = (uint16_t)(print.size() * 2);          // print length
	char16_t *names = (char16_t *)(buf.data() + 16);
	memcpy(names, sub.data(), sub.size() * 2);
	names[sub.size()] = 0;
	memcpy(names + sub.size() + 1, print.data(), print.size() * 2);
	names[sub.size() + 1 + print.size()] = 0;
	DWORD got;
	BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), (DWORD)buf.size(), nullptr, 0, &got, nullptr);
	CloseHandle(h);
	if (ok)
		return true;
	// The empty directory would otherwise stay behind, and below it would block a symbolic link of
	// the same name.
	RemoveDirectoryA(link.c_str());
#ifdef HK_WINELIB
	// Wine keeps links as host symbolic links (and reports them as reparse
	// points): make one there, with the host form of both names.
	typedef char *(CDECL * UnixNameFn)(LPCWSTR);
	// Looked up while running, because the function exists only in Wine's kernel32; without it no
	// link can be made.
	UnixNameFn unixName = (UnixNameFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
	if (!unixName)
		return false;
	// Widens byte by byte, which is right only for ASCII paths.
	std::u16string wl(link.begin(), link.end()), wt(target.begin(), target.end());
	char *ul = unixName((LPCWSTR)wl.c_str());
	char *ut = unixName((LPCWSTR)wt.c_str());
	// symlink takes the target first and the link second. Both texts were allocated by Wine and go
	// back to the process heap below.
	bool made = ul && ut && symlink(ut, ul) == 0;
	HeapFree(GetProcessHeap(), 0, ul);
	HeapFree(GetProcessHeap(), 0, ut);
	return made;
#else
	return false;
#endif
}

// Removes a host link left by makeJunction (Wine cannot).
void removeHostLink(const std::string &path)
{
#ifdef HK_WINELIB
	typedef char *(CDECL * UnixNameFn)(LPCWSTR);
	UnixNameFn unixName = (UnixNameFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
	std::u16string w(path.begin(), path.end());
	char *u = unixName ? unixName((LPCWSTR)w.c_str()) : nullptr;
	if (u)
	{
		struct stat st;
		// lstat looks at the link instead of its target, so a real file or folder of that name is
		// left alone.
		if (lstat(u, &st) == 0 && S_ISLNK(st.st_mode))
			unlink(u);
		HeapFree(GetProcessHeap(), 0, u);
	}
#endif
}

const char *const *protectedForTest();
std::string gProtectedForTest;

const char *const *protectedForTest()
{
	// The list and the string it points to are static data, so the pointers stay valid after the
	// return. A null entry ends the list.
	static const char *list[2];
	list[0] = gProtectedForTest.c_str();
	list[1] = nullptr;
	return list;
}

} // namespace

TEST(FileUtil, MakeDirectoriesWithAndWithoutAFileName)
{
	TempTree t;
	// Null and empty paths count as success, since there is nothing to make.
	EXPECT_EQ(makeDirectories(nullptr), 1);
	EXPECT_EQ(makeDirectories(""), 1);
	EXPECT_EQ(makeDirectories(t.path("a/b/c").c_str()), 1);
	EXPECT_TRUE(isDir(t.path("a/b/c")));
	EXPECT_EQ(makeDirectories(t.path("a/b/c").c_str()), 1) << "an existing directory succeeds";
	// Backslashes work as separators too, and the trailing one adds no empty part.
	EXPECT_EQ(makeDirectories(t.path("x\\y\\").c_str()), 1);
	EXPECT_TRUE(isDir(t.path("x/y")));
	EXPECT_EQ(makeDirectories("c:/"), 1);
	EXPECT_EQ(makeDirectoriesForFile(t.path("f/g/file.txt").c_str()), 1);
	EXPECT_TRUE(isDir(t.path("f/g")));
	EXPECT_FALSE(exists(t.path("f/g/file.txt")));
	t.write("plain", "x");
	// A file named "plain" stands where a folder is needed, so the result is 0.
	EXPECT_EQ(makeDirectories(t.path("plain/sub").c_str()), 0) << "a file in the way";
}

TEST(FileUtil, RenameToBakTakesTheFirstFreeBackupName)
{
	TempTree t;
	std::string f = t.path("game.exe");
	t.write("game.exe", "v1");
	// 0 means success here, unlike the directory functions, which answer 1.
	EXPECT_EQ(fileRenameToBak(f.c_str()), 0);
	EXPECT_FALSE(exists(f));
	EXPECT_EQ(hkReadWholeFile((f + ".bak").c_str(), "?"), "v1");

	// An old backup that can be removed is replaced; a read-only file moves too.
	t.write("game.exe", "v2");
	// The read-only mark is on the file to be moved. The earlier backup with "v1" is in the way
	// and gets replaced, as the content check shows.
	SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_READONLY);
	EXPECT_EQ(fileRenameToBak(f.c_str()), 0);
	EXPECT_EQ(hkReadWholeFile((f + ".bak").c_str(), "?"), "v2");

	// A backup held open cannot be removed: the numbered names are tried.
	HANDLE held = CreateFileA((f + ".bak").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(held, INVALID_HANDLE_VALUE);
	// This numbered backup exists too, but nobody holds it, so it is replaced: an existing name
	// counts as free as long as it can be removed.
	t.write("game.exe.0.bak", "removable");
	t.write("game.exe", "v3");
	EXPECT_EQ(fileRenameToBak(f.c_str()), 0);
	EXPECT_EQ(hkReadWholeFile((f + ".0.bak").c_str(), "?"), "v3");
	t.write("game.exe", "v4");
	// The handle is opened without FILE_SHARE_DELETE, so Windows refuses to remove the file. With
	// both names blocked the next number, 1, is taken.
	HANDLE held0 = CreateFileA((f + ".0.bak").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	EXPECT_EQ(fileRenameToBak(f.c_str()), 0);
	EXPECT_EQ(hkReadWholeFile((f + ".1.bak").c_str(), "?"), "v4");
	CloseHandle(held0);
	CloseHandle(held);
	// The held backup kept the content it had before, so no attempt to free its name damaged it.
	EXPECT_EQ(hkReadWholeFile((f + ".bak").c_str(), "?"), "v2");
	EXPECT_NE(fileRenameToBak(t.path("missing.exe").c_str()), 0);
}

TEST(FileUtil, ForceRemoveFreesTheNameOfAFileInUse)
{
	TempTree t;
	// A read-only file goes; a missing one is a failure.
	t.write("ro.txt", "x");
	SetFileAttributesA(t.path("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
	EXPECT_EQ(fileForceRemove(t.path("ro.txt").c_str()), 0);
	EXPECT_FALSE(exists(t.path("ro.txt")));
	EXPECT_EQ(fileForceRemove(t.path("ro.txt").c_str()), -1);

	// Held open the way a running program is (reads and renames shared): it
	// moves to "<name>.bak" first, and the name is free at once.
	std::string exe = t.path("tool.exe");
	t.write("tool.exe", "running");
	// FILE_SHARE_DELETE lets others rename the file and mark it for deletion while it is open.
	// Windows finishes such a deletion when the last handle closes, so the check for the backup
	// stands behind CloseHandle.
	HANDLE held = CreateFileA(exe.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
		0, nullptr);
	ASSERT_NE(held, INVALID_HANDLE_VALUE);
	EXPECT_EQ(fileForceRemove(exe.c_str()), 0);
	EXPECT_FALSE(exists(exe));
	t.write("tool.exe", "new build");
	EXPECT_EQ(hkReadWholeFile(exe.c_str(), "?"), "new build");
	CloseHandle(held);
	EXPECT_FALSE(exists(exe + ".bak")) << "the backup went once the last handle closed";

	// A held backup name is removed in place, never renamed again.
	t.write("old.bak", "b");
	HANDLE heldBak = CreateFileA(t.path("old.bak").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
		nullptr, OPEN_EXISTING, 0, nullptr);
	EXPECT_EQ(fileForceRemove(t.path("old.bak").c_str()), 0);
	CloseHandle(heldBak);
	// A name that already ends in ".bak" must not gain a second one, or repeated removals would
	// pile up endings.
	EXPECT_FALSE(exists(t.path("old.bak.bak")));
	EXPECT_FALSE(exists(t.path("old.bak")));
}

TEST(FileUtil, DeleteTreeRemovesFilesFoldersAndReadOnlyEntries)
{
	TempTree t;
	std::string tree = t.path("tree");
	makeDirectories((tree + "/a/b").c_str());
	makeDirectories((tree + "/c").c_str());
	t.write("tree/a/b/one.txt", "1");
	t.write("tree/c/two.txt", "2");
	t.write("tree/ro.txt", "3");
	SetFileAttributesA(t.path("tree/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
	EXPECT_EQ(deleteDirectoryTree(tree.c_str(), 1), 1);
	EXPECT_FALSE(exists(tree));
	// A path that does not exist is a success, because the wanted state is already reached.
	EXPECT_EQ(deleteDirectoryTree(tree.c_str(), 1), 1) << "nothing there";
	t.write("single.txt", "x");
	// A path that names a file is accepted and removes that one file, here with 0 as the second
	// argument.
	EXPECT_EQ(deleteDirectoryTree(t.path("single.txt").c_str(), 0), 1);
	EXPECT_FALSE(exists(t.path("single.txt")));
}

TEST(FileUtil, DeleteTreeRefusesEveryProtectedRoot)
{
	// Only the test of protection runs on these: nothing here is deleted.
	char windows[MAX_PATH], system[MAX_PATH];
	GetWindowsDirectoryA(windows, sizeof(windows));
	GetSystemDirectoryA(system, sizeof(system));
	char *profile = nullptr, *programs = nullptr;
	ASSERT_TRUE(SHGetSpecialFolderPath_UTF8(nullptr, &profile, CSIDL_PROFILE, FALSE));
	ASSERT_TRUE(SHGetSpecialFolderPath_UTF8(nullptr, &programs, CSIDL_PROGRAM_FILES, FALSE));
	std::string profileParent = std::string(profile) + "\\..";
	std::string programsUp = std::string(programs) + "/";
	std::string windowsLower = windows;
	// File names ignore case on Windows, so a protected folder has to be recognised in lower case
	// as well.
	for (char &c : windowsLower)
		c = (char)tolower((unsigned char)c);
	const char *refused[] = {
		"c:\\", "C:/", "c:", "z:\\", "Z:/", "/", "\\", "d:/", "\\\\server\\share", "\\\\server\\share\\",
		"//server", "\\\\?\\C:\\", "c:/windows/..", windows, windowsLower.c_str(), system, profile,
		profileParent.c_str(), programs, programsUp.c_str(), "c:/users", "", nullptr,
		"\\\\?\\C:\\Windows", "\\\\.\\c:\\windows\\", "\\\\?\\UNC\\server\\share",
	};
	for (const char *p : refused)
		EXPECT_EQ(deleteDirectoryTreeIsProtected(p), 1) << (p ? p : "null");
	// Under Wine the host's home, through the drive of the host root.
	char home[512];
	bool haveHome = GetEnvironmentVariableA("WINEHOMEDIR", home, sizeof(home)) && !strncmp(home, "\\??\\", 4);
#ifdef HK_WINELIB
	EXPECT_TRUE(haveHome) << "Wine names the host's home";
#endif
	if (haveHome)
	{
		std::string d = home + 4;
		EXPECT_EQ(deleteDirectoryTreeIsProtected(d.c_str()), 1) << d;
		EXPECT_EQ(deleteDirectoryTreeIsProtected((d + "\\..").c_str()), 1) << d;
		EXPECT_EQ(deleteDirectoryTreeIsProtected((d + "\\some_child").c_str()), 0) << d;
	}
	TempTree t;
	// The counterpart: an ordinary folder and a folder below a share have to pass, or the function
	// would refuse everything.
	EXPECT_EQ(deleteDirectoryTreeIsProtected(t.root.c_str()), 0);
	EXPECT_EQ(deleteDirectoryTreeIsProtected("\\\\server\\share\\folder"), 0);
	estrDestroy(&profile);
	estrDestroy(&programs);

	// The refusal itself, on a folder made protected for the test: it and the
	// folders above it are left whole.
	makeDirectories(t.path("keep/inner").c_str());
	t.write("keep/inner/file.txt", "k");
	gProtectedForTest = t.path("keep/inner");
	deleteDirectoryTreeSetProtectedFoldersForTest(protectedForTest);
	EXPECT_EQ(deleteDirectoryTree(t.path("keep/inner").c_str(), 1), 0);
	// "keep" is not on the list, but it contains the protected folder, so removing it would remove
	// that as well. The next path reaches the same folder with other case, backslashes and "..".
	EXPECT_EQ(deleteDirectoryTree(t.path("keep").c_str(), 1), 0);
	EXPECT_EQ(deleteDirectoryTree(t.path("KEEP\\inner\\..\\inner").c_str(), 1), 0);
	// The hook has to go before the test ends. The destructor of the tree uses the same function
	// and would be refused while a folder inside is protected.
	deleteDirectoryTreeSetProtectedFoldersForTest(nullptr);
	EXPECT_TRUE(exists(t.path("keep/inner/file.txt")));
}

TEST(FileUtil, DeleteTreeRemovesAJunctionWithoutFollowingIt)
{
	TempTree t;
	makeDirectories(t.path("outside").c_str());
	t.write("outside/precious.txt", "p");
	makeDirectories(t.path("tree/sub").c_str());
	t.write("tree/sub/x.txt", "x");
	if (!makeJunction(t.path("tree/link"), t.path("outside")))
		GTEST_SKIP() << "no junctions on this system";
	DWORD a = GetFileAttributesA(t.path("tree/link").c_str());
	ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
	ASSERT_TRUE(a & FILE_ATTRIBUTE_REPARSE_POINT);
	// Proves that the junction works. Without this the later check that the outside file survived
	// would say nothing.
	ASSERT_TRUE(exists(t.path("tree/link/precious.txt"))) << "the junction leads outside";
	int deleted = deleteDirectoryTree(t.path("tree").c_str(), 1);
	EXPECT_TRUE(exists(t.path("outside/precious.txt"))) << "never followed";
	EXPECT_FALSE(exists(t.path("tree/sub")));
	// Where the system cannot remove a link (Wine keeps them as host links it
	// will not unlink) the link stays and the call says so.
	bool linkLeft = GetFileAttributesA(t.path("tree/link").c_str()) != INVALID_FILE_ATTRIBUTES;
	// A link that stays keeps its parent from becoming empty, so the call reports 0 and the tree
	// remains. If the link went, the result is 1 and the tree is gone.
	EXPECT_EQ(deleted, linkLeft ? 0 : 1);
	EXPECT_EQ(exists(t.path("tree")), linkLeft);
	// The link itself as the path: only the link can go.
	if (!linkLeft)
	{
		// Possible only when the first deletion was complete, because the name "tree" must be
		// free. Otherwise the link left inside the tree serves for the second attempt.
		ASSERT_TRUE(makeJunction(t.path("tree"), t.path("outside")));
	}
	deleted = deleteDirectoryTree(t.path(linkLeft ? "tree/link" : "tree").c_str(), 1);
	EXPECT_TRUE(exists(t.path("outside/precious.txt")));
	// Done before the tree is destroyed, since the links that the deletion could not remove would
	// keep the test's folder alive. The names that are no link are skipped.
	removeHostLink(t.path("tree/link"));
	removeHostLink(t.path("tree"));
}

TEST(FileUtil, RemoveEmptyParentsStopsAtTheFirstFolderWithEntries)
{
	TempTree t;
	makeDirectories(t.path("keep/one/two/three").c_str());
	t.write("keep/marker", "m");
	// The file itself does not exist; the path only says where to begin. "three", "two" and "one"
	// are empty in turn and go, and the marker stops the climb at "keep".
	removeEmptyParentDirectories(t.path("keep/one/two/three/file.txt").c_str());
	EXPECT_FALSE(exists(t.path("keep/one")));
	EXPECT_TRUE(exists(t.path("keep/marker")));
	makeDirectories(t.path("keep/full/sub").c_str());
	t.write("keep/full/f", "f");
	removeEmptyParentDirectories(t.path("keep/full/sub/file").c_str());
	EXPECT_FALSE(exists(t.path("keep/full/sub")));
	EXPECT_TRUE(exists(t.path("keep/full/f")));
}

TEST(FileUtil, FirstLineTable)
{
	TempTree t;
	// The line end, with or without a carriage return before it, is replaced by one space, and an
	// empty file gives the space alone. A carriage return within the line stays. With a size of 8
	// there are six characters, the space and the terminator.
	struct Case { const char *content; int size; const char *expected; } cases[] = {
		{"one line", 64, "one line "},
		{"first\nsecond\n", 64, "first "},
		{"crlf\r\nnext", 64, "crlf "},
		{"\n", 64, " "},
		{"", 64, " "},
		{"0123456789abcdef", 8, "012345 "},  // at most size - 2 bytes, then the space
		{"0123\n", 7, "0123 "},
		{"a\rb\n", 64, "a\rb "},
	};
	int i = 0;
	for (const Case &c : cases)
	{
		std::string name = "f" + std::to_string(i++);
		t.write(name, c.content);
		char buf[64];
		// The filler has no zero byte, so a result that lacks its terminator would show up as
		// trailing 'z's.
		memset(buf, 'z', sizeof(buf));
		EXPECT_STREQ(fileReadFirstLineToBuffer(t.path(name).c_str(), buf, c.size), c.expected) << c.content;
		EXPECT_LT((int)strlen(buf), c.size);
	}
	char buf[16] = "junk";
	// An empty text means that the file could not be read; an empty file gives a single space
	// instead.
	EXPECT_STREQ(fileReadFirstLineToBuffer(t.path("missing").c_str(), buf, sizeof(buf)), "");

	t.write("long", std::string(5000, 'L') + "\nrest");
	char *e = nullptr;
	estrCopy2(&e, "pre\n");
	// This form appends to the string, so "pre\n" stays in front, and it grows the string instead
	// of cutting the 5000 characters. For a missing file it answers 0.
	EXPECT_EQ(fileReadFirstLineToEString(t.path("long").c_str(), &e), 1);
	EXPECT_EQ(std::string(e), "pre\n" + std::string(5000, 'L') + " ");
	EXPECT_EQ(fileReadFirstLineToEString(t.path("missing").c_str(), &e), 0);
	estrDestroy(&e);
}

// An EString handle's text is cut at the offset; a file keeps fill bytes
// where later output does not reach; a position not beyond the offset is
// asserted and changes nothing.
TEST(FileUtil, SkipForwardTakesOutputBack)
{
	char *text = nullptr;
	FileWrapper *fw = fileOpenEString(&text);
	x_fwrite("abcdef", 1, 6, fw);
	// The offset is counted from the start: 2 keeps "ab" and drops the rest, and the next write
	// continues there.
	fileSkipForward(fw, 2, ' ');
	EXPECT_EQ(estrLength(&text), 2u);
	EXPECT_STREQ(text, "ab");
	x_fwrite("XY", 1, 2, fw);
	EXPECT_STREQ(text, "abXY");
	{
		HkAssertRecorder rec;
		// The write position is 4. Going to 4 is no step back and 9 lies ahead, so both are
		// reported and the text is unchanged.
		fileSkipForward(fw, 4, ' ');
		fileSkipForward(fw, 9, ' ');
		ASSERT_EQ(rec.count(), 2);
		EXPECT_STREQ(rec.last().expr, "iCurOffset > iOffset");
		EXPECT_EQ(strncmp(rec.at(0).msg, "Trying to seek from 4 to 4 in ", 30), 0) << rec.at(0).msg;
		EXPECT_EQ(strncmp(rec.at(1).msg, "Trying to seek from 4 to 9 in ", 30), 0) << rec.at(1).msg;
	}
	EXPECT_STREQ(text, "abXY");
	x_fclose(fw);
	estrDestroy(&text);

	std::string root = tempRoot() + "_skip";
	CreateDirectoryA(root.c_str(), nullptr);
	std::string path = root + "\\out.txt";
	fw = x_fopen(path.c_str(), "wb");
	ASSERT_NE(fw, nullptr);
	x_fwrite("abcdefgh", 1, 8, fw);
	// In a file the bytes from 3 up to the old end at 8 are overwritten with '.', and the position
	// returns to 3. Writing "Z" there leaves four of the five dots, so the file keeps its 8 bytes.
	fileSkipForward(fw, 3, '.');
	EXPECT_EQ(x_ftell(fw), 3);
	x_fwrite("Z", 1, 1, fw);
	x_fclose(fw);
	EXPECT_EQ(hkReadWholeFile(path.c_str()), "abcZ....");
	DeleteFileA(path.c_str());
	RemoveDirectoryA(root.c_str());
}

namespace {
// What a scan callback records, together with the settings that decide its answers: stopIn ends
// one folder's listing and descend decides whether folders are entered.
struct ScanLog {
	std::vector<std::string> seen; // "folder-relative-to-base|name|d" for folders
	std::string base;
	std::string stopIn; // the folder whose listing ends at its first entry
	bool descend = true;
	uint32_t xSize = 0;
};

int logEntry(const char *folder, FileScanInfo *info, void *userData)
{
	ScanLog *log = (ScanLog *)userData;
	std::string f = folder;
	// Cutting off the base makes the records independent of where the temporary folder lies. A
	// folder that does not start with the base is recorded whole.
	if (f.compare(0, log->base.size(), log->base) == 0)
		f = f.substr(log->base.size());
	// 0x10 is the Windows attribute bit for a directory.
	bool isDir = (info->attrib & 0x10) != 0;
	log->seen.push_back(f + "|" + info->name + (isDir ? "|d" : ""));
	if (!strcmp(info->name, "x.txt"))
		log->xSize = info->size;
	// Bit 1 of the answer ends the listing of this folder, and bit 0 enters the folder just
	// reported. The stop is tested first, so such an entry is not entered either.
	if (!log->stopIn.empty() && f == log->stopIn)
		return 2;
	return isDir && log->descend ? 1 : 0;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}
} // namespace

// Before the scans below, which leave the data directories reset (a reload
// after their tree is gone is not what this test is about).
namespace {
// The fakes are handed over as plain function pointers and have no user data, so what they see is
// kept in globals.
std::string gBoxText, gBoxTitle;
unsigned gBoxType;
int gBoxAnswer;
// 1 stands for "not called": the check exits with -1, so any other starting value tells the two
// apart.
int gExitCode = 1;
int fakeBox(const char *text, const char *caption, unsigned type)
{
	gBoxText = text;
	gBoxTitle = caption;
	gBoxType = type;
	return gBoxAnswer;
}
// Returns to its caller, which a real exit would not do. That is why the declined case in the
// table still has a result, 12.
void fakeExit(int code)
{
	gExitCode = code;
}
} // namespace

TEST(FileUtil, DataVersionCheckAsksThroughTheMessageBox)
{
	// The file lies in the data directory the program has.
	const std::string file = std::string(fileDataDir()) + "/DataVersion.txt";
	auto write = [&](const char *text) {
		HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		DWORD n;
		WriteFile(h, text, (DWORD)strlen(text), &n, nullptr);
		CloseHandle(h);
	};
	struct {
		const char *content; // null: no file
		int required, answer;
		int result, boxShown, exited;
		int version;
	} cases[] = {
		{"12\n", 10, 0, 12, 0, 0, 12},
		{"12", 12, 0, 12, 0, 0, 12},
		{"12", 13, IDYES, 12, 1, 0, 12},
		{"12", 13, IDNO, 12, 1, 1, 12},
		{"12 13", 1, IDYES, -2, 1, 0, -2},
		{"x", 1, IDYES, -2, 1, 0, -2},
		{nullptr, 1, IDYES, -2, 1, 0, -2},
	};
	for (auto &c : cases) {
		DeleteFileA(file.c_str());
		if (c.content)
			write(c.content);
		// Setting the hooks also makes the check forget the version it has read. Without that,
		// each row after the first would get the version of the first one.
		fileSetDataVersionHooksForTest(fakeBox, fakeExit);
		gBoxText.clear();
		gBoxAnswer = c.answer;
		gExitCode = 1;
		int r = fileCheckDataVersion(c.required);
		EXPECT_EQ(r, c.result) << (c.content ? c.content : "(none)");
		EXPECT_EQ(!gBoxText.empty(), c.boxShown != 0);
		// The exit happens only when the question is answered with no.
		EXPECT_EQ(gExitCode == -1, c.exited != 0);
		if (c.boxShown) {
			std::string expect = "\n\nYour version=" + std::to_string(c.version) + "\nRequired version=" +
				std::to_string(c.required) + "\n\n";
			EXPECT_NE(gBoxText.find(expect), std::string::npos) << gBoxText;
			EXPECT_EQ(gBoxType, (unsigned)(MB_SYSTEMMODAL | MB_ICONERROR | MB_YESNO));
			EXPECT_NE(gBoxTitle.find(": Old Data"), std::string::npos);
		}
		// Answering yes continues with old data and turns error reports off, so each such row has
		// to take that back, or later tests would run with it.
		if (c.answer == IDYES && c.boxShown)
			popDontReportErrorsToErrorTracker();
	}
	// The version is read once: a later change of the file is not seen.
	fileSetDataVersionHooksForTest(fakeBox, fakeExit);
	write("5");
	EXPECT_EQ(fileCheckDataVersion(1), 5);
	write("9");
	// The file now says 9, but the hooks were not set again, so the remembered 5 is returned.
	EXPECT_EQ(fileCheckDataVersion(1), 5);
	fileSetDataVersionHooksForTest(nullptr, nullptr);
	DeleteFileA(file.c_str());
}

TEST(FileUtil, ScanAllDataDirsOnDisk)
{
	TempTree tree;
	for (const char *d : {"data", "data/a", "data/a/b", "data/a/c"})
		CreateDirectoryA(tree.path(d).c_str(), nullptr);
	tree.write("data/a/x.txt", "12345");
	tree.write("data/a/b/y.txt", "");
	tree.write("data/a/b/z.txt", "");
	tree.write("data/a/c/w.txt", "");
	// Six entries: the start folder itself is not reported, while "b" and "c" appear once as
	// entries of "a", marked with "d".
	std::vector<std::string> all = sorted({"/a|b|d", "/a|c|d", "/a|x.txt", "/a/b|y.txt", "/a/b|z.txt", "/a/c|w.txt"});

	ScanLog log;
	log.base = tree.path("data");
	EXPECT_EQ(fileScanAllDataDirs(tree.path("data/a").c_str(), logEntry, &log), 0);
	EXPECT_EQ(sorted(log.seen), all) << "the processor gets the absolute folder being listed";
	EXPECT_EQ(log.xSize, 5u);

	// Bit 1 ends the folder it came from; the folders above go on.
	ScanLog stop;
	stop.base = log.base;
	// "b" holds two files, and whichever comes first ends its listing, so exactly one entry from
	// it is seen. w.txt in "c" still has to turn up.
	stop.stopIn = "/a/b";
	fileScanAllDataDirs(tree.path("data/a").c_str(), logEntry, &stop);
	int inB = 0;
	for (const std::string &s : stop.seen)
		inB += s.compare(0, 5, "/a/b|") == 0;
	EXPECT_EQ(inB, 1);
	EXPECT_NE(std::find(stop.seen.begin(), stop.seen.end(), "/a/c|w.txt"), stop.seen.end());

	// Without bit 0 no folder is entered.
	ScanLog flat;
	flat.base = log.base;
	flat.descend = false;
	fileScanAllDataDirs(tree.path("data/a").c_str(), logEntry, &flat);
	EXPECT_EQ(sorted(flat.seen), std::vector<std::string>({"/a|b|d", "/a|c|d", "/a|x.txt"}));

	// A relative folder is read in the data directory; a missing one visits nothing.
	char cwd[MAX_PATH];
	// The current directory is saved because the whole process shares it, and it is restored
	// before the results are checked.
	GetCurrentDirectoryA(sizeof(cwd), cwd);
	SetCurrentDirectoryA(tree.root.c_str());
	// The data directory is ./data under the tree: the defaults of a process
	// without the discovery search.
	fileDataDirsResetForTest();
	fileSetGameDataDirSearchDisabledFlag(1);
	ScanLog rel;
	// Read after the change of directory and the reset, so it names the "data" folder of this tree
	// and not the one that was in use before.
	rel.base = std::string(fileDataDir());
	fileScanAllDataDirs("a", logEntry, &rel);
	ScanLog missing;
	fileScanAllDataDirs("nothere", logEntry, &missing);
	fileScanAllDataDirs(tree.path("nothere").c_str(), logEntry, &missing);
	SetCurrentDirectoryA(cwd);
	fileSetGameDataDirSearchDisabledFlag(0);
	// Resets once more, so that later tests do not keep a data directory whose folder is about to
	// be removed.
	fileDataDirsResetForTest();
	EXPECT_EQ(sorted(rel.seen), all);
	EXPECT_TRUE(missing.seen.empty());
}

TEST(FileUtil, ExeNamesEquivalentDropsExtensionAndOneBuildSuffix)
{
	// "X64FD" counts as a single suffix, but "FDFD" loses just one "FD" and leaves "toolFD", which
	// is not "tool". A name that consists of the suffix alone becomes empty and equals an empty
	// name. A null name does not match "tool".
	struct {
		const char *a, *b;
		int same;
	} cases[] = {
		{"Tool.exe", "tool", 1},
		{"ToolFD.exe", "tool.exe", 1},
		{"toolX64.exe", "TOOLx64fd.exe", 1},
		{"toolX64FD", "tool", 1},
		{"tool.exe", "tools.exe", 0},
		{"toolFDFD.exe", "tool.exe", 0}, // one suffix only
		{"FD.exe", "", 1},
		{"tool", nullptr, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(exeNamesEquivalent(c.a, c.b), c.same) << c.a << " / " << (c.b ? c.b : "(null)");
}

#include "hk_tempfiles.h"

TEST(FileUtil, SimplifyPathFoldsComponentsAndTakesTheOnDiskCase)
{
	const std::string dir = hkTestFolder("hk_simplify_");
	CreateDirectoryA((dir + "CaseDir").c_str(), NULL);
	hkWriteBytes(dir + "CaseDir/File.TXT", "x");
	char real[260];
	uint32_t attr = 7;
	// The temporary folder's own spelling on disk is not known in advance, so the function is
	// first asked about the folder itself and the expected paths are built on that answer.
	fileSimplifyPath(dir.c_str(), real, sizeof(real), &attr);
	const std::string base = std::string(real) + "/";
	EXPECT_EQ(attr, (uint32_t)FILE_ATTRIBUTE_DIRECTORY);
	std::string lower = dir;
	for (char &c : lower)
		c = c == '/' ? '\\' : (char)tolower((unsigned char)c);
	// The first two characters are cut off here and put back unchanged in the rows, since the
	// function does not alter the drive letter's case.
	lower = lower.substr(2); // the drive letter stays as it is given
	const std::string drive = dir.substr(0, 2);
	const struct {
		std::string in;
		std::string out;
		uint32_t attr;
	} cases[] = {
		{drive + lower + "casedir\\file.txt", base + "CaseDir/File.TXT", FILE_ATTRIBUTE_ARCHIVE},
		{drive + lower + "casedir\\.\\x\\..\\file.txt", base + "CaseDir/File.TXT", FILE_ATTRIBUTE_ARCHIVE},
		{drive + lower + "casedir\\\\\\file.txt", base + "CaseDir/File.TXT", FILE_ATTRIBUTE_ARCHIVE},
		{drive + lower + "casedir", base + "CaseDir", FILE_ATTRIBUTE_DIRECTORY},
		{drive + lower + "casedir\\missing.Bin", base + "CaseDir/missing.Bin", 0},
		// A pattern is not replaced by the first file it matches.
		{drive + lower + "casedir\\*.txt", base + "CaseDir/*.txt", 0},
		{"\\\\server\\share\\x", "//server/share/x", 0},
	};
	for (const auto &c : cases) {
		uint32_t a = 0xFFFF;
		fileSimplifyPath(c.in.c_str(), real, sizeof(real), &a);
		EXPECT_EQ(std::string(real), c.out) << c.in;
		// Just two bits are compared, because a file system may set others. Starting from 0xFFFF,
		// a call that left the value untouched would fail the rows that expect 0.
		EXPECT_EQ(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE), c.attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE)) << c.in;
	}
	// Parts that do not fit are dropped; the output never overflows.
	char tiny[12];
	memset(tiny, 'Z', sizeof(tiny));
	// The size given is 10 although the array has 12 bytes, so the byte at index 11 shows whether
	// anything was written past the limit.
	fileSimplifyPath("c:/abcdef/ghijkl/mn", tiny, 10, NULL);
	EXPECT_LT(strlen(tiny), 10u);
	EXPECT_EQ(tiny[11], 'Z');
	HkAssertRecorder rec;
	// Reading and writing the same buffer is asserted, because the output would overwrite input
	// that is still needed. The size of 0 below is asserted as well.
	fileSimplifyPath(tiny, tiny, 10, NULL);
	EXPECT_TRUE(rec.raised("anyPath != sout"));
	fileSimplifyPath("x", real, 0, NULL);
	EXPECT_TRUE(rec.raised("sout_size>0"));
}

// ---- Scan forms, nesting ---------------------------------------------------------------

namespace {
// Shared by the two callbacks of the nested scan: the outer one writes to outer and the inner one
// to inner, so a name in the wrong list shows which callback received it.
struct NestLog {
	std::string tree;
	std::vector<std::string> outer, inner;
	int nodeCalls = 0;
};

int innerEntry(const char *folder, FileScanInfo *info, void *userData)
{
	((NestLog *)userData)->inner.push_back(info->name);
	return 0;
}

// Starts an inner scan at the first folder of the outer one, then descends.
int outerEntry(const char *folder, FileScanInfo *info, void *userData)
{
	NestLog *log = (NestLog *)userData;
	log->outer.push_back(info->name);
	// The inner scan runs while the outer one is still in the middle of its listing. What follows,
	// including the content of "a", depends on the outer scan getting its state back.
	if (!strcmp(info->name, "a"))
		fileScanAllDataDirs((log->tree + "/other").c_str(), innerEntry, log);
	// Returning 1 for folders enters them. With 0 throughout, 1.txt and 2.txt would not be
	// reached.
	return (info->attrib & 0x10) ? 1 : 0;
}

int outerNode(const char *path, FolderNode *node, void (*)(void), void *userData)
{
	NestLog *log = (NestLog *)userData;
	log->nodeCalls++;
	log->outer.push_back(path);
	return 1;
}
} // namespace

TEST(FileUtil, ANestedScanGivesTheOuterScanItsProcessorBack)
{
	TempTree tree;
	for (const char *d : {"top", "top/a", "top/b", "other"})
		CreateDirectoryA(tree.path(d).c_str(), nullptr);
	tree.write("top/a/1.txt", "");
	tree.write("top/b/2.txt", "");
	tree.write("other/o.txt", "");
	NestLog log;
	log.tree = tree.root;
	fileScanAllDataDirs(tree.path("top").c_str(), outerEntry, &log);
	// Every entry of the outer tree reached the outer processor, the inner
	// scan's files only the inner one.
	EXPECT_EQ(sorted(log.outer), std::vector<std::string>({"1.txt", "2.txt", "a", "b"}));
	// If the inner scan left its callback in place, entries of the outer tree would appear in this
	// list beside o.txt.
	EXPECT_EQ(log.inner, std::vector<std::string>({"o.txt"}));
}

TEST(FileUtil, NodeScansOnDiskAndToADepth)
{
	fileScanCacheInstall();
	TempTree tree;
	for (const char *d : {"t", "t/s", "t/s/deep"})
		CreateDirectoryA(tree.path(d).c_str(), nullptr);
	tree.write("t/f.txt", "abc");
	tree.write("t/s/g.txt", "");
	tree.write("t/s/deep/h.txt", "");
	NestLog log;
	fileScanAllDataDirsByNode(tree.path("t").c_str(), outerNode, &log);
	// A folder gets the folder being listed, a file its own full path.
	std::string t = tree.path("t");
	// Five calls: f.txt, g.txt and h.txt come with their full paths. The folder "s" reports t,
	// where it was found, and "deep" reports t/s.
	EXPECT_EQ(sorted(log.outer), sorted({t, t + "/f.txt", t + "/s", t + "/s/deep/h.txt", t + "/s/g.txt"}));

	// Depth 0 stays in the start folder, 1 also lists its direct subfolders, and -1 sets no limit.
	// Folders themselves are not handed to the callback, so just file names are expected.
	struct Case {
		int depth;
		std::vector<std::string> files;
	} cases[] = {
		{0, {"f.txt"}},
		{1, {"f.txt", "g.txt"}},
		{-1, {"f.txt", "g.txt", "h.txt"}},
	};
	for (const Case &c : cases) {
		std::vector<std::string> names;
		// The lambda captures nothing, as a plain function pointer demands, so the vector travels
		// through the user data pointer.
		fileScanFoldersToDepth(t.c_str(), c.depth,
			[](const char *, FolderNode *node, void (*)(void), void *u) -> int {
				((std::vector<std::string> *)u)->push_back(node->name);
				return 1;
			},
			&names);
		EXPECT_EQ(sorted(names), c.files) << c.depth;
	}
}

// ---- Names -----------------------------------------------------------------------------

TEST(FileUtil, NetPathsAndNameParts)
{
	// The letters of "net:" may be in either case, but the name behind it must be in lower case
	// and be followed by a slash. "net:/veldane" ends too early and does not count.
	struct {
		const char *path;
		int net;
	} nets[] = {
		{"net:/veldane/data/x", 1}, {"NET:\\veldane\\x", 1}, {"net:\\veldane/x", 1}, {"NET:/veldane\\", 1},
		{"Net:/veldane/x", 1}, {"net:/VELDANE/x", 0}, {"net:/veldane", 0}, {"c:/veldane/", 0},
	};
	for (auto &c : nets)
		EXPECT_EQ(fileIsNetPath(c.path), c.net) << c.path;

	char buf[8], base[32], ext[16];
	EXPECT_STREQ(fileGetFilename_s("c:\\a/b\\name.x", buf, sizeof(buf)), "name.x");
	// "longername.txt" needs 15 bytes with its terminator and 8 are given. This function then
	// returns null instead of a shortened name.
	EXPECT_EQ(fileGetFilename_s("a/longername.txt", buf, sizeof(buf)), nullptr);
	fileSplitExtension("dir.v2/file.tar.gz", base, sizeof(base), ext, sizeof(ext));
	EXPECT_STREQ(base, "dir.v2/file.tar");
	EXPECT_STREQ(ext, ".gz");
	fileSplitExtension("dir.v2/file", base, sizeof(base), ext, sizeof(ext));
	EXPECT_STREQ(base, "dir") << "the last '.' of the whole path";
	EXPECT_STREQ(ext, ".v2/file");
	fileSplitExtension("plain", base, sizeof(base), ext, sizeof(ext));
	EXPECT_STREQ(base, "plain");
	EXPECT_STREQ(ext, "");

	EXPECT_STREQ(fileNamePart("a\\b/c"), "c");
	EXPECT_STREQ(strFindLastOfChars("a/b\\c", "/\\"), "\\c");
	EXPECT_EQ(strFindLastOfChars("abc", "/"), nullptr);
	std::string d = "x/y.z/name.txt";
	// The last slash is kept, so a file name can be appended directly. Without a slash the whole
	// text is removed, as the next case shows.
	fileTruncateToDir(d.data());
	EXPECT_STREQ(d.c_str(), "x/y.z/");
	std::string n = "noslash";
	fileTruncateToDir(n.data());
	EXPECT_STREQ(n.c_str(), "");
	std::string e = "x.y/name";
	// The null says that nothing was removed. In the next case a value other than null comes back
	// and just the last ".b" is gone.
	EXPECT_EQ(fileStripExtension(e.data()), nullptr) << "a '.' in a folder stays";
	std::string e2 = "x.y/name.a.b";
	EXPECT_NE(fileStripExtension(e2.data()), nullptr);
	EXPECT_STREQ(e2.c_str(), "x.y/name.a");

	char *top = nullptr;
	// Runs of slashes count as one separator and the two leading parts are joined with '/'. The
	// drive counts as a part, so "c:" and "data" are the two. The second call replaces the earlier
	// text.
	fileGetTopTwoDirs(&top, "c:\\\\data//texts\\x/y");
	EXPECT_STREQ(top, "c:/data");
	fileGetTopTwoDirs(&top, "one/two");
	EXPECT_STREQ(top, "one/two");
	estrDestroy(&top);
}

TEST(FileUtil, ExeNamesMatchDropsBuildSuffixes)
{
	// The part behind the last '_' goes first and then one build suffix: "ToolX64FD_x" becomes
	// "ToolX64FD" and then "Tool". "ToolFDX64" loses "X64" and keeps "FD", because the two stand
	// in the other order and are no single suffix.
	struct {
		const char *a, *b;
		int same;
	} cases[] = {
		{"c:/bin/GameServerX64FD.exe", "GameServer.exe", 1},
		{"Tool_Debug.exe", "Tool.exe", 1},
		{"ToolX64.exe", "toolfd", 1},
		{"a_b_c.exe", "A_B_x.exe", 1}, // only the last '_' part goes
		{"a_b_c.exe", "A_B.exe", 0},
		{"ToolX64FD_x.exe", "tool", 1},
		{"ToolFDX64.exe", "Tool.exe", 0}, // one suffix, the longest first
		{"Tool.exe", "Tools.exe", 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(exeNamesMatch(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(FileUtil, FormatSizeSteps)
{
	// A unit is left once the value reaches 10000. So 9999 stays in bytes, 10000 becomes 10000 /
	// 1024 = 9.765625 KB, and 10239 KB becomes a little under 10 MB. TB is the largest unit, so 2
	// to the power of 60 is shown as 1048576 TB.
	struct {
		uint64_t bytes;
		float value;
		const char *unit;
		int decimals;
	} cases[] = {
		{0, 0.0f, "", 0},
		{9999, 9999.0f, "", 0},
		{10000, 9.765625f, "KB", 0},
		{10239 * 1024ull, 10239.0f / 1024, "MB", 1},
		{1ull << 40, 1024.0f, "GB", 2},
		{1ull << 50, 1024.0f, "TB", 2},
		{1ull << 60, 1048576.0f, "TB", 2},
	};
	for (auto &c : cases) {
		// Starting values that no row expects, so an output the call forgets to set fails the
		// comparison.
		float v = -1;
		const char *unit = nullptr;
		int dec = -1;
		fileFormatSize(c.bytes, &v, &unit, &dec);
		EXPECT_FLOAT_EQ(v, c.value) << c.bytes;
		EXPECT_STREQ(unit, c.unit) << c.bytes;
		EXPECT_EQ(dec, c.decimals) << c.bytes;
	}
	float v;
	const char *unit;
	// The pointer for the decimals may be null when the caller does not need them.
	fileFormatSize(20000, &v, &unit, nullptr);
	EXPECT_STREQ(unit, "KB");
}

TEST(FileUtil, WildcardMatches)
{
	// An anchored pattern has to cover the whole text; otherwise it may match anywhere inside it,
	// and then an empty pattern matches any text. A '?' stands for exactly one character. For "*b"
	// against "abcb" the first 'b' leaves "cb" over, so the search must go on to the last one.
	struct {
		const char *pattern, *text;
		int caseSensitive, anchored, match;
	} cases[] = {
		{"*.txt", "A.TXT", 0, 1, 1},
		{"*.txt", "A.TXT", 1, 1, 0},
		{"b", "abc", 0, 0, 1},
		{"b", "abc", 0, 1, 0},
		{"a?c", "abc", 1, 1, 1},
		{"a?c", "ac", 1, 1, 0},
		{"a*b*c", "axxbyyc", 1, 1, 1},
		{"a*b*c", "axxbyy", 1, 1, 0},
		{"a**", "a", 1, 1, 1},
		{"*", "", 1, 1, 1},
		{"", "", 1, 1, 1},
		{"", "x", 1, 1, 0},
		{"", "x", 1, 0, 1},
		{"*x*", "abc", 0, 1, 0},
		{"*b", "abcb", 1, 1, 1}, // a later position wins
	};
	for (auto &c : cases)
		EXPECT_EQ(strMatchWildcard(c.pattern, c.text, c.caseSensitive, c.anchored), c.match)
			<< c.pattern << " / " << c.text << " cs=" << c.caseSensitive << " anchored=" << c.anchored;
	// The two last arguments tie the ends separately: the fifth pins the pattern to the start of
	// the text and the fourth to its end. "ab" fits the start of "abc", and "bc" only its end.
	EXPECT_TRUE(strMatchWildcardEx("ab", "abc", 1, 0, 1));
	EXPECT_FALSE(strMatchWildcardEx("bc", "abc", 1, 0, 1));
	EXPECT_TRUE(strMatchWildcardEx("bc", "abc", 1, 1, 0));
}

// ---- Contents, tools, access -------------------------------------------------------------

TEST(FileUtil, CompareContents)
{
	TempTree tree;
	std::string big(70000, 'x'), bigLater = big;
	// The difference lies past the first 65536 bytes, so a comparison that looked at a single
	// block of that size would miss it.
	bigLater[65540] = 'y';
	tree.write("a", "hello");
	tree.write("same", "hello");
	tree.write("b", "hellp");
	tree.write("short", "hel");
	tree.write("hi", std::string("h\xF0llo", 5));
	tree.write("big", big);
	tree.write("bigLater", bigLater);
	// The result is the difference of the first unequal bytes, taken as signed: 0xF0 is -16, and
	// minus 'e' (101) gives -117. If one file is the beginning of the other, the missing length
	// counts, 5 - 3 = 2. Two missing files are equal.
	struct {
		const char *a, *b;
		int result;
	} cases[] = {
		{"missing1", "missing2", 0},
		{"a", "missing", 1},
		{"missing", "a", -1},
		{"a", "same", 0},
		{"a", "b", 'o' - 'p'},
		{"a", "short", 2},
		{"hi", "a", (signed char)0xF0 - 'e'},
		{"big", "bigLater", 'x' - 'y'},
	};
	for (auto &c : cases)
		EXPECT_EQ(fileCompareContents(tree.path(c.a).c_str(), tree.path(c.b).c_str()), c.result) << c.a << " " << c.b;
}

namespace {
std::vector<std::string> gRuns;
// Notes the call instead of starting a program. The 7 is an arbitrary exit code that the callers
// must pass on.
int recordRun(const char *app, const char *commandLine, char **output)
{
	gRuns.push_back(std::string(app) + "|" + commandLine);
	return 7;
}
} // namespace

TEST(FileUtil, ExternalCompressorsGetThePathAsOneArgument)
{
	TempTree tree;
	std::string path = tree.path("my file.log");
	tree.write("my file.log", "x");
	tree.write("my file.log.gz", "old");
	fileSetRunProgramHookForTest(recordRun);
	gRuns.clear();
	EXPECT_EQ(fileGzipExternal(path.c_str()), 7);
	EXPECT_EQ(fileGunzipExternal(path.c_str()), 7);
	// Without a file nothing is started and the result is 0; the count of two runs below depends
	// on it.
	EXPECT_EQ(fileGunzipExternal(tree.path("absent").c_str()), 0);
	fileSetRunProgramHookForTest(nullptr);
	ASSERT_EQ(gRuns.size(), 2u);
	std::string gzip = fileGzipExe();
	// The command line repeats the program's name as its first argument. Both parts are in quotes,
	// since the space in "my file.log" would otherwise split the path in two.
	EXPECT_EQ(gRuns[0], gzip + "|\"" + fileNamePart(gzip.c_str()) + "\" \"" + path + "\"");
	EXPECT_NE(gRuns[1].find("\" \"-d\" \""), std::string::npos) << gRuns[1];
	// The old archive moved aside to its backup.
	EXPECT_TRUE(hkPathExists(path + ".gz.bak"));
	EXPECT_FALSE(hkPathExists(path + ".gz"));
}

// Runs on a thread of its own and takes over the handle. The pause gives the waiting function time
// to find the file still in use.
static DWORD WINAPI closeLater(void *handle)
{
	Sleep(50);
	CloseHandle((HANDLE)handle);
	return 0;
}

TEST(FileUtil, ExclusiveAccessUnderShareModes)
{
	TempTree tree;
	tree.write("f", "x");
	std::string f = tree.path("f");
	EXPECT_TRUE(fileCanOpenExclusively(f.c_str()));
	struct {
		DWORD share;
		bool exclusive;
	} cases[] = {
		{FILE_SHARE_READ | FILE_SHARE_WRITE, false}, // an open handle denies the exclusive open
		{FILE_SHARE_READ, false},
		{0, false},
	};
	for (auto &c : cases) {
		HANDLE h = CreateFileA(f.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		EXPECT_EQ(fileCanOpenExclusively(f.c_str()) != 0, c.exclusive) << c.share;
		// The file exists and is merely in use, so the failure must not be reported as a missing
		// file. The check after the loop shows the opposite case.
		EXPECT_FALSE(fileLastExclusiveOpenMissing());
		CloseHandle(h);
	}
	EXPECT_FALSE(fileCanOpenExclusively(tree.path("none").c_str()));
	EXPECT_TRUE(fileLastExclusiveOpenMissing());
	// Waiting for a missing file gives up; for a held one returns once it is let go.
	fileWaitForExclusiveAccess(tree.path("none").c_str());
	HANDLE h = CreateFileA(f.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	// The thread closes h, so the test must not close it a second time. h is shared for reading
	// only, which keeps an exclusive open from succeeding until then.
	HANDLE t = CreateThread(nullptr, 0, closeLater, h, 0, nullptr);
	fileWaitForExclusiveAccess(f.c_str());
	EXPECT_TRUE(fileCanOpenExclusively(f.c_str()));
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
}


TEST(FileUtil, RunProgramHandsEachArgumentWholeWithoutAShell)
{
	char exe[MAX_PATH];
	GetModuleFileNameA(nullptr, exe, MAX_PATH);
	std::string dir = exe;
	// Cuts off the program's name and then its folder, which leads to the folder that holds
	// toolstandin.
	dir = dir.substr(0, dir.find_last_of("\\/"));
	dir = dir.substr(0, dir.find_last_of("\\/"));
	std::string tool = dir + "\\toolstandin\\gzip.exe";
	TempTree tree;
	std::string log = tree.path("tool.log");
	// The started program inherits the environment, so the log path and the exit code have to be
	// set before the run.
	SetEnvironmentVariableA("HK_TOOL_LOG", log.c_str());
	SetEnvironmentVariableA("HK_TOOL_EXIT", "3");
	// Each argument breaks a simple way of joining: a space, a character a shell would act on, a
	// quote, a backslash that would escape the closing quote, and an empty text that would vanish
	// without quotes.
	const char *args[] = {"a b", "x&del y", "q\"uote", "trail\\", ""};
	EXPECT_EQ(fileRunProgram(tool.c_str(), args, 5, nullptr, 10000), 3);
	SetEnvironmentVariableA("HK_TOOL_EXIT", nullptr);
	char *out = nullptr;
	estrCreate(&out);
	// The count decides how many arguments are passed, so with 1 the others stay out although the
	// array has five. This run also collects the output in a string.
	EXPECT_EQ(fileRunProgram(tool.c_str(), args, 1, &out, 10000), 0);
	estrDestroy(&out);
	SetEnvironmentVariableA("HK_TOOL_LOG", nullptr);
	std::string logged;
	HANDLE h = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	char buf[1024];
	DWORD n = 0;
	if (h != INVALID_HANDLE_VALUE) {
		ReadFile(h, buf, sizeof(buf), &n, nullptr);
		CloseHandle(h);
	}
	logged.assign(buf, n);
	// A '|' stands before each argument, so the '|' at the end of the first line is the empty
	// fifth one. The second run adds its line behind the first.
	EXPECT_EQ(logged, "gzip.exe|a b|x&del y|q\"uote|trail\\|\ngzip.exe|a b\n");
	// -1 means that the program could not be started, while a program that ran gives its own exit
	// code. Null arguments are accepted with a count of 0.
	EXPECT_EQ(fileRunProgram("c:/hk_nowhere/none.exe", nullptr, 0, nullptr, 0), -1);
}
