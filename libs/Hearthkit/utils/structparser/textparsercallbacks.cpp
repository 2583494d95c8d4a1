// The per-type callback table, its interpretfield routines, the type
// keywords and the development row check.
#include "textparsercallbacks.h"

#include "faststring.h"
#include "superassert.h"
#include "autorun.h"

// Builds the constant table that maps each column type code to its storage mask, its keywords and
// the routines that handle it. The interpretfield routines near the top report what a row's param
// (which 0) and subtable (which 1) hold, and the table links them to the types. Below the table,
// two lookups convert between a column's type bits and its keyword. Both depend on one shared
// order of six storage classes, used by the keyword columns and by g_TokenClassStorageBits.
// TestParseTable checks a parse table's rows against this table, including that a row sits at the
// index equal to its type code.
AUTO_MEMBUDGET("EngineMisc");

// ---- interpretfield --------------------------------------------------------------

// IGNORE, START, END, FUNCTIONCALL, STASHTABLE: nothing in param or subtable.
int ignore_interpretfield(ParseTable *tpi, int column, int which)
{
	(void)tpi;
	(void)column;
	(void)which;
	// The same answer for every which, so neither param nor subtable is given a meaning for the
	// types that use this routine.
	return PARAM_NONE;
}

// Reduces the column's type bits to a storage class mask. The helpers below test that mask, and
// classIndex turns the same kind of mask into a keyword column.
static int storageClass(const ParseTable *tpi, int column)
{
	// Reads only the type word of the row, so the answer does not depend on what param or subtable
	// contain.
	return TokenStoreGetStorageType(tpi[column].type);
}
// True for fixed arrays of values and of pointers alike; the direct and indirect classes are
// separate bits, so both are in the test mask.
static bool isFixedClass(int cls)
{
	// The compare with 0 turns the masked bit into a plain bool.
	return (cls & (TOK_STORAGE_DIRECT_FIXEDARRAY | TOK_STORAGE_INDIRECT_FIXEDARRAY)) != 0;
}
// The EArray counterpart of isFixedClass. The indirect bit matters for types such as MULTIVAL,
// whose MULTIEARRAY keyword stands in the indirect EArray column, while INTARRAY stands in the
// direct one.
static bool isEArrayClass(int cls)
{
	return (cls & (TOK_STORAGE_DIRECT_EARRAY | TOK_STORAGE_INDIRECT_EARRAY)) != 0;
}

// Parameter of which 0 for an array column: a fixed array's element count,
// nothing for an earray; -1 for a single value.
static int arrayParam(int cls)
{
	// A fixed array has no count of its own in the data, so the row has to carry it; that use of
	// param takes priority over a default value.
	if (isFixedClass(cls))
		return PARAM_NUMELEMENTS;
	// PARAM_NONE is a final answer here, not a request to go on: param of an EArray column holds
	// neither a count nor a default.
	if (isEArrayClass(cls))
		return PARAM_NONE;
	// Callers test for arr >= 0, so -1 must stay distinct from the PARAM_ values, PARAM_NONE
	// included. If PARAM_NONE were negative, an EArray column would fall through to the single
	// value answer.
	return -1;
}

// The number types (U8 and every row that shares it): element count,
// nothing, or the default; enum names in subtable.
int u8_interpretfield(ParseTable *tpi, int column, int which)
{
	// Answered before the storage class is looked at, because the enum names apply to single
	// values and array elements in the same way.
	if (which == 1)
		return PARAM_STATICDEFINELIST;
	// Any which other than 0 and 1 has no meaning for these types.
	if (which != 0)
		return PARAM_NONE;
	// For the INT row: INTFIXEDARRAY gives PARAM_NUMELEMENTS, INTARRAY gives PARAM_NONE, and plain
	// INT gets -1 from arrayParam and so reaches PARAM_DEFAULT.
	int cls = storageClass(tpi, column);
	int arr = arrayParam(cls);
	if (arr >= 0)
		return arr;
	// Reached for single values only, so an array column cannot state a default through param: the
	// field is either its element count or unused.
	return PARAM_DEFAULT;
}

// STRING, CURRENTFILE, FILENAME: an embedded buffer has its length in param,
// a pointer its default text; subtable names a dictionary for a global name.
int string_interpretfield(ParseTable *tpi, int column, int which)
{
	// The global name flag decides between two readings of the same subtable field. Code that
	// follows subtable must ask here first, since a dictionary name and a define list are
	// different kinds of data.
	if (which == 1)
		return (tpi[column].type & TOK_GLOBAL_NAME) ? PARAM_DICTIONARYNAME : PARAM_STATICDEFINELIST;
	if (which != 0)
		return PARAM_NONE;
	// Traced through the STRING row: FIXEDSTRING is direct single and gives PARAM_STRINGLENGTH,
	// STRING is indirect single and gives PARAM_DEFAULTSTRING, STRINGARRAY is an indirect EArray
	// and gives PARAM_NONE.
	int cls = storageClass(tpi, column);
	int arr = arrayParam(cls);
	if (arr >= 0)
		return arr;
	// Arrays have returned by now, so a class other than direct single is a single pointer. An
	// embedded buffer has no room in param for a default text, because its length is kept there.
	return cls == TOK_STORAGE_DIRECT_SINGLE ? PARAM_STRINGLENGTH : PARAM_DEFAULTSTRING;
}

// REFERENCE columns: subtable is a dictionary name whether or not a flag is set, unlike for
// strings. The storage mask of the row (0x28) allows a single pointer or an indirect EArray, so
// there is no embedded buffer case and no length to report.
int reference_interpretfield(ParseTable *tpi, int column, int which)
{
	if (which == 1)
		return PARAM_DICTIONARYNAME;
	if (which != 0)
		return PARAM_NONE;
	// With the classes the row allows, arrayParam gives PARAM_NONE for an EArray of references and
	// -1 for a single one, which then takes the default string below.
	int cls = storageClass(tpi, column);
	int arr = arrayParam(cls);
	if (arr >= 0)
		return arr;
	return PARAM_DEFAULTSTRING;
}

