// The reporter's user texts: English in the code, translated at run time
// through the program's "Messages" lists (resource 200) by their exact
// English text.
#pragma once

#define REPORTER_MESSAGES_ID 200

// Whether the reporter has texts for the Language value: 1 ENGLISH,
// 3 GERMAN, 4 FRENCH, 6 ITALIAN, 8 TCHINESE, 9 PORTUGUESE, 10 SCHINESE,
// 11 POLISH, 12 RUSSIAN, 16 TURKISH.
bool reporterAcceptsLanguage(int language);
// Loads the English list (start-up step 5).
void loadReporterEnglishTexts(void);
// Makes the language current; one the reporter does not accept becomes
// English, and so does one without a list of its own (TCHINESE).
void loadReporterTexts(int language);
// The text in the current language ("tr" for short).
const char *reporterText(const char *english);
