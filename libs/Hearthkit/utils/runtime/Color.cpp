// Named colours and colour arithmetic (see Color.h).
#include "Color.h"

#include <math.h>
#include <string.h>

#include "FolderCache.h"
#include "autorun.h"
#include "colorspace.h"
#include "earray.h"
#include "file.h"
#include "loadprint.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserread.h"

// Keeps the named colours for the text parser and for lookups by name, and offers conversions and
// arithmetic on colours and byte arrays. Names come from the "Colors.def" files and from lists
// registered by other code; both pass through colorAddList into a hash table and two define lists,
// one with the bytes reversed. A reload clears all three and fills them again from every source.
// The arithmetic further down shares none of this state.
AUTO_MEMBUDGET("UISystem");

// clang-format off
StaticDefine ColorDefines[] = { { DEFINE_INT, 0 }, { DEFINE_END, 0 }, { DEFINE_END, 0 } };
// The same names as ColorDefines, with the value's bytes in reverse order.
StaticDefine ColorDefinesSwapped[] = { { DEFINE_INT, 0 }, { DEFINE_END, 0 }, { DEFINE_END, 0 } };

ParseTable parse_ColorDef[] = {
	{ "ColorDef", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ColorDef), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY | TOK_STRUCTPARAM, offsetof(ColorDef, Name), 0, NULL, 0, NULL },
	{ "UIColor", TOK_INT_X | TOK_STRUCTPARAM, offsetof(ColorDef, UIColor), 0, ColorDefines, 0, NULL },
	{ "\n", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};

ParseTable parse_ColorDefLoading[] = {
	{ "ColorDefLoading", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ColorDefLoading), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Color", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(ColorDefLoading, Color), sizeof(ColorDef), parse_ColorDef, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};

// Several names write one field: Color, TopColor and LeftColor all set TopLeftColor. color4Fixup
// completes the rest, so Color alone fills all corners, TopColor with BottomColor shades from top
// to bottom, and LeftColor with RightColor from left to right.
ParseTable parse_Color4[] = {
	{ "Color4", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Color4), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "TopLeftColor", TOK_INT_X, offsetof(Color4, TopLeftColor), 0, ColorDefines, 0, NULL },
	{ "Color", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Color4, TopLeftColor), 0, ColorDefines, 0, NULL },
	{ "TopColor", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Color4, TopLeftColor), 0, ColorDefines, 0, NULL },
	{ "LeftColor", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Color4, TopLeftColor), 0, ColorDefines, 0, NULL },
	{ "TopRightColor", TOK_INT_X, offsetof(Color4, TopRightColor), 0, ColorDefines, 0, NULL },
	{ "RightColor", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Color4, TopRightColor), 0, ColorDefines, 0, NULL },
	{ "BottomRightColor", TOK_INT_X, offsetof(Color4, BottomRightColor), 0, ColorDefines, 0, NULL },
	{ "BottomLeftColor", TOK_INT_X, offsetof(Color4, BottomLeftColor), 0, ColorDefines, 0, NULL },
	{ "BottomColor", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Color4, BottomLeftColor), 0, ColorDefines, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

static StashTable sColorsByName;
static Define *sColorDefine, *sColorDefineSwapped;
// The lists stay with their registrants and are read again at each rebuild.
static ColorDefLoading **sLists; // registered lists
static ColorDefLoading sLoaded;   // the "Colors.def" files, added first

