// Loading messages and translations (see MessageLoad.h).
#include "MessageLoad.h"

#include "AppLocale_h_enums.h"
#include "CommandTranslation.h"
#include "FolderCache.h"
#include "GlobalConfig.h"
#include "GlobalTypes.h"
#include "Message_h_ast.h"
#include "ReferenceSystem.h"
#include "ResourceDiskLoad.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceNames.h"
#include "ResourceValidation.h"
#include "autorun.h"
#include "binning.h"
#include "cmdparse.h"
#include "earray.h"
#include "error.h"
#include "errorlogs.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "hogg.h"
#include "loadprint.h"
#include "memtrack.h"
#include "metatask.h"
#include "quickprintf.h"
#include "sharedmemory.h"
#include "stringcache.h"
#include "structinternals.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserbinary.h"
#include "textparserdictionary.h"
#include "textparserload.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utf8.h"

#include <string.h>

// Also makes a development server read every translation table, which it otherwise skips unless
// another condition in loadServer asks for them.
uint8_t ForceLoadAllTranslations;
// Acts in development mode only when creating fakes, but on a server it also causes the real
// translations to be loaded first, so that a fake is made only for a message that has no
// translation.
uint8_t AddFakeTranslations;
uint8_t VerifyAllLoadedMessagesAreTranslated;
// While set, translations are read from their text files, unshared, because the bins do not carry
// the English column that the check compares.
uint8_t CheckForChangedDefaultStringsForTranslations;
AUTO_CMD_INT(ForceLoadAllTranslations, ForceLoadAllTranslations);
AUTO_CMD_INT(AddFakeTranslations, AddFakeTranslations);
AUTO_CMD_INT(VerifyAllLoadedMessagesAreTranslated, VerifyAllLoadedMessagesAreTranslated);
AUTO_CMD_INT(CheckForChangedDefaultStringsForTranslations, CheckForChangedDefaultStringsForTranslations)
	ACMD_FLAGS(0x2) ACMD_COMMENT("if true, then when loading translations, check if the default string has changed (ie, the english \nstring has changed since the strings were translated)");

// Semicolon-separated folders. A server reads all of defs, while the client list below names only
// the defs subfolders it needs.
const char kServerMessageDirs[] = "ui;messages;defs;ai;maps;object_library;genesis;gateway";
static const char kClientMessageDirs[] = "ui;messages;maps;defs/costumes/definitions;defs/species;defs/classes;"
										 "defs/config;genesis/UGCInfo_SeriesEditor;defs/powers";
// One pattern for each folder in kClientMessageDirs. A folder added to only one of the two lists
// would be loaded but not watched, or watched but not loaded.
static const char *const kClientWatchPatterns[] = {"ui/*.ms", "messages/*.ms", "maps/*.ms",
	"defs/costumes/definitions/*.ms", "defs/species/*.ms", "defs/classes/*.ms", "defs/config/*.ms",
	"genesis/UGCInfo_SeriesEditor/*.ms", "defs/powers/*.ms"};

const char *msgGetClientMessageDirs(void)
{
	return kClientMessageDirs;
}

// The server load's flags: the resource manager's USER_NS and SHAREDMEMORY
// over the parser's optional-file flag.
enum { kServerLoadFlags = 0x3000020 };

// Set once by msgLoadAllMessages; later calls return at once because of it.
static bool sLoaded;
// msgValidateCB strips and translates messages only while this is set. With it clear, messages
// read from text are checked but keep all their fields.
static bool sLoading;            // message files are being read or reloaded
static int sLoadingLocale;       // the last locale given to the translation load
static int sBinLocale;           // the locale a multi-locale bin pass translates for
static bool sInBinPass;
// One table per locale, created at the first difference found: message key to the English text
// that the translation was made from. An entry stays NULL when nothing differed.
static StashTable sChanged[LOCALE_ID_COUNT];

bool msgIsLoading(void) { return sLoading; }
bool msgIsLoaded(void) { return sLoaded; }

// NULL means either an index out of range or a locale with no recorded change.
StashTable msgGetChangedDefaultStrings(int localeIndex)
{
	return localeIndex >= 0 && localeIndex < LOCALE_ID_COUNT ? sChanged[localeIndex] : NULL;
}

// ---- process kinds -----------------------------------------------------------------

static bool isServerKind(void)
{
	return IsGameServerBasedType() || IsLoginServer() || IsChatServer() || IsTicketTracker() ||
		IsAuctionServer() || IsUGCSearchManager() || IsGuildServer() || IsGatewayServer() ||
		IsGatewayLoginLauncher();
}

// These three kinds of server skip the translated command names both at load and when a
// translation file is reloaded.
static bool buildsCommandNames(void)
{
	return !IsLoginServer() && !IsAuctionServer() && !IsUGCSearchManager();
}

