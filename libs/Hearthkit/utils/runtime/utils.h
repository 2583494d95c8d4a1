// General utilities of the system layer: user, host and DNS names; relative
// date, duration, size and comma-number texts; daylight-saving corrections of
// file times; output hooks and the debug drawer; MAC address text; fast
// decimal parsing, binary search for an insert position, a stable sort with a
// context, and numbers scaled to a unit of a unit table.
//
// The identity caches, comma buffers and hooks are written without locks:
// identities are first read at start-up.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// ---- Identity ----------------------------------------------------------------

// The network host name (gethostname, 80 bytes), cached after the first
// success; "Error getting hostname" when the call fails (not cached).
const char *getHostName(void);
// The logged-on user name (GetUserNameW) in UTF-8, at most 999 bytes; empty
// when the call fails. Cached after the first call.
const char *getUserNameUTF8(void);
// The fully qualified DNS name of the computer (GetComputerNameExW), found
// once under a once guard; "Error getting DNS name" when it is longer than
// 254 characters or cannot be read, "Error copying DNS name string" when it
// cannot be converted.
const char *getComputerDnsName(void);

// ---- Time text -----------------------------------------------------------------
// Times are 32-bit time_t values broken down in local time. A negative time
// cannot be broken down (as with the Windows run time).

// "Today, hh:mm:ss" for today's date; "N day(s) ago, hh:mm:ss" for 1 to 6
// days before today within this year; otherwise "yyyy mm/dd hh:mm:ss".
// "INVALID" (and nothing else) when t cannot be broken down. Returns buf.
// The EString form is timeToRelativeString (utils_opt.h).
char *timeToRelativeStringToBuffer(int32_t t, char *buf, int size);
// "m:ss" below an hour, "h:mm:ss" below a day, "Ndays" (whole days) from a
// day on; returns buf.
char *secondsToDurationString(char *buf, int size, uint32_t seconds);

// File-time corrections for the daylight-saving state of t against now:
// t + 3600 * (dst(t) - dst(now)), and the reverse; t unchanged when it
// cannot be broken down.
int32_t statTimeToUTC(int32_t t);
int32_t statTimeFromUTC(int32_t t);
// t plus (minus) 3600 when t falls in daylight saving.
int32_t timeAddDstHour(int32_t t);
int32_t timeRemoveDstHour(int32_t t);

// ---- Number text ---------------------------------------------------------------

// value with a comma between every group of three digits and a leading minus
// for negative values, in the next of ten rotating static buffers of 30
// bytes: a result stays valid until ten further calls.
const char *int64ToCommaString(int64_t value);

// Byte sizes with the binary scale (1024^k: "1023B", "1.5K", "1028K",
// "10.0M") and plain numbers with the decimal one (1000^k: "999", "1.5K").
// Tenths are the value divided by a tenth of the step's divisor, rounded
// down at each division (1048575 bytes is "1028K": the divisor is 102, not
// 102.4); below a step's first figure of four digits one decimal is shown.
// Units K, M, G, T, P, and E from 2^60 (10^18) on. Returns buf.
char *friendlyBytes(char *buf, int size, int64_t value);
char *friendlyNumber(char *buf, int size, int64_t value);

// ---- Output hooks and the debug drawer ---------------------------------------------

typedef void (*OutputPrintHook)(const char *format, va_list args);
typedef int (*OutputHook2)(int a, int b);
typedef int (*OutputHook3)(int a, int b, int c, int d);

// Installs the three hooks (null: none).
void setOutputHooks(OutputPrintHook printHook, OutputHook2 hook2, OutputHook3 hook3);
// Passes the format and arguments to the print hook when one is installed.
void printfViaHook(const char *format, ...);
// The hook's result, or 0 when none is installed.
int outputHook2(int a, int b);
int outputHook3(int a, int b, int c, int d);

#define DEBUGDRAW_TEXT 0
#define DEBUGDRAW_LINES 1

// What a drawer's callback receives; kind tells which of the two it is.
typedef struct DebugDrawCommand
{
	int kind;
	void *userData;
} DebugDrawCommand;

typedef struct DebugDrawTextCommand
{
	int kind; // DEBUGDRAW_TEXT
	void *userData;
	const char *format;
	va_list args;
} DebugDrawTextCommand;

