// Object container database: container schemas, the field table and the
// per-type callbacks of every container type the database stores.
//
// Minimal: native schemas only (a compiled-in field table registered by the
// program). Schema files and texts, their loaded tables, memory pools and
// reports, and the schema sources come later behind these names.
#pragma once

#include <stdint.h>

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
	struct ParseTable *loadedParseTable; // read back from the schema file on demand (none yet)
	int containerType;                   // GlobalType
	ContainerSchemaCreateCB createCallback;
	ContainerSchemaDeInitCB deinitCallback;
	ContainerSchemaDestroyCB destroyCallback;
	ContainerSchemaAddCB addCallback;
	int userValue;
	void **ownedItems; // freed with the schema
	uint8_t native;
} ContainerSchema;

// A schema record for the table and type with no callbacks; the table must
// have an int key column ("Container class %s MUST have an int key to act as
// containerID!"), else null.
ContainerSchema *objCreateContainerSchema(struct ParseTable *pti, int containerType);
void objDestroyContainerSchema(ContainerSchema *schema);
// Registers a compiled-in table for a type (non-zero, not yet registered)
// and the type's resource dictionary (category "Container"); the schema or
// null.
ContainerSchema *objRegisterNativeSchema(int containerType, struct ParseTable *pti, ContainerSchemaCreateCB createCB,
	ContainerSchemaDeInitCB deinitCB, ContainerSchemaDestroyCB destroyCB, ContainerSchemaAddCB addCB, int userValue);
// The type's schema, or null.
ContainerSchema *objFindContainerSchema(int containerType);
// The registered types in registration order (0 beyond the count).
int objGetSchemaCount(void);
int objGetSchemaType(int index);

// The schema-callback helpers: the schema's callback, else the struct calls.
void *objSchemaCreateStruct(ContainerSchema *schema, const char *allocationName, const char *file, int line);
void objSchemaDeInitStruct(ContainerSchema *schema, void *structptr);
void objSchemaDestroyStruct(ContainerSchema *schema, void *structptr, const char *file, int line);

#ifdef __cplusplus
}
#endif
