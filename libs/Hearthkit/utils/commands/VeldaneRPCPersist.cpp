// RPC persistence and the purge thread (see VeldaneRPCPersist.h).
#include <windows.h>

#include "VeldaneRPCPersist.h"

#include <stdio.h>
#include <string.h>

#include "ThreadManager.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "textutil.h"
#include "threadutil.h"
#include "utils.h"

#include "VeldaneRPC_h_ast.h"
#include "VeldaneRPCPersist_h_ast.h"

// Zero at start, so highest-id writes stop at x_fwrite. Response lines are flushed one by one
// whatever this setting says.
AUTO_CMD_INT(gVeldaneRPCPersistFlushAfterWrites, VeldaneRPCPersistFlushAfterWrites) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("this makes the ID persisting SUPER paranoid, which might slow things down unaccpetably.\n");
int gVeldaneRPCPersistFlushAfterWrites;

static const char *orEmpty(const char *text) { return text ? text : ""; }

// ---- Paths --------------------------------------------------------------------------

static char *sDataDirForTests; // owned copy
// Cached until VeldaneRPCPersist_SetDataDirForTests drops it, so setting a different RPC name
// after the first use does not move the root.
static char *sRoot;            // EString, built on first use
static char *sManagerDir;      // EString, the last manager folder

// Dropping sRoot makes the next path call rebuild it from the new folder. Persisters and readers
// that already exist keep the paths they were built with.
void VeldaneRPCPersist_SetDataDirForTests(const char *dir)
{
	hkFree(sDataDirForTests);
	sDataDirForTests = dir ? (char *)hkMemDup(strlen(dir) + 1, dir) : NULL;
	estrDestroy(&sRoot);
}

static const char *persistRoot(void)
{
	if (!sRoot) {
		const char *name = VeldaneRPC_GetName();
		// The RPC name is part of every path, so VeldaneRPC_SetName has to run before the first
		// call that needs a folder.
		assertmsg(name, "Can't do VeldaneRPC persist stuff without callign VeldaneRPC_SetName");
		char *escaped = NULL;
		estrEscapeAsIdentifier(&escaped, orEmpty(name));
		estrPrintf(&sRoot, "%s/VeldaneRPCPersist/%s", sDataDirForTests ? sDataDirForTests : orEmpty(fileLocalDataDir()),
			orEmpty(escaped));
		estrDestroy(&escaped);
	}
	return sRoot;
}

// The returned text lives in sManagerDir and is rebuilt on each call, so a caller must use or copy
// it before anything else asks for a manager, session or id path.
const char *VeldaneRPCPersist_GetManagerDir(const char *linkGlobalName)
{
	char *escaped = NULL;
	estrEscapeAsIdentifier(&escaped, orEmpty(linkGlobalName));
	estrPrintf(&sManagerDir, "%s/%s", persistRoot(), orEmpty(escaped));
	estrDestroy(&escaped);
	return sManagerDir;
}

// Link "A", session 7, record "Req" and which 1 give "<root>/A/7/ID_Req.1", assuming the escaping
// leaves "A" as it is.
static void idPath(char **out, const char *linkGlobalName, uint32_t sessionID, const char *recordName, int which)
{
	estrPrintf(out, "%s/%u/ID_%s.%d", VeldaneRPCPersist_GetManagerDir(linkGlobalName), (unsigned)sessionID,
		orEmpty(recordName), which);
}

// The trailing slash matters: callers append "<first id>.txt" straight after this text.
static void sessionDir(char **out, const char *linkGlobalName, uint32_t sessionID)
{
	estrPrintf(out, "%s/%u/", VeldaneRPCPersist_GetManagerDir(linkGlobalName), (unsigned)sessionID);
}

// Clears the low 12 bits, giving the first id of the 4096-id block: 5000 becomes 4096, and 4095
// becomes 0. The result is a multiple of 4096, so it can't equal the -1 that marks an unused
// reader slot.
static int64_t startingIDOf(int64_t id) { return id & ~(int64_t)4095; }

// ---- Purge queues and thread ----------------------------------------------------------

