// Event counters (minute roll-over, the window cascade, bad times and long
// jumps) and heat maps (clamping, circles, saturation, categories, colours
// and the rendered image).
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include "EventCountingHeatMap.h"
#include "earray.h"
#include "memtrack.h"
#include "hk_asserthook.h"

namespace {

// A base time in seconds. It is 40 seconds past a multiple of 60, so the tests also prove that
// minutes are counted from the counter's creation and not from absolute multiples of 60.
const uint32_t T0 = 1000000;

struct EarrayEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
testing::Environment *const kEarrays = testing::AddGlobalTestEnvironment(new EarrayEnv);

TEST(EventCounter, LastFullMinuteRollsOverAtEachWholeMinute)
{
	EventCounter *c = eventCounterCreate(T0);
	// The first minute is not complete at 59 seconds, so there is no full minute to report yet.
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLMINUTE, T0 + 59), 0u);
	// Second 61 lies in the second minute, 60 to 119. It counts as current until second 120, and
	// by 125 it has moved to the last full minute.
	eventCounterCount(c, T0 + 61);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_CURRENTMINUTE, T0 + 61), 1u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLMINUTE, T0 + 119), 0u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLMINUTE, T0 + 125), 1u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_CURRENTMINUTE, T0 + 125), 0u);
	// By now the last full minute is 120 to 179, which had no events. The total is not tied to a
	// window and keeps the event.
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLMINUTE, T0 + 185), 0u);
	EXPECT_EQ(eventCounterGetTotal(c), 1u);
	eventCounterDestroy(c);
}

TEST(EventCounter, FifteenMinutesCascadeIntoTheSixHourWindow)
{
	EventCounter *c = eventCounterCreate(T0);
	// Puts one event in each of the minutes 0 to 14, so the first quarter hour holds 15.
	for (uint32_t m = 0; m < 15; m++)
		eventCounterCount(c, T0 + m * 60 + 5);
	// Minute 14 is still running at second 899. The six-hour window takes whole quarter hours, so
	// it sees nothing until second 900.
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULL6HOURS, T0 + 899), 0u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULL15MINUTES, T0 + 900), 15u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLHOUR, T0 + 900), 15u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULL6HOURS, T0 + 900), 15u);
	// The quarter-hour window empties; the others keep the sub-total.
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULL15MINUTES, T0 + 1800), 0u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLHOUR, T0 + 1800), 15u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULL6HOURS, T0 + 1800), 15u);
	// The day window takes whole hours, so the 15 events are checked there once the first hour is
	// complete.
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLDAY, T0 + 3600), 15u);
	// The hour window moves in steps of one minute. At 3600 + 840 it has dropped minutes 0 to 13
	// and still holds minute 14, and one minute later that goes as well.
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLHOUR, T0 + 3600 + 840), 1u); // minute 14 only
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLHOUR, T0 + 3600 + 900), 0u);
	// The week window is fed by whole six-hour blocks, the first of which closes at 21600.
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLWEEK, T0 + 21600), 15u);
	// Each window forgets in steps of the next smaller unit: the six-hour window drops the first
	// quarter hour one quarter after its full length. The day drops its first hour, and the week
	// its first six hours, in the same way.
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULL6HOURS, T0 + 21600 + 900), 0u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLDAY, T0 + 86400 + 3600), 0u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULLWEEK, T0 + 7 * 86400 + 21600), 0u);
	eventCounterDestroy(c);
}

TEST(EventCounter, EarlierTimesAreIgnored)
{
	EventCounter *c = eventCounterCreate(T0);
	// A time before the counter was created is dropped, so only the event at T0 + 130 reaches the
	// total.
	eventCounterCount(c, T0 - 1);
	eventCounterCount(c, T0 + 130);
	eventCounterCount(c, T0 + 100); // before the current minute (T0 + 120)
	EXPECT_EQ(eventCounterGetTotal(c), 1u);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_CURRENTMINUTE, T0 + 10), 1u); // a read going back moves nothing
	eventCounterDestroy(c);
}

