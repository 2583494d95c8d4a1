// The reporter's user texts: the nine "Messages" lists built into the
// program and the lookup by English text.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "AppLocale.h"
#include "autorun.h"
#include "localeresource.h"
#include "reportertexts.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

struct ReporterStartup : testing::Environment {
	void SetUp() override { DO_AUTO_RUNS(); }
};
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new ReporterStartup);

const char *const kEnglish[63] = {"Attaching to crashed process...", "Cleanup Complete!", "Cleaning up...",
	"Gathering Data Validation Info...", "Description cancelled.", "Sending Description...", "Description Sent.",
	"Waiting for description...", "Dump send succeeded.", "Communicating with Veldane Razir Oderure...",
	"Freezing Process ...", "Deleting Full Dump...", "Sending Full Dump...", "Writing Full Dump...",
	"Harvesting data from crashed process...", "Initializing...", "Sending Memory Dump...", "Deleting Mini Dump...",
	"Sending Mini Dump...", "Writing Mini Dump...", "Requesting...", "Sending Diagnostic Information...",
	"Skipping dump writes, process is gone...", "Preparing Diagnostic Information...",
	"Terminating crashed process...", "Thawing Process ...", "All Error Reporting Complete!", "Close", "Complete!",
	"Details", "Dump send FAILED: %s", "Send cancelled", "Cannot open dump file", "Deflate error during send",
	"Deflate init", "Nothing to send", "No dump file on disk", "Link dropped", "No receipt", "Recursive failure",
	"Connect timeout", "Unknown failure", "Sending: %Iu / %Iu bytes", "Success", "Error Writing Dump: 0x%08X",
	"Failed to talk to ErrorTracker.", "Did not receive argument address.", "No process ID specified.",
	"Couldn't detect process name, using UNKNOWNEXE\\n", "Fatal Error", "Technical Details", "Quit",
	"VeldaneError: Choose Process", "Send", "Processes",
	"Choose a Veldane Process that you consider to be stalled or frozen, and push Send. It will gather and send data "
	"back to Veldane which will help us solve this issue. Thank you.",
	"No error ticket ID found. Please try again later.", "Cancel", "VeldaneError: Oops!", "Submit",
	"Oops! Your Veldane Application has crashed. To help us out, please indicate what was going on at the time of "
	"the crash, while we gather information.",
	"Cancel Error Report", "Complete (Failed)"};

// The accepted languages, the resource language of their list and the
// locale that becomes current.
struct LanguageCase {
	int language;
	WORD resourceLanguage; // 0: none of its own
	int locale;
} const kLanguages[] = {
	{LANGUAGE_ENGLISH, 1033, 0},
	{LANGUAGE_GERMAN, 1031, 4},
	{LANGUAGE_FRENCH, 1036, 5},
	{LANGUAGE_ITALIAN, 1040, 7},
	{LANGUAGE_TCHINESE, 0, 0},
	{LANGUAGE_PORTUGUESE, 1046, 12},
	{LANGUAGE_SCHINESE, 2052, 10},
	{LANGUAGE_POLISH, 1045, 9},
	{LANGUAGE_RUSSIAN, 1049, 8},
	{LANGUAGE_TURKISH, 1055, 11},
};

} // namespace

TEST(ReporterTexts, NineListsOfTheSixtyThreeTexts)
{
	const WORD ids[] = {1033, 1031, 1036, 1040, 1045, 1046, 1049, 1055, 2052};
	for (WORD id : ids) {
		HRSRC res = FindResourceExW(GetModuleHandleW(nullptr), L"Messages", MAKEINTRESOURCEW(200), id);
		ASSERT_TRUE(res) << id;
		EXPECT_EQ(SizeofResource(GetModuleHandleW(nullptr), res), 1647u) << id;
		const char *data = (const char *)LockResource(LoadResource(GetModuleHandleW(nullptr), res));
		const char *p = data;
		for (const char *english : kEnglish) {
			EXPECT_STREQ(p, english) << id;
			p += strlen(p) + 1;
		}
		EXPECT_EQ(p, data + 1647) << id;
	}
	EXPECT_FALSE(FindResourceExW(GetModuleHandleW(nullptr), L"Messages", MAKEINTRESOURCEW(200), 1028)); // TCHINESE
	EXPECT_EQ(localeResourceEnglishSize(), 1647);
	for (int i = 0; i < 63; i++)
		EXPECT_STREQ(localeResourceEnglishText(i), kEnglish[i]) << i;
	EXPECT_EQ(localeResourceEnglishText(63), nullptr);
}

