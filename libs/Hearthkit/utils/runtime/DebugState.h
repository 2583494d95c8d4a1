// Per-tick debug toggles (test1..test10 with their flicker switches) and
// named debug watches that a program's own debug display draws.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Settable floats and switches (access 9), registered as one command array
// at start-up step 5.
extern float test1, test2, test3, test4, test5, test6, test7, test8, test9, test10;
extern int test1flicker, test2flicker, test3flicker, test4flicker, test5flicker, test6flicker, test7flicker,
	test8flicker, test9flicker, test10flicker;

// Called by the per-frame tick: each testN whose testNflicker is set becomes
// 1.0 when it was 0.0, else 0.0.
void dbgFlickerTick(void);

typedef struct DebugWatch {
	const char *name; // the watch table's copy of the key
	void *ptr;
	int size;
	int flag;
} DebugWatch;

// Adds a watch unless one of that name (compared without case) exists.
void dbgAddWatch(const char *name, void *ptr, int size, int flag);
// The watch of that name, or null.
DebugWatch *dbgFindWatch(const char *name);

// Commands (access 9): put the named watch on the shown list (once) or take
// it off; unknown names do nothing.
void show_dbg(const char *name);
void hide_dbg(const char *name);

// The shown watches in the order they were shown (an EArray; may be null).
DebugWatch *const *dbgShownWatches(void);

// Registers the twenty test variables on the public command list (start-up
// step 5).
void dbgRegisterTestVariables(void);

#ifdef __cplusplus
}
#endif
