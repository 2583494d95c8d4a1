// Receive mappings between differing field tables and checked name/value
// pairs: see structNetSafe.h.
#include "structNetSafe.h"

#include <stdarg.h>
#include <string.h>

#include <windows.h>

#include <vector>

#include "earray.h"
#include "error.h"
#include "memtrack.h"
#include "packet.h"
#include "estring.h"
#include "netprivate.h"
#include "parserlinktables.h"
#include "parsetabletext.h"
#include "parsetablecrc.h"
#include "parsetablenet.h"
#include "structconvert.h"
#include "structmemory.h"
#include "stashtable.h"
#include "textparserclone.h"
#include "timing.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structNet.h"
#include "structcompare.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparserdispatch.h"
#include "textparserfield.h"
#include "textutil.h"
#include "tokenstore.h"
#include "tokenstorearray.h"
#include "parsetable_h_enums.h"

namespace {

inline int classOf(const ParseTable *tpi, int column) { return TokenStoreGetStorageType(tpi[column].type); }
inline uint32_t codeOf(const ParseTable *tpi, int column) { return TOK_GET_TYPE(tpi[column].type); }
inline const char *tableName(ParseTable *tpi)
{
	const char *n = ParserGetTableName(tpi);
	return n ? n : "(UNNAMED)";
}
inline const char *columnName(const ParseTable *tpi, int column) { return tpi[column].name ? tpi[column].name : ""; }
inline bool isFixed(const ParseTable *tpi, int column) { return TokenIsFixedArrayField(tpi[column].type) != 0; }
inline bool isEArray(const ParseTable *tpi, int column) { return TokenIsEArrayField(tpi[column].type) != 0; }

const char *typeName(uint32_t code)
{
	const char *name = StaticDefineIntRevLookup(StructTokenTypeEnum, (int)code);
	return name ? name : "UNKNOWN";
}

// Header and redundant-name rows count too, so the result is the bound for raw column indexes in a
// packet and the number of rows a layout carries.
int tableRows(const ParseTable *tpi)
{
	int n = 0;
	while (!ParseTableRowIsTerminator(&tpi[n]))
		n++;
	return n;
}

bool isIntegerCode(uint32_t code)
{
	return code == TOK_U8_X || code == TOK_INT16_X || code == TOK_INT_X || code == TOK_INT64_X || code == TOK_BIT;
}

// Both enum lists name the same values in the same order.
bool StaticDefinesAgree(const StaticDefine *a, const StaticDefine *b)
{
	// Walks both lists in step. They agree only if both reach DEFINE_END at the same entry: {A=1,
	// B=2} against {A=1} fails at the second step, where just one list has ended.
	for (;; a++, b++) {
		if (a->key == DEFINE_END || b->key == DEFINE_END)
			return a->key == b->key;
		// Keys below 16 are markers, not text pointers, so they must not reach stricmp_safe.
		// Markers are compared by identity and their values are left out; names are compared
		// without regard to case and their values must be equal.
		bool markA = (uintptr_t)a->key < 16, markB = (uintptr_t)b->key < 16;
		if (markA != markB)
			return false;
		if (markA ? a->key != b->key : stricmp_safe(a->key, b->key) != 0)
			return false;
		if (!markA && a->value != b->value)
			return false;
	}
}

const StaticDefine *enumList(ParseTable *tpi, int column)
{
	// The subtable pointer may be read as an enum list only when the column's parameter says it is
	// one; in other columns it can point to something else, so the result is null there.
	return TokenInterpretField(tpi, column, 1) == PARAM_STATICDEFINELIST ? (const StaticDefine *)tpi[column].subtable
																		  : NULL;
}

// Decides how one source column is turned into its local counterpart. The checks run from reasons
// to refuse towards cheaper matches, and each refusal is reported and ends in RECV2TPI_DISCARD, so
// the column is still read from the packet but not stored. localOut is set even then; the caller
// replaces it with -1.
Recv2tpiKind mapColumn(ParseTable *src, int column, ParseTable *dest, int *localOut)
{
	const char *destName = tableName(dest);
	const char *name = columnName(src, column);
	int local = ParserFindMatchingColumn(src, column, dest);
	*localOut = local;
	if (local < 0) {
		AssertOrAlert("UNKNOWN_RECV2TPI_FIELD", __FILE__, __LINE__,
			"Unknown field %s while setting up to recv2tpis from tpi %s", name, destName);
		return RECV2TPI_DISCARD;
	}
	uint32_t sc = codeOf(src, column), dc = codeOf(dest, local);
	if (sc == TOK_POLYMORPH_X) {
		AssertOrAlert("RECV2TPI_POLY", __FILE__, __LINE__,
			"While trying to recv2tpi %s, src column %s was a poly. That is unsupported", destName, name);
		return RECV2TPI_DISCARD;
	}
	if (dc == TOK_POLYMORPH_X) {
		AssertOrAlert("RECV2TPI_POLY", __FILE__, __LINE__,
			"While trying to recv2tpi %s, dest column %s was a poly. That is unsupported", destName, name);
		return RECV2TPI_DISCARD;
	}
	if ((sc == TOK_STRUCT_X) != (dc == TOK_STRUCT_X)) {
		AssertOrAlert("RECV2TPI_STRUCT", __FILE__, __LINE__,
			"While trying to recv2tpi %s, src column %s is a struct and dest column isn't, or vice versa. This is "
			"unsupported",
			destName, name);
		return RECV2TPI_DISCARD;
	}
	// Both array properties must agree, because ParserRecv2tpis picks its element loop from the
	// source column alone and then stores through the local one.
	if (isFixed(src, column) != isFixed(dest, local) || isEArray(src, column) != isEArray(dest, local)) {
		AssertOrAlert("RECV2TPI_ARRAY", __FILE__, __LINE__,
			"While trying to recv2tpi %s, src column %s is an array of a type dest column isn't, or vice versa. This "
			"is unsupported",
			destName, name);
		return RECV2TPI_DISCARD;
	}
	// Sub-structs are accepted without comparing their tables. The pair of sub-tables gets its own
	// mapping when the first such element arrives, so a table that contains itself does not
	// recurse here.
	if (sc == TOK_STRUCT_X)
		return RECV2TPI_SUBSTRUCT;
	// The CRC leaves out the name, so a column found under another name still counts as the same
	// when the rest of its description agrees. Only then can the local field routine read the
	// value directly.
	if (ParseTableColumnCRC(src, column, PARSETABLECRC_NO_NAME) == ParseTableColumnCRC(dest, local, PARSETABLECRC_NO_NAME))
		return RECV2TPI_SAME;
	// Array bits are already known to agree, so only the length is left to check: a source array
	// of 4 does not go into a local array of 3, even if the elements could be converted.
	if (isFixed(src, column) && src[column].param != dest[local].param) {
		AssertOrAlert("RECV2TPI_NONMATCHING_ARRAY", __FILE__, __LINE__,
			"While trying to recv2tpi %s, src column %s and dest column have different fixed array sizes", destName,
			name);
		return RECV2TPI_DISCARD;
	}
	// A string on the wire can be parsed into many local types by their readstring routine. Types
	// excluded here fall through to the checks below.
	if ((sc == TOK_STRING_X || sc == TOK_REFERENCE_X) && dc >= TOK_U8_X && dc <= TOK_MULTIVAL_X && dc != 13 &&
		dc != TOK_FUNCTIONCALL_X && dc != TOK_STRUCT_X && dc != TOK_POLYMORPH_X && dc != TOK_STASHTABLE_X)
		return RECV2TPI_FROM_STRING;
	if (sc == TOK_U8_X && dc == TOK_BIT)
		return RECV2TPI_U8_TO_BIT;
	// An enum list is part of the column CRC, so two integer columns can differ by their lists
	// alone. If the lists agree by content and the CRC without enums is equal, the column counts
	// as the same. When just one side has a list, control drops to the unknown-type report.
	if (sc == dc && isIntegerCode(sc)) {
		const StaticDefine *se = enumList(src, column), *de = enumList(dest, local);
		if (se && de) {
			if (StaticDefinesAgree(se, de) &&
				ParseTableColumnCRC(src, column, PARSETABLECRC_NO_NAME | PARSETABLECRC_NO_ENUMS) ==
					ParseTableColumnCRC(dest, local, PARSETABLECRC_NO_NAME | PARSETABLECRC_NO_ENUMS))
				return RECV2TPI_SAME;
			AssertOrAlert("RECV2TPI_NONMATCHING_ENUMS", __FILE__, __LINE__,
				"While trying to recv2tpi %s, the StaticDefines for column %s don't match. This is most likely because "
				"dynamically loaded enums are not being loaded properly, either on the gameserver during makeSchemas, or "
				"on the destination server",
				destName, name);
			return RECV2TPI_DISCARD;
		}
	}
	AssertOrAlert("RECV2TPI_UNKNOWN_TYPE", __FILE__, __LINE__,
		"While trying to recv2tpi %s, src column %s and dest column don't match, and can't be stringified. Src type "
		"is %s. Dest type is %s",
		destName, name, typeName(sc), typeName(dc));
	return RECV2TPI_DISCARD;
}

// Looked up by the addresses of both tables, so a table used in a mapping must stay alive and
// unchanged afterwards: a mapping is not rebuilt and nothing here removes one.
Recv2tpi **sMappings; // every pair built so far

} // namespace

