// Generated field tables: after start-up every marked struct of the unit has
// the rows a hand-written table would have, registered in byte order of the
// struct names with its file name and flags 5; bit fields, polymorph
// children and late-bound columns are completed.
#include "hk_test.h"

#include <string.h>

#include <string>

#include "autorun.h"
#include "autostruct.h"
#include "autostructgen_unit.h"
#include "autostructgen_unit2.h"
#include "autostructgen_unit2_h_ast.h"
#include "autostructgen_unit_cpp_ast.h"
#include "autostructgen_unit_h_ast.h"
#include "autostructgen_unit_h_enums.h"
#include "earray.h"
#include "estring.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparserformat.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "tokenstore.h"
#include "url.h"

// Fixup functions the unit's source defines; declared here so that their addresses can be compared
// with the registered ones.
extern "C" int autoFixup_AstEvery(void *structptr, int eventType, void *extra);
extern "C" int autoFixup_AstLocal(void *structptr, int eventType, void *extra);
// Counts fixup calls, which shows that the function got from a table is really the unit's.
extern int gAstFixupCalls;
// AstLocal is declared inside the unit's source, so its size has to be asked for at run time
// instead of with sizeof.
int astLocalSize(void);

namespace {

// One expected row in the column order of ParseTable. subtable is untyped because it can hold a
// field table, an enum table or the address of a name. A null formatString means the row must have
// none.
struct Row {
	const char *name;
	uint64_t type;
	uint32_t offset;
	intptr_t param;
	const void *subtable;
	uint32_t format;
	const char *formatString;
};

#define OFF(S, m) (uint32_t) offsetof(S, m)
#define NO nullptr

// count includes the header row and leaves out the terminator. Row 0 of the expected rows is never
// compared; it is there so that an index means the same column in both arrays.
void expectRows(const ParseTable *table, const Row *rows, int count)
{
	// The header row: name and size (registration fills in the rest).
	EXPECT_EQ(table[0].type & (TOK_TYPE_MASK | TOK_PARSETABLE_INFO), TOK_IGNORE | TOK_PARSETABLE_INFO);
	for (int i = 1; i < count; i++) {
		SCOPED_TRACE(testing::Message() << "row " << i << " " << rows[i].name);
		// A null name means the generated table ends early; stop before the comparison reads it.
		ASSERT_NE(table[i].name, nullptr);
		// Row names are pooled without case: an equal name of another table
		// (a library row "Name") may give the spelling.
		EXPECT_STRCASEEQ(table[i].name, rows[i].name);
		// The whole type word is compared, so an extra or missing flag bit fails and not only a
		// wrong base type.
		EXPECT_EQ(table[i].type, rows[i].type);
		EXPECT_EQ(table[i].storeoffset, rows[i].offset);
		EXPECT_EQ(table[i].param, rows[i].param);
		EXPECT_EQ(table[i].subtable, rows[i].subtable);
		EXPECT_EQ(table[i].format, rows[i].format);
		if (rows[i].formatString) {
			// A registered format string is read through its accessor, while an absent one is
			// checked as a null field below. ASSERT keeps EXPECT_STREQ from meeting a null
			// pointer.
			ASSERT_NE(GetTPIFormatString(&table[i]), nullptr);
			EXPECT_STREQ(GetTPIFormatString(&table[i]), rows[i].formatString);
		} else {
			EXPECT_EQ(table[i].formatString, nullptr);
		}
	}
	// Catches surplus rows, which the loop above would not see.
	EXPECT_TRUE(ParseTableRowIsTerminator(&table[count])) << "terminator after row " << count - 1;
}

class AutoStructGen : public testing::Test {
  protected:
	// Runs once for the suite; the tests below read tables that are only completed by this.
	static void SetUpTestSuite() { DO_AUTO_RUNS(); }
};

// clang-format off
TEST_F(AutoStructGen, EveryTypeAndClassGivesTheHandCheckedRow)
{
	// Aliases repeat the first row's offset and default and add TOK_REDUNDANTNAME: Count, Number
	// and Num all describe count with 42. For a fixed array param is the number of elements (fixed
	// 4, bytes 3), and for a struct column it is the size, with the table in subtable. Polymorph
	// pointers keep param 0, but embeddedShape stores its size. late has been bound to its real
	// table by now, while lost, whose target is not found, holds the placeholder.
	const Row rows[] = {
		{"AstEvery", 0, (uint32_t)sizeof(AstEvery), 0, NO, 0, NO},
		{"{", TOK_START, 0, 0, NO, 0, NO},
		{"small", TOK_U8_X | (3ull << 8), OFF(AstEvery, small), 7, NO, 0, NO},
		{"medium", TOK_INT16_X, OFF(AstEvery, medium), -2, NO, 0, NO},
		{"Count", TOK_INT_X | TOK_REQUIRED, OFF(AstEvery, count), 42, NO, 0, NO},
		{"Number", TOK_INT_X | TOK_REDUNDANTNAME, OFF(AstEvery, count), 42, NO, 0, NO},
		{"Num", TOK_INT_X | TOK_REDUNDANTNAME, OFF(AstEvery, count), 42, NO, 0, NO},
		{"big", TOK_INT64_X, OFF(AstEvery, big), 0, NO, 2, NO},
		{"ratio", TOK_F32_X | (1ull << 8), OFF(AstEvery, ratio), 0x3fc00000, NO, 0, NO},
		{"whole", TOK_F32_X, OFF(AstEvery, whole), 1024, NO, 0, NO},
		{"tiny", TOK_F32_X, OFF(AstEvery, tiny), 0x44802000, NO, 0, NO},
		{"name", TOK_STRING_X | TOK_KEY | TOK_STRUCTPARAM, OFF(AstEvery, name), 32, NO, 0, NO},
		{"text", TOK_STRING_X | TOK_INDIRECT, OFF(AstEvery, text), 0, NO, 0, NO}, // param checked below
		{"estr", TOK_STRING_X | TOK_INDIRECT | TOK_ESTRING, OFF(AstEvery, estr), 0, NO, 0, NO},
		{"words", TOK_STRING_X | TOK_EARRAY | TOK_INDIRECT, OFF(AstEvery, words), 0, NO, 0, NO},
		{"ints", TOK_INT_X | TOK_EARRAY, OFF(AstEvery, ints), 0, NO, 0, NO},
		{"floats", TOK_F32_X | TOK_EARRAY, OFF(AstEvery, floats), 0, NO, 0, NO},
		{"bigs", TOK_INT64_X | TOK_EARRAY, OFF(AstEvery, bigs), 0, NO, 0, NO},
		{"fixed", TOK_INT_X | TOK_FIXED_ARRAY, OFF(AstEvery, fixed), 4, NO, 0, NO},
		{"bytes", TOK_U8_X | TOK_FIXED_ARRAY, OFF(AstEvery, bytes), 3, NO, 0, NO},
		{"color", TOK_INT_X, OFF(AstEvery, color), 4, AstColorEnum, 0, NO},
		{"colors", TOK_INT_X | TOK_EARRAY, OFF(AstEvery, colors), 0, AstColorEnum, 0, NO},
		{"on", TOK_BOOL_X, OFF(AstEvery, on), 0, NO, 0, NO},
		{"flag", TOK_BOOLFLAG_X, OFF(AstEvery, flag), 0, NO, 0, NO},
		{"when", TOK_TIMESTAMP_X, OFF(AstEvery, when), 0, NO, 3, NO},
		{"ip", TOK_INT_X | TOK_NO_TEXT_SAVE, OFF(AstEvery, ip), 0, NO, 1 | 0x20000, NO},
		{"line", TOK_LINENUM_X, OFF(AstEvery, line), 0, NO, 0, NO},
		{"leaf", TOK_STRUCT_X, OFF(AstEvery, leaf), (intptr_t)sizeof(AstLeaf), parse_AstLeaf, 0, NO},
		{"optLeaf", TOK_STRUCT_X | TOK_INDIRECT | TOK_ALWAYS_ALLOC, OFF(AstEvery, optLeaf), (intptr_t)sizeof(AstLeaf), parse_AstLeaf, 0, NO},
		{"leaves", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, OFF(AstEvery, leaves), (intptr_t)sizeof(AstLeaf), parse_AstLeaf, 0, NO},
		{"shape", TOK_POLYMORPH_X | TOK_INDIRECT, OFF(AstEvery, shape), 0, polyTable_AstShape, 0, NO},
		{"shapes", TOK_POLYMORPH_X | TOK_INDIRECT | TOK_EARRAY, OFF(AstEvery, shapes), 0, polyTable_AstShape, 0, NO},
		{"late", TOK_STRUCT_X | TOK_INDIRECT, OFF(AstEvery, late), (intptr_t)sizeof(AstLateTarget), parse_AstLateTarget, 0, NO},
		{"lost", TOK_STRUCT_X | TOK_INDIRECT, OFF(AstEvery, lost), 0, parse_AutoStructLateBindPlaceholder, 0, NO},
		{"path", TOK_FILENAME_X | TOK_INDIRECT, OFF(AstEvery, path), 0, NO, 0, NO},
		{"dict", TOK_STRING_X | TOK_INDIRECT | TOK_GLOBAL_NAME, OFF(AstEvery, dict), 0, NO, 0, NO}, // subtable checked below
		{"notes", TOK_STRING_X | TOK_INDIRECT, OFF(AstEvery, notes), 0, NO, 0, "NO_LIST_VIEW = 1"},
		{"value", TOK_MULTIVAL_X, OFF(AstEvery, value), 0, NO, 0, NO},
		{"screenshotSize", TOK_INT_X, OFF(AstEvery, screenshotSize), 0, NO, 0, NO},
		{"outside", TOK_INT_X, OFF(AstEvery, outside), 0, NO, 0, NO},
		{"embeddedShape", TOK_POLYMORPH_X, OFF(AstEvery, embeddedShape), (intptr_t)sizeof(AstShape), polyTable_AstShape, 0, NO},
		{"}", TOK_END, 0, 0, NO, 0, NO},
	};
	const int n = (int)(sizeof(rows) / sizeof(rows[0]));
	// A writable copy of the expected rows, because the addresses of two texts can only be taken
	// from the generated table.
	Row fixedUp[n];
	memcpy(fixedUp, rows, sizeof(rows));
	// 12 is the index of text and 35 below that of dict. A row added above them shifts both, and
	// also the column numbers used further down.
	fixedUp[12].param = parse_AstEvery[12].param; // the default text's address
	fixedUp[35].subtable = parse_AstEvery[35].subtable;
	expectRows(parse_AstEvery, fixedUp, n);
	// The copied addresses compare equal to themselves, so the contents are checked here: param
	// holds the default text and subtable the dictionary name.
	EXPECT_STREQ((const char *)parse_AstEvery[12].param, "none");
	EXPECT_STREQ((const char *)parse_AstEvery[35].subtable, "AstDict");
	// Row 0 keeps the struct's size in storeoffset.
	EXPECT_EQ(parse_AstEvery[0].storeoffset, sizeof(AstEvery));
	EXPECT_STREQ(GetTPIFormatString(&parse_AstEvery[0]), "HTML_DEF_FIELDS_TO_SHOW = 3");
	// No row for the screenshot pointer.
	EXPECT_EQ(ParserFindColumnByOffset(parse_AstEvery, OFF(AstEvery, screenshot)), -1);
	// 11 is the name column, the one row above with TOK_KEY.
	EXPECT_EQ(ParserGetTableKeyColumn(parse_AstEvery), 11);
}

TEST_F(AutoStructGen, SmallStructsEndsAndTheSourcesStruct)
{
	const Row leaf[] = {
		{"AstLeaf", 0, 0, 0, NO, 0, NO},
		{"{", TOK_START, 0, 0, NO, 0, NO},
		{"id", TOK_INT_X | TOK_KEY | TOK_STRUCTPARAM, OFF(AstLeaf, id), 0, NO, 0, NO},
		{"label", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, OFF(AstLeaf, label), 0, NO, 0, NO},
		{"}", TOK_END, 0, 0, NO, 0, NO},
	};
	expectRows(parse_AstLeaf, leaf, 5);
	// AstPair has no opening row, and its end token is a line break, so an instance is written on
	// one line. Its rows start at 1 with the first field.
	const Row pair[] = {
		{"AstPair", 0, 0, 0, NO, 0, NO},
		{"x", TOK_INT_X | TOK_STRUCTPARAM, OFF(AstPair, x), 0, NO, 0, NO},
		{"y", TOK_INT_X | TOK_STRUCTPARAM, OFF(AstPair, y), 0, NO, 0, NO},
		{"\n", TOK_END, 0, 0, NO, 0, NO},
	};
	expectRows(parse_AstPair, pair, 4);
	// Here the end token is a word of its own, again without an opening row.
	const Row block[] = {
		{"AstBlock", 0, 0, 0, NO, 0, NO},
		{"title", TOK_STRING_X | TOK_INDIRECT, OFF(AstBlock, title), 0, NO, 0, NO},
		{"EndBlock", TOK_END, 0, 0, NO, 0, NO},
	};
	expectRows(parse_AstBlock, block, 3);
	// The parent struct comes as an embedded first column with TOK_FLATEMBED, its size and its own
	// table, and not as copies of its fields.
	const Row square[] = {
		{"AstSquare", 0, 0, 0, NO, 0, NO},
		{"{", TOK_START, 0, 0, NO, 0, NO},
		{"base", TOK_STRUCT_X | TOK_FLATEMBED, OFF(AstSquare, base), (intptr_t)sizeof(AstShape), parse_AstShape, 0, NO},
		{"side", TOK_F32_X, OFF(AstSquare, side), 0, NO, 0, NO},
		{"}", TOK_END, 0, 0, NO, 0, NO},
	};
	expectRows(parse_AstSquare, square, 5);
	// Declared in the source: the size only the source knows.
	EXPECT_EQ((int)parse_AstLocal[0].storeoffset, astLocalSize());
	// These rows are checked by index and without offsets, since offsetof needs the struct's
	// declaration.
	EXPECT_STREQ(parse_AstLocal[2].name, "v");
	EXPECT_EQ(parse_AstLocal[2].param, 9);
	EXPECT_EQ(parse_AstLocal[3].subtable, parse_AstLeaf);
	EXPECT_EQ(parse_AstLocal[4].type, TOK_STRUCT_X | TOK_INDIRECT);
	EXPECT_EQ(parse_AstLocal[4].subtable, parse_AstCircle);
	EXPECT_EQ(parse_AstLocal[4].param, (intptr_t)sizeof(AstCircle));
	// A table of the library below, named through its own header.
	EXPECT_EQ(parse_AstLocal[5].type, TOK_STRUCT_X | TOK_INDIRECT);
	EXPECT_EQ(parse_AstLocal[5].subtable, parse_UrlArgument);
	EXPECT_EQ(parse_AstLocal[5].param, (intptr_t)sizeof(UrlArgument));
}
// clang-format on

TEST_F(AutoStructGen, BitFieldsAreLocatedAtRegistration)
{
	// storeoffset = the word's byte offset, param = first bit | width << 16.
	const struct {
		// Index of the row in parse_AstBits; 1 and 2 are not bit fields and are passed over.
		int column;
		const char *name;
		uint32_t offset;
		intptr_t param;
	} bits[] = {
		{3, "One", 24, 65536},          // bit 0, one bit
		{4, "Single", 24, 65536},       // its alias
		{5, "three", 24, 1 + (3 << 16)},
		{6, "neg", 24, 8 + (5 << 16)},  // bits 4-7 are the left-out gap
		{7, "high", 24, 13 + (19 << 16)}, // up to bit 31
		{8, "next", 28, 2 << 16},
	};
	for (const auto &b : bits) {
		SCOPED_TRACE(b.name);
		EXPECT_STREQ(parse_AstBits[b.column].name, b.name);
		// Flags are stripped first, because the alias row also carries TOK_REDUNDANTNAME.
		EXPECT_EQ(TOK_GET_TYPE(parse_AstBits[b.column].type), (uint32_t)TOK_BIT);
		EXPECT_EQ(parse_AstBits[b.column].storeoffset, b.offset);
		EXPECT_EQ(parse_AstBits[b.column].param, b.param);
	}
	// A struct smaller than a word.
	static_assert(sizeof(AstTinyBits) == 1, "one byte");
	// The struct is one byte, less than the word the fixup works in, and its three fields must
	// still come out side by side: bit 0, bits 1 to 2 and bit 3.
	EXPECT_EQ(parse_AstTinyBits[2].storeoffset, 0u);
	EXPECT_EQ(parse_AstTinyBits[2].param, 1 << 16);
	EXPECT_EQ(parse_AstTinyBits[3].param, 1 + (2 << 16));
	EXPECT_EQ(parse_AstTinyBits[4].param, 3 + (1 << 16));
	EXPECT_EQ(parse_AstBits[4].type, TOK_BIT | TOK_REDUNDANTNAME);
	// The fields really live there.
	AstBits s;
	// Clears the left-out gap bits too; the comparison below takes in the whole word.
	memset(&s, 0, sizeof(s));
	// 0x7ffff is 19 ones, the full width of high. At first bit 13 they fill bits 13 to 31, which
	// is the location that was registered for the field.
	s.high = 0x7ffff;
	uint32_t word;
	// Copies the word out by bytes, which avoids reading the struct through a pointer of another
	// type.
	memcpy(&word, (const char *)&s + 24, 4);
	EXPECT_EQ(word, 0x7ffffu << 13);
}

// Astblob comes last because the order is by byte value: lower-case b (0x62) sorts after
// upper-case S (0x53). An order that ignores case would put it first.
TEST_F(AutoStructGen, PolymorphChildrenFillTheParentsRowsInByteOrderOfTheirNames)
{
	const struct {
		const char *name;
		ParseTable *table;
		int size;
	} children[] = {
		{"AstCircle", parse_AstCircle, (int)sizeof(AstCircle)},
		{"AstSquare", parse_AstSquare, (int)sizeof(AstSquare)},
		{"Astblob", parse_Astblob, (int)sizeof(Astblob)},
	};
	int i = 0;
	for (const auto &c : children) {
		SCOPED_TRACE(c.name);
		EXPECT_STREQ(polyTable_AstShape[i].name, c.name);
		EXPECT_EQ(polyTable_AstShape[i].type, (uint64_t)TOK_STRUCT_X);
		EXPECT_EQ(polyTable_AstShape[i].subtable, c.table);
		// The child's size is kept in param, as in an ordinary struct column.
		EXPECT_EQ(polyTable_AstShape[i].param, c.size);
		i++;
	}
	// i goes on from the children, so with three of them this covers rows 3 to 5, which must still
	// be free.
	for (; i < 6; i++)
		EXPECT_TRUE(ParseTableRowIsTerminator(&polyTable_AstShape[i]) && polyTable_AstShape[i].storeoffset == 0) << i;
	EXPECT_TRUE(ParseTableRowIsTerminator(&polyTable_AstShape[6]));
	// The mark that stops a further insertion: the row looks like a free one apart from this 1.
	EXPECT_EQ(polyTable_AstShape[6].storeoffset, 1u);
}

TEST_F(AutoStructGen, StartUpTraceShowsOrderFileNamesAndFlags)
{
	// What an entry must show. For a bit field, table points at the column's row inside the table
	// and not at the table's start.
	struct Expect {
		AutoStructTraceKind kind;
		const ParseTable *table;
		int step;
	};
	// The fixup functions come first, then the tables by name, each followed directly by its own
	// bit fields or its entry in the parent. The two late binds, for late and lost, come in step
	// 6, when the tables of step 2 are in place to be found by name.
	const Expect expected[] = {
		{AUTOSTRUCT_TRACE_FIXUPFUNC, parse_AstEvery, 2},
		{AUTOSTRUCT_TRACE_FIXUPFUNC, parse_AstLocal, 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstBits, 2},
		{AUTOSTRUCT_TRACE_BITFIELD, &parse_AstBits[3], 2},
		{AUTOSTRUCT_TRACE_BITFIELD, &parse_AstBits[4], 2},
		{AUTOSTRUCT_TRACE_BITFIELD, &parse_AstBits[5], 2},
		{AUTOSTRUCT_TRACE_BITFIELD, &parse_AstBits[6], 2},
		{AUTOSTRUCT_TRACE_BITFIELD, &parse_AstBits[7], 2},
		{AUTOSTRUCT_TRACE_BITFIELD, &parse_AstBits[8], 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstBlock, 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstCircle, 2},
		{AUTOSTRUCT_TRACE_POLY, parse_AstCircle, 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstEvery, 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstLateTarget, 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstLeaf, 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstLocal, 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstPair, 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstShape, 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstSquare, 2},
		{AUTOSTRUCT_TRACE_POLY, parse_AstSquare, 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_AstTinyBits, 2},
		{AUTOSTRUCT_TRACE_BITFIELD, &parse_AstTinyBits[2], 2},
		{AUTOSTRUCT_TRACE_BITFIELD, &parse_AstTinyBits[3], 2},
		{AUTOSTRUCT_TRACE_BITFIELD, &parse_AstTinyBits[4], 2},
		{AUTOSTRUCT_TRACE_TABLE, parse_Astblob, 2},
		{AUTOSTRUCT_TRACE_POLY, parse_Astblob, 2},
		{AUTOSTRUCT_TRACE_LATEBIND, parse_AstEvery, 6},
		{AUTOSTRUCT_TRACE_LATEBIND, parse_AstEvery, 6},
	};
	// The unit's entries (the library's own tables come first, in their step).
	const ParseTable *mine[] = {parse_AstBits, parse_AstBlock, parse_AstCircle, parse_AstEvery, parse_AstLateTarget,
		parse_AstLeaf, parse_AstLocal, parse_AstPair, parse_AstShape, parse_AstSquare, parse_AstTinyBits, parse_Astblob};
	// Collects the entries of the listed tables in trace order. AstSpecial and AstBorrow are not
	// in the list, so a change to those two does not alter the expected sequence.
	std::vector<AutoStructTraceEntry> seen;
	for (int i = 0; i < autoStructTraceCount(); i++) {
		const AutoStructTraceEntry &e = autoStructTraceEntries()[i];
		for (const ParseTable *t : mine) {
			// Bit-field entries point into the table, so its range has to be known: the last bit
			// row is 8 in AstBits, giving 9 rows, and 4 in AstTinyBits, giving 5. For the others
			// the entry is the table's start and one row is enough.
			size_t rows = t == parse_AstBits ? 9 : t == parse_AstTinyBits ? 5 : 1;
			if (e.table >= t && e.table < t + rows) {
				seen.push_back(e);
				// The ranges do not overlap, so an entry is added at most once.
				break;
			}
		}
	}
	// The loop below indexes expected by the position in seen, so a different length must stop the
	// test here.
	ASSERT_EQ(seen.size(), sizeof(expected) / sizeof(expected[0]));
	for (size_t i = 0; i < seen.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(seen[i].kind, expected[i].kind);
		EXPECT_EQ(seen[i].table, expected[i].table);
		EXPECT_EQ(seen[i].step, expected[i].step);
	}
	// File names without directories, the struct's own name, flags 5.
	const struct {
		ParseTable *table;
		const char *name;
		const char *file;
	} regs[] = {
		{parse_AstEvery, "AstEvery", "autostructgen_unit.h"},
		{parse_AstCircle, "AstCircle", "autostructgen_unit2.h"},
		{parse_AstLocal, "AstLocal", "autostructgen_unit.cpp"},
	};
	for (const auto &r : regs) {
		SCOPED_TRACE(r.name);
		EXPECT_STREQ(ParserGetTableHeaderFile(r.table), r.file);
		EXPECT_STREQ(ParserGetTableName(r.table), r.name);
		EXPECT_EQ(ParserFindTableByName(r.name), r.table);
		ParseTableInfo *info = ParserGetTableInfoInternal(r.table);
		ASSERT_NE(info, nullptr);
		// The registered size and the header row must agree.
		EXPECT_EQ(info->size, (int)r.table[0].storeoffset);
		EXPECT_NE(info->flags2 & PTI_FLAG2_CRC_CACHING, 0u);
		EXPECT_FALSE(ParserTableIsTemporary(r.table));
	}
	// The fixup markers bound their functions before the tables.
	EXPECT_EQ(ParserGetTableFixupFunc(parse_AstEvery), &autoFixup_AstEvery);
	EXPECT_EQ(ParserGetTableFixupFunc(parse_AstLocal), &autoFixup_AstLocal);
	// A struct without a fixup marker has no function.
	EXPECT_EQ(ParserGetTableFixupFunc(parse_AstLeaf), nullptr);
	int before = gAstFixupCalls;
	// Event 7 is simply handed back. The counter is compared with its earlier value, since fixups
	// may have run before this point.
	EXPECT_EQ(ParserGetTableFixupFunc(parse_AstEvery)(nullptr, 7, nullptr), 7);
	EXPECT_EQ(gAstFixupCalls, before + 1);
	// A second round registers nothing again.
	int count = autoStructTraceCount();
	// Calls the registration functions directly. An unchanged trace shows that neither the tables
	// nor the bit fields were processed a second time.
	Struct_AstEvery_AutoGen();
	Struct_AstBits_AutoGen();
	EXPECT_EQ(autoStructTraceCount(), count);
}

// clang-format off
TEST_F(AutoStructGen, LibraryTypesUsedFieldsAndCommands)
{
	// A reference column keeps the dictionary's name in subtable and its default text in param. A
	// command row has no member, so its offset is 0 and param holds the command text. Rotation and
	// matrix columns are fixed arrays with their element count in param: 4, 9 or 12. The used row
	// stores in param the offset of usedSize, which links the array to the member that holds its
	// size.
	const Row rows[] = {
		{"AstSpecial", 0, (uint32_t)sizeof(AstSpecial), 0, NO, 0, NO},
		{"{", TOK_START, 0, 0, NO, 0, NO},
		{"map", TOK_REFERENCE_X | TOK_INDIRECT, OFF(AstSpecial, map), 0, NO, 0, NO}, // param, subtable below
		{"maps", TOK_REFERENCE_X | TOK_EARRAY | TOK_INDIRECT | TOK_NON_NULL_REF, OFF(AstSpecial, maps), 0, NO, 0, NO},
		{"calls", TOK_FUNCTIONCALL_X | TOK_EARRAY | TOK_INDIRECT, OFF(AstSpecial, calls), 0, NO, 0, NO},
		{"cache", TOK_STASHTABLE_X | TOK_INDIRECT, OFF(AstSpecial, cache), 0, NO, 0, NO},
		{"rot", TOK_QUATPYR_X | TOK_FIXED_ARRAY, OFF(AstSpecial, rot), 4, NO, 0, NO},
		{"frame", TOK_MATPYR_X | TOK_FIXED_ARRAY, OFF(AstSpecial, frame), 9, NO, 0, NO},
		{"place", TOK_MATPYR_X | TOK_FIXED_ARRAY, OFF(AstSpecial, place), 12, NO, 0, NO},
		{"turn", TOK_QUATPYR_X | TOK_FIXED_ARRAY, OFF(AstSpecial, turn), 4, NO, 0, NO},
		{"grid", TOK_MATPYR_X | TOK_FIXED_ARRAY | TOK_PRECISION(FLOAT_HUNDREDTHS), OFF(AstSpecial, grid), 9, NO, 0, NO},
		{"used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, OFF(AstSpecial, used), (intptr_t)OFF(AstSpecial, usedSize), NO, 0, NO},
		{"usedSize", TOK_INT_X, OFF(AstSpecial, usedSize), 0, NO, 0, NO},
		{"Apply", TOK_COMMAND, 0, 0, NO, 0, NO}, // param below
		{"Reset", TOK_COMMAND, 0, 0, NO, 0, NO},
		{"}", TOK_END, 0, 0, NO, 0, NO},
	};
	const int n = (int)(sizeof(rows) / sizeof(rows[0]));
	// Copied for the same reason as in the first test: text addresses are filled in from the table
	// and their contents checked afterwards.
	Row fixedUp[n];
	memcpy(fixedUp, rows, sizeof(rows));
	// map and maps. Only map also has a default text, so param of row 3 stays the expected 0 and
	// is really compared.
	for (int i : {2, 3})
		fixedUp[i].subtable = parse_AstSpecial[i].subtable; // the dictionary names
	for (int i : {2, 13, 14})
		fixedUp[i].param = parse_AstSpecial[i].param; // the texts' addresses
	expectRows(parse_AstSpecial, fixedUp, n);
	EXPECT_STREQ((const char *)parse_AstSpecial[2].subtable, "AstMaps");
	EXPECT_STREQ((const char *)parse_AstSpecial[3].subtable, "AstMaps");
	EXPECT_STREQ((const char *)parse_AstSpecial[2].param, "Home");
	EXPECT_STREQ((const char *)parse_AstSpecial[13].param, "AstApply $FIELD(map)");
	EXPECT_STREQ((const char *)parse_AstSpecial[14].param, "AstReset");
	// clang-format on

	// The used-field row works: setting a column's bit allocates the array
	// and records its size in the member the row names.
	EXPECT_EQ(ParserFindUsedFieldColumn(parse_AstSpecial), 11);
	// Starts zeroed, with no used array; the first query below must take that as nothing
	// specified.
	AstSpecial s = {};
	EXPECT_FALSE(TokenIsSpecified(parse_AstSpecial, 6, &s, -1, 0));
	TokenSetSpecified(parse_AstSpecial, 6, &s, -1, 1);
	// Stops before used[0] is read further down if nothing was allocated.
	ASSERT_NE(s.used, nullptr);
	// The size is in bytes: 16 columns need 16 bits, which fit in one 32-bit word.
	EXPECT_EQ(s.usedSize, 4); // 16 columns: one word
	EXPECT_TRUE(TokenIsSpecified(parse_AstSpecial, 6, &s, -1, 0));
	EXPECT_FALSE(TokenIsSpecified(parse_AstSpecial, 7, &s, -1, 0));
	// The bit number is the column index: column 6 sets bit 6, the value 64, and column 7 stays
	// clear.
	EXPECT_EQ(s.used[0], 1u << 6);
	// s lives on the stack and is not passed to StructDestroy, so the array allocated above is
	// freed here through its column.
	TokenStoreFreePointer(parse_AstSpecial, 11, &s, 0, NULL);
}

TEST_F(AutoStructGen, UnownedColumnsAndIgnoredWordsKeepTheirPlaces)
{
	// Ignored words have rows without a member, so their offset is 0 and the fields after them
	// keep their own offsets. Borrowed has the same type as Owned apart from TOK_UNOWNED, the bit
	// that turns a column into a view.
	const Row rows[] = {
		{"AstBorrow", 0, (uint32_t)sizeof(AstBorrow), 0, NO, 0, NO},
		{"{", TOK_START, 0, 0, NO, 0, NO},
		{"name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY | TOK_STRUCTPARAM, OFF(AstBorrow, name), 0, NO, 0, NO},
		{"Hidden", TOK_IGNORE, 0, 0, NO, 0, NO},
		{"OldName", TOK_IGNORE, 0, 0, NO, 0, NO},
		{"Owned", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, OFF(AstBorrow, owned), sizeof(AstLeaf), parse_AstLeaf, 0, NO},
		{"Borrowed", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT | TOK_UNOWNED, OFF(AstBorrow, borrowed), sizeof(AstLeaf),
			parse_AstLeaf, 0, NO},
		{"Favourite", TOK_STRUCT_X | TOK_INDIRECT | TOK_UNOWNED, OFF(AstBorrow, favourite), sizeof(AstLeaf), parse_AstLeaf,
			0, NO},
		{"category", TOK_IGNORE | TOK_IGNORE_STRUCT, 0, 0, NO, 0, NO},
		{"After", TOK_INT_X, OFF(AstBorrow, after), 0, NO, 0, NO},
		{"}", TOK_END, 0, 0, NO, 0, NO},
	};
	expectRows(parse_AstBorrow, rows, (int)(sizeof(rows) / sizeof(rows[0])));
}

// Read with the dropped words, written without them and without the view;
// destroying the struct leaves the viewed leaves to their owner, and a clone
// shares the view instead of copying it.
TEST_F(AutoStructGen, AViewIsNeitherWrittenNorFreedAndDroppedWordsAreSkipped)
{
	AstBorrow *b = (AstBorrow *)StructCreate(parse_AstBorrow);
	// Main stands before the brace and lands in name through TOK_STRUCTPARAM, as 7 and 8 land in
	// the leaves' id. The block after category holds an After of its own and an inner pair of
	// braces, so the skip has to match braces to get back to the second Owned.
	ASSERT_TRUE(ParserReadTextWithFileName("Main\r\n{\r\n"
											"\tHidden 1\r\n"
											"\tOldName \"two words\" 3\r\n"
											"\tOwned 7\r\n\t{\r\n\t\tlabel seven\r\n\t}\r\n"
											"\tcategory x\r\n\t{\r\n\t\tAfter 99\r\n\t\t{\r\n\t\t}\r\n\t}\r\n"
											"\tOwned 8\r\n"
											"\tAfter 5\r\n"
											"}\r\n",
					"borrow.txt", parse_AstBorrow, b, 0));
	// Both leaves are indexed below, so a wrong count must end the test.
	ASSERT_EQ(eaSize(&b->owned), 2);
	EXPECT_EQ(b->owned[0]->id, 7);
	// Compared without case because label is a pooled string and the pool may give another
	// spelling.
	EXPECT_STRCASEEQ(b->owned[0]->label, "seven");
	EXPECT_EQ(b->owned[1]->id, 8);
	EXPECT_STREQ(b->name, "Main");
	EXPECT_EQ(b->after, 5) << "the block after an ignored word is skipped with it";

	AstLeaf *outside = (AstLeaf *)StructCreate(parse_AstLeaf);
	// 40 appears nowhere else in the data, so finding it in the written text would mean the view
	// was written.
	outside->id = 40;
	// This leaf is now in both arrays, while outside is only in the view. The first shows that a
	// leaf is not freed twice, the second that a viewed leaf is not freed at all.
	eaPush(&b->borrowed, b->owned[1]);
	eaPush(&b->borrowed, outside);
	b->favourite = outside;

	char *text = NULL;
	ASSERT_TRUE(ParserWriteText(&text, parse_AstBorrow, b, 0, 0, 0, 0, 0, NULL));
	std::string written = text;
	for (const char *word : {"Borrowed", "Favourite", "Hidden", "OldName", "category", " 40"})
		EXPECT_EQ(written.find(word), std::string::npos) << word << "\n" << written;
	// The leaf that is also viewed is still written through its owner.
	EXPECT_NE(written.find("Owned 8"), std::string::npos) << written;
	estrDestroy(&text);

	AstBorrow *copy = (AstBorrow *)StructClone(parse_AstBorrow, b);
	ASSERT_NE(copy, nullptr);
	ASSERT_EQ(eaSize(&copy->owned), 2);
	EXPECT_NE(copy->owned[0], b->owned[0]) << "owned leaves are copied";
	EXPECT_EQ(copy->favourite, outside) << "a view is shared, not copied";
	// Must free the copy's own leaves only; b and outside are still used below.
	StructDestroy(parse_AstBorrow, copy);

	// The view's array and leaves belong to the test: destroying the struct
	// (which frees owned[1] once, through Owned) leaves them.
	AstLeaf **view = b->borrowed;
	// The view's array was saved just before, because b and its members cannot be read after this
	// call.
	StructDestroy(parse_AstBorrow, b);
	// The leaf is still readable and unchanged after both structs that viewed it are gone.
	EXPECT_EQ(outside->id, 40);
	// Frees the array alone. One of its elements, the former owned[1], has already been freed with
	// b, so the elements must not be touched here.
	eaDestroy(&view);
	StructDestroy(parse_AstLeaf, outside);
}

TEST_F(AutoStructGen, EnumColumnNamesItsValues)
{
	EXPECT_STREQ(StaticDefineIntRevLookup(AstColorEnum, AstColor_Green), "Green");
	// 20 is the color column, whose enum table is what its subtable holds.
	EXPECT_EQ(ParserGetColumnStaticDefines(parse_AstEvery, 20), (void *)AstColorEnum);
}

} // namespace
