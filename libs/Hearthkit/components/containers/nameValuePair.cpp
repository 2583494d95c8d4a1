// Name/value pairs.
#include "nameValuePair.h"

#include <string.h>

#include "earray.h"
#include "faststring.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "nameValuePair_h_ast.h"
#include "scratchstack.h"
#include "stringutil.h"
#include "superassert.h"
#include "textparser.h"
#include "threadsafememorypool.h"
#include "autorun.h"

// Looks up and edits name/value records in an EArray, and parses a text into such records. Parsing
// runs in stages: the tokenizer records offsets into the text, the names are checked, the pair
// indices are sorted, and only then are records made and appended. An NvpStorage tells the shared
// parser whether the strings go into one copy of the text, into a buffer the caller keeps, or into
// a block per string. The separator table is shared by all parses and is filled at start-up or by
// the first parse, whichever comes first.
AUTO_MEMBUDGET("EngineMisc");

ThreadSafeMemoryPool tsmemPoolNameValuePair;

static bool s_defaultSeparators[256];

static void fillDefaultSeparators(void)
{
	s_defaultSeparators[(unsigned char)' '] = true;
	s_defaultSeparators[(unsigned char)'\t'] = true;
	s_defaultSeparators[(unsigned char)'\n'] = true;
	s_defaultSeparators[(unsigned char)'\r'] = true;
}

void nameValuePairInit(void)
{
	// A structSize of zero marks the pool as not yet initialised, so a repeated call skips the
	// pool set-up but still runs the steps below.
	if (HK_CHECK(!tsmemPoolNameValuePair.structSize, "!tsmemPoolNameValuePair.structSize", "TSMP_CREATE called twice"))
		tsmpInit(&tsmemPoolNameValuePair, 128, sizeof(NameValuePair), 0, "NameValuePair", "NameValuePair");
	ParserSetTableThreadSafeMemPool(parse_NameValuePair, &tsmemPoolNameValuePair);
	memBudgetAddStructMappingIfNew("NameValuePair", __FILE__);
	fillDefaultSeparators();
}
AUTO_RUN_EARLY(nameValuePairInit, 90);

// Linear and case-insensitive; with duplicate names the lowest index wins. Gives -1 when nothing
// matches.
static int findPair(NameValuePair ***pairs, const char *name)
{
	for (int i = 0; i < eaSize(pairs); i++)
		if (utils_stricmp((*pairs)[i]->pName, name) == 0)
			return i;
	return -1;
}

const char *GetValueFromNameValuePairs(NameValuePair ***pairs, const char *name)
{
	int i = findPair(pairs, name);
	return i < 0 ? NULL : (*pairs)[i]->pValue;
}

// The old value is freed here, so the pairs must own their strings; pairs that point into a shared
// text copy do not qualify.
void SetValueInNameValuePairs(NameValuePair ***pairs, const char *name, const char *value)
{
	int i = findPair(pairs, name);
	if (i >= 0) {
		NameValuePair *pair = (*pairs)[i];
		// Copied before the old value is freed, because value may point into that very string.
		char *copy = value ? strdup(value) : NULL;
		if (pair->pValue)
			hkFree(pair->pValue);
		pair->pValue = copy;
		return;
	}
	NameValuePair *pair = (NameValuePair *)StructCreate(parse_NameValuePair);
	if (!pair)
		return;
	pair->pName = name ? strdup(name) : NULL;
	pair->pValue = value ? strdup(value) : NULL;
	eaPush(pairs, pair);
}

void RemoveNameValuePair(NameValuePair ***pairs, const char *name)
{
	int i = findPair(pairs, name);
	if (i < 0)
		return;
	NameValuePair *pair = eaRemove(pairs, i);
	StructDestroy(parse_NameValuePair, pair);
}

// ---- reading a text of pairs ---------------------------------------------------------------

typedef struct NvpToken {
	int start; // offset of the first content byte
	int len;
	bool validName;
} NvpToken;

// Separate bits, so that the classes of a whole name can be or-ed together and judged at once.
enum { NVP_NAME_CHAR = 1, NVP_NON_NAME_CHAR = 2 };

static int nvpClassify(unsigned char c)
{
	if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
		return NVP_NAME_CHAR;
	// Neutral: allowed in a name but not enough to make one.
	if (c == '.' || c == ':')
		return 0;
	return NVP_NON_NAME_CHAR;
}

