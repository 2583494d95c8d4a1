// Log file buckets (see LogFileBuckets.h).
#include "LogFileBuckets.h"
#include "LogFileBuckets_h_ast.h"

#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "logfileparser.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparser.h"
#include "timing.h"
#include "timing_profiler.h"

// Merges the lines of many log files into one time-ordered stream, using one bucket per server
// name. Files are added to buckets, then sorted and filtered into each bucket's out lists, and
// read through one parser per bucket that opens the next file when the current one runs out. Each
// step picks the bucket whose current line is earliest. Callers either pull single lines or run
// chunked processing, which works in time slices and reports progress. For chunked processing the
// order is add, select, begin, then continue until it returns true.
static ChunkedTimerSource s_timerSource;

void ChunkedLogProcessingSetTimerForTest(ChunkedTimerSource source)
{
	s_timerSource = source;
}

// Clearing the pointer after the destroy means a repeated event 6 finds no parser to free.
static int FileNameBucketDestroyCallback(FileNameBucket *bucket, int eventType, void *extra)
{
	(void)extra;
	if (bucket && eventType == 6 && bucket->pParser) {
		LogFileParser_Destroy(bucket->pParser);
		bucket->pParser = NULL;
	}
	return 1;
}
AUTO_FIXUPFUNC(FileNameBucketDestroyCallback, FileNameBucket);

FileNameBucketList *FileNameBucketList_Create(FileNameBucketLogCallback logCallback, ParsedLogCallback lineCallback,
	enumLogParsingFlags flags)
{
	FileNameBucketList *list = (FileNameBucketList *)StructCreate(parse_FileNameBucketList);
	list->logCallback = logCallback;
	list->lineCallback = lineCallback;
	list->eFlags = flags;
	return list;
}

void FileNameBucketList_Destroy(FileNameBucketList *list)
{
	if (list)
		StructDestroy(parse_FileNameBucketList, list);
}

// The paths argument must be an earray, since eaSize reads its length; a plain C array has none.
void FileNameBucketList_AddFiles(FileNameBucketList *list, const char *const *paths)
{
	if (!list)
		return;
	for (int i = 0; i < eaSize(&paths); i++) {
		const char *key = GetLogFileServerName(paths[i]);
		FileNameBucket *bucket = NULL;
		// Keys are matched by pointer, not by text, so this relies on GetLogFileServerName giving
		// the same pointer for the same server name.
		for (int b = 0; b < eaSize(&list->ppBuckets) && !bucket; b++)
			if (list->ppBuckets[b]->pKey == key)
				bucket = list->ppBuckets[b];
		if (!bucket) {
			bucket = (FileNameBucket *)StructCreate(parse_FileNameBucket);
			bucket->pKey = key;
			eaPush(&list->ppBuckets, bucket);
		}
		eaPush(&bucket->ppFileNames, allocAddFilename(paths[i]));
	}
}

static int compareLogFilesByTime(const void *a, const void *b)
{
	uint32_t ta = GetLogFileTime(*(const char *const *)a), tb = GetLogFileTime(*(const char *const *)b);
	if (ta != tb)
		return ta < tb ? -1 : 1;
	// Equal stamps fall back to the path text, because qsort keeps no order among equals.
	return strcmp(*(const char *const *)a, *(const char *const *)b);
}

static uint32_t estimatedSize(const char *path)
{
	int64_t size = fileSize64(path);
	if (size < 0)
		size = 0;
	// A compressed file is assumed to unpack to five times its size: 1,000,000 bytes on disk count
	// as 5,000,000. Progress totals are therefore estimates.
	if (strEndsWith(path, ".gz"))
		size *= 5;
	// The sizes are stored in an int array, so larger values are capped at the int maximum.
	return size > 0x7fffffff ? 0x7fffffffu : (uint32_t)size;
}

