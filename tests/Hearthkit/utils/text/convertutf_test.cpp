// The table-driven UTF conversions: code points to bytes and back in both
// strictness modes, pointer advancing, short targets, the in-place wrappers
// and a bounded random-input run.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include <windows.h>

#include "convertutf.h"
#include "hk_guardpage.h"

namespace {

typedef std::vector<UTF8> Bytes;

// Outcome of one call. bytes holds what lies before the target pointer as the converter left it,
// and consumed is how many source elements its source pointer moved past, so the tests can check
// where a conversion stopped as well as its result code.
struct Utf32To8 {
	ConversionResult result;
	Bytes bytes;
	size_t consumed;
};

// room is the capacity told to the converter. The vector has one more element, preset to 0xCC,
// directly behind that end, so a write one byte too far changes out[room]. With room 4 the vector
// holds five bytes and the target end is index 4.
Utf32To8 from32(std::vector<UTF32> in, ConversionFlags flags, size_t room = 64)
{
	std::vector<UTF8> out(room + 1, 0xCC);
	const UTF32 *src = in.data();
	UTF8 *dst = out.data();
	ConversionResult r = ConvertUTF32toUTF8(&src, in.data() + in.size(), &dst, out.data() + room, flags);
	EXPECT_EQ(out[room], 0xCC) << "written past the target end";
	// The counts come from src and dst, which the converter moved through the addresses it was
	// given. If it left either pointer unmoved, the result would show nothing consumed or nothing
	// written.
	return {r, Bytes(out.data(), dst), (size_t)(src - in.data())};
}

struct Utf8To32 {
	ConversionResult result;
	std::vector<UTF32> points;
	size_t consumed;
};

// Same scheme as from32 for the opposite direction: room counts code points here, and consumed
// counts bytes. The marker value lies far above U+10FFFF, so a decoded character cannot be
// mistaken for it.
Utf8To32 to32(const Bytes &in, ConversionFlags flags, size_t room = 64)
{
	std::vector<UTF32> out(room + 1, 0xCCCCCCCCu);
	const UTF8 *src = in.data();
	UTF32 *dst = out.data();
	ConversionResult r = ConvertUTF8toUTF32(&src, in.data() + in.size(), &dst, out.data() + room, flags);
	EXPECT_EQ(out[room], 0xCCCCCCCCu);
	return {r, std::vector<UTF32>(out.data(), dst), (size_t)(src - in.data())};
}

struct Utf8To16 {
	ConversionResult result;
	std::vector<UTF16> units;
	size_t consumed;
};

// room counts UTF-16 units, so a code point from U+10000 up uses two of them.
Utf8To16 to16(const Bytes &in, ConversionFlags flags, size_t room = 64)
{
	std::vector<UTF16> out(room + 1, 0xCCCC);
	const UTF8 *src = in.data();
	UTF16 *dst = out.data();
	ConversionResult r = ConvertUTF8toUTF16(&src, in.data() + in.size(), &dst, out.data() + room, flags);
	EXPECT_EQ(out[room], 0xCCCC);
	return {r, std::vector<UTF16>(out.data(), dst), (size_t)(src - in.data())};
}

} // namespace

