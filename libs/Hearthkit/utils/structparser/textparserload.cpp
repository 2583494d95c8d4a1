// The file loading driver and the cached load errors.
#include "textparserload.h"

#include <windows.h>

#include <string.h>
#include <zlib.h>

#include <string>

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "errornet.h"
#include "errornet_h_ast.h"
#include "errortracker.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "genericpreprocess.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "loadprint.h"
#include "locks.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "serialize.h"
#include "stringutil.h"
#include "superassert.h"
#include "structinternals.h"
#include "structtokenizer.h"
#include "textparser.h"
#include "textparserbinary.h"
#include "binning.h"
#include "textparserkeycompare.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "textparsercallbacks.h"
#include "textparserwrite.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "winutil.h"

namespace {

// The file's tokenizer: through the table's text preprocess callback when it
// has one, else straight from the file.
Tokenizer *openTokenizer(TextParserState *state, const char *fileName, int optional)
{
	// The callback is looked up only when the state has a table. Without one, TokenizerCreateFile
	// opens the file itself, so none of the buffer handling below applies.
	ParseTableTextPreprocessFunc preprocess = state->table ? ParserGetTableTextPreprocessCallback(state->table) : NULL;
	if (!preprocess)
		return TokenizerCreateFile(fileName, state, optional);
	int length = 0;
	char *loaded = (char *)fileAlloc(fileName, &length);
	// A missing file and a zero-length one both end as null, before the file enters the load list.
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
	// The preprocess callback may have replaced or emptied the string, so its length is measured
	// afresh. The tokenizer gets a plain heap copy because the estring is destroyed just below. A
	// null text becomes a one-byte buffer holding only the NUL.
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
	// The later of the two separators wins, so "defs/ui\a.preproc.txt" gives the include folder
	// "defs/ui". A name with no separator uses ".".
	if (back > slash)
		slash = back;
	if (slash)
		*slash = 0;
	else
		strcpy(dir, ".");
	genericPreProcBegin();
	genericPreProcClear();
	int checksums = (state->flags & PARSER_USE_CRCS) != 0;
	// Each pass can bring in text that holds further includes, so passes repeat until one returns
	// 0, with six as the limit. Includes come before conditionals, and conditionals before macros,
	// so included text goes through both later stages.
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
		// The extra byte copies the terminating NUL along with the text, and the copy has to be
		// made before the estring is destroyed.
		memcpy(copy, text, n + 1);
		tok = TokenizerCreateLoadedFile(copy, fileName, state, optional);
	}
	estrDestroy(&text);
	return tok;
}

} // namespace

// Parses one file into the state's struct and returns 1 only if it opened and parsed without
// error. Failures also clear state->success, which the driver takes as its result after all files
// are done, so one bad file fails the whole load. A file that gives no tokenizer counts as a
// failure only when it isn't optional.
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
	// Set as soon as there is a tokenizer, before parsing, so a file with errors still counts as
	// found. The driver uses this to tell "no files" from "files with errors".
	state->textRead = 1;
	// Starts as success. The parse counts as clean only if the reader leaves exactly 1 here.
	int errFlag = 1;
	ParserReadTokenizer(tok, state->table, state->structptr, 1, &errFlag);
	TokenizerDestroy(tok);
	if (errFlag == 1)
		return 1;
	state->success = 0;
	// This list exists only when the driver loads with
	// PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING. It later goes into the bin, so the failed files
	// are known when that bin is read back.
	if (state->filesWithErrors) {
		printf_timed("Had errors while loading %s... adding it to the filesWithErrors list\n", fileName);
		FileListAddDate(state->filesWithErrors, fileName, 0);
	}
	return 0;
}

// Called for each entry of a directory scan, with the TextParserState as user data. Entries
// starting with "_" are passed over with 0 unless hidden ones were asked for. The result is
// otherwise 1, except for ".svn".
int ParserLoadScanCallback(const char *folder, FileScanInfo *info, void *userData)
{
	TextParserState *state = (TextParserState *)userData;
	if (info->name[0] == '_' && !state->includeHidden)
		return 0;
	// With no specs every name matches. Otherwise a spec is a plain suffix, not a wildcard: ".def"
	// matches "a.def", while "*.def" would match only a name that ends in those very characters.
	bool matches = !eaSize(&state->fileSpecs);
	for (int i = 0; !matches && i < eaSize(&state->fileSpecs); i++)
		matches = strEndsWith(info->name, state->fileSpecs[i]) != 0;
	if (!(info->attrib & 0x10) && matches) {
		char full[520], rel[512];
		sprintf_timed(full, sizeof(full), "%s/%s", folder, info->name);
		// ParserLoadFile gets the relative form, so that is the name recorded in the load and
		// error lists.
		fileRelativePath(full, rel, sizeof(rel));
		ParserLoadFile(state, rel, state->optional);
	}
	return utils_stricmp(info->name, ".svn") ? 1 : 0;
}

// ---- the driver -----------------------------------------------------------------------

