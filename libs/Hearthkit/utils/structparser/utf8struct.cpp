// The struct normaliser of utf8.h: walks a struct's texts through the token
// store, so it sits above the struct parser while the text forms stay below.
#include "utf8.h"

#include <string.h>

#include "estring.h"
#include "parsetable.h"
#include "tokenstore.h"

extern "C" {

void StructNormalizeStrings(ParseTable *tpi, void *structptr)
{
	if (!tpi || !structptr)
		return;
	char *normalized = NULL;
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		uint64_t flags = ParseTableRowFlags(tpi, i);
		uint32_t code = TOK_GET_TYPE(tpi[i].type);
		if (ParseTableRowIsHeader(tpi, i) || (flags & TOK_REDUNDANTNAME))
			continue; // an alias row names a field already walked
		int err = PARSERRESULT_SUCCESS;
		if (code == TOK_STRING_X) {
			if ((flags & TOK_POOL_STRING) || !TokenStoreIsCompatible(tpi[i].type, TS_MASK_STRING))
				continue;
			int n = TokenStoreGetNumElems(tpi, i, structptr, &err);
			for (int k = 0; k < n; k++) {
				const char *text = TokenStoreGetString(tpi, i, structptr, k, &err);
				if (!text || !UTF8HasHighByte(text))
					continue;
				UTF8NormalizeString(text, &normalized);
				if (strcmp(normalized, text))
					TokenStoreSetString(tpi, i, structptr, k, normalized, NULL, NULL, &err, NULL);
			}
		} else if (code == TOK_STRUCT_X && tpi[i].subtable) {
			// embedded, optional, block-array and pointer-array sub-structs
			if (!TokenStoreIsCompatible(tpi[i].type, TOK_STORAGE_DIRECT_SINGLE | TOK_STORAGE_DIRECT_EARRAY |
						TOK_STORAGE_INDIRECT_SINGLE | TOK_STORAGE_INDIRECT_EARRAY))
				continue;
			int n = TokenStoreGetNumElems(tpi, i, structptr, &err);
			for (int k = 0; k < n; k++) {
				void *sub = TokenStoreGetPointer(tpi, i, structptr, k, &err);
				if (sub)
					StructNormalizeStrings((ParseTable *)tpi[i].subtable, sub);
			}
		}
	}
	estrDestroy(&normalized);
}

}
