// Edit mode of resource dictionaries and the editing login: a client puts a
// dictionary into edit mode (telling its server), logs in for editing and
// asks for the status of its resources; a server follows the client's edit
// mode.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Switching on needs development or production-edit mode with editors on.
// A requesting dictionary tells its server (SET_EDITMODE "ON"/"OFF"), then
// asks for its missing resources or resyncs as its settings say; any other
// dictionary must save its resources.
void resSetDictionaryEditModeWithReason(const char *dictName, int bOn, const char *reason);
// The server's side of SET_EDITMODE.
void resServerSetDictionaryEditMode(const char *dictName, int bOn);
// True only for a requesting dictionary in edit mode.
int resDictIsInEditMode(const char *dictName);
// After a reconnect the dictionary is resynced when it enters edit mode.
void resDictSetReopenInEditMode(const char *dictName);
// Every requesting dictionary leaves edit mode.
void resClearAllDictionaryEditModes(void);

// Sends REQUEST_EDITING_LOGIN (or LOGOFF) with the login name.
void resRequestEditingLogin(const char *loginName, int bLogin, const char *reason);
// For programs that edit locally: the login name becomes "UGCUser", unless
// a client of this server holds an editing login (then the alert).
void resCheckEditingLogin(const char **loginName);
// Sends REQUEST_RESOURCE_STATUS.
void resRequestResourceStatus(const char *reason);

#ifdef __cplusplus
}
#endif
