// MultiVal: the variant value of command arguments, expression operands and
// MULTIVAL struct fields. A 16-byte record (8-byte payload, 32-bit type word)
// handed out by the "MultiVal" pool.
//
// Type word: bits 0-7 the kind, bits 8-15 an expression operator (0 for a
// plain value), bits 16-23 zero (set: a "game" type no operation supports),
// bits 24-31 flags; bit 31 (MULTI_OWNED) means clearing frees the payload.
// A pointer kind without bit 31 only borrows its payload.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t MultiValType;

// Kinds (the low byte of the type word).
enum {
	MULTI_NONE = 0,             // "NON": all 16 bytes zero
	MULTI_INT32 = 1,            // 32-bit integer in place (element kind only)
	MULTI_INT = 2,              // "INT": signed 64-bit integer in place
	MULTI_FLOAT32 = 3,          // 32-bit float in place (element kind only)
	MULTI_FLOAT = 4,            // "FLT": double in place
	MULTI_INTARRAY = 5,         // "INS": EArray32 of 32-bit integers
	MULTI_FLOATARRAY = 6,       // "FLS": EArray32 of floats
	MULTI_VEC3 = 7,             // "VEC": 3 floats
	MULTI_VEC4 = 8,             // "VC4": 4 floats
	MULTI_MAT4 = 9,             // "MAT": 12 floats (Mat4)
	MULTI_QUAT = 10,            // "QAT": 4 floats
	MULTI_STRING = 11,          // "STR": NUL-terminated UTF-8 text
	MULTI_MULTIVALARRAY = 12,   // "FIL": pointer array (EArray)
	MULTI_NP_ENTITYARRAY = 128, // "ENT": EArray of pointers
	MULTI_NP_POINTER = 129,     // "PTR": pointer (a struct in commands)
	MULTI_INVALID = 0xFFFF,     // no type at all (kind byte 255)
};

#define MULTI_OWNED 0x80000000u
#define MULTI_FLAG_MASK 0xFF000000u
#define MULTI_GAME_TYPE_MASK 0x00FF0000u
#define MULTI_OP_MASK 0x0000FF00u
#define MULTI_KIND(type) ((uint32_t)(type)&0xFFu)
#define MULTI_FLAGLESS_TYPE(type) ((uint32_t)(type) & ~MULTI_FLAG_MASK)
#define MULTI_UNINITIALISED_TYPE 0xCCCCCCCCu

// Expression operator type words (operator number << 8, with the operand
// kind in the low byte where the operator carries one).
#define MULTIOP_WORD(op, kind) ((MultiValType)(((op) << 8) | (kind)))
enum {
	MULTIOP_ADD = MULTIOP_WORD(1, 0),
	MULTIOP_SUBTRACT = MULTIOP_WORD(2, 0),
	MULTIOP_NEGATE = MULTIOP_WORD(3, 0),
	MULTIOP_MULTIPLY = MULTIOP_WORD(4, 0),
	MULTIOP_DIVIDE = MULTIOP_WORD(5, 0),
	MULTIOP_EXPONENT = MULTIOP_WORD(6, 0),
	MULTIOP_BIT_AND = MULTIOP_WORD(7, 0),
	MULTIOP_BIT_OR = MULTIOP_WORD(8, 0),
	MULTIOP_BIT_NOT = MULTIOP_WORD(9, 0),
	MULTIOP_BIT_XOR = MULTIOP_WORD(10, 0),
	MULTIOP_PAREN_OPEN = MULTIOP_WORD(11, 0),
	MULTIOP_PAREN_CLOSE = MULTIOP_WORD(12, 0),
	MULTIOP_BRACE_OPEN = MULTIOP_WORD(13, 0),
	MULTIOP_BRACE_CLOSE = MULTIOP_WORD(14, 0),
	MULTIOP_EQUALITY = MULTIOP_WORD(15, 0),
	MULTIOP_LESSTHAN = MULTIOP_WORD(16, 0),
	MULTIOP_NOTGREATERTHAN = MULTIOP_WORD(17, 0),
	MULTIOP_GREATERTHAN = MULTIOP_WORD(18, 0),
	MULTIOP_NOTLESSTHAN = MULTIOP_WORD(19, 0),
	MULTIOP_FUNCTIONCALL = MULTIOP_WORD(20, MULTI_STRING),
	MULTIOP_STATICINFO = MULTIOP_WORD(21, MULTI_NP_POINTER),
	MULTIOP_IDENTIFIER = MULTIOP_WORD(22, MULTI_STRING),
	MULTIOP_STATICVAR = MULTIOP_WORD(23, MULTI_INT32),
	MULTIOP_COMMA = MULTIOP_WORD(24, 0),
	MULTIOP_AND = MULTIOP_WORD(25, 0),
	MULTIOP_OR = MULTIOP_WORD(26, 0),
	MULTIOP_NOT = MULTIOP_WORD(27, 0),
	MULTIOP_IF = MULTIOP_WORD(28, 0),
	MULTIOP_ELSE = MULTIOP_WORD(29, 0),
	MULTIOP_ELIF = MULTIOP_WORD(30, 0),
	MULTIOP_ENDIF = MULTIOP_WORD(31, 0),
	MULTIOP_RETURN = MULTIOP_WORD(32, 0),
	MULTIOP_RETURNIFZERO = MULTIOP_WORD(33, 0),
	MULTIOP_JUMP = MULTIOP_WORD(34, MULTI_INT),
	MULTIOP_JUMPIFZERO = MULTIOP_WORD(35, MULTI_INT),
	MULTIOP_CONTINUATION = MULTIOP_WORD(36, 0),
	MULTIOP_STATEMENT_BREAK = MULTIOP_WORD(37, 0),
	MULTIOP_ROOT_PATH = MULTIOP_WORD(38, MULTI_STRING),
	MULTIOP_OBJECT_PATH = MULTIOP_WORD(39, MULTI_STRING),
	MULTIOP_LOC_MAT4 = MULTIOP_WORD(40, MULTI_MAT4),
	MULTIOP_LOC_STRING = MULTIOP_WORD(40, MULTI_STRING),
};

