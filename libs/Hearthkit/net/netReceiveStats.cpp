// Link receive statistics (see netReceiveStats.h).
#include <windows.h>

#include <string.h>

#include "netReceiveStats.h"

#include "ResourceInfo.h"
#include "autorun.h"
#include "cmdparse.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "memtrack.h"
#include "netlink.h"
#include "packet.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "timedcallback.h"
#include "timing.h"

#include "netReceiveStats_h_ast.h"

// Names are pooled as written.
#define poolText(text) allocAddString_dbg((text), 0, 0, 0, __FILE__, __LINE__)
#include "packet_h_enums.h"

// Counts received messages in records held per link, per listen and per named group, all of one
// struct type. A message enters at linkRecordReceiveStats, which passes it to recordInto for the
// listen's record, the group records and the link's own, and countIn adds it to the totals and to
// the size and duration groups. Listen and group records are also entered in a by-name table,
// guarded by a critical section that statsInit must create before use. A new capture only changes
// the shared start and end times; records compare themselves with these at their next message.
// Averages and the comment text are worked out when a record is written.
int gbTrackLinkReceiveStats;
AUTO_CMD_INT(gbTrackLinkReceiveStats, TrackLinkReceiveStats) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("Count the messages links receive, by command, size and handling time.\n");

// Guards lookups and changes of the by-name table here, not the counters inside the records.
static CRITICAL_SECTION sReceiveStatsCriticalSection;
static StashTable sReceiveStatsByName; // listen and group records
// Stays 0 until the first capture, so records made before then carry 0 too and are not cleared.
static uint32_t sCaptureStart;         // records reset for another start clear themselves
static uint32_t sCaptureEnd;           // 0: no end
static uint32_t (*sClock)(void);

static uint32_t statsNow(void) { return sClock ? sClock() : timeSecondsSince2000(); }
void ReceiveStats_SetClockForTests(uint32_t (*clock)(void)) { sClock = clock; }

// Whichever thread gets pending set builds the lock and the table; others arriving meanwhile block
// in InitOnceBeginInitialize until InitOnceComplete, so both exist for every caller once this
// returns.
static void statsInit(void)
{
	static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
	BOOL pending = FALSE;
	InitOnceBeginInitialize(&once, 0, &pending, NULL);
	if (pending) {
		InitializeCriticalSection(&sReceiveStatsCriticalSection);
		sReceiveStatsByName = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
		resRegisterDictionaryForStashTable("NetListenReceiveStats", "System", 0, sReceiveStatsByName,
			parse_LinkReceiveStats, __FILE__, __LINE__);
		InitOnceComplete(&once, 0, NULL);
	}
}

// ---- Groups ----------------------------------------------------------------------------

int ReceiveStats_SizeGroup(uint64_t size)
{
	// Finds the position of the highest set bit: 1000 still has a bit left after a shift by 9 but
	// none after 10, giving group 9 (512 up to 1023). Sizes 0 and 1 both give 0. The limit of 63
	// also keeps the shift below 64, which would be undefined for a 64-bit value.
	int k = 0;
	while (k < 63 && (size >> (k + 1)))
		k++;
	return k;
}

int ReceiveStats_DurationGroup(uint64_t ticks)
{
	if (!ticks)
		return 0;
	// From 2^30 ticks on, everything shares the last group, 31. The largest value below that gives
	// 29, so group 30 is never returned, though countIn still creates its entry when it fills the
	// list up to 31.
	if (ticks >= (1u << 30))
		return 31;
	return ReceiveStats_SizeGroup(ticks);
}

const char *ReceiveStats_SizeGroupName(int group)
{
	char *low = NULL, *high = NULL, *name = NULL;
	estrFormatByteSize(&low, (int64_t)1 << group);
	estrFormatByteSize(&high, (int64_t)1 << (group + 1));
	estrPrintf(&name, "%s to %s", low, high);
	// The records keep this pointer without freeing it, so the text must be pooled before the
	// temporary strings are destroyed.
	const char *pooled = poolText(name);
	estrDestroy(&low);
	estrDestroy(&high);
	estrDestroy(&name);
	return pooled;
}

