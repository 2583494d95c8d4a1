// Reference system (see ReferenceSystem.h).
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include "ReferenceSystem.h"
#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "eset.h"
#include "hashfunctions.h"
#include "memorypool.h"
#include "parsetable.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "textutil.h"
#include "threadutil.h"
#include "timing.h"
#include "faststring.h"
#include "memtrack.h"
#include "memorybudget.h"
#include "latelink.h"
#include "estring.h"
#include "eventlocks.h"
#include "httpxpathsupport.h"
#include "timing_profiler.h"
#include "ReferenceSystem_h_ast.h"

AUTO_MEMBUDGET("EngineMisc");

struct ReferentInfoStruct;

typedef struct RefDictionary {
	const char *pName;
	const char *pHandleTableName;
	const char *pDeprecatedName;
	int hDictionary;
	bool bUsesStringsAsReferenceData;
	bool bCaseSensitive;
	bool bIsSelfDefining;
	bool bIsResourceDictionary;
	bool bRegisterTypeName;
	bool bSkipRefValidation;
	bool bReferentsLocked;
	RefSystemReferentFromRefDataCB pReferentFromRefDataCB;
	RefSystemHashCB pHashCB;
	RefSystemCompareCB pCompareCB;
	RefSystemCopyRefDataCB pCopyRefDataCB;
	RefSystemFreeRefDataCB pFreeRefDataCB;
	RefSystemRefDataToStringCB pRefDataToStringCB;
	RefSystemStringToRefDataCB pStringToRefDataCB;
	StashTable refDataTable;
	int iNumReferents;
	StashTable refPreviousTable;
	volatile uint32_t queueLock; // guards the two queue lists
	bool hasQueuedCopy;
	struct ReferentInfoStruct **queuedInfos;
	ReferentPrevious **previousQueuedForCopy;
	void *pResourceDictionary;
	ParseTable *pParseTable;
	int iStructSize;
	uint32_t iNameHash;
	PerfInfoStaticData timerSite; // the dictionary's zone in the integrity check
	const char *caller_fname;
	int line;
} RefDictionary;

typedef struct ReferentInfoStruct {
	const char *pStringRefData;
	const void *pOpaqueRefData;
	void *pReferent;
	RefDictionary *pDictionary;
	ESet setHandles;
	int16_t iNumHandlesWhenDictionaryIsLocked;
	uint8_t bReferentChanged;
	uint8_t bQueuedForPrevious; // in the dictionary's queued infos
} ReferentInfoStruct;

static CRITICAL_SECTION sRefSystemCritSec;
// Counts every referent added, moved, removed or forgotten (under the lock).
static uint32_t sReferentChanges;
static volatile int32_t sRefSystemOnce;
static volatile LONG sRefSystemStarted;
static RefDictionary sDictionaries[REFSYSTEM_MAX_DICTIONARIES];
static int giNumReferenceDictionaries;
static StashTable sDictionaryNameTable;
static StashTable gReferentTable;
static StashTable gNormalHandleTable;
static MemoryPool *sReferentInfoPool;
static const char **sIgnoredUnknownDictionaries; // pooled names
static int sIgnoreAllUnknownDictionaries;
static int sbRefSystemAllowNulledActiveHandles;
static RefSystemResourceHooks sResourceHooks;
static const NamedStashTableSizeList *sGeneralSizes, *sServerTypeSizes;
static bool sSizesRead;
static RefDictionary **sDictsWithQueuedCopy;
static volatile uint32_t dictsWithQueuedCopyLock;
static RefSystemStructDestroyer sStructDestroyer;
static RefSystemDeferredRunner sDeferredRunner;

#define REFSYSTEM_ABSENT ((void *)(intptr_t)1)

static void dropPrevious(RefDictionary *dict, const void *key);

namespace {

// A profiler zone for the rest of the scope; the site word is the caller's.
struct ZoneScope {
	bool on;
	ZoneScope(const char *name, PerfInfoStaticData *site) : on(PERFINFO_ENABLED_)
	{
		if (on)
			autoTimerStart(name, site);
	}
	~ZoneScope()
	{
		if (on)
			autoTimerStop();
	}
};
#define REFSYSTEM_ZONE_CAT2(a, b) a##b
#define REFSYSTEM_ZONE_CAT(a, b) REFSYSTEM_ZONE_CAT2(a, b)
#define REFSYSTEM_ZONE(name)                                                 \
	static PerfInfoStaticData REFSYSTEM_ZONE_CAT(s_zoneSite_, __LINE__);    \
	ZoneScope REFSYSTEM_ZONE_CAT(zoneScope_, __LINE__)((name), &REFSYSTEM_ZONE_CAT(s_zoneSite_, __LINE__))

// Holds the system's lock for one scope (starting the system first).
struct RefLock {
	RefLock()
	{
		if (!sRefSystemStarted)
			RefSystem_Init();
		CS_ENTER_TIMED(&sRefSystemCritSec);
	}
	~RefLock() { LeaveCriticalSection(&sRefSystemCritSec); }
};

StashTable referentTable()
{
	if (!gReferentTable) {
		int size = RefSystem_GetStashTableSize("Referents");
		printf_timed("RefSystem: Creating Referents table, size %d.\n", size);
		gReferentTable = stashTableCreateAddress(size);
	}
	return gReferentTable;
}

StashTable handleTable()
{
	if (!gNormalHandleTable) {
		int size = RefSystem_GetStashTableSize("NormalHandles");
		printf_timed("RefSystem: Creating NormalHandles table, size %d.\n", size);
		gNormalHandleTable = stashTableCreateAddress(size);
	}
	return gNormalHandleTable;
}

bool lockedWithReferent(const ReferentInfoStruct *info)
{
	return info->pDictionary->bReferentsLocked && info->pReferent;
}

void notifyRefsExist(const RefDictionary *dict, const char *name, const char *reason)
{
	if (dict->bIsResourceDictionary && sResourceHooks.refsExist)
		sResourceHooks.refsExist(dict->pName, name, reason);
}

void notifyNoRefs(const RefDictionary *dict, const char *name, int bLastHandleGone, const char *reason)
{
	if (dict->bIsResourceDictionary && sResourceHooks.noRefs)
		sResourceHooks.noRefs(dict->pName, name, bLastHandleGone, reason);
}

ReferentInfoStruct *infoOfHandle(const RefHandle *handle)
{
	void *info = NULL;
	if (handle && gNormalHandleTable && stashAddressFindPointer(gNormalHandleTable, handle, &info))
		return (ReferentInfoStruct *)info;
	return NULL;
}

ReferentInfoStruct *infoOfReferent(const void *referent)
{
	void *info = NULL;
	if (referent && gReferentTable && stashAddressFindPointer(gReferentTable, referent, &info))
		return (ReferentInfoStruct *)info;
	return NULL;
}

const void *infoKey(const ReferentInfoStruct *info)
{
	return info->pDictionary->bUsesStringsAsReferenceData ? (const void *)info->pStringRefData : info->pOpaqueRefData;
}

ReferentInfoStruct *findInfo(RefDictionary *dict, const void *refData)
{
	void *info = NULL;
	if (stashFindPointer(dict->refDataTable, refData, &info))
		return (ReferentInfoStruct *)info;
	return NULL;
}

void destroyReferentInfo(ReferentInfoStruct *info)
{
	__atomic_fetch_add(&sReferentChanges, 1, __ATOMIC_RELAXED);
	RefDictionary *dict = info->pDictionary;
	void *removed = NULL;
	bool found = stashRemovePointer(dict->refDataTable, infoKey(info), &removed);
	HK_DEVCHECK(found,
		dict->bUsesStringsAsReferenceData ? "stashRemovePointer(pDictionary->refDataTable, pStringRefData)"
										  : "stashRemovePointer(pDictionary->refDataTable, pOpaqueRefData)",
		NULL);
	if (info->bQueuedForPrevious) {
		writeLockU32(&dict->queueLock, 0);
		int at = eaFind(&dict->queuedInfos, info);
		if (at >= 0)
			dict->queuedInfos[at] = NULL;
		writeUnlockU32(&dict->queueLock);
	}
	if (dict->refPreviousTable)
		dropPrevious(dict, infoKey(info));
	if (info->pReferent) {
		stashAddressRemovePointer(gReferentTable, info->pReferent, NULL);
		dict->iNumReferents--;
	}
	if (!dict->bUsesStringsAsReferenceData && dict->pFreeRefDataCB)
		dict->pFreeRefDataCB((void *)info->pOpaqueRefData);
	eSetDestroy(&info->setHandles);
	mpFree_dbg(sReferentInfoPool, info, __FILE__, __LINE__);
}

ReferentInfoStruct *findOrCreateReferentInfo(RefDictionary *dict, const void *refData, bool bRequireReferent,
	void *referent)
{
	REFSYSTEM_ZONE("FindOrCreateReferentInfo");
	ReferentInfoStruct *info = findInfo(dict, refData);
	if (info) {
		HK_CHECK(info->pDictionary == dict, "pReferentInfo && pReferentInfo->pDictionary == pDictionary", NULL);
		return bRequireReferent && !info->pReferent ? NULL : info;
	}
	void *found = dict->bIsSelfDefining ? referent
										: (dict->pReferentFromRefDataCB ? dict->pReferentFromRefDataCB(refData) : NULL);
	if (found == REFSYSTEM_REFUSED)
		return NULL;
	if (bRequireReferent && !found)
		return NULL;
	if (found && infoOfReferent(found)) {
		assertmsg(0, "Two different reference datas point to the same referent");
		return NULL;
	}
	info = (ReferentInfoStruct *)mpAlloc_dbg(sReferentInfoPool, 0, __FILE__, __LINE__);
	memset(info, 0, sizeof(*info));
	info->pDictionary = dict;
	info->pReferent = found;
	__atomic_fetch_add(&sReferentChanges, 1, __ATOMIC_RELAXED);
	if (dict->bUsesStringsAsReferenceData) {
		const char *text = (const char *)refData;
		info->pStringRefData = dict->bCaseSensitive ? allocAddCaseSensitiveString(text)
													: allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__);
		info->pOpaqueRefData = info->pStringRefData;
	} else {
		info->pOpaqueRefData = dict->pCopyRefDataCB ? dict->pCopyRefDataCB(refData) : refData;
		info->pStringRefData = dict->pRefDataToStringCB ? dict->pRefDataToStringCB(info->pOpaqueRefData) : NULL;
		if (found == refData)
			info->pReferent = (void *)info->pOpaqueRefData;
	}
	bool added = stashAddPointer(dict->refDataTable, infoKey(info), info, false);
	HK_DEVCHECK(added, "stashAddPointer(pDictionary->refDataTable, pRefData, pReferentInfo, false)", NULL);
	if (info->pReferent) {
		stashAddressAddPointer(referentTable(), info->pReferent, info, false);
		dict->iNumReferents++;
	}
	return info;
}

