// Data directories and path resolution: the ordered list of data folders
// (overrides, discovery file, upward search, defaults, Core, siblings), the
// folders derived from the game folder, and the locators that turn a
// data-relative name into a place to read or write. Declared in file.h; this
// file sits above the folder cache, the command line and the string pool,
// which file.cpp stays below.
#include "file.h"

#include <string.h>
#include <windows.h>

#include "DirMonitor.h"
#include "FolderCache.h"
#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "fileWatch.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "filewrapper.h"
#include "hogg.h"
#include "loadprint.h"
#include "locks.h"
#include "memtrack.h"
#include "piglib.h"
#include "quickprintf.h"
#include "sharedmemory.h"
#include "stringcache.h"
#include "superassert.h"
#include "sysutil.h"
#include "timing.h"
#include "tivvoDLL.h"
#include "trivia.h"
#include "utf8wrappers.h"
#include "winutil.h"

#ifndef CSIDL_APPDATA
// Builds the ordered list of data folders and derives the other folders of the installation from
// it. The first call of fileDataDir loads the list under s_loadLock: overrides, or else the
// discovery file, or else defaults, then the Core folder and the siblings, and after that the
// folder cache made from the list. The list and its kinds are two parallel arrays that must grow
// and shrink together. Folders derived from the primary directory are computed on first use and
// kept in static buffers, where an empty string means not computed yet.
#define CSIDL_APPDATA 0x001a // the roaming application-data folder
#endif

// ---- Small helpers ----------------------------------------------------------------

static void copyBounded(char *dst, int size, const char *src)
{
	if (!dst || size <= 0)
		return;
	size_t n = src ? strlen(src) : 0;
	if ((int)n >= size)
		n = (size_t)size - 1;
	// memmove allows src to lie inside dst. A null src gives an empty string.
	if (n)
		memmove(dst, src, n);
	dst[n] = 0;
}

static int pathStat(const char *path, struct _stat64 *st)
{
	return fwStat(path, st);
}

// True for folders as well as files, since only the success of the stat counts.
static int pathExists(const char *path)
{
	struct _stat64 st;
	return pathStat(path, &st) == 0;
}

// Removes trailing characters of set, never the first character.
static void trimTrailing(char *s, const char *set)
{
	// With the set "/ \t", "c:/data/ " becomes "c:/data", but "c:/" becomes "c:", so a caller who
	// means a drive root must put the slash back.
	size_t n = strlen(s);
	while (n > 1 && strchr(set, s[n - 1]))
		s[--n] = 0;
}

// Cuts at the last '/' (a path without one stays whole).
static void cutAtLastSlash(char *s)
{
	char *p = strrchr(s, '/');
	if (p)
		*p = 0;
}

// Replaces the first case-insensitive occurrence of from by to (bounded).
static void replaceFirstNoCase(char *s, int size, const char *from, const char *to)
{
	char *p = strFindNoCase(s, from);
	if (!p)
		return;
	// The tail is saved before the cut, because a longer replacement would overwrite it.
	// "c:/Core/data/" with "/data/" to "/src/" is cut to "c:/Core" and rebuilt as "c:/Core/src/".
	char tmp[520];
	copyBounded(tmp, sizeof(tmp), p + strlen(from));
	*p = 0;
	int used = (int)strlen(s);
	copyBounded(s + used, size - used, to);
	used = (int)strlen(s);
	copyBounded(s + used, size - used, tmp);
}

// ---- The list -----------------------------------------------------------------------

static char **s_dataDirs;        // pooled, forward slashes, no trailing '/'
// Entry i labels folder i of s_dataDirs, so each push or resize of one must be matched in the
// other.
static const char **s_dataKinds; // static labels or null
static const char *s_primaryDir;
// While this holds anything, the load takes these folders and does not read the discovery file.
static char **gameDataDirOverrides;
// Set once the folders are listed, which is before the folder cache is built; it does not mean
// that the cache is ready.
static int loadedGameDataDirs;
static int s_loadCalledOnce;
static char **s_siblingNames;
static const char **s_siblingKinds;
// With both s_mdlOn and s_mdlOff zero the command line has not settled the question, and the next
// load asks it again.
static int s_mdlOn, s_mdlOff, s_mdlSecond;
static void (*s_mdlInit)(void); // loads the layout (its module puts it in)
int gMasterDiskLayoutInited;
static char s_coreDataDir[260];
static int s_coreDataDirDone;

int fileAddDataDir(const char *dir, int makePrimary, const char *kind)
{
	if (!dir)
		return 0;
	// "./" and "./data" are taken without a check, so the defaults always leave something in the
	// list. "./piggs" and "./localdata" may be absent without a message.
	if (strcmp(dir, "./") != 0 && strcmp(dir, "./data") != 0 && !dirExists(dir)) {
		if (strcmp(dir, "./piggs") != 0 && strcmp(dir, "./localdata") != 0)
			printf_timed("Failed to add GameDataDir: %s (it does not exist or could not be accessed)\n", dir);
		return 0;
	}
	char buf[260];
	copyBounded(buf, sizeof(buf), dir);
	pathForwardSlashes(buf);
	size_t n = strlen(buf);
	// "./" is stored as ".". Paths built later add their own '/' after the folder.
	if (n && buf[n - 1] == '/')
		buf[n - 1] = 0;
	const char *pooled = allocAddFilename(buf);
	eaPush(&s_dataDirs, (char *)pooled);
	eaPush((char ***)&s_dataKinds, (char *)kind);
	// The last folder added with makePrimary wins.
	if (makePrimary)
		s_primaryDir = pooled;
	return 1;
}

// Hands out the live array itself. Whoever adds or removes entries through it must keep the kinds
// in step.
char ***fileGetDataDirs(void)
{
	return &s_dataDirs;
}

const char *fileGetDataDirKind(int index)
{
	if (index < 0 || index >= eaSize(&s_dataKinds))
		return NULL;
	return s_dataKinds[index];
}

int fileDataDirsLoaded(void)
{
	return loadedGameDataDirs;
}

// Returns the previous state so that the caller can put it back. While the guard is set,
// fileDataDir starts no load and answers with the current primary folder, or "./data" when there
// is none.
int fileDataDirsSetLoadGuard(int loaded)
{
	int was = loadedGameDataDirs;
	loadedGameDataDirs = loaded;
	return was;
}