typedef struct DebugDrawLinesCommand
{
	int kind; // DEBUGDRAW_LINES
	void *userData;
	uint32_t color;
	float width;
	const float *points; // count lines of two points of three floats
	int count;
} DebugDrawLinesCommand;

typedef void (*DebugDrawCallback)(const DebugDrawCommand *command);

typedef struct DebugDrawer
{
	DebugDrawCallback callback;
	void *userData;
} DebugDrawer;

// A null drawer (or null points) does nothing.
void debugDrawerPrintf(const DebugDrawer *drawer, const char *format, ...);
void debugDrawerLine(const DebugDrawer *drawer, uint32_t color, float width, const float from[3], const float to[3]);
// From from to from + direction.
void debugDrawerLineDir(const DebugDrawer *drawer, uint32_t color, float width, const float from[3],
	const float direction[3]);

// ---- Processor query -----------------------------------------------------------

// CPUID registers: the leaf goes in eax and the sub-leaf in ecx.
typedef struct CpuidQuery
{
	uint32_t eax, ebx, ecx, edx;
} CpuidQuery;

// Executes CPUID for query->eax / query->ecx and stores EAX, EBX, ECX and
// EDX in the record; all four are 0 for a leaf the processor does not have.
void cpuidQuery(CpuidQuery *query);

// ---- Fast decimal parsing --------------------------------------------------------
// Base 10 without locale look-ups. Every parser skips leading spaces, tabs, CR
// and LF, accepts one '-' (a second '-', or a '+', is no digits) and reads
// decimal digits only. A negative magnitude may reach 2^31 (32-bit signed) or
// 2^63 (64-bit).
//
// The 32-bit parsers read at most ten digits, leading zeros included: an
// eleventh digit is an overflow even when the value would fit
// ("00000000001" overflows). Callers rely on this; it is kept on purpose.
//
// Overflowing calls put *end behind all the digits.

// Result codes of the core parsers.
#define FASTPARSE_OK 0
#define FASTPARSE_OVERFLOW 1 // the value is saturated
#define FASTPARSE_NO_DIGITS 2

// strtol: a base other than 10 goes to the run time's strtol. Overflow gives
// INT_MAX or INT_MIN with errno ERANGE; no digits give 0 with *end = str.
// end may be null. Numbers of up to nine digits without leading blanks are
// read inline; everything else goes to fastStrtolInternal.
int32_t fastStrtolInternal(const char *str, char **end, int base);
static inline int32_t fastStrtol(const char *str, char **end, int base)
{
	if (base == 10)
	{
		const char *s = str + (*str == '-');
		uint32_t v = (uint32_t)(unsigned char)s[0] - '0';
		if (v <= 9)
		{
			int i = 1;
			for (uint32_t d; i < 9 && (d = (uint32_t)(unsigned char)s[i] - '0') <= 9; i++)
				v = v * 10 + d;
			if ((uint32_t)(unsigned char)s[i] - '0' > 9)
			{
				if (end)
					*end = (char *)(s + i);
				return *str == '-' ? (int32_t)(0 - v) : (int32_t)v;
			}
		}
	}
	return fastStrtolInternal(str, end, base);
}
// strtoul: a base other than 10 goes to strtoul. A negative number gives the
// negated value ("-1" is 4294967295). Overflow gives 4294967295 for a
// positive and 1 (the negated maximum) for a negative number, errno ERANGE.
uint32_t fastStrtoul(const char *str, char **end, int base);
// 64-bit strtol: a base other than 10 goes to _strtoi64. Overflow gives the
// 64-bit limit with errno ERANGE.
int64_t fastStrtoi64(const char *str, char **end, int base);

// No error report: saturates at INT_MAX and INT_MIN; no digits give 0.
int fastAtoi(const char *str);
// Any number of digits; saturates at the 64-bit limits; no digits give 0.
int64_t fastAtoi64(const char *str);

// The cores: a FASTPARSE_ code, the value (saturated on overflow) and, when
// end is given, the end pointer as above; errno is left alone.
int fastStrtolCore(const char *str, int32_t *value, const char **end);
int fastStrtoulCore(const char *str, uint32_t *value, const char **end);
int fastStrToInt64Core(const char *str, int64_t *value, const char **end);

// A 64-bit value; false for a null string, no digits and overflow (value then
// saturated). The characters after the digits are not examined ("12abc" is
// 12 and true).
bool fastStrToIntChecked(const char *str, int64_t *value);

