// Enum-named profiler zones: a zone per value of an enum, named after the
// value's key in the enum's table.
#pragma once

#include "timing.h"

struct StaticDefine;

// Name and site static of an enum value's zone. On first use for the table it
// reads the enum's smallest and largest value and allocates one static per
// value plus one into *table. 1: the enum has no values or its range exceeds
// 4,096; 3: value outside the range (*outIndex = max - min + 1, the spare
// static); 2: value without a name; 0: found (*outIndex = value - min,
// *outName its name).
int timerZoneForEnumValue(PerfInfoStaticData **table, const char **outName, int value, int *min, int *max,
	const struct StaticDefine *enumTable, int *outIndex);
