// Path operations applied to a struct: set lines through the fields' text
// readers, create lines for sub-structs, and the failures that stop them.
#include <stddef.h>
#include <string.h>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_memsites.h"
#include "hk_threads.h"
#include "hk_tempfiles.h"
#include "hk_test.h"

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "objPath.h"
#include "cmdlineopts.h"
#include "file.h"
#include "fileutil.h"
#include "objPath_h_ast.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparser.h"

// Declared by hand, so these lines must be kept in step with the definitions of the commands. The
// tests use the returned text at once and do not free it.
const char *ReadObjectPath(const char *path);
const char *SetObjectPath(const char *path, const char *value);
const char *ApplyPathOperations(const char *path, const char *operations);
const char *ListObjectPathFields(const char *path);
const char *ListObjectPathKeys(const char *path);

namespace {
struct OpsInner {
	int level;
	char *tag;
};
// The inner struct is held by pointer and is null in a new OpsOuter, so paths below it resolve
// only after a create.
struct OpsOuter {
	int size;
	float weight;
	char *name;
	OpsInner *inner;
};
// clang-format off
ParseTable parse_OpsInner[] = {
	{ "OpsInner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpsInner), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(OpsInner, level), 0, NULL, 0, NULL },
	{ "tag", TOK_STRING_X | TOK_INDIRECT, offsetof(OpsInner, tag), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The braces are columns too, so "size" is column 2 here. The tests that pass column numbers use
// parse_OpsBox, which has no braces.
ParseTable parse_OpsOuter[] = {
	{ "OpsOuter", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpsOuter), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(OpsOuter, size), 0, NULL, 0, NULL },
	{ "weight", TOK_F32_X, offsetof(OpsOuter, weight), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(OpsOuter, name), 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X | TOK_INDIRECT, offsetof(OpsOuter, inner), sizeof(OpsInner), parse_OpsInner, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
} // namespace

TEST(objPathOperations, SetAndCreateLines)
{
	ParserSetTableInfoEx(parse_OpsInner, sizeof(OpsInner), "OpsInner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OpsOuter, sizeof(OpsOuter), "OpsOuter", NULL, __FILE__, 0);
	OpsOuter *s = (OpsOuter *)StructCreate(parse_OpsOuter);
	// The set after the create still finds the sub-struct: creates run first.
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsOuter, s,
		"set .inner.level = 12\n"
		"create .inner\n"
		"  set size = 5\n"
		"set .weight = 2.5\n"
		"note this line is not an operation\n"
		"set .name = \"say \\\"hi\\\"\"\n"
		"set .inner.tag = \"a b\""));
	EXPECT_EQ(s->size, 5) << "a path without a leading dot gets one";
	EXPECT_FLOAT_EQ(s->weight, 2.5f);
	ASSERT_NE(s->name, nullptr);
	EXPECT_STREQ(s->name, "say \"hi\"") << "quoted values are unescaped";
	ASSERT_NE(s->inner, nullptr);
	EXPECT_EQ(s->inner->level, 12);
	EXPECT_STREQ(s->inner->tag, "a b");
	// The address is kept to tell a sub-struct that stayed from one freed and made again with
	// equal contents.
	OpsInner *inner = s->inner;
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsOuter, s, "create .inner\n"));
	EXPECT_EQ(s->inner, inner) << "an existing sub-struct is kept";
	StructDestroy(parse_OpsOuter, s);
}

// A thread's list of operations is given back when the thread ends.
namespace {

// Turns the result into a thread exit code, where 0 is success. The struct belongs to the test,
// which must keep it until the thread has ended.
DWORD WINAPI applyOnAThread(void *arg)
{
	OpsOuter *s = (OpsOuter *)arg;
	return objPathParseAndApplyOperations(parse_OpsOuter, s, "set .size = 9\nset .weight = 1.5") ? 0 : 1;
}

} // namespace

TEST(objPathOperations, AThreadsListGoesWithTheThread)
{
	ParserSetTableInfoEx(parse_OpsInner, sizeof(OpsInner), "OpsInner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OpsOuter, sizeof(OpsOuter), "OpsOuter", NULL, __FILE__, 0);
	OpsOuter *s = (OpsOuter *)StructCreate(parse_OpsOuter);
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsOuter, s, "set .size = 1")); // this thread's list, kept
	// Counted after this thread has made its own list, so that list belongs to the base number and
	// any growth later comes from the threads started below.
	const int before = hkLiveBlocksOf("objPathOps.cpp");
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(hkRunOneThread(applyOnAThread, s), 0u) << i;
		EXPECT_EQ(s->size, 9);
		EXPECT_FLOAT_EQ(s->weight, 1.5f);
		EXPECT_EQ(hkLiveBlocksOf("objPathOps.cpp"), before) << i;
		// Cleared so that the next round's 9 can come only from that round's thread.
		s->size = 0;
	}
	StructDestroy(parse_OpsOuter, s);
}

