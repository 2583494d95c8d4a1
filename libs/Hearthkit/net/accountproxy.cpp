// Account proxy key values: key names, scope tokens, requirements, ticket
// permissions, suspensions and the key-value cache.
#include "accountproxy.h"

#include <stdlib.h>
#include <string.h>

#include "GlobalTypes.h"
#include "alerts.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"
#include "timing_profiler.h"

#include "accountproxy_h_ast.h"

// ---- Key names -------------------------------------------------------------------------------

static const char *product(void)
{
	const char *p = GetShortProductName();
	return p ? p : "";
}

// A "P.<suffix>" key built on first use and kept.
static const char *productKey(char **slot, const char *suffix)
{
	if (!*slot)
		estrPrintf(slot, "%s.%s", product(), suffix);
	return *slot;
}

#define PRODUCT_KEY(fn, suffix) \
	const char *fn(void) \
	{ \
		static char *key; \
		return productKey(&key, suffix); \
	}

PRODUCT_KEY(accountKeyBanned, "Banned")
PRODUCT_KEY(accountKeySuspended, "Suspended")
PRODUCT_KEY(accountKeyGM, "GM")
PRODUCT_KEY(accountKeyTutorialDone, "TutorialDone")
PRODUCT_KEY(accountKeyUgcEditBanned, "UgcEditBanned")
PRODUCT_KEY(accountKeyUgcPublishBanned, "UgcPublishBanned")
PRODUCT_KEY(accountKeyUgcReviewer, "UgcReviewer")
PRODUCT_KEY(accountKeyUgcCreateProjectEULA, "UgcCreateProjectEULA")
PRODUCT_KEY(accountKeyUgcProjectSearchEULA, "UgcProjectSearchEULA")
PRODUCT_KEY(accountKeyUgcExtraSlots, "UgcExtraSlots")
PRODUCT_KEY(accountKeyUgcExtraSeriesSlots, "UgcExtraSeriesSlots")

const char *accountKeyVShardAllowed(uint32_t virtualShardId)
{
	static char *key;
	estrPrintf(&key, "%s.VShardAllowed_%u", product(), virtualShardId);
	return key;
}

const char *accountKeyVShardNotAllowed(uint32_t virtualShardId)
{
	static char *key;
	estrPrintf(&key, "%s.VShardNotAllowed_%u", product(), virtualShardId);
	return key;
}

const char *accountSuspendedWord(void) { return "Suspended"; }

const char *accountKeySuspendedForScope(const char *productName, const char *cluster, const char *shard)
{
	static char key[64];
	productName = productName ? productName : "";
	cluster = cluster ? cluster : "";
	shard = shard ? shard : "";
	if (!productName[0])
		quick_sprintf(key, sizeof(key), "All.%s", "Suspended");
	else if (!cluster[0] && !shard[0])
		quick_sprintf(key, sizeof(key), "%s.%s", productName, "Suspended");
	else if (!shard[0])
		quick_sprintf(key, sizeof(key), "%s.%s.%s", productName, cluster, "Suspended");
	else if (!cluster[0])
		quick_sprintf(key, sizeof(key), "%s.(null).%s.%s", productName, shard, "Suspended");
	else
		quick_sprintf(key, sizeof(key), "%s.%s.%s.%s", productName, cluster, shard, "Suspended");
	return key;
}

const char *accountProxyIdentity(void)
{
	static char *identity;
	if (!identity) {
		const char *shard = GetShardNameFromShardInfoString();
		estrPrintf(&identity, "%s%s", shard ? shard : "", product());
	}
	return identity;
}

uint32_t accountProxyNextID(void)
{
	static uint32_t next;
	return next++;
}

// ---- Scope tokens ----------------------------------------------------------------------------

static bool given(const char *text) { return text && text[0]; }

// The token is the keyword's first characters (all of them, or fewer).
static bool abbreviates(const char *token, size_t length, const char *keyword)
{
	return length <= strlen(keyword) && utils_strnicmp(token, keyword, (int)(length)) == 0;
}

