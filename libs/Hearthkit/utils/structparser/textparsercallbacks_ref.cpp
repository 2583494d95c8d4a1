// REFERENCE and FUNCTIONCALL field routines.
#include "textparsercallbacks_ref.h"

#include <windows.h>
#include <string.h>

#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "stringcache.h"
#include "stringutil.h"
#include "structdiffop.h"
#include "structfunctioncall.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks_helpers.h"
#include "textparsercallbacks_string.h"
#include "textparseroutput.h"
#include "textutil.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

// ---- REFERENCE -----------------------------------------------------------------------

// Handles are touched only on the reference system's thread (once start-up
// has recorded it).
static void refThreadCheck(void)
{
	if (gTextParserRefSystemThread)
		assertmsg(GetCurrentThreadId() == gTextParserRefSystemThread,
			"TextParser trying to access the reference system from a disallowed thread");
}

// A REFERENCE column keeps its dictionary in the subtable field, so the pointer is a dictionary
// name or handle here and must not be walked as a parse table.
static const char *refDictionary(ParseTable *tpi, int column) { return (const char *)tpi[column].subtable; }

// The handle word of the element: 0 none, 1 a name without referent.
static void *refHandleWord(ParseTable *tpi, int column, const void *structptr, int index)
{
	return TokenStoreGetPointer(tpi, column, structptr, index, NULL);
}

// Null means the element holds no reference. A name whose referent is missing still comes back as
// text, so the routines below can write, compare and checksum references that do not resolve.
static const char *refName(ParseTable *tpi, int column, const void *structptr, int index)
{
	return TokenStoreGetRefReferent(tpi, column, structptr, index, NULL);
}

// For array columns the struct field holds a pointer to an EArray of handle words; otherwise the
// handle word sits in the struct itself. refSlot, reference_parse and reference_copystruct branch
// on this difference.
static bool isRefArray(ParseTable *tpi, int column)
{
	return TokenStoreGetStorageType(tpi[column].type) == TOK_STORAGE_INDIRECT_EARRAY;
}

// Registers the column's default reference, whose name is kept in param. Array columns are skipped
// because a new array has no element to hold a default. Returns 1 when a reference was set and 0
// when the field was left as it was.
uint8_t reference_initstruct(ParseTable *tpi, int column, void *structptr, int index)
{
	const char *def = (const char *)tpi[column].param;
	if (!def || !*def || (tpi[column].type & TOK_EARRAY))
		return 0;
	refThreadCheck();
	TokenStoreSetRef(tpi, column, structptr, index, def, NULL, NULL);
	return 1;
}

// Releases the handle through the token store rather than just zeroing the word, because the
// reference system keeps a registration for the slot. Struct memory must not be freed while its
// handles are still registered.
int reference_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)ptcc;
	if (structptr) {
		refThreadCheck();
		TokenStoreClearRef(tpi, column, structptr, index, NULL);
	}
	return 2;
}

// The message for a name without referent, with the closest names.
static void reportMissingReferent(Tokenizer *tok, ParseTable *tpi, int column, const char *name)
{
	const char *dict = refDictionary(tpi, column);
	char *msg = NULL;
	char msgStorage[320];
	estrFrameInit(&msg, msgStorage, sizeof(msgStorage));
	estrPrintf(&msg, "%s reference \"%s\" not found, for field %s.", RefSystem_GetDictionaryNameFromNameOrHandle(dict),
		name, tpi[column].name);
	const char **names = NULL;
	RefSystem_FindClosestNames(dict, name, 3, &names, __FILE__, __LINE__);
	int n = eaSize(&names);
	if (n) {
		estrConcatStatic(&msg, " You may have meant one of: ");
		// The comma goes after each name but the last, so A, B and C come out as "A, B, C " with
		// one trailing space.
		for (int i = 0; i < n; i++)
			estrConcatf(&msg, "%s%s ", names[i], i < n - 1 ? "," : "");
	} else {
		estrConcatStatic(&msg, " No alternate suggestions found.");
	}
	eaDestroy(&names);
	// The finished message is passed as an argument to "%s", since a percent sign inside a
	// reference name would otherwise be read as a format specifier.
	TokenizerErrorf(tok, __FILE__, __LINE__, "%s", msg);
	estrDestroy(&msg);
}