#if !defined(_MSC_VER) && !defined(__MINGW32__)
// The Microsoft run time's 64-bit strtol, which the glibc run time lacks.
extern "C" int64_t _strtoi64(const char *str, char **end, int base);
#endif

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

// Stable insertion sort: each element moves left, swapped through a stack
// temporary, while its left neighbour compares greater.
void insertionSortWithContext(void *base, int count, int elemSize, void *context, StableSortCompareFn compare);

// ---- Permutations --------------------------------------------------------------

// The next greater permutation of the values (meant for distinct values) and
// true; false when they are in descending order (left unchanged).
bool intArrayNextPermutation(int32_t *values, int count);
// The permutation of 0 .. size - 1 numbered index: out[0] = index mod size,
// the rest built from index / size, every later value not below out[0]
// raised by one. size below 1 asserts "iSize > 0".
void permutationFromIndex(uint32_t index, int32_t *out, int iSize);

// ---- Hexadecimal text and memory -----------------------------------------------
// The allocating calls return blocks for utilsFreeMem.

// 2n + 1 bytes: two lower-case digits per byte, high nibble first.
char *bytesToHexString(const void *bytes, int n);
// Half the text length (rounded up) plus 1 bytes, a 0 byte after the parsed
// ones; an odd last digit is the high nibble of a last byte. A pair that is
// not hexadecimal gives what its leading digits give (none: 0).
unsigned char *hexStringToBytes(const char *text);
// '0' .. '9', 'a' .. 'f' for 0 .. 15 (the low nibble of v).
char hexDigitChar(int v);
// The value of a hexadecimal digit (either case), -1 for any other character.
int hexDigitValue(char c);

// value in radix (2 .. 36) with groupSeparator before every groupSize-th
// integer digit from the right, decimals digits after decimalPoint (a 0
// before it when there is no integer digit), zero-filled after the sign to
// minWidth digits. A 0 separator or decimal point writes none. out holds at
// least 512 bytes; returns out.
char *intToFixedPointString(int64_t value, char *out, int radix, int groupSize, int decimals, char groupSeparator, char decimalPoint, int minWidth);

// True when all n bytes are 0 (eight at a time on aligned memory).
bool memIsZero(const void *p, size_t n);
// Swaps two blocks of n bytes; nothing when a and b are the same.
void memSwap(void *a, void *b, size_t n);
// -1, 0 or 1 as the byte blocks compare.
int memCompare(const void *a, const void *b, size_t n);
// Position of the lowest set bit; 0 for 0.
int lowestSetBitIndex(uint32_t v);
// A 32-bit value holding a float or an integer: 0 is 0; bits that as a float
// are a whole number in -1024 .. 1024 give that number; otherwise the bits
// are the integer, which must lie outside that range (asserts
// "n < -1024 || n > 1024").
int getIntFromFloatOrInt(uint32_t v);
// Frees what the calls above allocated.
void utilsFreeMem(void *p);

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
// formatUnitScaled into one process-wide 128-byte buffer, which the next call
// overwrites.
char *formatUnitScaledStatic(const UnitSpec *table, int64_t value);

// ---- Event-flood detector ------------------------------------------------------
// A ring of the last count event times: count events inside the window are a
// flood, which blocks the events of the block period after it. Times are
// unsigned 32-bit seconds; differences wrap as unsigned.

extern "C" {
typedef struct EventFloodDetector EventFloodDetector;

EventFloodDetector *EventFloodDetectorCreate(int count, uint32_t windowSeconds, uint32_t blockSeconds);
// 0 ok, 1 a flood begins (a block starts), 2 still blocked.
int EventFloodDetectorCheck(EventFloodDetector *detector, uint32_t now);
void EventFloodDetectorDestroy(EventFloodDetector **detector);
// ---- Short codes -------------------------------------------------------------------

// The eight-character code (A-Z, 2-9) of id with a checksum made with salt,
// into buf (nine bytes).
void shortIdEncode(uint32_t id, char *buf, uint8_t salt);
// False unless text is eight characters of the alphabet ('0' read as 'O',
// '1' as 'I') whose checksum fits salt; then *id gets the id.
bool shortIdDecode(const char *text, uint32_t *id, uint8_t salt);

}
