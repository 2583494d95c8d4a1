// The struct text tokenizer.
#include "structtokenizer.h"

#include <stdarg.h>
#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "memtrack.h"
#include "scratchstack.h"
#include "stashtable.h"
#include "superassert.h"
#include "parsetableinfo.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "timing.h"
#include "autorun.h"
#include "AtExit.h"

AUTO_MEMBUDGET("EngineMisc");

static const char s_comma[] = ",";
static const char s_eol[] = "\n";
static const char s_intSentinel[] = "__If you see this string, then someone is misusing StructTokenizer";
const char *const g_TokenizerComma = s_comma;
const char *const g_TokenizerEol = s_eol;
const char *const g_TokenizerIntSentinel = s_intSentinel;

#define TOK_MAX_BUFFER 0x3200000ull
#define TOK_BUFFER_EXTRA (300 * 200 + 2)
#define TOK_MIN_STRING 60000ull
#define TOK_REFILL_MARGIN 302

// Character classes of the scanner.
#define CC_SEPARATOR 1
#define CC_STOPS_WORD 2 // a separator or a double quote
#define CC_COMMA 4
#define CC_LINE_FEED 8
#define CC_STOPS_QUOTE 16 // ends the text of a quoted string: '"', line feed, NUL

static const char s_defaultSeparators[] = "\t\n\r ,";

// ---- Record pools ----------------------------------------------------------------

static ThreadSafeMemoryPool s_tokenizerPool;
static ThreadSafeMemoryPool s_contextPool;
static volatile int32_t s_poolGuard;

static void tokPoolsInit(void)
{
	if (onceGuardBegin(&s_poolGuard)) {
		tsmpInit(&s_tokenizerPool, 256, sizeof(Tokenizer), 0, "Tokenizer", "Tokenizer");
		tsmpInit(&s_contextPool, 256, sizeof(TokenizerContext), 0, "TokenizerContext", "TokenizerContext");
		onceGuardEnd(&s_poolGuard);
	}
}

// ---- Errors ------------------------------------------------------------------------

static void tokReportv(Tokenizer *tok, const char *sourceFile, int sourceLine, int atLine, const char *format,
	va_list args)
{
	if (tok->state & TOKSTATE_NO_ERRORS)
		return;
	TokenizerContext *ctx = tok->context;
	if (!ctx) {
		ErrorvInternal(1, sourceFile, sourceLine, format, args);
		return;
	}
	if (atLine == ctx->lastErrorLine)
		return;
	ctx->lastErrorLine = atLine;
	char *text = NULL;
	estrPrintf(&text, "Parser error in %s, line %i: ", ctx->name, ctx->reportedLine ? ctx->reportedLine : atLine);
	estrConcatfv(&text, format, args);
	ErrorFilenamef(sourceFile, sourceLine, ctx->name, "%s", text);
	estrDestroy(&text);
}

void TokenizerErrorf(Tokenizer *tok, const char *sourceFile, int sourceLine, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	if (!tok)
		ErrorvInternal(1, sourceFile, sourceLine, format, args);
	else
		tokReportv(tok, sourceFile, sourceLine, tok->context ? tok->context->tokenLine : 0, format, args);
	va_end(args);
}

// A scanner error at the line being scanned; lowers the caller's flag.
static void tokScanError(Tokenizer *tok, int *errFlag, const char *format, ...)
{
	if (errFlag && *errFlag > 0)
		*errFlag = 0;
	va_list args;
	va_start(args, format);
	tokReportv(tok, __FILE__, __LINE__, tok->context ? tok->context->scanLine : 0, format, args);
	va_end(args);
}

// ---- Separators --------------------------------------------------------------------

// Fills cls for the default separators plus extra (may be null).
static void tokFillClasses(uint8_t *cls, const char *extra)
{
	memset(cls, 0, 256);
	// The custom set joins a copy of the defaults within 256 bytes.
	char all[256];
	size_t n = sizeof(s_defaultSeparators) - 1;
	memcpy(all, s_defaultSeparators, n);
	if (extra) {
		size_t more = strlen(extra);
		if (more > sizeof(all) - 1 - n)
			more = sizeof(all) - 1 - n;
		memcpy(all + n, extra, more);
		n += more;
	}
	cls[0] = CC_SEPARATOR | CC_STOPS_WORD;
	for (size_t i = 0; i < n; i++)
		cls[(uint8_t)all[i]] = CC_SEPARATOR | CC_STOPS_WORD;
	cls[(uint8_t)'"'] |= CC_STOPS_WORD;
	cls[(uint8_t)','] |= CC_COMMA;
	cls[(uint8_t)'\n'] |= CC_LINE_FEED;
	cls[0] |= CC_STOPS_QUOTE;
	cls[(uint8_t)'"'] |= CC_STOPS_QUOTE;
	cls[(uint8_t)'\n'] |= CC_STOPS_QUOTE;
}

static uint8_t s_defaultClass[256];
static volatile int32_t s_defaultClassGuard;

// Array fields switch separators for every value line: the default table
// is shared, the last custom set is kept built.
static void tokBuildClasses(Tokenizer *tok)
{
	if (!tok->separators || !tok->separators[0]) {
		if (onceGuardBegin(&s_defaultClassGuard)) {
			tokFillClasses(s_defaultClass, NULL);
			onceGuardEnd(&s_defaultClassGuard);
		}
		tok->charClass = s_defaultClass;
		return;
	}
	if (!tok->customSeparators[0] || strcmp(tok->customSeparators, tok->separators) != 0) {
		tokFillClasses(tok->customClass, tok->separators);
		size_t n = strlen(tok->separators);
		if (n < sizeof(tok->customSeparators))
			memcpy(tok->customSeparators, tok->separators, n + 1);
		else
			tok->customSeparators[0] = 0; // too long to remember: built again next time
	}
	tok->charClass = tok->customClass;
}

int TokenizerIsSeparator(const char *separators, char c)
{
	if (!c || strchr(s_defaultSeparators, c))
		return 1;
	return separators && strchr(separators, c) != NULL;
}

