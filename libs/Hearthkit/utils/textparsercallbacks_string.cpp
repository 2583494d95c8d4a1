// The value quoter, the angle types and three-float vectors.
#include "textparsercallbacks_string.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

#include "MultiVal.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "intrinsics.h"
#include "quat.h"
#include "rand.h"
#include "stringutil.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_helpers.h"
#include "textparserformat.h"
#include "textparseroutput.h"
#include "textutil.h"
#include "tokenstore.h"
#include "vecmath.h"

// ---- the value quoter ------------------------------------------------------------

// Indexed by the unsigned byte: bytes of 0x80 and more belong to no class.
static uint8_t s_escapeClass[256];     // line feed, carriage return, double quote
static uint8_t s_quoteClass[256];      // blank, tab, line feed, carriage return, ',', '|'
static uint8_t s_quoteFirstClass[256]; // '#', '/', '<' as the first character

void TextParserInitValueClasses(void)
{
	// The escape set is repeated as constants in stopBytes and isStopByte, which also stop at NUL.
	// A byte added here must be added there, and must stay below 0x23 for the 64-byte test in
	// copyToEscapeOrEnd; otherwise long texts would miss it.
	static const char escape[] = "\n\r\"";
	static const char quote[] = " \t\n\r,|";
	static const char first[] = "#/<";
	// The loops end at the terminator, so NUL belongs to no class and has to be tested separately
	// by the code that uses the tables.
	for (const char *c = escape; *c; c++)
		s_escapeClass[(uint8_t)*c] = 1;
	for (const char *c = quote; *c; c++)
		s_quoteClass[(uint8_t)*c] = 1;
	for (const char *c = first; *c; c++)
		s_quoteFirstClass[(uint8_t)*c] = 1;
}
AUTO_RUN_EARLY(TextParserInitValueClasses, 30);

// The bytes that stop a plain run: the escape class and the terminator.
static inline __m128i stopBytes(__m128i v)
{
	const __m128i lf = _mm_set1_epi8('\n');
	const __m128i cr = _mm_set1_epi8('\r');
	const __m128i dq = _mm_set1_epi8('"');
	return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
		_mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

static inline int isStopByte(char c) { return c == 0 || c == '\n' || c == '\r' || c == '"'; }

// The first line feed, carriage return, double quote or NUL from p on,
// sixteen bytes at a time. Loads are aligned, so no load crosses into a
// page the text does not touch.
static const char *scanToEscapeOrEnd(const char *p)
{
	// Loading starts at the 16-byte boundary at or before p. With p five bytes into a block, skip
	// is 0xFFFF shifted left by 5, which masks out hits in the five bytes that precede the text.
	uintptr_t misalign = (uintptr_t)p & 15;
	const char *block = p - misalign;
	uint32_t skip = 0xFFFFu << misalign;
	for (;;) {
		__m128i v = _mm_load_si128((const __m128i *)block);
		uint32_t mask = (uint32_t)_mm_movemask_epi8(stopBytes(v)) & skip;
		if (mask)
			return block + hkCtzNonZero32(mask);
		block += 16;
		// Later blocks lie wholly within the scan, so all sixteen bits count.
		skip = 0xFFFFu;
	}
}

// Copies src to dst up to the first stop byte (not copied) or max bytes;
// returns the bytes copied. Loads are aligned (nothing is read past the
// text's last block); stores stay within dst[0, max).
static size_t copyToEscapeOrEnd(char *dst, const char *src, size_t max)
{
	size_t i = 0;
	// Bytes are copied singly until the source is aligned, as the block loops below use aligned
	// loads. The destination may have any alignment and gets unaligned stores.
	while (i < max && ((uintptr_t)(src + i) & 15)) {
		if (isStopByte(src[i]))
			return i;
		dst[i] = src[i];
		i++;
	}
	// 64 bytes a round. Every stop byte is below 0x23: when the smallest byte
	// of the four blocks is not, they are copied as they are; otherwise each
	// block is tested exactly.
	const __m128i above = _mm_set1_epi8(0x23);
	while (i + 64 <= max) {
		__m128i a = _mm_load_si128((const __m128i *)(src + i));
		__m128i b = _mm_load_si128((const __m128i *)(src + i + 16));
		__m128i c = _mm_load_si128((const __m128i *)(src + i + 32));
		__m128i d = _mm_load_si128((const __m128i *)(src + i + 48));
		__m128i m = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
		// max(m, 0x23) equals m only where m is at least 0x23, so a full mask means none of the 64
		// bytes can be a stop byte. Blank (0x20) and '!' (0x21) fail this test too, which costs
		// time but not correctness, since the exact test follows.
		if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(m, above), m)) == 0xFFFF) {
			_mm_storeu_si128((__m128i *)(dst + i), a);
			_mm_storeu_si128((__m128i *)(dst + i + 16), b);
			_mm_storeu_si128((__m128i *)(dst + i + 32), c);
			_mm_storeu_si128((__m128i *)(dst + i + 48), d);
			i += 64;
			continue;
		}
		// The loop header itself advances i, so four blocks without a stop byte leave i 64 further
		// on, ready for the next round.
		for (int k = 0; k < 4; k++, i += 16) {
			__m128i v = _mm_load_si128((const __m128i *)(src + i));
			uint32_t mask = (uint32_t)_mm_movemask_epi8(stopBytes(v));
			if (mask) {
				uint32_t n = hkCtzNonZero32(mask);
				// The lowest set bit is the position of the first stop byte: a mask of 0x0048
				// gives n = 3, so three bytes are copied and the fourth is left for the caller to
				// inspect at src[i + n].
				memcpy(dst + i, src + i, n);
				return i + n;
			}
			_mm_storeu_si128((__m128i *)(dst + i), v);
		}
	}
	while (i + 16 <= max) {
		__m128i v = _mm_load_si128((const __m128i *)(src + i));
		uint32_t mask = (uint32_t)_mm_movemask_epi8(stopBytes(v));
		if (mask) {
			uint32_t n = hkCtzNonZero32(mask);
			memcpy(dst + i, src + i, n);
			return i + n;
		}
		_mm_storeu_si128((__m128i *)(dst + i), v);
		i += 16;
	}
	// Fewer than sixteen bytes of room remain, so a whole-block store could pass dst + max; the
	// rest goes byte by byte.
	while (i < max && !isStopByte(src[i])) {
		dst[i] = src[i];
		i++;
	}
	return i;
}

