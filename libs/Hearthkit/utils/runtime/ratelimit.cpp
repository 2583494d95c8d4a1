// Rate limits: per tier a table from bucket key to bucket, the blocked list
// and the cost table of tiers by activity types.
#include "ratelimit.h"

#include <string.h>

#include "FolderCache.h"
#include "alerts.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "hashfunctions.h"
#include "memtrack.h"
#include "stashtable.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparserload.h"
#include "timing.h"

#include "ratelimit_h_ast.h"

// Charges callers for activities and refuses those whose tokens reach a tier's block threshold.
// RLSetConfig copies the configuration, rebuilds an empty bucket table per tier and flattens the
// token costs into one array. RLCheck then goes through the tiers: RLBucketKey turns the text into
// a key, findBucket fetches the bucket and drains it for the time passed, and the cost is added.
// No timer runs; a bucket is brought up to date when it is looked up. The blocked table counts,
// per text, the tiers that block it.
struct RateLimit {
	RateLimitConfig *config;
	StashTable *buckets; // per tier: bucket key -> RateLimitBucket
	int tierCount;
	StashTable blocked;  // caller text (own copy) -> tiers blocking it
	int32_t *costs;      // tiers x activity types
	int activityCount;
	int activityMin;
	char *name;
	const StaticDefine *activityTypes;
	struct RateLimitWatch *watch; // the watched file, or null
};

// A file-change registration lives for the process: it outlives the object
// it was made for, which RLDestroy detaches.
typedef struct RateLimitWatch {
	RateLimit *rl;
	char *fileName;
} RateLimitWatch;

struct RateLimitBlockedIterator {
	StashTableIterator it;
};

static uint32_t (*sClock)(void);

void RLSetClock(uint32_t (*clock)(void)) { sClock = clock; }

static uint32_t now(void) { return sClock ? sClock() : timeSecondsSince2000(); }

static void freeBucket(void *bucket) { hkFree(bucket); }

// The alert key joins the limit's name and the alert, for example login_BLOCKED for a limit named
// login. A tier with level NONE raises nothing but still blocks.
static void raiseAlert(RateLimit *rl, const char *alert, int level, const char *text, uint32_t tokens, uint32_t key)
{
	if (level == RATELIMITALERT_NONE)
		return;
	char *alertKey = NULL;
	estrPrintf(&alertKey, "%s_%s", rl->name ? rl->name : "", alert);
	TriggerAlertf(alertKey, level, ALERTCATEGORY_NETOPS, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__,
		"String:%s, Tokens:%u, Key:%u", text, tokens, key);
	estrDestroy(&alertKey);
}

static StashTable newBucketTable(const RateLimitTier *tier)
{
	uint32_t size = tier->MaximumNumberOfBuckets * 2;
	return stashTableCreateInt(size < 8 ? 8 : size);
}

