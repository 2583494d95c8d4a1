// The editing model behind a single text field: UTF-8 text with a cursor and
// a selection counted in code points, undo and redo stacks, a clipboard (the
// system's or a private one), a maximum length, one of nine validation rule
// sets and a cached profanity-filtered copy of the text. Every edit keeps
// the text valid UTF-8, NFC, within the maximum length and accepted by the
// validation rule, and keeps cursor and selection inside the text.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TextBufferValidation {
	TextBufferValidation_None,
	TextBufferValidation_ASCII,
	TextBufferValidation_PrintableASCII,
	TextBufferValidation_Username,
	TextBufferValidation_Letters,
	TextBufferValidation_LettersSpaces,
	TextBufferValidation_Float,
	TextBufferValidation_Int,
	TextBufferValidation_UnsignedInt,
} TextBufferValidation;
AUTO_ENUM AEN_PREFIX(TextBufferValidation_);

typedef struct TextBufferState {
	char *Text; AST(ESTRING)
	char *ProfanityFilteredText; AST(ESTRING) // emptied on every change of Text
	int Cursor;
	int SelectionStart; // no selection when start equals end; the end is where the cursor moves
	int SelectionEnd;
} TextBufferState;
AUTO_STRUCT;

typedef struct TextBuffer TextBuffer;
// Rewrites the whole text (an EString).
typedef void (*TextBufferFilterFunc)(TextBuffer *pBuffer, char **pestrText);
// Whether the code point may be added to the text.
typedef bool (*TextBufferCheckFunc)(TextBuffer *pBuffer, const char *pchText, int iCodepoint);

// Replacement values for pasted characters the check refuses.
#define TEXTBUFFER_NO_PASTE_CHECK 0
#define TEXTBUFFER_REMOVE_REFUSED -1

struct TextBuffer {
	int UndoStackSize; AST(DEFAULT(20))
	TextBufferState *State; AST(ALWAYS_ALLOC)
	TextBufferState **Undo; // oldest first
	TextBufferState **Redo; // oldest first
	char *Clipboard; AST(ESTRING)
	int MaxLength; AST(DEFAULT(-1)) // code points; -1 unlimited
	TextBufferFilterFunc pfnFilter; AST(NO_AST)
	TextBufferCheckFunc pfnCheck; AST(NO_AST)
	int iReplacement; AST(NO_AST) // 0: pasted text unchecked; -1: refused characters removed; else replaced by it
	uint8_t PrivateClipboard : 1;
	uint8_t LastOpWasSimpleInsert : 1;
};
AUTO_STRUCT;

// ---- life and text ---------------------------------------------------------------------

TextBuffer *TextBuffer_Create(const char *pchText, int iUndoStackSize);
void TextBuffer_Destroy(TextBuffer *pBuffer);
// Destroys *ppBuffer and clears it.
void TextBuffer_DestroySafe(TextBuffer **ppBuffer);

// The text, "" when none.
const char *TextBuffer_GetText(TextBuffer *pBuffer);
void TextBuffer_CopyText(TextBuffer *pBuffer, char **pestrOut);
// With bFiltered, the cached copy with profane words replaced (built when
// empty); else the text.
const char *TextBuffer_GetProfanityFilteredText(TextBuffer *pBuffer, bool bFiltered);
// False (and no change) for text that is not valid UTF-8; NULL is "".
bool TextBuffer_SetText(TextBuffer *pBuffer, const char *pchText);
// Removes blanks (space, tab, CR, LF) at both ends.
void TextBuffer_Trim(TextBuffer *pBuffer);

void TextBuffer_SetMaxLength(TextBuffer *pBuffer, int iMaxLength);
int TextBuffer_GetMaxLength(TextBuffer *pBuffer);
void TextBuffer_SetValidation(TextBuffer *pBuffer, TextBufferValidation eValidate);
void TextBuffer_SetValidationCallbacks(TextBuffer *pBuffer, TextBufferFilterFunc pfnFilter, TextBufferCheckFunc pfnCheck);
void TextBuffer_SetValidationCallbacksEx(TextBuffer *pBuffer, TextBufferFilterFunc pfnFilter,
	TextBufferCheckFunc pfnCheck, int iReplacement);
// Runs the filter, NFC, the maximum length and the clamps.
void TextBuffer_Validate(TextBuffer *pBuffer);

// ---- cursor and selection --------------------------------------------------------------

