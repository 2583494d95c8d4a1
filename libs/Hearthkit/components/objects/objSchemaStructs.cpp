// The schema-callback helpers of the container schemas (declared in
// objSchema.h): they reach the struct calls, which sit above the store.
#include "objSchema.h"

#include "textparser.h"

void *objSchemaCreateStruct(ContainerSchema *schema, const char *allocationName, const char *file, int line)
{
	if (!schema)
		return NULL;
	if (schema->createCallback)
		return schema->createCallback(schema->classParseTable, allocationName, file, line);
	return StructCreate_dbg(schema->classParseTable, allocationName, file, line);
}

void objSchemaDeInitStruct(ContainerSchema *schema, void *structptr)
{
	if (!schema || !structptr)
		return;
	if (schema->deinitCallback)
		schema->deinitCallback(schema->classParseTable, structptr);
	else
		StructDeInitVoid(schema->classParseTable, structptr);
}

void objSchemaDestroyStruct(ContainerSchema *schema, void *structptr, const char *file, int line)
{
	if (!schema || !structptr)
		return;
	if (schema->destroyCallback)
		schema->destroyCallback(schema->classParseTable, structptr, file, line);
	else
		StructDestroyVoid(schema->classParseTable, structptr);
}
