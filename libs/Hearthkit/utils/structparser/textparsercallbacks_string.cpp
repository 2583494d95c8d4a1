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
#include "sharedmemory.h"
#include "stringutil.h"
#include "structdiffop.h"
#include "structmemory.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparser.h"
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
static int s_classesFilled;            // the block classifier tests the same bytes

// Entries are only ever set to 1, so a second run changes nothing; that matters because
// classifyHead may call this before the start-up run does. The byte sets are also spelled out in
// stopBytes, isStopByte, quoteBytes and classifyHeadBlocks. A byte added to one place alone would
// make the classifier and the copy loops disagree about where a text must be escaped or quoted.
void TextParserInitValueClasses(void)
{
	static const char escape[] = "\n\r\"";
	static const char quote[] = " \t\n\r,|";
	static const char first[] = "#/<";
	// The loops end at the literal's terminator, so NUL gets no class in the tables. The scanners
	// test for it separately.
	for (const char *c = escape; *c; c++)
		s_escapeClass[(uint8_t)*c] = 1;
	for (const char *c = quote; *c; c++)
		s_quoteClass[(uint8_t)*c] = 1;
	for (const char *c = first; *c; c++)
		s_quoteFirstClass[(uint8_t)*c] = 1;
	// Set after the tables are filled, since classifyHead takes it as proof that they are.
	s_classesFilled = 1;
}
AUTO_RUN_EARLY(TextParserInitValueClasses, 50);

// The bytes that stop a plain run: the escape class and the terminator.
static inline __m128i stopBytes(__m128i v)
{
	const __m128i lf = _mm_set1_epi8('\n');
	const __m128i cr = _mm_set1_epi8('\r');
	const __m128i dq = _mm_set1_epi8('"');
	// A matching byte becomes 0xFF, so a movemask of the result has bit i set exactly when byte i
	// stops the run. The lowest set bit is then the offset of the first stop byte in the block.
	return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
		_mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

// The scalar twin of stopBytes, for the bytes before the first aligned block and after the last
// full one. Both must accept the same four bytes, or the result of a copy would depend on the
// alignment of the text.
static inline int isStopByte(char c) { return c == 0 || c == '\n' || c == '\r' || c == '"'; }

// The first line feed, carriage return, double quote or NUL from p on,
// sixteen bytes at a time. Loads are aligned, so no load crosses into a
// page the text does not touch.
static const char *scanToEscapeOrEnd(const char *p)
{
	// The scan starts at the aligned block that contains p and masks off the bytes before it. With
	// p 5 bytes into a block, skip is 0xFFFF << 5, so bits 0 to 4 are cleared and a quote lying in
	// front of the text cannot end the scan.
	uintptr_t misalign = (uintptr_t)p & 15;
	const char *block = p - misalign;
	uint32_t skip = 0xFFFFu << misalign;
	for (;;) {
		__m128i v = _mm_load_si128((const __m128i *)block);
		uint32_t mask = (uint32_t)_mm_movemask_epi8(stopBytes(v)) & skip;
		// Bit numbers count from the block's start, not from p, so the offset is added to block.
		if (mask)
			return block + hkCtzNonZero32(mask);
		block += 16;
		// The bytes in front of p exist in the first block alone; later blocks count in full.
		skip = 0xFFFFu;
	}
}

// Copies src to dst up to the first stop byte (not copied) or max bytes;
// returns the bytes copied. Loads are aligned (nothing is read past the
// text's last block); stores stay within dst[0, max).
static size_t copyToEscapeOrEnd(char *dst, const char *src, size_t max)
{
	size_t i = 0;
	// Byte steps until the source is aligned, since the block loops below use aligned loads on
	// src. The destination may have any alignment and is written with unaligned stores.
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
		// The unsigned minimum over the four blocks reduces 64 bytes to one test. The comparison
		// must be unsigned, so that bytes of 0x80 and more count as large and pass as plain text.
		__m128i m = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
		// max(m, 0x23) equals m in a lane just when that lane's minimum is at least 0x23. A blank
		// (0x20) or '!' (0x21) fails this although neither stops a copy, so such a round goes
		// through the exact test below and carries on.
		if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(m, above), m)) == 0xFFFF) {
			_mm_storeu_si128((__m128i *)(dst + i), a);
			_mm_storeu_si128((__m128i *)(dst + i + 16), b);
			_mm_storeu_si128((__m128i *)(dst + i + 32), c);
			_mm_storeu_si128((__m128i *)(dst + i + 48), d);
			i += 64;
			continue;
		}
		// The loop advances i itself by 16 per block, so after four blocks without a stop byte the
		// outer loop resumes 64 bytes further on, as it does on the fast path.
		for (int k = 0; k < 4; k++, i += 16) {
			__m128i v = _mm_load_si128((const __m128i *)(src + i));
			uint32_t mask = (uint32_t)_mm_movemask_epi8(stopBytes(v));
			if (mask) {
				uint32_t n = hkCtzNonZero32(mask);
				// Just the n bytes in front of the stop byte are copied. The stop byte stays in
				// the source for the caller, which reads it at src + the returned count to tell
				// the end of the text from an escape.
				memcpy(dst + i, src + i, n);
				return i + n;
			}
			_mm_storeu_si128((__m128i *)(dst + i), v);
		}
	}
	// Takes over when fewer than 64 bytes of room remain, which is also the case from the start
	// when max is small.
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
	// Fewer than 16 bytes of room are left, so a whole block store could run past dst + max. The
	// limit is tested before the source byte is read.
	while (i < max && !isStopByte(src[i])) {
		dst[i] = src[i];
		i++;
	}
	return i;
}

// The quote class as a byte mask of a block (the table's bytes).
static inline __m128i quoteBytes(__m128i v)
{
	__m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
	m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
	return _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8('|'))));
}

