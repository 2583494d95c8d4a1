// The offline archive, restoring one container from an archive, the daily
// windows and the release of cached compressed data.
#include "objOfflineHog.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileops.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "hogg.h"
#include "logging.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerPack.h"
#include "objContainerSource.h"
#include "objMerger.h"
#include "objRotation.h"
#include "objSchema.h"
#include "parsetable.h"
#include "process_util.h"
#include "quickprintf.h"
#include "structconvert.h"
#include "structdiff.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserread.h"
#include "threadsafememorypool.h"
#include "timing.h"
#include "objContainerIO_h_ast.h"

namespace {

const char *typeName(int containerType) { return GlobalTypeToName((GlobalType)containerType); }

// Splits at the last slash of either kind and drops it, so "data/db/x.hogg" gives "data/db". A
// bare file name, an empty path or null gives ".", and callers can put "/" and a name after the
// result without a special case.
std::string directoryOf(const char *path)
{
	std::string p = path ? path : "";
	size_t slash = p.find_last_of("/\\");
	return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// The names come without their directory and in ascending order. objFindOfflineHogIn relies on
// that order to decide which archive wins.
std::vector<std::string> filesOf(const std::string &directory)
{
	std::vector<std::string> out;
	char **names = fileScanDirNames(directory.c_str(), FSD_FILES | FSD_NAME_ONLY);
	for (int i = 0; i < eaSize(&names); i++)
		out.push_back(names[i]);
	// The strings were copied into out, so the scan's own list can go before the sort.
	fileScanDirFreeNames(names);
	std::sort(out.begin(), out.end());
	return out;
}

// A spin lock on the container's busy count: whoever raises it from 0 to 1 owns it. A thread that
// reads 2 or more takes its own increment back, yields and tries again. It is not re-entrant, so a
// thread calling it twice without releaseBusy would spin forever.
void takeBusy(Container *container)
{
	while (InterlockedIncrement((volatile LONG *)&container->busy) > 1) {
		InterlockedDecrement((volatile LONG *)&container->busy);
		Sleep(0);
	}
}

void releaseBusy(Container *container) { InterlockedDecrement((volatile LONG *)&container->busy); }

// Allocates one zeroed byte more than size, so copied text is terminated even when the source
// bytes are not. With null bytes or size 0 the result is still a valid block holding an empty
// string.
char *copyBytes(const void *bytes, uint32_t size)
{
	char *out = (char *)hkCalloc(size + 1, 1);
	if (bytes && size)
		memcpy(out, bytes, size);
	return out;
}

// A new text with every "%FILE%" of command replaced by path.
std::string withFile(const char *command, const std::string &path)
{
	std::string out = command;
	// The search resumes behind the inserted path, so a path that itself contains "%FILE%" is not
	// expanded again and the loop ends.
	for (size_t at = out.find("%FILE%"); at != std::string::npos; at = out.find("%FILE%", at + path.size()))
		out.replace(at, 6, path);
	return out;
}

void setOfflinePath(const char *path)
{
	fast_strcpy_s(gContainerSource.offlinePath, sizeof(gContainerSource.offlinePath), path ? path : "");
}

// The entry of the archive as text (without its header blob), or false.
bool entryText(HogFile *hog, int index, std::string *text, uint32_t *sizeOut)
{
	uint32_t count = 0;
	bool crcOk = true;
	char *data = (char *)hogFileExtract(hog, index, &count, &crcOk);
	if (!data)
		return false;
	uint32_t blobSize = 0;
	hogFileGetHeaderData(hog, index, &blobSize);
	// A header blob is followed by one separator byte before the text: a 40-byte blob puts the
	// text at offset 41, and no blob puts it at 0. The clamp below keeps a short entry from being
	// read past its end and yields an empty text instead.
	uint32_t offset = blobSize ? blobSize + 1 : 0;
	if (offset > count)
		offset = count;
	// The length is bounded by the bytes left, because the extracted data need not end in a zero.
	text->assign(data + offset, strnlen(data + offset, count - offset));
	// This is the size of the whole entry, blob included, so it can be larger than the text. The
	// restore code uses it just to reserve a buffer.
	if (sizeOut)
		*sizeOut = count;
	memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
	return true;
}

} // namespace

// ---- The offline archive ------------------------------------------------------------------------

void objMakeOfflineHogName(char **out, uint32_t time) { objMakeRoleHogName("_4_", "_offline", NULL, out, time); }

// Picks the offline archive whose name sorts last and, as a side effect, moves the others it
// passes to the old directory. With archives A, B and C, finding B moves A, finding C moves B, and
// C is returned. A mere lookup can therefore rename files on disk.
bool objFindOfflineHogIn(const char *directory, char **out)
{
	std::string found;
	for (const std::string &name : filesOf(directory ? directory : ".")) {
		std::string path = std::string(directory) + "/" + name;
		if (!objIsOfflineHog(path.c_str()))
			continue;
		// The existence check skips the move when the earlier file has gone since the directory
		// was listed.
		if (!found.empty() && fileExistsEx(found.c_str(), 0))
			objMoveToOldDir(found.c_str());
		found = path;
	}
	if (found.empty())
		return false;
	if (out)
		estrCopy2(out, found.c_str());
	return true;
}

bool objFindOfflineHog(char **out)
{
	if (!gContainerSource.sourcePath)
		return false;
	return objFindOfflineHogIn(directoryOf(gContainerSource.sourcePath).c_str(), out);
}

// Opens the archive found beside the source, or one under a new name stamped with the current time
// when there is none, and makes it the shared offlineHog in place of the one open before. Pointers
// to the former handle are invalid afterwards.
HogFile *objOpenOfflineHog(bool forWriting, bool appendOnly, int *errOut)
{
	char *path = NULL;
	if (!objFindOfflineHog(&path))
		objMakeOfflineHogName(&path, timeSecondsSince2000());
	objCloseOfflineHog();
	int err = 0;
	// appendOnly counts only together with forWriting; a read-only open ignores it.
	uint32_t flags = forWriting ? (appendOnly ? 0x2804 : 0x2004) : 0x2003;
	HogFile *hog = hogFileReadEx(path, NULL, 0, &err, flags, objHogSizeArgument());
	// A read-only open leaves errOut untouched, so such a caller has to judge by the returned
	// handle.
	if (forWriting && errOut)
		*errOut = err;
	// The path is recorded whatever the open gave, so offlinePath can name an archive while
	// offlineHog is null.
	setOfflinePath(path);
	gContainerSource.offlineHog = hog;
	estrDestroy(&path);
	return hog;
}

void objCloseOfflineHog(void)
{
	HogFile *hog = gContainerSource.offlineHog;
	// The shared pointer is cleared before the handle is destroyed, so it never names a destroyed
	// archive. A second call finds null and does nothing.
	gContainerSource.offlineHog = NULL;
	if (hog)
		hogFileDestroy(hog, 1);
}

void objFlushOfflineHog(void)
{
	if (gContainerSource.offlineHog)
		hogFileModifyFlush(gContainerSource.offlineHog);
}

void objRemoveOfflineTempFiles(void)
{
	if (!gContainerSource.sourcePath)
		return;
	std::string directory = directoryOf(gContainerSource.sourcePath);
	for (const std::string &name : filesOf(directory)) {
		if (!objIsOfflineTempHog(name.c_str()))
			continue;
		std::string path = directory + "/" + name;
		printf_timed("\tRemoving temp file: %s.\n", path.c_str());
		fileForceRemove(path.c_str());
	}
}

// Stores one container in the open offline archive by one of two routes: unpacked data is written
// out as text again, while a container that still holds just its file bytes has those passed on as
// they are, without unpacking. Returns 0 on success and -1 when no archive is open or nothing
// could be written.
int objWriteContainerToOfflineHog(GlobalType containerType, uint32_t id)
{
	struct {
		Container *container;
	} conup = {objGetContainerEx(containerType, id, 0, 1, 0)};
	assert(conup.container);
	HogFile *hog = gContainerSource.offlineHog;
	if (!conup.container || !hog)
		return -1;
	Container *c = conup.container;
	// Held across the whole write, because FreeZippedContainerData takes the same guard before it
	// detaches fileData.
	takeBusy(c);
	int result = -1;
	if (c->containerData) {
		ContainerUpdate *update = objCreateContainerUpdate(NULL);
		update->container = c;
		update->containerType = c->containerType;
		update->containerID = c->containerID;
		if (!objContainerToEstring(update)) {
			log_printf(LOG_CONTAINER, "Failed to write container %s[%d]: Can't Write Data", typeName(containerType),
				id);
		} else {
			// The size includes the terminator: a text of 10 characters is stored as 11 bytes, and
			// copyBytes(…, 10) allocates exactly those 11. The copy is needed because the update,
			// with its text, is freed below while the asynchronous write may still be pending.
			uint32_t size = estrLength(&update->text) + 1;
			result = hogFileModifyUpdateNamedAsync(hog, update->entryName, copyBytes(update->text, size - 1), size,
				objGetSourceWallTime(), NULL);
			if (result)
				log_printf(LOG_CONTAINER, "Failed to write container %s[%d]: Can't Modify Hog", typeName(containerType),
					id);
		}
		// Detached first, so that freeing the update cannot reach the container, which lives on.
		update->container = NULL;
		objFreeContainerUpdate(update);
	} else {
		if (!c->fileData) {
			assertmsg(0, "Trying to write out a container with no data.");
		} else {
			char name[CONTAINER_PATH_MAX];
			quick_sprintf(name, sizeof(name), "%s/%d%s", typeName(containerType), id, c->header ? ".co2" : ".con");
			NewPigEntry entry = {};
			entry.fname = name;
			// A zipped size of 0 means the bytes are held uncompressed. With fileSize 5000 and
			// fileZippedSize 1200, 1200 bytes are copied and the entry says size 5000, pack_size
			// 1200; with fileZippedSize 0, all 5000 are copied and the entry is marked to be
			// stored uncompressed.
			uint32_t stored = c->fileZippedSize ? c->fileZippedSize : c->fileSize;
			entry.data = copyBytes(c->fileData, stored);
			entry.size = c->fileSize;
			entry.pack_size = c->fileZippedSize;
			entry.checksum[0] = c->fileChecksum;
			entry.header_data = c->headerData;
			entry.header_data_size = c->headerData ? c->headerDataSize : 0;
			entry.timestamp = objGetSourceWallTime();
			// Compressed bytes with a checksum of 0 have none to pass on, so the entry has to
			// state that this is acceptable.
			if ((c->flags & 1) || (entry.pack_size && !entry.checksum[0]))
				entry.flags |= PIG_ENTRY_NO_CHECKSUM_OK;
			if (!entry.pack_size)
				entry.flags |= PIG_ENTRY_STORE_UNCOMPRESSED;
			// Written before the busy guard goes: the header data is the
			// container's.
			result = hogFileModifyUpdateNamedSync2(hog, &entry);
			if (result)
				log_printf(LOG_CONTAINER, "Failed to write container %s[%d]: Can't Modify Hog", typeName(containerType),
					id);
		}
	}
	releaseBusy(c);
	return result;
}

// Deletes by exact entry name, so the extension has to be the one the container was stored under;
// it is taken from the store's header flag. Returns -1 when no archive is open or the entry is
// absent, otherwise the result of the delete.
int objRemoveContainerFromOfflineHog(GlobalType containerType, uint32_t id)
{
	HogFile *hog = gContainerSource.offlineHog;
	if (!hog)
		return -1;
	ContainerStore *store = objFindContainerStore(containerType);
	char name[CONTAINER_PATH_MAX];
	quick_sprintf(name, sizeof(name), "%s/%d%s", typeName(containerType), id,
		store && (store->flags & OBJ_STORE_USE_HEADERS) ? ".co2" : ".con");
	int index = hogFileFind(hog, name);
	if (index < 0)
		return -1;
	int result = hogFileModifyDelete(hog, index);
	if (result)
		log_printf(LOG_CONTAINER, "Failed to delete container %s[%d]: Can't Modify Hog", typeName(containerType), id);
	return result;
}

// Does nothing while no script is configured. The command gets the path in offlinePath, so an open
// or a rename must have set that before.
void objRunOfflineBackupScript(void)
{
	const char *script = objGetContainerIOConfig(NULL)->OfflineBackupScript;
	if (!script[0])
		return;
	std::string command = withFile(script, gContainerSource.offlinePath);
	log_printf(LOG_CONTAINER, "Running offline backup script: %s", command.c_str());
	// The script runs detached: nothing here waits for it or learns whether it succeeded.
	int pid = system_detach(command.c_str(), 0, 1);
	printf_timed("Running offline backup script [pid:%d]:\n%s\n", pid, command.c_str());
}

// Gives the archive a name stamped with the current time. offlinePath follows only when the rename
// worked, so after a failure it keeps its former value.
bool objRenameOfflineHog(void)
{
	char *found = NULL;
	if (!objFindOfflineHog(&found))
		return false;
	char *renamed = NULL;
	objMakeOfflineHogName(&renamed, timeSecondsSince2000());
	// When the new name equals the present one there is nothing to move, and that counts as
	// success.
	bool ok = fast_stricmp(found, renamed) == 0 || fileMove(found, renamed) == 0;
	if (ok)
		setOfflinePath(renamed);
	else if (isProductionMode())
		AssertOrAlert("OBJECTDB_RENAME_FAILED", __FILE__, __LINE__, "Failed Renaming %s to %s.\n", found, renamed);
	estrDestroy(&found);
	estrDestroy(&renamed);
	return ok;
}

// The order matters: the handle is closed before the file is renamed, and the open comes last
// because it looks the archive up again under its new name. A failed rename does not stop the
// reopening, which then finds the file under its old name.
void objReopenOfflineHog(void)
{
	if (SkipOfflineHoggReopenForReplay)
		return;
	log_printf(LOG_MISC, "Reopening offline hog.");
	objCloseOfflineHog();
	objRenameOfflineHog();
	objOpenOfflineHog(false, false, NULL);
	log_printf(LOG_MISC, "Done reopening offline hog.");
}

// Writes the container into any given archive. A nonzero sequence makes it a versioned entry:
// container 7 with sequence 12 becomes "<type>/7.v12.con", and the latest-version marker is set to
// 12. Sequence 0 keeps the entry name of the update and writes no marker.
int objWriteContainerVersionToHog(HogFile *hog, Container *container, uint64_t sequence)
{
	if (!hog || !container)
		return -1;
	ContainerUpdate *update = objCreateContainerUpdate(NULL);
	update->container = container;
	update->containerType = container->containerType;
	update->containerID = container->containerID;
	int result = -1;
	if (objContainerToEstring(update)) {
		if (sequence) {
			quick_sprintf(update->entryName, sizeof(update->entryName), "%s/%d.v%I64u.con",
				typeName(container->containerType), container->containerID, sequence);
			// objFindContainerInHog reads this marker to learn which versioned entry to look for.
			objWriteLatestVersionMarker(hog, container->containerType, container->containerID, sequence);
		}
		objZipContainerData(update, objGetSourceWallTime(), NULL);
		result = hogFileModifyUpdateNamedAsync2(hog, &update->entry);
		// The data pointer has been handed to the asynchronous write, so it is cleared here to
		// keep objFreeContainerUpdate from finding it.
		update->entry.data = NULL;
		update->useEntry = 0;
	}
	update->container = NULL;
	objFreeContainerUpdate(update);
	return result;
}

// ---- Restore ------------------------------------------------------------------------------------

DatabaseFileList *objGetDatabaseFileList(void)
{
	DatabaseFileList *list = (DatabaseFileList *)StructCreate(parse_DatabaseFileList);
	if (!gContainerSource.sourcePath)
		return list;
	std::string directory = directoryOf(gContainerSource.sourcePath);
	for (const std::string &name : filesOf(directory))
		if (objIsSnapshotHog(name.c_str()) || objIsOfflineHog(name.c_str())) {
			char *path = NULL;
			estrPrintf(&path, "%s/%s", directory.c_str(), name.c_str());
			eaPush(&list->files, StructAllocString(path));
			estrDestroy(&path);
		}
	return list;
}

namespace {

struct LastEntry {
	GlobalType type;
	uint32_t id;
	std::string name;
};

// Each match overwrites the one before, so what remains is the last match in scan order, which
// need not be the highest version.
bool lastContainerEntry(HogFile *, int, const char *name, void *userData)
{
	LastEntry *want = (LastEntry *)userData;
	GlobalType type = GLOBALTYPE_NONE;
	uint32_t id = 0;
	if (objParseContainerEntryName(name, &type, &id, NULL) == OBJ_ENTRY_CONTAINER && type == want->type &&
		id == want->id)
		want->name = name;
	return true;
}

} // namespace

// Searches in three steps: the plain entry, then the version named by the "<type>/<id>.lcon"
// marker, then a scan of the whole archive. At each of the first two steps "co2" is preferred to
// "con". The result holds its own copies of the names, so it outlives the archive handle.
ContainerRestoreState *objFindContainerInHog(HogFile *hog, const char *hogPath, GlobalType containerType, uint32_t id)
{
	if (!hog)
		return NULL;
	const char *type = typeName(containerType);
	char name[CONTAINER_PATH_MAX];
	std::string found;
	for (const char *ext : {"co2", "con"}) {
		quick_sprintf(name, sizeof(name), "%s/%d.%s", type, id, ext);
		if (found.empty() && hogFileFind(hog, name) >= 0)
			found = name;
	}
	if (found.empty()) {
		quick_sprintf(name, sizeof(name), "%s/%d.lcon", type, id);
		int index = hogFileFind(hog, name);
		std::string text;
		// The marker's text is the version in decimal: "12" leads to "<type>/<id>.v12.co2" or
		// ".con". A missing marker, or text that does not start with a number, gives 0 and ends
		// the search without a scan.
		uint64_t version = index >= 0 && entryText(hog, index, &text, NULL) ? strtoull(text.c_str(), NULL, 10) : 0;
		if (!version)
			return NULL;
		for (const char *ext : {"co2", "con"}) {
			quick_sprintf(name, sizeof(name), "%s/%d.v%I64u.%s", type, id, version, ext);
			if (found.empty() && hogFileFind(hog, name) >= 0)
				found = name;
		}
	}
	// Reached only when a marker named a version whose entry is not in the archive; any other
	// entry of the container is then taken.
	if (found.empty()) {
		LastEntry last = {containerType, id, ""};
		hogScanAllFiles(hog, lastContainerEntry, &last);
		found = last.name;
	}
	if (found.empty())
		return NULL;
	ContainerRestoreState *state = (ContainerRestoreState *)StructCreate(parse_ContainerRestoreState);
	state->hog_file = StructAllocString(hogPath ? hogPath : "");
	state->filename = StructAllocString(found.c_str());
	state->isSnap = objIsSnapshotHog(hogPath) ? 1 : 0;
	return state;
}

// The handle belongs to the caller, who closes it with objCloseRestoreHog.
HogFile *objOpenRestoreHog(const ContainerRestoreState *state)
{
	if (!state || !state->hog_file || !fileExistsEx(state->hog_file, 0))
		return NULL;
	int err = 0;
	return hogFileRead(state->hog_file, NULL, 0, &err, 0x2013);
}

void objCloseRestoreHog(HogFile *hog)
{
	if (hog)
		hogFileDestroy(hog, 1);
}

ContainerRestoreState *objFindContainerInHogFile(const char *hogPath, GlobalType containerType, uint32_t id)
{
	if (!hogPath || !fileExistsEx(hogPath, 0))
		return NULL;
	int err = 0;
	HogFile *hog = hogFileRead(hogPath, NULL, 0, &err, 0x2013);
	if (!hog)
		return NULL;
	ContainerRestoreState *state = objFindContainerInHog(hog, hogPath, containerType, id);
	hogFileDestroy(hog, 1);
	return state;
}

// Uses the open archive when there is one; otherwise the file is located, opened for this search
// and closed again, leaving offlineHog as it was.
ContainerRestoreState *objFindContainerInOfflineHog(GlobalType containerType, uint32_t id)
{
	if (gContainerSource.offlineHog)
		return objFindContainerInHog(gContainerSource.offlineHog, gContainerSource.offlinePath, containerType, id);
	char *path = NULL;
	ContainerRestoreState *state = NULL;
	if (objFindOfflineHog(&path))
		state = objFindContainerInHogFile(path, containerType, id);
	estrDestroy(&path);
	return state;
}

// Null covers a missing archive, a missing entry and an empty one alike. The caller releases the
// result with objFreeParsedSchema.
SchemaSource *objLoadArchivedSchema(GlobalType containerType, HogFile *hog)
{
	if (!hog)
		return NULL;
	char *name = NULL;
	estrPrintf(&name, "%s%s.schema", OBJ_SCHEMA_DIR, typeName(containerType));
	int index = hogFileFind(hog, name);
	estrDestroy(&name);
	std::string text;
	if (index < 0 || !entryText(hog, index, &text, NULL) || text.empty())
		return NULL;
	return objParseSchemaText(containerType, text.c_str());
}

// Builds a temporary container from the entry named by state. The text is first read with the
// current parse table; if that fails, it is read with the schema archived in the same file and
// converted. The result is marked detached, and the caller must destroy it with
// objDestroyContainer. Null means failure.
Container *objContainerGetRestoreContainer(GlobalType containerType, uint32_t id, const ContainerRestoreState *state,
	ContainerStore *store, uint32_t *sizeOut)
{
	const char *type = typeName(containerType);
	if (!state || !store || !store->schema)
		return NULL;
	const char *path = state->hog_file ? state->hog_file : "";
	bool exists = fileExistsEx(path, 0) != 0;
	int err = 0;
	HogFile *hog = exists ? hogFileRead(path, NULL, 0, &err, 0x2013) : NULL;
	if (!hog) {
		Errorf(1, __FILE__, __LINE__, "Could not open file %s for restoring container %s[%u]: hog error %d%s", path,
			type, id, err, exists ? "" : ", file does not exist");
		return NULL;
	}
	int index = state->filename ? hogFileFind(hog, state->filename) : -1;
	std::string text;
	if (index < 0 || !entryText(hog, index, &text, sizeOut)) {
		Errorf(1, __FILE__, __LINE__, "Could not find container %s[%u] in file %s for restoring.", type, id, path);
		hogFileDestroy(hog, 1);
		return NULL;
	}
	ContainerSchema *schema = store->schema;
	Container *c = (Container *)tsmpAlloc(objContainerPool());
	memset(c, 0, sizeof(*c));
	c->schema = schema;
	c->containerType = containerType;
	c->containerID = id;
	c->flags |= CONTAINER_FLAG_DETACHED;
	c->containerData = objSchemaCreateStruct(schema, "Creating temp container in objContainerGetRestoreStringFromState",
		__FILE__, __LINE__);
	bool ok = c->containerData &&
		ParserReadText(text.c_str(), schema->classParseTable, c->containerData, 0x4000, state->filename,
			"objContainerGetRestoreContainer", __LINE__) == 1;
	if (!ok && c->containerData) {
		// Written with an older table: read through the schema archived beside it.
		SchemaSource *archived = objLoadArchivedSchema(containerType, hog);
		ParseTable *table = archived && eaSize(&archived->loadedParseTables) ? archived->loadedParseTables[0] : NULL;
		if (!archived || !table) {
			Errorf(1, __FILE__, __LINE__,
				"Archived schema load failed: hog %s, container %s[%u], source_loaded %d, schema_loaded %d.", path,
				type, id, archived ? 1 : 0, table ? 1 : 0);
		} else {
			void *old = StructCreate(table);
			if (!old) {
				Errorf(1, __FILE__, __LINE__, "Create Struct data from schema for restoring container %s[%u].", type,
					id);
			} else if (ParserReadText(text.c_str(), table, old, 0x4000, state->filename,
						   "objContainerGetRestoreContainer", __LINE__) != 1) {
				Errorf(1, __FILE__, __LINE__, "Could not load container %s[%u] in file %s for restoring.", type, id,
					path);
			} else {
				// The failed first read may have left fields half filled, so the conversion starts
				// from a fresh struct.
				objSchemaDeInitStruct(schema, c->containerData);
				objSchemaDestroyStruct(schema, c->containerData, __FILE__, __LINE__);
				c->containerData = objSchemaCreateStruct(schema,
					"Creating temp container in objContainerGetRestoreStringFromState", __FILE__, __LINE__);
				char *why = NULL;
				int converted =
					StructConvertInternal(table, old, schema->classParseTable, c->containerData, 0, 0, 0, 0, &why);
				// Only the result 2 counts as failure; other results are accepted.
				if (converted == 2)
					Errorf(1, __FILE__, __LINE__, "Could not upgrade container %s[%u] in file %s for restoring: %s",
						type, id, path, why ? why : "");
				else
					ok = true;
				estrDestroy(&why);
			}
			// The old struct is destroyed through its table, which belongs to the archived schema,
			// so this has to precede objFreeParsedSchema.
			if (old)
				StructDestroy(table, old);
		}
		if (archived)
			objFreeParsedSchema(archived);
	}
	// The archive stays open until here because the fallback reads its schema from it.
	hogFileDestroy(hog, 1);
	if (ok && !objSetNewContainerID(c, id))
		ok = false;
	if (!ok) {
		objDestroyContainer(c, __FILE__, __LINE__);
		return NULL;
	}
	return c;
}

// The default reports no dependencies. With release it unlocks the container unless it is
// detached: the restore code passes temporary containers that it destroys itself.
void DEFAULT_LATELINK_objGetDependentContainers(GlobalType containerType, Container **container,
	ContainerRef ***dependenciesOut, bool release)
{
	(void)containerType;
	(void)dependenciesOut;
	if (release && container && *container && !((*container)->flags & CONTAINER_FLAG_DETACHED))
		objUnlockContainer(container);
}

// Produces the text that turns the present state into the archived one: a difference against the
// live container if there is one, otherwise the whole container. True means the restore was worked
// out; when nothing differs, textOut is left as it was.
bool objContainerGetRestoreStringFromState(GlobalType containerType, uint32_t id, const ContainerRestoreState *state,
	char **textOut, ContainerRef ***dependenciesOut, bool release, bool alertIfExists)
{
	ContainerStore *store = objFindContainerStore(containerType);
	if (!store) {
		Errorf(1, __FILE__, __LINE__, "Could not find container store for container type: %s", typeName(containerType));
		return false;
	}
	if (!textOut) {
		Errorf(1, __FILE__, __LINE__, "Invalid output string.");
		return false;
	}
	uint32_t size = 0;
	Container *rebuilt = objContainerGetRestoreContainer(containerType, id, state, store, &size);
	if (!rebuilt)
		return false;
	// The live container stays locked until the difference is written, then is unlocked below.
	Container *live = objGetContainerEx(containerType, id, 1, 0, 1);
	// An existing container is reported but does not stop the restore.
	if (live && alertIfExists)
		ErrorOrAlert("OBJECTDB.RESTORE.CONTAINEREXISTS", __FILE__, __LINE__,
			"Trying to restore %s[%d], but it unexpectedly already exists.", typeName(containerType), id);
	char *text = NULL;
	estrReserveCapacity(&text, size ? size : 0x100000);
	ParseTable *table = rebuilt->schema->classParseTable;
	if (live && live->containerData)
		StructWriteTextDiff_dbg(&text, table, live->containerData, rebuilt->containerData, NULL, 0, 0, 0, 0, 0x10000,
			__FILE__, __LINE__);
	else
		StructTextDiffChecked_dbg(&text, table, rebuilt->containerData, "", 0, 0, 0, 0, 0, 0x10000, __FILE__, __LINE__);
	if (live)
		objUnlockContainer(&live);
	objGetDependentContainers(containerType, &rebuilt, dependenciesOut, release);
	objDestroyContainer(rebuilt, __FILE__, __LINE__);
	// Trimmed; an empty text is dropped.
	std::string trimmed = text ? text : "";
	estrDestroy(&text);
	size_t first = trimmed.find_first_not_of(" \t\r\n");
	size_t last = trimmed.find_last_not_of(" \t\r\n");
	trimmed = first == std::string::npos ? "" : trimmed.substr(first, last - first + 1);
	if (!trimmed.empty())
		estrCopy2(textOut, trimmed.c_str());
	return true;
}

// The dependency half of objContainerGetRestoreStringFromState: it rebuilds the container but
// neither looks at a live one nor produces text.
bool objGetRestoreDependencies(GlobalType containerType, uint32_t id, const ContainerRestoreState *state,
	ContainerRef ***dependenciesOut, bool release)
{
	ContainerStore *store = objFindContainerStore(containerType);
	Container *rebuilt = store ? objContainerGetRestoreContainer(containerType, id, state, store, NULL) : NULL;
	if (!rebuilt)
		return false;
	objGetDependentContainers(containerType, &rebuilt, dependenciesOut, release);
	objDestroyContainer(rebuilt, __FILE__, __LINE__);
	return true;
}

// ---- Helpers ------------------------------------------------------------------------------------

uint32_t objTodayLocalDayStart(void)
{
	uint32_t now = timeSecondsSince2000();
	int64_t local = (int64_t)now + timeLocalOffsetSeconds();
	int64_t midnight = local - ((local % 86400) + 86400) % 86400;
	return (uint32_t)(midnight - timeLocalOffsetSeconds());
}

// Tests for a value strictly between low and high on a counter that wraps. With low 100 and high
// 200, 150 is inside and 100 is not. With low 4000000000 and high 10, 4100000000 and 5 are inside.
// When both are equal, every other value is inside.
bool objIsInCircularWindow(uint32_t high, uint32_t low, uint32_t value)
{
	if (low < high)
		return low < value && value < high;
	return value < high || value > low;
}

bool objIsInDailyWindowAt(int days, uint32_t lastTime, int startHour, int hours, uint32_t now)
{
	if (!days)
		return false;
	int offset = timeLocalOffsetSecondsAt(now);
	int64_t local = (int64_t)now + offset;
	// The remainder is taken twice because it is negative for a negative local time: with now 3600
	// and an offset of -18000, local is -14400, midnightLocal -86400, and the hour below comes out
	// as 20.
	int64_t midnightLocal = local - ((local % 86400) + 86400) % 86400;
	int64_t todayStart = midnightLocal - offset;
	// Today's midnight must be at least the given number of days after lastTime. With days 1, a
	// lastTime exactly at midnight of day 10 makes day 11 due; at 03:00 on day 10, the first due
	// day is 12.
	if (todayStart < (int64_t)lastTime + (int64_t)days * 86400)
		return false;
	int hour = (int)((local - midnightLocal) / 3600);
	// Both ends count: startHour 2 with hours 1 covers 02:00 to 03:59. The window does not run
	// past midnight, so startHour 23 covers that one hour however large hours is.
	return startHour <= hour && hour <= startHour + hours;
}

bool objIsInDailyWindow(int days, uint32_t lastTime, int startHour, int hours)
{
	return objIsInDailyWindowAt(days, lastTime, startHour, hours, timeSecondsSince2000());
}

// Drops the cached file bytes once the container has unpacked data. Without containerData they are
// kept, since objWriteContainerToOfflineHog then needs them as its source.
void FreeZippedContainerData(Container *container)
{
	if (DisableZippedDataCachingInSaveThreads || !container || !container->containerData || !container->fileData)
		return;
	takeBusy(container);
	// The bytes are detached under the guard and freed after it, which keeps the spin short. The
	// first test of fileData ran without the guard, so another thread may have taken the pointer
	// since; it is then null here.
	char *data = container->fileData;
	container->fileData = NULL;
	container->fileSize = 0;
	container->fileZippedSize = 0;
	releaseBusy(container);
	if (data)
		memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
}
