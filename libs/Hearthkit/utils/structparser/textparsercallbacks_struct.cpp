// Sub-struct and stash-table routines of g_tokentable (declared in
// textparsercallbacks.h).
#include "textparsercallbacks.h"

#include <string.h>

#include "blockearray.h"
#include "earray.h"
#include "error.h"
#include "estringutil.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "structcompare.h"
#include "structconvert.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks_helpers.h"
#include "textparsercallbacks_string.h"
#include "textparserdispatch.h"
#include "textparserkeycompare.h"
#include "textparserfield.h"
#include "textparserformat.h"
#include "textparserkeycompare.h"
#include "textparseroutput.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

namespace {

// The row's subtable is the table that describes one element; the cast matches the non-const table
// pointers the struct routines take.
ParseTable *subTable(const ParseTable *tpi, int column)
{
	return (ParseTable *)tpi[column].subtable;
}

int classOf(const ParseTable *tpi, int column)
{
	// How a column stores its elements (embedded, fixed array, pointer, or array of either) is
	// packed into the type bits, and most routines below branch on it.
	return TokenStoreGetStorageType(tpi[column].type);
}

void *element(ParseTable *tpi, int column, const void *structptr, int index)
{
	// A null struct counts as having no element, so callers may pass null and need only test the
	// result. A null result thus means either a null parent or an empty slot.
	return structptr ? TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, NULL) : NULL;
}

void *allocElement(ParseTable *tpi, int column, void *structptr, int index, CustomMemoryAllocator alloc, void *allocData)
{
	// For struct columns param is the size in bytes of one element, the same number
	// struct_calcoffset reserves and struct_earraycopy uses as its stride.
	return TokenStoreAllocCharged(tpi, column, structptr, index, (size_t)tpi[column].param, alloc, allocData, NULL,
		subTable(tpi, column));
}

const char *chargeName(ParseTable *tpi)
{
	const char *name = TokenStoreGetChargeName(tpi);
	// Allocations are charged to the table's name where it has one, otherwise to this source file.
	return name ? name : __FILE__;
}

// A fresh copy of src (null for null).
void *freshCopy(ParseTable *sub, const void *src, uint32_t planFlags, uint64_t include, uint64_t exclude)
{
	// Null stays null, so an array copied through here keeps its empty slots in place.
	if (!src)
		return NULL;
	// The copy begins as a newly created struct, so fields that include and exclude filter out
	// keep what StructCreate gave them.
	void *copy = StructCreate(sub);
	StructCopyVoid(sub, src, copy, (int)planFlags, include, exclude);
	return copy;
}

StashTable *stashSlot(ParseTable *tpi, int column, const void *structptr)
{
	// Gives the address of the slot rather than the table, so callers can both read and replace
	// it. The struct must not be null; callers that may get null test it first.
	return (StashTable *)((char *)structptr + tpi[column].storeoffset);
}

bool isShared(const void *p)
{
	// False for null and also whenever shared memory is not in use, so the pointer lookup runs
	// only when it can mean something.
	return p && sharedMemoryInUse() && sharedMemoryIsPointerShared(p);
}

} // namespace

// ---- STRUCT ------------------------------------------------------------------------------

uint8_t struct_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	void *elem = element(tpi, column, structptr, index);
	if (!elem) {
		// Only an optional struct marked TOK_ALWAYS_ALLOC is created here; other missing elements
		// stay missing and 0 is returned.
		if (classOf(tpi, column) != TOK_STORAGE_INDIRECT_SINGLE || !(tpi[column].type & TOK_ALWAYS_ALLOC))
			return 0;
		elem = allocElement(tpi, column, structptr, index, NULL, NULL);
		if (!elem)
			return 0;
	}
	StructInit(subTable(tpi, column), elem);
	return 1;
}

int struct_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)ptcc;
	void *elem = element(tpi, column, structptr, index);
	if (elem) {
		ParseTable *sub = subTable(tpi, column);
		// The contents go before the element's own memory, because the de-initialisation still has
		// to read the element to find what it owns.
		StructDeInitVoid(sub, elem);
		TokenStoreFreeStruct(tpi, column, structptr, index, NULL, sub);
	}
	return 2;
}

size_t struct_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return 0;
	size_t n = StructGetMemoryUsage_inline(subTable(tpi, column), elem, flag);
	// An embedded struct's own bytes are already part of its parent's size, so only what it owns
	// is counted. Elements stored elsewhere add their own size as well.
	if (classOf(tpi, column) != TOK_STORAGE_DIRECT_SINGLE)
		n += (size_t)tpi[column].param;
	return n;
}

void struct_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	// An embedded struct starts at the running size with no rounding: at size 10 with a 24-byte
	// sub-struct the offset is 10 and the size becomes 34.
	if (classOf(tpi, column) == TOK_STORAGE_DIRECT_SINGLE) {
		tpi[column].storeoffset = (uint32_t)*size;
		*size += (size_t)tpi[column].param;
		return;
	}
	*size = (*size + 3) & ~(size_t)3;
	// A pointer or array slot is rounded up to a multiple of four first: size 10 gives offset 12
	// and leaves the size at 16. The offset must be taken after the rounding and before the four
	// bytes are added.
	tpi[column].storeoffset = (uint32_t)*size;
	*size += 4;
}

