// Pig sets and the entry routines of the archive layer.
#include "piglib.h"

#include <ctype.h>
#include <string.h>
#include <windows.h>
#include <zlib.h>

#include "AtExit.h"
#include "FolderCache.h"
#include "GlobalTypes.h"
#include "autorun.h"
#include "cmdparse.h"
#include "cryptdigest.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "memcheck.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing_profiler.h"
#include "trivia.h"
#include "utf8wrappers.h"
#include "zutils.h"

#include <algorithm>
#include <string>
#include <vector>

// Mounts archives into one ordered set, describes their entries, and reads, inflates, checksums
// and packs entry data. The set loads on the first PigSetGetNumPigs or PigSetGetHogFile call,
// using open flags that must be chosen before then. pigReadEntryBytes answers from in-memory
// header data or asks the archive layer, while PigExtractBytesInternal reads the file itself: raw,
// inflated whole, or inflated in part by resuming the thread's stream. For writing,
// pigChecksumAndPackEntry settles how an entry is stored and pigGetHeaderData copies out its
// leading header. The set is shared without a lock here; the stream record and header buffer are
// per thread.
int force_use_mutex;
AUTO_CMD_INT(force_use_mutex, force_use_mutex) ACMD_COMMENT("Forces using mutices for accessing hoggs (safe)\n") ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);

// num_pigs doubles as the load state, so "loaded" is tested as nonzero, not as positive. A loop
// running up to num_pigs makes no pass when it is -1.
static struct {
	HogFile **eaPigs;
	int num_pigs; // 0 not loaded, -1 loading or empty
	int *resource_ids;
	bool disabled;
	uint32_t open_flags; // 0 until the start-up choice
	int compression_level;
} pig_set = {NULL, 0, NULL, false, 0, 9};

// ---- Open flags ---------------------------------------------------------------------------

uint32_t PigSetChooseOpenFlags(bool production, int global_type, int force_mutex)
{
	if (force_mutex || !production)
		return 0;
	// In production, game servers and test clients get this set and the client one flag more.
	// Other program types fall through to 0, the same as outside production.
	uint32_t flags = HOG_READONLY | HOG_NO_MUTEX | HOG_SHARED_MEMORY | HOG_NO_ACCESS_BY_NAME;
	if (global_type == GLOBALTYPE_GAMESERVER || global_type == GLOBALTYPE_TESTCLIENT)
		return flags;
	if (global_type == GLOBALTYPE_CLIENT)
		return flags | HOG_MUST_BE_READONLY;
	return 0;
}

// Start-up: the set's open flags from the program's type and mode.
void PigSetInitOpenFlags(void)
{
	// force_use_mutex is read once, here; changing it later has no effect on the set's flags.
	pig_set.open_flags = PigSetChooseOpenFlags(isProductionMode() != 0, (int)GetAppGlobalType(), force_use_mutex);
}
AUTO_RUN_LATE(PigSetInitOpenFlags, 95);

uint32_t PigSetGetOpenFlags(void)
{
	return pig_set.open_flags;
}

void PigSetSetOpenFlags(uint32_t flags)
{
	pig_set.open_flags = flags;
}

// ---- Loading ------------------------------------------------------------------------------

static bool pigEndsWithNoCase(const char *s, const char *suffix)
{
	size_t n = strlen(s), m = strlen(suffix);
	return n >= m && !fast_stricmp(s + n - m, suffix);
}

static bool pigContainsNoCase(const char *s, const char *word)
{
	size_t m = strlen(word);
	for (; s && *s; s++)
		if (!fast_strnicmp(s, word, m))
			return true;
	return false;
}

// Mounts the "*.hogg" of dir/piggs; returns how many were found.
static int pigSetMountFolder(const char *dir)
{
	char pattern[MAX_PATH];
	quick_sprintf(pattern, sizeof(pattern), "%s/piggs/*.hogg", dir);
	// The search pattern is given to Windows with backslashes; the paths opened below keep their
	// forward slashes.
	for (char *c = pattern; *c; c++)
		if (*c == '/')
			*c = '\\';
	// Listed in name order whatever the file system's own order.
	std::vector<std::string> names;
	WIN32_FIND_DATAA fd;
	HANDLE h = FindFirstFile_UTF8(pattern, &fd);
	if (h == INVALID_HANDLE_VALUE)
		return 0;
	do {
		if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
			names.push_back(fd.cFileName);
	} while (FindNextFile_UTF8(h, &fd));
	FindClose(h);
	// Compares without regard to case. The casts matter because tolower is undefined for negative
	// char values, which UTF-8 bytes above 127 would be.
	std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
		return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
			[](char x, char y) { return tolower((unsigned char)x) < tolower((unsigned char)y); });
	});
	// Remembers where this folder's archives begin, so that the core reordering below leaves
	// earlier folders alone.
	int group_start = eaSize(&pig_set.eaPigs);
	uint32_t flags = PigSetGetOpenFlags();
	for (const std::string &name : names) {
		if (!pigEndsWithNoCase(name.c_str(), ".hogg") || FolderCacheIsNameExcluded(name.c_str()))
			continue;
		char path[MAX_PATH];
		quick_sprintf(path, sizeof(path), "%s/piggs/%s", dir, name.c_str());
		// The conditional covers both name tests: a path ending in either suffix is opened with
		// HOG_MUST_EXIST alone, without the set's read-only and no-mutex flags.
		uint32_t open_flags =
			pigEndsWithNoCase(path, "ugc.hogg") || pigEndsWithNoCase(path, "dynamic.hogg") ? HOG_MUST_EXIST : flags;
		HogFile *hog = hogFileRead(path, NULL, 2, NULL, open_flags);
		// An archive that does not open is left out of the set but still counts in the return
		// value, so PigSetLoad regards the folder as having archives.
		if (hog) {
			eaPush(&pig_set.eaPigs, hog);
			pig_set.num_pigs = eaSize(&pig_set.eaPigs);
		}
	}
	assert(eaSize(&pig_set.eaPigs) == pig_set.num_pigs || (pig_set.num_pigs == -1 && !eaSize(&pig_set.eaPigs)));
	// Core archives go to the end of their group, keeping their order.
	int last = eaSize(&pig_set.eaPigs) - 1;
	for (int j = last - 1; j >= group_start; j--) {
		if (!pigContainsNoCase(hogFileGetArchiveFileName(pig_set.eaPigs[j]), "core"))
			continue;
		HogFile *core = pig_set.eaPigs[j];
		// The ranges overlap, hence memmove. With j 1 and last 3, the two entries after j move
		// down one and the core archive goes into slot 3.
		memmove(&pig_set.eaPigs[j], &pig_set.eaPigs[j + 1], (size_t)(last - j) * sizeof(HogFile *));
		pig_set.eaPigs[last] = core;
		last--;
	}
	return (int)names.size();
}

