// Process memory figures and the debug-heap switch.
#include "sysutil2.h"

#include <windows.h>
#include <psapi.h>

#include "osutil.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "winutil.h"

typedef BOOL(WINAPI *GetProcessMemoryInfoFn)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);

uint64_t getProcessPageFileUsage(void)
{
	static GetProcessMemoryInfoFn fn;
	if (!fn) {
		HMODULE m = GetModuleHandleA("kernel32.dll");
		fn = m ? (GetProcessMemoryInfoFn)(void *)GetProcAddress(m, "K32GetProcessMemoryInfo") : NULL;
		if (!fn && (m = LoadLibraryA("psapi.dll")))
			fn = (GetProcessMemoryInfoFn)(void *)GetProcAddress(m, "GetProcessMemoryInfo");
		if (!fn)
			return 0;
	}
	PROCESS_MEMORY_COUNTERS pmc;
	ZeroMemory(&pmc, sizeof(pmc));
	pmc.cb = sizeof(pmc);
	if (!fn(GetCurrentProcess(), &pmc, sizeof(pmc)))
		return 0;
	return pmc.PagefileUsage;
}

uint64_t getVirtualMemoryUsage(void)
{
	uint64_t byState[3] = {0, 0, 0}; // commit, reserve, free
	uint64_t byType[3] = {0, 0, 0};  // image, mapped, private
	uint64_t imageCommittedOrReserved = 0;
	char *addr = 0;
	void *lastBase = (void *)-1;
	for (int i = 0; i < 1024; i++) {
		MEMORY_BASIC_INFORMATION mbi;
		if (!VirtualQuery(addr, &mbi, sizeof(mbi)))
			break;
		if (mbi.BaseAddress == lastBase)
			break;
		lastBase = mbi.BaseAddress;
		switch (mbi.State) {
		case MEM_COMMIT: byState[0] += mbi.RegionSize; break;
		case MEM_RESERVE: byState[1] += mbi.RegionSize; break;
		case MEM_FREE: byState[2] += mbi.RegionSize; break;
		}
		switch (mbi.Type) {
		case MEM_IMAGE: byType[0] += mbi.RegionSize; break;
		case MEM_MAPPED: byType[1] += mbi.RegionSize; break;
		case MEM_PRIVATE: byType[2] += mbi.RegionSize; break;
		}
		if (mbi.Type == MEM_IMAGE && (mbi.State == MEM_COMMIT || mbi.State == MEM_RESERVE))
			imageCommittedOrReserved += mbi.RegionSize;
		char *next = (char *)mbi.BaseAddress + mbi.RegionSize;
		if (next <= addr)
			break;
		addr = next;
	}
	return imageCommittedOrReserved;
}

size_t getMemoryStatus(size_t *totalPhys, size_t *availPhys, size_t *availVirtual)
{
	MEMORYSTATUS ms;
	ZeroMemory(&ms, sizeof(ms));
	ms.dwLength = sizeof(ms);
	GlobalMemoryStatus(&ms);
	if (totalPhys)
		*totalPhys = ms.dwTotalPhys;
	if (availPhys)
		*availPhys = ms.dwAvailPhys;
	if (availVirtual)
		*availVirtual = ms.dwAvailVirtual;
	return ms.dwTotalPhys;
}

size_t getPhysicalMemory(size_t *total, size_t *avail)
{
	return getMemoryStatus(total, avail, NULL);
}

uint64_t getMemoryStatusEx(uint64_t *totalPhys, uint64_t *availPhys, uint64_t *availVirtual)
{
	MEMORYSTATUSEX ms;
	ZeroMemory(&ms, sizeof(ms));
	ms.dwLength = sizeof(ms);
	if (!GlobalMemoryStatusEx(&ms))
		ZeroMemory(&ms, sizeof(ms));
	if (totalPhys)
		*totalPhys = ms.ullTotalPhys;
	if (availPhys)
		*availPhys = ms.ullAvailPhys;
	if (availVirtual)
		*availVirtual = ms.ullAvailVirtual;
	return ms.ullTotalPhys;
}

uint64_t getPhysicalMemory64(uint64_t *total, uint64_t *avail)
{
	return getMemoryStatusEx(total, avail, NULL);
}