const char *AccountProxySubstituteKeyTokens(const char *key, const char *proxy, const char *cluster,
	const char *environment)
{
	PERFINFO_AUTO_START("AccountProxySubstituteKeyTokens");
	static char *buffer;
	if (!buffer)
		estrReserveCapacity(&buffer, 512);
	estrClear(&buffer);
	const char *rest = key ? key : "";
	const char *colon = rest[0] == '$' ? strchr(rest, ':') : NULL;
	if (colon) {
		const char *token = rest + 1;
		size_t length = (size_t)(colon - token);
		if (abbreviates(token, length, "PROXY")) {
			if (given(proxy))
				estrConcatf(&buffer, "%s:", proxy);
		} else if (abbreviates(token, length, "CLUSTER")) {
			if (given(cluster))
				estrConcatf(&buffer, "%s:", cluster);
			else if (given(proxy))
				estrConcatf(&buffer, "%s:", proxy);
		} else if (abbreviates(token, length, "ENV")) {
			if (given(environment))
				estrConcatf(&buffer, "%s:", environment);
		}
		rest = colon + 1;
	}
	estrAppend2(&buffer, rest);
	PERFINFO_AUTO_STOP();
	return buffer;
}

static bool startsWithScope(const char *key, const char *name)
{
	if (!given(name))
		return false;
	size_t n = strlen(name);
	return utils_strnicmp(key, name, (int)(n)) == 0 && key[n] == ':';
}

bool accountProxyKeyInScope(const char *key, const char *proxy, const char *cluster, const char *environment)
{
	if (!key || !strchr(key, ':'))
		return true;
	return startsWithScope(key, proxy) || startsWithScope(key, cluster) || startsWithScope(key, environment);
}

// ---- Requirements ----------------------------------------------------------------------------

const char *accountKeyValueFind(AccountProxyKeyValueInfo *const *keyValues, const char *key)
{
	if (!key)
		return NULL;
	for (int i = 0; i < eaSize(&keyValues); i++)
		if (keyValues[i]->Key && utils_stricmp(keyValues[i]->Key, key) == 0)
			return keyValues[i]->Value;
	return NULL;
}

static uint32_t number(const char *text) { return (uint32_t)strtoll(text ? text : "", NULL, 10); }

static char *newNumber(const char *format, uint32_t v)
{
	char *out = NULL;
	estrPrintf(&out, format, v);
	return out;
}

static char *newText(const char *text)
{
	char *out = NULL;
	estrCopy2(&out, text ? text : "");
	return out;
}

typedef enum { OP_NONE, OP_BINARY, OP_UNARY, OP_LOOKUP } OpKind;

static OpKind opKind(const char *t)
{
	static const char *const kBinary[] = {"|", "||", "&", "&&", "^", "<", ">", "<=", ">=", "<<", ">>", "+", "-", "*",
		"/", "%", "==", "!="};
	for (const char *op : kBinary)
		if (strcmp(t, op) == 0)
			return OP_BINARY;
	if (strcmp(t, "!") == 0 || strcmp(t, "~") == 0)
		return OP_UNARY;
	if (strcmp(t, "$") == 0)
		return OP_LOOKUP;
	return OP_NONE;
}

static char *binary(const char *op, const char *left, const char *right)
{
	if (strcmp(op, "==") == 0)
		return newText(utils_stricmp(left, right) == 0 ? "1" : "0");
	if (strcmp(op, "!=") == 0)
		return newText(utils_stricmp(left, right) != 0 ? "1" : "0");
	uint32_t a = number(left), b = number(right);
	switch (op[0]) {
	case '|':
		return op[1] ? newText(a || b ? "1" : "0") : newNumber("%d", a | b);
	case '&':
		return op[1] ? newText(a && b ? "1" : "0") : newNumber("%d", a & b);
	case '^':
		return newNumber("%d", a ^ b);
	case '<':
		if (op[1] == '<')
			return newNumber("%d", a << (b & 31));
		return newText((op[1] ? a <= b : a < b) ? "1" : "0");
	case '>':
		if (op[1] == '>')
			return newNumber("%d", a >> (b & 31));
		return newText((op[1] ? a >= b : a > b) ? "1" : "0");
	case '+':
		return newNumber("%d", a + b);
	case '-':
		return newNumber("%d", a - b);
	case '*':
		return newNumber("%d", a * b);
	// Division by zero has no value: the requirement is malformed.
	case '/':
		return b ? newNumber("%d", a / b) : NULL;
	case '%':
		return b ? newNumber("%d", a % b) : NULL;
	}
	return NULL;
}