// classifyHead sixteen bytes at a time once the class tables hold their
// bytes. Loads are aligned and end with the block holding the terminator or
// the limit, so no load reaches a page the text does not touch.
static ValueQuoteForm classifyHeadBlocks(const uint8_t *p, size_t *scanned)
{
	// The first character is judged once, here: "#x" needs quotes while "x#" stays bare. An empty
	// text counts as needing quotes too, because a bare empty value would leave nothing to read
	// back.
	int quote = p[0] == 0 || s_quoteFirstClass[p[0]];
	uintptr_t misalign = (uintptr_t)p & 15;
	const uint8_t *block = p - misalign;
	// Clears the bits of bytes that lie in front of the text in its first block, as
	// scanToEscapeOrEnd does.
	uint32_t keep = 0xFFFFu << misalign;
	for (;;) {
		__m128i v = _mm_load_si128((const __m128i *)block);
		ptrdiff_t base = block - p; // the text offset of the block's first byte
		// Bytes at or past the limit are masked off so that the result does not depend on them.
		// The shift stays in range because the loop returns as soon as a block reaches the limit,
		// so base is below VALUE_QUOTE_LENGTH on entry to a block. With 8 bytes to go, the mask
		// keeps bits 0 to 7.
		if (base + 16 > VALUE_QUOTE_LENGTH)
			keep &= (1u << (VALUE_QUOTE_LENGTH - base)) - 1u;
		__m128i esc = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
										_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
			_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
		uint32_t escMask = (uint32_t)_mm_movemask_epi8(esc) & keep;
		uint32_t stop = ((uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) & keep) | escMask;
		uint32_t quoteMask = (uint32_t)_mm_movemask_epi8(quoteBytes(v)) & keep;
		// The lowest stop bit decides between the end of the text and an escape. Bytes behind the
		// terminator may hold anything, so neither an escape nor a quote byte found there may
		// count.
		if (stop) {
			uint32_t at = hkCtzNonZero32(stop);
			*scanned = (size_t)(base + at);
			// An escape byte outranks everything seen so far. *scanned is then the offset of that
			// byte and not the text's length, so callers add a strlen from there.
			if (escMask & (1u << at))
				return VALUE_ESCAPED;
			// Keeps the quote bytes in front of the terminator. For "a b" the terminator is at 3,
			// the mask is 0b111 and the blank at bit 1 makes the form VALUE_QUOTED; for "ab"
			// nothing remains and the text goes out bare.
			quote |= (quoteMask & ((1u << at) - 1u)) != 0;
			return quote ? VALUE_QUOTED : VALUE_BARE;
		}
		quote |= quoteMask != 0;
		// No terminator was met within the limit, so the text is quoted whatever it holds. A text
		// of exactly VALUE_QUOTE_LENGTH bytes ends up here as well, since its terminator lies just
		// past the last byte looked at. Callers take *scanned equal to the limit as the sign that
		// the rest still has to be scanned.
		if (base + 16 >= VALUE_QUOTE_LENGTH) {
			*scanned = VALUE_QUOTE_LENGTH;
			return VALUE_QUOTED;
		}
		block += 16;
		keep = 0xFFFFu;
	}
}

// Classifies the first VALUE_QUOTE_LENGTH bytes: the form, and in *scanned
// the bytes looked at (the length when the text ends before the limit).
// A text written before start-up filled the classes (a crash report of a
// program that fails that early) fills them first: with empty classes every
// text would go out bare, and a text with a blank would read back cut.
static ValueQuoteForm classifyHead(const uint8_t *p, size_t *scanned)
{
	if (HK_UNLIKELY(!s_classesFilled))
		TextParserInitValueClasses();
	return classifyHeadBlocks(p, scanned);
}

// Gives the form and, if asked, the full length of the text in one pass where possible. NULL is
// treated as an empty text and so yields VALUE_QUOTED with length 0.
ValueQuoteForm TextParserValueForm(const char *text, size_t *lengthOut)
{
	if (!text)
		text = "";
	size_t i;
	ValueQuoteForm form = classifyHead((const uint8_t *)text, &i);
	if (form == VALUE_ESCAPED) {
		// Only the first escape byte has been located, so the rest of the text is measured from
		// there.
		if (lengthOut)
			*lengthOut = i + strlen(text + i);
		return form;
	}
	// Reaching the limit has already settled on VALUE_QUOTED. An escape byte further on is the one
	// thing that can still change the form, so the rest is scanned for that and for the
	// terminator, and blanks are ignored.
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
			i++;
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
	// The free space must exceed need, not merely equal it, because estrCommit writes a terminator
	// behind the last byte. With 10 bytes free a need of 10 makes the buffer grow. The NULL test
	// comes before the header of *h is read.
	uint32_t len = estrLength(h);
	if (!*h || estrHdrBufferLength(*h) - len <= need)
		estrReserveCapacity_dbg(h, len + (uint32_t)need, file, line);
	// Computed after the reserve, which takes h by address and may replace the buffer. Pointers
	// into the old text must not be used after this call.
	return *h + len;
}

// Ends the text at end (inside *h's buffer).
static inline void estrCommit(char **h, char *end)
{
	// Callers write past the recorded length first and then call this to make the bytes count.
	// Passing an end below the current one cuts the text, which appendLong uses to take back a
	// partial copy.
	uint32_t n = (uint32_t)(end - *h);
	*end = 0;
	estrHdrSetStringLength(*h, n);
}

// Writes two bytes when newline is set and returns the new end. It checks no space, so callers
// include the two bytes in the room they ask for.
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
	// TokenizerEscapeString gets a plain pointer and no limit, so the room has to cover its
	// largest output beforehand. It is sized from the unescaped length, and the final 2 is the
	// line end that putNewline may add.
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

