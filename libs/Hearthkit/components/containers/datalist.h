// DataList: variable-size byte entries addressed by small dense ids (0 to
// the slot count - 1, freed ids reused most recent first). An entry is a
// private tracked copy, a pooled string of the string cache, or a slice of
// the list's one shared block (data_ptr). Edits can be journalled as add and
// free records, so an owner persists an edit as a few bytes; a reader loads
// the last full image (the blob) plus its journal.
//
// Blob, little-endian: u32 version (0), u32 num_entries, then per id a u32
// size and that many bytes (size 0: a free id, no bytes).
// Journal records, little-endian: add = u8 1, u32 id, u32 size, size bytes;
// free = u8 2, u32 id.
//
// Ids in journals and in dataListSetAt must lie below the slot count the
// list already has or below DATALIST_MAX_GROWN_ID: a corrupt id never asks
// for more than a million slots.
//
// A pooled entry's recorded size never exceeds its pooled string's length
// + 1 (a name shortened by path normalisation or cut by an inner NUL is
// written and journalled with its pooled length).
//
// No lock: the owner serialises access. Readers of outside bytes check every
// length and offset against their inputs.
#pragma once

#include <stdint.h>

#include "earray.h"

#define DLF_POOLED_STRING 1          // data is a string-cache string, never freed by the list
#define DLF_DO_NOT_FREEME_DATAPTR 2  // data lies inside data_ptr, never freed alone

#define DATALIST_MAX_GROWN_ID (1 << 20)

typedef struct DataListJournal
{
	uint32_t size;   // bytes used
	uint8_t *data;   // tracked block of exactly size bytes
} DataListJournal;

typedef struct DataList
{
	uint32_t total_size;   // sum of (size + 4) over the live entries
	void **data_list;      // EArray: entry data by id, NULL for a free id
	uint32_t *size_list;   // EArray32: entry size by id, 0 for a free id
	uint32_t *flags;       // EArray32: DLF_* by id
	int *free_ids;         // EArray32: stack of free ids, last pushed reused first
	void *data_ptr;        // raw data of the entries loaded by dataListReadWithJournal
	bool read_only;
	bool data_dumped;
} DataList;

void dataListInit(DataList *handle);
void dataListDestroy(DataList *handle);

// Id of the new entry; pooled: the data is a text, stored as the string
// cache's path-normalised copy.
int dataListAdd(DataList *handle, const void *data, uint32_t size, bool pooled, DataListJournal *journal);
// Frees the entry at id (unjournalled) and adds the new data; where an entry
// existed the new id is the same.
int dataListReplace(DataList *handle, int id, const void *data, uint32_t size, bool pooled, DataListJournal *journal);
// Releases the entry; out-of-range or free ids are ignored.
void dataListFree(DataList *handle, int id, DataListJournal *journal);
// Stores a private copy at id, growing the list (new ids free) as needed;
// -1 for a negative or too large id. The journal must be NULL.
int dataListSetAt(DataList *handle, int id, const void *data, uint32_t size, DataListJournal *journal);
// Replays a journal: 0 when every byte was consumed, 1 otherwise (a cut or
// invalid record ends the replay; what came before stays applied).
int dataListApplyJournal(DataList *handle, const DataListJournal *journal);

// Entry data, NULL when dumped, out of range or free; *size when asked.
// Inline: readers of archive lists call it for every entry.
inline const void *dataListLookup(const DataList *handle, int id, uint32_t *size)
{
	if (handle->data_dumped || id < 0 || id >= eaSize(&handle->data_list) || !handle->data_list[id]) {
		if (size)
			*size = 0;
		return NULL;
	}
	if (size)
		*size = handle->size_list[id];
	return handle->data_list[id];
}
// Entry data; with makePooled a raw entry becomes a pooled string first.
const char *dataListLookupString(DataList *handle, int id, bool makePooled);
// Highest id whose data equals text ignoring case, -1 if none.
int dataListFindString(const DataList *handle, const char *text);

int dataListGetNumEntries(const DataList *handle);
int dataListGetNumLiveEntries(const DataList *handle);
uint32_t dataListGetWriteSize(const DataList *handle);
size_t dataListMemUsage(const DataList *handle);

// A new tracked block holding the blob (the caller frees it); *size its bytes.
void *dataListWrite(const DataList *handle, uint32_t *size);

// Load an empty list from a blob (and journal): the blob size, or -1 with
// the list empty. stringBits: bit i % 32 of word i / 32 set means entry i is
// a text (numStringBits bits). After success nothing points into the blob or
// journal. badStringMode: 2 asserts, 1 prints a line, other values are
// silent about a string entry that is too long or not NUL-terminated.
int dataListReadCopy(DataList *handle, const void *data, uint32_t size, const uint32_t *stringBits,
	uint32_t numStringBits);
// The hashes of the texts the loader pooled, for a caller that hashes them
// the same way (it hashes each text once to find its pooled copy).
typedef struct DataListStringHashes {
	uint32_t *hash;                  // by id, count entries: an id pooled by the load gets its text's hash
	uint32_t count;
	const struct StashSetImp *set;   // out: the set whose stashSetTextHash they are; null: none given
} DataListStringHashes;

// keepData: where the caller holds data as a tracked block of its own
// (*keepData == data), the list may keep that block as its raw data
// instead of copying the entries out of it; *keepData is then null, and
// the caller frees it otherwise.
int dataListReadWithJournal(DataList *handle, const void *data, uint32_t size, const uint32_t *stringBits,
	uint32_t numStringBits, const DataListJournal *journal, int badStringMode, DataListStringHashes *hashes = nullptr,
	void **keepData = nullptr);

// Releases the raw data; only the pooled strings stay (dataListLookupString).
// The list becomes read-only.
void dataListDumpData(DataList *handle);
