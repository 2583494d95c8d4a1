// Host name and number text, fast decimal parsing, insert-position search,
// stable sort, unit-scaled numbers.
#include "utils.h"

#include <limits.h>
#include <string.h>

#include <windows.h>

#include "memtrack.h"
#include "quickprintf.h"


// ---- Identity -----------------------------------------------------------------------

typedef int(WINAPI *GetHostNameFn)(char *name, int len);

const char *getHostName(void)
{
	static char sHostName[80];
	static bool sHaveHostName;
	if (sHaveHostName)
		return sHostName;
	// Winsock's gethostname, looked up at run time so that the library does
	// not bind ws2_32 for this one call.
	static GetHostNameFn sGetHostName;
	if (!sGetHostName)
	{
		HMODULE ws = LoadLibraryA("ws2_32.dll");
		if (ws)
			sGetHostName = (GetHostNameFn)(void *)GetProcAddress(ws, "gethostname");
	}
	if (!sGetHostName || sGetHostName(sHostName, sizeof(sHostName)) != 0)
		return "Error getting hostname";
	sHostName[sizeof(sHostName) - 1] = 0;
	sHaveHostName = true;
	return sHostName;
}

// ---- Number text ----------------------------------------------------------------------

const char *int64ToCommaString(int64_t value)
{
	static char sBuffers[10][30];
	static int sNext;
	char *out = sBuffers[sNext];
	sNext = (sNext + 1) % 10;

	uint64_t mag = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
	char rev[32];
	int n = 0, digits = 0;
	do
	{
		if (digits && digits % 3 == 0)
			rev[n++] = ',';
		rev[n++] = (char)('0' + mag % 10);
		mag /= 10;
		digits++;
	} while (mag);
	int o = 0;
	if (value < 0)
		out[o++] = '-';
	while (n)
		out[o++] = rev[--n];
	out[o] = 0;
	return out;
}

// ---- Fast decimal parsing ---------------------------------------------------------------

static inline const char *skipParseSpace(const char *s)
{
	while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
		s++;
	return s;
}

int fastAtoi(const char *str)
{
	const char *s = skipParseSpace(str);
	bool neg = false;
	if (*s == '-')
	{
		neg = true;
		s++;
	}
	// At most ten digits; an eleventh (leading zeros included) overflows.
	uint64_t v = 0;
	int digits = 0;
	for (; *s >= '0' && *s <= '9'; s++, digits++)
	{
		if (digits < 10)
			v = v * 10 + (unsigned)(*s - '0');
	}
	if (!digits)
		return 0;
	if (neg)
		return (digits > 10 || v > 2147483648ull) ? INT_MIN : (int)(0 - v);
	return (digits > 10 || v > 2147483647ull) ? INT_MAX : (int)v;
}

int64_t fastAtoi64(const char *str)
{
	const char *s = skipParseSpace(str);
	bool neg = false;
	if (*s == '-')
	{
		neg = true;
		s++;
	}
	const uint64_t limit = neg ? (uint64_t)1 << 63 : ((uint64_t)1 << 63) - 1;
	uint64_t v = 0;
	bool overflow = false;
	for (; *s >= '0' && *s <= '9'; s++)
	{
		unsigned d = (unsigned)(*s - '0');
		if (overflow || v > (limit - d) / 10)
			overflow = true;
		else
			v = v * 10 + d;
	}
	if (overflow)
		return neg ? INT64_MIN : INT64_MAX;
	return neg ? (int64_t)(0 - v) : (int64_t)v;
}

// ---- Searching and sorting --------------------------------------------------------------

// The insert index for both comparer forms; compareAt(element) compares the key with it.
template <class CompareAt> static int insertIndex(const void *base, int count, int elemSize, CompareAt compareAt)
{
	if (!base || count <= 0)
		return 0;
	int lo = 0, hi = count;
	while (lo < hi)
	{
		int mid = (lo + hi) / 2;
		int c = compareAt((const char *)base + (size_t)mid * elemSize);
		if (c == 0)
			return mid;
		if (c < 0)
			hi = mid;
		else if (lo == mid)
			lo = hi;
		else
			lo = mid;
	}
	return lo;
}

int bsearchInsertIndex(const void *key, const void *base, int count, int elemSize, BsearchCompareFn compare)
{
	return insertIndex(base, count, elemSize, [&](const void *e) { return compare(key, e); });
}

int bsearchInsertIndex_s(const void *key, const void *base, int count, int elemSize, BsearchCompareFn_s compare, void *context)
{
	return insertIndex(base, count, elemSize, [&](const void *e) { return compare(context, key, e); });
}

