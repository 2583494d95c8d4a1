// Binary struct files: the file frame, the struct records, the file-list and
// dependency sections, the dependency cache and the up-to-date test.
#include "textparserbinary.h"

#include <stdarg.h>
#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "utils.h"
#include "filewrapper.h"
#include "hogg.h"
#include "memtrack.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"
#include "serialize.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparsercallbacks.h"
#include "textparserdispatch.h"
#include "textparserfield.h"
#include "textparserformat.h"
#include "textparserkeycompare.h"
#include "textparserstate.h"
#include "timing.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

// Reads and writes parse-table structs as binary files and decides whether an existing file still
// matches its sources. After the header come the main file list, the list of files with errors,
// the dependency list and one struct record; the lists carry a byte size and the record starts
// with one, and reading accepts a part only when its bytes add up. Columns carry no names in a
// record, so writer and reader must walk the same table with the same masks. Column results are
// merged with combine, where 1 is success. ParserIsPersistNewer compares the stored lists with the
// current stamps and dependency values, then rewinds to the end of the header so that
// ParserReadBinaryFile can read the same buffer.
int BinsMustExist;
// In this file the switch only makes ParserIsPersistNewer tolerate a changed HasErrorsDepValue
// entry; dates and the other dependencies still count.
AUTO_CMD_INT(BinsMustExist, BinsMustExist);

// The largest EArray count a column takes without "MAX_ARRAY_SIZE".
#define MAX_EARRAY_COUNT 2000000

namespace {

void verbosef(const char *format, ...)
{
	// Without verbose mode nothing is formatted, though the callers' arguments are still
	// evaluated.
	if (!getVerboseLevel())
		return;
	va_list args;
	va_start(args, format);
	vprintf_timed(format, args);
	va_end(args);
}

// The cast comes before the shift, because shifting a 32-bit value by 32 is undefined. Low 0x1 and
// high 0x2 give 0x200000001.
uint64_t joinMask(uint32_t low, uint32_t high) { return ((uint64_t)high << 32) | low; }

bool masksReject(uint64_t type, uint64_t include, uint64_t exclude)
{
	// The two masks work differently: a column needs every include bit but is dropped by a single
	// exclude bit. With include 0x3 a type holding only 0x1 is rejected; include 0 accepts
	// whatever exclude lets through.
	return (include && (type & include) != include) || (type & exclude);
}

// Rows the record leaves out: aliases, unowned fields, NO_WRITE and the
// masks' rejects (exclude already carries NO_WRITE).
bool rowLeftOut(ParseTable *tpi, int column, uint64_t include, uint64_t exclude)
{
	if (ParseTableRowIsHeader(tpi, column))
		return true;
	// Both the writer and the reader ask this function. If they disagreed on one row, every column
	// after it would be read from the wrong bytes, since nothing in the record names its columns.
	uint64_t type = tpi[column].type;
	return (type & (TOK_REDUNDANTNAME | TOK_UNOWNED)) || masksReject(type, include, exclude);
}

int combine(int r, int e)
{
	// The worse result wins and successes are flattened to 1: combine(1, 0) is 0, combine(0, -1)
	// is -1 and combine(3, 2) is 1. Once a result has dropped to 0 or below, no later success
	// raises it again.
	int m = r < e ? r : e;
	return m <= 0 ? m : 1;
}

int bytesLeft(SimpleBuf *buf) { return SimpleBufGetSize(buf) - SimpleBufTell(buf); }

// Struct records nested this deep are a damaged file, not data.
constexpr int kMaxRecordDepth = 512;
// Per thread, so that loads running in parallel do not add to each other's depth.
// ParserReadBinaryTableEx raises it after its entry checks and must lower it on each way out, or
// later records on this thread would be refused too early.
thread_local int tRecordDepth;

} // namespace

// ---- the layout file ------------------------------------------------------------------------

namespace {

// The indent is shared by all layout files and has no lock, so layout traces of two threads would
// mix. Each indent needs its unindent before the section or struct is left.
char sTraceIndent[256];
int sTraceIndentLength;

void traceLine(FileWrapper *file, int position, const char *format, va_list args)
{
	// A null file turns tracing off, which lets the writers call the trace functions without
	// testing for a layout.
	if (!file || !format)
		return;
	char *text = NULL;
	estrConcatfv(&text, format, args);
	uint32_t n = estrLength(&text);
	x_fprintf(file, "<%6x>:%s%s", position, sTraceIndent, text ? text : "");
	// The test for n comes first because an empty text has no last character, and text may still
	// be NULL then. Each trace call thus ends its line exactly once, whether or not the format
	// brought its own line end.
	if (!n || text[n - 1] != '\n')
		x_fwrite("\n", 1, 1, file);
	estrDestroy(&text);
}

} // namespace

void ParserBinTraceIndent(void)
{
	// The strict comparison keeps one byte for the terminator. The last step that fits goes from
	// 250 to 255 characters, with the terminator at index 255; further indents change nothing.
	if (sTraceIndentLength + 5 < (int)sizeof(sTraceIndent)) {
		memcpy(sTraceIndent + sTraceIndentLength, "     ", 5);
		sTraceIndentLength += 5;
		sTraceIndent[sTraceIndentLength] = 0;
	}
}

void ParserBinTraceUnindent(void)
{
	// The cut is limited to what is there, so an unindent at the left margin does nothing instead
	// of making the length negative.
	int cut = sTraceIndentLength < 5 ? sTraceIndentLength : 5;
	// The extra 1 moves the terminator along with the remaining blanks.
	memmove(sTraceIndent, sTraceIndent + cut, (size_t)(sTraceIndentLength - cut + 1));
	sTraceIndentLength -= cut;
}

void ParserBinTracef(FileWrapper *file, int position, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	traceLine(file, position, format, args);
	va_end(args);
}

void ParserBinTraceBufferf(FileWrapper *file, SimpleBuf *buf, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	traceLine(file, SimpleBufTell(buf), format, args);
	va_end(args);
}

// ---- dependency lists -------------------------------------------------------------------