// A malformed line, an unknown path, a refused value or a value that is no
// expression fails; the lines before a failing one stay applied.
TEST(objPathOperations, FailuresAreReported)
{
	ParserSetTableInfoEx(parse_OpsInner, sizeof(OpsInner), "OpsInner", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OpsOuter, sizeof(OpsOuter), "OpsOuter", NULL, __FILE__, 0);
	// The first line of each text sets the size to 3, so the check further down can tell whether
	// the work before the failing line was kept. The .inner.level case fails because nothing has
	// created the inner struct.
	struct Case {
		const char *text;
		const char *message;
	} cases[] = {
		{"set .size = 3\nset .missing = 1\n", "Failure to resolve path .missing"},
		{"set .size = 3\nset .size ^= 1\n", "Failure to parse path operation: set .size ^= 1"},
		{"set .size = 3\nset .size\n", "Failure to parse path operation: set .size"},
		{"set .size = 3\nset .inner.level = 1\n", "Failure to resolve path .inner.level"},
		{"set .size = 3\nset .size = \"many\"\n", "Failure to execute path operation: 1 .size many"},
		{"set .size = 3\nset .size = 1 +\n", "Failure to execute path operation: 1 .size 1 +"},
	};
	for (const Case &c : cases) {
		// A new recorder for each case, so the count of 1 covers that case's message alone.
		HkAssertRecorder rec;
		OpsOuter *s = (OpsOuter *)StructCreate(parse_OpsOuter);
		EXPECT_FALSE(objPathParseAndApplyOperations(parse_OpsOuter, s, c.text)) << c.text;
		EXPECT_EQ(rec.contains(c.message), 1) << c.text;
		// The refused value is the text reader's to keep or clear.
		if (!strstr(c.text, "many")) {
			EXPECT_EQ(s->size, 3) << "what was parsed before a failing line is applied: " << c.text;
		}
		StructDestroy(parse_OpsOuter, s);
	}
	// A null struct or a null table is refused with false instead of being followed.
	EXPECT_FALSE(objPathParseAndApplyOperations(parse_OpsOuter, NULL, "set .size = 1"));
	EXPECT_FALSE(objPathParseAndApplyOperations(NULL, NULL, NULL));
}

// ---- A struct with every kind of column the operations reach ----------------------------

