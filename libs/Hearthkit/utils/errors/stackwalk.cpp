// Stack walking (minimal; see stackwalk.h).
#include <windows.h>

#include "threadutil.h"
#include "stackwalk.h"
#include "superassert.h"
#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

static volatile int32_t sMainPointerGuard = 0;
static DWORD tls_main_pointer_index = TLS_OUT_OF_INDEXES;

static void stackWalkInitMainPointerSlot(void)
{
	if (onceGuardBegin(&sMainPointerGuard)) {
		tls_main_pointer_index = threadLocalAlloc();
		onceGuardEnd(&sMainPointerGuard);
	}
}

void stackWalkSetMainPointer(void *address)
{
	stackWalkInitMainPointerSlot();
	assert(tls_main_pointer_index != ((DWORD)0xFFFFFFFF));
	if (tls_main_pointer_index == TLS_OUT_OF_INDEXES)
		return;
	int tls_success = TlsSetValue(tls_main_pointer_index, address);
	assert(tls_success);
}

void *stackWalkGetMainPointer(void)
{
	stackWalkInitMainPointerSlot();
	if (tls_main_pointer_index == TLS_OUT_OF_INDEXES)
		return nullptr;
	return TlsGetValue(tls_main_pointer_index);
}

void *stackWalkLoadDbgHelp(void)
{
	static volatile int32_t sGuard;
	static HMODULE sDbgHelp;
	if (onceGuardBegin(&sGuard)) {
		sDbgHelp = LoadLibraryExA("dbghelp.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
		if (!sDbgHelp)
			sDbgHelp = LoadLibraryExA("imagehlp.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
		onceGuardEnd(&sGuard);
	}
	return sDbgHelp;
}

static volatile int32_t sInitDone;

unsigned long stackWalkInit(void)
{
	stackWalkLoadDbgHelp();
	sInitDone = 1;
	return 0;
}

int stackWalkInitDone(void)
{
	return sInitDone;
}
