// Binary-file routines (writebin, readbin) of g_tokentable (declared in
// textparsercallbacks.h). Every element is little-endian; the bytes written
// or read are added to the caller's running count. A short read gives -1.
//
//   U8, BOOL, BOOLFLAG   1 byte
//   INT16                4 bytes, sign-extended
//   INT, TIMESTAMP, LINENUM, F32 (each float of QUATPYR), BIT   4 bytes
//   INT64                8 bytes, low word first
//   MATPYR               pitch, yaw, roll in radians, 3 floats
//   STRING, FILENAME, REFERENCE   a counted string (null as "")
//   CURRENTFILE          u32 0 none, n + 2 entry n of the file list, or
//                        1 and the path as a counted string
//   FUNCTIONCALL         the column's tree: u32 count, per node its name
//                        and its children in the same form
//   STRUCT, POLYMORPH    an optional element's presence word; a polymorph's
//                        u32 type index; then the element's struct record
#include "textparsercallbacks.h"

#include <string.h>

#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "serialize.h"
#include "stringcache.h"
#include "structfunctioncall.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserbinary.h"
#include "textparsercallbacks_string.h"
#include "textparserfield.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

namespace {

// Folds two results into one: the smaller wins and success is clipped to 1, so a negative beats 0
// and 0 beats success. combine(1, 0) is 0, combine(0, -1) is -1 and combine(4, 7) is 1.
int combine(int r, int e)
{
	int m = r < e ? r : e;
	return m <= 0 ? m : 1;
}

// Gives 0, not -1, when the buffer takes fewer bytes than asked; the write side thus stays apart
// from a short read once results go through combine().
int writeRaw(SimpleBuf *buf, const void *data, int size, int *bytes)
{
	int n = SimpleBufWrite(data, size, buf);
	*bytes += size;
	return n == size ? 1 : 0;
}

int writeU32(SimpleBuf *buf, uint32_t value, int *bytes)
{
	int n = SimpleBufWriteU32(value, buf);
	*bytes += 4;
	return n == 4 ? 1 : 0;
}

// -1 on a short read.
int readU32(SimpleBuf *buf, uint32_t *value, int *bytes)
{
	// The count advances by what was really read, so a caller's total stays right even when the
	// value is cut short.
	int n = SimpleBufReadU32Inline(value, buf);
	*bytes += n;
	return n == 4 ? 1 : -1;
}

int readRaw(SimpleBuf *buf, void *data, int size, int *bytes)
{
	int n = SimpleBufReadInline(data, size, buf);
	*bytes += n;
	return n == size ? 1 : -1;
}

int writeCounted(SimpleBuf *buf, const char *text, int *bytes)
{
	// Even an empty text takes up its length word, so a result of 0 bytes can be taken as a failed
	// write.
	int n = WritePascalString(buf, text);
	*bytes += n;
	return n > 0 ? 1 : 0;
}

// A counted string, handed to use() as a terminated text in place: the byte
// behind it (padding, or the next field's first byte, restored afterwards)
// is set to 0 meanwhile. -1 when the length cannot be read or the text is
// cut short; else use()'s result.
template <typename Use> int withCounted(SimpleBuf *buf, int *bytes, Use use)
{
	// All bounds below come from the bytes left in the buffer, not from the stored length, which
	// may be anything in a damaged file.
	int left = SimpleBufGetSize(buf) - SimpleBufTell(buf);
	if (left < 2) {
		*bytes += SimpleBufRead(NULL, left, buf);
		return -1;
	}
	// This points straight into the buffer and does not move the cursor; the seek at the end does
	// that.
	uint8_t *at = (uint8_t *)SimpleBufGetCursorPointer(buf);
	int len = at[0] | (at[1] << 8);
	// Pads the length word plus text to a multiple of 4. Length 5 gives (2 - 5) & 3 = 1, so 2 + 5
	// + 1 = 8 bytes; length 0 gives 2, so 4 bytes; length 2 needs none.
	int pad = (2 - len) & 3;
	if (len > left - 2) {
		*bytes += SimpleBufRead(NULL, left, buf);
		return -1;
	}
	char *text = (char *)at + 2;
	// Padding missing at the very end of the buffer is no error: with 7 bytes left and length 5,
	// rest is 0 and pad shrinks from 1 to 0, so the seek stays inside the buffer.
	int rest = left - 2 - len;
	if (pad > rest)
		pad = rest;
	uint8_t saved = 0;
	bool patched = len < left - 2;
	if (patched) {
		// The borrowed byte may belong to the next field, so it has to be put back before anything
		// else reads the buffer. use() must therefore not read from buf itself, and must not keep
		// the pointer after it returns.
		saved = (uint8_t)text[len];
		text[len] = 0;
	}
	int r;
	if (patched) {
		r = use(text);
		text[len] = (char)saved;
	} else {
		// The text ends the buffer: no byte to borrow.
		char *copy = NULL;
		// The copy lives just for the call and is destroyed right after it. An empty text may
		// leave copy null, hence the "" passed in its place.
		estrConcat(&copy, text, (uint32_t)len);
		r = use(copy ? copy : "");
		estrDestroy(&copy);
	}
	// The cursor moves past the text even when use() failed, so a rejected value leaves the buffer
	// at the next field.
	SimpleBufSeek(buf, 2 + len + pad, 1);
	*bytes += 2 + len + pad;
	return r;
}

// Clips a token store error to the range combine() works in: a positive code becomes 1, while 0
// and negatives pass unchanged.
int errOf(int err) { return err >= 1 ? 1 : err; }

} // namespace