static CRITICAL_SECTION spPurgeRequestCS;
// While this is zero the critical section is not initialised, which is why
// VeldaneRPCPersist_RunPurgesNow tests it before locking.
static volatile int32_t sPurgeOnce;
static DirectoryPurgeRequest **sDirPurges;
static FilePurgeRequest **sFilePurges;

static int endsWithCaseless(const char *text, const char *end)
{
	size_t a = strlen(text), b = strlen(end);
	return a >= b && !fast_stricmp(text + a - b, end);
}

// Takes both queues over under the lock and does the slow disk work outside it, so threads that
// queue purges wait only for the pointer swap. After the swap this pass owns the requests and
// destroys each one when its folder is done.
void VeldaneRPCPersist_RunPurgesNow(void)
{
	if (!sPurgeOnce)
		return;
	EnterCriticalSection(&spPurgeRequestCS);
	DirectoryPurgeRequest **dirs = sDirPurges;
	FilePurgeRequest **files = sFilePurges;
	sDirPurges = NULL;
	sFilePurges = NULL;
	LeaveCriticalSection(&spPurgeRequestCS);
	for (int i = 0; i < eaSize(&dirs); i++) {
		char keep[32];
		// The leading slash makes the match cover a whole folder name: with session 7 kept, "/7"
		// does not match ".../17". The cast undoes the int storage of IDToIgnore, so session
		// 4000000000, held as -294967296, prints as 4000000000 again.
		quick_sprintf(keep, sizeof(keep), "/%u", (unsigned)dirs[i]->IDToIgnore);
		char **names = fileScanDirNames(dirs[i]->DirName, FSD_FOLDERS | FSD_UNDERSCORED);
		for (int j = 0; j < eaSize(&names); j++) {
			// The comparison uses a copy with forward slashes and no trailing slash, because the
			// scan may return either form; the deletion below gets the name as scanned.
			char *name = NULL;
			estrCopy2(&name, names[j]);
			for (char *p = name; *p; p++)
				if (*p == '\\')
					*p = '/';
			if (estrLength(&name) && name[estrLength(&name) - 1] == '/')
				estrSetSize(&name, estrLength(&name) - 1);
			if (!endsWithCaseless(name, keep))
				deleteDirectoryTree(names[j], 1);
			estrDestroy(&name);
		}
		fileScanDirFreeNames(names);
		StructDestroy(parse_DirectoryPurgeRequest, dirs[i]);
	}
	for (int i = 0; i < eaSize(&files); i++) {
		char **names = fileScanDirNames(files[i]->DirName, FSD_FILES | FSD_UNDERSCORED);
		for (int j = 0; j < eaSize(&names); j++) {
			const char *path = names[j];
			if (!endsWithCaseless(path, ".txt"))
				continue;
			// Walks back to the last separator of either kind, leaving only the file name.
			const char *base = path + strlen(path);
			while (base > path && base[-1] != '/' && base[-1] != '\\')
				base--;
			char digits[64];
			// Drops the four characters of ".txt", which the suffix test has already proved
			// present. A bare ".txt" or a stem of 64 characters or more is skipped.
			size_t n = strlen(base) - 4;
			if (n == 0 || n >= sizeof(digits))
				continue;
			memcpy(digits, base, n);
			digits[n] = 0;
			int64_t v = 0;
			const char *end = NULL;
			// The whole stem has to be a number, so "12a.txt" stays. With CurStartingID 12288 the
			// limit is 4096: "0.txt" goes, while 4096, 8192 and 12288 stay.
			if ((fastStrToInt64Core(digits, &v, &end) == FASTPARSE_OK) && end && !*end && v < files[i]->CurStartingID - 8192)
				DeleteFileA(path);
		}
		fileScanDirFreeNames(names);
		StructDestroy(parse_FilePurgeRequest, files[i]);
	}
	eaDestroy(&dirs);
	eaDestroy(&files);
}

// Runs for the life of the process. The pause starts after a pass ends, so a long purge delays the
// next one instead of overlapping it.
static DWORD WINAPI purgeThread(void *unused)
{
	(void)unused;
	for (;;) {
		VeldaneRPCPersist_RunPurgesNow();
		Sleep(1000);
	}
	return 0;
}

