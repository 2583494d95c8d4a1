// The files of a container source: names by role, entry names, the binary
// container header, repository information and old/.
#include "objContainerSource.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileops.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "filewrapper.h"
#include "hogg.h"
#include "logging.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objSchema.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "timing.h"
#include "timing_profiler.h"
#include "objContainerIO_h_ast.h"

// Two clocks meet in this code. Archive name dates and scanSnapshotTime count seconds from 2000,
// while entry timestamps and file times on disk count from 1970. The offset is 10957 days * 86400,
// and it has to be added before a value of the first kind is compared with one of the second.
#define SECONDS_1970_TO_2000 946684800

namespace {

// The source path without its extension, and the extension with its dot.
void splitSource(std::string *base, std::string *ext)
{
	// A null sourcePath counts as an empty one, which leaves both base and extension empty.
	std::string path = gContainerSource.sourcePath ? gContainerSource.sourcePath : "";
	size_t slash = path.find_last_of("/\\");
	size_t dot = path.rfind('.');
	// A dot counts only when it comes after the last separator, so a dotted directory isn't cut.
	// "/db/objects.hogg" gives "/db/objects" and ".hogg"; "/db.v2/objects" keeps its whole text as
	// base and has no extension.
	if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
		*base = path.substr(0, dot);
		*ext = path.substr(dot);
	} else {
		*base = path;
		ext->clear();
	}
}

std::string fileNameOf(const char *path)
{
	const char *slash = strrchr(path, '/');
	const char *back = strrchr(path, '\\');
	// With both kinds of separator in one path, the later one starts the file name.
	if (back && (!slash || back > slash))
		slash = back;
	return slash ? slash + 1 : path;
}

std::string endingOf(const char *ext, const std::string &sourceExt)
{
	// The source extension already carries its dot (or is empty), while a given ext comes without
	// one: null yields ".hogg" for a .hogg source, "log" yields ".log".
	if (!ext)
		return sourceExt;
	return std::string(".") + ext;
}

bool endsWithNoCase(const std::string &text, const std::string &tail)
{
	// The length test has to come first: without it, a text shorter than tail would make the
	// pointer land before the start of the text.
	return text.size() >= tail.size() && fast_stricmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

// The first occurrence of part in text, without case.
const char *findNoCaseConst(const char *text, const char *part)
{
	size_t n = strlen(part);
	for (const char *p = text; *p; p++)
		if (fast_strnicmp(p, part, n) == 0)
			return p;
	return NULL;
}

char *findNoCase(char *text, const char *part)
{
	return (char *)findNoCaseConst(text, part);
}

bool renameRole(char *name, const char *fromTag, const char *toTag, const char *fromWord, const char *toWord)
{
	if (!name)
		return false;
	// Both places are looked up before either is written, so a name that lacks one of them is left
	// exactly as it was.
	char *tag = findNoCase(name, fromTag);
	char *word = findNoCase(name, fromWord);
	if (!tag || !word)
		return false;
	// The copies bring no terminator and shift nothing, so each replacement must be as long as
	// what it replaces: 3 characters for a tag, 12 for a role word ("_inc_current",
	// "_inc_pending", "_inc_#merged"). A new role word of another length would corrupt the name.
	memcpy(tag, toTag, strlen(toTag));
	memcpy(word, toWord, strlen(toWord));
	return true;
}

int64_t now1970(void)
{
	return (int64_t)timeSecondsSince2000() + SECONDS_1970_TO_2000;
}

} // namespace

// ---- Names and roles ------------------------------------------------------------------------

void objMakeRoleHogName(const char *tag, const char *roleWord, const char *ext, char **out, uint32_t time)
{
	std::string base, sourceExt;
	splitSource(&base, &sourceExt);
	char date[32];
	timeMakeLocalFilenameDateStringFromSecondsSince2000(date, sizeof(date), time);
	// Appends to *out, so whatever the caller already has there stays in front. For
	// "/db/objects.hogg", "_3_" and "_inc_current" the result is
	// "/db/objects_3_2010-06-01_12-00-05_inc_current.hogg". The separate dot is written only for a
	// given ext, because sourceExt brings its own.
	estrConcatf(out, "%s%s%s%s%s%s", base.c_str(), tag, date, roleWord, ext ? "." : "",
		ext ? ext : sourceExt.c_str());
}

void objMakeIncrementalHogName(const char *ext, char **out, uint32_t time)
{
	objMakeRoleHogName("_3_", "_inc_current", ext, out, time);
}

void objMakeSnapshotHogName(const char *ext, char **out, uint32_t time)
{
	objMakeRoleHogName("_0_", "_inc_snapshot", ext, out, time);
}

bool objHogNameHasRole(const char *ext, const char *path, const char *tag, const char *roleWord)
{
	if (!path)
		return false;
	std::string base, sourceExt;
	splitSource(&base, &sourceExt);
	// Only file names are compared, so a file is still recognised after it has moved to old/. The
	// text between the tag and the role word, where the date sits, isn't examined.
	std::string baseName = fileNameOf(base.c_str()) + tag;
	std::string name = fileNameOf(path);
	return name.size() >= baseName.size() && fast_strnicmp(name.c_str(), baseName.c_str(), baseName.size()) == 0 &&
		endsWithNoCase(name, std::string(roleWord) + endingOf(ext, sourceExt));
}

