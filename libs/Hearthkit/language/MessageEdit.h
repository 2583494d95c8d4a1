// Message editing: the display messages of edited resources. While a
// resource is edited each DisplayMessage gets an editor copy, a private
// Message the editor changes freely; saving the resource applies the copies
// (changed messages replace the dictionary's, new ones are added, unused ones
// removed) and rewrites every ".ms" file touched from the "Message"
// dictionary. Struct inheritance decides whether a display message is the
// resource's own or its parent's. Editors also keep free lists of display
// messages for message pickers.
//
// The walks visit a struct's columns through its field table: a column of
// DisplayMessage or DisplayMessageWithVO is a display message, other struct
// columns are walked into, columns with the third user option bit are
// skipped. A display message's path is "%s.%s" for a field and
// "%s.%s[\"%s\"]" for an array element (its key, or its index).
#pragma once

#include <stdbool.h>

#include "Message.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*LangDisplayMessageFn)(DisplayMessage *displayMessage, const char *path, void *userData);
typedef void (*LangMessageKeyFn)(const char *key, void *userData);

void langForEachDisplayMessage(ParseTable *pti, void *structptr, LangDisplayMessageFn fn, void *userData);
// True when a display message has a message or an editor copy.
bool langStructHasMessageData(ParseTable *pti, void *structptr);
// The key of every reference into "Message", display messages included.
void langForEachMessageKey(ParseTable *pti, void *structptr, LangMessageKeyFn fn, void *userData);

// Editor copies for every display message (file: the struct's file + ".ms").
void langMakeEditorCopy(ParseTable *pti, void *structptr, bool makeEmpty);
void langMakeEditorCopies(ParseTable *pti, void *structptr, bool makeEmpty, ParseTable *parentTable,
	void *parentStruct, const char *path, const char *file);
void langMakeEditorCopyHelper(DisplayMessage *displayMessage, bool makeEmpty, ParseTable *parentTable,
	void *parentStruct, const char *path, const char *file);

// Applies every editor copy of structptr against oldStruct (may be null).
void langApplyEditorCopy2(ParseTable *pti, void *structptr, void *oldStruct, bool removeInvalid, bool doNotWrite,
	bool dialog);
void langApplyEditorCopy(ParseTable *pti, void *structptr, void *oldStruct, bool removeInvalid, bool doNotWrite);
// For a resource owning a whole ".ms" file.
void langApplyEditorCopySingleFile(ParseTable *pti, void *structptr, bool removeInvalid, bool doNotWrite);
// Removes every message the struct's display messages name; rewrites their files.
void langDeleteMessages(ParseTable *pti, void *structptr);
// A removed struct (null, old given): its messages go; else the apply.
void langApplyEditorCopyOrDelete(ParseTable *pti, void *structptr, void *oldStruct, bool removeInvalid);

// Display lists of message pickers: EArrays of display messages.
void langAddMessageCopyToDisplayList(DisplayMessage ***list, const Message *message);
DisplayMessage *langAddDisplayMessageReferenceToList(DisplayMessage ***list, const char *key);
DisplayMessage *langFindDisplayMessageInList(DisplayMessage ***list, const char *key, bool copy);
const Message *langGetMessageFromDisplayList(DisplayMessage ***list, const char *key);
DisplayMessage *langAddMessageToDisplayList(DisplayMessage ***list, const char *key, const char *description,
	const char *scope);
void langRemoveMessageFromDisplayList(DisplayMessage ***list, const char *key);

#ifdef __cplusplus
}
#endif