static void startPurging(void)
{
	if (onceGuardBegin(&sPurgeOnce)) {
		// Must come before the thread starts, since the thread's first pass may enter the critical
		// section at once.
		InitializeCriticalSection(&spPurgeRequestCS);
		tmCreateThread(purgeThread, NULL, 0, -1, "VeldaneRPCPurgeBackgroundThread");
		onceGuardEnd(&sPurgeOnce);
	}
}

static void queueDirPurge(const char *dir, uint32_t keep)
{
	// Comes first because it initialises the critical section entered below.
	startPurging();
	DirectoryPurgeRequest *r = (DirectoryPurgeRequest *)StructCreate(parse_DirectoryPurgeRequest);
	// The request outlives this call, and dir usually points at the shared manager folder text, so
	// it needs its own string.
	r->DirName = StructAllocString(dir);
	r->IDToIgnore = (int)keep;
	EnterCriticalSection(&spPurgeRequestCS);
	// a newer session of the peer supersedes a waiting request for its
	// folder, which would otherwise delete the newer session's files
	for (int i = eaSize(&sDirPurges) - 1; i >= 0; i--)
		if (!fast_stricmp(sDirPurges[i]->DirName, dir)) {
			StructDestroy(parse_DirectoryPurgeRequest, sDirPurges[i]);
			eaRemove(&sDirPurges, i);
		}
	eaPush(&sDirPurges, r);
	LeaveCriticalSection(&spPurgeRequestCS);
}

// Requests for the same folder are not merged. Each one deletes only below its own limit, so a
// request for an older block removes no more than one for a newer block would.
static void queueFilePurge(const char *dir, int64_t current)
{
	startPurging();
	FilePurgeRequest *r = (FilePurgeRequest *)StructCreate(parse_FilePurgeRequest);
	r->DirName = StructAllocString(dir);
	r->CurStartingID = current;
	EnterCriticalSection(&spPurgeRequestCS);
	eaPush(&sFilePurges, r);
	LeaveCriticalSection(&spPurgeRequestCS);
}

// ---- Highest ids ----------------------------------------------------------------------

static FileWrapper *openIDFile(const char *path)
{
	// Takes the full file path, and the folders leading to the file are created from it.
	makeDirectoryTree(path);
	FileWrapper *f = fileOpen(path, "wb~");
	if (!f)
		AssertOrAlert("COULDNT_OPEN_RPC_PERSIST_FILE", __FILE__, __LINE__,
			"Couldn't open %s to persist VeldaneRPC IDs, they will not be persisted, this could lead to command loss "
			"after a crash",
			path);
	return f;
}

// Returns either a persister with both files open or NULL; if the second open fails, the first
// file is closed again. Opening in a "wb" mode empties the files, so an earlier highest id for the
// same session and record has to be read before this call.
VeldaneRPCIDPersister *VeldaneRPCPersist_CreateIDPersister(const char *linkGlobalName, uint32_t sessionID,
	const char *recordName)
{
	char *path = NULL;
	idPath(&path, linkGlobalName, sessionID, recordName, 0);
	FileWrapper *f0 = openIDFile(path);
	FileWrapper *f1 = NULL;
	if (f0) {
		idPath(&path, linkGlobalName, sessionID, recordName, 1);
		f1 = openIDFile(path);
		if (!f1) {
			x_fclose(f0);
			f0 = NULL;
		}
	}
	estrDestroy(&path);
	if (!f0)
		return NULL;
	// Zeroed memory sets next to 0, so the first write goes to the ".0" file.
	VeldaneRPCIDPersister *p = (VeldaneRPCIDPersister *)hkCalloc(1, sizeof(*p));
	p->files[0] = f0;
	p->files[1] = f1;
	return p;
}

// Writes go to the two files in turn, so a crash in the middle of one leaves the previous id
// intact in the other. The number is written twice so that a half-finished write can be recognised
// when read.
void VeldaneRPCPersist_Flush(VeldaneRPCIDPersister *persister, int64_t id)
{
	if (!persister)
		return;
	FileWrapper *f = persister->files[persister->next];
	char text[64];
	int n = quick_sprintf(text, sizeof(text), "%I64d %I64d", id, id);
	// The file is overwritten in place and not shortened, so ids must not lose digits from one
	// write to the next. Writing "99 99" over "100 100" would leave "99 9900", which reads back as
	// 0.
	x_fseek(f, 0, SEEK_SET);
	x_fwrite(text, 1, (size_t)n, f);
	if (gVeldaneRPCPersistFlushAfterWrites)
		x_fflush(f);
	persister->next = 1 - persister->next;
}

