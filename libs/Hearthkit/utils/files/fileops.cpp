// Whole-file operations (see fileops.h).
#include "fileops.h"

#include <errno.h>
#include <string.h>

#include "FolderCache.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "fileedit.h"
#include "file.h"
#include "filewrapper.h"
#include "hearthkit.h"
#include "fileutil.h"
#include "hogg.h"
#include "memlog.h"
#include "memtrack.h"
#include "process_util.h"
#include "quickprintf.h"
#include "RegistryReader.h"
#include "superassert.h"
#include "sysutil.h"
#include "timing.h"
#include "utf8.h"
#include "utf8wrappers.h"
#include "winesupport.h"
#include "winfiletime.h"

// ---- Copy, move and the recycle bin ---------------------------------------------

static void copyPath(char *out, size_t size, const char *path)
{
	// fast_strcat_trunc appends, so the buffer has to start empty; a null path leaves it empty.
	out[0] = 0;
	fast_strcat_trunc(out, size, path ? path : "");
}

static int endsWithAny(const char *s, const char *const *suffixes, int count)
{
	for (int i = 0; i < count; i++)
		if (strEndsWith(s, suffixes[i]))
			return 1;
	return 0;
}

int fileCopy(const char *source, const char *destination)
{
	if (!source || !destination)
		return -1;
	char src[260], dst[260];
	copyPath(src, sizeof(src), source);
	copyPath(dst, sizeof(dst), destination);
	pathBackSlashes(src);
	pathBackSlashes(dst);
	// A read-only destination would refuse the overwrite. The result is ignored because the
	// destination may not exist yet.
	_chmod_UTF8(dst, 0600);
	if (CopyFile_UTF8(src, dst, FALSE))
		return 0;
	// Windows refuses to overwrite the file of a running program but lets it be renamed, so these
	// kinds get a second try once fileRenameToBak has freed the name.
	static const char *const kPrograms[] = {".exe", ".dll", ".pdb"};
	if (!endsWithAny(dst, kPrograms, 3))
		return -1;
	printf_timed("Attempt to copy over an executable (%s) while running, ranaming old .exe to .bak and trying again...\n",
		getFileNameNoDirsConst(dst));
	fileRenameToBak(dst);
	return CopyFile_UTF8(src, dst, FALSE) ? 0 : -1;
}

int fileMove(const char *source, const char *destination)
{
	if (!source || !destination)
		return -1;
	PERFINFO_AUTO_START("fileMove");
	char src[260], dst[260];
	copyPath(src, sizeof(src), source);
	copyPath(dst, sizeof(dst), destination);
	pathBackSlashes(src);
	pathBackSlashes(dst);
	int result;
	// MoveFile fails when the destination exists, while the other branch replaces it;
	// MOVEFILE_COPY_ALLOWED there also permits a move between volumes.
	if (winePlatformVersion()) {
		result = MoveFile_UTF8(src, dst) ? 0 : -1;
	} else {
		_chmod_UTF8(dst, 0600);
		result = MoveFileEx_UTF8(src, dst, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) ? 0 : -1;
	}
	PERFINFO_AUTO_STOP();
	return result;
}

static int systemShellOperation(SHFILEOPSTRUCTW *op)
{
	return SHFileOperationW(op);
}
// Goes through a pointer so that fileMoveToRecycleBin can run without the real shell; passing null
// to the setter puts the real call back.
static FileShellOperationFn s_shellOperation = systemShellOperation;

void fileOpsSetShellOperationForTest(FileShellOperationFn fn)
{
	s_shellOperation = fn ? fn : systemShellOperation;
}

int fileMoveToRecycleBin(const char *path)
{
	// 258 bytes leave room for two zero bytes in the 260-byte buffer. The shell reads pFrom as a
	// list of names closed by an empty one, so with a single zero it would read on into whatever
	// follows.
	if (!path || strlen(path) > 258)
		return -1;
	// Zeroed, so the list ends with two zero bytes.
	char buffer[260];
	memset(buffer, 0, sizeof(buffer));
	memcpy(buffer, path, strlen(path));
	pathBackSlashes(buffer);
	wchar_t wide[262];
	memset(wide, 0, sizeof(wide));
	UTF8ToWideStrConvert(buffer, wide, 260);
	SHFILEOPSTRUCTW op;
	memset(&op, 0, sizeof(op));
	op.hwnd = getConsoleWindowHandle();
	op.wFunc = FO_DELETE;
	op.pFrom = wide;
	op.pTo = NULL;
	// FOF_ALLOWUNDO is what sends the file to the recycle bin; without it FO_DELETE removes the
	// file for good.
	op.fFlags = 0x454; // FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI
	op.lpszProgressTitle = L"Deleting files...";
	int result = s_shellOperation(&op);
	// SHFileOperationW can return zero for an operation that was aborted, so the abort flag is
	// turned into a 1.
	return result ? result : (op.fAnyOperationsAborted ? 1 : 0);
}

