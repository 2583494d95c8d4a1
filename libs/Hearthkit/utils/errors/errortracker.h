// The Razir Oderure client: error reports over a link to port 7224, the
// answers they bring back (dump flags and ids, the unique id, a response
// code and text), and the uploads that follow a report (dumps, memory
// reports, generic files, descriptions). Every operation opens a link of
// its own on the client's comm, pumps it until the answer or a time limit
// and closes it; one operation runs at a time (gErrorAccess).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "errornet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Packet Packet;
struct ParseTable;

// ---- Result codes of uploads ------------------------------------------------------
enum {
	ERRORTRACKER_SUCCESS = 0,
	ERRORTRACKER_RECURSIVE = 1,
	ERRORTRACKER_CONNECT_TIMEOUT = 2,
	ERRORTRACKER_NOTHING_TO_SEND = 3,
	ERRORTRACKER_DEFLATE_INIT = 4,
	ERRORTRACKER_NO_DUMP_FILE = 5,
	ERRORTRACKER_CANNOT_OPEN_DUMP = 6,
	ERRORTRACKER_SEND_CANCELLED = 7,  // by the Razir Oderure (its command 11)
	ERRORTRACKER_LINK_DROPPED = 8,
	ERRORTRACKER_DEFLATE_ERROR = 9,
	ERRORTRACKER_NO_RECEIPT = 10,
	ERRORTRACKER_USER_CANCELLED = 11, // in the library's own progress window
};
// "Success", "Recursive failure", ... "No receipt"; "Unknown failure" for
// any other code (11 included).
const char *errorTrackerResultText(int code);

// ---- Error reports -------------------------------------------------------------
// Sends one error record: true when sent (or queued to the error thread) or
// suppressed as a repeat (a fourth and later record in a row about the same
// data file, case ignored); false on a recursive call or when no link
// connected within 5 seconds. Then the sent-error callback sees the record.
int errorTrackerSendError(ErrorData *error);
// The link work behind it for the record's struct text: connects, sends
// command 10 with the next report serial (from 1), waits for answer 10 or 12
// (5000 ms, restarted by a rising status) and closes. False only when the
// link did not connect.
int errorTrackerSendErrorRaw(const char *errorText);
// A report with a screenshot (error->uImageSize bytes at image); refused
// while threading is on.
int errorTrackerSendErrorPlusScreenshot(ErrorData *error, const void *image);

// The record in a string field of a packet as struct text: a new record
// (StructDestroy(parse_ErrorData, ...)), or null when the text does not
// parse; its screenshot pointer and size are cleared.
ErrorData *getErrorDataFromPacket(Packet *pak);
// Writes the record's struct text as one string field.
void errorTrackerPutErrorData(Packet *pak, ErrorData *error);

// The answer of the last report.
int errorTrackerGetDumpFlags(void);
int errorTrackerGetUniqueID(void);
int errorTrackerGetDumpIndex(void); // -1 until known
int errorTrackerGetResponseCode(void);
const char *errorTrackerGetResponseText(void); // at most 10239 bytes

// Whether reports are queued to the client's thread "errorThread" (1, the
// default) or sent on the calling thread (0); the variable
// enableErrorThreading.
void errorTrackerSetThreading(int enable);
extern int enableErrorThreading;

// Sets (null: clears) the callback that sees each sent record.
typedef void (*ErrorTrackerSentErrorCallback)(ErrorData *error);
void errorTrackerSetSentErrorCallback(ErrorTrackerSentErrorCallback callback);

// ---- Errorf reports ------------------------------------------------------------
// Each reported Errorf record goes out once as an ERROR record (the error
// layer calls this where it formats the record): not from a build that
// source control does not know, or knows to be out of date, and that is
// over a day old. The record carries the program (path, product, version,
// branch, global type, shard, production mode), the user ("A: %s" with the
// account name, else "W:" and the Windows user), the message and source
// position, the data file with its change time and author, the client
// count, the call stack when the record asks for it (assert mode bit
// 0x1000 sends none; 0x400 or an unusable symbolic text sends the
// addresses) and the trivia list, locked until the record is sent (the
// record's details are set as its fact "details" first). 1 when sent; the
// record's `sent` is then set. Serialised by reportErrorCS.
#define ERRORTRACKER_STACK_TEXT_SIZE 10240
int errorReportToErrorTracker(struct ErrorMessage *errMsg);
// Whether reported Errorf records are sent (1, the default). A program that
// must not report (a test program) switches it off; a sent-error callback
// still sees every record then.
void errorTrackerSetErrorfReports(int on);
int errorTrackerGetErrorfReports(void);

// The upload callbacks: start with the uncompressed byte count, update after
// each 16384-byte block read with the bytes read so far (null: none).
typedef void (*ErrorTrackerUploadStartCallback)(size_t total);
typedef void (*ErrorTrackerUploadUpdateCallback)(size_t done);
void errorTrackerSetProgressCallbacks(ErrorTrackerUploadStartCallback start, ErrorTrackerUploadUpdateCallback update);

// ---- Uploads ---------------------------------------------------------------------
// Uploads the mini or full dump of the last report (which: 1 mini, 2 full,
// 0 whichever the Razir Oderure wants, full first) from the library's dump
// names; progressText is shown by the library's own progress window only.
// Returns a result code.
int errorTrackerSendDump(const char *progressText, const char *description, int which);
// The same with an extra string in the dump start (flag 0x10).
int errorTrackerSendDumpInternal(const char *progressText, const char *description, const char *extraString,
	int which);