void struct_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	void *from = element(tpi, column, src, index);
	// An element missing in the source must be missing in the destination too, so one found there
	// is destroyed.
	if (!from) {
		if (element(tpi, column, dest, index))
			struct_destroystruct(tpi, ptcc, column, dest, index);
		return;
	}
	void *to = element(tpi, column, dest, index);
	// An existing destination element is reused and copied over; only a missing one is allocated,
	// from the caller's allocator.
	if (!to)
		to = allocElement(tpi, column, dest, index, alloc, allocData);
	if (to)
		StructCopyVoid(subTable(tpi, column), from, to, STRUCTCOPYFLAG_DEFAULT_OFF, include, exclude);
}

int struct_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int index, int kind, void *extra)
{
	void *elem = element(tpi, column, structptr, index);
	// An absent sub-struct counts as success, so an optional column left null does not fail the
	// parent's fixup.
	if (!elem)
		return 1;
	return FixupStructLeafFirst_inline(subTable(tpi, column), elem, kind, extra);
}

void struct_preparesharedmemoryforfixup(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext)
{
	if (void *elem = element(tpi, column, structptr, index))
		preparesharedmemoryforfixupStruct(subTable(tpi, column), elem, (char **)fixupContext);
}

void struct_fixupsharedmemory(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext)
{
	if (void *elem = element(tpi, column, structptr, index))
		StructFixupSharedMemory(subTable(tpi, column), elem, (const char **)fixupContext);
}

void struct_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file, int timestamp,
	int line)
{
	if (void *elem = element(tpi, column, structptr, index))
		StructReapplyPreparse(subTable(tpi, column), elem, file, timestamp, line);
}

int struct_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index)
{
	void *elem = element(tpi, column, structptr, index);
	if (!elem)
		return 1;
	int cls = classOf(tpi, column);
	// Embedded and fixed-array elements lie inside the parent's memory, so only elements reached
	// through a pointer need a check of their own address.
	if (cls != TOK_STORAGE_DIRECT_SINGLE && cls != TOK_STORAGE_DIRECT_FIXEDARRAY)
		ParserCheckElementShared(tpi, column, index, elem);
	// The element's own fields are checked in every storage form, since an embedded struct can
	// still hold pointers that lead elsewhere.
	return StructCheckSharedMemory(subTable(tpi, column), elem);
}

void struct_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	(void)index;
	(void)planFlags;
	(void)include;
	(void)exclude;
	// Only an optional struct enters the plan, as one owned pointer at its offset. Any other
	// storage is reported by the assertion, whose condition is false throughout this branch, and
	// adds nothing.
	int eStorageType = classOf(tpi, column);
	// clang-format off
	if (eStorageType != TOK_STORAGE_INDIRECT_SINGLE) {
		assertmsg(eStorageType == TOK_STORAGE_INDIRECT_SINGLE,
			"The only way a struct can get a queryCopy is if it's an optional struct, hopefully");
		return;
	}
	// clang-format on
	StructCopyPlanAddOwnedPointer(offset, queryFlags, plan);
}

void struct_newCopyField(ParseTable *tpi, int column, void *dest, const void *src, int index, uint32_t planFlags,
	uint64_t include, uint64_t exclude)
{
	int eStorageType = classOf(tpi, column);
	// clang-format off
	assertmsg(eStorageType == TOK_STORAGE_INDIRECT_SINGLE,
		"The only way a struct can get a newCopy callback is if it's an optional struct, hopefully");
	// clang-format on
	if (eStorageType != TOK_STORAGE_INDIRECT_SINGLE)
		return;
	ParseTable *sub = subTable(tpi, column);
	// The slot itself is needed here, not just the element, because it may have to be filled or
	// set to null.
	void **to = (void **)((char *)dest + tpi[column].storeoffset);
	const void *from = element(tpi, column, src, index);
	// Three outcomes: a source element is copied into the existing or newly created destination, a
	// destination without a source is destroyed and its slot cleared, and with neither nothing
	// happens.
	if (from) {
		if (!*to)
			*to = StructCreate(sub);
		StructCopyVoid(sub, from, *to, (int)planFlags, include, exclude);
	} else if (*to) {
		StructDestroyVoid(sub, *to);
		*to = NULL;
	}
}

