// File version lists: names normalised on set and find, the saved lines.
#include "hk_test.h"

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "FileVersionList.h"
#include "autorun.h"
#include "earray.h"
#include "hk_readall.h"

namespace {
struct FvlEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new FvlEnv);
} // namespace

TEST(FileVersionList, SetFindAndSave)
{
	SavedFileVersionList *list = fileVersionListCreate();
	SavedFileVersion *a = fileVersionListSet(list, "defs\\items//a.def", 100, 2, 3, 4, 5, 6);
	ASSERT_NE(a, nullptr);
	EXPECT_STREQ(a->filename, "defs/items/a.def");
	struct {
		const char *name;
		bool found;
	} cases[] = {{"defs/items/a.def", true}, {"defs\\items\\a.def", true}, {"defs//items/a.def", true},
		{"DEFS/items/A.def", true}, {"defs/items/b.def", false}};
	for (const auto &c : cases)
		EXPECT_EQ(fileVersionListFind(list, c.name) == a, c.found) << c.name;
	EXPECT_EQ(fileVersionListSet(list, "defs/items/a.def", -7, 0, 0, 0, 0, 1), a); // updated in place
	fileVersionListSet(list, "b.txt", 9, 8, 7, 6, 5, 4);
	EXPECT_EQ(eaSize(&list->versions), 2);

	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	std::string path = std::string(tmp) + "hk_fvl_" + std::to_string(GetCurrentProcessId()) + "/list.txt";
	for (char &c : path)
		if (c == '\\')
			c = '/';
	ASSERT_TRUE(fileVersionListSave(list, path.c_str()));
	std::string text = hkReadWholeFile(path.c_str());
	text.erase(std::remove(text.begin(), text.end(), '\r'), text.end()); // text mode may end lines with CR LF
	// The list is indexed by name: saved in name order.
	EXPECT_EQ(text, "b.txt\t9\t8\t7\t6\t5\t4\ndefs/items/a.def\t-7\t0\t0\t0\t0\t1\n");
	DeleteFileA(path.c_str());
	RemoveDirectoryA(path.substr(0, path.rfind('/')).c_str());
	fileVersionListDestroy(list);
}

namespace {
std::string tempFolder(const char *tag)
{
	char tmp[MAX_PATH];
	GetTempPathA(sizeof(tmp), tmp);
	std::string dir = std::string(tmp) + "hk_fvl_" + tag + std::to_string(GetCurrentProcessId()) + "/";
	for (char &c : dir)
		if (c == '\\')
			c = '/';
	CreateDirectoryA(dir.c_str(), nullptr);
	return dir;
}

void writeBytes(const std::string &path, const std::string &bytes)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
	DWORD n = 0;
	if (!bytes.empty())
		WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
	CloseHandle(h);
}

uint32_t wordAt(const std::string &s, size_t at)
{
	return (uint32_t)(uint8_t)s[at] | ((uint32_t)(uint8_t)s[at + 1] << 8) | ((uint32_t)(uint8_t)s[at + 2] << 16) |
		((uint32_t)(uint8_t)s[at + 3] << 24);
}
} // namespace

TEST(FileVersionList, LoadStopsAtAMalformedLineAndKeepsWhatItRead)
{
	std::string dir = tempFolder("load");
	struct Case {
		const char *what, *text;
		bool ok;
		std::vector<std::string> names;
	} cases[] = {
		{"whole lines", "# saved\na.def\t1\t2\t3\t4\t5\t6\n#\nb/c.def\t-1\t0\t0\t0\t0\t9\n", true, {"a.def", "b/c.def"}},
		{"no final newline", "a.def\t1\t2\t3\t4\t5\t6\nb.def\t1\t2\t3\t4\t5\t6", false, {"a.def"}},
		{"a letter for a number", "a.def\t1\t2\t3\t4\t5\t6\nb.def\t1\tx\t3\t4\t5\t6\nc.def\t1\t2\t3\t4\t5\t6\n", false,
			{"a.def"}},
		{"a missing number", "a.def\t1\t2\t3\t4\t5\n", false, {}},
		{"no tab at all", "a.def\n", false, {}},
		{"empty file", "", true, {}},
	};
	for (const Case &c : cases) {
		std::string path = dir + "list.txt";
		writeBytes(path, c.text);
		SavedFileVersionList *list = fileVersionListCreate();
		EXPECT_EQ(fileVersionListLoad(list, path.c_str()) != 0, c.ok) << c.what;
		std::vector<std::string> names;
		for (int i = 0; i < eaSize(&list->versions); i++)
			names.push_back(list->versions[i]->filename);
		EXPECT_EQ(names, c.names) << c.what;
		fileVersionListDestroy(list);
	}
	SavedFileVersionList *list = fileVersionListCreate();
	EXPECT_FALSE(fileVersionListLoad(list, (dir + "missing.txt").c_str()));

	// A saved list reads back whole, numbers and all; remove drops one entry.
	fileVersionListSet(list, "x/one.bin", -5, 100, 0x7fffffff, 16, -2147483647 - 1, 3);
	fileVersionListSet(list, "x\\two.bin", 1, 2, 3, 4, 5, 6);
	ASSERT_TRUE(fileVersionListSave(list, (dir + "saved.txt").c_str()));
	SavedFileVersionList *back = fileVersionListCreate();
	EXPECT_TRUE(fileVersionListLoad(back, (dir + "saved.txt").c_str()));
	SavedFileVersion *one = fileVersionListFind(back, "x/one.bin");
	ASSERT_NE(one, nullptr);
	EXPECT_EQ(one->modified, -5);
	EXPECT_EQ(one->checksum, 0x7fffffff);
	EXPECT_EQ(one->header_checksum, -2147483647 - 1);
	EXPECT_EQ(one->flags, 3);
	fileVersionListRemove(back, "X//one.bin");
	EXPECT_EQ(fileVersionListFind(back, "x/one.bin"), nullptr);
	EXPECT_NE(fileVersionListFind(back, "x/two.bin"), nullptr);
	fileVersionListRemove(back, "not/there");
	EXPECT_EQ(eaSize(&back->versions), 1);
	fileVersionListDestroy(back);
	fileVersionListDestroy(list);
	DeleteFileA((dir + "list.txt").c_str());
	DeleteFileA((dir + "saved.txt").c_str());
	RemoveDirectoryA(dir.c_str());
}

