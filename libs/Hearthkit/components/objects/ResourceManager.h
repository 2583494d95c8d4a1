// The resource manager: the one road by which a resource dictionary's
// objects enter, change and leave (resUpdateObject), the notifications the
// reference system sends it, per-name statuses, the unreferenced list that
// decides when an object nobody references is dropped, event callbacks and
// the dictionary accessors.
//
// The six notifications are declared in ResourceInfo.h (the dictionaries and
// the reference system call them from below). The protocol side it tells of
// changes and sends requests through is ResourceSystemIO.h.
#pragma once

#include <stdint.h>

#include "ResourceInfo.h"
#include "ResourceSystemIO.h"
#include "autorun.h"
#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resource load flags; they sit above the struct parser's load flags.
// clang-format off
typedef enum enumResourceLoadFlags {
	RESOURCELOAD_SHAREDMEMORY = 0x1000000,
	RESOURCELOAD_USER_NS      = 0x2000000,
	RESOURCELOAD_USEOVERLAYS  = 0x4000000,
	RESOURCELOAD_ALL_NS       = 0x8000000,
	RESOURCELOAD_NO_BINS      = 0x10000000,
} enumResourceLoadFlags;
AUTO_ENUM AEN_PREFIX(RESOURCELOAD_);
// clang-format on

// The points of an object's life at which its validate callback runs.
typedef enum enumResourceValidateType {
	RESVALIDATE_POST_TEXT_READING,
	RESVALIDATE_POST_BINNING,
	RESVALIDATE_FINAL_LOCATION,
	RESVALIDATE_FIX_FILENAME,
	RESVALIDATE_CHECK_REFERENCES,
	RESVALIDATE_POST_RESDB_RECEIVE,
	RESVALIDATE_COUNT,
} enumResourceValidateType;
AUTO_ENUM AEN_PREFIX(RESVALIDATE_);

// Event kinds passed to event callbacks.
enum {
	RESEVENT_RESOURCE_ADDED = 0,
	RESEVENT_RESOURCE_PRE_MODIFIED = 1,
	RESEVENT_RESOURCE_MODIFIED = 2,
	RESEVENT_RESOURCE_REMOVED = 3,
	RESEVENT_RESOURCE_LOCKED = 4,
	RESEVENT_RESOURCE_UNLOCKED = 5,
	RESEVENT_INDEX_RECEIVED = 6,
	RESEVENT_NO_REFERENCES = 7,
};

// ---- objects --------------------------------------------------------------------------

// Puts newObject in (creating or replacing the dictionary's object of the
// status's name), or without one removes the object; with neither a status
// that carries nothing is destroyed. A refused or unplaced new object is
// destroyed through the dictionary's table. The status stays valid through
// the call.
void resUpdateObject(ResourceDictionary *dict, ResourceStatus *status, void *newObject);
// The status of the name (created when an object is given), then
// resUpdateObject; nothing without a status.
void resUpdateObjectByName(const char *dictName, const char *name, void *newObject);
// Called first in every resUpdateObject: (userValue, dictionary name,
// resource name, new object or null, struct table). Null removes it.
typedef void (*resUpdateObjectHook)(void *userValue, const char *dictName, const char *resourceName, void *newObject,
	struct ParseTable *table);
void resSetUpdateObjectCallback(resUpdateObjectHook fn, void *userValue);
// True when a request may go out now: a requesting dictionary, on a server
// always; elsewhere in edit mode only when providing needs edit mode.
int resDictCanRequestNow(ResourceDictionary *dict);

// Fetches the dictionary's missing resources from a resource database, for
// programs that have one (overridable; the default does nothing).
LATELINK void resDictGetMissingResourceFromResourceDBIfPossible(const char *dictName);

// ---- event callbacks ------------------------------------------------------------------

typedef void (*resEventCallback)(int eventKind, const char *dictName, const char *resourceName, void *object,
	void *userValue);
typedef struct ResourceEventCallback {
	resEventCallback fn;
	void *userValue;
} ResourceEventCallback;
// The same function registered again only takes the new user value.
void resDictRegisterEventCallback(const char *dictName, resEventCallback fn, void *userValue);
// Removes every entry with that function.
void resDictRemoveEventCallback(const char *dictName, resEventCallback fn);
// Calls each entry in order.
void resDictRunEventCallbacks(ResourceDictionary *dict, int eventKind, const char *resourceName, void *object);

// ---- the unreferenced list ------------------------------------------------------------

// Appends the status (iMaxUnreferenced above 0), dropping the oldest first
// while the list is full, unless the dictionary is in edit mode.
void resAddToUnreferencedList(ResourceDictionary *dict, ResourceStatus *status);
void resRemoveFromUnreferencedList(ResourceDictionary *dict, ResourceStatus *status);
// Drops the oldest while the list holds iMaxUnreferenced or more (limit
// above 0): at most the limit minus one stay.
void resTrimUnreferencedList(ResourceDictionary *dict);
void resDictSetMaxUnreferenced(const char *dictName, int limit);

// ---- resource information -------------------------------------------------------------

void resDictMaintainInfoIndex(const char *dictName, const char *displayNamePath, const char *scopePath,
	const char *tagsPath, const char *notesPath, const char *iconPath);
void resDictSetInfoNamesAreIds(const char *dictName, int flag);
int resDictHasInfoIndex(const char *dictName);
// Refreshes the info of name from the dictionary's object (bMaintainInfoIndex).
void UpdateResourceInfo(ResourceDictionary *dict, const char *name);
// The same with the given object, only while the dictionary is being modified.
void UpdateResourceInfoWhileModifying(ResourceDictionary *dict, const char *name, void *object);

