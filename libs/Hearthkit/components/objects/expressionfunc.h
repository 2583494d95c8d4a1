// The expression language's function registry: function descriptions, the
// 57 fixed tags, function tables (named sets of tags), the lookups the
// evaluator makes, and the call of a function by its calling signature.
//
// A function is callable through a table when the function's tags and the
// table's tags share one. Names match without regard to case; there is one
// description per name.
//
// The code generator writes the descriptors of the functions marked with
// AUTO_EXPR_FUNC into the unit's array, registered at start-up step 2.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "latelink.h"
#include "expressionlocation.h" // ExprStaticCheckCategory

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Entity Entity;

typedef struct ExprContext ExprContext;
typedef struct MultiVal MultiVal;
typedef struct ParseTable ParseTable;

// Settings: ConsolePrint prints when not 0; DeclareType checks its
// declarations at run time when set.
extern int enableExprConsolePrint;
extern uint8_t ExprDeclareTypeDebug;

#define EXPR_MAX_ARGS 12
#define EXPR_MAX_TAGS 12
#define EXPR_NUM_TAGS 57

// Argument kinds beyond the MultiVal kinds.
#define EXPR_ARG_ANY 130
#define EXPR_ARG_LOCATION 10249


// Row names are pooled without regard to case and the first spelling
// registered wins for every table: the rows named here take the spelling
// the other tables use.
typedef struct ExprFuncArg {
	uint32_t type; AST(NAME(Type)) // 2 int, 4 float, 11 string, 128 entities, 129 pointer, 130 any, 10249 location; 0 ends
	const char *name; AST(NAME(Name))
	const char *staticCheckType;
	ParseTable *ptrTable; AST(NO_AST) // kind 129: the struct type
	int allowNULLPtr;
	ExprStaticCheckCategory scTypeCategory; AST(INT)
	const char *ptrTypeName;
} ExprFuncArg;
AUTO_STRUCT;

// One tag, as the field tables show a descriptor's tags (a tag slot read as
// a struct of one text).
typedef struct ExprFuncDescString {
	const char *str; AST(NAME(Str))
} ExprFuncDescString;
AUTO_STRUCT;

typedef enum ExprFuncFlags {
	EXPRFUNC_SELFPTR = 1,
	EXPRFUNC_PARTITION = 2,
} ExprFuncFlags;
AUTO_ENUM AEN_PREFIX(EXPRFUNC_);

typedef struct ExprFuncDesc {
	int argc;         // computed at registration
	int ExprCodeEnum; // the signature number; -1 when unresolved
	void *function; AST(NO_AST)
	uint32_t profHandle; AST(NO_AST)
	const char *funcName; AST(NAME(FuncName))
	const char *comment; AST(NAME(Comment))
	const char *SourceFile;
	int LineNum;
	ExprFuncArg args[EXPR_MAX_ARGS]; AST(EMBED_EACH(ExprFuncArg, 12))
	ExprFuncArg returnType; AST(NAME(ReturnType))
	const char *tags[EXPR_MAX_TAGS]; AST(EMBED_EACH(ExprFuncDescString, 12)) // the first null ends
	float cost; AST(NAME(Cost))
	const char *ExprCodeName;
	void *staticCheckFunction; AST(NO_AST)
	uint32_t funcFlags; AST(STATICDEFINELIST(ExprFuncFlagsEnum) FLAGS)
	uint64_t *parsedTags; AST(NO_AST) // bit i: tag number i
} ExprFuncDesc;
AUTO_STRUCT;

// A list of descriptors, as a struct.
typedef struct ExprFuncDescContainer {
	ExprFuncDesc **funcs; AST(NAME(Funcs))
} ExprFuncDescContainer;
AUTO_STRUCT;

// Status of FRETV functions.
typedef enum ExprFuncReturnVal {
	ExprFuncReturnFinished = 0,
	ExprFuncReturnError = 1,
	ExprFuncReturnContinuation = 2,
} ExprFuncReturnVal;

