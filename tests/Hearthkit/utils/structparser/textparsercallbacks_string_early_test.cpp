// A program that writes values before any start-up step ran (as a crash
// report of a program failing that early does): the value classes are
// filled on first use, so texts are quoted and escaped as after start-up.
// Its own program: nothing here may run the start-up first.
#include "hk_test.h"

#include <stddef.h>

#include "textparsercallbacks_string.h"

namespace {

TEST(ValueFormBeforeStartup, TextsAreQuotedAndEscapedOnFirstUse)
{
	struct Case {
		const char *text;
		ValueQuoteForm form;
	} cases[] = {
		{"ErrorString family assert", VALUE_QUOTED},
		{"plain", VALUE_BARE},
		{"#first", VALUE_QUOTED},
		{"two\nlines", VALUE_ESCAPED},
		{"a \"quoted\" word", VALUE_ESCAPED},
	};
	for (const Case &c : cases) {
		size_t length = 0;
		EXPECT_EQ(TextParserValueForm(c.text, &length), c.form) << c.text;
	}
}

} // namespace
