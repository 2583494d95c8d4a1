// The tokenizer: token kinds and payloads of a table of lines, unit
// suffixes, location strings, comments and every error text.
#include <ctype.h>

#include <sstream>
#include <string>
#include <vector>

#include "hk_test.h"

#include "Expression.h"
#include "ExpressionTokenize.h"
#include "MultiVal.h"
#include "earray.h"
#include "error.h"

namespace {

// Pooled names keep the first spelling the process saw: compared in lower
// case. String literals keep their exact text.
std::string payload(MultiValType type, const char *text)
{
	// Building a std::string from a null pointer is undefined, so a token without text is shown as
	// "(null)" and simply fails the comparison.
	std::string s = text ? text : "(null)";
	if (type != MULTI_STRING && type != MULTIOP_LOC_STRING)
		for (char &c : s)
			c = (char)tolower((unsigned char)c);
	return s;
}

// "KIND" or "KIND:payload" per token, separated by spaces.
std::string describe(MultiVal **tokens)
{
	std::string out;
	for (int i = 0; i < eaSize(&tokens); i++) {
		const MultiVal *t = tokens[i];
		// The printed name is that of the bare type. The int and float checks below compare the
		// unstripped type, so a number that carried extra flags would print without its value.
		MultiValType type = MULTI_FLAGLESS_TYPE(t->type);
		if (!out.empty())
			out += ' ';
		out += MultiValTypeToString(type);
		if (t->type == MULTI_INT) {
			out += ':' + std::to_string(t->intval);
		} else if (t->type == MULTI_FLOAT) {
			// A stream prints 90.0 as "90" where std::to_string would give "90.000000". In the
			// tables only the FLT or INT in front tells such a value from an integer.
			std::ostringstream f;
			f << t->floatval;
			out += ':' + f.str();
		} else if (MULTI_KIND(t->type) == MULTI_STRING) {
			out += ':' + payload(type, t->str);
		}
	}
	return out;
}

// Collects the error reports made while it is in scope. The callback holds this object's address,
// so it must not be copied or moved, and objects must end in the reverse order of their creation
// because the destructor pops the top callback.
struct Errors {
	std::vector<std::string> messages, files;
	Errors()
	{
		errorfPushCallback(
			[](ErrorMessage *em, void *self) {
				((Errors *)self)->messages.emplace_back(em->estrMsg ? em->estrMsg : "");
				((Errors *)self)->files.emplace_back(em->filename ? em->filename : "");
			},
			this);
	}
	~Errors() { errorfPopCallback(); }
};

struct Tokenized {
	int rc;
	std::string tokens;
};

Tokenized tokenize(const char *text, Expression *expr = nullptr)
{
	MultiVal **tokens = nullptr;
	// The expression only matters for reports, so most callers pass none. The tokens are described
	// before they are destroyed, and the result keeps no pointer into them.
	int rc = exprTokenize(text, &tokens, expr);
	std::string d = describe(tokens);
	exprTokensDestroy(&tokens);
	return {rc, d};
}

TEST(ExpressionTokenize, TokenStreams)
{
	Earray_InitSystem();
	Errors errors;
	// A minus is SUB after an operand and NEG elsewhere: "x-1" gives IDS SUB INT, while "x=-1" and
	// "(-1)" give NEG. Doubled operators are not joined, so "==" yields two EQU tokens, but "<="
	// is the single token NGR and "=<" is two.
	const struct {
		const char *text, *tokens;
	} cases[] = {
		{"x-1", "IDS:x SUB INT:1"},
		{"(-1)", "O_P NEG INT:1 C_P"},
		{"x=-1", "IDS:x EQU NEG INT:1"},
		{"-x", "NEG IDS:x"},
		{"2.5 - 1", "FLT:2.5 SUB INT:1"},
		{"a <= b", "IDS:a NGR IDS:b"},
		{"a =< b", "IDS:a EQU LES IDS:b"},
		{"a>=b", "IDS:a NLE IDS:b"},
		{"a == b && c || d", "IDS:a EQU EQU IDS:b BAN BAN IDS:c BOR BOR IDS:d"},
		{"~a ^ {b} , ;", "BNT IDS:a EXP O_B IDS:b C_B COM STM"},
		{"a * b / c + d", "IDS:a MUL IDS:b DIV IDS:c ADD IDS:d"},
		{"if AND Or not ELSE elif endif", "IF_ AND ORR NOT ELS ELF EIF"},
		{"andy ore", "IDS:andy IDS:ore"},
		{".5", "FLT:0.5"},
		{".field", "IDS:.field"},
		{"me.list[1.5].x_y", "IDS:me.list[1.5].x_y"},
		{"f(1).g", "IDS:f O_P INT:1 C_P IDS:.g"},
		{"1.5.3", "FLT:1.5"},
		{"\"hello world\" \"a;b\"", "STR:hello world STR:a;b"},
		{"\"Hello World\" \"HELLO world\"", "STR:Hello World STR:HELLO world"},
		{"\"unclosed text", "STR:unclosed text"},
		{"\"coord:1,2,3\" \"nope:1\" \"coord:\"", "L_S:coord:1,2,3 STR:nope:1 STR:coord:"},
		{"1 # comment ) !\n2", "INT:1 INT:2"},
		{"  \t\r\n ", ""},
		{"99999999999", "INT:99999999999"},
	};
	for (const auto &c : cases) {
		Tokenized t = tokenize(c.text);
		EXPECT_EQ(t.rc, 0) << c.text;
		EXPECT_EQ(t.tokens, c.tokens) << c.text;
	}
	EXPECT_TRUE(errors.messages.empty());
}

TEST(ExpressionTokenize, UnitSuffixes)
{
	Errors errors;
	// The suffix multiplies the number and ignores case: 10kb is 10 * 1024 = 10240 and 2hr is 2 *
	// 3600 = 7200. A number written with a fraction stays FLT even when the product is whole, as
	// in 1.5min = 90. 2GB = 2147483648 would not fit a signed 32-bit integer.
	const struct {
		const char *text, *tokens;
	} cases[] = {
		{"10kb", "INT:10240"},
		{"3MB", "INT:3145728"},
		{"2GB", "INT:2147483648"},
		{"1.5min", "FLT:90"},
		{"5sec", "INT:5"},
		{"5s", "INT:5"},
		{"2hr", "INT:7200"},
		{"0.5kb", "FLT:512"},
	};
	for (const auto &c : cases) {
		Tokenized t = tokenize(c.text);
		EXPECT_EQ(t.rc, 0) << c.text;
		EXPECT_EQ(t.tokens, c.tokens) << c.text;
	}
	EXPECT_TRUE(errors.messages.empty());
}

TEST(ExpressionTokenize, ErrorsStopAndKeepTheTokensSoFar)
{
	// The reports take the file name from this expression, and some also quote its text. That is
	// why they show "1 + x" and not the text being tokenized.
	Expression *expr = exprCreateFromString("1 + x", "data/defs/rules.expr");
	const struct {
		// The number before a bad suffix is still kept as a token: "0x10" is read as 0 with the
		// suffix x10, so INT:0 is in the list when the error stops the scan.
		const char *text, *tokens, *message;
	} cases[] = {
		{"1 + 3m", "INT:1 ADD INT:3", "Error tokenizing expression 3m, illegal format specifier m found"},
		{"0x10 + 1", "INT:0", "Error tokenizing expression 0x10 + 1, illegal format specifier x10 found"},
		{"a . b", "IDS:a",
			"Error tokenizing:\n 1 + x\nNo . allowed at the start of a token unless it's followedby an alphanumeric "
			"character"},
		{"a != b", "IDS:a", "Error tokenizing:\n1 + x\nToken not recognized (got ! expected an operator)"},
		{"5 % 2", "INT:5", "Error tokenizing:\n1 + x\nToken not recognized (got % expected an operator)"},
		{"_x", "", "Error tokenizing:\n1 + x\nToken not recognized (got _ expected an operator)"},
		{"a +# c", "IDS:a ADD", "Error tokenizing:\n1 + x\nToken not recognized (got # expected an operator)"},
	};
	for (const auto &c : cases) {
		// A new recorder for each row makes the count of 1 below belong to that row alone.
		Errors errors;
		Tokenized t = tokenize(c.text, expr);
		EXPECT_NE(t.rc, 0) << c.text;
		EXPECT_EQ(t.tokens, c.tokens) << c.text;
		ASSERT_EQ(errors.messages.size(), 1u) << c.text;
		EXPECT_EQ(errors.messages[0], c.message);
		EXPECT_EQ(errors.files[0], "data/defs/rules.expr");
	}
	exprDestroy(expr);
}

TEST(ExpressionTokenize, OverlongTokenIsRefused)
{
	Errors errors;
	std::string text(EXPR_MAX_TOKEN_LENGTH + 1, 'a');
	EXPECT_NE(tokenize(text.c_str()).rc, 0);
	ASSERT_EQ(errors.messages.size(), 1u);
	// A token of exactly the limit passes, and the two quotes around it do not count towards its
	// length.
	std::string fits(EXPR_MAX_TOKEN_LENGTH, 'b');
	Tokenized t = tokenize(("\"" + fits + "\"").c_str());
	EXPECT_EQ(t.rc, 0);
	// The 4 is the length of "STR:", which describe puts in front of the payload.
	EXPECT_EQ(t.tokens.size(), 4 + fits.size());
}

} // namespace