bool AccountProxyKeysMeetRequirements(AccountProxyKeyValueInfo *const *keyValues, const char *const *tokens,
	const char *proxy, const char *cluster, const char *environment, bool *error, char ***keysUsed)
{
	if (!eaSize(&tokens))
		return true;
	PERFINFO_AUTO_START("AccountProxyKeysMeetRequirements");
	if (error)
		*error = false;
	char **stack = NULL;
	bool malformed = false;
	for (int i = 0; i < eaSize(&tokens) && !malformed; i++) {
		const char *t = tokens[i] ? tokens[i] : "";
		OpKind kind = opKind(t);
		int need = kind == OP_BINARY ? 2 : kind == OP_NONE ? 0 : 1;
		if (eaSize(&stack) < need) {
			malformed = true;
			break;
		}
		char *result = NULL;
		if (kind == OP_BINARY) {
			char *right = (char *)eaPop(&stack);
			char *left = (char *)eaPop(&stack);
			result = binary(t, left, right);
			estrDestroy(&left);
			estrDestroy(&right);
			if (!result)
				malformed = true;
		} else if (kind == OP_UNARY) {
			char *v = (char *)eaPop(&stack);
			result = t[0] == '!' ? newText(number(v) == 0 ? "1" : "0") : newNumber("%d", ~number(v));
			estrDestroy(&v);
		} else if (kind == OP_LOOKUP) {
			char *name = (char *)eaPop(&stack);
			const char *key = AccountProxySubstituteKeyTokens(name, proxy, cluster, environment);
			const char *value = accountKeyValueFind(keyValues, key);
			result = newText(value ? value : "0");
			if (keysUsed)
				eaPush(keysUsed, (char *)hkMemDup(strlen(key) + 1, key));
			estrDestroy(&name);
		} else {
			result = newText(t);
		}
		if (result)
			eaPush(&stack, result);
	}
	bool met = false;
	if (!malformed && eaSize(&stack) == 1)
		met = stack[0][0] && strcmp(stack[0], "0") != 0;
	else if (error)
		*error = true;
	for (int i = 0; i < eaSize(&stack); i++)
		estrDestroy(&stack[i]);
	eaDestroy(&stack);
	PERFINFO_AUTO_STOP();
	return met;
}

// ---- Permissions -----------------------------------------------------------------------------

static const char *stristr(const char *haystack, const char *needle)
{
	size_t n = strlen(needle);
	for (const char *p = haystack; *p; p++)
		if (utils_strnicmp(p, needle, (int)(n)) == 0)
			return p;
	return NULL;
}

static bool shardListNames(const char *list, size_t length, const char *shard)
{
	size_t n = strlen(shard);
	size_t i = 0;
	while (i < length) {
		while (i < length && strchr(" ,;", list[i]))
			i++;
		size_t start = i;
		while (i < length && !strchr(" ,;", list[i]))
			i++;
		if (i > start && i - start == n && utils_strnicmp(list + start, shard, (int)(n)) == 0)
			return true;
	}
	return false;
}

AccountPermissionStruct *accountTicketFindPermissionForShard(const AccountTicket *ticket, const char *productName,
	const char *shard)
{
	if (!ticket || !productName)
		return NULL;
	for (int i = 0; i < eaSize(&ticket->Permissions); i++) {
		AccountPermissionStruct *p = ticket->Permissions[i];
		if (!p->ProductName || utils_stricmp(p->ProductName, productName))
			continue;
		if (!given(shard))
			return p;
		const char *text = p->PermissionString ? p->PermissionString : "";
		const char *at = stristr(text, "shard:");
		if (at) {
			const char *list = at + strlen("shard:");
			const char *end = strchr(list, ';');
			if (shardListNames(list, end ? (size_t)(end - list) : strlen(list), shard))
				return p;
		} else if (utils_stricmp(text, shard) == 0) {
			return p;
		}
	}
	return NULL;
}

AccountPermissionStruct *accountTicketFindPermission(const AccountTicket *ticket, const char *productName)
{
	return accountTicketFindPermissionForShard(ticket, productName, NULL);
}

// ---- Suspension ------------------------------------------------------------------------------