// Settable: the PO export takes only messages whose scope holds this text.
char *RestrictPoScope;
AUTO_CMD_ESTRING(RestrictPoScope, RestrictPoScope) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN ACMD_ACCESSLEVEL(0);

// True when at least one locale was requested for export. It changes how messages load: clients
// keep the scope and description, and servers make both loading passes.
static bool exportingPOFiles(void)
{
	return ea32Size(&eaLocalesToMake) > 0;
}

// Run at the end of msgLoadAllMessages, before a bin-making run frees the translation tables. With
// no runner set, the export step is skipped.
static void (*sPOExportRunner)(void);

void msgSetPOExportRunner(void (*runner)(void))
{
	sPOExportRunner = runner;
}

// ---- translation dictionaries -----------------------------------------------------------

static TranslatedMessageDictionary *dictOfLocale(int localeIndex, bool create)
{
	// gTranslationDicts may not exist yet, so callers must handle NULL even when they ask for
	// creation.
	if (!gTranslationDicts || localeIndex < 0 || localeIndex >= LOCALE_ID_COUNT)
		return NULL;
	if (!gTranslationDicts[localeIndex] && create)
		gTranslationDicts[localeIndex] =
			(TranslatedMessageDictionary *)StructCreate(parse_TranslatedMessageDictionary);
	return gTranslationDicts[localeIndex];
}

// The DefaultString column of TranslatedMessage: read only while change
// checking is on, else accepted and dropped.
static ParseTable *defaultStringColumn(void)
{
	for (ParseTable *col = parse_TranslatedMessage; col->name && col->type != TOK_END; col++)
		if (!strcmp(col->name, "DefaultString"))
			return col;
	return NULL;
}

// Switches the column on or off by rewriting its type in the shared parse table, so the setting
// affects every later read of TranslatedMessage until it is switched back.
static void readDefaultStrings(bool read)
{
	static uint64_t sReadType;
	ParseTable *col = defaultStringColumn();
	if (!col)
		return;
	// The original type word, with its flags, is saved before the first switch to TOK_IGNORE.
	// Without it the column could not be turned on again. Later calls find it saved and leave it
	// alone.
	if (!sReadType && TOK_GET_TYPE(col->type) != TOK_IGNORE)
		sReadType = col->type;
	if (sReadType)
		col->type = read ? sReadType : (uint64_t)TOK_IGNORE;
}

// Reads one locale's files into its dictionary. The folders are searched for names ending in
// ".<name>.translation". Shared memory is used only when the caller asks for it and a bin name
// remains after the change-checking test.
static void loadLocaleFiles(int localeIndex, const char *name, const char *dirs, const char *binName, bool shared)
{
	TranslatedMessageDictionary *dict = dictOfLocale(localeIndex, true);
	if (!dict)
		return;
	char spec[128];
	quick_sprintf(spec, sizeof(spec), ".%s.translation", name);
	bool changeChecking = CheckForChangedDefaultStringsForTranslations != 0;
	readDefaultStrings(changeChecking);
	if (changeChecking)
		binName = NULL; // the column is in no bin
	if (shared && binName) {
		char sharedName[128];
		quick_sprintf(sharedName, sizeof(sharedName), "Translation%s", name);
		ParserLoadFilesSharedSize(sharedName, dirs, spec, binName, PARSER_OPTIONALFLAG,
			parse_TranslatedMessageDictionary, dict, __FILE__, __LINE__);
	} else {
		ParserLoadFiles(dirs, spec, binName, PARSER_OPTIONALFLAG, parse_TranslatedMessageDictionary, dict);
	}
	// The English texts have served their purpose by now: the fixup compared them as each entry
	// was read. They are freed so that the table holds only keys and translations.
	if (changeChecking)
		for (int i = 0; i < eaSize(&dict->Message); i++)
			if (dict->Message[i]->DefaultString) {
				StructFreeString(dict->Message[i]->DefaultString);
				dict->Message[i]->DefaultString = NULL;
			}
	// Back to the ignored state set at start-up, so that other reads of translations do not pick
	// the column up.
	readDefaultStrings(false);
	msgRebuildTranslationLookup(dict);
}

static void watchTranslationFiles(int localeIndex);

