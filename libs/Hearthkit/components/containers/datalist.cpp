// DataList (see datalist.h).
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "datalist.h"
#include "earray.h"
#include "memtrack.h"
#include "stashset.h"
#include "stashtable.h"
#include "stringcache.h"
#include "stringutil.h"
#include "superassert.h"
#include "textparser.h"
#include "timing.h"
#include "autorun.h"

AUTO_MEMBUDGET("FileSystem");

#define DL_JOURNAL_ADD 1
#define DL_JOURNAL_FREE 2
// One type byte plus two 4-byte numbers; the entry's bytes follow directly. An add of 3 bytes
// therefore takes 12.
#define DL_ADD_RECORD 9   // type, id, size
#define DL_FREE_RECORD 5  // type, id
#define DL_MAX_STRING 1024

#define DL_AHEAD 32  // entries a pool lookup is prepared ahead

// Table values of the journal replay in the loader.
#define DL_READDED 1
#define DL_FREED 2

// These 8 bytes open the blob. After them comes, for each slot in id order, a 4-byte size and that
// many bytes; size 0 marks an empty slot.
typedef struct DataListHeader {
	uint32_t version;
	uint32_t num_entries;
} DataListHeader;
AUTO_STRUCT;

// The header's field table (version, num_entries) is for the endian swap.
#include "datalist_cpp_ast.h"

// The blob is little-endian: on a big-endian host the header's two numbers
// are swapped through its field table, both ways.
static inline void dlHeaderSwapForHost(DataListHeader *header)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	dlHeaderSwapForHost(header);
#else
	(void)header;
#endif
}