void struct_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude)
{
	ParseTable *sub = subTable(tpi, column);
	void **dh = (void **)((char *)dest + tpi[column].storeoffset);
	void *const *sh = (void *const *)((const char *)src + tpi[column].storeoffset);
	// Here the elements lie side by side in one block, so the array is sized once and each struct
	// is copied at its byte offset: with 40-byte elements, number 3 is at 120.
	if (classOf(tpi, column) == TOK_STORAGE_DIRECT_EARRAY) {
		int n = beaSize((void **)sh);
		uint32_t es = (uint32_t)tpi[column].param;
		// The resize comes before any element address is formed, because the block behind the
		// handle may be replaced; the loop reads the handle again on each pass for the same
		// reason.
		beaSetSizeEx(dh, es, sub, n, 0, NULL, NULL, chargeName(tpi), TOKENSTORE_LINE_ARRAY);
		for (int i = 0; i < n; i++)
			StructCopyVoid(sub, (const char *)*sh + (size_t)i * es, (char *)*dh + (size_t)i * es, (int)planFlags,
				include, exclude);
		return;
	}
	// Arrays with a key index are paired by key instead. True means the column has been dealt with
	// there, and the code below must not run.
	if (struct_earraycopy_indexed(tpi, column, dest, src, planFlags, include, exclude))
		return;
	// Plain pointer arrays, paired by index.
	void ***to = (void ***)dh;
	void **const *from = (void **const *)sh;
	int ns = eaSize(from);
	// Only positions present on both sides can reuse a destination element; the rest is handled by
	// the two loops at the end.
	int n = ns < eaSize(to) ? ns : eaSize(to);
	for (int i = 0; i < n; i++) {
		void *s = (*from)[i];
		void *d = (*to)[i];
		if (s) {
			if (!d) {
				d = StructCreate(sub);
				(*to)[i] = d;
			}
			// The element is updated in place, so its address in the destination does not change.
			StructCopyVoid(sub, s, d, (int)planFlags, include, exclude);
		} else if (d) {
			// The destination element moves up and meets the next source element.
			eaInsert_dbg(to, NULL, i, false, chargeName(tpi), TOKENSTORE_LINE_ARRAY);
			// The insertion made the destination one longer, so one more pair can be matched.
			// Source (null, A, B) onto (X): null goes in front, the bound rises from 1 to 2, A is
			// copied into X, and B is pushed as a fresh copy.
			if (n < ns)
				n++;
		}
	}
	// Source elements past the destination's end are appended as fresh copies, nulls included, so
	// both arrays keep the same positions.
	for (int i = eaSize(to); i < ns; i++)
		eaPush_dbg(to, freshCopy(sub, (*from)[i], planFlags, include, exclude), chargeName(tpi),
			TOKENSTORE_LINE_ARRAY);
	// What is left beyond the source's length is surplus, including elements pushed back by the
	// insertions above. With ns of 0 this empties the array.
	while (eaSize(to) > ns)
		StructDestroyVoid(sub, eaPop(to));
}

// ---- STASHTABLE ---------------------------------------------------------------------------

int stashtable_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)ptcc;
	(void)index;
	if (!structptr)
		return 2;
	StashTable *slot = stashSlot(tpi, column, structptr);
	// A table in shared memory is not this struct's to destroy; the slot merely lets go of it.
	// Clearing the slot in both cases makes a second call harmless.
	if (*slot && !isShared(*slot))
		stashTableDestroy(*slot);
	*slot = NULL;
	return 2;
}

size_t stashtable_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	(void)index;
	(void)flag;
	StashTable table = structptr ? *stashSlot(tpi, column, structptr) : NULL;
	return table ? stashGetMemoryUsage(table) : 0;
}

void stashtable_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	*size = (*size + 3) & ~(size_t)3;
	tpi[column].storeoffset = (uint32_t)*size;
	*size += 4;
}

void stashtable_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	(void)ptcc;
	(void)index;
	// The destination slot is overwritten without freeing what it held, so it must not own a table
	// at this point. With no source table the slot is left as it is.
	StashTable from = *stashSlot(tpi, column, src);
	if (!from)
		return;
	*stashSlot(tpi, column, dest) = stashTableClone(from, alloc, allocData);
}

void stashtable_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	(void)include;
	(void)exclude;
	// The old table must go first, because the copy simply overwrites the slot. It also leaves the
	// slot null, which is then the result when the source has no table.
	stashtable_destroystruct(tpi, ptcc, column, dest, index);
	stashtable_copystruct(tpi, ptcc, column, dest, src, index, alloc, allocData);
}

int stashtable_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index)
{
	(void)index;
	StashTable table = structptr ? *stashSlot(tpi, column, structptr) : NULL;
	// An absent table has nothing to check and passes.
	if (!table)
		return 1;
	const char *tableName = ParserGetTableName(tpi);
	if (!tableName)
		tableName = "UNKNOWN";
	// Problems are reported by assertion only; the return value is 1 whatever is found.
	if (!isShared(table))
		assertmsgf(0,
			"StashTable %s in struct %s is not pointing to valid shared memory! This will crash when loaded from "
			"shared memory. ",
			tpi[column].name, tableName);
	StashKeyType keyType = stashTableGetKeyType(table);
	// Keys need a check only when the table holds them as pointers: address keys, and strings that
	// were not deep-copied. Other keys are not pointers to memory outside the table.
	bool keysByPointer = keyType == StashKeyTypeAddress ||
		(keyType == StashKeyTypeStrings && !table->bDeepCopyKeys_NeverRelease);
	bool pointerValues = stashTableHasPointerValues(table);
	StashTableIterator it;
	StashElement e;
	stashGetIterator(table, &it);
	// Each entry is checked for key and value separately, so one entry can raise two reports.
	// Because isShared is false for null, a null pointer value is reported as well.
	while (stashGetNextElement(&it, &e)) {
		if (keysByPointer && !isShared(stashElementGetKey(e)))
			assertmsgf(0,
				"Stash key in Table %s in struct %s is not pointing to valid shared memory! This will crash when "
				"loaded from shared memory. ",
				tpi[column].name, tableName);
		if (pointerValues && !isShared(stashElementGetPointer(e)))
			assertmsgf(0,
				"Stash value in Table %s in struct %s is not pointing to valid shared memory! This will crash when "
				"loaded from shared memory. ",
				tpi[column].name, tableName);
	}
	return 1;
}

