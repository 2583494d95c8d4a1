// PO export: see MessagePOExport.h.
#include "MessagePOExport.h"

#include <windows.h>

#include <algorithm>
#include <string.h>

#include "GlobalTypes.h"
#include "Message.h"
#include "MessageLoad.h"
#include "MessageReport.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "quickprintf.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "logging.h"
#include "timing.h"

#include "MessagePOExport_h_ast.h"

// The mark bits of Message.scratchMarks: claimed by a named category, and
// a member of the category being written.
enum { kMarkClaimed = 1, kMarkMember = 2 };

static const char kCategoriesFile[] = "server/config/POExportCategories.txt";

// Points into the groups that sGroupList owns, with each group's own CombinedString as key, so
// that string must not change while the group is listed.
static StashTable sGroups; // CombinedString -> MessageGroupForExport
static MessageGroupForExport **sGroupList;
// Locale names gathered over the whole run, so each problem is reported once at the end. The last
// affected locale picks the translation file named in the report; -1 means none.
static char *sDupeLocales, *sAltLocales;
static int sLastDupeLocale = -1, sLastAltLocale = -1;

static void defaultExit(int code)
{
	ExitProcess((UINT)code);
}
static void (*sExit)(int code) = defaultExit;

void msgPOExportSetExitForTest(void (*exitFn)(int code))
{
	sExit = exitFn ? exitFn : defaultExit;
}

// ---- texts ------------------------------------------------------------------------

void msgAppendPOEscaped(char **out, const char *text)
{
	// Works byte by byte; no byte of a multi-byte UTF-8 character equals one of the four escaped
	// characters, so such text passes unchanged. Null appends nothing. Say "hi" becomes Say
	// \"hi\".
	for (const char *p = text ? text : ""; *p; p++) {
		switch (*p) {
		case '\n':
			estrAppend2(out, "\\n");
			break;
		case '\r':
			estrAppend2(out, "\\r");
			break;
		case '"':
			estrAppend2(out, "\\\"");
			break;
		case '\\':
			estrAppend2(out, "\\\\");
			break;
		default:
			estrConcatChar(out, *p, 1);
		}
	}
}

// An empty msgid marks the gettext header entry, whose msgstr is made of the quoted lines after
// it. The last, empty element gives the blank line before the first entry.
static const char *const kHeaderLines[] = {
	"# Translations template for {Product}_class.",
	"# Copyright (C) 2011 ORGANIZATION",
	"# This file is distributed under the same license as the {Product}_class",
	"# project.",
	"# FIRST AUTHOR <EMAIL@ADDRESS>, 2011.",
	"#",
	"#, fuzzy",
	"msgid \"\"",
	"msgstr \"\"",
	"\"Project-Id-Version: {Product}_class VERSION\\n\"",
	"\"Report-Msgid-Bugs-To: EMAIL@ADDRESS\\n\"",
	"\"PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\\n\"",
	"\"Last-Translator: FULL NAME <EMAIL@ADDRESS>\\n\"",
	"\"Language-Team: LANGUAGE <LL@li.org>\\n\"",
	"\"MIME-Version: 1.0\\n\"",
	"\"Content-Type: text/plain; charset=utf-8\\n\"",
	"\"Content-Transfer-Encoding: 8bit\\n\"",
	"\"Generated-By: Babel None\\n\"",
	"",
};

const char *msgPOHeader(void)
{
	// One static buffer is rebuilt on each call, so the result is good only until the next one.
	// The placeholder is 9 characters long: the length compared and the distance skipped.
	static char *header;
	estrClear(&header);
	const char *product = GetProductName();
	for (const char *line : kHeaderLines) {
		for (const char *p = line; *p;) {
			if (!strncmp(p, "{Product}", 9)) {
				estrAppend2(&header, product ? product : "");
				p += 9;
			} else {
				estrConcatChar(&header, *p++, 1);
			}
		}
		estrAppend2(&header, "\n");
	}
	return header;
}

