// Receive statistics of links: per link, per listen that asks for them and
// per named group of links, the count, size and handling time of every
// message passed to the message callback, by command and in power-of-two
// size and duration groups. The comm records each dispatched message while
// TrackLinkReceiveStats is on; ReceiveStats_CaptureDelta starts a capture
// of a number of seconds from cleared records.
//
// The listen and group records are the resource dictionary
// "NetListenReceiveStats" (category "System"), by name. The records' field
// tables do the rest: on init the command list is indexed by command number
// and the group list by name, on destroy the group list goes without its
// records, and before a record is written (as text, HTML, ...) its comment
// and every average are filled in.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

struct StaticDefine;

typedef struct LinkReceiveStats_OneSize {
	const char *Name; AST(POOL_STRING)
	uint64_t Count;
	uint64_t Size;
	uint64_t Duration;
	uint64_t AverageDuration;
} LinkReceiveStats_OneSize;
AUTO_STRUCT;

typedef struct LinkReceiveStats_OneDuration {
	const char *Name; AST(POOL_STRING)
	uint64_t Count;
	uint64_t TotalDuration;
	uint64_t TotalSize;
	uint64_t AverageSize;
} LinkReceiveStats_OneDuration;
AUTO_STRUCT;

typedef struct LinkReceiveStats_SizeCounts {
	uint64_t TotalCount;
	uint64_t TotalSize;
	uint64_t TotalDuration;
	uint64_t AverageDuration;
	uint64_t MaxSize;
	uint64_t MaxDuration;
	LinkReceiveStats_OneSize **BySizeGroups;         // by group number
	LinkReceiveStats_OneDuration **ByDurationGroups; // by group number
} LinkReceiveStats_SizeCounts;
AUTO_STRUCT;

typedef struct LinkReceiveStats_PerCommand {
	int CommandNum; AST(KEY)
	const char *CommandName; AST(POOL_STRING)
	LinkReceiveStats_SizeCounts perCommandTotals;
} LinkReceiveStats_PerCommand;
AUTO_STRUCT;

typedef struct LinkReceiveStats {
	char *Comment; AST(ESTRING)
	struct LinkReceiveStats *parent; AST(NO_AST)  // the listen's
	struct LinkReceiveStats **groups; AST(NO_AST) // indexed by name, not owned
	char *Name; AST(KEY)
	struct StaticDefine *commandNames; AST(NO_AST)
	LinkReceiveStats_PerCommand **CommandStats;
	LinkReceiveStats_SizeCounts overall;
	uint32_t FirstDataTime; // seconds since 2000
	uint32_t resetFor;      // the capture start it was last reset for
} LinkReceiveStats;
AUTO_STRUCT AST(FORMATSTRING("HTML_DEF_FIELDS_TO_SHOW = \"overall.TotalCount, overall.TotalSize\"") COMMAND("Begin getting a delta for ALL LinkReceiveStats", "ReceiveStats_CaptureDelta $INT(How many seconds)"));

extern int gbTrackLinkReceiveStats;

// The link's record, named "Link: %s" of its debug name; the listen's
// record, when it has one, is its parent and lends its command names.
void linkInitReceiveStats(NetLink *link, struct StaticDefine *commandNames);
// The listen's record ("NetListen: created %s(%d)" without a name), entered
// in the dictionary; every link of the listen gets its own.
void NetListenInitReceiveStats(NetListen *listen, const char *name, struct StaticDefine *commandNames);
// Frees the listen's record and takes it out of the dictionary (the comm
// does it when it frees the listen).
void NetListenFreeReceiveStats(NetListen *listen);
// Counts the link's messages in the named group too.
void linkAddReceiveStatsGroup(NetLink *link, const char *groupName);
// One message (command 220 is never counted); parent and groups first.
void linkRecordReceiveStats(NetLink *link, int cmd, int size, uint32_t ticks);
// Console command: clears every record at its next message and, with
// seconds > 0, counts only that long (switching the tracking on meanwhile
// when it was off, and off again 5 seconds after the end).
void ReceiveStats_CaptureDelta(int iNumSeconds);
// The size and duration group numbers and names.
int ReceiveStats_SizeGroup(uint64_t size);
int ReceiveStats_DurationGroup(uint64_t ticks);
const char *ReceiveStats_SizeGroupName(int group);
const char *ReceiveStats_DurationGroupName(int group);

// Tests: the clock in seconds since 2000 (null: the real one).
void ReceiveStats_SetClockForTests(uint32_t (*clock)(void));

#ifdef __cplusplus
}
#endif