void fileAddSiblingDataDir(const char *name, const char *kind)
{
	if (!name)
		return;
	// The name is appended to the game folder, so a drive path such as "c:/x" cannot be a sibling.
	assertmsg(!(name[0] && name[1] == ':'), "No one character path names allowed");
	eaPush(&s_siblingNames, (char *)allocAddFilename(name));
	eaPush((char ***)&s_siblingKinds, (char *)kind);
}

void fileAddGameDataDirOverride(const char *dir)
{
	if (dir)
		eaPush(&gameDataDirOverrides, (char *)allocAddFilename(dir));
}

void fileSetMasterDiskLayoutInit(void (*init)(void))
{
	s_mdlInit = init;
}

void fileMasterDiskLayoutOptions(int *on, int *second)
{
	if (on)
		*on = s_mdlOn;
	if (second)
		*second = s_mdlSecond;
}

// ---- Tool switches ------------------------------------------------------------------

void fileSetAllPathsAbsolute(int on)
{
	// With this flag on, fileLoadDataDirFolderCaches registers none of the data folders with the
	// cache.
	fileSetAllPathsAbsoluteFlag(on);
	gbFolderCacheModeChosen = 1;
}

void fileDisableGameDataDirSearch(void)
{
	fileSetGameDataDirSearchDisabledFlag(1);
	gbFolderCacheModeChosen = 1;
}

// ---- Platform ---------------------------------------------------------------------

// ---- Automatic search -------------------------------------------------------------

extern "C" uint8_t g_fileFixData;

// A root R holds both R/data and R/tools.
static int fileTryAutoDataDirRoot(const char *root)
{
	char data[280], tools[280], other[280];
	quick_sprintf(data, sizeof(data), "%s/data", root);
	quick_sprintf(tools, sizeof(tools), "%s/tools", root);
	// Both folders are required, so a directory that merely contains a folder called data is not
	// taken for a root.
	if (!dirExists(data) || !dirExists(tools))
		return 0;
	if (getVerboseLevel())
		printf_timed("AutoDataDir: Found relative data folder %s/data\n", root);
	quick_sprintf(other, sizeof(other), "%s/localdata", root);
	if (dirExists(other))
		fileAddDataDir(other, 0, "localdata");
	quick_sprintf(other, sizeof(other), "%s/serverdata", root);
	if (dirExists(other))
		fileAddDataDir(other, 0, "localdata");
	const char *platform = filePlatformNameOrDefault();
	if (platform) {
		quick_sprintf(other, sizeof(other), "%s/platformData/%s", root, platform);
		if (dirExists(other))
			fileAddDataDir(other, 0, "platformData");
	}
	// The data folder goes to the overrides, which the load adds after the companions listed above
	// and so makes the primary. A search that succeeds must start with no overrides.
	assert(eaSize(&gameDataDirOverrides) == 0);
	eaPush(&gameDataDirOverrides, (char *)allocAddFilename(data));
	return 1;
}

// Walks from start towards the drive, testing each folder as a root. "d:/work" is tested, then
// "d:", and the walk ends when no slash is left.
int fileFindDataDirFrom(const char *start)
{
	char path[260];
	copyBounded(path, sizeof(path), start);
	pathForwardSlashes(path);
	for (;;) {
		if (fileTryAutoDataDirRoot(path))
			return 1;
		size_t n = strlen(path);
		// A folder ending in "/bin" also suggests roots elsewhere. "d:/work/src/Night/bin" tries
		// "d:/Night", then "d:/work/Night", then "c:/Night". The suffix "fix" is appended to each
		// when g_fileFixData is set or the path contains "fix".
		if (n >= 4 && !fast_stricmp(path + n - 4, "/bin")) {
			path[n - 4] = 0;
			const char *last = strrchr(path, '/');
			const char *name = last ? last + 1 : path;
			const char *suffix = g_fileFixData || strFindNoCase(path, "fix") ? "fix" : "";
			char cand[280];
			int found = 0;
			quick_sprintf(cand, sizeof(cand), "%c:/%s%s", path[0], name, suffix);
			found = fileTryAutoDataDirRoot(cand);
			if (!found && last) {
				// The path without its last two components.
				char up[260];
				copyBounded(up, sizeof(up), path);
				char *s1 = strrchr(up, '/');
				if (s1) {
					*s1 = 0;
					char *s2 = strrchr(up, '/');
					if (s2) {
						*s2 = 0;
						quick_sprintf(cand, sizeof(cand), "%s/%s%s", up, name, suffix);
						found = fileTryAutoDataDirRoot(cand);
					}
				}
			}
			if (!found) {
				quick_sprintf(cand, sizeof(cand), "c:/%s%s", name, suffix);
				found = fileTryAutoDataDirRoot(cand);
			}
			// Here path still lacks its "/bin", so for "d:/work/src/Night" the folder tested is
			// "d:/work/src/data".
			if (found) {
				char parent[280];
				copyBounded(parent, sizeof(parent), path);
				cutAtLastSlash(parent);
				size_t pn = strlen(parent);
				copyBounded(parent + pn, (int)(sizeof(parent) - pn), "/data");
				if (dirExists(parent))
					fileAddDataDir(parent, 1, NULL);
				return 1;
			}
			// Puts back what was cut for the candidates, so that the walk goes on from the folder
			// it stood at. The 5 bytes include the terminator.
			memcpy(path + n - 4, "/bin", 5);
		}
		char *slash = strrchr(path, '/');
		if (!slash)
			return 0;
		*slash = 0;
	}
}

void fileAutoDataDir(int allowCwd)
{
	if (!isDevelopmentMode() || fileGameDataDirSearchDisabled())
		return;
	char cwd[260];
	fileGetcwd(cwd, sizeof(cwd));
	size_t n = strlen(cwd);
	// True for "c:/". In a drive root the discovery file does not stop the search; in any other
	// folder it does, and the load reads it.
	int rootOfDrive = n >= 2 && cwd[n - 1] == '/' && cwd[n - 2] == ':';
	if (fileExistsEx("./gamedatadir.txt", 0) && !rootOfDrive) {
		if (getVerboseLevel())
			printf_timed("AutoDataDir: Using ./gamedatadir.txt in current folder\n");
		return;
	}
	if (allowCwd && fileFindDataDirFrom(cwd))
		return;
	// The executable's path is tried second, after the working directory, when that was allowed
	// and gave nothing.
	if (fileFindDataDirFrom(getExecutableName()))
		return;
	if (getVerboseLevel())
		printf_timed("Could not find appropriate game data dir");
}

