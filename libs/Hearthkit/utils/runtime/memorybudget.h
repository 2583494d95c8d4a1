// Memory budgets: every allocation-site file name (or pseudo-file name such
// as "StartupSize") is filed under a named budget with an allowed size; the
// summary compares what the modules of each budget use with what it allows.
//
// Mappings: file name to budget (by file-name part: no directories, no
// extension, any case), struct name to its declaring file, and wildcard
// file-spec rules (the last matching rule wins). The tables are frozen at
// start-up step 6 and read by any thread without writes.
//
// The budget file is struct text of one MemoryBudget (field tables
// parse_MemoryBudget, parse_ModuleMemOperationStats and
// parse_MemoryBudgetFileEntry in memorybudget_h_ast.h). The struct parser's
// file loader sits above this module: it reads the file through calls the
// library installs (memBudgetSetFileCalls), and through a reader of its own
// in a program that has none.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

struct MemoryBudget;

// One per distinct allocation-site file name ("module"); owned by the
// memory reports' module list.
typedef struct ModuleMemOperationStats {
	const char *moduleName; AST(POOL_STRING)        // the site's pooled file name
	struct MemoryBudget *parentBudget; AST(NO_AST)  // budget the module is filed under
	int64_t size;                      // used bytes (overhead included)
	int64_t sizeTraffic;               // cleared on every monitor update
	int32_t count;                     // live allocations
	int32_t countTraffic;              // allocation operations
	int64_t workingSetSize;
	int32_t workingSetCount;
	uint8_t Shared;                    // shown as "*" in reports
	uint8_t ShortTerm;
	uint8_t frame_id;                  // low bit of the update that last reset it
} ModuleMemOperationStats;
AUTO_STRUCT;

// Only Name, Size, SizeSecondary, stats and Budget are columns.
typedef struct MemoryBudget {
	const char *Name; AST(POOL_STRING) // budget name
	float Size;                        // allowed size in MB
	float SizeSecondary;               // second allowed size in MB
	int32_t allowed; AST(NO_AST)       // Size x 1048576, truncated
	int32_t allowedSecondary; AST(NO_AST)
	int64_t size; AST(NO_AST)          // used bytes of all modules of the budget
	int64_t workingSetSize; AST(NO_AST)
	int32_t workingSetCount; AST(NO_AST)
	int32_t countTraffic; AST(NO_AST)  // allocations plus frees of its modules
	int32_t count; AST(NO_AST)         // live allocations of its modules
	int32_t prevCountTraffic; AST(NO_AST)
	int32_t updateId; AST(NO_AST)
	// The modules filed under this budget: the memory reports' module list
	// owns them, so a budget is never destroyed through its table (a budget
	// read from a file has none).
	struct ModuleMemOperationStats **stats;
	struct MemoryBudget **subBudgets; AST(NAME(Budget))
} MemoryBudget;
AUTO_STRUCT;

// Registered with the struct parser; nothing of the library fills it.
typedef struct MemoryBudgetFileEntry {
	const char *filename;
	int32_t size;
	int32_t count;
	int32_t traffic;
} MemoryBudgetFileEntry;
AUTO_STRUCT;

// The budget "default" (all sizes 0): the answer when no real budget is found.
extern MemoryBudget default_memory_budget;
// The budget file is read into this; its subBudgets are the top-level budgets.
extern MemoryBudget budgets_root;

// ---- print callbacks of every memory report --------------------------------

typedef void (*MemReportPrintFn)(const char *text, void *userData);
// The text through the library printf (user data ignored).
void memReportPrintToConsole(const char *text, void *userData);
// Appends the text to the EString whose handle (char **) is the user data.
void memReportPrintToEString(const char *text, void *userData);
// Formats into 2048 bytes (longer text is cut at 2047) and calls fn.
void memReportPrintf(MemReportPrintFn fn, void *userData, const char *format, ...);

// ---- mappings ---------------------------------------------------------------