// One handle more (+1) or less (-1) under the dictionary's "RefDict_%s" name.
void bookHandles(const RefDictionary *dict, int count)
{
	memTrackUpdateStatsByPooledName(dict->pHandleTableName, 1, 0, count);
}

void registerHandle(ReferentInfoStruct *info, RefHandle *handle, const char *reason)
{
	RefDictionary *dict = info->pDictionary;
	if (lockedWithReferent(info)) {
		info->iNumHandlesWhenDictionaryIsLocked++;
		stashAddressAddPointer(handleTable(), handle, info, true);
		*handle = info->pReferent;
		if (info->iNumHandlesWhenDictionaryIsLocked == 1)
			notifyRefsExist(dict, info->pStringRefData, reason);
		bookHandles(dict, 1);
		return;
	}
	// A requesting client asks again for a name whose status went away
	// while handles stayed (the request would otherwise never be repeated).
	ResourceDictionary *resDict = (ResourceDictionary *)dict->pResourceDictionary;
	bool requests = resDict && resDict->settings.bRequestMissingData;
	bool hasStatus = requests && resGetStatus(resDict, info->pStringRefData) != NULL;
	bool added = eSetAdd_dbg(&info->setHandles, handle, dict->caller_fname ? dict->caller_fname : __FILE__,
		dict->caller_fname ? dict->line : __LINE__);
	HK_DEVCHECK(added, "eSetAdd(&pReferentInfo->setHandles, pHandle)", NULL);
	stashAddressAddPointer(handleTable(), handle, info, true);
	*handle = info->pReferent ? info->pReferent : REFSYSTEM_ABSENT;
	uint32_t count = eSetGetCount(&info->setHandles);
	if (count == 1 || (requests && !hasStatus && count))
		notifyRefsExist(dict, info->pStringRefData, reason);
	bookHandles(dict, 1);
}

void removeHandleFromReferentInfo(ReferentInfoStruct *info, RefHandle *handle, const char *reason)
{
	RefDictionary *dict = info->pDictionary;
	bookHandles(dict, -1);
	void *value = *handle;
	bool intact = info->pReferent ? value == info->pReferent : value == REFSYSTEM_ABSENT;
	if (!intact && !(sbRefSystemAllowNulledActiveHandles && !value))
		assertmsgf(0, "Reference handle corrupted before removal. Referent name is probably %s",
			info->pStringRefData ? info->pStringRefData : "(UNKNOWN)");
	stashAddressRemovePointer(gNormalHandleTable, handle, NULL);
	*handle = NULL;
	if (lockedWithReferent(info)) {
		if (!HK_CHECK(info->iNumHandlesWhenDictionaryIsLocked > 0,
				"pReferentInfo->iNumHandlesWhenDictionaryIsLocked >= 0", NULL))
			return;
		if (--info->iNumHandlesWhenDictionaryIsLocked == 0)
			notifyNoRefs(dict, info->pStringRefData, 1, reason);
		return;
	}
	bool removed = eSetRemove(&info->setHandles, handle);
	HK_DEVCHECK(removed, "eSetRemove(&pReferentInfo->setHandles, pHandle)", NULL);
	if (!removed || eSetGetCount(&info->setHandles))
		return;
	if (dict->bIsResourceDictionary)
		notifyNoRefs(dict, info->pStringRefData, 1, reason);
	else if (!dict->bIsSelfDefining)
		destroyReferentInfo(info);
}

// Releases a registered handle, or zeroes an unregistered one.
void releaseOrZero(RefHandle *handle, const char *reason)
{
	ReferentInfoStruct *info = infoOfHandle(handle);
	if (info)
		removeHandleFromReferentInfo(info, handle, reason);
	else if (*handle)
		*handle = NULL;
}

void writeHandles(ReferentInfoStruct *info, void *value)
{
	ESet set = info->setHandles;
	for (uint32_t i = 0; set && i < set->uiMaxSize; i++) {
		RefHandle *h = (RefHandle *)eSetGetValueAtIndex(&info->setHandles, i);
		if (h)
			*h = value;
	}
}

// Registration steps shared by every variant; the slot, or null.
RefDictionary *registerCommon(const char *name, bool checkLength, ParseTable *pti, int bRegisterTypeName,
	const char *file, int line)
{
	if (!HK_CHECK(name != NULL, "pName", NULL))
		return NULL;
	if (checkLength &&
		!HK_CHECK(strlen(name) < REFSYSTEM_MAX_DICTIONARY_NAME, "strlen(pName) < MAX_DICTIONARY_NAME_LENGTH", NULL))
		return NULL;
	if (!HK_CHECK(giNumReferenceDictionaries < REFSYSTEM_MAX_DICTIONARIES, "giNumReferenceDictionaries < 256", NULL))
		return NULL;
	void *other = NULL;
	if (stashFindPointer(sDictionaryNameTable, name, &other)) {
		assertmsgf(0, "Duplicate reference dictionaries with name %s", name);
		return NULL;
	}
	RefDictionary *dict = &sDictionaries[giNumReferenceDictionaries];
	memset(dict, 0, sizeof(*dict));
	dict->pName = allocAddCaseSensitiveString(name);
	char statName[REFSYSTEM_MAX_DICTIONARY_NAME + 64];
	quick_sprintf(statName, sizeof(statName), "RefDict_%s", name);
	dict->pHandleTableName = allocAddCaseSensitiveString(statName);
	dict->hDictionary = giNumReferenceDictionaries + 1;
	dict->caller_fname = file;
	dict->line = line;
	dict->iNameHash = hashStringInsensitive(name);
	dict->pParseTable = pti;
	dict->bRegisterTypeName = bRegisterTypeName != 0;
	// The struct size and type name come from the table's header row.
	if (pti && (pti[0].type & TOK_PARSETABLE_INFO))
		dict->iStructSize = (int)pti[0].storeoffset;
	return dict;
}

// Enters the names and counts the dictionary; its handle.
DictionaryHandle registerFinish(RefDictionary *dict)
{
	stashAddPointer(sDictionaryNameTable, dict->pName, dict, false);
	memBudgetAddMappingIfNew(dict->pHandleTableName, "ReferenceHandles");
	ParseTable *pti = dict->pParseTable;
	if (dict->bRegisterTypeName && pti && (pti[0].type & TOK_PARSETABLE_INFO) && pti[0].name) {
		void *other = NULL;
		if (stashFindPointer(sDictionaryNameTable, pti[0].name, &other)) {
			if (other != dict)
				assertmsgf(other == dict,
					"Ref system conflict... two dictionaries named %s (or one dictionary and one contained type)\n",
					pti[0].name);
		} else
			stashAddPointer(sDictionaryNameTable, pti[0].name, dict, false);
	}
	giNumReferenceDictionaries++;
	return dict->hDictionary;
}

RefDictionary *dictOf(DictionaryHandleOrName x)
{
	if (!x)
		return NULL;
	if ((uintptr_t)x <= (uintptr_t)giNumReferenceDictionaries)
		return &sDictionaries[(uintptr_t)x - 1];
	// A handle of no registered dictionary is unknown, never read as a name.
	if ((uintptr_t)x <= REFSYSTEM_MAX_DICTIONARIES)
		return NULL;
	void *dict = NULL;
	if (stashFindPointer(sDictionaryNameTable, x, &dict))
		return (RefDictionary *)dict;
	return NULL;
}

uint32_t pointerHash(const void *refData, uint32_t seed)
{
	uintptr_t v = (uintptr_t)refData;
	return MurmurHash2(&v, sizeof(v), seed);
}
int pointerCompare(const void *a, const void *b) { return a == b ? 0 : ((uintptr_t)a < (uintptr_t)b ? -1 : 1); }
void *pointerReferent(const void *refData) { return (void *)refData; }
const char *pointerToString(const void *refData)
{
	char text[16];
	quick_sprintf(text, sizeof(text), "%d", (int)(intptr_t)refData);
	return allocAddCaseSensitiveString(text);
}
void *pointerFromString(const char *text)
{
	(void)text;
	Errorf(1, __FILE__, __LINE__, "can't convert null dictionary entries to strings");
	return NULL;
}