TEST(EventCounter, JumpsOfYearsAreBoundedAndKeepCounting)
{
	HkAssertRecorder rec;
	// The last jump is just longer than a week plus one six-hour step (630001 against 626400
	// seconds), so even the longest window must be empty. The 40-year jump still fits in 32 bits
	// when added to T0.
	const uint32_t years[] = { 3u * 365 * 86400, 40u * 365 * 86400, 7u * 86400 + 7 * 3600 + 1 };
	for (uint32_t jump : years) {
		EventCounter *c = eventCounterCreate(T0);
		// Twenty minutes fill one quarter hour and leave five minutes in an unfinished one, so the
		// jump also has to clear partial sums.
		for (uint32_t m = 0; m < 20; m++)
			eventCounterCount(c, T0 + m * 60);
		uint32_t t = T0 + jump;
		for (int i = EVENTCOUNT_CURRENTMINUTE; i < EVENTCOUNT_COUNT; i++)
			EXPECT_EQ(eventCounterGet(c, (enumEventCountType)i, t), 0u) << jump << " type " << i;
		// The cascade still lines up after the jump.
		uint32_t start = t - (t - T0) % 60;
		// start is t rounded down to a whole minute since T0. For the last jump t is one second
		// into its minute, so the first event falls exactly on t and is not in the past.
		for (uint32_t m = 0; m < 15; m++)
			eventCounterCount(c, start + m * 60 + 1);
		EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_LASTFULL15MINUTES, start + 900), 15u) << jump;
		// The windows were emptied but the total was not: 20 events before the jump and 15 after
		// it.
		EXPECT_EQ(eventCounterGetTotal(c), 35u);
		eventCounterDestroy(c);
	}
	EXPECT_EQ(rec.count(), 0);
}

TEST(EventCounter, TypeSecondsAndBadTypes)
{
	const int secs[] = { 1, 1, 60, 60, 900, 3600, 21600 };
	// The table is indexed by the enum value, so reordering the enum breaks this check.
	for (int i = 0; i < EVENTCOUNT_COUNT; i++)
		EXPECT_EQ(eventCounterTypeSeconds((enumEventCountType)i), secs[i]) << i;
	HkAssertRecorder rec;
	EXPECT_EQ(eventCounterTypeSeconds(EVENTCOUNT_COUNT), 0);
	EventCounter *c = eventCounterCreate(T0);
	EXPECT_EQ(eventCounterGet(c, EVENTCOUNT_COUNT, T0), 0u);
	// EVENTCOUNT_COUNT is one past the last valid type. Each of the two calls given it asserts
	// once and returns 0.
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 2);
	EXPECT_TRUE(rec.raised("0"));
	eventCounterDestroy(c);
}

// Reads one cell's plain count. The time is passed as 0, so this suits maps that do not count over
// time; for a double-buffered map it gives the finished buffer, not the one being filled.
uint32_t singleCell(HeatMap *m, int c, int r)
{
	return heatMapCellValue(m, c, r, EVENTCOUNT_CURRENTMINUTE, 0);
}

