// The numbered global types (kinds of programs and persisted objects): the
// registry with names, short names, schema types and parents, the name
// tries, the application's own type and its predicates, container
// references and the product name. The settings record GlobalConfig is in
// GlobalConfig.h.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "AppLocale.h"
#include "autorun.h"
#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t U32;

// Registered as the enum "GlobalType": fields of this type read and write
// the upper-case names (GAMESERVER).
typedef enum GlobalType {
#define GT(number, name, ...) GLOBALTYPE_##name = number,
#define GT_UNREGISTERED(number, name) GLOBALTYPE_##name = number,
#include "GlobalTypes.inc"
} GlobalType;
AUTO_ENUM AEN_PREFIX(GLOBALTYPE_) AEN_XMACRO;

// The size of the registry: types 0 to 150.
#define GLOBALTYPE_MAXTYPES 151

typedef U32 ContainerID;

// A (type, id) pair; both are struct parameters, so its text form carries
// them on the struct's own line. From the "ContainerRef" pool.
typedef struct ContainerRef {
	GlobalType containerType; AST(STRUCTPARAM INT)
	ContainerID containerID; AST(STRUCTPARAM INT)
} ContainerRef;
AUTO_STRUCT;

// The same pair as a persisted, subscribed field of a container.
typedef struct SavedContainerRef {
	GlobalType containerType; AST(STRUCTPARAM PERSIST SUBSCRIBE)
	ContainerID containerID; AST(STRUCTPARAM PERSIST SUBSCRIBE INT)
} SavedContainerRef;
AUTO_STRUCT;

// Where a container lives: its owner's type and id.
typedef struct ContainerLocation {
	GlobalType containerType;
	ContainerID containerID; AST(INT)
	GlobalType ownerType;
	U32 ownerID;
} ContainerLocation;
AUTO_STRUCT;

typedef struct ContainerLocationList {
	ContainerLocation **List;
} ContainerLocationList;
AUTO_STRUCT;

typedef struct ContainerRefArray {
	ContainerRef **containerRefs;
} ContainerRefArray;
AUTO_STRUCT;

typedef enum SchemaType {
	SCHEMATYPE_NOSCHEMA = 0,
	SCHEMATYPE_LOCAL = 1,
	SCHEMATYPE_TRANSACTED = 2,
	SCHEMATYPE_PERSISTED = 3,
} SchemaType;
AUTO_ENUM AEN_PREFIX(SCHEMATYPE_);

// The settings of the character-creation rules (GlobalConfig).
typedef enum CCGetBaseAttribValues {
	CCGETBASEATTRIBVALUES_ZERO = 0 AEN_NAME(0),
	CCGETBASEATTRIBVALUES_ZK_BASE = 1,
	CCGETBASEATTRIBVALUES_CLASS_VALUE = 2,
} CCGetBaseAttribValues;
AUTO_ENUM AEN_PREFIX(CCGETBASEATTRIBVALUES_);

typedef enum CCGetPointsLeft {
	CCGETPOINTSLEFT_ZERO = 0 AEN_NAME(0),
	CCGETPOINTSLEFT_USE_ZK_POINT_SYSTEM = 1,
} CCGetPointsLeft;
AUTO_ENUM AEN_PREFIX(CCGETPOINTSLEFT_);

typedef enum CCValidateAttribChanges {
	CCVALIDATEATTRIBCHANGES_NOT_ALLOWED = 0,
	CCVALIDATEATTRIBCHANGES_USE_ZK_RULES = 1,
} CCValidateAttribChanges;
AUTO_ENUM AEN_PREFIX(CCVALIDATEATTRIBCHANGES_);

typedef enum ClusterShardType {
	CLUSTERSHARDTYPE_UNDEFINED = 0,
	CLUSTERSHARDTYPE_NORMAL = 1,
	CLUSTERSHARDTYPE_UGC = 2,
} ClusterShardType;
AUTO_ENUM AEN_PREFIX(CLUSTERSHARDTYPE_);

// One registry entry; an entry whose name is empty is unregistered.
typedef struct GlobalTypeMapping {
	GlobalType type;
	char name[128];
	char shortname[128];
	SchemaType schemaType;
	GlobalType parent;
} GlobalTypeMapping;
AUTO_STRUCT;

typedef struct GlobalTypeMappingList {
	GlobalTypeMapping **Mappings;
} GlobalTypeMappingList;
AUTO_STRUCT;

// Wrappers that carry a value or an array as a whole struct.
typedef struct IntEarrayWrapper {
	int *Ints;
} IntEarrayWrapper;
AUTO_STRUCT;