static void PigSetLoad(void)
{
	if (pig_set.disabled)
		return;
	const char *folder = fileDataDir();
	if (pig_set.num_pigs)
		return;
	if (!HK_CHECK(folder, "folder", NULL))
		return;
	// Set before mounting starts, so a call to PigSetGetNumPigs made from within the load does not
	// start a second one.
	pig_set.num_pigs = -1;
	eaSetSize(&pig_set.eaPigs, 0);
	char ***dirs = fileGetDataDirs();
	int n = dirs ? eaSize(dirs) : 0;
	for (int i = 0; i < n; i++) {
		if (pigSetMountFolder((*dirs)[i]))
			continue;
		// The current directory is tried only when the last data directory lists no archive and
		// nothing was mounted before it.
		if (i == n - 1 && !eaSize(&pig_set.eaPigs))
			pigSetMountFolder(".");
	}
	// Archives from resources come after those of all folders in the set's order.
	for (int i = 0; i < ea32Size(&pig_set.resource_ids); i++) {
		HogFile *hog = hogFileReadFromResource(pig_set.resource_ids[i], 2, NULL, 0);
		if (hog)
			eaPush(&pig_set.eaPigs, hog);
	}
	int count = eaSize(&pig_set.eaPigs);
	// An empty result is kept as -1, not 0, so later calls do not search the folders again.
	pig_set.num_pigs = count ? count : -1;
}

bool PigSetInited(void)
{
	if (gMasterDiskLayoutInited)
		return true;
	// Also true while loading and for a set that turned out empty, so it does not promise that an
	// archive is mounted.
	return pig_set.num_pigs != 0;
}

// May return -1 for an empty set, or 0 when the set is disabled or has no data folder; callers
// should test for a positive count.
int PigSetGetNumPigs(void)
{
	if (!pig_set.num_pigs)
		PigSetLoad();
	return pig_set.num_pigs;
}

HogFile *PigSetGetHogFile(int index)
{
	if (!pig_set.num_pigs)
		PigSetLoad();
	// A negative index gives null as well; in a mounted set it does so without a report.
	if (!HK_CHECK(index < pig_set.num_pigs, "index<pig_set.num_pigs", NULL) || index < 0)
		return NULL;
	return pig_set.eaPigs[index];
}

// Going back to 0 lets the next PigSetGetNumPigs load everything again, resource archives included
// since their ids are kept. Descriptors from PigSetGetFileDescriptor hold no reference of their
// own and must not be used after this.
void PigSetDestroy(void)
{
	for (int i = 0; i < eaSize(&pig_set.eaPigs); i++)
		hogFileDestroy(pig_set.eaPigs[i], 1);
	eaSetSize(&pig_set.eaPigs, 0);
	pig_set.num_pigs = 0;
}

// The set takes over the caller's reference, which PigSetDestroy releases. Adding to a set that
// has not loaded makes the count nonzero, and PigSetLoad then mounts nothing.
int PigSetAdd(HogFile *hog_file)
{
	eaPush(&pig_set.eaPigs, hog_file);
	pig_set.num_pigs = eaSize(&pig_set.eaPigs);
	return pig_set.num_pigs;
}

// Read only by PigSetLoad, so an id added after loading waits until the set is destroyed and
// loaded again.
void PigSetAddResourceHogg(int resource_id) { ea32Push(&pig_set.resource_ids, resource_id); }

// Only keeps PigSetLoad from running; archives already in the set stay mounted and reachable.
void PigSetDisable(bool disable) { pig_set.disabled = disable; }