TEST(HeatMap, GridSizeClampingAndRefusedCellSize)
{
	HeatMap *m = heatMapCreate("grid", HEATMAP_SINGLEBUFFERED, -100, 100, 0, 50, 10);
	ASSERT_NE(m, nullptr);
	// The x range of 200 divided by the cell size 10 gives 20 columns, and the y range of 50 gives
	// 5 rows.
	EXPECT_EQ(m->iColumns, 20);
	EXPECT_EQ(m->iRows, 5);
	// A cell index is the distance from the minimum divided by the cell size, rounded down and
	// held inside the grid. x = -89 gives 11 / 10, column 1, while -90.5 gives 0.95, column 0.
	// Converting a float like -1e30 to int is undefined in C++, so the clamp has to come before
	// the conversion.
	struct { float x, y; int col, row; } cases[] = {
		{ -1000.f, 25.f, 0, 2 }, { 1000.f, 25.f, 19, 2 }, { -100.f, 0.f, 0, 0 },
		{ -90.5f, 9.9f, 0, 0 }, { -89.f, 10.f, 1, 1 }, { 5.f, 1e9f, 10, 4 }, { -95.f, -1e30f, 0, 0 },
	};
	for (auto &k : cases) {
		// Three of the cases land in cell (0,0), so each one is compared with the count before it
		// and not with 1.
		uint32_t before = singleCell(m, k.col, k.row);
		heatMapAddEvent(m, k.x, k.y, 0, 1, 0);
		EXPECT_EQ(singleCell(m, k.col, k.row), before + 1) << k.x << "," << k.y;
	}
	heatMapDestroy(m);

	// The range is smaller than one cell, and 5 / 10 would round down to 0, but a grid has at
	// least one column and one row.
	HeatMap *tiny = heatMapCreate("tiny", HEATMAP_SINGLEBUFFERED, 0, 5, 0, 5, 10);
	EXPECT_EQ(tiny->iColumns, 1);
	EXPECT_EQ(tiny->iRows, 1);
	heatMapDestroy(tiny);

	HkAssertRecorder rec;
	EXPECT_EQ(heatMapCreate("zero", HEATMAP_SINGLEBUFFERED, 0, 100, 0, 100, 0), nullptr);
	EXPECT_EQ(heatMapCreate("neg", HEATMAP_SINGLEBUFFERED, 0, 100, 0, 100, -5), nullptr);
	EXPECT_EQ(rec.contains("cell size"), 2);
}

TEST(HeatMap, BadCategoriesAndEarlierTimesAreIgnored)
{
	HeatMap *m = heatMapCreate("c", HEATMAP_CATEGORIES, 0, 4, 0, 4, 1);
	// Valid categories are 0 to 3. A refused event must not move the last time either, which is
	// why it is still 0 below.
	heatMapAddEvent(m, 1, 1, 0, 10, 4);
	heatMapAddEvent(m, 1, 1, 0, 10, -1);
	EXPECT_EQ(heatMapGetLastTime(m), 0u);
	heatMapAddEvent(m, 1, 1, 0, 10, 3);
	heatMapAddEvent(m, 1, 1, 0, 9, 3);
	EXPECT_EQ(heatMapGetLastTime(m), 10u);
	// A category cell packs four counts of one byte into 32 bits, with category 3 in the top byte,
	// so a single event reads as 1 << 24. The event at time 9 is older than the last time, 10, and
	// adds nothing.
	EXPECT_EQ(m->pCells[1 * 4 + 1], 1u << 24);
	heatMapDestroy(m);
}

TEST(HeatMap, RadiusStampsTheCircleInsideTheGrid)
{
	HeatMap *m = heatMapCreate("r", HEATMAP_SINGLEBUFFERED, 0, 5, 0, 5, 1);
	heatMapAddEvent(m, 0, 0, 1, 1, 0); // corner: only (0,0), (1,0), (0,1) are inside
	heatMapAddEvent(m, 2, 2, 1, 1, 0); // centre: the plus shape
	// The two stamps do not overlap. Cell (1,1) stays 0 because its distance from either centre is
	// about 1.41, more than the radius. Parts outside the grid are dropped and not clamped, or the
	// corner cell would count more than once.
	const uint32_t want[5][5] = {
		{ 1, 1, 0, 0, 0 }, { 1, 0, 1, 0, 0 }, { 0, 1, 1, 1, 0 }, { 0, 0, 1, 0, 0 }, { 0, 0, 0, 0, 0 },
	};
	for (int r = 0; r < 5; r++)
		for (int c = 0; c < 5; c++)
			EXPECT_EQ(singleCell(m, c, r), want[r][c]) << c << "," << r;
	heatMapDestroy(m);
}

