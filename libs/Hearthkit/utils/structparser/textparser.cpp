// The struct parser's struct calls: lifecycle through init and de-init
// plans, copies through copy plans, the leaf-first fixup visitor.
#include <windows.h>

#include "textparser.h"

#include <atomic>
#include <stddef.h>
#include <string.h>

#include <vector>

#include "autorun.h"
#include "byteblock.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "objectpath.h"
#include "stashtable.h"
#include "stringutil.h"
#include "structcompare.h"
#include "structinit.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparsercallbacks.h"
#include "textparserdispatch.h"
#include "timing_profiler.h"
#include "tokenstore.h"
#include "tokenstoreloops.h"
#include "autorun.h"

// Creates, resets, copies, merges and destroys structs whose fields are described by the rows of a
// ParseTable. For a table that has a ParseTableInfo, the first init, de-init or copy walks the
// rows once and keeps the result there as a plan. Later calls run that plan: init and copy move
// bytes in bulk first and then handle the columns that need work of their own, while de-init sends
// its fixup events before it frees anything. Embedded structs are flattened into the plan of the
// struct that holds them, by byte offset from its start. Init and de-init of a table without info
// go row by row instead. Plans are built under a lock and shared by all threads, so they must not
// change once published.
AUTO_MEMBUDGET("Unsorted");

// ---- locks and publication --------------------------------------------------------------

namespace {

// A critical section may be entered again by the thread that holds it. Plan building relies on
// this: it runs table callbacks under the lock, and such a callback may itself ask for another
// plan of the same kind.
struct Lock {
	CRITICAL_SECTION cs;
	Lock() { InitializeCriticalSection(&cs); }
	void enter() { EnterCriticalSection(&cs); }
	void leave() { LeaveCriticalSection(&cs); }
};

// A function-local static is constructed on first use, so the lock also works for calls made while
// other static objects are still being set up. Init, de-init and copy plans have a lock each, so
// building one kind does not hold up the others.
Lock &initLock()
{
	static Lock sStructInitGlobalLock;
	return sStructInitGlobalLock;
}
Lock &deinitLock()
{
	static Lock sStructDeInitGlobalLock;
	return sStructDeInitGlobalLock;
}
Lock &copyLock()
{
	static Lock sGlobalStructCopyStashTableSection;
	return sGlobalStructCopyStashTableSection;
}

// The acquire load pairs with the release store in publish: a thread that sees the pointer also
// sees the finished plan behind it. This is what lets the getters read a slot without taking the
// lock.
template <class T> T *loadPublished(void *const *slot)
{
	return (T *)std::atomic_ref<void *>(*const_cast<void **>(slot)).load(std::memory_order_acquire);
}
void publish(void **slot, void *value)
{
	std::atomic_thread_fence(std::memory_order_seq_cst);
	std::atomic_ref<void *>(*slot).store(value, std::memory_order_release);
}

std::atomic<StructPlanBuildHook> sPlanBuildHook{nullptr};

// The kind is 0 for an init plan, 1 for de-init and 2 for copy. When the build comes from one of
// the getters, the hook runs with that getter's lock still held.
void notePlanBuilt(ParseTable *pti, int kind)
{
	StructPlanBuildHook hook = sPlanBuildHook.load(std::memory_order_acquire);
	if (hook)
		hook(pti, kind);
}

int storageClass(const ParseTable *row)
{
	return TokenStoreGetStorageType(row->type);
}

// Such a struct's bytes lie inside its parent, with no pointer between them. It therefore has no
// allocation to free or share, and the plans take in its rows directly.
bool isEmbeddedStruct(const ParseTable *row)
{
	return TOK_GET_TYPE(row->type) == TOK_STRUCT_X && storageClass(row) == TOK_STORAGE_DIRECT_SINGLE;
}

// Rows no plan or copy touches.
bool isSkippedRow(const ParseTable *tpi, int column)
{
	// The header test comes first because the type bits of a header row are not flags. An alias
	// row names storage that another row already covers, so handling it too would free or copy the
	// field twice. What an unowned column points to is not this struct's to free; in a copy its
	// bytes simply follow the plan's default.
	return ParseTableRowIsHeader(tpi, column) || (tpi[column].type & (TOK_REDUNDANTNAME | TOK_UNOWNED));
}

// Only meaningful for rows that keep a pointer at storeoffset, such as earrays and used-field
// rows; for an inline value the bytes read would be data, not an address.
void *fieldPointer(const ParseTable *row, const void *structptr)
{
	return *(void *const *)((const char *)structptr + row->storeoffset);
}

const char *tableName(ParseTable *pti)
{
	const char *name = ParserGetTableName(pti);
	return name ? name : "(unnamed)";
}

int callFixup(ParseTableFixupFunc fixup, void *structptr, int event)
{
	return fixup ? fixup(structptr, event, NULL) : 0;
}

// A used-field row's bit array belongs to the struct (no field type owns it).
void freeUsedField(ParseTable *tpi, int column, void *structptr)
{
	// For a used-field row, param is not a count but the offset of an int in the struct that holds
	// the bit array's size in bytes. It is zeroed along with the free so that size and pointer do
	// not disagree.
	if (fieldPointer(&tpi[column], structptr))
		TokenStoreFreePointer(tpi, column, structptr, 0, NULL);
	*(int *)((char *)structptr + tpi[column].param) = 0;
}

void copyUsedField(ParseTable *tpi, int column, void *to, const void *from)
{
	// The old array goes first, so a source without bits leaves the destination without bits as
	// well.
	freeUsedField(tpi, column, to);
	const uint32_t *bits = (const uint32_t *)fieldPointer(&tpi[column], from);
	if (!bits)
		return;
	int fromSize = *(const int *)((const char *)from + tpi[column].param);
	if (uint32_t *copy = TokenStoreAllocUsedField(tpi, column, to)) {
		// Read only after the allocation, since freeUsedField has just zeroed this field. The
		// smaller size limits the copy: 8 bytes in the source and 4 in the destination copy 4.
		int toSize = *(const int *)((const char *)to + tpi[column].param);
		memcpy(copy, bits, (size_t)(fromSize < toSize ? fromSize : toSize));
	}
}

void destroyField(ParseTable *tpi, int column, void *structptr)
{
	if (tpi[column].type & TOK_USEDFIELD) {
		freeUsedField(tpi, column, structptr);
		return;
	}
	field_destroystruct(tpi, &tpi[column], column, structptr, 0);
}

} // namespace

void StructSetPlanBuildHook(StructPlanBuildHook hook)
{
	sPlanBuildHook.store(hook, std::memory_order_release);
}

// ---- plan building ------------------------------------------------------------------------

