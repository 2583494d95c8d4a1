// Named colours. A UI colour number is 0xRRGGBBAA (red in the top byte).
//
// minimal: the name table and its lookup; loading "Colors.def", the Color
// form, the define lists and the colour arithmetic come later.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ColorDef {
	char *Name;
	int32_t UIColor;
} ColorDef;

typedef struct ColorDefLoading {
	ColorDef **Color; // EArray
} ColorDefLoading;

// Adds the colours of a loaded list to the name table (a later list's name
// replaces an earlier one). The list stays the caller's.
void colorRegisterDefList(ColorDefLoading *pList);
// The UI colour number of the name (without regard to case), -1 when unknown.
int colorGetByName(const char *pName);

#ifdef __cplusplus
}
#endif
