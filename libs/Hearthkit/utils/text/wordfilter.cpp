// The word filter (see wordfilter.h).
#include "wordfilter.h"

#include <string.h>

#include "charreduction.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "rand.h"
#include "superassert.h"
#include "timing.h"
#include "utf8.h"

// Finds listed words in UTF-8 text, even when disguised by look-alike characters or by separators,
// and can mask them. Each set holds one byte trie per matching mode, and words are folded to
// look-alike letters as they enter a trie. A query reduces the text into a shared buffer, then
// runs the tokenized, exact and substring matchers in turn. These report half-open spans of
// code-point indices, start then end, in one flat integer array. The masking functions turn those
// indices back into byte offsets of the caller's text. The process-wide sets must be filled before
// a query, otherwise it answers "no match".
FilterSet *g_pProfanityFilterSet;
FilterSet *g_pRestrictedFilterSet;
// Switched off for good by FilterSuppressUninitializedErrors; nothing turns it on again.
static bool s_reportUninitialized = true;

// The list key: every byte of a stored word but the key itself is combined
// with it by exclusive or.
static const uint8_t kScrambleKey = 0xA7;

static uint8_t unscramble(uint8_t b)
{
	// The key byte stays itself because combining it with itself would give 0, which would end the
	// stored string early. For non-zero bytes the mapping is its own inverse: 'a' (0x61) becomes
	// 0xC6, and 0xC6 becomes 'a' again.
	return b == kScrambleKey ? b : (uint8_t)(b ^ kScrambleKey);
}

char FilterLookAlikeLetter(char c)
{
	// No result is itself a look-alike, so folding twice changes nothing. Each character has one
	// reading: '1' stands for 'l' but never for 'i', which only '|' gives. Bytes of multi-byte
	// characters pass through unchanged.
	switch (c) {
	case '$':
	case '5': return 's';
	case '0': return 'o';
	case '1': return 'l';
	case '2': return 'z';
	case '3': return 'e';
	case '4':
	case '@': return 'a';
	case '6':
	case '9': return 'g';
	case '7': return 't';
	case '8': return 'b';
	case '|': return 'i';
	default: return c;
	}
}

int FilterIsSeparator(char c)
{
	switch (c) {
	case ' ':
	case '-':
	case '_':
	case '?':
	case '.':
	case ',':
	case '!':
	case '\'':
	case '"':
	case '\n':
	case '\t':
	case '\r': return 1;
	default: return 0;
	}
}

void FilterSuppressUninitializedErrors(void)
{
	s_reportUninitialized = false;
}

// ---- the trie ---------------------------------------------------------------------

FilterTrieNode *FilterTrie_GetChild(const FilterTrieNode *node, uint8_t byte)
{
	// numChildren alone tells which form children has: pairs up to TRIE_MODE_B_MAX_NUM_CHILDREN, a
	// 256-entry table above it. A count that is off by one would make this read the wrong form.
	if (!node || !node->numChildren)
		return NULL;
	if (node->numChildren > TRIE_MODE_B_MAX_NUM_CHILDREN)
		return node->children.table[byte];
	// All slots are tried, not just the first numChildren, because removeChild leaves holes. A
	// slot is free when its child is NULL; its byte value does not tell.
	for (int i = 0; i < TRIE_MODE_B_MAX_NUM_CHILDREN; i++)
		if (node->children.pairs[i].child && node->children.pairs[i].byte == byte)
			return node->children.pairs[i].child;
	return NULL;
}

static FilterTrieNode *newNode(void)
{
	return (FilterTrieNode *)hkCalloc(1, sizeof(FilterTrieNode));
}