namespace {

// The int lists hold row indices of the root table. Rows of embedded structs need their own table
// and base offset, so they go to embedded. The guarded list is filled for de-init plans only, and
// fixups holds the callbacks of embedded structs but not the root's own, which the callers send
// themselves.
struct InitPlanLists {
	std::vector<int> perInstance, guarded;
	std::vector<StructInitEmbeddedEntry> embedded;
	std::vector<StructInitFixupEntry> fixups;
};

// A table still to be walked and where its struct starts, counted in bytes from the root struct
// and not from its direct parent.
struct WorkItem {
	ParseTable *tpi;
	uint32_t base;
};

// The initialiser of one row on the template; non-zero when it allocated
// something or needs per-instance work.
int runInitialiser(ParseTable *tpi, int i, void *structptr)
{
	// A row that is neither a single field nor an earray answers 0, so it gets no init entry and
	// each new struct takes its bytes from the template.
	uint64_t type = tpi[i].type;
	if (TokenIsSingleField(type))
		return nonarray_initstruct(tpi, i, structptr, 0);
	if (TokenIsEArrayField(type))
		return earray_initstruct(tpi, i, structptr, 0);
	return 0;
}

// What destroying the row would do: 0 nothing, 1 always, 2 when its pointer
// is set.
int probeDestroy(ParseTable *tpi, int i)
{
	uint64_t type = tpi[i].type;
	if (type & TOK_USEDFIELD)
		return 2;
	// With a null struct this call is a question: nothing is freed, and the answer tells whether
	// the type has anything to free.
	if (TokenIsSingleField(type))
		return nonarray_destroystruct(tpi, &tpi[i], i, NULL, 0);
	if (TokenIsEArrayField(type))
		return 2;
	// What is left are fixed arrays, with param as the element count. A count of 0 has nothing to
	// destroy; otherwise the first element's type answers for the whole array, which has no single
	// pointer to test and so gets 1 instead of 2.
	return (tpi[i].param && nonarray_destroystruct(tpi, &tpi[i], i, NULL, 0)) ? 1 : 0;
}

// Sorts one table's rows into the plan lists. Embedded structs are not entered here but appended
// to work, and the caller walks them later, so nesting depth costs no recursion and a parent's
// fixup always comes before those of the structs inside it.
void walkRows(ParseTable *tpi, uint32_t base, bool root, bool deinit, char *templ, InitPlanLists &lists,
	std::vector<WorkItem> &work)
{
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (isSkippedRow(tpi, i))
			continue;
		if (isEmbeddedStruct(&tpi[i])) {
			ParseTable *sub = (ParseTable *)tpi[i].subtable;
			// Offsets add up on the way down: a struct at 16 in the root that embeds another at
			// its own offset 8 gives base 16 + 8 = 24 for the inner one.
			uint32_t off = base + tpi[i].storeoffset;
			if (!sub)
				continue;
			work.push_back({sub, off});
			if (ParseTableFixupFunc fn = ParserGetTableFixupFunc(sub))
				lists.fixups.push_back({fn, off});
			continue;
		}
		if (!deinit) {
			char *at = templ + base;
			// A zero answer means the value now in the template is complete and can be shared by
			// plain byte copy. Otherwise the column is listed for a separate init of each struct,
			// and the template's own value is destroyed again; left in place, its pointer would be
			// copied into every struct and freed by each of them.
			if (runInitialiser(tpi, i, at)) {
				if (root)
					lists.perInstance.push_back(i);
				else
					lists.embedded.push_back({tpi, base, i});
				destroyField(tpi, i, at);
			}
		} else {
			int r = probeDestroy(tpi, i);
			if (!r)
				continue;
			// Embedded rows are listed without the difference between 1 and 2; deinitWithPlan
			// tests earray pointers itself when it runs them.
			if (!root)
				lists.embedded.push_back({tpi, base, i});
			else if (r == 1)
				lists.perInstance.push_back(i);
			else
				lists.guarded.push_back(i);
		}
	}
}

size_t alignUp(size_t n, size_t a)
{
	// Requires a to be a power of two, since a - 1 serves as the mask: 13 aligned to 8 is (13 + 7)
	// & ~7 = 16.
	return (n + a - 1) & ~(a - 1);
}

} // namespace

