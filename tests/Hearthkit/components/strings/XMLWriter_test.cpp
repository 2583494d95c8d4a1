// The XML writer: escaping, empty elements, the tag path, and misuse that is
// reported and still written.
#include "hk_test.h"

#include <string>

#include "XMLWriter.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "timing.h"

namespace {

struct EarrayEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new EarrayEnv);

struct Writer {
	XmlWriter w{};
	Writer() { xmlWriterCreate(&w); }
	~Writer() { xmlWriterDestroy(&w); }
	std::string text() { return xmlWriterGet(&w); }
};

TEST(XmlWriter, EscapesValuesAndCharacters)
{
	HkAssertRecorder rec;
	struct Case {
		const char *value;
		const char *attribute; // as written between the quotes
		const char *characters;
	};
	// clang-format off
	const Case cases[] = {
		{"1<2", "1&lt;2", "1&lt;2"},
		{"b&c", "b&amp;c", "b&amp;c"},
		{"it's \"q\" >", "it&apos;s &quot;q&quot; &gt;", "it's \"q\" >"},
		{"&lt;", "&amp;lt;", "&amp;lt;"},  // already escaped text is escaped again
		{"", "", ""},
		{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.value);
		Writer a;
		xmlWriterStartElement(&a.w, "a");
		xmlWriterAddAttribute(&a.w, "x", c.value);
		xmlWriterEndElement(&a.w);
		EXPECT_EQ(a.text(), std::string("<a x='") + c.attribute + "'/>");
		Writer b;
		xmlWriterStartElement(&b.w, "a");
		xmlWriterCharacters(&b.w, c.value);
		xmlWriterEndElement(&b.w);
		EXPECT_EQ(b.text(), std::string("<a>") + c.characters + "</a>");
	}
	EXPECT_EQ(rec.count(), 0);
}

TEST(XmlWriter, NestingDepthTagPathAndFormattedForms)
{
	HkAssertRecorder rec;
	Writer x;
	char *path = NULL;
	xmlWriterStartElement(&x.w, "a");
	xmlWriterStartElement(&x.w, "b");
	EXPECT_EQ(xmlWriterGetDepth(&x.w), 2);
	xmlWriterGetTagPath(&x.w, &path);
	EXPECT_STREQ(path, "a,b");
	xmlWriterEndElement(&x.w);
	xmlWriterGetTagPath(&x.w, &path);
	EXPECT_STREQ(path, "a");
	xmlWriterEndElement(&x.w);
	EXPECT_EQ(xmlWriterGetDepth(&x.w), 0);
	xmlWriterGetTagPath(&x.w, &path);
	EXPECT_STREQ(path, "");
	EXPECT_EQ(x.text(), "<a><b/></a>");
	estrDestroy(&path);

	// Attributes in order, formatted values and characters, text after a child.
	Writer y;
	xmlWriterStartElement(&y.w, "item");
	xmlWriterAddAttributes(&y.w, "id", "7", "name", "<x>", NULL);
	xmlWriterAddAttributef(&y.w, "n", "%d-%s", 42, "z");
	xmlWriterStartElement(&y.w, "c");
	xmlWriterCharactersf(&y.w, "%d<%d", 1, 2);
	xmlWriterEndElement(&y.w);
	xmlWriterCharacters(&y.w, "tail");
	xmlWriterEndElement(&y.w);
	EXPECT_EQ(y.text(), "<item id='7' name='&lt;x&gt;' n='42-z'><c>1&lt;2</c>tail</item>");
	EXPECT_EQ(rec.count(), 0);
}

TEST(XmlWriter, GetClosesThePendingStartTagAndClearKeepsTheStack)
{
	HkAssertRecorder rec;
	Writer x;
	xmlWriterStartElement(&x.w, "root");
	EXPECT_EQ(x.text(), "<root>");
	// The start tag is closed now: ending gives a close tag, not "/>".
	xmlWriterClear(&x.w);
	EXPECT_EQ(x.text(), "");
	EXPECT_EQ(xmlWriterGetDepth(&x.w), 1);
	xmlWriterEndElement(&x.w);
	EXPECT_EQ(x.text(), "</root>");
	EXPECT_EQ(rec.count(), 0);
}

