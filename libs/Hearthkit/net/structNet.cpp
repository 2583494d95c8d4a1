// Struct send and receive over packets, the per-type network differences,
// the send accounting.
#include "structNet.h"

#include <stdarg.h>
#include <string.h>

#include "MultiVal.h"
#include "autorun.h"
#include "bitstream.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "memtrack.h"
#include "netprivate.h"
#include "packet.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structfunctioncall.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks_helpers.h"
#include "textparsercallbacks_string.h"
#include "textparserdispatch.h"
#include "textparserfield.h"
#include "textparserformat.h"
#include "textparserkeycompare.h"
#include "timing.h"
#include "tokenstore.h"
#include "tokenstorearray.h"
#include "tokenstoreloops.h"

// Writes a struct as a header bit (are the values differences?), then a 1 bit, a packed column
// index and the value for each column sent, then a closing 0 bit, and reads that form back.
// ParserSend picks the columns, sendField the array form, and the senddiff functions write single
// values, calling ParserSend again for sub-structs; ParserRecv, recvField and the recvdiff
// functions mirror that path. Values carry no type or length, so both sides need the same column
// layout, the same order of reads and the same dirtyDiffs flag. A null struct on receive still
// reads the values and drops them, which keeps the packet position right. The world offset,
// switches and counters are plain globals used without a lock.
int verifyDirtyBits;
AUTO_CMD_INT(verifyDirtyBits, verifyDirtyBits);
int parserTimingFlags;
AUTO_CMD_INT(parserTimingFlags, parserTimingFlags) ACMD_FLAGS(0x2);

// The buffer is static, so the pointer stays valid and reportV does not free it.
char *DEFAULT_LATELINK_GetRecvFailCommentString(void)
{
	static char empty[1] = "";
	return empty;
}

// The one marker a table built from a peer's description puts on a column
// that has no local counterpart: its values are read and thrown away.
const char ParserIncompatibleDataType[] = "IncompatibleDataType";