// Every text of every list is reached by its English text in every
// language; the texts outside the lists, and the process-name message with
// its real line break, show as written.
TEST(ReporterTexts, EveryTextInEveryLanguage)
{
	HkAssertRecorder rec;
	const char *processName = "Couldn't detect process name, using UNKNOWNEXE\n";
	const char *notListed = "Notifying Launcher...";
	for (const LanguageCase &c : kLanguages) {
		loadReporterTexts(c.language);
		EXPECT_EQ(localeResourceCurrentLocale(), c.locale) << c.language;
		for (int i = 0; i < 63; i++) {
			const char *english = localeResourceEnglishText(i);
			const char *shown = reporterText(english);
			EXPECT_STREQ(shown, kEnglish[i]) << c.language << " #" << i;
			if (c.locale != 0) {
				EXPECT_NE(shown, english) << "not looked up: " << c.language << " #" << i;
			}
			std::string copy = kEnglish[i]; // found by its text, not its address
			EXPECT_STREQ(reporterText(copy.c_str()), kEnglish[i]);
		}
		EXPECT_EQ(reporterText(processName), processName) << c.language;
		EXPECT_EQ(reporterText(notListed), notListed) << c.language;
	}
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	loadReporterTexts(LANGUAGE_ENGLISH);
}

TEST(ReporterTexts, LanguagesWithoutTextsShowEnglish)
{
	HkAssertRecorder rec;
	const int others[] = {0, LANGUAGE_JAPANESE, LANGUAGE_SPANISH, LANGUAGE_KOREAN, LANGUAGE_CZECH, LANGUAGE_DUTCH,
		LANGUAGE_NORWEGIAN, LANGUAGE_NONE, 99, -1};
	for (int language : others) {
		loadReporterTexts(LANGUAGE_GERMAN);
		ASSERT_EQ(localeResourceCurrentLocale(), 4);
		loadReporterTexts(language);
		EXPECT_EQ(localeResourceCurrentLocale(), 0) << language;
		const char *english = localeResourceEnglishText(0);
		EXPECT_EQ(reporterText(english), english) << language;
	}
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	EXPECT_FALSE(reporterAcceptsLanguage(LANGUAGE_SPANISH));
	EXPECT_TRUE(reporterAcceptsLanguage(LANGUAGE_TCHINESE));
}

// The lists of resource 201 (a test fixture): the lookup walks the English
// and the localized list together.
TEST(ReporterTexts, ShortAndLongLocalizedLists)
{
	localeResourceLoadEnglish(201);
	{
		HkAssertRecorder rec;
		localeResourceLoadLocale(4, 201); // German: two texts for three
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "str < sMessagesData + sMessagesDataSize");
		EXPECT_STREQ(rec.last().msg, "Localized message data exhausted before English?");
		EXPECT_STREQ(localeResourceTranslate("one"), "eins");
		EXPECT_STREQ(localeResourceTranslate("two"), "zwei");
		EXPECT_STREQ(localeResourceTranslate("three"), "three");
	}
	{
		HkAssertRecorder rec;
		localeResourceLoadLocale(5, 201); // French: the fourth text has no English one
		EXPECT_EQ(rec.count(), 0);
		EXPECT_STREQ(localeResourceTranslate("three"), "trois");
		EXPECT_STREQ(localeResourceTranslate("quatre"), "quatre");
		localeResourceLoadLocale(8, 201); // Russian: no list, English
		EXPECT_EQ(rec.count(), 0);
		EXPECT_EQ(localeResourceCurrentLocale(), 0);
		EXPECT_STREQ(localeResourceTranslate("one"), "one");
	}
	{
		HkAssertRecorder rec;
		localeResourceLoadEnglish(999);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "Unable to load English message data");
	}
	localeResourceLoadEnglish(REPORTER_MESSAGES_ID);
	localeResourceLoadLocale(0, REPORTER_MESSAGES_ID);
	EXPECT_EQ(localeResourceEnglishSize(), 1647);
}

