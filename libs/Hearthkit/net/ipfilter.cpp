// IP filters (see ipfilter.h).
#include <winsock2.h>
#include <windows.h>

#include <string.h>

#include "ipfilter.h"

#include "FolderCache.h"
#include "assertdialog.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "loadprint.h"
#include "sock.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserload.h"
#include "timing.h"

#include "ipfilter_h_ast.h"

char ipfFile[260] = "server/IPFilters.txt";
AUTO_CMD_STRING(ipfFile, ipfFile) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9) ACMD_COMMENT("The IP filter file read by ipfReload.\n");

// Groups by lower-case name (8 cells at creation), and in creation order.
static StashTable sGroupTable;
static IPFilterGroup **sGroups;
static SRWLOCK sLock = SRWLOCK_INIT;

static void trimBounds(const char **begin, const char **end)
{
	while (*begin < *end && (**begin == ' ' || **begin == '\t'))
		(*begin)++;
	while (*end > *begin && ((*end)[-1] == ' ' || (*end)[-1] == '\t' || (*end)[-1] == '\r' || (*end)[-1] == '\n'))
		(*end)--;
}

// The trimmed text between begin and end into dst (cut at size - 1).
static void trimCopy(char *dst, size_t size, const char *begin, const char *end)
{
	trimBounds(&begin, &end);
	size_t n = (size_t)(end - begin);
	if (n > size - 1)
		n = size - 1;
	memcpy(dst, begin, n);
	dst[n] = 0;
}

int ipfParseRule(const char *text, IPFilter *rule)
{
	if (!text || !rule)
		return 0;
	memset(rule, 0, sizeof(*rule));
	const char *end = text + strlen(text);
	const char *at;
	char part[256];
	if ((at = strchr(text, '@')) != NULL) {
		const char *b = at + 1, *e = end;
		trimBounds(&b, &e);
		if (b == e)
			return 0;
		rule->type = IPFILTER_GROUP;
		rule->group = StructAllocStringLen(b, (size_t)(e - b));
		return 1;
	}
	if ((at = strchr(text, '-')) != NULL) {
		char second[256];
		trimCopy(part, sizeof(part), text, at);
		trimCopy(second, sizeof(second), at + 1, end);
		if (!second[0])
			return 0;
		rule->type = IPFILTER_RANGE;
		rule->uIP1 = ipFromString(part);
		rule->uIP2 = ipFromString(second);
		return 1;
	}
	if ((at = strchr(text, '/')) != NULL) {
		char bits[64];
		trimCopy(part, sizeof(part), text, at);
		trimCopy(bits, sizeof(bits), at + 1, end);
		if (!bits[0])
			return 0;
		int n = 0;
		for (const char *c = bits; *c >= '0' && *c <= '9'; c++)
			n = n > 1000 ? n : n * 10 + (*c - '0');
		if (n > 32)
			n = 32;
		uint32_t mask = n ? 0xFFFFFFFFu << (32 - n) : 0;
		rule->type = IPFILTER_CIDR;
		rule->uIP2 = mask;
		rule->uIP1 = ntohl(ipFromString(part)) & mask;
		return 1;
	}
	trimCopy(part, sizeof(part), text, end);
	if (!fast_stricmp(part, "localhost") || !fast_stricmp(part, "127.0.0.1")) {
		rule->type = IPFILTER_LOCALHOST;
		return 1;
	}
	rule->type = IPFILTER_SINGLE;
	rule->uIP1 = ipFromString(part);
	return 1;
}

// The table key: the name in lower case (names match without regard to case).
static void groupKey(char *key, size_t size, const char *name)
{
	size_t i = 0;
	for (; name[i] && i + 1 < size; i++)
		key[i] = (name[i] >= 'A' && name[i] <= 'Z') ? (char)(name[i] - 'A' + 'a') : name[i];
	key[i] = 0;
}

static IPFilterGroup *findLocked(const char *name)
{
	if (!sGroupTable || !name)
		return NULL;
	char key[256];
	groupKey(key, sizeof(key), name);
	void *found = NULL;
	return stashFindPointerFull(sGroupTable, key, &found) ? (IPFilterGroup *)found : NULL;
}

