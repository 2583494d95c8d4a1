// Recursive name lists: files and folders by flags, '.' and '_' names, the
// stored forms.
#include "hk_test.h"

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "earray.h"
#include "fileutil2.h"

namespace {
// A small tree under the temporary folder, removed entry by entry.
struct ScanTree {
	std::string root;
	std::vector<std::string> files, folders;
	ScanTree()
	{
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		root = std::string(tmp) + "hk_scan_" + std::to_string(GetCurrentProcessId());
		std::replace(root.begin(), root.end(), '\\', '/');
		folder("");
		for (const char *f : {"sub", "sub/deeper", "_hidden", ".dot"})
			folder(f);
		for (const char *f : {"top.txt", "sub/mid.cfg", "sub/deeper/low.txt", "_hidden/skip.txt", ".dot/skip.txt", "sub/_under.txt"})
			file(f);
	}
	void folder(const std::string &rel)
	{
		CreateDirectoryA((root + (rel.empty() ? "" : "/" + rel)).c_str(), nullptr);
		folders.insert(folders.begin(), rel);
	}
	void file(const std::string &rel)
	{
		HANDLE h = CreateFileA((root + "/" + rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		CloseHandle(h);
		files.push_back(rel);
	}
	~ScanTree()
	{
		for (const std::string &f : files)
			DeleteFileA((root + "/" + f).c_str());
		for (const std::string &f : folders) // deepest first
			RemoveDirectoryA((root + (f.empty() ? "" : "/" + f)).c_str());
	}
};

std::vector<std::string> scan(const std::string &folder, int flags)
{
	char **names = fileScanDirRecurseNames(folder.c_str(), flags);
	std::vector<std::string> v(names, names + eaSize(&names));
	fileScanDirFreeNames(names);
	std::sort(v.begin(), v.end());
	return v;
}
} // namespace

TEST(FileUtil2, RecursiveNamesByFlags)
{
	Earray_InitSystem();
	ScanTree tree;
	const std::string &r = tree.root;
	typedef std::vector<std::string> Names;
	EXPECT_EQ(scan(r, 0x11), (Names{"low", "mid", "top"}));
	EXPECT_EQ(scan(r, 0x21), (Names{"low.txt", "mid.cfg", "top.txt"}));
	EXPECT_EQ(scan(r, 0x01), (Names{r + "/sub/deeper/low.txt", r + "/sub/mid.cfg", r + "/top.txt"}));
	EXPECT_EQ(scan(r + "/", 0x01).size(), 3u); // a trailing '/' is not doubled
	EXPECT_EQ(scan(r + "/", 0x01)[2], r + "/top.txt");
	EXPECT_EQ(scan(r, 0x25), (Names{"_under.txt", "low.txt", "mid.cfg", "skip.txt", "top.txt"}));
	EXPECT_EQ(scan(r, 0x62), (Names{"deeper/", "sub/"}));
	EXPECT_EQ(scan(r + "/nowhere", 0x11), Names{});
}
