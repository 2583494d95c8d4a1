/*
 * Works out which container fields each registered transaction function or helper locks, and
 * compares the result with the locks declared for it. Definitions and callbacks are registered
 * first. ATRFixupAllFuncs then runs once: it collects each function's own locks, carries callee
 * locks up to callers until a round adds nothing, and finally normalizes and checks them. The lock
 * strings and reports read the lists that this pass leaves in the definitions. A separate part
 * passes structs to local transactions as short marker strings, resolved through a locked map of
 * recorded structs. The remainder checks local calls for lost return logging and keeps sixteen
 * argument slots.
 */
#include "AutoTransSupport.h"

#include <ctype.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ContinuousBuilderSupport.h"
#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "logging.h"
#include "objPath.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "threadutil.h"
#include "timing.h"
#include "triviaoverview.h"
#include "winutil.h"
#include "AutoTransDefs_h_ast.h"
#include "AutoTransSupport_h_ast.h"

// Both switches only add error reports and leave the computed locks alone. ErrorOnFullLocks is
// read during the one-time fixup, so turning it on after that pass reports nothing.
int ErrorOnFullLocks;
int ErrorOnNoAtrLocks;
AUTO_CMD_INT(ErrorOnFullLocks, ErrorOnFullLocks) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0)
	ACMD_COMMENT("if true, then error when someone tries to lock a full container arg without ATR_ALLOW_FULL_LOCK");
AUTO_CMD_INT(ErrorOnNoAtrLocks, ErrorOnNoAtrLocks) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0)
	ACMD_COMMENT("if true, then error when a transaction does not have ATR_LOCKS defined");

static const char kNoComment[] = "(No comments in production mode)";
// Indexed by the enumLockType value, so the order must follow that enum. lockTypeName answers "?"
// for a value outside the table.
static const char *const kLockTypeNames[] = {"NORMAL", "ARRAY_OPS", "INDEXED_NULLISOK", "INDEXED_FAILONNULL",
	"ARRAY_OPS_SPECIAL"};

// The table of functions by name, in registration order for the reports.
static StashTable sFuncTable;
// Holds the same pointers as the name table. The fixup passes and the reports walk this vector,
// while lookups by name use the table, so a function has to be entered in both.
static std::vector<ATR_FuncDef *> sFuncs;
static std::map<std::string, std::string> sSimpleHelpers; // name -> allowed calls
static std::vector<std::string> sNonHelperFuncs;
static std::map<std::string, std::vector<std::string>> sSuspicious; // callee -> callers
static std::vector<ATRFixupCallback> sFixupCallbacks;
static bool sFixupDone;
// Goes up when an entry is added and is not lowered when a wider lock replaces narrower ones.
// propagateLocks compares the value before and after its work to tell whether anything new turned
// up.
static int sChanges; // locks and array uses added, for the propagation rounds
// The one buffer behind GetATRLocksString; each successful call overwrites the text returned by
// the call before.
static char *sLockString;

static const char *lockTypeName(int type)
{
	return type >= 0 && type < (int)(sizeof(kLockTypeNames) / sizeof(kLockTypeNames[0])) ? kLockTypeNames[type] : "?";
}

// ---- always-include fields ------------------------------------------------------------------

static volatile int32_t sFieldListsOnce;
static CRITICAL_SECTION sFieldListsByTPINameMutex;
static std::map<std::string, FieldsList *> sFieldListsByTPIName;

static void buildFieldLists(void)
{
	// Each field list ends with a null, which is what stops the copy loop below; a type with more
	// fields needs a larger array so that the null still fits.
	static const struct {
		const char *type;
		const char *fields[4];
	} kAlwaysInclude[] = {{"Entity", {".myEntityType", ".myContainerID", ".debugName", nullptr}}};
	// The critical section must be initialized exactly once and before anyone enters it, so the
	// once guard comes ahead of the first EnterCriticalSection.
	if (onceGuardBegin(&sFieldListsOnce)) {
		InitializeCriticalSection(&sFieldListsByTPINameMutex);
		onceGuardEnd(&sFieldListsOnce);
	}
	EnterCriticalSection(&sFieldListsByTPINameMutex);
	// The test for an empty map sits inside the lock, so a second thread arriving during the build
	// waits and then finds the lists already made.
	if (sFieldListsByTPIName.empty()) {
		for (const auto &k : kAlwaysInclude) {
			FieldsList *list = (FieldsList *)StructCreate(parse_FieldsList);
			StructSetString(&list->TPIName, k.type);
			for (int i = 0; k.fields[i]; i++)
				eaPush(&list->Fields, StructAllocString(k.fields[i]));
			sFieldListsByTPIName[k.type] = list;
		}
	}
	LeaveCriticalSection(&sFieldListsByTPINameMutex);
}

static bool isAlwaysIncluded(ParseTable *table, const char *path)
{
	// Without a table name or a path there is nothing to match, so the field counts as an ordinary
	// one.
	const char *name = table ? ParserGetTableName(table) : nullptr;
	if (!name || !path)
		return false;
	buildFieldLists();
	bool found = false;
	EnterCriticalSection(&sFieldListsByTPINameMutex);
	for (auto &entry : sFieldListsByTPIName) {
		if (utils_stricmp(entry.first.c_str(), name))
			continue;
		// One leading dot is ignored on both sides, and so is case: "mycontainerid" matches
		// ".myContainerID". The whole path must match, so a path that goes on below a listed field
		// does not count.
		const char *p = path[0] == '.' ? path + 1 : path;
		for (int i = 0; i < eaSize(&entry.second->Fields) && !found; i++) {
			const char *f = entry.second->Fields[i];
			found = !utils_stricmp(f[0] == '.' ? f + 1 : f, p);
		}
	}
	LeaveCriticalSection(&sFieldListsByTPINameMutex);
	return found;
}

// ---- registry -------------------------------------------------------------------------------

void ATRRegisterFunc(ATR_FuncDef *funcDef)
{
	if (!funcDef || !funcDef->FuncName)
		return;
	// Created on first use, so registration needs no set-up call before it. ATRFixupAllFuncs
	// creates the table itself if nothing was registered.
	if (!sFuncTable)
		sFuncTable = stashTableCreateWithStringKeys(16, StashDefault);
	void *old;
	if (stashFindPointer(sFuncTable, funcDef->FuncName, &old)) {
		FatalErrorf("ATR func name collision... found two functions named %s", funcDef->FuncName);
		return;
	}
	// The definition is stored by pointer in both places, not copied. It must outlive the
	// registry, and the fixup later writes its results into it.
	stashAddPointer(sFuncTable, funcDef->FuncName, funcDef, false);
	sFuncs.push_back(funcDef);
}

ATR_FuncDef *ATRFindFunc(const char *name)
{
	void *f = nullptr;
	if (!sFuncTable || !name || !stashFindPointer(sFuncTable, name, &f))
		return nullptr;
	return (ATR_FuncDef *)f;
}

void ATRRegisterSimpleHelper(const char *name, const char *allowedCalls)
{
	// Nothing is recorded in production mode, so there isKnownFunc recognizes only the functions
	// in the table.
	if (isProductionMode() || !name)
		return;
	if (sSimpleHelpers.count(name)) {
		FatalErrorf("ATR func name collision for simple helpers... found two functions named %s", name);
		return;
	}
	sSimpleHelpers[name] = allowedCalls ? allowedCalls : "";
}

// The library's own transaction helpers: the simple ones with the ordinary
// functions each may call, and the trivia overview's.
static void atrRegisterLibraryHelpers(void)
{
	ATRRegisterSimpleHelper("isRealCurrency", "");
	ATRRegisterSimpleHelper("moneyCountPoints", "INTERNAL_AMOUNT,INTERNAL_CURRENCY");
	for (ATR_FuncDef *const *f = triviaOverviewTransactionFuncs(); *f; f++)
		ATRRegisterFunc(*f);
	ATRRegisterSimpleHelper("objSetDebugName", "GlobalTypeToShortName,estrConcatChar,estrConcatString,estrSetSize");
}
AUTO_RUN_INTERNAL(atrRegisterLibraryHelpers, 20);