namespace {
struct OpsItem {
	char *name;
	int count;
};
struct OpsSlot {
	int level;
};
// One field for each way of reaching data: plain values, an array of numbers, arrays of structs
// with and without a key, a single sub-struct and a fixed array.
struct OpsBox {
	int size;
	int color;
	char *label;
	float weight;
	int *ids;         // EArray32
	OpsItem **items;  // indexed by name
	OpsSlot **slots;  // no key: by index
	OpsSlot *single;
	int grid[3];
};
// The values are single bits, so names can be joined: Green | Blue is 2 | 4 = 6.
StaticDefine kOpsColors[] = {{DEFINE_INT, 0}, {"Red", 1}, {"Green", 2}, {"Blue", 4}, {DEFINE_END, 0}};
// clang-format off
ParseTable parse_OpsItem[] = {
	{ "OpsItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpsItem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(OpsItem, name), 0, NULL, 0, NULL },
	{ "count", TOK_INT_X, offsetof(OpsItem, count), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// No column is marked as a key, so elements of this type are addressed by position; OpsItem marks
// its name and is addressed by that.
ParseTable parse_OpsSlot[] = {
	{ "OpsSlot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpsSlot), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(OpsSlot, level), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The order of the columns matters: tests pass column numbers straight to objPathExecuteOperation,
// counting the info column as 0. That makes size 1, label 3 and slots 7, so a column put in
// between would shift them.
ParseTable parse_OpsBox[] = {
	{ "OpsBox", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OpsBox), 0, NULL, 0, NULL },
	{ "size",   TOK_INT_X, offsetof(OpsBox, size), 0, NULL, 0, NULL },
	{ "color",  TOK_INT_X, offsetof(OpsBox, color), 0, kOpsColors, 0, NULL },
	{ "label",  TOK_STRING_X | TOK_INDIRECT, offsetof(OpsBox, label), 0, NULL, 0, NULL },
	{ "weight", TOK_F32_X, offsetof(OpsBox, weight), 0, NULL, 0, NULL },
	{ "ids",    TOK_INT_X | TOK_EARRAY, offsetof(OpsBox, ids), 0, NULL, 0, NULL },
	{ "items",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(OpsBox, items), sizeof(OpsItem), parse_OpsItem, 0, NULL },
	{ "slots",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(OpsBox, slots), sizeof(OpsSlot), parse_OpsSlot, 0, NULL },
	{ "single", TOK_STRUCT_X | TOK_INDIRECT, offsetof(OpsBox, single), sizeof(OpsSlot), parse_OpsSlot, 0, NULL },
	{ "grid",   TOK_INT_X | TOK_FIXED_ARRAY, offsetof(OpsBox, grid), 3, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

OpsBox *makeBox()
{
	// Registered on each call, so a test that uses the box can run alone or in any order. The
	// caller destroys the returned struct.
	ParserSetTableInfoEx(parse_OpsItem, sizeof(OpsItem), "OpsItem", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OpsSlot, sizeof(OpsSlot), "OpsSlot", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OpsBox, sizeof(OpsBox), "OpsBox", NULL, __FILE__, 0);
	return (OpsBox *)StructCreate(parse_OpsBox);
}

// The shared signature of the default and the fast parser, which lets one test body run both.
typedef bool (*ParseFn)(ParseTable *, const char *, ObjectPathOperation ***);

// The operations' text forms, one per entry, in parsed order.
std::vector<std::string> parsedForms(ParseFn parse, const char *text, bool *ok)
{
	// The parser fills the list with operations the caller owns. They are turned into text even
	// when the parse fails, since what was kept before or around a bad line is part of what the
	// tests check.
	ObjectPathOperation **ops = NULL;
	*ok = parse(parse_OpsBox, text, &ops);
	std::vector<std::string> forms;
	for (int i = 0; i < eaSize(&ops); i++) {
		char *form = NULL;
		objPathOperationToString(&form, ops[i]);
		forms.push_back(form ? form : "");
		estrDestroy(&form);
		// The list holds pointers, so each operation is destroyed here and the array itself after
		// the loop.
		objPathOperationDestroy(ops[i]);
	}
	eaDestroy(&ops);
	return forms;
}

// Returns the names in array order, which for a keyed array is the order of the keys and not that
// of creation.
std::vector<std::string> itemNames(OpsBox *box)
{
	std::vector<std::string> names;
	for (int i = 0; i < eaSize(&box->items); i++)
		names.push_back(box->items[i]->name);
	return names;
}
} // namespace

// Unquoted values are expressions over the old value; enum names of the
// column are variables; sets run in the order they were written.
TEST(objPathOperations, SetValuesAreExpressions)
{
	// The size is the value after all lines have run. In the last case 1 * 3 = 3, 3 + 1 = 4 and 4
	// * 10 = 40; another order would give another number. For the bit operators, 10 | 5 is 15 and
	// 10 & 6 is 2.
	struct Case {
		const char *text;
		int size;
	} cases[] = {
		{"set .size = 10\nset .size += 5", 15},
		{"set .size = 10\nset .size -= 3", 7},
		{"set .size = 10\nset .size *= 4", 40},
		{"set .size = 10\nset .size /= 2", 5},
		{"set .size = 10\nset .size |= 5", 15},
		{"set .size = 10\nset .size &= 6", 2},
		{"set .size = 2 * (3 + 4)", 14},
		{"set .size = 1\nset .size *= 3\nset .size += 1\nset .size *= 10", 40},
	};
	// Each case runs with the switch off and then on, and both ways must give the same size.
	for (int fast = 0; fast < 2; fast++) {
		gUseNewPathFlow = fast;
		for (const Case &c : cases) {
			OpsBox *box = makeBox();
			EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, c.text)) << c.text;
			EXPECT_EQ(box->size, c.size) << (fast ? "fast: " : "default: ") << c.text;
			StructDestroy(parse_OpsBox, box);
		}
	}
	// The switch is global, so it is put back for the tests that follow.
	gUseNewPathFlow = 0;

	OpsBox *box = makeBox();
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "set .color = Green\nset .color |= Blue"));
	EXPECT_EQ(box->color, 6) << "enum names of the column are numbers";
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "set .weight = 1.5\nset .weight *= 3"));
	EXPECT_FLOAT_EQ(box->weight, 4.5f);
	// The operation text holds \q for each quote mark. The equals sign inside the quotes is part
	// of the value and does not split the line again.
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "set .label = \"x = \\qy\\q\""));
	EXPECT_STREQ(box->label, "x = \"y\"") << "a quoted value goes through the text reader, unescaped";
	StructDestroy(parse_OpsBox, box);
}

// Executing one operation directly: the messages go to the result text.
TEST(objPathOperations, ExecuteRecordsItsMessages)
{
	OpsBox *box = makeBox();
	// Positions in parse_OpsBox, with the info column as 0.
	int sizeColumn = 1, labelColumn = 3;
	char *result = NULL;
	// The quoted flag is set, and with it any operator but = is reported. The call returns false
	// although the label has been changed, so false does not mean that the struct is untouched.
	EXPECT_FALSE(objPathExecuteOperation(parse_OpsBox, labelColumn, box, -1, OBJPATHOP_ADD, "tail", true, &result));
	EXPECT_STREQ(result, "Only = is valid with quoted values");
	EXPECT_STREQ(box->label, "tail") << "the value is still stored as = would";
	// Emptied before each further call, so a comparison sees the message of one operation alone.
	estrClear(&result);
	EXPECT_FALSE(objPathExecuteOperation(parse_OpsBox, sizeColumn, box, -1, OBJPATHOP_SET, "1 +", false, &result));
	EXPECT_STREQ(result, "Failed to parse expression");
	estrClear(&result);
	box->size = 41;
	// A get uses the same text for its answer that the other operations use for their messages.
	EXPECT_TRUE(objPathExecuteOperation(parse_OpsBox, sizeColumn, box, -1, OBJPATHOP_GET, "", false, &result));
	EXPECT_STREQ(result, "41");
	estrClear(&result);
	struct Bad {
		int type;
		const char *message;
	} bad[] = {{9, "Invalid operation type!"}, {10, "Invalid operation type!"}, {0, "Invalid operation type!"}};
	for (const Bad &b : bad) {
		estrClear(&result);
		EXPECT_FALSE(objPathExecuteOperation(parse_OpsBox, sizeColumn, box, -1, b.type, "1", false, &result));
		EXPECT_STREQ(result, b.message) << b.type;
	}
	estrClear(&result);
	EXPECT_FALSE(objPathExecuteOperation(parse_OpsBox, sizeColumn, NULL, -1, OBJPATHOP_SET, "1", false, &result));
	EXPECT_STREQ(result, "Bad object or table");
	estrDestroy(&result);
	StructDestroy(parse_OpsBox, box);
}

