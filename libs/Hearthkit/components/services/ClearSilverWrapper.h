// Pages rendered from ClearSilver templates: a struct written into an HDF
// tree (ParserWriteHDF) and a template file that renders it. Templates are
// looked for in "templates" folders beside the working folder, the
// executable and the calling source file, or first in an override folder.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;
struct _hdf;

// The template folders, in order: "<cwd>/templates", "<exe dir>/templates"
// and, with srcFile, "<srcFile's folder>/templates" (forward slashes; a
// source file name (".c", ".cpp") is cut at its last "/"). An EArray of EStrings the
// caller frees with eaDestroyEString.
char **findLoadPaths(const char *srcFile);
// Tries the load paths from the last to the first: true with outPath the
// first "%s/%s" that exists, else false with outPath emptied.
bool FindTemplateFile(char **outPath, const char *fileName, const char *srcFile);
// The struct rendered through the template (a new EString the caller
// frees). With dumpOnly the result is the HDF tree as text and no template
// is read. A template that cannot be loaded or parsed renders as
// "Unable to load template file %s: %s".
char *RenderTemplate(const char *templatePath, struct ParseTable *table, void *structPtr, bool dumpOnly,
	const char *srcFile);
// Templates and includes found there win over the load paths; empty: none.
void ClearSilverSetTemplateOverrideDir(const char *dir);
// Appends node and its siblings, with their subtrees, as text: two spaces a
// level, "name = value" (a value with a newline as "<< EOM" lines), and
// children in braces.
void DumpHDFToString(struct _hdf *node, int depth, char **out);

#ifdef __cplusplus
}
#endif