void ATRAddFixupCallback(ATRFixupCallback callback)
{
	if (callback)
		sFixupCallbacks.push_back(callback);
}

int ATRFixupDone(void)
{
	// Turns true at the start of the pass, so callbacks and other code running inside
	// ATRFixupAllFuncs already see it set.
	return sFixupDone;
}

static ATRContainerArgDef *findArg(ATR_FuncDef *f, int index)
{
	// Matches the argument's declared number, not its place in the list. The list ends at a null
	// ArgName.
	for (ATRContainerArgDef *a = f->containerArgs; a && a->ArgName; a++)
		if (a->ArgIndex == index)
			return a;
	return nullptr;
}

static const ATRSimpleArgDef *findSimpleArg(ATR_FuncDef *f, int index)
{
	for (const ATRSimpleArgDef *s = f->simpleArgs; s && s->name; s++)
		if (s->argIndex == index)
			return s;
	return nullptr;
}

// ---- paths and locks ------------------------------------------------------------------------

static bool isWordChar(char c)
{
	// The cast keeps bytes above 127 from reaching isalnum as negative values, which would be
	// undefined behaviour.
	return isalnum((unsigned char)c) || c == '_';
}

bool ATRPathCovers(const char *a, const char *b)
{
	// An empty path stands for the whole argument and so covers everything, even a null b.
	if (!a || !a[0])
		return true;
	if (!b)
		return false;
	if (!strcmp(a, b))
		return true;
	size_t n = strlen(a);
	// The prefix must end at a name boundary. "inv" covers "inv.items" and "inv[2]" but not
	// "inventory", because there the 'v' is followed by another word character. Reading b[n] is
	// valid since the first n bytes have just matched.
	return !strncmp(a, b, n) && (!isWordChar(b[n]) || !isWordChar(a[n - 1]));
}

static bool lockCovers(const ATRFixedUpLock *lock, const char *path, int type)
{
	// A NORMAL lock takes in the field and all that lies below it. Any other type covers only the
	// same path with the same type.
	if (lock->LockType == LOCKTYPE_NORMAL)
		return ATRPathCovers(lock->DerefString, path);
	return lock->LockType == type && !strcmp(lock->DerefString ? lock->DerefString : "", path);
}

void ATRNormalizeFieldPath(char **out, const char *path)
{
	// Leading dots go, arrows become dots, and the path ends at its first bracket:
	// "..bag->items[3].id" becomes "bag->items[3].id", then "bag.items[3].id", then "bag.items". A
	// bracket at the very start is kept, since the search begins at the second character.
	std::string s = path ? path : "";
	size_t start = s.find_first_not_of('.');
	s = start == std::string::npos ? "" : s.substr(start);
	for (size_t at; (at = s.find("->")) != std::string::npos;)
		s.replace(at, 2, ".");
	size_t bracket = s.size() > 1 ? s.find('[', 1) : std::string::npos;
	if (bracket != std::string::npos)
		s.resize(bracket);
	estrCopy2(out, s.c_str());
}

void ATRNormalizeLockPath(char **out, const char *path)
{
	// Produces the form used in lock strings, with exactly one leading dot: "inv..items." becomes
	// ".inv.items". A leading "[]" is dropped, so "[].hp" gives ".hp". When nothing remains the
	// result is ".*", the whole argument. Applying it again to its own result changes nothing in
	// these cases.
	std::string s = path ? path : "";
	for (size_t at; (at = s.find("..")) != std::string::npos;)
		s.replace(at, 2, ".");
	size_t start = s.find_first_not_of('.');
	s = start == std::string::npos ? "" : s.substr(start);
	if (!s.compare(0, 2, "[]")) {
		s = s.substr(2);
		start = s.find_first_not_of('.');
		s = start == std::string::npos ? "" : s.substr(start);
	}
	s = "." + s;
	if (s == ".")
		s = ".*";
	else if (s.size() > 1 && s.back() == '.')
		s.pop_back();
	estrCopy2(out, s.c_str());
}

static char *formatComment(const char *format, va_list args)
{
	// Production mode shares one fixed text and skips the formatting, but still allocates it, so
	// each lock owns its comment in both modes.
	if (isProductionMode())
		return StructAllocString(kNoComment);
	// A propagated comment quotes the callee's comment after "Then", so the text grows with each
	// level of calls; hence the large buffer.
	char buffer[10000];
	quick_vsprintf(buffer, sizeof(buffer), format, args);
	return StructAllocString(buffer);
}

static void addLockV(ATRContainerArgDef *arg, const char *path, enumLockType type, const char *format, va_list args)
{
	char *norm = nullptr;
	ATRNormalizeFieldPath(&norm, path);
	for (int i = 0; i < eaSize(&arg->Locks); i++) {
		ATRFixedUpLock *l = arg->Locks[i];
		const char *p = l->DerefString ? l->DerefString : "";
		// Nothing is added when the same path already has this type or a NORMAL lock, or when a
		// NORMAL or ARRAY_OPS request lies under a NORMAL lock. With "inv" locked as NORMAL,
		// ARRAY_OPS on "inv.items" is dropped, while INDEXED_NULLISOK on "inv.items" is still
		// stored.
		if ((!strcmp(p, norm) && (l->LockType == type || l->LockType == LOCKTYPE_NORMAL)) ||
			((type == LOCKTYPE_NORMAL || type == LOCKTYPE_ARRAY_OPS) && l->LockType == LOCKTYPE_NORMAL &&
				ATRPathCovers(p, norm))) {
			estrDestroy(&norm);
			return;
		}
	}
	ATRFixedUpLock *lock = (ATRFixedUpLock *)StructCreate(parse_ATRFixedUpLock);
	estrCopy2(&lock->DerefString, norm);
	lock->LockType = type;
	lock->Comment = formatComment(format, args);
	// The new lock may make older ones redundant: NORMAL on "inv" removes any lock on "inv.items".
	// The walk goes backwards so that a removal doesn't shift entries still to be visited, and it
	// comes before the push, or the new lock would remove itself.
	for (int i = eaSize(&arg->Locks) - 1; i >= 0; i--) {
		ATRFixedUpLock *l = arg->Locks[i];
		if (lockCovers(lock, l->DerefString ? l->DerefString : "", l->LockType)) {
			StructDestroy(parse_ATRFixedUpLock, l);
			eaRemove(&arg->Locks, i);
		}
	}
	// A NORMAL lock already takes in the array's elements, so lookups on the same path or below it
	// need no entry of their own.
	if (type == LOCKTYPE_NORMAL) {
		for (int i = eaSize(&arg->EarrayUses) - 1; i >= 0; i--) {
			ATRFixedUpEarrayUse *u = arg->EarrayUses[i];
			if (ATRPathCovers(norm, u->ContainerDerefString ? u->ContainerDerefString : "")) {
				StructDestroy(parse_ATRFixedUpEarrayUse, u);
				eaRemove(&arg->EarrayUses, i);
			}
		}
	}
	eaPush(&arg->Locks, lock);
	sChanges++;
	estrDestroy(&norm);
}

void ATRAddLock(ATRContainerArgDef *arg, const char *path, enumLockType type, const char *commentFormat, ...)
{
	va_list args;
	va_start(args, commentFormat);
	addLockV(arg, path, type, commentFormat, args);
	va_end(args);
}