// Tries the part at each position, ignoring case. An empty part matches any text but null, and
// null on either side never matches.
static bool containsNoCase(const char *text, const char *part)
{
	if (!text || !part)
		return false;
	size_t n = strlen(part);
	for (const char *p = text; *p; p++)
		if (!fast_strnicmp(p, part, n))
			return true;
	return !n;
}

bool msgTranslationChanged(int localeIndex, const char *key)
{
	// The table is null until a change is recorded for the locale, and then nothing counts as
	// changed. A key that the string pool lookup does not find gives false as well.
	StashTable changed = msgGetChangedDefaultStrings(localeIndex);
	const char *pooled = key ? allocFindString(key) : NULL;
	void *value;
	return changed && pooled && (stashFindPointer(changed, pooled, &value) || stashFindPointer(changed, key, &value));
}

// ---- membership --------------------------------------------------------------------

// The priority key patterns: one empty pattern, so the category stays empty.
static const char *const kPriorityPatterns[] = {""};

bool msgIsPriorityMessage(const Message *message, const char *categoryName)
{
	if (!message || !categoryName || fast_stricmp(categoryName, "Priority"))
		return false;
	for (const char *pattern : kPriorityPatterns)
		if (message->MessageKey && strMatchWildcard(pattern, message->MessageKey, 0, 1))
			return true;
	return false;
}

// The answer depends on the marks left by categories written earlier. Priority is settled first,
// by key alone, whatever is claimed. Without a category struct every unclaimed message belongs:
// all of them for Everything, which runs before any claim, and the remainder for Uncategorized,
// which runs last.
bool msgIsInCategory(Message *message, MessageCategoryForLocalization *category, const char *categoryName)
{
	if (!message)
		return false;
	if (categoryName && !fast_stricmp(categoryName, "Priority"))
		return msgIsPriorityMessage(message, categoryName);
	if (!category)
		return !(message->scratchMarks & kMarkClaimed);
	if (message->scratchMarks & kMarkClaimed)
		return false;
	for (int i = 0; i < eaSize(&category->FileNameSubString); i++)
		if (containsNoCase(message->Filename, category->FileNameSubString[i]))
			return true;
	return false;
}

// ---- one category ------------------------------------------------------------------

enum { kViewAll, kViewUntranslated, kViewTransChanged, kViewAllButTransChanged, kViewDupes, kViewCount };
// Indexed by the kView values, so both lists must keep the same order. Base translations/German_X
// and category Everything give translations/German_X_All/Everything.po.
static const char *const kViewFormats[kViewCount] = {"%s_All/%s.po", "%s_Untranslated/%s.po",
	"%s_TransChanged/%s.po", "%s_AllBut_TransChanged/%s.po", "%s_Dupes/%s.po"};

static void exportBase(char **base, int localeIndex)
{
	const char *locale = locGetName(localeIndex);
	const char *type = GlobalTypeToName(GetAppGlobalType());
	estrPrintf(base, "%s/translations/%s_%s", fileDataDir(), locale ? locale : "", type ? type : "");
}

static Message *findMessage(const char *key)
{
	return (Message *)RefSystem_ReferentFromString("Message", key);
}