void stashtable_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	(void)tpi;
	(void)column;
	(void)index;
	(void)planFlags;
	(void)include;
	(void)exclude;
	// Every call raises this report, and the pointer still goes into the plan afterwards as an
	// owned pointer.
	Errorf(1, __FILE__, __LINE__, "%s",
		"Stashtable copying probably needs to be examined more carefully here, given that there are currently none "
		"in the code so I don't really know how they're supposed to work...");
	StructCopyPlanAddOwnedPointer(offset, queryFlags, plan);
}

// ---- STRUCT compare, updatecrc, copystruct (struct comparison, checksums, compact copies) ----

int struct_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	// A null left struct (with STRUCTCOMPARE_NULL_LEFT_ABSENT or not) holds no element.
	const void *a = element(tpi, column, lhs, index);
	const void *b = element(tpi, column, rhs, index);
	ParseTable *sub = subTable(tpi, column);
	// Without profiling the comparison runs directly. The timed path below gives the same result
	// and only adds the measurement.
	if (!PERFINFO_ENABLED_)
		return StructCompare(sub, a, b, flags, include, exclude);
	ParseTableInfo *info = ParserGetTableInfoInternal(sub);
	// The timer zone lives in the sub-table's info, so without that info there is nowhere to
	// record and the comparison runs untimed.
	if (!info)
		return StructCompare(sub, a, b, flags, include, exclude);
	const char *name = ParserGetTableName(sub);
	autoTimerStart(name ? name : "struct_compare", &info->compareZone);
	// The result is held until the timer has been stopped, since start and stop must pair up.
	int r = StructCompare(sub, a, b, flags, include, exclude);
	autoTimerStop();
	return r;
}

void struct_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	const void *elem = element(tpi, column, structptr, index);
	// A missing element adds nothing to the checksum.
	if (elem)
		StructUpdateCRC(subTable(tpi, column), elem);
}

void struct_endianswap(ParseTable *tpi, int column, void *structptr, int index)
{
	if (void *elem = element(tpi, column, structptr, index))
		EndianSwapStruct(subTable(tpi, column), elem);
}

void struct_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	(void)ptcc;
	int cls = classOf(tpi, column);
	// The parent's byte copy left the source's pointer here.
	if (cls != TOK_STORAGE_DIRECT_SINGLE && cls != TOK_STORAGE_DIRECT_EARRAY)
		TokenStoreSetPointer(tpi, column, dest, index, NULL, NULL);
	// With no source element the destination keeps the null just stored, or, if embedded, the
	// bytes it already had.
	const void *from = element(tpi, column, src, index);
	if (!from)
		return;
	// The same allocator serves the element and everything StructCompress allocates beneath it,
	// which keeps the whole copy in the caller's memory.
	void *to = allocElement(tpi, column, dest, index, alloc, allocData);
	if (to)
		StructCompress(subTable(tpi, column), from, to, alloc, allocData);
}

// ---- STRUCT arithmetic: every input element present, a missing result allocated ----------------

namespace {

// The result element, allocated and initialised when missing.
void *resultElement(ParseTable *tpi, int column, void *result, int index)
{
	void *elem = element(tpi, column, result, index);
	// With a null result struct there is nowhere to put an element, so null comes back and the
	// callers skip the operation. A newly made element is initialised because the operation may
	// not write all of its fields.
	if (!elem && result) {
		elem = allocElement(tpi, column, result, index, NULL, NULL);
		if (elem)
			StructInit(subTable(tpi, column), elem);
	}
	return elem;
}

} // namespace

void struct_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{
	const void *ea = element(tpi, column, a, index);
	const void *eb = element(tpi, column, b, index);
	// When an input is missing the result is left exactly as it was, neither cleared nor
	// allocated; the other arithmetic routines below do the same.
	if (!ea || !eb)
		return;
	if (void *er = resultElement(tpi, column, result, index))
		StructInterp(subTable(tpi, column), ea, eb, er, t);
}

void struct_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step)
{
	const void *ea = element(tpi, column, a, index);
	const void *eb = element(tpi, column, b, index);
	if (!ea || !eb)
		return;
	if (void *er = resultElement(tpi, column, result, index))
		StructCalcRate(subTable(tpi, column), ea, eb, er, step);
}

void struct_integrate(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index,
	float step)
{
	const void *ea = element(tpi, column, a, index);
	const void *er = element(tpi, column, rate, index);
	if (!ea || !er)
		return;
	if (void *eo = resultElement(tpi, column, result, index))
		StructIntegrate(subTable(tpi, column), ea, er, eo, step);
}

void struct_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step)
{
	const void *eb = element(tpi, column, base, index);
	const void *ea = element(tpi, column, amplitude, index);
	const void *ef = element(tpi, column, frequency, index);
	const void *ep = element(tpi, column, phase, index);
	// All four inputs are needed for each value, so a single missing one leaves the whole element
	// alone.
	if (!eb || !ea || !ef || !ep)
		return;
	if (void *eo = resultElement(tpi, column, result, index))
		StructCalcCyclic(subTable(tpi, column), eb, ea, ef, ep, eo, time, step);
}