void PigSetMarkDataListsReadOnly(void)
{
	for (int i = 0; i < eaSize(&pig_set.eaPigs); i++)
		pig_set.eaPigs[i]->datalist.read_only = true;
}

// ---- Descriptors --------------------------------------------------------------------------

// Fills desc for a live, named, ordinary entry; false leaves it empty.
static bool pigFillDescriptor(PigFileDescriptor *desc, HogFile *hog, int index)
{
	memset(desc, 0, sizeof(*desc));
	const char *name = hogFileGetFileName(hog, index);
	// The data list is the archive's own bookkeeping entry, so it is refused like an entry without
	// a name.
	if (!name || !strcmp(name, HOG_DATALIST_NAME))
		return false;
	uint32_t hd_size = 0;
	hogFileGetHeaderData(hog, index, &hd_size);
	// The name is the archive's pointer, not a copy, so it is good only as long as the archive
	// keeps it.
	desc->debug_name = name;
	desc->parent_hog = hog;
	desc->file_index = index;
	desc->size = hogFileGetFileSize(hog, index);
	// The mask leaves the ownership bit clear. PigSetGetDynamicFileDescriptor sets it afterwards
	// for the reference it took.
	desc->header_data_size_and_flag = hd_size & PIG_DESC_HEADER_SIZE_MASK;
	return true;
}

// Does not load the set, so the indexes have to come from one already loaded. Failure shows as a
// zeroed descriptor with a null parent_hog.
PigFileDescriptor PigSetGetFileDescriptor(PigFileDescriptor *desc, int pig_index, int file_index)
{
	memset(desc, 0, sizeof(*desc));
	// clang-format off
	if (!HK_CHECK(pig_index != -1, "pig_index != -1", NULL) ||
		!HK_CHECK(file_index != -1, "file_index != -1", NULL) ||
		!HK_CHECK(pig_index >= 0 && pig_index < pig_set.num_pigs, "pig_index >= 0 && pig_index < pig_set.num_pigs", NULL))
		return *desc;
	HogFile *hog = pig_set.eaPigs[pig_index];
	if (!HK_CHECK(file_index >= 0 && file_index < (int)hogFileGetNumFiles(hog),
			"file_index >= 0 && file_index < (int)hogFileGetNumFiles(handle)", NULL))
		return *desc;
	// clang-format on
	pigFillDescriptor(desc, hog, file_index);
	return *desc;
}

// Opens the archive for this descriptor alone. Success leaves one reference that pig_fclose, or
// the caller if no handle was opened, must release with hogFileDestroy.
PigFileDescriptor PigSetGetDynamicFileDescriptor(PigFileDescriptor *desc, const char *hog_path, const char *name)
{
	memset(desc, 0, sizeof(*desc));
	HogFile *hog = hogFileRead(hog_path, NULL, 2, NULL, HOG_MUST_EXIST | HOG_READONLY);
	if (!hog)
		return *desc;
	int index = hogFileFind(hog, name);
	if (index < 0 || !pigFillDescriptor(desc, hog, index)) {
		hogFileDestroy(hog, 1);
		memset(desc, 0, sizeof(*desc));
		return *desc;
	}
	desc->header_data_size_and_flag |= PIG_DESC_OWNS_REFERENCE;
	return *desc;
}

// ---- Entry reads --------------------------------------------------------------------------

uint32_t pigReadEntryBytes(const PigFileDescriptor *desc, void *buffer, uint32_t pos, uint32_t count)
{
	HogFile *hog = desc->parent_hog;
	uint32_t data_size = hogFileGetFileSize(hog, desc->file_index);
	// Reading at the end is a broken precondition here, not an ordinary end of file; pig_fread
	// stops earlier on its end flag. The check also keeps the subtraction below from wrapping.
	if (!HK_CHECK(!(pos >= data_size), "!(pos >= data_size)", NULL))
		return 0;
	if (count > data_size - pos)
		count = data_size - pos;
	// Never splits a read. With 64 header bytes, 4 bytes at position 60 come from memory, while 5
	// bytes there come wholly from the archive.
	if ((uint64_t)pos + count > pigDescHeaderDataSize(desc)) {
		uint32_t got = hogFileExtractBytesEx(hog, desc->file_index, buffer, pos, count, 0, 0, 0, false);
		// A short extraction is reported as corruption and gives 0, so a partial count is not
		// passed on to the caller.
		if (got >= count)
			return got;
		errorValidationPush(desc->debug_name);
		char text[1024];
		// The client's message leaves out the entry name; other programs include it.
		if (GetAppGlobalType() == GLOBALTYPE_CLIENT) {
			quick_sprintf(text, sizeof(text), "Corrupt pig file detected");
			triviaPrintf("ValidationError:AppendFilename", "%d", 1);
		} else {
			quick_sprintf(text, sizeof(text), "Corrupt pig file detected\nRead failed for file: %s\n",
				desc->debug_name ? desc->debug_name : "");
		}
		hogShowFileError(hog, text, desc->debug_name, 0, 0);
		errorValidationPop();
		return 0;
	}
	uint32_t header_data_size = 0;
	const void *header_data = hogFileGetHeaderData(hog, desc->file_index, &header_data_size);
	// clang-format off
	if (!HK_CHECK(header_data, "header_data", NULL) ||
		!HK_CHECK(header_data_size == pigDescHeaderDataSize(desc), "header_data_size == desc->header_data_size", NULL))
		return 0;
	// clang-format on
	memcpy(buffer, (const uint8_t *)header_data + pos, count);
	return count;
}

