// Where the entries of a .hogg archive lie, as master disk layout location
// records: for a layout that serves an archive's entries straight from the
// archive file (the archive placed at base_offset in a chunk).
#pragma once

#include <stdint.h>

#include "MasterDiskLayout.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens the archive read-only (it must exist) and appends one new record
// (StructCreate of parse_MasterDiskFileLocation; the caller destroys them)
// per entry with a stored name, except the archive's own "?" entries and
// "2_9.Version":
//   path            the archive path, "/" and the entry name;
//   node.name       the folder part of that path (pooled);
//   offset          base_offset + the entry's offset in the archive;
//   packed_size     the stored size; node.size the unpacked size (the
//                   stored size for an entry kept uncompressed);
//   pig_index       tag;
//   next_index, prev_index, contents_index, contents_tail_index and
//   parent_index    -1 (not linked into a folder tree yet).
// Returns the number of records appended (0 when the archive cannot be
// opened).
int hogFileListEntryLocations(const char *path, uint64_t base_offset, int tag, MasterDiskFileLocation ***out_list);

#ifdef __cplusplus
}
#endif