// ---- Discovery file -----------------------------------------------------------------

static int fileReadDiscoveryFile(void)
{
	FileWrapper *f = x_fopen("./gamedatadir.txt", "rt~");
	if (!f)
		f = x_fopen("c:/gamedatadir.txt", "rt~");
	if (!f)
		return 0;
	int added = 0, coreLocalSeen = 0;
	char line[1024];
	while (x_fgets(line, sizeof(line), f)) {
		if (line[0] == '#' || line[0] == '\n' || strlen(line) == 1)
			continue;
		size_t n = strlen(line);
		while (n && (line[n - 1] == '\r' || line[n - 1] == '\n'))
			line[--n] = 0;
		// Lines with fewer than two characters are ignored, so a lone "." adds nothing.
		if (n < 2)
			continue;
		pathForwardSlashes(line);
		trimTrailing(line, "/ \t");
		int core = strFindNoCase(line, "Core") != NULL;
		// This makes the order of lines matter: once a Core localdata line has been read, the Core
		// folders after it may become primary.
		if (core && strFindNoCase(line, "localdata"))
			coreLocalSeen = 1;
		const char *kind = core ? "core" : "data";
		int primary;
		// With "c:/Night/data" followed by "c:/Core/data", both existing, the first becomes
		// primary and the second does not replace it. A network path starting with "//" becomes
		// primary only while there is none.
		if (core && !coreLocalSeen && eaSize(&s_dataDirs) > 0)
			primary = 0;
		else
			primary = !(line[0] == '/' && line[1] == '/' && s_primaryDir);
		// One folder added is enough for success. If none was, the load falls back to "./".
		added |= fileAddDataDir(line, primary, kind);
	}
	x_fclose(f);
	return added;
}

// ---- Core data directory ------------------------------------------------------------

static const char *fileCoreDataDirCompute(void)
{
	if (isProductionMode())
		return NULL;
	if (s_coreDataDirDone)
		return s_coreDataDir[0] ? s_coreDataDir : NULL;
	// Marked done before the work, so a search that finds nothing is not repeated either.
	s_coreDataDirDone = 1;
	s_coreDataDir[0] = 0;
	int found = 0;
	for (int i = 0; i < eaSize(&s_dataDirs); i++) {
		// A Core folder already in the list settles the answer without asking for branches. There
		// must be at most one.
		const char *d = s_dataDirs[i];
		if (strEndsWith(d, "Core/data") || strEndsWith(d, "/CoreData")) {
			assert(!found);
			found = 1;
			copyBounded(s_coreDataDir, sizeof(s_coreDataDir), d);
		}
	}
	if (!found && s_primaryDir) {
		int branch = tivvoDLLQueryBranchNumber(s_primaryDir);
		triviaPrintf("TivvoBranchNumber", "%d", branch);
		char nocore[300];
		quick_sprintf(nocore, sizeof(nocore), "%s/piggs/no_core.txt", s_primaryDir);
		// The file piggs/no_core.txt under the primary folder switches the search off, and the
		// result is null.
		if (pathExists(nocore)) {
			triviaPrintf("TivvoCoreBranchNumber", "N/A");
		} else {
			int core = tivvoDLLQueryCoreBranchNumForDir(s_primaryDir);
			triviaPrintf("TivvoCoreBranchNumber", "%d", core);
			// For "c:/Night/data", parent is "c:/Night" and grand is "c:", so the candidates are
			// "c:/Core/data" (a), "c:/NightCore/data" (b) and "c:/Night/CoreData" (d).
			char parent[260], grand[260], a[300], b[300], d[300];
			copyBounded(parent, sizeof(parent), s_primaryDir);
			cutAtLastSlash(parent);
			copyBounded(grand, sizeof(grand), parent);
			cutAtLastSlash(grand);
			quick_sprintf(a, sizeof(a), "%s/Core/data", grand);
			quick_sprintf(b, sizeof(b), "%sCore/data", parent);
			quick_sprintf(d, sizeof(d), "%s/CoreData", parent);
			// A candidate must exist and normally be on the wanted branch. A primary path
			// containing "fix/" prefers b; otherwise the order is a, b, d. When core is -2, a is
			// accepted without a branch query. The last fallback, which only asks for existence,
			// is reached when core is -2 or the DLL is not enabled.
			int hasA = dirExists(a), hasB = dirExists(b), hasD = dirExists(d);
			const char *pick = NULL;
			if (strFindNoCase(s_primaryDir, "fix/") && hasB && tivvoDLLQueryBranchNumber(b) == core)
				pick = b;
			else if (hasA && (core == -2 || tivvoDLLQueryBranchNumber(a) == core))
				pick = a;
			else if (hasB && tivvoDLLQueryBranchNumber(b) == core)
				pick = b;
			else if (hasD && tivvoDLLQueryBranchNumber(d) == core)
				pick = d;
			else if (core != -2 && tivvoDLLIsEnabled()) {
				if (isDevelopmentMode() && !fileAllPathsAbsolute())
					FatalErrorf("Could not find appropriate Core data folder!  One of\n \"%s\" or\n \"%s\" or\n "
								"\"%s\" \nneeds to be on branch #%d\nPlease run the appropriate branch setup "
								"script in /tools/Branches.",
						a, d, b, core);
			} else
				pick = hasD ? d : hasB ? b : hasA ? a : NULL;
			if (pick)
				copyBounded(s_coreDataDir, sizeof(s_coreDataDir), pick);
		}
	}
	pathForwardSlashes(s_coreDataDir);
	return s_coreDataDir[0] ? s_coreDataDir : NULL;
}

const char *fileCoreDataDir(void)
{
	return fileCoreDataDirCompute();
}

static void fileAddCoreDataDir(void)
{
	// A listed path that contains "Core" already stands for the Core folder, so a second one is
	// not added.
	for (int i = 0; i < eaSize(&s_dataDirs); i++)
		if (strFindNoCase(s_dataDirs[i], "Core"))
			return;
	const char *core = fileCoreDataDir();
	if (core && core[0])
		fileAddDataDir(core, 0, "Core");
}

// ---- Loading ------------------------------------------------------------------------