uint8_t OnlyReadBinFilesIfCachedErrorFileExists;
AUTO_CMD_INT(OnlyReadBinFilesIfCachedErrorFileExists, OnlyReadBinFilesIfCachedErrorFileExists);
// Makes the driver try a named bin even under PARSER_FORCEREBUILD or forced bin creation.
uint8_t ForceReadBinFilesForMultiplexedMakebins;
AUTO_CMD_INT(ForceReadBinFilesForMultiplexedMakebins, ForceReadBinFilesForMultiplexedMakebins);
uint8_t WriteLayoutFiles;
AUTO_CMD_INT(WriteLayoutFiles, WriteLayoutFiles);
// Has an effect only when a metadata bin is written: the same data then also goes to a text file
// beside it, with ".txt" added to the bin's name.
uint8_t WriteTextMetadata;
AUTO_CMD_INT(WriteTextMetadata, WriteTextMetadata);
int LogAllLoadFilesForAutoDocs;

namespace {

// Splits a ";"-separated list (quoted parts allowed) into an owned copy and
// pointers into it. Specs lose a leading "/" or a single "\" (a "\\" pair
// stays); directories a leading "/" or "\".
void splitInto(const char *list, char **owned, char ***out, bool specs)
{
	// A null list still yields an owned one-byte empty string. The pointers pushed to the output
	// point into that copy, so it must live as long as they are used.
	size_t n = list ? strlen(list) : 0;
	*owned = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (n)
		memcpy(*owned, list, n);
	(*owned)[n] = 0;
	char *cursor = NULL;
	for (char *tok = strTokQuoted(*owned, ";", ";", &cursor); tok; tok = strTokQuoted(NULL, ";", ";", &cursor)) {
		if (tok[0] == '/' || (tok[0] == '\\' && (!specs || tok[1] != '\\')))
			tok++;
		// An entry that is empty once its separator is gone, such as a lone "/", is dropped. An
		// empty spec would otherwise match every file name as a suffix.
		if (tok[0])
			eaPush(out, tok);
	}
}

// "N:/" + folder + rest for a namespaced name, the name itself when
// absolute, else folder + "/" + name.
void binPathFor(const char *name, const char *folder, char *out, int size)
{
	// With the folder "server/bin", "a.bin" becomes "server/bin/a.bin". In the namespaced form
	// nothing is put between folder and rest, so rest has to bring its own leading slash.
	char ns[260], rest[260];
	if (fileIsAbsolutePath(name))
		quick_sprintf(out, size, "%s", name);
	else if (fileGetNameSpacePath_s(name, ns, sizeof(ns), rest, sizeof(rest)))
		quick_sprintf(out, size, "%s:/%s%s", ns, folder, rest);
	else
		quick_sprintf(out, size, "%s/%s", folder, name);
}

// The layout file of a bin (suffix "_layout.txt" or "_metadata_layout.txt").
void layoutPathFor(const char *binName, const char *suffix, char *out, int size)
{
	// The bin's extension stays in the name: "a.bin" with "_layout.txt" ends as
	// "BinLayoutFiles/a.bin_layout.txt".
	char ns[260], base[260], located[260];
	if (resExtractNameSpace(binName, ns, sizeof(ns), base, sizeof(base))) {
		char path[520];
		quick_sprintf(path, sizeof(path), "%s:/BinLayoutFiles/%s%s", ns, base, suffix);
		quick_sprintf(out, size, "%s", fileLocateWrite(path, located, sizeof(located)));
	} else {
		quick_sprintf(out, size, "%s/BinLayoutFiles/%s%s", fileLocalDataDir(), binName, suffix);
	}
}

// Needed on each way out of ParserLoadFilesInternal once the state is initialised. The early
// return for a dictionary without an entry column comes before that and must not call it.
void freeState(TextParserState *state)
{
	estrDestroy(&state->curFile);
	TextParserState_Destroy(state);
}

ThreadAgnosticMutex *sLastBinMutexForTest;
// Both hooks start out null. Without the entries hook a dictionary load from text ends as failed;
// without the metadata hook the load merely goes on with no metadata bin.
ParserDictionaryEntriesFunc sDictionaryEntriesHook;
ParserDictionaryMetadataFunc sDictionaryMetadataHook;

} // namespace

const char *gpcNameSpaceBeingBinned;

void ParserSetDictionaryEntriesHook(ParserDictionaryEntriesFunc hook)
{
	sDictionaryEntriesHook = hook;
}

void ParserSetDictionaryMetadataHook(ParserDictionaryMetadataFunc hook)
{
	sDictionaryMetadataHook = hook;
}

