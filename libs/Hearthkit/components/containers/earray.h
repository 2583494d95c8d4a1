// EArray: dynamic arrays of pointers (EArray) and of 32-bit and 64-bit values
// (EArray32, EArray64).
//
// The owner keeps one plain pointer variable: null (empty, owns nothing) or
// the address of element 0. Every call takes the address of that variable
// (the handle). In front of element 0 lies the header:
//   EArray   (12 bytes): count, size, tableandflags
//   EArray32/EArray64 (8 bytes): count, size
// size < 0 (-n) marks caller storage of n slots: never grown or freed.
//
// Calls that may allocate take the caller's file and line last (the _dbg
// forms); the names without the suffix are macros that pass __FILE__ and
// __LINE__. All storage goes through three process-wide hooks that
// Earray_InitSystem sets once; before that they are traps that assert.
//
// The pointer calls are templates over the handle type: the handle must be
// the address of a pointer-to-pointer variable (EAPtrTest), and reading
// calls return the element pointer type. They share one untyped core (the
// *Internal functions).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <bit>
#include <type_traits>

static_assert(sizeof(void *) == 4, "EArray headers are laid out for 32-bit pointers");

// ---------------------------------------------------------------------------
// Headers

typedef struct EArray
{
	int count;                  // elements in use
	int size;                   // capacity in slots; -n: caller storage of n slots
	const void *tableandflags;  // ParseTable of an indexed array, else 0
	void *structptrs[];         // |size| slots
} EArray;
static_assert(sizeof(EArray) == 12, "EArray header is 12 bytes");

typedef struct EArray32
{
	int count;
	int size;
	int values[];
} EArray32;
static_assert(sizeof(EArray32) == 8, "EArray32 header is 8 bytes");

typedef struct EArray64
{
	int count;
	int size;
	int64_t values[];           // low word first
} EArray64;
static_assert(offsetof(EArray64, values) == 8, "EArray64 header is 8 bytes");

#define EARRAY_HEADER_SIZE 12
// Largest capacity whose block size (12 + 8 bytes per slot for the widest
// kind) stays below 2 GB.
#define EARRAY_MAX_SLOTS ((0x7FFFFFFF - 16) / 8)
#define EARRAY32_HEADER_SIZE 8

// Untyped handle forms.
typedef void ***cEArrayHandle;
typedef void *const *const *ccEArrayHandle;
typedef int **cEArray32Handle;
typedef const int *const *ccEArray32Handle;
typedef int64_t **cEArray64Handle;
typedef const int64_t *const *ccEArray64Handle;

#define EArrayFromHandle(h)   ((EArray *)((char *)*(h) - EARRAY_HEADER_SIZE))
#define EArray32FromHandle(h) ((EArray32 *)((char *)*(h) - EARRAY32_HEADER_SIZE))
#define EArray64FromHandle(h) ((EArray64 *)((char *)*(h) - EARRAY32_HEADER_SIZE))

// Callbacks.
typedef void (*EArrayItemCallback)(void *item);
typedef void (*EArrayItemCallbackWithData)(void *item, void *a, void *b);
typedef void *(*EArrayCopyCallback)(const void *item);
typedef int (*EArrayFindCallback)(const void *item, const void *value);
typedef void *(*EArrayCompressAllocator)(void *userData, size_t size);

// Allocator hooks (process-wide; block type 1 from every call; the block is
// the header address).
typedef void *(*EArrayAllocHook)(size_t size, int blockType, const char *file, int line);
typedef void *(*EArrayReallocHook)(void *block, size_t size, int blockType, const char *file, int line);
typedef void (*EArrayFreeHook)(void *block, int blockType);

// Sets the hooks once (tracked heap, or pools when the pooled choice is set);
// runs under a once-only guard; later calls return at once.
void Earray_InitSystem(void);
// The pooled storage's set-up: creates the pools for the header size and
// stores the pooled hooks (eaPoolInitSystem of earraypool).
typedef void (*EArrayPoolInit)(int headerSize, EArrayAllocHook *allocHook, EArrayReallocHook *reallocHook,
	EArrayFreeHook *freeHook);
// The choice of pooled storage (the option -PoolEArrays, which the command
// line hands down before Earray_InitSystem runs, with the pools' set-up;
// null for the tracked heap); read only by the first Earray_InitSystem call.
void Earray_SetPooled(EArrayPoolInit poolInit);

// ---------------------------------------------------------------------------
// Handle checks

namespace ea_detail {
template <class T> using rmcvp = std::remove_cv_t<std::remove_pointer_t<T>>;
}

// The handle is the address of a pointer-to-pointer variable (E ***).
template <class H>
concept EAPtrTest = std::is_pointer_v<H> &&
	std::is_pointer_v<ea_detail::rmcvp<H>> &&
	std::is_pointer_v<ea_detail::rmcvp<ea_detail::rmcvp<H>>>;

// Element (pointer) type of a handle.
template <EAPtrTest H> using EAElem = ea_detail::rmcvp<ea_detail::rmcvp<H>>;

// Value arrays: the handle is the address of a T* variable with 4-byte (or
// 8-byte) plain values (integers, enums, floats).
template <class T>
concept EA32Value = sizeof(T) == 4 && std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>;
template <class T>
concept EA64Value = sizeof(T) == 8 && std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>;

namespace ea_detail {
// Callbacks: null (nullptr or NULL), a function convertible to the callback type (captureless
// lambdas included), or a function pointer whose pointer arguments differ
// only in their pointee type (called through the untyped form).
template <class Fn, class F> inline Fn callbackOf(F f)
{
	if constexpr (std::is_null_pointer_v<F>)
		return nullptr;
	else if constexpr (std::is_integral_v<F>)  // NULL
		return reinterpret_cast<Fn>((uintptr_t)f);
	else if constexpr (std::is_convertible_v<F, Fn>)
		return static_cast<Fn>(f);
	else {
		static_assert(std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>,
			"callback must be a function pointer, a captureless lambda or null");
		return reinterpret_cast<Fn>(f);
	}
}
template <class F> inline EArrayItemCallback itemFn(F f) { return callbackOf<EArrayItemCallback>(f); }
template <class F> inline EArrayItemCallbackWithData itemDataFn(F f) { return callbackOf<EArrayItemCallbackWithData>(f); }
template <class F> inline EArrayCopyCallback copyFn(F f) { return callbackOf<EArrayCopyCallback>(f); }
template <class F> inline EArrayFindCallback findFn(F f) { return callbackOf<EArrayFindCallback>(f); }
template <class V> inline int to32(V v) { return std::bit_cast<int>(v); }
template <class V> inline int64_t to64(V v) { return std::bit_cast<int64_t>(v); }
} // namespace ea_detail

// ---------------------------------------------------------------------------
// Untyped core (pointer arrays)