// Classifies the first VALUE_QUOTE_LENGTH bytes: the form, and in *scanned
// the bytes looked at (the length when the text ends before the limit).
static ValueQuoteForm classifyHead(const uint8_t *p, size_t *scanned)
{
	// An empty text must be quoted, or nothing would be written for it and a reader could not see
	// the value.
	int quote = p[0] == 0 || s_quoteFirstClass[p[0]];
	size_t i = 0;
	for (; i < VALUE_QUOTE_LENGTH && p[i]; i++) {
		// Escaping outranks quoting, so the first such byte settles the form. *scanned then points
		// at that byte, and callers measure the rest from there instead of from the start.
		if (s_escapeClass[p[i]]) {
			*scanned = i;
			return VALUE_ESCAPED;
		}
		quote |= s_quoteClass[p[i]];
	}
	*scanned = i;
	// Reaching the limit gives the quoted form whatever the bytes were, so a bare value is always
	// non-empty and shorter than VALUE_QUOTE_LENGTH.
	return (quote || i == VALUE_QUOTE_LENGTH) ? VALUE_QUOTED : VALUE_BARE;
}

ValueQuoteForm TextParserValueForm(const char *text, size_t *lengthOut)
{
	if (!text)
		text = "";
	size_t i;
	ValueQuoteForm form = classifyHead((const uint8_t *)text, &i);
	if (form == VALUE_ESCAPED) {
		if (lengthOut)
			*lengthOut = i + strlen(text + i);
		return form;
	}
	// The head alone does not settle a text that fills the limit: a line feed, carriage return or
	// double quote further on still turns it into the escaped form.
	if (i == VALUE_QUOTE_LENGTH) {
		for (;;) {
			const char *stop = scanToEscapeOrEnd(text + i);
			i = (size_t)(stop - text);
			if (!*stop)
				break;
			if (s_escapeClass[(uint8_t)*stop]) {
				if (lengthOut)
					*lengthOut = i + strlen(stop);
				return VALUE_ESCAPED;
			}
			i++; // a class byte before the tables were filled
		}
	}
	if (lengthOut)
		*lengthOut = i;
	return form;
}

// ---- EString output --------------------------------------------------------------