namespace {

// Keyed earray operation codes (3 bits).
enum { KEYED_DIFF = 0, KEYED_REMOVE = 1, KEYED_ADD = 2, KEYED_END = 3, KEYED_IDENTICAL = 4 };

// Borrowed from the caller of ParserSetWorldPositionOffset, so the three floats must outlive its
// use. Null turns the offset off.
const float *sWorldOffset;

const char kOverrun[] = "Packet overrun or float corruption";

// ---- failures ----------------------------------------------------------------------

void reportV(uint32_t flags, int fatal, const char *format, va_list args)
{
	char text[1024];
	quick_vsprintf(text, sizeof(text), format, args);
	const char *comment = GetRecvFailCommentString();
	if (!comment)
		comment = "";
	// Bad data from an untrustworthy peer is an expected event and is only reported; the same
	// failure on other links raises an assert, since there it means the two sides disagree.
	if (flags & untrustworthy)
		Errorf(1, __FILE__, __LINE__, "%s%s", comment, text);
	else
		superassertf("0", "%s%s", fatal, __FILE__, __LINE__, comment, text);
}

// Reports a receive failure; returns 0 for the caller to return.
int recvFail(uint32_t flags, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	reportV(flags, 0, format, args);
	va_end(args);
	return 0;
}

// Same as recvFail, but passes 1 as the fatal argument of the assert. The flag has no effect with
// untrustworthy set, where reportV takes the Errorf branch.
int recvFailFatal(uint32_t flags, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	reportV(flags, 1, format, args);
	va_end(args);
	return 0;
}

// ---- small forms -------------------------------------------------------------------

inline void putBit(Packet *pak, int on) { pktPutBits(pak, 1, on ? 1u : 0u); }

inline int classOf(const ParseTable *tpi, int column) { return TokenStoreGetStorageType(tpi[column].type); }
inline uint32_t codeOf(const ParseTable *tpi, int column) { return TOK_GET_TYPE(tpi[column].type); }
inline ParseTable *subOf(const ParseTable *tpi, int column) { return (ParseTable *)tpi[column].subtable; }
inline const char *nameOf(ParseTable *tpi)
{
	const char *n = ParserGetTableName(tpi);
	return n ? n : "(UNNAMED)";
}

// Both the cached plan and the plain table walk in ParserSend use this test, as does
// buildCounters, so a change here alters what goes on the wire and what is counted together.
bool neverSent(const ParseTable *tpi, int column)
{
	uint64_t type = tpi[column].type;
	uint32_t code = TOK_GET_TYPE(type);
	if (code == TOK_IGNORE || code == TOK_START || code == TOK_END)
		return true;
	return (type & (TOK_REDUNDANTNAME | TOK_UNOWNED)) != 0;
}

// The byte width of a direct single integer column, 0 for any other.
int plainIntegerWidth(uint64_t type)
{
	// A nonzero storage field means an array or an indirect value, where the bytes at the column's
	// offset are not the integer itself. Callers take 0 as "cannot compare by bytes": an INT16
	// column gives 2, a float column 0.
	if (type & TOK_STORAGE_BITS)
		return 0;
	switch (TOK_GET_TYPE(type)) {
	case TOK_U8_X:
	case TOK_BOOL_X:
	case TOK_BOOLFLAG_X: return 1;
	case TOK_INT16_X: return 2;
	case TOK_INT_X:
	case TOK_TIMESTAMP_X:
	case TOK_LINENUM_X: return 4;
	case TOK_INT64_X: return 8;
	default: return 0;
	}
}

// The include mask needs its bits present together, while one matching exclude bit is enough to
// reject. With include 6, a type holding only bit 2 of it is rejected; an include of 0 lets the
// column through to the exclude test.
bool masksReject(uint64_t type, uint64_t include, uint64_t exclude)
{
	return (include && (type & include) != include) || (type & exclude);
}

int earrayCount(ParseTable *tpi, int column, const void *structptr)
{
	return TokenFieldNumElems(tpi, column, structptr);
}

// Elements an untrusted peer may put in the column.
int untrustedLimit(ParseTable *tpi, int column)
{
	// The column's MAX_ARRAY_SIZE can raise the default limit but not lower it: a smaller value in
	// the format string is ignored and the default is returned.
	int max;
	if (TokenHasFormatString(&tpi[column]) && GetIntFromTPIFormatString(&tpi[column], "MAX_ARRAY_SIZE", &max) &&
		max > STRUCTNET_UNTRUSTED_ARRAY_MAX)
		return max;
	return STRUCTNET_UNTRUSTED_ARRAY_MAX;
}

// Grows an earray to hold element index (new elements empty).
void growTo(ParseTable *tpi, int column, void *structptr, int index)
{
	if (earrayCount(tpi, column, structptr) <= index)
		TokenStoreSetEArraySize(tpi, column, structptr, index + 1);
}

// Shrinks an earray to size, releasing what the removed elements own.
void shrinkTo(ParseTable *tpi, int column, void *structptr, int size)
{
	int count = earrayCount(tpi, column, structptr);
	if (count <= size)
		return;
	// Arrays of pointers own their elements, so these are destroyed before the size is cut;
	// cutting first would lose the pointers and leak them. Other arrays are just made shorter.
	bool pointers = classOf(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY;
	if (pointers)
		for (int i = count - 1; i >= size; i--)
			nonarray_destroystruct(tpi, &tpi[column], column, structptr, i);
	TokenStoreSetEArraySize(tpi, column, structptr, size);
}

// ---- send accounting ---------------------------------------------------------------

struct NetCounter {
	char *name;
	int sent;     // sends that wrote something
	int seen;     // times considered
	// Grows by the change in pktGetSize around a field in ParserSend, so it includes the has-more
	// bit and the column index. Struct counters and the root counter leave it at 0.
	int64_t bytes;
	bool isStruct;
	bool isRoot;
};

// While false, counterFor finds nothing, so sending skips the accounting and existing counts stay
// as they are.
bool sAccounting;
// Borrows the counters; sCounters is the list they are freed through. Keys are addresses, so a
// table must stay in place while its counters exist.
StashTable sCounterByRow;   // column row (or table) -> counter
NetCounter **sCounters;     // every counter
// Collects the structs sent whose table has no counter of its own.
NetCounter *sRootCounter;

// The key is compared by address: a table for a struct counter, a table row for a column counter.
// Null means "do not count", which callers must check.
NetCounter *counterFor(const void *key)
{
	if (!sAccounting || !sCounterByRow)
		return NULL;
	void *found = NULL;
	return stashFindPointer(sCounterByRow, key, &found) ? (NetCounter *)found : NULL;
}

// The new counter goes on sCounters at once, which makes structNetClearCounters its owner whatever
// the caller does with the pointer. The name is a copy.
NetCounter *newCounter(const char *name, bool isStruct, bool isRoot)
{
	NetCounter *c = (NetCounter *)hkMalloc(sizeof(NetCounter));
	memset(c, 0, sizeof(*c));
	estrCopy2(&c->name, name);
	c->isStruct = isStruct;
	c->isRoot = isRoot;
	eaPush(&sCounters, c);
	return c;
}

// Gives a table and its columns counters named by path, going down into sub-struct columns. The
// table is entered before its columns are walked, so a table that contains itself stops at the
// counterFor test; the depth limit of 32 is a second stop. A table reached by two paths keeps the
// name of the first.
void buildCounters(ParseTable *tpi, const char *path, int depth)
{
	if (!sCounterByRow)
		sCounterByRow = stashTableCreateAddress(64);
	if (depth > 32 || counterFor(tpi))
		return;
	stashAddPointer(sCounterByRow, tpi, newCounter(path, true, false), false);
	for (int c = 0; !ParseTableRowIsTerminator(&tpi[c]) && codeOf(tpi, c) != TOK_END; c++) {
		if (neverSent(tpi, c) || !tpi[c].name)
			continue;
		char *name = NULL;
		estrPrintf(&name, "%s/%s", path, tpi[c].name);
		// Row 0 has the same address as the table, so a lookup for it finds the struct counter.
		// The check leaves such an existing entry alone.
		if (!counterFor(&tpi[c]))
			stashAddPointer(sCounterByRow, &tpi[c], newCounter(name, false, false), false);
		if (codeOf(tpi, c) == TOK_STRUCT_X && subOf(tpi, c))
			buildCounters(subOf(tpi, c), name, depth + 1);
		estrDestroy(&name);
	}
}

// ---- quick comparison (dirty-bit mode) --------------------------------------------

int fixedElementBytes(uint32_t code)
{
	switch (code) {
	case TOK_U8_X: return 1;
	case TOK_INT16_X: return 2;
	case TOK_INT_X:
	case TOK_F32_X:
	case TOK_QUATPYR_X:
	case TOK_MATPYR_X: return 4;
	case TOK_INT64_X: return 8;
	// 0 tells quickChanged that the element size is not known here, and it then reports the array
	// as changed.
	default: return 0;
	}
}

// A cheap first test for dirty-bit mode. False must mean the column needs no sending; true may be
// wrong, because the per-type senddiff compares again and ParserSend takes back a field that sent
// nothing. New column types can therefore safely fall to the default of true. With no old struct
// the answer is true.
bool quickChanged(ParseTable *tpi, int column, const void *oldStruct, const void *newStruct)
{
	if (!oldStruct)
		return true;
	const ParseTable *row = &tpi[column];
	uint32_t code = TOK_GET_TYPE(row->type);
	const char *a = (const char *)oldStruct + row->storeoffset;
	const char *b = (const char *)newStruct + row->storeoffset;
	switch (classOf(tpi, column)) {
	case TOK_STORAGE_DIRECT_SINGLE:
		switch (code) {
		case TOK_U8_X:
		case TOK_BOOL_X:
		case TOK_BOOLFLAG_X: return memcmp(a, b, 1) != 0;
		case TOK_INT16_X: return memcmp(a, b, 2) != 0;
		case TOK_INT_X:
		case TOK_F32_X:
		case TOK_TIMESTAMP_X:
		case TOK_LINENUM_X: return memcmp(a, b, 4) != 0;
		case TOK_INT64_X: return memcmp(a, b, 8) != 0;
		// For a string held inside the struct, param is the buffer size, so the comparison stays
		// inside the buffer even without a terminator.
		case TOK_STRING_X: return strncmp(a, b, (size_t)row->param) != 0;
		case TOK_BIT:
			return TokenStoreGetBit(tpi, column, oldStruct) != TokenStoreGetBit(tpi, column, newStruct);
		case TOK_COMMAND: return false;
		default: return true;
		}
	case TOK_STORAGE_DIRECT_FIXEDARRAY: {
		int width = fixedElementBytes(code);
		return !width || memcmp(a, b, (size_t)width * (size_t)row->param) != 0;
	}
	case TOK_STORAGE_INDIRECT_SINGLE: {
		const void *pa = *(const void *const *)a;
		const void *pb = *(const void *const *)b;
		if (code == TOK_STRING_X || code == TOK_FILENAME_X) {
			if (pa == pb)
				return false;
			if (!pa || !pb)
				return true;
			return strcmp((const char *)pa, (const char *)pb) != 0;
		}
		// References are compared by pointer, not by name. The pointer value 1 counts as changed
		// even when both sides hold it.
		if (code == TOK_REFERENCE_X)
			return pa != pb || pa == (const void *)1;
		return true;
	}
	case TOK_STORAGE_DIRECT_EARRAY:
	case TOK_STORAGE_INDIRECT_EARRAY: {
		int n = earrayCount(tpi, column, oldStruct);
		if (n != earrayCount(tpi, column, newStruct))
			return true;
		const void *wa, *wb;
		int size;
		// The element count is known to be equal here, so one memcmp over the raw elements
		// decides. If the column cannot give raw words, it counts as changed.
		if (!earray_getrawwords(tpi, column, oldStruct, newStruct, &wa, &wb, &size))
			return true;
		return n && memcmp(wa, wb, (size_t)n * (size_t)size) != 0;
	}
	default: return true;
	}
}

// ---- field send --------------------------------------------------------------------

struct SendCtx {
	Packet *pak;
	uint32_t flags; // the field flags (allowDiffs only when diffs are in effect)
	uint64_t include, exclude;
	ParserSendFilter filter;
};

// Without dirtyDiffs the elements follow one another with no count, so the receiver must have the
// same param in its table. With it, changed elements go as index and value, ended by packed
// 0xFFFFFFFF: with only element 1 of 3 changed, the stream is 1, the value, 0xFFFFFFFF. A matrix
// goes as one value, not float by float.
int sendFixedArray(ParseTable *tpi, int column, const void *oldStruct, const void *newStruct, const SendCtx &x)
{
	if (codeOf(tpi, column) == TOK_MATPYR_X)
		return nonarray_senddiff(x.pak, tpi, column, oldStruct, newStruct, 0, x.flags, x.include, x.exclude, x.filter);
	int any = 0;
	int n = (int)tpi[column].param;
	if (x.flags & dirtyDiffs) {
		for (int i = 0; i < n; i++) {
			int mark = pktGetSize(x.pak);
			pktPutBitsPacked(x.pak, (uint32_t)i);
			int sent = nonarray_senddiff(x.pak, tpi, column, oldStruct, newStruct, i, x.flags, x.include, x.exclude,
				x.filter);
			// The index is written before it is known whether the element has something to send;
			// the mark takes it back, or the receiver would read the next index as this element's
			// value.
			if (!sent)
				pktSetSize(x.pak, mark);
			any |= sent;
		}
		pktPutBitsPacked(x.pak, 0xFFFFFFFFu);
		return any;
	}
	for (int i = 0; i < n; i++)
		any |= nonarray_senddiff(x.pak, tpi, column, oldStruct, newStruct, i, x.flags, x.include, x.exclude, x.filter);
	return any;
}

// Writes the count in 32 bits and a resized bit, then the elements. A missing old struct counts as
// an empty array.
int sendPlainEArray(ParseTable *tpi, int column, const void *oldStruct, const void *newStruct, const SendCtx &x)
{
	int n = earrayCount(tpi, column, newStruct);
	int oldN = oldStruct ? earrayCount(tpi, column, oldStruct) : 0;
	pktPutBits(x.pak, 32, (uint32_t)n);
	// After a change of length, elements are sent whole and without index list. Going from 2 to 3
	// elements writes 3, a 1 bit and three full values. The flags passed are forceFull alone, and
	// recvPlainEArray derives the same from the resized bit; the two must stay in step.
	if (n != oldN) {
		putBit(x.pak, 1);
		for (int i = 0; i < n; i++)
			nonarray_senddiff(x.pak, tpi, column, NULL, newStruct, i, forceFull, x.include, x.exclude, x.filter);
		return 1;
	}
	putBit(x.pak, 0);
	int any = 0;
	if (x.flags & dirtyDiffs) {
		// An index list even without an old copy: a receiver in dirty-bit
		// mode reads one up to packed -1.
		const void *wa = NULL, *wb = NULL;
		int size = 0;
		bool raw = oldStruct && earray_getrawwords(tpi, column, oldStruct, newStruct, &wa, &wb, &size);
		for (int i = 0; i < n; i++) {
			// Elements with equal raw bytes are passed over without calling their senddiff. When
			// raw is false, each senddiff does its own comparison.
			if (raw && !memcmp((const char *)wa + i * size, (const char *)wb + i * size, (size_t)size))
				continue;
			int mark = pktGetSize(x.pak);
			pktPutBitsPacked(x.pak, (uint32_t)i);
			int sent = nonarray_senddiff(x.pak, tpi, column, oldStruct, newStruct, i, x.flags, x.include, x.exclude,
				x.filter);
			if (!sent)
				pktSetSize(x.pak, mark);
			any |= sent;
		}
		pktPutBitsPacked(x.pak, 0xFFFFFFFFu);
		return any;
	}
	for (int i = 0; i < n; i++)
		any |= nonarray_senddiff(x.pak, tpi, column, oldStruct, newStruct, i, x.flags, x.include, x.exclude, x.filter);
	return any;
}

// Merges two arrays that must both be sorted by the key, writing one 3-bit code per step. Old keys
// 1, 2, 4 against new 2, 3, 4 give REMOVE for 1, DIFF for 2, ADD for 3, DIFF for 4, then END. If
// either array were out of order, elements present in both could go out as a remove and an add.
int sendKeyedEArray(ParseTable *tpi, int column, int key, const void *oldStruct, const void *newStruct,
	const SendCtx &x)
{
	ParseTable *sub = subOf(tpi, column);
	void *const *oldArr = *(void *const *const *)((const char *)oldStruct + tpi[column].storeoffset);
	void *const *newArr = *(void *const *const *)((const char *)newStruct + tpi[column].storeoffset);
	int no = earrayCount(tpi, column, oldStruct);
	int nn = earrayCount(tpi, column, newStruct);
	ParserCompareFieldFunction cmp = ParserGetCompareFunction(sub, key);
	ParserCompareContext ctx = {sub, key};
	int i = 0, j = 0, any = 0;
	for (;;) {
		if (i >= no && j >= nn) {
			pktPutBits(x.pak, 3, KEYED_END);
			break;
		}
		// Once one array is used up, the rest of the other is removes or adds. The comparison
		// takes the addresses of the element pointers, not the elements.
		int order = (i >= no) ? 1 : (j >= nn) ? -1 : cmp(&ctx, &oldArr[i], &newArr[j]);
		if (order < 0) {
			pktPutBits(x.pak, 3, KEYED_REMOVE);
			i++;
			any = 1;
		} else if (order > 0) {
			pktPutBits(x.pak, 3, KEYED_ADD);
			// A new element has no old copy, so dirtyDiffs is cleared and it goes whole.
			// recvKeyedEArray clears the same flag for ADD.
			ParserSend(sub, x.pak, NULL, newArr[j], x.flags & ~(uint32_t)dirtyDiffs, x.include, x.exclude, x.filter);
			j++;
			any = 1;
		} else {
			int mark = pktGetSize(x.pak);
			pktPutBits(x.pak, 3, KEYED_DIFF);
			int sent = ParserSend(sub, x.pak, oldArr[i], newArr[j], x.flags, x.include, x.exclude, x.filter);
			// In dirty-bit mode an element that sent nothing shrinks to the IDENTICAL code alone.
			// In the other modes it stays a DIFF with an empty body, and the array counts as sent.
			if ((x.flags & dirtyDiffs) && !sent) {
				pktSetSize(x.pak, mark);
				pktPutBits(x.pak, 3, KEYED_IDENTICAL);
			} else {
				any = 1;
			}
			i++;
			j++;
		}
	}
	return any;
}

int sendEArray(ParseTable *tpi, int column, const void *oldStruct, const void *newStruct, const SendCtx &x)
{
	if (codeOf(tpi, column) == TOK_FUNCTIONCALL_X)
		return nonarray_senddiff(x.pak, tpi, column, oldStruct, newStruct, 0, x.flags, x.include, x.exclude, x.filter);
	int key;
	// The keyed form needs an old array to compare with, a key column, an array of pointers and a
	// comparison function. Otherwise a 0 bit announces the plain form. Function calls return
	// earlier and write no such bit, which recvField copies.
	if (!(x.flags & forceFull) && oldStruct && ParserColumnGetIndexedKeyColumn(tpi, column, &key) &&
		classOf(tpi, column) == TOK_STORAGE_INDIRECT_EARRAY && ParserGetCompareFunction(subOf(tpi, column), key)) {
		putBit(x.pak, 1);
		return sendKeyedEArray(tpi, column, key, oldStruct, newStruct, x);
	}
	putBit(x.pak, 0);
	return sendPlainEArray(tpi, column, oldStruct, newStruct, x);
}

// recvField must make the same choices in the same order, since the stream does not say which kind
// of column follows.
int sendField(ParseTable *tpi, int column, const void *oldStruct, const void *newStruct, const SendCtx &x)
{
	uint64_t type = tpi[column].type;
	if (TokenIsEArrayField(type))
		return sendEArray(tpi, column, oldStruct, newStruct, x);
	if (TokenIsFixedArrayField(type))
		return sendFixedArray(tpi, column, oldStruct, newStruct, x);
	return nonarray_senddiff(x.pak, tpi, column, oldStruct, newStruct, 0, x.flags, x.include, x.exclude, x.filter);
}

// ---- field receive -----------------------------------------------------------------

void applyOffset(ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	if (!(flags & applyWorldOffset) || !(tpi[column].type & TOK_WORLD_POSITION) || !structptr || !sWorldOffset)
		return;
	// The remainder picks the axis, so an array holding several positions works too: element 4
	// gets the offset of axis 1.
	float *f = (float *)((char *)structptr + tpi[column].storeoffset) + index;
	*f = *f + sWorldOffset[index % 3];
}

// Reads what sendFixedArray wrote. A null structptr passes through to the element readers, which
// drop the values.
int recvFixedArray(ParseTable *tpi, int column, Packet *pak, void *structptr, uint32_t flags)
{
	if (codeOf(tpi, column) == TOK_MATPYR_X)
		return nonarray_recvdiff(pak, tpi, column, structptr, 0, flags);
	int n = (int)tpi[column].param;
	if (flags & dirtyDiffs) {
		for (;;) {
			int i = (int)pktGetBitsPacked(pak);
			if (pak->error_occurred)
				return recvFail(flags, kOverrun);
			if (i == -1)
				return 1;
			// The index comes off the wire and is used to write into the struct, so it is checked
			// for trusted links as well. The end mark 0xFFFFFFFF has become -1 by the cast and is
			// handled above.
			if (i < 0 || i >= n)
				return recvFail(flags, "Bad index for fixed array");
			if (!nonarray_recvdiff(pak, tpi, column, structptr, i, flags))
				return 0;
			if (pak->error_occurred)
				return recvFail(flags, kOverrun);
			applyOffset(tpi, column, structptr, i, flags);
		}
	}
	for (int i = 0; i < n; i++) {
		if (!nonarray_recvdiff(pak, tpi, column, structptr, i, flags))
			return 0;
		if (pak->error_occurred)
			return recvFail(flags, kOverrun);
		applyOffset(tpi, column, structptr, i, flags);
	}
	return 1;
}

int recvPlainEArray(ParseTable *tpi, int column, Packet *pak, void *structptr, uint32_t flags)
{
	int size = (int)pktGetBits(pak, 32);
	int resized = (int)pktGetBits(pak, 1);
	if (pak->error_occurred)
		return recvFail(flags, kOverrun);
	// A negative size is corrupt whoever sent it.
	if (size < 0 || ((flags & untrustworthy) && size > untrustedLimit(tpi, column)))
		return recvFail(flags, "Array size %d received - presumed corruption", size);
	// The resized bit means the sender wrote whole values and no index list, whatever mode the
	// struct is in; elemFlags carries that to the element readers.
	uint32_t elemFlags = flags;
	if (resized)
		elemFlags = (flags | forceFull) & ~(uint32_t)dirtyDiffs;
	// Removed elements go before new values are read, so the array is at most size long when the
	// elements arrive.
	if (structptr)
		shrinkTo(tpi, column, structptr, size);
	if (elemFlags & dirtyDiffs) {
		for (;;) {
			int i = (int)pktGetBitsPacked(pak);
			if (pak->error_occurred)
				return recvFail(flags, kOverrun);
			if (i == -1)
				return 1;
			if (i < -1 || i >= size)
				return recvFail(flags, "Illegal earray index");
			if (structptr) {
				int count = earrayCount(tpi, column, structptr);
				// An index may fall on an existing element or just past the last one, which
				// appends. With 3 elements held, 3 grows the array and 4 is refused: a gap means
				// the receiver's copy is not the one the sender compared with.
				if (i > count)
					return recvFail(flags,
						"Illegal array index while receiving %s column %d. Did you modify something on the client "
						"that is maintained on the server?",
						nameOf(tpi), column);
				if (i == count)
					growTo(tpi, column, structptr, i);
			}
			if (!nonarray_recvdiff(pak, tpi, column, structptr, i, elemFlags))
				return 0;
		}
	}
	int key;
	bool keyed = ParserColumnGetIndexedKeyColumn(tpi, column, &key);
	if (structptr && !earrayCount(tpi, column, structptr)) {
		// Reserve no more than the packet can hold: every element takes a byte.
		int room = pktGetRemaining(pak);
		// The claimed size is not trusted for the allocation. A size of 1000000 with 200 left in
		// the packet reserves 200, and growTo adds more if the elements really come.
		if (size > 0)
			TokenStoreSetEArrayCapacity(tpi, column, structptr, size < room ? size : room);
		// Has to happen while the array is still empty, before elements are put in. An empty
		// result in a TOK_ALWAYS_ALLOC column is left unindexed.
		if (keyed && (size > 0 || !(tpi[column].type & TOK_ALWAYS_ALLOC)))
			TokenStoreEArrayMakeIndexed(tpi, column, structptr);
	}
	for (int i = 0; i < size; i++) {
		if (pktEnd(pak))
			return 1;
		if (pak->error_occurred)
			return recvFail(flags, kOverrun);
		if (structptr)
			growTo(tpi, column, structptr, i);
		if (!nonarray_recvdiff(pak, tpi, column, structptr, i, elemFlags))
			return 0;
	}
	return 1;
}

// Replays the sender's codes on the receiver's own array. i is the place in that array as it
// changes: DIFF, ADD and IDENTICAL move past an element, while REMOVE stays, as the next one
// slides into the gap. The array must match the sender's old one, and the bounds checks catch a
// copy that is too short.
int recvKeyedEArray(ParseTable *tpi, int column, Packet *pak, void *structptr, uint32_t flags)
{
	ParseTable *sub = subOf(tpi, column);
	if (!sub || classOf(tpi, column) != TOK_STORAGE_INDIRECT_EARRAY || codeOf(tpi, column) != TOK_STRUCT_X)
		return recvFail(flags,
			"Trying to receive an indexed earray, %s[%d](%s). This field has no subtable. This is likely due to "
			"packet corruption or version mismatch",
			nameOf(tpi), column, tpi[column].name ? tpi[column].name : "");
	void ***slot = structptr ? (void ***)((char *)structptr + tpi[column].storeoffset) : NULL;
	const char *colName = tpi[column].name ? tpi[column].name : "";
	const char *subName = nameOf(sub);
	int i = 0;
	bool first = true;
	for (;;) {
		uint32_t code = pktGetBits(pak, 3);
		if (pak->error_occurred)
			return recvFail(flags, kOverrun);
		// The array is made indexed on the first code, before an element can be inserted. If that
		// code is END on a TOK_ALWAYS_ALLOC column, the empty array stays as it is.
		if (first) {
			first = false;
			int key;
			if (slot && !eaSize(slot) && ParserColumnGetIndexedKeyColumn(tpi, column, &key) &&
				!(code == KEYED_END && (tpi[column].type & TOK_ALWAYS_ALLOC)))
				TokenStoreEArrayMakeIndexed(tpi, column, structptr);
		}
		// Read again on each pass because REMOVE and ADD change the size. Without a struct there
		// is no array, n is 0 and the range checks are skipped.
		int n = slot ? eaSize(slot) : 0;
		switch (code) {
		case KEYED_DIFF:
			if (slot && i >= n)
				return recvFail(flags,
					"Receiving earray element DIFF in %s column %d (%s[%d], type %s), but it doesn't already exist "
					"(cur size=%d).",
					nameOf(tpi), column, colName, i, subName, n);
			if (!ParserRecv(sub, pak, slot ? (*slot)[i] : NULL, flags))
				return recvFail(flags,
					"Earray corruption while receiving %s column %d. Did you modify something on the client that is "
					"maintained on the server?",
					nameOf(tpi), column);
			i++;
			break;
		case KEYED_REMOVE:
			if (slot) {
				if (i >= n)
					return recvFail(flags,
						"Receiving earray element REMOVE in %s column %d (%s[%d], type %s), but it doesn't already "
						"exist (cur size=%d).",
						nameOf(tpi), column, colName, i, subName, n);
				// Taking the element out does not free it, so it is destroyed here.
				void *elem = eaRemove(slot, i);
				StructDestroyVoid(sub, elem);
			}
			break;
		case KEYED_ADD:
			if (slot) {
				// i equal to n appends at the end; beyond that would leave a hole.
				if (i > n)
					return recvFail(flags,
						"Receiving earray element ADD in %s column %d (%s[%d], type %s), but %d is greater than cur "
						"size (%d).",
						nameOf(tpi), column, colName, i, subName, i, n);
				// Adds count against the same bound as a plain array's size.
				if ((flags & untrustworthy) && n + 1 > untrustedLimit(tpi, column))
					return recvFail(flags, "Array size %d received - presumed corruption", n + 1);
				// The element is inserted before its fields are read, so after a failed read the
				// array already owns it and it goes away with the struct. Its place comes from the
				// sender's order, since its key has not arrived yet.
				void *elem = StructCreate(sub);
				eaInsert(slot, elem, i, true);
				if (!ParserRecv(sub, pak, elem, flags & ~(uint32_t)dirtyDiffs))
					return 0;
			} else if (!ParserRecv(sub, pak, NULL, flags & ~(uint32_t)dirtyDiffs)) {
				return 0;
			}
			i++;
			break;
		case KEYED_END: return 1;
		case KEYED_IDENTICAL:
			// Nothing follows this code in the packet, but the element must exist, or the
			// following positions would be out of step.
			if (slot && i >= n)
				return recvFail(flags,
					"Receiving earray element INDENTICAL in %s column %d (%s[%d], type %s), but it doesn't already "
					"exist (cur size=%d).",
					nameOf(tpi), column, colName, i, subName, n);
			i++;
			break;
		default:
			return recvFail(flags, "Received bad data in packed struct from server (code probably out of sync)");
		}
	}
}

// Reads the keyed bit for earrays just where sendEArray wrote one: after the function call case,
// before the array body.
int recvField(ParseTable *tpi, int column, Packet *pak, void *structptr, uint32_t flags)
{
	uint64_t type = tpi[column].type;
	if (TokenIsEArrayField(type)) {
		if (codeOf(tpi, column) == TOK_FUNCTIONCALL_X)
			return nonarray_recvdiff(pak, tpi, column, structptr, 0, flags);
		if (pktGetBits(pak, 1))
			return recvKeyedEArray(tpi, column, pak, structptr, flags);
		return recvPlainEArray(tpi, column, pak, structptr, flags);
	}
	if (TokenIsFixedArrayField(type))
		return recvFixedArray(tpi, column, pak, structptr, flags);
	return nonarray_recvdiff(pak, tpi, column, structptr, 0, flags);
}

} // namespace

// Opens the internal recvField to other code. It reads the value only: the has-more bit and the
// column index must be read already, and flags must hold forceFull if the values were sent whole.
int ParserRecvField(ParseTable *tpi, int column, Packet *pak, void *structptr, uint32_t flags)
{
	return recvField(tpi, column, pak, structptr, flags);
}

// ---- ParserSend / ParserRecv ---------------------------------------------------------

namespace {

// The sendable columns under the default masks (include 0, exclude
// NO_NETSEND), with the byte width of the plain integers among them.
struct NetPlanEntry {
	// The column's index in the table, not its place in the plan; it is what goes on the wire.
	int column;
	uint32_t offset;
	int width;
};
struct NetSendPlan {
	int count;
	// The list runs on past the struct: buildNetSendPlan allocates room for the full count behind
	// it.
	NetPlanEntry entries[1];
};

// Counts first, then fills. Both loops must use the same conditions, because the second writes
// into a block sized by the first.
void *buildNetSendPlan(ParseTable *tpi)
{
	int count = 0;
	for (int c = 0; !ParseTableRowIsTerminator(&tpi[c]) && codeOf(tpi, c) != TOK_END; c++)
		if (!neverSent(tpi, c) && !(tpi[c].type & TOK_NO_NETSEND))
			count++;
	NetSendPlan *plan = (NetSendPlan *)hkMalloc(sizeof(NetSendPlan) + (size_t)count * sizeof(NetPlanEntry));
	plan->count = 0;
	for (int c = 0; !ParseTableRowIsTerminator(&tpi[c]) && codeOf(tpi, c) != TOK_END; c++)
		if (!neverSent(tpi, c) && !(tpi[c].type & TOK_NO_NETSEND))
			plan->entries[plan->count++] = {c, tpi[c].storeoffset, plainIntegerWidth(tpi[c].type)};
	return plan;
}

// The plan is kept on the table's info, so the table's types and offsets must not change after its
// first send. Null when the table has no info; ParserSend then walks the table itself.
const NetSendPlan *netSendPlan(ParseTable *tpi)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(tpi);
	return info ? (const NetSendPlan *)ParserTableInfoPlan(&info->netSendPlan, tpi, buildNetSendPlan) : NULL;
}

// Takes only the widths given by plainIntegerWidth; 8 is the default case, so callers must filter
// out 0 first.
bool sameInteger(const char *a, const char *b, int width)
{
	switch (width) {
	case 1: return *(const uint8_t *)a == *(const uint8_t *)b;
	case 2: return !memcmp(a, b, 2);
	case 4: return !memcmp(a, b, 4);
	default: return !memcmp(a, b, 8);
	}
}

// Profiler zones while the profiler runs: parserTimingFlags bit 0 times,
// bit 1 counts packet bits. 0 when neither applies.
int zoneMode()
{
	if (!autoTimersPublicState.enabled)
		return 0;
	// Timing wins when both bits are set: flags of 3 give mode 1.
	return (parserTimingFlags & 1) ? 1 : (parserTimingFlags & 2) ? 2 : 0;
}

// Callers read zoneMode once and pass the same mode to each start and stop, so the pairs balance
// even if the profiler is switched on or off in between.
void zoneStart(int mode, Packet *pak, const char *name, PerfInfoStaticData *site)
{
	if (mode == 1)
		autoTimerStart(name, site);
	else if (mode == 2)
		autoTimerStartPacket(pak, name, site);
}

void zoneStop(int mode)
{
	if (mode)
		autoTimerStop();
}

// The table's zone records: [0] its send, [1] its receive, [2 + c] column
// c; allocated on first use, without a lock (a table's records must exist
// before two threads send or receive it at once).
PerfInfoStaticData *tableZones(ParseTable *tpi)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(tpi);
	if (!info)
		return NULL;
	if (!info->netZones) {
		int rows = 0;
		while (!ParseTableRowIsTerminator(&tpi[rows]))
			rows++;
		// Zeroed memory for one record per row plus the two for the table, which is why column c
		// is found at 2 + c.
		info->netZones = (PerfInfoStaticData *)hkCalloc((size_t)rows + 2, sizeof(PerfInfoStaticData));
	}
	return info->netZones;
}

