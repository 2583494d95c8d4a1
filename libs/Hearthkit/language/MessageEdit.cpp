// Message editing: see MessageEdit.h.
#include "MessageEdit.h"

#include <windows.h>

#include <string.h>

#include "Message_h_ast.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceEditing.h"
#include "ResourceManager.h"
#include "ResourceServer.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structmemory.h"
#include "structcompare.h"
#include "structinherit.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserclone.h"
#include "textparserdictionary.h"
#include "textparserfield.h"
#include "textparserwrite.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "timing.h"
#include "tokenstore.h"

// Moves display messages between their saved form, a handle into the message dictionary, and their
// edited form, a private copy held by the display message. A recursive walk over the field table
// hands display messages to callbacks with a path, and that path is also used to ask struct
// inheritance who owns the field. An apply has a fixed order: collect the candidate keys, apply
// the struct while striking out keys still in use, remove the rest, then write files from the
// dictionary. One ApplyWork carries the state between these steps. The display list functions
// stand apart and search by key without regard to case.
static const char kMessageDict[] = "Message";

static bool isDisplayMessageTable(const ParseTable *sub)
{
	return sub == parse_DisplayMessage || sub == parse_DisplayMessageWithVO;
}

// A handle value of 0 is unset and 1 is named but absent. Neither is an address, so only larger
// values may be read as a Message.
static Message *referent(const DisplayMessage *dm)
{
	return dm && (uintptr_t)dm->Message > 1 ? (Message *)dm->Message : NULL;
}

static Message *dictMessage(const char *key)
{
	return key ? (Message *)RefSystem_ReferentFromString(kMessageDict, key) : NULL;
}

// ---- walks ------------------------------------------------------------------------------

typedef struct LangWalk {
	LangDisplayMessageFn displayFn;
	LangMessageKeyFn keyFn;
	void *userData;
} LangWalk;

// Builds the path that inheritance lookups depend on, so its form must match the one used for
// overrides. With an empty parent path, field Title gives .Title; an element of Steps with key abc
// gives .Steps["abc"], and the third element of a table without a key column gives .Steps["2"].
static void elementPath(char **out, const char *path, const char *name, ParseTable *sub, void *elem, int index,
	bool isArray)
{
	if (!isArray) {
		estrPrintf(out, "%s.%s", path, name);
		return;
	}
	char *key = NULL;
	int keyColumn = sub ? ParserGetTableKeyColumn(sub) : -1;
	if (keyColumn >= 0 && elem)
		TokenWriteText(sub, keyColumn, elem, &key, 0);
	if (key && key[0])
		estrPrintf(out, "%s.%s[\"%s\"]", path, name, key);
	else
		estrPrintf(out, "%s.%s[\"%d\"]", path, name, index);
	estrDestroy(&key);
}

// Depth-first walk shared by the display message walk and the key walk; whichever callback is null
// is skipped. The starting path is normally empty, so paths begin with a dot.
static void walk(ParseTable *pti, void *structptr, const char *path, LangWalk *w)
{
	if (!pti || !structptr)
		return;
	for (int col = 0; pti[col].name && (pti[col].name[0] || pti[col].type); col++) {
		uint64_t type = pti[col].type;
		uint32_t kind = TOK_GET_TYPE(type);
		if (type & (TOK_REDUNDANTNAME | TOK_USEROPTIONBIT_3 | TOK_PARSETABLE_INFO))
			continue;
		// For a reference column the subtable slot holds a dictionary name instead of a parse
		// table, so this case must be finished before the struct code reads the slot as a table.
		// Reference arrays, and all references when there is no keyFn, fall through to the struct
		// test and are skipped there.
		if (kind == TOK_REFERENCE_X && w->keyFn && !(type & (TOK_EARRAY | TOK_FIXED_ARRAY))) {
			const char *dict = (const char *)pti[col].subtable;
			RefHandle *handle = (RefHandle *)((char *)structptr + pti[col].storeoffset);
			if (dict && !fast_stricmp(dict, kMessageDict) && *handle) {
				const char *key = RefSystem_StringFromHandle(handle);
				if (key)
					w->keyFn(key, w->userData);
			}
			continue;
		}
		if (kind != TOK_STRUCT_X)
			continue;
		ParseTable *sub = (ParseTable *)pti[col].subtable;
		bool isArray = (type & (TOK_EARRAY | TOK_FIXED_ARRAY)) != 0;
		int n = TokenStoreGetNumElems(pti, col, structptr, NULL);
		for (int i = 0; i < n; i++) {
			void *elem = TokenStoreGetPointer(pti, col, structptr, i, NULL);
			// Empty array slots are skipped but still count in i, so an index in a path is the
			// real array position.
			if (!elem)
				continue;
			char *childPath = NULL;
			elementPath(&childPath, path, pti[col].name, sub, elem, i, isArray);
			// A display message is reported and never walked into. Its handle is therefore given
			// to keyFn here, and a display message that holds only an editor copy yields no key.
			if (isDisplayMessageTable(sub)) {
				DisplayMessage *dm = (DisplayMessage *)elem;
				if (w->displayFn)
					w->displayFn(dm, childPath, w->userData);
				if (w->keyFn) {
					const char *key = dm->Message ? RefSystem_StringFromHandle(&dm->Message) : NULL;
					if (key)
						w->keyFn(key, w->userData);
				}
			} else {
				walk(sub, elem, childPath, w);
			}
			estrDestroy(&childPath);
		}
	}
}