// "Untranslated ..." and "Possible bad encoding ..." over every message.
static void verifyTranslated(int localeIndex, const char *name)
{
	Language language = locGetLanguage(localeIndex);
	ResourceIterator it = {};
	if (!resInitIterator("Message", &it))
		return;
	const char *key;
	void *object;
	while (resIteratorGetNext(&it, &key, &object)) {
		// Messages marked DoNotTranslate are passed over. A client message that had to use a
		// fallback language still counts as untranslated, because translateLocally sets
		// FailedLocalTranslation even when the fallback supplies a text.
		const Message *m = (const Message *)object;
		if (!m || m->DoNotTranslate)
			continue;
		const char *def = m->DefaultString ? m->DefaultString : "";
		const TranslatedMessage *tm = langFindTranslatedMessage(language, m);
		// 0xC3 is the UTF-8 lead byte of U+00C0 to U+00FF. A text encoded twice often starts with
		// it, but so does one that properly begins with an accented capital such as C3 89, hence
		// the word "possible" in the report.
		if (!tm || (m->LocallyTranslated && m->FailedLocalTranslation))
			Errorf(1, __FILE__, __LINE__, "Untranslated message for lang=%s key=\"%s\" default=\"%s\"", name,
				m->MessageKey, def);
		else if (tm->TranslatedString && (unsigned char)tm->TranslatedString[0] == 0xC3)
			Errorf(1, __FILE__, __LINE__, "Possible bad encoding in translated string for lang=%s key=\"%s\" default=\"%s\"",
				name, m->MessageKey, def);
	}
	resFreeIterator(&it);
}

// Also installed as the message layer's translations loader, so it can run outside the start-up
// load. An unsupported locale is logged and changes nothing.
void msgLoadTranslationsForLocale(int localeIndex)
{
	const char *name = locGetName(localeIndex);
	if (!name) {
		printf_timed("A language translation was requested for locale %d, that is not supported.", localeIndex);
		return;
	}
	// Set before the files are read, since recordChangedDefault uses it to pick the table. With
	// quickLoadMessages the locale is noted but nothing is read.
	sLoadingLocale = localeIndex;
	if (quickLoadMessages)
		return;
	TranslatedMessageDictionary *dict = dictOfLocale(localeIndex, true);
	loadstart_printf("Loading %s translations...", name);
	char bin[128];
	quick_sprintf(bin, sizeof(bin), "Translation%s.bin", name);
	loadLocaleFiles(localeIndex, name, "messages;defs", bin, true);
	loadend_printf("done (%d loaded)", dict ? eaSize(&dict->Message) : 0);
	if (isDevelopmentMode())
		watchTranslationFiles(localeIndex);
	// Locale 0 is the default language and needs no translation, so it is not verified.
	if (localeIndex != 0 && VerifyAllLoadedMessagesAreTranslated)
		verifyTranslated(localeIndex, name);
}

// Locale indices, as passed to msgLoadTranslationsForLocale, not Language values.
enum { kLocaleGerman = 4, kLocaleFrench = 5 };

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void LoadAllTranslations(void)
{
	msgLoadTranslationsForLocale(kLocaleGerman);
	msgLoadTranslationsForLocale(kLocaleFrench);
}

// ---- the translation tables' reading checks ------------------------------------------------

// The well-formedness of a translation; the report names the first bad byte.
static bool translationIsValid(const TranslatedMessage *tm)
{
	const char *bad = NULL;
	if (!tm->TranslatedString || UTF8StringIsValid(tm->TranslatedString, &bad))
		return true;
	Errorf(1, __FILE__, __LINE__, "Translation for messagekey \"%s\" has invalid UTF8. Err=\"%s\"",
		tm->MessageKey ? tm->MessageKey : "", bad ? bad : "");
	return false;
}

// A translation read while its English text is read too: a text that no
// longer matches the message's (case ignored) goes to the locale's table.
static void recordChangedDefault(const TranslatedMessage *tm)
{
	// The locale index comes from sLoadingLocale because an entry does not say which locale its
	// file belongs to.
	if (!tm->MessageKey || !tm->DefaultString || sLoadingLocale < 0 || sLoadingLocale >= LOCALE_ID_COUNT)
		return;
	const Message *m = (const Message *)RefSystem_ReferentFromString("Message", tm->MessageKey);
	// For example, "Save" against "SAVE" counts as unchanged, while "Save" against "Save file" is
	// recorded. Keys without a message, or whose message has no text, are skipped.
	if (!m || !m->DefaultString || !utils_stricmp(m->DefaultString, tm->DefaultString))
		return;
	if (!sChanged[sLoadingLocale])
		sChanged[sLoadingLocale] = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
	stashAddPointer(sChanged[sLoadingLocale], tm->MessageKey, (void *)allocAddCaseSensitiveString(tm->DefaultString),
		true);
}

// Runs once per entry as it is read from text. Returning 0 marks the entry as failed, and invalid
// entries are not compared with the current English text.
static int translatedMessageFixup(TranslatedMessage *tm, int eventType, void *extra)
{
	(void)extra;
	if (!tm || eventType != FIXUPTYPE_POST_TEXT_READ)
		return 1;
	if (!translationIsValid(tm))
		return 0;
	recordChangedDefault(tm);
	return 1;
}
AUTO_FIXUPFUNC(translatedMessageFixup, TranslatedMessage);