const char *columnZoneName(ParseTable *tpi, int column) { return tpi[column].name ? tpi[column].name : "(unnamed)"; }

// The marker itself, or the pooled copy that registration puts in its place.
bool isIncompatibleMarker(const char *name)
{
	// The name is compared by address, not by text, which costs nothing per column. The pool
	// lookup is done once, on the first call.
	static const char *const pooled =
		allocAddString_dbg(ParserIncompatibleDataType, 0, 0, 0, __FILE__, __LINE__);
	return name == ParserIncompatibleDataType || name == pooled;
}

} // namespace

// Returns 1 if a field was sent, else 0, but writes at least the two bits of the unchanged form,
// so the packet must be read with ParserRecv either way. A null newStruct gives just those bits.
// Without an old struct, or with forceFull, values go whole. Sub-structs come back here through
// struct_senddiff and poly_senddiff.
int ParserSend(ParseTable *tpi, Packet *pak, const void *oldStruct, const void *newStruct, uint32_t flags,
	uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	int zones = zoneMode();
	PerfInfoStaticData *tz = zones ? tableZones(tpi) : NULL;
	static PerfInfoStaticData zFull, zDiff, zAllow, zNotDirty, zHasMore, zDone;
	if (zones) {
		bool full = !oldStruct || (flags & forceFull);
		zoneStart(zones, pak, full ? "ParserSend (full)" : "ParserSend (diff)", full ? &zFull : &zDiff);
		zoneStart(zones, pak, nameOf(tpi), &tz[0]);
	}
	// The masks as the caller gave them are kept for field_compare, while x holds those that
	// choose columns. TOK_NO_NETSEND is always added to the exclude mask, and the filter runs
	// before the plan is chosen because it may change these masks.
	uint64_t callerInclude = include, callerExclude = exclude;
	SendCtx x = {pak, flags, include, exclude | TOK_NO_NETSEND, filter};
	if (filter)
		filter(tpi, newStruct, &callerInclude, &callerExclude, &x.include, &x.exclude);
	// This bit decides how the receiver reads the numbers, so x.flags must hold allowDiffs exactly
	// when it is 1.
	bool diffs = (flags & allowDiffs) && !(flags & forceFull) && oldStruct;
	int start = pktGetSize(pak);
	zoneStart(zones, pak, "allowDiffs", &zAllow);
	putBit(pak, diffs);
	zoneStop(zones);
	x.flags = diffs ? (flags | allowDiffs) : (flags & ~(uint32_t)allowDiffs);
	int any = 0;
	bool dirtyMode = (flags & dirtyDiffs) != 0;
	bool dirtyClear = false;
	bool skipFields = !newStruct;
	// A table with a dirty byte of 0 is unchanged, so only the closing bit follows and the fields
	// are not looked at; the three stops close the zones opened so far. With verifyDirtyBits on,
	// the fields are compared anyway and dirtyClear makes a changed one raise an error.
	if (dirtyMode && newStruct) {
		uint8_t dirty;
		if (ParserGetDirtyByte(tpi, newStruct, &dirty) && !dirty) {
			if (!verifyDirtyBits) {
				zoneStart(zones, pak, "notDirty", &zNotDirty);
				putBit(pak, 0);
				zoneStop(zones);
				zoneStop(zones);
				zoneStop(zones);
				return 0;
			}
			dirtyClear = true;
		}
	}
	NetCounter *structCounter = sAccounting && !skipFields ? counterFor(tpi) : NULL;
	if (structCounter)
		structCounter->seen++;
	// The default masks walk the table's cached column list.
	const NetSendPlan *plan =
		(!skipFields && !x.include && x.exclude == TOK_NO_NETSEND) ? netSendPlan(tpi) : NULL;
	// Plain integers are compared by their bytes when there is an old copy. One that gets past
	// this test is known to differ, so field_compare is not called for it below.
	bool byBytes = !dirtyMode && !(flags & forceFull) && oldStruct;
	for (int k = 0; !skipFields; k++) {
		int c, width;
		if (plan) {
			if (k >= plan->count)
				break;
			const NetPlanEntry &e = plan->entries[k];
			c = e.column;
			width = e.width;
			if (byBytes && width &&
				sameInteger((const char *)oldStruct + e.offset, (const char *)newStruct + e.offset, width))
				continue;
		} else {
			c = k;
			if (ParseTableRowIsTerminator(&tpi[c]) || codeOf(tpi, c) == TOK_END)
				break;
			if (neverSent(tpi, c) || masksReject(tpi[c].type, x.include, x.exclude))
				continue;
			width = plainIntegerWidth(tpi[c].type);
			uint32_t off = tpi[c].storeoffset;
			if (byBytes && width && sameInteger((const char *)oldStruct + off, (const char *)newStruct + off, width))
				continue;
		}
		int mark = pktGetSize(pak);
		NetCounter *counter = sAccounting ? counterFor(&tpi[c]) : NULL;
		if (counter)
			counter->seen++;
		// Dirty-bit mode uses the cheap test and can take a field back later. The other modes need
		// a definite answer first, since a field once written stays; forceFull sends without
		// comparing, and without an old struct field_compare decides.
		if (dirtyMode) {
			if (!quickChanged(tpi, c, oldStruct, newStruct))
				continue;
		} else if (!(flags & forceFull) && !(byBytes && width) &&
			!field_compare(tpi, c, oldStruct, newStruct, 0, 1, callerInclude, callerExclude)) {
			continue;
		}
		zoneStart(zones, pak, "hasMore + fieldIndex", &zHasMore);
		putBit(pak, 1);
		// The receiver looks the index up in its own table, so the two tables must number their
		// columns alike.
		pktPutBitsPacked(pak, (uint32_t)c);
		zoneStop(zones);
		zoneStart(zones, pak, columnZoneName(tpi, c), zones ? &tz[2 + c] : NULL);
		int sent = sendField(tpi, c, oldStruct, newStruct, x);
		zoneStop(zones);
		// In dirty-bit mode a field that sent nothing is taken back whole.
		if (dirtyMode && !sent)
			pktSetSize(pak, mark);
		if (counter) {
			if (sent)
				counter->sent++;
			// Measured after a possible rollback, so a field taken back adds 0.
			counter->bytes += pktGetSize(pak) - mark;
		}
		if (sent) {
			any = 1;
			if (dirtyClear)
				Errorf(1, __FILE__, __LINE__, "Dirty bit for %s was not set, but field %s changed", nameOf(tpi),
					tpi[c].name ? tpi[c].name : "");
		}
	}
	// Relies on one putBit raising pktGetSize by 1. For a header of 1 with no fields, the 1 is
	// replaced and the closing 0 follows, giving the same two bits as ParserSendEmpty.
	if (pktGetSize(pak) == start + 1 && diffs) {
		// Nothing followed the header: the unchanged form is two 0 bits
		// whatever the header said.
		pktSetSize(pak, start);
		putBit(pak, 0);
	}
	zoneStart(zones, pak, "done", &zDone);
	putBit(pak, 0);
	zoneStop(zones);
	if (structCounter && any)
		structCounter->sent++;
	// Structs of tables without counters are lumped together here, by number only.
	if (sAccounting && sRootCounter && !structCounter && !skipFields) {
		sRootCounter->seen++;
		if (any)
			sRootCounter->sent++;
	}
	zoneStop(zones);
	zoneStop(zones);
	return any;
}

