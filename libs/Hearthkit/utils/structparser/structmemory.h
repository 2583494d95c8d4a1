// Struct memory and struct strings: raw memory of a struct of a table (the
// table's pool, else its thread-safe pool, else the tracked heap, zeroed),
// the strings structs own (their own block type), and the creation comment
// of a struct created without one.
//
// A struct or string that lies in shared memory is never freed here.
#pragma once

#include <stddef.h>

struct ParseTable;
struct ParseTableInfo;

// Zeroed memory for one struct of the table; info may be null (the header
// row or the registry gives it). Charged to the table's name with the
// caller's line (the caller's file when the table asks for that). Null,
// after the error, for a table without a size.
void *StructAlloc_dbg(struct ParseTable *pti, struct ParseTableInfo *info, const char *file, int line);
#define StructAlloc(pti, info) StructAlloc_dbg((pti), (info), __FILE__, __LINE__)
// The same for a caller-given size (a pooled table's size must match);
// charged to the table's name with the line 100001, to the caller when the
// table has no name.
void *StructAllocSized_dbg(size_t size, struct ParseTable *pti, const char *file, int line);
#define StructAllocSized(size, pti) StructAllocSized_dbg((size), (pti), __FILE__, __LINE__)
// Zeroed tracked memory.
void *StructAllocBytes_dbg(size_t size, const char *file, int line);
#define StructAllocBytes(size) StructAllocBytes_dbg((size), __FILE__, __LINE__)
// Frees memory of the three calls above (pti: the table it was allocated
// for, or null for plain tracked memory); null is ignored.
void StructFreeMemory(struct ParseTable *pti, void *ptr);

// The block type of struct strings: 10, or 14 when the option
// SpecialHeapForStructStrings is non-zero (read once, on first use).
int StructStringBlockType(void);
// A new struct string of the first len bytes of text; null for null.
char *StructAllocStringLen_dbg(const char *text, size_t len, const char *file, int line);
#define StructAllocStringLen(text, len) StructAllocStringLen_dbg((text), (len), __FILE__, __LINE__)
#define StructAllocString(text) StructAllocStringLen_dbg((text), (text) ? strlen(text) : 0, __FILE__, __LINE__)
void StructFreeString(char *text);
// Frees *field and stores a fresh copy of value (null for null).
void StructSetString_dbg(char **field, const char *value, const char *file, int line);
#define StructSetString(field, value) StructSetString_dbg((field), (value), __FILE__, __LINE__)

// "__<callName> called from <file>(<line>)", interned.
const char *ParserMakeCreationComment(const char *callName, const char *file, int line);