// ---- Timed backups --------------------------------------------------------------

int fileBackupTimed(const char *name, int age, int factor)
{
	if (!name || !fileExistsEx(name, 0))
		return 0;
	fileWaitForExclusiveAccess(name);
	// The file is its own base at the start: slot 1 is compared with the file, slot 2 with slot 1,
	// and so on along the chain.
	return fileBackupTimedChain(name, name, 1, age, factor);
}

static void backupName(char *out, size_t size, const char *base, int index)
{
	// Slot 7 of "a.txt" is "a.txt~007~". Three digits are a minimum, so slot 1000 gets four.
	quick_sprintf(out, size, "%s~%.3d~", base, index);
}

// Makes room in slot index, then copies file to a backup. The spacing asked for grows along the
// chain: with age 60 and factor 2, slots 1 and 2 must each be 60 seconds older than the one before
// to be passed on, slots 3 and 4 120 seconds, slot 5 240. A factor of 0 keeps the spacing
// constant.
int fileBackupTimedChain(const char *file, const char *base, int index, int age, int factor)
{
	int32_t ft = 0;
	if (!HK_DEVCHECK(_GetUTCFileTimes(file, NULL, &ft, NULL), "_GetUTCFileTimes( fn, NULL, &ft, NULL )", NULL))
		return 0;
	char bak[MAX_PATH + 16];
	backupName(bak, sizeof(bak), base, index);
	if (fileExistsEx(bak, 0)) {
		int32_t tBak = 0;
		if (HK_DEVCHECK(_GetUTCFileTimes(bak, NULL, &tBak, NULL), "_GetUTCFileTimes(fnBak, NULL, &tBak, NULL )",
				NULL)) {
			// Widened to 64 bits so that ft - age cannot overflow a 32-bit time.
			if ((int64_t)tBak <= (int64_t)ft - age) {
				// Old enough to keep: one slot on.
				if (factor && index % factor == 0)
					age *= 2;
				// The recursion copies this backup into its next slot before the copy at the end
				// of this call overwrites it. In the other order the old contents would be lost.
				fileBackupTimedChain(bak, base, index + 1, age, factor);
			} else if (!HK_DEVCHECK(tBak <= ft, "tBak <= ft", NULL)) {
				// A backup newer than its source, as after a clock change, is passed on like an
				// old one instead of being dropped.
				fileBackupTimedChain(bak, base, index + 1, age, factor);
			} else {
				// Too recent: dropped, the later ones move down a number.
				DeleteFile_UTF8(bak);
				char later[MAX_PATH + 16], prev[MAX_PATH + 16];
				copyPath(prev, sizeof(prev), bak);
				for (int i = index + 1;; i++) {
					backupName(later, sizeof(later), base, i);
					if (!fileExistsEx(later, 0))
						break;
					if (!HK_DEVCHECK(MoveFileEx_UTF8(later, prev, MOVEFILE_REPLACE_EXISTING),
							"MoveFileEx_UTF8( fnTmp, fnBak, MOVEFILE_REPLACE_EXISTING )", NULL))
						break;
					copyPath(bak, sizeof(bak), later);
					copyPath(prev, sizeof(prev), later);
				}
			}
		}
	}
	return CopyFile_UTF8(file, bak, FALSE) ? 1 : 0;
}

// ---- gzip -------------------------------------------------------------------------

static const char *errnoText(int code)
{
	return strerror(code);
}