void StructInitPlanBuild(StructInitPlan **out, ParseTable *pti, bool deinit)
{
	size_t size = (size_t)ParserGetTableSize(pti);
	char *templ = NULL;
	// A de-init plan needs no template. The temporary one starts zeroed, so fields whose
	// initialiser writes nothing begin as zero.
	if (!deinit)
		templ = (char *)memTrackCalloc(1, size ? size : 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);

	InitPlanLists lists;
	std::vector<WorkItem> work;
	walkRows(pti, 0, true, deinit, templ, lists, work);
	for (size_t w = 0; w < work.size(); w++) { // breadth first: from the front
		// Taken by value, because walkRows appends to this same vector and may move its storage; a
		// reference would then dangle. The loop also has to re-read work.size() on each turn to
		// reach the items added on the way.
		WorkItem item = work[w];
		walkRows(item.tpi, item.base, false, deinit, templ, lists, work);
	}

	// One block: record, lists, template.
	size_t at = alignUp(sizeof(StructInitPlan), 8);
	size_t perAt = at;
	at += lists.perInstance.size() * sizeof(int);
	size_t guardAt = at;
	at += lists.guarded.size() * sizeof(int);
	// The entry lists hold pointers and need 8-byte alignment, which the int lists before them may
	// break: three per-instance and two guarded ints take 20 bytes, rounded up here to 24.
	at = alignUp(at, 8);
	size_t embAt = at;
	at += lists.embedded.size() * sizeof(StructInitEmbeddedEntry);
	at = alignUp(at, 8);
	size_t fixAt = at;
	at += lists.fixups.size() * sizeof(StructInitFixupEntry);
	at = alignUp(at, 8);
	size_t templAt = at;
	if (!deinit)
		at += size;
	// Everything the plan points to lies inside this one block, so a single free releases it. The
	// zeroed memory also leaves templ null in a de-init plan.
	char *block = (char *)memTrackCalloc(1, at, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	StructInitPlan *plan = (StructInitPlan *)block;
	plan->numPerInstance = (int)lists.perInstance.size();
	plan->perInstance = (int *)(block + perAt);
	memcpy(block + perAt, lists.perInstance.data(), lists.perInstance.size() * sizeof(int));
	plan->numGuarded = (int)lists.guarded.size();
	plan->guarded = (int *)(block + guardAt);
	memcpy(block + guardAt, lists.guarded.data(), lists.guarded.size() * sizeof(int));
	plan->numEmbedded = (int)lists.embedded.size();
	plan->embedded = (StructInitEmbeddedEntry *)(block + embAt);
	memcpy(block + embAt, lists.embedded.data(), lists.embedded.size() * sizeof(StructInitEmbeddedEntry));
	plan->numFixups = (int)lists.fixups.size();
	plan->fixups = (StructInitFixupEntry *)(block + fixAt);
	memcpy(block + fixAt, lists.fixups.data(), lists.fixups.size() * sizeof(StructInitFixupEntry));
	if (!deinit) {
		plan->templ = block + templAt;
		memcpy(plan->templ, templ, size);
		hkFree(templ);
		// Event 10 is sent once, on the template in its final place; what it writes there reaches
		// each struct through the byte copy in initWithPlan. StructInitNoPlan has no template and
		// sends it for every struct.
		FixupStructLeafFirst(pti, plan->templ, 10, NULL);
	}
	*out = plan;
	notePlanBuilt(pti, deinit ? 1 : 0);
}

void StructInitPlanDestroy(StructInitPlan *plan)
{
	// Frees the block only. A slot in the table's info that still holds this plan is not cleared,
	// so a published plan must not be destroyed while its table is in use.
	hkFree(plan);
}

const StructInitPlan *StructInitPlanGet(ParseTable *pti, ParseTableInfo *info, bool deinit)
{
	void **slot = deinit ? &info->deinitPlan : &info->initPlan;
	StructInitPlan *plan = loadPublished<StructInitPlan>(slot);
	if (plan)
		return plan;
	Lock &lock = deinit ? deinitLock() : initLock();
	lock.enter();
	// Looked up again under the lock, since another thread may have built and published the plan
	// between the first look and the enter. Without this, two plans would be built and one lost.
	plan = loadPublished<StructInitPlan>(slot);
	if (!plan) {
		StructInitPlanBuild(&plan, pti, deinit);
		publish(slot, plan);
	}
	lock.leave();
	return plan;
}

// ---- init ----------------------------------------------------------------------------------

namespace {

void initColumn(ParseTable *tpi, int column, void *structptr)
{
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		nonarray_initstruct(tpi, column, structptr, 0);
	else if (TokenIsEArrayField(type))
		earray_initstruct(tpi, column, structptr, 0);
}

void setCreationComment(ParseTable *pti, void *structptr, const char *comment, const char *caller, const char *file,
	int line)
{
	int offset = ParserGetTableCreationCommentOffset(pti);
	// Offset 0 stands for a table without a comment field, so such a field cannot be the first one
	// in its struct.
	if (!offset || comment == STRUCT_COMMENT_KEEP)
		return;
	if (!comment)
		comment = ParserMakeCreationComment(caller, file, line);
	if (comment && fast_strnicmp(comment, "__", 2) == 0)
		ErrorOrAlert("NO_CREATION_COMMENT", file, line,
			"An struct of type %s with a creation comment field was created without a proper comment. %s(%d)",
			tableName(pti), file, line);
	*(const char **)((char *)structptr + offset) = comment;
}

int initWithPlan(ParseTable *pti, ParseTableInfo *info, void *structptr, const char *comment, const char *caller,
	const char *file, int line)
{
	if (giCurAutoRunStep <= 2)
		superassertf("giCurAutoRunStep > 2",
			"Trying to do StructInit using %s during AUTO_RUN_FIRST, _SECOND or _INTERNAL. This is illegal as the "
			"auto-fixup for the tpi will not yet have been called",
			0, __FILE__, __LINE__, tableName(pti));
	size_t size = (size_t)ParserGetTableSize(pti);
	if (!size) {
		// Nothing of the struct is known: writing its fields would go out of bounds.
		superassertf("pInfo->size", "Can't StructInit %s... size seems to be zero", 0, __FILE__, __LINE__,
			tableName(pti));
		return 0;
	}
	const StructInitPlan *plan = StructInitPlanGet(pti, info, false);
	// Overwrites the whole struct without freeing anything, so the memory must be raw or already
	// de-initialised. It also has to come before the column initialisers, the creation comment and
	// the fixups, all of which write on top of the template.
	memcpy(structptr, plan->templ, size);
	for (int i = plan->numPerInstance - 1; i >= 0; i--)
		initColumn(pti, plan->perInstance[i], structptr);
	for (int i = 0; i < plan->numEmbedded; i++) {
		const StructInitEmbeddedEntry *e = &plan->embedded[i];
		initColumn(e->tpi, e->column, (char *)structptr + e->offset);
	}
	setCreationComment(pti, structptr, comment, caller, file, line);
	// The list has outer structs before the ones inside them; running it backwards fixes up the
	// innermost first. The root's own fixup follows last and finds its embedded structs ready, and
	// its answer is the result.
	for (int i = plan->numFixups - 1; i >= 0; i--)
		plan->fixups[i].fixup((char *)structptr + plan->fixups[i].offset, 7, NULL);
	return callFixup(ParserGetTableFixupFunc(pti), structptr, 7);
}

} // namespace

// Does without a plan what initWithPlan does with one, and sets no creation comment. Embedded
// structs are left to their row's own initialiser. Both events go to the struct itself, 10 before
// 7, and the answer to 7 is the result.
int StructInitNoPlan(ParseTable *pti, void *structptr)
{
	int size = ParserGetTableSize(pti);
	if (size > 0)
		memset(structptr, 0, (size_t)size);
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i))
			continue; // not a field: its bits 8-25 are not flags
		initColumn(pti, i, structptr);
	}
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(pti);
	callFixup(fixup, structptr, 10);
	return callFixup(fixup, structptr, 7);
}

int StructInit_dbg(ParseTable *pti, void *structptr, const char *comment, const char *file, int line)
{
	if (!structptr || !pti)
		return 0;
	ParseTableInfo *info = ParserGetTableInfoFast(pti);
	if (!info)
		return StructInitNoPlan(pti, structptr);
	return initWithPlan(pti, info, structptr, comment, "StructInit_dbg", file, line);
}

void *StructCreate_dbg(ParseTable *pti, const char *comment, const char *file, int line)
{
	PERFINFO_AUTO_START("StructCreate_dbg");
	StructBreakIfAsked(pti, 0);
	ParseTableInfo *info = ParserGetTableInfoFast(pti);
	if (info && PERFINFO_ENABLED_)
		autoTimerStart(tableName(pti), &info->createZone);
	// A failed allocation is not returned at once: control has to reach the timer stops below,
	// which pair with the starts above under the same condition. The caller then gets null.
	void *structptr = StructAlloc_dbg(pti, info, file, line);
	if (structptr) {
		if (!comment && ParserGetTableCreationCommentOffset(pti))
			comment = ParserMakeCreationComment("StructCreate_dbg", file, line);
		if (info)
			initWithPlan(pti, info, structptr, comment, "StructCreate_dbg", file, line);
		else
			StructInitNoPlan(pti, structptr);
	}
	if (info && PERFINFO_ENABLED_)
		autoTimerStop();
	PERFINFO_AUTO_STOP();
	return structptr;
}

// ---- de-init -------------------------------------------------------------------------------

namespace {

void deinitWithPlan(ParseTable *pti, ParseTableInfo *info, void *structptr)
{
	const StructInitPlan *plan = StructInitPlanGet(pti, info, true);
	// Event 6 goes out before anything is freed, so the callbacks still see all fields intact. The
	// order is the reverse of init: first the root, then the embedded structs from the outside in.
	callFixup(ParserGetTableFixupFunc(pti), structptr, 6);
	for (int i = 0; i < plan->numFixups; i++)
		plan->fixups[i].fixup((char *)structptr + plan->fixups[i].offset, 6, NULL);
	for (int i = plan->numPerInstance - 1; i >= 0; i--) {
		destroyField(pti, plan->perInstance[i], structptr);
	}
	for (int i = plan->numGuarded - 1; i >= 0; i--) {
		int c = plan->guarded[i];
		// A null pointer has nothing to free, so empty arrays and absent bit arrays cost no more
		// than this test.
		if (fieldPointer(&pti[c], structptr))
			destroyField(pti, c, structptr);
	}
	for (int i = 0; i < plan->numEmbedded; i++) {
		const StructInitEmbeddedEntry *e = &plan->embedded[i];
		ParseTable *row = &e->tpi[e->column];
		char *base = (char *)structptr + e->offset;
		if (TokenIsEArrayField(row->type) && !fieldPointer(row, base))
			continue;
		destroyField(e->tpi, e->column, base);
	}
}

} // namespace