// The operation on the destination's element with the source's element as
// the operand struct; an absent destination element stays absent.
void struct_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed)
{
	void *ed = element(tpi, column, dest, index);
	// The source element may be null and is passed on that way; only the destination decides
	// whether the operation runs.
	if (ed)
		StructApplyDynOp(subTable(tpi, column), op, values, count, ed, element(tpi, column, src, index), seed);
}

// ---- struct text: writetext and writestring ----
namespace {

// No column of the sub-table would be written but end rows named "\n".
bool subTableIsSingleLine(ParseTable *sub, uint64_t include, uint64_t exclude)
{
	for (int i = 0; !ParseTableRowIsTerminator(&sub[i]); i++) {
		// Header rows describe the table itself and are not fields.
		if (ParseTableRowIsHeader(sub, i))
			continue;
		uint64_t type = sub[i].type;
		uint32_t code = TOK_GET_TYPE(type);
		// These rows do not count against a single line. The filters differ: a row must carry
		// every bit of include, but a single bit of exclude is enough to skip it. With include
		// bits A and B, a row that has only A is skipped.
		if ((type & (TOK_REDUNDANTNAME | TOK_STRUCTPARAM)) || code == TOK_IGNORE || code == TOK_CURRENTFILE_X ||
			!sub[i].name || !sub[i].name[0] || (include && (type & include) != include) || (type & exclude))
			continue;
		if (code != TOK_END || strcmp(sub[i].name, "\n"))
			return false;
	}
	// Also reached when the filters leave no row at all, so an empty selection counts as a single
	// line.
	return true;
}

int64_t outputPosition(FileWrapper *out)
{
	const FileWrapperHead *head = (const FileWrapperHead *)out;
	// The position is a text length for an EString and a file position otherwise, so values may be
	// compared only with others from the same output.
	return head->iomode == IO_ESTRING ? (int64_t)estrLength((char **)head->fptr) : x_ftell(out);
}

// An optional line break, the indentation and the field name in one write.
void writeFieldName(FileWrapper *out, bool lineBreak, int indent, const char *name, int length)
{
	char line[96];
	if (indent < 0)
		indent = 0;
	// The two bytes for the line break are reserved even when none is wanted. Three tabs and a
	// 91-character name make 2 + 3 + 91 = 96 and just fit; 92 characters take the slower path. An
	// empty name goes that way too, so a null name is not read here.
	if (!length || 2 + indent + length > (int)sizeof(line)) {
		if (lineBreak)
			ParserOutputWrite(out, "\r\n", 2);
		WriteTextIndented(indent, out, name, length, 0);
		return;
	}
	char *p = line;
	if (lineBreak) {
		*p++ = '\r';
		*p++ = '\n';
	}
	for (int t = 0; t < indent; t++)
		*p++ = '\t';
	for (int k = 0; k < length; k++)
		*p++ = name[k];
	// The buffer has no terminator, so the length comes from the write pointer.
	ParserOutputWrite(out, line, (size_t)(p - line));
}

} // namespace

int struct_writetext(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)index;
	ParseTable *sub = subTable(tpi, column);
	const char *name = tpi[column].name;
	int nameLength = name ? (int)strlen(name) : 0;
	// Key-string form: element 0 as one text value, "$KEY$" standing for its key.
	const char *keyForm;
	// This form needs both the option flag from the caller and the format string on the column,
	// and it replaces the normal braces-and-fields output entirely.
	if ((flags & WRITETEXTFLAG_HTMLOPTIONS) && TokenHasFormatString(&tpi[column]) &&
		GetStringFromTPIFormatString(&tpi[column], "HTML_CONVERT_OPT_STRUCT_TO_KEY_STRING", &keyForm)) {
		void *first = element(tpi, column, structptr, 0);
		if (!first)
			return 0;
		char *text = NULL, *key = NULL;
		// The format string may hold the text in escaped form; if it cannot be unescaped, it is
		// used as it stands.
		if (!estrUnescapeFromIdentifier(&text, keyForm))
			estrCopy2(&text, keyForm);
		ParserGetKeyString(sub, first, &key, false, true);
		// A struct without a key string has the placeholder replaced by nothing.
		estrReplaceOccurrences(0, &text, "$KEY$", key ? key : "");
		if (showname)
			WriteTextIndented(level + 1, out, name, nameLength, 0);
		ParserOutputWrite(out, " ", 1);
		// showname doubles as the newline argument: the line is ended only when it was begun with
		// a field name.
		WriteQuotedValue(out, text, showname);
		estrDestroy(&text);
		estrDestroy(&key);
		return 1;
	}
	// Added before the sub-table is examined, so unwritable columns affect neither the single-line
	// test nor the nested output.
	exclude |= TOK_NO_WRITE;
	int count = TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL);
	int cls = classOf(tpi, column);
	// An optional struct is tested by its pointer as well as by the count. Returning 0 tells the
	// caller nothing was written; a required field is reported on the way.
	if (!count || (cls == TOK_STORAGE_INDIRECT_SINGLE && !element(tpi, column, structptr, 0))) {
		if (tpi[column].type & TOK_REQUIRED)
			Errorf(1, __FILE__, __LINE__, "REQUIRED struct field is NULL");
		return 0;
	}
	// Worked out once, because it depends on the sub-table and the filters and not on the element.
	bool singleLine = subTableIsSingleLine(sub, include, exclude);
	bool direct = cls == TOK_STORAGE_DIRECT_SINGLE;
	ParserWriteTextFilter record = {filter, filterData};
	for (int i = 0; i < count; i++) {
		void *elem = element(tpi, column, structptr, i);
		// Null slots in a pointer array are passed over and leave no trace in the text.
		if (!elem)
			continue;
		// Positions matter only for embedded structs, the one case where the name may have to be
		// taken back.
		int64_t before = direct ? outputPosition(out) : 0;
		if (showname)
			writeFieldName(out, !singleLine, level + 1, name, nameLength);
		int64_t afterName = direct ? outputPosition(out) : 0;
		// The nested writer takes each 64-bit mask as two halves, low first: 0x0000000300000005 is
		// passed as 5 and 3. The two empty-body flags are set for embedded structs only.
		ParserWriteTextInternal(out, sub, elem, level + 1, inheritance,
			flags | (direct ? WRITETEXTFLAG_NOENDIFEMPTY | WRITETEXTFLAG_NOLINEIFEMPTY | WRITETEXTFLAG_DROPEMPTYBODY : 0),
			(uint32_t)include, (uint32_t)(include >> 32), (uint32_t)exclude, (uint32_t)(exclude >> 32), &record);
		// An embedded struct that wrote nothing leaves not even its name.
		if (direct) {
			int64_t now = outputPosition(out);
			// If the output stood at 120 and a line break, one tab and a 7-character name brought
			// it to 130, then still 130 after the body means nothing followed, and 120 is passed
			// as the position to return to. Without a name both marks are equal and nothing is
			// undone.
			if (now == afterName && now > before)
				fileSkipForward(out, (uint32_t)before, ' ');
		}
	}
	return 1;
}

