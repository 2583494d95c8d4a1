// Script variables.
#include "ScriptVars.h"

#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "hashfunctions.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"

namespace {

bool same(const char *a, const char *b) { return a && b && !fast_stricmp(a, b); }

// The index of the first value of a line, or -1 without "=".
int valueStart(char **line)
{
	int n = eaSize(&line);
	if (n >= 2 && !strcmp(line[1], "="))
		return 2;
	if (n >= 3 && !strcmp(line[2], "="))
		return 3;
	return -1;
}

const char *groupName(char **line, int loud)
{
	int n = eaSize(&line);
	if (!n) {
		if (loud)
			printf_timed("VarGroupName: empty var line detected\n");
		return NULL;
	}
	if (n < 3) {
		if (loud)
			printf_timed("VarGroupName: var %s has an invalid syntax\n", line[0]);
		return NULL;
	}
	if (!strcmp(line[1], "="))
		return NULL;
	if (!strcmp(line[2], "=")) {
		if (n > 3)
			return line[1];
		if (loud)
			printf_timed("VarGroupName: var %s has no values", line[0]);
		return NULL;
	}
	if (loud)
		printf_timed("VarGroupName: couldn't find equals sign for var %s\n", line[0]);
	return NULL;
}

char **findVar(ScriptVarsTable *table, const char *name)
{
	for (int i = 0; i < eaSize(&table->vars); i++) {
		char **line = table->vars[i];
		if (eaSize(&line) && same(line[0], name))
			return line;
	}
	return NULL;
}

char *dupText(const char *s)
{
	return (char *)hkMemDup(strlen(s) + 1, s);
}

void freeText(const char *s) { hkFree((void *)s); }

void reportTooDeep(const char *name)
{
	Errorf(1, __FILE__, __LINE__, "Script variable %s: the lookup passed through more than %d variables (a cycle?)",
		name, SCRIPTVARS_MAX_DEPTH);
}

const char *tableLookup(ScriptVarsTable *table, ScriptVarsTable *chosen, const char *name, uint32_t seed, int depth)
{
	for (;;) {
		if (!table || !name || !name[0])
			return name;
		char **line = findVar(table, name);
		if (!line) {
			table = table->parent;
			continue;
		}
		int start = valueStart(line);
		int count = start < 0 ? 0 : eaSize(&line) - start;
		if (count <= 0)
			return name;
		const char *group = VarGroupNameQuiet(line);
		const char *choice = group ? group : line[0];
		int index = -1;
		if (chosen && group)
			index = scriptVarsGroupIndex(table, chosen, group);
		if (count == 1)
			index = 0;
		else if (index < 0 || index >= count)
			index = (int)scriptVarsRandom(seed ^ hashCalc(choice, (uint32_t)strlen(choice), 0xfaceface), count);
		const char *value = line[start + index];
		if (same(value, line[0]))
			return name;
		if (++depth > SCRIPTVARS_MAX_DEPTH) {
			reportTooDeep(name);
			return name;
		}
		name = value;
		chosen = NULL;
	}
}

void expandAll(ScriptVarsTable *table, const char *name, char ***list, int depth)
{
	if (!name || !name[0])
		return;
	if (depth > SCRIPTVARS_MAX_DEPTH) {
		reportTooDeep(name);
		return;
	}
	for (ScriptVarsTable *t = table; t; t = t->parent) {
		char **line = findVar(t, name);
		if (!line)
			continue;
		int start = valueStart(line);
		for (int i = start < 0 ? eaSize(&line) : start; i < eaSize(&line); i++) {
			if (same(line[i], line[0]))
				eaPush(list, dupText(line[i])); // a value naming its own variable is a leaf
			else
				expandAll(t, line[i], list, depth + 1);
		}
		return;
	}
	eaPush(list, dupText(name));
}

} // namespace

const char *VarGroupName(char **line, int loud) { return groupName(line, loud); }

const char *VarGroupNameQuiet(char **line) { return groupName(line, 0); }

const char *scriptVarsLineName(char **line) { return eaSize(&line) ? line[0] : NULL; }