// STRUCT columns: param is the size of the substructure and subtable its parse table. The size is
// reported for every storage class, so embedded structs, optional pointers and EArrays are all
// described alike; poly_interpretfield differs here.
int struct_interpretfield(ParseTable *tpi, int column, int which)
{
	(void)tpi;
	(void)column;
	// Both nested choices compare which, so values other than 0 and 1 end in PARAM_NONE.
	return which == 0 ? PARAM_EMBEDDEDSIZE : which == 1 ? PARAM_SUBTABLE : PARAM_NONE;
}

// POLYMORPH columns: subtable is reported as for structs, but param is a size only when the object
// is embedded in its parent.
int poly_interpretfield(ParseTable *tpi, int column, int which)
{
	// TOK_INDIRECT is tested on the type word itself rather than through the storage class. It
	// covers both OPTIONALPOLYMORPH (single pointer) and POLYMORPH (indirect EArray), leaving the
	// size to EMBEDDEDPOLYMORPH.
	if (which == 0)
		return (tpi[column].type & TOK_INDIRECT) ? PARAM_NONE : PARAM_EMBEDDEDSIZE;
	return which == 1 ? PARAM_SUBTABLE : PARAM_NONE;
}

// BIT columns: param is spent on the bit's position, so unlike the number types there is no
// default value to report. The storage mask of the row allows a direct single value only, hence no
// array case. Subtable can still name the values.
int bit_interpretfield(ParseTable *tpi, int column, int which)
{
	(void)tpi;
	(void)column;
	return which == 0 ? PARAM_BITOFFSET : which == 1 ? PARAM_STATICDEFINELIST : PARAM_NONE;
}

// COMMAND columns: param is the command text. The row's storage mask is 0, so the column has no
// field in the structure, and subtable is unused.
int command_interpretfield(ParseTable *tpi, int column, int which)
{
	(void)tpi;
	(void)column;
	return which == 0 ? PARAM_COMMANDSTRING : PARAM_NONE;
}

// Parse routine of the END row. It consumes no token, writes nothing to the structure and leaves
// *status as it was; its whole effect is the return value 1. START has no parse routine at all, so
// its slot stays null.
int end_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status)
{
	(void)tok;
	(void)tpi;
	(void)ptcc;
	(void)column;
	(void)structptr;
	(void)index;
	(void)status;
	return 1;
}

// Does nothing; it exists so that the nooperation slot of each table row holds a real function
// instead of null.
void token_nooperation(void) {}

// ---- the table -----------------------------------------------------------------

// clang-format off
// A row: code, storage mask, keywords, MultiVal kind, then the row's slots
// as designated initializers in slot order (".parse = u8_parse,"), one slot
// a line; slot 53 (nooperation) is set for every row by the macro.
#define K6(a, b, c, d, e, f) { a, b, c, d, e, f }
// The slot list must end with a comma, because .nooperation follows __VA_ARGS__ with no separator
// of its own; an empty list works too, as the TOK_UNUSED1_X row shows. The keys argument is used
// without parentheses since K6 expands to a braced list, and wrapping the six strings in K6(...)
// keeps their commas from splitting the macro arguments. Slots must follow the declaration order
// of TokenTypeInfo, as C++ designated initializers require.
#define TOKEN_ROW(code, mask, keys, mvKind, ...) \
	{ .type = (code), .storage_compatibility = (mask), .keywords = keys, .multivalKind = (mvKind), \
	  __VA_ARGS__ .nooperation = token_nooperation }
// Shortens the empty keyword columns. It is undefined again after the table, together with the two
// row macros, so that the one-letter name cannot affect later code.
#define N nullptr

