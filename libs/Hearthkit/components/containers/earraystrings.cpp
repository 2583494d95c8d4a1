// String, EString and key-set operations over pointer EArrays.
#include <string.h>

#include "earraystrings.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "stashtable.h"
#include "stringutil.h"
#include "superassert.h"
#include "textparser.h"

// Works on pointer arrays whose element count sits in a header just before the first element, so a
// bare array pointer is enough to find the size and a null array counts as empty. The string
// functions compare and free text, the EString functions treat the array as owner of its strings,
// and the generic ones compare elements by pointer, callback or key. Functions that remove while
// scanning either walk backwards or hold their index still, since a removal shifts the later
// elements down. The two key-set operations share one fill step and one filter step.
static inline int sizeOf(const void *const *array)
{
	return array ? ((const EArray *)((const char *)array - EARRAY_HEADER_SIZE))->count : 0;
}

// ---- Strings ----------------------------------------------------------------

int eaFindStringInArray(const char *const *array, const char *text)
{
	if (!text)
		return -1;
	int n = sizeOf((const void *const *)array);
	for (int i = 0; i < n; i++) {
		// Null elements are skipped, so they never match and the returned index still counts them.
		if (array[i] && utils_stricmp(array[i], text) == 0)
			return i;
	}
	return -1;
}

int eaFindString(const char *const *const *handle, const char *text)
{
	if (!handle || !text)
		return -1;
	return eaFindStringInArray(*handle, text);
}

int eaFindStringPrefix(const char *const *array, const char *text)
{
	if (!text)
		return -1;
	size_t len = strlen(text);
	int n = sizeOf((const void *const *)array);
	for (int i = 0; i < n; i++) {
		const char *e = array[i];
		if (!e)
			continue;
		if (!fast_strnicmp(e, text, len))
			return i;
	}
	return -1;
}

// Appends piece at *pos; false once fewer than 2 bytes remain.
static bool bufferAdd(char *buf, int size, int *pos, const char *piece)
{
	int remaining = size - *pos;
	// One remaining byte can hold only the terminator. A piece cut short still returns true; the
	// next call then finds the buffer full and stops the caller.
	if (remaining < 2)
		return false;
	strncpyTruncate(buf + *pos, piece ? piece : "", remaining);
	*pos += (int)strlen(buf + *pos);
	return true;
}

char *eaStringsToBuffer(char *buf, int size, const char *const *array)
{
	if (!buf || size <= 0)
		return buf;
	buf[0] = 0;
	if (size < 2)
		return buf;
	int pos = 0;
	if (!bufferAdd(buf, size, &pos, "("))
		return buf;
	int n = sizeOf((const void *const *)array);
	for (int i = 0; i < n; i++) {
		if (i > 0 && !bufferAdd(buf, size, &pos, ", "))
			return buf;
		if (!bufferAdd(buf, size, &pos, array[i]))
			return buf;
	}
	bufferAdd(buf, size, &pos, ")");
	return buf;
}

void eaJoinStrings(const char *const *array, const char *sep, char **estr)
{
	if (!estr)
		return;
	int n = sizeOf((const void *const *)array);
	for (int i = 0; i < n; i++) {
		// The separator depends on the index, not on the element: "a", null, "b" joined with ","
		// appends "a,,b".
		if (i > 0 && sep)
			estrAppend2(estr, sep);
		if (array[i])
			estrAppend2(estr, array[i]);
	}
}

static void removeDuplicateStrings(char ***handle, bool estrings)
{
	if (!handle)
		return;
	for (int i = 0; i < eaSize(handle); i++) {
		for (int j = i + 1; j < eaSize(handle);) {
			char *later = (*handle)[j];
			// The first copy stays, with its spelling: "a", "A", "b" becomes "a", "b". After a
			// removal j is not advanced, because the next element has moved into that index.
			if (utils_stricmp((*handle)[i], later) == 0) {
				if (estrings)
					estrDestroy(&later);
				else
					memTrackFree(later, MEMTRACK_BLOCK_ORDINARY);
				eaRemove(handle, j);
			} else {
				j++;
			}
		}
	}
}

