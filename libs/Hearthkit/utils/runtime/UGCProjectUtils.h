// Naming rules of user-generated content (UGC) projects: which resource name
// spaces belong to projects, a project's number from its name space, and the
// short printable ids of projects and series (a product prefix and an
// eight-character code).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Settable: the UGC shard name (asked for on the game server's command line
// as -ugc_ShardName <name>), and two values held for the UGC components.
extern char ugc_ShardName[128];
extern int ugc_NumReviewsBeforeNonReviewerCanPlay;
void ugc_DevMode(bool enabled);
bool ugcDevModeEnabled(void);

// ugc_ShardName when set, else the shard of the shard information string.
const char *ugcGetShardName(void);
void ugcSetShardName(const char *text);
// "<shard>_ugc_" of shardName (the current shard's for null). One process-wide
// text: valid until the next call.
const char *ugcGetProjectPrefix(const char *shardName);
int ugcGetProjectPrefixLength(const char *shardName);

// Case is ignored throughout.
bool ugcIsProjectNameSpace(const char *nameSpace);
bool ugcIsProjectResource(const char *resourceName);
bool ugcIsOtherShardProjectNameSpace(const char *nameSpace, const char *otherShardName);
bool ugcLooksLikeProjectName(const char *text);
// The project number of a name space ("ugc_123_..."), 0 when there is none.
uint32_t ugcProjectIdFromNameSpace(const char *nameSpace);
uint32_t ugcProjectIdFromResourceName(const char *resourceName);
// Depth first over nodes whose first word is a project id and whose fifth a
// node EArray: every non-zero id once.
void ugcCollectNodeIds(uint32_t **ids, void **nodes);

// The prefix (project "%s-%c" or series "%sS-%c" of the short product name
// and the shard's first character) and the code; buffer: prefix + 9 bytes.
void ugcIdToString(uint32_t id, bool bIsSeries, char *buffer);
// True for a valid short id (the plain prefixes "%s%c" and "%sS%c" read too).
bool ugcIdFromString(const char *text, uint32_t *id, bool *bIsSeries);
// Tests: the short-id prefixes are built again on the next call.
void ugcResetIdPrefixesForTest(void);

#ifdef __cplusplus
}
#endif
