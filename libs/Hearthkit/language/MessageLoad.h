// Loading messages and translations: ".ms" message files into the "Message"
// dictionary and ".<Locale>.translation" files into gTranslationDicts.
//
// Servers load every server message directory and, in production, every
// translation; clients load their own directories and translate each message
// into the current locale while loading (DefaultString then holds the text
// shown, LocallyTranslated set); other programs load nothing. The start-up
// task "AS_Messages" runs msgLoadAllMessages; the reporter never runs it.
// In development mode changed files are reloaded as they change.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "Message.h"
#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

// Settable switches (off by default).
extern uint8_t ForceLoadAllTranslations;
extern uint8_t AddFakeTranslations;
extern uint8_t VerifyAllLoadedMessagesAreTranslated;
extern uint8_t CheckForChangedDefaultStringsForTranslations;
// The PO export's scope filter (an EString; empty: every scope).
extern char *RestrictPoScope;

// The server message directories, and the clients'.
extern const char kServerMessageDirs[];
const char *msgGetClientMessageDirs(void);

// Once per process (later calls return at once): loads by the kind of
// process, registers the command-translation callback on "Message" and, on
// servers, builds the translated command names of every loaded locale. True.
bool msgLoadAllMessages(void);
// Loads the translation files of one locale (a locale with no name, or any
// but 0 in English-only mode, is reported and creates nothing).
void msgLoadTranslationsForLocale(int localeIndex);
// The command: German and French.
void LoadAllTranslations(void);

// The validation callback of "Message" (phase 0: per-message checks and, on
// a client, the translation into the locale loaded for; phase 4: a
// production server locks the referents). -1 for phases 0 and 4, else -2.
int msgValidateCB(int eType, const char *dictName, const char *resourceName, void *pObject, int clientId);
// Reports what is wrong with a loaded message against its file.
void msgCheckLoaded(const Message *message);
// Clears Scope, Description, Final and DoNotTranslate.
void msgStripServerOnlyFields(Message *message);
// Unless the locale's language translates the key already, files the
// translation "(<code> <default>)" in that locale's dictionary.
void msgAddFakeTranslation(const Message *message, int localeIndex);

// Folder-cache callbacks (development mode).
void msgReloadTranslationFileCB(const char *relpath, int localeIndex);
void msgReloadMessageFileCB(const char *relpath, int when);

// The ".ms" entries of a .hogg archive become the working copies of their
// keys in "Message", committed as one modification. False when the archive
// does not open.
bool msgLoadMessagesForTextInHogg(const char *hoggPath);

// Keys whose English text changed since they were translated (recorded
// while the DefaultString column of translations is read), per locale:
// key -> the translated-from English text; null until one is recorded.
StashTable msgGetChangedDefaultStrings(int localeIndex);
// What the load runs when exporting PO files, after the messages are in
// (the PO export installs itself at start-up; it ends the process). With
// none installed loading goes on.
void msgSetPOExportRunner(void (*runner)(void));

// Whether messages are being loaded (the loading flag), and loaded at all.
bool msgIsLoading(void);
bool msgIsLoaded(void);
// Forgets the loaded mark and the module state, so a test can load again.
void msgLoadResetForTest(void);

#ifdef __cplusplus
}
#endif