// Takes texts whose first VALUE_QUOTE_LENGTH bytes classifyHead found free of escape bytes and
// terminator. On return *h holds either the complete value or, when growing was refused, exactly
// what it held before.
static void appendLong(char **h, const char *text, int newline, const char *file, int line)
{
	// Kept as an offset rather than a pointer, because the buffer may move while the copy grows.
	// Both ways of dropping the copy cut the text back to this length.
	uint32_t start = estrLength(h);
	char *dst = estrRoom(h, VALUE_QUOTE_LENGTH + 1, file, line);
	*dst++ = '"';
	// These bytes are known to hold no stop byte, so they are copied unchecked, and scanning
	// resumes behind them.
	memcpy(dst, text, VALUE_QUOTE_LENGTH);
	dst += VALUE_QUOTE_LENGTH;
	const char *p = text + VALUE_QUOTE_LENGTH;
	for (;;) {
		// Recorded before the room is computed, because len is read back from the header and has
		// to include what was copied in the last round.
		estrCommit(h, dst);
		uint32_t len = estrHdrStringLength(*h);
		// Keep 4 bytes for the closing quote, the line end and one spare.
		uint32_t left = estrHdrBufferLength(*h) - len;
		if (left < 4 + QUOTE_COPY_MIN_ROOM) {
			// Growing by the text's own length roughly doubles the buffer, so a very long text is
			// moved few times. At 600 bytes the step is 64 KiB; at 1 MiB it is another 1 MiB.
			uint32_t grow = len > QUOTE_COPY_GROWTH ? len : QUOTE_COPY_GROWTH;
			estrReserveCapacity_dbg(h, len + grow, file, line);
			left = estrHdrBufferLength(*h) - len;
			if (left <= 4) { // refused (reported): leave the text as it was
				estrCommit(h, *h + start);
				return;
			}
		}
		// At least 1 here, since 4 or fewer bytes left has returned above; with no room the loop
		// would make no progress.
		size_t room = left - 4;
		// Taken afresh from *h, as the reserve above may have moved the text.
		dst = *h + len;
		size_t n = copyToEscapeOrEnd(dst, p, room);
		dst += n;
		p += n;
		// The copy stopped for lack of room, so whether the text goes on is not known yet. If it
		// ended exactly here, the next round copies nothing and finds the terminator.
		if (n == room)
			continue;
		if (!*p)
			break;
		if (s_escapeClass[(uint8_t)*p]) {
			// The quoted copy is cut off, including its opening quote, and the value is written
			// again from its first byte in the escaped form. The length passed is the part already
			// walked plus the rest from the stop byte on.
			estrCommit(h, *h + start);
			appendEscaped(h, text, (size_t)(p - text) + strlen(p), newline, file, line);
			return;
		}
		*dst++ = *p++; // a stop byte of no class: tables not filled yet
	}
	*dst++ = '"';
	estrCommit(h, putNewline(dst, newline));
}

// Picks one of the forms from a single look at the head of the text: escaped, long and quoted,
// short and quoted, or bare. The test for VALUE_ESCAPED has to come first, because len is then the
// place of the escape byte and not a length.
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
	if (len == VALUE_QUOTE_LENGTH) {
		appendLong(h, text, newline, file, line);
		return;
	}
	// Parentheses belong to no quote class, so they matter just to callers that ask for them, and
	// then only for a text that would otherwise go out bare. For example "f(x)" becomes quoted
	// with quoteParens set.
	if (form == VALUE_BARE && quoteParens && (memchr(text, '(', len) || memchr(text, ')', len)))
		form = VALUE_QUOTED;
	// The 4 extra bytes are two quotes and the two-byte line end; estrRoom adds the terminator's
	// byte itself.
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

// Builds the value in a scratch EString that starts on the stack buffer and hands it to the output
// in one write. The EString is destroyed on the way out because a long text may have outgrown that
// buffer.
void WriteQuotedValue(FileWrapper *out, const char *text, int newline)
{
	char *buf = NULL;
	char bufStorage[576];
	estrFrameInit(&buf, bufStorage, sizeof(bufStorage));
	appendQuotedValue(&buf, text, 0, newline, __FILE__, __LINE__);
	ParserOutputWrite(out, buf, estrLength(&buf));
	estrDestroy(&buf);
}

// ---- angles ----------------------------------------------------------------------

float AngleDegToRad(float degrees)
{
	// Two multiplications stand in for a division by 180: 180 degrees becomes 565.48669 and then
	// 3.1415927.
	float t = degrees * 3.1415927f;
	return t * 0.0055555557f;
}

float AngleRadToDeg(float radians)
{
	float t = radians * 180.0f;
	return t * 0.31830987f;
}

static int rowIsZero(const float *row) { return row[0] == 0.0f && row[1] == 0.0f && row[2] == 0.0f; }

// Reads pitch, yaw and roll in radians from the nine floats of a rotation. A row of zeros is no
// rotation, as in a struct that was zeroed and not filled, so it gives three zero angles without
// reaching getMat3PYR.
void MatPyrGetAngles(const float *matrix, float pyr[3])
{
	if (rowIsZero(matrix) || rowIsZero(matrix + 3) || rowIsZero(matrix + 6)) {
		pyr[0] = pyr[1] = pyr[2] = 0.0f;
		return;
	}
	Mat3 m;
	memcpy(m, matrix, sizeof(m));
	getMat3PYR(m, pyr);
}

// Writes the nine floats of the Mat3 and no more. In a column of twelve floats the last three keep
// their values.
void MatPyrSetAngles(float *matrix, const float pyr[3])
{
	Mat3 m;
	createMat3FromPYR(m, pyr);
	memcpy(matrix, m, sizeof(m));
}

// The floats of an angle column at element 0 of its fixed array.
static float *angleFloats(ParseTable *tpi, int column, const void *structptr)
{
	// The index arguments of the angle routines are unused, since the column's whole array is one
	// value starting at storeoffset. The const of the struct is cast away here, so callers that
	// just read assign the result to a const pointer.
	return (float *)((char *)structptr + tpi[column].storeoffset);
}

// ---- QUATPYR ---------------------------------------------------------------------

void quatpyr_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{
	(void)index;
	const float *qa = angleFloats(tpi, column, a);
	const float *qb = angleFloats(tpi, column, b);
	float *r = angleFloats(tpi, column, result);
	// q and -q describe the same rotation. A negative dot product means the two lie on opposite
	// sides, so b is taken with its sign flipped and the blend goes the short way round. With t =
	// 0.25 and a negative dot the weights are 0.75 and -0.25.
	float dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
	float wa = 1.0f - t;
	float wb = dot < 0.0f ? -t : t;
	// The blend is built in a local array, so result may be the same struct as a or b.
	float q[4];
	for (int i = 0; i < 4; i++)
		q[i] = wa * qa[i] + wb * qb[i];
	// A weighted sum of two unit quaternions is shorter than 1, so it is scaled back to unit
	// length.
	float len = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
	if (len > 0.0f) {
		float inv = 1.0f / len;
		for (int i = 0; i < 4; i++)
			q[i] *= inv;
	} else {
		// The sum vanished, so there is no direction to scale. The other three components are
		// zero, and setting this one gives a unit quaternion instead of a division by zero.
		q[0] = 1.0f;
	}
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
	// The rate is no quaternion although it lives in the same four floats: the first three hold
	// the rotation axis and the fourth the angle per unit of time. quatpyr_integrate reads it that
	// way, so the quaternion routines must not be used on it. dt must not be zero.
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
	// With a rate of zero there is nothing to turn by, so the axis is not used and the value is
	// passed through unchanged.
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
	return (float)(int32_t)randomU32Seeded(seed, RandType_Table) * (1.0f / 2147483648.0f);
}

