// Resource editing: see ResourceEditing.h.
#include "ResourceEditing.h"

#include <string.h>

#include "GlobalTypes.h"
#include "ResourceDiskLoad.h"
#include "ResourceInfo.h"
#include "ResourceLoading.h"
#include "ResourceManager.h"
#include "ResourceNames.h"
#include "ResourceValidation.h"
#include "earray.h"
#include "error.h"
#include "errorlogs.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "stringcache.h"
#include "structinherit.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserdictionary.h"
#include "textparserfield.h"
#include "textparserread.h"
#include "textparserwrite.h"

// Saves single resources through a dictionary's modification batch, and builds and carries out
// lists of editor actions. The request functions build a list, which resRequestResourceActions
// either sends on or runs in place through resHandleResourceActions; a modify action ends in
// SaveResourceObject. Objects travel inside actions as text, printed by writeDetails and read back
// by parseDetails. The lock joins the steps: a check-out takes it, a modify needs it and a revert
// gives it up. The hooks and the list of modified dictionaries are state shared by the whole file.
static ResMessageApplyFn sMessageApply;
// While a hook is null nothing is asked, and the check-out or revert goes ahead.
static ResEditHookFn sCheckOutHook, sRevertHook;
static const char **sModifiedDicts; // pooled names, by the current action list

void resEditSetMessageApplyHook(ResMessageApplyFn fn)
{
	sMessageApply = fn;
}

void resSetCheckOutHook(ResEditHookFn fn)
{
	sCheckOutHook = fn;
}

void resSetRevertHook(ResEditHookFn fn)
{
	sRevertHook = fn;
}

void resDictSetSkipNameValidation(const char *dictName, int flag)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (d)
		d->bSkipNameValidation = flag ? 1 : 0;
}

// ---- saving single objects -----------------------------------------------------------

static bool nameIsLegal(ResourceDictionary *d, const char *name)
{
	if (d->bSkipNameValidation)
		return true;
	// Which rule applies is the dictionary's choice: resDictSetNamesAreKeys switches it from
	// general resource names to key names.
	return d->settings.bNamesAreKeys ? resIsValidKeyName(name) != 0 : resIsValidName(name, NULL) != 0;
}

// Steps shared by both saves: the file fix, the parent refresh, the batch.
static void prepareObject(ResourceDictionary *d, const char *name, void *object)
{
	if (object) {
		// The filename is fixed first because the inheritance data below is given the filename
		// read back from the object.
		resValidateFixFilename(d->pDictName, name, object);
		if (d->pDictTable && StructInherit_GetParentName(d->pDictTable, object)) {
			StructInherit_UpdateFromStruct(d->pDictTable, object, 0);
			StructInherit_SetFileName(d->pDictTable, object, ParserGetFilename(d->pDictTable, object));
		}
	}
	// The batch must be open before a working copy can go into it. A null object here stands for a
	// removal. Callers have to finish with a commit or a revert, since this function leaves the
	// batch open.
	resEditStartDictionaryModification(d->pDictName);
	resEditSetWorkingCopy(d, name, object);
	resEditSetSaveWorkingCopy(d->pDictName, name, 1);
	ApplyInheritanceToDictionary(d->pDictName, NULL);
}

// Refusals come before the batch is opened, so on those paths the object is still the caller's.
// Once prepareObject has run, the object belongs to the batch, which ends in a commit or, when the
// write fails, in a revert. A null name or unknown dictionary returns false without setting any
// text.
bool SaveResourceObject(const char *dictName, void *object, const char *name, uint32_t clientId, char **resultText)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (!d || !name)
		return false;
	// A removal skips both checks, so a resource whose name is not legal can still be removed.
	if (object) {
		if (!nameIsLegal(d, name)) {
			estrPrintf(resultText, "User attempted to save resource name (%s) and this is not a legal name!", name);
			return false;
		}
		if (!d->pDictTable || !ParserGetFilename(d->pDictTable, object)) {
			estrPrintf(resultText, "User attempted to save resource name (%s) with no filename!", name);
			return false;
		}
	}
	// Looked up before prepareObject installs the working copy, because the steps below need the
	// old object beside the new one.
	void *current = resGetObject(d->pDictName, name);
	if (object) {
		errorLogLastRunFileReload(ParserGetFilename(d->pDictTable, object));
		if (current)
			errorLogLastRunFileReload(ParserGetFilename(d->pDictTable, current));
	}
	// Runs before the batch so that what the hook does to the object is part of what gets written.
	// With neither a new nor a current object there is nothing to hand it.
	if (sMessageApply && d->pDictTable && (object || current))
		sMessageApply(d->pDictTable, object, current, true);
	prepareObject(d, name, object);
	// Validation comes after inheritance has been applied and before the write, so it works on the
	// object in the state that goes to the file.
	resEditRunValidateOnDictionary(RESVALIDATE_POST_TEXT_READING, d->pDictName, (int)clientId, NULL, NULL);
	resEditRunValidateOnDictionary(RESVALIDATE_POST_BINNING, d->pDictName, (int)clientId, NULL, NULL);
	resEditRunValidateOnDictionary(RESVALIDATE_FINAL_LOCATION, d->pDictName, (int)clientId, NULL, NULL);
	// A failed write takes back the dictionary's whole batch, so memory does not keep a change
	// that the file lacks.
	if (!ParserWriteDictionaryEntryFile(d->pDictName, name, 0, 0, 0, 0)) {
		estrPrintf(resultText, "Failed to write out resource modification for %s!", name);
		resEditRevertAllModifications(d->pDictName, "SaveResourceObject");
		return false;
	}
	resEditCommitModifications(d->pDictName, 0, 1, "SaveResourceObject");
	return true;
}