// Tries the bin first and returns at once when it reads well. Otherwise it loads the text files
// into the same struct, sorts and fixes up the data, and writes a new bin if the flags allow. Data
// and metadata bins count as a pair: if either fails to read, both structs are cleared and text is
// used. The result is true for a good bin read, or for a text load without errors that found a
// file or was optional.
bool ParserLoadFilesInternal(const char *dirs, const char *fileSpecs, const char *binName,
	const char *metadataBinName, int flags, ParseTable *pti, void *structptr, ResourceDictionary *dictionary,
	bool binOnly, void ***preExistingDependencies)
{
	PERFINFO_AUTO_START("ParserLoadFilesInternal");
	PERFINFO_AUTO_START("prep");
	if (LogAllLoadFilesForAutoDocs)
		ParserRecordLoadFilesOccurrence(dirs, fileSpecs, pti);
	// The column that holds a dictionary's entries.
	int entryColumn = -1;
	if (dictionary) {
		// Takes the first non-header column that is an indexed struct array with a key. The
		// entries hook later receives this index.
		for (int i = 0; entryColumn < 0 && !ParseTableRowIsTerminator(&pti[i]); i++) {
			int key = -1;
			if (!ParseTableRowIsHeader(pti, i) && ParserColumnGetIndexedKeyColumn(pti, i, &key) && key >= 0)
				entryColumn = i;
		}
		// clang-format off
		if (entryColumn < 0) {
			superassertf("iColumnForDoingInheritance != -1",
				"Dictionary loading can only be done on a struct with an indexed earray of structs", 1, __FILE__,
				__LINE__);
			PERFINFO_AUTO_STOP();
			PERFINFO_AUTO_STOP();
			return false;
		}
		// clang-format on
	}
	if (binName && (binName[0] == '/' || binName[0] == '\\'))
		binName++;
	// A metadata bin only for a dictionary that keeps metadata.
	ParseTable *metaTable = NULL;
	void *metaStruct = NULL;
	// Past this point a non-null metadataBinName guarantees a bin name, a dictionary, and a
	// metadata table and struct. The code below relies on that and doesn't test them again.
	if (!binName || !dictionary || !sDictionaryMetadataHook ||
		!sDictionaryMetadataHook(dictionary, &metaTable, &metaStruct) || !metaTable || !metaStruct)
		metadataBinName = NULL;
	if (metadataBinName && (metadataBinName[0] == '/' || metadataBinName[0] == '\\'))
		metadataBinName++;
	const char *tableName = ParserGetTableName(pti);
	if (!IsServer())
		flags |= PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING;
	if (LoadFilesPrintf && binName)
		printfColor(15,
			"\nParserLoadFilesInternal called. Dirs: %s. Filemask: %s. Persistfile: %s. flags: %s. Tpi: %s\n",
			dirs ? dirs : "(null)", fileSpecs ? fileSpecs : "(null)", binName, ParserLoadFlagsToString((uint32_t)flags),
			tableName ? tableName : "(null)");

	TextParserState state;
	TextParserState_Init(&state);
	// The caller's list is borrowed as it stands; its entries are added to the new bin's
	// dependencies only when one is written.
	state.preExistingDeps = preExistingDependencies ? (DependencyList)*preExistingDependencies : NULL;
	state.table = pti;
	state.structptr = structptr;
	state.optional = (flags & PARSER_OPTIONALFLAG) != 0;
	state.noErrors = (flags & PARSER_NOERRORFSONPARSE) != 0;
	state.includeHidden = (flags & PARSER_INCLUDEHIDDEN) != 0;

	// Shared bins get no side added here, so unless the caller passed one, no columns are excluded
	// and the bin stays in the common folder.
	if (!(flags & PARSER_BINS_ARE_SHARED))
		flags |= IsServer() ? PARSER_SERVERSIDE : PARSER_CLIENTSIDE;
	// A server load leaves out client-only columns and a client load server-only ones; if both
	// flags are set, the server's choice wins. The same mask goes to the bin reader and the bin
	// writer, and the two have to agree.
	uint32_t excludeHigh = 0;
	if (flags & PARSER_SERVERSIDE)
		excludeHigh = 0x800; // TOK_CLIENT_ONLY
	else if (flags & PARSER_CLIENTSIDE)
		excludeHigh = 0x400; // TOK_SERVER_ONLY
	if (isDevelopmentMode())
		TestParseTable(pti);
	// In production, or when bins must exist, a forced rebuild is ignored so that the existing bin
	// is still tried.
	if (isProductionMode() || BinsMustExist)
		flags &= ~PARSER_FORCEREBUILD;
	// From here state.flags and the local flags part ways. The cached-error check below changes
	// only state.flags, while the early-out, the fixup and the rebuild test read the local copy.
	state.flags = (uint32_t)flags;

	splitInto(fileSpecs, &state.fileSpecText, &state.fileSpecs, true);
	splitInto(dirs, &state.dirText, &state.dirs, false);
	PERFINFO_AUTO_STOP();

	// The bin path, and the named mutex that keeps two builders of one bin
	// apart.
	PERFINFO_AUTO_START("build persist file path");
	char binPath[260] = "", metaPath[260] = "";
	bool nameSpaceBeingBinned = false, binNameSpaced = false;
	ThreadAgnosticMutex *binMutex = NULL;
	if (binName) {
		// For "a.bin", a server load uses "server/bin/a.bin", while a client load or a shared bin
		// uses "bin/a.bin".
		bool server = (flags & PARSER_SERVERSIDE) && !(flags & PARSER_BINS_ARE_SHARED);
		binPathFor(binName, server ? "server/bin" : "bin", binPath, sizeof(binPath));
		if (metadataBinName)
			binPathFor(metadataBinName, server ? "server/bin/metadata" : "bin/metadata", metaPath, sizeof(metaPath));
		char ns[260];
		binNameSpaced = fileGetNameSpacePath_s(binName, ns, sizeof(ns), NULL, 0) != 0;
		if (binNameSpaced && gpcNameSpaceBeingBinned && !utils_stricmp(ns, gpcNameSpaceBeingBinned))
			nameSpaceBeingBinned = true;
		char mutexName[260];
		// The name is built from the full bin path, so the server and client bins of one name get
		// different mutexes.
		mutexMakeLegalName(mutexName, binPath);
		binMutex = threadAgnosticMutexCreate(mutexName);
		sLastBinMutexForTest = binMutex;
		binNotifyTouchedOutputFile(binPath);
		if (metadataBinName)
			binNotifyTouchedOutputFile(metaPath);
	}
	PERFINFO_AUTO_STOP();

	// The bin, when the flags and settings let it be read.
	PERFINFO_AUTO_START("check bin");
	bool forcing = state.forceBinCreate && !state.forceBinCreateNoText;
	// The bin is tried in three cases: nothing forces a rebuild; creation is forced for one
	// namespace and this bin lies outside it; or the multiplexed setting overrides both. With
	// "Foo" being binned, for example, "Foo:/a.bin" is rebuilt but "Bar:/a.bin" may still be read.
	bool tryBin = (binName && !forcing && !(flags & PARSER_FORCEREBUILD)) ||
		(state.forceBinCreate && gpcNameSpaceBeingBinned && !nameSpaceBeingBinned) ||
		(binName && ForceReadBinFilesForMultiplexedMakebins);
	if (!tryBin && LoadFilesPrintf && binName)
		printfColor(13, "Not loading bin files for %s due to flags/options\n", tableName);
	if (tryBin) {
		PERFINFO_AUTO_START("read persist file");
		if (OnlyReadBinFilesIfCachedErrorFileExists) {
			// An error file belonging to this exact bin means its errors can be replayed, so a bin
			// built with errors is acceptable. Without one, only a bin that had no errors may be
			// used, since its errors could not be shown.
			if (ErrorTextFileCacheExists(binPath))
				state.flags |= PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING;
			else
				state.flags |= PARSER_ONLY_LOAD_BIN_FILE_IF_IT_HAD_NO_ERRORS;
		}
		char located[260];
		SimpleBuf *buf = NULL;
		bool found = fileLocateReadBin_s(binPath, located, sizeof(located)) != NULL;
		if (!found) {
			if (LoadFilesPrintf)
				printfColor(13, "%s didn't exist, or cached error file didn't exist, going to load text files instead\n",
					binPath);
			verbose_printf("ParserLoadFiles: couldn't find %s, loading text files instead\n", binName);
		} else if (!(buf = ParserIsPersistNewer(&state, fileSpecs, located, binPath, pti, NULL, 0))) {
			if (LoadFilesPrintf)
				printfColor(13, "%s outdated... going to load text files instead\n", binPath);
			verbose_printf("ParserLoadFiles: %s outdated, loading text files instead\n", binPath);
		} else {
			PERFINFO_AUTO_START("found bin");
			FileList binErrors = NULL;
			bool keepErrors = isDevelopmentMode() && (state.flags & PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING);
			int read = ParserReadBinaryFile(buf, pti, structptr, NULL, keepErrors ? &binErrors : NULL, NULL, NULL, 0,
				0, 0, excludeHigh, 1);
			if (LoadFilesPrintf)
				printfColor(11, "Read binary file %s... result %d\n", binPath, read);
			PERFINFO_AUTO_STOP();
			// The metadata bin has no freshness check of its own; it only has to be found and
			// read. Its failure turns the whole bin read into a failure.
			if (read && metadataBinName) {
				PERFINFO_AUTO_START("read metadata bin");
				char metaLocated[260];
				if (!fileLocateReadBin_s(metaPath, metaLocated, sizeof(metaLocated)) ||
					!ParserOpenReadBinaryFile(NULL, metaLocated, metaTable, metaStruct, NULL, NULL, NULL, NULL, 0, 0, 0,
						0, 0)) {
					verbose_printf("ParserLoadFiles: error loading metadata bin %s, loading text files instead\n",
						metadataBinName);
					StructDeInitVoid(metaTable, metaStruct);
					read = 0;
				}
				PERFINFO_AUTO_STOP();
			}
			if (read) {
				// This exit does its own cleanup, as the code at the end of the function is not
				// reached. The cached errors are replayed so that a load from the bin reports what
				// the text load had reported.
				if (binMutex)
					threadAgnosticMutexDestroy(binMutex);
				if (OnlyReadBinFilesIfCachedErrorFileExists)
					ErrorTextFileCacheReplay(binPath);
				FileListForceUpdateCallbacks(&binErrors);
				FileListDestroy(&binErrors);
				freeState(&state);
				// Three timers are open here: the whole function, "check bin" and "read persist
				// file". "found bin" was stopped right after the read.
				PERFINFO_AUTO_STOP();
				PERFINFO_AUTO_STOP();
				PERFINFO_AUTO_STOP();
				return true;
			}
			verbose_printf("ParserLoadFiles: error loading %s, loading text files instead\n", binName);
			FileListDestroy(&binErrors);
			// Clears whatever a failed read left behind, since the text files are parsed into this
			// same struct.
			StructDeInitVoid(pti, structptr);
		}
		PERFINFO_AUTO_STOP();
	}
	PERFINFO_AUTO_STOP();

	// No fallback to the text files in production.
	bool prodBins = !fileDataHoggMissing() || !gbMakeDataBins;
	if ((binName && prodBins && !(isProductionEditMode() && binNameSpaced) && !(flags & PARSER_DEVMODE)) || binOnly) {
		freeState(&state);
		if (binMutex)
			threadAgnosticMutexDestroy(binMutex);
		if (LoadFilesPrintf)
			printfColor(12, "Doing prod mode early-out\n");
		PERFINFO_AUTO_STOP();
		return false;
	}

	// The text files.
	PERFINFO_AUTO_START("load text files");
	state.filesRead = FileListCreate();
	if (state.flags & PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING)
		state.filesWithErrors = FileListCreate();
	bool cachingErrors = binName && ErrorTextFileCacheStart(binPath);
	// Without directories each spec is a file path to load directly. With directories the specs
	// become suffix filters for the scan.
	if (!eaSize(&state.dirs)) {
		for (int i = 0; i < eaSize(&state.fileSpecs); i++) {
			estrCopy2(&state.curFile, binName ? binName : state.fileSpecs[i]);
			ParserLoadFile(&state, state.fileSpecs[i], state.optional);
		}
	} else {
		estrCopy2(&state.curFile, binName ? binName : "");
		if (getVerboseLevel())
			loadstart_printf("Loading files...");
		for (int i = 0; i < eaSize(&state.dirs); i++)
			fileScanAllDataDirs(state.dirs[i], ParserLoadScanCallback, &state);
		if (getVerboseLevel())
			loadend_printf("done");
	}
	// Recording stops before the fixups run, so only errors sent while the text files load are
	// cached. The file must also be closed before the commit can move it.
	if (cachingErrors)
		ErrorTextFileCacheEnd();
	if (LoadFilesPrintf && binName)
		printfColor(13, "Text files loaded for %s\n", tableName);
	PERFINFO_AUTO_STOP();

	if (state.textRead && binName && binName[0] && BinsMustExist && !state.optional) {
		superassertf("0", "BinsMustExist is set, but bin file %s does not exist", 1, __FILE__, __LINE__, binName);
	}

	// Each step below can only lower the result to 0, and the later ones still run after a
	// failure.
	int result = state.success;
	// Sorting comes before the fixups and the dictionary hook, so they see the indexed arrays in
	// key order.
	ParserSortIndexedArrays(pti, structptr);
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(pti);
	if (fixup && fixup(structptr, FIXUPTYPE_POST_TEXT_READ, &state) != 1)
		result = 0;
	// Makes the data bin depend on the metadata table too, as the metadata bin is written with no
	// dependencies of its own.
	if (dictionary && metadataBinName)
		ParserAddTableDependencyByTable(&state, metaTable);
	if (dictionary && (!sDictionaryEntriesHook || !sDictionaryEntriesHook(pti, entryColumn, structptr, dictionary, &state)))
		result = 0;
	// Internal loads, such as ParserReadTextFile and the replay of cached errors, skip this fixup.
	if (!(flags & PARSER_INTERNALLOAD) && FixupStructLeafFirst(pti, structptr, FIXUPTYPE_POST_LOAD, NULL) != 1)
		result = 0;

	if (!state.textRead) {
		if (binName && !state.optional) {
			if (isProductionMode())
				FatalErrorf("ParserLoadFiles: couldn't find any files while creating %s", binName);
			else
				Errorf(1, __FILE__, __LINE__, "ParserLoadFiles: couldn't find any files while creating %s", binName);
		} else {
			verbose_printf("ParserLoadFiles: couldn't find any files\n");
		}
	}

	// A new bin.
	if (binName && !(flags & PARSER_DONTREBUILD)) {
		PERFINFO_AUTO_START("write persist file");
		if (!result)
			verbose_printf("ParserLoadFiles: error during parsing, not creating binary\n");
		bool allowErrors = (state.flags & PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING) != 0;
		// An optional load that found no files still writes a bin when nothing failed. A result of
		// 0 stops the write unless errors are allowed or creation is forced.
		if (((state.textRead || state.optional) && (result == 1 || allowErrors)) || state.forceBinCreate) {
			char writePath[260];
			fileLocateWriteBin_s(binPath, writePath, sizeof(writePath));
			makeDirectoriesForFile(writePath);
			if (!result) {
				if (LoadFilesPrintf)
					printfColor(11,
						"Going to create bin file %s despite errors, due to ForceCreate or some similar flag\n",
						writePath);
				// Added only when the result was 0, so the bin's dependency list shows that it was
				// built despite errors.
				DependencyListAdd(&state.depList, DEPTYPE_VALUE, "HasErrorsDepValue", 1);
				Errorf(1, __FILE__, __LINE__,
					"Note: Due to ForceBinCreateFile or PARSER_ALLOW_BINS_WITH_ERRORS_AND_RELOADING, creating bin file "
					"%s despite one or more parse errors",
					binPath);
			} else if (LoadFilesPrintf) {
				printfColor(11, "Creating bin file %s\n", writePath);
			}
			char layoutPath[260] = "";
			if (WriteLayoutFiles)
				layoutPathFor(binName, "_layout.txt", layoutPath, sizeof(layoutPath));
			// The dependencies known beforehand are stored with the values they have now, not with
			// any they held when the caller collected them.
			DependencyList pre = state.preExistingDeps;
			for (int i = eaSize(&pre) - 1; i >= 0; i--)
				DependencyListAdd(&state.depList, pre[i]->type, pre[i]->name,
					ParserGetDependencyValue(pre[i]->type, pre[i]->name));
			uint32_t headerFlags = 0;
			// The error count means something only with a cache folder set, because without one no
			// errors are counted. Hence the flag is left off rather than claiming a clean load.
			if (FolderForCachedErrorTextFiles && FolderForCachedErrorTextFiles[0] && !ErrorTextFileCacheCount())
				headerFlags |= BINARYHEADERFLAG_NO_DATA_ERRORS;
			ParserWriteBinaryFile(writePath, WriteLayoutFiles ? layoutPath : NULL, pti, structptr, state.filesRead,
				allowErrors ? state.filesWithErrors : NULL, &state.depList, NULL, 0, 0, 0, excludeHigh, NULL,
				(flags & PARSER_HUGEBUFFERFORBINARYFILE) ? BINARYWRITEFLAG_HUGE_BUFFER : 0, headerFlags);
			if (metadataBinName) {
				char metaWrite[260], metaLayout[260] = "";
				fileLocateWriteBin_s(metaPath, metaWrite, sizeof(metaWrite));
				makeDirectoriesForFile(metaWrite);
				if (WriteLayoutFiles)
					layoutPathFor(binName, "_metadata_layout.txt", metaLayout, sizeof(metaLayout));
				// Written with neither source files nor dependencies: whether the pair is up to
				// date is decided from the data bin alone.
				ParserWriteBinaryFile(metaWrite, WriteLayoutFiles ? metaLayout : NULL, metaTable, metaStruct, NULL,
					NULL, NULL, NULL, 0, 0, 0, 0, NULL, 0, 0);
				if (WriteTextMetadata) {
					char metaText[280];
					quick_sprintf(metaText, sizeof(metaText), "%s.txt", metaWrite);
					ParserWriteTextFileEx(metaText, metaTable, metaStruct, 0, 0, 0, 0, 0, NULL, NULL, NULL);
				}
			}
			// Has to follow the bin write, because the error file is named after the size and time
			// of the finished bin.
			if (cachingErrors)
				ErrorTextFileCacheCommit(binPath);
		}
		PERFINFO_AUTO_STOP();
	}

	FileListClear(state.filesRead);
	DependencyListDestroy(&state.depList);
	if (LoadFilesPrintf && binName)
		printfColor(15, "Done with ParserLoadFiles\n\n\n");
	// Read before freeState destroys the state. A bin written despite errors doesn't change the
	// answer, which is still false.
	bool ok = (state.textRead || state.optional) && result != 0;
	freeState(&state);
	if (binMutex)
		threadAgnosticMutexDestroy(binMutex);
	PERFINFO_AUTO_STOP();
	return ok;
}