void eaRemoveDuplicateStrings(char ***handle)
{
	removeDuplicateStrings(handle, false);
}

void eaRemoveDuplicateEStrings(char ***handle)
{
	removeDuplicateStrings(handle, true);
}

int eaIntersectStrings(char ***dest, const char *const *a, const char *const *b)
{
	if (!dest)
		return 0;
	// Clearing comes first, so dest must not be the same array as a or b; their elements would be
	// gone before they were read.
	eaClear(dest);
	int n = sizeOf((const void *const *)a);
	for (int i = 0; i < n; i++) {
		// The second search drops repeats within a, also those differing only in case. The pushed
		// pointers are a's own strings, so dest holds no copies.
		if (eaFindStringInArray(b, a[i]) >= 0 && eaFindStringInArray(*dest, a[i]) < 0)
			eaPush(dest, a[i]);
	}
	return eaSize(dest);
}

// ---- Arrays of owned EStrings ---------------------------------------------

void eaClearEString(char ***handle)
{
	if (!handle || !*handle)
		return;
	// Strings are destroyed while their slots still count as elements; clearing first would lose
	// track of them.
	for (int i = eaSize(handle) - 1; i >= 0; i--)
		estrDestroy(&(*handle)[i]);
	eaClear(handle);
}

void eaDestroyEString(char ***handle)
{
	if (!handle)
		return;
	eaClearEString(handle);
	eaDestroy(handle);
}

void eaSetSizeEString_dbg(char ***handle, int n, const char *file, int line)
{
	if (!handle)
		return;
	if (n < 0)
		n = 0;
	while (eaSize(handle) > n) {
		char *s = eaPop(handle);
		estrDestroy(&s);
	}
	while (eaSize(handle) < n) {
		// estrCreate_dbg fills in this local handle, and the array then takes over the string.
		char *s = nullptr;
		estrCreate_dbg(&s, file, line);
		eaPush_dbg(handle, s, file, line);
	}
}

void eaCopyEStrings_dbg(const char *const *const *src, char ***dst, const char *file, int line)
{
	if (!dst)
		return;
	if (eaIsIndexedTemplate(dst))
		superassert("!eaIsIndexedTemplate(dst)", NULL, 0, __FILE__, __LINE__);
	int n = src ? sizeOf((const void *const *)*src) : 0;
	// With nothing to copy and no destination array, *dst stays null.
	if (!n && !*dst)
		return;
	eaSetSizeEString_dbg(dst, n, file, line);
	for (int i = 0; i < n; i++) {
		// A null source string is skipped, so that slot keeps the EString it already had.
		if ((*src)[i])
			estrCopy2_dbg(&(*dst)[i], (*src)[i], file, line);
	}
}

// ---- Generic pointer arrays -----------------------------------------------

void eaRemoveAdjacentDuplicatesInternal(cEArrayHandle handle)
{
	if (!handle || !*handle)
		return;
	// Going backwards, a removal shifts only elements already compared. The pointers p, p, q, p
	// become p, q, p, since equal pointers that are not neighbours both stay.
	for (int i = eaSizeInternal((ccEArrayHandle)handle) - 1; i > 0; i--) {
		if ((*handle)[i] == (*handle)[i - 1])
			eaRemoveInternal(handle, i);
	}
}

static void destroyElement(void *element, struct ParseTable *table)
{
	if (!element)
		return;
	if (table)
		StructDestroyVoid(table, element);
	else
		memTrackFree(element, MEMTRACK_BLOCK_ORDINARY);
}

void eaRemoveDuplicatesExInternal(cEArrayHandle handle, EArrayEqualCallback equal, struct ParseTable *table)
{
	if (!handle || !*handle || !equal)
		return;
	for (int i = eaSizeInternal((ccEArrayHandle)handle) - 1; i >= 0; i--) {
		int n = eaSizeInternal((ccEArrayHandle)handle);
		for (int j = i + 1; j < n; j++) {
			if (equal((*handle)[i], (*handle)[j])) {
				// Element i goes and its later equal stays, so x1, y1, x2 with x1 equal to x2 ends
				// as y1, x2. The break is needed because i now names another element and n is out
				// of date.
				void *e = eaRemoveInternal(handle, i);
				destroyElement(e, table);
				break;
			}
		}
	}
}