TEST(HeatMap, CountsSaturateAtTheirWidths)
{
	HeatMap *s = heatMapCreate("s", HEATMAP_SINGLEBUFFERED, 0, 1, 0, 1, 1);
	// Starts one below the maximum: the first event reaches it and the second must stay there
	// instead of wrapping to 0.
	s->pCells[0] = 0xFFFFFFFEu;
	heatMapAddEvent(s, 0, 0, 0, 1, 0);
	heatMapAddEvent(s, 0, 0, 0, 1, 0);
	EXPECT_EQ(s->pCells[0], 0xFFFFFFFFu);
	heatMapDestroy(s);

	HeatMap *c = heatMapCreate("c", HEATMAP_CATEGORIES, 0, 1, 0, 1, 1);
	// 300 events exceed the byte's limit of 255. Without saturation the carry would spill into the
	// count of category 3.
	for (int i = 0; i < 300; i++)
		heatMapAddEvent(c, 0, 0, 0, 1, 2);
	EXPECT_EQ(c->pCells[0], 255u << 16);
	heatMapDestroy(c);

	HeatMap *d = heatMapCreate("d", HEATMAP_DOUBLEBUFFERED, 0, 1, 0, 1, 1);
	// 70000 events exceed 65535, the limit of the 16-bit count each buffer has in a
	// double-buffered cell.
	for (int i = 0; i < 70000; i++)
		heatMapAddEvent(d, 0, 0, 0, 1, 0);
	EXPECT_EQ(singleCell(d, 0, 0), 0u); // still filling
	// The reset swaps the buffers, making the filled one readable and the other the new target.
	// The single event that follows shows up only after the next reset.
	heatMapResetBuffer(d);
	EXPECT_EQ(singleCell(d, 0, 0), 65535u);
	heatMapAddEvent(d, 0, 0, 0, 1, 0);
	heatMapResetBuffer(d);
	EXPECT_EQ(singleCell(d, 0, 0), 1u);
	heatMapResetBuffer(d);
	EXPECT_EQ(singleCell(d, 0, 0), 0u); // the old buffer was zeroed when it became the filling one
	heatMapDestroy(d);
}

TEST(HeatMap, ResetOfOtherTypesAsserts)
{
	HkAssertRecorder rec;
	HeatMap *m = heatMapCreate("s", HEATMAP_SINGLEBUFFERED, 0, 2, 0, 2, 1);
	heatMapAddEvent(m, 0, 0, 0, 1, 0);
	heatMapResetBuffer(m);
	EXPECT_TRUE(rec.raised("pHeatMap->eType == HEATMAP_DOUBLEBUFFERED", "Only double buffered heat maps can be reset"));
	// The refused reset leaves the counts as they were.
	EXPECT_EQ(singleCell(m, 0, 0), 1u);
	heatMapDestroy(m);
}

TEST(HeatMap, TimeDivisionCellsCountOverTime)
{
	HeatMap *m = heatMapCreate("t", HEATMAP_TIMEDIVISIONS, 0, 3, 0, 3, 1);
	heatMapAddEvent(m, 1, 1, 0, T0, 0);
	heatMapAddEvent(m, 1, 1, 0, T0 + 30, 0);
	heatMapAddEvent(m, 2, 0, 0, T0 + 61, 0);
	// The first two events share the first minute, which is complete by T0 + 61, while the third
	// belongs to the running one. A cell that never had an event reads 0.
	EXPECT_EQ(heatMapCellValue(m, 1, 1, EVENTCOUNT_LASTFULLMINUTE, T0 + 61), 2u);
	EXPECT_EQ(heatMapCellValue(m, 2, 0, EVENTCOUNT_CURRENTMINUTE, T0 + 61), 1u);
	EXPECT_EQ(heatMapCellValue(m, 0, 0, EVENTCOUNT_CURRENTMINUTE, T0 + 61), 0u);
	heatMapDestroy(m);
}