TEST(XmlWriter, BadNamesAreReportedAndStillWritten)
{
	struct Case {
		const char *name;
		const char *expr; // the reported expression; NULL: none
	};
	// clang-format off
	const Case cases[] = {
		{"1abc", NULL},              // the first-character rule (any message)
		{"a:b:c", "!foundColon"},
		{"a b", NULL},               // space is no name character
		{"-x", NULL},
		{"a\xFF", "UTF8StringIsValid(pTag, NULL)"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		HkAssertRecorder rec;
		Writer x;
		xmlWriterStartElement(&x.w, c.name);
		xmlWriterEndElement(&x.w);
		EXPECT_EQ(x.text(), std::string("<") + c.name + "/>");
		EXPECT_GE(rec.count(), 1);
		if (c.expr) {
			EXPECT_TRUE(rec.raised(c.expr));
		}
	}
	// Valid names: colons, digits later on, letters of other scripts, a
	// character above U+FFFF, the combining and joining ranges.
	const char *good[] = {"a:b", "_x1.-", "\xC3\xA9l\xC3\xA9ment", "x\xCC\x81", "\xF0\x90\x80\x80z", "a\xC2\xB7" "b",
		"\xE2\x80\xBF" "a" /* U+203F is no start character */};
	for (int i = 0; i < 6; i++) {
		SCOPED_TRACE(good[i]);
		HkAssertRecorder rec;
		Writer x;
		xmlWriterStartElement(&x.w, good[i]);
		xmlWriterAddAttribute(&x.w, good[i], "v");
		xmlWriterEndElement(&x.w);
		EXPECT_EQ(rec.count(), 0);
	}
	HkAssertRecorder rec;
	Writer x;
	xmlWriterStartElement(&x.w, good[6]);
	EXPECT_GE(rec.count(), 1);
}

TEST(XmlWriter, MisuseIsReportedAndTheTextStillWritten)
{
	{
		// An attribute after the start tag was closed.
		HkAssertRecorder rec;
		Writer x;
		xmlWriterStartElement(&x.w, "a");
		xmlWriterCharacters(&x.w, "t");
		xmlWriterAddAttribute(&x.w, "k", "v");
		EXPECT_TRUE(rec.raised("pWriter->pInternal->bInStartTag"));
		xmlWriterEndElement(&x.w);
		EXPECT_EQ(x.text(), "<a>t k='v'</a>");
	}
	{
		// Attributes and characters with no open element, an end too many.
		HkAssertRecorder rec;
		Writer x;
		xmlWriterAddAttribute(&x.w, "k", "v");
		EXPECT_TRUE(rec.raised("eaSize(&pWriter->pInternal->ppTagStack)"));
		rec.clear();
		xmlWriterCharacters(&x.w, "c");
		EXPECT_TRUE(rec.raised("eaSize(&pWriter->pInternal->ppTagStack)"));
		rec.clear();
		xmlWriterEndElement(&x.w);
		EXPECT_TRUE(rec.raised("eaSize(&pWriter->pInternal->ppTagStack)"));
		EXPECT_EQ(x.text(), " k='v'c");
	}
	{
		// Invalid UTF-8 in a value or in characters: printed, reported, written.
		HkAssertRecorder rec;
		gPrinted.clear();
		printfSetHook(capturePrint);
		Writer x;
		xmlWriterStartElement(&x.w, "a");
		xmlWriterAddAttribute(&x.w, "k", "b\xC3");
		xmlWriterCharacters(&x.w, "\xE2\x82");
		printfSetHook(nullptr);
		EXPECT_EQ(rec.contains("XML Error - invalid UTF-8."), 2);
		EXPECT_NE(gPrinted.find("b\xC3\n"), std::string::npos);
		xmlWriterEndElement(&x.w);
		EXPECT_EQ(x.text(), "<a k='b\xC3'>\xE2\x82</a>");
	}
}

} // namespace