uint32_t intHash(const void *refData, uint32_t seed) { return MurmurHash2(refData, 4, seed); }
int intCompare(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	return x == y ? 0 : (x < y ? -1 : 1);
}
void *intCopy(const void *refData)
{
	int *copy = (int *)memTrackMalloc(4, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	*copy = *(const int *)refData;
	return copy;
}
void intFree(void *refData) { memTrackFree(refData, MEMTRACK_BLOCK_ORDINARY); }
const char *intToString(const void *refData)
{
	char text[16];
	quick_sprintf(text, sizeof(text), "%d", *(const int *)refData);
	return allocAddCaseSensitiveString(text);
}
void *intFromString(const char *text)
{
	(void)text;
	Errorf(1, __FILE__, __LINE__, "can't convert int dictionary entries to strings");
	return NULL;
}

} // namespace

void RefSystem_Init(void)
{
	if (!onceGuardBegin(&sRefSystemOnce))
		return;
	InitializeCriticalSection(&sRefSystemCritSec);
	memset(sDictionaries, 0, sizeof(sDictionaries));
	sReferentInfoPool = createMemoryPoolNamed("ReferentInfoStruct");
	initMemoryPool(sReferentInfoPool, sizeof(ReferentInfoStruct), 256);
	sDictionaryNameTable = stashTableCreateWithStringKeys(64, StashDeepCopyKeys_NeverRelease);
	InterlockedExchange(&sRefSystemStarted, 1);
	RefSystem_InstallResourceHooks();
	RefSystem_RegisterPointerDictionary("nullDictionary", __FILE__, __LINE__);
	HK_CHECK(dictOf("nullDictionary") != NULL, "pDictionary", NULL);
	if (sDeferredRunner)
		sDeferredRunner(RefSystemRegisterDomain, "Run:RefSystemRegisterDomain");
	else
		RefSystemRegisterDomain();
	onceGuardEnd(&sRefSystemOnce);
}

static bool sizeFromList(const NamedStashTableSizeList *list, const char *name, int *size)
{
	for (int i = 0; list && i < eaSize(&list->TableSize); i++) {
		const NamedStashTableSize *e = list->TableSize[i];
		if (e && e->Name && !fast_stricmp(e->Name, name)) {
			*size = e->Size;
			return true;
		}
	}
	return false;
}

static void setMinSize(StashTable table, const char *name)
{
	if (!table)
		return;
	int size = RefSystem_GetStashTableSize(name);
	stashTableSetMinSize(table, (uint32_t)(size < 8 ? 8 : size));
}

void RefSystem_SetStashTableSizeLists(const NamedStashTableSizeList *general, const NamedStashTableSizeList *serverType)
{
	RefLock lock;
	sSizesRead = true;
	sGeneralSizes = general;
	sServerTypeSizes = serverType;
	setMinSize(gNormalHandleTable, "NormalHandles");
	setMinSize(gReferentTable, "Referents");
	for (int i = 0; i < giNumReferenceDictionaries; i++)
		setMinSize(sDictionaries[i].refDataTable, sDictionaries[i].pName);
}

void RefSystem_ReleaseMinSizes(void)
{
	RefLock lock;
	if (gReferentTable)
		stashTableSetMinSize(gReferentTable, 8);
	for (int i = 0; i < giNumReferenceDictionaries; i++)
		stashTableSetMinSize(sDictionaries[i].refDataTable, 8);
}

// Game-server-based or login server. The server-type question is an
// overridable function: until start-up step 0 has installed its default (a
// table made by a global constructor, a bare test program) the process is
// no server, and the question is not asked.
static bool serverSizedProcess(void)
{
	const LateLinkInfo *serverBased = lateLinkFind("IsGameServerBasedType");
	if (serverBased && serverBased->storedSignature && *serverBased->storedSignature && IsGameServerBasedType())
		return true;
	return GetAppGlobalType() == GLOBALTYPE_LOGINSERVER;
}

int RefSystem_GetStashTableSize(const char *name)
{
	// clang-format off
	static const struct { const char *name; int size; } defaults[] = {
		{ "Referents", 4194304 }, { "NormalHandles", 4194304 }, { "DynMove", 32768 },
		{ "DynSequence", 4096 }, { "ModelHeader", 32768 }, { "Message", 2097152 },
		{ "TranslationEnglish", 2097152 }, { "TranslationGerman", 2097152 },
		{ "TranslationFrench", 2097152 },
	};
	// clang-format on
	int fromFile = 0;
	if (sSizesRead && name &&
		(sizeFromList(sServerTypeSizes, name, &fromFile) || sizeFromList(sGeneralSizes, name, &fromFile)))
		return fromFile;
	for (const auto &d : defaults) {
		if (!name || strcmp(name, d.name))
			continue;
		if (serverSizedProcess())
			return d.size;
		return 64;
	}
	return 64;
}

// ---- registration -------------------------------------------------------------------

DictionaryHandle RefSystem_RegisterDictionary(const char *name, int bCaseSensitive, ParseTable *pti,
	int bRegisterTypeName, int bMaintainEArray, const char *deprecatedName, const char *file, int line)
{
	RefLock lock;
	RefDictionary *dict = registerCommon(name, false, pti, bRegisterTypeName, file, line);
	if (!dict)
		return 0;
	dict->bUsesStringsAsReferenceData = true;
	dict->bCaseSensitive = bCaseSensitive != 0;
	dict->bIsSelfDefining = true;
	dict->pDeprecatedName = deprecatedName ? allocAddCaseSensitiveString(deprecatedName) : NULL;
	dict->refDataTable = stashTableCreateWithStringKeys(RefSystem_GetStashTableSize(name),
		bCaseSensitive ? StashCaseSensitive : StashDefault);
	dict->bIsResourceDictionary = true;
	DictionaryHandle h = registerFinish(dict);
	if (sResourceHooks.registerDictionary)
		dict->pResourceDictionary =
			sResourceHooks.registerDictionary(dict->pName, pti, dict->pDeprecatedName, bMaintainEArray != 0);
	return h;
}

DictionaryHandle RefSystem_RegisterStringDictionary(const char *name, RefSystemReferentFromRefDataCB decodeCB,
	int bCaseSensitive, ParseTable *pti, int bRegisterTypeName, const char *file, int line)
{
	RefLock lock;
	if (!HK_CHECK(decodeCB != NULL, "pDecodeCB", NULL))
		return 0;
	RefDictionary *dict = registerCommon(name, true, pti, bRegisterTypeName, file, line);
	if (!dict)
		return 0;
	dict->bUsesStringsAsReferenceData = true;
	dict->bCaseSensitive = bCaseSensitive != 0;
	dict->pReferentFromRefDataCB = decodeCB;
	dict->refDataTable = stashTableCreateWithStringKeys(RefSystem_GetStashTableSize(name),
		bCaseSensitive ? StashCaseSensitive : StashDefault);
	DictionaryHandle h = registerFinish(dict);
	if (sResourceHooks.registerDictionary)
		dict->pResourceDictionary = sResourceHooks.registerDictionary(dict->pName, pti, NULL, false);
	return h;
}

DictionaryHandle RefSystem_RegisterDictionaryCustom(const char *name, RefSystemReferentFromRefDataCB referentCB,
	RefSystemHashCB hashCB, RefSystemCompareCB compareCB, RefSystemRefDataToStringCB toStringCB,
	RefSystemStringToRefDataCB fromStringCB, RefSystemCopyRefDataCB copyCB, RefSystemFreeRefDataCB freeCB,
	ParseTable *pti, int bRegisterTypeName, const char *file, int line)
{
	RefLock lock;
	RefDictionary *dict = registerCommon(name, true, pti, bRegisterTypeName, file, line);
	if (!dict)
		return 0;
	dict->bIsSelfDefining = referentCB == NULL;
	dict->pReferentFromRefDataCB = referentCB;
	dict->pHashCB = hashCB;
	dict->pCompareCB = compareCB;
	dict->pRefDataToStringCB = toStringCB;
	dict->pStringToRefDataCB = fromStringCB;
	dict->pCopyRefDataCB = copyCB;
	dict->pFreeRefDataCB = freeCB;
	dict->refDataTable =
		stashTableCreateExternalFunctions(RefSystem_GetStashTableSize(name), StashDefault, hashCB, compareCB);
	return registerFinish(dict);
}

DictionaryHandle RefSystem_RegisterIntDictionary(const char *name, RefSystemReferentFromRefDataCB referentCB,
	ParseTable *pti, int bRegisterTypeName, const char *file, int line)
{
	return RefSystem_RegisterDictionaryCustom(name, referentCB, intHash, intCompare, intToString, intFromString,
		intCopy, intFree, pti, bRegisterTypeName, file, line);
}

DictionaryHandle RefSystem_RegisterPointerDictionary(const char *name, const char *file, int line)
{
	RefLock lock;
	RefDictionary *dict = registerCommon(name, false, NULL, 0, file, line);
	if (!dict)
		return 0;
	dict->pReferentFromRefDataCB = pointerReferent;
	dict->pHashCB = pointerHash;
	dict->pCompareCB = pointerCompare;
	dict->pRefDataToStringCB = pointerToString;
	dict->pStringToRefDataCB = pointerFromString;
	dict->refDataTable =
		stashTableCreateExternalFunctions(RefSystem_GetStashTableSize(name), StashDefault, pointerHash, pointerCompare);
	return registerFinish(dict);
}

// ---- dictionary queries --------------------------------------------------------------