// ---- Markers ---------------------------------------------------------------------------
// AUTO_EXPR_FUNC(tag, ...) [ACMD_NAME(name)] [ACMD_EXPR_FUNC_COST(cost)]
// [ACMD_EXPR_STATIC_CHECK(function)] [ACMD_EXPR_SELF_PTR] [ACMD_EXPR_PARTITION_FUNC];
// before a function definition makes it an expression function: the code
// generator writes its descriptor, its calling signature read from the
// parameter types. Parameters the types do not describe carry a word: the
// outputs ACMD_EXPR_INT_OUT, _FLOAT_OUT, _STRING_OUT, _LOC_MAT4_OUT,
// _ENTARRAY_OUT; ACMD_EXPR_LOC_MAT4_IN, _ENTARRAY_IN, _ENTARRAY_IN_OUT;
// ACMD_EXPR_ERRSTRING (char **, an EString) and _ERRSTRING_STATIC (const
// char **); ACMD_EXPR_PARTITION (the partition); ACMD_EXPR_POINTER_TYPE(S)
// (a struct S); and the static-check types ACMD_EXPR_RES_DICT(name),
// ACMD_EXPR_DICT(name), ACMD_EXPR_ENUM(name), ACMD_EXPR_SC_TYPE(name), with
// ACMD_EXPR_ALLOW_NULL.
#define AUTO_EXPR_FUNC(...)
#define ACMD_EXPR_FUNC_COST(cost)
#define ACMD_EXPR_STATIC_CHECK(function)
#define ACMD_EXPR_SELF_PTR
#define ACMD_EXPR_PARTITION_FUNC
#define ACMD_EXPR_INT_OUT
#define ACMD_EXPR_FLOAT_OUT
#define ACMD_EXPR_STRING_OUT
#define ACMD_EXPR_LOC_MAT4_OUT
#define ACMD_EXPR_LOC_MAT4_IN
#define ACMD_EXPR_ENTARRAY_IN
#define ACMD_EXPR_ENTARRAY_OUT
#define ACMD_EXPR_ENTARRAY_IN_OUT
#define ACMD_EXPR_ERRSTRING
#define ACMD_EXPR_ERRSTRING_STATIC
#define ACMD_EXPR_PARTITION
#define ACMD_EXPR_POINTER_TYPE(structName)
#define ACMD_EXPR_RES_DICT(name)
#define ACMD_EXPR_DICT(name)
#define ACMD_EXPR_ENUM(name)
#define ACMD_EXPR_SC_TYPE(name)
#define ACMD_EXPR_ALLOW_NULL

// ---- Registration -------------------------------------------------------------------
// Registers count consecutive descriptors with duplicate checking;
// codesAlreadySet: their signature numbers are resolved already.
void exprRegisterFunctionArray(ExprFuncDesc *descs, int count, int codesAlreadySet);
// The array registrations so far, and the descriptors they brought.
int exprFunctionArrayRegistrations(void);
int exprFunctionDescriptorCount(void);
// One descriptor: its tags, argument count and signature number; a second
// descriptor of one name with failOnDuplicate is the fatal assertion
// "Duplicate function entry found for function %s".
void exprRegisterFunction(ExprFuncDesc *desc, int failOnDuplicate, int codesAlreadySet);
// The registered descriptor of the name (any case), or null.
ExprFuncDesc *exprFuncFindByName(const char *name);

// The signature number of a calling-signature name, 0 when unknown.
int exprCodeFromName(const char *name);

// The Adler-32 checksum of the registered function's descriptor; 0 for a
// name no function has.
uint32_t exprFuncGetCRCByName(const char *name);

// The used flags of a tag (functions needing the self pointer or partition
// were registered under it); false for an unregistered tag.
int exprTagUsesSelfPtr(const char *tag);
int exprTagUsesPartition(const char *tag);

// Prints every tag in bit order with its flags and its functions, the last
// registered first (command, access level 9).
void printExprTagStats(void);