// ---- Contexts and windows ------------------------------------------------------------

static TokenizerContext *tokContextAlloc(void)
{
	tokPoolsInit();
	TokenizerContext *ctx = (TokenizerContext *)tsmpCalloc(&s_contextPool);
	ctx->tokenLine = 1;
	ctx->scanLine = 1;
	ctx->atStart = 1;
	return ctx;
}

static void tokContextFree(TokenizerContext *ctx)
{
	if (ctx->file)
		x_fclose(ctx->file);
	if ((ctx->flags & (TOKCONTEXT_STRING | TOKCONTEXT_OWNS_TEXT)) == (TOKCONTEXT_STRING | TOKCONTEXT_OWNS_TEXT))
		memTrackFree((void *)ctx->text, MEMTRACK_BLOCK_ORDINARY);
	tsmpFree(&s_contextPool, ctx);
}

static void tokSetName(TokenizerContext *ctx, const char *name)
{
	if (!name)
		name = "";
	strncpy(ctx->name, name, sizeof(ctx->name) - 1);
	ctx->name[sizeof(ctx->name) - 1] = 0;
}

TokenizerContext *TokenizerOpenFileContext(const char *fileName, TextParserState *loadState)
{
	if (!fileName)
		return NULL;
	// Through the file system: a data-relative name is found in the data
	// directories.
	FileWrapper *file = fileOpen(fileName, "rb");
	if (!file) {
		if (getVerboseLevel())
			printf_timed("Tokenizer: couldn't open %s\n", fileName);
		return NULL;
	}
	unsigned char bom[3] = {0, 0, 0};
	size_t got = x_fread(bom, 1, 3, file);
	if (got == (size_t)-1)
		got = 0;
	if (got >= 2 && ((bom[0] == 0xFF && bom[1] == 0xFE) || (bom[0] == 0xFE && bom[1] == 0xFF))) {
		ErrorFilenamef(__FILE__, __LINE__, fileName, "Tokenizer: %s is a unicode file and cannot be opened\n",
			fileName);
		x_fclose(file);
		return NULL;
	}
	TokenizerContext *ctx = tokContextAlloc();
	ctx->file = file;
	if (got == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF)
		ctx->startOffset = 3;
	char rel[260];
	fileRelativePath(fileName, rel, sizeof(rel));
	tokSetName(ctx, rel);
	ParserAddFileToLoadList(loadState, fileName);
	return ctx;
}

// Moves the window so that it starts at the read position and fills it.
static void tokRefill(Tokenizer *tok)
{
	TokenizerContext *ctx = tok->context;
	ctx->startOffset += tok->pos;
	tok->pos = 0;
	uint64_t cap = tok->bufferSize - 1, n = 0;
	if (ctx->flags & TOKCONTEXT_STRING) {
		if (ctx->startOffset < ctx->textLength) {
			n = ctx->textLength - ctx->startOffset;
			if (n > cap)
				n = cap;
			memcpy(tok->buffer, ctx->text + ctx->startOffset, (size_t)n);
		}
	} else if (ctx->file) {
		if (!x_fseek(ctx->file, (int64_t)ctx->startOffset, 0)) {
			size_t got = x_fread(tok->buffer, 1, (size_t)cap, ctx->file);
			n = got == (size_t)-1 ? 0 : got;
		}
	}
	tok->buffer[n] = 0;
	tok->dataLen = n;
	tok->windowHasEnd = n < cap;
}

// Refills unless the window already holds the rest of the source.
static void tokRefillIfShort(Tokenizer *tok, uint64_t at, uint64_t wanted)
{
	if (tok->windowHasEnd || tok->dataLen - at >= wanted)
		return;
	tok->pos = at;
	tokRefill(tok);
}

static void tokPopContext(Tokenizer *tok)
{
	TokenizerContext *ctx = tok->context;
	tok->context = ctx->including;
	tok->depth--;
	tokContextFree(ctx);
	// The including source is read again from just after its include name.
	tok->pos = 0;
	tok->dataLen = 0;
	tok->windowHasEnd = 0;
}

// ---- Large windows -----------------------------------------------------------------
// A window the thread's scratch stack cannot hold and the stack would take
// from the heap as a large block (a fresh mapping each time: a page fault per
// page, then the unmap) is a tracked block of the tokenizer's instead, and
// the last one a thread gives back is kept for its next large window: at
// most one block of at most TOK_KEEP_MAX bytes per thread, freed when the
// thread ends or calls TokenizerReleaseThreadWindow.
#define TOK_KEEP_MAX ((16u << 20) + TOK_BUFFER_EXTRA)
#define TOK_OWN_BUFFER 1
#define TOK_OWN_ESC 2

static uint32_t s_keptSlot = THREADLOCAL_INVALID;
static volatile int32_t s_keptGuard;

static void tokKeptThreadExit(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	if (!tlsValue)
		return;
	threadLocalSet(s_keptSlot, NULL);
	memTrackFree(tlsValue, MEMTRACK_BLOCK_ORDINARY);
}

static int tokKeptReady(void)
{
	if (s_keptGuard >= 0 && onceGuardBegin(&s_keptGuard)) {
		uint32_t slot = threadLocalAlloc();
		if (slot != THREADLOCAL_INVALID && !atExitRegister(tokKeptThreadExit, NULL, (int)slot))
			slot = THREADLOCAL_INVALID; // never kept: nothing would free it at thread exit
		s_keptSlot = slot;
		onceGuardEnd(&s_keptGuard);
	}
	return s_keptSlot != THREADLOCAL_INVALID;
}

void TokenizerReleaseThreadWindow(void)
{
	if (!tokKeptReady())
		return;
	void *kept = threadLocalGet(s_keptSlot);
	if (kept) {
		threadLocalSet(s_keptSlot, NULL);
		memTrackFree(kept, MEMTRACK_BLOCK_ORDINARY);
	}
}

