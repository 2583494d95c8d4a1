// The start-up tests' own program unit (autorun_test_unit.cpp).
#pragma once

struct AutoRunTestRecord {
	const char *what;
	int counter;    // giCurAutoRunStep when it ran
	int traceCount; // runners started before it
};
extern AutoRunTestRecord gAutoRunTestLog[64];
extern int gAutoRunTestLogCount;
extern int gAutoRunTestCommandCalls;
extern int autorunTestInt;
extern unsigned char autorunTestFlag;
extern float autorunTestFloat;
extern char autorunTestText[64];
extern char *autorunTestEString;
extern float autorunTestNamedFloat;