// The user's description without a dump (command 17) and after one
// (command 22: nothing without a unique id or with an empty text).
void errorTrackerSendDumpDescriptionOnly(const char *description);
void errorTrackerSendDumpDescriptionUpdate(const char *description);
// Uploads length bytes of a memory report in plain chunks of 16384.
void errorTrackerSendMemoryDump(int uniqueId, const char *text, int length);
// Uploads any file deflated; structptr (may be null) travels behind the file
// end with its field table.
void errorTrackerSendGenericFile(int uniqueId, ErrorFileType type, const char *path, void *structptr,
	struct ParseTable *table);
// Only when dump flag 0x20 is set: replace bit 0x1 by 0x2, resp. 0x2 by 0x1.
void errorTrackerPreferFullDump(void);
void errorTrackerPreferMiniDump(void);

// ---- Settings ------------------------------------------------------------------
// The Razir Oderure's port (7224); other ports for local peers.
void errorTrackerSetPort(int port);
int errorTrackerGetPort(void);
// The answer wait (5000 ms) and the receipt wait (30000 ms); 0 restores the
// default. For tests.
void errorTrackerSetWaitTimes(int answerMs, int receiptMs);

// ---- The link side ----------------------------------------------------------------
// The client's calls that need a link live above this module (net/
// errortrackerlink installs them when it starts); without them a report is
// not sent and an upload gives "Connect timeout".

#define ERRORTRACKER_PORT 7224
#define ERRORTRACKER_ANSWER_WAIT_MS 5000
#define ERRORTRACKER_RECEIPT_WAIT_MS 30000
#define ERRORTRACKER_RESPONSE_TEXT_SIZE 10240

// The answer of the last report, reset by every report.
typedef struct ErrorTrackerAnswer {
	int dumpFlags;
	int dumpId;
	int uniqueId;
	int dumpIndex;
	int responseCode;
	char responseText[ERRORTRACKER_RESPONSE_TEXT_SIZE];
	volatile int gotDumpFlags; // answer 10
	volatile int gotResponse;  // answer 12
	volatile int gotReceipt;   // answer 15
	volatile int trackerCancel; // answer 11: the Razir Oderure cancelled the upload
	int highestStatus;
	uint32_t waitStart;        // tick count at which the current wait (re)started
} ErrorTrackerAnswer;

typedef struct ErrorTrackerLinkOps {
	int (*sendErrorRaw)(const char *errorText);
	int (*sendErrorScreenshot)(const char *errorText, const void *image, int imageSize);
	int (*sendDump)(const char *progressText, const char *description, const char *extraString, int which);
	void (*sendDescription)(const char *description, int update);
	void (*sendMemoryDump)(int uniqueId, const char *text, int length);
	void (*sendGenericFile)(int uniqueId, ErrorFileType type, const char *path, void *structptr,
		struct ParseTable *table);
	ErrorData *(*getErrorData)(Packet *pak);
	void (*putErrorData)(Packet *pak, ErrorData *error);
	// Appends the record's struct text to the EString *estr.
	void (*writeErrorText)(char **estr, ErrorData *error);
	// Queues a copy of the text to the error thread (started on first use).
	int (*queueError)(const char *errorText);
	// Fills the record of a reported Errorf and sends it (under
	// reportErrorCS); 1 when sent.
	int (*reportErrorf)(struct ErrorMessage *errMsg);
} ErrorTrackerLinkOps;

void errorTrackerInstallLinkOps(const ErrorTrackerLinkOps *ops);
const ErrorTrackerLinkOps *errorTrackerLinkOps(void);
ErrorTrackerAnswer *errorTrackerAnswer(void);
void errorTrackerResetAnswer(void);
// The next report serial number (atomic; the first is 1).
uint32_t errorTrackerNextSerial(void);
int errorTrackerAnswerWaitMs(void);
int errorTrackerReceiptWaitMs(void);
// Whether reports go through the error thread (threading on, no
// continuous build).
int errorTrackerThreadingActive(void);
// The upload callbacks, when set.
void errorTrackerUploadStarted(size_t total);
void errorTrackerUploadUpdated(size_t done);
// gErrorAccess, gErrorThreadAccess and gErrorThreadStashAccess.
void errorTrackerLock(void);
void errorTrackerUnlock(void);
void errorTrackerThreadLock(void);
void errorTrackerThreadUnlock(void);
void errorTrackerStashLock(void);
void errorTrackerStashUnlock(void);

// ---- Older entry points ---------------------------------------------------------
// An error report of kind XPERF (7) with the data text (1024 bytes) and the
// trace file's name (260 bytes) through the installed sender (tests); 1 when
// it was handed on.
int errorReportSendXperf(const char *data, const char *traceFile);
typedef int (*ErrorReportXperfSender)(const char *data, const char *traceFile);
void errorReportSetXperfSender(ErrorReportXperfSender sender);

// The client's locks gErrorAccess (every operation), gErrorThreadAccess
// (the error thread's sends) and gErrorThreadStashAccess (the link table),
// and the trivia lock: created by the library's early initialisation, once.
void errorTrackerInitLocks(void);
// Whether they exist.
int errorTrackerLocksCreated(void);

#ifdef __cplusplus
}
#endif