// ---- Function tables ------------------------------------------------------------------
// A named set of tags. Beside the shown fields: the tag set and the flags
// the tags brought.
typedef struct ExprFuncTable {
	const char *name; AST(NAME(Name) KEY POOL_STRING)
	char **DesignerNames; // names designers know the table by
	int NumExprFuncs;     // functions counted by the monitor pages
	char *Funcs; AST(ESTRING FORMATSTRING("HTML = 1")) // link to the table's functions
	uint64_t tagSet; AST(NO_AST)
	uint32_t flags; AST(NO_AST)
	const char *selfPtrTag; AST(NO_AST)
	const char *partitionTag; AST(NO_AST)
} ExprFuncTable;
AUTO_STRUCT AST(FORMATSTRING("HTML_DEF_FIELDS_TO_SHOW = \"NumExprFuncs, Funcs, DesignerNames\""));
// The registry of tables, in creation order (an EArray).
ExprFuncTable ***exprFuncTableRegistry(void);
// Every registered descriptor, in registration order (an EArray).
ExprFuncDesc ***exprFuncRegistry(void);
// A new empty table of that name (a second table of one name is the fatal
// assertion "Two Function tables named %s").
ExprFuncTable *exprFuncTableCreate_dbg(const char *name, const char *file, int line);
#define exprFuncTableCreate(name) exprFuncTableCreate_dbg((name), __FILE__, __LINE__)
// A new context (expressioncontext.h) whose table is the process-wide
// table "Empty", which has no functions.
ExprContext *exprContextCreateWithEmptyTable_dbg(uint32_t scratchSize, const char *file, int line);
#define exprContextCreateWithEmptyTable(scratchSize) exprContextCreateWithEmptyTable_dbg((scratchSize), __FILE__, __LINE__)
// Adds the functions of a tag ("util") to the table.
void exprFuncTableAddTag(ExprFuncTable *table, const char *tag);
// The table registered under name, or null.
ExprFuncTable *exprFuncTableGetByName(const char *name);
const char *exprFuncTableGetName(const ExprFuncTable *table);
// Whether the table holds the tag.
int exprFuncTableHasTag(const ExprFuncTable *table, const char *tag);
// The descriptor of the function name when the table is null or shares a
// tag with it; null otherwise.
ExprFuncDesc *exprFuncTableFind(const ExprFuncTable *table, const char *funcName);
// Table flags (EXPRFUNC_SELFPTR, EXPRFUNC_PARTITION) and the tag that
// brought each first.
uint32_t exprFuncTableGetFlags(const ExprFuncTable *table);
const char *exprFuncTableGetSelfPtrTag(const ExprFuncTable *table);
const char *exprFuncTableGetPartitionTag(const ExprFuncTable *table);

// Overridable, for the functions' monitor pages (ExprHttp.h): the location
// (an EString) shown for every function of this server; the default leaves
// it empty.
LATELINK void GetLocationNameForExpressionFuncServerMonitoring(char **location);
// Overridable: asks for the functions of other servers, which arrive
// through exprMonitorReceiveAdditionalFuncs; the default asks nobody.
LATELINK void RequestAdditionalExprFuncs(void);
// Overridable, for programs with entities: whether an entity goes into an
// entity array (entity, partition, flags); the default reports that the
// program must say so and answers 0.
LATELINK int exprFuncHelperShouldIncludeInEntArray(Entity *entity, int partition, int flags);

// ---- Calls ---------------------------------------------------------------------------------
// The location-matrix value (12 floats: three rotation rows, then the
// translation row).
#define EXPR_LOC_MATRIX_TYPE 0x2809u

// Calls function by the descriptor's signature with the argument values
// (addresses, one per consuming parameter) and packs its result into the
// zeroed answer. errorText: the EString ERRSTR functions write. Returns the
// status of FRETV signatures, 0 for the others.
int exprCallFuncByCode(MultiVal **args, MultiVal *answer, ExprContext *context, char **errorText, ExprFuncDesc *desc,
	void *function);

