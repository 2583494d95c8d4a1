// The state of one load run.
#include "textparserstate.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "memtrack.h"
#include "stringutil.h"
#include "superassert.h"
#include "textparserstate_h_enums.h"
#include "timing.h"

// These switches are copied into each state by TextParserState_Init, so a change affects only runs
// initialised afterwards.
uint8_t forceBinCreate;
AUTO_CMD_INT(forceBinCreate, forceBinCreate);
uint8_t ForceBinCreateDoesntForceTextFileReading;
AUTO_CMD_INT(ForceBinCreateDoesntForceTextFileReading, ForceBinCreateDoesntForceTextFileReading);
uint8_t LoadFilesPrintf;
AUTO_CMD_INT(LoadFilesPrintf, LoadFilesPrintf);

// Reduced to 0 or 1 before the cast, as a value like 256 would otherwise be cut to 0 and read as
// off.
void ParserSetForceBinCreate(int value) { forceBinCreate = (uint8_t)(value != 0); }

void TextParserState_Init(TextParserState *state)
{
	// Overwrites without freeing, so a state that has been used must go through
	// TextParserState_Destroy first.
	memset(state, 0, sizeof(*state));
	state->success = 1;
	state->forceBinCreate = forceBinCreate;
	state->forceBinCreateNoText = ForceBinCreateDoesntForceTextFileReading;
}

FileList *FileListCreate(void)
{
	return (FileList *)memTrackCalloc(1, sizeof(FileList), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

void FileListFree(FileList *list)
{
	if (!list)
		return;
	// The contents go first, while the block that refers to them still exists.
	FileListDestroy(list);
	memTrackFree(list, MEMTRACK_BLOCK_ORDINARY);
}

void TextParserState_Destroy(TextParserState *state)
{
	if (!state)
		return;
	// Frees what the state owns but not the state itself, which stays with the caller.
	FileListFree(state->filesRead);
	state->filesRead = NULL;
	FileListFree(state->filesWithErrors);
	state->filesWithErrors = NULL;
	DependencyListDestroy(&state->depList);
	eaDestroy(&state->fileSpecs);
	eaDestroy(&state->dirs);
	memTrackFree(state->fileSpecText, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(state->dirText, MEMTRACK_BLOCK_ORDINARY);
	state->fileSpecText = state->dirText = NULL;
}

void ParserAddFileToLoadList(TextParserState *state, const char *fileName)
{
	// Files are recorded only when the run has a filesRead list; otherwise the call does nothing.
	if (!state || !state->filesRead || !fileName)
		return;
	if (state->flags & PARSER_USE_CRCS)
		FileListAddChecksum(state->filesRead, fileName, 0);
	else
		FileListAddDate(state->filesRead, fileName, 0);
}

void ParserAddHasErrorsDependency(TextParserState *state)
{
	if (!state)
		return;
	// ParserBinRegisterDepValue refuses this name, so no value can be registered through it for
	// the dependency to match.
	DependencyListAdd(&state->depList, DEPTYPE_VALUE, "HasErrorsDepValue", 1);
	state->success = 0;
}

void ParserBinRegisterDepValue(const char *name, uint32_t value)
{
	if (!name)
		return;
	if (!utils_stricmp(name, "HasErrorsDepValue")) {
		superassertf("0", "Can't use special error name as name", 1, __FILE__, __LINE__);
		return;
	}
	DependencyEntry *e = DependencyListFindEntry(ParserDependencyCache(), DEPTYPE_VALUE, name);
	// Registering the same value again is harmless. A different one asserts, and the first value
	// is kept.
	if (e) {
		if (e->value != value)
			superassertf("0", "Can't register two values for same dependency name %s", 1, __FILE__, __LINE__, name);
		return;
	}
	ParserSetDependencyValue(name, value);
}

namespace {

// The elements of a ";"-separated list, each without one leading slash, as
// copies in one owned text.
char **splitList(const char *list, char **owned)
{
	char **out = NULL;
	// The returned elements point into this text, so it must outlive the array. Callers destroy
	// both, each in its own way.
	estrCopy2(owned, list ? list : "");
	char *cursor = NULL;
	for (char *tok = strTokQuoted(*owned, ";", ";", &cursor); tok; tok = strTokQuoted(NULL, ";", ";", &cursor)) {
		if (tok[0] == '/' || tok[0] == '\\')
			tok++;
		eaPush(&out, tok);
	}
	return out;
}

} // namespace

void ParserMakeFileSpecList(const char *directories, const char *specs, char ***out)
{
	char *dirText = NULL, *specText = NULL;
	char **dirs = splitList(directories, &dirText);
	char **specList = splitList(specs, &specText);
	// Every directory is paired with every spec: two of each append four patterns.
	for (int d = 0; d < eaSize(&dirs); d++)
		for (int s = 0; s < eaSize(&specList); s++) {
			char *pattern = NULL;
			estrPrintf(&pattern, specList[s][0] == '.' ? "%s*%s" : "%s%s", dirs[d], specList[s]);
			size_t n = estrLength(&pattern);
			// Copied out of the EString into a plain tracked block, terminator included, which the
			// caller has to free.
			char *copy = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			memcpy(copy, pattern, n + 1);
			eaPush(out, copy);
			estrDestroy(&pattern);
		}
	eaDestroy(&dirs);
	eaDestroy(&specList);
	estrDestroy(&dirText);
	estrDestroy(&specText);
}

void ParserGetSharedMemoryName(const char *fileName, char **out)
{
	estrPrintf(out, "SM_%s", fileName ? fileName : "");
	// Cuts at the first dot, not the last: "Items.v2.bin" becomes "SM_Items".
	char *dot = strchr(*out, '.');
	if (dot)
		estrSetSize(out, (uint32_t)(dot - *out));
}

const char *ParserLoadFlagsToString(uint32_t flags)
{
	// The buffer is shared by all calls, so the result holds only until the next one. Bits without
	// a name are left out.
	static char *sText;
	estrClear(&sText);
	for (int bit = 0; bit < 32; bit++) {
		uint32_t value = 1u << bit;
		if (!(flags & value))
			continue;
		const char *name = StaticDefineIntRevLookup(enumParserLoadFlagsEnum, (int)value);
		if (!name)
			continue;
		if (estrLength(&sText))
			estrAppend2(&sText, " | ");
		estrAppend2(&sText, name);
	}
	return sText ? sText : "";
}

namespace {

int warmScanCallback(const char *folder, FileScanInfo *info, void *userData)
{
	(void)folder, (void)info, (void)userData;
	// Nothing is collected; walking the directories is the whole purpose.
	return 1;
}

} // namespace

void ParserScanFiles(const char *directories, const char *fileSpecs)
{
	(void)fileSpecs;
	if (getVerboseLevel())
		printf_timed("Scanning files...");
	char *dirText = NULL;
	char **dirs = splitList(directories, &dirText);
	for (int d = 0; d < eaSize(&dirs); d++)
		fileScanAllDataDirs(dirs[d], warmScanCallback, NULL);
	eaDestroy(&dirs);
	estrDestroy(&dirText);
	if (getVerboseLevel())
		printf_timed("done\n");
}
