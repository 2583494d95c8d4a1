// Folder snapshots as structs: loading a folder's files, comparing two
// snapshots and writing one back (declared in fileutil2.h).
#include <windows.h>

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "structcompare.h"
#include "superassert.h"
#include "textparser.h"
#include "structmemory.h"
#include "textparserutils.h"
#include "textparserutils_h_ast.h"

#include "fileutil2_h_ast.h"

static inline bool isSlash(char c)
{
	return c == '/' || c == '\\';
}

// ---- Snapshots -------------------------------------------------------------------------------

// The folder in '/' form without a trailing '/'; false when too long.
static bool snapshotFolder(const char *folder, char *out)
{
	out[0] = 0;
	fast_strcat_trunc(out, 260, folder);
	pathForwardSlashes(out);
	int iLen = (int)strlen(out);
	while (iLen && out[iLen - 1] == '/')
		out[--iLen] = 0;
	return HK_CHECK(iLen < 259 && strlen(folder) < 260, "iLen < 260", NULL);
}

static TPFileList *snapshotLoad(const char *folder, TPFileListEntry **toLoad, bool some)
{
	char root[260];
	if (!snapshotFolder(folder, root))
		return NULL;
	TPFileList *list = (TPFileList *)StructCreate(parse_TPFileList);
	char **files = fileScanDirRecurseFiles(root);
	const size_t rootLen = strlen(root);
	for (int i = 0; i < eaSize(&files); i++) {
		pathForwardSlashes(files[i]);
		const char *rel = files[i] + rootLen;
		if (*rel == '/')
			rel++;
		TPFileListEntry *entry = (TPFileListEntry *)StructCreate(parse_TPFileListEntry);
		entry->Name = StructAllocString(rel);
		if (!some || TPFileListFind(toLoad, rel))
			entry->Data = TextParserBinaryBlockCreateFromFile(files[i], false);
		else
			entry->SizeOfNonLoadedFile = fileSize(files[i], 0);
		eaPush(&list->Files, entry);
	}
	fileScanDirFreeNames(files);
	return list;
}

TPFileList *TPFileListLoad(const char *folder)
{
	return snapshotLoad(folder, NULL, false);
}

TPFileList *TPFileListLoadSome(const char *folder, TPFileListEntry **toLoad)
{
	return snapshotLoad(folder, toLoad, true);
}

TPFileListEntry *TPFileListFind(TPFileListEntry **files, const char *name)
{
	for (int i = 0; i < eaSize(&files); i++)
		if (files[i]->Name && !fast_stricmp(files[i]->Name, name))
			return files[i];
	return NULL;
}

// A name that stays inside the folder: relative, no drive, no ".." part.
static bool nameStaysInside(const char *name)
{
	if (!name || !name[0] || isSlash(name[0]) || strchr(name, ':'))
		return false;
	for (const char *p = name; *p;) {
		const char *end = p;
		while (*end && !isSlash(*end))
			end++;
		if (end - p == 2 && p[0] == '.' && p[1] == '.')
			return false;
		p = *end ? end + 1 : end;
	}
	return true;
}

int TPFileListWrite(const char *folder, TPFileList *list)
{
	int refused = 0;
	for (int i = 0; list && i < eaSize(&list->Files); i++) {
		TPFileListEntry *entry = list->Files[i];
		if (!nameStaysInside(entry->Name)) {
			Errorf(1, __FILE__, __LINE__, "TPFileListWrite: refusing \"%s\", a name outside %s", entry->Name ? entry->Name : "",
				folder);
			refused++;
			continue;
		}
		char path[1024];
		if (quick_sprintf(path, sizeof(path), "%s/%s", folder, entry->Name) < 0)
			continue;
		makeDirectoryTree(path);
		FileWrapper *fw = x_fopen(path, "wb");
		if (!fw)
			continue;
		int size = 0;
		char *bytes = entry->Data ? TextParserBinaryBlockGetData(entry->Data, &size) : NULL;
		if (bytes && size)
			x_fwrite(bytes, 1, (size_t)size, fw);
		if (bytes)
			hkFree(bytes);
		x_fclose(fw);
	}
	return refused;
}

static int entrySize(const TPFileListEntry *e)
{
	return e->Data ? TextParserBinaryBlockGetSize(e->Data) : e->SizeOfNonLoadedFile;
}

int TPFileListCompare(TPFileList *current, TPFileList *next, char **report, TPFileListSkipFn skip)
{
	bool any = false;
	TPFileListEntry **cur = current ? current->Files : NULL, **nxt = next ? next->Files : NULL;
	for (int i = 0; i < eaSize(&cur); i++) {
		TPFileListEntry *a = cur[i];
		TPFileListEntry *b = TPFileListFind(nxt, a->Name);
		if (b) {
			if (!a->Data || !b->Data) {
				estrConcatf(report, "FILES NOT BOTH PRESENT TO COMPARE: %s  (current: %d bytes. New: %d bytes)\n", a->Name,
					entrySize(a), entrySize(b));
				any = true;
			} else if (StructCompare(parse_TextParserBinaryBlock, a->Data, b->Data, 0, 0, 0) != 0) {
				estrConcatf(report, "FILES DIFFER: %s (current: %d bytes. New: %d bytes)\n", a->Name, entrySize(a),
					entrySize(b));
				any = true;
			}
		} else if (!skip || !skip(a->Name)) {
			estrConcatf(report, "TO BE DELETED: %s (%d bytes)\n", a->Name, entrySize(a));
			any = true;
		}
	}
	for (int i = 0; i < eaSize(&nxt); i++) {
		if (!TPFileListFind(cur, nxt[i]->Name)) {
			estrConcatf(report, "TO BE ADDED: %s (%d bytes)\n", nxt[i]->Name, entrySize(nxt[i]));
			any = true;
		}
	}
	if (!any)
		estrAppend2(report, "ALL FILES IDENTICAL\n");
	return any;
}

void TPFileListDestroy(TPFileList *list)
{
	if (list)
		StructDestroy(parse_TPFileList, list);
}