// Room for need more bytes (and the terminator) at the end of *h.
static inline char *estrRoom(char **h, size_t need, const char *file, int line)
{
	uint32_t len = estrLength(h);
	// Equality also grows the buffer, which leaves a byte for the terminator. With a length of 10
	// in a 16-byte buffer, 5 more bytes fit, while 6 force a reserve.
	if (!*h || estrHdrBufferLength(*h) - len <= need)
		estrReserveCapacity_dbg(h, len + (uint32_t)need, file, line);
	// The pointer is taken after the reserve, which may move the buffer; it is good only until the
	// next growth.
	return *h + len;
}

// Ends the text at end (inside *h's buffer).
static inline void estrCommit(char **h, char *end)
{
	// The text is written straight into the buffer, so the length in the header is stale until
	// this runs. end must lie inside the current buffer with one byte left for the terminator.
	uint32_t n = (uint32_t)(end - *h);
	*end = 0;
	estrHdrSetStringLength(*h, n);
}

static char *putNewline(char *dst, int newline)
{
	if (newline) {
		dst[0] = '\r';
		dst[1] = '\n';
		dst += 2;
	}
	return dst;
}

static void appendEscaped(char **h, const char *text, size_t len, int newline, const char *file, int line)
{
	// Space is reserved up front because TokenizerEscapeString writes directly into the buffer.
	// Ten bytes of text reserve 27, of which the last 2 are for the line end.
	char *dst = estrRoom(h, len * 2 + 5 + 2, file, line);
	dst += TokenizerEscapeString(dst, text, (int)len);
	estrCommit(h, putNewline(dst, newline));
}

// Texts past the quote limit are copied while they are scanned, into the
// free room of the EString (grown by its own length, at least 64 KiB, when
// little is left); the copy is dropped for the escaped form when a stop
// byte other than NUL turns up.
#define QUOTE_COPY_MIN_ROOM 4096u
#define QUOTE_COPY_GROWTH (64u * 1024u)

static void appendLong(char **h, const char *text, int newline, const char *file, int line)
{
	// Remembering where this value starts allows the partial copy to be cut off again without
	// disturbing text that was already in the EString.
	uint32_t start = estrLength(h);
	char *dst = estrRoom(h, VALUE_QUOTE_LENGTH + 1, file, line);
	*dst++ = '"';
	memcpy(dst, text, VALUE_QUOTE_LENGTH);
	dst += VALUE_QUOTE_LENGTH;
	const char *p = text + VALUE_QUOTE_LENGTH;
	for (;;) {
		estrCommit(h, dst);
		uint32_t len = estrHdrStringLength(*h);
		// Keep 3 bytes for the closing quote and the line end.
		size_t room = estrHdrBufferLength(*h) - len - 1 - 3;
		if (room < QUOTE_COPY_MIN_ROOM) {
			uint32_t grow = len > QUOTE_COPY_GROWTH ? len : QUOTE_COPY_GROWTH;
			estrReserveCapacity_dbg(h, len + grow, file, line);
			room = estrHdrBufferLength(*h) - len - 1 - 3;
		}
		// Growth may have moved the buffer, so dst is rebuilt from *h and the length committed at
		// the top of the loop.
		dst = *h + len;
		size_t n = copyToEscapeOrEnd(dst, p, room);
		dst += n;
		p += n;
		// The copy ended because the room was used up, not because of a stop byte, so *p says
		// nothing yet; go round and continue from it.
		if (n == room)
			continue;
		if (!*p)
			break;
		if (s_escapeClass[(uint8_t)*p]) {
			// Cutting back to start removes the opening quote and everything copied since; the
			// escaped form is then built from the whole text again.
			estrCommit(h, *h + start);
			appendEscaped(h, text, (size_t)(p - text) + strlen(p), newline, file, line);
			return;
		}
		*dst++ = *p++; // a stop byte of no class: tables not filled yet
	}
	*dst++ = '"';
	estrCommit(h, putNewline(dst, newline));
}

