// The global type registry, its name tables and tries, and the
// application's own type (see GlobalTypes.h).
#include <string.h>

#include "GlobalTypes.h"
#include "GlobalTypes_h_ast.h"
#include "AppLocale.h"
#include "containerrefpool.h"
#include "autorun.h"
#include "estring.h"
#include "faststring.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "utf8wrappers.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "earray.h"

// Keeps the registry of numbered types and the identity of the running program. Registration runs
// once: AddGlobalTypeMappingList feeds genericTypeMappings into a table indexed by type number,
// two stash tables and two letter tries, and then compacts the tries. Queries by number index the
// table and queries by name walk a trie, after making sure registration has run. The application
// type is one static value, set directly or from the command line, that the Is... predicates
// compare against. The product name can leave its default "Core" once; later calls only check it.
AUTO_MEMBUDGET("GameSystems");

// ---- Registry --------------------------------------------------------------------

// clang-format off
const GlobalTypeMapping genericTypeMappings[] = {
#define GT(number, name, registered, shortName, schema, parent) \
	{GLOBALTYPE_##name, registered, shortName, SCHEMATYPE_##schema, GLOBALTYPE_##parent},
#define GT_UNREGISTERED(number, name)
#include "GlobalTypes.inc"
	{GLOBALTYPE_NONE, "", "", SCHEMATYPE_NOSCHEMA, GLOBALTYPE_NONE},
};
// clang-format on

static GlobalTypeMapping globalTypeMapping[GLOBALTYPE_MAXTYPES];
// The two stash tables serve registration, where they expose a repeated name; lookups by name use
// the tries.
static StashTable sNameToType;
static StashTable sShortNameToType;
static GlobalTypeTrie *sNameTrie;
// Holds long and short names together, while sNameTrie holds long names alone.
static GlobalTypeTrie *sNameAndShortNameTrie;
static volatile int32_t sInitGuard;
static volatile int sInitDone;

// Lets a query that comes before the AUTO_RUN step trigger registration itself; afterwards it
// costs one flag test.
static inline void globalTypesEnsure(void)
{
	if (HK_UNLIKELY(!sInitDone))
		GlobalTypesInit();
}

// ---- Tries -----------------------------------------------------------------------

static_assert(sizeof(GlobalTypeTrieNode) == 64, "a trie node is 64 bytes");

#define TRIE_NO_LETTER -1
// Maps a character to its child slot. Both cases of a letter share one of the slots 0 to 25 and
// the underscore has 26, which makes the tries case-insensitive and gives a node 27 children.
static int8_t sLetterMap[128];

static void fillLetterMap(void)
{
	// Needed first because 0 is a valid slot, that of the letter a.
	for (int i = 0; i < 128; i++)
		sLetterMap[i] = TRIE_NO_LETTER;
	for (int i = 0; i < 26; i++) {
		sLetterMap['a' + i] = (int8_t)i;
		sLetterMap['A' + i] = (int8_t)i;
	}
	sLetterMap['_'] = 26;
}

static GlobalTypeTrieNode *trieNewNode(GlobalTypeTrie *tree)
{
	if (tree->count == tree->capacity) {
		tree->capacity = tree->capacity ? tree->capacity * 2 : 64;
		// Growing moves only the array of pointers; the nodes stay where they are.
		tree->nodes = (GlobalTypeTrieNode **)realloc(tree->nodes, tree->capacity * sizeof(*tree->nodes));
	}
	// Zeroed memory means no type and no children, since child index 0 stands for none.
	GlobalTypeTrieNode *node = (GlobalTypeTrieNode *)calloc(1, sizeof(GlobalTypeTrieNode));
	tree->nodes[tree->count++] = node;
	return node;
}

GlobalTypeTrie *GlobalTypeTrieCreate(void)
{
	static int sLetterMapFilled;
	if (!sLetterMapFilled) {
		fillLetterMap();
		sLetterMapFilled = 1;
	}
	GlobalTypeTrie *tree = (GlobalTypeTrie *)calloc(1, sizeof(GlobalTypeTrie));
	// Creates the root as node 0. No node has the root as a child, which is what frees index 0 to
	// mean none.
	trieNewNode(tree);
	return tree;
}

// Walks the letters from the root and creates the nodes that do not exist yet. Adding Entity and
// then Event to an empty trie gives root 0, E 1, n-t-i-t-y as 2 to 6 and v-e-n-t as 7 to 10, with
// E counted twice and the other letters once.
void GlobalTypeTrieAdd(GlobalTypeTrie *tree, const char *name, GlobalType eType)
{
	if (!HK_CHECK(tree && !tree->flat, "pTree && !pTree->flat", "A compacted trie takes no further names"))
		return;
	int cur = 0;
	for (const char *p = name; *p; p++) {
		unsigned char c = (unsigned char)*p;
		// Read as an unsigned char and tested against 128 before indexing, as a byte above that
		// range would fall outside the map.
		int letter = c < 128 ? sLetterMap[c] : TRIE_NO_LETTER;
		if (letter == TRIE_NO_LETTER) {
			superassertf("0", "Global type name %s contains illegal character (must be alpha or underscore)", 1,
				__FILE__, __LINE__, name);
			return;
		}
		int child = tree->nodes[cur]->children[letter];
		if (!child) {
			child = tree->count;
			trieNewNode(tree);
			// Looks the parent up again through tree->nodes, because trieNewNode may just have
			// moved that array.
			tree->nodes[cur]->children[letter] = (uint16_t)child;
		}
		GlobalTypeTrieNode *node = tree->nodes[child];
		node->count++;
		// Points into the caller's string, so the name must live as long as the trie. The value is
		// used where count is 1, and there it is the remainder of the one name that passes.
		node->rest = p + 1;
		cur = child;
	}
	GlobalTypeTrieNode *pNode = tree->nodes[cur];
	// Adding a name twice for the same type is accepted; that happens in the combined trie when a
	// type's short name equals its name.
	if (!(pNode->eType == 0 || pNode->eType == eType)) {
		superassertf("pNode->eType == 0 || pNode->eType == eType", "There seem to be two global types named %s\n", 1,
			__FILE__, __LINE__, name);
		return;
	}
	pNode->eType = eType;
}

static int trieOnlyChild(const GlobalTypeTrieNode *node)
{
	for (int j = 0; j < 27; j++)
		if (node->children[j])
			return node->children[j];
	return 0;
}

// Folds each tail that belongs to a single name into the tail's first node and packs the remaining
// nodes into one array. With Entity and Event, nodes 3 to 6 fold into n and 8 to 10 into v, so
// four of eleven nodes remain.
void GlobalTypeTrieCompact(GlobalTypeTrie *tree)
{
	if (!HK_CHECK(tree && !tree->flat, "pTree && !pTree->flat", NULL))
		return;
	// Marks the folded nodes first and drops them in one pass: taking them
	// out one by one renumbered every child of the trie per node (about
	// 60 ms of every process start-up for the registry's two tries).
	uint8_t *folded = (uint8_t *)calloc((size_t)tree->count, 1);
	for (int i = 0; i < tree->count; i++) {
		GlobalTypeTrieNode *pNode = tree->nodes[i];
		// The root is never counted, so its count of 0 keeps it out of the folding and it stays
		// node 0.
		if (folded[i] || pNode->count != 1)
			continue;
		// One name passes: the chain below holds nothing but its letters.
		int n = 0;
		GlobalTypeTrieNode *last = pNode;
		for (int c = trieOnlyChild(last); c && n < 256; c = trieOnlyChild(last)) {
			folded[c] = 1;
			n++;
			last = tree->nodes[c];
		}
		if (!n)
			continue;
		// Lifts the type from the last letter to the first node of the chain; GlobalTypeTrieFind
		// returns it from there without walking on.
		pNode->eType = last->eType;
		assert(pNode->eType);
		memset(pNode->children, 0, sizeof(pNode->children));
	}
	// The nodes keep their order; a child index becomes the number of kept
	// nodes before it.
	int *newIndex = (int *)malloc((size_t)tree->count * sizeof(int));
	int kept = 0;
	// In the Entity and Event example v moves from index 7 to 3, and E's child entry is rewritten
	// to match.
	for (int i = 0; i < tree->count; i++)
		newIndex[i] = folded[i] ? -1 : kept++;
	GlobalTypeTrieNode *flat = (GlobalTypeTrieNode *)malloc((size_t)kept * sizeof(GlobalTypeTrieNode));
	for (int i = 0; i < tree->count; i++) {
		if (!folded[i]) {
			GlobalTypeTrieNode *to = &flat[newIndex[i]];
			*to = *tree->nodes[i];
			for (int j = 0; j < 27; j++)
				if (to->children[j])
					to->children[j] = (uint16_t)newIndex[to->children[j]];
		}
		free(tree->nodes[i]);
	}
	free(newIndex);
	free(folded);
	free(tree->nodes);
	tree->nodes = NULL;
	tree->capacity = 0;
	tree->count = kept;
	// A non-null flat array marks the trie as closed: GlobalTypeTrieAdd refuses it and trieNode
	// reads from here.
	tree->flat = flat;
}

static inline const GlobalTypeTrieNode *trieNode(const GlobalTypeTrie *tree, int i)
{
	return tree->flat ? &tree->flat[i] : tree->nodes[i];
}

// Follows one child per letter until a single name is left, then compares the rest of the text in
// one go. Entity is decided at its second letter by comparing "tity". It relies on
// GlobalTypeTrieCompact having moved the types up to those nodes.
GlobalType GlobalTypeTrieFind(const GlobalTypeTrie *pTree, const char *name)
{
	if (!pTree) {
		assert(pTree);
		return GLOBALTYPE_NONE;
	}
	if (!name)
		return GLOBALTYPE_NONE;
	const GlobalTypeTrieNode *node = trieNode(pTree, 0);
	for (const char *p = name; *p; p++) {
		unsigned char c = (unsigned char)*p;
		if (c >= 128)
			return GLOBALTYPE_NONE;
		int letter = sLetterMap[c];
		if (letter == TRIE_NO_LETTER || !node->children[letter])
			return GLOBALTYPE_NONE;
		node = trieNode(pTree, node->children[letter]);
		// One candidate left: the remaining text must match completely, so a shortened or
		// lengthened name gives NONE. The comparison ignores case just as the letter map does.
		if (node->count == 1)
			return !utils_stricmp(p + 1, node->rest) ? node->eType : GLOBALTYPE_NONE;
	}
	// Reached when the text ends on a node shared by several names. It has a type if the text is
	// itself a name, as Ent would be beside Entity, and zero if it is merely a common beginning or
	// empty.
	return node->eType;
}

const GlobalTypeTrie *GlobalTypeNameTrie(void)
{
	globalTypesEnsure();
	return sNameTrie;
}

const GlobalTypeTrie *GlobalTypeNameAndShortNameTrie(void)
{
	globalTypesEnsure();
	return sNameAndShortNameTrie;
}

// ---- Registration ----------------------------------------------------------------

void AddGlobalTypeMapping(GlobalType type, const char *name, const char *shortName, SchemaType schemaType,
	GlobalType parent, bool addToTries)
{
	// clang-format off
	if (!((int)parent <= 151)) {
		superassert("parent <= 151", NULL, 1, __FILE__, __LINE__);
		return;
	}
	if (!((int)type >= 0)) {
		superassert("type >= 0", "Can't add a negative type!", 1, __FILE__, __LINE__);
		return;
	}
	if (!((int)type < 151)) {
		superassert("type < 151", "You tried to add too many global type mappings. Increase GLOBALTYPE_MAXTYPES", 1,
			__FILE__, __LINE__);
		return;
	}
	// The table starts zeroed, so a non-empty name shows that the number is taken.
	if (globalTypeMapping[type].name[0]) {
		superassert("!globalTypeMapping[type].name[0]", "There is already a type registered with this number!", 1,
			__FILE__, __LINE__);
		return;
	}
	if (!(strlen(name) >= 3)) {
		superassertf("strlen(name) >= 3", "Global type name %s is too short", 1, __FILE__, __LINE__, name);
		return;
	}
	// clang-format on
	if (!shortName)
		shortName = "";
	int existing;
	// A repeated name is an error, with one exception: under the number GLOBALTYPE_LAST it is
	// dropped quietly if a lower number already owns it.
	if (sNameToType && stashFindInt(sNameToType, name, &existing)) {
		if (type == GLOBALTYPE_LAST && existing < GLOBALTYPE_LAST)
			return;
		superassert("0", "Duplicate type name entry found in GlobalTypeMapping! Each type name must be unique.", 1,
			__FILE__, __LINE__);
		return;
	}
	if (shortName[0] && sShortNameToType && stashFindInt(sShortNameToType, shortName, &existing)) {
		if (type == GLOBALTYPE_LAST && existing < GLOBALTYPE_LAST)
			return;
		superassert("0", "Duplicate type name entry found in GlobalTypeMapping! Each type name must be unique.", 1,
			__FILE__, __LINE__);
		return;
	}
	// A parent outside the registry is as invalid as an unregistered one.
	if (parent && ((int)parent < 0 || (int)parent >= GLOBALTYPE_MAXTYPES || !globalTypeMapping[parent].type)) {
		superassert("globalTypeMapping[parent].type", "An entry in GlobalTypeMapping has an invalid parent type!", 1,
			__FILE__, __LINE__);
		return;
	}

	GlobalTypeMapping *entry = &globalTypeMapping[type];
	entry->type = type;
	// Copies the name into the static table, cut to fit. The stash tables and tries below are
	// given this copy, not the caller's string.
	strncpy(entry->name, name, sizeof(entry->name) - 1);
	entry->name[sizeof(entry->name) - 1] = 0;
	strncpy(entry->shortname, shortName, sizeof(entry->shortname) - 1);
	entry->shortname[sizeof(entry->shortname) - 1] = 0;
	entry->schemaType = schemaType;
	entry->parent = parent;

	if (sNameToType)
		stashAddInt(sNameToType, entry->name, type, false);
	if (entry->shortname[0] && sShortNameToType)
		stashAddInt(sShortNameToType, entry->shortname, type, false);

	// "InvalidType" stays out of the tries: its chain would end without a
	// type, and a lookup of it gives NONE either way.
	if (addToTries && type != GLOBALTYPE_NONE && sNameTrie && !sNameTrie->flat) {
		// Must pass entry->name: the trie nodes keep pointers into it, and the table entry lasts
		// as long as the process.
		GlobalTypeTrieAdd(sNameTrie, entry->name, type);
		GlobalTypeTrieAdd(sNameAndShortNameTrie, entry->name, type);
		if (entry->shortname[0])
			GlobalTypeTrieAdd(sNameAndShortNameTrie, entry->shortname, type);
	}
}

void AddGlobalTypeMappingList(const GlobalTypeMapping *mappingList)
{
	static int sDone;
	if (mappingList != genericTypeMappings) {
		assertmsg(mappingList == genericTypeMappings, NULL);
		return;
	}
	if (sDone)
		return;
	// Set before the work, so the list is registered at most once.
	sDone = 1;
	sNameToType = stashTableCreateWithStringKeys(128, StashDefault);
	sShortNameToType = stashTableCreateWithStringKeys(128, StashDefault);
	sNameTrie = GlobalTypeTrieCreate();
	sNameAndShortNameTrie = GlobalTypeTrieCreate();
	// The order of the list matters: a parent must come before its children, because an entry
	// whose parent is not registered yet is rejected. The entry with the empty name ends the loop.
	for (const GlobalTypeMapping *m = mappingList; m->name[0]; m++)
		AddGlobalTypeMapping(m->type, m->name, m->shortname, m->schemaType, m->parent, true);
	GlobalTypeTrieCompact(sNameTrie);
	GlobalTypeTrieCompact(sNameAndShortNameTrie);
}

void GlobalTypesInit(void)
{
	if (onceGuardBegin(&sInitGuard)) {
		Earray_InitSystem();
		AddGlobalTypeMappingList(genericTypeMappings);
		// Set only after the tables and tries are complete, since globalTypesEnsure lets other
		// threads past on this flag alone.
		sInitDone = 1;
		onceGuardEnd(&sInitGuard);
	}
}
AUTO_RUN(GlobalTypesInit, 290);

// ---- Container references --------------------------------------------------------

ThreadSafeMemoryPool tsmemPoolContainerRef;

static ContainerRefPoolAttachFunc s_poolAttach;

void globalTypesSetPoolAttach(ContainerRefPoolAttachFunc fn)
{
	// Has to be set before ContainerRefPoolInit runs, the one place where it is called.
	s_poolAttach = fn;
}

void ContainerRefPoolInit(void)
{
	if (HK_CHECK(!tsmemPoolContainerRef.structSize, "!tsmemPoolContainerRef.structSize", "TSMP_CREATE called twice"))
		tsmpInit(&tsmemPoolContainerRef, 256, sizeof(ContainerRef), 0, "ContainerRef", "ContainerRef");
	memBudgetAddStructMappingIfNew("ContainerRef", __FILE__);
	if (s_poolAttach)
		s_poolAttach(parse_ContainerRef, &tsmemPoolContainerRef);
}
AUTO_RUN(ContainerRefPoolInit, 150);

// ---- Names -----------------------------------------------------------------------

const char *GlobalTypeToName(GlobalType type)
{
	if ((int)type <= 0 || (int)type >= GLOBALTYPE_MAXTYPES)
		return "InvalidType";
	globalTypesEnsure();
	// A number in range that was never registered gives an empty string here, not "InvalidType".
	return globalTypeMapping[type].name;
}

const char *GlobalTypeToShortName(GlobalType type)
{
	if ((int)type < 0 || (int)type >= GLOBALTYPE_MAXTYPES)
		return "InvalidType";
	globalTypesEnsure();
	// A type without a short name answers with its long one, so callers need no fallback of their
	// own.
	if (globalTypeMapping[type].shortname[0])
		return globalTypeMapping[type].shortname;
	return GlobalTypeToName(type);
}

SchemaType GlobalTypeSchemaType(GlobalType type)
{
	if ((int)type < 0 || (int)type >= GLOBALTYPE_MAXTYPES)
		return SCHEMATYPE_NOSCHEMA;
	globalTypesEnsure();
	return globalTypeMapping[type].schemaType;
}

GlobalType GlobalTypeParent(GlobalType type)
{
	if ((int)type < 0 || (int)type >= GLOBALTYPE_MAXTYPES)
		return GLOBALTYPE_NONE;
	globalTypesEnsure();
	return globalTypeMapping[type].parent;
}

GlobalType NameToGlobalType(const char *name)
{
	globalTypesEnsure();
	// Searches long names only; a short name needs GlobalTypeNameAndShortNameTrie.
	return GlobalTypeTrieFind(sNameTrie, name);
}

const char *GlobalTypeCopyDictName(GlobalType type)
{
	static const char *sCache[GLOBALTYPE_MAXTYPES];
	char buffer[138];
	assert((int)type >= 0);
	if ((int)type < 0 || (int)type >= GLOBALTYPE_MAXTYPES) {
		quick_sprintf(buffer, sizeof(buffer), "CopyDict_%s", "InvalidType");
		return allocAddString_dbg(buffer, 0, 0, 0, __FILE__, __LINE__);
	}
	// Filled on first use per type, so later calls return the same pointer without formatting.
	if (!sCache[type]) {
		quick_sprintf(buffer, sizeof(buffer), "CopyDict_%s", GlobalTypeToName(type));
		sCache[type] = allocAddString_dbg(buffer, 0, 0, 0, __FILE__, __LINE__);
	}
	return sCache[type];
}

GlobalType GlobalTypeFromCopyDictName(const char *name)
{
	// "CopyDict_" is nine characters long, so a type name needs at least ten in all. The prefix is
	// skipped without being compared; pass only names in that form.
	if (!name || strlen(name) <= 9)
		return GLOBALTYPE_NONE;
	return NameToGlobalType(name + 9);
}

// ---- Type and id texts -----------------------------------------------------------

const char *GlobalTypeAndIDToString(GlobalType type, ContainerID id)
{
	// One buffer for all calls: the next call replaces the text, so two results cannot be used in
	// the same print statement. Id 42 of a type named Entity gives "Entity[42]".
	static char *sText;
	estrPrintf(&sText, "%s[%u]", GlobalTypeToName(type), id);
	return sText;
}

bool GlobalTypeAndIDFromString(const char *text, GlobalType *outType, ContainerID *outID)
{
	char name[1024];
	*outType = GLOBALTYPE_NONE;
	*outID = 0;
	const char *open = text ? strchr(text, '[') : NULL;
	// At least two characters must follow the bracket, a digit and the closing bracket, so
	// "Entity[]" fails here.
	if (!open || !open[1] || !open[2])
		return false;
	size_t len = (size_t)(open - text);
	if (len >= sizeof(name))
		return false;
	memcpy(name, text, len);
	name[len] = 0;
	GlobalType type = NameToGlobalType(name);
	ContainerID id = (ContainerID)fast_atoui64(open + 1);
	// A parsed 0 may also mean that there was no number, so it counts only when written exactly as
	// "0]"; "Entity[0]" passes and "Entity[00]" does not.
	if (type == GLOBALTYPE_NONE || !(id || strncmp(open + 1, "0]", 2) == 0))
		return false;
	*outType = type;
	*outID = id;
	return true;
}

// The "%d" conversion: blanks skipped, an optional sign, at least one digit.
static bool scanDecimal(const char *p, int32_t *out)
{
	while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
		p++;
	bool negative = *p == '-';
	if (*p == '-' || *p == '+')
		p++;
	if (*p < '0' || *p > '9')
		return false;
	// Unsigned, so a long number wraps instead of overflowing. 4294967295 becomes -1 in the signed
	// result and turns back into 4294967295 when the caller casts it to an id.
	uint32_t value = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		value = value * 10 + (uint32_t)(*p - '0');
	*out = (int32_t)(negative ? 0u - value : value);
	return true;
}

// Cuts the text at both brackets for the parsing and puts them back before returning, so it needs
// writable memory that no other thread reads meanwhile. Without brackets or digits the outputs
// keep the caller's values, unlike in GlobalTypeAndIDFromString.
bool GlobalTypeAndIDFromStringInPlace(char *text, GlobalType *outType, ContainerID *outID)
{
	char *open = text ? strchr(text, '[') : NULL;
	char *close = text ? strchr(text, ']') : NULL;
	if (!open || !close || close < open)
		return false;
	*open = 0;
	*close = 0;
	bool ok = false;
	int32_t id;
	if (scanDecimal(open + 1, &id)) {
		*outID = (ContainerID)id;
		*outType = NameToGlobalType(text);
		ok = *outType != GLOBALTYPE_NONE;
	}
	*open = '[';
	*close = ']';
	return ok;
}

char *ContainerIDToString(ContainerID id, int size, char *buffer)
{
	quick_sprintf(buffer, size, "%u", id);
	return buffer;
}

ContainerID ContainerIDFromString(const char *text)
{
	return text ? (ContainerID)fast_atoui64(text) : 0;
}

// ---- Application type ------------------------------------------------------------

static GlobalType sAppGlobalType = GLOBALTYPE_NONE;

GlobalType GetAppGlobalType(void) { return sAppGlobalType; }
void SetAppGlobalType(GlobalType type) { sAppGlobalType = type; }

static int sAppGlobalTypeOverride;
int GetAppGlobalTypeOverride(void) { return sAppGlobalTypeOverride; }
void SetAppGlobalTypeOverride(int value) { sAppGlobalTypeOverride = value; }

void SetAppGlobalTypeFromCommandLine(int argc, char **argv, GlobalType defaultType)
{
	GlobalType eType = GLOBALTYPE_NONE;
	// Stops one short of the end, as the option needs a value behind it. If it is given several
	// times the last one decides, even when its name is unknown and the default is used.
	for (int i = 1; i + 1 < argc; i++) {
		if (fast_stricmp(argv[i], "-ContainerType") != 0)
			continue;
		char name[256];
		fast_strcpy_s(name, sizeof(name), argv[i + 1]);
		eType = NameToGlobalType(name);
		if (eType == GLOBALTYPE_NONE &&
			!superassertf("eType != GLOBALTYPE_NONE", "Unknown container type name %s passed to AppServer", 0,
				__FILE__, __LINE__, name))
			superassertDebugBreak();
	}
	SetAppGlobalType(eType != GLOBALTYPE_NONE ? eType : defaultType);
}

void SetAppGlobalTypeFromCommandLineString(const char *commandLine, GlobalType defaultType)
{
	GlobalType eType = GLOBALTYPE_NONE;
	// Takes the first occurrence in exact case, whereas the argv reader ignores case and takes the
	// last.
	const char *option = commandLine ? strstr(commandLine, "-ContainerType") : NULL;
	// The name starts one blank after the option; a text that ends before it
	// carries no name.
	if (option && strnlen(option, 16) > 15) {
		char name[256];
		// The option has 14 characters and one separator follows, so "-ContainerType ObjectDB -x"
		// starts reading at the O and stops at the next blank.
		const char *p = option + 15;
		size_t n = 0;
		while (p[n] && p[n] != ' ' && n < sizeof(name) - 1)
			n++;
		memcpy(name, p, n);
		name[n] = 0;
		eType = NameToGlobalType(name);
		if (eType == GLOBALTYPE_NONE &&
			!superassertf("eType != GLOBALTYPE_NONE", "Unknown container type name %s passed on command line", 0,
				__FILE__, __LINE__, name))
			superassertDebugBreak();
	}
	SetAppGlobalType(eType != GLOBALTYPE_NONE ? eType : defaultType);
}

// Consumed by the two readers above; the command only makes the option
// known.
AUTO_COMMAND ACMD_COMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);
void ContainerType(const char *type)
{
	(void)type;
}

