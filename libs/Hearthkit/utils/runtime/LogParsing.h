// Log line parsing: the lines that logging.h writes turned back into
// ParsedLog records (time, line number, server, the object the line is
// about, its action and message, and a struct read from the message for the
// actions that carry one), filtered by LogParsingRestrictions while they are
// parsed; LogFileParser reads log files (".gz" too) line by line.
//
// Threads. The caches (ServerData, preparsed structs), the counters, the
// compiled restriction expression and LogCountingMode's counts are shared
// without locks: ReadLineIntoParsedLog, ReadLinesIntoParsedLogs,
// ReadFileIntoParsedLogs, the LogFileParser_ calls, UpdatePreparsedStashTable
// and the log bucket calls (LogFileBuckets.h) run on one parsing thread at a
// time. ParsedLogAlloc, ParsedLogRelease, ParsedLogObjInfoAlloc and
// ParsedLogObjInfoRelease may be called from any thread: the records come
// from thread-safe pools and interlocked lists, and the preparsed entries
// count their references atomically. The recycling thread
// (ParsedLogRecycleThread) is a plain system thread that only resets
// released records.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "GlobalTypes.h"
#include "autorun.h"
#include "nameValuePair.h"
#include "stashtable.h"

typedef enum enumLogParsingFlags {
	LOGPARSINGFLAG_COPYRAWLOGLINE = 1,
} enumLogParsingFlags;
AUTO_ENUM;

typedef enum LogParserWorldRegionType {
	LPWRT_None = -1,
	LPWRT_Ground = 0,
	LPWRT_Space = 1,
	LPWRT_SectorSpace = 2,
	LPWRT_SystemMap = 3,
	LPWRT_CharacterCreator = 4,
} LogParserWorldRegionType;
AUTO_ENUM AEN_PREFIX(LPWRT_);

typedef enum LogParserCritterRank {
	LPCR_Henchman,
	LPCR_Villain,
	LPCR_MasterVillain,
	LPCR_SuperVillain,
	LPCR_Legendary,
	LPCR_Cosmic,
} LogParserCritterRank;
AUTO_ENUM AEN_PREFIX(LPCR_);

typedef struct KillEventParticipant {
	const char *pRank; AST(NAME(Rank) POOL_STRING)
	uint8_t bIsPlayer; AST(NAME(IsPlayer))
	int iLevel; AST(NAME(Level))
	char *pName; AST(NAME(Name) ESTRING)
	char *pGroupName; AST(NAME(GroupName) ESTRING)
} KillEventParticipant;
AUTO_STRUCT;

typedef struct KillEvent {
	float vPos[3]; AST(NAME(Pos))
	LogParserWorldRegionType eRegionType; AST(NAME(RegionType) DEFAULT(-1))
	KillEventParticipant **ppSources; AST(NAME(Sources))
	KillEventParticipant **ppTargets; AST(NAME(Targets))
} KillEvent;
AUTO_STRUCT;

typedef struct ItemGainedEvent {
	char *pItemName; AST(NAME(ItemName))
	int iCount; AST(NAME(Count))
} ItemGainedEvent;
AUTO_STRUCT;

typedef struct LoadBalancingSingleMachineInfo {
	char *pMachineName; AST(NAME(MachineName) KEY)
	float fCPU; AST(NAME(CPU))
	float fCPU60; AST(NAME(CPU60))
	int iFreeMegs; AST(NAME(FreeMegs))
} LoadBalancingSingleMachineInfo;
AUTO_STRUCT;

typedef struct LoadBalancingInfo {
	GlobalType eLaunchServerType; AST(NAME(LaunchServerType))
	char *pLaunchServerCategory; AST(NAME(LaunchServerCategory))
	char *pPickedMachine; AST(NAME(PickedMachine))
	LoadBalancingSingleMachineInfo **ppMachineInfo; AST(NAME(MachineInfo))
} LoadBalancingInfo;
AUTO_STRUCT;

