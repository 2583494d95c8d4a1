// Resource editing: saving single objects through a batch (validated,
// written to their files, committed), and the resource actions an editor
// sends (open, check out, modify, revert) with their handling, locks to the
// editing client included. The batches themselves are the resource
// manager's (ResourceManager.h).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ResourceSystemIO.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;

// What saving an object does with its messages (the message layer installs
// it): the new object's editor copies are applied, a removed object's
// messages dropped.
typedef void (*ResMessageApplyFn)(struct ParseTable *table, void *object, void *oldObject, bool removeInvalid);
void resEditSetMessageApplyHook(ResMessageApplyFn fn);

// Name rules when saving: the names are message-style keys, or not checked.
void resDictSetSkipNameValidation(const char *dictName, int flag);

// Validates and writes the object (null removes the resource) and commits
// it; false with *resultText set when it is refused or cannot be written.
bool SaveResourceObject(const char *dictName, void *object, const char *name, uint32_t clientId, char **resultText);
// The same in memory: no validation, no file.
bool resSaveObjectInMemoryOnly(const char *dictName, void *object, const char *name);

// Hooks asked before a check-out and a revert: false refuses, with the text.
typedef bool (*ResEditHookFn)(const char *dictName, void *object, const char *name, char **resultText);
void resSetCheckOutHook(ResEditHookFn fn);
void resSetRevertHook(ResEditHookFn fn);

// Client side: action lists.
ResourceActionList *resCreateResourceActionList(void);
void resDestroyResourceActionList(ResourceActionList *list);
void resAddOpenAction(ResourceActionList *list, const char *dictName, const char *name);
void resAddCheckOutAction(ResourceActionList *list, const char *dictName, const char *name, void *object);
// Refused ("Attempted to send modification of object %s[%s] without lock!")
// unless the resource is locked or the list checks it out first.
void resAddModifyAction(ResourceActionList *list, const char *dictName, const char *name, void *object);
void resAddRevertAction(ResourceActionList *list, const char *dictName, const char *name, void *object);
// Local dictionaries are handled here, remote ones sent to the server; a
// mix is refused.
void resRequestResourceActions(ResourceActionList *list);
void resRequestOpenResource(const char *dictName, const char *name);
void resRequestCheckOutResource(const char *dictName, const char *name, void *object);
void resRequestModifyResource(const char *dictName, const char *name, void *object);
void resRequestRevertResource(const char *dictName, const char *name, void *object);

// Handles the actions in order under "resourceLoadMutex", stopping at the
// first failure (its text in the action's estrResultString).
void resHandleResourceActions(ResourceActionList *list, uint32_t clientId, const char *loginName);

#ifdef __cplusplus
}
#endif
