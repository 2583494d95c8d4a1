// Program texts translated through "Messages" resources of the program's
// own module: one resource per Windows language, each a run of
// NUL-terminated UTF-8 texts; the i-th text of a language's list translates
// the i-th text of the English list. The English text is the key: a text
// without a translation shows as written.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The "Messages" resource of the locale (an index of the locale table): the
// resource language is the locale's Windows id when that is 2052, otherwise
// its primary language with the default sublanguage. Null when missing.
void *localeResourceFind(int locale, int resourceId);
// Loads the English list (locale 0); asserts "Unable to load English message
// data" when it is missing.
void localeResourceLoadEnglish(int resourceId);
// Makes the locale's list current. Nothing when it already is; English (0,
// also for an invalid index) drops the translations. A locale whose list is
// missing falls back to English; an empty list, or one that runs out before
// the English list, asserts.
void localeResourceLoadLocale(int locale, int resourceId);
// The translation of an English text, or the text itself.
const char *localeResourceTranslate(const char *english);

// The locale whose list is current (0 for English).
int localeResourceCurrentLocale(void);
// The i-th text (from 0) of the English list, null past its end.
const char *localeResourceEnglishText(int index);
// The size in bytes of the English list, 0 before it is loaded.
int localeResourceEnglishSize(void);

#ifdef __cplusplus
}
#endif