// Writes the four counts straight into a cell. counts[0] becomes the lowest byte on a
// little-endian machine, which matches category 0 in the lowest bits.
void setCategories(HeatMap *m, int c, int r, const uint8_t (&counts)[4])
{
	memcpy(&m->pCells[(size_t)r * m->iColumns + c], counts, 4);
}

TEST(HeatMap, DominantCategory)
{
	// Only the runner-up matters, not the sum of the others. 4 against 10 or 9 leaves the leader
	// dominant, while 6 against 10 or 5 against 9 gives 4, meaning mixed. An empty cell gives -1.
	HeatMap *m = heatMapCreate("c", HEATMAP_CATEGORIES, 0, 1, 0, 1, 1);
	struct { uint8_t counts[4]; int want; } cases[] = {
		{ { 10, 6, 0, 0 }, 4 }, { { 10, 4, 0, 0 }, 0 }, { { 0, 0, 0, 0 }, -1 }, { { 0, 0, 0, 9 }, 3 },
		{ { 3, 3, 0, 0 }, 4 }, { { 1, 0, 0, 0 }, 0 }, { { 2, 9, 5, 1 }, 4 }, { { 2, 9, 4, 1 }, 1 },
		{ { 0, 0, 7, 3 }, 2 },
	};
	for (auto &k : cases) {
		setCategories(m, 0, 0, k.counts);
		EXPECT_EQ(heatMapDominantCategory(m, 0, 0), k.want) << (int)k.counts[0] << "," << (int)k.counts[1];
	}
	heatMapDestroy(m);
}

// Rendered images hold four bytes a pixel with the top row first, so y counts downwards.
const uint8_t *pixel(const uint8_t *img, int w, int x, int y)
{
	return img + ((size_t)y * w + x) * 4;
}

// The argument is evaluated once, into p_, and the do-while wrapper makes the macro a single
// statement. Alpha is expected to be 255 everywhere.
#define EXPECT_RGBA(p, R, G, B)                                                                             \
	do {                                                                                                \
		const uint8_t *p_ = (p);                                                                    \
		EXPECT_EQ((int)p_[0], R);                                                                   \
		EXPECT_EQ((int)p_[1], G);                                                                   \
		EXPECT_EQ((int)p_[2], B);                                                                   \
		EXPECT_EQ((int)p_[3], 255);                                                                 \
	} while (0)

TEST(HeatMap, ImageSizeAndScaling)
{
	// Each cell is drawn as a square of 300 / columns + 1 pixels, in integer division, when there
	// are fewer than 300 columns, and as one pixel from 300 on. Ten columns give 31, so the image
	// is 310 wide, and its two rows make 62.
	struct { int cols, rows, w, h; } cases[] = { { 10, 2, 310, 62 }, { 299, 1, 299 * 2, 2 }, { 300, 3, 300, 3 }, { 1, 1, 301, 301 } };
	for (auto &k : cases) {
		HeatMap *m = heatMapCreate("s", HEATMAP_SINGLEBUFFERED, 0, k.cols, 0, k.rows, 1);
		int w = 0, h = 0;
		uint8_t *img = heatMapRenderImage(m, 0, EVENTCOUNT_CURRENTMINUTE, 0, nullptr, 0, &w, &h);
		ASSERT_NE(img, nullptr);
		EXPECT_EQ(w, k.w) << k.cols;
		EXPECT_EQ(h, k.h) << k.cols;
		// The image is a fresh allocation that the caller has to free.
		hkFree(img);
		heatMapDestroy(m);
	}
}