// Row order is part of the contract: a row's index must equal its type code. A slot that is not
// listed is null, meaning the type has no such routine. In the mask, bit n allows storage class n,
// and keyword column n names it: STRING has 0x29 = 1 + 8 + 32, so columns 0, 3 and 5 hold
// FIXEDSTRING, STRING and STRINGARRAY. Column 0 may also be filled when bit 0 is clear, as in
// REFERENCE_X, and then serves as the fallback name. Several rows share routines, so a change to
// int_writebin also affects TIMESTAMP and LINENUM.
const TokenTypeInfo g_tokentable[NUM_TOK_TYPE_TOKENS] = {
	TOKEN_ROW(TOK_IGNORE, 0x00, K6("IGNORE", N, N, N, N, N), 0,
		.interpretfield = ignore_interpretfield,
		.parse = ignore_parse,
	),
	TOKEN_ROW(TOK_START, 0x00, K6("START", N, N, N, N, N), 0,
		.interpretfield = ignore_interpretfield,
	),
	TOKEN_ROW(TOK_END, 0x00, K6("END", N, N, N, N, N), 0,
		.interpretfield = ignore_interpretfield,
		.parse = end_parse,
	),
	TOKEN_ROW(TOK_U8_X, 0x03, K6("U8", "U8FIXEDARRAY", N, N, N, N), 2,
		.interpretfield = u8_interpretfield,
		.initstruct = u8_initstruct,
		.parse = u8_parse,
		.writetext = u8_writetext,
		.writebin = u8_writebin,
		.readbin = u8_readbin,
		.writehdiff = u8_writehdiff,
		.appendmultival = u8_appendmultival,
		.senddiff = u8_senddiff,
		.recvdiff = u8_recvdiff,
		.bitpack = int_bitpack,
		.unbitpack = int_unbitpack,
		.writestring = u8_writestring,
		.readstring = u8_readstring,
		.tomultival = u8_tomultival,
		.frommultival = u8_frommultival,
		.updatecrc = u8_updatecrc,
		.compare = u8_compare,
		.calcoffset = u8_calcoffset,
		.copyfield = u8_copyfield,
		.copyfield2tpis = u8_copyfield2tpis,
		.interp = u8_interp,
		.calcrate = u8_calcrate,
		.integrate = u8_integrate,
		.calccyclic = u8_calccyclic,
		.applydynop = u8_applydynop,
		.writexmlfile = u8_writexmlfile,
		.writejsonfile = u8_writejsonfile,
		.buildcopyplan = u8_buildcopyplan,
		.writehdf = u8_writehdf,
		.textdiffwithnull = u8_textdiffwithnull,
	),
	TOKEN_ROW(TOK_INT16_X, 0x03, K6("INT16", "INT16FIXEDARRAY", N, N, N, N), 2,
		.interpretfield = u8_interpretfield,
		.initstruct = int16_initstruct,
		.parse = int16_parse,
		.writetext = int16_writetext,
		.writebin = int16_writebin,
		.readbin = int16_readbin,
		.writehdiff = int16_writehdiff,
		.appendmultival = int16_appendmultival,
		.senddiff = int16_senddiff,
		.recvdiff = int16_recvdiff,
		.bitpack = int_bitpack,
		.unbitpack = int_unbitpack,
		.writestring = int16_writestring,
		.readstring = int16_readstring,
		.tomultival = int16_tomultival,
		.frommultival = int16_frommultival,
		.updatecrc = int16_updatecrc,
		.compare = int16_compare,
		.calcoffset = int16_calcoffset,
		.copyfield = int16_copyfield,
		.copyfield2tpis = int16_copyfield2tpis,
		.endianswap = int16_endianswap,
		.interp = int16_interp,
		.calcrate = int16_calcrate,
		.integrate = int16_integrate,
		.calccyclic = int16_calccyclic,
		.applydynop = int16_applydynop,
		.writexmlfile = int16_writexmlfile,
		.writejsonfile = int16_writejsonfile,
		.buildcopyplan = int16_buildcopyplan,
		.writehdf = int16_writehdf,
		.textdiffwithnull = int16_textdiffwithnull,
	),
	TOKEN_ROW(TOK_INT_X, 0x07, K6("INT", "INTFIXEDARRAY", "INTARRAY", N, N, N), 2,
		.interpretfield = u8_interpretfield,
		.initstruct = int_initstruct,
		.parse = int_parse,
		.writetext = int_writetext,
		.writebin = int_writebin,
		.readbin = int_readbin,
		.writehdiff = int_writehdiff,
		.appendmultival = int_appendmultival,
		.senddiff = int_senddiff,
		.recvdiff = int_recvdiff,
		.bitpack = int_bitpack,
		.unbitpack = int_unbitpack,
		.writestring = int_writestring,
		.readstring = int_readstring,
		.tomultival = int_tomultival,
		.frommultival = int_frommultival,
		.updatecrc = int_updatecrc,
		.compare = int_compare,
		.calcoffset = int_calcoffset,
		.copyfield = int_copyfield,
		.copyfield2tpis = int_copyfield2tpis,
		.endianswap = int_endianswap,
		.interp = int_interp,
		.calcrate = int_calcrate,
		.integrate = int_integrate,
		.calccyclic = int_calccyclic,
		.applydynop = int_applydynop,
		.writehtmlfile = int_writehtmlfile,
		.writexmlfile = int_writexmlfile,
		.writejsonfile = int_writejsonfile,
		.buildcopyplan = int_buildcopyplan,
		.earraycopy = int_earraycopy,
		.writehdf = int_writehdf,
		.textdiffwithnull = int_textdiffwithnull,
	),
	TOKEN_ROW(TOK_INT64_X, 0x07, K6("INT64", "INT64FIXEDARRAY", N, N, N, N), 2,
		.interpretfield = u8_interpretfield,
		.initstruct = int64_initstruct,
		.parse = int64_parse,
		.writetext = int64_writetext,
		.writebin = int64_writebin,
		.readbin = int64_readbin,
		.writehdiff = int64_writehdiff,
		.appendmultival = int64_appendmultival,
		.senddiff = int64_senddiff,
		.recvdiff = int64_recvdiff,
		.bitpack = int64_bitpack,
		.unbitpack = int64_unbitpack,
		.writestring = int64_writestring,
		.readstring = int64_readstring,
		.tomultival = int64_tomultival,
		.frommultival = int64_frommultival,
		.updatecrc = int64_updatecrc,
		.compare = int64_compare,
		.calcoffset = int64_calcoffset,
		.copyfield = int64_copyfield,
		.copyfield2tpis = int64_copyfield2tpis,
		.endianswap = int64_endianswap,
		.interp = int64_interp,
		.calcrate = int64_calcrate,
		.integrate = int64_integrate,
		.calccyclic = int64_calccyclic,
		.applydynop = int64_applydynop,
		.writehtmlfile = int64_writehtmlfile,
		.writexmlfile = int64_writexmlfile,
		.writejsonfile = int64_writejsonfile,
		.buildcopyplan = int64_buildcopyplan,
		.earraycopy = int64_earraycopy,
		.writehdf = int64_writehdf,
		.textdiffwithnull = int64_textdiffwithnull,
	),
	TOKEN_ROW(TOK_F32_X, 0x07, K6("F32", "F32FIXEDARRAY", "F32ARRAY", N, N, N), 4,
		.interpretfield = u8_interpretfield,
		.initstruct = f32_initstruct,
		.parse = f32_parse,
		.writetext = f32_writetext,
		.writebin = f32_writebin,
		.readbin = f32_readbin,
		.writehdiff = f32_writehdiff,
		.appendmultival = f32_appendmultival,
		.senddiff = f32_senddiff,
		.recvdiff = f32_recvdiff,
		.bitpack = f32_bitpack,
		.unbitpack = f32_unbitpack,
		.writestring = f32_writestring,
		.readstring = f32_readstring,
		.tomultival = f32_tomultival,
		.frommultival = f32_frommultival,
		.updatecrc = f32_updatecrc,
		.compare = f32_compare,
		.calcoffset = f32_calcoffset,
		.copyfield = f32_copyfield,
		.copyfield2tpis = f32_copyfield2tpis,
		.endianswap = f32_endianswap,
		.interp = f32_interp,
		.calcrate = f32_calcrate,
		.integrate = f32_integrate,
		.calccyclic = f32_calccyclic,
		.applydynop = f32_applydynop,
		.writehtmlfile = f32_writehtmlfile,
		.writexmlfile = f32_writexmlfile,
		.writejsonfile = f32_writejsonfile,
		.buildcopyplan = f32_buildcopyplan,
		.earraycopy = f32_earraycopy,
		.writehdf = f32_writehdf,
		.textdiffwithnull = f32_textdiffwithnull,
	),
	TOKEN_ROW(TOK_STRING_X, 0x29, K6("FIXEDSTRING", N, N, "STRING", N, "STRINGARRAY"), 11,
		.interpretfield = string_interpretfield,
		.initstruct = string_initstruct,
		.destroystruct = string_destroystruct,
		.parse = string_parse,
		.writetext = string_writetext,
		.writebin = string_writebin,
		.readbin = string_readbin,
		.writehdiff = string_writehdiff,
		.appendmultival = string_appendmultival,
		.senddiff = string_senddiff,
		.recvdiff = string_recvdiff,
		.bitpack = string_bitpack,
		.unbitpack = string_unbitpack,
		.writestring = string_writestring,
		.readstring = string_readstring,
		.tomultival = string_tomultival,
		.frommultival = string_frommultival,
		.updatecrc = string_updatecrc,
		.compare = string_compare,
		.memusage = string_memusage,
		.calcoffset = string_calcoffset,
		.copystruct = string_copystruct,
		.copyfield = string_copyfield,
		.copyfield2tpis = string_copyfield2tpis,
		.applydynop = string_applydynop,
		.checksharedmemory = string_checksharedmemory,
		.writehtmlfile = string_writehtmlfile,
		.writexmlfile = string_writexmlfile,
		.writejsonfile = string_writejsonfile,
		.buildcopyplan = string_buildcopyplan,
		.earraycopy = string_earraycopy,
		.writehdf = string_writehdf,
		.textdiffwithnull = string_textdiffwithnull,
	),
	TOKEN_ROW(TOK_CURRENTFILE_X, 0x08, K6("CURRENTFILE_X", N, N, "CURRENTFILE", N, N), 11,
		.interpretfield = string_interpretfield,
		.destroystruct = string_destroystruct,
		.preparse = currentfile_preparse,
		.parse = currentfile_parse,
		.writetext = string_writetext,
		.writebin = currentfile_writebin,
		.readbin = currentfile_readbin,
		.writehdiff = string_writehdiff,
		.appendmultival = string_appendmultival,
		.senddiff = string_senddiff,
		.recvdiff = currentfile_recvdiff,
		.bitpack = string_bitpack,
		.unbitpack = string_unbitpack,
		.writestring = string_writestring,
		.readstring = filename_readstring,
		.tomultival = string_tomultival,
		.frommultival = string_frommultival,
		.updatecrc = string_updatecrc,
		.compare = string_compare,
		.memusage = string_memusage,
		.calcoffset = string_calcoffset,
		.copystruct = string_copystruct,
		.copyfield = string_copyfield,
		.copyfield2tpis = string_copyfield2tpis,
		.applydynop = string_applydynop,
		.reapplypreparse = currentfile_reapplypreparse,
		.checksharedmemory = string_checksharedmemory,
		.writejsonfile = string_writejsonfile,
		.buildcopyplan = string_buildcopyplan,
		.textdiffwithnull = string_textdiffwithnull,
	),
	TOKEN_ROW(TOK_TIMESTAMP_X, 0x01, K6("TIMESTAMP", N, N, N, N, N), 2,
		.interpretfield = u8_interpretfield,
		.initstruct = int_initstruct,
		.preparse = timestamp_preparse,
		.parse = unparsable_parse,
		.writebin = int_writebin,
		.readbin = int_readbin,
		.writehdiff = int_writehdiff,
		.appendmultival = int_appendmultival,
		.senddiff = int_senddiff,
		.recvdiff = int_recvdiff,
		.bitpack = timestamp_bitpack,
		.unbitpack = timestamp_unbitpack,
		.writestring = int_writestring,
		.readstring = int_readstring,
		.tomultival = int_tomultival,
		.frommultival = int_frommultival,
		.updatecrc = timestamp_updatecrc,
		.compare = int_compare,
		.calcoffset = int_calcoffset,
		.copyfield = int_copyfield,
		.copyfield2tpis = int_copyfield2tpis,
		.endianswap = int_endianswap,
		.reapplypreparse = timestamp_reapplypreparse,
		.buildcopyplan = int_buildcopyplan,
		.textdiffwithnull = int_textdiffwithnull,
	),
	TOKEN_ROW(TOK_LINENUM_X, 0x01, K6("LINENUM", N, N, N, N, N), 2,
		.interpretfield = u8_interpretfield,
		.initstruct = int_initstruct,
		.preparse = linenum_preparse,
		.parse = unparsable_parse,
		.writebin = int_writebin,
		.readbin = int_readbin,
		.writehdiff = int_writehdiff,
		.appendmultival = int_appendmultival,
		.senddiff = int_senddiff,
		.recvdiff = int_recvdiff,
		.bitpack = int_bitpack,
		.unbitpack = int_unbitpack,
		.writestring = int_writestring,
		.readstring = int_readstring,
		.tomultival = int_tomultival,
		.frommultival = int_frommultival,
		.updatecrc = int_updatecrc,
		.compare = int_compare,
		.calcoffset = int_calcoffset,
		.copyfield = int_copyfield,
		.copyfield2tpis = int_copyfield2tpis,
		.endianswap = int_endianswap,
		.reapplypreparse = linenum_reapplypreparse,
		.buildcopyplan = int_buildcopyplan,
		.textdiffwithnull = int_textdiffwithnull,
	),
	TOKEN_ROW(TOK_BOOL_X, 0x03, K6("BOOL", "BOOLFIXEDARRAY", N, N, N, N), 2,
		.interpretfield = u8_interpretfield,
		.initstruct = u8_initstruct,
		.parse = bool_parse,
		.writetext = u8_writetext,
		.writebin = u8_writebin,
		.readbin = u8_readbin,
		.writehdiff = u8_writehdiff,
		.appendmultival = u8_appendmultival,
		.senddiff = u8_senddiff,
		.recvdiff = u8_recvdiff,
		.bitpack = bool_bitpack,
		.unbitpack = bool_unbitpack,
		.writestring = u8_writestring,
		.readstring = u8_readstring,
		.tomultival = u8_tomultival,
		.frommultival = u8_frommultival,
		.updatecrc = u8_updatecrc,
		.compare = u8_compare,
		.calcoffset = u8_calcoffset,
		.copyfield = u8_copyfield,
		.copyfield2tpis = u8_copyfield2tpis,
		.buildcopyplan = u8_buildcopyplan,
		.textdiffwithnull = u8_textdiffwithnull,
	),
	TOKEN_ROW(TOK_UNUSED1_X, 0x00, K6(N, N, N, N, N, N), 0,
	),
	TOKEN_ROW(TOK_BOOLFLAG_X, 0x01, K6("BOOLFLAG", N, N, N, N, N), 2,
		.interpretfield = u8_interpretfield,
		.initstruct = u8_initstruct,
		.parse = boolflag_parse,
		.writetext = boolflag_writetext,
		.writebin = u8_writebin,
		.readbin = u8_readbin,
		.writehdiff = u8_writehdiff,
		.appendmultival = u8_appendmultival,
		.senddiff = u8_senddiff,
		.recvdiff = u8_recvdiff,
		.bitpack = bool_bitpack,
		.unbitpack = bool_unbitpack,
		.writestring = u8_writestring,
		.readstring = u8_readstring,
		.tomultival = u8_tomultival,
		.frommultival = u8_frommultival,
		.updatecrc = u8_updatecrc,
		.compare = u8_compare,
		.calcoffset = u8_calcoffset,
		.copyfield = u8_copyfield,
		.copyfield2tpis = u8_copyfield2tpis,
		.writexmlfile = boolflag_writexmlfile,
		.buildcopyplan = u8_buildcopyplan,
		.textdiffwithnull = u8_textdiffwithnull,
	),
	TOKEN_ROW(TOK_QUATPYR_X, 0x02, K6("QUATPYR_X", "QUATPYR", N, N, N, N), 4,
		.interpretfield = u8_interpretfield,
		.initstruct = f32_initstruct,
		.parse = quatpyr_parse,
		.writetext = quatpyr_writetext,
		.writebin = f32_writebin,
		.readbin = f32_readbin,
		.writehdiff = f32_writehdiff,
		.appendmultival = quatpyr_appendmultival,
		.senddiff = f32_senddiff,
		.recvdiff = f32_recvdiff,
		.bitpack = f32_bitpack,
		.unbitpack = f32_unbitpack,
		.writestring = f32_writestring,
		.readstring = f32_readstring,
		.tomultival = f32_tomultival,
		.frommultival = f32_frommultival,
		.updatecrc = f32_updatecrc,
		.compare = f32_compare,
		.calcoffset = f32_calcoffset,
		.copyfield = f32_copyfield,
		.copyfield2tpis = f32_copyfield2tpis,
		.endianswap = f32_endianswap,
		.interp = quatpyr_interp,
		.calcrate = quatpyr_calcrate,
		.integrate = quatpyr_integrate,
		.calccyclic = f32_calccyclic,
		.applydynop = quatpyr_applydynop,
		.writejsonfile = quatpyr_writejsonfile,
		.buildcopyplan = f32_buildcopyplan,
		.textdiffwithnull = f32_textdiffwithnull,
	),
	TOKEN_ROW(TOK_MATPYR_X, 0x02, K6("MATPYR_X", "MATPYR", N, N, N, N), 9,
		.interpretfield = u8_interpretfield,
		.parse = matpyr_parse,
		.writetext = matpyr_writetext,
		.writebin = matpyr_writebin,
		.readbin = matpyr_readbin,
		.writehdiff = f32_writehdiff,
		.appendmultival = matpyr_appendmultival,
		.senddiff = matpyr_senddiff,
		.recvdiff = matpyr_recvdiff,
		.bitpack = matpyr_bitpack,
		.unbitpack = matpyr_unbitpack,
		.writestring = f32_writestring,
		.readstring = f32_readstring,
		.tomultival = matpyr_tomultival,
		.frommultival = matpyr_frommultival,
		.updatecrc = matpyr_updatecrc,
		.compare = matpyr_compare,
		.calcoffset = f32_calcoffset,
		.copyfield = f32_copyfield,
		.copyfield2tpis = f32_copyfield2tpis,
		.endianswap = f32_endianswap,
		.interp = matpyr_interp,
		.calcrate = matpyr_calcrate,
		.integrate = matpyr_integrate,
		.calccyclic = f32_calccyclic,
		.applydynop = f32_applydynop,
		.writejsonfile = quatpyr_writejsonfile,
		.buildcopyplan = f32_buildcopyplan,
		.textdiffwithnull = f32_textdiffwithnull,
	),
	TOKEN_ROW(TOK_FILENAME_X, 0x29, K6("FIXEDFILENAME", N, N, "FILENAME", N, N), 11,
		.interpretfield = string_interpretfield,
		.initstruct = string_initstruct,
		.destroystruct = string_destroystruct,
		.parse = filename_parse,
		.writetext = string_writetext,
		.writebin = string_writebin,
		.readbin = string_readbin,
		.writehdiff = string_writehdiff,
		.appendmultival = string_appendmultival,
		.senddiff = string_senddiff,
		.recvdiff = string_recvdiff,
		.bitpack = string_bitpack,
		.unbitpack = string_unbitpack,
		.writestring = string_writestring,
		.readstring = filename_readstring,
		.tomultival = string_tomultival,
		.frommultival = string_frommultival,
		.updatecrc = string_updatecrc,
		.compare = string_compare,
		.memusage = string_memusage,
		.calcoffset = string_calcoffset,
		.copystruct = string_copystruct,
		.copyfield = string_copyfield,
		.copyfield2tpis = string_copyfield2tpis,
		.applydynop = string_applydynop,
		.checksharedmemory = string_checksharedmemory,
		.writejsonfile = string_writejsonfile,
		.buildcopyplan = string_buildcopyplan,
		.earraycopy = string_earraycopy,
		.textdiffwithnull = string_textdiffwithnull,
	),
	TOKEN_ROW(TOK_REFERENCE_X, 0x28, K6("REFERENCE_X", N, N, "REFERENCE", N, N), 11,
		.interpretfield = reference_interpretfield,
		.initstruct = reference_initstruct,
		.destroystruct = reference_destroystruct,
		.parse = reference_parse,
		.writetext = reference_writetext,
		.writebin = reference_writebin,
		.readbin = reference_readbin,
		.writehdiff = reference_writehdiff,
		.appendmultival = reference_appendmultival,
		.senddiff = reference_senddiff,
		.recvdiff = reference_recvdiff,
		.bitpack = reference_bitpack,
		.unbitpack = reference_unbitpack,
		.writestring = reference_writestring,
		.readstring = reference_readstring,
		.tomultival = reference_tomultival,
		.frommultival = reference_frommultival,
		.updatecrc = reference_updatecrc,
		.compare = reference_compare,
		.calcoffset = reference_calcoffset,
		.copystruct = reference_copystruct,
		.copyfield = reference_copyfield,
		.copyfield2tpis = reference_copyfield2tpis,
		.preparesharedmemoryforfixup = reference_preparesharedmemoryforfixup,
		.fixupsharedmemory = reference_fixupsharedmemory,
		.checksharedmemory = reference_checksharedmemory,
		.writexmlfile = reference_writexmlfile,
		.writejsonfile = reference_writejsonfile,
		.buildcopyplan = reference_buildcopyplan,
		.earraycopy = reference_earraycopy,
		.textdiffwithnull = reference_textdiffwithnull,
	),
	TOKEN_ROW(TOK_FUNCTIONCALL_X, 0x20, K6("FUNCTIONCALL_X", N, N, N, N, "FUNCTIONCALL"), 0,
		.interpretfield = ignore_interpretfield,
		.destroystruct = functioncall_destroystruct,
		.parse = functioncall_parse,
		.writetext = functioncall_writetext,
		.writebin = functioncall_writebin,
		.readbin = functioncall_readbin,
		.senddiff = functioncall_senddiff,
		.recvdiff = functioncall_recvdiff,
		.bitpack = functioncall_bitpack,
		.unbitpack = functioncall_unbitpack,
		.updatecrc = functioncall_updatecrc,
		.compare = functioncall_compare,
		.memusage = functioncall_memusage,
		.copystruct = functioncall_copystruct,
		.copyfield = functioncall_copyfield,
		.copyfield2tpis = functioncall_copyfield2tpis,
		.writejsonfile = functioncall_writejsonfile,
		.buildcopyplan = functioncall_buildcopyplan,
		.earraycopy = functioncall_earraycopy,
	),
	TOKEN_ROW(TOK_STRUCT_X, 0x2D, K6("EMBEDDEDSTRUCT", N, N, "OPTIONALSTRUCT", N, "STRUCT"), 0,
		.interpretfield = struct_interpretfield,
		.initstruct = struct_initstruct,
		.destroystruct = struct_destroystruct,
		.parse = struct_parse,
		.writetext = struct_writetext,
		.writebin = struct_writebin,
		.readbin = struct_readbin,
		.writehdiff = struct_writehdiff,
		.appendmultival = struct_appendmultival,
		.senddiff = struct_senddiff,
		.recvdiff = struct_recvdiff,
		.bitpack = struct_bitpack,
		.unbitpack = struct_unbitpack,
		.writestring = struct_writestring,
		.readstring = struct_readstring,
		.tomultival = struct_tomultival,
		.updatecrc = struct_updatecrc,
		.compare = struct_compare,
		.memusage = struct_memusage,
		.calcoffset = struct_calcoffset,
		.copystruct = struct_copystruct,
		.copyfield = struct_copyfield,
		.copyfield2tpis = struct_copyfield2tpis,
		.endianswap = struct_endianswap,
		.interp = struct_interp,
		.calcrate = struct_calcrate,
		.integrate = struct_integrate,
		.calccyclic = struct_calccyclic,
		.applydynop = struct_applydynop,
		.preparesharedmemoryforfixup = struct_preparesharedmemoryforfixup,
		.fixupsharedmemory = struct_fixupsharedmemory,
		.leafFirstFixup = struct_leafFirstFixup,
		.reapplypreparse = struct_reapplypreparse,
		.checksharedmemory = struct_checksharedmemory,
		.writehtmlfile = struct_writehtmlfile,
		.writexmlfile = struct_writexmlfile,
		.writejsonfile = struct_writejsonfile,
		.buildcopyplan = struct_buildcopyplan,
		.newCopyField = struct_newCopyField,
		.earraycopy = struct_earraycopy,
		.writehdf = struct_writehdf,
		.textdiffwithnull = struct_textdiffwithnull,
	),
	TOKEN_ROW(TOK_POLYMORPH_X, 0x29, K6("EMBEDDEDPOLYMORPH", N, N, "OPTIONALPOLYMORPH", N, "POLYMORPH"), 0,
		.interpretfield = poly_interpretfield,
		.initstruct = poly_initstruct,
		.destroystruct = poly_destroystruct,
		.parse = poly_parse,
		.writetext = poly_writetext,
		.writebin = poly_writebin,
		.readbin = poly_readbin,
		.writehdiff = poly_writehdiff,
		.senddiff = poly_senddiff,
		.recvdiff = poly_recvdiff,
		.bitpack = poly_bitpack,
		.unbitpack = poly_unbitpack,
		.writestring = poly_writestring,
		.readstring = poly_readstring,
		.updatecrc = poly_updatecrc,
		.compare = poly_compare,
		.memusage = poly_memusage,
		.calcoffset = poly_calcoffset,
		.copystruct = poly_copystruct,
		.copyfield = poly_copyfield,
		.copyfield2tpis = poly_copyfield2tpis,
		.endianswap = poly_endianswap,
		.interp = poly_interp,
		.calcrate = poly_calcrate,
		.integrate = poly_integrate,
		.calccyclic = poly_calccyclic,
		.applydynop = poly_applydynop,
		.preparesharedmemoryforfixup = poly_preparesharedmemoryforfixup,
		.fixupsharedmemory = poly_fixupsharedmemory,
		.leafFirstFixup = poly_leafFirstFixup,
		.reapplypreparse = poly_reapplypreparse,
		.checksharedmemory = poly_checksharedmemory,
		.writejsonfile = poly_writejsonfile,
		.buildcopyplan = poly_buildcopyplan,
		.newCopyField = poly_newCopyField,
		.earraycopy = poly_earraycopy,
		.textdiffwithnull = poly_textdiffwithnull,
	),
	TOKEN_ROW(TOK_STASHTABLE_X, 0x08, K6("STASHTABLE_X", N, N, "STASHTABLE", N, N), 0,
		.interpretfield = ignore_interpretfield,
		.destroystruct = stashtable_destroystruct,
		.parse = unparsable_parse,
		.memusage = stashtable_memusage,
		.calcoffset = stashtable_calcoffset,
		.copystruct = stashtable_copystruct,
		.copyfield = stashtable_copyfield,
		.copyfield2tpis = stashtable_copyfield2tpis,
		.checksharedmemory = stashtable_checksharedmemory,
		.buildcopyplan = stashtable_buildcopyplan,
	),
	TOKEN_ROW(TOK_BIT, 0x01, K6("BIT", N, N, N, N, N), 2,
		.interpretfield = bit_interpretfield,
		.initstruct = bit_initstruct,
		.parse = bit_parse,
		.writetext = bit_writetext,
		.writebin = bit_writebin,
		.readbin = bit_readbin,
		.writehdiff = bit_writehdiff,
		.appendmultival = bit_appendmultival,
		.senddiff = bit_senddiff,
		.recvdiff = bit_recvdiff,
		.bitpack = bit_bitpack,
		.unbitpack = bit_unbitpack,
		.writestring = bit_writestring,
		.readstring = bit_readstring,
		.tomultival = bit_tomultival,
		.frommultival = bit_frommultival,
		.updatecrc = bit_updatecrc,
		.compare = bit_compare,
		.calcoffset = bit_calcoffset,
		.copyfield = bit_copyfield,
		.copyfield2tpis = bit_copyfield2tpis,
		.writexmlfile = bit_writexmlfile,
		.writejsonfile = bit_writejsonfile,
		.buildcopyplan = bit_buildcopyplan,
		.textdiffwithnull = bit_textdiffwithnull,
	),
	TOKEN_ROW(TOK_MULTIVAL_X, 0x27, K6("MULTIVAL", "MULTIARRAY", N, N, N, "MULTIEARRAY"), 0,
		.interpretfield = u8_interpretfield,
		.initstruct = multival_initstruct,
		.destroystruct = multival_destroystruct,
		.parse = multival_parse,
		.writetext = multival_writetext,
		.writebin = multival_writebin,
		.readbin = multival_readbin,
		.writehdiff = multival_writehdiff,
		.appendmultival = multival_appendmultival,
		.senddiff = multival_senddiff,
		.recvdiff = multival_recvdiff,
		.bitpack = multival_bitpack,
		.unbitpack = multival_unbitpack,
		.writestring = multival_writestring,
		.readstring = multival_readstring,
		.tomultival = multival_tomultival,
		.frommultival = multival_frommultival,
		.updatecrc = multival_updatecrc,
		.compare = multival_compare,
		.memusage = multival_memusage,
		.calcoffset = multival_calcoffset,
		.copystruct = multival_copystruct,
		.copyfield = multival_copyfield,
		.copyfield2tpis = multival_copyfield2tpis,
		.endianswap = multival_endianswap,
		.writejsonfile = multival_writejsonfile,
		.buildcopyplan = multival_buildcopyplan,
		.earraycopy = multival_earraycopy,
		.textdiffwithnull = multival_textdiffwithnull,
	),
	TOKEN_ROW(TOK_COMMAND, 0x00, K6("COMMAND", N, N, N, N, N), 0,
		.interpretfield = command_interpretfield,
		.writexmlfile = command_writexmlfile,
	),
};
#undef N
#undef TOKEN_ROW
#undef K6

