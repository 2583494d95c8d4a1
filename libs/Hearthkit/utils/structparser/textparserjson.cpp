// JSON form of structs (see textparserjson.h).
#include "textparserjson.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "MultiVal.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "file.h"
#include "filewrapper.h"
#include "json.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "structdefines.h"
#include "structfunctioncall.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparserfield.h"
#include "textparserformat.h"
#include "textparseroutput.h"
#include "timing.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

// Converts structs to JSON and back, driven by their parse tables. Writing goes from
// ParserWriteJSON through ParserWriteJSONFile to ParserWriteJSONStruct, which walks the columns
// and hands each value to the type's writejsonfile routine; sub-structs recurse into the same
// walk. Reading parses the text into a JsonItem tree, then ParserReadJSONItem creates a struct,
// matches members to columns by name and fills them through readValue and readArray, recursing for
// sub-structs. A failed member destroys the struct being built and leaves a message in the
// caller's error string. A startup hook gives the JSON library tracked memory.
static void *jsonTrackedMalloc(size_t size)
{
	return memTrackMalloc(size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static void jsonTrackedFree(void *ptr) { memTrackFree(ptr, MEMTRACK_BLOCK_ORDINARY); }

// Has to run before the first jsonParse, so that a tree is allocated and freed by the same pair of
// functions.
void ParserJSONInitHooks(void)
{
	JsonHooks hooks = {jsonTrackedMalloc, jsonTrackedFree};
	jsonInitHooks(&hooks);
}
AUTO_RUN(ParserJSONInitHooks, 120);

// ---- output helpers ------------------------------------------------------------

static inline void put(FileWrapper *out, const char *text, size_t n) { ParserOutputWrite(out, text, n); }
static inline void puts_(FileWrapper *out, const char *text) { ParserOutputWrite(out, text, strlen(text)); }

static void putInt(FileWrapper *out, int32_t v)
{
	// 16 bytes hold the longest value, "-2147483648", at 11 characters. The returned pointer is
	// what gets written, as the digits need not start at buf.
	char buf[16];
	int n;
	const char *p = ParserIntToDecimal(buf, v, &n);
	put(out, p, (size_t)n);
}

// The text escaped between double quotes.
static void putQuoted(FileWrapper *out, const char *text)
{
	const FileWrapperHead *head = (const FileWrapperHead *)out;
	// A wrapper over an EString keeps the string's address in fptr, so the text can be escaped
	// straight into the target. Other wrappers get it built in a temporary and written in one
	// call.
	if (head->iomode == IO_ESTRING) {
		char **estr = (char **)head->fptr;
		estrConcatChar(estr, '"', 1);
		estrAppendJSONEscaped(estr, text);
		estrConcatChar(estr, '"', 1);
		return;
	}
	char *tmp = NULL;
	estrStackCreate(&tmp, 256);
	estrConcatChar(&tmp, '"', 1);
	estrAppendJSONEscaped(&tmp, text);
	estrConcatChar(&tmp, '"', 1);
	put(out, tmp, estrLength(&tmp));
	estrDestroy(&tmp);
}

// Storage that is not one of these two counts as an array throughout this code.
static inline int isSingle(uint64_t type)
{
	int storage = TokenStoreGetStorageType(type);
	return storage == TOK_STORAGE_DIRECT_SINGLE || storage == TOK_STORAGE_INDIRECT_SINGLE;
}

// subtable means different things by type: a sub-struct's table, a reference's dictionary name or
// an enum list. It may be cast to StaticDefine only after TokenInterpretField confirms the last.
static inline const StaticDefine *enumList(ParseTable *tpi, int column)
{
	return tpi[column].subtable && TokenInterpretField(tpi, column, 1) == PARAM_STATICDEFINELIST
		? (const StaticDefine *)tpi[column].subtable
		: NULL;
}

// ---- integers ------------------------------------------------------------------

// The shared integer form: flag names, IP, RFC 822 date, enum name or the
// number. wide: a 32-bit column (IP and dates apply).
static void writeIntForm(ParseTable *tpi, int column, int32_t v, int wide, FileWrapper *out)
{
	ParseTable *row = &tpi[column];
	const StaticDefine *names = enumList(tpi, column);
	int format = TOK_FORMAT_NUMBER(row->format);
	// The forms are tried in a fixed order and the first that applies wins: flags, IP, date, enum
	// name, plain number.
	if (format == TOK_FORMAT_FLAGS) {
		put(out, "[ ", 2);
		int first = 1;
		// Walks the bits from low to high. With names A for 1 and B for 4, the value 5 gives [
		// "A", "B" ]; 0 gives an empty list.
		for (int bit = 0; bit < 32; bit++) {
			uint32_t value = 1u << bit;
			if (!((uint32_t)v & value))
				continue;
			if (!first)
				put(out, ", ", 2);
			first = 0;
			const char *name = names ? StaticDefineIntRevLookup(names, (int)value) : NULL;
			if (name)
				putQuoted(out, name);
			else { // a bit without a name: its value, still a JSON string
				// Bit 31 comes out as "-2147483648" because of the signed cast; the reader turns
				// that text back into the same bit.
				put(out, "\"", 1);
				putInt(out, (int32_t)value);
				put(out, "\"", 1);
			}
		}
		put(out, " ]", 2);
		return;
	}
	if (wide && format == TOK_FORMAT_IP) {
		const uint8_t *b = (const uint8_t *)&v;
		char buf[24];
		int n = quick_sprintf(buf, sizeof(buf), "\"%d.%d.%d.%d\"", b[0], b[1], b[2], b[3]);
		put(out, buf, (size_t)n);
		return;
	}
	int secs = 0;
	// The format string must hold JSON_SECS_TO_RFC822 with a nonzero value; naming it with 0
	// leaves the column a number.
	if (wide && TokenHasFormatString(row) && GetIntFromTPIFormatString(row, "JSON_SECS_TO_RFC822", &secs) && secs) {
		char date[32];
		timeMakeRFC822StringFromSecondsSince2000(date, sizeof(date), (uint32_t)v);
		put(out, "\"", 1);
		puts_(out, date);
		put(out, "\"", 1);
		return;
	}
	// A value without a name is not an error: it falls through to the plain number.
	if (names) {
		const char *name = StaticDefineIntRevLookup(names, v);
		if (name) {
			putQuoted(out, name);
			return;
		}
	}
	putInt(out, v);
}

int u8_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	// err starts at 1 and reads 0 after a failed fetch. Returning 0 with nothing written lets the
	// struct and array writers put null in the value's place. The other integer routines work the
	// same way.
	int err = 1;
	uint8_t v = TokenStoreGetU8(tpi, column, structptr, index, &err);
	if (!err)
		return 0;
	// wide is 0, so the IP and date forms are not tried on an 8-bit value.
	writeIntForm(tpi, column, v, 0, out);
	return 1;
}

int int16_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	int16_t v = TokenStoreGetInt16(tpi, column, structptr, index, &err);
	if (!err)
		return 0;
	writeIntForm(tpi, column, v, 0, out);
	return 1;
}