static void appendQuotedValue(char **h, const char *text, int quoteParens, int newline, const char *file, int line)
{
	if (!text)
		text = "";
	size_t len;
	ValueQuoteForm form = classifyHead((const uint8_t *)text, &len);
	if (form == VALUE_ESCAPED) {
		appendEscaped(h, text, len + strlen(text + len), newline, file, line);
		return;
	}
	// Only texts that fill the limit without an escape byte get here, which is the state
	// appendLong expects: it copies the first VALUE_QUOTE_LENGTH bytes without testing them.
	if (len == VALUE_QUOTE_LENGTH) {
		appendLong(h, text, newline, file, line);
		return;
	}
	// Parentheses matter only to callers that ask for it: f(x) stays bare with quoteParens 0 and
	// gets quotes with 1.
	if (form == VALUE_BARE && quoteParens && (memchr(text, '(', len) || memchr(text, ')', len)))
		form = VALUE_QUOTED;
	// The 4 extra bytes cover two quotes and the CR LF; estrRoom adds the terminator's byte
	// itself.
	char *dst = estrRoom(h, len + 4, file, line);
	if (form == VALUE_QUOTED)
		*dst++ = '"';
	memcpy(dst, text, len);
	dst += len;
	if (form == VALUE_QUOTED)
		*dst++ = '"';
	estrCommit(h, putNewline(dst, newline));
}

void estrAppendQuotedValueEx_dbg(char **estr, const char *text, int quoteParens, int newline, const char *file,
	int line)
{
	appendQuotedValue(estr, text, quoteParens, newline, file, line);
}

void WriteQuotedValue(FileWrapper *out, const char *text, int newline)
{
	char *buf = NULL;
	estrStackCreate(&buf, 512);
	// The value is assembled in memory and written with one call. Parentheses do not cause quoting
	// on this path.
	appendQuotedValue(&buf, text, 0, newline, __FILE__, __LINE__);
	x_fwrite(buf, 1, estrLength(&buf), out);
	estrDestroy(&buf);
}

// ---- angles ----------------------------------------------------------------------

float AngleDegToRad(float degrees)
{
	float t = degrees * 3.1415927f;
	return t * 0.0055555557f;
}

float AngleRadToDeg(float radians)
{
	float t = radians * 180.0f;
	return t * 0.31830987f;
}

static int rowIsZero(const float *row) { return row[0] == 0.0f && row[1] == 0.0f && row[2] == 0.0f; }

void MatPyrGetAngles(const float *matrix, float pyr[3])
{
	// A zero row has no direction, so no rotation can be read from the matrix. Zero-filled struct
	// memory therefore reads as three zero angles.
	if (rowIsZero(matrix) || rowIsZero(matrix + 3) || rowIsZero(matrix + 6)) {
		pyr[0] = pyr[1] = pyr[2] = 0.0f;
		return;
	}
	Mat3 m;
	memcpy(m, matrix, sizeof(m));
	getMat3PYR(m, pyr);
}

void MatPyrSetAngles(float *matrix, const float pyr[3])
{
	Mat3 m;
	createMat3FromPYR(m, pyr);
	// Only the rotation part is written: in a twelve-float column the last three floats keep their
	// values.
	memcpy(matrix, m, sizeof(m));
}

// The floats of an angle column at element 0 of its fixed array.
static float *angleFloats(ParseTable *tpi, int column, const void *structptr)
{
	return (float *)((char *)structptr + tpi[column].storeoffset);
}

// ---- QUATPYR ---------------------------------------------------------------------

void quatpyr_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{
	(void)index;
	const float *qa = angleFloats(tpi, column, a);
	const float *qb = angleFloats(tpi, column, b);
	float *r = angleFloats(tpi, column, result);
	float dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
	float wa = 1.0f - t;
	// q and -q are the same rotation. A negative dot product means the two lie on opposite sides,
	// so b is negated to blend along the shorter way: with t = 0.25 the weights become 0.75 and
	// -0.25.
	float wb = dot < 0.0f ? -t : t;
	float q[4];
	for (int i = 0; i < 4; i++)
		q[i] = wa * qa[i] + wb * qb[i];
	// A weighted sum of unit quaternions is shorter than one, so it is scaled back to unit length.
	// A sum of length zero cannot be scaled and becomes (1, 0, 0, 0).
	float len = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
	if (len > 0.0f) {
		float inv = 1.0f / len;
		for (int i = 0; i < 4; i++)
			q[i] *= inv;
	} else {
		q[0] = 1.0f;
	}
	// The result is stored only after both inputs have been read, so it may be the same struct as
	// a or b.
	memcpy(r, q, sizeof(q));
}

