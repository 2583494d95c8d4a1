// Transaction log replay: the owning server writes each committed
// transaction as text to a log beside the container archives; after a crash
// (or for a standby or the merger) the logs after the last saved sequence
// number are read back and each transaction is handed, in sequence order, to
// the replay callback the server installed.
//
// Log text, line by line: lines are trimmed and empty ones skipped. A line
// "<n> <date> <time> <text>" with n not 0 starts transaction n (its time
// stamp is read only with strictMerge: "yyyy-mm-dd hh:mm:ss: "); a line
// "0 <text>" is text; every other line is text of the current transaction.
// A transaction is its header's remainder and the following lines, each
// followed by "\n".
//
// Readers: a sliced one (objReplayLogs, 10 ms a call), a whole-file one
// (objReplayLogFile, at load and for dumps) and a paced one for synthetic
// logs (objReplaySyntheticLog).
#pragma once

#include <stdint.h>

#include "autorun.h"

struct FileWrapper;
struct IncrementalLogRef;
struct ContainerLoadState;

#ifdef __cplusplus
extern "C" {
#endif

// One record of a synthetic log.
typedef struct ReplayTransactionData {
	uint64_t sequence;
	int timestamp;          // seconds since 2000
	char *estrTransaction;  AST(ESTRING)
	char *estrBufferedLine; AST(ESTRING) // the header line that ended this record and starts the next
} ReplayTransactionData;
AUTO_STRUCT AST(HEADER("objContainerIO"));
void objDestroyReplayTransactionData(ReplayTransactionData *record);

// Called with the transaction text, its sequence number and time stamp.
typedef void (*ReplayTransactionCallback)(const char *transaction, uint64_t sequence, uint32_t timestamp);
// Called with each log path before it is read; false skips the file.
typedef bool (*LogFilterCallback)(const char *path);

void objSetReplayCallback(ReplayTransactionCallback callback);
ReplayTransactionCallback objGetReplayCallback(void);
void objSetLogFilterCallback(LogFilterCallback callback);
void objSetIncrementalHoursToKeep(int hours);

// One parsed log line (text points into the line given).
typedef struct LogLine {
	bool header;       // starts a transaction
	uint64_t sequence; // a header's
	uint32_t timestamp;
	const char *text;  // what is appended to the transaction
} LogLine;
// Parses a trimmed, non-empty line (strict: the source's strictMerge). A
// strict header whose time stamp does not scan raises the parse alert with
// file and lineNumber and is text.
LogLine objParseLogLine(const char *line, bool strict, const char *file, int lineNumber);

// Hands one transaction to the replay callback ("[seq]" and a verbose line
// first with progress); without a callback the assertion.
void objDispatchLoggedTransaction(const char *transaction, uint64_t sequence, uint32_t timestamp, bool progress);

// A pending log found by a scan: its first sequence number (the first 20
// bytes as a decimal number) and file time; null when it cannot be opened
// ("Could not open log file for merging:%s\n") or is shorter than 20 bytes.
struct IncrementalLogRef *objCollectLogForReplay(const char *path);
// With an empty replay list: every pending log of sourcePath's directory.
void objFindLogsToReplay(void);
// The replay list (owned by the reader).
struct IncrementalLogRef **objLogsToReplay(void);
// Replays the list, 10 ms a call; a log still open when the list runs out
// is continued by the next call. The number dispatched.
int objReplayLogs(void);
// True while the sliced reader has a log open.
bool objReplayLogOpen(void);
// Replays one whole file; the number dispatched.
int objReplayLogFile(const char *path);
// The load-time replay of the state's logs (oldest first): the newest logs
// back to the one holding LastSequenceNumber + 1, older ones moved to old/
// when past the keep time. The number dispatched.
int objReplayIncrementalLogs(struct ContainerLoadState *loadState, bool skip);

// The next record of a synthetic log (previous: the record read before, for
// its buffered header line), or null at the end of the file.
ReplayTransactionData *objReadSyntheticTransaction(struct FileWrapper *file, ReplayTransactionData *previous);
// Replays records of a synthetic log (opened when *file is null): paced by
// their time stamps, else count a call (0 or less: all); a non-zero
// stopBefore replays only records stamped before it. A record that may not
// go yet waits for the next call. The number dispatched in this call.
int objReplaySyntheticLog(const char *path, struct FileWrapper **file, int count, bool paced, uint32_t stopBefore);
// Test hooks: the clock the paced replay reads (seconds; null: the wall
// clock); a line limit per sliced call besides its time budget (0: none).
void objSetReplayClock(uint32_t (*clock)(void));
void objSetReplaySliceLineLimit(int lines);

#ifdef __cplusplus
}
#endif
