// File version lists, folder appending and project-file edits (see
// FileVersionList.h).
#include "FileVersionList.h"

#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "filewrapper.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"
#include "trivia.h"
#include "FileVersionList_h_ast.h"

int ProdVersionSetDefault(void)
{
	char *version = ProdVersion();
	if (version[0])
		return 0;
	return fast_strcpy_s(version, 256, "none") == 0;
}

static void prodVersionSetDefaultAtStartup(void) { ProdVersionSetDefault(); }
AUTO_RUN_FIRST(prodVersionSetDefaultAtStartup, 90);

static const unsigned char kBuildIdentifier[16] = {0x56, 0x45, 0x4c, 0x44, 0x41, 0x4e, 0x45, 0x2d, 0x48, 0x4b,
	0x2d, 0x42, 0x55, 0x49, 0x4c, 0x44};

const unsigned char *GetBuildIdentifier(void)
{
	return kBuildIdentifier;
}

// ---- Version lists ------------------------------------------------------------------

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
	SavedFileVersionList *list = (SavedFileVersionList *)StructCreate(parse_SavedFileVersionList);
	eaIndexedEnable(&list->versions, parse_SavedFileVersion);
	return list;
}

void fileVersionListDestroy(SavedFileVersionList *list)
{
	if (list)
		StructDestroy(parse_SavedFileVersionList, list);
}

SavedFileVersion *fileVersionListFind(SavedFileVersionList *list, const char *name)
{
	char normal[260];
	if (!list || !name)
		return NULL;
	fvlNormalise(name, normal, sizeof(normal));
	return eaIndexedGetUsingString(&list->versions, normal);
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
		v = (SavedFileVersion *)StructCreate(parse_SavedFileVersion);
		v->filename = StructAllocString(normal);
		eaIndexedAdd(&list->versions, v);
	}
	v->modified = modified;
	v->size = size;
	v->checksum = checksum;
	v->header_size = header_size;
	v->header_checksum = header_checksum;
	v->flags = flags;
	return v;
}

void fileVersionListRemove(SavedFileVersionList *list, const char *name)
{
	char normal[260];
	if (!list || !name)
		return;
	fvlNormalise(name, normal, sizeof(normal));
	SavedFileVersion *v = eaIndexedRemoveUsingString(&list->versions, normal);
	if (v)
		StructDestroy(parse_SavedFileVersion, v);
}

// A decimal number up to the next TAB (or line end), starting with a digit
// or '-'; false otherwise.
static int fvlReadNumber(const char **p, const char *end, int *out)
{
	const char *c = *p;
	if (c >= end || !((*c >= '0' && *c <= '9') || *c == '-'))
		return 0;
	int negative = *c == '-';
	if (negative)
		c++;
	long long v = 0;
	while (c < end && *c >= '0' && *c <= '9')
		v = v * 10 + (*c++ - '0');
	*out = (int)(negative ? -v : v);
	while (c < end && *c != '\t')
		c++;
	*p = c;
	return 1;
}

int fileVersionListLoad(SavedFileVersionList *list, const char *path)
{
	char normal[260];
	if (!list || !path)
		return 0;
	fvlNormalise(path, normal, sizeof(normal));
	HANDLE mutex = triviaAcquireDumbMutex(normal);
	int length = 0;
	char *text = (char *)fileAlloc(normal, &length);
	triviaReleaseDumbMutex(mutex);
	if (!text)
		return 0;
	int ok = 1;
	const char *p = text, *textEnd = text + length;
	while (p < textEnd) {
		const char *eol = (const char *)memchr(p, '\n', (size_t)(textEnd - p));
		if (!eol) {
			ok = 0; // the last line lacks its '\n'
			break;
		}
		const char *lineEnd = eol;
		if (lineEnd > p && lineEnd[-1] == '\r')
			lineEnd--;
		if (*p == '#') {
			p = eol + 1;
			continue;
		}
		const char *tab = (const char *)memchr(p, '\t', (size_t)(lineEnd - p));
		if (!tab) {
			ok = 0;
			break;
		}
		char name[260];
		size_t nameLen = (size_t)(tab - p) < sizeof(name) - 1 ? (size_t)(tab - p) : sizeof(name) - 1;
		memcpy(name, p, nameLen);
		name[nameLen] = 0;
		int numbers[6];
		const char *c = tab;
		for (int i = 0; i < 6 && ok; i++) {
			if (c >= lineEnd || *c != '\t') {
				ok = 0;
				break;
			}
			c++;
			if (!fvlReadNumber(&c, lineEnd, &numbers[i]))
				ok = 0;
		}
		if (!ok)
			break;
		fileVersionListSet(list, name, numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]);
		p = eol + 1;
	}
	fileFree(text);
	return ok;
}

int fileVersionListSave(SavedFileVersionList *list, const char *path)
{
	char normal[260], located[520];
	if (!list || !path)
		return 0;
	fvlNormalise(path, normal, sizeof(normal));
	HANDLE mutex = triviaAcquireDumbMutex(normal);
	int ok = 0;
	if (fileLocateWrite(normal, located, sizeof(located))) {
		makeDirectoriesForFile(located);
		FileWrapper *fw = x_fopen(located, "wt");
		if (fw) {
			for (int i = 0; i < eaSize(&list->versions); i++) {
				const SavedFileVersion *v = list->versions[i];
				x_fprintf(fw, "%s\t%d\t%d\t%d\t%d\t%d\t%d\n", v->filename, v->modified, v->size, v->checksum,
					v->header_size, v->header_checksum, v->flags);
			}
			x_fclose(fw);
			ok = 1;
		}
	}
	triviaReleaseDumbMutex(mutex);
	return ok;
}