void quatpyr_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float dt)
{
	(void)index;
	const float *qa = angleFloats(tpi, column, a);
	const float *qb = angleFloats(tpi, column, b);
	float *r = angleFloats(tpi, column, result);
	Quat inv, delta;
	Vec3 axis;
	float angle;
	quatInverse(qa, inv);
	quatMultiply(qb, inv, delta);
	quatToAxisAngle(delta, axis, &angle);
	// The four floats of a rate are not a quaternion: they hold the rotation axis and, last, the
	// angle per unit of time, which is how quatpyr_integrate reads them. dt must not be zero.
	r[0] = axis[0];
	r[1] = axis[1];
	r[2] = axis[2];
	r[3] = angle / dt;
}

void quatpyr_integrate(ParseTable *tpi, int column, const void *value, const void *rate, void *result, int index,
	float t)
{
	(void)index;
	const float *q = angleFloats(tpi, column, value);
	const float *rt = angleFloats(tpi, column, rate);
	float *r = angleFloats(tpi, column, result);
	Quat out;
	// A rate without a positive angle, such as a zero-filled one, has no usable axis, so the value
	// passes through unchanged.
	if (rt[3] > 0.0f) {
		Quat step;
		axisAngleToQuat(rt, rt[3] * t, step);
		quatMultiply(q, step, out);
	} else {
		memcpy(out, q, sizeof(out));
	}
	memcpy(r, out, sizeof(out));
}

// A fraction in [-1, 1): a draw read as signed, times 2^-31.
static float signedFraction(uint32_t *seed)
{
	// The cast to signed puts half of the draws below zero: 0xC0000000 becomes -1073741824 and
	// gives -0.5.
	return (float)(int32_t)randomU32Seeded(seed, RandType_Table) * (1.0f / 2147483648.0f);
}

// value = value ⊗ the quaternion of three angles in degrees.
static void quatMultiplyByDegrees(float *value, float p, float y, float r)
{
	Vec3 pyr = {AngleDegToRad(p), AngleDegToRad(y), AngleDegToRad(r)};
	Quat rot, out;
	PYRToQuat(pyr, rot);
	quatMultiply(value, rot, out);
	memcpy(value, out, sizeof(out));
}

void quatpyr_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed)
{
	(void)index;
	float *q = angleFloats(tpi, column, dest);
	// Angles the caller did not supply stay 0, so a single value turns about the first angle only.
	float v[3] = {0, 0, 0};
	for (int i = 0; i < 3 && i < count; i++)
		v[i] = values[i];
	switch (op) {
	case 1: {
		// The draws are separate statements because C++ does not fix the order in which call
		// arguments are evaluated; this way a given seed always pairs the same draw with the same
		// angle.
		float r0 = signedFraction(seed);
		float r1 = signedFraction(seed);
		float r2 = signedFraction(seed);
		quatMultiplyByDegrees(q, v[0] * r0, v[1] * r1, v[2] * r2);
		break;
	}
	case 4:
		if (src) {
			Quat out;
			quatMultiply(q, angleFloats(tpi, column, src), out);
			memcpy(q, out, sizeof(out));
		}
		break;
	// Adding, and min and max below, are reported and leave the rotation as it was.
	case 5: Errorf(1, __FILE__, __LINE__, "You can't add rotations, maybe you mean multiply?"); break;
	case 6: quatMultiplyByDegrees(q, v[0], v[1], v[2]); break;
	case 7: Errorf(1, __FILE__, __LINE__, "You can't get the min of a rotation, maybe you mean multiply?"); break;
	case 8: Errorf(1, __FILE__, __LINE__, "You can't get the max of a rotation, maybe you mean multiply?"); break;
	default: break;
	}
}

// ---- MATPYR ------------------------------------------------------------------------

void matpyr_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{
	(void)index;
	float pa[3], pb[3], pr[3];
	MatPyrGetAngles(angleFloats(tpi, column, a), pa);
	MatPyrGetAngles(angleFloats(tpi, column, b), pb);
	// Each angle is blended on its own: 10 and 30 degrees at t = 0.25 give 15.
	for (int i = 0; i < 3; i++)
		pr[i] = (1.0f - t) * pa[i] + t * pb[i];
	MatPyrSetAngles(angleFloats(tpi, column, result), pr);
}

void matpyr_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float dt)
{
	(void)index;
	float pa[3], pb[3], pr[3];
	MatPyrGetAngles(angleFloats(tpi, column, a), pa);
	MatPyrGetAngles(angleFloats(tpi, column, b), pb);
	float inv = 1.0f / dt;
	for (int i = 0; i < 3; i++)
		pr[i] = (pb[i] - pa[i]) * inv;
	// The rate is stored in the same matrix form as a value, and matpyr_integrate turns it back
	// into angles before scaling by t.
	MatPyrSetAngles(angleFloats(tpi, column, result), pr);
}

