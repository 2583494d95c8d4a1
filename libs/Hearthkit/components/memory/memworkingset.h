// Working-set report: which allocation sites and modules keep which pages of
// the process resident. A sample asks the system for the resident pages,
// charges the bytes of every tracked block and loaded module image on them
// to its site (or module), adds the results to the modules' working-set
// numbers and trims the working set, so the next sample shows what was
// touched in between.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WORKINGSET_MAX_USERS 12000

typedef struct WorkingSetNode {
	struct WorkingSetNode *nextOfPage;
	struct WorkingSetNode *nextOfUser;
	int32_t user;
	int32_t allocs; // allocations of that user on the page
	int32_t bytes;  // bytes of that user on the page
	uint32_t page;
} WorkingSetNode;

typedef struct WorkingSetPage {
	WorkingSetNode *nodes;
	uint32_t page; // address / page size
	int32_t resident;
} WorkingSetPage;

typedef struct WorkingSetUser {
	WorkingSetNode *nodes;
	const char *filename;
	int32_t linenum;
	int64_t pagesTouched;
	int64_t residentAllocs; // allocations with bytes on resident pages
	int32_t residentBytes;
	int64_t allocs;
	int32_t bytes;
} WorkingSetUser;

typedef struct WorkingSetData {
	uint32_t pageSize;
	uint32_t residentPages;
	WorkingSetPage *pages; // sorted by page number
	WorkingSetUser users[WORKINGSET_MAX_USERS];
	int32_t usersListed;
	int32_t highestUser;
	int64_t listedAllocs;
	int32_t listedBytes;
	int64_t pagesResident;
	int64_t pagesTouched;
	int64_t heapAllocs;
	int64_t heapBytes;
	int32_t modules;
	int64_t moduleBytes;
} WorkingSetData;

// The last sample (null before the first).
extern WorkingSetData *g_workingset_data;

// The system's working-set query (QueryWorkingSet): the buffer receives the
// entry count, then one entry per resident page (page address in the bits
// from 12 up). Under Wine the system call always fails, so the source is
// injectable; null restores the system call.
typedef int (*WorkingSetQueryFn)(void *buffer, uint32_t bytes);
void memTrackSetWorkingSetQuery(WorkingSetQueryFn fn);

void memTrackUpdateWorkingSet(void);
void memTrackPrintWorkingSetEx(int limit, int update, const char *search);

// Adds size bytes from start to user u (the range step of a sample).
void memTrackWorkingSetAddRange(uintptr_t start, size_t size, int user, const char *file, int line);

#ifdef __cplusplus
}
#endif
