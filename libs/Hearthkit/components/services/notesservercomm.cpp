// Links to the notes service (minimal: see notesservercomm.h).
#include "notesservercomm.h"

#include "estring.h"
#include "estringutil.h"

static char *sNotesLink;

const char *GetNoteLinkHTML(const char *notePath, const char *title, bool popLeft, bool designer)
{
	char *path = NULL, *text = NULL;
	estrCopyWithHTMLEscaping(&path, notePath ? notePath : "", 0);
	estrCopyWithHTMLEscaping(&text, title ? title : "", 0);
	estrPrintf(&sNotesLink, "<span class=\"notesLink%s%s\" notepath=\"%s\" title=\"%s\"></span>",
		popLeft ? " notesPopLeft" : "", designer ? " notesDesigner" : "", path ? path : "", text ? text : "");
	estrDestroy(&path);
	estrDestroy(&text);
	return sNotesLink;
}

bool NoteHasAnyTextSet(const char *noteName)
{
	(void)noteName;
	return false;
}
