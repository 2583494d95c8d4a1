// The touched-files file of make-bins runs and the deletion of untouched
// bin files (the touched table itself is binning.h's).
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// The touched list as stored in "touched_bin_files.txt".
typedef struct BinTouchedFileList {
	uint32_t timestamp; // start time of the run, seconds since 2000
	char **filenames;
} BinTouchedFileList;
AUTO_STRUCT;

// In make-bins mode reads "touched_bin_files.txt" of the temporary folder:
// records every name and takes its start time. 1 when read; 0 outside
// make-bins mode or when the file cannot be read (the table stays).
int binLoadTouchedFiles(void);
// Writes the touched list (null name: "touched_bin_files.txt"; a relative
// name lies in the temporary folder); with nothing touched the file is
// removed instead. 1 on success.
int binWriteTouchedFiles(const char *name);
// Deletes every bin file under "bin", "server/bin" and "tempbin" of the data
// folder that was not touched (only those of the name-space filter when one
// is set); a deleted file newer than the run's start that is not ".old" is
// an assertion. Destroys the touched table. The number of files deleted.
int binDeleteUntouchedFiles(void);

#ifdef __cplusplus
}
#endif