static uint32_t computeDependencyValue(uint32_t type, const char *name)
{
	// A table or file that cannot be found yields 0, as does any type without a case here.
	// DEPTYPE_VALUE is such a type: its value can only come from an entry already in the cache.
	switch (type) {
	case DEPTYPE_TABLECRC: {
		ParseTable *table = ParserFindTableByName(name);
		return table ? ParseTableCRC(table, NULL, 0) : 0;
	}
	case DEPTYPE_EXPRFUNCCRC:
		return exprFuncGetCRCByName(name);
	case DEPTYPE_FILEDATE: {
		// The time is converted to seconds since 2000, so these values are not comparable with the
		// dates in a file list, which hold the plain last-change time or a checksum.
		int64_t t = fileLastChanged(name, 0);
		return t > 0 ? timeGetSecondsSince2000FromTimeT(t) : 0;
	}
	default:
		return 0;
	}
}

uint32_t ParserGetDependencyValue(uint32_t type, const char *name)
{
	DependencyList *cache = ParserDependencyCache();
	// The cache answers before anything is computed, so a file date or table CRC that changes
	// after the first question is not noticed while its entry exists. A computed 0 is cached too,
	// which means a missing file is not looked up again.
	DependencyEntry *e = DependencyListFindEntry(cache, type, name);
	if (e)
		return e->value;
	uint32_t value = computeDependencyValue(type, name);
	DependencyListAdd(cache, type, name, value);
	return value;
}

static void addDependency(TextParserState *state, uint32_t type, const char *name)
{
	// The value is fetched even without a state, so the call still fills the cache; only the entry
	// in the state's own list is left out.
	uint32_t value = ParserGetDependencyValue(type, name);
	if (state)
		DependencyListAdd(&state->depList, type, name, value);
}

void ParserAddTableDependency(TextParserState *state, const char *tableName)
{
	addDependency(state, DEPTYPE_TABLECRC, tableName);
}

void ParserAddTableDependencyByTable(TextParserState *state, ParseTable *table)
{
	// A table without a registered name adds nothing, because a dependency is stored and looked up
	// again by name.
	const char *name = ParserGetTableName(table);
	if (name)
		addDependency(state, DEPTYPE_TABLECRC, name);
}

void ParserAddExprFuncDependency(TextParserState *state, const char *funcName)
{
	addDependency(state, DEPTYPE_EXPRFUNCCRC, funcName);
}

void ParserAddValueDependency(TextParserState *state, const char *name) { addDependency(state, DEPTYPE_VALUE, name); }

// ---- sections ---------------------------------------------------------------------------

int FileListWrite(FileList *list, SimpleBuf *buf, FileWrapper *layout, const char *label)
{
	ParserBinTraceBufferf(layout, buf, "Start of file list %s", label);
	ParserBinTraceIndent();
	int position;
	// The header goes out with size 0 because the body's length is known only after the entries
	// are written; position remembers where to patch it.
	int ok = SerializeWriteHeader(buf, "Files1", 0, &position) > 0;
	int n = FileListGetCount(list);
	SimpleBufWriteU32((uint32_t)n, buf);
	// The size covers the body only: 4 bytes for the count, then for each entry its path string
	// and a 4-byte date. FileListRead subtracts the same amounts and must arrive at exactly 0.
	int size = 4;
	for (int i = 0; i < n; i++) {
		FileEntry *e = (*list)[i];
		ParserBinTraceBufferf(layout, buf, "File list file: %s", e->path);
		size += WritePascalString(buf, e->path);
		ParserBinTraceBufferf(layout, buf, "File list date: %u", (uint32_t)e->date);
		size += SimpleBufWriteU32((uint32_t)e->date, buf);
	}
	ParserBinTraceBufferf(layout, buf, "Before patch headder");
	SerializePatchHeader(buf, size, position);
	// The patch leaves the buffer position inside the header. Without the seek to the end the next
	// section would overwrite this one.
	SimpleBufSeek(buf, 0, 2);
	ParserBinTraceUnindent();
	ParserBinTraceBufferf(layout, buf, "End of file list");
	return ok;
}

int DependencyListWrite(DependencyList *list, SimpleBuf *buf, FileWrapper *layout)
{
	ParserBinTraceBufferf(layout, buf, "Beginning of Dependency List");
	ParserBinTraceIndent();
	int position;
	int ok = SerializeWriteHeader(buf, "Depen1", 0, &position) > 0;
	// A null list is written as a section with count 0, not left out, since the reader expects all
	// sections in a fixed order.
	int n = list ? eaSize(list) : 0;
	SimpleBufWriteU32((uint32_t)n, buf);
	int size = 4;
	for (int i = 0; i < n; i++) {
		DependencyEntry *e = (*list)[i];
		ParserBinTraceBufferf(layout, buf, "Dependency file %d(%s)", i, e->name);
		// The order type, name, value is the one DependencyListRead relies on; the entries have no
		// tags of their own.
		size += SimpleBufWriteU32(e->type, buf);
		size += WritePascalString(buf, e->name);
		size += SimpleBufWriteU32(e->value, buf);
	}
	ParserBinTraceBufferf(layout, buf, "Before patch header");
	SerializePatchHeader(buf, size, position);
	SimpleBufSeek(buf, 0, 2);
	ParserBinTraceUnindent();
	ParserBinTraceBufferf(layout, buf, "End of Dependency List");
	return ok;
}

namespace {

// Skips a section: its name, padding, size and body.
int skipSection(SimpleBuf *buf)
{
	uint16_t len;
	if (SimpleBufReadU16(&len, buf) != 2)
		return 0;
	// The padding brings the 2-byte length, the name and the filler to a multiple of 4. A name of
	// 6 needs none (2 + 6 = 8), a name of 5 needs one byte (2 + 5 + 1 = 8). The name itself is not
	// compared when a section is skipped.
	if (SimpleBufRead(NULL, len + ((2 - len) & 3), buf) != len + ((2 - len) & 3))
		return 0;
	uint32_t size;
	// The size is compared as a 64-bit value, so one above 0x7FFFFFFF is refused here and cannot
	// turn negative in the cast below.
	if (SimpleBufReadU32(&size, buf) != 4 || (int64_t)size > bytesLeft(buf))
		return 0;
	SimpleBufRead(NULL, (int)size, buf);
	return 1;
}

// The section header of name; the body's size in *size. 0 on another name,
// a size that is not positive or runs past the end.
int readSectionHeader(SimpleBuf *buf, const char *name, int *size)
{
	char found[21];
	if (!SerializeReadHeader(buf, found, sizeof(found), size))
		return 0;
	return strcmp(found, name) == 0 && *size > 0 && *size <= bytesLeft(buf);
}

} // namespace

