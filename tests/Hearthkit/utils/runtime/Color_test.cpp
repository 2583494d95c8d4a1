// Colours: the byte arithmetic at its clamps, the conversions, the weight
// normalisation, named colours through the define lists, and the corner
// fill of a Color4 read as text.
#include "hk_test.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "Color.h"
#include "earray.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserread.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

Color rgba(int r, int g, int b, int a)
{
	Color c = {(uint8_t)r, (uint8_t)g, (uint8_t)b, (uint8_t)a};
	return c;
}

std::string str(Color c)
{
	return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

std::string bytes(const std::vector<uint8_t> &v)
{
	std::string s;
	for (size_t i = 0; i < v.size(); i++)
		s += (i ? "," : "") + std::to_string(v[i]);
	return s;
}

struct ColorTest : testing::Test {
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
};

} // namespace

TEST(ColorArithmetic, ClampsAndKeepsAlpha)
{
	struct Case {
		const char *what;
		Color got;
		const char *want;
	};
	const Case cases[] = {
		{"add clamps at 255", colorAdd(rgba(10, 100, 250, 7), 250), "255,255,255,7"},
		{"add", colorAdd(rgba(10, 100, 200, 7), 5), "15,105,205,7"},
		{"sub floors at 0", colorSub(rgba(10, 30, 255, 9), 20), "0,10,235,9"},
		{"negative add subtracts", colorAdd(rgba(10, 30, 40, 1), -15), "0,15,25,1"},
		{"scale clamps", colorScale(rgba(100, 200, 10, 50), 2.0f), "200,255,20,50"},
		{"scale halves", colorScale(rgba(100, 201, 10, 50), 0.5f), "50,100,5,50"},
		{"lighten by half", colorLighten(rgba(0, 255, 55, 3), 0.5f), "127,255,155,3"},
		{"lighten fully", colorLighten(rgba(0, 10, 20, 3), 1.0f), "255,255,255,3"},
		{"grey from 128 halves", colorContrast(rgba(200, 200, 200, 4)), "100,100,100,4"},
		{"dark grey lightens", colorContrast(rgba(100, 100, 100, 4)), "177,177,177,4"},
		{"red turns cyan", colorContrast(rgba(255, 0, 0, 8)), "0,255,255,8"},
		{"blue turns yellow", colorContrast(rgba(0, 0, 255, 8)), "255,255,0,8"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(str(c.got), c.want) << c.what;
	EXPECT_EQ(colorDarkenUI(0x10FF05AAu, 16), 0x00EF00AAu);
	EXPECT_TRUE(colorEqualRGB(rgba(1, 2, 3, 4), rgba(1, 2, 3, 99)));
	EXPECT_FALSE(colorEqualRGB(rgba(1, 2, 3, 4), rgba(1, 2, 4, 4)));
}

TEST(ColorArithmetic, ConversionsRoundAndSwap)
{
	const float v3[3] = {1.0f, 0.5f, -0.2f};
	EXPECT_EQ(str(colorFromVec3(v3)), "255,128,0,255");
	const float v4[4] = {0.1f, 0.2f, 1.5f, 0.0f};
	EXPECT_EQ(str(colorFromVec4(v4)), "26,51,255,0");
	EXPECT_EQ(str(colorFromVec4BGRA(v4)), "255,51,26,0");
	Color c = colorFromUI(0x11223344u);
	EXPECT_EQ(str(c), "17,34,51,68");
	EXPECT_EQ(colorToUI(c), 0x11223344u);
}

TEST(ColorArithmetic, ByteArrays)
{
	const uint8_t a[3] = {10, 255, 0};
	const uint8_t b[3] = {21, 255, 200};
	std::vector<uint8_t> out(3);
	colorAverageBytes(a, b, out.data(), 3);
	EXPECT_EQ(bytes(out), "15,255,100");
	colorMulAddBytes(a, b, 0.5f, out.data(), 3);
	EXPECT_EQ(bytes(out), "26,255,200");
	colorLerpBytes(a, b, 0.25f, out.data(), 3);
	EXPECT_EQ(bytes(out), "18,255,150");
	const uint8_t zero[4] = {0, 0, 0, 0};
	EXPECT_TRUE(colorBytesAllZero(zero, 4));
	EXPECT_FALSE(colorBytesAllZero(a, 3));
}

TEST(ColorArithmetic, NormalizeWeightsSumsTo255)
{
	struct Case {
		std::vector<uint8_t> in;
		const char *want;
		int sum;
	};
	const Case cases[] = {
		{{100, 100, 100}, "85,85,85", 255},
		{{0, 0, 0, 0}, "0,0,0,0", 0},
		{{10, 20, 20}, "10,225,20", 255},       // shortfall to the first largest
		{{255, 255}, "127,128", 255},           // rounding over: taken from the first smallest
		{{255, 255, 255, 255, 1}, "63,64,64,64,0", 255},
		{{200, 55}, "200,55", 255},             // already exact
		{{}, "", 0},
	};
	for (const Case &c : cases) {
		std::vector<uint8_t> v = c.in;
		EXPECT_EQ(colorNormalizeWeights(v.data(), (int)v.size()), c.sum) << c.want;
		EXPECT_EQ(bytes(v), c.want);
	}
}

TEST_F(ColorTest, NamedColoursThroughBothDefineLists)
{
	ColorDef red = {(char *)"TestRed", (int32_t)0xFF0000FFu};
	ColorDef teal = {(char *)"TestTeal", (int32_t)0x008080FFu};
	static ColorDefLoading list = {};
	eaPush(&list.Color, &red);
	eaPush(&list.Color, &teal);
	colorRegisterDefList(&list);
	EXPECT_EQ((uint32_t)colorGetByName("testred"), 0xFF0000FFu);
	EXPECT_EQ(colorGetByName("NoSuchColour"), -1);
	EXPECT_EQ(str(colorGetColorByName("TestTeal")), "0,128,128,255");
	EXPECT_EQ((uint32_t)StaticDefineIntGetInt(ColorDefines, "TestTeal"), 0x008080FFu);
	EXPECT_EQ((uint32_t)StaticDefineIntGetInt(ColorDefinesSwapped, "TestTeal"), 0xFF808000u);

	// A colour value may name a registered colour.
	Color4 c4 = {};
	ASSERT_TRUE(ParserReadText("Color TestRed\r\n", parse_Color4, &c4, 0, "c4", __FUNCTION__, __LINE__));
	EXPECT_EQ((uint32_t)c4.BottomRightColor, 0xFF0000FFu);
}

TEST_F(ColorTest, Color4FillsMissingCorners)
{
	colorRegisterTables();
	struct Case {
		const char *text;
		uint32_t tl, tr, br, bl;
	};
	const Case cases[] = {
		{"Color 1\r\n", 1, 1, 1, 1},
		{"TopColor 1\r\nBottomColor 2\r\n", 1, 1, 2, 2},
		{"LeftColor 1\r\nRightColor 2\r\n", 1, 2, 2, 1},
		{"TopLeftColor 1\r\nTopRightColor 2\r\nBottomRightColor 3\r\n", 1, 2, 3, 0},
		{"TopLeftColor 1\r\nBottomRightColor 3\r\n", 1, 0, 3, 0},
	};
	for (const Case &c : cases) {
		Color4 v = {};
		ASSERT_TRUE(ParserReadText(c.text, parse_Color4, &v, 0, "c4", __FUNCTION__, __LINE__)) << c.text;
		EXPECT_EQ((uint32_t)v.TopLeftColor, c.tl) << c.text;
		EXPECT_EQ((uint32_t)v.TopRightColor, c.tr) << c.text;
		EXPECT_EQ((uint32_t)v.BottomRightColor, c.br) << c.text;
		EXPECT_EQ((uint32_t)v.BottomLeftColor, c.bl) << c.text;
	}
}
