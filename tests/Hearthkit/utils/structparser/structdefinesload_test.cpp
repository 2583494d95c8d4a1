// Enum keys read from data files, and enum message files.
#include "hk_test.h"
#include "hk_parserenv.h"
#include "hk_tempfiles.h"

#include <string.h>
#include <windows.h>

#include <string>

#include "ThreadManager.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "file.h"
#include "fileutil.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "structdefines.h"
#include "structdefinesload.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_string.h"

extern int giCurAutoRunStep;

namespace {

struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
	}
};
// Registered while statics are initialised, so hkParserTestSetUp runs once, before the first test.
// Googletest owns the object and deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// Writes the bytes as given and replaces an existing file, so the tests spell out their own \r\n.
// The share mode is 0, so nothing else can open the file until CloseHandle.
void writeFile(const std::string &path, const std::string &text)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	DWORD n = 0;
	WriteFile(h, text.data(), (DWORD)text.size(), &n, NULL);
	CloseHandle(h);
}

// One data directory with a "keys" folder.
struct DefineFiles : testing::Test {
	std::string root, data;
	// Taken when the fixture is constructed, before SetUp changes the global, so that TearDown can
	// put it back.
	int wasMakeBins = gbMakeDataBins;
	void SetUp() override
	{
		fileDataDirsResetForTest();
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		root = hkTestFolder("hk_defs_");
		// Drops the last character of the folder name, since the paths below add their own "/".
		root.pop_back();
		data = root + "/data";
		// A folder that cannot be made (a full disk) fails here, with the
		// system's reason, not later as a missing data directory.
		ASSERT_TRUE(CreateDirectoryA(data.c_str(), NULL) && CreateDirectoryA((data + "/keys").c_str(), NULL))
			<< data << ": error " << GetLastError();
		fileAddGameDataDirOverride(data.c_str());
		fileLoadDataDirs(0);
		gbMakeDataBins = 1;
	}
	void TearDown() override
	{
		gbMakeDataBins = wasMakeBins;
		fileDataDirsResetForTest();
		fileSetForceProductionMode(-1);
		cmdLineSetForTest(NULL);
		deleteDirectoryTree(root.c_str(), 1);
	}
	// A missing key reads as "(none)", because a std::string can't be built from a null pointer.
	std::string value(Define *d, const char *key)
	{
		const char *v = DefineLookup(d, key);
		return v ? v : "(none)";
	}
};

} // namespace

TEST_F(DefineFiles, KeysTakeNumbersInFileOrderAndDuplicatesUseThemUp)
{
	writeFile(data + "/keys/a.def", "Power Fire\r\nPower Ice\r\nPower Fire\r\n");
	Define *d = NULL;
	HkAssertRecorder rec;
	// Start 10 plus three lines gives 13. The second Fire uses up 12 but doesn't replace the
	// first, so Fire stays 10.
	EXPECT_EQ(DefineLoadFromFile(&d, "Power", "powers", "keys", ".def", "powers.bin", 10), 13);
	EXPECT_EQ(value(d, "Fire"), "10");
	EXPECT_EQ(value(d, "Ice"), "11");
	EXPECT_EQ(rec.contains("Duplicate powers Power Fire"), 1);
	// Another keyword reads the same table with its own column name; the
	// second load comes from the bin.
	writeFile(data + "/keys/b.flag", "Flag Red\r\nFlag Green\r\nFlag Blue\r\n");
	Define *f = NULL;
	// The result here is the next flag value, not a count: shift 30 plus three lines is 33, which
	// is 1 modulo 32, and 1 << 1 is 2.
	EXPECT_EQ(DefineLoadFlagsFromFile(&f, "Flag", "flags", "keys", ".flag", "flags.bin", 30), 2)
		<< "the shift is taken modulo 32";
	EXPECT_EQ(value(f, "Red"), std::to_string(1u << 30));
	EXPECT_EQ(value(f, "Green"), std::to_string(1u << 31));
	EXPECT_EQ(value(f, "Blue"), "1");
	Define *again = NULL;
	// Numbers are given afresh at this load: with a start of 0, Ice is 1, not the 11 of the first
	// load.
	EXPECT_EQ(DefineLoadFromFile(&again, "Power", "powers", "keys", ".def", "powers.bin", 0), 3);
	EXPECT_EQ(value(again, "Ice"), "1");
	EXPECT_EQ(parse_DefineKeys[2].name, nullptr) << "the column name is set for one load only";
	// No files: nothing is added.
	Define *none = NULL;
	EXPECT_EQ(DefineLoadFromFile(&none, "Power", "powers", "nothing", ".def", "none.bin", 5), 5);
	DefineDestroy(&d);
	DefineDestroy(&f);
	DefineDestroy(&again);
	DefineDestroy(&none);
}

TEST_F(DefineFiles, ReentryIsAnAssertion)
{
	writeFile(data + "/keys/a.def", "Power Fire\r\n");
	// Stands for a load in progress: the loader takes a column name that is already set as its
	// busy mark.
	parse_DefineKeys[2].name = "Busy";
	Define *d = NULL;
	{
		HkAssertRecorder rec;
		DefineLoadFromFile(&d, "Power", "powers", "keys", ".def", NULL, 0);
		EXPECT_TRUE(rec.raised("!parse_DefineKeys[2].name",
			"DefineLoadFromFile can't be called recursively or from multiple threads!"));
	}
	// The name is null again after the assertion, so the shared table is ready for the next load.
	EXPECT_EQ(parse_DefineKeys[2].name, nullptr);
	DefineDestroy(&d);
}

namespace {

StaticDefine sHues[] = {{DEFINE_INT, 0}, {"Red", 1}, {"Blue", 2}, {DEFINE_END, 0}};

} // namespace

TEST_F(DefineFiles, MessageFileOfAnEnum)
{
	StaticDefineRegisterNamed(sHues, "DumpHues");
	// The marker rows DEFINE_INT and DEFINE_END give no message, so two blocks are expected, in
	// table order.
	StaticDefineDumpMessages("DumpHues");
	std::string text = hkReadWholeFile((data + "/messages/StaticDefines/DumpHues.ms").c_str());
	EXPECT_EQ(text, "Message \r\n{\r\n"
					"\tMessageKey StaticDefine_DumpHues_Red\r\n"
					"\tScope StaticDefine/DumpHues\r\n"
					"\tDescription \"Human-readable name for Red, a kind of DumpHues\"\r\n"
					"\tDefaultString Red\r\n"
					"}\r\n"
					"Message \r\n{\r\n"
					"\tMessageKey StaticDefine_DumpHues_Blue\r\n"
					"\tScope StaticDefine/DumpHues\r\n"
					"\tDescription \"Human-readable name for Blue, a kind of DumpHues\"\r\n"
					"\tDefaultString Blue\r\n"
					"}\r\n");
	HkAssertRecorder rec;
	StaticDefineDumpMessages("NoSuchEnum");
	EXPECT_EQ(rec.contains("Unable to find StaticDefine NoSuchEnum."), 1);
}
