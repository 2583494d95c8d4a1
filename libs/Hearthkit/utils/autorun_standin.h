// Private to the start-up and command modules. minimal: stands in for the
// assert handler until superassert.h is in the tree; reports go to the
// debugger channel and execution continues.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Reports the failed expression with message, a and b (either may be null).
void autoRunAssertStandin(const char *expr, const char *msg, const char *a, const char *b, const char *file, int line);
// Number of reports so far (for tests).
int autoRunAssertStandinCount(void);

#ifdef __cplusplus
}
#endif
