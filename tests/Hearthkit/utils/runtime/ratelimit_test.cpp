// Rate limits on a controlled clock: charging, capping, draining, blocking
// and its end, the alerts and their levels, resets, shared buckets, the
// blocked list, configuration installs and the configuration file.
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "alerts.h"
#include "earray.h"
#include "hashfunctions.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "ratelimit.h"
#include "ratelimit_h_ast.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"

namespace {

enum { ACT_LOGIN = 3, ACT_CHAT = 4, ACT_FREE = 5, ACT_REFUND = 6 };
StaticDefine kActivities[] = {
	{DEFINE_INT, 0}, {"Login", ACT_LOGIN}, {"Chat", ACT_CHAT}, {"Free", ACT_FREE}, {"Refund", ACT_REFUND},
	{DEFINE_END, 0}};

uint32_t sNow = 1000000;
uint32_t clockNow() { return sNow; }

struct Alerts {
	std::vector<std::string> keys, texts;
	std::vector<int> levels;
	Alerts() { alertsSetTestHook(hook, this); }
	~Alerts() { alertsSetTestHook(nullptr, nullptr); }
	static void hook(const char *key, int level, int, const char *text, void *self)
	{
		Alerts *a = (Alerts *)self;
		a->keys.push_back(key);
		a->texts.push_back(text);
		a->levels.push_back(level);
	}
	int count(const std::string &key) const
	{
		int n = 0;
		for (const std::string &k : keys)
			n += k == key;
		return n;
	}
};

struct Clock {
	Clock() { RLSetClock(clockNow); }
	~Clock() { RLSetClock(nullptr); }
};

// A configuration of tiers given as
// {alert, block, max, interval, perInterval, buckets, level, costs "Name=c,..."}.
struct TierSpec {
	uint32_t alert, block, max, interval, per, buckets;
	int level;
	const char *costs;
};

RateLimitConfig *config(std::initializer_list<TierSpec> tiers, bool enabled = true)
{
	RateLimitConfig *c = (RateLimitConfig *)StructCreate(parse_RateLimitConfig);
	c->Enabled = enabled;
	for (const TierSpec &s : tiers) {
		RateLimitTier *t = (RateLimitTier *)StructCreate(parse_RateLimitTier);
		t->AlertTokenThreshold = s.alert;
		t->BlockTokenThreshold = s.block;
		t->MaximumTokens = s.max;
		t->TokenExpirationInterval = s.interval;
		t->TokensExpiredPerInterval = s.per;
		t->MaximumNumberOfBuckets = s.buckets;
		t->AlertLevel = s.level;
		std::string costs = s.costs;
		size_t at = 0;
		while (at < costs.size()) {
			size_t comma = costs.find(',', at);
			std::string item = costs.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
			size_t eq = item.find('=');
			RateLimitCost *cost = (RateLimitCost *)StructCreate(parse_RateLimitCost);
			cost->szActivityType = StructAllocString(item.substr(0, eq).c_str());
			cost->Cost = atoi(item.c_str() + eq + 1);
			eaPush(&t->TokenCost, cost);
			at = comma == std::string::npos ? costs.size() : comma + 1;
		}
		eaPush(&c->Tier, t);
	}
	return c;
}

RateLimit *install(std::initializer_list<TierSpec> tiers, bool enabled = true)
{
	RateLimitConfig *c = config(tiers, enabled);
	RateLimit *rl = nullptr;
	EXPECT_TRUE(RLSetConfig(&rl, c, "Test", kActivities));
	StructDestroy(parse_RateLimitConfig, c);
	return rl;
}

std::set<std::string> blocked(RateLimit *rl)
{
	std::set<std::string> out;
	RateLimitBlockedIterator *it = RLBlockedIteratorCreate(rl);
	while (const char *s = RLBlockedIteratorNext(it))
		out.insert(s);
	RLBlockedIteratorDestroy(it);
	return out;
}

} // namespace