int eaSizeInternal(ccEArrayHandle handle);
int eaCapacityInternal(ccEArrayHandle handle);
void eaCreateInternal(cEArrayHandle handle, const char *file, int line);
void eaDestroyInternal(cEArrayHandle handle);
void eaClearExInternal(cEArrayHandle handle, EArrayItemCallback destructor);
void eaDestroyExInternal(cEArrayHandle handle, EArrayItemCallback destructor);
void eaClearExWithDataInternal(cEArrayHandle handle, EArrayItemCallbackWithData destructor, void *a, void *b);
void eaDestroyExWithDataInternal(cEArrayHandle handle, EArrayItemCallbackWithData destructor, void *a, void *b);
size_t eaMemUsageInternal(ccEArrayHandle handle, bool includeCapacity);
void eaSetCapacityInternal(cEArrayHandle handle, int n, const char *file, int line);
void eaSetSizeInternal(cEArrayHandle handle, int n, const char *file, int line);
void eaClearInternal(cEArrayHandle handle);
void eaTruncateInternal(cEArrayHandle handle, int n);
void eaTruncateExInternal(cEArrayHandle handle, int n, EArrayItemCallback destructor);
int eaPushInternal(cEArrayHandle handle, const void *p, const char *file, int line);
int eaPushUniqueInternal(cEArrayHandle handle, const void *p, const char *file, int line);
int eaPushEarrayInternal(cEArrayHandle handle, ccEArrayHandle source, const char *file, int line);
int eaPushArrayInternal(cEArrayHandle handle, const void *const *array, int n, const char *file, int line);
int eaInsertInternal(cEArrayHandle handle, const void *p, int index, bool isIndexed, const char *file, int line);
int eaInsertEArrayInternal(cEArrayHandle handle, ccEArrayHandle source, int index, const char *file, int line);
void eaSetInternal(cEArrayHandle handle, const void *p, int index, const char *file, int line);
void *eaGetDirectInternal(ccEArrayHandle handle, int index);
void *eaPopInternal(cEArrayHandle handle);
void *eaRemoveInternal(cEArrayHandle handle, int index);
void *eaRemoveFastInternal(cEArrayHandle handle, int index);
void eaRemoveRangeInternal(cEArrayHandle handle, int start, int n);
int eaFindInternal(ccEArrayHandle handle, const void *p);
int eaFindCmpInternal(ccEArrayHandle handle, const void *value, EArrayFindCallback pred);
int eaFindAndRemoveInternal(cEArrayHandle handle, const void *p);
int eaFindAndRemoveFastInternal(cEArrayHandle handle, const void *p);
void eaSwapInternal(cEArrayHandle handle, int i, int j);
void eaMoveInternal(cEArrayHandle handle, int to, int from);
void eaReverseInternal(cEArrayHandle handle);
void eaReverseRangeInternal(cEArrayHandle handle, int first, int last);
void eaRandomizeInternal(cEArrayHandle handle);
void *eaRandomElementInternal(ccEArrayHandle handle);
int eaRandomIndexInternal(ccEArrayHandle handle);
void eaCopyInternal(cEArrayHandle dest, ccEArrayHandle source, const char *file, int line);
void eaCopyExInternal(ccEArrayHandle source, cEArrayHandle dest, EArrayCopyCallback copyFn,
	EArrayItemCallback destructor, const char *file, int line);
void eaCompressInternal(cEArrayHandle dest, ccEArrayHandle source, EArrayCompressAllocator allocator,
	void *userData, const char *file, int line);
void eaForEachInternal(ccEArrayHandle handle, EArrayItemCallback fn);
void **eaSingleInternal(const void *p);
// ---------------------------------------------------------------------------
// Indexed arrays: elements are structs of one table kept in ascending order
// of the table's key column; an empty variable enabled on a table holds the
// table's shared template (count 0, capacity 1) until a call adds to it.
//
// The core keeps the table word and the template rule. The calls that key,
// order, find, create, copy and write elements through their field tables
// (from eaIndexedTemplateRemove to eaStructArrayFromStringInternal below)
// are built above the struct parser, in utils/structparser/earraystruct.cpp; this header
// only declares them, so the array code includes nothing of the parser.

// What the core asks of the indexed arrays: add an element in key order, and
// whether a header is its table's shared template. earraystruct registers
// these before any array gets a table; without them a table on a header (set
// by hand) is never a template and a push appends.
typedef struct EArrayIndexedCalls
{
	int (*add)(cEArrayHandle handle, const void *element, const char *file, int line);
	bool (*isTemplate)(const EArray *ea);
	void (*released)(const EArray *ea); // before an indexed array's storage is freed
} EArrayIndexedCalls;
void eaSetIndexedCalls(const EArrayIndexedCalls *calls);

bool eaIsIndexedTemplateInternal(ccEArrayHandle handle);
// A variable holding its table's shared template gets a fresh empty array of
// the same table; any other variable is left as it is.
void eaDetachIndexedTemplateInternal(cEArrayHandle handle, const char *file, int line);

// Above the struct parser (utils/structparser/earraystruct.cpp):
// Removes and frees the table's shared template, if any (the table is being
// unregistered).
void eaIndexedTemplateRemove(struct ParseTable *table);
int eaIndexedEnableInternal(cEArrayHandle handle, struct ParseTable *table, const char *file, int line);
int eaIndexedSetTableInternal(cEArrayHandle handle, struct ParseTable *table, const char *file, int line);
int eaIndexedDisableInternal(cEArrayHandle handle, const char *file, int line);
int eaIndexedAddInternal(cEArrayHandle handle, const void *element, const char *file, int line);
int eaIndexedFindByStructInternal(ccEArrayHandle handle, const void *probe);
int eaIndexedFindUsingIntInternal(ccEArrayHandle handle, int64_t key);
int eaIndexedFindUsingStringInternal(ccEArrayHandle handle, const char *key);
void *eaIndexedRemoveUsingIntInternal(cEArrayHandle handle, int64_t key);
void *eaIndexedRemoveUsingStringInternal(cEArrayHandle handle, const char *key);
bool eaIndexedPushUsingStringIfPossibleInternal(cEArrayHandle handle, const char *key, const void *element,
	const char *file, int line);
bool eaIndexedPushUsingIntIfPossibleInternal(cEArrayHandle handle, int64_t key, const void *element, const char *file,
	int line);
int eaSortByKeyInternal(cEArrayHandle handle, struct ParseTable *table);
typedef void (*EArrayMergeCallback)(void ***handle, int index, void *userData);
int eaIndexedMergeInternal(cEArrayHandle dest, cEArrayHandle source, EArrayMergeCallback callback, void *userData,
	const char *file, int line);
int eaSortByColumnInternal(cEArrayHandle handle, struct ParseTable *table, int column);

// Struct arrays: elements are structs of the given table, created, copied
// and destroyed through the struct parser.
void eaClearStructInternal(cEArrayHandle handle, struct ParseTable *table);
void eaDestroyStructInternal(cEArrayHandle handle, struct ParseTable *table);
void eaCopyStructsInternal(ccEArrayHandle source, cEArrayHandle dest, struct ParseTable *table, const char *file,
	int line);
void eaAppendStructCopiesInternal(cEArrayHandle dest, ccEArrayHandle source, struct ParseTable *table, const char *file,
	int line);
void eaSetSizeStructInternal(cEArrayHandle handle, struct ParseTable *table, int n, const char *file, int line);
void *eaGetStructInternal(cEArrayHandle handle, struct ParseTable *table, int index, const char *file, int line);
int eaStructArrayToStringInternal(ccEArrayHandle handle, struct ParseTable *table, char **estr, const char *file,
	int line);
int eaStructArrayFromStringInternal(cEArrayHandle handle, struct ParseTable *table, const char *text, const char *file,
	int line);

// Out-of-line count reader; eaSize(h) below is the inline read.
int (eaSize)(ccEArrayHandle handle);