// One file's value: both numbers equal, else 0.
static int64_t readIDFile(const char *path)
{
	int length = 0;
	char *data = (char *)fileAlloc(path, &length);
	if (!data)
		return 0;
	int64_t result = 0;
	char *space = strchr(data, ' ');
	if (space) {
		*space = 0;
		int64_t a = 0, b = 0;
		const char *end = NULL;
		// The end checks reject a part with no digits, which would otherwise pass as 0.
		int okA = (fastStrToInt64Core(data, &a, &end) == FASTPARSE_OK) && end != data;
		int okB = (fastStrToInt64Core(space + 1, &b, &end) == FASTPARSE_OK) && end != space + 1;
		// A write cut short as "120 1" parses as 120 and 1 and is rejected because they differ.
		if (okA && okB && a == b)
			result = a;
	}
	hkFree(data);
	return result;
}

// Takes the larger of the two because the files are written alternately: after ids 8 and 9 they
// hold 8 and 9, and the result is 9. If neither file is readable the result is 0, which looks the
// same as a stored 0.
int64_t VeldaneRPCPersist_ReadHighestID(const char *linkGlobalName, uint32_t sessionID, const char *recordName)
{
	char *path = NULL;
	idPath(&path, linkGlobalName, sessionID, recordName, 0);
	int64_t a = readIDFile(path);
	idPath(&path, linkGlobalName, sessionID, recordName, 1);
	int64_t b = readIDFile(path);
	estrDestroy(&path);
	return a > b ? a : b;
}

void VeldaneRPCPersist_DestroyIDPersister(VeldaneRPCIDPersister *persister)
{
	if (!persister)
		return;
	for (int i = 0; i < 2; i++)
		if (persister->files[i])
			x_fclose(persister->files[i]);
	hkFree(persister);
}

// ---- Responses ------------------------------------------------------------------------

VeldaneRPCResponsePersister *VeldaneRPCPersist_CreateResponsePersister(const char *linkGlobalName, uint32_t sessionID)
{
	VeldaneRPCResponsePersister *p = (VeldaneRPCResponsePersister *)hkCalloc(1, sizeof(*p));
	sessionDir(&p->SessionDir, linkGlobalName, sessionID);
	char *probe = NULL;
	// The file name only completes the path for makeDirectoryTree; no such file is opened here.
	// Response files are opened by the first VeldaneRPCPersist_PersistResponse for their block.
	estrPrintf(&probe, "%sfoo.txt", p->SessionDir);
	makeDirectoryTree(probe);
	estrDestroy(&probe);
	// Queues the removal of this peer's other session folders. Responses of an older session
	// therefore have to be read before its folder is purged.
	queueDirPurge(VeldaneRPCPersist_GetManagerDir(linkGlobalName), sessionID);
	return p;
}

// The text starts with a digit that VeldaneRPCResponseReader_FindResponseFromLoadedFile switches
// on: 0 error, 1 int, 2 float, 3 string, 4 struct. Any other return type leaves it empty. An int
// response of 42 gives "1 42".
void VeldaneRPCPersist_ResponseValueText(VeldaneRPCResponse *response, char **text)
{
	estrClear(text);
	if (eaSize(&response->FatalErrors)) {
		// A fatal error takes precedence over a return value, and only the first one is kept.
		estrPrintf(text, "%d %d %s", 0, (int)response->FatalErrors[0]->Code, orEmpty(response->FatalErrors[0]->Details));
		return;
	}
	switch (response->ReturnType) {
	case VELDANERPCARG_INT: estrPrintf(text, "%d %I64d", 1, response->IntVal); break;
	case VELDANERPCARG_FLOAT: estrPrintf(text, "%d %f", 2, (double)response->FloatVal); break;
	case VELDANERPCARG_STRING:
		// A null string is written as "3" and an empty one as "3 ", so the reader can tell them
		// apart.
		if (response->StrVal)
			estrPrintf(text, "%d %s", 3, response->StrVal);
		else
			estrPrintf(text, "%d", 3);
		break;
	case VELDANERPCARG_STRUCT:
		estrPrintf(text, "%d %s ", 4, orEmpty(response->TPIName));
		if (response->pStruct && response->pTPI)
			ParserWriteText(text, response->pTPI, response->pStruct, 0, 0, 0, 0, 0, NULL);
		else
			estrAppend2(text, "NULL");
		break;
	default: break;
	}
}