// ---- numbers -------------------------------------------------------------------------------

int u8_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column, void *structptr,
	int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)include, (void)exclude;
	// err starts at 1 so that an accessor which leaves it alone counts as success. The other
	// numeric routines rely on the same start value.
	int err = 1;
	uint8_t v = TokenStoreGetU8_inline(tpi, &tpi[column], column, structptr, index, &err);
	// The value is written even if the getter reported an error, which keeps the layout of the
	// record intact; the error still shows in the result.
	return combine(errOf(err), writeRaw(file, &v, 1, bytes));
}

int u8_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index, int *bytes,
	uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)include, (void)exclude;
	uint8_t v;
	// The value is read into a local first, so a short read returns before the field is touched.
	// The other numeric readers keep this order too.
	if (readRaw(file, &v, 1, bytes) < 0)
		return -1;
	int err = 1;
	TokenStoreSetU8_inline(tpi, &tpi[column], column, structptr, index, v, &err, NULL);
	return errOf(err);
}

int int16_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)include, (void)exclude;
	int err = 1;
	int16_t v = TokenStoreGetInt16_inline(tpi, &tpi[column], column, structptr, index, &err);
	// The cast through int32_t is what extends the sign: -2 goes out as 0xFFFFFFFE. Going straight
	// from int16_t through uint16_t would give 0x0000FFFE instead.
	return combine(errOf(err), writeU32(file, (uint32_t)(int32_t)v, bytes));
}

int int16_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)include, (void)exclude;
	uint32_t v;
	if (readU32(file, &v, bytes) < 0)
		return -1;
	int err = 1;
	// Keeps the low 16 bits, which undoes the sign extension: 0xFFFFFFFE becomes 0xFFFE, that is
	// -2.
	TokenStoreSetInt16_inline(tpi, &tpi[column], column, structptr, index, (int16_t)v, &err, NULL);
	return errOf(err);
}

int int_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column, void *structptr,
	int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)include, (void)exclude;
	int err = 1;
	int v = TokenStoreGetInt_inline(tpi, &tpi[column], column, structptr, index, &err);
	return combine(errOf(err), writeU32(file, (uint32_t)v, bytes));
}