// An existing object is refitted in place, so pointers to it stay valid across a reload. The
// caller keeps ownership of the configuration passed in.
bool RLSetConfig(RateLimit **ppRateLimit, const RateLimitConfig *pRateLimitConfig, const char *name,
	const StaticDefine *activityTypes)
{
	if (!ppRateLimit) {
		Errorf(1, __FILE__, __LINE__, "ppRateLimit");
		return false;
	}
	if (!pRateLimitConfig) {
		Errorf(1, __FILE__, __LINE__, "pRateLimitConfig");
		return false;
	}
	int minValue = 0, maxValue = 0;
	StaticDefineGetMinMax(activityTypes, &minValue, &maxValue);
	int activityCount = maxValue - minValue + 1;
	if (!*ppRateLimit)
		*ppRateLimit = (RateLimit *)hkCalloc(1, sizeof(RateLimit));
	RateLimit *rl = *ppRateLimit;
	int oldTiers = rl->tierCount;
	if (!rl->name || !name || strcmp(rl->name, name)) {
		hkFree(rl->name);
		rl->name = name ? (char *)hkMemDup(strlen(name) + 1, name) : NULL;
	}
	rl->activityTypes = activityTypes;
	rl->activityMin = minValue;
	rl->activityCount = activityCount;
	// The new configuration is copied first: it may be the one installed.
	RateLimitConfig *copy = (RateLimitConfig *)StructClone(parse_RateLimitConfig, pRateLimitConfig);
	if (rl->config)
		StructDestroy(parse_RateLimitConfig, rl->config);
	rl->config = copy;
	int tiers = eaSize(&copy->Tier);
	for (int i = tiers; i < oldTiers; i++)
		stashTableDestroyEx(rl->buckets[i], NULL, freeBucket);
	rl->buckets = (StashTable *)hkRealloc(rl->buckets, sizeof(StashTable) * (tiers ? tiers : 1));
	for (int i = 0; i < tiers; i++) {
		// Slots from oldTiers upward are fresh from the realloc and hold no table to destroy.
		if (i < oldTiers)
			stashTableDestroyEx(rl->buckets[i], NULL, freeBucket);
		rl->buckets[i] = newBucketTable(copy->Tier[i]);
	}
	rl->tierCount = tiers;
	if (rl->blocked)
		stashTableClear(rl->blocked);
	else
		rl->blocked = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove | StashCaseSensitive);
	hkFree(rl->costs);
	rl->costs = (int32_t *)hkCalloc((size_t)(tiers ? tiers : 1) * (size_t)activityCount, sizeof(int32_t));
	for (int t = 0; t < tiers; t++) {
		RateLimitTier *tier = copy->Tier[t];
		for (int c = 0; c < eaSize(&tier->TokenCost); c++) {
			RateLimitCost *cost = tier->TokenCost[c];
			const char *typeName = cost->szActivityType ? cost->szActivityType : "";
			int value = StaticDefineIntGetInt(activityTypes, typeName);
			// -1 is the lookup's failure result but may also be a defined value; the reverse
			// lookup tells the two apart. An unknown name raises an alert and is skipped, and the
			// other costs still load.
			if (value == -1 && !StaticDefineIntRevLookup(activityTypes, -1)) {
				char *key = NULL;
				estrPrintf(&key, "%s_CONFIG_ERROR", rl->name ? rl->name : "");
				TriggerAlertf(key, ALERTLEVEL_CRITICAL, ALERTCATEGORY_NETOPS, 0, 0, 0, 0, 0, NULL, 0, __FILE__,
					__LINE__, "Unknown activity type in configuration: %s", typeName);
				estrDestroy(&key);
				continue;
			}
			// One row per tier, one column per activity: with values from -1 to 2, activity 2 in
			// tier 1 lands at 1 * 4 + (2 + 1) = 7. A type listed twice keeps its last cost.
			rl->costs[t * activityCount + (value - minValue)] = cost->Cost;
		}
	}
	return true;
}

void rl_ConfigFileUpdate(const char *fileName, RateLimit *pRateLimit)
{
	if (!pRateLimit) {
		Errorf(1, __FILE__, __LINE__, "pRateLimit");
		return;
	}
	if (!fileName || !fileExistsEx(fileName, 1))
		return;
	RateLimitConfig *config = (RateLimitConfig *)StructCreate(parse_RateLimitConfig);
	ParserReadTextFile(fileName, parse_RateLimitConfig, config, 0);
	// The name is copied again only when it differs, so it may be our own.
	RLSetConfig(&pRateLimit, config, pRateLimit->name, pRateLimit->activityTypes);
	StructDestroy(parse_RateLimitConfig, config);
	printf_timed("Rate limit config loaded: %s\n", fileName);
}

static void onFileChange(FolderCache *cache, FolderNode *node, int virtualLocation, const char *relpath, int when,
	void *userData)
{
	RateLimitWatch *watch = (RateLimitWatch *)userData;
	if (watch->rl)
		rl_ConfigFileUpdate(watch->fileName, watch->rl);
}

