// The registrations of the global types after start-up: the enum tables,
// the struct tables in their text form, container references from their
// pool and the product's display name.
#include "GlobalTypes.h"
#include "GlobalTypes_h_ast.h"
#include "GlobalTypes_h_enums.h"
#include "Message.h"
#include "ReferenceSystem.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "structcompare.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "threadsafememorypool.h"
#include "hk_test.h"
#include "hk_child.h"

#include <stdint.h>
#include <string.h>

#include <string>

extern "C" void hearthkitDoAutoRuns(void);
extern ThreadSafeMemoryPool tsmemPoolContainerRef;

namespace {

struct TypeRow {
	int number;
	const char *enumName;
	const char *name;
};

// clang-format off
const TypeRow kTypes[] = {
#define GT(number, e, name, ...) {number, #e, name},
#define GT_UNREGISTERED(number, e) {number, #e, nullptr},
#include "GlobalTypes.inc"
};
// clang-format on

struct GlobalTypesStartup : testing::Test {
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
};

std::string written(ParseTable *pti, void *s)
{
	char *text = nullptr;
	ParserWriteText(&text, pti, s, 0, 0, 0, 0, 0, nullptr);
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

// Row names are pooled without case: a row may print with the spelling of
// an equal name pooled first.
std::string lower(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
	return s;
}

} // namespace

TEST_F(GlobalTypesStartup, EveryGlobalTypeIsAKeyOfTheRegisteredEnum)
{
	StaticDefine *list = FindNamedStaticDefine("GlobalType");
	ASSERT_EQ(list, GlobalTypeEnum);
	for (const TypeRow &r : kTypes) {
		SCOPED_TRACE(r.enumName);
		EXPECT_EQ(StaticDefineIntLookupInt(list, r.enumName, -999), r.number);
		EXPECT_STREQ(StaticDefineIntRevLookup(list, r.number), r.enumName);
	}
	// The registry's size is no type.
	EXPECT_EQ(StaticDefineIntLookupInt(list, "MAXTYPES", -999), -999);
	EXPECT_EQ(StaticDefineIntRevLookup(list, GLOBALTYPE_MAXTYPES), nullptr);
}

TEST_F(GlobalTypesStartup, TheSmallEnumsHaveTheirKeysAndValues)
{
	// clang-format off
	const struct {
		const char *table;
		const char *key;
		int value;
	} kKeys[] = {
		{"SchemaType", "NOSCHEMA", 0}, {"SchemaType", "LOCAL", 1}, {"SchemaType", "TRANSACTED", 2},
		{"SchemaType", "PERSISTED", 3},
		{"CCGetBaseAttribValues", "0", 0}, {"CCGetBaseAttribValues", "ZK_BASE", 1},
		{"CCGetBaseAttribValues", "CLASS_VALUE", 2},
		{"CCGetPointsLeft", "0", 0}, {"CCGetPointsLeft", "USE_ZK_POINT_SYSTEM", 1},
		{"CCValidateAttribChanges", "NOT_ALLOWED", 0}, {"CCValidateAttribChanges", "USE_ZK_RULES", 1},
		{"ClusterShardType", "UNDEFINED", 0}, {"ClusterShardType", "NORMAL", 1}, {"ClusterShardType", "UGC", 2},
	};
	// clang-format on
	const struct {
		const char *table;
		int count;
	} kCounts[] = {{"SchemaType", 4}, {"CCGetBaseAttribValues", 3}, {"CCGetPointsLeft", 2},
		{"CCValidateAttribChanges", 2}, {"ClusterShardType", 3}};
	for (const auto &k : kKeys) {
		SCOPED_TRACE(std::string(k.table) + " " + k.key);
		StaticDefine *list = FindNamedStaticDefine(k.table);
		ASSERT_NE(list, nullptr);
		EXPECT_EQ(StaticDefineIntLookupInt(list, k.key, -999), k.value);
		EXPECT_STREQ(StaticDefineIntRevLookup(list, k.value), k.key);
	}
	for (const auto &c : kCounts) {
		SCOPED_TRACE(c.table);
		StaticDefine *list = FindNamedStaticDefine(c.table);
		ASSERT_NE(list, nullptr);
		int n = 0;
		for (StaticDefine *d = list + 1; d->key != DEFINE_END; d++)
			n++;
		EXPECT_EQ(n, c.count);
	}
}

TEST_F(GlobalTypesStartup, EveryStructTableIsRegisteredUnderItsName)
{
	const struct {
		ParseTable *pti;
		const char *name;
		int size;
	} kTables[] = {
		{parse_GlobalTypeMapping, "GlobalTypeMapping", (int)sizeof(GlobalTypeMapping)},
		{parse_GlobalTypeMappingList, "GlobalTypeMappingList", (int)sizeof(GlobalTypeMappingList)},
		{parse_ContainerRef, "ContainerRef", (int)sizeof(ContainerRef)},
		{parse_ContainerLocation, "ContainerLocation", (int)sizeof(ContainerLocation)},
		{parse_ContainerLocationList, "ContainerLocationList", (int)sizeof(ContainerLocationList)},
		{parse_ContainerRefArray, "ContainerRefArray", (int)sizeof(ContainerRefArray)},
		{parse_SavedContainerRef, "SavedContainerRef", (int)sizeof(SavedContainerRef)},
		{parse_IntEarrayWrapper, "IntEarrayWrapper", (int)sizeof(IntEarrayWrapper)},
		{parse_S64Struct, "S64Struct", (int)sizeof(S64Struct)},
		{parse_S64EarrayWrapper, "S64EarrayWrapper", (int)sizeof(S64EarrayWrapper)},
		{parse_PooledStringWrapper, "PooledStringWrapper", (int)sizeof(PooledStringWrapper)},
		{parse_PooledStringArrayStruct, "PooledStringArrayStruct", (int)sizeof(PooledStringArrayStruct)},
	};
	for (const auto &t : kTables) {
		SCOPED_TRACE(t.name);
		EXPECT_EQ(ParserFindTableByName(t.name), t.pti);
		EXPECT_EQ(ParserGetTableSize(t.pti), t.size);
	}
}

TEST_F(GlobalTypesStartup, ContainerRefsCarryTheTypeNameOnTheirOwnLine)
{
	ContainerRefArray *refs = ContainerRefArrayCreate();
	ASSERT_NE(refs, nullptr);
	EXPECT_EQ(ContainerRefArrayAdd(refs, GLOBALTYPE_GAMESERVER, 5), 0);
	EXPECT_EQ(ContainerRefArrayAdd(refs, GLOBALTYPE_ENTITYPLAYER, 4000000000u), 1);
	EXPECT_EQ(ContainerRefArrayAdd(refs, GLOBALTYPE_NONE, 0), 2);
	std::string text = written(parse_ContainerRefArray, refs);
	// Type name and id on the ref's own line.
	EXPECT_NE(text.find("\tcontainerRefs GAMESERVER 5\r\n"), std::string::npos) << text;
	EXPECT_NE(text.find("\tcontainerRefs ENTITYPLAYER "), std::string::npos) << text;

	ContainerRefArray *back = ContainerRefArrayCreate();
	ASSERT_EQ(ParserReadText(text.c_str(), parse_ContainerRefArray, back, 0, "refs", __FUNCTION__, __LINE__), 1);
	ASSERT_EQ(eaSize(&back->containerRefs), 3);
	EXPECT_EQ(back->containerRefs[1]->containerType, GLOBALTYPE_ENTITYPLAYER);
	EXPECT_EQ(back->containerRefs[1]->containerID, 4000000000u);
	EXPECT_EQ(StructCompare(parse_ContainerRefArray, refs, back, 0, 0, 0), 0);
	ContainerRefArrayDestroy(back);
	ContainerRefArrayDestroy(refs);
	ContainerRefArrayDestroy(nullptr);
	ContainerRefDestroy(nullptr);
}

TEST_F(GlobalTypesStartup, ContainerRefsOutliveABlockOfThePool)
{
	// More refs than one pool block holds, freed in another order.
	ContainerRef *refs[600];
	LONG before = tsmemPoolContainerRef.allocationCount;
	for (int i = 0; i < 600; i++) {
		refs[i] = ContainerRefCreate((GlobalType)(i % GLOBALTYPE_MAXTYPES), (ContainerID)i * 7u);
		ASSERT_NE(refs[i], nullptr);
	}
	EXPECT_EQ(tsmemPoolContainerRef.allocationCount, before + 600);
	EXPECT_GE(tsmemPoolContainerRef.totalStructCount, 600u);
	for (int i = 0; i < 600; i += 2)
		ContainerRefDestroy(refs[i]);
	for (int i = 1; i < 600; i += 2) {
		EXPECT_EQ(refs[i]->containerType, (GlobalType)(i % GLOBALTYPE_MAXTYPES));
		EXPECT_EQ(refs[i]->containerID, (ContainerID)i * 7u);
		ContainerRefDestroy(refs[i]);
	}
	EXPECT_EQ(tsmemPoolContainerRef.allocationCount, before);
}

TEST_F(GlobalTypesStartup, TheBuiltInListReadsBackAsAMappingList)
{
	GlobalTypeMappingList *list = (GlobalTypeMappingList *)StructCreate(parse_GlobalTypeMappingList);
	for (const GlobalTypeMapping *m = genericTypeMappings; m->name[0]; m++) {
		GlobalTypeMapping *copy = (GlobalTypeMapping *)StructCreate(parse_GlobalTypeMapping);
		*copy = *m;
		eaPush(&list->Mappings, copy);
	}
	std::string text = written(parse_GlobalTypeMappingList, list);
	// Types, schema types and parents by their key.
	// (Compared without case: the row name may print as another table pooled it.)
	std::string low = lower(text);
	size_t at = low.find("\t\ttype entityplayer\r\n");
	ASSERT_NE(at, std::string::npos);
	std::string entry = low.substr(at, low.find('}', at) - at);
	EXPECT_EQ(entry,
		"\t\ttype entityplayer\r\n\t\tname entityplayer\r\n\t\tshortname p\r\n"
		"\t\tschematype persisted\r\n\t\tparent entity\r\n\t");
	EXPECT_NE(lower(text).find("\t\tname accountservere_virtualcurrency\r\n"), std::string::npos);

	GlobalTypeMappingList *back = (GlobalTypeMappingList *)StructCreate(parse_GlobalTypeMappingList);
	ASSERT_EQ(ParserReadText(text.c_str(), parse_GlobalTypeMappingList, back, 0, "mappings", __FUNCTION__, __LINE__),
		1);
	EXPECT_EQ(eaSize(&back->Mappings), eaSize(&list->Mappings));
	EXPECT_EQ(StructCompare(parse_GlobalTypeMappingList, list, back, 0, 0, 0), 0);
	StructDestroy(parse_GlobalTypeMappingList, back);
	StructDestroy(parse_GlobalTypeMappingList, list);
}

TEST_F(GlobalTypesStartup, WrappersRoundTripTheirValues)
{
	S64EarrayWrapper *s64 = (S64EarrayWrapper *)StructCreate(parse_S64EarrayWrapper);
	const int64_t values[] = {INT64_MIN, -1, 0, 1, INT64_MAX};
	for (int64_t v : values) {
		S64Struct *e = (S64Struct *)StructCreate(parse_S64Struct);
		e->Int = v;
		eaPush(&s64->Values, e);
	}
	IntEarrayWrapper *ints = (IntEarrayWrapper *)StructCreate(parse_IntEarrayWrapper);
	ea32Push(&ints->Ints, INT32_MIN);
	ea32Push(&ints->Ints, 7);
	PooledStringArrayStruct *strings = (PooledStringArrayStruct *)StructCreate(parse_PooledStringArrayStruct);
	ParserReadText("{\r\n\tStrings \"GT wrapper words\"\r\n\tStrings x\r\n}\r\n", parse_PooledStringArrayStruct,
		strings, 0, "strings", __FUNCTION__, __LINE__);
	ASSERT_EQ(eaSize(&strings->Strings), 2);
	EXPECT_EQ(lower(strings->Strings[0]), "gt wrapper words"); // pooled in the pool's case

	const struct {
		ParseTable *pti;
		void *s;
	} kStructs[] = {{parse_S64EarrayWrapper, s64}, {parse_IntEarrayWrapper, ints},
		{parse_PooledStringArrayStruct, strings}};
	for (const auto &k : kStructs) {
		std::string text = written(k.pti, k.s);
		SCOPED_TRACE(text);
		void *back = StructCreate(k.pti);
		ASSERT_EQ(ParserReadText(text.c_str(), k.pti, back, 0, "wrapper", __FUNCTION__, __LINE__), 1);
		EXPECT_EQ(StructCompare(k.pti, k.s, back, 0, 0, 0), 0);
		StructDestroy(k.pti, back);
		StructDestroy(k.pti, k.s);
	}
}

TEST_F(GlobalTypesStartup, TheDisplayNameIsTheTextOfTheProductKey)
{
	// No message is filed under the key yet: it has no text.
	EXPECT_STREQ(GetProductDisplayNameKey(), "ProductName_Core");
	EXPECT_EQ(GetProductDisplayName(LANGUAGE_ENGLISH), nullptr);
	EXPECT_STREQ(langTranslateMessageKeyDefault(LANGUAGE_ENGLISH, "ProductName_Core", "fallback"), "fallback");
	EXPECT_STREQ(langTranslateMessageKeyDefault(LANGUAGE_ENGLISH, nullptr, "fallback"), "fallback");

	if (!RefSystem_DoesDictionaryExist("Message"))
		RefSystem_RegisterDictionary("Message", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	static Message core = {};
	core.MessageKey = "ProductName_Core";
	core.DefaultString = (char *)"Veldane Core";
	RefSystem_AddReferentWithReason("Message", core.MessageKey, &core, "test");
	EXPECT_STREQ(GetProductDisplayName(LANGUAGE_ENGLISH), "Veldane Core");
	EXPECT_STREQ(langTranslateMessageKey(LANGUAGE_ENGLISH, "ProductName_Other"), nullptr);
	gbDisableTranslation = 1; // every text is its key
	EXPECT_STREQ(GetProductDisplayName(LANGUAGE_ENGLISH), "ProductName_Core");
	gbDisableTranslation = 0;
}

// Runs in a child: it sets the product name for good.
TEST_F(GlobalTypesStartup, TheProductNameCommandsRunThroughTheParser)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("GlobalTypesStartup.TheProductNameCommandsRunThroughTheParser"), 0u);
		return;
	}
	const struct {
		const char *text;
		bool good;
	} kCommands[] = {
		// clang-format off
		{"ContainerType GameServer", true}, // consumed by the start-up readers; the command does nothing
		{"SetProductName Ledger LG", true},
		{"SetProductName Ledger LG", true}, // the same names again: nothing changes
		{"SetProductName Ledger", false},   // both names are required
		// clang-format on
	};
	for (const auto &c : kCommands) {
		SCOPED_TRACE(c.text);
		char *out = nullptr;
		EXPECT_EQ(cmdParseDefault(c.text, &out, 0, 9, 0, nullptr) != 0, c.good) << (out ? out : "");
		estrDestroy(&out);
	}
	EXPECT_EQ(GetAppGlobalType(), GLOBALTYPE_NONE);
	EXPECT_STREQ(GetProductName(), "Ledger");
	EXPECT_STREQ(GetShortProductName(), "LG");
	EXPECT_STREQ(GetProductNameIfSet(), "Ledger");
	EXPECT_STREQ(GetProductDisplayNameKey(), "ProductName_Ledger");
	EXPECT_EQ(GetProductDisplayName(LANGUAGE_ENGLISH), nullptr);
}
