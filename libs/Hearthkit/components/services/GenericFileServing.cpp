/*
 * Answers file requests by reading local files and handing the bytes, or an error text, to the
 * request's callback. A BEGIN parses the path, opens the file and either replies at once or stores
 * a transfer in sRequests; PUMP and CANCEL find that transfer by its request id. The tick sends
 * the stored transfers piece by piece, spending the credit that BEGIN and PUMP granted. All state
 * sits in file-level statics without locks, and roots and domains must be added before the
 * requests that need them.
 */
#include "GenericFileServing.h"

#include <stdarg.h>
#include <string.h>

#include "GenericFileServing_h_enums.h"
#include "estring.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "timing.h"
#include "textutil.h"

typedef struct GenericFileServingDomain {
	char *name;
	GenericFileServingResolver resolver;
} GenericFileServingDomain;

// One transfer in progress. It owns the open file, and bytesSent never passes totalSize.
typedef struct GenericFileServingRequest {
	uint32_t requestId;
	FileWrapper *file;
	uint64_t bytesSent;
	uint64_t totalSize;
	// Credit not yet spent: PUMP adds to it and each piece sent takes its length off.
	uint64_t bytesAllowed;
	FileServingReturnCallback callback;
	// Set at BEGIN and at each PUMP, but not when a piece is sent.
	uint32_t lastActivitySS2000;
} GenericFileServingRequest;

static bool sOn;
static uint32_t sChunkSize = 4096;
static uint32_t sIdleTimeout = 60;
static GenericFileServingDomain *sDomains;
static int sNumDomains;
static char **sRoots;
static int sNumRoots;
static GenericFileServingRequest **sRequests;
static int sNumRequests, sMaxRequests;
static uint32_t (*sNow)(void);
// The request being handled: requests are handled one at a time.
static char *sDomain;
static char *sFilePath;

static uint32_t nowSS2000(void)
{
	return sNow ? sNow() : timeSecondsSince2000();
}

// The text lives only for the duration of the callback, so a callback that needs it longer must
// copy it. With no callback the error is dropped.
static void replyError(FileServingReturnCallback cb, uint32_t requestId, const char *format, ...)
{
	char *text = NULL;
	va_list args;
	va_start(args, format);
	estrConcatfv(&text, format, args);
	va_end(args);
	if (cb)
		cb(requestId, text, 0, 0, 0, NULL);
	estrDestroy(&text);
}

// Reads the name from the open file, so it must run before the file is closed.
static void replyReadError(FileServingReturnCallback cb, uint32_t requestId, FileWrapper *file)
{
	const char *name = fileWrapperGetName(file);
	replyError(cb, requestId, "Error reading from file: %s", name ? name : "(null)");
}

// Counts non-empty pieces between slashes, so "T/3/fileSystem/data//a.txt" gives id 3, domain
// "fileSystem" and file path "data/a.txt", if T is a known type. The type and id are written on
// success only, while the two strings may be partly filled on failure.
bool fileServingParsePath(const char *path, GlobalType *outType, uint32_t *outServerID, char **outDomain,
	char **outFilePath)
{
	if (!path)
		return false;
	char *typeName = NULL, *idText = NULL;
	int part = 0;
	estrClear(outDomain);
	estrClear(outFilePath);
	const char *s = path;
	while (*s) {
		if (*s == '/') {
			s++;
			continue;
		}
		const char *end = strchr(s, '/');
		uint32_t len = end ? (uint32_t)(end - s) : (uint32_t)strlen(s);
		part++;
		if (part == 1)
			estrConcat(&typeName, s, len);
		else if (part == 2)
			estrConcat(&idText, s, len);
		else if (part == 3)
			estrConcat(outDomain, s, len);
		else {
			if (part > 4)
				estrConcatChar(outFilePath, '/', 1);
			estrConcat(outFilePath, s, len);
		}
		s += len;
	}
	bool ok = part >= 4;
	uint64_t id = 0;
	if (ok) {
		// The sum is kept in 64 bits and checked after each digit, so it cannot wrap: 4294967295
		// passes, and 4294967296 fails at its last digit.
		for (const char *c = idText; *c && ok; c++) {
			if (*c < '0' || *c > '9')
				ok = false;
			else if ((id = id * 10 + (uint64_t)(*c - '0')) > 0xffffffffu)
				ok = false;
		}
	}
	GlobalType type = GLOBALTYPE_NONE;
	if (ok) {
		type = NameToGlobalType(typeName);
		ok = type != GLOBALTYPE_NONE;
	}
	if (ok) {
		if (outType)
			*outType = type;
		if (outServerID)
			*outServerID = (uint32_t)id;
	}
	estrDestroy(&typeName);
	estrDestroy(&idText);
	return ok;
}

