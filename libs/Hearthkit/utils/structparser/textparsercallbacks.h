// The per-type callback table g_tokentable: one constant row per type code
// (code, allowed storage classes, six keywords, MultiVal kind, slots 9 to
// 53), TYPE_INFO, the one-element dispatchers with the defaults of an empty
// slot, the type keywords and the development row check.
//
// Every operation on a column looks up the row of its type code and calls
// the slot; a null slot means the type takes no part in the operation. The
// table is constant: the routines of each type are added here, in the
// table, by the work that builds them; nothing sets a slot at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "parsetable.h"
#include "tokenstore.h"

struct Tokenizer;
struct FileWrapper;
struct SimpleBuf;
struct Packet;
struct BitStream;
struct MultiVal;
struct StructDiffOp;
struct StructCopyPlanBuilder;
struct WriteHTMLContext;
struct _hdf;

// A column filter of the writers: non-zero leaves the column out.
typedef int (*ParserColumnFilter)(ParseTable *tpi, void *structptr, int column, void *userData);
// The allocator of struct copies (null: the tracked heap).
typedef void *(*CustomMemoryAllocator)(void *userData, size_t size);

// clang-format off
// Slot 9: what the column's param (which 0) or subtable (which 1) holds, a
// StructParamKind; any other which gives 0.
typedef int (*interpretfield_f)(ParseTable *tpi, int column, int which);
typedef uint8_t (*initstruct_f)(ParseTable *tpi, int column, void *structptr, int index);
typedef int (*destroystruct_f)(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index);
typedef void (*preparse_f)(ParseTable *tpi, int column, void *structptr, struct Tokenizer *tok);
typedef int (*parse_f)(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status);
typedef int (*writetext_f)(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter, void *filterData);
typedef int (*writebin_f)(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
typedef int (*readbin_f)(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
typedef void (*writehdiff_f)(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
typedef void (*appendmultival_f)(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
// The filter of a struct send (net/structNet): called once before the first
// field with the new struct, the caller's masks and the masks of this send,
// which it may change.
typedef void (*ParserSendFilter)(ParseTable *tpi, const void *newStruct, uint64_t *callerInclude,
	uint64_t *callerExclude, uint64_t *sendInclude, uint64_t *sendExclude);
typedef int (*senddiff_f)(struct Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter);
typedef int (*recvdiff_f)(struct Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags);
typedef int (*bitpack_f)(ParseTable *tpi, int column, const void *structptr, int index, struct BitStream *bs);
typedef void (*unbitpack_f)(ParseTable *tpi, int column, void *structptr, int index, struct BitStream *bs);
typedef int (*writestring_f)(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line);
typedef int (*readstring_f)(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
typedef int (*tomultival_f)(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate, int dummy);
typedef int (*frommultival_f)(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
typedef void (*updatecrc_f)(ParseTable *tpi, int column, const void *structptr, int index);
typedef int (*compare_f)(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude);
typedef size_t (*memusage_f)(ParseTable *tpi, int column, const void *structptr, int index, int flag);
typedef void (*calcoffset_f)(ParseTable *tpi, int column, size_t *size);
typedef void (*copystruct_f)(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData);
typedef void (*copyfield_f)(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude);
typedef int (*copyfield2tpis_f)(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report);
typedef void (*endianswap_f)(ParseTable *tpi, int column, void *structptr, int index);
typedef void (*interp_f)(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t);
typedef void (*calcrate_f)(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step);
typedef void (*integrate_f)(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index, float step);
typedef void (*calccyclic_f)(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step);
typedef void (*applydynop_f)(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed);
typedef void (*preparesharedmemoryforfixup_f)(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext);
typedef void (*fixupsharedmemory_f)(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext);
typedef int (*leafFirstFixup_f)(ParseTable *tpi, int column, void *structptr, int index, int kind, void *extra);
typedef void (*reapplypreparse_f)(ParseTable *tpi, int column, void *structptr, int index, const char *file, int timestamp, int line);
typedef int (*checksharedmemory_f)(ParseTable *tpi, int column, const void *structptr, int index);
typedef int (*writehtmlfile_f)(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	struct WriteHTMLContext *context);
typedef int (*writexmlfile_f)(ParseTable *tpi, int column, void *structptr, int index, int level, struct FileWrapper *out, uint32_t flags);
typedef int (*writejsonfile_f)(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude);
typedef void (*buildcopyplan_f)(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags, uint32_t planFlags,
	uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
typedef void (*newCopyField_f)(ParseTable *tpi, int column, void *dest, const void *src, int index, uint32_t planFlags,
	uint64_t include, uint64_t exclude);
typedef void (*earraycopy_f)(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude);
typedef int (*writehdf_f)(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name);
typedef int (*textdiffwithnull_f)(char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
typedef void (*nooperation_f)(void);
// clang-format on

// One row of g_tokentable (one per type code, in code order).
typedef struct TokenTypeInfo {
	uint32_t type;                  // the row's own code, equal to its index
	uint32_t storage_compatibility; // mask of TokenStorageType classes
	// Keywords by class: direct, fixed array, earray, indirect, indirect
	// fixed array, indirect earray; null where the class has none.
	const char *keywords[6];
	int32_t multivalKind;           // MultiVal kind of the values, 0 none

	interpretfield_f interpretfield; // slot 9
	initstruct_f initstruct;
	destroystruct_f destroystruct;
	preparse_f preparse;
	parse_f parse;
	writetext_f writetext;
	writebin_f writebin;
	readbin_f readbin;
	writehdiff_f writehdiff;
	appendmultival_f appendmultival;
	senddiff_f senddiff;
	recvdiff_f recvdiff;
	bitpack_f bitpack;
	unbitpack_f unbitpack;
	writestring_f writestring;
	readstring_f readstring;
	tomultival_f tomultival;
	frommultival_f frommultival;
	updatecrc_f updatecrc;
	compare_f compare;
	memusage_f memusage;
	calcoffset_f calcoffset;
	copystruct_f copystruct;
	copyfield_f copyfield;
	copyfield2tpis_f copyfield2tpis;
	endianswap_f endianswap;
	interp_f interp;
	calcrate_f calcrate;
	integrate_f integrate;
	calccyclic_f calccyclic;
	applydynop_f applydynop;
	preparesharedmemoryforfixup_f preparesharedmemoryforfixup;
	fixupsharedmemory_f fixupsharedmemory;
	leafFirstFixup_f leafFirstFixup;
	reapplypreparse_f reapplypreparse;
	checksharedmemory_f checksharedmemory;
	writehtmlfile_f writehtmlfile;
	writexmlfile_f writexmlfile;
	writejsonfile_f writejsonfile;
	buildcopyplan_f buildcopyplan;
	newCopyField_f newCopyField;
	earraycopy_f earraycopy;
	writehdf_f writehdf;
	textdiffwithnull_f textdiffwithnull;
	nooperation_f nooperation; // slot 53
} TokenTypeInfo;

extern const TokenTypeInfo g_tokentable[NUM_TOK_TYPE_TOKENS];

// The row of a type word's code; codes of 26 and more use row 0.
#define TYPE_INFO(type) \
	(g_tokentable[TOK_GET_TYPE(type) < NUM_TOK_TYPE_TOKENS ? TOK_GET_TYPE(type) : 0])

// ---- form writers (their modules: textparserjson, textparserxml, textparserhdf)
// writejsonfile routines of the types (slot 47): 1 when they wrote the
// element, 0 when it could not be read.
int u8_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude);
int int16_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude);
// The writehtmlfile slots (textparserhtml).
int int_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	struct WriteHTMLContext *context);
int int64_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	struct WriteHTMLContext *context);
int f32_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	struct WriteHTMLContext *context);
int string_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	struct WriteHTMLContext *context);
int struct_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	struct WriteHTMLContext *context);
int int_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude);
int int64_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude);
int bit_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude);
int f32_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude);
int string_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude);
int reference_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude);
int struct_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude);
int poly_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude);
int multival_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude);
int quatpyr_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude);
int functioncall_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	uint32_t flags, uint64_t include, uint64_t exclude);
// writexmlfile routines: whether they wrote.
int u8_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, struct FileWrapper *out,
	uint32_t flags);
