// HDF bridge (see textparserhdf.h). No windows.h in this file: ClearSilver
// typedefs BOOL.
#include "textparserhdf.h"

#include <ClearSilver.h>

#include "error.h"
#include "estring.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "textparserarrays.h"
#include "textparsercallbacks.h"
#include "textparserformat.h"
#include "tokenstore.h"

// Copies a struct into an HDF tree by walking its field table. ParserWriteHDF runs the table's
// fixup callback and then writeStruct, which passes single fields to the writehdf callback of
// their type and arrays to writeArray. The *_writehdf functions share that callback's signature:
// struct_writehdf goes back into writeStruct for a sub-struct, while the others set one node. A
// null name stands for the column's own name; writeArray passes the element's index as text
// instead.
static inline const char *nameOf(ParseTable *tpi, int column, const char *name)
{
	return name ? name : tpi[column].name;
}

// ClearSilver reports failures as NEOERR chains the caller frees.
static void setValue(HDF *node, const char *name, const char *value)
{
	NEOERR *err = hdf_set_value(node, name, value);
	// The error is dropped, so a node that could not be set does not show in the writers' result
	// of 1.
	nerr_ignore(&err);
}

static void setInt(HDF *node, const char *name, int value)
{
	NEOERR *err = hdf_set_int_value(node, name, value);
	nerr_ignore(&err);
}

int u8_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name)
{
	int err = 1;
	setInt(node, nameOf(tpi, column, name), TokenStoreGetU8(tpi, column, structptr, index, &err));
	return 1;
}

int int16_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name)
{
	int err = 1;
	setInt(node, nameOf(tpi, column, name), TokenStoreGetInt16(tpi, column, structptr, index, &err));
	return 1;
}

int int_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name)
{
	int err = 1;
	setInt(node, nameOf(tpi, column, name), TokenStoreGetInt(tpi, column, structptr, index, &err));
	return 1;
}

int int64_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name)
{
	int err = 1;
	// hdf_set_int_value takes an int, so a 64-bit value goes in as text. The longest one has 20
	// characters with its sign.
	char buf[32];
	quick_sprintf(buf, sizeof(buf), "%I64d", TokenStoreGetInt64(tpi, column, structptr, index, &err));
	setValue(node, nameOf(tpi, column, name), buf);
	return 1;
}

int f32_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name)
{
	int err = 1;
	// The largest float has 39 digits before the point; with sign, point and six decimals that is
	// 47 characters.
	char buf[64];
	quick_sprintf(buf, sizeof(buf), "%f", (double)TokenStoreGetF32(tpi, column, structptr, index, &err));
	setValue(node, nameOf(tpi, column, name), buf);
	return 1;
}

int string_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name)
{
	int err = 1;
	const char *text = TokenStoreGetString(tpi, column, structptr, index, &err);
	setValue(node, nameOf(tpi, column, name), text);
	return 1;
}

static int writeStruct(HDF *node, ParseTable *tpi, void *structptr);

int struct_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name)
{
	int err = 1;
	void *sub = TokenStoreGetPointer(tpi, column, structptr, index, &err);
	if (!sub)
		return 0;
	HDF *child = NULL;
	// hdf_get_node creates the node when it does not exist yet, so child is where the sub-struct's
	// fields go.
	NEOERR *nerr = hdf_get_node(node, nameOf(tpi, column, name), &child);
	if (nerr != STATUS_OK || !child) {
		nerr_ignore(&nerr);
		return 0;
	}
	writeStruct(child, (ParseTable *)tpi[column].subtable, sub);
	return 1;
}