// value = value ⊗ the quaternion of three angles in degrees.
static void quatMultiplyByDegrees(float *value, float p, float y, float r)
{
	Vec3 pyr = {AngleDegToRad(p), AngleDegToRad(y), AngleDegToRad(r)};
	// The product goes to a local first, because value is both an input and the target.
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
	// Missing values count as 0 and values beyond the third are ignored, so a short list turns
	// about the first angles alone.
	float v[3] = {0, 0, 0};
	for (int i = 0; i < 3 && i < count; i++)
		v[i] = values[i];
	switch (op) {
	case 1: {
		// The draws are made in separate statements because C++ leaves the order of argument
		// evaluation open. Drawn inside the call, the same seed could give different angles with
		// different compilers. Three draws are made even when a value is 0, so the number of draws
		// does not depend on the values.
		float r0 = signedFraction(seed);
		float r1 = signedFraction(seed);
		float r2 = signedFraction(seed);
		// Each value is the largest deviation in degrees: 10 with a draw of -0.5 turns by -5
		// degrees.
		quatMultiplyByDegrees(q, v[0] * r0, v[1] * r1, v[2] * r2);
		break;
	}
	case 4:
		// Without a source there is nothing to multiply by, and the value stays as it is.
		if (src) {
			Quat out;
			quatMultiply(q, angleFloats(tpi, column, src), out);
			memcpy(q, out, sizeof(out));
		}
		break;
	// Adding, and taking a minimum or maximum, have no meaning for a rotation. These operations
	// report an error and leave the value alone, while an unknown operation is ignored without a
	// report.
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
	// Each angle is blended on its own, and the matrix is rebuilt from the three results rather
	// than from blended matrix entries, which would not form a rotation.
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
	// The clamp protects the copies in matpyr_tomultival and matpyr_frommultival, which move this
	// many floats to or from a twelve-float matrix: 9 stays 9, 16 becomes 12 and -1 becomes 0.
	return n < 0 ? 0 : n > 12 ? 12 : (int)n;
}

int matpyr_tomultival(ParseTable *tpi, int column, void *structptr, int index, MultiVal *out, int duplicate, int dummy)
{
	(void)index;
	if (dummy)
		HK_CHECK(!duplicate, "!bDuplicateData", "dummyOnNULL and bDuplicateData are currently not compatible");
	// Without a struct the caller chooses between failure (0) and a typed dummy value (1).
	if (!structptr) {
		if (!dummy)
			return 0;
		MultiValSetDummy(out, MULTI_MAT4);
		return 1;
	}
	float *floats = angleFloats(tpi, column, structptr);
	int n = matpyrFloatCount(tpi, column);
	// Handing out the struct's own floats needs all twelve of them, since a reader of a four-row
	// matrix would otherwise run past the column.
	if (!duplicate && n == 12) {
		MultiValSetMat4Ref(out, floats);
		return 1;
	}
	// Starts as the identity with a zero last row, so a column of nine floats fills the rotation
	// and leaves a defined fourth row.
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
	// Copies as many floats as the column holds; for a column of nine the matrix's last row is
	// dropped.
	memcpy(angleFloats(tpi, column, structptr), m, (size_t)matpyrFloatCount(tpi, column) * sizeof(float));
	return 1;
}

// ---- three-float vectors -----------------------------------------------------------

// The offset of length len at polar angle acos(c) and azimuth az.
static void addSphericalOffset(float *v, float len, float cosPolar, float az)
{
	// The second component is the polar axis. A cosine of 1 gives (0, len, 0); a cosine of 0 with
	// azimuth 0 gives (0, 0, len). acosf needs an argument from -1 to 1.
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
	// The three values are the azimuth spread in degrees, the polar spread and the radius. The
	// polar spread divided by 180 scales the cosine directly, which spreads points evenly over the
	// sphere's area; 180 covers the full range. A spread above 180 would leave the domain of
	// acosf.
	if (op == 2) {
		// The largest draw rounds up to 2^32 as a float, and the factor 0.999999 keeps u1 below 1
		// even then.
		float u1 = (float)randomU32Seeded(seed, RandType_Table) * (0.999999f * (1.0f / 4294967296.0f));
		float u2 = signedFraction(seed);
		float u3 = signedFraction(seed);
		// The cube root makes the points even by volume instead of crowding them at the centre: a
		// draw of 0.125 lands at half the radius, and the ball inside half the radius is one
		// eighth of the whole.
		float len = p[2] * cbrtf(u1);
		addSphericalOffset(v, len, u2 * p[1] / 180.0f, AngleDegToRad(u3 * p[0]));
		return;
	}
	// Like operation 2 but with the full radius, so the points lie on the sphere's surface. It
	// makes two draws instead of three.
	if (op == 3) {
		float u = signedFraction(seed);
		float u2 = signedFraction(seed);
		addSphericalOffset(v, p[2], u * p[1] / 180.0f, AngleDegToRad(u2 * p[0]));
		return;
	}
	applydynop_f each = g_tokentable[TOK_F32_X].applydynop;
	if (!each)
		return;
	// Other operations run per component through the float routine. With three or more values each
	// component gets its own, so (1, 2, 3) gives 2 to the second one; with fewer, all three
	// components get the same short list. The shared seed moves on from component to component.
	for (int i = 0; i < 3; i++)
		each(tpi, column, dest, src, index + i, op, count >= 3 ? values + i : values, count >= 3 ? 1 : count, seed);
}

// ---- STRING, FILENAME, CURRENTFILE -------------------------------------------------

static int isFixedBuffer(ParseTable *tpi, int column)
{
	// This test decides how param is read in the routines below: for a fixed buffer it is the size
	// in bytes, otherwise a pointer to the default text. Reading param without it would take a
	// size for an address.
	return TokenStoreGetStorageType(tpi[column].type) == TOK_STORAGE_DIRECT_SINGLE;
}

static int isTextArray(ParseTable *tpi, int column)
{
	return TokenStoreGetStorageType(tpi[column].type) == TOK_STORAGE_INDIRECT_EARRAY;
}

static const char *specialDefault(ParseTable *tpi, int column)
{
	const char *text = NULL;
	if ((tpi[column].type & TOK_SPECIAL_DEFAULT) &&
		GetStringFromTPIFormatString(&tpi[column], "SPECIAL_DEFAULT", &text))
		return text;
	return NULL;
}

// A fixed buffer keeps its default in the format string, because its param is already taken by the
// size. Text arrays use the same source when writing. Other cases return param, which may be NULL
// for no default.
const char *StringColumnDefault(ParseTable *tpi, int column, int forWriting)
{
	if (isFixedBuffer(tpi, column) || (forWriting && isTextArray(tpi, column)))
		return specialDefault(tpi, column);
	return (const char *)tpi[column].param;
}

// Returns 1 only when a default was stored as a text that is neither pooled nor inside a fixed
// buffer. string_destroystruct draws the same line between such texts and the rest.
uint8_t string_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	if (isFixedBuffer(tpi, column)) {
		const char *def = specialDefault(tpi, column);
		if (def)
			TokenStoreSetString(tpi, column, structptr, index, def, NULL, NULL, NULL, NULL);
		return 0;
	}
	const char *def = (const char *)tpi[column].param;
	if (!def)
		return 0;
	TokenStoreSetString(tpi, column, structptr, index, def, NULL, NULL, NULL, NULL);
	return (tpi[column].type & TOK_POOL_STRING) ? 0 : 1;
}