int int16_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, struct FileWrapper *out,
	uint32_t flags);
int int_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, struct FileWrapper *out,
	uint32_t flags);
int int64_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, struct FileWrapper *out,
	uint32_t flags);
int f32_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, struct FileWrapper *out,
	uint32_t flags);
int string_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, struct FileWrapper *out,
	uint32_t flags);
int boolflag_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent,
	struct FileWrapper *out, uint32_t flags);
int reference_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent,
	struct FileWrapper *out, uint32_t flags);
int struct_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, struct FileWrapper *out,
	uint32_t flags);
int bit_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, struct FileWrapper *out,
	uint32_t flags);
int command_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent,
	struct FileWrapper *out, uint32_t flags);
// writehdf routines (name null: the column's own name); 1, except a null
// sub-struct (0).
int u8_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name);
int int16_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name);
int int_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name);
int int64_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name);
int f32_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name);
int string_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name);
int struct_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name);

// ---- routines of the types ---------------------------------------------------
// interpretfield of every type (the rows that share one name the first).
int ignore_interpretfield(ParseTable *tpi, int column, int which);
int u8_interpretfield(ParseTable *tpi, int column, int which);
int string_interpretfield(ParseTable *tpi, int column, int which);
int reference_interpretfield(ParseTable *tpi, int column, int which);
int struct_interpretfield(ParseTable *tpi, int column, int which);
int poly_interpretfield(ParseTable *tpi, int column, int which);
int bit_interpretfield(ParseTable *tpi, int column, int which);
int command_interpretfield(ParseTable *tpi, int column, int which);
// The end row ends the struct: answers 1.
int end_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status);
// Slot 53 of every row.
void token_nooperation(void);
// IGNORE: skips the line (and a brace block below it, see the helpers).
int ignore_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status);
// TIMESTAMP, LINENUM, STASHTABLE: "Found unparsable field %s", then as
// ignore_parse.
int unparsable_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);

// Text, angle, reference and function-call routines
// (textparsercallbacks_string.cpp, textparsercallbacks_ref.cpp).
// QUATPYR and MATPYR: the column's floats (x, y, z, w; the matrix) are
// taken at element 0 of the fixed array.
void quatpyr_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t);
void quatpyr_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float dt);
void quatpyr_integrate(ParseTable *tpi, int column, const void *value, const void *rate, void *result, int index,
	float t);
void quatpyr_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed);

void matpyr_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t);
void matpyr_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float dt);
void matpyr_integrate(ParseTable *tpi, int column, const void *value, const void *rate, void *result, int index,
	float t);
// A MAT MultiVal of twelve floats: the column's own floats (at most twelve,
// param of them), the identity's for the rest. Borrows the column's
// storage (no duplicate) only when it holds twelve floats or more.
int matpyr_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate,
	int dummy);
// Copies at most param floats of a MAT MultiVal into the column; 0 when the
// MultiVal holds no matrix.
int matpyr_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);

// STRING, FILENAME, CURRENTFILE

uint8_t string_initstruct(ParseTable *tpi, int column, void *structptr, int index);
int string_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index);
int string_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);
int filename_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);
int string_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);
void string_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
int string_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line);
int string_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
int filename_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
int string_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out,
	int bDuplicateData, int dummyOnNULL);
int string_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
int string_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude);
// A null text passes; any other must lie in shared memory (fatal otherwise).
int string_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index);
size_t string_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag);
void string_calcoffset(ParseTable *tpi, int column, size_t *size);
void string_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData);
void string_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude);
int string_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report);
void string_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed);
// Makes the destination's text array a copy of the source's: pooled
// pointers shared, EStrings and allocated texts copied where they differ.
void string_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags,
	uint64_t include, uint64_t exclude);
int string_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index,
	const char *path, int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);

// CURRENTFILE: the name of the file being read, unless the load reads the
// field itself (PARSER_PARSECURRENTFILE); its text is skipped otherwise.
void currentfile_preparse(ParseTable *tpi, int column, void *structptr, struct Tokenizer *tok);
void currentfile_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file,
	int timestamp, int line);
int currentfile_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr,
	int index, int *status);

// TIMESTAMP, LINENUM, BOOL, BOOLFLAG
void timestamp_preparse(ParseTable *tpi, int column, void *structptr, struct Tokenizer *tok);
void timestamp_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file,
	int timestamp, int line);
void linenum_preparse(ParseTable *tpi, int column, void *structptr, struct Tokenizer *tok);
void linenum_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file,
	int timestamp, int line);
int bool_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);
int boolflag_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);
int boolflag_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);

// QUATPYR, MATPYR text
int quatpyr_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);
int quatpyr_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);
int matpyr_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);
int matpyr_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);
// Pitch, yaw and roll in turn; within 1% (or equal step counts with a float
// rounding on the column) counts as equal; a missing left struct stands for
// the identity.
int matpyr_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude);

// STRUCT
// The element's address as a pointer MultiVal; the placeholder PTR without
// a struct; a duplicate is refused (development assertion).
int struct_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out,
	int bDuplicateData, int dummyOnNULL);

