// Timed callbacks: a function run every so many seconds, once after a
// delay, or once at a given time, always on the thread that ticks the
// library (TimedCallback_Tick). And AutoCallbackHandle: a function with a
// typed, owned list of arguments, stored to be called later.
//
// The thread-exit callbacks, the third mechanism of this family, are in
// AtExit.h.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimedCallback TimedCallback;

// Called as (record, elapsed seconds, user data).
typedef void (*TimedCallbackFunc)(TimedCallback *callback, float elapsedSeconds, void *userData);

// One registered callback; the record is the caller's handle.
struct TimedCallback {
	TimedCallbackFunc function;
	void *userData;
	const char *name; // the profiler zone of the call; may be null
	union {
		float period;     // periodic and delayed callbacks
		uint32_t dueTime; // callbacks due at a time: seconds since 2000
	};
	float elapsed;      // seconds since the last call
	uint8_t oneShot;    // removed after its first call
	uint8_t scaledTime; // elapsed counts the frame's scaled time
	uint8_t removed;    // freed at the next tick
};

// Creates the lock once; later calls do nothing. The library's early
// initialisation calls it.
void TimedCallback_Startup(void);

// A non-zero dueTime puts the record in the timed list (period and oneShot
// ignored); else it goes to the periodic list. Null (with a warning) before
// TimedCallback_Startup.
TimedCallback *TimedCallback_AddInternal(TimedCallbackFunc function, void *userData, int oneShot, float periodSeconds,
	uint32_t dueTime, const char *name);
// Every periodSeconds.
TimedCallback *TimedCallback_Add(TimedCallbackFunc function, void *userData, float periodSeconds, const char *name);
// Once after delaySeconds (0: at the next tick).
TimedCallback *TimedCallback_Run(TimedCallbackFunc function, void *userData, float delaySeconds, const char *name);
// Once at dueTime (seconds since 2000).
TimedCallback *TimedCallback_RunAtTime(TimedCallbackFunc function, void *userData, uint32_t dueTime, const char *name);
// Once at the next local clock time HHMM (a time less than 5 seconds ahead
// is taken as tomorrow's).
TimedCallback *TimedCallback_RunAtClockTime(TimedCallbackFunc function, void *userData, int clockHHMM, const char *name);
// Once after delaySeconds, the command text run through the command system
// at the default access level. The text is not copied.
TimedCallback *TimedCallback_RunCommand(const char *commandText, float delaySeconds, const char *name);

// Marks the record removed (freed at the next tick); false when unknown.
int TimedCallback_Remove(TimedCallback *callback);
// Marks every record of that function removed; true when any matched.
int TimedCallback_RemoveByFunction(TimedCallbackFunc function);
// Takes the record out of its list and frees it.
void TimedCallback_Free(TimedCallback *callback);

// Runs what is due: frameSeconds is the frame's length in scaled time,
// timeScale the scale applied to it.
void TimedCallback_Tick(float frameSeconds, float timeScale);

// ---------------------------------------------------------------------------
// Auto callbacks
// ---------------------------------------------------------------------------

typedef struct ParseTable ParseTable;
typedef struct AutoCallbackHandle AutoCallbackHandle;
typedef void (*AutoCallbackFunc)(AutoCallbackHandle *handle);

typedef enum AutoCallbackArgType {
	ACA_INT = 0,
	ACA_FLOAT = 1,
	ACA_POINTER = 2,
	ACA_STRING = 3,
	ACA_STRUCT = 4,
} AutoCallbackArgType;

typedef enum AutoCallbackManageType {
	ACB_MANAGE_NONE = 0,        // the caller keeps ownership
	ACB_MANAGE_OWN = 1,         // the handle frees the value
	ACB_MANAGE_OWN_ESTRING = 2, // the value is an EString the handle destroys
	ACB_MANAGE_CLONE = 3,       // the handle made its own copy and frees it
} AutoCallbackManageType;

typedef struct AutoCallbackArg {
	AutoCallbackArgType eArgType;
	union {
		int64_t i;
		float f;
		void *p;
	} value;
	ParseTable *pti;
	AutoCallbackManageType eManageType;
} AutoCallbackArg;

struct AutoCallbackHandle {
	AutoCallbackFunc function;
	AutoCallbackArg **ppArgs; // EArray, in the order added
};

AutoCallbackHandle *AutoCallback_Create(AutoCallbackFunc function);
void AutoCallback_AddInt(AutoCallbackHandle *handle, int64_t value);
void AutoCallback_AddFloat(AutoCallbackHandle *handle, float value);
void AutoCallback_AddPointer(AutoCallbackHandle *handle, void *pointer);
// manageType: ACB_MANAGE_OWN, ACB_MANAGE_OWN_ESTRING or ACB_MANAGE_CLONE.
void AutoCallback_AddString(AutoCallbackHandle *handle, char *text, AutoCallbackManageType manageType);
// manageType: ACB_MANAGE_OWN or ACB_MANAGE_CLONE; pti must not be null.
void AutoCallback_AddStruct(AutoCallbackHandle *handle, void *structptr, ParseTable *pti, AutoCallbackManageType manageType);
int64_t AutoCallback_GetInt(AutoCallbackHandle *handle, int index);
float AutoCallback_GetFloat(AutoCallbackHandle *handle, int index);
void *AutoCallback_GetPointer(AutoCallbackHandle *handle, int index);
char *AutoCallback_GetString(AutoCallbackHandle *handle, int index);
void *AutoCallback_GetStruct(AutoCallbackHandle *handle, int index);
// Destroys every argument, the array and the handle; null does nothing.
void AutoCallback_Destroy(AutoCallbackHandle *handle);
void AutoCallback_DestroyArg(AutoCallbackArg *arg);
// An argument record pushed onto the handle (for the argument forms above
// this module).
AutoCallbackArg *AutoCallback_PushArg(AutoCallbackHandle *handle, AutoCallbackArgType type, AutoCallbackManageType manage);
// How struct arguments are destroyed; set by AutoCallback_AddStruct.
void AutoCallback_SetStructDestroy(void (*destroy)(ParseTable *pti, void *structptr));

#ifdef __cplusplus
}
#endif