// Adds two fixup calls around the driver. The result fixup runs only after a good load and can
// turn it into a failure by returning less than 1. The done fixup runs either way, and its answer
// is ignored.
int ParserLoadFiles(const char *dirs, const char *fileSpecs, const char *binName, int flags, ParseTable *pti,
	void *structptr)
{
	bool loaded = ParserLoadFilesInternal(dirs, fileSpecs, binName, NULL, flags, pti, structptr, NULL, false, NULL);
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(pti);
	int result = loaded ? 1 : 0;
	if (loaded && fixup && fixup(structptr, FIXUPTYPE_POST_LOAD_RESULT, NULL) < 1)
		result = 0;
	if (fixup)
		fixup(structptr, FIXUPTYPE_POST_LOAD_DONE, NULL);
	return result;
}

// Checks that a bin can be read by loading it into a temporary struct. The binOnly argument keeps
// the driver from falling back to text or writing a bin.
int ParserTestLoadBinFile(const char *dirs, const char *fileSpecs, const char *binName, int flags, ParseTable *pti)
{
	void *s = StructCreate(pti);
	bool ok = ParserLoadFilesInternal(dirs, fileSpecs, binName, NULL, flags, pti, s, NULL, true, NULL);
	StructDestroyVoid(pti, s);
	return ok ? 1 : 0;
}