// ---- Extraction ---------------------------------------------------------------------------

#define PIG_INPUT_CHUNK 32768u

// The entry the calling thread's inflate stream last produced bytes for,
// with the stream's counters then: a partial read goes on from there only
// when nothing else used the stream in between.
typedef struct PigStreamOwner {
	HogFile *hog;
	uint64_t offset;
	uint32_t packed;
	uint32_t unpacked;
	uint32_t total_in;
	uint32_t total_out;
	bool valid;
} PigStreamOwner;
// Thread-local like the inflate stream it describes, so checking and updating it needs no lock.
static thread_local PigStreamOwner t_pigStream;

static const char *pigArchiveName(HogFile *hog)
{
	const char *name = hogFileGetArchiveFileName(hog);
	return name ? name : "";
}

// 0 read, 1 the seek failed, 2 short.
static int pigReadStored(HogFile *hog, FileWrapper *file, void *buffer, uint32_t length, uint64_t position)
{
	return hogFileReadEntryData(hog, file, buffer, length, position);
}

// Tells damaged stored data from failing memory or disk after inflate
// gave Z_DATA_ERROR on the packed bytes in stored.
static void pigDiagnoseDataError(HogFile *hog, FileWrapper *file, int index, void *buffer, uint32_t unpacked,
	void *stored, uint32_t packed, uint64_t offset)
{
	unsigned int n = unpacked;
	// Inflates the same bytes again. Success now means one input gave two results, so the memory
	// under both buffers is tested instead of blaming the archive.
	if (unzipDataEx(buffer, &n, stored, packed, true) == 0) {
		if (memTestRange(buffer, unpacked))
			FatalErrorf("Memory inconsistency #5 detected.  Most likely cause is bad RAM.");
		if (memTestRange(stored, packed))
			assertmsg(0, "Memory inconsistency #6 detected - something gone horribly wrong.");
		else
			assertmsg(0, "zlib returned an error once, and then succeeded the second time - something gone horribly wrong #2.");
	}
	void *second = hkMalloc(packed ? packed : 1);
	int r2 = pigReadStored(hog, file, second, packed, offset);
	// Two equal reads that both fail to inflate point to damage in the archive itself.
	if (!r2 && !memcmp(second, stored, packed)) {
		hogShowFileError(hog, "Error decompressing data.  Verifying Files in the launcher may fix this issue.",
			hogFileGetFileName(hog, index), 1, 0);
	} else if (!r2) {
		// A third read breaks the tie. If it equals the second, the first read was the odd one
		// out. It overwrites the caller's packed bytes, which pigExtractWhole does not use again.
		int r3 = pigReadStored(hog, file, stored, packed, offset);
		if (!r3 && !memcmp(second, stored, packed)) {
			devassertmsg(0, "Probably disk read error");
		} else if (memTestRange(stored, packed) || memTestRange(second, packed)) {
			FatalErrorf("Memory inconsistency #7 detected.  Most likely cause is bad RAM.");
		} else {
			FatalErrorf("Repeated disk reads returned different results.  Probably bad memory or disk failure.");
		}
	}
	hkFree(second);
}

// The whole packed entry inflated into buffer; false on any failure.
static bool pigExtractWhole(HogFile *hog, FileWrapper *file, int index, void *buffer, uint32_t unpacked, uint64_t offset,
	uint32_t packed, void *stored)
{
	int r = pigReadStored(hog, file, stored, packed, offset);
	if (r) {
		if (r == 1)
			hogLog("0x%08p: PigExtractBytesInternal (zipped) failed to seek to %I64u on \"%s\"", hog, offset,
				pigArchiveName(hog));
		else
			hogLog("0x%08p: PigExtractBytesInternal fread failed %u bytes at %I64u on \"%s\"", hog, packed, offset,
				pigArchiveName(hog));
		return false;
	}
	// The inflate below may use the thread's stream, so a position saved by an earlier partial
	// read no longer holds.
	t_pigStream.valid = false;
	unsigned int n = unpacked;
	int ret = unzipDataEx(buffer, &n, stored, packed, true);
	// A clean inflate of fewer bytes than the entry's size still counts as failure.
	if (ret == Z_OK)
		return n == unpacked;
	if (ret == Z_DATA_ERROR)
		pigDiagnoseDataError(hog, file, index, buffer, unpacked, stored, packed, offset);
	else if (ret < 0)
		hogShowFileError(hog, "Unknown error decompressing data.  Verifying Files in the launcher may fix this issue.",
			hogFileGetFileName(hog, index), 1, 0);
	return false;
}

