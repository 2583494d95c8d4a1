// Event counters and heat maps: see EventCountingHeatMap.h.
#include "EventCountingHeatMap.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "memtrack.h"
#include "superassert.h"
#include "faststring.h"
#include "earray.h"
#include "error.h"
#include "pixelcircle.h"
#include "autorun.h"
#include "winui.h"

// Counts events over time in nested ring buffers and on a 2D grid of cells that can be coloured
// into an image. Minute counts enter the two shortest windows, and a window that completes a lap
// hands its total to the longer window above it. Reads and writes both move a counter's clock
// forward, and it does not go back. A heat map keeps one 32-bit slot per cell, and the map type
// decides whether that slot is a counter pointer, two 16-bit halves, a plain count or four
// category bytes. Rendering reads the cells through the same type switch, and writing a file
// passes the pixels to one installed callback.
AUTO_MEMBUDGET("EngineMisc");

// ---- Event counters ----------------------------------------------------------

static EventCounterInterval *intervalCreate(int numSubTotals, int secsPerSubTotal, uint32_t startTime)
{
	EventCounterInterval *eci = (EventCounterInterval *)hkCalloc(1, sizeof(EventCounterInterval));
	eci->iNumSubTotals = numSubTotals;
	eci->iSecsPerSubTotal = secsPerSubTotal;
	// The first roll-over comes one full lap after the start, so parents receive nothing until
	// this window has been filled once.
	eci->iNextRollOverTime = startTime + (uint32_t)(numSubTotals * secsPerSubTotal);
	eci->iMostRecentSubTotalTime = startTime;
	eci->piSubTotals = (uint32_t *)hkCalloc((size_t)numSubTotals, sizeof(uint32_t));
	return eci;
}

static void intervalDestroy(EventCounterInterval *eci)
{
	eaDestroy(&eci->ppParents);
	hkFree(eci->piSubTotals);
	hkFree(eci);
}

// Replaces the oldest slot of the ring and corrects iTotal by the difference, so a total never
// needs the whole ring summed again.
static void intervalAddSubTotal(EventCounterInterval *pECI, uint32_t value, uint32_t iCurTime)
{
	// Sub-totals must arrive exactly one step apart; a skipped or repeated step would leave slots
	// standing for the wrong period.
	assert(iCurTime == pECI->iMostRecentSubTotalTime + pECI->iSecsPerSubTotal);
	pECI->iTotal -= pECI->piSubTotals[pECI->iCurIndex];
	pECI->piSubTotals[pECI->iCurIndex] = value;
	pECI->iTotal += value;
	pECI->iMostRecentSubTotalTime = iCurTime;
	// A completed lap means iTotal covers exactly one parent sub-total, so it is passed up. This
	// has to follow the update of iTotal, or the parent would miss the newest slot.
	if (iCurTime == pECI->iNextRollOverTime) {
		int n = eaSize(&pECI->ppParents);
		for (int i = 0; i < n; i++)
			intervalAddSubTotal(pECI->ppParents[i], pECI->iTotal, iCurTime);
		pECI->iNextRollOverTime += (uint32_t)(pECI->iNumSubTotals * pECI->iSecsPerSubTotal);
	}
	pECI->iCurIndex = (pECI->iCurIndex + 1) % pECI->iNumSubTotals;
}

// Whole weeks of minutes: every window's span divides it, so skipping it
// leaves every index where it was.
static const uint32_t kSkipSecs = 7u * 24u * 3600u;
// A jump longer than this has flushed every window; the rest of it is skipped.
static const uint32_t kFlushSecs = kSkipSecs + 6u * 3600u + 3600u;

// Moves the clocks of the counter and its windows by the same amount, keeping their distances
// equal so the step assert and the roll-over test still hold afterwards. Stored counts are
// untouched.
static void counterShiftTimes(EventCounter *c, uint32_t secs)
{
	c->iCurMinuteStart += secs;
	for (int i = 0; i < EVENTCOUNTER_NUM_INTERVALS; i++) {
		c->intervals[i]->iNextRollOverTime += secs;
		c->intervals[i]->iMostRecentSubTotalTime += secs;
	}
}