// The expected bytes are shared by both modes, since the table holds no surrogates; those differ
// by mode and are checked after the loop. As an example of the encoding, 0x20AC is 0010 000010
// 101100 in binary, which gives E2, 82, AC.
TEST(ConvertUTF, CodePointsToBytes)
{
	struct Case {
		UTF32 cp;
		Bytes bytes;
		ConversionResult strict, lenient;
	} cases[] = {
		{0x00, {0x00}, conversionOK, conversionOK},
		{0x41, {0x41}, conversionOK, conversionOK},
		{0x7F, {0x7F}, conversionOK, conversionOK},
		{0x80, {0xC2, 0x80}, conversionOK, conversionOK},
		{0x7FF, {0xDF, 0xBF}, conversionOK, conversionOK},
		{0x800, {0xE0, 0xA0, 0x80}, conversionOK, conversionOK},
		{0x20AC, {0xE2, 0x82, 0xAC}, conversionOK, conversionOK},
		{0xFFFD, {0xEF, 0xBF, 0xBD}, conversionOK, conversionOK},
		{0xFFFF, {0xEF, 0xBF, 0xBF}, conversionOK, conversionOK},
		{0x10000, {0xF0, 0x90, 0x80, 0x80}, conversionOK, conversionOK},
		{0x1F600, {0xF0, 0x9F, 0x98, 0x80}, conversionOK, conversionOK},
		{0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}, conversionOK, conversionOK},
		// Above U+10FFFF: four bytes up to 0x1FFFFF, then U+FFFD, never reported.
		{0x110000, {0xF4, 0x90, 0x80, 0x80}, conversionOK, conversionOK},
		{0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}, conversionOK, conversionOK},
		{0x200000, {0xEF, 0xBF, 0xBD}, conversionOK, conversionOK},
		{0x300000, {0xEF, 0xBF, 0xBD}, conversionOK, conversionOK},
		{0xFFFFFFFF, {0xEF, 0xBF, 0xBD}, conversionOK, conversionOK},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.cp);
		Utf32To8 s = from32({c.cp}, strictConversion);
		EXPECT_EQ(s.result, c.strict);
		EXPECT_EQ(s.bytes, c.bytes);
		// A value replaced by U+FFFD, such as 0x200000, also counts as consumed, so the source
		// pointer moves past it like any other.
		EXPECT_EQ(s.consumed, 1u);
		Utf32To8 l = from32({c.cp}, lenientConversion);
		EXPECT_EQ(l.result, c.lenient);
		EXPECT_EQ(l.bytes, c.bytes);
	}
	// A surrogate: strict stops on it, lenient writes it as three bytes.
	Utf32To8 s = from32({0x41, 0xD800, 0x42}, strictConversion);
	// The 0x41 before the surrogate stays in the output and the source pointer rests on index 1,
	// the surrogate itself, so 0x42 is not reached.
	EXPECT_EQ(s.result, sourceIllegal);
	EXPECT_EQ(s.bytes, Bytes({0x41}));
	EXPECT_EQ(s.consumed, 1u);
	// 0xDFFF is 1101 111111 111111 in binary, which the ordinary three-byte form turns into ED,
	// BF, BF.
	Utf32To8 l = from32({0xDFFF}, lenientConversion);
	EXPECT_EQ(l.result, conversionOK);
	EXPECT_EQ(l.bytes, Bytes({0xED, 0xBF, 0xBF}));
	// No room for the whole sequence: nothing of it is written.
	Utf32To8 t = from32({0x41, 0x1F600}, strictConversion, 4);
	// With room for four bytes, 0x41 takes one and leaves three, while U+1F600 needs four. The
	// source pointer stays on index 1, so a caller could go on from there with a fresh target.
	EXPECT_EQ(t.result, targetExhausted);
	EXPECT_EQ(t.bytes, Bytes({0x41}));
	EXPECT_EQ(t.consumed, 1u);
}