// One inflate step for a partial read: fills dst up to *len from the
// stream, reading input chunks as needed. 0, or the failure as a zlib
// result (Z_ERRNO: the read failed, with *read_failed the size asked for).
static int pigInflateSome(HogFile *hog, FileWrapper *file, uint8_t *chunk, uint32_t *chunk_len, uint32_t *chunk_used,
	uint64_t *next_pos, uint32_t *bytes_left, uint8_t *dst, uint32_t want, uint32_t *produced_out,
	uint32_t *read_failed)
{
	uint32_t produced = 0;
	while (produced < want) {
		// Refills only once the chunk is used up. With 40000 packed bytes left the reads are
		// 32768, then 7232, and after that the loop ends.
		if (*chunk_used >= *chunk_len) {
			uint32_t numread = *bytes_left < PIG_INPUT_CHUNK ? *bytes_left : PIG_INPUT_CHUNK;
			if (!numread)
				break; // the stored bytes end short of what was asked
			HK_CHECK(*bytes_left >= numread, "bytesLeft >= numread", NULL);
			if (pigReadStored(hog, file, chunk, numread, *next_pos)) {
				*read_failed = numread;
				*produced_out = produced;
				return Z_ERRNO;
			}
			*next_pos += numread;
			*bytes_left -= numread;
			*chunk_len = numread;
			*chunk_used = 0;
		}
		unsigned int cap = want - produced;
		// Consumption is worked out from what the stream leaves: of 1000 bytes offered with 200
		// remaining, chunk_used grows by 800, and the next pass offers those 200 again.
		uint32_t avail = *chunk_len - *chunk_used;
		int ret = unzipDataInternal(dst + produced, &cap, chunk + *chunk_used, avail, true);
		*chunk_used += avail - unzipGetAvailIn();
		produced += cap;
		// Z_BUF_ERROR only says that input or output space ran out, which is normal when feeding
		// chunks, so the loop goes on.
		if (ret < 0 && ret != Z_BUF_ERROR) {
			*produced_out = produced;
			return ret;
		}
		if (ret == Z_OK && produced < want)
			break; // the stream ended
	}
	*produced_out = produced;
	// Running out of data early also ends here, so callers must compare the produced count with
	// what they wanted.
	return Z_OK;
}

static bool pigExtractPartial(HogFile *hog, FileWrapper *file, void *buffer, uint32_t start, uint32_t count,
	uint64_t offset, uint32_t unpacked, uint32_t packed)
{
	PigStreamOwner *owner = &t_pigStream;
	bool same = owner->valid && owner->hog == hog && owner->offset == offset && owner->packed == packed &&
		owner->unpacked == unpacked && unzipGetTotalIn() == owner->total_in && unzipGetTotalOut() == owner->total_out;
	// Inflate cannot go backwards. After a read that ended at byte 500, a start of 500 or 800
	// resumes, while 400 begins the entry again.
	if (!same || start < unzipGetTotalOut()) {
		if (!unzipGetThreadStream())
			return false;
		owner->hog = hog;
		owner->offset = offset;
		owner->packed = packed;
		owner->unpacked = unpacked;
	}
	// Stays cleared until the read succeeds, so after a failure midway the next read starts from
	// the beginning rather than from a broken stream.
	owner->valid = false;
	// The input counter gives the place in the file: with offset 10000, 300 bytes consumed and
	// packed 1000, reading resumes at 10300 with 700 left.
	uint32_t consumed = unzipGetTotalIn();
	uint64_t pos = offset + consumed;
	uint32_t bytes_left = packed - consumed;
	uint32_t chunk_size = packed < PIG_INPUT_CHUNK ? packed : PIG_INPUT_CHUNK;
	uint8_t *chunk = (uint8_t *)hkMalloc(chunk_size ? chunk_size : 1);
	uint32_t chunk_len = 0, chunk_used = 0, failed_read = 0, produced = 0;
	bool ok = true;
	if (hogFileSeekCheck(hog, file, pos)) {
		hogLog("0x%08p: PigExtractBytesInternal (zipped partial) failed to seek to %I64u on \"%s\"", hog, pos,
			pigArchiveName(hog));
		ok = false;
	}
	uint32_t out = unzipGetTotalOut();
	// Bytes before start have to be inflated to get past them. With 500 already out and start 800,
	// 300 bytes go into scratch and are thrown away.
	if (ok && out < start) {
		uint32_t skip = start - out;
		uint8_t *scratch = (uint8_t *)hkMalloc(skip);
		int ret = pigInflateSome(hog, file, chunk, &chunk_len, &chunk_used, &pos, &bytes_left, scratch, skip, &produced,
			&failed_read);
		hkFree(scratch);
		if (ret == Z_ERRNO) {
			hogLog("0x%08p: PigExtractBytesInternal (zipped partial seek) failed to read %u bytes at %I64u on \"%s\"",
				hog, failed_read, pos, pigArchiveName(hog));
			ok = false;
		} else if (ret) {
			hogLog("0x%08p: PigExtractBytesInternal (zipped partial seek) decompress error %d at %I64u on \"%s\"", hog,
				ret, pos, pigArchiveName(hog));
			ok = false;
		} else if (produced != skip) {
			ok = false;
		}
	}
	if (ok) {
		int ret = pigInflateSome(hog, file, chunk, &chunk_len, &chunk_used, &pos, &bytes_left, (uint8_t *)buffer, count,
			&produced, &failed_read);
		if (ret == Z_ERRNO) {
			hogLog("0x%08p: PigExtractBytesInternal (zipped partial) failed to read %u bytes at %I64u on \"%s\"", hog,
				failed_read, pos, pigArchiveName(hog));
			ok = false;
		} else if (ret) {
			hogLog("0x%08p: PigExtractBytesInternal (zipped partial) decompress error %d at %I64u on \"%s\"", hog, ret,
				pos, pigArchiveName(hog));
			ok = false;
		} else {
			// All or nothing: a stream that ends before count bytes makes the read fail.
			ok = produced == count;
		}
		HK_CHECK(unzipGetTotalOut() <= unpacked, "t_unpack_size <= size", NULL);
	}
	hkFree(chunk);
	if (ok) {
		// Input read ahead but not consumed is read again next time.
		owner->total_in = unzipGetTotalIn();
		owner->total_out = unzipGetTotalOut();
		owner->valid = true;
	}
	return ok;
}

