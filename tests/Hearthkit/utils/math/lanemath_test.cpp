// 4-lane forms: bitwise agreement with the scalar forms, the corner masks,
// and the lane code run where Win32 gives only 4-byte stack alignment.
#include <windows.h>

#include <math.h>
#include <string.h>

#include <iostream>
#include <limits>

#include "hk_test.h"
#include "autorun.h"
#include "lanemath.h"

namespace {

// Draws seeded matrices, vectors and boxes, runs them through a lane function and its scalar
// counterpart, and compares the stored lanes byte by byte. MaskFill prepares the corner masks
// during static initialisation, before the box tests need them. The stack tests share one job,
// laneWork, which is entered from deliberately misaligned frames, a new thread, a timer callback
// and a window procedure. Its verdict and the stack position seen by recordEntry come back in a
// LaneRun.
struct TestRng {
	uint32_t s;
	float next(float lo, float hi)
	{
		// The state moves on before it is used, and unsigned overflow wraps. Its 24 high bits,
		// scaled by 2 to the power -24, give a fraction from 0 to just below 1.
		s = s * 1664525u + 1013904223u;
		return lo + (hi - lo) * (float)(s >> 8) * (1.0f / 16777216.0f);
	}
};

void lanes(LaneVec v, float out[4])
{
	// The unaligned store is needed because a plain float[4] is only sure to have 4-byte
	// alignment.
	_mm_storeu_ps(out, v);
}

bool sameBits(const void *a, const void *b, size_t n)
{
	// Stricter than ==: 0 and -0 differ here, while equal NaN patterns match.
	return memcmp(a, b, n) == 0;
}

void randomMat4(TestRng &rng, Mat4 m)
{
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 3; j++)
			m[i][j] = rng.next(-3, 3);
}

// Corner i of the box by the scalar transform.
void scalarCorner(const Mat4 m, const Vec3 lo, const Vec3 hi, int i, Vec3 out)
{
	Vec3 p = {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
	mulVecMat4(m, p, out);
}

struct MaskFill {
	// Runs before main, so a box test also works when it is run alone.
	MaskFill() { initBoxCornerMasks(); }
} sMaskFill;

} // namespace

TEST(Lanes, CornerMaskTable)
{
	for (int i = 0; i < 8; i++) {
		uint32_t w[4];
		memcpy(w, &boxCornerMasks[i], 16);
		// Lane k is all ones when bit k of i is set. Entry 6, binary 110, has y and z set and x
		// clear.
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(w[k], (i >> k) & 1 ? 0xFFFFFFFFu : 0u) << i << " " << k;
		EXPECT_EQ(w[3], 0u) << i;
	}
	EXPECT_EQ((uintptr_t)boxCornerMasks % 16, 0u);
}

TEST(Lanes, StartUpStep5FillsTheMasks)
{
	// Wipes what MaskFill wrote, so the values read below can only come from the start-up call.
	memset(boxCornerMasks, 0, sizeof(boxCornerMasks));
	hearthkitDoAutoRuns();
	uint32_t w[4];
	memcpy(w, &boxCornerMasks[5], 16);
	EXPECT_EQ(w[0], 0xFFFFFFFFu);
	EXPECT_EQ(w[1], 0u);
	EXPECT_EQ(w[2], 0xFFFFFFFFu);
	EXPECT_EQ(w[3], 0u);
}

