#include "structinherit.h"

#include <string>

#include "parsetableinfo.h"
#include "superassert.h"
#include "textparser.h"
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
	int column = StructInherit_GetColumn(pti);
	if (column < 0 || !structptr)
		return nullptr;
	const void *data = *(void *const *)((const char *)structptr + pti[column].storeoffset);
	ParseTable *sub = (ParseTable *)pti[column].subtable;
	int parentColumn;
	if (!data || !sub || !ParserFindColumn(sub, "ParentName", &parentColumn))
		return nullptr;
	return TokenStoreGetString(sub, parentColumn, data, 0, nullptr);
}

int StructInherit_Apply(ParseTable *pti, void *child, const void *parent)
{
	if (!HK_CHECK(child != nullptr, "pStruct", nullptr) || !HK_CHECK(pti != nullptr, "pTPI", nullptr))
		return 0;
	int column = StructInherit_GetColumn(pti);
	if (column < 0)
		return 0;
	void **slot = (void **)((char *)child + pti[column].storeoffset);
	if (!*slot)
		return 1;
	if (parent) {
		int keyColumn = ParserGetTableKeyColumn(pti);
		if (!HK_CHECK(keyColumn != -1, "iKeyColumn != -1", nullptr))
			return 0;
		const char *key = TokenStoreGetString(pti, keyColumn, child, 0, nullptr);
		std::string savedKey = key ? key : "";
		void *data = *slot;
		*slot = nullptr;
		StructDeInitVoid(pti, child);
		StructCopyVoid(pti, parent, child, 1, 0, TOK_NO_INHERIT | TOK_INHERITANCE_STRUCT);
		*slot = data;
		TokenStoreSetString(pti, keyColumn, child, 0, savedKey.c_str(), nullptr, nullptr, nullptr, nullptr);
	}
	return 1;
}

int StructInherit_UpdateFromStruct(ParseTable *pti, void *child, int bIncludeNoTextSave)
{
	(void)bIncludeNoTextSave;
	return pti && child;
}