// REFERENCE
uint8_t reference_initstruct(ParseTable *tpi, int column, void *structptr, int index);
int reference_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index);
// Sets the handle from the next token ("" clears it), then, for NON_NULL_REF
// and NON_NULL_REF__ERROR_ONLY columns, reports a name without a referent
// with up to three suggestions: the read fails (-1) or only reports.
int reference_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);
int reference_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);
void reference_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
int reference_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line);
int reference_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
int reference_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int bDuplicateData,
	int dummyOnNULL);
int reference_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
int reference_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude);
// Appends "!" for an unregistered handle, else the name as "<&...&>"
// (escaped).
void reference_preparesharedmemoryforfixup(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext);
// Reads one entry at *(const char **)fixupContext, sets the handle from the
// name and moves the cursor past it.
void reference_fixupsharedmemory(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext);
// A handle word of 0 or 1 passes; any other must lie in shared memory.
int reference_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index);
void reference_calcoffset(ParseTable *tpi, int column, size_t *size);
void reference_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData);
void reference_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude);
// A reference EArray copied handle by handle (a byte copy would share the
// source's registrations).
void reference_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags,
	uint64_t include, uint64_t exclude);
int reference_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report);
int reference_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index,
	const char *path, int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);

// FUNCTIONCALL
int functioncall_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index);
int functioncall_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr,
	int index, int *status);
int functioncall_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index,
	int showname, int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude,
	ParserColumnFilter filter, void *filterData);
int functioncall_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude);
size_t functioncall_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag);
void functioncall_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData);
void functioncall_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude);
int functioncall_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report);
void functioncall_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void functioncall_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags,
	uint64_t include, uint64_t exclude);

// Checksums, struct differences and copy plans of the leaf types. The
// updatecrc routines feed the running Adler-32 little-endian bytes;
// appendmultival stores the new value in the last operation's Operand;
// buildcopyplan adds the element's bytes (or, for owned texts and reference
// handles, a column entry for the copy routine) to the plan.
void u8_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void int16_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void int_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void timestamp_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void int64_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void bit_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void f32_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void matpyr_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void string_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void reference_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void functioncall_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void u8_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
void int16_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
void int_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
void int64_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
void bit_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
void f32_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
void quatpyr_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
void matpyr_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
void string_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
void reference_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
void u8_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags, uint32_t planFlags,
	uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void int16_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void int_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags, uint32_t planFlags,
	uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void int64_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void f32_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags, uint32_t planFlags,
	uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void bit_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags, uint32_t planFlags,
	uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void string_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void reference_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);

// Numeric types (textparsercallbacks_numeric.cpp). U8 routines serve BOOL
// and BOOLFLAG, INT routines TIMESTAMP and LINENUM where those rows share
// them.
uint8_t u8_initstruct(ParseTable *tpi, int column, void *structptr, int index);
uint8_t int16_initstruct(ParseTable *tpi, int column, void *structptr, int index);
uint8_t int_initstruct(ParseTable *tpi, int column, void *structptr, int index);
uint8_t int64_initstruct(ParseTable *tpi, int column, void *structptr, int index);
uint8_t f32_initstruct(ParseTable *tpi, int column, void *structptr, int index);
uint8_t bit_initstruct(ParseTable *tpi, int column, void *structptr, int index);
int u8_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status);
int int16_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status);
int int_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status);
int int64_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status);
int f32_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status);
int bit_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status);
#define NUMERIC_WRITETEXT_ARGS_ struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname, \
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter, void *filterData
int u8_writetext(NUMERIC_WRITETEXT_ARGS_);
int int16_writetext(NUMERIC_WRITETEXT_ARGS_);
int int_writetext(NUMERIC_WRITETEXT_ARGS_);
int int64_writetext(NUMERIC_WRITETEXT_ARGS_);
int f32_writetext(NUMERIC_WRITETEXT_ARGS_);
int bit_writetext(NUMERIC_WRITETEXT_ARGS_);
#undef NUMERIC_WRITETEXT_ARGS_
#define NUMERIC_HDIFF_ARGS_ char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index, \
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line
void u8_writehdiff(NUMERIC_HDIFF_ARGS_);
void int16_writehdiff(NUMERIC_HDIFF_ARGS_);
void int_writehdiff(NUMERIC_HDIFF_ARGS_);
void int64_writehdiff(NUMERIC_HDIFF_ARGS_);
void f32_writehdiff(NUMERIC_HDIFF_ARGS_);
void bit_writehdiff(NUMERIC_HDIFF_ARGS_);
#undef NUMERIC_HDIFF_ARGS_
#define NUMERIC_WRITESTRING_ARGS_ ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags, \
	uint64_t include, uint64_t exclude, const char *file, int line
int u8_writestring(NUMERIC_WRITESTRING_ARGS_);
int int16_writestring(NUMERIC_WRITESTRING_ARGS_);
int int_writestring(NUMERIC_WRITESTRING_ARGS_);
int int64_writestring(NUMERIC_WRITESTRING_ARGS_);
int f32_writestring(NUMERIC_WRITESTRING_ARGS_);
int bit_writestring(NUMERIC_WRITESTRING_ARGS_);
#undef NUMERIC_WRITESTRING_ARGS_
int u8_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
int int16_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
int int_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
int int64_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
int f32_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
int bit_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
int u8_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate, int dummy);
int int16_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate, int dummy);
int int_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate, int dummy);
int int64_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate, int dummy);
int f32_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate, int dummy);
int bit_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate, int dummy);
int u8_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
int int16_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
int int_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
int int64_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
int f32_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
int bit_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
#define NUMERIC_COMPARE_ARGS_ ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags, \
	uint64_t include, uint64_t exclude
int u8_compare(NUMERIC_COMPARE_ARGS_);
int int16_compare(NUMERIC_COMPARE_ARGS_);
int int_compare(NUMERIC_COMPARE_ARGS_);
int int64_compare(NUMERIC_COMPARE_ARGS_);
int f32_compare(NUMERIC_COMPARE_ARGS_);
int bit_compare(NUMERIC_COMPARE_ARGS_);
#undef NUMERIC_COMPARE_ARGS_
void u8_calcoffset(ParseTable *tpi, int column, size_t *size);
void int16_calcoffset(ParseTable *tpi, int column, size_t *size);
void int_calcoffset(ParseTable *tpi, int column, size_t *size);
void int64_calcoffset(ParseTable *tpi, int column, size_t *size);
void f32_calcoffset(ParseTable *tpi, int column, size_t *size);
void bit_calcoffset(ParseTable *tpi, int column, size_t *size);
#define NUMERIC_COPYFIELD_ARGS_ ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index, \
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude
void u8_copyfield(NUMERIC_COPYFIELD_ARGS_);
void int16_copyfield(NUMERIC_COPYFIELD_ARGS_);
void int_copyfield(NUMERIC_COPYFIELD_ARGS_);
void int64_copyfield(NUMERIC_COPYFIELD_ARGS_);
void f32_copyfield(NUMERIC_COPYFIELD_ARGS_);
void bit_copyfield(NUMERIC_COPYFIELD_ARGS_);
#undef NUMERIC_COPYFIELD_ARGS_
#define NUMERIC_COPY2_ARGS_ ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi, \
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include, \
	uint64_t exclude, char **report