static bool nvpValidName(const char *text, const NvpToken *t)
{
	int seen = 0;
	for (int i = 0; i < t->len; i++)
		seen |= nvpClassify((unsigned char)text[t->start + i]);
	// "a.b" gives exactly NVP_NAME_CHAR and passes; "a-b" also sets the other bit and fails; "."
	// and an empty quoted name leave 0 and fail.
	return seen == NVP_NAME_CHAR;
}

// Case-folded over the shorter length, then by length.
static int nvpCompareNames(const char *text, const NvpToken *a, const NvpToken *b)
{
	int n = a->len < b->len ? a->len : b->len;
	int d = fast_strnicmp(text + a->start, text + b->start, (size_t)n);
	// With equal beginnings the shorter name sorts first: "ab" against "abc" gives -1.
	return d ? d : a->len - b->len;
}

// Splits text into tokens; false on unbalanced quotes or parentheses.
static bool nvpTokenize(const char *text, const bool *separators, NvpToken *tokens, int *count)
{
	// A state machine over single bytes that stores offsets only and leaves the text unchanged.
	// count is written only on success, so it keeps the caller's value after a failure.
	enum { BETWEEN, PLAIN, QUOTED } state = BETWEEN;
	bool parenOpen = false;
	int n = 0;
	NvpToken *cur = NULL;
	for (int i = 0;; i++) {
		unsigned char c = (unsigned char)text[i];
		switch (state) {
		case BETWEEN:
			if (c && separators[c])
				break;
			if (c == '"') {
				cur = &tokens[n++];
				cur->start = i + 1;
				cur->len = 0;
				state = QUOTED;
			} else if (c == '(') {
				if (parenOpen)
					return false;
				parenOpen = true;
				// Restarting the count discards the tokens before the parenthesis, so "list (a 1)"
				// yields just a and 1.
				n = 0;
			} else if (c == ')') {
				if (!parenOpen)
					return false;
				*count = n;
				// The closing parenthesis ends the parse; whatever follows it is not looked at.
				return true;
			} else if (!c) {
				*count = n;
				return !parenOpen;
			} else {
				cur = &tokens[n++];
				cur->start = i;
				cur->len = 1;
				state = PLAIN;
			}
			break;
		case PLAIN:
			if (c && separators[c]) {
				state = BETWEEN;
			} else if (!c || c == ')') {
				// A closing parenthesis needs an open one, while the end of the text needs none
				// open.
				if (c == ')' ? !parenOpen : parenOpen)
					return false;
				*count = n;
				return true;
			} else if (c == '(') {
				if (parenOpen)
					return false;
				parenOpen = true;
				n = 0;
				state = BETWEEN;
			} else if (c == '"') {
				// A quote ends the plain token and starts a new one without a separator: a"b c"
				// gives the tokens a and b c.
				cur = &tokens[n++];
				cur->start = i + 1;
				cur->len = 0;
				state = QUOTED;
			} else {
				cur->len++;
			}
			break;
		// Separators and parentheses are ordinary content here; only a quote closes the token, and
		// the end of the text is an error.
		case QUOTED:
			if (!c)
				return false;
			if (c == '"')
				state = BETWEEN;
			else
				cur->len++;
			break;
		}
	}
}

#define NVP_STACK_TOKENS 128

// Where the pairs' texts and records come from: a fresh copy per call, or
// a copy buffer and spare records the caller keeps.
struct NvpStorage {
	char **textCopy;
	uint32_t *textCapacity; // null: a fresh copy
	NameValuePair ***spares;
};