int struct_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	uint32_t iWriteTextFlags = flags;
	// Pretty-printed output is not supported for this form. The assertion fails whenever this
	// branch is entered, and 0 is returned if execution goes on.
	if (iWriteTextFlags & WRITETEXTFLAG_PRETTYPRINT) {
		assert(!(iWriteTextFlags & WRITETEXTFLAG_PRETTYPRINT));
		return 0;
	}
	int status = 1;
	void *elem = structptr ? TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, &status) : NULL;
	// A status other than 1 from the element lookup is handed to the caller unchanged, before the
	// element is looked at.
	if (status != 1)
		return status;
	// An absent struct succeeds with no text. struct_readstring mirrors this: empty text leaves no
	// newly made element behind.
	if (!elem)
		return 1;
	return ParserWriteText_dbg(out, subTable(tpi, column), elem, flags, (uint32_t)include, (uint32_t)(include >> 32),
		(uint32_t)exclude, (uint32_t)(exclude >> 32), NULL, file, line);
}

// ---- copies between two tables (STRUCT, STASHTABLE) ------------------------------------------

int struct_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	const void *from = element(srcTpi, srcColumn, src, srcIndex);
	void *to = element(destTpi, destColumn, dest, destIndex);
	if (!from) {
		// An embedded destination cannot be removed, so it keeps its values when the source
		// element is missing.
		if (to && classOf(destTpi, destColumn) != TOK_STORAGE_DIRECT_SINGLE)
			struct_destroystruct(destTpi, &destTpi[destColumn], destColumn, dest, destIndex);
		return 0;
	}
	if (!to) {
		to = allocElement(destTpi, destColumn, dest, destIndex, alloc, allocData);
		if (!to)
			return 0;
		// The two tables may differ, and fields the conversion does not fill need their initial
		// values; an element that already existed is converted into without being reset.
		StructInit(subTable(destTpi, destColumn), to);
	}
	return StructConvertInternal(subTable(srcTpi, srcColumn), from, subTable(destTpi, destColumn), to,
		(uint32_t)include, (uint32_t)(include >> 32), (uint32_t)exclude, (uint32_t)(exclude >> 32), report);
}

int stashtable_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	(void)srcIndex;
	(void)include;
	(void)exclude;
	(void)report;
	// The destination is emptied even when the source has no table, so the result matches the
	// source in that case too.
	stashtable_destroystruct(destTpi, &destTpi[destColumn], destColumn, dest, destIndex);
	StashTable from = src ? *stashSlot(srcTpi, srcColumn, src) : NULL;
	// Both ends are tested because a null struct is accepted on either side.
	if (from && dest)
		*stashSlot(destTpi, destColumn, dest) = stashTableClone(from, alloc, allocData);
	return 0;
}

// ---- STRUCT earraycopy of indexed arrays ----------------------------------------------------