void ATRAddEarrayUse(ATRContainerArgDef *arg, const char *path, enumLockType type, enumEarrayIndexType indexType,
	int val, const char *sval, const char *commentFormat, ...)
{
	char *norm = nullptr;
	ATRNormalizeFieldPath(&norm, path);
	bool skip = false;
	// An array lookup under a NORMAL lock adds nothing. This mirrors the removal in addLockV, so
	// the outcome is the same whichever of the two is recorded first.
	for (int i = 0; i < eaSize(&arg->Locks) && !skip; i++)
		skip = arg->Locks[i]->LockType == LOCKTYPE_NORMAL && ATRPathCovers(arg->Locks[i]->DerefString, norm);
	for (int i = 0; i < eaSize(&arg->EarrayUses) && !skip; i++) {
		ATRFixedUpEarrayUse *u = arg->EarrayUses[i];
		// Two uses are the same only if path, lock type, index kind, number and key all agree; a
		// null key equals an empty one. Lookups of one array with literal 1 and literal 2
		// therefore stay separate.
		skip = !strcmp(u->ContainerDerefString ? u->ContainerDerefString : "", norm) && u->LockType == type &&
			u->IndexType == indexType && u->Val == val && !strcmp(u->SVal ? u->SVal : "", sval ? sval : "");
	}
	if (!skip) {
		ATRFixedUpEarrayUse *u = (ATRFixedUpEarrayUse *)StructCreate(parse_ATRFixedUpEarrayUse);
		estrCopy2(&u->ContainerDerefString, norm);
		u->LockType = type;
		u->IndexType = indexType;
		u->Val = val;
		StructSetString(&u->SVal, sval);
		va_list args;
		// The arguments are read only for a use that is really added, so a duplicate costs no
		// formatting.
		va_start(args, commentFormat);
		u->Comment = formatComment(commentFormat, args);
		va_end(args);
		eaPush(&arg->EarrayUses, u);
		sChanges++;
	}
	estrDestroy(&norm);
}

static std::string joinPath(const char *passed, const char *below)
{
	// Puts the callee's path below the one the caller passed: "inv" and "items" give "inv.items",
	// while "inv" and "" give "inv" once the trailing dot is cut. An empty first part leaves
	// ".items", whose dot ATRNormalizeFieldPath strips later.
	std::string s = std::string(passed ? passed : "") + "." + (below ? below : "");
	while (!s.empty() && s.back() == '.')
		s.pop_back();
	return s;
}

// ---- collecting a function's own locks --------------------------------------------------------

static bool isKnownFunc(const char *name)
{
	// A null name is looked up as the empty string, because a std::string can't be built from
	// null.
	return ATRFindFunc(name) || sSimpleHelpers.count(name ? name : "");
}

static const char *findReturnLogging(ATR_FuncDef *f, std::vector<ATR_FuncDef *> *seen)
{
	// The list of visited functions ends the search when helpers call each other in a circle.
	if (std::find(seen->begin(), seen->end(), f) != seen->end())
		return nullptr;
	seen->push_back(f);
	if (f->emitsLoggedReturn)
		return f->FuncName;
	// Depth first in call order, and the function itself is tested before its callees, so a
	// function that logs directly yields its own name.
	for (const ATRFuncCallDef *c = f->calls; c && c->calleeName; c++) {
		ATR_FuncDef *callee = ATRFindFunc(c->calleeName);
		const char *found = callee ? findReturnLogging(callee, seen) : nullptr;
		if (found)
			return found;
	}
	return nullptr;
}

static void collectOwnLocks(ATR_FuncDef *f)
{
	const char *file = f->FileName ? f->FileName : "";
	// Array lookups are recorded before direct locks. The order does no harm, since a NORMAL lock
	// added later removes the lookups it covers.
	for (const ATREarrayUseDef *u = f->earrayUses; u && u->argIndex != -1; u++) {
		ATRContainerArgDef *arg = findArg(f, u->argIndex);
		if (!HK_CHECK(arg != nullptr, "pContainerArg", nullptr))
			continue;
		const char *path = u->path ? u->path : "";
		char *comment = nullptr;
		estrPrintf(&comment, "Earray lock type %s applied to %s%s%s on line %d of %s. ", lockTypeName(u->lockType),
			arg->ArgName, path[0] ? "." : "", path, u->line, file);
		if (u->indexType == EARRAYINDEX_LITERAL_INT) {
			estrConcatf(&comment, "Indexed by literal int %d.", u->val);
		} else if (u->indexType == EARRAYINDEX_LITERAL_STRING) {
			estrConcatf(&comment, "Indexed by literal string \"%s\".", u->sval ? u->sval : "");
		} else {
			// For this index kind val is a simple-argument number, not an index. If the argument
			// isn't found, the use is still recorded, with an empty name in its comment.
			const ATRSimpleArgDef *s = findSimpleArg(f, u->val);
			HK_CHECK(s != nullptr, "pSimpleArg", nullptr);
			estrConcatf(&comment, "Indexed by parent's simple arg \"%s\".", s ? s->name : "");
		}
		// The finished comment goes through "%s" because it may contain a literal key with a
		// percent sign, which must not be read as a format.
		ATRAddEarrayUse(arg, path, u->lockType, u->indexType, u->val, u->sval, "%s", comment);
		estrDestroy(&comment);
	}
	for (ATRContainerArgDef *arg = f->containerArgs; arg && arg->ArgName; arg++) {
		for (const ATRDirectLockDef *d = arg->directLocks; d && d->path; d++)
			ATRAddLock(arg, d->path, d->lockType, "%s.%s directly locked in code on line %d of %s%s", arg->ArgName,
				d->path[0] ? d->path : "*", d->line, file, d->lockType == LOCKTYPE_ARRAY_OPS ? " (ARRAY OPS LOCK)" : "");
	}
	for (const ATRNonHelperCallDef *c = f->nonHelperCalls; c && c->callerArg != -1; c++) {
		// Calls to registered functions and simple helpers are skipped here. For an unknown
		// function there is no telling what it touches, so the whole field passed to it is locked.
		if (isKnownFunc(c->calleeName))
			continue;
		ATRContainerArgDef *arg = findArg(f, c->callerArg);
		if (!HK_CHECK(arg != nullptr, "pArgFromParent", nullptr))
			continue;
		ATRAddLock(arg, c->path, LOCKTYPE_NORMAL, "%s.%s passed to non-helper-or-ATR function %s on line %d of %s",
			arg->ArgName, c->path ? c->path : "", c->calleeName, c->line, file);
		// Each name is kept once, in the order first met, for printAutoTransNonHelpers.
		if (std::find(sNonHelperFuncs.begin(), sNonHelperFuncs.end(), c->calleeName) == sNonHelperFuncs.end())
			sNonHelperFuncs.push_back(c->calleeName);
	}
	std::vector<ATR_FuncDef *> seen;
	const char *logging = findReturnLogging(f, &seen);
	f->HelperFuncWhichReturnsLogging = logging; // a function's own static name
}

// ---- propagation ------------------------------------------------------------------------------

