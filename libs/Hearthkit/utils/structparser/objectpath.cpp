// Object paths (minimal: see objectpath.h).
#include "objectpath.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "timing_profiler.h"
#include "tokenstore.h"

namespace {

// One walk over the text of a path.
struct PathWalk {
	const char *path;
	uint32_t flags;
	char **errorText;
	ParseTable *table;
	int column;
	void *structptr;
	int index;
};

int fail(PathWalk *w, const char *format, const char *arg)
{
	if (w->errorText) {
		estrClear(w->errorText);
		estrConcatf(w->errorText, format, arg);
	}
	return 0;
}

bool isNameChar(char c) { return isalnum((unsigned char)c) || c == '_' || c == ':'; }

// A name or a quoted text at *p into out (at most size - 1 bytes); false
// when there is none or a quote is not closed.
bool readName(const char **p, char *out, size_t size)
{
	const char *s = *p;
	size_t n = 0;
	if (*s == '"') {
		const char *end = strchr(s + 1, '"');
		if (!end)
			return false;
		n = (size_t)(end - s - 1);
		if (n >= size)
			n = size - 1;
		memcpy(out, s + 1, n);
		*p = end + 1;
	} else {
		while (isNameChar(s[n]))
			n++;
		if (!n)
			return false;
		if (n >= size)
			n = size - 1;
		memcpy(out, s, n);
		*p = s + n;
		while (isNameChar(**p))
			(*p)++;
	}
	out[n] = 0;
	return true;
}

// The bracket's text after "[" into out; quoted texts as they stand, plain
// ones trimmed of spaces and quotes. False when it is not closed.
bool readBracket(const char **p, char *out, size_t size)
{
	const char *s = *p;
	while (*s == ' ')
		s++;
	size_t n = 0;
	if (*s == '"') {
		const char *end = strchr(s + 1, '"');
		if (!end)
			return false;
		n = (size_t)(end - s - 1);
		if (n >= size)
			n = size - 1;
		memcpy(out, s + 1, n);
		s = strchr(end + 1, ']');
		if (!s)
			return false;
	} else {
		const char *end = strchr(s, ']');
		if (!end)
			return false;
		const char *b = s, *e = end;
		while (b < e && (*b == ' ' || *b == '"'))
			b++;
		while (e > b && (e[-1] == ' ' || e[-1] == '"'))
			e--;
		n = (size_t)(e - b);
		if (n >= size)
			n = size - 1;
		memcpy(out, b, n);
		s = end;
	}
	out[n] = 0;
	*p = s + 1;
	return true;
}

bool isStructColumn(const ParseTable *row)
{
	uint32_t code = TOK_GET_TYPE(row->type);
	return code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
}

int elementCount(PathWalk *w)
{
	return TokenStoreGetNumElems_inline(w->table, &w->table[w->column], w->column, w->structptr, NULL);
}

// Appends new structs of the element table until index exists.
void growStructArray(PathWalk *w, int index)
{
	ParseTable *row = &w->table[w->column];
	while (elementCount(w) <= index) {
		void *e = TokenStoreAllocCharged(w->table, w->column, w->structptr, elementCount(w), (size_t)row->param, NULL,
			NULL, NULL, (ParseTable *)row->subtable);
		if (!e)
			return;
		StructInit((ParseTable *)row->subtable, e);
	}
}

// The element of the key or index text of a bracket on the current column.
int resolveKey(PathWalk *w, const char *key)
{
	ParseTable *row = &w->table[w->column];
	int keyColumn = -1;
	if ((row->type & TOK_EARRAY) && TOK_GET_TYPE(row->type) == TOK_STRUCT_X && !(row->type & TOK_NO_INDEX) &&
		ParserColumnGetIndexedKeyColumn(w->table, w->column, &keyColumn)) {
		if (!w->structptr) {
			w->index = -1;
			return 1;
		}
		void ***handle = (void ***)TokenStoreFieldAddress(row, w->structptr);
		int i = eaIndexedFindUsingString(handle, key);
		if (i < 0 && (w->flags & PATHFLAG_CREATE)) {
			// A new element with the key, added in key order.
			ParseTable *sub = (ParseTable *)row->subtable;
			void *e = StructCreate(sub);
			nonarray_readstring(sub, keyColumn, e, 0, key, 0);
			if (!eaSize(handle) && !eaIndexedGetTable(handle))
				eaIndexedEnable(handle, sub);
			if (eaIndexedAdd(handle, e) < 0)
				StructDestroy(sub, e);
			i = eaIndexedFindUsingString(handle, key);
		}
		if (i < 0 && (w->flags & PATHFLAG_ALLOW_OUT_OF_RANGE)) {
			w->index = -1;
			return 1;
		}
		if (i < 0)
			return fail(w, "Could not find earray index for key: %s", key);
		w->index = i;
		return 1;
	}
	char *end = NULL;
	long v = strtol(key, &end, 10);
	if (!*key || *end)
		return fail(w, "%s", "Did not parse a key or index to resolve.");
	w->index = (int)v;
	if (w->structptr && w->index >= elementCount(w)) {
		if ((w->flags & PATHFLAG_CREATE) && (row->type & TOK_EARRAY))
			growStructArray(w, w->index);
		if (w->index >= elementCount(w)) {
			if (w->flags & PATHFLAG_ALLOW_OUT_OF_RANGE) {
				w->index = -1;
				return 1;
			}
			if (w->errorText) {
				estrClear(w->errorText);
				estrConcatf(w->errorText, "Integer index was outside the range of elements: %d (%d)", w->index,
					elementCount(w));
			}
			return 0;
		}
	}
	return 1;
}

int stepBracket(PathWalk *w, const char *text)
{
	if (w->column < 0)
		return fail(w, "attempted indexing of non-field: %s", w->path);
	if (w->index >= 0)
		return fail(w, "attempted to index field twice: %s", w->path);
	ParseTable *row = &w->table[w->column];
	if (!(row->type & (TOK_EARRAY | TOK_FIXED_ARRAY)))
		return fail(w, "attempted index of single field: %s", w->path);
	if (isStructColumn(row))
		return resolveKey(w, text);
	char *end = NULL;
	long v = strtol(text, &end, 0);
	if (end == text || *end)
		return fail(w, "expected numeric index but received %s", text);
	w->index = (int)v;
	if (w->structptr && w->index >= elementCount(w)) {
		if (w->flags & PATHFLAG_ALLOW_OUT_OF_RANGE) {
			w->index = -1;
			return 1;
		}
		if (w->errorText) {
			estrClear(w->errorText);
			estrConcatf(w->errorText, "Integer index was outside the range of elements: %d (%d)", w->index,
				elementCount(w));
		}
		return 0;
	}
	return 1;
}

// Into the value of the current column before the next field step.
int descend(PathWalk *w)
{
	ParseTable *row = &w->table[w->column];
	if (row->type & TOK_FLATEMBED) {
		w->column = w->index = -1;
		return 1;
	}
	uint32_t code = TOK_GET_TYPE(row->type);
	if (code == TOK_REFERENCE_X)
		return fail(w, "Attempted to traverse reference, when not allowed to: %s", w->path);
	if ((row->type & TOK_UNOWNED) && !(w->flags & PATHFLAG_ALLOW_REFERENCES))
		return fail(w, "Attempted to traverse unowned struct/poly, when not allowed to: %s", w->path);
	if (code != TOK_STRUCT_X)
		return fail(w, "attempted to obtain field of non-struct: %s", w->path);
	ParseTable *sub = (ParseTable *)row->subtable;
	if (w->structptr) {
		bool array = (row->type & (TOK_EARRAY | TOK_FIXED_ARRAY)) != 0;
		int index = w->index < 0 ? 0 : w->index;
		void *e = (array && w->index < 0)
			? NULL
			: TokenStoreGetPointer_inline(w->table, row, w->column, w->structptr, index, NULL);
		if (!e && !array && (w->flags & PATHFLAG_CREATE)) {
			e = TokenStoreAllocCharged(w->table, w->column, w->structptr, 0, (size_t)row->param, NULL, NULL, NULL, sub);
			if (e)
				StructInit(sub, e);
		}
		if (!e)
			return fail(w, "Attempted to traverse null substruct: %s", w->path);
		w->structptr = e;
	}
	w->table = sub;
	w->column = w->index = -1;
	return 1;
}

// The column of an alias row: the real row with the same storage.
int realColumn(ParseTable *tpi, int column)
{
	uint64_t type = tpi[column].type & ~(uint64_t)TOK_REDUNDANTNAME;
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++)
		if (i != column && !ParseTableRowIsHeader(tpi, i) && tpi[i].storeoffset == tpi[column].storeoffset &&
			tpi[i].type == type)
			return i;
	return -1;
}

