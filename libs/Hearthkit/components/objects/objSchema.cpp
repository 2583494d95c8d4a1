// Container schemas (minimal: see objSchema.h).
#include "objSchema.h"

#include <string.h>

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "earray.h"
#include "memtrack.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "superassert.h"
#include "timing_profiler.h"

static ContainerSchema **sSchemas;

ContainerSchema *objCreateContainerSchema(ParseTable *pti, int containerType)
{
	if (!pti)
		return NULL;
	int key = ParserGetTableKeyColumn(pti);
	if (key < 0 || TOK_GET_TYPE(pti[key].type) != TOK_INT_X) {
		assertmsgf(0, "Container class %s MUST have an int key to act as containerID!",
			GlobalTypeToName((GlobalType)containerType));
		return NULL;
	}
	ContainerSchema *schema =
		(ContainerSchema *)memTrackCalloc(1, sizeof(ContainerSchema), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	schema->classParseTable = pti;
	schema->containerType = containerType;
	return schema;
}

void objDestroyContainerSchema(ContainerSchema *schema)
{
	if (!schema)
		return;
	for (int i = 0; i < eaSize(&schema->ownedItems); i++)
		memTrackFree(schema->ownedItems[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&schema->ownedItems);
	memTrackFree(schema, MEMTRACK_BLOCK_ORDINARY);
}

ContainerSchema *objRegisterNativeSchema(int containerType, ParseTable *pti, ContainerSchemaCreateCB createCB,
	ContainerSchemaDeInitCB deinitCB, ContainerSchemaDestroyCB destroyCB, ContainerSchemaAddCB addCB, int userValue)
{
	if (!HK_CHECK(containerType, "containerType", "Invalid Container type passed in to objRegisterNativeSchema!"))
		return NULL;
	if (!HK_CHECK(!objFindContainerSchema(containerType), "!objFindContainerSchema(containerType)",
			"The same container type was registered as a native schema twice!. You must register all native "
			"schemas before loading generic schemas."))
		return NULL;
	if (!HK_CHECK(pti && ParserGetTableSize(pti) > 0, "(source->baseSize = ParserGetTableSize(pt)) > 0",
			"ParseTable passed that has not yet been initialized. AutoStruct it!"))
		return NULL;
	ContainerSchema *schema = objCreateContainerSchema(pti, containerType);
	if (!schema)
		return NULL;
	schema->createCallback = createCB;
	schema->deinitCallback = deinitCB;
	schema->destroyCallback = destroyCB;
	schema->addCallback = addCB;
	schema->userValue = userValue;
	schema->native = 1;
	eaPush(&sSchemas, schema);
	resRegisterDictionaryForContainerType(containerType, __FILE__, __LINE__);
	return schema;
}

ContainerSchema *objFindContainerSchema(int containerType)
{
	PERFINFO_AUTO_START("objFindContainerSchema");
	ContainerSchema *found = NULL;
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
	return index >= 0 && index < eaSize(&sSchemas) ? sSchemas[index]->containerType : 0;
}
