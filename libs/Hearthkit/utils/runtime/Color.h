// Named colours and colour arithmetic. A UI colour number is 0xRRGGBBAA (red
// in the top byte); a Color holds the bytes red, green, blue, alpha in that
// order in memory, so converting between the two swaps the byte order.
//
// Named colours come from the "Colors.def" files of "ui" (one "Color <name>
// <value>" line each; a value may name an earlier colour) and from lists
// registered by their owners; both name tables are rebuilt from every list
// after each load.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;
struct StaticDefine;

typedef struct Color {
	uint8_t r, g, b, a;
} Color;

typedef struct ColorDef {
	char *Name;
	int32_t UIColor;
} ColorDef;

typedef struct ColorDefLoading {
	ColorDef **Color; // EArray
} ColorDefLoading;

// Four corners as UI colour numbers. Read as text, missing corners are
// filled from the given ones ("Color" alone sets all four).
typedef struct Color4 {
	int32_t TopLeftColor;
	int32_t TopRightColor;
	int32_t BottomRightColor;
	int32_t BottomLeftColor;
} Color4;

extern struct ParseTable parse_ColorDef[];
extern struct ParseTable parse_ColorDefLoading[];
extern struct ParseTable parse_Color4[];
// The named-colour define lists: name -> UI colour number, and name -> the
// byte-swapped number (the Color's bytes read as one little-endian word).
extern struct StaticDefine ColorDefines[];
extern struct StaticDefine ColorDefinesSwapped[];

// Registers the three tables (with the corner fill of Color4) and the define
// lists' extensions, once; the other calls do it on first use.
void colorRegisterTables(void);
// Loads the "Colors.def" files of "ui" through "Colors.bin" and rebuilds the
// name tables; in development mode a changed file reloads.
void colorLoad(void);
// Adds a loaded list whose colours go into the name tables (a later list's
// name replaces an earlier one). The list stays the caller's and must live
// while registered.
void colorRegisterDefList(ColorDefLoading *pList);
// The UI colour number of the name (without regard to case), -1 when unknown.
int colorGetByName(const char *pName);
Color colorGetColorByName(const char *pName);

Color colorFromUI(uint32_t ui);
uint32_t colorToUI(Color c);

// Red, green and blue changed, each clamped to 0..255; alpha unchanged.
Color colorAdd(Color c, int n);
Color colorSub(Color c, int n);
Color colorScale(Color c, float factor);
// Each of red, green, blue moved towards 255: c + (255 - c) x factor.
Color colorLighten(Color c, float factor);
// n subtracted from red, green and blue of a UI colour number, floored at 0.
uint32_t colorDarkenUI(uint32_t ui, int n);
// The hue turned by 180 degrees; a grey is halved from 128 on, else
// lightened by half.
Color colorContrast(Color c);
bool colorEqualRGB(Color a, Color b);

// Components 0..1, each round(x * 255) clamped to 0..255.
Color colorFromVec3(const float *rgb); // alpha 255
Color colorFromVec4(const float *rgba);
// The bytes stored in the order blue, green, red, alpha.
Color colorFromVec4BGRA(const float *rgba);

// Byte arrays of length n (weights or channels).
void colorAverageBytes(const uint8_t *a, const uint8_t *b, uint8_t *out, int n); // (a + b) >> 1
// round(a * factor + b), clamped.
void colorMulAddBytes(const uint8_t *a, const uint8_t *b, float factor, uint8_t *out, int n);
// round(a * factor + b * (1 - factor)), clamped.
void colorLerpBytes(const uint8_t *a, const uint8_t *b, float factor, uint8_t *out, int n);
bool colorBytesAllZero(const uint8_t *bytes, int n);
// Makes the bytes sum to exactly 255 (an all-zero input stays zero) and
// returns the resulting sum.
int colorNormalizeWeights(uint8_t *bytes, int n);

#ifdef __cplusplus
}
#endif