static bool propagateLocks(ATR_FuncDef *f, int argIndex)
{
	ATRContainerArgDef *arg = findArg(f, argIndex);
	// Each argument of a function is worked through once per round, which also stops recursion
	// between helpers that call each other. ATRFixupAllFuncs clears the marks between rounds.
	if (!HK_CHECK(arg != nullptr, "pContainerArg", nullptr) || arg->visited)
		return false;
	arg->visited = 1;
	int before = sChanges;
	const char *file = f->FileName ? f->FileName : "";
	for (const ATRFuncCallDef *c = f->calls; c && c->calleeName; c++) {
		for (const ATRContainerArgPass *p = c->containerPasses; p && p->callerArg != -1; p++) {
			if (p->callerArg != argIndex)
				continue;
			const char *passed = p->path ? p->path : "";
			ATR_FuncDef *callee = ATRFindFunc(c->calleeName);
			ATRContainerArgDef *calleeArg = callee ? findArg(callee, p->calleeArg) : nullptr;
			// The callee isn't registered, or the parameter isn't one of its container arguments,
			// so its locks are unknown. The passed path is locked as a whole.
			if (!calleeArg) {
				ATRAddLock(arg, passed, LOCKTYPE_NORMAL, "%s.%s passed as a non-magical argument into function %s on line %d of %s",
					arg->ArgName, passed, c->calleeName, c->line, file);
				continue;
			}
			// The callee is completed first, so its lists can be copied upwards in the same round.
			// In a circle of calls it may still be incomplete here, which is why the rounds
			// repeat.
			propagateLocks(callee, p->calleeArg);
			// Copies: adding may change the callee's lists when it is this argument.
			std::vector<ATRFixedUpLock *> locks(calleeArg->Locks, calleeArg->Locks + eaSize(&calleeArg->Locks));
			std::vector<ATRFixedUpLock> lockCopies;
			for (ATRFixedUpLock *l : locks)
				lockCopies.push_back(*l);
			// The texts are copied into strings because ATRAddLock may destroy the lock that owns
			// them. From then on only LockType is read from lockCopies.
			std::vector<std::string> lockPaths, lockComments;
			for (ATRFixedUpLock *l : locks) {
				lockPaths.push_back(l->DerefString ? l->DerefString : "");
				lockComments.push_back(l->Comment ? l->Comment : "");
			}
			// With "inv" passed down and a callee lock on "items", this argument gets a lock on
			// "inv.items" of the same type.
			for (size_t i = 0; i < lockCopies.size(); i++)
				ATRAddLock(arg, joinPath(passed, lockPaths[i].c_str()).c_str(), lockCopies[i].LockType,
					"%s.%s passed as arg %d into %s (%s:%d). Then %s", arg->ArgName, passed, p->calleeArg, c->calleeName,
					file, c->line, lockComments[i].c_str());
			struct Use {
				std::string path, sval, comment;
				enumLockType type;
				enumEarrayIndexType indexType;
				int val;
			};
			// These are copies for the same reason: in a recursive function the additions below
			// may change the list being read.
			std::vector<Use> uses;
			for (int i = 0; i < eaSize(&calleeArg->EarrayUses); i++) {
				ATRFixedUpEarrayUse *u = calleeArg->EarrayUses[i];
				uses.push_back({u->ContainerDerefString ? u->ContainerDerefString : "", u->SVal ? u->SVal : "",
					u->Comment ? u->Comment : "", u->LockType, u->IndexType, u->Val});
			}
			for (const Use &u : uses) {
				std::string path = joinPath(passed, u.path.c_str());
				// A literal index means the same in any caller, so only the path has to be
				// translated.
				if (u.indexType != EARRAYINDEX_SIMPLE_ARG) {
					ATRAddEarrayUse(arg, path.c_str(), u.type, u.indexType, u.val, u.sval.empty() ? nullptr : u.sval.c_str(),
						"%s.%s passed into %s (%s:%d). Then %s", arg->ArgName, passed, c->calleeName, file, c->line,
						u.comment.c_str());
					continue;
				}
				// The use names one of the callee's simple arguments, which means nothing in this
				// function. The list of passed arguments tells what the caller supplied for that
				// number; a calleeSimpleArg of -1 ends the list.
				const ATRSimpleArgPass *s = c->simplePasses;
				while (s && s->calleeSimpleArg != -1 && s->calleeSimpleArg != u.val)
					s++;
				if (s && s->calleeSimpleArg != -1 && s->kind == ATR_PASS_LITERAL_INT) {
					// If the callee looks up by its simple argument 2 and the caller passes the
					// literal 7 for it, the use becomes a lookup by literal int 7.
					ATRAddEarrayUse(arg, path.c_str(), u.type, EARRAYINDEX_LITERAL_INT, s->val, nullptr,
						"%s.%s passed into %s (%s:%d) along with literal int %d as simple arg %d. Then %s", arg->ArgName, passed,
						c->calleeName, file, c->line, s->val, u.val, u.comment.c_str());
				} else if (s && s->calleeSimpleArg != -1 && s->kind == ATR_PASS_LITERAL_STRING) {
					ATRAddEarrayUse(arg, path.c_str(), u.type, EARRAYINDEX_LITERAL_STRING, 0, s->sval,
						"%s.%s passed into %s (%s:%d) along with literal string %s as simple arg %d. Then %s", arg->ArgName,
						passed, c->calleeName, file, c->line, s->sval ? s->sval : "", u.val, u.comment.c_str());
				} else if (s && s->calleeSimpleArg != -1 && s->kind == ATR_PASS_SIMPLE_ARG) {
					// The number is now that of this function's own simple argument, so the next
					// caller up can translate it again in the same way.
					const ATRSimpleArgDef *mine = findSimpleArg(f, s->val);
					ATRAddEarrayUse(arg, path.c_str(), u.type, EARRAYINDEX_SIMPLE_ARG, s->val, nullptr,
						"%s.%s passed into %s (%s:%d) along with simple arg %s passed through. Then %s", arg->ArgName, passed,
						c->calleeName, file, c->line, mine ? mine->name : "", u.comment.c_str());
				} else {
					// The index can't be described in terms of this function, so a single element
					// can't be named and the whole array field is locked.
					ATRAddLock(arg, path.c_str(), LOCKTYPE_NORMAL,
						"%s.%s passed into %s (%s:%d), which wanted to do an earray lookup with simple arg %d, but the argument "
						"in the parent function was not itself a simple arg, or literal int or string. (Then %s)",
						arg->ArgName, passed, c->calleeName, file, c->line, u.val, u.comment.c_str());
				}
			}
		}
	}
	// The counter is shared, so this is also true when only a nested call added something.
	return sChanges != before;
}

// ---- checks -----------------------------------------------------------------------------------

static std::string strippedDot(const std::string &s)
{
	return !s.empty() && s[0] == '.' ? s.substr(1) : s;
}

static bool containsNoCase(const std::vector<std::string> &list, const std::string &s)
{
	// Compares without case and without one leading dot, so a declared "Inv[AO]" matches an actual
	// ".inv[AO]". The suffix is part of the text and must agree too.
	for (const std::string &e : list)
		if (!utils_stricmp(strippedDot(e).c_str(), strippedDot(s).c_str()))
			return true;
	return false;
}

static std::string joinList(const std::vector<std::string> &list)
{
	std::string out;
	for (size_t i = 0; i < list.size(); i++)
		out += (i ? ", " : "") + list[i];
	return out;
}

bool ATRCompareExpectedLocks(ATR_FuncDef *func, ATRContainerArgDef *arg)
{
	// A missing declaration is not a mismatch: it may be reported, but the answer stays true.
	if (!arg->ExpectedLocks) {
		if (ErrorOnNoAtrLocks && func->isTransaction)
			Errorf(1, __FILE__, __LINE__, "Func %s arg %s has no ATR_LOCKS specified. This is horribly dangerous and illegal",
				func->FuncName, arg->ArgName);
		return true;
	}
	std::vector<std::string> declared;
	// "(none)" leaves the declared list empty, so each actual lock then counts as undeclared.
	if (strcmp(arg->ExpectedLocks, "(none)")) {
		std::string text = arg->ExpectedLocks;
		size_t from = 0;
		while (from <= text.size()) {
			size_t comma = text.find(',', from);
			std::string part = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
			// Entries are trimmed and blank ones dropped: ".inv, ,.bag[]" gives ".inv" and
			// ".bag[]". A text with no entry left at all is reported as invalid.
			size_t a = part.find_first_not_of(" \t\r\n"), b = part.find_last_not_of(" \t\r\n");
			if (a != std::string::npos)
				declared.push_back(part.substr(a, b - a + 1));
			if (comma == std::string::npos)
				break;
			from = comma + 1;
		}
		if (declared.empty()) {
			Errorf(1, __FILE__, __LINE__, "Invalid or corrupt ATR_LOCKS for func %s arg %s", func->FuncName, arg->ArgName);
			return false;
		}
	}
	// The actual locks are written in the notation of the declarations: a plain path, "[AO]" after
	// an ARRAY_OPS lock and "[]" after an array lookup. The comparison is then one of plain texts.
	std::vector<std::string> actual;
	for (int i = 0; i < eaSize(&arg->Locks); i++)
		actual.push_back(std::string(arg->Locks[i]->DerefString ? arg->Locks[i]->DerefString : "") +
			(arg->Locks[i]->LockType == LOCKTYPE_ARRAY_OPS ? "[AO]" : ""));
	for (int i = 0; i < eaSize(&arg->EarrayUses); i++)
		actual.push_back(std::string(arg->EarrayUses[i]->ContainerDerefString ? arg->EarrayUses[i]->ContainerDerefString : "") +
			"[]");
	std::vector<std::string> missing, extra;
	// Declaring an always-included field is allowed. fixupFunc has already taken such fields out
	// of Locks, so without this test they would be reported as declared but not locked.
	for (const std::string &d : declared)
		if (!containsNoCase(actual, d) && !isAlwaysIncluded(arg->containerTable, d.c_str()))
			missing.push_back(d);
	for (const std::string &a : actual)
		if (!containsNoCase(declared, a))
			extra.push_back(a);
	if (missing.empty() && extra.empty())
		return true;
	char *text = nullptr;
	estrPrintf(&text, "ATR_LOCKS error for func %s arg %s. ", func->FuncName, arg->ArgName);
	estrConcatf(&text, "In ATR_LOCKS but not actually locked:(%s)", joinList(missing).c_str());
	estrConcatf(&text, "Not in ATR_LOCKS but locked:(%s)", joinList(extra).c_str());
	Errorf(1, __FILE__, __LINE__, "%s", text);
	log_printf(16, "%s\n", text);
	estrDestroy(&text);
	return false;
}