// Reads one name token and stores it as a reference, then checks for a missing referent if the
// column demands one. The name is stored even when that check fails; the failure shows in the
// report and in status, while the return value is 0 on each path.
int reference_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc;
	const char *token = ReadParamToken(tok, status);
	if (!token)
		return 0;
	refThreadCheck();
	// An empty token stands for no reference. At or past the end of an array, storing a null name
	// adds the element, so after A, an empty token and B, the name B is at index 2 and not 1. For
	// an existing element or a single field the old handle is released instead.
	if (!*token) {
		// In an array the empty element keeps its place.
		if (isRefArray(tpi, column) &&
			index >= TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, NULL))
			TokenStoreSetRef(tpi, column, structptr, index, NULL, status, tok);
		else
			TokenStoreClearRef(tpi, column, structptr, index, NULL);
		return 0;
	}
	char *name = NULL;
	char nameStorage[320];
	estrFrameInit(&name, nameStorage, sizeof(nameStorage));
	// The name is copied out of the token because it is needed again for the report, after the
	// tokenizer has been handed to TokenStoreSetRef.
	estrCopy2(&name, token);
	TokenStoreSetRef(tpi, column, structptr, index, name, status, tok);
	uint64_t type = tpi[column].type;
	// The test has to follow TokenStoreSetRef, because it reads the handle word that call
	// produced. It applies to columns with either non-null flag, and is dropped while reference
	// checks are disabled globally or when the dictionary opts out of validation.
	if ((type & (TOK_NON_NULL_REF | TOK_NON_NULL_REF__ERROR_ONLY)) && !TokenStoreRefCheckDisabled() &&
		!RefSystem_DictionarySkipsRefValidation(refDictionary(tpi, column)) &&
		refHandleWord(tpi, column, structptr, index) == REFHANDLE_ABSENT) {
		reportMissingReferent(tok, tpi, column, name);
		if (status) {
			// Status is only ever lowered. With TOK_NON_NULL_REF a status of 1 or 0 becomes -1;
			// with the error-only flag alone a status of 1 becomes 0. A value that is already
			// negative stays, so an earlier, worse result is not hidden.
			if (type & TOK_NON_NULL_REF) {
				if (*status >= 0)
					*status = -1;
			} else if (*status > 0) {
				*status = 0;
			}
		}
	}
	estrDestroy(&name);
	return 0;
}

// Writes the name in one of two layouts. With showname the indented field name comes first and the
// value ends the line; without it just a space and the value are written, as for one element among
// several.
int reference_writetext(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)inheritance, (void)flags, (void)include, (void)exclude, (void)filter, (void)filterData;
	refThreadCheck();
	const char *name = refName(tpi, column, structptr, index);
	const char *field = tpi[column].name;
	int required = (tpi[column].type & TOK_REQUIRED) != 0;
	// A missing reference is left out of named output unless the column is required. Unnamed
	// output carries on and writes an empty pair of quotes, so the elements after it keep their
	// positions when the text is read back.
	if (!name && showname && !required)
		return 0;
	if (showname)
		WriteTextIndented(level + 1, out, field, (int)strlen(field), 0);
	char *text = NULL;
	char textStorage[320];
	estrFrameInit(&text, textStorage, sizeof(textStorage));
	estrConcatStatic(&text, " ");
	if (name)
		estrAppendQuotedValue(&text, name, showname);
	else
		estrConcat(&text, showname ? "\"\"\r\n" : "\"\"", showname ? 4 : 2);
	ParserOutputWrite(out, text, estrLength(&text));
	estrDestroy(&text);
	// The result tells whether a meaningful value was written: 1 for a name, and for a missing one
	// 1 if the column is required, else 0. An optional missing element in unnamed output therefore
	// returns 0 although its quotes were written.
	return name ? 1 : required;
}

// Opens a diff line up to and including the first quote of the value; the caller must add the
// value, the closing quote and the newline. For the path .Icon the text is: set .Icon = "
static void diffLinePrefix(char **out, const char *path, const char *file, int line)
{
	estrConcat_dbg(out, "set ", 4, file, line);
	estrAppend2_dbg(out, path, file, line);
	estrConcat_dbg(out, " = \"", 4, file, line);
}

