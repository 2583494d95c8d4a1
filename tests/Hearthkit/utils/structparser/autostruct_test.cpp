// Run-time completion of generated tables: bit-field locations, polymorph
// insertion and late binding, with their failure reports.
#include "hk_test.h"

#include <string.h>

#include "autostruct.h"
#include "earray.h"
#include "error.h"
#include "hk_asserthook.h"
#include "parsetableinfo.h"

namespace {

struct AutoStructEnv : testing::Environment {
	// Runs once before the first test of the program, so the tests here can rely on the earray
	// system being set up.
	void SetUp() override { Earray_InitSystem(); }
};
// Static initialization adds the environment before the tests start. Googletest takes ownership of
// the object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new AutoStructEnv);

// A terminator row. In a polymorph table the same row also stands for a free place, and a
// storeoffset of 1 sets the last one apart.
#define END_ROW {"", 0, 0, 0, NULL, 0, NULL}

// The fixup gets an image of the struct in which just the field's bits are set, and finds the
// field from them. storeoffset becomes the byte offset of the word and param the first bit plus
// the width shifted by 16. Bits 4 to 6 of word 0 give offset 0 and 4 + (3 << 16) = 196612.
TEST(AutoStructBitfield, LocationsAndFailures)
{
	// Buffers of 8 + 1 words (a 32-byte struct); the column starts as a
	// fresh generated row (offset and param 0).
	const struct {
		const char *what;
		uint64_t type;
		int word, firstBit, width; // set bits; word -1: none
		// Makes a run that spills over: word 2 has bits 28 to 31 set and word 3 starts with 0x3.
		// The assertion is raised, yet the part in word 2 is still recorded as offset 8, first bit
		// 28, width 4.
		int word2Bits;             // bits set in the following word
		uint32_t offset;           // results
		intptr_t param;
		const char *expr;          // assertion, or null
		const char *msg;
	} cases[] = {
		{"one bit at bit 0 of the word at 24", TOK_BIT, 6, 0, 1, 0, 24, 65536, nullptr, nullptr},
		{"three bits at 4 to 6 of word 0", TOK_BIT, 0, 4, 3, 0, 0, 196612, nullptr, nullptr},
		{"reaching bit 31", TOK_BIT, 3, 20, 12, 0, 12, 20 + (12 << 16), nullptr, nullptr},
		{"all 32 bits", TOK_BIT, 1, 0, 32, 0, 4, 32 << 16, nullptr, nullptr},
		{"only the last word set", TOK_BIT, 8, 0, 5, 0, 0, 0, "0", "Couldn't find bitfield"},
		{"nothing set", TOK_BIT, -1, 0, 0, 0, 0, 0, "0", "Couldn't find bitfield"},
		{"running into the next word", TOK_BIT, 2, 28, 4, 0x3, 8, 28 + (4 << 16), "pWords[iWord + 1] == 0", nullptr},
		{"not a bit column", TOK_INT_X, 0, 0, 1, 0, 0, 65536,
			"(((U32)(pTPIColumn->type)) & ((1 << 8)-1)) == TOK_BIT", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		uint32_t words[9] = {0};
		if (c.word >= 0) {
			// The mask is built in 64 bits and cut to one word below. No case has firstBit + width
			// above 32, so a spill comes from word2Bits alone.
			uint64_t run = ((c.width == 32 ? 0xFFFFFFFFull : ((1ull << c.width) - 1)) << c.firstBit);
			words[c.word] = (uint32_t)run;
			// Word 8 is the last of the buffer and has no following word to fill. The fixup does
			// not count it as part of the struct, so a bit set only there is not found.
			if (c.word + 1 < 9)
				words[c.word + 1] = (uint32_t)c.word2Bits;
		}
		ParseTable column = {"f", c.type, 0, 0, NULL, 0, NULL};
		HkAssertRecorder rec;
		autoStructFixupBitfield(words, 9, &column);
		if (c.expr) {
			// ASSERT, because rec.last() below needs a recorded entry.
			ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
			EXPECT_STREQ(rec.last().expr, c.expr);
			EXPECT_STREQ(rec.last().msg, c.msg ? c.msg : "");
		} else {
			EXPECT_EQ(rec.count(), 0);
		}
		// Checked after an assertion too: the recorder lets the fixup run on, and what it leaves
		// in the row is part of the expected result.
		EXPECT_EQ(column.storeoffset, c.offset);
		EXPECT_EQ(column.param, c.param);
	}
}

TEST(AutoStructPoly, SixFreeRowsTakeSixTypesAndTheSeventhIsRefused)
{
	ParseTable poly[7] = {END_ROW, END_ROW, END_ROW, END_ROW, END_ROW, END_ROW, END_ROW};
	// Marks the end of the room: rows 0 to 5 are free with storeoffset 0, and this one must stay
	// the terminator.
	poly[6].storeoffset = 1;
	// Only the addresses of these tables matter; they are left zeroed.
	static ParseTable concrete[7][2] = {};
	static const char *const names[] = {"PolyA", "PolyB", "PolyC", "PolyD", "PolyE", "PolyF", "PolyG"};
	HkAssertRecorder rec;
	for (int i = 0; i < 6; i++)
		autoStructAddToPolyTable(poly, names[i], concrete[i], 12 + i);
	EXPECT_EQ(rec.count(), 0);
	for (int i = 0; i < 6; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(poly[i].name, names[i]); // kept, not copied
		EXPECT_EQ(poly[i].type, (uint64_t)TOK_STRUCT_X);
		EXPECT_EQ(poly[i].subtable, concrete[i]);
		EXPECT_EQ(poly[i].param, 12 + i);
		EXPECT_EQ(poly[i].storeoffset, 0u);
	}
	autoStructAddToPolyTable(poly, names[6], concrete[6], 99);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!pPolyTable[iCurCount].storeoffset");
	EXPECT_STREQ(rec.last().msg, "Ran out of space while trying to insert type PolyG into its parent's polytable... "
								 "add extra space by increasing the value in AST(POLYPARENTTYPE(x))");
	// The refused insertion must leave the last row untouched, or the table would lose its
	// terminator.
	EXPECT_TRUE(ParseTableRowIsTerminator(&poly[6]));
	EXPECT_EQ(poly[6].storeoffset, 1u);
	EXPECT_EQ(poly[6].subtable, nullptr);
}

struct LateTarget {
	int a;
	int b;
	int c;
};
struct PolyTarget {
	int kind;
};
// clang-format off
ParseTable parse_AsLateTarget[] = {
	{"AsLateTarget", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LateTarget), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"a", TOK_INT_X, offsetof(LateTarget, a), 0, NULL, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	END_ROW,
};
// The TOK_OBJECTTYPE column is what makes this table count as polymorphic for the late-bind check.
ParseTable parse_AsPolyTarget[] = {
	{"AsPolyTarget", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PolyTarget), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(PolyTarget, kind), 0, NULL, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	END_ROW,
};
// clang-format on

TEST(AutoStructLateBind, BindingByNameWithItsChecks)
{
	// Late binding finds its target by name, so both tables must be registered before the fixup
	// runs.
	ParserSetTableInfoEx(parse_AsLateTarget, sizeof(LateTarget), "AsLateTarget", NULL, "autostruct_test.cpp", 5);
	ParserSetTableInfoEx(parse_AsPolyTarget, sizeof(PolyTarget), "AsPolyTarget", NULL, "autostruct_test.cpp", 5);
	const struct {
		const char *what;
		const char *name;
		// 0 means no size is known yet. LateTarget has three ints, so 4 contradicts its size of
		// 12: that raises the assertion, and the column is still bound with param 12. An unknown
		// name resets even a set param to 0.
		intptr_t param; // before
		ParseTable *subtable;
		intptr_t boundParam;
		const char *expr, *msg; // assertion, or null
	} cases[] = {
		{"param 0", "AsLateTarget", 0, parse_AsLateTarget, (intptr_t)sizeof(LateTarget), nullptr, nullptr},
		{"param equal", "AsLateTarget", (intptr_t)sizeof(LateTarget), parse_AsLateTarget, (intptr_t)sizeof(LateTarget),
			nullptr, nullptr},
		{"name in another case", "aslatetarget", 0, parse_AsLateTarget, (intptr_t)sizeof(LateTarget), nullptr, nullptr},
		{"param different", "AsLateTarget", 4, parse_AsLateTarget, (intptr_t)sizeof(LateTarget),
			"pTPI[iColumnNum].param == 0 || pTPI[iColumnNum].param == iSize", "Size inconsistency in LateBind fixup"},
		{"unknown name", "AsNoSuchTable", 0, parse_AutoStructLateBindPlaceholder, 0, nullptr, nullptr},
		{"unknown name, param set", "AsNoSuchTable", 12, parse_AutoStructLateBindPlaceholder, 0, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Built anew for each case, because the fixup writes into row 2.
		ParseTable owner[] = {
			{"AsOwner", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL},
			{"{", TOK_START, 0, 0, NULL, 0, NULL},
			{"sub", TOK_STRUCT_X | TOK_INDIRECT, 4, c.param, NULL, 0, NULL},
			{"}", TOK_END, 0, 0, NULL, 0, NULL},
			END_ROW,
		};
		HkAssertRecorder rec;
		autoStructLateBindFixup(owner, 2, c.name);
		if (c.expr) {
			ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
			EXPECT_STREQ(rec.last().expr, c.expr);
			EXPECT_STREQ(rec.last().msg, c.msg);
		} else {
			EXPECT_EQ(rec.count(), 0);
		}
		EXPECT_EQ(owner[2].subtable, c.subtable);
		EXPECT_EQ(owner[2].param, c.boundParam);
	}
	// The placeholder: a start and an end row only.
	EXPECT_STREQ(parse_AutoStructLateBindPlaceholder[0].name, "{");
	EXPECT_EQ(parse_AutoStructLateBindPlaceholder[0].type, (uint64_t)TOK_START);
	EXPECT_STREQ(parse_AutoStructLateBindPlaceholder[1].name, "}");
	EXPECT_EQ(parse_AutoStructLateBindPlaceholder[1].type, (uint64_t)TOK_END);
	EXPECT_TRUE(ParseTableRowIsTerminator(&parse_AutoStructLateBindPlaceholder[2]));
}

TEST(AutoStructLateBind, APolymorphicTargetIsReportedLaterAndStaysBound)
{
	// Registered here as well, so this test does not depend on the previous one having run.
	ParserSetTableInfoEx(parse_AsPolyTarget, sizeof(PolyTarget), "AsPolyTarget", NULL, "autostruct_test.cpp", 5);
	ParseTable owner[] = {
		{"AsPolyOwner", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL},
		{"{", TOK_START, 0, 0, NULL, 0, NULL},
		{"sub", TOK_STRUCT_X | TOK_INDIRECT, 4, 0, NULL, 0, NULL},
		{"}", TOK_END, 0, 0, NULL, 0, NULL},
		END_ROW,
	};
	HkAssertRecorder rec;
	// The owner is not registered, so the parent name in the report can only come from its header
	// row.
	autoStructLateBindFixup(owner, 2, "AsPolyTarget");
	EXPECT_EQ(owner[2].subtable, parse_AsPolyTarget);
	EXPECT_EQ(owner[2].param, (intptr_t)sizeof(PolyTarget));
	EXPECT_EQ(rec.count(), 0); // queued, not shown yet
	// Shows the reports queued during the frame. The count above has to be read before this call.
	ErrorOncePerFrame();
	ASSERT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_STREQ(rec.last().msg, "Parse table AsPolyOwner trying to latebind AsPolyTarget as a child. But AsPolyTarget "
								 "is a polymorphic struct. This will not work");
}

} // namespace