int int_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index, int *bytes,
	uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)include, (void)exclude;
	uint32_t v;
	if (readU32(file, &v, bytes) < 0)
		return -1;
	int err = 1;
	TokenStoreSetInt_inline(tpi, &tpi[column], column, structptr, index, (int)v, &err, NULL);
	return errOf(err);
}

int int64_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)include, (void)exclude;
	int err = 1;
	// Held unsigned so that the shift by 32 below brings in zeros rather than copies of the sign
	// bit.
	uint64_t v = (uint64_t)TokenStoreGetInt64_inline(tpi, &tpi[column], column, structptr, index, &err);
	// The low word goes first, matching the reader: 0x0000000100000002 is written as 2, then 1.
	int r = writeU32(file, (uint32_t)v, bytes);
	r = combine(r, writeU32(file, (uint32_t)(v >> 32), bytes));
	return combine(errOf(err), r);
}

int int64_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)include, (void)exclude;
	uint32_t lo, hi;
	// The || stops at the first failure, so the high word is not tried after a short low word. The
	// field is set once both halves are in.
	if (readU32(file, &lo, bytes) < 0 || readU32(file, &hi, bytes) < 0)
		return -1;
	int err = 1;
	// hi has to be widened before the shift, since shifting a 32-bit value by 32 is undefined in
	// C++.
	TokenStoreSetInt64_inline(tpi, &tpi[column], column, structptr, index, (int64_t)(((uint64_t)hi << 32) | lo), &err,
		NULL);
	return errOf(err);
}

int f32_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column, void *structptr,
	int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)include, (void)exclude;
	int err = 1;
	float v = TokenStoreGetF32_inline(tpi, &tpi[column], column, structptr, index, &err);
	uint32_t bits;
	// Copies the bit pattern instead of converting the number: 1.0f goes out as 0x3F800000. A cast
	// to uint32_t would write 1 and lose fractions.
	memcpy(&bits, &v, 4);
	return combine(errOf(err), writeU32(file, bits, bytes));
}

int f32_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index, int *bytes,
	uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)include, (void)exclude;
	uint32_t bits;
	if (readU32(file, &bits, bytes) < 0)
		return -1;
	float v;
	memcpy(&v, &bits, 4);
	int err = 1;
	TokenStoreSetF32_inline(tpi, &tpi[column], column, structptr, index, v, &err, NULL);
	return errOf(err);
}

int bit_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column, void *structptr,
	int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)index, (void)include, (void)exclude;
	// The bit accessors take no error pointer, so the result depends on the write alone. A bit
	// column fills a whole word in the file.
	return writeU32(file, TokenStoreGetBit(tpi, column, structptr), bytes);
}

int bit_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index, int *bytes,
	uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)index, (void)include, (void)exclude;
	uint32_t v;
	if (readU32(file, &v, bytes) < 0)
		return -1;
	// The whole word is handed on as read; fitting it into the column's bits is left to the
	// setter.
	TokenStoreSetBit(tpi, column, structptr, v);
	return 1;
}

// MATPYR: the whole fixed array as element 0.
int matpyr_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)index, (void)include, (void)exclude;
	float pyr[3];
	// The matrix is addressed directly through the column's offset, without the token store, so
	// this works just for a matrix embedded in the struct. The file holds three angles rather than
	// the matrix, and the reader rebuilds it from them.
	MatPyrGetAngles((const float *)((const char *)structptr + tpi[column].storeoffset), pyr);
	return writeRaw(file, pyr, 12, bytes);
}

int matpyr_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)index, (void)include, (void)exclude;
	float pyr[3];
	// The angles land in a local array first, so a short read leaves the matrix as it was.
	if (readRaw(file, pyr, 12, bytes) < 0)
		return -1;
	MatPyrSetAngles((float *)((char *)structptr + tpi[column].storeoffset), pyr);
	return 1;
}

// ---- texts ---------------------------------------------------------------------------------

