// The argument block a failing program hands to the reporter: one 4096-byte
// text in the program's own memory, "VELDANEERROR" followed by records
// "|S:<address>:<length>:<key>" (the string stays in place), "|P:<pointer>:<key>"
// and "|I:<value>:<key>"; addresses as signed 64-bit decimals. The reporter
// reads it out of the failing process's memory.
//
// minimal: the writer and its command line; the reporter's reader comes
// later.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Restarts the block: the marker word, no records.
void errorReporterArgsInit(void);
// Appends one record (cut at 511 characters; the block is cut at 4095). A
// null string is recorded as an empty one of length 0.
void errorReporterArgsAddString(const char *key, const char *string);
void errorReporterArgsAddPointer(const char *key, const void *pointer);
void errorReporterArgsAddInt(const char *key, int value);
// The reporter's switches in a static 128-byte buffer: "-SetSharedMachineIndex
// %d -Lang %d -wqProcessId %d -wqThreadId %d -wqArgs %I64d:%d" (shared machine
// index, language, process and calling thread, the block's address and its
// current length).
const char *errorReporterArgsGetCommandLine(void);

#ifdef __cplusplus
}
#endif
