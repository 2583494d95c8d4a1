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

// The opened failing process (null when none is open). The crash report run
// opens it; tests set it.
extern HANDLE gFailingProcess;

// ---- the crash report run -------------------------------------------------------
//
// minimal: attaching and reading the block; the report mode, the programmer's
// wait, the floating-point masking, the report, dumps and uploads come with
// the crash report work.

// The report mode of the run.
enum {
	REPORT_MODE_CUSTOMER = 0,
	REPORT_MODE_DEVELOPER_CLIENT = 1,
	REPORT_MODE_DEVELOPER_SERVER = 2,
	REPORT_MODE_PRODUCTION_SERVER = 3,
};
extern int gReportMode;
// The run: "Did not receive argument address." without "wqArgs", "No process
// ID specified." without "wqProcessId", then attaches to the failing process
// and reads its block. True when the run succeeded.
bool harvestCrashedProcess(void);
// Ends the failing process with exit code -1 unless a rule keeps it open
// ("leaveCrashesUpForever", the file "c:\VeldaneErrorDoNotKill.txt"; flag 2
// skips every rule). True when it is ended or was never open.
bool terminateCrashedProcess(int flags);

// Forgets the tables and facts of the last read (tests).
void harvestResetForTest(void);