// Writes the new struct's value without looking at the old one, so deciding whether the field
// differs is left to the caller. A reference that is gone becomes a line with an empty value,
// which clears the field when the diff is applied.
void reference_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)include, (void)exclude;
	refThreadCheck();
	const char *name = refName(tpi, column, newstruct, index);
	diffLinePrefix(out, path, file, line);
	// With this flag bit a non-empty name is written together with its dictionary, as @Dict[Name],
	// and without escaping. Other names are escaped, so that a quote inside one does not end the
	// value early.
	if ((flags & 0x10) && name && *name)
		estrConcatf_dbg(out, file, line, "@%s[%s]", refDictionary(tpi, column), name);
	else if (name)
		estrAppendEscaped_dbg(out, name, file, line);
	estrConcat_dbg(out, "\"\n", 2, file, line);
}

// Appends the bare name, neither quoted nor escaped. A missing reference appends nothing and still
// returns 1, so the caller cannot tell the two apart by the result.
int reference_writestring(ParseTable *tpi, int column, const void *structptr, int index, char **out, uint32_t flags,
	uint64_t include, uint64_t exclude, const char *file, int line)
{
	(void)flags, (void)include, (void)exclude;
	refThreadCheck();
	const char *name = refName(tpi, column, structptr, index);
	if (name)
		estrAppend2_dbg(out, name, file, line);
	return 1;
}

// Status starts as success, and TokenStoreSetRef may change it before it is returned. There is no
// tokenizer to report through, and the missing-referent check made by reference_parse is not made
// here.
int reference_readstring(ParseTable *tpi, int column, void *structptr, int index, const char *text, uint32_t flags)
{
	(void)flags;
	refThreadCheck();
	int status = 1;
	TokenStoreSetRef(tpi, column, structptr, index, text, &status, NULL);
	return status;
}

int reference_tomultival(ParseTable *tpi, int column, void *structptr, int index, MultiVal *out, int bDuplicateData,
	int dummyOnNULL)
{
	// Without a struct there is no handle to read, so this path ends before the thread check. The
	// caller chooses between failure and a dummy value that still tells it the column yields a
	// string.
	if (!structptr) {
		if (!dummyOnNULL)
			return 0;
		MultiValSetDummy(out, MULTI_STRING);
		return 1;
	}
	refThreadCheck();
	const char *name = refName(tpi, column, structptr, index);
	if (!name)
		name = "";
	if (bDuplicateData)
		MultiValSetStringCopy(out, name);
	else
		MultiValSetString(out, name);
	return 1;
}

// Sets the reference from the value's string. A value that does not yield a string is stored as a
// null name, so it replaces the old reference instead of leaving it in place.
int reference_frommultival(ParseTable *tpi, int column, void *structptr, int index, const MultiVal *in)
{
	uint8_t ok = 0;
	const char *text = MultiValGetString(in, &ok);
	refThreadCheck();
	int status = 1;
	TokenStoreSetRef(tpi, column, structptr, index, ok ? text : NULL, &status, NULL);
	return status;
}

// Orders elements by name, ignoring case. A null struct and a missing reference both count as the
// empty name, so they compare equal to each other.
int reference_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	refThreadCheck();
	if (lhs && rhs) {
		// Equal handle words mean the same referent, or no reference on both sides, and the names
		// need not be fetched. REFHANDLE_ABSENT is excluded because every unresolved name shares
		// that word: two different missing names would otherwise compare equal.
		void *l = refHandleWord(tpi, column, lhs, index);
		if (l == refHandleWord(tpi, column, rhs, index) && l != REFHANDLE_ABSENT)
			return 0;
	}
	const char *l = lhs ? refName(tpi, column, lhs, index) : NULL;
	const char *r = rhs ? refName(tpi, column, rhs, index) : NULL;
	return utils_stricmp(l ? l : "", r ? r : "");
}

// ---- shared memory ---------------------------------------------------------------------------

