// The struct parser's calls on structs described by a field table (the
// ParseTable rows of the struct's type): table size, create, init, de-init,
// destroy, copy and override. Struct-parser calls return 1 on success and
// 0 on failure.
//
// Minimal: the full registry, the init, de-init and copy plans and the
// override walk come later behind these calls, with the same names and
// arguments. Until then:
// - a table is known only once ParserSetTableInfoEx registered it (the
//   code generator will emit those calls; modules call it by hand for now);
//   a table that is not registered is never read;
// - StructCreate gives zero-filled memory of the registered size, StructInit
//   zero-fills; no defaults are applied;
// - StructDeInitVoid and StructDestroyVoid release what the rows own: texts
//   held by pointer (TOK_STRING_X, neither pooled, EString nor unowned),
//   EStrings, indirect sub-structs and EArrays of them, value EArrays;
// - copy and override still fail.
// For a table that is not registered and a non-null struct each call reports
// "<call>: field tables are not available yet" through Errorf, leaves the
// struct's memory untouched and fails; ParserGetTableSize answers 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One row of a field table (header row, start row, data rows, end row,
// terminator: a row whose type is 0 and whose name is null or empty).
typedef struct ParseTable {
	const char *name;
	alignas(8) uint64_t type; // type code in bits 0-7, flags from bit 16
	uint32_t storeoffset;     // field offset; the struct size in the header row
	intptr_t param;
	void *subtable;           // a sub-struct's table, an enum list, a dictionary name
	uint32_t format;
	const char *formatString;
} ParseTable;
static_assert(sizeof(ParseTable) == 40, "a field-table row is 40 bytes");

// Type codes (bits 0-7 of the type word).
#define TOK_IGNORE 0
#define TOK_START 1
#define TOK_END 2
#define TOK_U8_X 3
#define TOK_INT16_X 4
#define TOK_INT_X 5
#define TOK_INT64_X 6
#define TOK_F32_X 7
#define TOK_STRING_X 8
#define TOK_STRUCT_X 20
#define TOK_GET_TYPE(type) ((int)((type) & 0xFF))
// Flag bits of the type word.
#define TOK_POOL_STRING (1ull << 16)
#define TOK_ESTRING (1ull << 17)
#define TOK_EARRAY (1ull << 18)
#define TOK_FIXED_ARRAY (1ull << 19)
#define TOK_INDIRECT (1ull << 20)
#define TOK_UNOWNED (1ull << 32)
#define TOK_PARSETABLE_INFO (1ull << 58)

// Registers a table: its struct size, name, fixup callback (may be null) and
// declaring header. Flags: 1 name already interned, 2 temporary, 4 CRC may
// be cached, 8 keep copies of the row names. Registering again updates the
// record. Returns 1.
typedef int (*ParseTableFixupFunc)(void *structptr, int eventType, void *extra);
int ParserSetTableInfoEx(ParseTable *pti, int size, const char *name, ParseTableFixupFunc fixup,
	const char *headerFile, int flags);

// The struct name of a registered table; null for null or an unregistered table.
const char *ParserGetTableName(ParseTable *pti);

// The fixup callback a table was registered with; null for null, an
// unregistered table or one without a fixup.
ParseTableFixupFunc ParserGetTableFixupFunc(ParseTable *pti);

// Struct byte size of the table; 0 while no table is registered.
int ParserGetTableSize(ParseTable *pti);

// Index of the table's KEY column, or -1 (always -1 while no table is
// registered).
int ParserGetTableKeyColumn(ParseTable *pti);

// The text stored in a column element of the struct: the address of a text
// held inside the struct, the pointer of a text held by pointer; null for
// other columns (always null while no table is registered).
const char *TokenStoreGetString(ParseTable *tpi, int column, const void *structptr, int index, void *unused);

// A new struct of the table, or null (reported) when the table is not
// registered.
void *StructCreate_dbg(ParseTable *pti, const char *comment, const char *file, int line);
#define StructCreate(pti) StructCreate_dbg((pti), NULL, __FILE__, __LINE__)
#define StructDestroy(pti, structptr) StructDestroyVoid((pti), (structptr))

// Initialises memory the caller owns (defaults, per-instance fields, the
// creation comment: null makes one, 1 keeps the template's, anything else is
// stored); returns the table fixup callback's answer to the init event, or 0.
int StructInit_dbg(ParseTable *pti, void *structptr, const char *comment, const char *file, int line);
#define StructInit(pti, structptr) StructInit_dbg((pti), (structptr), NULL, __FILE__, __LINE__)

// Releases everything the struct owns and leaves its memory; null: nothing.
void StructDeInitVoid(ParseTable *pti, void *structptr);

// StructDeInitVoid, then the struct's memory goes back to the struct
// allocator; a null struct frees nothing and calls no fixup.
void StructDestroyVoid(ParseTable *pti, void *structptr);

// Copies source into dest (both of the table): plain bytes in bulk, owning
// fields through their copy callbacks, restricted to the fields that have
// every bit of requiredMask (when non-zero) and none of excludedMask.
int StructCopyVoid(ParseTable *pti, const void *source, void *dest, int copyFlags, uint64_t requiredMask,
	uint64_t excludedMask);

// Copies into dest the fields that src marks as set (its used-field bits);
// appendArrays appends struct arrays instead of replacing them, mergeKeyed
// merges keyed struct arrays by key, copyFlags deep-copies. Returns 0 when src
// marks nothing.
int StructOverride(ParseTable *pti, void *dest, const void *src, int appendArrays, int mergeKeyed, int copyFlags);

// Byte-swaps every field of the struct in place by its field table, for
// big-endian hosts. This host is little-endian: the struct is left as is.
inline void EndianSwapStruct(ParseTable *pti, void *structptr)
{
	(void)pti;
	(void)structptr;
}