TEST(FileVersionList, AppendedFolderLayoutAndFooter)
{
	std::string dir = tempFolder("append");
	writeBytes(dir + "base.exe", "MZbase");
	CreateDirectoryA((dir + "payload").c_str(), nullptr);
	CreateDirectoryA((dir + "payload/sub").c_str(), nullptr);
	writeBytes(dir + "payload/sub/b.txt", "bee");
	CreateDirectoryA((dir + "empty").c_str(), nullptr);

	// An empty folder: the base, the trailer and a footer for no files.
	std::string out = dir + "out/empty.exe";
	EXPECT_EQ(fileAppendFolder((dir + "base.exe").c_str(), out.c_str(), (dir + "empty//").c_str(), "TRAIL"), 0);
	std::string bytes = hkReadWholeFile(out.c_str());
	ASSERT_EQ(bytes.size(), 6u + 5u + 24u);
	EXPECT_EQ(bytes.substr(0, 11), "MZbaseTRAIL");
	const uint32_t footer[6] = {0x10661973u, 0x17761492u, 0, 5, 6, 0};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(wordAt(bytes, bytes.size() - 24 + 4 * i), footer[i]) << "footer word " << i;

	// One file: its name relative to the folder, its size and its bytes.
	out = dir + "out/one.exe";
	EXPECT_EQ(fileAppendFolder((dir + "base.exe").c_str(), out.c_str(), (dir + "payload").c_str(), nullptr), 1);
	bytes = hkReadWholeFile(out.c_str());
	std::string expect = "MZbase";
	expect += std::string("\x09\0\0\0", 4) + "sub/b.txt" + std::string("\x03\0\0\0", 4) + "bee";
	ASSERT_EQ(bytes.size(), expect.size() + 24);
	EXPECT_EQ(bytes.substr(0, expect.size()), expect);
	EXPECT_EQ(wordAt(bytes, bytes.size() - 16), 1u);
	EXPECT_EQ(wordAt(bytes, bytes.size() - 12), 0u) << "no trailer";
	EXPECT_EQ(wordAt(bytes, bytes.size() - 8), 6u);

	EXPECT_EQ(fileAppendFolder((dir + "nobase.exe").c_str(), out.c_str(), (dir + "payload").c_str(), nullptr), -1);
	for (const char *f : {"out/empty.exe", "out/one.exe", "payload/sub/b.txt", "base.exe"})
		DeleteFileA((dir + f).c_str());
	for (const char *d : {"out", "payload/sub", "payload", "empty", ""})
		RemoveDirectoryA((dir + d).c_str());
}

TEST(FileVersionList, ProjectFileBodiesOfMatchingFilesAreReplaced)
{
	std::string dir = tempFolder("proj");
	const char *project =
		"<Files>\r\n"
		"<File RelativePath=\"src\\main.cpp\">\r\n<FileConfiguration Name=\"Debug\"/>\r\n</File>\r\n"
		"<File RelativePath=\"src\\main.H\" >\r\n<Old/>\r\n</File>\r\n"
		"<File RelativePath=\"inc\\x.h\"></File>\r\n"
		"</Files>\r\n";
	CreateDirectoryA((dir + "sub").c_str(), nullptr);
	writeBytes(dir + "sub/game.VCPROJ", project);
	writeBytes(dir + "sub/notes.txt", project);
	char **suffixes = nullptr;
	eaPush(&suffixes, (char *)".h");
	projFilesReplaceFileBlocks("<New/>", suffixes, dir.c_str());
	EXPECT_EQ(hkReadWholeFile((dir + "sub/game.VCPROJ").c_str()),
		"<Files>\r\n"
		"<File RelativePath=\"src\\main.cpp\">\r\n<FileConfiguration Name=\"Debug\"/>\r\n</File>\r\n"
		"<File RelativePath=\"src\\main.H\" ><New/></File>\r\n"
		"<File RelativePath=\"inc\\x.h\"><New/></File>\r\n"
		"</Files>\r\n");
	EXPECT_EQ(hkReadWholeFile((dir + "sub/notes.txt").c_str()), project) << "only project files";
	projFileReplaceFileBlocks("<New/>", suffixes, (dir + "missing.vcproj").c_str());
	EXPECT_EQ(GetFileAttributesA((dir + "missing.vcproj").c_str()), INVALID_FILE_ATTRIBUTES);
	eaDestroy(&suffixes);
	DeleteFileA((dir + "sub/game.VCPROJ").c_str());
	DeleteFileA((dir + "sub/notes.txt").c_str());
	RemoveDirectoryA((dir + "sub").c_str());
	RemoveDirectoryA(dir.c_str());
}