namespace {

// A file name in the string cache's case form when the cache keeps one
// (asserted to be in it already under AssertVerifyCCaseStringCache).
const char *caseFormPath(const char *text, char buf[260])
{
	// The result is either the caller's own pointer or buf, so buf must live as long as the result
	// is used. Here buf is left unset.
	if (!text || !CCaseStringCache)
		return text;
	// strncpy adds no terminator when the source fills the space, so the last byte is set by hand.
	// Paths longer than 259 characters are cut.
	strncpy(buf, text, 259);
	buf[259] = 0;
	// This check has to come before the conversion, which would otherwise hide a path that was not
	// in case form.
	if (AssertVerifyCCaseStringCache && !StringIsCCase(buf))
		assertmsg(0, "StringIsCCase(path)");
	StringToCCase(buf);
	return buf;
}

} // namespace

int string_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)include, (void)exclude;
	int err = 1;
	const char *text = TokenStoreGetString_inline(tpi, &tpi[column], column, structptr, index, &err);
	// Declared at function level because text may point into it until writeCounted() has run.
	char path[260];
	// Strings and file names share this routine; the column type decides whether the text goes
	// through the case form. The reader stores both just as they come.
	if (TOK_GET_TYPE(tpi[column].type) == TOK_FILENAME_X)
		text = caseFormPath(text, path);
	return combine(errOf(err), writeCounted(file, text, bytes));
}

int string_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)include, (void)exclude;
	return withCounted(file, bytes, [&](const char *text) {
		int err = 1;
		// The text pointer is valid just inside this call, see withCounted(). A setter error
		// becomes the result of the read, though the cursor still moves on.
		TokenStoreSetString(tpi, column, structptr, index, text, NULL, NULL, &err, NULL);
		return errOf(err);
	});
}

// passThrough is the bin's main file list (FileList *), or null.
int currentfile_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)include, (void)exclude;
	int err = 1;
	const char *text = TokenStoreGetString_inline(tpi, &tpi[column], column, structptr, index, &err);
	if (!text || !text[0])
		return combine(errOf(err), writeU32(file, 0, bytes));
	// Without a list the index stays -1 and the path is written out in full. The lookup uses the
	// text as stored, before any case conversion.
	int at = passThrough ? FileListFindIndex((FileList *)passThrough, text) : -1;
	// Codes 0 and 1 are taken, so list entries are shifted by 2: entry 0 is written as 2 and entry
	// 3 as 5. The reader subtracts 2 again, so the file must be read with a list in the same order
	// as the one used here.
	if (at >= 0)
		return combine(errOf(err), writeU32(file, (uint32_t)at + 2, bytes));
	int r = writeU32(file, 1, bytes);
	char path[260];
	return combine(errOf(err), combine(r, writeCounted(file, caseFormPath(text, path), bytes)));
}

int currentfile_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{
	(void)include, (void)exclude;
	uint32_t code;
	if (readU32(file, &code, bytes) < 0)
		return -1;
	const char *text = NULL;
	if (code == 1) {
		// An empty path is treated like code 0: the field is left alone and the read succeeds.
		return withCounted(file, bytes, [&](const char *path) {
			int err = 1;
			if (path[0])
				TokenStoreSetString(tpi, column, structptr, index, path, NULL, NULL, &err, NULL);
			return errOf(err);
		});
	} else if (code >= 2) {
		// An entry the list does not have is a damaged file.
		text = FileListGetPath((FileList *)passThrough, (int)(code - 2));
		if (!text)
			return -1;
	}
	// Code 0 arrives here with text still null. The field then keeps whatever it held before, so
	// the caller has to start from an initialised struct if it expects no path.
	int err = 1;
	if (text && text[0])
		TokenStoreSetString(tpi, column, structptr, index, text, NULL, NULL, &err, NULL);
	return errOf(err);
}

int reference_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)include, (void)exclude;
	// A reference is stored by the name of what it refers to, not by address, so it can be set up
	// again by name on reading.
	const char *name = TokenStoreGetRefReferent(tpi, column, structptr, index, NULL);
	return writeCounted(file, name, bytes);
}

