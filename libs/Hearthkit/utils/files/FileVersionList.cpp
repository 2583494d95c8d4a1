// File version lists (minimal: see FileVersionList.h).
#include "FileVersionList.h"

#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "hearthkit.h"
#include "memtrack.h"

int ProdVersionSetDefault(void)
{
	char *version = ProdVersion();
	if (version[0])
		return 0;
	return fast_strcpy_s(version, 256, "none") == 0;
}

static void prodVersionSetDefaultAtStartup(void) { ProdVersionSetDefault(); }
AUTO_RUN_FIRST(prodVersionSetDefaultAtStartup, 90);

static void fvlNormalise(const char *name, char *out, int size)
{
	fast_strcpy_s(out, (unsigned)size, name ? name : "");
	for (char *c = out; *c; c++)
		if (*c == '\\')
			*c = '/';
	pathFixDoubleSlashes(out);
}

SavedFileVersionList *fileVersionListCreate(void)
{
	return (SavedFileVersionList *)memTrackCalloc(1, sizeof(SavedFileVersionList), MEMTRACK_BLOCK_ORDINARY, __FILE__,
		__LINE__);
}

static void fvlEntryDestroy(SavedFileVersion *v)
{
	hkFree(v->filename);
	memTrackFree(v, MEMTRACK_BLOCK_ORDINARY);
}

void fileVersionListDestroy(SavedFileVersionList *list)
{
	if (!list)
		return;
	eaDestroyEx(&list->versions, fvlEntryDestroy);
	memTrackFree(list, MEMTRACK_BLOCK_ORDINARY);
}

SavedFileVersion *fileVersionListFind(SavedFileVersionList *list, const char *name)
{
	char normal[260];
	if (!list || !name)
		return NULL;
	fvlNormalise(name, normal, sizeof(normal));
	for (int i = 0; i < eaSize(&list->versions); i++)
		if (!utils_stricmp(list->versions[i]->filename, normal))
			return list->versions[i];
	return NULL;
}

SavedFileVersion *fileVersionListSet(SavedFileVersionList *list, const char *name, int modified, int size,
	int checksum, int header_size, int header_checksum, int flags)
{
	if (!list || !name)
		return NULL;
	SavedFileVersion *v = fileVersionListFind(list, name);
	if (!v) {
		char normal[260];
		fvlNormalise(name, normal, sizeof(normal));
		v = (SavedFileVersion *)memTrackCalloc(1, sizeof(*v), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		v->filename = strdup_dbg(normal, __FILE__, __LINE__);
		eaPush(&list->versions, v);
	}
	v->modified = modified;
	v->size = size;
	v->checksum = checksum;
	v->header_size = header_size;
	v->header_checksum = header_checksum;
	v->flags = flags;
	return v;
}

int fileVersionListSave(SavedFileVersionList *list, const char *path)
{
	char normal[260], located[520];
	if (!list || !path)
		return 0;
	fvlNormalise(path, normal, sizeof(normal));
	if (!fileLocateWrite(normal, located, sizeof(located)))
		return 0;
	makeDirectoriesForFile(located);
	FileWrapper *fw = x_fopen(located, "wt");
	if (!fw)
		return 0;
	for (int i = 0; i < eaSize(&list->versions); i++) {
		const SavedFileVersion *v = list->versions[i];
		x_fprintf(fw, "%s\t%d\t%d\t%d\t%d\t%d\t%d\n", v->filename, v->modified, v->size, v->checksum, v->header_size,
			v->header_checksum, v->flags);
	}
	x_fclose(fw);
	return 1;
}