// ---- accessors (an unknown dictionary: nothing happens) --------------------------------

int resDictGetFlags(const char *dictName);
// Stores the text under each kind of the mask 1, 2, 4.
void resDictSetText(const char *dictName, int kindMask, const char *text);
// The text of kind 1, 2 or 4; null for any other kind.
const char *resDictGetText(const char *dictName, int kind);
typedef int (*resDictHtmlCB)(ResourceDictionary *dict);
void resDictSetHtmlCB(const char *dictName, resDictHtmlCB cb);
int resDictCallHtmlCB(const char *dictName);
void resDictSetHtmlCommand(const char *dictName, const char *name, const char *text);
// Appends "text $COMMANDNAME(name)" when a name is set; false otherwise.
int resDictGetHtmlCommand(const char *dictName, char **estr);
void resDictSetHtmlHeaderf(const char *dictName, const char *format, ...);
const char *resDictGetHtmlHeader(const char *dictName);
void resDictSetFallbackDictName(const char *dictName, const char *fallback);
const char *resDictGetFallbackDictName(const char *dictName);
void resDictSetNoRefsEvent(const char *dictName, int flag);
// The dictionary must exist.
void resDictSetExcludeFlagsCB(const char *dictName, void *cb);
// Switches edit mode; leaving it trims the unreferenced list.
void resDictSetEditMode(const char *dictName, int bOn);

// ---- working copies (minimal: the editing batch comes with its own work) -------------

// While the dictionary is being modified: the object replaces the
// dictionary's object (the first replaced one is kept as the saved object)
// and becomes the working copy; returns the working copy.
void *resEditSetWorkingCopy(ResourceDictionary *dict, const char *name, void *object);
// Puts the saved object back (removing the object when there was none) and
// returns the former working copy, which the caller then owns.
void *resEditRevertWorkingCopy(const char *dictName, const char *name);
// The saved object while the status holds a copy, else the current object.
void *resEditGetSavedObject(const char *dictName, const char *name);

// The working copy while the status holds one, else null.
void *resEditGetWorkingCopy(const char *dictName, const char *name);
// Marks (or unmarks) the entry so that iterating for a save hands out its
// working copy (the dictionary must be in a batch).
void resEditSetSaveWorkingCopy(const char *dictName, const char *name, int bSave);
// In a batch with a copy held: the working copy when marked for saving, else
// the saved object; otherwise the dictionary's current object.
void *resEditGetObjectToSave(const char *dictName, const char *name);

// ---- batches (minimal: the notifications, indexes and information updates
// at commit come with the resource manager's own work) ---------------------------------

// Opens a batch: working copies may be set until the commit.
void resEditStartDictionaryModification(const char *dictName);
// Ends the batch. Working copies equal to their saved objects (fields
// flagged NO_WRITE ignored, NO_TEXT_SAVE too with bIgnoreUnsavedFields) count
// as no change; replaced and removed objects are destroyed. True when an
// object changed.
int resEditCommitModifications(const char *dictName, int bLoading, int bIgnoreUnsavedFields, const char *reason);
// Reverts every working copy (destroying it) and commits: the cancel.
void resEditRevertAllModifications(const char *dictName, const char *reason);
// Whether the dictionary is in a batch.
int resEditIsModifying(const char *dictName);

// ---- locks and owners (false or 0 for an unknown dictionary or name) ------------------

// The id of the client holding the resource's lock, 0 for none.
uint32_t resGetLockOwner(const char *dictName, const char *name);
int resIsUnlocked(const char *dictName, const char *name);
// A lock owner or a ResourceOwner.
int resIsLockedOrOwned(const char *dictName, const char *name);
// A requesting dictionary: the status is a present edit copy; any other:
// the object exists.
int resHasEditorCopy(const char *dictName, const char *name);

// ---- the server's locks of resources to editing clients ------------------------------

// Stores clientId (0: none) as the resource's lock owner (the status made
// when missing): the old owner's client gets UNLOCKED and event 5 runs, the
// new owner's client gets LOCKED and event 4 runs (only on a change).
void resServerSetLockOwner(ResourceDictionary *dict, const char *name, uint32_t clientId);
// Locks the resource to the client logged in as its ResourceOwner; unlocks
// it when it has none or that login has no client.
void resServerApplyResourceOwner(ResourceDictionary *dict, const char *name);
// Unlocks every resource the client holds the lock of.
void resServerReleaseClientLocks(ResourceClientCache *client);
// Locks to the client every resource whose ResourceOwner is login.
void resServerLockOwnedResources(ResourceClientCache *client, const char *login);

// ---- start-up -------------------------------------------------------------------------

// Checks the two load-flag enums (powers of two, disjoint) and names the
// validation zones "resValidate - <type>". Start-up step 5.
void resValidateInit(void);
// The zone name of a validation type ("" before start-up or out of range).
const char *resValidateZoneName(int eType);

// "resourceSend.log" lines go out once loading finished and while the
// setting LogResourceRequests is on.
void resSetResourceSystemLoaded(int bLoaded);
int resResourceSystemIsLoaded(void);

// Setting: the finishing pass frees unused status records in production.
extern int CompactStatusTables;

// ---- server-monitor attributes ----------------------------------------------------------

// A dictionary's server-monitor flag word (0 unless set).
#define RESDICT_SERVERMON_NO_OBJECT_LINKS 0x1 // list pages carry no object links
#define RESDICT_SERVERMON_HIDDEN 0x8          // left off the server's overview page
#define RESDICT_SERVERMON_NOT_PAGED 0x10      // lists are never paged
int resDictGetServerMonFlags(const char *dictName);
void resDictSetServerMonFlags(const char *dictName, int flags);

#ifdef __cplusplus
}
#endif