// ---------------------------------------------------------------------------
// Pointer arrays: the public calls

// Count, read in place (0 for a null variable).
template <EAPtrTest H> inline int eaSizeInline(H handle)
{
	const void *a = (const void *)*handle;
	return a ? ((const EArray *)((const char *)a - EARRAY_HEADER_SIZE))->count : 0;
}
#define eaSize(handle) eaSizeInline(handle)

template <EAPtrTest H> inline int eaCapacity(H handle)
{
	const void *a = (const void *)*handle;
	if (!a)
		return 0;
	int size = ((const EArray *)((const char *)a - EARRAY_HEADER_SIZE))->size;
	return size < 0 ? -size : size;
}

// True when the variable holds the shared empty template of its table.
template <EAPtrTest H> inline bool eaIsIndexedTemplate(H handle)
{
	return eaIsIndexedTemplateInternal((ccEArrayHandle)handle);
}

// Caller storage: buffer of 12 + 4 * n bytes; asserts "size > 0".
void eaInitInBufferInternal(int n, void *buffer, cEArrayHandle handle);
template <EAPtrTest H> inline void eaInitInBuffer(int n, void *buffer, H handle)
{
	eaInitInBufferInternal(n, buffer, (cEArrayHandle)handle);
}

template <EAPtrTest H> inline void eaCreate_dbg(H handle, const char *file, int line)
{ eaCreateInternal((cEArrayHandle)handle, file, line); }
#define eaCreate(handle) eaCreate_dbg(handle, __FILE__, __LINE__)

template <EAPtrTest H> inline void eaDestroy(H handle) { eaDestroyInternal((cEArrayHandle)handle); }

// Destroys every non-null element (last first) with the destructor, or frees
// it with the tracked free when the destructor is null; then count 0.
template <EAPtrTest H, class F> inline void eaClearEx(H handle, F destructor)
{ eaClearExInternal((cEArrayHandle)handle, ea_detail::itemFn(destructor)); }
template <EAPtrTest H, class F> inline void eaDestroyEx(H handle, F destructor)
{ eaDestroyExInternal((cEArrayHandle)handle, ea_detail::itemFn(destructor)); }
template <EAPtrTest H, class F> inline void eaClearExWithData(H handle, F destructor, void *a, void *b)
{ eaClearExWithDataInternal((cEArrayHandle)handle, ea_detail::itemDataFn(destructor), a, b); }
template <EAPtrTest H, class F> inline void eaDestroyExWithData(H handle, F destructor, void *a, void *b)
{ eaDestroyExWithDataInternal((cEArrayHandle)handle, ea_detail::itemDataFn(destructor), a, b); }

template <EAPtrTest H> inline size_t eaMemUsage(H handle, bool includeCapacity)
{ return eaMemUsageInternal((ccEArrayHandle)handle, includeCapacity); }

template <EAPtrTest H> inline void eaSetCapacity_dbg(H handle, int n, const char *file, int line)
{ eaSetCapacityInternal((cEArrayHandle)handle, n, file, line); }
#define eaSetCapacity(handle, n) eaSetCapacity_dbg(handle, n, __FILE__, __LINE__)

template <EAPtrTest H> inline void eaSetSize_dbg(H handle, int n, const char *file, int line)
{ eaSetSizeInternal((cEArrayHandle)handle, n, file, line); }
#define eaSetSize(handle, n) eaSetSize_dbg(handle, n, __FILE__, __LINE__)

template <EAPtrTest H> inline void eaClear(H handle) { eaClearInternal((cEArrayHandle)handle); }
template <EAPtrTest H> inline void eaTruncate(H handle, int n) { eaTruncateInternal((cEArrayHandle)handle, n); }
template <EAPtrTest H, class F> inline void eaTruncateEx(H handle, int n, F destructor)
{ eaTruncateExInternal((cEArrayHandle)handle, n, ea_detail::itemFn(destructor)); }

// Appends p; returns its index. Indexed arrays insert in key order.
template <EAPtrTest H> inline int eaPush_dbg(H handle, const void *p, const char *file, int line)
{
	void **a = (void **)*handle;
	if (a) {
		EArray *ea = (EArray *)((char *)a - EARRAY_HEADER_SIZE);
		if (ea->count < ea->size && !ea->tableandflags) {
			a[ea->count] = (void *)p;
			return ea->count++;
		}
	}
	return eaPushInternal((cEArrayHandle)handle, p, file, line);
}
#define eaPush(handle, p) eaPush_dbg(handle, p, __FILE__, __LINE__)

template <EAPtrTest H> inline int eaPushUnique_dbg(H handle, const void *p, const char *file, int line)
{ return eaPushUniqueInternal((cEArrayHandle)handle, p, file, line); }
#define eaPushUnique(handle, p) eaPushUnique_dbg(handle, p, __FILE__, __LINE__)

template <EAPtrTest H, EAPtrTest S> inline int eaPushEarray_dbg(H handle, S source, const char *file, int line)
{ return eaPushEarrayInternal((cEArrayHandle)handle, (ccEArrayHandle)source, file, line); }
#define eaPushEarray(handle, source) eaPushEarray_dbg(handle, source, __FILE__, __LINE__)

template <EAPtrTest H, class P> inline int eaPushArray_dbg(H handle, P *const *array, int n, const char *file, int line)
{ return eaPushArrayInternal((cEArrayHandle)handle, (const void *const *)array, n, file, line); }
#define eaPushArray(handle, array, n) eaPushArray_dbg(handle, array, n, __FILE__, __LINE__)