TEST(HeatMap, GradientColoursAndRowZeroAtTheBottom)
{
	// With 300 columns a cell is exactly one pixel, so x in the image equals the map column.
	HeatMap *m = heatMapCreate("s", HEATMAP_SINGLEBUFFERED, 0, 300, 0, 2, 1);
	const uint32_t values[] = { 0, 8, 25, 50, 75, 100, 101, 13 };
	for (int c = 0; c < 8; c++)
		m->pCells[c] = values[c]; // row 0
	m->pCells[300 + 0] = 1;         // row 1, column 0
	int w, h;
	// Values are divided by the given maximum of 100. Zero has a dark green of its own, and the
	// gradient for positive values begins at 128, so even 0.01 is clearly brighter than an empty
	// cell.
	uint8_t *img = heatMapRenderImage(m, 100.f, EVENTCOUNT_CURRENTMINUTE, 0, nullptr, 0, &w, &h);
	ASSERT_EQ(w, 300);
	ASSERT_EQ(h, 2);
	EXPECT_RGBA(pixel(img, w, 0, 1), 0, 50, 0);       // 0
	EXPECT_RGBA(pixel(img, w, 1, 1), 0, 164, 0);      // 0.08: 128 + 112 * 0.32 = 163.84
	EXPECT_RGBA(pixel(img, w, 2, 1), 0, 240, 0);      // 0.25
	EXPECT_RGBA(pixel(img, w, 3, 1), 0, 0, 240);      // 0.5
	EXPECT_RGBA(pixel(img, w, 4, 1), 240, 0, 0);      // 0.75
	EXPECT_RGBA(pixel(img, w, 5, 1), 255, 255, 255);  // 1.0
	EXPECT_RGBA(pixel(img, w, 6, 1), 255, 255, 255);  // above 1
	EXPECT_RGBA(pixel(img, w, 7, 1), 0, 186, 0);      // 0.13: 128 + 112 * 0.52 = 186.24
	EXPECT_RGBA(pixel(img, w, 0, 0), 0, 132, 0);      // row 1 on top: 0.01 -> 128 + 4.48
	hkFree(img);
	heatMapDestroy(m);
}

TEST(HeatMap, AutomaticMaximumLevelsAndBackground)
{
	HeatMap *m = heatMapCreate("s", HEATMAP_SINGLEBUFFERED, 0, 300, 0, 1, 1);
	m->pCells[0] = 4;
	m->pCells[1] = 2;
	int w, h;
	// A maximum of 0 asks for the largest value in the map. That is 4 here, so the 2 beside it
	// sits at 0.5 and comes out blue.
	uint8_t *img = heatMapRenderImage(m, 0, EVENTCOUNT_CURRENTMINUTE, 0, nullptr, 0, &w, &h);
	EXPECT_RGBA(pixel(img, w, 0, 0), 255, 255, 255); // the largest value is the maximum
	EXPECT_RGBA(pixel(img, w, 1, 0), 0, 0, 240);
	hkFree(img);

	HeatMapColorLevel l0 = { 0, 1, 2, 3 }, l1 = { 3, 10, 20, 30 }, l2 = { 10, 7, 8, 9 };
	// The array holds pointers to levels on the stack, so only the array itself is destroyed
	// afterwards.
	HeatMapColorLevels levels = {};
	eaPush(&levels.Levels, &l0);
	eaPush(&levels.Levels, &l1);
	eaPush(&levels.Levels, &l2);
	// A cell takes the last level whose starting value it reaches: 2 falls under the first, 3 is
	// exactly on the second, and 500 is beyond the third. With levels given, an empty cell also
	// gets the first level's colour.
	m->pCells[2] = 3;
	m->pCells[3] = 500;
	img = heatMapRenderImage(m, 0, EVENTCOUNT_CURRENTMINUTE, 0, &levels, 0, &w, &h);
	EXPECT_RGBA(pixel(img, w, 1, 0), 1, 2, 3);
	EXPECT_RGBA(pixel(img, w, 2, 0), 10, 20, 30);
	EXPECT_RGBA(pixel(img, w, 3, 0), 7, 8, 9);
	EXPECT_RGBA(pixel(img, w, 4, 0), 1, 2, 3);
	hkFree(img);
	eaDestroy(&levels.Levels);
	heatMapDestroy(m);

	// Background: 3 bytes a pixel, blue green red, top row first.
	uint8_t bg[2 * 2 * 3] = { 1, 2, 3, 4, 5, 6, /* top row */ 7, 8, 9, 10, 11, 12 /* bottom row = map row 0 */ };
	// The map takes its grid from the picture, so a 2 by 2 image gives 2 by 2 cells.
	HeatMap *o = heatMapCreateOverImage("bg", HEATMAP_SINGLEBUFFERED, bg, 2, 2, 3, 0);
	heatMapAddEvent(o, 1, 0, 0, 1, 0);
	img = heatMapRenderImage(o, 0, EVENTCOUNT_CURRENTMINUTE, 0, nullptr, 0, &w, &h);
	ASSERT_EQ(w, 302); // m = 151
	EXPECT_RGBA(pixel(img, w, 0, 0), 3, 2, 1);
	EXPECT_RGBA(pixel(img, w, 151, 0), 6, 5, 4);
	EXPECT_RGBA(pixel(img, w, 0, 151), 9, 8, 7);
	// The event in column 1, row 0 appears at the bottom right. It is the largest value, so it is
	// white, while the cells without events let the background through.
	EXPECT_RGBA(pixel(img, w, 151, 151), 255, 255, 255);
	hkFree(img);
	heatMapDestroy(o);
}

