// The word filter: whether a text contains a word of a word list and where,
// and masking those words. A FilterSet holds three tries that match whole
// words (tokenized), the whole text (exact) or anywhere (substring), on the
// reduced form of the text (charreduction.h) with common look-alike
// characters read as letters ("8ad" is "bad"). Two process-wide sets exist,
// profanity and restricted words; their owner program fills them. Filtering
// runs on one thread at a time (a shared buffer holds the reduced text).
#pragma once

#include <stdint.h>

#include "autorun.h"

struct FileWrapper;

typedef enum FilterSetMode {
	FilterSetMode_Tokenized = 0,
	FilterSetMode_Exact = 1,
	FilterSetMode_Substring = 2,
} FilterSetMode;
AUTO_ENUM AEN_PREFIX(FilterSetMode_);

#define FILTER_SET_MODE_COUNT 3
// Node flags: a word ends here; the word may not be matched across
// separators; nor through look-alike characters (only the first is set here).
#define FILTER_WORD_END 0x1
#define FILTER_NO_SEPARATORS 0x2
#define FILTER_NO_LOOKALIKES 0x4
// A node with at most this many children keeps {byte, child} pairs; from the
// third child on, a table of 256 child pointers.
#define TRIE_MODE_B_MAX_NUM_CHILDREN 2

typedef struct FilterTrieNode FilterTrieNode;
typedef struct FilterTriePair {
	uint8_t byte;
	FilterTrieNode *child; // NULL: the pair is empty
} FilterTriePair;

struct FilterTrieNode {
	uint32_t flags;
	uint8_t numChildren;
	union {
		FilterTriePair pairs[TRIE_MODE_B_MAX_NUM_CHILDREN]; // 16 bytes
		FilterTrieNode **table;                              // 256 entries
	} children;
};

typedef struct FilterSet {
	FilterTrieNode *tries[FILTER_SET_MODE_COUNT]; // NULL until a word is added
} FilterSet;

#ifdef __cplusplus
extern "C" {
#endif

// The process-wide sets (NULL until their owner sets them).
extern FilterSet *g_pProfanityFilterSet;
extern FilterSet *g_pRestrictedFilterSet;

// The byte a look-alike stands for: "$" and "5" s, "0" o, "1" l, "2" z, "3"
// e, "4" and "@" a, "6" and "9" g, "7" t, "8" b, "|" i; others themselves.
char FilterLookAlikeLetter(char c);
// Space - _ ? . , ! ' " LF tab CR.
int FilterIsSeparator(char c);

// True when the profanity (restricted) set matches the text by any trie.
// Without the set: false, and an error while the report switch is on.
int IsAnyProfane(const char *text);
int IsAnyRestricted(const char *text);
// The same, collecting every match as code-point spans (start, end, ...) in
// the EArray32 *spans.
int IsAnyProfaneList(const char *text, int **spans);
// Masks every profane span in place with random symbols of "!@#$%^&*()";
// true when anything was masked.
int ReplaceAnyWordProfane(char *text);
// The same on an EString, one symbol per masked code point.
int ReplaceAnyWordProfaneEstring(char **estr);
// Turns the report of calls made before the sets exist off.
void FilterSuppressUninitializedErrors(void);

FilterSet *FilterSet_Create(void);
void FilterSet_Destroy(FilterSet *set);
// mode: a FilterSetMode (another value is an assertion); scrambled: the word
// is in the stored list form (FilterScrambleWord).
void FilterSet_AddWord(FilterSet *set, int mode, const char *word, int scrambled);
void FilterSet_RemoveWord(FilterSet *set, int mode, const char *word, int scrambled);
// Runs the tokenized, exact and substring tries in that order: without
// spans, true at the first that matches; with spans (an EArray32 of
// code-point start, end pairs) all three, true when any matched.
int FilterSet_FindMatches(const FilterSet *set, const char *text, int **spans);

// *out receives the stored form of a list word: NFC, reduced, separators
// dropped, every byte scrambled with the list key.
void FilterScrambleWord(const char *text, char **out);

// The tries.
void FilterTrie_Insert(FilterTrieNode **root, const char *word, int scrambled);
void FilterTrie_Remove(FilterTrieNode **root, const char *word, int scrambled);
void FilterTrie_Destroy(FilterTrieNode **root);
// The child of a node for a byte, or NULL.
FilterTrieNode *FilterTrie_GetChild(const FilterTrieNode *node, uint8_t byte);
int FilterTrie_MatchExact(const FilterTrieNode *trie, const char *text, int **spans);
int FilterTrie_MatchSubstring(const char *reduced, const FilterTrieNode *trie, int **spans);
int FilterTrie_MatchTokenized(const FilterTrieNode *trie, const char *reduced, int **spans);
// Every word of the trie, one a line ("%s\n"), on the console.
void FilterTrie_PrintWords(const FilterTrieNode *trie);
// "Depth,Num Children,Num Spans\n", then "%d,%d,%d\n" for every node depth
// first: its depth, child count and runs of consecutive child bytes.
void FilterTrie_WriteStats(const FilterTrieNode *trie, struct FileWrapper *file);

// The reduced text, in one buffer shared by all callers.
const char *FilterReduceText(const char *text);

#ifdef __cplusplus
}
#endif
