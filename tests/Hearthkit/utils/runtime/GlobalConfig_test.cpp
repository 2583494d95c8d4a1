// The global configuration after start-up: its defaults, the product's
// set-up after them, the flag positions of its table, the further names of
// a column and the flag commands.
#include "GlobalConfig.h"
#include "GlobalConfig_h_ast.h"
#include "autorun.h"
#include "cmdread.h"
#include "estring.h"
#include "latelink.h"
#include "parsetable.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "tokenstore.h"
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// What the product's set-up saw and did.
int sSetupCalls;
int sSetupSawServerSaving;
int sSetupSawDXTQuality;

void productSetup(void)
{
	sSetupCalls++;
	sSetupSawServerSaving = gGlobalConfig.ServerSaving;
	sSetupSawDXTQuality = gGlobalConfig.DXTQuality;
	gGlobalConfig.MaxTeamUpGroupSize = 8;
}

struct GlobalConfigTest : testing::Test {
	static void SetUpTestSuite()
	{
		// Steps 0 to 2, then the product's set-up in place of the default,
		// then the rest of the start-up.
		hearthkitEarlyInit();
		hearthkitAutoRunStep0();
		hearthkitAutoRunStep1();
		hearthkitAutoRunStep2();
		const LateLinkInfo *ll = lateLinkFind("ProdSpecificGlobalConfigSetup");
		ASSERT_NE(ll, nullptr);
		*ll->impl = (void *)productSetup;
		hearthkitDoAutoRuns();
	}
};

int columnOf(const char *name)
{
	for (int i = 0; !ParseTableRowIsTerminator(&parse_GlobalConfig[i]); i++)
		if (parse_GlobalConfig[i].name && !strcmp(parse_GlobalConfig[i].name, name) &&
			!(parse_GlobalConfig[i].type & TOK_REDUNDANTNAME))
			return i;
	return -1;
}

} // namespace

TEST_F(GlobalConfigTest, StepThreeSetsTheDefaultsThenTheProductSetUpRuns)
{
	EXPECT_EQ(sSetupCalls, 1);
	EXPECT_EQ(sSetupSawServerSaving, 1);
	EXPECT_EQ(sSetupSawDXTQuality, 2);
	EXPECT_EQ(gGlobalConfig.MaxTeamUpGroupSize, 8); // the product's value stays

	EXPECT_EQ(gGlobalConfig.ServerSaving, 1u);
	EXPECT_EQ(gGlobalConfig.DXTQuality, 2);
	// clang-format off
	const struct {
		const char *name;
		float value;
	} kFloats[] = {
		{"FollowTargetEntityDistance", 0.5f}, {"rollover_distance", 3.0f}, {"rollover_display_time", 0.5f},
		{"rollover_pickup_time", 0.5f}, {"CharSelectionPortraitTextureFov", -1.0f},
		{"SpawnPointLoadingScreenDistSq", 40000.0f}, {"combatUpdateTimer", 0.1f}, {"maxServerFPS", 30.0f},
		{"DefaultTooltipDelay", 1.0f}, {"OffscreenIconCombineDistance", 0.0f}, {"UgcRewardOverrideTimeMinutes", 0.0f},
	};
	const struct {
		const char *name;
		int value;
	} kInts[] = {
		{"CharSelectionHeadshotWidth", 128}, {"CharSelectionHeadshotHeight", 128},
		{"UGCProjectNoPlayDaysBeforeNoRepublish", 30}, {"MinNameLength", 3}, {"MaxNameLength", 50},
		{"MaxHideShowCollisionTris", 2000}, {"uBeaconizerJumpHeight", 20}, {"DXTQuality", 2},
		{"TargetDual", 0}, {"MinimumTeamLevel", 0}, {"NoUGCRewardsInPreview", 0}, {"CCGetPointsLeft", 0},
	};
	// clang-format on
	for (const auto &f : kFloats) {
		SCOPED_TRACE(f.name);
		int c = columnOf(f.name);
		ASSERT_GE(c, 0);
		float got;
		memcpy(&got, (const char *)&gGlobalConfig + parse_GlobalConfig[c].storeoffset, sizeof(got));
		EXPECT_EQ(got, f.value); // bit for bit: the encoded default is exact
	}
	for (const auto &i : kInts) {
		SCOPED_TRACE(i.name);
		int c = columnOf(i.name);
		ASSERT_GE(c, 0);
		EXPECT_EQ(TokenStoreGetIntAuto(parse_GlobalConfig, c, &gGlobalConfig, 0, nullptr), i.value);
	}
	EXPECT_EQ(gGlobalConfig.LevelingNumericItem, nullptr);
	EXPECT_EQ(gGlobalConfig.MicrotransactionDefaultCurrency, nullptr);
}

