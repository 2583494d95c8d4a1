// SQL dumps: the schema's exact text (enum tables with one row per value,
// the pivot table, key and counter identifiers, reserved words, commented
// arrays and foreign keys, separators), rows with children and pivot rows,
// literals of every escaped character, identifiers; a dump of hostile
// texts left for the host to load into SQLite (exports_readback).
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_tempfiles.h"
#include "memtrack.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "textparsersql.h"
#include "textparserutils.h"

// Compares the SQL written for one small family of structs with exact expected text: first the
// schema, then literals, then rows with children and pivot rows. SqlEnv registers the enum and the
// three tables before any test runs, since the generated names come from those registrations.
// makeNote and makeChild build the input structs, and estr takes each finished string over and
// frees it. The last test writes a dump together with a listing of the rows it should produce, so
// both must be built in step from the same ids and counter.
extern int giCurAutoRunStep;

namespace {

// Big and Large share the value 2. The schema writes one row per value and keeps the first name,
// so Large does not appear; O'Brien puts a quote through the escaping.
StaticDefine kindList[] = {
	{DEFINE_INT, 0}, {"Small", 1}, {"Big", 2}, {"Large", 2}, {"O'Brien", 3}, {DEFINE_END, 0},
};

struct Child {
	int weight;
	char *note;
};
struct Empty {
	int x;
};
struct Note {
	int id;
	char *text;
	int order;
	int kind;
	float ratio;
	int hidden;
	Child **kids;
	Empty *nothing;
	int *nums;
	char *tail;
};
// Short form of the persist flag for the tables below. Rows without it, such as "hidden" and "x",
// appear neither in the schema nor in the statements.
#define P TOK_PERSIST
// clang-format off
ParseTable parse_SqlChild[] = {
	{ "SqlChild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Child), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "weight", TOK_INT_X | P, offsetof(Child, weight), 0, NULL, 0, NULL },
	{ "note",   TOK_STRING_X | TOK_INDIRECT | P, offsetof(Child, note), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// With no persisted column, this type gets a schema table holding struct_id alone, and its rows
// produce no INSERT.
ParseTable parse_SqlEmpty[] = {
	{ "SqlEmpty", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Empty), 0, NULL, 0, NULL },
	{ "x", TOK_INT_X, offsetof(Empty, x), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The key column "id" is written as struct_id. "Order" is a reserved word and gets the prefix tp_,
// giving tp_Order, while "text" and "kind" keep their names.
ParseTable parse_SqlNote[] = {
	{ "SqlNote", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Note), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X | TOK_KEY | P, offsetof(Note, id), 0, NULL, 0, NULL },
	{ "text",    TOK_STRING_X | TOK_INDIRECT | P, offsetof(Note, text), 0, NULL, 0, NULL },
	{ "Order",   TOK_INT_X | P, offsetof(Note, order), 0, NULL, 0, NULL },
	{ "kind",    TOK_INT_X | P, offsetof(Note, kind), 0, kindList, 0, NULL },
	{ "ratio",   TOK_F32_X | P, offsetof(Note, ratio), 0, NULL, 0, NULL },
	{ "hidden",  TOK_INT_X, offsetof(Note, hidden), 0, NULL, 0, NULL },
	{ "kids",    TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | P, offsetof(Note, kids), sizeof(Child), parse_SqlChild, 0, NULL },
	{ "nothing", TOK_STRUCT_X | TOK_INDIRECT | P, offsetof(Note, nothing), sizeof(Empty), parse_SqlEmpty, 0, NULL },
	{ "nums",    TOK_INT_X | TOK_EARRAY | P, offsetof(Note, nums), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct SqlEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
		// The dot in the registered name becomes an underscore in the SQL name: Sql.Kind gives
		// sd_Sql_Kind.
		StaticDefineRegisterNamed(kindList, "Sql.Kind");
		ParserSetTableInfoEx(parse_SqlChild, sizeof(Child), "SqlChild", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_SqlEmpty, sizeof(Empty), "SqlEmpty", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_SqlNote, sizeof(Note), "SqlNote", NULL, __FILE__, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new SqlEnv);

std::string estr(char *e)
{
	// Takes ownership: the text is copied and the EString destroyed, so the caller's pointer must
	// not be used afterwards. A null string gives "", which lets tests compare output that was
	// never started.
	std::string s = e ? e : "";
	estrDestroy(&e);
	return s;
}

TEST(SqlSchema, ExactText)
{
	char *out = nullptr;
	// The name passed in does not show up in the expected text; the registered names are used.
	ASSERT_TRUE(ParseTableWriteSQLSchema(&out, parse_SqlNote, "ignored"));
	// Order matters here: enum tables, the pivot table, child tables, then the table that refers
	// to them. ratio is the last real column and therefore has no comma, because the array and
	// struct fields after it are SQL comments. The note's struct_id is INT, taken from its key,
	// while the children use BIGINT for counter numbers.
	EXPECT_EQ(estr(out),
		"DROP TABLE IF EXISTS `sd_Sql_Kind`;\nCREATE TABLE `sd_Sql_Kind` (\n"
		"    def_key INT,\n"
		"    def_val VARCHAR(767),\nPRIMARY KEY(def_key)\n); \n\n"
		"  INSERT INTO sd_Sql_Kind (def_key, def_val)\n    VALUES \n"
		"      (1, 'Small'),\n"
		"      (2, 'Big'),\n"
		"      (3, 'O\\'Brien');\n\n"
		"DROP TABLE IF EXISTS PivotTable;\nCREATE TABLE IF NOT EXISTS PivotTable (\n  parent_id BIGINT,\n"
		"  child_id BIGINT,\n  parent_table VARCHAR(256),\n  child_table VARCHAR(256),\n  child_field VARCHAR(256)\n"
		") ENGINE MyISAM;\n\n"
		"DROP TABLE IF EXISTS `pt_SqlChild`;\nCREATE TABLE `pt_SqlChild` (\n"
		"    struct_id BIGINT PRIMARY KEY,\n"
		"    weight INT ,\n"
		"    note VARCHAR(767) CHARACTER SET utf8 \n"
		") ENGINE MyISAM;\n\n"
		"DROP TABLE IF EXISTS `pt_SqlEmpty`;\nCREATE TABLE `pt_SqlEmpty` (\n"
		"    struct_id BIGINT PRIMARY KEY\n"
		") ENGINE MyISAM;\n\n"
		"DROP TABLE IF EXISTS `pt_SqlNote`;\nCREATE TABLE `pt_SqlNote` (\n"
		"    struct_id INT PRIMARY KEY ,\n"
		"    text VARCHAR(767) CHARACTER SET utf8 ,\n"
		"    tp_Order INT ,\n"
		"    kind INT ,\n    --  FOREIGN KEY (kind) REFERENCES sd_Sql_Kind (def_key) \n"
		"    ratio FLOAT \n"
		"    -- EArray kids INT \n    --  FOREIGN KEY (kids) REFERENCES pt_SqlChild (struct_id) \n"
		"    -- EArray nothing INT \n    --  FOREIGN KEY (nothing) REFERENCES pt_SqlEmpty (struct_id) \n"
		"    -- EArray nums INT \n"
		") ENGINE MyISAM;\n\n");
}

TEST(SqlSchema, NoDescriptionWithoutAHeaderRow)
{
	// clang-format off
	ParseTable bare[] = {
		{ "a", TOK_INT_X | P, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	char *out = nullptr;
	EXPECT_FALSE(ParseTableWriteSQLSchema(&out, bare, "Bare"));
	EXPECT_EQ(estr(out), "");
}

TEST(SqlSchema, ReservedWords)
{
	// Words match whole and without regard to case: "order" is reserved, "Orders" is not, and one
	// letter added to the longest word here makes it an ordinary name.
	struct Case {
		const char *name;
		bool reserved;
	} cases[] = {
		{"Order", true}, {"order", true}, {"SELECT", true}, {"master_ssl_verify_server_cert", true},
		{"year_month", true}, {"Orders", false}, {"struct_id", false}, {"", false},
		{"MASTER_SSL_VERIFY_SERVER_CERTX", false}, {"INT8", true}, {"INT9", false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(SQLIsReservedWord(c.name), c.reserved) << c.name;
}

TEST(SqlLiteral, EveryEscapedCharacter)
{
	// The raw text is a std::string because one case holds a zero byte; its length 8 is given by
	// hand, as a plain literal would stop after "nul". Double quotes pass unchanged inside the
	// single quotes.
	struct Case {
		std::string raw, written;
	} cases[] = {
		{"plain", "'plain'"},
		{"back\\slash", "'back\\\\slash'"},
		{"it's", "'it\\'s'"},
		{std::string("nul\0here", 8), "'nul\\0here'"},
		{"cr\rlf\n", "'cr\\rlf\\n'"},
		{"ctrl\x1aZ", "'ctrl\\ZZ'"},
		{"say \"hi\"", "'say \"hi\"'"},
		{"'; DROP TABLE pt_SqlNote; --", "'\\'; DROP TABLE pt_SqlNote; --'"},
		{"", "''"},
	};
	for (const Case &c : cases) {
		char *out = nullptr;
		SQLAppendLiteral(&out, c.raw.data(), c.raw.size());
		EXPECT_EQ(estr(out), c.written);
	}
}

Note *makeNote(int id, const char *text, int order, int kind, float ratio)
{
	Note *n = (Note *)StructCreate(parse_SqlNote);
	n->id = id;
	n->text = text ? StructAllocString(text) : nullptr;
	n->order = order;
	n->kind = kind;
	n->ratio = ratio;
	// hidden is not persisted, so a 99 in any expected text would show that an unpersisted column
	// had been written.
	n->hidden = 99;
	return n;
}

Child *makeChild(int weight, const char *note)
{
	Child *c = (Child *)StructCreate(parse_SqlChild);
	c->weight = weight;
	c->note = note ? StructAllocString(note) : nullptr;
	return c;
}

TEST(SqlRows, StatementsChildrenAndPivotRows)
{
	Note *n = makeNote(7, "x'y\\z", 3, 2, 0.5f);
	// The pushed children belong to the note from here on, and destroying the note frees them too.
	eaPush(&n->kids, makeChild(4, "first"));
	eaPush(&n->kids, makeChild(0, nullptr)); // a 0 is a value, an empty text none
	eaPush(&n->kids, makeChild(5, NULL));
	n->nothing = (Empty *)StructCreate(parse_SqlEmpty); // nothing persisted: no statement, no pivot row
	ea32Push(&n->nums, 1);
	uint64_t counter = 0;
	char *out = nullptr;
	char *id = ParserWriteStructSQL(&out, parse_SqlNote, n, &counter, 0);
	EXPECT_EQ(estr(id), "7");
	// The three kids draw 1, 2 and 3, and the empty struct draws 4 although it writes nothing. The
	// note uses its key 7, and the plain int array draws no number.
	EXPECT_EQ(counter, 4u);
	// Each child's INSERT is followed by its pivot row, and the parent's own INSERT comes last.
	// Kind 2 is written by its first name, 'Big'.
	EXPECT_EQ(estr(out),
		"INSERT INTO pt_SqlChild SET\n  struct_id= 1,\n  weight=4,\n  note='first';\n\n"
		"INSERT INTO PivotTable VALUES (7,  1, 'pt_SqlNote', 'pt_SqlChild', 'kids');\n"
		"INSERT INTO pt_SqlChild SET\n  struct_id= 2,\n  weight=0;\n\n"
		"INSERT INTO PivotTable VALUES (7,  2, 'pt_SqlNote', 'pt_SqlChild', 'kids');\n"
		"INSERT INTO pt_SqlChild SET\n  struct_id= 3,\n  weight=5;\n\n"
		"INSERT INTO PivotTable VALUES (7,  3, 'pt_SqlNote', 'pt_SqlChild', 'kids');\n"
		"INSERT INTO pt_SqlNote SET\n  struct_id=7,\n  text='x\\'y\\\\z',\n  tp_Order=3,\n  kind='Big',\n"
		"  ratio=0.5;\n\n");
	StructDestroy(parse_SqlNote, n);
}

TEST(SqlRows, IdentifiersFromKeyOrCounter)
{
	// Numbers drawn from the counter are written with a leading blank, " 1", while key values are
	// not. A negative key is still a key; only 0 or the flag leads to the counter.
	struct Case {
		int id;
		int flags;
		const char *written;
		uint64_t counter;
	} cases[] = {
		{12, 0, "12", 0},
		{0, 0, " 1", 1},                     // a key of 0 draws from the counter
		{12, SQLFLAG_COUNTER_ID, " 1", 1},   // as every child does
		{-4, 0, "-4", 0},
	};
	for (const Case &c : cases) {
		Note *n = makeNote(c.id, "t", 0, 0, 0);
		uint64_t counter = 0;
		char *out = nullptr;
		char *id = ParserWriteStructSQL(&out, parse_SqlNote, n, &counter, c.flags);
		EXPECT_EQ(estr(id), c.written) << c.id;
		EXPECT_EQ(counter, c.counter) << c.id;
		// Kind 0 has no name in kindList and is written as the bare number. The zero ratio and
		// order are written too, as zeros count as values.
		EXPECT_EQ(estr(out), std::string("INSERT INTO pt_SqlNote SET\n  struct_id=") + c.written +
				",\n  text='t',\n  tp_Order=0,\n  kind=0,\n  ratio=0;\n\n");
		StructDestroy(parse_SqlNote, n);
	}
	// Nothing persisted: no statement (its number is drawn all the same).
	Empty e = {3};
	uint64_t counter = 0;
	char *out = nullptr;
	// The returned identifier is null, so a caller has nothing to link a pivot row to.
	EXPECT_EQ(ParserWriteStructSQL(&out, parse_SqlEmpty, &e, &counter, 0), nullptr);
	EXPECT_EQ(estr(out), "");
	EXPECT_EQ(counter, 1u);
}

// ---- the dump the host loads into SQLite -------------------------------------------------------

std::string hex(const std::string &s)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	// The unsigned type matters: a byte such as 0xc3 held in a signed char would give a negative
	// index into digits.
	for (unsigned char c : s) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	// An empty field becomes "-", so that splitting a line on blanks still finds every column.
	return out.empty() ? "-" : out;
}

TEST(SqlRows, HostileTextsDumpForTheHost)
{
	// The literal with \xc3\xbc is split before "ber" because b and e are hex digits and would
	// otherwise be read as part of the escape.
	const char *texts[] = {
		"plain", "it's", "back\\slash", "both \\' and '\\", "cr\rhere", "lf\nhere", "ctrl\x1aZ", "\"double\"",
		"'; DROP TABLE pt_SqlNote; --", "\\", "'", "\\'", "%s %d %n", "\xc3\xbc" "ber", "tab\there", "/* c */",
		"`tick`",
	};
	char *dump = nullptr;
	ASSERT_TRUE(ParseTableWriteSQLSchema(&dump, parse_SqlNote, "SqlNote"));
	// The listing has a header line per table with its name and columns, then one line per row,
	// with column names and values in hex so that blanks and line breaks in the texts cannot
	// disturb it.
	std::string notes = "table pt_SqlNote " + hex("struct_id") + " " + hex("text") + " " + hex("tp_Order") + "\n";
	std::string kids = "table pt_SqlChild " + hex("struct_id") + " " + hex("weight") + " " + hex("note") + "\n";
	std::string pivot = "table PivotTable " + hex("parent_id") + " " + hex("child_id") + " " + hex("parent_table") +
		" " + hex("child_table") + " " + hex("child_field") + "\n";
	uint64_t counter = 0;
	int id = 100;
	for (const char *t : texts) {
		++id;
		Note *n = makeNote(id, t, id * 2, 0, 0);
		eaPush(&n->kids, makeChild(id, t));
		char *rowId = ParserWriteStructSQL(&dump, parse_SqlNote, n, &counter, 0);
		estrDestroy(&rowId);
		notes += hex(std::to_string(id)) + " " + hex(t) + " " + hex(std::to_string(id * 2)) + "\n";
		// Each note draws exactly one number, for its single child, so after the write the counter
		// is that child's struct_id. The first note is 101 with order 202, and its child is 1.
		kids += hex(std::to_string(counter)) + " " + hex(std::to_string(id)) + " " + hex(t) + "\n";
		pivot += hex(std::to_string(id)) + " " + hex(std::to_string(counter)) + " " + hex("pt_SqlNote") + " " +
			hex("pt_SqlChild") + " " + hex("kids") + "\n";
		StructDestroy(parse_SqlNote, n);
	}
	std::string kinds = "table sd_Sql_Kind " + hex("def_key") + " " + hex("def_val") + "\n" + hex("1") + " " +
		hex("Small") + "\n" + hex("2") + " " + hex("Big") + "\n" + hex("3") + " " + hex("O'Brien") + "\n";
	CreateDirectoryA("exports", NULL);
	// estr frees the dump as it hands over the text. The folder may already exist, so the result
	// of CreateDirectoryA is not looked at.
	ASSERT_TRUE(hkWriteBytes("exports/sql_hostile.sql", estr(dump)));
	ASSERT_TRUE(hkWriteBytes("exports/sql_hostile.expected", notes + kids + pivot + kinds));
}

} // namespace