int string_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index)
{
	const char *text = structptr ? TokenStoreGetString(tpi, column, structptr, index, NULL) : NULL;
	// No text means nothing that could lie outside shared memory, so it passes.
	return !text || ParserCheckElementShared(tpi, column, index, text);
}

int string_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)ptcc;
	if (structptr)
		TokenStoreFreeString(tpi, column, structptr, index, NULL);
	// The result depends on the column alone and is given even for a NULL struct.
	return ((tpi[column].type & TOK_POOL_STRING) || isFixedBuffer(tpi, column)) ? 0 : 2;
}

int string_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status)
{
	(void)ptcc;
	const char *value = ReadParamToken(tok, status);
	// A missing token leaves the field untouched, and the trouble is reported through status. The
	// return value is 0 in either case.
	if (value)
		TokenStoreSetString(tpi, column, structptr, index, value, NULL, NULL, status, tok);
	return 0;
}

// Stores a path in forward-slash form (through a scratch copy).
static void storePath(ParseTable *tpi, int column, void *structptr, int index, const char *path, int *status,
	Tokenizer *tok)
{
	char *copy = NULL;
	char copyStorage[324];
	estrFrameInit(&copy, copyStorage, sizeof(copyStorage));
	estrCopy2(&copy, path);
	// Converts in place, which is why the caller's const path is copied first. The scratch copy is
	// gone when this returns, so the store may not hold on to its address.
	pathForwardSlashes(copy);
	TokenStoreSetString(tpi, column, structptr, index, copy, NULL, NULL, status, tok);
	estrDestroy(&copy);
}

int filename_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	const char *value = ReadParamToken(tok, status);
	if (value)
		storePath(tpi, column, structptr, index, value, status, tok);
	return 0;
}

// The indentation and name of a field, as WriteTextIndented writes them,
// into a line being built.
static void appendFieldName(char **line, int depth, const char *name)
{
	static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
	// An unnamed field gets no indentation either.
	size_t len = strlen(name);
	if (!len)
		return;
	// Deep levels are written in pieces of at most 31 tabs: a depth of 70 goes out as 31, 31 and
	// 8.
	for (; depth > 31; depth -= 31)
		estrConcat(line, tabs, 31);
	if (depth > 0)
		estrConcat(line, tabs, (uint32_t)depth);
	estrConcat(line, name, (uint32_t)len);
}

// The same line as string_writetext builds for the quoted form (the
// indentation and name, a blank, the value in its form, the line end when
// newline is set), appended to *h.
static void appendFieldLine(char **h, int depth, const char *name, const char *value, int newline, const char *file,
	int line)
{
	size_t nameLen = strlen(name);
	// The test for a positive depth also keeps a negative one from turning into a huge size_t.
	size_t tabs = nameLen && depth > 0 ? (size_t)depth : 0;
	char *dst = estrRoom(h, tabs + nameLen + 1, file, line);
	memset(dst, '\t', tabs);
	dst += tabs;
	memcpy(dst, name, nameLen);
	dst += nameLen;
	*dst++ = ' ';
	// The length has to be recorded before appendQuotedValue runs, since that appends at the
	// recorded end. Neither name nor value may point into *h, which can move in both steps.
	estrCommit(h, dst);
	appendQuotedValue(h, value, 0, newline, file, line);
}

int string_writetext(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)inheritance, (void)include, (void)exclude, (void)filter, (void)filterData;
	const char *value = TokenStoreGetString_inline(tpi, &tpi[column], column, structptr, index, NULL);
	const char *def = StringColumnDefault(tpi, column, 1);
	int atDefault = 0;
	// A field counts as being at its default when it has none and the text is empty, or when the
	// text equals the default without regard to case. An empty text beside an existing default is
	// not at the default: it must be written, or reading would bring the default back. Required
	// fields and flag 0x200 switch the test off.
	if (!(tpi[column].type & TOK_REQUIRED) && !(flags & 0x200)) {
		if (!def)
			atDefault = !value || !*value;
		else if (value && *value && !utils_stricmp(value, def))
			atDefault = !((flags & 0x4) && TokenIsSpecified(tpi, column, structptr, -1, 0));
	}
	// Only a named field can be left out. An unnamed value is still written, and the return value
	// of 0 tells the caller that it was the default.
	if (showname && atDefault)
		return 0;
	const FileWrapperHead *head = (const FileWrapperHead *)out;
	// The wrapper's head is read directly to spot an EString target, which saves building the line
	// in a scratch buffer first. The two raw forms are excluded because appendFieldLine writes
	// just the quoted form.
	if (head && head->iomode == IO_ESTRING && !(flags & (0x40 | 0x1000))) {
		// An EString output: the line goes straight into it.
		appendFieldLine((char **)head->fptr, level + 1, showname ? tpi[column].name : "", value, showname,
			head->caller_fname, (int)(head->flags_line >> 2));
		return !atDefault;
	}
	// The line is built whole and written once.
	char *text = NULL;
	char textStorage[320];
	estrFrameInit(&text, textStorage, sizeof(textStorage));
	if (showname)
		appendFieldName(&text, level + 1, tpi[column].name);
	// Both raw forms put the value out as it stands, without asking the classifier whether it
	// needs quotes or escapes.
	if (flags & 0x40) {
		if (value && *value) {
			estrConcatStatic(&text, "\"");
			estrAppend2(&text, value);
			estrConcatStatic(&text, "\"");
		}
	} else if (flags & 0x1000) {
		estrConcatStatic(&text, " ");
		if (value)
			estrAppend2(&text, value);
		if (showname)
			estrConcatStatic(&text, "\r\n");
	} else {
		estrConcatStatic(&text, " ");
		estrAppendQuotedValue(&text, value, showname);
	}
	ParserOutputWrite(out, text, estrLength(&text));
	estrDestroy(&text);
	return !atDefault;
}