void GenericFileServing_Begin(uint32_t chunkSize, uint32_t idleTimeoutSeconds)
{
	sOn = true;
	if (chunkSize)
		sChunkSize = chunkSize;
	if (idleTimeoutSeconds)
		sIdleTimeout = idleTimeoutSeconds;
}

// Roots are tried in the order they were added, and the first one holding the file wins.
void GenericFileServing_AddRoot(const char *directory)
{
	sRoots = (char **)hkRealloc(sRoots, sizeof(*sRoots) * (size_t)(sNumRoots + 1));
	// hkRealloc leaves the new slot unset, and estrCopy2 works on the string already in its
	// target, so the slot must start as null.
	sRoots[sNumRoots] = NULL;
	estrCopy2(&sRoots[sNumRoots++], directory ? directory : "");
}

void GenericFileServing_RegisterDomain(const char *name, GenericFileServingResolver resolver)
{
	sDomains = (GenericFileServingDomain *)hkRealloc(sDomains, sizeof(*sDomains) * (size_t)(sNumDomains + 1));
	sDomains[sNumDomains].name = NULL;
	estrCopy2(&sDomains[sNumDomains].name, name ? name : "");
	sDomains[sNumDomains].resolver = resolver;
	sNumDomains++;
}

int GenericFileServing_NumTransfers(void)
{
	return sNumRequests;
}

static int findRequest(uint32_t requestId)
{
	for (int i = 0; i < sNumRequests; i++)
		if (sRequests[i]->requestId == requestId)
			return i;
	return -1;
}

// Closes the file and frees the entry, then moves the later ones down by one. Indexes above the
// removed one change and lower ones do not.
static void removeRequest(int index)
{
	GenericFileServingRequest *r = sRequests[index];
	x_fclose(r->file);
	hkFree(r);
	memmove(&sRequests[index], &sRequests[index + 1], sizeof(*sRequests) * (size_t)(sNumRequests - index - 1));
	sNumRequests--;
}

// A path within the served roots: no ".." part, no drive or back slash
// that could name a place outside them.
static bool staysInsideRoots(const char *filePath)
{
	if (strchr(filePath, '\\') || strchr(filePath, ':'))
		return false;
	for (const char *s = filePath; *s;) {
		const char *end = strchr(s, '/');
		size_t len = end ? (size_t)(end - s) : strlen(s);
		// Tests whole parts, so "a/../b" is refused while "a..b" passes.
		if (len == 2 && s[0] == '.' && s[1] == '.')
			return false;
		s += len;
		if (*s)
			s++;
	}
	return true;
}