RefDictionary *RefDictionaryFromNameOrHandle(DictionaryHandleOrName x)
{
	if (!x)
		return NULL;
	RefLock lock;
	return dictOf(x);
}

DictionaryHandle RefSystem_GetDictionaryHandleFromNameOrHandle(DictionaryHandleOrName x)
{
	if (!x)
		return 0;
	RefLock lock;
	if ((uintptr_t)x <= (uintptr_t)giNumReferenceDictionaries)
		return (DictionaryHandle)(uintptr_t)x;
	if ((uintptr_t)x <= REFSYSTEM_MAX_DICTIONARIES)
		return 0;
	uint32_t hash = hashStringInsensitive(x);
	// Equal hashes are not equal names: the name decides.
	for (int i = 0; i < giNumReferenceDictionaries; i++)
		if (sDictionaries[i].iNameHash == hash && !fast_stricmp(sDictionaries[i].pName, x))
			return sDictionaries[i].hDictionary;
	return 0;
}

const char *RefSystem_GetDictionaryNameFromNameOrHandle(DictionaryHandleOrName x)
{
	RefDictionary *dict = RefDictionaryFromNameOrHandle(x);
	return dict ? dict->pName : ((uintptr_t)x <= REFSYSTEM_MAX_DICTIONARIES ? NULL : x);
}

int RefSystem_DoesDictionaryExist(DictionaryHandleOrName x) { return RefDictionaryFromNameOrHandle(x) != NULL; }

int RefSystem_DoesDictionaryHaveStringRefData(DictionaryHandleOrName x)
{
	RefDictionary *dict = RefDictionaryFromNameOrHandle(x);
	return dict && dict->bUsesStringsAsReferenceData;
}

ParseTable *RefSystem_GetDictionaryParseTable(DictionaryHandleOrName x)
{
	RefDictionary *dict = RefDictionaryFromNameOrHandle(x);
	return dict ? dict->pParseTable : NULL;
}

int RefSystem_GetDictionaryStructSize(DictionaryHandleOrName x)
{
	RefDictionary *dict = RefDictionaryFromNameOrHandle(x);
	return dict && dict->pParseTable ? dict->iStructSize : 0;
}

int RefSystem_GetRefDataCount(DictionaryHandleOrName x)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	return dict ? (int)stashGetCount(dict->refDataTable) : 0;
}

int RefSystem_GetReferentCount(DictionaryHandleOrName x)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	return dict ? dict->iNumReferents : 0;
}

int RefSystem_DictionarySkipsRefValidation(DictionaryHandleOrName x)
{
	RefDictionary *dict = RefDictionaryFromNameOrHandle(x);
	return dict && dict->bSkipRefValidation;
}

void RefSystem_SetDictionarySkipsRefValidation(DictionaryHandleOrName x, int skip)
{
	RefDictionary *dict = RefDictionaryFromNameOrHandle(x);
	if (dict)
		dict->bSkipRefValidation = skip != 0;
}

// ---- handles -------------------------------------------------------------------------

int RefSystem_SetHandleFromStringWithReason(DictionaryHandleOrName x, const char *text, RefHandle *handle,
	const char *reason)
{
	REFSYSTEM_ZONE("RefSystem_SetHandleFromStringWithReason");
	RefLock lock;
	if (!text || !*text) {
		releaseOrZero(handle, reason);
		return 1;
	}
	ReferentInfoStruct *current = infoOfHandle(handle);
	RefDictionary *dict = dictOf(x);
	if (!dict) {
		if (current)
			removeHandleFromReferentInfo(current, handle, reason);
		bool isHandle = (uintptr_t)x <= REFSYSTEM_MAX_DICTIONARIES;
		if (isHandle || !RefSystem_IsUnknownDictionaryIgnored(x))
			Errorf(1, __FILE__, __LINE__,
				"Trying to set a reference in unknown dictionary %s... if this is on the login server you probably "
				"need to add this dictionary to make character xfers work",
				isHandle ? "(unknown))" : x);
		return 0;
	}
	void *refData = (void *)text;
	if (!dict->bUsesStringsAsReferenceData) {
		refData = dict->pStringToRefDataCB ? dict->pStringToRefDataCB(text) : NULL;
		if (!refData)
			return 0;
	}
	ReferentInfoStruct *info;
	{
		REFSYSTEM_ZONE("Lookup");
		info = findOrCreateReferentInfo(dict, refData, false, NULL);
	}
	int ok = 1;
	if (current && current == info) {
	} else {
		REFSYSTEM_ZONE("Adding referent");
		if (current) {
			removeHandleFromReferentInfo(current, handle, reason);
			if (info)
				info = findOrCreateReferentInfo(dict, refData, false, NULL);
		}
		if (info)
			registerHandle(info, handle, reason);
		else
			ok = 0;
	}
	if (!dict->bUsesStringsAsReferenceData && dict->pFreeRefDataCB)
		dict->pFreeRefDataCB(refData);
	return ok;
}

int RefSystem_SetHandleFromRefData(DictionaryHandleOrName x, const void *refData, RefHandle *handle, const char *reason)
{
	(void)reason;
	RefLock lock;
	if (!refData) {
		releaseOrZero(handle, reason);
		return 1;
	}
	ReferentInfoStruct *current = infoOfHandle(handle);
	RefDictionary *dict = dictOf(x);
	if (!dict) {
		if (current)
			removeHandleFromReferentInfo(current, handle, reason);
		return 0;
	}
	ReferentInfoStruct *info = findOrCreateReferentInfo(dict, refData, false, NULL);
	if (current && current == info)
		return 1;
	if (current) {
		removeHandleFromReferentInfo(current, handle, reason);
		if (info)
			info = findOrCreateReferentInfo(dict, refData, false, NULL);
	}
	if (!info) {
		*handle = NULL;
		return 0;
	}
	registerHandle(info, handle, reason);
	return 1;
}

int RefSystem_SetHandleFromReferent(DictionaryHandleOrName x, void *referent, RefHandle *handle, const char *reason)
{
	(void)x;
	if (referent && *handle == referent)
		return 1;
	REFSYSTEM_ZONE("RefSystem_SetHandleFromReferent");
	RefLock lock;
	if (!referent) {
		releaseOrZero(handle, reason);
		return 1;
	}
	ReferentInfoStruct *current = infoOfHandle(handle);
	ReferentInfoStruct *info = infoOfReferent(referent);
	if (!info) {
		if (current)
			removeHandleFromReferentInfo(current, handle, reason);
		return 0;
	}
	if (current == info)
		return 1;
	if (current)
		removeHandleFromReferentInfo(current, handle, reason);
	registerHandle(info, handle, reason);
	return 1;
}

static int sRefCopySwitch;

void RefSystemSetCopySwitch(int value)
{
	sRefCopySwitch = value;
}

int RefSystemGetCopySwitch(void)
{
	return sRefCopySwitch;
}

int RefSystem_CopyHandleWithReason(RefHandle *dst, const RefHandle *src, const char *reason)
{
	if (!HK_CHECK(dst != NULL, "pDstHandle", NULL) || !HK_CHECK(src != NULL, "pSrcHandle", NULL))
		return 0;
	if (*dst == *src && *src != REFSYSTEM_ABSENT)
		return 1;
	REFSYSTEM_ZONE("RefSystem_CopyHandleWithReason");
	RefLock lock;
	ReferentInfoStruct *srcInfo = infoOfHandle(src);
	ReferentInfoStruct *dstInfo = infoOfHandle(dst);
	if (srcInfo && dstInfo == srcInfo) {
		HK_CHECK(*dst == *src, "*pDstHandle == *pSrcHandle", NULL);
		if (dstInfo->pReferent)
			HK_CHECK(*dst == dstInfo->pReferent, "*pDstHandle == pDestInfo->pReferent", NULL);
		else
			HK_CHECK(*dst == REFSYSTEM_ABSENT, "*pDstHandle == ((void*)0x1ll)", NULL);
		return 1;
	}
	if (srcInfo) {
		if (dstInfo)
			removeHandleFromReferentInfo(dstInfo, dst, reason);
		return RefSystem_SetHandleFromRefData((DictionaryHandleOrName)(intptr_t)srcInfo->pDictionary->hDictionary,
			srcInfo->pOpaqueRefData, dst, reason);
	}
	if (dstInfo)
		removeHandleFromReferentInfo(dstInfo, dst, reason);
	return 1;
}

void RefSystem_RemoveHandleWithReason(RefHandle *handle, const char *reason)
{
	(void)reason;
	if (!handle)
		return;
	RefLock lock;
	releaseOrZero(handle, reason);
}

void RefSystem_MoveHandle(RefHandle *newHandle, RefHandle *oldHandle)
{
	if (!HK_CHECK(newHandle != NULL, "pNewHandle", NULL) || !HK_CHECK(oldHandle != NULL, "pOldHandle", NULL))
		return;
	RefLock lock;
	ReferentInfoStruct *info = infoOfHandle(oldHandle);
	if (!info || newHandle == oldHandle)
		return;
	stashAddressRemovePointer(gNormalHandleTable, oldHandle, NULL);
	stashAddressAddPointer(gNormalHandleTable, newHandle, info, true);
	if (lockedWithReferent(info))
		return;
	eSetRemove(&info->setHandles, oldHandle);
	eSetAdd_dbg(&info->setHandles, newHandle, __FILE__, __LINE__);
}

int RefSystem_IsHandleActive(const RefHandle *handle)
{
	RefLock lock;
	return infoOfHandle(handle) != NULL;
}