TEST_F(GlobalConfigTest, EveryFlagHasItsOwnBitInItsGroupsWords)
{
	// A group of flags fills consecutive bits from its first word; each
	// integer field ends a group.
	const size_t groupStart[] = {0, offsetof(GlobalConfig, TargetDual) + 4,
		offsetof(GlobalConfig, AddRelatedOpenMissionsToPersonalMissionHelper) + 4,
		offsetof(GlobalConfig, StoreKeybindsPerProfile) + 4};
	const size_t groupEnd[] = {offsetof(GlobalConfig, TargetDual),
		offsetof(GlobalConfig, AddRelatedOpenMissionsToPersonalMissionHelper),
		offsetof(GlobalConfig, StoreKeybindsPerProfile), offsetof(GlobalConfig, uBuyBackCountOverride)};
	const int groupFlags[] = {86, 14, 54, 80};
	int group = -1, k = 0, flags = 0;
	int prevType = -1;
	for (int c = 0; !ParseTableRowIsTerminator(&parse_GlobalConfig[c]); c++) {
		const ParseTable *row = &parse_GlobalConfig[c];
		int type = (int)TOK_GET_TYPE(row->type);
		if (type != TOK_BIT) {
			prevType = type;
			continue;
		}
		if (prevType != TOK_BIT) {
			if (group >= 0) {
				EXPECT_EQ(k, groupFlags[group]) << group;
			}
			group++;
			k = 0;
		}
		prevType = type;
		SCOPED_TRACE(row->name);
		ASSERT_LT(group, 4);
		alignas(8) uint32_t words[sizeof(GlobalConfig) / 4 + 1] = {};
		TokenStoreSetBit(parse_GlobalConfig, c, words, 1);
		size_t word = groupStart[group] / 4 + (size_t)k / 32;
		ASSERT_LT(word * 4, groupEnd[group]);
		for (size_t w = 0; w < sizeof(words) / 4; w++) {
			EXPECT_EQ(words[w], w == word ? 1u << (k % 32) : 0u) << w;
		}
		EXPECT_EQ(TokenStoreGetBit(parse_GlobalConfig, c, words), 1u);
		k++;
		flags++;
	}
	EXPECT_EQ(group, 3);
	EXPECT_EQ(k, groupFlags[3]);
	EXPECT_EQ(flags, 234);
}

TEST_F(GlobalConfigTest, OnlyServerSavingIsOnAfterStartUp)
{
	for (int c = 0; !ParseTableRowIsTerminator(&parse_GlobalConfig[c]); c++) {
		if (TOK_GET_TYPE(parse_GlobalConfig[c].type) != TOK_BIT)
			continue;
		SCOPED_TRACE(parse_GlobalConfig[c].name);
		EXPECT_EQ(TokenStoreGetBit(parse_GlobalConfig, c, &gGlobalConfig),
			strcmp(parse_GlobalConfig[c].name, "ServerSaving") ? 0u : 1u);
	}
}