// Entries a file gave with invalid UTF-8 are dropped (their reading reported
// them); the lookup follows every load.
static int translatedMessageDictionaryFixup(TranslatedMessageDictionary *dict, int eventType, void *extra)
{
	(void)extra;
	if (!dict)
		return 1;
	if (eventType == FIXUPTYPE_POST_TEXT_READ) {
		// Walks backwards so that removing entry i does not shift the entries still to be visited.
		for (int i = eaSize(&dict->Message) - 1; i >= 0; i--) {
			TranslatedMessage *tm = dict->Message[i];
			const char *bad = NULL;
			if (tm && tm->TranslatedString && !UTF8StringIsValid(tm->TranslatedString, &bad)) {
				StructDestroy(parse_TranslatedMessage, tm);
				eaRemove(&dict->Message, i);
			}
		}
	}
	if (eventType == FIXUPTYPE_POST_TEXT_READ || eventType == FIXUPTYPE_POST_LOAD)
		msgRebuildTranslationLookup(dict);
	return 1;
}
AUTO_FIXUPFUNC(translatedMessageDictionaryFixup, TranslatedMessageDictionary);

// ---- per-message work ----------------------------------------------------------------

void msgCheckLoaded(const Message *m)
{
	if (!m)
		return;
	const char *file = m->Filename;
	const char *bad = NULL;
	if (!m->DefaultString)
		ErrorFilenamef(__FILE__, __LINE__, file, "Message loaded with no Default String!");
	else if (!UTF8StringIsValid(m->DefaultString, &bad))
		ErrorFilenamef(__FILE__, __LINE__, file, "Message %s: Translation is not a valid UTF-8 string! Problem starts at: %s",
			m->MessageKey ? m->MessageKey : "", bad ? bad : "");
	if (!m->MessageKey)
		ErrorFilenamef(__FILE__, __LINE__, file, "Message loaded with no Message Key!");
	else if (!resIsValidKeyName(m->MessageKey))
		ErrorFilenamef(__FILE__, __LINE__, file, "Message key is illegal: '%s'", m->MessageKey);
	if (!resIsValidKeyScope(m->Scope))
		ErrorFilenamef(__FILE__, __LINE__, file, "Message key scope is illegal: '%s'", m->Scope);
}

// Description belongs to the message and is freed; Scope is only cleared, and its storage is not
// released here. Calling this twice is harmless, as the second call finds nothing left to free.
void msgStripServerOnlyFields(Message *m)
{
	if (!m)
		return;
	m->Scope = NULL;
	if (m->Description) {
		StructFreeString(m->Description);
		m->Description = NULL;
	}
	m->Final = 0;
	m->DoNotTranslate = 0;
}

static void setDefaultString(Message *m, const char *text)
{
	if (m->DefaultString == text)
		return;
	// The copy is made before the old string is freed, so text may point into the string being
	// replaced.
	char *copy = StructAllocString(text);
	if (m->DefaultString)
		StructFreeString(m->DefaultString);
	m->DefaultString = copy;
}

void msgAddFakeTranslation(const Message *m, int localeIndex)
{
	if (!m || !m->MessageKey)
		return;
	Language language = locGetLanguage(localeIndex);
	if (langFindTranslatedMessage(language, m))
		return;
	const char *code = locGetCode(localeIndex);
	TranslatedMessageDictionary *dict = dictOfLocale(localeIndex, true);
	if (!code || !dict)
		return;
	char *text = NULL;
	estrPrintf(&text, "(%s %s)", code, m->DefaultString ? m->DefaultString : "");
	TranslatedMessage *tm = (TranslatedMessage *)StructCreate(parse_TranslatedMessage);
	tm->MessageKey = allocAddString(m->MessageKey);
	tm->TranslatedString = StructAllocString(text);
	estrDestroy(&text);
	// The entry joins the array before the lookup is touched: a rebuild then finds it there, while
	// an existing lookup table gets just this one addition.
	eaPush(&dict->Message, tm);
	if (!dict->sLookupTable)
		msgRebuildTranslationLookup(dict);
	else
		stashAddPointer(dict->sLookupTable, allocAddCaseSensitiveString(tm->MessageKey), tm, true);
}

// A client's message becomes the text of the locale it is loaded for.
static void translateLocally(Message *m, int localeIndex)
{
	Language language = locGetLanguage(localeIndex);
	const TranslatedMessage *tm = langFindTranslatedMessage(language, m);
	if (tm) {
		setDefaultString(m, tm->TranslatedString ? tm->TranslatedString : "");
	} else {
		// No translation: with LANGUAGE_NONE as fallback the text becomes empty, with
		// LANGUAGE_DEFAULT the English stays, and any other fallback is looked up, leaving the
		// English if that fails too.
		m->FailedLocalTranslation = 1;
		Language fallback = locGetFallbackLanguage(localeIndex);
		if (fallback == LANGUAGE_NONE) {
			setDefaultString(m, "");
		} else if (fallback != LANGUAGE_DEFAULT) {
			const TranslatedMessage *other = langFindTranslatedMessage(fallback, m);
			if (other)
				setDefaultString(m, other->TranslatedString ? other->TranslatedString : "");
		}
	}
	m->LocallyTranslated = 1;
}