typedef struct MultiVal {
	union {
		alignas(8) int64_t intval;
		double floatval;
		int32_t int32;
		float float32;
		void *ptr;
		const char *str;
		int *intarray;     // EArray32
		float *floatarray; // EArray32
		float *vec;        // Vec3, Vec4, Quat or Mat4 block
		void **ptrarray;   // EArray
	};
	MultiValType type;
} MultiVal;
static_assert(sizeof(MultiVal) == 16, "MultiVal is 16 bytes");
static_assert(offsetof(MultiVal, type) == 8, "MultiVal payload comes first");

// Raw description of a payload, for the struct parser's binary forms.
enum {
	MULTI_STORAGE_INPLACE = 0,
	MULTI_STORAGE_BLOCK = 1,
	MULTI_STORAGE_ARRAY = 2,
};
typedef struct MultiValDataInfo {
	void *data;        // first element (the value itself for in-place kinds)
	int storage;       // MULTI_STORAGE_*
	int elementKind;   // 1, 2, 3, 4, 11 or 129
	uint32_t byteSize; // total payload bytes (0 for an empty array, a null string)
	int count;         // elements
	int width;         // bytes of one element slot
} MultiValDataInfo;

// Payload allocator of the copies: alloc(context, bytes).
typedef void *(*MultiValAllocator)(void *allocContext, size_t bytes);

typedef struct ExprContext ExprContext;

