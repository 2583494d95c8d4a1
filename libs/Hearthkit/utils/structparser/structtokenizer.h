// The struct text tokenizer: turns a struct text file, or a text in memory,
// into tokens for the struct text reader and the field types' parse calls.
//
// Tokens are cut in place inside a window of the source (NULs written over
// their terminators), so a token stays valid only until the next read that
// refills the window. Default separators: NUL, tab, line feed, carriage
// return, blank and comma; a custom set adds to them. Double-quoted strings
// (one line, no escapes), "<<" ... ">>" and "<&" ... "&>" (escaped) strings
// that may span lines, "#" and "//" comments to the end of the line, and
// "include <file>" at the start of a line are recognised.
//
// Errors are reported once per source line as "Parser error in <name>,
// line <n>: <message>", tied to the data file.
#pragma once

#include <stdint.h>
#include <string.h>

#include "autorun.h"
#include "structdefines.h"
#include "textparserstate.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;
struct StashTableImp;
struct FileWrapper;

// Peek flags.
#define TOKENIZER_SKIP_EOL 1   // pending line breaks are not delivered
#define TOKENIZER_SKIP_COMMA 2 // pending commas are not delivered
#define TOKENIZER_DEFINE_INT 4 // a token found in the define list comes as an integer

// State bits.
#define TOKSTATE_PENDING_COMMA 0x1
#define TOKSTATE_PENDING_EOL 0x2
#define TOKSTATE_QUOTE_BEHIND 0x4 // the next token is a quoted string whose quote is already read
#define TOKSTATE_ENDED_COMMA 0x8
#define TOKSTATE_ENDED_EOL 0x10
#define TOKSTATE_ENDED_QUOTE 0x20
#define TOKSTATE_STRING 0x40  // held token: a quoted or "<<" string at the read position
#define TOKSTATE_ESCAPED 0x80 // held token: a decoded "<&" string in the escaped-string buffer
#define TOKSTATE_NO_ERRORS 0x100
#define TOKSTATE_PARSE_CURRENT_FILE 0x200

// Includes nest at most this deep.
#define TOKENIZER_MAX_INCLUDE_DEPTH 32

// One open source. Flags: bit 0 a text in memory, bit 1 that text is owned.
typedef struct TokenizerContext {
	struct FileWrapper *file;
	uint64_t startOffset; // offset in the source where the window begins
	struct TokenizerContext *including;
	int tokenLine; // line of the last consumed token
	int scanLine;  // every line break passed; starts at 1
	int lastErrorLine;
	int reportedLine; // non-zero: shown in error locations instead
	char name[260];
	const char *text;
	uint32_t flags;
	uint64_t textLength;
	int atStart; // no token read from this source yet
} TokenizerContext;

#define TOKCONTEXT_STRING 1
#define TOKCONTEXT_OWNS_TEXT 2

typedef struct Tokenizer {
	TokenizerContext *context;
	const StaticDefine *defines;
	TextParserState *loadState;
	char *buffer;
	char *escBuffer;
	uint64_t bufferSize;
	uint64_t maxStringLength;
	const char *separators;
	uint64_t pos;
	uint64_t dataLen;
	uint64_t escEnd;
	uint64_t partOffset;
	uint32_t state;
	uint32_t flags; // load flags
	struct StashTableImp *ignoredCounts;
	const char *heldToken;
	int heldFlags;
	int intValue;
	struct StashTableImp *specialIgnored;
	// Scanner state.
	const char *heldRaw; // the held token before define lookup
	uint32_t heldLength; // its bytes
	uint64_t heldEnd;    // where reading resumes after the held token
	int heldLine;        // the line the held token starts on
	int windowHasEnd;    // the window reaches the end of its source
	int depth;           // open includes
	int structDepth;     // sub-structs the struct reader has open
	const uint8_t *charClass; // the default classes or customClass
	uint8_t customClass[256];
	char customSeparators[32]; // the set customClass was built for ("" none)
	uint32_t ownWindows; // bit 0 buffer, bit 1 escBuffer: a large window of the tokenizer's, not a scratch block
	int fullScan;        // every token through the full scan (TokenizerUseBareScan off when made)
} Tokenizer;

// Fixed tokens, recognised by address.
extern const char *const g_TokenizerComma;
extern const char *const g_TokenizerEol;
extern const char *const g_TokenizerIntSentinel;

static inline int TokenizerIsEol(const char *token) { return token == g_TokenizerEol; }
// The length of a token just delivered: known without a scan while it is
// the held token as scanned, counted otherwise.
static inline size_t TokenizerTokenLength(const Tokenizer *tok, const char *token)
{
	return tok && token == tok->heldRaw ? tok->heldLength : strlen(token);
}