// ---- Appending a folder -------------------------------------------------------------

static const size_t kAppendChunk = 16777216;

static int appendWord(FileWrapper *out, uint32_t v)
{
	unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
	return fileWrapperWriteFast(out, b, 4) == 4;
}

// Copies in 16 MiB chunks up to the first short one.
static void appendCopy(FileWrapper *out, FileWrapper *in, char *chunk)
{
	for (;;) {
		size_t got = x_fread(chunk, 1, kAppendChunk, in);
		if (got == (size_t)-1 || got == 0)
			break;
		fileWrapperWriteFast(out, chunk, got);
		if (got < kAppendChunk)
			break;
	}
}

int fileAppendFolder(const char *basePath, const char *outputPath, const char *folder, const char *trailer)
{
	if (!basePath || !outputPath || !folder)
		return -1;
	char dir[260];
	fast_strcpy_s(dir, sizeof(dir), folder);
	pathForwardSlashes(dir);
	size_t dirLen = strlen(dir);
	while (dirLen && dir[dirLen - 1] == '/')
		dir[--dirLen] = 0;

	FileWrapper *base = x_fopen(basePath, "rb");
	if (!base)
		return -1;
	int baseSize = fileSize(basePath, 0);
	makeDirectoryTree(outputPath);
	FileWrapper *out = x_fopen(outputPath, "wb");
	if (!out) {
		x_fclose(base);
		return -1;
	}
	char *chunk = (char *)hkMalloc(kAppendChunk);
	appendCopy(out, base, chunk);
	x_fclose(base);

	char **names = fileScanDirRecurseNames(dir, 0x01);
	int count = eaSize(&names);
	for (int i = 0; i < count; i++) {
		FileWrapper *in = x_fopen(names[i], "rb");
		if (!in) {
			fileScanDirFreeNames(names);
			x_fclose(out);
			hkFree(chunk);
			return -1;
		}
		char full[520];
		fast_strcpy_s(full, sizeof(full), names[i]);
		pathForwardSlashes(full);
		const char *rel = full;
		if (strlen(full) > dirLen && fast_strnicmp(full, dir, dirLen) == 0 && full[dirLen] == '/')
			rel = full + dirLen + 1;
		uint32_t nameLen = (uint32_t)strlen(rel);
		appendWord(out, nameLen);
		fileWrapperWriteFast(out, rel, nameLen);
		uint32_t size = (uint32_t)fileSize(names[i], 0);
		appendWord(out, size);
		printf_timed("About to append %s (%u bytes\n", names[i], size);
		appendCopy(out, in, chunk);
		x_fclose(in);
	}
	fileScanDirFreeNames(names);
	hkFree(chunk);
	uint32_t trailerLen = trailer ? (uint32_t)strlen(trailer) : 0;
	if (trailerLen)
		fileWrapperWriteFast(out, trailer, trailerLen);
	appendWord(out, FILE_APPEND_MAGIC1);
	appendWord(out, FILE_APPEND_MAGIC2);
	appendWord(out, (uint32_t)count);
	appendWord(out, trailerLen);
	appendWord(out, (uint32_t)baseSize);
	appendWord(out, 0);
	x_fclose(out);
	return count;
}

// ---- Project files -----------------------------------------------------------------

void projFileReplaceFileBlocks(const char *body, char **suffixes, const char *projectPath)
{
	if (!projectPath)
		return;
	int length = 0;
	char *data = (char *)fileAlloc(projectPath, &length);
	if (!data)
		return;
	char *text = NULL;
	estrConcat(&text, data, (uint32_t)length);
	fileFree(data);
	static const char kTag[] = "RelativePath=\"";
	const size_t tagLen = sizeof(kTag) - 1;
	size_t bodyLen = body ? strlen(body) : 0;
	size_t from = 0;
	for (;;) {
		const char *found = strstr(text + from, kTag);
		if (!found)
			break;
		size_t at = (size_t)(found - text);
		from = at + 1;
		const char *start = found + tagLen;
		const char *quote = strchr(start, '"');
		if (!quote)
			break;
		char relative[260];
		size_t n = (size_t)(quote - start) < sizeof(relative) - 1 ? (size_t)(quote - start) : sizeof(relative) - 1;
		memcpy(relative, start, n);
		relative[n] = 0;
		int matches = 0;
		for (int i = 0; i < eaSize(&suffixes) && !matches; i++)
			matches = strEndsWith(relative, suffixes[i]);
		if (!matches)
			continue;
		const char *gt = strchr(quote, '>');
		if (!gt)
			continue;
		const char *close = strstr(gt, "</File>");
		if (!close)
			continue;
		size_t cut = (size_t)(gt + 1 - text), cutLen = (size_t)(close - gt - 1);
		estrRemove(&text, (uint32_t)cut, (uint32_t)cutLen);
		if (bodyLen)
			estrInsert(&text, (uint32_t)cut, body, (uint32_t)bodyLen);
	}
	FileWrapper *fw = x_fopen(projectPath, "wb");
	if (fw) {
		x_fwrite(text, 1, estrLength(&text), fw);
		x_fclose(fw);
	}
	estrDestroy(&text);
}

void projFilesReplaceFileBlocks(const char *body, char **suffixes, const char *folder)
{
	if (!folder)
		return;
	char **names = fileScanDirRecurseNames(folder, 0x01);
	for (int i = 0; i < eaSize(&names); i++)
		if (strEndsWith(names[i], ".vcproj"))
			projFileReplaceFileBlocks(body, suffixes, names[i]);
	fileScanDirFreeNames(names);
}
