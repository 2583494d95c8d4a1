// The struct parser's calls on structs described by a field table (the
// ParseTable rows of the struct's type): create, init, de-init, destroy,
// reset, copy and override. The table registry and its queries are in
// parsetableinfo.h, the rows in parsetable.h. Struct-parser calls return 1
// on success and 0 on failure.
//
// Init and de-init go through two plans per table, built once under their
// locks at the first use after start-up step 2 and read lock-free after: the
// init plan's template (the defaults) is copied byte for byte into every new
// struct, followed by the few per-field initialisers that must run per
// instance; the de-init plan lists only the fields that own something.
// Fields of embedded sub-structs are flattened into the outer plan with
// their offsets. Copies go through a plan per (copy flags, masks): plain
// bytes in bulk through a byte copy group, owning fields through their copy
// slots.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "parsetable.h"
#include "parsetableinfo.h"

// ---- lifecycle -------------------------------------------------------------------------

// A new initialised struct of the table, or null when allocation fails. A
// null comment is made (ParserMakeCreationComment, caller
// "StructCreate_dbg") when the table has a creation-comment field.
void *StructCreate_dbg(ParseTable *pti, const char *comment, const char *file, int line);
#define StructCreate(pti) StructCreate_dbg((pti), NULL, __FILE__, __LINE__)
#define StructDestroy(pti, structptr) StructDestroyVoid((pti), (structptr))

// The comment argument that keeps the creation-comment field as the
// template has it.
#define STRUCT_COMMENT_KEEP ((const char *)1)

// Initialises memory the caller owns (defaults, per-instance fields, the
// creation comment: null makes one, STRUCT_COMMENT_KEEP keeps the
// template's, anything else is stored); returns the table fixup callback's
// answer to the init event (7), or 0.
int StructInit_dbg(ParseTable *pti, void *structptr, const char *comment, const char *file, int line);
#define StructInit(pti, structptr) StructInit_dbg((pti), (structptr), NULL, __FILE__, __LINE__)

// Releases everything the struct owns and leaves its memory; null: nothing.
void StructDeInitVoid(ParseTable *pti, void *structptr);

// StructDeInitVoid, then the struct's memory goes back to the struct
// allocator; a null struct frees nothing and calls no fixup.
void StructDestroyVoid(ParseTable *pti, void *structptr);

// De-initialises, then initialises in place keeping the template's
// creation comment. A null struct does nothing.
void StructResetVoid(ParseTable *pti, void *structptr);

// The row-walking forms, for structs made before start-up step 3 and tables
// without a record: zero, every row's initialiser, events 10 and 7 (the
// answer to 7 is returned); event 6, every owning row's destroy.
int StructInitNoPlan(ParseTable *pti, void *structptr);
void StructDeInitNoPlan(ParseTable *pti, void *structptr);

// ---- init and de-init plans ---------------------------------------------------------------

typedef struct StructInitEmbeddedEntry {
	ParseTable *tpi;  // the embedded struct's table
	uint32_t offset;  // of the embedded struct inside the outer struct
	int column;       // of tpi
} StructInitEmbeddedEntry;

typedef struct StructInitFixupEntry {
	ParseTableFixupFunc fixup;
	uint32_t offset;
} StructInitFixupEntry;

// One block: the lists follow the record (and the template follows them).
typedef struct StructInitPlan {
	void *templ;            // init plans: the defaults; null in de-init plans
	int numPerInstance;
	const int *perInstance; // columns of the table itself
	int numGuarded;
	const int *guarded;     // de-init plans: run only when the field's pointer is set
	int numEmbedded;
	const StructInitEmbeddedEntry *embedded;
	int numFixups;
	const StructInitFixupEntry *fixups; // embedded sub-structs whose table has a fixup
} StructInitPlan;

// Builds the init (deinit false) or de-init plan of the table into *plan;
// an init plan's template gets event 10 (leaf first).
void StructInitPlanBuild(StructInitPlan **plan, ParseTable *pti, bool deinit);
void StructInitPlanDestroy(StructInitPlan *plan);
// The table's cached plan, built on first use.
const StructInitPlan *StructInitPlanGet(ParseTable *pti, ParseTableInfo *info, bool deinit);

// Test hook: called once per plan built (init and de-init plans, copy
// plans), with the table; null switches it off.
typedef void (*StructPlanBuildHook)(ParseTable *pti, int kind); // 0 init, 1 de-init, 2 copy
void StructSetPlanBuildHook(StructPlanBuildHook hook);

// ---- copy ----------------------------------------------------------------------------------

// Copy flags.
#define STRUCTCOPYFLAG_DEFAULT_OFF 1    // bytes no field claims are not copied
#define STRUCTCOPYFLAG_ALWAYS_RECURSE 2 // the masks never exclude a STRUCT or POLYMORPH column

// Query flags of the buildcopyplan slot.
#define COPYQUERYFLAG_EXCLUDED 1
#define COPYQUERYFLAG_IN_FIXED_ARRAY 2

typedef struct StructCopyPlanEntry {
	int column;
	int index;
	int earray;
} StructCopyPlanEntry;

typedef struct StructCopyColumnGroup {
	ParseTable *tpi;
	uint32_t base; // byte offset inside the root struct
	int numEntries;
	const StructCopyPlanEntry *entries;
} StructCopyColumnGroup;

struct ByteCopyGroup;

// One block; never changed after it is built.
typedef struct StructCopyPlan StructCopyPlan;

