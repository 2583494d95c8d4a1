// Resource validation states, validation runs and the reference check.
#include "ResourceValidation.h"

#include <string.h>

#include <string>
#include <vector>

#include "ReferenceSystem.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "loadprint.h"
#include "memtrack.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structinherit.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserbinary.h"
#include "textparserfield.h"
#include "textparserstate.h"
#include "timing_profiler.h"


// The one validation state of the process.
static struct {
	// Set through both kinds of run, the full one and the dependencies-only one. The starters
	// refuse while it is set, so runs cannot nest.
	int bIsValidating;
	// Marks a run that has no dictionary, object or error callback and serves only the dependency
	// calls below.
	int bDependenciesOnly;
	ResourceDictionary *pDictionary;
	const char *pResourceName; // pooled
	int bStrict;
	// Borrowed from the caller for the length of the run, so it has to outlive resStopValidate. It
	// supplies the file name for errors that carry none.
	void *pObject;
	int clientId;
	TextParserState *pLoadInfo;
	// Owned copies in the order raised. resStopValidate delivers and destroys them.
	ErrorMessage **ppErrors;
	int bDoNotLoad;
} gValidateState;

// Folds the results of several runs into one, the lowest winning. Different positive values do not
// survive: 1 and 3 give 1, so a caller that must act on PARSERESULT_STOP has to test the single
// result before or beside the combined one.
int resCombineResults(int a, int b)
{
	if (a > 0 && b > 0)
		return PARSERESULT_SUCCESS;
	return a < b ? a : b;
}

// Also true in a dependencies-only run, where no errors are collected.
int resIsValidating(void)
{
	return gValidateState.bIsValidating;
}

// Receives the errors raised between resStartValidate and resStopValidate and keeps copies.
// Nothing is shown or sent here; that waits until the validate callback has returned.
static void resErrorfCallback(ErrorMessage *errMsg, void *userdata)
{
	(void)userdata;
	if (!gValidateState.bIsValidating || gValidateState.bDependenciesOnly) {
		superassert("gValidateState.bIsValidating", "Can't call resErrorfCallback outside of validation", 0,
			__FILE__, __LINE__);
		return;
	}
	ErrorMessage *copy = CopyErrorMessage(errMsg);
	if (!copy)
		return;
	ResourceDictionary *d = gValidateState.pDictionary;
	// An error raised without a file is given the file of the object under validation, which needs
	// both the field table and the object.
	if (!copy->filename && d->pDictTable && gValidateState.pObject) {
		ErrorMessageSetFilename(copy, ParserGetFilename(d->pDictTable, gValidateState.pObject));
		resValidateFindErrorAuthor(copy);
	}
	// Strict runs are those made for a client or for a save. Strictness also makes deprecated-data
	// errors count as failures in resStopValidate.
	if (gValidateState.bStrict) {
		copy->Relevant = 1;
		copy->Report = 0;
	}
	eaPush(&gValidateState.ppErrors, copy);
}

// Opens a run and returns 1, after which the caller must call resStopValidate exactly once. On 0
// nothing was opened and the caller must not stop it, since the stop could end somebody else's
// run.
int resStartValidate(const char *dictName, const char *resourceName, void *object, int clientId, int bStrict,
	TextParserState *loadInfo)
{
	// Tested before the memset below, which would otherwise wipe the outer run and leak its
	// collected errors.
	if (gValidateState.bIsValidating) {
		superassert("!gValidateState.bIsValidating", "Can't recursively call resStartValidate", 1, __FILE__,
			__LINE__);
		return 0;
	}
	// Looked up before any state changes, so an unknown dictionary leaves the state idle and no
	// callback pushed.
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d) {
		superassert("gValidateState.pDictionary", "Invalid dictionary for validation", 0, __FILE__, __LINE__);
		return 0;
	}
	memset(&gValidateState, 0, sizeof(gValidateState));
	gValidateState.bIsValidating = 1;
	gValidateState.pDictionary = d;
	gValidateState.pResourceName = resourceName ? allocAddString(resourceName) : NULL;
	gValidateState.pObject = object;
	gValidateState.clientId = clientId;
	gValidateState.bStrict = bStrict != 0;
	gValidateState.pLoadInfo = loadInfo;
	// Pushed only once the state is filled in, because the callback reads the dictionary and
	// object from it. resStopValidate pops it.
	errorfPushCallback(resErrorfCallback, NULL);
	return 1;
}

