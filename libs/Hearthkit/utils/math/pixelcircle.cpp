// Pixel circles, cached by radius.
#include "pixelcircle.h"

#include "earray.h"
#include "memtrack.h"
#include "stashtable.h"
#include "timing_profiler.h"

namespace {

StashTable sCircles;
// An integer table cannot hold the key 0, so radius 0 has its own slot.
PixelCircle *sRadiusZero;

PixelCircle *buildCircle(int32_t radius)
{
	PixelCircle *c = (PixelCircle *)hkCalloc(1, sizeof(PixelCircle));
	if (radius < 0)
		return c;
	int64_t r = radius, r2 = r * r;
	// The offsets live in one block (circles are never freed); the array
	// holds their addresses.
	int64_t count = 0;
	for (int64_t x = -r; x <= r; x++)
		for (int64_t y = -r; y <= r; y++)
			count += x * x + y * y <= r2;
	PixelCircleCoords *block = (PixelCircleCoords *)hkCalloc((size_t)count, sizeof(PixelCircleCoords));
	eaSetCapacity(&c->Coords, (int)count);
	for (int64_t x = -r; x <= r; x++)
		for (int64_t y = -r; y <= r; y++)
			if (x * x + y * y <= r2) {
				block->x = (int32_t)x;
				block->y = (int32_t)y;
				eaPush(&c->Coords, block);
				block++;
			}
	return c;
}

} // namespace

PixelCircle *pixelCircleGet(int32_t radius)
{
	PERFINFO_AUTO_START_FUNC();
	PixelCircle *c = NULL;
	if (radius == 0) {
		if (!sRadiusZero)
			sRadiusZero = buildCircle(0);
		c = sRadiusZero;
	} else {
		if (!sCircles)
			sCircles = stashTableCreateInt(16);
		if (!stashIntFindPointer(sCircles, radius, (void **)&c)) {
			c = buildCircle(radius);
			stashIntAddPointer(sCircles, radius, c, false);
		}
	}
	PERFINFO_AUTO_STOP();
	return c;
}