void StructDeInitNoPlan(ParseTable *pti, void *structptr)
{
	callFixup(ParserGetTableFixupFunc(pti), structptr, 6);
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (isSkippedRow(pti, i))
			continue;
		destroyField(pti, i, structptr);
	}
}

void StructDeInitVoid(ParseTable *pti, void *structptr)
{
	if (!structptr || !pti)
		return;
	ParseTableInfo *info = ParserGetTableInfoFast(pti);
	// Early in start-up the tables have not had their automatic fixup, and a plan made then would
	// be cached from unfinished rows. Until step 3 the struct is taken down row by row, and no
	// plan is built.
	if (!info || giCurAutoRunStep < 3) {
		StructDeInitNoPlan(pti, structptr);
		return;
	}
	deinitWithPlan(pti, info, structptr);
}

void StructDestroyVoid(ParseTable *pti, void *structptr)
{
	if (!pti)
		return;
	PERFINFO_AUTO_START("StructDestroyVoid");
	StructBreakIfAsked(pti, 1);
	ParseTableInfo *info = ParserGetTableInfoFast(pti);
	if (info && PERFINFO_ENABLED_)
		autoTimerStart(tableName(pti), &info->destroyZone);
	if (structptr) {
		if (!info || giCurAutoRunStep < 3)
			StructDeInitNoPlan(pti, structptr);
		else
			deinitWithPlan(pti, info, structptr);
	}
	// Reached for a null struct too; only a null table returns early, before a timer has started.
	StructFreeMemory(pti, structptr);
	if (info && PERFINFO_ENABLED_)
		autoTimerStop();
	PERFINFO_AUTO_STOP();
}

void StructResetVoid(ParseTable *pti, void *structptr)
{
	if (!structptr || !pti)
		return;
	// Has to come first, because init overwrites the fields without freeing them. The struct keeps
	// its address, so pointers to it stay valid across the reset.
	StructDeInitVoid(pti, structptr);
	StructInit_dbg(pti, structptr, STRUCT_COMMENT_KEEP, __FILE__, __LINE__);
}

// ---- copy plans ----------------------------------------------------------------------------

struct StructCopyPlan {
	// The flags and masks are kept because they are handed on to the column callbacks at each run,
	// which apply them to the structs they copy in turn.
	ParseTable *pParentTPI;
	int copyFlags;
	uint64_t requiredMask;
	uint64_t excludedMask;
	int numGroups;
	const StructCopyColumnGroup *groups; // newest first
	ByteCopyGroup bytes;
	bool fixupBeforeSource; // asked 14, sends 15
	bool fixupBeforeDest;   // asked 18, sends 19
	bool fixupAfterDest;    // asked 12, sends 13
	bool fixupAfterSource;  // asked 16, sends 17
};

// Collects a copy plan while the rows are walked. The members tpi, base, column and index say
// which row is being handled; walkCopyRows sets them before it calls a type's slot, and the add
// functions read them, so a slot does not have to name its column.
struct StructCopyPlanBuilder {
	RawByteCopyGroup raw;
	struct Group {
		ParseTable *tpi;
		uint32_t base;
		std::vector<StructCopyPlanEntry> entries;
	};
	std::vector<Group> groups; // oldest first; the plan lists them newest first
	ParseTable *tpi;
	uint32_t base;
	int column;
	int index;
};

void StructCopyPlanAddSpan(int on, uint32_t offset, uint32_t size, StructCopyPlanBuilder *builder)
{
	// Offsets count from the root struct, not from the embedded one being walked. An "on" span is
	// copied as bytes; an "off" span keeps what the destination had.
	byteBlockListAdd(on ? &builder->raw.onBlocks : &builder->raw.offBlocks, offset, size);
}

void StructCopyPlanAddBit(int on, uint32_t offset, int bit, StructCopyPlanBuilder *builder)
{
	rawByteCopyGroupAddBit(&builder->raw, on, offset, (uint32_t)bit);
}

// Entries of the same table at the same base share a group. The base matters as well as the table:
// two embedded structs of one type at offsets 16 and 48 need two groups, since their columns are
// reached from different addresses.
void StructCopyPlanAddColumnEx(StructCopyPlanBuilder *builder, int earray)
{
	if (builder->groups.empty() || builder->groups.back().tpi != builder->tpi ||
		builder->groups.back().base != builder->base)
		builder->groups.push_back({builder->tpi, builder->base, {}});
	builder->groups.back().entries.push_back({builder->column, builder->index, earray});
}

void StructCopyPlanAddColumn(StructCopyPlanBuilder *builder)
{
	StructCopyPlanAddColumnEx(builder, 0);
}

// The pointer's bytes are kept out of the bulk copy, as otherwise both structs would own the same
// allocation. The column is then listed so that its type's callback makes the copy. An excluded
// column gets no entry, and the destination keeps its old value.
void StructCopyPlanAddOwnedPointer(uint32_t offset, uint32_t queryFlags, StructCopyPlanBuilder *builder)
{
	uint32_t eQueryFlags = queryFlags;
	// clang-format off
	if (eQueryFlags & COPYQUERYFLAG_IN_FIXED_ARRAY) {
		assert(!(eQueryFlags & COPYQUERYFLAG_IN_FIXED_ARRAY));
		return;
	}
	// clang-format on
	StructCopyPlanAddSpan(0, offset, sizeof(void *), builder);
	if (!(queryFlags & COPYQUERYFLAG_EXCLUDED))
		StructCopyPlanAddColumn(builder);
}