// Whether the editing client of that id can be sent this dictionary's errors.
static ResourceClientCache *resErrorClient(ResourceDictionary *d, int clientId)
{
	if (clientId == RES_NO_CLIENT || !d || !d->settings.bProvideMissingData)
		return NULL;
	// Errors go to a client only in development or production edit mode, and not while editors are
	// disabled. Otherwise null makes resStopValidate display them here.
	if (!(isDevelopmentMode() || isProductionEditMode()) || editorsManuallyDisabled())
		return NULL;
	return resServerFindClientByID((uint32_t)clientId);
}

// Closes a run: collected errors become one result, each is sent to the client or displayed, and
// the state is cleared for the next run. A dependencies-only run is refused, as it pushed no
// callback to pop.
int resStopValidate(void)
{
	if (!gValidateState.bIsValidating || gValidateState.bDependenciesOnly) {
		superassert("gValidateState.bIsValidating", "Can't stop validation without starting it", 1, __FILE__,
			__LINE__);
		return PARSERESULT_ERROR;
	}
	// Popped before the errors are delivered, so that an error raised while sending or displaying
	// is not appended to the list being walked.
	errorfPopCallback();
	int result = PARSERESULT_SUCCESS;
	ResourceDictionary *d = gValidateState.pDictionary;
	ResourceClientCache *client = resErrorClient(d, gValidateState.clientId);
	for (int i = 0; i < eaSize(&gValidateState.ppErrors); i++) {
		ErrorMessage *e = gValidateState.ppErrors[i];
		// A normal error changes the result only while it is still positive. A deprecated one does
		// so only in a strict run; other types that match neither branch leave the result alone
		// but are still delivered.
		if (e->errorType == ERRORTYPE_NORMAL || (e->errorType == ERRORTYPE_DEPRECATED && gValidateState.bStrict)) {
			if (result > 0)
				result = PARSERESULT_ERROR;
		} else if (e->errorType == ERRORTYPE_INVALID) {
			if (result >= 0)
				result = PARSERESULT_INVALID;
		}
		int queued = 0;
		if (client) {
			// The send function returns nothing, so growth of the client's queue is the sign that
			// the update was accepted. With 3 updates before and 3 after, the error is displayed
			// here instead.
			int before = eaSize(&client->ppQueuedUpdates);
			resServerRequestSendResourceUpdate(d, gValidateState.pResourceName, e, client, NULL, RESUPDATE_ERROR);
			queued = eaSize(&client->ppQueuedUpdates) > before;
		}
		// An error the client cannot be sent is reported here: none is lost.
		if (!queued)
			DisplayErrorMessage(e);
		// The queued update holds its own copy of the message, so this one can go in either case.
		DestroyErrorMessage(e);
	}
	// Must come before the memset, which would lose the only pointer to the array.
	eaDestroy(&gValidateState.ppErrors);
	// Saved first because the memset clears the flag along with the rest.
	int doNotLoad = gValidateState.bDoNotLoad;
	memset(&gValidateState, 0, sizeof(gValidateState));
	// A DoNotLoadCurrentResource call turns a success into PRUNE. If errors had already spoiled
	// the result, it becomes INVALID instead.
	if (doNotLoad)
		result = result == PARSERESULT_SUCCESS ? PARSERESULT_PRUNE : PARSERESULT_INVALID;
	return result;
}

// Opens a run that lets the resAdd...Dependency functions record into loadInfo without validating
// an object. Errors keep going to whatever callback is current. It must be closed with
// resStopValidateDependenciesOnly.
void resStartValidateDependenciesOnly(TextParserState *loadInfo)
{
	if (gValidateState.bIsValidating) {
		superassert("!gValidateState.bIsValidating", "Can't recursively call resStartValidate", 1, __FILE__,
			__LINE__);
		return;
	}
	memset(&gValidateState, 0, sizeof(gValidateState));
	gValidateState.bIsValidating = 1;
	gValidateState.bDependenciesOnly = 1;
	gValidateState.pLoadInfo = loadInfo;
}