bool RLAutoLoadConfigFromFile(RateLimit **ppRateLimit, const char *fileName, const RateLimitConfig *defaultConfig,
	const char *name, const StaticDefine *activityTypes)
{
	if (!RLSetConfig(ppRateLimit, defaultConfig, name, activityTypes))
		return false;
	RateLimit *rl = *ppRateLimit;
	// The same file name keeps its registration, so repeated calls do not stack callbacks. For
	// another name the old watch is detached but not freed, because the folder cache still holds
	// its pointer.
	if (fileName && (!rl->watch || strcmp(rl->watch->fileName, fileName))) {
		if (rl->watch)
			rl->watch->rl = NULL;
		rl->watch = (RateLimitWatch *)hkCalloc(1, sizeof(RateLimitWatch));
		rl->watch->rl = rl;
		rl->watch->fileName = (char *)hkMemDup(strlen(fileName) + 1, fileName);
		FolderCacheSetCallbackEx(FOLDER_CACHE_CALLBACK_UPDATE, fileName, onFileChange, rl->watch);
	}
	rl_ConfigFileUpdate(fileName, rl);
	return true;
}

// With a bucket limit, keys run from 1 to that limit, so texts whose hashes leave the same
// remainder share one bucket and its tokens. With a limit of 100, a hash of 250 gives 50 + 1 = 51.
// A result of 0 means bad arguments.
uint32_t RLBucketKey(RateLimit *pRateLimit, int tier, const char *szString)
{
	if (!pRateLimit || !szString || tier < 0 || tier >= pRateLimit->tierCount)
		return 0;
	uint32_t key = MurmurHash2(szString, (uint32_t)strlen(szString), 0xfaceface);
	uint32_t limit = pRateLimit->config->Tier[tier]->MaximumNumberOfBuckets;
	if (limit)
		key %= limit;
	key += 1;
	// With no limit, a hash of 0xFFFFFFFF wraps to 0 after the increment; 1 is used so that 0
	// stays reserved.
	return key ? key : 1;
}

static void unblock(RateLimit *rl, const char *text)
{
	int count = 0;
	if (!stashFindIntFull(rl->blocked, text, &count))
		return;
	if (count - 1 < 1)
		stashRemoveInt(rl->blocked, text, NULL);
	else
		stashAddInt(rl->blocked, text, count - 1, true);
}

static void block(RateLimit *rl, const char *text)
{
	int count = 0;
	stashFindIntFull(rl->blocked, text, &count);
	stashAddInt(rl->blocked, text, count + 1, true);
}

// A tier with no interval or no tokens per interval never drains.
static bool drains(const RateLimitTier *tier)
{
	// Also guards the divisions: findBucket divides by the interval and RLBlockedUntil by the
	// tokens per interval.
	return tier->TokenExpirationInterval && tier->TokensExpiredPerInterval;
}

// The bucket of the text in the tier after its drain step, or null.
static RateLimitBucket *findBucket(RateLimit *rl, int t, const char *text, uint32_t key)
{
	RateLimitBucket *b = NULL;
	if (!stashIntFindPointerFull(rl->buckets[t], (int)key, (void **)&b))
		return NULL;
	const RateLimitTier *tier = rl->config->Tier[t];
	if (b->uTokens && drains(tier)) {
		uint32_t steps = (now() - b->uLastTimeSS2000) / tier->TokenExpirationInterval;
		if (steps) {
			bool wasBlocked = b->uTokens >= tier->BlockTokenThreshold;
			// Moves by whole intervals, not to the current time, so the remainder counts towards
			// the next step. With an interval of 10, a last time of 100 and a clock of 125, two
			// steps move it to 120 and 5 seconds carry over.
			b->uLastTimeSS2000 += steps * tier->TokenExpirationInterval;
			uint64_t drop = (uint64_t)steps * tier->TokensExpiredPerInterval;
			b->uTokens = drop >= b->uTokens ? 0 : b->uTokens - (uint32_t)drop;
			if (wasBlocked && b->uTokens < tier->BlockTokenThreshold)
				unblock(rl, text);
		}
	}
	return b;
}