int u8_copyfield2tpis(NUMERIC_COPY2_ARGS_);
int int16_copyfield2tpis(NUMERIC_COPY2_ARGS_);
int int_copyfield2tpis(NUMERIC_COPY2_ARGS_);
int int64_copyfield2tpis(NUMERIC_COPY2_ARGS_);
int f32_copyfield2tpis(NUMERIC_COPY2_ARGS_);
int bit_copyfield2tpis(NUMERIC_COPY2_ARGS_);
#undef NUMERIC_COPY2_ARGS_
void int16_endianswap(ParseTable *tpi, int column, void *structptr, int index);
void int_endianswap(ParseTable *tpi, int column, void *structptr, int index);
void int64_endianswap(ParseTable *tpi, int column, void *structptr, int index);
void f32_endianswap(ParseTable *tpi, int column, void *structptr, int index);
#define NUMERIC_INTERP_ARGS_ ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t
void u8_interp(NUMERIC_INTERP_ARGS_);
void int16_interp(NUMERIC_INTERP_ARGS_);
void int_interp(NUMERIC_INTERP_ARGS_);
void int64_interp(NUMERIC_INTERP_ARGS_);
void f32_interp(NUMERIC_INTERP_ARGS_);
void u8_calcrate(NUMERIC_INTERP_ARGS_);
void int16_calcrate(NUMERIC_INTERP_ARGS_);
void int_calcrate(NUMERIC_INTERP_ARGS_);
void int64_calcrate(NUMERIC_INTERP_ARGS_);
void f32_calcrate(NUMERIC_INTERP_ARGS_);
void u8_integrate(NUMERIC_INTERP_ARGS_);
void int16_integrate(NUMERIC_INTERP_ARGS_);
void int_integrate(NUMERIC_INTERP_ARGS_);
void int64_integrate(NUMERIC_INTERP_ARGS_);
void f32_integrate(NUMERIC_INTERP_ARGS_);
#undef NUMERIC_INTERP_ARGS_
#define NUMERIC_CYCLIC_ARGS_ ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency, \
	const void *phase, void *result, int index, float time, float step
void u8_calccyclic(NUMERIC_CYCLIC_ARGS_);
void int16_calccyclic(NUMERIC_CYCLIC_ARGS_);
void int_calccyclic(NUMERIC_CYCLIC_ARGS_);
void int64_calccyclic(NUMERIC_CYCLIC_ARGS_);
void f32_calccyclic(NUMERIC_CYCLIC_ARGS_);
#undef NUMERIC_CYCLIC_ARGS_
#define NUMERIC_DYNOP_ARGS_ ParseTable *tpi, int column, void *dest, const void *src, int index, int op, \
	const float *values, int count, uint32_t *seed
void u8_applydynop(NUMERIC_DYNOP_ARGS_);
void int16_applydynop(NUMERIC_DYNOP_ARGS_);
void int_applydynop(NUMERIC_DYNOP_ARGS_);
void int64_applydynop(NUMERIC_DYNOP_ARGS_);
void f32_applydynop(NUMERIC_DYNOP_ARGS_);
#undef NUMERIC_DYNOP_ARGS_
#define NUMERIC_NULLDIFF_ARGS_ char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path, \
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line
int u8_textdiffwithnull(NUMERIC_NULLDIFF_ARGS_);
int int16_textdiffwithnull(NUMERIC_NULLDIFF_ARGS_);
int int_textdiffwithnull(NUMERIC_NULLDIFF_ARGS_);
int int64_textdiffwithnull(NUMERIC_NULLDIFF_ARGS_);
int f32_textdiffwithnull(NUMERIC_NULLDIFF_ARGS_);
int bit_textdiffwithnull(NUMERIC_NULLDIFF_ARGS_);
#undef NUMERIC_NULLDIFF_ARGS_
void int_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude);
void int64_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude);
void f32_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude);

// MULTIVAL: every slot of the row (textparsercallbacks_multival.cpp).
// (textparsercallbacks_multival.cpp).
uint8_t multival_initstruct(ParseTable *tpi, int column, void *structptr, int index);
int multival_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index);
void multival_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData);
void multival_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude);
int multival_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report);
void multival_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void multival_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude);
size_t multival_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag);
void multival_calcoffset(ParseTable *tpi, int column, size_t *size);
void multival_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
int multival_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude);
int multival_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line);
int multival_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
void multival_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
int multival_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index,
	const char *path, int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
int multival_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int multival_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
void multival_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
int multival_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate,
	int dummy);
int multival_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in);
void multival_endianswap(ParseTable *tpi, int column, void *structptr, int index);
int multival_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);
int multival_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);

// Network differences of the types (slots 19 and 20): defined with the
// struct send and receive (net/structNet.cpp), which owns the wire forms.
#define NET_SENDDIFF_ARGS_ struct Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct, \
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter
#define NET_RECVDIFF_ARGS_ struct Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags
int u8_senddiff(NET_SENDDIFF_ARGS_);
int int16_senddiff(NET_SENDDIFF_ARGS_);
int int_senddiff(NET_SENDDIFF_ARGS_);
int int64_senddiff(NET_SENDDIFF_ARGS_);
int f32_senddiff(NET_SENDDIFF_ARGS_);
int matpyr_senddiff(NET_SENDDIFF_ARGS_);
int string_senddiff(NET_SENDDIFF_ARGS_);
int reference_senddiff(NET_SENDDIFF_ARGS_);
int functioncall_senddiff(NET_SENDDIFF_ARGS_);
int struct_senddiff(NET_SENDDIFF_ARGS_);
int poly_senddiff(NET_SENDDIFF_ARGS_);
int bit_senddiff(NET_SENDDIFF_ARGS_);
int multival_senddiff(NET_SENDDIFF_ARGS_);
int u8_recvdiff(NET_RECVDIFF_ARGS_);
int int16_recvdiff(NET_RECVDIFF_ARGS_);
int int_recvdiff(NET_RECVDIFF_ARGS_);
int int64_recvdiff(NET_RECVDIFF_ARGS_);
int f32_recvdiff(NET_RECVDIFF_ARGS_);
int matpyr_recvdiff(NET_RECVDIFF_ARGS_);
int string_recvdiff(NET_RECVDIFF_ARGS_);
int currentfile_recvdiff(NET_RECVDIFF_ARGS_);
int reference_recvdiff(NET_RECVDIFF_ARGS_);
int functioncall_recvdiff(NET_RECVDIFF_ARGS_);
int struct_recvdiff(NET_RECVDIFF_ARGS_);
int poly_recvdiff(NET_RECVDIFF_ARGS_);
int bit_recvdiff(NET_RECVDIFF_ARGS_);
int multival_recvdiff(NET_RECVDIFF_ARGS_);
#undef NET_SENDDIFF_ARGS_
#undef NET_RECVDIFF_ARGS_