namespace {

// Returns 0 at the first failure. The position in the packet means nothing after that, so the rest
// must not be read, and the struct may be partly updated.
int recvFields(ParseTable *tpi, Packet *pak, void *structptr, uint32_t flags, int zones, PerfInfoStaticData *tz)
{
	static PerfInfoStaticData zAllow, zHasMore, zIndex;
	zoneStart(zones, pak, "ParserRecv.allowDiffs", &zAllow);
	int whole = !pktGetBits(pak, 1);
	zoneStop(zones);
	// Whether values are whole is told by the packet, not by the caller: a forceFull passed in is
	// cleared and set again from the header bit. dirtyDiffs is not on the wire and stays as the
	// caller set it.
	flags &= ~(uint32_t)forceFull;
	uint32_t fieldFlags = flags | (whole ? (uint32_t)forceFull : 0u);
	int columns = ParserGetTableNumColumns(tpi);
	bool first = true;
	for (;;) {
		zoneStart(zones, pak, "ParserRecv.hasMoreData", &zHasMore);
		uint32_t more = pktGetBits(pak, 1);
		zoneStop(zones);
		if (!more) {
			if (pak->error_occurred)
				return recvFail(flags, kOverrun);
			return 1;
		}
		// The receive time is set once, when the first field arrives, so an unchanged struct keeps
		// its old time.
		if (first) {
			first = false;
			if (structptr)
				ParserSetReceiveTimestamp(tpi, structptr);
		}
		zoneStart(zones, pak, "ParserRecv.fieldIndex", &zIndex);
		uint32_t column = pktGetBitsPacked(pak);
		zoneStop(zones);
		// The header row is never sent: its type word holds no field form, so
		// an index naming it is bad data.
		if (column >= (uint32_t)columns || ParseTableRowIsHeader(tpi, (int)column))
			return recvFail(flags, "Received bad data in packed struct from server (code probably out of sync)");
		if (isIncompatibleMarker(tpi[column].name))
			structptr = NULL;
		zoneStart(zones, pak, columnZoneName(tpi, (int)column), zones ? &tz[2 + column] : NULL);
		int ok = recvField(tpi, (int)column, pak, structptr, fieldFlags);
		zoneStop(zones);
		// The failing reader has already reported the error, so nothing is added here.
		if (!ok)
			return 0;
	}
}

} // namespace