// Validates the path, then the server type and id, then opens the file. Each failure sends one
// error reply and stores nothing.
static void handleBegin(const char *path, uint32_t requestId, uint64_t credit, FileServingReturnCallback cb)
{
	GlobalType type;
	uint32_t serverID;
	if (!fileServingParsePath(path, &type, &serverID, &sDomain, &sFilePath)) {
		replyError(cb, requestId, "Bad filename syntax: %s", path ? path : "");
		return;
	}
	const GlobalType own = GetAppGlobalType();
	if (type != own) {
		replyError(cb, requestId, "Server of type %s received file request for server type %s",
			GlobalTypeToName(own), GlobalTypeToName(type));
		return;
	}
	if (serverID != 0 && serverID != GetAppGlobalID()) {
		replyError(cb, requestId, "Server %s[%u] received file request for server %s[%u]", GlobalTypeToName(own),
			GetAppGlobalID(), GlobalTypeToName(type), serverID);
		return;
	}

	FileWrapper *file = NULL;
	if (stricmp_safe(sDomain, "fileSystem") != 0) {
		const GenericFileServingDomain *domain = NULL;
		for (int i = 0; i < sNumDomains && !domain; i++)
			if (stricmp_safe(sDomains[i].name, sDomain) == 0)
				domain = &sDomains[i];
		if (!domain) {
			replyError(cb, requestId, "Unknown file serving domain %s", sDomain);
			return;
		}
		// The resolver's own text is used when it gave one; the fixed text covers an empty one.
		// The string is destroyed on both paths.
		char *error = NULL;
		const char *local = domain->resolver ? domain->resolver(sFilePath, &error) : NULL;
		if (!local) {
			replyError(cb, requestId, "%s", estrLength(&error) ? error : "UNKNOWN DOMAIN ERROR");
			estrDestroy(&error);
			return;
		}
		estrDestroy(&error);
		file = x_fopen(local, "rb");
		if (!file) {
			replyError(cb, requestId, "can't open %s", local);
			return;
		}
	} else {
		if (!staysInsideRoots(sFilePath)) {
			replyError(cb, requestId, "File path %s leaves the served directories", sFilePath);
			return;
		}
		char *full = NULL;
		for (int i = 0; i < sNumRoots && !file; i++) {
			estrPrintf(&full, "%s/%s", sRoots[i], sFilePath);
			file = x_fopen(full, "rb");
		}
		estrDestroy(&full);
		if (!file) {
			replyError(cb, requestId, "File %s not found", sFilePath);
			return;
		}
	}

	// Measures the file by seeking to its end, then returns to the start so that reading begins at
	// byte 0. A failed x_ftell counts as size 0.
	x_fseek(file, 0, 2);
	int64_t end = x_ftell(file);
	x_fseek(file, 0, 0);
	const uint64_t size = end > 0 ? (uint64_t)end : 0;

	// One piece needs both the chunk size and the credit to cover the file. With chunk 4096, a
	// 3000-byte file and credit 3000 are answered here, while credit 1000 makes it a transfer. An
	// empty file always fits.
	if (size <= sChunkSize && size <= credit) {
		// At least one byte is allocated, so that an empty file still gives the callback a block
		// to free.
		void *bytes = hkMalloc(size ? (size_t)size : 1);
		if (size && x_fread(bytes, 1, (size_t)size, file) != (size_t)size) {
			hkFree(bytes);
			replyReadError(cb, requestId, file);
			x_fclose(file);
			return;
		}
		x_fclose(file);
		if (cb)
			cb(requestId, NULL, size, 0, size, bytes);
		else
			hkFree(bytes);
		return;
	}

	// Nothing is sent yet; the first piece goes out in a later tick. The entry now owns the file.
	GenericFileServingRequest *r = (GenericFileServingRequest *)hkCalloc(1, sizeof(*r));
	r->requestId = requestId;
	r->file = file;
	r->totalSize = size;
	r->bytesAllowed = credit;
	r->callback = cb;
	r->lastActivitySS2000 = nowSS2000();
	// The array doubles when full: 8, 16, 32 and so on.
	if (sNumRequests == sMaxRequests) {
		sMaxRequests = sMaxRequests ? sMaxRequests * 2 : 8;
		sRequests = (GenericFileServingRequest **)hkRealloc(sRequests, sizeof(*sRequests) * (size_t)sMaxRequests);
	}
	sRequests[sNumRequests++] = r;
}