static bool nvpFromString(const char *text, NameValuePair ***pairs, const char *extraSeparators,
	const NvpStorage *storage, const char *file, int line)
{
	char **textCopy = storage->textCopy;
	if (!text || !text[0])
		return false;
	if (!s_defaultSeparators[(unsigned char)' '])
		fillDefaultSeparators(); // before start-up

	// Short texts (the common case) work on the stack.
	bool extraOnStack[sizeof(s_defaultSeparators)];
	NvpToken tokensOnStack[NVP_STACK_TOKENS];
	int orderOnStack[NVP_STACK_TOKENS / 2];
	const bool *separators = s_defaultSeparators;
	bool *extra = NULL;
	if (extraSeparators) {
		extra = extraOnStack;
		// The extra separators go into a private copy, so they do not leak into later parses.
		memcpy(extra, s_defaultSeparators, sizeof(s_defaultSeparators));
		for (const char *s = extraSeparators; *s; s++)
			extra[(unsigned char)*s] = true;
		separators = extra;
	}

	// Every token holds at least one byte of text or a quote.
	int textLen = (int)strlen(text);
	NvpToken *tokens = textLen < NVP_STACK_TOKENS ? tokensOnStack
		: (NvpToken *)ScratchAllocUninit((uint32_t)((textLen + 1) * sizeof(NvpToken)));
	int *order = NULL;
	int count = 0;
	bool ok = nvpTokenize(text, separators, tokens, &count) && count >= 2 && (count % 2) == 0;
	// Names sit at the even token indices, each followed by its value.
	for (int i = 0; ok && i < count; i += 2)
		ok = nvpValidName(text, &tokens[i]);

	int numPairs = count / 2;
	if (ok) {
		// Insertion sort of the pair indices by name; equal names fail.
		order = numPairs <= NVP_STACK_TOKENS / 2 ? orderOnStack
			: (int *)ScratchAllocUninit((uint32_t)(numPairs * sizeof(int)));
		// order[0] to order[i - 1] are already sorted. For "b 1 a 2", pair 1 compares below pair
		// 0, which moves up, leaving order as 1, 0. An equal name is always met on the way down,
		// so duplicates need no separate pass.
		for (int i = 0; ok && i < numPairs; i++) {
			int j = i;
			while (j > 0) {
				int d = nvpCompareNames(text, &tokens[2 * order[j - 1]], &tokens[2 * i]);
				if (d == 0) {
					ok = false;
					break;
				}
				if (d < 0)
					break;
				order[j] = order[j - 1];
				j--;
			}
			order[j] = i;
		}
	}

	// Nothing has been output up to here, which is why a failed parse leaves pairs and *textCopy
	// as they were.
	if (ok) {
		// While copy stays null, each pair gets its own strings. That happens without textCopy, or
		// when pairs already has entries; *textCopy is then not written.
		char *copy = NULL;
		if (storage->textCapacity) {
			if (*storage->textCapacity < (uint32_t)textLen + 1) {
				memTrackFree(*textCopy, MEMTRACK_BLOCK_ORDINARY);
				*textCopy = (char *)memTrackMalloc((size_t)textLen + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
				*storage->textCapacity = (uint32_t)textLen + 1;
			}
			copy = *textCopy;
			// The terminating zero is copied too; it ends a last token that reaches the end of the
			// text.
			memcpy(copy, text, (size_t)textLen + 1);
		} else if (!eaSize(pairs) && textCopy) {
			copy = (char *)memTrackDup((size_t)textLen + 1, text, file, line);
			*textCopy = copy;
		}
		for (int i = 0; i < numPairs; i++) {
			const NvpToken *n = &tokens[2 * order[i]], *v = n + 1;
			NameValuePair *pair = storage->spares && eaSize(storage->spares)
				? (NameValuePair *)eaPop(storage->spares)
				: (NameValuePair *)StructCreate_dbg(parse_NameValuePair, NULL, file, line);
			if (!pair)
				continue;
			if (copy) {
				pair->pName = copy + n->start;
				// The byte after a token is a separator, a quote, a parenthesis or the final zero,
				// so terminating it in place cannot damage a neighbouring token.
				pair->pName[n->len] = 0;
				pair->pValue = copy + v->start;
				pair->pValue[v->len] = 0;
			} else {
				pair->pName = strndup_dbg(text + n->start, (size_t)n->len, file, line);
				pair->pValue = strndup_dbg(text + v->start, (size_t)v->len, file, line);
			}
			eaPush(pairs, pair);
		}
	}

	if (order != orderOnStack)
		ScratchFree(order);
	if (tokens != tokensOnStack)
		ScratchFree(tokens);
	return ok;
}

bool GetNameValuePairsFromString_dbg(const char *text, NameValuePair ***pairs, const char *extraSeparators,
	char **textCopy, const char *file, int line)
{
	NvpStorage storage = {textCopy, NULL, NULL};
	return nvpFromString(text, pairs, extraSeparators, &storage, file, line);
}

bool GetNameValuePairsFromStringReusing_dbg(const char *text, NameValuePair ***pairs, const char *extraSeparators,
	char **textCopy, uint32_t *textCapacity, NameValuePair ***spares, const char *file, int line)
{
	// The array must be empty because records from an earlier text would point into the buffer
	// that is about to be overwritten or replaced.
	if (!textCopy || !textCapacity || eaSize(pairs)) {
		HK_CHECK(0, "textCopy && textCapacity && !eaSize(pairs)", NULL);
		return false;
	}
	NvpStorage storage = {textCopy, textCapacity, spares};
	return nvpFromString(text, pairs, extraSeparators, &storage, file, line);
}