TEST(RateLimit, ChecksChargeCapAndBlock)
{
	Clock clock;
	Alerts alerts;
	RateLimit *rl = install({{6, 10, 20, 60, 1, 0, RATELIMITALERT_WARNING, "Login=3,Refund=-5"}});
	// Within one drain step: 3, 6 (warned), 9, 12 (blocked) ...
	struct Step {
		int activity;
		bool allowed;
		uint32_t tokens;
	} steps[] = {
		{ACT_LOGIN, true, 3},
		{ACT_LOGIN, true, 6},
		{ACT_LOGIN, true, 9},
		{ACT_LOGIN, false, 12},
		{ACT_LOGIN, false, 15},
		{ACT_LOGIN, false, 18},
		{ACT_LOGIN, false, 20}, // capped at MaximumTokens
		{ACT_LOGIN, false, 20},
		{ACT_FREE, false, 20},  // not listed: costs 0, refused while blocked, charges nothing
		{ACT_REFUND, false, 15},
		{ACT_REFUND, false, 10}, // still at the threshold
		{ACT_REFUND, true, 5},
		{ACT_LOGIN, true, 8}, // below the warning threshold and back: warned again
	};
	int i = 0;
	for (const Step &s : steps) {
		bool got = RLCheck(rl, "alice", s.activity);
		const RateLimitBucket *b = RLFindBucket(rl, 0, "alice");
		ASSERT_NE(b, nullptr);
		EXPECT_EQ(got, s.allowed) << "step " << i;
		EXPECT_EQ(b->uTokens, s.tokens) << "step " << i;
		i++;
	}
	EXPECT_EQ(alerts.count("Test_WARNING_THRESHOLD"), 2);
	EXPECT_EQ(alerts.count("Test_BLOCKED"), 1);
	ASSERT_FALSE(alerts.texts.empty());
	EXPECT_EQ(alerts.levels[0], ALERTLEVEL_WARNING);
	EXPECT_EQ(alerts.texts[0], "String:alice, Tokens:6, Key:" + std::to_string(RLBucketKey(rl, 0, "alice")));
	// A negative cost never takes the bucket below 0.
	for (int n = 0; n < 5; n++)
		RLCheck(rl, "bob", ACT_REFUND);
	EXPECT_EQ(RLFindBucket(rl, 0, "bob")->uTokens, 0u);
	EXPECT_TRUE(RLCheck(rl, "bob", ACT_LOGIN));
	RLDestroy(&rl);
	EXPECT_EQ(rl, nullptr);
}

TEST(RateLimit, DrainStepsAndBlockEnd)
{
	Clock clock;
	Alerts alerts;
	// Interval 10 s, 1 token a step: 5 tokens at T hold 3 at T + 25, the
	// bucket's time advanced by whole steps to T + 20.
	RateLimit *rl = install({{100, 100, 100, 10, 1, 0, RATELIMITALERT_NONE, "Login=5"}});
	sNow = 2000000;
	RLCheck(rl, "carol", ACT_LOGIN);
	sNow += 25;
	const RateLimitBucket *b = RLFindBucket(rl, 0, "carol");
	EXPECT_EQ(b->uTokens, 3u);
	EXPECT_EQ(b->uLastTimeSS2000, 2000020u);
	sNow += 1000;
	EXPECT_EQ(RLFindBucket(rl, 0, "carol")->uTokens, 0u);
	RLDestroy(&rl);

	// Block end: threshold + 2 tokens, 60 s a token: three more steps.
	rl = install({{0, 10, 50, 60, 1, 0, RATELIMITALERT_CRITICAL, "Login=12"},
		{0, 100, 100, 1, 1, 0, RATELIMITALERT_CRITICAL, "Login=1"}});
	sNow = 3000000;
	EXPECT_EQ(RLBlockedUntil(rl, "dave"), 0u);
	EXPECT_FALSE(RLCheck(rl, "dave", ACT_LOGIN));
	EXPECT_EQ(RLBlockedUntil(rl, "dave"), 3000000u + 180u);
	EXPECT_EQ(blocked(rl), std::set<std::string>{"dave"});
	// Drained below the threshold by time: allowed again, off the list.
	sNow += 179;
	EXPECT_EQ(blocked(rl), std::set<std::string>{"dave"});
	EXPECT_EQ(RLBlockedUntil(rl, "dave"), 3000180u);
	sNow += 1;
	EXPECT_EQ(RLBlockedUntil(rl, "dave"), 0u);
	EXPECT_TRUE(blocked(rl).empty());
	// The second tier never blocked; the first raised BLOCKED at critical level.
	EXPECT_EQ(alerts.count("Test_BLOCKED"), 1);
	EXPECT_EQ(alerts.levels.back(), ALERTLEVEL_CRITICAL);
	RLDestroy(&rl);
}

