// The log file reader and log file names (see logfileparser.h).
#include "logfileparser.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "filewrapper.h"
#include "logging.h"
#include "memtrack.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparser.h"
#include "timing.h"
#include "timing_profiler.h"

// Pooled as written (the cache keeps the first form of a text it sees).
#define logPooled(text) allocAddString_dbg((text), 0, 0, 0, __FILE__, __LINE__)

struct LogFileParser {
	char path[260];
	FileWrapper *file;
	char *buf;            // size + 1 bytes
	int size;             // bytes the buffer holds at most
	int filled;           // bytes read into the buffer
	int cursor;           // next unread byte
	int complete;         // end of the whole lines read so far
	bool skipping;        // inside a line longer than the bound
	int maxLine;
	int skippedLines;
	const char *line[2];  // the line slots
	int lineLength[2];
	int current;
	char *copies[2];      // EStrings: lines that outlive a refill
	int nextCopy;
	uint32_t time;        // of the current line
	int64_t logID;
	LogParsingRestrictions *restrictions;
	ParsedLogCallback callback;
	enumLogParsingFlags flags;
	int64_t bytesRemaining;
	ParsedLog *spare; // a record whose line failed, for the next line
	char lastDate[16];
	uint32_t lastTime;
};

LogFileParser *LogFileParser_Create(LogParsingRestrictions *restrictions, ParsedLogCallback callback,
	enumLogParsingFlags flags)
{
	LogFileParser *p = (LogFileParser *)memTrackCalloc(1, sizeof(LogFileParser), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	p->restrictions = restrictions;
	p->callback = callback;
	p->flags = flags;
	p->maxLine = LOGFILEPARSER_DEFAULT_MAX_LINE;
	return p;
}

void LogFileParser_Reset(LogFileParser *p)
{
	if (!p)
		return;
	if (p->file)
		x_fclose(p->file);
	p->file = NULL;
	p->path[0] = 0;
	p->filled = p->cursor = p->complete = 0;
	p->skipping = false;
	p->line[0] = p->line[1] = NULL;
	p->lineLength[0] = p->lineLength[1] = 0;
	p->current = 0;
	p->time = 0;
	p->logID = 0;
	p->bytesRemaining = 0;
}

void LogFileParser_Destroy(LogFileParser *p)
{
	if (!p)
		return;
	LogFileParser_Reset(p);
	ParsedLogRelease(p->spare);
	if (p->buf)
		memTrackFree(p->buf, MEMTRACK_BLOCK_ORDINARY);
	estrDestroy(&p->copies[0]);
	estrDestroy(&p->copies[1]);
	memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
}

static void closeFile(LogFileParser *p)
{
	if (p->file)
		x_fclose(p->file);
	p->file = NULL;
}

// Whether the 15 date bytes at a and b are equal (two words of eight, the
// second overlapping the first by one byte).
static inline bool sameDate(const char *a, const char *b)
{
	uint64_t a0, a1, b0, b1;
	memcpy(&a0, a, 8);
	memcpy(&a1, a + 7, 8);
	memcpy(&b0, b, 8);
	memcpy(&b1, b + 7, 8);
	return !((a0 ^ b0) | (a1 ^ b1));
}

// The date and line number of a line (the prefix columns of logging.h);
// false when the date does not parse.
static bool lineTimeAndID(LogFileParser *p, const char *line, int length, uint32_t *time, int64_t *id)
{
	if (length < 16)
		return false;
	PERFINFO_AUTO_START("Get log time");
	if (p->lastTime && sameDate(p->lastDate, line)) {
		// Consecutive lines mostly share their second.
		*time = p->lastTime;
	} else {
		char date[16];
		memcpy(date, line, 15);
		date[15] = 0;
		*time = timeGetSecondsSince2000FromLogDateString(date);
		if (*time) {
			memcpy(p->lastDate, date, 16);
			p->lastTime = *time;
		}
	}
	PERFINFO_AUTO_STOP();
	if (!*time)
		return false;
	PERFINFO_AUTO_START("Get log id");
	const char *q = line + 15, *end = line + length;
	while (q < end && *q == ' ')
		q++;
	bool neg = q < end && *q == '-';
	if (neg)
		q++;
	// Nine digits fit 32 bits; longer numbers go on with the 64-bit steps.
	uint32_t v32 = 0;
	const char *stop32 = end - q > 9 ? q + 9 : end;
	while (q < stop32 && (unsigned)(unsigned char)*q - '0' <= 9)
		v32 = v32 * 10 + ((unsigned)(unsigned char)*q++ - '0');
	uint64_t v = v32;
	while (q < end && *q >= '0' && *q <= '9') {
		unsigned d = (unsigned)(*q++ - '0');
		v = (v > UINT64_MAX / 10 || (v == UINT64_MAX / 10 && d > UINT64_MAX % 10)) ? UINT64_MAX : v * 10 + d;
	}
	if (v > (uint64_t)INT64_MAX)
		v = (uint64_t)INT64_MAX;
	*id = neg ? -(int64_t)v : (int64_t)v;
	PERFINFO_AUTO_STOP();
	return true;
}

bool LogFileParser_GetNextLogStringInternal(LogFileParser *p)
{
	while (p->complete - p->cursor >= 10) {
		const char *start = p->buf + p->cursor;
		const char *nl = (const char *)memchr(start, '\n', (size_t)(p->complete - p->cursor));
		int len = nl ? (int)(nl - start) : p->complete - p->cursor;
		p->cursor += nl ? len + 1 : len;
		p->bytesRemaining -= nl ? len + 1 : len;
		if (p->bytesRemaining < 0)
			p->bytesRemaining = 0;
		uint32_t t;
		int64_t id;
		if (!lineTimeAndID(p, start, len, &t, &id))
			continue;
		int slot = 1 - p->current;
		p->line[slot] = start;
		p->lineLength[slot] = len;
		p->time = t;
		p->logID = id;
		return true;
	}
	return false;
}

// Makes room for at least one more byte; false when the bound is reached.
static bool growBuffer(LogFileParser *p)
{
	if (p->size >= p->maxLine)
		return false;
	int size = p->size ? p->size * 2 : LOGFILEPARSER_CHUNK_SIZE;
	if (size > p->maxLine)
		size = p->maxLine;
	p->buf = (char *)memTrackRealloc(p->buf, (size_t)size + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	p->size = size;
	return true;
}

bool LogFileParser_ReadFromFileAndGetNextLogString(LogFileParser *p)
{
	while (p->file) {
		// The partial line moves to the start of the buffer.
		int keep = p->filled - p->complete;
		if (keep > 0 && p->complete > 0)
			memmove(p->buf, p->buf + p->complete, (size_t)keep);
		p->filled = keep > 0 ? keep : 0;
		p->cursor = p->complete = 0;
		if (!p->buf)
			growBuffer(p);
		int want = p->size - p->filled;
		PERFINFO_AUTO_START("fread");
		size_t got = x_fread(p->buf + p->filled, 1, (size_t)want, p->file);
		PERFINFO_AUTO_STOP();
		if (got == (size_t)-1)
			got = 0;
		p->filled += (int)got;
		p->buf[p->filled] = 0;
		bool atEnd = (int)got < want;
		if (p->skipping) {
			// Drop the rest of an over-long line.
			const char *firstNl = (const char *)memchr(p->buf, '\n', (size_t)p->filled);
			int drop = firstNl ? (int)(firstNl - p->buf) + 1 : p->filled;
			memmove(p->buf, p->buf + drop, (size_t)(p->filled - drop));
			p->filled -= drop;
			p->buf[p->filled] = 0;
			p->bytesRemaining -= drop;
			if (firstNl)
				p->skipping = false;
		}
		if (atEnd) {
			// The end of the file (or of what a damaged file yields).
			closeFile(p);
			p->skipping = false;
			p->complete = p->filled;
		} else {
			if (p->skipping)
				continue;
			const char *lastNl = NULL;
			for (const char *q = p->buf + p->filled; q > p->buf;)
				if (*--q == '\n') {
					lastNl = q;
					break;
				}
			if (!lastNl) {
				if (!growBuffer(p)) {
					p->skippedLines++;
					if (p->skippedLines == 1)
						Errorf(0, __FILE__, __LINE__, "Log line longer than %d bytes skipped in %s", p->maxLine, p->path);
					p->bytesRemaining -= p->filled;
					p->filled = 0;
					p->skipping = true;
				}
				continue;
			}
			p->complete = (int)(lastNl - p->buf) + 1;
		}
		if (LogFileParser_GetNextLogStringInternal(p))
			return true;
	}
	return LogFileParser_GetNextLogStringInternal(p);
}

bool LogFileParser_OpenFile(LogFileParser *p, const char *path)
{
	if (gbVerboseLogParsing)
		printf_timed("Attempting to open %s\n", path);
	LogFileParser_Reset(p);
	if (!path)
		return false;
	fast_strcpy_s(p->path, sizeof(p->path), path);
	bool gz = strEndsWith(path, ".gz");
	p->file = x_fopen(path, gz ? "rbz" : "rb");
	if (!p->file)
		return false;
	int64_t size = fileGetSize64(p->file);
	p->bytesRemaining = gz ? size * 5 : size;
	// The first line lands in slot 1 - current; make it current.
	bool found = LogFileParser_ReadFromFileAndGetNextLogString(p);
	if (found)
		p->current = 1 - p->current;
	else
		p->time = 0, p->logID = 0;
	return found;
}

const char *LogFileParser_GetNextLogString(LogFileParser *p, int *length)
{
	const char *line = p ? p->line[p->current] : NULL;
	int len = line ? p->lineLength[p->current] : 0;
	if (length)
		*length = len;
	if (!line)
		return NULL;
	p->line[p->current] = NULL;
	if (!LogFileParser_GetNextLogStringInternal(p)) {
		// The refill moves the buffer: the line survives in a copy.
		char **copy = &p->copies[p->nextCopy];
		p->nextCopy = 1 - p->nextCopy;
		estrClear(copy);
		estrConcat(copy, line, (uint32_t)len);
		line = *copy;
		if (!LogFileParser_ReadFromFileAndGetNextLogString(p)) {
			p->time = 0;
			p->logID = 0;
			p->line[1 - p->current] = NULL;
		}
	}
	p->current = 1 - p->current;
	return line;
}

ParsedLog *LogFileParser_ParseLine(const char *line, int length, LogFileParser *p)
{
	ParsedLog *log = p && p->spare ? p->spare : ParsedLogAlloc();
	if (p)
		p->spare = NULL;
	if (ReadLineIntoParsedLog(log, (char *)line, length, p ? p->restrictions : NULL, p ? p->callback : NULL,
			p ? p->flags : (enumLogParsingFlags)0, p))
		return log;
	// The failed record drops its preparsed reference and ObjInfo and serves
	// the parser's next line (most lines fail the restrictions: no trip
	// through the recycling lists for each).
	if (log->pPreParsed)
		ReleasePreparsedStruct(log);
	if (log->pObjInfo)
		ParsedLogReleaseObjInfo(log);
	if (p)
		p->spare = log;
	else
		ParsedLogRelease(log);
	return NULL;
}

int64_t LogFileParser_GetBytesRemaining(const LogFileParser *p)
{
	return p ? p->bytesRemaining : 0;
}

uint32_t LogFileParser_GetCurrentTime(const LogFileParser *p)
{
	return p && p->line[p->current] ? p->time : 0;
}

int64_t LogFileParser_GetCurrentLogID(const LogFileParser *p)
{
	return p && p->line[p->current] ? p->logID : 0;
}

const char *LogFileParser_GetPath(const LogFileParser *p)
{
	return p ? p->path : "";
}

void LogFileParser_SetMaxLineSize(LogFileParser *p, int bytes)
{
	if (p && bytes >= 1024)
		p->maxLine = bytes;
}

int LogFileParser_GetBufferSize(const LogFileParser *p)
{
	return p ? p->size : 0;
}

int LogFileParser_GetSkippedLongLines(const LogFileParser *p)
{
	return p ? p->skippedLines : 0;
}

// ---- Log file names ----------------------------------------------------------------------

static bool isSeparator(char c)
{
	return c == '/' || c == '\\';
}

void GetLogFileNameParts(const char *path, char **dateOut, char **serverOut)
{
	estrClear(dateOut);
	estrClear(serverOut);
	if (!path)
		path = "";
	int len = (int)strlen(path);
	int stampAt = -1, nameCut = -1;
	if (const char *m = strstr(path, ".Log_20")) {
		stampAt = (int)(m - path) + 5;
		nameCut = (int)(m - path);
	} else if (len >= 24 && path[len - 24] == '_') {
		stampAt = len - 23;
		nameCut = len - 24;
	} else if (len >= 27 && path[len - 27] == '_' && strEndsWith(path, ".gz")) {
		// A compressed rotated file: ".gz" after the extension.
		stampAt = len - 26;
		nameCut = len - 27;
	}
	if (stampAt < 0 || len - stampAt < 19) {
		estrCopy2(serverOut, "UNKNOWN");
		return;
	}
	estrConcat(dateOut, path + stampAt, 19);

	int fileStart = nameCut;
	while (fileStart > 0 && !isSeparator(path[fileStart - 1]))
		fileStart--;
	if (fileStart == 0) {
		estrCopy2(serverOut, "UNKNOWN");
		return;
	}
	// The folders above the file: [start, end) of each, innermost first.
	int segStart[4], segEnd[4], count = 0;
	int e = fileStart - 1;
	while (count < 4 && e > 0) {
		int s = e;
		while (s > 0 && !isSeparator(path[s - 1]))
			s--;
		segStart[count] = s;
		segEnd[count] = e;
		count++;
		if (s == 0)
			break;
		e = s - 1;
	}
	if (!count) {
		estrCopy2(serverOut, "UNKNOWN");
		return;
	}
	int use = 0;
	if (count == 4 && segEnd[0] - segStart[0] <= 2 && segEnd[1] - segStart[1] <= 3 && segEnd[2] - segStart[2] <= 4)
		use = 3; // a dated folder chain: the folder above it names the server
	char server[65];
	int n = 0;
	for (int i = segStart[use]; i < segEnd[use] && n < 64; i++)
		server[n++] = path[i];
	if (n < 64)
		server[n++] = path[segEnd[use]];
	for (int i = fileStart; i < nameCut && n < 64; i++)
		server[n++] = path[i];
	server[n] = 0;
	estrCopy2(serverOut, server);
}

uint32_t GetLogFileTime(const char *path)
{
	char *date = NULL, *server = NULL;
	GetLogFileNameParts(path, &date, &server);
	uint32_t t = date && date[0] ? timeGetSecondsSince2000FromDateString(date) : 0;
	estrDestroy(&date);
	estrDestroy(&server);
	return t;
}

const char *GetLogFileServerName(const char *path)
{
	char *date = NULL, *server = NULL;
	GetLogFileNameParts(path, &date, &server);
	const char *pooled = logPooled(server ? server : "UNKNOWN");
	estrDestroy(&date);
	estrDestroy(&server);
	return pooled;
}

bool GetTypeAndCategoryFromLogName(const char *name, GlobalType *typeOut, int *categoryOut)
{
	if (typeOut)
		*typeOut = GLOBALTYPE_NONE;
	if (categoryOut)
		*categoryOut = -1;
	if (!name)
		return false;
	const char *sep = name;
	while (*sep && !isSeparator(*sep))
		sep++;
	if (!*sep || sep - name > 63)
		return false;
	char type[64];
	memcpy(type, name, (size_t)(sep - name));
	type[sep - name] = 0;
	int category = logCategoryFromName(sep + 1);
	GlobalType t = NameToGlobalType(type);
	if (typeOut)
		*typeOut = t;
	if (categoryOut)
		*categoryOut = category;
	return category >= 0 && t != GLOBALTYPE_NONE;
}

// ---- Profiler zones per file -------------------------------------------------------------

static StashTable s_zoneNames;          // base name -> index into s_zoneSites
static PerfInfoStaticData **s_zoneSites; // EArray
static int s_zoneOpened;

void LogFileProfilerZoneStart(const char *path)
{
	if (!path)
		return;
	const char *base = path;
	for (const char *q = path; *q; q++)
		if (*q == '/')
			base = q + 1;
	char name[260];
	int n = 0;
	while (base[n] && base[n] != '.' && n < (int)sizeof(name) - 1) {
		name[n] = base[n];
		n++;
	}
	name[n] = 0;
	if (!s_zoneNames)
		s_zoneNames = stashTableCreateWithStringKeys(1009, StashDeepCopyKeys_NeverRelease);
	int index = -1;
	if (!stashFindInt(s_zoneNames, name, &index)) {
		PerfInfoStaticData *site = (PerfInfoStaticData *)memTrackCalloc(1, sizeof(PerfInfoStaticData),
			MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		index = eaPush(&s_zoneSites, site);
		stashAddInt(s_zoneNames, name, index, false);
	}
	devassertmsg(s_zoneSites, "perf");
	const char *zoneName = NULL;
	StashElement e;
	if (stashFindElement(s_zoneNames, name, &e))
		zoneName = stashElementGetStringKey(e);
	s_zoneOpened = PERFINFO_ENABLED_ ? 1 : 0;
	if (s_zoneOpened)
		autoTimerStart(zoneName ? zoneName : "LogFile", s_zoneSites[index]);
}

void LogFileProfilerZoneStop(void)
{
	if (s_zoneOpened)
		autoTimerStop();
	s_zoneOpened = 0;
}
