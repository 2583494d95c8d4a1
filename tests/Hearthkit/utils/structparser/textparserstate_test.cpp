// The load state record and its files-read list.
#include "hk_test.h"

#include <string.h>

#include "earray.h"
#include "textparserstate.h"

namespace {

struct StateEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new StateEnv);

} // namespace

TEST(TextParserState, InitAndTheFilesReadList)
{
	TextParserState state;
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
	EXPECT_EQ((uint32_t)FileListFind(state.filesRead, "defs/b.def")->date, FILELIST_CHECKSUM_BIT);
	TextParserState_Destroy(&state);
	EXPECT_EQ(state.filesRead, nullptr);
}