static void diffLinePrefix(char **out, const char *path, const char *file, int line)
{
	estrConcat_dbg(out, "set ", 4, file, line);
	estrAppend2_dbg(out, path, file, line);
	estrConcat_dbg(out, " = \"", 4, file, line);
}

// The diff line of a text: the value with backslash escapes.
static void diffLine(char **out, const char *path, const char *value, const char *file, int line)
{
	diffLinePrefix(out, path, file, line);
	// NULL writes the same line as an empty text, with nothing between the quotes.
	if (value)
		estrAppendEscaped_dbg(out, value, file, line);
	estrConcat_dbg(out, "\"\n", 2, file, line);
}

// Writes the new value without comparing it with the old one; deciding whether the field changed
// is left to the caller.
void string_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)include, (void)exclude, (void)flags;
	diffLine(out, path, TokenStoreGetString(tpi, column, newstruct, index, NULL), file, line);
}

int string_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	(void)flags, (void)include, (void)exclude;
	int status = 1;
	const char *value = TokenStoreGetString(tpi, column, structptr, index, &status);
	// A missing text appends nothing, and the result is then whatever status the read left.
	if (value)
		estrAppend2_dbg(out, value, file, line);
	return status;
}

int string_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	int status = 1;
	if (text && *text) {
		TokenStoreSetString(tpi, column, structptr, index, text, NULL, NULL, &status, NULL);
		return status;
	}
	// An empty text clears the field instead of storing an empty string. With flag 0x2 clearing
	// counts as a success whatever the store reports; filename_readstring has no such exception.
	TokenStoreFreeString(tpi, column, structptr, index, &status);
	return (flags & 0x2) ? 1 : status;
}

int filename_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags;
	int status = 1;
	if (text && *text)
		storePath(tpi, column, structptr, index, text, &status, NULL);
	else
		TokenStoreFreeString(tpi, column, structptr, index, &status);
	return status;
}

int string_tomultival(ParseTable *tpi, int column, void *structptr, int index, MultiVal *out, int bDuplicateData,
	int dummyOnNULL)
{
	if (!structptr) {
		if (!dummyOnNULL)
			return 0;
		MultiValSetDummy(out, MULTI_STRING);
		return 1;
	}
	int status = 1;
	const char *value = TokenStoreGetString(tpi, column, structptr, index, &status);
	// A failed read returns its own status and leaves out unset.
	if (status <= 0)
		return status;
	if (bDuplicateData)
		MultiValSetStringCopy(out, value);
	else
		MultiValSetString(out, value);
	return 1;
}

int string_frommultival(ParseTable *tpi, int column, void *structptr, int index, const MultiVal *in)
{
	uint8_t ok = 0;
	const char *text = MultiValGetString(in, &ok);
	// A value that cannot be read as a text leaves the field as it was.
	if (!ok)
		return 0;
	int status = 1;
	TokenStoreSetString(tpi, column, structptr, index, text, NULL, NULL, &status, NULL);
	return status;
}

// -1, 0 or 1 at the first differing byte.
static int byteCompare(const char *a, const char *b)
{
	// The C standard fixes only the sign of strcmp's result, so it is brought to -1, 0 or 1.
	int c = strcmp(a, b);
	return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int string_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)include, (void)exclude;
	const char *r = TokenStoreGetString(tpi, column, rhs, index, NULL);
	// Without a left struct the right one is compared with the column's default, which answers
	// whether the field still has it.
	const char *l = lhs ? TokenStoreGetString(tpi, column, lhs, index, NULL) : StringColumnDefault(tpi, column, 0);
	int caseSensitive = (tpi[column].type & TOK_CASE_SENSITIVE) != 0;
	if (!l && !r)
		return 0;
	// With flag 0x10 a missing text on either side is left to stricmp_safe, even in a
	// case-sensitive column. Without the flag NULL sorts before every text, so NULL against ""
	// gives -1.
	if (flags & 0x10) {
		if (caseSensitive && l && r)
			return byteCompare(l, r);
		return stricmp_safe(l, r);
	}
	if (!l)
		return -1;
	if (!r)
		return 1;
	return caseSensitive ? byteCompare(l, r) : utils_stricmp(l, r);
}

size_t string_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	return TokenStoreGetStringMemUsage(tpi, column, structptr, index, flag, NULL);
}

void string_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	if (isFixedBuffer(tpi, column)) {
		// The characters lie in the struct itself and need no alignment, so the buffer starts at
		// the current size and takes param bytes.
		tpi[column].storeoffset = (uint32_t)*size;
		*size += (size_t)tpi[column].param;
		return;
	}
	*size = (*size + 3) & ~(size_t)3;
	tpi[column].storeoffset = (uint32_t)*size;
	*size += 4;
}

void string_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	(void)ptcc;
	const char *value = TokenStoreGetString(tpi, column, src, index, NULL);
	// The byte copy left the source's pointer here: drop it unfreed.
	TokenStoreClearString(tpi, column, dest, index, NULL);
	// A source without a text leaves the cleared field as it is.
	if (value)
		TokenStoreSetString(tpi, column, dest, index, value, alloc, allocData, NULL, NULL);
}

void string_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	(void)ptcc, (void)include, (void)exclude;
	// Unlike string_copystruct this does not clear the target first: dest holds a text of its own
	// here, and clearing would drop that pointer unfreed.
	TokenStoreSetString(tpi, column, dest, index, TokenStoreGetString(tpi, column, src, index, NULL), alloc, allocData,
		NULL, NULL);
}

int string_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	(void)include, (void)exclude, (void)report;
	int status = 1;
	TokenStoreSetString(destTpi, destColumn, dest, destIndex,
		TokenStoreGetString(srcTpi, srcColumn, src, srcIndex, NULL), alloc, allocData, &status, NULL);
	return 0; // results above 0 are conversion problems
}

void string_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op, const float *values,
	int count, uint32_t *seed)
{
	(void)values, (void)count, (void)seed;
	// Copying from a source (operation 4) is the one operation with a meaning for text; numeric
	// operations are ignored.
	if (op != 4 || !src)
		return;
	TokenStoreFreeString(tpi, column, dest, index, NULL);
	TokenStoreSetString(tpi, column, dest, index, TokenStoreGetString(tpi, column, src, index, NULL), NULL, NULL, NULL,
		NULL);
}

