// Enum-named profiler zones: the enum's range and key names come from its
// table; the site statics are the profiler's.
#include "timing_enum.h"

#include <stdint.h>

#include "structdefines.h"

int timerZoneForEnumValue(PerfInfoStaticData **table, const char **outName, int value, int *min, int *max,
	const StaticDefine *enumTable, int *outIndex)
{
	if (outName)
		*outName = NULL;
	if (!*table) {
		int lo = 0, hi = 0;
		StaticDefineGetMinMax(enumTable, &lo, &hi);
		if ((!lo && !hi && !StaticDefineIntRevLookup(enumTable, 0)) || (int64_t)hi - lo + 1 > 4096)
			return 1;
		if (!timerZoneStaticsForRange(table, lo, hi, min, max))
			return 1;
	}
	if (value < *min || value > *max) {
		*outIndex = *max - *min + 1;
		return 3;
	}
	*outIndex = value - *min;
	const char *name = StaticDefineIntRevLookup(enumTable, value);
	if (outName)
		*outName = name;
	return name ? 0 : 2;
}