bool IsClient(void) { return sAppGlobalType == GLOBALTYPE_CLIENT; }
// Like its neighbours it reads the stored type, so until SetAppGlobalType has run with a real type
// these predicates answer false, IsServer included.
bool IsGameServer(void) { return sAppGlobalType == GLOBALTYPE_GAMESERVER; }
bool IsLoginServer(void) { return sAppGlobalType == GLOBALTYPE_LOGINSERVER; }
bool IsGuildServer(void) { return sAppGlobalType == GLOBALTYPE_GUILDSERVER; }
bool IsTeamServer(void) { return sAppGlobalType == GLOBALTYPE_TEAMSERVER; }
bool IsMapManager(void) { return sAppGlobalType == GLOBALTYPE_MAPMANAGER; }
bool IsQueueServer(void) { return sAppGlobalType == GLOBALTYPE_QUEUESERVER; }
bool IsAuctionServer(void) { return sAppGlobalType == GLOBALTYPE_AUCTIONSERVER; }
bool IsUGCSearchManager(void) { return sAppGlobalType == GLOBALTYPE_UGCSEARCHMANAGER; }
bool IsAccountProxyServer(void) { return sAppGlobalType == GLOBALTYPE_ACCOUNTPROXYSERVER; }
bool IsGatewayLoginLauncher(void) { return sAppGlobalType == GLOBALTYPE_GATEWAYLOGINLAUNCHER; }
bool IsResourceDB(void) { return sAppGlobalType == GLOBALTYPE_RESOURCEDB; }
bool IsLeaderboardServer(void) { return sAppGlobalType == GLOBALTYPE_LEADERBOARDSERVER; }
bool IsGatewayServer(void) { return sAppGlobalType == GLOBALTYPE_GATEWAYSERVER; }
bool IsGroupProjectServer(void) { return sAppGlobalType == GLOBALTYPE_GROUPPROJECTSERVER; }
bool IsCurrencyExchangeServer(void) { return sAppGlobalType == GLOBALTYPE_CURRENCYEXCHANGESERVER; }
bool IsTicketTracker(void) { return sAppGlobalType == GLOBALTYPE_TICKETTRACKER; }
// Counts a chat relay as a chat server too; compare the type itself where the two must be told
// apart.
bool IsChatServer(void) { return sAppGlobalType == GLOBALTYPE_CHATSERVER || sAppGlobalType == GLOBALTYPE_CHATRELAY; }
bool IsServer(void) { return sAppGlobalType != GLOBALTYPE_NONE && sAppGlobalType != GLOBALTYPE_CLIENT; }