// Appends to the out lists without clearing them, so it is meant to run once per set of files. A
// null range selects every file.
void FileNameBucketList_SelectFiles(FileNameBucketList *list, const LogTimeRange *range)
{
	if (!list)
		return;
	bool anyStamp = false;
	uint32_t likelyStart = 0, likelyEnd = 0;
	for (int b = 0; b < eaSize(&list->ppBuckets); b++) {
		FileNameBucket *bucket = list->ppBuckets[b];
		int n = eaSize(&bucket->ppFileNames);
		if (n > 1)
			qsort(bucket->ppFileNames, (size_t)n, sizeof(char *), compareLogFilesByTime);
		for (int i = 0; i < n; i++) {
			const char *path = bucket->ppFileNames[i];
			uint32_t stamp = GetLogFileTime(path);
			bool selected = true;
			if (range) {
				// The names are sorted by now, so every later file starts past the range too.
				if (stamp > range->end)
					break;
				// A file is taken to cover the time up to the next file's stamp. With stamps 100,
				// 200, 300 and the range 210 to 250, the first is dropped (200 < 210), the second
				// kept (300 >= 210), and the third ends the loop. The last file has no successor,
				// so it is kept whenever it starts by the range's end.
				if (i + 1 < n)
					selected = GetLogFileTime(bucket->ppFileNames[i + 1]) >= range->start;
			}
			if (selected) {
				eaPush(&bucket->ppOutFileNames, path);
				ea32Push(&bucket->piOutFileSizes, (int)estimatedSize(path));
			}
		}
		// The likely range comes from all files of the bucket, selected or not. A stamp counts as
		// a file's start, so the end lies 3600 past the last one: a single file stamped 7200 gives
		// 7200 to 10800.
		if (n) {
			uint32_t first = GetLogFileTime(bucket->ppFileNames[0]);
			uint32_t last = GetLogFileTime(bucket->ppFileNames[n - 1]) + 3600;
			if (!anyStamp || first < likelyStart)
				likelyStart = first;
			if (!anyStamp || last > likelyEnd)
				likelyEnd = last;
			anyStamp = true;
		}
	}
	list->iLikelyStartingTime = likelyStart;
	list->iLikelyEndingTime = likelyEnd;
}

int64_t FileNameBucket_GetBytesRemaining(const FileNameBucket *bucket)
{
	if (!bucket)
		return 0;
	// Adds the open file's unread part to the sizes of the files still queued; opening a file
	// moves it from the second share to the first.
	int64_t total = LogFileParser_GetBytesRemaining(bucket->pParser);
	for (int i = 0; i < ea32Size(&bucket->piOutFileSizes); i++)
		total += (uint32_t)bucket->piOutFileSizes[i];
	return total;
}

int64_t FileNameBucketList_GetBytesRemaining(const FileNameBucketList *list)
{
	int64_t total = 0;
	for (int b = 0; list && b < eaSize(&list->ppBuckets); b++)
		total += FileNameBucket_GetBytesRemaining(list->ppBuckets[b]);
	return total;
}

void FileNameBucketList_GetStartingTotals(const FileNameBucketList *list, int *files, int64_t *bytes)
{
	if (files)
		*files = list ? list->iStartingNumFiles : 0;
	if (bytes)
		*bytes = list ? list->iStartingBytes : 0;
}

void FileNameBucketList_GetLikelyTimeRange(const FileNameBucketList *list, uint32_t *start, uint32_t *end)
{
	if (start)
		*start = list ? list->iLikelyStartingTime : 0;
	if (end)
		*end = list ? list->iLikelyEndingTime : 0;
}

// Run after the files are selected, because the starting totals are taken from the out lists. The
// restrictions are kept by pointer and used when parsers are created later, so they must outlive
// the processing.
void FileNameBucketList_BeginChunkedProcessing(FileNameBucketList *list, LogParsingRestrictions *restrictions)
{
	assertmsg(!list->bDoingChunkedProcessing, "!pBucketList->bDoingChunkedProcessing");
	list->bDoingChunkedProcessing = 1;
	list->iTotalLogCount = 0;
	list->fSecondsSoFar = 0;
	list->iStartingBytes = FileNameBucketList_GetBytesRemaining(list);
	int files = 0;
	for (int b = 0; b < eaSize(&list->ppBuckets); b++)
		files += eaSize(&list->ppBuckets[b]->ppOutFileNames);
	list->iStartingNumFiles = files;
	char *bytes = NULL;
	estrFormatByteSize(&bytes, list->iStartingBytes);
	printf_timed("Total files to scan: %d\n", files);
	printf_timed("Total Bytes to scan: %s\n", bytes);
	estrDestroy(&bytes);
	eaDestroyStruct(&list->ppDataPoints, parse_ProgressDataPoint);
	list->pRestrictions = restrictions;
}

void FileNameBucketList_AbortChunkedProcessing(FileNameBucketList *list)
{
	if (list)
		list->bDoingChunkedProcessing = 0;
}

// The parser is created once per bucket and reused, so only the restrictions passed at its
// creation take effect.
bool FileNameBucket_OpenNextFile(FileNameBucketList *list, FileNameBucket *bucket, LogParsingRestrictions *restrictions)
{
	while (eaSize(&bucket->ppOutFileNames)) {
		if (!bucket->pParser)
			bucket->pParser = LogFileParser_Create(restrictions, list->lineCallback, list->eFlags);
		const char *path = bucket->ppOutFileNames[0];
		// Name and size leave together to keep both arrays aligned, and before the open, so a file
		// that fails to open is skipped rather than tried again.
		eaRemove(&bucket->ppOutFileNames, 0);
		if (ea32Size(&bucket->piOutFileSizes))
			ea32Remove(&bucket->piOutFileSizes, 0);
		if (LogFileParser_OpenFile(bucket->pParser, path))
			return true;
	}
	return false;
}