int int_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	int v = TokenStoreGetInt(tpi, column, structptr, index, &err);
	if (!err)
		return 0;
	// wide is 1 here alone, which is what opens the IP and date forms to a column.
	writeIntForm(tpi, column, v, 1, out);
	return 1;
}

// A bit is fetched without an index or an error flag, so this routine cannot fail.
int bit_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)index, (void)flags, (void)include, (void)exclude;
	writeIntForm(tpi, column, (int32_t)TokenStoreGetBit(tpi, column, structptr), 0, out);
	return 1;
}

int int64_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	int64_t v = TokenStoreGetInt64(tpi, column, structptr, index, &err);
	if (!err)
		return 0;
	char buf[32];
	// Quoted because many JSON readers hold numbers as doubles, which lose integers beyond 2^53:
	// 9007199254740993 would come back as 9007199254740992. readValue accepts the quoted form.
	int n = quick_sprintf(buf, sizeof(buf), "\"%I64d\"", v);
	put(out, buf, (size_t)n);
	return 1;
}

// A float as its struct-text digits; JSON has no NaN or infinity: null.
static void putFloat(FileWrapper *out, float f)
{
	if (!isfinite(f)) {
		put(out, "null", 4);
		return;
	}
	char buf[48];
	int n = ParserFormatFloatValue(buf, sizeof(buf), f);
	put(out, buf, (size_t)(n < 0 ? 0 : n));
}

int f32_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	float f = TokenStoreGetF32(tpi, column, structptr, index, &err);
	if (!err)
		return 0;
	putFloat(out, f);
	return 1;
}

// Rotations and matrices: the stored floats as one array (a QUATPYR row
// holds 4, a MATPYR row its float count).
static int rotationFloatCount(ParseTable *tpi, int column)
{
	if (TOK_GET_TYPE(tpi[column].type) == TOK_QUATPYR_X)
		return 4;
	// A count outside 9 to 64 is taken as 9, so param 0 means a 3x3 matrix. Writer and reader both
	// ask here, which keeps their array lengths equal.
	int n = (int)tpi[column].param;
	return n >= 9 && n <= 64 ? n : 9;
}

int quatpyr_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)index, (void)flags, (void)include, (void)exclude;
	// The floats lie in the struct itself at storeoffset, so they are read directly. The whole
	// rotation is one value and index plays no part.
	const float *f = (const float *)((const char *)structptr + tpi[column].storeoffset);
	int n = rotationFloatCount(tpi, column);
	put(out, "[", 1);
	for (int i = 0; i < n; i++) {
		if (i)
			put(out, ",", 1);
		putFloat(out, f[i]);
	}
	put(out, "]", 1);
	return 1;
}

// Writes the call tree by recursion, for example {"name":"Add","children":[{"name":"X"}]}. A null
// child list leaves "children" out, while an empty one writes []; readFunctionCall keeps that
// difference.
static void writeFunctionCall(const StructFunctionCall *node, FileWrapper *out)
{
	put(out, "{\"name\":", 8);
	if (node->name)
		putQuoted(out, node->name);
	else
		put(out, "null", 4);
	if (node->children) {
		put(out, ",\"children\":[", 13);
		for (int i = 0; i < eaSize(&node->children); i++) {
			if (i)
				put(out, ",", 1);
			writeFunctionCall(node->children[i], out);
		}
		put(out, "]", 1);
	}
	put(out, "}", 1);
}

int functioncall_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	const StructFunctionCall *node = (const StructFunctionCall *)TokenStoreGetPointer(tpi, column, structptr, index, &err);
	// A missing node writes nothing, and the struct or array writer fills in null.
	if (!node)
		return 0;
	writeFunctionCall(node, out);
	return 1;
}

// ---- texts, references, sub-structs --------------------------------------------

int string_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	const char *text = TokenStoreGetString(tpi, column, structptr, index, &err);
	// A null text is written as "", so after a round trip it comes back as an empty text.
	if (!text) {
		put(out, "\"\"", 2);
		return 1;
	}
	putQuoted(out, text);
	return 1;
}

int reference_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	int err = 1;
	// For a reference column subtable is the dictionary's name, not a table. The value becomes
	// "@Dict[key]", or "@Dict[]" without a key.
	const char *dict = (const char *)tpi[column].subtable;
	const char *referent = TokenStoreGetRefReferent(tpi, column, structptr, index, &err);
	char *text = NULL;
	estrStackCreate(&text, 128);
	estrConcatf(&text, "@%s[%s]", dict ? dict : "", referent ? referent : "");
	putQuoted(out, text);
	estrDestroy(&text);
	return 1;
}

int struct_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	int err = 1;
	void *sub = TokenStoreGetPointer(tpi, column, structptr, index, &err);
	if (!sub) {
		put(out, "null", 4);
		return 1;
	}
	// Column -1 writes the sub-struct's whole row list, under the same options and masks as its
	// parent.
	return ParserWriteJSONStruct((ParseTable *)tpi[column].subtable, -1, sub, out, flags, include, exclude);
}