typedef struct S64Struct {
	int64_t Int;
} S64Struct;
AUTO_STRUCT;

typedef struct S64EarrayWrapper {
	S64Struct **Values;
} S64EarrayWrapper;
AUTO_STRUCT;

typedef struct PooledStringWrapper {
	const char *String; AST(POOL_STRING)
} PooledStringWrapper;
AUTO_STRUCT;

typedef struct PooledStringArrayStruct {
	const char **Strings; AST(POOL_STRING)
} PooledStringArrayStruct;
AUTO_STRUCT;

// The built-in list, in registration order, ended by an entry with an empty
// name.
extern const GlobalTypeMapping genericTypeMappings[];

// A name trie: 64-byte nodes, node 0 the root. Names are added to a growable
// array of nodes; compaction folds every chain that only one name passes
// through into its first node and moves the nodes into one flat array,
// which takes no further names.
typedef struct GlobalTypeTrieNode {
	const char *rest;      // the name below this node, in the registry entry
	GlobalType eType;      // the type whose name ends here, 0 for none
	uint16_t children[27]; // A to Z in either case, then "_"; 0 for none
	uint16_t count;        // names passing through
} GlobalTypeTrieNode;

typedef struct GlobalTypeTrie {
	GlobalTypeTrieNode **nodes; // while names are added
	int count;
	int capacity;
	GlobalTypeTrieNode *flat; // after compaction
} GlobalTypeTrie;

GlobalTypeTrie *GlobalTypeTrieCreate(void);
// Adds name (kept by pointer: it must live as long as the trie). Fatal on a
// byte that is not a letter or "_" and on a second type of the same name.
void GlobalTypeTrieAdd(GlobalTypeTrie *tree, const char *name, GlobalType eType);
void GlobalTypeTrieCompact(GlobalTypeTrie *tree);
// The type of name (case ignored), or GLOBALTYPE_NONE; allocates nothing.
GlobalType GlobalTypeTrieFind(const GlobalTypeTrie *tree, const char *name);
// The tries of the registry: registered names; names and short names.
const GlobalTypeTrie *GlobalTypeNameTrie(void);
const GlobalTypeTrie *GlobalTypeNameAndShortNameTrie(void);

// Registers one type; every error is a fatal assertion and leaves the
// registry as it was. With addToTries the names go into both tries.
void AddGlobalTypeMapping(GlobalType type, const char *name, const char *shortName, SchemaType schemaType,
	GlobalType parent, bool addToTries);
// Registers the built-in list (the only one accepted), once per process.
void AddGlobalTypeMappingList(const GlobalTypeMapping *mappingList);
// Creates the "ContainerRef" pool and attaches it to the table (start-up
// step 5; a second call is the assertion "TSMP_CREATE called twice").
void ContainerRefPoolInit(void);
// The calls below are in containerref.cpp (above the struct parser).
// A new ContainerRef (from the pool once it exists) holding type and id.
ContainerRef *ContainerRefCreate(GlobalType type, ContainerID id);
void ContainerRefDestroy(ContainerRef *ref);
ContainerRefArray *ContainerRefArrayCreate(void);
// Appends a new ContainerRef of type and id; returns its index.
int ContainerRefArrayAdd(ContainerRefArray *array, GlobalType type, ContainerID id);
// Frees the array and every ref in it.
void ContainerRefArrayDestroy(ContainerRefArray *array);

// Builds the registry and its lookups once; readers call it themselves.
void GlobalTypesInit(void);

// The schema type and the parent of a type; 0 outside 0 to 150.
SchemaType GlobalTypeSchemaType(GlobalType type);
GlobalType GlobalTypeParent(GlobalType type);

// "CopyDict_" and the type's name, pooled and cached per type.
const char *GlobalTypeCopyDictName(GlobalType type);
// The type named after the first 9 characters of name, or NONE.
GlobalType GlobalTypeFromCopyDictName(const char *name);

// "Name[id]" in one static string that each call overwrites.
const char *GlobalTypeAndIDToString(GlobalType type, ContainerID id);
// Parses "Name[id]"; on failure false, and both outputs 0.
bool GlobalTypeAndIDFromString(const char *text, GlobalType *outType, ContainerID *outID);
// Parses "Name[id]" by cutting text at both brackets (restored before
// returning); true when the id was read and the name is a registered type.
bool GlobalTypeAndIDFromStringInPlace(char *text, GlobalType *outType, ContainerID *outID);
// "%u" of id into buffer; returns buffer.
char *ContainerIDToString(ContainerID id, int size, char *buffer);
// The decimal value of text, 0 for null.
ContainerID ContainerIDFromString(const char *text);

