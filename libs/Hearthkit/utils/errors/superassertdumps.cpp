// The library's dump file names.
#include "superassertdumps.h"

#include "stringutil.h"

static char sMiniDumpPath[266];
static char sFullDumpPath[266];

static void setName(char *dst, const char *path)
{
	strncpyTruncate(dst, path ? path : "", sizeof(sMiniDumpPath));
}

void superassertSetMiniDumpName(const char *path) { setName(sMiniDumpPath, path); }
void superassertSetFullDumpName(const char *path) { setName(sFullDumpPath, path); }
const char *getMiniDumpPathUTF8(void) { return sMiniDumpPath; }
const char *getFullDumpPathUTF8(void) { return sFullDumpPath; }