// A buffer of size bytes (below 2 GB); own receives the bit when it is a
// large window of the tokenizer's.
static char *tokBufferAlloc(Tokenizer *tok, uint32_t size, uint32_t own)
{
	ScratchStack **cell = size >= SCRATCH_STACK_LARGE_HEAP_BLOCK ? ScratchStackGetThreadStack(0) : NULL;
	ScratchStack *s = cell ? *cell : NULL;
	uint64_t block = ((uint64_t)size + 35) & ~7ull;
	uint64_t room = !s ? 0 : s->mem ? (uint64_t)(s->mem + s->size - s->allocPtr) : s->size;
	// Under an allocation hook the blocks are the hook's: none is kept.
	if (!cell || block <= room || memTrackHasMallocHook() || !tokKeptReady())
		return (char *)ScratchAlloc_dbg(size, 0, 1, __FILE__, __LINE__);
	char *kept = (char *)threadLocalGet(s_keptSlot);
	if (kept && memTrackBlockSize(kept) >= size) {
		threadLocalSet(s_keptSlot, NULL);
	} else {
		if (kept && size <= TOK_KEEP_MAX) {
			threadLocalSet(s_keptSlot, NULL);
			memTrackFree(kept, MEMTRACK_BLOCK_ORDINARY); // too small: the new one is kept after
		}
		kept = NULL;
	}
	if (!kept)
		kept = (char *)memTrackMalloc(size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	tok->ownWindows |= own;
	return kept;
}

static void tokBufferFree(Tokenizer *tok, char *buffer, uint32_t own)
{
	if (!(tok->ownWindows & own)) {
		ScratchFree(buffer);
		return;
	}
	tok->ownWindows &= ~own;
	size_t size = memTrackBlockSize(buffer);
	if (size <= TOK_KEEP_MAX && !memTrackHasMallocHook()) {
		// The larger of the two stays (both windows of one tokenizer come back).
		char *kept = (char *)threadLocalGet(s_keptSlot);
		if (!kept || memTrackBlockSize(kept) < size) {
			if (threadLocalSet(s_keptSlot, buffer)) {
				if (kept)
					memTrackFree(kept, MEMTRACK_BLOCK_ORDINARY);
				return;
			}
		}
	}
	memTrackFree(buffer, MEMTRACK_BLOCK_ORDINARY);
}

static int s_scanBare = 1;

static Tokenizer *tokAlloc(TokenizerContext *ctx)
{
	tokPoolsInit();
	Tokenizer *tok = (Tokenizer *)tsmpCalloc(&s_tokenizerPool);
	tok->context = ctx;
	tok->fullScan = !s_scanBare;
	tokBuildClasses(tok);
	return tok;
}

void TokenizerInitBuffers(Tokenizer *tok, uint64_t sizeNeeded)
{
	uint64_t iSizeNeeded = sizeNeeded > TOK_MAX_BUFFER ? TOK_MAX_BUFFER : sizeNeeded;
	assert(iSizeNeeded + (300 * 200) + 2 < 0x7fffffff);
	if (tok->escBuffer)
		tokBufferFree(tok, tok->escBuffer, TOK_OWN_ESC);
	if (tok->buffer)
		tokBufferFree(tok, tok->buffer, TOK_OWN_BUFFER);
	tok->bufferSize = iSizeNeeded + TOK_BUFFER_EXTRA;
	tok->buffer = tokBufferAlloc(tok, (uint32_t)tok->bufferSize, TOK_OWN_BUFFER);
	tok->buffer[0] = 0;
	tok->escBuffer = NULL; // made with the first "<&" string: most texts have none
	tok->maxStringLength = iSizeNeeded / 2 > TOK_MIN_STRING ? iSizeNeeded / 2 : TOK_MIN_STRING;
	tok->pos = tok->dataLen = 0;
	tok->windowHasEnd = 0;
}

static Tokenizer *tokCreateOverText(const char *text, uint64_t length, const char *name, int flags, int ownsText,
	uint64_t start)
{
	TokenizerContext *ctx = tokContextAlloc();
	ctx->flags = TOKCONTEXT_STRING | (ownsText ? TOKCONTEXT_OWNS_TEXT : 0);
	ctx->text = text;
	ctx->textLength = length;
	ctx->startOffset = start;
	tokSetName(ctx, name);
	Tokenizer *tok = tokAlloc(ctx);
	tok->flags = (uint32_t)flags;
	if (flags & PARSER_NOERRORFSONPARSE)
		tok->state |= TOKSTATE_NO_ERRORS;
	if (flags & PARSER_PARSECURRENTFILE)
		tok->state |= TOKSTATE_PARSE_CURRENT_FILE;
	TokenizerInitBuffers(tok, length - start);
	return tok;
}

Tokenizer *TokenizerCreateStringAllowIncludes(const char *text, const char *name, int flags)
{
	if (!text || !text[0]) {
		if (!(flags & PARSER_NOERRORFSONPARSE))
			Errorf(1, __FILE__, __LINE__, "Empty string passed into TokenizerCreateString()");
		return NULL;
	}
	return tokCreateOverText(text, strlen(text), name, flags, 0, 0);
}

Tokenizer *TokenizerCreateString(const char *text, const char *name, int flags)
{
	return TokenizerCreateStringAllowIncludes(text, name, flags | PARSER_NOINCLUDES);
}

Tokenizer *TokenizerCreateLoadedFile(char *text, const char *fileName, TextParserState *loadState, int quiet)
{
	if (!text || !text[0]) {
		if (!quiet)
			Errorf(1, __FILE__, __LINE__, "Empty string passed into TokenizerCreateString()");
		memTrackFree(text, MEMTRACK_BLOCK_ORDINARY);
		return NULL;
	}
	const unsigned char *u = (const unsigned char *)text;
	if ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF)) {
		Errorf(1, __FILE__, __LINE__, "Tokenizer: %s is a unicode file and cannot be opened in RAM\n",
			fileName ? fileName : "");
		memTrackFree(text, MEMTRACK_BLOCK_ORDINARY);
		return NULL;
	}
	uint64_t start = u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF ? 3 : 0;
	char rel[260];
	fileRelativePath(fileName ? fileName : "", rel, sizeof(rel));
	Tokenizer *tok = tokCreateOverText(text, strlen(text), rel, 0, 1, start);
	tok->loadState = loadState;
	if (loadState && loadState->noErrors)
		tok->state |= TOKSTATE_NO_ERRORS;
	return tok;
}