// A tokenizer over a NUL-terminated text it does not own; name may be null.
// flags are load flags; PARSER_NOERRORFSONPARSE also silences errors and
// PARSER_PARSECURRENTFILE sets the parse-current-file bit. Include lines
// are not followed (PARSER_NOINCLUDES is added): memory texts come from
// commands and peers. Null for a null or empty text, reported unless
// PARSER_NOERRORFSONPARSE.
Tokenizer *TokenizerCreateString(const char *text, const char *name, int flags);
// The same, following include lines unless flags has PARSER_NOINCLUDES;
// for trusted texts only.
Tokenizer *TokenizerCreateStringAllowIncludes(const char *text, const char *name, int flags);
// A tokenizer over a data file; loadState (may be null) is recorded and its
// no-errors switch copied. The caller sets the load flags. Null when the
// file does not open, and when it is empty (reported unless quiet).
Tokenizer *TokenizerCreateFile(const char *fileName, TextParserState *loadState, int quiet);
// A tokenizer over a file's text already in memory (a tracked block it
// takes over, freed with the tokenizer or on refusal). UTF-16 texts are
// refused, a UTF-8 byte-order mark skipped.
Tokenizer *TokenizerCreateLoadedFile(char *text, const char *fileName, TextParserState *loadState, int quiet);
// Opens a file source (binary read); null when it does not open or is
// UTF-16. The file enters the load state's files-read list.
TokenizerContext *TokenizerOpenFileContext(const char *fileName, TextParserState *loadState);
// The main buffer: min(sizeNeeded, 52,428,800) + 60002 bytes; the escaped-string
// buffer, of the same size, is made with the first "<&" string.
void TokenizerInitBuffers(Tokenizer *tok, uint64_t sizeNeeded);
// Reports the ignored fields and frees everything; null is allowed.
void TokenizerDestroy(Tokenizer *tok);
// Buffers the thread's scratch stack cannot hold, of 1 MB and more, are
// tracked blocks of the tokenizer's; the last one a thread gives back, when
// at most 16 MB + 60002 bytes, is kept for that thread's next large buffer.
// This frees the calling thread's kept block (the thread's end does too).
void TokenizerReleaseThreadWindow(void);

// The next token without consuming it, or null at the end of all input.
// errFlag: the caller's flag (1 before a read); errors lower it to 0.
const char *TokenizerReadToken(Tokenizer *tok, int peekFlags, int *errFlag);
// The next token, consumed.
const char *TokenizerGetToken(Tokenizer *tok, int peekFlags, int *errFlag);
// The reader's forms of the two calls, the same answers: a token held as
// scanned (no define list) with nothing pending to deliver before it comes
// inline; everything else goes to the calls.
static inline int TokenizerHeldIsNext(const Tokenizer *tok, int peekFlags)
{
	if (!tok || !tok->heldRaw || tok->defines || !tok->context)
		return 0;
	uint32_t st = tok->state;
	return !((st & TOKSTATE_PENDING_COMMA) && !(peekFlags & TOKENIZER_SKIP_COMMA)) &&
		!((st & TOKSTATE_PENDING_EOL) && !(peekFlags & TOKENIZER_SKIP_EOL));
}
// Consumes the held token: commas and line breaks skipped before it go
// with it, its terminator bits become pending bits (a comma, a line break,
// a quote already read: bits 3-5 move to bits 0-2).
static inline void TokenizerConsumeHeld(Tokenizer *tok)
{
	tok->context->tokenLine = tok->heldLine;
	uint32_t s = tok->state &
		~(TOKSTATE_PENDING_COMMA | TOKSTATE_PENDING_EOL | TOKSTATE_QUOTE_BEHIND | TOKSTATE_STRING | TOKSTATE_ESCAPED);
	const uint32_t ended = TOKSTATE_ENDED_COMMA | TOKSTATE_ENDED_EOL | TOKSTATE_ENDED_QUOTE;
	tok->state = (s & ~ended) | ((s & ended) >> 3);
	tok->pos = tok->heldEnd;
	tok->partOffset = 0;
	tok->heldRaw = NULL;
	tok->heldToken = NULL;
}
static inline const char *TokenizerReadTokenFast(Tokenizer *tok, int peekFlags, int *errFlag)
{
	return TokenizerHeldIsNext(tok, peekFlags) ? tok->heldRaw : TokenizerReadToken(tok, peekFlags, errFlag);
}
static inline const char *TokenizerGetTokenFast(Tokenizer *tok, int peekFlags, int *errFlag)
{
	if (!TokenizerHeldIsNext(tok, peekFlags))
		return TokenizerGetToken(tok, peekFlags, errFlag);
	const char *t = tok->heldRaw;
	TokenizerConsumeHeld(tok);
	return t;
}
// Bare tokens after separators are scanned by a shorter path first (on by
// default); tokenizers made while it is off take the full scan for every
// token: for the tests that compare the two. Returns the previous setting.
int TokenizerUseBareScan(int on);
// Scans the next token unless one is held; 0 at the end of all input.
int TokenizerHoldNext(Tokenizer *tok, int *errFlag);
// Whether another token follows on the line: what a token other than the
// end of the line from TokenizerReadToken(tok, TOKENIZER_SKIP_COMMA,
// errFlag) tells.
static inline int TokenizerLineGoesOn(Tokenizer *tok, int *errFlag)
{
	if (tok && tok->defines) {
		const char *t = TokenizerReadToken(tok, TOKENIZER_SKIP_COMMA, errFlag);
		return t && !TokenizerIsEol(t);
	}
	return TokenizerHoldNext(tok, errFlag) && !(tok->state & TOKSTATE_PENDING_EOL);
}
// A value of the current line, consumed: what TokenizerGetToken gives,
// except that a line break to deliver (peekFlags without
// TOKENIZER_SKIP_EOL) or the end of input gives null and consumes nothing.
const char *TokenizerGetLineToken(Tokenizer *tok, int peekFlags, int *errFlag);
// The same with the token's length in *length (set when a token comes).
const char *TokenizerGetLineTokenLength(Tokenizer *tok, int peekFlags, int *errFlag, size_t *length);
// A bare token piece by piece: one delimiter character, or a run up to the
// next delimiter (not NUL-terminated: *outLength bytes). Strings come whole.
const char *TokenizerPeekPart(Tokenizer *tok, int peekFlags, const char *delimiters, int *outLength, int *errFlag);
// The piece, consumed (the whole token once the piece is its rest).
const char *TokenizerGetPart(Tokenizer *tok, int peekFlags, const char *delimiters, int *outLength, int *errFlag);
int TokenizerGetIntValue(Tokenizer *tok);