int fileGzip(const char *path)
{
	if (!path)
		return 0;
	// ".gz" and the terminator take four bytes; the test lets paths of up to 255 bytes through.
	if (strlen(path) + 4 >= 260) {
		Errorf(1, __FILE__, __LINE__, "fileGzip(): Filename length overflow for %s", path);
		return 0;
	}
	char out[260];
	quick_sprintf(out, sizeof(out), "%s.gz", path);
	FileWrapper *in = x_fopen(path, "rb");
	if (!in) {
		// errno is saved at once, since the calls that build and report the message may change it.
		int e = errno;
		Errorf(1, __FILE__, __LINE__, "fileGzip(): Unable to open input file %s: %s (%d)", path, errnoText(e), e);
		return 0;
	}
	FileWrapper *gz = x_fopen(out, "wbz");
	if (!gz) {
		int e = errno;
		Errorf(1, __FILE__, __LINE__, "fileGzip(): Unable to open output file %s: %s (%d)", out, errnoText(e), e);
		x_fclose(in);
		return 0;
	}
	int ok = 1;
	// End of file and a failed read both arrive in the zero-byte branch below. Clearing errno
	// first is what lets that branch tell them apart.
	errno = 0;
	char block[512];
	for (;;) {
		size_t n = x_fread(block, 1, sizeof(block), in);
		if (n == 0 || n == (size_t)-1) {
			if (errno) {
				int e = errno;
				Errorf(1, __FILE__, __LINE__, "fileGzip(): Read error on infile %s: %s (%d)", path, errnoText(e), e);
				ok = 0;
			}
			break;
		}
		if (x_fwrite(block, 1, n, gz) != n) {
			int e = errno;
			Errorf(1, __FILE__, __LINE__, "fileGzip(): Incomplete write to outfile %s: %s (%d)", out, errnoText(e), e);
			ok = 0;
			break;
		}
	}
	if (x_fclose(in) != 0) {
		int e = errno;
		Errorf(1, __FILE__, __LINE__, "fileGzip(): Error closing input file %s: %s (%d)", path, errnoText(e), e);
		ok = 0;
	}
	// Closing can still write out buffered data, so a failed close counts as a failed write and
	// keeps the source file.
	if (x_fclose(gz) != 0) {
		int e = errno;
		Errorf(1, __FILE__, __LINE__, "fileGzip(): Error closing output file %s: %s (%d)", out, errnoText(e), e);
		ok = 0;
	}
	if (!ok)
		return 0;
	// The source is deleted last, after both files have closed without error. A 0 from this step
	// means the compressed file is finished but the source is still there.
	if (!DeleteFile_UTF8(path)) {
		Errorf(1, __FILE__, __LINE__, "fileGzip(): Error removing input file %s", path);
		return 0;
	}
	return 1;
}

// ---- bin.hogg ---------------------------------------------------------------------

void fileUpdateBinHogg(const char *relpath, void *data, int length)
{
	if (!relpath)
		return;
	// The assert is repeated as a plain test, so a wrong path is turned away even where an assert
	// does not stop the program. The same holds for the prefix check below.
	assert(!fileIsAbsolutePath(relpath));
	if (fileIsAbsolutePath(relpath))
		return;
	assert(strStartsWith(relpath, "bin/") || strStartsWith(relpath, "server/bin/"));
	if (!strStartsWith(relpath, "bin/") && !strStartsWith(relpath, "server/bin/"))
		return;
	char hoggPath[MAX_PATH];
	fileLocateWrite("piggs/bin.hogg", hoggPath, sizeof(hoggPath));
	HogFile *hogg = hogFileRead(hoggPath, NULL, 2, NULL, 0);
	if (!hogg) {
		assertmsg(0, "Error opening bin.hogg");
		return;
	}
	// Without data the file itself is loaded and length is overwritten with its size; the length
	// passed in counts only together with data.
	if (!data) {
		// The folder cache looks at the disk again for this file first, so
		// the read finds it as it is now.
		if (folder_cache)
			FolderCacheFileSystemOverride(folder_cache, relpath);
		data = fileAlloc(relpath, &length);
		if (!data) {
			hogFileDestroy(hogg, 1);
			return;
		}
	}
	// The entry is stamped with the file's own last-changed time, not with the time of this call.
	hogFileModifyUpdateNamedAsync(hogg, relpath, data, (uint32_t)length, (uint32_t)fileLastChanged(relpath, 0), NULL);
	hogFileDestroy(hogg, 1);
}

// ---- Content kinds and the diff tool ----------------------------------------------

static const char *const kPictureExts[] = {".bmp", ".bw", ".cel", ".cut", ".dib", ".emf", ".eps", ".fax", ".gif",
	".icb", ".jfif", ".jpe", ".jpeg", ".jpg", ".pbm", ".pcc", ".pcd", ".pcx", ".pgm", ".pic", ".png", ".ppd", ".ppm",
	".psd", ".psp", ".rgb", ".rgba", ".rla", ".rle", ".rpf", ".sgi", ".tga", ".tif", ".tiff", ".vda", ".vst", ".win",
	".wmf"};