// An existing block file is continued at its end, so responses already stored in it survive. The
// purge is queued even if the open fails.
static FileWrapper *openResponseFile(VeldaneRPCResponsePersister *p, int64_t startingID, int first)
{
	char *path = NULL;
	estrPrintf(&path, "%s%I64d.txt", p->SessionDir, startingID);
	FileWrapper *f = NULL;
	if (fileExistsEx(path, 0)) {
		f = fileOpen(path, "r+b");
		if (f)
			x_fseek(f, 0, SEEK_END);
	} else
		f = fileOpen(path, "wb");
	estrDestroy(&path);
	queueFilePurge(p->SessionDir, startingID);
	if (!f)
		AssertOrAlert("CANT_OPEN_VELDANERPC_RESPONSE_FILE", __FILE__, __LINE__,
			first ? "Couldn't open file in %s while trying to locally persist VeldaneRPC responses, they won't be "
					"persisted beyond a restart"
				  : "Couldn't open log file in %s while trying to locally persist VeldaneRPC responses, they won't be "
					"persisted beyond a restart",
			p->SessionDir);
	return f;
}

// Keeps up to two block files open, because responses may finish out of order around a block
// boundary. With block 4096 current, id 8200 opens 8192 and moves 4096 to the previous slot; a
// late id 5000 then still finds its file open.
void VeldaneRPCPersist_PersistResponse(VeldaneRPCResponsePersister *p, VeldaneRPCResponse *response, int64_t requestID)
{
	if (!p || !response)
		return;
	int64_t s = startingIDOf(requestID);
	FileWrapper *target = NULL;
	// Also reached after a failed open of the current file, so the next response tries again.
	if (!p->curFile) {
		p->curStartingID = s;
		p->curFile = openResponseFile(p, s, 1);
		target = p->curFile;
	} else if (s == p->curStartingID)
		target = p->curFile;
	else if (p->prevFile && s == p->prevStartingID)
		target = p->prevFile;
	else if (s < p->curStartingID) {
		// An older block replaces only the previous slot; the current file stays open.
		if (p->prevFile)
			x_fclose(p->prevFile);
		p->prevStartingID = s;
		p->prevFile = openResponseFile(p, s, 0);
		target = p->prevFile;
	} else {
		if (p->prevFile)
			x_fclose(p->prevFile);
		// The current file and its starting id move to the previous slot before they are
		// overwritten, and the old previous file has been closed by then, so no handle is lost.
		p->prevFile = p->curFile;
		p->prevStartingID = p->curStartingID;
		p->curStartingID = s;
		p->curFile = openResponseFile(p, s, 0);
		target = p->curFile;
	}
	if (!target)
		return;
	char *value = NULL, *line = NULL;
	VeldaneRPCPersist_ResponseValueText(response, &value);
	// Id 5000 with int value 42 becomes TAB, "5000 1 42", LF. The LF is added after the escaping
	// because it must remain a raw byte: the reader splits records on it.
	estrPrintf(&line, "\t%I64d ", requestID);
	estrAppendEscaped(&line, orEmpty(value));
	estrConcatChar(&line, '\n', 1);
	x_fwrite(line, 1, estrLength(&line), target);
	// Flushed per response, so a crash of the process does not take lines still waiting in the
	// stream's buffer.
	x_fflush(target);
	estrDestroy(&value);
	estrDestroy(&line);
}

void VeldaneRPCPersist_DestroyResponsePersister(VeldaneRPCResponsePersister *p)
{
	if (!p)
		return;
	if (p->prevFile)
		x_fclose(p->prevFile);
	if (p->curFile)
		x_fclose(p->curFile);
	estrDestroy(&p->SessionDir);
	hkFree(p);
}

// ---- Reading responses back -------------------------------------------------------------

