// Account proxy key values: requirements in postfix form, scope tokens and
// scopes, key names and suspension keys, suspensions, ticket permissions by
// shard, the key-value cache and a record of the proxy vocabulary read from
// text under its field aliases.
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "accountproxy.h"
#include "accountproxy_h_ast.h"
#include "accountproxy_h_enums.h"
#include "accountvalidator_h_ast.h"
#include "alerts.h"
#include "earray.h"
#include "estring.h"
#include "hk_autoruns.h"
#include "memtrack.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserread.h"
#include "timing.h"

namespace {

AccountProxyKeyValueInfo *kv(const char *key, const char *value)
{
	AccountProxyKeyValueInfo *info = (AccountProxyKeyValueInfo *)StructCreate(parse_AccountProxyKeyValueInfo);
	info->Key = StructAllocString(key);
	info->Value = StructAllocString(value);
	return info;
}

struct KeyValues {
	AccountProxyKeyValueInfo **list = nullptr;
	KeyValues(std::initializer_list<std::pair<const char *, const char *>> items)
	{
		for (auto &i : items)
			eaPush(&list, kv(i.first, i.second));
	}
	~KeyValues()
	{
		for (int i = 0; i < eaSize(&list); i++)
			StructDestroy(parse_AccountProxyKeyValueInfo, list[i]);
		eaDestroy(&list);
	}
};

// Splits "a b c" into tokens.
struct Tokens {
	std::vector<std::string> words;
	const char **list = nullptr;
	explicit Tokens(const char *text)
	{
		std::string s = text;
		size_t at = 0;
		while (at < s.size()) {
			size_t sp = s.find(' ', at);
			words.push_back(s.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
			at = sp == std::string::npos ? s.size() : sp + 1;
		}
		for (std::string &w : words)
			eaPush(&list, w.c_str());
	}
	~Tokens() { eaDestroy(&list); }
};

} // namespace

TEST(AccountProxyRequirements, PostfixEvaluation)
{
	KeyValues values({{"Shop:Gold", "7"}, {"Gold", "3"}, {"flag", "abc"}, {"Clu:Rank", "2"}});
	struct Case {
		const char *tokens;
		const char *proxy;
		bool met;
		bool error;
	} cases[] = {
		{"$PROXY:Gold $ 5 >=", "Shop", true, false}, // Shop:Gold = 7
		{"$PROXY:Gold $ 5 >=", "", false, false},    // Gold = 3
		{"$PROXY:Silver $ 5 >=", "Shop", false, false}, // missing counts 0
		{"$PROXY:Gold $ 7 ==", "Shop", true, false},
		{"$P:Gold $ 7 ==", "Shop", true, false},     // an abbreviated token
		{"$:Gold $ 7 ==", "Shop", true, false},      // an empty token is PROXY
		{"$CLUSTER:Gold $ 7 ==", "Shop", true, false}, // no cluster: the proxy
		{"$NOPE:Gold $ 3 ==", "Shop", true, false},  // unknown token dropped
		{"1 +", "", false, true},
		{"3 3 -", "", false, false},
		{"00", "", true, false},
		{"abc ABC ==", "", true, false},
		{"flag $ ABC ==", "", true, false},   // a looked-up value compared as text
		{"$flag $ 0 ==", "", true, false},    // "$" without ":" is part of the name
		{"10 9 <", "", false, false},
		{"0 ~", "", true, false},
		{"-1 1 >", "", true, false}, // unsigned comparison
		{"1 2", "", false, true},    // two values left
		{"", "", true, false},        // no tokens
		{"6 3 & 2 ==", "", true, false},
		{"6 0 && !", "", true, false},
		{"1 31 << 0 >", "", true, false}, // pushed as negative text, read back unsigned
		{"1 33 << 2 ==", "", true, false}, // shift by the low 5 bits
		{"7 2 / 3 ==", "", true, false},
		{"7 2 % 1 ==", "", true, false},
		{"7 0 /", "", false, true}, // no value for division by zero
		{"4294967295 1 + 0 ==", "", true, false}, // modulo 2^32
		{"a b !=", "", true, false},
	};
	for (const Case &c : cases) {
		Tokens t(c.tokens);
		bool error = !c.error;
		bool met = AccountProxyKeysMeetRequirements(values.list, t.list, c.proxy, nullptr, nullptr, &error, nullptr);
		EXPECT_EQ(met, c.met) << c.tokens << " / " << c.proxy;
		if (c.tokens[0]) { // without tokens the flag is left alone
			EXPECT_EQ(error, c.error) << c.tokens;
		}
	}
	// No key values at all: a lookup counts 0; the keys used are reported.
	Tokens t("$PROXY:Gold $ $ENV:Rank $ +");
	char **used = nullptr;
	EXPECT_FALSE(AccountProxyKeysMeetRequirements(nullptr, t.list, "Shop", "Clu", "Live", nullptr, &used));
	ASSERT_EQ(eaSize(&used), 2);
	EXPECT_STREQ(used[0], "Shop:Gold");
	EXPECT_STREQ(used[1], "Live:Rank");
	for (int i = 0; i < eaSize(&used); i++)
		hkFree(used[i]);
	eaDestroy(&used);
}

TEST(AccountProxyRequirements, TokensAndScopes)
{
	struct Case {
		const char *key, *proxy, *cluster, *env, *out;
	} cases[] = {
		{"$PROXY:Gold", "Shop", "C", "E", "Shop:Gold"},
		{"$proxy:Gold", "", "C", "E", "Gold"},
		{"$CLUSTER:Gold", "Shop", "C", "E", "C:Gold"},
		{"$CLUSTER:Gold", "Shop", "", "E", "Shop:Gold"},
		{"$ENV:Gold", "Shop", "C", "E", "E:Gold"},
		{"$ENVIRONMENT:Gold", "Shop", "C", "E", "Gold"}, // longer than the keyword: unknown
		{"Plain", "Shop", "C", "E", "Plain"},
		{"$NoColon", "Shop", "C", "E", "$NoColon"},
	};
	for (const Case &c : cases)
		EXPECT_STREQ(AccountProxySubstituteKeyTokens(c.key, c.proxy, c.cluster, c.env), c.out) << c.key;
	EXPECT_TRUE(accountProxyKeyInScope("Gold", "Shop", nullptr, nullptr));
	EXPECT_TRUE(accountProxyKeyInScope("shop:Gold", "Shop", nullptr, nullptr));
	EXPECT_TRUE(accountProxyKeyInScope("Live:Gold", "Shop", "C", "live"));
	EXPECT_FALSE(accountProxyKeyInScope("Other:Gold", "Shop", "C", "E"));
	EXPECT_FALSE(accountProxyKeyInScope("Shopping:Gold", "Shop", nullptr, nullptr));
}

TEST(AccountProxyKeys, NamesSuspensionsAndTheirParsing)
{
	std::string p = GetShortProductName() ? GetShortProductName() : "";
	EXPECT_EQ(accountKeyBanned(), p + ".Banned");
	EXPECT_EQ(accountKeyBanned(), accountKeyBanned()); // kept
	EXPECT_EQ(std::string(accountKeySuspended()), p + ".Suspended");
	EXPECT_EQ(std::string(accountKeyUgcExtraSeriesSlots()), p + ".UgcExtraSeriesSlots");
	EXPECT_EQ(std::string(accountKeyVShardAllowed(12)), p + ".VShardAllowed_12");
	EXPECT_EQ(std::string(accountKeyVShardNotAllowed(3)), p + ".VShardNotAllowed_3");
	uint32_t first = accountProxyNextID();
	EXPECT_EQ(accountProxyNextID(), first + 1);

	struct Scope {
		const char *product, *cluster, *shard, *key;
	} scopes[] = {
		{nullptr, "C", "S", "All.Suspended"},
		{"P", nullptr, "", "P.Suspended"},
		{"P", "C", nullptr, "P.C.Suspended"},
		{"P", "", "S", "P.(null).S.Suspended"},
		{"P", "C", "S", "P.C.S.Suspended"},
	};
	for (const Scope &s : scopes) {
		EXPECT_STREQ(accountKeySuspendedForScope(s.product, s.cluster, s.shard), s.key);
		char *prod = nullptr, *clu = nullptr, *sh = nullptr;
		EXPECT_TRUE(accountParseSuspendedKey(s.key, &prod, &clu, &sh)) << s.key;
		EXPECT_STREQ(prod ? prod : "", strcmp(s.key, "All.Suspended") ? "P" : "All") << s.key;
		EXPECT_STREQ(clu ? clu : "", s.cluster && s.product && strcmp(s.key, "P.Suspended") ? s.cluster : "") << s.key;
		estrDestroy(&prod);
		estrDestroy(&clu);
		estrDestroy(&sh);
	}
	std::vector<std::string> alerts;
	alertsSetTestHook([](const char *key, int, int, const char *text, void *self) {
		((std::vector<std::string> *)self)->push_back(std::string(key) + "|" + text);
	}, &alerts);
	char *prod = nullptr, *clu = nullptr, *sh = nullptr;
	EXPECT_FALSE(accountParseSuspendedKey("P.Banned", &prod, &clu, &sh));
	EXPECT_TRUE(alerts.empty());
	EXPECT_FALSE(accountParseSuspendedKey("a.b.c.d.Suspended", &prod, &clu, &sh));
	alertsSetTestHook(nullptr, nullptr);
	ASSERT_EQ(alerts.size(), 1u);
	EXPECT_EQ(alerts[0], "UNKOWN_ACCOUNT_SUSPENDED_KEY_FORMAT|Cannot read account suspended key \"a.b.c.d.Suspended\"");
	estrDestroy(&prod);
	estrDestroy(&clu);
	estrDestroy(&sh);

	// Suspended until a time ahead in any scope; values of 0 or below ignored.
	std::string later = std::to_string(timeSecondsSince2000() + 3600);
	std::string past = std::to_string(timeSecondsSince2000() - 3600);
	std::string productKey = p + ".Suspended";
	KeyValues none({{"All.Suspended", "0"}, {productKey.c_str(), "-5"}});
	EXPECT_FALSE(accountIsSuspended(none.list));
	KeyValues ahead({{"all.suspended", later.c_str()}});
	EXPECT_TRUE(accountIsSuspended(ahead.list));
	KeyValues over({{productKey.c_str(), past.c_str()}});
	EXPECT_FALSE(accountIsSuspended(over.list));
}

TEST(AccountProxyKeys, TicketPermissionsByShard)
{
	AccountTicket *t = (AccountTicket *)StructCreate(parse_AccountTicket);
	struct Perm {
		const char *product, *text;
	} perms[] = {
		{"Other", "shard:Alpha"},
		{"Veldane", "admin;shard: Alpha, Beta;x"},
		{"veldane", "Gamma"},
	};
	for (const Perm &p : perms) {
		AccountPermissionStruct *ps = (AccountPermissionStruct *)StructCreate(parse_AccountPermissionStruct);
		estrCopy2(&ps->ProductName, p.product);
		estrCopy2(&ps->PermissionString, p.text);
		eaPush(&t->Permissions, ps);
	}
	EXPECT_EQ(accountTicketFindPermission(t, "VELDANE"), t->Permissions[1]);
	EXPECT_EQ(accountTicketFindPermissionForShard(t, "Veldane", "alpha"), t->Permissions[1]);
	EXPECT_EQ(accountTicketFindPermissionForShard(t, "Veldane", "BETA"), t->Permissions[1]);
	EXPECT_EQ(accountTicketFindPermissionForShard(t, "Veldane", "x"), nullptr);
	EXPECT_EQ(accountTicketFindPermissionForShard(t, "Veldane", "gamma"), t->Permissions[2]);
	EXPECT_EQ(accountTicketFindPermissionForShard(t, "Veldane", ""), t->Permissions[1]);
	EXPECT_EQ(accountTicketFindPermission(t, "None"), nullptr);
	StructDestroy(parse_AccountTicket, t);
}

TEST(AccountProxyKeys, KeyValueCache)
{
	accountKeyValueCacheClear();
	EXPECT_TRUE(accountKeyValueCacheAdd(kv("A", "1")));
	EXPECT_TRUE(accountKeyValueCacheAdd(kv("A", "2"))); // replaces
	EXPECT_STREQ(accountKeyValueCacheFind("A")->Value, "2");
	EXPECT_FALSE(accountKeyValueCacheAdd(nullptr));
	AccountProxyKeyValueInfo **all = nullptr;
	eaPush(&all, kv("B", "b"));
	AccountProxyKeyValueInfo *keyless = kv("x", "y");
	StructFreeString(keyless->Key);
	keyless->Key = nullptr;
	eaPush(&all, keyless);
	eaPush(&all, kv("C", "c"));
	EXPECT_TRUE(accountKeyValueCacheSetAll(all));
	StructDestroy(parse_AccountProxyKeyValueInfo, keyless); // not taken
	eaDestroy(&all);
	EXPECT_EQ(accountKeyValueCacheFind("A"), nullptr);
	EXPECT_STREQ(accountKeyValueCacheFind("C")->Value, "c");
	EXPECT_TRUE(accountKeyValueCacheRemove("B"));
	EXPECT_FALSE(accountKeyValueCacheRemove("B"));
	accountKeyValueCacheClear();
	EXPECT_EQ(accountKeyValueCacheFind("C"), nullptr);
}

TEST(AccountProxyRecords, AliasesAndIgnoredNamesRead)
{
	PriceContainer *price = (PriceContainer *)StructCreateFromString(parse_PriceContainer, "fPrice 2.5\npCurrency EUR\n");
	ASSERT_NE(price, nullptr);
	EXPECT_FLOAT_EQ(price->Price, 2.5f);
	EXPECT_STREQ(price->Currency, "EUR");
	StructDestroy(parse_PriceContainer, price);
	AccountProxyLock *lock =
		(AccountProxyLock *)StructCreateFromString(parse_AccountProxyLock, "uAccountID 5\nid 9\nuProductID 3\npLock L1\n");
	ASSERT_NE(lock, nullptr);
	EXPECT_EQ(lock->uAccountID, 5u);
	EXPECT_STREQ(lock->pLock, "L1");
	StructDestroy(parse_AccountProxyLock, lock);
	EXPECT_STREQ(StaticDefineIntRevLookup(PurchaseResultEnum, 26), "UNKNOWN_ERROR");
	EXPECT_STREQ(StaticDefineIntRevLookup(TransactionLogTypeEnum, 9), "InactiveLoginPromo");
}
