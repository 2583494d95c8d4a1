// qsortG and qsortG_s against std::sort over input patterns, element sizes
// and counts around the thresholds; the recursion budget under inconsistent
// comparisons; the stock comparisons at their edges.
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "hk_asserthook.h"
#include "hk_test.h"
#include "qsortG.h"

namespace {

// Sorts generated arrays with qsortG and its context form and compares the results with std::sort.
// Keys are made by pattern, packed into elements of several widths with a tag where there is room,
// sorted, then unpacked. The order of the keys and the survival of whole elements are checked
// separately. Other tests count comparisons, see where their arguments point, and feed in
// comparisons that contradict themselves, which must end in an assertion at worst and still keep
// the elements. Plain comparisons have no context argument, so the instrumented ones report
// through globals.
enum Pattern { kRandom, kSorted, kReversed, kAllEqual, kOrganPipe, kFewValues };
const char *const kPatternNames[] = {"random", "sorted", "reversed", "all-equal", "organ-pipe", "few-values"};

// The same arguments give the same keys, so a failure can be repeated. Random keys are shifted
// down to 23 bits, which lets them fit a 3-byte element uncut. For n = 6 the organ pipe is 0, 1,
// 2, 3, 2, 1.
std::vector<uint32_t> makeKeys(Pattern p, uint32_t n, uint32_t seed)
{
	std::vector<uint32_t> k(n);
	for (uint32_t i = 0; i < n; i++) {
		seed = seed * 1664525u + 1013904223u;
		switch (p) {
		case kRandom: k[i] = seed >> 9; break;
		case kSorted: k[i] = i; break;
		case kReversed: k[i] = n - i; break;
		case kAllEqual: k[i] = 7; break;
		case kOrganPipe: k[i] = i < n / 2 ? i : n - i; break;
		case kFewValues: k[i] = (seed >> 16) % 5; break;
		}
	}
	return k;
}

// Keys of every size compare as unsigned numbers: 3-byte elements hold the
// low 23 bits big-endian (memcmp order), the others the key in their first
// word (the 8-byte form as a 64-bit value); the bytes after the key are a
// tag that tells equal keys apart, so lost or duplicated elements show.
int cmpBytes3(const void *a, const void *b) { return memcmp(a, b, 3); }
// Comparing instead of subtracting keeps the order of keys more than 2^31 apart. The copies allow
// an element to start at any address.
int cmpKeyWord(const void *a, const void *b)
{
	uint32_t x, y;
	memcpy(&x, a, 4);
	memcpy(&y, b, 4);
	return x < y ? -1 : x > y;
}

// Elements of 3 and 4 bytes have no room for the tag. In the 8-byte form the tag fills the low 20
// bits, enough for the largest count of 20000, and it takes part in the order.
void putElement(uint8_t *e, uint32_t size, uint32_t key, uint32_t tag)
{
	memset(e, 0, size);
	if (size == 3) {
		key &= 0x7FFFFF;
		e[0] = (uint8_t)(key >> 16);
		e[1] = (uint8_t)(key >> 8);
		e[2] = (uint8_t)key;
	} else if (size == 8) {
		uint64_t v = (uint64_t)key << 20 | (tag & 0xFFFFF);
		memcpy(e, &v, 8);
	} else {
		memcpy(e, &key, 4);
		if (size >= 8)
			memcpy(e + 4, &tag, 4);
	}
}

// The 8-byte form returns key and tag together, because cmpU64 orders by the whole value. The
// 3-byte form is rebuilt high byte first, so numeric order agrees with memcmp.
uint64_t keyOf(const uint8_t *e, uint32_t size)
{
	if (size == 3)
		return (uint32_t)e[0] << 16 | (uint32_t)e[1] << 8 | e[2];
	if (size == 8) {
		uint64_t v;
		memcpy(&v, e, 8);
		return v;
	}
	uint32_t k;
	memcpy(&k, e, 4);
	return k;
}

TEST(QsortG, SortsLikeStdSortOverPatternsSizesAndCounts)
{
	struct Case { uint32_t size; uint32_t offset; QSortGCompare cmp; const char *what; };
	const Case cases[] = {
		{3, 0, cmpBytes3, "3 bytes"},
		{4, 0, cmpKeyWord, "4 bytes"},
		{4, 0, cmpU32, "4 bytes, cmpU32"},
		{8, 1, cmpU64, "8 bytes misaligned, cmpU64"},
		{8, 0, cmpU64, "8 bytes, cmpU64"},
		{16, 0, cmpKeyWord, "16 bytes"},
		{12, 0, cmpKeyWord, "12 bytes"},
		{20, 4, cmpKeyWord, "20 bytes"},
	};
	// 6 and 7 sit on either side of the switch from insertion sort to partitioning.
	const uint32_t counts[] = {0, 1, 2, 5, 6, 7, 8, 9, 39, 40, 41, 42, 100, 1001, 20000};
	for (const Case &c : cases)
		for (int p = kRandom; p <= kFewValues; p++)
			for (uint32_t n : counts) {
				std::vector<uint32_t> keys = makeKeys((Pattern)p, n, n * 7 + p);
				// The spare byte keeps the buffer from being empty when n is 0. An offset of 1
				// makes the elements misaligned.
				std::vector<uint8_t> buf(c.offset + (size_t)n * c.size + 1);
				uint8_t *base = buf.data() + c.offset;
				for (uint32_t i = 0; i < n; i++)
					putElement(base + (size_t)i * c.size, c.size, keys[i], i);
				std::vector<std::vector<uint8_t>> before;
				for (uint32_t i = 0; i < n; i++)
					before.emplace_back(base + (size_t)i * c.size, base + (size_t)(i + 1) * c.size);

				qsortG(base, n, c.size, c.cmp);

				std::vector<uint64_t> got, want;
				std::vector<std::vector<uint8_t>> after;
				for (uint32_t i = 0; i < n; i++) {
					got.push_back(keyOf(base + (size_t)i * c.size, c.size));
					want.push_back(keyOf(before[i].data(), c.size));
					after.emplace_back(base + (size_t)i * c.size, base + (size_t)(i + 1) * c.size);
				}
				std::sort(want.begin(), want.end());
				ASSERT_EQ(got, want) << c.what << ", " << kPatternNames[p] << ", n=" << n;
				// Equal keys may come out in any order, so both sides are sorted by their bytes
				// first. An element copied over another with an equal key would pass the key
				// check, but its repeated tag shows here.
				std::sort(before.begin(), before.end());
				std::sort(after.begin(), after.end());
				ASSERT_EQ(after, before) << "elements lost: " << c.what << ", " << kPatternNames[p] << ", n=" << n;
			}
}

int gCalls;
const uint8_t *gLo, *gHi;
int gOutside;
int countingCmp(const void *a, const void *b)
{
	gCalls++;
	// While the bounds are null every argument counts as outside, so gOutside means something only
	// after both bounds are set and it is cleared.
	for (const uint8_t *p : {(const uint8_t *)a, (const uint8_t *)b})
		gOutside += p < gLo || p >= gHi;
	return cmpKeyWord(a, b);
}

TEST(QsortG, ComparisonCountsAndWhereThePivotLives)
{
	uint32_t one[4] = {5, 0, 0, 0};
	gCalls = 0;
	// With a count of 0 the null base must not be read, and a single element needs no comparison.
	qsortG(nullptr, 0, 4, countingCmp);
	qsortG(one, 1, 4, countingCmp);
	qsortG(one, 1, 16, countingCmp);
	EXPECT_EQ(gCalls, 0);

	// Seven equal elements: one partition pass over all seven, no recursion.
	for (uint32_t size : {4u, 8u}) {
		// The vector holds 32-bit words, so seven 8-byte elements take 14 of them.
		std::vector<uint32_t> v(7 * size / 4, 3);
		gCalls = 0;
		qsortG(v.data(), 7, size, countingCmp);
		EXPECT_EQ(gCalls, 7) << size;
	}
	// Six equal elements: insertion sort, one comparison per step.
	std::vector<uint32_t> six(6, 3);
	gCalls = 0;
	qsortG(six.data(), 6, 4, countingCmp);
	EXPECT_EQ(gCalls, 5);

	// 4-byte elements compare against a pivot word outside the array; wider
	// ones against the pivot moved to the front.
	for (uint32_t size : {4u, 8u}) {
		std::vector<uint32_t> v = makeKeys(kRandom, 500 * size / 4, 99);
		gLo = (const uint8_t *)v.data();
		gHi = gLo + v.size() * 4;
		gOutside = 0;
		qsortG(v.data(), 500, size, countingCmp);
		// A comparison for 4-byte elements therefore cannot work out an index from the address it
		// is given.
		if (size == 4) {
			EXPECT_GT(gOutside, 0);
		} else {
			EXPECT_EQ(gOutside, 0);
		}
	}
	gLo = gHi = nullptr;
}

int alwaysAfter(const void *, const void *) { return 1; }
int alwaysBefore(const void *, const void *) { return -1; }
uint32_t gNoise;
int noisy(const void *, const void *)
{
	gNoise = gNoise * 1664525u + 1013904223u;
	// The top two bits give 0 to 3, so the answers run from -1 to 2 and ignore the elements.
	return (int)(gNoise >> 30) - 1;
}

TEST(QsortG, InconsistentComparisonAssertsAndTerminates)
{
	struct Case { QSortGCompare cmp; uint32_t size; bool mustAssert; const char *what; };
	const Case cases[] = {
		{alwaysAfter, 4, true, "always after, 4 bytes"},
		{alwaysAfter, 12, true, "always after, 12 bytes"},
		{alwaysBefore, 4, true, "always before, 4 bytes"},
		{alwaysBefore, 3, true, "always before, 3 bytes"},
		{noisy, 4, false, "random answers"},
		{noisy, 16, false, "random answers, 16 bytes"},
	};
	for (const Case &c : cases) {
		const uint32_t n = 1500;
		std::vector<uint8_t> buf((size_t)n * c.size);
		for (size_t i = 0; i < buf.size(); i++)
			buf[i] = (uint8_t)(i * 131 + (i >> 8));
		std::vector<uint8_t> sortedBefore = buf;
		HkAssertRecorder rec;
		qsortG(buf.data(), n, c.size, c.cmp);
		// The recursion budget is the only thing allowed to complain.
		for (int i = 0; i < rec.count(); i++)
			EXPECT_STREQ(rec.at(i).expr, "recursion_check>0") << c.what;
		// Random answers may or may not use up the budget, so those cases require no assertion.
		if (c.mustAssert) {
			EXPECT_GE(rec.asserts(), 1) << c.what;
		}
		// Still a permutation of the input elements.
		auto elements = [&](const std::vector<uint8_t> &b) {
			std::vector<std::vector<uint8_t>> e;
			for (uint32_t i = 0; i < n; i++)
				e.emplace_back(b.begin() + (size_t)i * c.size, b.begin() + (size_t)(i + 1) * c.size);
			std::sort(e.begin(), e.end());
			return e;
		};
		EXPECT_EQ(elements(buf), elements(sortedBefore)) << c.what;
	}
}

struct Ctx { int calls; int descending; };
int ctxCmp(void *context, const void *a, const void *b)
{
	Ctx *c = (Ctx *)context;
	c->calls++;
	int r = cmpKeyWord(a, b);
	// Negating is sound because cmpKeyWord returns only -1, 0 or 1; the lowest int could not be
	// negated.
	return c->descending ? -r : r;
}

TEST(QsortG, ContextFormPassesTheContext)
{
	for (uint32_t n : {0u, 1u, 6u, 7u, 41u, 3000u}) {
		for (int p = kRandom; p <= kFewValues; p++) {
			std::vector<uint32_t> v = makeKeys((Pattern)p, n, n + 5);
			std::vector<uint32_t> ref = v;
			std::sort(ref.begin(), ref.end(), std::greater<uint32_t>());
			// The context asks for descending order, so a match with the reference shows that the
			// comparison received it.
			Ctx c = {0, 1};
			qsortG_s(v.data(), n, 4, ctxCmp, &c);
			EXPECT_EQ(v, ref) << kPatternNames[p] << " n=" << n;
			if (n < 2) {
				EXPECT_EQ(c.calls, 0);
			}
		}
	}
}

TEST(QsortG, StockComparisonsAtTheirEdges)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct F { float a, b; int want; };
	const F fs[] = {{1.0f, nan, 0}, {nan, 1.0f, 0}, {nan, nan, 0}, {1.0f, 2.0f, -1}, {2.0f, 1.0f, 1},
		{-0.0f, 0.0f, 0}, {-INFINITY, INFINITY, -1}};
	// A NaN is neither less nor greater, so it compares equal to everything. Both 1 and 2 then
	// equal NaN although 1 < 2, which is no consistent order.
	for (const F &f : fs)
		EXPECT_EQ(cmpF32(&f.a, &f.b), f.want) << f.a << " " << f.b;