// Storage bits by class index, in the order of the keyword columns: direct single, fixed array,
// EArray, then the same three with TOK_INDIRECT. Index 5, the column of STRINGARRAY, gives
// TOK_INDIRECT | TOK_EARRAY. Reordering the entries without the keyword columns would make
// ParseTableTypeFromKeyword build types with the wrong storage.
const uint64_t g_TokenClassStorageBits[6] = {
	0, TOK_FIXED_ARRAY, TOK_EARRAY, TOK_INDIRECT, TOK_INDIRECT | TOK_FIXED_ARRAY, TOK_INDIRECT | TOK_EARRAY,
};
// clang-format on

// ---- keywords ------------------------------------------------------------------

// The class index (0-5, the keyword columns) of a class mask.
static int classIndex(int cls)
{
	// Counts the shifts needed to bring the class bit down to bit 0, which is the bit's position.
	int i = 0;
	// For the indirect EArray class 0x20 the loop runs 32, 16, 8, 4, 2, 1 and leaves i at 5; for
	// the direct single class 1 it does not run and the index is 0. The test is > 1 rather than !=
	// 1, so a mask of 0 also ends at once with index 0.
	while (cls > 1) {
		cls >>= 1;
		i++;
	}
	// Used directly as an index into six keywords, so the mask passed in must not have a bit above
	// 0x20.
	return i;
}