static const char *const kProgramExts[] = {".386", ".com", ".dll", ".drv", ".exe", ".ocx", ".scr", ".sys", ".vxd"};

int fileGuessFileContentType(const char *path)
{
	PERFINFO_AUTO_START("fileGuessFileContentType");
	int64_t size = path ? fileSize64(path) : -1;
	uint8_t head[4096];
	size_t got = 0;
	// Binary reads: a text-mode read would stop at the first Ctrl-Z byte.
	FileWrapper *fw = path ? x_fopen(path, "rb") : NULL;
	if (fw) {
		size_t n = x_fread(head, 1, sizeof(head), fw);
		got = n == (size_t)-1 ? 0 : n;
		x_fclose(fw);
	}
	// The order of the tests decides. The hogg header and the search for a zero byte come before
	// the extensions, so a ".png" with no zero byte in its first 4096 bytes counts as text. Apart
	// from ".csv", extensions sort just the files that do hold a zero byte.
	int code;
	int hasZero = memchr(head, 0, got) != NULL;
	// Put together byte by byte, so a hogg file has to begin with 0D F0 AD DE whatever the byte
	// order of the machine.
	uint32_t magic = got >= 4 ? (uint32_t)head[0] | ((uint32_t)head[1] << 8) | ((uint32_t)head[2] << 16) |
			((uint32_t)head[3] << 24)
							  : 0;
	// A null, missing or unreadable path lands here too, which keeps a null path away from the
	// extension tests below.
	if (got == 0)
		code = FILE_CONTENT_EMPTY;
	else if (got > 2048 && magic == 0xDEADF00D && head[4] >= 1 && head[5] == 0)
		code = FILE_CONTENT_HOGG;
	else if (!hasZero && strEndsWith(path, ".csv"))
		code = FILE_CONTENT_CSV;
	else if (!hasZero)
		code = FILE_CONTENT_TEXT;
	else if (size % 2 == 0 && got >= 4 &&
		((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF)))
		code = FILE_CONTENT_UNICODE;
	else if (strEndsWith(path, ".ico"))
		code = FILE_CONTENT_ICON;
	else if (strEndsWith(path, ".cur"))
		code = FILE_CONTENT_CURSOR;
	else if (endsWithAny(path, kPictureExts, (int)(sizeof(kPictureExts) / sizeof(kPictureExts[0]))))
		code = FILE_CONTENT_PICTURE;
	else if (endsWithAny(path, kProgramExts, (int)(sizeof(kProgramExts) / sizeof(kProgramExts[0]))))
		code = FILE_CONTENT_PROGRAM;
	else
		code = FILE_CONTENT_OTHER;
	PERFINFO_AUTO_STOP();
	return code;
}

static int diffFileExists(const char *path)
{
	// The quotes are stripped from a copy, so the caller's string keeps them for the command line.
	char bare[MAX_PATH];
	copyPath(bare, sizeof(bare), path);
	size_t n = strlen(bare);
	if (n >= 2 && bare[0] == '"' && bare[n - 1] == '"') {
		bare[n - 1] = 0;
		// After the closing quote is zeroed, n - 1 bytes cover the rest of the text and its
		// terminator.
		memmove(bare, bare + 1, n - 1);
	}
	return bare[0] && fileExistsEx(bare, 0);
}

static const char *viewerName(int code)
{
	switch (code) {
	case FILE_CONTENT_OTHER: return "Hex Viewer";
	case FILE_CONTENT_TEXT:
	case FILE_CONTENT_UNICODE: return "File Viewer";
	case FILE_CONTENT_PICTURE: return "Picture Viewer";
	case FILE_CONTENT_PROGRAM: return "Version Viewer";
	case FILE_CONTENT_ICON:
	case FILE_CONTENT_CURSOR: return "Symbol Viewer";
	case FILE_CONTENT_CSV: return "Data Viewer";
	// Empty and hogg content have no viewer; NULL tells the caller to leave the switch out.
	default: return NULL;
	}
}

