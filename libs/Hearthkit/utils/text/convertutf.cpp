// Table-driven UTF-32 / UTF-16 / UTF-8 conversions and the in-place wrappers.
#include "convertutf.h"

#include <string.h>

#include <windows.h>

#include "memtrack.h"
#include "superassert.h"

#define UNI_SUR_HIGH_START ((UTF32)0xD800)
#define UNI_SUR_HIGH_END ((UTF32)0xDBFF)
#define UNI_SUR_LOW_START ((UTF32)0xDC00)
#define UNI_SUR_LOW_END ((UTF32)0xDFFF)

// A code point above 0xFFFF has halfBase taken off, which leaves 20 bits: the upper ten go into
// the high surrogate and the lower ten into the low one. U+1F600 becomes 0xF600, then 0x3D and
// 0x200, so the pair is D83D DE00.
static const int halfShift = 10;
static const UTF32 halfBase = 0x0010000UL;
static const UTF32 halfMask = 0x3FFUL;

// Trailing bytes after a lead byte: 0x00-0xBF 0, 0xC0-0xDF 1, 0xE0-0xEF 2,
// 0xF0-0xF7 3, 0xF8-0xFB 4, 0xFC-0xFF 5.
static inline int trailingBytesForUTF8(UTF8 b)
{
	// A stray trailing byte counts as a sequence of one byte here; isLegalUTF8 is what refuses it.
	if (b < 0xC0)
		return 0;
	if (b < 0xE0)
		return 1;
	if (b < 0xF0)
		return 2;
	if (b < 0xF8)
		return 3;
	if (b < 0xFC)
		return 4;
	return 5;
}

// What the lead and trailing marker bits add up to, by trailing-byte count.
static const UTF32 offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL, 0x03C82080UL, 0xFA082080UL,
	0x82082080UL};

// The lead byte's marker, by sequence length.
static const UTF8 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// One range test covers both halves, because the low surrogates start right after the high ones
// end.
static inline bool isSurrogate(UTF32 ch)
{
	return ch >= UNI_SUR_HIGH_START && ch <= UNI_SUR_LOW_END;
}

// Writes ch as a sequence of bytesToWrite bytes ending before target + n.
static inline void writeUTF8(UTF8 *target, int bytesToWrite, UTF32 ch)
{
	// The bytes are filled from last to first, six bits at a time. OR with 0x80 and AND with 0xBF
	// force the top two bits to 10. U+20AC in three bytes gives AC, then 82, and the remaining 2
	// joins the marker E0: E2 82 AC. The caller has already checked that bytesToWrite bytes fit.
	const UTF32 byteMask = 0xBF, byteMark = 0x80;
	UTF8 *p = target + bytesToWrite;
	switch (bytesToWrite) {
	case 4:
		*--p = (UTF8)((ch | byteMark) & byteMask);
		ch >>= 6;
		[[fallthrough]];
	case 3:
		*--p = (UTF8)((ch | byteMark) & byteMask);
		ch >>= 6;
		[[fallthrough]];
	case 2:
		*--p = (UTF8)((ch | byteMark) & byteMask);
		ch >>= 6;
		[[fallthrough]];
	case 1:
		*--p = (UTF8)(ch | firstByteMark[bytesToWrite]);
	}
}

// Legal when the length is 1 to 4, every trailing byte is 0x80-0xBF, the
// second byte keeps 0xE0 and 0xF0 sequences from being overlong and 0xF4 ones
// at most U+10FFFF, and the lead is neither 0x80-0xC1 nor above 0xF4.
static bool isLegalUTF8(const UTF8 *source, int length)
{
	UTF8 a;
	// Works back from the last byte, each case falling into the next shorter one, so the lead byte
	// is tested at the end for every accepted length.
	const UTF8 *srcptr = source + length;
	switch (length) {
	default:
		// Five- and six-byte forms end here, so a sequence that passes has at most three trailing
		// bytes.
		return false;
	case 4:
		if ((a = (*--srcptr)) < 0x80 || a > 0xBF)
			return false;
		[[fallthrough]];
	case 3:
		if ((a = (*--srcptr)) < 0x80 || a > 0xBF)
			return false;
		[[fallthrough]];
	case 2:
		if ((a = (*--srcptr)) > 0xBF)
			return false;
		switch (*source) {
		case 0xE0:
			if (a < 0xA0)
				return false;
			break;
		case 0xF0:
			if (a < 0x90)
				return false;
			break;
		case 0xF4:
			// A second byte below 0x80 is no trailing byte either.
			if (a < 0x80 || a > 0x8F)
				return false;
			break;
		// 0xED gets no case of its own, so ED A0 80 (U+D800) counts as legal here; the converters
		// from UTF-8 test for surrogates after decoding.
		default:
			if (a < 0x80)
				return false;
		}
		[[fallthrough]];
	case 1:
		// Also reached from the longer cases, where it refuses C0 and C1, leads that could only
		// begin an overlong two-byte form.
		if (*source >= 0x80 && *source < 0xC2)
			return false;
	}
	if (*source > 0xF4)
		return false;
	return true;
}

