// The library's general-purpose expression functions (see ExpressionLibFuncs.h).
#include "ExpressionLibFuncs.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "MultiVal.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "quickprintf.h"
#include "Color.h"
#include "rand.h"
#include "file.h"
#include "parsetableinfo.h"
#include "hearthkit.h"
#include "threadutil.h"
#include "structdefines.h"
#include "wordnav.h"
#include "error.h"
#include "faststring.h"
#include "timing.h"
#include "vecmath.h"
#include "estring.h"
#include "expressionlocation.h"

// ---- Arithmetic ---------------------------------------------------------------------------

// A divisor of 0 gives 0 (and so does the one overflowing pair).
AUTO_EXPR_FUNC(util) ACMD_NAME(mod);
// The result takes the sign of the dividend, as C++ division truncates towards zero: -7 mod 3
// gives -1, not 2.
int64_t exprMod(int32_t divident, int32_t divisor)
{
	// The remainder by -1 is 0 for every dividend, so the early return stays exact. It also keeps
	// INT32_MIN % -1, which is undefined in C++, from being evaluated.
	if (!divisor || (divisor == -1))
		return 0;
	return (int64_t)(divident % divisor);
}

// Float remainder with the sign of total. For total -7.5 and piece 2 the quotient -3.75 truncates
// to -3, and -7.5 - 2 * -3 gives -1.5.
AUTO_EXPR_FUNC(util) ACMD_NAME(modfloat);
float exprModFloat(float total, float piece)
{
	if (piece == 0.0f)
		return 0.0f;
	// The quotient and the product are taken in double, so rounding to float happens once, at the
	// return.
	double q = trunc((double)total / (double)piece);
	return (float)((double)total - (double)piece * q);
}

// A negative input gives -1 instead of NaN, so an expression can test for it.
AUTO_EXPR_FUNC(util) ACMD_NAME(SquareRoot);
float exprSquareRoot(float v) { return v < 0 ? -1.0f : sqrtf(v); }
static const float kPi = 3.14159265358979f;
// Sine and Cosine take degrees and ArcTan2 returns degrees (-180 to 180); the conversion to and
// from radians happens only inside these functions.
AUTO_EXPR_FUNC(util) ACMD_NAME(Sine);
float exprSine(float a) { return sinf(a * kPi * (1.0f / 180.0f)); }
AUTO_EXPR_FUNC(util) ACMD_NAME(Cosine);
float exprCosine(float a) { return cosf(a * kPi * (1.0f / 180.0f)); }
AUTO_EXPR_FUNC(util) ACMD_NAME(ArcTan2);
float exprArcTan2(float y, float x) { return atan2f(y, x) * 180.0f / kPi; }
AUTO_EXPR_FUNC(util) ACMD_NAME(Abs);
float exprAbs(float v) { return fabsf(v); }
AUTO_EXPR_FUNC(util) ACMD_NAME(Ceil);
float exprCeil(float v) { return ceilf(v); }
AUTO_EXPR_FUNC(util) ACMD_NAME(Floor);
float exprFloor(float v) { return floorf(v); }
AUTO_EXPR_FUNC(util) ACMD_NAME(Min);
float exprMin(float a, float b) { return a < b ? a : b; }
AUTO_EXPR_FUNC(util) ACMD_NAME(Max);
float exprMax(float a, float b) { return a > b ? a : b; }
// The lower bound is tested first, which decides the result when the bounds are swapped: with lo
// 10 and hi 0, v = 5 gives 10 while v = 12 gives 0. A NaN fails both comparisons and comes back
// unchanged.
AUTO_EXPR_FUNC(util) ACMD_NAME(Clamp);
float exprClamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
// The lower bound belongs to the range and the upper one does not, so adjacent ranges such as
// 0..10 and 10..20 do not both accept 10.
AUTO_EXPR_FUNC(util) ACMD_NAME(RangeInEx);
int32_t exprRangeInEx(float v, float lo, float hi) { return lo <= v && v < hi; }

// Maps t from start..end onto initial..target, holding the end values outside the range. With
// start 10, end 20, initial 100 and target 200, t = 15 gives f = 0.5 and the result 150; t = 30
// gives 200.
AUTO_EXPR_FUNC(util) ACMD_NAME(LerpBetween);
float exprLerpBetween(float t, float start, float end, float initial, float target)
{
	// An empty or reversed range gives 0, not initial or target; the test also keeps the division
	// below from having a zero divisor.
	if (start >= end)
		return 0.0f;
	float f = (t - start) / (end - start);
	f = f < 0 ? 0 : f > 1 ? 1 : f;
	return (1 - f) * initial + f * target;
}

// The index wraps at 32, so 33 gives the same mask as 1, which is 2. Index 31 sets the sign bit
// and the result is then negative. The shift is done on an unsigned 1 to keep that case well
// defined.
AUTO_EXPR_FUNC(util) ACMD_NAME(Bit);
int32_t exprBit(ExprContext *context, int32_t i) { return i < 0 ? 0 : (int32_t)(1u << (i % 32)); }

