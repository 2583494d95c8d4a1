// The notes server client (see notesservercomm.h).
#include "notesservercomm.h"

#include <string.h>

#include "alerts.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "ContinuousBuilderSupport.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "GlobalTypes.h"
#include "hearthkit.h"
#include "httpstructpage.h"
#include "httpxpathsupport.h"
#include "memtrack.h"
#include "notesservercomm_h_ast.h"
#include "notesservercomm_h_enums.h"
#include "ResourceInfo.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserclone.h"
#include "timing.h"
#include "url.h"

// Keeps a local cache of notes and passes changes on to a notes server over a link that the caller
// hands in on each tick. NotesServer_SetNote updates the cache at once and queues the change;
// NotesServerComm_TickWithLink registers after each new connection and then sends the queue, or
// raises alerts while the link is down. Notes from the server are merged into the same cache,
// which also feeds the .Notes pages and the note icon. The shared state sits in s, and ticks do
// nothing until NotesServerComm_Init has run.
char gNotesServerName[128];
AUTO_CMD_STRING(gNotesServerName, NotesServerName) ACMD_ACCESSLEVEL(0) ACMD_FLAGS(0x4);

int giNoteSettingFailureAlertTime = 60;
AUTO_CMD_INT(giNoteSettingFailureAlertTime, NoteSettingFailureAlertTime) ACMD_FLAGS(0) ACMD_COMMENT("Alert if we try to set a note on the note server but fail for this many seconds");

static struct {
	NotesRegisterStruct *reg;         // null: uninitialised
	StashTable cache;                 // SingleNote by name
	CachedNoteToSet **pending;        // oldest first
	bool connected;
	uint32_t lastContact;             // 0: never
	// Own copy of the last server info received; null until one arrives, and the note page then
	// carries no link to the server.
	NotesServerInfoStruct *serverInfo;
	char *templateSet, *templateUnSet;
	char *scopeNames[NOTESCOPE_COUNT];
	// Reused result buffers: a text returned from one of them holds until the next call that
	// writes the same buffer.
	char *status, *description, *linkHtml;
	NoteList pageList;
	uint32_t (*clock)(void);
} s;

static uint32_t now(void) { return s.clock ? s.clock() : timeSecondsSince2000(); }

// Maps a scope number to its part of the note. Any value that is neither global nor product yields
// System, so callers check the range or loop below NOTESCOPE_COUNT.
static SingleNote_Internal *scopeOf(SingleNote *note, int scope)
{
	return scope == NOTESCOPE_GLOBAL ? &note->Global : scope == NOTESCOPE_PRODUCT ? &note->Product : &note->System;
}

static const SingleNote_Internal *scopeOfConst(const SingleNote *note, int scope)
{
	return scopeOf((SingleNote *)note, scope);
}

// Made on first use, because notes can be stored before NotesServerComm_Init runs. Creating the
// table and registering it as the Notes dictionary happen together, so the dictionary is
// registered once.
static StashTable cache(void)
{
	if (!s.cache) {
		s.cache = stashTableCreateWithStringKeys(16, StashDefault);
		resRegisterDictionaryForStashTable("Notes", "Other", 0, s.cache, parse_SingleNote, __FILE__, __LINE__);
	}
	return s.cache;
}

void NotesServerComm_Init(const char *domainName, const char *systemName)
{
	// The first call wins; later calls leave the registration unchanged, whatever names they pass.
	if (s.reg)
		return;
	cache();
	s.reg = (NotesRegisterStruct *)StructCreate(parse_NotesRegisterStruct);
	s.reg->DomainName = StructAllocString(domainName ? domainName : "");
	s.reg->ProductName = StructAllocString(GetProductName());
	s.reg->SystemName = StructAllocString(systemName ? systemName : "");
}

char *DEFAULT_LATELINK_GetNotesSystemName(void)
{
	if (s.reg && s.reg->SystemName)
		return s.reg->SystemName;
	return (char *)"Unknown... someone needs to do some LATELINKing of GetNotesSystemName()";
}

void DEFAULT_LATELINK_SingleNoteWasUpdated(SingleNote *note) { (void)note; }

