// The client of a local continuous-build server.
//
// Minimal: only the two settings; the link, comments and values come later.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Settable (access 0, default off): true when the program runs as the
// continuous build machine.
extern int IsContinuousBuilder;
// Settable: send update strings to a running builder without the rest of
// its behaviour.
extern int SendUpdatesToContinuousBuilder;

#ifdef __cplusplus
}
#endif
