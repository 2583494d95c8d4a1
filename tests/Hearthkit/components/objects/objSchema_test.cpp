// Container schemas: registration refusals, the registry's order and the
// struct helpers that prefer the schema's callbacks.
#include "hk_test.h"
#include "hk_parserenv.h"
#include "hk_asserthook.h"

#include <stddef.h>

#include "GlobalTypes.h"
#include "earray.h"
#include "objSchema.h"
#include "parsetable.h"
#include "parsetableinfo.h"

namespace {

struct Pet {
	int id;
};
// Its key is a string, which makes it the table that registration must refuse: a container ID has
// to be an int.
struct Named {
	char *name;
};
// clang-format off
ParseTable parse_SchemaPet[] = {
	{ "SchemaPet", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pet), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY, offsetof(Pet, id), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_SchemaNamed[] = {
	{ "SchemaNamed", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Named), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Named, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Env : testing::Environment {
	void SetUp() override
	{
		// The parser setup runs before the table infos are set.
		hkParserTestSetUp();
		ParserSetTableInfoEx(parse_SchemaPet, sizeof(Pet), "SchemaPet", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_SchemaNamed, sizeof(Named), "SchemaNamed", NULL, __FILE__, 0);
	}
};
// Runs during static initialization, so the environment is known before the tests start.
// googletest takes ownership of the object, and it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// A fixed address to compare with: getting &gMade back proves that makePet was called.
Pet gMade;
int gDestroyed;
void *makePet(ParseTable *, const char *, const char *, int)
{
	return &gMade;
}
void destroyPet(ParseTable *, void *, const char *, int)
{
	// Counts and frees nothing, since gMade is a static object.
	gDestroyed++;
}

} // namespace

TEST(ObjSchema, RegistrationRules)
{
	HkAssertRecorder rec;
	struct Case {
		const char *label;
		int type;
		ParseTable *table;
		const char *assertText;
	} refused[] = {
		{"type 0", 0, parse_SchemaPet, "Invalid Container type passed in to objRegisterNativeSchema!"},
		{"text key", GLOBALTYPE_ENTITYPUPPET, parse_SchemaNamed, "MUST have an int key to act as containerID!"},
	};
	for (const Case &c : refused) {
		// Cleared for each case, so a message from the previous one cannot satisfy the check.
		rec.clear();
		EXPECT_EQ(objRegisterNativeSchema(c.type, c.table, NULL, NULL, NULL, NULL, 0), nullptr) << c.label;
		EXPECT_EQ(rec.contains(c.assertText), 1) << c.label;
	}
	EXPECT_EQ(objFindContainerSchema(GLOBALTYPE_ENTITYPUPPET), nullptr);

	rec.clear();
	// The old count is the index at which the new schema must appear; the index after it and -1
	// both give 0.
	int before = objGetSchemaCount();
	ContainerSchema *s = objRegisterNativeSchema(GLOBALTYPE_ENTITYSAVEDPET, parse_SchemaPet, makePet, NULL,
		destroyPet, NULL, 42);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_TRUE(s->native);
	EXPECT_EQ(s->userValue, 42);
	EXPECT_EQ(s->classParseTable, parse_SchemaPet);
	EXPECT_EQ(objFindContainerSchema(GLOBALTYPE_ENTITYSAVEDPET), s);
	EXPECT_EQ(objGetSchemaCount(), before + 1);
	EXPECT_EQ(objGetSchemaType(before), (int)GLOBALTYPE_ENTITYSAVEDPET);
	EXPECT_EQ(objGetSchemaType(before + 1), 0);
	EXPECT_EQ(objGetSchemaType(-1), 0);
	// A second registration of the type returns null and asserts; the first schema stays in use
	// below.
	EXPECT_EQ(objRegisterNativeSchema(GLOBALTYPE_ENTITYSAVEDPET, parse_SchemaPet, NULL, NULL, NULL, NULL, 0), nullptr);
	EXPECT_EQ(rec.contains("The same container type was registered as a native schema twice!"), 1);

	// The callbacks win over the struct calls.
	EXPECT_EQ(objSchemaCreateStruct(s, "test", __FILE__, __LINE__), &gMade);
	objSchemaDestroyStruct(s, &gMade, __FILE__, __LINE__);
	EXPECT_EQ(gDestroyed, 1);
	// Made without callbacks, so the helpers fall back to the general struct calls: the pointer
	// differs from &gMade and gDestroyed stays at 1. The test destroys this schema itself.
	ContainerSchema *plain = objCreateContainerSchema(parse_SchemaPet, GLOBALTYPE_ENTITYSAVEDPET);
	ASSERT_NE(plain, nullptr);
	Pet *p = (Pet *)objSchemaCreateStruct(plain, "test", __FILE__, __LINE__);
	ASSERT_NE(p, nullptr);
	EXPECT_NE(p, &gMade);
	objSchemaDestroyStruct(plain, p, __FILE__, __LINE__);
	EXPECT_EQ(gDestroyed, 1);
	objDestroyContainerSchema(plain);
}