void fileLoadDataDirFolderCaches(void)
{
	// A reload registers the directories with a new cache.
	if (folder_cache && FolderCacheGetNumGameDataDirs(folder_cache))
		FolderCacheDestroy(folder_cache);
	if (!folder_cache)
		folder_cache = FolderCacheCreate();
	if (!fileAllPathsAbsolute()) {
		int count = eaSize(&s_dataDirs);
		const char *core = fileCoreDataDir();
		// Locations run against the list: of three folders the last gets location 0 and the first
		// gets 2. PrintDataDirs counts the same way.
		for (int i = count - 1; i >= 0; i--)
			FolderCacheAddFolder(folder_cache, s_dataDirs[i], count - 1 - i, s_dataKinds[i],
				core && !fast_stricmp(s_dataDirs[i], core));
	}
	if (FolderCacheGetMode() != FOLDER_CACHE_MODE_FS_ONLY) {
		printf_timed("Loading hoggs...");
		FolderCacheLoadPigs(folder_cache);
		printf_timed(" done (%d hoggs)\n", FolderCacheNumPigs(folder_cache));
	}
}

// ---- The shared folder cache ------------------------------------------------------------

// The block: the primary directory's address (4 bytes, 0 when the creator
// could not copy its cache), then the folder cache's shared image.
static SharedMemoryHandle *s_sharedFolderCacheBlock;

static uint32_t blockWord(const char *data)
{
	uint32_t w;
	// Copied bytewise, so the block needs no particular alignment for the word.
	memcpy(&w, data, 4);
	return w;
}

// The archives the shared nodes name by index (location -1 - i), mounted in
// this process: the same archives in the same order, or the copy is of no use.
static int sharedArchivesMatch(const FolderCache *image)
{
	int n = PigSetGetNumPigs();
	if (n < 0)
		n = 0;
	// Nodes name archives by index, so equal counts come first; they also keep i inside
	// image->piggs in the loop below.
	if (n != image->num_piggs)
		return 0;
	for (int i = 0; i < n; i++) {
		const char *path = hogFileGetArchiveFileName(PigSetGetHogFile(i));
		const char *name = image->piggs[i];
		size_t len = path ? strlen(path) : 0;
		// The image stores each archive path with a ':' behind it: "c:/g/a.hogg:" matches the
		// mounted "c:/g/a.hogg".
		if (!path || !name || fast_strnicmp(name, path, len) || strcmp(name + len, ":"))
			return 0;
	}
	return 1;
}

// Returns 1 when folder_cache is set up, shared or private, and 0 when the caller must load its
// own. The first process to ask loads normally and publishes a copy; the later ones attach to it.
int fileUseSharedFolderCache(void)
{
	GlobalType type = GetAppGlobalType();
	if ((int)type < 0 || (int)type >= GLOBALTYPE_MAXTYPES)
		type = (GlobalType)0;
	char name[128];
	quick_sprintf(name, sizeof(name), "%sSharedFolderCache", GlobalTypeToName(type));
	SharedMemoryHandle *handle = NULL;
	SharedMemoryAcquireResult r = sharedMemoryAcquire(&handle, name);
	if (r == SMAR_FirstCaller) {
		fileLoadDataDirFolderCaches();
		FolderCache *source = folder_cache;
		// The shared tree is never updated: no directory is watched.
		for (int v = 0; source && v < FOLDER_CACHE_MAX_LOCATIONS; v++)
			if (source->gamedatadirs[v])
				dirMonRemoveDirectory(FolderCacheGetDirMonitor(), source->gamedatadirs[v]);
		const char *primary = s_primaryDir;
		// The primary path's text must be in shared memory too, since the others will follow its
		// address. Space is added only when it is not there already.
		size_t extra = primary && !sharedMemoryIsPointerShared(primary) ? strlen(primary) + 1 : 0;
		char *data = (char *)sharedMemorySetSize(handle, 4 + FolderCacheGetMemorySize(source) + extra);
		if (!data) {
			// Shared memory is off now; this process keeps its own cache.
			sharedMemoryRelease(handle);
			return 1;
		}
		// Reserves the first word, so that the copy lands at data + 4, where the other processes
		// look for it.
		sharedMemorySetUsed(handle, 4);
		FolderCache *copy = FolderCacheCopyToSharedMemory(source, handle);
		if (copy) {
			if (extra) {
				char *text = (char *)sharedMemoryAlloc(handle, extra);
				memcpy(text, primary, extra);
				primary = text;
			}
			// The others find the record right behind the first word.
			uint32_t word = (uint32_t)(uintptr_t)primary;
			// The address is stored as a plain 32-bit number and used as a pointer by the others,
			// so the block must lie at the same address in every process. The word is written only
			// when the copy sits where they expect it.
			if (HK_CHECK((char *)copy == data + 4, "(char *)copy == data + 4", NULL))
				memcpy(data, &word, 4);
			FolderCacheDestroy(source);
		}
		// Locking comes after all the writes, because the block cannot be written from then on.
		sharedMemoryLock(handle);
		s_sharedFolderCacheBlock = handle;
		if (copy) {
			// The block is read-only now: this process reads it as the others do.
			folder_cache = FolderCacheAttachShared(copy);
			s_primaryDir = primary;
		}
		return 1;
	}
	if (r != SMAR_DataAcquired) {
		sharedMemoryRelease(handle);
		return 0;
	}
	const char *data = (const char *)sharedMemoryGetDataPtr(handle);
	// clang-format off
	if (!HK_CHECK(!folder_cache, "!folder_cache", NULL) || !data || sharedMemoryGetSize(handle) < 4 + sizeof(FolderCache) || !blockWord(data)) {
		sharedMemoryRelease(handle);
		return 0;
	}
	// clang-format on
	if (!sharedArchivesMatch((const FolderCache *)(data + 4))) {
		sharedMemoryRelease(handle);
		return 0;
	}
	// The globals are changed only after every check has passed, so a refused block leaves this
	// process free to load its own cache.
	s_sharedFolderCacheBlock = handle;
	s_primaryDir = (const char *)(uintptr_t)blockWord(data);
	loadedGameDataDirs = 1;
	folder_cache = FolderCacheAttachShared((const FolderCache *)(data + 4));
	return 1;
}

static int s_dirListingPrinted;

static void filePrintDirListingOnce(void)
{
	if (s_dirListingPrinted || FolderCacheGetMode() == FOLDER_CACHE_MODE_FS_ONLY)
		return;
	s_dirListingPrinted = 1;
	PrintDataDirs();
}