static int writeArray(ParseTable *tpi, int column, void *structptr, HDF *node)
{
	int err = 1;
	int count = TokenStoreGetNumElems(tpi, column, structptr, &err);
	if (count <= 0)
		return 0;
	ParseTable *row = &tpi[column];
	const char *keyName = NULL, *valueName = NULL;
	// Both options are needed for the name/value form; with only one of them the array falls
	// through to numbered children.
	if (TokenHasFormatString(row) && GetStringFromTPIFormatString(row, "DICTIONARY_KEY", &keyName) &&
		GetStringFromTPIFormatString(row, "DICTIONARY_VALUE", &valueName)) {
		ParseTable *sub = (ParseTable *)row->subtable;
		int keyColumn, valueColumn;
		// Once both options are given, a column name that is not found gives up on the array and
		// does not fall back to numbered children.
		if (!sub || !ParserFindColumn(sub, keyName, &keyColumn) || !ParserFindColumn(sub, valueName, &valueColumn))
			return 0;
		for (int i = 0; i < count; i++) {
			void *elem = TokenStoreGetPointer(tpi, column, structptr, i, &err);
			if (!elem)
				continue;
			char *key = NULL, *value = NULL;
			estrStackCreate(&key, 64);
			estrStackCreate(&value, 128);
			TokenWriteText(sub, keyColumn, elem, &key, 0);
			TokenWriteText(sub, valueColumn, elem, &value, 0);
			// Elements with the same key set the same node, so the last one's value remains.
			setValue(node, key, value);
			estrDestroy(&key);
			estrDestroy(&value);
		}
		return 1;
	}
	HDF *child = NULL;
	NEOERR *nerr = hdf_get_node(node, row->name, &child);
	if (nerr != STATUS_OK || !child) {
		nerr_ignore(&nerr);
		return 0;
	}
	writehdf_f write = TYPE_INFO(row->type).writehdf;
	for (int i = 0; i < count; i++) {
		// The index becomes the child's name, so three elements end up as "0", "1" and "2" under
		// the array's node.
		char index[16];
		quick_sprintf(index, sizeof(index), "%u", (unsigned)i);
		// The first element that cannot be written ends the loop, and the ones before it stay in
		// the tree. For structs a null element is enough, as struct_writehdf gives 0 for it.
		if (!write || !write(tpi, column, structptr, i, child, index))
			return 0;
	}
	return 1;
}

static int writeStruct(HDF *node, ParseTable *tpi, void *structptr)
{
	int depth = 0; // the tag stack: only its height matters here
	for (int i = 0; tpi && !ParseTableRowIsTerminator(&tpi[i]); i++) {
		ParseTable *row = &tpi[i];
		uint64_t type = row->type;
		uint32_t code = TOK_GET_TYPE(type);
		int header = ParseTableRowIsHeader(tpi, i);
		if (!row->name || !row->name[0] || code == TOK_START)
			continue;
		if (!header && ((type & TOK_REDUNDANTNAME) || code == TOK_IGNORE || (type & TOK_FLATEMBED)))
			continue;
		if (header) {
			depth++;
			continue;
		}
		// Rows without a name were passed over above, so only a named end row gets here and stops
		// the walk.
		if (code == TOK_END) {
			if (!depth)
				Errorf(1, __FILE__, __LINE__, "Error getting tag element in xml generation.");
			break;
		}
		int storage = TokenStoreGetStorageType(type);
		if (storage != TOK_STORAGE_DIRECT_SINGLE && storage != TOK_STORAGE_INDIRECT_SINGLE) {
			writeArray(tpi, i, structptr, node);
			continue;
		}
		// A type without a callback is passed over, and the callback's result is not used:
		// writeStruct gives 1 whatever its fields did.
		writehdf_f write = TYPE_INFO(type).writehdf;
		if (write)
			write(tpi, i, structptr, 0, node, NULL);
	}
	return 1;
}

int ParserWriteHDF(struct _hdf *node, ParseTable *tpi, void *structptr)
{
	if (!node || !tpi || !structptr)
		return 0;
	ParseTableInfo *info = ParserGetTableInfoInternal(tpi);
	// Runs before the first field is read, so changes the callback makes to the struct are part of
	// what is written.
	if (info && info->pFixupCB && info->pFixupCB(structptr, 3, NULL) != 1)
		return 0;
	return writeStruct(node, tpi, structptr);
}
