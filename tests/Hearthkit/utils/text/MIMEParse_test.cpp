// MIME header blocks: folding, segments and their unquoting, the stop at
// the blank line, bad lines and the lookups.
#include "hk_test.h"

#include <string>
#include <vector>

#include "MIMEParse.h"
#include "earray.h"
#include "hk_autoruns.h"
#include "textparser.h"

extern "C" ParseTable parse_MIMEHeaderLine[];

namespace {
std::string segs(const MIMEHeaderLine *line)
{
	std::string s;
	for (int i = 0; i < eaSize(&line->Segments); i++) {
		const MIMEHeaderLineSegment *seg = line->Segments[i];
		s += "[" + std::string(seg->NameOrEntireString ? seg->NameOrEntireString : "(null)");
		s += seg->Value ? "=" + std::string(seg->Value) + "]" : "]";
	}
	return s;
}
} // namespace

TEST(MIMEParse, OneLine)
{
	struct Case {
		const char *line, *name, *value, *segments, *errors;
	} cases[] = {
		{"Content-Type: multipart/mixed; boundary=\"b1 x\"; charset = utf-8 ", "Content-Type", "multipart/mixed",
			"[boundary=b1 x][charset=utf-8]", ""},
		// Quotes come off only in pairs of at least two characters, and are
		// trimmed again inside; they do not protect a ';'.
		{"X: v; a=\" q \"; b=\"; c=\"\"", "X", "v", "[a=q][b=\"][c=]", ""},
		{"X: v; a=\"x;y\"", "X", "v", "[a=\"x][y\"]", ""},
		{"X:  bare ;flag; k=v=w", "X", "bare", "[flag][k=v=w]", ""},
		{"Subject :  Hello there  ", "Subject ", "Hello there", "", ""},
		{"X:", "X", "", "", ""},
		{"X: a;", "X", "a", "[]", ""},
		{"From someone@example.test  Mon Jan 1", "From", "someone@example.test  Mon Jan 1", "", ""},
		{"from x", "From", "x", "", ""},
		{"no colon in this line at all", NULL, NULL, "",
			"Didn't find colon in presumed MIME header line begninning: no colon in this lin"},
		{"short", NULL, NULL, "", "Didn't find colon in presumed MIME header line begninning: short"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		MIMEHeaderLine *line = mimeParseHeaderLine(c.line);
		EXPECT_STREQ(line->Name, c.name);
		EXPECT_STREQ(line->Value, c.value);
		EXPECT_EQ(segs(line), c.segments);
		EXPECT_STREQ(line->Errors ? line->Errors : "", c.errors);
		StructDestroy(parse_MIMEHeaderLine, line);
	}
}

TEST(MIMEParse, BlockFoldingStopAndLookups)
{
	const char *lines[] = {
		"Content-Type: text/plain;",
		"\tcharset=\"us-ascii\"",
		"Received: from a",
		" by b",
		"CONTENT-TYPE: second; charset=other; name=n",
		"\r\n",
		"Body: not a header",
	};
	MIMEHeaderLine **out = NULL;
	EXPECT_EQ(mimeParseHeaderLines(&out, lines, 7), 5);
	ASSERT_EQ(eaSize(&out), 3);
	EXPECT_STREQ(out[0]->Value, "text/plain");
	EXPECT_EQ(segs(out[0]), "[charset=us-ascii]");
	// Joined without a separator, the blank kept.
	EXPECT_STREQ(out[1]->Value, "from a by b");
	EXPECT_STREQ(mimeFindHeaderValue(out, "content-type"), "text/plain");
	EXPECT_STREQ(mimeFindSegmentValue(out, "Content-Type", "CHARSET"), "us-ascii");
	// Lines of the same name are searched in order.
	EXPECT_STREQ(mimeFindSegmentValue(out, "content-type", "name"), "n");
	EXPECT_EQ(mimeFindSegmentValue(out, "Received", "charset"), (const char *)NULL);
	EXPECT_EQ(mimeFindHeaderValue(out, "Body"), (const char *)NULL);
	eaDestroyStruct(&out, parse_MIMEHeaderLine);

	// No blank line: every line is consumed.
	const char *two[] = {"A: 1", "B: 2"};
	EXPECT_EQ(mimeParseHeaderLines(&out, two, 2), 2);
	EXPECT_EQ(eaSize(&out), 2);
	eaDestroyStruct(&out, parse_MIMEHeaderLine);
	const char *blankFirst[] = {" \t\r\n", "A: 1"};
	EXPECT_EQ(mimeParseHeaderLines(&out, blankFirst, 2), 0);
	EXPECT_EQ(eaSize(&out), 0);
}