int poly_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	int err = 1;
	void *sub = TokenStoreGetPointer(tpi, column, structptr, index, &err);
	ParseTable *polytable = (ParseTable *)tpi[column].subtable;
	int row = -1;
	// The actual type is worked out from the object and written as the one key of a wrapping
	// object, as in { "Circle": {...}}. readValue uses that key to pick the table again.
	if (sub && polytable && StructDeterminePolyType(polytable, sub, &row)) {
		put(out, "{ ", 2);
		putQuoted(out, polytable[row].name);
		put(out, ": ", 2);
		ParserWriteJSONStruct((ParseTable *)polytable[row].subtable, -1, sub, out, flags, include, exclude);
		put(out, "}", 1);
		return 1;
	}
	// An absent optional object writes nothing here and ends up as null through the caller.
	if (!sub && TokenStoreGetStorageType(tpi[column].type) == TOK_STORAGE_INDIRECT_SINGLE)
		return 0;
	devassertmsgf(0, "%s couldn't determine poly type!", "poly_writejsonfile");
	return 1;
}

int multival_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	const MultiVal *mv = TokenStoreGetMultiVal(tpi, column, structptr, index, NULL);
	if (!mv)
		return 0;
	MultiValDataInfo info;
	MultiValGetDataInfo(mv, &info);
	// A single value is written bare and an array in brackets; the loop below serves both, with
	// count and width taken from the data info.
	int isArray = info.storage == MULTI_STORAGE_ARRAY;
	if (isArray)
		put(out, "[", 1);
	int written = 0;
	for (int i = 0; i < info.count; i++) {
		const char *elem = (const char *)info.data + (size_t)i * (size_t)info.width;
		char buf[48];
		int n = -1;
		switch (info.elementKind) {
		case MULTI_INT32: n = quick_sprintf(buf, sizeof(buf), "%d", *(const int32_t *)elem); break;
		case MULTI_INT: n = quick_sprintf(buf, sizeof(buf), "%I64d", *(const int64_t *)elem); break;
		case MULTI_FLOAT32: n = quick_sprintf(buf, sizeof(buf), "%g", (double)*(const float *)elem); break;
		// Doubles are narrowed to float first, and %g keeps six significant digits, so 1234567.0
		// comes out as 1.23457e+06.
		case MULTI_FLOAT: n = quick_sprintf(buf, sizeof(buf), "%g", (double)(float)*(const double *)elem); break;
		case MULTI_STRING: break;
		default: devassertmsg(0, "This type of MultiVal is unsupported."); continue;
		}
		// Counts elements written rather than using i, because an unsupported kind skips its turn
		// and must not leave a comma behind.
		if (written++)
			put(out, ",", 1);
		// For the float kinds below, a finite number printed with %g holds no letter n, while nan
		// and inf do in either case; that is what the strchr test relies on.
		if (info.elementKind == MULTI_STRING) {
			// A text element is a pointer slot (in place: the value's own).
			const char *text = *(const char *const *)elem;
			putQuoted(out, text ? text : "");
		} else if ((info.elementKind == MULTI_FLOAT32 || info.elementKind == MULTI_FLOAT) &&
			(strchr(buf, 'n') || strchr(buf, 'N')))
			put(out, "null", 4); // nan and inf are not JSON
		else
			put(out, buf, (size_t)(n < 0 ? 0 : n));
	}
	if (isArray)
		put(out, "]", 1);
	return 1;
}

// ---- the object writer -----------------------------------------------------------

// Element: the type's JSON routine, else its struct text without the name
// (whether the output moved).
static int writeElement(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, uint32_t options,
	uint64_t include, uint64_t exclude)
{
	const TokenTypeInfo *info = &TYPE_INFO(tpi[column].type);
	if (info->writejsonfile)
		return info->writejsonfile(tpi, column, structptr, index, out, options, include, exclude);
	if (!info->writetext)
		return 0;
	// The text writer's success is judged by whether the output position moved, so it is noted
	// before the call.
	int64_t before = ParserOutputTell(out);
	info->writetext(out, tpi, column, structptr, index, 0, 0, 0, 0, include, exclude, NULL, NULL);
	return ParserOutputTell(out) != before;
}

static int writeColumnValue(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out,
	uint32_t options, uint64_t include, uint64_t exclude)
{
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	// Rotations and matrices are one value whatever their storage, and their routine writes the
	// brackets itself. Sent through the loop below, they would be written once per element.
	if (isSingle(tpi[column].type) || code == TOK_QUATPYR_X || code == TOK_MATPYR_X)
		return writeElement(tpi, column, structptr, index, out, options, include, exclude);
	int err = 1;
	int count = TokenStoreGetNumElems(tpi, column, structptr, &err);
	put(out, "[", 1);
	for (int i = 0; i < count; i++) {
		if (i)
			put(out, ",", 1);
		// An element that writes nothing must still fill its slot: [1,null,3] stays valid and
		// keeps later indexes, where [1,,3] would not parse.
		int64_t before = ParserOutputTell(out);
		if (!writeElement(tpi, column, structptr, i, out, options, include, exclude) && ParserOutputTell(out) == before)
			put(out, "null", 4); // keeps the array JSON
	}
	put(out, "]", 1);
	return 1;
}

// Names are written in lower case (ASCII letters only) with quotes and backslashes escaped: MaxHP
// becomes "maxhp":.
static void putMemberName(FileWrapper *out, const char *name)
{
	char buf[128];
	size_t n = 0;
	buf[n++] = '"';
	for (const char *c = name; *c; c++) {
		// Past this test n is at most 124. One character adds up to 2 bytes and the closing quote
		// and colon 2 more, which makes exactly 128. A longer name goes out in pieces.
		if (n + 3 >= sizeof(buf)) {
			put(out, buf, n);
			n = 0;
		}
		char ch = *c >= 'A' && *c <= 'Z' ? (char)(*c + 32) : *c;
		if (ch == '"' || ch == '\\')
			buf[n++] = '\\';
		buf[n++] = ch;
	}
	buf[n++] = '"';
	buf[n++] = ':';
	put(out, buf, n);
}