int memBudgetAddMapping(const char *fileName, const char *budgetName);
// The same, unless the name (without extension) is mapped already; true when added.
int memBudgetAddMappingIfNew(const char *fileName, const char *budgetName);
void memBudgetAddStructMapping(const char *structName, const char *fileName);
// Maps a struct name to its source file unless the struct is mapped already.
void memBudgetAddStructMappingIfNew(const char *structName, const char *fileName);
// pattern is copied; the budget name pointer is kept as given.
void memBudgetAddFilespecMapping(const char *pattern, const char *budgetName);
// The fixed mappings (start-up step 5).
void memBudgetAddDefaultMappings(void);
// Start-up step 6: the mapping tables stop growing.
void memBudgetFreezeMappings(void);

// The budget the file (or pseudo-file) name is filed under; never null.
// Called whenever the allocator creates a new allocation site; a lookup
// re-entered on its thread gives default_memory_budget.
MemoryBudget *memBudgetGetBudgetForFile(const char *name);

// ---- budgets ----------------------------------------------------------------

void memBudgetSetConfigFile(const char *path);
const char *memBudgetGetConfigFile(void); // null, a path or "Default"
void memBudgetStartup(void);
int memBudgetIsStarted(void);
void memBudgetAddBudget(const char *name, int32_t allowedBytes);
void memBudgetAddAllowance(const char *name, int32_t bytes);
MemoryBudget *memBudgetFindBudget(const char *name);
MemoryBudget **memBudgetGetBudgets(void);
// Loads a budget file over the loaded budgets (the command of that name).
void memBudgetOverrideBudgets(const char *config_file);

// 0 nothing; 1 message box and assertion; 2 and 3 print, alert and log
// (2 also breaks into an attached debugger).
void memBudgetSetUnbudgetedMode(int mode);
// Folder of the unbudgeted-sources log ("<folder>/<computer>.log"); empty
// (the default) writes no log.
extern char memBudgetUnbudgetedLogDir[260];
// Mode 1's message box (text, caption); tests install their own. Null
// restores the Win32 box.
typedef void (*MemBudgetMessageBoxFn)(const char *text, const char *caption);
void memBudgetSetMessageBoxHook(MemBudgetMessageBoxFn fn);

// The summary refreshes the monitor's sums through this (the memory reports
// install their update at initialisation).
typedef int (*MemBudgetUpdateFn)(void);
void memBudgetSetUpdateCallback(MemBudgetUpdateFn fn);

void memBudgetPrintSummaryEx(MemReportPrintFn fn, void *userData, int details, int csv);
void memBudgetPrintSummary(MemReportPrintFn fn, void *userData, int details);
// Fixed-width module name used by every memory report; returns buffer.
char *memBudgetFormatName(const char *name, int width, char *buffer, int bufferSize);

// Reads a budget file (struct text of one MemoryBudget: repeated "Budget"
// blocks with Name, Size, SizeSecondary and nested "Budget" blocks) into
// out, which must be zeroed. False (out left empty) when the file is missing
// or does not parse.
int memBudgetReadFile(const char *path, MemoryBudget *out);
// Frees what memBudgetReadFile put into a budget (not the budget itself).
void memBudgetDeInit(MemoryBudget *budget);

// The budget file through the struct parser: read loads the file into a
// zeroed budget (the file loader, optional load) and is true on success;
// deInit frees what read put in, through the field table. Installed at
// start-up; null puts the module's own reader back. Both calls change
// together: a budget read one way is freed the same way.
typedef struct MemBudgetFileCalls {
	int (*read)(const char *path, MemoryBudget *out);
	void (*deInit)(MemoryBudget *budget);
} MemBudgetFileCalls;
void memBudgetSetFileCalls(const MemBudgetFileCalls *calls);
const MemBudgetFileCalls *memBudgetGetFileCalls(void);

// Test seam: forgets every budget, mapping and rule (the tables are
// abandoned, not freed) and clears the start-up state.
void memBudgetTestReset(void);

#ifdef __cplusplus
}
#endif