// Inserts p before index (0..count); returns 1, or 0 for a bad index. An
// indexed array takes a raw insert only with isIndexed set.
template <EAPtrTest H> inline int eaInsert_dbg(H handle, const void *p, int index, bool isIndexed, const char *file, int line)
{ return eaInsertInternal((cEArrayHandle)handle, p, index, isIndexed, file, line); }
#define eaInsert(handle, p, index, isIndexed) eaInsert_dbg(handle, p, index, isIndexed, __FILE__, __LINE__)
// A null variable or an empty unindexed array (destroyed first) becomes the
// table's shared template: 0. Otherwise as eaIndexedSetTable: 1.
template <EAPtrTest H> inline int eaIndexedEnable_dbg(H handle, struct ParseTable *table, const char *file, int line)
{ return eaIndexedEnableInternal((cEArrayHandle)handle, table, file, line); }
#define eaIndexedEnable(handle, table) eaIndexedEnable_dbg(handle, table, __FILE__, __LINE__)
// Creates the array when null; an unindexed array is sorted by key and gets
// the table; another table than its own is refused. 1.
template <EAPtrTest H> inline int eaIndexedSetTable_dbg(H handle, struct ParseTable *table, const char *file, int line)
{ return eaIndexedSetTableInternal((cEArrayHandle)handle, table, file, line); }
#define eaIndexedSetTable(handle, table) eaIndexedSetTable_dbg(handle, table, __FILE__, __LINE__)
// Null: 0; otherwise the array (a template detached first) loses its table: 1.
template <EAPtrTest H> inline int eaIndexedDisable_dbg(H handle, const char *file, int line)
{ return eaIndexedDisableInternal((cEArrayHandle)handle, file, line); }
#define eaIndexedDisable(handle) eaIndexedDisable_dbg(handle, __FILE__, __LINE__)
// The table an indexed array is keyed by; null for a null or unindexed array.
template <EAPtrTest H> inline struct ParseTable *eaIndexedGetTable_inline(H handle)
{ return *handle ? (struct ParseTable *)EArrayFromHandle(handle)->tableandflags : nullptr; }
template <EAPtrTest H> inline struct ParseTable *eaIndexedGetTable(H handle) { return eaIndexedGetTable_inline(handle); }
// Inserts at the element's key position: 1, or 0 (nothing added) when an
// element with an equal key is present.
template <EAPtrTest H> inline int eaIndexedAdd_dbg(H handle, const void *element, const char *file, int line)
{ return eaIndexedAddInternal((cEArrayHandle)handle, element, file, line); }
#define eaIndexedAdd(handle, element) eaIndexedAdd_dbg(handle, element, __FILE__, __LINE__)
// Index of the element with the probe's (or the given) key, or -1.
template <EAPtrTest H> inline int eaIndexedFindByStruct(H handle, const void *probe)
{ return eaIndexedFindByStructInternal((ccEArrayHandle)handle, probe); }
template <EAPtrTest H> inline int eaIndexedFindUsingInt(H handle, int64_t key)
{ return eaIndexedFindUsingIntInternal((ccEArrayHandle)handle, key); }
template <EAPtrTest H> inline int eaIndexedFindUsingString(H handle, const char *key)
{ return eaIndexedFindUsingStringInternal((ccEArrayHandle)handle, key); }
template <EAPtrTest H> inline EAElem<H> eaIndexedGetUsingInt(H handle, int64_t key)
{
	int i = eaIndexedFindUsingInt(handle, key);
	return i < 0 ? nullptr : (EAElem<H>)(*handle)[i];
}
template <EAPtrTest H> inline EAElem<H> eaIndexedGetUsingString(H handle, const char *key)
{
	int i = eaIndexedFindUsingString(handle, key);
	return i < 0 ? nullptr : (EAElem<H>)(*handle)[i];
}
// Removes the element with the key keeping the order; it, or null.
template <EAPtrTest H> inline EAElem<H> eaIndexedRemoveUsingInt(H handle, int64_t key)
{ return (EAElem<H>)eaIndexedRemoveUsingIntInternal((cEArrayHandle)handle, key); }
template <EAPtrTest H> inline EAElem<H> eaIndexedRemoveUsingString(H handle, const char *key)
{ return (EAElem<H>)eaIndexedRemoveUsingStringInternal((cEArrayHandle)handle, key); }
// Adds element when no element has the key and the element's own key is
// that key (a mismatch is reported); true when added.
template <EAPtrTest H>
inline bool eaIndexedPushUsingStringIfPossible_dbg(H handle, const char *key, const void *element, const char *file,
	int line)
{ return eaIndexedPushUsingStringIfPossibleInternal((cEArrayHandle)handle, key, element, file, line); }
#define eaIndexedPushUsingStringIfPossible(handle, key, element) \
	eaIndexedPushUsingStringIfPossible_dbg(handle, key, element, __FILE__, __LINE__)
template <EAPtrTest H>
inline bool eaIndexedPushUsingIntIfPossible_dbg(H handle, int64_t key, const void *element, const char *file, int line)
{ return eaIndexedPushUsingIntIfPossibleInternal((cEArrayHandle)handle, key, element, file, line); }
#define eaIndexedPushUsingIntIfPossible(handle, key, element) \
	eaIndexedPushUsingIntIfPossible_dbg(handle, key, element, __FILE__, __LINE__)
// Sorts by the table's key column (not stable): 1, or 0 when the table is
// null or has no key column or key comparator.
template <EAPtrTest H> inline int eaSortByKey(H handle, struct ParseTable *table)
{ return eaSortByKeyInternal((cEArrayHandle)handle, table); }
// Stable sort by any column's element comparator: 1, or 0 for a null table,
// a column outside the table or a column without comparator.
template <EAPtrTest H> inline int eaSortByColumn(H handle, struct ParseTable *table, int column)
{ return eaSortByColumnInternal((cEArrayHandle)handle, table, column); }

// Merges the sorted source into the destination (both indexed by the same
// table, else 0): a source element whose key the destination holds replaces
// (and destroys) that element, the others are inserted in key order; the
// callback (or null) gets each placed index. The source is left empty, its
// elements now the destination's. Returns the destination count.
template <EAPtrTest D, EAPtrTest S>
inline int eaIndexedMerge_dbg(D dest, S source, std::type_identity_t<void (*)(D, int, void *)> callback, void *userData, const char *file,
	int line)
{
	struct Thunk {
		void (*callback)(D, int, void *);
		void *userData;
	} thunk = {callback, userData};
	EArrayMergeCallback untyped = [](void ***handle, int index, void *data) {
		Thunk *t = (Thunk *)data;
		t->callback((D)handle, index, t->userData);
	};
	return eaIndexedMergeInternal((cEArrayHandle)dest, (cEArrayHandle)source, callback ? untyped : nullptr, &thunk, file,
		line);
}
#define eaIndexedMerge(dest, source, callback, userData) eaIndexedMerge_dbg(dest, source, callback, userData, __FILE__, __LINE__)

// Destroys every non-null element (last to first) and empties the array.
template <EAPtrTest H> inline void eaClearStruct(H handle, struct ParseTable *table)
{ eaClearStructInternal((cEArrayHandle)handle, table); }
// eaClearStruct, then eaDestroy.
template <EAPtrTest H> inline void eaDestroyStruct(H handle, struct ParseTable *table)
{ eaDestroyStructInternal((cEArrayHandle)handle, table); }
// Note the order: source first. The destination becomes a deep copy: surplus
// elements destroyed, existing ones copied into, missing ones allocated;
// null source elements leave null slots.
template <EAPtrTest S, EAPtrTest D>
inline void eaCopyStructs_dbg(S source, D dest, struct ParseTable *table, const char *file, int line)
{ eaCopyStructsInternal((ccEArrayHandle)source, (cEArrayHandle)dest, table, file, line); }
#define eaCopyStructs(source, dest, table) eaCopyStructs_dbg(source, dest, table, __FILE__, __LINE__)
// Appends copies of the source's elements (null ones as null slots).
template <EAPtrTest D, EAPtrTest S>
inline void eaAppendStructCopies_dbg(D dest, S source, struct ParseTable *table, const char *file, int line)
{ eaAppendStructCopiesInternal((cEArrayHandle)dest, (ccEArrayHandle)source, table, file, line); }
#define eaAppendStructCopies(dest, source, table) eaAppendStructCopies_dbg(dest, source, table, __FILE__, __LINE__)
// Destroys elements past n, creates new structs up to n (not for indexed
// arrays).
template <EAPtrTest H>
inline void eaSetSizeStruct_dbg(H handle, struct ParseTable *table, int n, const char *file, int line)
{ eaSetSizeStructInternal((cEArrayHandle)handle, table, n, file, line); }
#define eaSetSizeStruct(handle, table, n) eaSetSizeStruct_dbg(handle, table, n, __FILE__, __LINE__)
// The element at index, creating new structs (added by key when indexed)
// until the array is long enough. When a new struct's key is already
// present on an indexed array, the new struct is destroyed and the element
// holding that key is returned.
template <EAPtrTest H>
inline EAElem<H> eaGetStruct_dbg(H handle, struct ParseTable *table, int index, const char *file, int line)
{ return (EAElem<H>)eaGetStructInternal((cEArrayHandle)handle, table, index, file, line); }
#define eaGetStruct(handle, table, index) eaGetStruct_dbg(handle, table, index, __FILE__, __LINE__)
// The struct text of the array, as the field "WrapperElements" of a wrapper
// struct; the EString is cleared first. The writer's result.
template <EAPtrTest H>
inline int eaStructArrayToString_dbg(H handle, struct ParseTable *table, char **estr, const char *file, int line)
{ return eaStructArrayToStringInternal((ccEArrayHandle)handle, table, estr, file, line); }
#define eaStructArrayToString(handle, table, estr) eaStructArrayToString_dbg(handle, table, estr, __FILE__, __LINE__)
// Reads that text: on success the array holds the elements read (as eaCopy
// sets it) and the result is 1; a text that does not read gives 0 and leaves
// the array as it was.
template <EAPtrTest H>
inline int eaStructArrayFromString_dbg(H handle, struct ParseTable *table, const char *text, const char *file, int line)
{ return eaStructArrayFromStringInternal((cEArrayHandle)handle, table, text, file, line); }
#define eaStructArrayFromString(handle, table, text) eaStructArrayFromString_dbg(handle, table, text, __FILE__, __LINE__)