// The first question for a data folder loads them from whichever thread asks
// (the log writer's thread asks for the log folder): one thread loads, and
// the others asking before the folders are listed wait for it. The loading
// thread's own questions during the load pass (the section is recursive,
// and the folders count as loaded once listed, before the cache is built).
static LazyCriticalSection s_loadLock;

static int fileLoadDataDirsLocked(int reload);

int fileLoadDataDirs(int reload)
{
	// fileDataDir already holds this section when it calls here, which works because the section
	// is recursive.
	lazyCsEnter(&s_loadLock);
	int result = fileLoadDataDirsLocked(reload);
	lazyCsLeave(&s_loadLock);
	return result;
}

static int fileLoadDataDirsLocked(int reload)
{
	if (!s_mdlOn && !s_mdlOff) {
		char value[8];
		// "0" turns the layout off, and any other value turns it on; a value starting with '2'
		// sets s_mdlSecond as well.
		if (cmdLineGetOptionValue("MasterDiskLayout", value, sizeof(value))) {
			if (value[0] == '0')
				s_mdlOff = 1;
			else {
				s_mdlOn = 1;
				if (value[0] == '2')
					s_mdlSecond = 1;
			}
		}
	}
	char cwd[260];
	fileGetcwd(cwd, sizeof(cwd));
	if (!s_loadCalledOnce) {
		// Set before the search, because a file question asked by the search may lead back here
		// through fileDataDir. If such an inner load has completed, the check below ends this one.
		s_loadCalledOnce = 1;
		if (eaSize(&gameDataDirOverrides) == 0)
			fileAutoDataDir(1);
		if (loadedGameDataDirs) {
			filePrintDirListingOnce();
			return 0;
		}
	}
	// A reload starts with an empty list but keeps the overrides, so it adds them again. The
	// strings are pooled and are not freed here.
	if (reload) {
		eaSetSize(&s_dataDirs, 0);
		eaSetSize((char ***)&s_dataKinds, 0);
		s_primaryDir = NULL;
	}
	int overrides = eaSize(&gameDataDirOverrides);
	if (overrides) {
		for (int i = 0; i < overrides; i++) {
			char buf[1024];
			copyBounded(buf, sizeof(buf), gameDataDirOverrides[i]);
			pathForwardSlashes(buf);
			trimTrailing(buf, "/ \t");
			size_t n = strlen(buf);
			// Trimming turned "c:/" into "c:", which names the current folder of that drive; the
			// slash is put back so that the existence check sees the root.
			if (n && buf[n - 1] == ':' && n + 1 < sizeof(buf)) {
				buf[n] = '/';
				buf[n + 1] = 0;
			}
			// Each override is added as primary, so the last one that exists stays primary. The
			// last one given carries the label "data".
			fileAddDataDir(buf, 1, i == overrides - 1 ? "data" : "override");
		}
	} else if (isDevelopmentMode() && !fileGameDataDirSearchDisabled()) {
		if (!fileReadDiscoveryFile())
			fileAddDataDir("./", 1, "data");
	}
	// Nothing usable was listed. "./data" is accepted even when it does not exist, so the list is
	// not empty after this.
	if (eaSize(&s_dataDirs) == 0) {
		fileAddDataDir("./localdata", 0, "localdata");
		if (filePlatformNameOrDefault())
			fileAddDataDir("./platformData", 0, "platformData");
		fileAddDataDir("./data", 1, "data");
	}
	// Any one of these archives in any listed folder is taken as the Core data, and the search for
	// a Core folder is skipped.
	if (!s_mdlOn && !fileGameDataDirSearchDisabled()) {
		static const char *const coreHoggs[] = {"piggs/core.hogg", "piggs/coreData.hogg", "piggs/coreXboxCoreData.hogg"};
		int hasCoreHogg = 0;
		for (int i = eaSize(&s_dataDirs) - 1; i >= 0 && !hasCoreHogg; i--) {
			for (int k = 0; k < 3 && !hasCoreHogg; k++) {
				char p[300];
				quick_sprintf(p, sizeof(p), "%s/%s", s_dataDirs[i], coreHoggs[k]);
				hasCoreHogg = pathExists(p);
			}
		}
		if (hasCoreHogg)
			printf_timed("Skipping looking for Core folder: found a Core hogg in primary data dir.\n");
		else
			fileAddCoreDataDir();
	}
	// Must be set before the siblings are added: fileMakeDataDirSiblingPath calls fileDataDir,
	// which would otherwise start the load again.
	loadedGameDataDirs = 1;
	for (int i = 0; i < eaSize(&s_siblingNames); i++) {
		char path[260];
		fileMakeDataDirSiblingPath(s_siblingNames[i], path, sizeof(path));
		// Siblings go straight into the list, without the existence check of fileAddDataDir, and
		// do not become primary.
		eaPush(&s_dataDirs, (char *)allocAddFilename(path));
		eaPush((char ***)&s_dataKinds, (char *)s_siblingKinds[i]);
	}
	if (s_mdlOn) {
		if (s_mdlInit)
			s_mdlInit();
		// A layout that could not be loaded leaves the file system to start
		// without it.
		if (gMasterDiskLayoutInited)
			return 0;
	}
	// The shared cache is tried only by a test client in production mode whose string cache is
	// shared. If any of these conditions fails, or the shared block is refused, the process builds
	// its own.
	if (!(GetAppGlobalType() == GLOBALTYPE_TESTCLIENT && isProductionMode() && stringCacheIsShared() &&
		    fileUseSharedFolderCache()))
		fileLoadDataDirFolderCaches();
	fileWrapperInitLock();
	assertmsg(fileAutoRunWorking(),
		"AUTORUN is not working. This probably means that you need to call DO_AUTO_RUNS at application startup, or "
		"that StructParser is not turned on for the current project. Please turn it on. See confluence for details.");
	filePrintDirListingOnce();
	return 0;
}

const char *fileDataDir(void)
{
	if (!loadedGameDataDirs) {
		lazyCsEnter(&s_loadLock);
		// Tested again under the lock, because another thread may have finished the load while
		// this one waited.
		if (!loadedGameDataDirs)
			fileLoadDataDirs(0);
		lazyCsLeave(&s_loadLock);
	}
	return s_primaryDir ? s_primaryDir : "./data";
}

void fileEnsureInitialized(void)
{
	fileDataDir();
	hearthkitAutoRunStep7();
}