TEST(Lanes, ConversionsAndProductsMatchScalarBits)
{
	TestRng rng{3};
	for (int n = 0; n < 500; n++) {
		Mat4 m;
		randomMat4(rng, m);
		Vec3 v = {rng.next(-10, 10), rng.next(-10, 10), rng.next(-10, 10)};
		// The two conversions differ in the last lane of row 3: 1 in lm, so a point with w = 1
		// keeps w = 1, and 0 in ld.
		LaneMat lm, ld;
		mat4ToLanesAffine(m, lm);
		mat4ToLanes(m, ld);
		float r[4];
		lanes(lm[3], r);
		EXPECT_EQ(r[3], 1.0f);
		lanes(ld[3], r);
		EXPECT_EQ(r[3], 0.0f);
		LaneVec p, d;
		vec3ToLanesW1(v, &p);
		vec3ToLanesW0(v, &d);

		Vec3 sp, sd;
		mulVecMat4(m, v, sp);
		mulVecMat3(m, v, sd);
		lanes(mulLanesMat44(lm, p), r);
		ASSERT_TRUE(sameBits(r, sp, sizeof(Vec3))) << n;
		EXPECT_EQ(r[3], 1.0f);
		// p has w = 1, yet the result must equal the 3x3 product: this form leaves the translation
		// out whatever w holds.
		lanes(mulLanesMat43(lm, p), r);
		ASSERT_TRUE(sameBits(r, sd, sizeof(Vec3))) << n;
		lanes(mulLanesMat44(ld, d), r);
		ASSERT_TRUE(sameBits(r, sd, sizeof(Vec3))) << n;

		Vec4 a4[5];
		for (Vec4 &x : a4)
			for (float &f : x)
				f = rng.next(-4, 4);
		LaneVec l4[5];
		for (int i = 0; i < 5; i++)
			l4[i] = _mm_loadu_ps(a4[i]);
		// Lane i holds the dot product of the first vector with vector i + 1.
		lanes(dotVec4With4(&l4[0], &l4[1], &l4[2], &l4[3], &l4[4]), r);
		for (int i = 0; i < 4; i++) {
			float s = dotVec4(a4[0], a4[i + 1]);
			ASSERT_TRUE(sameBits(&r[i], &s, 4)) << n << " " << i;
		}
	}
}

TEST(Lanes, BoxCornersAndBoundsMatchScalarBits)
{
	TestRng rng{11};
	for (int n = 0; n < 300; n++) {
		Mat4 m;
		randomMat4(rng, m);
		Vec3 lo = {rng.next(-5, 0), rng.next(-5, 0), rng.next(-5, 0)};
		Vec3 hi = {rng.next(0, 5), rng.next(0, 5), rng.next(0, 5)};
		LaneVec corners[8];
		mat4BoxCorners(m, lo, hi, corners);
		// The same limits the lane code starts from. Coordinates here stay within 3 * 3 * 5 + 3 =
		// 48, so the limits never show in the result.
		Vec3 expMin = {8e16f, 8e16f, 8e16f}, expMax = {-8e16f, -8e16f, -8e16f};
		for (int i = 0; i < 8; i++) {
			Vec3 c;
			scalarCorner(m, lo, hi, i, c);
			float r[4];
			lanes(corners[i], r);
			ASSERT_TRUE(sameBits(r, c, sizeof(Vec3))) << n << " corner " << i;
			for (int k = 0; k < 3; k++) {
				expMin[k] = fminf(expMin[k], c[k]);
				expMax[k] = fmaxf(expMax[k], c[k]);
			}
		}
		Vec3 bmin, bmax;
		transformBoxByMat4(m, lo, hi, bmin, bmax);
		ASSERT_TRUE(sameBits(bmin, expMin, sizeof(Vec3))) << n;
		ASSERT_TRUE(sameBits(bmax, expMax, sizeof(Vec3))) << n;
	}
}

TEST(Lanes, BoxBoundsStopAtTheSentinels)
{
	Mat4 id;
	identityMat4(id);
	struct Case {
		Vec3 lo, hi;
		Vec3 expMin, expMax;
	} cases[] = {
		// Entirely beyond x = 8e16: the minimum cannot pass the sentinel.
		{{1e17f, 0, 0}, {2e17f, 1, 1}, {8e16f, 0, 0}, {2e17f, 1, 1}},
		{{-3e17f, 0, 0}, {-2e17f, 1, 1}, {-3e17f, 0, 0}, {-8e16f, 1, 1}},
		{{-1, -2, -3}, {1, 2, 3}, {-1, -2, -3}, {1, 2, 3}},
	};
	for (const Case &c : cases) {
		Vec3 bmin, bmax;
		transformBoxByMat4(id, c.lo, c.hi, bmin, bmax);
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ(bmin[k], c.expMin[k]) << k;
			EXPECT_EQ(bmax[k], c.expMax[k]) << k;
		}
	}
	// NaN and infinite corners: the bounds stay ordered and never NaN.
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// Infinity times a zero of the identity is NaN, so the infinite y also spoils x and z of the
	// corners.
	Vec3 lo = {nan, -inf, 0}, hi = {1, inf, nan}, bmin, bmax;
	transformBoxByMat4(id, lo, hi, bmin, bmax);
	for (int k = 0; k < 3; k++) {
		EXPECT_FALSE(isnan(bmin[k])) << k;
		EXPECT_FALSE(isnan(bmax[k])) << k;
		EXPECT_LE(bmin[k], 8e16f);
		EXPECT_GE(bmax[k], -8e16f);
	}
}

