// Table descriptions as data: the text a table tree is described by, the
// tables built back from it (and what they read and write), the description
// flags, bit fields, the read errors, a schema mismatch, and descriptions
// from outside that are refused before anything is registered.
#include "hk_test.h"
#include "hk_autoruns.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"
#include "parsetableinfo.h"
#include "parsetabletext.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparserread.h"
#include "textparserwrite.h"

namespace {

// This struct is reached only through Item's parts, so it stands for the sub-table case: its table
// has to be described, rebuilt and found again along with the root.
struct Part {
	int id;
	char *label;
};
// The rebuilt struct is later cast to this type, so the checks also depend on the rebuilt table
// giving count the same offset as here.
struct Item {
	char *name;
	int kind;
	int count;
	// An earray of separately created structs. Once pushed, a Part belongs to the item and goes
	// when the item is destroyed through its table.
	Part **parts;
	float weight;
};

// The leading DEFINE_INT entry gives the value type, which the description prints as "Type
// IntDefine", and DEFINE_END closes the list. Shield is negative so that a signed value has to
// survive the text form.
StaticDefine kKinds[] = {{DEFINE_INT, 0}, {"Sword", 1}, {"Shield", -2}, {DEFINE_END, 0}};

// clang-format off
ParseTable parse_TPart[] = {
	{ "TPart", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Part), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY | TOK_STRUCTPARAM | TOK_PERSIST, offsetof(Part, id), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X | TOK_INDIRECT | TOK_PERSIST, offsetof(Part, label), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// "total" shares count's offset and is an alias, not a second field. The weight row packs its
// format into one number, 6 in the low byte and 12 shifted up by 8, which the description splits
// into FORMAT_RAW( 6 ) and LVWIDTH( 12 ). The position of the rows matters: the flags test changes
// the "parts" row by its index, 6, so a row added above it moves that target.
ParseTable parse_TItem[] = {
	{ "TItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_STRUCTPARAM | TOK_PERSIST, offsetof(Item, name), 0, NULL, 0, NULL },
	{ "Kind", TOK_INT_X | TOK_PERSIST, offsetof(Item, kind), 0, kKinds, 0, NULL },
	{ "count", TOK_INT_X | TOK_PERSIST, offsetof(Item, count), 5, NULL, 0, NULL },
	{ "total", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Item, count), 5, NULL, 0, NULL },
	{ "parts", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(Item, parts), sizeof(Part), parse_TPart, 0, NULL },
	{ "weight", TOK_F32_X | TOK_PRECISION(2) | TOK_PERSIST, offsetof(Item, weight), 0, NULL,
		6 | (12 << 8) | TOK_FORMAT_UI_LEFT, "AccessLevel = 4" },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerTables()
{
	// Several tests call this on the same static tables, so registering a table again under its
	// own name has to be harmless.
	ParserSetTableInfoEx(parse_TPart, sizeof(Part), "TPart", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_TItem, sizeof(Item), "TItem", NULL, __FILE__, 0);
}

// Gives the description as a std::string, or "<failed>" when the writer reports failure or leaves
// no text. Callers can then compare results directly, without a separate success flag.
std::string describe(ParseTable *table, const char *root, int flags)
{
	char *text = NULL;
	bool ok = ParseTableWriteText(&text, table, root, flags);
	// The characters are copied out before the estring is destroyed on the next line, and the
	// destroy runs for a failed write too.
	std::string out = ok && text ? text : "<failed>";
	estrDestroy(&text);
	return out;
}

// Writes a struct's contents through the given table. A struct that writes nothing gives "", which
// the mutation test relies on when it works out what the reader should return.
std::string structText(ParseTable *table, void *s)
{
	char *text = NULL;
	ParserWriteText(&text, table, s, 0, 0, 0, 0, 0, NULL);
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

// Works on its own copy and changes only A to Z, so digits, punctuation, tabs and line ends keep
// their places.
std::string lower(std::string s)
{
	for (char &ch : s)
		if (ch >= 'A' && ch <= 'Z')
			ch = (char)(ch - 'A' + 'a');
	return s;
}

// The line of text holding needle, or "", without case: row names are
// interned without case, so the spelling the string cache met first is the
// one written.
std::string lineWith(const std::string &textIn, const std::string &needleIn)
{
	// Both sides are lowered, and so is the returned line, so callers have to lower the expected
	// text as well.
	std::string text = lower(textIn), needle = lower(needleIn);
	// Only the first match counts. "NAME( count )" is also part of "REDUNDANTNAME( count )" on the
	// total row, and finds the right line only because count is described earlier.
	size_t at = text.find(needle);
	if (at == std::string::npos)
		return "";
	// Searching back from the match finds the end of the previous line, and the line starts one
	// past it. A match on the first line has no earlier line end, so the start is 0.
	size_t start = text.rfind('\n', at);
	start = start == std::string::npos ? 0 : start + 1;
	// Stopping at either \r or \n keeps the line end out of the result. A last line without one
	// runs to the end of the text.
	size_t end = text.find_first_of("\r\n", at);
	return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Counts asserts only. A refused description raises ordinary errors, and those must not make this
// true.
bool raisedAssert(const HkAssertRecorder &rec)
{
	return rec.asserts() > 0;
}

} // namespace

// Two round trips: the description has to come back unchanged after being read and written again,
// and struct text written with the static table has to read and write the same through the rebuilt
// table.
TEST(TableText, DescriptionSurvivesWriteReadWrite)
{
	registerTables();
	std::string first = describe(parse_TItem, "TItem", 0);
	ASSERT_NE(first, "<failed>");
	ParseTable **tables = NULL;
	int size = 0;
	const char *name = NULL;
	ASSERT_TRUE(ParseTableReadText(first.c_str(), &tables, &size, &name, 0)) << first;
	// The root and its one sub-table. The root comes first, which is why tables[0] is used for
	// Item from here on.
	ASSERT_EQ(eaSize(&tables), 2);
	EXPECT_EQ(size, (int)sizeof(Item));
	EXPECT_STREQ(name, "TItem");
	EXPECT_EQ(describe(tables[0], "TItem", 0), first);

	// A struct written with the program's table reads and writes the same
	// through the rebuilt one.
	Item *item = (Item *)StructCreate(parse_TItem);
	StructSetString(&item->name, "blade");
	// -2 is Shield in kKinds, so the text should hold the name and not the number. A later check
	// looks for it.
	item->kind = -2;
	// Differs from the default of 5, so reading the text has to replace the value the rebuilt
	// struct starts with.
	item->count = 9;
	item->weight = 1.25f;
	for (int id : {4, 11}) {
		Part *p = (Part *)StructCreate(parse_TPart);
		p->id = id;
		StructSetString(&p->label, id == 4 ? "hilt" : "edge");
		eaPush(&item->parts, p);
	}
	std::string text = structText(parse_TItem, item);
	void *rebuilt = StructCreate(tables[0]);
	ASSERT_NE(rebuilt, nullptr);
	EXPECT_EQ(((Item *)rebuilt)->count, 5); // the default came with the description
	EXPECT_EQ(ParserReadText(text.c_str(), tables[0], rebuilt, 0, "rebuilt", __FUNCTION__, __LINE__), 1) << text;
	EXPECT_EQ(structText(tables[0], rebuilt), text);
	EXPECT_NE(text.find("Shield"), std::string::npos) << text;
	// The struct goes before the table list, because destroying it needs the rebuilt table that
	// describes its fields.
	StructDestroyVoid(tables[0], rebuilt);
	StructDestroy(parse_TItem, item);
	ParserDestroyTableList(&tables);
	EXPECT_EQ(tables, nullptr);
}

// Pins the exact wording and token order of each kind of row. For example, TOK_PRECISION(2) on
// weight must come out as FLOAT_ROUNDING( TENTHS ).
TEST(TableText, ColumnsAreDescribedByTheirTokens)
{
	registerTables();
	std::string text = describe(parse_TItem, "TItem", 0);
	struct Case {
		const char *needle;
		const char *line;
	} cases[] = {
		{"NAME( TItem )", "\t\tColumn NAME( TItem ), IGNORE, PARSETABLE_INFO"},
		{"NAME( name )", "\t\tColumn NAME( name ), STRING, STRUCTPARAM, PERSIST"},
		{"NAME( Kind )", "\t\tColumn NAME( Kind ), INT, PERSIST, STATICDEFINELIST( TItem_Kind_DefineList )"},
		{"NAME( count )", "\t\tColumn NAME( count ), INT, PERSIST, DEFAULT( 5 )"},
		{"NAME( total )", "\t\tColumn NAME( total ), INT, REDUNDANTNAME( count ), DEFAULT( 5 )"},
		{"NAME( parts )", "\t\tColumn NAME( parts ), STRUCT, SUBTABLE( TItem.parts )"},
		{"NAME( weight )", "\t\tColumn NAME( weight ), F32, PERSIST, FLOAT_ROUNDING( TENTHS ), FORMAT_RAW( 6 ), LVWIDTH( 12 ), "
				   "FORMAT_UI_LEFT, FORMATSTRING( \"AccessLevel = 4\" )"},
		{"NAME( id )", "\t\tColumn NAME( id ), INT, STRUCTPARAM, KEY, PERSIST"},
		{"Define Shield", "\t\tDefine Shield -2"},
		{"StaticDefineList", "\tStaticDefineList TItem_Kind_DefineList"},
		{"Type", "\t\tType IntDefine"},
	};
	// The "Type" and "StaticDefineList" needles also pin the order: their first match must be in
	// the enum's own block, so that block has to come before the Kind row that refers to it.
	for (const Case &c : cases)
		EXPECT_EQ(lineWith(text, c.needle), lower(c.line)) << text;
	// In the default view the root comes before its sub-table, and the sub-table is named by its
	// path from the root, TItem.parts.
	EXPECT_LT(lower(text).find("parseinfo titem\r\n"), lower(text).find("parseinfo titem.parts\r\n")) << text;
}

// Each flag is checked by what it does to chosen rows. PARSEINFO_PERSISTED keeps an unpersisted
// row but turns it into IGNORE, while PARSEINFO_FOR_SQL drops it altogether.
TEST(TableText, FlagsChooseTheView)
{
	registerTables();
	// The access level outlives this test, so it is saved here and put back after the loop. Level
	// 2 is below the 4 in weight's format string, which is what hides that row from the client
	// view.
	int savedLevel = ParserWriteTextGetAccessLevel();
	ParserWriteTextSetAccessLevel(2);
	struct Case {
		int flags;
		const char *needle;
		const char *line; // "" when the column is left out
	} cases[] = {
		{PARSEINFO_PERSISTED, "NAME( parts )", "\t\tColumn NAME( parts ), IGNORE, IGNORE_STRUCT"},
		{PARSEINFO_PERSISTED, "NAME( total )", "\t\tColumn NAME( total ), IGNORE"},
		{PARSEINFO_PERSISTED, "NAME( count )", "\t\tColumn NAME( count ), INT, PERSIST, DEFAULT( 5 )"},
		{PARSEINFO_PERSISTED, "TItem.parts", ""}, // not followed
		{PARSEINFO_CLIENT, "NAME( weight )", ""}, // access level 4 above 2
		{PARSEINFO_CLIENT, "NAME( count )", "\t\tColumn NAME( count ), INT, PERSIST, DEFAULT( 5 )"},
		{PARSEINFO_NO_META, "NAME( total )", ""},
		{PARSEINFO_NO_META, "PARSETABLE_INFO", ""},
		{PARSEINFO_NO_META, "START", ""},
		{PARSEINFO_NO_META, "NAME( count )", "\t\tColumn NAME( count ), INT, PERSIST, DEFAULT( 5 )"},
		{PARSEINFO_FOR_SQL, "NAME( parts )", ""}, // not persisted
		{PARSEINFO_FOR_SQL, "NAME( name )", "\t\tColumn NAME( name ), STRING, STRUCTPARAM, PERSIST"},
	};
	for (const Case &c : cases) {
		std::string text = describe(parse_TItem, "TItem", c.flags);
		// lineWith gives "" for a needle that is not found, so an empty expected line means that
		// the text must not appear anywhere in the description.
		EXPECT_EQ(lineWith(text, c.needle), lower(c.line)) << c.flags << "\n" << text;
	}
	ParserWriteTextSetAccessLevel(savedLevel);

	// The SQL view names tables by their own names and lists sub-tables
	// before the tables that use them.
	parse_TItem[6].type |= TOK_PERSIST;
	// Row 6 is "parts". It is marked persisted for this one call, since the SQL view would
	// otherwise leave out the column and with it the sub-table. The root name passed in must not
	// show up in the result.
	std::string sql = describe(parse_TItem, "ignored", PARSEINFO_FOR_SQL);
	// The table is static and shared with the other tests, so the row goes back to its declared
	// flags before anything is checked.
	parse_TItem[6].type &= ~TOK_PERSIST;
	sql = lower(sql);
	EXPECT_NE(sql.find("parseinfo tpart\r\n"), std::string::npos) << sql;
	// This is the reverse of the default view, where titem comes before titem.parts.
	EXPECT_LT(sql.find("parseinfo tpart\r\n"), sql.find("parseinfo titem\r\n")) << sql;
}

namespace {

struct Bits {
	uint32_t word;
};
// clang-format off
ParseTable parse_TBits[] = {
	{ "TBits", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Bits), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "wide", TOK_BIT, 0, (12 << 16) | 3, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

// The bit count sits in the upper 16 bits of the param and the bit offset in the lower: 12 bits at
// offset 3 is 12 * 65536 + 3 = 786435. The same description is then read under three flag choices.
TEST(TableText, BitFieldsAreKeptWidenedOrNarrowed)
{
	ParserSetTableInfoEx(parse_TBits, sizeof(Bits), "TBits", NULL, __FILE__, 0);
	std::string text = describe(parse_TBits, "TBits", 0);
	EXPECT_EQ(lineWith(text, "wide"), lower("\t\tColumn NAME( wide ), BIT, BIT_OFFSET( 786435 )")) << text;
	struct Case {
		int flags;
		uint32_t code;
		// The kept field comes back as 12 << 16 with offset 0, not 3: the width is preserved, but
		// the field is placed afresh in the rebuilt struct.
		int param;
		const char *alertKey; // "" none
	} cases[] = {
		{PARSEINFO_KEEP_BITFIELDS, TOK_BIT, 12 << 16, ""},
		{PARSEINFO_WIDEN_BITFIELDS, TOK_INT16_X, 0, ""},
		{0, TOK_U8_X, 0, "Someone is converting a >8bit bitfield into a U8 during ParseTable reading/receiving"},
	};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		ParseTable **tables = NULL;
		// Even the narrowing to U8 is expected to succeed. It raises an alert but does not refuse
		// the table.
		ASSERT_TRUE(ParseTableReadText(text.c_str(), &tables, NULL, NULL, c.flags)) << c.flags;
		// Rows 0 and 1 are the header and the opening brace, so the field is row 2.
		ParseTable *row = &tables[0][2];
		EXPECT_EQ(TOK_GET_TYPE(row->type), c.code) << c.flags;
		EXPECT_EQ((int)row->param, c.param) << c.flags;
		EXPECT_EQ(rec.contains(c.alertKey) > 0, c.alertKey[0] != 0) << c.flags;
		if (c.code == TOK_BIT) {
			// A kept bit field reads and writes its 12 bits.
			void *s = StructCreate(tables[0]);
			// 4000 needs all 12 bits, being between 2048 and 4095, so a field cut to 8 bits could
			// not give it back.
			EXPECT_EQ(ParserReadText("wide 4000\n", tables[0], s, 0, "bits", __FUNCTION__, __LINE__), 1);
			EXPECT_NE(structText(tables[0], s).find("wide 4000"), std::string::npos) << structText(tables[0], s);
			StructDestroyVoid(tables[0], s);
		}
		ParserDestroyTableList(&tables);
	}
}

namespace {

// One table around the given column lines.
std::string oneTable(const std::string &columns)
{
	// Each column line has to bring its own line end, because the closing brace is added straight
	// after the last one. No header, START or END row is supplied, so the first column given is
	// row 0 of the built table.
	return "ParseInfo T\r\n{\r\n" + columns + "}\r\n";
}

} // namespace

// Each description has one mistake, and its message has to be raised exactly once. Most mistakes
// cost only the option concerned and the table is still built; those that leave a struct without a
// usable sub-table, or an alias or bit field unresolved, fail the whole read.
TEST(TableText, ReadErrorsNameTheProblem)
{
	struct Case {
		const char *text;
		// FORMAT_RAW( 300 ) is out of range because the raw format has only the low 8 bits, up to
		// 255, below the column width. An empty message means that no error at all may be raised.
		const char *message;
		bool reads; // the read goes on and builds the table
	} cases[] = {
		{"\t\tColumn NAME, INT\r\n", "Name not given parameter in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), INT, FORMATSTRING\r\n", "FORMATSTRING not given parameter in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), INT, REDUNDANTNAME\r\n", "REDUNDANTNAME not given parameter in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), F32, FLOAT_ROUNDING\r\n", "FLOAT_ROUNDING missing parameter in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), F32, FLOAT_ROUNDING( HALVES )\r\n", "Invalid param HALVES to FLOAT_ROUNDING in ParseInfoFromTable",
			true},
		{"\t\tColumn NAME( a ), INT, MINBITS\r\n", "MINBITS missing parameter in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), INT, DEFAULT\r\n", "No param given to option DEFAULT in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), STRING, NUM_ELEMENTS( 3 )\r\n",
			"Invalid option NUM_ELEMENTS passed to ParseInfoFromTable. You may need to state the correct type first", true},
		{"\t\tColumn NAME( a ), OPTIONALSTRUCT, SUBTABLE\r\n", "SUBTABLE not given parameter in ParseInfoFromTable", false},
		{"\t\tColumn NAME( a ), INT, SUBTABLE( T )\r\n",
			"Option SUBTABLE passed to an invalid field type in ParseInfoFromTable.  You may need to state the correct type first",
			true},
		{"\t\tColumn NAME( a ), INT, FORMAT\r\n", "FORMAT missing parameter in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), INT, FORMAT( SHINY )\r\n", "Invalid param SHINY to FORMAT in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), INT, FORMAT_RAW\r\n", "FORMAT_RAW missing parameter in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), INT, FORMAT_RAW( 300 )\r\n", "Invalid param 300 to FORMAT_RAW in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), INT, LVWIDTH\r\n", "LVWIDTH missing parameter in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), INT, LVWIDTH( 0 )\r\n", "Invalid param 0 to LVWIDTH in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), INT, \"\"\r\n", "Invalid format encountered in ParseInfoFromTable", true},
		{"\t\tColumn NAME( a ), OPTIONALSTRUCT, SUBTABLE( Nowhere )\r\n",
			"Invalid subtable reference Nowhere. Missing target table", false},
		{"\t\tColumn NAME( a ), OPTIONALSTRUCT\r\n", "Missing subtable from TOK_STRUCT in ParseInfoFixupSubtablePointers", false},
		{"\t\tColumn NAME( a ), INT\r\n\tColumn NAME( b ), INT, REDUNDANTNAME( nosuchfield )\r\n",
			"REDUNDANTNAME given name of invalid field nosuchfield.  This doesn't not match another field in the struct.", false},
		{"\t\tColumn NAME( a ), BIT, BIT_OFFSET( wide )\r\n",
			"Invalid param string wide while trying to receive the param field for a bitfield", false},
		{"\t\tColumn NAME( a ), INT, STATICDEFINELIST( Gone ), DEFAULT( 3 )\r\n",
			"during tpi sending or receiving, trying to convert an enum (or something) to a string when it has a default value... this will cause a crash when an integer is treated as a string pointer",
			true},
		{"\t\tColumn NAME( a ), INT, SPARKLY\r\n", "", true}, // an unknown word is passed over
	};
	for (const Case &c : cases) {
		// Made inside the loop, so that each case is judged by its own errors.
		HkAssertRecorder rec;
		ParseTable **tables = NULL;
		std::string text = oneTable(c.text);
		EXPECT_EQ(ParseTableReadText(text.c_str(), &tables, NULL, NULL, 0), c.reads) << c.text;
		if (c.message[0]) {
			EXPECT_EQ(rec.contains(c.message), 1) << c.text << rec.last().text;
		} else {
			EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 0) << c.text;
		}
		EXPECT_FALSE(raisedAssert(rec)) << c.text;
		// Called whether or not the read succeeded, so it is also given a list that a failed read
		// never filled.
		ParserDestroyTableList(&tables);
	}
}

// With no list to turn names into numbers, the column changes from INT to a pooled string, so a
// value such as Shield is kept as text and not lost.
TEST(TableText, AnEnumMissingFromTheDescriptionBecomesText)
{
	ParseTable **tables = NULL;
	std::string text = oneTable("\t\tColumn NAME( a ), INT, STATICDEFINELIST( Gone )\r\n\tColumn NAME( b ), INT\r\n");
	ASSERT_TRUE(ParseTableReadText(text.c_str(), &tables, NULL, NULL, 0));
	ParseTable *row = &tables[0][0];
	EXPECT_EQ(TOK_GET_TYPE(row->type), (uint32_t)TOK_STRING_X);
	EXPECT_TRUE(row->type & TOK_POOL_STRING);
	EXPECT_TRUE(row->type & TOK_INDIRECT);
	void *s = StructCreate(tables[0]);
	// Column b follows the changed column, so reading and writing it also shows that the layout
	// allows for a string pointer where the description said INT.
	EXPECT_EQ(ParserReadText("a Shield\nb 3\n", tables[0], s, 0, "enum", __FUNCTION__, __LINE__), 1);
	std::string written = lower(structText(tables[0], s));
	EXPECT_NE(written.find("a shield\r\n"), std::string::npos) << written;
	EXPECT_NE(written.find("b 3\r\n"), std::string::npos) << written;
	StructDestroyVoid(tables[0], s);
	ParserDestroyTableList(&tables);
}

// The file is written once under schema 7 and read under three numbers: 7 matches, 0 is accepted
// against the stored 7, and 8 is refused with one error and no tables.
TEST(TableText, ASchemaMismatchFailsTheFileRead)
{
	registerTables();
	std::string path = hkTestFolder("ptt") + "item.schema";
	int saved = GetAppGlobalTypeOverride();
	SetAppGlobalTypeOverride(7);
	ASSERT_TRUE(ParseTableWriteTextFile(path.c_str(), parse_TItem, "TItem", 0));
	struct Case {
		int schema;
		bool reads;
	} cases[] = {{7, true}, {0, true}, {8, false}};
	for (const Case &c : cases) {
		// Changes only the reader's side; the file on disk still carries the number that was set
		// when it was written.
		SetAppGlobalTypeOverride(c.schema);
		HkAssertRecorder rec;
		ParseTable **tables = NULL;
		EXPECT_EQ(ParseTableReadTextFile(path.c_str(), &tables, NULL, NULL, 0), c.reads) << c.schema;
		EXPECT_EQ(rec.contains("Your schema files are out of date. Get latest data, or regenerate them by running a GameServer"),
			c.reads ? 0 : 1)
			<< c.schema;
		EXPECT_EQ(tables != NULL, c.reads);
		ParserDestroyTableList(&tables);
	}
	SetAppGlobalTypeOverride(saved);
}

// Unlike the read errors above, nothing here may be built even in part: the read fails with at
// least one ordinary error, no assert, a null table list and no table registered as T.
TEST(TableText, DescriptionsThatWouldBreakTheProcessAreRefused)
{
	std::string tooMany;
	// This makes exactly PARSETABLE_MAX_COLUMNS columns, c0 upwards, and that number is already
	// refused.
	for (int i = 0; i < PARSETABLE_MAX_COLUMNS; i++)
		tooMany += "\t\tColumn NAME( c" + std::to_string(i) + " ), INT\r\n";
	struct Case {
		const char *why;
		// Some cases turn on small details: "a" and "A" count as one column name, and BIT_OFFSET(
		// 2359296 ) is 36 << 16, a 36-bit field that cannot fit a 32-bit word.
		std::string text;
	} cases[] = {
		{"two columns of one name", oneTable("\t\tColumn NAME( a ), INT\r\n\tColumn NAME( A ), STRING\r\n")},
		{"too many columns", oneTable(tooMany)},
		{"malformed format string", oneTable("\t\tColumn NAME( a ), INT, FORMATSTRING( \"MAX = x\" )\r\n")},
		{"format string without value", oneTable("\t\tColumn NAME( a ), INT, FORMATSTRING( \"MAX =\" )\r\n")},
		{"fixed array too large", oneTable("\t\tColumn NAME( a ), INTFIXEDARRAY, NUM_ELEMENTS( 100000000 )\r\n")},
		{"fixed array of nothing", oneTable("\t\tColumn NAME( a ), INTFIXEDARRAY, NUM_ELEMENTS( 0 )\r\n")},
		{"text buffer of nothing", oneTable("\t\tColumn NAME( a ), FIXEDSTRING, STRING_LENGTH( 0 )\r\n")},
		{"header row not first", oneTable("\t\tColumn NAME( a ), INT\r\n\tColumn NAME( T ), IGNORE, PARSETABLE_INFO\r\n")},
		{"two keys", oneTable("\t\tColumn NAME( a ), INT, KEY\r\n\tColumn NAME( b ), INT, KEY\r\n")},
		{"key of a float", oneTable("\t\tColumn NAME( a ), F32, KEY\r\n")},
		{"storage a type does not take", oneTable("\t\tColumn NAME( a ), BOOLFLAG, EARRAY\r\n")},
		{"fixed array and earray", oneTable("\t\tColumn NAME( a ), INTARRAY, FIXED_ARRAY, NUM_ELEMENTS( 2 )\r\n")},
		{"alias of another type", oneTable("\t\tColumn NAME( a ), INT\r\n\tColumn NAME( b ), STRING, REDUNDANTNAME( a )\r\n")},
		{"embedded in itself", oneTable("\t\tColumn NAME( a ), EMBEDDEDSTRUCT, SUBTABLE( T )\r\n")},
		{"embedded cycle", "ParseInfo T\r\n{\r\n\tColumn NAME( a ), EMBEDDEDSTRUCT, SUBTABLE( U )\r\n}\r\n"
				   "ParseInfo U\r\n{\r\n\tColumn NAME( b ), EMBEDDEDSTRUCT, SUBTABLE( T )\r\n}\r\n"},
		{"two tables of one name", oneTable("\t\tColumn NAME( a ), INT\r\n") + oneTable("\t\tColumn NAME( b ), INT\r\n")},
		{"bad table name", "ParseInfo \"T x\"\r\n{\r\n\tColumn NAME( a ), INT\r\n}\r\n"},
		{"bad column name", oneTable("\t\tColumn NAME( \"a b\" ), INT\r\n")},
		{"an enum of no type", "StaticDefineList E\r\n{\r\n\tDefine A 1\r\n}\r\n" + oneTable("\t\tColumn NAME( a ), INT\r\n")},
		{"an int enum with a text value",
			"StaticDefineList E\r\n{\r\n\tType IntDefine\r\n\tDefine A one\r\n}\r\n" + oneTable("\t\tColumn NAME( a ), INT\r\n")},
		{"a key struct with a body column",
			"ParseInfo T\r\n{\r\n\tColumn NAME( a ), STRUCT, KEY, SUBTABLE( U )\r\n}\r\n"
			"ParseInfo U\r\n{\r\n\tColumn NAME( b ), INT\r\n}\r\n"},
		{"a polymorph type without an object type",
			"ParseInfo T\r\n{\r\n\tColumn NAME( a ), POLYMORPH, SUBTABLE( P )\r\n}\r\n"
			"ParseInfo P\r\n{\r\n\tColumn NAME( one ), OPTIONALSTRUCT, SUBTABLE( U )\r\n}\r\n"
			"ParseInfo U\r\n{\r\n\tColumn NAME( b ), INT\r\n}\r\n"},
		{"a bit field wider than its word", oneTable("\t\tColumn NAME( a ), BIT, BIT_OFFSET( 2359296 )\r\n")},
		{"an unnamed ignored row inside the table", oneTable("\tColumn IGNORE\r\n\tColumn NAME( a ), INT\r\n")},
		{"no tables", "StaticDefineList E\r\n{\r\n\tType IntDefine\r\n}\r\n"},
	};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		ParseTable **tables = NULL;
		// PARSEINFO_KEEP_BITFIELDS matters to the oversized bit field, which would otherwise be
		// converted to another type rather than kept as bits.
		EXPECT_FALSE(ParseTableReadText(c.text.c_str(), &tables, NULL, NULL, PARSEINFO_PERSISTED | PARSEINFO_KEEP_BITFIELDS))
			<< c.why;
		EXPECT_EQ(tables, nullptr) << c.why;
		EXPECT_FALSE(raisedAssert(rec)) << c.why;
		EXPECT_GE(rec.countKind(HK_RAISED_ERROR), 1) << c.why;
		// The cases reuse the name T, so a table left registered by one refusal would also disturb
		// those after it.
		EXPECT_EQ(ParserFindTableByName("T"), nullptr) << c.why;
		ParserDestroyTableList(&tables);
	}
}

// Damages a good description in 400 rounds of one to four random edits. A read may succeed or
// fail, but any table it accepts has to be able to create, write, read and destroy a struct.
TEST(TableText, MutatedDescriptionsNeverBreakTheProcess)
{
	registerTables();
	std::string good = describe(parse_TItem, "TItem", 0);
	const char *words[] = {"INT", "STRING", "STRUCT", "EMBEDDEDSTRUCT", "INTFIXEDARRAY", "KEY", "REDUNDANTNAME( count )",
		"NUM_ELEMENTS( 70000 )", "SUBTABLE( TItem )", "SUBTABLE( TItem.parts )", "PARSETABLE_INFO", "FORMATSTRING( \"A =\" )",
		"BIT", "POLYMORPH", "EARRAY", "FIXED_ARRAY", "INDIRECT", "NAME( count )", "STATICDEFINELIST( Nope )", "DEFAULT( 7 )",
		"OBJECTTYPE", "IGNORE", "START", "END", "MULTIVAL", "REFERENCE", "DICTIONARYNAME( Nowhere )", "USEDFIELD"};
	const int numWords = (int)(sizeof(words) / sizeof(words[0]));
	// A fixed seed lets a failing round be reproduced by running the test again.
	uint32_t seed = 12345;
	// The seed is captured by reference, so each call moves it on, and the multiplication wraps at
	// 32 bits. The low 8 bits are dropped because they repeat quickly in this kind of generator.
	// The first call gives a seed of 3554416254, which shifted is 13884438, and % 4 is 2, so round
	// 0 makes 3 edits.
	auto next = [&seed](uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) % n;
	};
	int built = 0;
	for (int round = 0; round < 400; round++) {
		std::string text = good;
		int edits = 1 + (int)next(4);
		for (int e = 0; e < edits; e++) {
			// Always a valid index: four edits erase at most 48 characters, far fewer than the
			// description holds, so the size passed to next cannot reach zero.
			size_t at = next((uint32_t)text.size());
			switch (next(4)) {
			case 0: text.insert(at, std::string(", ") + words[next(numWords)]); break;
			case 1: text.erase(at, 1 + next(12)); break;
			// Covers the printable characters from space (32) to ~ (126), so this edit never puts
			// in a zero byte or a line end.
			case 2: text[at] = (char)(' ' + next(95)); break;
			default: {
				// A whole new row goes in after the end of the current line. If no line end
				// follows the chosen place, this edit does nothing.
				size_t line = text.find('\n', at);
				if (line != std::string::npos)
					text.insert(line + 1, std::string("\t\tColumn NAME( x") + std::to_string(e) + " ), " +
						words[next(numWords)] + ", " + words[next(numWords)] + "\r\n");
			}
			}
		}
		HkAssertRecorder rec;
		ParseTable **tables = NULL;
		int size = 0;
		// Odd rounds keep bit fields and even rounds let them be converted, so both ways of
		// reading BIT rows are exercised.
		bool ok = ParseTableReadText(text.c_str(), &tables, &size, NULL, round % 2 ? PARSEINFO_KEEP_BITFIELDS : 0);
		for (int i = 0; i < rec.count(); i++) {
			const HkRaised &r = rec.at(i);
			if (r.kind == HK_RAISED_ASSERT || r.kind == HK_RAISED_FATAL_ASSERT) {
				// Ordinary errors are expected from damaged text. The only asserts let through are
				// those that mention a bitfield, as the narrowing alert does.
				EXPECT_NE(strstr(r.msg, "bitfield"), nullptr) << r.msg << "\n" << text;
			}
		}
		if (ok) {
			built++;
			void *s = StructCreate(tables[0]);
			std::string written = structText(tables[0], s);
			// A struct of defaults may write no text, and the reader then returns 0, not 1, so the
			// expected result depends on what was written.
			EXPECT_EQ(ParserReadText(written.c_str(), tables[0], s, 0, "again", __FUNCTION__, __LINE__), written.empty() ? 0 : 1)
				<< written;
			StructDestroyVoid(tables[0], s);
			ParserDestroyTableList(&tables);
		}
		// Stops at the first failing round, so the output is not buried under the failures of
		// later ones.
		if (HasFailure())
			break;
	}
	// Keeps the test from passing emptily: if nearly every text were refused, the struct checks
	// above would hardly run.
	EXPECT_GT(built, 20);
}