typedef struct AccessLevelCommandInfo {
	int iAccessLevel; AST(NAME(AccessLevel))
	char *pHowCalled; AST(NAME(HowCalled) ESTRING)
	char *pCmdString; AST(NAME(CmdString) ESTRING)
	char *pResultString; AST(NAME(ResultString) ESTRING)
} AccessLevelCommandInfo;
AUTO_STRUCT;

typedef struct GenericArray {
	struct GenericArray **array;
	int integer;
	float floating;
	char *string;
} GenericArray;
AUTO_STRUCT;

typedef struct TemplateMapSingleZoneInfo {
	int ZoneMinX;
	int ZoneMaxX;
	int ZoneMinZ;
	int ZoneMaxZ;
	int MapMinX;
	int MapMaxX;
	int MapMinY;
	int MapMaxY;
	char *ZoneName;
} TemplateMapSingleZoneInfo;
AUTO_STRUCT;

typedef struct TemplateMapInfo {
	TemplateMapSingleZoneInfo **Zones;
} TemplateMapInfo;
AUTO_STRUCT;

typedef struct ProjSpecificParsedLogObjInfo {
	char *pKey; AST(NAME(Key) KEY)
	char *pVal; AST(NAME(Val, Value))
} ProjSpecificParsedLogObjInfo;
AUTO_STRUCT;

// The structs of the late-bound columns that programs of the family
// register (a name no table carries leaves its column unbound).
struct GameEvent;
struct ShardInfo_Perf;
struct LogParserLongTermData;
struct InventoryBagSummary;
struct InventoryBag;
struct IndexedPairs;
struct FrameCountsHistReported;
struct ControllerOverview;
struct StatusReporting_Wrapper;
struct PatchMsgPerfInfos;
struct MemTrackOpsInfo;

typedef struct ParsedLogObjInfo {
	void *pRecycleLink; AST(NO_AST) // the recycling lists' link word
	GlobalType eObjType; AST(NAME(ObjType))
	uint32_t iObjID; AST(NAME(ObjID))
	uint32_t iownerID;
	char *pObjName; AST(NAME(ObjName) ESTRING)
	float vLocation[3]; AST(NAME(Location))
	char *pOwnerName; AST(NAME(OwnerName) ESTRING)
	// Buffers of the names kept from the record's last use (EStrings).
	char *pKeptObjName; AST(NO_AST)
	char *pKeptOwnerName; AST(NO_AST)
	uint8_t bBigTexts; AST(NO_AST) // a name past the kept size was set: the reset frees the names
	const char *pAction; AST(NAME(Action) POOL_STRING)
	uint8_t bForceKept; AST(NAME(ForceKept))
	ProjSpecificParsedLogObjInfo **ppProjSpecific; AST(NAME(ProjSpecific))
	struct GameEvent *pGameEvent; AST(NAME(GameEvent) LATEBIND(GameEvent))
	KillEvent *pKillEvent; AST(NAME(KillEvent))
	ItemGainedEvent *pItemGainedEvent; AST(NAME(ItemGainedEvent))
	struct ShardInfo_Perf *pShardPerf; AST(NAME(ShardPerf) LATEBIND(ShardInfo_Perf))
	struct LogParserLongTermData *pLongTermData; AST(NAME(LongTermData) LATEBIND(LogParserLongTermData))
	struct InventoryBagSummary *pInventoryBagSummary; AST(NAME(InventoryBagSummary) LATEBIND(InventoryBagSummary))
	struct InventoryBag *pInventoryBag; AST(NAME(InventoryBag) LATEBIND(InventoryBag))
	struct IndexedPairs *pSurveyMission; AST(NAME(SurveyMission) LATEBIND(IndexedPairs))
	struct FrameCountsHistReported *pClientPerf; AST(NAME(ClientPerf) LATEBIND(FrameCountsHistReported))
	struct ControllerOverview *pControllerOverview; AST(NAME(ControllerOverview) LATEBIND(ControllerOverview))
	struct StatusReporting_Wrapper *pStatusReport; AST(NAME(StatusReport) LATEBIND(StatusReporting_Wrapper))
	LoadBalancingInfo *pLoadBalancing; AST(NAME(LoadBalancing))
	struct PatchMsgPerfInfos *pPatchMsgPerf; AST(NAME(PatchMsgPerf) LATEBIND(PatchMsgPerfInfos))
	struct MemTrackOpsInfo *pMemTrackOps; AST(NAME(MemTrackOps) LATEBIND(MemTrackOpsInfo))
	AccessLevelCommandInfo *pAccessLevelCommand; AST(NAME(AccessLevelCommand))
	GenericArray genericArray; AST(NAME(GenericArray))
} ParsedLogObjInfo;
AUTO_STRUCT;