void langForEachDisplayMessage(ParseTable *pti, void *structptr, LangDisplayMessageFn fn, void *userData)
{
	LangWalk w = {fn, NULL, userData};
	walk(pti, structptr, "", &w);
}

void langForEachMessageKey(ParseTable *pti, void *structptr, LangMessageKeyFn fn, void *userData)
{
	LangWalk w = {NULL, fn, userData};
	walk(pti, structptr, "", &w);
}

// Testing dm->Message as well as the referent makes a handle count when it names a message the
// dictionary does not have. The result is or-ed in, so a later empty display message cannot reset
// it.
static void hasData(DisplayMessage *dm, const char *, void *userData)
{
	*(bool *)userData |= dm->EditorCopy || referent(dm) || dm->Message;
}

bool langStructHasMessageData(ParseTable *pti, void *structptr)
{
	bool found = false;
	langForEachDisplayMessage(pti, structptr, hasData, &found);
	return found;
}

// ---- editor copies ------------------------------------------------------------------------

static void subPath(char *buf, int size, const char *path, const char *part)
{
	quick_sprintf(buf, size, "%s%s", path ? path : "", part);
}

// Turns one display message from a reference into an editable copy. A second call is allowed: an
// existing copy is overwritten in place, so pointers to it stay valid.
void langMakeEditorCopyHelper(DisplayMessage *dm, bool makeEmpty, ParseTable *parentTable, void *parentStruct,
	const char *path, const char *file)
{
	if (!dm)
		return;
	// The source is the referenced message. Without one, a copy that is not marked as the server's
	// is refreshed from the resource of the same key; a server copy is left as it is.
	const Message *current = referent(dm);
	if (!current && dm->EditorCopy && !dm->EditorCopyIsServer)
		current = (const Message *)resGetObject(kMessageDict, dm->EditorCopy->MessageKey);
	bool inherited = false;
	if (parentTable && parentStruct && StructInherit_HasData(parentTable, parentStruct)) {
		char msgPath[1100], copyPath[1100];
		subPath(msgPath, sizeof(msgPath), path, ".Message");
		subPath(copyPath, sizeof(copyPath), path, ".EditorCopy");
		// An override on the message path means the field belongs to this struct, so the override
		// is repeated on the copy path, where applyOne looks for it. With no override the value
		// comes from the parent and is only marked as inherited here.
		int kind = StructInherit_FindOverride(parentTable, parentStruct, msgPath, 1, 0);
		if (kind >= 0)
			StructInherit_AddSetOverride(parentTable, parentStruct, copyPath);
		else
			inherited = true;
	}
	if (current && current != dm->EditorCopy) {
		if (dm->EditorCopy)
			StructCopyVoid(parse_Message, current, dm->EditorCopy, 0, 0, 0);
		else
			dm->EditorCopy = (Message *)StructClone(parse_Message, current);
		assertmsg(dm->EditorCopy, "pDispMsg->pEditorCopy");
		dm->EditorCopyIsServer = resHasEditorCopy(kMessageDict, current->MessageKey) ? 1 : 0;
	}
	// From here on the copy alone stands for the message. The handle goes last because current was
	// read through it above.
	if (dm->Message)
		RefSystem_RemoveHandleWithReason(&dm->Message, "langMakeEditorCopyHelper");
	if (makeEmpty && !dm->EditorCopy) {
		dm->EditorCopy = (Message *)StructCreate(parse_Message);
		dm->EditorCopyIsServer = 1;
	}
	// Only the struct's own messages are assigned to its file; an inherited copy keeps the file
	// name it was cloned with.
	if (file && dm->EditorCopy && !inherited)
		StructSetString((char **)&dm->EditorCopy->Filename, file);
}