const char *ReceiveStats_DurationGroupName(int group)
{
	// Group 0 holds durations of 0 and 1 tick and has a word for a name, as has the open-ended
	// group 31; the ones between are named by their bounds, for example from 32 ticks for group 5.
	if (group <= 0)
		return poolText("Short");
	if (group >= 31)
		return poolText("Long");
	char *high = NULL, *name = NULL;
	timerTicksToEString((int64_t)1 << (group + 1), &high);
	estrPrintf(&name, "%I64d to %s", (int64_t)1 << group, high);
	const char *pooled = poolText(name);
	estrDestroy(&high);
	estrDestroy(&name);
	return pooled;
}

static void countIn(LinkReceiveStats_SizeCounts *counts, int size, uint32_t ticks)
{
	// A negative size counts as 0, since converting it directly would give a huge unsigned number.
	uint64_t s = size > 0 ? (uint64_t)size : 0;
	if (s > counts->MaxSize)
		counts->MaxSize = s;
	if (ticks > counts->MaxDuration)
		counts->MaxDuration = ticks;
	counts->TotalCount++;
	counts->TotalSize += s;
	counts->TotalDuration += ticks;
	int sg = ReceiveStats_SizeGroup(s);
	// The lists are indexed by group number, so every lower group has to exist first. A first
	// message of 1000 bytes creates entries 0 to 9 and counts in entry 9; a later one of 100 bytes
	// finds entry 6 already there. The current list size is the number, and so the name, of the
	// next entry.
	while (eaSize(&counts->BySizeGroups) <= sg) {
		LinkReceiveStats_OneSize *g = (LinkReceiveStats_OneSize *)StructCreate(parse_LinkReceiveStats_OneSize);
		g->Name = ReceiveStats_SizeGroupName(eaSize(&counts->BySizeGroups));
		eaPush(&counts->BySizeGroups, g);
	}
	LinkReceiveStats_OneSize *one = counts->BySizeGroups[sg];
	one->Count++;
	one->Size += s;
	one->Duration += ticks;
	int dg = ReceiveStats_DurationGroup(ticks);
	while (eaSize(&counts->ByDurationGroups) <= dg) {
		LinkReceiveStats_OneDuration *g = (LinkReceiveStats_OneDuration *)StructCreate(parse_LinkReceiveStats_OneDuration);
		g->Name = ReceiveStats_DurationGroupName(eaSize(&counts->ByDurationGroups));
		eaPush(&counts->ByDurationGroups, g);
	}
	LinkReceiveStats_OneDuration *d = counts->ByDurationGroups[dg];
	d->Count++;
	d->TotalDuration += ticks;
	d->TotalSize += s;
}

// ---- Records ---------------------------------------------------------------------------

static LinkReceiveStats *statsCreate(const char *name, struct StaticDefine *commandNames)
{
	LinkReceiveStats *stats = (LinkReceiveStats *)StructCreate(parse_LinkReceiveStats);
	stats->Name = StructAllocString(name);
	stats->commandNames = commandNames;
	// A new record is already empty, so it is marked as reset for the current capture and its
	// first message clears nothing.
	stats->resetFor = sCaptureStart;
	return stats;
}

// Destroys the link's own record only; group records survive because the fixup drops the group
// list before the record goes.
static void linkReleaseStats(NetLink *link)
{
	StructDestroy(parse_LinkReceiveStats, (LinkReceiveStats *)link->ReceiveStats);
	link->ReceiveStats = NULL;
}

void linkInitReceiveStats(NetLink *link, struct StaticDefine *commandNames)
{
	// An existing record is kept, which makes repeated calls harmless to the counts and lets other
	// functions here call this just to be sure that a record exists.
	if (!link || link->ReceiveStats)
		return;
	// The flag is shared by all links, so the release hook is registered once and not again for
	// each link.
	static int sHooked;
	if (!sHooked) {
		sHooked = 1;
		linkAddServiceHooks(NULL, linkReleaseStats);
	}
	char name[200];
	quick_sprintf(name, (int)sizeof(name), "Link: %s", link->debugName);
	LinkReceiveStats *parent = link->listen ? (LinkReceiveStats *)link->listen->receive_stats : NULL;
	// The parent's command names win over the argument, even when the parent has none.
	LinkReceiveStats *stats = statsCreate(name, parent ? parent->commandNames : commandNames);
	stats->parent = parent;
	link->ReceiveStats = stats;
}

