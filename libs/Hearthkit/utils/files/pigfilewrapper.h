// Archive entry file handles: one entry of a .hogg archive read as if it
// were a read-only file (the IO_PIG mode of the x_f calls). A fixed table
// of 2048 handles; a compressed entry read in part is inflated once into a
// buffer of the whole entry, so later seeks and small reads are copies.
// Reads inside the header data, whole-entry reads and reads of uncompressed
// entries go straight to the archive; byte reads of an uncompressed entry
// use 2048-byte blocks.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "filewrapper.h"
#include "piglib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PIG_FILE_HANDLE_COUNT 2048
#define PIG_FILE_BLOCK 2048

#define PIGFH_EOF 0x01
#define PIGFH_UNBUFFERED 0x02

typedef struct PigFileHandle {
	PigFileDescriptor data; // data.parent_hog non-null: the slot is in use
	uint32_t pos;
	uint8_t flags; // PIGFH_*
	uint8_t *buffer;
	uint32_t bufferlen;
	uint32_t buffer_start;
	uint32_t last_used; // millisecond clock
} PigFileHandle;

void pigFileWrapperInit(void);
// Null for a write mode, a descriptor without archive, or a full table.
PigFileHandle *pig_fopen_pfd(const PigFileDescriptor *desc, const char *mode);
int pig_fclose(PigFileHandle *handle);
int pig_fseek(PigFileHandle *handle, int32_t dist, int whence);
uint32_t pig_ftell(PigFileHandle *handle);
int pig_fgetc(PigFileHandle *handle, const char *caller_fname, int line);
uint32_t pig_fread(PigFileHandle *handle, void *buf, int32_t size, const char *caller_fname, int line);
char *pig_fgets(PigFileHandle *handle, char *buf, int len, const char *caller_fname, int line);
// type 4: unbuffered (the buffer is freed); any other type buffered.
int pig_setvbuf(PigFileHandle *handle, int type);
uint32_t pig_fsize(PigFileHandle *handle);
void pig_freeBuffer(PigFileHandle *handle);
int pigFileWrapperTick(void);
// Refused (a broken invariant, null).
void *pig_getFILE(PigFileHandle *handle);
void *pig_getHandle(PigFileHandle *handle);
PigFileHandle *pig_fopen(const char *name, const char *mode);
// A read handle on the archive at the entry's data (the caller closes it).
HANDLE pig_getOSReadHandle(PigFileHandle *handle);

// The "PIG:" open messages and the seek warnings (off at start).
void pigSetDebug(int on);
int pigGetDebug(void);
// Slots in use, and the highest slot index ever used.
int pigFileHandlesInUse(void);
int pigFileHandlesHighestIndex(void);

// "#archive#entry": the entry of an archive opened for the handle (the
// x_f layer's archive-entry mode). Null when either is missing.
PigFileHandle *pigOpenDynamicEntry(const char *name, const char *mode);
// "<archive path>:/<entry>" (a folder-cache real path): the version of the
// entry the folder cache's node names (the archive part is not consulted).
// A missing node is asserted ("node"), as is a node outside the archives
// while archives are mounted. With the folder cache answering from the
// disk alone (its mode 4) a node in a data directory gives null and its
// real path in diskPath (may be null), which the caller opens instead. A
// node marked needs_patching goes to the folder cache's patcher first (with
// the open's hidden mark); a descriptor it says it filled is opened.
PigFileHandle *pigOpenArchivePath(const char *name, const char *mode, int hidden, char *diskPath, int diskPathSize);
// The table the x_f layer's archive-entry mode calls (fileWrapperSetPigCalls).
const FileWrapperPigCalls *pigFileWrapperCalls(void);

#ifdef __cplusplus
}
#endif