// Closes every minute that has ended by curTime, feeding each one, empty or not, to the two
// shortest windows. A curTime inside or before the current minute changes nothing.
static void counterAdvance(EventCounter *c, uint32_t curTime)
{
	// The second test catches iCurMinuteStart + 60 wrapping past 32 bits; the loop below repeats
	// it so that the clock stops there instead of running on from zero.
	if (curTime < c->iCurMinuteStart + 60u || c->iCurMinuteStart + 60u < c->iCurMinuteStart)
		return;
	uint32_t behind = curTime - c->iCurMinuteStart;
	if (behind > kFlushSecs) {
		// Bounded: skip whole weeks, then let the flush run minute by minute.
		uint32_t weeks = (behind - kFlushSecs) / kSkipSecs;
		// Being 2,000,000 seconds behind gives (2,000,000 - 630,000) / 604,800 = 2 weeks to skip,
		// which leaves 790,400 seconds to replay. At least kFlushSecs always remains, enough to
		// push the old sub-totals out of the week window.
		if (weeks) {
			c->iCurMinuteCount = 0;
			counterShiftTimes(c, weeks * kSkipSecs);
		}
	}
	while (curTime >= c->iCurMinuteStart + 60u && c->iCurMinuteStart + 60u > c->iCurMinuteStart) {
		// The start moves first because the windows expect the time at which the minute ended, 60
		// seconds after their last sub-total.
		c->iCurMinuteStart += 60u;
		intervalAddSubTotal(c->intervals[0], c->iCurMinuteCount, c->iCurMinuteStart);
		intervalAddSubTotal(c->intervals[1], c->iCurMinuteCount, c->iCurMinuteStart);
		c->iLastFullMinuteCount = c->iCurMinuteCount;
		c->iCurMinuteCount = 0;
	}
}

EventCounter *eventCounterCreate(uint32_t curTime)
{
	EventCounter *c = (EventCounter *)hkCalloc(1, sizeof(EventCounter));
	c->iCurMinuteStart = curTime;
	// The spans must chain: 15 x 60 = 900, 60 x 60 = 3600 and 24 x 900 = 21600 are the sub-total
	// lengths of the parents linked below. Changing one number without its partner trips the
	// assert in intervalAddSubTotal.
	c->intervals[0] = intervalCreate(15, 60, curTime);
	c->intervals[1] = intervalCreate(60, 60, curTime);
	c->intervals[2] = intervalCreate(24, 900, curTime);
	c->intervals[3] = intervalCreate(24, 3600, curTime);
	c->intervals[4] = intervalCreate(28, 21600, curTime);
	eaPush(&c->intervals[0]->ppParents, c->intervals[2]);
	eaPush(&c->intervals[1]->ppParents, c->intervals[3]);
	eaPush(&c->intervals[2]->ppParents, c->intervals[4]);
	return c;
}

void eventCounterDestroy(EventCounter *counter)
{
	if (!counter)
		return;
	for (int i = 0; i < EVENTCOUNTER_NUM_INTERVALS; i++)
		intervalDestroy(counter->intervals[i]);
	hkFree(counter);
}

void eventCounterCount(EventCounter *counter, uint32_t curTime)
{
	if (curTime < counter->iCurMinuteStart)
		return;
	counterAdvance(counter, curTime);
	counter->iCurMinuteCount++;
	counter->iTotalCount++;
}

