// Generated start-up: the eight numbered steps (0 to 7) that every generated
// unit (the program, Hearthkit, Prismkit) runs, and the markers that
// tools/autogen/hkautogen.py reads in a unit's sources to build its runners
// (autogen/<unit>_autorun.cpp). See CONVENTIONS.md, "Generated registration".
//
// Runner N of a unit: returns at once when it has run before; otherwise sets
// its flag, stores N into giCurAutoRunStep, runs step N of the unit below it
// (program -> Hearthkit -> Prismkit) and then the unit's own step-N
// registrations. The runners check no order between steps.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define HK_EXTERN_C extern "C"
extern "C" {
#else
#define HK_EXTERN_C
#endif

// Number of the step whose runner started last: 0 at load, 6 after
// DO_AUTO_RUNS, 7 once the file system has run step 7.
extern int giCurAutoRunStep;

// Highest source-control revision among the generated units that have run
// their step 0 (or their RegisterSVNBranch routine); 0 at load.
extern int gBuildRevision;

// The library's first initialisation, before step 0: the array system and the
// struct parser's locks every call; once only (own flag) memory checking, the
// early locks and the early options "leanTargetMode", "makeDataBins" and
// "makeMapBins" read straight from the process command line.
void hearthkitEarlyInit(void);
// Whether hearthkitEarlyInit ran (the pools and tables behind logging exist).
int hearthkitEarlyInitDone(void);
// The generated parts of hearthkitEarlyInit (AUTO_RUN_EARLYINIT_EVERYCALL and
// AUTO_RUN_EARLYINIT functions).
void hearthkitEarlyInitEveryCall(void);
void hearthkitEarlyInitOnce(void);

// Values of the early options as hearthkitEarlyInit read them.
extern int gbLeanTargetMode;
extern int gbMakeDataBins;
extern int gbMakeMapBins;
// An early option as hearthkitEarlyInit reads it: the value (at most 100
// characters) as a decimal integer with an optional sign; 0 when absent,
// longer, not a number or outside 32 bits.
int autoRunReadEarlyIntOption(const char *name);

// Hearthkit's runners and dispatcher (early init, then steps 0 to 6).
void hearthkitAutoRunStep0(void);
void hearthkitAutoRunStep1(void);
void hearthkitAutoRunStep2(void);
void hearthkitAutoRunStep3(void);
void hearthkitAutoRunStep4(void);
void hearthkitAutoRunStep5(void);
void hearthkitAutoRunStep6(void);
void hearthkitAutoRunStep7(void);
void hearthkitDoAutoRuns(void);
void hearthkitRegisterSVNBranch(void);
void hearthkitAutoRegisterCommands(void);

// Prismkit's runners and dispatcher.
void prismkitAutoRunStep0(void);
void prismkitAutoRunStep1(void);
void prismkitAutoRunStep2(void);
void prismkitAutoRunStep3(void);
void prismkitAutoRunStep4(void);
void prismkitAutoRunStep5(void);
void prismkitAutoRunStep6(void);
void prismkitAutoRunStep7(void);
void prismkitDoAutoRuns(void);
void prismkitRegisterSVNBranch(void);

// The program unit (the reporter; a test program may be its own program
// unit). DO_AUTO_RUNS: hearthkitEarlyInit, then the program's steps 0 to 6.
// doAutoRunsPostFileSystem: the program's step 7; returns 0.
void DO_AUTO_RUNS(void);
int doAutoRunsPostFileSystem(void);
void reporterAutoRunStep0(void);
void reporterAutoRunStep1(void);
void reporterAutoRunStep2(void);
void reporterAutoRunStep3(void);
void reporterAutoRunStep4(void);
void reporterAutoRunStep5(void);
void reporterAutoRunStep6(void);
void reporterAutoRunStep7(void);
void reporterRegisterSVNBranch(void);
void reporterAutoRegisterCommands(void);
// The program's RegisterSVNBranch routine (reporterRegisterSVNBranch for the
// reporter; none for a program that is no generated unit), then
// hearthkitRegisterSVNBranch. Callable at any time, before step 0 too (the
// assert handler's version text).
void autoRunRegisterSVNBranches(void);
// Set by the generated code of a program unit from a static initializer, so
// it is known before main: the routine autoRunRegisterSVNBranches calls first.
void autoRunSetProgramSVNBranch(void (*registerBranch)(void));

// Records a unit's source-control branch URL; the build branch is the common
// prefix of all URLs registered (at most 127 characters). Null or empty is
// ignored; URLs without a common first character are an assertion.
void RegisterSVNBranch(const char *url);
// The build branch as registered so far ("" before the first URL).
const char *GetSVNBranchString(void);

// Start-up trace, for tests: every runner that really runs appends its unit
// ('P' program, 'H' Hearthkit, 'K' Prismkit) and step, in order.
typedef struct AutoRunTraceEntry {
	char unit;
	int8_t step;
} AutoRunTraceEntry;
void autoRunTrace(char unit, int step);
int autoRunTraceCount(void);
const AutoRunTraceEntry *autoRunTraceEntries(void);

#ifdef __cplusplus
}
#endif

