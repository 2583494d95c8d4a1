// Links to the notes service from monitoring pages.
//
// Minimal: one built-in link template (the notes service's own templates,
// with and without notes, come later behind the same call).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The HTML of a link to the notes of notePath with the title; the text is
// shared and valid until the next call (one thread at a time). Both texts
// are HTML-escaped.
const char *GetNotesLinkHTML(const char *notePath, const char *title, bool popLeft, bool designer);

#ifdef __cplusplus
}
#endif