// Returns 1 on success and 0 on a failure that has been reported. A null structptr reads the data
// and drops it. For differences, the struct must hold the values the sender used as its old
// struct.
int ParserRecv(ParseTable *tpi, Packet *pak, void *structptr, uint32_t flags)
{
	// The link overrides a caller that forgot the flag. Since the flag is handed down to
	// sub-structs, they get the strict limits too and do not report again.
	if (pktLinkNotTrustworthy(pak) && !(flags & untrustworthy)) {
		NetLink *link = pktGetLink(pak);
		Errorf(1, __FILE__, __LINE__,
			"Untrustworthy packet being received (struct type %s) without untrustworthy flag set on link: %s",
			nameOf(tpi), link && link->debugName[0] ? link->debugName : "(No link)");
		flags |= untrustworthy;
	}
	int zones = zoneMode();
	PerfInfoStaticData *tz = zones ? tableZones(tpi) : NULL;
	static PerfInfoStaticData zRecv;
	if (zones) {
		zoneStart(zones, pak, "ParserRecv", &zRecv);
		zoneStart(zones, pak, nameOf(tpi), &tz[1]);
	}
	int ok = recvFields(tpi, pak, structptr, flags, zones, tz);
	if (zones) {
		zoneStop(zones);
		zoneStop(zones);
	}
	return ok;
}

// Header 0 and closing 0: ParserRecv takes this as a struct with no changed fields and leaves the
// target as it is.
void ParserSendEmpty(ParseTable *tpi, Packet *pak)
{
	(void)tpi;
	putBit(pak, 0);
	putBit(pak, 0);
}

// Keeps the pointer, not a copy of the values. It takes effect where flags hold applyWorldOffset
// and the column is a fixed array marked TOK_WORLD_POSITION.
void ParserSetWorldPositionOffset(const float *xyz) { sWorldOffset = xyz; }

// Without an old struct the values go whole. Fields that field_compare does not report as changed
// are left out, so the receiver should start from a newly created struct, as pktRecvStruct does.
void pktSendStruct(Packet *pak, ParseTable *tpi, const void *structptr)
{
	ParserSend(tpi, pak, NULL, structptr, 0, 0, 0, NULL);
}

// The caller owns the returned struct. After a failed read the partly filled struct is destroyed
// and null is returned.
static void *recvNewStruct(Packet *pak, ParseTable *tpi, uint32_t flags)
{
	void *s = StructCreate(tpi);
	if (!s)
		return NULL;
	if (!ParserRecv(tpi, pak, s, flags)) {
		StructDestroyVoid(tpi, s);
		return NULL;
	}
	return s;
}

void *pktRecvStruct(Packet *pak, ParseTable *tpi) { return recvNewStruct(pak, tpi, 0); }
// For peers that are not trusted: the flag turns on the array and nesting limits, refuses pooled
// strings and makes failures plain errors.
void *pktRecvStructEx(Packet *pak, ParseTable *tpi) { return recvNewStruct(pak, tpi, untrustworthy); }

// A signed difference: a changed bit; when changed, a positive bit and the
// magnitude packed.
void SendSignedDelta(Packet *pak, int delta)
{
	// An unchanged value costs a single bit. A delta of -5 is written as 1, 0 and packed 5.
	pktPutBits(pak, 1, delta != 0);
	if (!delta)
		return;
	pktPutBits(pak, 1, delta > 0);
	// The magnitude is formed in unsigned arithmetic, so the smallest int, which has no positive
	// counterpart, goes out as 0x80000000 without overflow.
	pktPutBitsPacked(pak, delta > 0 ? (uint32_t)delta : 0u - (uint32_t)delta);
}

int RecvSignedDelta(Packet *pak)
{
	// Reads the steps of SendSignedDelta in the same order: 1, 0, 5 gives -5. The negation is
	// unsigned as well, so a magnitude of 0x80000000 comes back as the smallest int.
	if (!pktGetBits(pak, 1))
		return 0;
	int positive = (int)pktGetBits(pak, 1);
	uint32_t magnitude = pktGetBitsPacked(pak);
	return (int)(positive ? magnitude : 0u - magnitude);
}

// ---- per-type network differences ------------------------------------------------------

namespace {

bool isSingleDirect(const ParseTable *tpi, int column) { return classOf(tpi, column) == TOK_STORAGE_DIRECT_SINGLE; }

// The default of a direct single integer column (its param), else 0.
int64_t intDefault(ParseTable *tpi, int column)
{
	return isSingleDirect(tpi, column) ? (int64_t)tpi[column].param : 0;
}

// Sends a small or 32-bit integer: as a difference against old with
// allowDiffs, else the value packed.
void sendInt32(Packet *pak, uint32_t flags, uint32_t newValue, uint32_t oldValue)
{
	// The subtraction wraps around, and recvInt32 adds with the same wrap, so values far apart
	// still arrive exactly. Old 10 and new 7 send -3.
	if (flags & allowDiffs)
		SendSignedDelta(pak, (int32_t)(newValue - oldValue));
	else
		pktPutBitsPacked(pak, newValue);
}

uint32_t recvInt32(Packet *pak, uint32_t flags, uint32_t oldValue)
{
	// The sender tests allowDiffs and the receiver forceFull, yet they agree: ParserSend keeps
	// allowDiffs only with a header bit of 1, and recvFields sets forceFull for a 0. A dropped
	// struct passes 0 as the old value and ignores the result.
	if (flags & forceFull)
		return pktGetBitsPacked(pak);
	return oldValue + (uint32_t)RecvSignedDelta(pak);
}

} // namespace

// The difference is taken in 32 bits and cut back to 8 on receipt: old 250 and new 4 send -246.
// The return value says whether something was written; 0 lets dirty-bit callers take the index
// back.
int u8_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct, int index,
	uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)include, (void)exclude, (void)filter;
	uint8_t nv = TokenStoreGetU8_inline(tpi, &tpi[column], column, newstruct, index, NULL);
	uint8_t ov = oldstruct ? TokenStoreGetU8_inline(tpi, &tpi[column], column, oldstruct, index, NULL) : 0;
	if ((flags & dirtyDiffs) && oldstruct && nv == ov)
		return 0;
	sendInt32(pak, flags, nv, ov);
	return 1;
}

int u8_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	uint8_t ov = structptr ? TokenStoreGetU8_inline(tpi, &tpi[column], column, structptr, index, NULL) : 0;
	uint32_t v = recvInt32(pak, flags, ov);
	if (structptr)
		TokenStoreSetU8_inline(tpi, &tpi[column], column, structptr, index, (uint8_t)v, NULL, NULL);
	return 1;
}

// Both values are widened with their sign, so old -1 and new 1 differ by 2. With dirtyDiffs and no
// old struct, a value equal to the column's default is not sent.
int int16_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)include, (void)exclude, (void)filter;
	int16_t nv = TokenStoreGetInt16_inline(tpi, &tpi[column], column, newstruct, index, NULL);
	int16_t ov = oldstruct ? TokenStoreGetInt16_inline(tpi, &tpi[column], column, oldstruct, index, NULL)
						   : (int16_t)intDefault(tpi, column);
	if ((flags & dirtyDiffs) && nv == ov)
		return 0;
	sendInt32(pak, flags, (uint32_t)(int32_t)nv, (uint32_t)(int32_t)ov);
	return 1;
}

int int16_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	int16_t ov = structptr ? TokenStoreGetInt16_inline(tpi, &tpi[column], column, structptr, index, NULL) : 0;
	// A whole -1 arrives as 0xFFFFFFFF, and the cast to 16 bits below restores it.
	uint32_t v = recvInt32(pak, flags, (uint32_t)(int32_t)ov);
	if (structptr)
		TokenStoreSetInt16_inline(tpi, &tpi[column], column, structptr, index, (int16_t)v, NULL, NULL);
	return 1;
}