// Reading is not passive: it advances the counter to curTime, after which events from earlier
// minutes are dropped. The longer windows move only when their child rolls over, so the 6-hour
// total can trail by up to 15 minutes.
uint32_t eventCounterGet(EventCounter *counter, enumEventCountType type, uint32_t curTime)
{
	counterAdvance(counter, curTime);
	switch (type) {
	case EVENTCOUNT_CURRENTMINUTE:
		return counter->iCurMinuteCount;
	case EVENTCOUNT_LASTFULLMINUTE:
		return counter->iLastFullMinuteCount;
	case EVENTCOUNT_LASTFULL15MINUTES:
	case EVENTCOUNT_LASTFULLHOUR:
	case EVENTCOUNT_LASTFULL6HOURS:
	case EVENTCOUNT_LASTFULLDAY:
	case EVENTCOUNT_LASTFULLWEEK:
		// The enum values 2 to 6 map to indices 0 to 4, so the enum order and the order built in
		// eventCounterCreate must stay the same.
		return counter->intervals[type - EVENTCOUNT_LASTFULL15MINUTES]->iTotal;
	default:
		superassert("0", NULL, 1, __FILE__, __LINE__);
		return 0;
	}
}

uint32_t eventCounterGetTotal(const EventCounter *counter)
{
	return counter->iTotalCount;
}

int eventCounterTypeSeconds(enumEventCountType type)
{
	switch (type) {
	case EVENTCOUNT_CURRENTMINUTE:
	case EVENTCOUNT_LASTFULLMINUTE:
		return 1;
	case EVENTCOUNT_LASTFULL15MINUTES:
	case EVENTCOUNT_LASTFULLHOUR:
		return 60;
	case EVENTCOUNT_LASTFULL6HOURS:
		return 900;
	case EVENTCOUNT_LASTFULLDAY:
		return 3600;
	case EVENTCOUNT_LASTFULLWEEK:
		return 21600;
	default:
		superassert("0", NULL, 1, __FILE__, __LINE__);
		return 0;
	}
}

// ---- Heat maps -----------------------------------------------------------------

HeatMap *heatMapCreate(const char *name, HeatMapType type, int minX, int maxX, int minY, int maxY, int cellSize)
{
	if (cellSize < 1) {
		Errorf(1, __FILE__, __LINE__, "Heat map %s: cell size %d refused (at least 1)", name ? name : "", cellSize);
		return NULL;
	}
	if ((int)type < HEATMAP_TIMEDIVISIONS || (int)type > HEATMAP_CATEGORIES) {
		Errorf(1, __FILE__, __LINE__, "Heat map %s: unknown type %d", name ? name : "", (int)type);
		return NULL;
	}
	HeatMap *map = (HeatMap *)hkCalloc(1, sizeof(HeatMap));
	map->pName = strdup(name ? name : "");
	map->eType = type;
	map->iMinX = minX;
	map->iMinY = minY;
	map->iCellSize = cellSize;
	// Widened to 64 bits because maxX - minX can overflow an int. The division drops a partial
	// last cell: 0 to 105 with cells of 10 gives 10 columns, and x = 104 is later clamped into
	// column 9.
	int64_t cols = ((int64_t)maxX - minX) / cellSize;
	int64_t rows = ((int64_t)maxY - minY) / cellSize;
	map->iColumns = cols < 1 ? 1 : (int)cols;
	map->iRows = rows < 1 ? 1 : (int)rows;
	map->pCells = (uint32_t *)hkCalloc((size_t)map->iColumns * (size_t)map->iRows, sizeof(uint32_t));
	if (!map->pCells) {
		Errorf(1, __FILE__, __LINE__, "Heat map %s: %d x %d cells do not fit in memory", map->pName, map->iColumns,
		       map->iRows);
		hkFree(map->pName);
		hkFree(map);
		return NULL;
	}
	return map;
}

HeatMap *heatMapCreateOverImage(const char *name, HeatMapType type, const uint8_t *background, int width, int height,
				int bytesPerPixel, int unused)
{
	(void)unused;
	HeatMap *map = heatMapCreate(name, type, 0, width, 0, height, 1);
	if (map && background && width >= 1 && height >= 1 && bytesPerPixel >= 3) {
		// The pixels are not copied, so the caller must keep them alive as long as the map. The
		// size tests matter because the map has at least one cell even for an empty picture.
		map->pBackground = background;
		map->iBackgroundBytesPerPixel = bytesPerPixel;
	}
	return map;
}