// An inspection call with side effects: the drain is stored, and it may take the text off the
// blocked list.
const RateLimitBucket *RLFindBucket(RateLimit *pRateLimit, int tier, const char *szString)
{
	if (!pRateLimit || !szString || tier < 0 || tier >= pRateLimit->tierCount)
		return NULL;
	return findBucket(pRateLimit, tier, szString, RLBucketKey(pRateLimit, tier, szString));
}

// Each tier is charged even after an earlier one refused, and refused attempts cost tokens too, so
// a caller who keeps trying can stay blocked longer.
bool RLCheck(RateLimit *pRateLimit, const char *szString, int activityType)
{
	if (!pRateLimit) {
		Errorf(1, __FILE__, __LINE__, "pRateLimit");
		return false;
	}
	if (!szString) {
		Errorf(1, __FILE__, __LINE__, "szString");
		return false;
	}
	if (!pRateLimit->config->Enabled)
		return true;
	int index = activityType - pRateLimit->activityMin;
	bool allowed = true;
	for (int t = 0; t < pRateLimit->tierCount; t++) {
		const RateLimitTier *tier = pRateLimit->config->Tier[t];
		uint32_t key = RLBucketKey(pRateLimit, t, szString);
		RateLimitBucket *b = findBucket(pRateLimit, t, szString, key);
		int32_t cost = index >= 0 && index < pRateLimit->activityCount
			? pRateLimit->costs[t * pRateLimit->activityCount + index]
			: 0;
		if (!cost) {
			// A free activity adds no bucket, but is refused while the tier blocks.
			if (b && b->uTokens >= tier->BlockTokenThreshold)
				allowed = false;
			continue;
		}
		if (!b) {
			b = (RateLimitBucket *)hkCalloc(1, sizeof(RateLimitBucket));
			stashIntAddPointer(pRateLimit->buckets[t], (int)key, b, true);
		}
		uint32_t before = b->uTokens;
		// findBucket leaves the time of an empty bucket alone, so without this the idle time
		// before the charge would drain the new tokens at the next lookup.
		b->uLastTimeSS2000 = now();
		// Signed 64-bit, so a negative cost can give tokens back and a large one cannot wrap; the
		// result is clamped between 0 and MaximumTokens.
		int64_t sum = (int64_t)before + cost;
		if (sum < 0)
			sum = 0;
		if (sum > tier->MaximumTokens)
			sum = tier->MaximumTokens;
		b->uTokens = (uint32_t)sum;
		// Alerts on the crossing alone: with a threshold of 10, going from 8 to 11 alerts and from
		// 11 to 13 does not.
		if (b->uTokens >= tier->AlertTokenThreshold && before < tier->AlertTokenThreshold)
			raiseAlert(pRateLimit, "WARNING_THRESHOLD", tier->AlertLevel, szString, b->uTokens, key);
		if (b->uTokens >= tier->BlockTokenThreshold) {
			allowed = false;
			if (before < tier->BlockTokenThreshold) {
				block(pRateLimit, szString);
				raiseAlert(pRateLimit, "BLOCKED", tier->AlertLevel, szString, b->uTokens, key);
			}
		}
	}
	return allowed;
}