// The result lives in a static buffer that the next call overwrites. A null, empty or unreadable
// side takes the kind of the other one, while two different kinds count as FILE_CONTENT_OTHER: a
// text against a picture opens in "Hex Viewer".
const char *fileGetDiffProgram(const char *pathA, const char *pathB)
{
	static char s_prefix[260];
	int a = pathA ? fileGuessFileContentType(pathA) : FILE_CONTENT_EMPTY;
	int b = pathB ? fileGuessFileContentType(pathB) : FILE_CONTENT_EMPTY;
	int code = a;
	if (a == FILE_CONTENT_EMPTY)
		code = b;
	else if (b != FILE_CONTENT_EMPTY && a != b)
		code = FILE_CONTENT_OTHER;
	s_prefix[0] = 0;
	// Two hogg files, or one beside an empty side, are settled here, before the registry and the
	// installed tools are looked at.
	if (code == FILE_CONTENT_HOGG) {
		fast_strcat_trunc(s_prefix, sizeof(s_prefix), "pig ip");
		return s_prefix;
	}
	int beyondCompare = 0;
	char icon[MAX_PATH * 2] = "";
	RegReader *rr = rrCreate();
	if (rrInitForKey(rr, "HKEY_CLASSES_ROOT\\BeyondCompare.Snapshot\\DefaultIcon"))
		rrReadString(rr, "", icon, sizeof(icon));
	rrDestroy(rr);
	// A DefaultIcon value is a file path followed by an icon index; dropping ",0" leaves the path
	// of the program.
	if (strEndsWithExact(icon, ",0"))
		icon[strlen(icon) - 2] = 0;
	if (icon[0] && diffFileExists(icon)) {
		fast_strcat_trunc(s_prefix, sizeof(s_prefix), icon);
		beyondCompare = 1;
	} else if (fileExistsEx("C:/Program Files (x86)/Beyond Compare 3/BComp.EXE", 0)) {
		fast_strcat_trunc(s_prefix, sizeof(s_prefix), "\"C:/Program Files (x86)/Beyond Compare 3/BComp.EXE\"");
		beyondCompare = 1;
	} else if (fileExistsEx("C:/Program Files/Beyond Compare 2/BC2.EXE", 0)) {
		fast_strcat_trunc(s_prefix, sizeof(s_prefix), "\"C:/Program Files/Beyond Compare 2/BC2.EXE\"");
		beyondCompare = 1;
	} else if (fileExistsEx("C:/bin/diff.exe", 0)) {
		showConsoleWindow();
		fast_strcat_trunc(s_prefix, sizeof(s_prefix), "C:/bin/diff.exe");
	} else if (fileExistsEx("C:/WINDOWS/System32/fc.exe", 0)) {
		showConsoleWindow();
		fast_strcat_trunc(s_prefix, sizeof(s_prefix), "C:/WINDOWS/System32/fc.exe");
	} else {
		fast_strcat_trunc(s_prefix, sizeof(s_prefix), "CMD /C echo Error finding Diff program!");
	}
	// The /fv switch belongs to Beyond Compare, so the console tools and the echo fallback are
	// started without it.
	const char *viewer = beyondCompare ? viewerName(code) : NULL;
	if (viewer) {
		fast_strcat_trunc(s_prefix, sizeof(s_prefix), " /fv=\"");
		fast_strcat_trunc(s_prefix, sizeof(s_prefix), viewer);
		fast_strcat_trunc(s_prefix, sizeof(s_prefix), "\"");
	}
	return s_prefix;
}

void fileLaunchDiff(const char *pathA, const char *pathB)
{
	// A file name never holds a double quote; one here would end the quoted
	// argument and add words to the command.
	if ((pathA && strchr(pathA, '"')) || (pathB && strchr(pathB, '"')))
		return;
	const char *prefix = fileGetDiffProgram(pathA, pathB);
	char cmd[780];
	quick_sprintf(cmd, sizeof(cmd), "%s \"%s\" \"%s\"", prefix, pathA ? pathA : "", pathB ? pathB : "");
	// The tool shares the console: what this process wrote goes out first.
	x_fflushall();
	system_detach(cmd, 0, 0);
}

// ---- The editor of development machines --------------------------------------------