void eaMergeDuplicatesInternal(cEArrayHandle handle, EArrayEqualCallback equal, struct ParseTable *table)
{
	if (!handle || !*handle || !equal)
		return;
	int n = eaSizeInternal((ccEArrayHandle)handle);
	if (n < 2)
		return;
	// Duplicates are only flagged during the comparisons, which keeps the indices and elements
	// valid until all merging is done.
	uint8_t *merged = (uint8_t *)memTrackCalloc((size_t)n, 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	for (int i = 0; i < n; i++) {
		if (merged[i])
			continue;
		for (int j = i + 1; j < n; j++) {
			if (merged[j] || !equal((*handle)[i], (*handle)[j]))
				continue;
			// Without a table nothing is merged and the later equals are simply freed below.
			if (table)
				StructOverride(table, (*handle)[i], (*handle)[j], 0, 0, 0);
			merged[j] = 1;
		}
	}
	// For x1, y1, x2, x3 the flags are 0, 0, 1, 1; removing index 3 before 2 leaves the lower
	// flagged index correct.
	for (int i = n - 1; i >= 0; i--) {
		if (merged[i])
			destroyElement(eaRemoveInternal(handle, i), table);
	}
	memTrackFree(merged, MEMTRACK_BLOCK_ORDINARY);
}

// Fills the call's key table with the keys of other's elements.
static void fillKeySet(StashTable *table, cEArrayHandle other, EArrayKeyCallback otherKey)
{
	if (!*table)
		*table = stashTableCreateAddress(20);
	// The table outlives the call, so keys from the previous call have to be dropped first.
	stashTableClear(*table);
	int n = other ? eaSizeInternal((ccEArrayHandle)other) : 0;
	for (int i = 0; i < n; i++) {
		void *e = (*other)[i];
		const void *key = otherKey ? otherKey(e) : e;
		// Only the presence of a key matters later; the filter never reads the stored element.
		stashAddressAddPointer(*table, key, e, true);
	}
}

static void keyFilter(StashTable table, cEArrayHandle src, EArrayKeyCallback srcKey, cEArrayHandle dest, bool wantPresent,
	const char *file, int line)
{
	int n = src ? eaSizeInternal((ccEArrayHandle)src) : 0;
	for (int i = 0; i < n; i++) {
		void *e = (*src)[i];
		const void *key = srcKey ? srcKey(e) : e;
		bool present = stashAddressFindPointer(table, key, nullptr);
		// With source keys 1, 2, 2, 3 and other key 2, the difference appends 1 and 3, the
		// intersection 2 and 2. Repeats in src are kept, and dest is not emptied first.
		if (present == wantPresent)
			eaPushInternal(dest, e, file, line);
	}
}

void eaDifferenceByKeyInternal(cEArrayHandle src, EArrayKeyCallback srcKey, cEArrayHandle other,
	EArrayKeyCallback otherKey, cEArrayHandle dest, const char *file, int line)
{
	static StashTable sDifferenceKeys = nullptr;
	if (!dest)
		return;
	fillKeySet(&sDifferenceKeys, other, otherKey);
	keyFilter(sDifferenceKeys, src, srcKey, dest, false, file, line);
}

void eaIntersectionByKeyInternal(cEArrayHandle src, EArrayKeyCallback srcKey, cEArrayHandle other,
	EArrayKeyCallback otherKey, cEArrayHandle dest, const char *file, int line)
{
	static StashTable sIntersectionKeys = nullptr;
	if (!dest)
		return;
	fillKeySet(&sIntersectionKeys, other, otherKey);
	keyFilter(sIntersectionKeys, src, srcKey, dest, true, file, line);
}
