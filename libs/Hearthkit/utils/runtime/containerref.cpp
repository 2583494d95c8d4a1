// Container references and their arrays of GlobalTypes.h: created and
// destroyed through the struct calls, so they live above the struct parser.
#include "GlobalTypes.h"

#include "earray.h"
#include "textparser.h"

// The field tables parse_ContainerRef and parse_ContainerRefArray.
#include "GlobalTypes_h_ast.h"

ContainerRef *ContainerRefCreate(GlobalType type, ContainerID id)
{
	ContainerRef *ref = (ContainerRef *)StructCreate(parse_ContainerRef);
	if (ref) {
		ref->containerType = type;
		ref->containerID = id;
	}
	return ref;
}

void ContainerRefDestroy(ContainerRef *ref)
{
	if (ref)
		StructDestroy(parse_ContainerRef, ref);
}

ContainerRefArray *ContainerRefArrayCreate(void)
{
	return (ContainerRefArray *)StructCreate(parse_ContainerRefArray);
}

int ContainerRefArrayAdd(ContainerRefArray *array, GlobalType type, ContainerID id)
{
	return eaPush(&array->containerRefs, ContainerRefCreate(type, id));
}

void ContainerRefArrayDestroy(ContainerRefArray *array)
{
	if (array)
		StructDestroy(parse_ContainerRefArray, array);
}
