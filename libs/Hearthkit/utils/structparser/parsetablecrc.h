// Table layout checksum: one 32-bit value over a field table's rows, every
// sub-table it reaches and the enum lists it uses (never a struct's
// contents). Binary files, shared blocks and peers carry it, so the bytes
// fed below are a format.
//
// The value is the calling thread's running Adler-32 (cryptAdler32Init ..
// cryptAdler32Final): its four digest bytes, second sum first, read as a
// little-endian integer. Per row, from row 0 to the terminator:
//   - rows with TOK_REDUNDANTNAME, TOK_UNOWNED or TOK_STRUCT_NORECURSE feed
//     nothing;
//   - the name caselessly ('a'-'z' fed as 'A'-'Z'), without its NUL;
//   - the 64-bit type word as 8 bytes, low word first, each little-endian;
//   - the param as its type's interpretfield (which 0) says: 4 bytes
//     little-endian for element counts, defaults, string lengths and SIZE,
//     the bit count alone (param >> 16) for a bit field, a sub-struct size
//     only under PARSETABLECRC_STRUCT_SIZES, the text of a default string or
//     command without its NUL;
//   - unless PARSETABLECRC_NO_RECURSE, the sub-table of a struct or
//     polymorph row that is not the table itself and not an ancestor;
//   - an enum list (interpretfield which 1 gives 10): StaticDefineUpdateCRC;
//   - a TOK_BIT row's format text, resolved from its "!" record.
#pragma once

#include <stdint.h>

#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Define Define;
typedef struct StaticDefine StaticDefine;
struct _RTL_CRITICAL_SECTION;

// Flags of the checksums.
#define PARSETABLECRC_NO_NAME 0x2          // column only: leave the name out
#define PARSETABLECRC_NO_ENUMS 0x4         // column only: leave the enum list out
#define PARSETABLECRC_STRUCT_SIZES 0x8     // hash the param of sub-struct rows
#define PARSETABLECRC_RECURSE_SELF 0x10    // column only: walk the sub-table even when it is the table
#define PARSETABLECRC_NO_RECURSE 0x20      // never walk sub-tables
#define PARSETABLECRC_WALK_FLAGS 0x28      // what a table walk keeps

// Guards the per-table caches of ParseTableCRC.
extern struct _RTL_CRITICAL_SECTION gTextParserCRCLock;
// Sets up gTextParserCRCLock once (TextParserInitLocks calls it).
void ParserCRCLockInit(void);

// Settable switch (one byte, off): when set, ParseTableCRC uses no cache.
extern uint8_t DisableNewCRCCode;

// The checksum of the table, with dynamicEnums' pairs (when given) fed after
// it. Tables registered with PARSETABLEINFO_ALLOW_CRC_CACHING keep their
// answers per flags word until an enum list changes (the enum change
// counter); with dynamicEnums or DisableNewCRCCode nothing is cached.
uint32_t ParseTableCRC(ParseTable *table, const Define *dynamicEnums, int flags);
// Init, the walk, the dynamic enums when given, Final; no cache.
uint32_t ParseTableCRCWithDefines(ParseTable *table, const Define *dynamicEnums, int flags);
// Feeds one table into the running checksum; ancestors is the visit stack
// of the tables being walked (null at the top).
void ParseTableCRCInternal(ParseTable *table, int flags, ParseTable ***ancestors);
// The checksum of one column on its own, with the column flags above.
uint32_t ParseTableColumnCRC(ParseTable *table, int column, int flags);

// Feeds an enum list: each entry's key caselessly, then in integer mode
// (after a DEFINE_INT marker) its value as 4 bytes little-endian, in text
// mode (DEFINE_STRING) its value text caselessly; entries before any marker
// feed their key only. A dynamic entry feeds its context (DefineUpdateCRC),
// a tail entry continues with the tail list in neither mode, the end stops.
void StaticDefineUpdateCRC(const StaticDefine *list);

// The visit stack: an EArray of tables (capacity 16). PushUnique pushes and
// answers true when the table was not on it yet.
ParseTable **TableVisitStackCreate(ParseTable *first);
bool TableVisitStackPushUnique(ParseTable ***stack, ParseTable *table);
ParseTable *TableVisitStackPop(ParseTable ***stack);
void TableVisitStackDestroy(ParseTable ***stack);

// ---- struct contents ------------------------------------------------------------------
// The checksum of a struct's values (not of its layout): the calling
// thread's Adler-32 reset, StructUpdateCRC, Final.
uint32_t StructCalcCRC(ParseTable *pti, const void *structptr);
// Feeds every column but alias rows to the running Adler-32 through its
// type's updatecrc slot (arrays element by element); types without the
// slot feed nothing. A null struct feeds nothing.
void StructUpdateCRC(ParseTable *pti, const void *structptr);

#ifdef __cplusplus
}
#endif
