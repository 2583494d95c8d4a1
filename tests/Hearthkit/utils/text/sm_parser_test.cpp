// The small markup parser: text and tag callbacks in order, unknown and
// unclosed markup as text, attribute forms and limits, alignment and colour
// values, blocks and their dump.
#include "hk_test.h"

#include <string>
#include <vector>

#include "Color.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "quickprintf.h"
#include "sm_parser.h"
#include "timing.h"

namespace {

struct EarrayEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new EarrayEnv);

// Every callback as one line: "T:<text>" or "<tag>(attr=value,...)@context".
std::vector<std::string> gEvents;
int gContextA, gContextB;

void onText(void *ctx, const char *text, int len)
{
	gEvents.push_back("T:" + std::string(text, (size_t)len) + (ctx == &gContextB ? "@B" : ""));
}

void *onTag(void *ctx, int iTag, SMAttribute *attrs)
{
	std::string e = std::to_string(iTag) + "(";
	for (int i = 0; i < SM_MAX_PARAMS; i++)
		if (attrs[i].pchName && attrs[i].pchValue)
			e += std::string(attrs[i].pchName) + "=" + attrs[i].pchValue + ",";
	gEvents.push_back(e + ")");
	return iTag == 1 ? &gContextB : NULL; // <b> switches to B, others back to the start
}

// clang-format off
const SMTagDef kTags[] = {
	{"font", onTag, 1, {{"face", "Arial"}, {"color", NULL}, {"scale", NULL}}},
	{"b", onTag, 0, {{"size", NULL}}},
	{"img", onTag, 1, {{"src", NULL}, {"w", NULL}, {"h", NULL}}},
	{NULL, NULL, 0, {}},
};
// clang-format on

std::vector<std::string> parse(const char *text, int strict = 0)
{
	gEvents.clear();
	void *initial = sm_ParseText(&gContextA, text, kTags, strict, onText);
	EXPECT_EQ(initial, &gContextA);
	return gEvents;
}

using V = std::vector<std::string>;

TEST(SmParser, TextAndTagCallbacks)
{
	struct Case {
		const char *text;
		int strict;
		V events;
	};
	// clang-format off
	const Case cases[] = {
		{"a<b>c", 0, {"T:a", "1()", "T:c@B"}},
		{"", 0, {"T:"}},
		{"plain", 0, {"T:plain"}},
		{"<b></b>x", 0, {"T:", "1()", "T:@B", "T:</b>@B", "T:x@B"}},   // an end tag is unknown: text
		{"<B>x<FONT>y", 0, {"T:", "1()", "T:x@B", "0(face=Arial,)", "T:y"}}, // case does not matter; NULL result: the start context
		{"<unknown x=1>", 0, {"T:", "T:<unknown x=1>", "T:"}},
		{"<>", 0, {"T:", "T:<>", "T:"}},
		{"<bold>", 0, {"T:", "T:<bold>", "T:"}},               // the name's length must match
		{"a<b>c", 1, {"T:a", "T:<b>", "T:c"}},                   // a tag not allowed in strict mode is text
		{"<img>", 1, {"T:", "2()", "T:"}},
		{"a<b", 0, {"T:a", "T:<b"}},                             // markup without '>' stays text
		{"x<font face='a>b", 0, {"T:x", "0(face=a>b,)", "T:"}},     // an open quote runs to the end
		{"x<font face='unterminated", 0, {"T:x", "T:<font face='unterminated"}},
		{"<font\tface=c\r\n>z", 0, {"T:", "0(face=c,)", "T:z"}},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		V got = parse(c.text, c.strict);
		// The first attribute column shows only values actually set.
		EXPECT_EQ(got, c.events);
	}
}

