// One-dimensional CDF 9/7 wavelet transform (the irreversible 9/7 filter of
// JPEG 2000) by lifting, with symmetric extension at both ends and packed
// coefficients: the n/2 low-pass ones first, then the n/2 high-pass ones.
//
// n is a power of two, above 4 for the forward transform and above 3 for
// the inverse; another n is a programming error, asserted as "isPower2(n)",
// "n>4" or "n>3", and the call then leaves the output alone. The input is
// never changed and may be the output itself. Scratch memory above 1 KiB
// comes from the thread's scratch stack (or the heap), so any length runs on
// a small managed-thread stack.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void waveletForward97(const float *input, int n, float *output);
void waveletInverse97(const float *input, int n, float *output);

#ifdef __cplusplus
}
#endif
