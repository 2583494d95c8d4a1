// Edit mode and the editing login: see ResourceEditMode.h.
#include "ResourceEditMode.h"

#include "GlobalTypes.h"
#include "ResourceClient.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "error.h"
#include "file.h"
#include "loadprint.h"
#include "sharedmemory.h"
#include "stringcache.h"
#include "superassert.h"

// Both halves matter: a development process with editors manually disabled still gets 0. Callers
// test this again after their assert, so nothing is sent should execution go on past it.
static int editorsAllowed(void)
{
	return (isDevelopmentMode() || isProductionEditMode()) && !editorsManuallyDisabled();
}

// The callback that asks for missing resources also carries SET_EDITMODE to the server, so having
// one decides which branch an edit mode change takes.
static int isRequesting(const ResourceDictionary *d)
{
	return d->settings.pRequestMissingCB != NULL;
}

void resSetDictionaryEditModeWithReason(const char *dictName, int bOn, const char *reason)
{
	int enabled = bOn;
	assertmsg(!enabled || ((isDevelopmentMode()|| isProductionEditMode()) && !editorsManuallyDisabled()),
		"Can't run dev commands in production mode");
	if (enabled && !editorsAllowed())
		return;
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (!d)
		return;
	if (IsClient()) {
		if (enabled && !d->bEditMode && !isDevelopmentMode() && !isProductionEditMode()) {
			Errorf(1, __FILE__, __LINE__,
				"Dictionary %s is attempting to enter edit mode while in production.  Ignoring the request.",
				d->pDictName);
			return;
		}
		if (!enabled && d->bEditMode && isDevelopmentMode())
			Errorf(1, __FILE__, __LINE__,
				"Dictionary %s is exiting edit mode.  All editors open on this dictionary are now hosed.  Tell the "
				"software team if you see this message.",
				d->pDictName);
	}
	// Both sides are reduced to 0 or 1, so bOn 2 against bEditMode 1 counts as already set.
	// Returning here keeps a repeated call from sending SET_EDITMODE and the follow-up requests
	// again.
	if ((d->bEditMode != 0) == (enabled != 0)) {
		loadstart_printf("Aborting set dictionary %s to edit mode as it's already set ...", d->pDictName);
		loadend_printf("done");
		return;
	}
	// The order matters: the local mode is set and SET_EDITMODE goes out before any resource is
	// asked for. A server that provides only in edit mode would refuse a GET that reached it ahead
	// of the switch.
	if (isRequesting(d)) {
		loadstart_printf("Setting dictionary %s to edit mode...", d->pDictName);
		resDictSetEditMode(d->pDictName, enabled);
		d->settings.pRequestMissingCB(d->pDictName, RESREQUEST_SET_EDITMODE, enabled ? "ON" : "OFF", NULL, reason);
		// This and the resync below look at the dictionary's settings and not at the new mode, so
		// they also run when edit mode is switched off.
		if (d->settings.bRequireEditingModeToProvideMissing)
			resRequestMissingResources(d->pDictName, "resSetDictionaryEditModeWithReason");
		if (d->bReopenInEditMode)
			resSyncDictionaryToServer(d->pDictName, "resSetDictionaryEditModeWithReason");
		loadend_printf("done");
		return;
	}
	devassertmsgf(d->bShouldSaveResources, "Can't set edit mode on dictionary %s", d->pDictName);
	resDictSetEditMode(d->pDictName, enabled);
}

void resServerSetDictionaryEditMode(const char *dictName, int bOn)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (!d || (d->bEditMode != 0) == (bOn != 0))
		return;
	// Objects loaded into shared memory need its editor mode before the dictionary becomes
	// editable. Switching off does not undo this step.
	if (bOn && (d->iLoadFlags & RESOURCELOAD_SHAREDMEMORY))
		sharedMemoryEnterEditorMode();
	resDictSetEditMode(d->pDictName, bOn);
}

int resDictIsInEditMode(const char *dictName)
{
	// A dictionary that only provides data gets 0 here even while its bEditMode is set.
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	return d && isRequesting(d) && d->bEditMode;
}

void resDictSetReopenInEditMode(const char *dictName)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (d)
		d->bReopenInEditMode = 1;
}

// Passing 0 skips the editors check, so this also works once editors are no longer allowed.
void resClearAllDictionaryEditModes(void)
{
	ResourceDictionaryIterator it;
	resInitDictionaryIterator(&it);
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it))
		if (isRequesting(d) && d->bEditMode)
			resSetDictionaryEditModeWithReason(d->pDictName, 0, "resClearAllDictionaryEditModes");
}

void resRequestEditingLogin(const char *loginName, int bLogin, const char *reason)
{
	int enabled = 1;
	assertmsg(!enabled || ((isDevelopmentMode()|| isProductionEditMode()) && !editorsManuallyDisabled()),
		"Can't run dev commands in production mode");
	if (!editorsAllowed())
		return;
	// No single dictionary is concerned, so the request goes under the global commands name and
	// the login travels in the resource name field.
	resClientRequestCB(GLOBALCOMMANDS_DICTIONARY, bLogin ? RESREQUEST_REQUEST_EDITING_LOGIN : RESREQUEST_REQUEST_EDITING_LOGOFF,
		loginName, NULL, reason);
}

// The caller's string stays untouched when editors are not allowed or another login is held, so
// the caller must set it beforehand.
void resCheckEditingLogin(const char **loginName)
{
	if (!loginName || !editorsAllowed())
		return;
	ResourceClientCache *editing = resServerFindEditingClient();
	if (editing) {
		if (!gDisableAlerts)
			Alertf(__FILE__, __LINE__,
				"User %s is already logged in for editing. You should use your first client or close it",
				editing->pLoginName);
		return;
	}
	*loginName = allocAddString("UGCUser");
}

void resRequestResourceStatus(const char *reason)
{
	int enabled = 1;
	assertmsg(!enabled || ((isDevelopmentMode()|| isProductionEditMode()) && !editorsManuallyDisabled()),
		"Can't run dev commands in production mode");
	if (!editorsAllowed())
		return;
	resClientRequestCB(GLOBALCOMMANDS_DICTIONARY, RESREQUEST_REQUEST_RESOURCE_STATUS, "IGNORE", NULL, reason);
}