int reference_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)include, (void)exclude;
	return withCounted(file, bytes, [&](const char *name) {
		// An empty name is how an unset reference was written. The field is left as it is and this
		// counts as success.
		if (!name[0])
			return 1;
		int err = 1;
		TokenStoreSetRef(tpi, column, structptr, index, name, &err, NULL);
		return errOf(err);
	});
}

// ---- function calls ------------------------------------------------------------------------

namespace {

// Nesting this deep is a damaged file, not data.
constexpr int kMaxCallDepth = 256;

// Writes the tree depth first, each name followed directly by its children. A node "a" with one
// child "b" comes out as 1, "a", 1, "b", 0: five pieces of 4 bytes, 20 in all.
int writeCalls(SimpleBuf *file, StructFunctionCall **nodes, int *bytes)
{
	int n = eaSize(&nodes);
	int r = writeU32(file, (uint32_t)n, bytes);
	for (int i = 0; i < n; i++) {
		// A null node still takes its place as an empty name with no children, because the count
		// already includes it; the reader drops it again.
		r = combine(r, writeCounted(file, nodes[i] ? nodes[i]->name : NULL, bytes));
		r = combine(r, writeCalls(file, nodes[i] ? nodes[i]->children : NULL, bytes));
	}
	return r;
}

// Reads a node list into *out (null when empty); a node with an empty name
// is dropped with its children.
int readCalls(SimpleBuf *file, ParseTable *tpi, StructFunctionCall ***out, int depth, int *bytes)
{
	// The depth is tested on entry, with the top list at depth 0, so levels 0 to 256 are accepted
	// and a deeper one fails. Without this limit a crafted nesting could exhaust the stack.
	uint32_t n;
	if (readU32(file, &n, bytes) < 0 || depth > kMaxCallDepth)
		return -1;
	// Every node takes at least 8 bytes (its name and its child count).
	if ((int64_t)n * 8 > SimpleBufGetSize(file) - SimpleBufTell(file))
		return -1;
	// By now n is bounded by the bytes left, so a huge count fails before any node is allocated.
	// The product was taken in 64 bits because 0x20000000 * 8 would wrap to 0 in 32.
	for (uint32_t i = 0; i < n; i++) {
		StructFunctionCall *node = NULL;
		if (withCounted(file, bytes, [&](const char *name) {
				// The lambda returns 1 even for an empty name, so a negative result from
				// withCounted() can just mean a cut-off string. An empty name leaves node null.
				node = name[0] ? StructAllocFunctionCall(tpi, name) : NULL;
				return 1;
			}) < 0)
			return -1;
		StructFunctionCall **children = NULL;
		// The children are read even if their parent is to be dropped, since their bytes must be
		// consumed to reach the next node.
		int r = readCalls(file, tpi, &children, depth + 1, bytes);
		if (node) {
			// The children are attached and the node pushed before r is tested. After a failed
			// read the partial tree thus belongs to *out and can be released with it instead of
			// leaking.
			node->children = children;
			eaPush(out, node);
		} else {
			// With no parent to own them, the children have to be released here.
			StructFreeFunctionCallArray(&children);
		}
		if (r < 0)
			return -1;
	}
	return 1;
}

} // namespace

int functioncall_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	(void)layout, (void)passThrough, (void)index, (void)include, (void)exclude;
	StructFunctionCall **nodes = *(StructFunctionCall ***)((char *)structptr + tpi[column].storeoffset);
	return writeCalls(file, nodes, bytes);
}

int functioncall_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{
	(void)passThrough, (void)index, (void)include, (void)exclude;
	StructFunctionCall ***slot = (StructFunctionCall ***)((char *)structptr + tpi[column].storeoffset);
	// The old tree has to go first: readCalls() appends to the slot, so leftover nodes would end
	// up mixed with the new ones. After a failed read the slot holds the nodes read so far.
	StructFreeFunctionCallArray(slot);
	return readCalls(file, tpi, slot, 0, bytes);
}