TEST_F(GlobalConfigTest, TheCurrencyReadsUnderEveryNameAndWritesUnderItsOwn)
{
	for (const char *name :
		{"MicrotransactionDefaultCurrency", "MicrotransactionCurrency", "MTCurrency", "DefaultCurrency"}) {
		SCOPED_TRACE(name);
		GlobalConfig *c = (GlobalConfig *)StructCreate(parse_GlobalConfig);
		std::string text = std::string("{\r\n\t") + name + " Gold\r\n}\r\n";
		ASSERT_EQ(ParserReadText(text.c_str(), parse_GlobalConfig, c, 0, "config", __FUNCTION__, __LINE__), 1);
		ASSERT_NE(c->MicrotransactionDefaultCurrency, nullptr);
		EXPECT_STREQ(c->MicrotransactionDefaultCurrency, "Gold");
		char *out = nullptr;
		ParserWriteText(&out, parse_GlobalConfig, c, 0, 0, 0, 0, 0, nullptr);
		std::string written = out ? out : "";
		estrDestroy(&out);
		EXPECT_NE(written.find("\tMicrotransactionDefaultCurrency Gold\r\n"), std::string::npos) << written;
		EXPECT_EQ(written.find("Currency"), written.rfind("Currency")) << written; // one row written
		StructDestroy(parse_GlobalConfig, c);
	}
}

TEST_F(GlobalConfigTest, TheFlagCommandsSetAndClearTheirFlag)
{
	struct Flag {
		const char *command;
		uint32_t (*get)(void);
	};
	// clang-format off
	const Flag kFlags[] = {
		{"ServerSaving", [] { return (uint32_t)gGlobalConfig.ServerSaving; }},
		{"NewAnimationSystem", [] { return (uint32_t)gGlobalConfig.NewAnimationSystem; }},
		{"UseMovementGraphs", [] { return (uint32_t)gGlobalConfig.UseMovementGraphs; }},
		{"UseTybMovementAndAnimationOptions", [] { return (uint32_t)gGlobalConfig.UseTybMovementAndAnimationOptions; }},
		{"UseXelMovementAndAnimationOptions", [] { return (uint32_t)gGlobalConfig.UseXelMovementAndAnimationOptions; }},
	};
	// clang-format on
	GlobalConfig saved = gGlobalConfig;
	for (const Flag &f : kFlags) {
		SCOPED_TRACE(f.command);
		// Early command-line commands.
		Cmd *cmd = cmdListFindCmd(&gEarlyCmdList, f.command);
		ASSERT_NE(cmd, nullptr);
		EXPECT_EQ(cmd->access_level, 0);
		EXPECT_EQ(cmd->flags, CMDF_COMMANDLINE | CMDF_EARLY_CMD_LINE | CMDF_CMD_LINE_ONLY);
		EXPECT_NE(cmd->handler, nullptr);
		// A level-0 caller may run it from the command line; any nonzero value
		// sets the flag.
		const struct {
			const char *arg;
			uint32_t flag;
		} kSteps[] = {{"0", 0}, {"1", 1}, {"0", 0}, {"7", 1}, {"-1", 1}, {"0", 0}};
		for (const auto &s : kSteps) {
			std::string text = std::string(f.command) + " " + s.arg;
			char *out = nullptr;
			CmdContext context;
			memset(&context, 0, sizeof(context));
			context.output_msg = &out;
			context.eHowCalled = CMD_CONTEXT_HOWCALLED_EARLY_COMMANDLINE;
			EXPECT_TRUE(cmdRead(&gEarlyCmdList, text.c_str(), &context)) << text << ": " << (out ? out : "");
			estrDestroy(&out);
			EXPECT_EQ(f.get(), s.flag) << text;
		}
		// Nothing else changes.
		GlobalConfig now = gGlobalConfig;
		now.ServerSaving = saved.ServerSaving;
		now.NewAnimationSystem = saved.NewAnimationSystem;
		now.UseMovementGraphs = saved.UseMovementGraphs;
		now.UseTybMovementAndAnimationOptions = saved.UseTybMovementAndAnimationOptions;
		now.UseXelMovementAndAnimationOptions = saved.UseXelMovementAndAnimationOptions;
		EXPECT_EQ(memcmp(&now, &saved, sizeof(now)), 0);
	}
	gGlobalConfig.ServerSaving = 1;
}