// Names a column's type for output. The keyword alone may already state the storage, so *typeOut
// receives the type with only those bits that the keyword does not express. An INT column with
// TOK_EARRAY gives "INTARRAY" with the storage bits removed; an INT64 column with TOK_EARRAY has
// no keyword of its own, so it gives "INT64" with TOK_EARRAY still set. The returned text belongs
// to the constant table and must not be freed.
const char *ParseTableGetColumnTypeName(ParseTable *tpi, int column, uint64_t *typeOut)
{
	// A local copy, so that clearing bits below does not alter the caller's parse table.
	uint64_t type = tpi[column].type;
	const TokenTypeInfo *info = &TYPE_INFO(type);
	// The keyword column is chosen by the storage class of the full type, so this has to happen
	// before the storage bits are removed.
	const char *keyword = info->keywords[classIndex(TokenStoreGetStorageType(type))];
	// A null entry means that this type has no special word for this storage class.
	if (keyword) {
		// Only storage bits go; the type code and the other flags stay in the value for the
		// caller.
		type &= ~TOK_STORAGE_BITS;
	} else {
		// Falls back to the name in column 0 and keeps the storage bits, since that name does not
		// tell the storage. For TOK_UNUSED1_X this entry is null as well, so the result can be
		// null.
		keyword = info->keywords[0];
	}
	// typeOut is optional; a caller that needs just the name may pass null.
	if (typeOut)
		*typeOut = type;
	return keyword;
}