// ---- sub-structs -----------------------------------------------------------------------------

namespace {

// The storage class tells an optional element (TOK_STORAGE_INDIRECT_SINGLE), which has a presence
// word in the file, from the others, which have none.
int classOf(const ParseTable *tpi, int column) { return TokenStoreGetStorageType(tpi[column].type); }

// Gives null where the column has no element at this index; the callers decide whether that means
// absent, an error or a need to allocate.
void *elementOf(ParseTable *tpi, int column, const void *structptr, int index)
{
	return TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, NULL);
}

int writeRecord(SimpleBuf *file, FileWrapper *layout, void *fileList, ParseTable *sub, void *elem, int *bytes,
	uint64_t include, uint64_t exclude)
{
	// Both writeRecord() and readRecord() add this flag, so the two sides skip the same columns.
	// Changing it on one side alone would put the reader out of step with the bytes.
	exclude |= TOK_NO_WRITE;
	int size = 0;
	// The 64-bit masks are passed as two halves, low word first. The file list travels along so
	// that nested CURRENTFILE columns can use it.
	int r = ParserWriteBinaryStruct(file, layout, (FileList *)fileList, sub, elem, &size, (uint32_t)include,
		(uint32_t)(include >> 32), (uint32_t)exclude, (uint32_t)(exclude >> 32));
	*bytes += size;
	return r;
}

int readRecord(SimpleBuf *file, void *fileList, ParseTable *sub, void *elem, int *bytes, uint64_t include,
	uint64_t exclude)
{
	exclude |= TOK_NO_WRITE;
	// The record's size is gathered in a local and added to the running count whatever the result,
	// so a failed record is still accounted for.
	int size = 0;
	int r = ParserReadBinaryTableEx(file, (FileList *)fileList, sub, elem, &size, (uint32_t)include,
		(uint32_t)(include >> 32), (uint32_t)exclude, (uint32_t)(exclude >> 32));
	*bytes += size;
	return r;
}

// The optional class's presence word: -1 short read, 0 absent, 1 present.
int readPresence(SimpleBuf *file, int *bytes)
{
	uint32_t present;
	if (readU32(file, &present, bytes) < 0)
		return -1;
	return present ? 1 : 0;
}

} // namespace

int struct_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	void *elem = elementOf(tpi, column, structptr, index);
	int r = 1;
	if (classOf(tpi, column) == TOK_STORAGE_INDIRECT_SINGLE) {
		// An absent optional element is just this word, 0, with no record behind it.
		r = writeU32(file, elem ? 1 : 0, bytes);
		if (!elem)
			return r;
	} else if (!elem) {
		// Outside the optional class there is no way to record a missing element, so nothing is
		// written and the result is 0.
		devassertmsg(elem, "substruct");
		return 0;
	}
	return combine(r, writeRecord(file, layout, passThrough, (ParseTable *)tpi[column].subtable, elem, bytes, include,
						   exclude));
}

int struct_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{
	ParseTable *sub = (ParseTable *)tpi[column].subtable;
	int cls = classOf(tpi, column);
	if (cls == TOK_STORAGE_INDIRECT_SINGLE) {
		int present = readPresence(file, bytes);
		// An absent element counts as success, and one already in the struct is kept, not freed.
		if (present <= 0)
			return present < 0 ? -1 : 1;
	}
	void *elem = elementOf(tpi, column, structptr, index);
	// An element that is already there, such as an embedded one, is read over without a fresh
	// StructInit(). A new one is allocated with the column's param as its size and initialised
	// before the record is read into it.
	if (!elem) {
		int err = 1;
		elem = TokenStoreAllocCharged(tpi, column, structptr, index, (size_t)tpi[column].param, NULL, NULL, &err, sub);
		if (!elem)
			return err < 1 ? err : -1;
		StructInit(sub, elem);
	}
	return readRecord(file, passThrough, sub, elem, bytes, include, exclude);
}