int isLegalUTF8Sequence(const UTF8 *source, const UTF8 *sourceEnd)
{
	// The lead byte is read before any length test, so source must be below sourceEnd.
	int length = trailingBytesForUTF8(*source) + 1;
	if (length > sourceEnd - source)
		return false;
	return isLegalUTF8(source, length);
}

// Decodes the legal sequence of extraBytes + 1 bytes at *source and steps
// over it.
static inline UTF32 decodeUTF8(const UTF8 **source, int extraBytesToRead)
{
	// Adds the raw bytes, markers included, shifting by six between them, and takes the summed
	// markers off once at the end. C3 A9 gives 0x30C0 + 0xA9 = 0x3169, less 0x3080 is 0xE9.
	// Nothing is checked here: callers run checkUTF8 first.
	const UTF8 *s = *source;
	UTF32 ch = 0;
	switch (extraBytesToRead) {
	case 5:
		ch += *s++;
		ch <<= 6;
		[[fallthrough]];
	case 4:
		ch += *s++;
		ch <<= 6;
		[[fallthrough]];
	case 3:
		ch += *s++;
		ch <<= 6;
		[[fallthrough]];
	case 2:
		ch += *s++;
		ch <<= 6;
		[[fallthrough]];
	case 1:
		ch += *s++;
		ch <<= 6;
		[[fallthrough]];
	case 0:
		ch += *s++;
	}
	*source = s;
	return ch - offsetsFromUTF8[extraBytesToRead];
}

// Like the other converters, moves both caller pointers to where it stopped, on failure too, so a
// caller can make room and go on from there.
ConversionResult ConvertUTF32toUTF16(const UTF32 **sourceStart, const UTF32 *sourceEnd, UTF16 **targetStart,
	UTF16 *targetEnd, ConversionFlags flags)
{
	ConversionResult result = conversionOK;
	const UTF32 *source = *sourceStart;
	UTF16 *target = *targetStart;
	while (source < sourceEnd) {
		if (target >= targetEnd) {
			result = targetExhausted;
			break;
		}
		UTF32 ch = *source++;
		if (ch <= UNI_MAX_BMP) {
			if (isSurrogate(ch)) {
				if (flags == strictConversion) {
					// Steps back so that the caller's source pointer ends on the offending unit,
					// not after it.
					--source;
					result = sourceIllegal;
					break;
				}
				*target++ = (UTF16)UNI_REPLACEMENT_CHAR;
			} else {
				*target++ = (UTF16)ch;
			}
		} else if (ch > UNI_MAX_LEGAL_UTF32) {
			// Strict: reported, and the conversion goes on past it.
			if (flags == strictConversion)
				result = sourceIllegal;
			else
				*target++ = (UTF16)UNI_REPLACEMENT_CHAR;
		} else {
			// A pair is written whole or not at all; with one slot left the code point stays
			// unread for the next call.
			if (targetEnd - target < 2) {
				--source;
				result = targetExhausted;
				break;
			}
			ch -= halfBase;
			*target++ = (UTF16)((ch >> halfShift) + UNI_SUR_HIGH_START);
			*target++ = (UTF16)((ch & halfMask) + UNI_SUR_LOW_START);
		}
	}
	*sourceStart = source;
	*targetStart = target;
	return result;
}

