// The command watchdog, the IPv4-to-country table, the condition checker and
// the relationship grouper.
#include "utilservices.h"

#include <stdlib.h>
#include <string.h>

#include <windows.h>
#include <wine/exception.h>

#include "ThreadManager.h"
#include "crtfloat.h"
#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "hearthkit.h"
#include "mathutil.h"
#include "stashtable.h"
#include "stringcache.h"
#include "stringutil.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utilservices_h_ast.h"

// ---- Command watchdog --------------------------------------------------------------

#define ASSERT_COMPLETES_SLOTS 4

typedef struct AssertCompletesSlot {
	int32_t remaining; // seconds
	const char *commandName;
	const char *file;
	int line;
	AssertCompletesCallback callback;
	bool inUse;
} AssertCompletesSlot;

static CRITICAL_SECTION AssertCompletesCS;
static AssertCompletesSlot sSlots[ASSERT_COMPLETES_SLOTS];
static INIT_ONCE sWatchdogOnce = INIT_ONCE_STATIC_INIT;
static volatile bool sPaused;

// One pass: a second gone. A pass of the thread does nothing while tests
// have paused it (checked under the lock, so none runs after the pause).
static void watchdogPass(bool fromThread)
{
	if (fromThread && sPaused)
		return;
	EXCEPTION_POINTERS *info;
	void *teb, *frame;
	if (guardedThreadTakeOverflowReport(&info, &teb, &frame))
		superassertHandleException(EXCEPTION_STACK_OVERFLOW, info, teb, frame);
	CS_ENTER_TIMED_TEXT(&AssertCompletesCS, "EnterCriticalSection(&AssertCompletesCS)");
	if (fromThread && sPaused) {
		LeaveCriticalSection(&AssertCompletesCS);
		return;
	}
	for (int i = 0; i < ASSERT_COMPLETES_SLOTS; i++) {
		AssertCompletesSlot *s = &sSlots[i];
		if (!s->inUse)
			continue;
		if (--s->remaining >= 0)
			continue;
		if (s->callback)
			s->callback();
		else
			assertmsgf(0, "ASSERT_COMPLETES failed for command %s, %s(%d)", s->commandName ? s->commandName : "",
				s->file ? s->file : "", s->line);
	}
	LeaveCriticalSection(&AssertCompletesCS);
}

static void watchdogLoop(void)
{
	for (;;) {
		PERFINFO_AUTO_THREAD_FRAME_BEGIN("assertCompletes");
		Sleep(1000);
		watchdogPass(true);
		PERFINFO_AUTO_THREAD_FRAME_END();
	}
}