// Reverses the four bytes: 0x11223344 becomes 0x44332211. Applying it twice gives the input back.
AUTO_EXPR_FUNC(util) ACMD_NAME(RGBAIntSwapBytes);
uint32_t exprRGBAIntSwapBytes(uint32_t v)
{
	return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

AUTO_EXPR_FUNC(util) ACMD_NAME(ChooseInt);
int32_t exprChooseInt(int32_t which, int32_t a, int32_t b) { return which ? a : b; }
AUTO_EXPR_FUNC(util) ACMD_NAME(ChooseString);
const char *exprChooseString(int32_t which, const char *a, const char *b) { return which ? a : b; }

// Turns a null text into an empty one so that string functions can be called on it. Any other
// pointer is returned as it is, without a copy.
static const char *safe(const char *s) { return s ? s : ""; }

// ---- Random numbers ------------------------------------------------------------------------

static uint32_t draw(uint32_t *state) { return randomU32Seeded(state, RandType_LCG); }

// The unsigned draw is widened to 64 bits, so the result runs from 0 to 4294967295 and is not
// negative.
AUTO_EXPR_FUNC(util) ACMD_NAME(RandomIntFullRange);
int64_t exprRandomIntFullRange(ExprContext *context) { return (int64_t)draw(NULL); }

// min + r mod (max - min + 1) in unsigned arithmetic; the full 32-bit range
// (a span of 0) takes r as it is.
static int32_t randomBetween(uint32_t *state, int32_t lo, int32_t hi)
{
	// The number of values in the range, both ends included. For lo = -2 and hi = 3 the span is 6;
	// a draw of 10 leaves 4, and -2 + 4 gives 2. Signed arithmetic could overflow here, for
	// instance with lo at INT32_MIN and hi at INT32_MAX, where the unsigned span wraps to 0.
	uint32_t span = (uint32_t)hi - (uint32_t)lo + 1u;
	uint32_t r = draw(state);
	return (int32_t)((uint32_t)lo + (span ? r % span : r));
}

AUTO_EXPR_FUNC(util) ACMD_NAME(RandomInt);
int32_t exprRandomInt(int32_t lo, int32_t hi) { return randomBetween(NULL, lo, hi); }

// The generator state is a local made from the seed, so nothing carries over between calls: the
// same bounds and seed give the same number again.
AUTO_EXPR_FUNC(util) ACMD_NAME(RandomIntSeeded);
int32_t exprRandomIntSeeded(int32_t lo, int32_t hi, int32_t seed)
{
	uint32_t state = (uint32_t)seed;
	return randomBetween(&state, lo, hi);
}

AUTO_EXPR_FUNC(util) ACMD_NAME(RandomFloat);
float exprRandomFloat(float lo, float hi)
{
	// A draw near the top of the range rounds up to 4294967296 when it becomes a float, which
	// makes the quotient exactly 1. The factor, just under 1, keeps the fraction below 1 even
	// then.
	const float factor = 16777199.0f / 16777216.0f;
	return lo + ((float)draw(NULL) / 4294967296.0f) * factor * (hi - lo);
}

// ---- Points: the translation row of a matrix ------------------------------------------------

AUTO_EXPR_FUNC(util) ACMD_NAME(MakePointFromCoords);
// Writes the translation only. The matrix is four rows of three floats, so the last row is at
// indices 9 to 11; the nine rotation floats stay as the caller supplied them.
void exprMakePoint(ACMD_EXPR_LOC_MAT4_OUT float *out, float x, float y, float z)
{
	out[9] = x;
	out[10] = y;
	out[11] = z;
}

AUTO_EXPR_FUNC(util) ACMD_NAME(PointGetX);
float exprPointGetX(ACMD_EXPR_LOC_MAT4_IN const float *m) { return m[9]; }
AUTO_EXPR_FUNC(util) ACMD_NAME(PointGetY);
float exprPointGetY(ACMD_EXPR_LOC_MAT4_IN const float *m) { return m[10]; }
AUTO_EXPR_FUNC(util) ACMD_NAME(PointGetZ);
float exprPointGetZ(ACMD_EXPR_LOC_MAT4_IN const float *m) { return m[11]; }

// Copies the whole matrix first, rotation included, and then shifts the translation. The offset is
// added along the world axes of the matrix, not turned by its rotation.
AUTO_EXPR_FUNC(util) ACMD_NAME(PointAddOffset);
void exprPointAddOffset(ACMD_EXPR_LOC_MAT4_OUT float *out, ACMD_EXPR_LOC_MAT4_IN const float *in, float x, float y, float z)
{
	copyMat4((const float(*)[3])in, (float(*)[3])out);
	out[9] += x;
	out[10] += y;
	out[11] += z;
}

// A random position in an axis-aligned box, with one independent draw for each axis. Like
// MakePointFromCoords it leaves the rotation floats alone.
AUTO_EXPR_FUNC(util) ACMD_NAME(RandomPoint);
void exprRandomPoint(ACMD_EXPR_LOC_MAT4_OUT float *out, float x0, float x1, float y0, float y1, float z0, float z1)
{
	out[9] = exprRandomFloat(x0, x1);
	out[10] = exprRandomFloat(y0, y1);
	out[11] = exprRandomFloat(z0, z1);
}

// Each coordinate moves by amount times a draw in [-1, 1).
AUTO_EXPR_FUNC(util) ACMD_NAME(PointAddRandomOffset);
void exprPointAddRandomOffset(ACMD_EXPR_LOC_MAT4_OUT float *out, ACMD_EXPR_LOC_MAT4_IN const float *in, float x, float y, float z)
{
	copyMat4((const float(*)[3])in, (float(*)[3])out);
	const float amounts[3] = {x, y, z};
	for (int i = 0; i < 3; i++)
		out[9 + i] += (float)(int32_t)draw(NULL) * (1.0f / 2147483648.0f) * amounts[i];
}

// exprResolveLocation answers true on success, the reverse of the extern variable lookups below,
// where a true answer means an error.
AUTO_EXPR_FUNC(util) ACMD_NAME(PointFromString);
ExprFuncReturnVal exprPointFromString(ExprContext *context, ACMD_EXPR_LOC_MAT4_OUT float *out, const char *location, ACMD_EXPR_ERRSTRING char **error)
{
	if (exprResolveLocation(context, location, out, 0, exprContextGetBlameFile(context)))
		return ExprFuncReturnFinished;
	estrPrintf(error, "Unable to resolve point: %s", safe(location));
	return ExprFuncReturnError;
}

AUTO_EXPR_FUNC(util) ACMD_NAME(SetPointVar);
void exprSetPointVar(ExprContext *context, const char *name, ACMD_EXPR_LOC_MAT4_IN const float *point)
{
	// The matrix travels to the context in a temporary value. It may be cleared only after the
	// set, since clearing it earlier would hand over an emptied value.
	MultiVal v = {};
	MultiValSetMat4(&v, point);
	exprContextSetVar(context, safe(name), &v, NULL);
	MultiValClear(&v);
}

AUTO_EXPR_FUNC(util) ACMD_NAME(GetPointVar);
ExprFuncReturnVal exprGetPointVar(ExprContext *context, ACMD_EXPR_LOC_MAT4_OUT float *out, const char *name, ACMD_EXPR_ERRSTRING char **error)
{
	ExprVar *var = exprContextGetValueVar(context, safe(name));
	// A missing variable, one of another kind and a matrix value without data all end in the same
	// error, so the copy below has a matrix to read.
	if (!var || MULTI_KIND(var->value.type) != MULTI_MAT4 || !var->value.vec) {
		estrPrintf(error, "Point Variable %s not found or not a point", safe(name));
		return ExprFuncReturnError;
	}
	copyMat4((const float(*)[3])var->value.vec, (float(*)[3])out);
	return ExprFuncReturnFinished;
}

// ---- Extern variables ------------------------------------------------------------------------

// The static checks: the category approves the name (expected type as at
// run time); the outputs are placeholders.
ExprFuncReturnVal exprGetExternIntVarSC(ExprContext *context, int32_t *out, const char *category, const char *name,
	const char **error)
{
	*out = 0;
	// A nonzero answer from the check means failure, hence the order of the two results. The same
	// holds for the other extern variable checks and lookups.
	return exprContextStaticCheckExternVar(context, safe(category), safe(name), MULTI_INT, NULL, NULL, error)
		? ExprFuncReturnError
		: ExprFuncReturnFinished;
}

ExprFuncReturnVal exprGetExternFloatVarSC(ExprContext *context, float *out, const char *category, const char *name,
	const char **error)
{
	*out = 0.0f;
	return exprContextStaticCheckExternVar(context, safe(category), safe(name), MULTI_FLOAT, NULL, NULL, error)
		? ExprFuncReturnError
		: ExprFuncReturnFinished;
}

ExprFuncReturnVal exprGetExternStringVarSC(ExprContext *context, const char **out, const char *category,
	const char *name, const char **error)
{
	*out = EXPR_DUMMY_STRING;
	// The output was set to the placeholder text beforehand, so later checks that receive this
	// result can recognise it with isDummyText.
	return exprContextStaticCheckExternVar(context, safe(category), safe(name), MULTI_STRING, NULL, NULL, error)
		? ExprFuncReturnError
		: ExprFuncReturnFinished;
}

ExprFuncReturnVal exprGetExternPointVarSC(ExprContext *context, float *out, const char *category, const char *name,
	char **error)
{
	// The lookup reports through a plain const char pointer, while this function's error is an
	// EString. The text is therefore collected here and copied over; it starts as null so that a
	// failure without a text gives an empty error.
	const char *lookupError = NULL;
	if (exprContextStaticCheckExternVar(context, safe(category), safe(name), MULTIOP_LOC_STRING, NULL, NULL,
			&lookupError)) {
		estrCopy2(error, safe(lookupError));
		return ExprFuncReturnError;
	}
	return ExprFuncReturnFinished; // the output stays the identity
}

// At run time the category supplies the value. The expected kind is passed with the lookup, and
// reading v.intval relies on that kind having been delivered; the value is then narrowed to 32
// bits.
AUTO_EXPR_FUNC(util) ACMD_NAME(GetExternIntVar) ACMD_EXPR_STATIC_CHECK(exprGetExternIntVarSC);
ExprFuncReturnVal exprGetExternIntVar(ExprContext *context, ACMD_EXPR_INT_OUT int32_t *out, const char *category, const char *name, ACMD_EXPR_ERRSTRING_STATIC const char **error)
{
	MultiVal v = {};
	if (exprContextGetExternVar(context, safe(category), safe(name), MULTI_INT, &v, error))
		return ExprFuncReturnError;
	*out = (int32_t)v.intval;
	return ExprFuncReturnFinished;
}

AUTO_EXPR_FUNC(util) ACMD_NAME(GetExternFloatVar) ACMD_EXPR_STATIC_CHECK(exprGetExternFloatVarSC);
ExprFuncReturnVal exprGetExternFloatVar(ExprContext *context, ACMD_EXPR_FLOAT_OUT float *out, const char *category, const char *name, ACMD_EXPR_ERRSTRING_STATIC const char **error)
{
	MultiVal v = {};
	if (exprContextGetExternVar(context, safe(category), safe(name), MULTI_FLOAT, &v, error))
		return ExprFuncReturnError;
	*out = (float)v.floatval;
	return ExprFuncReturnFinished;
}

// The output points at the text held by the looked-up value, with no scratch copy made here, so it
// is usable only as long as that text exists. A null text becomes an empty one.
AUTO_EXPR_FUNC(util) ACMD_NAME(GetExternStringVar) ACMD_EXPR_STATIC_CHECK(exprGetExternStringVarSC);
ExprFuncReturnVal exprGetExternStringVar(ExprContext *context, ACMD_EXPR_STRING_OUT const char **out, const char *category, const char *name, ACMD_EXPR_ERRSTRING_STATIC const char **error)
{
	MultiVal v = {};
	if (exprContextGetExternVar(context, safe(category), safe(name), MULTI_STRING, &v, error))
		return ExprFuncReturnError;
	*out = safe(v.str);
	return ExprFuncReturnFinished;
}

// Works in two steps: the extern variable is fetched as a location string, and that string is then
// resolved to a matrix. Each step has its own error, so the message tells whether the lookup or
// the location failed.
AUTO_EXPR_FUNC(util) ACMD_NAME(GetExternPointVar) ACMD_EXPR_STATIC_CHECK(exprGetExternPointVarSC);
ExprFuncReturnVal exprGetExternPointVar(ExprContext *context, ACMD_EXPR_LOC_MAT4_OUT float *out, const char *category, const char *name, ACMD_EXPR_ERRSTRING char **error)
{
	MultiVal v = {};
	const char *lookupError = NULL;
	if (exprContextGetExternVar(context, safe(category), safe(name), MULTIOP_LOC_STRING, &v, &lookupError)) {
		estrCopy2(error, safe(lookupError));
		return ExprFuncReturnError;
	}
	if (!exprResolveLocation(context, v.str, out, 0, exprContextGetBlameFile(context))) {
		estrPrintf(error, "Unable to resolve point var: %s", safe(v.str));
		return ExprFuncReturnError;
	}
	return ExprFuncReturnFinished;
}

AUTO_EXPR_FUNC(util) ACMD_NAME(OverrideExternIntVar);
ExprFuncReturnVal exprOverrideExternIntVar(ExprContext *context, const char *category, const char *name, int32_t value)
{
	// The value is allocated because an accepted override keeps it: on success it belongs to the
	// context, and only a refused one is destroyed here. The expression function reports finished
	// in both cases.
	MultiVal *v = MultiValCreate();
	MultiValSetInt(v, value);
	if (!exprContextOverrideExternVar(context, safe(category), safe(name), v))
		MultiValDestroy(v);
	return ExprFuncReturnFinished;
}

// In development mode with ExprDeclareTypeDebug set: an error when the
// pointer variable's struct type is not the declared one.
// The static check: the type and the variable must exist; the variable is
// then a pointer of that type for the rest of the check (an object of
// another type is dropped, one of this type kept).
ExprFuncReturnVal exprDeclareTypeSC(ExprContext *context, const char *var, const char *type, char **error)
{
	ParseTable *table = ParserFindTableByName(safe(type));
	if (!table) {
		estrPrintf(error, "Invalid object type: %s.", safe(type));
		return ExprFuncReturnError;
	}
	ExprVar *v = exprContextFindVar(context, safe(var));
	if (!v) {
		estrPrintf(error, "Invalid variable name: %s.", safe(var));
		return ExprFuncReturnError;
	}
	// A variable that holds a plain value (a nonzero value type) is converted too, even when its
	// table already matches. The old value is cleared before the variable becomes a null pointer
	// of the declared type.
	if (v->table != table || v->value.type) {
		MultiValClear(&v->value);
		v->table = table;
		v->pointer = NULL;
	}
	v->flags |= EXPRVAR_ARGUMENT;
	return ExprFuncReturnFinished;
}

// Without the debug switch or outside development mode this does nothing at run time. The static
// check above does not depend on either, so a wrong type name is still found when the expression
// is generated.
AUTO_EXPR_FUNC(util) ACMD_NAME(DeclareType) ACMD_EXPR_STATIC_CHECK(exprDeclareTypeSC);
ExprFuncReturnVal exprDeclareType(ExprContext *context, const char *var, const char *type, ACMD_EXPR_ERRSTRING char **error)
{
	if (!ExprDeclareTypeDebug || !isDevelopmentMode())
		return ExprFuncReturnFinished;
	ParseTable *declared = ParserFindTableByName(safe(type));
	ParseTable *actual = NULL;
	// Only the table is of interest here. It starts as null, so a variable for which no table is
	// delivered is reported as "No Table".
	exprContextGetPointerVar(context, safe(var), &actual);
	// Two nulls count as equal as well: an unknown type name passes when the variable has no table
	// either.
	if (declared == actual)
		return ExprFuncReturnFinished;
	estrPrintf(error, "%s: Declared as %s but is actually %s", safe(var),
		declared ? ParserGetTableName(declared) : "No Table", actual ? ParserGetTableName(actual) : "No Table");
	return ExprFuncReturnError;
}

// ---- Console ---------------------------------------------------------------------------------

AUTO_EXPR_FUNC(util) ACMD_NAME(ConsolePrint);
void exprConsolePrint(const char *text)
{
	// The text is an argument of a fixed format, so percent signs in it are printed and not
	// interpreted.
	if (enableExprConsolePrint)
		printf_timed("%s\n", safe(text));
}

// ---- Time --------------------------------------------------------------------------------

static ExprTimeStampCallback sTimeStampCallback;

// One callback serves the whole process and a later call replaces it. Setting null returns the
// time functions to gAbsTime.
void exprSetTimeStampCallback(ExprTimeStampCallback callback) { sTimeStampCallback = callback; }

// Writes the stamp only when it returns true, so callers must test the result before they read it.
// A context without a partition does not reach the callback.
static bool partitionStamp(ExprContext *context, int64_t *stamp)
{
	if (!sTimeStampCallback || !(context->flags & EXPRCONTEXT_PARTITION_SET))
		return false;
	*stamp = sTimeStampCallback(context->partition);
	return true;
}

// Uses the partition's own clock where there is one and the process-wide gAbsTime otherwise.
// TimeSince chooses in the same way, so a stamp taken here can be passed to it as long as the
// context and the callback stay the same.
AUTO_EXPR_FUNC(util) ACMD_NAME(GetCurTimeStamp);
int64_t exprGetCurTimeStamp(ExprContext *context)
{
	int64_t stamp;
	return partitionStamp(context, &stamp) ? stamp : (int64_t)gAbsTime;
}

// Seconds since the timestamp; an unknown time (a callback answer of 0, or
// t of 0) gives 4294967295 / 3000.
AUTO_EXPR_FUNC(util) ACMD_NAME(TimeSince);
float exprTimeSince(ExprContext *context, int64_t t)
{
	int64_t now;
	bool fromCallback = partitionStamp(context, &now);
	if (!fromCallback)
		now = (int64_t)gAbsTime;
	// Which zero counts as unknown depends on the source. With the callback only its own answer is
	// tested, and a t of 0 is then an ordinary time; without it only t is tested.
	if ((fromCallback && !now) || (!fromCallback && !t))
		return 4294967295.0f / 3000.0f;
	// Times are in units of 1/3000 second: now = 12000 and t = 3000 give 3 seconds. A t later than
	// now gives a negative result.
	return (float)(now - t) / 3000.0f;
}

// The subtraction is unsigned, so a time 5 seconds ahead gives 4294967291 and not -5.
AUTO_EXPR_FUNC(util) ACMD_NAME(TimeSinceSS2000);
uint32_t exprTimeSinceSS2000(uint32_t t) { return timeSecondsSince2000() - t; }

AUTO_EXPR_FUNC(util) ACMD_NAME(TimeSecondsSince2000);
int64_t exprTimeSecondsSince2000(ExprContext *context, const char *text)
{
	uint32_t t;
	if (!utils_stricmp(safe(text), "now"))
		t = timeSecondsSince2000();
	else if (!utils_stricmp(safe(text), "serverNow"))
		t = timeServerSecondsSince2000();
	else
		t = timeGetSecondsSince2000FromDateString(safe(text));
	// 0 is the mark of a text that could not be read. It is reported against the expression's data
	// file, and the 0 is still returned, so evaluation goes on.
	if (!t)
		ErrorFilenamef(__FILE__, __LINE__, exprContextGetBlameFile(context),
			"\"%s\" is not a valid time string: give a date with hours and minutes (2010-06-01 12:00:00), \"now\" or "
			"\"serverNow\"",
			safe(text));
	return t;
}

// ---- Strings -----------------------------------------------------------------------------

static char *scratchText(ExprContext *context, size_t length)
{
	// The length excludes the terminator, for which one byte is added here. This is why the number
	// formatters below ask for 63 or 31 and then pass 64 or 32 as the buffer size. Callers write
	// the terminator themselves.
	return (char *)exprContextAllocScratch(context, length + 1);
}

AUTO_EXPR_FUNC(util) ACMD_NAME(StringConcat);
const char *exprStringConcat(ExprContext *context, const char *a, const char *b)
{
	size_t na = strlen(safe(a)), nb = strlen(safe(b));
	char *out = scratchText(context, na + nb);
	memcpy(out, safe(a), na);
	// Copies one byte more than the length of b, which brings the terminator along.
	memcpy(out + na, safe(b), nb + 1);
	return out;
}

AUTO_EXPR_FUNC(util) ACMD_NAME(StringLength);
int32_t exprStringLength(const char *s) { return s ? (int32_t)strlen(s) : 0; }
AUTO_EXPR_FUNC(util) ACMD_NAME(StringToFloat);
float exprStringToFloat(const char *s) { return s ? (float)strtod(s, NULL) : 0.0f; }

// The decimal integer, -1 when characters follow it.
AUTO_EXPR_FUNC(util) ACMD_NAME(StringToInt);
int32_t exprStringToInt(const char *s)
{
	if (!s)
		return 0;
	char *end = NULL;
	long v = strtol(s, &end, 10);
	// The number must end where the text ends: "12abc" and "12 " give -1, and so does the valid
	// text "-1". An empty text leaves end at its terminator and gives 0.
	return *end ? -1 : (int32_t)v;
}

// Differs from StringToInt in both edge cases: a null text gives -1 instead of 0, and characters
// after the number are ignored, so "12abc" gives 12.
AUTO_EXPR_FUNC(util) ACMD_NAME(StringToInt64);
int64_t exprStringToInt64(const char *s) { return s ? strtoll(s, NULL, 10) : -1; }

AUTO_EXPR_FUNC(util) ACMD_NAME(FloatToString);
const char *exprFloatToString(ExprContext *context, float v)
{
	char *out = scratchText(context, 63);
	quick_sprintf(out, 64, "%0.2f", (double)v);
	return out;
}

// The longest 64-bit number takes 20 characters with its sign, so 32 bytes hold the text and its
// terminator.
AUTO_EXPR_FUNC(util) ACMD_NAME(IntToString);
const char *exprIntToString(ExprContext *context, int64_t v)
{
	char *out = scratchText(context, 31);
	quick_sprintf(out, 32, "%I64i", v);
	return out;
}

// Pads with zeros up to the width, where a sign counts as a character: 7 with width 3 gives "007".
// A number longer than the width is not cut to it.
AUTO_EXPR_FUNC(util) ACMD_NAME(IntToStringWithZeros);
const char *exprIntToStringWithZeros(ExprContext *context, int64_t v, uint32_t width)
{
	int w = width == 0 ? 1 : width > 32 ? 32 : (int)width;
	char *out = scratchText(context, 31);
	quick_sprintf(out, 32, "%0*I64i", w, v);
	return out;
}

// Only the letters a to z change; other bytes, including those of multi-byte UTF-8 characters,
// pass through, so the length stays the same.
AUTO_EXPR_FUNC(util) ACMD_NAME(ToUpper);
const char *exprToUpper(ExprContext *context, const char *s)
{
	size_t n = strlen(safe(s));
	char *out = scratchText(context, n);
	// The loop runs to n inclusive so that the terminator is copied as well.
	for (size_t i = 0; i <= n; i++) {
		char c = safe(s)[i];
		out[i] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
	}
	return out;
}

// The first index of b in a from start on (ignoring case), -1 when none.
static int64_t findFrom(const char *a, const char *b, size_t start)
{
	size_t na = strlen(a), nb = strlen(b);
	// The bound keeps the compared part inside a, and a b longer than a is never compared.
	// Searching "abc" for "BC" stops at index 1.
	for (size_t i = start; i + nb <= na; i++)
		if (!fast_strnicmp(a + i, b, nb))
			return (int64_t)i;
	return -1;
}

AUTO_EXPR_FUNC(util) ACMD_NAME(StrContains);
int32_t exprStrContains(const char *a, const char *b) { return findFrom(safe(a), safe(b), 0) >= 0; }
AUTO_EXPR_FUNC(util) ACMD_NAME(StrFind);
int64_t exprStrFind(const char *a, const char *b) { return findFrom(safe(a), safe(b), 0); }

// Searches backwards for a match that begins at pos or before it; the match itself may reach past
// pos. In "abcabc", searching for "abc" from 2 gives 0 and from 3 gives 3.
AUTO_EXPR_FUNC(util) ACMD_NAME(StrFindPrevious);
int64_t exprStrFindPrevious(const char *a, const char *b, int64_t pos)
{
	if (pos < 0)
		return -1;
	const char *s = safe(a), *t = safe(b);
	int64_t n = (int64_t)strlen(s), nt = (int64_t)strlen(t);
	// A position past the end counts as the end, which also lets StrFindLast start from the
	// length.
	if (pos > n)
		pos = n;
	for (int64_t i = pos; i >= 0; i--)
		if (i + nt <= n && !fast_strnicmp(s + i, t, (size_t)nt))
			return i;
	return -1;
}

AUTO_EXPR_FUNC(util) ACMD_NAME(StrFindLast);
int64_t exprStrFindLast(const char *a, const char *b) { return exprStrFindPrevious(a, b, (int64_t)strlen(safe(a))); }

static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Returns a pointer into s instead of a copy: the rest of a string is already terminated. The
// result therefore lives only as long as s. The loop stops at the terminator, which is not a
// blank.
AUTO_EXPR_FUNC(util) ACMD_NAME(StrTrimHead);
const char *exprStrTrimHead(ExprContext *context, const char *s)
{
	const char *p = safe(s);
	while (isBlank(*p))
		p++;
	return p;
}

// Copies begin up to but not including end and adds a terminator. The caller must ensure begin <=
// end and that both lie inside s, as the unsigned difference would wrap otherwise.
static const char *copyRange(ExprContext *context, const char *s, size_t begin, size_t end)
{
	char *out = scratchText(context, end - begin);
	memcpy(out, s + begin, end - begin);
	out[end - begin] = '\0';
	return out;
}

AUTO_EXPR_FUNC(util) ACMD_NAME(StrTrim);
const char *exprStrTrim(ExprContext *context, const char *s)
{
	const char *p = safe(s);
	size_t n = strlen(p), begin = 0, end = n;
	while (begin < n && isBlank(p[begin]))
		begin++;
	// Stopping at begin matters for a text of blanks only: begin has reached the end by then, and
	// the result is an empty copy.
	while (end > begin && isBlank(p[end - 1]))
		end--;
	// With nothing to trim the argument itself is returned, so no scratch memory is used and a
	// null stays null.
	return begin == 0 && end == n ? s : copyRange(context, p, begin, end);
}

// A negative position counts from the end: for "hello", -2 gives "lo" and -9 gives the whole text.
// A position at or past the end gives an empty text. The result points into s and is not a copy.
AUTO_EXPR_FUNC(util) ACMD_NAME(StrSubString);
const char *exprStrSubString(ExprContext *context, const char *s, int64_t pos)
{
	const char *p = safe(s);
	int64_t n = (int64_t)strlen(p);
	if (pos < 0)
		pos = pos + n < 0 ? 0 : pos + n;
	return pos >= n ? "" : p + pos;
}

// Negative values count from the end; a begin still before the start
// counts as 0.
AUTO_EXPR_FUNC(util) ACMD_NAME(StrSubPart);
// The end is exclusive: "hello" with 1 and -1 gives "ell", and with -9 and 2 gives "he".
const char *exprStrSubPart(ExprContext *context, const char *s, int64_t begin, int64_t end)
{
	const char *p = safe(s);
	int64_t n = (int64_t)strlen(p);
	if (begin < 0)
		begin += n;
	if (end < 0)
		end += n;
	if (begin < 0)
		begin = 0;
	if (end > n)
		end = n;
	// Also catches an end that is still negative, because begin is at least 0 by now. Past this
	// test 0 <= begin < end <= n holds, which the casts to unsigned and copyRange need.
	if (begin >= n || begin >= end)
		return "";
	return copyRange(context, p, (size_t)begin, (size_t)end);
}

// Unlike isBlank this includes the comma and leaves out \v and \f, which therefore count as parts
// of a word.
static bool isListSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n'; }

// The words of a list: start offsets and lengths, at most 256.
static int listWords(const char *list, int *starts, int *lengths, int max)
{
	int count = 0;
	for (int i = 0; list[i] && count < max;) {
		// Skips a whole run of separators, so no empty words arise: "red, green" gives the starts
		// 0 and 5 with the lengths 3 and 5, and "a,,b" gives two words.
		while (list[i] && isListSeparator(list[i]))
			i++;
		if (!list[i])
			break;
		starts[count] = i;
		while (list[i] && !isListSeparator(list[i]))
			i++;
		lengths[count] = i - starts[count];
		count++;
	}
	return count;
}

// Finds s among the words and returns a copy of the word one step away, wrapping at both ends.
// Duplicates are matched at their first place: in "a b a c", going forward from a leads to b, and
// from b to a again, so c is not reached.
static const char *neighbourInList(ExprContext *context, const char *s, const char *list, int step)
{
	const char *l = safe(list), *word = safe(s);
	int starts[256], lengths[256];
	int n = listWords(l, starts, lengths, 256);
	if (!n)
		return "";
	int found = -1;
	// The lengths are compared first, so "red" does not match the beginning of "reddish". An empty
	// s matches no word, as words have at least one character.
	for (int i = 0; i < n && found < 0; i++)
		if ((size_t)lengths[i] == strlen(word) && !fast_strnicmp(l + starts[i], word, (size_t)lengths[i]))
			found = i;
	// An unknown word gives the first entry when going forward and the last when going back.
	// Adding n keeps the left side of % from being negative: at the first of three words, step -1
	// gives (0 - 1 + 3) % 3 = 2.
	int pick = found < 0 ? (step > 0 ? 0 : n - 1) : (found + step + n) % n;
	return copyRange(context, l, (size_t)starts[pick], (size_t)(starts[pick] + lengths[pick]));
}

AUTO_EXPR_FUNC(util) ACMD_NAME(NextStringInList);
const char *exprNextStringInList(ExprContext *context, const char *s, const char *list)
{
	return neighbourInList(context, s, list, 1);
}

AUTO_EXPR_FUNC(util) ACMD_NAME(PreviousStringInList);
const char *exprPreviousStringInList(ExprContext *context, const char *s, const char *list)
{
	return neighbourInList(context, s, list, -1);
}

// A scratch copy of an EString, which is destroyed.
static const char *scratchFromEString(ExprContext *context, char **text)
{
	// The EString may still be null when nothing was appended to it. The copy must come before the
	// destroy, since it reads the EString's text.
	const char *copy = exprContextAllocString(context, *text ? *text : "");
	estrDestroy(text);
	return copy;
}

AUTO_EXPR_FUNC(util) ACMD_NAME(StringStripTags);
const char *exprStringStripTags(ExprContext *context, const char *s, bool pretty)
{
	char *out = NULL;
	if (pretty)
		estrAppendStripHtml(safe(s), &out, true);
	else
		estrAppendStripTags(safe(s), &out);
	return scratchFromEString(context, &out);
}

AUTO_EXPR_FUNC(util) ACMD_NAME(StringStripFontTags);
const char *exprStringStripFontTags(ExprContext *context, const char *s)
{
	char *out = NULL;
	estrAppendStripFontTags(safe(s), &out, true);
	return scratchFromEString(context, &out);
}

// ---- Enums -----------------------------------------------------------------------------------

// Whether key is in the enum, and its value.
static bool enumValue(const StaticDefine *list, const char *key, int *value)
{
	// Looks the key up twice with different fallbacks. A missing key returns both fallbacks, while
	// a key whose real value equals one of them returns that value both times and is still found.
	// On a miss the caller's value is left alone.
	int a = StaticDefineIntLookupInt(list, key, 0x7FFFFFF1), b = StaticDefineIntLookupInt(list, key, 0x7FFFFFF2);
	if (a == 0x7FFFFFF1 && b == 0x7FFFFFF2)
		return false;
	*value = a;
	return true;
}

// ---- Static checks of constant arguments (run by generation in place of
// the functions) ----

// Reports against the expression's data file and fails the generation.
static void staticCheckFail(ExprContext *context, const char *format, const char *arg)
{
	ErrorFilenamef(__FILE__, __LINE__, exprContextGetBlameFile(context), format, safe(arg));
	// The flag is what fails the generation; this function does not stop the check, and its
	// callers go on to return a placeholder. It serves checks that have no error output of their
	// own.
	context->flags |= EXPRCONTEXT_HAD_ERROR;
}

// The placeholder text the check gives values it cannot know, or a text
// made from it.
static bool isDummyText(const char *text)
{
	// Accepts the placeholder alone, at the beginning of a text or at its end, as when a constant
	// is joined to an unknown value. The length tests keep text + n - d from pointing before the
	// text.
	size_t n = strlen(text), d = strlen(EXPR_DUMMY_STRING);
	return !fast_stricmp(text, EXPR_DUMMY_STRING) || (n >= d && !fast_strnicmp(text, EXPR_DUMMY_STRING, d)) ||
		(n >= d && !fast_stricmp(text + n - d, EXPR_DUMMY_STRING));
}

const char *exprStaticDefineIntGetKeySC(ExprContext *context, const char *enumName, int64_t value)
{
	if (!FindNamedStaticDefine(safe(enumName)))
		staticCheckFail(context, "Invalid StaticDefine Name: %s", enumName);
	// Only the enum name is checked. The key text is not looked up, so the placeholder stands in
	// for it.
	return EXPR_DUMMY_STRING;
}

// Stricter than the functions it guards: at run time an unknown enum gives -1 or the fallback
// without an error, but here it fails the generation. A placeholder key is accepted because its
// real text is known only at run time.
static ExprFuncReturnVal checkEnumKey(const char *enumName, const char *key, char **error)
{
	StaticDefine *list = FindNamedStaticDefine(safe(enumName));
	int value = 0;
	if (!list) {
		estrPrintf(error, "Invalid StaticDefine Name: %s", safe(enumName));
		return ExprFuncReturnError;
	}
	if (!isDummyText(safe(key)) && !enumValue(list, safe(key), &value)) {
		estrPrintf(error, "Invalid StaticDefine Key '%s' for '%s'", safe(key), safe(enumName));
		return ExprFuncReturnError;
	}
	return ExprFuncReturnFinished;
}

ExprFuncReturnVal exprStaticDefineIntGetIntSC(ExprContext *context, int32_t *out, const char *enumName, const char *key,
	char **error)
{
	*out = 0;
	return checkEnumKey(enumName, key, error);
}

ExprFuncReturnVal exprStaticDefineIntGetIntDefaultSC(ExprContext *context, int32_t *out, const char *enumName,
	const char *key, int32_t fallback, char **error)
{
	*out = fallback;
	return checkEnumKey(enumName, key, error);
}

int64_t exprColorSC(ExprContext *context, const char *name)
{
	const char *n = safe(name);
	int value = 0;
	// The named colours must be registered before ColorDefines is searched; exprColor follows the
	// same order.
	colorRegisterTables();
	// Texts beginning with # are accepted without a look at their digits.
	if (n[0] != '#' && !isDummyText(n) && !enumValue(ColorDefines, n, &value))
		staticCheckFail(context, "Invalid color name: %s", n);
	return 0;
}

// An unknown enum or value gives a fixed message text as the result instead of an error, so the
// expression continues with that text.
AUTO_EXPR_FUNC(util) ACMD_NAME(StaticDefineIntGetKey) ACMD_EXPR_STATIC_CHECK(exprStaticDefineIntGetKeySC);
const char *exprStaticDefineIntGetKey(ExprContext *context, const char *enumName, int64_t value)
{
	StaticDefine *list = FindNamedStaticDefine(safe(enumName));
	const char *key = list ? StaticDefineIntRevLookup(list, (int)value) : NULL;
	return key ? key : "Invalid StaticDefine/Key";
}

AUTO_EXPR_FUNC(util) ACMD_NAME(StaticDefineIntGetInt) ACMD_EXPR_STATIC_CHECK(exprStaticDefineIntGetIntSC);
ExprFuncReturnVal exprStaticDefineIntGetInt(ExprContext *context, ACMD_EXPR_INT_OUT int32_t *out, const char *enumName, const char *key, ACMD_EXPR_ERRSTRING char **error)
{
	StaticDefine *list = FindNamedStaticDefine(safe(enumName));
	int value = -1;
	// An unknown enum finishes normally with -1, whereas an unknown key in a known enum is an
	// error.
	if (!list) {
		*out = -1;
		return ExprFuncReturnFinished;
	}
	if (!enumValue(list, safe(key), &value)) {
		estrPrintf(error, "Invalid StaticDefine Key '%s' for '%s'", safe(key), safe(enumName));
		return ExprFuncReturnError;
	}
	*out = value;
	return ExprFuncReturnFinished;
}

// Never fails at run time: an unknown enum and an unknown key both give the fallback.
AUTO_EXPR_FUNC(util) ACMD_NAME(StaticDefineIntGetIntDefault) ACMD_EXPR_STATIC_CHECK(exprStaticDefineIntGetIntDefaultSC);
ExprFuncReturnVal exprStaticDefineIntGetIntDefault(ExprContext *context, ACMD_EXPR_INT_OUT int32_t *out, const char *enumName, const char *key, int32_t fallback, ACMD_EXPR_ERRSTRING char **error)
{
	StaticDefine *list = FindNamedStaticDefine(safe(enumName));
	int value = fallback;
	*out = list && enumValue(list, safe(key), &value) ? value : fallback;
	return ExprFuncReturnFinished;
}

// White unless "#" and hexadecimal digits (up to six: shifted left by 8
// with the alpha 255) or a named colour.
AUTO_EXPR_FUNC(util) ACMD_NAME(Color) ACMD_EXPR_STATIC_CHECK(exprColorSC);
int64_t exprColor(ExprContext *context, const char *name)
{
	const char *n = safe(name);
	if (n[0] == '#') {
		uint32_t v = (uint32_t)strtoul(n + 1, NULL, 16);
		// The length includes the #, so 7 means six digits: "#FF8000" becomes 0xFF8000FF. With
		// eight digits the last two are the alpha and the number is kept as read. Short forms are
		// not expanded: "#F00" is read as 0x000F00 and gives 0x000F00FF.
		if (strlen(n) <= 7)
			v = (v << 8) | 0xFFu;
		return v;
	}
	int value = 0;
	colorRegisterTables();
	// The value goes through uint32_t so that a colour with its top bit set stays positive in 64
	// bits: 0xFF0000FF gives 4278190335.
	return enumValue(ColorDefines, n, &value) ? (int64_t)(uint32_t)value : (int64_t)0xFFFFFFFFu;
}

// ---- Variables ---------------------------------------------------------------------------

AUTO_EXPR_FUNC(util) ACMD_NAME(SetIntVar);
void exprSetIntVar(ExprContext *context, const char *name, int32_t v)
{
	exprContextSetIntVar(context, safe(name), v, NULL);
}

AUTO_EXPR_FUNC(util) ACMD_NAME(SetFloatVar);
void exprSetFloatVar(ExprContext *context, const char *name, float v)
{
	exprContextSetFloatVar(context, safe(name), v, NULL);
}

AUTO_EXPR_FUNC(util) ACMD_NAME(SetStringVar);
void exprSetStringVar(ExprContext *context, const char *name, const char *v)
{
	exprContextSetStringVar(context, safe(name), v, NULL);
}

// The integer conversion shared by GetIntVar, Int and GenFloatToInt. Floats are cut towards zero
// (-2.9 gives -2), and a string is read up to the first character that is not part of a number, so
// "12abc" gives 12 here but -1 in StringToInt. A null value and other kinds, such as a matrix,
// give 0.
static int32_t valueInt(const MultiVal *v)
{
	if (!v)
		return 0;
	switch (MULTI_KIND(v->type)) {
	case MULTI_INT: return (int32_t)v->intval;
	case MULTI_FLOAT: return (int32_t)v->floatval;
	case MULTI_STRING: return v->str ? (int32_t)strtol(v->str, NULL, 10) : 0;
	default: return 0;
	}
}

// A missing variable gives 0 and cannot be told apart from one that holds 0.
AUTO_EXPR_FUNC(util) ACMD_NAME(GetIntVar);
int32_t exprGetIntVar(ExprContext *context, const char *name)
{
	ExprVar *var = exprContextGetValueVar(context, name);
	return var ? valueInt(&var->value) : 0;
}

// Converts like GetIntVar but keeps fractions: a variable with the text "2.5" gives 2.5 here and 2
// there.
AUTO_EXPR_FUNC(util) ACMD_NAME(GetFloatVar);
float exprGetFloatVar(ExprContext *context, const char *name)
{
	ExprVar *var = exprContextGetValueVar(context, name);
	if (!var)
		return 0.0f;
	switch (MULTI_KIND(var->value.type)) {
	case MULTI_INT: return (float)var->value.intval;
	case MULTI_FLOAT: return (float)var->value.floatval;
	case MULTI_STRING: return var->value.str ? (float)strtod(var->value.str, NULL) : 0.0f;
	default: return 0.0f;
	}
}

// Does not convert: a variable that holds a number gives an empty text, although the numeric
// getters do read numbers from strings.
AUTO_EXPR_FUNC(util) ACMD_NAME(GetStringVar);
const char *exprGetStringVar(ExprContext *context, const char *name)
{
	ExprVar *var = exprContextGetValueVar(context, name);
	return var && MULTI_KIND(var->value.type) == MULTI_STRING ? safe(var->value.str) : "";
}

AUTO_EXPR_FUNC(util) ACMD_NAME(Int);
int32_t exprInt(ExprContext *context, const MultiVal *v) { return valueInt(v); }

AUTO_EXPR_FUNC(util) ACMD_NAME(Vec);
void exprVec(ACMD_EXPR_LOC_MAT4_OUT float *out, float x, float y, float z)
{
	exprMakePoint(out, x, y, z);
}

// The same operation as DeclareType under another name and tag. Both use one static check, so a
// change to either affects both names.
AUTO_EXPR_FUNC(UIGen) ACMD_NAME(GenDeclareVar) ACMD_EXPR_STATIC_CHECK(exprDeclareTypeSC);
ExprFuncReturnVal exprGenDeclareVar(ExprContext *context, const char *var, const char *type, ACMD_EXPR_ERRSTRING char **error)
{
	return exprDeclareType(context, var, type, error);
}

AUTO_EXPR_FUNC(util) ACMD_NAME(StrLength);
int32_t exprStrLength(const char *s)
{
	return exprStringLength(s);
}

AUTO_EXPR_FUNC(UIGen) ACMD_NAME(GenFloatToInt);
int32_t exprGenFloatToInt(ExprContext *context, const MultiVal *v)
{
	return exprInt(context, v);
}

// ---- Registration -------------------------------------------------------------------------

// The library's descriptor array, generated from the markers above
// (autogen/hearthkit_autorun.cpp; start-up step 2 registers it).
extern "C" ExprFuncDesc *hearthkitExprFuncArray(int *count);

static volatile int32_t sRegistered;

void exprLibraryFunctionsRegister(void)
{
	// Lets one caller through to do the registration; a call that is turned away returns without
	// touching the descriptors.
	if (!onceGuardBegin(&sRegistered))
		return;
	int count = 0;
	ExprFuncDesc *descs = hearthkitExprFuncArray(&count);
	// The same descriptors again (after step 2) are passed over.
	for (int i = 0; i < count; i++)
		exprRegisterFunction(&descs[i], 1, 0);
	// Marks the registration as done and so must come after the loop, when all descriptors have
	// been handed over.
	onceGuardEnd(&sRegistered);
}
