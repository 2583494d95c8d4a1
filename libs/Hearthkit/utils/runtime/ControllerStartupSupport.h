// Shard setup: which machine may launch which kind of server, read from a
// shard-setup file whose generic lines ("GameServer, LoginServer : m1, m2")
// add launch settings to machines.
//
// minimal: plain structs; the field tables (MachineInfoForShardSetupList
// with shardSetupFixup as its read callback, and the structs it holds) come
// with the struct parser, and shardSetupListDestroy then becomes
// StructDestroy of the table.
#pragma once

#include "GlobalTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum enumMachineCanLaunchServerSetting {
	NOT_LAUNCH = 0,
	LAUNCH_DEFAULT = 1,
	LAUNCH_SPECIFIED = 2,
} enumMachineCanLaunchServerSetting;

typedef struct MachineInfoServerLaunchSettings {
	GlobalType ServerType;
	enumMachineCanLaunchServerSetting Setting;
	int Priority;
	char *Categories;
} MachineInfoServerLaunchSettings;

typedef struct MachineInfoForShardSetup {
	char *MachineName;
	MachineInfoServerLaunchSettings **Settings; // EArray
} MachineInfoForShardSetup;

typedef struct GSMachineGroupDef {
	char *PredefinedGroupName;
	char **Machine; // EArray of machine names, read as "Machine" or "MachineName"
} GSMachineGroupDef;

// One generic line of the file: where it stands and its words.
typedef struct ShardSetupGenericArg {
	char *CurrentFile;
	int LineNum;
	char **InternalStrs; // EArray
} ShardSetupGenericArg;

typedef struct MachineInfoForShardSetupList {
	char *Comment;
	MachineInfoForShardSetup **Machines;  // EArray
	GSMachineGroupDef **MachineGroup;     // EArray
	char *BaseGameServerGroupName;
	ShardSetupGenericArg **GenericArgs;   // EArray
} MachineInfoForShardSetupList;

// The machine of that name (compared without case), or null.
MachineInfoForShardSetup *shardSetupFindMachine(MachineInfoForShardSetupList *list, const char *machineName);

// Gives the machine (created when missing) the setting for the server type;
// 0 when the machine already has a setting for that type.
int shardSetupAddLaunch(MachineInfoForShardSetupList *list, const char *machineName, GlobalType serverType,
	enumMachineCanLaunchServerSetting setting);

// Applies one generic line: its words, each followed by a space, must hold
// exactly one ":"; the server types before it and the machines after it
// (both split at spaces and commas) get LAUNCH_SPECIFIED for every pair.
// Errors are reported against the line's file and fail the line (0); the
// launches made before an error stay.
int shardSetupApplyLine(MachineInfoForShardSetupList *list, ShardSetupGenericArg *line);

// The read callback of the list: applies every GenericArgs line; 0 when any
// failed (the read then fails).
int shardSetupFixup(MachineInfoForShardSetupList *list);

// Owned copies of the texts; the line joins the list's GenericArgs.
ShardSetupGenericArg *shardSetupAddGenericArg(MachineInfoForShardSetupList *list, const char *currentFile, int lineNum,
	const char *const *words, int wordCount);

// Frees the list and everything it holds; null: nothing.
void shardSetupListDestroy(MachineInfoForShardSetupList *list);

#ifdef __cplusplus
}
#endif