static IPFilterGroup *createLocked(const char *name)
{
	if (!sGroupTable)
		sGroupTable = stashTableCreateWithStringKeys(8, StashDeepCopyKeys_ReleaseOnRemove);
	IPFilterGroup *g = (IPFilterGroup *)StructCreate(parse_IPFilterGroup);
	g->name = StructAllocString(name);
	char key[256];
	groupKey(key, sizeof(key), name);
	stashAddPointer(sGroupTable, key, g, false);
	eaPush(&sGroups, g);
	return g;
}

IPFilterGroup *ipfGroupFind(const char *name, int create)
{
	if (!name || !name[0])
		return NULL;
	AcquireSRWLockExclusive(&sLock);
	IPFilterGroup *g = findLocked(name);
	if (!g && create)
		g = createLocked(name);
	ReleaseSRWLockExclusive(&sLock);
	return g;
}

int ipfGroupExists(const char *name)
{
	AcquireSRWLockShared(&sLock);
	int found = findLocked(name) != NULL;
	ReleaseSRWLockShared(&sLock);
	return found;
}

int ipfAddFilterEx(const char *group, const char *ruleText, int reloadable)
{
	IPFilter parsed;
	if (!group || !group[0] || !ipfParseRule(ruleText, &parsed))
		return 0;
	IPFilter *rule = (IPFilter *)StructCreate(parse_IPFilter);
	*rule = parsed;
	rule->reloadable = reloadable ? 1 : 0;
	AcquireSRWLockExclusive(&sLock);
	IPFilterGroup *g = findLocked(group);
	if (!g)
		g = createLocked(group);
	eaPush(&g->Filters, rule);
	ReleaseSRWLockExclusive(&sLock);
	return 1;
}

int ipfAddFilter(const char *group, const char *ruleText)
{
	return ipfAddFilterEx(group, ruleText, 0);
}

// Whether a rule of g matches; visited holds the groups being asked, so a
// cycle of "@" rules ends at the group that closes it.
static int inGroup(const IPFilterGroup *g, uint32_t address, const IPFilterGroup ***visited)
{
	if (eaFind(visited, g) >= 0)
		return 0;
	eaPush(visited, g);
	uint32_t host = ntohl(address);
	int n = eaSize(&g->Filters);
	for (int i = 0; i < n; i++) {
		const IPFilter *r = g->Filters[i];
		switch (r->type) {
		case IPFILTER_SINGLE:
			if (address == r->uIP1)
				return 1;
			break;
		case IPFILTER_LOCALHOST:
			if (host == 0x7F000001u || address == sockGetFirstLocalIp())
				return 1;
			break;
		case IPFILTER_RANGE:
			if (ntohl(r->uIP1) <= host && host <= ntohl(r->uIP2))
				return 1;
			break;
		case IPFILTER_CIDR:
			if ((host & r->uIP2) == r->uIP1)
				return 1;
			break;
		case IPFILTER_GROUP: {
			const IPFilterGroup *other = findLocked(r->group);
			if (other && inGroup(other, address, visited))
				return 1;
			break;
		}
		}
	}
	return 0;
}

static int inGroupLocked(const IPFilterGroup *g, uint32_t address)
{
	const IPFilterGroup **visited = NULL;
	int in = inGroup(g, address, &visited);
	eaDestroy(&visited);
	return in;
}

int ipfIsInGroup(const char *group, uint32_t address)
{
	if (!address || !group)
		return 0;
	AcquireSRWLockShared(&sLock);
	const IPFilterGroup *g = findLocked(group);
	int in = g && inGroupLocked(g, address);
	ReleaseSRWLockShared(&sLock);
	return in;
}

int ipfIsLocal(uint32_t address) { return ipfIsInGroup("Local", address); }
int ipfIsTrusted(uint32_t address) { return ipfIsInGroup("Trusted", address); }
int ipfIsInGroupStr(const char *group, const char *address) { return ipfIsInGroup(group, ipFromString(address)); }
int ipfIsLocalStr(const char *address) { return ipfIsLocal(ipFromString(address)); }
int ipfIsTrustedStr(const char *address) { return ipfIsTrusted(ipFromString(address)); }

// ---- The filter file --------------------------------------------------------------------

static void ipfFileChanged(const char *relpath, int when)
{
	(void)when;
	if (relpath && !fast_stricmp(relpath, ipfFile))
		ipfReload();
}

