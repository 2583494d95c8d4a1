// Event counters (counts over the current minute, the last full minute and
// rolling 15-minute, hour, 6-hour, day and week windows, kept as cascaded
// sub-totals) and heat maps (event counts on a 2D grid, coloured into an
// RGBA image).
//
// The field tables of HeatMapColorLevel / HeatMapColorLevels and the two
// enums' text names are registered when the struct parser registers tables.
// The image file goes through the writer the image library installs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum enumEventCountType {
	EVENTCOUNT_CURRENTMINUTE = 0,
	EVENTCOUNT_LASTFULLMINUTE = 1,
	EVENTCOUNT_LASTFULL15MINUTES = 2,
	EVENTCOUNT_LASTFULLHOUR = 3,
	EVENTCOUNT_LASTFULL6HOURS = 4,
	EVENTCOUNT_LASTFULLDAY = 5,
	EVENTCOUNT_LASTFULLWEEK = 6,
	EVENTCOUNT_COUNT = 7,
} enumEventCountType;

typedef struct EventCounterInterval {
	uint32_t iTotal;
	int iNumSubTotals;
	int iSecsPerSubTotal;
	uint32_t iNextRollOverTime;
	uint32_t iMostRecentSubTotalTime;
	int iCurIndex;
	uint32_t *piSubTotals;
	struct EventCounterInterval **ppParents; // EArray
} EventCounterInterval;

enum { EVENTCOUNTER_NUM_INTERVALS = 5 };

typedef struct EventCounter {
	uint32_t iCurMinuteStart;
	uint32_t iCurMinuteCount;
	uint32_t iLastFullMinuteCount;
	uint32_t iTotalCount;
	// quarter hour, hour, six hours, day, week
	EventCounterInterval *intervals[EVENTCOUNTER_NUM_INTERVALS];
} EventCounter;

EventCounter *eventCounterCreate(uint32_t curTime);
void eventCounterDestroy(EventCounter *counter);
// Counts one event; an event before the current minute's start is ignored.
void eventCounterCount(EventCounter *counter, uint32_t curTime);
// The count of that type after advancing to curTime; another type is a fatal assert.
uint32_t eventCounterGet(EventCounter *counter, enumEventCountType type, uint32_t curTime);
uint32_t eventCounterGetTotal(const EventCounter *counter);
// Seconds per sub-total of that type; another value is a fatal assert.
int eventCounterTypeSeconds(enumEventCountType type);

typedef enum HeatMapType {
	HEATMAP_TIMEDIVISIONS = 0,
	HEATMAP_DOUBLEBUFFERED = 1,
	HEATMAP_SINGLEBUFFERED = 2,
	HEATMAP_CATEGORIES = 3,
} HeatMapType;

enum { HEATMAP_NUM_CATEGORIES = 4, HEATMAP_CATEGORY_NAME_SIZE = 64 };

typedef struct HeatMap {
	char *pName;
	HeatMapType eType;
	int iMinX, iMinY, iCellSize;
	int iColumns, iRows;
	uint32_t iLastTime;
	uint32_t *pCells; // columns x rows slots, row-major from row 0
	const uint8_t *pBackground; // borrowed, top row first
	int iBackgroundBytesPerPixel;
	uint32_t iFlags; // bit 0: which 16-bit count is being filled
	char categoryNames[HEATMAP_NUM_CATEGORIES][HEATMAP_CATEGORY_NAME_SIZE];
} HeatMap;

typedef struct HeatMapColorLevel {
	int MinCount;
	uint8_t r, g, b;
} HeatMapColorLevel;

typedef struct HeatMapColorLevels {
	HeatMapColorLevel **Levels; // EArray
} HeatMapColorLevels;

// Null (with an error) for a cell size below 1 or an unknown type.
HeatMap *heatMapCreate(const char *name, HeatMapType type, int minX, int maxX, int minY, int maxY, int cellSize);
HeatMap *heatMapCreateOverImage(const char *name, HeatMapType type, const uint8_t *background, int width, int height,
				int bytesPerPixel, int unused);
void heatMapDestroy(HeatMap *map);
void heatMapAddEvent(HeatMap *map, float x, float y, int radius, uint32_t time, int category);
void heatMapResetBuffer(HeatMap *map);
void heatMapClearCategoryNames(HeatMap *map);
void heatMapSetCategoryName(HeatMap *map, int index, const char *name);
uint32_t heatMapGetLastTime(const HeatMap *map);

// Cell value for the count type at the time (CATEGORIES: fatal assert).
uint32_t heatMapCellValue(HeatMap *map, int column, int row, enumEventCountType type, uint32_t time);
// -1 empty, 0..3 the dominant category, 4 mixed.
int heatMapDominantCategory(const HeatMap *map, int column, int row);

// The image: RGBA bytes, top row first, width x height (scaled by
// 300 / columns + 1 under 300 columns); free with hkFree. maxValue 0 is
// automatic, time 0 the map's latest event time, levels may be null.
uint8_t *heatMapRenderImage(HeatMap *map, float maxValue, enumEventCountType type, uint32_t time,
			    const HeatMapColorLevels *levels, int logarithmic, int *widthOut, int *heightOut);
// Renders and writes the image: a JPEG of quality 95 for a name ending in
// ".jpg", else a PNG, through the writer the image library installs; 0
// (with an error) while none is installed or the write fails.
int heatMapWriteImage(HeatMap *map, const char *fileName, float maxValue, enumEventCountType type, uint32_t time,
		      const HeatMapColorLevels *levels, int logarithmic);
// The image writer: (file name, RGBA pixels, width, height) -> success.
typedef int (*HeatMapImageWriter)(const char *fileName, const uint8_t *rgba, int width, int height);
void heatMapSetImageWriter(HeatMapImageWriter writer);

#ifdef __cplusplus
}
#endif
