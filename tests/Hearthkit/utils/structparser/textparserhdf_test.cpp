// HDF bridge: values, sub-structs and arrays as nodes of a ClearSilver data
// set, dictionary arrays as name/value pairs, the types that add nothing,
// the fixup answer. (ClearSilver typedefs BOOL: no windows.h here.)
#include "hk_test.h"

#include <ClearSilver.h>

#include <stddef.h>
#include <string.h>

#include <string>

#include "MultiVal.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "parsetableinfo.h"
#include "textutil.h"
#include "structforms_tables.h"
#include "textparser.h"
#include "textparserhdf.h"

using namespace structforms;

namespace {


// Writes a struct described by a parse table into a ClearSilver data set with ParserWriteHDF and
// reads the nodes back by dotted path. Startup registers the tables before the tests run; a test
// then fills a Page, writes it into the HDF held by a Data object and asks for values or for bare
// nodes. The table parse_Page is shared by the tests, so the fixup function put on it by one test
// has to come off again at its end.
struct Page {
	int Count;
	Pos *P;
	int *Items;
	Pair **Dict;
	Pair **Rows;
	float F;
	int64_t Big;
	uint8_t Flag;
	MultiVal Any;
	char *Title;
	int16_t Small;
};
// clang-format off
ParseTable parse_Page[] = {
	{ "Page", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Page), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Count", TOK_INT_X, offsetof(Page, Count), 0, NULL, 0, NULL },
	{ "Pos", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Page, P), sizeof(Pos), parse_Pos, 0, NULL },
	{ "Items", TOK_INT_X | TOK_EARRAY, offsetof(Page, Items), 0, NULL, 0, NULL },
	{ "Dict", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Page, Dict), sizeof(Pair), parse_Pair, 0,
		"DICTIONARY_KEY = \"Name\" , DICTIONARY_VALUE = \"Value\"" },
	{ "Rows", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Page, Rows), sizeof(Pair), parse_Pair, 0, NULL },
	{ "F", TOK_F32_X, offsetof(Page, F), 0, NULL, 0, NULL },
	{ "Big", TOK_INT64_X, offsetof(Page, Big), 0, NULL, 0, NULL },
	{ "Flag", TOK_BOOL_X, offsetof(Page, Flag), 0, NULL, 0, NULL },
	{ "Any", TOK_MULTIVAL_X, offsetof(Page, Any), 0, NULL, 0, NULL },
	{ "Title", TOK_STRING_X | TOK_INDIRECT, offsetof(Page, Title), 0, NULL, 0, NULL },
	{ "Small", TOK_INT16_X, offsetof(Page, Small), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

int gAnswer = 1;
// Only event type 3 is answered with gAnswer, so a test can turn the write down without disturbing
// other events, which get 1.
int pageFixup(void *, int eventType, void *) { return eventType == 3 ? gAnswer : 1; }

// Owns one HDF set for the length of a scope, so two sets can stand side by side in one test.
struct Data {
	HDF *hdf = nullptr;
	Data() { EXPECT_EQ(hdf_init(&hdf), STATUS_OK); }
	~Data() { hdf_destroy(&hdf); }
	const char *get(const char *name) { return hdf_get_value(hdf, name, nullptr); }
	// Looks for the node, not its value: "deep" exists only as the parent of "deep.er".
	bool has(const char *name) { return hdf_get_obj(hdf, name) != nullptr; }
};

struct Startup : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		registerStructFormTables();
		registerTable(parse_Page, sizeof(Page), "Page");
	}
};
// The initializer runs before main, and googletest takes ownership of the environment.
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new Startup);

} // namespace

TEST(Hdf, ValuesSubStructsArraysAndPairs)
{
	Page *p = (Page *)StructCreate(parse_Page);
	p->Count = 7;
	p->P = (Pos *)StructCreate(parse_Pos);
	// Y stays unset, and the "0" expected for it below shows that zero members are written too.
	p->P->X = 2;
	ea32Push(&p->Items, 3);
	ea32Push(&p->Items, 4);
	eaPush(&p->Dict, newPair("a", 1));
	eaPush(&p->Dict, newPair("b", 2));
	eaPush(&p->Dict, newPair("deep.er", 3));
	eaPush(&p->Rows, newPair("r", 5));
	p->F = 1.5f;
	// 1 << 40 is 1099511627776; cut to 32 bits it would read 0.
	p->Big = 1ll << 40;
	p->Flag = 1;
	MultiValSetInt(&p->Any, 3);
	setText(&p->Title, "T");
	p->Small = -2;
	Data d;
	EXPECT_EQ(ParserWriteHDF(d.hdf, parse_Page, p), 1);
	// Row names are the interned ones (their case may come from another
	// table that interned the word first).
	std::string posX = std::string("Pos.") + parse_Pos[2].name, posY = std::string("Pos.") + parse_Pos[3].name;
	int fColumn = 0;
	// The loop has no bound of its own and relies on the table having an F row. The compare
	// ignores case because the interned name may be "f".
	while (stricmp_safe(parse_Page[fColumn].name, "F"))
		fColumn++;
	const char *fName = parse_Page[fColumn].name;
	const struct {
		const char *name;
		const char *value;
	} nodes[] = {
		{"Count", "7"}, {posX.c_str(), "2"}, {posY.c_str(), "0"}, {"Items.0", "3"}, {"Items.1", "4"}, {"a", "1"}, {"b", "2"},
		{"deep.er", "3"}, {"Rows.0.Name", "r"}, {"Rows.0.Value", "5"}, {fName, "1.500000"}, {"Big", "1099511627776"},
		{"Title", "T"}, {"Small", "-2"},
	};
	for (const auto &n : nodes) {
		SCOPED_TRACE(n.name);
		EXPECT_STREQ(d.get(n.name), n.value);
	}
	EXPECT_TRUE(d.has("deep")); // a "." in a key makes a deeper node
	// Flag and Any hold values but add no node. Dict's pairs went in directly under their own
	// names, and Items.2 is one past the last element.
	for (const char *absent : {"Flag", "Any", "Dict", "Items.2"}) {
		SCOPED_TRACE(absent);
		EXPECT_FALSE(d.has(absent));
	}
	StructDestroy(parse_Page, p);
}

TEST(Hdf, EmptyPartsAndFixup)
{
	Page *p = (Page *)StructCreate(parse_Page);
	Data d;
	EXPECT_EQ(ParserWriteHDF(d.hdf, parse_Page, p), 1);
	EXPECT_STREQ(d.get("Count"), "0");
	EXPECT_FALSE(d.has("Pos"));   // null sub-struct
	EXPECT_FALSE(d.has("Items")); // empty array
	EXPECT_FALSE(d.has("Rows"));

	ParserSetTableFixupFunc(parse_Page, pageFixup);
	p->Count = 9;
	Data refused;
	// With 0 as the answer the write returns 0 and leaves no Count node; after the switch back to
	// 1 the same set can be filled.
	gAnswer = 0;
	EXPECT_EQ(ParserWriteHDF(refused.hdf, parse_Page, p), 0);
	EXPECT_FALSE(refused.has("Count"));
	gAnswer = 1;
	EXPECT_EQ(ParserWriteHDF(refused.hdf, parse_Page, p), 1);
	EXPECT_STREQ(refused.get("Count"), "9");
	// Detached so that the shared table carries no fixup into another test.
	ParserSetTableFixupFunc(parse_Page, NULL);
	StructDestroy(parse_Page, p);
}