namespace {

bool columnExcluded(uint64_t type, int copyFlags, uint64_t required, uint64_t excluded)
{
	uint32_t code = TOK_GET_TYPE(type);
	// With this flag, struct columns pass whatever the masks say, so the filter can still pick
	// fields inside them.
	if ((code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) && (copyFlags & STRUCTCOPYFLAG_ALWAYS_RECURSE))
		return false;
	// All required bits must be present, but a single excluded bit is enough to drop the column:
	// with required bits 0x6, a type that has only 0x2 is out.
	if (required && (type & required) != required)
		return true;
	return (type & excluded) != 0;
}

void walkCopyRows(StructCopyPlan *plan, StructCopyPlanBuilder *b, ParseTable *tpi, uint32_t base,
	std::vector<WorkItem> &work)
{
	if (int cc = ParserGetTableCreationCommentOffset(tpi))
		StructCopyPlanAddSpan(0, base + (uint32_t)cc, sizeof(char *), b); // creation comments are never copied
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (isSkippedRow(tpi, i))
			continue;
		ParseTable *row = &tpi[i];
		bool excl = columnExcluded(row->type, plan->copyFlags, plan->requiredMask, plan->excludedMask);
		int cls = storageClass(row);
		uint32_t off = base + row->storeoffset;
		b->tpi = tpi;
		b->base = base;
		b->column = i;
		b->index = 0;
		if (cls == TOK_STORAGE_DIRECT_EARRAY || cls == TOK_STORAGE_INDIRECT_EARRAY) {
			// The array pointer must not be shared, so its bytes are off even for an excluded
			// column, which then keeps the destination's array.
			StructCopyPlanAddSpan(0, off, sizeof(void *), b);
			if (!excl)
				StructCopyPlanAddColumnEx(b, 1);
			continue;
		}
		if (isEmbeddedStruct(row)) {
			ParseTable *sub = (ParseTable *)row->subtable;
			// An excluded embedded struct is switched off as one span and its rows are not
			// visited; an included one is queued, and its rows decide for themselves.
			if (excl)
				StructCopyPlanAddSpan(0, off, (uint32_t)ParserGetTableSize(sub), b);
			else if (sub)
				work.push_back({sub, off});
			continue;
		}
		if (row->type & TOK_USEDFIELD) {
			// the destination keeps or gets a bit array of its own
			StructCopyPlanAddSpan(0, off, sizeof(void *), b);
			if (!excl)
				StructCopyPlanAddColumn(b);
			continue;
		}
		buildcopyplan_f slot = TYPE_INFO(row->type).buildcopyplan;
		if (!slot)
			continue; // bytes follow the default
		// The slot is called for excluded columns as well, so that it can switch the column's
		// bytes off.
		uint32_t query = excl ? COPYQUERYFLAG_EXCLUDED : 0;
		if (cls == TOK_STORAGE_DIRECT_FIXEDARRAY || cls == TOK_STORAGE_INDIRECT_FIXEDARRAY) {
			for (int e = 0; e < (int)row->param; e++) {
				b->index = e;
				// Every element is passed the same offset, the start of the array; only the index
				// e tells the elements apart.
				slot(tpi, i, e, off, query | COPYQUERYFLAG_IN_FIXED_ARRAY, (uint32_t)plan->copyFlags,
					plan->requiredMask, plan->excludedMask, b);
			}
		} else {
			slot(tpi, i, 0, off, query, (uint32_t)plan->copyFlags, plan->requiredMask, plan->excludedMask, b);
		}
	}
}

} // namespace

StructCopyPlan *StructCopyPlanBuild(ParseTable *pti, int copyFlags, uint64_t requiredMask, uint64_t excludedMask)
{
	StructCopyPlan head = {};
	head.pParentTPI = pti;
	head.copyFlags = copyFlags;
	head.requiredMask = requiredMask;
	head.excludedMask = excludedMask;
	StructCopyPlanBuilder b{};
	b.raw.TotalSize = (uint32_t)ParserGetTableSize(pti);
	// Decides for all bytes that no row claims, such as padding and unowned columns: copied as
	// they are, unless the flag turns the default off.
	b.raw.DefaultToOn = !(copyFlags & STRUCTCOPYFLAG_DEFAULT_OFF);
	std::vector<WorkItem> work;
	work.push_back({pti, 0});
	for (size_t w = 0; w < work.size(); w++) {
		WorkItem item = work[w];
		walkCopyRows(&head, &b, item.tpi, item.base, work);
	}
	ByteCopyGroup bytes;
	ByteCopyGroupFromRaw(&bytes, &b.raw);
	rawByteCopyGroupClear(&b.raw);

	// One block: record, groups, entries, byte blocks, masked bytes.
	size_t entryCount = 0;
	for (const auto &g : b.groups)
		entryCount += g.entries.size();
	size_t at = alignUp(sizeof(StructCopyPlan), 8);
	size_t groupsAt = at;
	at += b.groups.size() * sizeof(StructCopyColumnGroup);
	size_t entriesAt = at;
	at += entryCount * sizeof(StructCopyPlanEntry);
	size_t blocksAt = at;
	at += (size_t)bytes.NumByteBlocks * sizeof(ByteBlock);
	size_t maskedAt = at;
	at += (size_t)bytes.NumMaskedBytes * sizeof(MaskedByte);
	char *block = (char *)memTrackCalloc(1, at, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	StructCopyPlan *plan = (StructCopyPlan *)block;
	*plan = head;
	StructCopyColumnGroup *groups = (StructCopyColumnGroup *)(block + groupsAt);
	StructCopyPlanEntry *entries = (StructCopyPlanEntry *)(block + entriesAt);
	int gi = 0;
	// Reversing the order puts the columns of embedded structs before those of the struct around
	// them: groups built as root, A, B run as B, A, root. The entries pointer moves on through the
	// one block, so each group gets its own stretch of it.
	for (auto g = b.groups.rbegin(); g != b.groups.rend(); ++g, ++gi) {
		groups[gi].tpi = g->tpi;
		groups[gi].base = g->base;
		groups[gi].numEntries = (int)g->entries.size();
		groups[gi].entries = entries;
		memcpy(entries, g->entries.data(), g->entries.size() * sizeof(StructCopyPlanEntry));
		entries += g->entries.size();
	}
	plan->numGroups = gi;
	plan->groups = groups;
	// The blocks are copied into the plan because ByteCopyGroupClear then releases the temporary
	// ones.
	plan->bytes.NumByteBlocks = bytes.NumByteBlocks;
	plan->bytes.ByteBlocks = (ByteBlock *)(block + blocksAt);
	memcpy(plan->bytes.ByteBlocks, bytes.ByteBlocks, (size_t)bytes.NumByteBlocks * sizeof(ByteBlock));
	plan->bytes.NumMaskedBytes = bytes.NumMaskedBytes;
	plan->bytes.MaskedBytes = (MaskedByte *)(block + maskedAt);
	memcpy(plan->bytes.MaskedBytes, bytes.MaskedBytes, (size_t)bytes.NumMaskedBytes * sizeof(MaskedByte));
	ByteCopyGroupClear(&bytes);

	if (ParseTableFixupFunc fixup = ParserGetTableFixupFunc(pti)) {
		// A call with a null struct only asks: the answer -2 means the callback wants the event
		// one higher, here 13. A table's fixup must therefore cope with null for these four
		// events. Only the root table is asked, so fixups of embedded tables get no copy events
		// from the plan.
		plan->fixupAfterDest = fixup(NULL, 12, NULL) == -2;
		plan->fixupBeforeSource = fixup(NULL, 14, NULL) == -2;
		plan->fixupAfterSource = fixup(NULL, 16, NULL) == -2;
		plan->fixupBeforeDest = fixup(NULL, 18, NULL) == -2;
	}
	notePlanBuilt(pti, 2);
	return plan;
}

void StructCopyPlanDestroy(StructCopyPlan *plan)
{
	hkFree(plan);
}

ParseTable *StructCopyPlanGetTable(const StructCopyPlan *plan)
{
	return plan->pParentTPI;
}
int StructCopyPlanGetNumGroups(const StructCopyPlan *plan)
{
	return plan->numGroups;
}
const StructCopyColumnGroup *StructCopyPlanGetGroup(const StructCopyPlan *plan, int i)
{
	return &plan->groups[i];
}
const ByteCopyGroup *StructCopyPlanGetByteCopyGroup(const StructCopyPlan *plan)
{
	return &plan->bytes;
}

namespace {

// Key of the keyed plans.
struct CopyPlanKey {
	uint64_t required;
	uint64_t excluded;
	uint32_t flags;
	// Fills what would be padding (8 + 8 + 4 + 4 = 24), so that no byte of the key is left
	// undefined when keys are compared.
	uint32_t zero;
};
static_assert(sizeof(CopyPlanKey) == 24, "copy-plan key of fixed size");

} // namespace

const StructCopyPlan *StructCopyPlanGet(ParseTable *pti, int copyFlags, uint64_t requiredMask, uint64_t excludedMask)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	if (!info)
		return NULL;
	// Unfiltered copies with flags 0 or 1 have slots of their own and need no lock once built.
	// Each other mix of flags and masks is looked up in the map, under the lock every time.
	if (!requiredMask && !excludedMask && (copyFlags == 0 || copyFlags == 1)) {
		void **slot = copyFlags ? &info->copyPlan1 : &info->copyPlan0;
		StructCopyPlan *plan = loadPublished<StructCopyPlan>(slot);
		if (plan)
			return plan;
		copyLock().enter();
		plan = loadPublished<StructCopyPlan>(slot);
		if (!plan) {
			plan = StructCopyPlanBuild(pti, copyFlags, 0, 0);
			publish(slot, plan);
		}
		copyLock().leave();
		return plan;
	}
	CopyPlanKey key = {requiredMask, excludedMask, (uint32_t)copyFlags, 0};
	copyLock().enter();
	if (!info->copyPlanMap)
		info->copyPlanMap = stashTableCreateFixedSize(4, sizeof(CopyPlanKey));
	StructCopyPlan *plan = NULL;
	if (stashFindPointer(info->copyPlanMap, &key, (void **)&plan)) {
		assert(plan->pParentTPI == pti);
	} else {
		// The map lives on after this call, so it gets a heap copy of the key and not the address
		// of the local one.
		CopyPlanKey *heapKey = (CopyPlanKey *)hkMemDup(sizeof(key), &key);
		plan = StructCopyPlanBuild(pti, copyFlags, requiredMask, excludedMask);
		stashAddPointer(info->copyPlanMap, heapKey, plan, false);
	}
	copyLock().leave();
	return plan;
}