// Packed struct streams (slots 21 and 22; textparsercallbacks_pack.cpp,
// the polymorph pair with the other polymorph routines).
#define BITPACK_ARGS_ ParseTable *tpi, int column, const void *structptr, int index, struct BitStream *bs
#define UNBITPACK_ARGS_ ParseTable *tpi, int column, void *structptr, int index, struct BitStream *bs
int int_bitpack(BITPACK_ARGS_);
int timestamp_bitpack(BITPACK_ARGS_);
int int64_bitpack(BITPACK_ARGS_);
int bit_bitpack(BITPACK_ARGS_);
int bool_bitpack(BITPACK_ARGS_);
int f32_bitpack(BITPACK_ARGS_);
int matpyr_bitpack(BITPACK_ARGS_);
int string_bitpack(BITPACK_ARGS_);
int struct_bitpack(BITPACK_ARGS_);
int poly_bitpack(BITPACK_ARGS_);
int reference_bitpack(BITPACK_ARGS_);
int functioncall_bitpack(BITPACK_ARGS_);
int multival_bitpack(BITPACK_ARGS_);
void int_unbitpack(UNBITPACK_ARGS_);
void timestamp_unbitpack(UNBITPACK_ARGS_);
void int64_unbitpack(UNBITPACK_ARGS_);
void bit_unbitpack(UNBITPACK_ARGS_);
void bool_unbitpack(UNBITPACK_ARGS_);
void f32_unbitpack(UNBITPACK_ARGS_);
void matpyr_unbitpack(UNBITPACK_ARGS_);
void string_unbitpack(UNBITPACK_ARGS_);
void struct_unbitpack(UNBITPACK_ARGS_);
void poly_unbitpack(UNBITPACK_ARGS_);
void reference_unbitpack(UNBITPACK_ARGS_);
void functioncall_unbitpack(UNBITPACK_ARGS_);
void multival_unbitpack(UNBITPACK_ARGS_);
#undef BITPACK_ARGS_
#undef UNBITPACK_ARGS_

// ---- dispatch of one element ---------------------------------------------------
// What the column's param (which 0) or subtable (which 1) holds; 0 for a
// type without interpretfield.
static inline int TokenInterpretField(ParseTable *tpi, int column, int which)
{
	interpretfield_f fn = TYPE_INFO(tpi[column].type).interpretfield;
	return fn ? fn(tpi, column, which) : 0;
}

// clang-format off
// The slot of the column's type, called with the slot's arguments; an empty
// slot gives the operation's default and calls nothing.
#define TOKEN_SLOT_(tpi, column, slot) (TYPE_INFO((tpi)[column].type).slot)

// Common types whose routine the dispatcher calls directly, without the
// table: X(code, routine) per type; each routine is the one the type's row
// holds (a test checks it), so the result is the same.
int struct_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index);
void struct_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude);
void struct_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData);
// The sub-struct's diff under the element's path: create/destroy lines for an
// indirect column (off under diff flag 1 when the column lacks a mask bit;
// diff flag 2 adds TOK_KEY to the include mask of a TOK_UNOWNED column).
void struct_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
// The sub-struct's null diff; an embedded one writes no "create" line.
int struct_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index,
	const char *path, int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
// Replaces the last operation by the sub-struct's own operations.
void struct_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
#define TOKEN_DIRECT_destroystruct(X) X(TOK_STRING_X, string_destroystruct) X(TOK_CURRENTFILE_X, string_destroystruct) \
	X(TOK_FILENAME_X, string_destroystruct) X(TOK_REFERENCE_X, reference_destroystruct) X(TOK_STRUCT_X, struct_destroystruct)
#define TOKEN_DIRECT_parse(X) X(TOK_IGNORE, ignore_parse) X(TOK_END, end_parse) X(TOK_U8_X, u8_parse) \
	X(TOK_INT16_X, int16_parse) X(TOK_INT_X, int_parse) X(TOK_INT64_X, int64_parse) X(TOK_F32_X, f32_parse) \
	X(TOK_STRING_X, string_parse) X(TOK_REFERENCE_X, reference_parse)
#define TOKEN_DIRECT_writehdiff(X) X(TOK_INT_X, int_writehdiff) X(TOK_F32_X, f32_writehdiff) X(TOK_STRING_X, string_writehdiff) \
	X(TOK_STRUCT_X, struct_writehdiff)
#define TOKEN_DIRECT_copystruct(X) X(TOK_STRING_X, string_copystruct) X(TOK_CURRENTFILE_X, string_copystruct) \
	X(TOK_FILENAME_X, string_copystruct) X(TOK_REFERENCE_X, reference_copystruct) X(TOK_STRUCT_X, struct_copystruct)
#define TOKEN_DIRECT_copyfield(X) X(TOK_U8_X, u8_copyfield) X(TOK_INT16_X, int16_copyfield) X(TOK_INT_X, int_copyfield) \
	X(TOK_INT64_X, int64_copyfield) X(TOK_F32_X, f32_copyfield) X(TOK_STRING_X, string_copyfield) \
	X(TOK_REFERENCE_X, reference_copyfield) X(TOK_STRUCT_X, struct_copyfield)
#define TOKEN_DIRECT_textdiffwithnull(X) X(TOK_INT_X, int_textdiffwithnull) X(TOK_F32_X, f32_textdiffwithnull) \
	X(TOK_STRING_X, string_textdiffwithnull) X(TOK_STRUCT_X, struct_textdiffwithnull)
// A switch over a direct list: case code: the call (a statement using fn).
#define TOKEN_DIRECT_SWITCH_(tpi, column, list, CALL) \
	switch (TOK_GET_TYPE((tpi)[column].type)) { list(CALL) default: break; }
static inline uint8_t nonarray_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{ initstruct_f f = TOKEN_SLOT_(tpi, column, initstruct); return f ? f(tpi, column, structptr, index) : 0; }
static inline int nonarray_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
#define C_(code, fn) case code: return fn(tpi, ptcc, column, structptr, index);
  TOKEN_DIRECT_SWITCH_(tpi, column, TOKEN_DIRECT_destroystruct, C_)