TEST(ConvertUTF, BytesToCodePoints)
{
	// strictConsumed is the byte offset at which strict conversion stops: the full length on
	// success, otherwise the start of the sequence that failed. For 41 E2 82 it is 1, because the
	// cut sequence begins right after the 0x41.
	struct Case {
		Bytes bytes;
		ConversionResult strict;
		std::vector<UTF32> strictPoints;
		size_t strictConsumed;
		ConversionResult lenient;
		std::vector<UTF32> lenientPoints;
	} cases[] = {
		{{0x41, 0xC3, 0xA9}, conversionOK, {0x41, 0xE9}, 3, conversionOK, {0x41, 0xE9}},
		{{0xF0, 0x9F, 0x98, 0x80}, conversionOK, {0x1F600}, 4, conversionOK, {0x1F600}},
		{{0xF4, 0x8F, 0xBF, 0xBF}, conversionOK, {0x10FFFF}, 4, conversionOK, {0x10FFFF}},
		// Encoded surrogates pass the legality test and are caught after decoding.
		{{0x41, 0xED, 0xA0, 0x80, 0x42}, sourceIllegal, {0x41}, 1, conversionOK, {0x41, 0xFFFD, 0x42}},
		{{0xED, 0xBF, 0xBF}, sourceIllegal, {}, 0, conversionOK, {0xFFFD}},
		{{0xED, 0x9F, 0xBF}, conversionOK, {0xD7FF}, 3, conversionOK, {0xD7FF}},
		// Illegal in both modes: overlong forms, stray trailing bytes, leads
		// above 0xF4, values above U+10FFFF in four bytes.
		{{0x41, 0xC0, 0x80}, sourceIllegal, {0x41}, 1, sourceIllegal, {0x41}},
		{{0xC1, 0xBF}, sourceIllegal, {}, 0, sourceIllegal, {}},
		{{0xE0, 0x9F, 0xBF}, sourceIllegal, {}, 0, sourceIllegal, {}},
		{{0xF0, 0x8F, 0xBF, 0xBF}, sourceIllegal, {}, 0, sourceIllegal, {}},
		{{0xF4, 0x90, 0x80, 0x80}, sourceIllegal, {}, 0, sourceIllegal, {}},
		{{0xF4, 0x6F, 0x80, 0xA6}, sourceIllegal, {}, 0, sourceIllegal, {}}, // an ASCII byte is no trailing byte
		{{0xF5, 0x80, 0x80, 0x80}, sourceIllegal, {}, 0, sourceIllegal, {}},
		{{0x80}, sourceIllegal, {}, 0, sourceIllegal, {}},
		{{0xC3, 0x41}, sourceIllegal, {}, 0, sourceIllegal, {}},
		// Cut sequences.
		{{0x41, 0xE2, 0x82}, sourceExhausted, {0x41}, 1, sourceExhausted, {0x41}},
		{{0xF0}, sourceExhausted, {}, 0, sourceExhausted, {}},
		{{0xFC, 0x80, 0x80, 0x80, 0x80}, sourceExhausted, {}, 0, sourceExhausted, {}},
		{{0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}, sourceIllegal, {}, 0, sourceIllegal, {}},
	};
	int row = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(row++);
		Utf8To32 s = to32(c.bytes, strictConversion);
		EXPECT_EQ(s.result, c.strict);
		EXPECT_EQ(s.points, c.strictPoints);
		EXPECT_EQ(s.consumed, c.strictConsumed);
		Utf8To32 l = to32(c.bytes, lenientConversion);
		EXPECT_EQ(l.result, c.lenient);
		EXPECT_EQ(l.points, c.lenientPoints);

		// The UTF-16 route agrees, pairs split in two.
		Utf8To16 s16 = to16(c.bytes, strictConversion);
		// The UTF-16 route is held to the same result code and byte count as the UTF-32 route, so
		// both have to stop at the same byte of a bad input.
		EXPECT_EQ(s16.result, c.strict);
		EXPECT_EQ(s16.consumed, c.strictConsumed);
		// The expected units are derived from strictPoints, which spares a second table. For
		// 0x1F600, subtracting 0x10000 leaves 0xF600; its upper part 0x3D gives 0xD83D and its low
		// ten bits 0x200 give 0xDE00.
		std::vector<UTF16> want;
		for (UTF32 cp : c.strictPoints) {
			if (cp >= 0x10000) {
				want.push_back((UTF16)(0xD800 + ((cp - 0x10000) >> 10)));
				want.push_back((UTF16)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
			} else {
				want.push_back((UTF16)cp);
			}
		}
		EXPECT_EQ(s16.units, want);
	}

	// Five bytes but two characters, so a target with one code point of room is full when the
	// four-byte sequence comes up.
	Bytes emoji = {0x41, 0xF0, 0x9F, 0x98, 0x80};
	Utf8To32 t = to32(emoji, strictConversion, 1);
	EXPECT_EQ(t.result, targetExhausted);
	EXPECT_EQ(t.consumed, 1u) << "the source stays on the character that did not fit";
	// 0x41 uses one of the two units. The one left cannot hold a pair, and no lone half may be
	// written into it.
	Utf8To16 t16 = to16(emoji, strictConversion, 2);
	EXPECT_EQ(t16.result, targetExhausted) << "a pair needs two units";
	EXPECT_EQ(t16.units, std::vector<UTF16>({0x41}));
	EXPECT_EQ(t16.consumed, 1u);

	// The second argument is the end of the available bytes. The whole sequence at index 1 passes;
	// ending at index 4 cuts off its last byte, and starting at index 2 begins on the trailing
	// byte 0x9F, so both of those fail.
	EXPECT_TRUE(isLegalUTF8Sequence(emoji.data() + 1, emoji.data() + emoji.size()));
	EXPECT_FALSE(isLegalUTF8Sequence(emoji.data() + 1, emoji.data() + 4));
	EXPECT_FALSE(isLegalUTF8Sequence(emoji.data() + 2, emoji.data() + emoji.size()));
	// These are the bytes for which the table above expects sourceIllegal in strict mode and
	// U+FFFD in lenient mode. Both outcomes depend on this test letting them through to the
	// decoding step; a refusal here would make the lenient row fail too.
	const UTF8 sur[] = {0xED, 0xA0, 0x80};
	EXPECT_TRUE(isLegalUTF8Sequence(sur, sur + 3)) << "no special rule for 0xED";
}