void matpyr_integrate(ParseTable *tpi, int column, const void *value, const void *rate, void *result, int index,
	float t)
{
	(void)index;
	float pv[3], pr[3], out[3];
	MatPyrGetAngles(angleFloats(tpi, column, value), pv);
	MatPyrGetAngles(angleFloats(tpi, column, rate), pr);
	for (int i = 0; i < 3; i++)
		out[i] = pv[i] + pr[i] * t;
	MatPyrSetAngles(angleFloats(tpi, column, result), out);
}

// The floats a MATPYR column holds, at most the twelve of a MAT value.
static int matpyrFloatCount(ParseTable *tpi, int column)
{
	intptr_t n = tpi[column].param;
	// The upper limit keeps the copy in matpyr_tomultival inside its Mat4, and a negative param
	// counts as no floats.
	return n < 0 ? 0 : n > 12 ? 12 : (int)n;
}

int matpyr_tomultival(ParseTable *tpi, int column, void *structptr, int index, MultiVal *out, int duplicate, int dummy)
{
	(void)index;
	if (dummy)
		HK_CHECK(!duplicate, "!bDuplicateData", "dummyOnNULL and bDuplicateData are currently not compatible");
	if (!structptr) {
		if (!dummy)
			return 0;
		MultiValSetDummy(out, MULTI_MAT4);
		return 1;
	}
	float *floats = angleFloats(tpi, column, structptr);
	int n = matpyrFloatCount(tpi, column);
	// Only a full twelve-float column can be passed on directly; a shorter one would be read past
	// its end as a Mat4.
	if (!duplicate && n == 12) {
		MultiValSetMat4Ref(out, floats);
		return 1;
	}
	// Floats the column lacks keep these defaults: a nine-float column replaces the three rotation
	// rows and leaves the last row at zero.
	Mat4 m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
	memcpy(m, floats, (size_t)n * sizeof(float));
	MultiValSetMat4(out, &m[0][0]);
	return 1;
}

int matpyr_frommultival(ParseTable *tpi, int column, void *structptr, int index, const MultiVal *in)
{
	(void)index;
	uint8_t ok = 0;
	float *m = MultiValGetMat4(in, &ok);
	if (!ok || !m)
		return 0;
	// The column's own size limits the copy, so a nine-float column takes the rotation and ignores
	// the last row.
	memcpy(angleFloats(tpi, column, structptr), m, (size_t)matpyrFloatCount(tpi, column) * sizeof(float));
	return 1;
}

// ---- three-float vectors -----------------------------------------------------------

// The offset of length len at polar angle acos(c) and azimuth az.
static void addSphericalOffset(float *v, float len, float cosPolar, float az)
{
	// The polar axis is Y: a cosine of 1 moves v straight up by len. acosf needs an argument
	// within [-1, 1], so callers must keep the spread in p[1] within 180.
	float polar = acosf(cosPolar);
	float sp = sinf(polar);
	v[0] += sinf(az) * len * sp;
	v[1] += cosf(polar) * len;
	v[2] += cosf(az) * len * sp;
}

void vec3_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op, const float *values,
	int count, uint32_t *seed)
{
	float *v = angleFloats(tpi, column, dest);
	float p[3] = {0, 0, 0};
	for (int i = 0; i < 3 && i < count; i++)
		p[i] = values[i];
	if (op == 2) {
		// The factor keeps u1 below 1 even for the largest draw.
		float u1 = (float)randomU32Seeded(seed, RandType_Table) * (0.999999f * (1.0f / 4294967296.0f));
		float u2 = signedFraction(seed);
		float u3 = signedFraction(seed);
		// The cube root spreads points evenly through the volume; a plain fraction would crowd
		// them near the centre. A u1 of 0.125 gives half the radius p[2].
		float len = p[2] * cbrtf(u1);
		addSphericalOffset(v, len, u2 * p[1] / 180.0f, AngleDegToRad(u3 * p[0]));
		return;
	}
	if (op == 3) {
		float u = signedFraction(seed);
		float u2 = signedFraction(seed);
		// The distance is always p[2], so points lie on the sphere's surface. The draw scales the
		// cosine, not the angle, which spreads them evenly over the area: u = 0.5 with p[1] = 90
		// gives a cosine of 0.25, about 75.5 degrees from the axis.
		addSphericalOffset(v, p[2], u * p[1] / 180.0f, AngleDegToRad(u2 * p[0]));
		return;
	}
	applydynop_f each = g_tokentable[TOK_F32_X].applydynop;
	if (!each)
		return;
	// With three or more values each component gets its own; with fewer, all three components
	// receive the same list and count.
	for (int i = 0; i < 3; i++)
		each(tpi, column, dest, src, index + i, op, count >= 3 ? values + i : values, count >= 3 ? 1 : count, seed);
}