void resStopValidateDependenciesOnly(void)
{
	if (!gValidateState.bIsValidating || !gValidateState.bDependenciesOnly) {
		superassert("gValidateState.bIsValidating", "Can't stop validation without starting it", 1, __FILE__,
			__LINE__);
		return;
	}
	// Clearing is enough here: this kind of run pushed no callback and collected no errors.
	memset(&gValidateState, 0, sizeof(gValidateState));
}

// Only sets a mark for the validate callback's current object; the effect comes when
// resStopValidate works out the result. In a dependencies-only run the mark is cleared without
// effect.
void DoNotLoadCurrentResource(void)
{
	if (HK_CHECK(gValidateState.bIsValidating, "gValidateState.bIsValidating", NULL))
		gValidateState.bDoNotLoad = 1;
}

// ---- dependencies ---------------------------------------------------------------------

int resAddFileDependency(const char *fileName)
{
	if (!gValidateState.bIsValidating)
		return 0;
	if (fileName && gValidateState.pLoadInfo)
		ParserAddFileToLoadList(gValidateState.pLoadInfo, fileName);
	// 1 means that a run is open, not that a file was added: a null name or a run without load
	// info also returns 1.
	return 1;
}

int resAddParseTableDependency(struct ParseTable *table)
{
	if (!gValidateState.bIsValidating)
		return 0;
	ParserAddTableDependencyByTable(gValidateState.pLoadInfo, table);
	return 1;
}

int resAddTableDependency(const char *tableName)
{
	if (!gValidateState.bIsValidating)
		return 0;
	ParserAddTableDependency(gValidateState.pLoadInfo, tableName);
	return 1;
}

int resAddExprFuncDependency(const char *functionName)
{
	if (!gValidateState.bIsValidating)
		return 0;
	ParserAddExprFuncDependency(gValidateState.pLoadInfo, functionName);
	return 1;
}

int resAddValueDependency(const char *valueName)
{
	if (!gValidateState.bIsValidating)
		return 0;
	ParserAddValueDependency(gValidateState.pLoadInfo, valueName);
	return 1;
}

// Called during validation to note that the current resource refers to another. It makes the load
// depend on the other's file and, while the dictionary is being modified, records the reference in
// the batch's information.
int resValidateAddReference(const char *dictName, const char *name, ResourceReferenceType referenceType,
	const char *referencePath)
{
	if (!gValidateState.bIsValidating)
		return 0;
	resAddFileDependency(resGetLocation(dictName, name));
	ResourceDictionary *d = gValidateState.pDictionary;
	// Past this point a resource name and an open modification are needed. The 0 returned here
	// means that no reference was recorded; the file dependency above has been added all the same.
	if (!d || !d->bDictionaryBeingModified || !d->pModifiedDictInfo || !gValidateState.pResourceName)
		return 0;
	ResourceInfo *ri = resDictInfoGetOrCreateResource(d->pModifiedDictInfo, gValidateState.pResourceName);
	resInfoAddReference(ri, resDictGetName(dictName), name, referencePath, referenceType, NULL);
	return 1;
}

// ---- runs -----------------------------------------------------------------------------

void resDictManageValidation(const char *dictName, resValidateCB validateCB)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!HK_CHECK(d != NULL, "pDictionary", NULL))
		return;
	// A null callback switches validation off: resRunValidate then reports success at once, and
	// the cleared flag makes resValidateAllResources pass the dictionary over.
	d->settings.pValidateCB = validateCB;
	d->bShouldSaveResources = validateCB != NULL;
}

// One timing site for each validation type, indexed by the type.
static PerfInfoStaticData sValidateZones[RESVALIDATE_COUNT];