const char *RefSystem_StringFromHandle(const RefHandle *handle)
{
	RefLock lock;
	ReferentInfoStruct *info = infoOfHandle(handle);
	return info ? info->pStringRefData : NULL;
}

const void *RefSystem_RefDataFromHandle(const RefHandle *handle)
{
	RefLock lock;
	ReferentInfoStruct *info = infoOfHandle(handle);
	return info ? info->pOpaqueRefData : NULL;
}

const char *RefSystem_DictionaryNameFromHandle(const RefHandle *handle)
{
	RefLock lock;
	ReferentInfoStruct *info = infoOfHandle(handle);
	return info ? info->pDictionary->pName : NULL;
}

ParseTable *RefSystem_GetHandleParseTable(const RefHandle *handle)
{
	RefLock lock;
	ReferentInfoStruct *info = infoOfHandle(handle);
	return info ? info->pDictionary->pParseTable : NULL;
}

int RefSystem_HasReferentChanged(const RefHandle *handle)
{
	RefLock lock;
	ReferentInfoStruct *info = infoOfHandle(handle);
	return info && info->bReferentChanged;
}

int RefSystem_HandlesShareReferent(const RefHandle *a, const RefHandle *b)
{
	RefLock lock;
	return infoOfHandle(a) == infoOfHandle(b);
}

// ---- referents -------------------------------------------------------------------------

int RefSystem_AddReferentWithReason(DictionaryHandleOrName x, const void *refData, void *referent, const char *reason)
{
	REFSYSTEM_ZONE("RefSystem_AddReferentWithReason");
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	if (!HK_CHECK(dict != NULL, "pDictionary", NULL))
		return 0;
	if (dict->bReferentsLocked) {
		assertmsgf(0, "Can't add referents to locked dictionary %s", dict->pName);
		return 0;
	}
	if (!HK_CHECK(referent != NULL, "pReferent", NULL) ||
		!HK_CHECK(refData != NULL, "pRefData", NULL))
		return 0;
	if (infoOfReferent(referent)) {
		assertmsg(0, "Trying to add a referent where one already exists");
		return 0;
	}
	ReferentInfoStruct *info = findInfo(dict, refData);
	if (info) {
		if (info->pReferent) {
			if (dict->bUsesStringsAsReferenceData)
				assertmsgf(0, "In dictionary %s, adding a referent named %s, although one already exists", dict->pName,
					info->pStringRefData);
			else
				assertmsgf(0,
					"In dictionary %s, adding a referent with the same name as one that already exists (non-string "
					"names)",
					dict->pName);
			return 0;
		}
		info->bReferentChanged = 1;
		__atomic_fetch_add(&sReferentChanges, 1, __ATOMIC_RELAXED);
		info->pReferent = referent;
		writeHandles(info, referent);
		stashAddressAddPointer(referentTable(), referent, info, false);
		dict->iNumReferents++;
	} else if (dict->bIsSelfDefining) {
		info = findOrCreateReferentInfo(dict, refData, false, referent);
	}
	if (info && dict->bIsResourceDictionary) {
		if (sResourceHooks.objectCreated)
			sResourceHooks.objectCreated(dict->pResourceDictionary, info->pStringRefData, referent, reason);
		if (!eSetGetCount(&info->setHandles))
			notifyNoRefs(dict, info->pStringRefData, 0, reason);
	}
	return 1;
}

int RefSystem_RemoveReferentWithReason(void *referent, int bRemoveHandles, const char *reason)
{
	RefLock lock;
	ReferentInfoStruct *info = infoOfReferent(referent);
	if (!info)
		return 0;
	RefDictionary *dict = info->pDictionary;
	if (dict->bReferentsLocked) {
		assertmsgf(0, "Can't remove referents from locked dictionary %s", dict->pName);
		return 0;
	}
	if (dict->bIsResourceDictionary && sResourceHooks.objectDestroyed)
		sResourceHooks.objectDestroyed(dict->pResourceDictionary, info->pStringRefData, referent, reason);
	stashAddressRemovePointer(gReferentTable, referent, NULL);
	dict->iNumReferents--;
	ESet set = info->setHandles;
	for (uint32_t i = 0; set && i < set->uiMaxSize; i++) {
		RefHandle *h = (RefHandle *)eSetGetValueAtIndex(&info->setHandles, i);
		if (!h)
			continue;
		if (bRemoveHandles) {
			bookHandles(dict, -1);
			stashAddressRemovePointer(gNormalHandleTable, h, NULL);
			*h = NULL;
		} else
			*h = REFSYSTEM_ABSENT;
	}
	if (bRemoveHandles)
		eSetClear(&info->setHandles);
	info->bReferentChanged = 1;
	__atomic_fetch_add(&sReferentChanges, 1, __ATOMIC_RELAXED);
	info->pReferent = NULL;
	if (!bRemoveHandles) {
		if (eSetGetCount(&info->setHandles))
			return 1;
		assertmsg(dict->bIsSelfDefining, "Only self-defining dictionaries can have referents with no handles");
	}
	destroyReferentInfo(info);
	return 1;
}

void RefSystem_MoveReferentWithReason(void *newReferent, void *oldReferent, const char *reason)
{
	if (!HK_CHECK(newReferent != NULL, "pNewReferent", NULL) || !HK_CHECK(oldReferent != NULL, "pOldReferent", NULL))
		return;
	RefLock lock;
	ReferentInfoStruct *info = infoOfReferent(oldReferent);
	if (!info || newReferent == oldReferent)
		return;
	RefDictionary *dict = info->pDictionary;
	if (dict->bReferentsLocked) {
		assertmsgf(0, "Can't move a referent in locked dictionary %s", dict->pName);
		return;
	}
	if (dict->bIsResourceDictionary && sResourceHooks.objectPreModified)
		sResourceHooks.objectPreModified(dict->pName, info->pStringRefData);
	stashAddressRemovePointer(gReferentTable, oldReferent, NULL);
	stashAddressAddPointer(gReferentTable, newReferent, info, false);
	info->pReferent = newReferent;
	info->bReferentChanged = 1;
	__atomic_fetch_add(&sReferentChanges, 1, __ATOMIC_RELAXED);
	writeHandles(info, newReferent);
	if (dict->bIsResourceDictionary && sResourceHooks.objectModified)
		sResourceHooks.objectModified(dict->pName, info->pStringRefData, reason);
}

void *RefSystem_ReferentFromString(DictionaryHandleOrName x, const char *text)
{
	if (!text)
		return NULL;
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	if (!dict)
		return NULL;
	if (dict->bUsesStringsAsReferenceData) {
		ReferentInfoStruct *info = findInfo(dict, text);
		if (info)
			return info->pReferent;
		if (dict->bIsSelfDefining || !dict->pReferentFromRefDataCB)
			return NULL;
		void *r = dict->pReferentFromRefDataCB(text);
		return r == REFSYSTEM_REFUSED ? NULL : r;
	}
	void *refData = dict->pStringToRefDataCB ? dict->pStringToRefDataCB(text) : NULL;
	if (!refData)
		return NULL;
	void *r = NULL;
	ReferentInfoStruct *info = findInfo(dict, refData);
	if (info)
		r = info->pReferent;
	else if (!dict->bIsSelfDefining && dict->pReferentFromRefDataCB) {
		r = dict->pReferentFromRefDataCB(refData);
		if (r == REFSYSTEM_REFUSED)
			r = NULL;
	}
	if (dict->pFreeRefDataCB)
		dict->pFreeRefDataCB(refData);
	return r;
}

int RefSystem_IsReferentRegistered(const void *referent)
{
	RefLock lock;
	return infoOfReferent(referent) != NULL;
}

int RefSystem_GetHandleCountForReferent(const void *referent)
{
	RefLock lock;
	ReferentInfoStruct *info = infoOfReferent(referent);
	if (!info)
		return 0;
	return lockedWithReferent(info) ? info->iNumHandlesWhenDictionaryIsLocked : (int)eSetGetCount(&info->setHandles);
}

const char *RefSystem_StringFromReferent(const void *referent)
{
	RefLock lock;
	ReferentInfoStruct *info = infoOfReferent(referent);
	return info && info->pStringRefData ? info->pStringRefData : "UNKNOWN";
}