bool struct_earraycopy_indexed(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags,
	uint64_t include, uint64_t exclude)
{
	ParseTable *pTPIToUse = subTable(tpi, column);
	void ***to = (void ***)((char *)dest + tpi[column].storeoffset);
	void **const *from = (void **const *)((const char *)src + tpi[column].storeoffset);
	ParseTable *pSrcIndexedTable = eaIndexedGetTable_inline(from);
	ParseTable *pDestIndexedTable = eaIndexedGetTable_inline(to);
	// False sends struct_earraycopy on to pairing by position; every other path returns true.
	if (!pSrcIndexedTable && !pDestIndexedTable)
		return false;
	const char *charge = chargeName(tpi);
	int ns = eaSize(from);
	if (pSrcIndexedTable != pDestIndexedTable) {
		// Different indexes: rebuilt from scratch.
		eaDestroyStruct(to, pTPIToUse);
		// The destination takes over the source's state: indexed if the source is, otherwise a
		// plain array. The index is enabled while the array is still empty, so every element then
		// enters in key order.
		if (pSrcIndexedTable) {
			if (pSrcIndexedTable != pTPIToUse)
				superassert("pSrcIndexedTable == pTPIToUse", NULL, 1, __FILE__, __LINE__);
			eaIndexedEnable_dbg(to, pTPIToUse, charge, TOKENSTORE_LINE_ARRAY);
		}
		for (int j = 0; j < ns; j++) {
			void *copy = freshCopy(pTPIToUse, (*from)[j], planFlags, include, exclude);
			// If the index refuses a copy, nothing else owns that copy, so it is destroyed at
			// once. A plain destination takes nulls as well and keeps the source's positions.
			if (pSrcIndexedTable) {
				// An index holds no null element.
				if (copy && !eaIndexedAdd_dbg(to, copy, charge, TOKENSTORE_LINE_ARRAY))
					StructDestroyVoid(pTPIToUse, copy);
			} else
				eaPush_dbg(to, copy, charge, TOKENSTORE_LINE_ARRAY);
		}
		return true;
	}
	// Both arrays share one index table here, and the key column below is looked up in the
	// sub-table, so the two must be the same table.
	if (pSrcIndexedTable != pTPIToUse)
		superassert("pSrcIndexedTable == pTPIToUse", NULL, 1, __FILE__, __LINE__);
	int iKeyColumn = ParserGetTableKeyColumn(pTPIToUse);
	// Without a key column nothing can be matched. The destination is left unchanged, and true
	// keeps the caller from pairing by position instead.
	if (iKeyColumn == -1) {
		superassert("iKeyColumn != -1", NULL, 1, __FILE__, __LINE__);
		return true;
	}
	ParserCompareFieldFunction cmp = ParserGetCompareFunction(pTPIToUse, iKeyColumn);
	ParserCompareContext ctx = {pTPIToUse, iKeyColumn};
	// One pass in key order: equal keys copy into the destination's element,
	// a new key gets a fresh copy, a dropped key is destroyed.
	int i = 0, j = 0;
	// Source keys 2, 5 onto destination keys 1, 2, 7: 1 is below 2 and is destroyed, 2 matches and
	// is copied in place, 5 is below 7 and is inserted before it, and 7 is dropped by the last
	// loop. Both arrays must already be sorted by this key.
	while (j < ns) {
		void *s = (*from)[j];
		if (i < eaSize(to)) {
			void *d = (*to)[i];
			// Without a compare function every pair counts as equal, so elements are matched by
			// position.
			int c = cmp ? cmp(&ctx, &s, &d) : 0;
			if (c > 0) {
				StructDestroyVoid(pTPIToUse, eaRemove(to, i));
				// Neither index moves: the removal brought the next destination element to i, and
				// it must be compared with the same source element.
				continue;
			}
			if (c == 0)
				StructCopyVoid(pTPIToUse, s, d, (int)planFlags, include, exclude);
			else
				eaInsert_dbg(to, freshCopy(pTPIToUse, s, planFlags, include, exclude), i, true, charge,
					TOKENSTORE_LINE_ARRAY);
		} else
			eaInsert_dbg(to, freshCopy(pTPIToUse, s, planFlags, include, exclude), i, true, charge,
				TOKENSTORE_LINE_ARRAY);
		// After a match or an insertion slot i holds the counterpart of source element j, so i and
		// j stay equal throughout.
		i++, j++;
	}
	// Only destination keys beyond the last source key can remain, so the surplus is at the end.
	// An empty source skips the merge and everything is destroyed here.
	while (eaSize(to) > ns)
		StructDestroyVoid(pTPIToUse, eaPop(to));
	return true;
}

// ---- STRUCT text reading (parse, readstring) ------------------------------------------------

namespace {

// Takes a sub-struct that failed to read out of its column again.
void removeReadElement(ParseTable *tpi, int column, void *structptr, void *elem, ParseTable *sub)
{
	switch (classOf(tpi, column)) {
	case TOK_STORAGE_DIRECT_SINGLE:
		// Embedded: it cannot leave its parent; back to its initial values.
		StructDeInitVoid(sub, elem);
		// The initialisation must follow the de-initialisation, since it overwrites pointers that
		// would otherwise still own memory.
		StructInit(sub, elem);
		break;
	case TOK_STORAGE_DIRECT_EARRAY: {
		// The block array de-initialises the element it removes.
		int n = TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL);
		// The element just read was added at the end by struct_parse, so it is the last one.
		TokenStoreEArrayRemove(tpi, column, structptr, n - 1, NULL);
		break;
	}
	case TOK_STORAGE_INDIRECT_SINGLE:
		StructDeInitVoid(sub, elem);
		// Freeing the struct is enough here, as a single pointer has no array slot to close.
		TokenStoreFreeStruct(tpi, column, structptr, 0, NULL, sub);
		break;
	case TOK_STORAGE_INDIRECT_EARRAY: {
		StructDeInitVoid(sub, elem);
		void ***array = TokenStoreGetEArrayAddress(tpi, column, structptr);
		int n = array ? eaSize(array) : 0;
		// The slot is found by address, from the end, where a newly added element is normally met
		// first.
		for (int i = n - 1; i >= 0; i--) {
			if ((*array)[i] == elem) {
				// The struct is freed while its slot still points to it; only then is the slot
				// taken out and the later ones moved down. Once it is found the loop must stop,
				// because the count n no longer holds.
				TokenStoreFreeStruct(tpi, column, structptr, i, NULL, sub);
				TokenStoreEArrayRemove(tpi, column, structptr, i, NULL);
				break;
			}
		}
		break;
	}
	default: break;
	}
}

} // namespace