void NetListenInitReceiveStats(NetListen *listen, const char *name, struct StaticDefine *commandNames)
{
	if (!listen || listen->receive_stats)
		return;
	statsInit();
	char made[300];
	if (!name || !name[0]) {
		quick_sprintf(made, (int)sizeof(made), "NetListen: created %s(%d)", listen->creationFile ? listen->creationFile : "",
			listen->creationLine);
		name = made;
	}
	LinkReceiveStats *stats = statsCreate(name, commandNames);
	// Set before the loop, because linkInitReceiveStats reads it from the listen to find the
	// parent and its command names.
	listen->receive_stats = stats;
	for (int i = 0; i < eaSize(&listen->links); i++) {
		NetLink *link = listen->links[i];
		// A link that was already counting keeps its record, numbers and command names, and only
		// gains the parent.
		if (link->ReceiveStats)
			((LinkReceiveStats *)link->ReceiveStats)->parent = stats;
		else
			linkInitReceiveStats(link, commandNames);
	}
	EnterCriticalSection(&sReceiveStatsCriticalSection);
	// The last argument lets this record replace one already entered under the same name, which is
	// why NetListenFreeReceiveStats compares pointers before removing an entry.
	stashAddPointer(sReceiveStatsByName, stats->Name, stats, true);
	LeaveCriticalSection(&sReceiveStatsCriticalSection);
}

void NetListenFreeReceiveStats(NetListen *listen)
{
	LinkReceiveStats *stats = listen ? (LinkReceiveStats *)listen->receive_stats : NULL;
	if (!stats)
		return;
	listen->receive_stats = NULL;
	// Links can outlive the listen's record, so their parent pointers are cleared before it is
	// destroyed.
	for (int i = 0; i < eaSize(&listen->links); i++) {
		LinkReceiveStats *own = (LinkReceiveStats *)listen->links[i]->ReceiveStats;
		if (own && own->parent == stats)
			own->parent = NULL;
	}
	EnterCriticalSection(&sReceiveStatsCriticalSection);
	// Another listen may have taken the name since.
	LinkReceiveStats *entered = NULL;
	if (stashFindPointer(sReceiveStatsByName, stats->Name, (void **)&entered) && entered == stats)
		stashRemovePointer(sReceiveStatsByName, stats->Name, NULL);
	LeaveCriticalSection(&sReceiveStatsCriticalSection);
	StructDestroy(parse_LinkReceiveStats, stats);
}

void linkAddReceiveStatsGroup(NetLink *link, const char *groupName)
{
	if (!link || !groupName)
		return;
	// The link needs a record to hold the group list. One created here without a parent has no
	// command names, so its commands will be shown by number.
	linkInitReceiveStats(link, NULL);
	LinkReceiveStats *stats = (LinkReceiveStats *)link->ReceiveStats;
	if (eaIndexedFindUsingString(&stats->groups, groupName) >= 0)
		return;
	statsInit();
	EnterCriticalSection(&sReceiveStatsCriticalSection);
	LinkReceiveStats *group = NULL;
	// Lookup and creation share one lock, so two links naming the same new group end up with the
	// same record. The first link to name it also gives the group its command names.
	if (!stashFindPointer(sReceiveStatsByName, groupName, (void **)&group)) {
		group = statsCreate(groupName, stats->commandNames);
		stashAddPointer(sReceiveStatsByName, group->Name, group, false);
	}
	LeaveCriticalSection(&sReceiveStatsCriticalSection);
	eaIndexedAdd(&stats->groups, group);
}