// The handle slot of the element, or null (no struct, index past the array).
static RefHandle *refSlot(ParseTable *tpi, int column, void *structptr, int index)
{
	if (!structptr)
		return NULL;
	char *p = (char *)structptr + tpi[column].storeoffset;
	if (!isRefArray(tpi, column))
		return (RefHandle *)p;
	// The result points into the EArray's own storage, so it holds only until the array is
	// resized.
	RefHandle **arr = (RefHandle **)p;
	return index >= 0 && index < eaSize(arr) ? &(*arr)[index] : NULL;
}

// Appends one record to a text shared by all elements: "!" for an inactive handle, else the
// escaped name. reference_fixupsharedmemory reads the records back in sequence, so both passes
// must visit the same elements in the same order. An element without a slot adds no record in this
// pass and consumes none in the other.
void reference_preparesharedmemoryforfixup(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext)
{
	char **text = (char **)fixupContext;
	RefHandle *slot = refSlot(tpi, column, structptr, index);
	if (!slot)
		return;
	if (!RefSystem_IsHandleActive(slot)) {
		estrAppend2(text, "!");
		return;
	}
	const char *name = RefSystem_StringFromHandle(slot);
	if (!name)
		name = "";
	int length = (int)strlen(name);
	char *escaped = NULL;
	// The worst case doubles each character, and 5 more bytes cover the delimiters and the
	// terminator: a name of 3 characters gets 11. Only the count returned by TokenizerEscapeString
	// is appended, not the whole buffer.
	estrSetSize(&escaped, (uint32_t)(2 * length + 5));
	int written = TokenizerEscapeString(escaped, name, length);
	estrConcat(text, escaped, (uint32_t)written);
	estrDestroy(&escaped);
}

// Reads the record written by reference_preparesharedmemoryforfixup at the cursor and registers
// the handle in this process. The word in the slot comes from the process that built the shared
// memory, so it is compared with what the name resolves to here before the handle is set.
void reference_fixupsharedmemory(ParseTable *tpi, int column, void *structptr, int index, void *fixupContext)
{
	const char **cursor = (const char **)fixupContext;
	RefHandle *slot = refSlot(tpi, column, structptr, index);
	if (!slot || !cursor || !*cursor)
		return;
	if (**cursor == '!') {
		// An inactive handle was recorded, so the slot must be empty. The record is this single
		// character, and stepping over it puts the cursor on the next element's record.
		HK_CHECK(*slot == NULL, "*pHandle == ((void *)0)", NULL);
		(*cursor)++;
		return;
	}
	const char *end = strstr(*cursor, "&>");
	if (!end) {
		assertmsgf(0, "ppFixupData string badly formatted:%s\n", *cursor);
		return;
	}
	char *name = NULL;
	// The size spans the escaped record up to and including its closing "&>", which leaves enough
	// room because unescaping does not lengthen the text.
	estrSetSize(&name, (uint32_t)(end - *cursor + 2));
	TokenizerUnescapeString(name, *cursor);
	const char *dict = refDictionary(tpi, column);
	void *referent = RefSystem_ReferentFromString(dict, name);
	// The column's own dictionary pointer is tried first, then the registered dictionary name.
	// dict is switched only if the second lookup succeeds, so the modification and the final
	// TokenStoreSetRef use the dictionary that knows the name.
	if (!referent) {
		const char *registered = RefSystem_GetDictionaryNameFromNameOrHandle(dict);
		if (!registered)
			assertmsgf(0, "Can't find dictionary named %s while doing shared memory fixup", dict);
		else if ((referent = RefSystem_ReferentFromString(registered, name)) != NULL)
			dict = registered;
	}
	void *held = *slot;
	// The slot already agrees when it holds the referent found here, or when nothing was found and
	// it holds REFHANDLE_ABSENT. In those cases the dictionary needs no change.
	bool same = referent == held || (!referent && held == REFHANDLE_ABSENT);
	if (!same) {
		// This process resolves the name to the shared referent from now on.
		if (!stringCacheGetSharedChunkName(dict)) {
			assertmsgf(0, "Trying to modify locked shared memory reference to dictionary %s", dict);
		} else {
			resEditStartDictionaryModification(dict);
			HK_DEVCHECK(resEditSetWorkingCopy(resGetDictionary(dict), name, held) != NULL,
				"resEditSetWorkingCopy(pDictionary, pUnescapedString, *pHandle)", NULL);
		}
	}
	// The handle is set after the dictionary has been dealt with, so that the name resolves
	// against its current contents. The cursor then moves past "&>" to the next record.
	TokenStoreSetRef(tpi, column, structptr, index, name, NULL, NULL);
	*cursor = end + 2;
	estrDestroy(&name);
}