static void clearReaderFile(VeldaneRPCResponseReaderFile *file)
{
	// SubdividedBuf and ids run in parallel, one entry per line, so they are emptied together.
	for (int i = 0; i < eaSize(&file->SubdividedBuf); i++)
		StructFreeString(file->SubdividedBuf[i]);
	eaDestroy(&file->SubdividedBuf);
	ea64Destroy(&file->ids);
}

// Destroyed (6): the request ids, which the field table does not hold, go
// with the record.
static int readerFileFixup(VeldaneRPCResponseReaderFile *file, int eventType, void *extra)
{
	(void)extra;
	if (file && eventType == 6)
		ea64Destroy(&file->ids);
	return 1;
}
AUTO_FIXUPFUNC(readerFileFixup, VeldaneRPCResponseReaderFile);

void VeldaneRPCResponseReader_LoadFile(VeldaneRPCResponseReaderFile *file, const char *dir, int64_t startingID)
{
	clearReaderFile(file);
	// Set before the file is looked for, so a missing or unreadable file still claims the slot
	// with no lines. Later lookups in that block then find nothing without going back to disk.
	file->StartingID = startingID;
	char *path = NULL;
	estrPrintf(&path, "%s%I64d.txt", orEmpty(dir), startingID);
	if (!fileExistsEx(path, 0)) {
		estrDestroy(&path);
		return;
	}
	int length = 0;
	char *data = (char *)fileAlloc(path, &length);
	if (!data) {
		AssertOrAlert("VELDANERPC_RESPONSEFILE_LOAD_FAIL", __FILE__, __LINE__,
			"Failed to load %s while trying to reload responses after a crash... some responses may be lost forever",
			path);
		estrDestroy(&path);
		return;
	}
	estrDestroy(&path);
	// a record cut off by the crash: everything after the last LF
	char *lastLF = NULL;
	for (int i = 0; i < length; i++)
		if (data[i] == '\n')
			lastLF = data + i;
	if (!lastLF)
		data[0] = 0;
	else
		lastLF[1] = 0;
	char *cursor = data;
	while (*cursor) {
		char *eol = strchr(cursor, '\n');
		if (eol)
			*eol = 0;
		if (cursor[0] == '\t') {
			// Appending after a crash can leave "TAB 5 1 4" and "TAB 6 1 9" on one line. Starting
			// at the last tab keeps record 6 and drops the incomplete 5, which relies on tabs
			// inside values being escaped.
			char *line = strrchr(cursor, '\t'); // a cut-off record followed by a complete one
			int64_t id = 0;
			const char *end = NULL;
			if ((fastStrToInt64Core(line + 1, &id, &end) == FASTPARSE_OK) && end != line + 1) {
				eaPush(&file->SubdividedBuf, StructAllocString(line));
				ea64Push(&file->ids, id);
			}
		}
		if (!eol)
			break;
		cursor = eol + 1;
	}
	hkFree(data);
}

