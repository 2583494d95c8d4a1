// IP filters (minimal; see ipfilter.h).
#include <winsock2.h>
#include <windows.h>

#include <string.h>

#include "ipfilter.h"

#include "assertdialog.h"
#include "faststring.h"
#include "sock.h"

#define IPF_MAX_GROUPS 32
#define IPF_MAX_RULES 256
#define IPF_MAX_DEPTH 16

typedef struct IPFilterGroup {
	char name[64];
	int ruleCount;
	IPFilter rules[IPF_MAX_RULES];
} IPFilterGroup;

static IPFilterGroup sGroups[IPF_MAX_GROUPS];
static int sGroupCount;
static SRWLOCK sLock = SRWLOCK_INIT;

static void trimCopy(char *dst, size_t size, const char *begin, const char *end)
{
	while (begin < end && (*begin == ' ' || *begin == '\t'))
		begin++;
	while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
		end--;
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
		trimCopy(rule->group, sizeof(rule->group), at + 1, end);
		rule->type = IPFILTER_GROUP;
		return rule->group[0] != 0;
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

static IPFilterGroup *findGroup(const char *name)
{
	for (int i = 0; i < sGroupCount; i++)
		if (!fast_stricmp(sGroups[i].name, name))
			return &sGroups[i];
	return NULL;
}

int ipfAddFilterEx(const char *group, const char *ruleText, int reloadable)
{
	IPFilter rule;
	if (!group || !group[0] || !ipfParseRule(ruleText, &rule))
		return 0;
	rule.reloadable = reloadable ? 1 : 0;
	AcquireSRWLockExclusive(&sLock);
	IPFilterGroup *g = findGroup(group);
	if (!g && sGroupCount < IPF_MAX_GROUPS) {
		g = &sGroups[sGroupCount++];
		memset(g, 0, sizeof(*g));
		trimCopy(g->name, sizeof(g->name), group, group + strlen(group));
	}
	int added = 0;
	if (g && g->ruleCount < IPF_MAX_RULES) {
		g->rules[g->ruleCount++] = rule;
		added = 1;
	}
	ReleaseSRWLockExclusive(&sLock);
	return added;
}

int ipfAddFilter(const char *group, const char *ruleText)
{
	return ipfAddFilterEx(group, ruleText, 0);
}

int ipfGroupExists(const char *name)
{
	AcquireSRWLockShared(&sLock);
	int found = name && findGroup(name) != NULL;
	ReleaseSRWLockShared(&sLock);
	return found;
}

static int inGroup(const IPFilterGroup *g, uint32_t address, const IPFilterGroup **asked, int depth)
{
	for (int i = 0; i < depth; i++)
		if (asked[i] == g)
			return 0; // a cycle of group rules
	if (depth >= IPF_MAX_DEPTH)
		return 0;
	asked[depth] = g;
	uint32_t host = ntohl(address);
	for (int i = 0; i < g->ruleCount; i++) {
		const IPFilter *r = &g->rules[i];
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
			const IPFilterGroup *other = findGroup(r->group);
			if (other && inGroup(other, address, asked, depth + 1))
				return 1;
			break;
		}
		}
	}
	return 0;
}

int ipfIsInGroup(const char *group, uint32_t address)
{
	if (!address || !group)
		return 0;
	AcquireSRWLockShared(&sLock);
	const IPFilterGroup *g = findGroup(group);
	const IPFilterGroup *asked[IPF_MAX_DEPTH];
	int in = g && inGroup(g, address, asked, 0);
	ReleaseSRWLockShared(&sLock);
	return in;
}

int ipfIsLocal(uint32_t address) { return ipfIsInGroup("Local", address); }
int ipfIsTrusted(uint32_t address) { return ipfIsInGroup("Trusted", address); }
int ipfIsInGroupStr(const char *group, const char *address) { return ipfIsInGroup(group, ipFromString(address)); }
int ipfIsLocalStr(const char *address) { return ipfIsLocal(ipFromString(address)); }
int ipfIsTrustedStr(const char *address) { return ipfIsTrusted(ipFromString(address)); }

void ipfClearAllForTests(void)
{
	AcquireSRWLockExclusive(&sLock);
	sGroupCount = 0;
	ReleaseSRWLockExclusive(&sLock);
}

// The assert dialog link serves peers of other addresses only from the
// "Trusted" group.
extern "C" int hkIpFilterInstalled;
int hkIpFilterInstalled = (assertDialogSetPeerCheck(ipfIsTrusted), 1);
