// The expression language's function registry (see expressionfunc.h).
#include "expressionfunc.h"

#include <string.h>

#include "MultiVal.h"
#include "autorun.h"
#include "cryptdigest.h"
#include "earray.h"
#include "error.h"
#include "expressioncontext.h"
#include "faststring.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"
#include "vecmath.h"

// Keeps the registry of functions that expressions may call and turns an evaluator's call into a
// real C call. Registration resolves a descriptor's tags to bits, counts its arguments, finds its
// calling code, then stores it in a list and in a caseless hash table. A function table holds a
// set of tag bits, and a lookup through it succeeds when the function shares at least one bit.
// exprCallFuncByCode finally unpacks the arguments, casts the function pointer to the signature
// its code names and packs the result into the answer. Functions should be registered before
// tables take their tags, because a table copies the tag's self-pointer and partition needs at
// that moment.
int enableExprConsolePrint = 0;
AUTO_CMD_INT(enableExprConsolePrint, enableExprConsolePrint);
uint8_t ExprDeclareTypeDebug = 1;
AUTO_CMD_INT(ExprDeclareTypeDebug, ExprDeclareTypeDebug) ACMD_FLAGS(0x2);

// ---- Tags -------------------------------------------------------------------------------

typedef struct ExprTag {
	const char *name;
	uint32_t allowed; // EXPRFUNC_SELFPTR, EXPRFUNC_PARTITION
	uint32_t used;    // union of the funcFlags of its functions
} ExprTag;

// In bit order, with the flags each allows.
static ExprTag sTags[EXPR_NUM_TAGS] = {{"util", 0}, {"gameutil", 2}, {"entity", 3}, {"entityutil", 0}, {"player", 3},
	{"ai", 3}, {"ai_movement", 1}, {"ai_powers", 1}, {"clickable", 2}, {"Contact", 0}, {"encounter", 2},
	{"encounter_action", 2}, {"event_count", 2}, {"ItemEval", 0}, {"ItemAssignments", 0}, {"layerfsm", 2},
	{"Mission", 3}, {"mission_template", 2}, {"OpenMission", 2}, {"reward", 2}, {"CEFuncsActivation", 0},
	{"CEFuncsAffects", 0}, {"CEFuncsApplication", 0}, {"CEFuncsApplicationSimple", 0}, {"CEFuncsAttribMod", 0},
	{"CEFuncsCharacter", 2}, {"CEFuncsGeneric", 0}, {"CEFuncsPowerDef", 0}, {"CEFuncsRegionRules", 0},
	{"CEFuncsSelf", 2}, {"CEFuncsTrigger", 0}, {"critter", 0}, {"exprFuncListPowerStats", 0}, {"powerart", 0},
	{"PTECharacter", 2}, {"PTENode", 0}, {"PTERespec", 0}, {"s_CritterExprFuncList", 0}, {"projectile", 1},
	{"CEFuncsTeleport", 0}, {"alerts", 0}, {"AlgoPetFuncs", 0}, {"AutoPlaceCommand", 0}, {"buildscripting", 3},
	{"controllerScripting", 0}, {"Emote", 1}, {"lpco", 1}, {"LpcoTrackedValue", 1}, {"PetContact", 0}, {"test", 2},
	{"UIGen", 0}, {"BrennockServer", 0}, {"SmartAds", 0}, {"GroupProject", 2}, {"Account", 0}, {"Error", 0},
	{"AuditRule", 0}};

// The position in sTags doubles as the bit number in a descriptor's parsedTags and a table's
// tagSet, so both must come from this lookup. Those sets are 64 bits wide, which limits the tag
// list to 64 entries. Case is ignored, and a null or unknown name gives -1, which callers must
// test before shifting by it.
static int tagIndex(const char *name)
{
	for (int i = 0; name && i < EXPR_NUM_TAGS; i++)
		if (!utils_stricmp(sTags[i].name, name))
			return i;
	return -1;
}

// A null set counts as empty, so a descriptor without parsedTags has no tags.
static bool hasBit(const uint64_t *set, int bit) { return set && ((*set >> bit) & 1u); }

// Answers from the functions registered so far, not from what the tag allows: the result can turn
// from 0 to 1 as more functions arrive. An unknown tag gives 0.
int exprTagUsesSelfPtr(const char *tag)
{
	int i = tagIndex(tag);
	return i >= 0 && (sTags[i].used & EXPRFUNC_SELFPTR);
}

// Works like exprTagUsesSelfPtr: the answer follows registration, and an unknown tag gives 0.
int exprTagUsesPartition(const char *tag)
{
	int i = tagIndex(tag);
	return i >= 0 && (sTags[i].used & EXPRFUNC_PARTITION);
}

// ---- Signatures -------------------------------------------------------------------------

static const char *const kExprCodeNames[EXPRCODE_COUNT + 1] = {NULL, "BOOL_STR", "S32_STR", "STR_STR", "S32", "BOOL",
	"STR", "STR_STR_STR_STR", "S32_S32_S32_S32", "STR_S32_STR_STR", "FRETV_EXPRCX_INTOUT_STR_ERRSTR",
	"FRETV_EXPRCX_STR_STR_ERRSTR", "STR_EXPRCX_F32", "F32_F32", "F32_F32_F32", "S32_EXPRCX_S32", "F32_F32_F32_F32",
	"VOID_STR", "VOID_ENTAIO_ENTAI", "S32_ENTAI", "S64_EXPRCX", "FRETV_EXPRCX_EXPRPRT_ENTAO_STR_ERRSST",
	"FRETV_EXPRCX_FLTOUT_STR_STR_ERRSST", "FRETV_EXPRCX_INTOUT_STR_STR_ERRSST", "FRETV_EXPRCX_LMAT4O_STR_STR_ERRSTR",
	"FRETV_EXPRCX_STROUT_STR_STR_ERRSST", "F32_EXPRCX_STR", "S32_EXPRCX_STR", "FRETV_EXPRCX_LMAT4O_STR_ERRSST",
	"STR_EXPRCX_STR", "S32_EXPRCX_CMULTIVAL", "STR_EXPRCX_S64", "STR_EXPRCX_S64_U32", "VOID_LMAT4O_F32_F32_F32",
	"S64_S32_S32", "FRETV_EXPRCX_STR_STR_S32", "VOID_LMAT4O_LMAT4I_F32_F32_F32", "FRETV_EXPRCX_LMAT4O_STR_ERRSTR",
	"F32_LMAT4I", "S32_S32_S32", "VOID_LMAT4O_F32_F32_F32_F32_F32_F32", "S32_F32_F32_F32", "VOID_EXPRCX_ENTAI_STR",
	"VOID_EXPRCX_STR_F32", "VOID_EXPRCX_STR_S32", "VOID_EXPRCX_STR_LMAT4I", "VOID_EXPRCX_STR_STR", "S32_STR_STR",
	"S64_STR_STR", "S64_STR_STR_S64", "S64_STR", "STR_EXPRCX_STR_S64_S64", "STR_EXPRCX_STR_S64", "STR_EXPRCX_STR_STR",
	"F32_STR", "F32_EXPRCX_S64", "U32_U32", "FRETV_EXPRCX_STROUT_U32_STR_ERRSTR",
	"FRETV_EXPRCX_STROUT_U32_STR_STR_ERRSTR", "F32_F32_F32_F32_F32_F32", "FRETV_EXPRCX_INTOUT_STR_STR_ERRSTR",
	"FRETV_EXPRCX_INTOUT_STR_STR_S32_ERRSTR", "FRETV_EXPRCX_STROUT_STR_S32_ERRSTR", "STR_EXPRCX_STR_BOOL",
	"S64_EXPRCX_STR", "FRETV_EXPRCX_STROUT_STR_ERRSTR", "FRETV_EXPRCX_STROUT_STR_STR_ERRSTR",
	"FRETV_EXPRCX_STROUT_STRUCT_ERRSTR"};

