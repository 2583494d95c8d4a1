// Transaction log replay.
#include "objTransactionReplay.h"

#include <windows.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileops.h"
#include "fileutil2.h"
#include "filewrapper.h"
#include "loadprint.h"
#include "logging.h"
#include "memtrack.h"
#include "objContainerIO.h"
#include "objContainerLoad.h"
#include "objContainerSource.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"

namespace {

ReplayTransactionCallback sReplayCB;
// Asked with the path once a log is open and before an .lcg log is renamed; false closes the log,
// which then counts as no transactions.
LogFilterCallback sFilterCB;
uint32_t (*sClock)(void);
// 0 means no line limit; the time budget of the sliced reader holds either way.
int sSliceLineLimit;

uint32_t clockNow(void)
{
	return sClock ? sClock() : timeSecondsSince2000();
}

// A fixed set of characters, so the result doesn't depend on the locale and a negative char is
// harmless, which isspace() would not promise.
bool isSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Trims in place; the start of the trimmed text.
char *trim(char *line)
{
	// Only the returned pointer moves past leading blanks, while trailing ones are cut by writing
	// a terminator into the caller's buffer. A std::string passed in this way keeps its old
	// size().
	while (isSpace(*line))
		line++;
	size_t n = strlen(line);
	while (n && isSpace(line[n - 1]))
		line[--n] = '\0';
	return line;
}

// Cuts up to and including the next c; the text after it, or the end.
const char *cutThrough(const char *text, char c)
{
	const char *at = strchr(text, c);
	return at ? at + 1 : text + strlen(text);
}

// Reads two-digit (or four-digit) unsigned fields as "%04u-%02u-%02u
// %02u:%02u:%02u: " does: digits (at least one), then the separator.
bool scanUnsigned(const char **p, unsigned *out, int maxDigits)
{
	// Works on a copy of the position: *p and *out change only on success. Extra digits are left
	// for the caller's separator test, so "20245-" read with four digits gives 2024 and then fails
	// on the '5'.
	const char *s = *p;
	unsigned v = 0;
	int n = 0;
	while (n < maxDigits && *s >= '0' && *s <= '9') {
		v = v * 10 + (unsigned)(*s - '0');
		s++;
		n++;
	}
	if (!n)
		return false;
	*out = v;
	*p = s;
	return true;
}

bool scanStrictStamp(const char *text, uint32_t *stamp)
{
	// One digit is enough for a field, so "2024-3-5 7:08:09:" is accepted and rewritten as
	// "2024-03-05 07:08:09" before the conversion. Field ranges are not tested here.
	unsigned v[6];
	const char seps[6] = {'-', '-', ' ', ':', ':', ':'};
	const int widths[6] = {4, 2, 2, 2, 2, 2};
	const char *p = text;
	for (int i = 0; i < 6; i++) {
		if (!scanUnsigned(&p, &v[i], widths[i]) || *p != seps[i])
			return false;
		p++;
	}
	// The format's trailing space matches any run of white space, even none.
	char date[64];
	quick_sprintf(date, sizeof(date), "%04u-%02u-%02u %02u:%02u:%02u", v[0], v[1], v[2], v[3], v[4], v[5]);
	*stamp = timeGetSecondsSince2000FromDateString(date);
	return true;
}

// The message for a log about to be read (open in *fw); an .lcg log is
// renamed .log first (unless the snapshot maker runs) and read as an
// incremental log under its new name: the open handle is closed for the
// move and the log opened again (under the old name when the move failed).
void announceLog(std::string *path, FileWrapper **fw, const char *mode)
{
	if (strEndsWith(path->c_str(), "lcg") && !gContainerSource.createSnapshot) {
		// The four characters of ".lcg" are replaced: "a_1.lcg" becomes "a_1.log". *path changes
		// only when the move succeeds, and *fw may be null after the reopening, so callers test it
		// again.
		std::string renamed = path->substr(0, path->size() - 4) + ".log";
		printf_timed("Renaming %s to %s.\n", path->c_str(), renamed.c_str());
		x_fclose(*fw);
		if (fileMove(path->c_str(), renamed.c_str()) == 0)
			*path = renamed;
		else if (isProductionMode())
			AssertOrAlert("OBJECTDB_RENAME_FAILED", __FILE__, __LINE__, "Failed Renaming %s to %s.\n", path->c_str(),
				renamed.c_str());
		*fw = x_fopen(path->c_str(), mode);
		printf_timed("Replaying incremental log: %s\n", path->c_str());
	} else if (strEndsWith(path->c_str(), "log")) {
		printf_timed("Replaying incremental log: %s\n", path->c_str());
	} else if (strEndsWith(path->c_str(), "dump")) {
		printf_timed("Loading dump file: %s\n", path->c_str());
	} else {
		printf_timed("Replaying log file of unknown type: %s\n", path->c_str());
	}
	log_printf(LOG_CONTAINER, "Replaying log file: %s\n", path->c_str());
}

bool mayDispatch(uint64_t sequence)
{
	// Strictly greater: with LastSequenceNumber 500, transaction 500 is passed over and 501 goes
	// through. Without a sourceInfo nothing is held back.
	return !gContainerSource.sourceInfo || sequence > gContainerSource.sourceInfo->LastSequenceNumber;
}

// One transaction being collected.
struct Pending {
	// 0 means no header has been taken yet; objParseLogLine never reports a header with sequence
	// 0.
	uint64_t sequence = 0;
	uint32_t timestamp = 0;
	std::string text;
	void clear()
	{
		sequence = 0;
		timestamp = 0;
		text.clear();
	}
};

// Feeds one raw line; returns true when the line was a header (the caller
// settles the previous transaction before the header is taken).
bool takeLine(std::string &raw, const char *file, int lineNumber, LogLine *parsed)
{
	// False means the line was blank; other lines give true, and parsed->header tells whether one
	// starts a transaction. parsed->text points into raw, so it must be used before raw is read
	// into again.
	char *line = trim(&raw[0]);
	if (!*line)
		return false;
	*parsed = objParseLogLine(line, gContainerSource.strictMerge != 0, file, lineNumber);
	return true;
}

void freeLogRef(IncrementalLogRef *ref)
{
	// Null is accepted because objReplayLogs frees sCurrent before the first log has been taken.
	if (!ref)
		return;
	estrDestroy(&ref->path);
	memTrackFree(ref, MEMTRACK_BLOCK_ORDINARY);
}

} // namespace

