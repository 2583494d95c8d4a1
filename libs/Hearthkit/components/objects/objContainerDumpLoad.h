// Loading a replayable dump: the dump is replayed as a transaction log over
// the stores and everything is written again.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Replays the dump file (a file not named like a pending dump is replayed
// all the same, after a notice) with LastSequenceNumber 0, then sets it to
// its old value plus 1 and saves every container. The result (a static
// buffer of 1024 characters): "%u containers loaded from dump file: %s\n".
const char *objLoadDatabaseDump(const char *filename);

#ifdef __cplusplus
}
#endif
