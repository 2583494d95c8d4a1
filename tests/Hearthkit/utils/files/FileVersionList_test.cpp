// File version lists: names normalised on set and find, the saved lines.
#include "hk_test.h"

#include <algorithm>
#include <string>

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
	EXPECT_EQ(text, "defs/items/a.def\t-7\t0\t0\t0\t0\t1\nb.txt\t9\t8\t7\t6\t5\t4\n");
	DeleteFileA(path.c_str());
	RemoveDirectoryA(path.substr(0, path.rfind('/')).c_str());
	fileVersionListDestroy(list);
}
