// The parser and its finishing pass: operation streams of a table of
// expressions (precedence, calls and chained calls, object paths, if/elif/
// else jumps, blocks, static variables), leftovers and the error texts.
#include <ctype.h>

#include <sstream>
#include <string>
#include <vector>

#include "hk_test.h"

#include "Expression.h"
#include "ExpressionParse.h"
#include "ExpressionTokenize.h"
#include "MultiVal.h"
#include "earray.h"
#include "error.h"

namespace {

// Pooled names keep the first spelling the process saw: compared in lower
// case. String literals keep their exact text.
std::string payload(MultiValType type, const char *text)
{
	std::string s = text ? text : "(null)";
	if (type != MULTI_STRING && type != MULTIOP_LOC_STRING)
		for (char &c : s)
			c = (char)tolower((unsigned char)c);
	return s;
}

std::string describe(MultiVal **ops)
{
	std::ostringstream out;
	for (int i = 0; i < eaSize(&ops); i++) {
		const MultiVal *op = ops[i];
		if (i)
			out << ' ';
		MultiValType type = MULTI_FLAGLESS_TYPE(op->type);
		out << MultiValTypeToString(type);
		// Numbers and jump targets print their value. The test of the string kind then covers
		// names, paths and function names, whose type is not MULTI_STRING itself. An operation
		// without a payload, such as ADD, prints its name alone.
		if (op->type == MULTI_INT || op->type == MULTIOP_JUMP || op->type == MULTIOP_JUMPIFZERO ||
			op->type == MULTIOP_STATICVAR)
			out << ':' << op->intval;
		else if (op->type == MULTI_FLOAT)
			out << ':' << op->floatval;
		else if (MULTI_KIND(op->type) == MULTI_STRING)
			out << ':' << payload(type, op->str);
	}
	return out.str();
}

// Collects messages for as long as the object lives. The callback holds a pointer to it, so it
// must stay where it was built, and nested ones must end in reverse order.
struct Errors {
	std::vector<std::string> messages;
	Errors()
	{
		errorfPushCallback([](ErrorMessage *em, void *self) { ((Errors *)self)->messages.emplace_back(em->estrMsg); },
			this);
	}
	~Errors() { errorfPopCallback(); }
};

struct Parsed {
	bool ok;
	std::string ops, leftover;
};

Parsed parse(const char *text)
{
	Expression *expr = exprCreateFromString(text, "data/p.expr");
	MultiVal **tokens = nullptr, **ops = nullptr;
	// Tokenizing answers 0 on success, unlike the parse, which answers true.
	EXPECT_EQ(exprTokenize(text, &tokens, expr), 0) << text;
	bool ok = exprParse(&ops, &tokens, expr);
	// The finishing pass is meant for a complete stream, so it is skipped after an error or with
	// tokens left. The leftover test therefore sees streams that have not been through it.
	if (ok && !eaSize(&tokens))
		exprParseFinalize(&ops);
	Parsed p = {ok, describe(ops), describe(tokens)};
	exprTokensDestroy(&tokens);
	exprTokensDestroy(&ops);
	exprDestroy(expr);
	return p;
}

TEST(ExpressionParse, OperationStreams)
{
	Earray_InitSystem();
	Errors errors;
	const struct {
		// Operations stand after their operands, and equal precedence groups from the left: 2 ^ 3
		// ^ 2 is (2 ^ 3) ^ 2, and the negation in -2 ^ 2 comes first. Jump numbers are positions
		// counted from 0. In the if/elif/else row, JZ_:4 goes to the elif's test at 4, JZ_:8 to
		// the 2 at 8, and both J__:9 to the STM at 9, past the last branch. Where nothing follows
		// a plain if, RZ_ replaces the jump. A chained call makes the earlier answer the first
		// argument of the next.
		const char *text, *ops;
	} cases[] = {
		{"x + y * z", "IDS:x IDS:y IDS:z MUL ADD"},
		{"x - y - z", "IDS:x IDS:y SUB IDS:z SUB"},
		{"2 ^ 3 ^ 2", "INT:2 INT:3 EXP INT:2 EXP"},
		{"-2 ^ 2", "INT:2 NEG INT:2 EXP"},
		{"(1 + 2) * 3", "INT:1 INT:2 ADD INT:3 MUL"},
		{"a | b & c + 1", "IDS:a IDS:b BOR IDS:c INT:1 ADD BAN"},
		{"a < b = c", "IDS:a IDS:b LES IDS:c EQU"},
		{"not x = 1 or y", "IDS:x INT:1 EQU NOT IDS:y ORR"},
		{"a or b and c", "IDS:a IDS:b IDS:c AND ORR"},
		{"not (not x)", "IDS:x NOT NOT"},
		{"f(x, 2)", "O_P IDS:x INT:2 C_P FUN:f"},
		{"f()", "O_P C_P FUN:f"},
		{"f(g(1), \"s\")", "O_P O_P INT:1 C_P FUN:g STR:s C_P FUN:f"},
		{"x.a.f(1)", "O_P IDS:x OBJ:.a INT:1 C_P FUN:f"},
		{"f(1).g(2)", "O_P O_P INT:1 C_P FUN:f INT:2 C_P FUN:g"},
		{"f(1).g(2).h()", "O_P O_P O_P INT:1 C_P FUN:f INT:2 C_P FUN:g C_P FUN:h"},
		{"f(1).a.b", "O_P INT:1 C_P FUN:f OBJ:.a.b"},
		{"x[1.5].y", "IDS:x[1.5] OBJ:.y"},
		{".y", "IDS: OBJ:.y"},
		{"x.y.z + 1", "IDS:x OBJ:.y.z INT:1 ADD"},
		{"1 +", "INT:1 ADD"},
		{"if (x) y else z endif", "IDS:x JZ_:4 IDS:y RET IDS:z"},
		{"if (x) y endif; z", "IDS:x JZ_:3 IDS:y STM IDS:z"},
		{"if (x) y elif (z) 1 else 2 endif; 3",
			"IDS:x JZ_:4 IDS:y J__:9 IDS:z JZ_:8 INT:1 J__:9 INT:2 STM INT:3"},
		{"if (x) y endif", "IDS:x RZ_ IDS:y"},
		{"if (x) y endif;", "IDS:x RZ_ IDS:y"},
		{"if (x) y", "IDS:x RZ_ IDS:y"},
		{"if (x) y else z", "IDS:x JZ_:4 IDS:y RET IDS:z"},
		{"if (x) 1 endif if (y) 2 endif", "IDS:x JZ_:3 INT:1 IDS:y RZ_ INT:2"},
		{"1;;;", "INT:1"},
		{"1; 2", "INT:1 STM INT:2"},
		{"{1; 2} + 3", "O_B INT:1 STM INT:2 C_B INT:3 ADD"},
		{"me.Name = Self", "S_V:30 OBJ:.name S_V:50 EQU"},
		{"HP + hp", "S_V:24 S_V:24 ADD"},
		{"\"coord:1,2,3\"", "L_S:coord:1,2,3"},
	};
	for (const auto &c : cases) {
		Parsed p = parse(c.text);
		EXPECT_TRUE(p.ok) << c.text;
		EXPECT_EQ(p.ops, c.ops) << c.text;
		EXPECT_EQ(p.leftover, "") << c.text;
	}
	EXPECT_TRUE(errors.messages.empty()) << errors.messages[0];
}

TEST(ExpressionParse, LeftoverTokensStay)
{
	Errors errors;
	const struct {
		// A parse that stops early still succeeds and leaves the rest in the token array, so a
		// caller has to look there too. A not directly after another not stops it; the
		// parenthesised form in the table above does parse.
		const char *text, *ops, *leftover;
	} cases[] = {
		{"a b", "IDS:a", "IDS:b"},
		{"not not x", "NOT", "NOT IDS:x"},
		{"1 )", "INT:1", "C_P"},
	};
	for (const auto &c : cases) {
		Parsed p = parse(c.text);
		EXPECT_TRUE(p.ok) << c.text;
		EXPECT_EQ(p.ops, c.ops) << c.text;
		EXPECT_EQ(p.leftover, c.leftover) << c.text;
	}
	EXPECT_TRUE(errors.messages.empty());
}

TEST(ExpressionParse, ErrorsAreReportedAndFailTheParse)
{
	{
		// Each block has its own Errors, so the messages of one parse cannot count in the next.
		Errors errors;
		Parsed p = parse("if x 1");
		EXPECT_FALSE(p.ok);
		ASSERT_GE(errors.messages.size(), 2u);
		EXPECT_EQ(errors.messages[0], "if must be followed by an open parenthesis");
		EXPECT_EQ(errors.messages[1],
			"Expression generated an error: Token (ident:\"x\") does not match type (\n Expression Body: \nif x 1")
			<< "the next token and the expected type's readable name";
	}
	{
		Errors errors;
		Parsed p = parse("if (x 1");
		EXPECT_FALSE(p.ok);
		ASSERT_GE(errors.messages.size(), 2u);
		EXPECT_EQ(errors.messages[0], "if must be followed by an expression in parentheses");
	}
	{
		Errors errors;
		Parsed p = parse("f(1");
		EXPECT_FALSE(p.ok);
		ASSERT_EQ(errors.messages.size(), 1u);
		EXPECT_EQ(errors.messages[0],
			"Expression generated an error: Token NONE does not match type )\n Expression Body: \nf(1");
	}
	{
		Errors errors;
		// The path .a.b after a call parses in the table above; it is the call through a path,
		// .a.g(2), that is refused.
		Parsed p = parse("f(1).a.g(2)");
		EXPECT_FALSE(p.ok);
		ASSERT_EQ(errors.messages.size(), 1u);
		EXPECT_EQ(errors.messages[0], ".a.g: Object paths are not allowed after function calls");
	}
}

} // namespace
