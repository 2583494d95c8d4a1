// Names, time and size texts, output hooks, fast decimal parsing,
// insert-position search, stable sort, unit-scaled numbers.
#include "utils.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <time.h>

#include <atomic>

#include <windows.h>

#include "convertutf.h"
#include "intrinsics.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "rand.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing_profiler.h"
#include "autorun.h"

// Independent helpers for a system layer, sharing little beyond static caches and the tracked
// allocator. Calendar texts and daylight-saving shifts go through one local-time breakdown. The
// decimal parsers are wrappers around cores that return a code; the strtol-like wrappers turn an
// overflow code into errno. Size and unit texts pick a step from a scale table and print the value
// divided down to it. Names, comma texts and the static unit text point into storage shared by
// callers, while blocks from the hexadecimal calls go back through utilsFreeMem. The output hooks
// do nothing until setOutputHooks has stored them.
AUTO_MEMBUDGET("Unsorted");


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
	// A failed lookup leaves the pointer null, so the next call tries again; once found, the
	// function pointer is kept.
	if (!sGetHostName)
	{
		HMODULE ws = LoadLibraryA("ws2_32.dll");
		if (ws)
			sGetHostName = (GetHostNameFn)(void *)GetProcAddress(ws, "gethostname");
	}
	if (!sGetHostName || sGetHostName(sHostName, sizeof(sHostName)) != 0)
		return "Error getting hostname";
	sHostName[sizeof(sHostName) - 1] = 0;
	// Set after a success, so a failed call is repeated next time. Winsock refuses gethostname
	// before it has been started, and a later call can then still succeed.
	sHaveHostName = true;
	return sHostName;
}

// Strict UTF-16 to UTF-8 of count units into out (NUL-terminated); false
// when the text is illegal or does not fit.
static bool wideToUtf8Strict(const WCHAR *wide, size_t count, char *out, int outSize)
{
	const UTF16 *src = (const UTF16 *)wide;
	UTF8 *dst = (UTF8 *)out;
	if (outSize <= 0)
		return false;
	// One byte of out is held back for the terminator. The converter moves dst behind the last
	// byte it wrote, so the NUL goes there even when the conversion stops early, and out then
	// holds the part converted so far.
	ConversionResult r = ConvertUTF16toUTF8(&src, src + count, &dst, (UTF8 *)out + outSize - 1, strictConversion);
	*dst = 0;
	return r == conversionOK;
}

const char *getUserNameUTF8(void)
{
	static char sUserName[1000];
	static bool sHaveUserName;
	if (!sHaveUserName)
	{
		WCHAR wide[1000];
		DWORD len = 1000;
		sUserName[0] = 0;
		// len counts the NUL on success.
		if (GetUserNameW(wide, &len) && len >= 1 && len <= 1000 && !wideToUtf8Strict(wide, len - 1, sUserName, sizeof(sUserName)))
			sUserName[0] = 0;
		// Set whether or not the name could be read, so an empty result is kept as well.
		sHaveUserName = true;
	}
	return sUserName;
}

const char *getComputerDnsName(void)
{
	static volatile int32_t sGuard;
	static char sDnsName[256];
	if (onceGuardBegin(&sGuard))
	{
		WCHAR wide[256];
		DWORD len = 256;
		// On success this call's length leaves out the NUL, unlike GetUserNameW's, so all len
		// units are converted below.
		if (!GetComputerNameExW(ComputerNameDnsFullyQualified, wide, &len) || len > 254)
			strcpy(sDnsName, "Error getting DNS name");
		else if (!wideToUtf8Strict(wide, len, sDnsName, sizeof(sDnsName)))
			strcpy(sDnsName, "Error copying DNS name string");
		// The guard ends after sDnsName has its final text, be it the name or one of the error
		// texts.
		onceGuardEnd(&sGuard);
	}
	return sDnsName;
}

// ---- Time text --------------------------------------------------------------------------

// t in local time; false when it cannot be broken down.
static bool breakDownLocal(int32_t t, struct tm *out)
{
	if (t < 0)
		return false;
	time_t tt = (time_t)t;
	// localtime returns a pointer to storage that a later call may overwrite. Copying the fields
	// out lets timeToRelativeStringToBuffer hold two broken-down times at once.
	struct tm *tm = localtime(&tt);
	if (!tm)
		return false;
	*out = *tm;
	return true;
}

char *timeToRelativeStringToBuffer(int32_t t, char *buf, int size)
{
	struct tm when, now;
	if (!breakDownLocal(t, &when) || !breakDownLocal((int32_t)time(NULL), &now))
	{
		quick_sprintf(buf, size, "INVALID");
		return buf;
	}
	// A difference of days within the year, so it has meaning only when both years agree; the
	// branches below check that first. A date late in December seen in early January therefore
	// gets the full date form. A time later than today gives a negative number and falls through
	// to the full form too.
	int daysAgo = now.tm_yday - when.tm_yday;
	if (when.tm_year == now.tm_year && when.tm_mon == now.tm_mon && when.tm_mday == now.tm_mday)
		quick_sprintf(buf, size, "Today, %02d:%02d:%02d", when.tm_hour, when.tm_min, when.tm_sec);
	else if (when.tm_year == now.tm_year && daysAgo >= 1 && daysAgo <= 6)
		quick_sprintf(buf, size, "%d day%s ago, %02d:%02d:%02d", daysAgo, daysAgo == 1 ? "" : "s", when.tm_hour,
			when.tm_min, when.tm_sec);
	else
		quick_sprintf(buf, size, "%04d %02d/%02d %02d:%02d:%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
			when.tm_hour, when.tm_min, when.tm_sec);
	return buf;
}

