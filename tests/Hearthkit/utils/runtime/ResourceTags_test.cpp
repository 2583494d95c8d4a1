// Resource tags: the sorted tag-name lists of the dictionaries and their
// load from ".tagnames" files.
#include "hk_test.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"

#include <string>
#include <vector>

#include <windows.h>

#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceTags.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "file.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "printsink.h"
#include "textparser.h"
#include "timing.h"

namespace {

// Checks that tag names, added one at a time or loaded from text files, end up in one sorted list
// per dictionary, and that a faulty entry is reported while its neighbours still load. The
// auto-runs happen once, before the first test. A TagFiles test then gets a private data
// directory, fills it through put and block, calls ResourceTagsLoad and reads the lists back with
// names. Reports land in an HkAssertRecorder and printed text in gPrinted.
struct TagsEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new TagsEnv);

std::vector<std::string> names(const char *dict)
{
	// The strings are copied, so the result can be compared after the dictionary changes. A
	// dictionary without tags gives an empty vector.
	char **list = resDictGetTagNames(dict);
	return std::vector<std::string>(list, list + eaSize(&list));
}

// A data directory of its own in development mode, text read (bins made),
// and two fresh dictionaries "RtA<n>" and "RtB<n>".
struct TagFiles : testing::Test {
	std::string root, data, a, b;
	int wasMakeBins = 0;
	void SetUp() override
	{
		// Saved before it is changed, because the flag is global and TearDown has to put it back.
		wasMakeBins = gbMakeDataBins;
		gbMakeDataBins = 1;
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		char tmp[MAX_PATH];
		GetTempPathA(MAX_PATH, tmp);
		static int count;
		std::string n = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(count);
		root = hkForwardSlashes(tmp) + "hk_rtags_" + n;
		data = root + "/data";
		// Clears what an earlier run with the same process id may have left behind. The x in the
		// next call is a file name, of which just the parent directories are wanted.
		deleteDirectoryTree(root.c_str(), 1);
		makeDirectoriesForFile((data + "/defs/config/x").c_str());
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
		a = "RtA" + std::to_string(count);
		// Incremented last, so the directory and both dictionaries of one test share a number and
		// the next test gets new names.
		b = "RtB" + std::to_string(count++);
		resRegisterInfoOnlyDictionary(a.c_str(), "Test", __FILE__, __LINE__);
		resRegisterInfoOnlyDictionary(b.c_str(), "Test", __FILE__, __LINE__);
		// Emptied after the set-up, so a test sees what is printed from here on.
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	void TearDown() override
	{
		printfSetHook(nullptr);
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
		deleteDirectoryTree(root.c_str(), 1);
		gbMakeDataBins = wasMakeBins;
	}
	void put(const std::string &rel, const std::string &text) { hkWriteBytes(data + "/" + rel, text); }
	// Gives the text of one dictionary's entry: the TagsFor line, an opening brace, one tabbed and
	// quoted Tag line per name, and a closing brace, with CRLF line ends.
	std::string block(const std::string &dict, std::vector<const char *> tags)
	{
		std::string s = "TagsFor " + dict + "\r\n{\r\n";
		for (const char *t : tags)
			s += std::string("\tTag \"") + t + "\"\r\n";
		return s + "}\r\n";
	}
};

} // namespace

TEST(ResourceTags, NamesStaySortedWithoutDuplicates)
{
	resRegisterInfoOnlyDictionary("RtSorted", "Test", __FILE__, __LINE__);
	EXPECT_EQ(names("RtSorted"), std::vector<std::string>{});
	// Seven adds leave four names. Case is ignored both for sorting and for finding duplicates,
	// and the spelling added first stays: Fire outlives FIRE and fire, ice outlives ICE.
	for (const char *t : {"Fire", "ice", "FIRE", "Air", "earth", "ICE", "fire"})
		resDictAddTagName("RtSorted", t);
	EXPECT_EQ(names("RtSorted"), (std::vector<std::string>{"Air", "earth", "Fire", "ice"}));
	resDictAddTagName("RtNoSuchDictionary", "Fire"); // nothing happens
	EXPECT_EQ(resDictGetTagNames("RtNoSuchDictionary"), nullptr);
}

TEST_F(TagFiles, FilesMergeAndBadTagsAreReportedWithTheirFile)
{
	put("defs/config/one.tagnames", block(a, {"Fire", "Water", "bad tag", "Ice"}) + block("RtNowhere", {"X"}));
	put("defs/config/two.tagnames", block(a, {"FIRE", "Earth", "a,b"}) + block(b, {"Only"}));
	HkAssertRecorder rec;
	ResourceTagsLoad();
	EXPECT_EQ(names(a.c_str()), (std::vector<std::string>{"Earth", "Fire", "Ice", "Water"}));
	EXPECT_EQ(names(b.c_str()), (std::vector<std::string>{"Only"}));
	// One report each for the space in "bad tag", the comma in "a,b" and the dictionary RtNowhere.
	// FIRE in the second file merges with Fire without a report.
	EXPECT_EQ(rec.errors(), 3);
	EXPECT_EQ(rec.contains(("Tag bad tag listed for dictionary '" + a + "' has invalid character ' '").c_str()), 1);
	EXPECT_EQ(rec.contains(("Tag a,b listed for dictionary '" + a + "' has invalid character ','").c_str()), 1);
	EXPECT_EQ(rec.contains("Tags listed for nonexistent dictionary '"), 1);
	for (int i = 0; i < rec.count(); i++)
		EXPECT_NE(strstr(rec.at(i).datafile, ".tagnames"), nullptr) << rec.at(i).text;
	const std::string &out = gPrinted;
	EXPECT_NE(out.find("Loading ResourceTags..."), std::string::npos) << out;
	EXPECT_NE(out.find("done."), std::string::npos) << out;
}

TEST_F(TagFiles, NoFilesLeaveEmptyLists)
{
	HkAssertRecorder rec;
	ResourceTagsLoad();
	EXPECT_EQ(rec.errors(), 0);
	EXPECT_EQ(names(a.c_str()), std::vector<std::string>{});
}