// The display-message column: a sub-table whose first data column is a
// reference named "Message" into the "Message" dictionary.
static int messageColumnOf(ParseTable *sub)
{
	// The first real column decides: if it is not the Message reference the answer is -1, even
	// when a later one would match.
	for (int i = 0; sub && !ParseTableRowIsTerminator(&sub[i]); i++) {
		uint32_t code = TOK_GET_TYPE(sub[i].type);
		if (code == TOK_IGNORE || code == TOK_START)
			continue;
		// The type is tested before subtable is compared as text, since it is a dictionary name
		// for references and something else for other types.
		if (code == TOK_REFERENCE_X && sub[i].name && !strcmp(sub[i].name, "Message") && sub[i].subtable &&
			!strcmp((const char *)sub[i].subtable, "Message"))
			return i;
		return -1;
	}
	return -1;
}

// 1 when it wrote the member (or decided there is nothing to write), 0 when
// the column is to be written the ordinary way.
static int writeDisplayMessage(ParseTable *tpi, int column, void *structptr, FileWrapper *out, uint32_t options)
{
	ParseTable *sub = (ParseTable *)tpi[column].subtable;
	if (TOK_GET_TYPE(tpi[column].type) != TOK_STRUCT_X)
		return 0;
	int msgColumn = messageColumnOf(sub);
	if (msgColumn < 0)
		return 0;
	// Arrays of messages raise the assert and are then written the ordinary way.
	if (!isSingle(tpi[column].type)) {
		devassertmsgf(0,
			"While trying to json write %s, came upon some DisplayMessages that were not optional or embedded "
			"structs... currently unsupported",
			ParserGetTableName(tpi));
		return 0;
	}
	int err = 1;
	void *msg = TokenStoreGetPointer(tpi, column, structptr, 0, &err);
	const char *key = msg ? TokenStoreGetRefString(sub, msgColumn, msg) : NULL;
	// Returns 1 with nothing written. ParserWriteJSONStruct sees the empty text and skips the
	// member along with its separator.
	if (!key && (options & PARSERJSON_OMIT_DEFAULTS))
		return 1;
	putMemberName(out, tpi[column].name);
	put(out, " ", 1);
	// The sub-struct collapses to one text, such as "desc": "@Message[key]". Without a key, and
	// with defaults kept, it is "@Message[]".
	char *text = NULL;
	estrStackCreate(&text, 128);
	estrConcatf(&text, "@Message[%s]", key ? key : "");
	putQuoted(out, text);
	estrDestroy(&text);
	return 1;
}

// Dictionary columns: each element's key and value as one member of the
// enclosing object, written into *entries. 0 when the column is not one.
static int writeDictionary(ParseTable *tpi, int column, void *structptr, char **entries, uint32_t options,
	uint64_t include, uint64_t exclude)
{
	ParseTable *row = &tpi[column];
	ParseTable *sub = (ParseTable *)row->subtable;
	const char *keyName = NULL, *valueName = NULL;
	// Applies to arrays of structs whose format string names both a key and a value column. If
	// either is missing here, or not found in the sub-table below, the column is written as an
	// ordinary array.
	if (TOK_GET_TYPE(row->type) != TOK_STRUCT_X || isSingle(row->type) || !sub || !TokenHasFormatString(row) ||
		!GetStringFromTPIFormatString(row, "DICTIONARY_KEY", &keyName) ||
		!GetStringFromTPIFormatString(row, "DICTIONARY_VALUE", &valueName))
		return 0;
	int keyColumn, valueColumn;
	if (!ParserFindColumn(sub, keyName, &keyColumn) || !ParserFindColumn(sub, valueName, &valueColumn))
		return 0;
	const char *separator = (options & PARSERJSON_COMPACT) ? "," : ",\n";
	int err = 1;
	int count = TokenStoreGetNumElems(tpi, column, structptr, &err);
	// The pairs become members of the enclosing object with no name of their own: with key Name
	// and value Count, the elements {A,3} and {B,5} give "A":3,"B":5 in compact form.
	FileWrapper *out = fileOpenEString(entries);
	for (int i = 0; i < count; i++) {
		void *elem = TokenStoreGetPointer(tpi, column, structptr, i, &err);
		if (!elem)
			continue;
		if (i)
			puts_(out, separator);
		// A JSON key is a string: a key of another type is quoted.
		char *key = NULL;
		estrStackCreate(&key, 64);
		// The key is written to its own string first, because its opening character tells whether
		// it still needs quotes: the number 7 becomes "7", while a text arrives quoted. The
		// wrapper is closed before the string is looked at.
		FileWrapper *keyOut = fileOpenEString(&key);
		writeColumnValue(sub, keyColumn, elem, 0, keyOut, options, include, exclude);
		x_fclose(keyOut);
		if (key[0] == '"')
			put(out, key, estrLength(&key));
		else
			putQuoted(out, key);
		estrDestroy(&key);
		put(out, ":", 1);
		// A value that writes nothing becomes null, so the key is not left without one.
		int64_t before = ParserOutputTell(out);
		writeColumnValue(sub, valueColumn, elem, 0, out, options, include, exclude);
		if (ParserOutputTell(out) == before)
			put(out, "null", 4);
	}
	x_fclose(out);
	return 1;
}

static inline int columnPassesMasks(uint64_t type, uint64_t include, uint64_t exclude)
{
	// include needs its bits all present, while exclude rejects on a single shared bit. For a type
	// with bit 2 but not bit 4, include 6 fails (2 & 6 is 2, not 6) and exclude 6 also drops it.
	if (include && (type & include) != include)
		return 0;
	return !(type & exclude);
}