TEST(RateLimit, TiersAllChargeAndResetsEmptyThem)
{
	Clock clock;
	Alerts alerts;
	RateLimit *rl = install({{0, 2, 10, 60, 1, 0, RATELIMITALERT_NONE, "Login=2"},
		{0, 100, 100, 60, 1, 0, RATELIMITALERT_NONE, "Login=7,Chat=1"}});
	EXPECT_FALSE(RLCheck(rl, "erin", ACT_LOGIN)); // the first tier refuses ...
	EXPECT_EQ(RLFindBucket(rl, 1, "erin")->uTokens, 7u); // ... and the second still charges
	EXPECT_FALSE(RLCheck(rl, "erin", ACT_CHAT)); // costs 0 in the blocking tier
	EXPECT_EQ(RLFindBucket(rl, 0, "erin")->uTokens, 2u);
	EXPECT_TRUE(alerts.keys.empty()); // level NONE raises nothing
	EXPECT_EQ(blocked(rl), std::set<std::string>{"erin"});
	EXPECT_TRUE(RLReset(rl, "erin"));
	EXPECT_TRUE(blocked(rl).empty());
	EXPECT_EQ(RLFindBucket(rl, 0, "erin")->uTokens, 0u);
	EXPECT_FALSE(RLReset(rl, "nobody"));
	EXPECT_TRUE(RLCheck(rl, "erin", ACT_CHAT));
	RLDestroy(&rl);
}

TEST(RateLimit, BucketKeysAndSharing)
{
	Clock clock;
	Alerts alerts;
	// One bucket for every caller: texts that hash alike share tokens.
	RateLimit *rl = install({{0, 5, 10, 60, 1, 1, RATELIMITALERT_NONE, "Login=3"},
		{0, 5, 10, 60, 1, 0, RATELIMITALERT_NONE, "Login=1"}});
	EXPECT_EQ(RLBucketKey(rl, 0, "frank"), 1u);
	EXPECT_EQ(RLBucketKey(rl, 0, "grace"), 1u);
	EXPECT_EQ(RLBucketKey(rl, 1, "frank"), MurmurHash2("frank", 5, 0xfaceface) + 1);
	EXPECT_TRUE(RLCheck(rl, "frank", ACT_LOGIN));
	EXPECT_FALSE(RLCheck(rl, "grace", ACT_LOGIN)); // 6 tokens in the shared bucket
	EXPECT_EQ(RLFindBucket(rl, 1, "grace")->uTokens, 1u);
	RLDestroy(&rl);
}