// The message-struct columns of ParsedLogObjInfo (the header row is 0).
enum {
	PARSEDLOG_COLUMN_GAMEEVENT = 11,
	PARSEDLOG_COLUMN_KILLEVENT = 12,
	PARSEDLOG_COLUMN_ITEMGAINED = 13,
	PARSEDLOG_COLUMN_SHARDPERF = 14,
	PARSEDLOG_COLUMN_LONGTERMDATA = 15,
	PARSEDLOG_COLUMN_INVENTORYBAGSUMMARY = 16,
	PARSEDLOG_COLUMN_INVENTORYBAG = 17,
	PARSEDLOG_COLUMN_SURVEYMISSION = 18,
	PARSEDLOG_COLUMN_CLIENTPERF = 19,
	PARSEDLOG_COLUMN_CONTROLLEROVERVIEW = 20,
	PARSEDLOG_COLUMN_STATUSREPORT = 21,
	PARSEDLOG_COLUMN_LOADBALANCING = 22,
	PARSEDLOG_COLUMN_PATCHMSGPERF = 23,
	PARSEDLOG_COLUMN_MEMTRACKOPS = 24,
	PARSEDLOG_COLUMN_ACCESSLEVELCOMMAND = 25,
	PARSEDLOG_COLUMN_GENERICARRAY = 26,
};

// ParsedLogFlags: a struct was parsed from the message.
#define PARSEDLOG_FLAG_STRUCT_PARSED 2

typedef struct PreparsedEntry PreparsedEntry;
typedef struct LogFileGroup LogFileGroup;

typedef struct ParsedLog {
	void *pRecycleLink; AST(NO_AST) // the recycling lists' link word
	uint32_t iTime; AST(NAME(Time))
	int64_t iLogID; AST(NAME(LogID))
	GlobalType eServerType; AST(NAME(ServerType))
	uint32_t iServerID; AST(NAME(ServerID))
	uint32_t iServerIP; AST(NAME(ServerIP) IP)
	uint32_t iServerPID; AST(NAME(ServerPID))
	char *pMapName; AST(NAME(MapName) ESTRING)
	char *pExtraMapInfo; AST(NAME(ExtraMapInfo) ESTRING)
	uint8_t iParsedLogFlags; AST(NAME(ParsedLogFlags))
	// Not a column: the group owns its logs, a log never frees its group.
	LogFileGroup *pFileGroup; AST(NO_AST)
	ParsedLogObjInfo *pObjInfo; AST(NAME(ObjInfo))
	NameValuePair **ppPairs; AST(NAME(Pairs))
	char *pPairsText; AST(NO_AST) // the copy the pairs point into
	uint32_t iPairsTextCapacity; AST(NO_AST) // bytes of pPairsText; 0 for a copy of its text's size
	NameValuePair **ppSparePairs; AST(NO_AST) // emptied pair records kept for the next split
	NameValuePair **ppKeptPairs; AST(NO_AST) // the pairs before the last reset: spares as well
	char *pMessage; AST(NAME(Message) ESTRING)
	const char *pParsingCategory; AST(NAME(ParsingCategory) POOL_STRING NO_TEXT_SAVE)
	char serverIdString[64];
	char *pRawLogLine; AST(NAME(RawLogLine) ESTRING)
	// Buffers of the message and raw line kept from the record's last use.
	char *pKeptMessage; AST(NO_AST)
	char *pKeptRawLogLine; AST(NO_AST)
	uint8_t bBigTexts; AST(NO_AST) // a text past the kept size was set: the reset frees the texts
	PreparsedEntry *pPreParsed; AST(NO_AST)
} ParsedLog;
AUTO_STRUCT;