// Opens the view files, turns each group into one entry text, appends that to the views it fits,
// then writes word counts and statistics. Membership is tested per message, so a group can be
// split between categories, each listing just its own keys.
const char *msgExportPOCategory(MessageGroupForExport **groups, MessageCategoryForLocalization *category,
	const char *categoryName, int localeIndex, Language language, POFileStats *stats)
{
	if (!categoryName)
		return "NULL pCategoryName";
	bool everything = !fast_stricmp(categoryName, "Everything");
	// The Dupes view exists only for Everything on a game-server type of process; otherwise its
	// file pointer stays null, which the steps below test for.
	bool withDupes = everything && IsGameServerBasedType();
	char *base = NULL, *path = NULL;
	exportBase(&base, localeIndex);
	FileWrapper *files[kViewCount] = {};
	int words[kViewCount] = {};
	for (int v = 0; v < kViewCount; v++) {
		if (v == kViewDupes && !withDupes)
			continue;
		estrPrintf(&path, kViewFormats[v], base, categoryName);
		makeDirectoriesForFile(path);
		files[v] = x_fopen(path, "wt");
		if (!files[v]) {
			for (int o = 0; o < v; o++)
				if (files[o])
					x_fclose(files[o]);
			estrDestroy(&base);
			estrDestroy(&path);
			return "Couldn't create out file";
		}
		x_fprintf(files[v], "%s", msgPOHeader());
	}

	bool alternates = false;
	char *entry = NULL;
	const char **scopes = NULL, **keys = NULL, **translations = NULL;
	Message **members = NULL;
	// Walks the sorted list from its end, so entries come out in descending order of their groups'
	// first keys: with groups starting at a.1 and b.1, b.1 is written first.
	for (int g = eaSize(&groups) - 1; g >= 0; g--) {
		MessageGroupForExport *group = groups[g];
		eaClear(&scopes);
		eaClear(&keys);
		eaClear(&translations);
		eaClear(&members);
		bool anyScope = false, untranslatedMember = false, changed = false;
		const char *description = NULL;
		for (int k = 0; k < eaSize(&group->MessageKeys); k++) {
			Message *m = findMessage(group->MessageKeys[k]);
			if (!m)
				continue;
			if (!msgIsInCategory(m, category, categoryName)) {
				m->scratchMarks &= ~kMarkMember;
				continue;
			}
			m->scratchMarks |= kMarkMember;
			// Claiming makes the first matching category in list order the owner of the message.
			// Everything, Priority and Uncategorized pass no struct and so claim nothing.
			if (category)
				m->scratchMarks |= kMarkClaimed;
			eaPush(&members, m);
			// An empty string stands in for a missing scope, keeping scopes level with keys; once
			// one member has a scope, a line is printed for each member.
			eaPush(&scopes, m->Scope ? m->Scope : "");
			anyScope |= m->Scope && m->Scope[0];
			eaPush(&keys, m->MessageKey);
			if (!description && m->Description && m->Description[0])
				description = m->Description;
			TranslatedMessage *tm = langFindTranslatedMessage(language, m);
			const char *text = tm ? tm->TranslatedString : NULL;
			if (text && text[0]) {
				bool seen = false;
				// Keeps the distinct translations, compared with case, in key order. For keys a, b
				// and c translated Ja, Ja and Jawohl, Ja becomes the msgstr and Jawohl an
				// alternateTrans line.
				for (int t = 0; t < eaSize(&translations); t++)
					seen |= !strcmp(translations[t], text);
				if (!seen)
					eaPush(&translations, text);
			} else {
				untranslatedMember = true;
			}
			// One changed member is enough to put the whole entry in the TransChanged view.
			changed |= msgTranslationChanged(localeIndex, m->MessageKey);
		}
		if (!eaSize(&members))
			continue;

		estrClear(&entry);
		if (description) {
			estrAppend2(&entry, "#. description=");
			msgAppendPOEscaped(&entry, description);
			estrAppend2(&entry, "\n");
		}
		if (anyScope)
			for (int i = 0; i < eaSize(&scopes); i++)
				estrConcatf(&entry, "#. scope=%s\n", scopes[i]);
		for (int i = 0; i < eaSize(&keys); i++)
			estrConcatf(&entry, "#. key=%s\n", keys[i]);
		for (int i = 0; i < eaSize(&members); i++) {
			char located[MAX_PATH];
			const char *where = members[i]->Filename ? fileLocateWrite(members[i]->Filename, located, sizeof(located))
													 : NULL;
			estrConcatf(&entry, "#: %s:%d\n", where ? where : "", members[i]->LineNum);
		}
		if (eaSize(&translations) > 1) {
			alternates = true;
			for (int t = 1; t < eaSize(&translations); t++) {
				estrAppend2(&entry, "#. alternateTrans=\"");
				msgAppendPOEscaped(&entry, translations[t]);
				estrAppend2(&entry, "\"\n");
			}
		}
		// Gettext tells entries apart by msgctxt and msgid together, the same pair addToGroup
		// groups by, so equal English texts with different descriptions stay separate.
		estrAppend2(&entry, "msgctxt \"");
		msgAppendPOEscaped(&entry, description);
		estrAppend2(&entry, "\"\n");
		const char *english = members[0]->DefaultString;
		if (!english)
			Errorf(1, __FILE__, __LINE__, "Message with key %s has no DefaultString.", members[0]->MessageKey);
		estrAppend2(&entry, "msgid \"");
		msgAppendPOEscaped(&entry, english);
		estrAppend2(&entry, "\"\n");
		estrAppend2(&entry, "msgstr \"");
		msgAppendPOEscaped(&entry, eaSize(&translations) ? translations[0] : "");
		estrAppend2(&entry, "\"\n\n");

		int n = msgWordCount(english);
		// Three slots suffice: All, at most one of Untranslated and Dupes, and one of the two
		// TransChanged views. Untranslated needs a group with no translation at all; with key a
		// translated and b not, the entry goes to Dupes if that file is open. Words count once per
		// entry, however many keys share it.
		int views[3], count = 0;
		views[count++] = kViewAll;
		if (!eaSize(&translations))
			views[count++] = kViewUntranslated;
		else if (untranslatedMember && files[kViewDupes])
			views[count++] = kViewDupes;
		views[count++] = changed ? kViewTransChanged : kViewAllButTransChanged;
		for (int i = 0; i < count; i++) {
			x_fprintf(files[views[i]], "%s", entry);
			words[views[i]] += n;
		}
	}
	for (int v = 0; v < kViewCount; v++) {
		if (!files[v])
			continue;
		x_fprintf(files[v], "\n\n# Wordcount: %d\n", words[v]);
		x_fclose(files[v]);
	}
	if (stats) {
		stats->Lang = language;
		stats->WordCountAll = words[kViewAll];
		stats->WordCountUntranslated = words[kViewUntranslated];
		stats->WordCountTransChanged = words[kViewTransChanged];
		stats->WordCountAllButTransChanged = words[kViewAllButTransChanged];
		stats->WordCountDupes = words[kViewDupes];
	}
	// Limited to Everything, so one export lists a locale at most once. French with 3 words and
	// then German with 12 give "French(3), German(12)".
	if (everything) {
		const char *name = locGetName(localeIndex);
		if (words[kViewDupes] > 0) {
			estrConcatf(&sDupeLocales, "%s%s(%d)", estrLength(&sDupeLocales) ? ", " : "", name ? name : "",
				words[kViewDupes]);
			sLastDupeLocale = localeIndex;
		}
		if (alternates) {
			estrConcatf(&sAltLocales, "%s%s", estrLength(&sAltLocales) ? ", " : "", name ? name : "");
			sLastAltLocale = localeIndex;
		}
	}
	eaDestroy(&scopes);
	eaDestroy(&keys);
	eaDestroy(&translations);
	eaDestroy(&members);
	estrDestroy(&entry);
	estrDestroy(&base);
	estrDestroy(&path);
	return NULL;
}