// Runs the dictionary's validate callback once on one object, inside its own run. An unknown
// dictionary gives INVALID, and a dictionary without a callback gives SUCCESS.
int resRunValidate(int eType, const char *dictName, const char *name, void *object, int clientId,
	TextParserState *loadInfo)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return PARSERESULT_INVALID;
	resValidateCB cb = d->settings.pValidateCB;
	if (!cb)
		return PARSERESULT_SUCCESS;
	// A type outside the table is still validated, just not timed. The same flag guards the stop
	// below, so that starts and stops stay paired.
	int zone = eType >= 0 && eType < RESVALIDATE_COUNT;
	if (zone && PERFINFO_ENABLED_)
		autoTimerStart(resValidateZoneName(eType), &sValidateZones[eType]);
	// Stands when the run cannot be opened, for example when this is called from inside another
	// validation.
	int res = PARSERESULT_ERROR;
	// A run made for a client is strict; one with RES_NO_CLIENT is not.
	if (resStartValidate(d->pDictName, name, object, clientId, clientId != RES_NO_CLIENT, loadInfo)) {
		int ret = cb(eType, d->pDictName, name, object, clientId);
		res = resStopValidate();
		devassertmsg((res != PARSERESULT_INVALID && res != PARSERESULT_PRUNE) || eType != RESVALIDATE_FINAL_LOCATION,
			"Can't call InvalidDataErrorF or DoNotLoadCurrentResource from a RESVALIDATE_FINAL_LOCATION call, it "
			"won't do the right thing");
		// The callback's return value matters only here: -2 after a clean run asks the caller to
		// stop going through the batch. With errors collected, their result is kept and -2 is
		// ignored.
		if (res == PARSERESULT_SUCCESS && ret == -2)
			res = PARSERESULT_STOP;
	}
	if (zone)
		PERFINFO_AUTO_STOP();
	return res;
}

// Validates the dictionary's objects one after another with no client. A STOP does not end the
// loop, because combining turns it into SUCCESS. A dictionary that is empty or cannot be iterated
// gives SUCCESS.
int resRunSimpleValidateOnDictionary(int eType, const char *dictName)
{
	PERFINFO_AUTO_START("resRunSimpleValidateOnDictionary");
	int result = PARSERESULT_SUCCESS;
	ResourceIterator it = {};
	if (resInitIterator(dictName, &it)) {
		const char *name;
		void *object;
		while (resIteratorGetNext(&it, &name, &object))
			result = resCombineResults(result,
				resRunValidate(eType, dictName, name, object, RES_NO_CLIENT, NULL));
		resFreeIterator(&it);
	}
	PERFINFO_AUTO_STOP();
	return result;
}

// Validates the working copies of an open modification. Objects found invalid or pruned are put
// back to their former state and taken out of removedNames, which may be null.
int resEditRunValidateOnDictionary(int eType, const char *dictName, int clientId, const char ***removedNames,
	TextParserState *loadInfo)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!HK_CHECK(d && d->bDictionaryBeingModified, "pDictionary && pDictionary->bDictionaryBeingModified",
			"Can't call resEditRunValidateOnDictionary before resEditStartDictionaryModification"))
		return PARSERESULT_ERROR;
	PERFINFO_AUTO_START("resEditRunValidateOnDictionary");
	// Names are gathered first because callbacks and reverts may change the status table, which
	// must not happen under a live iterator.
	std::vector<const char *> names;
	if (d->resourceStatusTable) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(d->resourceStatusTable, &it);
		while (stashGetNextElement(&it, &e)) {
			ResourceStatus *s = (ResourceStatus *)stashElementGetPointer(e);
			if (s && s->pWorkingCopy)
				names.push_back(s->pResourceName);
		}
	}
	int result = PARSERESULT_SUCCESS;
	for (const char *name : names) {
		// Looked up again, since validating an earlier name may have reverted or removed this
		// working copy.
		ResourceStatus *s = resGetStatus(d, name);
		if (!s || !s->pWorkingCopy)
			continue;
		int r = resRunValidate(eType, dictName, name, s->pWorkingCopy, clientId, loadInfo);
		// The final-location pass does not revert, matching the assertion in resRunValidate that
		// such results do not work there.
		if ((r == PARSERESULT_INVALID || r == PARSERESULT_PRUNE) && eType != RESVALIDATE_FINAL_LOCATION) {
			if (removedNames)
				for (int i = eaSize(removedNames) - 1; i >= 0; i--)
					if ((*removedNames)[i] == name || !utils_stricmp((*removedNames)[i], name))
						eaRemove(removedNames, i);
			// Noted before the revert. The returned copy is then destroyed unless it is the very
			// object the status had saved, which must stay alive.
			void *saved = s->pSavedObject;
			void *working = resEditRevertWorkingCopy(dictName, name);
			if (working && working != saved && d->pDictTable)
				StructDestroy(d->pDictTable, working);
		}
		result = resCombineResults(result, r);
		// Tests the single result, since the combined one no longer shows a stop: SUCCESS with
		// STOP combines to SUCCESS.
		if (r == PARSERESULT_STOP)
			break;
	}
	// The batch's information records follow the working copies read from text.
	if (eType == RESVALIDATE_POST_TEXT_READING && d->bMaintainInfoIndex)
		for (const char *name : names)
			if (ResourceStatus *s = resGetStatus(d, name))
				if (s->pWorkingCopy)
					UpdateResourceInfoWhileModifying(d, name, s->pWorkingCopy);
	// Leaves a mark in the load information that this batch had errors.
	if (result != PARSERESULT_SUCCESS && loadInfo)
		ParserAddHasErrorsDependency(loadInfo);
	PERFINFO_AUTO_STOP();
	return result;
}

