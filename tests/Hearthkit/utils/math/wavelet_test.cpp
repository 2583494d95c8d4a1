// The 9/7 wavelet: bit for bit equal to the interleaved in-place lifting
// written out step by step, round trips, a constant signal, in-place calls,
// large signals on a 64 KB managed thread, and the refused lengths.
#include <windows.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "earray.h"
#include "hk_asserthook.h"
#include "hk_test.h"
#include "ThreadManager.h"
#include "wavelet.h"

namespace {

// Compares waveletForward97 and waveletInverse97 with a plain reference that works on one
// interleaved array. The forward reference runs four lifting steps with these factors, scales even
// and odd samples, then stores the evens in the first half and the odds in the second. The inverse
// reference undoes this in the opposite order. Most comparisons are by bits, so the order of the
// arithmetic in the reference matters. The fixture sets up the array system and registers the main
// thread before each test.
const float a1 = -1.5861343f, a2 = -0.052980117f, a3 = 0.8829111f, a4 = 0.44350687f;
const float kEven = 1.1496044f, kOdd = 0.86986446f;

// The transform on one interleaved copy, as the steps read.
void liftForward(std::vector<float> &x, float a, int first)
{
	int n = (int)x.size();
	// With first 1 the odd samples change and the even ones are only read; otherwise the roles are
	// swapped.
	if (first == 1) {
		for (int i = 1; i < n - 2; i += 2)
			x[i] += a * (x[i - 1] + x[i + 1]);
		x[n - 1] += 2 * a * x[n - 2];
	} else {
		for (int i = 2; i < n; i += 2)
			x[i] += a * (x[i - 1] + x[i + 1]);
		x[0] += 2 * a * x[1];
	}
}
// Subtracts what liftForward added. The neighbours it reads are not changed by the same step, so
// the step can be undone up to rounding.
void liftInverse(std::vector<float> &y, float a, int first)
{
	int n = (int)y.size();
	if (first == 1) {
		for (int i = 1; i < n - 2; i += 2)
			y[i] -= a * (y[i - 1] + y[i + 1]);
		y[n - 1] -= 2 * a * y[n - 2];
	} else {
		for (int i = 2; i < n; i += 2)
			y[i] -= a * (y[i - 1] + y[i + 1]);
		y[0] -= 2 * a * y[1];
	}
}
std::vector<float> referenceForward(const std::vector<float> &in)
{
	std::vector<float> x = in, out(in.size());
	int n = (int)x.size();
	liftForward(x, a1, 1);
	liftForward(x, a2, 0);
	liftForward(x, a3, 1);
	liftForward(x, a4, 0);
	for (int i = 0; i < n; i++)
		x[i] *= (i & 1) ? kOdd : kEven;
	// Evens go to the front half and odds to the back: for n = 8, sample 2 goes to slot 1 and
	// sample 3 to slot 5.
	for (int i = 0; i < n; i++)
		out[(i & 1) ? n / 2 + i / 2 : i / 2] = x[i];
	return out;
}
std::vector<float> referenceInverse(const std::vector<float> &in)
{
	int n = (int)in.size();
	std::vector<float> y(n);
	for (int i = 0; i < n / 2; i++) {
		y[2 * i] = in[i];
		y[2 * i + 1] = in[n / 2 + i];
	}
	// The factors swap places because kEven * kOdd is 1 to within rounding, so each undoes the
	// other.
	for (int i = 0; i < n; i++)
		y[i] *= (i & 1) ? kEven : kOdd;
	liftInverse(y, a4, 0);
	liftInverse(y, a3, 1);
	liftInverse(y, a2, 0);
	liftInverse(y, a1, 1);
	return y;
}

// A slow sine plus noise between -0.5 and 0.5, the same for a given n and seed.
std::vector<float> signal(int n, uint32_t seed)
{
	std::vector<float> v(n);
	for (int i = 0; i < n; i++) {
		seed = seed * 1664525u + 1013904223u;
		v[i] = sinf((float)i * 0.07f) * 3.0f + (float)(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
	}
	return v;
}

void expectBits(const std::vector<float> &got, const std::vector<float> &want, const char *what, int n)
{
	// A fatal failure returns from this helper, so memcmp never runs over vectors of unequal size.
	ASSERT_EQ(got.size(), want.size());
	EXPECT_EQ(memcmp(got.data(), want.data(), got.size() * 4), 0) << what << " n=" << n;
}

struct Wavelet : ::testing::Test {
	void SetUp() override
	{
		Earray_InitSystem();
		tmRegisterMainThread();
	}
};

TEST_F(Wavelet, MatchesTheInterleavedStepsBitForBit)
{
	for (int n : {4, 8, 16, 32, 256, 512, 1024, 4096}) {
		std::vector<float> x = signal(n, (uint32_t)n), fwd(n), back(n);
		// The forward transform refuses 4, so for that length the raw signal serves as
		// coefficients for the inverse.
		if (n > 4) {
			waveletForward97(x.data(), n, fwd.data());
			expectBits(fwd, referenceForward(x), "forward", n);
		} else {
			fwd = x;
		}
		waveletInverse97(fwd.data(), n, back.data());
		expectBits(back, referenceInverse(fwd), "inverse", n);
	}
}

TEST_F(Wavelet, RoundTripsAndAConstantSignal)
{
	for (int n : {8, 16, 64, 1024, 1 << 14}) {
		std::vector<float> x = signal(n, 7), fwd(n), back(n);
		const std::vector<float> kept = x;
		waveletForward97(x.data(), n, fwd.data());
		waveletInverse97(fwd.data(), n, back.data());
		EXPECT_EQ(x, kept) << "input unchanged";
		float worst = 0;
		for (int i = 0; i < n; i++)
			worst = fmaxf(worst, fabsf(back[i] - x[i]));
		EXPECT_LT(worst, 4e-6f) << n;
	}
	std::vector<float> c(8, 2.5f), fwd(8);
	waveletForward97(c.data(), 8, fwd.data());
	// The second half measures how far odd samples depart from their neighbours, which is nothing
	// for a constant.
	for (int i = 4; i < 8; i++)
		EXPECT_NEAR(fwd[i], 0.0f, 1e-6f) << i;
	for (int i = 0; i < 4; i++)
		EXPECT_NEAR(fwd[i], 2.5f * sqrtf(2.0f), 1e-5f) << i; // the low-pass gain is sqrt(2)
}

TEST_F(Wavelet, InPlaceCallsGiveTheSameCoefficients)
{
	for (int n : {8, 1024, 4096}) {
		std::vector<float> x = signal(n, 3), fwd(n);
		waveletForward97(x.data(), n, fwd.data());
		std::vector<float> inPlace = x;
		waveletForward97(inPlace.data(), n, inPlace.data());
		expectBits(inPlace, fwd, "forward in place", n);
		std::vector<float> back(n);
		waveletInverse97(fwd.data(), n, back.data());
		waveletInverse97(inPlace.data(), n, inPlace.data());
		expectBits(inPlace, back, "inverse in place", n);
	}
	// Overlapping by half a signal.
	std::vector<float> buf(3 * 512);
	std::vector<float> x = signal(1024, 5), fwd(1024);
	memcpy(buf.data(), x.data(), 1024 * 4);
	waveletForward97(x.data(), 1024, fwd.data());
	// Input takes floats 0 to 1023 of buf and output 512 to 1535, so writing results early would
	// destroy input not yet read.
	waveletForward97(buf.data(), 1024, buf.data() + 512);
	EXPECT_EQ(memcmp(buf.data() + 512, fwd.data(), 1024 * 4), 0);
}

struct BigRun {
	int n;
	bool same;
};

// Runs on the managed thread and reports through BigRun. Its own signals are vectors on the heap,
// so they do not use up the small stack.
DWORD WINAPI bigTransforms(void *arg)
{
	BigRun *r = (BigRun *)arg;
	std::vector<float> x = signal(r->n, 11), fwd(r->n), back(r->n);
	waveletForward97(x.data(), r->n, fwd.data());
	std::vector<float> inPlace = x;
	waveletForward97(inPlace.data(), r->n, inPlace.data());
	waveletInverse97(fwd.data(), r->n, back.data());
	r->same = inPlace == fwd && referenceInverse(fwd) == back;
	return 0;
}

TEST_F(Wavelet, LargeSignalsOnASmallManagedThreadStack)
{
	// 2^19 floats are 2 MB: more than the whole stack of a 64 KB thread.
	BigRun r = {1 << 19, false};
	ManagedThread *t = tmCreateThread(bigTransforms, &r, 0, -1, "WaveletTest");
	ASSERT_NE(t, nullptr);
	// r lives on this stack and is written by the thread, so the wait must end before r.same is
	// read.
	ASSERT_EQ(WaitForSingleObject(tmGetThreadHandle(t), INFINITE), WAIT_OBJECT_0);
	// Starts at 1 so that a failed query cannot look like a clean exit.
	DWORD code = 1;
	GetExitCodeThread(tmGetThreadHandle(t), &code);
	EXPECT_EQ(code, 0u);
	EXPECT_TRUE(r.same);
	tmDestroyThread(t, 1);
}

TEST_F(Wavelet, RefusedLengthsAssertAndLeaveTheOutput)
{
	struct Case { int n; bool forward; const char *expr; };
	// 4 and 2 are powers of two, so only the length test refuses them. 0 and -8 fail both tests
	// but report isPower2(n), which fixes the order: the power test comes first.
	const Case cases[] = {
		{4, true, "n>4"}, {2, true, "n>4"}, {12, true, "isPower2(n)"}, {0, true, "isPower2(n)"},
		{-8, true, "isPower2(n)"}, {2, false, "n>3"}, {1, false, "n>3"}, {24, false, "isPower2(n)"},
		{0, false, "isPower2(n)"},
	};
	for (const Case &c : cases) {
		std::vector<float> in(32, 1.0f), out(32, 9.0f);
		// A fresh recorder for each case, so the count of 1 belongs to that call alone.
		HkAssertRecorder rec;
		if (c.forward)
			waveletForward97(in.data(), c.n, out.data());
		else
			waveletInverse97(in.data(), c.n, out.data());
		ASSERT_EQ(rec.asserts(), 1) << c.n;
		EXPECT_STREQ(rec.last().expr, c.expr) << c.n;
		EXPECT_EQ(out, std::vector<float>(32, 9.0f)) << c.n;
	}
	HkAssertRecorder rec;
	std::vector<float> in(4, 1.0f), out(4);
	waveletInverse97(in.data(), 4, out.data());
	EXPECT_EQ(rec.count(), 0) << "the inverse accepts 4";
}

} // namespace