static void checkLegality(ATR_FuncDef *f, ATRContainerArgDef *arg, const char *path, const char *comment, bool earrayUse)
{
	// The whole argument has no single column to look at, and without a struct table no path can
	// be resolved.
	if (!strcmp(path, ".*") || !arg->containerTable)
		return;
	std::string p = path;
	if (earrayUse) {
		for (size_t at; (at = p.find("[]")) != std::string::npos;)
			p.erase(at, 2);
	}
	const char *what = earrayUse ? "earray use" : "lock";
	// Tests the path one step at a time: ".inv.items" is checked as ".inv" and then as
	// ".inv.items". Starting at 1 passes over the leading dot. The first step that fails is
	// reported and ends the check.
	for (size_t end = 1; end <= p.size(); end++) {
		if (end < p.size() && p[end] != '.')
			continue;
		std::string prefix = p.substr(0, end);
		ParseTable *tpi = nullptr;
		int column = -1;
		if (!objPathResolveField(prefix.c_str(), arg->containerTable, nullptr, &tpi, &column, nullptr, nullptr, 0) ||
			!tpi || column < 0) {
			Errorf(1, __FILE__, __LINE__,
				"While checking legality of AUTO_TRANS %s, arg %s, %s %s, couldn't resolve substring %s. Lock comment: %s\n",
				f->FuncName, arg->ArgName, what, path, prefix.c_str(), comment ? comment : "");
			return;
		}
		// The rule holds for each step, so a persisted field below a parent that isn't persisted,
		// or that is marked NO_TRANSACT, is reported as well.
		if (!(tpi[column].type & TOK_PERSIST) || (tpi[column].type & TOK_NO_TRANSACT)) {
			Errorf(1, __FILE__, __LINE__,
				"While checking legality of AUTO_TRANS %s, arg %s, %s %s, substring %s resolved to TPI %s column %d (%s), "
				"which is either not PERSIST or is NO_TRANSACT. Lock comment: %s\n",
				f->FuncName, arg->ArgName, what, path, prefix.c_str(), ParserGetTableName(tpi), column, tpi[column].name,
				comment ? comment : "");
			return;
		}
	}
}

static void recordPresumedCalls(ATR_FuncDef *f)
{
	if (isProductionMode() || !f->calledFuncs)
		return;
	std::string list = f->calledFuncs;
	size_t from = 0;
	while (from <= list.size()) {
		size_t comma = list.find(',', from);
		std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
		size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
		name = a == std::string::npos ? "" : name.substr(a, b - a + 1);
		// Only names that are neither registered functions nor simple helpers are kept, with each
		// caller listed once. ATRFixupAllFuncs later erases those that a simple helper is allowed
		// to call.
		if (!name.empty() && !isKnownFunc(name.c_str())) {
			std::vector<std::string> &callers = sSuspicious[name];
			if (std::find(callers.begin(), callers.end(), f->FuncName) == callers.end())
				callers.push_back(f->FuncName);
		}
		if (comma == std::string::npos)
			break;
		from = comma + 1;
	}
}

static bool fixupFunc(ATR_FuncDef *f)
{
	bool ok = true;
	for (ATRContainerArgDef *arg = f->containerArgs; arg && arg->ArgName; arg++) {
		// Args is appended to without being cleared, so this must run once per definition;
		// sFixupDone sees to that.
		eaPush(&f->Args, arg);
		// Backwards, because the entry at i may be removed inside the loop.
		for (int i = eaSize(&arg->Locks) - 1; i >= 0; i--) {
			ATRFixedUpLock *l = arg->Locks[i];
			char *norm = nullptr;
			ATRNormalizeLockPath(&norm, l->DerefString);
			estrCopy2(&l->DerefString, norm);
			estrDestroy(&norm);
			// Tested after normalizing, when a lock on the whole argument reads ".*" however it
			// was written in the code.
			if (ErrorOnFullLocks && f->isTransaction && !arg->AllowFullLock && !strcmp(l->DerefString, ".*"))
				Errorf(1, __FILE__, __LINE__, "Auto trans %s is locking all of arg %s: %s", f->FuncName, arg->ArgName,
					l->Comment ? l->Comment : "");
			// In a transaction a special lock on the whole argument is dropped, and on a field it
			// becomes ARRAY_OPS. A helper keeps the special type. This comes after propagation, so
			// callers have already received the type unconverted.
			if (f->isTransaction && l->LockType == LOCKTYPE_ARRAY_OPS_SPECIAL) {
				if (!strcmp(l->DerefString, ".*")) {
					StructDestroy(parse_ATRFixedUpLock, l);
					eaRemove(&arg->Locks, i);
				} else {
					l->LockType = LOCKTYPE_ARRAY_OPS;
				}
			}
		}
		for (int i = 0; i < eaSize(&arg->EarrayUses); i++) {
			char *norm = nullptr;
			ATRNormalizeLockPath(&norm, arg->EarrayUses[i]->ContainerDerefString);
			estrCopy2(&arg->EarrayUses[i]->ContainerDerefString, norm);
			estrDestroy(&norm);
		}
	}
	for (ATRContainerArgDef *arg = f->containerArgs; arg && arg->ArgName; arg++) {
		// Remembered before the removal, to tell an argument that lost all its locks here from one
		// that never had any.
		bool hadLocks = eaSize(&arg->Locks) > 0;
		for (int i = eaSize(&arg->Locks) - 1; i >= 0; i--) {
			if (isAlwaysIncluded(arg->containerTable, arg->Locks[i]->DerefString)) {
				StructDestroy(parse_ATRFixedUpLock, arg->Locks[i]);
				eaRemove(&arg->Locks, i);
			}
		}
		if (hadLocks && !eaSize(&arg->Locks) && !eaSize(&arg->EarrayUses) && errorGroupIsRelevant("software") &&
			!IsContinuousBuilder && timeSecondsSince2000() > 297972456u)
			Errorf(1, __FILE__, __LINE__,
				"SERIOUS ERROR: after removing always include fields, no fields are locked at all for arg %s of auto trans "
				"%s. If you are using only fields mycontainerId, myContainerType and debugName, then come up with a "
				"different way to do what you're doing.",
				arg->ArgName, f->FuncName);
		// Compared only after the always-included fields are gone, so code that touches them need
		// not declare them.
		if (!isProductionMode() && !ATRCompareExpectedLocks(f, arg))
			ok = false;
	}
	// Helpers aren't checked themselves. Their locks have been carried up to the transactions that
	// call them and are checked there, with full paths.
	if (f->isTransaction) {
		for (ATRContainerArgDef *arg = f->containerArgs; arg && arg->ArgName; arg++) {
			for (int i = 0; i < eaSize(&arg->Locks); i++)
				checkLegality(f, arg, arg->Locks[i]->DerefString, arg->Locks[i]->Comment, false);
			for (int i = 0; i < eaSize(&arg->EarrayUses); i++)
				checkLegality(f, arg, arg->EarrayUses[i]->ContainerDerefString, arg->EarrayUses[i]->Comment, true);
		}
	}
	recordPresumedCalls(f);
	return ok;
}