void heatMapDestroy(HeatMap *map)
{
	if (!map)
		return;
	// Only this type stores pointers in its slots. Cells that never had an event are null, which
	// eventCounterDestroy accepts.
	if (map->eType == HEATMAP_TIMEDIVISIONS) {
		size_t n = (size_t)map->iColumns * (size_t)map->iRows;
		EventCounter **counters = (EventCounter **)map->pCells;
		for (size_t i = 0; i < n; i++)
			eventCounterDestroy(counters[i]);
	}
	hkFree(map->pCells);
	hkFree(map->pName);
	hkFree(map);
}

static_assert(sizeof(void *) == sizeof(uint32_t), "a TIMEDIVISIONS cell holds a counter pointer");

// Adds one event to a cell without checking column, row or category; heatMapAddEvent has done
// that. Plain counts stop at their maximum, since wrapping to zero would make the busiest cell
// look empty.
static void heatMapIncrement(HeatMap *map, int column, int row, uint32_t time, int category)
{
	uint32_t *cell = &map->pCells[(size_t)row * (size_t)map->iColumns + (size_t)column];
	switch (map->eType) {
	case HEATMAP_TIMEDIVISIONS: {
		EventCounter **counter = (EventCounter **)cell;
		// Counters are created on a cell's first event, so untouched cells cost only their slot.
		if (!*counter)
			*counter = eventCounterCreate(time);
		eventCounterCount(*counter, time);
		break;
	}
	case HEATMAP_DOUBLEBUFFERED: {
		uint16_t *halves = (uint16_t *)cell;
		uint16_t *filling = &halves[map->iFlags & 1];
		if (*filling != 65535)
			(*filling)++;
		break;
	}
	case HEATMAP_SINGLEBUFFERED:
		if (*cell != 0xFFFFFFFFu)
			(*cell)++;
		break;
	case HEATMAP_CATEGORIES: {
		uint8_t *bytes = (uint8_t *)cell;
		if (bytes[category] != 255)
			bytes[category]++;
		break;
	}
	}
}

static int clampInt(int64_t v, int lo, int hi)
{
	return v < lo ? lo : v > hi ? hi : (int)v;
}

// Records an event at a map position, or over a circle of cells when radius is not zero. A centre
// outside the map is pulled to the nearest edge cell, while circle cells falling outside are
// dropped.
void heatMapAddEvent(HeatMap *map, float x, float y, int radius, uint32_t time, int category)
{
	// Times may repeat but not go back. The category range applies to every map type, including
	// those that ignore the category.
	if (category < 0 || category >= HEATMAP_NUM_CATEGORIES || time < map->iLastTime)
		return;
	if (!(x == x) || !(y == y))
		return; // NaN positions have no cell
	map->iLastTime = time;
	// With iMinX 100 and cells of 10, x = 137 gives floor(3.7) = column 3.
	double fc = floor(((double)x - map->iMinX) / map->iCellSize);
	double fr = floor(((double)y - map->iMinY) / map->iCellSize);
	// Infinite or huge positions are limited before the cast, because converting a double outside
	// the integer's range is undefined.
	fc = fc < -1.0 ? -1.0 : fc > 2147483647.0 ? 2147483647.0 : fc;
	fr = fr < -1.0 ? -1.0 : fr > 2147483647.0 ? 2147483647.0 : fr;
	int column = clampInt((int64_t)fc, 0, map->iColumns - 1);
	int row = clampInt((int64_t)fr, 0, map->iRows - 1);
	if (radius == 0) {
		heatMapIncrement(map, column, row, time, category);
		return;
	}
	PixelCircle *circle = pixelCircleGet(radius);
	int n = eaSize(&circle->Coords);
	for (int i = 0; i < n; i++) {
		int64_t c = (int64_t)column + circle->Coords[i]->x;
		int64_t r = (int64_t)row + circle->Coords[i]->y;
		if (c < 0 || r < 0 || c >= map->iColumns || r >= map->iRows)
			continue;
		heatMapIncrement(map, (int)c, (int)r, time, category);
	}
}

