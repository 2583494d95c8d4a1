// Directory trees of absolute paths.
#include <windows.h>

#include "fileutil2.h"

#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "fileWatch.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "stringutil.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "utils.h"
#include "winfiletime.h"


AUTO_MEMBUDGET("EngineMisc");

static inline bool isSlash(char c)
{
	return c == '/' || c == '\\';
}

// FILETIME to seconds since 1970, as the stat calls report it.
static int32_t findTime(const FILETIME *ft)
{
	int32_t t = 0;
	if (!fileTimeToTimeT(ft, &t, 0))
		return 0;
	return statTimeFromUTC(t);
}

// clang-format off
static bool checkAbsolute(const char *dir)
{
	return HK_CHECK(dir && fileIsAbsolutePath(dir), "fileIsAbsolutePath(dir) && \"Only works on absolute paths!  This function is only to be used in utilities, not in the game code, use fileScanAllDataDirs isntead\"", NULL);
}
// clang-format on

// The data-folder scans' lock, before anything scans.
static void fileScanStartupLock(void)
{
	fileScanLockInit();
}
AUTO_RUN(fileScanStartupLock, 430);

// ---- Name lists -----------------------------------------------------------------------------

typedef struct NameListState {
	char ***names;
	int flags;
	int stored;
	int foldersOpened;
	FileScanDirProgress progress;
} NameListState;

