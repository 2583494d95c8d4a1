// Log file buckets: rotated log files of many servers grouped by server,
// the files whose rotation periods overlap a time range selected, and all
// buckets parsed together in time order a slice of time at a time, with a
// progress text and an estimate of the time left between slices.
//
// One parsing thread at a time (see LogParsing.h).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "LogParsing.h"
#include "autorun.h"

typedef struct FileNameBucket {
	const char *pKey; AST(NAME(Key) POOL_STRING)
	const char **ppFileNames; AST(NAME(FileNames) POOL_STRING)
	const char **ppOutFileNames; AST(NAME(OutFileNames) POOL_STRING)
	int *piOutFileSizes; AST(NAME(OutFileSizes))
	LogFileParser *pParser; AST(NO_AST)
} FileNameBucket;
AUTO_STRUCT;

typedef struct ProgressDataPoint {
	alignas(8) int64_t iBytesRead; AST(NAME(BytesRead))
	float fTimePassed; AST(NAME(TimePassed))
} ProgressDataPoint;
AUTO_STRUCT;

// Called with the bucket's parser and each log that passed; the callback
// owns the log (ParsedLogRelease).
typedef void (*FileNameBucketLogCallback)(LogFileParser *parser, ParsedLog *log);

typedef struct FileNameBucketList {
	char *pName; AST(NAME(Name))
	FileNameBucket **ppBuckets; AST(NAME(Buckets))
	LogParsingRestrictions *pRestrictions; AST(NO_AST)
	float fSecondsSoFar; AST(NO_AST)
	ParsedLogCallback lineCallback; AST(NO_AST)
	FileNameBucketLogCallback logCallback; AST(NO_AST)
	enumLogParsingFlags eFlags; AST(NAME(Flags) INT)
	uint8_t bDoingChunkedProcessing; AST(NAME(DoingChunkedProcessing))
	int iTotalLogCount; AST(NAME(TotalLogCount))
	alignas(8) int64_t iStartingBytes; AST(NAME(StartingBytes))
	int iStartingNumFiles; AST(NAME(StartingNumFiles))
	ProgressDataPoint **ppDataPoints; AST(NAME(DataPoints))
	uint32_t iLikelyStartingTime; AST(NAME(LikelyStartingTime))
	uint32_t iLikelyEndingTime; AST(NAME(LikelyEndingTime))
} FileNameBucketList;
AUTO_STRUCT;

// A time range for FileNameBucketList_SelectFiles (seconds since 2000).
typedef struct LogTimeRange {
	uint32_t start;
	uint32_t end;
} LogTimeRange;

#ifdef __cplusplus
extern "C" {
#endif

FileNameBucketList *FileNameBucketList_Create(FileNameBucketLogCallback logCallback, ParsedLogCallback lineCallback,
	enumLogParsingFlags flags);
void FileNameBucketList_Destroy(FileNameBucketList *list);
// Sorts each path (EArray of texts) into the bucket of its server.
void FileNameBucketList_AddFiles(FileNameBucketList *list, const char *const *paths);
// Selects the files of each bucket whose periods overlap range (every file
// without one), oldest first.
void FileNameBucketList_SelectFiles(FileNameBucketList *list, const LogTimeRange *range);
void FileNameBucketList_BeginChunkedProcessing(FileNameBucketList *list, LogParsingRestrictions *restrictions);
// One slice of at least seconds: *percent (0-100) and *progressText (an
// EString) describe the run; true when it is complete.
bool ContinueChunkedLogProcessing(FileNameBucketList *list, float seconds, int *percent, char **progressText);
void FileNameBucketList_AbortChunkedProcessing(FileNameBucketList *list);

bool FileNameBucketList_GetNextLogString(FileNameBucketList *list, const char **line, int *length,
	LogFileParser **parser, uint32_t *time, int64_t *logID);
const char *GetNextLogStringFromBucket(FileNameBucket *bucket, int *length, LogFileParser **parser);
uint32_t FileNameBucketList_GetNextTime(FileNameBucketList *list);

uint32_t FileNameBucket_GetCurrentTime(FileNameBucketList *list, FileNameBucket *bucket);
int64_t FileNameBucket_GetCurrentLogID(FileNameBucketList *list, FileNameBucket *bucket);
// Opens the bucket's next selected file that yields a line; false when none
// is left.
bool FileNameBucket_OpenNextFile(FileNameBucketList *list, FileNameBucket *bucket, LogParsingRestrictions *restrictions);

int64_t FileNameBucket_GetBytesRemaining(const FileNameBucket *bucket);
int64_t FileNameBucketList_GetBytesRemaining(const FileNameBucketList *list);
void FileNameBucketList_GetStartingTotals(const FileNameBucketList *list, int *files, int64_t *bytes);
void FileNameBucketList_GetLikelyTimeRange(const FileNameBucketList *list, uint32_t *start, uint32_t *end);

// The path up to its first "." (an EString).
void GetFileBaseNameBeforeDot(char **out, const char *path);

// Test hook: the seconds the slice timer shows (null: the real timer).
typedef float (*ChunkedTimerSource)(void);
void ChunkedLogProcessingSetTimerForTest(ChunkedTimerSource source);

#ifdef __cplusplus
}
#endif