uint32_t FileNameBucket_GetCurrentTime(FileNameBucketList *list, FileNameBucket *bucket)
{
	uint32_t t = LogFileParser_GetCurrentTime(bucket->pParser);
	// Time 0 means no current line. The loop passes over files that yield none, and the result is
	// 0 only when the bucket is exhausted. This query can therefore open files.
	while (!t && FileNameBucket_OpenNextFile(list, bucket, list->pRestrictions))
		t = LogFileParser_GetCurrentTime(bucket->pParser);
	return t;
}

int64_t FileNameBucket_GetCurrentLogID(FileNameBucketList *list, FileNameBucket *bucket)
{
	// Called first for its side effect: it opens the next file if needed, so the id belongs to a
	// real line.
	if (!FileNameBucket_GetCurrentTime(list, bucket))
		return 0;
	return LogFileParser_GetCurrentLogID(bucket->pParser);
}

// The bucket whose current line comes first, -1 when none has a line.
static int nextBucketIndex(FileNameBucketList *list)
{
	int best = -1;
	uint32_t bestTime = 0;
	int64_t bestID = 0;
	for (int b = 0; b < eaSize(&list->ppBuckets); b++) {
		FileNameBucket *bucket = list->ppBuckets[b];
		uint32_t t = FileNameBucket_GetCurrentTime(list, bucket);
		if (!t)
			continue;
		int64_t id = LogFileParser_GetCurrentLogID(bucket->pParser);
		// Earlier time wins; at equal times the smaller nonzero id wins, and an id of 0 yields to
		// any nonzero one. For ids 0, 9, 7 at the same time the third bucket is chosen. On a full
		// tie the first bucket stays.
		bool better = best < 0 || t < bestTime ||
			(t == bestTime && id != 0 && (bestID == 0 || id < bestID));
		if (better) {
			best = b;
			bestTime = t;
			bestID = id;
		}
	}
	return best;
}

uint32_t FileNameBucketList_GetNextTime(FileNameBucketList *list)
{
	int b = list ? nextBucketIndex(list) : -1;
	return b < 0 ? 0 : FileNameBucket_GetCurrentTime(list, list->ppBuckets[b]);
}

// Opens no file itself; the bucket must already have been brought to a current line, as
// nextBucketIndex does.
const char *GetNextLogStringFromBucket(FileNameBucket *bucket, int *length, LogFileParser **parser)
{
	if (parser)
		*parser = bucket ? bucket->pParser : NULL;
	if (!bucket || !bucket->pParser) {
		if (length)
			*length = 0;
		return NULL;
	}
	return LogFileParser_GetNextLogString(bucket->pParser, length);
}

bool FileNameBucketList_GetNextLogString(FileNameBucketList *list, const char **line, int *length,
	LogFileParser **parser, uint32_t *time, int64_t *logID)
{
	int b = list ? nextBucketIndex(list) : -1;
	if (b < 0)
		return false;
	FileNameBucket *bucket = list->ppBuckets[b];
	// Time and id are read before the line is taken, because they describe the parser's current
	// line.
	if (time)
		*time = LogFileParser_GetCurrentTime(bucket->pParser);
	if (logID)
		*logID = LogFileParser_GetCurrentLogID(bucket->pParser);
	int len = 0;
	const char *text = GetNextLogStringFromBucket(bucket, &len, parser);
	if (line)
		*line = text;
	if (length)
		*length = len;
	return text != NULL;
}

void GetFileBaseNameBeforeDot(char **out, const char *path)
{
	estrClear(out);
	if (!path)
		return;
	// Cuts at the first dot of the whole path and keeps folders: "logs/Game.2.log" gives
	// "logs/Game".
	const char *dot = strchr(path, '.');
	estrConcat(out, path, (uint32_t)(dot ? dot - path : (ptrdiff_t)strlen(path)));
}

// A test source replaces the timer entirely, so it must also report seconds since the slice began.
static float sliceSeconds(TimerHandle timer)
{
	return s_timerSource ? s_timerSource() : timerElapsed(timer);
}

