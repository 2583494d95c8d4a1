// The struct text reader and the text reading entry points.
#include "textparserread.h"

#include <atomic>
#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_helpers.h"
#include "textparserarrays.h"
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
	for (;; a++, b++) {
		int ca = (unsigned char)*a, cb = (unsigned char)*b;
		if (ca != cb && asciiLower(ca) != asciiLower(cb))
			return 0;
		if (!ca)
			return 1;
	}
}

// The row a field name selects: the first in order (the header and
// TOK_UNOWNED rows left out); a TOK_IGNORE row 0 only when no later row
// matches. -1 when none.
int findRow(ParseTable *pti, const char *token)
{
	int first = -1;
	int c0 = asciiLower((unsigned char)token[0]);
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i) || (pti[i].type & TOK_UNOWNED))
			continue;
		const char *name = pti[i].name;
		if (!name || asciiLower((unsigned char)name[0]) != c0 || !namesEqual(name, token))
			continue;
		if (i == 0 && TOK_GET_TYPE(pti[0].type) == TOK_IGNORE) {
			first = 0;
			continue;
		}
		return i;
	}
	return first;
}

int onlyWhiteSpace(const char *t)
{
	for (; *t; t++)
		if (*t != ' ' && *t != '\t' && *t != '\r' && *t != '\n')
			return 0;
	return 1;
}

std::atomic<int> s_tokenTableChecked{0};

} // namespace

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

void ParserSortIndexedArrays(ParseTable *pti, void *structptr)
{
	if (!pti || !structptr)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i) || !ParserColumnGetIndexedKeyColumn(pti, i, NULL))
			continue;
		if (!TokenStoreIsCompatible(pti[i].type, TOK_STORAGE_INDIRECT_EARRAY)) {
			// clang-format off
			if (devassertIsAssert())
				SUPERASSERT_REPORT_("TokenStoreIsCompatible(tpi[column].type, (1 << 5)) && \"internal textparser error\"", NULL);
			else
				devassertErrorf(__FILE__, __LINE__, "devassert: %s", "TokenStoreIsCompatible(tpi[column].type, (1 << 5)) && \"internal textparser error\"");
			// clang-format on
			continue;
		}
		void ***array = TokenStoreGetEArrayAddress(pti, i, structptr);
		if (array && *array)
			eaSortByKey(array, (ParseTable *)pti[i].subtable);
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
	tok->structDepth++;

	// 1. Preparse, and what the table holds.
	UsedBits used;
	used.pti = pti;
	used.structptr = structptr;
	used.usedColumn = -1;
	used.bits = NULL;
	used.words = 0;
	used.heap = NULL;
	const char *startToken = NULL;
	int hasRequired = 0;
	int last = 0;
	int endIsNewline = 0;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		last = i;
		if (ParseTableRowIsHeader(pti, i))
			continue;
		preparse_f preparse = TYPE_INFO(pti[i].type).preparse;
		if (preparse)
			preparse(pti, i, structptr, tok);
		uint64_t type = pti[i].type;
		if ((type & TOK_USEDFIELD) && used.usedColumn < 0) {
			// The generated tables declare the bit array as an IGNORE row.
			assertmsgf(TOK_GET_TYPE(type) == TOK_INT_X || TOK_GET_TYPE(type) == TOK_IGNORE, "TPI %s has a used field (column %s) which is not 32-bit ints",
				ParserGetTableName(pti), pti[i].name ? pti[i].name : "");
			used.usedColumn = i;
		}
		if (TOK_GET_TYPE(type) == TOK_START && !startToken)
			startToken = pti[i].name;
		if (TOK_GET_TYPE(type) == TOK_END && pti[i].name && !strcmp(pti[i].name, "\n"))
			endIsNewline = 1;
		if (type & TOK_REQUIRED)
			hasRequired = 1;
	}

	// 2. A scratch array for the required check.
	if (hasRequired && used.usedColumn < 0) {
		used.words = last / 32 + 1;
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
	for (int i = 0; !ended && !ParseTableRowIsTerminator(&pti[i]); i++) {
		uint64_t flags = ParseTableRowFlags(pti, i);
		if (!(flags & TOK_STRUCTPARAM) || (flags & TOK_UNOWNED))
			continue;
		if (flags & TOK_REDUNDANTNAME) {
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
	int skipBody = ended || endIsNewline;
	if (!skipBody && hadParams && startToken && namesEqual(startToken, "{")) {
		int err = 1;
		const char *t = TokenizerReadToken(tok, TOKENIZER_SKIP_EOL, &err);
		if (t && strcmp(t, "{") != 0)
			skipBody = 1;
	}

	// 5. The body.
	const int peekFlags = TOKENIZER_SKIP_EOL | TOKENIZER_SKIP_COMMA;
	int defaultColumn = -2;
	while (!skipBody) {
		int err = 1;
		const char *t = TokenizerReadToken(tok, peekFlags, &err);
		if (err < 1)
			lowerTo(errFlag, err);
		if (!t)
			break;
		int column = findRow(pti, t);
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
		uint64_t flags = ParseTableRowFlags(pti, column);
		int bitColumn = column;
		if (flags & TOK_REDUNDANTNAME) {
			bitColumn = ParserFindNonRedundantColumn(pti, column);
			assertmsgf(bitColumn >= 0, "Redundant name %s of %s has no field", pti[column].name,
				ParserGetTableName(pti));
		}
		if (bitColumn >= 0)
			setUsedBit(&used, bitColumn);
		TokenizerGetToken(tok, peekFlags, &err);
		if (ParserReadField(tok, pti, column, structptr, errFlag))
			break;
		uint32_t code = TOK_GET_TYPE(pti[column].type);
		// An ignored struct consumed its own line and block.
		if (code != TOK_STRUCT_X && code != TOK_POLYMORPH_X && !(code == TOK_IGNORE && (flags & TOK_IGNORE_STRUCT)))
			RejectExtraParam(tok, errFlag);
	}

	// 6. Required fields.
	if (hasRequired) {
		for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
			if ((ParseTableRowFlags(pti, i) & TOK_REQUIRED) && !usedBitIsSet(&used, i)) {
				TokenizerErrorf(tok, __FILE__, __LINE__, "Couldn't find required field %s", pti[i].name);
				lowerTo(errFlag, -1);
			}
		}
	}
	if (used.heap)
		memTrackFree(used.heap, MEMTRACK_BLOCK_ORDINARY);

	// 7. Key order and the table's fixup.
	if (!skipFixup) {
		ParserSortIndexedArrays(pti, structptr);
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
	TokenizerApplySpecialIgnoredFields(tok, structptr);
	tok->structDepth--;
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