void fileLoadDataDirsWithAutoDetect(void)
{
	// Must run before anything has loaded the folders. An override found by the search here keeps
	// fileLoadDataDirs from searching a second time.
	assert(!loadedGameDataDirs);
	fileAutoDataDir(1);
	fileLoadDataDirs(0);
	if (!errorGetPrintOnlyMode())
		printf_timed("Using game data dir: %s\n", fileDataDir());
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9);
void PrintDataDirs(void)
{
	if (!folder_cache)
		return;
	printf_timed("Folders:\n");
	int count = eaSize(&s_dataDirs);
	// Counting down from the highest location prints the folders in list order.
	for (int loc = count - 1; loc >= 0; loc--) {
		const char *kind = NULL;
		const char *path = FolderCacheGetDirPath(folder_cache, loc, &kind);
		if (path)
			printf_timed("%s %s\n", path, kind ? kind : "NONE");
	}
	printf_timed("Piggs:\n");
}

// ---- Derived folders ----------------------------------------------------------------

char *fileMakeDataDirSiblingPath(const char *name, char *buf, int size)
{
	// For the primary folder "c:/Night/data" the name "logs" gives "c:/Night/logs". The call has a
	// side effect on the disk through makeDirectoryTree, so it is more than string work.
	char tmp[520];
	copyBounded(tmp, sizeof(tmp), fileDataDir());
	cutAtLastSlash(tmp);
	size_t n = strlen(tmp);
	quick_sprintf(tmp + n, (int)(sizeof(tmp) - n), "/%s", name ? name : "");
	pathForwardSlashes(tmp);
	makeDirectoryTree(tmp);
	copyBounded(buf, size, tmp);
	return buf;
}

int fileMakeDataDirSiblingDir(int create, const char *name, char *buf, int size)
{
	fileMakeDataDirSiblingPath(name, buf, size);
	if (create) {
		// foo.txt is not written. It only makes the wanted folder a parent within the path handed
		// to makeDirectoryTree.
		char foo[300];
		quick_sprintf(foo, sizeof(foo), "%s/foo.txt", buf);
		makeDirectoryTree(foo);
	}
	return dirExists(buf);
}

// Every cached getter keeps its result here; the test reset clears them.
static char s_gameDir[260], s_tempDir[200], s_logDir[200], s_srcDir[200], s_demoDir[200], s_localDataDir[200],
	s_toolsBinDir[200], s_toolsDir[200], s_toolsBinDirFromCwd[260], s_coreBinDir[260], s_platformDataRoot[260],
	s_platformSrcRoot[260], s_platformDataDir[260], s_platformSrcDir[260], s_coreSrcDir[260], s_coreToolsBinDir[260],
	s_sharedToolsBinDir[260], s_cacheDir[200];
// The buffer of a new cached getter must be added here, or its old path would survive into the
// next test.
static char *const s_derivedCaches[] = {s_gameDir, s_tempDir, s_logDir, s_srcDir, s_demoDir, s_localDataDir,
	s_toolsBinDir, s_toolsDir, s_toolsBinDirFromCwd, s_coreBinDir, s_platformDataRoot, s_platformSrcRoot,
	s_platformDataDir, s_platformSrcDir, s_coreSrcDir, s_coreToolsBinDir, s_sharedToolsBinDir, s_cacheDir};

static const char *siblingCached(char *cache, int size, const char *name)
{
	if (!cache[0])
		fileMakeDataDirSiblingPath(name, cache, size);
	return cache;
}

static void exeDir(char *buf, int size)
{
	copyBounded(buf, size, getExecutableName());
	pathForwardSlashes(buf);
	cutAtLastSlash(buf);
}

const char *fileGameDir(void)
{
	if (!s_gameDir[0]) {
		copyBounded(s_gameDir, sizeof(s_gameDir), fileDataDir());
		cutAtLastSlash(s_gameDir);
	}
	return s_gameDir;
}

const char *fileTempDir(void) { return siblingCached(s_tempDir, sizeof(s_tempDir), "tmp"); }
const char *fileLogDir(void) { return siblingCached(s_logDir, sizeof(s_logDir), "logs"); }
const char *fileSrcDir(void) { return siblingCached(s_srcDir, sizeof(s_srcDir), "src"); }

const char *fileLocalDataDir(void)
{
	if (!s_localDataDir[0]) {
		// Makes sure the list is loaded before it is searched. The search runs from the end, so
		// the last matching folder wins; without a match, "localdata" beside the data folder is
		// used.
		fileDataDir();
		for (int i = eaSize(&s_dataDirs) - 1; i >= 0; i--) {
			if (strFindNoCase(s_dataDirs[i], "localdata") || strFindNoCase(s_dataDirs[i], "serverdata")) {
				copyBounded(s_localDataDir, sizeof(s_localDataDir), s_dataDirs[i]);
				break;
			}
		}
		if (!s_localDataDir[0])
			fileMakeDataDirSiblingPath("localdata", s_localDataDir, sizeof(s_localDataDir));
	}
	return s_localDataDir;
}

const char *fileDemoDir(void)
{
	if (!s_demoDir[0]) {
		char tmp[260];
		copyBounded(tmp, sizeof(tmp), fileLocalDataDir());
		// The demos lie beside the local data: "c:/Night/localdata" gives "c:/Night/demos".
		cutAtLastSlash(tmp);
		size_t n = strlen(tmp);
		copyBounded(tmp + n, (int)(sizeof(tmp) - n), "/demos");
		makeDirectoryTree(tmp);
		copyBounded(s_demoDir, sizeof(s_demoDir), tmp);
	}
	return s_demoDir;
}

const char *fileToolsBinDir(void)
{
	if (!s_toolsBinDir[0]) {
		// In development the tools lie beside the data folder; otherwise they are expected in the
		// executable's own folder.
		if (isDevelopmentMode())
			fileMakeDataDirSiblingPath("tools/bin", s_toolsBinDir, sizeof(s_toolsBinDir));
		else
			exeDir(s_toolsBinDir, sizeof(s_toolsBinDir));
	}
	return s_toolsBinDir;
}

const char *fileToolsDir(void)
{
	if (!s_toolsDir[0]) {
		if (isDevelopmentMode())
			fileMakeDataDirSiblingPath("tools", s_toolsDir, sizeof(s_toolsDir));
		else
			exeDir(s_toolsDir, sizeof(s_toolsDir));
	}
	return s_toolsDir;
}

