// General utilities of the system layer: host identity and number text,
// fast decimal parsing, binary search for an insert position, a stable sort
// with a context, and numbers scaled to a unit of a unit table.
#pragma once

#include <stdint.h>

// ---- Identity ----------------------------------------------------------------

// The network host name (gethostname, 80 bytes), cached after the first
// success; "Error getting hostname" when the call fails (not cached).
const char *getHostName(void);

// ---- Number text ---------------------------------------------------------------

// value with a comma between every group of three digits and a leading minus
// for negative values, in the next of ten rotating static buffers of 30
// bytes: a result stays valid until ten further calls.
const char *int64ToCommaString(int64_t value);

// ---- Fast decimal parsing --------------------------------------------------------
// Both skip leading spaces, tabs, CR and LF, accept one '-' (no '+'), stop at
// the first non-digit, and saturate on overflow; no digits gives 0.

int fastAtoi(const char *str);
int64_t fastAtoi64(const char *str);

// ---- Searching and sorting ---------------------------------------------------
// Compare functions return a negative number, 0 or a positive number.

typedef int (*BsearchCompareFn)(const void *key, const void *element);
typedef int (*BsearchCompareFn_s)(void *context, const void *key, const void *element);
typedef int (*StableSortCompareFn)(const void *a, const void *b, void *context);

// Index at which key is found, or at which it would be inserted to keep the
// array sorted (count when it sorts after every element); 0 for a null base
// or a count of 0.
int bsearchInsertIndex(const void *key, const void *base, int count, int elemSize, BsearchCompareFn compare);
// The same with a context passed first to the compare function.
int bsearchInsertIndex_s(const void *key, const void *base, int count, int elemSize, BsearchCompareFn_s compare, void *context);

// Stable bottom-up merge sort in place; arrays of fewer than 2 elements are
// left alone.
void stableSortWithContext(void *base, int count, int elemSize, void *context, StableSortCompareFn compare);

// ---- Unit-scaled numbers -------------------------------------------------------

// One row of a unit table; a table is in ascending order of threshold and
// ends with a row whose name is null.
typedef struct UnitSpec
{
	const char *name;		 // the unit's text
	float scale;			 // factor that turns a value into this unit (1 / unit)
	alignas(8) int64_t unit; // size of one unit (1 for the unscaled rows)
	alignas(8) int64_t threshold; // smallest magnitude printed with this row
} UnitSpec;
static_assert(sizeof(UnitSpec) == 24, "UnitSpec layout");

extern const UnitSpec unitTableBytes[];		// byte counts: KB from 1000, MB from 1024000, GB from 1048576000
extern const UnitSpec unitTableMemory[];	// memory reports: KB from 1024, MB from 1048576, GB from 10485760000
extern const UnitSpec unitTableKilobytes[]; // values already in kilobytes: KB, MB, GB, TB

// The last row whose threshold is not above the magnitude of value.
const UnitSpec *unitTableFind(const UnitSpec *table, int64_t value);
// value x scale as "%1.f %s" when the row's unit is 1, else "%1.2f %s";
// returns buf.
char *formatUnitScaled(const UnitSpec *table, int64_t value, char *buf, int size);
// The same with "%1.f %-5s" / "%1.2f %-5s".
char *formatUnitScaledPadded(const UnitSpec *table, int64_t value, char *buf, int size);
