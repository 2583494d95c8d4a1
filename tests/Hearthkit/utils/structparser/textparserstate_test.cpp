// The load state record and its files-read list.
#include "hk_test.h"

#include <string.h>

#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "textparserbinary.h"
#include "textparserstate.h"

namespace {

// Checks the load state record from Init to Destroy, with the helpers around it: the files-read
// list, file patterns, shared memory names, flag texts and dependency values. Earrays are set up
// once before the tests because the pattern list uses them. Some of what is tested is global,
// namely the dependency values and the force settings, so those tests either use a name of their
// own or put the setting back.
struct StateEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new StateEnv);

} // namespace

TEST(TextParserState, InitAndTheFilesReadList)
{
	TextParserState state;
	// Filled with a non-zero pattern so that a field Init fails to set shows up as rubbish instead
	// of passing as zero.
	memset(&state, 0x5A, sizeof(state));
	TextParserState_Init(&state);
	EXPECT_EQ(state.success, 1);
	EXPECT_EQ(state.filesRead, nullptr);
	EXPECT_EQ(state.flags, 0u);
	ParserAddFileToLoadList(&state, "defs/a.def"); // no list kept: nothing
	ParserAddFileToLoadList(nullptr, "defs/a.def");
	state.filesRead = FileListCreate();
	ParserAddFileToLoadList(&state, "defs/a.def");
	state.flags = PARSER_USE_CRCS;
	ParserAddFileToLoadList(&state, "defs/b.def");
	ASSERT_EQ(FileListGetCount(state.filesRead), 2);
	EXPECT_EQ(FileListFind(state.filesRead, "defs/a.def")->date, 0); // missing file: time 0
	// With PARSER_USE_CRCS the date field carries a checksum and its marker bit; for a missing
	// file just the marker remains.
	EXPECT_EQ((uint32_t)FileListFind(state.filesRead, "defs/b.def")->date, FILELIST_CHECKSUM_BIT);
	TextParserState_Destroy(&state);
	EXPECT_EQ(state.filesRead, nullptr);
}

TEST(TextParserState, FileSpecPatternsDirectoriesOutermost)
{
	char **patterns = NULL;
	// Two folders times two patterns give four entries. Slashes at the ends of a folder and a
	// leading one on a name are dropped, and an extension alone gets a star: ".txt" becomes
	// "*.txt".
	ParserMakeFileSpecList("/defs/a/;defs/b/", ".txt;\\single.def", &patterns);
	ASSERT_EQ(eaSize(&patterns), 4);
	EXPECT_STREQ(patterns[0], "defs/a/*.txt");
	EXPECT_STREQ(patterns[1], "defs/a/single.def");
	EXPECT_STREQ(patterns[2], "defs/b/*.txt");
	EXPECT_STREQ(patterns[3], "defs/b/single.def");
	// The strings are separate blocks from the array, so they are freed first.
	for (char *p : std::vector<char *>(patterns, patterns + eaSize(&patterns)))
		memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&patterns);
}

TEST(TextParserState, SharedMemoryNamesAndFlagTexts)
{
	struct {
		// The name is cut at the first dot, not the last: powers.def.bin gives SM_powers.
		const char *file, *name;
	} names[] = {{"powers.def.bin", "SM_powers"}, {"noext", "SM_noext"}, {"", "SM_"}};
	for (auto &c : names) {
		char *out = NULL;
		ParserGetSharedMemoryName(c.file, &out);
		EXPECT_STREQ(out, c.name);
		estrDestroy(&out);
	}
	EXPECT_STREQ(ParserLoadFlagsToString(PARSER_INCLUDEHIDDEN | PARSER_USE_CRCS | 0x40000000u),
		"INCLUDEHIDDEN | USE_CRCS");
	EXPECT_STREQ(ParserLoadFlagsToString(0), "");
}

TEST(TextParserState, DependencyValuesAndTheErrorMark)
{
	HkAssertRecorder rec;
	ParserBinRegisterDepValue("stateTestValue", 3);
	ParserBinRegisterDepValue("stateTestValue", 3); // the same value again: nothing
	EXPECT_EQ(rec.count(), 0);
	// The lookup ignores case, as the lower-case spelling finds the value.
	EXPECT_EQ(ParserGetDependencyValue(DEPTYPE_VALUE, "statetestvalue"), 3u);
	ParserBinRegisterDepValue("stateTestValue", 4);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "Can't register two values for same dependency name stateTestValue");
	ParserBinRegisterDepValue("hasErrorsDepValue", 1);
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 2);
	EXPECT_STREQ(rec.last().msg, "Can't use special error name as name");

	TextParserState state;
	TextParserState_Init(&state);
	ParserAddHasErrorsDependency(&state);
	EXPECT_EQ(state.success, 0);
	DependencyEntry *e = DependencyListFindEntry(&state.depList, DEPTYPE_VALUE, "HasErrorsDepValue");
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->value, 1u);
	TextParserState_Destroy(&state);
	EXPECT_EQ(state.depList, nullptr);
}

TEST(TextParserState, InitCopiesTheForceSettings)
{
	ParserSetForceBinCreate(1);
	ForceBinCreateDoesntForceTextFileReading = 1;
	TextParserState state;
	TextParserState_Init(&state);
	EXPECT_EQ(state.forceBinCreate, 1);
	EXPECT_EQ(state.forceBinCreateNoText, 1);
	// These settings are global, so they are cleared again for the tests that follow; the state
	// has its own copies by now.
	ParserSetForceBinCreate(0);
	ForceBinCreateDoesntForceTextFileReading = 0;
	TextParserState_Destroy(&state);
}
