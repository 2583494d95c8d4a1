// Clones and the row-walking field initialiser (see textparserclone.h).
#include "textparserclone.h"

#include "error.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserdispatch.h"

namespace {

void *cloneWith(ParseTable *pti, const void *src, const char *comment, const char *caller, int copyFlags,
	const char *file, int line)
{
	if (!src)
		return NULL;
	if (!comment && ParserGetTableCreationCommentOffset(pti))
		comment = ParserMakeCreationComment(caller, file, line);
	void *copy = StructCreate_dbg(pti, comment, file, line);
	if (!copy)
		return NULL;
	if (!StructCopyVoid(pti, src, copy, copyFlags, 0, 0)) {
		StructDestroyVoid(pti, copy);
		return NULL;
	}
	return copy;
}

} // namespace

void *StructClone_dbg(ParseTable *pti, const void *src, const char *comment, const char *file, int line)
{
	return cloneWith(pti, src, comment, "StructClone_dbg", 0, file, line);
}

void *StructCloneFields_dbg(ParseTable *pti, const void *src, const char *comment, const char *file, int line)
{
	return cloneWith(pti, src, comment, "StructCloneFields_dbg", STRUCTCOPYFLAG_DEFAULT_OFF, file, line);
}

void StructInitFields(ParseTable *pti, void *structptr)
{
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i))
			continue;
		uint64_t type = pti[i].type;
		if (type & TOK_UNOWNED)
			continue;
		if (TokenIsEArrayField(type))
			earray_initstruct(pti, i, structptr, 0);
		else if (TokenIsSingleField(type))
			nonarray_initstruct(pti, i, structptr, 0);
	}
	int offset = ParserGetTableCreationCommentOffset(pti);
	if (offset) {
		*(const char **)((char *)structptr + offset) = "initted with StructInitFields, which is nonstandard";
		const char *name = ParserGetTableName(pti);
		ErrorOrAlert("NO_CREATION_COMMENT", __FILE__, __LINE__,
			"An struct of type %s with a creation comment field was initialized with StructInitFields, which is mostly "
			"obsolete and doesn't respect the creation comment system",
			name ? name : "(UNNAMED)");
	}
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(pti);
	if (fixup)
		fixup(structptr, 7, NULL);
}