// ---- one locale --------------------------------------------------------------------

static void resetGroups(void)
{
	eaDestroyStruct(&sGroupList, parse_MessageGroupForExport);
	if (sGroups)
		stashTableClear(sGroups);
	else
		sGroups = stashTableCreateWithStringKeys(16, StashCaseSensitive);
}

// Groups by English text and description together, each escaped and quoted to keep the two parts
// distinct. Null counts as empty, and the case-sensitive table keeps Open and open apart.
static void addToGroup(Message *m)
{
	char *combined = NULL;
	estrAppend2(&combined, "\"");
	estrAppendEscaped(&combined, m->DefaultString ? m->DefaultString : "");
	estrAppend2(&combined, "\" \"");
	estrAppendEscaped(&combined, m->Description ? m->Description : "");
	estrAppend2(&combined, "\"");
	void *value = NULL;
	MessageGroupForExport *group;
	if (stashFindPointer(sGroups, combined, &value)) {
		group = (MessageGroupForExport *)value;
	} else {
		group = (MessageGroupForExport *)StructCreate(parse_MessageGroupForExport);
		StructSetString(&group->CombinedString, combined);
		stashAddPointer(sGroups, group->CombinedString, group, false);
		eaPush(&sGroupList, group);
	}
	eaPush(&group->MessageKeys, m->MessageKey);
	estrDestroy(&combined);
}