static void scanNames(NameListState *state, const char *folder, int depth)
{
	char pattern[1200];
	size_t len = strlen(folder);
	bool slash = len && isSlash(folder[len - 1]);
	if (quick_sprintf(pattern, sizeof(pattern), slash ? "%s*" : "%s/*", folder) < 0)
		return;
	WIN32_FIND_DATAA data;
	int find;
	if (!fwFindFirstFile(&find, pattern, &data))
		return;
	state->foldersOpened++;
	const int flags = state->flags;
	do {
		const char *name = data.cFileName;
		if (!name[0] || name[0] == '.')
			continue;
		if (name[0] == '_' && !(flags & FSD_UNDERSCORED))
			continue;
		if ((flags & FSD_SKIP_HIDDEN) && (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
			continue;
		char path[1200];
		if (quick_sprintf(path, sizeof(path), slash ? "%s%s" : "%s/%s", folder, name) < 0)
			continue;
		bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
		if (isFolder ? (flags & FSD_FOLDERS) : (flags & FSD_FILES)) {
			char stored[1200];
			if (flags & FSD_NAME_NO_EXT)
				getFileNameNoExtNoDirs(stored, sizeof(stored), path);
			else if (flags & FSD_NAME_ONLY)
				getFileNameToBuffer(stored, sizeof(stored), path);
			else
				quick_sprintf(stored, sizeof(stored), "%s", path);
			if (isFolder && (flags & FSD_FOLDER_SLASH))
				fast_strcat_trunc(stored, sizeof(stored), "/");
			state->stored++;
			if (state->progress)
				state->progress(state->stored, state->foldersOpened);
			eaPush(state->names, strdup(stored));
		}
		if (isFolder && depth > 0)
			scanNames(state, path, depth - 1);
	} while (fwFindNextFile(find, &data));
	fwFindClose(find);
}

static char **nameList(const char *folder, int flags, int depth, FileScanDirProgress progress)
{
	char **names = NULL;
	if (!folder)
		return NULL;
	checkAbsolute(folder);
	NameListState state = {&names, flags, 0, 0, progress};
	scanNames(&state, folder, depth);
	return names;
}

char **fileScanDirRecurseFiles(const char *folder)
{
	return nameList(folder, FSD_FILES | FSD_UNDERSCORED, 2147483647, NULL);
}

char **fileScanDirFiles(const char *folder)
{
	return nameList(folder, FSD_FILES | FSD_UNDERSCORED, 0, NULL);
}

char **fileScanDirFilesToDepth(const char *folder, int depth)
{
	return nameList(folder, FSD_FILES | FSD_UNDERSCORED, depth, NULL);
}

char **fileScanDirRecurseNames(const char *folder, int flags)
{
	return nameList(folder, flags, 2147483647, NULL);
}

char **fileScanDirRecurseNamesProgress(const char *folder, int flags, FileScanDirProgress progress)
{
	return nameList(folder, flags, 2147483647, progress);
}

char **fileScanDirNames(const char *folder, int flags)
{
	return nameList(folder, flags, 0, NULL);
}

void fileScanDirFreeNames(char **names)
{
	eaDestroyEx(&names, nullptr);
}

int dirHasFiles(const char *folder)
{
	char **names = fileScanDirRecurseFiles(folder);
	int any = eaSize(&names) > 0;
	fileScanDirFreeNames(names);
	return any;
}

// ---- Callback walks --------------------------------------------------------------------------

static void fillInfo(FileScanInfo *info, const WIN32_FIND_DATAA *data)
{
	memset(info, 0, sizeof(*info));
	info->attrib = data->dwFileAttributes & 0x17;
	info->time_write = findTime(&data->ftLastWriteTime);
	info->size = data->nFileSizeLow;
	info->name[0] = 0;
	fast_strcat_trunc(info->name, sizeof(info->name), data->cFileName);
}

static void recurseEx(const char *folder, FileScanProcessor processor, void *userData)
{
	char pattern[1100];
	if (quick_sprintf(pattern, sizeof(pattern), "%s/*", folder) < 0)
		return;
	WIN32_FIND_DATAA data;
	int find;
	if (!fwFindFirstFile(&find, pattern, &data))
		return;
	do {
		if (data.cFileName[0] == '.')
			continue;
		FileScanInfo info;
		fillInfo(&info, &data);
		int result = processor(folder, &info, userData);
		if ((result & 1) && (info.attrib & 0x10)) {
			char sub[1024];
			if (quick_sprintf(sub, sizeof(sub), "%s/%s", folder, data.cFileName) >= 0)
				recurseEx(sub, processor, userData);
		}
		if (result & 2)
			break;
	} while (fwFindNextFile(find, &data));
	fwFindClose(find);
}

void fileScanDirRecurseEx(const char *folder, FileScanProcessor processor, void *userData)
{
	if (!folder || !processor)
		return;
	checkAbsolute(folder);
	char copy[1024];
	copy[0] = 0;
	fast_strcat_trunc(copy, sizeof(copy), folder);
	recurseEx(copy, processor, userData);
}

static void recurseCtx(const char *pattern, const char *folder, FileScanContext *context)
{
	WIN32_FIND_DATAA data;
	int find;
	if (!fwFindFirstFile(&find, pattern, &data))
		return;
	do {
		if (!strncmp(data.cFileName, "..", 2) || !strcmp(data.cFileName, "."))
			continue;
		FileScanInfo info;
		fillInfo(&info, &data);
		context->folder = folder;
		context->info = &info;
		int result = context->callback(context);
		if ((result & 1) && (info.attrib & 0x10)) {
			char sub[1024], subPattern[1100];
			if (quick_sprintf(sub, sizeof(sub), "%s/%s", folder, data.cFileName) >= 0 &&
				quick_sprintf(subPattern, sizeof(subPattern), "%s/*", sub) >= 0)
				recurseCtx(subPattern, sub, context);
		}
		if (result & 2)
			break;
	} while (fwFindNextFile(find, &data));
	fwFindClose(find);
}

void fileScanDirRecurseCtx(const char *path, FileScanContext *context)
{
	if (!path || !context || !context->callback)
		return;
	char pattern[1100], folder[1024];
	if (fileExistsEx(path, 0) || strchr(path, '*')) {
		quick_sprintf(pattern, sizeof(pattern), "%s", path);
		quick_sprintf(folder, sizeof(folder), "%s", path);
		char *cut = (char *)strFindLastOfChars(folder, "/\\");
		if (cut)
			cut[1] = 0;
		else
			folder[0] = 0;
	} else {
		quick_sprintf(pattern, sizeof(pattern), "%s/*", path);
		quick_sprintf(folder, sizeof(folder), "%s", path);
	}
	recurseCtx(pattern, folder, context);
}

int fileScanPrintCallback(const char *folder, FileScanInfo *info, void *userData)
{
	printf_timed("%s/%s\n", folder, info->name);
	return 1;
}

// ---- Purging and sizes ---------------------------------------------------------------------

static void purgeProgress(int stored, int foldersOpened)
{
	if (stored % 100 == 0)
		printf_timed("Processed %d files, %d folders\n", stored, foldersOpened);
}

// Removes the empty folders of the tree, parents listed first.
static void removeEmptyFolders(const char *folder)
{
	char **dirs = fileScanDirRecurseNames(folder, FSD_FOLDERS | FSD_UNDERSCORED);
	for (int i = 0; i < eaSize(&dirs); i++) {
		printf_timed("About to try to remove directory %s\n", dirs[i]);
		RemoveDirectory_UTF8(dirs[i]); // only an empty folder goes
	}
	fileScanDirFreeNames(dirs);
}

// A file may be deleted when its time lies in the past and more than
// seconds ago.
static bool oldEnough(uint32_t t, uint32_t now, int seconds)
{
	return t < now && (int64_t)(now - t) > (int64_t)seconds;
}

int filePurgeDirectoryByCriteria(const char *folder, PurgeDirectoryCriterion **criteria)
{
	uint32_t now = timeSecondsSince2000();
	printf_timed("About to purge old files from %s\n", folder);
	char **files = fileScanDirRecurseNamesProgress(folder, FSD_FILES | FSD_UNDERSCORED, purgeProgress);
	int count = 0;
	for (int i = 0; i < eaSize(&files); i++) {
		uint32_t t = fileLastChangedSS2000(files[i]);
		pathBackSlashes(files[i]);
		bool match = false;
		for (int c = 0; c < eaSize(&criteria) && !match; c++) {
			const PurgeDirectoryCriterion *crit = criteria[c];
			match = (!crit->NameToMatch || !crit->NameToMatch[0] || strFindNoCase(files[i], crit->NameToMatch)) &&
				oldEnough(t, now, crit->SecondsOld);
		}
		if (match) {
			printf_timed("About to erase %s\n", files[i]);
			DeleteFile_UTF8(files[i]);
			count++;
		}
	}
	fileScanDirFreeNames(files);
	printf_timed("All files erased... will attempte to erase empty directories now\n");
	removeEmptyFolders(folder);
	return count;
}

int filePurgeOldFiles(const char *folder, int seconds, const char *nameToMatch, int filesOnly)
{
	uint32_t now = timeSecondsSince2000();
	char **files = fileScanDirRecurseFiles(folder);
	int count = 0;
	for (int i = 0; i < eaSize(&files); i++) {
		uint32_t t = fileLastChangedSS2000(files[i]);
		if (oldEnough(t, now, seconds) && (!nameToMatch || strFindNoCase(files[i], nameToMatch))) {
			printf_timed("About to erase %s\n", files[i]);
			DeleteFile_UTF8(files[i]);
			count++;
		}
	}
	fileScanDirFreeNames(files);
	if (!filesOnly)
		removeEmptyFolders(folder);
	return count;
}

typedef struct TimedFile {
	uint32_t time;
	const char *path;
} TimedFile;

static int compareTimedFiles(const void *a, const void *b)
{
	uint32_t ta = ((const TimedFile *)a)->time, tb = ((const TimedFile *)b)->time;
	return ta < tb ? -1 : ta > tb ? 1 : 0;
}

void filePurgeAllButNewest(const char *folder, int keep)
{
	printf_timed("About to purge all but the newest %d files from %s\n", keep, folder);
	char **files = fileScanDirFiles(folder);
	int n = eaSize(&files);
	TimedFile *timed = (TimedFile *)hkMalloc(sizeof(TimedFile) * (size_t)(n ? n : 1));
	int count = 0;
	for (int i = 0; i < n; i++) {
		uint32_t t = fileLastChangedSS2000(files[i]);
		if (t)
			timed[count++] = TimedFile{t, files[i]};
	}
	qsort(timed, (size_t)count, sizeof(TimedFile), compareTimedFiles);
	if (count > keep) {
		printf_timed("Found %d files... going to erase %d of them\n", count, count - keep);
		for (int i = 0; i < count - keep; i++)
			DeleteFile_UTF8(timed[i].path);
	}
	hkFree(timed);
	fileScanDirFreeNames(files);
}

typedef struct OldSize {
	uint32_t cutoff;
	const char *name;
	int64_t total;
} OldSize;

static int sumOldFiles(const char *folder, FileScanInfo *info, void *userData)
{
	OldSize *s = (OldSize *)userData;
	if (info->attrib & 0x10)
		return 1;
	if (s->name) {
		char path[1300];
		quick_sprintf(path, sizeof(path), "%s/%s", folder, info->name);
		if (!strFindNoCase(path, s->name))
			return 0;
	}
	if (timeGetSecondsSince2000FromTimeT(info->time_write) < s->cutoff)
		s->total += info->size;
	return 0;
}

int64_t fileSizeOfOldFiles(const char *folder, int seconds, const char *nameToMatch)
{
	OldSize s = {timeSecondsSince2000() - (uint32_t)seconds, nameToMatch, 0};
	fileScanDirRecurseEx(folder, sumOldFiles, &s);
	return s.total;
}

typedef struct Largest {
	const char *suffix;
	int max;
	FileScanInfo **list;
} Largest;

static int collectLargest(const char *folder, FileScanInfo *info, void *userData)
{
	Largest *l = (Largest *)userData;
	if (info->attrib & 0x10)
		return 1;
	if (!strEndsWith(info->name, l->suffix))
		return 0;
	FileScanInfo *copy = (FileScanInfo *)hkMalloc(sizeof(FileScanInfo));
	*copy = *info;
	quick_sprintf(copy->name, sizeof(copy->name), "%s/%s", folder, info->name);
	int n = eaSize(&l->list);
	for (int i = 0; i < n; i++) {
		if (l->list[i]->size < copy->size) {
			eaInsert(&l->list, copy, i, false);
			if (eaSize(&l->list) > l->max)
				hkFree(eaPop(&l->list));
			return 0;
		}
	}
	if (n < l->max)
		eaPush(&l->list, copy);
	else
		hkFree(copy);
	return 0;
}

void fileFindLargestFiles(const char *folder, const char *suffix, int count, char ***out)
{
	Largest l = {suffix ? suffix : "", count, NULL};
	if (count <= 0)
		return;
	fileScanAllDataDirs(folder, collectLargest, &l);
	for (int i = 0; i < eaSize(&l.list); i++)
		eaPush(out, strdup(l.list[i]->name));
	for (int i = 0; i < eaSize(&l.list); i++)
		hkFree(l.list[i]);
	eaDestroy(&l.list);
}

// ---- Macros and junctions ------------------------------------------------------------------

void ReplaceStrings(char *buffer, int size, const char *find, const char *replace, int backslash)
{
	if (!buffer || !find || !find[0] || !replace || !strcmp(find, replace))
		return;
	const int iLookLen = (int)strlen(find), iReplaceLen = (int)strlen(replace);
	const int iWorkStringBufferSize = size;
	int iCount = 0;
	char *at = buffer;
	while ((at = strstr(at, find)) != NULL) {
		// clang-format off
		if (iCount >= 1000) {
			if (!superassertf("iCount < 1000", "Presumed infinite recursion in ReplaceStrings, replacing %s with %s", 0,
					__FILE__, __LINE__, find, replace))
				superassertDebugBreak();
			return;
		}
		const int iWorkLen = (int)strlen(buffer);
		if (!HK_CHECK(iWorkLen + iReplaceLen - iLookLen < iWorkStringBufferSize - 1, "iWorkLen + iReplaceLen - iLookLen < iWorkStringBufferSize - 1", "ReplaceStrings overflow"))
			return;
		// clang-format on
		memmove(at + iReplaceLen, at + iLookLen, strlen(at + iLookLen) + 1);
		memcpy(at, replace, (size_t)iReplaceLen);
		if (backslash)
			for (int i = 0; i < iReplaceLen; i++)
				if (at[i] == '/')
					at[i] = '\\';
		at += iReplaceLen;
		iCount++;
	}
}

typedef struct MacroPair {
	const char *macro;
	const char *value;
} MacroPair;

static int macroPairs(MacroPair *pairs)
{
	int n = 0;
	pairs[n++] = MacroPair{"$SRC$", fileSrcDir()};
	pairs[n++] = MacroPair{"$DATA$", fileDataDir()};
	pairs[n++] = MacroPair{"$TOOLSBIN$", fileToolsBinDir()};
	const char *coreSrc = fileCoreSrcDir();
	if (coreSrc && coreSrc[0]) {
		pairs[n++] = MacroPair{"$CORESRC$", coreSrc};
		pairs[n++] = MacroPair{"$COREDATA$", fileCoreDataDir()};
	}
	pairs[n++] = MacroPair{"$CORETOOLSBIN$", fileCoreToolsBinDir()};
	return n;
}

void fileReplaceMacros(char *buffer, int backslash)
{
	MacroPair pairs[6];
	int n = macroPairs(pairs);
	for (int i = 0; i < n; i++)
		ReplaceStrings(buffer, 1024, pairs[i].macro, pairs[i].value ? pairs[i].value : "", backslash);
}

void fileReplaceMacrosEString(char **estr, int backslash)
{
	MacroPair pairs[6];
	int n = macroPairs(pairs);
	for (int i = 0; i < n; i++) {
		char value[260];
		value[0] = 0;
		fast_strcat_trunc(value, sizeof(value), pairs[i].value ? pairs[i].value : "");
		if (backslash)
			pathBackSlashes(value);
		estrReplaceOccurrences(0, estr, pairs[i].macro, value);
	}
}

static char s_junctionTool[MAX_PATH];

void fileSetJunctionToolPath(const char *path)
{
	s_junctionTool[0] = 0;
	if (path)
		fast_strcat_trunc(s_junctionTool, sizeof(s_junctionTool), path);
}

char *junctionQuery(const char *folder)
{
	char *path = NULL;
	estrCopy2(&path, folder ? folder : "");
	for (char *c = path; *c; c++)
		if (*c == '/')
			*c = '\\';
	estrTrim(&path, NULL);
	while (estrLength(&path) && path[estrLength(&path) - 1] == '\\')
		estrSetSize(&path, estrLength(&path) - 1);
	if (!estrLength(&path)) {
		estrDestroy(&path);
		return NULL;
	}
	char *output = NULL;
	estrCreate(&output);
	const char *args[] = {"-accepteula", path};
	int code = fileRunProgram(s_junctionTool[0] ? s_junctionTool : "junction", args, 2, &output, 10000);
	char *result = NULL;
	if (code < 0) {
		AssertOrAlert("JUNCTION_FAIL", __FILE__, __LINE__, "Couldn't get junction information for %s", path);
	} else {
		const char *at = strFindNoCase(output, "Substitute Name:");
		if (at) {
			char *rest = NULL;
			estrCopy2(&rest, at + strlen("Substitute Name:"));
			estrTrim(&rest, NULL);
			result = strdup(rest);
			estrDestroy(&rest);
		}
	}
	estrDestroy(&output);
	estrDestroy(&path);
	return result;
}

void pathSplitComponents(const char *path, char ***out)
{
	strSplitToEArray(path, "\\/", out, 4 | 8);
	if (eaSize(out) >= 2 && (*out)[0][0] && (*out)[0][1] == ':') {
		char joined[600];
		quick_sprintf(joined, sizeof(joined), "%s\\%s", (*out)[0], (*out)[1]);
		hkFree((*out)[0]);
		hkFree((*out)[1]);
		eaRemove(out, 1);
		(*out)[0] = strdup(joined);
	}
}

void pathJoinComponents(char **components, int first, int count, char **out)
{
	estrClear(out);
	for (int i = first; i < first + count && i < eaSize(&components); i++) {
		if (i > first)
			estrAppend2(out, "\\");
		estrAppend2(out, components[i]);
	}
}

static StashTable s_junctions;

void fileJunctionCacheResetForTest(void)
{
	if (s_junctions) {
		stashTableDestroy(s_junctions);
		s_junctions = NULL;
	}
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9);
const char *GetJunctionNameFromFolderName(const char *folder)
{
	static char *s_unchanged;
	if (!folder || !folder[0] || folder[1] != ':') {
		estrCopy2(&s_unchanged, folder ? folder : "");
		return s_unchanged;
	}
	if (!s_junctions)
		s_junctions = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
	void *cached = NULL;
	if (stashFindPointer(s_junctions, folder, &cached))
		return (const char *)cached;
	char **parts = NULL;
	pathSplitComponents(folder, &parts);
	const int total = eaSize(&parts);
	char *result = NULL;
	for (int n = total; n >= 1 && !result; n--) {
		char *prefix = NULL;
		pathJoinComponents(parts, 0, n, &prefix);
		char *target = junctionQuery(prefix);
		estrDestroy(&prefix);
		if (!target)
			continue;
		estrCopy2(&result, target);
		hkFree(target);
		if (n < total) {
			char *rest = NULL;
			pathJoinComponents(parts, n, total - n, &rest);
			estrAppend2(&result, "\\");
			estrAppend2(&result, rest);
			estrDestroy(&rest);
		}
	}
	eaDestroyEx(&parts, nullptr);
	const char *interned = allocAddString(result ? result : folder);
	estrDestroy(&result);
	stashAddPointer(s_junctions, folder, (void *)interned, true);
	return interned;
}

// ---- Small file operations -------------------------------------------------------------------

FileWrapper *fileOpenWithRetries_dbg(const char *path, const char *mode, int attempts, int pauseMs, const char *file,
	int line)
{
	for (int i = 0; i < attempts; i++) {
		FileWrapper *fw = x_fopen_dbg(path, mode, file, line);
		if (fw)
			return fw;
		if (i + 1 < attempts)
			SLEEP_TIMED((unsigned long)pauseMs);
	}
	return NULL;
}

void filePrependLine(const char *path, const char *text, int keep)
{
	int length = 0;
	char *old = (char *)fileAlloc(path, &length);
	char *kept = NULL;
	const bool existed = old != NULL;
	if (old) {
		estrConcat(&kept, old, (uint32_t)length);
		fileFree(old);
		// Cut just after the keep-th newline (the newline stays).
		int seen = 0;
		for (uint32_t i = 0; keep && i < estrLength(&kept); i++) {
			if (kept[i] == '\n' && ++seen == keep) {
				estrSetSize(&kept, i + 1);
				break;
			}
		}
	}
	FileWrapper *fw = x_fopen(path, "wb");
	if (!fw) {
		estrDestroy(&kept);
		return;
	}
	size_t n = strlen(text);
	x_fwrite(text, 1, n, fw);
	// An existing file keeps its old text behind the new line.
	if (existed && (!n || text[n - 1] != '\n'))
		x_fwrite("\n", 1, 1, fw);
	if (kept && estrLength(&kept))
		x_fwrite(kept, 1, estrLength(&kept), fw);
	x_fclose(fw);
	estrDestroy(&kept);
}

void *fileAllocZipped_dbg(const char *path, int *sizeOut, const char *file, int line)
{
	if (sizeOut)
		*sizeOut = 0;
	FileWrapper *fw = x_fopen(path, "rbz");
	if (!fw)
		return NULL;
	enum { kChunk = 16384 };
	char **chunks = NULL;
	int total = 0, last = 0;
	for (;;) {
		char *chunk = (char *)hkMalloc(kChunk);
		int got = (int)x_fread(chunk, 1, kChunk, fw);
		eaPush(&chunks, chunk);
		total += got;
		last = got;
		if (got < kChunk)
			break;
	}
	x_fclose(fw);
	char *out = NULL;
	if (total) {
		out = (char *)memTrackMalloc((size_t)total, MEMTRACK_BLOCK_ORDINARY, file, line);
		int at = 0;
		for (int i = 0; i < eaSize(&chunks); i++) {
			int n = i + 1 == eaSize(&chunks) ? last : kChunk;
			memcpy(out + at, chunks[i], (size_t)n);
			at += n;
		}
		if (sizeOut)
			*sizeOut = total;
	}
	for (int i = 0; i < eaSize(&chunks); i++)
		hkFree(chunks[i]);
	eaDestroy(&chunks);
	return out;
}

int fileSetTimes(const char *path, int64_t accessTime, int64_t modifyTime)
{
	HANDLE h = CreateFile_UTF8(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
		FILE_FLAG_BACKUP_SEMANTICS, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return -1;
	uint64_t a = (uint64_t)accessTime * 10000000ull + 116444736000000000ull;
	uint64_t m = (uint64_t)modifyTime * 10000000ull + 116444736000000000ull;
	FILETIME fa = {(DWORD)a, (DWORD)(a >> 32)}, fm = {(DWORD)m, (DWORD)(m >> 32)};
	BOOL ok = SetFileTime(h, NULL, &fa, &fm);
	CloseHandle(h);
	return ok ? 0 : -1;
}

void fileBumpModifiedTime(const char *path)
{
	char located[MAX_PATH];
	fileLocateWrite(path, located, sizeof(located));
	struct _stat64 st;
	if (fwStat(located, &st) != 0)
		return;
	const int oldMode = st.st_mode & 0x180;
	_chmod_UTF8(located, 0x180);
	fileSetTimes(located, st.st_mtime + 100, st.st_mtime + 100);
	_chmod_UTF8(located, oldMode);
}

