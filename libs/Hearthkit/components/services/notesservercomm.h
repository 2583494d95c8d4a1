// The notes server client: a local cache of the notes the notes server sent,
// settings queued until the server is reachable (with an alert when that
// takes too long), the ".Notes" monitoring pages and the small "note" icon
// with its popup that other pages put beside a noted thing. Main thread only.
#pragma once
#include <stdint.h>
#include "autorun.h"
#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;
typedef struct CmdContext CmdContext;

#define NOTESSERVER_PORT 6991
// Packet commands, both directions.
#define NOTESSERVER_REGISTER 10      // to: NotesRegisterStruct; from: SingleNoteList
#define NOTESSERVER_SET_NOTE 11      // to: NoteSettingStruct; from: NotesServerInfoStruct
#define NOTES_LEAVE_TEXT "__LEAVE"   // a slot of a setting that keeps its present text

typedef enum NoteScopeType {
	NOTESCOPE_GLOBAL = 0,
	NOTESCOPE_PRODUCT = 1,
	NOTESCOPE_SYSTEM = 2,
} NoteScopeType;
AUTO_ENUM AEN_PREFIX(NOTESCOPE_);
#define NOTESCOPE_COUNT 3

typedef struct SingleNote_Internal {
	char *Normal; AST(ESTRING)
	char *Critical; AST(ESTRING)
} SingleNote_Internal;
AUTO_STRUCT;

typedef struct SingleNote {
	char *NoteName; AST(ESTRING KEY)
	SingleNote_Internal Global;
	SingleNote_Internal Product;
	SingleNote_Internal System;
} SingleNote;
AUTO_STRUCT;

typedef struct SingleNoteList {
	SingleNote **Notes;
} SingleNoteList;
AUTO_STRUCT;

typedef struct NotesRegisterStruct {
	char *DomainName;
	char *ProductName;
	char *SystemName;
} NotesRegisterStruct;
AUTO_STRUCT;

typedef struct NoteSettingStruct {
	NotesRegisterStruct *RegisterStruct;
	char *SettingComment;
	SingleNote *Note;
} NoteSettingStruct;
AUTO_STRUCT;

typedef struct NotesServerInfoStruct {
	int IP; // IPv4 address
	int Port;
} NotesServerInfoStruct;
AUTO_STRUCT;

typedef struct CachedNoteToSet {
	int Time; // seconds since 2000 when the setting was made
	uint8_t Alerted;
	SingleNote *Note;
	char *SettingComment;
} CachedNoteToSet;
AUTO_STRUCT;

typedef struct SingleNoteOverview {
	char *NoteServerStatusString; AST(ESTRING FORMATSTRING("HTML = 1 , HTML_NO_HEADER = 1 , HTML_CLASS = \"divWarning2\""))
	char *Title; AST(ESTRING)
	char *NoteName; AST(ESTRING FORMATSTRING("HTML_SKIP = 1"))
	SingleNote *Note;
	char *LinkOnNotesServer; AST(ESTRING FORMATSTRING("HTML = 1 , HTML_NO_HEADER = 1"))
} SingleNoteOverview;
AUTO_STRUCT AST(COMMAND("Set", "NotesServer_SetNote $FIELD(NoteName) $SELECT(Scope|Global,Product,System) $INT(Critical?) $STRING(Type new note here)"));

typedef struct NoteNameAndLink {
	const char *Name; AST(POOL_STRING KEY)
	char *Link; AST(ESTRING FORMATSTRING("HTML = 1"))
} NoteNameAndLink;
AUTO_STRUCT;

typedef struct NoteList {
	NoteNameAndLink **Notes;
} NoteList;
AUTO_STRUCT;

// Once per process: the registration record (the product from
// GetProductName). Until then the client is uninitialised.
void NotesServerComm_Init(const char *domainName, const char *systemName);
// The link to the notes server as the client uses it: keep makes or keeps
// it and returns whether it is up; send sends a struct as one packet of the
// command. The notes server link (notesserverlink.h) gives the real one.
typedef struct NotesServerLinkHooks {
	int (*keep)(void *user);
	void (*send)(int cmd, struct ParseTable *table, const void *record, void *user);
	void *user;
} NotesServerLinkHooks;
// One tick over that link: idle before NotesServerComm_Init, without a
// server name or on a continuous builder; else the registration once per
// connection and the pending settings, or their alerts while it is down.
void NotesServerComm_TickWithLink(const NotesServerLinkHooks *link);
// The table of a packet command from the server (null: ignored) and the
// handling of the struct read with it.
struct ParseTable *NotesServerComm_TableOfServerCommand(int cmd);
void NotesServerComm_HandleServerStruct(int cmd, const void *record);
// Merges a note into the cache ("__LEAVE" slots keep their text); the
// controller link calls it for every note the controller sends.
void NotesCache_UpdateNote(const SingleNote *note);
// The cached note of that name, or null.
const SingleNote *NotesCache_FindNote(const char *noteName);
// The command "NotesServer_SetNote": queues the setting for the notes
// server and merges it into the cache at once; returns the answer text.
char *NotesServer_SetNote(CmdContext *context, const char *pNoteName, const char *pScopeName, bool bCritical,
	const char *pNoteText);
// Null while connected, else why not.
const char *NotesServer_GetStatusString(void);
// The HTML of the note icon of noteName with its popup; the text is shared
// and valid until the next call.
const char *GetNoteLinkHTML(const char *noteName, const char *title, bool popLeft, bool forDesigner);
// Whether the cache holds a note of that name with any text.
bool NoteHasAnyTextSet(const char *noteName);
// "Global", or "<product>-specific" / "<system>-specific".
const char *GetNoteScopeDisplayName(int scope);

LATELINK char *GetNotesSystemName(void);
LATELINK void SingleNoteWasUpdated(SingleNote *note);

// Options.
extern char gNotesServerName[128];
extern int giNoteSettingFailureAlertTime;

// ---- Test support ----------------------------------------------------------------

// Back to the uninitialised state: cache, pending settings, address and
// templates dropped.
void NotesServerComm_ResetForTest(void);
int NotesServerComm_PendingCount(void);
void NotesServerComm_SetClockForTest(uint32_t (*clock)(void));

#ifdef __cplusplus
}
#endif