	struct U64 { uint64_t a, b; int want; };
	const U64 us[] = {{0x100000000ull, 0xFFFFFFFFull, 1}, {0xFFFFFFFFull, 0x100000000ull, -1},
		{0x500000002ull, 0x500000001ull, 1}, {0x500000001ull, 0x500000002ull, -1}, {~0ull, ~0ull, 0},
		{0, ~0ull, -1}};
	// The first pair would come out reversed if only the low words were compared: 0 against
	// 0xFFFFFFFF. The pairs with equal high words need the low ones to decide.
	for (const U64 &u : us)
		EXPECT_EQ(cmpU64(&u.a, &u.b), u.want) << std::hex << u.a << " " << u.b;

	int32_t s[] = {INT_MIN, INT_MAX, -1, 0};
	// A subtraction would wrap here: INT_MIN - INT_MAX is 1 in 32 bits, the wrong sign.
	EXPECT_EQ(cmpS32(&s[0], &s[1]), -1);
	EXPECT_EQ(cmpS32(&s[1], &s[0]), 1);
	EXPECT_EQ(cmpS32(&s[2], &s[3]), -1);
	EXPECT_EQ(cmpS32(&s[0], &s[0]), 0);
	uint32_t u[] = {0, 0xFFFFFFFFu, 0x80000000u};
	EXPECT_EQ(cmpU32(&u[0], &u[1]), -1);
	EXPECT_EQ(cmpU32(&u[1], &u[2]), 1);
	EXPECT_EQ(cmpU32(&u[2], &u[2]), 0);