TEST(RateLimit, DisabledMissingAndBadInput)
{
	Clock clock;
	Alerts alerts;
	RateLimit *rl = install({{0, 1, 10, 60, 1, 0, RATELIMITALERT_CRITICAL, "Login=5,Unknown=3"}}, false);
	EXPECT_EQ(alerts.count("Test_CONFIG_ERROR"), 1);
	ASSERT_FALSE(alerts.texts.empty());
	EXPECT_EQ(alerts.texts[0], "Unknown activity type in configuration: Unknown");
	for (int n = 0; n < 3; n++)
		EXPECT_TRUE(RLCheck(rl, "henry", ACT_LOGIN));
	EXPECT_EQ(RLFindBucket(rl, 0, "henry"), nullptr);
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(RLCheck(rl, nullptr, ACT_LOGIN));
		EXPECT_FALSE(RLCheck(nullptr, "x", ACT_LOGIN));
		RateLimit *none = nullptr;
		EXPECT_FALSE(RLSetConfig(&none, nullptr, "x", kActivities));
		EXPECT_EQ(none, nullptr);
		EXPECT_EQ(RLBlockedIteratorNext(nullptr), nullptr);
		for (const char *what : {"szString", "pRateLimit", "pRateLimitConfig", "pIter"})
			EXPECT_GE(rec.contains(what), 1) << what;
	}
	RLDestroy(&rl);
	// A tier that cannot drain keeps its tokens and blocks for good.
	rl = install({{0, 2, 10, 0, 1, 0, RATELIMITALERT_NONE, "Login=2"}});
	EXPECT_FALSE(RLCheck(rl, "ivan", ACT_LOGIN));
	sNow += 100000;
	EXPECT_EQ(RLFindBucket(rl, 0, "ivan")->uTokens, 2u);
	EXPECT_EQ(RLBlockedUntil(rl, "ivan"), 0xFFFFFFFFu);
	RLDestroy(&rl);
}

TEST(RateLimit, InstallsResetAndTheFileIsRead)
{
	Clock clock;
	Alerts alerts;
	RateLimit *rl = install({{0, 3, 10, 60, 1, 0, RATELIMITALERT_NONE, "Login=3"}});
	RateLimit *same = rl;
	EXPECT_FALSE(RLCheck(rl, "jack", ACT_LOGIN));
	std::string dir = hkTestFolder("ratelimit");
	std::string file = dir + "limits.txt";
	ASSERT_TRUE(hkWriteBytes(file, "Tier\n{\n\tBlockTokenThreshold 4\n\tMaximumTokens 9\n\tSecondsPerToken 30\n"
								   "\tTokensPerSecond 2\n\tAlertLevel NONE\n\tTokenCost Login 2\n\tTokenCost Chat 1\n}\n"
								   "Tier\n{\n\tBlockTokenThreshold 1\n\tMaximumTokens 1\n\tTokenCost Chat 1\n}\n"));
	gPrinted.clear();
	printfSetHook(capturePrint);
	RateLimitConfig *def = config({{0, 1, 1, 1, 1, 0, RATELIMITALERT_NONE, ""}});
	EXPECT_TRUE(RLAutoLoadConfigFromFile(&rl, file.c_str(), def, "Test", kActivities));
	printfSetHook(nullptr);
	StructDestroy(parse_RateLimitConfig, def);
	EXPECT_EQ(rl, same); // the object keeps its identity
	EXPECT_EQ(gPrinted, "Rate limit config loaded: " + file + "\n");
	// Every bucket and the blocked list are gone.
	EXPECT_EQ(RLFindBucket(rl, 0, "jack"), nullptr);
	EXPECT_TRUE(blocked(rl).empty());
	EXPECT_TRUE(RLCheck(rl, "jack", ACT_LOGIN));
	EXPECT_FALSE(RLCheck(rl, "jack", ACT_LOGIN)); // 4 tokens
	sNow += 30; // one step of 2 tokens
	EXPECT_EQ(RLFindBucket(rl, 0, "jack")->uTokens, 2u);
	EXPECT_TRUE(blocked(rl).empty());
	EXPECT_FALSE(RLCheck(rl, "kim", ACT_CHAT)); // the second tier blocks at once
	// A file that does not exist changes nothing.
	rl_ConfigFileUpdate((dir + "missing.txt").c_str(), rl);
	EXPECT_NE(RLFindBucket(rl, 0, "jack"), nullptr);
	RLDestroy(&rl);
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}