int FileListRead(FileList *list, SimpleBuf *buf)
{
	// Without a list the section is still consumed, so that the buffer stands at the next section.
	if (!list)
		return skipSection(buf);
	int size;
	if (!readSectionHeader(buf, "Files1", &size))
		return 0;
	uint32_t count;
	if (SimpleBufReadU32(&count, buf) != 4)
		return 0;
	size -= 4;
	for (uint32_t i = 0; i < count; i++) {
		char path[260];
		int n = ReadPascalString(buf, path, sizeof(path));
		size -= n;
		// A string that leaves no bytes is an error, because the 4-byte date must still follow.
		// For one entry whose path takes 12 bytes, size runs 20, 16, 4, 0.
		if (!n || size <= 0)
			return 0;
		uint32_t value;
		if (SimpleBufReadU32(&value, buf) != 4)
			return 0;
		size -= 4;
		if (size < 0)
			return 0;
		// One path with the wrong case fails the whole list, and with it the read of the file.
		// This is checked only while the case verification is switched on.
		if (AssertVerifyCCaseStringCache && !StringIsCCase(path)) {
			verbosef("%s in bin file has wrong case\n", path);
			return 0;
		}
		FileEntry *e = (FileEntry *)memTrackCalloc(1, sizeof(FileEntry), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		// The name is interned because path is a local buffer. Entries pushed before a later
		// failure stay in the list, so the caller has to clear or destroy it even when the answer
		// is 0.
		e->path = allocAddFilename(path);
		e->date = (int)value;
		eaPush(list, e);
	}
	// Bytes left over mean that count and section size disagree, which counts as damage just as a
	// short section does.
	return size == 0;
}

int DependencyListRead(DependencyList *list, SimpleBuf *buf)
{
	if (!list)
		return skipSection(buf);
	int size;
	if (!readSectionHeader(buf, "Depen1", &size))
		return 0;
	uint32_t count;
	if (SimpleBufReadU32(&count, buf) != 4)
		return 0;
	size -= 4;
	for (uint32_t i = 0; i < count; i++) {
		uint32_t type, value;
		if (SimpleBufReadU32(&type, buf) != 4)
			return 0;
		size -= 4;
		char name[260];
		int n = ReadPascalString(buf, name, sizeof(name));
		size -= n;
		// The value field must still follow the name, so a name that uses up the section is
		// refused.
		if (!n || size <= 0)
			return 0;
		if (SimpleBufReadU32(&value, buf) != 4)
			return 0;
		size -= 4;
		if (size < 0)
			return 0;
		DependencyEntry *e =
			(DependencyEntry *)memTrackCalloc(1, sizeof(DependencyEntry), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		e->type = type;
		e->name = allocAddString(name);
		e->value = value;
		eaPush(list, e);
	}
	return size == 0;
}

// ---- EArray columns and column dispatch ---------------------------------------------------

namespace {

int earrayLimit(ParseTable *tpi, int column)
{
	int limit = MAX_EARRAY_COUNT;
	int max;
	// The format string can only raise the limit: a MAX_ARRAY_SIZE of 100 leaves it at 2000000,
	// one of 3000000 lifts it. Writer and reader both use this function, so they agree on what is
	// allowed.
	if (TokenHasFormatString(&tpi[column]) && GetIntFromTPIFormatString(&tpi[column], "MAX_ARRAY_SIZE", &max) &&
		max > limit)
		limit = max;
	return limit;
}

// The smallest size of one element in a record: a damaged count that
// promises more elements than the bytes left is refused before anything is
// allocated.
int minElementBytes(ParseTable *tpi, int column)
{
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X:
	case TOK_BOOL_X:
	case TOK_BOOLFLAG_X:
		return 1;
	case TOK_INT64_X:
		return 8;
	default:
		return 4;
	}
}

} // namespace

int ParserWriteBinaryEArray(SimpleBuf *buf, FileWrapper *layout, FileList *fileList, ParseTable *tpi, int column,
	void *structptr, int *bytes, uint64_t include, uint64_t exclude)
{
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	// A function-call column goes to its slot as a whole, with index 0 and no count written here.
	// ParserReadBinaryEArray makes the same exception; the two must stay in step.
	if (code == TOK_FUNCTIONCALL_X)
		return nonarray_writebin(buf, layout, fileList, tpi, column, structptr, 0, bytes, include, exclude);
	int count = TokenFieldNumElems(tpi, column, structptr);
	int limit = earrayLimit(tpi, column);
	if (count > limit)
		superassertf("count <= limit",
			"While writing %s column %d, tried to write earray with size %d, greater than allowed max of %d", 1,
			__FILE__, __LINE__, ParserGetTableName(tpi), column, count, limit);
	int r = SimpleBufWriteU32((uint32_t)count, buf) == 4 ? 1 : 0;
	*bytes += 4;
	if (!count)
		return r;
	// Integer arrays are written in one block from the array's own storage, which gives the same
	// layout as count values in a row. The empty case has returned above, so the array pointer is
	// used only when there are elements.
	if (code == TOK_INT_X || code == TOK_INT64_X) {
		int width = code == TOK_INT_X ? 4 : 8;
		const void *values = *(void *const *)((const char *)structptr + tpi[column].storeoffset);
		int n = width == 4 ? SimpleBufWriteU32Array((const uint32_t *)values, count, buf)
						   : SimpleBufWriteU64Array((const uint64_t *)values, count, buf);
		*bytes += count * width;
		return combine(r, n == count * width ? 1 : 0);
	}
	// A result of 0 or -1 does not stop this loop; all elements the count promised are attempted
	// and the worst result is returned.
	for (int i = 0; i < count; i++)
		r = combine(r, nonarray_writebin(buf, layout, fileList, tpi, column, structptr, i, bytes, include, exclude));
	return r;
}

int ParserReadBinaryEArray(SimpleBuf *buf, FileList *fileList, ParseTable *tpi, int column, void *structptr,
	int *bytes, uint64_t include, uint64_t exclude)
{
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	if (code == TOK_FUNCTIONCALL_X)
		return nonarray_readbin(buf, fileList, tpi, column, structptr, 0, bytes, include, exclude);
	uint32_t ucount;
	int got = SimpleBufReadU32Inline(&ucount, buf);
	*bytes += got;
	if (got != 4)
		return -1;
	int limit = earrayLimit(tpi, column);
	// The comparison is unsigned, so a count such as 0xFFFFFFFF is seen as too large and not as
	// -1.
	if (ucount > (uint32_t)limit) {
		// A damaged or hostile bin: fail the read and let the loader use the text files.
		printf_timed("While reading file %s, struct %s column %d, tried to read earray with size %d, greater than "
					 "allowed max of %d\n",
			SimpleBufGetPath(buf), ParserGetTableName(tpi), column, (int)ucount, limit);
		return -1;
	}
	int count = (int)ucount;
	// With 3999 bytes left, an array of 1000 INT elements is refused, because it needs at least
	// 4000. The product is taken in 64 bits because a raised limit could overflow an int.
	if ((int64_t)count * minElementBytes(tpi, column) > bytesLeft(buf))
		return -1;
	int key;
	// The array is made indexed before it has elements. This stands above the return for empty
	// arrays, so an empty keyed array is made indexed too, except in an ALWAYS_ALLOC column.
	if (code == TOK_STRUCT_X && ParserColumnGetIndexedKeyColumn(tpi, column, &key) &&
		!((tpi[column].type & TOK_ALWAYS_ALLOC) && !count))
		TokenStoreEArrayMakeIndexed(tpi, column, structptr);
	if (!count)
		return 1;
	// The array gets its full size first; the block read below writes straight into that storage,
	// and the slots fill elements that already have their index.
	TokenStoreSetEArraySize(tpi, column, structptr, count);
	if (code == TOK_INT_X || code == TOK_INT64_X) {
		int width = code == TOK_INT_X ? 4 : 8;
		void *values = *(void **)((char *)structptr + tpi[column].storeoffset);
		int n = width == 4 ? SimpleBufReadU32Array((uint32_t *)values, count, buf)
						   : SimpleBufReadU64Array((uint64_t *)values, count, buf);
		*bytes += n;
		return n == count * width ? 1 : -1;
	}
	int r = 1;
	// Only a negative result ends the loop. A 0 lets the remaining elements be read and then makes
	// the column's result 0.
	for (int i = 0; i < count && r >= 0; i++)
		r = combine(r, nonarray_readbin(buf, fileList, tpi, column, structptr, i, bytes, include, exclude));
	return r;
}

int ParserWriteBinaryColumn(SimpleBuf *buf, FileWrapper *layout, FileList *fileList, ParseTable *tpi, int column,
	void *structptr, int *bytes, uint64_t include, uint64_t exclude)
{
	// EArrays take the path with the count limits above; single fields and fixed arrays go through
	// the general dispatch. ParserReadBinaryColumn splits in the same way.
	if (TokenIsEArrayField(tpi[column].type))
		return ParserWriteBinaryEArray(buf, layout, fileList, tpi, column, structptr, bytes, include, exclude);
	return field_writebin(buf, layout, fileList, tpi, column, structptr, 0, bytes, include, exclude);
}

int ParserReadBinaryColumn(SimpleBuf *buf, FileList *fileList, ParseTable *tpi, int column, void *structptr,
	int *bytes, uint64_t include, uint64_t exclude)
{
	if (TokenIsEArrayField(tpi[column].type))
		return ParserReadBinaryEArray(buf, fileList, tpi, column, structptr, bytes, include, exclude);
	return field_readbin(buf, fileList, tpi, column, structptr, 0, bytes, include, exclude);
}

// ---- struct records ---------------------------------------------------------------------

namespace {

// The names of a struct's trace lines: its key text and its source file.
void recordNames(ParseTable *table, void *structptr, char **key, const char **file)
{
	// A table without a key column leaves the key NULL, which the trace prints as an empty text.
	// The key string belongs to the caller, who destroys it.
	if (ParserGetTableKeyColumn(table) >= 0)
		ParserGetKeyString(table, structptr, key, false, false);
	*file = ParserGetFilename(table, structptr);
}

} // namespace

int ParserWriteBinaryStruct(SimpleBuf *buf, FileWrapper *layout, FileList *fileList, ParseTable *table,
	void *structptr, int *sizeOut, uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow,
	uint32_t excludeHigh)
{
	if (!structptr)
		return 0;
	*sizeOut = 0;
	uint64_t include = joinMask(includeLow, includeHigh);
	uint64_t exclude = joinMask(excludeLow, excludeHigh) | TOK_NO_WRITE;
	char *key = NULL;
	const char *source = NULL;
	if (layout) {
		recordNames(table, structptr, &key, &source);
		ParserBinTraceBufferf(layout, buf, "Beginning of struct %s (file %s) of type %s", key ? key : "",
			source ? source : "", ParserGetTableName(table));
		ParserBinTraceIndent();
	}
	int result = 1;
	if (ParseTableFixupFunc fixup = ParserGetTableFixupFunc(table)) {
		// The fixup runs before any column is written, so the record holds the struct as the fixup
		// left it. An answer of 0 or below makes the function fail in the end, but the columns are
		// still written unless a result of -1 stops them.
		int answer = fixup(structptr, FIXUPTYPE_PRE_BIN_WRITE, NULL);
		result = answer >= 1 ? 1 : answer;
	}
	int start = SimpleBufTell(buf);
	// Four bytes are left free for the record size, which is known only after the last column.
	SimpleBufSeek(buf, 4, 1);
	*sizeOut += 4;
	int columnBytes = 0;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		if (rowLeftOut(table, i, include, exclude))
			continue;
		int64_t layoutAt = 0;
		int before = SimpleBufTell(buf);
		if (layout) {
			// The layout position is kept because the field's line is written before it is known
			// whether the column produces any bytes. If it produces none, the seek below goes back
			// and the next line overwrites it.
			layoutAt = x_ftell(layout);
			ParserBinTraceBufferf(layout, buf, "Field %s", table[i].name ? table[i].name : "");
		}
		int r = ParserWriteBinaryColumn(buf, layout, fileList, table, i, structptr, &columnBytes, include, exclude);
		result = combine(result, r);
		if (layout && SimpleBufTell(buf) == before)
			x_fseek(layout, layoutAt, 0);
		if (result == -1)
			break;
	}
	int end = SimpleBufTell(buf);
	SimpleBufSeek(buf, start, 0);
	// The stored size leaves out its own 4 bytes. Columns of 12 bytes store 12 and report 16 in
	// sizeOut.
	SimpleBufWriteU32((uint32_t)columnBytes, buf);
	// The position returns to the end of the record, where the next column of an enclosing struct
	// continues.
	SimpleBufSeek(buf, end, 0);
	*sizeOut += columnBytes;
	if (layout) {
		ParserBinTraceUnindent();
		ParserBinTraceBufferf(layout, buf, "End of struct %s (file %s) of type %s", key ? key : "",
			source ? source : "", ParserGetTableName(table));
	}
	estrDestroy(&key);
	return result == 1;
}