// Without an old struct the column's default stands in for the old value, so in dirty-bit mode a
// field still at its default is left out.
int int_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct, int index,
	uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)include, (void)exclude, (void)filter;
	int nv = TokenStoreGetInt_inline(tpi, &tpi[column], column, newstruct, index, NULL);
	int ov = oldstruct ? TokenStoreGetInt_inline(tpi, &tpi[column], column, oldstruct, index, NULL)
					   : (int)intDefault(tpi, column);
	if ((flags & dirtyDiffs) && nv == ov)
		return 0;
	sendInt32(pak, flags, (uint32_t)nv, (uint32_t)ov);
	return 1;
}

int int_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	// Differences are added to the value now in the struct. If it was changed locally since the
	// last receive, the result is off by that change.
	int ov = structptr ? TokenStoreGetInt_inline(tpi, &tpi[column], column, structptr, index, NULL) : 0;
	uint32_t v = recvInt32(pak, flags, (uint32_t)ov);
	if (structptr)
		TokenStoreSetInt_inline(tpi, &tpi[column], column, structptr, index, (int)v, NULL, NULL);
	return 1;
}

int int64_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)include, (void)exclude, (void)filter;
	uint64_t nv = (uint64_t)TokenStoreGetInt64_inline(tpi, &tpi[column], column, newstruct, index, NULL);
	uint64_t ov = oldstruct ? (uint64_t)TokenStoreGetInt64_inline(tpi, &tpi[column], column, oldstruct, index, NULL)
							: (uint64_t)intDefault(tpi, column);
	if ((flags & dirtyDiffs) && nv == ov)
		return 0;
	uint32_t nlo = (uint32_t)nv, nhi = (uint32_t)(nv >> 32), olo = (uint32_t)ov, ohi = (uint32_t)(ov >> 32);
	if (flags & allowDiffs) {
		// The receiver adds the low difference as an unsigned number, which carries into the high
		// half whenever the low half went down; the borrow cancels that carry. Old 5 and new
		// 0x100000002: the low halves differ by -3, the borrow is 1, and the high difference is 1
		// - 0 - 1 = 0.
		uint32_t borrow = nlo < olo ? 1u : 0u;
		SendSignedDelta(pak, (int32_t)(nlo - olo));
		SendSignedDelta(pak, (int32_t)(nhi - ohi - borrow));
	} else {
		pktPutBitsPacked(pak, nlo);
		pktPutBitsPacked(pak, nhi);
	}
	return 1;
}

int int64_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	uint64_t v;
	if (flags & forceFull) {
		uint32_t lo = pktGetBitsPacked(pak);
		uint32_t hi = pktGetBitsPacked(pak);
		v = ((uint64_t)hi << 32) | lo;
	} else {
		uint32_t dlo = (uint32_t)RecvSignedDelta(pak);
		uint32_t dhi = (uint32_t)RecvSignedDelta(pak);
		uint64_t ov = structptr ? (uint64_t)TokenStoreGetInt64_inline(tpi, &tpi[column], column, structptr, index, NULL)
								: 0;
		// dlo must stay unsigned for the sender's borrow to work out: 5 + 0 + 0xFFFFFFFD is
		// 0x100000002.
		v = ov + ((uint64_t)dhi << 32) + dlo;
	}
	if (structptr)
		TokenStoreSetInt64_inline(tpi, &tpi[column], column, structptr, index, (int64_t)v, NULL, NULL);
	return 1;
}

// Without a precision the float goes raw and whole, even when the struct is sent as differences.
// With one, it is rounded to a whole number of steps, and f32_recvdiff branches on the same column
// setting.
int f32_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct, int index,
	uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)include, (void)exclude, (void)filter;
	if ((flags & dirtyDiffs) && !nonarray_compare(tpi, column, oldstruct, newstruct, index, oldstruct ? 0 : 1, 0, 0))
		return 0;
	float nv = TokenStoreGetF32_inline(tpi, &tpi[column], column, newstruct, index, NULL);
	int fa = TOK_GET_PRECISION(tpi[column].type);
	if (!fa) {
		pktPutF32(pak, nv);
		return 1;
	}
	int steps = FloatToSteps(nv, fa);
	if (flags & allowDiffs) {
		float ov = oldstruct ? TokenStoreGetF32_inline(tpi, &tpi[column], column, oldstruct, index, NULL) : 0.0f;
		// The difference is between step counts, not floats: from 40 steps to 43 sends 3. Both
		// sides round their own old value, so rounding errors do not add up over many updates.
		SendSignedDelta(pak, (int32_t)((uint32_t)steps - (uint32_t)FloatToSteps(ov, fa)));
		if (pktHasVerifyData(pak))
			pktPutBitsPacked(pak, (uint32_t)steps);
	} else {
		// A negative step count travels as its unsigned 32-bit pattern.
		pktPutBitsPacked(pak, (uint32_t)steps);
	}
	return 1;
}

int f32_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	int fa = TOK_GET_PRECISION(tpi[column].type);
	float v;
	if (!fa) {
		v = pktGetF32(pak);
	} else if (flags & forceFull) {
		v = FloatFromSteps((int)pktGetBitsPacked(pak), fa);
	} else {
		int32_t d = RecvSignedDelta(pak);
		float cur = structptr ? TokenStoreGetF32_inline(tpi, &tpi[column], column, structptr, index, NULL) : 0.0f;
		int steps = (int)((uint32_t)FloatToSteps(cur, fa) + (uint32_t)d);
		v = FloatFromSteps(steps, fa);
		// The sender adds its full step count after a difference when the packet carries verify
		// data. It must be read even if it is not checked, or the next read starts in the wrong
		// place. Without a struct there is no base, so the check is skipped.
		if (pktHasVerifyData(pak)) {
			int debugpacked = (int)pktGetBitsPacked(pak);
			int df = steps;
			if (g_bAssertOnBitStreamError && structptr && debugpacked != df)
				superassertf("debugpacked == df", NULL, 1, __FILE__, __LINE__);
		}
	}
	if (structptr)
		TokenStoreSetF32_inline(tpi, &tpi[column], column, structptr, index, v, NULL, NULL);
	return 1;
}

int matpyr_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)index, (void)include, (void)exclude, (void)filter;
	// The matrix travels as three raw angles in every mode. In dirty-bit mode the angles are
	// compared instead of the matrix, so matrices that give equal angles count as unchanged.
	float pyr[3];
	MatPyrGetAngles((const float *)((const char *)newstruct + tpi[column].storeoffset), pyr);
	if (oldstruct && (flags & dirtyDiffs)) {
		float old[3];
		MatPyrGetAngles((const float *)((const char *)oldstruct + tpi[column].storeoffset), old);
		if (old[0] == pyr[0] && old[1] == pyr[1] && old[2] == pyr[2])
			return 0;
	}
	for (float a : pyr)
		pktPutF32(pak, a);
	return 1;
}

int matpyr_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	(void)index, (void)flags;
	// The three floats are read before structptr is tested, so a dropped matrix still uses up its
	// bytes.
	float pyr[3];
	for (float &a : pyr)
		a = pktGetF32(pak);
	if (structptr)
		MatPyrSetAngles((float *)((char *)structptr + tpi[column].storeoffset), pyr);
	return 1;
}

int bit_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct, int index,
	uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)index, (void)include, (void)exclude, (void)filter;
	// The width comes from the column, with 32 used when it is out of range. bit_recvdiff works it
	// out the same way from its own table, and the two must agree because the width is not sent.
	int bit = 0, count = 32;
	TokenStoreBitLayoutOk(&tpi[column], &bit, &count);
	if (count < 1 || count > 32)
		count = 32;
	uint32_t nv = TokenStoreGetBit(tpi, column, newstruct);
	if (flags & dirtyDiffs) {
		if (oldstruct) {
			// Without an old struct a zero is left out unless the column has a special default.
			// The value itself is sent whole even when differences are allowed.
			if (TokenStoreGetBit(tpi, column, oldstruct) == nv)
				return 0;
		} else if (!(tpi[column].type & TOK_SPECIAL_DEFAULT) && nv == 0) {
			return 0;
		}
	}
	pktPutBits(pak, count, nv);
	return 1;
}

int bit_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	(void)index, (void)flags;
	int bit = 0, count = 32;
	TokenStoreBitLayoutOk(&tpi[column], &bit, &count);
	if (count < 1 || count > 32)
		count = 32;
	uint32_t v = pktGetBits(pak, count);
	if (structptr)
		TokenStoreSetBit(tpi, column, structptr, v);
	return 1;
}

int string_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)include, (void)exclude, (void)filter;
	if ((flags & dirtyDiffs) &&
		!nonarray_compare(tpi, column, oldstruct, newstruct, index, 0x10 | (oldstruct ? 0 : 1), 0, 0))
		return 0;
	// Null and an empty string look the same on the wire.
	const char *text = TokenStoreGetString_inline(tpi, &tpi[column], column, newstruct, index, NULL);
	pktPutString(pak, text ? text : "");
	return 1;
}

namespace {

int recvText(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags, bool pointerOnly)
{
	// Texts received into pooled storage are never freed: a peer that is not
	// trusted could grow the pool for good.
	if ((tpi[column].type & TOK_POOL_STRING) && (flags & untrustworthy))
		return recvFail(flags, "Can't accept pooled strings from an untrustworthy source");
	// Read before structptr is tested, so a dropped string still moves the packet forward.
	const char *text = pktGetStringTemp(pak);
	if (!structptr)
		return 1;
	int cls = classOf(tpi, column);
	if (cls == TOK_STORAGE_DIRECT_SINGLE) {
		// For currentfile_recvdiff a text held inside the struct is read and not stored; text held
		// by pointer is stored as usual.
		if (pointerOnly)
			return 1;
		int length = (int)strlen(text);
		// The terminator needs a byte too: 15 characters fit a 16-byte buffer, 16 do not. A text
		// that is too long is refused rather than cut.
		if (length >= (int)tpi[column].param)
			return recvFailFatal(flags, "String of %d bytes being forced into buffer of %d bytes (table %s column %d)",
				length, (int)tpi[column].param, nameOf(tpi), column);
		memcpy((char *)structptr + tpi[column].storeoffset, text, (size_t)length + 1);
		return 1;
	}
	int err = 1;
	// An empty text is stored as null, so a pointer column that was sent with an empty string
	// comes back without one.
	TokenStoreSetString(tpi, column, structptr, index, text[0] ? text : NULL, NULL, NULL, &err, NULL);
	return 1;
}

} // namespace

int string_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	return recvText(pak, tpi, column, structptr, index, flags, false);
}

int currentfile_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	return recvText(pak, tpi, column, structptr, index, flags, true);
}

