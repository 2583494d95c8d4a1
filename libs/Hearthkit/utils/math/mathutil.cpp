// Floating-point control: the process control word, which is also the stored
// exception mask, applied through the run time's control-word calls.
#include "mathutil.h"

#include "crtfloat.h"
#include "geomtest.h"
#include "autorun.h"
#include "superassert.h"

uint32_t gDefaultFPControlWord = FPU_EXCEPTIONS_ALL_MASKED;
int32_t gFPExceptionsForced;
int32_t gFPExceptionsDisabled;

// ---- Save and restore ---------------------------------------------------------

uint32_t fpuControlGet(void)
{
	unsigned int cur = 0;
	_controlfp_s(&cur, 0, 0);
	return cur;
}

uint32_t fpuControlSaveAndSet(uint32_t *saved, uint32_t value, uint32_t mask)
{
	_clearfp();
	unsigned int cur = 0;
	_controlfp_s(&cur, 0, 0);
	if (saved)
		*saved = cur;
	_controlfp_s(&cur, value, mask);
	return cur;
}

uint32_t fpuControlSet(uint32_t value, uint32_t mask)
{
	_clearfp();
	unsigned int cur = 0;
	_controlfp_s(&cur, value, mask);
	return cur;
}

// Self-test command of the line-triangle intersection.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void testTriangleLineIntersect(void)
{
	const Vec3 start = {1, 1, 3}, end = {1, -1, 3};
	const Vec3 vert0 = {0, 0, 0}, vert1 = {0, 0, 4}, vert2 = {4, 0, 4};
	Vec3 intersect = {0, 0, 0};
	assert(triangleLineIntersect(start, end, vert0, vert1, vert2, intersect));
	assert(intersect[0] == 1 && intersect[1] == 0 && intersect[2] == 3);
}