char *secondsToDurationString(char *buf, int size, uint32_t seconds)
{
	if (seconds < 3600)
		quick_sprintf(buf, size, "%d:%02d", (int)(seconds / 60), (int)(seconds % 60));
	else if (seconds >= 86400)
		quick_sprintf(buf, size, "%ddays", (int)(seconds / 86400));
	else
		quick_sprintf(buf, size, "%d:%02d:%02d", (int)(seconds / 3600), (int)(seconds / 60 % 60), (int)(seconds % 60));
	return buf;
}

// 1 when t falls in daylight saving, 0 when not, -1 when t cannot be broken
// down.
// The daylight-saving state of t (1, 0, or -1 when it cannot be told).
// localtime takes a lock and looks at the time zone on every call, and
// directory scans ask three times per file for the same few times: known
// states are kept in a small direct-mapped cache, one word per slot (the
// time in the low half, the state + 1 in the high half; 0 is empty).
static std::atomic<uint64_t> sDstCache[64];

static int dstState(int32_t t)
{
	// The shift by 26 leaves the top six bits of the product, 0 to 63, which is the index range of
	// sDstCache. A change to the table size needs a matching change here.
	uint32_t slot = ((uint32_t)t * 2654435761u) >> 26;
	uint64_t e = sDstCache[slot].load(std::memory_order_relaxed);
	// The whole entry is compared from one atomic load, so the time and the state belong together.
	// A nonzero high half tells a stored time 0 from an empty slot.
	if ((e >> 32) && (uint32_t)e == (uint32_t)t)
		return (int)(e >> 32) - 1;
	struct tm tm;
	// A failure is returned without being cached, since the stored form has room for the states 0
	// and 1 plus the empty mark.
	if (!breakDownLocal(t, &tm))
		return -1;
	int state = tm.tm_isdst > 0 ? 1 : 0;
	// Threads that race on a slot overwrite each other's whole word, which costs at most another
	// localtime call. Relaxed order is enough because no other data depends on this store.
	sDstCache[slot].store(((uint64_t)(state + 1) << 32) | (uint32_t)t, std::memory_order_relaxed);
	return state;
}

// 3600 * (dst(t) - dst(now)), or 0 when either cannot be told.
static int32_t dstShift(int32_t t)
{
	// For a summer time looked at in winter this gives 1 and 0, hence a shift of +3600; with the
	// seasons swapped it gives -3600, and within one season 0.
	int then = dstState(t), now = dstState((int32_t)time(NULL));
	if (then < 0 || now < 0)
		return 0;
	return 3600 * (then - now);
}

int32_t statTimeToUTC(int32_t t)
{
	PERFINFO_AUTO_START("statTimeToUTC");
	int32_t r = t + dstShift(t);
	PERFINFO_AUTO_STOP();
	return r;
}

int32_t statTimeFromUTC(int32_t t)
{
	PERFINFO_AUTO_START("statTimeFromUTC");
	int32_t r = t - dstShift(t);
	PERFINFO_AUTO_STOP();
	return r;
}

int32_t timeAddDstHour(int32_t t)
{
	return dstState(t) == 1 ? t + 3600 : t;
}

int32_t timeRemoveDstHour(int32_t t)
{
	return dstState(t) == 1 ? t - 3600 : t;
}

// ---- Number text ----------------------------------------------------------------------