TEST(ConvertUTF, Utf16Routes)
{
	// The point lists are used twice: directly as the expected UTF-32, and through from32 as the
	// source of the expected UTF-8.
	struct Case {
		std::vector<UTF16> units;
		ConversionResult strict;
		std::vector<UTF32> strictPoints;
		ConversionResult lenient;
		std::vector<UTF32> lenientPoints;
	} cases[] = {
		{{0x41, 0xD83D, 0xDE00}, conversionOK, {0x41, 0x1F600}, conversionOK, {0x41, 0x1F600}},
		{{0xDBFF, 0xDFFF}, conversionOK, {0x10FFFF}, conversionOK, {0x10FFFF}},
		// Unpaired high surrogate: strict refuses, lenient passes it on.
		{{0x41, 0xD83D, 0x42}, sourceIllegal, {0x41}, conversionOK, {0x41, 0xD83D, 0x42}},
		{{0xDE00, 0x41}, sourceIllegal, {}, conversionOK, {0xDE00, 0x41}},
		{{0x41, 0xD83D}, sourceExhausted, {0x41}, sourceExhausted, {0x41}},
	};
	int row = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(row++);
		for (int lenient = 0; lenient < 2; lenient++) {
			ConversionFlags flags = lenient ? lenientConversion : strictConversion;
			std::vector<UTF32> out(16);
			const UTF16 *src = c.units.data();
			UTF32 *dst = out.data();
			// The source end is computed from src in the same call that passes its address. That
			// works because the arguments are evaluated before the converter runs and moves the
			// pointer.
			ConversionResult r = ConvertUTF16toUTF32(&src, src + c.units.size(), &dst, out.data() + 16, flags);
			EXPECT_EQ(r, lenient ? c.lenient : c.strict);
			EXPECT_EQ(std::vector<UTF32>(out.data(), dst), lenient ? c.lenientPoints : c.strictPoints);

			// To UTF-8: the same code points, each as UTF-32 would write it.
			std::vector<UTF8> bytes(64);
			// The previous conversion moved src, so it has to go back to the start before the same
			// units are converted again.
			src = c.units.data();
			UTF8 *b = bytes.data();
			r = ConvertUTF16toUTF8(&src, src + c.units.size(), &b, bytes.data() + 64, flags);
			EXPECT_EQ(r, lenient ? c.lenient : c.strict);
			// Lenient is used here whatever mode is under test, because the expected points can
			// contain lone surrogates that strict would refuse. For 0x41, 0xD83D, 0x42 it yields
			// 41, ED, A0, BD, 42.
			Utf32To8 want = from32(lenient ? c.lenientPoints : c.strictPoints, lenientConversion);
			EXPECT_EQ(Bytes(bytes.data(), b), want.bytes);
		}
	}

	// UTF-32 to UTF-16: surrogates, the range limit, pairs at the target end.
	struct Case32 {
		// Unlike the tables above, a row here names its own mode and target room, since the cases
		// differ in both. room and units count UTF-16 units, while consumed counts code points.
		std::vector<UTF32> points;
		ConversionFlags flags;
		ConversionResult result;
		std::vector<UTF16> units;
		size_t consumed;
		size_t room;
	} cases32[] = {
		{{0x41, 0x1F600}, strictConversion, conversionOK, {0x41, 0xD83D, 0xDE00}, 2, 8},
		{{0x41, 0xDC00, 0x42}, strictConversion, sourceIllegal, {0x41}, 1, 8},
		{{0x41, 0xDC00, 0x42}, lenientConversion, conversionOK, {0x41, 0xFFFD, 0x42}, 3, 8},
		// Strict reports a value above U+10FFFF and goes on past it.
		{{0x110000, 0x42}, strictConversion, sourceIllegal, {0x42}, 2, 8},
		{{0x110000, 0x42}, lenientConversion, conversionOK, {0xFFFD, 0x42}, 2, 8},
		{{0x41, 0x1F600}, strictConversion, targetExhausted, {0x41}, 1, 2},
		{{0x41, 0x42}, strictConversion, targetExhausted, {0x41}, 1, 1},
	};
	row = 0;
	for (const Case32 &c : cases32) {
		SCOPED_TRACE(row++);
		// One unit beyond the stated room serves as the marker that is checked at the end of the
		// loop.
		std::vector<UTF16> out(c.room + 1, 0xCCCC);
		const UTF32 *src = c.points.data();
		UTF16 *dst = out.data();
		EXPECT_EQ(ConvertUTF32toUTF16(&src, src + c.points.size(), &dst, out.data() + c.room, c.flags), c.result);
		EXPECT_EQ(std::vector<UTF16>(out.data(), dst), c.units);
		// For 0x110000, 0x42 in strict mode this is 2 although the result is sourceIllegal, so
		// that code does not imply that the source pointer rests on the bad value.
		EXPECT_EQ((size_t)(src - c.points.data()), c.consumed);
		EXPECT_EQ(out[c.room], 0xCCCC);
	}
}