// The next code point of UTF-16 at *source (a surrogate pair joined); a
// result other than conversionOK leaves *source where it was.
static inline ConversionResult readUTF16(const UTF16 **sourcePtr, const UTF16 *sourceEnd, ConversionFlags flags,
	UTF32 *out)
{
	// Reads a unit at once, so the caller must make sure the source is not empty.
	const UTF16 *source = *sourcePtr;
	UTF32 ch = *source++;
	if (ch >= UNI_SUR_HIGH_START && ch <= UNI_SUR_HIGH_END) {
		// A high surrogate as the last unit is reported as exhausted in lenient mode too, since
		// its other half may come with the next piece of input.
		if (source >= sourceEnd)
			return sourceExhausted;
		UTF32 ch2 = *source;
		if (ch2 >= UNI_SUR_LOW_START && ch2 <= UNI_SUR_LOW_END) {
			ch = ((ch - UNI_SUR_HIGH_START) << halfShift) + (ch2 - UNI_SUR_LOW_START) + halfBase;
			// The second unit is consumed only when it completes a pair; otherwise it is read on
			// its own in the next round.
			++source;
		} else if (flags == strictConversion) {
			return sourceIllegal;
		}
		// Lenient: the unpaired high surrogate passes as it is.
	} else if (flags == strictConversion && ch >= UNI_SUR_LOW_START && ch <= UNI_SUR_LOW_END) {
		return sourceIllegal;
	}
	*sourcePtr = source;
	*out = ch;
	return conversionOK;
}

ConversionResult ConvertUTF16toUTF32(const UTF16 **sourceStart, const UTF16 *sourceEnd, UTF32 **targetStart,
	UTF32 *targetEnd, ConversionFlags flags)
{
	ConversionResult result = conversionOK;
	const UTF16 *source = *sourceStart;
	UTF32 *target = *targetStart;
	while (source < sourceEnd) {
		// Kept because readUTF16 may step over one unit or two, and a full target must undo
		// exactly that step.
		const UTF16 *oldSource = source;
		UTF32 ch;
		result = readUTF16(&source, sourceEnd, flags, &ch);
		if (result != conversionOK)
			break;
		if (target >= targetEnd) {
			source = oldSource;
			result = targetExhausted;
			break;
		}
		*target++ = ch;
	}
	*sourceStart = source;
	*targetStart = target;
	return result;
}

ConversionResult ConvertUTF16toUTF8(const UTF16 **sourceStart, const UTF16 *sourceEnd, UTF8 **targetStart,
	UTF8 *targetEnd, ConversionFlags flags)
{
	ConversionResult result = conversionOK;
	const UTF16 *source = *sourceStart;
	UTF8 *target = *targetStart;
	while (source < sourceEnd) {
		const UTF16 *oldSource = source;
		UTF32 ch;
		result = readUTF16(&source, sourceEnd, flags, &ch);
		if (result != conversionOK)
			break;
		// The size is settled before writing, so a sequence is never split at the target's end. An
		// unpaired surrogate passed in lenient mode takes three bytes: D800 becomes ED A0 80,
		// which strict conversion from UTF-8 refuses.
		int bytesToWrite;
		if (ch < 0x80)
			bytesToWrite = 1;
		else if (ch < 0x800)
			bytesToWrite = 2;
		else if (ch < 0x10000)
			bytesToWrite = 3;
		else
			bytesToWrite = 4; // a joined pair is at most U+10FFFF
		if (targetEnd - target < bytesToWrite) {
			source = oldSource;
			result = targetExhausted;
			break;
		}
		writeUTF8(target, bytesToWrite, ch);
		target += bytesToWrite;
	}
	*sourceStart = source;
	*targetStart = target;
	return result;
}

// Checks the sequence at source: its trailing-byte count (asserted below
// six), completeness and legality.
static inline ConversionResult checkUTF8(const UTF8 *source, const UTF8 *sourceEnd, int *extra)
{
	int extraBytesToRead = trailingBytesForUTF8(*source);
	assert(extraBytesToRead < 6);
	*extra = extraBytesToRead;
	// Tested before legality, so that isLegalUTF8 does not read past sourceEnd. E2 82 at the end
	// needs two trailing bytes and has one, so it is exhausted, not illegal.
	if (extraBytesToRead >= sourceEnd - source)
		return sourceExhausted;
	// The flags play no part here: malformed bytes stop a lenient conversion as well.
	if (!isLegalUTF8(source, extraBytesToRead + 1))
		return sourceIllegal;
	return conversionOK;
}