static uint32_t swapBytes(uint32_t v)
{
	// 0x11223344 becomes 0x44332211.
	return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Missing corners take the given ones.
static int color4Fixup(void *structptr, int eventType, void *extra)
{
	(void)extra;
	// The corners are filled only after reading text; for other events the structure is left as it
	// is.
	if (eventType != FIXUPTYPE_POST_TEXT_READ)
		return 1;
	Color4 *c = (Color4 *)structptr;
	// Zero counts as not given, even when the text wrote it. Combinations other than these three,
	// such as three corners or two diagonal ones, stay unchanged.
	if (c->TopLeftColor && !c->TopRightColor && !c->BottomRightColor && !c->BottomLeftColor) {
		c->TopRightColor = c->BottomRightColor = c->BottomLeftColor = c->TopLeftColor;
	} else if (c->TopLeftColor && c->TopRightColor && !c->BottomLeftColor && !c->BottomRightColor) {
		c->BottomLeftColor = c->TopLeftColor;
		c->BottomRightColor = c->TopRightColor;
	} else if (c->TopLeftColor && c->BottomLeftColor && !c->TopRightColor && !c->BottomRightColor) {
		c->TopRightColor = c->TopLeftColor;
		c->BottomRightColor = c->BottomLeftColor;
	}
	return 1;
}

// Each path that fills the tables calls this first, so lists may be registered before or after
// colorLoad.
void colorRegisterTables(void)
{
	static int sDone;
	if (sDone)
		return;
	sDone = 1;
	sColorDefine = DefineCreate();
	sColorDefineSwapped = DefineCreate();
	StaticDefineExtendWithDefine(ColorDefines, &sColorDefine);
	StaticDefineExtendWithDefine(ColorDefinesSwapped, &sColorDefineSwapped);
	ParserSetTableInfoEx(parse_ColorDef, sizeof(ColorDef), "ColorDef", NULL, "Color", 0);
	ParserSetTableInfoEx(parse_ColorDefLoading, sizeof(ColorDefLoading), "ColorDefLoading", NULL, "Color", 0);
	ParserSetTableInfoEx(parse_Color4, sizeof(Color4), "Color4", color4Fixup, "Color", 0);
}

static void colorAddList(ColorDefLoading *list)
{
	// The table keeps its own copies of the names, because colorLoadFiles frees the loaded
	// definitions before the table is cleared.
	if (!sColorsByName)
		sColorsByName = stashTableCreateWithStringKeys(64, StashDeepCopyKeys_ReleaseOnRemove);
	for (int i = 0; i < eaSize(&list->Color); i++) {
		ColorDef *def = list->Color[i];
		if (!def || !def->Name || !def->Name[0])
			continue;
		stashAddInt(sColorsByName, def->Name, def->UIColor, true);
		DefineAddInt(&sColorDefine, def->Name, def->UIColor, 1);
		DefineAddInt(&sColorDefineSwapped, def->Name, (int)swapBytes((uint32_t)def->UIColor), 1);
	}
}

// Clearing first makes colours vanish that a changed file no longer has; registered lists are
// added again after the files.
static void colorRebuildTables(void)
{
	colorRegisterTables();
	if (sColorsByName)
		stashTableClear(sColorsByName);
	DefineClear(&sColorDefine);
	DefineClear(&sColorDefineSwapped);
	colorAddList(&sLoaded);
	for (int i = 0; i < eaSize(&sLists); i++)
		colorAddList(sLists[i]);
}

void colorRegisterDefList(ColorDefLoading *pList)
{
	if (!pList)
		return;
	colorRegisterTables();
	// The pointer is kept, so the list must stay alive. Registering it twice stores it once and
	// merely adds its colours again.
	eaPushUnique(&sLists, pList);
	colorAddList(pList);
}

static int colorCount(void)
{
	int n = eaSize(&sLoaded.Color);
	for (int i = 0; i < eaSize(&sLists); i++)
		n += eaSize(&sLists[i]->Color);
	return n;
}

static void colorLoadFiles(void)
{
	loadstart_printf("Loading colors... ");
	// Frees the previous load, so a reload starts from an empty list.
	StructDeInitVoid(parse_ColorDefLoading, &sLoaded);
	ParserLoadFiles("ui", "Colors.def", "Colors.bin", 0, parse_ColorDefLoading, &sLoaded);
	colorRebuildTables();
	loadend_printf("done. (%d colors)", colorCount());
}

static void colorReloadCallback(const char *relpath, int when)
{
	(void)relpath;
	(void)when;
	colorLoadFiles();
}

void colorLoad(void)
{
	colorRegisterTables();
	colorLoadFiles();
	// colorLoad may run again to read the files anew; the reload callback is still set only once.
	static int sCallbackSet;
	if (!sCallbackSet && isDevelopmentMode()) {
		sCallbackSet = 1;
		FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE, "ui/Colors.def*", colorReloadCallback);
	}
}