const char *GetNoteScopeDisplayName(int scope)
{
	if (scope < 0 || scope >= NOTESCOPE_COUNT)
		return "";
	// Built once per scope and then kept, so the text carries the product or system name that was
	// current at the first call. A product Foo gives Foo-specific.
	if (!s.scopeNames[scope]) {
		if (scope == NOTESCOPE_GLOBAL)
			estrCopy2(&s.scopeNames[scope], "Global");
		else
			estrPrintf(&s.scopeNames[scope], "%s-specific",
				scope == NOTESCOPE_PRODUCT ? GetProductName() : GetNotesSystemName());
	}
	return s.scopeNames[scope];
}

// Null does not count as the leave text; copySlot therefore treats a null slot as a request to
// clear.
static bool isLeave(const char *text) { return text && !utils_stricmp(text, NOTES_LEAVE_TEXT); }

// Merges one slot: the leave text keeps the old value, null or empty text removes it, and other
// text replaces it.
static void copySlot(char **to, const char *from)
{
	if (isLeave(from))
		return;
	if (from && from[0])
		estrCopy2(to, from);
	else
		estrDestroy(to);
}

void NotesCache_UpdateNote(const SingleNote *note)
{
	if (!note || !note->NoteName)
		return;
	SingleNote *cached = NULL;
	// The lookup goes through cache(), which creates the table if needed; s.cache can be used
	// directly after that.
	if (!stashFindPointer(cache(), note->NoteName, (void **)&cached)) {
		cached = (SingleNote *)StructCreate(parse_SingleNote);
		estrCopy2(&cached->NoteName, note->NoteName);
		// The key is the cached note's own copy of the name, so it does not depend on how long the
		// caller's note lives.
		stashAddPointer(s.cache, cached->NoteName, cached, false);
	}
	for (int i = 0; i < NOTESCOPE_COUNT; i++) {
		const SingleNote_Internal *from = scopeOfConst(note, i);
		SingleNote_Internal *to = scopeOf(cached, i);
		copySlot(&to->Normal, from->Normal);
		copySlot(&to->Critical, from->Critical);
	}
	// The hook gets the merged cache entry, not the incoming note, which may hold leave texts. It
	// runs on each update, even when no slot changed.
	SingleNoteWasUpdated(cached);
}

const SingleNote *NotesCache_FindNote(const char *noteName)
{
	SingleNote *note = NULL;
	if (!noteName || !s.cache || !stashFindPointer(s.cache, noteName, (void **)&note))
		return NULL;
	return note;
}

// Looks at one kind of text across all scopes; null and empty texts both count as unset.
static bool anyText(const SingleNote *note, bool critical)
{
	for (int i = 0; i < NOTESCOPE_COUNT; i++) {
		const SingleNote_Internal *in = scopeOfConst(note, i);
		const char *text = critical ? in->Critical : in->Normal;
		if (text && text[0])
			return true;
	}
	return false;
}

bool NoteHasAnyTextSet(const char *noteName)
{
	const SingleNote *note = NotesCache_FindNote(noteName);
	return note && (anyText(note, true) || anyText(note, false));
}

// ---- setting a note ---------------------------------------------------------------

AUTO_COMMAND ACMD_FLAGS(0x800) ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
char *NotesServer_SetNote(CmdContext *context, const char *pNoteName, const char *pScopeName, bool bCritical,
	const char *pNoteText)
{
	// An unknown or missing scope name becomes -1 and fails the range test below.
	int scope = pScopeName ? StaticDefineIntLookupInt(NoteScopeTypeEnum, pScopeName, -1) : -1;
	if (scope < 0 || scope >= NOTESCOPE_COUNT)
		return (char *)"Unknown Scope type";
	if (!pNoteName || !pNoteName[0])
		return (char *)"No note name specified";
	SingleNote *note = (SingleNote *)StructCreate(parse_SingleNote);
	estrCopy2(&note->NoteName, pNoteName);
	for (int i = 0; i < NOTESCOPE_COUNT; i++) {
		SingleNote_Internal *in = scopeOf(note, i);
		bool normal = i == scope && !bCritical, critical = i == scope && bCritical;
		// Only the chosen slot carries the new text. Setting Normal of the global scope to hello
		// leaves Critical there and both slots of the other scopes at the leave text, so neither
		// the cache nor the server changes them. A null or empty text clears the chosen slot.
		estrCopy2(&in->Normal, normal ? (pNoteText ? pNoteText : "") : NOTES_LEAVE_TEXT);
		estrCopy2(&in->Critical, critical ? (pNoteText ? pNoteText : "") : NOTES_LEAVE_TEXT);
	}
	CachedNoteToSet *set = (CachedNoteToSet *)StructCreate(parse_CachedNoteToSet);
	// Start of the waiting time that the tick measures before it raises an alert.
	set->Time = (int)now();
	char *who = NULL, *comment = NULL;
	cmdGetCallerDescription(context, &who);
	estrPrintf(&comment, "Set via %s by %s", cmdGetHowCalledName(context), who ? who : "");
	set->SettingComment = StructAllocString(comment);
	estrDestroy(&who);
	estrDestroy(&comment);
	set->Note = note;
	// The queue entry now owns the note. The cache update below copies the texts, so local pages
	// show the change before the server has heard of it.
	eaPush(&s.pending, set);
	NotesCache_UpdateNote(note);
	return (char *)"Note has been set";
}