Recv2tpi *ParserBuildRecv2tpi(ParseTable *srcTable, ParseTable *destTable)
{
	for (int i = 0; i < eaSize(&sMappings); i++)
		if (sMappings[i]->srcTable == srcTable && sMappings[i]->destTable == destTable)
			return sMappings[i];
	Recv2tpi *map = (Recv2tpi *)memTrackCalloc(1, sizeof(Recv2tpi), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	map->srcTable = srcTable;
	map->destTable = destTable;
	map->numSrcFields = tableRows(srcTable);
	map->columns = (Recv2tpiColumn *)memTrackCalloc((size_t)(map->numSrcFields ? map->numSrcFields : 1),
		sizeof(Recv2tpiColumn), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	for (int c = 0; c < map->numSrcFields; c++) {
		// Set before the skip below, so header rows, redundant names and rows without a value stay
		// marked as discarded with no local column. The index of a column entry is always the
		// sender's column index.
		map->columns[c].localColumn = -1;
		map->columns[c].kind = RECV2TPI_DISCARD;
		uint32_t code = codeOf(srcTable, c);
		if ((srcTable[c].type & TOK_REDUNDANTNAME) || ParseTableRowIsHeader(srcTable, c) || code <= TOK_END)
			continue;
		int local = -1;
		Recv2tpiKind kind = mapColumn(srcTable, c, destTable, &local);
		map->columns[c].localColumn = kind == RECV2TPI_DISCARD ? -1 : local;
		map->columns[c].kind = kind;
	}
	eaPush(&sMappings, map);
	return map;
}

namespace {

// Reads exactly one value or array element and stores it in the local column. With a null struct
// it consumes the same bits and stores nothing. Returns 0 when the receive must stop.
int recvElement(Packet *pak, Recv2tpi *map, int column, void *structptr, int index)
{
	ParseTable *src = map->srcTable, *dest = map->destTable;
	int local = map->columns[column].localColumn;
	switch (map->columns[column].kind) {
	// The wire form equals the local one here, so the local column's own routine reads it.
	// forceFull fits because ParserRecv2tpis accepts only structs sent whole.
	case RECV2TPI_SAME: return nonarray_recvdiff(pak, dest, local, structptr, index, forceFull);
	case RECV2TPI_FROM_STRING: {
		const char *text = pktGetStringTemp(pak);
		if (pak->error_occurred)
			return 0;
		// The text has already been taken from the packet, so a local type without a readstring
		// routine skips the value without upsetting what follows.
		readstring_f readstring = TYPE_INFO(dest[local].type).readstring;
		if (structptr && readstring)
			readstring(dest, local, structptr, index, text, 2);
		return 1;
	}
	case RECV2TPI_SUBSTRUCT: {
		ParseTable *srcSub = (ParseTable *)src[column].subtable, *destSub = (ParseTable *)dest[local].subtable;
		void *elem = structptr ? TokenStoreGetPointer(dest, local, structptr, index, NULL) : NULL;
		// One bit tells whether the element exists. A 0 means the sender had none, so a local
		// element already in that place is destroyed to match.
		if (!pktGetBits(pak, 1)) {
			if (elem)
				nonarray_destroystruct(dest, &dest[local], local, structptr, index);
			return 1;
		}
		// A missing element is allocated with the size in the local column's param and initialised
		// before it is filled, so fields that the sender did not send hold their initial values.
		// If the allocation gives nothing, elem stays null and the content below is read and
		// dropped.
		if (structptr && !elem) {
			int err = 1;
			elem = TokenStoreAllocCharged(dest, local, structptr, index, (size_t)dest[local].param, NULL, NULL, &err,
				destSub);
			if (elem)
				StructInit(destSub, elem);
		}
		// The nested struct begins with its own allowDiffs bit and has its own column list, and
		// its mapping is looked up or built from the two sub-tables.
		return ParserRecv2tpis(pak, srcSub, destSub, elem);
	}
	case RECV2TPI_U8_TO_BIT: {
		uint32_t v = pktGetBitsPacked(pak);
		if (structptr)
			TokenStoreSetBit(dest, local, structptr, v);
		return 1;
	}
	default: return 1;
	}
}

} // namespace

// Reads a whole struct written with srcTable into a struct of destTable. Columns arrive under the
// sender's indexes and are translated through the mapping. On failure it returns 0 at once and
// leaves the fields already stored, so the caller must deal with a partly filled struct.
int ParserRecv2tpis(Packet *pak, ParseTable *srcTable, ParseTable *destTable, void *structptr)
{
	Recv2tpi *map = ParserBuildRecv2tpi(srcTable, destTable);
	// clang-format off
	if (!HK_CHECK(pktGetBits(pak, 1) == 0, "pktGetBits(pak,1) == 0", "ParserRecv2tpis expects allowDiffs to be false"))
		return 0;
	// clang-format on
	while (pktGetBits(pak, 1) == 1) {
		uint32_t column = pktGetBitsPacked(pak);
		// The index comes from the packet and selects an entry in map->columns, so it is checked
		// against the sender's row count first. The comparison is unsigned, before the cast to
		// int, so a huge value cannot turn negative and pass.
		if (pak->error_occurred || column >= (uint32_t)map->numSrcFields) {
			AssertOrAlert("BAD_RECV2TPI_INDEX", __FILE__, __LINE__,
				"Received bad index while doing recv2tpis on %s, fieldIndex = %d, numSrcFields = %d",
				tableName(destTable), (int)column, map->numSrcFields);
			return 0;
		}
		int c = (int)column;
		Recv2tpiKind kind = map->columns[c].kind;
		if (kind == RECV2TPI_DISCARD || kind == RECV2TPI_NONE) {
			// The value has to be read even though it is not wanted, since the next column begins
			// right after it. The sender's table is used because only it describes the form of
			// this value.
			if (!ParserRecvField(srcTable, c, pak, NULL, forceFull))
				return 0;
			continue;
		}
		int local = map->columns[c].localColumn;
		uint32_t code = codeOf(srcTable, c);
		// TOK_MATPYR_X is a fixed array that travels as one value, so it goes to the last branch
		// and is read once with index 0. TOK_FUNCTIONCALL_X is kept out of the earray loop in the
		// same way.
		if (isFixed(srcTable, c) && code != TOK_MATPYR_X) {
			for (int i = 0; i < (int)srcTable[c].param; i++)
				if (!recvElement(pak, map, c, structptr, i))
					return 0;
		} else if (isEArray(srcTable, c) && code != TOK_FUNCTIONCALL_X) {
			int key;
			// Done before the first element is added, so that the array already is an indexed one
			// when elements go in.
			if (structptr && ParserColumnGetIndexedKeyColumn(destTable, local, &key))
				TokenStoreEArrayMakeIndexed(destTable, local, structptr);
			// clang-format off
			if (!HK_CHECK(pktGetBits(pak, 1) == 0, "pktGetBits(pak, 1) == 0", NULL))
				return 0;
			// clang-format on
			uint32_t count = pktGetBits(pak, 32);
			pktGetBits(pak, 1);
			// every element takes at least a byte
			if (pak->error_occurred || count > (uint32_t)pktGetRemaining(pak) + 1)
				return 0;
			for (int i = 0; i < (int)count; i++) {
				if (pktEnd(pak))
					return 1;
				// The array grows one element at a time as data arrives, so its size follows what
				// was actually read and not the count the packet claims.
				if (structptr && i >= TokenStoreGetNumElems(destTable, local, structptr, NULL))
					TokenStoreSetEArraySize(destTable, local, structptr, i + 1);
				if (!recvElement(pak, map, c, structptr, i))
					return 0;
			}
		} else if (!recvElement(pak, map, c, structptr, 0)) {
			return 0;
		}
		// Checked after each field, so a packet that ran out does not have its next bits taken for
		// another column.
		if (pak->error_occurred)
			return 0;
	}
	return !pak->error_occurred;
}

// ---- checked name/value pairs ------------------------------------------------------------

namespace {

// Both limits count the closing NUL: a name has at most 63 characters and a value at most 1031.
#define NVP_MAX_NAME 64
#define NVP_MAX_VALUE 1032

// True for columns that carry a value under their own name. Sending, receiving and checking share
// this test, so they agree on which columns take part.
bool pairColumn(const ParseTable *tpi, int column)
{
	uint32_t code = codeOf(tpi, column);
	return code > TOK_END && !(tpi[column].type & TOK_REDUNDANTNAME) && !ParseTableRowIsHeader(tpi, column);
}

// Writes a 32-bit byte count that includes the NUL, then the bytes: "abc" becomes 4 followed by
// 'a', 'b', 'c', 0. Null is written like the empty text, as count 1 and a single 0 byte.
void putChecked(Packet *pak, const char *text)
{
	if (!text)
		text = "";
	uint32_t n = (uint32_t)strlen(text) + 1;
	pktPutBits(pak, 32, n);
	pktPutBytes(pak, (int)n, text);
}

// A checked text of at most max bytes with its NUL; null when malformed.
const char *getChecked(Packet *pak, uint32_t n, uint32_t max)
{
	// The count comes from the packet and is bounded while still unsigned, before the casts to
	// int. Zero is refused because even an empty text has its NUL.
	if (n == 0 || n > max || pak->error_occurred || !pktCanGet(pak, (int)n))
		return NULL;
	const char *bytes = (const char *)pktGetBytesTemp(pak, (int)n);
	// The NUL must be the last byte and the only one. A count of 5 with the bytes 'a', 'b', 0,
	// 'c', 0 is refused, because strlen + 1 is 3. The first two tests also keep strlen inside the
	// bytes read.
	if (!bytes || bytes[n - 1] != 0 || strlen(bytes) + 1 != n)
		return NULL;
	return bytes;
}

} // namespace

// Returns the number of columns that take part, which the receiver uses for its limit. A column
// that breaks a rule is reported and still counted; the walk goes on, and the debugger break
// happens only when superassertf returns 0.
int ParserCheckTableForNameValuePairs(ParseTable *pTPI)
{
	int n = 0;
	const char *table = tableName(pTPI);
	for (int i = 0; !ParseTableRowIsTerminator(&pTPI[i]); i++) {
		if (!pairColumn(pTPI, i))
			continue;
		n++;
		const char *name = columnName(pTPI, i);
		uint32_t type = codeOf(pTPI, i);
		int storage = classOf(pTPI, i);
		if (!(name[0] && strlen(name) < NVP_MAX_NAME) &&
			!superassertf("pTPI[i].name[0] && strlen(pTPI[i].name) < 64",
				"Parse table %s can not be sent/received with ParserSendStructAsCheckedNameValuePairs, field %i(%s) "
				"has an invalid name",
				0, __FILE__, __LINE__, table, i, name))
			superassertDebugBreak();
		if (!(type == TOK_INT_X || type == TOK_STRING_X) &&
			!superassertf("type == TOK_INT_X || type == TOK_STRING_X",
				"Parse table %s can not be sent/received with ParserSendStructAsCheckedNameValuePairs, field %d(%s) "
				"is not either a single 32-bit integer or embedded string",
				0, __FILE__, __LINE__, table, i, name))
			superassertDebugBreak();
		if (storage != (1 << 0) &&
			!superassertf("storage == (1 << 0)",
				"Parse table %s can not be sent/received with ParserSendStructAsCheckedNameValuePairs, field (%d)%s "
				"is not a direct embedded field",
				0, __FILE__, __LINE__, table, i, name))
			superassertDebugBreak();
		if (!(pTPI[i].param < NVP_MAX_VALUE) &&
			!superassertf("pTPI[i].param < 1032",
				"Parse table %s can not be sent/received with ParserSendStructAsCheckedNameValuePairs, field %d(%s) "
				"is oversized",
				0, __FILE__, __LINE__, table, i, name))
			superassertDebugBreak();
	}
	return n;
}

// Writes name, kind and counted value for each field, ended by an empty name. Zero integers and
// empty strings are left out, and the receiver does not reset fields that are missing, so its
// struct should start out with those fields cleared.
void ParserSendStructAsCheckedNameValuePairs(Packet *pak, ParseTable *tpi, const void *structptr)
{
	ParserCheckTableForNameValuePairs(tpi);
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (!pairColumn(tpi, i) || classOf(tpi, i) != TOK_STORAGE_DIRECT_SINGLE)
			continue;
		uint32_t code = codeOf(tpi, i);
		if (code == TOK_INT_X) {
			int v = TokenStoreGetInt(tpi, i, structptr, 0, NULL);
			if (!v)
				continue;
			putChecked(pak, tpi[i].name);
			pktPutBitsPacked(pak, 0);
			pktPutBits(pak, 32, 4);
			// The bytes are laid out lowest first by shifting, so the form does not depend on the
			// machine: 0x01020304 is sent as 04 03 02 01, and the receiver rebuilds it with the
			// same shifts.
			uint8_t bytes[4] = {(uint8_t)v, (uint8_t)((uint32_t)v >> 8), (uint8_t)((uint32_t)v >> 16),
				(uint8_t)((uint32_t)v >> 24)};
			pktPutBytes(pak, 4, bytes);
		} else if (code == TOK_STRING_X) {
			const char *text = TokenStoreGetString(tpi, i, structptr, 0, NULL);
			if (!text || !text[0])
				continue;
			putChecked(pak, tpi[i].name);
			pktPutBitsPacked(pak, 1);
			putChecked(pak, text);
		}
	}
	// This ends the list on the receiving side, which is why a column with an empty name cannot be
	// sent this way.
	putChecked(pak, "");
}

int ParserRecvStructAsCheckedNameValuePairs(Packet *pak, ParseTable *tpi, void *structptr)
{
	// Bounds the loop against an endless list while leaving room for names this table does not
	// have. With 3 columns the limit is 19: nineteen names and the end are accepted, a twentieth
	// name fails.
	int limit = ParserCheckTableForNameValuePairs(tpi) + 16;
	for (int names = 0;; names++) {
		const char *name = getChecked(pak, pktGetBits(pak, 32), NVP_MAX_NAME);
		if (!name)
			return 0;
		if (!name[0])
			return 1;
		if (names >= limit)
			return 0;
		int column = -1;
		for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
			// Redundant names are accepted as well and lead to the column they stand for, so a
			// sender using an older or alternative spelling still reaches the field. The first row
			// with the name wins, and the search is finished before the next read from the packet.
			if (pairColumn(tpi, i) || (tpi[i].type & TOK_REDUNDANTNAME)) {
				if (tpi[i].name && stricmp_safe(tpi[i].name, name) == 0) {
					column = (tpi[i].type & TOK_REDUNDANTNAME) ? ParserFindAliasedColumn(tpi, i) : i;
					break;
				}
			}
		}
		// Kind and length are read before the column is looked at, because they are needed to step
		// over the value of an unknown name.
		uint32_t kind = pktGetBitsPacked(pak);
		uint32_t n = pktGetBits(pak, 32);
		if (pak->error_occurred)
			return 0;
		// An unknown name, a column with other storage or a kind that does not fit the column's
		// type is no failure: the value is skipped in the last branch and the loop goes on.
		bool direct = column >= 0 && classOf(tpi, column) == TOK_STORAGE_DIRECT_SINGLE;
		if (direct && codeOf(tpi, column) == TOK_INT_X && kind == 0) {
			if (n != 4 || !pktCanGet(pak, 4))
				return 0;
			const uint8_t *b = (const uint8_t *)pktGetBytesTemp(pak, 4);
			uint32_t v = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
			if (structptr)
				TokenStoreSetInt(tpi, column, structptr, 0, (int)v, NULL, NULL);
		} else if (direct && codeOf(tpi, column) == TOK_STRING_X && kind == 1) {
			const char *text = getChecked(pak, n, NVP_MAX_VALUE);
			if (!text)
				return 0;
			// param is the size of the embedded buffer, so a param of 16 takes at most 15
			// characters. A longer text is dropped and the field keeps its value, while the
			// receive continues.
			if (structptr && strlen(text) < (size_t)tpi[column].param)
				TokenStoreSetString(tpi, column, structptr, 0, text, NULL, NULL, NULL, NULL);
		} else {
			// Skipped values obey the same size limit as strings, so a false length fails here
			// before the cast to int.
			if (n > NVP_MAX_VALUE || !pktCanGet(pak, (int)n))
				return 0;
			if (n)
				pktGetBytesTemp(pak, (int)n);
		}
	}
}