int resValidateFixFilename(const char *dictName, const char *name, void *object)
{
	// Only a plain SUCCESS counts, so a callback returning -2, which gives STOP, makes this 0.
	return resRunValidate(RESVALIDATE_FIX_FILENAME, dictName, name, object, -1, NULL) == PARSERESULT_SUCCESS;
}

// One strict pass for a save: a positive result counts as 1, a callback
// return of -2 after success as 3.
static int resRunSavePass(ResourceDictionary *d, int eType, const char *name, void *object)
{
	if (!d)
		return PARSERESULT_INVALID;
	if (!d->settings.pValidateCB)
		return PARSERESULT_SUCCESS;
	// Opens the run directly instead of through resRunValidate, so that strictness is set
	// explicitly rather than derived from the client id.
	if (!resStartValidate(d->pDictName, name, object, -1, 1, NULL))
		return PARSERESULT_ERROR;
	int ret = d->settings.pValidateCB(eType, d->pDictName, name, object, -1);
	int res = resStopValidate();
	if (res > 0)
		res = res == PARSERESULT_SUCCESS && ret == -2 ? PARSERESULT_STOP : PARSERESULT_SUCCESS;
	return res;
}

// Returns 1 when both strict passes gave positive results. Two positive results combine to
// SUCCESS, so a STOP from either pass does not block the save.
int resValidateObjectForSave(const char *dictName, const char *name, void *object)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	int res = resRunSavePass(d, RESVALIDATE_POST_TEXT_READING, name, object);
	// The second pass runs even after the first has failed, so the errors of both get reported.
	res = resCombineResults(res, resRunSavePass(d, RESVALIDATE_POST_BINNING, name, object));
	// Run for its effects and its error messages; its result does not influence the return value.
	resRunValidate(RESVALIDATE_FINAL_LOCATION, dictName, name, object, -1, NULL);
	return res == PARSERESULT_SUCCESS;
}

// ---- the reference check --------------------------------------------------------------

// The name space of a name when it is not a known one ("" otherwise).
static int resUnknownNameSpace(const char *name, char *ns, int nsSize)
{
	return resExtractNameSpace(name, ns, nsSize, NULL, 0) && !resNameSpaceFind(ns);
}