void RefSystem_FindClosestNames(DictionaryHandleOrName x, const char *text, int n, const char ***names,
	const char *file, int line)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	if (!dict || !dict->bUsesStringsAsReferenceData || n <= 0 || !names)
		return;
	int *dist = (int *)memTrackMalloc(sizeof(int) * n, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	const char **kept = (const char **)memTrackMalloc(sizeof(char *) * n, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	int count = 0;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(dict->refDataTable, &it);
	while (stashGetNextElement(&it, &e)) {
		ReferentInfoStruct *info = (ReferentInfoStruct *)stashElementGetPointer(e);
		if (!info->pReferent)
			continue;
		int d = levenshtein_distance(text, info->pStringRefData);
		if (d < 0)
			continue;
		int at = count;
		while (at > 0 && dist[at - 1] > d)
			at--;
		if (at >= n)
			continue;
		int last = count < n ? count : n - 1;
		for (int i = last; i > at; i--) {
			dist[i] = dist[i - 1];
			kept[i] = kept[i - 1];
		}
		dist[at] = d;
		kept[at] = info->pStringRefData;
		if (count < n)
			count++;
	}
	for (int i = 0; i < count; i++)
		eaPush_dbg(names, kept[i], file, line);
	memTrackFree(dist, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(kept, MEMTRACK_BLOCK_ORDINARY);
}

static void clearDictionary(DictionaryHandleOrName x, int bRemoveHandles, const char *reason,
	RefSystemReferentDestroyCB destroyCB, bool destroy)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	if (!dict)
		return;
	void **referents = NULL;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(dict->refDataTable, &it);
	while (stashGetNextElement(&it, &e)) {
		ReferentInfoStruct *info = (ReferentInfoStruct *)stashElementGetPointer(e);
		if (info->pReferent)
			eaPush(&referents, info->pReferent);
	}
	for (int i = 0; i < eaSize(&referents); i++)
		RefSystem_RemoveReferentWithReason(referents[i], bRemoveHandles, reason);
	for (int i = 0; destroy && i < eaSize(&referents); i++) {
		if (destroyCB)
			destroyCB(referents[i]);
		else if (dict->pParseTable && sStructDestroyer)
			sStructDestroyer(dict->pParseTable, referents[i]);
		else
			memTrackFree(referents[i], MEMTRACK_BLOCK_ORDINARY);
	}
	eaDestroy(&referents);
}

void RefSystem_ClearDictionary(DictionaryHandleOrName x, int bRemoveHandles)
{
	clearDictionary(x, bRemoveHandles, "RefSystem_ClearDictionary", NULL, false);
}

void RefSystem_ClearDictionaryEx(DictionaryHandleOrName x, int bRemoveHandles, RefSystemReferentDestroyCB destroyCB)
{
	clearDictionary(x, bRemoveHandles, "RefSystem_ClearDictionaryEx", destroyCB, true);
}

int RefSystem_GetReferentAndHandleCount(DictionaryHandleOrName x, const char *name, void **referent, int *count)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	if (!dict || !dict->bUsesStringsAsReferenceData || !name)
		return 0;
	ReferentInfoStruct *info = findInfo(dict, name);
	if (info) {
		*referent = info->pReferent;
		*count = lockedWithReferent(info) ? info->iNumHandlesWhenDictionaryIsLocked
										  : (int)eSetGetCount(&info->setHandles);
		return 1;
	}
	if (dict->bIsSelfDefining || !dict->pReferentFromRefDataCB)
		return 0;
	void *r = dict->pReferentFromRefDataCB(name);
	if (!r || r == REFSYSTEM_REFUSED)
		return 0;
	*referent = r;
	*count = 0;
	return 1;
}

void RefSystem_MarkReferentChanged(DictionaryHandleOrName x, const void *refData)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	if (!HK_CHECK(dict != NULL, "pDictionary", NULL))
		return;
	if (dict->bReferentsLocked) {
		assertmsgf(0, "Can't add referents to locked dictionary %s", dict->pName);
		return;
	}
	if (!HK_CHECK(refData != NULL, "pRefData", NULL))
		return;
	ReferentInfoStruct *info = findInfo(dict, refData);
	if (info)
		info->bReferentChanged = 1;
}

void RefSystem_ReferentModifiedWithReason(void *referent, const char *reason)
{
	RefLock lock;
	ReferentInfoStruct *info = infoOfReferent(referent);
	if (info && info->pDictionary->bIsResourceDictionary && sResourceHooks.objectModified)
		sResourceHooks.objectModified(info->pDictionary->pName, info->pStringRefData, reason);
}

// ---- iteration ---------------------------------------------------------------------------

void RefSystem_InitRefDictIterator(DictionaryHandleOrName x, RefDictIterator *it)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	HK_CHECK(dict != NULL, "pDictionary", NULL);
	it->table = dict ? dict->refDataTable : NULL;
	it->index = 0;
}

// The next referent info of the walk, or null.
static ReferentInfoStruct *nextInfo(RefDictIterator *it)
{
	if (!it->table)
		return NULL;
	StashTableIterator st;
	st.pTable = (StashTable)it->table;
	st.uiIndex = it->index;
	StashElement e;
	bool more = stashGetNextElement(&st, &e);
	it->index = st.uiIndex;
	return more ? (ReferentInfoStruct *)stashElementGetPointer(e) : NULL;
}

void *RefSystem_GetNextReferent(RefDictIterator *it)
{
	RefLock lock;
	for (ReferentInfoStruct *info; (info = nextInfo(it));)
		if (info->pReferent)
			return info->pReferent;
	return NULL;
}

const void *RefSystem_GetNextRefData(RefDictIterator *it)
{
	RefLock lock;
	ReferentInfoStruct *info = nextInfo(it);
	return info ? info->pOpaqueRefData : NULL;
}

int RefSystem_GetNextReferentAndRefData(RefDictIterator *it, void **referent, const void **refData)
{
	RefLock lock;
	for (ReferentInfoStruct *info; (info = nextInfo(it));)
		if (info->pReferent) {
			*referent = info->pReferent;
			*refData = info->pOpaqueRefData;
			return 1;
		}
	return 0;
}

struct ReferentInfoStruct *RefSystem_GetNextReferentInfo(RefDictIterator *it)
{
	RefLock lock;
	return nextInfo(it);
}

const void *RefSystem_GetNextMissingRefData(RefDictIterator *it)
{
	RefLock lock;
	for (ReferentInfoStruct *info; (info = nextInfo(it));)
		if (!info->pReferent)
			return info->pOpaqueRefData;
	return NULL;
}

// ---- settings ---------------------------------------------------------------------------

void RefSystem_SetAllowNulledActiveHandles(int allow) { sbRefSystemAllowNulledActiveHandles = allow != 0; }

void RefSystem_SetIgnoreAllUnknownDictionaries(int ignore) { sIgnoreAllUnknownDictionaries = ignore != 0; }

void RefSystem_SetIgnoredUnknownDictionaries(const char *names)
{
	if (!names)
		return;
	RefLock lock;
	const char *p = names;
	while (*p) {
		const char *end = strchr(p, ',');
		size_t len = end ? (size_t)(end - p) : strlen(p);
		if (len) {
			char name[256];
			size_t copied = len < sizeof(name) ? len : sizeof(name) - 1;
			memcpy(name, p, copied);
			name[copied] = 0;
			const char *pooled = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
			if (eaFind(&sIgnoredUnknownDictionaries, pooled) < 0)
				eaPush(&sIgnoredUnknownDictionaries, pooled);
		}
		p += len;
		if (*p == ',')
			p++;
	}
}

int RefSystem_IsUnknownDictionaryIgnored(const char *name)
{
	if (sIgnoreAllUnknownDictionaries)
		return 1;
	if (!name)
		return 0;
	RefLock lock;
	for (int i = 0; i < eaSize(&sIgnoredUnknownDictionaries); i++)
		if (!fast_stricmp(sIgnoredUnknownDictionaries[i], name))
			return 1;
	return 0;
}

// ---- resource ties, locking, validation ------------------------------------------------

void RefSystem_SetResourceHooks(const RefSystemResourceHooks *hooks)
{
	RefLock lock;
	if (hooks)
		sResourceHooks = *hooks;
	else
		memset(&sResourceHooks, 0, sizeof(sResourceHooks));
}

namespace {

void *resCallFindPrevious(const char *dict, const char *name)
{
	return RefSystem_FindPreviousReferent(dict, name);
}

void resCallInitWalk(const char *dict, void **table, uint32_t *index)
{
	RefDictIterator it = {};
	RefSystem_InitRefDictIterator(dict, &it);
	*table = it.table;
	*index = it.index;
}

int resCallNextReferent(void *table, uint32_t *index, void **referent, const void **refData)
{
	RefDictIterator it = {table, *index};
	int ok = RefSystem_GetNextReferentAndRefData(&it, referent, refData);
	*index = it.index;
	return ok;
}

int resCallAddReferent(const char *dict, const char *name, void *referent, const char *reason)
{
	return RefSystem_AddReferentWithReason(dict, name, referent, reason);
}

void resCallDestroyStruct(ParseTable *pti, void *object)
{
	if (RefSystemStructDestroyer destroy = RefSystem_GetStructDestroyer())
		destroy(pti, object);
}

} // namespace

void RefSystem_InstallResourceHooks(void)
{
	ResRefSystemCalls calls = {};
	calls.dictionaryExists = RefSystem_DoesDictionaryExist;
	calls.getResourceDictionary = RefSystem_GetResourceDictionary;
	calls.setResourceDictionary = RefSystem_SetResourceDictionary;
	calls.dictionaryName = RefSystem_GetDictionaryNameFromNameOrHandle;
	calls.dictionaryHandle = RefSystem_GetDictionaryHandleFromNameOrHandle;
	calls.dictionaryParseTable = RefSystem_GetDictionaryParseTable;
	calls.referentFromString = RefSystem_ReferentFromString;
	calls.findPrevious = resCallFindPrevious;
	calls.queueCopyToPrevious = RefSystem_QueueCopyToPrevious;
	calls.referentCount = RefSystem_GetReferentCount;
	calls.initWalk = resCallInitWalk;
	calls.nextReferent = resCallNextReferent;
	calls.addReferent = resCallAddReferent;
	calls.moveReferent = RefSystem_MoveReferentWithReason;
	calls.removeReferent = RefSystem_RemoveReferentWithReason;
	calls.destroyStruct = resCallDestroyStruct;
	resSetRefSystemCalls(&calls);
	RefSystemResourceHooks hooks = {};
	hooks.registerDictionary = resRefDictRegistered;
	hooks.objectCreated = resRefDictObjectCreated;
	hooks.objectDestroyed = resRefDictObjectDestroyed;
	hooks.objectPreModified = resNotifyObjectPreModified;
	hooks.objectModified = resNotifyObjectModifiedWithReason;
	hooks.refsExist = resNotifyRefsExistWithReason;
	hooks.noRefs = resNotifyNoRefsWithReason;
	hooks.isUnloadedNameSpace = resIsUnloadedNameSpaceName;
	RefSystem_SetResourceHooks(&hooks);
}