static int editorFileExists(const char *path)
{
	DWORD a = GetFileAttributes_UTF8(path);
	// A directory has attributes too, so its bit is tested to keep a folder from passing as an
	// editor.
	return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

const char *fileFindEditor(void)
{
	// Static, so the returned pointer is good until the next call. The registry is asked first,
	// then the usual install folders; "notepad" comes last and is returned without an existence
	// check.
	static char s_editor[260];
	s_editor[0] = 0;
	RegReader *rr = rrCreate();
	if (rrInitForKey(rr, "HKEY_CLASSES_ROOT\\Applications\\editplus.exe\\shell\\open\\command"))
		rrReadString(rr, "", s_editor, sizeof(s_editor));
	rrDestroy(rr);
	// "<program>" "%1": the placeholder goes, then the quotes.
	char *placeholder = strstr(s_editor, " \"%1\"");
	// The placeholder with its leading blank is five characters, so a zero at index 5 means it
	// ends the string. With further arguments after it, the text is left uncut.
	if (placeholder && placeholder[5] == 0)
		*placeholder = 0;
	size_t n = strlen(s_editor);
	if (n && s_editor[0] == '"') {
		// Moving n bytes from index 1 takes the terminator along.
		memmove(s_editor, s_editor + 1, n);
		n--;
	}
	if (n && s_editor[n - 1] == '"')
		s_editor[--n] = 0;
	if (n && editorFileExists(s_editor))
		return s_editor;
	static const char *const kInstalls[] = {
		"C:\\Program Files\\EditPlus 2\\editplus.exe",
		"C:\\Program Files\\Edit Plus 2\\editplus.exe",
		"C:\\Program Files (x86)\\EditPlus 2\\editplus.exe",
		"C:\\Program Files (x86)\\Edit Plus 2\\editplus.exe",
	};
	for (const char *install : kInstalls)
		if (editorFileExists(install)) {
			s_editor[0] = 0;
			fast_strcat_trunc(s_editor, sizeof(s_editor), install);
			return s_editor;
		}
	s_editor[0] = 0;
	fast_strcat_trunc(s_editor, sizeof(s_editor), "notepad");
	return s_editor;
}

// Kinds that run when opened; besides the programs and shortcuts the shell
// would run every script kind.
static const char *const kRunnableKinds[] = {".cmd", ".scr", ".pif", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh",
	".msi", ".msc", ".hta", ".ps1", ".cpl", ".jar", ".url", ".application", ".appref-ms", ".scf", ".inf"};

// Whether a blank-separated word of list ends with the whole extension ext
// (so ".max" is in "am.max", but ".c" is not in ".com").
static int occursIn(const char *list, const char *ext)
{
	// A path without a dot gives a null ext, which matches no list.
	if (!ext || !ext[0])
		return 0;
	size_t n = strlen(ext);
	const char *word = list;
	while (*word) {
		const char *end = strchr(word, ' ');
		size_t len = end ? (size_t)(end - word) : strlen(word);
		if (len >= n && fast_strnicmp(word + len - n, ext, n) == 0)
			return 1;
		word += len;
		while (*word == ' ')
			word++;
	}
	return 0;
}

static HINSTANCE editorFallbackCallback(HINSTANCE result, HWND window, const char *verb, const char *file,
	const char *parameters, const char *directory, INT show)
{
	(void)parameters;
	(void)directory;
	(void)show;
	return fileEditorFallback(result, window, verb, file);
}

HINSTANCE fileOpenInEditor(const char *path)
{
	if (!path || !path[0])
		return NULL;
	const char *ext = strrchr(path, '.');
	const char *verb;
	// For these kinds "open" would run or import the file, or start some other program. Batch and
	// registry files can still be shown as text through "edit"; the rest are refused with NULL.
	if (occursIn(".exe .bat .reg .3ds am.max .wrl .lnk .com", ext)) {
		if (!occursIn(".bat .reg", ext))
			return NULL;
		verb = "edit";
	} else {
		if (ext)
			for (const char *kind : kRunnableKinds)
				if (utils_stricmp(ext, kind) == 0)
					return NULL;
		// Text files ask for "edit" first. If the shell refuses the verb chosen here, the callback
		// takes over in fileEditorFallback.
		verb = occursIn(".txt", ext) ? "edit" : "open";
	}
	return ShellExecuteWithCallback(NULL, verb, path, NULL, NULL, SW_SHOW, editorFallbackCallback);
}

HINSTANCE fileEditorFallback(HINSTANCE result, HWND window, const char *verb, const char *path)
{
	(void)verb;
	// ShellExecute results above 32 mean success, so such a result goes back untouched.
	if ((INT_PTR)result > 32 || !path)
		return result;
	const char *ext = strrchr(path, '.');
	// fileOpenInEditor has tried "edit" for .txt and "open" for kinds outside its lists, so the
	// opposite verb comes first here. The "EditPlus" verb follows, and a plain command line is the
	// last resort.
	const char *first = ext && utils_stricmp(ext, ".txt") == 0 ? "open" : "edit";
	HINSTANCE r = fileEditShellExecute(window, first, path, NULL, NULL, SW_SHOW);
	if ((INT_PTR)r > 32)
		return r;
	r = fileEditShellExecute(window, "EditPlus", path, NULL, NULL, SW_SHOW);
	if ((INT_PTR)r > 32)
		return r;
	char cmd[1024];
	quick_sprintf(cmd, sizeof(cmd), "%s \"%s\"", fileFindEditor(), path);
	system_detach(cmd, 0, 0);
	// The start through system_detach yields no HINSTANCE, so the caller gets the first, failed
	// result even if the editor comes up.
	return result;
}

// ---- Time stamps --------------------------------------------------------------------

static void setTimesKeepingMode(const char *path, int32_t creation, int32_t write, int32_t access)
{
	// Windows will not open a read-only file for writing, so the file is made writable for the
	// change and its old mode is put back after it. If the stat fails, the mode is taken as
	// read-write and both chmod calls are skipped.
	VeldaneStat32i64 st;
	int haveMode = veldane_stat32i64_utc(path, &st) == 0;
	int oldRw = haveMode ? (st.st_mode & (VSTAT_IREAD | VSTAT_IWRITE)) : (VSTAT_IREAD | VSTAT_IWRITE);
	if (oldRw != (VSTAT_IREAD | VSTAT_IWRITE))
		_chmod_UTF8(path, VSTAT_IREAD | VSTAT_IWRITE);
	_SetUTCFileTimes(path, creation, write, access);
	if (oldRw != (VSTAT_IREAD | VSTAT_IWRITE))
		_chmod_UTF8(path, oldRw);
}

void fileSetTimestampAbsolute(const char *path, int64_t unixTime)
{
	if (!path)
		return;
	setTimesKeepingMode(path, 0, (int32_t)unixTime, (int32_t)unixTime);
}

// The 10957 days from 1970 to 2000 times 86400 seconds. Adding it turns seconds since 2000 into
// Unix time.
static const int64_t kUnixOf2000 = 946684800;

static char *locateForTimes(const char *relpath, char *buf, int size)
{
	buf[0] = 0;
	// The write location is asked for so that the stamp goes to a file on disk and not to an
	// archive entry.
	if (!fileLocateWrite(relpath, buf, size))
		return NULL;
	pathBackSlashes(buf);
	return buf;
}

void fileSetTimestamp(const char *relpath, uint32_t seconds2000)
{
	char path[MAX_PATH];
	if (!relpath || !locateForTimes(relpath, path, sizeof(path)))
		return;
	fileSetTimestampAbsolute(path, (int64_t)seconds2000 + kUnixOf2000);
}

void fileSetFileTimes(const char *relpath, uint32_t creation, uint32_t write, uint32_t access)
{
	char path[MAX_PATH];
	if (!relpath || !locateForTimes(relpath, path, sizeof(path)))
		return;
	// Zero is passed on as zero; shifted like the other values it would turn into the first second
	// of 2000.
	setTimesKeepingMode(path, creation ? (int32_t)(creation + kUnixOf2000) : 0,
		write ? (int32_t)(write + kUnixOf2000) : 0, access ? (int32_t)(access + kUnixOf2000) : 0);
}

// ---- Numbered backups ---------------------------------------------------------------

static char driveLetterOf(const char *path)
{
	if (path && path[0] && path[1] == ':')
		return path[0];
	// A path with no drive letter, such as a relative one or a network share, is backed up on
	// drive c.
	return 'c';
}

// Backups carry a rising number after a final dot. With "D:/data" as first data directory,
// "tex/a.txt" gets the base "D:/BACKUPS/tex/a.txt." and its first backup is
// "D:/BACKUPS/tex/a.txt.0".
int fileBackup(const char *path, int maxAge)
{
	if (!path)
		return 0;
	char copy[260];
	copyPath(copy, sizeof(copy), path);
	char base[MAX_PATH * 2];
	if (fileIsAbsolutePath(copy)) {
		char rel[260];
		fileRelativePath(copy, rel, sizeof(rel));
		// Still absolute means that the file lies outside the data directories; its backups then
		// go beside it and not into the BACKUPS tree.
		if (fileIsAbsolutePath(rel))
			quick_sprintf(base, sizeof(base), "%s.", copy);
		else
			quick_sprintf(base, sizeof(base), "%c:/BACKUPS/%s.", driveLetterOf(copy), rel);
	} else {
		char ***dirs = fileGetDataDirs();
		const char *first = dirs && eaSize(dirs) ? (*dirs)[0] : fileDataDir();
		quick_sprintf(base, sizeof(base), "%c:/BACKUPS/%s.", driveLetterOf(first), copy);
	}
	pathForwardSlashes(base);
	// CopyFile does not create folders, so the tree has to be there before fileCopy runs.
	makeDirectoryTree(base);

	char folder[MAX_PATH * 2];
	copyPath(folder, sizeof(folder), base);
	char *slash = strrchr(folder, '/');
	// The slash is kept because the search returns bare file names, which are appended to folder
	// to delete old backups.
	if (slash)
		slash[1] = 0;
	else
		folder[0] = 0;
	char pattern[MAX_PATH * 2 + 2];
	quick_sprintf(pattern, sizeof(pattern), "%s*", base);
	int found = 0, highest = 0;
	// Moved to Unix time so that it can be compared with the converted write times of the files
	// found.
	uint32_t now = (uint32_t)(timeSecondsSince2000() + kUnixOf2000);
	WIN32_FIND_DATAA data;
	HANDLE find = FindFirstFile_UTF8(pattern, &data);
	if (find != INVALID_HANDLE_VALUE) {
		do {
			if (!fast_stricmp(data.cFileName, "con") || !fast_stricmp(data.cFileName, "nul")) {
				Errorf(0, __FILE__, __LINE__,
					"Attempted to open a file named \"con\" or \"nul\", this is not allowed by the OS.");
				memlog_printf(&memlog_default,
					"Attempted to open a file named \"con\", this is not allowed by the OS, denying request.");
				// Leaving in the middle of the search has to close the handle here, since the
				// FindClose after the loop is skipped.
				FindClose(find);
				return 0;
			}
			found = 1;
			const char *dot = strrchr(data.cFileName, '.');
			if (!dot || dot[1] < '0' || dot[1] > '9')
				continue;
			// Taken before the age test, so a backup deleted below still raises highest and its
			// number is not reused by this call.
			int number = atoi(dot + 1);
			if (number > highest)
				highest = number;
			// A negative maxAge turns deletion off. With now at 1000000 and maxAge 3600, numbered
			// backups written before 996400 are deleted.
			if (maxAge >= 0) {
				int32_t written = 0;
				if (fileTimeToTimeT(&data.ftLastWriteTime, &written, 0) && (int64_t)written < (int64_t)now - maxAge) {
					char old[MAX_PATH * 3];
					quick_sprintf(old, sizeof(old), "%s%s", folder, data.cFileName);
					DeleteFile_UTF8(old);
				}
			}
		} while (FindNextFile_UTF8(find, &data));
		FindClose(find);
	}
	char target[MAX_PATH * 2 + 16];
	// found tells an empty folder, where numbering starts at 0, from one that holds just number 0,
	// where highest is also 0 but the next number has to be 1.
	quick_sprintf(target, sizeof(target), "%s%d", base, found ? highest + 1 : 0);
	char source[MAX_PATH];
	if (!fileLocateWrite(copy, source, sizeof(source)))
		return 0;
	return fileCopy(source, target);
}

// ---- Memory readers ---------------------------------------------------------------

int memReadByte(MemReader *reader)
{
	// At the end of the data, or without a reader, the result is -1 and nothing moves; pos
	// advances only with a byte returned.
	if (!reader || reader->pos >= reader->len)
		return -1;
	return reader->data[reader->pos++];
}

int memReadBlock(MemReader *reader, void *destination, int count)
{
	if (!reader)
		return 0;
	// Reads may come up short: with len 10, pos 8 and count 5, two bytes are copied and pos
	// becomes 10. A negative count or a reader at its end leaves through the n <= 0 test, before
	// memcpy could take a negative size.
	int n = reader->len - reader->pos;
	if (count < n)
		n = count;
	if (n <= 0)
		return 0;
	memcpy(destination, reader->data + reader->pos, (size_t)n);
	reader->pos += n;
	return n;
}