// The application type (GLOBALTYPE_NONE until set).
GlobalType GetAppGlobalType(void);
void SetAppGlobalType(GlobalType type);
// The process-wide schema number of table descriptions (0 when never set).
int GetAppGlobalTypeOverride(void);
void SetAppGlobalTypeOverride(int value);
// The type named after the last "-ContainerType" of arguments 1 to argc-1
// (option compared without case); defaultType when there is none or the
// name is unknown (asserted).
void SetAppGlobalTypeFromCommandLine(int argc, char **argv, GlobalType defaultType);
// The same from one command-line text: the first "-ContainerType" (with
// case), the name one blank after it, up to the next blank.
void SetAppGlobalTypeFromCommandLineString(const char *commandLine, GlobalType defaultType);

// Predicates on the application type.
bool IsClient(void);
bool IsGameServer(void);
bool IsLoginServer(void);
bool IsGuildServer(void);
bool IsTeamServer(void);
bool IsMapManager(void);
bool IsQueueServer(void);
bool IsAuctionServer(void);
bool IsUGCSearchManager(void);
bool IsAccountProxyServer(void);
bool IsGatewayLoginLauncher(void);
bool IsResourceDB(void);
bool IsLeaderboardServer(void);
bool IsGatewayServer(void);
bool IsGroupProjectServer(void);
bool IsCurrencyExchangeServer(void);
bool IsTicketTracker(void);
bool IsChatServer(void); // CHATSERVER or CHATRELAY
bool IsServer(void);     // neither NONE nor CLIENT
// Predicates on a given type.
bool IsCoreServerType(GlobalType type);
bool IsGameServerOrChatRelayType(GlobalType type);
// 0 for a CONTROLLER, else GetAppGlobalID().
ContainerID GetAppContainerID(void);

// The registered name of a type: "InvalidType" for type 0 and types outside
// 0 to 150, an empty text for a type without a registered name (61, 79, 80,
// 150).
const char *GlobalTypeToName(GlobalType type);

// The short name of a type, or its registered name when the short name is
// empty; "InvalidType" for types outside 0 to 150.
const char *GlobalTypeToShortName(GlobalType type);

// The type whose registered name this is (letters compared without regard
// to case), or GLOBALTYPE_NONE; "InvalidType" and null give NONE too.
GlobalType NameToGlobalType(const char *name);

// Overridable: the application's global id (1 by default).
LATELINK U32 GetAppGlobalID(void);
// Overridable: the program's id text in log-line prefixes (the text "1" by
// default).
LATELINK void *GetAppIDStr(void);
// Overridable: whether the program is an app-server or game-server based
// type (false by default).
LATELINK bool IsAppServerBasedType(void);
LATELINK bool IsGameServerBasedType(void);
// Overridable: product-specific set-up of the global configuration
// (nothing by default).
LATELINK void ProdSpecificGlobalConfigSetup(void);
// The command "SetProductName": sets the product and short names (32-byte
// buffers) once, filters the registered commands and the locales by the
// product; later calls only verify that the names stay the same.
void SetProductName(const char *productName, const char *shortProductName);
// The product name ("Core" until set), the short name ("CO" until set).
const char *GetProductName(void);
const char *GetShortProductName(void);
// The product name once set, else null (the command registration filter).
const char *GetProductNameIfSet(void);
// Test hook: the product name GetProductNameIfSet answers (null: none set,
// both names back to their defaults).
void cmdSetProductNameForTest(const char *product);
// How a product name filters the registered commands (set by the library's installer).
void globalTypesSetProductFilter(void (*apply)(const char *product));
// "ProductName_" and the product name.
const char *GetProductDisplayNameKey(void);
// The text of that key in a language, or null when it has none (with the
// messages, language/Message.cpp).
const char *GetProductDisplayName(Language language);
// The running executable's file name without folders and extension.
const char *GetExecutableBaseName(void);
// Test hook: the executable path GetExecutableBaseName reads (null: the
// process's own).
void GlobalTypesSetExecutablePathForTest(const char *path);
// The first two characters of the short product name, then the
// executable's base name.
const char *GetProductPrefixedExecutableName(void);
// The stamp the schema files carry (0 until set).
U32 GetSchemaFileStamp(void);
void SetSchemaFileStamp(U32 value);

#ifdef __cplusplus
}
#endif
