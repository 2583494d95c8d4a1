// Bin-file bookkeeping: the make-bins mode and the switches given on the
// command line.
//
// minimal: the make-bins mode; the touched-file bookkeeping comes later in
// this module.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Stores the mode value; the make-bins switch is on while it is non-zero.
void binSetMakeBinsMode(int value);
int binGetMakeBinsMode(void);
// Whether this run builds the binary data files (the make-bins switch).
int binIsMakeBinsMode(void);

#ifdef __cplusplus
}
#endif
