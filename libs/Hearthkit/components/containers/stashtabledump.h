// The file calls a stash table's dump (stashTableWriteCSV) writes through.
//
// The stash tables sit below the x_f layer, which keeps its handles in
// them; so the x_f layer's x_fopen_dbg, x_vfprintf, x_fputc and x_fclose are
// put in here at start-up from above (floorhooksinstall.cpp). Until then a
// dump opens nothing and says so.
#pragma once

#include <stdarg.h>

struct FileWrapper;

typedef struct StashDumpFileCalls {
	struct FileWrapper *(*openFile)(const char *name, const char *mode, const char *file, int line);
	int (*printFile)(struct FileWrapper *f, const char *format, va_list args);
	int (*putChar)(int c, struct FileWrapper *f);
	int (*closeFile)(struct FileWrapper *f);
} StashDumpFileCalls;

// Copies the calls in; null puts the defaults back.
void stashTableSetDumpFileCalls(const StashDumpFileCalls *calls);