static void recordInto(LinkReceiveStats *stats, int cmd, int size, uint32_t ticks, uint32_t now)
{
	// Clearing is done lazily, when a record next gets a message after a capture began. It comes
	// before the end check, so even a message arriving too late removes the numbers of an earlier
	// capture.
	if (stats->resetFor != sCaptureStart) {
		stats->FirstDataTime = 0;
		StructResetVoid(parse_LinkReceiveStats_SizeCounts, &stats->overall);
		eaClearStruct(&stats->CommandStats, parse_LinkReceiveStats_PerCommand);
		stats->resetFor = sCaptureStart;
	}
	// The end is exclusive: a capture of 10 seconds begun at 100 ends at 110 and counts messages
	// of seconds 100 to 109.
	if (sCaptureEnd && now >= sCaptureEnd)
		return;
	if (!stats->FirstDataTime)
		stats->FirstDataTime = now;
	countIn(&stats->overall, size, ticks);
	LinkReceiveStats_PerCommand *per = eaIndexedGetUsingInt(&stats->CommandStats, cmd);
	if (!per) {
		per = (LinkReceiveStats_PerCommand *)StructCreate(parse_LinkReceiveStats_PerCommand);
		// The number is the key of the indexed list, so it must be set before eaIndexedAdd.
		per->CommandNum = cmd;
		const char *name = NULL;
		// Numbers below SHAREDCMD_MULTIPLEX are looked up in the record's own names, the others in
		// the shared enum. A command found in neither is named by its number.
		if (cmd < SHAREDCMD_MULTIPLEX)
			name = stats->commandNames ? StaticDefineIntRevLookup(stats->commandNames, cmd) : NULL;
		else
			name = StaticDefineIntRevLookup(SharedCmdIDsEnum, cmd);
		char number[16];
		if (!name) {
			quick_sprintf(number, (int)sizeof(number), "%d", cmd);
			name = number;
		}
		per->CommandName = poolText(name);
		eaIndexedAdd(&stats->CommandStats, per);
	}
	countIn(&per->perCommandTotals, size, ticks);
}

void linkRecordReceiveStats(NetLink *link, int cmd, int size, uint32_t ticks)
{
	if (!link || cmd == SHAREDCMD_MULTIPLEX)
		return;
	// A link without a record gets one at its first message if its listen keeps statistics;
	// otherwise the message is not counted.
	if (!link->ReceiveStats) {
		if (!link->listen || !link->listen->receive_stats)
			return;
		linkInitReceiveStats(link, NULL);
	}
	LinkReceiveStats *stats = (LinkReceiveStats *)link->ReceiveStats;
	// The listen's record as it is now (it may have come or gone since).
	stats->parent = link->listen ? (LinkReceiveStats *)link->listen->receive_stats : NULL;
	// Read once, so that all records judge this message against the same second.
	uint32_t now = statsNow();
	if (stats->parent)
		recordInto(stats->parent, cmd, size, ticks, now);
	for (int i = 0; i < eaSize(&stats->groups); i++)
		recordInto(stats->groups[i], cmd, size, ticks, now);
	recordInto(stats, cmd, size, ticks, now);
}

// ---- Deltas ----------------------------------------------------------------------------