// Returns 1 and writes at least "{}", even for a null table. column -1 writes the rows that pass
// the filters; another value limits the object to that row.
int ParserWriteJSONStruct(ParseTable *tpi, int column, void *structptr, FileWrapper *out, uint32_t options,
	uint64_t include, uint64_t exclude)
{
	put(out, "{", 1);
	const char *separator = (options & PARSERJSON_COMPACT) ? "," : ",\n";
	size_t separatorLength = (options & PARSERJSON_COMPACT) ? 1 : 2;
	// Stays 1 until a member is really written, so skipped columns leave no stray separator. The
	// branches below that may turn out empty build their text first for the same reason.
	int first = 1;
	for (int i = 0; tpi && !ParseTableRowIsTerminator(&tpi[i]); i++) {
		ParseTable *row = &tpi[i];
		if (column != -1 && i != column)
			continue;
		if (!row->name || !row->name[0] || ParseTableRowIsHeader(tpi, i))
			continue;
		uint64_t type = row->type;
		uint32_t code = TOK_GET_TYPE(type);
		if ((type & TOK_REDUNDANTNAME) || code == TOK_IGNORE || code == TOK_START || code == TOK_END ||
			code == TOK_COMMAND || (type & TOK_FLATEMBED) || !columnPassesMasks(type, include, exclude))
			continue;
		// Display messages come before the defaults test because they decide for themselves what
		// counts as empty. The member goes to a scratch string, so the separator is written only
		// when there is something to separate.
		if (row->subtable && code == TOK_STRUCT_X) {
			char *member = NULL;
			estrStackCreate(&member, 128);
			FileWrapper *memberOut = fileOpenEString(&member);
			int handled = writeDisplayMessage(tpi, i, structptr, memberOut, options);
			x_fclose(memberOut);
			if (handled) {
				if (estrLength(&member)) {
					if (!first)
						put(out, separator, separatorLength);
					first = 0;
					put(out, member, estrLength(&member));
				}
				estrDestroy(&member);
				continue;
			}
			estrDestroy(&member);
		}
		// A column counts as default when its struct text comes out empty. It is written once to a
		// scratch string just to find out, which makes this option do the work of a column twice.
		if (options & PARSERJSON_OMIT_DEFAULTS) {
			char *text = NULL;
			estrStackCreate(&text, 256);
			FileWrapper *textOut = fileOpenEString(&text);
			TokenWriteTextFile(textOut, tpi, i, structptr, 0, 0, include, exclude);
			x_fclose(textOut);
			int wrote = estrLength(&text) != 0;
			estrDestroy(&text);
			if (!wrote)
				continue;
		}
		// entries is filled only when the column really is a dictionary; otherwise it is thrown
		// away and the array is written below.
		if (code == TOK_STRUCT_X && !isSingle(type)) {
			char *entries = NULL;
			estrStackCreate(&entries, 256);
			if (writeDictionary(tpi, i, structptr, &entries, options, include, exclude)) {
				if (estrLength(&entries)) { // an empty dictionary adds no member and no separator
					if (!first)
						put(out, separator, separatorLength);
					first = 0;
					put(out, entries, estrLength(&entries));
				}
				estrDestroy(&entries);
				continue;
			}
			estrDestroy(&entries);
		}
		// From here on the member is certain to be written, so the separator may go out. A new
		// reason to skip a column belongs above this line.
		if (!first)
			put(out, separator, separatorLength);
		first = 0;
		putMemberName(out, row->name);
		// A value that writes nothing becomes null, so the name is not left hanging before the
		// next comma.
		int64_t before = ParserOutputTell(out);
		writeColumnValue(tpi, i, structptr, 0, out, options, include, exclude);
		if (ParserOutputTell(out) == before)
			put(out, "null", 4);
	}
	put(out, "}", 1);
	return 1;
}

int ParserWriteJSONFile(FileWrapper *out, ParseTable *tpi, void *structptr, uint32_t options, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	if (!out || !tpi || !structptr)
		return 0;
	ParseTableInfo *info = ParserGetTableInfoInternal(tpi);
	// The table's fixup callback runs before output starts and can stop it: an answer other than 1
	// is returned as the result with nothing written. Sub-structs go straight to
	// ParserWriteJSONStruct, so their callbacks are not called from here.
	if (info && info->pFixupCB) {
		int answer = info->pFixupCB(structptr, 3, NULL);
		if (answer != 1)
			return answer;
	}
	// The masks arrive as 32-bit halves and are joined to cover the 64-bit column type: high 1 and
	// low 2 give 0x100000002.
	uint64_t include = (uint64_t)includeHigh << 32 | includeLow;
	uint64_t exclude = (uint64_t)excludeHigh << 32 | excludeLow;
	return ParserWriteJSONStruct(tpi, -1, structptr, out, options, include, exclude);
}

int ParserWriteJSON(char **estr, ParseTable *tpi, void *structptr, uint32_t options, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	if (!estr)
		return 0;
	// Gives the wrapper a real string to write to, and leaves the caller with an empty text rather
	// than null if nothing is written.
	if (!*estr)
		estrCopy2(estr, "");
	FileWrapper *out = fileOpenEString(estr);
	int result = ParserWriteJSONFile(out, tpi, structptr, options, includeLow, includeHigh, excludeLow, excludeHigh);
	x_fclose(out);
	return result;
}

void ParserWriteJSONField(char **estr, ParseTable *tpi, int column, void *structptr, int index, uint32_t options)
{
	if (!estr || !tpi || !structptr)
		return;
	if (!*estr)
		estrCopy2(estr, "");
	FileWrapper *out = fileOpenEString(estr);
	// Index -1 on an array column writes the whole array; on a single column it means the one
	// value. No masks apply, and the value is written without its name.
	if (index == -1 && !isSingle(tpi[column].type))
		writeColumnValue(tpi, column, structptr, 0, out, options, 0, 0);
	else
		writeElement(tpi, column, structptr, index < 0 ? 0 : index, out, options, 0, 0);
	x_fclose(out);
}