typedef struct MakeCopies {
	bool makeEmpty;
	// In the call from langMakeEditorCopy this pair is the edited struct itself, as the holder of
	// the override data, not its parent. Both are null when the struct does not inherit, which
	// turns off the override handling in the helper.
	ParseTable *parentTable;
	void *parentStruct;
	const char *file;
} MakeCopies;

static void makeOne(DisplayMessage *dm, const char *path, void *userData)
{
	MakeCopies *mc = (MakeCopies *)userData;
	langMakeEditorCopyHelper(dm, mc->makeEmpty, mc->parentTable, mc->parentStruct, path, mc->file);
}

void langMakeEditorCopies(ParseTable *pti, void *structptr, bool makeEmpty, ParseTable *parentTable,
	void *parentStruct, const char *path, const char *file)
{
	MakeCopies mc = {makeEmpty, parentTable, parentStruct, file};
	LangWalk w = {makeOne, NULL, &mc};
	walk(pti, structptr, path ? path : "", &w);
}

// The suffix is appended, not exchanged: a struct from a/b.def gets a/b.def.ms. An empty buffer
// tells the caller that the struct has no file.
static void messageFileOf(ParseTable *pti, void *structptr, char *buf, int size)
{
	const char *file = ParserGetFilename(pti, structptr);
	if (file)
		quick_sprintf(buf, size, "%s.ms", file);
	else
		buf[0] = 0;
}

void langMakeEditorCopy(ParseTable *pti, void *structptr, bool makeEmpty)
{
	char file[MAX_PATH];
	messageFileOf(pti, structptr, file, sizeof(file));
	bool inherits = StructInherit_HasData(pti, structptr) && StructInherit_GetParentName(pti, structptr);
	langMakeEditorCopies(pti, structptr, makeEmpty, inherits ? pti : NULL, inherits ? structptr : NULL, "",
		file[0] ? file : NULL);
}

// ---- applying -------------------------------------------------------------------------------

typedef struct KeyFile {
	const char *key;  // pooled
	const char *file; // pooled, or null
} KeyFile;

// State of one apply or delete. The strings in its lists are pooled, so freeWork releases the
// arrays and the KeyFile blocks but not the strings.
typedef struct ApplyWork {
	ParseTable *pti;
	void *structptr;
	bool inherits;
	bool removeInvalid;
	bool inheritanceChanged;
	const char *file; // F, pooled
	// Files that receive a new or changed message. langApplyEditorCopy2 also adds the files of
	// removed messages here.
	const char **newFiles;
	// Files that held a message before it was replaced; they need rewriting when the message has
	// moved to another file.
	const char **oldFiles;
	// Candidate keys for removal. Keys found in use are struck out during the apply, and what
	// remains is deleted from the dictionary.
	KeyFile **remove;
} ApplyWork;

// Keeps the list free of duplicates, ignoring case, so a file is not written twice. The pointer is
// stored without copying, so callers must pass pooled names.
static void addFile(const char ***list, const char *file)
{
	if (!file)
		return;
	for (int i = 0; i < eaSize(list); i++)
		if (!fast_stricmp((*list)[i], file))
			return;
	eaPush(list, file);
}

static void addRemoveKey(ApplyWork *w, const char *key, const char *file)
{
	// The key is pooled because the message that supplied it may be freed while the list is still
	// in use.
	const char *pooled = allocAddString(key);
	for (int i = 0; i < eaSize(&w->remove); i++)
		if (!fast_stricmp(w->remove[i]->key, pooled))
			return;
	KeyFile *kf = (KeyFile *)hkCalloc(1, sizeof(KeyFile));
	kf->key = pooled;
	kf->file = file;
	eaPush(&w->remove, kf);
}