// Both parsers put destroys first (path, then key, descending), then creates
// (ascending), then the sets in their written order.
TEST(objPathOperations, ParsersOrderDestroysCreatesSets)
{
	// The three kinds are mixed and the keys are out of order, so a parser that kept the written
	// order would fail.
	const char *text = "set .size = 1\n"
					   "destroy .ids[3]\n"
					   "create .items[\"b\"]\n"
					   "create .slots[9]\n"
					   "destroy .ids[7]\n"
					   "create .slots[2]\n"
					   "create .items[\"a\"]\n"
					   "set .size += 1\n"
					   "destroy .ids[12]\n";
	// Indexes sort as numbers: 12 comes before 7 and 3, which a descending text sort would put
	// after them. Removing from the top down keeps the lower indexes valid. Among the creates,
	// .items comes before .slots by path, and only then do the keys count.
	std::vector<std::string> expected = {"destroy .ids[12]", "destroy .ids[7]", "destroy .ids[3]",
		"create .items[\"a\"]", "create .items[\"b\"]", "create .slots[2]", "create .slots[9]", "set .size = 1",
		"set .size += 1"};
	ParseFn parsers[] = {objPathParseOperations, objPathParseOperations_Fast};
	for (ParseFn parse : parsers) {
		bool ok = false;
		EXPECT_EQ(parsedForms(parse, text, &ok), expected);
		EXPECT_TRUE(ok);
	}
}

// Where the parsers differ: the default one ignores a line with another
// verb and stops at a malformed one; the fast one drops only that line.
TEST(objPathOperations, ParsersDifferOnBadLines)
{
	// Expected result and kept operations for each parser. In the second case the default parser
	// stops at the ~ line and keeps one operation, while the fast one goes on and also keeps the
	// label. In the third, a backslash before a quote is accepted by the default parser and
	// written back as \q, but costs the fast one that line.
	struct Case {
		const char *text;
		bool defaultOk;
		std::vector<std::string> defaultForms;
		bool fastOk;
		std::vector<std::string> fastForms;
	} cases[] = {
		{"set .size = 1\nnote this\nset .size += 2", true, {"set .size = 1", "set .size += 2"}, false,
			{"set .size = 1", "set .size += 2"}},
		{"set .size = 1\nset .size ~ 2\nset .label = \"z\"", false, {"set .size = 1"}, false,
			{"set .size = 1", "set .label = \"z\""}},
		{"set .size = 1\nset .label = \"a\\\"b\"\nset .size += 1", true,
			{"set .size = 1", "set .label = \"a\\qb\"", "set .size += 1"}, false, {"set .size = 1", "set .size += 1"}},
		// Unquoted values end at their line's end; the last line needs no line feed.
		{"  set .size = 1 + 2\n\n\tset .weight = 3\nset .size += 4", true,
			{"set .size = 1 + 2", "set .weight = 3", "set .size += 4"}, true,
			{"set .size = 1 + 2", "set .weight = 3", "set .size += 4"}},
		{"set .size =", false, {}, false, {}},
		{"create .items[\"a b\"]", true, {"create .items[\"a b\"]"}, true, {"create .items[\"a b\"]"}},
	};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		bool ok = false;
		EXPECT_EQ(parsedForms(objPathParseOperations, c.text, &ok), c.defaultForms) << c.text;
		// Checked before the fast parser runs, so the count belongs to the default parser.
		EXPECT_EQ(rec.contains("Failure to parse path operation: "), c.defaultOk ? 0 : 1)
			<< "only the default parser reports, once: " << c.text;
		EXPECT_EQ(ok, c.defaultOk) << c.text;
		EXPECT_EQ(parsedForms(objPathParseOperations_Fast, c.text, &ok), c.fastForms) << c.text;
		EXPECT_EQ(ok, c.fastOk) << c.text;
	}
	// A missing table or a missing text gives false and adds nothing to the list.
	ObjectPathOperation **ops = NULL;
	EXPECT_FALSE(objPathParseOperations(NULL, "set .size = 1", &ops));
	EXPECT_FALSE(objPathParseOperations_Fast(parse_OpsBox, NULL, &ops));
	EXPECT_EQ(eaSize(&ops), 0);
}