template <EAPtrTest H, EAPtrTest S> inline int eaInsertEArray_dbg(H handle, S source, int index, const char *file, int line)
{ return eaInsertEArrayInternal((cEArrayHandle)handle, (ccEArrayHandle)source, index, file, line); }
#define eaInsertEArray(handle, source, index) eaInsertEArray_dbg(handle, source, index, __FILE__, __LINE__)

// Stores p at index, growing to a power of two and zero-filling the gap.
template <EAPtrTest H> inline void eaSet_dbg(H handle, const void *p, int index, const char *file, int line)
{ eaSetInternal((cEArrayHandle)handle, p, index, file, line); }
#define eaSet(handle, p, index) eaSet_dbg(handle, p, index, __FILE__, __LINE__)

// Element index, or null when out of range (negative indices included).
template <EAPtrTest H> inline EAElem<H> eaGet(H handle, int index)
{
	void *const *a = (void *const *)*handle;
	if (!a || (unsigned)index >= (unsigned)((const EArray *)((const char *)a - EARRAY_HEADER_SIZE))->count)
		return nullptr;
	return (EAElem<H>)a[index];
}
template <EAPtrTest H> inline EAElem<H> eaGetDirect(H handle, int index)
{ return (EAElem<H>)eaGetDirectInternal((ccEArrayHandle)handle, index); }

template <EAPtrTest H> inline EAElem<H> eaPop(H handle) { return (EAElem<H>)eaPopInternal((cEArrayHandle)handle); }
template <EAPtrTest H> inline EAElem<H> eaRemove(H handle, int index)
{ return (EAElem<H>)eaRemoveInternal((cEArrayHandle)handle, index); }
// The last element moves into the gap.
template <EAPtrTest H> inline EAElem<H> eaRemoveFast(H handle, int index)
{
	void **a = (void **)*handle;
	if (a) {
		EArray *ea = (EArray *)((char *)a - EARRAY_HEADER_SIZE);
		if ((unsigned)index < (unsigned)ea->count && !ea->tableandflags) {
			void *p = a[index];
			a[index] = a[--ea->count];
			return (EAElem<H>)p;
		}
	}
	return (EAElem<H>)eaRemoveFastInternal((cEArrayHandle)handle, index);
}
template <EAPtrTest H> inline void eaRemoveRange(H handle, int start, int n)
{ eaRemoveRangeInternal((cEArrayHandle)handle, start, n); }

template <EAPtrTest H> inline int eaFind(H handle, const void *p) { return eaFindInternal((ccEArrayHandle)handle, p); }
template <EAPtrTest H> inline int eaFind_dbg(H handle, const void *p) { return eaFindInternal((ccEArrayHandle)handle, p); }
// First index whose predicate(element, value) is non-zero, else -1.
template <EAPtrTest H, class F> inline int eaFindCmp(H handle, const void *value, F pred)
{ return eaFindCmpInternal((ccEArrayHandle)handle, value, ea_detail::findFn(pred)); }
template <EAPtrTest H> inline int eaFindAndRemove(H handle, const void *p)
{ return eaFindAndRemoveInternal((cEArrayHandle)handle, p); }
template <EAPtrTest H> inline int eaFindAndRemoveFast(H handle, const void *p)
{ return eaFindAndRemoveFastInternal((cEArrayHandle)handle, p); }

template <EAPtrTest H> inline void eaSwap(H handle, int i, int j) { eaSwapInternal((cEArrayHandle)handle, i, j); }
template <EAPtrTest H> inline void eaMove(H handle, int to, int from) { eaMoveInternal((cEArrayHandle)handle, to, from); }
template <EAPtrTest H> inline void eaReverse(H handle) { eaReverseInternal((cEArrayHandle)handle); }
template <EAPtrTest H> inline void eaReverseRange(H handle, int first, int last)
{ eaReverseRangeInternal((cEArrayHandle)handle, first, last); }
template <EAPtrTest H> inline void eaRandomize(H handle) { eaRandomizeInternal((cEArrayHandle)handle); }
template <EAPtrTest H> inline EAElem<H> eaRandomElement(H handle)
{ return (EAElem<H>)eaRandomElementInternal((ccEArrayHandle)handle); }
template <EAPtrTest H> inline int eaRandomIndex(H handle) { return eaRandomIndexInternal((ccEArrayHandle)handle); }

// The destination holds the source's pointers (keeps its own tableandflags).
template <EAPtrTest D, EAPtrTest S> inline void eaCopy_dbg(D dest, S source, const char *file, int line)
{ eaCopyInternal((cEArrayHandle)dest, (ccEArrayHandle)source, file, line); }
#define eaCopy(dest, source) eaCopy_dbg(dest, source, __FILE__, __LINE__)

// Note the order: source first. Old destination elements are destroyed first;
// each slot receives copyFn(element), or the element without a copy function.
template <EAPtrTest S, EAPtrTest D, class C, class F>
inline void eaCopyEx_dbg(S source, D dest, C copyFn, F destructor, const char *file, int line)
{
	eaCopyExInternal((ccEArrayHandle)source, (cEArrayHandle)dest, ea_detail::copyFn(copyFn),
		ea_detail::itemFn(destructor), file, line);
}
#define eaCopyEx(source, dest, copyFn, destructor) eaCopyEx_dbg(source, dest, copyFn, destructor, __FILE__, __LINE__)

// One exactly sized block (size = count) from the allocator callback, or from
// the allocate hook when it is null. A caller-allocated copy must not be grown
// or destroyed through these calls.
template <EAPtrTest D, EAPtrTest S>
inline void eaCompress_dbg(D dest, S source, EArrayCompressAllocator allocator, void *userData, const char *file, int line)
{ eaCompressInternal((cEArrayHandle)dest, (ccEArrayHandle)source, allocator, userData, file, line); }
#define eaCompress(dest, source, allocator, userData) eaCompress_dbg(dest, source, allocator, userData, __FILE__, __LINE__)

template <EAPtrTest H, class F> inline void eaForEach(H handle, F fn)
{ eaForEachInternal((ccEArrayHandle)handle, ea_detail::itemFn(fn)); }