static void dropRemoveKey(ApplyWork *w, const char *key)
{
	// Runs backwards so that removing an entry does not shift those still to be visited.
	for (int i = eaSize(&w->remove) - 1; i >= 0; i--) {
		if (!fast_stricmp(w->remove[i]->key, key)) {
			memTrackFree(w->remove[i], MEMTRACK_BLOCK_ORDINARY);
			eaRemoveRange(&w->remove, i, 1);
		}
	}
}

// Inherited from the parent: ".Message" overridden as inherited while
// ".EditorCopy" is not overridden.
static bool inheritedFromParent(ApplyWork *w, const char *path)
{
	if (!w->inherits)
		return false;
	char msgPath[1100], copyPath[1100];
	subPath(msgPath, sizeof(msgPath), path, ".Message");
	subPath(copyPath, sizeof(copyPath), path, ".EditorCopy");
	return StructInherit_FindOverride(w->pti, w->structptr, copyPath, 1, 0) < 0 &&
		StructInherit_FindOverride(w->pti, w->structptr, msgPath, 1, 0) < 0;
}

// Inherited fields are passed over, so deleting or changing a child never lists its parent's
// message for removal. The editor copy wins over the reference, since it holds the key being
// edited.
static void collectOne(DisplayMessage *dm, const char *path, void *userData)
{
	ApplyWork *w = (ApplyWork *)userData;
	if (inheritedFromParent(w, path))
		return;
	const Message *m = dm->EditorCopy ? dm->EditorCopy : referent(dm);
	if (m && m->MessageKey)
		addRemoveKey(w, m->MessageKey, m->Filename ? allocAddFilename(m->Filename) : NULL);
}

static void destroyCopy(DisplayMessage *dm)
{
	if (dm->EditorCopy)
		StructDestroy(parse_Message, dm->EditorCopy);
	dm->EditorCopy = NULL;
	dm->EditorCopyIsServer = 0;
}

static void pointAt(DisplayMessage *dm, const Message *m, const char *reason)
{
	RefSystem_SetHandleFromStringWithReason(kMessageDict, m ? m->MessageKey : NULL, &dm->Message, reason);
}

// Settles one display message: it decides who owns the field, strikes its key from the removal
// list, then hands a changed copy to the dictionary or drops an unchanged one.
static void applyOne(DisplayMessage *dm, const char *path, void *userData)
{
	ApplyWork *w = (ApplyWork *)userData;
	if (w->inherits) {
		char msgPath[1100], copyPath[1100];
		subPath(msgPath, sizeof(msgPath), path, ".Message");
		subPath(copyPath, sizeof(copyPath), path, ".EditorCopy");
		int copyKind = StructInherit_FindOverride(w->pti, w->structptr, copyPath, 0, 0);
		// Without an override on the copy the field follows its parent, so its own message
		// override is ended too. The return comes before dropRemoveKey, so an inherited field does
		// not protect a key the struct used to own.
		if (copyKind < 0) {
			if (StructInherit_FindOverride(w->pti, w->structptr, msgPath, 0, 0) >= 0)
				StructInherit_StopOverride(w->pti, w->structptr, msgPath, 0, 0);
			Message *inDict = dm->EditorCopy ? dictMessage(dm->EditorCopy->MessageKey) : NULL;
			if (inDict) {
				destroyCopy(dm);
				pointAt(dm, inDict, "langApplyEditorCopyHelper");
			}
			return;
		}
		// The copy is about to disappear, so the override moves from the copy path to the message
		// path. The flag makes the caller update the inheritance data once, after the walk.
		if (copyKind == OVERRIDE_SET) {
			StructInherit_StopOverride(w->pti, w->structptr, copyPath, 0, 0);
			StructInherit_AddSetOverride(w->pti, w->structptr, msgPath);
			w->inheritanceChanged = true;
		}
	}
	// This is how a message emptied in the editor gets deleted: its copy goes, no referent takes
	// its place, and its old key stays on the removal list.
	if (w->removeInvalid && dm->EditorCopy && !isValidMessage(dm->EditorCopy))
		destroyCopy(dm);
	Message *copy = dm->EditorCopy;
	const Message *m = copy ? copy : referent(dm);
	if (!m || !m->MessageKey)
		return;
	Message *existing = dictMessage(m->MessageKey);
	// Must come before the test for a copy, so that a display message holding only a reference
	// also keeps its message from being removed.
	dropRemoveKey(w, m->MessageKey);
	if (!copy)
		return;
	assertmsg(isValidMessage(copy) && w->file, "Messages must have a key, filename, and default string");
	StructSetString((char **)&copy->Filename, w->file);
	// An unchanged message in the same file only needs its reference back. Its file is not added
	// to newFiles, so saving without edits does not rewrite it.
	if (existing && existing->Filename && !fast_stricmp(existing->Filename, copy->Filename) &&
		!StructCompare(parse_Message, existing, copy, 0, 0, 0)) {
		destroyCopy(dm);
		pointAt(dm, existing, "langApplyEditorCopyHelper");
		return;
	}
	addFile(&w->newFiles, w->file);
	// The dictionary takes over the copy. The pointer is cleared first so that the struct does not
	// destroy a message it no longer owns.
	dm->EditorCopy = NULL;
	dm->EditorCopyIsServer = 0;
	if (existing) {
		// The file name is pooled before the move because existing must not be read afterwards.
		const char *oldFile = existing->Filename ? allocAddFilename(existing->Filename) : NULL;
		// The dictionary frees the replaced message.
		RefSystem_MoveReferentWithReason(copy, existing, "langApplyEditorCopyHelper");
		addFile(&w->oldFiles, oldFile);
	} else {
		RefSystem_AddReferentWithReason(kMessageDict, copy->MessageKey, copy, "langApplyEditorCopyHelper");
	}
	// By now the dictionary holds copy under this key, so the handle can lead to the new message.
	pointAt(dm, copy, "langApplyEditorCopyHelper");
}