int scriptVarsLineValueCount(char **line)
{
	int start = valueStart(line);
	int n = start < 0 ? 0 : eaSize(&line) - start;
	return n < 0 ? 0 : n;
}

const char *scriptVarsLineValue(char **line, int i)
{
	if (i < 0 || i >= scriptVarsLineValueCount(line))
		return NULL;
	return line[valueStart(line) + i];
}

bool ScriptVarsVerifySyntax(ScriptVarsTable *table, bool (*nameOk)(const char *name), const char *dataFile)
{
	bool ok = true;
	for (int i = 0; i < eaSize(&table->groups); i++) {
		char **line = table->groups[i];
		if (!eaSize(&line)) {
			FatalErrorf("ScriptVarsVerifySyntax: error, missing group name\n");
			ok = false;
		} else if (eaSize(&line) > 1) {
			FatalErrorf("ScriptVarsVerifySyntax: error, extra parameters on group %s\n", line[0]);
			ok = false;
		}
	}
	for (int i = 0; i < eaSize(&table->vars); i++) {
		char **line = table->vars[i];
		const char *group = VarGroupName(line, 1);
		if (!eaSize(&line))
			continue;
		if (nameOk && !nameOk(line[0])) {
			ErrorFilenamef(__FILE__, __LINE__, dataFile, "Invalid variable name %s", line[0]);
			ok = false;
		}
		if (!group)
			continue;
		int defined = 0;
		for (int g = 0; g < eaSize(&table->groups); g++) {
			char **gline = table->groups[g];
			if (eaSize(&gline) && same(gline[0], group) && ++defined > 1) {
				FatalErrorf("ScriptVarsVerifySyntax: error, duplicate group name %s\n", group);
				ok = false;
			}
		}
		if (!defined) {
			FatalErrorf("ScriptVarsVerifySyntax: error, missing group name definiton for %s\n", group);
			ok = false;
		}
	}
	return ok;
}

uint32_t scriptVarsRandom(uint32_t seed, int count)
{
	if (count <= 0)
		return 0;
	uint32_t x = seed;
	x = (x | ((x << 1) | (x >> 31))) ^ ((seed >> 1) | (seed << 31));
	return x % (uint32_t)count;
}

int scriptVarsGroupIndex(ScriptVarsTable *table, ScriptVarsTable *chosen, const char *group)
{
	int index = -1;
	for (int i = 0; i < eaSize(&table->vars); i++) {
		char **member = table->vars[i];
		if (!same(VarGroupNameQuiet(member), group))
			continue;
		int start = valueStart(member);
		for (int c = 0; c < eaSize(&chosen->vars); c++) {
			char **pick = chosen->vars[c];
			if (!eaSize(&pick) || !same(pick[0], member[0]))
				continue;
			if (scriptVarsLineValueCount(pick) != 1)
				return -1;
			const char *value = scriptVarsLineValue(pick, 0);
			for (int k = start; k < eaSize(&member); k++) {
				if (!same(member[k], value))
					continue;
				int pos = k - start;
				if (index >= 0 && index != pos)
					return -1;
				index = pos;
				break;
			}
		}
	}
	return index;
}

const char *scriptVarsTableLookupEx(ScriptVarsTable *table, ScriptVarsTable *chosen, const char *name, uint32_t seed)
{
	return tableLookup(table, chosen, name, seed, 0);
}

const char *scriptVarsTableLookup(ScriptVarsTable *table, const char *name, uint32_t seed)
{
	return tableLookup(table, NULL, name, seed, 0);
}

int scriptVarsTableLookupInt(ScriptVarsTable *table, const char *name, uint32_t seed)
{
	const char *value = scriptVarsTableLookup(table, name, seed);
	return value ? atoi(value) : 0;
}

void scriptVarsExpandAll(ScriptVarsTable *table, const char *name, char ***list) { expandAll(table, name, list, 0); }

char **scriptVarsExpandAllNew(ScriptVarsTable *table, const char *name)
{
	char **list = NULL;
	eaCreate(&list);
	scriptVarsExpandAll(table, name, &list);
	return list;
}

void scriptVarsFreeList(char ***list)
{
	for (int i = 0; i < eaSize(list); i++)
		freeText((*list)[i]);
	eaDestroy(list);
}

