// The container variant of the resource dictionaries: a native schema
// registers the type's dictionary, whose get, count, iteration, location and
// global type and id answer from the type's container store.
#include "hk_test.h"
#include "hk_startup.h"
#include "hk_parserenv.h"

#include <stddef.h>

#include <map>
#include <string>

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "earray.h"
#include "objContainer.h"
#include "objSchema.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparser.h"

namespace {

// The id doubles as the container id: the table marks it as the key, and adding an object whose id
// is 0 writes the assigned id back into it.
struct Guild {
	int id;
	int members;
};
// clang-format off
ParseTable parse_TestGuild[] = {
	{ "TestGuild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Guild), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY, offsetof(Guild, id), 0, NULL, 0, NULL },
	{ "members", TOK_INT_X, offsetof(Guild, members), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		ParserSetTableInfoEx(parse_TestGuild, sizeof(Guild), "TestGuild", NULL, __FILE__, 0);
	}
};
// GoogleTest takes ownership of the environment and runs its SetUp before the first test, so the
// pointer must not be deleted; it exists to make the registration happen during static
// initialization.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

Guild *guild(int id, int members)
{
	Guild *g = (Guild *)StructCreate(parse_TestGuild);
	g->id = id;
	g->members = members;
	return g;
}

} // namespace

TEST(ResourceInfoContainer, DictionaryAnswersFromTheStore)
{
	// Registering the schema is what creates the dictionary: no other call in this test registers
	// one, and the lookup by type name just below already finds it.
	ASSERT_NE(objRegisterNativeSchema(GLOBALTYPE_GUILD, parse_TestGuild, NULL, NULL, NULL, NULL, 0), nullptr);
	const char *name = GlobalTypeToName(GLOBALTYPE_GUILD);
	ResourceDictionary *d = resGetDictionary(name);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->pDictCategoryName, "Container");
	EXPECT_EQ(resDictGetParseTable(name), parse_TestGuild);
	EXPECT_TRUE(d->pDictInfo->bBrowsable);
	EXPECT_EQ(resGetNumObjects(name), 0) << "no store yet";

	Guild *g12 = guild(12, 3), *g7 = guild(7, 9), *gNew = guild(0, 1);
	ASSERT_NE(objAddExistingContainerToRepository(GLOBALTYPE_GUILD, 0, g12), nullptr);
	ASSERT_NE(objAddExistingContainerToRepository(GLOBALTYPE_GUILD, 0, g7), nullptr);
	ASSERT_NE(objAddExistingContainerToRepository(GLOBALTYPE_GUILD, 0, gNew), nullptr);
	EXPECT_EQ(gNew->id, 13) << "a new id follows the highest seen";
	EXPECT_EQ(resGetNumObjects(name), 3);

	// A name must be the whole decimal id of a stored container. 4294967308 is 2^32 + 12, so a
	// conversion that wrapped at 32 bits would read it as 12 and hand out g12.
	struct Case {
		const char *name;
		Guild *object;
	} cases[] = {{"12", g12}, {"7", g7}, {"13", gNew}, {"12a", NULL}, {"", NULL}, {"8", NULL}, {"-7", NULL},
		{"4294967308", NULL}};
	for (const Case &c : cases)
		EXPECT_EQ(resGetObject(name, c.name), c.object) << c.name;

	// Walked in store order, named by the id.
	std::map<std::string, void *> walked;
	// The expected order 12, 7, 13 is that of the adds, not of the ids. The map sorts its keys and
	// would hide this, hence the separate string.
	std::string order;
	ResourceIterator it = {};
	ASSERT_TRUE(resInitIterator(name, &it));
	const char *n;
	void *object;
	while (resIteratorGetNext(&it, &n, &object)) {
		walked[n] = object;
		order += std::string(n) + ",";
	}
	resFreeIterator(&it);
	EXPECT_EQ(order, "12,7,13,");
	EXPECT_EQ(walked["7"], g7);

	EXPECT_STREQ(resGetLocation(name, "7"), (std::string(name) + "[7]").c_str());
	EXPECT_EQ(resGetLocation(name, "99"), nullptr);
	// One pair of variables serves the successful and the failing lookups; the values are compared
	// before the failing calls, so nothing is assumed about what those leave behind.
	int type = 0;
	uint32_t id = 0;
	EXPECT_TRUE(resFindGlobalTypeAndID(name, "13", &type, &id));
	EXPECT_EQ(type, (int)GLOBALTYPE_GUILD);
	EXPECT_EQ(id, 13u);
	EXPECT_FALSE(resFindGlobalTypeAndID(name, "99", &type, &id));
	EXPECT_FALSE(resFindGlobalTypeAndID(name, "x", &type, &id));
}

TEST(ResourceInfoContainer, NoDictionaryWithoutSchema)
{
	EXPECT_EQ(resRegisterDictionaryForContainerType(GLOBALTYPE_AUCTIONLOT, __FILE__, __LINE__), nullptr);
	EXPECT_EQ(resGetDictionary(GlobalTypeToName(GLOBALTYPE_AUCTIONLOT)), nullptr);
}