// The destination must be an initialised struct, because the column copies replace values it
// already owns. Copying a struct onto itself returns before any event is sent. The events run 15
// on the source, 19 on the destination, then the copy, then 13 on the destination and 17 on the
// source, each only if the table asked for it.
void StructCopyPlanExecute(const StructCopyPlan *plan, const void *pFrom, void *pTo)
{
	// clang-format off
	if (!(pFrom && pTo)) {
		assert(pFrom && pTo);
		return;
	}
	// clang-format on
	if (pFrom == pTo)
		return;
	const void *source = pFrom;
	void *dest = pTo;
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(plan->pParentTPI);
	// These flags are set only from a fixup's own answers at build time, which is why the pointer
	// is not tested again here.
	if (plan->fixupBeforeSource)
		fixup((void *)source, 15, NULL);
	if (plan->fixupBeforeDest)
		fixup(dest, 19, NULL);
	// Fields with a column entry of their own are left out of this copy, so the destination still
	// holds its old pointers when the callbacks below come to replace them.
	CopyMemoryWithByteCopyGroup(dest, source, &plan->bytes);
	for (int g = 0; g < plan->numGroups; g++) {
		const StructCopyColumnGroup *group = &plan->groups[g];
		ParseTable *tpi = group->tpi;
		char *to = (char *)dest + group->base;
		const char *from = (const char *)source + group->base;
		for (int e = 0; e < group->numEntries; e++) {
			const StructCopyPlanEntry *entry = &group->entries[e];
			int c = entry->column;
			const TokenTypeInfo &info = TYPE_INFO(tpi[c].type);
			// Tested before the type's callbacks, since no field type looks after the bit array.
			if (tpi[c].type & TOK_USEDFIELD) {
				copyUsedField(tpi, c, to, from);
				continue;
			}
			if (entry->earray) {
				earraycopy_f earrayCopyCB = info.earraycopy;
				if (!earrayCopyCB) {
					superassertf("earrayCopyCB", "Trying to copy type %d which doesn't support earrays", 0, __FILE__,
						__LINE__, (int)TOK_GET_TYPE(tpi[c].type));
					continue;
				}
				earrayCopyCB(tpi, c, to, from, (uint32_t)plan->copyFlags, plan->requiredMask, plan->excludedMask);
			} else if (info.newCopyField) {
				// Preferred over the older callback because it also takes the copy flags.
				info.newCopyField(tpi, c, to, from, entry->index, (uint32_t)plan->copyFlags, plan->requiredMask,
					plan->excludedMask);
			} else {
				copyfield_f pOldCopyCB = info.copyfield;
				if (!pOldCopyCB) {
					superassertf("pOldCopyCB", "Table %s column %s (%d) has no copy callback", 0, __FILE__, __LINE__,
						tableName(tpi), tpi[c].name ? tpi[c].name : "", c);
					continue;
				}
				pOldCopyCB(tpi, &tpi[c], c, to, from, entry->index, NULL, NULL, plan->requiredMask,
					plan->excludedMask);
			}
		}
	}
	if (plan->fixupAfterDest)
		fixup(dest, 13, NULL);
	if (plan->fixupAfterSource)
		fixup((void *)source, 17, NULL);
}

int StructCopyVoid(ParseTable *pti, const void *source, void *dest, int copyFlags, uint64_t requiredMask,
	uint64_t excludedMask)
{
	PERFINFO_AUTO_START("StructCopyVoid");
	ParseTableInfo *info = ParserGetTableInfoInternal(pti);
	if (info && PERFINFO_ENABLED_)
		autoTimerStart(tableName(pti), &info->copyZone);
	const StructCopyPlan *plan = StructCopyPlanGet(pti, copyFlags, requiredMask, excludedMask);
	// Without table info there is no plan, and the destination stays as it was; the result is 1
	// either way.
	if (plan)
		StructCopyPlanExecute(plan, source, dest);
	if (info && PERFINFO_ENABLED_)
		autoTimerStop();
	PERFINFO_AUTO_STOP();
	return 1;
}