#ifdef __cplusplus
extern "C" {
#endif

// ---- Pool and life cycle ----------------------------------------------------
// Makes the "MultiVal" pool (128 per block); start-up step 0. A second call is
// the assertion "TSMP_CREATE called twice". MultiValCreate makes the pool
// itself when it is used before start-up.
void MultiValInitPool(void);
MultiVal *MultiValCreate(void);      // kind NON, 16 zero bytes
void MultiValDestroy(MultiVal *val); // clears and returns to the pool; null does nothing
void MultiValClear(MultiVal *val);   // frees what it owns, zeroes 16 bytes
MultiVal *MultiValCreateDummy(MultiValType type);
void MultiValSetDummy(MultiVal *val, MultiValType type);
// A zero-filled tracked block (the default payload allocator).
void *MultiValDefaultAlloc(void *allocContext, size_t bytes);

// ---- Copies ------------------------------------------------------------------
void MultiValCopyEx(MultiVal *dst, const MultiVal *src, MultiValAllocator alloc, void *allocContext, int forceOwned);
void MultiValCopy(MultiVal *dst, const MultiVal *src);
void MultiValDeepCopy(MultiVal *dst, const MultiVal *src);
MultiVal *MultiValDup(const MultiVal *src);
MultiVal *MultiValDupWithAllocator(const MultiVal *src, MultiValAllocator alloc, void *allocContext);

// ---- Setters (each clears the value first) ------------------------------------
void MultiValSetInt(MultiVal *val, int64_t value);
void MultiValSetFloat(MultiVal *val, double value);
void MultiValSetString(MultiVal *val, const char *text);
void MultiValSetStringCopy(MultiVal *val, const char *text);
void MultiValSetStringLen(MultiVal *val, const char *text, int length);
void MultiValSetStringInContext(ExprContext *context, MultiVal *val, const char *text);
void MultiValSetVec3(MultiVal *val, const float *floats);
void MultiValSetVec4(MultiVal *val, const float *floats);
void MultiValSetQuat(MultiVal *val, const float *floats);
void MultiValSetMat4(MultiVal *val, const float *matrix);
void MultiValSetIntArray(MultiVal *val, int *const *array);
void MultiValSetFloatArray(MultiVal *val, float *const *array);
void MultiValSetPointerCopy(MultiVal *val, const void *data, size_t bytes);
void MultiValSetPointer(MultiVal *val, void *pointer);
void MultiValSetVec3Ref(MultiVal *val, float *pointer);
void MultiValSetVec4Ref(MultiVal *val, float *pointer);
void MultiValSetMat4Ref(MultiVal *val, float *pointer);
void MultiValSetQuatRef(MultiVal *val, float *pointer);
void MultiValSetIntArrayRef(MultiVal *val, int **array);
void MultiValSetFloatArrayRef(MultiVal *val, float **array);

// ---- Getters (ok: optional, 1 on success, 0 otherwise) ------------------------
int64_t MultiValGetInt(const MultiVal *val, uint8_t *ok);
double MultiValGetFloat(const MultiVal *val, uint8_t *ok);
const char *MultiValGetString(const MultiVal *val, uint8_t *ok);
float *MultiValGetVec3(const MultiVal *val, uint8_t *ok);
float *MultiValGetVec4(const MultiVal *val, uint8_t *ok);
float *MultiValGetMat4(const MultiVal *val, uint8_t *ok);
float *MultiValGetQuat(const MultiVal *val, uint8_t *ok);
void *MultiValGetPointer(const MultiVal *val, uint8_t *ok);
void **MultiValGetPointerRef(MultiVal *val, uint8_t *ok);
void **MultiValGetEntityArray(const MultiVal *val, uint8_t *ok);

// ---- Predicates ----------------------------------------------------------------
int MultiValIsTrue(const MultiVal *val);
int MultiValIsNone(const MultiVal *val);
int MultiValIsString(const MultiVal *val);
int MultiValIsNumber(const MultiVal *val);
int MultiValIsOperator(const MultiVal *val);
int MultiValIsEmpty(const MultiVal *val);

// ---- Names and text ----------------------------------------------------------
const char *MultiValTypeToString(MultiValType type);
MultiValType MultiValTypeFromString(const char *text);
const char *MultiValTypeToReadableString(MultiValType type);
void MultiValToEString(const MultiVal *val, char **estr);
// Debug text in one shared buffer that the next call overwrites.
const char *MultiValPrint(const MultiVal *val);

// ---- Raw payload access --------------------------------------------------------
void MultiValGetDataInfo(const MultiVal *val, MultiValDataInfo *info);
void MultiValGetTypeDataInfo(MultiValType type, MultiValDataInfo *info);
void MultiValInitForType(MultiVal *val, MultiValType type, int count);
// Copies the prepared count of elements from a raw element sequence; a STR
// element is a pointer slot (its text copied when val owns its payload).
void MultiValFillFromRaw(MultiVal *val, const void *source);

// ---- Binding to variables ------------------------------------------------------
void MultiValWriteInt(const MultiVal *val, void *destination, int bytes);
void MultiValReadInt(MultiVal *val, const void *source, int bytes);
void MultiValWriteFloat(const MultiVal *val, void *destination, int bytes);
void MultiValReadFloat(MultiVal *val, const void *source, int bytes);

#ifdef __cplusplus
}
#endif
