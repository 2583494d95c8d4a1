// The struct text reader and the text reading entry points.
#include "textparserread.h"

#include <atomic>
#include <string.h>

#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "estring.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_helpers.h"
#include "textparserarrays.h"
#include "textparserdispatch.h"
#include "textparserstate.h"
#include "timing.h"
#include "tokenstore.h"

namespace {

// ---- used-field bits ---------------------------------------------------------------------

// The bits that record which rows were given: the struct's own used-field
// array, or a scratch array when only the required check needs them.
struct UsedBits {
	ParseTable *pti;
	void *structptr;
	int usedColumn; // -1: none
	uint32_t *bits;
	int words;
	uint32_t scratch[36];
	uint32_t *heap;
};

// The struct's used-field array, allocated on first use.
uint32_t *usedArray(UsedBits *u)
{
	if (!u->bits && u->usedColumn >= 0) {
		void **slot = (void **)((char *)u->structptr + u->pti[u->usedColumn].storeoffset);
		if (!*slot)
			TokenStoreAllocUsedField(u->pti, u->usedColumn, u->structptr);
		u->bits = (uint32_t *)*slot;
		u->words = u->bits ? *TokenStoreGetUsedFieldSizePtr(u->pti, u->usedColumn, u->structptr) / 4 : 0;
	}
	return u->bits;
}

void setUsedBit(UsedBits *u, int column)
{
	if (u->usedColumn < 0 && !u->bits)
		return;
	uint32_t *bits = usedArray(u);
	if (!bits)
		return;
	assertmsgf(column >= 0 && column / 32 < u->words, "pti %s has an insufficiently sized used bit field array %s",
		ParserGetTableName(u->pti), u->usedColumn >= 0 ? u->pti[u->usedColumn].name : "none");
	if (column < 0 || column / 32 >= u->words)
		return;
	bits[column / 32] |= 1u << (column % 32);
}

int usedBitIsSet(UsedBits *u, int column)
{
	uint32_t *bits = u->usedColumn >= 0 ? usedArray(u) : u->bits;
	if (!bits || column / 32 >= u->words)
		return 0;
	return (bits[column / 32] >> (column % 32)) & 1;
}

// ---- rows --------------------------------------------------------------------------------

int lowerTo(int *errFlag, int value)
{
	if (*errFlag > value)
		*errFlag = value;
	return *errFlag;
}

int asciiLower(int c)
{
	return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

int namesEqual(const char *a, const char *b)
{
	return !utils_stricmp(a, b);
}

// namesEqual for two names of length n: ASCII letters folded, every other
// byte as it is.
int namesEqualN(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		unsigned ca = (unsigned char)a[i], cb = (unsigned char)b[i];
		if (ca != cb && ((ca | 0x20u) - 'a' >= 26u || (ca | 0x20u) != (cb | 0x20u)))
			return 0;
	}
	return 1;
}

int onlyWhiteSpace(const char *t)
{
	for (; *t; t++)
		if (*t != ' ' && *t != '\t' && *t != '\r' && *t != '\n')
			return 0;
	return 1;
}

std::atomic<int> s_tokenTableChecked{0};

// ---- the read plan -------------------------------------------------------------------

// Rows whose values the reader takes itself, with the calls their type's
// parse step makes (same results, same messages).
enum PlainKind : uint8_t {
	PLAIN_NONE,
	PLAIN_INT,       // a single INT without a define list or a format that parses its own way
	PLAIN_INT_ARRAY, // an INT EArray of that kind
	PLAIN_F32,       // a single F32
	PLAIN_STRING,    // a single STRING
	PLAIN_START,     // a single start row: nothing to read
	PLAIN_END,       // a single end row: the struct ends
	PLAIN_STRUCT,    // a struct, single or EArray: one element read in
};

std::atomic<int> s_plainRows{1};

// What a read needs of a table, found once per registered table: the rows
// with a preparse step, the struct params, the required rows, the arrays
// that may be indexed, per row the used bit and the checks after its value,
// and the row each field name selects (a hash of the names in lower case).
struct ReadRow {
	int bitColumn;    // the used bit a match sets; -1: an alias without its row
	uint32_t nameLength;
	uint8_t checkExtra; // the rest of the line is checked after the value
	uint8_t defines;    // the subtable is the field's define list
	uint8_t plain;      // a PlainKind: read here without the type dispatch
};

struct TextReadPlan {
	int numRows;
	int last;
	int usedColumn; // -1: none
	int usedColumnBad;
	const char *startToken;
	int startIsBrace;
	int endIsNewline;
	int hasEndToken; // an end row other than the line break
	int hasRequired;
	int numPreparse, numParams, numRequired, numIndexed;
	uint32_t hashMask;
	int hashShift; // 32 - log2 of the slot count
	const int *preparse; // rows with a preparse step
	const int *params;   // TOK_STRUCTPARAM rows without TOK_UNOWNED
	const int *required;
	const int *indexed; // struct arrays that may be indexed
	const int16_t *hash; // row per slot, -1 empty
	const ReadRow *rows;
};

// The first slot of a name: its length and its first and last characters
// without case, mixed by one multiply whose top bits pick the slot (the
// scanner knows a token's length, so nothing is counted).
inline uint32_t nameSlot(const char *s, size_t length, int shift)
{
	uint32_t key = (uint32_t)length << 16;
	if (length)
		key |= (uint32_t)asciiLower((unsigned char)s[0]) << 8 | (uint32_t)asciiLower((unsigned char)s[length - 1]);
	return (key * 0x9E3779B1u) >> shift;
}

// A row the name match may select.
bool rowIsNamed(ParseTable *pti, int i)
{
	return !ParseTableRowIsHeader(pti, i) && !(pti[i].type & TOK_UNOWNED) && pti[i].name;
}

PlainKind plainKind(ParseTable *pti, int i)
{
	uint64_t type = pti[i].type;
	uint32_t code = TOK_GET_TYPE(type);
	int single = TokenIsSingleField(type);
	if (code == TOK_INT_X) {
		int format = TOK_FORMAT_NUMBER(pti[i].format);
		if (format == TOK_FORMAT_FLAGS || format == TOK_FORMAT_IP || format == TOK_FORMAT_DATESS2000)
			return PLAIN_NONE;
		return single ? PLAIN_INT : TokenIsEArrayField(type) ? PLAIN_INT_ARRAY : PLAIN_NONE;
	}
	if (code == TOK_F32_X && single)
		return PLAIN_F32;
	if (code == TOK_STRING_X && single)
		return PLAIN_STRING;
	parse_f parse = TYPE_INFO(type).parse;
	if (code == TOK_START && single && !parse)
		return PLAIN_START;
	if (code == TOK_END && single)
		return PLAIN_END;
	if (code == TOK_STRUCT_X && (single || TokenIsEArrayField(type)) && parse == struct_parse)
		return PLAIN_STRUCT;
	return PLAIN_NONE;
}

TextReadPlan *buildReadPlan(ParseTable *pti)
{
	int numRows = 0;
	while (!ParseTableRowIsTerminator(&pti[numRows]))
		numRows++;
	if (numRows > 0x7FFF)
		return NULL;
	uint32_t slots = 8;
	int shift = 29;
	while (slots < 2u * (uint32_t)numRows) {
		slots *= 2;
		shift--;
	}
	size_t size = sizeof(TextReadPlan) + sizeof(ReadRow) * (size_t)numRows + sizeof(int) * 4 * (size_t)numRows +
		sizeof(int16_t) * slots;
	char *block = (char *)hkMalloc(size);
	if (!block)
		return NULL;
	TextReadPlan *plan = (TextReadPlan *)block;
	ReadRow *rows = (ReadRow *)(plan + 1);
	int *preparse = (int *)(rows + numRows);
	int *params = preparse + numRows;
	int *required = params + numRows;
	int *indexed = required + numRows;
	int16_t *hash = (int16_t *)(indexed + numRows);
	memset(plan, 0, sizeof(*plan));
	plan->numRows = numRows;
	plan->usedColumn = -1;
	plan->hashMask = slots - 1;
	plan->hashShift = shift;
	for (uint32_t k = 0; k < slots; k++)
		hash[k] = -1;
	for (int i = 0; i < numRows; i++) {
		plan->last = i;
		ReadRow *r = &rows[i];
		r->bitColumn = i;
		r->nameLength = pti[i].name ? (uint32_t)strlen(pti[i].name) : 0;
		r->checkExtra = 0;
		r->defines = 0;
		if (ParseTableRowIsHeader(pti, i))
			continue;
		uint64_t type = pti[i].type;
		uint64_t flags = type & ~TOK_TYPE_MASK;
		uint32_t code = TOK_GET_TYPE(type);
		if (TYPE_INFO(type).preparse)
			preparse[plan->numPreparse++] = i;
		if ((type & TOK_USEDFIELD) && plan->usedColumn < 0) {
			// The generated tables declare the bit array as an IGNORE row.
			plan->usedColumnBad = code != TOK_INT_X && code != TOK_IGNORE;
			plan->usedColumn = i;
		}
		if (code == TOK_START && !plan->startToken)
			plan->startToken = pti[i].name;
		if (code == TOK_END && pti[i].name && !strcmp(pti[i].name, "\n"))
			plan->endIsNewline = 1;
		else if (code == TOK_END)
			plan->hasEndToken = 1;
		if (type & TOK_REQUIRED) {
			plan->hasRequired = 1;
			required[plan->numRequired++] = i;
		}
		if ((flags & TOK_STRUCTPARAM) && !(flags & TOK_UNOWNED))
			params[plan->numParams++] = i;
		if (code == TOK_STRUCT_X && (flags & TOK_EARRAY) && !(flags & TOK_NO_INDEX))
			indexed[plan->numIndexed++] = i;
		if (flags & TOK_REDUNDANTNAME)
			r->bitColumn = ParserFindNonRedundantColumn(pti, i);
		// An ignored struct consumes its own line and block.
		r->checkExtra = code != TOK_STRUCT_X && code != TOK_POLYMORPH_X &&
			!(code == TOK_IGNORE && (flags & TOK_IGNORE_STRUCT));
		interpretfield_f interpret = TYPE_INFO(type).interpretfield;
		r->defines = interpret && interpret(pti, i, 1) == PARAM_STATICDEFINELIST && pti[i].subtable;
		r->plain = r->defines ? PLAIN_NONE : plainKind(pti, i);
	}
	plan->startIsBrace = plan->startToken && namesEqual(plan->startToken, "{");
	// One slot per name in lower case, holding the row a match selects: the
	// first in order, a TOK_IGNORE row 0 only when no later row has the name.
	for (int i = 0; i < numRows; i++) {
		if (!rowIsNamed(pti, i))
			continue;
		uint32_t k = nameSlot(pti[i].name, rows[i].nameLength, plan->hashShift);
		while (hash[k] >= 0 && !namesEqual(pti[hash[k]].name, pti[i].name))
			k = (k + 1) & plan->hashMask;
		if (hash[k] < 0 || (hash[k] == 0 && TOK_GET_TYPE(pti[0].type) == TOK_IGNORE))
			hash[k] = (int16_t)i;
	}
	plan->preparse = preparse;
	plan->params = params;
	plan->required = required;
	plan->indexed = indexed;
	plan->hash = hash;
	plan->rows = rows;
	return plan;
}

const TextReadPlan *readPlan(ParseTable *pti)
{
	ParseTableInfo *info =
		(pti[0].type & TOK_PARSETABLE_INFO) && pti[0].subtable ? (ParseTableInfo *)pti[0].subtable : ParserGetTableInfoInternal(pti);
	if (!info)
		return NULL;
	return (const TextReadPlan *)ParserTableInfoPlan(&info->textReadPlan, pti,
		[](ParseTable *t) -> void * { return buildReadPlan(t); });
}

// The row a field name of the given length selects; -1 when none.
int planFindRow(const TextReadPlan *plan, ParseTable *pti, const char *token, size_t length)
{
	uint32_t k = nameSlot(token, length, plan->hashShift);
	for (int row; (row = plan->hash[k]) >= 0; k = (k + 1) & plan->hashMask)
		if (plan->rows[row].nameLength == length && namesEqualN(pti[row].name, token, length))
			return row;
	return -1;
}


// One INT value as the INT parse step reads it (an array element stored by
// the setter's own body: the inline form sends arrays out of line).
template <bool element>
inline void readPlainInt(Tokenizer *tok, ParseTable *pti, int column, void *structptr, int index, int *status)
{
	const char *t = ReadParamTokenOrInt(tok, status);
	if (!t)
		return;
	int v = t == g_TokenizerIntSentinel ? TokenizerGetIntValue(tok) : ParseIntParam(tok, t, status);
	if (element)
		TokenStoreSetInt_body(pti, &pti[column], column, structptr, index, v, status, tok);
	else
		TokenStoreSetInt_inline(pti, &pti[column], column, structptr, index, v, status, tok);
}

// The values of a plain row (its name consumed), as field_parse reads them;
// non-zero when the row ends the struct.
int readPlainField(Tokenizer *tok, ParseTable *pti, int column, void *structptr, uint8_t kind, int *status)
{
	switch (kind) {
	case PLAIN_INT:
		readPlainInt<false>(tok, pti, column, structptr, 0, status);
		return 0;
	case PLAIN_INT_ARRAY:
		EArrayParseLine(tok, TokenFieldNumElems(pti, column, structptr), status,
			[&](int index) { readPlainInt<true>(tok, pti, column, structptr, index, status); });
		return 0;
	case PLAIN_F32: {
		const char *t = ReadParamToken(tok, status);
		if (t) {
			float f = ParseFloatParam(tok, t, status);
			TokenStoreSetF32_inline(pti, &pti[column], column, structptr, 0, f, status, tok);
		}
		return 0;
	}
	case PLAIN_STRING: {
		size_t length;
		const char *t = ReadParamTokenLength(tok, status, &length);
		if (t)
			TokenStoreSetStringLen(pti, column, structptr, 0, t, length, NULL, NULL, status, tok);
		return 0;
	}
	case PLAIN_START:
		return 0;
	case PLAIN_END:
		return 1;
	case PLAIN_STRUCT:
		return struct_parse(tok, pti, &pti[column], column, structptr, 0, status);
	}
	return 0;
}

} // namespace