Tokenizer *TokenizerCreateFile(const char *fileName, TextParserState *loadState, int quiet)
{
	TokenizerContext *ctx = TokenizerOpenFileContext(fileName, loadState);
	if (!ctx)
		return NULL;
	int64_t size = -1;
	if (!x_fseek(ctx->file, 0, 2))
		size = x_ftell(ctx->file);
	if (size <= (int64_t)ctx->startOffset) {
		if (!quiet)
			ErrorFilenamef(__FILE__, __LINE__, fileName, "Tokenizer: %s is empty\n", fileName);
		tokContextFree(ctx);
		return NULL;
	}
	Tokenizer *tok = tokAlloc(ctx);
	tok->loadState = loadState;
	if (loadState && loadState->noErrors)
		tok->state |= TOKSTATE_NO_ERRORS;
	TokenizerInitBuffers(tok, (uint64_t)size - ctx->startOffset);
	return tok;
}

// ---- Special ignored fields --------------------------------------------------------
// The records have the registered tables "SpecialIgnoredFields" and
// "SpecialIgnoredField"; they are made and freed here as plain tracked
// records with tracked strings (the struct calls sit above the tokenizer).

static char *tokDup(const char *s)
{
	size_t n = s ? strlen(s) : 0;
	char *d = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (n)
		memcpy(d, s, n);
	d[n] = 0;
	return d;
}