int reference_checksharedmemory(ParseTable *tpi, int column, const void *structptr, int index)
{
	void *handle = structptr ? refHandleWord(tpi, column, structptr, index) : NULL;
	// The words 0 and 1 are markers and not addresses, so they pass without a lookup. Any other
	// word is a referent pointer, which ParserCheckElementShared has to accept.
	return (uintptr_t)handle <= 1 || ParserCheckElementShared(tpi, column, index, handle);
}

// Rounds the running struct size up to a multiple of 4, places the field there and reserves 4
// bytes for one handle word or array pointer. A size of 13 gives offset 16 and a new size of 20; a
// size of 16 is not padded.
void reference_calcoffset(ParseTable *tpi, int column, size_t *size)
{
	*size = (*size + 3) & ~(size_t)3;
	tpi[column].storeoffset = (uint32_t)*size;
	*size += 4;
}

// Finishes an element whose struct was already copied as raw bytes. It must not be used on a
// destination with a live handle of its own, because the word is dropped without being released;
// reference_copyfield serves that case.
void reference_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	(void)ptcc, (void)alloc, (void)allocData;
	refThreadCheck();
	// The copied word is the source's registration: forget it, then register
	// a handle of the destination's own.
	if (isRefArray(tpi, column)) {
		void ***slots = TokenStoreGetEArrayAddress(tpi, column, dest);
		if (index < 0 || index >= eaSize(slots))
			return;
		(*slots)[index] = NULL;
	} else {
		*TokenStoreGetIndirectSingleAddress(tpi, column, dest) = NULL;
	}
	TokenStoreCopyRef(tpi, column, dest, src, index, NULL);
}

// The destination's handles name what the source's name, each registered
// at its own slot; surplus handles are released.
void reference_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags,
	uint64_t include, uint64_t exclude)
{
	(void)planFlags, (void)include, (void)exclude;
	refThreadCheck();
	int ns = src ? TokenStoreGetNumElems_inline(tpi, &tpi[column], column, src, NULL) : 0;
	int nd = TokenStoreGetNumElems_inline(tpi, &tpi[column], column, dest, NULL);
	// Surplus handles are released before the array shrinks, since afterwards their slots can no
	// longer be reached by index. With 5 elements in the destination and 3 in the source, 4 and 3
	// are cleared, the size becomes 3, and 0 to 2 are then copied.
	for (int i = nd - 1; i >= ns; i--)
		TokenStoreClearRef(tpi, column, dest, i, NULL);
	if (nd > ns)
		TokenStoreSetEArraySize(tpi, column, dest, ns);
	// An empty or null source leaves no array at all, rather than an allocated one of size 0.
	if (!ns) {
		TokenStoreDestroyEArray(tpi, column, dest);
		return;
	}
	// Space for all elements is reserved before the loop. Each handle is registered at its slot,
	// so an array that moved while growing would leave earlier registrations pointing at old
	// storage.
	if (nd < ns)
		TokenStoreSetEArrayCapacity(tpi, column, dest, ns);
	for (int i = 0; i < ns; i++)
		TokenStoreCopyRef(tpi, column, dest, src, i, NULL);
}

// Unlike reference_copystruct, this expects a destination that is valid on its own, so the old
// handle word is left for TokenStoreCopyRef to replace.
void reference_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	(void)ptcc, (void)alloc, (void)allocData, (void)include, (void)exclude;
	refThreadCheck();
	TokenStoreCopyRef(tpi, column, dest, src, index, NULL);
}

int reference_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	(void)alloc, (void)allocData, (void)include, (void)exclude, (void)report;
	refThreadCheck();
	TokenStoreCopyRef2tpis(srcTpi, srcColumn, srcIndex, src, destTpi, destColumn, destIndex, dest, NULL);
	return 0; // results above 0 are conversion problems
}

