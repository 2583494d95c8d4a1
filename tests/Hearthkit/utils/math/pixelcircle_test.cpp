// Pixel circles: the offsets and their order, empty circles, the cache, the
// records through their field tables.
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_test.h"
#include "pixelcircle.h"
#include "pixelcircle_h_ast.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

std::vector<std::pair<int, int>> offsets(const PixelCircle *c)
{
	std::vector<std::pair<int, int>> v;
	for (int i = 0; i < eaSize(&c->Coords); i++)
		v.emplace_back(c->Coords[i]->x, c->Coords[i]->y);
	return v;
}

struct PixelCircleTest : ::testing::Test {
	void SetUp() override { Earray_InitSystem(); }
};

TEST_F(PixelCircleTest, OffsetsInXThenYOrder)
{
	using V = std::vector<std::pair<int, int>>;
	EXPECT_EQ(offsets(pixelCircleGet(0)), (V{{0, 0}}));
	EXPECT_EQ(offsets(pixelCircleGet(1)), (V{{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}}));
	// 13 offsets: (+-1, +-2) and (+-2, +-1) lie outside (5 > 4).
	EXPECT_EQ(offsets(pixelCircleGet(2)), (V{{-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1}, {0, 0}, {0, 1},
		{0, 2}, {1, -1}, {1, 0}, {1, 1}, {2, 0}}));
	// Every radius: exactly the lattice points of the disc, x then y ascending.
	for (int r : {3, 7, 20, 100}) {
		V want;
		for (int x = -r; x <= r; x++)
			for (int y = -r; y <= r; y++)
				if (x * x + y * y <= r * r)
					want.emplace_back(x, y);
		EXPECT_EQ(offsets(pixelCircleGet(r)), want) << r;
	}
}

TEST_F(PixelCircleTest, NegativeRadiusIsEmptyAndEveryCircleIsCached)
{
	PixelCircle *neg = pixelCircleGet(-3);
	ASSERT_NE(neg, nullptr);
	EXPECT_EQ(eaSize(&neg->Coords), 0);
	EXPECT_EQ(pixelCircleGet(-3), neg);
	EXPECT_NE(pixelCircleGet(-4), neg);
	for (int r : {0, 1, 2, 5, 40}) {
		PixelCircle *c = pixelCircleGet(r);
		PixelCircleCoords *first = c->Coords[0];
		EXPECT_EQ(pixelCircleGet(r), c) << r;
		EXPECT_EQ(pixelCircleGet(r)->Coords[0], first) << r;
	}
	// Many radii past the table's first 16 slots all stay.
	std::vector<PixelCircle *> seen;
	for (int r = 1; r <= 64; r++)
		seen.push_back(pixelCircleGet(r));
	for (int r = 1; r <= 64; r++)
		EXPECT_EQ(pixelCircleGet(r), seen[r - 1]) << r;
}

TEST_F(PixelCircleTest, CirclesWriteAndReadThroughTheirFieldTables)
{
	hearthkitDoAutoRuns();
	EXPECT_STREQ(ParserGetTableName(parse_PixelCircle), "PixelCircle");
	EXPECT_STREQ(ParserGetTableName(parse_PixelCircleCoords), "PixelCircleCoords");

	char *text = nullptr;
	ParserWriteText(&text, parse_PixelCircle, pixelCircleGet(1), 0, 0, 0, 0, 0, NULL);
	std::string s = text ? text : "";
	estrDestroy(&text);
	// Zero members are defaults and are left out; the offsets keep their order.
	EXPECT_EQ(s, "\r\n{\r\n"
		     "\r\n\tCoords\r\n\t{\r\n\t\tx -1\r\n\t}\r\n"
		     "\r\n\tCoords\r\n\t{\r\n\t\ty -1\r\n\t}\r\n"
		     "\r\n\tCoords\r\n\t{\r\n\t}\r\n"
		     "\r\n\tCoords\r\n\t{\r\n\t\ty 1\r\n\t}\r\n"
		     "\r\n\tCoords\r\n\t{\r\n\t\tx 1\r\n\t}\r\n"
		     "}\r\n");

	// Every radius reads back into the same offsets in the same order.
	for (int r : {0, 1, 2, 9}) {
		ParserWriteText(&text, parse_PixelCircle, pixelCircleGet(r), 0, 0, 0, 0, 0, NULL);
		PixelCircle *back = (PixelCircle *)StructCreate(parse_PixelCircle);
		EXPECT_TRUE(ParserReadText(text, parse_PixelCircle, back, 0, "circle", __FUNCTION__, __LINE__)) << r;
		EXPECT_EQ(offsets(back), offsets(pixelCircleGet(r))) << r;
		StructDestroy(parse_PixelCircle, back);
		estrDestroy(&text);
	}
}

} // namespace