const char *fileToolsBinDirFromCwd(void)
{
	if (!s_toolsBinDirFromCwd[0]) {
		char cwd[260];
		fileGetcwd(cwd, sizeof(cwd));
		// The working directory is used only in development mode and when it is not itself a
		// tools/bin folder; otherwise fileToolsBinDir answers.
		if (isDevelopmentMode() && !pathMatchWildcard("*/tools/bin", cwd))
			copyBounded(s_toolsBinDirFromCwd, sizeof(s_toolsBinDirFromCwd), cwd);
		else
			copyBounded(s_toolsBinDirFromCwd, sizeof(s_toolsBinDirFromCwd), fileToolsBinDir());
	}
	return s_toolsBinDirFromCwd;
}

const char *fileCoreBinDir(void)
{
	if (!s_coreBinDir[0]) {
		char dir[260];
		exeDir(dir, sizeof(dir));
		if (isDevelopmentMode() && pathMatchWildcard("*/Core/bin", dir))
			copyBounded(s_coreBinDir, sizeof(s_coreBinDir), dir);
		else if (isDevelopmentMode() && !pathMatchWildcard("*/tools/bin", dir))
			quick_sprintf(s_coreBinDir, sizeof(s_coreBinDir), "%s/../../Core/bin", dir);
		else
			copyBounded(s_coreBinDir, sizeof(s_coreBinDir), fileToolsBinDir());
	}
	return s_coreBinDir;
}

const char *filePlatformDataRoot(void) { return siblingCached(s_platformDataRoot, sizeof(s_platformDataRoot), "platformData"); }
const char *filePlatformSrcRoot(void) { return siblingCached(s_platformSrcRoot, sizeof(s_platformSrcRoot), "platformSrc"); }

static const char *platformDir(char *cache, int size, const char *root)
{
	const char *platform = filePlatformNameOrDefault();
	// Without a platform name the result is null even if the cache was filled earlier, so callers
	// must check it.
	if (!platform)
		return NULL;
	if (!cache[0])
		quick_sprintf(cache, size, "%s/%s", root, platform);
	return cache;
}

const char *filePlatformDataDir(void) { return platformDir(s_platformDataDir, sizeof(s_platformDataDir), filePlatformDataRoot()); }
const char *filePlatformSrcDir(void) { return platformDir(s_platformSrcDir, sizeof(s_platformSrcDir), filePlatformSrcRoot()); }

const char *fileCoreSrcDir(void)
{
	if (!s_coreSrcDir[0]) {
		const char *core = fileCoreDataDir();
		if (!core || !core[0])
			return NULL;
		// The added slash lets the patterns match at the end of the path: "c:/Core/data" becomes
		// "c:/Core/src", and "c:/Night/CoreData" becomes "c:/Night/CoreSrc" once the slash is
		// trimmed again.
		quick_sprintf(s_coreSrcDir, sizeof(s_coreSrcDir), "%s/", core);
		replaceFirstNoCase(s_coreSrcDir, sizeof(s_coreSrcDir), "/data/", "/src/");
		replaceFirstNoCase(s_coreSrcDir, sizeof(s_coreSrcDir), "/CoreData/", "/CoreSrc/");
		trimTrailing(s_coreSrcDir, "/");
	}
	return s_coreSrcDir;
}

const char *fileCoreToolsBinDir(void)
{
	if (!s_coreToolsBinDir[0]) {
		const char *core = fileCoreDataDir();
		if (core && core[0]) {
			quick_sprintf(s_coreToolsBinDir, sizeof(s_coreToolsBinDir), "%s/", core);
			replaceFirstNoCase(s_coreToolsBinDir, sizeof(s_coreToolsBinDir), "/data/", "/tools/bin/");
			replaceFirstNoCase(s_coreToolsBinDir, sizeof(s_coreToolsBinDir), "Core/Data/", "Core/Tools/bin/");
			trimTrailing(s_coreToolsBinDir, "/");
		} else {
			char tmp[260];
			copyBounded(tmp, sizeof(tmp), fileDataDir());
			// Without a Core data folder the drive root is tried: "c:/Night/data" is cut to "c:/"
			// and gives "c:/Core/tools/bin", which is taken only if it exists.
			char *first = strchr(tmp, '/');
			if (first) {
				first[1] = 0;
				size_t n = strlen(tmp);
				copyBounded(tmp + n, (int)(sizeof(tmp) - n), "Core/tools/bin");
				if (dirExists(tmp))
					copyBounded(s_coreToolsBinDir, sizeof(s_coreToolsBinDir), tmp);
			}
		}
		if (!s_coreToolsBinDir[0])
			copyBounded(s_coreToolsBinDir, sizeof(s_coreToolsBinDir), fileToolsBinDir());
	}
	return s_coreToolsBinDir;
}

const char *fileSharedToolsBinDir(void)
{
	if (!s_sharedToolsBinDir[0]) {
		const char *src = fileCoreToolsBinDir();
		char out[520];
		size_t o = 0;
		// Replaces each "core", in either case, by "veldane": "c:/Core/tools/bin" becomes
		// "c:/veldane/tools/bin". The margin of 8 leaves room for one more replacement and the
		// terminator.
		for (const char *p = src; *p && o + 8 < sizeof(out);) {
			if (!fast_strnicmp(p, "core", 4)) {
				memcpy(out + o, "veldane", 7);
				o += 7;
				p += 4;
			} else
				out[o++] = *p++;
		}
		out[o] = 0;
		copyBounded(s_sharedToolsBinDir, sizeof(s_sharedToolsBinDir), out);
	}
	return s_sharedToolsBinDir;
}

const char *fileCacheDir(void)
{
	if (s_cacheDir[0])
		return s_cacheDir;
	char dir[200];
	fileMakeDataDirSiblingPath("cache", dir, sizeof(dir));
	if (!dirExists(dir))
		makeDirectories(dir);
	// The game folder may not be writable, so the user's application-data folder is the second
	// choice. If that cannot be made either, the process stops with a fatal error.
	if (!dirExists(dir)) {
		char *appData = NULL;
		estrStackCreate(&appData, 260);
		if (SHGetSpecialFolderPath_UTF8(NULL, &appData, CSIDL_APPDATA, TRUE)) {
			quick_sprintf(dir, sizeof(dir), "%s/Veldane Studios/%s/cache", appData, GetProductName());
			pathForwardSlashes(dir);
			makeDirectories(dir);
		} else {
			devassert(!"SHGetSpecialFolderPath(CSIDL_APPDATA)");
		}
		estrDestroy(&appData);
		if (!dirExists(dir))
			FatalErrorf("Error creating cache directory, perhaps installation folder is read-only or you are not "
						"running as an administrator");
	}
	copyBounded(s_cacheDir, sizeof(s_cacheDir), dir);
	return s_cacheDir;
}