// Writes the line that would set this reference on an empty struct. A name that compares equal to
// null needs no line and returns 0; otherwise the result is 1.
int reference_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index,
	const char *path, int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)pathLength, (void)include, (void)exclude, (void)flags;
	refThreadCheck();
	const char *name = refName(tpi, column, structptr, index);
	if (stricmp_safe(name, NULL) == 0)
		return 0;
	diffLinePrefix(out, path, file, line);
	estrAppendEscaped_dbg(out, name, file, line);
	estrConcat_dbg(out, "\"\n", 2, file, line);
	return 1;
}

// Checksums, differences and copy plans carry the name, never the handle.
void reference_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	refThreadCheck();
	ParserCRCUpdateText(refName(tpi, column, structptr, index), 1);
}

// Records the new name as the operand of a difference. The string is duplicated so that the
// operation does not depend on the reference staying registered, and a missing reference is
// recorded as an empty string.
void reference_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)oldstruct, (void)path, (void)include, (void)exclude, (void)flags, (void)file, (void)line;
	if (MultiVal *mv = ParserDiffNewOperand(ops)) {
		refThreadCheck();
		const char *name = refName(tpi, column, newstruct, index);
		MultiValSetStringCopy(mv, name ? name : "");
	}
}

// The handle word is never copied as bytes: the copy registers a handle of
// its own through the column's copy routine.
void reference_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	(void)tpi, (void)column, (void)index, (void)planFlags, (void)include, (void)exclude;
	StructCopyPlanAddOwnedPointer(offset, queryFlags, plan);
}

// ---- FUNCTIONCALL ----------------------------------------------------------------------

static StructFunctionCall ***callArray(ParseTable *tpi, int column, const void *structptr)
{
	return structptr ? (StructFunctionCall ***)TokenStoreGetEArrayAddress(tpi, column, structptr) : NULL;
}

static StructFunctionCall *callAt(ParseTable *tpi, int column, const void *structptr, int index)
{
	StructFunctionCall ***arr = callArray(tpi, column, structptr);
	return arr ? eaGet(arr, index) : NULL;
}

// Frees one node and clears its slot, so the array is not left with a pointer to freed memory. The
// array itself stays allocated with its size unchanged.
int functioncall_destroystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index)
{
	(void)ptcc;
	StructFunctionCall ***arr = callArray(tpi, column, structptr);
	if (arr && index >= 0 && index < eaSize(arr)) {
		StructFreeFunctionCall((*arr)[index]);
		(*arr)[index] = NULL;
	}
	return 2;
}

// One call reads the whole list into the column's array, which is why index is ignored. Errors
// reach the caller through status, not through the return value.
int functioncall_parse(Tokenizer *tok, ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	int *status)
{
	(void)ptcc, (void)index;
	ParseFunctionCallList(tok, callArray(tpi, column, structptr), tpi, status);
	return 0;
}

// Writes the complete list whatever the index, so calling it once per element would repeat the
// list. An empty list writes nothing and returns 0, after an error if the column is required.
int functioncall_writetext(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int index, int showname,
	int inheritance, int level, uint32_t flags, uint64_t include, uint64_t exclude, ParserColumnFilter filter,
	void *filterData)
{
	(void)index, (void)inheritance, (void)flags, (void)include, (void)exclude, (void)filter, (void)filterData;
	StructFunctionCall ***arr = callArray(tpi, column, structptr);
	if (!arr || !eaSize(arr)) {
		if (tpi[column].type & TOK_REQUIRED)
			Errorf(1, __FILE__, __LINE__, "REQUIRED functioncall field is NULL");
		return 0;
	}
	const char *field = tpi[column].name;
	if (showname)
		WriteTextIndented(level + 1, out, field, (int)strlen(field), 0);
	char *text = NULL;
	char textStorage[320];
	estrFrameInit(&text, textStorage, sizeof(textStorage));
	estrConcatStatic(&text, " ");
	FunctionCallAppendText(&text, *arr);
	if (showname)
		estrConcatStatic(&text, "\r\n");
	ParserOutputWrite(out, text, estrLength(&text));
	estrDestroy(&text);
	return 1;
}

// Compares the nodes at one index and does not look at the array lengths. A null struct takes part
// as a null node.
int functioncall_compare(ParseTable *tpi, int column, const void *lhs, const void *rhs, int index, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	(void)flags, (void)include, (void)exclude;
	return FunctionCallCompare(callAt(tpi, column, lhs, index), callAt(tpi, column, rhs, index));
}

