// Filled pixel circles: for an integer radius, the offsets (x, y) from the
// centre with x*x + y*y <= radius*radius, ordered by x, then by y, so a
// caller can stamp a round brush cell by cell. Each radius is built on its
// first request and kept for the life of the process (a negative radius
// gives an empty circle, kept the same way). No lock: one thread at a time.
// The field tables parse_PixelCircleCoords and parse_PixelCircle are in
// pixelcircle_h_ast.h.
#pragma once

#include <stdint.h>

#include "autorun.h"

typedef struct PixelCircleCoords {
	int32_t x;
	int32_t y;
} PixelCircleCoords;
AUTO_STRUCT;

typedef struct PixelCircle {
	PixelCircleCoords **Coords; // EArray, in x then y order
} PixelCircle;
AUTO_STRUCT;

// The cached circle of that radius; the same record on every request.
PixelCircle *pixelCircleGet(int32_t radius);
