// Operations over pointer EArrays of strings, EStrings and structs: finding,
// joining and de-duplicating strings, arrays of owned EStrings, and set
// operations between arrays. String comparisons fold ASCII case
// (utils_stricmp). "Removed" is the ordered removal of eaRemove.
#pragma once

#include "earray.h"

struct ParseTable;

// Equality predicate of the struct forms (non-zero = equal).
typedef int (*EArrayEqualCallback)(const void *a, const void *b);
// Key of an element for the key-set operations (compared as a pointer).
typedef const void *(*EArrayKeyCallback)(const void *element);

// ---- Strings ----------------------------------------------------------------

// Index of the first element equal to text; -1 (also for a null handle or text).
int eaFindString(const char *const *const *handle, const char *text);
int eaFindStringInArray(const char *const *array, const char *text);
// First element whose first strlen(text) characters equal text.
int eaFindStringPrefix(const char *const *array, const char *text);
// "(a, b)" with truncating copies; "" when size < 2. Returns buf.
char *eaStringsToBuffer(char *buf, int size, const char *const *array);
// Appends the elements to the EString *estr, sep between consecutive ones.
void eaJoinStrings(const char *const *array, const char *sep, char **estr);
// Later copies of an element are freed (memTrackFree) and removed.
void eaRemoveDuplicateStrings(char ***handle);
// The same, destroying the later EStrings.
void eaRemoveDuplicateEStrings(char ***handle);
// Destination emptied; receives, in a's order, each element of a that is
// in b and not yet in the destination. Returns its count.
int eaIntersectStrings(char ***dest, const char *const *a, const char *const *b);

// ---- Arrays of owned EStrings ---------------------------------------------

// Destroys every element from the last to the first; count 0.
void eaClearEString(char ***handle);
// eaClearEString, then eaDestroy.
void eaDestroyEString(char ***handle);
// Pops and destroys, or pushes empty heap EStrings, to n elements.
void eaSetSizeEString_dbg(char ***handle, int n, const char *file, int line);
#define eaSetSizeEString(handle, n) eaSetSizeEString_dbg((handle), (n), __FILE__, __LINE__)
// dst sized to src's count; each non-null string copied at the same index.
void eaCopyEStrings_dbg(const char *const *const *src, char ***dst, const char *file, int line);
#define eaCopyEStrings(src, dst) eaCopyEStrings_dbg((src), (dst), __FILE__, __LINE__)

// ---- Generic pointer arrays -----------------------------------------------

void eaRemoveAdjacentDuplicatesInternal(cEArrayHandle handle);
void eaRemoveDuplicatesExInternal(cEArrayHandle handle, EArrayEqualCallback equal, struct ParseTable *table);
void eaMergeDuplicatesInternal(cEArrayHandle handle, EArrayEqualCallback equal, struct ParseTable *table);
void eaDifferenceByKeyInternal(cEArrayHandle src, EArrayKeyCallback srcKey, cEArrayHandle other,
	EArrayKeyCallback otherKey, cEArrayHandle dest, const char *file, int line);
void eaIntersectionByKeyInternal(cEArrayHandle src, EArrayKeyCallback srcKey, cEArrayHandle other,
	EArrayKeyCallback otherKey, cEArrayHandle dest, const char *file, int line);

// From the end to the start, an element identical (same pointer) to its
// predecessor is removed.
template <EAPtrTest H> inline void eaRemoveAdjacentDuplicates(H handle)
{ eaRemoveAdjacentDuplicatesInternal((cEArrayHandle)handle); }
// Every element with an equal later one is destroyed (StructDestroyVoid
// with the table, memTrackFree without) and removed; the last stays.
template <EAPtrTest H, class F> inline void eaRemoveDuplicatesEx(H handle, F equal, struct ParseTable *table)
{ eaRemoveDuplicatesExInternal((cEArrayHandle)handle, ea_detail::callbackOf<EArrayEqualCallback>(equal), table); }
// Later equal elements are merged into the first (StructOverride), then
// destroyed and removed.
template <EAPtrTest H, class F> inline void eaMergeDuplicates(H handle, F equal, struct ParseTable *table)
{ eaMergeDuplicatesInternal((cEArrayHandle)handle, ea_detail::callbackOf<EArrayEqualCallback>(equal), table); }
// Appends to dest every src element whose key is not (is) among the keys of
// other's elements. A null key function uses the element itself.
template <EAPtrTest S, class FS, EAPtrTest O, class FO, EAPtrTest D>
inline void eaDifferenceByKey_dbg(S src, FS srcKey, O other, FO otherKey, D dest, const char *file, int line)
{
	eaDifferenceByKeyInternal((cEArrayHandle)src, ea_detail::callbackOf<EArrayKeyCallback>(srcKey), (cEArrayHandle)other,
		ea_detail::callbackOf<EArrayKeyCallback>(otherKey), (cEArrayHandle)dest, file, line);
}
#define eaDifferenceByKey(src, srcKey, other, otherKey, dest) \
	eaDifferenceByKey_dbg(src, srcKey, other, otherKey, dest, __FILE__, __LINE__)
template <EAPtrTest S, class FS, EAPtrTest O, class FO, EAPtrTest D>
inline void eaIntersectionByKey_dbg(S src, FS srcKey, O other, FO otherKey, D dest, const char *file, int line)
{
	eaIntersectionByKeyInternal((cEArrayHandle)src, ea_detail::callbackOf<EArrayKeyCallback>(srcKey), (cEArrayHandle)other,
		ea_detail::callbackOf<EArrayKeyCallback>(otherKey), (cEArrayHandle)dest, file, line);
}
#define eaIntersectionByKey(src, srcKey, other, otherKey, dest) \
	eaIntersectionByKey_dbg(src, srcKey, other, otherKey, dest, __FILE__, __LINE__)
