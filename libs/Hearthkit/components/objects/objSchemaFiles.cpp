// Schema files and texts of the container schemas (declared in objSchema.h):
// reading and writing the struct parser's text description of a schema's
// tables, the thread-safe pools of loaded tables, and freeing sources.
#include "objSchema.h"

#include <windows.h>

#include <string.h>

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "objSchema_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "memtrack.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "parsetabletext.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringutil.h"
#include "structmemory.h"
#include "textparser.h"
#include "superassert.h"
#include "threadsafememorypool.h"
#include "utf8wrappers.h"

void objDestroySchemaSource(SchemaSource *source)
{
	if (!source)
		return;
	if (source->loadedParseTables)
		ParserDestroyTableList(&source->loadedParseTables);
	memTrackFree(source, MEMTRACK_BLOCK_ORDINARY);
}

void objDestroyAllSchemas(void)
{
	SchemaSource **sources = NULL;
	ContainerSchema **schemas = NULL;
	objTakeAllSchemas(&sources, &schemas);
	for (int i = 0; i < eaSize(&schemas); i++)
		schemas[i]->loadedParseTable = NULL; // its tables go with the sources
	for (int i = 0; i < eaSize(&sources); i++)
		objDestroySchemaSource(sources[i]);
	for (int i = 0; i < eaSize(&schemas); i++)
		objDestroyContainerSchema(schemas[i]);
	eaDestroy(&sources);
	eaDestroy(&schemas);
}

// ---- pools of loaded tables ------------------------------------------------------------

static StashTable sMemoryStatuses; // type name -> SchemaMemoryStatus

SchemaMemoryStatus *objFindSchemaMemoryStatus(const char *typeName)
{
	void *found = NULL;
	return sMemoryStatuses && typeName && stashFindPointer(sMemoryStatuses, typeName, &found)
		? (SchemaMemoryStatus *)found
		: NULL;
}

static SchemaMemoryStatus *schemaMemoryStatusFor(const char *typeName)
{
	if (!sMemoryStatuses) {
		sMemoryStatuses = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
		resRegisterDictionaryForStashTable("Schema Memory Status", "System", 0, sMemoryStatuses,
			parse_SchemaMemoryStatus, __FILE__, __LINE__);
	}
	SchemaMemoryStatus *status = objFindSchemaMemoryStatus(typeName);
	if (!status) {
		status = (SchemaMemoryStatus *)StructCreate_dbg(parse_SchemaMemoryStatus, "SchemaMemoryStatus", __FILE__, __LINE__);
		status->Name = StructAllocString(typeName);
		stashAddPointer(sMemoryStatuses, typeName, status, false);
	}
	return status;
}

// Shown (event 9): the totals are summed from the pools' fresh figures.
static int schemaMemoryStatusFixup(SchemaMemoryStatus *status, int eventType, void *extra)
{
	(void)extra;
	if (!status || eventType != 9)
		return 1;
	status->TotalSpace = status->UsedSpace = status->FreeSpace = 0;
	for (int i = 0; i < eaSize(&status->MemoryPools); i++) {
		ThreadSafeMemoryPool *pool = status->MemoryPools[i];
		tsmpFixup(pool, 9);
		status->TotalSpace += pool->TotalBytes;
		status->UsedSpace += pool->UsedBytes;
		status->FreeSpace += pool->FreeBytes;
	}
	return 1;
}
AUTO_FIXUPFUNC(schemaMemoryStatusFixup, SchemaMemoryStatus);

// Structs per block of a loaded table's pool, or 0 for no pool.
static uint32_t schemaPoolCount(ParseTable *table, uint32_t alignedSize)
{
	if (!MemPoolAllSchemaStructs)
		return (uint32_t)objGetSchemaPoolSize(ParserGetTableName(table));
	uint32_t count = MemPoolAllSchemaStructsPoolSize > 0 ? (uint32_t)MemPoolAllSchemaStructsPoolSize : 1;
	if (MinBlockSizeForSchemaStructs > 0 && alignedSize) {
		uint32_t byBytes = (uint32_t)MinBlockSizeForSchemaStructs / alignedSize;
		if (byBytes > count)
			count = byBytes;
	}
	return count;
}

