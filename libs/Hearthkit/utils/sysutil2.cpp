// Process memory figures and the debug-heap switch.
#include "sysutil2.h"

#include <windows.h>
#include <psapi.h>

#include "osutil.h"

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

void heapDisableDebugFlags(void *heap)
{
	if (!heap)
		heap = GetProcessHeap(); // the run-time library's heap here
	if (!heapIsDebugHeap())
		return;
	// Minimal: the machine-wide _NO_DEBUG_HEAP setting (a "setx" run) comes
	// with the command runner.
	volatile uint32_t *words = (volatile uint32_t *)heap;
	int vista = osIsVistaOrLater();
	volatile uint32_t *flags = &words[vista ? 16 : 4];
	uint32_t f = *flags;
	if (f == 0x40001062u || f == 0x40000062u || f == 0x40000061u || f == 0x40000060u)
		*flags = f & 0x82FCF09Fu;
	if (vista && flags[1] == 0x40000060u)
		flags[1] = flags[1] & 0x82FCF09Fu;
}