#undef C_
  destroystruct_f f = TOKEN_SLOT_(tpi, column, destroystruct); return f ? f(tpi, ptcc, column, structptr, index) : 0; }
static inline void nonarray_preparse(ParseTable *tpi, int column, void *structptr, struct Tokenizer *tok)
{ preparse_f f = TOKEN_SLOT_(tpi, column, preparse); if (f) f(tpi, column, structptr, tok); }
static inline int nonarray_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index, int *status)
{
#define C_(code, fn) case code: return fn(tok, tpi, ptcc, column, structptr, index, status);
  TOKEN_DIRECT_SWITCH_(tpi, column, TOKEN_DIRECT_parse, C_)
#undef C_
  parse_f f = TOKEN_SLOT_(tpi, column, parse); return f ? f(tok, tpi, ptcc, column, structptr, index, status) : 0; }
static inline int nonarray_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter, void *filterData)
{ writetext_f f = TOKEN_SLOT_(tpi, column, writetext);
  return f ? f(out, tpi, column, structptr, index, showname, inheritance, level, flags, include, exclude, filter, filterData) : 0; }
static inline int nonarray_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude)
{ writebin_f f = TOKEN_SLOT_(tpi, column, writebin);
  return f ? f(file, layout, passThrough, tpi, column, structptr, index, bytes, include, exclude) : 1; }
static inline int nonarray_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude)
{ readbin_f f = TOKEN_SLOT_(tpi, column, readbin);
  return f ? f(file, passThrough, tpi, column, structptr, index, bytes, include, exclude) : 1; }
static inline void nonarray_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
#define C_(code, fn) case code: fn(out, tpi, column, oldstruct, newstruct, index, path, include, exclude, flags, file, line); return;
  TOKEN_DIRECT_SWITCH_(tpi, column, TOKEN_DIRECT_writehdiff, C_)
#undef C_
  writehdiff_f f = TOKEN_SLOT_(tpi, column, writehdiff);
  if (f) f(out, tpi, column, oldstruct, newstruct, index, path, include, exclude, flags, file, line); }
static inline void nonarray_appendmultival(struct StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{ appendmultival_f f = TOKEN_SLOT_(tpi, column, appendmultival);
  if (f) f(ops, tpi, column, oldstruct, newstruct, index, path, include, exclude, flags, file, line); }
static inline int nonarray_senddiff(struct Packet *pak, ParseTable *tpi, int column, const void *oldstruct, const void *newstruct,
	int index, uint32_t flags, uint64_t include, uint64_t exclude, ParserSendFilter filter)
{ senddiff_f f = TOKEN_SLOT_(tpi, column, senddiff);
  return f ? f(pak, tpi, column, oldstruct, newstruct, index, flags, include, exclude, filter) : 0; }
static inline int nonarray_recvdiff(struct Packet *pak, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{ recvdiff_f f = TOKEN_SLOT_(tpi, column, recvdiff); return f ? f(pak, tpi, column, structptr, index, flags) : 1; }
static inline int nonarray_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{ writestring_f f = TOKEN_SLOT_(tpi, column, writestring);
  return f ? f(tpi, column, structptr, index, out, flags, include, exclude, file, line) : 0; }
static inline int nonarray_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{ readstring_f f = TOKEN_SLOT_(tpi, column, readstring); return f ? f(tpi, column, structptr, index, text, flags) : 0; }
static inline int nonarray_tomultival(ParseTable *tpi, int column, void *structptr, int index, struct MultiVal *out, int duplicate, int dummy)
{ tomultival_f f = TOKEN_SLOT_(tpi, column, tomultival); return f ? f(tpi, column, structptr, index, out, duplicate, dummy) : 0; }
static inline int nonarray_frommultival(ParseTable *tpi, int column, void *structptr, int index, const struct MultiVal *in)
{ frommultival_f f = TOKEN_SLOT_(tpi, column, frommultival); return f ? f(tpi, column, structptr, index, in) : 0; }
static inline void nonarray_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{ updatecrc_f f = TOKEN_SLOT_(tpi, column, updatecrc); if (f) f(tpi, column, structptr, index); }
static inline int nonarray_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{ compare_f f = TOKEN_SLOT_(tpi, column, compare); return f ? f(tpi, column, lhs, rhs, index, flags, include, exclude) : 0; }
static inline size_t nonarray_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{ memusage_f f = TOKEN_SLOT_(tpi, column, memusage);
  return (f && !(tpi[column].type & TOK_UNOWNED)) ? f(tpi, column, structptr, index, flag) : 0; }
static inline void nonarray_calcoffset(ParseTable *tpi, int column, size_t *size)
{ calcoffset_f f = TOKEN_SLOT_(tpi, column, calcoffset); if (f) f(tpi, column, size); }
static inline void nonarray_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
#define C_(code, fn) case code: fn(tpi, ptcc, column, dest, src, index, alloc, allocData); return;
  TOKEN_DIRECT_SWITCH_(tpi, column, TOKEN_DIRECT_copystruct, C_)
#undef C_
  copystruct_f f = TOKEN_SLOT_(tpi, column, copystruct); if (f) f(tpi, ptcc, column, dest, src, index, alloc, allocData); }
static inline void nonarray_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
#define C_(code, fn) case code: fn(tpi, ptcc, column, dest, src, index, alloc, allocData, include, exclude); return;
  TOKEN_DIRECT_SWITCH_(tpi, column, TOKEN_DIRECT_copyfield, C_)
#undef C_
  copyfield_f f = TOKEN_SLOT_(tpi, column, copyfield);
  if (f) f(tpi, ptcc, column, dest, src, index, alloc, allocData, include, exclude); }
static inline int nonarray_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{ copyfield2tpis_f f = TOKEN_SLOT_(srcTpi, srcColumn, copyfield2tpis);
  return f ? f(srcTpi, srcColumn, srcIndex, src, destTpi, destColumn, destIndex, dest, alloc, allocData, include, exclude, report) : 0; }
static inline void nonarray_endianswap(ParseTable *tpi, int column, void *structptr, int index)
{ endianswap_f f = TOKEN_SLOT_(tpi, column, endianswap); if (f) f(tpi, column, structptr, index); }
static inline void nonarray_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t)
{ interp_f f = TOKEN_SLOT_(tpi, column, interp); if (f) f(tpi, column, a, b, result, index, t); }
static inline void nonarray_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step)
{ calcrate_f f = TOKEN_SLOT_(tpi, column, calcrate); if (f) f(tpi, column, a, b, result, index, step); }
static inline void nonarray_integrate(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index, float step)
{ integrate_f f = TOKEN_SLOT_(tpi, column, integrate); if (f) f(tpi, column, a, rate, result, index, step); }
static inline void nonarray_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step)
{ calccyclic_f f = TOKEN_SLOT_(tpi, column, calccyclic);
  if (f) f(tpi, column, base, amplitude, frequency, phase, result, index, time, step); }