// The caller must have checked that byte has no child yet. A second child for the same byte would
// hide or overwrite the first one and leave numChildren too high.
static FilterTrieNode *addChild(FilterTrieNode *node, uint8_t byte)
{
	FilterTrieNode *child = newNode();
	if (node->numChildren < TRIE_MODE_B_MAX_NUM_CHILDREN) {
		int it = 0;
		while (it < TRIE_MODE_B_MAX_NUM_CHILDREN && node->children.pairs[it].child)
			it++;
		// clang-format off
		assert(it < TRIE_MODE_B_MAX_NUM_CHILDREN);
		// clang-format on
		node->children.pairs[it].byte = byte;
		node->children.pairs[it].child = child;
	} else if (node->numChildren == TRIE_MODE_B_MAX_NUM_CHILDREN) {
		// The pairs are full, so the node changes to a table. They are copied out before
		// children.table is set, and the increment below then takes the count past the limit,
		// which marks the new form.
		FilterTrieNode **table = (FilterTrieNode **)hkCalloc(256, sizeof(FilterTrieNode *));
		for (int i = 0; i < TRIE_MODE_B_MAX_NUM_CHILDREN; i++)
			table[node->children.pairs[i].byte] = node->children.pairs[i].child;
		table[byte] = child;
		node->children.table = table;
	} else {
		node->children.table[byte] = child;
	}
	node->numChildren++;
	return child;
}

static uint8_t wordByte(const char *p, int scrambled)
{
	uint8_t b = (uint8_t)*p;
	if (scrambled)
		b = unscramble(b);
	// Unscrambling has to come first, since look-alikes can only be recognised in the plain byte.
	// A list word "l33t" is thus stored as "leet", and removal has to fold the same way to find
	// it.
	return (uint8_t)FilterLookAlikeLetter((char)b);
}

// Creates the root on first use, then follows existing nodes and adds the missing ones. Inserting
// a word twice changes nothing. Case is not folded: FilterTrie_MatchExact lowers 'A' to 'Z' in the
// text, so a word stored with such capitals can't be met there.
void FilterTrie_Insert(FilterTrieNode **root, const char *word, int scrambled)
{
	if (!root || !word)
		return;
	if (!*root)
		*root = newNode();
	FilterTrieNode *node = *root;
	for (const char *p = word; *p; p++) {
		uint8_t b = wordByte(p, scrambled);
		FilterTrieNode *child = FilterTrie_GetChild(node, b);
		node = child ? child : addChild(node, b);
	}
	node->flags |= FILTER_WORD_END;
}

// Unlinks the child without freeing it. The child must exist, because numChildren is lowered in
// any case.
static void removeChild(FilterTrieNode *node, uint8_t byte)
{
	if (node->numChildren > TRIE_MODE_B_MAX_NUM_CHILDREN) {
		node->children.table[byte] = NULL;
		// The count is about to reach the pair limit, and readers will then expect pairs, so the
		// table must be turned back in the same step.
		if (node->numChildren - 1 == TRIE_MODE_B_MAX_NUM_CHILDREN) {
			// Back to the pair form.
			FilterTrieNode **table = node->children.table;
			FilterTriePair pairs[TRIE_MODE_B_MAX_NUM_CHILDREN] = {};
			int bPos = 0;
			for (int i = 0; i < 256; i++)
				if (table[i] && bPos < TRIE_MODE_B_MAX_NUM_CHILDREN) {
					pairs[bPos].byte = (uint8_t)i;
					pairs[bPos].child = table[i];
					bPos++;
				}
			// clang-format off
			assert(bPos == TRIE_MODE_B_MAX_NUM_CHILDREN);
			// clang-format on
			hkFree(table);
			memcpy(node->children.pairs, pairs, sizeof(pairs));
		}
	} else {
		for (int i = 0; i < TRIE_MODE_B_MAX_NUM_CHILDREN; i++)
			if (node->children.pairs[i].child && node->children.pairs[i].byte == byte) {
				node->children.pairs[i].child = NULL;
				node->children.pairs[i].byte = 0;
			}
	}
	node->numChildren--;
}