bool objIsSnapshotHog(const char *path)
{
	// The backup word goes in front of the source's extension, so a backup name ends like
	// "_inc_snapshot.backup.hogg".
	return objHogNameHasRole(NULL, path, "_0_", "_inc_snapshot") ||
		objHogNameHasRole(NULL, path, "_0_", "_inc_snapshot.backup");
}
bool objIsPendingHog(const char *path) { return objHogNameHasRole(NULL, path, "_1_", "_inc_pending"); }
bool objIsPendingLog(const char *path)
{
	return objHogNameHasRole("log", path, "_1_", "_inc_pending") || objHogNameHasRole("lcg", path, "_1_", "_inc_pending");
}
bool objIsPendingLogFile(const char *path) { return objHogNameHasRole("log", path, "_1_", "_inc_pending"); }
bool objIsPendingDump(const char *path) { return objHogNameHasRole("dump", path, "_1_", "_inc_pending"); }
bool objIsMergedOrSkippedHog(const char *path)
{
	return objHogNameHasRole(NULL, path, "_2_", "_inc_#merged") || objHogNameHasRole(NULL, path, "_2_", "_inc_skipped");
}
bool objIsBadStopHog(const char *path) { return objHogNameHasRole(NULL, path, "_2_", "_inc_badstop"); }
bool objIsCurrentHog(const char *path) { return objHogNameHasRole(NULL, path, "_3_", "_inc_current"); }
bool objIsOfflineHog(const char *path) { return objHogNameHasRole(NULL, path, "_4_", "_offline"); }
// Such a name ends in "_offline.temp.hogg". objIsOfflineHog doesn't match it, since that one wants
// the source's extension directly after "_offline".
bool objIsOfflineTempHog(const char *path) { return objHogNameHasRole("temp.hogg", path, "_4_", "_offline"); }

bool objRenameCurrentToPending(char *name) { return renameRole(name, "_3_", "_1_", "_inc_current", "_inc_pending"); }
bool objRenamePendingToMerged(char *name) { return renameRole(name, "_1_", "_2_", "_inc_pending", "_inc_#merged"); }
bool objRenamePendingToSkipped(char *name) { return renameRole(name, "_1_", "_2_", "_inc_pending", "_inc_skipped"); }
bool objRenameCurrentToBadStop(char *name) { return renameRole(name, "_3_", "_2_", "_inc_current", "_inc_badstop"); }

bool RenameCurrentHoggToPending(const char *path)
{
	if (!path)
		return false;
	// The rename edits its text in place and path is const, so it works on a copy that includes
	// the terminating NUL.
	std::vector<char> pending(path, path + strlen(path) + 1);
	if (!objRenameCurrentToPending(pending.data()))
		return false;
	printf_timed("Renaming %s to %s. \n", path, pending.data());
	// fileMove reports success as 0. Outside production mode a failure shows only in the return
	// value.
	if (fileMove(path, pending.data()) != 0) {
		if (isProductionMode())
			AssertOrAlert("OBJECTDB_RENAME_FAILED", __FILE__, __LINE__, "Failed Renaming %s to %s. ", path,
				pending.data());
		return false;
	}
	return true;
}

const char *objGetSourcePath(void)
{
	return gContainerSource.validSource ? gContainerSource.sourcePath : NULL;
}

// ---- Entry names ------------------------------------------------------------------------------

int objParseContainerEntryName(const char *name, GlobalType *typeOut, uint32_t *idOut, uint64_t *versionOut)
{
	// The outputs are cleared before the first check, so a caller sees none, 0 and 0 on every path
	// that returns OBJ_ENTRY_NONE.
	if (typeOut)
		*typeOut = GLOBALTYPE_NONE;
	if (idOut)
		*idOut = 0;
	if (versionOut)
		*versionOut = 0;
	if (!name)
		return OBJ_ENTRY_NONE;
	int kind = OBJ_ENTRY_NONE;
	// The ending is searched for anywhere in the name and without case, so text after it doesn't
	// change the kind.
	if (findNoCaseConst(name, ".con") || findNoCaseConst(name, ".co2"))
		kind = OBJ_ENTRY_CONTAINER;
	else if (findNoCaseConst(name, ".del"))
		kind = OBJ_ENTRY_DELETED;
	const char *slash = strrchr(name, '/');
	if (kind == OBJ_ENTRY_NONE || !slash)
		return OBJ_ENTRY_NONE;
	// Everything before the last slash is the type name; a name that maps to no GlobalType isn't a
	// container entry, whatever its ending.
	std::string typeName(name, (size_t)(slash - name));
	GlobalType type = NameToGlobalType(typeName.c_str());
	if (type == GLOBALTYPE_NONE)
		return OBJ_ENTRY_NONE;
	const char *p = slash + 1;
	// The id is the run of digits right after the slash and stays 0 when there is none.
	uint32_t id = 0;
	while (*p >= '0' && *p <= '9')
		id = id * 10 + (uint32_t)(*p++ - '0');
	// The version search starts at the first dot of the file part, so a ".v" in the type name
	// can't be taken for it. "Type/12.v345.co2" gives id 12 and version 345; "Type/12.con" has no
	// ".v" and gives version 0.
	const char *dot = strchr(slash + 1, '.');
	const char *v = dot ? strstr(dot, ".v") : NULL;
	uint64_t version = 0;
	if (v)
		for (p = v + 2; *p >= '0' && *p <= '9'; p++)
			version = version * 10 + (uint64_t)(*p - '0');
	// The outputs are filled only here, once the kind and the type are both known.
	if (typeOut)
		*typeOut = type;
	if (idOut)
		*idOut = id;
	if (versionOut)
		*versionOut = version;
	return kind;
}

// ---- The binary header ----------------------------------------------------------------------

