// Memory budgets: every allocation-site file name is filed under a named
// budget with an allowed size.
//
// Minimal: only the lookup and the default budget. The file, struct and
// wildcard mappings, the budget file and built-in budgets, the unbudgeted
// modes and the summary come later behind the same calls; until then every
// name is filed under `default_memory_budget`.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ModuleMemOperationStats;

typedef struct MemoryBudget {
	const char *Name;      // pooled budget name
	float Size;            // allowed size in MB
	float SizeSecondary;   // second allowed size in MB
	int32_t allowed;       // Size x 1048576, truncated
	int32_t allowedSecondary;
	int64_t size;          // used bytes of all modules of the budget
	int64_t workingSetSize;
	int32_t workingSetCount;
	int32_t countTraffic;  // allocations plus frees of its modules
	int32_t count;         // live allocations of its modules
	int32_t prevCountTraffic;
	int32_t updateId;
	struct ModuleMemOperationStats **stats; // modules filed under this budget
	struct MemoryBudget **subBudgets;
} MemoryBudget;

// The budget "default" (all sizes 0): the answer when no real budget is found.
extern MemoryBudget default_memory_budget;

// The budget the file (or pseudo-file) name is filed under; never null.
// Called whenever the allocator creates a new allocation site, so it must
// not allocate.
MemoryBudget *memBudgetGetBudgetForFile(const char *name);

// Maps a struct name to the source file whose budget its pooled records are
// booked to, unless the struct is mapped already (minimal: every name is
// filed under the default budget, so nothing is recorded yet).
void memBudgetAddStructMappingIfNew(const char *structName, const char *fileName);

#ifdef __cplusplus
}
#endif