// Shares prepareObject with SaveResourceObject but skips the name and filename checks and the
// message hook, so the caller answers for both. A null object removes the resource.
bool resSaveObjectInMemoryOnly(const char *dictName, void *object, const char *name)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (!d || !name)
		return false;
	prepareObject(d, name, object);
	resEditCommitModifications(d->pDictName, 0, 0, "resSaveObjectInMemoryOnly");
	return true;
}

// ---- action lists ---------------------------------------------------------------------

ResourceActionList *resCreateResourceActionList(void)
{
	return (ResourceActionList *)StructCreate(resActionListParseTable());
}

void resDestroyResourceActionList(ResourceActionList *list)
{
	if (list)
		StructDestroy(resActionListParseTable(), list);
}

// Adds nothing and returns null for a null list, an unknown dictionary or a null name; callers
// test for that before they write details. The new action belongs to the list.
static ResourceAction *addAction(ResourceActionList *list, const char *dictName, const char *name, int type)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (!list || !d || !name)
		return NULL;
	ResourceAction *a = (ResourceAction *)StructCreate(resActionParseTable());
	a->DictName = d->pDictName;
	// Pooled like the dictionary name, so resAddModifyAction can compare both by address.
	a->ResourceName = allocAddString(name);
	a->ActionType = type;
	eaPush(&list->Action, a);
	return a;
}

// Without an object or a parse table the details stay empty. The handler then uses the
// dictionary's own object for a check-out or revert, but takes an empty modify as a removal.
static void writeDetails(ResourceAction *a, void *object, uint32_t flags)
{
	ResourceDictionary *d = resGetDictionary(a->DictName);
	if (object && d && d->pDictTable)
		ParserWriteText(&a->estrActionDetails, d->pDictTable, object, flags, 0, 0, 0, 0, NULL);
}

void resAddOpenAction(ResourceActionList *list, const char *dictName, const char *name)
{
	addAction(list, dictName, name, kResAction_Open);
}

void resAddCheckOutAction(ResourceActionList *list, const char *dictName, const char *name, void *object)
{
	ResourceAction *a = addAction(list, dictName, name, kResAction_Check_Out);
	if (a)
		writeDetails(a, object, 2);
}

void resAddModifyAction(ResourceActionList *list, const char *dictName, const char *name, void *object)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (!list || !d || !name)
		return;
	// Any holder passes this early test; handleAction later compares the holder with the
	// requesting client.
	bool allowed = resGetLockOwner(d->pDictName, name) != 0;
	// Only a lookup: a name that was never pooled cannot be in the list, so the scan is skipped.
	const char *pooled = allocFindString(name);
	for (int i = 0; !allowed && pooled && i < eaSize(&list->Action); i++) {
		ResourceAction *a = list->Action[i];
		allowed = a->ActionType == kResAction_Check_Out && a->DictName == d->pDictName && a->ResourceName == pooled;
	}
	if (!allowed) {
		Errorf(1, __FILE__, __LINE__, "Attempted to send modification of object %s[%s] without lock!", d->pDictName,
			name);
		return;
	}
	ResourceAction *a = addAction(list, dictName, name, kResAction_Modify);
	if (a)
		writeDetails(a, object, (uint32_t)d->iTextWriteFlags | 2);
}

void resAddRevertAction(ResourceActionList *list, const char *dictName, const char *name, void *object)
{
	ResourceAction *a = addAction(list, dictName, name, kResAction_Revert);
	if (a)
		writeDetails(a, object, 2);
}