void objSetReplayCallback(ReplayTransactionCallback callback)
{
	sReplayCB = callback;
	// The start-up load replays the pending logs once a callback applies them.
	objSetStartupLogReplay(callback ? objReplayIncrementalLogs : NULL);
}

ReplayTransactionCallback objGetReplayCallback(void)
{
	return sReplayCB;
}

void objSetLogFilterCallback(LogFilterCallback callback)
{
	sFilterCB = callback;
}

void objSetIncrementalHoursToKeep(int hours)
{
	gContainerSource.incrementalHoursToKeep = hours;
}

void objSetReplayClock(uint32_t (*clock)(void))
{
	sClock = clock;
}

void objSetReplaySliceLineLimit(int lines)
{
	sSliceLineLimit = lines;
}

void objDestroyReplayTransactionData(ReplayTransactionData *record)
{
	if (!record)
		return;
	estrDestroy(&record->estrTransaction);
	estrDestroy(&record->estrBufferedLine);
	memTrackFree(record, MEMTRACK_BLOCK_ORDINARY);
}

LogLine objParseLogLine(const char *line, bool strict, const char *file, int lineNumber)
{
	// A line that starts with a non-zero number and a space opens a transaction; other lines are
	// text that continues the current one. The text is not copied: out.text points into line.
	LogLine out = {};
	out.text = line;
	if (!(line[0] >= '0' && line[0] <= '9'))
		return out;
	const char *p = line;
	uint64_t n = 0;
	while (*p >= '0' && *p <= '9')
		n = n * 10 + (uint64_t)(*p++ - '0');
	if (*p != ' ')
		return out; // a number not followed by a space is text
	const char *rest = p + 1;
	// A leading "0 " marks continuation text and is dropped, so "0 17 apples" yields "17 apples"
	// and is not mistaken for the header of transaction 17.
	if (n == 0) {
		out.text = rest;
		return out;
	}
	// Here the date and time are skipped by their spaces and not read, so timestamp stays 0. From
	// "42 2024-03-05 07:08:09: set x" the two cuts leave "set x".
	if (!strict) {
		out.header = true;
		out.sequence = n;
		out.text = cutThrough(cutThrough(rest, ' '), ' ');
		return out;
	}
	uint32_t stamp = 0;
	if (!scanStrictStamp(rest, &stamp)) {
		ErrorOrAlert("OBJECTDB_LOG_PARSE", __FILE__, __LINE__, "Failed to parse log file: %s\nline %d: %s",
			file ? file : "", lineNumber, line);
		// The line comes back as plain text, number included, so the readers append it to the
		// transaction in progress.
		return out;
	}
	out.header = true;
	out.sequence = n;
	out.timestamp = stamp;
	// Two colons lead past the hour and minute, then the space ends the seconds: "2024-03-05
	// 07:08:09: set x" becomes "08:09: set x", "09: set x" and at last "set x".
	out.text = cutThrough(cutThrough(cutThrough(rest, ':'), ':'), ' ');
	return out;
}