ConversionResult ConvertUTF8toUTF16(const UTF8 **sourceStart, const UTF8 *sourceEnd, UTF16 **targetStart,
	UTF16 *targetEnd, ConversionFlags flags)
{
	ConversionResult result = conversionOK;
	const UTF8 *source = *sourceStart;
	UTF16 *target = *targetStart;
	while (source < sourceEnd) {
		int extra;
		result = checkUTF8(source, sourceEnd, &extra);
		if (result != conversionOK)
			break;
		UTF32 ch = decodeUTF8(&source, extra);
		if (target >= targetEnd) {
			// decodeUTF8 has already stepped over the sequence, so lead and trailing bytes are
			// given back together.
			source -= extra + 1;
			result = targetExhausted;
			break;
		}
		if (ch <= UNI_MAX_BMP) {
			if (isSurrogate(ch)) {
				// Reached by encoded surrogates such as ED A0 80: strict stops on the lead byte,
				// lenient writes the replacement character.
				if (flags == strictConversion) {
					source -= extra + 1;
					result = sourceIllegal;
					break;
				}
				*target++ = (UTF16)UNI_REPLACEMENT_CHAR;
			} else {
				*target++ = (UTF16)ch;
			}
		} else if (ch > UNI_MAX_UTF16) {
			if (flags == strictConversion) {
				source -= extra + 1;
				result = sourceIllegal;
				break;
			}
			*target++ = (UTF16)UNI_REPLACEMENT_CHAR;
		} else {
			if (targetEnd - target < 2) {
				source -= extra + 1;
				result = targetExhausted;
				break;
			}
			ch -= halfBase;
			*target++ = (UTF16)((ch >> halfShift) + UNI_SUR_HIGH_START);
			*target++ = (UTF16)((ch & halfMask) + UNI_SUR_LOW_START);
		}
	}
	*sourceStart = source;
	*targetStart = target;
	return result;
}

ConversionResult ConvertUTF32toUTF8(const UTF32 **sourceStart, const UTF32 *sourceEnd, UTF8 **targetStart,
	UTF8 *targetEnd, ConversionFlags flags)
{
	ConversionResult result = conversionOK;
	const UTF32 *source = *sourceStart;
	UTF8 *target = *targetStart;
	while (source < sourceEnd) {
		UTF32 ch = *source++;
		// Lenient mode lets a surrogate through, and it is written as an ordinary three-byte
		// sequence.
		if (flags == strictConversion && isSurrogate(ch)) {
			--source;
			result = sourceIllegal;
			break;
		}
		int bytesToWrite;
		if (ch < 0x80)
			bytesToWrite = 1;
		else if (ch < 0x800)
			bytesToWrite = 2;
		else if (ch < 0x10000)
			bytesToWrite = 3;
		else if (ch < 0x200000)
			bytesToWrite = 4; // above U+10FFFF too, as four bytes
		else {
			// The size is set along with ch because the replacement character, U+FFFD, takes three
			// bytes.
			bytesToWrite = 3; // replaced, not reported
			ch = UNI_REPLACEMENT_CHAR;
		}
		if (targetEnd - target < bytesToWrite) {
			--source;
			result = targetExhausted;
			break;
		}
		writeUTF8(target, bytesToWrite, ch);
		target += bytesToWrite;
	}
	*sourceStart = source;
	*targetStart = target;
	return result;
}