static bool messageDictionaryInEditMode(void)
{
	ResourceDictionary *d = resGetDictionary("Message");
	return d && d->bEditMode;
}

// A map file other than a zone's messages: clients keep only those.
static bool isMapFileOutsideZones(const char *file)
{
	if (!file || utils_strnicmp(file, "maps/", 5))
		return false;
	return strFindNoCaseConst(file, ".zone.ms") == NULL;
}

// Called by the resource system for each message. Returns -1 for the two events handled here and
// -2 for every other one.
int msgValidateCB(int eType, const char *dictName, const char *resourceName, void *pObject, int clientId)
{
	(void)dictName, (void)resourceName, (void)clientId;
	Message *m = (Message *)pObject;
	if (eType == RESVALIDATE_POST_TEXT_READING) {
		msgCheckLoaded(m);
		// Outside a load, for instance during an edit or the second server pass, the message is
		// checked and otherwise left as it was read.
		if (!sLoading || !m)
			return -1;
		if (!IsClient()) {
			msgStripServerOnlyFields(m);
			return -1;
		}
		if (isMapFileOutsideZones(m->Filename)) {
			DoNotLoadCurrentResource();
			return -1;
		}
		// An export still needs the scope, by which RestrictPoScope selects messages, so the
		// fields stay in place then.
		if (!exportingPOFiles())
			msgStripServerOnlyFields(m);
		// During the bin pass the running client's own locale does not matter; each message is
		// translated for the locale whose bin is being made.
		int locale = sInBinPass ? sBinLocale : getCurrentLocale();
		// Comes before translateLocally for two reasons: the fake must be built from the English
		// text, and translateLocally then finds the fake and shows it.
		if (AddFakeTranslations && locale != 0 && isDevelopmentMode() && !messageDictionaryInEditMode())
			msgAddFakeTranslation(m, locale);
		if (!m->LocallyTranslated)
			translateLocally(m, locale);
		const char *bad = NULL;
		// The text may have been replaced since msgCheckLoaded looked at it, so the translated one
		// is checked as well.
		if (!m->DefaultString)
			ErrorFilenamef(__FILE__, __LINE__, m->Filename, "Message loaded with no Default String!");
		else if (!UTF8StringIsValid(m->DefaultString, &bad))
			ErrorFilenamef(__FILE__, __LINE__, m->Filename,
				"Message %s: Translation is not a valid UTF-8 string! Problem starts at: %s",
				m->MessageKey ? m->MessageKey : "", bad ? bad : "");
		return -1;
	}
	if (eType == RESVALIDATE_CHECK_REFERENCES) {
		// Locking applies only to production servers. Edit mode and user content are excluded, as
		// messages may still change there.
		if (IsServer() && isProductionMode() && !isProductionEditMode() && !gGlobalConfig.UserContent)
			RefSystem_LockDictionaryReferents("Message"); // the configuration's 0x10 bit keeps them unlocked
		return -1;
	}
	return -2;
}

// ---- reloads ---------------------------------------------------------------------------

// Whether the path ends with the suffix, case ignored.
static bool endsWithNoCase(const char *path, const char *suffix)
{
	size_t n = path ? strlen(path) : 0, k = strlen(suffix);
	return n >= k && !utils_stricmp(path + n - k, suffix);
}

// Any changed file of the locale causes a reread of all its files, because the dictionary is
// emptied as a whole. Other locales' files and ".bak" copies are ignored, and so is a locale that
// has no dictionary yet.
void msgReloadTranslationFileCB(const char *relpath, int localeIndex)
{
	if (!relpath || strEndsWith(relpath, ".bak"))
		return;
	const char *name = locGetName(localeIndex);
	TranslatedMessageDictionary *dict = dictOfLocale(localeIndex, false);
	if (!name || !dict)
		return;
	// The folder cache's patterns end at their '*': other files of the
	// folders arrive here too.
	char suffix[128];
	quick_sprintf(suffix, sizeof(suffix), ".%s.translation", name);
	if (!endsWithNoCase(relpath, suffix))
		return;
	loadstart_printf("Reloading %s translation...", name);
	// The file may still be open in the program that saved it, so wait until it can be read.
	if (relpath)
		fileWaitForExclusiveAccess(relpath);
	errorLogLastRunFileReload(relpath);
	StructResetVoid(parse_TranslatedMessageDictionary, dict);
	sLoadingLocale = localeIndex;
	// The folders match the ones first loaded for this kind of process. No bin name is passed, so
	// the edited text files are the source.
	loadLocaleFiles(localeIndex, name, IsClient() ? "messages" : "messages;defs", NULL, false);
	// Translated command names depend on the table just replaced. The callback is invoked
	// directly, with a made-up resource name and the language as its user data, to refresh them.
	if (buildsCommandNames())
		cmdTranslationMessageChangedCB(RESEVENT_RESOURCE_MODIFIED, "Message", "Command_Fake", NULL,
			(void *)(intptr_t)locGetLanguage(localeIndex));
	loadend_printf("Done.");
}