// ---------------------------------------------------------------------------
// Markers. Each stands at file scope after the named function or variable is
// declared, ends with ';', and expands to a small C-linkage thunk that the
// generated runner calls. The optional second argument of the start-up
// markers is the order rank within the step (default 1000; ties in byte
// order of the function names).

#define HK_AUTORUN_THUNK_(step, fn) \
	HK_EXTERN_C void autoRun##step##_##fn(void); \
	HK_EXTERN_C void autoRun##step##_##fn(void) { fn(); }

#define AUTO_RUN_EARLYINIT_EVERYCALL(fn, ...) HK_AUTORUN_THUNK_(EveryCall, fn) // every hearthkitEarlyInit call
#define AUTO_RUN_EARLYINIT(fn, ...) HK_AUTORUN_THUNK_(Early, fn)      // hearthkitEarlyInit, once
#define AUTO_RUN_FIRST(fn, ...) HK_AUTORUN_THUNK_(0, fn)              // step 0
#define AUTO_RUN_SECOND(fn, ...) HK_AUTORUN_THUNK_(1, fn)             // step 1
#define AUTO_RUN_INTERNAL(fn, ...) HK_AUTORUN_THUNK_(2, fn)           // step 2, after commands and variables
#define AUTO_RUN_CONFIG(fn, ...) HK_AUTORUN_THUNK_(3, fn)             // step 3
#define AUTO_RUN_EARLY(fn, ...) HK_AUTORUN_THUNK_(4, fn)              // step 4
#define AUTO_RUN(fn, ...) HK_AUTORUN_THUNK_(5, fn)                    // step 5
#define AUTO_RUN_LATE(fn, ...) HK_AUTORUN_THUNK_(6, fn)               // step 6
#define AUTO_RUN_POSTFILESYSTEM(fn, ...) HK_AUTORUN_THUNK_(7, fn)     // step 7

// Settable variables: the command Name reads and writes var. The thunk binds
// the variable's address and size into the command's record in step 2.
#define HK_CMDVAR_THUNK_(var, name, size) \
	HK_EXTERN_C void *CmdVar_##name##_AutoGen(void *addr, int data_size); \
	HK_EXTERN_C void autoCmdVarBind_##name(void); \
	HK_EXTERN_C void autoCmdVarBind_##name(void) { CmdVar_##name##_AutoGen((void *)&(var), (int)(size)); }

#define AUTO_CMD_INT(var, name) HK_CMDVAR_THUNK_(var, name, sizeof(var))
#define AUTO_CMD_FLOAT(var, name) HK_CMDVAR_THUNK_(var, name, sizeof(var))
#define AUTO_CMD_STRING(var, name) HK_CMDVAR_THUNK_(var, name, sizeof(var))
#define AUTO_CMD_SENTENCE(var, name) HK_CMDVAR_THUNK_(var, name, sizeof(var))
#define AUTO_CMD_ESTRING(var, name) HK_CMDVAR_THUNK_(var, name, -1)

// Commands: AUTO_COMMAND and its modifiers stand right before the definition
// of the function they make a command.
#define AUTO_COMMAND

// Modifiers of AUTO_COMMAND and AUTO_CMD_*; read by the generator only.
#define ACMD_ACCESSLEVEL(n)
#define ACMD_FLAGS(bits)
#define ACMD_HIDDEN
#define ACMD_COMMANDLINE
#define ACMD_EARLYCOMMANDLINE
#define ACMD_NAME(name)
#define ACMD_CATEGORY(...)
#define ACMD_COMMENT(text)
#define ACMD_CALLBACK(fn)
#define ACMD_PRODUCTS(...)
#define ACMD_MAX(n)
#define ACMD_EXTERN_C
#define ACMD_ALIAS(...)            // further names of the same record (registered as an array)
#define ACMD_ALTERNATE(fn)         // void fn(void) runs when the argument count is wrong
#define ACMD_CLIENTONLY            // registered only in a CLIENT
#define ACMD_GAMESERVERONLY        // registered only in a GAMESERVER
#define ACMD_GAMESERVERBASEDONLY   // registered only when IsGameServerBasedType()
#define ACMD_CLIENT_ACCESSLEVEL(n) // the access level in a CLIENT
#define ACMD_SERVERTYPES(...)      // GlobalType names (without GLOBALTYPE_) the setting belongs to