TEST(ConvertUTF, InPlaceWrappers)
{
	// "Straße €" in UTF-16, converted in its own buffer.
	alignas(2) char buf[64];
	// The closing zero is copied along with the text, 18 bytes in all. The wrapper is given no
	// text length, just the buffer and its size.
	const UTF16 wide[] = {'S', 't', 'r', 'a', 0xDF, 'e', ' ', 0x20AC, 0};
	memcpy(buf, wide, sizeof(wide));
	wideToUtf8InPlace(buf, sizeof(buf));
	// The literal is split after \x9F because the following 'e' is a hex digit and would otherwise
	// be taken into the escape.
	EXPECT_STREQ(buf, "Stra\xC3\x9F" "e \xE2\x82\xAC");

	// A cut keeps whole sequences.
	memcpy(buf, wide, sizeof(wide));
	// The size limits the output, not the input: six bytes cover just three of the wide units, yet
	// four letters come out. The next character would fill bytes 4 and 5 and leave no place for
	// the terminator, so it is dropped whole.
	wideToUtf8InPlace(buf, 6);
	EXPECT_STREQ(buf, "Stra");

	// 0xD800 is followed by 'b' and not by a low surrogate. The 'a' before it converts, but the
	// result is emptied all the same.
	const UTF16 bad[] = {'a', 0xD800, 'b', 0};
	memcpy(buf, bad, sizeof(bad));
	wideToUtf8InPlace(buf, sizeof(buf));
	EXPECT_STREQ(buf, "") << "illegal input gives an empty string";

	// Above 5000 units the work area is allocated.
	std::vector<UTF16> big(6001, 0x20AC);
	// The last unit becomes the terminator, leaving 6000 characters of three bytes, 18000 in all.
	// That is more than the 12002 bytes the source occupies, so the output outgrows its own input
	// in the shared buffer.
	big[6000] = 0;
	std::vector<char> bigBuf(20000);
	memcpy(bigBuf.data(), big.data(), big.size() * 2);
	wideToUtf8InPlace(bigBuf.data(), (int)bigBuf.size());
	EXPECT_EQ(strlen(bigBuf.data()), 18000u);

	char text[32] = "plain ASCII";
	utf8ToCodePageInPlace(text, sizeof(text));
	EXPECT_STREQ(text, "plain ASCII");
	// The string ends on a lead byte whose trailing byte is absent, and the valid 'a' before it is
	// not kept either.
	char broken[32] = "a\xC3";
	utf8ToCodePageInPlace(broken, sizeof(broken));
	EXPECT_STREQ(broken, "");
	char eacute[32] = "caf\xC3\xA9";
	utf8ToCodePageInPlace(eacute, sizeof(eacute));
	// The byte for this letter depends on the system's ANSI code page. 0xE9 holds for 1252, so
	// under another page the comparison is skipped.
	if (GetACP() == 1252) {
		EXPECT_STREQ(eacute, "caf\xE9");
	}
}

