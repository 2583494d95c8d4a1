// The end of resource loading: every load into a dictionary reports the
// shared-memory block it used (or none), and once every dictionary is
// loaded the finishing pass validates the final locations, checks and
// locks the blocks this process filled, and marks the resource system as
// loaded.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SharedMemoryHandle;

// Called after each load into the dictionary. Without bAlreadyFinished the
// dictionary is owed a finishing pass; a non-null block joins its list of
// loaded blocks. An unknown dictionary is ignored.
void resDictAddLoadedSharedMemory(const char *dictName, struct SharedMemoryHandle *sharedBlock, int bAlreadyFinished);

// The pass after all dictionaries are loaded: per owed dictionary the
// FINAL_LOCATION validation and, in development mode with shared memory
// enabled, the check of every object in shared memory; every dictionary's
// blocks still held for writing are locked and its list emptied. Then the
// reference pass over all saving dictionaries, a client's queued requests
// dropped, unused status records freed (production, CompactStatusTables)
// and the resource system marked as loaded.
void resFinishLoading(void);

// ---- Name rules --------------------------------------------------------------------------

// A legal resource name: not empty, under 1024 bytes, an optional name space
// (known, in production mode), then a letter or digit and only letters,
// digits, '-', '.' and '_'. Otherwise false with the reason in *errorText
// (an EString; may be null).
int resIsValidName(const char *name, char **errorText);
// A legal scope: null, or '/'-separated segments of letters, digits, ' ',
// '-', '.', '_' each starting with a letter, digit or '_', no ' ' or '/'
// before a '/' or at the end; a name space prefix must be known.
int resIsValidScope(const char *scope);
// A legal scope writes nothing and gives false; otherwise the repaired
// scope goes to *out and the result is true.
int resFixScope(const char *scope, char **out);

#ifdef __cplusplus
}
#endif
