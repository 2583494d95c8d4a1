// Container ids under the process's base and maximum: new ids start above
// the base, given ids raise the last id only inside the range, the id alert
// comes at three quarters once per window and type, a store without id
// limits ignores all of it, and only the first setting holds. (Its own
// program: the setting lasts for the process.)
#include "hk_test.h"
#include "hk_startup.h"
#include "hk_parserenv.h"
#include "hk_asserthook.h"

#include <stddef.h>

#include "GlobalTypes.h"
#include "objContainer.h"
#include "objSchema.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparser.h"

namespace {

struct Unit {
	int id;
};
// clang-format off
ParseTable parse_IdUnit[] = {
	{ "IdUnit", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Unit), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY, offsetof(Unit, id), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		ParserSetTableInfoEx(parse_IdUnit, sizeof(Unit), "IdUnit", NULL, __FILE__, 0);
		for (GlobalType t : {GLOBALTYPE_TEAM, GLOBALTYPE_GUILD, GLOBALTYPE_AUCTIONLOT})
			objRegisterNativeSchema(t, parse_IdUnit, NULL, NULL, NULL, NULL, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

Container *addWithID(GlobalType type, int id)
{
	Unit *u = (Unit *)StructCreate(parse_IdUnit);
	u->id = id;
	return objAddExistingContainerToRepository(type, (uint32_t)id, u);
}

} // namespace

TEST(ContainerIDs, BaseMaximumAlertAndStoresWithoutLimits)
{
	SetBaseContainerIDs(1000, 2000);
	SetBaseContainerIDs(5, 10); // the first setting holds
	EXPECT_EQ(objGetBaseContainerID(), 1000u);
	EXPECT_EQ(objGetMaxContainerID(), 2000u);

	ContainerStore *team = objGetOrCreateContainerStore(GLOBALTYPE_TEAM);
	ASSERT_NE(team, nullptr);
	EXPECT_EQ(objGetNewContainerID(team), 1001u);

	struct {
		uint32_t id;
		bool inRange;
	} range[] = {{0, false}, {999, false}, {1000, true}, {1500, true}, {2000, true}, {2001, false}, {0xFFFFFFFFu, false}};
	for (const auto &r : range)
		EXPECT_EQ(objContainerIDInRange(team, r.id) != 0, r.inRange) << r.id;

	// A given id inside the range raises the last id; one outside does not.
	ASSERT_NE(addWithID(GLOBALTYPE_TEAM, 1500), nullptr);
	EXPECT_EQ(objGetNewContainerID(team), 1501u);
	ASSERT_NE(addWithID(GLOBALTYPE_TEAM, 5000), nullptr);
	EXPECT_EQ(objGetNewContainerID(team), 1502u);

	// The alert from 1750 (1000 + 3 x 250) on, once per window and type.
	HkAssertRecorder rec;
	ASSERT_NE(addWithID(GLOBALTYPE_TEAM, 1748), nullptr);
	EXPECT_EQ(objGetNewContainerID(team), 1749u);
	EXPECT_EQ(rec.contains("within 25% of the maximum id"), 0);
	EXPECT_EQ(objGetNewContainerID(team), 1750u);
	EXPECT_EQ(rec.contains("Container type Team is within 25% of the maximum id available. If we run out of id space, "
						   "the shard will go down."),
		1);
	EXPECT_EQ(objGetNewContainerID(team), 1751u);
	EXPECT_EQ(rec.contains("within 25% of the maximum id"), 1) << "throttled";
	ContainerStore *guild = objGetOrCreateContainerStore(GLOBALTYPE_GUILD);
	ASSERT_NE(addWithID(GLOBALTYPE_GUILD, 1800), nullptr);
	EXPECT_EQ(objGetNewContainerID(guild), 1801u);
	EXPECT_EQ(rec.contains("Container type Guild is within 25%"), 1) << "a window per type";

	// A store without id limits starts at 1, takes any id and never alerts.
	ContainerSchema *schema = objFindContainerSchema(GLOBALTYPE_AUCTIONLOT);
	ContainerStore *free = objCreateContainerStore(schema, NULL, 16, 0, 0, 1);
	ASSERT_NE(free, nullptr);
	EXPECT_EQ(objGetNewContainerID(free), 1u);
	EXPECT_TRUE(objContainerIDInRange(free, 5000));
	ASSERT_NE(addWithID(GLOBALTYPE_AUCTIONLOT, 1900), nullptr);
	EXPECT_EQ(objGetNewContainerID(free), 1901u);
	EXPECT_EQ(rec.contains("Container type AuctionLot"), 0);
}

TEST(ContainerIDs, ThrottleHoursSetTheWindow)
{
	int saved = ContainerIDAlertThrottleTimeSeconds;
	EXPECT_EQ(saved, 86400);
	objSetContainerIDAlertThrottleHours(3);
	EXPECT_EQ(ContainerIDAlertThrottleTimeSeconds, 10800);
	ContainerIDAlertThrottleTimeSeconds = saved;
}