// A text that lies in shared memory is never freed.
static void freeStructText(char *text)
{
	if (text && !sharedMemoryIsPointerShared(text))
		StructFreeString(text);
}

// Makes dest's array equal to src's under three kinds of ownership: pooled texts share pointers,
// while ESTRING and plain struct texts are copied. For the copied kinds, elements that already
// match keep their allocation, extra source elements are appended and surplus ones are freed.
void string_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude)
{
	(void)planFlags, (void)include, (void)exclude;
	char ***d = (char ***)TokenStoreGetEArrayAddress(tpi, column, dest);
	char ***s = (char ***)TokenStoreGetEArrayAddress(tpi, column, src);
	int ns = eaSize(s), nd = eaSize(d);
	uint64_t type = tpi[column].type;
	const char *charge = TokenStoreGetChargeName(tpi);
	if (type & TOK_POOL_STRING) {
		if (!ns && !nd)
			return;
		// The size is set before the copy, and to 0 when the source is empty, so old entries go
		// without any text being freed.
		eaSetSize_dbg(d, ns, charge, 100003);
		if (ns)
			memcpy(*d, *s, (size_t)ns * sizeof(char *));
		return;
	}
	int common = ns < nd ? ns : nd;
	if (type & TOK_ESTRING) {
		for (int i = 0; i < common; i++) {
			char **de = &(*d)[i];
			char *const *se = &(*s)[i];
			if (!*se)
				estrDestroy(de);
			else if (!*de || estrLength(de) != estrLength(se) || memcmp(*de, *se, estrLength(se)))
				estrCopy_dbg(de, se, charge, 100003);
		}
		for (int i = common; i < ns; i++) {
			char *copy = NULL;
			if ((*s)[i])
				estrCopy_dbg(&copy, &(*s)[i], charge, 100003);
			// A missing source text is pushed as NULL, which keeps the later elements at the same
			// index as in the source.
			eaPush_dbg(d, copy, charge, 100003);
		}
		// Runs from the end so that no element has to move and the remaining indices stay valid.
		// With 2 source and 5 target elements it removes 4, 3 and 2.
		for (int i = nd - 1; i >= ns; i--) {
			char *gone = eaRemove(d, i);
			estrDestroy(&gone);
		}
		return;
	}
	for (int i = 0; i < common; i++) {
		char *se = (*s)[i];
		char *de = (*d)[i];
		if (se) {
			// The old text is freed only when it differs, and a new copy then takes its slot.
			if (!de || strcmp(de, se)) {
				freeStructText(de);
				(*d)[i] = StructAllocString(se);
			}
		} else if (de) {
			freeStructText(de);
			(*d)[i] = NULL;
		}
	}
	for (int i = common; i < ns; i++)
		eaPush_dbg(d, (*s)[i] ? StructAllocString((*s)[i]) : NULL, charge, 100003);
	for (int i = nd - 1; i >= ns; i--) {
		assertmsg(*d, "*pppDestEarray");
		// eaRemove hands back the pointer, so the element leaves the array before its text is
		// freed.
		freeStructText(eaRemove(d, i));
	}
}

// Writes the field as a difference from a freshly initialised one and returns 1 when a line was
// written. Array elements are written without a default test.
int string_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)pathLength, (void)include, (void)exclude, (void)flags;
	const char *value = TokenStoreGetString(tpi, column, structptr, index, NULL);
	if (isTextArray(tpi, column)) {
		diffLine(out, path, value, file, line);
		return 1;
	}
	const char *def = StringColumnDefault(tpi, column, 0);
	if (!value) {
		// The default would be there when the line is missing, so a text that was removed needs an
		// explicit empty value.
		if (!def)
			return 0;
		diffLine(out, path, NULL, file, line);
		return 1;
	}
	if (def && !((tpi[column].type & TOK_CASE_SENSITIVE) ? strcmp(value, def) : utils_stricmp(value, def)))
		return 0;
	diffLine(out, path, value, file, line);
	return 1;
}

void currentfile_preparse(ParseTable *tpi, int column, void *structptr, Tokenizer *tok)
{
	// currentfile_parse makes the same test the other way round: either the name is taken from the
	// tokenizer here and the value in the text is skipped, or the value is read from the text and
	// nothing is set here.
	if (TokenizerGetParseCurrentFile(tok))
		return;
	const char *name = TokenizerGetFileName(tok);
	if (name)
		storePath(tpi, column, structptr, 0, name, NULL, NULL);
}

void currentfile_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file,
	int timestamp, int line)
{
	(void)timestamp, (void)line;
	// The name is stored as it was passed, without the slash conversion of currentfile_preparse.
	TokenStoreSetString(tpi, column, structptr, index, file, NULL, NULL, NULL, NULL);
}

int currentfile_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	if (!TokenizerGetParseCurrentFile(tok))
		return ignore_parse(tok, tpi, ptcc, column, structptr, index, status);
	return string_parse(tok, tpi, ptcc, column, structptr, index, status);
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
	TokenStoreSetInt(tpi, column, structptr, index, timestamp, NULL, NULL);
}