	const char *t[] = {"abc", "ABD", "ABC", nullptr, "", nullptr};
	EXPECT_LT(cmpStringPtrNoCase(&t[0], &t[1]), 0);
	EXPECT_EQ(cmpStringPtrNoCase(&t[0], &t[2]), 0);
	// Null sorts before the empty string, and two nulls are equal. The arguments are addresses of
	// string pointers, as in an array of names.
	EXPECT_LT(cmpStringPtrNoCase(&t[3], &t[4]), 0);
	EXPECT_GT(cmpStringPtrNoCase(&t[4], &t[3]), 0);
	EXPECT_EQ(cmpStringPtrNoCase(&t[3], &t[5]), 0);

	// Sorting with them: extreme integers, 64-bit halves, strings, and floats
	// with NaNs (no order then, but every element kept and no budget used up).
	std::vector<int32_t> si = {INT_MAX, 0, INT_MIN, -1, 1, INT_MIN + 1, INT_MAX - 1, 5, -5};
	std::vector<int32_t> siRef = si;
	std::sort(siRef.begin(), siRef.end());
	// This array and the two after it hold more than six elements, so partitioning runs and not
	// insertion sort alone.
	qsortG(si.data(), (uint32_t)si.size(), 4, cmpS32);
	EXPECT_EQ(si, siRef);
	std::vector<uint64_t> u64 = {0x100000000ull, 0xFFFFFFFFull, 0, ~0ull, 0x1FFFFFFFFull, 1, 0x80000000ull, 2, 3};
	std::vector<uint64_t> u64Ref = u64;
	std::sort(u64Ref.begin(), u64Ref.end());
	qsortG(u64.data(), (uint32_t)u64.size(), 8, cmpU64);
	EXPECT_EQ(u64, u64Ref);
	std::vector<const char *> names = {"delta", "Alpha", nullptr, "charlie", "BRAVO", "alpha2", "echo"};
	qsortG(names.data(), (uint32_t)names.size(), sizeof(char *), cmpStringPtrNoCase);
	const char *wantNames[] = {nullptr, "Alpha", "alpha2", "BRAVO", "charlie", "delta", "echo"};
	for (size_t i = 0; i < names.size(); i++) {
		if (!wantNames[i]) {
			EXPECT_EQ(names[i], nullptr);
		} else {
			EXPECT_STREQ(names[i], wantNames[i]);
		}
	}
	std::vector<float> fl;
	// Every 37th entry is a NaN: indices 0, 37 and so on up to 296, nine in all.
	for (int i = 0; i < 300; i++)
		fl.push_back(i % 37 == 0 ? nan : (float)((i * 7919) % 101) - 50.0f);
	HkAssertRecorder rec;
	qsortG(fl.data(), (uint32_t)fl.size(), 4, cmpF32);
	EXPECT_EQ(rec.count(), 0);
	int nans = 0;
	for (float f : fl)
		nans += isnan(f);
	EXPECT_EQ(nans, 9);
}

} // namespace