// ---- contexts -----------------------------------------------------------------------------

void scriptVarsPushScope(ScriptVarsContext *context, ScriptVarsTable *table)
{
	if (context->numscopes >= SCRIPTVARS_MAX_SCOPES) {
		FatalErrorf("Too many scopes!");
		return;
	}
	context->scopes[context->numscopes++] = table;
}

ScriptVarsTable *scriptVarsPopScope(ScriptVarsContext *context)
{
	if (context->numscopes <= 0)
		return NULL;
	return context->scopes[--context->numscopes];
}

void scriptVarsAddVar(ScriptVarsContext *context, const char *name, const char *value)
{
	if (!name || !value)
		return;
	if (context->numvars >= SCRIPTVARS_MAX_VARS) {
		FatalErrorf("Too many variables!");
		return;
	}
	int i = context->numvars++;
	context->varnames[i] = name;
	context->values[i] = value;
	context->types[i] = 's';
	context->owned[i] = 0;
}

void scriptVarsAddVarEx(ScriptVarsContext *context, const char *name, const char *value, char type, bool owned)
{
	int before = context->numvars;
	scriptVarsAddVar(context, name, value);
	if (context->numvars == before)
		return;
	int i = before;
	context->types[i] = type;
	context->owned[i] = owned;
	if (owned)
		context->values[i] = dupText(value);
}

void scriptVarsPopVar(ScriptVarsContext *table)
{
	table->numvars--;
	assert((table->numvars >= 0) && (table->numvars <40));
	if (table->numvars < 0 || table->numvars >= SCRIPTVARS_MAX_VARS) {
		table->numvars = table->numvars < 0 ? 0 : SCRIPTVARS_MAX_VARS;
		return;
	}
	int i = table->numvars;
	if (table->owned[i])
		freeText(table->values[i]);
	table->owned[i] = 0;
	table->values[i] = NULL;
	table->varnames[i] = NULL;
}

void scriptVarsClearVars(ScriptVarsContext *context)
{
	while (context->numvars > 0)
		scriptVarsPopVar(context);
}

void scriptVarsContextReset(ScriptVarsContext *context)
{
	scriptVarsClearVars(context);
	memset(context, 0, sizeof(*context));
}

void scriptVarsContextCopy(ScriptVarsContext *dst, const ScriptVarsContext *src)
{
	if (dst == src)
		return;
	*dst = *src;
	for (int i = 0; i < dst->numvars; i++)
		if (dst->owned[i])
			dst->values[i] = dupText(src->values[i]);
}

void scriptVarsSetSeed(ScriptVarsContext *context, uint32_t seed) { context->seed = seed; }

namespace {

const char *contextLookup(ScriptVarsContext *context, const char *name, char *type)
{
	if (type)
		*type = 's';
	for (int depth = 0;; depth++) {
		if (depth > SCRIPTVARS_MAX_DEPTH) {
			reportTooDeep(name);
			return name;
		}
		bool changed = false;
		for (int i = context->numvars - 1; i >= 0 && !changed; i--) {
			if (!same(context->varnames[i], name))
				continue;
			if (context->types[i] != 's') {
				if (!type)
					continue;
				*type = context->types[i];
				return context->values[i];
			}
			name = context->values[i];
			changed = true;
		}
		for (int s = context->numscopes - 1; s >= 0 && !changed; s--) {
			const char *value = scriptVarsTableLookup(context->scopes[s], name, context->seed);
			if (value && name && strcmp(value, name)) {
				name = value;
				changed = true;
			}
		}
		if (!changed)
			return name;
	}
}

} // namespace

const char *scriptVarsLookup(ScriptVarsContext *context, const char *name) { return contextLookup(context, name, NULL); }

int scriptVarsLookupInt(ScriptVarsContext *context, const char *name)
{
	const char *value = scriptVarsLookup(context, name);
	return value ? atoi(value) : 0;
}

const char *scriptVarsLookupTyped(ScriptVarsContext *context, const char *name, char *type)
{
	char dummy;
	return contextLookup(context, name, type ? type : &dummy);
}