const char *TokenizerGetFileName(Tokenizer *tok);
int TokenizerGetCurLine(Tokenizer *tok);
void TokenizerSetReportedLine(Tokenizer *tok, int line);
// Appends "<name>, line <n>" (the reported line when set).
void TokenizerAppendLocation(Tokenizer *tok, char **estr);
TextParserState *TokenizerGetLoadState(Tokenizer *tok);
void TokenizerSetDefines(Tokenizer *tok, const StaticDefine *defines);
// Extra separator characters; null: the default set alone.
void TokenizerSetSeparators(Tokenizer *tok, const char *separators);
// The load flags (the error and current-file bits are not changed).
void TokenizerSetFlags(Tokenizer *tok, uint32_t flags);
uint32_t TokenizerGetFlags(Tokenizer *tok);
int TokenizerGetParseCurrentFile(Tokenizer *tok);
// True for a default separator or a character of separators.
int TokenizerIsSeparator(const char *separators, char c);

// At most one report per line of the current source; nothing while errors
// are silenced; a null tokenizer reports the message as it is.
void TokenizerErrorf(Tokenizer *tok, const char *sourceFile, int sourceLine, const char *format, ...);

// Counts an unknown field that the load ignores (unless
// PARSER_NOERROR_ONIGNORE); the counts are reported on destroy.
void TokenizerCountIgnoredField(Tokenizer *tok, const char *name);

// A (row name, text) pair kept for a struct's fixup.
typedef struct SpecialIgnoredField {
	char *name;
	char *text;
} SpecialIgnoredField;
AUTO_STRUCT AST(HEADER("textparserUtils"));

// The pairs kept for one struct, and its table (registered tables
// "SpecialIgnoredField" and "SpecialIgnoredFields", structtokenizer_h_ast.h).
typedef struct SpecialIgnoredFields {
	struct ParseTable *pTPI; AST(NO_AST)
	SpecialIgnoredField **pairs;
} SpecialIgnoredFields;
AUTO_STRUCT AST(HEADER("textparserUtils"));

// Keeps a copy of (data, text) for the struct at key of table pTPI.
void TokenizerAddSpecialIgnoredField(Tokenizer *tok, const void *key, struct ParseTable *pTPI, const char *data,
	const char *text);
// Hands the pairs kept for key to its table's fixup (event 11, one call per
// pair in order) and drops them.
void TokenizerApplySpecialIgnoredFields(Tokenizer *tok, void *key);

// "<&" + text with line feed, carriage return, '&', '>' and '\' escaped by a
// backslash + "&>"; length 0: up to the NUL. out holds 2 * length + 5
// bytes. Returns the bytes written without the NUL.
int TokenizerEscapeString(char *out, const char *text, int length);
// The inverse; returns the length written (NUL-terminated).
int TokenizerUnescapeString(char *out, const char *text);

#ifdef __cplusplus
}
#endif