uint32_t RLBlockedUntil(RateLimit *pRateLimit, const char *szString)
{
	if (!pRateLimit) {
		Errorf(1, __FILE__, __LINE__, "pRateLimit");
		return 0;
	}
	if (!szString) {
		Errorf(1, __FILE__, __LINE__, "szString");
		return 0;
	}
	uint32_t latest = 0;
	for (int t = 0; t < pRateLimit->tierCount; t++) {
		const RateLimitTier *tier = pRateLimit->config->Tier[t];
		RateLimitBucket *b = findBucket(pRateLimit, t, szString, RLBucketKey(pRateLimit, t, szString));
		if (!b || b->uTokens < tier->BlockTokenThreshold)
			continue;
		// Time to fall one token below the threshold: with 12 tokens, a threshold of 10, 1 token
		// per interval and an interval of 5 seconds, (12 - 10 + 1) * 5 / 1 = 15 seconds after the
		// last update. A tier that never drains gives the largest value.
		uint32_t end = drains(tier) ? b->uLastTimeSS2000 + ((b->uTokens - tier->BlockTokenThreshold + 1) *
																	tier->TokenExpirationInterval) /
																	   tier->TokensExpiredPerInterval
									: 0xFFFFFFFFu;
		if (end > latest)
			latest = end;
	}
	return latest;
}

bool RLReset(RateLimit *pRateLimit, const char *szString)
{
	if (!pRateLimit) {
		Errorf(1, __FILE__, __LINE__, "pRateLimit");
		return false;
	}
	if (!szString) {
		Errorf(1, __FILE__, __LINE__, "szString");
		return false;
	}
	bool any = false;
	for (int t = 0; t < pRateLimit->tierCount; t++) {
		// Read without the drain step, as the stored tokens are what the blocked list was last
		// updated from.
		RateLimitBucket *b = NULL;
		if (!stashIntFindPointerFull(pRateLimit->buckets[t], (int)RLBucketKey(pRateLimit, t, szString), (void **)&b))
			continue;
		any = true;
		if (b->uTokens >= pRateLimit->config->Tier[t]->BlockTokenThreshold)
			unblock(pRateLimit, szString);
		b->uTokens = 0;
		b->uLastTimeSS2000 = now();
	}
	return any;
}

// Walks the live blocked table, not a snapshot. A text whose time has run out stays listed until a
// lookup drains its bucket. The caller frees the iterator with RLBlockedIteratorDestroy.
RateLimitBlockedIterator *RLBlockedIteratorCreate(RateLimit *pRateLimit)
{
	if (!pRateLimit) {
		Errorf(1, __FILE__, __LINE__, "pRateLimit");
		return NULL;
	}
	RateLimitBlockedIterator *iter = (RateLimitBlockedIterator *)hkCalloc(1, sizeof(RateLimitBlockedIterator));
	stashGetIterator(pRateLimit->blocked, &iter->it);
	return iter;
}

const char *RLBlockedIteratorNext(RateLimitBlockedIterator *pIter)
{
	if (!pIter) {
		Errorf(1, __FILE__, __LINE__, "pIter");
		return NULL;
	}
	StashElement e;
	if (!stashGetNextElement(&pIter->it, &e))
		return NULL;
	// The table's own copy of the key; it goes away when the text is unblocked, so copy it to keep
	// it.
	return stashElementGetStringKey(e);
}

void RLBlockedIteratorDestroy(RateLimitBlockedIterator *pIter) { hkFree(pIter); }

void RLDestroy(RateLimit **ppRateLimit)
{
	if (!ppRateLimit) {
		Errorf(1, __FILE__, __LINE__, "ppRateLimit");
		return;
	}
	RateLimit *rl = *ppRateLimit;
	if (!rl)
		return;
	// Without this the next file change would reach a freed object; the watch itself is left
	// allocated.
	if (rl->watch)
		rl->watch->rl = NULL;
	for (int t = 0; t < rl->tierCount; t++)
		stashTableDestroyEx(rl->buckets[t], NULL, freeBucket);
	hkFree(rl->buckets);
	stashTableDestroy(rl->blocked);
	hkFree(rl->costs);
	hkFree(rl->name);
	StructDestroy(parse_RateLimitConfig, rl->config);
	hkFree(rl);
	*ppRateLimit = NULL;
}