// Shared static one-element array holding p (one thread at a time; every
// call overwrites it). Use as: T **tmp = eaSingle(p); f(&tmp);
template <class T> inline T **eaSingle(T *p) { return (T **)eaSingleInternal((const void *)p); }

// ---------------------------------------------------------------------------
// Value arrays (EArray32 / EArray64): untyped core

int (ea32Size)(ccEArray32Handle handle);
int (ea64Size)(ccEArray64Handle handle);
int (eafSize)(const float *const *handle);

void ea32InitInBufferInternal(int n, int valueBytes, void *buffer, void **handle);

void ea32CreateInternal(cEArray32Handle handle, const char *file, int line);
void ea32DestroyInternal(cEArray32Handle handle);
void ea32SetCapacityInternal(cEArray32Handle handle, int n, const char *file, int line);
int ea32CapacityInternal(ccEArray32Handle handle);
size_t ea32MemUsageInternal(ccEArray32Handle handle, bool includeCapacity);
void ea32SetSizeInternal(cEArray32Handle handle, int n, const char *file, int line);
void ea32SetSizeFastInternal(cEArray32Handle handle, int n, const char *file, int line);
void ea32ClearInternal(void *handle);  // serves both kinds (count 0)
int ea32PushInternal(cEArray32Handle handle, int value, const char *file, int line);
int ea32PushUniqueInternal(cEArray32Handle handle, int value, const char *file, int line);
int ea32PushArrayInternal(cEArray32Handle handle, ccEArray32Handle source, const char *file, int line);
void ea32PrependInternal(cEArray32Handle handle, ccEArray32Handle source, const char *file, int line);
int ea32PopInternal(cEArray32Handle handle);
int ea32LastInternal(ccEArray32Handle handle);
int ea32GetInternal(ccEArray32Handle handle, int index);
void ea32SetInternal(cEArray32Handle handle, int value, int index, const char *file, int line);
void ea32InsertInternal(cEArray32Handle handle, int value, int index, const char *file, int line);
int ea32RemoveInternal(cEArray32Handle handle, int index);
int ea32FindInternal(ccEArray32Handle handle, int value);
void ea32SwapInternal(cEArray32Handle handle, int i, int j);
void ea32MoveInternal(cEArray32Handle handle, int to, int from);
void ea32ReverseInternal(cEArray32Handle handle);
void ea32CopyInternal(cEArray32Handle dest, ccEArray32Handle source, const char *file, int line);
void ea32CompressInternal(cEArray32Handle dest, ccEArray32Handle source, EArrayCompressAllocator allocator,
	void *userData, const char *file, int line);
int *ea32SingleInternal(int value);
void ea32PushFromStringInternal(cEArray32Handle handle, const char *text, const char *file, int line);
void ea32RandomizeInternal(cEArray32Handle handle);
int ea32CompareInternal(ccEArray32Handle a, ccEArray32Handle b);
int ea32SortedInsertInternal(cEArray32Handle handle, int value, const char *file, int line);
int ea32SortedPushUniqueInternal(cEArray32Handle handle, int value, const char *file, int line);
int ea32SortedFindAndRemoveInternal(cEArray32Handle handle, int value);
bool ea32BinarySearchInternal(ccEArray32Handle handle, unsigned int value, int *outIndex);
void ea32ToZipStringInternal(ccEArray32Handle handle, char **estrOut, bool allowLarge, const char *file, int line);
bool ea32FromZipStringInternal(cEArray32Handle handle, const char *text, bool allowLarge, const char *file, int line);

void ea64CreateInternal(cEArray64Handle handle, const char *file, int line);
void ea64DestroyInternal(cEArray64Handle handle);
void ea64SetCapacityInternal(cEArray64Handle handle, int n, const char *file, int line);
int ea64CapacityInternal(ccEArray64Handle handle);
size_t ea64MemUsageInternal(ccEArray64Handle handle, bool includeCapacity);
void ea64SetSizeInternal(cEArray64Handle handle, int n, const char *file, int line);
int ea64PushInternal(cEArray64Handle handle, int64_t value, const char *file, int line);
int ea64PushUniqueInternal(cEArray64Handle handle, int64_t value, const char *file, int line);
int ea64PushArrayInternal(cEArray64Handle handle, ccEArray64Handle source, const char *file, int line);
int64_t ea64PopInternal(cEArray64Handle handle);
int64_t ea64LastInternal(ccEArray64Handle handle);
int64_t ea64GetInternal(ccEArray64Handle handle, int index);
void ea64SetInternal(cEArray64Handle handle, int64_t value, int index, const char *file, int line);
void ea64InsertInternal(cEArray64Handle handle, int64_t value, int index, const char *file, int line);
int64_t ea64RemoveInternal(cEArray64Handle handle, int index);
int64_t ea64RemoveFastInternal(cEArray64Handle handle, int index);
int ea64FindInternal(ccEArray64Handle handle, int64_t value);
int ea64FindAndRemoveInternal(cEArray64Handle handle, int64_t value);
void ea64SwapInternal(cEArray64Handle handle, int i, int j);
void ea64MoveInternal(cEArray64Handle handle, int to, int from);
void ea64ReverseInternal(cEArray64Handle handle);
void ea64CopyInternal(cEArray64Handle dest, ccEArray64Handle source, const char *file, int line);
void ea64CompressInternal(cEArray64Handle dest, ccEArray64Handle source, EArrayCompressAllocator allocator,
	void *userData, const char *file, int line);
int64_t *ea64SingleInternal(int64_t value);
void ea64PushFromStringInternal(cEArray64Handle handle, const char *text, const char *file, int line);

// Sort callbacks: three-way compare of two floats (NaN compares equal) and
// of two unsigned 64-bit values.
int eafCompareF32(const void *a, const void *b);
int ea64CompareU64(const void *a, const void *b);

// ---------------------------------------------------------------------------
// EArray32: the public calls (T is any 4-byte plain value type)

#define EA32_H(h) ((cEArray32Handle)(h))
#define EA32_CH(h) ((ccEArray32Handle)(h))
#define EA64_H(h) ((cEArray64Handle)(h))
#define EA64_CH(h) ((ccEArray64Handle)(h))

template <EA32Value T> inline int ea32SizeInline(T *const *handle)
{ return *handle ? ((const EArray32 *)((const char *)*handle - EARRAY32_HEADER_SIZE))->count : 0; }
template <EA64Value T> inline int ea64SizeInline(T *const *handle)
{ return *handle ? ((const EArray64 *)((const char *)*handle - EARRAY32_HEADER_SIZE))->count : 0; }
#define ea32Size(handle) ea32SizeInline(handle)
#define ea64Size(handle) ea64SizeInline(handle)
#define eafSize(handle) ea32SizeInline(handle)

// Caller storage for value arrays: buffer of 8 + sizeof(T) * n bytes.
template <class T> requires (EA32Value<T> || EA64Value<T>)
inline void ea32InitInBuffer(int n, void *buffer, T **handle)
{ ea32InitInBufferInternal(n, (int)sizeof(T), buffer, (void **)handle); }