namespace {

// The columns a record of the table holds without masks (the common read),
// with their form and slot, built once per table.
struct BinReadColumn {
	int column;
	int form; // 0 one element through the slot, 1 fixed array, 2 EArray
	readbin_f readbin;
};
struct BinReadPlan {
	// The array is declared with one element and allocated for the whole table; only the first
	// count entries are valid.
	int count;
	BinReadColumn columns[1];
};

void *buildBinReadPlan(ParseTable *table)
{
	int n = 0;
	while (!ParseTableRowIsTerminator(&table[n]))
		n++;
	BinReadPlan *plan = (BinReadPlan *)memTrackCalloc(1, sizeof(BinReadPlan) + sizeof(BinReadColumn) * (size_t)n,
		MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	for (int i = 0; i < n; i++) {
		// The masks are fixed at none and NO_WRITE, since a plan is kept per table. A read with
		// other masks must not use it.
		if (rowLeftOut(table, i, 0, TOK_NO_WRITE))
			continue;
		BinReadColumn &c = plan->columns[plan->count++];
		c.column = i;
		c.form = TokenIsEArrayField(table[i].type) ? 2 : TokenIsFixedArrayField(table[i].type) ? 1 : 0;
		c.readbin = TYPE_INFO(table[i].type).readbin;
	}
	return plan;
}

const BinReadPlan *binReadPlan(ParseTable *table)
{
	// The info is taken directly from the first row when the table carries it, and looked up
	// otherwise. Without an info there is no place to keep a plan, and the NULL sends the reader
	// to the plain loop over the rows.
	ParseTableInfo *info = (table[0].type & TOK_PARSETABLE_INFO) && table[0].subtable
		? (ParseTableInfo *)table[0].subtable
		: ParserGetTableInfoInternal(table);
	if (!info)
		return NULL;
	return (const BinReadPlan *)ParserTableInfoPlan(&info->binReadPlan, table, buildBinReadPlan);
}

} // namespace

int ParserReadBinaryTableEx(SimpleBuf *buf, FileList *fileList, ParseTable *table, void *structptr, int *sizeOut,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	if (!structptr)
		return -1;
	uint32_t size;
	// Unlike the writer, this function adds to sizeOut and never clears it, so the caller has to
	// start it at 0.
	if (SimpleBufReadU32Inline(&size, buf) != 4)
		return -1;
	*sizeOut += 4;
	// The depth test stops a file whose records nest without end before the recursion uses up the
	// stack. Both checks return before the depth is raised, so they have nothing to undo.
	if ((int64_t)size > bytesLeft(buf) || tRecordDepth >= kMaxRecordDepth) {
		printf_timed("%s: datasum length not correct\n", "ParserReadBinaryTableEx");
		return -1;
	}
	uint64_t include = joinMask(includeLow, includeHigh);
	uint64_t exclude = joinMask(excludeLow, excludeHigh) | TOK_NO_WRITE;
	int result = 1;
	int bytesRead = 0;
	tRecordDepth++;
	// The plan and the loop below read the same columns in the same order; the plan only saves the
	// row tests and the slot lookup. Exactly one of them runs.
	const BinReadPlan *plan = !include && exclude == TOK_NO_WRITE ? binReadPlan(table) : NULL;
	for (int k = 0; plan && k < plan->count; k++) {
		const BinReadColumn &c = plan->columns[k];
		int r;
		if (c.form == 2)
			r = ParserReadBinaryEArray(buf, fileList, table, c.column, structptr, &bytesRead, 0, TOK_NO_WRITE);
		else if (c.form == 1)
			r = fixedarray_readbin(buf, fileList, table, c.column, structptr, 0, &bytesRead, 0, TOK_NO_WRITE);
		else
			r = c.readbin ? c.readbin(buf, fileList, table, c.column, structptr, 0, &bytesRead, 0, TOK_NO_WRITE) : 1;
		result = combine(result, r);
		// Here a 0 stops the read as well, although an EArray reads on after one. The struct keeps
		// the columns read so far, and the post-read fixup is not called.
		if (result != 1) {
			tRecordDepth--;
			printf_timed("%s: unexpected end of file\n", "ParserReadBinaryTableEx");
			return result;
		}
	}
	for (int i = 0; !plan && !ParseTableRowIsTerminator(&table[i]); i++) {
		if (rowLeftOut(table, i, include, exclude))
			continue;
		result = combine(result, ParserReadBinaryColumn(buf, fileList, table, i, structptr, &bytesRead, include,
									exclude));
		if (result != 1) {
			tRecordDepth--;
			printf_timed("%s: unexpected end of file\n", "ParserReadBinaryTableEx");
			return result;
		}
	}
	tRecordDepth--;
	// Every column succeeded, yet the record can still be wrong: if its size says 16 and the
	// columns took 12, the table and the file differ in layout and the values cannot be relied on.
	if ((uint32_t)bytesRead != size) {
		printf_timed("%s: datasum length not correct\n", "ParserReadBinaryTableEx");
		return -1;
	}
	*sizeOut += (int)size;
	// The fixup sees only a completely read struct. Its answer can lower the result to 0 or below,
	// which makes ParserReadBinaryFile fail.
	if (ParseTableFixupFunc fixup = ParserGetTableFixupFunc(table))
		result = combine(result, fixup(structptr, FIXUPTYPE_POST_BIN_READ, NULL));
	return result;
}

// Counters of the record reader: records read, records skipped (none are
// skipped yet).
static int sPRBTUsed, sPRBTSkipped;

AUTO_COMMAND;
void printPRBTCounts(void)
{
	printf_timed("ParserReadBinaryTable: %d used, %d skipped.\n", sPRBTUsed, sPRBTSkipped);
}

int ParserReadBinaryTable(SimpleBuf *buf, FileList *fileList, ParseTable *table, void *structptr, int *sizeOut,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	// Only records read through this function are counted; a direct call of
	// ParserReadBinaryTableEx is not.
	sPRBTUsed++;
	return ParserReadBinaryTableEx(buf, fileList, table, structptr, sizeOut, includeLow, includeHigh, excludeLow,
		excludeHigh);
}

// ---- files ------------------------------------------------------------------------------

int ParserWriteBinaryFile(const char *binPath, const char *layoutPath, ParseTable *table, void *structptr,
	FileList *fileList, FileList *filesWithErrors, DependencyList *dependencies, Define *dynamicEnums,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, HogFile *hogg,
	int writeFlags, uint32_t headerFlags)
{
	// With NO_CRC the table is not hashed at all and the header gets 0.
	uint32_t crc = (writeFlags & BINARYWRITEFLAG_NO_CRC) ? 0 : ParseTableCRC(table, dynamicEnums, 0);
	SimpleBuf *buf = SerializeWriteOpen(binPath, "ParseN", crc, hogg,
		(writeFlags & (BINARYWRITEFLAG_NO_CRC | BINARYWRITEFLAG_ZERO_TIMESTAMP)) != 0,
		(writeFlags & BINARYWRITEFLAG_HUGE_BUFFER) != 0, headerFlags);
	if (!buf)
		return 0;
	// The layout is built in memory (a line taken back must not leave its
	// tail behind) and written as a text file at the end.
	char *layoutText = NULL;
	FileWrapper *layout = NULL;
	if (layoutPath && layoutPath[0]) {
		layout = fileOpenEString(&layoutText);
		ParserBinTraceBufferf(layout, buf, "End of Header and CRC information");
	}
	// The order main list, error list, dependencies, struct is the file format;
	// ParserReadBinaryFile and ParserIsPersistNewer read in this order.
	if (!FileListWrite(fileList, buf, layout, "main") ||
		!FileListWrite(filesWithErrors, buf, layout, "filesWithErrors") ||
		!DependencyListWrite(dependencies, buf, layout))
		Errorf(1, __FILE__, __LINE__, "ParserWriteBinaryFile: could not write to %s\n", binPath);
	int size = 0;
	int result = ParserWriteBinaryStruct(buf, layout, fileList, table, structptr, &size, includeLow, includeHigh,
		excludeLow, excludeHigh);
	if (!result)
		Errorf(1, __FILE__, __LINE__, "ParserWriteBinaryFile: could not write to %s\n", binPath);
	if (!SimpleBufClose(buf))
		result = 0; // nothing, or the old file, is on disk
	if (layout) {
		x_fclose(layout);
		makeDirectoriesForFile(layoutPath);
		FileWrapper *out = x_fopen(layoutPath, "wt");
		if (out) {
			if (layoutText)
				x_fwrite(layoutText, 1, estrLength(&layoutText), out);
			x_fclose(out);
		} else {
			Errorf(1, __FILE__, __LINE__, "Couldn't open .bin layout file %s", layoutPath);
		}
		estrDestroy(&layoutText);
	}
	return result;
}

int ParserWriteBinaryFileToHogg(const char *binPath, const char *layoutPath, ParseTable *table, void *structptr,
	FileList *fileList, FileList *filesWithErrors, DependencyList *dependencies, Define *dynamicEnums,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, const char *hoggPath,
	int writeFlags, uint32_t headerFlags)
{
	(void)layoutPath, (void)table, (void)structptr, (void)fileList, (void)filesWithErrors, (void)dependencies;
	(void)dynamicEnums, (void)includeLow, (void)includeHigh, (void)excludeLow, (void)excludeHigh;
	(void)writeFlags, (void)headerFlags;
	Errorf(1, __FILE__, __LINE__, "ParserWriteBinaryFileToHogg: archives are not supported yet (%s in %s)", binPath,
		hoggPath ? hoggPath : "");
	return 0;
}

int ParserReadBinaryFile(SimpleBuf *buf, ParseTable *table, void *structptr, FileList *fileList,
	FileList *filesWithErrors, DependencyList *dependencies, void *ignored, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, int closeBuffer)
{
	(void)ignored;
	if (!buf)
		return 0;
	FileList temporary = NULL;
	// The record readers are handed a file list in any case, so a local one stands in when the
	// caller wants none; it is destroyed at the end.
	if (!fileList)
		fileList = &temporary;
	// The first section that fails ends the reading, because the start of the next one is then
	// unknown. The error list and the dependencies may be NULL, and their sections are then
	// skipped.
	int ok = FileListRead(fileList, buf) && FileListRead(filesWithErrors, buf) &&
		DependencyListRead(dependencies, buf);
	if (ok) {
		int start = SimpleBufTell(buf);
		int size = 0;
		int r = ParserReadBinaryTable(buf, fileList, table, structptr, &size, includeLow, includeHigh, excludeLow,
			excludeHigh);
		SimpleBufSeek(buf, 0, 2);
		// The record has to reach exactly to the end of the buffer. One that starts at 100 and
		// reports 20 bytes needs an end at 120; trailing bytes fail the read even if the struct
		// itself was read well.
		if (SimpleBufTell(buf) - start != size) {
			printf_timed("%s: unexpected end of file\n", "ParserReadBinaryFile");
			ok = 0;
		} else {
			ok = r == 1;
		}
	}
	if (closeBuffer)
		SimpleBufClose(buf);
	FileListDestroy(&temporary);
	return ok;
}

int ParserOpenReadBinaryFile(HogFile *hogg, const char *path, ParseTable *table, void *structptr, FileList *fileList,
	FileList *filesWithErrors, DependencyList *dependencies, Define *dynamicEnums, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, int readFlags)
{
	uint32_t crc = ParseTableCRC(table, dynamicEnums, 0);
	SimpleBuf *buf = SerializeReadOpen(path, "ParseN", crc, crc, readFlags, hogg);
	if (!buf)
		return 0;
	// The final 1 hands the buffer over to be closed there, on success and on failure alike.
	return ParserReadBinaryFile(buf, table, structptr, fileList, filesWithErrors, dependencies, NULL, includeLow,
		includeHigh, excludeLow, excludeHigh, 1);
}

int ParserReadBinaryFileFromHogg(const char *hoggPath, const char *path, ParseTable *table, void *structptr,
	FileList *fileList, FileList *filesWithErrors, DependencyList *dependencies, Define *dynamicEnums,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, int readFlags)
{
	if (!hoggPath || !path)
		return 0;
	HogFile *hogg = hogFileRead(hoggPath, NULL, 2, NULL, HOG_MUST_EXIST);
	if (!hogg)
		return 0;
	int ok = ParserOpenReadBinaryFile(hogg, path, table, structptr, fileList, filesWithErrors, dependencies,
		dynamicEnums, includeLow, includeHigh, excludeLow, excludeHigh, readFlags);
	// The archive is released only after the inner call has closed the buffer that was opened from
	// it.
	hogFileDestroy(hogg, 1);
	return ok;
}

// ---- the up-to-date test ----------------------------------------------------------------

namespace {

struct FreshnessScan {
	TextParserState *state;
	int matches;
	bool diskWalk; // the folder is walked on disk, not through the folder cache
};
int sFreshnessScanCount;

bool specMatches(TextParserState *state, const char *name)
{
	int n = eaSize(&state->fileSpecs);
	// A state without file specs accepts every name; otherwise one matching ending is enough.
	if (!n)
		return true;
	for (int i = 0; i < n; i++)
		if (strEndsWith(name, state->fileSpecs[i]))
			return true;
	return false;
}

int64_t sizeOnDisk(const char *path)
{
	FileWrapper *fw = x_fopen(path, "rb");
	// A missing file and an empty one both give 0. ParserIsPersistNewer counts on this: an empty
	// source that is not in the bin does not make it stale.
	if (!fw)
		return 0;
	x_fseek(fw, 0, 2);
	int64_t size = x_ftell(fw);
	x_fclose(fw);
	return size;
}

// A file's stamp as a file list stores it: the checksum with the top bit
// under PARSER_USE_CRCS, else the last-change time (0 for a missing file,
// 0x7FFFFFFF for one that reads negative).
uint32_t currentStamp(TextParserState *state, const char *path)
{
	if (state->flags & PARSER_USE_CRCS)
		return fileCachedChecksum(path) | FILELIST_CHECKSUM_BIT;
	int64_t t = fileLastChanged(path, 0);
	// Times past the signed 32-bit range end at the same value as negative ones, so the stamp
	// never sets the top bit that marks a checksum.
	return t < 0 || t > 0x7FFFFFFF ? 0x7FFFFFFFu : (uint32_t)t;
}

// A disk walk shows each file's UTC time as the run time's stat would (moved
// by the daylight-saving difference to now). When the stored UTC time shows
// as exactly the scanned one and neither time an hour away would, the file
// still has that time: its date needs no second look at the disk.
bool scanShowsStoredTime(const FreshnessScan *scan, const FileScanInfo *info, uint32_t stored)
{
	// The shortcut needs a real stored time. A 0 stands for a missing file, 0x7FFFFFFF is the
	// clamped value and anything above it is a checksum, so these go through currentStamp.
	if (!scan->diskWalk || (scan->state->flags & PARSER_USE_CRCS) || !stored || stored >= 0x7FFFFFFFu)
		return false;
	int32_t t = (int32_t)stored;
	return statTimeFromUTC(t) == info->time_write && statTimeFromUTC(t - 3600) != info->time_write &&
		statTimeFromUTC(t + 3600) != info->time_write;
}

int freshnessScanCallback(const char *folder, FileScanInfo *info, void *userData)
{
	FreshnessScan *scan = (FreshnessScan *)userData;
	TextParserState *state = scan->state;
	sFreshnessScanCount++;
	if (info->attrib & 0x10)
		return info->name[0] == '_' ? 0 : 1;
	// Names starting with an underscore are not sources, so such a file can change or appear
	// without making the bin stale.
	if (info->name[0] == '_' || !specMatches(state, info->name))
		return 0;
	char full[520], rel[260];
	sprintf_timed(full, sizeof(full), "%s/%s", folder, info->name);
	fileRelativePath(full, rel, sizeof(rel));
	FileEntry *e = FileListFind(state->binFileList, rel);
	// A matching file that the bin does not know is a new source, so the bin has to be rebuilt
	// even though all its stored files are unchanged.
	if (!e) {
		verbosef("%s on disk isn't in bin file\n", rel);
		state->binOutOfDate = 1;
		return 2;
	}
	// The mark spares this entry the second comparison in ParserIsPersistNewer, which then looks
	// only at stored files the scan did not meet, deleted ones among them.
	e->seen = 1;
	if (!scanShowsStoredTime(scan, info, (uint32_t)e->date) && (uint32_t)e->date != currentStamp(state, rel)) {
		verbosef("%s in bin file has different date than %s scanned for\n", e->path, rel);
		state->binOutOfDate = 1;
		return 2;
	}
	scan->matches++;
	return 0;
}

} // namespace

SimpleBuf *ParserIsPersistNewer(TextParserState *state, const char *fileSpec, const char *locatedBinPath,
	const char *binPath, ParseTable *table, Define *dynamicEnums, int forceCheck)
{
	(void)binPath;
	uint32_t loadFlags = state ? state->flags : 0;
	bool errorsAllowed = BinsMustExist || (loadFlags & PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING);
	bool developing = fileDataHoggMissing() && gbMakeDataBins;
	bool ignoreCrc = !developing;
	uint32_t crc0 = 0, crc8 = 0;
	// Outside development the CRCs stay 0 and the read flags tell the open call to ignore them, so
	// the table is not hashed.
	if (!ignoreCrc) {
		crc0 = ParseTableCRC(table, dynamicEnums, 0);
		crc8 = ParseTableCRC(table, dynamicEnums, 8);
	}
	int readFlags = (ignoreCrc ? BINARYREADFLAG_IGNORE_CRC : 0) |
		((loadFlags & PARSER_ONLY_LOAD_BIN_FILE_IF_IT_HAD_NO_ERRORS) ? BINARYREADFLAG_REQUIRE_NO_ERRORS_FLAG : 0);
	SimpleBuf *buf = SerializeReadOpen(locatedBinPath, "ParseN", crc0, crc8, readFlags, NULL);
	if (!buf) {
		verbosef("bin file %s is incorrect version\n", locatedBinPath);
		return NULL;
	}
	int afterHeader = SimpleBufTell(buf);
	// Production-edit mode comes with the name spaces; until then it is off.
	if (!forceCheck && !developing)
		return buf;
	if (!state)
		return buf;

	bool ok = true;
	FileList binList = NULL;
	DependencyList deps = NULL;
	FileList *savedBinList = state->binFileList;
	// The list is read into the state's own list when it has one, since the scan callback finds it
	// there. Otherwise the state borrows the local list, which must be taken out again before this
	// function returns.
	if (!state->binFileList)
		state->binFileList = &binList;
	FileListClear(state->binFileList);
	// The error list is not needed, but its section has to be passed to reach the dependencies.
	if (!FileListRead(state->binFileList, buf) || !FileListRead(NULL, buf) || !DependencyListRead(&deps, buf))
		ok = false;

	// A dependency registered before loading must already be in the bin. One that is absent there
	// could not be compared below, so its absence alone makes the bin stale.
	if (ok && state->preExistingDeps &&
		!DependencyListIsSuperSetOfOtherList(&deps, &state->preExistingDeps)) {
		verbosef("DependencyListIsSuperSetOfOtherList failed. This presumably means that a new preExisting dependency "
				 "was added in code\n");
		ok = false;
	}

	if (ok && eaSize(&state->dirs)) {
		verbosef("Checking file dates...");
		FreshnessScan scan = {state, 0, false};
		sFreshnessScanCount = 0;
		state->binOutOfDate = 0;
		for (int i = 0; i < eaSize(&state->dirs) && !state->binOutOfDate; i++) {
			// This is set anew for each folder, because an absolute path is walked on disk even
			// when other folders come from the folder cache.
			scan.diskWalk = fileIsAbsolutePath(state->dirs[i]) || !fileScanUsesFolderCache();
			fileScanAllDataDirs(state->dirs[i], freshnessScanCallback, &scan);
		}
		verbosef("done (%u matches of %u files)", (unsigned)scan.matches, (unsigned)sFreshnessScanCount);
		if (state->binOutOfDate)
			ok = false;
	} else if (ok && fileSpec && fileSpec[0]) {
		char rel[260];
		fileRelativePath(fileSpec, rel, sizeof(rel));
		FileEntry *e = FileListFind(state->binFileList, rel);
		int64_t size = 0;
		bool exists = fileExistsEx(rel, 0) != 0;
		if (exists)
			size = sizeOnDisk(rel);
		if (!e) {
			if (exists && size > 0) {
				verbosef("%s exists, but isn't in the bin file\n", rel);
				ok = false;
			}
		} else if (exists) {
			if ((uint32_t)e->date == currentStamp(state, rel)) {
				e->seen = 1;
			} else {
				verbosef("%s in bin file has different date than %s scanned for\n", e->path, rel);
				ok = false;
			}
		} else if (e->date) {
			verbosef("%s is in bin file, but should not be\n", rel);
			ok = false;
		}
	}

	for (int i = 0; ok && i < FileListGetCount(state->binFileList); i++) {
		FileEntry *e = (*state->binFileList)[i];
		if (e->seen)
			continue;
		// This loop covers stored files outside the scanned folders or the given file. The
		// separate case for 0 only chooses the message; both cases reject the bin.
		uint32_t current = currentStamp(state, e->path);
		uint32_t stored = (uint32_t)e->date;
		if (current == 0 && stored) {
			verbosef("%s in bin file no longer exists on disk\n", e->path);
			ok = false;
		} else if (current != stored) {
			verbosef("%s in bin file has different date than one on disk\n", e->path);
			ok = false;
		}
	}

	for (int i = 0; ok && i < eaSize(&deps); i++) {
		DependencyEntry *d = deps[i];
		// The current value comes through the cache, so a DEPTYPE_VALUE entry has to be put there
		// before this check; otherwise it compares as 0.
		uint32_t current = ParserGetDependencyValue(d->type, d->name);
		if (current == d->value)
			continue;
		if (errorsAllowed && d->type == DEPTYPE_VALUE && !utils_stricmp(d->name, "HasErrorsDepValue"))
			continue;
		verbosef("Dependency %s(%d) in bin (%08x) differs from current value (%08x)", d->name, (int)d->type, d->value,
			current);
		ok = false;
	}

	DependencyListDestroy(&deps);
	FileListDestroy(&binList);
	// The local list ends with this function, so the state must not keep its address. A list the
	// state brought itself stays filled with the entries read here.
	if (state->binFileList == &binList)
		state->binFileList = savedBinList;
	if (!ok) {
		SimpleBufClose(buf);
		return NULL;
	}
	// The checks have moved the position past the lists. Going back to the end of the header lets
	// the caller read the sections from the start, as with the early returns.
	SimpleBufSeek(buf, afterHeader, 0);
	return buf;
}

