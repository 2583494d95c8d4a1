// Filled pixel circles: for an integer radius, the offsets (x, y) from the
// centre with x*x + y*y <= radius*radius, ordered by x, then by y, so a
// caller can stamp a round brush cell by cell. Each radius is built on its
// first request and kept for the life of the process (a negative radius
// gives an empty circle, kept the same way). No lock: one thread at a time.
//
// minimal: the two records' field tables ("PixelCircleCoords" with x and y,
// "PixelCircle" with the struct array Coords) are registered when the struct
// parser can register tables; the layout is already theirs.
#pragma once

#include <stdint.h>

typedef struct PixelCircleCoords {
	int32_t x;
	int32_t y;
} PixelCircleCoords;

typedef struct PixelCircle {
	PixelCircleCoords **Coords; // EArray, in x then y order
} PixelCircle;

// The cached circle of that radius; the same record on every request.
PixelCircle *pixelCircleGet(int32_t radius);
