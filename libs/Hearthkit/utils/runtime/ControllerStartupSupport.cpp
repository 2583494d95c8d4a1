// Shard setup: launch settings of machines from generic lines.
#include "ControllerStartupSupport.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"

// Turns generic shard-setup lines into launch settings for each machine. shardSetupAddGenericArg
// stores the lines, then shardSetupFixup passes each to shardSetupApplyLine, which splits it into
// server types and machines and calls shardSetupAddLaunch for every pair. Machines are looked up
// by name without regard to case and created on first mention, so several lines can add to one
// machine. The list owns all that hangs from it, and shardSetupListDestroy releases the whole
// tree.
MachineInfoForShardSetup *shardSetupFindMachine(MachineInfoForShardSetupList *list, const char *machineName)
{
	if (!list || !machineName)
		return NULL;
	for (int i = 0; i < eaSize(&list->Machines); i++)
		if (list->Machines[i]->MachineName && fast_stricmp(list->Machines[i]->MachineName, machineName) == 0)
			return list->Machines[i];
	return NULL;
}

int shardSetupAddLaunch(MachineInfoForShardSetupList *list, const char *machineName, GlobalType serverType,
	enumMachineCanLaunchServerSetting setting)
{
	// list and machineName must not be null here: the lookup would return null for them, and the
	// creation below uses both.
	MachineInfoForShardSetup *machine = shardSetupFindMachine(list, machineName);
	if (!machine) {
		machine = (MachineInfoForShardSetup *)hkCalloc(1, sizeof(MachineInfoForShardSetup));
		machine->MachineName = strdup(machineName);
		eaPush(&list->Machines, machine);
	}
	// A machine holds at most one setting per server type. The first one stays, and a second
	// request is refused even when it asks for the same setting.
	for (int i = 0; i < eaSize(&machine->Settings); i++)
		if (machine->Settings[i]->ServerType == serverType)
			return 0;
	// Zeroed memory leaves Priority at 0 and Categories null.
	MachineInfoServerLaunchSettings *s = (MachineInfoServerLaunchSettings *)hkCalloc(1, sizeof(MachineInfoServerLaunchSettings));
	s->ServerType = serverType;
	s->Setting = setting;
	eaPush(&machine->Settings, s);
	return 1;
}

// Splits text[begin, end) at spaces and commas into names (owned copies).
static void splitNames(const char *begin, const char *end, char ***names)
{
	const char *p = begin;
	while (p < end) {
		// Skipping whole runs of separators means that ", " or a trailing comma yields no empty
		// name: "GameServer, LoginServer " gives exactly two names.
		while (p < end && (*p == ' ' || *p == ','))
			p++;
		const char *start = p;
		while (p < end && *p != ' ' && *p != ',')
			p++;
		if (p > start) {
			size_t n = (size_t)(p - start);
			char *name = (char *)hkMalloc(n + 1);
			memcpy(name, start, n);
			name[n] = 0;
			eaPush(names, name);
		}
	}
}

static void freeName(char *name) { hkFree(name); }