// ---- the reader ------------------------------------------------------------------

static void setError(char **error, const char *fmt, const char *name)
{
	// Callers may pass no error string. fmt must hold exactly one %s, which takes the field name.
	if (error)
		estrPrintf(error, fmt, name);
}

// A string parsed as a signed 32-bit integer with base prefixes; false when
// no character was used.
static int parseIntText(const char *text, int32_t *out)
{
	if (!text)
		return 0;
	char *end;
	// Base 0 reads "0x10" as 16 and "010" as 8. Text after the digits is ignored, so "12abc" gives
	// 12.
	long v = strtol(text, &end, 0);
	if (end == text)
		return 0;
	*out = (int32_t)v;
	return 1;
}

static int readFloats(const JsonItem *item, float *dest, int count)
{
	// The length must match exactly, which also keeps the loop below inside dest.
	if (JSON_KIND(item) != JSON_ARRAY || jsonGetArraySize(item) != count)
		return 0;
	int i = 0;
	for (const JsonItem *e = item->child; e; e = e->next, i++) {
		// null reads as NaN, the counterpart of putFloat. Values land in dest as they are read, so
		// a bad one leaves the earlier ones changed; ParserReadJSONItem then destroys the struct.
		if (JSON_KIND(e) == JSON_NUMBER)
			dest[i] = (float)e->valueDouble;
		else if (JSON_KIND(e) == JSON_NULL)
			dest[i] = NAN;
		else
			return 0;
	}
	return 1;
}

static StructFunctionCall *readFunctionCall(const JsonItem *item, ParseTable *tpi)
{
	if (JSON_KIND(item) != JSON_OBJECT)
		return NULL;
	const JsonItem *name = jsonGetObjectItem(item, "name");
	const JsonItem *children = jsonGetObjectItem(item, "children");
	// Both members may be absent, and name may also be null. A wrong kind fails the node before
	// anything is allocated.
	if ((name && JSON_KIND(name) != JSON_STRING && JSON_KIND(name) != JSON_NULL) ||
		(children && JSON_KIND(children) != JSON_ARRAY))
		return NULL;
	StructFunctionCall *node =
		StructAllocFunctionCall(tpi, name && JSON_KIND(name) == JSON_STRING ? name->valueString : NULL);
	if (!node)
		return NULL;
	if (children) {
		// Created even for an empty list, so "children":[] does not turn into a missing list.
		eaCreate(&node->children);
		for (const JsonItem *c = children->child; c; c = c->next) {
			StructFunctionCall *child = readFunctionCall(c, tpi);
			// One bad child fails the node, and through the recursion the whole tree.
			if (!child) {
				StructFreeFunctionCall(node);
				return NULL;
			}
			eaPush(&node->children, child);
		}
	}
	return node;
}