void heatMapResetBuffer(HeatMap *pHeatMap)
{
	if (pHeatMap->eType != HEATMAP_DOUBLEBUFFERED) {
		assertmsg(pHeatMap->eType == HEATMAP_DOUBLEBUFFERED, "Only double buffered heat maps can be reset");
		return;
	}
	// The half just filled becomes the one heatMapCellValue reads, and the other is cleared for
	// new events. Clearing before the flip would erase the counts about to be shown.
	pHeatMap->iFlags ^= 1;
	size_t n = (size_t)pHeatMap->iColumns * (size_t)pHeatMap->iRows;
	int filling = (int)(pHeatMap->iFlags & 1);
	for (size_t i = 0; i < n; i++)
		((uint16_t *)&pHeatMap->pCells[i])[filling] = 0;
}

void heatMapClearCategoryNames(HeatMap *map)
{
	memset(map->categoryNames, 0, sizeof(map->categoryNames));
}

void heatMapSetCategoryName(HeatMap *map, int index, const char *name)
{
	if (index < 0 || index >= HEATMAP_NUM_CATEGORIES)
		return;
	size_t len = name ? strlen(name) : 0;
	// Longer names are cut to 63 bytes to leave room for the terminator; a null name stores an
	// empty one.
	if (len > HEATMAP_CATEGORY_NAME_SIZE - 1)
		len = HEATMAP_CATEGORY_NAME_SIZE - 1;
	memcpy(map->categoryNames[index], name ? name : "", len);
	map->categoryNames[index][len] = 0;
}

uint32_t heatMapGetLastTime(const HeatMap *map)
{
	return map->iLastTime;
}

// Column and row must be inside the grid. For TIMEDIVISIONS this advances the cell's counter to
// the given time, so asking for a later time affects which events it still accepts.
uint32_t heatMapCellValue(HeatMap *map, int column, int row, enumEventCountType type, uint32_t time)
{
	uint32_t *cell = &map->pCells[(size_t)row * (size_t)map->iColumns + (size_t)column];
	switch (map->eType) {
	case HEATMAP_TIMEDIVISIONS: {
		EventCounter *counter = *(EventCounter **)cell;
		return counter ? eventCounterGet(counter, type, time) : 0;
	}
	case HEATMAP_DOUBLEBUFFERED:
		// Reads the half not being filled, so new events show up only after the next
		// heatMapResetBuffer.
		return ((uint16_t *)cell)[(map->iFlags & 1) ^ 1];
	case HEATMAP_SINGLEBUFFERED:
		return *cell;
	default:
		superassert("0", NULL, 1, __FILE__, __LINE__);
		return 0;
	}
}

int heatMapDominantCategory(const HeatMap *map, int column, int row)
{
	const uint8_t *bytes = (const uint8_t *)&map->pCells[(size_t)row * (size_t)map->iColumns + (size_t)column];
	// One pass keeps the two highest counts. An equal count does not displace the leader but
	// becomes second, so a tie ends as mixed.
	int best = -1, bestCount = 0, second = 0;
	for (int i = 0; i < HEATMAP_NUM_CATEGORIES; i++) {
		int v = bytes[i];
		if (v > bestCount) {
			second = bestCount;
			bestCount = v;
			best = i;
		} else if (v > second) {
			second = v;
		}
	}
	if (best < 0)
		return -1;
	// The leader must have more than twice the runner-up: 10 against 4 returns the leader, 10
	// against 5 returns mixed.
	if (second * 2 >= bestCount)
		return 4;
	return best;
}

static const uint8_t kCategoryColors[5][3] = {
	{ 64, 64, 255 }, { 64, 255, 64 }, { 220, 220, 64 }, { 255, 64, 255 }, { 255, 255, 255 },
};

typedef struct GradientStop {
	double h;
	uint8_t rgb[3];
} GradientStop;