static void reloadTranslationCB(FolderCache *cache, FolderNode *node, int virtualLocation, const char *relpath,
	int when, void *userData)
{
	(void)cache, (void)node, (void)virtualLocation, (void)when;
	msgReloadTranslationFileCB(relpath, (int)(intptr_t)userData);
}

// Registers the callbacks once per locale, however often its translations are loaded; a second
// registration would reload the files twice for each change.
static void watchTranslationFiles(int localeIndex)
{
	static bool sWatched[LOCALE_ID_COUNT];
	const char *name = locGetName(localeIndex);
	if (!name || sWatched[localeIndex])
		return;
	sWatched[localeIndex] = true;
	// Every file of the translation folders; the callback keeps the locale's.
	FolderCacheSetCallbackEx(FOLDER_CACHE_CALLBACK_UPDATE, "messages/*", reloadTranslationCB,
		(void *)(intptr_t)localeIndex);
	if (!IsClient())
		FolderCacheSetCallbackEx(FOLDER_CACHE_CALLBACK_UPDATE, "defs/*", reloadTranslationCB,
			(void *)(intptr_t)localeIndex);
}

void msgReloadMessageFileCB(const char *relpath, int when)
{
	(void)when;
	// "ui/*.ms" matches every file under ui/ (a pattern ends at its '*').
	if (!endsWithNoCase(relpath, ".ms") || messageDictionaryInEditMode())
		return;
	loadstart_printf("Reloading Messages...");
	fileWaitForExclusiveAccess(relpath);
	errorLogLastRunFileReload(relpath);
	// Makes msgValidateCB treat the reread messages as in the first load, so a client translates
	// them again instead of showing the English text.
	sLoading = true;
	if (!ParserReloadFileToDictionaryWithFlags(relpath, "Message", PARSER_OPTIONALFLAG))
		ErrorFilenamef(__FILE__, __LINE__, relpath, "Error reloading message file: %s", relpath);
	sLoading = false;
	loadend_printf("done");
}

// ---- messages of an archive --------------------------------------------------------------

bool msgLoadMessagesForTextInHogg(const char *hoggPath)
{
	int code = 0;
	HogFile *hog = hoggPath ? hogFileRead(hoggPath, NULL, 1, &code, HOG_MUST_EXIST | HOG_READONLY) : NULL;
	if (!hog)
		return false;
	ResourceDictionary *dict = resGetDictionary("Message");
	// All messages of the archive are gathered as working copies and committed together after the
	// loop.
	resEditStartDictionaryModification("Message");
	for (int i = 0; dict && i < hogFileGetNumFiles(hog); i++) {
		const char *name = hogFileGetFileName(hog, i);
		if (!name || !strEndsWith(name, ".ms"))
			continue;
		uint32_t size = 0;
		char *text = (char *)hogFileExtract(hog, i, &size, NULL);
		if (!text)
			continue;
		MessageList list = {};
		ParserReadText(text, parse_MessageList, &list, 0, name, __FUNCTION__, __LINE__);
		hkFree(text);
		for (int m = 0; m < eaSize(&list.Message); m++) {
			Message *message = list.Message[m];
			// Messages with a key are handed to the dictionary as working copies; those without
			// one are destroyed here. That is why only the array is destroyed afterwards, and not
			// its elements.
			if (message && message->MessageKey)
				resEditSetWorkingCopy(dict, message->MessageKey, message);
			else
				StructDestroy(parse_Message, message);
		}
		eaDestroy(&list.Message);
	}
	resEditCommitModifications("Message", 0, 0, "msgLoadMessagesForTextInHogg");
	hogFileDestroy(hog, 1);
	return true;
}

// ---- loading everything ---------------------------------------------------------------

static void loadClientMessageDirs(const char *binName, int flags)
{
	ParserLoadFilesToDictionary(kClientMessageDirs, ".ms", binName, flags, "Message");
}

