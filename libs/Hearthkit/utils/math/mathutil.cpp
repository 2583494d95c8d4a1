// Floating-point control: the process control word, which is also the stored
// exception mask, applied through the run time's control-word calls.
#include "mathutil.h"

#include "crtfloat.h"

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