// Clears the end mark, then frees the nodes that no other word needs, from the last byte upwards.
// With "car" and "cart" stored, removing "cart" frees only the node of 't', while removing "car"
// frees nothing. The root is kept even when it becomes empty.
void FilterTrie_Remove(FilterTrieNode **root, const char *word, int scrambled)
{
	if (!root || !*root || !word)
		return;
	size_t len = strlen(word);
	// The path: path[i] is the node after i bytes.
	FilterTrieNode **path = (FilterTrieNode **)hkCalloc(len + 1, sizeof(FilterTrieNode *));
	uint8_t *bytes = (uint8_t *)hkCalloc(len + 1, 1);
	path[0] = *root;
	size_t i = 0;
	for (; i < len; i++) {
		bytes[i] = wordByte(word + i, scrambled);
		path[i + 1] = FilterTrie_GetChild(path[i], bytes[i]);
		if (!path[i + 1])
			break;
	}
	// i falls short of len when the path broke off. A word that is only a prefix of stored words
	// has a full path but no end mark, and is left alone too.
	if (i == len && (path[len]->flags & FILTER_WORD_END)) {
		path[len]->flags &= ~(uint32_t)FILTER_WORD_END;
		for (size_t k = len; k > 0; k--) {
			FilterTrieNode *n = path[k];
			if (n->numChildren || (n->flags & FILTER_WORD_END))
				break;
			removeChild(path[k - 1], bytes[k - 1]);
			hkFree(n);
		}
	}
	hkFree(bytes);
	hkFree(path);
}

// Recurses once per byte of depth, so the longest stored word bounds the stack use. Empty slots
// arrive here as NULL.
static void destroyNode(FilterTrieNode *node)
{
	if (!node)
		return;
	if (node->numChildren > TRIE_MODE_B_MAX_NUM_CHILDREN) {
		for (int i = 0; i < 256; i++)
			destroyNode(node->children.table[i]);
		hkFree(node->children.table);
	} else {
		for (int i = 0; i < TRIE_MODE_B_MAX_NUM_CHILDREN; i++)
			destroyNode(node->children.pairs[i].child);
	}
	hkFree(node);
}

void FilterTrie_Destroy(FilterTrieNode **root)
{
	if (!root)
		return;
	destroyNode(*root);
	*root = NULL;
}

// ---- the sets -------------------------------------------------------------------------

FilterSet *FilterSet_Create(void)
{
	// The zeroed tries are NULL, which the matchers take as "no words"; a trie gets its root with
	// its first word.
	return (FilterSet *)hkCalloc(1, sizeof(FilterSet));
}

void FilterSet_Destroy(FilterSet *set)
{
	if (!set)
		return;
	for (int i = 0; i < FILTER_SET_MODE_COUNT; i++)
		FilterTrie_Destroy(&set->tries[i]);
	hkFree(set);
}

static bool modeIsValid(int mode)
{
	if (mode >= 0 && mode < FILTER_SET_MODE_COUNT)
		return true;
	assertmsg(0, "Invalid mode");
	return false;
}

void FilterSet_AddWord(FilterSet *set, int mode, const char *word, int scrambled)
{
	if (!set || !modeIsValid(mode))
		return;
	FilterTrie_Insert(&set->tries[mode], word, scrambled);
}

void FilterSet_RemoveWord(FilterSet *set, int mode, const char *word, int scrambled)
{
	if (!set || !modeIsValid(mode))
		return;
	FilterTrie_Remove(&set->tries[mode], word, scrambled);
}

// ---- matching ---------------------------------------------------------------------------

// One active position: a node, the code-point index its match starts at, and
// whether it went through a look-alike or crossed a separator.
typedef struct FilterPos {
	const FilterTrieNode *node;
	int start;
	uint8_t lookAlike;
	uint8_t crossed;
} FilterPos;

// The active list: a small array that grows by doubling.
typedef struct FilterPosList {
	// items points here until the list outgrows it, so short lists need no heap block. A list must
	// not be copied by value, as the copy's items would still point into the original.
	FilterPos local[32];
	FilterPos *items;
	int count, capacity;
} FilterPosList;

static void posListInit(FilterPosList *l)
{
	l->items = l->local;
	l->count = 0;
	l->capacity = 32;
}

static void posListFree(FilterPosList *l)
{
	if (l->items != l->local)
		hkFree(l->items);
}

static void posListPush(FilterPosList *l, const FilterTrieNode *node, int start, bool lookAlike, bool crossed)
{
	// Growing moves the entries (32 become 64), so a pointer to an entry does not survive a push.
	// The matchers therefore copy an entry before they push and write back by index.
	if (l->count == l->capacity) {
		FilterPos *grown = (FilterPos *)hkMalloc(sizeof(FilterPos) * (size_t)l->capacity * 2);
		memcpy(grown, l->items, sizeof(FilterPos) * (size_t)l->count);
		posListFree(l);
		l->items = grown;
		l->capacity *= 2;
	}
	FilterPos *p = &l->items[l->count++];
	p->node = node;
	p->start = start;
	p->lookAlike = lookAlike;
	p->crossed = crossed;
}