static void loadClientLocale(int localeIndex, const char *binName)
{
	const char *name = locGetName(localeIndex);
	if (!name)
		return;
	TranslatedMessageDictionary *dict = dictOfLocale(localeIndex, true);
	loadstart_printf("Loading %s translations...", name);
	loadLocaleFiles(localeIndex, name, "messages", binName, false);
	loadend_printf("done (%d loaded)", dict ? eaSize(&dict->Message) : 0);
}

static void loadClient(void)
{
	int flags = PARSER_OPTIONALFLAG;
	// Messages loaded for an export keep fields that are normally stripped, so this load is kept
	// apart from the ordinary bins.
	if (exportingPOFiles())
		flags |= PARSER_FORCEREBUILD | PARSER_DONTREBUILD;
	sLoading = true;
	if (!binIsMakeBinsMode()) {
		int locale = getCurrentLocale();
		const char *name = locGetName(locale);
		if (!name)
			name = locGetName(0);
		char bin[160];
		// Translations must be in place before the messages, since each message is translated
		// while it is read. Outside development no table is loaded here: the message bin is named
		// per locale because it holds text already translated.
		if (isDevelopmentMode() && !quickLoadMessages) {
			quick_sprintf(bin, sizeof(bin), "ClientTranslation%s.bin", name);
			loadClientLocale(locale, bin);
		}
		if (!quickLoadMessages) {
			quick_sprintf(bin, sizeof(bin), "ClientMessages%s.bin", name);
			loadClientMessageDirs(bin, flags);
		}
		resDictRegisterEventCallback("Message", cmdTranslationMessageChangedCB, (void *)(intptr_t)LANGUAGE_DEFAULT);
		if (isDevelopmentMode()) {
			watchTranslationFiles(locale);
			for (const char *pattern : kClientWatchPatterns)
				FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE, pattern, msgReloadMessageFileCB);
		}
	} else {
		loadstart_printf("Making multi-locale client bins");
		sInBinPass = true;
		// Counts down so that locale 0 comes last, leaving the default language's messages in the
		// dictionary after the pass.
		for (int locale = LOCALE_ID_COUNT - 1; locale >= 0; locale--) {
			const char *name = locGetName(locale);
			if (!name || !locIsImplemented(locale))
				continue;
			sBinLocale = locale;
			// Translating replaced the English text of the previous locale's messages, so they are
			// dropped and read again for this one.
			RefSystem_ClearDictionary("Message", 0);
			loadClientLocale(locale, NULL);
			char bin[160], dependency[160];
			quick_sprintf(bin, sizeof(bin), "ClientMessages%s.bin", name);
			quick_sprintf(dependency, sizeof(dependency), "messages/ClientMessages.%s.translation", name);
			DependencyList deps = NULL;
			// The bin contains translated text, so it must also be rebuilt when the translation
			// file changes, not only when a ".ms" file does.
			DependencyListAdd(&deps, DEPTYPE_FILEDATE, dependency, ParserGetDependencyValue(DEPTYPE_FILEDATE, dependency));
			ParserLoadFilesToDictionaryEx(kClientMessageDirs, ".ms", bin, flags, "Message", (void ***)&deps);
			DependencyListDestroy(&deps);
		}
		sInBinPass = false;
		sBinLocale = 0;
		loadend_printf("done");
	}
	Language language = locGetLanguage(getCurrentLocale());
	// Needs the translations loaded above, so it comes after both branches.
	cmdListBuildTranslatedNames(&gGlobalCmdList, language);
	sLoading = false;
}