int TextBuffer_GetCursor(TextBuffer *pBuffer);
// A negative position is the end; a position other than the selection end
// clears the selection.
void TextBuffer_SetCursor(TextBuffer *pBuffer, int iPos);
void TextBuffer_MoveCursor(TextBuffer *pBuffer, int iDelta);
void TextBuffer_CursorToEnd(TextBuffer *pBuffer);
void TextBuffer_CursorWordLeft(TextBuffer *pBuffer);
void TextBuffer_CursorWordRight(TextBuffer *pBuffer);

// True when there is a selection; *pestrOut (when given) receives its text,
// *piStart and *piEnd (when given) its smaller and larger bound.
bool TextBuffer_GetSelection(TextBuffer *pBuffer, char **pestrOut, int *piStart, int *piEnd);
int TextBuffer_GetSelectionStart(TextBuffer *pBuffer);
int TextBuffer_GetSelectionEnd(TextBuffer *pBuffer);
void TextBuffer_SetSelection(TextBuffer *pBuffer, int iStart, int iEnd);
void TextBuffer_SelectRange(TextBuffer *pBuffer, int iStart, int iCount);
void TextBuffer_ExtendSelectionTo(TextBuffer *pBuffer, int iPos);
void TextBuffer_SelectionLeft(TextBuffer *pBuffer);
void TextBuffer_SelectionRight(TextBuffer *pBuffer);
void TextBuffer_SelectionWordLeft(TextBuffer *pBuffer);
void TextBuffer_SelectionWordRight(TextBuffer *pBuffer);
void TextBuffer_SelectionToStart(TextBuffer *pBuffer);
void TextBuffer_SelectionToEnd(TextBuffer *pBuffer);
void TextBuffer_ClearSelection(TextBuffer *pBuffer);
void TextBuffer_SelectAll(TextBuffer *pBuffer);

// ---- editing ---------------------------------------------------------------------------

bool TextBuffer_InsertChar(TextBuffer *pBuffer, char c);
bool TextBuffer_InsertCodepoint(TextBuffer *pBuffer, int iCodepoint);
bool TextBuffer_CanInsertCodepoint(TextBuffer *pBuffer, int iCodepoint);
// Typing: replaces the selection, inserts at the cursor, moves the cursor.
void TextBuffer_InsertTextAtCursor(TextBuffer *pBuffer, const char *pchText);

bool TextBuffer_Backspace(TextBuffer *pBuffer);
bool TextBuffer_Delete(TextBuffer *pBuffer);
bool TextBuffer_DeleteWordLeft(TextBuffer *pBuffer, const char *pchDelims);
bool TextBuffer_DeleteWordRight(TextBuffer *pBuffer, const char *pchDelims);
bool TextBuffer_DeleteSelection(TextBuffer *pBuffer);

// The word run at the cursor, in one text shared by all buffers; "" at 0.
const char *TextBuffer_GetWordAtCursor(TextBuffer *pBuffer, const char *pchDelims);
bool TextBuffer_ReplaceWordAtCursor(TextBuffer *pBuffer, const char *pchText, const char *pchDelims);
// Replaces the code points first..last (inclusive) by the text.
bool TextBuffer_ReplaceRange(TextBuffer *pBuffer, int iFirst, int iLast, const char *pchText);

// The code-point count of the whole text given (0 when refused).
int TextBuffer_InsertText(TextBuffer *pBuffer, int iPos, const char *pchText);
// The number of code points deleted.
int TextBuffer_DeleteChars(TextBuffer *pBuffer, int iPos, int iCount);

// ---- undo and clipboard ----------------------------------------------------------------

bool TextBuffer_Undo(TextBuffer *pBuffer);
bool TextBuffer_Redo(TextBuffer *pBuffer);
void TextBuffer_SaveUndo(TextBuffer *pBuffer);
void TextBuffer_ClearUndo(TextBuffer *pBuffer);

bool TextBuffer_Copy(TextBuffer *pBuffer);
bool TextBuffer_Cut(TextBuffer *pBuffer);
bool TextBuffer_Paste(TextBuffer *pBuffer);
bool TextBuffer_PasteLine(TextBuffer *pBuffer);
// Refuses text that is not valid UTF-8.
bool TextBuffer_SetClipboard(TextBuffer *pBuffer, const char *pchText);
// The clipboard's text after the paste check, in one text shared by all
// buffers.
const char *TextBuffer_GetClipboardText(TextBuffer *pBuffer);
void TextBuffer_UseSystemClipboard(TextBuffer *pBuffer, bool bUseSystem);

#ifdef __cplusplus
}
#endif
