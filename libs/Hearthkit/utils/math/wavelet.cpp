// The 9/7 lifting steps on the even (E) and odd (O) samples held apart: the
// forward transform splits the signal into the output's two halves and lifts
// them there, so every step is a contiguous pass; the inverse lifts the
// halves and interleaves them in its last step. Each sample sees exactly the
// operations of the interleaved in-place form, in the same order.
#include "wavelet.h"

#include <stdint.h>
#include <string.h>

#include "scratchstack.h"
#include "superassert.h"
#include "timing_profiler.h"

namespace {

const float kPredict1 = -1.5861343f;
const float kUpdate1 = -0.052980117f;
const float kPredict2 = 0.8829111f;
const float kUpdate2 = 0.44350687f;
const float kScaleEven = 1.1496044f;
const float kScaleOdd = 0.86986446f;

// Up to this many floats of scratch live in the frame (1 KiB).
const int kFrameFloats = 256;

inline bool isPower2(int n) { return n > 0 && !(n & (n - 1)); }

inline bool overlaps(const float *a, const float *b, int n)
{
	return (uintptr_t)a < (uintptr_t)(b + n) && (uintptr_t)b < (uintptr_t)(a + n);
}

// Odd samples from their even neighbours: x[2j+1] += c * (x[2j] + x[2j+2]),
// and x[n-1] += 2c * x[n-2] at the end.
void predict(float *__restrict o, const float *__restrict e, int h, float c)
{
	for (int j = 0; j < h - 1; j++)
		o[j] += c * (e[j] + e[j + 1]);
	o[h - 1] += 2.0f * c * e[h - 1];
}

// Even samples from their odd neighbours: x[2j] += c * (x[2j-1] + x[2j+1]),
// and x[0] += 2c * x[1] at the start.
void update(float *__restrict e, const float *__restrict o, int h, float c)
{
	for (int j = 1; j < h; j++)
		e[j] += c * (o[j - 1] + o[j]);
	e[0] += 2.0f * c * o[0];
}

// x[2j] to e[j], x[2j+1] to o[j] (x apart from both).
void split(const float *__restrict x, float *__restrict e, float *__restrict o, int h)
{
	for (int j = 0; j < h; j++) {
		e[j] = x[2 * j];
		o[j] = x[2 * j + 1];
	}
}

void scale(float *v, int h, float k)
{
	for (int j = 0; j < h; j++)
		v[j] *= k;
}

// Scratch for count floats: the frame buffer when it is large enough, else
// the scratch stack (which falls back to the heap).
struct Scratch {
	float frame[kFrameFloats];
	float *p;
	explicit Scratch(int count) { p = count <= kFrameFloats ? frame : (float *)ScratchAllocUninit((uint32_t)count * 4u); }
	~Scratch()
	{
		if (p != frame)
			ScratchFree(p);
	}
};

// The input, or a scratch copy of it (*copy, freed by the caller) when it
// overlaps the output.
const float *separateInput(const float *input, int n, const float *output, float **copy)
{
	*copy = NULL;
	if (!overlaps(input, output, n))
		return input;
	*copy = (float *)ScratchAllocUninit((uint32_t)n * 4u);
	memcpy(*copy, input, (size_t)n * 4);
	return *copy;
}

} // namespace

void waveletForward97(const float *input, int n, float *output)
{
	if (!HK_CHECK(isPower2(n), "isPower2(n)", NULL) || !HK_CHECK(n > 4, "n>4", NULL))
		return;
	PERFINFO_AUTO_START_FUNC();
	float *copy;
	const float *x = separateInput(input, n, output, &copy);
	int h = n / 2;
	float *e = output, *o = output + h;
	split(x, e, o, h);
	ScratchFree(copy);
	predict(o, e, h, kPredict1);
	update(e, o, h, kUpdate1);
	predict(o, e, h, kPredict2);
	update(e, o, h, kUpdate2);
	scale(e, h, kScaleEven);
	scale(o, h, kScaleOdd);
	PERFINFO_AUTO_STOP();
}

void waveletInverse97(const float *input, int n, float *output)
{
	if (!HK_CHECK(isPower2(n), "isPower2(n)", NULL) || !HK_CHECK(n > 3, "n>3", NULL))
		return;
	PERFINFO_AUTO_START_FUNC();
	int h = n / 2;
	// Even samples in the output's upper half, odd ones in scratch: the
	// final interleave then never overwrites an even sample not yet read.
	Scratch odd(h);
	float *copy;
	const float *in = separateInput(input, n, output, &copy);
	float *e = output + h, *o = odd.p;
	for (int j = 0; j < h; j++) {
		o[j] = in[h + j] * kScaleEven;
		e[j] = in[j] * kScaleOdd;
	}
	ScratchFree(copy);
	update(e, o, h, -kUpdate2);
	predict(o, e, h, -kPredict2);
	update(e, o, h, -kUpdate1);
	// Undo predict 1 while interleaving: y[2j+1] -= a1 * (y[2j] + y[2j+2]).
	for (int j = 0; j < h - 1; j++) {
		float ej = e[j];
		float oj = o[j] - kPredict1 * (ej + e[j + 1]);
		output[2 * j] = ej;
		output[2 * j + 1] = oj;
	}
	float last = e[h - 1];
	output[n - 2] = last;
	output[n - 1] = o[h - 1] - 2.0f * kPredict1 * last;
	PERFINFO_AUTO_STOP();
}
