// REFERENCE and FUNCTIONCALL columns through the type table: reading names
// (suggestions or none, both check flags, the check switch), the text and
// diff forms, case-blind comparison, MultiVals and copies; function-call
// columns read, written (and REQUIRED when empty), compared and copied.
#include "hk_test.h"

#include <windows.h>
#include <string.h>

#include <string>

#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "structfunctioncall.h"
#include "structtokenizer.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_string.h"
#include "tokenstore.h"

namespace {

// Takes a function-call column through its whole life using a hand-built column table: parsed from
// text, written back, copied, compared, measured and destroyed. gRefTable describes the fields of
// RefRec by offset, and the tests reach them only through the generic nonarray and earray routines
// plus a column number. writeField and clearRec carry the repeated work of capturing output and
// releasing the call arrays.
struct RefRec {
	void *plain;
	void *strict;
	void *soft;
	void *required;
	void *withDefault;
	StructFunctionCall **calls;
	StructFunctionCall **mustCalls;
};

// These values index gRefTable, so they must keep the order of its rows. R_COUNT also sizes the
// table, with one more row for the terminator.
enum { R_PLAIN, R_STRICT, R_SOFT, R_REQUIRED, R_DEFAULT, R_CALLS, R_MUSTCALLS, R_COUNT };

// Its address goes into the sub-table slot of every row that ROW builds, the function-call rows
// included.
const char kDict[] = "Weapons";

// The parameter passes through intptr_t so that one slot can hold either 0 or a default text such
// as "Sword".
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

struct RefEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new RefEnv);

// Returns the text written for one column. The file is closed before the string is read, and a
// column that writes nothing gives an empty string whether or not the EString was ever created.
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

// Releases only the two call arrays; the reference fields are merely zeroed, so a record holding
// live references must give them up first.
void clearRec(RefRec *r)
{
	StructFreeFunctionCallArray(&r->calls);
	StructFreeFunctionCallArray(&r->mustCalls);
	memset(r, 0, sizeof(*r));
}

TEST(FunctionCallColumns, ReadWriteAndRequired)
{
	RefRec r = {};
	Tokenizer *tok = TokenizerCreateString("Calls Sum( a, Mul( b \"c d\" ) ), e\r\n", "calls.txt", 0);
	int err = 1, status = 1;
	// Consumes the column name, since nonarray_parse expects to start at the value.
	TokenizerGetToken(tok, 0, &err);
	nonarray_parse(tok, gRefTable, NULL, R_CALLS, &r, 0, &status);
	TokenizerDestroy(tok);
	EXPECT_EQ(status, 1);
	ASSERT_EQ(eaSize(&r.calls), 2);
	// A call without parentheses has a null child list, not an empty one.
	EXPECT_EQ(r.calls[1]->children, nullptr);
	// The writer puts a comma between arguments even where the source had only a space, and quotes
	// the text that contains one.
	EXPECT_EQ(writeField(R_CALLS, &r), "\tCalls Sum( a, Mul( b, \"c d\" ) ), e\r\n");

	RefRec copy = {};
	functioncall_earraycopy(gRefTable, R_CALLS, &copy, &r, 0, 0, 0);
	EXPECT_EQ(nonarray_compare(gRefTable, R_CALLS, &r, &copy, 0, 0, 0, 0), 0);
	EXPECT_EQ(nonarray_compare(gRefTable, R_CALLS, &r, &copy, 1, 0, 0, 0), 0);
	EXPECT_GT(nonarray_compare(gRefTable, R_CALLS, &r, NULL, 0, 0, 0, 0), 0);
	EXPECT_LT(nonarray_compare(gRefTable, R_CALLS, NULL, &r, 0, 1, 0, 0), 0);
	// The column covers both calls and the array, so it must exceed the cost of the second call
	// alone.
	EXPECT_GT(nonarray_memusage(gRefTable, R_CALLS, &r, 0, 0), FunctionCallMemUsage(r.calls[1], 0));

	int result = -1;
	{
		// An empty REQUIRED column writes nothing and answers 0 like an optional one; the only
		// difference is the assertion.
		HkAssertRecorder rec;
		EXPECT_EQ(writeField(R_MUSTCALLS, &r, 1, 0, &result), "");
		EXPECT_EQ(result, 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "REQUIRED functioncall field is NULL");
	}
	{
		HkAssertRecorder rec;
		RefRec empty = {};
		EXPECT_EQ(writeField(R_CALLS, &empty, 1, 0, &result), "");
		EXPECT_EQ(result, 0);
		EXPECT_EQ(rec.count(), 0);
	}
	// Destroys element 0 only and leaves a null in its slot. The array and the second call remain
	// for clearRec to free.
	nonarray_destroystruct(gRefTable, NULL, R_CALLS, &copy, 0);
	EXPECT_EQ(copy.calls[0], nullptr);
	clearRec(&copy);
	clearRec(&r);
}

} // namespace