typedef struct LogFileGroup {
	char *name;
	ParsedLog **ParsedLogs;
} LogFileGroup;
AUTO_STRUCT;

// Called with the raw line of a line that passed the prefix, object and
// action checks (the log then carries no message).
typedef void (*LogParsingRawLineCallback)(const char *line, int length);

typedef struct LogParsingRestrictions {
	uint32_t iStartingTime; AST(NAME(StartingTime))
	uint32_t iEndingTime; AST(NAME(EndingTime))
	char **ppMapNames; AST(NAME(MapNames))
	// Action name -> EArray of event types (char **, null or empty: any
	// type); built and emptied by LogParsingRestrictionsAddAction and
	// LogParsingRestrictionsClearActions (the parser remembers the table's
	// answers and may miss a change made to it by other calls).
	StashTable actionTable; AST(NO_AST)
	void *pUnused; AST(NO_AST)
	char **ppActions; AST(NAME(Actions))
	char **ppObjNames; AST(NAME(ObjNames))
	char **ppOwnerNames; AST(NAME(OwnerNames))
	int *piServerIDsToMatch; AST(NAME(ServerIDsToMatch))
	char **ppSubstring; AST(NAME(substring))
	char **ppSubstringInverse; AST(NAME(SubstringInverse))
	char **ppSubstringCaseSensitive; AST(NAME(SubstringCaseSensitive))
	char **ppSubstringCaseSensitiveInverse; AST(NAME(SubstringCaseSensitiveInverse))
	char *pRegex; AST(NAME(Regex))
	char *pRegexInverse; AST(NAME(RegexInverse))
	char *pExpression; AST(NAME(Expression))
	LogParsingRawLineCallback rawLineCallback; AST(NO_AST)
	uint32_t uObjID;
	uint32_t uPlayerID;
	uint32_t uAccountID;
} LogParsingRestrictions;
AUTO_STRUCT;

typedef struct LogFileParser LogFileParser;
typedef struct ParseTable ParseTable;

// Called at the end of a successful parse; its result is the parse's.
typedef bool (*ParsedLogCallback)(ParsedLog *log);