// One item into one element; false with the message written.
static int readValue(const JsonItem *item, ParseTable *tpi, int column, void *structptr, int index, char **error)
{
	ParseTable *row = &tpi[column];
	const char *name = row->name;
	uint32_t code = TOK_GET_TYPE(row->type);
	int kind = JSON_KIND(item);
	int err = 1;
	// Single columns arrive with index -1 and use slot 0.
	int at = index < 0 ? 0 : index;
	if (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) {
		// An explicit null clears the sub-struct, unlike a member left out, which keeps what
		// StructCreate set.
		if (kind == JSON_NULL) {
			TokenStoreSetPointer(tpi, column, structptr, at, NULL, &err);
			return 1;
		}
		ParseTable *sub = (ParseTable *)row->subtable;
		// The object must hold exactly one member, itself an object, whose name picks the type.
		// Anything else ends in the generic message below.
		if (code == TOK_POLYMORPH_X && kind == JSON_OBJECT && sub && item->child && !item->child->next &&
			item->child->name && JSON_KIND(item->child) == JSON_OBJECT) {
			// { "Type": {...} }: the row of that name.
			int polyRow;
			if (ParserFindColumn(sub, item->child->name, &polyRow) && sub[polyRow].subtable) {
				void *elem = ParserReadJSONItem(item->child, (ParseTable *)sub[polyRow].subtable, error);
				if (elem) {
					TokenStoreSetPointer(tpi, column, structptr, at, elem, &err);
					return 1;
				}
				// A message left by the nested read says more than the generic one, so it is kept.
				if (error && estrLength(error))
					return 0;
			}
		} else if (kind == JSON_OBJECT && code == TOK_STRUCT_X) {
			void *elem = ParserReadJSONItem(item, sub, error);
			if (elem) {
				if (TokenStoreGetStorageType(row->type) == TOK_STORAGE_DIRECT_SINGLE) {
					// Embedded: the new struct's content moves into place.
					StructCopyVoid(sub, elem, (char *)structptr + row->storeoffset, 0, 0, 0);
					// The copy leaves the temporary struct to be destroyed here. In the other
					// branch the column takes the pointer itself, so it must not be freed.
					StructDestroy(sub, elem);
				} else
					TokenStoreSetPointer(tpi, column, structptr, at, elem, &err);
				return 1;
			}
			if (error && estrLength(error))
				return 0;
		}
		setError(error, "Could not convert struct value for field: %s", name);
		return 0;
	}
	// An enum name is replaced by its value as text and parsed like a written number: with Red
	// defined as 2, "Red" becomes "2". A name that is not found is parsed as it stands, so "2"
	// works too.
	const char *enumText = NULL;
	if (kind == JSON_STRING && item->valueString && row->subtable &&
		TokenInterpretField(tpi, column, 1) == PARAM_STATICDEFINELIST)
		enumText = StaticDefineLookup((const StaticDefine *)row->subtable, item->valueString);
	const char *stringValue = enumText ? enumText : item->valueString;
	switch (code) {
	case TOK_U8_X:
	case TOK_INT16_X: {
		int isU8 = code == TOK_U8_X;
		int64_t v;
		if (kind == JSON_NUMBER) {
			// A number no 64-bit integer holds fails with the field's
			// generic message.
			if (!jsonNumberAsInt64(item, &v))
				return 0;
			// Returns directly instead of going to bad, because the generic message there would
			// replace this one.
			if (isU8 ? (v < 0 || v > 255) : (v < -32768 || v > 32767)) {
				if (error)
					estrPrintf(error,
						isU8 ? "Could not convert value (%I64d) to U8 for field: %s"
							 : "Could not convert value (%I64d) to Int16 for field: %s",
						v, name);
				return 0;
			}
		} else if (kind == JSON_TRUE || kind == JSON_FALSE)
			v = kind == JSON_TRUE;
		else if (kind == JSON_STRING) {
			int32_t parsed;
			if (!parseIntText(stringValue, &parsed))
				break;
			v = isU8 ? (uint8_t)parsed : (int16_t)parsed;
		} else
			break;
		if (isU8)
			TokenStoreSetU8(tpi, column, structptr, at, (uint8_t)v, &err, NULL);
		else
			TokenStoreSetInt16(tpi, column, structptr, at, (int16_t)v, &err, NULL);
		return 1;
	}
	case TOK_INT_X:
	case TOK_INT64_X:
	case TOK_BIT:
	case TOK_BOOL_X:
	case TOK_BOOLFLAG_X: {
		int64_t v;
		if (kind == JSON_NUMBER) {
			// Outside input: a number the column cannot hold fails the member
			// instead of reaching the store's truncation check (INT takes the
			// unsigned 32-bit values as the store does).
			if (!jsonNumberAsInt64(item, &v))
				return 0;
			if (code == TOK_INT_X && (v < -2147483647ll - 1 || v > 4294967295ll))
				return 0;
			if (code != TOK_INT_X && code != TOK_INT64_X && (v < 0 || v > (code == TOK_BIT ? 0xFFFFFFFFll : 255)))
				return 0;
		} else if (kind == JSON_TRUE || kind == JSON_FALSE)
			v = kind == JSON_TRUE;
		else if (kind == JSON_STRING && code == TOK_INT64_X) {
			// 64-bit texts (the writer quotes INT64) keep every bit.
			if (!stringValue)
				break;
			char *end;
			long long parsed = strtoll(stringValue, &end, 0);
			if (end == stringValue)
				break;
			v = parsed;
		} else if (kind == JSON_STRING) {
			int32_t parsed;
			if (!parseIntText(stringValue, &parsed))
				break;
			v = parsed;
		} else if (kind == JSON_ARRAY && TOK_FORMAT_NUMBER(row->format) == TOK_FORMAT_FLAGS && code == TOK_INT_X) {
			// The writer's flag-name list.
			uint32_t bits = 0;
			const StaticDefine *names = enumList(tpi, column);
			for (const JsonItem *e = item->child; e; e = e->next) {
				// Each entry is a known name or a number as text, and the values are OR-ed
				// together: with A as 1, ["A","4"] gives 5. An entry that is neither fails the
				// whole member.
				int32_t one;
				const char *valueText =
					JSON_KIND(e) == JSON_STRING && names ? StaticDefineLookup(names, e->valueString) : NULL;
				if (JSON_KIND(e) != JSON_STRING || !parseIntText(valueText ? valueText : e->valueString, &one))
					goto bad;
				bits |= (uint32_t)one;
			}
			v = (int32_t)bits;
		} else
			break;
		// Bits need their own setter, and bool columns are stored as one byte. INT and INT64 go
		// through the setter that picks the width from the column.
		if (code == TOK_BIT)
			TokenStoreSetBit(tpi, column, structptr, (uint32_t)v);
		else if (code == TOK_BOOL_X || code == TOK_BOOLFLAG_X)
			TokenStoreSetU8(tpi, column, structptr, at, (uint8_t)v, &err, NULL);
		else
			TokenStoreSetIntAuto(tpi, column, structptr, at, v, &err, NULL);
		return 1;
	}
	case TOK_F32_X:
		if (kind != JSON_NUMBER)
			break;
		TokenStoreSetF32(tpi, column, structptr, at, (float)item->valueDouble, &err, NULL);
		return 1;
	case TOK_QUATPYR_X:
	case TOK_MATPYR_X:
		// The floats go straight into the struct, the same place the writer reads them from, and
		// their number comes from the same function.
		if (!readFloats(item, (float *)((char *)structptr + row->storeoffset), rotationFloatCount(tpi, column)))
			break;
		return 1;
	case TOK_STRING_X:
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X:
		// null leaves the text as it is instead of storing an empty one.
		if (kind == JSON_NULL)
			return 1;
		if (kind != JSON_STRING)
			break;
		TokenStoreSetString(tpi, column, structptr, at, item->valueString ? item->valueString : "", NULL, NULL, &err,
			NULL);
		return 1;
	}
bad:
	// Reached by the breaks above and by the goto from the flag list. Paths that return 0 without
	// a message rely on ParserReadJSONItem to add one.
	setError(error, "Could not convert struct value for field: %s", name);
	return 0;
}