int shardSetupApplyLine(MachineInfoForShardSetupList *list, ShardSetupGenericArg *line)
{
	if (!list || !line)
		return 0;
	const char *file = line->CurrentFile;
	char *text = NULL;
	// Makes text a valid empty string even when the line has no words, so that strchr and strlen
	// below can use it. Such a line then fails for want of a colon.
	estrCopy2(&text, "");
	for (int i = 0; i < eaSize(&line->InternalStrs); i++) {
		estrAppend2(&text, line->InternalStrs[i] ? line->InternalStrs[i] : "");
		estrAppend2(&text, " ");
	}
	int ok = 0;
	char **types = NULL;
	char **machines = NULL;
	const char *colon = strchr(text, ':');
	const char *end = text + strlen(text);
	if (!colon) {
		ErrorFilenamef(__FILE__, __LINE__, file, "found no Colon in line %d: \"%s\"", line->LineNum, text);
	} else if (strchr(colon + 1, ':')) {
		ErrorFilenamef(__FILE__, __LINE__, file, "Found two colons in line %d: \"%s\"", line->LineNum, text);
	} else {
		splitNames(text, colon, &types);
		splitNames(colon + 1, end, &machines);
		ok = 1;
		if (!eaSize(&types)) {
			ErrorFilenamef(__FILE__, __LINE__, file, "Found no server types in line %d: \"%s\"", line->LineNum, text);
			ok = 0;
		}
		// All types are checked before the first launch is added, so a misspelt type leaves the
		// list unchanged.
		for (int i = 0; ok && i < eaSize(&types); i++) {
			if (NameToGlobalType(types[i]) == GLOBALTYPE_NONE) {
				ErrorFilenamef(__FILE__, __LINE__, file, "Unrecognized server type %s in line %d: \"%s\"", types[i],
					line->LineNum, text);
				ok = 0;
			}
		}
		if (ok && !eaSize(&machines)) {
			ErrorFilenamef(__FILE__, __LINE__, file, "Found no machines in line %d: \"%s\"", line->LineNum, text);
			ok = 0;
		}
		// Pairs are made type by type: "GameServer, LoginServer : m1, m2" sets GameServer on m1
		// and m2, then LoginServer on m1 and m2. A pair that is already set, for instance because
		// a type is named twice in the line, stops both loops, and the pairs before it remain.
		for (int i = 0; ok && i < eaSize(&types); i++) {
			GlobalType type = NameToGlobalType(types[i]);
			for (int j = 0; ok && j < eaSize(&machines); j++) {
				if (!shardSetupAddLaunch(list, machines[j], type, LAUNCH_SPECIFIED)) {
					ErrorFilenamef(__FILE__, __LINE__, file, "Unable to tell %s to launch %s in line %d: \"%s\"",
						machines[j], GlobalTypeToName(type), line->LineNum, text);
					ok = 0;
				}
			}
		}
	}
	// Every outcome, error or not, comes through here, so the name copies and the joined text are
	// released once.
	eaDestroyEx(&types, freeName);
	eaDestroyEx(&machines, freeName);
	estrDestroy(&text);
	return ok;
}

int shardSetupFixup(MachineInfoForShardSetupList *list)
{
	if (!list)
		return 0;
	int ok = 1;
	// Carries on after a failed line, so one read reports the errors of all lines. A list without
	// generic lines succeeds.
	for (int i = 0; i < eaSize(&list->GenericArgs); i++)
		if (!shardSetupApplyLine(list, list->GenericArgs[i]))
			ok = 0;
	return ok;
}

ShardSetupGenericArg *shardSetupAddGenericArg(MachineInfoForShardSetupList *list, const char *currentFile, int lineNum,
	const char *const *words, int wordCount)
{
	// The returned line belongs to the list, so callers must not free it. A null word is stored as
	// "".
	ShardSetupGenericArg *arg = (ShardSetupGenericArg *)hkCalloc(1, sizeof(ShardSetupGenericArg));
	arg->CurrentFile = currentFile ? strdup(currentFile) : NULL;
	arg->LineNum = lineNum;
	for (int i = 0; i < wordCount; i++)
		eaPush(&arg->InternalStrs, strdup(words[i] ? words[i] : ""));
	eaPush(&list->GenericArgs, arg);
	return arg;
}

static void destroySettings(MachineInfoServerLaunchSettings *s)
{
	hkFree(s->Categories);
	hkFree(s);
}

static void destroyMachine(MachineInfoForShardSetup *m)
{
	// An element's strings and arrays go before the element itself, since its pointers can't be
	// read after hkFree. The other destroy helpers keep the same order.
	hkFree(m->MachineName);
	eaDestroyEx(&m->Settings, destroySettings);
	hkFree(m);
}

static void destroyGroup(GSMachineGroupDef *g)
{
	hkFree(g->PredefinedGroupName);
	eaDestroyEx(&g->Machine, freeName);
	hkFree(g);
}

static void destroyGenericArg(ShardSetupGenericArg *a)
{
	hkFree(a->CurrentFile);
	eaDestroyEx(&a->InternalStrs, freeName);
	hkFree(a);
}

void shardSetupListDestroy(MachineInfoForShardSetupList *list)
{
	if (!list)
		return;
	hkFree(list->Comment);
	eaDestroyEx(&list->Machines, destroyMachine);
	eaDestroyEx(&list->MachineGroup, destroyGroup);
	hkFree(list->BaseGameServerGroupName);
	eaDestroyEx(&list->GenericArgs, destroyGenericArg);
	hkFree(list);
}
