// Struct modifications: one edit of one field of a struct kept as data (the
// field's object path and the new value as text), resolved against a
// concrete struct before it is applied.
#pragma once

#include <stdint.h>

#include "autorun.h"

struct ParseTable;

typedef struct StructMod {
	struct ParseTable *targetTable; AST(NO_AST) // found for the path
	int column;                                  // of the field in the target table
	void *targetStruct; AST(NO_AST)             // the struct that holds the field
	int idx;                                     // element index, -1 for the whole field
	int id;                                      // free for the owner
	char *val;                                   // the new value in the field's text form
	char *name;                                  // the path text
} StructMod;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

// The "StructMod" field table (registered once at start-up by the generated
// registrations; this call makes sure of it for early callers).
void StructModRegister(void);
// A zeroed record from the "StructMod" pool (16 a block, made on first use).
StructMod *StructModCreate(void);
// Frees the record's texts and returns it to the pool; null is ignored.
void StructModDestroy(StructMod *mod);
// True when path resolves in structptr; a path that does not begin with "."
// is resolved as "." + path. Writes the target into mod, or into a scratch
// record when mod is null (a pure test).
bool StructModResolve(void *structptr, struct ParseTable *table, const char *path, StructMod *mod);
// FieldReadText of val into the resolved field: the text reader's result.
int StructModApply(StructMod *mod);

#ifdef __cplusplus
}
#endif
