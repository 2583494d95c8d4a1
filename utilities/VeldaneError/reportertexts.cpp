// The reporter's user texts (see reportertexts.h).
#include "reportertexts.h"

#include "AppLocale.h"
#include "autorun.h"
#include "localeresource.h"

// Narrows a language value to the ten accepted ones, turns it into a locale index and loads that
// locale's message list, against which English texts are then looked up.
bool reporterAcceptsLanguage(int language)
{
	switch (language) {
	case LANGUAGE_ENGLISH:
	case LANGUAGE_GERMAN:
	case LANGUAGE_FRENCH:
	case LANGUAGE_ITALIAN:
	case LANGUAGE_TCHINESE:
	case LANGUAGE_PORTUGUESE:
	case LANGUAGE_SCHINESE:
	case LANGUAGE_POLISH:
	case LANGUAGE_RUSSIAN:
	case LANGUAGE_TURKISH: return true;
	default: return false;
	}
}

void loadReporterEnglishTexts(void) { localeResourceLoadEnglish(REPORTER_MESSAGES_ID); }
AUTO_RUN(loadReporterEnglishTexts);

void loadReporterTexts(int language)
{
	if (!reporterAcceptsLanguage(language))
		language = LANGUAGE_ENGLISH;
	int locale = locGetIndexByLanguage((Language)language);
	// An accepted language can still lack a locale index; a negative result becomes index 0
	// instead of reaching the loader.
	if (locale < 0)
		locale = 0;
	localeResourceLoadLocale(locale, REPORTER_MESSAGES_ID);
}

const char *reporterText(const char *english) { return localeResourceTranslate(english); }
