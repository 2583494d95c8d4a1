// Object container database: container queries and non-blocking walks.
//
// Minimal: the per-frame slice of the non-blocking iterators, empty until
// the walks come later in this file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// One slice of the non-blocking container walks (the library tick).
void objNonBlockingIteratorsTick(void);

#ifdef __cplusplus
}
#endif
