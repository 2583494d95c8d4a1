// IP filters: named groups of IPv4 address rules that other code asks
// whether an address belongs to. Two groups have fixed meaning: "Local"
// (the own network) and "Trusted".
//
// Groups come from the filter file (ipfFile, default "server/IPFilters.txt",
// reloaded by ipfReload and whenever the folder cache sees it change) and
// from code (ipfAddFilter, whose rules survive reloads). Before any rule
// exists no address is local or trusted.
//
// A rule naming a host (resolved through the sockets layer when the rule
// is added) is only as trustworthy as the name service that answered.
// Group references that lead back to a group already being asked are not
// followed again.
#pragma once

#include <stdint.h>

#include "autorun.h"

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
AUTO_ENUM AEN_PREFIX(IPFILTER_);

// One rule. SINGLE: uIP1 the address (network order). RANGE: first and last
// address (network order). CIDR: base already masked and the mask, both in
// host order. GROUP: the name of another group.
typedef struct IPFilter {
	int type; // IPFilterType
	uint32_t uIP1;
	uint32_t uIP2;
	char *group;
	uint8_t reloadable; // 1: a reload removes the rule
} IPFilter;
AUTO_STRUCT;

typedef struct IPFilterGroup {
	char *name; AST(STRUCTPARAM)
	IPFilter **Filters;
	char **IP; // the rule texts as the file wrote them
} IPFilterGroup;
AUTO_STRUCT;

// The filter file's top level.
typedef struct IPFilterFile {
	char **LocalIPs;
	char **TrustedIPs;
	uint8_t RestrictLocalIPs;  // "Trusted" does not get "@Local"
	uint8_t NoDefaultLocalIPs; // "Local" does not get the private ranges
	IPFilterGroup **Group;
} IPFilterFile;
AUTO_STRUCT;

// The filter file's path (at most 260 characters).
extern char ipfFile[260];

// Parses a rule text: "@name" a group, "a-b" a range, "a/n" a block (n
// clamped to 0..32), "localhost" or "127.0.0.1" (any case) this host, else
// one address; names resolve through the sockets layer. False when the text
// gives no rule. The rule's group name is struct memory (StructFreeString).
int ipfParseRule(const char *text, IPFilter *rule);
// The group of that name (any case); with create a missing group is made.
IPFilterGroup *ipfGroupFind(const char *name, int create);
int ipfGroupExists(const char *name);
// Creates the group if needed and appends the rule; false when the text gave
// no rule.
int ipfAddFilterEx(const char *group, const char *ruleText, int reloadable);
int ipfAddFilter(const char *group, const char *ruleText);
// False for address 0 or a missing group; else whether a rule matches
// (address in network order, rules in order, the first match wins).
int ipfIsInGroup(const char *group, uint32_t address);
int ipfIsLocal(uint32_t address);
int ipfIsTrusted(uint32_t address);
int ipfIsInGroupStr(const char *group, const char *address);
int ipfIsLocalStr(const char *address);
int ipfIsTrustedStr(const char *address);

// Console commands (access level 9). ipfReload: drops every reloadable rule,
// reads ipfFile and adds its rules and the defaults (a missing or unreadable
// file: only the defaults, "Skipped."). ipfTest: "IP String [%s]: [%s] [%s]\n"
// with Local/Remote and Trusted/Untrusted. ipfTestGroup: the names of every
// group the address is in.
void ipfReload(void);
void ipfTest(const char *ipstr);
void ipfTestGroup(const char *ipstr);

// Tests: removes every group.
void ipfClearAllForTests(void);

#ifdef __cplusplus
}
#endif