static const char *describe(const CachedNoteToSet *set)
{
	const SingleNote *note = set->Note;
	estrPrintf(&s.description, "Trying to set note %s because (%s). ", note && note->NoteName ? note->NoteName : "",
		set->SettingComment ? set->SettingComment : "");
	// Slots with the leave text are skipped, so the alert names just what the change would alter.
	// An empty text is still listed, since it clears a slot.
	for (int i = 0; note && i < NOTESCOPE_COUNT; i++) {
		const SingleNote_Internal *in = scopeOfConst(note, i);
		const char *name = StaticDefineIntRevLookup(NoteScopeTypeEnum, i);
		if (!isLeave(in->Normal))
			estrConcatf(&s.description, "Setting non-critical %s comment to: %s", name, in->Normal ? in->Normal : "");
		if (!isLeave(in->Critical))
			estrConcatf(&s.description, "Setting critical %s comment to: %s", name, in->Critical ? in->Critical : "");
	}
	return s.description;
}

// ---- the link -----------------------------------------------------------------------

static void handle(int cmd, const void *record)
{
	if (cmd == NOTESSERVER_REGISTER) {
		SingleNoteList *list = (SingleNoteList *)record;
		for (int i = eaSize(&list->Notes) - 1; i >= 0; i--)
			NotesCache_UpdateNote(list->Notes[i]);
	} else if (cmd == NOTESSERVER_SET_NOTE) {
		if (s.serverInfo)
			StructDestroy(parse_NotesServerInfoStruct, s.serverInfo);
		// Cloned because the record belongs to the caller; the previous copy was destroyed above.
		s.serverInfo = (NotesServerInfoStruct *)StructClone(parse_NotesServerInfoStruct, record);
	}
}

// Set only while a tick runs. sendStruct uses it without a test, so it must be called from inside
// the tick.
static const NotesServerLinkHooks *sLink;

static void sendStruct(int cmd, ParseTable *table, const void *record)
{
	if (sLink->send)
		sLink->send(cmd, table, record, sLink->user);
}

// The same command numbers carry different structs in each direction. NOTESSERVER_REGISTER goes
// out as the registration and comes in as a list of notes; NOTESSERVER_SET_NOTE goes out as a note
// setting and comes in as the server's info. Null marks a command the server is not expected to
// send.
ParseTable *NotesServerComm_TableOfServerCommand(int cmd)
{
	return cmd == NOTESSERVER_REGISTER ? parse_SingleNoteList : cmd == NOTESSERVER_SET_NOTE ? parse_NotesServerInfoStruct : NULL;
}

void NotesServerComm_HandleServerStruct(int cmd, const void *record)
{
	if (record)
		handle(cmd, record);
}