// Returns count on success and 0 on failure, not a partial length. A pack_size of 0 means the
// entry is stored uncompressed and start can be added straight to offset.
uint32_t PigExtractBytesInternal(HogFile *hog_file, FileWrapper *file, int file_index, void *buffer, uint32_t start,
	uint32_t count, uint64_t offset, uint32_t unpacked_size, uint32_t pack_size)
{
	if (!unpacked_size) {
		hogLog("0x%08p: PigExtractBytesInternal failed with zero filesize on \"%s\"", hog_file,
			pigArchiveName(hog_file));
		return 0;
	}
	InterlockedIncrement((LONG *)&g_fileStats.pig_reads);
	if (!pack_size) {
		uint64_t pos = offset + start;
		int r = pigReadStored(hog_file, file, buffer, count, pos);
		if (r == 1) {
			hogLog("0x%08p: PigExtractBytesInternal failed to seek to %I64u on \"%s\"", hog_file, pos,
				pigArchiveName(hog_file));
			return 0;
		}
		if (r) {
			hogLog("0x%08p: PigExtractBytesInternal fread failed %u bytes at %I64u on \"%s\"", hog_file, count, pos,
				pigArchiveName(hog_file));
			return 0;
		}
		return count;
	}
	InterlockedIncrement((LONG *)&g_fileStats.pig_unzips);
	bool ok;
	// A read of the full entry is inflated in one go and, unlike a partial one, has its data
	// errors diagnosed. It leaves no stream position to resume from.
	if (count == unpacked_size && !start) {
		void *stored = hkMalloc(pack_size);
		ok = pigExtractWhole(hog_file, file, file_index, buffer, unpacked_size, offset, pack_size, stored);
		hkFree(stored);
	} else {
		ok = pigExtractPartial(hog_file, file, buffer, start, count, offset, unpacked_size, pack_size);
	}
	if (!ok) {
		hogLog("0x%08p: PigExtractBytesInternal failed and returning 0 on \"%s\"", hog_file, pigArchiveName(hog_file));
		return 0;
	}
	return count;
}

// ---- Packing ------------------------------------------------------------------------------

static const char *const s_neverCompressed[] = {".fsb", ".fev", ".bcn", ".hogg", ".hog", ".mset", ".bik"};

bool pigShouldNotCompress(const char *name)
{
	// Judged by the text from the last dot, ignoring case: "intro.BIK" is not compressed, while a
	// name without a dot may be.
	const char *dot = name ? strrchr(name, '.') : NULL;
	if (!dot)
		return false;
	for (const char *ext : s_neverCompressed)
		if (!fast_stricmp(dot, ext))
			return true;
	return false;
}

void pigSetCompressionLevel(int level) { pig_set.compression_level = level > 9 ? 9 : level; }

int pigGetCompressionLevel(void) { return pig_set.compression_level; }

// Four zero words stand for "not computed yet", which tells pigChecksumAndPackEntry to work the
// checksum out.
static bool pigChecksumEmpty(const NewPigEntry *entry)
{
	return !(entry->checksum[0] | entry->checksum[1] | entry->checksum[2] | entry->checksum[3]);
}

// The archive keeps the digest's words byte-swapped from the MD5 object's.
static void pigChecksumOf(const void *data, uint32_t size, uint32_t out[4])
{
	uint32_t digest[4];
	cryptMD5Update(data, (int)size);
	cryptMD5Final(digest);
	for (int i = 0; i < 4; i++) {
		uint32_t w = digest[i];
		// Reverses the byte order of each word: 0x11223344 becomes 0x44332211.
		out[i] = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
	}
}

// The callback is cleared after its one call, so it cannot be run again on other data. Without a
// callback the data must be hkFree's to release.
static void pigReleaseData(NewPigEntry *entry, void *data)
{
	if (!data)
		return;
	if (entry->free_callback) {
		entry->free_callback(data);
		entry->free_callback = NULL;
	} else {
		hkFree(data);
	}
}

