// Hogg archives: many named entries in one file, changed in place by
// several processes at once.
//
// File layout, every integer little-endian (each field swapped on its own
// on a host of the other order), byte-packed, in order: the 24-byte header,
// the op journal (op_journal_size bytes), the DataList journal
// (dl_journal_size), the file list (32 bytes a slot), the EA list (16 a
// slot), then the data area (the data start) to the end of the file. The
// entry "?DataList" holds the names and header-data blobs of all entries
// (a DataList blob).
//
// A HogFile is the handle of one open archive. Inside a process one handle
// per path (shared, reference-counted); across processes a named mutex per
// archive serialises changes and a named semaphore whose count is the
// archive's version publishes them. Per handle three critical sections:
// file_access (the file), data_access (everything else), doing_flush. Lock
// order: the shared-handle table, then the named mutex; file_access or
// doing_flush, then data_access. The named mutex is thread-agnostic: the
// thread that carries out a queued change may release the reference its
// caller took.
//
// Minimal: the shared-memory open (hogFileReadShared) has no shared block
// yet and opens as hogFileReadEx.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "datalist.h"
#include "hogutil.h"
#include "latelink.h"

typedef uint32_t U32;

#ifdef __cplusplus
extern "C" {
#endif

// ---- On-disk records ----------------------------------------------------------

#define HOG_HEADER_FLAG 0xDEADF00Du
#define HOG_HEADER_FLAG_INVALIDATED 0x0BADBEEFu // open writable without DataList journal
#define HOG_VERSION_SMALL_DL_JOURNAL 10
#define HOG_VERSION 11 // a DataList journal above 0xFC00
#define HOG_OP_JOURNAL_SIZE 1024
#define HOG_DEFAULT_DL_JOURNAL_SIZE 0xFC00u
#define HOG_MIN_DL_JOURNAL_SIZE 1024u
#define HOG_MAX_DL_JOURNAL_SIZE 0x8000000u
#define HOG_OP_JOURNAL_TERMINATOR 0xDEABAC05u
#define HOG_EA_MARKER 0xFFFE
#define HOG_NO_ID 0xFFFFFFFFu
#define HOG_FREE_SLOT_SIZE 0xFFFFFFFFu
#define HOGEA_NOT_IN_USE 1u
#define HOG_DATALIST_NAME "?DataList"
#define HOG_HANDLE_MAGIC 0xCAB1FADEu
#define HOG_MAX_NAME_BYTES 1024 // a name with its NUL

// Implementation limit, and where the warning starts.
#define HOG_FILE_LIMIT 100000000u
#define HOG_FILE_WARN_COUNT 50000000u

#define HOG_HEADER_SIZE 24
#define HOG_FILE_SLOT_SIZE 32
#define HOG_EA_SLOT_SIZE 16
#define HOG_DL_JOURNAL_HEADER_SIZE 12

typedef struct HogHeader {
	uint32_t hog_header_flag;
	uint16_t version;
	uint16_t op_journal_size;
	uint32_t file_list_size;  // 32 per slot
	uint32_t ea_list_size;    // 16 per slot
	uint32_t datalist_fileno; // HOG_NO_ID: none
	uint32_t dl_journal_size;
} HogHeader;

// headerdata: the EA marker, 0, and the EA id, when the entry has an EA.
typedef struct HogHeaderData {
	uint16_t flagFFFE;
	uint16_t zero;
	uint32_t ea_id;
} HogHeaderData;

typedef struct HogFileHeader {
	uint64_t offset;
	uint32_t size; // stored bytes; HOG_FREE_SLOT_SIZE: a free slot
	uint32_t timestamp;
	uint32_t checksum; // first word of the MD5 of the contents
	uint32_t reserved;
	HogHeaderData headerdata;
} HogFileHeader;

typedef struct HogEAHeader {
	uint32_t name_id; // DataList ids, HOG_NO_ID: none
	uint32_t header_data_id;
	uint32_t unpacksize; // 0: stored uncompressed
	uint32_t flags;      // HOGEA_NOT_IN_USE
} HogEAHeader;

typedef struct DLJournalHeader {
	uint32_t inuse_flag; // 1 while the sizes change: oldsize counts
	uint32_t size;
	uint32_t oldsize;
} DLJournalHeader;

// Op journal: u32 size at 24, one record, u32 HOG_OP_JOURNAL_TERMINATOR.
typedef enum HogOpJournalType {
	HOJ_DELETE = 1,
	HOJ_ADD_OR_UPDATE = 2,
	HOJ_OLD_FORMAT = 3, // refused
	HOJ_MOVE = 4,
	HOJ_FILELIST_RESIZE = 5,
	HOJ_DATALIST_FLUSH = 6,
} HogOpJournalType;

typedef struct HogOpDelete {
	uint32_t type;
	uint32_t file_index;
	uint32_t ea_id; // HOG_NO_ID: the entry had no EA
} HogOpDelete;

typedef struct HogOpAddOrUpdate {
	uint32_t type;
	uint32_t zero;
	uint32_t file_index;
	uint32_t size;
	uint32_t timestamp;
	uint32_t reserved1;
	HogHeaderData headerdata;
	uint32_t checksum;
	uint32_t reserved2;
	uint64_t offset;
	uint32_t unpacksize;
	uint32_t name_id;
	uint32_t header_data_id;
	uint32_t reserved3;
} HogOpAddOrUpdate;

typedef struct HogOpMove {
	uint32_t type;
	uint32_t zero;
	uint32_t file_index;
	uint32_t size;
	uint64_t old_offset;
	uint64_t new_offset;
} HogOpMove;

typedef struct HogOpFileListResize {
	uint32_t type;
	uint32_t new_filelist_size;
	uint32_t old_ealist_pos;
	uint32_t old_ealist_size;
	uint32_t new_ealist_pos;
	uint32_t new_ealist_size;
	uint32_t reserved;
} HogOpFileListResize;

typedef struct HogOpDataListFlush {
	uint32_t type;
	uint32_t zero;
	uint64_t size_offset; // file position of the DataList journal
} HogOpDataListFlush;

#ifdef __cplusplus
static_assert(sizeof(HogHeader) == 24, "HogHeader layout");
static_assert(sizeof(HogFileHeader) == 32, "HogFileHeader layout");
static_assert(sizeof(HogEAHeader) == 16, "HogEAHeader layout");
static_assert(sizeof(DLJournalHeader) == 12, "DLJournalHeader layout");
static_assert(sizeof(HogOpDelete) == 12, "Del record");
static_assert(sizeof(HogOpAddOrUpdate) == 64 && offsetof(HogOpAddOrUpdate, offset) == 40, "AddOrUpdate record");
static_assert(sizeof(HogOpMove) == 32 && offsetof(HogOpMove, old_offset) == 16, "Move record");
static_assert(sizeof(HogOpFileListResize) == 28, "FileListResize record");
static_assert(sizeof(HogOpDataListFlush) == 16 && offsetof(HogOpDataListFlush, size_offset) == 8,
	"DataListFlush record");
#endif

// Little-endian fields at p.
void hogPutU16(uint8_t *p, uint16_t v);
void hogPutU32(uint8_t *p, uint32_t v);
void hogPutU64(uint8_t *p, uint64_t v);
uint16_t hogGetU16(const uint8_t *p);
uint32_t hogGetU32(const uint8_t *p);
uint64_t hogGetU64(const uint8_t *p);

// Little-endian images of the records (out of HOG_*_SIZE bytes), and back.
void hogHeaderToDisk(const HogHeader *h, uint8_t out[HOG_HEADER_SIZE]);
void hogHeaderFromDisk(HogHeader *h, const uint8_t in[HOG_HEADER_SIZE]);
void hogFileHeaderToDisk(const HogFileHeader *h, uint8_t out[HOG_FILE_SLOT_SIZE]);
void hogFileHeaderFromDisk(HogFileHeader *h, const uint8_t in[HOG_FILE_SLOT_SIZE]);
void hogEAHeaderToDisk(const HogEAHeader *h, uint8_t out[HOG_EA_SLOT_SIZE]);
void hogEAHeaderFromDisk(HogEAHeader *h, const uint8_t in[HOG_EA_SLOT_SIZE]);

// Region positions of a header.
uint64_t hogOpJournalPos(const HogHeader *h);
uint64_t hogDLJournalPos(const HogHeader *h);
uint64_t hogFileListPos(const HogHeader *h);
uint64_t hogEAListPos(const HogHeader *h);
uint64_t hogDataStartPos(const HogHeader *h);

// ---- The handle -----------------------------------------------------------------

// Create flags.
#define HOG_MUST_EXIST 0x1
#define HOG_READONLY 0x2
#define HOG_MUST_BE_WRITABLE 0x4
#define HOG_NO_INTERNAL_TIMESTAMPS 0x8
#define HOG_NO_REPAIR 0x10
#define HOG_NO_MUTEX 0x20
#define HOG_SHARED_MEMORY 0x40
#define HOG_NO_ACCESS_BY_NAME 0x80
#define HOG_MULTIPLE_READS 0x100
#define HOG_MUST_BE_READONLY 0x200
#define HOG_RAM_CACHED 0x400
#define HOG_APPEND_ONLY 0x800
#define HOG_NO_JOURNAL 0x1000
#define HOG_NO_STRING_CACHE 0x2000
#define HOG_SKIP_MUTEX 0x4000

typedef struct FileWrapper FileWrapper;
typedef struct StashTableImp *StashTable;
typedef struct HogFileMod HogFileMod;
typedef struct HogFile HogFile;
typedef struct ThreadAgnosticMutex ThreadAgnosticMutex;

// fn(user_data, name, size, timestamp, file_index): an entry other than
// "?DataList" was updated; after a delete (name, 0, 0, -1).
typedef void (
	*HogFileUpdateCallback)(void *user_data, const char *name, uint32_t size, uint32_t timestamp, int file_index);

// One file-list slot in memory.
typedef struct HogFileListEntry {
	HogFileHeader header;
	void *entry_data;    // the entry's bytes, held in memory (an archive being built)
	int16_t dirty;       // queued synchronous modifications
	int16_t dirty_async; // queued asynchronous updates
	uint8_t in_use : 1;
	uint8_t queued_for_delete : 1;
} HogFileListEntry;

// A critical section with the count of its enters on every thread (debug
// check of who holds what).
typedef struct HogCritSect {
	CRITICAL_SECTION cs;
	volatile LONG debug_count;
} HogCritSect;

typedef struct HogFileMutex {
	char *name; // the sync-object name of the path
	int32_t reference_count;
	ThreadAgnosticMutex *handle;
} HogFileMutex;

typedef struct HogFileVersion {
	char *semaphore_name;          // the sync-object name + "Ver"
	int32_t value_on_last_release; // read at load, made by a journal request or a release
	int32_t value_on_last_get;
	int32_t increment_count;
	HANDLE semaphore;
} HogFileVersion;

struct HogFile {
	uint32_t magic; // HOG_HANDLE_MAGIC while valid
	HogHeader header;
	HogFileListEntry *filelist;
	int32_t error_level; // 0 log, 1 log and print, 2 also fatal
	int32_t num_files;
	uint32_t filelist_min_count;
	uint32_t filelist_count;
	uint32_t filelist_max;
	HogEAHeader *ealist;
	uint32_t ealist_min_count;
	uint32_t ealist_count;
	uint32_t ealist_max;
	DataList datalist;
	char *filename;
	int32_t resource_id;
	char *stamp_path;
	HogFileMutex mutex;
	uint64_t archive_size;
	FileWrapper *file;
	FileWrapper **extra_read_files; // EArray
	const char *filemode;
	uint32_t create_flags;
	uint8_t read_only;
	uint8_t needs_flush;
	HogFileMod *mod_ops_head;
	HogFileMod *mod_ops_tail;
	uint8_t thread_scheduled; // a call of the modification thread is queued for the handle
	// The modification thread holds a finished change and waits for more
	// work (the queue is empty): reads end by adding their release to it
	// (covered_releases) instead of queuing one each.
	uint8_t release_lingering;
	uint32_t covered_releases;
	uint32_t mod_list_count;
	uint64_t mod_list_byte_size;
	uint32_t dl_journal_used;
	uint32_t op_journal_used;
	HogCritSect file_access;
	HogCritSect data_access;
	uint8_t delete_releases_data_access;
	HogCritSect doing_flush;
	uint8_t crit_sect_inited;
	HANDLE done_doing_operation_event;
	HANDLE starting_flush_event;
	int32_t last_mod_error;
	volatile LONG async_operation_count;
	StashTable fn_to_index_lookup;
	StashTable async_new_files;
	int *file_free_list; // EArray32 of index + 1, descending
	int *ea_free_list;   // EArray32 of id + 1, descending
	HFST2 *free_space2;
	uint8_t doing_delete_during_load_or_repair;
	uint8_t reader_flag;
	uint8_t flush_each_write;
	uint8_t use_op_journal;
	uint8_t use_dl_journal;
	uint8_t magic_invalidated;
	uint8_t single_app_mode;
	uint8_t guaranteed_no_ops;
	uint8_t assert_if_semaphore_changed;
	uint8_t stamp_registered;
	uint32_t stamp_on_release;
	int32_t shared_ref_count;
	char *shared_key; // its key in the shared-handle table while registered
	uint32_t warned_file_count;
	HogFileVersion version;
	HogFileUpdateCallback callback;
	void *callback_user_data;
};

// Journaling modes: 0 op and DataList journals, the file flushed around
// every write; 1 (default) both journals; 2 the DataList journal only; 3
// none (DataList changes written at destruction).
void hogSetSafetyMode(int mode);
int hogGetSafetyMode(void);
// The command's mapping: 2 gives mode 3, other nonzero values mode 2, 0 mode 1.
void hogUnsafeMode(int n);

// Settings of the hogg library.
extern bool allow_hogg_upgrade;
extern int delay_hog_loading;
extern int disable_truncate_assert;
extern int hog_verbose;
extern int hog_verify_crcs;
extern int logHogTransactions;
extern bool no_assert_on_hogg_write;

static inline bool isValidHogHandle(const HogFile *handle) { return handle && handle->magic == HOG_HANDLE_MAGIC; }

// A zeroed, initialised handle (DataList journal 0xFC00, the current mode).
HogFile *hogFileAlloc(int error_level, uint32_t flags);
// Initialises a record that is not a valid handle (it is zeroed).
void hogFileInit(uint32_t dl_journal_size, HogFile *handle, int error_level, int mode, uint32_t flags);
// Drops a shared reference; the last one closes the file and frees
// everything (the record too with free_record, else it is zeroed).
// Flushes the queue first; without a DataList journal the DataList is
// rewritten then.
void hogFileDestroy(HogFile *handle, int free_record);
// Waits until the queue is carried out; returns and clears the last
// failure's code.
int hogFileModifyFlush(HogFile *handle);
// Reloads the lists after another process changed the archive (caller
// holds data_access): 0, -1 when the archive is gone, else the reader's
// code (the handle then keeps the lists it had).
int hogFileReload(HogFile *handle);
// A read-only handle becomes writable (flushed, then reloaded).
void hogFileReloadAsWritable(HogFile *handle);

// ---- Opening ------------------------------------------------------------------------

// The open calls return a handle or null; err_return (may be null) gets
// the reader's code or 0, created_out (may be null) whether a new archive
// was made. An open with HOG_READONLY or HOG_MUST_EXIST never creates or
// removes a file.
HogFile *hogFileRead(const char *path, bool *created_out, int error_level, int *err_return, uint32_t flags);
HogFile *hogFileReadEx(const char *path, bool *created_out, int error_level, int *err_return, uint32_t flags,
	uint32_t dl_journal_size);
HogFile *hogFileReadReadOnlySafeEx(const char *path, bool *created_out, int error_level, int *err_return,
	uint32_t flags, uint32_t dl_journal_size);
HogFile *hogFileReadReadOnlySafe(const char *path, bool *created_out, int error_level, int *err_return,
	uint32_t flags);
// The executable's "HOGG" resource of that id, opened read-only from memory.
HogFile *hogFileReadFromResource(int resource_id, int error_level, int *err_return, uint32_t flags);
HogFile *hogFileReadShared(const char *path, bool *created_out, int error_level, int *err_return, uint32_t flags,
	uint32_t dl_journal_size);
HogFile *hogFileAddSharedReference(HogFile *handle);
// The reader: 0, or its code (the handle's contents are then destroyed).
int hogFileReadInternal(const char *path, HogFile *handle);
// One mutex reference taken; taken and given back (a reload happens when
// another process changed the archive).
void hogFileLock(HogFile *handle);
void hogFileCheckForModifications(HogFile *handle);
// Drops a RAM cache: later reads and writes go to the file.
void hogFileFreeRAMCache(HogFile *handle);
// Most bytes a deflate stream of packed bytes can inflate to.
uint64_t hogMaxInflatedSize(uint32_t packed);

// The name of the archive's named mutex (suffix "") or semaphore ("Ver"):
// the absolute path, cut to its last 249 - suffix length characters when
// it would pass 250, '/', ':' and '\' made '_', letters capitals, then the
// suffix. Returns out.
char *hogMakeSyncObjectName(const char *path, const char *suffix, char *out, int out_size);

// Shared handles. GetSharedHandleOrLock returns the open handle of the path
// with a reference added, or null with the table's lock held: the caller
// opens the archive and calls AddSharedHandleAndUnlock (path and handle
// both, or neither to only unlock).
HogFile *hogFileGetSharedHandleOrLock(const char *path);
void hogFileAddSharedHandleAndUnlock(const char *path, HogFile *handle);
int hogFileReleaseSharedRef(HogFile *handle);
bool hogFileIsOpenInMyProcess(const char *path);
int hogFileGetSharedRefCount(HogFile *handle);

// The named mutex, by reference count (the first takes it, the last
// releases it, flushing and publishing a new version when a change was
// written).
void hogAcquireMutex(HogFile *handle);
void hogReleaseMutex(HogFile *handle, bool needs_flush, bool is_operation);
void hogFileUnlock(HogFile *handle);
void hogFileLockDataCS(HogFile *handle);
void hogFileUnlockDataCS(HogFile *handle);
// The version semaphore: -1 with HOG_NO_MUTEX.
int hogVersionGet(HogFile *handle);
int hogVersionIncrement(HogFile *handle);

void hogFileSetSingleAppMode(HogFile *handle, bool on);
void hogFileSetSkipMutex(HogFile *handle, bool skip);
void hogFileSetCallbacks(HogFile *handle, void *user_data, HogFileUpdateCallback fn);
uint32_t hogFileGetCreateFlags(HogFile *handle);
const char *hogFileGetArchiveFileName(HogFile *handle);
int hogFileGetErrorLevel(HogFile *handle);
size_t hogFileMemoryUsage(HogFile *handle);
bool hogFileExistsNoChangeCheck(HogFile *handle, const char *name);
// Later opens of a path starting with from open to in its place (both
// folders end in "/").
void hogAddPathRedirect(const char *from, const char *to);
// The path with the first matching redirect applied, into out; returns out.
char *hogApplyPathRedirects(const char *path, char *out, int out_size);

// The per-handle critical sections, counted.
void hogEnterDataAccess(HogFile *handle);
void hogLeaveDataAccess(HogFile *handle);
void hogEnterFileAccess(HogFile *handle);
void hogLeaveFileAccess(HogFile *handle);
void hogEnterDoingFlush(HogFile *handle);
void hogLeaveDoingFlush(HogFile *handle);
// Asserts the caller holds data_access (exactly once when once is set).
void hogAssertInDataAccess(HogFile *handle, bool once);

// Error reports: the long text goes to "hog_errors.log"; level 1 or 2 also
// prints it, level 2 then raises a fatal error. Returns code.
int hogShowError(const char *message, const char *archive_name, int code, int level, const char *file_name, int extra);
int hogShowHandleError(HogFile *handle, const char *message, int code, int extra);
int hogShowFileError(HogFile *handle, const char *message, const char *file_name, int code, int extra);

// The transaction log: an in-memory ring, with logHogTransactions also the
// log ("PID %d : %s").
void hogLog(const char *format, ...);
struct MemLog *hogGetMemLog(void);
// Prints the text with a line feed when it is at least 10 characters long.
void hogPrintIfLong(const char *format, ...);

// Pending operations minus pending releases, all handles.
int hogTotalPendingOperationCount(void);

// ---- Entries ------------------------------------------------------------------------

int hogFileGetNumFiles(HogFile *handle);
int hogFileGetNumUsedFiles(HogFile *handle);
int hogFileGetNumUserFiles(HogFile *handle);
int hogFileGetNumEAs(HogFile *handle);
int hogFileGetNumUsedEAs(HogFile *handle);
// The stored name, "autofiles/%08d.dat" for an entry without an EA; null
// for an index that is not a live entry.
const char *hogFileGetFileName(HogFile *handle, int index);
bool hogFileIsSpecialFile(HogFile *handle, int index);
uint32_t hogFileGetFileTimestamp(HogFile *handle, int index);
uint32_t hogFileGetFileChecksum(HogFile *handle, int index);
const void *hogFileGetHeaderData(HogFile *handle, int index, uint32_t *size_out);
void hogFileGetSizes(HogFile *handle, int index, uint32_t *unpacked_out, uint32_t *packed_out);
uint32_t hogFileGetFileSize(HogFile *handle, int index);
uint32_t hogFileGetFileSizeInternal(HogFile *handle, int index);
bool hogFileIsZipped(HogFile *handle, int index);
uint64_t hogFileGetOffset(HogFile *handle, int index);
int hogFileGetEAIDInternal(HogFile *handle, int index);
// Index of the entry, -1 when absent; returns with data_access held.
int hogFileFindAndLockDA(HogFile *handle, const char *name);
// Index of the entry, -1 when absent.
int hogFileFind(HogFile *handle, const char *name);
bool storeNameToId(HogFile *handle, const char *name, int index);
bool hogFileLookupName(HogFile *handle, const char *name, int *index_out);

// Forms for a caller that holds data_access.
HogFileListEntry *hogFileGetFileEntry(int index, HogFile *handle, bool report, bool accept_queued);
HogFileListEntry *hogFileGetFileEntryReport(int index, HogFile *handle);
HogEAHeader *hogFileGetEAEntry(int ea_id, HogFile *handle);
void hogFileGetSizesInternal(HogFile *handle, int index, uint32_t *unpacked_out, uint32_t *packed_out);
uint32_t hogFileGetFileTimestampInternal(HogFile *handle, int index);
HogFileListEntry *hogFileWaitForFileData(HogFile *handle, int index, bool report, bool mark_queued_for_delete);
void hogDirtyFile(int index, HogFile *handle);
void hogUnDirtyFile(int index, HogFile *handle);

// List maintenance (caller holds data_access).
int hogFileAllocFileIndex(HogFile *handle);
int hogFileAllocEA(int index, HogFile *handle);
void hogFileSetEAName(HogFile *handle, HogEAHeader *ea, const char *name, int index);
void hogFileSetEAHeaderData(HogFile *handle, HogEAHeader *ea, const void *data, uint32_t size);
void hogFileUpdateEAHeaderData(HogFile *handle, HogEAHeader *ea, const void *data, uint32_t size);
// Gives the implementation-limit warning when count passes 50,000,000 and
// the count warned about last (the file list's resize calls it first).
void hogFileCheckImplementationLimit(HogFile *handle, uint32_t count);
void hogFileSetFileListCount(HogFile *handle, uint32_t count);
void hogFileSetEAListCount(HogFile *handle, uint32_t count);
void hogFileReserveFiles(HogFile *handle, uint32_t count);
// An entry of an archive being built in memory; the handle takes data (a
// tracked allocation). checksum null: the MD5 of data (unpacked_size 0).
int hogFileAddFileDuringCreate(HogFile *handle, const char *name, void *data, uint32_t size, uint32_t timestamp,
	const void *header_data, uint32_t header_size, uint32_t unpacked_size, const uint32_t *checksum);
// New buffers (the caller frees them) of the lists as stored.
uint8_t *hogFileBuildFileListImage(HogFile *handle);
uint8_t *hogFileBuildEAListImage(HogFile *handle);
void hogFileFreeLists(HogFile *handle);
void hogFileDropDataListBlobs(HogFile *handle);

// Overridable: the implementation-limit warning (archive name, warned
// count, new count) -> the count up to which it stays silent.
LATELINK U32 hogWarnImplementationLimitExceeded(const char *archive_name, U32 old_count, U32 new_count);

// Space.
void hogFileFreeSpace(HogFile *handle, uint64_t offset, uint32_t size);
uint64_t hogFileAllocSpace(HogFile *handle, uint32_t size, uint64_t data_start);
// Rebuilds the tree from the live entries; overlapping entries' indices go
// to overlaps_out (an EArray32, may be null). True when nothing overlapped.
bool hogFileBuildFreeSpace(HogFile *handle, int **overlaps_out);
uint64_t hogFileGetArchiveSize(HogFile *handle);
uint64_t hogFileGetArchiveSizeInternal(HogFile *handle);
uint64_t hogFileGetLargestFreeSpace(HogFile *handle);

// Figures and info.
uint64_t hogFileCalcFragmentationSize(HogFile *handle);
float hogFileCalcFragmentation(HogFile *handle);
bool hogFileShouldDefragEx(HogFile *handle, uint64_t threshold, uint64_t *wasted_out);
void hogFileDumpInfoToEstr(HogFile *handle, char **estr);
void hogFileDumpInfo(HogFile *handle, int detail, int info);

// ---- Creation ---------------------------------------------------------------------

// Writes a new archive holding only "?DataList".
bool hogFileCreateEmpty(const char *path, int error_level, uint32_t flags, uint32_t dl_journal_size);
// Writes the archive built in memory to path, header last.
bool hogFileWriteFresh(HogFile *handle, const char *path);
void hogFileCreateDataListEntry(HogFile *handle);
// Replaces an entry of an archive being built (the handle takes data).
int hogFileUpdateFile(HogFile *handle, const char *name, void *data, uint32_t size, uint32_t timestamp,
	const void *header_data, uint32_t header_size, uint32_t unpacked_size, const uint32_t *checksum);


// ---- Checked writes and the journals ------------------------------------------------

// Seek and write under file_access, up to 10 attempts 15 ms apart (each
// failure logged to "hog_errors.log" and raised as "HOGG_WRITE_FAIL"):
// 0 written, 1 seek failed, 2 still short after ten attempts.
int checkedWriteData(HogFile *handle, const void *data, uint32_t length, uint64_t position);
// 0 read, 1 seek failed, 2 short read.
int checkedReadData(HogFile *handle, uint32_t length, void *buffer, uint64_t position);
// Test hooks: a write attempt fails when fn returns true (attempt counts
// from 1); a read's bytes may be changed after they arrive (n counts every
// read of the process). Null removes them.
typedef bool (*HogWriteFailHook)(HogFile *handle, uint64_t position, int attempt);
void hogSetWriteFailHookForTest(HogWriteFailHook fn);
typedef void (*HogReadHook)(HogFile *handle, void *buffer, uint32_t length, uint64_t position);
void hogSetReadHookForTest(HogReadHook fn);
// Test hook: stands in for the pause between write attempts (Sleep).
typedef void (*HogRetrySleepHook)(DWORD ms);
void hogSetRetrySleepHookForTest(HogRetrySleepHook fn);
// The memory test of a suspect buffer (default memTestRange); 0 sound.
typedef int (*HogMemTestHook)(void *buffer, size_t bytes);
void hogSetMemTestHookForTest(HogMemTestHook fn);

// Writes one record into the op journal (version raised in every mode):
// 0, or 16 x write code + step (1 size, 2 record, 3 terminator).
int hogJournalJournal(uint32_t length, HogFile *handle, const void *record);
// 0 erased, 1 nothing to erase, or 16 x write code + step (1 terminator,
// 2 size and record).
int hogJournalReset(HogFile *handle);
// buffer: the op-journal area (op_journal_size bytes). True when it holds
// a complete record.
bool hogJournalCheck(const uint8_t *buffer, HogFile *handle);
// Applies the record of a checked journal: 0, 1 unknown, old-format or out
// of range, 7 read-only or no-repair, else 16 x code + kind.
int hogJournalReplay(HogFile *handle, const uint8_t *buffer);
// Applies the DataList journal (its 12-byte header then the diffs, size
// bytes in all) to the handle's DataList: 0, or 2 when refused.
int hogDLJournalLoad(const uint8_t *journal, uint32_t size, HogFile *handle);
int hogDLJournalReset(HogFileMod *mod, HogFile *handle);
int hogFileModifyDoDataListDiff(HogFileMod *mod, HogFile *handle);
void hogFileFlushIfSafe(HogFile *handle);
uint32_t hogFileReadRawBytes(HogFile *handle, void *buffer, uint32_t size, uint64_t position);
uint32_t hogFileGetDLJournalSize(HogFile *handle);
// Rates in bytes per second (sampled at most once a second) and averages
// since the first call; each may be null.
void hogGetIOStats(float *read_rate, float *write_rate, float *read_average, float *write_average);
uint64_t hogGetTotalBytesRead(void);
uint64_t hogGetTotalBytesWritten(void);
// Positions of the handle's regions (all but the first: caller holds data_access).
uint32_t hogHeaderSize(void);
uint64_t hogFileDLJournalPos(HogFile *handle);
uint64_t hogFileFileListPos(HogFile *handle);
uint64_t hogFileEAListPos(HogFile *handle);
uint64_t hogFileDataStartPos(HogFile *handle);

// ---- The modification queue ---------------------------------------------------------

typedef enum HogFileModType {
	HFM_NONE = 0,
	HFM_DEL = 1,
	HFM_ADD = 2,
	HFM_UPDATE = 3,
	HFM_MOVE = 4,
	HFM_DATALISTDIFF = 5,
	HFM_TRUNCATE = 6,
	HFM_FILELIST_RESIZE = 7,
	HFM_DATALISTFLUSH = 8,
	HFM_RELEASEMUTEX = 9,
	HFM_GROW = 10,
} HogFileModType;

typedef void (*HogDataCallback)(void *data);

// One queued change. The journalled kinds keep their record as it goes
// into the op journal.
struct HogFileMod {
	HogFileMod *next;
	uint32_t type;
	uint32_t byte_size; // payload + 96
	uint64_t filelist_pos;
	uint64_t ealist_pos;
	HogDataCallback data_callback;
	union {
		HogOpDelete del; // ea_id HOG_NO_ID: none
		struct {
			HogOpAddOrUpdate rec;
			void *data;
		} addOrUpdate;
		HogOpMove move;
		struct {
			uint64_t dl_journal_pos;
			uint32_t size;
			uint64_t write_pos;
			uint32_t newsize;
			void *data;
		} datalistdiff;
		struct {
			uint64_t newsize;
		} truncate;
		struct {
			HogOpFileListResize rec;
			uint8_t *image;
		} filelist_resize;
		HogOpDataListFlush datalistflush;
		struct {
			uint8_t needs_flush;
		} releasemutex;
		struct {
			uint64_t newsize;
		} grow;
	};
};

// Both records come zeroed from thread-safe pools ("HogFileMod",
// "QueuedNewPigEntry"; 256 records per block).
HogFileMod *hogAllocMod(void);
void hogFreeMod(HogFileMod *mod);
// Records handed out and not yet returned: 0 the mods, 1 the queued entries.
int hogPoolAllocationCount(int which);
// Queues mod (the caller's mutex reference goes with it; the modification
// thread releases it).
void hogFileAddMod(HogFileMod *mod, HogFile *handle, uint32_t payload);
void hogAsyncReleaseMutex(HogFile *handle, bool needs_flush);
void hogFileModifyCheckForFlush(HogFile *handle);
bool hogFileNeedsToFlush(HogFile *handle);
uint64_t hogFileGetQueuedModSize(HogFile *handle);
HogFileMod *hogFileGetMod(HogFile *handle);
bool hogFileHasPendingOps(HogFile *handle);
void hogSetMaxOperationCount(uint32_t count);
void hogSetMaxBufferSize(uint32_t low, uint32_t high);
void hogStartThreads(void);
// thread: the thread to use as the async thread (none may exist yet), or null.
typedef struct ManagedThread ManagedThread;
void hogStartAsyncThread(ManagedThread *thread);
ManagedThread *hogGetThreadingThread(void);

// ---- Extraction ---------------------------------------------------------------------

// Returns with data_access (and file_access when asked) held, also when
// the entry is gone (null).
HogFileListEntry *hogFileWaitForFile(HogFile *handle, int index, bool lock_file_access, bool acquire_mutex);
// The whole entry, inflated, in a new buffer of size + 1 (a 0 after the
// data). unpacked_size nonzero: offset and sizes are given. alloc_option is
// for the caller's allocator (the tracked allocator takes none).
void *hogFileExtractEx(HogFile *handle, int index, uint32_t *count_out, bool *crc_ok_out, uint64_t offset,
	uint32_t unpacked_size, uint32_t packed_size, int alloc_option);
void *hogFileExtract(HogFile *handle, int index, uint32_t *count_out, bool *crc_ok_out);
uint32_t hogFileExtractBytesEx(HogFile *handle, int index, void *buffer, uint32_t start, uint32_t length,
	uint64_t offset, uint32_t unpacked_size, uint32_t packed_size, bool sizes_given);
uint32_t hogFileExtractBytes(HogFile *handle, int index, void *buffer, uint32_t start, uint32_t length);
// The stored bytes of a packed entry; none for an uncompressed one.
void *hogFileExtractCompressedEx(HogFile *handle, int index, uint32_t *count_out, uint32_t unpacked_size,
	uint32_t packed_size, int alloc_option, uint64_t offset);
void *hogFileExtractCompressed(HogFile *handle, int index, uint32_t *count_out);
// Reads for the entry routines of the pig layer on one of the archive's read
// files (the read hook applies): 0 read, 1 the seek failed, 2 short.
int hogFileReadEntryData(HogFile *handle, FileWrapper *fw, void *buffer, uint32_t length, uint64_t position);
int hogFileSeekCheck(HogFile *handle, FileWrapper *fw, uint64_t position);
uint32_t hogFileExtractRawBytes(HogFile *handle, int index, void *buffer, uint32_t start, uint32_t length,
	bool sizes_given, uint64_t offset);
bool hogFileVerifyFileCRC(HogFile *handle, int index);
// A read handle on the archive at an uncompressed entry (the caller closes it).
HANDLE hogFileLockFileHandle(HogFile *handle, int index);

// ---- Update, delete and growth --------------------------------------------------------

// New-entry flags.
#define PIG_ENTRY_STORE_UNCOMPRESSED 1 // the packing does not compress
#define PIG_ENTRY_KEEP_COMPRESSED 2    // the packing keeps a poorly compressing stream
#define PIG_ENTRY_NO_CHECKSUM_OK 4     // a compressed entry may come without checksum

// The new bytes of an entry. checksum: the MD5 digest of the contents as
// four little-endian words (the archive stores the first); all 0: not yet
// computed. pack_size nonzero: data holds one zlib stream of pack_size
// bytes inflating to size bytes. data null: a delete for the by-name calls.
typedef struct NewPigEntry {
	const char *fname;
	uint32_t timestamp;
	void *data; // the archive takes it
	uint32_t size;
	uint32_t pack_size;
	uint32_t checksum[4];
	uint32_t flags;
	const void *header_data;
	uint32_t header_data_size;
	HogDataCallback free_callback; // called with data when done; null: freed
} NewPigEntry;

// Derives missing header data from the entry's data, computes a missing
// checksum and compresses the entry unless it is to stay uncompressed
// (flags, extension, poor ratio). The entry's data may be replaced: the old
// buffer is released through its callback or freed. An entry without data
// is left as it is.
void hogChecksumAndPackEntry(NewPigEntry *entry);

// An asynchronous update of a named entry, queued to the async thread.
typedef struct QueuedNewPigEntry {
	HogFile *handle;
	int file_index; // -1: a new name
	NewPigEntry entry;
} QueuedNewPigEntry;
QueuedNewPigEntry *hogAllocQueuedNewPigEntry(void);
void hogFreeQueuedNewPigEntry(QueuedNewPigEntry *q);
int hogFileModifyUpdate(HogFile *handle, int file_index, NewPigEntry *entry);
int hogFileModifyDelete_dbg(HogFile *handle, int file_index, const char *caller_file, int caller_line);
#define hogFileModifyDelete(handle, index) hogFileModifyDelete_dbg((handle), (index), __FILE__, __LINE__)
void hogFileModifyGrowToAtLeast(HogFile *handle, uint64_t size);
int hogFileAddDataListDiff(HogFile *handle, DataListJournal *diff);
int hogFileFlushDataListDiff(HogFile *handle);

// ---- Modification calls ---------------------------------------------------------------

// By name: absent with data adds, present with data replaces, present
// without data deletes (absent without data: 0, nothing queued). Codes:
// 0, or 16 x inner code + step.
int hogFileModifyUpdateNamedSync2(HogFile *handle, NewPigEntry *entry);
int hogFileModifyUpdateNamedSync(HogFile *handle, const char *name, void *data, uint32_t size, uint32_t timestamp,
	HogDataCallback data_callback);
// The same on the asynchronous thread (0 when queued); the name counts as
// existing at once.
int hogFileModifyUpdateNamedAsync2(HogFile *handle, NewPigEntry *entry);
int hogFileModifyUpdateNamedAsync(HogFile *handle, const char *name, void *data, uint32_t size, uint32_t timestamp,
	HogDataCallback data_callback);
// Adds a new entry (the name must not exist).
int hogFileModifyAdd(HogFile *handle, NewPigEntry *entry);
// Adds only when the name does not exist: its code, or -1 (the entry keeps
// its data).
int hogFileModifyAddNew(NewPigEntry *entry, HogFile *handle);
int hogFileModifyUpdateTimestamp(HogFile *handle, int file_index, uint32_t timestamp);
// Queues cutting the file after the last used byte.
int hogFileModifyTruncate(HogFile *handle);
// Moves an entry to space at or after min_offset (caller holds data_access
// and a mutex reference).
int hogFileMoveFile(HogFile *handle, int file_index, uint64_t min_offset);
// Grow the lists when no slot is free (caller holds data_access and a
// mutex reference).
int hogFileFitFileList(HogFile *handle);
int hogFileFitEAList(HogFile *handle);
int hogFileGrowFileAndEAList(HogFile *handle);
bool hogFileAddFileFromDisk(HogFile *handle, const char *disk_path, const char *name);
void hogFileAddFolder(HogFile *handle, const char *folder, bool remove_folder);
// Asynchronous adds of a name not yet in the archive (0 when none).
int hogFileGetAsyncNewFileCount(HogFile *handle, const char *name);

// ---- Whole-archive walks and rewrite --------------------------------------------------

// fn(handle, index, name, user_data): false stops the walk. "?DataList" and
// free slots are not passed.
typedef bool (*HogScanCallback)(HogFile *handle, int index, const char *name, void *user_data);
void hogScanAllFiles(HogFile *handle, HogScanCallback fn, void *user_data);
void hogDeleteAllFiles(HogFile *handle);
// Extracts every entry with its checksum: "All files verified OK!" and
// true, else a line per bad entry (deleted with delete_bad) and false.
bool hogFileVerifyToEstr(HogFile *handle, char **estr, bool delete_bad);
// Rewrites the archive entry by entry into a new file of the current
// layout: 0, 1 (the new archive could not be opened), 2 (a leftover
// ".upgrade_temp" or ".bak" could not be removed), 3 (an entry could not be
// copied: the original is kept, renamed ".bak", and the new archive takes
// its place without that entry).
int hogFileUpgrade(HogFile *handle);
#ifdef __cplusplus
}
#endif