void *RefSystem_GetResourceDictionary(DictionaryHandleOrName x)
{
	RefDictionary *dict = RefDictionaryFromNameOrHandle(x);
	return dict ? dict->pResourceDictionary : NULL;
}

void RefSystem_SetResourceDictionary(DictionaryHandleOrName x, void *resourceDictionary)
{
	RefDictionary *dict = RefDictionaryFromNameOrHandle(x);
	if (dict)
		dict->pResourceDictionary = resourceDictionary;
}

void RefSystem_LockDictionaryReferents(DictionaryHandleOrName x)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	if (!HK_CHECK(dict != NULL, "pDictionary", NULL))
		return;
	if (!dict->bIsSelfDefining) {
		assertmsgf(0, "LockDictionaryReferents can only be called on self defining dictionaries... was called on %s",
			dict->pName);
		return;
	}
	if (dict->bReferentsLocked)
		return;
	if (dict->refPreviousTable || eaSize(&dict->queuedInfos) || eaSize(&dict->previousQueuedForCopy)) {
		assertmsgf(0,
			"LockDictionaryReferents can not be called on dictionaries that use PreviousReferentInfo stuff... was "
			"called on %s",
			dict->pName);
		return;
	}
	dict->bReferentsLocked = true;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(dict->refDataTable, &it);
	while (stashGetNextElement(&it, &e)) {
		ReferentInfoStruct *info = (ReferentInfoStruct *)stashElementGetPointer(e);
		if (!info->pReferent)
			continue;
		info->iNumHandlesWhenDictionaryIsLocked = (int16_t)eSetGetCount(&info->setHandles);
		eSetDestroy(&info->setHandles);
	}
}

int RefSystem_DoesDictionaryHaveMissingReferents(DictionaryHandleOrName x)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	return dict && (int)stashGetCount(dict->refDataTable) > dict->iNumReferents;
}

int RefSystem_IsValidReference(DictionaryHandleOrName x, const char *text)
{
	if (!text || !*text)
		return 1;
	// A name in a name space that is not loaded cannot be checked here.
	if (sResourceHooks.isUnloadedNameSpace && sResourceHooks.isUnloadedNameSpace(text))
		return 1;
	return RefSystem_ReferentFromString(x, text) != NULL;
}

int RefSystem_ResolveRefPath(const char *dictName, const char *name, ParseTable **table, void **referent, int *column)
{
	if (!dictName || !*dictName || !name || !*name)
		return 0;
	RefDictionary *dict = RefDictionaryFromNameOrHandle(dictName);
	if (!dict || !dict->pParseTable)
		return 0;
	void *found = RefSystem_ReferentFromString(dictName, name);
	if (table)
		*table = dict->pParseTable;
	if (referent)
		*referent = found;
	if (column)
		*column = -1;
	return found ? 2 : 1;
}

// ---- struct dictionaries -----------------------------------------------------------------

// String dictionaries with a struct table, in registration order.
static RefDictionary *structDictionary(int index)
{
	int n = 0;
	for (int i = 0; i < giNumReferenceDictionaries; i++) {
		RefDictionary *d = &sDictionaries[i];
		if (d->bUsesStringsAsReferenceData && d->pParseTable && n++ == index)
			return d;
	}
	return NULL;
}

int RefSystem_GetNumStructDictionaries(void)
{
	RefLock lock;
	int n = 0;
	for (int i = 0; i < giNumReferenceDictionaries; i++)
		n += sDictionaries[i].bUsesStringsAsReferenceData && sDictionaries[i].pParseTable;
	return n;
}

const char *RefSystem_GetStructDictionaryName(int index)
{
	RefLock lock;
	RefDictionary *d = index >= 0 ? structDictionary(index) : NULL;
	if (!d) {
		assertmsg(0, "Ref system corruption");
		return NULL;
	}
	return d->pName;
}

int RefSystem_IsStructDictionary(DictionaryHandleOrName x)
{
	RefLock lock;
	RefDictionary *d = dictOf(x);
	return d && d->bUsesStringsAsReferenceData && d->pParseTable;
}

// ---- previous referents -------------------------------------------------------------------

void RefSystem_SetStructDestroyer(RefSystemStructDestroyer destroyer) { sStructDestroyer = destroyer; }
RefSystemStructDestroyer RefSystem_GetStructDestroyer(void) { return sStructDestroyer; }

static void destroyStoredCopy(RefDictionary *dict, ReferentPrevious *rp)
{
	if (!rp->pStructCopy)
		return;
	if (sStructDestroyer && dict->pParseTable)
		sStructDestroyer(dict->pParseTable, rp->pStructCopy);
	rp->pStructCopy = NULL;
}

// Puts the dictionary on the global queue once.
static void queueDictionary(RefDictionary *dict)
{
	if (dict->hasQueuedCopy)
		return;
	writeLockU32(&dictsWithQueuedCopyLock, 0);
	if (!dict->hasQueuedCopy) {
		dict->hasQueuedCopy = true;
		eaPush(&sDictsWithQueuedCopy, dict);
	}
	writeUnlockU32(&dictsWithQueuedCopyLock);
}

static ReferentPrevious *findPrevious(RefDictionary *dict, const void *key)
{
	void *rp = NULL;
	if (dict->refPreviousTable && stashFindPointer(dict->refPreviousTable, key, &rp))
		return (ReferentPrevious *)rp;
	return NULL;
}

// Drops the record of that key: out of the table and the copy queue, its
// stored copy destroyed.
static void dropPrevious(RefDictionary *dict, const void *key)
{
	void *removed = NULL;
	if (!dict->refPreviousTable || !stashRemovePointer(dict->refPreviousTable, key, &removed))
		return;
	ReferentPrevious *rp = (ReferentPrevious *)removed;
	writeLockU32(&dict->queueLock, 0);
	int at = eaFind(&dict->previousQueuedForCopy, rp);
	if (rp->flags & REFERENTPREVIOUS_QUEUED_FOR_COPY) {
		if (at < 0)
			assertmsg(0, "ReferentPrevious missing from previousQueuedForCopy");
	} else if (at >= 0)
		assertmsg(0, "ReferentPrevious unexpectedly in previousQueuedForCopy");
	if (at >= 0)
		dict->previousQueuedForCopy[at] = NULL;
	writeUnlockU32(&dict->queueLock);
	destroyStoredCopy(dict, rp);
	memTrackFree(rp, MEMTRACK_BLOCK_ORDINARY);
}

void RefSystem_QueueCopyToPrevious(DictionaryHandleOrName x, const char *name)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	if (!dict || !name || !dict->bUsesStringsAsReferenceData)
		return;
	if (dict->bReferentsLocked) {
		assertmsgf(0, "A dictionary can not both be referent locked and support previousReferents... being tried for %s",
			dict->pName);
		return;
	}
	ReferentPrevious *rp = findPrevious(dict, name);
	if (rp) {
		if (rp->flags & REFERENTPREVIOUS_QUEUED_FOR_COPY)
			return;
		writeLockU32(&dict->queueLock, 0);
		rp->flags |= REFERENTPREVIOUS_QUEUED_FOR_COPY;
		queueDictionary(dict);
		eaPush(&dict->previousQueuedForCopy, rp);
		writeUnlockU32(&dict->queueLock);
		return;
	}
	ReferentInfoStruct *info = findInfo(dict, name);
	if (!info || info->bQueuedForPrevious)
		return;
	writeLockU32(&dict->queueLock, 0);
	info->bQueuedForPrevious = 1;
	queueDictionary(dict);
	eaPush(&dict->queuedInfos, info);
	writeUnlockU32(&dict->queueLock);
}

void RefSystem_CopyQueuedToPrevious(void)
{
	RefLock lock;
	PERFINFO_AUTO_START_FUNC();
	HK_CHECK(!dictsWithQueuedCopyLock, "!dictsWithQueuedCopyLock", NULL);
	for (int i = 0; i < eaSize(&sDictsWithQueuedCopy); i++) {
		RefDictionary *d = sDictsWithQueuedCopy[i];
		HK_CHECK(d->hasQueuedCopy, "d->hasQueuedCopy", NULL);
		d->hasQueuedCopy = false;
		for (int j = 0; j < eaSize(&d->queuedInfos); j++) {
			ReferentInfoStruct *info = d->queuedInfos[j];
			if (!info)
				continue;
			info->bQueuedForPrevious = 0;
			if (!d->refPreviousTable)
				d->refPreviousTable =
					stashTableCreateWithStringKeys(1024, d->bCaseSensitive ? StashCaseSensitive : StashDefault);
			ReferentPrevious *rp = (ReferentPrevious *)memTrackCalloc(1, sizeof(ReferentPrevious),
				MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			rp->pReferent = info->pReferent;
			rp->iVersion = 1;
			if (!stashAddPointer(d->refPreviousTable, infoKey(info), rp, false)) {
				assertmsg(0, "stashAddPointer(pDictionary->refPreviousTable, pRefData, pReferentPrevious, false)");
				memTrackFree(rp, MEMTRACK_BLOCK_ORDINARY);
			}
		}
		for (int j = 0; j < eaSize(&d->previousQueuedForCopy); j++) {
			ReferentPrevious *rp = d->previousQueuedForCopy[j];
			if (!rp)
				continue;
			HK_CHECK(rp->flags & REFERENTPREVIOUS_QUEUED_FOR_COPY, "rp->isQueuedForCopy", NULL);
			rp->flags &= ~(uint32_t)REFERENTPREVIOUS_QUEUED_FOR_COPY;
			if (rp->pStructCopy) {
				destroyStoredCopy(d, rp);
				rp->iVersion++;
			}
		}
		eaClear(&d->queuedInfos);
		eaClear(&d->previousQueuedForCopy);
	}
	eaClear(&sDictsWithQueuedCopy);
	PERFINFO_AUTO_STOP_FUNC();
}

ReferentPrevious *RefSystem_FindPreviousReferent(DictionaryHandleOrName x, const char *name)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	if (!dict || !name || !dict->bUsesStringsAsReferenceData)
		return NULL;
	return findPrevious(dict, name);
}

