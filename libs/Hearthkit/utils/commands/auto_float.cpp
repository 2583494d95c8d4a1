// Named floats: see auto_float.h.
#include "auto_float.h"

#include <string.h>

#include "autorun.h"
#include "stashtable.h"
#include "superassert.h"

AUTO_MEMBUDGET("EngineMisc");

static StashTable sAutoFloats; // name -> float *

static void autoFloatInit(void)
{
	// The check lets this run more than once: if an early registration has already made the table,
	// the start-up run keeps it and its entries.
	if (!sAutoFloats)
		sAutoFloats = stashTableCreateWithStringKeys(16, StashDefault);
}

void AutoFloatRegister(float *floatVariable, const char *name, float defaultValue, int *outRegistered)
{
	autoFloatInit(); // a registration may come before step 5
	// A name already filed is refused before anything is written, so the second float keeps its
	// value and *outRegistered stays as it was.
	if (!stashAddPointer(sAutoFloats, name, floatVariable, false)) {
		superassertf("0", "AUTO_FLOAT name overlap: %s", 1, __FILE__, __LINE__, name);
		return;
	}
	*floatVariable = defaultValue;
	if (outRegistered)
		*outRegistered = 1;
}

float *AutoFloatFind(const char *name)
{
	void *var = NULL;
	// The table is still null when a lookup comes before the first registration.
	if (!sAutoFloats || !name || !stashFindPointer(sAutoFloats, name, &var))
		return NULL;
	return (float *)var;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_COMMENT("Sets an AUTO_FLOAT\n") ACMD_EXTERN_C;
void setf(const char *pName, float fValue)
{
	float *var = AutoFloatFind(pName);
	if (var)
		*var = fValue;
}

// Step 5: the table of named floats.
AUTO_RUN(autoFloatInit, 450);
