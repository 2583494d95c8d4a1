// The touched-files file and the deletion of untouched bin files.
#include "bintouchedfiles.h"

#include <string.h>

#include "binning.h"
#include "ContinuousBuilderSupport.h"
#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "quickprintf.h"
#include "ResourceInfo.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "timing.h"

#include "bintouchedfiles_h_ast.h"


static const char kTouchedFileName[] = "touched_bin_files.txt";

static void touchedFilePath(const char *name, char *path, int size)
{
	// Null and empty names both select the default file, which is how load and write meet on the
	// same path.
	if (!name || !name[0])
		name = kTouchedFileName;
	if (fileIsAbsolutePath(name))
		quick_sprintf(path, size, "%s", name);
	else
		quick_sprintf(path, size, "%s/%s", fileTempDir(), name);
}

int binLoadTouchedFiles(void)
{
	if (!binIsMakeBinsMode())
		return 0;
	char path[520];
	touchedFilePath(NULL, path, sizeof(path));
	if (!fileExistsEx(path, 0))
		return 0;
	BinTouchedFileList *list = (BinTouchedFileList *)StructCreate(parse_BinTouchedFileList);
	int ok = ParserReadTextFile(path, parse_BinTouchedFileList, list, 0);
	if (ok) {
		// The names are added to the touched table of this process, so files written by an earlier
		// process of the run are not taken for untouched ones.
		for (int i = 0; i < eaSize(&list->filenames); i++)
			binRecordTouchedFile(list->filenames[i]);
		// Adopting the stored start time makes the timestamp check in binDeleteUntouchedFiles
		// reach back to the start of the whole run.
		binSetTouchedStartTime(list->timestamp);
	}
	StructDestroy(parse_BinTouchedFileList, list);
	return ok ? 1 : 0;
}

int binWriteTouchedFiles(const char *name)
{
	char path[520];
	touchedFilePath(name, path, sizeof(path));
	// Removing the file keeps a later binLoadTouchedFiles from reading a list left by a previous
	// write.
	if (!binTouchedFileCount())
		return fileForceRemove(path) == 0;
	BinTouchedFileList list = {};
	list.timestamp = binTouchedStartTime();
	list.filenames = (char **)binTouchedFilesCopy();
	int ok = ParserWriteTextFileEx(path, parse_BinTouchedFileList, &list, 0, 0, 0, 0, 0, NULL, NULL, NULL);
	eaDestroy(&list.filenames); // the texts are pooled
	return ok;
}

// Carries the state of one deletion pass through the scan callback; untouched keeps growing across
// all the scanned folders, while binDir changes for each.
typedef struct UntouchedScan {
	const char *dataDir;
	size_t dataDirLength;
	const char *binDir; // the bin folder being scanned
	const char **untouched;
} UntouchedScan;

// Only collects names; nothing is deleted while a folder is still being walked.
static int collectUntouched(const char *folder, FileScanInfo *info, void *userData)
{
	UntouchedScan *scan = (UntouchedScan *)userData;
	if (info->attrib & 0x10)
		return 1; // descend
	const char *relFolder = folder;
	// With data folder "C:/data", "C:/data/bin/ns" becomes "bin/ns". The separator test keeps
	// "C:/database" from matching, and a folder outside the prefix stays as it is.
	if (!fast_strnicmp(folder, scan->dataDir, scan->dataDirLength) &&
		(folder[scan->dataDirLength] == '/' || folder[scan->dataDirLength] == '\\'))
		relFolder = folder + scan->dataDirLength + 1;
	char rel[600];
	// A file whose path cannot be formatted is left out of the list and therefore kept on disk.
	if (quick_sprintf(rel, sizeof(rel), "%s/%s", relFolder, info->name) < 0)
		return 0;
	// Forward slashes are needed before the touched lookup and the bin folder test below, which
	// looks for '/'.
	for (char *c = rel; *c; c++)
		if (*c == '\\')
			*c = '/';
	// The list outlives this stack buffer, so it must hold the pooled text and not rel.
	const char *pooled = allocAddString(rel);
	if (binIsTouchedFile(pooled))
		return 0;
	if (const char *filter = binGetNameSpaceFilter()) {
		// The name space of the file's path, or of its path inside the bin
		// folder ("bin/ns/<ns>/...").
		char ns[260];
		size_t binLength = strlen(scan->binDir);
		// For binDir "server/bin", "server/bin/ns/foo/a.bin" gives the inner path "ns/foo/a.bin".
		const char *inner = !fast_strnicmp(pooled, scan->binDir, binLength) && pooled[binLength] == '/'
			? pooled + binLength + 1 : pooled;
		// A file with no name space in either form is kept, as is one whose name space differs
		// from the filter.
		if ((!resExtractNameSpace(pooled, ns, sizeof(ns), NULL, 0) &&
				!resExtractNameSpace(inner, ns, sizeof(ns), NULL, 0)) ||
			utils_stricmp(ns, filter))
			return 0;
	}
	eaPush(&scan->untouched, pooled);
	return 0;
}

static bool endsWithOld(const char *path)
{
	size_t n = strlen(path);
	// The length test keeps path + n - 4 from pointing before the start of a short name.
	return n >= 4 && !utils_stricmp(path + n - 4, ".old");
}

int binDeleteUntouchedFiles(void)
{
	if (binLeaveUntouchedFiles) {
		printf_timed("Warning: Leaving untouched bin files behind because -binLeaveUntouchedFiles is set\n");
		if (IsContinuousBuilder)
			superassert("!g_isContinuousBuilder", NULL, 0, __FILE__, __LINE__);
		// Leaves before binClearTouchedFiles, so in this case the touched table survives the call.
		return 0;
	}
	static const char *const kBinDirs[] = {"bin", "server/bin", "tempbin"};
	UntouchedScan scan = {fileDataDir(), strlen(fileDataDir()), NULL, NULL};
	for (const char *dir : kBinDirs) {
		scan.binDir = dir;
		// All folders are scanned before the first deletion, and the touched table must still be
		// filled here because the callback consults it.
		fileScanAllDataDirs(dir, collectUntouched, &scan);
	}
	uint32_t start = binTouchedStartTime();
	int deleted = 0;
	for (int i = 0; i < eaSize(&scan.untouched); i++) {
		const char *file = scan.untouched[i];
		// An ".old" file skips only the timestamp check; it is deleted like the others.
		if (!endsWithOld(file)) {
			uint32_t file_timestamp = fileLastChangedSS2000(file);
			// A file stamped in the very second the run started already counts as written during
			// it.
			if (file_timestamp >= start)
				superassertf("file_timestamp < touched_bin_timestamp",
					"Bin file %s did not get marked as touched during makeBinsAndExit but its timestamp is newer "
					"than when makeBinsAndExit started.  All bin files need to be written by either the game "
					"server, game client, or queue server.",
					0, __FILE__, __LINE__, file);
		}
		printf_timed("DELETING %s\n", file);
		char located[260];
		// The listed names are relative to the data folder, so the writable location is resolved
		// before removal.
		fileLocateWrite(file, located, sizeof(located));
		// Only successful removals count, so the result can be lower than the number of DELETING
		// lines printed.
		if (fileForceRemove(located) == 0)
			deleted++;
	}
	binClearTouchedFiles();
	// Frees just the array; its texts belong to the string pool.
	eaDestroy(&scan.untouched);
	return deleted;
}