static inline void nonarray_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed)
{ applydynop_f f = TOKEN_SLOT_(tpi, column, applydynop); if (f) f(tpi, column, dest, src, index, op, values, count, seed); }
static inline void nonarray_preparesharedmemoryforfixup(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext)
{ preparesharedmemoryforfixup_f f = TOKEN_SLOT_(tpi, column, preparesharedmemoryforfixup);
  if (f) f(tpi, column, structptr, index, fixupContext); }
static inline void nonarray_fixupsharedmemory(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext)
{ fixupsharedmemory_f f = TOKEN_SLOT_(tpi, column, fixupsharedmemory); if (f) f(tpi, column, structptr, index, fixupContext); }
static inline int nonarray_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int index, int kind, void *extra)
{ leafFirstFixup_f f = TOKEN_SLOT_(tpi, column, leafFirstFixup); return f ? f(tpi, column, structptr, index, kind, extra) : 1; }
static inline void nonarray_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file, int timestamp, int line)
{ reapplypreparse_f f = TOKEN_SLOT_(tpi, column, reapplypreparse); if (f) f(tpi, column, structptr, index, file, timestamp, line); }
static inline int nonarray_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index)
{ checksharedmemory_f f = TOKEN_SLOT_(tpi, column, checksharedmemory); return f ? f(tpi, column, structptr, index) : 1; }
static inline int nonarray_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out,
	struct WriteHTMLContext *context)
{ writehtmlfile_f f = TOKEN_SLOT_(tpi, column, writehtmlfile); return f ? f(tpi, column, structptr, index, out, context) : 0; }
static inline int nonarray_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int level, struct FileWrapper *out, uint32_t flags)
{ writexmlfile_f f = TOKEN_SLOT_(tpi, column, writexmlfile); return f ? f(tpi, column, structptr, index, level, out, flags) : 0; }
static inline int nonarray_writejsonfile(ParseTable *tpi, int column, void *structptr, int index, struct FileWrapper *out, uint32_t flags,
	uint64_t include, uint64_t exclude)
{ writejsonfile_f f = TOKEN_SLOT_(tpi, column, writejsonfile);
  return f ? f(tpi, column, structptr, index, out, flags, include, exclude) : 0; }
static inline void nonarray_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan)
{ buildcopyplan_f f = TOKEN_SLOT_(tpi, column, buildcopyplan);
  if (f) f(tpi, column, index, offset, queryFlags, planFlags, include, exclude, plan); }
static inline int nonarray_writehdf(ParseTable *tpi, int column, void *structptr, int index, struct _hdf *node, const char *name)
{ writehdf_f f = TOKEN_SLOT_(tpi, column, writehdf); return f ? f(tpi, column, structptr, index, node, name) : 0; }
static inline int nonarray_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index,
	const char *path, int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
#define C_(code, fn) case code: return fn(out, tpi, column, structptr, index, path, pathLength, include, exclude, flags, file, line);
  TOKEN_DIRECT_SWITCH_(tpi, column, TOKEN_DIRECT_textdiffwithnull, C_)
#undef C_
  textdiffwithnull_f f = TOKEN_SLOT_(tpi, column, textdiffwithnull);
  return f ? f(out, tpi, column, structptr, index, path, pathLength, include, exclude, flags, file, line) : 0; }
// clang-format on

// ---- type keywords -------------------------------------------------------------
// The keyword of the column's type for its storage class. When the class has
// a keyword, *typeOut (may be null) is the type word without the three
// storage bits (the keyword implies them); when it has none, the keyword of
// the direct class is returned and *typeOut keeps every bit. Null for a type
// without keywords (code 13).
const char *ParseTableGetColumnTypeName(ParseTable *tpi, int column, uint64_t *typeOut);

// Reads a type keyword back: compares it without case with the keywords of
// rows 0 to 25 in row order and, within a row, in class order; the first
// match gives *typeOut = the code plus the storage bits of its class.
// False (and *typeOut left alone) when none matches or keyword is null.
bool ParseTableTypeFromKeyword(const char *keyword, uint64_t *typeOut);

// The storage bits of a keyword column (class order): nothing, FIXED_ARRAY,
// EARRAY, INDIRECT, INDIRECT+FIXED_ARRAY, INDIRECT+EARRAY.
extern const uint64_t g_TokenClassStorageBits[6];

// ---- binary files ------------------------------------------------------------------
// writebin and readbin of the types (textparsercallbacks_bin.cpp; the byte
// forms are listed there). The pass-through word is the bin's main file list
// (FileList *) for CURRENTFILE columns; FUNCTIONCALL handles the column's
// whole array.
int u8_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int u8_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int int16_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int int16_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int int_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int int_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int int64_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int int64_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int f32_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int f32_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int bit_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int bit_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int matpyr_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int matpyr_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int string_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int string_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int currentfile_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int currentfile_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int reference_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int reference_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int functioncall_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int functioncall_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int struct_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int struct_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);
int poly_writebin(struct SimpleBuf *file, struct FileWrapper *layout, void *passThrough, ParseTable *tpi, int column,
	void *structptr, int index, int *bytes, uint64_t include, uint64_t exclude);
int poly_readbin(struct SimpleBuf *file, void *passThrough, ParseTable *tpi, int column, void *structptr, int index,
	int *bytes, uint64_t include, uint64_t exclude);

// ---- development row check -------------------------------------------------------
// Checks every row against g_tokentable (development assertions): the row
// of the code must carry that code, the storage class must be one the type
// allows (types of mask 0 accept any storage bits), and no column may be a
// fixed array and an earray at once. The header row is not checked for
// storage (its bits 8-25 are not flags).
void TestParseTable(ParseTable *pti);

// ---- sub-struct and stash-table routines ------------------------------------------
// Sub-struct (STRUCT) and stash-table (STASHTABLE) routines
// (textparsercallbacks_struct.cpp). Sub-struct classes: embedded, block
// array of param-byte structs, optional (owned pointer), EArray of owned
// pointers (nulls allowed); a stash-table column is an owned StashTable.
uint8_t struct_initstruct(ParseTable *tpi, int column, void *structptr, int index);
int struct_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index);
// Reads the next element's text (an earray appends one); an element whose
// read answers -1 is removed again and the status becomes 0. Sub-structs
// nest at most 256 deep.
int struct_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);
// The element reset and read from text; empty text leaves an absent element
// absent (a present one at its initial values); a failed read leaves no new
// element behind and answers 0.
int struct_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
size_t struct_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag);
void struct_calcoffset(ParseTable *tpi, int column, size_t *size);
void struct_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude);
int struct_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int index, int kind, void *extra);
void struct_preparesharedmemoryforfixup(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext);
void struct_fixupsharedmemory(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext);
void struct_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file, int timestamp,
	int line);