static const GradientStop kGradient[5] = {
	{ 0.0, { 0, 128, 0 } }, { 0.25, { 0, 240, 0 } }, { 0.5, { 0, 0, 240 } }, { 0.75, { 240, 0, 0 } }, { 1.0, { 255, 255, 255 } },
};

static void gradientColor(double h, uint8_t *out)
{
	// An empty CATEGORIES cell has no maximum (0 / 0): it takes the "nothing" colour too.
	if (!(h > 0.0)) {
		out[0] = 0, out[1] = 50, out[2] = 0;
		return;
	}
	if (h > 1.0) {
		out[0] = out[1] = out[2] = 255;
		return;
	}
	int i = 0;
	// The limit of 3 keeps i + 1 on the last stop.
	while (i < 3 && h > kGradient[i + 1].h)
		i++;
	double t = (h - kGradient[i].h) / (kGradient[i + 1].h - kGradient[i].h);
	for (int ch = 0; ch < 3; ch++) {
		double a = kGradient[i].rgb[ch], b = kGradient[i + 1].rgb[ch];
		out[ch] = (uint8_t)floor(a + (b - a) * t + 0.5);
	}
}

// Takes the natural logarithm when asked, so callers keep zero counts away from it.
static double cellMetric(uint32_t v, int logarithmic)
{
	return logarithmic ? log((double)v) : (double)v;
}

static void cellColor(HeatMap *map, int column, int row, double maxValue, enumEventCountType type, uint32_t time,
		      const HeatMapColorLevels *levels, int logarithmic, uint8_t *rgba)
{
	rgba[3] = 255;
	uint32_t v;
	if (map->eType == HEATMAP_CATEGORIES) {
		int cat = heatMapDominantCategory(map, column, row);
		if (cat >= 0) {
			memcpy(rgba, kCategoryColors[cat], 3);
			return;
		}
		v = 0;
	} else {
		v = heatMapCellValue(map, column, row, type, time);
	}
	double g = v ? cellMetric(v, logarithmic) : (logarithmic ? -HUGE_VAL : 0.0);
	// Tested before the colour levels, so empty cells show the picture even when levels are given.
	// The picture's first and third bytes are swapped to produce RGBA.
	if (v == 0 && map->pBackground) {
		// Map row 0 is the picture's last row.
		const uint8_t *px = map->pBackground +
				    ((size_t)(map->iRows - 1 - row) * (size_t)map->iColumns + (size_t)column) *
					    (size_t)map->iBackgroundBytesPerPixel;
		rgba[0] = px[2], rgba[1] = px[1], rgba[2] = px[0];
		return;
	}
	int nLevels = levels ? eaSize(&levels->Levels) : 0;
	if (nLevels > 0) {
		// Levels must be in ascending MinCount order and are compared with the raw count, not its
		// logarithm. With minimums 1, 10 and 50, a count of 12 takes the second; counts below the
		// first minimum still take the first.
		for (int i = 0; i < nLevels; i++) {
			if (i == nLevels - 1 || (double)v < (double)levels->Levels[i + 1]->MinCount) {
				rgba[0] = levels->Levels[i]->r, rgba[1] = levels->Levels[i]->g, rgba[2] = levels->Levels[i]->b;
				return;
			}
		}
	}
	gradientColor(g / maxValue, rgba);
}