bool IsCoreServerType(GlobalType type)
{
	return type == GLOBALTYPE_OBJECTDB || type == GLOBALTYPE_TRANSACTIONSERVER || type == GLOBALTYPE_CONTROLLER;
}

bool IsGameServerOrChatRelayType(GlobalType type)
{
	return type == GLOBALTYPE_GAMESERVER || type == GLOBALTYPE_CHATRELAY;
}

ContainerID GetAppContainerID(void)
{
	// The controller always has container id 0, whatever GetAppGlobalID would give.
	return sAppGlobalType == GLOBALTYPE_CONTROLLER ? 0 : GetAppGlobalID();
}

// ---- Overridable defaults --------------------------------------------------------

U32 DEFAULT_LATELINK_GetAppGlobalID(void) { return 1; }
// The text form of the id 1 returned by the default above; the two must agree. It points to a
// string literal, so nothing may be written through the pointer.
void *DEFAULT_LATELINK_GetAppIDStr(void) { return (void *)"1"; }
bool DEFAULT_LATELINK_IsAppServerBasedType(void) { return false; }
bool DEFAULT_LATELINK_IsGameServerBasedType(void) { return false; }
// With this empty default GlobalConfigInit leaves ServerSaving at 1 and DXTQuality at 2.
void DEFAULT_LATELINK_ProdSpecificGlobalConfigSetup(void) {}