// Leaves the entry ready to store: either packed data with a nonzero pack_size, or raw data with
// pack_size 0. entry->data may be swapped for another buffer and the old one freed, so callers
// must not hold on to the earlier pointer.
void pigChecksumAndPackEntry(NewPigEntry *entry, int alloc_context)
{
	void *uncompressed = NULL;
	// Noted now because pack_size may change below, and it later decides whether free_callback
	// belongs to the packed or the raw buffer.
	bool arrived_packed = entry->pack_size != 0;
	bool never = pigShouldNotCompress(entry->fname);
	if (arrived_packed) {
		if (!(entry->flags & PIG_ENTRY_NO_CHECKSUM_OK))
			HK_DEVCHECK(entry->checksum[0], "entry->checksum[0]", NULL);
		// The checksum is that of the uncompressed contents, so a packed entry has to be inflated
		// for it. If that fails, the checksum stays zero.
		if (pigChecksumEmpty(entry)) {
			PERFINFO_AUTO_START("PERFORMANCE PROBLEM:hog unzip just for CRC");
			void *scratch = hkMalloc(entry->size ? entry->size : 1);
			unsigned int n = entry->size;
			if (unzipDataEx(scratch, &n, entry->data, entry->pack_size, true) == Z_OK && n == entry->size)
				pigChecksumOf(scratch, entry->size, entry->checksum);
			hkFree(scratch);
			PERFINFO_AUTO_STOP();
		}
	} else {
		// Returns before the ratio below would divide by a zero size.
		if (!entry->size) {
			memset(entry->checksum, 0, sizeof(entry->checksum));
			entry->flags |= PIG_ENTRY_STORE_UNCOMPRESSED;
			return;
		}
		if (pigChecksumEmpty(entry))
			pigChecksumOf(entry->data, entry->size, entry->checksum);
		if ((entry->flags & PIG_ENTRY_STORE_UNCOMPRESSED) || never)
			return;
		PERFINFO_AUTO_START("pigChecksumAndPackEntry::zipDataEx");
		unsigned int packed = 0;
		void *zipped = zipDataEx(entry->data, entry->size, &packed, pig_set.compression_level, true, alloc_context);
		PERFINFO_AUTO_STOP();
		if (!zipped) {
			entry->flags |= PIG_ENTRY_STORE_UNCOMPRESSED;
			return;
		}
		// The raw buffer is held back until the ratio is known: it is put back if packing gained
		// too little and released at the end otherwise.
		uncompressed = entry->data;
		entry->data = zipped;
		entry->pack_size = packed;
	}
	// Packing has to save about a tenth to be kept: 1000 bytes packed to 950 are stored raw, while
	// 850 stay packed unless the extension forbids it. PIG_ENTRY_KEEP_COMPRESSED overrides both
	// grounds.
	bool poor = (double)entry->pack_size / (double)entry->size > 0.9;
	if (!entry->size || (!(entry->flags & PIG_ENTRY_KEEP_COMPRESSED) && (poor || never))) {
		bool inflated_here = false;
		// Only an entry that arrived packed needs inflating; one packed above still has its raw
		// buffer.
		if (!uncompressed) {
			uncompressed = hkMalloc(entry->size ? entry->size : 1);
			unsigned int n = entry->size;
			int ret = unzipDataEx(uncompressed, &n, entry->data, entry->pack_size, true);
			HK_CHECK(ret == 0, "ret==0", NULL);
			inflated_here = true;
		}
		// The callback goes with the buffer the caller supplied. For an entry packed here that is
		// the raw one, about to become entry->data again, so the callback is kept and only the
		// zipped copy is freed.
		if (arrived_packed && entry->free_callback) {
			entry->free_callback(entry->data);
			entry->free_callback = NULL;
		} else {
			hkFree(entry->data);
		}
		entry->data = uncompressed;
		entry->pack_size = 0;
		entry->flags |= PIG_ENTRY_STORE_UNCOMPRESSED;
		if (inflated_here)
			entry->free_callback = NULL;
		return;
	}
	// The packed form stays, so the raw original goes. For an entry that arrived packed the
	// pointer is null and the callback remains for its data.
	pigReleaseData(entry, uncompressed);
}

// ---- Header data --------------------------------------------------------------------------

// Packed entries are read for header data on one thread only (the first
// one recorded). The reusable buffer is the calling thread's own: the
// modification calls derive header data on the caller's thread and on the
// archives' async thread at once.
static DWORD s_pigHeaderPackedThread;
// Reused from call to call and replaced when a larger header comes. pigGetHeaderData returns a
// pointer into it, good only until the thread's next call.
static thread_local struct {
	uint8_t *data;
	uint32_t capacity;
} t_pigHeader;
static volatile int32_t s_pigHeaderExitGuard;

// The thread ends: its buffer goes.
static void pigHeaderThreadEnd(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	(void)tlsValue;
	hkFree(t_pigHeader.data);
	t_pigHeader.data = NULL;
	t_pigHeader.capacity = 0;
}

// The first want bytes of the entry's contents into out; false when they
// cannot be had.
static bool pigLeadingBytes(const NewPigEntry *entry, void *out, uint32_t want)
{
	// want must not exceed entry->size, since the copy is not checked here; pigGetHeaderData tests
	// this before both calls.
	if (!entry->pack_size) {
		memcpy(out, entry->data, want);
		return true;
	}
	unsigned int n = want;
	int ret = unzipDataEx(out, &n, entry->data, entry->pack_size, true);
	// Only the leading bytes are asked for: a filled buffer is success.
	if (ret == Z_BUF_ERROR && n == want)
		ret = 0;
	HK_CHECK(ret == 0, "ret==0", NULL);
	return ret == 0 && n == want;
}

