// The text of an expression: its lines, or its code rendered back into
// statements and blocks, and the code listing with its jump targets.
#include <string>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "Expression.h"
#include "ExpressionGenerate.h"
#include "ExpressionText.h"
#include "MultiVal.h"
#include "estring.h"

namespace {

// The code of text (generated without a context) rendered without its header.
std::string rendered(const char *text)
{
	Expression *expr = exprCreateFromString(text, nullptr);
	EXPECT_EQ(exprGenerate(expr, nullptr), 1) << text;
	char *out = nullptr;
	exprRenderCode(expr, &out, false);
	std::string s = out ? out : "";
	estrDestroy(&out);
	exprDestroy(expr);
	return s;
}

TEST(ExpressionText, CodeRendersAsStatementsAndBlocks)
{
	const struct {
		const char *text, *rendered;
	} cases[] = {
		{"1 + 2 * 3", "(1 + (2 * 3));\n"},
		// Texts are quoted; names, object paths and calls are not.
		{"StrLength(\"ab\") + n", "(StrLength(\"ab\") + n);\n"},
		{"Target.Name = \"x\" and Max(1, Min(2, 3)) > 1", "((Target.Name = \"x\") and (Max(1, Min(2, 3)) > 1));\n"},
		{"not a; -b; ~c", "(not a);\n(-b);\n(~c);\n"},
		{"if (a) 1 endif", "if (a)\n\t1;\nendif\n"},
		{"if (n) 1 else 2 endif; 5", "if (n)\n\t1;\nelse\n\t2;\nendif\n5;\n"},
		{"if (a) if (b) 1 endif 2 endif; 3", "if (a)\n\tif (b)\n\t\t1;\n\tendif\n\t2;\nendif\n3;\n"},
		// Branches that end the expression compile to returns.
		{"if (n > 5) 1 elif (n = 7) 3 else 2 endif",
			"if ((n > 5))\n\t1;\n\treturn;\nelif ((n = 7))\n\t3;\n\treturn;\nelse\n\t2;\nendif\n"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(rendered(c.text), c.rendered) << c.text;
}

TEST(ExpressionText, TextIsTheLinesOrTheCode)
{
	Expression *expr = exprCreateFromString("a = 1", nullptr);
	EXPECT_STREQ(exprGetText(expr), "a = 1");
	exprSplitLines(expr, "b");
	EXPECT_STREQ(exprGetText(expr), "a = 1; b");
	char *text = nullptr;
	exprGetTextInto(expr, &text);
	EXPECT_STREQ(text, "a = 1; b");

	// Without lines: the rendering and the listing of the code.
	exprSetText(expr, "1 + 2", nullptr);
	ASSERT_EQ(exprGenerate(expr, nullptr), 1);
	int count = 0;
	MultiVal *code = exprGetCode(expr, &count);
	Expression *bare = exprCreate();
	exprSetCode(bare, nullptr, 0, false);
	EXPECT_EQ(std::string(exprGetText(bare)),
		"Decompiled Expression (not necessarily same as the original expression):\nPostfix EArray: (empty)");
	MultiVal *ops[3] = {&code[0], &code[1], &code[2]};
	exprSetCode(bare, ops, count, true);
	EXPECT_EQ(std::string(exprGetText(bare)),
		"Decompiled Expression (not necessarily same as the original expression):\n(1 + 2);\nPostfix EArray: (int:1) "
		"(int:2) (+) ");
	exprDestroy(bare);

	// Jump targets are marked in the listing.
	exprSetText(expr, "if (a) 1 endif; 2", nullptr);
	ASSERT_EQ(exprGenerate(expr, nullptr), 1);
	estrClear(&text);
	exprPrintCode(expr, &text);
	EXPECT_NE(std::string(text).find("Postfix EArray: "), std::string::npos);
	code = exprGetCode(expr, &count);
	int target = -1;
	for (int i = 0; i < count; i++)
		if (MULTI_FLAGLESS_TYPE(code[i].type) == MULTIOP_JUMPIFZERO)
			target = (int)code[i].intval;
	ASSERT_GE(target, 0);
	EXPECT_NE(std::string(text).find("[" + std::to_string(target) + ":]"), std::string::npos) << text;
	{
		HkAssertRecorder rec;
		exprRenderCode(expr, nullptr, true);
		EXPECT_EQ(rec.contains("estr"), 1);
	}
	estrDestroy(&text);
	exprDestroy(expr);
}

} // namespace
