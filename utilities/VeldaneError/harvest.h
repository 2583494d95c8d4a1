// The failing process's facts: the reporter's options that name it, the
// argument block read out of its memory ("VELDANEERROR" and "|S:", "|P:",
// "|I:" records, at most 4096 bytes), the two lookups every other part of
// the reporter reads the facts through, and the answer word written back.
//
// The block comes from a crashed process and is trusted for nothing: a
// String record is read only with 1 <= length <= the string cap, a key of at
// most 1023 characters and a 32-bit address whose bytes read; numbers that
// do not fit their field make the record unparsable. Such records are
// skipped.
#pragma once

#include <windows.h>

#include <stdint.h>

extern char gWqArgs[100];     // "wqArgs": the argument block, "%I64d:%d" (address:length)
extern int gWqProcessId;      // "wqProcessId" and "pid": the failing process
extern int gWqThreadId;       // "wqThreadId": the failing thread
extern int gInfo;             // "info": settings box mode
extern char gManualDump[512]; // "manualDump": description of a manual dump of "pid"
extern uint8_t gXperfMode;    // "xperfMode": a performance trace instead of dumps

// "HarvestStringCap": the longest string a String record may name (bytes,
// 64 MiB by default).
extern int gHarvestStringCap;

// Facts of the block read in this run (set by readCrashArguments).
extern uint64_t gDebugMeAddress;       // "debugme": the answer word, 0 without one
extern uint32_t gExceptionInfoAddress; // "exceptioninfo": the exception pointers
extern int gHarvestProductionMode;     // "productionmode", 0 without one
extern int gHarvestAssertMode;         // "assertmode", 0 without one
// The failing process's executable path (empty when it could not be read;
// harvestGetProcessName gives "UNKNOWNEXE" then).
extern char gHarvestProcessName[260];
const char *harvestGetProcessName(void);

// Reads the block from the opened failing process and fills the tables
// (replacing those of an earlier read); true on success.
bool readCrashArguments(HANDLE process);
// Parses the "wqArgs" option ("%I64d:%d") and reads the block into out
// (outSize bytes, NUL-terminated). An empty option gives an empty block and
// success; text that is not two numbers, or a negative length, fails.
bool readArgumentBlock(HANDLE process, char *out, int outSize);
// Reads length + 1 bytes (at most bufSize) at address of another process and
// overwrites the last byte read with NUL: the remote terminator is never
// trusted. Fails for a null handle, address 0, an address that is no 32-bit
// address, a length below 1, a buffer smaller than 1 byte, or a read that
// does not return every byte.
bool readRemoteString(HANDLE process, uint64_t address, int length, char *buf, int bufSize);

// The two lookups: the caller's default for a key the block did not carry.
const char *harvestGetString(const char *key, const char *defaultValue);
int harvestGetInt(const char *key, int defaultValue);

// The programmer's choice in the developer window.
typedef enum ProgrammerAction {
	PROGRAMMER_ACTION_NONE = 0,
	PROGRAMMER_ACTION_DEBUG = 1,
	PROGRAMMER_ACTION_IGNORE = 2,
	PROGRAMMER_ACTION_TERMINATE = 3,
	PROGRAMMER_ACTION_REPORT = 4,
} ProgrammerAction;
// Writes 1 (debug) or 2 (ignore) as a 32-bit little-endian word at the
// "debugme" address of the failing process; nothing for the other actions,
// without an open process or without the address. A failed write shows the
// error line "Failed to debug process!". True when the word was written.
bool answerCrashedProcess(ProgrammerAction action);

// Stalled mode: "manualDump" and "pid" given, or else no "deferred" and no
// "wqArgs".
bool isStalledMode(void);

// The opened failing process (null when none is open). The crash report run
// opens it; tests set it.
extern HANDLE gFailingProcess;

// ---- the crash report run -------------------------------------------------------

struct ErrorData;

// The report mode of the run.
enum {
	REPORT_MODE_CUSTOMER = 0,
	REPORT_MODE_DEVELOPER_CLIENT = 1,
	REPORT_MODE_DEVELOPER_SERVER = 2,
	REPORT_MODE_PRODUCTION_SERVER = 3,
};
extern int gReportMode;
// Run flags shared with the UI thread (each written by one side).
extern volatile bool gProcessDone;          // no further action on the failing process
extern volatile bool gWaitingForProgrammer; // set by the main thread, cleared by a choice
extern volatile bool gReportFinished;
extern volatile bool gRunClosing; // the user closed the reporter
extern volatile bool gDumpsBeingWritten;
extern volatile bool gDumpsWritten;
extern bool gReportSent;          // the report reached the Razir Oderure with a unique id

// The failing executable's name after its last slash or backslash
// ("UNKNOWNEXE" when empty).
const char *harvestProcessBaseName(void);

// The run itself (harvestCrashedProcess) is crashreport.h.

// The report mode from "assertmode", "productionmode" and "servermode".
int reportModeFor(int assertMode, int productionMode, int serverMode);
// Sets the report mode (the machine mode forces production server) and
// shows its line.
void chooseReportMode(void);
bool isDeveloperMode(void);
bool isCustomerMode(void);
// The Razir Oderure's response code 3, or 1 outside production-server mode
// without dump flag 0x100.
bool programmerRequired(void);

// Masks floating-point exceptions (x87 0x1F, SSE 0x1F80) in every thread of
// the failing process; the number of threads changed.
int maskFloatingPointExceptions(void);
// On programmer machines: waits for the programmer's choice; true when the
// choice ended the run.
bool waitForProgrammer(void);
// 0 debug, 1 ignore, 2 terminate, 3 report (the developer window's buttons).
void programmerAction(int choice);

// Ends the failing process with exit code -1 unless a rule keeps it open:
// without flag 1 the developer modes, the programmer and the "debugger"
// fact; then "leaveCrashesUpForever" and the DoNotKill file. Flag 2 skips
// every rule. True when it is ended or was never open.
bool terminateCrashedProcess(int flags);
// "c:\VeldaneErrorDoNotKill.txt" (tests point it elsewhere).
extern char gDoNotKillFile[260];
// The record of the crash from the facts (StructDeInitVoid frees it); in
// production-server mode also the memory report file.
void fillErrorData(struct ErrorData *data);
// The first word of the last line above the memory report's "TOTAL:" line
// (its dash rule); false (and "") without "TOTAL:".
bool lastMemoryItem(const char *memoryReport, char *out, int outSize);
// Appends the validation report of the data file to the record's Trivia.
void runDataValidation(struct ErrorData *data, const char *processPath, const char *dataFile);
// Fills and sends the record; true when a unique id came back.
bool sendErrorData(void);

// Forgets the tables and facts of the last read (tests).
void harvestResetForTest(void);
// Forgets the run's mode, flags and process (tests).
void harvestRunResetForTest(void);