// ---- TIMESTAMP, LINENUM, BOOL, BOOLFLAG ----------------------------------------------

void timestamp_preparse(ParseTable *tpi, int column, void *structptr, Tokenizer *tok)
{
	TokenStoreSetInt(tpi, column, structptr, 0, (int)fileLastChanged(TokenizerGetFileName(tok), 0), NULL, NULL);
}

void timestamp_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file, int timestamp,
	int line)
{
	(void)file, (void)line;
	// There is no tokenizer here to name a file, so the time recorded earlier is passed in and
	// stored as it is.
	TokenStoreSetInt(tpi, column, structptr, index, timestamp, NULL, NULL);
}

void linenum_preparse(ParseTable *tpi, int column, void *structptr, Tokenizer *tok)
{
	TokenStoreSetInt(tpi, column, structptr, 0, TokenizerGetCurLine(tok), NULL, NULL);
}

void linenum_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file, int timestamp,
	int line)
{
	(void)file, (void)timestamp;
	TokenStoreSetInt(tpi, column, structptr, index, line, NULL, NULL);
}

int bool_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status)
{
	(void)ptcc;
	const char *token = ReadParamTokenOrInt(tok, status);
	if (!token)
		return 0;
	// The sentinel is recognised by its address, not its text: it means the tokenizer already
	// holds the number. Any other token still has to be converted.
	int value = token == g_TokenizerIntSentinel ? TokenizerGetIntValue(tok) : ParseIntParam(tok, token, status);
	if (value != 0 && value != 1) {
		TokenizerErrorf(tok, __FILE__, __LINE__, "Bool parameter should be 0 or 1");
		// A status that is already zero or negative is kept. The field itself is still written,
		// with 0, after a bad value such as 2.
		if (status && *status > 0)
			*status = 0;
		value = 0;
	}
	TokenStoreSetU8(tpi, column, structptr, index, (uint8_t)value, status, tok);
	return 0;
}

int boolflag_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	// No token is read: the field's name appearing in the text is what sets the flag.
	TokenStoreSetU8(tpi, column, structptr, index, 1, status, tok);
	return 0;
}

// ---- QUATPYR, MATPYR text ------------------------------------------------------------

int quatpyr_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc, (void)index;
	const char *token = ReadParamToken(tok, status);
	if (!token)
		return 0;
	float *q = angleFloats(tpi, column, structptr);
	// The keyword selects four raw components, the form quatpyr_writetext produces. They go
	// straight into the field, so a text that breaks off leaves those already read in place.
	if (!utils_stricmp(token, "quat4")) {
		for (int i = 0; i < 4; i++) {
			token = ReadParamToken(tok, status);
			if (!token)
				return 0;
			q[i] = ParseFloatParam(tok, token, status);
		}
		return 0;
	}
	Vec3 pyr;
	// Without the keyword, the token already read is the first angle, hence the loop from 1. The
	// field is written only once all three angles are there.
	pyr[0] = ParseFloatParam(tok, token, status);
	for (int i = 1; i < 3; i++) {
		token = ReadParamToken(tok, status);
		if (!token)
			return 0;
		pyr[i] = ParseFloatParam(tok, token, status);
	}
	for (int i = 0; i < 3; i++)
		pyr[i] = AngleDegToRad(pyr[i]);
	PYRToQuat(pyr, q);
	return 0;
}