static void dropReloadable(void)
{
	AcquireSRWLockExclusive(&sLock);
	for (int i = 0; i < eaSize(&sGroups); i++) {
		IPFilterGroup *g = sGroups[i];
		for (int k = eaSize(&g->Filters) - 1; k >= 0; k--) {
			if (g->Filters[k]->reloadable)
				StructDestroy(parse_IPFilter, eaRemove(&g->Filters, k));
		}
	}
	ReleaseSRWLockExclusive(&sLock);
}

static int addAll(const char *group, char **texts)
{
	int count = 0;
	for (int i = 0; i < eaSize(&texts); i++)
		count += ipfAddFilterEx(group, texts[i], 1);
	return count;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9);
void ipfReload(void)
{
	static int sCallbackSet;
	if (!sCallbackSet) {
		sCallbackSet = 1;
		FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE | FOLDER_CACHE_CALLBACK_DELETE, "server/*.txt",
			ipfFileChanged);
	}
	loadstart_printf("Loading IP Filters from %s... ", ipfFile);
	dropReloadable();
	int restrictLocal = 0, noDefaultLocal = 0;
	int count = 0;
	IPFilterFile *file = (IPFilterFile *)StructCreate(parse_IPFilterFile);
	int read = ParserReadTextFile(ipfFile, parse_IPFilterFile, file, 0);
	if (read) {
		count += addAll("Local", file->LocalIPs);
		count += addAll("Trusted", file->TrustedIPs);
		for (int i = 0; i < eaSize(&file->Group); i++) {
			IPFilterGroup *g = file->Group[i];
			if (g->name && g->name[0])
				count += addAll(g->name, g->IP);
		}
		restrictLocal = file->RestrictLocalIPs;
		noDefaultLocal = file->NoDefaultLocalIPs;
	}
	if (!restrictLocal)
		ipfAddFilterEx("Trusted", "@Local", 1);
	if (!noDefaultLocal) {
		ipfAddFilterEx("Local", "10.0.0.0/8", 1);
		ipfAddFilterEx("Local", "172.16.0.0/12", 1);
		ipfAddFilterEx("Local", "192.168.0.0/16", 1);
		ipfAddFilterEx("Local", "127.0.0.1", 1);
	}
	StructDestroy(parse_IPFilterFile, file);
	if (!read)
		loadend_printf("Skipped.");
	else
		loadend_printf("%d Rule%s [%s] [%s].", count, count == 1 ? "" : "s",
			restrictLocal ? "LocalRestricted" : "LocalTrusted", noDefaultLocal ? "NoDefaultLocalIps" : "DefaultLocalIps");
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9);
void ipfTest(const char *ipstr)
{
	uint32_t address = ipFromString(ipstr);
	printf_timed("IP String [%s]: [%s] [%s]\n", ipstr, ipfIsLocal(address) ? "Local" : "Remote",
		ipfIsTrusted(address) ? "Trusted" : "Untrusted");
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9);
void ipfTestGroup(const char *ipstr)
{
	uint32_t address = ipFromString(ipstr);
	char *line = NULL;
	estrPrintf(&line, "IP String [%s]:", ipstr);
	int matched = 0;
	AcquireSRWLockShared(&sLock);
	if (address) {
		for (int i = 0; i < eaSize(&sGroups); i++) {
			if (inGroupLocked(sGroups[i], address)) {
				estrConcatf(&line, " [%s]", sGroups[i]->name);
				matched++;
			}
		}
	}
	ReleaseSRWLockShared(&sLock);
	if (!matched)
		estrConcatf(&line, " No matching groups");
	printf_timed("%s\n", line);
	estrDestroy(&line);
}

void ipfClearAllForTests(void)
{
	AcquireSRWLockExclusive(&sLock);
	if (sGroupTable)
		stashTableDestroy(sGroupTable);
	sGroupTable = NULL;
	for (int i = 0; i < eaSize(&sGroups); i++)
		StructDestroy(parse_IPFilterGroup, sGroups[i]);
	eaDestroy(&sGroups);
	ReleaseSRWLockExclusive(&sLock);
}

// The assert dialog link serves peers of other addresses only from the
// "Trusted" group.
extern "C" int hkIpFilterInstalled;
int hkIpFilterInstalled = (assertDialogSetPeerCheck(ipfIsTrusted), 1);