static DWORD WINAPI AssertCompletesThread(void *arg)
{
	(void)arg;
	_controlfp(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	__TRY
	{
		watchdogLoop();
	}
	__EXCEPT(guardedThreadExceptionFilter)
	{
		guardedThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

static BOOL CALLBACK watchdogStartOnce(PINIT_ONCE once, PVOID param, PVOID *context)
{
	(void)once, (void)param, (void)context;
	InitializeCriticalSection(&AssertCompletesCS);
	tmRegisterMainThread(); // step 5 may run before step 0 has
	ManagedThread *t = tmCreateThread(AssertCompletesThread, NULL, 0, -1, "AssertCompletesThread");
	devassertmsg(t, "the watchdog thread could not be created");
	return TRUE;
}

void assertCompletesInit(void)
{
	InitOnceExecuteOnce(&sWatchdogOnce, watchdogStartOnce, NULL, NULL);
}
AUTO_RUN(assertCompletesInit, 20);

int assertCompletesStart(int seconds, const char *commandName, AssertCompletesCallback callback, const char *file,
	int line)
{
	assertCompletesInit();
	int slot = -1;
	EnterCriticalSection(&AssertCompletesCS);
	for (int i = 0; i < ASSERT_COMPLETES_SLOTS; i++)
		if (!sSlots[i].inUse) {
			sSlots[i] = AssertCompletesSlot{seconds, commandName, file, line, callback, true};
			slot = i;
			break;
		}
	LeaveCriticalSection(&AssertCompletesCS);
	if (slot < 0)
		assertmsg(0, "All ASSERT_RETURNS structs occupied");
	return slot;
}

void assertCompletesStop(int slot)
{
	if (slot < 0 || slot >= ASSERT_COMPLETES_SLOTS)
		return;
	EnterCriticalSection(&AssertCompletesCS);
	sSlots[slot].inUse = false;
	LeaveCriticalSection(&AssertCompletesCS);
}

void assertCompletesPauseForTest(bool paused)
{
	assertCompletesInit();
	EnterCriticalSection(&AssertCompletesCS);
	sPaused = paused;
	LeaveCriticalSection(&AssertCompletesCS);
}

void assertCompletesPassForTest(void)
{
	watchdogPass(false);
}

// ---- Country of an IPv4 address ------------------------------------------------------

static IPToCountryElement **sCountries; // ascending, kept for the process
static char sCountryFile[MAX_PATH] = "c:/veldane/tools/bin/ip-to-country.csv";

void ipToCountrySetFileForTest(const char *path)
{
	fast_strcpy_s(sCountryFile, sizeof(sCountryFile), path ? path : "c:/veldane/tools/bin/ip-to-country.csv");
	eaDestroyStruct(&sCountries, parse_IPToCountryElement);
}

bool ipRangeContains(uint32_t ip, const IPToCountryElement *element)
{
	return element->MinIP <= ip && ip <= element->MaxIP;
}

static void loadCountries(void)
{
	int length = 0;
	char *text = (char *)fileAlloc_dbg(sCountryFile, &length, __FILE__, __LINE__);
	if (!text)
		return;
	char **lines = NULL;
	strSplitToEArray_dbg(text, "\n", &lines, 0, __FILE__, __LINE__);
	fileFree(text);
	for (int i = 0; i < eaSize(&lines); i++) {
		char **fields = NULL;
		strSplitToEArray_dbg(lines[i], ",\"", &fields, 0x4 | 0x8, __FILE__, __LINE__);
		unsigned int lo, hi;
		if (eaSize(&fields) == 5 && StringToUintErrno(fields[0], &lo) && StringToUintErrno(fields[1], &hi)) {
			IPToCountryElement *e = (IPToCountryElement *)StructCreate(parse_IPToCountryElement);
			e->MinIP = lo;
			e->MaxIP = hi;
			e->Country = allocAddString_dbg(fields[4], 0, 0, 0, __FILE__, __LINE__); // as written
			const int n = eaSize(&sCountries);
			assert(n == 0 || e->MinIP > sCountries[n - 1]->MaxIP);
			eaPush(&sCountries, e);
		}
		eaDestroyEx(&fields, NULL);
	}
	eaDestroyEx(&lines, NULL);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_COMMENT("calling this function loads in 4 megabytes of ip directory data, which then hangs around forever\n") ACMD_EXTERN_C;
const char *ipToCountryName(uint32_t iIP)
{
	if (iIP == 0)
		return "IP_0";
	if (!eaSize(&sCountries))
		loadCountries();
	const int count = eaSize(&sCountries);
	if (!count)
		return "UNKNOWN";
	const uint32_t ip = (iIP >> 24) | ((iIP >> 8) & 0xFF00u) | ((iIP << 8) & 0xFF0000u) | (iIP << 24); // to host order
	int iCurFirst = 0, iCurLast = count - 1;
	while (iCurFirst != iCurLast) {
		if (iCurLast == iCurFirst + 1) {
			if (ipRangeContains(ip, sCountries[iCurFirst]))
				return sCountries[iCurFirst]->Country;
			if (ipRangeContains(ip, sCountries[iCurLast]))
				return sCountries[iCurLast]->Country;
			return "UNKNOWN";
		}
		const int iMid = (iCurFirst + iCurLast) / 2;
		assert(iMid > iCurFirst && iMid < iCurLast);
		const IPToCountryElement *mid = sCountries[iMid];
		if (ipRangeContains(ip, mid))
			return mid->Country;
		if (mid->MaxIP >= ip)
			iCurLast = iMid - 1;
		else
			iCurFirst = iMid + 1;
	}
	return ipRangeContains(ip, sCountries[iCurFirst]) ? sCountries[iCurFirst]->Country : "UNKNOWN";
}

// ---- Condition checker ---------------------------------------------------------------

ConditionChecker *conditionCheckerCreate(uint32_t seconds, uint32_t frames)
{
	ConditionChecker *c = (ConditionChecker *)StructCreate(parse_ConditionChecker);
	c->SecondsConditionsMustBeTrueFor = seconds;
	c->ServerFramesConditionMustBeTrueFor = frames;
	eaIndexedEnable(&c->Conditions, parse_ConditionCheckerCondition);
	return c;
}

void conditionCheckerNewFrame(ConditionChecker *c)
{
	for (int i = eaSize(&c->Conditions) - 1; i >= 0; i--)
		if (c->Conditions[i]->LastInternalFrame != c->CurrentFrameNum)
			StructDestroy(parse_ConditionCheckerCondition, eaRemove(&c->Conditions, i));
	c->CurrentFrameNum++;
}

bool conditionCheckerCheck(ConditionChecker *c, const char *key)
{
	const int64_t now = (int64_t)timeSecondsSince2000();
	const int64_t ticks = (int64_t)hearthkitFrameCount;
	ConditionCheckerCondition *cond = eaIndexedGetUsingString(&c->Conditions, key);
	if (!cond) {
		cond = (ConditionCheckerCondition *)StructCreate(parse_ConditionCheckerCondition);
		cond->Key = StructAllocString(key);
		cond->FirstTime = (uint32_t)now;
		cond->FirstHearthkitTicks = ticks;
		cond->LastInternalFrame = c->CurrentFrameNum;
		eaIndexedAdd(&c->Conditions, cond);
		return false;
	}
	cond->LastInternalFrame = c->CurrentFrameNum;
	return (int64_t)cond->FirstTime < now - (int64_t)c->SecondsConditionsMustBeTrueFor &&
		cond->FirstHearthkitTicks < ticks - (int64_t)c->ServerFramesConditionMustBeTrueFor;
}

void conditionCheckerDestroy(ConditionChecker **c)
{
	if (*c)
		StructDestroy(parse_ConditionChecker, *c);
	*c = NULL;
}

// ---- Relationship grouper ------------------------------------------------------------

struct RelationshipGrouper {
	StashTable groupOfName;      // pooled name -> group id, case ignored
	StashTable sGroupsByGroupID; // group id -> RelationshipGroup
	int nextGroupID;
};

RelationshipGrouper *relationshipGrouperCreate(void)
{
	RelationshipGrouper *g = (RelationshipGrouper *)calloc(1, sizeof(RelationshipGrouper));
	g->groupOfName = stashTableCreateWithStringKeys(100, StashDefault);
	g->sGroupsByGroupID = stashTableCreateInt(16);
	g->nextGroupID = 1;
	return g;
}

static int groupOf(RelationshipGrouper *g, const char *name)
{
	int id = 0;
	return stashFindIntFull(g->groupOfName, name, &id) ? id : 0;
}

static void joinGroup(RelationshipGrouper *g, const char *name, int iGroupID)
{
	const char *pooled = allocAddString_dbg(name, 1, 0, 0, __FILE__, __LINE__);
	RelationshipGroup *pGroup = NULL;
	if (!HK_CHECK(stashIntFindPointerFull(g->sGroupsByGroupID, iGroupID, (void **)&pGroup),
			"stashIntFindPointer(pGrouper->sGroupsByGroupID, iGroupID, &pGroup)", NULL))
		return;
	eaPush(&pGroup->Names, pooled);
	stashAddInt(g->groupOfName, pooled, iGroupID, true);
}

void relationshipGrouperAdd(RelationshipGrouper *g, const char *a, const char *b)
{
	if (!a || !b || !a[0] || !b[0] || fast_stricmp(a, b) == 0)
		return;
	const int iID1 = groupOf(g, a);
	const int iID2 = groupOf(g, b);
	if (iID1 && iID1 == iID2)
		return;
	if (!iID1 && !iID2) {
		RelationshipGroup *group = (RelationshipGroup *)StructCreate(parse_RelationshipGroup);
		group->Index = g->nextGroupID++;
		stashIntAddPointer(g->sGroupsByGroupID, group->Index, group, false);
		joinGroup(g, a, group->Index);
		joinGroup(g, b, group->Index);
		return;
	}
	if (!iID1 || !iID2) {
		joinGroup(g, iID1 ? b : a, iID1 ? iID1 : iID2);
		return;
	}
	// Different groups: the names of a's group move to b's.
	assert(iID1 && iID1 != iID2);
	RelationshipGroup *pGroup = NULL;
	stashIntRemovePointer(g->sGroupsByGroupID, iID1, (void **)&pGroup);
	if (!HK_CHECK_EXPR(pGroup))
		return;
	for (int i = 0; i < eaSize(&pGroup->Names); i++)
		joinGroup(g, pGroup->Names[i], iID2);
	StructDestroy(parse_RelationshipGroup, pGroup);
}

bool relationshipGrouperSameGroup(RelationshipGrouper *g, const char *a, const char *b)
{
	if (!g || !a || !b)
		return false;
	const int x = groupOf(g, a);
	return x && x == groupOf(g, b);
}

static int collectGroup(void *userData, StashElement element)
{
	eaPush((RelationshipGroup ***)userData, (RelationshipGroup *)stashElementGetPointer(element));
	return 1;
}

void relationshipGrouperGetGroups(RelationshipGrouper *g, RelationshipGroup ***groups)
{
	if (g)
		stashForEachElementEx(g->sGroupsByGroupID, collectGroup, groups);
}

static void destroyGroup(void *group)
{
	StructDestroy(parse_RelationshipGroup, group);
}

void relationshipGrouperDestroy(RelationshipGrouper *g)
{
	if (!g)
		return;
	stashTableDestroy(g->groupOfName);
	stashTableDestroyEx(g->sGroupsByGroupID, NULL, destroyGroup);
	free(g);
}
