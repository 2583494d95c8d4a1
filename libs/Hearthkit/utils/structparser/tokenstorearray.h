// Array columns as a whole (size, capacity, ordered removal, destruction,
// memory use, compact and local copies, the shared-memory test) and the
// element accessors of MultiVal columns. Conventions (arguments, error
// flag, charging with line 100003) are those of tokenstore.h.
//
// Per class the array is handled by its family: a direct earray of STRUCT
// or MULTIVAL is a block array (element size and table from
// TokenStoreGetBlockEArrayInfo), of INT64 an EArray64, of any other type an
// EArray32; an indirect earray is a pointer EArray.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "parsetable.h"
#include "tokenstore.h"

struct MultiVal;
struct Tokenizer;

// The array calls accept the classes direct earray and indirect earray.
// A null struct does nothing. New elements: structs of a block array are
// initialised from the element table, MultiVal and value elements zeroed,
// pointers null; dropped structs are de-initialised, dropped pointers are
// not freed.
void TokenStoreSetEArraySize(ParseTable *tpi, int column, void *structptr, int size);
void TokenStoreSetEArrayCapacity(ParseTable *tpi, int column, void *structptr, int capacity);
// Removes element index keeping the order of the rest; a removed pointer or
// value is not freed (a reference handle is released: its slot is reused).
// 0 <= index < count, else the flag drops and nothing changes. Reference
// handles whose slots move keep their registrations.
void TokenStoreEArrayRemove(ParseTable *tpi, int column, void *structptr, int index, int *err);
// Frees the array storage (never storage in shared memory, nor the storage
// of a struct that lies there) and clears the handle. Element contents are
// the caller's to release first, a block array's structs included (their
// destroy walk de-initialises them; this call only frees the block).
void TokenStoreDestroyEArray(ParseTable *tpi, int column, void *structptr);
// Bytes of the array storage.
size_t TokenStoreGetEArrayMemUsage(ParseTable *tpi, int column, const void *structptr, int includeCapacity);
// Gives dest an array of exactly the source's count, from the allocator (the
// tracked heap without one); the destination handle is cleared first. Value
// and pointer arrays get the elements copied; a block array gets initialised
// elements for the caller to fill.
void TokenStoreCompressEArray(ParseTable *tpi, int column, void *dest, const void *src, CustomMemoryAllocator alloc,
	void *allocData);
// True when the handle is null or the array lies in shared memory.
bool TokenStoreEArrayIsSharedOrEmpty(ParseTable *tpi, int column, const void *structptr);
// Replaces an array lying in shared memory by a private heap copy (not for
// block arrays).
void TokenStoreMakeLocalEarray(ParseTable *tpi, int column, void *structptr);
// Makes the handle of an indexed struct array indexed by the column's
// sub-table (charged to the struct's type); true when the column is one.
bool TokenStoreEArrayMakeIndexed(ParseTable *tpi, int column, void *structptr);

// MultiVal columns (classes direct, direct fixed array, direct earray of
// 16-byte elements, indirect earray of MultiVal pointers).
struct MultiVal *TokenStoreGetMultiVal(ParseTable *tpi, int column, void *structptr, int index, int *err);
// As TokenStoreGetMultiVal; index equal to the count appends an empty one.
struct MultiVal *TokenStoreAllocMultiVal(ParseTable *tpi, int column, void *structptr, int index, int *err);
// Deep-copies source into the element (appending at index = count).
void TokenStoreSetMultiVal(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *source,
	CustomMemoryAllocator alloc, void *allocData, int *err, struct Tokenizer *tok);
// The element becomes an empty MultiVal; what it pointed to is not released.
void TokenStoreResetMultiVal(ParseTable *tpi, int column, void *structptr, int index, int *err);