#ifdef __cplusplus
extern "C" {
#endif

// ---- Settable variables -----------------------------------------------------------------
extern int gbVerboseLogParsing;       // VerboseLogParsing
extern int gbAlwaysFailToParseLogs;   // AlwaysFailToParseLogs
extern int gbAlwaysParseAllActions;   // AlwaysParseAllActions
extern int gbLogCountingMode;         // LogCountingMode
extern int gbEnableActivityParsing;   // setEnableActivityParsing (1)
// The load-balancing parse of CONTROLLER lines (off; no command).
extern int gbParseLoadBalancingLogs;

// ---- Records ----------------------------------------------------------------------------
void ParsedLogPoolsInit(void);
// A reset record from the ready list, or a new one from the pool.
ParsedLog *ParsedLogAlloc(void);
// Drops the log's preparsed reference and ObjInfo and queues the log for
// recycling; null does nothing.
void ParsedLogRelease(ParsedLog *log);
ParsedLogObjInfo *ParsedLogObjInfoAlloc(void);
void ParsedLogObjInfoRelease(ParsedLogObjInfo *info);
// Detaches the log's ObjInfo and releases it.
void ParsedLogReleaseObjInfo(ParsedLog *log);
// Released records not yet reset by the recycling thread (for tests).
int ParsedLogRecyclePending(void);

// ---- Restrictions -----------------------------------------------------------------------
// Lists an action (and, when eventType is given, one of its event types)
// in the restrictions' action table, and the action in Actions.
void LogParsingRestrictionsAddAction(LogParsingRestrictions *restrictions, const char *action, const char *eventType);
// Frees the action table (the struct's own destroy does not reach it).
void LogParsingRestrictionsClearActions(LogParsingRestrictions *restrictions);

// ---- Parsing ----------------------------------------------------------------------------
// Parses one line (length bytes, no terminator needed; the bytes are
// unchanged afterwards) into log; true when it passed the restrictions.
bool ReadLineIntoParsedLog(ParsedLog *log, char *line, int length, LogParsingRestrictions *restrictions,
	ParsedLogCallback callback, enumLogParsingFlags flags, LogFileParser *fileParser);
bool ReadLineIntoParsedLog_internal(ParsedLog *log, char *line, int length, LogParsingRestrictions *restrictions,
	ParsedLogCallback callback, enumLogParsingFlags flags, LogFileParser *fileParser);
bool ReadLineIntoParsedLog_activity(LogParsingRestrictions *restrictions, ParsedLog *log, const char *line,
	int length, const char *text);
bool CheckForStructsInMessage(ParsedLog *log, const char *message, bool dup);
bool CheckForSpecificAction(ParsedLog *log, const char *action, int column, const char *text, int mode);
bool ParseKillEvent(KillEvent *event, const char *message);
bool ParseKillEventParticipant(KillEventParticipant *participant, const char *text, const char *end);
bool ParseItemGainedEvent(ItemGainedEvent *event, const char *message);
bool ParseTradeLog(ParsedLog *log, const char *message);
bool ParseAccessLevelCommand(AccessLevelCommandInfo *info, const char *message);
bool ParseLoadBalancingLog(ParsedLog *log, const char *message);
bool ParseProjSpecificPairs(ParsedLogObjInfo *info, const char *text, int length);

// Each line of text (lines end at "\n"; text is left as it was) parsed; the
// logs that pass are appended to *logs. Returns the number appended.
int ReadLinesIntoParsedLogs(ParsedLog ***logs, char *text, LogParsingRestrictions *restrictions,
	ParsedLogCallback callback, enumLogParsingFlags flags);
// The same for a whole file read in text mode; -1 when it cannot be read.
int ReadFileIntoParsedLogs(ParsedLog ***logs, const char *path, LogParsingRestrictions *restrictions,
	ParsedLogCallback callback, enumLogParsingFlags flags);

// ---- Caches -----------------------------------------------------------------------------
void CreatePreparsedStashTable(void);
void CacheStruct(ParsedLog *log, const char *key, ParseTable *table, void *structptr);
bool ParseAndCacheStruct(ParseTable *table, void **out, ParsedLog *log, const char *key, const char *text);
bool GetParsedStruct(ParsedLog *log, const char *key, ParseTable *table, void **out);
void ReleasePreparsedStruct(ParsedLog *log);
// At most once per 60 s: drops the cache's reference of every entry unused
// for 60 s or more.
void UpdatePreparsedStashTable(void);
// Test hooks: the time the cache reads (0: the clock), the entry count and
// the reference count of a server's entry (-1 when none).
void PreparsedCacheSetTimeForTest(uint32_t now);
int PreparsedCacheCount(void);
int PreparsedCacheRefCount(const char *serverIdString);

void CreateServerDataCache(void);
void UpdateServerDataCache(ParsedLog *log);

// ---- Counters ---------------------------------------------------------------------------
uint32_t GetLastParsedLogTime(void);
int64_t GetParsedLineCount(void);
// LogCountingMode's count of a key (an action, an event type, "NoObjLog",
// "FailedLogParse"); 0 when never counted.
int LogCountingModeGetCount(const char *key);
void LogCountingModeReset(void);

#ifdef __cplusplus
}
#endif