// ---- Product name ----------------------------------------------------------------

static char sProductName[32] = "Core";
// Belongs to the default name "Core" and the key below; cmdSetProductNameForTest restores the same
// pair.
static char sShortProductName[32] = "CO";
static char sProductDisplayNameKey[64] = "ProductName_Core";
static bool sProductNameSet;

// Setting the product name drops the commands of other products from the
// registered lists (cmdApplyProductFilter, which the library's installer
// sets: the command layer sits above the global types).
static void (*sProductFilter)(const char *product);

void globalTypesSetProductFilter(void (*apply)(const char *product))
{
	// Install it before the product name is set, because SetProductName runs the filter only when
	// it takes over the name.
	sProductFilter = apply;
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(9);
void SetProductName(const char *pProductName, const char *pShortProductName)
{
	if (!pProductName || !pShortProductName) {
		assertmsg(pProductName && pShortProductName, "SetProductName takes a name and a short name");
		return;
	}
	// "Core" doubles as the sign that no product has been chosen, so the first different name is
	// accepted and from then on the call takes the checking branch.
	if (strcmp(sProductName, "Core") != 0) {
		// Set once: later calls only verify.
		if (strcmp(sProductName, pProductName) != 0 &&
			!superassertf("strcmp(sProductName, pProductName) == 0",
				"Invalid product name setting, trying to change %s to %s\n", 0, __FILE__, __LINE__, sProductName,
				pProductName))
			superassertDebugBreak();
		if (strcmp(sShortProductName, pShortProductName) != 0 &&
			!superassertf("strcmp(sShortProductName, pShortProductName) == 0",
				"Invalid product name setting, trying to change SHORT NAME %s to %s\n", 0, __FILE__, __LINE__,
				sShortProductName, pShortProductName))
			superassertDebugBreak();
		return;
	}
	fast_strcpy_s(sProductName, sizeof(sProductName), pProductName);
	fast_strcpy_s(sShortProductName, sizeof(sShortProductName), pShortProductName);
	quick_sprintf(sProductDisplayNameKey, sizeof(sProductDisplayNameKey), "ProductName_%s", sProductName);
	if (sProductFilter)
		sProductFilter(sProductName);
	locApplyProductName(sProductName);
	sProductNameSet = true;
}

const char *GetProductName(void) { return sProductName; }
const char *GetShortProductName(void) { return sShortProductName; }
const char *GetProductNameIfSet(void) { return sProductNameSet ? sProductName : NULL; }

// Gets around the set-once rule and runs neither the product filter nor the locale step. Null
// brings back "Core" and "CO"; any other name leaves the short name as it was.
void cmdSetProductNameForTest(const char *product)
{
	fast_strcpy_s(sProductName, sizeof(sProductName), product ? product : "Core");
	quick_sprintf(sProductDisplayNameKey, sizeof(sProductDisplayNameKey), "ProductName_%s", sProductName);
	if (!product)
		fast_strcpy_s(sShortProductName, sizeof(sShortProductName), "CO");
	sProductNameSet = product != NULL;
}

const char *GetProductDisplayNameKey(void)
{
	if (!sProductDisplayNameKey[0])
		quick_sprintf(sProductDisplayNameKey, sizeof(sProductDisplayNameKey), "ProductName_%s", sProductName);
	return sProductDisplayNameKey;
}

static const char *sExecutablePathForTest;

void GlobalTypesSetExecutablePathForTest(const char *path) { sExecutablePathForTest = path; }

// Strips directory and extension into a static buffer that is rewritten on each call:
// "C:\bin\GameServer.exe" gives "GameServer". The module path is fetched once; a test path, while
// set, takes precedence.
const char *GetExecutableBaseName(void)
{
	static char sBaseName[260];
	static char *sModulePath;
	if (!sExecutablePathForTest && !sModulePath)
		GetModuleFileName_UTF8(NULL, &sModulePath);
	const char *path = sExecutablePathForTest ? sExecutablePathForTest : sModulePath ? sModulePath : "";
	const char *base = path;
	for (const char *p = path; *p; p++)
		if (*p == '/' || *p == '\\' || *p == ':')
			base = p + 1;
	size_t n = strlen(base);
	// Searched in the base name only, so a dot in a directory does not cut it. The last dot
	// counts: "tool.v2.exe" becomes "tool.v2".
	const char *dot = strrchr(base, '.');
	if (dot)
		n = (size_t)(dot - base);
	if (n >= sizeof(sBaseName))
		n = sizeof(sBaseName) - 1;
	memcpy(sBaseName, base, n);
	sBaseName[n] = 0;
	return sBaseName;
}

const char *GetProductPrefixedExecutableName(void)
{
	static char sName[260];
	// At most two characters of the short name; a one-character short name
	// is followed by the base name too.
	size_t n = strnlen(sShortProductName, 2);
	// Copies no terminator; the string copy that follows supplies it. Short name "CO" and base
	// name "GameServer" give "COGameServer".
	memcpy(sName, sShortProductName, n);
	fast_strcpy_s(sName + n, (unsigned)(sizeof(sName) - n), GetExecutableBaseName());
	return sName;
}

static U32 sSchemaFileStamp;
U32 GetSchemaFileStamp(void) { return sSchemaFileStamp; }
// Stores the value as given; the getter returns 0 until this has been called.
void SetSchemaFileStamp(U32 value) { sSchemaFileStamp = value; }