// ---- Lane code where the caller keeps only 4-byte stack alignment ----------

namespace {

struct LaneRun {
	int ok;            // the lane results matched the scalar ones
	uintptr_t entrySp; // stack pointer modulo 16 seen on entry (for the log)
};

// Lane work with aligned stack slots of its own: an aligned store to a
// local faults when the function does not realign a misaligned stack.
void laneWork(LaneRun *run)
{
	// volatile forces real stores to and loads from the stack; otherwise the values could stay in
	// registers and alignment would go untested.
	volatile LaneVec slots[8];
	Mat4 m = {{0.5f, 1, 0}, {-1, 0.5f, 0}, {0, 0, 2}, {3, -4, 5}};
	Vec3 lo = {-1, -2, -3}, hi = {4, 5, 6};
	LaneVec corners[8];
	mat4BoxCorners(m, lo, hi, corners);
	int ok = 1;
	for (int i = 0; i < 8; i++) {
		slots[i] = corners[i];
		Vec3 c;
		scalarCorner(m, lo, hi, i, c);
		LaneVec v = slots[i];
		float r[4];
		lanes(v, r);
		ok &= sameBits(r, c, sizeof(Vec3));
	}
	Vec3 bmin, bmax;
	transformBoxByMat4(m, lo, hi, bmin, bmax);
	// Worked by hand: the smallest x is 0.5 * -1 - 5 + 3 = -2.5 and the largest z is 2 * 6 + 5 =
	// 17.
	ok &= bmin[0] == -2.5f && bmax[2] == 17.0f;
	run->ok = ok;
}

// The stack pointer on entry, from the address of the first argument
// (12 when the caller kept 16-byte alignment).
void recordEntry(LaneRun *run, const void *firstArg)
{
	run->entrySp = ((uintptr_t)firstArg - 4) % 16;
}

// Calls fn(arg) with the stack pointer at the call set to 16·k + 16 - pad
// bytes (pad 4, 8 or 12 misaligns it as Win32 callers may).
#if defined(_MSC_VER)
void callMisaligned(void (*fn)(void *), void *arg, int pad)
{
	__asm {
		mov ecx, pad
		mov edx, esp
		and esp, -16
		sub esp, ecx
		add esp, 4
		push arg
		call fn
		mov esp, edx
	}
}
#else
extern "C" void hkTestCallMisaligned(void (*fn)(void *), void *arg, int pad);
// With pad 8 the stack goes from a 16-byte boundary down 8, up 4, and down 4 again with the pushed
// argument, so the call happens exactly 8 below it. %ebp keeps the old stack pointer, and
// restoring it also drops the argument.
__asm__(
	".text\n"
	".globl hkTestCallMisaligned\n"
	"hkTestCallMisaligned:\n"
	"  pushl %ebp\n"
	"  movl %esp, %ebp\n"
	"  movl 16(%ebp), %ecx\n"
	"  andl $-16, %esp\n"
	"  subl %ecx, %esp\n"
	"  addl $4, %esp\n"
	"  pushl 12(%ebp)\n"
	"  call *8(%ebp)\n"
	"  movl %ebp, %esp\n"
	"  popl %ebp\n"
	"  ret\n");
void callMisaligned(void (*fn)(void *), void *arg, int pad)
{
	hkTestCallMisaligned(fn, arg, pad);
}
#endif

void laneWorkEntry(void *arg)
{
	LaneRun *run = (LaneRun *)arg;
	// Must be done here, with the address of this function's own parameter; inside laneWork it
	// would describe a different frame.
	recordEntry(run, &arg);
	laneWork(run);
}

DWORD WINAPI laneThreadProc(LPVOID arg)
{
	// The caller must pass four entries: 0 for the thread's own frame, 1 to 3 for pads 4, 8 and
	// 12.
	LaneRun *runs = (LaneRun *)arg;
	recordEntry(&runs[0], &arg);
	laneWork(&runs[0]);
	// And from a frame that is misaligned on purpose, at each 4-byte offset.
	for (int i = 0; i < 3; i++)
		callMisaligned(laneWorkEntry, &runs[1 + i], 4 * (i + 1));
	return 0;
}

// Global because a timer callback gets no pointer of the caller's in which to return a result.
LaneRun sTimerRun, sWindowRun;
int sTimerFired;

VOID CALLBACK laneTimerProc(HWND hwnd, UINT, UINT_PTR id, DWORD)
{
	recordEntry(&sTimerRun, &hwnd);
	laneWork(&sTimerRun);
	sTimerFired = 1;
	KillTimer(nullptr, id);
}

LRESULT CALLBACK laneWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
	if (msg == WM_APP + 1) {
		recordEntry(&sWindowRun, &hwnd);
		laneWork(&sWindowRun);
		return 1;
	}
	// Creation messages arrive here too and need the default answer, or the window would not be
	// created.
	return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

TEST(LaneStack, MisalignedCallerFramesOnThisThread)
{
	for (int pad = 4; pad <= 12; pad += 4) {
		// 99 cannot be a remainder of 16, so an entry that was never recorded fails the check.
		LaneRun run = {0, 99};
		callMisaligned(laneWorkEntry, &run, pad);
		EXPECT_EQ(run.ok, 1) << pad;
		// The call itself pushes a 4-byte return address: pads 4, 8 and 12 are seen as 8, 4 and 0.
		EXPECT_EQ(run.entrySp, (16u - pad - 4) % 16) << pad;
	}
}

TEST(LaneStack, ThreadProcedure)
{
	LaneRun runs[4] = {};
	HANDLE h = CreateThread(nullptr, 0, laneThreadProc, runs, 0, nullptr);
	ASSERT_TRUE(h);
	// The thread writes into runs on this stack, so the results are read only once it has ended.
	ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
	CloseHandle(h);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(runs[i].ok, 1) << i;
	std::cout << "thread procedure frame % 16 = " << runs[0].entrySp << "\n";
}

TEST(LaneStack, TimerAndWindowCallbacks)
{
	UINT_PTR t = SetTimer(nullptr, 0, 1, laneTimerProc);
	ASSERT_NE(t, 0u);
	DWORD start = GetTickCount();
	MSG msg;
	// The callback runs inside DispatchMessageW on this thread, so without this loop it would
	// never fire. The unsigned difference stays right when the tick count wraps.
	while (!sTimerFired && GetTickCount() - start < 10000) {
		while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
			DispatchMessageW(&msg);
		Sleep(1);
	}
	ASSERT_TRUE(sTimerFired);
	EXPECT_EQ(sTimerRun.ok, 1);

	WNDCLASSW wc = {};
	wc.lpfnWndProc = laneWndProc;
	wc.hInstance = GetModuleHandleW(nullptr);
	wc.lpszClassName = L"HkLaneStackTest";
	ASSERT_TRUE(RegisterClassW(&wc));
	// A message-only window: it is never shown and gets no broadcasts.
	HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
	ASSERT_TRUE(hwnd);
	// For a window of the same thread SendMessageW calls the procedure directly, so sWindowRun is
	// filled on return.
	EXPECT_EQ(SendMessageW(hwnd, WM_APP + 1, 0, 0), 1);
	EXPECT_EQ(sWindowRun.ok, 1);
	std::cout << "timer callback frame % 16 = " << sTimerRun.entrySp
		<< ", window procedure frame % 16 = " << sWindowRun.entrySp << "\n";
	// The window goes first, because a class cannot be unregistered while a window of it exists.
	DestroyWindow(hwnd);
	UnregisterClassW(wc.lpszClassName, wc.hInstance);
}
