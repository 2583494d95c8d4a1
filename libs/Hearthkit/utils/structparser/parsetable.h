// Field tables: the ParseTable row, the shape of a table, the 64-bit type
// word (type code, precision byte, flag bits) and the format word.
//
// A table, in row order: an optional header row (TOK_IGNORE with
// TOK_PARSETABLE_INFO; name = struct name, storeoffset = struct size), a
// start row (TOK_START, "{"), the data rows, an end row (TOK_END, "}", "\n"
// or a closing word) and a terminator (type 0, name null or ""). A column is
// a row's index from the table start, header row included.
//
// Registration writes into the rows (interned names, the mirrored header,
// format records): field tables are never const.
#pragma once

#include "autorun.h"

#include <stddef.h>
#include <stdint.h>

// One row of a field table, laid out as on Windows (40 bytes).
typedef struct ParseTable {
	const char *name;
	alignas(8) uint64_t type; // type code in bits 0-7, precision in 8-15, flags from bit 16
	uint32_t storeoffset;     // field offset; the struct size in the header row
	intptr_t param;           // per-type parameter; the fixup callback in the header row
	void *subtable;           // sub-table, enum list or dictionary name; the record in the header row
	uint32_t format;          // format word; key column, type column, plain-data bit in the header row
	const char *formatString; // column format options
} ParseTable;
// clang-format off
static_assert(sizeof(ParseTable) == 40, "a field-table row is 40 bytes");
static_assert(offsetof(ParseTable, name) == 0, "name at 0");
static_assert(offsetof(ParseTable, type) == 8, "type at 8");
static_assert(offsetof(ParseTable, storeoffset) == 16, "storeoffset at 16");
static_assert(offsetof(ParseTable, param) == 20, "param at 20");
static_assert(offsetof(ParseTable, subtable) == 24, "subtable at 24");
static_assert(offsetof(ParseTable, format) == 28, "format at 28");
static_assert(offsetof(ParseTable, formatString) == 32, "formatString at 32");
// clang-format on

// Type codes (bits 0-7 of the type word). This and the three name lists
// below (format numbers, display flags, float rounding) are registered as
// enum lists under their type names, so codes are read and written as text.
typedef enum StructTokenType {
	TOK_IGNORE = 0,
	TOK_START = 1,
	TOK_END = 2,
	TOK_U8_X = 3,
	TOK_INT16_X = 4,
	TOK_INT_X = 5,
	TOK_INT64_X = 6,
	TOK_F32_X = 7,
	TOK_STRING_X = 8,
	TOK_CURRENTFILE_X = 9,
	TOK_TIMESTAMP_X = 10,
	TOK_LINENUM_X = 11,
	TOK_BOOL_X = 12,
	TOK_UNUSED1_X = 13,
	TOK_BOOLFLAG_X = 14,
	TOK_QUATPYR_X = 15,
	TOK_MATPYR_X = 16,
	TOK_FILENAME_X = 17,
	TOK_REFERENCE_X = 18,
	TOK_FUNCTIONCALL_X = 19,
	TOK_STRUCT_X = 20,
	TOK_POLYMORPH_X = 21,
	TOK_STASHTABLE_X = 22,
	TOK_BIT = 23,
	TOK_MULTIVAL_X = 24,
	TOK_COMMAND = 25,
} StructTokenType;
AUTO_ENUM;
#define NUM_TOK_TYPE_TOKENS 26
static_assert(TOK_COMMAND + 1 == NUM_TOK_TYPE_TOKENS, "one g_tokentable row per type code");

#define TOK_TYPE_MASK 0xFFull
#define TOK_GET_TYPE(type) ((uint32_t)((type) & TOK_TYPE_MASK))
// The precision byte of a data row (float rounding or minimum packed bits).
#define TOK_GET_PRECISION(type) ((int)(((type) >> 8) & 0xFF))
#define TOK_PRECISION(n) (((uint64_t)(n) & 0xFF) << 8)

