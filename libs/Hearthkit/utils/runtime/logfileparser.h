// The log file reader of the log parser (LogParsing.h): one open log file
// (".gz" files read through gzip) read in chunks of 1 MB, handed out line by
// line with each line's time and line number; the names of rotated log
// files taken apart into their period stamp and server.
//
// One parsing thread at a time (see LogParsing.h).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "LogParsing.h"

#ifdef __cplusplus
extern "C" {
#endif

// The first read of a file, and the most a line may grow the buffer to: a
// longer line is skipped (reported once per file) and reading goes on after
// it.
#define LOGFILEPARSER_CHUNK_SIZE (1 << 20)
#define LOGFILEPARSER_DEFAULT_MAX_LINE (64 << 20)

LogFileParser *LogFileParser_Create(LogParsingRestrictions *restrictions, ParsedLogCallback callback,
	enumLogParsingFlags flags);
void LogFileParser_Destroy(LogFileParser *parser);
// Closes the file and forgets the lines.
void LogFileParser_Reset(LogFileParser *parser);
// Opens path ("rbz" for names ending in ".gz", else "rb"); true when a first
// line is available.
bool LogFileParser_OpenFile(LogFileParser *parser, const char *path);
// The current line (not terminated; valid until the next call) and
// its length, or null when the file has no more lines; moves on to the next.
const char *LogFileParser_GetNextLogString(LogFileParser *parser, int *length);
// The next line from the bytes already read, or false.
bool LogFileParser_GetNextLogStringInternal(LogFileParser *parser);
// Reads on until a line is found; false at the end of the file.
bool LogFileParser_ReadFromFileAndGetNextLogString(LogFileParser *parser);
// Parses a line with the parser's restrictions, callback and flags: the
// passing log (the caller releases it with ParsedLogRelease), or null.
ParsedLog *LogFileParser_ParseLine(const char *line, int length, LogFileParser *parser);
// The estimate of the bytes still to read (five times the size of a ".gz").
int64_t LogFileParser_GetBytesRemaining(const LogFileParser *parser);
// The time and line number of the current line, 0 when there is none.
uint32_t LogFileParser_GetCurrentTime(const LogFileParser *parser);
int64_t LogFileParser_GetCurrentLogID(const LogFileParser *parser);
const char *LogFileParser_GetPath(const LogFileParser *parser);
// The line bound (bytes; LOGFILEPARSER_DEFAULT_MAX_LINE at first), the
// buffer's present size and the count of lines skipped for their length.
void LogFileParser_SetMaxLineSize(LogFileParser *parser, int bytes);
int LogFileParser_GetBufferSize(const LogFileParser *parser);
int LogFileParser_GetSkippedLongLines(const LogFileParser *parser);

// The period stamp (19 characters, "yyyy-mm-dd_hh-mm-ss") and the server
// text (holding folder, separator, file name before the stamp; at most 64
// bytes) of a rotated log file's path. Without a stamp: an empty date and
// "UNKNOWN"; without a folder: "UNKNOWN".
void GetLogFileNameParts(const char *path, char **dateOut, char **serverOut);
// The stamp as seconds since 2000 (0 without one).
uint32_t GetLogFileTime(const char *path);
// The server text, interned.
const char *GetLogFileServerName(const char *path);
// "Type/CATEGORY" (or a backslash): true when both are known.
bool GetTypeAndCategoryFromLogName(const char *name, GlobalType *typeOut, int *categoryOut);

// Opens a profiler zone named after the file's base name (after the last
// "/", up to the first "."); LogFileProfilerZoneStop closes it.
void LogFileProfilerZoneStart(const char *path);
void LogFileProfilerZoneStop(void);

#ifdef __cplusplus
}
#endif
