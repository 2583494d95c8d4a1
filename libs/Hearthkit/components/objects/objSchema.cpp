// Container schemas: the registry and native schemas (see objSchema.h).
#include "objSchema.h"

#include <string.h>

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "memtrack.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "superassert.h"
#include "timing_profiler.h"

// Keeps the registry of container schemas, found by container type with a linear scan, and the
// block sizes set per struct name. Native registration checks the type and parse table, builds a
// schema and its source and hands both to objAddSchema, which puts them at the same index of two
// arrays. Creating or destroying a schema does not touch the registry; objTakeAllSchemas empties
// it and passes ownership to the caller. The block sizes live in a separate table that outlasts
// such an emptying.
int MemPoolAllSchemaStructs = 1;
AUTO_CMD_INT(MemPoolAllSchemaStructs, MemPoolAllSchemaStructs) ACMD_FLAGS(0x2);
int MemPoolAllSchemaStructsPoolSize = 256;
AUTO_CMD_INT(MemPoolAllSchemaStructsPoolSize, MemPoolAllSchemaStructsPoolSize) ACMD_FLAGS(0x2);
int MinBlockSizeForSchemaStructs = 0;
AUTO_CMD_INT(MinBlockSizeForSchemaStructs, MinBlockSizeForSchemaStructs) ACMD_FLAGS(0x2);

// The registry: schemas and, in the same order, their sources.
static ContainerSchema **sSchemas;
// Entry i belongs to sSchemas[i]. Adding pushes to both arrays and taking clears both; a change to
// one alone would break the pairing.
static SchemaSource **sSources;
static StashTable sPoolSizes; // struct name -> structs per block (16 cells at first)