static bool keyLess(const char *a, const char *b)
{
	return fast_stricmp(a ? a : "", b ? b : "") < 0;
}

const char *msgExportPOFiles(int localeIndex, POFileStats *stats)
{
	Language language = locGetLanguage(localeIndex);
	resetGroups();
	// Must be set before the load, because changed English texts are recorded while the
	// translation files are read; msgTranslationChanged looks them up later.
	CheckForChangedDefaultStringsForTranslations = 1;
	msgLoadTranslations(localeIndex);

	Message **all = NULL;
	RefDictIterator it;
	RefSystem_InitRefDictIterator("Message", &it);
	while (Message *m = (Message *)RefSystem_GetNextReferent(&it)) {
		// Claims left by the previous locale would otherwise keep messages out of this locale's
		// files.
		m->scratchMarks = 0;
		eaPush(&all, m);
	}
	bool restricted = RestrictPoScope && RestrictPoScope[0];
	for (int i = 0; i < eaSize(&all); i++) {
		Message *m = all[i];
		// Under a scope restriction a message without a scope is left out too, since null contains
		// nothing.
		if (m->DoNotTranslate || (restricted && !containsNoCase(m->Scope, RestrictPoScope)))
			continue;
		addToGroup(m);
	}
	eaDestroy(&all);
	for (int i = 0; i < eaSize(&sGroupList); i++) {
		MessageGroupForExport *g = sGroupList[i];
		// Keys are sorted within the groups first, because the group sort below compares element
		// 0, the lowest key. It exists in each group: addToGroup adds a key as soon as it creates
		// one.
		std::sort(g->MessageKeys, g->MessageKeys + eaSize(&g->MessageKeys), keyLess);
	}
	std::sort(sGroupList, sGroupList + eaSize(&sGroupList),
		[](const MessageGroupForExport *a, const MessageGroupForExport *b) {
			return keyLess(a->MessageKeys[0], b->MessageKeys[0]);
		});

	// Runs while no message is claimed yet, and alone fills the statistics. The first error is
	// kept for the caller, but the remaining categories are still written.
	const char *error = msgExportPOCategory(sGroupList, NULL, "Everything", localeIndex, language, stats);
	const char *e = msgExportPOCategory(sGroupList, NULL, "Priority", localeIndex, language, NULL);
	if (!error)
		error = e;
	if (fileExistsEx(kCategoriesFile, 0)) {
		MessageCategoryForLocalizationList list = {};
		if (!ParserReadTextFile(kCategoriesFile, parse_MessageCategoryForLocalizationList, &list, 0))
			assertmsgf(0, "Failed to read %s", kCategoriesFile);
		// Appended last, so this category gets just the matching messages that no category from
		// the file has claimed. The struct and its substring pass to the list and are released
		// with it.
		if (HoggFilenameForPOFileExport[0]) {
			MessageCategoryForLocalization *hogg =
				(MessageCategoryForLocalization *)StructCreate(parse_MessageCategoryForLocalization);
			StructSetString(&hogg->CategoryName, "HoggExport");
			char *sub = NULL;
			StructSetString(&sub, HoggFilenameForPOFileExport);
			eaPush(&hogg->FileNameSubString, sub);
			eaPush(&list.Category, hogg);
		}
		for (int i = 0; i < eaSize(&list.Category); i++) {
			MessageCategoryForLocalization *c = list.Category[i];
			e = msgExportPOCategory(sGroupList, c, c->CategoryName, localeIndex, language, NULL);
			if (!error)
				error = e;
		}
		// Comes after the loop to pick up what is left unclaimed, and is written only when the
		// categories file exists.
		e = msgExportPOCategory(sGroupList, NULL, "Uncategorized", localeIndex, language, NULL);
		if (!error)
			error = e;
		StructDeInitVoid(parse_MessageCategoryForLocalizationList, &list);
	}
	return error;
}