int ParserReadUsePlainRows(int on)
{
	return s_plainRows.exchange(on ? 1 : 0);
}

// ---- the reader ---------------------------------------------------------------------

void ParserCheckTokenTypeTable(const TokenTypeInfo *table, int count)
{
	for (int i = 0; i < count; i++) {
		if (table[i].type != (uint32_t)i) {
			// clang-format off
			SUPERASSERT_REPORT_("(g_tokentable[(((U32)(i)) & ((1 << 8)-1)) < NUM_TOK_TYPE_TOKENS ? (((U32)(i)) & ((1 << 8)-1)) : 0]).type == (U32)i", NULL);
			// clang-format on
		}
	}
}

int ParserFindNonRedundantColumn(ParseTable *pti, int column)
{
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++)
		if (i != column && !(ParseTableRowFlags(pti, i) & TOK_REDUNDANTNAME) && ParserColumnsAreAliases(pti, i, column))
			return i;
	return -1;
}

int ParserColumnsAreAliases(ParseTable *pti, int columnA, int columnB)
{
	if (ParseTableRowIsHeader(pti, columnA) || ParseTableRowIsHeader(pti, columnB))
		return 0;
	const ParseTable *a = &pti[columnA], *b = &pti[columnB];
	if (TOK_GET_TYPE(a->type) != TOK_GET_TYPE(b->type) || a->storeoffset != b->storeoffset)
		return 0;
	return TOK_GET_TYPE(a->type) != TOK_BIT || a->param == b->param;
}