TEST(SmParser, AttributeForms)
{
	struct Case {
		const char *text;
		const char *event;
	};
	// clang-format off
	const Case cases[] = {
		{"<font color=red>", "0(face=Arial,color=red,)"},
		{"<font COLOR=\"dark red\" scale='2'>", "0(face=Arial,color=dark red,scale=2,)"},
		{"<font scale=2 color=\"x\">", "0(face=Arial,color=x,scale=2,)"},
		{"<font Times>", "0(face=Times,)"},                 // a lone word: the first attribute
		{"<font size=3 color=blue>", "0(face=Arial,color=blue,)"}, // an unknown attribute's value is dropped
		{"<font color=\"a\"junk scale=4>", "0(face=Arial,color=a,)"}, // after a quote, no blank: the tag ends
		{"<img src='a b' w=1 h=2>", "2(src=a b,w=1,h=2,)"},
		{"<img   >", "2()"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		V got = parse(c.text);
		ASSERT_GE(got.size(), 2u);
		EXPECT_EQ(got[1], c.event);
	}
	// Values keep their first 126 characters, in each of the forms.
	std::string value(200, 'v');
	for (const char *fmt : {"<img src=%s>", "<img src=\"%s\">", "<img src='%s'>"}) {
		std::string text = fmt;
		text.replace(text.find("%s"), 2, value);
		V got = parse(text.c_str());
		ASSERT_GE(got.size(), 2u);
		EXPECT_EQ(got[1], "2(src=" + std::string(126, 'v') + ",)") << fmt;
	}
}

TEST(SmParser, AlignmentAndColourValues)
{
	SMAttribute attrs[SM_MAX_PARAMS] = {{"align", NULL}, {"color", NULL}};
	struct AlignCase {
		const char *value;
		int result;
	};
	const AlignCase aligns[] = {{"none", 0}, {"LEFT", 1}, {"right", 2}, {"center", 3}, {"Middle", 3}, {"top", 4},
		{"bottom", 5}, {"both", 6}, {"sideways", 0}, {NULL, 0}};
	for (const AlignCase &c : aligns) {
		attrs[0].pchValue = c.value;
		EXPECT_EQ(sm_GetAlignment(attrs, "align"), c.result) << (c.value ? c.value : "(missing)");
	}
	EXPECT_EQ(sm_GetAlignment(attrs, "nosuch"), 0);

	ColorDef red = {(char *)"Crimson", (int32_t)0xDC143CFF};
	ColorDef *defs[] = {&red};
	ColorDef **list = NULL;
	eaPush(&list, defs[0]);
	ColorDefLoading loading = {list};
	colorRegisterDefList(&loading);
	struct ColorCase {
		const char *value;
		uint32_t result;
	};
	// clang-format off
	const ColorCase colors[] = {
		{"#A0B1C2", 0xA0B1C2FFu},      // six digits: opaque, red byte highest
		{"#a0b1c2d3", 0xA0B1C2D3u},    // eight: as written
		{"#1", 0x000001FFu},
		{"#", 0x000000FFu},
		{"crimson", 0xDC143CFFu},      // a named colour, without regard to case
		{"nosuchcolour", 0xFFFFFFFFu}, // an unknown name gives the table's -1
		{NULL, 0xFFu},                  // missing
	};
	// clang-format on
	for (const ColorCase &c : colors) {
		attrs[1].pchValue = c.value;
		EXPECT_EQ(sm_GetColor(attrs, "color"), c.result) << (c.value ? c.value : "(missing)");
	}
	EXPECT_EQ(sm_GetColor(attrs, "nosuch"), 0xFFu);
	// The conversion hook sees named colours only.
	sm_SetColorHook([](uint32_t c) { return c ^ 0xFF; });
	attrs[1].pchValue = "Crimson";
	EXPECT_EQ(sm_GetColor(attrs, "color"), 0xDC143C00u);
	attrs[1].pchValue = "#010203";
	EXPECT_EQ(sm_GetColor(attrs, "color"), 0x010203FFu);
	sm_SetColorHook(NULL);
	eaDestroy(&list);
}

// A root callback that builds blocks: text runs as "text" blocks, <img> as a
// container with a child.
SMBlock *gRoot;
void *onRoot(SMBlock *root)
{
	gRoot = root;
	return root;
}
void onBlockText(void *ctx, const char *text, int len)
{
	if (!len)
		return;
	SMBlock *b = sm_AppendNewBlockWithData((SMBlock *)ctx, len + 1);
	memcpy(b->pv, text, (size_t)len);
	b->iType = 0;
}
void *onBlockTag(void *ctx, int iTag, SMAttribute *attrs)
{
	SMBlock *c = sm_AppendNewContainer((SMBlock *)ctx);
	c->iType = (int16_t)iTag;
	c->iWidth = 3;
	c->iHeight = 4;
	c->sX = -1;
	return c;
}
// clang-format off
const SMTagDef kBlockTags[] = {
	{"text", NULL, 1, {}},
	{"img", onBlockTag, 1, {{"src", NULL}}},
	{NULL, NULL, 0, {}},
};
// clang-format on

TEST(SmParser, BlocksFromCallbacksAndTheirDump)
{
	HkAssertRecorder rec;
	SMBlock *root = sm_Parse("ab<img>cd", kBlockTags, 0, onRoot, onBlockText);
	ASSERT_EQ(root, gRoot);
	EXPECT_EQ(root->iType, -1);
	EXPECT_TRUE(root->bHasBlocks);
	ASSERT_EQ(eaSize(&root->ppBlocks), 2);
	SMBlock *img = root->ppBlocks[1];
	EXPECT_EQ(img->pParent, root);
	ASSERT_EQ(eaSize(&img->ppBlocks), 1);
	EXPECT_STREQ((const char *)img->ppBlocks[0]->pv, "cd");
	EXPECT_TRUE(img->ppBlocks[0]->bFreeOnDestroy);

	gPrinted.clear();
	printfSetHook(capturePrint);
	sm_DumpBlock(root, 0, kBlockTags);
	printfSetHook(nullptr);
	char addr1[32], addr2[32];
	quick_sprintf(addr1, sizeof(addr1), "0x%08x", (unsigned)(uintptr_t)root->ppBlocks[0]->pv);
	quick_sprintf(addr2, sizeof(addr2), "0x%08x", (unsigned)(uintptr_t)img->ppBlocks[0]->pv);
	std::string quoted1 = std::string("\"ab\"") + std::string(26, ' ');
	std::string quoted2 = std::string("\"cd\"") + std::string(26, ' ');
	std::string expected = "block:   (0x0)  (0x0)  (0, 0)\n{\n"
		"  text  : " + quoted1 + " (" + addr1 + ")  (0x0)  (0x0)  (0, 0)\n"
		"  img   :   (3x4)  (0x0)  (-1, 0)\n  {\n"
		"    text  : " + quoted2 + " (" + addr2 + ")  (0x0)  (0x0)  (0, 0)\n"
		"  }\n}\n";
	// The pointer's digits are the printf engine's: compare without case.
	EXPECT_EQ(strcasecmp(gPrinted.c_str(), expected.c_str()), 0) << gPrinted << "\n---\n" << expected;
	sm_DestroyBlock(root);

	// Appending to a block that is no container is refused.
	SMBlock *plain = sm_AllocBlock();
	SMBlock *child = sm_AllocBlock();
	sm_AppendBlock(plain, child);
	EXPECT_TRUE(rec.raised("pBlockParent->bHasBlocks"));
	EXPECT_EQ(eaSize(&plain->ppBlocks), 0);
	sm_DestroyBlock(child);
	sm_DestroyBlock(plain);
}

} // namespace