static void removeMessage(const char *key, const char *reason, const char ***files)
{
	Message *m = dictMessage(key);
	if (!m)
		return;
	// The file is noted before the removal, while m may still be read.
	addFile(files, m->Filename ? allocAddFilename(m->Filename) : NULL);
	RefSystem_RemoveReferentWithReason(m, 1, reason);
}

// Each file is written from the dictionary's present content, so all additions and removals must
// be done first. A failed write is reported and the loop goes on; the dictionary is not rolled
// back and callers are not told.
static void writeFiles(const char *const *files, bool dialog)
{
	for (int i = 0; i < eaSize(&files); i++) {
		char located[MAX_PATH];
		const char *path = fileLocateWrite(files[i], located, sizeof(located));
		if (path)
			makeDirectoriesForFile(path);
		if (!ParserWriteTextFileFromDictionary(files[i], kMessageDict, 0, 0, 0, 0)) {
			if (dialog)
				Errorf(1, __FILE__, __LINE__, "Internal error saving messages: could not write %s", files[i]);
			else
				printf_timed("Internal error saving messages: could not write %s\n", files[i]);
		}
	}
}

static void freeWork(ApplyWork *w)
{
	for (int i = 0; i < eaSize(&w->remove); i++)
		memTrackFree(w->remove[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&w->remove);
	eaDestroy(&w->newFiles);
	eaDestroy(&w->oldFiles);
}

static void initWork(ApplyWork *w, ParseTable *pti, void *structptr, bool removeInvalid)
{
	memset(w, 0, sizeof(*w));
	w->pti = pti;
	w->structptr = structptr;
	w->removeInvalid = removeInvalid;
	w->inherits = structptr && StructInherit_HasData(pti, structptr) && StructInherit_GetParentName(pti, structptr);
	char file[MAX_PATH];
	messageFileOf(pti, structptr, file, sizeof(file));
	w->file = file[0] ? allocAddFilename(file) : NULL;
}

// Example: key K moves from a.ms to b.ms, so a.ms enters oldFiles and b.ms newFiles, and both are
// written. If K is only edited inside b.ms, that name is in both lists and is dropped from
// oldFiles.
void langApplyEditorCopy2(ParseTable *pti, void *structptr, void *oldStruct, bool removeInvalid, bool doNotWrite,
	bool dialog)
{
	ApplyWork w;
	initWork(&w, pti, structptr, removeInvalid);
	if (oldStruct) {
		ApplyWork old;
		initWork(&old, pti, oldStruct, removeInvalid);
		langForEachDisplayMessage(pti, oldStruct, collectOne, &old);
		// The removal list changes owner. Setting the old pointer to null keeps freeWork from
		// freeing what w now uses.
		w.remove = old.remove;
		old.remove = NULL;
		freeWork(&old);
	}
	langForEachDisplayMessage(pti, structptr, applyOne, &w);
	if (w.inheritanceChanged)
		StructInherit_UpdateFromStruct(pti, structptr, 0);
	// Runs after the whole walk, because a key may be struck out by the last display message
	// visited.
	for (int i = 0; i < eaSize(&w.remove); i++)
		removeMessage(w.remove[i]->key, "langApplyEditorCopy2", &w.newFiles);
	if (!doNotWrite) {
		for (int i = eaSize(&w.oldFiles) - 1; i >= 0; i--)
			for (int j = 0; j < eaSize(&w.newFiles); j++)
				if (!fast_stricmp(w.oldFiles[i], w.newFiles[j])) {
					eaRemoveRange(&w.oldFiles, i, 1);
					break;
				}
		writeFiles(w.oldFiles, dialog);
		writeFiles(w.newFiles, dialog);
	}
	freeWork(&w);
}

void langApplyEditorCopy(ParseTable *pti, void *structptr, void *oldStruct, bool removeInvalid, bool doNotWrite)
{
	langApplyEditorCopy2(pti, structptr, oldStruct, removeInvalid, doNotWrite, true);
}

// Here the removal list starts from the dictionary's messages in this file, not from an old
// struct. Whatever the struct does not name is removed, so the struct must hold all messages of
// the file.
void langApplyEditorCopySingleFile(ParseTable *pti, void *structptr, bool removeInvalid, bool doNotWrite)
{
	ApplyWork w;
	initWork(&w, pti, structptr, removeInvalid);
	assertmsg(w.file, "pcFilename");
	if (!w.file) {
		freeWork(&w);
		return;
	}
	RefDictIterator it;
	RefSystem_InitRefDictIterator(kMessageDict, &it);
	// Keys are only gathered in this loop; changing the dictionary during its own iteration is
	// avoided.
	while (Message *m = (Message *)RefSystem_GetNextReferent(&it))
		if (m->Filename && !fast_stricmp(m->Filename, w.file) && m->MessageKey)
			addRemoveKey(&w, m->MessageKey, allocAddFilename(m->Filename));
	langForEachDisplayMessage(pti, structptr, applyOne, &w);
	if (w.inheritanceChanged)
		StructInherit_UpdateFromStruct(pti, structptr, 0);
	// Removed messages were picked by this file name, and the file is written below anyway, so the
	// collected names are thrown away.
	const char **ignored = NULL;
	for (int i = 0; i < eaSize(&w.remove); i++)
		removeMessage(w.remove[i]->key, "langApplyEditorCopySingleFile", &ignored);
	eaDestroy(&ignored);
	if (!doNotWrite) {
		const char *only[] = {w.file};
		const char **files = NULL;
		eaPush(&files, only[0]);
		writeFiles(files, true);
		eaDestroy(&files);
	}
	freeWork(&w);
}

// Writes after the last removal, so a file shared by several of the struct's messages is rewritten
// once.
void langDeleteMessages(ParseTable *pti, void *structptr)
{
	ApplyWork w;
	initWork(&w, pti, structptr, false);
	langForEachDisplayMessage(pti, structptr, collectOne, &w);
	const char **files = NULL;
	for (int i = 0; i < eaSize(&w.remove); i++)
		removeMessage(w.remove[i]->key, "langDeleteMessages", &files);
	writeFiles(files, true);
	eaDestroy(&files);
	freeWork(&w);
}

void langApplyEditorCopyOrDelete(ParseTable *pti, void *structptr, void *oldStruct, bool removeInvalid)
{
	if (!structptr && oldStruct)
		langDeleteMessages(pti, oldStruct);
	else if (structptr)
		langApplyEditorCopy(pti, structptr, oldStruct, removeInvalid, false);
}

// ---- display lists ----------------------------------------------------------------------------

static DisplayMessage *newEntry(DisplayMessage ***list)
{
	DisplayMessage *dm = (DisplayMessage *)StructCreate(parse_DisplayMessage);
	eaPush(list, dm);
	return dm;
}

// Looks at editor copies only; an entry holding just a reference is not found. A null key ends the
// loop at once and gives -1.
static int findCopy(DisplayMessage ***list, const char *key)
{
	for (int i = 0; key && i < eaSize(list); i++) {
		DisplayMessage *dm = (*list)[i];
		if (dm->EditorCopy && dm->EditorCopy->MessageKey && !fast_stricmp(dm->EditorCopy->MessageKey, key))
			return i;
	}
	return -1;
}

void langAddMessageCopyToDisplayList(DisplayMessage ***list, const Message *message)
{
	if (!message || !message->MessageKey)
		return;
	int at = findCopy(list, message->MessageKey);
	DisplayMessage *dm = at >= 0 ? (*list)[at] : newEntry(list);
	if (dm->EditorCopy)
		StructCopyVoid(parse_Message, message, dm->EditorCopy, 0, 0, 0);
	else
		dm->EditorCopy = (Message *)StructClone(parse_Message, message);
}

// Copies are searched before references, so an edited message is preferred over a second entry
// that merely names it.
DisplayMessage *langAddDisplayMessageReferenceToList(DisplayMessage ***list, const char *key)
{
	if (!key)
		return NULL;
	int at = findCopy(list, key);
	if (at >= 0)
		return (*list)[at];
	for (int i = 0; i < eaSize(list); i++) {
		const char *named = (*list)[i]->Message ? RefSystem_StringFromHandle(&(*list)[i]->Message) : NULL;
		if (named && !fast_stricmp(named, key))
			return (*list)[i];
	}
	DisplayMessage *dm = newEntry(list);
	RefSystem_SetHandleFromStringWithReason(kMessageDict, key, &dm->Message, "langAddDisplayMessageReferenceToList");
	return dm;
}

// With copy set, a miss adds a new entry cloned from the dictionary, so the list can grow during a
// find. Null means the key is in neither place, or copy was false.
DisplayMessage *langFindDisplayMessageInList(DisplayMessage ***list, const char *key, bool copy)
{
	int at = findCopy(list, key);
	if (at >= 0)
		return (*list)[at];
	const Message *m = copy ? dictMessage(key) : NULL;
	if (!m)
		return NULL;
	DisplayMessage *dm = newEntry(list);
	dm->EditorCopy = (Message *)StructClone(parse_Message, m);
	return dm;
}

// The result belongs to the list or to the dictionary, so callers must not free it.
const Message *langGetMessageFromDisplayList(DisplayMessage ***list, const char *key)
{
	int at = findCopy(list, key);
	return at >= 0 ? (*list)[at]->EditorCopy : dictMessage(key);
}

DisplayMessage *langAddMessageToDisplayList(DisplayMessage ***list, const char *key, const char *description,
	const char *scope)
{
	assertmsg(key, "Must provide a key when adding to the list");
	if (!key)
		return NULL;
	// description and scope matter only for a key that is new to both the list and the dictionary;
	// otherwise the existing text is kept.
	int at = findCopy(list, key);
	if (at >= 0)
		return (*list)[at];
	DisplayMessage *dm = newEntry(list);
	const Message *m = dictMessage(key);
	dm->EditorCopy = m ? (Message *)StructClone(parse_Message, m) : msgCreate(key, description, scope, NULL);
	return dm;
}

void langRemoveMessageFromDisplayList(DisplayMessage ***list, const char *key)
{
	int at = findCopy(list, key);
	if (at < 0)
		return;
	DisplayMessage *dm = (*list)[at];
	// The entry leaves the list before it is destroyed, so the list never holds a freed pointer.
	eaRemoveRange(list, at, 1);
	StructDestroy(parse_DisplayMessage, dm);
}

// Start-up step 5: saving a resource applies its editor copies.
static void langApplyForSave(ParseTable *pti, void *object, void *oldObject, bool removeInvalid)
{
	langApplyEditorCopyOrDelete(pti, object, oldObject, removeInvalid);
}

static void langInstallSaveHook(void)
{
	resEditSetMessageApplyHook(langApplyForSave);
	// A name space's objects go to editors with the messages they name.
	resServerSetMessageKeyWalker(langForEachMessageKey);
}
AUTO_RUN(langInstallSaveHook, 200);