void resRequestResourceActions(ResourceActionList *list)
{
	if (!list)
		return;
	// Clears results of an earlier request. If a check below fails, the list keeps this value and
	// the completion callback is not called.
	list->Result = kResResult_None;
	int local = 0, remote = 0;
	for (int i = 0; i < eaSize(&list->Action); i++) {
		ResourceAction *a = list->Action[i];
		a->Result = kResResult_None;
		estrClear(&a->estrResultString);
		ResourceDictionary *d = a->DictName ? resGetDictionary(a->DictName) : NULL;
		if (!d || !d->bEditMode) {
			Errorf(1, __FILE__, __LINE__, "Can't edit data from dictionary %s without setting it to editing mode!",
				a->DictName ? a->DictName : "");
			return;
		}
		// Counts both kinds before anything runs: two local actions and one remote give 2 and 1,
		// and the whole list is refused.
		if (d->bLocalEditingOverride || !d->settings.bRequestMissingData)
			local++;
		else
			remote++;
	}
	if (local && remote) {
		Errorf(1, __FILE__, __LINE__, "Combining resource actions on local and remote dictionaries is not currently allowed!");
		return;
	}
	if (remote) {
		resClientRequestCB(GLOBALCOMMANDS_DICTIONARY, RESREQUEST_APPLY_RESOURCE_ACTIONS, "IGNORE", list,
			"resRequestResourceActions");
		return;
	}
	// Local lists run as client 1 with no login name. A list without actions also comes here,
	// succeeds at once and still reaches the callback.
	resHandleResourceActions(list, 1, NULL);
	if (resActionListCB done = resGetHandleCompletedActionsCB())
		done(list);
}

// The list is destroyed when the request returns, so the caller learns a local result only through
// the completed-actions callback.
static void requestOne(const char *dictName, const char *name, void *object, int type)
{
	ResourceActionList *list = resCreateResourceActionList();
	switch (type) {
	case kResAction_Open: resAddOpenAction(list, dictName, name); break;
	case kResAction_Check_Out: resAddCheckOutAction(list, dictName, name, object); break;
	case kResAction_Modify: resAddModifyAction(list, dictName, name, object); break;
	default: resAddRevertAction(list, dictName, name, object); break;
	}
	resRequestResourceActions(list);
	resDestroyResourceActionList(list);
}

void resRequestOpenResource(const char *dictName, const char *name)
{
	requestOne(dictName, name, NULL, kResAction_Open);
}

void resRequestCheckOutResource(const char *dictName, const char *name, void *object)
{
	requestOne(dictName, name, object, kResAction_Check_Out);
}

void resRequestModifyResource(const char *dictName, const char *name, void *object)
{
	requestOne(dictName, name, object, kResAction_Modify);
}

void resRequestRevertResource(const char *dictName, const char *name, void *object)
{
	requestOne(dictName, name, object, kResAction_Revert);
}

// ---- handling actions -----------------------------------------------------------------------

// The object of the action's details; *failed when details did not parse.
static void *parseDetails(ResourceDictionary *d, ResourceAction *a, bool *failed)
{
	*failed = false;
	// Missing details are no failure: null with *failed false lets the caller tell "nothing sent"
	// from "unreadable".
	if (!a->estrActionDetails || !a->estrActionDetails[0] || !d->pDictTable)
		return NULL;
	void *object = StructCreate(d->pDictTable);
	if (!ParserReadText(a->estrActionDetails, d->pDictTable, object, 0, "resHandleResourceActions", __FUNCTION__,
			__LINE__)) {
		StructDestroy(d->pDictTable, object);
		*failed = true;
		return NULL;
	}
	return object;
}

// A clientId of 0 releases the lock and clears the owner's name, whatever loginName holds. The
// status is created when the resource has none yet.
static void setLockOwner(ResourceDictionary *d, const char *name, uint32_t clientId, const char *loginName)
{
	ResourceStatus *s = resGetOrCreateStatus(d, name);
	assert(s);
	if (!s)
		return;
	StructSetString(&s->ResourceOwner, clientId ? loginName : NULL);
	// Tells the former and the new holder's clients (UNLOCKED, LOCKED).
	resServerSetLockOwner(d, s->pResourceName, clientId);
}

