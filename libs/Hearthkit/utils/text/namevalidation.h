// Checks of player-chosen names and free-text descriptions: length in code
// points, profanity, reserved and restricted words, white space at the ends,
// which characters may appear, and runs of punctuation. A check gives a
// rule code; the message calls turn a code into the player's text.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum NameRule {
	NAMERULE_VALID = 0,
	NAMERULE_INVALID_CHARACTERS = 1,
	NAMERULE_MIN_LENGTH = 2,
	NAMERULE_MAX_LENGTH = 3,
	NAMERULE_INVALID_WHITESPACE = 4,
	NAMERULE_PROFANITY = 5,
	NAMERULE_RESERVED = 6, // a message only: the validators give 7 for reserved names too
	NAMERULE_RESTRICTED = 7,
} NameRule;

// The 33 reserved names ("Admin", "GM_", "CS " ...), matched as
// case-insensitive prefixes; NULL ends the list.
extern const char *const g_ppchReservedNames[];

// For c below 128 an ASCII letter or digit; otherwise false when asciiOnly,
// else U+00C0-U+00FF but U+00D7 and U+00F7, U+0100-U+017F, U+4E00-U+9FFF and
// the fullwidth digits and letters.
bool CodepointIsNameChar(int c, bool asciiOnly);
// For c below 128 ASCII white space; otherwise false when asciiOnly, else
// only U+3000.
bool CodepointIsNameWhitespace(int c, bool asciiOnly);

// The rule code of a name. With allowedPunctuation (ASCII characters) every
// character is examined: name characters and the allowed punctuation only,
// and with forbidPunctuationRuns no two spaces or two punctuation marks in a
// row (one mark between single spaces passes: "Mary - Ann"). Reserved names
// count at access levels below 4, within the restricted check.
int StringValidateName(const char *text, const char *allowedPunctuation, int minLength, int maxLength,
	bool checkEndWhitespace, bool forbidPunctuationRuns, bool checkProfanity, bool checkReserved,
	bool checkRestricted, bool asciiOnly, int accessLevel);
// The same by the character classes of the loaded charset: basic and
// extended characters, punctuation and separators.
int StringValidateNameCharset(const char *text, int minLength, int maxLength, bool checkEndWhitespace,
	bool forbidPunctuationRuns, bool checkProfanity, bool checkReserved, bool checkRestricted, int accessLevel);
bool StringStartsWithReservedName(const char *text);

// *estr (cleared) receives the rule's message in the language; the length
// rules fill "value" (the minimum, 3 when negative; the maximum, 50 when
// negative).
void StringGetNameRuleMessage(char **estr, int rule, int language, int minLength, int maxLength);
// The same for descriptions ("value": 0 and 10000).
void StringGetDescriptionRuleMessage(char **estr, int rule, int language);

#ifdef __cplusplus
}
#endif
