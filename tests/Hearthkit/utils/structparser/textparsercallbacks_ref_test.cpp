// REFERENCE and FUNCTIONCALL columns through the type table: reading names
// (suggestions or none, both check flags, the check switch), the text and
// diff forms, case-blind comparison, MultiVals and copies; function-call
// columns read, written (and REQUIRED when empty), compared and copied;
// long names of both around the writers' line buffers.
#include "hk_test.h"

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "crypt.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "hk_startup.h" // step 0 first: past it the reference tables ask overridable functions
#include "structcompare.h"
#include "structdiff.h"
#include "structfunctioncall.h"
#include "structmemory.h"
#include "structtokenizer.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserclone.h"
#include "textparserdispatch.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_string.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

namespace {

// One slot per row of gRefTable. A reference slot is a single handle word, and the reference
// system knows it by its address, so a record must be released with clearRec before it goes out of
// scope or is reused.
struct RefRec {
	void *plain;
	void *strict;
	void *soft;
	void *required;
	void *withDefault;
	StructFunctionCall **calls;
	StructFunctionCall **mustCalls;
};

// The values double as row numbers of gRefTable, so the two must stay in the same order. R_COUNT
// is the number of the terminating row and the loop bound in clearRec.
enum { R_PLAIN, R_STRICT, R_SOFT, R_REQUIRED, R_DEFAULT, R_CALLS, R_MUSTCALLS, R_COUNT };

// In a reference row the subtable field holds the name of a dictionary instead of a child table,
// which is why this string is cast to void pointer in the tables below.
const char kDict[] = "Weapons";

// The offset is taken from RefRec, so the macro fits no other struct. The param of a reference row
// is its default name; WithDef is the one row that sets it.
#define ROW(name, type, field, param) \
	{ \
		name, (uint64_t)(type), (uint32_t)offsetof(RefRec, field), (intptr_t)(param), (void *)kDict, 0, NULL \
	}
// clang-format off
ParseTable gRefTable[R_COUNT + 1] = {
	ROW("Plain",    TOK_REFERENCE_X | TOK_INDIRECT, plain, 0),
	ROW("Strict",   TOK_REFERENCE_X | TOK_INDIRECT | TOK_NON_NULL_REF, strict, 0),
	ROW("Soft",     TOK_REFERENCE_X | TOK_INDIRECT | TOK_NON_NULL_REF__ERROR_ONLY, soft, 0),
	ROW("Required", TOK_REFERENCE_X | TOK_INDIRECT | TOK_REQUIRED, required, 0),
	ROW("WithDef",  TOK_REFERENCE_X | TOK_INDIRECT, withDefault, "Sword"),
	ROW("Calls",    TOK_FUNCTIONCALL_X | TOK_INDIRECT | TOK_EARRAY, calls, 0),
	ROW("MustCalls", TOK_FUNCTIONCALL_X | TOK_INDIRECT | TOK_EARRAY | TOK_REQUIRED, mustCalls, 0),
	{NULL, 0, 0, 0, NULL, 0, NULL},
};
// clang-format on
#undef ROW

// Referents are known by address alone; the integer values are not read. A resolved handle word
// equals one of these addresses, which is what the tests compare with.
int gSword, gSpear, gShield;

struct RefEnv : testing::Environment {
	// The array system and the value classes come up before the dictionary is filled. Armour is
	// registered without a single referent so that a failed lookup in it has nothing to suggest.
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		// Makes the thread that runs SetUp the reference system's thread.
		gTextParserRefSystemThread = GetCurrentThreadId();
		RefSystem_RegisterDictionary(kDict, 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
		RefSystem_AddReferentWithReason(kDict, "Sword", &gSword, "test");
		RefSystem_AddReferentWithReason(kDict, "Spear", &gSpear, "test");
		RefSystem_AddReferentWithReason(kDict, "Shield", &gShield, "test");
		RefSystem_RegisterDictionary("Armour", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	}
};
// The initialiser runs before main, early enough for the framework to pick the environment up. The
// framework takes ownership of the object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new RefEnv);

// Runs one column through the file writer into a string held in memory. The wrapper is closed
// before the text is read, and a writer that put out nothing leaves the pointer null, which comes
// back as an empty string.
std::string writeField(int col, RefRec *r, int showname = 1, uint32_t flags = 0, int *result = nullptr)
{
	char *out = NULL;
	FileWrapper *fw = fileOpenEString(&out);
	int got = nonarray_writetext(fw, gRefTable, col, r, 0, showname, 0, 0, flags, 0, 0, NULL, NULL);
	x_fclose(fw);
	if (result)
		*result = got;
	std::string s(out ? out : "");
	estrDestroy(&out);
	return s;
}

// The column's parser starts behind the field name, so the name token is consumed and checked
// first. The caller picks the starting status because the parser changes it only on some outcomes:
// 1 stays 1 on success, and a failed strict check turns it into -1.
int parseField(int col, RefRec *r, const std::string &text, int status = 1)
{
	Tokenizer *tok = TokenizerCreateString(text.c_str(), "refs.txt", 0);
	int err = 1;
	EXPECT_STREQ(TokenizerGetToken(tok, 0, &err), gRefTable[col].name);
	nonarray_parse(tok, gRefTable, NULL, col, r, 0, &status);
	TokenizerDestroy(tok);
	return status;
}

// Releases through two routes: reference columns by their type's destroy function, call arrays by
// their own free function. The zeroing comes last, since the words are needed to release what they
// hold.
void clearRec(RefRec *r)
{
	for (int c = 0; c < R_COUNT; c++) {
		if (TOK_GET_TYPE(gRefTable[c].type) == TOK_REFERENCE_X)
			nonarray_destroystruct(gRefTable, NULL, c, r, 0);
	}
	StructFreeFunctionCallArray(&r->calls);
	StructFreeFunctionCallArray(&r->mustCalls);
	memset(r, 0, sizeof(*r));
}

TEST(ReferenceColumns, ReadingNamesAndTheExistenceCheck)
{
	// Status is what a start value of 1 becomes: 1 when nothing is wrong, 0 for the error-only
	// flag, -1 for the full one. An empty name counts as no reference, so it passes even the
	// strict column.
	struct Case {
		int col;
		const char *text;
		int status;
		const char *message; // null: no report
	};
	// clang-format off
	const Case cases[] = {
		{R_PLAIN,  "Plain Swordd\r\n",  1, nullptr},
		{R_STRICT, "Strict Sword\r\n",  1, nullptr},
		{R_STRICT, "Strict sword\r\n",  1, nullptr},
		{R_STRICT, "Strict Swordd\r\n", -1,
			"Weapons reference \"Swordd\" not found, for field Strict. You may have meant one of: Sword, Shield, Spear "},
		{R_SOFT,   "Soft Swordd\r\n",   0,
			"Weapons reference \"Swordd\" not found, for field Soft. You may have meant one of: Sword, Shield, Spear "},
		{R_STRICT, "Strict \"\"\r\n",   1, nullptr},
	};
	// clang-format on
	for (const Case &c : cases) {
		RefRec r = {};
		// A new recorder per case starts its count at zero, so a report from one case cannot
		// satisfy the next.
		HkAssertRecorder rec;
		EXPECT_EQ(parseField(c.col, &r, c.text), c.status) << c.text;
		if (c.message) {
			ASSERT_EQ(rec.count(), 1) << c.text;
			EXPECT_NE(strstr(rec.last().text, c.message), nullptr) << rec.last().text;
			EXPECT_NE(strstr(rec.last().text, "refs.txt"), nullptr) << "reported through the tokenizer";
		} else {
			EXPECT_EQ(rec.count(), 0) << c.text;
		}
		clearRec(&r);
	}
	// A negative status stays; a dictionary without referents has no
	// suggestion.
	RefRec r = {};
	{
		HkAssertRecorder rec;
		// Strict turns a start value of 1 into -1, but here -3 has to come back as it went in,
		// while the report is still raised.
		EXPECT_EQ(parseField(R_STRICT, &r, "Strict Zzz\r\n", -3), -3);
		ASSERT_EQ(rec.count(), 1);
		// A one-row table made from the Strict row plus a zeroed terminator. The offset is
		// unchanged, so the parse below writes to r.strict again and replaces the handle for Zzz.
		ParseTable empty[2] = {gRefTable[R_STRICT], {}};
		empty[0].subtable = (void *)"Armour";
		Tokenizer *tok = TokenizerCreateString("Strict Helm\r\n", "refs.txt", 0);
		int err = 1, status = 1;
		TokenizerGetToken(tok, 0, &err);
		nonarray_parse(tok, empty, NULL, 0, &r, 0, &status);
		TokenizerDestroy(tok);
		EXPECT_EQ(status, -1);
		// The same recorder is still open, so the count goes from 1 to 2.
		ASSERT_EQ(rec.count(), 2);
		EXPECT_NE(strstr(rec.last().text,
					  "Armour reference \"Helm\" not found, for field Strict. No alternate suggestions found."),
			nullptr)
			<< rec.last().text;
	}
	// With the check switch on nothing is reported.
	TokenStoreSetRefCheckDisabled(1);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(parseField(R_STRICT, &r, "Strict Swordd\r\n"), 1);
		EXPECT_EQ(rec.count(), 0);
	}
	// The switch outlives this test; left on, it would silence the strict checks that later tests
	// expect to fail.
	TokenStoreSetRefCheckDisabled(0);
	// The missing name writes back unchanged; "" clears.
	EXPECT_EQ(writeField(R_STRICT, &r), "\tStrict Swordd\r\n");
	EXPECT_EQ(parseField(R_STRICT, &r, "Strict \"\"\r\n"), 1);
	// An empty name leaves a null word, which differs from the absent marker that a name without a
	// referent leaves.
	EXPECT_EQ(r.strict, nullptr);
	clearRec(&r);
}

TEST(ReferenceColumns, TextForms)
{
	// The record is shared by all cases, so a case without a name has to clear what the case
	// before it set; Plain would otherwise still hold Big Axe.
	RefRec r = {};
	// The return value and the text are separate results. An unset Plain returns 0 with or without
	// its name shown, yet without the name it still writes two quotes to hold its place. REQUIRED
	// forces the whole line out and returns 1, and WithDef is written even though Sword is its
	// default.
	struct Case {
		int col;
		const char *name;
		int showname;
		const char *want;
		int result;
	};
	// clang-format off
	const Case cases[] = {
		{R_PLAIN,    "Sword",    1, "\tPlain Sword\r\n",      1},
		{R_PLAIN,    "Big Axe",  1, "\tPlain \"Big Axe\"\r\n", 1},
		{R_PLAIN,    nullptr,    1, "",                       0},
		{R_PLAIN,    nullptr,    0, " \"\"",                  0},
		{R_REQUIRED, nullptr,    1, "\tRequired \"\"\r\n",    1},
		{R_DEFAULT,  "Sword",    1, "\tWithDef Sword\r\n",    1},
	};
	// clang-format on
	for (const Case &c : cases) {
		int status = 1;
		if (c.name)
			TokenStoreSetRef(gRefTable, c.col, &r, 0, c.name, &status, NULL);
		else
			TokenStoreClearRef(gRefTable, c.col, &r, 0, NULL);
		// The start value of -1 is not among the expected results, so a writer result that failed
		// to arrive would show.
		int result = -1;
		EXPECT_EQ(writeField(c.col, &r, c.showname, 0, &result), c.want) << gRefTable[c.col].name;
		EXPECT_EQ(result, c.result) << gRefTable[c.col].name;
	}
	clearRec(&r);
}

TEST(ReferenceColumns, DiffFormsCompareAndMultiVals)
{
	RefRec a = {}, b = {};
	int status = 1;
	TokenStoreSetRef(gRefTable, R_PLAIN, &a, 0, "Sword", &status, NULL);
	TokenStoreSetRef(gRefTable, R_PLAIN, &b, 0, "SWORD", &status, NULL);
	// Both spellings resolve to the same referent.
	EXPECT_EQ(nonarray_compare(gRefTable, R_PLAIN, &a, &b, 0, 0, 0, 0), 0);
	TokenStoreSetRef(gRefTable, R_PLAIN, &b, 0, "Spear", &status, NULL);
	// The expected sign agrees with the order of the names: w comes after p in the second letter.
	EXPECT_GT(nonarray_compare(gRefTable, R_PLAIN, &a, &b, 0, 0, 0, 0), 0);
	// Names without referents compare by name, without case.
	TokenStoreSetRef(gRefTable, R_PLAIN, &a, 0, "Ghost", &status, NULL);
	TokenStoreSetRef(gRefTable, R_PLAIN, &b, 0, "ghost", &status, NULL);
	EXPECT_EQ(nonarray_compare(gRefTable, R_PLAIN, &a, &b, 0, 0, 0, 0), 0);
	TokenStoreSetRef(gRefTable, R_PLAIN, &b, 0, "ghosts", &status, NULL);
	// Ghost is the beginning of ghosts, and the shorter name sorts first.
	EXPECT_LT(nonarray_compare(gRefTable, R_PLAIN, &a, &b, 0, 0, 0, 0), 0);
	// A null struct orders below one whose reference is set.
	EXPECT_LT(nonarray_compare(gRefTable, R_PLAIN, NULL, &b, 0, 1, 0, 0), 0);

	// The embedded quote tells the diff forms apart: the plain form escapes it as \q, while the
	// form chosen by the 0x10 flag puts the name between square brackets as it stands.
	TokenStoreSetRef(gRefTable, R_PLAIN, &a, 0, "Sw\"ord", &status, NULL);
	char *d = NULL;
	nonarray_writehdiff(&d, gRefTable, R_PLAIN, NULL, &a, 0, "X.Plain", 0, 0, 0, __FILE__, __LINE__);
	EXPECT_STREQ(d, "set X.Plain = \"Sw\\qord\"\n");
	estrClear(&d);
	nonarray_writehdiff(&d, gRefTable, R_PLAIN, NULL, &a, 0, "X.Plain", 0, 0, 0x10, __FILE__, __LINE__);
	EXPECT_STREQ(d, "set X.Plain = \"@Weapons[Sw\"ord]\"\n");
	estrClear(&d);
	// Gives the same line as the plain form above, and the return value of 1 says that something
	// was written.
	EXPECT_EQ(nonarray_textdiffwithnull(&d, gRefTable, R_PLAIN, &a, 0, "X.Plain", 7, 0, 0, 0, __FILE__, __LINE__), 1);
	EXPECT_STREQ(d, "set X.Plain = \"Sw\\qord\"\n");
	estrClear(&d);
	TokenStoreClearRef(gRefTable, R_PLAIN, &a, 0, NULL);
	// With no name to carry, the 0x10 flag has no effect: the dictionary prefix is dropped and the
	// line sets an empty string.
	nonarray_writehdiff(&d, gRefTable, R_PLAIN, NULL, &a, 0, "X.Plain", 0, 0, 0x10, __FILE__, __LINE__);
	EXPECT_STREQ(d, "set X.Plain = \"\"\n");
	estrClear(&d);
	// Here an unset reference produces no text and a result of 0, unlike nonarray_writehdiff,
	// which has just written a line for the same state.
	EXPECT_EQ(nonarray_textdiffwithnull(&d, gRefTable, R_PLAIN, &a, 0, "X.Plain", 7, 0, 0, 0, __FILE__, __LINE__), 0);
	EXPECT_STREQ(d ? d : "", "");
	estrDestroy(&d);

	MultiVal mv = {};
	TokenStoreSetRef(gRefTable, R_PLAIN, &a, 0, "Shield", &status, NULL);
	EXPECT_EQ(nonarray_tomultival(gRefTable, R_PLAIN, &a, 0, &mv, 1, 0), 1);
	EXPECT_STREQ(mv.str, "Shield");
	// Replaces the text with a copy owned by the MultiVal, which MultiValClear releases further
	// down.
	MultiValSetStringCopy(&mv, "Spear");
	EXPECT_EQ(nonarray_frommultival(gRefTable, R_PLAIN, &b, 0, &mv), 1);
	// The name is looked up on the way in, so the slot that held ghosts now points straight at the
	// referent.
	EXPECT_EQ(b.plain, &gSpear);
	MultiValClear(&mv);

	// A copied struct registers a handle of its own.
	RefRec c = a;
	// The plain assignment gave c the same handle word but no registration for c's own address.
	// The column copy has to add one, or releasing a would leave c's word unknown to the system.
	nonarray_copystruct(gRefTable, NULL, R_PLAIN, &c, &a, 0, NULL, NULL);
	EXPECT_EQ(c.plain, &gShield);
	TokenStoreClearRef(gRefTable, R_PLAIN, &a, 0, NULL);
	EXPECT_EQ(c.plain, &gShield) << "releasing the source leaves the copy";
	clearRec(&a);
	clearRec(&b);
	clearRec(&c);
}

TEST(FunctionCallColumns, ReadWriteAndRequired)
{
	RefRec r = {};
	// The arguments of Mul are separated by a space alone. The writer puts a comma between them,
	// so the text below differs from the input although the calls are the same.
	Tokenizer *tok = TokenizerCreateString("Calls Sum( a, Mul( b \"c d\" ) ), e\r\n", "calls.txt", 0);
	int err = 1, status = 1;
	TokenizerGetToken(tok, 0, &err);
	nonarray_parse(tok, gRefTable, NULL, R_CALLS, &r, 0, &status);
	TokenizerDestroy(tok);
	EXPECT_EQ(status, 1);
	ASSERT_EQ(eaSize(&r.calls), 2);
	// A call without parentheses has a null child array, not an empty one.
	EXPECT_EQ(r.calls[1]->children, nullptr);
	EXPECT_EQ(writeField(R_CALLS, &r), "\tCalls Sum( a, Mul( b, \"c d\" ) ), e\r\n");

	RefRec copy = {};
	// The destination comes before the source here, the reverse of StructCopyVoid. The copied
	// calls belong to the copy, which is why both records are released at the end.
	functioncall_earraycopy(gRefTable, R_CALLS, &copy, &r, 0, 0, 0);
	EXPECT_EQ(nonarray_compare(gRefTable, R_CALLS, &r, &copy, 0, 0, 0, 0), 0);
	// Index 1 picks the second call, e, so both elements of the copy are compared.
	EXPECT_EQ(nonarray_compare(gRefTable, R_CALLS, &r, &copy, 1, 0, 0, 0), 0);
	EXPECT_GT(nonarray_compare(gRefTable, R_CALLS, &r, NULL, 0, 0, 0, 0), 0);
	EXPECT_LT(nonarray_compare(gRefTable, R_CALLS, NULL, &r, 0, 1, 0, 0), 0);
	// Sum brings nested calls with it, so the figure has to exceed that of e, which has none.
	EXPECT_GT(nonarray_memusage(gRefTable, R_CALLS, &r, 0, 0), FunctionCallMemUsage(r.calls[1], 0));

	int result = -1;
	{
		HkAssertRecorder rec;
		// An empty REQUIRED call column raises a report and writes nothing, whereas an empty
		// REQUIRED reference writes two quotes and returns 1.
		EXPECT_EQ(writeField(R_MUSTCALLS, &r, 1, 0, &result), "");
		EXPECT_EQ(result, 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "REQUIRED functioncall field is NULL");
	}
	{
		// The same emptiness without REQUIRED gives the same text and result but no report.
		HkAssertRecorder rec;
		RefRec empty = {};
		EXPECT_EQ(writeField(R_CALLS, &empty, 1, 0, &result), "");
		EXPECT_EQ(result, 0);
		EXPECT_EQ(rec.count(), 0);
	}
	// Destroying index 0 releases that call and nulls its slot but leaves the array standing, so
	// the slot can still be read on the next line. clearRec then frees the array with the null
	// slot in it.
	nonarray_destroystruct(gRefTable, NULL, R_CALLS, &copy, 0);
	EXPECT_EQ(copy.calls[0], nullptr);
	clearRec(&copy);
	clearRec(&r);
}

// Random byte names written through a reference and a function-call column
// and read back.
TEST(ReferenceColumns, RandomNamesRoundTrip)
{
	// A fixed seed gives the same names on every run, so the round number in a failure message is
	// enough to find the name again. The shifts below need a nonzero start, since zero would stay
	// zero.
	uint32_t seed = 0xBADC0DEu;
	auto next = [&seed]() {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	// Characters the text format uses for quoting, escaping, comments, separators and nesting.
	// Half of the picks on average come from here, so most names need some form of protection when
	// written.
	static const char special[] = "\r\n\"&><\\/#, |\t()";
	for (int round = 0; round < 400; round++) {
		// Lengths run from 1 to 30, and in every fortieth round up to 600, which can reach the
		// length of 300 at which names are quoted regardless of content.
		int len = 1 + (int)(next() % (round % 40 == 0 ? 600u : 30u));
		std::string t;
		for (int i = 0; i < len; i++) {
			uint32_t r = next();
			// Neither branch can yield a zero byte, which would cut the name short at c_str(): the
			// terminator is left out of the special set, and the other branch gives 1 to 255.
			t += (r & 1) ? special[(r >> 1) % (sizeof(special) - 1)] : (char)(1 + (r >> 8) % 255);
		}
		RefRec r = {}, back = {};
		int status = 1;
		TokenStoreSetRef(gRefTable, R_PLAIN, &r, 0, t.c_str(), &status, NULL);
		// Nearly all of these names have no referent. The Plain column takes them without a
		// report, so the status stays 1.
		ASSERT_EQ(parseField(R_PLAIN, &back, writeField(R_PLAIN, &r)), 1) << round;
		const char *got = TokenStoreGetRefString(gRefTable, R_PLAIN, &back);
		ASSERT_TRUE(got && t == got) << round;

		// The random name stands both as a call and as that call's argument, with another call
		// behind it. If a comma or parenthesis inside it were taken for structure, the counts
		// below would be off.
		eaPush(&r.calls, StructAllocFunctionCall(NULL, t.c_str()));
		eaPush(&r.calls, StructAllocFunctionCall(NULL, "after"));
		eaCreate(&r.calls[0]->children);
		eaPush(&r.calls[0]->children, StructAllocFunctionCall(NULL, t.c_str()));
		std::string line = writeField(R_CALLS, &r);
		Tokenizer *tok = TokenizerCreateString(line.c_str(), "calls.txt", 0);
		int err = 1;
		TokenizerGetToken(tok, 0, &err);
		nonarray_parse(tok, gRefTable, NULL, R_CALLS, &back, 0, &status);
		TokenizerDestroy(tok);
		ASSERT_EQ(status, 1) << round;
		ASSERT_EQ(eaSize(&back.calls), 2) << round;
		// Compared byte for byte, since the call's name has to return exactly as written.
		ASSERT_TRUE(t == back.calls[0]->name) << round;
		ASSERT_EQ(eaSize(&back.calls[0]->children), 1) << round;
		ASSERT_TRUE(t == back.calls[0]->children[0]->name) << round;
		clearRec(&r);
		clearRec(&back);
	}
}

// Names of 300 characters and more are quoted while they are copied into the
// writers' line buffers: every length around where the closing quote and the
// line end meet the end of such a buffer, with a short call before the long
// name moving it along.
TEST(ReferenceColumns, LongNamesAroundTheLineBuffers)
{
	// The stretch from 290 to 340 is walked without gaps because an error at a buffer's end may
	// show at a single length. It also crosses the quoting threshold between 299 and 300.
	std::vector<int> lengths;
	for (int len = 290; len <= 340; len++)
		lengths.push_back(len);
	// Samples farther out, up to a name many times longer than those above.
	for (int len : {560, 570, 575, 576, 577, 580, 600, 1000, 4090, 4100, 4110, 20000})
		lengths.push_back(len);
	for (int len : lengths) {
		std::string t((size_t)len, 'w');
		// The letters need no quotes of their own; length alone decides, so 299 letters stay bare
		// and 300 are quoted.
		std::string quotedName = len >= 300 ? "\"" + t + "\"" : t;
		RefRec r = {}, back = {};
		int status = 1;
		TokenStoreSetRef(gRefTable, R_PLAIN, &r, 0, t.c_str(), &status, NULL);
		std::string line = writeField(R_PLAIN, &r);
		// Compared as a truth value so that a failure prints the length and not two strings of up
		// to 20000 characters.
		EXPECT_TRUE(line == "\tPlain " + quotedName + "\r\n") << len;
		ASSERT_EQ(parseField(R_PLAIN, &back, line), 1) << len;
		const char *got = TokenStoreGetRefString(gRefTable, R_PLAIN, &back);
		EXPECT_TRUE(got && t == got) << len;

		// The call in front and its separator shift the long name by its length plus two: 0, 3, 4,
		// 5 and 9 bytes for the five entries.
		for (const char *before : {"", "f", "fn", "abc", "abcdefg"}) {
			// Drops the calls of the previous pass, which would otherwise stay in front of the new
			// ones.
			StructFreeFunctionCallArray(&r.calls);
			if (*before)
				eaPush(&r.calls, StructAllocFunctionCall(NULL, before));
			eaPush(&r.calls, StructAllocFunctionCall(NULL, t.c_str()));
			std::string want = "\tCalls " + (*before ? std::string(before) + ", " : std::string()) + quotedName + "\r\n";
			EXPECT_TRUE(writeField(R_CALLS, &r) == want) << len << " after \"" << before << "\"";
		}
		clearRec(&r);
		clearRec(&back);
	}
}

} // namespace

// ---- checksums, struct differences and copy plans ----------------------------------------

namespace {

// The hash function comes from the type table and takes no accumulator: it adds to a checksum
// state shared by the whole library. Start, feed and finish therefore have to run as one unit,
// without another checksum in between.
uint32_t crcOfSlot(ParseTable *tpi, int column, const void *s, int index)
{
	cryptAdler32Init();
	updatecrc_f f = TYPE_INFO(tpi[column].type).updatecrc;
	EXPECT_NE(f, nullptr) << tpi[column].name;
	// The expectation above records a failure without leaving the function, so a null pointer
	// still has to be kept from being called.
	if (f)
		f(tpi, column, s, index);
	return cryptAdler32Final();
}
// Uses the same start and finish as crcOfSlot, so two equal results mean that the same bytes were
// fed in.
uint32_t crcOfBytes(const std::string &bytes)
{
	cryptAdler32Init();
	cryptAdler32Update(bytes.data(), (int)bytes.size());
	return cryptAdler32Final();
}

} // namespace

// A reference hashes its name with letters folded to upper case, whether or
// not the referent exists; no name hashes as a 32-bit zero. The dictionary
// keeps the first spelling of a name for good, so the missing name is one
// no other test uses.
TEST(ReferenceColumns, ChecksumsAndDiffOperandsCarryTheName)
{
	RefRec a = {}, b = {};
	int status = 1;
	TokenStoreSetRef(gRefTable, R_PLAIN, &a, 0, "Sword", &status, NULL);
	TokenStoreSetRef(gRefTable, R_PLAIN, &b, 0, "banshee", &status, NULL);
	// Five bytes in upper case go in, without a terminator.
	EXPECT_EQ(crcOfSlot(gRefTable, R_PLAIN, &a, 0), crcOfBytes("SWORD"));
	EXPECT_EQ(crcOfSlot(gRefTable, R_PLAIN, &b, 0), crcOfBytes("BANSHEE"));
	// a.strict was not set. Four zero bytes are hashed for it rather than nothing, so an empty
	// reference still moves the checksum on.
	EXPECT_EQ(crcOfSlot(gRefTable, R_STRICT, &a, 0), crcOfBytes(std::string(4, '\0')));

	// The operation lives on the stack and the list merely points to it. The function under test
	// fills in the operand of this existing entry instead of adding one.
	StructDiffOp op = {NULL, STRUCTDIFF_SET, NULL};
	StructDiffOp **ops = NULL;
	eaPush(&ops, &op);
	appendmultival_f f = TYPE_INFO(gRefTable[R_PLAIN].type).appendmultival;
	ASSERT_NE(f, nullptr);
	f(&ops, gRefTable, R_PLAIN, NULL, &b, 0, "", 0, 0, 0, __FILE__, __LINE__);
	uint8_t ok = 0;
	ASSERT_NE(op.Operand, nullptr);
	EXPECT_STREQ(MultiValGetString(op.Operand, &ok), "banshee");
	// Writes to the same operation again: the operand that held banshee now holds the empty text
	// of an unset reference.
	f(&ops, gRefTable, R_STRICT, NULL, &b, 0, "", 0, 0, 0, __FILE__, __LINE__);
	EXPECT_STREQ(MultiValGetString(op.Operand, &ok), "");
	// The operand was created by the call and has to be freed separately; eaDestroy releases the
	// list and leaves the stack entry alone.
	MultiValDestroy(op.Operand);
	eaDestroy(&ops);
	clearRec(&a);
	clearRec(&b);
}

// Function-call columns hash the node at the index with its subtree.
TEST(FunctionCallColumns, ChecksumOfOneNode)
{
	RefRec r = {};
	int status = 1;
	Tokenizer *tok = TokenizerCreateString("Calls first( x ), second\r\n", "calls.txt", 0);
	int err = 1;
	TokenizerGetToken(tok, 0, &err);
	nonarray_parse(tok, gRefTable, NULL, R_CALLS, &r, 0, &status);
	TokenizerDestroy(tok);
	ASSERT_EQ(eaSize(&r.calls), 2);
	// Names are fed node first, then child, with no separator and, unlike references, with their
	// case kept. The sibling is left out.
	EXPECT_EQ(crcOfSlot(gRefTable, R_CALLS, &r, 0), crcOfBytes("firstx"));
	EXPECT_EQ(crcOfSlot(gRefTable, R_CALLS, &r, 1), crcOfBytes("second"));
	clearRec(&r);
}

namespace {

// A free option bit, set on one column so that StructCopyVoid can be told to skip it.
#define MARK TOK_USEROPTIONBIT_1
// Row 0 of the table describes the struct itself, so ref and kept are columns 1 and 2 in the calls
// below.
struct RefPair {
	void *ref;
	void *kept; // MARK
};
// clang-format off
ParseTable parse_RefPair[] = {
	{ "RefPair", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RefPair), 0, NULL, 0, NULL },
	{ "ref", TOK_REFERENCE_X | TOK_INDIRECT, offsetof(RefPair, ref), 0, (void *)kDict, 0, NULL },
	{ "kept", TOK_REFERENCE_X | TOK_INDIRECT | MARK, offsetof(RefPair, kept), 0, (void *)kDict, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

// The handle word is never copied as bytes: the copy registers its own
// handle, which outlives the source's; an excluded reference keeps the
// destination's.
TEST(ReferenceColumns, CopyPlansRegisterOwnHandles)
{
	// Gives the table its struct size and name before StructCopyVoid works with it.
	ParserSetTableInfoEx(parse_RefPair, sizeof(RefPair), "RefPair", NULL, __FILE__, 0);
	// The first pass excludes nothing and kept becomes Sword; the second excludes MARK and kept
	// stays Spear.
	for (uint64_t excluded : {(uint64_t)0, (uint64_t)MARK}) {
		RefPair a = {}, b = {};
		int status = 1;
		TokenStoreSetRef(parse_RefPair, 1, &a, 0, "Shield", &status, NULL);
		TokenStoreSetRef(parse_RefPair, 2, &a, 0, "Sword", &status, NULL);
		// The destination starts with live handles in both slots, so the copy has to replace a
		// registration and not merely fill an empty slot.
		TokenStoreSetRef(parse_RefPair, 1, &b, 0, "Spear", &status, NULL);
		TokenStoreSetRef(parse_RefPair, 2, &b, 0, "Spear", &status, NULL);
		// Source first, then destination.
		StructCopyVoid(parse_RefPair, &a, &b, 0, 0, excluded);
		EXPECT_EQ(b.ref, &gShield);
		EXPECT_EQ(b.kept, excluded ? (void *)&gSpear : (void *)&gSword);
		TokenStoreClearRef(parse_RefPair, 1, &a, 0, NULL);
		TokenStoreClearRef(parse_RefPair, 2, &a, 0, NULL);
		EXPECT_EQ(b.ref, &gShield) << "releasing the source leaves the copy";
		EXPECT_STREQ(TokenStoreGetRefString(parse_RefPair, 1, &b), "Shield");
		// Both structs are locals of the loop body. Their handles must be gone before it ends, or
		// the system would keep the addresses of dead stack slots.
		TokenStoreClearRef(parse_RefPair, 1, &b, 0, NULL);
		TokenStoreClearRef(parse_RefPair, 2, &b, 0, NULL);
	}
}
#undef MARK

// ---- reference arrays ------------------------------------------------------------------
// Handles held by an EArray, each registered at its slot.

extern int giCurAutoRunStep;

namespace {

// The array block holds the handle words themselves, so whenever the block moves or its elements
// shift, the registered addresses change with them.
struct RefList {
	int id;
	void **refs;
};
// clang-format off
ParseTable parse_RefList[] = {
	{ "RefList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RefList), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id", TOK_INT_X, offsetof(RefList, id), 0, NULL, 0, NULL },
	{ "Refs", TOK_REFERENCE_X | TOK_INDIRECT | TOK_EARRAY, offsetof(RefList, refs), 0, (void *)kDict, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { L_REFS = 3 };

// Registers the table on first use, so the tests below can run alone or in any order. The caller
// owns the struct and ends it with StructDestroy.
RefList *newList()
{
	static bool registered;
	if (!registered) {
		registered = true;
		// Stays at this value for the rest of the process, so tests that run later see it too.
		giCurAutoRunStep = 7; // the reference system's tables exist already
		ParserSetTableInfoEx(parse_RefList, sizeof(RefList), "RefList", NULL, __FILE__, 0);
	}
	return (RefList *)StructCreate(parse_RefList);
}

// Joins the elements with commas. A name without a referent still appears by name; a dash marks an
// unset slot, as in Sword,-,wraith.
std::string names(RefList *l)
{
	std::string s;
	for (int i = 0; i < eaSize(&l->refs); i++) {
		const char *n = TokenStoreGetRefReferent(parse_RefList, L_REFS, l, i, NULL);
		s += std::string(i ? "," : "") + (n ? n : "-");
	}
	return s;
}

std::string listText(RefList *l)
{
	char *text = NULL;
	ParserWriteText(&text, parse_RefList, l, 0, 0, 0, 0, 0, NULL);
	std::string s = text ? text : "";
	estrDestroy(&text);
	return s;
}

// Counts across the whole process, so the tests take a starting figure first and compare against
// that plus their own handles.
int handlesOf(void *referent) { return RefSystem_GetHandleCountForReferent(referent); }

} // namespace

// Growing, shrinking and removing move the slots: the registrations follow,
// so a referent that comes or goes updates every slot that names it, and
// destroying the struct releases every handle.
TEST(ReferenceArrays, HandlesFollowTheirSlots)
{
	static int ghost;
	int swords = handlesOf(&gSword);
	RefList *l = newList();
	int status = 1;
	// Writing at the index equal to the current size appends. Multiples of three are Phantom, 67
	// of the 200, which leaves 133 Swords.
	for (int i = 0; i < 200; i++)
		TokenStoreSetRef(parse_RefList, L_REFS, l, i, i % 3 ? "Sword" : "Phantom", &status, NULL);
	EXPECT_EQ(status, 1);
	ASSERT_EQ(eaSize(&l->refs), 200);
	// Past the end is no append.
	TokenStoreSetRef(parse_RefList, L_REFS, l, 201, "Sword", &status, NULL);
	// Index 201 would leave a gap behind the 200 elements, so the call fails through the status
	// and changes nothing.
	EXPECT_EQ(status, 0);
	EXPECT_EQ(eaSize(&l->refs), 200);
	EXPECT_EQ(handlesOf(&gSword), swords + 133);

	// The large capacity asks for a much bigger block while 200 handles are live, so their
	// registrations have to follow if it moves.
	TokenStoreSetEArrayCapacity(parse_RefList, L_REFS, l, 5000);
	TokenStoreEArrayRemove(parse_RefList, L_REFS, l, 0, NULL); // a Phantom
	// The first removal shifted everything down by one, so index 1 now holds the original element
	// 2, a Sword. That leaves 132 Swords and 66 Phantoms.
	TokenStoreEArrayRemove(parse_RefList, L_REFS, l, 1, NULL); // a Sword
	ASSERT_EQ(eaSize(&l->refs), 198);
	EXPECT_EQ(handlesOf(&gSword), swords + 132);

	// A model of the expected order, put through the same two removals at the same positions.
	std::vector<bool> phantom;
	for (int i = 0; i < 200; i++)
		phantom.push_back(i % 3 == 0);
	phantom.erase(phantom.begin());
	phantom.erase(phantom.begin() + 1);
	// The referent arrives after the handles. The system writes its address into each registered
	// slot, so a registration left at an old address would show as a wrong word below.
	RefSystem_AddReferentWithReason(kDict, "Phantom", &ghost, "test");
	int phantoms = 0, wrong = 0;
	for (int i = 0; i < eaSize(&l->refs); i++) {
		// Mismatches are counted and checked once after the loop, so one shift by a slot does not
		// give hundreds of failures.
		phantoms += l->refs[i] == &ghost;
		wrong += l->refs[i] != (phantom[i] ? (void *)&ghost : (void *)&gSword);
	}
	EXPECT_EQ(phantoms, 66);
	EXPECT_EQ(wrong, 0);
	EXPECT_EQ(handlesOf(&ghost), 66);
	// Slots that lose their referent go back to the absent marker, not to null. This also leaves
	// Phantom without a referent for the next test that uses the name.
	RefSystem_RemoveReferentWithReason(&ghost, 0, "test");
	int absent = 0;
	for (int i = 0; i < eaSize(&l->refs); i++)
		absent += l->refs[i] == REFHANDLE_ABSENT;
	EXPECT_EQ(absent, 66);

	// The 102 added slots are null and hold no handle, so the Sword count does not move.
	TokenStoreSetEArraySize(parse_RefList, L_REFS, l, 300); // grows with empty slots
	EXPECT_EQ(l->refs[299], nullptr);
	EXPECT_EQ(handlesOf(&gSword), swords + 132);
	StructDestroy(parse_RefList, l);
	EXPECT_EQ(handlesOf(&gSword), swords);
}

// Pointers appended through TokenStoreSetPointer grow the array the handles
// live in: the handles already set follow the move, so a referent added
// later still reaches them and the destroy releases each one.
TEST(ReferenceArrays, PointerAppendsKeepTheHandlesRegistered)
{
	static int ghost;
	int swords = handlesOf(&gSword);
	RefList *l = newList();
	int status = 1;
	for (int i = 0; i < 6; i++)
		TokenStoreSetRef(parse_RefList, L_REFS, l, i, i % 2 ? "Sword" : "Phantom", &status, NULL);
	// Kept to show later that the block really moved; without a move the test would prove nothing
	// about the registrations.
	void **first = l->refs;
	// Appends 594 null pointers behind the six handles, through a call that is not specific to
	// references.
	for (int i = 6; i < 600; i++)
		TokenStoreSetPointer(parse_RefList, L_REFS, l, i, NULL, &status);
	EXPECT_EQ(status, 1);
	ASSERT_EQ(eaSize(&l->refs), 600);
	ASSERT_NE(l->refs, first) << "the appends moved the array";
	TokenStoreSetPointer(parse_RefList, L_REFS, l, 601, NULL, &status); // past the end: nothing
	EXPECT_EQ(status, 0);
	EXPECT_EQ(eaSize(&l->refs), 600);
	// Swords sit at 1, 3 and 5 and Phantoms at 0, 2 and 4, hence three of each.
	EXPECT_EQ(handlesOf(&gSword), swords + 3);
	RefSystem_AddReferentWithReason(kDict, "Phantom", &ghost, "test");
	EXPECT_EQ(handlesOf(&ghost), 3);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(l->refs[i], i % 2 ? (void *)&gSword : (void *)&ghost) << i;
	RefSystem_RemoveReferentWithReason(&ghost, 0, "test");
	for (int i = 0; i < 6; i += 2)
		EXPECT_EQ(l->refs[i], REFHANDLE_ABSENT) << i;
	StructDestroy(parse_RefList, l);
	EXPECT_EQ(handlesOf(&gSword), swords);
}

// A block grown in place can come back one slot up or down from the old one
// (the allocator's header changed length): the registrations follow the
// overlapping move, each slot keeping its own referent.
TEST(ReferenceArrays, OverlappingMoveKeepsEachSlot)
{
	enum { N = 40 };
	for (int shift : {1, -1, 3}) {
		SCOPED_TRACE(shift);
		int swords = handlesOf(&gSword), spears = handlesOf(&gSpear);
		// Three spare slots cover the largest shift. Upward moves start at the front of the
		// buffer; for -1 the source starts at slot 1, so the target begins at slot 0.
		void *buf[N + 3] = {};
		void **from = shift > 0 ? buf : buf - shift, **to = from + shift;
		for (int i = 0; i < N; i++)
			RefSystem_SetHandleFromStringWithReason(kDict, i % 3 ? "Sword" : "Spear", &from[i], "test");
		// The ranges overlap, which rules out memcpy. At this point the words have moved but the
		// system still knows the old addresses.
		memmove(to, from, sizeof(void *) * N);
		// With a shift of 1, to[0] is the address of from[1]. The registration of a slot must not
		// be overwritten before it has itself been carried on.
		TokenStoreRefArrayMoved(to, from, N);
		int wrong = 0;
		for (int i = 0; i < N; i++) {
			const char *n = RefSystem_StringFromHandle(&to[i]);
			wrong += !n || strcmp(n, i % 3 ? "Sword" : "Spear");
		}
		EXPECT_EQ(wrong, 0);
		// Of the 40 indexes, 14 are multiples of three and hold Spear; the other 26 hold Sword.
		EXPECT_EQ(handlesOf(&gSword), swords + 26);
		EXPECT_EQ(handlesOf(&gSpear), spears + 14);
		// No struct owns these handles, so they are released one by one before the buffer goes out
		// of scope.
		for (int i = 0; i < N; i++)
			RefSystem_RemoveHandleWithReason(&to[i], "test");
		EXPECT_EQ(handlesOf(&gSword), swords);
		EXPECT_EQ(handlesOf(&gSpear), spears);
	}
}

// Struct text: one line of names, an unset element as two double quotes in
// its place; copies and destroys register and release handles of their own.
TEST(ReferenceArrays, TextCopyCompareAndDestroy)
{
	int swords = handlesOf(&gSword), spears = handlesOf(&gSpear);
	RefList *l = newList();
	// Commas and a vertical bar both separate names, SPEAR finds Spear, and wraith is accepted
	// without a referent because this column carries no existence flag.
	ASSERT_EQ(ParserReadText("{\n\tRefs Sword, \"\", wraith, SPEAR | Shield\n}\n", parse_RefList, l, 0, "refs.txt",
				  __FUNCTION__, __LINE__),
		1);
	EXPECT_EQ(names(l), "Sword,-,wraith,Spear,Shield");
	EXPECT_EQ(l->refs[1], nullptr);
	EXPECT_EQ(l->refs[2], REFHANDLE_ABSENT);
	// The written form is uniform: commas throughout and the dictionary's spelling of Spear. The
	// id column, left at zero, does not appear.
	std::string text = listText(l);
	EXPECT_EQ(text, "\r\n{\r\n\tRefs Sword, \"\", wraith, Spear, Shield\r\n}\r\n");

	RefList *back = newList();
	ASSERT_EQ(ParserReadText(text.c_str(), parse_RefList, back, 0, "refs.txt", __FUNCTION__, __LINE__), 1);
	EXPECT_EQ(StructCompare(parse_RefList, l, back, 0, 0, 0), 0);
	EXPECT_EQ(listText(back), text);

	// A copy into a longer array: the surplus handles are released.
	RefList *copy = newList();
	int err = 1;
	// Eight Spear handles against five source elements: three slots have to go, and the others
	// change their names.
	for (int i = 0; i < 8; i++)
		TokenStoreSetRef(parse_RefList, L_REFS, copy, i, "Spear", &err, NULL);
	StructCopyVoid(parse_RefList, l, copy, 0, 0, 0);
	EXPECT_EQ(names(copy), "Sword,-,wraith,Spear,Shield");
	// One Sword each in l, back and copy. Spear also comes to three, so seven of the eight handles
	// set above are gone.
	EXPECT_EQ(handlesOf(&gSword), swords + 3);
	EXPECT_EQ(handlesOf(&gSpear), spears + 3);
	EXPECT_NE(&copy->refs[0], &l->refs[0]);
	// The case of a name does not make a difference.
	TokenStoreSetRef(parse_RefList, L_REFS, copy, 2, "WRAITH", &err, NULL);
	EXPECT_EQ(StructCompare(parse_RefList, l, copy, 0, 0, 0), 0);
	TokenStoreSetRef(parse_RefList, L_REFS, copy, 2, "wraiths", &err, NULL);
	// The names differ by one trailing letter, and the shorter one sorts first.
	EXPECT_LT(StructCompare(parse_RefList, l, copy, 0, 0, 0), 0);

	// A clone, and a copy of an empty array into a full one.
	RefList *clone = (RefList *)StructClone(parse_RefList, l);
	ASSERT_NE(clone, nullptr);
	EXPECT_EQ(names(clone), "Sword,-,wraith,Spear,Shield");
	RefList *empty = newList();
	// The source array was never filled, so the copy has to release all five of the clone's
	// handles rather than skip the column.
	StructCopyVoid(parse_RefList, empty, clone, 0, 0, 0);
	EXPECT_EQ(eaSize(&clone->refs), 0);

	// The source is destroyed first, so that the names read from the copy next depend on its own
	// handles.
	StructDestroy(parse_RefList, l);
	EXPECT_EQ(names(copy), "Sword,-,wraiths,Spear,Shield") << "the copy keeps its own handles";
	StructDestroy(parse_RefList, back);
	StructDestroy(parse_RefList, copy);
	StructDestroy(parse_RefList, clone);
	StructDestroy(parse_RefList, empty);
	EXPECT_EQ(handlesOf(&gSword), swords);
	EXPECT_EQ(handlesOf(&gSpear), spears);
}

// The one-string form: ", " between names; reading fewer names than the
// array holds releases the rest.
TEST(ReferenceArrays, OneStringForm)
{
	int shields = handlesOf(&gShield);
	RefList *l = newList();
	// A space after the comma makes no difference, and the lower-case shield finds the same
	// referent, giving two Shield handles.
	EXPECT_EQ(TokenReadText(parse_RefList, L_REFS, l, "Shield, shield,Sword"), 1);
	char *out = NULL;
	EXPECT_EQ(TokenWriteText(parse_RefList, L_REFS, l, &out, 0), 1);
	EXPECT_STREQ(out, "Shield, Shield, Sword");
	estrDestroy(&out);
	EXPECT_EQ(handlesOf(&gShield), shields + 2);
	// One name replaces three: slot 0 is set anew and the other two are dropped, which brings the
	// Shield count back to its start.
	EXPECT_EQ(TokenReadText(parse_RefList, L_REFS, l, "Spear"), 1);
	EXPECT_EQ(names(l), "Spear");
	EXPECT_EQ(handlesOf(&gShield), shields);
	// The index equals the element count of 1, so the field is added behind Spear and not written
	// over it.
	EXPECT_EQ(FieldReadText(parse_RefList, L_REFS, l, 1, "Shield"), 1) << "element count appends";
	EXPECT_EQ(names(l), "Spear,Shield");
	StructDestroy(parse_RefList, l);
	EXPECT_EQ(handlesOf(&gShield), shields);
}

namespace {

// The exchange partner: its reference array sits at another offset and column number than in
// RefList, and the text array takes the same names as strings.
struct RefOther {
	void **refs;
	char **texts;
};
// clang-format off
ParseTable parse_RefOther[] = {
	{ "RefOther", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RefOther), 0, NULL, 0, NULL },
	{ "refs", TOK_REFERENCE_X | TOK_INDIRECT | TOK_EARRAY, offsetof(RefOther, refs), 0, (void *)kDict, 0, NULL },
	{ "texts", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(RefOther, texts), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { O_REFS = 1, O_TEXTS = 2 };

} // namespace

// Between two tables: handle by handle into another table's reference
// array, and through the names into a text array and back.
TEST(ReferenceArrays, ExchangeAcrossTables)
{
	int spears = handlesOf(&gSpear);
	RefList *l = newList();
	static bool registered;
	if (!registered) {
		registered = true;
		ParserSetTableInfoEx(parse_RefOther, sizeof(RefOther), "RefOther", NULL, __FILE__, 0);
	}
	RefOther *o = (RefOther *)StructCreate(parse_RefOther);
	ASSERT_EQ(TokenReadText(parse_RefList, L_REFS, l, "Spear, wraith, spear"), 1);
	int err = 1;
	TokenStoreSetRef(parse_RefOther, O_REFS, o, 0, "Shield", &err, NULL); // replaced

	// Source table and struct come first. The target array grows from one element to three, and
	// its Shield is replaced.
	field_copyfield2tpis(parse_RefList, L_REFS, 0, l, parse_RefOther, O_REFS, 0, o, NULL, NULL, 0, 0, NULL);
	EXPECT_EQ(eaSize(&o->refs), 3);
	EXPECT_EQ(o->refs[0], &gSpear);
	EXPECT_EQ(o->refs[1], REFHANDLE_ABSENT);
	// Two Spear handles in l and two more of their own in o.
	EXPECT_EQ(handlesOf(&gSpear), spears + 4);

	char *why = NULL;
	// A return of 0 is success here, unlike the text readers, which return 1.
	EXPECT_EQ(field_stringifycopy(parse_RefList, L_REFS, l, parse_RefOther, O_TEXTS, o, &why), 0);
	ASSERT_EQ(eaSize(&o->texts), 3);
	EXPECT_STREQ(o->texts[0], "Spear");
	EXPECT_STREQ(o->texts[1], "wraith");
	// The array owns its strings, so the old one is freed before its slot takes a new allocation.
	// The changed name then proves that the copy back looks names up again.
	StructFreeString(o->texts[2]);
	o->texts[2] = StructAllocString("SHIELD");
	EXPECT_EQ(field_stringifycopy(parse_RefOther, O_TEXTS, o, parse_RefList, L_REFS, l, &why), 0);
	EXPECT_EQ(names(l), "Spear,wraith,Shield");
	estrDestroy(&why);

	StructDestroy(parse_RefList, l);
	StructDestroy(parse_RefOther, o);
	EXPECT_EQ(handlesOf(&gSpear), spears);
}

// The existence check looks at the element just read: a missing name in a
// NON_NULL_REF array fails the read, present names around it do not.
TEST(ReferenceArrays, ExistenceCheckPerElement)
{
	// clang-format off
	static ParseTable strictList[] = {
		{ "StrictList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RefList), 0, NULL, 0, NULL },
		{ "{", TOK_START, 0, 0, NULL, 0, NULL },
		{ "Refs", TOK_REFERENCE_X | TOK_INDIRECT | TOK_EARRAY | TOK_NON_NULL_REF, offsetof(RefList, refs), 0, (void *)kDict, 0, NULL },
		{ "}", TOK_END, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	newList(); // the step and the dictionary
	// The table describes the same struct as parse_RefList but is registered separately, because
	// it carries the strict flag.
	ParserSetTableInfoEx(strictList, sizeof(RefList), "StrictList", NULL, __FILE__, 0);
	struct Case {
		const char *text;
		int result;
		const char *names;
	};
	const Case cases[] = {
		{"{\n\tRefs Sword, spear, Shield\n}\n", 1, "Sword,Spear,Shield"},
		{"{\n\tRefs Sword, Swordd, Shield\n}\n", 0, nullptr},
		{"{\n\tRefs \"\", Shield\n}\n", 1, "-,Shield"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		HkAssertRecorder rec;
		RefList *l = (RefList *)StructCreate(strictList);
		// A failed read is taken as any result of zero or below, so both sides are reduced to a
		// yes or no before they are compared.
		EXPECT_EQ(ParserReadText(c.text, strictList, l, 0, "refs.txt", __FUNCTION__, __LINE__) > 0, c.result == 1);
		if (c.names) {
			EXPECT_EQ(rec.count(), 0);
			// names() reads through parse_RefList although the list was made from strictList. That
			// works because both tables place Refs at the same offset of RefList.
			EXPECT_EQ(names(l), c.names);
		} else {
			// The failed read may raise more than one report, so the first is the one examined.
			ASSERT_GE(rec.count(), 1);
			EXPECT_NE(strstr(rec.at(0).text, "Weapons reference \"Swordd\" not found, for field Refs."), nullptr)
				<< rec.at(0).text;
		}
		StructDestroy(strictList, l);
	}
}

// ---- references through shared memory: names out, handles back --------------------------

namespace {

// Two single references and an array, so the text has to carry a set word, an unset word and a run
// of elements in column order.
struct SharedRefs {
	void *a;
	void *b;
	void **many;
};
#define SROW(name, type, field) \
	{ \
		name, (uint64_t)(type), (uint32_t)offsetof(SharedRefs, field), 0, (void *)kDict, 0, NULL \
	}
// clang-format off
ParseTable gSharedRefTable[] = {
	SROW("A",    TOK_REFERENCE_X | TOK_INDIRECT, a),
	SROW("B",    TOK_REFERENCE_X | TOK_INDIRECT, b),
	SROW("Many", TOK_REFERENCE_X | TOK_INDIRECT | TOK_EARRAY, many),
	{NULL, 0, 0, 0, NULL, 0, NULL},
};
// clang-format on
#undef SROW

// What an attaching process sees: the stored words, none of them registered.
SharedRefs attachedWords(void *a, void *b, std::vector<void *> many)
{
	// Raw words are stored without registering them, so the struct can be returned by value: no
	// handle knows the local's address.
	SharedRefs r = {a, b, NULL};
	for (void *p : many)
		eaPush(&r.many, p);
	return r;
}

// Column 2 is the array and is walked element by element; the other two have one slot each. The
// array block is freed after the handles inside it are released.
void dropAttached(SharedRefs *r)
{
	for (int c = 0; c < 3; c++)
		for (int i = 0; i < (c == 2 ? eaSize(&r->many) : 1); i++)
			TokenStoreClearRef(gSharedRefTable, c, r, i, NULL);
	eaDestroy(&r->many);
}

} // namespace

TEST(ReferenceColumns, SharedMemoryTextCarriesNamesAndTheAttachedHandlesAreSetFromIt)
{
	SharedRefs src = {};
	ASSERT_TRUE(TokenStoreSetRef(gSharedRefTable, 0, &src, 0, "Sword", NULL, NULL));
	ASSERT_TRUE(TokenStoreSetRef(gSharedRefTable, 2, &src, 0, "Spear", NULL, NULL));
	TokenStoreSetRef(gSharedRefTable, 2, &src, 1, "Odd&>Name", NULL, NULL); // no such weapon: absent
	char *text = NULL;
	preparesharedmemoryforfixupStruct(gSharedRefTable, &src, &text);
	// A set reference becomes its name between <& and &>, an unset one becomes an exclamation
	// mark. Inside a name, & and > get a backslash so they cannot end the entry. The array adds no
	// element count, so the attaching side must already have the same length.
	EXPECT_STREQ(text, "<&Sword&>!<&Spear&><&Odd\\&\\>Name&>");

	// The words mirror the source: a resolved one, a null, then an array of a resolved one and one
	// that points at no referent.
	SharedRefs copy = attachedWords(&gSword, NULL, {&gSpear, (void *)1});
	const char *cursor = text;
	{
		HkAssertRecorder rec;
		// The text is consumed through the cursor, column by column, so the entries and the words
		// must come in the same order.
		StructFixupSharedMemory(gSharedRefTable, &copy, &cursor);
		EXPECT_EQ(rec.count(), 0);
	}
	EXPECT_EQ(*cursor, '\0') << "every entry consumed";
	EXPECT_TRUE(RefSystem_IsHandleActive((RefHandle *)&copy.a));
	// The word itself is unchanged; what the fixup added is the registration behind it.
	EXPECT_EQ(copy.a, &gSword);
	// The exclamation mark meets a null word, so nothing is registered.
	EXPECT_FALSE(RefSystem_IsHandleActive((RefHandle *)&copy.b));
	ASSERT_EQ(eaSize(&copy.many), 2);
	EXPECT_EQ(copy.many[0], &gSpear);
	// The backslashes are gone again, and the name is known although no such referent exists.
	EXPECT_STREQ(RefSystem_StringFromHandle((RefHandle *)&copy.many[1]), "Odd&>Name");
	dropAttached(&copy);
	estrDestroy(&text);
	for (int c = 0; c < 3; c++)
		for (int i = 0; i < (c == 2 ? eaSize(&src.many) : 1); i++)
			TokenStoreClearRef(gSharedRefTable, c, &src, i, NULL);
	eaDestroy(&src.many);

	// Texts that do not fit the words they meet.
	struct Case {
		const char *text;
		void *a;
		const char *expr; // the raised assertion
		const char *msg;
	};
	// An entry without its closing mark, an unset entry meeting a set word, and a name that
	// resolves to another referent than the word holds. In the last case the stored word would
	// have to change, which shared memory does not allow.
	const Case bad[] = {
		{ "<&Sword", &gSword, "0", "ppFixupData string badly formatted:<&Sword\n" },
		{ "!", &gSword, "*pHandle == ((void *)0)", "" },
		{ "<&Sword&>", &gSpear, "0", "Trying to modify locked shared memory reference to dictionary Weapons" },
	};
	for (const Case &c : bad) {
		SCOPED_TRACE(c.text);
		SharedRefs r = attachedWords(c.a, NULL, {});
		// The call moves the cursor, so it gets its own copy of the pointer.
		const char *at = c.text;
		HkAssertRecorder rec;
		nonarray_fixupsharedmemory(gSharedRefTable, 0, &r, 0, &at);
		// One mismatch may lead to further reports, so the first one is compared.
		ASSERT_GE(rec.count(), 1);
		EXPECT_STREQ(rec.at(0).expr, c.expr);
		EXPECT_STREQ(rec.at(0).msg, c.msg);
		// Whether a handle was registered depends on how far the case got, so this is asked before
		// releasing it.
		if (RefSystem_IsHandleActive((RefHandle *)&r.a))
			TokenStoreClearRef(gSharedRefTable, 0, &r, 0, NULL);
	}
}
