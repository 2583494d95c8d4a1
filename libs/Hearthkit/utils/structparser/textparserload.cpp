// The file loading driver (minimal: text files named directly).
#include "textparserload.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "genericpreprocess.h"
#include "fileutil.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structinternals.h"
#include "structtokenizer.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "timing.h"

namespace {

// The file's tokenizer: through the table's text preprocess callback when it
// has one, else straight from the file.
Tokenizer *openTokenizer(TextParserState *state, const char *fileName, int optional)
{
	ParseTableTextPreprocessFunc preprocess = state->table ? ParserGetTableTextPreprocessCallback(state->table) : NULL;
	if (!preprocess)
		return TokenizerCreateFile(fileName, state, optional);
	int length = 0;
	char *loaded = (char *)fileAlloc(fileName, &length);
	if (!loaded || !length) {
		if (loaded)
			memTrackFree(loaded, MEMTRACK_BLOCK_ORDINARY);
		return NULL;
	}
	ParserAddFileToLoadList(state, fileName);
	char *text = NULL;
	estrCopy2(&text, loaded);
	memTrackFree(loaded, MEMTRACK_BLOCK_ORDINARY);
	preprocess(&text, fileName);
	size_t n = text ? strlen(text) : 0;
	char *copy = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (n)
		memcpy(copy, text, n);
	copy[n] = 0;
	estrDestroy(&text);
	return TokenizerCreateLoadedFile(copy, fileName, state, optional);
}

// A ".preproc." file: loaded whole, recorded, run through the text
// preprocessor (includes from the file's folder, conditionals, macros) and
// tokenized; null for a missing or empty file or an empty result.
Tokenizer *openPreprocessed(TextParserState *state, const char *fileName, int optional)
{
	int length = 0;
	char *loaded = (char *)fileAlloc(fileName, &length);
	if (!loaded || !length) {
		if (loaded)
			memTrackFree(loaded, MEMTRACK_BLOCK_ORDINARY);
		return NULL;
	}
	ParserAddFileToLoadList(state, fileName);
	char *text = NULL;
	estrConcat(&text, loaded, (uint32_t)length);
	memTrackFree(loaded, MEMTRACK_BLOCK_ORDINARY);
	char dir[260];
	strncpy(dir, fileName, sizeof(dir) - 1);
	dir[sizeof(dir) - 1] = 0;
	char *slash = strrchr(dir, '/');
	char *back = strrchr(dir, '\\');
	if (back > slash)
		slash = back;
	if (slash)
		*slash = 0;
	else
		strcpy(dir, ".");
	genericPreProcBegin();
	genericPreProcClear();
	int checksums = (state->flags & PARSER_USE_CRCS) != 0;
	for (int pass = 0; pass < 6 && genericPreProcIncludes(&text, dir, checksums, state->filesRead); pass++)
		;
	genericPreProcIfdefs(&text, fileName);
	genericPreProcCheckMissingIncludes(fileName, text);
	for (int pass = 0; pass < 6 && genericPreProcMacros(&text, __FILE__, __LINE__); pass++)
		;
	genericPreProcClear();
	genericPreProcEnd();
	size_t n = text ? estrLength(&text) : 0;
	Tokenizer *tok = NULL;
	if (n) {
		char *copy = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(copy, text, n + 1);
		tok = TokenizerCreateLoadedFile(copy, fileName, state, optional);
	}
	estrDestroy(&text);
	return tok;
}

} // namespace

int ParserLoadFile(TextParserState *state, const char *fileName, int optional)
{
	if (!state || !fileName)
		return 0;
	Tokenizer *tok = strFindNoCase(fileName, ".preproc.") ? openPreprocessed(state, fileName, optional)
														   : openTokenizer(state, fileName, optional);
	if (!tok) {
		if (!optional)
			state->success = 0;
		return 0;
	}
	TokenizerSetFlags(tok, state->flags);
	state->textRead = 1;
	int errFlag = 1;
	ParserReadTokenizer(tok, state->table, state->structptr, 1, &errFlag);
	TokenizerDestroy(tok);
	if (errFlag == 1)
		return 1;
	state->success = 0;
	if (state->filesWithErrors) {
		printf_timed("Had errors while loading %s... adding it to the filesWithErrors list\n", fileName);
		FileListAddDate(state->filesWithErrors, fileName, 0);
	}
	return 0;
}

