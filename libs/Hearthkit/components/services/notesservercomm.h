// Links to the notes service from monitoring pages.
//
// Minimal: one built-in link template (the notes service's own templates,
// with and without notes, and the notes cache come later behind the same
// calls).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The HTML of a link to the notes of notePath with the title; the text is
// shared and valid until the next call (one thread at a time). Both texts
// are HTML-escaped.
const char *GetNoteLinkHTML(const char *notePath, const char *title, bool popLeft, bool designer);
// Whether the notes cache holds a note of that name with any text (none is
// cached until the notes server client keeps them).
bool NoteHasAnyTextSet(const char *noteName);

#ifdef __cplusplus
}
#endif