const char *int64ToCommaString(int64_t value)
{
	// The longest text, for the smallest 64-bit value, has 19 digits, 6 commas, a minus and the
	// NUL: 27 bytes, which fits in 30.
	static char sBuffers[10][30];
	static int sNext;
	char *out = sBuffers[sNext];
	sNext = (sNext + 1) % 10;

	// Negating as unsigned is defined for INT64_MIN too, whose magnitude does not fit in int64_t.
	uint64_t mag = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
	char rev[32];
	int n = 0, digits = 0;
	do
	{
		// Digits come out lowest first, and the comma is written before the digit that starts a
		// new group, so none is left dangling at the front. 1234567 is collected as "765,432,1"
		// and then copied backwards as "1,234,567".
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

// clang-format off
static const int64_t sBinaryScale[6] = {1024LL, 1024LL << 10, 1024LL << 20, 1024LL << 30, 1024LL << 40, 1024LL << 50};
static const int64_t sDecimalScale[6] = {1000LL, 1000000LL, 1000000000LL, 1000000000000LL, 1000000000000000LL,
	1000000000000000000LL};
// clang-format on
static const char *const sScaleUnits[6] = {"K", "M", "G", "T", "P", "E"};

static char *friendlyScaled(char *buf, int size, int64_t value, const int64_t *scale, const char *plainFormat)
{
	// Negative values also take this branch, whatever their size, and are printed unscaled.
	if (value < scale[0])
	{
		quick_sprintf(buf, size, plainFormat, value);
		return buf;
	}
	// The step whose next one is above value; from S[5] on the divisor is S[5].
	int step = 0;
	// The limit of 5 is tested first, which keeps scale[step + 1] inside the six entries.
	while (step < 5 && value >= scale[step + 1])
		step++;
	// Dividing by a tenth of the divisor gives the value in tenths without a multiplication that
	// could overflow. With the decimal scale, 12345 / 100 is 123, printed "12.3K"; 123456 / 100 is
	// 1234, which is not below 1000, so the tenth is dropped and "123K" results.
	int64_t tenths = value / (scale[step] / 10);
	if (tenths < scale[0])
		quick_sprintf(buf, size, "%d.%d%s", (int)(tenths / 10), (int)(tenths % 10), sScaleUnits[step]);
	else
		quick_sprintf(buf, size, "%d%s", (int)(tenths / 10), sScaleUnits[step]);
	return buf;
}

char *friendlyBytes(char *buf, int size, int64_t value)
{
	return friendlyScaled(buf, size, value, sBinaryScale, "%I64dB");
}

char *friendlyNumber(char *buf, int size, int64_t value)
{
	return friendlyScaled(buf, size, value, sDecimalScale, "%I64d");
}

// ---- Output hooks and the debug drawer ---------------------------------------------------

static OutputPrintHook sPrintHook;
static OutputHook2 sHook2;
static OutputHook3 sHook3;

void setOutputHooks(OutputPrintHook printHook, OutputHook2 hook2, OutputHook3 hook3)
{
	sPrintHook = printHook;
	sHook2 = hook2;
	sHook3 = hook3;
}

void printfViaHook(const char *format, ...)
{
	if (!sPrintHook)
		return;
	va_list args;
	va_start(args, format);
	sPrintHook(format, args);
	va_end(args);
}

int outputHook2(int a, int b)
{
	return sHook2 ? sHook2(a, b) : 0;
}

int outputHook3(int a, int b, int c, int d)
{
	return sHook3 ? sHook3(a, b, c, d) : 0;
}

void debugDrawerPrintf(const DebugDrawer *drawer, const char *format, ...)
{
	if (!drawer || !drawer->callback)
		return;
	DebugDrawTextCommand cmd;
	cmd.kind = DEBUGDRAW_TEXT;
	cmd.userData = drawer->userData;
	cmd.format = format;
	// The argument list is opened inside the command itself and closed right after the callback
	// returns, so a callback has to format the text before returning and must not keep the
	// command.
	va_start(cmd.args, format);
	drawer->callback((const DebugDrawCommand *)&cmd);
	va_end(cmd.args);
}

void debugDrawerLine(const DebugDrawer *drawer, uint32_t color, float width, const float from[3], const float to[3])
{
	if (!drawer || !drawer->callback || !from || !to)
		return;
	// The points live on this stack frame; a callback that wants to draw later has to copy them,
	// not the pointer.
	float points[6] = {from[0], from[1], from[2], to[0], to[1], to[2]};
	DebugDrawLinesCommand cmd;
	cmd.kind = DEBUGDRAW_LINES;
	cmd.userData = drawer->userData;
	cmd.color = color;
	cmd.width = width;
	cmd.points = points;
	cmd.count = 1;
	// The callback sees the shared leading members, kind and userData, through this cast. The
	// command structs must therefore keep those two first and in the same order.
	drawer->callback((const DebugDrawCommand *)&cmd);
}

void debugDrawerLineDir(const DebugDrawer *drawer, uint32_t color, float width, const float from[3],
	const float direction[3])
{
	// Checked here because the sum below reads both vectors; the drawer itself is checked in
	// debugDrawerLine.
	if (!from || !direction)
		return;
	float to[3] = {from[0] + direction[0], from[1] + direction[1], from[2] + direction[2]};
	debugDrawerLine(drawer, color, width, from, to);
}

// ---- Processor query ----------------------------------------------------------------------

void cpuidQuery(CpuidQuery *query)
{
	uint32_t regs[4];
	if (!hkCpuid(query->eax, query->ecx, regs))
		regs[0] = regs[1] = regs[2] = regs[3] = 0;
	// The results replace the inputs, so eax and ecx have to be set again before the record is
	// used for another query.
	query->eax = regs[0];
	query->ebx = regs[1];
	query->ecx = regs[2];
	query->edx = regs[3];
}

// ---- Fast decimal parsing ---------------------------------------------------------------

static inline const char *skipParseSpace(const char *s)
{
	while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
		s++;
	return s;
}

static inline unsigned digitAt(const char *s, int i)
{
	// Characters below '0' wrap to large unsigned numbers, so the single test "<= 9" rejects
	// everything that is no digit. The terminating NUL is rejected the same way, which is what
	// stops the digit loops at the end of the text.
	return (unsigned)(unsigned char)s[i] - '0';
}

static inline const char *skipDigits(const char *s)
{
	while (digitAt(s, 0) <= 9)
		s++;
	return s;
}

// The magnitude of at most ten digits at s: nine without checks, the tenth
// only while the sum stays within 32 bits; an eleventh digit overflows.
// *end is behind the digits read, behind all of them on overflow.
static inline int readMagnitude32(const char *s, uint32_t *mag, const char **end)
{
	// With no digit at s, neither *mag nor *end is written; the callers fill in both cases
	// themselves.
	unsigned d = digitAt(s, 0);
	if (d > 9)
		return FASTPARSE_NO_DIGITS;
	uint32_t v = d;
// Each step either ends the number at position i or folds one more digit into v. Nine digits reach
// at most 999999999, so these steps cannot overflow 32 bits.
#define HK_DIGIT(i)              \
	d = digitAt(s, i);           \
	if (d > 9)                   \
	{                            \
		*mag = v;                \
		*end = s + (i);          \
		return FASTPARSE_OK;     \
	}                            \
	v = v * 10 + d;
	HK_DIGIT(1)
	HK_DIGIT(2)
	HK_DIGIT(3)
	HK_DIGIT(4)
	HK_DIGIT(5)
	HK_DIGIT(6)
	HK_DIGIT(7)
	HK_DIGIT(8)
#undef HK_DIGIT
	d = digitAt(s, 9);
	if (d > 9)
	{
		*mag = v;
		*end = s + 9;
		return FASTPARSE_OK;
	}
	// 4294967295 is 429496729 * 10 + 5. "4294967295" therefore passes with a last digit of 5,
	// while "4294967296" goes to the overflow exit.
	if (v > 429496729u || (v == 429496729u && d > 5))
		goto overflow;
	v = v * 10 + d;
	// When the character after the tenth digit is a digit too, control falls through into the
	// overflow exit below.
	if (digitAt(s, 10) > 9)
	{
		*mag = v;
		*end = s + 10;
		return FASTPARSE_OK;
	}
overflow:
	*mag = 0xFFFFFFFFu;
	*end = skipDigits(s + 9);
	return FASTPARSE_OVERFLOW;
}

// The signed 32-bit parse behind fastStrtol, fastStrtolCore and fastAtoi.
static inline int strtolCore(const char *str, int32_t *value, const char **end)
{
	const char *s = str;
	// Digits and '-' are above the blank range: most texts skip nothing.
	if (HK_UNLIKELY((unsigned char)*s <= ' '))
		s = skipParseSpace(s);
	// neg doubles as the offset 0 or 1 that steps over the sign in the next call.
	bool neg = *s == '-';
	uint32_t mag;
	int r = readMagnitude32(s + neg, &mag, end);
	if (HK_UNLIKELY(r == FASTPARSE_NO_DIGITS))
	{
		*value = 0;
		*end = str;
		return r;
	}
	// The magnitude may reach 2^31 for a negative number.
	uint32_t limit = 2147483647u + (uint32_t)neg;
	// *end was already set by readMagnitude32, also on overflow, so only the value is saturated
	// here. "-2147483648" has a magnitude equal to the raised limit and passes; the same digits
	// without the minus saturate to INT_MAX.
	if (HK_UNLIKELY(r != FASTPARSE_OK || mag > limit))
	{
		*value = neg ? INT_MIN : INT_MAX;
		return FASTPARSE_OVERFLOW;
	}
	*value = neg ? (int32_t)(0 - mag) : (int32_t)mag;
	return FASTPARSE_OK;
}

int fastStrtolCore(const char *str, int32_t *value, const char **end)
{
	const char *stop;
	int r = strtolCore(str, value, &stop);
	if (end)
		*end = stop;
	return r;
}

int fastStrtoulCore(const char *str, uint32_t *value, const char **end)
{
	const char *s = skipParseSpace(str), *stop = str;
	bool neg = *s == '-';
	uint32_t mag;
	int r = readMagnitude32(s + neg, &mag, &stop);
	// readMagnitude32 left mag unset, so it gets 0 here, and the end goes back to str, in front of
	// blanks and sign that were already skipped.
	if (r == FASTPARSE_NO_DIGITS)
	{
		mag = 0;
		stop = str;
	}
	// A negative number gives the negated value; an overflowing one the
	// negated maximum, 1.
	*value = neg ? 0 - mag : mag;
	if (end)
		*end = stop;
	return r;
}

int fastStrToInt64Core(const char *str, int64_t *value, const char **end)
{
	const char *s = str;
	if (HK_UNLIKELY((unsigned char)*s <= ' '))
		s = skipParseSpace(s);
	bool neg = *s == '-';
	s += neg;
	unsigned d = digitAt(s, 0);
	if (d > 9)
	{
		*value = 0;
		if (end)
			*end = str;
		return FASTPARSE_NO_DIGITS;
	}
	// Nine digits in 32 bits, up to eighteen in 64 without checks (below
	// 10^18), then each further digit checked against the limit.
	uint32_t lo = d;
	int i = 1;
	for (; i < 9 && (d = digitAt(s, i)) <= 9; i++)
		lo = lo * 10 + d;
	uint64_t v = lo;
	// i is 9 here when the first nine characters were all digits; otherwise the number has already
	// ended and the wider stages are skipped.
	if (i == 9)
	{
		for (; i < 18 && (d = digitAt(s, i)) <= 9; i++)
			v = v * 10 + d;
		if (i == 18)
		{
			const uint64_t limitTenth = 922337203685477580ull; // (2^63 - 1) / 10
			// The limits end in 7 (2^63 - 1) and 8 (2^63), so a negative number may have the
			// larger last digit.
			const unsigned lastDigit = neg ? 8 : 7;
			for (; (d = digitAt(s, i)) <= 9; i++)
			{
				// Tested before the multiplication so that v cannot wrap. For
				// "9223372036854775808", v equals limitTenth and d is 8: an overflow without a
				// sign, accepted with a minus. Leading zeros keep v small, so any number of them
				// is read.
				if (v > limitTenth || (v == limitTenth && d > lastDigit))
				{
					*value = neg ? INT64_MIN : INT64_MAX;
					if (end)
						*end = skipDigits(s + i);
					return FASTPARSE_OVERFLOW;
				}
				v = v * 10 + d;
			}
		}
	}
	*value = neg ? (int64_t)(0 - v) : (int64_t)v;
	if (end)
		*end = s + i;
	return FASTPARSE_OK;
}

int32_t fastStrtolInternal(const char *str, char **end, int base)
{
	if (HK_UNLIKELY(base != 10))
		return (int32_t)strtol(str, end, base);
	int32_t v;
	const char *stop;
	// errno is written on overflow and otherwise left as it was. A caller that tests it has to
	// clear it before the call.
	if (HK_UNLIKELY(strtolCore(str, &v, &stop) == FASTPARSE_OVERFLOW))
		errno = ERANGE;
	if (end)
		*end = (char *)stop;
	return v;
}

uint32_t fastStrtoul(const char *str, char **end, int base)
{
	if (base != 10)
		return (uint32_t)strtoul(str, end, base);
	uint32_t v;
	const char *stop;
	if (fastStrtoulCore(str, &v, &stop) == FASTPARSE_OVERFLOW)
		errno = ERANGE;
	if (end)
		*end = (char *)stop;
	return v;
}

int64_t fastStrtoi64(const char *str, char **end, int base)
{
	if (base != 10)
		return _strtoi64(str, end, base);
	int64_t v;
	const char *stop;
	if (fastStrToInt64Core(str, &v, &stop) == FASTPARSE_OVERFLOW)
		errno = ERANGE;
	if (end)
		*end = (char *)stop;
	return v;
}

int fastAtoi(const char *str)
{
	int32_t v;
	const char *stop;
	// The code is dropped because strtolCore stores a value in every case: the number, a saturated
	// limit or 0.
	strtolCore(str, &v, &stop);
	return v;
}

int64_t fastAtoi64(const char *str)
{
	int64_t v;
	fastStrToInt64Core(str, &v, NULL);
	return v;
}

bool fastStrToIntChecked(const char *str, int64_t *value)
{
	// A null string leaves *value untouched, whereas text without digits sets it to 0.
	if (!str)
		return false;
	return fastStrToInt64Core(str, value, NULL) == FASTPARSE_OK;
}

#if !defined(_MSC_VER) && !defined(__MINGW32__)
int64_t _strtoi64(const char *str, char **end, int base)
{
	return (int64_t)strtoll(str, end, base);
}
#endif

// ---- Searching and sorting --------------------------------------------------------------

// The insert index for both comparer forms; compareAt(element) compares the key with it.
template <class CompareAt> static int insertIndex(const void *base, int count, int elemSize, CompareAt compareAt)
{
	if (!base || count <= 0)
		return 0;
	// The range narrows so that elements before lo sort below the key and elements from hi on sort
	// above it.
	int lo = 0, hi = count;
	while (lo < hi)
	{
		int mid = (lo + hi) / 2;
		int c = compareAt((const char *)base + (size_t)mid * elemSize);
		// The first hit ends the search, so among equal elements the index is not necessarily the
		// first. In {5, 5, 5} the key 5 gives 1.
		if (c == 0)
			return mid;
		// Since lo is set to mid and not mid + 1, a range of one element would repeat forever; lo
		// == mid detects that and closes it. For the key 25 in {10, 20, 30}: 20 is below, so lo =
		// 1; 30 is above, so hi = 2; 20 is met again with lo == mid, so lo = 2, the result.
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
	// Half of the power of two that covers count is the widest left run the loop below can meet.
	// For count 5 the widths are 1, 2 and 4, pow2 is 8, and the scratch holds 4 elements.
	size_t scratchCount = pow2 / 2;
	char *scratch = (char *)memTrackMalloc(scratchCount * elemSize, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	char *a = (char *)base;
	const size_t sz = (size_t)elemSize;
#define ELEM(i) (a + (size_t)(i) * sz)

	for (int width = 1; width < count; width *= 2)
	{
		// A run with no right neighbour fails this condition and stays where it is until a wider
		// pass pairs it.
		for (int start = 0; start + width < count; start += 2 * width)
		{
			int mid = start + width;
			int end = mid + width < count ? mid + width : count;
			// Already in order: the right run does not start below the left's end.
			if (compare(ELEM(mid), ELEM(mid - 1), context) >= 0)
				continue;
			// Saved first because both the swap and the merge below write over the left run's
			// place.
			memcpy(scratch, ELEM(start), width * sz);
			if (compare(ELEM(start), ELEM(end - 1), context) > 0)
			{
				// Every left element is above every right one: swap the runs.
				memmove(ELEM(start), ELEM(mid), (end - mid) * sz);
				memcpy(ELEM(start + (end - mid)), scratch, width * sz);
				continue;
			}
			// Elements are written into the array itself. out stays at or behind j as long as left
			// elements remain in scratch, so no unread right element is overwritten.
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
			// Left-over right elements are already in their final place; left-over scratch
			// elements still have to be copied.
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

// The GB row starts at 10485760000 and not at one gigabyte, so 5368709120 is still printed with
// the MB row, as "5120.00 MB".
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

// The scan stops at the first row that starts above the magnitude and returns the one before it,
// which is why rows must ascend. With unitTableBytes, 1 gives "byte", 2 gives "bytes", and 1000
// gives the KB row and the text "0.98 KB". A value below the first threshold, such as 0 in
// unitTableKilobytes, gets the first row.
const UnitSpec *unitTableFind(const UnitSpec *table, int64_t value)
{
	int64_t mag = value;
	// INT64_MIN has no positive counterpart, so it is kept out of the negation.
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
	// The product is a float, so large values are printed with its precision of about seven
	// digits.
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

char *formatUnitScaledStatic(const UnitSpec *table, int64_t value)
{
	static char buf[128];
	return formatUnitScaled(table, value, buf, sizeof(buf));
}

// ---- Event-flood detector ---------------------------------------------------------------

struct EventFloodDetector {
	int32_t count;
	uint32_t window;
	uint32_t blockPeriod;
	uint32_t blockBegin; // 0: not blocked
	// The slot written next, which holds the oldest recorded time once the ring is full.
	int32_t index;
	uint32_t *times;
};

EventFloodDetector *EventFloodDetectorCreate(int count, uint32_t windowSeconds, uint32_t blockSeconds)
{
	if (!HK_CHECK(count > 0, "count > 0", "An event-flood detector watches at least one event"))
		return NULL;
	EventFloodDetector *d = (EventFloodDetector *)memTrackCalloc(1, sizeof(*d), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	d->count = count;
	d->window = windowSeconds;
	d->blockPeriod = blockSeconds;
	// Zeroed times mark unused slots, which the check treats as events long past.
	d->times = (uint32_t *)memTrackCalloc((size_t)count, sizeof(uint32_t), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	return d;
}

int EventFloodDetectorCheck(EventFloodDetector *d, uint32_t now)
{
	if (d->blockBegin && now < d->blockBegin + d->blockPeriod)
		return 2;
	// The block has run out. Its history is cleared so that old events do not start a new block at
	// once; the present event is then checked and recorded as usual. index may stay where it is
	// because all slots are equal now.
	if (d->blockBegin) {
		d->blockBegin = 0;
		memset(d->times, 0, (size_t)d->count * sizeof(uint32_t));
	}
	// The slot at index holds the event recorded count events ago. With count 3, window 10 and
	// events at 100, 103 and 105, an event at 108 compares 98 with 100 and starts a block. The
	// event that does so is not recorded.
	if (now - d->window < d->times[d->index]) {
		d->blockBegin = now;
		return 1;
	}
	d->times[d->index] = now;
	d->index = (d->index + 1) % d->count;
	return 0;
}

void EventFloodDetectorDestroy(EventFloodDetector **pd)
{
	if (!pd || !*pd)
		return;
	// The times array goes first, since its pointer is read from the detector. Clearing the
	// caller's pointer afterwards makes a second call do nothing.
	memTrackFree((*pd)->times, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(*pd, MEMTRACK_BLOCK_ORDINARY);
	*pd = NULL;
}

// ---- Insertion sort, permutations ---------------------------------------------

void insertionSortWithContext(void *base, int count, int elemSize, void *context, StableSortCompareFn compare)
{
	if (count < 2 || elemSize <= 0)
		return;
	char *a = (char *)base;
	const size_t sz = (size_t)elemSize;
	// Elements before i are sorted at each step. The inner loop stops at the first neighbour that
	// is not greater, so equal elements are not passed, and an array already in order costs one
	// comparison per element.
	for (int i = 1; i < count; i++)
		for (int j = i; j > 0 && compare(a + (j - 1) * sz, a + j * sz, context) > 0; j--)
			memSwap(a + (j - 1) * sz, a + j * sz, sz);
}

bool intArrayNextPermutation(int32_t *values, int count)
{
	// Finds the last place whose value can still grow. For {1, 3, 2} that is index 0; the smallest
	// larger value behind it is 2, the swap gives {2, 3, 1}, and reversing the tail gives {2, 1,
	// 3}. Fewer than two values leave i negative and return false.
	int i = count - 2;
	while (i >= 0 && values[i] >= values[i + 1])
		i--;
	if (i < 0)
		return false;
	int best = i + 1;
	for (int k = i + 2; k < count; k++)
		if (values[k] > values[i] && values[k] < values[best])
			best = k;
	int32_t t = values[i];
	values[i] = values[best];
	values[best] = t;
	// The tail stays descending after the swap: reversing sorts it.
	for (int lo = i + 1, hi = count - 1; lo < hi; lo++, hi--) {
		t = values[lo];
		values[lo] = values[hi];
		values[hi] = t;
	}
	return true;
}

void permutationFromIndex(uint32_t index, int32_t *out, int iSize)
{
	if (iSize <= 0) {
		assert(iSize > 0);
		return;
	}
	// Each place's digit first, then the places raised from the last one back,
	// which is the recursion unrolled.
	for (int k = 0; k < iSize; k++) {
		// The digits have the bases iSize, iSize - 1 and so on down to 1. For iSize 3 and index 3
		// they are 0, 1, 0, and the raising below turns them into {0, 2, 1}. What is left of index
		// after the last place is dropped, so numbers from iSize factorial on repeat earlier
		// permutations.
		uint32_t places = (uint32_t)(iSize - k);
		out[k] = (int32_t)(index % places);
		index /= places;
	}
	// Runs from the back because raising against out[k] expects the values behind it to be a
	// permutation of their own already.
	for (int k = iSize - 2; k >= 0; k--)
		for (int m = k + 1; m < iSize; m++)
			if (out[m] >= out[k])
				out[m]++;
}

// ---- Hexadecimal text and memory ------------------------------------------------

char hexDigitChar(int v)
{
	return "0123456789abcdef"[v & 15];
}

char *bytesToHexString(const void *bytes, int n)
{
	if (n < 0)
		n = 0;
	const unsigned char *b = (const unsigned char *)bytes;
	char *out = (char *)memTrackMalloc((size_t)n * 2 + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	for (int i = 0; i < n; i++) {
		out[2 * i] = hexDigitChar(b[i] >> 4);
		// The whole byte is passed; hexDigitChar masks it down to the low nibble.
		out[2 * i + 1] = hexDigitChar(b[i]);
	}
	out[2 * n] = 0;
	return out;
}

int hexDigitValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

unsigned char *hexStringToBytes(const char *text)
{
	size_t len = text ? strlen(text) : 0;
	// Rounded up so that an odd last digit gets a byte: "abc" gives 0xab and 0xc0. The count is
	// not returned, so the caller derives it from the text length. A null text gives a block with
	// just the closing 0.
	size_t n = (len + 1) / 2;
	unsigned char *out = (unsigned char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	for (size_t i = 0; i < n; i++) {
		int hi = hexDigitValue(text[2 * i]);
		int lo = 2 * i + 1 < len ? hexDigitValue(text[2 * i + 1]) : 0;
		if (hi < 0)
			out[i] = 0;
		else if (lo < 0)
			out[i] = (unsigned char)hi; // one digit read, as "%02x" stops there
		else
			out[i] = (unsigned char)(hi * 16 + lo);
	}
	out[n] = 0;
	return out;
}

char *intToFixedPointString(int64_t value, char *out, int radix, int groupSize, int decimals, char groupSeparator, char decimalPoint, int minWidth)
{
	if (radix < 2 || radix > 36)
		radix = 10;
	if (decimals < 0)
		decimals = 0;
	if (decimals > 254)
		decimals = 254;
	if (minWidth > 254)
		minWidth = 254;
	// Radix 2 needs the most digits, 64 for a 64-bit magnitude.
	char rev[80];
	int nd = 0;
	uint64_t mag = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
	do {
		rev[nd++] = "0123456789abcdefghijklmnopqrstuvwxyz"[mag % (unsigned)radix];
		mag /= (unsigned)radix;
	} while (mag);
	char digits[260];
	int neg = value < 0;
	// The sign counts toward minWidth, while separators and decimal point do not: -5 with minWidth
	// 3 gives "-05".
	int pad = minWidth - (nd + neg);
	int len = 0;
	while (pad-- > 0)
		digits[len++] = '0';
	while (nd)
		digits[len++] = rev[--nd];
	char *o = out;
	if (neg)
		*o++ = '-';
	// The last decimals digits form the fraction. 1234567 with two decimals and groups of three
	// has five integer digits and gives "12,345.67".
	int intLen = len > decimals ? len - decimals : 0;
	for (int i = 0; i < intLen; i++) {
		if (i && groupSize > 0 && groupSeparator && (intLen - i) % groupSize == 0)
			*o++ = groupSeparator;
		*o++ = digits[i];
	}
	if (decimals > 0) {
		if (!intLen)
			*o++ = '0';
		if (decimalPoint)
			*o++ = decimalPoint;
		// Fills the gap when the number has fewer digits than decimals: 5 with two decimals has no
		// integer digit and gives "0.05".
		for (int k = len - intLen; k < decimals; k++)
			*o++ = '0';
		for (int i = intLen; i < len; i++)
			*o++ = digits[i];
	}
	*o = 0;
	return out;
}

bool memIsZero(const void *p, size_t n)
{
	const unsigned char *b = (const unsigned char *)p;
#ifdef __SSE2__
	// Sixteen bytes a load on 16-byte aligned memory, 64 a loop step.
	while (n && ((uintptr_t)b & 15)) {
		if (*b++)
			return false;
		n--;
	}
	const __m128i zero = _mm_setzero_si128();
	for (; n >= 64; n -= 64, b += 64) {
		const __m128i *v = (const __m128i *)b;
		// Four loads are merged with OR so that one comparison covers 64 bytes; a mask of 0xffff
		// means that all sixteen merged bytes are 0.
		__m128i acc = _mm_or_si128(_mm_or_si128(_mm_load_si128(v), _mm_load_si128(v + 1)),
			_mm_or_si128(_mm_load_si128(v + 2), _mm_load_si128(v + 3)));
		if (_mm_movemask_epi8(_mm_cmpeq_epi8(acc, zero)) != 0xffff)
			return false;
	}
#else
	while (n && ((uintptr_t)b & 7)) {
		if (*b++)
			return false;
		n--;
	}
#endif
	// b is aligned for 8-byte loads here unless n has already reached 0. After the SSE2 loop fewer
	// than 64 bytes remain, so the next loop has work only in builds without it. A length of 0
	// gives true.
	const uint64_t *w = (const uint64_t *)b;
	for (; n >= 64; n -= 64, w += 8)
		if (w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7])
			return false;
	for (; n >= 8; n -= 8)
		if (*w++)
			return false;
	b = (const unsigned char *)w;
	while (n--)
		if (*b++)
			return false;
	return true;
}

void memSwap(void *a, void *b, size_t n)
{
	if (a == b)
		return;
	unsigned char *x = (unsigned char *)a, *y = (unsigned char *)b;
	// Blocks of any size pass through this fixed buffer in pieces of up to 256 bytes, so the swap
	// needs no allocation.
	unsigned char tmp[256];
	while (n) {
		size_t k = n < sizeof(tmp) ? n : sizeof(tmp);
		memcpy(tmp, x, k);
		memmove(x, y, k);
		memcpy(y, tmp, k);
		x += k;
		y += k;
		n -= k;
	}
}

int memCompare(const void *a, const void *b, size_t n)
{
	int r = memcmp(a, b, n);
	// memcmp promises just a sign, so the result is reduced to -1, 0 or 1 for callers that compare
	// with those values.
	return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int lowestSetBitIndex(uint32_t v)
{
	// __builtin_ctz is undefined for 0, hence the test. A result of 0 thus stands for both v == 0
	// and a set bit 0.
	return v ? __builtin_ctz(v) : 0;
}

int getIntFromFloatOrInt(uint32_t v)
{
	if (!v)
		return 0;
	float f;
	memcpy(&f, &v, sizeof(f));
	// The range is tested before the cast because converting a NaN or an out-of-range float to int
	// is undefined. The bits 0x40A00000 are 5.0f and give 5, while the integer 5000 read as a
	// float is a tiny fraction and falls through to the integer case.
	if (f >= -1024.0f && f <= 1024.0f && f == (float)(int)f)
		return (int)f;
	int n = (int)v;
	assert(n < -1024 || n > 1024);
	return n;
}

void utilsFreeMem(void *p)
{
	// The block kind has to match the one passed by the allocating calls above.
	memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
}

// ---- Short codes -------------------------------------------------------------------

static const char kShortIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789";

static uint32_t saltWord(uint8_t salt)
{
	// Repeats the salt in all four bytes: 0x12 becomes 0x12121212.
	return (uint32_t)salt * 0x01010101u;
}

static uint8_t shortIdChecksum(uint32_t v, uint8_t salt)
{
	// The byte sum is cut to eight bits after the salt is mixed in. For v = 0x01020304 and salt
	// 0x12 the sum is 0x0A and the result 0x18.
	return (uint8_t)(((v & 0xFF) + ((v >> 8) & 0xFF) + ((v >> 16) & 0xFF) + (v >> 24)) ^ salt);
}

void shortIdEncode(uint32_t id, char *buf, uint8_t salt)
{
	const uint32_t v = ugcIdScramble(id ^ saltWord(salt), false);
	// The checksum sits above the 32 scrambled bits, making a 40-bit number. 34^8 is larger than
	// 2^40, so eight digits hold it and the assert at the end finds 0 left. Digits are filled from
	// the last place to the first, and small numbers start with 'A'.
	uint64_t iHashedAndCheckSummed = (uint64_t)v + ((uint64_t)shortIdChecksum(v, salt) << 32);
	for (int i = 7; i >= 0; i--) {
		buf[i] = kShortIdAlphabet[iHashedAndCheckSummed % 34];
		iHashedAndCheckSummed /= 34;
	}
	buf[8] = 0;
	assert(iHashedAndCheckSummed == 0);
}

bool shortIdDecode(const char *text, uint32_t *id, uint8_t salt)
{
	if (!text || strlen(text) != 8)
		return false;
	uint64_t n = 0;
	for (int i = 0; i < 8; i++) {
		// The alphabet has neither '0' nor '1', so mapping them to the letters they resemble
		// creates no second meaning. Lower-case letters are refused.
		char c = text[i] == '0' ? 'O' : text[i] == '1' ? 'I' : text[i];
		const char *at = c ? strchr(kShortIdAlphabet, c) : NULL;
		if (!at)
			return false;
		n = n * 34 + (uint64_t)(at - kShortIdAlphabet);
	}
	const uint32_t lower = (uint32_t)n;
	// The checksum covers the scrambled value, so it can be tested before unscrambling. Eight
	// digits can also spell numbers above 40 bits; their upper part exceeds a byte and fails this
	// comparison. *id is left untouched on failure.
	if ((n >> 32) != shortIdChecksum(lower, salt))
		return false;
	*id = ugcIdScramble(lower, true) ^ saltWord(salt);
	return true;
}