namespace {

// Sorts one indexed column by key (its storage checked).
void sortIndexedColumn(ParseTable *pti, int i, void *structptr)
{
	// clang-format off
	if (!HK_DEVCHECK(TokenStoreIsCompatible(pti[i].type, TOK_STORAGE_INDIRECT_EARRAY),
			"TokenStoreIsCompatible(tpi[column].type, (1 << 5)) && \"internal textparser error\"", NULL))
		return;
	// clang-format on
	void ***array = TokenStoreGetEArrayAddress(pti, i, structptr);
	if (array && *array)
		eaSortByKey(array, (ParseTable *)pti[i].subtable);
}

} // namespace

void ParserSortIndexedArrays(ParseTable *pti, void *structptr)
{
	if (!pti || !structptr)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i) || !ParserColumnGetIndexedKeyColumn(pti, i, NULL))
			continue;
		sortIndexedColumn(pti, i, structptr);
	}
}

int ParserReadField(Tokenizer *tok, ParseTable *pti, int column, void *structptr, int *errFlag)
{
	int defines = 0;
	interpretfield_f interpret = TYPE_INFO(pti[column].type).interpretfield;
	if (interpret && interpret(pti, column, 1) == PARAM_STATICDEFINELIST) {
		TokenizerSetDefines(tok, (const StaticDefine *)pti[column].subtable);
		defines = 1;
	}
	int result = field_parse(structptr, &pti[column], tok, pti, column, errFlag);
	if (defines)
		TokenizerSetDefines(tok, NULL);
	return result;
}