// ---- the whole export ---------------------------------------------------------------

void msgExportAllPOFilesAndExit(void)
{
	estrClear(&sDupeLocales);
	estrClear(&sAltLocales);
	sLastDupeLocale = sLastAltLocale = -1;
	printf_timed("We have %d languages to export PO files for...\n", ea32Size(&eaLocalesToMake));
	if (HoggFilenameForPOFileExport[0]) {
		msgLoadMessagesForTextInHogg(HoggFilenameForPOFileExport);
		printf_timed("  (Also exporting PO file HoggExport file %s.)\n", HoggFilenameForPOFileExport);
	}
	POFileStatsGroup group = {};
	for (int i = 0; i < ea32Size(&eaLocalesToMake); i++) {
		int locale = eaLocalesToMake[i];
		const char *name = locGetName(locale);
		printf_timed("Going to try to export PO files for %s\n", name ? name : "");
		continuousBuilderLog(0, "Exporting PO files for %s\n", name ? name : "");
		POFileStats *stats = (POFileStats *)StructCreate(parse_POFileStats);
		eaPush(&group.Stats, stats);
		const char *error = msgExportPOFiles(locale, stats);
		if (error)
			assertmsgf(0, "While exporting PO files for %s, got error: %s", name ? name : "", error);
	}
	char file[260];
	if (estrLength(&sDupeLocales)) {
		const char *name = locGetName(sLastDupeLocale);
		quick_sprintf(file, sizeof(file), "defs/ServerMessages.%s.translation", name ? name : "");
		ErrorFilenamef(__FILE__, __LINE__, file,
			"There are new dupe messages for lang=%s. You need to run POToTranslate on the *_Dupes/*.po for these "
			"languages.",
			sDupeLocales);
	}
	if (estrLength(&sAltLocales)) {
		const char *name = locGetName(sLastAltLocale);
		quick_sprintf(file, sizeof(file), "defs/ServerMessages.%s.translation", name ? name : "");
		ErrorFilenamef(__FILE__, __LINE__, file,
			"There are #.alternateTrans in the .po files for lang=(%s). Someone needs to decide whether the "
			"#.alternateTrans or the msgstr is right for each instance and fix the .translate file.",
			sAltLocales);
	}
	const char *type = GlobalTypeToName(GetAppGlobalType());
	quick_sprintf(file, sizeof(file), "translations/POStats_%s.txt", type ? type : "");
	ParserWriteTextFileEx(file, parse_POFileStatsGroup, &group, 0, 0, 0, 0, 0, NULL, NULL, NULL);
	// Releases the run's own data before the exit call, which matters when an installed test exit
	// returns.
	StructDeInitVoid(parse_POFileStatsGroup, &group);
	resetGroups();
	setShuttingDown(1, __FILE__, __LINE__);
	sExit(0);
}

// Start-up step 5: the message load runs the export in export mode.
static void msgPOExportInstall(void)
{
	msgSetPOExportRunner(msgExportAllPOFilesAndExit);
}
AUTO_RUN(msgPOExportInstall, 200);
