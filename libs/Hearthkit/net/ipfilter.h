// IP filters: named groups of IPv4 address rules that other code asks
// whether an address belongs to. Two groups have fixed meaning: "Local"
// (the own network) and "Trusted".
//
// minimal: groups and rules added by code (ipfAddFilter, ipfAddFilterEx)
// and the questions; the filter file ("server/IPFilters.txt"), ipfReload,
// its defaults and the test commands come with the IP filters' own issue.
// Before any rule exists no address is local or trusted.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum IPFilterType {
	IPFILTER_SINGLE = 0,
	IPFILTER_LOCALHOST = 1,
	IPFILTER_RANGE = 2,
	IPFILTER_CIDR = 3,
	IPFILTER_GROUP = 4,
	IPFILTER_COUNT = 5,
} IPFilterType;

// One rule. SINGLE: uIP1 the address (network order). RANGE: first and last
// address (network order). CIDR: base already masked and the mask, both in
// host order. GROUP: the name of another group.
typedef struct IPFilter {
	int type;
	uint32_t uIP1;
	uint32_t uIP2;
	char group[64];
	uint8_t reloadable;
} IPFilter;

// Parses a rule text: "@name" a group, "a-b" a range, "a/n" a block (n
// clamped to 0..32), "localhost" or "127.0.0.1" (any case) this host, else
// one address; names resolve through the sockets layer. False when the text
// gives no rule.
int ipfParseRule(const char *text, IPFilter *rule);
// Creates the group if needed and appends the rule; false when the text gave
// no rule (or the tables are full).
int ipfAddFilterEx(const char *group, const char *ruleText, int reloadable);
int ipfAddFilter(const char *group, const char *ruleText);
int ipfGroupExists(const char *name);
// False for address 0 or a missing group; else whether a rule matches
// (address in network order). Group rules that lead back to a group being
// asked are not followed again.
int ipfIsInGroup(const char *group, uint32_t address);
int ipfIsLocal(uint32_t address);
int ipfIsTrusted(uint32_t address);
int ipfIsInGroupStr(const char *group, const char *address);
int ipfIsLocalStr(const char *address);
int ipfIsTrustedStr(const char *address);
// Tests: removes every group.
void ipfClearAllForTests(void);

#ifdef __cplusplus
}
#endif