// The reverse lookup: searches all rows and their six keyword columns, and builds the type from
// the row's code and the column's storage bits. "STRINGARRAY" is found in the STRING row at column
// 5, giving TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY. On failure it returns false and leaves
// *typeOut unchanged, so callers must check the result before using the type.
bool ParseTableTypeFromKeyword(const char *keyword, uint64_t *typeOut)
{
	// A missing keyword counts as not found; without this test the null would reach the string
	// compare.
	if (!keyword)
		return false;
	// A linear scan with up to six compares per row.
	for (int code = 0; code < NUM_TOK_TYPE_TOKENS; code++) {
		// cls is the same index that classIndex yields, which is what lets it select from
		// g_TokenClassStorageBits below.
		for (int cls = 0; cls < 6; cls++) {
			const char *k = g_tokentable[code].keywords[cls];
			// Empty columns are null and have to be skipped before the compare. The compare
			// ignores case, so "int" finds INT.
			if (k && fast_stricmp(k, keyword) == 0) {
				// The result has the type code and storage bits only; flags such as
				// TOK_GLOBAL_NAME are not part of a keyword and must be added by the caller. The
				// code is widened first because the storage bits are 64-bit values.
				if (typeOut)
					*typeOut = (uint64_t)g_tokentable[code].type | g_TokenClassStorageBits[cls];
				// The first match ends the search, so keywords have to be unique across the table:
				// of two equal ones, the row with the higher code could never be found.
				return true;
			}
		}
	}
	// No row has the keyword. An empty string also ends here, as no keyword in the table is empty.
	return false;
}