// Goes through the recorded references again once more data is present. Each test below drops
// references that now resolve or cannot be judged yet, and what remains is reported against the
// referring resource's file.
void resValidateResourceReferenceErrors(ResourceDictionary *dict)
{
	if (!dict || !dict->pDictInfo || !dict->bHasReferenceErrors)
		return;
	PERFINFO_AUTO_START("resValidateResourceReferenceErrors");
	loadstart_printf("Validating resource reference errors for dictionary %s...", dict->pDictName);
	unsigned errors = 0, references = 0;
	ResourceInfo **infos = dict->pDictInfo->ppInfos;
	for (int i = 0; i < eaSize(&infos); i++) {
		ResourceInfo *ri = infos[i];
		for (int j = 0; j < eaSize(&ri->ppReferences); j++) {
			ResourceReference *ref = ri->ppReferences[j];
			// Counted before the tests, so the closing line gives the references examined, not
			// only the doubtful ones.
			references++;
			char ns[256];
			int unknownNs = resUnknownNameSpace(ref->resourceName, ns, sizeof(ns));
			// References into unknown user-content (dyn_) name spaces stay valid.
			if (unknownNs && !fast_strnicmp(ns, "dyn_", 4))
				continue;
			// A reference without an error text passed reading; one into an
			// unknown name space passed only because that space is not loaded.
			if (!ref->errorString && !unknownNs)
				continue;
			// A reference that failed on reading is cleared if its target has turned up since,
			// either as an information record or, by the next test, as a live referent.
			if (resGetInfo(ref->resourceDict, ref->resourceName))
				continue;
			if (RefSystem_DoesDictionaryExist(ref->resourceDict) &&
				RefSystem_ReferentFromString(ref->resourceDict, ref->resourceName))
				continue;
			ResourceDictionary *target = resGetDictionary(ref->resourceDict);
			// When the target dictionary is missing, or has neither records nor objects, an absent
			// name proves nothing, so no error is raised.
			if (!target || (!resGetNumInfos(ref->resourceDict) && !resGetNumObjects(ref->resourceDict)))
				continue;
			// A dictionary that requests its data knows the full set of names only after
			// subscribing to the index. Until then an absent name may simply not have been
			// requested.
			if (target->settings.bRequestMissingData && !target->bIndexSubscribed)
				continue;
			errors++;
			if (ref->errorString)
				ErrorFilenameGroupRetroactivef(__FILE__, __LINE__, ri->resourceLocation, "OwnerOnly", 7, 5, 14, 2009,
					"Ref Validation Failed: %s", ref->errorString);
			else
				ErrorFilenameGroupRetroactivef(__FILE__, __LINE__, ri->resourceLocation, "OwnerOnly", 7, 5, 14, 2009,
					"Ref Validation Failed: %s references %s in unknown namespace %s", ri->resourceName,
					ref->resourceName, ns);
		}
	}
	loadend_printf(" done (%u errors, %u referents, %u references).", errors, (unsigned)eaSize(&infos), references);
	PERFINFO_AUTO_STOP();
}

static int resVerbose(void)
{
	return getVerboseLevel() > 0;
}

// One PerfInfo site per dictionary, for zones named after it.
static PerfInfoStaticData *resDictZoneSite(ResourceDictionary *d)
{
	// Keyed by the dictionary's address and kept between calls, so that each dictionary gets the
	// same site every time.
	static StashTable sSites;
	if (!sSites)
		sSites = stashTableCreateAddress(64);
	void *site = NULL;
	if (!stashAddressFindPointer(sSites, d, &site)) {
		// Zeroed, and kept in the table rather than freed, because the timer is handed this
		// address on later calls too.
		site = hkCalloc(1, sizeof(PerfInfoStaticData));
		stashAddressAddPointer(sSites, d, site, false);
	}
	return (PerfInfoStaticData *)site;
}

void resValidateAllResources(void)
{
	loadstart_printf("Validating all resources...");
	ResourceDictionaryIterator it = {0};
	resInitDictionaryIterator(&it);
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it)) {
		// This is the flag resDictManageValidation sets along with a validate callback.
		if (!d->bShouldSaveResources)
			continue;
		if (PERFINFO_ENABLED_)
			autoTimerStart(d->pDictName, resDictZoneSite(d));
		if (resVerbose())
			loadstart_printf("Validating %s resources...", d->pDictName);
		resRunSimpleValidateOnDictionary(RESVALIDATE_CHECK_REFERENCES, d->pDictName);
		// Where missing data is requested on demand, absent resources are normal, so the reference
		// check is left out.
		if (!d->settings.bRequestMissingData)
			resValidateResourceReferenceErrors(d);
		if (resVerbose())
			loadend_printf(" done.");
		PERFINFO_AUTO_STOP();
	}
	loadend_printf(" done.");
}

