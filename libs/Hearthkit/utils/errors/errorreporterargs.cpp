// The reporter's argument block (minimal; see errorreporterargs.h).
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include "AppLocale.h"
#include "errorreporterargs.h"
#include "hearthkit.h"
#include "quickprintf.h"

// Builds a text in static memory that another process can find through the address and length on
// the command line. errorReporterArgsInit must come first because it overwrites the block, and the
// command line last because it states the length at that moment. String records hold only an
// address, so those strings must stay alive and unchanged until they are read.
#define ERA_MARKER "VELDANEERROR"
#define ERA_BLOCK_SIZE 4096

static char sBlock[ERA_BLOCK_SIZE];

// Addresses go out sign-extended, as a 32-bit program's pointer does.
static int64_t eraAddress(const void *p)
{
	// In a 32-bit program 0x80000000 becomes -2147483648.
	return (int64_t)(intptr_t)p;
}

static void eraAppend(const char *record)
{
	size_t used = strnlen(sBlock, ERA_BLOCK_SIZE - 1);
	size_t n = strlen(record);
	// Leaves room for the terminator, which lands at index 4095 at the latest.
	if (n > ERA_BLOCK_SIZE - 1 - used)
		n = ERA_BLOCK_SIZE - 1 - used;
	memcpy(sBlock + used, record, n);
	sBlock[used + n] = 0;
}

void errorReporterArgsInit(void)
{
	quick_sprintf(sBlock, sizeof(sBlock), "%s", ERA_MARKER);
}

void errorReporterArgsAddString(const char *key, const char *string)
{
	// Static, because its recorded address must stay valid after the return.
	static const char empty[] = "";
	if (!string)
		string = empty;
	char record[512];
	quick_sprintf(record, sizeof(record), "|S:%I64d:%d:%s", eraAddress(string), (int)strlen(string), key);
	eraAppend(record);
}

void errorReporterArgsAddPointer(const char *key, const void *pointer)
{
	char record[512];
	quick_sprintf(record, sizeof(record), "|P:%I64d:%s", eraAddress(pointer), key);
	eraAppend(record);
}

void errorReporterArgsAddInt(const char *key, int value)
{
	char record[512];
	quick_sprintf(record, sizeof(record), "|I:%d:%s", value, key);
	eraAppend(record);
}

const char *errorReporterArgsGetCommandLine(void)
{
	static char line[128];
	quick_sprintf(line, sizeof(line), "-SetSharedMachineIndex %d -Lang %d -wqProcessId %d -wqThreadId %d -wqArgs %I64d:%d",
		GetSharedMachineIndex(), (int)locGetLanguage(getCurrentLocale()), (int)GetCurrentProcessId(),
		(int)GetCurrentThreadId(), eraAddress(sBlock), (int)strlen(sBlock));
	return line;
}