int stepField(PathWalk *w, const char *name)
{
	if (w->column >= 0 && !descend(w))
		return 0;
	int column = -1;
	if (!ParserFindColumn(w->table, name, &column)) {
		if (ParserIsIgnoredName(w->table, name)) {
			if (w->flags & PATHFLAG_SKIP_IGNORED)
				return 1;
			return fail(w, "Attempted to traverse IGNORE field: %s", name);
		}
		return fail(w, "couldn't find field %s", name);
	}
	if (w->table[column].type & TOK_REDUNDANTNAME) {
		int real = realColumn(w->table, column);
		if (real < 0)
			return fail(w, "no real field for redundant field %s", name);
		column = real;
	}
	w->column = column;
	w->index = -1;
	return 1;
}

} // namespace

int ParserResolvePath(const char *path, ParseTable *tableIn, void *structIn, ParseTable **tableOut, int *columnOut,
	void **structOut, int *indexOut, ObjectPath **compiledOut, char **errorText, char **canonicalText, char **createLog,
	uint32_t flags)
{
	(void)canonicalText;
	(void)createLog;
	if (compiledOut)
		*compiledOut = NULL;
	if (!path)
		return 0;
	PathWalk w = {path, flags, errorText, tableIn, -1, structIn, -1};
	const char *p = path;
	while (*p == ' ')
		p++;
	char text[256];
	if (!(flags & PATHFLAG_LOCAL) && *p != '.' && *p != '[') {
		const char *q = p;
		if (!readName(&q, text, sizeof text))
			return fail(&w, "failed parsing path %s", path);
		// No root resolvers are registered.
		return fail(&w, "failed global textparser table lookup of %s", text);
	}
	if (!tableIn)
		return fail(&w, "%s", "usage error: local path specified, but table_in parameter was not provided");
	for (;;) {
		while (*p == ' ')
			p++;
		if (!*p)
			break;
		if (*p == '.') {
			p++;
			while (*p == ' ')
				p++;
			if (!readName(&p, text, sizeof text))
				return fail(&w, "failed parsing path %s", path);
			if (!stepField(&w, text))
				return 0;
		} else if (*p == '[') {
			p++;
			if (!readBracket(&p, text, sizeof text))
				return fail(&w, "failed parsing path %s", path);
			if (!text[0])
				return fail(&w, "%s", "Found an empty earray key");
			if (!stepBracket(&w, text))
				return 0;
		} else {
			return fail(&w, "couldn't parse path %s", path);
		}
	}
	if (!structIn)
		w.structptr = NULL;
	if (tableOut)
		*tableOut = w.table;
	if (columnOut)
		*columnOut = w.column;
	if (structOut)
		*structOut = w.structptr;
	if (indexOut)
		*indexOut = w.index;
	return 1;
}

void ObjectPathCleanTPI(struct ParseTable *pti)
{
	(void)pti;
	PERFINFO_AUTO_START("ObjectPathCleanTPI");
	// No compiled paths are cached yet.
	PERFINFO_AUTO_STOP();
}