// A written operation reads back unchanged, escapes included.
TEST(objPathOperations, WrittenOperationsReadBack)
{
	// The text column is the exact written form. The first case covers the escapes: \q for a
	// double quote, \s for a single one, \d for the dollar sign, \p for the percent sign, besides
	// \n, \t and a doubled backslash.
	struct Case {
		int type;
		const char *path;
		const char *value;
		bool quoted;
		const char *text;
	} cases[] = {
		{OBJPATHOP_SET, ".label", "say \"hi\"\n$5 50% \\ 'x'\t", true,
			"set .label = \"say \\qhi\\q\\n\\d5 50\\p \\\\ \\sx\\s\\t\""},
		{OBJPATHOP_SET, ".label", "", false, "set .label = \"\""},
		{OBJPATHOP_MUL, ".size", "3", false, "set .size *= 3"},
		{OBJPATHOP_AND, ".size", "6", false, "set .size &= 6"},
		{OBJPATHOP_CREATE, ".items", "a b", true, "create .items[\"a b\"]"},
		{OBJPATHOP_DESTROY, ".ids", "4", false, "destroy .ids[4]"},
		{OBJPATHOP_CREATE, ".single", "", false, "create .single"},
	};
	for (const Case &c : cases) {
		ObjectPathOperation *op = objPathOperationCreate();
		op->type = c.type;
		// Path and value are copied into strings the operation owns; objPathOperationDestroy gives
		// them back.
		estrCopy2(&op->path, c.path);
		estrCopy2(&op->value, c.value);
		op->quoted = c.quoted;
		char *text = NULL;
		objPathOperationToString(&text, op);
		EXPECT_STREQ(text, c.text);
		ParseFn parsers[] = {objPathParseOperations, objPathParseOperations_Fast};
		// Both parsers read the same written text, so neither may need a form that the writer does
		// not produce.
		for (ParseFn parse : parsers) {
			ObjectPathOperation **ops = NULL;
			EXPECT_TRUE(parse(parse_OpsBox, text, &ops)) << text;
			ASSERT_EQ(eaSize(&ops), 1) << text;
			EXPECT_EQ(ops[0]->type, c.type) << text;
			EXPECT_STREQ(ops[0]->path, c.path) << text;
			EXPECT_STREQ(ops[0]->value, c.value) << text;
			// An empty value of a set is written as "" and therefore reads back as quoted, even if
			// it was not marked so. Creates and destroys carry their value as a key in the path,
			// so an empty one stays unquoted.
			EXPECT_EQ(ops[0]->quoted, c.quoted || (c.type < OBJPATHOP_CREATE && !*c.value)) << text;
			objPathOperationDestroy(ops[0]);
			eaDestroy(&ops);
		}
		estrDestroy(&text);
		objPathOperationDestroy(op);
	}
	// A text longer than the record's own room moves to the heap.
	ObjectPathOperation *op = objPathOperationCreate();
	std::string longValue(1000, 'v');
	estrCopy2(&op->value, longValue.c_str());
	EXPECT_EQ(estrLength(&op->value), 1000u);
	objPathOperationDestroy(op);
}

// Creates and destroys on every kind of column.
TEST(objPathOperations, CreateAndDestroyElements)
{
	OpsBox *box = makeBox();
	for (int i = 0; i < 10; i++)
		ea32Push(&box->ids, i * 10);
	// 7 goes before 3, so the two named elements go, not the one after them.
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "destroy .ids[3]\ndestroy .ids[7]"));
	// Copies the array into a vector, so that a mismatch prints the values.
	std::vector<int> ids(box->ids, box->ids + ea32Size(&box->ids));
	// Index 7 held 70 and index 3 held 30. Had 3 gone first, 80 would have moved to index 7 and
	// been removed in place of 70.
	EXPECT_EQ(ids, (std::vector<int>{0, 10, 20, 40, 50, 60, 80, 90}));
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "destroy .ids[99]")) << "an absent index is no error";
	EXPECT_EQ(ea32Size(&box->ids), 8);

	// An indexed array: keyed places, a second create of a key adds nothing.
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box,
		"create .items[\"pear\"]\ncreate .items[apple]\nset .items[apple].count = 3\ncreate .items[\"fig\"]"));
	// Created as pear, apple, fig, yet stored by key. The set between the creates finds apple
	// because the sets run last.
	EXPECT_EQ(itemNames(box), (std::vector<std::string>{"apple", "fig", "pear"}));
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "create .items[apple]"));
	EXPECT_EQ(itemNames(box), (std::vector<std::string>{"apple", "fig", "pear"}));
	EXPECT_EQ(box->items[0]->count, 3) << "the existing element is kept";
	// Like an absent index, an absent key counts as success, so a destroy can be repeated.
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "destroy .items[kiwi]"));
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "destroy .items[\"fig\"]"));
	EXPECT_EQ(itemNames(box), (std::vector<std::string>{"apple", "pear"}));

	// An array without a key: by index; present elements stay, gaps are refused.
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "create .slots[1]\ncreate .slots[0]\nset .slots[1].level = 4"));
	// Slot 1 is written before slot 0, but creates are sorted in ascending order. Slot 0 is made
	// first, and slot 1 is then the next free place and leaves no gap.
	ASSERT_EQ(eaSize(&box->slots), 2);
	OpsSlot *second = box->slots[1];
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "create .slots[1]"));
	EXPECT_EQ(box->slots[1], second);
	EXPECT_EQ(second->level, 4);
	char *result = NULL;
	// Column 7 is slots, with two elements. Index 5 would leave 2 to 4 empty, so it is refused and
	// the size stays 2.
	EXPECT_FALSE(objPathExecuteOperation(parse_OpsBox, 7, box, -1, OBJPATHOP_CREATE, "5", false, &result));
	EXPECT_STREQ(result, "Allocing pointer in array failed, sparse arrays not supported");
	estrDestroy(&result);
	EXPECT_EQ(eaSize(&box->slots), 2);
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "destroy .slots[0]"));
	ASSERT_EQ(eaSize(&box->slots), 1);
	// The element behind the removed one moves down and keeps its address.
	EXPECT_EQ(box->slots[0], second);

	// A single sub-struct: made once, destroyed.
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "create .single\nset .single.level = 2"));
	ASSERT_NE(box->single, nullptr);
	OpsSlot *single = box->single;
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "create .single"));
	EXPECT_EQ(box->single, single);
	EXPECT_EQ(single->level, 2);
	EXPECT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "destroy .single"));
	EXPECT_EQ(box->single, nullptr);
	StructDestroy(parse_OpsBox, box);
}