// Every loaded table without a pool gets one, last to first: the class
// table's pool is named after the schema, the others "<schema>__<table>".
static void schemaMakePools(SchemaSource *source)
{
	SchemaMemoryStatus *status = MemPoolAllSchemaStructs ? schemaMemoryStatusFor(source->typeName) : NULL;
	for (int i = eaSize(&source->loadedParseTables) - 1; i >= 0; i--) {
		ParseTable *table = source->loadedParseTables[i];
		if (ParserGetTableThreadSafeMemPool(table))
			continue;
		uint32_t size = (uint32_t)ParserGetTableSize(table);
		uint32_t aligned = (size + 15) & ~15u;
		uint32_t count = schemaPoolCount(table, aligned);
		if (!count || !aligned)
			continue;
		char name[300];
		if (i == 0)
			quick_sprintf(name, sizeof(name), "%s", source->typeName);
		else
			quick_sprintf(name, sizeof(name), "%s__%s", source->typeName, ParserGetTableName(table));
		// A pool lives for the process: structs of it may outlive the table.
		// Its list head is one 64-bit interlocked word: on a line of its own
		// (a tracked block is only 4-byte aligned).
		ThreadSafeMemoryPool *pool =
			(ThreadSafeMemoryPool *)memTrackAlignedCalloc(sizeof(ThreadSafeMemoryPool), 64, __FILE__, __LINE__);
		tsmpInit_dbg(pool, count, aligned, 16, name, __FILE__, __LINE__);
		ParserSetTableThreadSafeMemPool(table, pool);
		if (status)
			eaPush(&status->MemoryPools, pool);
	}
}

// ---- loading ---------------------------------------------------------------------------

// The schema of the source's first table; with it the pair joins the
// registry (register), else the source is freed unless the caller keeps it.
static ContainerSchema *schemaFromSource(SchemaSource *source, int containerType)
{
	if (!source->loadedParseTables || !source->loadedParseTables[0])
		return NULL;
	ContainerSchema *schema = objCreateContainerSchema(source->loadedParseTables[0], containerType);
	source->schema = schema;
	return schema;
}

ContainerSchema *objLoadSchemaFile(const char *typeName)
{
	GlobalType type = typeName ? NameToGlobalType(typeName) : (GlobalType)0;
	if (!type || objFindContainerSchema(type))
		return NULL;
	SchemaSource *source = objCreateSchemaSource(typeName);
	ParseTableReadTextFile(source->fileName, &source->loadedParseTables, &source->baseSize, NULL, 0);
	if (!source->loadedParseTables || !source->loadedParseTables[0]) {
		assertmsgf(0, "Failed to load schema file %s, check for data corruption", source->fileName);
		objDestroySchemaSource(source);
		return NULL;
	}
	schemaMakePools(source);
	ContainerSchema *schema = schemaFromSource(source, type);
	if (!schema) {
		objDestroySchemaSource(source);
		return NULL;
	}
	objAddSchema(schema, source);
	return schema;
}

typedef struct SchemaScan {
	char **names; // EArray of type names found
} SchemaScan;

static int schemaScanFile(const char *folder, FileScanInfo *info, void *userData)
{
	(void)folder;
	SchemaScan *scan = (SchemaScan *)userData;
	if (info->attrib & 0x10)
		return 0;
	size_t n = strlen(info->name);
	if (n >= 4 && !utils_stricmp(info->name + n - 4, ".bak"))
		return 0;
	const char *dot = strstr(info->name, ".schema");
	if (!dot || dot == info->name)
		return 0;
	char *name = NULL;
	estrConcat(&name, info->name, (uint32_t)(dot - info->name));
	eaPush(&scan->names, name);
	return 0;
}