int poly_writebin(SimpleBuf *file, FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{
	ParseTable *polytable = (ParseTable *)tpi[column].subtable;
	void *elem = elementOf(tpi, column, structptr, index);
	int r = 1;
	if (classOf(tpi, column) == TOK_STORAGE_INDIRECT_SINGLE) {
		r = writeU32(file, elem ? 1 : 0, bytes);
		if (!elem)
			return r;
	} else if (!elem) {
		devassertmsg(elem, "substruct");
	}
	int row;
	// Handles both a missing element and one whose type matches no row, since the record cannot be
	// written without a table. For an optional element the presence word is already in the buffer
	// by then.
	if (!elem || !StructDeterminePolyType(polytable, elem, &row)) {
		superassertDevCheckFailedf("0", 1, __FILE__, __LINE__, "%s couldn't determine poly type!", "poly_writebin");
		return 0;
	}
	// The type is stored as its row number in the polymorph table, so inserting or reordering rows
	// changes the meaning of files already written.
	r = combine(r, writeU32(file, (uint32_t)row, bytes));
	return combine(r, writeRecord(file, layout, passThrough, (ParseTable *)polytable[row].subtable, elem, bytes,
						  include, exclude));
}

int poly_readbin(SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{
	ParseTable *polytable = (ParseTable *)tpi[column].subtable;
	int cls = classOf(tpi, column);
	if (cls == TOK_STORAGE_INDIRECT_SINGLE) {
		int present = readPresence(file, bytes);
		if (present <= 0)
			return present < 0 ? -1 : 1;
	}
	uint32_t row;
	if (readU32(file, &row, bytes) < 0)
		return -1;
	// A type index that names no row of the polymorph table is a damaged file.
	int rows = 0;
	// The table carries no count, so its rows are counted up to the terminator before the index
	// from the file is used.
	while (!ParseTableRowIsTerminator(&polytable[rows]))
		rows++;
	// Compared as unsigned, so a value like 0xFFFFFFFF is rejected too instead of turning into -1.
	// A row without a subtable has nothing to read the record with.
	if (row >= (uint32_t)rows || !polytable[row].subtable)
		return -1;
	ParseTable *sub = (ParseTable *)polytable[row].subtable;
	void *elem = elementOf(tpi, column, structptr, index);
	if (elem) {
		int old;
		bool known = StructDeterminePolyType(polytable, elem, &old);
		// An element that already has the right type is read over as it stands; the steps below
		// are for a change of type.
		if (!known || old != (int)row) {
			// Just an embedded element can change type in place, as its space is set by the
			// column's param. With 64 bytes there, a type of 80 is refused below.
			if (cls != TOK_STORAGE_DIRECT_SINGLE)
				return -1;
			if (polytable[row].param > tpi[column].param)
				return -1; // does not fit the embedded field
			// The old contents are released through the old type's table, and before StructInit()
			// overwrites them. When the old type is unknown there is no table to release them
			// with.
			if (known)
				StructDeInitVoid((ParseTable *)polytable[old].subtable, elem);
			StructInit(sub, elem);
		}
	} else {
		int err = 1;
		// The size comes from the row of the chosen type, not from the column, since types in one
		// polymorph table may differ in size.
		elem = TokenStoreAllocCharged(tpi, column, structptr, index, (size_t)polytable[row].param, NULL, NULL, &err,
			sub);
		if (!elem)
			return err < 1 ? err : -1;
		StructInit(sub, elem);
	}
	int r = readRecord(file, passThrough, sub, elem, bytes, include, exclude);
	// A record that changed the element's own type column would have it
	// released as another type later: reset it to a clean one of its table.
	int now;
	// This runs before r is returned, so an element left half read by a failed record is checked
	// as well.
	if (!StructDeterminePolyType(polytable, elem, &now) || now != (int)row) {
		// sub is the table the element was initialised with, so it is the one to release it by,
		// whatever the type column now says.
		StructDeInitVoid(sub, elem);
		StructInit(sub, elem);
		return -1;
	}
	return r;
}
