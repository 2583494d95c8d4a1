// Script variables: data files define named lists of values, optionally tied
// into groups, and code resolves a name to one value, fixed or picked from
// the list by a seed; every variable of one group picks the same position.
// A value that is itself a variable's name is resolved again. A context
// stacks up to 10 tables as scopes and holds up to 40 local variables.
//
// A variable line is an EArray of tokens: name "=" values... or
// name group "=" values...; a group line holds one token, the group's name.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SCRIPTVARS_MAX_SCOPES 10
#define SCRIPTVARS_MAX_VARS 40
// Lookups that resolve through more variables than this stop with an error.
#define SCRIPTVARS_MAX_DEPTH 32

typedef struct ScriptVarsTable {
	char ***groups;                 // EArray of group lines
	char ***vars;                   // EArray of variable lines
	struct ScriptVarsTable *parent; // searched for names not found here
} ScriptVarsTable;

// A plain record: zeroed to reset (scriptVarsContextReset frees first).
typedef struct ScriptVarsContext {
	ScriptVarsTable *scopes[SCRIPTVARS_MAX_SCOPES];
	int numscopes;
	const char *varnames[SCRIPTVARS_MAX_VARS];
	const char *values[SCRIPTVARS_MAX_VARS];
	int numvars;
	uint32_t seed;
	char types[SCRIPTVARS_MAX_VARS];  // 's': resolved further; others returned as they are
	uint8_t owned[SCRIPTVARS_MAX_VARS]; // the value is a heap copy freed with the variable
} ScriptVarsContext;

// ---- lines ------------------------------------------------------------------------------------

// The group of a variable line, or NULL (none, or an invalid line: verbose
// prints why).
const char *VarGroupName(char **line, int verbose);
const char *VarGroupNameQuiet(char **line);
const char *scriptVarsLineName(char **line);
int scriptVarsLineValueCount(char **line);
const char *scriptVarsLineValue(char **line, int i);

// Checks the lines of a table (fatal errors for broken group lines and
// groups); nameOk (or NULL) rejects a variable's name, reported for
// dataFile. True when nothing was wrong.
bool ScriptVarsVerifySyntax(ScriptVarsTable *table, bool (*nameOk)(const char *name), const char *dataFile);

// ---- tables -----------------------------------------------------------------------------------

// The position picked among count values for seed.
uint32_t scriptVarsRandom(uint32_t seed, int count);
// The position the chosen table fixes for group, or -1.
int scriptVarsGroupIndex(ScriptVarsTable *table, ScriptVarsTable *chosen, const char *group);

// name resolved in table (and its parents); chosen (or NULL) fixes the
// positions of groups.
const char *scriptVarsTableLookup(ScriptVarsTable *table, const char *name, uint32_t seed);
const char *scriptVarsTableLookupEx(ScriptVarsTable *table, ScriptVarsTable *chosen, const char *name, uint32_t seed);
int scriptVarsTableLookupInt(ScriptVarsTable *table, const char *name, uint32_t seed);

// Appends heap copies of every leaf value of name to the EArray *list.
void scriptVarsExpandAll(ScriptVarsTable *table, const char *name, char ***list);
char **scriptVarsExpandAllNew(ScriptVarsTable *table, const char *name);
// Frees the strings and the list.
void scriptVarsFreeList(char ***list);

// ---- contexts ---------------------------------------------------------------------------------

void scriptVarsPushScope(ScriptVarsContext *context, ScriptVarsTable *table);
ScriptVarsTable *scriptVarsPopScope(ScriptVarsContext *context);
void scriptVarsAddVar(ScriptVarsContext *context, const char *name, const char *value);
void scriptVarsAddVarEx(ScriptVarsContext *context, const char *name, const char *value, char type, bool owned);
void scriptVarsPopVar(ScriptVarsContext *table);
void scriptVarsClearVars(ScriptVarsContext *context);
void scriptVarsContextReset(ScriptVarsContext *context);
void scriptVarsContextCopy(ScriptVarsContext *dst, const ScriptVarsContext *src);
void scriptVarsSetSeed(ScriptVarsContext *context, uint32_t seed);

const char *scriptVarsLookup(ScriptVarsContext *context, const char *name);
int scriptVarsLookupInt(ScriptVarsContext *context, const char *name);
// As scriptVarsLookup, but a variable of a type other than 's' ends the
// lookup with its value; *type receives the type ('s' otherwise).
const char *scriptVarsLookupTyped(ScriptVarsContext *context, const char *name, char *type);

#ifdef __cplusplus
}
#endif