int StructCopyField(ParseTable *pti, const void *source, void *dest, const char *path)
{
	ParseTable *from = NULL, *to = NULL;
	int fromColumn = -1, toColumn = -1, fromIndex = -1, toIndex = -1;
	void *fromStruct = NULL, *toStruct = NULL;
	if (!ParserResolvePath(path, pti, (void *)source, &from, &fromColumn, &fromStruct, &fromIndex, NULL, NULL, NULL,
			NULL, 0))
		return 0;
	// The source is resolved first, so a path it does not have leaves the destination untouched.
	// Only this side may create what is missing along the path.
	int bResolved = ParserResolvePath(path, pti, dest, &to, &toColumn, &toStruct, &toIndex, NULL, NULL, NULL, NULL,
		PATHFLAG_CREATE);
	if (!bResolved) {
		devassertmsg(bResolved, "could not resolve field path for copying");
		return 0;
	}
	// A path that names no column (the whole struct) names no field.
	if (fromColumn < 0 || toColumn < 0 || from != to || !fromStruct || !toStruct)
		return 0;
	// Both sides have to end in the same table, or one column number would name two different
	// fields. An index of -1 means the path named no element, and element 0 is used.
	field_copyfield(to, &to[toColumn], toColumn, toStruct, fromStruct, toIndex < 0 ? 0 : toIndex, NULL, NULL, 0, 0);
	return 0;
}

// ---- overrides ----------------------------------------------------------------------------

namespace {

bool isStructCode(uint32_t code) { return code == TOK_STRUCT_X || code == TOK_POLYMORPH_X; }

// The key column's text of an element, as objGetKeyEString writes it.
bool keyText(ParseTable *sub, const void *element, char **out)
{
	int key = ParserGetTableKeyColumn(sub);
	estrClear(out);
	return key >= 0 && element && nonarray_writestring(sub, key, element, 0, out, 16, 0, 0, __FILE__, __LINE__) > 0;
}

void addElement(void ***arr, void *element)
{
	// An indexed array is kept in key order, so the element has to go in through the index; a
	// plain push would put it out of order and later key lookups could miss it.
	if (eaIndexedGetTable(arr))
		eaIndexedAdd(arr, element);
	else
		eaPush(arr, element);
}

} // namespace

void FieldCopy(ParseTable *pti, int column, void *dest, const void *src, int deep)
{
	ParseTable *ptcc = &pti[column];
	// The old value is gone before the new one is read, so src and dest must be different structs.
	field_destroystruct(pti, ptcc, column, dest, 0);
	uint64_t type = ptcc->type;
	bool structColumn = isStructCode(TOK_GET_TYPE(type));
	// An embedded struct is left de-initialised by the destroy: the copy
	// starts from a fresh one.
	if (structColumn && TokenStoreGetStorageType(type) == TOK_STORAGE_DIRECT_SINGLE && ptcc->subtable)
		StructInit((ParseTable *)ptcc->subtable, (char *)dest + ptcc->storeoffset);
	if (structColumn && deep)
		field_copystruct(pti, ptcc, column, dest, src, 0, NULL, NULL);
	else
		field_copyfield(pti, ptcc, column, dest, src, 0, NULL, NULL, 0, 0);
}

void StructAppendStructArray(ParseTable *pti, int column, void *dest, const void *src, int compress)
{
	ParseTable *ptcc = &pti[column];
	ParseTable *sub = (ParseTable *)ptcc->subtable;
	int n = TokenFieldNumElems(pti, column, src);
	for (int i = 0; i < n; i++) {
		if (TOK_GET_TYPE(ptcc->type) == TOK_POLYMORPH_X) {
			PolyAppendElementCopy(pti, column, dest, src, i, compress);
			continue;
		}
		const void *from = TokenStoreGetPointer(pti, column, src, i, NULL);
		if (!from)
			continue;
		// Counted anew each time, as the array grows with every element. Null source elements
		// leave no gap: a destination of 2 and a source of 3 with one null end up as 4.
		int at = TokenFieldNumElems(pti, column, dest);
		void *to = TokenStoreAllocCharged(pti, column, dest, at, (size_t)ptcc->param, NULL, NULL, NULL, NULL);
		if (!to)
			continue;
		if (compress)
			StructCompress(sub, from, to, NULL, NULL);
		else {
			// The new element is raw memory, and a struct copy expects an initialised destination.
			StructInit(sub, to);
			StructCopyVoid(sub, from, to, 0, 0, 0);
		}
	}
}

// Matches elements by key text. With keys a, b in dest and b, c in src, c is copied and added; b
// is replaced where it stands with overwrite and left alone without it. Source elements with no
// known type or no key text are passed over.
void StructMergeKeyedArray(ParseTable *pti, int column, void *dest, const void *src, int overwrite, int copyFlags)
{
	ParseTable *row = &pti[column];
	// The elements of an unowned array belong to someone else.
	if (row->type & TOK_UNOWNED)
		return;
	// The address of the array field is used and not the array itself, because adding an element
	// may create or move the array.
	void ***to = TokenStoreGetEArrayAddress(pti, column, dest);
	void ***from = TokenStoreGetEArrayAddress(pti, column, (void *)src);
	int keyColumn = -1;
	bool indexed = TOK_GET_TYPE(row->type) == TOK_STRUCT_X && !(row->type & TOK_NO_INDEX) &&
		ParserColumnGetIndexedKeyColumn(pti, column, &keyColumn);
	char *key = NULL;
	estrStackCreate(&key, 64);
	for (int i = 0; i < eaSize(from); i++) {
		ParseTable *sub = NULL;
		void *element = ObjectPathGetElement(pti, column, (void *)src, i, &sub);
		if (!element || !sub)
			continue;
		estrClear(&key);
		if (!keyText(sub, element, &key))
			continue;
		// A key that reads as a number is still a key here, never an index.
		int at = -1;
		// An indexed array can be searched through its key order; other arrays, and polymorph ones
		// among them, are searched by their elements' keys.
		if (indexed)
			ObjectPathResolveKey(key, pti, column, dest, &at, PATHFLAG_ALLOW_OUT_OF_RANGE, NULL, NULL);
		else
			at = ObjectPathSearchKeys(key, pti, column, dest);
		if (at < 0) {
			void *copy = StructCreate(sub);
			StructCopyVoid(sub, element, copy, copyFlags, 0, 0);
			addElement(to, copy);
		} else if (overwrite) {
			ParseTable *existingTable = NULL;
			void *existing = ObjectPathGetElement(pti, column, dest, at, &existingTable);
			if (existing && existingTable == sub) {
				// Reset, then copied: the key (and so the place) stays the same.
				StructDeInitVoid(sub, existing);
				StructInit(sub, existing);
				StructCopyVoid(sub, element, existing, copyFlags, 0, 0);
			} else {
				// Another concrete type: a fresh copy of the source's type in its place.
				if (existing && existingTable)
					StructDestroyVoid(existingTable, existing);
				// Storing the pointer straight into the slot keeps an array's order intact, as the
				// new element has the same key as the one it replaces.
				void *copy = StructCreate(sub);
				StructCopyVoid(sub, element, copy, copyFlags, 0, 0);
				(*to)[at] = copy;
			}
		}
	}
	estrDestroy(&key);
}