// name (when shown), lead, the floats separated by ", ", the line end after
// the last when the name is shown.
static void writeFloats(FileWrapper *out, ParseTable *tpi, int column, int showname, int level, const char *lead,
	const float *values, int n)
{
	if (showname) {
		const char *field = tpi[column].name;
		WriteTextIndented(level + 1, out, field, (int)strlen(field), 0);
	}
	ParserOutputWrite(out, lead, strlen(lead));
	for (int i = 0; i < n; i++) {
		if (i)
			ParserOutputWrite(out, ", ", 2);
		// Only the last float ends the line, and only when the name is shown; otherwise the caller
		// continues on the same line.
		ParserWriteFloatValue(out, values[i], 0, showname && i == n - 1, (const StaticDefine *)tpi[column].subtable);
	}
}

int quatpyr_writetext(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)index, (void)inheritance, (void)flags, (void)include, (void)exclude, (void)filter, (void)filterData;
	writeFloats(out, tpi, column, showname, level, " quat4 ", angleFloats(tpi, column, structptr), 4);
	return 1;
}

int matpyr_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status)
{
	(void)ptcc, (void)index;
	float pyr[3];
	for (int i = 0; i < 3; i++) {
		const char *token = ReadParamToken(tok, status);
		if (!token)
			return 0;
		pyr[i] = AngleDegToRad(ParseFloatParam(tok, token, status));
	}
	// The angles are collected first, so a missing token leaves the matrix as it was.
	MatPyrSetAngles(angleFloats(tpi, column, structptr), pyr);
	return 0;
}

int matpyr_writetext(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)index, (void)inheritance, (void)flags, (void)include, (void)exclude, (void)filter, (void)filterData;
	float pyr[3];
	MatPyrGetAngles(angleFloats(tpi, column, structptr), pyr);
	// The text form is in degrees, which matpyr_parse converts back to radians.
	for (int i = 0; i < 3; i++)
		pyr[i] = AngleRadToDeg(pyr[i]);
	writeFloats(out, tpi, column, showname, level, " ", pyr, 3);
	return 1;
}

// One angle pair of matpyr_compare.
static int compareAngle(float l, float r, int rounding)
{
	if (l == 0.0f)
		l = 0.0f; // -0 counts as 0
	if (r == 0.0f)
		r = 0.0f;
	// A column with a precision compares whole steps and skips the tolerances below. The result is
	// then the step difference, of which only the sign and zero matter to a comparison.
	if (rounding)
		return FloatToSteps(l, rounding) - FloatToSteps(r, rounding);
	if (l == r)
		return 0;
	int equal;
	if (l == 0.0f || r == 0.0f)
		equal = fabsf(l == 0.0f ? r : l) < 0.01f;
	else if ((l < 0.0f) == (r < 0.0f)) {
		// Angles of the same sign are equal within about one percent: 1.0 against 1.005 gives
		// about -0.005 and is equal, 1.0 against 1.02 gives about -0.02 and yields -1.
		float q = l / r - 1.0f;
		equal = q > -0.01f && q < 0.01f;
	} else
		equal = 0;
	if (equal)
		return 0;
	return l < r ? -1 : 1;
}

int matpyr_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)index, (void)flags, (void)include, (void)exclude;
	// A missing left struct compares as three zero angles; the right one is read without a test
	// and must be present.
	float pl[3] = {0, 0, 0}, pr[3];
	if (lhs)
		MatPyrGetAngles(angleFloats(tpi, column, lhs), pl);
	MatPyrGetAngles(angleFloats(tpi, column, rhs), pr);
	int rounding = TOK_GET_PRECISION(tpi[column].type);
	// The first angle that differs decides, so the order of the angles is also their weight in
	// sorting.
	for (int i = 0; i < 3; i++) {
		int c = compareAngle(pl[i], pr[i], rounding);
		if (c)
			return c;
	}
	return 0;
}

// ---- STRUCT --------------------------------------------------------------------------

int struct_tomultival(ParseTable *tpi, int column, void *structptr, int index, MultiVal *out, int bDuplicateData,
	int dummyOnNULL)
{
	if (!structptr) {
		if (!dummyOnNULL)
			return 0;
		MultiValSetDummy(out, MULTI_NP_POINTER);
		return 1;
	}
	// This level has only a pointer and no way to copy what it refers to, so a request for a
	// duplicate is refused and out is not set.
	if (bDuplicateData) {
		devassertmsg(!bDuplicateData, "pointer types cannot be copied into MultiVals at this level");
		return 0;
	}
	// The MultiVal gets the pointer itself, so it must not be used after the struct is released.
	MultiValSetPointer(out, TokenStoreGetPointer(tpi, column, structptr, index, NULL));
	return 1;
}