SchemaSource *objCreateSchemaSource(const char *typeName)
{
	SchemaSource *source =
		(SchemaSource *)memTrackCalloc(1, sizeof(SchemaSource), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	quick_sprintf(source->typeName, sizeof(source->typeName), "%s", typeName ? typeName : "");
	// Built from the name stored just above, so "Player" gives OBJ_SCHEMA_DIR followed by
	// "Player.schema".
	quick_sprintf(source->fileName, sizeof(source->fileName), "%s%s.schema", OBJ_SCHEMA_DIR, source->typeName);
	return source;
}

void objAddSchema(ContainerSchema *schema, SchemaSource *source)
{
	if (!schema || !source)
		return;
	// The back link that objFindSchemaSource searches by. Duplicate types are not looked for here;
	// with two entries of one type, the finders return the earlier.
	source->schema = schema;
	eaPush(&sSchemas, schema);
	eaPush(&sSources, source);
	resRegisterDictionaryForContainerType(schema->containerType, __FILE__, __LINE__);
}

void objSetSchemaPoolSize(const char *structName, int count)
{
	if (!structName)
		return;
	// Made on the first size set. The keys are deep copies, so the caller's string need not
	// outlive the call.
	if (!sPoolSizes)
		sPoolSizes = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
	stashAddInt(sPoolSizes, structName, count, true);
}

int objGetSchemaPoolSize(const char *structName)
{
	int count = 0;
	// 0 means no size was set for this name; callers cannot tell it from a stored 0.
	return sPoolSizes && structName && stashFindInt(sPoolSizes, structName, &count) ? count : 0;
}

// Empties the registry, handing every source and schema to the callers'
// destroy calls (objSchemaFiles.cpp frees the sources' tables).
void objTakeAllSchemas(SchemaSource ***sources, ContainerSchema ***schemas)
{
	*sources = sSources;
	*schemas = sSchemas;
	// From here the caller owns both arrays and their entries, and lookups find nothing until a
	// schema is added again.
	sSources = NULL;
	sSchemas = NULL;
}

ContainerSchema *objCreateContainerSchema(ParseTable *pti, int containerType)
{
	if (!pti)
		return NULL;
	int key = ParserGetTableKeyColumn(pti);
	// The sign is tested first, so a table without a key column, where the index is negative, is
	// not read out of bounds.
	if (key < 0 || TOK_GET_TYPE(pti[key].type) != TOK_INT_X) {
		assertmsgf(0, "Container class %s MUST have an int key to act as containerID!",
			GlobalTypeToName((GlobalType)containerType));
		return NULL;
	}
	ContainerSchema *schema =
		(ContainerSchema *)memTrackCalloc(1, sizeof(ContainerSchema), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	// The table is referenced, not copied, and destroying the schema does not free it, so it must
	// live at least as long as the schema.
	schema->classParseTable = pti;
	schema->containerType = containerType;
	return schema;
}

void objDestroyContainerSchema(ContainerSchema *schema)
{
	// The registry is not updated here. A schema passed in must already have been taken out of it,
	// or never added, or the finders would read freed memory.
	if (!schema)
		return;
	if (schema->loadedParseTable)
		Errorf(1, __FILE__, __LINE__, "Destroying the schema of %s with a loaded parse table: its tables leak",
			GlobalTypeToName((GlobalType)schema->containerType));
	// The items are freed one by one first, because destroying the array releases only the list of
	// pointers.
	for (int i = 0; i < eaSize(&schema->ownedItems); i++)
		memTrackFree(schema->ownedItems[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&schema->ownedItems);
	for (int i = 0; i < eaSize(&schema->commitCallbacks); i++)
		memTrackFree(schema->commitCallbacks[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&schema->commitCallbacks);
	memTrackFree(schema, MEMTRACK_BLOCK_ORDINARY);
}

ContainerSchema *objRegisterNativeSchema(int containerType, ParseTable *pti, ContainerSchemaCreateCB createCB,
	ContainerSchemaDeInitCB deinitCB, ContainerSchemaDestroyCB destroyCB, ContainerSchemaAddCB addCB, int userValue)
{
	// Type 0 is refused; objGetSchemaType also returns 0 for an index out of range, so it cannot
	// stand for a registered native type.
	if (!HK_CHECK(containerType, "containerType", "Invalid Container type passed in to objRegisterNativeSchema!"))
		return NULL;
	if (!HK_CHECK(!objFindContainerSchema(containerType), "!objFindContainerSchema(containerType)",
			"The same container type was registered as a native schema twice!. You must register all native "
			"schemas before loading generic schemas."))
		return NULL;
	if (!HK_CHECK(pti && ParserGetTableSize(pti) > 0, "(source->baseSize = ParserGetTableSize(pt)) > 0",
			"ParseTable passed that has not yet been initialized. AutoStruct it!"))
		return NULL;
	// Can still fail when the table has no int key. Nothing has been registered by then, so there
	// is nothing to undo.
	ContainerSchema *schema = objCreateContainerSchema(pti, containerType);
	if (!schema)
		return NULL;
	schema->createCallback = createCB;
	schema->deinitCallback = deinitCB;
	schema->destroyCallback = destroyCB;
	schema->addCallback = addCB;
	schema->userValue = userValue;
	schema->native = 1;
	// The type's name also determines the schema file name kept in the source.
	SchemaSource *source = objCreateSchemaSource(GlobalTypeToName((GlobalType)containerType));
	source->nativeParseTable = pti;
	source->baseSize = ParserGetTableSize(pti);
	objAddSchema(schema, source);
	return schema;
}

SchemaSource *objFindSchemaSource(int containerType)
{
	for (int i = 0; i < eaSize(&sSources); i++)
		if (sSources[i]->schema && sSources[i]->schema->containerType == containerType)
			return sSources[i];
	return NULL;
}

ContainerSchema *objFindContainerSchema(int containerType)
{
	PERFINFO_AUTO_START("objFindContainerSchema");
	ContainerSchema *found = NULL;
	// The search ends through the loop condition and not an early return, so that the profiler
	// timer started above is always stopped.
	for (int i = 0; i < eaSize(&sSchemas) && !found; i++)
		if (sSchemas[i]->containerType == containerType)
			found = sSchemas[i];
	PERFINFO_AUTO_STOP();
	return found;
}

int objGetSchemaCount(void)
{
	return eaSize(&sSchemas);
}

int objGetSchemaType(int index)
{
	// Meant for walking 0 to objGetSchemaCount() - 1; with 3 schemas, index 3 or -1 gives 0.
	return index >= 0 && index < eaSize(&sSchemas) ? sSchemas[index]->containerType : 0;
}
