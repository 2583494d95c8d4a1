// UGC project names and short ids.
#include "UGCProjectUtils.h"

#include <string.h>

#include <zlib.h>

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hearthkit.h"
#include "quickprintf.h"
#include "superassert.h"
#include "utils.h"
#include "autorun.h"

// Recognises project content by its name space and converts ids to short printable codes and back.
// Name space checks compare with a prefix built afresh from the current shard name, or from
// another shard's where one is given, and the project number is read from the digits behind it.
// Short ids use four prefixes that are built once and kept, so the shard name has to be settled
// before the first short id is written or read.
char ugc_ShardName[128];
AUTO_CMD_STRING(ugc_ShardName, ugc_ShardName) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE ACMD_COMMENT("The UGC shard name. Give it on the game server's command line: -ugc_ShardName <name>\n");

int ugc_NumReviewsBeforeNonReviewerCanPlay = 5;
AUTO_CMD_INT(ugc_NumReviewsBeforeNonReviewerCanPlay, ugc_NumReviewsBeforeNonReviewerCanPlay) ACMD_FLAGS(0x2)
	ACMD_CATEGORY(__CAS_UGC) ACMD_SERVERTYPES(UGCDATAMANAGER, UGCSEARCHMANAGER);

static bool sDevMode;

AUTO_COMMAND ACMD_EXTERN_C ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void ugc_DevMode(bool enabled)
{
	sDevMode = enabled;
}

bool ugcDevModeEnabled(void)
{
	return sDevMode;
}

const char *ugcGetShardName(void)
{
	return ugc_ShardName[0] ? ugc_ShardName : GetShardNameFromShardInfoString();
}

void ugcSetShardName(const char *text)
{
	fast_strcpy_s(ugc_ShardName, sizeof(ugc_ShardName), text ? text : "");
}

static char *sProjectPrefix; // EString, rewritten by every call

const char *ugcGetProjectPrefix(const char *shardName)
{
	// The returned text is overwritten by the next call, even one made through the length or name
	// space functions, so a caller that needs two prefixes must copy the first.
	estrPrintf(&sProjectPrefix, "%s_ugc_", shardName ? shardName : ugcGetShardName());
	return sProjectPrefix;
}

int ugcGetProjectPrefixLength(const char *shardName)
{
	return (int)strlen(ugcGetProjectPrefix(shardName));
}

bool ugcIsProjectNameSpace(const char *nameSpace)
{
	if (!nameSpace)
		return false;
	return strStartsWith(nameSpace, "ugc_") || strStartsWith(nameSpace, ugcGetProjectPrefix(NULL));
}

bool ugcIsProjectResource(const char *resourceName)
{
	char nameSpace[1024];
	if (!resourceName || !resExtractNameSpace(resourceName, nameSpace, sizeof(nameSpace), NULL, 0))
		return false;
	return ugcIsProjectNameSpace(nameSpace);
}

bool ugcIsOtherShardProjectNameSpace(const char *nameSpace, const char *otherShardName)
{
	if (!otherShardName) {
		// Null must stop here: ugcGetProjectPrefix takes it as the current shard, and this shard's
		// own projects would pass as another's.
		superassert("otherShardName", NULL, 1, __FILE__, __LINE__);
		return false;
	}
	return nameSpace && strStartsWith(nameSpace, ugcGetProjectPrefix(otherShardName));
}

bool ugcLooksLikeProjectName(const char *text)
{
	return text && (strStartsWith(text, "ugc_") || strFindNoCase(text, "_ugc_"));
}

uint32_t ugcProjectIdFromNameSpace(const char *nameSpace)
{
	if (!nameSpace)
		return 0;
	const char *shardPrefix = ugcGetProjectPrefix(NULL);
	const char *p;
	if (strStartsWith(nameSpace, shardPrefix))
		p = nameSpace + strlen(shardPrefix);
	else if (strStartsWith(nameSpace, "ugc_"))
		p = nameSpace + 4;
	else
		return 0;
	uint32_t value = 0;
	while (*p >= '0' && *p <= '9')
		value = value * 10 + (uint32_t)(*p++ - '0');
	// The digits must end at an underscore: "ugc_123_abc" gives 123, while "ugc_123" and
	// "ugc_12x_" give 0.
	return *p == '_' ? value : 0;
}