static void posListRemove(FilterPosList *l, int i)
{
	// Keeps the order of the rest. The matchers walk from high to low indices, so closing the gap
	// does not disturb entries still to be visited, and the root of the substring matcher stays at
	// index 0.
	memmove(&l->items[i], &l->items[i + 1], sizeof(FilterPos) * (size_t)(l->count - i - 1));
	l->count--;
}

static bool endsWord(const FilterTrieNode *n, bool lookAlike)
{
	// A word flagged FILTER_NO_LOOKALIKES does not count when a look-alike was needed to reach it.
	return (n->flags & FILTER_WORD_END) && !(lookAlike && (n->flags & FILTER_NO_LOOKALIKES));
}

// At a separator or the end: whether the position's word may be reported.
static bool acceptableAtSeparator(const FilterPos *p)
{
	const FilterTrieNode *n = p->node;
	return (n->flags & FILTER_WORD_END) && !(p->crossed && (n->flags & FILTER_NO_SEPARATORS)) &&
		!(p->lookAlike && (n->flags & FILTER_NO_LOOKALIKES));
}

static bool acceptableAtEnd(const FilterPos *p)
{
	const FilterTrieNode *n = p->node;
	return (n->flags & FILTER_WORD_END) && (!(n->flags & FILTER_NO_SEPARATORS) || !p->crossed);
}

static void addSpan(int **spans, int start, int end)
{
	ea32Push(spans, start);
	ea32Push(spans, end);
}

static bool isContinuation(uint8_t b)
{
	return (b & 0xC0) == 0x80;
}

// Finds words anywhere, also inside longer ones. With "bad" listed, "xb4d" starts a position at
// index 1 on 'b', follows '4' as 'a', and ends on 'd' with the span 1 to 4. Separators get no
// special treatment here, so "b-ad" does not match "bad". With NULL spans it stops at the first
// hit.
int FilterTrie_MatchSubstring(const char *reduced, const FilterTrieNode *trie, int **spans)
{
	if (!reduced || !trie)
		return 0;
	FilterPosList l;
	posListInit(&l);
	posListPush(&l, trie, 0, false, false); // the root
	int index = 0;
	int found = 0;
	for (const uint8_t *p = (const uint8_t *)reduced; *p; p++) {
		uint8_t b = *p;
		uint8_t mapped = (uint8_t)FilterLookAlikeLetter((char)b);
		int candidate = -1;
		// Walking down from the old end means that positions pushed for this byte are not advanced
		// by the same byte again.
		for (int i = l.count - 1; i >= 0; i--) {
			FilterPos pos = l.items[i];
			// Entry 0 is the trie's root. It is neither advanced nor removed, so that a match can
			// start at every character; its start is therefore the current index.
			const bool root = i == 0;
			const int start = root ? index : pos.start;
			const FilterTrieNode *own = FilterTrie_GetChild(pos.node, b);
			const FilterTrieNode *alt = mapped != b ? FilterTrie_GetChild(pos.node, mapped) : NULL;
			if (alt) {
				// The look-alike reading becomes a position of its own, since the literal reading
				// may live on beside it.
				posListPush(&l, alt, start, true, pos.crossed);
				if (endsWord(alt, true))
					candidate = start;
			}
			if (own) {
				if (root)
					posListPush(&l, own, start, false, false);
				else
					l.items[i].node = own;
				if (endsWord(own, pos.lookAlike && !root))
					candidate = start;
			} else if (!root) {
				posListRemove(&l, i);
			}
		}
		// Counted on the first byte of a character, so index is already the exclusive end when its
		// later bytes arrive. A two-byte character moves it from 0 to 1 and then leaves it at 1.
		if (!isContinuation(b))
			index++;
		// At most one span is reported per text byte; of several words ending here, the one
		// visited last gives the start.
		if (candidate >= 0) {
			found = 1;
			if (!spans)
				break;
			addSpan(spans, candidate, index);
		}
	}
	posListFree(&l);
	return found;
}