// One action; false with *text set on failure. *parsed is the object read
// for the action when the caller must destroy it.
static bool handleAction(ResourceAction *a, uint32_t clientId, const char *loginName, char **text)
{
	ResourceDictionary *d = a->DictName ? resGetDictionary(a->DictName) : NULL;
	if (!d) {
		estrPrintf(text, "Invalid Dictionary %s for action", a->DictName ? a->DictName : "");
		return false;
	}
	const char *name = a->ResourceName ? a->ResourceName : "";
	bool failed = false;
	switch (a->ActionType) {
	case kResAction_Open:
		if (!resGetObject(d->pDictName, name)) {
			estrPrintf(text, "Resource %s %s doesn't exist", d->pDictName, name);
			return false;
		}
		return true;
	case kResAction_Check_Out: {
		void *parsed = parseDetails(d, a, &failed);
		// An object that was sent wins over the dictionary's. Unreadable details give null instead
		// of falling back, so they are reported as an invalid resource.
		void *object = parsed ? parsed : failed ? NULL : resGetObject(d->pDictName, name);
		bool ok = true;
		// No status means no lock. A client may check out again what it holds: with LockOwner 7,
		// client 7 passes and client 9 is refused.
		ResourceStatus *s = resGetStatus(d, name);
		if (!object) {
			estrPrintf(text, "Attempted to check out invalid resource %s", name);
			ok = false;
		} else if (s && s->LockOwner && s->LockOwner != clientId) {
			estrPrintf(text, "Attempted to check out item %s already checked out by %s", name,
				s->ResourceOwner ? s->ResourceOwner : "");
			ok = false;
		} else {
			resValidateFixFilename(d->pDictName, name, object);
			// Client 1 is asked only when IsClient() holds. A refusal by the hook leaves the lock
			// as it was.
			if (sCheckOutHook && (clientId != 1 || IsClient()) && !sCheckOutHook(d->pDictName, object, name, text))
				ok = false;
			else
				setLockOwner(d, name, clientId, loginName);
		}
		// Only the parsed object is ours to destroy; the other one belongs to the dictionary.
		if (parsed)
			StructDestroy(d->pDictTable, parsed);
		return ok;
	}
	case kResAction_Modify: {
		void *parsed = parseDetails(d, a, &failed);
		// Must come before the save: there a null object means removal, so unreadable details
		// would delete the resource.
		if (failed) {
			estrPrintf(text, "Attempted to modify invalid resource %s", name);
			return false;
		}
		if (resGetLockOwner(d->pDictName, name) != clientId) {
			estrPrintf(text, "User attempted to modify data (%s) in dictionary %s they don't have locked!", name,
				d->pDictName);
			if (parsed)
				StructDestroy(d->pDictTable, parsed);
			return false;
		}
		// Refused before its batch, the object stays ours; a batch that
		// could not be written destroyed it with the revert.
		bool refused = parsed && (!nameIsLegal(d, name) || !ParserGetFilename(d->pDictTable, parsed));
		char *saveText = NULL;
		if (!SaveResourceObject(d->pDictName, parsed, name, clientId, &saveText)) {
			estrCopy2(text, saveText ? saveText : "");
			estrDestroy(&saveText);
			if (refused)
				StructDestroy(d->pDictTable, parsed);
			return false;
		}
		estrDestroy(&saveText);
		// Runs one step past the end on purpose: with two names stored, reaching i == 2 means this
		// one is new and is appended. The break after the push is needed because the push has made
		// the list longer.
		for (int i = 0; i <= eaSize(&sModifiedDicts); i++) {
			if (i == eaSize(&sModifiedDicts)) {
				eaPush(&sModifiedDicts, d->pDictName);
				break;
			}
			if (sModifiedDicts[i] == d->pDictName)
				break;
		}
		return true;
	}
	case kResAction_Revert: {
		void *parsed = parseDetails(d, a, &failed);
		void *object = parsed ? parsed : failed ? NULL : resGetObject(d->pDictName, name);
		if (failed) {
			estrPrintf(text, "Attempted to revert invalid resource %s", name);
			return false;
		}
		bool ok = true;
		// When no object is found the revert succeeds without asking the hook or touching the
		// lock.
		if (object) {
			resValidateFixFilename(d->pDictName, name, object);
			if (sRevertHook && !sRevertHook(d->pDictName, object, name, text))
				ok = false;
			else
				setLockOwner(d, name, 0, NULL);
		}
		if (parsed)
			StructDestroy(d->pDictTable, parsed);
		return ok;
	}
	default:
		return true;
	}
}

void resHandleResourceActions(ResourceActionList *list, uint32_t clientId, const char *loginName)
{
	if (!list)
		return;
	void *mutex = resCreateLoadMutex();
	// Cleared only once the mutex is held, because the list is shared by every run.
	eaClear(&sModifiedDicts);
	list->Result = kResResult_Success;
	for (int i = 0; i < eaSize(&list->Action); i++) {
		ResourceAction *a = list->Action[i];
		if (!handleAction(a, clientId, loginName, &a->estrResultString)) {
			a->Result = kResResult_Failure;
			list->Result = kResResult_Failure;
			// Later actions are not tried and earlier ones are not undone. The loop is left by
			// break, so the mutex below is still released.
			break;
		}
		a->Result = kResResult_Success;
	}
	// Validation across dictionaries waits until the whole list has succeeded, and then covers
	// each modified dictionary once.
	if (list->Result == kResResult_Success && !list->DisableValidation && eaSize(&sModifiedDicts)) {
		const char **names = NULL;
		eaPushEarray(&names, &sModifiedDicts);
		resValidateDictionariesAndDependents(names);
		eaDestroy(&names);
	}
	resDestroyLoadMutex(mutex);
}