static int readArray(const JsonItem *item, ParseTable *tpi, int column, void *structptr, char **error)
{
	ParseTable *row = &tpi[column];
	uint32_t code = TOK_GET_TYPE(row->type);
	// A rotation takes the whole JSON array as one value, so it must be handled before the
	// fixed-array refusal below.
	if (code == TOK_QUATPYR_X || code == TOK_MATPYR_X)
		return readValue(item, tpi, column, structptr, -1, error);
	if (TokenStoreGetStorageType(row->type) == TOK_STORAGE_DIRECT_FIXEDARRAY ||
		TokenStoreGetStorageType(row->type) == TOK_STORAGE_INDIRECT_FIXEDARRAY) {
		setError(error, "Cannot pass fixed array fields as parameters: %s", row->name);
		return 0;
	}
	if (JSON_KIND(item) != JSON_ARRAY) {
		setError(error, "Expecting array: %s", row->name);
		return 0;
	}
	int index = 0;
	int err = 1;
	// index follows the JSON items, so each one is stored at its own position.
	for (const JsonItem *e = item->child; e; e = e->next, index++) {
		if (code == TOK_FUNCTIONCALL_X) {
			StructFunctionCall *node = readFunctionCall(e, tpi);
			if (!node) {
				setError(error, "Could not convert struct value for field: %s", row->name);
				return 0;
			}
			// Call nodes are pushed onto the list, not set by index, and the list owns them from
			// then on.
			StructFunctionCall ***list = (StructFunctionCall ***)TokenStoreGetEArrayAddress(tpi, column, structptr);
			eaPush(list, node);
			continue;
		}
		if (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) {
			// null is refused here, although a single sub-struct column accepts it.
			if (JSON_KIND(e) != JSON_OBJECT) {
				setError(error, "Cannot convert struct parameter in array: %s", row->name);
				return 0;
			}
			// Polymorphic elements go through readValue, which finds the type from the wrapping
			// key.
			if (code == TOK_POLYMORPH_X) {
				if (!readValue(e, tpi, column, structptr, index, error))
					return 0;
				continue;
			}
			void *elem = ParserReadJSONItem(e, (ParseTable *)row->subtable, error);
			if (!elem)
				return 0;
			// The array takes over the new struct, so it is not destroyed here.
			TokenStoreSetPointer(tpi, column, structptr, index, elem, &err);
			continue;
		}
		if (!readValue(e, tpi, column, structptr, index, error))
			return 0;
	}
	return 1;
}

void *ParserReadJSONItem(const JsonItem *item, ParseTable *tpi, char **errorEString)
{
	if (!tpi)
		return NULL;
	// The struct is created before the input is checked, so members missing from the JSON keep
	// their created values, and failures share one cleanup at the end.
	void *structptr = StructCreate(tpi);
	if (!structptr)
		return NULL;
	int ok = 1;
	if (!item || JSON_KIND(item) != JSON_OBJECT) {
		if (errorEString)
			estrPrintf(errorEString, "not a struct");
		ok = 0;
	}
	for (const JsonItem *member = ok ? item->child : NULL; member; member = member->next) {
		if (!member->name) {
			if (errorEString)
				estrPrintf(errorEString, "Invalid or incomplete struct member.");
			ok = 0;
			break;
		}
		int column;
		// Names that do not match are tried again with '-' turned into '_', so "max-count" finds
		// max_count. A member that still matches nothing is skipped without an error.
		if (!ParserFindColumn(tpi, member->name, &column)) {
			char *underscored = NULL;
			estrStackCreate(&underscored, 128);
			estrCopy2(&underscored, member->name);
			for (char *c = underscored; *c; c++)
				if (*c == '-')
					*c = '_';
			int found = ParserFindColumn(tpi, underscored, &column);
			estrDestroy(&underscored);
			if (!found)
				continue;
		}
		uint32_t code = TOK_GET_TYPE(tpi[column].type);
		if (ParseTableRowIsHeader(tpi, column) || code == TOK_IGNORE || code == TOK_START || code == TOK_END ||
			code == TOK_COMMAND)
			continue;
		// An empty error string is how the code below and readValue tell that nothing was
		// reported, so text left from before must be cleared first.
		if (errorEString && *errorEString)
			estrClear(errorEString);
		int good;
		// Function calls take the array route even in a single column, since readArray is where
		// they are read.
		if (isSingle(tpi[column].type) && code != TOK_FUNCTIONCALL_X)
			good = readValue(member, tpi, column, structptr, -1, errorEString);
		else if (JSON_KIND(member) != JSON_ARRAY) {
			setError(errorEString, "Expected an array for field: %s", tpi[column].name);
			good = 0;
		} else
			good = readArray(member, tpi, column, structptr, errorEString);
		if (!good) {
			// Makes sure a failure carries a message even when the reader returned without one, as
			// for a number out of an INT column's range.
			if (errorEString && !estrLength(errorEString))
				estrPrintf(errorEString, "Could not convert value for field: %s", tpi[column].name);
			ok = 0;
			break;
		}
	}
	// The first failed member ends the read. The half-filled struct is destroyed, so the caller
	// gets a complete struct or null.
	if (!ok) {
		StructDestroy(tpi, structptr);
		return NULL;
	}
	return structptr;
}

void *ParserReadJSON(const char *text, ParseTable *tpi, char **errorEString)
{
	JsonItem *root = text ? jsonParse(text) : NULL;
	if (!root) {
		if (errorEString)
			estrPrintf(errorEString, "Invalid JSON");
		return NULL;
	}
	// The caller owns the returned struct. The parsed tree is deleted whether or not the read
	// worked.
	void *structptr = ParserReadJSONItem(root, tpi, errorEString);
	jsonDelete(root);
	return structptr;
}

int ParserReadJSONArray(const char *text, ParseTable *tpi, void ***outArray, char **errorEString)
{
	JsonItem *root = text ? jsonParse(text) : NULL;
	if (!root) {
		if (errorEString)
			estrPrintf(errorEString, "Invalid JSON");
		return 0;
	}
	int ok = 1;
	if (JSON_KIND(root) != JSON_ARRAY) {
		if (errorEString)
			estrPrintf(errorEString, "Not an array");
		ok = 0;
	}
	// An empty JSON array succeeds and leaves outArray untouched. Otherwise the structs are pushed
	// in order until one fails.
	for (const JsonItem *e = ok ? root->child : NULL; e; e = e->next) {
		void *elem = ParserReadJSONItem(e, tpi, errorEString);
		if (!elem) {
			ok = 0;
			break;
		}
		eaPush(outArray, elem);
	}
	jsonDelete(root);
	// All or nothing: one bad element destroys the array and its structs, including those that
	// were in it before the call, so callers should pass an empty one.
	if (!ok && outArray)
		eaDestroyStruct(outArray, tpi);
	return ok;
}