// Copies source into dest (both of the table): plain bytes in bulk, owning
// fields through their copy callbacks, restricted to the fields that have
// every bit of requiredMask (when non-zero) and none of excludedMask; an
// excluded field keeps the destination's bytes. Returns 1.
int StructCopyVoid(ParseTable *pti, const void *source, void *dest, int copyFlags, uint64_t requiredMask,
	uint64_t excludedMask);

const StructCopyPlan *StructCopyPlanGet(ParseTable *pti, int copyFlags, uint64_t requiredMask, uint64_t excludedMask);
StructCopyPlan *StructCopyPlanBuild(ParseTable *pti, int copyFlags, uint64_t requiredMask, uint64_t excludedMask);
void StructCopyPlanExecute(const StructCopyPlan *plan, const void *source, void *dest);
void StructCopyPlanDestroy(StructCopyPlan *plan);
// What a plan holds, for callers that inspect one.
ParseTable *StructCopyPlanGetTable(const StructCopyPlan *plan);
int StructCopyPlanGetNumGroups(const StructCopyPlan *plan);
const StructCopyColumnGroup *StructCopyPlanGetGroup(const StructCopyPlan *plan, int i);
const struct ByteCopyGroup *StructCopyPlanGetByteCopyGroup(const StructCopyPlan *plan);

// Builder services of the buildcopyplan slots.
struct StructCopyPlanBuilder;
void StructCopyPlanAddSpan(int on, uint32_t offset, uint32_t size, struct StructCopyPlanBuilder *builder);
void StructCopyPlanAddBit(int on, uint32_t offset, int bit, struct StructCopyPlanBuilder *builder);
// An entry (current column, current element, earray flag) in the group of
// the current table and base offset.
void StructCopyPlanAddColumn(struct StructCopyPlanBuilder *builder);
void StructCopyPlanAddColumnEx(struct StructCopyPlanBuilder *builder, int earray);
// An owned pointer at offset: its word is not copied as bytes but the column
// gets an entry (unless excluded); never inside a fixed array.
void StructCopyPlanAddOwnedPointer(uint32_t offset, uint32_t queryFlags, struct StructCopyPlanBuilder *builder);

// Copies the one field that path (an object path from pti) names in
// source into dest, creating in dest what the path passes and is missing;
// nothing when the path does not resolve in source; a path that does not
// resolve in dest is reported ("could not resolve field path for copying").
// Answers 0.
int StructCopyField(ParseTable *pti, const void *source, void *dest, const char *path);

// Copies into dest, in column order, the fields that src marks as set (its
// used-field bits): with mergeKeyed a keyed struct array is merged by key
// (same keys overwritten), else with appendArrays a struct or polymorph
// array is appended to, else the field is replaced (FieldCopy, deep with
// copyFlags); the used-field column and CURRENTFILE, TIMESTAMP and LINENUM
// columns are never copied. A table without a used-field column is a fatal
// assertion. Returns 0 when src has no used-field bits, else 1.
int StructOverride(ParseTable *pti, void *dest, const void *src, int appendArrays, int mergeKeyed, int copyFlags);
// Replaces dest's value of the column by a copy of src's: destroyed first,
// then copied (sub-structs deeply with deep).
void FieldCopy(ParseTable *pti, int column, void *dest, const void *src, int deep);
// Appends a copy of every element of src's struct or polymorph array to
// dest's (StructCompress with compress, else StructCopyVoid); a polymorph
// element of no type is a development assertion and left out.
void StructAppendStructArray(ParseTable *pti, int column, void *dest, const void *src, int compress);
// Merges src's keyed struct or polymorph array into dest's by key text (an
// indexed array by its key, another by its elements' key fields; a key that
// reads as a number is never an index): a missing key is a new copy
// (copyFlags), a present one with overwrite is reset and copied over, or
// replaced by a copy of the source's concrete type when that differs; left
// alone without. An unowned column is left alone.
void StructMergeKeyedArray(ParseTable *pti, int column, void *dest, const void *src, int overwrite, int copyFlags);

// ---- leaf-first fixups ----------------------------------------------------------------------

// Runs fixup kind over the struct and its sub-structs, children before
// parents (kinds above 1 also the tables' own fixups); 1 when every fixup
// succeeded, else 0 or the lowest answer. A null struct succeeds.
int FixupStructLeafFirst(ParseTable *pti, void *structptr, int kind, void *extra);
int FixupStructLeafFirst_inline(ParseTable *pti, void *structptr, int kind, void *extra);

// Shared-memory passes over every column (second names skipped); a null
// struct does nothing (passes the check).
// Before a tree is copied into a block: appends to *fixupText what an
// attaching process needs to mend the process-local words (references).
void preparesharedmemoryforfixupStruct(ParseTable *pti, void *structptr, char **fixupText);
// In an attaching process: consumes the text at *fixupCursor in the same
// walk order and mends the words.
void StructFixupSharedMemory(ParseTable *pti, void *structptr, const char **fixupCursor);
// After a rebuild: the columns the preparse fills take this file, time and
// line again (sub-structs too).
void StructReapplyPreparse(ParseTable *pti, void *structptr, const char *file, int timestamp, int line);
// 1 when every pointer of the tree lies in shared memory; each one outside
// is a fatal assertion naming the column, the element and the struct.
int StructCheckSharedMemory(ParseTable *pti, const void *structptr);

// Byte-swaps every field of the struct in place by its field table (each
// element of an EArray or fixed array; sub-structs through their own
// tables; second names and types without a swap are left). Callers swap
// only on a big-endian host. A null struct does nothing.
void EndianSwapStruct(ParseTable *pti, void *structptr);