// Calling signatures (numbered from 1).
enum {
	EXPRCODE_BOOL_STR = 1,
	EXPRCODE_S32_STR = 2,
	EXPRCODE_STR_STR = 3,
	EXPRCODE_STR_STR_STR_STR = 7,
	EXPRCODE_S32 = 4,
	EXPRCODE_BOOL = 5,
	EXPRCODE_STR = 6,
	EXPRCODE_S32_S32_S32_S32 = 8,
	EXPRCODE_STR_S32_STR_STR = 9,
	EXPRCODE_FRETV_EXPRCX_INTOUT_STR_ERRSTR = 10,
	EXPRCODE_FRETV_EXPRCX_STR_STR_ERRSTR = 11,
	EXPRCODE_STR_EXPRCX_F32 = 12,
	EXPRCODE_F32_F32 = 13,
	EXPRCODE_F32_F32_F32 = 14,
	EXPRCODE_S32_EXPRCX_S32 = 15,
	EXPRCODE_F32_F32_F32_F32 = 16,
	EXPRCODE_VOID_STR = 17,
	EXPRCODE_S32_ENTAI = 19,
	EXPRCODE_VOID_ENTAIO_ENTAI = 18,
	EXPRCODE_S64_EXPRCX = 20,
	EXPRCODE_FRETV_EXPRCX_EXPRPRT_ENTAO_STR_ERRSST = 21,
	EXPRCODE_F32_EXPRCX_STR = 26,
	EXPRCODE_FRETV_EXPRCX_FLTOUT_STR_STR_ERRSST = 22,
	EXPRCODE_FRETV_EXPRCX_INTOUT_STR_STR_ERRSST = 23,
	EXPRCODE_FRETV_EXPRCX_LMAT4O_STR_STR_ERRSTR = 24,
	EXPRCODE_FRETV_EXPRCX_STROUT_STR_STR_ERRSST = 25,
	EXPRCODE_S32_EXPRCX_STR = 27,
	EXPRCODE_FRETV_EXPRCX_LMAT4O_STR_ERRSST = 28,
	EXPRCODE_STR_EXPRCX_STR = 29,
	EXPRCODE_S32_EXPRCX_CMULTIVAL = 30,
	EXPRCODE_STR_EXPRCX_S64 = 31,
	EXPRCODE_STR_EXPRCX_S64_U32 = 32,
	EXPRCODE_VOID_LMAT4O_F32_F32_F32 = 33,
	EXPRCODE_S64_S32_S32 = 34,
	EXPRCODE_FRETV_EXPRCX_STR_STR_S32 = 35,
	EXPRCODE_VOID_LMAT4O_LMAT4I_F32_F32_F32 = 36,
	EXPRCODE_FRETV_EXPRCX_LMAT4O_STR_ERRSTR = 37,
	EXPRCODE_F32_LMAT4I = 38,
	EXPRCODE_S32_S32_S32 = 39,
	EXPRCODE_VOID_LMAT4O_F32_F32_F32_F32_F32_F32 = 40,
	EXPRCODE_S32_F32_F32_F32 = 41,
	EXPRCODE_VOID_EXPRCX_ENTAI_STR = 42,
	EXPRCODE_VOID_EXPRCX_STR_F32 = 43,
	EXPRCODE_VOID_EXPRCX_STR_S32 = 44,
	EXPRCODE_VOID_EXPRCX_STR_LMAT4I = 45,
	EXPRCODE_VOID_EXPRCX_STR_STR = 46,
	EXPRCODE_S32_STR_STR = 47,
	EXPRCODE_S64_STR_STR = 48,
	EXPRCODE_S64_STR_STR_S64 = 49,
	EXPRCODE_S64_STR = 50,
	EXPRCODE_STR_EXPRCX_STR_S64_S64 = 51,
	EXPRCODE_STR_EXPRCX_STR_S64 = 52,
	EXPRCODE_STR_EXPRCX_STR_STR = 53,
	EXPRCODE_F32_STR = 54,
	EXPRCODE_F32_EXPRCX_S64 = 55,
	EXPRCODE_U32_U32 = 56,
	EXPRCODE_FRETV_EXPRCX_STROUT_U32_STR_STR_ERRSTR = 58,
	EXPRCODE_FRETV_EXPRCX_STROUT_U32_STR_ERRSTR = 57,
	EXPRCODE_F32_F32_F32_F32_F32_F32 = 59,
	EXPRCODE_FRETV_EXPRCX_INTOUT_STR_STR_ERRSTR = 60,
	EXPRCODE_FRETV_EXPRCX_INTOUT_STR_STR_S32_ERRSTR = 61,
	EXPRCODE_FRETV_EXPRCX_STROUT_STR_S32_ERRSTR = 62,
	EXPRCODE_STR_EXPRCX_STR_BOOL = 63,
	EXPRCODE_S64_EXPRCX_STR = 64,
	EXPRCODE_FRETV_EXPRCX_STROUT_STR_ERRSTR = 65,
	EXPRCODE_FRETV_EXPRCX_STROUT_STRUCT_ERRSTR = 67,
	EXPRCODE_FRETV_EXPRCX_STROUT_STR_STR_ERRSTR = 66,
	EXPRCODE_COUNT = 67,
};

#ifdef __cplusplus
}
#endif