// Compiled paths kept by the caller are filled on the first apply and
// walked on the next.
TEST(objPathOperations, ApplyKeepsCompiledPaths)
{
	OpsBox *box = makeBox();
	ObjectPathOperation **ops = NULL;
	ASSERT_TRUE(objPathParseOperations(parse_OpsBox, "create .single\nset .size += 2\nset .single.level += 1", &ops));
	ObjectPath **compiled = NULL;
	// The caller supplies one place per operation, null to begin with; the two lists run in
	// parallel by index.
	for (int i = 0; i < eaSize(&ops); i++)
		eaPush(&compiled, (ObjectPath *)NULL);
	EXPECT_TRUE(objPathApplyOperations(parse_OpsBox, box, ops, &compiled));
	for (int i = 0; i < eaSize(&compiled); i++)
		EXPECT_NE(compiled[i], nullptr) << i;
	// The same operations again, now over the kept paths. The size goes 0, 2, 4 and the level 0,
	// 1, 2. The level shows that the second create left the existing sub-struct alone, as a new
	// one would end at 1.
	EXPECT_TRUE(objPathApplyOperations(parse_OpsBox, box, ops, &compiled));
	EXPECT_EQ(box->size, 4);
	ASSERT_NE(box->single, nullptr);
	EXPECT_EQ(box->single->level, 2);
	// Each kept path is a reference the caller has to release; destroying the array alone would
	// not do that.
	for (int i = 0; i < eaSize(&compiled); i++)
		ObjectPathRelease(compiled[i]);
	eaDestroy(&compiled);
	for (int i = 0; i < eaSize(&ops); i++)
		objPathOperationDestroy(ops[i]);
	eaDestroy(&ops);
	StructDestroy(parse_OpsBox, box);
}

// Typed access by path.
TEST(objPathOperations, TypedAccessByPath)
{
	OpsBox *box = makeBox();
	EXPECT_TRUE(objPathSetString(".size", parse_OpsBox, box, "12"));
	EXPECT_EQ(box->size, 12);
	// Room for three characters and the closing zero, enough for "12".
	char buffer[4];
	EXPECT_TRUE(objPathGetString(".size", parse_OpsBox, box, buffer, sizeof(buffer)));
	EXPECT_STREQ(buffer, "12");
	EXPECT_TRUE(objPathSetF32(".weight", parse_OpsBox, box, 2.25f));
	float weight = 0;
	EXPECT_TRUE(objPathGetF32(".weight", parse_OpsBox, box, &weight));
	EXPECT_FLOAT_EQ(weight, 2.25f);
	EXPECT_FALSE(objPathGetF32(".size", parse_OpsBox, box, &weight)) << "not an F32 column";
	MultiVal value = {};
	MultiValSetInt(&value, 77);
	EXPECT_TRUE(objPathSetMultiVal(".size", parse_OpsBox, box, &value));
	EXPECT_EQ(box->size, 77);
	// Cleared before the same value is used as an output.
	MultiValClear(&value);
	EXPECT_TRUE(objPathGetMultiVal(".size", parse_OpsBox, box, &value, NULL));
	EXPECT_EQ(MULTI_KIND(value.type), (uint32_t)MULTI_INT);
	MultiValClear(&value);
	// The type comes from the table alone, without a struct; an unknown path gives MULTI_NONE
	// instead of an error.
	EXPECT_EQ(objPathGetMultiValType(".label", parse_OpsBox), (MultiValType)MULTI_STRING);
	EXPECT_EQ(objPathGetMultiValType(".nothing", parse_OpsBox), (MultiValType)MULTI_NONE);

	ASSERT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box, "create .items[a]\ncreate .items[b]\ncreate .single"));
	ParseTable *table = NULL;
	void *found = NULL;
	EXPECT_TRUE(objPathGetStruct(".items[b]", parse_OpsBox, box, &table, &found));
	EXPECT_EQ(table, parse_OpsItem);
	// The key b is the second in key order, so the element found is items[1].
	EXPECT_EQ(found, box->items[1]);
	EXPECT_TRUE(objPathGetStruct(".single", parse_OpsBox, box, &table, &found));
	EXPECT_EQ(found, box->single);
	EXPECT_FALSE(objPathGetStruct(".size", parse_OpsBox, box, &table, &found));
	void *pointer = NULL;
	EXPECT_TRUE(objPathGetPointer(".single", parse_OpsBox, box, &pointer));
	EXPECT_EQ(pointer, box->single);
	void **array = NULL;
	EXPECT_TRUE(objPathGetStructEArray(".items", parse_OpsBox, box, &array, &table));
	// The caller gets the struct's own array, not a copy, so it must not destroy it.
	EXPECT_EQ(array, (void **)box->items);
	EXPECT_EQ(table, parse_OpsItem);
	EXPECT_FALSE(objPathGetStructEArray(".ids", parse_OpsBox, box, &array, &table));
	// An element is pushed first so that ids has an array to hand back.
	ea32Push(&box->ids, 5);
	EXPECT_TRUE(objPathGetEArray(".ids", parse_OpsBox, box, &array));
	EXPECT_EQ(array, (void **)box->ids);
	// The two array getters divide the work: this one refuses an array of structs, and the struct
	// one refused .ids above.
	EXPECT_FALSE(objPathGetEArray(".items", parse_OpsBox, box, &array));

	const char **names = NULL;
	EXPECT_TRUE(objPathGetFieldNames(".items[a]", parse_OpsBox, box, &names));
	// Two names for three table entries ahead of the end mark: the info column is not listed as a
	// field.
	ASSERT_EQ(eaSize(&names), 2);
	// Names are interned: their case is whichever table registered them first.
	EXPECT_STRCASEEQ(names[0], "name");
	EXPECT_STRCASEEQ(names[1], "count");
	// Frees the array alone; the names in it are interned and do not belong to the caller.
	eaDestroy(&names);

	EXPECT_TRUE(objPathIsKeyField(parse_OpsItem, ".name"));
	// The leading dot may be left out, and case does not count.
	EXPECT_TRUE(objPathIsKeyField(parse_OpsItem, "NAME"));
	EXPECT_FALSE(objPathIsKeyField(parse_OpsItem, "count"));
	EXPECT_FALSE(objPathIsKeyField(parse_OpsBox, "size")) << "no key column";
	char *canonical = NULL;
	EXPECT_TRUE(objPathNormalize(".items[a].count", parse_OpsBox, &canonical));
	// The key was written without quotes and comes back with them, so both spellings normalise to
	// one path.
	EXPECT_STRCASEEQ(canonical, ".items[\"a\"].count") << "fields under their table names";
	estrDestroy(&canonical);
	StructDestroy(parse_OpsBox, box);
}