int ParserLoadScanCallback(const char *folder, FileScanInfo *info, void *userData)
{
	TextParserState *state = (TextParserState *)userData;
	if (info->name[0] == '_' && !state->includeHidden)
		return 0;
	bool matches = !eaSize(&state->fileSpecs);
	for (int i = 0; !matches && i < eaSize(&state->fileSpecs); i++)
		matches = strEndsWith(info->name, state->fileSpecs[i]) != 0;
	if (!(info->attrib & 0x10) && matches) {
		char full[520], rel[512];
		sprintf_timed(full, sizeof(full), "%s/%s", folder, info->name);
		fileRelativePath(full, rel, sizeof(rel));
		ParserLoadFile(state, rel, state->optional);
	}
	return utils_stricmp(info->name, ".svn") ? 1 : 0;
}

bool ParserLoadFilesInternal(const char *dirs, const char *fileSpecs, const char *binName,
	const char *metadataBinName, int flags, ParseTable *pti, void *structptr, ResourceDictionary *dictionary,
	bool binOnly, void ***preExistingDependencies)
{
	if ((dirs && dirs[0]) || (binName && binName[0]) || metadataBinName || dictionary || binOnly) {
		Errorf(1, __FILE__, __LINE__,
			"ParserLoadFilesInternal: only text files named directly are loaded yet (no directories, bins or "
			"dictionaries)");
		return false;
	}
	TextParserState state;
	TextParserState_Init(&state);
	state.preExistingDeps = preExistingDependencies ? (DependencyList)*preExistingDependencies : NULL;
	state.table = pti;
	state.structptr = structptr;
	state.flags = (uint32_t)flags;
	state.optional = (flags & PARSER_OPTIONALFLAG) != 0;
	state.noErrors = (flags & PARSER_NOERRORFSONPARSE) != 0;
	state.includeHidden = (flags & PARSER_INCLUDEHIDDEN) != 0;
	state.filesRead = FileListCreate();

	// Every spec is a file name.
	char *specs = NULL;
	estrCopy2(&specs, fileSpecs ? fileSpecs : "");
	char *cursor = specs;
	while (cursor && *cursor) {
		char *spec = cursor;
		char *sep = strchr(cursor, ';');
		if (sep) {
			*sep = 0;
			cursor = sep + 1;
		} else {
			cursor = NULL;
		}
		if (spec[0] == '/' || (spec[0] == '\\' && spec[1] != '\\'))
			spec++;
		if (!spec[0])
			continue;
		estrCopy2(&state.curFile, spec);
		ParserLoadFile(&state, spec, state.optional);
	}
	estrDestroy(&specs);

	int result = state.success;
	ParserSortIndexedArrays(pti, structptr);
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(pti);
	if (fixup && fixup(structptr, FIXUPTYPE_POST_TEXT_READ, &state) != 1)
		result = 0;
	if (!(flags & PARSER_INTERNALLOAD) && FixupStructLeafFirst(pti, structptr, FIXUPTYPE_POST_LOAD, NULL) != 1)
		result = 0;
	if (!state.textRead && getVerboseLevel())
		printf_timed("ParserLoadFiles: couldn't find any files\n");
	bool ok = (state.textRead || state.optional) && result != 0;
	estrDestroy(&state.curFile);
	TextParserState_Destroy(&state);
	return ok;
}

// ---- reading one file ---------------------------------------------------------------------

int ParserReadTextFile(const char *fileName, ParseTable *pti, void *structptr, int flags)
{
	fileEnsureInitialized();
	return ParserLoadFilesInternal(NULL, fileName, NULL, NULL, flags | PARSER_INTERNALLOAD, pti, structptr, NULL, false,
		NULL);
}

namespace {

void appendErrorText(ErrorMessage *errMsg, void *userdata)
{
	char **text = (char **)userdata;
	estrAppend2(text, errorFormatErrorMessage(errMsg));
	estrAppend2(text, "\n");
}

} // namespace

int ParserReadTextFileWithErrorString(const char *fileName, ParseTable *pti, void *structptr, int flags,
	char **errorText)
{
	errorfPushCallback(appendErrorText, errorText);
	int result = ParserReadTextFile(fileName, pti, structptr, flags);
	errorfPopCallback();
	return result;
}