int reference_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)include, (void)exclude, (void)filter;
	if ((flags & dirtyDiffs) && oldstruct && !nonarray_compare(tpi, column, oldstruct, newstruct, index, 0, 0, 0))
		return 0;
	// References go by name, since a pointer means nothing on the other side. One that has no name
	// goes as an empty string, which reference_recvdiff reads as "clear it".
	const char *name = TokenStoreGetRefReferent(tpi, column, newstruct, index, NULL);
	pktPutString(pak, name ? name : "");
	return 1;
}

int reference_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	const char *name = pktGetStringTemp(pak);
	// Tested before the reference is touched, so a packet that is cut short does not clear or
	// change it.
	if (pak->error_occurred)
		return recvFail(flags, kOverrun);
	if (!structptr)
		return 1;
	int err = 1;
	if (name[0])
		TokenStoreSetRef(tpi, column, structptr, index, name, &err, NULL);
	else
		TokenStoreClearRef(tpi, column, structptr, index, &err);
	return 1;
}

// ---- function calls ------------------------------------------------------------------

namespace {

void sendCalls(Packet *pak, StructFunctionCall *const *nodes)
{
	// Writes a count and then, per node, its name and its own child list; an empty list ends the
	// recursion. A call f with children a and b goes as 1, "f", 2, "a", 0, "b", 0. A null node
	// goes as an empty name with no children, keeping the count true.
	int n = eaSize(&nodes);
	pktPutBits(pak, 32, (uint32_t)n);
	for (int i = 0; i < n; i++) {
		pktPutString(pak, nodes[i] && nodes[i]->name ? nodes[i]->name : "");
		sendCalls(pak, nodes[i] ? nodes[i]->children : NULL);
	}
}

// Reads a node list; with out null the nodes are read and dropped.
int recvCalls(Packet *pak, ParseTable *tpi, StructFunctionCall ***out, int depth, uint32_t flags)
{
	// The recursion follows the packet, so for untrustworthy peers its depth is limited to protect
	// the stack. The outermost list has depth 0.
	if ((flags & untrustworthy) && depth > STRUCTNET_UNTRUSTED_CALL_DEPTH)
		return recvFail(flags, "Function call nesting deeper than %d from an untrustworthy source... data corruption?",
			STRUCTNET_UNTRUSTED_CALL_DEPTH);
	uint32_t n = pktGetBits(pak, 32);
	if (pak->error_occurred)
		return recvFail(flags, kOverrun);
	if ((flags & untrustworthy) && n > (uint32_t)STRUCTNET_UNTRUSTED_ARRAY_MAX)
		return recvFail(flags, "Received array size %u from an untrustworthy source... data corruption?", n);
	// The loop stops at the first read past the end, so a huge count in a short packet does not
	// keep it running.
	for (uint32_t i = 0; i < n; i++) {
		const char *name = pktGetStringTemp(pak);
		if (pak->error_occurred)
			return recvFail(flags, kOverrun);
		// A node joins its parent's list before its children are read, so after a failure the tree
		// read so far is still owned by the struct. Without a node, the children are read and
		// dropped.
		StructFunctionCall *node = out ? StructAllocFunctionCall(tpi, name[0] ? name : NULL) : NULL;
		if (node)
			eaPush(out, node);
		if (!recvCalls(pak, tpi, node ? &node->children : NULL, depth + 1, flags))
			return 0;
	}
	return 1;
}

} // namespace

int functioncall_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)index, (void)include, (void)exclude, (void)filter;
	if ((flags & dirtyDiffs) && oldstruct && !earray_compare(tpi, column, oldstruct, newstruct, 0, 0, 0, 0))
		return 0;
	// The list is sent whole in every mode; there is no difference form for calls.
	sendCalls(pak, *(StructFunctionCall *const *const *)((const char *)newstruct + tpi[column].storeoffset));
	return 1;
}

int functioncall_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	(void)index;
	StructFunctionCall ***slot = NULL;
	// The old calls are freed first because the whole list arrives. After a failed read the column
	// holds just the new nodes read so far.
	if (structptr) {
		slot = (StructFunctionCall ***)((char *)structptr + tpi[column].storeoffset);
		StructFreeFunctionCallArray(slot);
	}
	return recvCalls(pak, tpi, slot, 0, flags);
}

// ---- sub-structs and polymorphs ---------------------------------------------------------

int struct_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	// Writes a bit for whether the element exists and, if it does, the sub-struct with a header of
	// its own, so a parent sent whole can hold a struct sent as differences only if its flags
	// allow it.
	ParseTable *sub = subOf(tpi, column);
	const void *oldElem = oldstruct ? TokenStoreGetPointer_inline(tpi, &tpi[column], column, oldstruct, index, NULL) : NULL;
	const void *newElem = TokenStoreGetPointer_inline(tpi, &tpi[column], column, newstruct, index, NULL);
	bool diffs = (flags & allowDiffs) && !(flags & forceFull) && oldElem;
	if (!newElem) {
		putBit(pak, 0);
		// A missing element counts as sent only if there was one before, since only then has the
		// receiver something to remove.
		return oldElem != NULL;
	}
	putBit(pak, 1);
	int sent = ParserSend(sub, pak, oldElem, newElem, diffs ? flags : (flags & ~(uint32_t)allowDiffs), include,
		exclude | TOK_NO_NETSEND, filter);
	// A new element counts as sent even if its fields are all at rest, because its existence is
	// news to the receiver. An old one with no changed field does not.
	return (oldElem && !sent) ? 0 : 1;
}

int struct_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	ParseTable *sub = subOf(tpi, column);
	// A 0 bit destroys the receiver's element if it has one. Otherwise an existing element is
	// updated in place, keeping the fields that were not sent.
	if (!pktGetBits(pak, 1)) {
		if (structptr && TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, NULL))
			struct_destroystruct(tpi, &tpi[column], column, structptr, index);
		return 1;
	}
	void *elem = NULL;
	if (structptr) {
		elem = TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, NULL);
		if (!elem) {
			int err = 1;
			elem = TokenStoreAllocCharged(tpi, column, structptr, index, (size_t)tpi[column].param, NULL, NULL, &err,
				sub);
			if (!elem)
				return recvFail(flags, "Received bad data in packed struct from server (code probably out of sync)");
			// The new memory must be initialized before the read, because the sender leaves out
			// fields and those keep what is set here.
			StructInit_dbg(sub, elem, (flags & recvCreationComment) ? NULL : STRUCT_COMMENT_KEEP, __FILE__, __LINE__);
		}
	}
	return ParserRecv(sub, pak, elem, flags);
}

namespace {

int polyRows(const ParseTable *polytable)
{
	int n = 0;
	while (!ParseTableRowIsTerminator(&polytable[n]))
		n++;
	return n;
}

// Gives the row of the poly table that matches the element, or -1 for null or an unknown type.
int polyType(ParseTable *polytable, const void *elem)
{
	int row;
	return elem && StructDeterminePolyType(polytable, elem, &row) ? row : -1;
}

} // namespace

int poly_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	// Writes an exists bit, a changed-type bit, the packed row of the new type and then the
	// struct. With no old element the old type is -1, so a first send of a known type counts as
	// changed.
	ParseTable *polytable = subOf(tpi, column);
	const void *oldElem = oldstruct ? TokenStoreGetPointer_inline(tpi, &tpi[column], column, oldstruct, index, NULL) : NULL;
	const void *newElem = TokenStoreGetPointer_inline(tpi, &tpi[column], column, newstruct, index, NULL);
	int oldType = polyType(polytable, oldElem), newType = polyType(polytable, newElem);
	putBit(pak, newElem != NULL);
	if (!newElem)
		return oldElem != NULL;
	bool changed = oldType != newType;
	bool diffs = (flags & allowDiffs) && !(flags & forceFull) && oldElem && !changed;
	putBit(pak, changed);
	pktPutBitsPacked(pak, (uint32_t)newType);
	// A type that no row matches has gone out as 0xFFFFFFFF with no body behind it. poly_recvdiff
	// refuses such a row.
	if (newType < 0)
		return 1;
	// An old element of another type is no base to compare with.
	int sent = ParserSend((ParseTable *)polytable[newType].subtable, pak, changed ? NULL : oldElem, newElem,
		diffs ? flags : (flags & ~(uint32_t)allowDiffs), include, exclude | TOK_NO_NETSEND, filter);
	return sent || changed;
}

int poly_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	// The body can be read only with the right table, so the row is checked before the struct is,
	// even when the data is to be dropped.
	ParseTable *polytable = subOf(tpi, column);
	if (!pktGetBits(pak, 1)) {
		if (structptr)
			poly_destroystruct(tpi, &tpi[column], column, structptr, index);
		return 1;
	}
	int changed = (int)pktGetBits(pak, 1);
	uint32_t row = pktGetBitsPacked(pak);
	if (pak->error_occurred)
		return recvFail(flags, kOverrun);
	// An index past the table would be read as a row: refused from any peer.
	if (row >= (uint32_t)polyRows(polytable) || !polytable[row].subtable)
		return recvFail(flags, "Invalid poly type");
	ParseTable *sub = (ParseTable *)polytable[row].subtable;
	if (!structptr)
		return ParserRecv(sub, pak, NULL, flags);
	void *elem = TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, NULL);
	if (elem) {
		int current = polyType(polytable, elem);
		// An element of another type cannot take these fields. The changed bit alone also forces a
		// restart, because the sender then compared with no old element and left out fields
		// accordingly.
		if (changed || current != (int)row) {
			if (classOf(tpi, column) == TOK_STORAGE_DIRECT_SINGLE) {
				// An element held inside the struct cannot be reallocated, so the new type must
				// fit the space of the column. It is then released and initialized in place, while
				// other storage is destroyed and allocated again below.
				if (polytable[row].param > tpi[column].param)
					return recvFail(flags, "Invalid poly type");
				// With an unknown current type there is no table to release it by, so that step is
				// left out.
				if (current >= 0)
					StructDeInitVoid((ParseTable *)polytable[current].subtable, elem);
				StructInit(sub, elem);
			} else {
				poly_destroystruct(tpi, &tpi[column], column, structptr, index);
				elem = NULL;
			}
		}
	}
	if (!elem) {
		int err = 1;
		elem = TokenStoreAllocCharged(tpi, column, structptr, index, (size_t)polytable[row].param, NULL, NULL, &err,
			sub);
		if (!elem)
			return recvFail(flags, "Invalid poly type");
		StructInit(sub, elem);
	}
	int r = ParserRecv(sub, pak, elem, flags);
	// A received type column that names another type would have the element
	// released as that type later: start it over as a clean one of its row.
	if (polyType(polytable, elem) != (int)row) {
		StructDeInitVoid(sub, elem);
		StructInit(sub, elem);
		return r ? recvFail(flags, "Invalid poly type") : 0;
	}
	return r;
}

// ---- MultiVal --------------------------------------------------------------------------