static void resCheckDictionary(const char *dictName)
{
	resRunSimpleValidateOnDictionary(RESVALIDATE_CHECK_REFERENCES, dictName);
	ResourceDictionary *d = resGetDictionary(dictName);
	if (d && !d->settings.bRequestMissingData)
		resValidateResourceReferenceErrors(d);
}

// Checks the dictionary and those listed as referring to it, one level deep: dictionaries that
// refer to the dependents are not visited.
void resValidateDictionaryAndDependents(const char *dictName)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!HK_CHECK(d != NULL, "pDictionary", NULL))
		return;
	resCheckDictionary(d->pDictName);
	for (int i = 0; i < eaSize(&d->ppReferencingDicts); i++)
		resCheckDictionary(d->ppReferencingDicts[i]);
}

void resValidateDictionariesAndDependents(const char **names)
{
	// Collected without duplicates before anything is checked. For names A and B, both referenced
	// by C, the list becomes A, C, B, so C is checked once instead of twice.
	ResourceDictionary **list = NULL;
	for (int i = 0; i < eaSize(&names); i++) {
		ResourceDictionary *d = resGetDictionary(names[i]);
		// An unknown name is reported and skipped; the others are still checked.
		if (!HK_CHECK(d != NULL, "pDictionary", NULL))
			continue;
		if (eaFind(&list, d) < 0)
			eaPush(&list, d);
		for (int j = 0; j < eaSize(&d->ppReferencingDicts); j++) {
			ResourceDictionary *dep = resGetDictionary(d->ppReferencingDicts[j]);
			if (dep && eaFind(&list, dep) < 0)
				eaPush(&list, dep);
		}
	}
	for (int i = 0; i < eaSize(&list); i++)
		resCheckDictionary(list[i]->pDictName);
	eaDestroy(&list);
}

// ---- inheritance ----------------------------------------------------------------------

// The object inheritance works on: the working copy while the dictionary is
// being modified and the status holds a copy, else the saved or current one.
static void *resInheritanceObject(ResourceDictionary *d, const char *name, int *isWorking)
{
	ResourceStatus *s = resGetStatus(d, name);
	*isWorking = 0;
	// A status with a saved object but no working copy gives null with isWorking set. The caller
	// then sees no object, rather than the saved one that this modification has replaced.
	if (d->bDictionaryBeingModified && s && (s->pWorkingCopy || s->pSavedObject)) {
		*isWorking = 1;
		return s->pWorkingCopy;
	}
	return resEditGetSavedObject(d->pDictName, name);
}

static void resRemoveName(const char ***names, const char *name)
{
	// Runs backwards because eaRemove shifts the later entries down. A null list is allowed.
	for (int i = eaSize(names) - 1; names && i >= 0; i--)
		if (!fast_stricmp((*names)[i], name))
			eaRemove(names, i);
}

