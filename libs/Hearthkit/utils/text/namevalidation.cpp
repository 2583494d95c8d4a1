// Name and description validation (see namevalidation.h).
#include "namevalidation.h"

#include <string.h>

#include "AppLocale.h"
#include "charreduction.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "messagehooks.h"
#include "quickprintf.h"
#include "utf8.h"
#include "wordfilter.h"

// clang-format off
const char *const g_ppchReservedNames[] = {
	"Admin", "Torvessa", "Veldane", "CS-", "CS_", "CS ", "CSR",
	"Customer-Service", "Customer_Service", "Customer Service", "CustomerService",
	"Customer-Support", "Customer_Support", "Customer Support", "CustomerSupport",
	"Game-Master", "Game_Master", "Game Master", "GameMaster",
	"GM-", "GM_", "GM ", "Moderator", "Monitor", "OCR", "QA-", "QA_", "QA ",
	"Test-Master", "Test_Master", "Test Master", "TestMaster", "Tester",
	NULL,
};
// clang-format on
static_assert(sizeof(g_ppchReservedNames) / sizeof(g_ppchReservedNames[0]) == 34, "33 reserved names");

// ASCII letters and digits pass in both modes; asciiOnly shuts out everything from 128 up.
bool CodepointIsNameChar(int c, bool asciiOnly)
{
	if (c < 0)
		return false;
	if (c < 128)
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
	if (asciiOnly)
		return false;
	// 0xD7 and 0xF7 are the multiplication and division signs, which sit among the accented Latin
	// letters. The later ranges are Latin Extended-A, CJK ideographs, and fullwidth digits,
	// capitals and small letters.
	return (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) || (c >= 0x100 && c <= 0x17F) ||
		(c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
		(c >= 0xFF41 && c <= 0xFF5A);
}

bool CodepointIsNameWhitespace(int c, bool asciiOnly)
{
	if (c < 0)
		return false;
	if (c < 128)
		return c == ' ' || (c >= '\t' && c <= '\r');
	if (asciiOnly)
		return false;
	// The ideographic space, the one blank beyond ASCII that counts here.
	return c == 0x3000;
}

bool StringStartsWithReservedName(const char *text)
{
	if (!text)
		return false;
	// Comparing only the entry's length makes this a prefix test: "Administrator" is caught by
	// "Admin", while "GMart" passes because the GM entries include a separator. The NULL entry
	// ends the loop, so it must stay last.
	for (const char *const *r = g_ppchReservedNames; *r; r++)
		if (fast_strnicmp(text, *r, strlen(*r)) == 0)
			return true;
	return false;
}

// Decodes forward from the start because UTF-8 characters vary in length. Empty text gives 0; both
// callers test n > 0 first and have already had the text checked as valid UTF-8.
static int lastCodepoint(const char *text)
{
	int last = 0;
	for (const char *p = text; *p;)
		last = UTF8CodepointAt(p, &p);
	return last;
}

// Steps 2 to 4 of both validators: length, profanity, reserved and restricted
// words; -1 when all pass.
static int checkLengthAndWords(const char *text, int n, int minLength, int maxLength, bool checkProfanity,
	bool checkReserved, bool checkRestricted, int accessLevel)
{
	// The first failing test decides the reported rule, so a short profane text reports its
	// length.
	if (n < minLength)
		return NAMERULE_MIN_LENGTH;
	if (n > maxLength)
		return NAMERULE_MAX_LENGTH;
	// Text that is not UTF-8 cannot be judged by its characters.
	if (!UTF8StringIsValid(text, NULL))
		return NAMERULE_INVALID_CHARACTERS;
	if (checkProfanity && IsAnyProfane(text))
		return NAMERULE_PROFANITY;
	if (checkRestricted) {
		// The reserved list is consulted only with both flags set and an access level below 4.
		// From level 4 up the list is skipped, but IsAnyRestricted still applies.
		if (checkReserved && accessLevel < 4 && StringStartsWithReservedName(text))
			return NAMERULE_RESTRICTED;
		if (IsAnyRestricted(text))
			return NAMERULE_RESTRICTED;
	}
	return -1;
}

int StringValidateName(const char *text, const char *allowedPunctuation, int minLength, int maxLength,
	bool checkEndWhitespace, bool forbidPunctuationRuns, bool checkProfanity, bool checkReserved,
	bool checkRestricted, bool asciiOnly, int accessLevel)
{
	// Null counts as a text of length zero, valid unless a minimum is asked for.
	if (!text)
		return minLength > 0 ? NAMERULE_MIN_LENGTH : NAMERULE_VALID;
	int n = UTF8GetLength(text);
	int rule = checkLengthAndWords(text, n, minLength, maxLength, checkProfanity, checkReserved, checkRestricted,
		accessLevel);
	if (rule >= 0)
		return rule;
	// Runs before the character loop, so a leading blank reports whitespace even when
	// allowedPunctuation lacks the space. A trailing one is tested after the loop: with only "-"
	// allowed, "Bob " reports invalid characters instead.
	if (checkEndWhitespace && n > 0 && CodepointIsNameWhitespace(UTF8CodepointAt(text, NULL), asciiOnly))
		return NAMERULE_INVALID_WHITESPACE;
	bool allPunctuation = n > 0;
	// A null allowedPunctuation skips the character checks altogether; an empty string permits
	// name characters only.
	if (allowedPunctuation) {
		int r = 0;           // non-name characters in a row
		int prev = 0, prev2 = 0; // the two before this one in the run
		for (const char *p = text; *p;) {
			int c = UTF8CodepointAt(p, &p);
			if (CodepointIsNameChar(c, asciiOnly)) {
				r = 0;
				allPunctuation = false;
				continue;
			}
			// The range test must come before strchr, which converts its argument to char and
			// could match a wrong byte for a larger code point. Punctuation and blanks beyond
			// ASCII are therefore refused even without asciiOnly.
			if (c < 0 || c > 127 || !strchr(allowedPunctuation, c))
				return NAMERULE_INVALID_CHARACTERS;
			if (forbidPunctuationRuns) {
				// One mark, with at most a single space on each side.
				if (r >= 3)
					return NAMERULE_INVALID_CHARACTERS;
				// A third character must be the closing space of space, mark, space. "A - B"
				// passes: the space makes r 1, the dash 2, the second space 3. "A- -B" fails here
				// on its second dash.
				if (r == 2 && !(c == ' ' && prev != ' ' && prev2 == ' '))
					return NAMERULE_INVALID_CHARACTERS;
				// Of two neighbours exactly one must be a space, so "A- B" passes while "A--B" and
				// a double space fail.
				if (r == 1 && (c == ' ') == (prev == ' '))
					return NAMERULE_INVALID_CHARACTERS;
			}
			// A name character resets r but not these two; they are read only once r shows that
			// the current run has filled them.
			prev2 = prev;
			prev = c;
			r++;
		}
	}
	if (checkEndWhitespace && n > 0 && CodepointIsNameWhitespace(lastCodepoint(text), asciiOnly))
		return NAMERULE_INVALID_WHITESPACE;
	// Refuses text without a single name character, such as "--" when runs are allowed. Empty text
	// is spared because allPunctuation starts false for it.
	if (allowedPunctuation && allPunctuation)
		return NAMERULE_INVALID_CHARACTERS;
	return NAMERULE_VALID;
}

// Takes its character classes from the UTF8Codepoint functions instead of a caller's list, and has
// no test for text made only of punctuation.
int StringValidateNameCharset(const char *text, int minLength, int maxLength, bool checkEndWhitespace,
	bool forbidPunctuationRuns, bool checkProfanity, bool checkReserved, bool checkRestricted, int accessLevel)
{
	if (!text || !text[0])
		return minLength > 0 ? NAMERULE_MIN_LENGTH : NAMERULE_VALID;
	int n = UTF8GetLength(text);
	int rule = checkLengthAndWords(text, n, minLength, maxLength, checkProfanity, checkReserved, checkRestricted,
		accessLevel);
	if (rule >= 0)
		return rule;
	if (checkEndWhitespace && n > 0 && UTF8CodepointIsSeparator(UTF8CodepointAt(text, NULL)))
		return NAMERULE_INVALID_WHITESPACE;
	int r = 0;
	bool prevSeparator = false;
	for (const char *p = text; *p;) {
		int c = UTF8CodepointAt(p, &p);
		if (UTF8CodepointIsBasic(c) || UTF8CodepointIsExtended(c)) {
			r = 0;
			continue;
		}
		bool separator = UTF8CodepointIsSeparator(c) != 0;
		if (!separator && !UTF8CodepointIsPunctuation(c))
			return NAMERULE_INVALID_CHARACTERS;
		if (forbidPunctuationRuns) {
			// A run holds at most two characters, one separator and one mark in either order.
			// Separator, mark, separator fails here, though StringValidateName accepts a mark
			// between two spaces.
			if (r >= 2)
				return NAMERULE_INVALID_CHARACTERS;
			if (r == 1 && separator == prevSeparator)
				return NAMERULE_INVALID_CHARACTERS;
		}
		prevSeparator = separator;
		r++;
	}
	if (checkEndWhitespace && n > 0 && UTF8CodepointIsSeparator(lastCodepoint(text)))
		return NAMERULE_INVALID_WHITESPACE;
	return NAMERULE_VALID;
}

// ---- messages ----------------------------------------------------------------------------

// clang-format off
static const char *const kNameRuleKeys[] = {
	"NameFormat_Valid", "NameFormat_InvalidCharacters", "NameFormat_MinLengthError", "NameFormat_MaxLengthError",
	"NameFormat_InvalidWhitespace", "NameFormat_Profanity", "NameFormat_Reserved", "NameFormat_Restricted",
};
// Indexed by rule value, like kNameRuleKeys, so the order must follow the NAMERULE_ constants. A
// rule added after NAMERULE_RESTRICTED needs an entry in both tables and a wider range check in
// both message functions.
static const char *const kDescriptionRuleKeys[] = {
	"DescriptionFormat_Valid", "DescriptionFormat_NoValidCharacters", "DescriptionFormat_MinLengthError",
	"DescriptionFormat_MaxLengthError", "DescriptionFormat_InvalidWhitespace", "DescriptionFormat_Profanity",
	"DescriptionFormat_Reserved", "DescriptionFormat_Restricted",
};
// clang-format on

static void formatRule(char **estr, const char *key, int language, bool withValue, int value)
{
	if (!withValue) {
		// The cast matters: a variadic call does not convert NULL to a pointer, and the argument
		// list must end in one.
		msgFormatMessageKey((Language)language, estr, key, (const char *)NULL);
		return;
	}
	msgFormatMessageKey((Language)language, estr, key, "value", 'd', value, (const char *)NULL);
}

void StringGetNameRuleMessage(char **estr, int rule, int language, int minLength, int maxLength)
{
	if (!estr)
		return;
	// Formatting appends, so clearing first makes the message replace the old text. An
	// out-of-range rule leaves it cleared and logs an error.
	estrClear(estr);
	if (rule < 0 || rule > NAMERULE_RESTRICTED) {
		Errorf(1, __FILE__, __LINE__, "Invalid name formatting rule: %i", rule);
		return;
	}
	// A negative limit puts a stock figure in the message: minLength -1 shows 3, maxLength -1
	// shows 50.
	if (rule == NAMERULE_MIN_LENGTH)
		formatRule(estr, kNameRuleKeys[rule], language, true, minLength < 0 ? 3 : minLength);
	else if (rule == NAMERULE_MAX_LENGTH)
		formatRule(estr, kNameRuleKeys[rule], language, true, maxLength < 0 ? 50 : maxLength);
	else
		formatRule(estr, kNameRuleKeys[rule], language, false, 0);
}

void StringGetDescriptionRuleMessage(char **estr, int rule, int language)
{
	if (!estr)
		return;
	estrClear(estr);
	if (rule < 0 || rule > NAMERULE_RESTRICTED) {
		Errorf(1, __FILE__, __LINE__, "Invalid description formatting rule: %i", rule);
		return;
	}
	// No limits are passed in, so the messages quote fixed ones, 0 and 10000.
	if (rule == NAMERULE_MIN_LENGTH)
		formatRule(estr, kDescriptionRuleKeys[rule], language, true, 0);
	else if (rule == NAMERULE_MAX_LENGTH)
		formatRule(estr, kDescriptionRuleKeys[rule], language, true, 10000);
	else
		formatRule(estr, kDescriptionRuleKeys[rule], language, false, 0);
}