void RefSystem_ClearPreviousReferent(DictionaryHandleOrName x, const char *name)
{
	RefLock lock;
	RefDictionary *dict = dictOf(x);
	if (!dict || !name || !dict->bUsesStringsAsReferenceData)
		return;
	dropPrevious(dict, name);
}

// ---- integrity ----------------------------------------------------------------------------

static bool handleHoldsReferent(const ReferentInfoStruct *info, const RefHandle *h)
{
	return *h == (info->pReferent ? info->pReferent : REFSYSTEM_ABSENT);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_COMMENT("Checks the reference system for any invalid data\n")
	ACMD_EXTERN_C;
void RefSystem_CheckIntegrity(void)
{
	RefLock lock;
	PERFINFO_AUTO_START_FUNC();
	for (int i = 0; i < giNumReferenceDictionaries; i++) {
		RefDictionary *dict = &sDictionaries[i];
		bool zone = PERFINFO_ENABLED_;
		if (zone)
			autoTimerStart(dict->pName, &dict->timerSite);
		StashTableIterator it;
		StashElement e;
		stashGetIterator(dict->refDataTable, &it);
		while (stashGetNextElement(&it, &e)) {
			ReferentInfoStruct *info = (ReferentInfoStruct *)stashElementGetPointer(e);
			HK_DEVCHECK(findInfo(dict, infoKey(info)) == info,
				"RefSystem_FindRefInfoFromRefData(pDictionary, pRefData, &pRefInfo)", NULL);
			if (info->pReferent)
				HK_CHECK(infoOfReferent(info->pReferent) == info,
					"stashAddressFindPointer(gReferentTable, pReferentInfo->pReferent, &pOtherInfo) && pOtherInfo == "
					"pReferentInfo",
					NULL);
			if (lockedWithReferent(info))
				continue;
			ESet set = info->setHandles;
			for (uint32_t k = 0; set && k < set->uiMaxSize; k++) {
				RefHandle *h = (RefHandle *)eSetGetValueAtIndex(&info->setHandles, k);
				if (!h)
					continue;
				HK_CHECK(handleHoldsReferent(info, h),
					"*pHandle == (pReferentInfo->pReferent ? pReferentInfo->pReferent : REFERENT_NOT_PRESENT)", NULL);
				HK_CHECK(infoOfHandle(h) == info,
					"stashAddressFindPointer(gNormalHandleTable, pHandle, &pOtherInfo) && pOtherInfo == pReferentInfo",
					NULL);
			}
		}
		if (zone)
			autoTimerStop();
	}
	if (gReferentTable) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(gReferentTable, &it);
		while (stashGetNextElement(&it, &e)) {
			ReferentInfoStruct *info = (ReferentInfoStruct *)stashElementGetPointer(e);
			void *key = stashElementGetAddressKey(e);
			if (key != info->pReferent)
				assertmsgf(0, "Key mismatch in referent table: %p and %p", key, info->pReferent);
		}
	}
	if (gNormalHandleTable) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(gNormalHandleTable, &it);
		while (stashGetNextElement(&it, &e)) {
			ReferentInfoStruct *info = (ReferentInfoStruct *)stashElementGetPointer(e);
			if (!lockedWithReferent(info))
				HK_CHECK(eSetFind(&info->setHandles, stashElementGetAddressKey(e)),
					"eSetFind(&pReferentInfo->setHandles, pHandle)", NULL);
		}
	}
	PERFINFO_AUTO_STOP_FUNC();
}

void *RefSystem_CheckHandleIntegrity(const RefHandle *handle)
{
	if (!handle)
		return NULL;
	RefLock lock;
	ReferentInfoStruct *info = infoOfHandle(handle);
	if (!info) {
		if (*handle)
			assertmsg(0, "Handle not in any handle stash table");
		return NULL;
	}
	RefDictionary *dict = info->pDictionary;
	HK_CHECK(handleHoldsReferent(info, handle),
		"*pHandle == (pReferentInfo->pReferent ? pReferentInfo->pReferent : REFERENT_NOT_PRESENT)", NULL);
	if (dict->pReferentFromRefDataCB && dict->pReferentFromRefDataCB(info->pOpaqueRefData) != info->pReferent)
		assertmsgf(0, "Nonmatching referents for handle %s\n", info->pStringRefData ? info->pStringRefData : "");
	if (!lockedWithReferent(info))
		HK_CHECK(eSetFind(&info->setHandles, handle), "eSetFind(&pReferentInfo->setHandles, pHandle)", NULL);
	return info->pReferent;
}

// ---- statistics and the overview page -------------------------------------------------------

static int handleCountOfDictionary(RefDictionary *dict)
{
	int n = 0;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(dict->refDataTable, &it);
	while (stashGetNextElement(&it, &e))
		n += (int)eSetGetCount(&((ReferentInfoStruct *)stashElementGetPointer(e))->setHandles);
	return n;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_EXTERN_C;
const char *DumpRefSystemStashTableStats(void)
{
	RefLock lock;
	static char *text;
	estrClear(&text);
	estrConcatf(&text, "For each table, count elements, max size\r\n");
	estrConcatf(&text, "NormalHandles: %u %u\r\n", stashGetCount(gNormalHandleTable), stashGetMaxSize(gNormalHandleTable));
	estrConcatf(&text, "Referents: %u %u\r\n", stashGetCount(gReferentTable), stashGetMaxSize(gReferentTable));
	for (int i = 0; i < giNumReferenceDictionaries; i++) {
		RefDictionary *dict = &sDictionaries[i];
		estrConcatf(&text, "%s: %u %u\r\n", dict->pName, stashGetCount(dict->refDataTable),
			stashGetMaxSize(dict->refDataTable));
		estrConcatf(&text, "%s: %d handles\n", dict->pName, handleCountOfDictionary(dict));
	}
	printf_timed("%s", text);
	return text;
}

static void fillTableOverview(StashTableOverview *o, cStashTable table)
{
	o->NumEntries = (int)stashGetCount(table);
	o->Size = (int)stashGetMaxSize(table);
	o->Wasted = o->Size - o->NumEntries;
}

RefSystemOverview *RefSystem_BuildOverview(void)
{
	RefLock lock;
	static RefSystemOverview overview;
	for (int i = 0; i < eaSize(&overview.Dictionaries); i++)
		memTrackFree(overview.Dictionaries[i], MEMTRACK_BLOCK_ORDINARY);
	eaClear(&overview.Dictionaries);
	StashTableOverview t;
	fillTableOverview(&t, gNormalHandleTable);
	overview.handleTableNumEntries = t.NumEntries;
	overview.handleTableSize = t.Size;
	overview.handleTableWasted = t.Wasted;
	fillTableOverview(&t, gReferentTable);
	overview.referentTableNumEntries = t.NumEntries;
	overview.referentTableSize = t.Size;
	overview.referentTableWasted = t.Wasted;
	for (int i = 0; i < giNumReferenceDictionaries; i++) {
		RefDictionary *dict = &sDictionaries[i];
		RefSystemDictionaryOverview *d = (RefSystemDictionaryOverview *)memTrackCalloc(1,
			sizeof(RefSystemDictionaryOverview), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		d->Name = (char *)dict->pName;
		fillTableOverview(&t, dict->refDataTable);
		d->refDataNumEntries = t.NumEntries;
		d->refDataSize = t.Size;
		d->refDataWasted = t.Wasted;
		fillTableOverview(&t, dict->refPreviousTable);
		d->refPreviousNumEntries = t.NumEntries;
		d->refPreviousSize = t.Size;
		d->refPreviousWasted = t.Wasted;
		eaPush(&overview.Dictionaries, d);
	}
	return &overview;
}

// The ".refSystem" page: the overview, a process-wide struct rebuilt per
// request and handed out through its field table.
static bool refSystemXPathCB(const char *, UrlArgumentList *, int, StructInfoForHttpXpath *record, GetHttpFlags)
{
	record->pLocalStruct = RefSystem_BuildOverview();
	record->pLocalTPI = parse_RefSystemOverview;
	record->IsRootStruct = 1;
	return true;
}

void RefSystemRegisterDomain(void) { RegisterCustomXPathDomain(".refSystem", refSystemXPathCB, nullptr); }

void RefSystem_SetDeferredRunner(RefSystemDeferredRunner runner) { sDeferredRunner = runner; }
RefSystemDeferredRunner RefSystem_GetDeferredRunner(void) { return sDeferredRunner; }

uint32_t RefSystem_GetReferentChangeCount(void)
{
	return __atomic_load_n(&sReferentChanges, __ATOMIC_RELAXED);
}