// The element must lie in shared memory unless the parent embeds it; then
// the element's own check.
int struct_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index);
// The table, its pointer keys and its pointer values must lie in shared
// memory (each failure fatal); 1.
int stashtable_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index);
void struct_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void struct_newCopyField(ParseTable *tpi, int column, void *dest, const void *src, int index, uint32_t planFlags,
	uint64_t include, uint64_t exclude);
// Block arrays and plain (not indexed) pointer arrays.
void struct_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude);
// Pointer arrays where either side is indexed (false otherwise): rebuilt when
// the two index tables differ, else merged in key order reusing every
// destination element whose key survives.
bool struct_earraycopy_indexed(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags,
	uint64_t include, uint64_t exclude);
// StructCompare of the sub-table over the two elements (absent ones sort
// first), inside a zone named after the sub-table while the profiler runs.
int struct_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude);
// StructUpdateCRC of the sub-table over a present element.
void struct_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
void struct_endianswap(ParseTable *tpi, int column, void *structptr, int index);
// Deep copy after the parent's byte copy: a pointer column first drops the
// source's pointer; a present source element gets a destination element
// from the allocator, filled by StructCompress.
void struct_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData);
// Writes the present elements as sub-structs one level down (absent ones
// skipped; none: "REQUIRED struct field is NULL" for a REQUIRED column);
// an embedded struct that writes nothing leaves nothing, its name included.
int struct_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);
// Appends the element as struct text at level 0 (pretty-printing is
// refused); an absent element writes nothing and gives 1.
int struct_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line);
int stashtable_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index);
size_t stashtable_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag);
void stashtable_calcoffset(ParseTable *tpi, int column, size_t *size);
void stashtable_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData);
void stashtable_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude);
void stashtable_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
// STRUCT arithmetic: nothing when an input element is absent; a missing
// result element is allocated and initialised; then the struct-wide form
// of textparserfield.h over the sub-table.
void struct_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t);
void struct_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step);
void struct_integrate(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index,
	float step);
void struct_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step);
// The dynamic operation on the destination's element (none: nothing).
void struct_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed);
// Between two tables: STRUCT converts the element (StructConvertInternal,
// created and initialised when missing; an absent source empties a
// non-embedded destination) and answers the conversion's result;
// STASHTABLE replaces the destination's table by a clone of the source's.
int struct_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report);
int stashtable_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report);

// ---- polymorph routines -------------------------------------------------------------
// POLYMORPH routines (textparsercallbacks_poly.cpp): each finds the element's
// concrete table (the polymorph table's row whose object-type default the
// element holds) and does what the STRUCT routine does with it.
// A present element of a known type is initialised with its table (1); an
// absent one, or one of no type, is left alone (0).
uint8_t poly_initstruct(ParseTable *tpi, int column, void *structptr, int index);
// De-initialises and frees the element with its own table; one of no type is
// reported and left alone. Answers 2 (1 for an embedded column asked without
// a struct: it is always released).
int poly_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index);
// The element's usage with its table, plus its row's size when owned by pointer.
size_t poly_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag);
void poly_calcoffset(ParseTable *tpi, int column, size_t *size);
// Refused: a fatal assertion.
void poly_endianswap(ParseTable *tpi, int column, void *structptr, int index);
// Reads "<type name> <body>": the named type (case ignored) at the next
// element (an optional one of another type replaced, one of the same type
// read into); a name no row has is "Invalid poly type %s" and its line and
// brace block are skipped; an element whose read answers -1 is removed again.
int poly_parse(struct Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status);
// Each present element as "<name> <type name>" and the sub-struct one level
// down; "REQUIRED poly field is NULL" for a REQUIRED column with none.
int poly_writetext(struct FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData);
// One element as "<type name> <struct text>", and back: an element of the
// named type made (or reset) at index; 0 without a blank, for an unknown
// name or a failed read (a new element is taken out again).
int poly_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line);
int poly_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags);
// Absent left first; different types by their rows' order; the same type
// as StructCompare of its table.
// Text diffs of the element with its concrete table; a type change writes the
// new element whole. Without an old struct (a diff from nothing) the keyed
// report "TRYING_TO_TEXT_DIFF_POLY" and nothing written; the null diff
// always refuses.
void poly_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
int poly_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index,
	const char *path, int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line);
int poly_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude);
void poly_updatecrc(ParseTable *tpi, int column, const void *structptr, int index);
int poly_leafFirstFixup(ParseTable *tpi, int column, void *structptr, int index, int kind, void *extra);
void poly_preparesharedmemoryforfixup(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext);
void poly_fixupsharedmemory(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext);
void poly_reapplypreparse(ParseTable *tpi, int column, void *structptr, int index, const char *file, int timestamp,
	int line);
// A held element must lie in shared memory (an embedded one lies in its
// parent); then its concrete table's check.
int poly_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index);
// Copies: each element with its own type's table; a destination element of
// another type is replaced (an embedded one re-initialised in place).
void poly_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData);
void poly_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude);
// Between two tables: the destination's type is the row of the source type's
// name (case kept); none: the "Couldn't find matching poly type ..." line is
// appended to report and the answer is 2.
int poly_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report);
// Optional and embedded elements go to poly_newCopyField; arrays to poly_earraycopy.
void poly_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, struct StructCopyPlanBuilder *plan);
void poly_newCopyField(ParseTable *tpi, int column, void *dest, const void *src, int index, uint32_t planFlags,
	uint64_t include, uint64_t exclude);
void poly_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags, uint64_t include,
	uint64_t exclude);
// Appends to dest's array a copy of src's element at index, made with the
// element's own table and size (StructCompress with compress); an element
// of no type is a development assertion and left out.
void PolyAppendElementCopy(ParseTable *tpi, int column, void *dest, const void *src, int index, int compress);
// Arithmetic: inputs of one type (a mix is reported through Errorf), the
// result element made of that type when missing or of another.
void poly_interp(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float t);
void poly_calcrate(ParseTable *tpi, int column, const void *a, const void *b, void *result, int index, float step);
void poly_integrate(ParseTable *tpi, int column, const void *a, const void *rate, void *result, int index, float step);
void poly_calccyclic(ParseTable *tpi, int column, const void *base, const void *amplitude, const void *frequency,
	const void *phase, void *result, int index, float time, float step);
void poly_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op,
	const float *values, int count, uint32_t *seed);