int struct_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)index;
	ParseTable *sub = subTable(tpi, column);
	int cls = classOf(tpi, column);
	void *elem;
	// A second occurrence of an optional struct adds to the first: fields it does not mention keep
	// their earlier values. If that reading ends in -1, the whole element is removed, including
	// what it held before.
	if (cls == TOK_STORAGE_INDIRECT_SINGLE && (elem = element(tpi, column, structptr, 0)) != NULL) {
		// Given again: read into the one it has.
	} else {
		// For array columns the current count is the index of the new element, so structs are
		// appended in the order the text gives them.
		int n = TokenStoreGetNumElems_inline(tpi, ptcc, column, structptr, NULL);
		elem = allocElement(tpi, column, structptr, cls == TOK_STORAGE_INDIRECT_SINGLE ? 0 : n, NULL, NULL);
		if (!elem) {
			// A failed allocation lowers a good status to 0 but leaves one that is already 0 or
			// below as it is.
			if (status && *status > 0)
				*status = 0;
			return 0;
		}
		// A newly allocated element needs its initial values before reading. An embedded one is
		// not reset, so it keeps the values it has for fields the text leaves out.
		if (cls != TOK_STORAGE_DIRECT_SINGLE)
			StructInit_dbg(sub, elem, "Allocated in struct_parse as part of textparser", __FILE__, __LINE__);
	}
	int subStatus = 1;
	ParserReadTokenizer(tok, sub, elem, 0, &subStatus);
	// A status of -1 concerns this sub-struct alone: the element is removed and the parent sees 0,
	// a failure but not a reason to be removed itself.
	if (subStatus == -1) {
		removeReadElement(tpi, column, structptr, elem, sub);
		subStatus = 0;
	}
	// The status can only get worse: 1 with a sub-status of 0 becomes 0, while 0 with a sub-status
	// of 1 stays 0. An earlier error is therefore not hidden by a later success.
	if (status && subStatus < *status)
		*status = subStatus;
	return 0;
}

int struct_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags;
	ParseTable *sub = subTable(tpi, column);
	// Unlike struct_parse, this replaces the element: an existing one is emptied below and
	// initialised again, so no old field survives.
	void *elem = element(tpi, column, structptr, index);
	int created = 0;
	// An element made at the end is taken out again; a null slot stays.
	int appended = index >= TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL);
	if (elem) {
		StructDeInitVoid(sub, elem);
	} else {
		int err = 1;
		elem = TokenStoreAllocCharged(tpi, column, structptr, index, (size_t)tpi[column].param, NULL, NULL, &err, sub);
		// A status below 1 from the store is passed on; if the store left it at 1 without giving
		// an element, the result is still 0.
		if (!elem)
			return err < 1 ? err : 0;
		created = 1;
	}
	StructInit_dbg(sub, elem, STRUCT_COMMENT_KEEP, __FILE__, __LINE__);
	int dropNew = 0, result = 1;
	if (text && text[0]) {
		if (!ParserReadText(text, sub, elem, 0, NULL, "struct_readstring", __LINE__)) {
			// Only an element made by this call is dropped after a failed read. One that was there
			// before stays, with whatever the text managed to set.
			dropNew = created;
			result = 0;
		}
	} else {
		// Empty or null text succeeds. A new element is dropped again, while an existing one
		// remains at its initial values.
		dropNew = created;
	}
	if (dropNew) {
		switch (classOf(tpi, column)) {
		case TOK_STORAGE_DIRECT_EARRAY:
			// The block array de-initialises the element it removes.
			TokenStoreEArrayRemove(tpi, column, structptr, index, NULL);
			break;
		case TOK_STORAGE_INDIRECT_EARRAY:
			StructDeInitVoid(sub, elem);
			TokenStoreFreeStruct(tpi, column, structptr, index, NULL, sub);
			// In the middle of a pointer array the slot goes back to null, so the elements after
			// it keep their indexes; only a slot added by this call is removed.
			if (appended)
				TokenStoreEArrayRemove(tpi, column, structptr, index, NULL);
			break;
		case TOK_STORAGE_INDIRECT_SINGLE:
			StructDeInitVoid(sub, elem);
			TokenStoreFreeStruct(tpi, column, structptr, index, NULL, sub);
			break;
		default: break;
		}
	}
	return result;
}
