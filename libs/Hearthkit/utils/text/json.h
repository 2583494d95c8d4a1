// JSON reader and writer: text to a tree of JsonItem and back.
//
// Every number keeps a signed 64-bit integer beside its double, so integers
// up to 2^63 arrive exactly; member names match without regard to ASCII
// case; integral numbers print without a fraction. All memory comes from
// the two hooks of jsonInitHooks; until they are set every allocation fails
// (the parse gives null, creating gives null, printing gives null).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Kinds, in the low byte of JsonItem.type.
#define JSON_FALSE 0
#define JSON_TRUE 1
#define JSON_NULL 2
#define JSON_NUMBER 3
#define JSON_STRING 4
#define JSON_ARRAY 5
#define JSON_OBJECT 6
// A shallow copy of another item: owns its name only.
#define JSON_IS_REFERENCE 0x100

#define JSON_KIND(item) ((item)->type & 0xff)

// Arrays and objects nested deeper than this fail the parse.
#define JSON_MAX_DEPTH 512

typedef struct JsonItem {
	struct JsonItem *next, *prev; // siblings in the parent, in document order
	struct JsonItem *child;       // first element or member
	int type;                     // kind | JSON_IS_REFERENCE
	char *valueString;            // String text (owned, UTF-8)
	int64_t valueInt;             // Number as an integer (1 for True)
	double valueDouble;           // Number
	char *name;                   // member name inside an object (owned)
} JsonItem;

typedef struct JsonHooks {
	void *(*mallocFn)(size_t size);
	void (*freeFn)(void *ptr);
} JsonHooks;

// Null empties both hooks; a missing function empties that hook.
void jsonInitHooks(const JsonHooks *hooks);
// Frees through the free hook (printed texts are freed with this).
void jsonFree(void *ptr);

// "False", "True", "NULL", "Number", "String", "Array", "Object", else "Unknown".
const char *jsonTypeName(int type);

// The root item, or null when the text does not begin with a well-formed
// value; text after the first value is ignored.
JsonItem *jsonParse(const char *text);
// Formatted and compact text (freed with jsonFree), or null when an
// allocation fails. A Number whose double is infinite or NaN prints as null.
char *jsonPrint(const JsonItem *item);
char *jsonPrintUnformatted(const JsonItem *item);
// Frees the item and every sibling after it, each with its subtree.
void jsonDelete(JsonItem *item);

int jsonGetArraySize(const JsonItem *array);
// index < 0 gives the first child; past the end null.
JsonItem *jsonGetArrayItem(const JsonItem *array, int index);
// The first member of that name (ASCII case ignored), or null.
JsonItem *jsonGetObjectItem(const JsonItem *object, const char *name);

void jsonAddItemToArray(JsonItem *array, JsonItem *item);
// The item's old name is freed and replaced by a copy of name.
void jsonAddItemToObject(JsonItem *object, const char *name, JsonItem *item);
void jsonAddItemReferenceToArray(JsonItem *array, JsonItem *item);
void jsonAddItemReferenceToObject(JsonItem *object, const char *name, JsonItem *item);

JsonItem *jsonDetachItemFromArray(JsonItem *array, int index);
JsonItem *jsonDetachItemFromObject(JsonItem *object, const char *name);
void jsonDeleteItemFromArray(JsonItem *array, int index);
void jsonDeleteItemFromObject(JsonItem *object, const char *name);

// The old item is deleted; when nothing is found, item stays the caller's.
void jsonReplaceItemInArray(JsonItem *array, int index, JsonItem *item);
void jsonReplaceItemInObject(JsonItem *object, const char *name, JsonItem *item);

JsonItem *jsonCreateNull(void);
JsonItem *jsonCreateTrue(void);
JsonItem *jsonCreateFalse(void);
// valueInt is value truncated toward zero to 32 bits (saturated; NaN 0).
JsonItem *jsonCreateNumber(double value);
JsonItem *jsonCreateString(const char *text);
JsonItem *jsonCreateArray(void);
JsonItem *jsonCreateObject(void);
JsonItem *jsonCreateIntArray(const int *numbers, int count);
JsonItem *jsonCreateFloatArray(const float *numbers, int count);
JsonItem *jsonCreateDoubleArray(const double *numbers, int count);
JsonItem *jsonCreateStringArray(const char *const *texts, int count);

// Change an item in place: its children and text go (a reference just
// forgets them), its name and sibling links stay.
void jsonSetInt64(JsonItem *item, int64_t value);
// 1 with the integer of a Number when a 64-bit integer holds it, else 0.
int jsonNumberAsInt64(const JsonItem *item, int64_t *out);
// valueInt is value truncated toward zero to 64 bits (saturated; NaN 0).
void jsonSetFloat(JsonItem *item, float value);
// valueInt and valueDouble are kept.
void jsonSetString(JsonItem *item, const char *text);

#ifdef __cplusplus
}
#endif