// ---- development row check -----------------------------------------------------

void TestParseTable(ParseTable *pti)
{
	// A null table is accepted and checks nothing. Any other table must end with a terminator row,
	// because the loop has no other bound.
	if (!pti)
		return;
	// clang-format off
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		// Guards the order of g_tokentable: the row found through the type code must carry that
		// same code. If a row were inserted or moved out of order, each lookup past it would use
		// another type's routines. It comes before the skip below, so header rows and rows without
		// storage are checked too.
		devassert(TYPE_INFO(pti[i].type).type == TOK_GET_TYPE(pti[i].type));
		// Without the mask test, types such as START, END and COMMAND would fail the next
		// assertion, since a mask of 0 allows no storage class.
		if (ParseTableRowIsHeader(pti, i) || !TYPE_INFO(pti[i].type).storage_compatibility)
			continue; // mask 0: no storage, any bits
		// The column's storage class must be one that its type supports. An INT16 column with
		// TOK_EARRAY has class 0x04, which is not in the row's mask 0x03, so it is reported here,
		// while the same flag on an INT column (mask 0x07) passes.
		devassert(TokenStoreIsCompatible(pti[i].type, TYPE_INFO(pti[i].type).storage_compatibility));
		// The two flags exclude each other: none of the six storage classes combines them, so a
		// column with both could not be described by a keyword or an entry of
		// g_TokenClassStorageBits.
		devassertmsg(!((pti[i].type & TOK_FIXED_ARRAY) && (pti[i].type & TOK_EARRAY)),
			"a column is either a fixed array or an earray");
	}
	// clang-format on
}