int objLoadAllSchemaFiles(void)
{
	SchemaScan scan = {};
	fileScanAllDataDirs(OBJ_SCHEMA_DIR, schemaScanFile, &scan);
	int loaded = 0;
	for (int i = 0; i < eaSize(&scan.names); i++) {
		if (objLoadSchemaFile(scan.names[i]))
			loaded++;
		estrDestroy(&scan.names[i]);
	}
	eaDestroy(&scan.names);
	return loaded;
}

SchemaSource *objParseSchemaText(int containerType, const char *text)
{
	SchemaSource *source = objCreateSchemaSource(GlobalTypeToName((GlobalType)containerType));
	if (text)
		ParseTableReadText(text, &source->loadedParseTables, &source->baseSize, NULL, 0);
	schemaFromSource(source, containerType);
	return source;
}

void objFreeParsedSchema(SchemaSource *source)
{
	if (!source)
		return;
	ContainerSchema *schema = source->schema;
	source->schema = NULL;
	objDestroySchemaSource(source);
	objDestroyContainerSchema(schema);
}

int objRegisterSchemaFromText(int containerType, const char *text)
{
	SchemaSource *source = objParseSchemaText(containerType, text);
	if (!source->schema) {
		objFreeParsedSchema(source);
		return 0;
	}
	objAddSchema(source->schema, source);
	return 1;
}

int objLoadSchemaParseTable(ContainerSchema *schema)
{
	if (!schema)
		return 0;
	if (schema->loadedParseTable)
		return 1;
	SchemaSource *source = objFindSchemaSource(schema->containerType);
	if (!source)
		return 0;
	ParseTable **tables = NULL;
	if (!ParseTableReadTextFile(source->fileName, &tables, NULL, NULL, 0) || !tables || !tables[0]) {
		if (tables)
			ParserDestroyTableList(&tables);
		return 0;
	}
	// A native source keeps the tables read back; a loaded one had its own.
	if (source->loadedParseTables)
		ParserDestroyTableList(&source->loadedParseTables);
	source->loadedParseTables = tables;
	schema->loadedParseTable = tables[0];
	return 1;
}

// ---- writing ---------------------------------------------------------------------------

static ParseTable *sourceTable(SchemaSource *source)
{
	if (source->nativeParseTable)
		return source->nativeParseTable;
	return eaSize(&source->loadedParseTables) ? source->loadedParseTables[0] : NULL;
}

int objWriteSchemaFile(SchemaSource *source)
{
	ParseTable *table = source ? sourceTable(source) : NULL;
	if (!table)
		return 0;
	char path[1024];
	if (!fileLocateWrite(source->fileName, path, sizeof(path)))
		return 0;
	makeDirectoriesForFile(path);
	// Schema files are kept read-only between writes.
	SetFileAttributes_UTF8(path, FILE_ATTRIBUTE_NORMAL);
	bool ok = ParseTableWriteTextFile(path, table, source->typeName, 0);
	SetFileAttributes_UTF8(path, FILE_ATTRIBUTE_READONLY);
	return ok;
}

int objWriteSchemaFileOfType(int containerType)
{
	return objWriteSchemaFile(objFindSchemaSource(containerType));
}

int objWriteNativeSchemaFiles(void)
{
	int written = 0;
	for (int i = 0; i < objGetSchemaCount(); i++) {
		SchemaSource *source = objFindSchemaSource(objGetSchemaType(i));
		if (source && source->nativeParseTable)
			written += objWriteSchemaFile(source) ? 1 : 0;
	}
	return written;
}

int objWriteSchemaText(char **text, SchemaSource *source)
{
	ParseTable *table = source ? sourceTable(source) : NULL;
	return table && text ? ParseTableWriteText(text, table, source->typeName, 0) : 0;
}