// ---- cached load errors ---------------------------------------------------------------

char *FolderForCachedErrorTextFiles;
AUTO_CMD_ESTRING(FolderForCachedErrorTextFiles, FolderForCachedErrorTextFiles);

// The recorded errors of one text load, read back from a cache file.
typedef struct ErrorDataCacheList {
	// The name matches the word "Error" that ErrorTextFileCacheRecordError writes before each
	// record.
	ErrorData **Error;
} ErrorDataCacheList;
AUTO_STRUCT;
#include "textparserload_cpp_ast.h"

namespace {

// Zero until the first check, then the id of the thread that made it; it isn't reset afterwards.
DWORD sCacheThread;
// Set by ErrorTextFileCacheSetFolder, and used by whichever call comes next to build names. It
// therefore has to be set for the right bin before recording begins.
char sCacheFolder[520];
char sRecordingFileName[600];
// Open only from the first recorded error until ErrorTextFileCacheEnd.
FileWrapper *sRecordingFile;
// Reset when a recording starts and kept after it ends, since the bin header flag and the commit
// read it later.
int sCachedErrorCount;

// The bin's folder part and its name without extension.
void splitBinPath(const char *binFile, std::string *dir, std::string *stem)
{
	// "server/bin/a.b.bin" gives the folder "server/bin" and the stem "a.b". With no separator the
	// folder is empty.
	std::string path = binFile ? binFile : "";
	size_t slash = path.find_last_of("/\\");
	*dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
	std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
	size_t dot = name.rfind('.');
	*stem = dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

// The cache state is process-wide and has no lock, so the first thread to come here becomes the
// only one allowed.
void ErrorTextFileCacheCheckThread(void)
{
	DWORD me = GetCurrentThreadId();
	if (!sCacheThread)
		sCacheThread = me;
	else if (sCacheThread != me)
		superassertf("0", "All ErrorTextFileCache stuff must occur in the same thread", 1, __FILE__, __LINE__);
}

void ErrorTextFileCacheSetFolder(const char *binFile)
{
	std::string dir, stem;
	splitBinPath(binFile, &dir, &stem);
	// The checksum keeps bins of one name in different folders apart. For "bin/a.bin" the sum of
	// "bin" is 40436026, giving "40436026_a"; an empty folder sums to 1. It covers the raw
	// characters, so "server/bin" and "server\bin" lead to different cache folders.
	uint32_t sum = (uint32_t)adler32(adler32(0L, Z_NULL, 0), (const Bytef *)dir.data(), (uInt)dir.size());
	quick_sprintf(sCacheFolder, sizeof(sCacheFolder), "%s\\%u_%s",
		FolderForCachedErrorTextFiles ? FolderForCachedErrorTextFiles : "", sum, stem.c_str());
}

// The bin must exist with a nonzero size and time, or this asserts. As a side effect it points
// sCacheFolder at this bin.
void ErrorTextFileCacheFileName(const char *binFile, char **out)
{
	// clang-format off
	if (!fileExistsEx(binFile, 1))
		superassertf("fileExistsEx(pFullBinPath, 1)", NULL, 1, __FILE__, __LINE__);
	int iBinSize = fileSize(binFile, 1);
	uint32_t iModTime = fileLastChangedSS2000(binFile);
	if (!(iBinSize && iModTime))
		superassertf("iBinSize && iModTime", NULL, 1, __FILE__, __LINE__);
	// clang-format on
	ErrorTextFileCacheSetFolder(binFile);
	// A bin of 2048 bytes changed at 700000000 gets "2048_700000000.txt". Once the bin is rebuilt
	// with another size or time, the old error file no longer matches.
	estrPrintf(out, "%s\\%u_%u.txt", sCacheFolder, (uint32_t)iBinSize, iModTime);
}

// Empties the bin's cache folder, removing error files of earlier builds, and opens a fresh
// recording. The folder name must already be set by ErrorTextFileCacheStart.
void ErrorTextFileCacheBegin(void)
{
	deleteDirectoryTree(sCacheFolder, 1);
	char folder[530];
	quick_sprintf(folder, sizeof(folder), "%s\\", sCacheFolder); // the folder itself too
	makeDirectoryTree(folder);
	quick_sprintf(sRecordingFileName, sizeof(sRecordingFileName), "%s\\errors.txt", sCacheFolder);
	sRecordingFile = x_fopen(sRecordingFileName, "wt");
	if (!sRecordingFile) {
		superassertf("spTextFileForCachedErrors", NULL, 1, __FILE__, __LINE__);
		return;
	}
	x_fprintf(sRecordingFile, "{\n\n");
}

// Works equally when no error came in and no file was opened. The callback goes first, so nothing
// is recorded once the file is closed.
void ErrorTextFileCacheEnd(void)
{
	errorTrackerSetSentErrorCallback(NULL);
	if (sRecordingFile) {
		x_fclose(sRecordingFile);
		sRecordingFile = NULL;
	}
}

// Renames the recording to the name tied to the finished bin. Call it after ErrorTextFileCacheEnd
// has closed the file and after the bin is written. A load without errors leaves no error file.
void ErrorTextFileCacheCommit(const char *binFile)
{
	if (!sCachedErrorCount)
		return;
	// clang-format off
	if (!fileExistsEx(sRecordingFileName, 1)) {
		superassertf("fileExistsEx(spFileNameForCachedErrors, 1)", NULL, 1, __FILE__, __LINE__);
		return;
	}
	// clang-format on
	char *name = NULL;
	ErrorTextFileCacheFileName(binFile, &name);
	MoveFileEx_UTF8(sRecordingFileName, name, MOVEFILE_REPLACE_EXISTING);
	estrDestroy(&name);
}

void ErrorTextFileCacheReplay(const char *binFile)
{
	ErrorTextFileCacheCheckThread();
	char *name = NULL;
	ErrorTextFileCacheFileName(binFile, &name);
	ErrorDataCacheList list;
	StructInit(parse_ErrorDataCacheList, &list);
	// The error file is loaded as plain text with no bin name, so no bin is made for it. If it is
	// missing, the list stays empty and nothing is sent.
	if (fileExistsEx(name, 1))
		ParserLoadFilesInternal(NULL, name, NULL, NULL, PARSER_INTERNALLOAD, parse_ErrorDataCacheList, &list, NULL,
			false, NULL);
	if (eaSize(&list.Error)) {
		printf_timed("Found cached errors associated with %s:\n", binFile);
		for (int i = 0; i < eaSize(&list.Error); i++) {
			ErrorData *e = list.Error[i];
			printf_timed("Reporting cached error for filename %s: %s\n", e->DataFile ? e->DataFile : "",
				e->ErrorString ? e->ErrorString : "");
			errorTrackerSendError(e);
		}
	}
	StructDeInitVoid(parse_ErrorDataCacheList, &list);
	estrDestroy(&name);
}

int ErrorTextFileCacheExists(const char *binFile)
{
	// Tests beforehand what ErrorTextFileCacheFileName asserts, so a missing or empty bin simply
	// answers 0.
	if (!binFile || !fileExistsEx(binFile, 1) || !fileSize(binFile, 1) || !fileLastChangedSS2000(binFile))
		return 0;
	char *name = NULL;
	ErrorTextFileCacheFileName(binFile, &name);
	int exists = fileExistsEx(name, 1);
	estrDestroy(&name);
	return exists;
}

void ErrorTextFileCacheRecordError(ErrorData *error)
{
	ErrorTextFileCacheCheckThread();
	// The file is opened at the first error, so a clean load neither creates nor empties a cache
	// folder.
	if (!sRecordingFile)
		ErrorTextFileCacheBegin();
	// Opening can fail, so the file is tested again. Errors dropped here are not counted.
	if (!sRecordingFile || !error)
		return;
	char *text = NULL;
	ParserWriteText(&text, parse_ErrorData, error, 0, 0, 0, 0, 0, NULL);
	x_fprintf(sRecordingFile, "Error\n%s\n\n", text ? text : "");
	estrDestroy(&text);
	sCachedErrorCount++;
}

// Returns 0 without a cache folder, and the driver then skips the end and commit steps. On 1,
// errors sent from now on go to ErrorTextFileCacheRecordError until the end call.
int ErrorTextFileCacheStart(const char *binFile)
{
	if (!FolderForCachedErrorTextFiles || !FolderForCachedErrorTextFiles[0])
		return 0;
	sCachedErrorCount = 0;
	ErrorTextFileCacheCheckThread();
	errorTrackerSetSentErrorCallback(ErrorTextFileCacheRecordError);
	ErrorTextFileCacheSetFolder(binFile);
	return 1;
}

int ErrorTextFileCacheCount(void)
{
	return sCachedErrorCount;
}

// ---- reading one file ---------------------------------------------------------------------

int ParserReadTextFile(const char *fileName, ParseTable *pti, void *structptr, int flags)
{
	fileEnsureInitialized();
	// The name travels as a file spec, so a ";" in it would split it into two files and one
	// leading "/" is dropped. With no bin name, nothing is written to disk as a bin.
	return ParserLoadFilesInternal(NULL, fileName, NULL, NULL, flags | PARSER_INTERNALLOAD, pti, structptr, NULL, false,
		NULL);
}

namespace {

// The user data is the address of the caller's estring. Each message is added with a line feed, so
// several errors end up one after another.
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
	// The callback must be popped again after the load, or later errors would go on being written
	// through the caller's pointer. Text already in the string is kept, with new messages
	// following it.
	errorfPushCallback(appendErrorText, errorText);
	int result = ParserReadTextFile(fileName, pti, structptr, flags);
	errorfPopCallback();
	return result;
}

#include "textparserload_cpp_ast.cpp"