// Random bytes, units and code points through every routine, each input
// ending at a guard page (a read past it faults): results stay within the
// stated codes, both pointers stay inside their buffers, and what converts
// strictly converts back to the same input.
TEST(ConvertUTF, BoundedRandomInput)
{
	HkGuardedBuffer<UTF8> guard8;
	HkGuardedBuffer<UTF16> guard16;
	// ASSERT ends the test here, because the rounds below write through these buffers.
	ASSERT_NE(guard8.base, nullptr);
	ASSERT_NE(guard16.base, nullptr);
	// A fixed seed repeats the same inputs on each run, so a failing round can be reproduced. The
	// generator wraps modulo 2^32, and its low bits repeat after short periods; the shift drops
	// the lowest eight.
	uint32_t seed = 0x12345678u;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int round = 0; round < 200000; round++) {
		size_t n = next() % 12 + 1;
		std::vector<UTF8> bytes(n);
		for (UTF8 &b : bytes) {
			uint32_t k = next() % 4;
			// A quarter of the bytes are ASCII, a quarter lie in the trailing range 0x80 to 0xBF,
			// and the rest take any value. Evenly drawn bytes would rarely form whole multibyte
			// sequences.
			b = (UTF8)(k == 0 ? next() % 0x80 : k == 1 ? 0x80 + next() % 0x40 : next());
		}
		UTF8 *in8 = guard8.tail((uint32_t)n);
		memcpy(in8, bytes.data(), n);
		for (int lenient = 0; lenient < 2; lenient++) {
			ConversionFlags flags = lenient ? lenientConversion : strictConversion;
			// n elements are enough in both decoding directions: a code point takes at least one
			// byte, and a UTF-16 pair comes from four bytes.
			std::vector<UTF32> p32(n);
			const UTF8 *src = in8;
			UTF32 *dst = p32.data();
			ConversionResult r = ConvertUTF8toUTF32(&src, in8 + n, &dst, p32.data() + n, flags);
			ASSERT_LE((int)r, 3);
			ASSERT_TRUE(src >= in8 && src <= in8 + n);
			ASSERT_TRUE(dst >= p32.data() && dst <= p32.data() + n);
			// The way back is checked in strict mode alone. Lenient may replace an encoded
			// surrogate, turning ED A0 80 into EF BF BD, and then the bytes would not match the
			// input.
			if (r == conversionOK && !lenient) {
				std::vector<UTF8> back(n);
				const UTF32 *s2 = p32.data();
				UTF8 *d2 = back.data();
				// dst, as the first conversion left it, marks the end of the decoded points; the
				// rest of p32 was not written and must not be converted.
				ASSERT_EQ(ConvertUTF32toUTF8(&s2, dst, &d2, back.data() + n, strictConversion), conversionOK);
				ASSERT_EQ(Bytes(back.data(), d2), bytes);
			}
			std::vector<UTF16> p16(n);
			src = in8;
			UTF16 *d16 = p16.data();
			r = ConvertUTF8toUTF16(&src, in8 + n, &d16, p16.data() + n, flags);
			ASSERT_LE((int)r, 3);
			ASSERT_TRUE(src >= in8 && src <= in8 + n);
			ASSERT_TRUE(d16 >= p16.data() && d16 <= p16.data() + n);
			if (r == conversionOK && !lenient) {
				std::vector<UTF8> back(n);
				const UTF16 *s2 = p16.data();
				UTF8 *d2 = back.data();
				ASSERT_EQ(ConvertUTF16toUTF8(&s2, d16, &d2, back.data() + n, strictConversion), conversionOK);
				ASSERT_EQ(Bytes(back.data(), d2), bytes);
			}
		}
		std::vector<UTF16> units(n);
		// About one unit in three is drawn from 0xD800 to 0xDFFF, so pairs, lone halves and
		// wrongly ordered halves all turn up.
		for (UTF16 &u : units)
			u = (UTF16)(next() % 3 == 0 ? 0xD800 + next() % 0x800 : next());
		// tail takes a size in bytes, hence n * 2 for n units.
		UTF16 *in16 = guard16.tail((uint32_t)(n * 2));
		memcpy(in16, units.data(), n * 2);
		std::vector<UTF8> out8(n * 3);
		const UTF16 *s16 = in16;
		UTF8 *d8 = out8.data();
		// Three bytes per unit is the most UTF-8 can need, as a pair takes four for two units.
		// Moving the end back by 0 to 2 bytes lets some rounds run out of room; with n at least 1
		// the end cannot fall before the start. The mode alternates with the round number.
		ConversionResult r = ConvertUTF16toUTF8(&s16, in16 + n, &d8, out8.data() + out8.size() - next() % 3,
			(ConversionFlags)(round & 1));
		ASSERT_LE((int)r, 3);
		ASSERT_TRUE(s16 >= in16 && s16 <= in16 + n);
		std::vector<UTF32> points(n);
		// Half of the values stay below 0x110000, surrogates included. The product in the other
		// half wraps at 32 bits and spreads over the whole range, most of it beyond U+10FFFF.
		for (UTF32 &p : points)
			p = next() % 2 ? next() % 0x110000 : next() * 977u;
		std::vector<UTF8> out(n * 4);
		const UTF32 *s32 = points.data();
		d8 = out.data();
		r = ConvertUTF32toUTF8(&s32, points.data() + n, &d8, out.data() + out.size() - next() % 4,
			(ConversionFlags)(round & 1));
		ASSERT_LE((int)r, 3);
		ASSERT_TRUE(d8 >= out.data() && d8 <= out.data() + out.size());
		// Two units per code point cover the case where all of them become pairs; below, the end
		// is moved back by at most one unit so that a pair may meet a single free one.
		std::vector<UTF16> o16(n * 2);
		s32 = points.data();
		UTF16 *d16 = o16.data();
		r = ConvertUTF32toUTF16(&s32, points.data() + n, &d16, o16.data() + o16.size() - next() % 2,
			(ConversionFlags)(round & 1));
		ASSERT_LE((int)r, 3);
		ASSERT_TRUE(d16 >= o16.data() && d16 <= o16.data() + o16.size());
	}
}