void ATRFixupAllFuncs(void)
{
	if (sFixupDone)
		return;
	// Set before the callbacks run, so a call back into this function returns at once and doesn't
	// start a second pass.
	sFixupDone = true;
	sNonHelperFuncs.clear();
	// Callbacks come before the first walk over sFuncs, so functions they register still take part
	// in the whole pass.
	for (ATRFixupCallback cb : sFixupCallbacks)
		cb();
	// Own locks are collected for all functions before any are propagated, since a caller may be
	// registered ahead of its callee.
	for (ATR_FuncDef *f : sFuncs)
		collectOwnLocks(f);
	// Repeats until a full round adds nothing. Duplicates and covered locks don't count as
	// additions, which lets circular calls settle. Without a circle, the second round merely
	// confirms the first.
	for (;;) {
		bool added = false;
		// The call stands to the left of ||, so it runs for each argument even after an addition
		// has been seen. The fixupFunc loop below orders its && for the same reason.
		for (ATR_FuncDef *f : sFuncs)
			for (ATRContainerArgDef *arg = f->containerArgs; arg && arg->ArgName; arg++)
				added = propagateLocks(f, arg->ArgIndex) || added;
		for (ATR_FuncDef *f : sFuncs)
			for (ATRContainerArgDef *arg = f->containerArgs; arg && arg->ArgName; arg++)
				arg->visited = 0;
		if (!added)
			break;
	}
	bool ok = true;
	for (ATR_FuncDef *f : sFuncs)
		ok = fixupFunc(f) && ok;
	if (!ok && !isProductionMode())
		log_printf(16, "Bad ATR_LOCKS, see errorf for failed locks\n");
	// Calls that a simple helper is declared to make are no longer suspicious. This has to wait
	// until all functions have recorded their calls.
	for (auto &helper : sSimpleHelpers) {
		std::string list = helper.second;
		size_t from = 0;
		while (from <= list.size()) {
			size_t comma = list.find(',', from);
			std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
			size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
			if (a != std::string::npos)
				sSuspicious.erase(name.substr(a, b - a + 1));
			if (comma == std::string::npos)
				break;
			from = comma + 1;
		}
	}
	for (auto &s : sSuspicious)
		log_printf(16,
			"Unknown presumed-function-call \"%s\" was called by transaction funcs. It should either be whitelisted, "
			"blacklisted, or made into an AUTO_TRANS_HELPER_SIMPLE. Called by: %s\n",
			s.first.c_str(), joinList(s.second).c_str());
	sSuspicious.clear();
	// The dictionary registration below needs a table, even an empty one.
	if (!sFuncTable)
		sFuncTable = stashTableCreateWithStringKeys(16, StashDefault);
	if (!resGetDictionary("Auto_Trans_Funcs"))
		resRegisterDictionaryForStashTable("Auto_Trans_Funcs", "System", 0, sFuncTable, parse_ATR_FuncDef, __FILE__,
			__LINE__);
}

// ---- lock strings, reports and commands -------------------------------------------------------

const char *GetATRLocksString(const char *pFuncName)
{
	// Does not start the fixup itself: before that pass, or for an unknown name, it returns a
	// fixed message. Otherwise the result is the shared buffer, valid until the next successful
	// call.
	ATR_FuncDef *f = ATRFindFunc(pFuncName);
	if (!f || !sFixupDone)
		return "Can't find funcdef";
	estrCopy2(&sLockString, "");
	for (int i = 0; i < eaSize(&f->Args); i++) {
		ATRContainerArgDef *arg = f->Args[i];
		if (i)
			estrConcatf(&sLockString, "\n");
		if (!eaSize(&arg->Locks) && !eaSize(&arg->EarrayUses)) {
			estrConcatf(&sLockString,
				"ATR_LOCKS(%s, \"(none)\") //Nothing locked... unusual and worrying, but not necessarily illegal",
				arg->ArgName);
			continue;
		}
		// One line per argument, ready to paste into code, such as ATR_LOCKS(pEnt, ".inv,
		// .items[AO], .bag[]").
		estrConcatf(&sLockString, "ATR_LOCKS(%s, \"", arg->ArgName);
		// The length right after the opening quote. If the text has grown beyond it, something is
		// already listed and the next array use needs a comma.
		int start = estrLength(&sLockString);
		for (int k = 0; k < eaSize(&arg->Locks); k++)
			estrConcatf(&sLockString, "%s%s%s", k ? ", " : "", arg->Locks[k]->DerefString,
				arg->Locks[k]->LockType == LOCKTYPE_ARRAY_OPS ? "[AO]" : "");
		for (int k = 0; k < eaSize(&arg->EarrayUses); k++) {
			char use[1024];
			quick_sprintf(use, sizeof(use), "%s[]", arg->EarrayUses[k]->ContainerDerefString);
			if (strstr(sLockString, use))
				continue;
			estrConcatf(&sLockString, "%s%s", (int)estrLength(&sLockString) > start ? ", " : "", use);
		}
		estrConcatf(&sLockString, "\")");
	}
	return sLockString;
}

static bool containsNoCaseText(const char *haystack, const char *needle)
{
	// An empty search text matches any name, so the lock report then lists all struct locks.
	if (!needle || !needle[0])
		return true;
	if (!haystack)
		return false;
	size_t n = strlen(needle);
	for (const char *h = haystack; *h; h++)
		if (!utils_strnicmp(h, needle, (int)n))
			return true;
	return false;
}

// Lists the transactions that lock an entire struct whose type name contains the search text. A
// ".*" lock counts with the container's own type; a NORMAL lock counts if its path ends at a
// struct or polymorph column, with the type of that column.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void ATR_GenerateLockReport(const char *search)
{
	ATRFixupAllFuncs();
	for (ATR_FuncDef *f : sFuncs) {
		if (!f->isTransaction)
			continue;
		std::string entries;
		for (int i = 0; i < eaSize(&f->Args); i++) {
			ATRContainerArgDef *arg = f->Args[i];
			for (int k = 0; k < eaSize(&arg->Locks); k++) {
				ATRFixedUpLock *l = arg->Locks[k];
				const char *tableName = nullptr;
				if (!strcmp(l->DerefString, ".*")) {
					tableName = arg->containerTable ? ParserGetTableName(arg->containerTable) : nullptr;
				} else if (l->LockType == LOCKTYPE_NORMAL && arg->containerTable) {
					std::string path = l->DerefString[0] == '.' ? l->DerefString : std::string(".") + l->DerefString;
					for (size_t at; (at = path.find("->")) != std::string::npos;)
						path.replace(at, 2, ".");
					ParseTable *tpi = nullptr;
					int column = -1;
					if (ParserResolvePath(path.c_str(), arg->containerTable, nullptr, &tpi, &column, nullptr, nullptr,
							nullptr, nullptr, nullptr, nullptr, 0) &&
						tpi && column >= 0 &&
						(TOK_GET_TYPE(tpi[column].type) == TOK_STRUCT_X || TOK_GET_TYPE(tpi[column].type) == TOK_POLYMORPH_X) &&
						tpi[column].subtable)
						tableName = ParserGetTableName((ParseTable *)tpi[column].subtable);
				}
				if (tableName && containsNoCaseText(tableName, search)) {
					entries += std::string("\n\t") + tableName + ":" + l->DerefString;
					// The first hit is enough: an argument adds at most one entry to the report.
					break;
				}
			}
		}
		if (entries.empty())
			continue;
		printfColor(4, "%s(%s):", f->FuncName, f->FileName ? f->FileName : "");
		printf_timed("%s\n\n", entries.c_str());
	}
}