// Only .co2 and .wtex entries have header data. Their first four bytes give its length, counted
// from the start of the entry, so the result includes the length word itself. The caller must not
// free it.
const void *pigGetHeaderData(NewPigEntry *entry, uint32_t *size_out)
{
	*size_out = 0;
	const char *dot = entry->fname ? strrchr(entry->fname, '.') : NULL;
	if (!dot || (fast_stricmp(dot, ".co2") && fast_stricmp(dot, ".wtex")) || entry->size < 4 || !entry->data)
		return NULL;
	if (entry->pack_size) {
		if (!s_pigHeaderPackedThread)
			s_pigHeaderPackedThread = GetCurrentThreadId();
		if (!HK_CHECK(s_pigHeaderPackedThread == GetCurrentThreadId(), "threadid == GetCurrentThreadId()", NULL))
			return NULL;
	}
	uint8_t first[4];
	if (!pigLeadingBytes(entry, first, 4))
		return NULL;
	// Little-endian: the bytes 00 02 00 00 mean 512.
	uint32_t header_size = (uint32_t)first[0] | ((uint32_t)first[1] << 8) | ((uint32_t)first[2] << 16) |
		((uint32_t)first[3] << 24);
	if (!header_size)
		return NULL;
	// Bounds a length taken from file contents before it sizes an allocation and a copy: at most 2
	// MiB and no longer than the entry.
	if (header_size > 0x200000u || (int32_t)header_size < 0 || header_size > entry->size) {
		Errorf(0, __FILE__, __LINE__, "Header size too big on file %s!  Most likely corrupt data.", entry->fname);
		return NULL;
	}
	if (t_pigHeader.capacity < header_size) {
		// A thread's first buffer arms its end-of-thread cleanup. The routine is registered once
		// for the process, but each thread has to be armed for itself.
		if (!t_pigHeader.data) {
			if (s_pigHeaderExitGuard >= 0 && onceGuardBegin(&s_pigHeaderExitGuard)) {
				atExitRegisterSimple(pigHeaderThreadEnd, NULL);
				onceGuardEnd(&s_pigHeaderExitGuard);
			}
			atExitArmThread();
		}
		// The old contents are not carried over, as the whole header is read again just below.
		hkFree(t_pigHeader.data);
		t_pigHeader.data = (uint8_t *)hkMalloc(header_size);
		t_pigHeader.capacity = header_size;
	}
	if (!pigLeadingBytes(entry, t_pigHeader.data, header_size))
		return NULL;
	*size_out = header_size;
	return t_pigHeader.data;
}

// ---- Helpers ------------------------------------------------------------------------------

char *pigReadWholeFile(const char *path, int *len_out)
{
	// Cleared first, so every failure leaves a length of 0.
	if (len_out)
		*len_out = 0;
	FileWrapper *f = x_fopen(path, "rb~");
	if (!f)
		return NULL;
	x_fseek(f, 0, SEEK_END);
	int64_t total = x_ftell(f);
	if (!HK_CHECK(total != -1, "total != -1", NULL)) {
		x_fclose(f);
		return NULL;
	}
	x_fseek(f, 0, SEEK_SET);
	// One byte more than the file, so the text can be terminated even when the read is complete.
	char *data = (char *)hkMalloc((size_t)total + 1);
	size_t got = x_fread(data, 1, (size_t)total, f);
	x_fclose(f);
	// A read error, returned as -1, gives an empty string rather than null; a short read is
	// terminated where it stopped.
	data[got == (size_t)-1 ? 0 : got] = 0;
	if (len_out)
		*len_out = got == (size_t)-1 ? 0 : (int)got;
	return data;
}

void pigDumpMemoryToFile(const void *data, size_t size)
{
	// Starts at -1 so that the first dump is number 0. The atomic increment gives threads dumping
	// at once different file names.
	static volatile LONG s_dumpCount = -1;
	int n = (int)InterlockedIncrement(&s_dumpCount);
	char name[MAX_PATH];
	quick_sprintf(name, sizeof(name), "%smemory_%d.txt", "C:/", n);
	char text[MAX_PATH + 64];
	FileWrapper *f = x_fopen(name, "wb");
	if (!f) {
		quick_sprintf(text, sizeof(text), "Could not open %s for writing\n", name);
		OutputDebugStringA(text);
		return;
	}
	// The codes serve only to choose the message below: 22 for null data, 28 for a full disk and 9
	// for other write failures.
	int error = 0;
	if (!data) {
		error = 22;
	} else if (x_fwrite(data, 1, size, f) != size) {
		// Fetched right after the write, because a later call could replace the thread's last
		// error.
		DWORD why = GetLastError();
		error = (why == ERROR_DISK_FULL || why == ERROR_HANDLE_DISK_FULL) ? 28 : 9;
	}
	// A close failure is recorded only if nothing failed earlier, so the first cause is the one
	// reported.
	if (x_fclose(f) != 0 && !error)
		error = 28; // buffered bytes that did not reach the disk
	if (error) {
		const char *what = "Bad file descriptor!";
		if (error == 22)
			what = "Invalid parameter: buffer was NULL!";
		else if (error == 28)
			what = "No space left on device!";
		quick_sprintf(text, sizeof(text), "Error %s", what);
	} else {
		quick_sprintf(text, sizeof(text), "Wrote to %s.", name);
	}
	OutputDebugStringA(text);
}