// Returns false when the time is used up, to be called again, and true once no bucket has a line
// left.
bool ContinueChunkedLogProcessing(FileNameBucketList *list, float seconds, int *percent, char **progressText)
{
	TimerHandle timer = timerAlloc();
	timerStart(timer);
	PERFINFO_AUTO_START("ContinueChunkedLogProcessing");
	bool complete = false;
	int linesThisSlice = 0;
	for (;;) {
		PERFINFO_AUTO_START("GetNextIndex");
		int b = nextBucketIndex(list);
		PERFINFO_AUTO_STOP();
		if (b < 0) {
			complete = true;
			break;
		}
		FileNameBucket *bucket = list->ppBuckets[b];
		int length = 0;
		LogFileParser *parser = NULL;
		const char *line = GetNextLogStringFromBucket(bucket, &length, &parser);
		if (line) {
			PERFINFO_AUTO_START("Stand alone log parsing");
			// Held in a local so that the zone's start and stop stay paired even if the setting
			// changes during the parse.
			bool zone = PERFINFO_ENABLED_;
			if (zone)
				LogFileProfilerZoneStart(LogFileParser_GetPath(parser));
			ParsedLog *log = LogFileParser_ParseLine(line, length, parser);
			if (zone)
				LogFileProfilerZoneStop();
			PERFINFO_AUTO_STOP();
			if (log) {
				// The callback takes over the log; without one it is released here.
				if (list->logCallback)
					list->logCallback(parser, log);
				else
					ParsedLogRelease(log);
			}
		}
		list->iTotalLogCount++;
		linesThisSlice++;
		// The clock is read only at every 128th line of the whole run, so even a slice of 0
		// seconds handles up to 128 lines. Lines that gave no log count as well.
		if ((list->iTotalLogCount % 128) == 0 && sliceSeconds(timer) >= seconds) {
			PERFINFO_AUTO_START("Progress bar");
			int64_t remaining = FileNameBucketList_GetBytesRemaining(list);
			int64_t bytesRead = list->iStartingBytes - remaining;
			float timePassed = sliceSeconds(timer) + list->fSecondsSoFar;
			ProgressDataPoint *point = (ProgressDataPoint *)StructCreate(parse_ProgressDataPoint);
			point->iBytesRead = bytesRead;
			point->fTimePassed = timePassed;
			eaPush(&list->ppDataPoints, point);
			char *readText = NULL, *totalText = NULL;
			estrFormatByteSize(&readText, bytesRead);
			estrFormatByteSize(&totalText, list->iStartingBytes);
			int points = eaSize(&list->ppDataPoints);
			double rate = 0;
			// The rate spans the newer half of the points, so early speed drops out. With 10
			// points, if point 5 had 40 MB at 4 s and now it is 80 MB at 8 s, the rate is 10 MB/s,
			// and 120 MB remaining shows as 12 seconds. Each unfinished slice adds one point, so
			// the first five show no estimate.
			if (points >= 6) {
				const ProgressDataPoint *mid = list->ppDataPoints[points / 2];
				double dt = (double)timePassed - mid->fTimePassed;
				if (dt > 0)
					rate = (double)(bytesRead - mid->iBytesRead) / dt;
			}
			if (progressText) {
				if (points >= 6 && rate > 0) {
					char *left = NULL;
					timeMakeDurationString((int)((double)remaining / rate), &left);
					estrPrintf(progressText, "%s/%s. %s remaining\n", readText, totalText, left);
					estrDestroy(&left);
				} else {
					estrPrintf(progressText, "%s/%s\n", readText, totalText);
				}
			}
			if (percent)
				*percent = list->iStartingBytes > 0 ? (int)((double)bytesRead / (double)list->iStartingBytes * 100) : 100;
			estrDestroy(&readText);
			estrDestroy(&totalText);
			PERFINFO_AUTO_STOP();
			break;
		}
	}
	float sliceTime = sliceSeconds(timer);
	printf_timed("%d logs in %f seconds.\n", linesThisSlice, sliceTime);
	// Added only after the slice ends; the progress step above adds the running slice itself.
	list->fSecondsSoFar += sliceTime;
	timerFree(timer);
	PERFINFO_AUTO_STOP();
	if (!complete)
		return false;
	char *bytes = NULL;
	estrFormatByteSize(&bytes, list->iStartingBytes);
	if (progressText)
		estrPrintf(progressText, "Read %d logs from %d file%s (%s)", list->iTotalLogCount, list->iStartingNumFiles,
			list->iStartingNumFiles == 1 ? "" : "s", bytes);
	if (percent)
		*percent = 100;
	estrDestroy(&bytes);
	// Clearing the flag lets a new run begin without hitting the assertion.
	list->bDoingChunkedProcessing = 0;
	eaDestroyStruct(&list->ppDataPoints, parse_ProgressDataPoint);
	return true;
}