VeldaneRPCResponse *VeldaneRPCResponseReader_FindResponseFromLoadedFile(VeldaneRPCResponseReaderFile *file,
	int64_t requestID)
{
	const char *line = NULL;
	// Searched from the end, so when an id was stored more than once the latest line wins.
	for (int i = ea64Size(&file->ids) - 1; i >= 0; i--)
		if (file->ids[i] == requestID) {
			line = file->SubdividedBuf[i];
			break;
		}
	if (!line)
		return NULL;
	const char *space = strchr(line, ' ');
	if (!space)
		return NULL;
	VeldaneRPCResponse *response = (VeldaneRPCResponse *)StructCreate(parse_VeldaneRPCResponse);
	response->RequestID = requestID;
	response->Flags = VELDANERPCFLAG_RECOVERED_FROM_DISK_AFTER_CRASH;
	// space[1] is the type digit and rest points just past it, at the separator or at the end of
	// the line.
	const char *rest = space + 2;
	int ok = 1;
	char *text = NULL;
	switch (space[1]) {
	case '0': {
		if (*rest != ' ') {
			ok = 0;
			break;
		}
		estrAppendUnescaped(&text, rest + 1);
		int64_t code = 0;
		const char *end = NULL;
		fastStrToInt64Core(orEmpty(text), &code, &end);
		// Zero stands for a code that couldn't be read, so such a line yields no response instead
		// of an error with code 0.
		if (!code) {
			ok = 0;
			break;
		}
		const char *details = text ? strchr(text, ' ') : NULL;
		VeldaneRPCResponse_AddFatalError(response, (int)code, "%s", details ? details + 1 : "");
		break;
	}
	case '1': {
		int64_t v = 0;
		if (*rest != ' ' || !fastStrToIntChecked(rest + 1, &v)) {
			ok = 0;
			break;
		}
		response->ReturnType = VELDANERPCARG_INT;
		response->IntVal = v;
		break;
	}
	case '2': {
		float f = 0;
		if (*rest != ' ' || !StringToFloatStrict(rest + 1, &f)) {
			ok = 0;
			break;
		}
		response->ReturnType = VELDANERPCARG_FLOAT;
		response->FloatVal = f;
		break;
	}
	case '3':
		response->ReturnType = VELDANERPCARG_STRING;
		if (*rest == ' ') {
			estrAppendUnescaped(&text, rest + 1);
			response->StrVal = StructAllocString(orEmpty(text));
		} else if (*rest)
			ok = 0;
		break;
	case '4': {
		if (*rest != ' ') {
			ok = 0;
			break;
		}
		const char *name = rest + 1;
		const char *sep = strchr(name, ' ');
		if (!sep) {
			ok = 0;
			break;
		}
		char tableName[256];
		size_t n = (size_t)(sep - name);
		// One byte is kept for the terminator, so a table name may have at most 255 characters.
		if (n >= sizeof(tableName)) {
			ok = 0;
			break;
		}
		memcpy(tableName, name, n);
		tableName[n] = 0;
		ParseTable *tpi = ParserFindTableByName(tableName);
		if (!tpi) {
			ok = 0;
			break;
		}
		response->TPIName = StructAllocString(tableName);
		response->pTPI = tpi;
		response->ReturnType = VELDANERPCARG_STRUCT;
		estrAppendUnescaped(&text, sep + 1);
		// "NULL" restores a struct response that has its table but no struct, matching what
		// VeldaneRPCPersist_ResponseValueText writes in that case.
		if (fast_stricmp(orEmpty(text), "NULL")) {
			response->pStruct = StructCreate(tpi);
			if (!ParserReadText(orEmpty(text), tpi, response->pStruct, 0, NULL,
					"VeldaneRPCResponseReader_FindResponseFromLoadedFile", __LINE__))
				ok = 0;
		}
		break;
	}
	// A response without a value was stored with empty value text, so space[1] is the terminator
	// here and the response is returned with no value set.
	default: break;
	}
	estrDestroy(&text);
	// A response may be partly filled when a later step fails, so it is destroyed whole and the
	// caller sees the same NULL as for an unknown id.
	if (!ok) {
		VeldaneRPCResponse_Destroy(response);
		return NULL;
	}
	return response;
}

VeldaneRPCResponseReader *VeldaneRPCResponseReader_Create(const char *linkGlobalName, uint32_t sessionID)
{
	// Creation through the parse table gives both slots their default StartingID of -1, which
	// VeldaneRPCResponseReader_FindResponse takes as unused.
	VeldaneRPCResponseReader *reader = (VeldaneRPCResponseReader *)StructCreate(parse_VeldaneRPCResponseReader);
	sessionDir(&reader->DirectoryName, linkGlobalName, sessionID);
	return reader;
}

// Uses the two slots as a small cache of block files. Id 5000 needs block 4096: a slot already
// holding it is searched directly, otherwise an unused slot is filled first, and after that the
// slot that was not loaded last is replaced. The caller owns the returned response.
VeldaneRPCResponse *VeldaneRPCResponseReader_FindResponse(VeldaneRPCResponseReader *reader, int64_t requestID)
{
	int64_t s = startingIDOf(requestID);
	VeldaneRPCResponseReaderFile *slots[2] = {&reader->file_0, &reader->file_1};
	int index;
	if (reader->file_0.StartingID == s)
		index = 0;
	else if (reader->file_1.StartingID == s)
		index = 1;
	else {
		if (reader->file_0.StartingID == -1)
			index = 0;
		else if (reader->file_1.StartingID == -1)
			index = 1;
		else
			index = 1 - reader->MostRecentlyAccessedFileIndex;
		VeldaneRPCResponseReader_LoadFile(slots[index], reader->DirectoryName, s);
		reader->MostRecentlyAccessedFileIndex = index;
	}
	return VeldaneRPCResponseReader_FindResponseFromLoadedFile(slots[index], requestID);
}