void linenum_preparse(ParseTable *tpi, int column, void *structptr, Tokenizer *tok)
{
	// Runs before the struct's fields are parsed, so the line is the one where the tokenizer
	// stands at that moment and not that of a later field.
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
	// The sentinel is recognised by its address, not its characters: it says that the token was a
	// number already converted, to be fetched from the tokenizer. Other tokens go through
	// ParseIntParam.
	int value = token == g_TokenizerIntSentinel ? TokenizerGetIntValue(tok) : ParseIntParam(tok, token, status);
	if (value != 0 && value != 1) {
		TokenizerErrorf(tok, __FILE__, __LINE__, "Bool parameter should be 0 or 1");
		// Lowers the status to 0 but leaves a value of 0 or below alone, so an earlier and worse
		// result survives. A parameter of 2 is reported and stored as 0.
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
	// The field's name in the text is the whole statement, so no parameter is read.
	TokenStoreSetU8(tpi, column, structptr, index, 1, status, tok);
	return 0;
}

int boolflag_writetext(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)showname, (void)inheritance, (void)include, (void)exclude, (void)filter, (void)filterData;
	int set = TokenStoreGetU8(tpi, column, structptr, index, NULL) != 0;
	if (!set && !((flags & 0x4) && TokenIsSpecified(tpi, column, structptr, -1, 0)))
		return 0;
	const char *field = tpi[column].name;
	WriteTextIndented(level + 1, out, field, (int)strlen(field), 1);
	return 1;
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
	// The keyword is the one quatpyr_writetext puts in front of its values. Four raw components
	// then follow, which avoids a detour through angles; any other first token is taken as the
	// first of three angles in degrees.
	if (!utils_stricmp(token, "quat4")) {
		for (int i = 0; i < 4; i++) {
			token = ReadParamToken(tok, status);
			if (!token)
				return 0;
			q[i] = ParseFloatParam(tok, token, status);
		}
		return 0;
	}
	// The angles are gathered in a local, so a missing one leaves the field untouched.
	Vec3 pyr;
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
		// The line end goes with the last float and just for a named field. Unnamed values leave
		// the line open for what the caller writes next.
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
	// Reached only with all three angles read, so a short line does not leave a half-changed
	// matrix.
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
	// With a precision set on the column both angles are reduced to whole steps, and the
	// difference of the step counts is the result. It may be larger than 1, so callers should rely
	// on its sign.
	if (rounding)
		return FloatToSteps(l, rounding) - FloatToSteps(r, rounding);
	if (l == r)
		return 0;
	int equal;
	// A ratio is useless against zero, so the other angle is tested against an absolute limit: 0
	// and 0.005 count as equal.
	if (l == 0.0f || r == 0.0f)
		equal = fabsf(l == 0.0f ? r : l) < 0.01f;
	else if ((l < 0.0f) == (r < 0.0f)) {
		// For angles of the same sign the tolerance is one percent of the right one. 1.0 against
		// 1.005 gives about -0.005 and counts as equal; 1.0 against 1.05 gives about -0.048 and
		// does not.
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
	// A missing left struct stands for three zero angles. The angles are compared in radians, in
	// order, and the first pair that differs decides.
	float pl[3] = {0, 0, 0}, pr[3];
	if (lhs)
		MatPyrGetAngles(angleFloats(tpi, column, lhs), pl);
	MatPyrGetAngles(angleFloats(tpi, column, rhs), pr);
	int rounding = TOK_GET_PRECISION(tpi[column].type);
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
	if (bDuplicateData) {
		// The condition is false whenever this line is reached, so the check reports each such
		// call; the return covers the case where execution goes on.
		devassertmsg(!bDuplicateData, "pointer types cannot be copied into MultiVals at this level");
		return 0;
	}
	MultiValSetPointer(out, TokenStoreGetPointer(tpi, column, structptr, index, NULL));
	return 1;
}

// ---- checksums, struct differences, copy plans --------------------------------------

void string_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	// Pooled texts are compared without case, so they hash without it too.
	ParserCRCUpdateText(TokenStoreGetString(tpi, column, structptr, index, NULL),
		(tpi[column].type & TOK_POOL_STRING) != 0);
}

void string_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)path, (void)include, (void)exclude, (void)flags, (void)file, (void)line;
	if (MultiVal *mv = ParserDiffNewOperand(ops)) {
		const char *text = TokenStoreGetString(tpi, column, newstruct, index, NULL);
		// A missing text is sent as an empty one, so the operand still has a string value.
		MultiValSetStringCopy(mv, text ? text : "");
	}
}

// A fixed buffer and a pooled pointer are bytes; an owned pointer is never
// copied as bytes but by the column's copy routine.
void string_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	(void)index, (void)planFlags, (void)include, (void)exclude;
	uint32_t eQueryFlags = queryFlags;
	// clang-format off
	if (eQueryFlags & COPYQUERYFLAG_IN_FIXED_ARRAY) {
		// The condition is false whenever this branch is entered, so a text column queried as part
		// of a fixed array is reported and adds nothing to the plan.
		assert(!(eQueryFlags & COPYQUERYFLAG_IN_FIXED_ARRAY));
		return;
	}
	// clang-format on
	int on = !(queryFlags & COPYQUERYFLAG_EXCLUDED);
	if (isFixedBuffer(tpi, column)) {
		// The span is added for an excluded column too, with on set to 0, so its bytes are still
		// accounted for in the plan.
		StructCopyPlanAddSpan(on, offset, (uint32_t)tpi[column].param, plan);
		return;
	}
	if (tpi[column].type & TOK_POOL_STRING) {
		StructCopyPlanAddSpan(on, offset, sizeof(char *), plan);
		return;
	}
	// The pointer's bytes are marked as not copied, since two structs owning one text would free
	// it twice. The column's own copy routine is queued instead, unless the column is excluded.
	StructCopyPlanAddSpan(0, offset, sizeof(char *), plan);
	if (on)
		StructCopyPlanAddColumn(plan);
}

// Pitch, yaw, roll in degrees as an owned Vec3.
static void appendAngles(StructDiffOp ***ops, const float pyrRadians[3])
{
	if (MultiVal *mv = ParserDiffNewOperand(ops)) {
		// Converted to degrees, the unit that the text form of both angle types uses.
		float deg[3] = {AngleRadToDeg(pyrRadians[0]), AngleRadToDeg(pyrRadians[1]), AngleRadToDeg(pyrRadians[2])};
		MultiValSetVec3(mv, deg);
	}
}

void quatpyr_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)index, (void)path, (void)include, (void)exclude, (void)flags, (void)file, (void)line;
	Quat q;
	memcpy(q, angleFloats(tpi, column, newstruct), sizeof(Quat));
	Vec3 pyr;
	quatToPYR(q, pyr);
	appendAngles(ops, pyr);
}

void matpyr_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)index, (void)path, (void)include, (void)exclude, (void)flags, (void)file, (void)line;
	float pyr[3];
	MatPyrGetAngles(angleFloats(tpi, column, newstruct), pyr);
	appendAngles(ops, pyr);
}

// The three angles in radians, each as the float routine feeds a float.
void matpyr_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	(void)index;
	float pyr[3];
	MatPyrGetAngles(angleFloats(tpi, column, structptr), pyr);
	// The same precision bits steer matpyr_compare. Hashing the angles rather than the matrix
	// means that two matrices giving the same angles hash alike.
	int fa = TOK_GET_PRECISION(tpi[column].type);
	for (int i = 0; i < 3; i++)
		ParserCRCUpdateFloat(pyr[i], fa);
}