TEST(HeatMap, CategoryColoursMixedIsWhite)
{
	HeatMap *m = heatMapCreate("c", HEATMAP_CATEGORIES, 0, 300, 0, 1, 1);
	const uint8_t cells[7][4] = { { 10, 6, 0, 0 }, { 10, 4, 0, 0 }, { 0, 9, 0, 0 }, { 0, 0, 9, 0 }, { 0, 0, 0, 9 }, { 0, 0, 0, 0 } };
	for (int c = 0; c < 6; c++)
		memcpy(&m->pCells[c], cells[c], 4);
	int w, h;
	uint8_t *img = heatMapRenderImage(m, 0, EVENTCOUNT_CURRENTMINUTE, 0, nullptr, 0, &w, &h);
	// 10 against 6 has no dominant category, so the cell is white. The next four cells each have
	// one and take its fixed colour, in the order of categories 0 to 3.
	EXPECT_RGBA(pixel(img, w, 0, 0), 255, 255, 255);
	EXPECT_RGBA(pixel(img, w, 1, 0), 64, 64, 255);
	EXPECT_RGBA(pixel(img, w, 2, 0), 64, 255, 64);
	EXPECT_RGBA(pixel(img, w, 3, 0), 220, 220, 64);
	EXPECT_RGBA(pixel(img, w, 4, 0), 255, 64, 255);
	EXPECT_RGBA(pixel(img, w, 5, 0), 0, 50, 0); // empty: value 0 with the maximum of 0
	hkFree(img);
	heatMapDestroy(m);
}

TEST(HeatMap, CategoryNames)
{
	HeatMap *m = heatMapCreate("c", HEATMAP_CATEGORIES, 0, 1, 0, 1, 1);
	char longName[100];
	// Builds a 99-character name, longer than a category name may be.
	memset(longName, 'a', 99);
	longName[99] = 0;
	heatMapSetCategoryName(m, 0, "kills");
	heatMapSetCategoryName(m, 3, longName);
	// Indexes 4 and -1 have no slot and must be ignored, not written beside the array.
	heatMapSetCategoryName(m, 4, "ignored");
	heatMapSetCategoryName(m, -1, "ignored");
	EXPECT_STREQ(m->categoryNames[0], "kills");
	// A long name is cut to 63 characters and still ends with its terminator.
	EXPECT_EQ(strlen(m->categoryNames[3]), 63u);
	heatMapClearCategoryNames(m);
	for (int i = 0; i < 4; i++)
		EXPECT_STREQ(m->categoryNames[i], "");
	heatMapDestroy(m);
}

} // namespace