int ParserReadTokenizer(Tokenizer *tok, ParseTable *pti, void *structptr, int skipFixup, int *errFlag)
{
	int localFlag = 1;
	if (!errFlag)
		errFlag = &localFlag;
	if (!s_tokenTableChecked.load(std::memory_order_acquire)) {
		ParserCheckTokenTypeTable(g_tokentable, NUM_TOK_TYPE_TOKENS);
		s_tokenTableChecked.store(1, std::memory_order_release);
	}
	if (!tok || !pti || !structptr)
		return lowerTo(errFlag, -1);

	if (tok->structDepth >= PARSER_MAX_STRUCT_DEPTH) {
		// Too deep (a table that contains itself): skip this struct's text.
		TokenizerErrorf(tok, __FILE__, __LINE__, "Structs nested more than %d deep", PARSER_MAX_STRUCT_DEPTH);
		lowerTo(errFlag, -1);
		ignore_parse(tok, NULL, NULL, 0, NULL, 0, errFlag);
		return *errFlag;
	}
	const TextReadPlan *plan = readPlan(pti);
	TextReadPlan *ownPlan = NULL;
	if (!plan)
		plan = ownPlan = buildReadPlan(pti);
	if (!plan)
		return lowerTo(errFlag, -1);
	tok->structDepth++;

	// 1. Preparse, and what the table holds.
	for (int k = 0; k < plan->numPreparse; k++) {
		int i = plan->preparse[k];
		TYPE_INFO(pti[i].type).preparse(pti, i, structptr, tok);
	}
	UsedBits used;
	used.pti = pti;
	used.structptr = structptr;
	used.usedColumn = plan->usedColumn;
	used.bits = NULL;
	used.words = 0;
	used.heap = NULL;
	if (plan->usedColumn >= 0)
		assertmsgf(!plan->usedColumnBad, "TPI %s has a used field (column %s) which is not 32-bit ints",
			ParserGetTableName(pti), pti[plan->usedColumn].name ? pti[plan->usedColumn].name : "");

	// 2. A scratch array for the required check.
	if (plan->hasRequired && used.usedColumn < 0) {
		used.words = plan->last / 32 + 1;
		if (used.words <= (int)(sizeof(used.scratch) / sizeof(used.scratch[0]))) {
			memset(used.scratch, 0, sizeof(used.scratch));
			used.bits = used.scratch;
		} else {
			used.heap = (uint32_t *)memTrackCalloc((size_t)used.words, 4, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
			used.bits = used.heap;
		}
	}

	// 3. Struct params on the opening line.
	int ended = 0;
	int hadParams = 0;
	for (int k = 0; !ended && k < plan->numParams; k++) {
		int i = plan->params[k];
		if (pti[i].type & TOK_REDUNDANTNAME) {
			setUsedBit(&used, i);
			continue;
		}
		int err = 1;
		const char *t = TokenizerReadToken(tok, TOKENIZER_SKIP_COMMA, &err);
		if (err < 1)
			lowerTo(errFlag, err);
		if (!t || TokenizerIsEol(t))
			continue;
		hadParams = 1;
		setUsedBit(&used, i);
		if (ParserReadField(tok, pti, i, structptr, errFlag))
			ended = 1;
	}

	// 4. Structs without a body.
	int skipBody = ended || plan->endIsNewline;
	if (!skipBody && hadParams && plan->startIsBrace) {
		int err = 1;
		const char *t = TokenizerReadToken(tok, TOKENIZER_SKIP_EOL, &err);
		if (err < 1)
			lowerTo(errFlag, err); // the token stays held: its scan errors count here
		if (!t || strcmp(t, "{") != 0)
			skipBody = 1; // the params alone (at the end of the input too)
	}

	// 5. The body.
	const int peekFlags = TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA;
	int defaultColumn = -2;
	while (!skipBody) {
		int err = 1;
		const char *t = TokenizerReadTokenFast(tok, peekFlags, &err);
		if (err < 1)
			lowerTo(errFlag, err);
		if (!t) {
			// Only the outermost struct may end with the input: a nested one
			// cut off there is damaged text (a file cut short, say).
			if (tok->structDepth > 1 && plan->hasEndToken) {
				TokenizerErrorf(tok, __FILE__, __LINE__, "Input ends inside a %s", ParserGetTableName(pti) ? ParserGetTableName(pti) : "struct");
				lowerTo(errFlag, 0);
			}
			break;
		}
		int column = planFindRow(plan, pti, t, TokenizerTokenLength(tok, t));
		if (column < 0) {
			if (defaultColumn == -2) {
				defaultColumn = ParserGetDefaultFieldColumn(pti);
				if (defaultColumn <= 0)
					defaultColumn = -1;
			}
			if (defaultColumn > 0) {
				// The unknown token is the default field's value.
				const char *w;
				while ((w = TokenizerReadToken(tok, TOKENIZER_SKIP_COMMA, &err)) != NULL &&
					(TokenizerIsEol(w) || onlyWhiteSpace(w)))
					TokenizerGetToken(tok, TOKENIZER_SKIP_COMMA, &err);
				if (ParserReadField(tok, pti, defaultColumn, structptr, errFlag))
					break;
				continue;
			}
			if (TokenizerGetFlags(tok) & PARSER_IGNORE_ALL_UNKNOWN) {
				char *name = NULL;
				estrPrintf(&name, "%s/%s", ParserGetTableName(pti) ? ParserGetTableName(pti) : "", t);
				TokenizerCountIgnoredField(tok, name);
				estrDestroy(&name);
				TokenizerGetToken(tok, peekFlags, &err);
				ignore_parse(tok, NULL, NULL, 0, NULL, 0, errFlag);
				continue;
			}
			t = TokenizerGetToken(tok, peekFlags, &err);
			TokenizerErrorf(tok, __FILE__, __LINE__, "Unrecognized token %s", t ? t : "");
			lowerTo(errFlag, -1);
			continue;
		}
		const ReadRow *row = &plan->rows[column];
		int bitColumn = row->bitColumn;
		if (pti[column].type & TOK_REDUNDANTNAME)
			assertmsgf(bitColumn >= 0, "Redundant name %s of %s has no field", pti[column].name,
				ParserGetTableName(pti));
		if (bitColumn >= 0 && (used.usedColumn >= 0 || used.bits))
			setUsedBit(&used, bitColumn);
		TokenizerGetTokenFast(tok, peekFlags, &err);
		int fieldEnded;
		if (row->plain && s_plainRows.load(std::memory_order_relaxed)) {
			fieldEnded = readPlainField(tok, pti, column, structptr, row->plain, errFlag);
		} else if (row->defines) {
			TokenizerSetDefines(tok, (const StaticDefine *)pti[column].subtable);
			fieldEnded = field_parse(structptr, &pti[column], tok, pti, column, errFlag);
			TokenizerSetDefines(tok, NULL);
		} else {
			fieldEnded = field_parse(structptr, &pti[column], tok, pti, column, errFlag);
		}
		if (fieldEnded)
			break;
		if (row->checkExtra) {
			// Most lines end here: the check is called only for a token left on the line.
			int lineErr = 1;
			int extra = TokenizerLineGoesOn(tok, &lineErr); // the peek of PARAM_TOKEN_FLAGS
			if (lineErr < 1)
				lowerTo(errFlag, lineErr); // e.g. a failed include on the next line
			if (extra)
				RejectExtraParam(tok, errFlag);
		}
	}

	// 6. Required fields.
	for (int k = 0; k < plan->numRequired; k++) {
		int i = plan->required[k];
		if (!usedBitIsSet(&used, i)) {
			TokenizerErrorf(tok, __FILE__, __LINE__, "Couldn't find required field %s", pti[i].name);
			lowerTo(errFlag, -1);
		}
	}
	if (used.heap)
		memTrackFree(used.heap, MEMTRACK_BLOCK_ORDINARY);

	// 7. Key order and the table's fixup.
	if (!skipFixup) {
		for (int k = 0; k < plan->numIndexed; k++) {
			int i = plan->indexed[k];
			if (ParserColumnGetIndexedKeyColumn(pti, i, NULL))
				sortIndexedColumn(pti, i, structptr);
		}
		ParseTableFixupFunc fixup = ParserGetTableFixupFunc(pti);
		if (fixup) {
			int r = fixup(structptr, FIXUPTYPE_POST_TEXT_READ, TokenizerGetLoadState(tok));
			if (r != 1) {
				if (getVerboseLevel())
					printf_timed("Got a failure from a fixup POST_TEXT_READ callback for type %s\n",
						ParserGetTableName(pti));
				lowerTo(errFlag, r);
			}
		}
	}

	// 8. What the parse steps kept for the fixup.
	if (tok->specialIgnored)
		TokenizerApplySpecialIgnoredFields(tok, structptr);
	tok->structDepth--;
	if (ownPlan)
		hkFree(ownPlan);
	return *errFlag;
}

// ---- reading from memory ----------------------------------------------------------------

namespace {

// ParserReadText with an optional reported line (0: none).
int readText(const char *text, ParseTable *pti, void *structptr, int flags, const char *name,
	const char *callerFunction, int callerLine, int reportedLine)
{
	if (!text || !text[0])
		return 0;
	char *substitute = NULL;
	if (!name) {
		estrPrintf(&substitute, "(Struct type %s, func %s, line %d)", ParserGetTableName(pti) ? ParserGetTableName(pti) : "",
			callerFunction ? callerFunction : "", callerLine);
		name = substitute;
	}
	Tokenizer *tok = TokenizerCreateString(text, name, flags);
	if (!tok) {
		estrDestroy(&substitute);
		return 0;
	}
	// Memory texts come from commands and peers: includes stay off.
	TokenizerSetFlags(tok, (uint32_t)flags | PARSER_NOINCLUDES);
	if (reportedLine)
		TokenizerSetReportedLine(tok, reportedLine);
	int errFlag = 1;
	ParserReadTokenizer(tok, pti, structptr, 0, &errFlag);
	TokenizerDestroy(tok);
	estrDestroy(&substitute);
	return errFlag == 1;
}

} // namespace

int ParserReadText(const char *text, ParseTable *pti, void *structptr, int flags, const char *name,
	const char *callerFunction, int callerLine)
{
	return readText(text, pti, structptr, flags, name, callerFunction, callerLine, 0);
}

int ParserReadTextWithFileName(const char *text, const char *name, ParseTable *pti, void *structptr, int flags)
{
	if (!text)
		return 0;
	return readText(text, pti, structptr, flags, name ? name : "", NULL, 0, 0);
}

int ParserReadTextEscapedWithCommentOrFileAndLineEx(const char **textCursor, ParseTable *pti, void *structptr,
	int flags, const char *name, const char *dataFileName, int dataFileLine, const char *callerFunction,
	int callerLine)
{
	if (!textCursor || !*textCursor)
		return 0;
	const char *start = strstr(*textCursor, "<&");
	if (!start)
		return 0;
	const char *end = strstr(start + 2, "&>");
	if (!end)
		return 0;
	// The bounded range is decoded into a block of its own.
	size_t length = (size_t)(end - (start + 2));
	char *block = (char *)memTrackMalloc(length + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(block, start + 2, length);
	block[length] = 0;
	TokenizerUnescapeString(block, block);
	*textCursor = end + 2;
	int result;
	if (dataFileName)
		result = readText(block, pti, structptr, flags | PARSER_NOINCLUDES, dataFileName, callerFunction,
			callerLine, dataFileLine);
	else
		result = readText(block, pti, structptr, flags | PARSER_NOINCLUDES, name, callerFunction, callerLine, 0);
	memTrackFree(block, MEMTRACK_BLOCK_ORDINARY);
	return result;
}

void *StructCreateFromString_dbg(ParseTable *pti, const char *text, const char *file, int line)
{
	void *s = StructCreate_dbg(pti, NULL, file, line);
	if (!s)
		return NULL;
	char *name = NULL;
	estrPrintf(&name, "StructCreateFromString, type %s, file %s line %d",
		ParserGetTableName(pti) ? ParserGetTableName(pti) : "", file ? file : "", line);
	int ok = ParserReadText(text, pti, s, PARSER_NOINCLUDES, name, "StructCreateFromString_dbg", line);
	estrDestroy(&name);
	if (!ok) {
		StructDestroyVoid(pti, s);
		return NULL;
	}
	return s;
}

void *StructCreateFromStringEscapedWithFileAndLine_dbg(ParseTable *pti, const char *text, const char *dataFileName,
	int dataFileLine, const char *file, int line)
{
	void *s = StructCreate_dbg(pti, NULL, file, line);
	if (!s)
		return NULL;
	char *name = NULL;
	if (!dataFileName)
		estrPrintf(&name, "StructCreateFromStringEscaped, type %s, file %s line %d",
			ParserGetTableName(pti) ? ParserGetTableName(pti) : "", file ? file : "", line);
	const char *cursor = text;
	int ok = ParserReadTextEscapedWithCommentOrFileAndLineEx(&cursor, pti, s, PARSER_NOINCLUDES, name, dataFileName,
		dataFileLine, "StructCreateFromStringEscapedWithFileAndLine_dbg", line);
	estrDestroy(&name);
	if (!ok) {
		StructDestroyVoid(pti, s);
		return NULL;
	}
	return s;
}