void NotesServerComm_TickWithLink(const NotesServerLinkHooks *link)
{
	// Without a registration, a server name or a link the tick does nothing: queued notes stay
	// queued and raise no alerts. The same holds on a continuous builder.
	if (!s.reg || !gNotesServerName[0] || IsContinuousBuilder || !link)
		return;
	sLink = link;
	if (link->keep && link->keep(link->user)) {
		// True on the first good tick after start or after a lost link. The registration has to go
		// out before the notes, and s.connected is set only further down so that this test still
		// sees the old state.
		if (!s.connected)
			sendStruct(NOTESSERVER_REGISTER, parse_NotesRegisterStruct, s.reg);
		for (int i = eaSize(&s.pending) - 1; i >= 0; i--) {
			CachedNoteToSet *set = s.pending[i];
			NoteSettingStruct *out = (NoteSettingStruct *)StructCreate(parse_NoteSettingStruct);
			// Borrowed for the send only; it is taken out again before the destroy, which would
			// otherwise free the registration kept in s.
			out->RegisterStruct = s.reg;
			out->SettingComment = StructAllocString(set->SettingComment);
			out->Note = set->Note;
			// The note has moved to the outgoing struct and is freed with it. Clearing the pointer
			// keeps the destruction of the queue below from freeing it again.
			set->Note = NULL;
			// The record is destroyed right after this call, so the send hook must be done with
			// it, or have copied it, when it returns.
			sendStruct(NOTESSERVER_SET_NOTE, parse_NoteSettingStruct, out);
			out->RegisterStruct = NULL; // the registration stays ours
			StructDestroy(parse_NoteSettingStruct, out);
		}
		eaDestroyStruct(&s.pending, parse_CachedNoteToSet);
		s.connected = true;
		// Refreshed on each connected tick, so the status text can later tell how long ago the
		// link was last up.
		s.lastContact = now();
		sLink = NULL;
		return;
	}
	// Makes the next successful tick register again.
	s.connected = false;
	uint32_t t = now();
	for (int i = eaSize(&s.pending) - 1; i >= 0; i--) {
		CachedNoteToSet *set = s.pending[i];
		// With the limit at 60, a note queued at 1000 is still quiet at 1060 and alerts at 1061.
		// The 64-bit subtraction is signed, so a clock behind the note's time gives a negative
		// age, not a huge one.
		if (set->Alerted || (int64_t)t - set->Time <= giNoteSettingFailureAlertTime)
			continue;
		// One alert per queued change; the change itself stays in the queue and is sent once the
		// link returns.
		set->Alerted = 1;
		char *duration = NULL;
		timeMakeDurationString(giNoteSettingFailureAlertTime, &duration);
		TriggerAlertf("CANT_SET_NOTE", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, __FILE__, __LINE__,
			"Have been trying <<%s>> for %s, can't contact notes server at %s. Will keep trying until we succeed",
			describe(set), duration ? duration : "", gNotesServerName);
		estrDestroy(&duration);
	}
	sLink = NULL;
}

// Null means connected, with nothing to report, so callers must test for it. The other texts go
// from the most basic cause, no registration, to a link that is merely down.
const char *NotesServer_GetStatusString(void)
{
	if (!s.reg)
		return "NotesServerComm never initted";
	if (!gNotesServerName[0])
		return "No notes server name set";
	if (s.connected)
		return NULL;
	if (s.lastContact) {
		char *duration = NULL;
		timeMakeDurationString((int)(now() - s.lastContact), &duration);
		estrPrintf(&s.status, "Currently disconnected from Notes Server %s, last contact: ", gNotesServerName);
		estrConcatf(&s.status, "%s ago", duration ? duration : "");
		estrDestroy(&duration);
	} else
		estrPrintf(&s.status, "Never connected to Notes Server %s", gNotesServerName);
	return s.status;
}

// ---- the ".Notes" pages -------------------------------------------------------------

// A name from a request or the server as HTML text (it stands in links).
static const char *htmlText(const char *text, int which)
{
	// Two buffers let two escaped names stand in one format call, as in the server link below; a
	// second call with the same index overwrites the first text.
	static char *texts[2];
	estrCopyWithHTMLEscaping(&texts[which], text ? text : "", 0);
	return texts[which];
}

// Dotted text of an IPv4 address as links carry it (first byte lowest).
static const char *ipText(uint32_t ip)
{
	// The value 0x04030201 is written as the bytes 1, 2, 3 and 4 in that order. The buffer is
	// reused by the next call.
	static char *text;
	estrPrintf(&text, "%u.%u.%u.%u", ip & 0xff, (ip >> 8) & 0xff, (ip >> 16) & 0xff, ip >> 24);
	return text;
}

