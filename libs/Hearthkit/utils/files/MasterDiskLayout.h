// Master disk layout: every data file of a game packed into a few chunk
// files under "masterdisk", grouped into clumps (regions read as a whole),
// and described by one layout file that also carries the folder tree.
//
// While the layout is active (gMasterDiskLayoutInited) the folder cache is
// built from it and x_fopen opens every file it holds as an
// IO_MASTER_DISK_LAYOUT handle: a private copy of the file's bytes (writes
// change only that copy). Files are read synchronously (one overlapped read
// of the whole clump) or in the background (an overlapped read with a
// completion routine, which runs on the starting thread during its
// alertable waits). Read clumps stay in memory in a ring of the 256 most
// recently loaded; loading the 257th frees the oldest.
//
// A background load never waits for ever: an eviction that finds the
// oldest block still busy (being read by another thread, or serving
// waiters) gives up after a bounded number of alertable waits, and a read
// that cannot be started is tried a bounded number of times; either way the
// request ends with its callback and no bytes (async_read_data null), and so
// does every request that waited on it.
#pragma once

#include <stdint.h>

#include "FolderCacheNode.h"

#ifdef __cplusplus
extern "C" {
#endif

struct FileWrapper;
struct MdlRawData;

typedef struct MasterDiskClump {
	int32_t chunkid; // index into hogOrChunkName; negative: a loose file
	int64_t offset; // in the chunk file
	int32_t size;
	struct MdlRawData *raw_data; AST(NO_AST)
} MasterDiskClump;
AUTO_STRUCT;

typedef struct MasterDiskFileLocation {
	FolderNode node;
	char *path; // data-relative
	int64_t offset; // inside the clump
	int32_t packed_size; // equal to node.size when stored uncompressed
	int32_t pig_index; // clump index (chunk id without a clump list); negative: loose
	int32_t checksum;
	int32_t next_index;
	int32_t prev_index;
	int32_t contents_index;
	int32_t contents_tail_index;
	int32_t parent_index;
	MasterDiskClump *clump; AST(NO_AST)
	char *async_read_data; AST(NO_AST) // loaded ahead, not yet taken
} MasterDiskFileLocation;
AUTO_STRUCT;

typedef struct MasterDiskLayout {
	char **hogOrChunkName; // the chunk files, by chunk id
	char **looseDirsNames;
	char **looseDirs; // searched for loose files
	MasterDiskClump **clump;
	MasterDiskFileLocation **files; // sorted by path without regard to case
	MasterDiskFileLocation root;
	MasterDiskFileLocation root_tail;
	void **chunkOrHogHandles; AST(NO_AST) // open handles, by chunk id
	MasterDiskClump **runtimeClumps; AST(NO_AST) // made at load without a clump list
} MasterDiskLayout;
AUTO_STRUCT;

// The settable switch (8-bit): a value beginning with '0' keeps the layout
// off, '2' selects the packed form (the layout inside gmasterDisk.hogg).
extern uint8_t gMasterDiskLayoutSwitch;

// The loaded layout, null until masterDiskLayoutInit succeeded.
MasterDiskLayout *masterDiskLayoutGet(void);

// Loads the layout of the game directory and builds the folder cache from
// it; prints "FAILED TO INIT MASTER DISK LAYOUT\n" and stays inactive when
// it cannot be loaded.
void masterDiskLayoutInit(void);
// The same for the layout under gameDir ("%s/masterdisk/..."); packed: the
// archive form. Returns whether the layout is active.
int masterDiskLayoutInitFrom(const char *gameDir, int packed);
// Frees the layout, its clumps and the folder cache made from it and leaves
// the layout inactive.
void masterDiskLayoutDestroy(void);

MasterDiskFileLocation *masterDiskLayoutFind(const char *name);
// The index in files of the path (binary search without regard to case), -1.
int masterDiskLayoutFindIndex(const char *path);
int masterDiskLayoutFileSize(const char *name);
int masterDiskLayoutFileExists(const char *name);

// A new allocation of the file's bytes and a terminating zero (free with
// hkFree); null when the file is not in the layout or its read failed.
char *masterDiskLayoutReadFile(const char *name);
char *masterDiskLayoutReadFileLoc(MasterDiskFileLocation *loc);

typedef void (*MasterDiskLayoutCallback)(MasterDiskFileLocation *loc, void *userData);
// Loads the file in the background; the callback runs (on this thread, in
// one of its alertable waits, or at once when the bytes are at hand) with
// the bytes in loc->async_read_data, or with null there when the load failed.
void masterDiskLayoutLoadAsync(const char *name, void *userData, MasterDiskLayoutCallback callback);
// Background reads started and not yet completed.
int masterDiskLayoutOutstandingReads(void);

// Prints the miss unless the name holds "/Logs/" or ".exe".
void masterDiskLayoutNotFound(const char *name, const char *file, const char *function, int line);

// Clumps ever loaded into the ring and the bytes it holds now.
void masterDiskLayoutRingStats(int *loadedCount, int64_t *bytesHeld);
// The seek warnings of the layout's file handles (off at start).
void masterDiskLayoutSetDebug(int on);
// Test hook: the most attempts of a background read start and of an
// eviction wait (0: the defaults).
void masterDiskLayoutSetTriesForTest(int startTries, int evictTries);

// ---- File handles (IO_MASTER_DISK_LAYOUT) -------------------------------------------------

typedef struct MdlFileHandle MdlFileHandle;
#define MDL_FILE_HANDLES 2048

// A handle with a copy of the file's bytes; fw (may be null) gets the handle
// and IO_MASTER_DISK_LAYOUT. Null when all 2048 handles are taken.
MdlFileHandle *mdl_fopen(struct FileWrapper *fw, MasterDiskFileLocation *loc, const char *mode);
int mdl_fclose(MdlFileHandle *h);
int mdl_fseek(MdlFileHandle *h, int32_t dist, int origin);
int32_t mdl_ftell(MdlFileHandle *h);
int mdl_fgetc(MdlFileHandle *h);
int32_t mdl_fread(MdlFileHandle *h, void *dest, int32_t size);
int32_t mdl_fwrite(MdlFileHandle *h, const void *src, int32_t size);
char *mdl_fgets(MdlFileHandle *h, char *buf, int len);
int32_t mdl_fsize(MdlFileHandle *h);

#ifdef __cplusplus
}
#endif