namespace {

// These are the element kinds multival_senddiff can write; the two must be extended together with
// the reading loop below.
bool multivalKindSupported(int kind)
{
	return kind == MULTI_INT32 || kind == MULTI_INT || kind == MULTI_FLOAT32 || kind == MULTI_FLOAT ||
		kind == MULTI_STRING;
}

bool multivalEqual(const MultiVal *a, const MultiVal *b)
{
	// Two missing values are equal, one missing is a difference. Strings are compared by text with
	// null equal to empty, the rest by kind, count and raw bytes, so 0.0 and -0.0 differ.
	if (!a || !b)
		return a == b;
	if (MULTI_FLAGLESS_TYPE(a->type) != MULTI_FLAGLESS_TYPE(b->type))
		return false;
	MultiValDataInfo ia, ib;
	MultiValGetDataInfo(a, &ia);
	MultiValGetDataInfo(b, &ib);
	if (ia.count != ib.count || ia.elementKind != ib.elementKind)
		return false;
	if (ia.elementKind == MULTI_STRING)
		return strcmp(a->str ? a->str : "", b->str ? b->str : "") == 0;
	return ia.byteSize == ib.byteSize && (!ia.byteSize || !memcmp(ia.data, ib.data, ia.byteSize));
}

} // namespace

int multival_senddiff(Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{
	(void)include, (void)exclude, (void)filter;
	const MultiVal *mv = TokenStoreGetMultiVal(tpi, column, (void *)newstruct, index, NULL);
	if ((flags & dirtyDiffs) && oldstruct &&
		multivalEqual(TokenStoreGetMultiVal(tpi, column, (void *)oldstruct, index, NULL), mv))
		return 0;
	// The type goes without its flags, which tell how the value is held in this process and not
	// what it is.
	uint32_t type = mv ? MULTI_FLAGLESS_TYPE(mv->type) : (uint32_t)MULTI_NONE;
	pktPutBits(pak, 32, type);
	if (!mv)
		return 1;
	MultiValDataInfo info;
	MultiValGetDataInfo(mv, &info);
	// The count is written for arrays alone. For other types the receiver gets it from the type
	// through MultiValGetTypeDataInfo.
	if (info.storage == MULTI_STORAGE_ARRAY)
		pktPutBitsPacked(pak, (uint32_t)info.count);
	for (int i = 0; i < info.count; i++) {
		const char *at = (const char *)info.data + (size_t)i * (size_t)info.width;
		switch (info.elementKind) {
		case MULTI_INT32:
		case MULTI_FLOAT32: {
			uint32_t w;
			// Copied as raw bits, so floats arrive exactly, and the source needs no particular
			// alignment.
			memcpy(&w, at, 4);
			pktPutBitsPacked(pak, w);
			break;
		}
		case MULTI_INT:
		case MULTI_FLOAT: {
			uint64_t w;
			memcpy(&w, at, 8);
			pktPutBitsPacked(pak, (uint32_t)w);
			pktPutBitsPacked(pak, (uint32_t)(w >> 32));
			break;
		}
		case MULTI_STRING: pktPutString(pak, mv->str ? mv->str : ""); break;
		default: superassertf("0", "This type of MultiVal is unsupported.", 1, __FILE__, __LINE__); return 1;
		}
	}
	return 1;
}

// Reads the whole value into a raw block before touching the struct, so a failure along the way
// leaves the old value in place.
int multival_recvdiff(Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	uint32_t type = MULTI_FLAGLESS_TYPE(pktGetBits(pak, 32));
	if (pak->error_occurred)
		return recvFail(flags, kOverrun);
	MultiValDataInfo info;
	MultiValGetTypeDataInfo(type, &info);
	int count = info.count;
	if (info.storage == MULTI_STORAGE_ARRAY) {
		uint32_t n = pktGetBitsPacked(pak);
		if (pak->error_occurred)
			return recvFail(flags, kOverrun);
		if ((flags & untrustworthy) && n > (uint32_t)STRUCTNET_UNTRUSTED_ARRAY_MAX)
			return recvFail(flags, "Multival size too large");
		// Every element takes a byte at least: a larger count is a short packet.
		if (n > (uint32_t)pktGetRemaining(pak))
			return recvFail(flags, kOverrun);
		count = (int)n;
	}
	// An unsupported kind has an unknown size on the wire and cannot be skipped, so the receive
	// fails. With a count of 0 there is nothing to read and the type is accepted.
	if (count > 0 && !multivalKindSupported(info.elementKind))
		return recvFail(flags, "This type of MultiVal is unsupported.");
	if (count > 0 && info.elementKind == MULTI_STRING && (flags & untrustworthy))
		return recvFail(flags, "Can't accept pooled strings from an untrustworthy source");
	int width = 4;
	if (info.elementKind == MULTI_INT || info.elementKind == MULTI_FLOAT)
		width = 8;
	else if (info.elementKind == MULTI_STRING)
		width = (int)sizeof(char *);
	char small[64];
	size_t bytes = (size_t)(count > 0 ? count : 0) * (size_t)width;
	// Up to 64 bytes stay on the stack, such as 8 eight-byte or 16 four-byte elements; more goes
	// to the heap. The count is already bounded by what the packet still holds. Each later return
	// must free raw if it is not small.
	char *raw = bytes <= sizeof(small) ? small : (char *)hkMalloc(bytes);
	for (int i = 0; i < count; i++) {
		char *at = raw + (size_t)i * (size_t)width;
		if (info.elementKind == MULTI_STRING) {
			// Pooled as sent: the canonical-case form would change the text.
			const char *text = allocAddString_dbg(pktGetStringTemp(pak), 0, 0, 0, __FILE__, __LINE__);
			memcpy(at, &text, sizeof(text));
		} else if (width == 8) {
			// The low half is read in a statement of its own, since the order of two reads within
			// one expression would not be fixed.
			uint64_t lo = pktGetBitsPacked(pak);
			uint64_t w = lo | ((uint64_t)pktGetBitsPacked(pak) << 32);
			memcpy(at, &w, 8);
		} else {
			uint32_t w = pktGetBitsPacked(pak);
			memcpy(at, &w, 4);
		}
		if (pak->error_occurred) {
			if (raw != small)
				hkFree(raw);
			return recvFail(flags, kOverrun);
		}
	}
	if (structptr) {
		MultiVal *dst = TokenStoreAllocMultiVal(tpi, column, structptr, index, NULL);
		if (dst) {
			// The old value is cleared before the type is replaced, while its own type still tells
			// what it holds.
			MultiValClear(dst);
			// the block or array made here is the value's own; a pooled text is borrowed
			bool made = info.storage == MULTI_STORAGE_BLOCK || info.storage == MULTI_STORAGE_ARRAY;
			MultiValInitForType(dst, made ? type | MULTI_OWNED : type, count);
			MultiValFillFromRaw(dst, raw);
		}
	}
	if (raw != small)
		hkFree(raw);
	return 1;
}

// ---- send accounting ---------------------------------------------------------------------

void structNetSetAccounting(int on) { sAccounting = on != 0; }

void structNetBuildCounters(ParseTable *tpi, const char *prefix)
{
	// The setting is put back at the end, so building counters does not start the counting. Were
	// it left off during the build, buildCounters would not see its own entries and a
	// self-containing table would be walked down to the depth limit.
	bool was = sAccounting;
	sAccounting = true; // counterFor answers only while on
	if (!sRootCounter)
		sRootCounter = newCounter("untracked (non ent)", true, true);
	char *path = NULL;
	estrPrintf(&path, "%s/%s", prefix ? prefix : "", nameOf(tpi));
	buildCounters(tpi, path, 0);
	estrDestroy(&path);
	sAccounting = was;
}

void structNetClearCounters(void)
{
	// Counters are freed through the list because the root counter has no entry in the stash. Both
	// pointers are set to null afterwards, so sends find no counter and a new build starts from
	// nothing.
	for (int i = 0; i < eaSize(&sCounters); i++) {
		estrDestroy(&sCounters[i]->name);
		hkFree(sCounters[i]);
	}
	eaDestroy(&sCounters);
	if (sCounterByRow)
		stashTableDestroy(sCounterByRow);
	sCounterByRow = NULL;
	sRootCounter = NULL;
}

namespace {

const char *shownName(const char *name)
{
	if (!strncmp(name, "/entity/", 8))
		name += 8;
	// Keeps the last 50 characters, since the end of a path names the field: a name of 60 starts
	// at its 11th character. The result points into the given string and must not be freed.
	size_t n = strlen(name);
	return n > 50 ? name + (n - 50) : name;
}

} // namespace

void structNetPrintBytes(void)
{
	// The list borrows the counters and is destroyed alone. Columns that were not considered
	// during a send are left out.
	NetCounter **list = NULL;
	int64_t total = 0;
	for (int i = 0; i < eaSize(&sCounters); i++)
		if (!sCounters[i]->isStruct && sCounters[i]->seen) {
			eaPush(&list, sCounters[i]);
			total += sCounters[i]->bytes;
		}
	// By bytes, largest first (insertion sort: a report of a few hundred rows).
	for (int i = 1; i < eaSize(&list); i++)
		for (int j = i; j > 0 && list[j - 1]->bytes < list[j]->bytes; j--) {
			NetCounter *t = list[j];
			list[j] = list[j - 1];
			list[j - 1] = t;
		}
	int64_t remaining = total;
	for (int i = 0; i < eaSize(&list); i++) {
		remaining -= list[i]->bytes;
		// The first number is the column's share, the second what is left after this row. With 150
		// and 50 bytes the rows show 75.0 and 25.0, then 25.0 and 0.0. A total of 0 prints zeros
		// instead of dividing.
		double share = total ? 100.0 * (double)list[i]->bytes / (double)total : 0.0;
		double rest = total ? 100.0 * (double)remaining / (double)total : 0.0;
		printf_timed("%-50.50s %4.1f     %4.1f\n", shownName(list[i]->name), share, rest);
	}
	printf_timed("bytes: %d\n", (int)total);
	eaDestroy(&list);
}

void structNetPrintNumSent(void)
{
	// Totals are taken over the struct counters first because the shares need them. The root
	// counter is one of these, so untracked structs appear as a row as well.
	int sent = 0, seen = 0;
	for (int i = 0; i < eaSize(&sCounters); i++)
		if (sCounters[i]->isStruct) {
			sent += sCounters[i]->sent;
			seen += sCounters[i]->seen;
		}
	int remaining = sent;
	for (int i = 0; i < eaSize(&sCounters); i++) {
		NetCounter *c = sCounters[i];
		if (!c->isStruct || !c->seen)
			continue;
		// Rows come in the order the counters were made, so the last column falls from row to row
		// and reaches 0 once the structs that were sent are listed.
		remaining -= c->sent;
		double share = sent ? 100.0 * c->sent / sent : 0.0;
		double rest = sent ? 100.0 * remaining / sent : 0.0;
		printf_timed("%-50.50s %7d/%7d  %4.1f  %4.1f\n", shownName(c->name), c->sent, c->seen, share, rest);
	}
	printf_timed("struct numsent/total: %d/%d\n", sent, seen);
}