// Matches whole tokens. With "bad" listed, "badly" is no match because the position dies on 'l',
// while "b a d" matches from 0 to 5, since positions stay alive across separators and are only
// marked as crossed.
int FilterTrie_MatchTokenized(const FilterTrieNode *trie, const char *reduced, int **spans)
{
	if (!reduced || !trie)
		return 0;
	FilterPosList l;
	posListInit(&l);
	posListPush(&l, trie, 0, false, false); // a match may start at the text's start
	int index = 0;
	int found = 0;
	const uint8_t *p = (const uint8_t *)reduced;
	while (*p) {
		uint8_t b = *p;
		if (FilterIsSeparator((char)b)) {
			for (int i = l.count - 1; i >= 0; i--) {
				if (acceptableAtSeparator(&l.items[i])) {
					found = 1;
					if (spans)
						addSpan(spans, l.items[i].start, index);
					// Dropping all positions keeps later matches from reaching back into the span
					// just reported.
					l.count = 0;
					break;
				}
				l.items[i].crossed = 1;
			}
			if (found && !spans)
				break;
			// A whole run of separators is skipped at once, so only one new start is pushed, at
			// the next token.
			while (*p && FilterIsSeparator((char)*p)) {
				p++;
				index++; // separators are single bytes
			}
			posListPush(&l, trie, index, false, false);
			continue;
		}
		uint8_t mapped = (uint8_t)FilterLookAlikeLetter((char)b);
		const int n = l.count;
		for (int i = n - 1; i >= 0; i--) {
			FilterPos pos = l.items[i];
			const FilterTrieNode *own = FilterTrie_GetChild(pos.node, b);
			const FilterTrieNode *alt = mapped != b ? FilterTrie_GetChild(pos.node, mapped) : NULL;
			if (alt) {
				posListPush(&l, alt, pos.start, true, pos.crossed);
				// A finished word also restarts at the root with its old start, so listed words
				// written together match as one: with "foo" and "bar" listed, "foobar" gives the
				// span 0 to 6.
				if (alt->flags & FILTER_WORD_END)
					posListPush(&l, trie, pos.start, true, pos.crossed);
			}
			if (own) {
				l.items[i].node = own;
				if (own->flags & FILTER_WORD_END)
					posListPush(&l, trie, pos.start, pos.lookAlike, pos.crossed);
			} else {
				posListRemove(&l, i);
			}
		}
		if (!isContinuation(b))
			index++;
		p++;
	}
	// The end of the text closes a token as a separator does. The newest position is tried first,
	// so " bad" reports the start 1 and not the 0 of the position that crossed the leading space.
	if (!found || spans)
		for (int i = l.count - 1; i >= 0; i--)
			if (acceptableAtEnd(&l.items[i])) {
				found = 1;
				if (spans)
					addSpan(spans, l.items[i].start, index);
				break;
			}
	posListFree(&l);
	return found;
}

// The whole text must be one listed word. It takes the text unreduced, so it lowers ASCII capitals
// itself, and it looks up only the folded byte because stored words are folded too.
int FilterTrie_MatchExact(const FilterTrieNode *trie, const char *text, int **spans)
{
	if (!trie || !text)
		return 0;
	const FilterTrieNode *node = trie;
	for (const char *p = text; *p && node; p++) {
		char c = *p;
		if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
		node = FilterTrie_GetChild(node, (uint8_t)FilterLookAlikeLetter(c));
	}
	if (!node || !(node->flags & FILTER_WORD_END))
		return 0;
	if (spans)
		addSpan(spans, 0, UTF8GetLength(text));
	return 1;
}

// Shared by all callers: the next FilterReduceText rewrites it, so a result must be used up before
// then, and two threads must not reduce at once.
static char *s_reducedBuffer;

const char *FilterReduceText(const char *text)
{
	const char *str = text ? text : "";
	UTF8ReduceString(str, &s_reducedBuffer);
	if (isDevelopmentMode()) {
		char *estrBuffer = s_reducedBuffer;
		// clang-format off
		assert(UTF8GetLength( str ) == UTF8GetLength( estrBuffer ));
		// clang-format on
	}
	return s_reducedBuffer;
}