size_t functioncall_memusage(ParseTable *tpi, int column, const void *structptr, int index, int flag)
{
	return FunctionCallMemUsage(callAt(tpi, column, structptr, index), flag);
}

// After a raw struct copy the destination slot still holds the source's node pointer. It is
// overwritten without being freed, because freeing it would destroy a node that the source owns.
void functioncall_copystruct(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData)
{
	(void)ptcc;
	StructFunctionCall ***d = callArray(tpi, column, dest);
	if (!d || index < 0 || index >= eaSize(d))
		return;
	(*d)[index] = StructCopyFunctionCall(callAt(tpi, column, src, index), alloc, allocData, tpi);
}

// Frees the destination node at index and stores a copy of the source node.
static void replaceCall(ParseTable *destTpi, int destColumn, void *dest, int destIndex, const StructFunctionCall *node,
	CustomMemoryAllocator alloc, void *allocData)
{
	StructFunctionCall ***d = callArray(destTpi, destColumn, dest);
	if (!d)
		return;
	// The copy is made before the old node is freed, so the source node may be the very one being
	// replaced.
	StructFunctionCall *copy = StructCopyFunctionCall(node, alloc, allocData, destTpi);
	// An index inside the array replaces, an index equal to its size appends, and any other is
	// refused so that no gap arises. With 3 nodes, index 2 replaces, 3 appends, and for 5 or -1
	// the new copy is freed again.
	if (destIndex >= 0 && destIndex < eaSize(d)) {
		StructFreeFunctionCall((*d)[destIndex]);
		(*d)[destIndex] = copy;
	} else if (destIndex == eaSize(d)) {
		eaPush(d, copy);
	} else {
		StructFreeFunctionCall(copy);
	}
}

void functioncall_copyfield(ParseTable *tpi, ParseTable *ptcc, int column, void *dest, const void *src, int index,
	CustomMemoryAllocator alloc, void *allocData, uint64_t include, uint64_t exclude)
{
	(void)ptcc, (void)include, (void)exclude;
	replaceCall(tpi, column, dest, index, callAt(tpi, column, src, index), alloc, allocData);
}

// The copy is made with the destination's table, while the source table serves only to find the
// node. The two columns may therefore have different positions in different structs.
int functioncall_copyfield2tpis(ParseTable *srcTpi, int srcColumn, int srcIndex, const void *src, ParseTable *destTpi,
	int destColumn, int destIndex, void *dest, CustomMemoryAllocator alloc, void *allocData, uint64_t include,
	uint64_t exclude, char **report)
{
	(void)include, (void)exclude, (void)report;
	replaceCall(destTpi, destColumn, dest, destIndex, callAt(srcTpi, srcColumn, src, srcIndex), alloc, allocData);
	return 0; // results above 0 are conversion problems
}

// Reports misuse and adds nothing to the plan. Array columns are copied by
// functioncall_earraycopy, so a plan request for a single element is not expected.
void functioncall_buildcopyplan(ParseTable *tpi, int column, int index, uint32_t offset, uint32_t queryFlags,
	uint32_t planFlags, uint64_t include, uint64_t exclude, StructCopyPlanBuilder *plan)
{
	(void)tpi, (void)column, (void)index, (void)offset, (void)queryFlags, (void)planFlags, (void)include, (void)exclude,
		(void)plan;
	superassert("0", "Function calls must always be in EArrays, I thought.", 1, __FILE__, __LINE__);
}

void functioncall_earraycopy(ParseTable *tpi, int column, void *dest, const void *src, uint32_t planFlags,
	uint64_t include, uint64_t exclude)
{
	(void)planFlags, (void)include, (void)exclude;
	StructFunctionCall ***d = callArray(tpi, column, dest);
	// A null source struct is passed on as a null array, and without a destination struct nothing
	// is done.
	StructFunctionCall ***s = callArray(tpi, column, src);
	if (d)
		FunctionCallArrayCopy(d, s ? *s : NULL, tpi);
}

void functioncall_updatecrc(ParseTable *tpi, int column, const void *structptr, int index)
{
	FunctionCallUpdateCRC(callAt(tpi, column, structptr, index));
}