uint64_t getUserAddressSpaceSize(void)
{
	uint64_t total = 0x10016;
	char *addr = (char *)(uintptr_t)0x10016;
	void *lastBase = NULL;
	for (;;) {
		MEMORY_BASIC_INFORMATION mbi;
		if (!VirtualQuery(addr, &mbi, sizeof(mbi)) || mbi.BaseAddress == lastBase)
			break;
		lastBase = mbi.BaseAddress;
		total += mbi.RegionSize;
		addr += mbi.RegionSize;
	}
	return total;
}

typedef BOOL(WINAPI *GetProcessWorkingSetSizeExFn)(HANDLE, PSIZE_T, PSIZE_T, PDWORD);
typedef BOOL(WINAPI *GetProcessWorkingSetSizeFn)(HANDLE, PSIZE_T, PSIZE_T);

int getProcessWorkingSetSize(void *process, size_t *minOut, size_t *maxOut, uint32_t *flagsOut)
{
	HMODULE kernel = GetModuleHandleA("kernel32.dll");
	if (!kernel)
		return 0;
	SIZE_T mn = 0, mx = 0;
	DWORD flags = 0;
	BOOL ok;
	GetProcessWorkingSetSizeExFn ex =
		(GetProcessWorkingSetSizeExFn)(void *)GetProcAddress(kernel, "GetProcessWorkingSetSizeEx");
	if (ex)
		ok = ex((HANDLE)process, &mn, &mx, &flags);
	else {
		GetProcessWorkingSetSizeFn plain =
			(GetProcessWorkingSetSizeFn)(void *)GetProcAddress(kernel, "GetProcessWorkingSetSize");
		if (!plain)
			return 0;
		ok = plain((HANDLE)process, &mn, &mx);
	}
	if (!ok)
		return 0;
	if (minOut)
		*minOut = mn;
	if (maxOut)
		*maxOut = mx;
	if (flagsOut)
		*flagsOut = flags;
	return 1;
}

void printWorkingSetInfo(void)
{
	size_t mn = 0, mx = 0;
	uint32_t flags = 0;
	if (getProcessWorkingSetSize(GetCurrentProcess(), &mn, &mx, &flags))
		printf_timed("Working sets: min %I64d, max %I64d, flags %d.\n", (int64_t)mn, (int64_t)mx, (int)flags);
	else {
		consoleSetColor(12, -1);
		printf_timed("Failed to get working set info.\n");
		consoleResetColor();
	}
}

// ---- The debug heap ---------------------------------------------------------------

static int sIsDebugHeapForTest = -1;

void heapSetIsDebugHeapForTest(int answer)
{
	sIsDebugHeapForTest = answer;
}

int heapIsDebugHeap(void)
{
	HANDLE heap = GetProcessHeap();
	uint32_t *p = (uint32_t *)HeapAlloc(heap, 0, 8);
	if (!p)
		return 0;
	int r = p[0] == 0xBAADF00Du;
	HeapFree(heap, 0, p);
	return r;
}

void heapSetNoDebugHeapEnvironment(void)
{
	if (osIsVistaOrLater() && !osIsWin8OrLater())
		SetEnvironmentVariable_UTF8("_NO_DEBUG_HEAP", "1");
}

void heapClearDebugFlagWords(volatile uint32_t *header, int vistaOrLater)
{
	volatile uint32_t *flags = &header[vistaOrLater ? 16 : 4];
	uint32_t f = *flags;
	if (f == 0x40001062u || f == 0x40000062u || f == 0x40000061u || f == 0x40000060u)
		*flags = f & 0x82FCF09Fu;
	if (vistaOrLater && flags[1] == 0x40000060u)
		flags[1] = flags[1] & 0x82FCF09Fu;
}

void heapDisableDebugFlags(void *heap)
{
	int debugHeap = sIsDebugHeapForTest >= 0 ? sIsDebugHeapForTest : heapIsDebugHeap();
	if (!debugHeap)
		return;
	heapSetNoDebugHeapEnvironment();
	if (!heap)
		heap = GetProcessHeap(); // the run-time library's heap here
	heapClearDebugFlagWords((volatile uint32_t *)heap, osIsVistaOrLater());
}