// Appends the spans of all three modes to one array, so they can overlap and are not in text order
// overall. With NULL spans the first mode that matches settles the answer.
int FilterSet_FindMatches(const FilterSet *set, const char *text, int **spans)
{
	if (!set || !text)
		return 0;
	const char *reduced = FilterReduceText(text);
	int any = 0;
	if (set->tries[FilterSetMode_Tokenized] && FilterTrie_MatchTokenized(set->tries[FilterSetMode_Tokenized], reduced, spans)) {
		any = 1;
		if (!spans)
			return 1;
	}
	if (set->tries[FilterSetMode_Exact] && FilterTrie_MatchExact(set->tries[FilterSetMode_Exact], text, spans)) {
		any = 1;
		if (!spans)
			return 1;
	}
	if (set->tries[FilterSetMode_Substring] && FilterTrie_MatchSubstring(reduced, set->tries[FilterSetMode_Substring], spans))
		any = 1;
	return any;
}

// ---- the process-wide sets ----------------------------------------------------------------

static bool haveSet(const FilterSet *set, const char *error)
{
	if (set)
		return true;
	if (s_reportUninitialized)
		Errorf(1, __FILE__, __LINE__, "%s", error);
	// Fails whether or not the error was reported, so callers treat a missing set as "nothing
	// found".
	return false;
}

int IsAnyProfane(const char *text)
{
	if (!haveSet(g_pProfanityFilterSet, "IsAnyProfane() called without initializing the profanity trie."))
		return 0;
	return FilterSet_FindMatches(g_pProfanityFilterSet, text, NULL);
}

int IsAnyRestricted(const char *text)
{
	if (!haveSet(g_pRestrictedFilterSet, "IsAnyRestricted() called without initializing the restricted trie."))
		return 0;
	return FilterSet_FindMatches(g_pRestrictedFilterSet, text, NULL);
}

// The caller owns the array and has to destroy it; spans are added behind what it already holds.
int IsAnyProfaneList(const char *text, int **spans)
{
	if (!haveSet(g_pProfanityFilterSet, "IsAnyProfane() called without initializing the profanity trie."))
		return 0;
	return FilterSet_FindMatches(g_pProfanityFilterSet, text, spans);
}

static const char kMaskSymbols[] = "!@#$%^&*()";

static char maskSymbol(void)
{
	// sizeof counts the terminating zero, so the upper bound is 11 - 2 = 9, the index of ')'. The
	// terminator must stay out of reach, as it would cut the masked text short.
	return kMaskSymbols[randomIntInRange(0, (int)sizeof(kMaskSymbols) - 2)];
}

// The byte offset of a code-point index of text (its length past the end).
static int byteOffset(const char *text, int index)
{
	int off = UTF8GetCodepointOffset(text, index);
	return off >= 0 ? off : (int)strlen(text);
}

// Masks in place with one symbol per byte, so the byte length stays the same and the buffer need
// not grow.
int ReplaceAnyWordProfane(char *text)
{
	if (!haveSet(g_pProfanityFilterSet, "ReplaceAnyWordProfane() called without initializing the profanity trie."))
		return 0;
	if (!text)
		return 0;
	int *spans = NULL;
	int masked = 0;
	if (FilterSet_FindMatches(g_pProfanityFilterSet, text, &spans)) {
		for (int i = 0; i + 1 < ea32Size(&spans); i += 2) {
			int from = byteOffset(text, spans[i]), to = byteOffset(text, spans[i + 1]);
			for (int k = from; k < to; k++)
				text[k] = maskSymbol();
			masked |= to > from;
		}
	}
	ea32Destroy(&spans);
	return masked;
}