// Flag bits of the type word.
#define TOK_POOL_STRING (1ull << 16)
#define TOK_ESTRING (1ull << 17)
#define TOK_EARRAY (1ull << 18)
#define TOK_FIXED_ARRAY (1ull << 19)
#define TOK_INDIRECT (1ull << 20)
#define TOK_OBJECTTYPE (1ull << 21)
#define TOK_REDUNDANTNAME (1ull << 22)
#define TOK_STRUCTPARAM (1ull << 23)
#define TOK_ALWAYS_ALLOC (1ull << 24)
#define TOK_NON_NULL_REF (1ull << 25)
#define TOK_REQUIRED (1ull << 26)
#define TOK_NO_WRITE (1ull << 27)
#define TOK_NO_NETSEND (1ull << 28)
#define TOK_FLATEMBED (1ull << 29)
#define TOK_NO_TEXT_SAVE (1ull << 30)
#define TOK_GLOBAL_NAME (1ull << 31)
#define TOK_UNOWNED (1ull << 32)
#define TOK_USEDFIELD (1ull << 33)
#define TOK_USEROPTIONBIT_1 (1ull << 34)
#define TOK_USEROPTIONBIT_2 (1ull << 35)
#define TOK_USEROPTIONBIT_3 (1ull << 36)
#define TOK_POOL_STRING_DB (1ull << 37)
#define TOK_WORLD_POSITION (1ull << 39)
#define TOK_PUPPET_NO_COPY (1ull << 40)
#define TOK_SUBSCRIBE (1ull << 41)
#define TOK_SERVER_ONLY (1ull << 42)
#define TOK_CLIENT_ONLY (1ull << 43)
#define TOK_SELF_ONLY (1ull << 44)
#define TOK_SELF_AND_TEAM_ONLY (1ull << 45)
#define TOK_LOGIN_SUBSCRIBE (1ull << 46)
#define TOK_KEY (1ull << 47)
#define TOK_PERSIST (1ull << 48)
#define TOK_NO_TRANSACT (1ull << 49)
#define TOK_READONLY_TRANSACT (1ull << 50)
#define TOK_VITAL_REF (1ull << 51)
#define TOK_NON_NULL_REF__ERROR_ONLY (1ull << 52)
#define TOK_NO_LOG (1ull << 53)
#define TOK_DIRTY_BIT (1ull << 54)
#define TOK_NO_INHERIT (1ull << 55)
#define TOK_IGNORE_STRUCT (1ull << 56)
#define TOK_SPECIAL_DEFAULT (1ull << 57)
#define TOK_PARSETABLE_INFO (1ull << 58)
#define TOK_INHERITANCE_STRUCT (1ull << 59)
#define TOK_STRUCT_NORECURSE (1ull << 60)
#define TOK_CASE_SENSITIVE (1ull << 61)
#define TOK_EDIT_ONLY (1ull << 62)
#define TOK_NO_INDEX (1ull << 63)

// The three storage bits; together they choose the storage class.
#define TOK_STORAGE_BITS (TOK_EARRAY | TOK_FIXED_ARRAY | TOK_INDIRECT)

// Header row: bits 8-17 of the type word hold the column count, bits 18-25
// the byte offset of the creation-comment field. They share positions with
// flag bits 16-25, so every walk that reads flags skips a header row
// (ParseTableRowIsHeader); its type code TOK_IGNORE has no callbacks.
#define TOK_HEADER_NUMCOLUMNS_SHIFT 8
#define TOK_HEADER_NUMCOLUMNS_MASK (0x3FFull << TOK_HEADER_NUMCOLUMNS_SHIFT)
#define TOK_HEADER_CREATIONOFFSET_SHIFT 18
#define TOK_HEADER_CREATIONOFFSET_MASK (0xFFull << TOK_HEADER_CREATIONOFFSET_SHIFT)
#define PARSETABLE_MAX_COLUMNS (1 << 10)

// Header row format word: key column (0xFFFF none), type column (0x7FFF
// none), plain-data bit.
#define PARSETABLE_HEADER_KEY_MASK 0xFFFFu
#define PARSETABLE_HEADER_TYPE_SHIFT 16
#define PARSETABLE_HEADER_TYPE_MASK (0x7FFFu << PARSETABLE_HEADER_TYPE_SHIFT)
#define PARSETABLE_HEADER_PLAINDATA (1u << 31)

