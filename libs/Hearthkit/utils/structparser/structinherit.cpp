#include "structinherit.h"

#include "parsetableinfo.h"
#include "tokenstore.h"

int StructInherit_GetColumn(ParseTable *pti)
{
	int column;
	if (!pti || !ParserFindColumnWithFlags(pti, TOK_INHERITANCE_STRUCT, &column))
		return -1;
	if (TOK_GET_TYPE(pti[column].type) != TOK_STRUCT_X ||
		TokenStoreGetStorageType(pti[column].type) != TOK_STORAGE_INDIRECT_SINGLE)
		return -1;
	return column;
}

const char *StructInherit_GetParentName(ParseTable *pti, const void *structptr)
{
	(void)pti;
	(void)structptr;
	return nullptr;
}