int fileDataDirBranchNumber(void)
{
	return tivvoDLLQueryBranchNumber(fileDataDir());
}

const char *fileDataDirBranchName(void)
{
	return tivvoDLLQueryBranchName(fileDataDir());
}

// ---- Settings folder ----------------------------------------------------------------

char *fileGetSettingsDir(char *buf, int size)
{
	char dir[260];
	char *value = NULL;
	estrStackCreate(&value, 260);
	if (GetEnvironmentVariable_UTF8("veldanesettingsdir", &value) && value && value[0]) {
		// The environment variable comes first, and then the drive of the Windows folder:
		// "C:\Windows" becomes "c:/VeldaneSettings".
		copyBounded(dir, sizeof(dir), value);
	} else if (GetEnvironmentVariable_UTF8("windir", &value) && value && value[0]) {
		copyBounded(dir, sizeof(dir), value);
		if (dir[0] >= 'A' && dir[0] <= 'Z')
			dir[0] = (char)(dir[0] - 'A' + 'a');
		// The two asserts make sure that a drive, colon and slash are present before the text is
		// cut behind them.
		assert(strlen(dir) >= 3);
		assert(dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/'));
		dir[3] = 0;
		dir[2] = '/';
		copyBounded(dir + 3, (int)sizeof(dir) - 3, "VeldaneSettings");
	} else {
		copyBounded(dir, sizeof(dir), "c:/VeldaneSettings");
	}
	estrDestroy(&value);
	pathForwardSlashes(dir);
	size_t n = strlen(dir);
	while (n && dir[n - 1] == '/')
		dir[--n] = 0;
	copyBounded(buf, size, dir);
	return buf;
}

char *fileGetSettingsPath(char *buf, int size, const char *name)
{
	char dir[260], path[260], old[260];
	fileGetSettingsDir(dir, sizeof(dir));
	quick_sprintf(path, sizeof(path), "%s/%s", dir, name);
	quick_sprintf(old, sizeof(old), "c:/%s", name);
	// Moves a setting over from the old place only while the new file does not exist, so newer
	// settings are not overwritten. The old file stays, and the new path is returned in either
	// case.
	if (pathExists(old) && !pathExists(path)) {
		consoleSetColor(12, 0);
		printf_timed("Copying %s to %s\n", old, path);
		consoleResetColor();
		makeDirectories(dir);
		CopyFile_UTF8(old, path, FALSE);
	}
	copyBounded(buf, size, path);
	return buf;
}

// ---- Test reset -----------------------------------------------------------------------

void fileDataDirsResetForTest(void)
{
	// The section keeps a load in another thread from running between these steps and seeing a
	// half-cleared state.
	lazyCsEnter(&s_loadLock);
	eaSetSize(&s_dataDirs, 0);
	eaSetSize((char ***)&s_dataKinds, 0);
	eaSetSize(&gameDataDirOverrides, 0);
	eaSetSize(&s_siblingNames, 0);
	eaSetSize((char ***)&s_siblingKinds, 0);
	s_primaryDir = NULL;
	loadedGameDataDirs = 0;
	s_loadCalledOnce = 0;
	s_mdlOn = s_mdlOff = s_mdlSecond = 0;
	s_coreDataDir[0] = 0;
	s_coreDataDirDone = 0;
	s_dirListingPrinted = 0;
	for (char *c : s_derivedCaches)
		c[0] = 0;
	if (folder_cache)
		FolderCacheDestroy(folder_cache);
	fileNameSpaceNamesResetForTest();
	lazyCsLeave(&s_loadLock);
}

// ---- User namespaces ------------------------------------------------------------------------

// Each ".namespace" file under a data directory's or an archive's "ns"
// folder names a namespace; "_" entries and ".svn" folders are skipped.
static int userNameSpaceEntry(const char *folder, FileScanInfo *info, void *userData)
{
	(void)folder;
	const char *name = info->name;
	if (name[0] == '_')
		return 0;
	if (info->attrib & FILE_ATTRIBUTE_DIRECTORY)
		return fast_stricmp(name, ".svn") ? 1 : 0;
	size_t len = strlen(name);
	// 10 is the length of ".namespace". A file called just ".namespace" is refused, because its
	// name would be empty; "maps.namespace" gives "maps".
	if (len <= 10 || fast_stricmp(name + len - 10, ".namespace") != 0)
		return 0;
	char base[260];
	quick_sprintf(base, sizeof(base), "%s", name);
	if (len - 10 < sizeof(base))
		base[len - 10] = 0;
	resNameSpaceGetOrCreate(base);
	int *shown = (int *)userData;
	// The counter runs across all scanned folders: the first five names are printed, the rest only
	// as verbose output.
	if ((*shown)++ < 5)
		printf_timed("  %s\n", base);
	else
		verbose_printf("  %s\n", base);
	return 0;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE ACMD_ACCESSLEVEL(0);
void LoadAllUserNamespaces(int ignored)
{
	(void)ignored;
	printf_timed("\nUserNamespaces:\n");
	int shown = 0;
	fileScanAllDataDirs("ns", userNameSpaceEntry, &shown);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(9);
// Takes names separated by commas. Empty pieces are skipped, so "a,,b" creates "a" and "b", and a
// null argument counts as an empty list.
void LoadUserNamespaces(const char *pchNamespaces)
{
	printf_timed("UserNamespaces:\n");
	const char *p = pchNamespaces ? pchNamespaces : "";
	while (*p) {
		const char *comma = strchr(p, ',');
		size_t n = comma ? (size_t)(comma - p) : strlen(p);
		char name[260];
		if (n >= sizeof(name))
			n = sizeof(name) - 1;
		memcpy(name, p, n);
		name[n] = 0;
		if (name[0]) {
			resNameSpaceGetOrCreate(name);
			printf_timed("  %s\n", name);
		}
		// Steps over the comma as well; after the last name it lands on the terminator and the
		// loop ends.
		p += comma ? (size_t)(comma - p) + 1 : strlen(p);
	}
}
