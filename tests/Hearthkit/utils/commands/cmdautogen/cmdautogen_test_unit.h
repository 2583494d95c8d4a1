// The wrapper tests' own program unit (cmdautogen_test_unit.cpp): commands
// of every argument and result shape, settable variables of every size, and
// records that register only in some programs.
#pragma once

#include <stdint.h>

#include "autorun.h"

typedef struct CagStruct {
	int Count;
	char Title[16];
} CagStruct;
AUTO_STRUCT;

typedef enum CagFlags {
	CAG_RED = 1,
	CAG_GREEN = 2,
	CAG_BLUE = 4,
} CagFlags;
AUTO_ENUM;

// What the last command saw.
struct CagCall {
	int calls;
	int64_t ints[5];
	double floats[2];
	const char *texts[2];
	const float *vec;
	const CagStruct *st;
	void *context;
	void *cmd;
	const char *order; // "ctx,args" style trace of the parameter positions
};
extern CagCall gCag;
void cagReset(void);

// Struct results: the next one returned, and how many were destroyed.
extern CagStruct *gCagReturnStruct;
extern int gCagDestroyed;
extern const char *gCagReturnText;

extern int64_t cagInt64;
extern float cagFloat;
extern double cagDouble;
extern char cagText64[64];
extern char cagText100[100];
extern char cagText128[128];
extern char cagText260[260];
extern char cagText1024[1024];
extern char *cagEString;
extern int cagServerSetting;
extern int cagGameServerSetting;