template <EA32Value T> inline void ea32Create_dbg(T **h, const char *file, int line) { ea32CreateInternal(EA32_H(h), file, line); }
#define ea32Create(h) ea32Create_dbg(h, __FILE__, __LINE__)
template <EA32Value T> inline void ea32Destroy(T **h) { ea32DestroyInternal(EA32_H(h)); }
template <EA32Value T> inline void ea32SetCapacity_dbg(T **h, int n, const char *file, int line)
{ ea32SetCapacityInternal(EA32_H(h), n, file, line); }
#define ea32SetCapacity(h, n) ea32SetCapacity_dbg(h, n, __FILE__, __LINE__)
template <EA32Value T> inline int ea32Capacity(T *const *h) { return ea32CapacityInternal(EA32_CH(h)); }
template <EA32Value T> inline size_t ea32MemUsage(T *const *h, bool includeCapacity)
{ return ea32MemUsageInternal(EA32_CH(h), includeCapacity); }
template <EA32Value T> inline void ea32SetSize_dbg(T **h, int n, const char *file, int line)
{ ea32SetSizeInternal(EA32_H(h), n, file, line); }
#define ea32SetSize(h, n) ea32SetSize_dbg(h, n, __FILE__, __LINE__)
template <EA32Value T> inline void ea32SetSizeFast_dbg(T **h, int n, const char *file, int line)
{ ea32SetSizeFastInternal(EA32_H(h), n, file, line); }
#define ea32SetSizeFast(h, n) ea32SetSizeFast_dbg(h, n, __FILE__, __LINE__)
template <EA32Value T> inline void ea32Clear(T **h) { ea32ClearInternal((void *)h); }

template <EA32Value T> inline int ea32Push_dbg(T **h, std::type_identity_t<T> value, const char *file, int line)
{
	T *a = *h;
	if (a) {
		EArray32 *ea = (EArray32 *)((char *)a - EARRAY32_HEADER_SIZE);
		if (ea->count < ea->size) {
			a[ea->count] = value;
			return ea->count++;
		}
	}
	return ea32PushInternal(EA32_H(h), ea_detail::to32(value), file, line);
}
#define ea32Push(h, value) ea32Push_dbg(h, value, __FILE__, __LINE__)
template <EA32Value T> inline int ea32PushUnique_dbg(T **h, std::type_identity_t<T> value, const char *file, int line)
{ return ea32PushUniqueInternal(EA32_H(h), ea_detail::to32(value), file, line); }
#define ea32PushUnique(h, value) ea32PushUnique_dbg(h, value, __FILE__, __LINE__)
template <EA32Value T, EA32Value S> inline int ea32PushArray_dbg(T **h, S *const *source, const char *file, int line)
{ return ea32PushArrayInternal(EA32_H(h), EA32_CH(source), file, line); }
#define ea32PushArray(h, source) ea32PushArray_dbg(h, source, __FILE__, __LINE__)
#define ea32Append(h, source) ((void)ea32PushArray_dbg(h, source, __FILE__, __LINE__))
template <EA32Value T, EA32Value S> inline void ea32Prepend_dbg(T **h, S *const *source, const char *file, int line)
{ ea32PrependInternal(EA32_H(h), EA32_CH(source), file, line); }
#define ea32Prepend(h, source) ea32Prepend_dbg(h, source, __FILE__, __LINE__)
template <EA32Value T> inline T ea32Pop(T **h) { return std::bit_cast<T>(ea32PopInternal(EA32_H(h))); }
template <EA32Value T> inline T ea32Last(T *const *h) { return std::bit_cast<T>(ea32LastInternal(EA32_CH(h))); }
template <EA32Value T> inline T ea32Get(T *const *h, int index)
{
	const T *a = *h;
	if (!a || (unsigned)index >= (unsigned)((const EArray32 *)((const char *)a - EARRAY32_HEADER_SIZE))->count)
		return std::bit_cast<T>(0);
	return a[index];
}
template <EA32Value T> inline void ea32Set_dbg(T **h, std::type_identity_t<T> value, int index, const char *file, int line)
{ ea32SetInternal(EA32_H(h), ea_detail::to32(value), index, file, line); }
#define ea32Set(h, value, index) ea32Set_dbg(h, value, index, __FILE__, __LINE__)
template <EA32Value T> inline void ea32Insert_dbg(T **h, std::type_identity_t<T> value, int index, const char *file, int line)
{ ea32InsertInternal(EA32_H(h), ea_detail::to32(value), index, file, line); }
#define ea32Insert(h, value, index) ea32Insert_dbg(h, value, index, __FILE__, __LINE__)
template <EA32Value T> inline T ea32Remove(T **h, int index) { return std::bit_cast<T>(ea32RemoveInternal(EA32_H(h), index)); }
template <EA32Value T> inline int ea32Find(T *const *h, std::type_identity_t<T> value)
{ return ea32FindInternal(EA32_CH(h), ea_detail::to32(value)); }
template <EA32Value T> inline void ea32Swap(T **h, int i, int j) { ea32SwapInternal(EA32_H(h), i, j); }
template <EA32Value T> inline void ea32Move(T **h, int to, int from) { ea32MoveInternal(EA32_H(h), to, from); }
template <EA32Value T> inline void ea32Reverse(T **h) { ea32ReverseInternal(EA32_H(h)); }
template <EA32Value T, EA32Value S> inline void ea32Copy_dbg(T **dest, S *const *source, const char *file, int line)
{ ea32CopyInternal(EA32_H(dest), EA32_CH(source), file, line); }
#define ea32Copy(dest, source) ea32Copy_dbg(dest, source, __FILE__, __LINE__)
template <EA32Value T, EA32Value S>
inline void ea32Compress_dbg(T **dest, S *const *source, EArrayCompressAllocator allocator, void *userData, const char *file, int line)
{ ea32CompressInternal(EA32_H(dest), EA32_CH(source), allocator, userData, file, line); }
#define ea32Compress(dest, source, allocator, userData) ea32Compress_dbg(dest, source, allocator, userData, __FILE__, __LINE__)
template <EA32Value T> inline T *ea32Single(T value) { return (T *)ea32SingleInternal(ea_detail::to32(value)); }
template <EA32Value T> inline void ea32PushFromString_dbg(T **h, const char *text, const char *file, int line)
{ ea32PushFromStringInternal(EA32_H(h), text, file, line); }
#define ea32PushFromString(h, text) ea32PushFromString_dbg(h, text, __FILE__, __LINE__)
template <EA32Value T> inline void ea32Randomize(T **h) { ea32RandomizeInternal(EA32_H(h)); }
// Three-way compare: by count (smaller first), then by the first differing value.
template <EA32Value T> inline int ea32Compare(T *const *a, T *const *b) { return ea32CompareInternal(EA32_CH(a), EA32_CH(b)); }
int eafCompare(const float *const *a, const float *const *b);
// Sorted arrays (ascending signed order).
template <EA32Value T> inline int ea32SortedInsert_dbg(T **h, std::type_identity_t<T> value, const char *file, int line)
{ return ea32SortedInsertInternal(EA32_H(h), ea_detail::to32(value), file, line); }
#define ea32SortedInsert(h, value) ea32SortedInsert_dbg(h, value, __FILE__, __LINE__)
template <EA32Value T> inline int ea32SortedPushUnique_dbg(T **h, std::type_identity_t<T> value, const char *file, int line)
{ return ea32SortedPushUniqueInternal(EA32_H(h), ea_detail::to32(value), file, line); }
#define ea32SortedPushUnique(h, value) ea32SortedPushUnique_dbg(h, value, __FILE__, __LINE__)
template <EA32Value T> inline int ea32SortedFindAndRemove(T **h, std::type_identity_t<T> value)
{ return ea32SortedFindAndRemoveInternal(EA32_H(h), ea_detail::to32(value)); }
// Ascending unsigned order: true and the index of an equal value, or false
// and the insertion index.
template <EA32Value T> inline bool ea32BinarySearch(T *const *h, std::type_identity_t<T> value, int *outIndex)
{ return ea32BinarySearchInternal(EA32_CH(h), (unsigned int)ea_detail::to32(value), outIndex); }
// Text form: "0" for empty, else "%d " and the Base64 of the deflated values
// (built in utils/files/earrayzip.cpp, on zlib and the crypto wrappers).
template <EA32Value T> inline void ea32ToZipString_dbg(T *const *h, char **estrOut, bool allowLarge, const char *file, int line)
{ ea32ToZipStringInternal(EA32_CH(h), estrOut, allowLarge, file, line); }
#define ea32ToZipString(h, estrOut, allowLarge) ea32ToZipString_dbg(h, estrOut, allowLarge, __FILE__, __LINE__)
template <EA32Value T> inline bool ea32FromZipString_dbg(T **h, const char *text, bool allowLarge, const char *file, int line)
{ return ea32FromZipStringInternal(EA32_H(h), text, allowLarge, file, line); }
#define ea32FromZipString(h, text, allowLarge) ea32FromZipString_dbg(h, text, allowLarge, __FILE__, __LINE__)