// The format word of a data row: format number (bits 0-7), list-view
// column width (bits 8-15), display flags (bits 16-21).
#define TOK_FORMAT_NUMBER(format) ((int)((format) & 0xFF))
#define TOK_FORMAT_UI_WIDTH(format) ((int)(((format) >> 8) & 0xFF))
typedef enum StructFormatNumber {
	TOK_FORMAT_IP = 1,
	TOK_FORMAT_UNSIGNED = 2,
	TOK_FORMAT_DATESS2000 = 3,
	TOK_FORMAT_PERCENT = 4,
	TOK_FORMAT_HSV = 5,
	TOK_FORMAT_TEXTURE = 7,
	TOK_FORMAT_COLOR = 8,
	TOK_FORMAT_FRIENDLYDATE = 9,
	TOK_FORMAT_FRIENDLYSS2000 = 10,
	TOK_FORMAT_KBYTES = 11,
	TOK_FORMAT_FLAGS = 12,
} StructFormatNumber;
AUTO_ENUM AEN_PREFIX(TOK_FORMAT_);
// Display flags of the format word.
typedef enum StructFormatUIFlag {
	TOK_FORMAT_UI_LEFT = 0x10000,
	TOK_FORMAT_UI_RIGHT = 0x20000,
	TOK_FORMAT_UI_RESIZABLE = 0x40000,
	TOK_FORMAT_UI_NOTRANSLATE_HEADER = 0x80000,
	TOK_FORMAT_UI_NOHEADER = 0x100000,
	TOK_FORMAT_UI_NODISPLAY = 0x200000,
} StructFormatUIFlag;
AUTO_ENUM AEN_PREFIX(TOK_);

// Float rounding of a TOK_F32_X row (its precision byte).
typedef enum StructFloatRounding {
	FLOAT_HUNDREDTHS = 1,
	FLOAT_TENTHS = 2,
	FLOAT_ONES = 3,
	FLOAT_FIVES = 4,
	FLOAT_TENS = 5,
} StructFloatRounding;
AUTO_ENUM AEN_PREFIX(FLOAT_);

// Kinds of a row's param and subtable, as a type's interpretfield answers
// them (the words of table descriptions in the comments).
typedef enum StructParamKind {
	PARAM_NONE = 0,
	PARAM_EMBEDDEDSIZE = 1,      // byte size of an embedded sub-struct
	PARAM_NUMELEMENTS = 2,       // "NUM_ELEMENTS"
	PARAM_DEFAULT = 3,           // "DEFAULT"
	PARAM_STRINGLENGTH = 4,      // "STRING_LENGTH"
	PARAM_DEFAULTSTRING = 5,     // "DEFAULT_STRING"
	PARAM_SIZE = 7,              // "SIZE"
	PARAM_BITOFFSET = 8,         // "BIT_OFFSET"
	PARAM_COMMANDSTRING = 9,     // "COMMAND_STRING"
	PARAM_STATICDEFINELIST = 10, // "STATICDEFINELIST"
	PARAM_SUBTABLE = 11,         // "SUBTABLE"
	PARAM_DICTIONARYNAME = 12,   // "DICTIONARYNAME"
} StructParamKind;

// A row that ends the table: type 0 in both halves, name null or empty.
static inline int ParseTableRowIsTerminator(const ParseTable *row)
{
	return row->type == 0 && (!row->name || !row->name[0]);
}

// Row 0 carrying TOK_PARSETABLE_INFO: the header row, whose bits 8-25 are
// not flags.
static inline int ParseTableRowIsHeader(const ParseTable *tpi, int column)
{
	return column == 0 && (tpi[0].type & TOK_PARSETABLE_INFO) != 0;
}

// The flags of a row as walks read them: 0 for the header row.
static inline uint64_t ParseTableRowFlags(const ParseTable *tpi, int column)
{
	return ParseTableRowIsHeader(tpi, column) ? 0 : (tpi[column].type & ~TOK_TYPE_MASK);
}

// The flag-name table: (name, bit) in the order writers of table
// descriptions emit set flags, ended by a null name.
typedef struct ParseTableFlagName {
	const char *name;
	uint64_t value;
} ParseTableFlagName;
extern const ParseTableFlagName g_ParseTableFlagNames[];

// The bit of a flag name (case-insensitive, as in the flag-name table), 0
// when unknown or null.
uint64_t ParseTableFlagFromName(const char *name);