namespace {

void putU32(char **out, uint32_t v)
{
	// Bytes go out lowest first whatever the host's byte order, so 84 is stored as 54 00 00 00 in
	// hex. getU32 is the exact inverse.
	uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
	estrConcat(out, b, 4);
}

uint32_t getU32(const uint8_t *p)
{
	// The bytes are widened before the shift so that a high top byte doesn't shift into the sign
	// of an int. Reading bytewise also lets p be unaligned.
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void headerStrings(const ContainerHeader *h, char *const *out[8])
{
	// This order is the stored order: 0 to 2 are the names and 3 to 7 the extra data. The writer
	// splits its loops at index 3, and the reader fetches the strings in the same sequence, so
	// reordering here would change the format.
	out[0] = &h->pubAccountName;
	out[1] = &h->privAccountName;
	out[2] = &h->savedName;
	out[3] = &h->extraData1;
	out[4] = &h->extraData2;
	out[5] = &h->extraData3;
	out[6] = &h->extraData4;
	out[7] = &h->extraData5;
}

uint32_t textLength(const char *text)
{
	// Null and "" both count as 0, so the blob can't tell them apart; both come back as "".
	return text ? (uint32_t)strlen(text) : 0;
}

// A NUL-terminated string of at most length bytes at data + *offset (inside
// size); "" when length is 0. *offset moves past it.
char *readString(const uint8_t *data, uint32_t size, uint32_t *offset, uint32_t length, bool *ok)
{
	// The writer stores no bytes at all for an empty string, not even a NUL, so the offset must
	// stay where it is.
	if (!length)
		return StructAllocString("");
	if (*offset + length + 1 > size) {
		*ok = false;
		return NULL;
	}
	char *text = StructAllocStringLen((const char *)data + *offset, length);
	*offset += length + 1;
	return text;
}

// The older layouts: the three names one after another, each to its NUL
// (an empty one is its NUL alone).
void readNames(ContainerHeader *h, const uint8_t *data, uint32_t size, uint32_t *offset, bool *ok)
{
	// The three names are taken in turn. From the bytes "Al", NUL, NUL, "Bob", NUL they become
	// "Al", "" and "Bob", and the offset moves by 3, 1 and 4.
	char **names[] = {&h->pubAccountName, &h->privAccountName, &h->savedName};
	for (char **name : names) {
		uint32_t n = 0;
		while (*offset + n < size && data[*offset + n])
			n++;
		// The data ended before a NUL was found. Names already read stay in h, and the caller
		// frees them along with it.
		if (*offset + n >= size) {
			*ok = false;
			return;
		}
		*name = StructAllocStringLen((const char *)data + *offset, n);
		*offset += n + 1;
	}
}

} // namespace

void objDestroyContainerHeader(ContainerHeader *header)
{
	if (!header)
		return;
	// Also called for a header whose reading failed midway, where some of these strings can still
	// be null.
	char *const *strings[8];
	headerStrings(header, strings);
	for (int i = 0; i < 8; i++)
		StructFreeString(*strings[i]);
	hkFree(header);
}

uint32_t objWriteContainerHeader(char **out, uint32_t deleteTime, int useHeaders, const ContainerHeader *header)
{
	if (!header && !deleteTime)
		return 0;
	// Only the value 1 turns headers on. A header given with any other value still yields the
	// 16-byte prefix, even when deleteTime is 0.
	bool full = header && useHeaders == 1;
	// *out may already hold other data, so sizes are measured from here and not from the start of
	// the string.
	uint32_t start = estrLength(out);
	if (!full) {
		// The first field is the total size of the header, here the prefix alone. The closing 0 is
		// the flag that makes objReadContainerHeader stop without looking for a header.
		putU32(out, CONTAINER_HEADER_PREFIX_SIZE);
		putU32(out, CONTAINER_HEADER_MARKER);
		putU32(out, deleteTime);
		putU32(out, 0);
		return estrLength(out) - start;
	}
	char *const *strings[8];
	headerStrings(header, strings);
	// The size is the first field written, so it has to be worked out before anything goes out.
	// The fixed 84 bytes are 21 fields of 4; each non-empty string adds its length and a NUL. With
	// "Bob" as the only string the total is 88.
	uint32_t size = CONTAINER_HEADER_FIXED_SIZE;
	for (int i = 0; i < 8; i++)
		if (textLength(*strings[i]))
			size += textLength(*strings[i]) + 1;
	putU32(out, size);
	putU32(out, CONTAINER_HEADER_MARKER);
	putU32(out, deleteTime);
	putU32(out, 1);
	putU32(out, 0); // the current layout
	// These six land at offsets 20 to 43, followed by the name lengths at 44, 48 and 52, the shard
	// at 56, the extra-data configuration at 60 and its lengths from 64 on. The reader uses these
	// offsets as literals, so both sides must change together.
	const int ints[] = {header->containerId, header->accountId, header->createdTime, header->level,
		header->fixupVersion, header->lastPlayedTime};
	for (int v : ints)
		putU32(out, (uint32_t)v);
	for (int i = 0; i < 3; i++)
		putU32(out, textLength(*strings[i]));
	putU32(out, (uint32_t)header->virtualShardId);
	putU32(out, 0); // extra-data configuration
	for (int i = 3; i < 8; i++)
		putU32(out, textLength(*strings[i]));
	// The strings follow in the order of their lengths. The extra byte is the NUL; empty strings
	// are left out because their zero length already tells the reader.
	for (int i = 0; i < 8; i++)
		if (textLength(*strings[i]))
			estrConcat(out, *strings[i], textLength(*strings[i]) + 1);
	uint32_t written = estrLength(out) - start;
	// Catches a field added or dropped above without the matching change to
	// CONTAINER_HEADER_FIXED_SIZE.
	assertmsg(written == size, "containerHeader.headerSize == size");
	return written;
}

bool objReadContainerHeader(const void *blob, uint32_t size, uint32_t *deleteTime, bool *hasHeader,
	ContainerHeader **headerOut)
{
	const uint8_t *data = (const uint8_t *)blob;
	// Every output gets its default first, so the early returns below need no cleanup.
	if (deleteTime)
		*deleteTime = 0;
	if (hasHeader)
		*hasHeader = false;
	if (headerOut)
		*headerOut = NULL;
	if (!data || size < 4)
		return false;
	// With 4 to 7 bytes there is no marker to read; 0 matches neither known marker, so such a blob
	// ends in false.
	uint32_t marker = size >= 8 ? getU32(data + 4) : 0;
	ContainerHeader *h = NULL;
	bool ok = true;
	// In the oldest layout the numbers start right after the marker at offset 8 and the names at
	// 44. It yields no delete time, so *deleteTime keeps its 0.
	if (marker == CONTAINER_HEADER_OLDEST_MARKER) {
		if (size < 44)
			return false;
		h = (ContainerHeader *)hkCalloc(1, sizeof(ContainerHeader));
		int *ints[] = {&h->containerId, &h->accountId, &h->createdTime, &h->level, &h->fixupVersion,
			&h->lastPlayedTime};
		for (int i = 0; i < 6; i++)
			*ints[i] = (int)getU32(data + 8 + 4 * i);
		uint32_t offset = 44;
		readNames(h, data, size, &offset, &ok);
		// The extra data isn't among what this layout gives, so the flag tells users of the header
		// to rebuild it.
		h->flags |= CONTAINERHEADER_REBUILD_EXTRA_DATA;
		if (hasHeader)
			*hasHeader = true;
	} else if (marker == CONTAINER_HEADER_MARKER) {
		if (size < CONTAINER_HEADER_PREFIX_SIZE)
			return false;
		if (deleteTime)
			*deleteTime = getU32(data + 8);
		// A bare prefix, as written with headers off: the read succeeds, with a delete time but no
		// header.
		if (getU32(data + 12) != 1)
			return true;
		if (hasHeader)
			*hasHeader = true;
		// From here on *hasHeader can be true while *headerOut stays null: the blob claims a
		// header, but it is too short or its layout is unknown. The return value is still true.
		if (size < 20)
			return true;
		uint32_t layout = getU32(data + 16);
		// The old layout has its numbers where the current one has them, but its names start at 60
		// and run to their NULs, so no lengths are read.
		if (layout == CONTAINER_HEADER_OLD_LAYOUT && size >= 60) {
			h = (ContainerHeader *)hkCalloc(1, sizeof(ContainerHeader));
			int *ints[] = {&h->containerId, &h->accountId, &h->createdTime, &h->level, &h->fixupVersion,
				&h->lastPlayedTime};
			for (int i = 0; i < 6; i++)
				*ints[i] = (int)getU32(data + 20 + 4 * i);
			h->virtualShardId = (int)getU32(data + 56);
			uint32_t offset = 60;
			readNames(h, data, size, &offset, &ok);
			h->flags |= CONTAINERHEADER_REBUILD_EXTRA_DATA;
		} else if (layout == 0 && size >= CONTAINER_HEADER_FIXED_SIZE) {
			h = (ContainerHeader *)hkCalloc(1, sizeof(ContainerHeader));
			int *ints[] = {&h->containerId, &h->accountId, &h->createdTime, &h->level, &h->fixupVersion,
				&h->lastPlayedTime};
			for (int i = 0; i < 6; i++)
				*ints[i] = (int)getU32(data + 20 + 4 * i);
			h->virtualShardId = (int)getU32(data + 56);
			uint32_t offset = CONTAINER_HEADER_FIXED_SIZE;
			// Each call moves offset past its string, so the calls must follow the order in which
			// the writer stored them. A failure only clears ok; the strings read before and after
			// it are freed together below.
			h->pubAccountName = readString(data, size, &offset, getU32(data + 44), &ok);
			h->privAccountName = readString(data, size, &offset, getU32(data + 48), &ok);
			h->savedName = readString(data, size, &offset, getU32(data + 52), &ok);
			// Any other configuration means the extra strings can't be interpreted here, so they
			// are skipped and marked for rebuilding.
			if (getU32(data + 60) == 0) {
				char **extra[] = {&h->extraData1, &h->extraData2, &h->extraData3, &h->extraData4, &h->extraData5};
				for (int i = 0; i < 5; i++)
					*extra[i] = readString(data, size, &offset, getU32(data + 64 + 4 * i), &ok);
			} else {
				h->flags |= CONTAINERHEADER_REBUILD_EXTRA_DATA;
			}
		}
	} else {
		return false;
	}
	// A blob cut short of its strings gives no header: the container is
	// unpacked to build one.
	if (h && !ok) {
		objDestroyContainerHeader(h);
		h = NULL;
	}
	// Without a receiver the header is freed here, since nobody else could do it.
	if (headerOut)
		*headerOut = h;
	else
		objDestroyContainerHeader(h);
	return true;
}

// ---- Repository information ------------------------------------------------------------------

bool objContainerRepositoryInfoIsValid(const ContainerRepositoryInfo *info)
{
	return info && info->LastSequenceNumber != 0 && info->LastTimeStamp != 0;
}

ContainerRepositoryInfo *ContainerHogInfo(HogFile *hog)
{
	if (!hog)
		return NULL;
	int index = hogFileFind(hog, CONTAINER_INFO_ENTRY);
	if (index < 0)
		return NULL;
	uint32_t count = 0;
	bool crcOk = true;
	char *data = (char *)hogFileExtract(hog, index, &count, &crcOk);
	if (!data)
		return NULL;
	// The extracted bytes come with a count, while the parser wants a terminated text; the string
	// supplies the NUL and lets the buffer be freed at once.
	std::string text(data, count);
	hkFree(data);
	ContainerRepositoryInfo *info = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
	if (!ParserReadText(text.c_str(), parse_ContainerRepositoryInfo, info, 0, CONTAINER_INFO_ENTRY, __FUNCTION__,
			__LINE__)) {
		// A record that failed to parse is dropped whole, so callers never get a partly filled
		// one.
		StructDestroy(parse_ContainerRepositoryInfo, info);
		return NULL;
	}
	return info;
}

bool objHogHasValidContainerSourceInfo(const char *path)
{
	int err = 0;
	HogFile *hog = path ? hogFileRead(path, NULL, 0, &err, 0x2003) : NULL;
	if (!hog)
		return false;
	ContainerRepositoryInfo *info = ContainerHogInfo(hog);
	// The info may be null here when the entry is missing or unreadable; the check treats that as
	// not valid.
	bool valid = objContainerRepositoryInfoIsValid(info);
	if (info)
		StructDestroy(parse_ContainerRepositoryInfo, info);
	hogFileDestroy(hog, 1);
	return valid;
}

bool objSaveContainerSourceInfo(HogFile *hog)
{
	// The lock is taken before the archive is chosen, so objCloseCurrentHogToPending can't close
	// it between the choice and the write.
	objEnterHogAccess();
	if (!hog)
		hog = gContainerSource.incrementalHog ? gContainerSource.incrementalHog : gContainerSource.sourceHog;
	bool ok = false;
	char *text = NULL;
	if (hog && gContainerSource.sourceInfo &&
		ParserWriteText(&text, parse_ContainerRepositoryInfo, gContainerSource.sourceInfo, 0, 0, 0, 0, 0, NULL) &&
		text) {
		uint32_t size = estrLength(&text);
		// The write is asynchronous and text is destroyed below, so it gets a heap copy of its
		// own, which isn't freed here. The extra zero byte terminates the copy but isn't counted
		// in size.
		char *data = (char *)hkCalloc(size + 1, 1);
		memcpy(data, text, size);
		ok = hogFileModifyUpdateNamedAsync(hog, CONTAINER_INFO_ENTRY, data, size, (uint32_t)now1970(), NULL) == 0;
	}
	estrDestroy(&text);
	objLeaveHogAccess();
	return ok;
}

bool objQueueSaveContainerSourceInfo(void)
{
	// With archives sourcePath names an archive file; without them it is used as the directory
	// that holds the info file.
	if (gContainerSource.useHogs)
		return objSaveContainerSourceInfo(NULL);
	if (!gContainerSource.sourceInfo || !gContainerSource.sourcePath || !gContainerSource.sourcePath[0])
		return false;
	char *path = NULL;
	estrPrintf(&path, "%s/%s", gContainerSource.sourcePath, CONTAINER_INFO_ENTRY);
	bool ok = ParserWriteTextFileEx(path, parse_ContainerRepositoryInfo, gContainerSource.sourceInfo, 0, 0, 0, 0, 0,
				  NULL, NULL, NULL) != 0;
	estrDestroy(&path);
	return ok;
}

static ContainerRepositoryInfo *sourceInfo(void)
{
	// Creates the shared record on first use. The setters call this with hog access held, so two
	// threads can't both create it.
	if (!gContainerSource.sourceInfo)
		gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
	return gContainerSource.sourceInfo;
}

void wt_objSetSequence(uint64_t sequence)
{
	objEnterHogAccess();
	sourceInfo()->LastSequenceNumber = sequence;
	objLeaveHogAccess();
}

void wt_objSetTimeStamp(int timeStamp)
{
	objEnterHogAccess();
	sourceInfo()->LastTimeStamp = timeStamp;
	objLeaveHogAccess();
}

void wt_objSetMaxID(ContainerRepositoryTypeInfo *typeInfo)
{
	// The record passes to this function on every path past the null check: it is either kept in
	// the array or destroyed, so the caller must not touch it afterwards.
	if (!typeInfo)
		return;
	objEnterHogAccess();
	ContainerRepositoryInfo *info = sourceInfo();
	ContainerRepositoryTypeInfo *found = NULL;
	for (int i = 0; i < eaSize(&info->RepositoryTypeInfo); i++)
		if (info->RepositoryTypeInfo[i]->GlobalType == typeInfo->GlobalType)
			found = info->RepositoryTypeInfo[i];
	if (!found) {
		eaPush(&info->RepositoryTypeInfo, typeInfo);
	} else {
		// The stored id only goes up. With 50 stored, 40 leaves it at 50 and 60 raises it to 60,
		// so an older source can't lower it.
		if (typeInfo->MaxContainerID > found->MaxContainerID)
			found->MaxContainerID = typeInfo->MaxContainerID;
		StructDestroy(parse_ContainerRepositoryTypeInfo, typeInfo);
	}
	objLeaveHogAccess();
}

void objSyncRepositoryMaxIDs(void)
{
	for (int type = 1; type < GLOBALTYPE_MAXTYPES; type++) {
		ContainerStore *store = objFindContainerStore(type);
		if (!store)
			continue;
		// A fresh record for each type is needed because wt_objSetMaxID takes it over.
		ContainerRepositoryTypeInfo *typeInfo =
			(ContainerRepositoryTypeInfo *)StructCreate(parse_ContainerRepositoryTypeInfo);
		typeInfo->GlobalType = (GlobalType)type;
		typeInfo->MaxContainerID = (int)store->lastContainerID;
		wt_objSetMaxID(typeInfo);
	}
}

ContainerIOConfig *objGetContainerIOConfig(ContainerIOConfig *config)
{
	// Kept for the life of the process. A first call with null creates a default record, and every
	// config passed after that is ignored.
	static ContainerIOConfig *sConfig;
	if (!sConfig) {
		sConfig = (ContainerIOConfig *)StructCreate(parse_ContainerIOConfig);
		if (config) {
			StructCopyVoid(parse_ContainerIOConfig, config, sConfig, 0, 0, 0);
			StructDestroy(parse_ContainerIOConfig, config);
		}
	} else if (config && config != sConfig) {
		// Passing back the record that this function returned must not destroy it, hence the
		// comparison.
		StructDestroy(parse_ContainerIOConfig, config);
	}
	return sConfig;
}

// ---- Archives --------------------------------------------------------------------------------

HogFile *objOpenHogReadOnly(const char *path, bool multiApplication)
{
	int err = 0;
	HogFile *hog = hogFileRead(path, NULL, 0, &err, 0x2001);
	if (!hog) {
		FatalErrorf("Could not open hog:%s\n", path ? path : "");
		// Reached only if FatalErrorf returns, so callers that go on after it get null.
		return NULL;
	}
	if (!multiApplication)
		hogFileSetSingleAppMode(hog, true);
	return hog;
}

void objCloseHog(HogFile *hog, bool flush)
{
	if (!hog)
		return;
	if (flush)
		hogFileModifyFlush(hog);
	hogFileDestroy(hog, 1);
}

uint32_t objHogSizeArgument(void)
{
	// 0x2000000 is 33554432, or 32 * 1024 * 1024; 71680 is 70 * 1024.
	return isProductionMode() ? 0x2000000u : 71680u;
}

HogFile *objOpenContainerHogFile(const char *path)
{
	// clang-format off
	assert(gContainerSource.validSource && gContainerSource.useHogs);
	// clang-format on
	if (!path)
		return NULL;
	int err = 0;
	HogFile *hog = hogFileReadEx(path, NULL, 0, &err, 0x2004, objHogSizeArgument());
	if (!hog)
		return NULL;
	hogFileSetSingleAppMode(hog, true);
	hogFileReserveFiles(hog, 11000);
	return hog;
}

bool objCloseCurrentHogToPending(void)
{
	objEnterHogAccess();
	HogFile *hog = gContainerSource.incrementalHog;
	if (!hog) {
		objLeaveHogAccess();
		return false;
	}
	// The path is copied first because the shared buffer is cleared two lines down and the rename
	// still needs it.
	std::string path = gContainerSource.incrementalPath;
	gContainerSource.incrementalHog = NULL;
	gContainerSource.incrementalPath[0] = '\0';
	// The handle is closed before the file is renamed, and the shared pointer is already null, so
	// no one who takes the lock later can pick up a closed archive.
	hogFileDestroy(hog, 1);
	// This copy serves only the log line; RenameCurrentHoggToPending works out the new name again
	// from the old path.
	std::vector<char> pending(path.begin(), path.end());
	pending.push_back('\0');
	if (objRenameCurrentToPending(pending.data()))
		log_printf(LOG_CONTAINER, "Renaming %s to %s. \n", path.c_str(), pending.data());
	RenameCurrentHoggToPending(path.c_str());
	objLeaveHogAccess();
	// True says that an archive was open and is now closed, also when the rename failed.
	return true;
}

void wt_objCloseHogFile(HogFile *hog)
{
	if (!hog)
		return;
	objEnterHogAccess();
	// The name comes from the handle, so it must be printed before the handle is destroyed.
	printf_timed("Flushing/Closing hog file: %s\n", hogFileGetArchiveFileName(hog));
	hogFileDestroy(hog, 1);
	objLeaveHogAccess();
}

// ---- Schemas in archives --------------------------------------------------------------------

bool objWriteContainerSchemaToHog(HogFile *hog, int containerType)
{
	SchemaSource *source = objFindSchemaSource(containerType);
	if (!source)
		return false;
	objEnterHogAccess();
	if (!hog && gContainerSource.validSource && gContainerSource.useHogs)
		hog = gContainerSource.incrementalHog ? gContainerSource.incrementalHog : gContainerSource.sourceHog;
	bool ok = false;
	if (hog) {
		uint32_t now = (uint32_t)now1970();
		int index = hogFileFind(hog, source->fileName);
		// A negative index means the archive has no such entry, which counts as not recent. An
		// entry 1799 seconds old is left alone, one of 1800 is written again.
		bool recent = index >= 0 && now - hogFileGetFileTimestamp(hog, index) < 1800;
		char *text = NULL;
		if (!recent && objWriteSchemaText(&text, source) && text) {
			uint32_t size = estrLength(&text);
			// As in objSaveContainerSourceInfo, the asynchronous write needs a buffer that
			// outlives text.
			char *data = (char *)hkCalloc(size + 1, 1);
			memcpy(data, text, size);
			ok = hogFileModifyUpdateNamedAsync(hog, source->fileName, data, size, now, NULL) == 0;
			if (!ok)
				log_printf(LOG_CONTAINER, "Failed to write container schema for %s: Can't Modify Hog", source->typeName);
		}
		estrDestroy(&text);
	}
	objLeaveHogAccess();
	return ok;
}

// ---- old/ --------------------------------------------------------------------------------------

bool objMoveToOldDir(const char *path)
{
	if (!path)
		return false;
	std::string p = path;
	size_t slash = p.find_last_of("/\\");
	// A bare file name has no directory part, so "x.hogg" goes to "./old/x.hogg".
	std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
	std::string oldDir = dir + "/old";
	// The directory has to exist before the move, so it is made on demand.
	makeDirectories(oldDir.c_str());
	std::string target = oldDir + "/" + fileNameOf(path);
	printf_timed("Moving hog to old dir:%s\n", path);
	if (fileMove(path, target.c_str()) != 0) {
		if (isProductionMode())
			AssertOrAlert("OBJECTDB_RENAME_FAILED", __FILE__, __LINE__, "Failed Moving hog to old dir:%s\n", path);
		return false;
	}
	return true;
}

static int64_t keepLimit2000(void)
{
	// The oldest time still kept, in seconds since 2000. With scanSnapshotTime 1000000 and 2 hours
	// to keep it is 992800. The signed 64-bit arithmetic lets it go below 0 when scanSnapshotTime
	// is small or 0.
	return (int64_t)gContainerSource.scanSnapshotTime - (int64_t)gContainerSource.incrementalHoursToKeep * 3600;
}

void objCleanupProcessedFile(const char *directory, const char *name)
{
	char *path = NULL;
	estrPrintf(&path, "%s/%s", directory, name);
	int err = 0;
	HogFile *hog = hogFileRead(path, NULL, 0, &err, 0x2001);
	ContainerRepositoryInfo *info = hog ? ContainerHogInfo(hog) : NULL;
	// An archive that can't be opened or whose info can't be read isn't kept. While
	// scanSnapshotTime is 0 there is no limit to compare with, so every archive with readable info
	// stays. CurrentTimeStamp is compared on the scale from 2000.
	bool keep = info && (!gContainerSource.scanSnapshotTime || info->CurrentTimeStamp >= keepLimit2000());
	if (info)
		StructDestroy(parse_ContainerRepositoryInfo, info);
	// The archive must be closed before objMoveToOldDir moves its file.
	if (hog)
		hogFileDestroy(hog, 1);
	if (!keep)
		objMoveToOldDir(path);
	estrDestroy(&path);
}

void objCleanupOldLogFile(const char *directory, const char *name)
{
	char *path = NULL;
	estrPrintf(&path, "%s/%s", directory, name);
	int64_t fileTime = fileLastChangedUTC(path);
	// The file time counts from 1970, so the limit is shifted to that scale. A file exactly at the
	// limit stays.
	if (fileTime < keepLimit2000() + SECONDS_1970_TO_2000)
		objMoveToOldDir(path);
	estrDestroy(&path);
}

namespace {

// A file in the old directory with its last change time, in seconds since 1970.
struct Pruned {
	std::string path;
	int64_t time;
};

void pruneByAge(const std::vector<Pruned> &files, const char *heading, int64_t maxAge, int64_t now)
{
	if (files.empty())
		return;
	printf_timed("%s", heading);
	// Only files strictly older than maxAge go: with 24 hours, an age of 86400 seconds stays and
	// 86401 is deleted.
	for (const Pruned &f : files)
		if (now - f.time > maxAge) {
			printf_timed("\tPruning old file: %s.\n", f.path.c_str());
			fileForceRemove(f.path.c_str());
		}
}

void pruneFile(const Pruned &f, const char *format, double age)
{
	// The format must take a string and then a double, in that order; the age is only printed and
	// decides nothing.
	printf_timed(format, f.path.c_str(), age);
	fileForceRemove(f.path.c_str());
}

// Keeps one snapshot per period (hour or day) back to windowStart.
size_t keepOnePerPeriod(const std::vector<Pruned> &snapshots, size_t i, int64_t *reference, int64_t period,
	int64_t windowStart, int64_t nowRounded, const char *keepFormat, const char *pruneFormat)
{
	// The last period boundary strictly before t. With a period of 3600, 7300 gives 7200, but 7200
	// itself gives 3600, so a snapshot sitting on a boundary doesn't count for the next slot too.
	// The double remainder rounds down for negative times as well.
	auto boundOf = [period](int64_t t) {
		int64_t start = t - ((t % period) + period) % period;
		return start == t ? start - period : start;
	};
	// Needs snapshots sorted newest first. The first one at or before bound is kept and sets the
	// next bound; those after bound are deleted. With period 3600, reference 10000 and windowStart
	// 0, bound is 7200: 9000 goes, 7100 stays and moves bound to 3600, 5000 goes, 3600 stays and
	// moves it to 0.
	int64_t bound = boundOf(*reference);
	while (bound >= windowStart && i < snapshots.size()) {
		const Pruned &f = snapshots[i];
		// A snapshot older than the window is not this pass's to keep.
		if (f.time < windowStart)
			break;
		double age = (double)(nowRounded - f.time) / (double)period;
		if (f.time <= bound) {
			printf_timed(keepFormat, f.path.c_str(), age);
			*reference = f.time;
			bound = boundOf(*reference);
		} else {
			pruneFile(f, pruneFormat, age);
		}
		i++;
	}
	// Index of the first snapshot this pass didn't decide on. Together with the updated reference
	// it lets the next, coarser pass carry on from here.
	return i;
}

} // namespace

void objPruneOldFilesAt(const char *oldDirectory, int64_t now)
{
	if (!oldDirectory)
		return;
	std::vector<Pruned> incrementals, snapshots, logs, offlines;
	char **files = fileScanDirFiles(oldDirectory);
	for (int i = 0; i < eaSize(&files); i++) {
		std::string name = fileNameOf(files[i]);
		Pruned f = {std::string(oldDirectory) + "/" + name, fileLastChangedUTC(files[i])};
		// Each file goes into at most one list. A name that fits none of these roles is in no list
		// and so isn't deleted here.
		if (objIsPendingHog(name.c_str()) || objIsMergedOrSkippedHog(name.c_str()) || objIsBadStopHog(name.c_str()))
			incrementals.push_back(f);
		else if (objIsSnapshotHog(name.c_str()))
			snapshots.push_back(f);
		else if (objIsPendingLog(name.c_str()))
			logs.push_back(f);
		else if (objIsOfflineHog(name.c_str()))
			offlines.push_back(f);
	}
	// The lists hold their own copies of the paths, so the scan result can go before the pruning
	// starts.
	fileScanDirFreeNames(files);
	const ContainerSource &s = gContainerSource;

	PERFINFO_AUTO_START("PruningOldIncrementals");
	// A setting of 0 means the default, not "keep nothing": 24 hours here, 720 hours (30 days) for
	// logs.
	pruneByAge(incrementals, "Cleaning up incrementals in /old.\n",
		(int64_t)(s.pendingHoursToKeep ? s.pendingHoursToKeep : 24) * 3600, now);
	PERFINFO_AUTO_STOP();
	PERFINFO_AUTO_START("PruningOldLogs");
	pruneByAge(logs, "Cleaning up logs in /old.\n", (int64_t)(s.journalHoursToKeep ? s.journalHoursToKeep : 720) * 3600,
		now);
	PERFINFO_AUTO_STOP();

	PERFINFO_AUTO_START("PruningOldSnapshots");
	if (!snapshots.empty()) {
		// Newest first: the minutes loop stops at the first snapshot that is too old, and both
		// period passes count backwards from the last one kept.
		std::stable_sort(snapshots.begin(), snapshots.end(),
			[](const Pruned &a, const Pruned &b) { return a.time > b.time; });
		int minutes = s.snapshotMinutesToKeep ? s.snapshotMinutesToKeep : 120;
		int hours = s.snapshotHoursToKeep ? s.snapshotHoursToKeep : 24;
		int days = s.snapshotDaysToKeep ? s.snapshotDaysToKeep : 30;
		// The start of the current hour (10000 becomes 7200). The hour and day windows are
		// measured from it, so they don't shift between two runs within the same hour.
		int64_t nowHour = now - now % 3600;
		printf_timed("Pruning up snapshots in /old.\n");
		size_t i = 0;
		// If no snapshot falls within the minutes window, the hour pass counts back from now
		// itself.
		int64_t reference = now;
		// Every snapshot younger than the window is kept; the last of them becomes the reference
		// from which the hour pass continues.
		while (i < snapshots.size() && now - snapshots[i].time < (int64_t)minutes * 60) {
			printf_timed("Keeping old file: %s. [%4.2fm]\n", snapshots[i].path.c_str(),
				(double)(nowHour - snapshots[i].time) / 60.0);
			reference = snapshots[i].time;
			i++;
		}
		printf_timed("Pruning entries older than %d minutes.\n\n", minutes);
		i = keepOnePerPeriod(snapshots, i, &reference, 3600, nowHour - (int64_t)hours * 3600, nowHour,
			"Keeping old file: %s. [%4.2fh]\n", "\tPruning old file: %s. [%4.2fh]\n");
		printf_timed("Pruning entries older than %d hours.\n\n", hours);
		// Continues at the snapshot where the hour pass stopped, now with one per day. Day
		// boundaries are multiples of 86400 since 1970, so they follow UTC and not local time.
		i = keepOnePerPeriod(snapshots, i, &reference, 86400, nowHour - (int64_t)days * 86400, nowHour,
			"Keeping old file: %s. [%4.2fd]\n", "\tPruning old file: %s. [%4.2fd]\n");
		printf_timed("Pruning entries older than %d days.\n\n", days);
		// Whatever no pass has kept or deleted by now goes.
		for (; i < snapshots.size(); i++)
			pruneFile(snapshots[i], "\tPruning old file: %s. [%4.2fd]\n",
				(double)(nowHour - snapshots[i].time) / 86400.0);
	}
	PERFINFO_AUTO_STOP();

	PERFINFO_AUTO_START("PruningOldOfflines");
	pruneByAge(offlines, "Cleaning up offlines in /old.\n",
		(int64_t)(s.offlineDaysToKeep ? s.offlineDaysToKeep : 30) * 86400, now);
	PERFINFO_AUTO_STOP();
}

void objPruneOldFiles(const char *oldDirectory)
{
	objPruneOldFilesAt(oldDirectory, now1970());
}

// ---- File moves ------------------------------------------------------------------------------------

// Console and the CONTAINER log.
void objPrintContainerLog(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	char *text = NULL;
	// The arguments are formatted just once, since a va_list can't be walked twice; console and
	// log then share the text. Printing it through "%s" keeps a percent sign in a path from being
	// read as a format.
	estrConcatfv(&text, format, args);
	va_end(args);
	printf_timed("%s", text ? text : "");
	log_printf(LOG_CONTAINER, "%s", text ? text : "");
	estrDestroy(&text);
}

void objFreeFileMove(FileMove *move)
{
	if (!move)
		return;
	if (move->fromPath)
		hkFree(move->fromPath);
	if (move->toPath)
		hkFree(move->toPath);
	hkFree(move);
}

void objAddFileMove(FileMove ***moves, const char *fromPath, const char *toPath, bool moveToOld)
{
	FileMove *move = (FileMove *)hkCalloc(1, sizeof(FileMove));
	// Both paths are copied, so the caller's strings need not live until objMoveFiles runs. An
	// empty toPath is stored as null, meaning no rename.
	move->fromPath = fromPath ? strdup(fromPath) : NULL;
	move->toPath = toPath && toPath[0] ? strdup(toPath) : NULL;
	move->moveToOld = moveToOld;
	eaPush(moves, move);
}

void objMoveFiles(FileMove ***moves)
{
	if (!eaSize(moves))
		return;
	printf_timed("Moving incremental files.\n");
	while (eaSize(moves)) {
		// Taking the move off the array first means that each one is carried out once and freed at
		// the end of its round.
		FileMove *move = (FileMove *)eaPop(moves);
		// Tracks where the file is now. After a successful rename it is toPath; after a failed one
		// it stays fromPath, so the move to old/ still finds the file under its old name.
		const char *path = move->fromPath;
		if (move->fromPath && move->toPath) {
			objPrintContainerLog("Renaming %s to %s.\n", move->fromPath, move->toPath);
			if (fileMove(move->fromPath, move->toPath) == 0) {
				path = move->toPath;
			} else {
				objPrintContainerLog("Failed Renaming %s to %s.\n", move->fromPath, move->toPath);
				if (isProductionMode())
					AssertOrAlert("OBJECTDB_RENAME_FAILED", __FILE__, __LINE__, "Failed Renaming %s to %s. ",
						move->fromPath, move->toPath);
			}
		}
		if (move->moveToOld && path) {
			printf_timed("Moving %s to old directory.\n", path);
			objMoveToOldDir(path);
		}
		printf_timed("\n");
		objFreeFileMove(move);
	}
	// Only the array is left to free, since the loop has emptied it.
	eaDestroy(moves);
}

bool objReadWholeLine(FileWrapper *file, std::string *line)
{
	// Each read brings at most 149 characters, and longer lines are put together from pieces: a
	// line of 200 characters with its line end arrives as 149 and 51. The loop ends at the piece
	// that closes with the line end.
	char buf[150];
	line->clear();
	bool any = false;
	while (x_fgets(buf, sizeof(buf), file)) {
		any = true;
		size_t n = strlen(buf);
		line->append(buf, n);
		if (n && buf[n - 1] == '\n')
			break;
	}
	// Tells an empty line, which still holds its line end, from the end of the file. A last line
	// without a line end also returns true.
	return any;
}