void objDispatchLoggedTransaction(const char *transaction, uint64_t sequence, uint32_t timestamp, bool progress)
{
	if (progress) {
		printf_timed("[%I64u]", sequence);
		verbose_printf("%u:%s", timestamp, transaction);
	}
	if (!HK_CHECK(sReplayCB, "gContainerSource.replayCB", "Cannot replay logged transaction without setting ObjectDB callback!\n"))
		return;
	sReplayCB(transaction, sequence, timestamp);
	// Blanks out the progress line and returns to its start, so that the next message overwrites
	// it.
	if (progress)
		printf_timed("%72s\r", "");
}

// ---- Finding logs ---------------------------------------------------------------------------

namespace {
// Logs waiting for the sliced reader, oldest first. objReplayLogs takes them from the front, and
// each reference then belongs to sCurrent until the next log is taken.
IncrementalLogRef **sLogs;
// The sliced reader's log.
IncrementalLogRef *sCurrent;
// Non-null between calls means a log is partly read; sBuffered, sCurrentPath and sLineNumber then
// hold where it stands.
FileWrapper *sFile;
Pending sBuffered;
std::string sCurrentPath;
int sLineNumber;
bool sFirstDispatch;
} // namespace

IncrementalLogRef *objCollectLogForReplay(const char *path)
{
	// One byte more than is read, so the text stays terminated. Twenty characters hold the longest
	// 64-bit number, and strtoull stops at the first character that is not a digit.
	char head[21] = {};
	HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
	if (f == INVALID_HANDLE_VALUE) {
		Errorf(1, __FILE__, __LINE__, "Could not open log file for merging:%s\n", path);
		return NULL;
	}
	DWORD got = 0;
	ReadFile(f, head, 20, &got, NULL);
	CloseHandle(f);
	// A log shorter than 20 bytes is skipped without a message.
	if (got != 20)
		return NULL;
	IncrementalLogRef *ref =
		(IncrementalLogRef *)memTrackCalloc(1, sizeof(IncrementalLogRef), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	ref->sequence = strtoull(head, NULL, 10);
	ref->fileTime = fileLastChangedUTC(path);
	estrCopy2(&ref->path, path);
	return ref;
}

void objFindLogsToReplay(void)
{
	// Logs still queued are not collected twice: a new scan takes place only once the list is
	// empty.
	if (eaSize(&sLogs) || !gContainerSource.sourcePath)
		return;
	std::string dir = gContainerSource.sourcePath;
	size_t slash = dir.find_last_of("/\\");
	dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
	char **names = fileScanDirNames(dir.c_str(), FSD_FILES | FSD_NAME_ONLY);
	std::vector<std::string> found;
	for (int i = 0; i < eaSize(&names); i++)
		if (objIsPendingLog(names[i]))
			found.push_back(dir + "/" + names[i]);
	fileScanDirFreeNames(names);
	// Names carry their date: in name order the oldest comes first.
	std::sort(found.begin(), found.end());
	for (const std::string &path : found)
		if (IncrementalLogRef *ref = objCollectLogForReplay(path.c_str()))
			eaPush(&sLogs, ref);
}

IncrementalLogRef **objLogsToReplay(void)
{
	return sLogs;
}

bool objReplayLogOpen(void)
{
	return sFile != NULL;
}

// ---- Sliced reader -----------------------------------------------------------------------------

namespace {

void dispatchBuffered(bool sliced, int *count)
{
	// Text ahead of the first header has no sequence number and is dropped here.
	if (!sBuffered.sequence)
		return;
	// A gap: the next transaction to apply is not the one after the last
	// applied. Transactions already applied are passed over without a report.
	if (sliced && mayDispatch(sBuffered.sequence)) {
		// With 500 applied last, 501 passes the check and 503 is reported. The check is left out
		// while nothing has been applied yet (LastSequenceNumber 0).
		ContainerRepositoryInfo *info = gContainerSource.sourceInfo;
		uint64_t seq = sBuffered.sequence;
		// clang-format off
		HK_CHECK(!seq || !info || !info->LastSequenceNumber || seq == info->LastSequenceNumber + 1,
			"!seq || !gContainerSource.sourceInfo->iLastSequenceNumber || seq == gContainerSource.sourceInfo->iLastSequenceNumber + 1", NULL);
		// clang-format on
	}
	if (!sBuffered.text.empty() && mayDispatch(sBuffered.sequence)) {
		// Progress is printed for the first transaction of a log and for sequence numbers
		// divisible by 1000.
		bool progress = sFirstDispatch || sBuffered.sequence % 1000 == 0;
		sFirstDispatch = false;
		objDispatchLoggedTransaction(sBuffered.text.c_str(), sBuffered.sequence, sBuffered.timestamp, progress);
		(*count)++;
	}
}

void closeCurrent(void)
{
	// Drops the buffered transaction too, so at the end of a log dispatchBuffered must run first.
	if (sFile)
		x_fclose(sFile);
	sFile = NULL;
	sBuffered.clear();
}

// Returns the number dispatched; the log stays open when the budget ran out.
int replayLogFileSliced(IncrementalLogRef *ref)
{
	LARGE_INTEGER freq, start, now;
	QueryPerformanceFrequency(&freq);
	QueryPerformanceCounter(&start);
	// Ten milliseconds in counter ticks: at 10,000,000 ticks a second the budget is 100,000.
	int64_t budget = freq.QuadPart * 10 / 1000;
	int count = 0;
	// An open file means the last call stopped midway: opening, filter and renaming are skipped
	// and reading goes on at the next line.
	if (!sFile) {
		sCurrentPath = ref->path ? ref->path : "";
		sFile = x_fopen(sCurrentPath.c_str(), "rb!");
		if (!sFile) {
			Errorf(1, __FILE__, __LINE__, "Could not open log file for replay:%s\n", sCurrentPath.c_str());
			return 0;
		}
		if (sFilterCB && !sFilterCB(sCurrentPath.c_str())) {
			closeCurrent();
			return 0;
		}
		announceLog(&sCurrentPath, &sFile, "rb!");
		// The log may have been renamed, so the reference takes the new path.
		estrCopy2(&ref->path, sCurrentPath.c_str());
		if (!sFile) {
			Errorf(1, __FILE__, __LINE__, "Could not open log file for replay:%s\n", sCurrentPath.c_str());
			return 0;
		}
		sLineNumber = 0;
		sFirstDispatch = true;
		sBuffered.clear();
	}
	std::string raw;
	int lines = 0;
	while (objReadWholeLine(sFile, &raw)) {
		sLineNumber++;
		LogLine line;
		if (takeLine(raw, sCurrentPath.c_str(), sLineNumber, &line)) {
			if (line.header) {
				// A transaction has no end mark. Only the next header or the end of the file shows
				// that it is complete, so the old one is dispatched before its buffer is reused.
				dispatchBuffered(true, &count);
				sBuffered.clear();
				sBuffered.sequence = line.sequence;
				sBuffered.timestamp = line.timestamp;
			}
			sBuffered.text += line.text;
			sBuffered.text += "\n";
		}
		lines++;
		QueryPerformanceCounter(&now);
		// Tested after a line is read, so each call on an unfinished log moves ahead by at least
		// one line even when the budget is tiny. A half-collected transaction stays in sBuffered.
		if (now.QuadPart - start.QuadPart >= budget || (sSliceLineLimit && lines >= sSliceLineLimit))
			return count;
	}
	dispatchBuffered(true, &count);
	printf_timed("\n");
	closeCurrent();
	return count;
}

} // namespace

int objReplayLogs(void)
{
	int count = 0;
	while (eaSize(&sLogs)) {
		if (!sFile) {
			// No open file means the previous log is finished or was refused, so its reference can
			// go before the next is taken.
			freeLogRef(sCurrent);
			sCurrent = (IncrementalLogRef *)eaRemove(&sLogs, 0);
		}
		count += replayLogFileSliced(sCurrent);
		if (sFile)
			return count; // the budget ran out
	}
	// A log still open is continued by the next call that finds the list
	// non-empty.
	return count;
}

// ---- Whole-file reader -----------------------------------------------------------------------

int objReplayLogFile(const char *pathIn)
{
	std::string path = pathIn ? pathIn : "";
	FileWrapper *fw = x_fopen(path.c_str(), "rb!");
	if (!fw) {
		Errorf(1, __FILE__, __LINE__, "Could not open log file for replay:%s\n", path.c_str());
		return 0;
	}
	if (sFilterCB && !sFilterCB(path.c_str())) {
		x_fclose(fw);
		return 0;
	}
	announceLog(&path, &fw, "rb!");
	if (!fw) {
		Errorf(1, __FILE__, __LINE__, "Could not open log file for replay:%s\n", path.c_str());
		return 0;
	}
	Pending cur;
	bool first = true;
	int count = 0;
	int lineNumber = 0;
	std::string raw;
	// Dispatches the collected transaction if it is newer than the last applied one. Unlike the
	// sliced reader it makes no check for gaps in the sequence.
	auto settle = [&]() {
		if (!cur.text.empty() && mayDispatch(cur.sequence)) {
			bool progress = first || cur.sequence % 1000 == 0;
			first = false;
			objDispatchLoggedTransaction(cur.text.c_str(), cur.sequence, cur.timestamp, progress);
			count++;
		}
	};
	while (objReadWholeLine(fw, &raw)) {
		lineNumber++;
		LogLine line;
		if (!takeLine(raw, path.c_str(), lineNumber, &line))
			continue;
		if (line.header) {
			settle();
			cur.clear();
			cur.sequence = line.sequence;
			cur.timestamp = line.timestamp;
		}
		cur.text += line.text;
		cur.text += "\n";
	}
	// The last transaction has no header after it to settle it.
	settle();
	printf_timed("\n");
	x_fclose(fw);
	return count;
}

int objReplayIncrementalLogs(ContainerLoadState *state, bool skip)
{
	// On these early returns, and when the callback is missing below, state->logs stays as it was
	// and still belongs to the caller.
	if (!state || !eaSize(&state->logs) || skip)
		return 0;
	PERFINFO_AUTO_START("objLoadIncrementalHogs:LogReplay");
	if (!sReplayCB) {
		Errorf(1, __FILE__, __LINE__, "Replay callback must be set to replay logs!\n");
		PERFINFO_AUTO_STOP();
		return 0;
	}
	// The age limit in seconds since 1970.
	const int64_t k2000 = 946684800;
	// scanSnapshotTime counts from 2000 and file times from 1970, hence the offset. A scan time of
	// 1000 with 2 hours to keep gives 1000 + 946684800 - 7200 = 946678600.
	int64_t limit = (int64_t)gContainerSource.scanSnapshotTime + k2000 -
		(int64_t)gContainerSource.incrementalHoursToKeep * 3600;
	printf_timed("Replaying logs...\n");
	uint64_t last = gContainerSource.sourceInfo ? gContainerSource.sourceInfo->LastSequenceNumber : 0;
	std::vector<IncrementalLogRef *> set; // newest first
	while (eaSize(&state->logs)) {
		IncrementalLogRef *ref = (IncrementalLogRef *)eaPop(&state->logs);
		set.push_back(ref);
		// Walks back to the first log that starts at or before the next transaction needed. With
		// 500 applied and logs starting at 100, 400, 450 and 600, it takes 600 and 450 and leaves
		// the other two.
		if (ref->sequence <= last + 1)
			break;
	}
	// What is left is older than needed.
	for (int i = 0; i < eaSize(&state->logs); i++) {
		IncrementalLogRef *ref = state->logs[i];
		if (ref->fileTime < limit)
			objAddFileMove(&state->moves, ref->path, NULL, true);
		freeLogRef(ref);
	}
	eaDestroy(&state->logs);
	int count = 0;
	if (!set.empty()) {
		// The last entry is the oldest log chosen. With 500 applied and 600 the earliest start,
		// 501 to 599 are in no log.
		if (set.back()->sequence > last + 1)
			Errorf(1, __FILE__, __LINE__, "Cannot replay logs. Earliest log seq#:%I64u\n", set.back()->sequence);
		// Counts down from the last index to 0, so the oldest log is replayed first; the test
		// comes before the decrement because size_t cannot go below zero.
		for (size_t i = set.size(); i-- > 0;) {
			count += objReplayLogFile(set[i]->path);
			freeLogRef(set[i]);
		}
	}
	PERFINFO_AUTO_STOP();
	return count;
}

// ---- Synthetic logs --------------------------------------------------------------------------

ReplayTransactionData *objReadSyntheticTransaction(FileWrapper *file, ReplayTransactionData *previous)
{
	if (!file)
		return NULL;
	ReplayTransactionData *record = (ReplayTransactionData *)memTrackCalloc(1, sizeof(ReplayTransactionData),
		MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	bool strict = gContainerSource.strictMerge != 0;
	std::string raw;
	// The header that ended the previous record has already been read from the file, so it must be
	// taken from that record first or its transaction would be lost.
	bool fromBuffer = previous && previous->estrBufferedLine && estrLength(&previous->estrBufferedLine);
	if (fromBuffer)
		raw = previous->estrBufferedLine;
	while (fromBuffer || objReadWholeLine(file, &raw)) {
		fromBuffer = false;
		char *line = trim(&raw[0]);
		if (!*line)
			continue;
		LogLine parsed = objParseLogLine(line, strict, NULL, 0);
		if (parsed.header) {
			// A header met after text belongs to the next record: it is kept whole in
			// estrBufferedLine and this record is complete. A header without text still adds a
			// newline below, so it counts as a record too.
			if (record->estrTransaction && estrLength(&record->estrTransaction)) {
				estrCopy2(&record->estrBufferedLine, line);
				return record;
			}
			record->sequence = parsed.sequence;
			record->timestamp = (int)parsed.timestamp;
		}
		estrConcatf(&record->estrTransaction, "%s\n", parsed.text);
	}
	if (record->estrTransaction && estrLength(&record->estrTransaction))
		return record;
	// Null tells the caller that the log has ended.
	objDestroyReplayTransactionData(record);
	return NULL;
}

namespace {
ReplayTransactionData *sSynthLast;  // the record read last (its buffered line starts the next)
bool sSynthPending;                 // sSynthLast is not dispatched yet
// Whether the last call was paced; going from unpaced to paced discards the old anchor.
bool sSynthLastPaced;
// The anchor pairs the log time of the last paced transaction with the clock time at which it was
// dispatched.
bool sAnchorSet;
int sAnchorStamp;
uint32_t sAnchorClock;

void synthForget(void)
{
	objDestroyReplayTransactionData(sSynthLast);
	sSynthLast = NULL;
	sSynthPending = false;
}
} // namespace

int objReplaySyntheticLog(const char *path, FileWrapper **file, int count, bool paced, uint32_t stopBefore)
{
	// The caller keeps *file between calls: null opens the log, and it is set back to null when
	// the log ends or is refused. The read-ahead state is static, so only one synthetic log can be
	// in progress at a time.
	if (!file)
		return 0;
	if (!*file) {
		synthForget();
		*file = x_fopen(path, strEndsWith(path, ".gz") ? "rzb" : "rb!");
		if (!*file) {
			printf_timed("\nCould not open synthetic log file for replay: %s\n", path);
			return 0;
		}
		if (sFilterCB && !sFilterCB(path)) {
			x_fclose(*file);
			*file = NULL;
			return 0;
		}
		printf_timed("\nReplaying synthetic log file: %s\n", path);
	}
	if (paced && !sSynthLastPaced)
		sAnchorSet = false;
	sSynthLastPaced = paced;
	int dispatched = 0;
	for (;;) {
		if (!sSynthPending) {
			// The last record must live until this read is done, since its buffered line starts
			// the next one; only then is it freed.
			ReplayTransactionData *next = objReadSyntheticTransaction(*file, sSynthLast);
			synthForget();
			if (!next)
				break;
			sSynthLast = next;
			sSynthPending = true;
		}
		ReplayTransactionData *rec = sSynthLast;
		// stopBefore takes precedence over pacing, and pacing over count; a count of 0 or less
		// means no limit. When paced, a record stamped 103 after an anchor of stamp 100 at clock
		// 5000 is due at 5003.
		bool go;
		if (stopBefore)
			go = (uint32_t)rec->timestamp < stopBefore;
		else if (paced)
			go = !sAnchorSet || (int64_t)(clockNow() - sAnchorClock) >= (int64_t)rec->timestamp - sAnchorStamp;
		else
			go = count <= 0 || dispatched < count;
		if (!go) {
			// sSynthPending stays set and the file open, so the next call tests this same record
			// again without reading.
			if (rec->estrTransaction && estrLength(&rec->estrTransaction))
				return dispatched; // waits for the next call
			break;
		}
		objDispatchLoggedTransaction(rec->estrTransaction, rec->sequence, (uint32_t)rec->timestamp,
			rec->sequence % 1000 == 0);
		dispatched++;
		sSynthPending = false;
		if (paced) {
			// The anchor moves with each dispatch, so lateness is not made up: if stamp 103 goes
			// out at clock 5010, stamp 105 is due at 5012.
			sAnchorSet = true;
			sAnchorStamp = rec->timestamp;
			sAnchorClock = clockNow();
		}
	}
	x_fclose(*file);
	*file = NULL;
	synthForget();
	return dispatched;
}