int StructOverride(ParseTable *pti, void *dest, const void *src, int appendArrays, int mergeKeyed, int copyFlags)
{
	int used = ParserFindUsedFieldColumn(pti);
	if (used < 0) {
		superassert("usedFieldColumn >= 0", "Error: attempting to use StructOverride without a TOK_USEDFIELD bitfield",
			1, __FILE__, __LINE__);
		return 0;
	}
	// Without a bit array the source marks no field as set, so there is nothing to override with.
	if (!src || !dest || !*TokenStoreGetIndirectSingleAddress(pti, used, src))
		return 0;
	for (int c = 0; !ParseTableRowIsTerminator(&pti[c]); c++) {
		if (ParseTableRowIsHeader(pti, c) || !TokenIsSpecified(pti, c, src, used, 0))
			continue;
		uint64_t type = pti[c].type;
		uint32_t code = TOK_GET_TYPE(type);
		bool structArray = TokenIsEArrayField(type) && isStructCode(code);
		// Merging by key wins over appending when both are asked for. It needs a struct array with
		// a key column; polymorph arrays and arrays without a key fall through, to be appended if
		// that is wanted or else replaced whole.
		if (mergeKeyed && structArray && code == TOK_STRUCT_X && !(type & TOK_NO_INDEX) && pti[c].subtable &&
			ParserGetTableKeyColumn((ParseTable *)pti[c].subtable) >= 0) {
			StructMergeKeyedArray(pti, c, dest, src, 1, copyFlags);
		} else if (appendArrays && structArray && !(type & TOK_REDUNDANTNAME)) {
			StructAppendStructArray(pti, c, dest, src, copyFlags);
		} else if (c != used && code != TOK_CURRENTFILE_X && code != TOK_TIMESTAMP_X && code != TOK_LINENUM_X) {
			// The bit array itself and the file, time and line columns are not carried over, so
			// dest keeps its own record of where it came from. Any non-zero copyFlags makes this
			// copy deep, and in the append above it selects compressed copies.
			FieldCopy(pti, c, dest, src, copyFlags);
		}
	}
	return 1;
}

// ---- leaf-first fixups ------------------------------------------------------------------------

namespace {

// Gives 1 while all answers are positive, otherwise the lowest one: 1 and 5 give 1, 1 and 0 give
// 0, 0 and -2 give -2. Once the result is zero or less, later successes cannot raise it.
int combineFixup(int acc, int r)
{
	if (acc > 0 && r > 0)
		return 1;
	return r < acc ? r : acc;
}

} // namespace

int FixupStructLeafFirst_inline(ParseTable *pti, void *structptr, int kind, void *extra)
{
	// 1 is also the value a walk starts from, so an absent struct does not change its parent's
	// result.
	if (!structptr)
		return 1;
	if (kind <= 0) {
		superassertf("0", "Unknown or invalid builtin fixup type %d", 1, __FILE__, __LINE__, kind);
		return 0;
	}
	PERFINFO_AUTO_START("FixupStructLeafFirst_inline");
	int result = 1;
	leafFirstFixup_f structSlot = g_tokentable[TOK_STRUCT_X].leafFirstFixup;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]) && TOK_GET_TYPE(pti[i].type) != TOK_END; i++) {
		if (ParseTableRowIsHeader(pti, i) || (pti[i].type & (TOK_REDUNDANTNAME | TOK_UNOWNED)))
			continue;
		ParseTable *row = &pti[i];
		leafFirstFixup_f slot = TYPE_INFO(row->type).leafFirstFixup;
		if (!slot)
			continue;
		// Struct rows are entered directly here without going through their slot. Fixed arrays are
		// left out of this and go through the slot one element at a time, like the other types.
		if (slot == structSlot && !TokenIsFixedArrayField(row->type)) {
			int n = TokenFieldNumElems(pti, i, structptr);
			for (int e = 0; e < n; e++) {
				void *sub = TokenStoreGetPointer_inline(pti, row, i, structptr, e, NULL);
				if (sub)
					result = combineFixup(result, FixupStructLeafFirst_inline((ParseTable *)row->subtable, sub, kind, extra));
			}
		} else if (!TokenIsSingleField(row->type)) {
			int n = TokenFieldNumElems(pti, i, structptr);
			for (int e = 0; e < n; e++)
				result = combineFixup(result, slot(pti, i, structptr, e, kind, extra));
		} else {
			result = combineFixup(result, slot(pti, i, structptr, 0, kind, extra));
		}
	}
	// The table's own fixup runs after all its children, which makes the walk leaf first. Kind 1
	// stops short of it: only the types' slots are called.
	if (kind > 1) {
		if (ParseTableFixupFunc fixup = ParserGetTableFixupFunc(pti))
			result = combineFixup(result, fixup(structptr, kind, extra));
	}
	PERFINFO_AUTO_STOP();
	return result;
}

int FixupStructLeafFirst(ParseTable *pti, void *structptr, int kind, void *extra)
{
	return FixupStructLeafFirst_inline(pti, structptr, kind, extra);
}

// ---- shared-memory passes ----------------------------------------------------------------

void preparesharedmemoryforfixupStruct(ParseTable *pti, void *structptr, char **fixupText)
{
	if (!pti || !structptr)
		return;
	PERFINFO_AUTO_START("preparesharedmemoryforfixupStruct");
	// StructFixupSharedMemory goes over the same rows in the same order with its cursor, so the
	// conditions of the two loops should stay alike. Alias rows are skipped so that no field is
	// handled twice.
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++)
		if (!(pti[i].type & TOK_REDUNDANTNAME))
			field_preparesharedmemoryforfixup(pti, i, structptr, fixupText);
	PERFINFO_AUTO_STOP();
}

void StructFixupSharedMemory(ParseTable *pti, void *structptr, const char **fixupCursor)
{
	if (!pti || !structptr)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++)
		if (!(pti[i].type & TOK_REDUNDANTNAME))
			field_fixupsharedmemory(pti, i, structptr, (void *)fixupCursor);
}

void StructReapplyPreparse(ParseTable *pti, void *structptr, const char *file, int timestamp, int line)
{
	if (!pti || !structptr)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++)
		if (!(pti[i].type & TOK_REDUNDANTNAME))
			field_reapplypreparse(pti, i, structptr, file, timestamp, line);
}

int StructCheckSharedMemory(ParseTable *pti, const void *structptr)
{
	if (!pti || !structptr)
		return 1;
	// A failing column does not end the loop: the remaining ones are still checked, and a single
	// failure makes the result 0.
	int ok = 1;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++)
		if (!(pti[i].type & TOK_REDUNDANTNAME) && !field_checksharedmemory(pti, i, structptr))
			ok = 0;
	return ok;
}

void EndianSwapStruct(ParseTable *pti, void *structptr)
{
	if (!pti || !structptr)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (pti[i].type & TOK_REDUNDANTNAME)
			continue;
		endianswap_f swap = TYPE_INFO(pti[i].type).endianswap;
		if (!swap)
			continue;
		// The element count is read once, before any element is swapped. Types without a swap
		// callback have already been passed over.
		int n = TokenIsSingleField(pti[i].type) ? 1 : TokenFieldNumElems(pti, i, structptr);
		for (int e = 0; e < n; e++)
			swap(pti, i, structptr, e);
	}
}