bool accountIsSuspended(AccountProxyKeyValueInfo *const *keyValues)
{
	const char *productName = product();
	const char *cluster = ShardCommon_GetClusterName();
	const char *shard = GetShardNameFromShardInfoString();
	char keys[4][64];
	strcpy(keys[0], accountKeySuspendedForScope(NULL, NULL, NULL));
	strcpy(keys[1], accountKeySuspendedForScope(productName, NULL, NULL));
	strcpy(keys[2], accountKeySuspendedForScope(productName, cluster, NULL));
	strcpy(keys[3], accountKeySuspendedForScope(productName, cluster, shard));
	int64_t until = 0;
	for (const char *key : keys) {
		const char *value = accountKeyValueFind(keyValues, key);
		int64_t v = value ? strtoll(value, NULL, 10) : 0;
		if (v > until)
			until = v;
	}
	return until > 0 && (int64_t)timeSecondsSince2000() < until;
}

bool accountParseSuspendedKey(const char *key, char **productOut, char **clusterOut, char **shardOut)
{
	if (!key)
		return false;
	char **parts = NULL;
	const char *start = key;
	for (const char *p = key;; p++) {
		if (*p == '.' || !*p) {
			char *part = NULL;
			estrConcat(&part, start, (int)(p - start));
			eaPush(&parts, part ? part : newText(""));
			if (!*p)
				break;
			start = p + 1;
		}
	}
	int n = eaSize(&parts);
	bool result = false;
	if (n >= 1 && utils_stricmp(parts[n - 1], "Suspended") == 0) {
		estrClear(productOut);
		estrClear(clusterOut);
		estrClear(shardOut);
		result = true;
		if (n == 2) {
			estrCopy2(productOut, parts[0]);
		} else if (n == 3) {
			estrCopy2(productOut, parts[0]);
			estrCopy2(clusterOut, parts[1]);
		} else if (n == 4) {
			estrCopy2(productOut, parts[0]);
			if (strcmp(parts[1], "(null)") != 0)
				estrCopy2(clusterOut, parts[1]);
			estrCopy2(shardOut, parts[2]);
		} else {
			TriggerAlertf("UNKOWN_ACCOUNT_SUSPENDED_KEY_FORMAT", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, 0, 0, 0, 0,
				0, NULL, 0, __FILE__, __LINE__, "Cannot read account suspended key \"%s\"", key);
			result = false;
		}
	}
	for (int i = 0; i < n; i++)
		estrDestroy(&parts[i]);
	eaDestroy(&parts);
	return result;
}

// ---- Key-value cache -------------------------------------------------------------------------

static StashTable sCache;

static StashTable cache(void)
{
	if (!sCache)
		sCache = stashTableCreateWithStringKeys(64, StashDeepCopyKeys_ReleaseOnRemove);
	return sCache;
}

static void destroyInfo(void *info) { StructDestroy(parse_AccountProxyKeyValueInfo, info); }

bool accountKeyValueCacheAdd(AccountProxyKeyValueInfo *info)
{
	if (!info || !info->Key)
		return false;
	AccountProxyKeyValueInfo *old = NULL;
	if (stashFindPointerFull(cache(), info->Key, (void **)&old) && old != info)
		destroyInfo(old);
	return stashAddPointer(cache(), info->Key, info, true);
}

bool accountKeyValueCacheSetAll(AccountProxyKeyValueInfo **infos)
{
	accountKeyValueCacheClear();
	for (int i = 0; i < eaSize(&infos); i++) {
		if (!infos[i]->Key)
			continue;
		if (!accountKeyValueCacheAdd(infos[i])) {
			accountKeyValueCacheClear();
			return false;
		}
	}
	return true;
}

AccountProxyKeyValueInfo *accountKeyValueCacheFind(const char *key)
{
	AccountProxyKeyValueInfo *info = NULL;
	if (!key || !stashFindPointerFull(cache(), key, (void **)&info))
		return NULL;
	return info;
}

bool accountKeyValueCacheRemove(const char *key)
{
	AccountProxyKeyValueInfo *info = NULL;
	if (!key || !stashRemovePointer(cache(), key, (void **)&info))
		return false;
	destroyInfo(info);
	return true;
}

void accountKeyValueCacheClear(void)
{
	if (sCache)
		stashTableClearEx(sCache, NULL, destroyInfo);
}
