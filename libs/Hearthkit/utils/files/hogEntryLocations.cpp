// Location records of the entries of a .hogg archive.
#include "hogEntryLocations.h"

#include <string.h>

#include "MasterDiskLayout_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "hogg.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"

// Walks the entries of an archive opened read-only and appends a location record for each one that
// passes the filters. The data lock is held for the whole walk, as the internal entry calls
// require, and one string buffer is reused for the paths.
int hogFileListEntryLocations(const char *path, uint64_t base_offset, int tag, MasterDiskFileLocation ***out_list)
{
	HogFile *handle = hogFileReadEx(path, NULL, 2, NULL, HOG_MUST_EXIST | HOG_READONLY, 0);
	if (!handle)
		return 0;
	int added = 0;
	char *full = NULL;
	hogEnterDataAccess(handle);
	const int count = hogFileGetNumFiles(handle);
	for (int i = 0; i < count; i++) {
		if (hogFileGetEAIDInternal(handle, i) < 0)
			continue; // no stored name
		const char *name = hogFileGetFileName(handle, i);
		if (!name || name[0] == '?' || strcmp(name, "2_9.Version") == 0)
			continue;
		uint64_t offset = hogFileGetFileEntry(i, handle, false, false)->header.offset;
		// clang-format off
		if (!HK_CHECK(base_offset < ((uint64_t)1 << 63) && offset < ((uint64_t)1 << 63) - base_offset, "base_offset + offset < 2^63", NULL))
			continue;
		// clang-format on
		uint32_t unpacked = 0, packed = 0;
		hogFileGetSizesInternal(handle, i, &unpacked, &packed);
		estrPrintf(&full, "%s/%s", path, name);
		MasterDiskFileLocation *loc = (MasterDiskFileLocation *)StructCreate(parse_MasterDiskFileLocation);
		loc->path = StructAllocString(full);
		// The path built above contains a "/", so slash is not null. "a.hogg/dir/x.txt" is cut to
		// "a.hogg/dir"; path had to be set before the cut.
		const char *slash = strrchr(full, '/');
		full[slash - full] = 0; // the folder part
		loc->node.name = allocAddFilename(full);
		loc->offset = (int64_t)(base_offset + offset);
		// A packed size of 0 marks an entry stored uncompressed, whose stored size is its unpacked
		// size.
		loc->packed_size = (int32_t)(packed ? packed : unpacked);
		loc->node.size = (int32_t)unpacked;
		loc->pig_index = tag;
		loc->next_index = loc->prev_index = loc->contents_index = loc->contents_tail_index = -1;
		loc->parent_index = -1;
		eaPush(out_list, loc);
		added++;
	}
	hogLeaveDataAccess(handle);
	estrDestroy(&full);
	hogFileDestroy(handle, 1);
	return added;
}