// Brings one object up to date with its ancestors, parents first, so that it inherits from a
// finished parent. Returns nonzero when the object or an ancestor is part of the modification;
// done keeps that answer for each name.
int ApplyInheritanceToObject(ResourceDictionary *d, const char *name, StashTable done, int depth,
	const char ***removedNames)
{
	// Depths 0 to 15 are allowed, so a chain may hold 16 objects. This is also what ends a cycle:
	// names are entered in done only after their parent returns, so with A and B as each other's
	// parent, done would not stop the recursion.
	if (depth > 15) {
		superassertf("iRecurseDepth < 16", "Probable circular inheritance in Resource Dictionary %s (object %s)", 0,
			__FILE__, __LINE__, d->pDictName, name);
		return 0;
	}
	int recorded = 0;
	if (stashFindInt(done, name, &recorded))
		return recorded;
	ParseTable *pti = d->pDictTable;
	int childWorking;
	void *child = resInheritanceObject(d, name, &childWorking);
	const char *parentName = child ? StructInherit_GetParentName(pti, child) : NULL;
	// The top of a chain, or a name without an object: nothing to inherit, so only its own state
	// counts.
	if (!parentName) {
		stashAddInt(done, name, childWorking, true);
		return childWorking;
	}
	std::string parentKey = parentName; // the child may be replaced below
	int parentWorking = ApplyInheritanceToObject(d, parentKey.c_str(), done, depth + 1, removedNames);
	int parentIsCopy;
	// Fetched after the recursion, which may have given the parent a new working copy in place of
	// its saved object.
	void *parent = resInheritanceObject(d, parentKey.c_str(), &parentIsCopy);
	// The child is left as it is and recorded as 0, so objects below it see no change coming from
	// it.
	if (!parent) {
		ErrorFilenamef(__FILE__, __LINE__, ParserGetFilename(pti, child),
			"Couldn't find parent struct %s for struct %s in dictionary %s", parentKey.c_str(), name, d->pDictName);
		stashAddInt(done, name, 0, true);
		return 0;
	}
	// A change anywhere above is passed down: with a modified grandparent and an untouched parent,
	// the parent returns 1 and the child is rebuilt too.
	int working = childWorking || parentWorking;
	stashAddInt(done, name, working, true);
	if (!working)
		return 0; // loaded data already carries its inheritance
	// The child itself was not modified but an ancestor was. Inheritance is applied to a clone set
	// as its working copy, so the saved object stays unchanged and the result can be reverted.
	if (!childWorking) {
		void *clone = StructCreate(pti);
		StructCopyVoid(pti, child, clone, 0, 0, 0);
		// The returned pointer replaces child, as that is the object the dictionary now holds; on
		// null there is nothing to apply to.
		child = resEditSetWorkingCopy(d, name, clone);
		if (!child)
			return working;
	}
	// Wrapped in a run so that errors raised while applying are collected and judged. This
	// requires that no other validation is open.
	if (resStartValidate(d->pDictName, name, child, RES_NO_CLIENT, 0, NULL)) {
		StructInherit_Apply(pti, child, parent);
		StructInherit_UpdateFromStruct(pti, child, 0);
		int res = resStopValidate();
		// A failed result is withdrawn in the same way as in resEditRunValidateOnDictionary; the
		// detached copy belongs to this function and is destroyed.
		if (res == PARSERESULT_INVALID || res == PARSERESULT_PRUNE) {
			resRemoveName(removedNames, name);
			void *copy = resEditRevertWorkingCopy(d->pDictName, name);
			if (copy)
				StructDestroy(pti, copy);
		}
	}
	return working;
}

// Applies inheritance throughout a dictionary. It needs a field table, and does nothing if that
// table has no inheritance column.
void ApplyInheritanceToDictionary(const char *dictName, const char ***removedNames)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d || !d->pDictTable) {
		superassert("pDictionary && pDictionary->pDictTable", "Calling ApplyInheritanceToDictionary on invalid dictionary",
			0, __FILE__, __LINE__);
		return;
	}
	if (StructInherit_GetColumn(d->pDictTable) < 0)
		return;
	// While the loading table is in use, the statuses to work on are found there.
	StashTable statuses = d->bUseLoadingTable ? d->resourceStatusLoadingTable : d->resourceStatusTable;
	if (!statuses)
		return;
	// The names first: applying may add statuses.
	std::vector<const char *> names;
	StashTableIterator it = {statuses, 0};
	StashElement e;
	while (stashGetNextElement(&it, &e)) {
		ResourceStatus *s = (ResourceStatus *)stashElementGetPointer(e);
		if ((s->flags & RESSTATUS_PRESENT) || s->pWorkingCopy)
			names.push_back(s->pResourceName);
	}
	// Keys are copied because the recursion passes parent names held in local strings, whose text
	// is gone once the call returns.
	StashTable done = stashTableCreateWithStringKeys(64, StashDeepCopyKeys_NeverRelease);
	for (const char *name : names) {
		int value;
		// Names already handled as somebody's parent are skipped, so the order of the status table
		// does not matter.
		if (!stashFindInt(done, name, &value))
			ApplyInheritanceToObject(d, name, done, 0, removedNames);
	}
	stashTableDestroy(done);
}