// Returns -1 for an unknown or null name, the same int as the colour 0xFFFFFFFF;
// colorGetColorByName therefore gives opaque white for unknown names.
int colorGetByName(const char *pName)
{
	int value;
	if (!sColorsByName || !pName || !stashFindIntFull(sColorsByName, pName, &value))
		return -1;
	return value;
}

Color colorFromUI(uint32_t ui)
{
	// Red is the highest byte and alpha the lowest: 0xFF8000C0 gives 255, 128, 0, 192.
	Color c = {(uint8_t)(ui >> 24), (uint8_t)(ui >> 16), (uint8_t)(ui >> 8), (uint8_t)ui};
	return c;
}

uint32_t colorToUI(Color c)
{
	return ((uint32_t)c.r << 24) | ((uint32_t)c.g << 16) | ((uint32_t)c.b << 8) | c.a;
}

Color colorGetColorByName(const char *pName)
{
	return colorFromUI((uint32_t)colorGetByName(pName));
}

// ---- arithmetic --------------------------------------------------------------------------

static uint8_t clampByte(int v)
{
	return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

static uint8_t clampByteF(float v)
{
	// Cuts off the fraction, so 127.5 becomes 127; roundByte gives 128 for it.
	return v <= 0.0f ? 0 : v >= 255.0f ? 255 : (uint8_t)v;
}

static uint8_t roundByte(float v)
{
	return clampByteF(floorf(v + 0.5f));
}

Color colorAdd(Color c, int n)
{
	// Each channel stops at 0 or 255 and alpha is kept. A negative n darkens, which colorSub uses.
	Color out = {clampByte(c.r + n), clampByte(c.g + n), clampByte(c.b + n), c.a};
	return out;
}

Color colorSub(Color c, int n)
{
	return colorAdd(c, -n);
}

Color colorScale(Color c, float factor)
{
	Color out = {clampByteF(c.r * factor), clampByteF(c.g * factor), clampByteF(c.b * factor), c.a};
	return out;
}

Color colorLighten(Color c, float factor)
{
	// Moves each channel towards 255 by the given share of the distance: 100 with 0.5 gives 100 +
	// 77.5, cut to 177.
	Color out = {clampByteF(c.r + (255 - c.r) * factor), clampByteF(c.g + (255 - c.g) * factor),
		clampByteF(c.b + (255 - c.b) * factor), c.a};
	return out;
}

uint32_t colorDarkenUI(uint32_t ui, int n)
{
	Color c = colorFromUI(ui);
	// A negative n counts as 0, so this cannot lighten.
	return colorToUI(colorSub(c, n < 0 ? 0 : n));
}

Color colorContrast(Color c)
{
	// Greys have no hue to turn, so their brightness changes instead: 128 is halved to 64, 127 is
	// lightened to 191.
	if (c.r == c.g && c.g == c.b)
		return c.r >= 128 ? colorScale(c, 0.5f) : colorLighten(c, 0.5f);
	Vec3 rgb = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
	Vec3 hsv;
	rgbToHsv(rgb, hsv);
	// The opposite hue, kept below 360 degrees: pure red at 0 turns to 180, cyan.
	hsv[0] = fmodf(hsv[0] + 180.0f, 360.0f);
	hsvToRgb(hsv, rgb);
	Color out = {roundByte(rgb[0] * 255.0f), roundByte(rgb[1] * 255.0f), roundByte(rgb[2] * 255.0f), c.a};
	return out;
}

bool colorEqualRGB(Color a, Color b)
{
	return a.r == b.r && a.g == b.g && a.b == b.b;
}

Color colorFromVec3(const float *rgb)
{
	Color c = {roundByte(rgb[0] * 255.0f), roundByte(rgb[1] * 255.0f), roundByte(rgb[2] * 255.0f), 255};
	return c;
}

Color colorFromVec4(const float *rgba)
{
	Color c = {roundByte(rgba[0] * 255.0f), roundByte(rgba[1] * 255.0f), roundByte(rgba[2] * 255.0f),
		roundByte(rgba[3] * 255.0f)};
	return c;
}

Color colorFromVec4BGRA(const float *rgba)
{
	// The input holds blue first and red third.
	Color c = {roundByte(rgba[2] * 255.0f), roundByte(rgba[1] * 255.0f), roundByte(rgba[0] * 255.0f),
		roundByte(rgba[3] * 255.0f)};
	return c;
}

void colorAverageBytes(const uint8_t *a, const uint8_t *b, uint8_t *out, int n)
{
	// The sum is an int and cannot overflow; the half is dropped, so 254 and 255 give 254.
	for (int i = 0; i < n; i++)
		out[i] = (uint8_t)((a[i] + b[i]) >> 1);
}

void colorMulAddBytes(const uint8_t *a, const uint8_t *b, float factor, uint8_t *out, int n)
{
	for (int i = 0; i < n; i++)
		out[i] = roundByte(a[i] * factor + b[i]);
}

void colorLerpBytes(const uint8_t *a, const uint8_t *b, float factor, uint8_t *out, int n)
{
	// factor is the weight of a: 1 gives a, 0 gives b, and 200 with 100 at 0.25 gives 50 + 75 =
	// 125.
	for (int i = 0; i < n; i++)
		out[i] = roundByte(a[i] * factor + b[i] * (1.0f - factor));
}

bool colorBytesAllZero(const uint8_t *bytes, int n)
{
	for (int i = 0; i < n; i++)
		if (bytes[i])
			return false;
	return true;
}

// Changes the bytes so that they add up to exactly 255 and returns that sum. All zeros, or no
// bytes, return 0 unchanged, as there is nothing to scale.
int colorNormalizeWeights(uint8_t *bytes, int n)
{
	int sum = 0;
	for (int i = 0; i < n; i++)
		sum += bytes[i];
	if (!sum)
		return 0;
	if (sum >= 256) {
		// Rounding each byte can miss 255 by a little, which the steps below correct: four times
		// 100 scales to 63.75, rounds to 64 each and sums to 256.
		float scale = 255.0f / (float)sum;
		sum = 0;
		for (int i = 0; i < n; i++) {
			bytes[i] = roundByte(bytes[i] * scale);
			sum += bytes[i];
		}
	}
	if (sum < 255) {
		int largest = 0;
		for (int i = 1; i < n; i++)
			if (bytes[i] > bytes[largest])
				largest = i;
		// The first largest byte takes the shortfall: 100, 50 becomes 205, 50. It cannot pass 255,
		// being no larger than the sum.
		bytes[largest] = (uint8_t)(bytes[largest] + (255 - sum));
		sum = 255;
	}
	while (sum > 255) {
		int min_idx = -1;
		// The smallest non-zero byte gives up the excess, the first one among equals: 64, 64, 64,
		// 64 becomes 63, 64, 64, 64.
		for (int i = 0; i < n; i++)
			if (bytes[i] && (min_idx < 0 || bytes[i] < bytes[min_idx]))
				min_idx = i;
		if (!HK_DEVCHECK(min_idx >= 0, "min_idx >= 0", NULL))
			break;
		int excess = sum - 255;
		if (excess < bytes[min_idx]) {
			bytes[min_idx] = (uint8_t)(bytes[min_idx] - excess);
			sum = 255;
		} else {
			// A byte no larger than the excess drops to zero and the loop takes the rest from the
			// next smallest. The sum cannot fall below 255 this way.
			sum -= bytes[min_idx];
			bytes[min_idx] = 0;
		}
	}
	return sum;
}