void stableSortWithContext(void *base, int count, int elemSize, void *context, StableSortCompareFn compare)
{
	if (count < 2)
		return;
	unsigned pow2 = 1;
	while (pow2 < (unsigned)count)
		pow2 <<= 1;
	size_t scratchCount = pow2 / 2;
	char *scratch = (char *)memTrackMalloc(scratchCount * elemSize, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	char *a = (char *)base;
	const size_t sz = (size_t)elemSize;
#define ELEM(i) (a + (size_t)(i) * sz)

	for (int width = 1; width < count; width *= 2)
	{
		for (int start = 0; start + width < count; start += 2 * width)
		{
			int mid = start + width;
			int end = mid + width < count ? mid + width : count;
			// Already in order: the right run does not start below the left's end.
			if (compare(ELEM(mid), ELEM(mid - 1), context) >= 0)
				continue;
			memcpy(scratch, ELEM(start), width * sz);
			if (compare(ELEM(start), ELEM(end - 1), context) > 0)
			{
				// Every left element is above every right one: swap the runs.
				memmove(ELEM(start), ELEM(mid), (end - mid) * sz);
				memcpy(ELEM(start + (end - mid)), scratch, width * sz);
				continue;
			}
			int i = 0, j = mid, out = start;
			while (i < width && j < end)
			{
				// Take the right element only when the left one is strictly
				// greater, so equal elements keep their order.
				if (compare(scratch + i * sz, ELEM(j), context) > 0)
					memcpy(ELEM(out++), ELEM(j++), sz);
				else
					memcpy(ELEM(out++), scratch + (i++) * sz, sz);
			}
			if (i < width)
				memcpy(ELEM(out), scratch + i * sz, (width - i) * sz);
		}
	}
#undef ELEM
	memTrackFree(scratch, MEMTRACK_BLOCK_ORDINARY);
}

// ---- Unit-scaled numbers ------------------------------------------------------------------

const UnitSpec unitTableBytes[] = {
	{"bytes", 1.0f, 1, 0},
	{"byte", 1.0f, 1, 1},
	{"bytes", 1.0f, 1, 2},
	{"KB", 1.0f / 1024, 1024, 1000},
	{"MB", 1.0f / 1048576, 1048576, 1024000},
	{"GB", 1.0f / 1073741824, 1073741824, 1048576000},
	{nullptr, 0, 0, 0},
};

const UnitSpec unitTableMemory[] = {
	{"bytes", 1.0f, 1, 0},
	{"byte", 1.0f, 1, 1},
	{"bytes", 1.0f, 1, 2},
	{"KB", 1.0f / 1024, 1024, 1024},
	{"MB", 1.0f / 1048576, 1048576, 1048576},
	{"GB", 1.0f / 1073741824, 1073741824, 10485760000ll},
	{nullptr, 0, 0, 0},
};

const UnitSpec unitTableKilobytes[] = {
	{"KB", 1.0f, 1, 1},
	{"MB", 1.0f / 1024, 1024, 1000},
	{"GB", 1.0f / 1048576, 1048576, 1024000},
	{"TB", 1.0f / 1073741824, 1073741824, 1048576000},
	{nullptr, 0, 0, 0},
};

const UnitSpec *unitTableFind(const UnitSpec *table, int64_t value)
{
	int64_t mag = value;
	if (mag < 0 && mag != INT64_MIN)
		mag = -mag;
	const UnitSpec *row = table;
	for (; row->name; row++)
	{
		if (row->threshold > mag)
			return row == table ? table : row - 1;
	}
	return row == table ? table : row - 1;
}

static char *formatUnitScaledInternal(const UnitSpec *table, int64_t value, char *buf, int size, bool padded)
{
	const UnitSpec *row = unitTableFind(table, value);
	float scaled = (float)value * row->scale;
	const char *fmt = row->unit == 1 ? (padded ? "%1.f %-5s" : "%1.f %s") : (padded ? "%1.2f %-5s" : "%1.2f %s");
	quick_sprintf(buf, size, fmt, (double)scaled, row->name ? row->name : "");
	return buf;
}

char *formatUnitScaled(const UnitSpec *table, int64_t value, char *buf, int size)
{
	return formatUnitScaledInternal(table, value, buf, size, false);
}

char *formatUnitScaledPadded(const UnitSpec *table, int64_t value, char *buf, int size)
{
	return formatUnitScaledInternal(table, value, buf, size, true);
}