// Unlike ReplaceAnyWordProfane, this writes one symbol per code point, so the string can get
// shorter in bytes.
int ReplaceAnyWordProfaneEstring(char **estr)
{
	if (!haveSet(g_pProfanityFilterSet,
			"ReplaceAnyWordProfaneEstring() called without initializing the profanity trie."))
		return 0;
	if (!estr || !*estr)
		return 0;
	int *spans = NULL;
	int masked = 0;
	if (FilterSet_FindMatches(g_pProfanityFilterSet, *estr, &spans)) {
		// Last span first; a masked code point becomes one symbol, so the
		// code-point indices of the earlier spans stay valid.
		for (int i = ea32Size(&spans) - 2; i >= 0; i -= 2) {
			int iLengthCodepoints = spans[i + 1] - spans[i];
			int startIndex = byteOffset(*estr, spans[i]), endIndex = byteOffset(*estr, spans[i + 1]);
			// clang-format off
			assert(endIndex - startIndex >= iLengthCodepoints);
			// clang-format on
			if (iLengthCodepoints <= 0 || endIndex - startIndex < iLengthCodepoints)
				continue;
			// Cuts the surplus bytes off the end of the span, then overwrites what is left. "bäd"
			// has 3 code points in 4 bytes: one byte goes and three symbols replace the rest,
			// including any half-cut character.
			estrRemove(estr, (uint32_t)(startIndex + iLengthCodepoints),
				(uint32_t)(endIndex - startIndex - iLengthCodepoints));
			for (int k = 0; k < iLengthCodepoints; k++)
				(*estr)[startIndex + k] = maskSymbol();
			masked = 1;
		}
	}
	ea32Destroy(&spans);
	return masked;
}

// ---- list words and reports -------------------------------------------------------------

void FilterScrambleWord(const char *text, char **out)
{
	if (!out)
		return;
	// Cleared before text is checked, so a NULL text yields an empty result instead of the old
	// one.
	estrClear(out);
	if (!text)
		return;
	char *normalized = NULL;
	char *reduced = NULL;
	UTF8NormalizeString(text, &normalized);
	UTF8ReduceString(normalized, &reduced);
	for (const char *p = reduced; *p; p++) {
		if (FilterIsSeparator(*p))
			continue;
		char b = (char)unscramble((uint8_t)*p); // the same exclusive or both ways
		estrConcat(out, &b, 1);
	}
	estrDestroy(&reduced);
	estrDestroy(&normalized);
}

static void printWords(const FilterTrieNode *node, char **word)
{
	if (node->flags & FILTER_WORD_END)
		printf_timed("%s\n", *word);
	// All levels share one buffer. Cutting it back to this length after each child keeps one
	// branch's bytes out of the next.
	uint32_t len = estrLength(word);
	// Starts at 1 because words end at a zero byte, so none can contain it.
	for (int b = 1; b < 256; b++) {
		const FilterTrieNode *child = FilterTrie_GetChild(node, (uint8_t)b);
		if (!child)
			continue;
		char c = (char)b;
		estrConcat(word, &c, 1);
		printWords(child, word);
		estrSetSize(word, len);
	}
}

void FilterTrie_PrintWords(const FilterTrieNode *trie)
{
	if (!trie)
		return;
	char *word = NULL;
	estrCreate(&word);
	printWords(trie, &word);
	estrDestroy(&word);
}

static void writeStats(const FilterTrieNode *node, int depth, FileWrapper *file)
{
	// Counts the runs of neighbouring child bytes: children 'a', 'b', 'c' and 'x' form 2 runs, so
	// a node at depth 1 gives the row "1,4,2".
	int spans = 0;
	bool inRun = false;
	for (int b = 0; b < 256; b++) {
		bool has = FilterTrie_GetChild(node, (uint8_t)b) != NULL;
		if (has && !inRun)
			spans++;
		inRun = has;
	}
	x_fprintf(file, "%d,%d,%d\n", depth, (int)node->numChildren, spans);
	for (int b = 0; b < 256; b++) {
		const FilterTrieNode *child = FilterTrie_GetChild(node, (uint8_t)b);
		if (child)
			writeStats(child, depth + 1, file);
	}
}

void FilterTrie_WriteStats(const FilterTrieNode *trie, FileWrapper *file)
{
	if (!file)
		return;
	// The heading is written even without a trie, so the output is then a table with no rows.
	x_fprintf(file, "Depth,Num Children,Num Spans\n");
	if (trie)
		writeStats(trie, 0, file);
}