bool ATRWriteAllLocksFile(const char *path)
{
	// The lock strings are only available after the fixup, so it is run here if nobody has done so
	// yet.
	ATRFixupAllFuncs();
	makeDirectoriesForFile(path);
	FileWrapper *out = fileOpen(path, "w");
	if (!out) {
		Errorf(1, __FILE__, __LINE__, "Couldn't open %s for writing", path);
		return false;
	}
	// Each string is written out before the next call overwrites the shared buffer. Helpers are
	// listed too, with a mark after the name.
	for (ATR_FuncDef *f : sFuncs)
		x_fprintf(out, "ATR_LOCKS for %s%s\n%s\n\n\n", f->FuncName, f->isTransaction ? "" : " (HELPER)",
			GetATRLocksString(f->FuncName));
	x_fclose(out);
	return true;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void DumpAllATRLocksToFile(void)
{
	char path[512];
	// The name of the server type goes into the file name, so different server types on one
	// machine write separate files.
	quick_sprintf(path, sizeof(path), "c:\\temp\\%s_ATR_LOCKS.txt", GlobalTypeToName(GetAppGlobalType()));
	ATRWriteAllLocksFile(path);
}

bool ATRWriteLocksStringsFromFile(const char *listFile, const char *outPath)
{
	int length = 0;
	char *text = (char *)fileAlloc(listFile, &length);
	if (!text) {
		Errorf(1, __FILE__, __LINE__, "Couldn't load %s", listFile ? listFile : "");
		return false;
	}
	ATRFixupAllFuncs();
	printf_timed("writing to %s...", outPath);
	makeDirectoriesForFile(outPath);
	FileWrapper *out = fileOpen(outPath, "w");
	if (!out) {
		// The loaded list has to be released on this path too; on the normal path it is freed
		// right after being copied.
		fileFree(text);
		Errorf(1, __FILE__, __LINE__, "Couldn't open %s for writing", outPath);
		return false;
	}
	// Built with the explicit length and then independent of the file buffer, so nothing below has
	// to free it.
	std::string all(text, (size_t)length);
	fileFree(text);
	size_t from = 0;
	while (from < all.size()) {
		size_t eol = all.find('\n', from);
		std::string line = all.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
		from = eol == std::string::npos ? all.size() : eol + 1;
		// Takes off the carriage return left by Windows line ends after the split at the line
		// feed.
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		std::vector<std::string> words;
		size_t i = 0;
		while (i < line.size()) {
			while (i < line.size() && isspace((unsigned char)line[i]))
				i++;
			size_t j = i;
			while (j < line.size() && !isspace((unsigned char)line[j]))
				j++;
			if (j > i)
				words.push_back(line.substr(i, j - i));
			i = j;
		}
		// A line must hold exactly one function name. Blank lines are passed over, longer ones are
		// reported and skipped, and an unknown name is written with the message GetATRLocksString
		// gives for it.
		if (words.size() == 1)
			x_fprintf(out, "%s:\n%s\n\n", words[0].c_str(), GetATRLocksString(words[0].c_str()));
		else if (words.size() > 1)
			printf_timed("error: too many tokens for line %s\n", line.c_str());
	}
	x_fclose(out);
	printf_timed("done\n");
	return true;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_GAMESERVERBASEDONLY ACMD_EXTERN_C;
void DumpAtrLocksStringsFromFile(const char *filename)
{
	char path[512];
	quick_sprintf(path, sizeof(path), "c:\\temp\\%s_ATR_LOCKS_from_DumpAtrLocksStringsFromFile.txt",
		GlobalTypeToName(GetAppGlobalType()));
	ATRWriteLocksStringsFromFile(filename, path);
}

// The command form runs the fixup first, so it works at any time, unlike the plain function it
// wraps.
AUTO_COMMAND ACMD_NAME(GetATRLocksString) ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
const char *GetATRLocksStringCmd(const char *pFuncName)
{
	ATRFixupAllFuncs();
	return GetATRLocksString(pFuncName);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void printAutoTransNonHelpers(void)
{
	// Filled by collectOwnLocks and not computed here, so nothing is printed before the fixup has
	// run.
	for (const std::string &name : sNonHelperFuncs)
		printf_timed("%s\n", name.c_str());
}

// ---- local-struct strings ---------------------------------------------------------------------

static const char kLocalPrefix[] = "<&__LOCAL_STRUCT(\"\"";
// sizeof counts the closing NUL, hence the - 1 wherever a marker's length is needed. Both markers
// must stay arrays, as sizeof on a pointer would not give the text length.
static const char kLocalSuffix[] = "\"\")&>";

// Neither pointer is owned: the map refers to the caller's struct and never frees it.
struct LocalStruct {
	ParseTable *pti;
	void *structptr;
};
// The structs written for the transaction under way, by their address text:
// a string decodes only to a struct recorded here, never to an address read
// from the text.
static std::map<std::string, LocalStruct> sLocalStructs;
static CRITICAL_SECTION sLocalStructsLock;
static volatile int32_t sLocalStructsOnce;

static void localLock(void)
{
	// Initializes the section on first use, then returns with it held; the caller must leave it.
	if (onceGuardBegin(&sLocalStructsOnce)) {
		InitializeCriticalSection(&sLocalStructsLock);
		onceGuardEnd(&sLocalStructsOnce);
	}
	EnterCriticalSection(&sLocalStructsLock);
}

void ATRWriteLocalStructString(ParseTable *pti, void *structptr, char **outEString)
{
	// A null struct is written as the plain word NULL, which the reader below turns back into a
	// null pointer.
	if (!structptr || !pti) {
		estrConcatf(outEString, "NULL");
		return;
	}
	char address[32];
	// This text serves both as part of the marker and as the map key, so decoding compares texts
	// and needs no conversion back to a pointer.
	quick_sprintf(address, sizeof(address), "%p", structptr);
	estrConcatf(outEString, "%s%s,%s%s", kLocalPrefix, ParserGetTableName(pti), address, kLocalSuffix);
	localLock();
	// The struct is recorded by address, not copied, so it must stay alive until its string has
	// been read or expanded. Recording the same address again replaces the earlier entry.
	sLocalStructs[address] = {pti, structptr};
	LeaveCriticalSection(&sLocalStructsLock);
}

void ATRClearLocalStructs(void)
{
	// Forgets the records without freeing the structs. Marker strings written earlier can no
	// longer be decoded after this.
	localLock();
	sLocalStructs.clear();
	LeaveCriticalSection(&sLocalStructsLock);
}

// The recorded struct a local-struct string at text names (its length in
// *length); false when the text is not one or names no recorded struct.
static bool decodeLocal(const char *text, size_t *length, LocalStruct *out, std::string *tableName)
{
	const char *end = strstr(text, kLocalSuffix);
	if (!end)
		return false;
	*length = (size_t)(end - text) + sizeof(kLocalSuffix) - 1;
	std::string inner(text + sizeof(kLocalPrefix) - 1, end);
	// The last comma separates the table name from the address text.
	size_t comma = inner.rfind(',');
	if (comma == std::string::npos)
		return false;
	*tableName = inner.substr(0, comma);
	// The entry is copied out while the section is held, since another thread may change the map
	// as soon as it is released.
	localLock();
	auto it = sLocalStructs.find(inner.substr(comma + 1));
	bool found = it != sLocalStructs.end();
	if (found)
		*out = it->second;
	LeaveCriticalSection(&sLocalStructsLock);
	return found;
}

void *AutoTrans_ParserReadTextEscapedOrMaybeFromLocalStructString(ParseTable *pti, const char *text, int borrow,
	int *outBorrowed)
{
	if (outBorrowed)
		*outBorrowed = 0;
	if (!text || !strcmp(text, "NULL"))
		return nullptr;
	// Without the marker this is ordinary escaped struct text. It is parsed into a new struct that
	// the caller owns; if parsing fails, the partly filled struct is destroyed.
	if (strncmp(text, kLocalPrefix, sizeof(kLocalPrefix) - 1)) {
		void *s = StructCreate(pti);
		const char *cursor = text;
		if (!ParserReadTextEscapedWithCommentOrFileAndLineEx(&cursor, pti, s, 0,
				"AutoTrans_ParserReadTextEscapedOrMaybeFromLocalStructString", nullptr, 0, __FUNCTION__, __LINE__)) {
			StructDestroy(pti, s);
			return nullptr;
		}
		return s;
	}
	size_t length;
	LocalStruct found;
	std::string tableName;
	if (!decodeLocal(text, &length, &found, &tableName)) {
		Errorf(1, __FILE__, __LINE__, "Unable to decode LocalStructString %s", text);
		return nullptr;
	}
	// Both the table pointer and the name in the text must fit the type asked for; otherwise the
	// caller would get a struct of another layout.
	if (found.pti != pti || utils_stricmp(tableName.c_str(), ParserGetTableName(pti))) {
		superassertf("pFoundTPI == pTPI", "While decoding LocalStructString, found nonmatching TPIs %p and %p (%s and %s)", 0,
			__FILE__, __LINE__, (void *)found.pti, (void *)pti, ParserGetTableName(found.pti), ParserGetTableName(pti));
		return nullptr;
	}
	// A borrowed result is the recorded struct itself, flagged through outBorrowed, and the caller
	// must not destroy it. Without borrow the caller gets a clone of its own.
	if (borrow) {
		if (outBorrowed)
			*outBorrowed = 1;
		return found.structptr;
	}
	return StructClone(pti, found.structptr);
}

int ATRExpandLocalStructStrings(char **eString)
{
	if (!eString || !*eString)
		return 0;
	std::vector<size_t> positions;
	for (const char *p = strstr(*eString, kLocalPrefix); p; p = strstr(p + 1, kLocalPrefix))
		positions.push_back((size_t)(p - *eString));
	// Works from the last marker to the first, since each replacement changes the text length.
	// With markers at 10 and 200, replacing the one at 200 leaves the offset 10 valid.
	for (size_t i = positions.size(); i-- > 0;) {
		const char *at = *eString + positions[i];
		size_t length = 0;
		LocalStruct found;
		std::string tableName;
		if (!decodeLocal(at, &length, &found, &tableName)) {
			// A marker that can't be decoded is reported and left in the text, and the others are
			// still expanded. Without an end marker the report quotes the rest of the string.
			const char *end = strstr(at, kLocalSuffix);
			std::string bad(at, end ? (size_t)(end - at) + sizeof(kLocalSuffix) - 1 : strlen(at));
			AssertOrAlert("BAD_AUTOTRANS_LOCALSTRUCTSTRING", __FILE__, __LINE__, "Auto trans string %s has a bad <&__LOCAL_STRUCT",
				bad.c_str());
			continue;
		}
		char *text = nullptr;
		estrCopy2(&text, "");
		ParserWriteTextEscaped(&text, found.pti, found.structptr, 0, 0, 0, 0, 0);
		// The new text is put together in a separate string, because *eString is both the source
		// and the target.
		std::string s = *eString;
		s.replace(positions[i], length, text);
		estrCopy2(eString, s.c_str());
		estrDestroy(&text);
	}
	// Counts the markers found, including those that could not be decoded.
	return (int)positions.size();
}

// ---- local calls ------------------------------------------------------------------------------

static std::string loggingSentence(ATR_FuncDef *f)
{
	// The helper is named only when the logging comes from another function than the transaction
	// itself.
	if (f->HelperFuncWhichReturnsLogging && utils_stricmp(f->HelperFuncWhichReturnsLogging, f->FuncName)) {
		char text[1024];
		quick_sprintf(text, sizeof(text),
			"However, that AUTO_TRANS, or one of its helper functions, calls helper function %s, which emits logged return "
			"values. This will cause that logging to be lost, which is bad",
			f->HelperFuncWhichReturnsLogging);
		return text;
	}
	return "However, that AUTO_TRANS emits logged return values. This will cause that logging to be lost, which is bad";
}

void ATRCheckLocalCall(const char *funcName, int serverType, const TransactionReturnVal *returnValue)
{
	// A transaction for another server type need not be registered in this process, so the
	// question is handed on and not answered from the local table.
	if (serverType != (int)GetAppGlobalType()) {
		RemotelyVerifyNoReturnLogging(funcName, serverType);
		return;
	}
	ATR_FuncDef *f = ATRFindFunc(funcName);
	if (!f) {
		superassertf("pFunc", "Someone trying to call unknown local AUTO_TRANS %s", 0, __FILE__, __LINE__,
			funcName ? funcName : "");
		return;
	}
	// Nothing is lost if the function never logs, or if the return value is flagged to take the
	// log. A null return value counts as not taking it.
	if (!f->HelperFuncWhichReturnsLogging || (returnValue && (returnValue->eFlags & TRANSACTIONRETURN_FLAG_LOGS_RETURN)))
		return;
	Errorf(1, __FILE__, __LINE__, "AUTO_TRANS %s being called %s. %s", funcName,
		returnValue ? "with a managed return val that does not do returnLogging (ie, one from LoggedTransactions)"
					: "with no return val",
		loggingSentence(f).c_str());
}

void ATRCheckLocalCallOnServer(const char *funcName, int serverType)
{
	ATR_FuncDef *f = ATRFindFunc(funcName);
	if (!f) {
		superassertf("pFunc", "Someone on server type %s trying to call unknown local AUTO_TRANS %s", 0, __FILE__,
			__LINE__, GlobalTypeToName((GlobalType)serverType), funcName ? funcName : "");
		return;
	}
	// There is no return value to examine here, so a function that logs is reported in each case.
	if (!f->HelperFuncWhichReturnsLogging)
		return;
	Errorf(1, __FILE__, __LINE__,
		"Someone on %s trying to call AUTO_TRANS %s either with no return value or with one that doesn't do return val "
		"logging. %s. Please make sure to use one of the special managed return value functions found in "
		"LoggedTransactions",
		GlobalTypeToName((GlobalType)serverType), funcName, loggingSentence(f).c_str());
}

void DEFAULT_LATELINK_RemotelyVerifyNoReturnLogging(const char *funcName, int serverType)
{
	(void)funcName;
	(void)serverType;
	// Asserts whatever the arguments are. ATRCheckLocalCall comes this way only for a server type
	// other than that of the running process.
	superassert("0", "How is this being called? How is someone calling an AUTO_TRANS from outside serverLib?", 1,
		__FILE__, __LINE__);
}

// ---- argument slots ---------------------------------------------------------------------------

static union {
	// The members share storage, so a slot must be read with the same kind it was last written
	// with. Setting the 32-bit member does not clear the rest of the slot.
	int32_t i;
	int64_t i64;
	float f;
	void *p;
} sArgSlots[16];

static bool slotOk(int iIndex)
{
	// Valid slots are 0 to 15. With any other index the setters store nothing and the getters
	// return zero or null.
	return HK_CHECK(iIndex >= 0 && iIndex < 16, "iIndex >= 0 && iIndex < 16", nullptr);
}

void ATRSetArgInt(int iIndex, int32_t value)
{
	if (slotOk(iIndex))
		sArgSlots[iIndex].i = value;
}
int32_t ATRGetArgInt(int iIndex)
{
	return slotOk(iIndex) ? sArgSlots[iIndex].i : 0;
}
void ATRSetArgInt64(int iIndex, int64_t value)
{
	if (slotOk(iIndex))
		sArgSlots[iIndex].i64 = value;
}
int64_t ATRGetArgInt64(int iIndex)
{
	return slotOk(iIndex) ? sArgSlots[iIndex].i64 : 0;
}
void ATRSetArgFloat(int iIndex, float value)
{
	if (slotOk(iIndex))
		sArgSlots[iIndex].f = value;
}
float ATRGetArgFloat(int iIndex)
{
	return slotOk(iIndex) ? sArgSlots[iIndex].f : 0.0f;
}
void ATRSetArgPtr(int iIndex, void *value)
{
	if (slotOk(iIndex))
		sArgSlots[iIndex].p = value;
}
void *ATRGetArgPtr(int iIndex)
{
	return slotOk(iIndex) ? sArgSlots[iIndex].p : nullptr;
}

void ATRResetForTest(void)
{
	// Empties the registry but leaves the definitions as they are, so Args, Locks and EarrayUses
	// filled by an earlier fixup remain in them.
	sFuncs.clear();
	// Cleared and not destroyed, because the Auto_Trans_Funcs dictionary was registered with this
	// same table.
	if (sFuncTable)
		stashTableClear(sFuncTable);
	sSimpleHelpers.clear();
	sNonHelperFuncs.clear();
	sSuspicious.clear();
	sFixupCallbacks.clear();
	// Lets the next ATRFixupAllFuncs call do a full pass again.
	sFixupDone = false;
	ATRClearLocalStructs();
}