// Assembling from single bytes works at any alignment and on any host byte order, which matters
// because sizes in a blob or journal follow data of arbitrary length. Bytes 01 02 00 00 read as
// 513.
static inline uint32_t getU32(const uint8_t *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void putU32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

static inline int dlSlots(const DataList *handle)
{
	return eaSize(&handle->data_list);
}

// data_list, size_list and flags run in parallel, indexed by id. Whatever adds a slot must push to
// all three, which dlPushEmptySlot does.
static bool dataListCountsMatch(const DataList *handle)
{
	int n = eaSize(&handle->data_list);
	return ea32Size(&handle->size_list) == n && ea32Size(&handle->flags) == n;
}

// Asserts the list is editable; false when the edit must be abandoned (a
// dumped list has no sizes or flags left).
static bool dlEditable(const DataList *handle)
{
	assert(!handle->read_only);
	return !handle->data_dumped;
}

// A journal id may address the slots the list has, or grow it up to a
// million slots.
static inline bool dlIdAcceptable(uint32_t id, uint32_t slots)
{
	// The cap on growth keeps a damaged journal id from making the slot-filling loops push a huge
	// number of empty slots.
	return id < slots || id < DATALIST_MAX_GROWN_ID;
}

static inline bool dlIsStringId(int id, const uint32_t *stringBits, uint32_t numStringBits)
{
	// One bit per id, 32 to a word: id 37 is bit 5 of word 1. Ids beyond the bitmap count as
	// non-strings.
	return stringBits && (uint32_t)id < numStringBits && ((stringBits[(uint32_t)id >> 5] >> (id & 31)) & 1);
}

// A loaded text entry the pool takes: NUL-terminated, at most 1024 bytes.
static inline bool dlIsGoodString(const DataList *handle, uint32_t id, const uint32_t *stringBits, uint32_t numStringBits)
{
	const uint8_t *bytes = (const uint8_t *)handle->data_list[id];
	uint32_t sz = handle->size_list[id];
	return bytes && sz && sz <= DL_MAX_STRING && !bytes[sz - 1] && dlIsStringId((int)id, stringBits, numStringBits);
}

// The pooled copy of size bytes of text (cut at size when they hold no NUL);
// *size becomes at most the pooled length + 1, so a write never reads past
// the pooled string.
// hash: the text's hash in the pool and its length (hash[1], its strlen),
// when the caller took them.
static const char *dlIntern(const void *data, uint32_t *size, bool normalisePath, bool whileLocked,
	const uint32_t *hash = NULL)
{
	const char *text = (const char *)data;
	char small[256];
	char *copy = NULL;
	// Only text with no NUL anywhere in its size bytes needs a terminated copy. Up to 255 bytes
	// fit the stack buffer with their terminator; longer text goes to the heap and is released
	// after pooling.
	if (!(*size && !text[*size - 1]) && !memchr(data, 0, *size)) {
		copy = *size < sizeof(small) ? small : (char *)memTrackMalloc((size_t)*size + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(copy, data, *size);
		copy[*size] = 0;
		text = copy;
	}
	const char *pooled;
	if (normalisePath)
		pooled = allocAddFilename(text);
	else if (whileLocked && hash && text == data)
		pooled = allocAddStringWhileLockedHashed(text, hash[0], hash[1]);
	else if (whileLocked)
		pooled = allocAddStringWhileLocked(text, 0, 0);
	else
		pooled = allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__);
	if (copy && copy != small)
		memTrackFree(copy, MEMTRACK_BLOCK_ORDINARY);
	// An equal pooled text is as long as the text hashed.
	size_t n = (hash && text == data && pooled != text ? hash[1] : strlen(pooled)) + 1;
	// The size only ever shrinks. "ab", NUL, "cd", NUL has size 6 but pools as "ab", so the size
	// becomes 3. An unterminated "abc" keeps size 3, which leaves the terminator out of the
	// recorded size.
	if (n < *size)
		*size = (uint32_t)n;
	return pooled;
}

// Writes the type byte and the id, then for an add the size and the bytes, all numbers
// little-endian. dataListApplyJournal and dataListReadWithJournal parse this same layout, so the
// three have to change together.
static void dlJournalAppend(DataListJournal *journal, uint8_t type, int id, const void *data, uint32_t size)
{
	uint32_t len = type == DL_JOURNAL_ADD ? DL_ADD_RECORD + size : DL_FREE_RECORD;
	uint32_t offs = journal->size;
	if (!HK_CHECK(len >= DL_FREE_RECORD && len <= UINT32_MAX - offs, "journal->size + record <= UINT32_MAX", NULL))
		return;
	journal->data = (uint8_t *)memTrackRealloc(journal->data, (size_t)offs + len, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	journal->size = offs + len;
	journal->data[offs++] = type;
	putU32(journal->data + offs, (uint32_t)id);
	offs += 4;
	if (type == DL_JOURNAL_ADD) {
		putU32(journal->data + offs, size);
		offs += 4;
		memcpy(journal->data + offs, data, size);
		offs += size;
	}
	assert(journal->size == offs);
}

// The new slot is not entered in free_ids. A caller that leaves it empty must push the id itself;
// dataListAdd does not, since it fills the slot at once.
static void dlPushEmptySlot(DataList *handle)
{
	eaPush(&handle->data_list, NULL);
	ea32Push(&handle->size_list, 0u);
	ea32Push(&handle->flags, 0u);
}

void dataListInit(DataList *handle)
{
	if (!HK_CHECK(handle, "handle", NULL))
		return;
	memset(handle, 0, sizeof(*handle));
}

void dataListDestroy(DataList *handle)
{
	if (!handle)
		return;
	int n = dlSlots(handle);
	// A dumped list has no flags left, so this count is 0 and the loop frees nothing. Entries with
	// any flag set are skipped too: their bytes belong to the string pool or to the data_ptr
	// block.
	int nflags = ea32Size(&handle->flags);
	for (int i = 0; i < n && i < nflags; i++)
		if (handle->data_list[i] && !handle->flags[i])
			memTrackFree(handle->data_list[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&handle->data_list);
	ea32Destroy(&handle->size_list);
	ea32Destroy(&handle->flags);
	ea32Destroy(&handle->free_ids);
	if (handle->data_ptr)
		memTrackFree(handle->data_ptr, MEMTRACK_BLOCK_ORDINARY);
	memset(handle, 0, sizeof(*handle));
}

int dataListAdd(DataList *handle, const void *data, uint32_t size, bool pooled, DataListJournal *journal)
{
	if (!dlEditable(handle))
		return -1;
	if (!HK_CHECK(size != 0, "size != 0", NULL) || !HK_CHECK(data != 0, "data != 0", NULL))
		return -1;
	assert(dataListCountsMatch(handle));
	void *stored;
	uint32_t flags = 0;
	// Pooled entries go through allocAddFilename, so the stored text is treated as a path and may
	// differ from what was passed in. Interning can also lower size, and the lowered value is what
	// the list and the journal record.
	if (pooled) {
		stored = (void *)dlIntern(data, &size, true, false);
		flags = DLF_POOLED_STRING;
	} else {
		stored = memTrackDup(size, data, __FILE__, __LINE__);
	}
	int id;
	// The id freed last is handed out first. dataListReplace depends on this order to get its own
	// id back.
	if (ea32Size(&handle->free_ids)) {
		id = ea32Pop(&handle->free_ids);
	} else {
		id = dlSlots(handle);
		dlPushEmptySlot(handle);
	}
	handle->data_list[id] = stored;
	handle->size_list[id] = size;
	handle->flags[id] = flags;
	// total_size counts each live entry as its bytes plus the 4-byte size that precedes it in the
	// blob, so dataListGetWriteSize needs no walk over the entries.
	handle->total_size += size + 4;
	if (journal)
		dlJournalAppend(journal, DL_JOURNAL_ADD, id, stored, size);
	return id;
}

void dataListFree(DataList *handle, int id, DataListJournal *journal)
{
	if (!dlEditable(handle))
		return;
	// Freeing an empty or out-of-range id does nothing, so an id can't enter free_ids twice and no
	// journal record is written for it.
	if (id < 0 || id >= dlSlots(handle) || !handle->data_list[id])
		return;
	handle->total_size -= handle->size_list[id] + 4;
	if (!handle->flags[id])
		memTrackFree(handle->data_list[id], MEMTRACK_BLOCK_ORDINARY);
	handle->data_list[id] = NULL;
	handle->size_list[id] = 0;
	handle->flags[id] = 0;
	ea32Push(&handle->free_ids, id);
	if (journal)
		dlJournalAppend(journal, DL_JOURNAL_FREE, id, NULL, 0);
}

int dataListReplace(DataList *handle, int id, const void *data, uint32_t size, bool pooled, DataListJournal *journal)
{
	int oldid = id;
	bool existed = id >= 0 && id < dlSlots(handle) && handle->data_list[id];
	// New data taken from the entry being replaced is copied before the free.
	void *copy = NULL;
	// Data that starts inside the old entry would be gone once that entry is freed, so it is
	// duplicated first and the duplicate released after the add.
	if (existed && data) {
		uintptr_t d = (uintptr_t)data, lo = (uintptr_t)handle->data_list[id];
		if (d >= lo && d < lo + handle->size_list[id]) {
			copy = memTrackDup(size, data, __FILE__, __LINE__);
			data = copy;
		}
	}
	// The free is not journalled: replaying the add record over a live id already replaces the
	// entry. When the id was live, the free leaves it on top of free_ids and the add takes it
	// again; otherwise the data lands under whichever id dataListAdd picks.
	dataListFree(handle, id, NULL);
	int newid = dataListAdd(handle, data, size, pooled, journal);
	if (copy)
		memTrackFree(copy, MEMTRACK_BLOCK_ORDINARY);
	if (existed)
		assert(newid == oldid);
	return newid;
}

// Puts a plain copy at a chosen id, growing the list when needed and replacing what is there. It
// exists for replay, hence the assertion that no journal is passed.
int dataListSetAt(DataList *handle, int id, const void *data, uint32_t size, DataListJournal *journal)
{
	if (!HK_CHECK(size != 0, "size != 0", NULL) || !HK_CHECK(data != 0, "data != 0", NULL))
		return -1;
	assert(dataListCountsMatch(handle));
	assert(!journal);
	if (id < 0 || handle->data_dumped || !dlIdAcceptable((uint32_t)id, (uint32_t)dlSlots(handle)))
		return -1;
	// Every slot created on the way counts as free at first. With 3 slots and id 5, ids 3, 4 and 5
	// are pushed, and 5 is taken out again below.
	while (id >= dlSlots(handle)) {
		int slot = dlSlots(handle);
		dlPushEmptySlot(handle);
		ea32Push(&handle->free_ids, slot);
	}
	if (handle->data_list[id])
		dataListFree(handle, id, NULL);
	// The id may be in free_ids from the growth, from the free just above or from earlier. It has
	// to leave, or dataListAdd would later hand out an occupied slot.
	int at = ea32Find(&handle->free_ids, id);
	if (at >= 0)
		ea32Remove(&handle->free_ids, at);
	handle->data_list[id] = memTrackDup(size, data, __FILE__, __LINE__);
	handle->size_list[id] = size;
	handle->flags[id] = 0;
	handle->total_size += size + 4;
	return id;
}

// Returns 0 when the whole journal was consumed, 1 otherwise. Records are applied as they are
// read, so after a failure those before the bad one remain in the list.
int dataListApplyJournal(DataList *handle, const DataListJournal *journal)
{
	if (!dlEditable(handle))
		return 1;
	const uint8_t *j = journal ? journal->data : NULL;
	uint32_t n = j ? journal->size : 0;
	if (journal && journal->size && !j)
		return 1;
	uint32_t pos = 0;
	while (pos < n) {
		uint8_t type = j[pos];
		if (type == DL_JOURNAL_ADD) {
			if (n - pos < DL_ADD_RECORD)
				break;
			uint32_t id = getU32(j + pos + 1);
			uint32_t size = getU32(j + pos + 5);
			// Comparing with the bytes that remain, instead of adding to pos, avoids 32-bit wrap
			// on a huge size.
			if (size > n - pos - DL_ADD_RECORD)
				break;
			// A negative id does not stop the replay: dataListSetAt refuses it and the record is
			// stepped over.
			if ((int)id >= 0 && !dlIdAcceptable(id, (uint32_t)dlSlots(handle)))
				break;
			dataListSetAt(handle, (int)id, j + pos + DL_ADD_RECORD, size, NULL);
			pos += DL_ADD_RECORD + size;
		} else if (type == DL_JOURNAL_FREE) {
			if (n - pos < DL_FREE_RECORD)
				break;
			dataListFree(handle, (int)getU32(j + pos + 1), NULL);
			pos += DL_FREE_RECORD;
		} else {
			pos++;
		}
	}
	if (pos != n)
		return 1;
	int slots = dlSlots(handle);
	eaSetCapacity(&handle->data_list, slots);
	ea32SetCapacity(&handle->flags, slots);
	ea32SetCapacity(&handle->size_list, slots);
	return 0;
}

const char *dataListLookupString(DataList *handle, int id, bool makePooled)
{
	if (id < 0 || id >= dlSlots(handle))
		return NULL;
	// After a dump only pooled strings still have a pointer, so asking for any other entry trips
	// the assertion. Sizes and flags no longer exist and must not be touched on this path.
	if (handle->data_dumped) {
		assert(handle->data_list[id]);
		return (const char *)handle->data_list[id];
	}
	// Converts the entry in place: the pooled path text replaces the bytes, and the old bytes are
	// freed only if the entry owned them, not when they lie in the data_ptr block. Without
	// makePooled the stored bytes are returned as they are, which need not end in a NUL.
	if (makePooled && !(handle->flags[id] & DLF_POOLED_STRING)) {
		void *data = handle->data_list[id];
		if (!data)
			return NULL;
		uint32_t oldSize = handle->size_list[id];
		uint32_t size = oldSize;
		const char *pooled = dlIntern(data, &size, true, false);
		if (!(handle->flags[id] & DLF_DO_NOT_FREEME_DATAPTR))
			memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
		handle->data_list[id] = (void *)pooled;
		handle->flags[id] = DLF_POOLED_STRING;
		handle->size_list[id] = size;
		handle->total_size -= oldSize - size;
	}
	return (const char *)handle->data_list[id];
}

// Equal ignoring ASCII case, the entry's text ending (NUL) within its size.
static bool dlEntryEqualsNoCase(const char *entry, uint32_t size, const char *text, size_t len)
{
	// The size test comes first so that entry[len] is read inside the entry. For "abc" the entry
	// needs at least 4 bytes with a NUL at index 3.
	return size > len && !entry[len] && !fast_strnicmp(entry, text, len);
}

int dataListFindString(const DataList *handle, const char *text)
{
	if (!text)
		return -1;
	size_t len = strlen(text);
	// The search runs from the highest id down, so among equal texts the highest id wins.
	for (int i = dlSlots(handle) - 1; i >= 0; i--) {
		const char *entry = (const char *)handle->data_list[i];
		if (!entry)
			continue;
		// Pooled text is compared as a whole string because its recorded size may leave out the
		// terminator, and a dumped list has no sizes at all. Testing data_dumped first also keeps
		// the missing flags from being read.
		if (handle->data_dumped || (handle->flags[i] & DLF_POOLED_STRING)) {
			if (!utils_stricmp(entry, text))
				return i;
		} else if (dlEntryEqualsNoCase(entry, handle->size_list[i], text, len)) {
			return i;
		}
	}
	return -1;
}

int dataListGetNumEntries(const DataList *handle)
{
	return dlSlots(handle);
}

int dataListGetNumLiveEntries(const DataList *handle)
{
	// Relies on free_ids holding each empty slot once. Entries dropped by dataListDumpData are not
	// added there and still count as live.
	return dlSlots(handle) - ea32Size(&handle->free_ids);
}

uint32_t dataListGetWriteSize(const DataList *handle)
{
	// Live entries already include their size field; each free slot adds an empty one, and the
	// header takes 8. Entries of 10 and 3 bytes plus one free slot give 14 + 7 + 4 + 8 = 33.
	return handle->total_size + 4 * (uint32_t)ea32Size(&handle->free_ids) + 8;
}

size_t dataListMemUsage(const DataList *handle)
{
	size_t total = ea32MemUsage(&handle->size_list, true) + ea32MemUsage(&handle->flags, true) +
		ea32MemUsage(&handle->free_ids, true) + eaMemUsage(&handle->data_list, true);
	int n = dlSlots(handle);
	// Pooled text is left out because the pool holds it. Entries inside the data_ptr block are
	// counted by their own sizes, so the block is not added separately.
	if (handle->flags && handle->size_list)
		for (int i = 0; i < n; i++)
			if (handle->data_list[i] && !(handle->flags[i] & DLF_POOLED_STRING))
				total += handle->size_list[i];
	return total;
}

void *dataListWrite(const DataList *handle, uint32_t *out_size)
{
	assert(dataListCountsMatch(handle));
	assert(!handle->read_only);
	if (out_size)
		*out_size = 0;
	if (handle->data_dumped)
		return NULL;
	uint32_t size = dataListGetWriteSize(handle);
	uint8_t *data = (uint8_t *)memTrackMalloc(size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	uint8_t *end = data + size;
	uint8_t *cursor = data;
	int n = dlSlots(handle);
	DataListHeader header = {0, (uint32_t)n};
	dlHeaderSwapForHost(&header);
	memcpy(cursor, &header, sizeof(header));
	cursor += sizeof(header);
	for (int i = 0; i < n; i++) {
		uint32_t sz = handle->data_list[i] ? handle->size_list[i] : 0;
		// The buffer is sized from the running totals, not from the entries. If the two disagree
		// the loop stops before writing past the end, and the assertion below reports it.
		if ((size_t)(end - cursor) < 4 + (size_t)sz)
			break;
		putU32(cursor, sz);
		cursor += 4;
		memcpy(cursor, handle->data_list[i], sz);
		cursor += sz;
	}
	assert(cursor == data + size);
	if (out_size)
		*out_size = size;
	return data;
}

// Reader failure: the list empty, nothing of the caller's freed (entries
// without flags own a copy only in the copying reader).
static int dlReadFail(DataList *handle, bool entriesOwnCopies, StashTable table, bool locked)
{
	if (table)
		stashTableDestroy(table);
	if (locked)
		stringCacheUnlock();
	if (!entriesOwnCopies) {
		// The entries point into the caller's blob or journal.
		ea32Clear(&handle->flags);
		eaClear(&handle->data_list);
	}
	// dataListDestroy zeroes the whole record, so the read-only setting is carried across it.
	bool read_only = handle->read_only;
	dataListDestroy(handle);
	handle->read_only = read_only;
	return -1;
}

// The checks every reader starts with: 1 go on, 0 fail (list destroyed when
// the blob is shorter than its header), -1 fail with the list untouched.
static int dlReadHeader(DataList *handle, const void *data, uint32_t size, DataListHeader *header)
{
	if (!HK_CHECK(!eaSize(&handle->data_list), "!eaSize(&handle->data_list)", NULL))
		return -1;
	assert(dataListCountsMatch(handle));
	handle->total_size = 0;
	// The readers return the blob's size as an int, hence the INT_MAX limit.
	if (size < sizeof(*header) || !data || size > INT_MAX) {
		dataListDestroy(handle);
		return 0;
	}
	memcpy(header, data, sizeof(*header));
	dlHeaderSwapForHost(header);
	if (header->version != 0)
		return -1;
	// Every entry takes its 4-byte size at least.
	if (header->num_entries > (size - sizeof(*header)) / 4) {
		dataListDestroy(handle);
		return 0;
	}
	return 1;
}

// Each entry becomes its own allocation or a pooled string, so the caller's blob is not referenced
// afterwards. Returns size on success and -1 on failure.
int dataListReadCopy(DataList *handle, const void *data, uint32_t size, const uint32_t *stringBits,
	uint32_t numStringBits)
{
	DataListHeader header;
	int h = dlReadHeader(handle, data, size, &header);
	if (h <= 0)
		return -1;
	// The string cache is locked once for the whole read, and only if there are string ids. Every
	// exit from here on has to release it, which dlReadFail does on the error paths.
	bool locked = numStringBits && stringCacheLock();
	const uint8_t *cursor = (const uint8_t *)data + sizeof(header);
	const uint8_t *end = (const uint8_t *)data + size;
	int n = (int)header.num_entries;
	eaSetCapacity(&handle->data_list, n);
	ea32SetCapacity(&handle->size_list, n);
	ea32SetCapacity(&handle->flags, n);
	for (int id = 0; id < n; id++) {
		if (end - cursor < 4)
			return dlReadFail(handle, true, NULL, locked);
		uint32_t sz = getU32(cursor);
		cursor += 4;
		if (!sz) {
			dlPushEmptySlot(handle);
			ea32Push(&handle->free_ids, id);
			continue;
		}
		if ((size_t)(end - cursor) < sz)
			return dlReadFail(handle, true, NULL, locked);
		void *stored;
		uint32_t recorded = sz;
		uint32_t flags = 0;
		if (dlIsStringId(id, stringBits, numStringBits) && sz < DL_MAX_STRING && !cursor[sz - 1]) {
			stored = (void *)dlIntern(cursor, &recorded, false, locked);
			flags = DLF_POOLED_STRING;
		} else {
			stored = memTrackDup(sz, cursor, __FILE__, __LINE__);
		}
		// Advances by the size in the blob, not by the recorded one, which interning may have
		// lowered.
		cursor += sz;
		eaPush(&handle->data_list, stored);
		ea32Push(&handle->size_list, recorded);
		ea32Push(&handle->flags, flags);
		handle->total_size += recorded + 4;
	}
	if (locked)
		stringCacheUnlock();
	assert(dataListCountsMatch(handle));
	return (int)size;
}

// Loads a blob and replays a journal without allocating per entry: entries first point into the
// blob and the journal, the records are applied to those pointers, and only the survivors are
// pooled or gathered into one block. Data replaced or freed by the journal is never copied.
int dataListReadWithJournal(DataList *handle, const void *data, uint32_t size, const uint32_t *stringBits,
	uint32_t numStringBits, const DataListJournal *journal, int badStringMode, DataListStringHashes *hashes,
	void **keepData)
{
	// The set is filled in only at the successful end, so a caller that finds null here must not
	// use the hashes.
	if (hashes)
		hashes->set = NULL;
	DataListHeader header;
	int h = dlReadHeader(handle, data, size, &header);
	if (h <= 0)
		return -1;
	bool locked = numStringBits && stringCacheLock();
	const uint8_t *j = journal ? journal->data : NULL;
	uint32_t jn = j ? journal->size : 0;
	if (journal && journal->size && !j)
		return dlReadFail(handle, false, NULL, locked);

	// One pass over the journal: every record whole, the slots it needs.
	uint32_t slots = header.num_entries;
	uint32_t records = 0;
	// Unlike dataListApplyJournal, this checks the entire journal before applying anything and
	// rejects unknown types and empty adds. The replay further down relies on it and reads records
	// without bounds checks.
	for (uint32_t pos = 0; pos < jn;) {
		uint8_t type = j[pos];
		if (type == DL_JOURNAL_ADD) {
			if (jn - pos < DL_ADD_RECORD)
				return dlReadFail(handle, false, NULL, locked);
			uint32_t id = getU32(j + pos + 1);
			uint32_t datasize = getU32(j + pos + 5);
			if (datasize > jn - pos - DL_ADD_RECORD)
				return dlReadFail(handle, false, NULL, locked);
			if (!HK_CHECK(datasize != 0, "datasize != 0", NULL))
				return dlReadFail(handle, false, NULL, locked);
			if ((int)id >= 0) {
				if (!dlIdAcceptable(id, header.num_entries))
					return dlReadFail(handle, false, NULL, locked);
				if (id + 1 > slots)
					slots = id + 1;
			}
			pos += DL_ADD_RECORD + datasize;
		} else if (type == DL_JOURNAL_FREE) {
			if (jn - pos < DL_FREE_RECORD)
				return dlReadFail(handle, false, NULL, locked);
			pos += DL_FREE_RECORD;
		} else {
			return dlReadFail(handle, false, NULL, locked);
		}
		records++;
	}
	// The table keeps the last event per id, keyed by id + 1. It needs room for no more ids than
	// there are records or slots, whichever is fewer.
	StashTable table = stashTableCreateInt(records < slots ? records : slots);

	// The blob's entries point at their bytes in the blob for now.
	eaSetCapacity(&handle->data_list, (int)slots);
	ea32SetCapacity(&handle->size_list, (int)slots);
	ea32SetCapacity(&handle->flags, (int)slots);
	const uint8_t *cursor = (const uint8_t *)data + sizeof(header);
	const uint8_t *end = (const uint8_t *)data + size;
	int n = (int)header.num_entries;
	for (int id = 0; id < n; id++) {
		if (end - cursor < 4)
			return dlReadFail(handle, false, table, locked);
		uint32_t sz = getU32(cursor);
		cursor += 4;
		if (sz && (size_t)(end - cursor) < sz)
			return dlReadFail(handle, false, table, locked);
		eaPush(&handle->data_list, sz ? (void *)cursor : NULL);
		ea32Push(&handle->size_list, sz);
		ea32Push(&handle->flags, 0u);
		if (!sz)
			ea32Push(&handle->free_ids, id);
		cursor += sz;
	}

	// The journal's records over them; its adds point into the journal.
	for (uint32_t pos = 0; pos < jn;) {
		uint8_t type = j[pos];
		int id = (int)getU32(j + pos + 1);
		if (type == DL_JOURNAL_FREE) {
			pos += DL_FREE_RECORD;
			if (id < 0 || id >= dlSlots(handle) || !handle->data_list[id])
				continue;
			handle->data_list[id] = NULL;
			handle->size_list[id] = 0;
			handle->flags[id] = 0;
			// The final argument lets a later record overwrite an earlier one, so an id added and
			// then freed ends as DL_FREED. free_ids itself is settled after the replay, which
			// spares a search of it per record.
			stashIntAddInt(table, id + 1, DL_FREED, true);
			continue;
		}
		uint32_t datasize = getU32(j + pos + 5);
		const uint8_t *bytes = j + pos + DL_ADD_RECORD;
		pos += DL_ADD_RECORD + datasize;
		if (id < 0)
			continue;
		while (id >= dlSlots(handle)) {
			int slot = dlSlots(handle);
			dlPushEmptySlot(handle);
			ea32Push(&handle->free_ids, slot);
		}
		stashIntAddInt(table, id + 1, DL_READDED, true);
		handle->data_list[id] = (void *)bytes;
		handle->size_list[id] = datasize;
		handle->flags[id] = 0;
	}

	// Free ids: re-added ones leave, freed ones join.
	for (int i = ea32Size(&handle->free_ids) - 1; i >= 0; i--) {
		int value;
		if (!stashIntFindInt(table, handle->free_ids[i] + 1, &value))
			continue;
		if (value == DL_READDED) {
			// Fills the hole with the last id instead of shifting. In {4, 7, 9} with 7 re-added, 9
			// moves into its place, giving {4, 9}. Walking backwards means the moved id has
			// already been examined.
			int last = ea32Pop(&handle->free_ids);
			if (i < ea32Size(&handle->free_ids))
				handle->free_ids[i] = last;
		}
		else if (value == DL_FREED)
			stashIntRemoveInt(table, handle->free_ids[i] + 1, NULL);
	}
	StashTableIterator it;
	StashElement elem;
	stashGetIterator(table, &it);
	while (stashGetNextElement(&it, &elem))
		if (stashElementGetInt(elem) == DL_FREED)
			ea32Push(&handle->free_ids, stashElementGetIntKey(elem) - 1);
	stashTableDestroy(table);

	// Strings to the pool, everything else into one block.
	// The pool's cells and then its texts are fetched some entries ahead of
	// their lookups (each lookup otherwise waits on memory several times).
	slots = (uint32_t)dlSlots(handle);
	cStashSet pool = locked ? stringCacheGetStashSet() : NULL;
	if (hashes && (!pool || !hashes->hash))
		hashes = NULL;
	// Each text is hashed (and measured) once: the hash that found its home
	// serves its lookup (kept with the length for the entry it was taken
	// for, DL_AHEAD entries on).
	uint32_t homes[DL_AHEAD];
	// Twice DL_AHEAD slots are needed because the hash for id + 32 is stored before the one for id
	// is read: at id 5, entry 37 would share slot 5 in a ring of 32, but has slot 37 of 64.
	uint32_t textHashes[2 * DL_AHEAD][2], hashedId[2 * DL_AHEAD];
	for (uint32_t k = 0; k < DL_AHEAD; k++)
		homes[k] = UINT32_MAX;
	for (uint32_t k = 0; k < 2 * DL_AHEAD; k++)
		hashedId[k] = UINT32_MAX;
	uint64_t blockSize = 0;
	for (uint32_t id = 0; id < slots; id++) {
		if (pool) {
			uint32_t ahead = id + DL_AHEAD;
			if (ahead < slots && dlIsGoodString(handle, ahead, stringBits, numStringBits)) {
				uint32_t *slot = textHashes[ahead % (2 * DL_AHEAD)];
				uint32_t textHash = stashSetTextHashLength(pool, (const char *)handle->data_list[ahead],
					handle->size_list[ahead] - 1, &slot[1]);
				slot[0] = textHash;
				hashedId[ahead % (2 * DL_AHEAD)] = ahead;
				homes[ahead % DL_AHEAD] = stashSetPrefetchHomeOfHash(pool, textHash);
			}
			// Second stage, half the distance ahead: the home found 16 steps ago for entry id + 16
			// now has its members fetched, then the slot is cleared so it is used once.
			uint32_t near = (id + DL_AHEAD / 2) % DL_AHEAD;
			if (homes[near] != UINT32_MAX) {
				stashSetPrefetchMembers(pool, homes[near]);
				homes[near] = UINT32_MAX;
			}
		}
		const uint8_t *bytes = (const uint8_t *)handle->data_list[id];
		if (!bytes)
			continue;
		uint32_t sz = handle->size_list[id];
		if (dlIsStringId((int)id, stringBits, numStringBits)) {
			if (sz <= DL_MAX_STRING && !bytes[sz - 1]) {
				// The stored id must match, since the first 32 entries were never prepared and a
				// slot may hold another entry's hash. Without a match dlIntern does the full
				// lookup.
				const uint32_t *hash = pool && hashedId[id % (2 * DL_AHEAD)] == id ? textHashes[id % (2 * DL_AHEAD)] : NULL;
				handle->data_list[id] = (void *)dlIntern(bytes, &handle->size_list[id], false, locked, hash);
				handle->flags[id] = DLF_POOLED_STRING;
				if (hashes && id < hashes->count)
					hashes->hash[id] = hash ? hash[0] : stashSetTextHash(pool, (const char *)handle->data_list[id]);
				continue;
			}
			// A string id whose bytes are unterminated or longer than 1024 is still kept, as
			// ordinary data in the block. The mode only decides whether that asserts, prints or
			// passes silently.
			if (badStringMode == 2)
				assertmsg(0, "Bad string in data list");
			else if (badStringMode == 1)
				printf_timed("Bad string in data list (%d)\n", (int)id);
		}
		handle->flags[id] = DLF_DO_NOT_FREEME_DATAPTR;
		blockSize += sz;
	}
	// The sum is 64-bit so it can't wrap before this test. The table is already destroyed and
	// data_ptr still unset, so the failure path gets no table and releases no block.
	if (blockSize > INT_MAX)
		return dlReadFail(handle, false, NULL, locked);
	uint32_t data_ptr_size = (uint32_t)blockSize;
	// Without journal records every entry still points into the blob: a
	// blob the caller hands over, whose bytes are mostly the block's, is
	// kept as the block in place of a copy.
	bool keepBlob = keepData && *keepData == data && !jn && data_ptr_size && data_ptr_size >= size / 2;
	if (keepBlob) {
		// Ownership passes to the list, and nulling the caller's pointer signals that. The blob is
		// later released with memTrackFree, so it must have been allocated to match.
		handle->data_ptr = *keepData;
		*keepData = NULL;
	} else {
		handle->data_ptr = data_ptr_size ? memTrackMalloc(data_ptr_size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__) : NULL;
	}
	HK_CHECK(header.num_entries <= slots, "header.num_entries <= (U32)eaSize(&handle->data_list)", NULL);
	uint8_t *out_cursor = (uint8_t *)handle->data_ptr;
	uint32_t total = 0;
	for (uint32_t id = 0; id < slots; id++) {
		if (!handle->data_list[id])
			continue;
		uint32_t sz = handle->size_list[id];
		// In a kept blob the entries already point at their final bytes. Otherwise each is copied
		// to the next position and redirected there, before the caller can release the blob or
		// journal.
		if (!keepBlob && (handle->flags[id] & DLF_DO_NOT_FREEME_DATAPTR)) {
			memcpy(out_cursor, handle->data_list[id], sz);
			handle->data_list[id] = out_cursor;
			out_cursor += sz;
		}
		total += sz + 4;
	}
	handle->total_size = total;
	HK_CHECK(keepBlob || out_cursor == (uint8_t *)handle->data_ptr + data_ptr_size,
		"out_cursor == (U8*)handle->data_ptr + data_ptr_size", NULL);
	if (locked)
		stringCacheUnlock();
	if (hashes)
		hashes->set = pool;
	assert(dataListCountsMatch(handle));
	return (int)size;
}

// Drops everything but the pooled strings, while ids stay valid for dataListLookupString and
// dataListFindString. The list becomes read-only for good, since without sizes and flags it can be
// neither edited nor written.
void dataListDumpData(DataList *handle)
{
	if (!HK_CHECK(!handle->data_dumped, "!handle->data_dumped", NULL))
		return;
	int n = dlSlots(handle);
	for (int i = 0; i < n; i++) {
		void *data = handle->data_list[i];
		if (!data || (handle->flags[i] & DLF_POOLED_STRING))
			continue;
		// Entries in the shared block are only forgotten here; their memory goes with data_ptr
		// below. The flags are needed for this choice, so they are destroyed after the loop.
		if (!handle->flags[i])
			memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
		handle->data_list[i] = NULL;
	}
	if (handle->data_ptr)
		memTrackFree(handle->data_ptr, MEMTRACK_BLOCK_ORDINARY);
	handle->data_ptr = NULL;
	ea32Destroy(&handle->flags);
	ea32Destroy(&handle->size_list);
	handle->read_only = true;
	handle->data_dumped = true;
}

#include "datalist_cpp_ast.cpp"