static void loadServer(void)
{
	// A development server without any of these conditions loads no translations here. Locale 0 is
	// left out of the loop because its text is the messages' own.
	if (isProductionMode() || ForceLoadAllTranslations || IsGatewayServer() || IsGatewayLoginLauncher() ||
		sharedMemoryGetMode() == SMM_ENABLED || binIsMakeBinsMode() || AddFakeTranslations) {
		loadstart_printf("Loading Translations...");
		for (int locale = 1; locale < locGetCount(); locale++)
			msgLoadTranslationsForLocale(locale);
		loadend_printf("done.");
	}
	if (!quickLoadMessages) {
		// Three cases. An ordinary development game server makes only the second load, other
		// servers make only the first, and a bin-making or exporting run makes both with the
		// dictionary cleared in between.
		bool devServer = IsGameServerBasedType() && isDevelopmentMode();
		bool oneShot = binIsMakeBinsMode() || exportingPOFiles();
		if (!devServer || oneShot) {
			// With sLoading set, validation strips the scope and description from these messages.
			sLoading = true;
			resLoadResourcesFromDisk("Message", kServerMessageDirs, ".ms", NULL, kServerLoadFlags);
			sLoading = false;
			if (oneShot) {
				loadstart_printf("Clearing ref dictionary between binnings...");
				RefSystem_ClearDictionary("Message", 0);
				loadend_printf("Done");
			}
		}
		// sLoading is clear here, so the messages in "Message-Dev.bin" keep the fields that the
		// first load strips.
		if (devServer || oneShot)
			resLoadResourcesFromDisk("Message", kServerMessageDirs, ".ms", "Message-Dev.bin", kServerLoadFlags);
	}
	resDictRegisterEventCallback("Message", cmdTranslationMessageChangedCB, (void *)(intptr_t)LANGUAGE_DEFAULT);
	// Runs over the finished dictionary because servers do not add fakes during validation; only
	// clients do that.
	if (isDevelopmentMode() && AddFakeTranslations) {
		loadstart_printf("Adding Fake Translations...");
		ResourceIterator it = {};
		if (resInitIterator("Message", &it)) {
			const char *key;
			void *object;
			while (resIteratorGetNext(&it, &key, &object))
				for (int locale = locGetCount() - 1; locale >= 1; locale--)
					if (locIsImplemented(locale))
						msgAddFakeTranslation((const Message *)object, locale);
			resFreeIterator(&it);
		}
		loadend_printf(" done.");
	}
	// Comes last so that fake translations are included in the command names too. Locales without
	// a dictionary are skipped.
	if (buildsCommandNames() && gTranslationDicts) {
		for (int locale = 0; locale < LOCALE_ID_COUNT; locale++) {
			if (!gTranslationDicts[locale])
				continue;
			PERFINFO_AUTO_START("GenerateMapForLanguage");
			cmdListBuildTranslatedNames(&gGlobalCmdList, locGetLanguage(locale));
			PERFINFO_AUTO_STOP();
		}
	}
}

// Loads everything once for this kind of process: servers load translation tables beside English
// messages, while clients load messages translated into one locale. A process of neither kind
// loads nothing but is still marked as loaded. The return value is true in every case.
bool msgLoadAllMessages(void)
{
	if (sLoaded)
		return true;
	loadstart_printf("Loading Messages...");
	if (quickLoadMessages) {
		if (getCurrentLocale() != 0)
			Errorf(1, __FILE__, __LINE__, "-quickLoadMessages overrides non-default locale setting \"%s\".",
				locGetName(getCurrentLocale()) ? locGetName(getCurrentLocale()) : "");
		// No messages will be loaded, so references to them cannot be resolved and must not be
		// validated.
		RefSystem_SetDictionarySkipsRefValidation("Message", 1);
	}
	if (isServerKind())
		loadServer();
	else if (IsClient())
		loadClient();
	sLoaded = true;
	msgPoolQueueCompaction();
	if (exportingPOFiles() && sPOExportRunner)
		sPOExportRunner();
	// A bin-making run has no further use for the tables once the messages are loaded and any
	// export has run.
	if (binIsMakeBinsMode() && gTranslationDicts) {
		for (int locale = 0; locale < LOCALE_ID_COUNT; locale++) {
			if (gTranslationDicts[locale]) {
				StructDestroy(parse_TranslatedMessageDictionary, gTranslationDicts[locale]);
				gTranslationDicts[locale] = NULL;
			}
		}
	}
	loadend_printf("done (%d messages)", RefSystem_GetReferentCount("Message"));
	return true;
}

// Resets this module's load state and frees the changed-text tables. Translation dictionaries,
// registered file watches and the export runner are left as they are.
void msgLoadResetForTest(void)
{
	sLoaded = false;
	sLoading = false;
	sLoadingLocale = 0;
	sBinLocale = 0;
	sInBinPass = false;
	for (StashTable &t : sChanged) {
		if (t)
			stashTableDestroy(t);
		t = NULL;
	}
}

// ---- start-up ---------------------------------------------------------------------------

static void msgLoadAllMessagesTask(void)
{
	msgLoadAllMessages();
}

// Step 5, after the dictionary: the loader behind the message layer's
// lookups, the validation of loaded messages, and the function of the
// start-up task "AS_Messages" (registered by name in step 4).
static void msgSetupLoading(void)
{
	msgSetTranslationsLoader(msgLoadTranslationsForLocale);
	// Establishes the normal state, with the English column ignored, and saves its real type
	// before any translation is read.
	readDefaultStrings(false);
	if (resGetDictionary("Message"))
		resDictManageValidation("Message", msgValidateCB);
	// Fills in only an entry that has the expected name and no function yet, so a function already
	// set is kept. If the task does not exist, nothing is attached.
	if (MetaTaskTask *task = metaTaskFindTask(metaTaskFind("startup"), "AS_Messages"))
		for (int i = 0; i < eaSize(&task->ppFunctions); i++)
			if (!task->ppFunctions[i]->fn && task->ppFunctions[i]->name &&
				!strcmp(task->ppFunctions[i]->name, "msgLoadAllMessages"))
				task->ppFunctions[i]->fn = msgLoadAllMessagesTask;
}
AUTO_RUN(msgSetupLoading, 200);
