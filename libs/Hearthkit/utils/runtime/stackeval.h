// A small postfix (stack) language for data-driven conditions and formulas.
// An expression is a list of words (an EArray of texts): numbers and texts
// are pushed on a typed value stack, words that name a registered function
// pop their operands and push their results. "@name" and "$name" push name
// and run "var>" / "auto>". Runs are bounded by a step budget, so a goto
// loop ends. Wrong kinds and empty-stack pops set the error flag; the run
// goes on and is reported at its end.
//
// Texts on the stack and in string variables are not copied: they belong
// to the expression or the caller and must outlive their use. Variable and
// function names are copied.
#pragma once

#include <stdint.h>

#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum EvalKind {
	EVAL_KIND_NONE = 0, // an empty stack
	EVAL_KIND_INT = 1,
	EVAL_KIND_STRING = 2,
	EVAL_KIND_FLOAT = 3,
} EvalKind;

// Words run by one evalRun before it stops with the error flag set.
#define EVAL_DEFAULT_STEP_BUDGET 100000

typedef struct EvalContext EvalContext;
typedef void (*EvalFunc)(EvalContext *pcontext);

// Owned by the functions table; the counts serve only evalValidate.
typedef struct EvalFuncDesc {
	const char *pchName;
	EvalFunc pfn;
	int iNumIn;
	int iNumOut;
} EvalFuncDesc;

struct EvalContext {
	uint8_t bError;
	uint8_t bDebug;
	void **piValues;  // EArray: the integer, the float's bits or the text pointer
	int32_t *piKinds; // EArray32 of EvalKind, parallel to piValues
	StashTable hashInts;
	StashTable hashStrings;
	StashTable hashFloats;
	StashTable hashFuncs;
	char **ppchWords; // the expression being run
	int iNumWords;
	int iPosition; // the next word to run
	uint8_t bStop;
	const char *pchFileName; // data file of error reports (null: Errorf)
	int iFileLine;
	int iStepBudget; // words per run; 0 or less: EVAL_DEFAULT_STEP_BUDGET
};

EvalContext *evalCreate(void);
// Empties the stack and the variables and registers the built-ins again
// (an application's own functions stay); a fresh context gets its stacks and
// tables.
void evalReset(EvalContext *pcontext);
void evalDestroy(EvalContext *pcontext);

// Runs the words (an EArray of texts) and returns the top of the stack as a
// float, 0.0 for an empty stack.
float evalRun(EvalContext *pcontext, char **ppchWords);
// 1 when the words would leave exactly one value; else 0 with the message in
// *ppchMessageOut (a per-thread buffer, valid until the next call). Success
// stores null.
int evalValidate(EvalContext *pcontext, const char *pchName, char **ppchWords, const char **ppchMessageOut);

void evalRegisterFunction(EvalContext *pcontext, const char *pchName, EvalFunc pfn, int iNumIn, int iNumOut);
void evalReplaceFunction(EvalContext *pcontext, const char *pchName, EvalFunc pfn, int iNumIn, int iNumOut);
void evalUnregisterFunction(EvalContext *pcontext, const char *pchName);

// Stack access for handlers.
void evalPushInt(EvalContext *pcontext, int i);
void evalPushFloat(EvalContext *pcontext, float f);
void evalPushString(EvalContext *pcontext, const char *pch);
void evalPushBool(EvalContext *pcontext, int b);
int evalPopInt(EvalContext *pcontext);
float evalPopFloat(EvalContext *pcontext);
const char *evalPopString(EvalContext *pcontext);
int evalPopBool(EvalContext *pcontext);
int evalPeekInt(EvalContext *pcontext);
float evalPeekFloat(EvalContext *pcontext);
const char *evalPeekString(EvalContext *pcontext);
int evalPeekBool(EvalContext *pcontext);
int evalStackEmpty(EvalContext *pcontext);
void evalClearStack(EvalContext *pcontext);
// The kind of the top value (EVAL_KIND_NONE when empty).
EvalKind evalPeekKind(EvalContext *pcontext);

// Variables. The getters return 1 and store the value when it exists.
void evalSetIntVar(EvalContext *pcontext, const char *pchName, int i);
int evalGetIntVar(EvalContext *pcontext, const char *pchName, int *piOut);
void evalRemoveIntVar(EvalContext *pcontext, const char *pchName);
void evalSetStringVar(EvalContext *pcontext, const char *pchName, const char *pch);
int evalGetStringVar(EvalContext *pcontext, const char *pchName, const char **ppchOut);
void evalRemoveStringVar(EvalContext *pcontext, const char *pchName);
void evalSetFloatVar(EvalContext *pcontext, const char *pchName, float f);
int evalGetFloatVar(EvalContext *pcontext, const char *pchName, float *pfOut);
void evalRemoveFloatVar(EvalContext *pcontext, const char *pchName);
void evalClearVariables(EvalContext *pcontext);

void evalSetDebug(EvalContext *pcontext, int on);
void evalSetFileContext(EvalContext *pcontext, const char *pchFileName, int iLine);
void evalSetStepBudget(EvalContext *pcontext, int iSteps);
// Prints the stack from the top down, one line per entry.
void evalDumpStack(EvalContext *pcontext);

// The state of the process-wide "rand" generator (to replay a sequence).
uint32_t evalRandGetState(void);
void evalRandSetState(uint32_t s);

#ifdef __cplusplus
}
#endif