// A wildcard over an indexed array gives one row per element.
TEST(objPathOperations, WildcardQueries)
{
	OpsBox *box = makeBox();
	ASSERT_TRUE(objPathParseAndApplyOperations(parse_OpsBox, box,
		"create .items[x]\ncreate .items[y]\ncreate .items[z]\nset .items[x].count = 1\nset .items[y].count = 2\n"
		"set .items[z].count = 3"));
	WildCardQueryResult **rows = NULL;
	char *error = NULL;
	EXPECT_TRUE(objPathWildcardQuery(".items[*].count", parse_OpsBox, box, &rows, &error));
	ASSERT_EQ(eaSize(&rows), 3);
	// The rows follow the order of the keys in the array.
	const char *keys[] = {"x", "y", "z"}, *values[] = {"1", "2", "3"};
	for (int i = 0; i < 3; i++) {
		EXPECT_STREQ(rows[i]->Key, keys[i]);
		EXPECT_STREQ(rows[i]->Value, values[i]);
	}
	eaDestroyStruct(&rows, parse_WildCardQueryResult);
	// Each path breaks one rule: no star at all, a second star, a star outside brackets, an array
	// without a key, and a field the element type does not have.
	struct Bad {
		const char *path;
		const char *error;
	} bad[] = {
		{".items.count", "Couldn't find *"},
		{".items[*].count[*]", "Found extra *, or didn't find [*]."},
		{".items*.count", "Found extra *, or didn't find [*]."},
		{".slots[*].level", ".slots doesn't seem to be an indexed earray"},
		{".items[*].weight", "Couldn't resolve sub xpath .weight"},
	};
	for (const Bad &b : bad) {
		estrClear(&error);
		EXPECT_FALSE(objPathWildcardQuery(b.path, parse_OpsBox, box, &rows, &error)) << b.path;
		EXPECT_STREQ(error, b.error) << b.path;
		// Emptied after each failure too, so rows from one case cannot reach the next.
		eaDestroyStruct(&rows, parse_WildCardQueryResult);
	}
	estrDestroy(&error);
	StructDestroy(parse_OpsBox, box);
}

TEST(objPathOperations, SplitKey)
{
	// Spaces before the name and quotes around the key are dropped, and an unquoted key ends at
	// the first space, so "a b" gives a. Without a bracket the split fails, and both outputs read
	// as empty.
	struct Case {
		const char *text;
		bool ok;
		const char *name;
		const char *key;
	} cases[] = {
		{"items[apple]", true, "items", "apple"},
		{"  items[\"a\"]", true, "items", "a"},
		{"items[a b]", true, "items", "a"},
		{"items", false, "", ""},
	};
	for (const Case &c : cases) {
		char *name = NULL, *key = NULL;
		EXPECT_EQ(objPathSplitKey(c.text, &name, &key), c.ok) << c.text;
		EXPECT_STREQ(name ? name : "", c.name) << c.text;
		EXPECT_STREQ(key ? key : "", c.key) << c.text;
		estrDestroy(&name);
		estrDestroy(&key);
	}
}