// ---------------------------------------------------------------------------
// EArray64: the public calls (T is any 8-byte plain value type)

template <EA64Value T> inline void ea64Create_dbg(T **h, const char *file, int line) { ea64CreateInternal(EA64_H(h), file, line); }
#define ea64Create(h) ea64Create_dbg(h, __FILE__, __LINE__)
template <EA64Value T> inline void ea64Destroy(T **h) { ea64DestroyInternal(EA64_H(h)); }
template <EA64Value T> inline void ea64SetCapacity_dbg(T **h, int n, const char *file, int line)
{ ea64SetCapacityInternal(EA64_H(h), n, file, line); }
#define ea64SetCapacity(h, n) ea64SetCapacity_dbg(h, n, __FILE__, __LINE__)
template <EA64Value T> inline int ea64Capacity(T *const *h) { return ea64CapacityInternal(EA64_CH(h)); }
template <EA64Value T> inline size_t ea64MemUsage(T *const *h, bool includeCapacity)
{ return ea64MemUsageInternal(EA64_CH(h), includeCapacity); }
template <EA64Value T> inline void ea64SetSize_dbg(T **h, int n, const char *file, int line)
{ ea64SetSizeInternal(EA64_H(h), n, file, line); }
#define ea64SetSize(h, n) ea64SetSize_dbg(h, n, __FILE__, __LINE__)
template <EA64Value T> inline void ea64Clear(T **h) { ea32ClearInternal((void *)h); }
template <EA64Value T> inline int ea64Push_dbg(T **h, std::type_identity_t<T> value, const char *file, int line)
{ return ea64PushInternal(EA64_H(h), ea_detail::to64(value), file, line); }
#define ea64Push(h, value) ea64Push_dbg(h, value, __FILE__, __LINE__)
template <EA64Value T> inline int ea64PushUnique_dbg(T **h, std::type_identity_t<T> value, const char *file, int line)
{ return ea64PushUniqueInternal(EA64_H(h), ea_detail::to64(value), file, line); }
#define ea64PushUnique(h, value) ea64PushUnique_dbg(h, value, __FILE__, __LINE__)
template <EA64Value T, EA64Value S> inline int ea64PushArray_dbg(T **h, S *const *source, const char *file, int line)
{ return ea64PushArrayInternal(EA64_H(h), EA64_CH(source), file, line); }
#define ea64PushArray(h, source) ea64PushArray_dbg(h, source, __FILE__, __LINE__)
template <EA64Value T> inline T ea64Pop(T **h) { return std::bit_cast<T>(ea64PopInternal(EA64_H(h))); }
template <EA64Value T> inline T ea64Last(T *const *h) { return std::bit_cast<T>(ea64LastInternal(EA64_CH(h))); }
template <EA64Value T> inline T ea64Get(T *const *h, int index) { return std::bit_cast<T>(ea64GetInternal(EA64_CH(h), index)); }
template <EA64Value T> inline void ea64Set_dbg(T **h, std::type_identity_t<T> value, int index, const char *file, int line)
{ ea64SetInternal(EA64_H(h), ea_detail::to64(value), index, file, line); }
#define ea64Set(h, value, index) ea64Set_dbg(h, value, index, __FILE__, __LINE__)
template <EA64Value T> inline void ea64Insert_dbg(T **h, std::type_identity_t<T> value, int index, const char *file, int line)
{ ea64InsertInternal(EA64_H(h), ea_detail::to64(value), index, file, line); }
#define ea64Insert(h, value, index) ea64Insert_dbg(h, value, index, __FILE__, __LINE__)
template <EA64Value T> inline T ea64Remove(T **h, int index) { return std::bit_cast<T>(ea64RemoveInternal(EA64_H(h), index)); }
template <EA64Value T> inline T ea64RemoveFast(T **h, int index) { return std::bit_cast<T>(ea64RemoveFastInternal(EA64_H(h), index)); }
template <EA64Value T> inline int ea64Find(T *const *h, std::type_identity_t<T> value)
{ return ea64FindInternal(EA64_CH(h), ea_detail::to64(value)); }
template <EA64Value T> inline int ea64FindAndRemove(T **h, std::type_identity_t<T> value)
{ return ea64FindAndRemoveInternal(EA64_H(h), ea_detail::to64(value)); }
template <EA64Value T> inline void ea64Swap(T **h, int i, int j) { ea64SwapInternal(EA64_H(h), i, j); }
template <EA64Value T> inline void ea64Move(T **h, int to, int from) { ea64MoveInternal(EA64_H(h), to, from); }
template <EA64Value T> inline void ea64Reverse(T **h) { ea64ReverseInternal(EA64_H(h)); }
template <EA64Value T, EA64Value S> inline void ea64Copy_dbg(T **dest, S *const *source, const char *file, int line)
{ ea64CopyInternal(EA64_H(dest), EA64_CH(source), file, line); }
#define ea64Copy(dest, source) ea64Copy_dbg(dest, source, __FILE__, __LINE__)
template <EA64Value T, EA64Value S>
inline void ea64Compress_dbg(T **dest, S *const *source, EArrayCompressAllocator allocator, void *userData, const char *file, int line)
{ ea64CompressInternal(EA64_H(dest), EA64_CH(source), allocator, userData, file, line); }
#define ea64Compress(dest, source, allocator, userData) ea64Compress_dbg(dest, source, allocator, userData, __FILE__, __LINE__)
template <EA64Value T> inline T *ea64Single(T value) { return (T *)ea64SingleInternal(ea_detail::to64(value)); }
template <EA64Value T> inline void ea64PushFromString_dbg(T **h, const char *text, const char *file, int line)
{ ea64PushFromStringInternal(EA64_H(h), text, file, line); }
#define ea64PushFromString(h, text) ea64PushFromString_dbg(h, text, __FILE__, __LINE__)