// Modifiers inside a command parameter's declaration.
#define ACMD_SENTENCE                   // the text takes the rest of the line
#define ACMD_SECRET                     // left out of the request log
#define ACMD_DEFAULT(value)             // default value of the argument
#define ACMD_ENUM_NAMES(Enum)           // the integer takes Enum's names (bound in step 4)
#define ACMD_AUTOCOMPLETE_COMMANDS(var) // completes from the command names in var
#define ACMD_AUTOCOMPLETE_NAMELIST(var) // completes from the run-time name list in var
#define ACMD_AUTOCOMPLETE_ENUM(Enum)    // completes from Enum's names

// Enum tables: AUTO_ENUM and its annotations stand right after an enum
// declared in a header ("typedef enum X {...} X; AUTO_ENUM;"). The generator
// writes the table XEnum and its registration Enum_X_AutoGen (step 2) into
// autogen/<header>_h_enums.h/.cpp; keys are the enumerator names.
//   AEN_PAD          the table may be extended by a Define context
//   AEN_TAIL(Other)  lookups go on in the enum Other (registered in the unit)
//   AEN_PREFIX(p_)   keys drop the prefix p_ from enumerator names
//   AEN_NAME(k[, more])  after an enumerator, before its comma: its key is k,
//                    and the further keys name the same value
//   AEN_XMACRO       the body #includes an X-macro list: the enumerators are
//                    the list's invocations of the macros the body #defines
#define AUTO_ENUM typedef int hkAutoEnumMarker_
#define AEN_PAD
#define AEN_XMACRO
#define AEN_TAIL(name)
#define AEN_PREFIX(prefix)
#define AEN_NAME(...)

// Field tables: AUTO_STRUCT and its annotations stand right after a struct
// declared in a header or a .cpp source ("typedef struct X {...} X;
// AUTO_STRUCT AST(...);"); a member's annotations follow its ';'
// ("int count; AST(DEFAULT(3) KEY)"). The generator writes the table
// parse_X and its registration Struct_X_AutoGen (step 2) into
// autogen/<file>_<ext>_ast.h/.cpp; a source includes its "<file>_cpp_ast.cpp"
// at its end. The words are listed in CONVENTIONS.md.
#define AUTO_STRUCT typedef int hkAutoStructMarker_
#define AST(...)
// AST_IGNORE(word[, word ...]) among the members: rows for words the text
// form reads and drops with the rest of their line, at that place in the
// table; AST_IGNORE_STRUCT drops a brace block on the next line too.
#define AST_IGNORE(...)
#define AST_IGNORE_STRUCT(...)

// AUTO_FIXUPFUNC(fn, X); after int fn(X *s, int eventType, void *extra) in a
// source: step 2 binds fn to parse_X before the tables are registered.
#define AUTO_FIXUPFUNC(fn, T) \
	HK_EXTERN_C int autoFixup_##T(void *structptr, int eventType, void *extra); \
	HK_EXTERN_C int autoFixup_##T(void *structptr, int eventType, void *extra) \
	{ \
		return fn((T *)structptr, eventType, extra); \
	}

// Named floats: AUTO_FLOAT(var, Name, default); after "float var;" at file
// scope in a source: step 5 files var under "Name" (auto_float.h, the command
// "setf") and sets it to default. A name filed twice is fatal.
#define AUTO_FLOAT(var, name, defaultValue) \
	HK_EXTERN_C void AutoFloatRegister(float *floatVariable, const char *n, float d, int *outRegistered); \
	static int autoFloatRegistered_##name; \
	HK_EXTERN_C void autoFloat_##name(void); \
	HK_EXTERN_C void autoFloat_##name(void) \
	{ \
		AutoFloatRegister(&(var), #name, (float)(defaultValue), &autoFloatRegistered_##name); \
	}

// Memory budgets: a source file names the budget module of its allocations
// once, at file scope ('AUTO_MEMBUDGET("EngineMisc");'); step 5 maps the
// file's name (no directories, no extension) to it. Modifiers:
//   MB_KEY("key"[, "Module"])  a further name charged to the file's module,
//                    or to its own (thread stacks, pools)
//   MB_STRUCT(Name)  allocations of the struct use the file's budget
#define AUTO_MEMBUDGET(module) typedef int hkMemBudgetMarker_
#define MB_KEY(...)
#define MB_STRUCT(name)
