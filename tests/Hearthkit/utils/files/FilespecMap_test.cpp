#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "FilespecMap.h"
#include "blockearray.h"
#include "earray.h"
#include "faststring.h"
#include "fileutil.h"
#include "hearthkit.h"
#include "quickprintf.h"
#include "stashtable.h"

namespace {

void *V(intptr_t n) { return (void *)n; }

struct MapCase {
	const char *name;
	intptr_t value; // 0: no match
};

void expectMap(FilespecMap *map, const std::vector<MapCase> &cases)
{
	for (const MapCase &c : cases) {
		SCOPED_TRACE(c.name);
		void *v = V(-1);
		EXPECT_EQ(filespecMapGet(map, c.name, &v), c.value != 0);
		EXPECT_EQ(v, V(c.value));
	}
}

TEST(FilespecMap, EachSpecBecomesItsKindOfElement)
{
	struct Case {
		const char *spec;
		int type; // 0: exact (kept in the table)
		const char *pattern;
		int isExt;
		int depth;
	} cases[] = {
		{"data/a.txt", 0, "DATA/A.TXT", 1, 1},
		{"/data\\sub/*", ElementPrefix, "DATA/SUB/", 0, 2},
		{"*", ElementPrefix, "", 0, 0},
		{"*.txt", ElementSuffix, "*.TXT", 1, 0},
		{"data/*.txt", ElementOneStar, "DATA/*.TXT", 1, 1},
		{"data/*/x*.txt", ElementWildcard, "DATA/*/X*.TXT", 1, 2},
		{"a*b*", ElementWildcard, "A*B*", 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.spec);
		FilespecMap *map = filespecMapCreate();
		filespecMapAdd(map, c.spec, V(7));
		if (c.type == 0) {
			EXPECT_EQ(filespecMapGetSize(map), 0);
			EXPECT_STREQ(filespecMapGetPattern(map, "DATA/A.txt"), c.pattern);
		} else {
			ASSERT_EQ(filespecMapGetSize(map), 1);
			const FilespecMapElement *e = &map->elements[0];
			EXPECT_EQ(e->type, c.type);
			EXPECT_STREQ(e->pattern, c.pattern);
			EXPECT_EQ(e->isExt, c.isExt);
			EXPECT_EQ(e->depth, c.depth);
			void *v = nullptr;
			EXPECT_TRUE(filespecMapFindPattern(map->elements, c.pattern, &v));
			EXPECT_EQ(v, V(7));
		}
		filespecMapDestroy(map);
	}
}

TEST(FilespecMap, FilePatternsWinOverFoldersAndDeeperOverShallower)
{
	FilespecMap *map = filespecMapCreate();
	filespecMapAdd(map, "*", V(1));
	filespecMapAdd(map, "data/*", V(2));
	filespecMapAdd(map, "data/*.txt", V(3));
	filespecMapAdd(map, "data/sub/*", V(4));
	filespecMapAdd(map, "*.bin", V(5));
	filespecMapAdd(map, "data/sub/exact.bin", V(6));
	expectMap(map,
		{
			{"data/a.txt", 3}, {"other/b.bin", 5}, {"other/b.dat", 1}, {"data/x.dat", 2}, {"data/sub/x.dat", 4},
			{"data/sub/x.txt", 3},                        // a file pattern before any folder
			{"DATA/SUB/EXACT.BIN", 6}, {"Data/A.Txt", 3}, // names are upper-cased
			{"DATA\\A.TXT", 1},                           // slashes are not converted on look-up: only "*" matches
		});
	// Sorted: file patterns first, each group deeper first.
	int n = filespecMapGetSize(map);
	for (int i = 1; i < n; i++) {
		const FilespecMapElement &a = map->elements[i - 1], &b = map->elements[i];
		EXPECT_TRUE(a.isExt > b.isExt || (a.isExt == b.isExt && a.depth >= b.depth)) << a.pattern << " " << b.pattern;
	}
	filespecMapDestroy(map);
}

TEST(FilespecMap, TheFirstValueOfAPatternStays)
{
	FilespecMap *map = filespecMapCreate();
	filespecMapAdd(map, "data/a.bin", V(1));
	filespecMapAdd(map, "DATA/A.BIN", V(2));
	filespecMapAdd(map, "data/*", V(3));
	filespecMapAdd(map, "data/*", V(4));
	filespecMapAdd(map, "*", V(5));
	expectMap(map, {{"data/a.bin", 1}, {"data/b.bin", 3}, {"x", 5}});
	EXPECT_EQ(filespecMapGetSize(map), 2);
	EXPECT_EQ(filespecMapCountMatches(map, "data/a.bin"), 3);
	EXPECT_EQ(filespecMapCountMatches(map, "x"), 1);
	void *v = V(9);
	int count = 0;
	EXPECT_EQ(filespecMapGetEx(map, "data/a.bin", &v, &count, nullptr), 3);
	EXPECT_EQ(count, 3);
	EXPECT_EQ(v, nullptr);
	// An exact spec and a prefix of the same text are different patterns.
	filespecMapAdd(map, "data/", V(6));
	expectMap(map, {{"data/", 6}, {"data/q", 3}});
	filespecMapDestroy(map);
}

TEST(FilespecMap, WithoutSortingTheFirstAddedMatchWins)
{
	FilespecMap *plain = filespecMapCreateNoSort();
	FilespecMap *sorted = filespecMapCreate();
	for (FilespecMap *m : {plain, sorted}) {
		filespecMapAdd(m, "*", V(1));
		filespecMapAdd(m, "data/sub/*", V(2));
		filespecMapAdd(m, "*.txt", V(3));
	}
	expectMap(plain, {{"data/sub/a.txt", 1}, {"q.txt", 1}});
	expectMap(sorted, {{"data/sub/a.txt", 3}, {"data/sub/a.dat", 2}, {"q.dat", 1}});
	filespecMapDestroy(plain);
	filespecMapDestroy(sorted);
}

TEST(FilespecMap, KindsMatchAsTheyShould)
{
	FilespecMap *map = filespecMapCreateNoSort();
	filespecMapAdd(map, "*.TXT", V(1));
	filespecMapAdd(map, "DATA/*", V(2));
	filespecMapAdd(map, "lev*.map", V(3));
	filespecMapAdd(map, "a/*/b/*.c", V(4));
	expectMap(map,
		{
			{"dir/a.txt", 1},
			{"a.txt.bak", 0},
			{"data/q", 2},
			{"DATA\\Q", 0},
			{"levels/x.map", 3},
			{"lev.map", 3},
			{"xlev.map", 0},
			{"a/x/y/b/z.c", 4},
			{"a/x/b/z.h", 0},
		});
	EXPECT_STREQ(filespecMapGetPattern(map, "levels/x.map"), "LEV*.MAP");
	EXPECT_EQ(filespecMapGetPattern(map, "nothing"), nullptr);
	void *v = V(5);
	EXPECT_FALSE(filespecMapLookup(map, "nothing", &v));
	EXPECT_TRUE(filespecMapLookup(map, "x.txt", nullptr));
	filespecMapDestroy(map);

	FilespecMap *empty = filespecMapCreate();
	expectMap(empty, {{"anything", 0}});
	filespecMapDestroy(empty);
}

TEST(FilespecMap, RegularExpressionElementsMatchTheNameAsGiven)
{
	FilespecMap *map = filespecMapCreate();
	ASSERT_TRUE(filespecMapAddRegex(map, "^data/[0-9]+\\.bin$", V(1)));
	EXPECT_FALSE(filespecMapAddRegex(map, "([unclosed", V(2)));
	expectMap(map, {{"data/12.bin", 1}, {"DATA/12.BIN", 0}, {"data/x.bin", 0}});
	filespecMapDestroy(map);
}

TEST(FilespecMap, ACopyTakesOneValueAndDropsCoveredPatterns)
{
	FilespecMap *map = filespecMapCreate();
	filespecMapAdd(map, "data/a.bin", V(1));
	filespecMapAdd(map, "data/*", V(2));
	filespecMapAdd(map, "*", V(3));
	filespecMapAdd(map, "code/b.c", V(4));
	filespecMapAdd(map, "data/x*y/*.z", V(5));
	FilespecMap *copy = filespecMapCopyWithValue(map, V(9));
	// data/a.bin lies under data/ and code/b.c under "*": neither is copied.
	// A prefix covers by its start only, so data/*, * and data/x*y/*.z stay.
	EXPECT_TRUE(copy->hasMatchAll);
	EXPECT_FALSE(copy->empty);
	EXPECT_EQ(copy->noSort, map->noSort);
	expectMap(copy, {{"data/a.bin", 9}, {"other", 9}, {"data/xqy/w.z", 9}});
	EXPECT_EQ(copy->exact ? (int)stashGetCount(copy->exact) : 0, 0);
	EXPECT_EQ(filespecMapGetSize(copy), 3);
	filespecMapDestroy(copy);
	// The source keeps its own values.
	expectMap(map, {{"data/a.bin", 1}, {"code/b.c", 4}});
	filespecMapDestroy(map);

	FilespecMap *exactOnly = filespecMapCreateNoSort();
	filespecMapAdd(exactOnly, "a.txt", V(1));
	FilespecMap *c2 = filespecMapCopyWithValue(exactOnly, V(2));
	EXPECT_TRUE(c2->noSort);
	EXPECT_FALSE(c2->empty);
	EXPECT_FALSE(c2->hasMatchAll);
	expectMap(c2, {{"A.TXT", 2}});
	filespecMapDestroy(c2);
	filespecMapDestroy(exactOnly);

	FilespecMap *none = filespecMapCreate();
	FilespecMap *c3 = filespecMapCopyWithValue(none, V(2));
	EXPECT_TRUE(c3->empty);
	filespecMapDestroy(c3);
	filespecMapDestroy(none);
}

TEST(FilespecMap, SpecsBecomeRegularExpressions)
{
	struct Case {
		const char *spec;
		const char *re;
	} cases[] = {
		{"*.txt", "^.*\\.txt$"},
		{"data/(x)?",
			"^data[/\\\\]\\(x\\)."
			"$"},
		{"a\\b", "^a[/\\\\]b$"},
		{"", "^$"},
		{nullptr, "^$"},
	};
	for (const Case &c : cases) {
		char out[64];
		EXPECT_STREQ(filespecToRegex(c.spec, out, sizeof(out)), c.re) << (c.spec ? c.spec : "(null)");
	}
	EXPECT_TRUE(filespecAlwaysTrue());
}

// ---- Lists and trees -------------------------------------------------------------

struct TempFiles {
	std::string dir;
	TempFiles()
	{
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		char buf[MAX_PATH];
		static int serial;
		quick_sprintf(buf, sizeof(buf), "%sfilespec_%u_%d", tmp, (unsigned)GetCurrentProcessId(), ++serial);
		dir = buf;
		for (char &c : dir)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(dir.c_str(), nullptr);
	}
	~TempFiles() { deleteDirectoryTreeInternal(dir.c_str(), 1); }
	std::string write(const char *name, const char *text)
	{
		std::string path = dir + "/" + name;
		HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
		DWORD n = 0;
		WriteFile(h, text, (DWORD)strlen(text), &n, nullptr);
		CloseHandle(h);
		return path;
	}
};

class FilespecFiles : public testing::Test {
  protected:
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
	TempFiles files;
};

// Loaded specs are pooled texts, which may keep another case of the same
// text: they are compared folded (the matching ignores case anyway).
std::vector<std::string> specs(const FilespecList *list)
{
	std::vector<std::string> out;
	for (int i = 0; list && i < eaSize(&list->entries); i++) {
		std::string s = std::string(list->entries[i]->doInclude ? "+" : "-") + list->entries[i]->filespec;
		for (char &c : s)
			if (c >= 'A' && c <= 'Z')
				c += 32;
		out.push_back(s);
	}
	return out;
}

TEST_F(FilespecFiles, AListKeepsItsLinesInOrderAndTheFirstMatchDecides)
{
	FilespecList *list = filespecListLoad(
		files.write("l.txt", "Exclude: data/big/*\nInclude: data/big/keep.bin\nInclude: tools\\x.exe\nExclude: *.tmp\n")
			.c_str(),
		nullptr);
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(specs(list), (std::vector<std::string>{"-data/big/*", "+data/big/keep.bin", "+tools/x.exe", "-*.tmp"}));
	struct Case {
		const char *name;
		int excluded, included;
	} cases[] = {
		{"data/big/keep.bin", 1, 0}, // the earlier exclude line matches first
		{"data/big/a.bin", 1, 0},
		{"tools/x.exe", 0, 1},
		{"TOOLS\\X.EXE", 0, 1},
		{"a/b.tmp", 1, 0},
		{"other.txt", 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(filespecListIsExcluded(c.name, list), c.excluded);
		EXPECT_EQ(filespecListIsIncluded(c.name, list), c.included);
	}
	filespecListDestroy(list);
	EXPECT_FALSE(filespecListIsExcluded("a", nullptr));
	EXPECT_FALSE(filespecListIsIncluded("a", nullptr));
}

TEST_F(FilespecFiles, APrefixFiltersTheListAndALastIncludeAllGoes)
{
	struct Case {
		const char *text;
		const char *prefix;
		std::vector<std::string> want; // empty: the list loads as null
	} cases[] = {
		{"Exclude: data/a/*\nInclude: other/b\nExclude: *.bak\nInclude: DATA/c.txt\n", "data/",
			{"-a/*", "-*.bak", "+c.txt"}},
		{"Exclude: data/a\nInclude: *\n", nullptr, {"-data/a"}},
		{"Exclude: data/a\nInclude: *\n", "data/", {"-a"}},
		{"Include: *\nExclude: data/a\n", nullptr, {"+*", "-data/a"}},
		{"Include: other/a\nExclude: more/b\n", "data/", {}},
		{"Include: *\n", nullptr, {}},
		{"", nullptr, {}},
	};
	int i = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		char name[32];
		quick_sprintf(name, sizeof(name), "p%d.txt", i++);
		FilespecList *list = filespecListLoad(files.write(name, c.text).c_str(), c.prefix);
		if (c.want.empty()) {
			EXPECT_EQ(list, nullptr);
		} else {
			ASSERT_NE(list, nullptr);
			EXPECT_EQ(specs(list), c.want);
		}
		filespecListDestroy(list);
	}
	EXPECT_EQ(filespecListLoad((files.dir + "/missing.txt").c_str(), nullptr), nullptr);
}

TEST_F(FilespecFiles, ATreeAnswersLevelByLevel)
{
	FilespecTree *tree = filespecTreeLoad(
		files
			.write("t.txt",
				"Folder art\n\tIncl *.png\n\tExcl *\nEndFolder\nFolder code*\n\tFolder deep\n\t\tExcl x\n"
				"\tEndFolder\nEndFolder\nExcl bin\nIncl src\n")
			.c_str());
	ASSERT_NE(tree, nullptr);
	FilespecTree *art = filespecTreeCheck(tree, "art");
	ASSERT_NE(art, nullptr);
	ASSERT_GT((intptr_t)art, 2);
	EXPECT_EQ(utils_stricmp(art->filespec, "art"), 0);
	struct Case {
		const FilespecTree *level;
		const char *name;
		intptr_t want;
	} cases[] = {
		{tree, "bin", 1},
		{tree, "BIN", 1},
		{tree, "src", 2},
		{tree, "other", 0},
		{art, "a.png", 2},
		{art, "a.txt", 1},
		{nullptr, "x", 0},
		{FILESPEC_TREE_ALL_EXCLUDED, "x", 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ((intptr_t)filespecTreeCheck(c.level, c.name), c.want);
	}
	FilespecTree *code = filespecTreeCheck(tree, "codebase");
	ASSERT_GT((intptr_t)code, 2);
	FilespecTree *deep = filespecTreeCheck(code, "deep");
	ASSERT_GT((intptr_t)deep, 2);
	EXPECT_EQ((intptr_t)filespecTreeCheck(deep, "x"), 1);
	EXPECT_EQ((intptr_t)filespecTreeCheck(deep, "y"), 0);
	filespecTreeDestroy(tree);

	// A top level with one exclude line.
	FilespecTree *one = filespecTreeLoad(files.write("one.txt", "Excl bin\n").c_str());
	ASSERT_NE(one, nullptr);
	EXPECT_EQ((intptr_t)filespecTreeCheck(one, "bin"), 1);
	EXPECT_EQ((intptr_t)filespecTreeCheck(one, "src"), 0);
	filespecTreeDestroy(one);

	EXPECT_EQ(filespecTreeLoad(files.write("empty.txt", "\n").c_str()), nullptr);
	EXPECT_EQ(filespecTreeLoad((files.dir + "/missing.txt").c_str()), nullptr);
}

} // namespace
