// The failing process's facts as the reporter's options name them.
//
// minimal: the options only; reading the argument block out of the failing
// process and the two lookups come with the crash report run.
#pragma once

#include <stdint.h>

extern char gWqArgs[100];     // "wqArgs": the argument block, "%I64d:%d" (address:length)
extern int gWqProcessId;      // "wqProcessId" and "pid": the failing process
extern int gWqThreadId;       // "wqThreadId": the failing thread
extern int gInfo;             // "info": settings box mode
extern char gManualDump[512]; // "manualDump": description of a manual dump of "pid"
extern uint8_t gXperfMode;    // "xperfMode": a performance trace instead of dumps