// The index in kExprCodeNames is the code itself, so the list has to stay in step with the
// EXPRCODE constants that exprCallFuncByCode switches on. "BOOL_STR" gives 1 and "S32_STR" gives
// 2. Entry 0 is null and skipped, leaving 0 free to mean no such code. Unlike tags and function
// names, the comparison respects case.
int exprCodeFromName(const char *name)
{
	for (int i = 1; name && i <= EXPRCODE_COUNT; i++)
		if (!strcmp(kExprCodeNames[i], name))
			return i;
	return 0;
}

// ---- Registration -------------------------------------------------------------------

static ExprFuncDesc **sFuncs; // EArray, in registration order
// Counts calls of exprRegisterFunctionArray, including those with an empty array.
static int sRegistrations;
// Sums the counts handed to exprRegisterFunctionArray. Functions registered singly are not
// included, and a descriptor passed twice counts twice, so this can differ from the size of
// sFuncs.
static int sDescriptors;

// The registry by name without regard to case: open addressing over a
// caseless hash of the text. The names are not pooled, so registering the
// functions does not decide the pooled spelling of other texts.
typedef struct FuncSlot {
	const char *name; // the descriptor's own
	// Borrowed, like the name: the descriptor must live as long as the registry does.
	ExprFuncDesc *desc;
} FuncSlot;
static FuncSlot *sSlots;
static uint32_t sSlotCount; // a power of two, at least twice the functions

// Folds A to Z to lower case before mixing, so "Foo" and "FOO" start probing at the same slot, as
// the caseless comparison in the probes requires. The final mask works because sSlotCount is a
// power of two: with 256 slots it keeps the low 8 bits. Must not be called while sSlotCount is 0.
static uint32_t slotOf(const char *name)
{
	uint32_t h = 2166136261u;
	for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
		unsigned char c = *p >= 'A' && *p <= 'Z' ? (unsigned char)(*p + 32) : *p;
		h = (h ^ c) * 16777619u;
	}
	return h & (sSlotCount - 1);
}

// Declared early because growing the table reinserts its entries through slotsPut, which itself
// may call slotsGrow.
static void slotsPut(const char *name, ExprFuncDesc *desc);

