// Run-time completion of generated field tables (AUTO_STRUCT, see
// CONVENTIONS.md "Generated registration"): the three facts the generator
// cannot write into a static table. The generated registration routines call
// them during start-up; nothing here is undone.
//
//   bit fields       where the field lives (autoStructFixupBitfield, step 2,
//                    right after the table is registered)
//   polymorphs       which concrete types fill a parent's polymorph table
//                    (autoStructAddToPolyTable, step 2, by each child)
//   late binding     which table an optional sub-struct known only by name
//                    refers to (autoStructLateBindFixup, step 6)
#pragma once

#include <stdint.h>

#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

// Finds the one run of set bits in words[0 .. count-2] (the last word is
// never searched; it only shows a field running past its word) and stores
// into the TOK_BIT column the byte offset of its 32-bit word (storeoffset)
// and first bit | width << 16 (param). Generated code passes a zeroed
// buffer of sizeof(struct) / 4 + 1 words holding the field at all ones.
void autoStructFixupBitfield(uint32_t *words, int count, ParseTable *column);

// Fills the first free row of a polymorph table (type 0, empty name) with
// the concrete type: name (kept, not copied), TOK_STRUCT_X, its table and
// struct size. A full table (the free row found is the end-of-space row,
// storeoffset 1) is an assertion and nothing is inserted.
void autoStructAddToPolyTable(ParseTable *polyTable, const char *name, ParseTable *table, int size);

// Binds the sub-table of an optional struct column to the table registered
// under name and its param to that struct's size. A name no table carries
// binds the shared placeholder (param 0); a param already set to another
// size is an assertion; a bound table with a type column is queued as the
// deferred error "BAD_LATEBIND".
void autoStructLateBindFixup(ParseTable *table, int column, const char *name);

// The empty table ("{", "}") that every late-bound column whose name is not
// registered points at.
extern ParseTable parse_AutoStructLateBindPlaceholder[];

// Start-up trace, for tests: each registration step of the generated code
// and each fixup appends (what, table, step); at most 1024 entries.
typedef enum AutoStructTraceKind {
	AUTOSTRUCT_TRACE_FIXUPFUNC = 1, // ParserSetTableFixupFunc of a fixup marker
	AUTOSTRUCT_TRACE_TABLE,         // ParserSetTableInfoEx of a table
	AUTOSTRUCT_TRACE_BITFIELD,      // autoStructFixupBitfield (table = the column's row)
	AUTOSTRUCT_TRACE_POLY,          // autoStructAddToPolyTable (table = the concrete table)
	AUTOSTRUCT_TRACE_LATEBIND,      // autoStructLateBindFixup (table = the owning table)
} AutoStructTraceKind;
typedef struct AutoStructTraceEntry {
	AutoStructTraceKind kind;
	const ParseTable *table;
	int step;
} AutoStructTraceEntry;
void autoStructTrace(AutoStructTraceKind kind, const ParseTable *table);
int autoStructTraceCount(void);
const AutoStructTraceEntry *autoStructTraceEntries(void);

#ifdef __cplusplus
}
#endif