uint32_t ugcProjectIdFromResourceName(const char *resourceName)
{
	char nameSpace[1024], base[1024];
	if (!resourceName || !resExtractNameSpace(resourceName, nameSpace, sizeof(nameSpace), base, sizeof(base)))
		return 0;
	return ugcProjectIdFromNameSpace(nameSpace);
}

void ugcCollectNodeIds(uint32_t **ids, void **nodes)
{
	for (int i = 0; i < eaSize(&nodes); i++) {
		void **node = (void **)nodes[i];
		if (!node)
			continue;
		const uint32_t id = *(const uint32_t *)node;
		// A node with id 0 adds nothing, but its children are still visited. The nodes must form a
		// tree, since a loop among them would recurse without end.
		if (id)
			ea32PushUnique(ids, id);
		ugcCollectNodeIds(ids, (void **)node[4]);
	}
}

// ---- Short ids -------------------------------------------------------------------------

typedef struct UGCIdPrefix {
	char text[32];
	bool isSeries;
	uint8_t salt;
} UGCIdPrefix;

static bool sPrefixesBuilt;
static UGCIdPrefix sProject, sSeries, sPlainProject, sPlainSeries;

static uint8_t prefixSalt(const char *text)
{
	// The low byte of an Adler-32 is 1 plus the sum of the characters, modulo 256: "A-B" gives 1 +
	// 65 + 45 + 66 = 177, and "AS-B" gives 260, kept as 4.
	return (uint8_t)adler32(adler32(0L, Z_NULL, 0), (const Bytef *)text, (uInt)strlen(text));
}

static void buildPrefix(UGCIdPrefix *p, const char *format, const char *product, char shard, bool isSeries)
{
	quick_sprintf(p->text, sizeof(p->text), format, product, shard);
	p->text[6] = 0; // at most 6 characters
	p->isSeries = isSeries;
}

static void buildPrefixes(void)
{
	if (sPrefixesBuilt)
		return;
	const char *product = GetShortProductName();
	const char *shard = ugcGetShardName();
	const char first = shard && shard[0] ? shard[0] : ' ';
	buildPrefix(&sProject, "%s-%c", product ? product : "", first, false);
	buildPrefix(&sSeries, "%sS-%c", product ? product : "", first, true);
	buildPrefix(&sPlainProject, "%s%c", product ? product : "", first, false);
	buildPrefix(&sPlainSeries, "%sS%c", product ? product : "", first, true);
	// Dashed and plain spellings share the dashed text's salt, so a code decodes alike under both.
	// The salt covers the text after its cut to 6 characters.
	sProject.salt = sPlainProject.salt = prefixSalt(sProject.text);
	sSeries.salt = sPlainSeries.salt = prefixSalt(sSeries.text);
	sPrefixesBuilt = true;
}

void ugcResetIdPrefixesForTest(void)
{
	sPrefixesBuilt = false;
}

void ugcIdToString(uint32_t id, bool bIsSeries, char *buffer)
{
	buildPrefixes();
	const UGCIdPrefix *p = bIsSeries ? &sSeries : &sProject;
	const size_t n = strlen(p->text);
	memcpy(buffer, p->text, n);
	// The prefix is copied without a terminator and the code goes right behind it. At most 6 + 9 =
	// 15 bytes of buffer are needed.
	shortIdEncode(id, buffer + n, p->salt);
}

bool ugcIdFromString(const char *text, uint32_t *id, bool *bIsSeries)
{
	buildPrefixes();
	const UGCIdPrefix *order[] = {&sPlainProject, &sProject, &sPlainSeries, &sSeries};
	// The first matching prefix decides and later ones are not tried. If the code behind it is not
	// 8 characters long, *id is left unwritten, so callers must test the result.
	for (const UGCIdPrefix *p : order) {
		if (!text || !strStartsWith(text, p->text))
			continue;
		*bIsSeries = p->isSeries;
		const char *code = text + strlen(p->text);
		return strlen(code) == 8 && shortIdDecode(code, id, p->salt);
	}
	*bIsSeries = false;
	*id = 0;
	return false;
}
