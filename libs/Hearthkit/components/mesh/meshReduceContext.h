// One run of the edge-collapse reducer: opening and closing its context, and
// the scale that turns collapse costs into errors between 0 and 1.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A collapse cost as an error 0..1, piecewise linear through the costs 0,
// 0.01, 0.03, 0.05, 0.1, 1, 25, 75, 150, 1000 and 10000000 at the tenths;
// 1 above the last.
float normalizeReduceError(float cost);

#ifdef __cplusplus
}
#endif