// ---- The commands over a global root ----------------------------------------------------

namespace {
// A global because the callback below gets names and output pointers but no context of the
// caller's.
OpsBox *gRootBox;
// Returning 0 says that the name does not belong to this root, which is also the answer while no
// box is set. The index of -1 stands for the struct itself and not an element of an array.
int opsRoot(const char *name, const char *key, ParseTable **table, void **structptr, int *index)
{
	if (!name || strcmp(name, "OpsTestBox") || !gRootBox)
		return 0;
	*table = parse_OpsBox;
	*structptr = gRootBox;
	*index = -1;
	return 2;
}
} // namespace

TEST(objPathOperations, PathCommands)
{
	gRootBox = makeBox();
	// The registration is never undone, so the flag keeps a repeated run in the same process from
	// adding the callback a second time.
	static bool registered;
	if (!registered) {
		ParserRegisterRootPathFunc(opsRoot);
		registered = true;
	}
	EXPECT_STREQ(SetObjectPath("OpsTestBox.size", "9"), "OpsTestBox.size modified");
	EXPECT_EQ(gRootBox->size, 9);
	EXPECT_STREQ(ReadObjectPath("OpsTestBox.size"), "9");
	EXPECT_STREQ(ReadObjectPath("OpsTestBox.nothing"), "OPATHERROR: Invalid Path\n");
	EXPECT_STREQ(SetObjectPath("OpsTestBox.nothing", "1"), "OPATHERROR: Invalid Path\n");
	// The operations' paths are relative to the struct that the first argument names, hence .size
	// and not OpsTestBox.size.
	EXPECT_STREQ(ApplyPathOperations("OpsTestBox", "set .size += 1\ncreate .items[k1]\ncreate .items[k2]"),
		"Changes applied to OpsTestBox.");
	EXPECT_EQ(gRootBox->size, 10);
	EXPECT_STREQ(ApplyPathOperations("OpsTestBox.size", "set .size = 1"), "OPATHERROR: Invalid Path\n");
	EXPECT_EQ(gRootBox->size, 10) << "nothing applied to a path that names no struct";
	{
		HkAssertRecorder rec;
		EXPECT_STREQ(ApplyPathOperations("OpsTestBox", "set .nothing = 1"), "OPATHERROR: Error applying changes\n");
		EXPECT_EQ(rec.contains("Failure to resolve path .nothing"), 1);
	}
	EXPECT_STRCASEEQ(ListObjectPathFields("OpsTestBox.items[k1]"), "name\ncount\n");
	EXPECT_STREQ(ListObjectPathFields("OpsTestBox.size"), "OPATHERROR: Does not resolve to struct\n");
	EXPECT_STREQ(ListObjectPathKeys("OpsTestBox.items"), "k1\nk2\n");
	// A fixed array has no keys of its own and lists its three indexes.
	EXPECT_STREQ(ListObjectPathKeys("OpsTestBox.grid"), "0\n1\n2\n");
	EXPECT_STREQ(ListObjectPathKeys("OpsTestBox.size"), "OPATHERROR: Does not resolve to a collection\n");
	EXPECT_STREQ(ListObjectPathKeys("OpsTestBox.nothing"), "OPATHERROR: Invalid path\n");
	StructDestroy(parse_OpsBox, gRootBox);
	// The callback stays registered, so the pointer must not outlive the box; with null it
	// declines the name.
	gRootBox = NULL;
}

// Named queries load from data files into the "NamedPathQuery" dictionary.
TEST(objPathOperations, NamedQueriesLoadFromDataFiles)
{
	// The data folders, the production mode and the command line are global state. They are set
	// for this test here and put back at its end.
	fileDataDirsResetForTest();
	fileSetAllPathsAbsoluteFlag(0);
	fileSetForceProductionMode(1); // no reload callbacks
	cmdLineSetForTest("test.exe");
	std::string root = hkMakeTempRoot("hk_objpathq", "q");
	std::string data = root + "/data";
	// CreateDirectoryA makes one level at a time, so data has to exist before server.
	CreateDirectoryA(data.c_str(), NULL);
	CreateDirectoryA((data + "/server").c_str(), NULL);
	fileAddGameDataDirOverride(data.c_str());
	fileLoadDataDirs(0);
	// Written before the load below, which is what reads the folder.
	ASSERT_TRUE(hkWriteBytes(data + "/server/a.pathquery",
		"NamedPathQuery\r\n{\r\n\tqueryName Levels\r\n\tqueryString \".slots[*].level\"\r\n}\r\n"));
	EXPECT_TRUE(objPathLoadNamedQueries("server", ".pathquery", 0));
	// Looked up by the queryName inside the file; the file's own name, a, plays no part.
	NamedPathQuery *q = objPathFindNamedQuery("Levels");
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q->queryString, ".slots[*].level");
	EXPECT_EQ(objPathFindNamedQuery("Missing"), nullptr);
	fileDataDirsResetForTest();
	fileSetForceProductionMode(-1);
	cmdLineSetForTest(NULL);
	// The tree goes last, once the data folders no longer point into it.
	deleteDirectoryTree(root.c_str(), 1);
}
