// Object container database: container schemas, the field table and the
// per-type callbacks of every container type the database stores.
//
// A schema is native (a compiled-in field table registered by the program)
// or loaded from a schema file ("server/objectdb/schemas/<type>.schema", the
// struct parser's text description of the tables) or a schema text. Every
// schema has a source beside it in the registry. Loading and writing files
// and texts live in objSchemaFiles.cpp, which reaches the struct parser and
// the file layer.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;
struct Container;

// The four callbacks of a native schema; each may be null (the struct
// calls are used then, and no add callback is made).
typedef void *(*ContainerSchemaCreateCB)(struct ParseTable *pti, const char *allocationName, const char *file,
	int line);
typedef void (*ContainerSchemaDeInitCB)(struct ParseTable *pti, void *structptr);
typedef void (*ContainerSchemaDestroyCB)(struct ParseTable *pti, void *structptr, const char *file, int line);
typedef void (*ContainerSchemaAddCB)(struct Container *container, void *structptr);

typedef struct ContainerSchema {
	struct ParseTable *classParseTable;  // the struct's table; its key is the int container id
	struct ParseTable *loadedParseTable; // read back from the schema file on demand; empty normally
	int containerType;                   // GlobalType
	ContainerSchemaCreateCB createCallback;
	ContainerSchemaDeInitCB deinitCallback;
	ContainerSchemaDestroyCB destroyCallback;
	ContainerSchemaAddCB addCallback;
	int userValue;
	void **ownedItems; // freed with the schema
	uint8_t native;
	void **commitCallbacks; // the type's commit callback records (one block each), freed with the schema
} ContainerSchema;

#define OBJ_SCHEMA_DIR "server/objectdb/schemas/"

// Where a schema comes from.
typedef struct SchemaSource {
	struct ParseTable *nativeParseTable;   // native schemas
	struct ParseTable **loadedParseTables; // EArray: the class table first, then its sub-tables
	int baseSize;                          // the struct size
	char typeName[128];
	char fileName[260]; // OBJ_SCHEMA_DIR "<type>.schema"
	ContainerSchema *schema;
} SchemaSource;

struct ThreadSafeMemoryPool;
// The memory of a loaded schema's pools (made while every struct is pooled),
// in the dictionary "Schema Memory Status" (category "System"); the totals
// are summed from the pools when shown.
typedef struct SchemaMemoryStatus {
	char *Name; AST(KEY) // the schema's type name
	uint64_t TotalSpace; AST(FORMATSTRING("HTML_BYTES = 1"))
	uint64_t UsedSpace; AST(FORMATSTRING("HTML_BYTES = 1"))
	uint64_t FreeSpace; AST(FORMATSTRING("HTML_BYTES = 1"))
	struct ThreadSafeMemoryPool **MemoryPools; AST(UNOWNED) // the pools live for the process
} SchemaMemoryStatus;
AUTO_STRUCT AST(HEADER("objSchema"));
// The status of the schema of that name, or null.
SchemaMemoryStatus *objFindSchemaMemoryStatus(const char *typeName);

// Settable: every struct of a loaded schema gets a thread-safe pool (1), of
// this many structs per block (256), or, when the last is non-zero, of this
// many bytes per block divided by the aligned struct size, never fewer.
extern int MemPoolAllSchemaStructs;
extern int MemPoolAllSchemaStructsPoolSize;
extern int MinBlockSizeForSchemaStructs;

// A schema record for the table and type with no callbacks; the table must
// have an int key column ("Container class %s MUST have an int key to act as
// containerID!"), else null.
ContainerSchema *objCreateContainerSchema(struct ParseTable *pti, int containerType);
// Frees the owned items and the record; a schema whose loaded table is still
// set is reported (its tables leak).
void objDestroyContainerSchema(ContainerSchema *schema);
// Registers a compiled-in table for a type (non-zero, not yet registered)
// and the type's resource dictionary (category "Container"); the schema or
// null.
ContainerSchema *objRegisterNativeSchema(int containerType, struct ParseTable *pti, ContainerSchemaCreateCB createCB,
	ContainerSchemaDeInitCB deinitCB, ContainerSchemaDestroyCB destroyCB, ContainerSchemaAddCB addCB, int userValue);
// The type's schema, or null; its source.
ContainerSchema *objFindContainerSchema(int containerType);
SchemaSource *objFindSchemaSource(int containerType);
// The registered types in registration order (0 beyond the count).
int objGetSchemaCount(void);
int objGetSchemaType(int index);

// A source with the type name and its schema file name (nothing else).
SchemaSource *objCreateSchemaSource(const char *typeName);
// Frees the loaded tables and the source (not its schema).
void objDestroySchemaSource(SchemaSource *source);
// Appends a schema and its source to the registry and registers the type's
// resource dictionary.
void objAddSchema(ContainerSchema *schema, SchemaSource *source);
// Frees every source, then every schema; the registry is empty after.
void objDestroyAllSchemas(void);
// Empties the registry into the two arrays (for objDestroyAllSchemas).
void objTakeAllSchemas(SchemaSource ***sources, ContainerSchema ***schemas);
// How many structs per block the pool of the struct of that name gets when
// not every struct of a loaded schema gets one; 0 when not set.
void objSetSchemaPoolSize(const char *structName, int count);
int objGetSchemaPoolSize(const char *structName);

// ---- files and texts (objSchemaFiles.cpp) ----------------------------------

// Loads the schema of the type of that name from its file: an unknown type
// name or a type that has a schema already loads nothing. A file that gives
// no table is the assertion "Failed to load schema file %s, check for data
// corruption". The schema, or null.
ContainerSchema *objLoadSchemaFile(const char *typeName);
// Every "<type>.schema" file of the schema directory (not "*.bak"); the
// number of schemas loaded.
int objLoadAllSchemaFiles(void);
// Reads the tables from text: registered (true) or freed (false).
int objRegisterSchemaFromText(int containerType, const char *text);
// Reads the tables from text without registering: the source (its schema
// null when the text gave no usable table); free with objFreeParsedSchema.
SchemaSource *objParseSchemaText(int containerType, const char *text);
void objFreeParsedSchema(SchemaSource *source);
// Writes the source's table (native, else the loaded ones) as its schema
// file, read-only; true when written.
int objWriteSchemaFile(SchemaSource *source);
int objWriteSchemaFileOfType(int containerType);
// Every native schema's file; the number written.
int objWriteNativeSchemaFiles(void);
// Appends the schema text of the source to the EString *text.
int objWriteSchemaText(char **text, SchemaSource *source);
// Fills the schema's loaded table from its file when empty; true unless the
// file gives no table.
int objLoadSchemaParseTable(ContainerSchema *schema);

// The schema-callback helpers: the schema's callback, else the struct calls.
void *objSchemaCreateStruct(ContainerSchema *schema, const char *allocationName, const char *file, int line);
void objSchemaDeInitStruct(ContainerSchema *schema, void *structptr);
void objSchemaDestroyStruct(ContainerSchema *schema, void *structptr, const char *file, int line);

#ifdef __cplusplus
}
#endif