ConversionResult ConvertUTF8toUTF32(const UTF8 **sourceStart, const UTF8 *sourceEnd, UTF32 **targetStart,
	UTF32 *targetEnd, ConversionFlags flags)
{
	ConversionResult result = conversionOK;
	const UTF8 *source = *sourceStart;
	UTF32 *target = *targetStart;
	while (source < sourceEnd) {
		int extra;
		result = checkUTF8(source, sourceEnd, &extra);
		if (result != conversionOK)
			break;
		UTF32 ch = decodeUTF8(&source, extra);
		if (target >= targetEnd) {
			source -= extra + 1;
			result = targetExhausted;
			break;
		}
		if (ch <= UNI_MAX_LEGAL_UTF32) {
			// The same surrogate rule as in ConvertUTF8toUTF16, so both give the same answer for
			// the same bytes.
			if (isSurrogate(ch)) {
				if (flags == strictConversion) {
					source -= extra + 1;
					result = sourceIllegal;
					break;
				}
				*target++ = UNI_REPLACEMENT_CHAR;
			} else {
				*target++ = ch;
			}
		} else {
			// Reported, replaced, and the conversion goes on.
			result = sourceIllegal;
			*target++ = UNI_REPLACEMENT_CHAR;
		}
	}
	*sourceStart = source;
	*targetStart = target;
	return result;
}

// ---- In-place wrappers ------------------------------------------------------------

#define INPLACE_STACK_BYTES 20000
#define INPLACE_STACK_UNITS 5000 // UTF-16 units the stack area holds at four bytes each

// size counts bytes and limits only the result; the UTF-16 text is read up to its zero unit
// whatever size says, so it must be terminated.
void wideToUtf8InPlace(void *buffer, int size)
{
	if (!buffer || size <= 0)
		return;
	const UTF16 *wide = (const UTF16 *)buffer;
	size_t units = 0;
	while (wide[units])
		units++;
	// The result needs its own area: a unit may grow from two bytes to three, and writing straight
	// into buffer would overwrite units not yet read.
	UTF8 stackArea[INPLACE_STACK_BYTES];
	UTF8 *area = stackArea;
	size_t areaSize = sizeof(stackArea);
	// At four bytes a unit, 5000 units just fill the 20000-byte stack area; longer text goes to
	// the heap.
	if (units > INPLACE_STACK_UNITS) {
		areaSize = units * 4;
		area = (UTF8 *)memTrackMalloc(areaSize, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	}
	const UTF16 *src = wide;
	UTF8 *dst = area;
	ConversionResult r = ConvertUTF16toUTF8(&src, wide + units, &dst, area + areaSize, strictConversion);
	// A failed conversion, such as one on an unpaired surrogate, leaves an empty string rather
	// than the part done so far.
	size_t n = r == conversionOK ? (size_t)(dst - area) : 0;
	if (n > (size_t)size - 1) {
		// Cut before a sequence, never inside one.
		n = (size_t)size - 1;
		// area[n] is the first byte dropped; while it is a trailing byte, the cut lies inside a
		// sequence. With size 3, 61 E2 82 AC is first cut to two bytes, then to one, because
		// area[2] is 82 and area[1] is a lead.
		while (n && (area[n] & 0xC0) == 0x80)
			n--;
	}
	memcpy(buffer, area, n);
	((char *)buffer)[n] = 0;
	if (area != stackArea)
		memTrackFree(area, MEMTRACK_BLOCK_ORDINARY);
}

// Goes through UTF-16 to the system's ANSI code page, so the result depends on the machine's
// setting, and characters that page lacks are replaced.
void utf8ToCodePageInPlace(char *buffer, int size)
{
	if (!buffer || size <= 0)
		return;
	// A UTF-8 byte yields at most one unit, so text of up to 19999 bytes fits; the last slot is
	// held back for the terminator.
	UTF16 wide[INPLACE_STACK_BYTES];
	const UTF8 *src = (const UTF8 *)buffer;
	UTF16 *dst = wide;
	ConversionResult r = ConvertUTF8toUTF16(&src, src + strlen(buffer), &dst, wide + INPLACE_STACK_BYTES - 1,
		strictConversion);
	// Illegal input, or text too long for the array, empties the result instead of leaving a
	// partial one.
	if (r != conversionOK)
		dst = wide;
	*dst = 0;
	int n = 0;
	// Empty text skips the call, since WideCharToMultiByte treats a source length of zero as an
	// error.
	if (dst != wide)
		n = WideCharToMultiByte(CP_ACP, 0, (const WCHAR *)wide, (int)(dst - wide), buffer, size - 1, NULL, NULL);
	buffer[n > 0 ? n : 0] = 0;
}
