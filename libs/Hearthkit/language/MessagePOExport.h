// PO export: writes every translatable message as gettext PO files for the
// translators, one set per locale and per category of message files, in
// five views (All, Untranslated, TransChanged, AllBut_TransChanged, Dupes)
// with word counts, plus a statistics file. Messages with the same English
// text and description become one entry listing all their keys.
//
// It runs inside msgLoadAllMessages when the locale module's export mode is
// on (eaLocalesToMake not empty) and ends the process.
#pragma once

#include <stdbool.h>

#include "AppLocale.h"
#include "autorun.h"
#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Message;

// The messages of one PO entry: the grouping key and the pooled keys.
typedef struct MessageGroupForExport {
	char *CombinedString;
	const char **MessageKeys; AST(POOL_STRING)
} MessageGroupForExport;
AUTO_STRUCT;

// A category of "server/config/POExportCategories.txt": the messages whose
// file name contains one of the substrings (case ignored).
typedef struct MessageCategoryForLocalization {
	char *CategoryName; AST(STRUCTPARAM)
	char **FileNameSubString;
} MessageCategoryForLocalization;
AUTO_STRUCT;

typedef struct MessageCategoryForLocalizationList {
	MessageCategoryForLocalization **Category;
} MessageCategoryForLocalizationList;
AUTO_STRUCT;

typedef struct POFileStats {
	Language Lang;
	int WordCountAll; AST(NAME("WordCount(All)"))
	int WordCountUntranslated; AST(NAME("WordCount(Untranslated)"))
	int WordCountTransChanged; AST(NAME("WordCount(TransChanged)"))
	int WordCountAllButTransChanged; AST(NAME("WordCount(AllButTransChanged)"))
	int WordCountDupes; AST(NAME("WordCount(Dupes)"))
} POFileStats;
AUTO_STRUCT;

typedef struct POFileStatsGroup {
	POFileStats **Stats;
} POFileStatsGroup;
AUTO_STRUCT;

// Exports every category of one locale (loading its translations with the
// change check on); null, or the error text of the first failed category.
const char *msgExportPOFiles(int localeIndex, POFileStats *stats);
// Writes the files of one category from the sorted groups (an EArray).
// Null on success, "NULL pCategoryName" or "Couldn't create out file".
const char *msgExportPOCategory(MessageGroupForExport **groups, MessageCategoryForLocalization *category,
	const char *categoryName, int localeIndex, Language language, POFileStats *stats);
bool msgIsInCategory(struct Message *message, MessageCategoryForLocalization *category, const char *categoryName);
bool msgIsPriorityMessage(const struct Message *message, const char *categoryName);
// The 19 header lines with the product name put in.
const char *msgPOHeader(void);
// Appends text with "\n", "\r", "\"" and "\\" escaped.
void msgAppendPOEscaped(char **out, const char *text);
// True when the key's English text changed since the locale's translation.
bool msgTranslationChanged(int localeIndex, const char *key);

// The whole export of eaLocalesToMake, the reports and the statistics file;
// then the process ends with code 0 (through the installed exit).
void msgExportAllPOFilesAndExit(void);
// Test hook: what ends the process (null: the system's exit).
void msgPOExportSetExitForTest(void (*exitFn)(int code));

#ifdef __cplusplus
}
#endif