static bool notesXPath(const char *rest, UrlArgumentList *args, int accessLevel, StructInfoForHttpXpath *record,
	GetHttpFlags flags)
{
	rest = rest ? rest : "";
	if (rest[0] == '[') {
		const char *close = strchr(rest, ']');
		if (!close) {
			// An error page still counts as handled; returning false would replace this message
			// with the general one about an xpath that can't be parsed.
			AddMessageToStructInfoForHttp("Error - expected ] (format should be .Notes[tablename])", record, true);
			return true;
		}
		SingleNoteOverview *page = (SingleNoteOverview *)StructCreate(parse_SingleNoteOverview);
		// Takes the text between the brackets: for [Foo] the closing bracket is at offset 4, so 4
		// - 0 - 1 = 3 characters are copied. The name ends at the first closing bracket, and what
		// follows is ignored.
		estrConcat(&page->NoteName, rest + 1, (uint32_t)(close - rest - 1));
		const SingleNote *cached = NotesCache_FindNote(page->NoteName);
		// A clone, since destroying the page below also frees its note and must not touch the
		// cache. An unknown name still gets a page, just without a note.
		if (cached)
			page->Note = (SingleNote *)StructClone(parse_SingleNote, cached);
		const char *title = urlFindValue(args, "svrTitle");
		if (title && title[0])
			estrCopy2(&page->Title, title);
		else
			estrPrintf(&page->Title, "Setting for note %s", page->NoteName);
		// The link needs the server's address from its info struct and the domain name from the
		// registration, because the note is named there as domain, dot, note name.
		if (s.serverInfo && s.reg)
			estrPrintf(&page->LinkOnNotesServer,
				"<a href=\"http://%s:%u/viewxpath?xpath=NotesServer[0].globObj.Notes[%s.%s]\">Link on notes server</a>",
				ipText((uint32_t)s.serverInfo->IP), (unsigned)s.serverInfo->Port, htmlText(s.reg->DomainName, 0), htmlText(page->NoteName, 1));
		const char *status = NotesServer_GetStatusString();
		if (status)
			estrCopy2(&page->NoteServerStatusString, status);
		bool ok = ProcessStructIntoStructInfoForHttp("", args, page, parse_SingleNoteOverview, accessLevel, 0, record,
			flags);
		StructDestroy(parse_SingleNoteOverview, page);
		return ok;
	}
	// The list is rebuilt for each request, and the reset frees the previous rows. It lives in s,
	// so it outlasts this call when the record takes pointers for local serving.
	StructResetVoid(parse_NoteList, &s.pageList);
	if (s.cache) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(s.cache, &it);
		while (stashGetNextElement(&it, &e)) {
			const SingleNote *note = (const SingleNote *)stashElementGetPointer(e);
			NoteNameAndLink *row = (NoteNameAndLink *)StructCreate(parse_NoteNameAndLink);
			row->Name = allocAddString(note->NoteName);
			estrPrintf(&row->Link, "<a href=\"%s.Notes[%s]\">Link</a>", LinkToThisServer(), htmlText(note->NoteName, 0));
			eaPush(&s.pageList.Notes, row);
		}
	}
	return ProcessStructIntoStructInfoForHttp("", args, &s.pageList, parse_NoteList, accessLevel, 0, record, flags);
}

void NotesServerComm_RegisterPages(void) { RegisterCustomXPathDomain(".Notes", notesXPath, NULL); }
AUTO_RUN(NotesServerComm_RegisterPages, 215);

// ---- the note icon ------------------------------------------------------------------

static void dropTemplates(void)
{
	if (s.templateSet)
		memTrackFree(s.templateSet, MEMTRACK_BLOCK_ORDINARY);
	if (s.templateUnSet)
		memTrackFree(s.templateUnSet, MEMTRACK_BLOCK_ORDINARY);
	// Null makes the next loadTemplates read the files again.
	s.templateSet = s.templateUnSet = NULL;
}

// Loads only what is missing, so a template already in memory is not read again. Both must be
// present for success.
static bool loadTemplates(void)
{
	int length = 0;
	if (!s.templateSet)
		s.templateSet = (char *)fileAlloc("server/Korvel/templates/NotesLinkTemplate_Set.txt", &length);
	if (!s.templateUnSet)
		s.templateUnSet = (char *)fileAlloc("server/Korvel/templates/NotesLinkTemplate_UnSet.txt", &length);
	return s.templateSet && s.templateUnSet;
}