void GenericFileServing_HandleRequest(const char *path, uint32_t requestId, int command, uint64_t byteCount,
	FileServingReturnCallback callback)
{
	if (!sOn) {
		replyError(callback, requestId, "File serving is not running on this server");
		return;
	}
	switch (command) {
	case FILESERVING_BEGIN:
		handleBegin(path, requestId, byteCount, callback);
		break;
	case FILESERVING_PUMP: {
		int i = findRequest(requestId);
		if (i < 0) {
			replyError(callback, requestId, "File serving request corrupted or timed out");
			break;
		}
		// Only grants credit; the tick does the sending. There is no reply on success.
		sRequests[i]->bytesAllowed += byteCount;
		sRequests[i]->lastActivitySS2000 = nowSS2000();
		break;
	}
	case FILESERVING_CANCEL: {
		int i = findRequest(requestId);
		// Sends no reply, and an unknown id is ignored because the transfer may already have
		// finished.
		if (i >= 0)
			removeRequest(i);
		break;
	}
	default:
		break;
	}
}

void GenericFileServing_Tick(void)
{
	if (!sOn)
		return;
	const uint32_t now = nowSS2000();
	// Runs from the end because removeRequest shifts later entries down; the entries still to
	// visit keep their indexes.
	for (int i = sNumRequests - 1; i >= 0; i--) {
		GenericFileServingRequest *r = sRequests[i];
		// The sum is made in 64 bits so it cannot wrap. With a timeout of 60 and last activity at
		// 100, the transfer survives second 160 and is dropped at 161.
		if ((uint64_t)r->lastActivitySS2000 + sIdleTimeout < now) {
			removeRequest(i);
			continue;
		}
		if (!r->bytesAllowed)
			continue;
		// The piece is the smallest of chunk, credit and remaining bytes. For a 10000-byte file
		// with chunk 4096 and credit 5000, the first tick sends 4096, the second 904, and then the
		// transfer waits for a PUMP.
		uint64_t len = sChunkSize;
		if (r->bytesAllowed < len)
			len = r->bytesAllowed;
		if (r->totalSize - r->bytesSent < len)
			len = r->totalSize - r->bytesSent;
		void *bytes = hkMalloc(len ? (size_t)len : 1);
		if (len && x_fread(bytes, 1, (size_t)len, r->file) != (size_t)len) {
			hkFree(bytes);
			// The error reply comes first, since removing the request closes the file whose name
			// it prints.
			replyReadError(r->callback, r->requestId, r->file);
			removeRequest(i);
			continue;
		}
		const uint64_t offset = r->bytesSent;
		r->bytesSent += len;
		r->bytesAllowed -= len;
		const bool done = r->bytesSent >= r->totalSize;
		// Copied out because removeRequest frees r, and a finished transfer is removed before its
		// last callback runs.
		FileServingReturnCallback cb = r->callback;
		const uint32_t id = r->requestId;
		const uint64_t total = r->totalSize;
		if (done)
			removeRequest(i);
		if (cb)
			cb(id, NULL, total, offset, len, bytes);
		else
			hkFree(bytes);
	}
}

void GenericFileServing_SetClockForTest(uint32_t (*now)(void))
{
	sNow = now;
}

// The clock set by GenericFileServing_SetClockForTest is not changed here.
void GenericFileServing_ResetForTest(void)
{
	// Taking the last entry each time avoids shifting the array, and closes every open file.
	while (sNumRequests)
		removeRequest(sNumRequests - 1);
	hkFree(sRequests);
	sRequests = NULL;
	sMaxRequests = 0;
	for (int i = 0; i < sNumDomains; i++)
		estrDestroy(&sDomains[i].name);
	hkFree(sDomains);
	sDomains = NULL;
	sNumDomains = 0;
	for (int i = 0; i < sNumRoots; i++)
		estrDestroy(&sRoots[i]);
	hkFree(sRoots);
	sRoots = NULL;
	sNumRoots = 0;
	sOn = false;
	sChunkSize = 4096;
	sIdleTimeout = 60;
	estrDestroy(&sDomain);
	estrDestroy(&sFilePath);
}