// Doubles the table, or makes the first 256 slots, and inserts the old entries again. They can't
// be copied across in place, since a name's slot depends on the mask and the mask changes with the
// size.
static void slotsGrow(void)
{
	FuncSlot *old = sSlots;
	uint32_t oldCount = sSlotCount;
	sSlotCount = oldCount ? oldCount * 2 : 256;
	sSlots = (FuncSlot *)memTrackCalloc(sSlotCount, sizeof(FuncSlot), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	// The size is already doubled here, so the growth test inside slotsPut is false for these
	// inserts and the recursion ends after one level.
	for (uint32_t i = 0; i < oldCount; i++)
		if (old[i].name)
			slotsPut(old[i].name, old[i].desc);
	memTrackFree(old, MEMTRACK_BLOCK_ORDINARY);
}

// Inserts a name or takes over the slot of an equal one. The caller pushes the descriptor to
// sFuncs first, so the size test already counts it: the 127th function still fits in 256 slots
// (127 * 2 + 2 = 256), the 128th makes 258 and grows the table to 512.
static void slotsPut(const char *name, ExprFuncDesc *desc)
{
	// Growth has to come before slotOf, because a slot computed with the old mask would be wrong
	// afterwards. Keeping at least half of the slots empty also guarantees that the probe loops
	// here and in exprFuncFindByName end.
	if ((uint32_t)eaSize(&sFuncs) * 2 + 2 > sSlotCount)
		slotsGrow();
	uint32_t i = slotOf(name);
	while (sSlots[i].name && utils_stricmp(sSlots[i].name, name))
		i = (i + 1) & (sSlotCount - 1);
	// The name is replaced together with the descriptor, so the slot does not keep pointing at
	// text that belongs to the replaced one.
	sSlots[i].name = name;
	sSlots[i].desc = desc;
}

// Probes from the hashed slot until the name or an empty slot turns up. Stopping at an empty slot
// is valid because entries are never taken out of the table, only overwritten, so no gap can open
// in the middle of a probe run. No tag filtering happens here; exprFuncTableFind adds it.
ExprFuncDesc *exprFuncFindByName(const char *name)
{
	// Before the first registration there is no slot array to probe, and the mask would be
	// meaningless.
	if (!name || !sSlotCount)
		return NULL;
	for (uint32_t i = slotOf(name); sSlots[i].name; i = (i + 1) & (sSlotCount - 1))
		if (!utils_stricmp(sSlots[i].name, name))
			return sSlots[i].desc;
	return NULL;
}

// Adds one descriptor and fills in its parsedTags, argc and ExprCodeEnum. The registry keeps the
// pointer, so desc and its texts must outlive it. A different descriptor of the same name is
// refused with an assertion when failOnDuplicate is set; otherwise it takes the place of the old
// one. A null descriptor or one without a name is ignored.
void exprRegisterFunction(ExprFuncDesc *desc, int failOnDuplicate, int codesAlreadySet)
{
	if (!desc || !desc->funcName)
		return;
	// The duplicate check comes before any change, so a refused descriptor is left as it was and
	// does not touch the tags' used flags.
	ExprFuncDesc *existing = exprFuncFindByName(desc->funcName);
	if (existing == desc)
		return; // registering the same descriptor again is harmless
	if (existing && failOnDuplicate) {
		assertmsgf(0, "Duplicate function entry found for function %s", desc->funcName);
		return;
	}
	// A fresh descriptor arrives without a tag set. One that already has a set trips the
	// development assertion, and the new bits are then added to the old ones.
	if (desc->parsedTags) {
		devassertmsg(0, "!desc->parsedTags");
	} else {
		desc->parsedTags =
			(uint64_t *)memTrackCalloc(1, sizeof(uint64_t), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	}
	// The tag list ends at the first null entry or after EXPR_MAX_TAGS.
	for (int t = 0; t < EXPR_MAX_TAGS && desc->tags[t]; t++) {
		int bit = tagIndex(desc->tags[t]);
		// An unknown tag is reported and skipped, but registration goes on. A function left with
		// no known tag can still be found by exprFuncFindByName or without a table, but not
		// through a function table, since its set has no bit to share.
		if (bit < 0) {
			Errorf(0, __FILE__, __LINE__, "Expression function %s using unknown tag %s", desc->funcName, desc->tags[t]);
			continue;
		}
		*desc->parsedTags |= (uint64_t)1 << bit;
		uint32_t flags = desc->funcFlags & (EXPRFUNC_SELFPTR | EXPRFUNC_PARTITION);
		// The needs are merged into the tag before the allowed checks below, so a function that
		// breaks the rule still changes what exprTagUsesSelfPtr, exprTagUsesPartition and later
		// exprFuncTableAddTag calls see.
		sTags[bit].used |= flags;
		if ((flags & EXPRFUNC_SELFPTR) && !(sTags[bit].allowed & EXPRFUNC_SELFPTR))
			assertmsgf(0,
				"Function %s requires a self pointer, but that's not allowed when using tag %s. This is super-bad "
				"because it will twiddle the self-pointer bit on this Expr tag, potentially causing a deluge of "
				"misleading errors",
				desc->funcName, sTags[bit].name);
		if ((flags & EXPRFUNC_PARTITION) && !(sTags[bit].allowed & EXPRFUNC_PARTITION))
			Errorf(0, __FILE__, __LINE__, "Function %s requires a partition, but that's not allowed when using tag %s",
				desc->funcName, sTags[bit].name);
	}
	// Arguments end at the first one with type 0, so argc is derived here and a value set by the
	// caller is overwritten. With argument types {x, y, 0} it becomes 2.
	desc->argc = 0;
	while (desc->argc < EXPR_MAX_ARGS && desc->args[desc->argc].type)
		desc->argc++;
	// Static-check types named by arguments and by the return value are announced together with
	// their category, so that they are known once the function is registered.
	for (int a = 0; a < desc->argc; a++)
		if (desc->args[a].staticCheckType)
			exprRegisterStaticCheckType(desc->args[a].staticCheckType, desc->args[a].scTypeCategory);
	if (desc->returnType.staticCheckType)
		exprRegisterStaticCheckType(desc->returnType.staticCheckType, desc->returnType.scTypeCategory);
	// Without codesAlreadySet the code is looked up from its text, and a name that is not in the
	// list is an assertion. With it the caller's number is kept.
	if (!codesAlreadySet) {
		desc->ExprCodeEnum = exprCodeFromName(desc->ExprCodeName);
		if (!desc->ExprCodeEnum)
			assertmsgf(0, "Invalid exprCode %s. You probably need to recompile because you used structparser 'fast' mode.",
				desc->ExprCodeName ? desc->ExprCodeName : "");
	} else if (!desc->ExprCodeEnum) {
		// No code was supplied. The -1 differs from the 0 of an unresolved code and from the
		// positive codes that exprCodeFromName gives.
		desc->ExprCodeEnum = -1;
	}
	// Only the list needs the removal; slotsPut below overwrites the old entry's slot because the
	// names are equal.
	if (existing)
		eaFindAndRemove(&sFuncs, existing);
	// Must stay ahead of slotsPut, whose growth test relies on eaSize already including this
	// descriptor.
	eaPush(&sFuncs, desc);
	slotsPut(desc->funcName, desc);
}

// Registers a block of descriptors with failOnDuplicate on, so a name that another descriptor
// already holds is an assertion. The registry points into the array, which therefore has to stay
// in place. A null array registers nothing, though the counters still move.
void exprRegisterFunctionArray(ExprFuncDesc *descs, int count, int codesAlreadySet)
{
	sRegistrations++;
	for (int i = 0; descs && i < count; i++)
		exprRegisterFunction(&descs[i], 1, codesAlreadySet);
	if (count > 0)
		sDescriptors += count;
}

int exprFunctionArrayRegistrations(void) { return sRegistrations; }

int exprFunctionDescriptorCount(void) { return sDescriptors; }

// Null and empty texts add nothing, so they are equivalent for the checksum. Case is ignored,
// matching the function lookup.
static void crcText(const char *text)
{
	if (text && text[0])
		cryptAdler32UpdateCaseless(text, (int)strlen(text));
}

// Splits the value into bytes, lowest first, so the checksum does not depend on the byte order of
// the machine. 0x01020304 is fed as 04 03 02 01.
static void crcInt(uint32_t value)
{
	uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
	cryptAdler32Update(bytes, 4);
}

// A checksum of the function's declared interface: name, tags, arguments, whether it has a
// static-check function, and return type. Changing the order of tags or arguments changes it;
// changing funcFlags or the calling code does not. An unknown name gives 0.
uint32_t exprFuncGetCRCByName(const char *name)
{
	ExprFuncDesc *desc = exprFuncFindByName(name);
	if (!desc)
		return 0;
	// The running checksum is kept behind these calls, not passed to them, so no other checksum
	// may be started between here and cryptAdler32Final.
	cryptAdler32Init();
	crcText(desc->funcName);
	for (int t = 0; t < EXPR_MAX_TAGS && desc->tags[t]; t++)
		crcText(desc->tags[t]);
	// Stops at type 0 by itself instead of reading argc, the same end rule that registration uses.
	for (int a = 0; a < EXPR_MAX_ARGS && desc->args[a].type; a++) {
		const ExprFuncArg *arg = &desc->args[a];
		crcInt(arg->type);
		crcText(arg->name);
		crcText(arg->staticCheckType);
		// The type name counts only when the argument has a resolved table.
		if (arg->ptrTable)
			crcText(arg->ptrTypeName);
		crcInt((uint32_t)arg->scTypeCategory);
		crcInt((uint32_t)arg->allowNULLPtr);
	}
	crcInt(desc->staticCheckFunction ? 1 : 0);
	crcInt(desc->returnType.type);
	return cryptAdler32Final();
}

// Prints each tag's permissions and actual use, followed by its functions. A function with several
// tags appears under each of them.
AUTO_COMMAND ACMD_EXTERN_C;
void printExprTagStats(void)
{
	for (int bit = 0; bit < EXPR_NUM_TAGS; bit++) {
		const ExprTag *tag = &sTags[bit];
		printf_timed("Tag: %s\n", tag->name);
		printf_timed("SelfPtr: %s, %s\n", (tag->allowed & EXPRFUNC_SELFPTR) ? "allowed" : "not allowed",
			(tag->used & EXPRFUNC_SELFPTR) ? "using" : "not using");
		printf_timed("Partition: %s, %s\n", (tag->allowed & EXPRFUNC_PARTITION) ? "allowed" : "not allowed",
			(tag->used & EXPRFUNC_PARTITION) ? "using" : "not using");
		// Runs backwards through the list, so the functions registered last are printed first.
		for (int i = eaSize(&sFuncs) - 1; i >= 0; i--) {
			const ExprFuncDesc *desc = sFuncs[i];
			if (!hasBit(desc->parsedTags, bit))
				continue;
			printf_timed("%s%s  %s\n", (desc->funcFlags & EXPRFUNC_SELFPTR) ? "S " : "  ",
				(desc->funcFlags & EXPRFUNC_PARTITION) ? "P " : "  ", desc->funcName);
		}
	}
}

// ---- Function tables ------------------------------------------------------------------

static ExprFuncTable **sFuncTables;

// Default that leaves location untouched; it applies when the program supplies no version of its
// own.
void DEFAULT_LATELINK_GetLocationNameForExpressionFuncServerMonitoring(char **location) { (void)location; }

// Default for programs that have no further functions to request.
void DEFAULT_LATELINK_RequestAdditionalExprFuncs(void) {}

// There is no sensible general rule for which entities belong in an array, so this default fails
// its check. A program that reaches it has to provide its own version. The 0 leaves the entity
// out.
int DEFAULT_LATELINK_exprFuncHelperShouldIncludeInEntArray(Entity *entity, int partition, int flags)
{
	(void)entity, (void)partition, (void)flags;
	HK_CHECK(0, "0", "You must override which entities to include");
	return 0;
}

// Hands out the address of the list so that callers can use it with the EArray functions.
ExprFuncTable ***exprFuncTableRegistry(void) { return &sFuncTables; }

// The hash table is not updated by changes made through this address. Adding a function has to go
// through exprRegisterFunction, or lookups by name will not see it.
ExprFuncDesc ***exprFuncRegistry(void) { return &sFuncs; }

// A linear search without regard to case. A null name gives null.
ExprFuncTable *exprFuncTableGetByName(const char *name)
{
	for (int i = 0; name && i < eaSize(&sFuncTables); i++)
		if (!fast_stricmp(sFuncTables[i]->name, name))
			return sFuncTables[i];
	return NULL;
}

const char *exprFuncTableGetName(const ExprFuncTable *table) { return table ? table->name : NULL; }

// Creates a table with no tags, so it finds no function until exprFuncTableAddTag is called. Names
// must be unique without regard to case, because exprFuncTableGetByName returns the first match.
// The memory is charged to the caller's file and line.
ExprFuncTable *exprFuncTableCreate_dbg(const char *name, const char *file, int line)
{
	if (exprFuncTableGetByName(name))
		assertmsgf(0, "Two Function tables named %s", name);
	ExprFuncTable *table = (ExprFuncTable *)memTrackCalloc(1, sizeof(ExprFuncTable), MEMTRACK_BLOCK_ORDINARY, file, line);
	table->name = allocAddString_dbg(name ? name : "", 0, 0, 0, file, line);
	eaPush(&sFuncTables, table);
	return table;
}

// Gives a context whose expressions can call no registered function, as long as no tag is added to
// the shared table. Setting an empty table differs from setting none: exprFuncTableFind treats a
// null table as no filter and would let every function through.
ExprContext *exprContextCreateWithEmptyTable_dbg(uint32_t scratchSize, const char *file, int line)
{
	static ExprFuncTable *sEmpty;
	if (!sEmpty) {
		// Another caller may already have created a table of this name, and creating a second
		// would trip the duplicate assertion. The result is kept, so the search happens once.
		sEmpty = exprFuncTableGetByName("Empty");
		if (!sEmpty)
			sEmpty = exprFuncTableCreate_dbg("Empty", __FILE__, __LINE__);
	}
	ExprContext *context = exprContextCreate_dbg(scratchSize, file, line);
	exprContextSetFuncTable(context, sEmpty);
	return context;
}

// Opens all functions of a tag to the table. Functions registered under the tag later are found
// too, since lookups compare bits live, but the flags are copied from the tag now and do not
// follow later registrations. An unknown tag is reported and changes nothing.
void exprFuncTableAddTag(ExprFuncTable *table, const char *tag)
{
	if (!table || !tag)
		return;
	int bit = tagIndex(tag);
	if (bit < 0) {
		Errorf(0, __FILE__, __LINE__, "Trying to add functions of tag %s, but tag is not registered", tag);
		return;
	}
	table->tagSet |= (uint64_t)1 << bit;
	// Remembers only the first tag that brought the need. If tags A, B and C are added in that
	// order and B and C use the self pointer, selfPtrTag stays B.
	if ((sTags[bit].used & EXPRFUNC_SELFPTR) && !(table->flags & EXPRFUNC_SELFPTR)) {
		table->flags |= EXPRFUNC_SELFPTR;
		table->selfPtrTag = sTags[bit].name;
	}
	// The partition need is tracked apart from the self pointer, so the two recorded tags can
	// differ.
	if ((sTags[bit].used & EXPRFUNC_PARTITION) && !(table->flags & EXPRFUNC_PARTITION)) {
		table->flags |= EXPRFUNC_PARTITION;
		table->partitionTag = sTags[bit].name;
	}
}

// Gives 0 for a null table and for an unknown tag.
int exprFuncTableHasTag(const ExprFuncTable *table, const char *tag)
{
	int bit = tagIndex(tag);
	return table && bit >= 0 && hasBit(&table->tagSet, bit);
}

// Finds the function by name first, then lets the table decide whether it is visible. A name that
// exists but has no tag in common with the table looks the same to the caller as an unknown one:
// null.
ExprFuncDesc *exprFuncTableFind(const ExprFuncTable *table, const char *funcName)
{
	ExprFuncDesc *desc = exprFuncFindByName(funcName);
	// Without a table there is nothing to filter by, so the registry's answer is returned as it
	// is.
	if (!desc || !table)
		return desc;
	// One shared bit is enough. With tags at bits 2 and 5 on the function (0x24) and only bit 5 in
	// the table (0x20), the overlap is 0x20 and the function is found.
	return desc->parsedTags && (*desc->parsedTags & table->tagSet) ? desc : NULL;
}

uint32_t exprFuncTableGetFlags(const ExprFuncTable *table) { return table ? table->flags : 0; }

// Null when no tag of the table has needed a self pointer.
const char *exprFuncTableGetSelfPtrTag(const ExprFuncTable *table) { return table ? table->selfPtrTag : NULL; }

const char *exprFuncTableGetPartitionTag(const ExprFuncTable *table) { return table ? table->partitionTag : NULL; }

// ---- Calls ---------------------------------------------------------------------------------

static void copyMatrix(const float *source, float *destination)
{
	// The twelve floats are treated as four rows of three: the three axes, then the position.
	copyMat4((const float(*)[3])source, (float(*)[3])destination);
}

// Returns the argument's own storage, not a copy, so a function that takes a matrix must only read
// it.
static float *argMat(MultiVal **args, int i) { return args[i]->vec; }

// A new identity matrix in the context's scratch memory.
static float *outMat(ExprContext *context)
{
	static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
	// Scratch memory outlives the call, which the answer needs because it will point at this
	// block; a local array would be gone by then.
	float *m = (float *)exprContextAllocScratch(context, 12 * sizeof(float));
	// Starting from the identity means that a function which fills only the position, or nothing
	// at all, still answers with a usable matrix.
	copyMatrix(kIdentity, m);
	return m;
}

// Stores the pointer without copying, so the matrix is valid only as long as the context's scratch
// memory. A caller that keeps the answer past the evaluation must copy the floats.
static void answerMat(MultiVal *answer, float *m)
{
	MultiValClear(answer);
	answer->type = EXPR_LOC_MATRIX_TYPE;
	answer->vec = m;
}

// The error answer of a status 1.
static int answerConstError(MultiVal *answer, const char *message)
{
	// An error travels as a value of type MULTI_INVALID whose str is the message. The message is
	// borrowed, so it has to stay alive until the answer has been read. A null message becomes the
	// empty string, so readers need no null test.
	MultiValClear(answer);
	answer->type = MULTI_INVALID;
	answer->str = message ? message : "";
	return ExprFuncReturnError;
}

// Reads intval without checking the type and keeps the low 32 bits: 4294967297 arrives as 1. The
// integer helpers rely on the evaluator having passed an integer.
static int32_t argS32(MultiVal **args, int i) { return (int32_t)args[i]->intval; }
static uint32_t argU32(MultiVal **args, int i) { return (uint32_t)args[i]->intval; }
static int64_t argS64(MultiVal **args, int i) { return args[i]->intval; }
// Only the low byte decides: 2 is true, 256 is false.
static bool argBool(MultiVal **args, int i) { return (uint8_t)args[i]->intval != 0; }
static const char *argStr(MultiVal **args, int i) { return args[i]->str; }

// The one numeric helper that looks at the type, so integer arguments may be given where a float
// is expected. Large integers are rounded to float precision: 16777217 becomes 16777216. Other
// types trip the development assertion and read as 0.
static float argF32(MultiVal **args, int i)
{
	const MultiVal *v = args[i];
	if (MULTI_KIND(v->type) == MULTI_FLOAT)
		return (float)v->floatval;
	if (MULTI_KIND(v->type) == MULTI_INT)
		return (float)v->intval;
	devassertmsg(0, "Non-float type accessed as float");
	return 0.0f;
}

static void answerInt(MultiVal *answer, int64_t v) { MultiValSetInt(answer, v); }
static void answerFloat(MultiVal *answer, double v) { MultiValSetFloat(answer, v); }

// Borrows the text, so a function that returns a string must give one that outlives the call, such
// as a literal, pooled text or scratch memory. Null is turned into the empty string.
static void answerStr(MultiVal *answer, const char *text)
{
	MultiValClear(answer);
	answer->type = MULTI_STRING;
	answer->str = text ? text : "";
}

// Entity arrays: the ENT value holds the array's handle.
static void ***argEnt(MultiVal **args, int i) { return (void ***)args[i]->ptr; }

// Accepts null so that callers need not test the handle; exprContextReleaseEntArray is reached
// only with a real one.
static void releaseEnt(ExprContext *context, void ***array)
{
	if (array)
		exprContextReleaseEntArray(context, array);
}

// Moves the handle into the answer. The array stays lent until a later call consumes it as an
// input or the context releases all of its arrays.
static void answerEnt(MultiVal *answer, void ***array)
{
	MultiValClear(answer);
	answer->type = MULTI_NP_ENTITYARRAY;
	answer->ptr = array;
}

// The object of a struct argument's variable record.
static void *argStruct(MultiVal **args, int i)
{
	// The value points at an ExprVar record, not at the object, so one more step is needed. A null
	// record gives a null object, which the function must be able to take.
	const ExprVar *var = (const ExprVar *)args[i]->ptr;
	return var ? var->pointer : NULL;
}

// A STROUT answer: the error answer on status 1, else the text.
static int answerStrOut(MultiVal *answer, int status, const char *out, char **errorText)
{
	// Only the error status turns into an error answer. Any other status is returned along with
	// the text, so the caller must look at the status and not just the answer.
	if (status == ExprFuncReturnError)
		return answerConstError(answer, errorText && *errorText ? *errorText : "");
	answerStr(answer, out);
	return status;
}

// Calls function with the signature named by desc->ExprCodeEnum. The cast must match the real
// declaration exactly, since C++ leaves a call through another function type undefined. Nothing
// here checks the number or types of args; they must already fit. Plain signatures return 0, while
// FRETV ones pass on the function's status. ERRSTR signatures write their message through the
// caller's errorText; ERRSST ones use a local constant pointer.
int exprCallFuncByCode(MultiVal **args, MultiVal *answer, ExprContext *context, char **errorText, ExprFuncDesc *desc,
	void *function)
{
	// Shortens the casts below.
	typedef ExprContext *Cx;
	switch (desc->ExprCodeEnum) {
	case EXPRCODE_BOOL_STR:
		answerInt(answer, (int8_t)((bool (*)(const char *))function)(argStr(args, 0)));
		return 0;
	case EXPRCODE_S32_STR:
		answerInt(answer, ((int32_t(*)(const char *))function)(argStr(args, 0)));
		return 0;
	case EXPRCODE_STR_STR:
		answerStr(answer, ((const char *(*)(const char *))function)(argStr(args, 0)));
		return 0;
	case EXPRCODE_S32:
		answerInt(answer, ((int32_t(*)(void))function)());
		return 0;
	case EXPRCODE_BOOL:
		answerInt(answer, (int8_t)((bool (*)(void))function)());
		return 0;
	case EXPRCODE_STR:
		answerStr(answer, ((const char *(*)(void))function)());
		return 0;
	case EXPRCODE_S32_S32_S32_S32:
		answerInt(answer, ((int32_t(*)(int32_t, int32_t, int32_t))function)(argS32(args, 0), argS32(args, 1),
			argS32(args, 2)));
		return 0;
	case EXPRCODE_STR_S32_STR_STR:
		answerStr(answer, ((const char *(*)(int32_t, const char *, const char *))function)(argS32(args, 0),
			argStr(args, 1), argStr(args, 2)));
		return 0;
	case EXPRCODE_STR_EXPRCX_F32:
		answerStr(answer, ((const char *(*)(Cx, float))function)(context, argF32(args, 0)));
		return 0;
	case EXPRCODE_F32_F32:
		answerFloat(answer, ((float (*)(float))function)(argF32(args, 0)));
		return 0;
	case EXPRCODE_F32_F32_F32:
		answerFloat(answer, ((float (*)(float, float))function)(argF32(args, 0), argF32(args, 1)));
		return 0;
	case EXPRCODE_S32_EXPRCX_S32:
		answerInt(answer, ((int32_t(*)(Cx, int32_t))function)(context, argS32(args, 0)));
		return 0;
	case EXPRCODE_F32_F32_F32_F32:
		answerFloat(answer,
			((float (*)(float, float, float))function)(argF32(args, 0), argF32(args, 1), argF32(args, 2)));
		return 0;
	// A function without a result leaves answer untouched, here and in the other VOID cases that
	// have no matrix or entity output. The caller must not expect it to be cleared.
	case EXPRCODE_VOID_STR:
		((void (*)(const char *))function)(argStr(args, 0));
		return 0;
	case EXPRCODE_S64_EXPRCX:
		answerInt(answer, ((int64_t(*)(Cx))function)(context));
		return 0;
	case EXPRCODE_F32_EXPRCX_STR:
		answerFloat(answer, ((float (*)(Cx, const char *))function)(context, argStr(args, 0)));
		return 0;
	case EXPRCODE_S32_EXPRCX_STR:
		answerInt(answer, ((int32_t(*)(Cx, const char *))function)(context, argStr(args, 0)));
		return 0;
	case EXPRCODE_STR_EXPRCX_STR:
		answerStr(answer, ((const char *(*)(Cx, const char *))function)(context, argStr(args, 0)));
		return 0;
	case EXPRCODE_S32_EXPRCX_CMULTIVAL:
		// Passes the whole value instead of unpacking it, so the function can accept several types
		// and has to check the type itself.
		answerInt(answer, ((int32_t(*)(Cx, const MultiVal *))function)(context, args[0]));
		return 0;
	case EXPRCODE_STR_EXPRCX_S64:
		answerStr(answer, ((const char *(*)(Cx, int64_t))function)(context, argS64(args, 0)));
		return 0;
	case EXPRCODE_STR_EXPRCX_S64_U32:
		answerStr(answer,
			((const char *(*)(Cx, int64_t, uint32_t))function)(context, argS64(args, 0), argU32(args, 1)));
		return 0;
	case EXPRCODE_VOID_LMAT4O_F32_F32_F32: {
		// VOID in these matrix signatures describes only the C return type; the expression still
		// gets a result, the matrix written through the first parameter.
		float *m = outMat(context);
		((void (*)(float *, float, float, float))function)(m, argF32(args, 0), argF32(args, 1), argF32(args, 2));
		answerMat(answer, m);
		return 0;
	}
	case EXPRCODE_VOID_LMAT4O_LMAT4I_F32_F32_F32: {
		float *m = outMat(context);
		((void (*)(float *, const float *, float, float, float))function)(m, argMat(args, 0), argF32(args, 1),
			argF32(args, 2), argF32(args, 3));
		answerMat(answer, m);
		return 0;
	}
	case EXPRCODE_VOID_LMAT4O_F32_F32_F32_F32_F32_F32: {
		float *m = outMat(context);
		((void (*)(float *, float, float, float, float, float, float))function)(m, argF32(args, 0), argF32(args, 1),
			argF32(args, 2), argF32(args, 3), argF32(args, 4), argF32(args, 5));
		answerMat(answer, m);
		return 0;
	}
	case EXPRCODE_FRETV_EXPRCX_LMAT4O_STR_ERRSTR: {
		float *m = outMat(context);
		// On an error the matrix is not put into the answer; its scratch block is simply left for
		// the context to release.
		int status = ((int (*)(Cx, float *, const char *, char **))function)(context, m, argStr(args, 0), errorText);
		if (status == ExprFuncReturnError) {
			MultiValClear(answer);
			answer->type = MULTI_INVALID;
			answer->str = errorText && *errorText ? *errorText : "";
			return status;
		}
		answerMat(answer, m);
		return status;
	}
	case EXPRCODE_F32_LMAT4I:
		answerFloat(answer, ((float (*)(const float *))function)(argMat(args, 0)));
		return 0;
	case EXPRCODE_VOID_EXPRCX_STR_LMAT4I:
		((void (*)(Cx, const char *, const float *))function)(context, argStr(args, 0), argMat(args, 1));
		return 0;
	case EXPRCODE_S64_S32_S32:
		answerInt(answer, ((int64_t(*)(int32_t, int32_t))function)(argS32(args, 0), argS32(args, 1)));
		return 0;
	case EXPRCODE_S32_S32_S32:
		answerInt(answer, ((int32_t(*)(int32_t, int32_t))function)(argS32(args, 0), argS32(args, 1)));
		return 0;
	case EXPRCODE_S32_F32_F32_F32:
		answerInt(answer,
			((int32_t(*)(float, float, float))function)(argF32(args, 0), argF32(args, 1), argF32(args, 2)));
		return 0;
	case EXPRCODE_VOID_EXPRCX_STR_F32:
		((void (*)(Cx, const char *, float))function)(context, argStr(args, 0), argF32(args, 1));
		return 0;
	case EXPRCODE_VOID_EXPRCX_STR_S32:
		((void (*)(Cx, const char *, int32_t))function)(context, argStr(args, 0), argS32(args, 1));
		return 0;
	case EXPRCODE_VOID_EXPRCX_STR_STR:
		((void (*)(Cx, const char *, const char *))function)(context, argStr(args, 0), argStr(args, 1));
		return 0;
	case EXPRCODE_S32_STR_STR:
		answerInt(answer, ((int32_t(*)(const char *, const char *))function)(argStr(args, 0), argStr(args, 1)));
		return 0;
	case EXPRCODE_S64_STR_STR:
		answerInt(answer, ((int64_t(*)(const char *, const char *))function)(argStr(args, 0), argStr(args, 1)));
		return 0;
	case EXPRCODE_S64_STR_STR_S64:
		answerInt(answer, ((int64_t(*)(const char *, const char *, int64_t))function)(argStr(args, 0),
			argStr(args, 1), argS64(args, 2)));
		return 0;
	case EXPRCODE_S64_STR:
		answerInt(answer, ((int64_t(*)(const char *))function)(argStr(args, 0)));
		return 0;
	case EXPRCODE_STR_EXPRCX_STR_S64_S64:
		answerStr(answer, ((const char *(*)(Cx, const char *, int64_t, int64_t))function)(context, argStr(args, 0),
			argS64(args, 1), argS64(args, 2)));
		return 0;
	case EXPRCODE_STR_EXPRCX_STR_S64:
		answerStr(answer,
			((const char *(*)(Cx, const char *, int64_t))function)(context, argStr(args, 0), argS64(args, 1)));
		return 0;
	case EXPRCODE_STR_EXPRCX_STR_STR:
		answerStr(answer, ((const char *(*)(Cx, const char *, const char *))function)(context, argStr(args, 0),
			argStr(args, 1)));
		return 0;
	case EXPRCODE_F32_STR:
		answerFloat(answer, ((float (*)(const char *))function)(argStr(args, 0)));
		return 0;
	case EXPRCODE_F32_EXPRCX_S64:
		answerFloat(answer, ((float (*)(Cx, int64_t))function)(context, argS64(args, 0)));
		return 0;
	case EXPRCODE_U32_U32:
		// The unsigned result widens without a sign: 0xFFFFFFFF is answered as 4294967295, not -1.
		answerInt(answer, ((uint32_t(*)(uint32_t))function)(argU32(args, 0)));
		return 0;
	case EXPRCODE_F32_F32_F32_F32_F32_F32:
		answerFloat(answer, ((float (*)(float, float, float, float, float))function)(argF32(args, 0), argF32(args, 1),
			argF32(args, 2), argF32(args, 3), argF32(args, 4)));
		return 0;
	case EXPRCODE_STR_EXPRCX_STR_BOOL:
		answerStr(answer,
			((const char *(*)(Cx, const char *, bool))function)(context, argStr(args, 0), argBool(args, 1)));
		return 0;
	case EXPRCODE_S64_EXPRCX_STR:
		answerInt(answer, ((int64_t(*)(Cx, const char *))function)(context, argStr(args, 0)));
		return 0;
	case EXPRCODE_FRETV_EXPRCX_STROUT_STR_ERRSTR: {
		// Starting with the empty string covers functions that succeed without setting their
		// output.
		const char *out = "";
		int status = ((int (*)(Cx, const char **, const char *, char **))function)(context, &out, argStr(args, 0),
			errorText);
		if (status == ExprFuncReturnError) {
			MultiValClear(answer);
			answer->type = MULTI_INVALID;
			answer->str = errorText && *errorText ? *errorText : "";
			return status;
		}
		answerStr(answer, out);
		return status;
	}
	case EXPRCODE_FRETV_EXPRCX_FLTOUT_STR_STR_ERRSST: {
		float out = 0.0f;
		// The function may set this to constant text. It stays null when the function fails
		// without a message, which answerConstError turns into the empty string.
		const char *message = NULL;
		int status = ((int (*)(Cx, float *, const char *, const char *, const char **))function)(context, &out,
			argStr(args, 0), argStr(args, 1), &message);
		if (status == ExprFuncReturnError)
			return answerConstError(answer, message);
		answerFloat(answer, out);
		return status;
	}
	case EXPRCODE_FRETV_EXPRCX_INTOUT_STR_STR_ERRSST: {
		int32_t out = 0;
		const char *message = NULL;
		int status = ((int (*)(Cx, int32_t *, const char *, const char *, const char **))function)(context, &out,
			argStr(args, 0), argStr(args, 1), &message);
		if (status == ExprFuncReturnError)
			return answerConstError(answer, message);
		answerInt(answer, out);
		return status;
	}
	case EXPRCODE_FRETV_EXPRCX_STROUT_STR_STR_ERRSST: {
		const char *out = "";
		const char *message = NULL;
		int status = ((int (*)(Cx, const char **, const char *, const char *, const char **))function)(context, &out,
			argStr(args, 0), argStr(args, 1), &message);
		if (status == ExprFuncReturnError)
			return answerConstError(answer, message);
		answerStr(answer, out);
		return status;
	}
	case EXPRCODE_FRETV_EXPRCX_LMAT4O_STR_STR_ERRSTR: {
		float *m = outMat(context);
		int status = ((int (*)(Cx, float *, const char *, const char *, char **))function)(context, m, argStr(args, 0),
			argStr(args, 1), errorText);
		if (status == ExprFuncReturnError)
			return answerConstError(answer, errorText && *errorText ? *errorText : "");
		answerMat(answer, m);
		return status;
	}
	case EXPRCODE_FRETV_EXPRCX_INTOUT_STR_STR_ERRSTR: {
		int32_t out = 0;
		int status = ((int (*)(Cx, int32_t *, const char *, const char *, char **))function)(context, &out,
			argStr(args, 0), argStr(args, 1), errorText);
		if (status == ExprFuncReturnError)
			return answerConstError(answer, errorText && *errorText ? *errorText : "");
		answerInt(answer, out);
		return status;
	}
	case EXPRCODE_FRETV_EXPRCX_INTOUT_STR_STR_S32_ERRSTR: {
		int32_t out = 0;
		int status = ((int (*)(Cx, int32_t *, const char *, const char *, int32_t, char **))function)(context, &out,
			argStr(args, 0), argStr(args, 1), argS32(args, 2), errorText);
		if (status == ExprFuncReturnError)
			return answerConstError(answer, errorText && *errorText ? *errorText : "");
		answerInt(answer, out);
		return status;
	}
	// There is no output value, so a success leaves answer as it was; only an error writes to it.
	case EXPRCODE_FRETV_EXPRCX_STR_STR_ERRSTR: {
		int status = ((int (*)(Cx, const char *, const char *, char **))function)(context, argStr(args, 0),
			argStr(args, 1), errorText);
		if (status == ExprFuncReturnError)
			return answerConstError(answer, errorText && *errorText ? *errorText : "");
		return status;
	}
	// Has neither an output nor an error text. The status is handed straight back, and the caller
	// can't take a message from answer.
	case EXPRCODE_FRETV_EXPRCX_STR_STR_S32:
		return ((int (*)(Cx, const char *, const char *, int32_t))function)(context, argStr(args, 0), argStr(args, 1),
			argS32(args, 2));
	case EXPRCODE_STR_STR_STR_STR:
		answerStr(answer, ((const char *(*)(const char *, const char *, const char *))function)(argStr(args, 0),
			argStr(args, 1), argStr(args, 2)));
		return 0;
	case EXPRCODE_FRETV_EXPRCX_INTOUT_STR_ERRSTR: {
		int32_t out = 0;
		int status = ((int (*)(Cx, int32_t *, const char *, char **))function)(context, &out, argStr(args, 0), errorText);
		if (status == ExprFuncReturnError)
			return answerConstError(answer, errorText && *errorText ? *errorText : "");
		answerInt(answer, out);
		return status;
	}
	// Combines two entity arrays: the first is changed in place and becomes the answer, so it
	// stays lent, while the second is used up and released.
	case EXPRCODE_VOID_ENTAIO_ENTAI: {
		void ***inOut = argEnt(args, 0), ***in = argEnt(args, 1);
		((void (*)(void ***, void ***))function)(inOut, in);
		releaseEnt(context, in);
		answerEnt(answer, inOut);
		return 0;
	}
	case EXPRCODE_S32_ENTAI: {
		void ***in = argEnt(args, 0);
		// The result is taken before the release, because the function still reads the array and a
		// released one may be handed out again.
		int32_t v = ((int32_t(*)(void ***))function)(in);
		releaseEnt(context, in);
		answerInt(answer, v);
		return 0;
	}
	case EXPRCODE_FRETV_EXPRCX_EXPRPRT_ENTAO_STR_ERRSST: {
		// Takes one of the context's five arrays. On success it leaves through the answer, and
		// whichever function consumes it gives it back.
		void ***out = exprContextGetFreeEntArray(context);
		const char *message = NULL;
		int status = ((int (*)(Cx, int, void ***, const char *, const char **))function)(context, context->partition,
			out, argStr(args, 0), &message);
		if (status == ExprFuncReturnError) {
			// No answer will carry the array after an error, so it has to be released here;
			// otherwise it would stay lent and reduce what later calls can get.
			releaseEnt(context, out);
			return answerConstError(answer, message);
		}
		answerEnt(answer, out);
		return status;
	}
	case EXPRCODE_FRETV_EXPRCX_LMAT4O_STR_ERRSST: {
		float *m = outMat(context);
		const char *message = NULL;
		int status = ((int (*)(Cx, float *, const char *, const char **))function)(context, m, argStr(args, 0), &message);
		if (status == ExprFuncReturnError)
			return answerConstError(answer, message);
		answerMat(answer, m);
		return status;
	}
	case EXPRCODE_VOID_EXPRCX_ENTAI_STR: {
		void ***in = argEnt(args, 0);
		((void (*)(Cx, void ***, const char *))function)(context, in, argStr(args, 1));
		// The input array is used up by the call, as in the other ENTAI cases, so an expression
		// can't use the same handle again afterwards.
		releaseEnt(context, in);
		return 0;
	}
	case EXPRCODE_FRETV_EXPRCX_STROUT_U32_STR_ERRSTR: {
		const char *out = "";
		int status = ((int (*)(Cx, const char **, uint32_t, const char *, char **))function)(context, &out,
			argU32(args, 0), argStr(args, 1), errorText);
		return answerStrOut(answer, status, out, errorText);
	}
	case EXPRCODE_FRETV_EXPRCX_STROUT_U32_STR_STR_ERRSTR: {
		const char *out = "";
		int status = ((int (*)(Cx, const char **, uint32_t, const char *, const char *, char **))function)(context, &out,
			argU32(args, 0), argStr(args, 1), argStr(args, 2), errorText);
		return answerStrOut(answer, status, out, errorText);
	}
	case EXPRCODE_FRETV_EXPRCX_STROUT_STR_S32_ERRSTR: {
		const char *out = "";
		int status = ((int (*)(Cx, const char **, const char *, int32_t, char **))function)(context, &out,
			argStr(args, 0), argS32(args, 1), errorText);
		return answerStrOut(answer, status, out, errorText);
	}
	case EXPRCODE_FRETV_EXPRCX_STROUT_STR_STR_ERRSTR: {
		const char *out = "";
		int status = ((int (*)(Cx, const char **, const char *, const char *, char **))function)(context, &out,
			argStr(args, 0), argStr(args, 1), errorText);
		return answerStrOut(answer, status, out, errorText);
	}
	case EXPRCODE_FRETV_EXPRCX_STROUT_STRUCT_ERRSTR: {
		const char *out = "";
		// The function receives the bare object pointer. Its table is not checked at this point,
		// so the argument must already have been matched to the struct type the function expects.
		int status = ((int (*)(Cx, const char **, void *, char **))function)(context, &out, argStruct(args, 0), errorText);
		return answerStrOut(answer, status, out, errorText);
	}
	// Reached by codes without a case above, including the -1 that registration stores when no
	// code was supplied. A new signature needs a constant, an entry in kExprCodeNames and a case
	// here.
	default:
		assertmsgf(0, "Unhandled exprCode case %s", desc->ExprCodeName ? desc->ExprCodeName : "");
		return 0;
	}
}