const char *GetNoteLinkHTML(const char *noteName, const char *title, bool popLeft, bool forDesigner)
{
	noteName = noteName ? noteName : "";
	if (!loadTemplates()) {
		estrCopy2(&s.linkHtml, "(Notes links are broken)");
		// In development mode nothing is kept, so the next call reads both files afresh. Otherwise
		// a template that did load stays, and only the missing one is tried again.
		if (isDevelopmentMode())
			dropTemplates();
		return s.linkHtml;
	}
	const char *icon = "static/images/notesempty.jpg";
	bool set = false;
	char *body = NULL, *escaped = NULL, *link = NULL, *titleText = NULL;
	const SingleNote *note = NotesCache_FindNote(noteName);
	if (note && (anyText(note, true) || anyText(note, false))) {
		// One critical text in any scope is enough for the red icon; green means there are only
		// normal texts. Without any text the empty icon and the unset template are used.
		icon = anyText(note, true) ? "static/images/notesred.jpg" : "static/images/notesgreen.jpg";
		set = true;
		estrCopy2(&body, "");
		for (int i = 0; i < NOTESCOPE_COUNT; i++) {
			const SingleNote_Internal *in = scopeOfConst(note, i);
			if (in->Critical && in->Critical[0]) {
				estrCopyWithHTMLEscaping(&escaped, in->Critical, 0);
				estrConcatf(&body, "<p class=\"Critical\">%s<sub>(%s)</sub></p>\n", escaped, GetNoteScopeDisplayName(i));
			}
			if (in->Normal && in->Normal[0]) {
				estrCopyWithHTMLEscaping(&escaped, in->Normal, 0);
				estrConcatf(&body, "<p>%s<sub>(%s)</sub></p>\n", escaped, GetNoteScopeDisplayName(i));
			}
		}
	}
	// With shard info set, or in a Korvel process, the link leads to the controller's notes page,
	// otherwise to this server's own. The lower-case .notes still reaches the domain registered as
	// .Notes, because prefixes are matched without regard to case.
	if (ShardInfoStringIsSet() || GetAppGlobalType() == GLOBALTYPE_KORVEL)
		estrPrintf(&link, "/viewxpath?xpath=CONTROLLER[0].notes[%s]", noteName);
	else
		estrPrintf(&link, "%s.notes[%s]", LinkToThisServer(), noteName);
	estrConcatf(&link, "&pretty=1&system=%s&product=%s", GetNotesSystemName(), GetProductName());
	if (forDesigner)
		estrConcatf(&link, "&designer=1");
	estrCopyWithHTMLEscaping(&titleText, title ? title : "", 0);
	// The placeholders are filled in a copy, so the loaded template stays intact for later calls,
	// and dropping the templates at the end does not affect the returned text.
	estrCopy2(&s.linkHtml, set ? s.templateSet : s.templateUnSet);
	estrReplaceOccurrences(0, &s.linkHtml, "$ICON", icon);
	estrReplaceOccurrences(0, &s.linkHtml, "$NOTE", noteName);
	estrReplaceOccurrences(0, &s.linkHtml, "$TITLE", titleText ? titleText : "");
	estrReplaceOccurrences(0, &s.linkHtml, "$LINK", link);
	estrReplaceOccurrences(0, &s.linkHtml, "$BODY", body ? body : "");
	estrReplaceOccurrences(0, &s.linkHtml, "$POP_CLASS", popLeft ? "pop_left" : "pop_right");
	estrDestroy(&body);
	estrDestroy(&escaped);
	estrDestroy(&link);
	estrDestroy(&titleText);
	if (isDevelopmentMode())
		dropTemplates();
	return s.linkHtml;
}

// ---- test support -------------------------------------------------------------------

int NotesServerComm_PendingCount(void) { return eaSize(&s.pending); }

// Null brings back the real clock.
void NotesServerComm_SetClockForTest(uint32_t (*clock)(void)) { s.clock = clock; }

void NotesServerComm_ResetForTest(void)
{
	if (s.cache) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(s.cache, &it);
		// The table holds plain pointers, so the notes are destroyed one by one before it is
		// emptied. The table itself is kept, because it is registered as the Notes dictionary and
		// cache() would register a new one again.
		while (stashGetNextElement(&it, &e))
			StructDestroy(parse_SingleNote, stashElementGetPointer(e));
		stashTableClear(s.cache);
	}
	eaDestroyStruct(&s.pending, parse_CachedNoteToSet);
	if (s.reg)
		StructDestroy(parse_NotesRegisterStruct, s.reg);
	s.reg = NULL;
	if (s.serverInfo)
		StructDestroy(parse_NotesServerInfoStruct, s.serverInfo);
	s.serverInfo = NULL;
	s.connected = false;
	s.lastContact = 0;
	dropTemplates();
	// Dropped so that the next use builds the names from the then current product and system. A
	// test clock is not reset here and stays in force.
	for (int i = 0; i < NOTESCOPE_COUNT; i++)
		estrDestroy(&s.scopeNames[i]);
}