// ---- layout exchange ----------------------------------------------------------------------

namespace {

bool hasSubLayout(uint64_t type)
{
	uint32_t code = TOK_GET_TYPE(type);
	return code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
}

// Writes the row count, then for each row its name, both halves of the type (low half first), the
// low 32 bits of param and, for structs and polymorphs, the layout of the sub-table. recvLayout
// reads in exactly this order.
void sendLayout(ParseTable *table, Packet *pak, int depth)
{
	// A null table or one at the depth limit is written as a count of 0. This ends the recursion
	// for tables that contain themselves, and the receiver still gets the count it expects for the
	// sub-table.
	int n = table && depth < PARSETABLE_LAYOUT_MAX_DEPTH ? tableRows(table) : 0;
	pktPutBitsPacked(pak, (uint32_t)n);
	for (int i = 0; i < n; i++) {
		pktPutString(pak, table[i].name ? table[i].name : "");
		pktPutBits(pak, 32, (uint32_t)table[i].type);
		pktPutBits(pak, 32, (uint32_t)(table[i].type >> 32));
		pktPutBits(pak, 32, (uint32_t)table[i].param);
		if (hasSubLayout(table[i].type))
			sendLayout((ParseTable *)table[i].subtable, pak, depth + 1);
	}
}

// These types may stand in for one another when a received row is matched: a sender's TOK_U8_X
// column can match a local TOK_INT_X one, and the rebuilt row then has the local type.
bool smallInteger(uint32_t code)
{
	return code == TOK_U8_X || code == TOK_INT16_X || code == TOK_INT_X || code == TOK_BOOL_X;
}

// Finds the local row that a received row may be replaced by, or -1. Name, precision, array kind
// and, for fixed arrays, length must agree. A mismatch moves on to the next row instead of giving
// up, because several rows can have the same name.
int matchLocal(ParseTable *local, const char *name, uint64_t type, intptr_t param)
{
	if (!local)
		return -1;
	const uint64_t arrays = TOK_FIXED_ARRAY | TOK_EARRAY;
	for (int i = 0; !ParseTableRowIsTerminator(&local[i]); i++) {
		const ParseTable *row = &local[i];
		if (ParseTableRowIsHeader(local, i) || !row->name || stricmp_safe(row->name, name) != 0)
			continue;
		uint32_t a = TOK_GET_TYPE(type), b = TOK_GET_TYPE(row->type);
		if (TOK_GET_PRECISION(type) != TOK_GET_PRECISION(row->type) || (type & arrays) != (row->type & arrays))
			continue;
		if ((type & TOK_FIXED_ARRAY) && !(type & TOK_EARRAY) && param != row->param)
			continue;
		if (a == b || (smallInteger(a) && smallInteger(b)))
			return i;
	}
	return -1;
}

// A received table is one block: its rows, the end row, then the count and
// the addresses of the sub-tables it owns.
ParseTable **ownedList(ParseTable *table, int **countOut)
{
	// The position of the tail is not stored; it is found by counting rows. It is right only while
	// no row before the end looks like an end row, which recvLayout takes care of.
	int rows = tableRows(table);
	int *count = (int *)(void *)&table[rows + 1];
	*countOut = count;
	return (ParseTable **)(void *)(count + 1);
}

void destroyReceived(ParseTable *table)
{
	if (!table)
		return;
	int *count;
	ParseTable **owned = ownedList(table, &count);
	// The list of sub-tables lies in this table's own block, so they must be destroyed before the
	// block is freed.
	for (int k = 0; k < *count; k++)
		destroyReceived(owned[k]);
	ParserClearTableInfo(table);
	hkFree(table);
}

// Rebuilds a table in the sender's column order. Matched rows are copies of the local rows, so
// they keep local offsets; the others get the incompatible name and the sender's type. On failure
// ok becomes false, everything built is destroyed and null is returned; otherwise the caller owns
// the table.
ParseTable *recvLayout(ParseTable *local, Packet *pak, int depth, bool *ok)
{
	uint32_t totalFields = pktGetBitsPacked(pak);
	// every column takes at least 13 bytes of the packet
	if (pak->error_occurred || depth > PARSETABLE_LAYOUT_MAX_DEPTH ||
		totalFields > (uint32_t)pktGetRemaining(pak) / 13u) {
		*ok = false;
		return NULL;
	}
	// One allocation holds the rows, an end row, the count and one pointer slot per row, since a
	// row owns at most one sub-table. For 3 columns that is 4 rows, an int and 3 pointers. The
	// zero fill already provides the end row and a count of 0.
	size_t bytes = sizeof(ParseTable) * (totalFields + 1) + sizeof(int) + sizeof(ParseTable *) * totalFields;
	ParseTable *out = (ParseTable *)memTrackCalloc(1, bytes, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	int *count = (int *)(void *)&out[totalFields + 1];
	ParseTable **owned = (ParseTable **)(void *)(count + 1);
	uint32_t i = 0;
	for (; i < totalFields; i++) {
		const char *name = pktGetStringTemp(pak);
		uint64_t type = pktGetBits(pak, 32);
		type |= (uint64_t)pktGetBits(pak, 32) << 32;
		// The cast through int32_t restores the sign: 0xFFFFFFFF becomes -1, which the range check
		// for fixed arrays can then see as negative.
		intptr_t param = (intptr_t)(int32_t)pktGetBits(pak, 32);
		if (pak->error_occurred)
			break;
		// a fixed array read element by element: bounded
		if ((type & TOK_FIXED_ARRAY) && (param < 0 || param > PARSETABLE_LAYOUT_MAX_FIXED)) {
			*ok = false;
			break;
		}
		ParseTable *row = &out[i];
		// Only the first row can be the header, and it matches nothing but a local header in the
		// same place. Other rows are matched by name.
		bool header = i == 0 && (type & TOK_PARSETABLE_INFO);
		int match = header ? (local && ParseTableRowIsHeader(local, 0) ? 0 : -1) : matchLocal(local, name, type, param);
		ParseTable *sub = NULL;
		if (!header && hasSubLayout(type)) {
			// The sub-layout follows in the packet whether or not the row matched, so it is always
			// read. Without a match it gets a null local table, and so its ordinary rows find no
			// counterpart either.
			sub = recvLayout(match >= 0 ? (ParseTable *)local[match].subtable : NULL, pak, depth + 1, ok);
			if (!*ok)
				break;
		}
		if (match >= 0) {
			*row = local[match];
			if (!header)
				row->name = allocAddString_dbg(name, 0, 0, 0, __FILE__, __LINE__);
		} else {
			// The pooled copy is needed because a receive recognises this name by its address, not
			// by its text.
			row->name = allocAddString_dbg(header ? name : ParserIncompatibleDataType, 0, 0, 0, __FILE__, __LINE__);
			row->type = type;
			row->param = param;
		}
		if (sub) {
			row->subtable = sub; // the sub-table as the sender lays it out
			owned[(*count)++] = sub;
		}
		// A row that looks like an end row would cut the table short, and ownedList would then
		// look for the tail in the wrong place, so it gets a name.
		if (ParseTableRowIsTerminator(row))
			row->name = allocAddString_dbg(ParserIncompatibleDataType, 0, 0, 0, __FILE__, __LINE__);
	}
	// A header copied from the local table still has the local column count, which may differ from
	// the number of rows the sender has.
	if (*ok && i == totalFields && totalFields && (out[0].type & TOK_PARSETABLE_INFO)) {
		// the header row speaks for this table: its own column count, no key
		out[0].type = (out[0].type & ~TOK_HEADER_NUMCOLUMNS_MASK) |
			((uint64_t)totalFields << TOK_HEADER_NUMCOLUMNS_SHIFT);
		out[0].format |= PARSETABLE_HEADER_KEY_MASK;
	}
	if (!*ok || i != totalFields) {
		// clang-format off
		(void)HK_CHECK(i == totalFields, "i==totalFields", NULL);
		// clang-format on
		// what was built so far ends at row i
		int built = *count;
		// Turns the partial table into a valid shorter one so destroyReceived can handle it. With
		// 5 columns and a stop at row 2, rows 0 and 1 stay, row 2 becomes the end row, and count
		// and list move to just behind it. The count was saved first because the move, whose
		// ranges can overlap, may write over it.
		memset(&out[i], 0, sizeof(ParseTable));
		int *tail = (int *)(void *)&out[i + 1];
		memmove(tail + 1, owned, sizeof(ParseTable *) * (size_t)built);
		*tail = built;
		destroyReceived(out);
		*ok = false;
		return NULL;
	}
	return out;
}

} // namespace

void ParseTableSendLayout(ParseTable *table, Packet *pak) { sendLayout(table, pak, 0); }

// The result is null on failure and otherwise belongs to the caller, who releases it with
// ParseTableDestroyReceived, which also frees the sub-tables.
ParseTable *ParseTableRecvMatched(ParseTable *localTable, Packet *pak)
{
	bool ok = true;
	ParseTable *table = recvLayout(localTable, pak, 0, &ok);
	if (!table)
		return NULL;
	return table;
}

void ParseTableDestroyReceived(ParseTable *table) { destroyReceived(table); }

// ---- the safe pair ------------------------------------------------------------------------

namespace {

int sendDescription(Packet *pak, ParseTable *table, const char *rootName, int flags)
{
	return ParseTableSend(pak, table, rootName, flags);
}

int recvDescription(Packet *pak, ParseTable ***tablesOut, int *sizeOut, char **nameOut, int flags)
{
	const char *name = NULL;
	bool ok = ParseTableRecv(pak, tablesOut, sizeOut, &name, flags);
	if (nameOut)
		*nameOut = (char *)name;
	return ok;
}

const ParserTableDescriptionHooks kTableDescriptions = {sendDescription, recvDescription};
const ParserTableDescriptionHooks *sDescriptionHooks = &kTableDescriptions;

const char *linkName(Packet *pak)
{
	NetLink *link = pktGetLink(pak);
	return link && link->debugName[0] ? link->debugName : "(No link)";
}

// Common exit for failed receives: appends to the caller's comment, puts the struct back to its
// initial values so no half-received data remains, and reports the text. Untrustworthy links get
// an error, other links an assert. A null struct or comment is skipped.
void safeFail(Packet *pak, ParseTable *local, void *pStruct, char **comment, const char *commentText,
	const char *key, const char *fmt, ...)
{
	if (comment)
		estrConcatf(comment, "%s", commentText);
	if (pStruct && local) {
		StructDeInitVoid(local, pStruct);
		StructInitFields(local, pStruct);
	}
	char *text = NULL;
	estrStackCreate(&text, 0);
	va_list ap;
	va_start(ap, fmt);
	estrConcatfv(&text, fmt, ap);
	va_end(ap);
	if (pktLinkNotTrustworthy(pak))
		ErrorOrAlert(key, __FILE__, __LINE__, "%s", text);
	else
		AssertOrAlert(key, __FILE__, __LINE__, "%s", text);
	estrDestroy(&text);
}

// Nameless receives read through a table of nothing but a header row.
CRITICAL_SECTION fakeTPICritSec;
// The comma expression runs InitializeCriticalSection during static initialisation, so the lock
// exists before fakeTable enters it in normal running.
const int sFakeLockReady = (InitializeCriticalSection(&fakeTPICritSec), 1);
StashTable sFakeTables;

ParseTable *fakeTable(const char *name)
{
	// The lock covers lookup, creation and insertion together, so two threads asking for the same
	// name get one table. Link records refer to tables by address, which is why a table made here
	// is kept and reused.
	EnterCriticalSection_timed(&fakeTPICritSec, "fakeTPICritSec", NULL);
	if (!sFakeTables)
		sFakeTables = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
	ParseTable *table = NULL;
	if (!stashFindPointer(sFakeTables, name, (void **)&table)) {
		table = (ParseTable *)memTrackCalloc(2, sizeof(ParseTable), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		char *label = NULL;
		estrCreate(&label);
		estrConcatf(&label, "__fake_parseTable_for_safereceive__%s", name);
		table[0].name = allocAddString_dbg(label, 0, 0, 0, __FILE__, __LINE__);
		table[0].type = TOK_IGNORE | TOK_PARSETABLE_INFO;
		table[0].param = 4;
		estrDestroy(&label);
		ParserSetTableInfoEx(table, 4, table[0].name, NULL, __FILE__, 0);
		stashAddPointer(sFakeTables, name, table, false);
	}
	LeaveCriticalSection(&fakeTPICritSec);
	return table;
}

// The end of a table's struct: its header row's size, else its registered size.
int structSize(ParseTable *tpi)
{
	// A size that is not positive becomes 0, which leaves validTable no room for a column that
	// takes up bytes at offset 0 or above.
	int size = ParserGetTableSize(tpi);
	return size > 0 ? size : 0;
}

// Gives the number of bytes a column takes inside the struct itself: a pointer for indirect
// storage and earrays, the buffer size for an embedded string, 0 for rows that store nothing and
// -1 for an impossible array length.
int elementBytes(ParseTable *tpi, int column)
{
	uint64_t type = tpi[column].type;
	uint32_t code = TOK_GET_TYPE(type);
	int cls = TokenStoreGetStorageType(type);
	if (cls & (TOK_STORAGE_DIRECT_EARRAY | TOK_STORAGE_INDIRECT_SINGLE | TOK_STORAGE_INDIRECT_EARRAY |
				  TOK_STORAGE_INDIRECT_FIXEDARRAY))
		return 4; // a pointer
	int width;
	switch (code) {
	case TOK_U8_X:
	case TOK_BOOL_X:
	case TOK_BOOLFLAG_X: width = 1; break;
	case TOK_INT16_X: width = 2; break;
	case TOK_INT64_X: width = 8; break;
	case TOK_STRING_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X: return cls == TOK_STORAGE_DIRECT_SINGLE ? (int)tpi[column].param : 4;
	case TOK_STRUCT_X:
	case TOK_POLYMORPH_X: return (int)tpi[column].param;
	case TOK_QUATPYR_X: return 16;
	case TOK_MATPYR_X: return 36;
	case TOK_MULTIVAL_X: width = 16; break;
	case TOK_IGNORE:
	case TOK_START:
	case TOK_END:
	case TOK_COMMAND: return 0;
	default: width = 4; break;
	}
	// The cap on the length keeps the product within an int: the widest element handled here is 16
	// bytes, and 16 times 2^20 is 2^24. Ten TOK_INT16_X elements give 20.
	if (cls == TOK_STORAGE_DIRECT_FIXEDARRAY)
		return tpi[column].param < 0 || tpi[column].param > (1 << 20) ? -1 : width * (int)tpi[column].param;
	return width;
}

// Checks a received table and every table reachable from it before a struct is created through it.
// Tables that hold each other in a ring recurse until the depth limit and are refused; only a
// table that directly holds itself is let through.
bool validTable(ParseTable *tpi, ParseTable **tables, int depth)
{
	if (depth > PARSER_SAFE_MAX_DEPTH)
		return false;
	int rows = 0;
	// Counts with a limit instead of calling tableRows, which would run on past a table without an
	// end row.
	while (rows <= PARSETABLE_MAX_COLUMNS && !ParseTableRowIsTerminator(&tpi[rows]))
		rows++;
	if (rows > PARSETABLE_MAX_COLUMNS)
		return false;
	int size = structSize(tpi);
	for (int i = 0; i < rows; i++) {
		if (ParseTableRowIsHeader(tpi, i))
			continue;
		uint64_t type = tpi[i].type;
		uint32_t code = TOK_GET_TYPE(type);
		// The code comes from the peer and indexes g_tokentable just below, so the range check has
		// to come first.
		if (code >= NUM_TOK_TYPE_TOKENS)
			return false;
		if (code == TOK_IGNORE || code == TOK_START || code == TOK_END || code == TOK_COMMAND)
			continue;
		if (!TokenStoreIsCompatible(type, g_tokentable[code].storage_compatibility))
			return false;
		if (code == TOK_BIT) {
			// The low 16 bits of param are the first bit and the next 16 the number of bits:
			// 0x00030005 means bits 5 to 7. The field must stay within one 32-bit word, and that
			// whole word within the struct: offset 6 lies in bytes 4 to 7, so the size must be at
			// least 8.
			int bit = (int)(tpi[i].param & 0xFFFF), count = (int)(int16_t)(((uint32_t)tpi[i].param >> 16) & 0xFFFF);
			if (bit < 0 || bit >= 32 || count < 1 || count > 32 || bit + count > 32 ||
				(int64_t)(tpi[i].storeoffset / 4) * 4 + 4 > size)
				return false;
			continue;
		}
		int width = elementBytes(tpi, i);
		// The sum is made in 64 bits so that a huge offset cannot wrap around to a small one. A
		// 4-byte column at offset 12 needs a struct of at least 16 bytes.
		if (width < 0 || (int64_t)tpi[i].storeoffset + width > size)
			return false;
		if (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) {
			ParseTable *sub = (ParseTable *)tpi[i].subtable;
			// A sub-table must be one of the tables that came with the description; any other
			// pointer is refused before it is followed.
			if (eaFind(&tables, sub) < 0)
				return false;
			if (sub == tpi)
				continue; // a table that holds itself (through a pointer) is walked once
			// The sub-table of a polymorph is a list whose rows name the possible struct tables,
			// so each of those is checked and not the list itself.
			if (code == TOK_POLYMORPH_X) {
				for (int r = 0; !ParseTableRowIsTerminator(&sub[r]) && r <= PARSETABLE_MAX_COLUMNS; r++) {
					ParseTable *rowTable = (ParseTable *)sub[r].subtable;
					if (TOK_GET_TYPE(sub[r].type) && (eaFind(&tables, rowTable) < 0 ||
														 !validTable(rowTable, tables, depth + 1)))
						return false;
				}
			} else if (!validTable(sub, tables, depth + 1)) {
				return false;
			}
		}
	}
	return true;
}

} // namespace

void parserSetTableDescriptionHooks(const ParserTableDescriptionHooks *hooks)
{
	// Only the pointer is kept, so the hooks must outlive their use. Null brings back the built-in
	// pair, and both ends of a link must use matching hooks.
	sDescriptionHooks = hooks ? hooks : &kTableDescriptions;
}

int ParserValidateReceivedTables(ParseTable **tables)
{
	int n = eaSize(&tables);
	if (n < 1 || n > PARSER_SAFE_MAX_TABLES || !tables[0])
		return 0;
	// The first table is the root, and the walk starts there; tables in the list that it does not
	// lead to are not examined.
	return validTable(tables[0], tables, 0);
}

// The first 32 bits tell the receiver what follows: 0 means the link already has the description
// and only the struct comes; otherwise they are the table's CRC, followed by the description and
// the struct.
void ParserSendStructSafe(ParseTable *pTPI, Packet *pak, const void *pStruct)
{
	NetLink *link = pktGetLink(pak);
	if (parserLinkHasSentTable(link, pTPI)) {
		pktPutBits(pak, 32, 0);
		ParserSend(pTPI, pak, NULL, pStruct, forceFull, 0, 0, NULL);
		return;
	}
	pktPutBits(pak, 32, ParseTableCRC(pTPI, NULL, 0));
	const char *name = ParserGetTableName(pTPI);
	if (sDescriptionHooks && sDescriptionHooks->send)
		sDescriptionHooks->send(pak, pTPI, name ? name : "unknown", 16);
	ParserSend(pTPI, pak, NULL, pStruct, forceFull, 0, 0, NULL);
	// From now on this link gets only the 0 form for this table, so the receiver must have
	// processed this packet before the following ones.
	parserLinkAddSentTable(link, pTPI);
}

namespace {

// A link marked untrustworthy gets its receives with the flag: bad data is
// then an ordinary failure, and a good struct raises no error about the
// missing flag.
uint32_t safeRecvFlags(Packet *pak)
{
	return pktLinkNotTrustworthy(pak) ? untrustworthy : 0;
}

// Receives into a temporary struct laid out by the sender's table and then converts it to the
// local one. senderTables stays with the caller on success and on failure. With a null pStruct the
// data is only consumed.
int recvThroughSender(ParseTable *local, ParseTable **senderTables, Packet *pak, void *pStruct, char **comment)
{
	ParseTable *senderTop = senderTables[0];
	void *temp = StructCreate(senderTop);
	if (!ParserRecv(senderTop, pak, temp, safeRecvFlags(pak))) {
		StructDestroyVoid(senderTop, temp);
		safeFail(pak, local, pStruct, comment, "ParserReceiveSafe failure in ParserRecv for non-identical TIPs\n",
			"SAFERECV_FAIL",
			"Link %s got a safe Recv packet for TPI %s, thought it could receive with different TPI, but ParserRecv "
			"failed",
			linkName(pak), tableName(local));
		return 0;
	}
	if (pStruct) {
		// The target is reset first, so fields that the sender's table lacks end up with local
		// initial values and not with leftovers.
		StructDeInitVoid(local, pStruct);
		StructInitFields(local, pStruct);
		char *errors = NULL;
		estrStackCreate(&errors, 0);
		// A result of 2 is reported and added to the comment, but the receive still counts as
		// done, because the packet itself was read correctly.
		if (StructConvertInternal(senderTop, temp, local, pStruct, 0, 0, 0, 0, &errors) == 2) {
			Errorf(1, __FILE__, __LINE__, "ParserReceiveSafe error during struct copying: %s", errors);
			if (comment)
				estrConcatf(comment, "ParserReceiveSafe error during struct copying: %s\n", errors);
		}
		estrDestroy(&errors);
	}
	StructDestroyVoid(senderTop, temp);
	return 1;
}

} // namespace

// Counterpart of ParserSendStructSafe. The leading value selects between a description the link
// already keeps and a new one; the struct is then read directly if both tables are identical, or
// through recvThroughSender if not. Returns 1 on success; after a failure a given struct is back
// at its initial values.
int ParserReceiveSafe(ParseTable *localTable, Packet *pak, void *pStruct, const char *pNameForNullTPI, char **comment)
{
	uint32_t crc = pktGetBits(pak, 32);
	if (!localTable) {
		// clang-format off
		if (!HK_CHECK(pNameForNullTPI && !pStruct, "pNameForNullTPI && !pStruct", NULL))
			return 0;
		// clang-format on
		localTable = fakeTable(pNameForNullTPI);
	}
	NetLink *link = pktGetLink(pak);
	if (crc == 0) {
		ParseTable **senderTables = NULL;
		// The record is 0 when nothing is known for this table, 1 when the sender's table was
		// identical, and otherwise senderTables holds the sender's description.
		int record = parserLinkFindReceivedTable(link, localTable, &senderTables);
		if (record == 0) {
			safeFail(pak, localTable, pStruct, comment, "ParserRecvSafe sync failure\n", "SAFERECV_FAIL",
				"Link %s thinks it has already sent us its TPI for %s, we disagree", linkName(pak),
				tableName(localTable));
			return 0;
		}
		if (record == 1) {
			// clang-format off
			if (!HK_CHECK(pStruct || pNameForNullTPI, "pStruct", NULL))
				return 0;
			// clang-format on
			if (!ParserRecv(localTable, pak, pStruct, safeRecvFlags(pak))) {
				safeFail(pak, localTable, pStruct, comment,
					"ParserRecv failed inside ParserRecvStructSafe for identical TPIs\n", "SAFERECV_FAIL",
					"Link %s got a safe Recv packet for TPI %s, thought it could receive with identical TPI, but "
					"ParserRecv failed",
					linkName(pak), tableName(localTable));
				return 0;
			}
			return 1;
		}
		return recvThroughSender(localTable, senderTables, pak, pStruct, comment);
	}
	ParseTable **senderTables = NULL;
	int size = 0;
	char *name = NULL;
	// The hook fills senderTables, which belongs to this function until it is destroyed or handed
	// to the link.
	bool got = sDescriptionHooks && sDescriptionHooks->recv &&
		sDescriptionHooks->recv(pak, &senderTables, &size, &name, 16);
	// A peer's description is taken only when every column lies inside its
	// struct and every sub-table comes with it.
	if (got && !ParserValidateReceivedTables(senderTables)) {
		ParserDestroyTableList(&senderTables);
		got = false;
	}
	if (!got) {
		safeFail(pak, localTable, pStruct, comment, "ParserReceiveSafe Failure in ParseTableRecv\n",
			"TABLE_RECV_FAILURE",
			"Link %s got ParseTableRecv failure during ParserReceiveSafe while trying to receive parse_%s. This will "
			"cause all future sending of this object type to fail, this could be catastrophic",
			linkName(pak), tableName(localTable));
		return 0;
	}
	// Equal CRCs mean the local table can read the struct directly. The sender's tables are then
	// not kept, which is why they count as 0 towards the link's limit below.
	bool identical = crc == ParseTableCRC(localTable, NULL, 0);
	// Every description the link keeps is the peer's choice: past the link's
	// limits a new one is refused before anything is received through it.
	if (!parserLinkCanKeepReceivedTable(link, localTable, identical ? 0 : eaSize(&senderTables))) {
		ParserDestroyTableList(&senderTables);
		safeFail(pak, localTable, pStruct, comment, "ParserReceiveSafe too many tables kept for the link\n",
			"SAFERECV_FAIL",
			"Link %s got a table description for %s in safereceive, but it keeps as many received tables as it may",
			linkName(pak), tableName(localTable));
		return 0;
	}
	if (identical) {
		ParserDestroyTableList(&senderTables);
		// clang-format off
		if (!HK_CHECK(pStruct || pNameForNullTPI, "pStruct", NULL))
			return 0;
		// clang-format on
		if (!ParserRecv(localTable, pak, pStruct, safeRecvFlags(pak))) {
			safeFail(pak, localTable, pStruct, comment,
				"ParserReceiveSafe failure in ParserRecv despite identical TIPs\n", "SAFERECV_FAIL",
				"Link %s had identical tpi for %s in safereceive, but ParserRecv failed", linkName(pak),
				tableName(localTable));
			return 0;
		}
		// Recorded only after the struct was received. If that failed, no record exists, and a
		// later packet with the 0 form ends in the sync failure above.
		parserLinkAddReceivedTable(link, localTable, 1, NULL);
		return 1;
	}
	if (!recvThroughSender(localTable, senderTables, pak, pStruct, comment)) {
		ParserDestroyTableList(&senderTables);
		return 0;
	}
	// On success the link takes over senderTables and uses them for later packets with the 0 form,
	// so they must not be destroyed here.
	parserLinkAddReceivedTable(link, localTable, 0, senderTables);
	return 1;
}

// The strict form for callers that always have both a table and a struct; it gives up the discard
// mode and the comment.
int ParserRecvStructSafe(ParseTable *pTPI, Packet *pak, void *pStruct)
{
	// clang-format off
	if (!HK_CHECK(pTPI && pStruct, "pTPI && pStruct", NULL))
		return 0;
	// clang-format on
	return ParserReceiveSafe(pTPI, pak, pStruct, NULL, NULL);
}