uint8_t *heatMapRenderImage(HeatMap *map, float maxValue, enumEventCountType type, uint32_t time,
			    const HeatMapColorLevels *levels, int logarithmic, int *widthOut, int *heightOut)
{
	if (!time)
		time = map->iLastTime;
	// A given maximum is used as it is, so with logarithmic set it has to be a logarithm already.
	double maxv = maxValue;
	int cols = map->iColumns, rows = map->iRows;
	// CATEGORIES is left out because heatMapCellValue asserts on that type.
	if (map->eType != HEATMAP_CATEGORIES && maxv == 0.0) {
		bool any = false;
		for (int r = 0; r < rows; r++)
			for (int c = 0; c < cols; c++) {
				uint32_t v = heatMapCellValue(map, c, r, type, time);
				if (!v)
					continue;
				double m = cellMetric(v, logarithmic);
				if (!any || m > maxv)
					maxv = m;
				any = true;
			}
		// Nothing counted, or only logarithms of 1, leaves the maximum at zero; 100 avoids
		// dividing by it.
		if (maxv == 0.0)
			maxv = 100.0;
	}
	// 100 columns give 300 / 100 + 1 = 4 pixels per cell and a width of 400; 299 columns give 2
	// and a width of 598.
	int m = cols < 300 ? 300 / cols + 1 : 1;
	int64_t w = (int64_t)cols * m, h = (int64_t)rows * m;
	// Keeps the byte size within a signed 32-bit integer. On this failure the width and height
	// outputs are left unwritten.
	if (w * h > 0x7FFFFFFF / 4) {
		Errorf(1, __FILE__, __LINE__, "Heat map %s: image of %d x %d cells is too large", map->pName, cols, rows);
		return NULL;
	}
	uint8_t *img = (uint8_t *)hkMalloc((size_t)(w * h * 4));
	if (!img)
		return NULL;
	for (int r = 0; r < rows; r++) {
		int imgRow = rows - 1 - r; // map row 0 at the bottom
		for (int c = 0; c < cols; c++) {
			uint8_t rgba[4];
			cellColor(map, c, r, maxv, type, time, levels, logarithmic, rgba);
			for (int dy = 0; dy < m; dy++) {
				uint8_t *dst = img + (((size_t)imgRow * m + dy) * (size_t)w + (size_t)c * m) * 4;
				for (int dx = 0; dx < m; dx++)
					memcpy(dst + dx * 4, rgba, 4);
			}
		}
	}
	*widthOut = (int)w;
	*heightOut = (int)h;
	return img;
}

// One writer shared by all maps; the last one installed is used.
static HeatMapImageWriter sImageWriter;

// The category names left to right from the top-left corner, each blended in
// its category's colour by the alpha of its rendered text, clipped at the
// image's width.
static void drawCategoryLegend(const HeatMap *map, uint8_t *img, int w, int h)
{
	int x = 0;
	for (int c = 0; c < HEATMAP_NUM_CATEGORIES && x < w; c++) {
		const char *name = map->categoryNames[c];
		if (!name[0])
			continue;
		int bw = 0, bh = 0;
		uint8_t *alpha = renderTextToBitmap(name, &bw, &bh);
		if (!alpha)
			continue;
		for (int y = 0; y < bh && y < h; y++)
			for (int i = 0; i < bw && x + i < w; i++) {
				double a = alpha[(size_t)y * bw + i] / 255.0;
				uint8_t *p = img + ((size_t)y * w + (size_t)(x + i)) * 4;
				for (int k = 0; k < 3; k++)
					p[k] = (uint8_t)floor(kCategoryColors[c][k] * a + p[k] * (1 - a) + 0.5);
			}
		// This buffer is released with free, unlike the image, which uses hkFree.
		free(alpha);
		x += bw;
	}
}

int heatMapWriteImage(HeatMap *map, const char *fileName, float maxValue, enumEventCountType type, uint32_t time,
		      const HeatMapColorLevels *levels, int logarithmic)
{
	int w = 0, h = 0;
	uint8_t *img = heatMapRenderImage(map, maxValue, type, time, levels, logarithmic, &w, &h);
	if (!img)
		return 0;
	// The legend is drawn into the rendered pixels, so it appears in written files but not in the
	// result of heatMapRenderImage.
	if (map->eType == HEATMAP_CATEGORIES)
		drawCategoryLegend(map, img, w, h);
	int ok = 0;
	if (!sImageWriter)
		Errorf(1, __FILE__, __LINE__, "Heat map %s: %s not written: no image writer is linked", map->pName,
		       fileName ? fileName : "");
	else
		ok = sImageWriter(fileName, img, w, h);
	hkFree(img);
	return ok;
}

void heatMapSetImageWriter(HeatMapImageWriter writer)
{
	sImageWriter = writer;
}