void VeldaneRPCResponseReader_Destroy(VeldaneRPCResponseReader *reader)
{
	if (!reader)
		return;
	StructDestroy(parse_VeldaneRPCResponseReader, reader);
}

// ---- Wrapping -------------------------------------------------------------------------

WrappedVeldaneRPCRequest *VeldaneRPC_RequestToWrapped(VeldaneRPCRequest *request)
{
	WrappedVeldaneRPCRequest *w = (WrappedVeldaneRPCRequest *)StructCreate(parse_WrappedVeldaneRPCRequest);
	w->Request = request;
	for (int i = 0; request && i < eaSize(&request->StructArgs); i++) {
		VeldaneRPCStructArg *arg = request->StructArgs[i];
		char *text = NULL;
		estrCopy2(&text, "");
		if (arg->pParseTable && arg->pStruct)
			ParserWriteText(&text, arg->pParseTable, arg->pStruct, 0, 0, 0, 0, 0, NULL);
		// An entry is pushed even for an argument without a struct, because unwrapping pairs
		// strings and arguments by index.
		eaPush(&w->StructStrings, text);
	}
	return w;
}

WrappedVeldaneRPCResponse *VeldaneRPC_ResponseToWrapped(VeldaneRPCResponse *response)
{
	WrappedVeldaneRPCResponse *w = (WrappedVeldaneRPCResponse *)StructCreate(parse_WrappedVeldaneRPCResponse);
	w->Response = response;
	if (response && response->ReturnType == VELDANERPCARG_STRUCT && response->pTPI && response->pStruct)
		ParserWriteText(&w->StructString, response->pTPI, response->pStruct, 0, 0, 0, 0, 0, NULL);
	return w;
}

VeldaneRPCRequest *VeldaneRPC_WrappedRequestToRequest(WrappedVeldaneRPCRequest *w)
{
	VeldaneRPCRequest *request = w ? w->Request : NULL;
	if (!request)
		return NULL;
	// Detaches the request so that destroying the wrapper afterwards does not take it along.
	w->Request = NULL;
	for (int i = 0; i < eaSize(&w->StructStrings) && i < eaSize(&request->StructArgs); i++) {
		VeldaneRPCStructArg *arg = request->StructArgs[i];
		const char *text = w->StructStrings[i];
		// The table is looked up again by name, so the pointer is one valid in this process. An
		// unknown name leaves it null and the argument without a struct.
		arg->pParseTable = arg->ParseTableName ? ParserFindTableByName(arg->ParseTableName) : NULL;
		if (arg->pParseTable && text && text[0] && !arg->pStruct) {
			arg->pStruct = StructCreate(arg->pParseTable);
			ParserReadText(text, arg->pParseTable, arg->pStruct, 0, NULL, "VeldaneRPC_WrappedRequestToRequest", __LINE__);
		}
	}
	return request;
}

VeldaneRPCResponse *VeldaneRPC_WrappedResponseToResponse(WrappedVeldaneRPCResponse *w)
{
	VeldaneRPCResponse *response = w ? w->Response : NULL;
	if (!response)
		return NULL;
	// From here the response belongs to the caller and no longer to the wrapper.
	w->Response = NULL;
	if (response->ReturnType == VELDANERPCARG_STRUCT && response->TPIName) {
		response->pTPI = ParserFindTableByName(response->TPIName);
		// A struct that is already present is kept; the text is parsed only to fill an empty one.
		if (response->pTPI && w->StructString && w->StructString[0] && !response->pStruct) {
			response->pStruct = StructCreate(response->pTPI);
			ParserReadText(w->StructString, response->pTPI, response->pStruct, 0, NULL,
				"VeldaneRPC_WrappedResponseToResponse", __LINE__);
		}
	}
	return response;
}