static void tokSpecialPairFree(SpecialIgnoredField *pair)
{
	memTrackFree(pair->name, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(pair->text, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(pair, MEMTRACK_BLOCK_ORDINARY);
}

static void tokSpecialDestroy(SpecialIgnoredFields *fields)
{
	int n = eaSize(&fields->pairs);
	for (int i = 0; i < n; i++)
		tokSpecialPairFree(fields->pairs[i]);
	eaDestroy(&fields->pairs);
	memTrackFree(fields, MEMTRACK_BLOCK_ORDINARY);
}

void TokenizerAddSpecialIgnoredField(Tokenizer *tok, const void *key, ParseTable *pTPI, const char *data,
	const char *text)
{
	if (!tok)
		return;
	if (!tok->specialIgnored)
		tok->specialIgnored = stashTableCreateAddress(8);
	SpecialIgnoredFields *pIgnoreFields = NULL;
	if (!stashAddressFindPointer(tok->specialIgnored, key, (void **)&pIgnoreFields)) {
		pIgnoreFields = (SpecialIgnoredFields *)memTrackCalloc(1, sizeof(SpecialIgnoredFields), MEMTRACK_BLOCK_ORDINARY,
			__FILE__, __LINE__);
		pIgnoreFields->pTPI = pTPI;
		stashAddressAddPointer(tok->specialIgnored, key, pIgnoreFields, false);
	} else {
		assert(pIgnoreFields->pTPI == pTPI);
	}
	SpecialIgnoredField *pair = (SpecialIgnoredField *)memTrackCalloc(1, sizeof(SpecialIgnoredField),
		MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	pair->name = tokDup(data);
	pair->text = tokDup(text);
	eaPush(&pIgnoreFields->pairs, pair);
}

void TokenizerApplySpecialIgnoredFields(Tokenizer *tok, void *key)
{
	if (!tok || !tok->specialIgnored)
		return;
	SpecialIgnoredFields *fields = NULL;
	if (!stashAddressRemovePointer(tok->specialIgnored, key, (void **)&fields) || !fields)
		return;
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(fields->pTPI);
	int n = eaSize(&fields->pairs);
	for (int i = 0; fixup && i < n; i++)
		fixup(key, 11, fields->pairs[i]);
	tokSpecialDestroy(fields);
}

void TokenizerCountIgnoredField(Tokenizer *tok, const char *name)
{
	if (!tok || !name || (tok->flags & PARSER_NOERROR_ONIGNORE))
		return;
	if (!tok->ignoredCounts)
		tok->ignoredCounts = stashTableCreateWithStringKeys(8, StashDeepCopyKeys_NeverRelease);
	int count = 0;
	stashFindInt(tok->ignoredCounts, name, &count);
	stashAddInt(tok->ignoredCounts, name, count + 1, true);
}

// ---- Destroy -----------------------------------------------------------------------

void TokenizerDestroy(Tokenizer *tok)
{
	if (!tok)
		return;
	if (tok->ignoredCounts) {
		if (stashGetCount(tok->ignoredCounts)) {
			char *list = NULL;
			StashTableIterator it;
			StashElement e;
			stashGetIterator(tok->ignoredCounts, &it);
			while (stashGetNextElement(&it, &e)) {
				int count = stashElementGetInt(e);
				estrConcatf(&list, "%d occurrence%s of %s. ", count, count > 1 ? "s" : "", stashElementGetStringKey(e));
			}
			TokenizerErrorf(tok, __FILE__, __LINE__, "While ignoring all unknown fields, ignored the following: %s",
				list);
			estrDestroy(&list);
		}
		stashTableDestroy(tok->ignoredCounts);
	}
	if (tok->escBuffer)
		tokBufferFree(tok, tok->escBuffer, TOK_OWN_ESC);
	if (tok->buffer)
		tokBufferFree(tok, tok->buffer, TOK_OWN_BUFFER);
	while (tok->context) {
		TokenizerContext *ctx = tok->context;
		tok->context = ctx->including;
		tokContextFree(ctx);
	}
	if (tok->specialIgnored) {
		StashTableIterator it;
		StashElement e;
		stashGetIterator(tok->specialIgnored, &it);
		while (stashGetNextElement(&it, &e))
			tokSpecialDestroy((SpecialIgnoredFields *)stashElementGetPointer(e));
		stashTableDestroy(tok->specialIgnored);
	}
	tsmpFree(&s_tokenizerPool, tok);
}

// ---- Escaped strings ---------------------------------------------------------------

int TokenizerEscapeString(char *out, const char *text, int length)
{
	size_t n = length ? (size_t)length : strlen(text);
	char *o = out;
	*o++ = '<';
	*o++ = '&';
	for (size_t i = 0; i < n; i++) {
		char c = text[i];
		switch (c) {
		case '\n':
			*o++ = '\\';
			*o++ = 'n';
			break;
		case '\r':
			*o++ = '\\';
			*o++ = 'r';
			break;
		case '&':
		case '>':
		case '\\':
			*o++ = '\\';
			*o++ = c;
			break;
		default: *o++ = c; break;
		}
	}
	*o++ = '&';
	*o++ = '>';
	*o = 0;
	return (int)(o - out);
}

int TokenizerUnescapeString(char *out, const char *text)
{
	const char *p = text;
	char *o = out;
	// Only the opener is skipped: a text that ends in '<' is written as
	// "<" + "&>", which must not read as another opener.
	if (p[0] == '<' && p[1] == '&')
		p += 2;
	while (*p) {
		if (p[0] == '&' && p[1] == '>')
			break;
		if (*p == '\\') {
			p++;
			if (!*p)
				break;
			char c = *p++;
			*o++ = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
			continue;
		}
		*o++ = *p++;
	}
	*o = 0;
	return (int)(o - out);
}

// ---- Scanning ----------------------------------------------------------------------

// Holds the token at buf + start, ending before end (already NUL), reading
// resuming at resume.
static void tokHold(Tokenizer *tok, const char *token, uint32_t length, uint64_t resume, int line)
{
	tok->heldRaw = token;
	tok->heldLength = length;
	tok->heldEnd = resume;
	tok->heldLine = line;
	tok->heldToken = NULL;
	tok->heldFlags = -1;
	if (tok->context->atStart)
		tok->context->atStart = 0;
}

// An include directive whose name starts at p (blanks already skipped);
// returns 1 when a new source became current.
static int tokInclude(Tokenizer *tok, uint64_t p, int *errFlag)
{
	TokenizerContext *ctx = tok->context;
	char *buf = tok->buffer;
	uint64_t end = tok->dataLen, n = p;
	while (n < end && !(tok->charClass[(uint8_t)buf[n]] & CC_SEPARATOR))
		n++;
	if ((n >= end && !tok->windowHasEnd) || n - p >= 260) {
		tok->pos = n;
		tokScanError(tok, errFlag, "Error reading include filename in %s, line %d", ctx->name, ctx->scanLine);
		return 0;
	}
	char name[260];
	memcpy(name, buf + p, (size_t)(n - p));
	name[n - p] = 0;
	pathForwardSlashes(name);
	tok->pos = n;

	// A file that is already open in the chain, or too deep a chain, would
	// include itself without end.
	char rel[260];
	fileRelativePath(name, rel, sizeof(rel));
	int refused = tok->depth >= TOKENIZER_MAX_INCLUDE_DEPTH;
	for (TokenizerContext *c = ctx; c && !refused; c = c->including)
		refused = !(c->flags & TOKCONTEXT_STRING) && !fast_stricmp(c->name, rel);
	TokenizerContext *child = refused ? NULL : TokenizerOpenFileContext(name, tok->loadState);
	if (!child) {
		tokScanError(tok, errFlag, "Error opening include file %s referenced in %s, line %i\n", name, ctx->name,
			ctx->scanLine);
		return 0;
	}
	ctx->startOffset += n;
	child->including = ctx;
	tok->context = child;
	tok->depth++;
	tok->pos = 0;
	tok->dataLen = 0;
	tok->windowHasEnd = 0;
	tok->state |= TOKSTATE_PENDING_EOL;
	return 1;
}

// Finds the next token and holds it; 0 at the end of all input.
// Positions inside the window fit 32 bits (the buffers are below 2 GB):
// the scan keeps them so, which leaves the i386 registers to the loops.
// Holds the bare token buf[p, q) and notes what ended it. Gives 0 when the
// scan must go on instead: the window ends inside the token (read again from
// its start) or the token fills the whole window.
static inline int tokTakeBare(Tokenizer *tok, uint32_t p, uint32_t q, uint32_t end, int *errFlag)
{
	if (q >= end && !tok->windowHasEnd) {
		if (p > 0) {
			tok->pos = p;
			tokRefill(tok);
			return 0;
		}
		tok->pos = end;
		tokScanError(tok, errFlag, "Token too long");
		return 0;
	}
	TokenizerContext *ctx = tok->context;
	char *buf = tok->buffer;
	int line = ctx->scanLine;
	char t = q < end ? buf[q] : 0;
	if (t == ',')
		tok->state |= TOKSTATE_ENDED_COMMA;
	else if (t == '\n') {
		tok->state |= TOKSTATE_ENDED_EOL;
		ctx->scanLine++;
	} else if (t == '"')
		tok->state |= TOKSTATE_ENDED_QUOTE;
	buf[q] = 0;
	tokHold(tok, buf + p, q - p, q < end ? q + 1 : end, line);
	return 1;
}

// The common case of the scan below, taken whole or not at all: separators,
// then a bare token that starts with none of the characters other forms
// start with and ends inside the window (or at the source's end). Nothing
// changes unless it holds the token, so the full scan sees the same state.
// Locals only: the i386 registers hold the loop.
static inline int tokScanBare(Tokenizer *tok)
{
	uint32_t st = tok->state;
	if (st & TOKSTATE_QUOTE_BEHIND)
		return 0;
	uint32_t p = (uint32_t)tok->pos, end = (uint32_t)tok->dataLen;
	int hasEnd = tok->windowHasEnd;
	if (p >= end || (!hasEnd && p > (uint32_t)tok->bufferSize - TOK_REFILL_MARGIN))
		return 0;
	char *buf = tok->buffer;
	const uint8_t *cls = tok->charClass;
	const char *s = buf + p, *e = buf + end;
	uint32_t seen = 0;
	int lines = 0;
	for (uint32_t k; s < e && ((k = cls[(uint8_t)*s]) & CC_SEPARATOR); s++) {
		seen |= k;
		lines += (k >> 3) & 1;
	}
	if (s >= e)
		return 0;
	char c = *s;
	if ((cls[(uint8_t)c] & CC_STOPS_WORD) || c == '<' || c == '#' || c == '/' ||
		((c == 'i' || c == 'I') && !(tok->flags & PARSER_NOINCLUDES)))
		return 0;
	const char *r = s + 1;
	while (!(cls[(uint8_t)*r] & CC_STOPS_WORD))
		r++;
	uint32_t q = (uint32_t)(r - buf);
	if (q >= end && !hasEnd)
		return 0;
	TokenizerContext *ctx = tok->context;
	if (seen & CC_COMMA)
		st |= TOKSTATE_PENDING_COMMA;
	int line = ctx->scanLine + lines;
	if (lines)
		st |= TOKSTATE_PENDING_EOL;
	char t = q < end ? *r : 0;
	if (t == ',')
		st |= TOKSTATE_ENDED_COMMA;
	else if (t == '\n')
		st |= TOKSTATE_ENDED_EOL;
	else if (t == '"')
		st |= TOKSTATE_ENDED_QUOTE;
	ctx->scanLine = line + (t == '\n');
	tok->state = st;
	p = (uint32_t)(s - buf);
	tok->pos = p;
	buf[q] = 0;
	tokHold(tok, buf + p, q - p, q < end ? q + 1 : end, line);
	return 1;
}

static __attribute__((noinline)) int tokScanFull(Tokenizer *tok, int *errFlag);

int TokenizerUseBareScan(int on)
{
	int was = s_scanBare;
	s_scanBare = on ? 1 : 0;
	return was;
}

// No global is read on the way to a bare token: the i386 code then needs no
// address of its own data.
static inline int tokScan(Tokenizer *tok, int *errFlag)
{
	if (!tok->fullScan && tokScanBare(tok))
		return 1;
	return tokScanFull(tok, errFlag);
}

int TokenizerHoldNext(Tokenizer *tok, int *errFlag)
{
	if (!tok || !tok->context)
		return 0;
	return tok->heldRaw || tokScan(tok, errFlag);
}

static __attribute__((noinline)) int tokScanFull(Tokenizer *tok, int *errFlag)
{
	for (;;) {
		uint32_t p = (uint32_t)tok->pos, end = (uint32_t)tok->dataLen;
		if (p >= end || (!tok->windowHasEnd && p > (uint32_t)tok->bufferSize - TOK_REFILL_MARGIN)) {
			tokRefill(tok);
			if (!tok->dataLen) {
				if (!tok->context->including)
					return 0;
				tokPopContext(tok);
				tok->state |= TOKSTATE_PENDING_EOL;
				continue;
			}
			p = (uint32_t)tok->pos;
			end = (uint32_t)tok->dataLen;
		}
		TokenizerContext *ctx = tok->context;
		char *buf = tok->buffer;
		const uint8_t *cls = tok->charClass;
		int quoted = (tok->state & TOKSTATE_QUOTE_BEHIND) != 0;
		if (!quoted) {
			const char *s = buf + p, *e = buf + end;
			if (cls[(uint8_t)*s] & CC_SEPARATOR) {
				uint32_t seen = 0;
				int lines = 0;
				while (s < e) {
					uint32_t k = cls[(uint8_t)*s];
					if (!(k & CC_SEPARATOR))
						break;
					seen |= k;
					lines += (k >> 3) & 1;
					s++;
				}
				if (seen & CC_COMMA)
					tok->state |= TOKSTATE_PENDING_COMMA;
				if (lines) {
					tok->state |= TOKSTATE_PENDING_EOL;
					ctx->scanLine += lines;
				}
				p = (uint32_t)(s - buf);
				tok->pos = p;
				if (s >= e)
					continue;
			}
		}
		char c = buf[p];

		if (!quoted && !(cls[(uint8_t)c] & CC_STOPS_WORD) && c != '<' && c != '#' && c != '/' &&
			((c != 'i' && c != 'I') || (tok->flags & PARSER_NOINCLUDES))) {
			// A bare token, up to the next separator or double quote.
			// The NUL after the data stops the scan too.
			const char *r = buf + p + 1;
			while (!(cls[(uint8_t)*r] & CC_STOPS_WORD))
				r++;
			if (!tokTakeBare(tok, p, (uint32_t)(r - buf), end, errFlag))
				continue;
			return 1;
		}

		if (quoted || c == '"') {
			// A quoted string: no escapes, one line.
			tokRefillIfShort(tok, p, tok->maxStringLength + 2);
			p = (uint32_t)tok->pos;
			buf = tok->buffer;
			end = (uint32_t)tok->dataLen;
			uint32_t s = quoted ? p : p + 1, q;
			{
				const char *r = buf + s, *e = buf + end;
				for (;;) {
					while (!(cls[(uint8_t)*r] & CC_STOPS_QUOTE))
						r++;
					if (*r || r >= e)
						break;
					r++; // a NUL inside the data
				}
				q = (uint32_t)(r - buf);
			}
			tok->state &= ~TOKSTATE_QUOTE_BEHIND;
			if (q >= end || buf[q] != '"') {
				tok->pos = q;
				tokScanError(tok, errFlag, "No end of string found");
				continue;
			}
			buf[q] = 0;
			tok->state |= TOKSTATE_STRING;
			tokHold(tok, buf + s, (uint32_t)strlen(buf + s), q + 1, ctx->scanLine); // NULs may stand inside
			return 1;
		}

		if (c == '<' && (buf[p + 1] == '<' || buf[p + 1] == '&')) {
			tokRefillIfShort(tok, p, tok->maxStringLength + 4);
			p = (uint32_t)tok->pos;
			buf = tok->buffer;
			end = (uint32_t)tok->dataLen;
			char kind = buf[p + 1];
			uint32_t s = p + 2, q;
			int lines = 0;
			{
				const char closer = kind == '<' ? '>' : '&';
				const char *r = buf + s, *e = buf + end - 1;
				while (r < e && !(*r == closer && r[1] == '>')) {
					lines += *r == '\n';
					r++;
				}
				q = (uint32_t)(r - buf);
			}
			if (q + 1 >= end) {
				tok->pos = p + 2;
				tokScanError(tok, errFlag, "No end of multi-line string string found");
				continue;
			}
			int line = ctx->scanLine;
			ctx->scanLine += lines;
			buf[q] = 0;
			buf[q + 1] = 0;
			if (kind == '<') {
				if (buf[s] == '\n')
					s++;
				else if (buf[s] == '\r' && buf[s + 1] == '\n')
					s += 2;
				tok->state |= TOKSTATE_STRING;
				tokHold(tok, buf + s, (uint32_t)strlen(buf + s), q + 1, line);
			} else {
				if (!tok->escBuffer)
					tok->escBuffer = tokBufferAlloc(tok, (uint32_t)tok->bufferSize, TOK_OWN_ESC);
				int n = TokenizerUnescapeString(tok->escBuffer, buf + p);
				tok->escEnd = q + 2;
				tok->state |= TOKSTATE_ESCAPED;
				tokHold(tok, tok->escBuffer, (uint32_t)n, q + 2, line);
			}
			return 1;
		}

		if (c == '#' || (c == '/' && buf[p + 1] == '/')) {
			tokRefillIfShort(tok, p, tok->maxStringLength + 2);
			// A comment longer than the window goes on in the next one.
			for (;;) {
				buf = tok->buffer;
				p = (uint32_t)tok->pos;
				end = (uint32_t)tok->dataLen;
				const char *lf = (const char *)memchr(buf + p, '\n', (size_t)(end - p));
				if (lf) {
					tok->pos = (uint64_t)(lf - buf) + 1;
					tok->state |= TOKSTATE_PENDING_EOL;
					ctx->scanLine++;
					break;
				}
				tok->pos = end;
				if (tok->windowHasEnd)
					break;
				tokRefill(tok);
				if (!tok->dataLen)
					break;
			}
			continue;
		}

		if ((c == 'i' || c == 'I') && !(tok->flags & PARSER_NOINCLUDES) &&
			((tok->state & TOKSTATE_PENDING_EOL) || ctx->atStart) && !fast_strnicmp(buf + p, "include ", 8)) {
			uint32_t n = p + 8;
			while (n < end && (buf[n] == ' ' || buf[n] == '\t'))
				n++;
			tokInclude(tok, n, errFlag);
			continue;
		}

		// A bare token starting with a character the tests above passed over.
		uint32_t q;
		{
			const char *r = buf + p;
			while (!(cls[(uint8_t)*r] & CC_STOPS_WORD))
				r++;
			q = (uint32_t)(r - buf);
		}
		if (!tokTakeBare(tok, p, q, end, errFlag))
			continue;
		return 1;
	}
}

// The held token as the flags deliver it (define lookup of bare tokens).
static __attribute__((noinline)) const char *tokDeliver(Tokenizer *tok, int peekFlags)
{
	if (tok->heldToken && tok->heldFlags == peekFlags)
		return tok->heldToken;
	const char *t = tok->heldRaw;
	if (tok->defines && !(tok->state & (TOKSTATE_STRING | TOKSTATE_ESCAPED))) {
		if (peekFlags & TOKENIZER_DEFINE_INT) {
			int v = StaticDefineIntLookupInt(tok->defines, t, (int)0x80000000);
			if (v != (int)0x80000000) {
				tok->intValue = v;
				t = s_intSentinel;
			}
		} else {
			const char *found = StaticDefineLookup(tok->defines, t);
			if (found)
				t = found;
		}
	}
	tok->heldToken = t;
	tok->heldFlags = peekFlags;
	return t;
}

// A pending comma or line break the flags deliver before the held token
// (out of line: the callers' common paths read no global).
static inline int tokPendingFirst(uint32_t state, int peekFlags)
{
	return ((state & TOKSTATE_PENDING_COMMA) && !(peekFlags & TOKENIZER_SKIP_COMMA)) ||
		((state & TOKSTATE_PENDING_EOL) && !(peekFlags & TOKENIZER_SKIP_EOL));
}
static __attribute__((noinline)) const char *tokPendingToken(Tokenizer *tok, int peekFlags)
{
	return (tok->state & TOKSTATE_PENDING_COMMA) && !(peekFlags & TOKENIZER_SKIP_COMMA) ? s_comma : s_eol;
}

const char *TokenizerReadToken(Tokenizer *tok, int peekFlags, int *errFlag)
{
	if (!tok || !tok->context)
		return NULL;
	// A pending comma or line break comes only before a token: at the end
	// of all input the result is null.
	if (!tok->heldRaw && !tokScan(tok, errFlag))
		return NULL;
	if (tokPendingFirst(tok->state, peekFlags))
		return tokPendingToken(tok, peekFlags);
	// Without a define list the token is delivered as scanned.
	return tok->defines ? tokDeliver(tok, peekFlags) : tok->heldRaw;
}

// Consumes what ReadToken delivered.
static void tokConsume(Tokenizer *tok, const char *token)
{
	if (token == s_comma) {
		tok->state &= ~TOKSTATE_PENDING_COMMA;
		return;
	}
	if (token == s_eol) {
		TokenizerContext *ctx = tok->context;
		tok->state &= ~TOKSTATE_PENDING_EOL;
		ctx->tokenLine = tok->heldRaw ? tok->heldLine : ctx->scanLine;
		return;
	}
	TokenizerConsumeHeld(tok);
}

// Consumes the pending comma or line break that comes first.
static __attribute__((noinline)) const char *tokTakePending(Tokenizer *tok, int peekFlags)
{
	uint32_t st = tok->state;
	if ((st & TOKSTATE_PENDING_COMMA) && !(peekFlags & TOKENIZER_SKIP_COMMA)) {
		tok->state = st & ~TOKSTATE_PENDING_COMMA;
		return s_comma;
	}
	tok->state = st & ~TOKSTATE_PENDING_EOL;
	tok->context->tokenLine = tok->heldLine;
	return s_eol;
}

const char *TokenizerGetToken(Tokenizer *tok, int peekFlags, int *errFlag)
{
	// ReadToken and consume in one pass.
	if (!tok || !tok->context)
		return NULL;
	if (!tok->heldRaw && !tokScan(tok, errFlag))
		return NULL; // nothing pending is delivered after the last token
	if (tokPendingFirst(tok->state, peekFlags))
		return tokTakePending(tok, peekFlags);
	const char *t = tok->defines ? tokDeliver(tok, peekFlags) : tok->heldRaw;
	TokenizerConsumeHeld(tok);
	return t;
}

const char *TokenizerGetLineTokenLength(Tokenizer *tok, int peekFlags, int *errFlag, size_t *length)
{
	if (!tok || !tok->context)
		return NULL;
	if (!tok->heldRaw && !tokScan(tok, errFlag))
		return NULL;
	uint32_t st = tok->state;
	if ((st & TOKSTATE_PENDING_COMMA) && !(peekFlags & TOKENIZER_SKIP_COMMA)) {
		const char *comma = tokTakePending(tok, peekFlags);
		*length = comma ? strlen(comma) : 0;
		return comma;
	}
	if ((st & TOKSTATE_PENDING_EOL) && !(peekFlags & TOKENIZER_SKIP_EOL))
		return NULL;
	const char *t = tok->defines ? tokDeliver(tok, peekFlags) : tok->heldRaw;
	*length = t == tok->heldRaw ? tok->heldLength : t ? strlen(t) : 0;
	TokenizerConsumeHeld(tok);
	return t;
}

const char *TokenizerGetLineToken(Tokenizer *tok, int peekFlags, int *errFlag)
{
	size_t length;
	return TokenizerGetLineTokenLength(tok, peekFlags, errFlag, &length);
}

// The piece at the part offset; *whole when it is the whole rest.
static const char *tokPart(Tokenizer *tok, int peekFlags, const char *delimiters, int *outLength, int *errFlag,
	const char **token, int *whole)
{
	const char *t = TokenizerReadToken(tok, peekFlags, errFlag);
	*token = t;
	*whole = 1;
	if (!t)
		return NULL;
	size_t len = strlen(t);
	if (t == s_comma || t == s_eol || t == s_intSentinel || (tok->state & (TOKSTATE_STRING | TOKSTATE_ESCAPED))) {
		if (outLength)
			*outLength = (int)len;
		return t;
	}
	if (tok->partOffset >= len) {
		Errorf(1, __FILE__, __LINE__, "Internal tokenizer error");
		if (errFlag)
			*errFlag = -1;
		return NULL;
	}
	const char *s = t + tok->partOffset;
	size_t n = delimiters && strchr(delimiters, *s) ? 1 : (delimiters ? strcspn(s, delimiters) : strlen(s));
	if (outLength)
		*outLength = (int)n;
	*whole = tok->partOffset + n >= len;
	return s;
}

const char *TokenizerPeekPart(Tokenizer *tok, int peekFlags, const char *delimiters, int *outLength, int *errFlag)
{
	const char *token;
	int whole;
	return tokPart(tok, peekFlags, delimiters, outLength, errFlag, &token, &whole);
}

const char *TokenizerGetPart(Tokenizer *tok, int peekFlags, const char *delimiters, int *outLength, int *errFlag)
{
	const char *token;
	int whole, n = 0;
	const char *s = tokPart(tok, peekFlags, delimiters, &n, errFlag, &token, &whole);
	if (outLength)
		*outLength = n;
	if (!s)
		return NULL;
	if (whole)
		tokConsume(tok, token);
	else
		tok->partOffset += (uint64_t)n;
	return s;
}

int TokenizerGetIntValue(Tokenizer *tok) { return tok ? tok->intValue : 0; }

// ---- Accessors ---------------------------------------------------------------------

const char *TokenizerGetFileName(Tokenizer *tok) { return tok && tok->context ? tok->context->name : NULL; }

int TokenizerGetCurLine(Tokenizer *tok) { return tok && tok->context ? tok->context->tokenLine : 0; }

void TokenizerSetReportedLine(Tokenizer *tok, int line)
{
	if (tok && tok->context)
		tok->context->reportedLine = line;
}

void TokenizerAppendLocation(Tokenizer *tok, char **estr)
{
	if (!tok || !tok->context || !estr)
		return;
	TokenizerContext *ctx = tok->context;
	estrConcatf(estr, "%s, line %i", ctx->name, ctx->reportedLine ? ctx->reportedLine : ctx->tokenLine);
}

TextParserState *TokenizerGetLoadState(Tokenizer *tok) { return tok ? tok->loadState : NULL; }

void TokenizerSetDefines(Tokenizer *tok, const StaticDefine *defines)
{
	if (!tok)
		return;
	tok->defines = defines;
	tok->heldToken = NULL;
}

void TokenizerSetSeparators(Tokenizer *tok, const char *separators)
{
	if (!tok)
		return;
	tok->separators = separators;
	tokBuildClasses(tok);
}

void TokenizerSetFlags(Tokenizer *tok, uint32_t flags)
{
	if (tok)
		tok->flags = flags;
}

uint32_t TokenizerGetFlags(Tokenizer *tok) { return tok ? tok->flags : 0; }

int TokenizerGetParseCurrentFile(Tokenizer *tok) { return tok && (tok->state & TOKSTATE_PARSE_CURRENT_FILE) ? 1 : 0; }