static void turnBackOff(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	// The end time passed along identifies the capture that set the timer. If another capture with
	// a different end, or a cancel, has come since, tracking is left as it is.
	if (sCaptureEnd == (uint32_t)(uintptr_t)userData)
		gbTrackLinkReceiveStats = 0;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("clear all ReceiveStats, then capture a specified number of seconds of data. 0 to cancel\nand go back to normal operation. If gbTrackLinkReceiveStats is off, this will turn it on, then turn it back off when the delta is done\n");
// Touches no record itself: the changed start makes each one clear itself in recordInto. With 0 or
// less the end becomes 0, so counting goes on without limit from cleared records.
void ReceiveStats_CaptureDelta(int iNumSeconds)
{
	uint32_t now = statsNow();
	// A start equal to the last one would not reset anything.
	sCaptureStart = now != sCaptureStart ? now : now + 1;
	if (iNumSeconds > 0) {
		sCaptureEnd = now + (uint32_t)iNumSeconds;
		if (!gbTrackLinkReceiveStats) {
			gbTrackLinkReceiveStats = 1;
			TimedCallback_Run(turnBackOff, (void *)(uintptr_t)sCaptureEnd, (float)(iNumSeconds + 5),
				"Run:TurnLinkReceiveStatsBackOffCB");
		}
	} else {
		sCaptureEnd = 0;
	}
}

// ---- Field-table events ----------------------------------------------------------------

#define FIXUP_PRE_WRITE 3
#define FIXUP_PRE_DEINIT 6
#define FIXUP_POST_INIT 7

// Averages are filled in just before writing, so counting a message needs no division. With a
// count of 0 the field is left alone, which avoids dividing by zero.
static int oneSizeFixup(LinkReceiveStats_OneSize *g, int eventType, void *extra)
{
	(void)extra;
	if (g && eventType == FIXUP_PRE_WRITE && g->Count)
		g->AverageDuration = g->Duration / g->Count;
	return 1;
}
AUTO_FIXUPFUNC(oneSizeFixup, LinkReceiveStats_OneSize);

static int oneDurationFixup(LinkReceiveStats_OneDuration *g, int eventType, void *extra)
{
	(void)extra;
	if (g && eventType == FIXUP_PRE_WRITE && g->Count)
		g->AverageSize = g->TotalSize / g->Count;
	return 1;
}
AUTO_FIXUPFUNC(oneDurationFixup, LinkReceiveStats_OneDuration);

static int sizeCountsFixup(LinkReceiveStats_SizeCounts *c, int eventType, void *extra)
{
	(void)extra;
	if (c && eventType == FIXUP_PRE_WRITE && c->TotalCount)
		c->AverageDuration = c->TotalDuration / c->TotalCount;
	return 1;
}
AUTO_FIXUPFUNC(sizeCountsFixup, LinkReceiveStats_SizeCounts);

// The comment: how the numbers came to be.
static void statsFillComment(LinkReceiveStats *stats)
{
	char when[64];
	if (sCaptureEnd) {
		uint32_t now = statsNow();
		// A record still marked 0 has had no message since the first capture began, so the shared
		// start stands in for its own.
		uint32_t start = stats->resetFor ? stats->resetFor : sCaptureStart;
		// The time is cut off at the end: for a capture from 100 to 110, the text says 4 seconds
		// at 104 and 10 seconds at 200.
		int seconds = (int)((now < sCaptureEnd ? now : sCaptureEnd) - start);
		char *duration = NULL;
		timeMakeDurationString(seconds, &duration);
		timeMakeLocalDateStringFromSecondsSince2000(when, (int)sizeof(when), start);
		estrPrintf(&stats->Comment,
			now < sCaptureEnd
				? "%s of data starting at %s, still in progress. To make a new delta or cancel, execute ReceiveStats_CaptureDelta"
				: "%s of data starting at %s, complete. To make a new delta or cancel, execute ReceiveStats_CaptureDelta",
			duration, when);
		estrDestroy(&duration);
	} else {
		if (stats->FirstDataTime)
			timeMakeLocalDateStringFromSecondsSince2000(when, (int)sizeof(when), stats->FirstDataTime);
		estrPrintf(&stats->Comment, "Live stats started at %s. To do a delta, execute ReceiveStats_CaptureDelta",
			stats->FirstDataTime ? when : "(never)");
	}
}

static int receiveStatsFixup(LinkReceiveStats *stats, int eventType, void *extra)
{
	(void)extra;
	if (!stats)
		return 1;
	switch (eventType) {
	case FIXUP_POST_INIT:
		// The lookups by command number and by group name need indexed lists, so both are enabled
		// before anything is added.
		eaIndexedEnable(&stats->CommandStats, parse_LinkReceiveStats_PerCommand);
		eaIndexedEnable(&stats->groups, parse_LinkReceiveStats);
		break;
	case FIXUP_PRE_DEINIT:
		eaDestroy(&stats->groups); // the group records live on in the dictionary
		break;
	case FIXUP_PRE_WRITE:
		statsFillComment(stats);
		break;
	}
	return 1;
}
AUTO_FIXUPFUNC(receiveStatsFixup, LinkReceiveStats);
