// Rate limits: how often a caller (any text that names who acts) may perform
// activities of several types. A configuration of tiers gives each activity
// type a token cost; per tier and caller a bucket fills with each activity
// and drains with time. A bucket at a tier's block threshold refuses the
// caller until enough tokens have drained; crossing the warning or the block
// threshold raises an alert. A watched configuration file is installed
// again whenever it changes.
//
// One thread at a time uses a RateLimit (its file-change callback included).
#pragma once

#include <stdint.h>

#include "autorun.h"

typedef struct StaticDefine StaticDefine;

#ifdef __cplusplus
extern "C" {
#endif

// The levels of a tier's alerts (the values of the alert levels).
typedef enum RateLimitAlertLevel {
	RATELIMITALERT_NONE = 0 AEN_NAME(NONE),
	RATELIMITALERT_WARNING = 1 AEN_NAME(WARNING),
	RATELIMITALERT_CRITICAL = 2 AEN_NAME(CRITICAL),
} RateLimitAlertLevel;
AUTO_ENUM;

// The cost of one activity type in a tier, written on one line:
// "TokenCost <activity type> <cost>".
typedef struct RateLimitCost {
	char *szActivityType; AST(STRUCTPARAM)
	int Cost; AST(STRUCTPARAM)
} RateLimitCost;
AUTO_STRUCT;

typedef struct RateLimitTier {
	uint32_t AlertTokenThreshold;
	uint32_t BlockTokenThreshold;
	uint32_t MaximumTokens;
	uint32_t TokenExpirationInterval; AST(NAME(TokenExpirationInterval, SecondsPerToken) DEFAULT(1))
	uint32_t TokensExpiredPerInterval; AST(NAME(TokensExpiredPerInterval, TokensPerSecond) DEFAULT(1))
	uint32_t MaximumNumberOfBuckets;
	int AlertLevel; AST(STATICDEFINELIST(RateLimitAlertLevelEnum) DEFAULT(2))
	RateLimitCost **TokenCost;
} RateLimitTier;
AUTO_STRUCT;

typedef struct RateLimitConfig {
	uint8_t Enabled; AST(DEFAULT(1))
	RateLimitTier **Tier;
} RateLimitConfig;
AUTO_STRUCT;

typedef struct RateLimitBucket {
	uint32_t uLastTimeSS2000;
	uint32_t uTokens;
} RateLimitBucket;
AUTO_STRUCT;

typedef struct RateLimit RateLimit;
typedef struct RateLimitBlockedIterator RateLimitBlockedIterator;

// Creates the object when *ppRateLimit is empty, installs a copy of the
// configuration and empties every bucket and the blocked list. False (with
// an error report) for a missing handle or configuration.
bool RLSetConfig(RateLimit **ppRateLimit, const RateLimitConfig *pRateLimitConfig, const char *name,
	const StaticDefine *activityTypes);
// RLSetConfig with the default, then the file is watched: each change
// installs the file's configuration (and once at once).
bool RLAutoLoadConfigFromFile(RateLimit **ppRateLimit, const char *fileName, const RateLimitConfig *defaultConfig,
	const char *name, const StaticDefine *activityTypes);
// Installs the file's configuration when the file exists (prints "Rate
// limit config loaded: %s\n"); the folder cache calls it on a change.
void rl_ConfigFileUpdate(const char *fileName, RateLimit *pRateLimit);

// True when the caller may perform the activity; charges its cost in every
// tier.
bool RLCheck(RateLimit *pRateLimit, const char *szString, int activityType);
// Seconds since 2000 until which the caller stays blocked; 0 when not.
uint32_t RLBlockedUntil(RateLimit *pRateLimit, const char *szString);
// Empties the caller's bucket in every tier; true when any tier had one.
bool RLReset(RateLimit *pRateLimit, const char *szString);

RateLimitBlockedIterator *RLBlockedIteratorCreate(RateLimit *pRateLimit);
// The next blocked caller text, or null at the end.
const char *RLBlockedIteratorNext(RateLimitBlockedIterator *pIter);
void RLBlockedIteratorDestroy(RateLimitBlockedIterator *pIter);

void RLDestroy(RateLimit **ppRateLimit);

// The bucket key of a caller in tier (0-based), and the bucket itself (after
// its drain step; null when there is none), for inspection.
uint32_t RLBucketKey(RateLimit *pRateLimit, int tier, const char *szString);
const RateLimitBucket *RLFindBucket(RateLimit *pRateLimit, int tier, const char *szString);

// Test hook: the clock in seconds since 2000 (null: timeSecondsSince2000).
void RLSetClock(uint32_t (*clock)(void));

#ifdef __cplusplus
}
#endif
