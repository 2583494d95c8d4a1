// Message expressions: see MessageExpressions.h.
#include "MessageExpressions.h"

#include <string.h>

#include "Message.h"
#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "StringFormat.h"
#include "autorun.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "expressionlocation.h"
#include "faststring.h"
#include "objPath.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "structdefines.h"

// Fills in message texts for expressions: variables, object paths and other messages named by
// tokens in a text are replaced by their values. The translate functions find the text for a
// language and run it through one formatter, whose callback appends each token's value. The check
// functions run the same formatter with a callback that only tests tokens, and they return true on
// failure. The expression functions at the end wrap both, using shared scratch strings whose
// content is copied into the expression context before it is returned.
AUTO_MEMBUDGET("GameSystems");

// Only the dialogs depend on this; the placeholder text is put in the output either way. Invalid
// k: replacements are reported whatever its value.
uint8_t MessageExpressionDebug = 1;
AUTO_CMD_INT(MessageExpressionDebug, MessageExpressionDebug) ACMD_FLAGS(0x2) ACMD_CATEGORY(debug)
	ACMD_COMMENT("Turn on Errorf dialogs for various things that can go wrong in message expressions.");

// Object paths are resolved with these resolver flags.
enum { kMsgExprPathFlags = 33 };

// Filled by position in several functions, so new fields belong at the end or every initializer
// must be changed. formatWith sets text later.
typedef struct MsgExprFormatContext {
	ExprContext *context;
	Language language;
	bool error;
	// Written by the check callback and owned by this struct; msgExprCheckKey copies it out and
	// destroys it.
	char *errorText; // EString
	const char *key;
	const char *blameFile;
	const char *text; // the message text being formatted
} MsgExprFormatContext;

// The expression's own file is more exact than the caller's, so it wins; blameFile is only the
// fallback.
static const char *blameOf(ExprContext *context, const char *blameFile)
{
	const char *file = context ? exprContextGetBlameFile(context) : NULL;
	return file ? file : blameFile;
}

static Language currentLanguage(void)
{
	return locGetLanguage(getCurrentLocale());
}

// Variables are looked up by pooled name. A name the pool does not return, or a missing context,
// counts as no such variable.
static ExprVar *findVar(ExprContext *context, const char *name)
{
	const char *pooled = name ? allocFindString(name) : NULL;
	return context && pooled ? exprContextFindVar(context, pooled) : NULL;
}

static void appendField(char **out, MsgExprFormatContext *fc, const char *token, ParseTable *table, int column,
	void *structptr, int index)
{
	if (!langTranslateStructMessageField(fc->language, table, column, structptr, index, out, 0, __FILE__, __LINE__) &&
		MessageExpressionDebug)
		Errorf(1, __FILE__, __LINE__, "Non-string path %s in message %s", token, fc->text ? fc->text : "");
}

static void unknownVariable(char **out, MsgExprFormatContext *fc, const char *token)
{
	estrAppend2(out, "(null)");
	if (MessageExpressionDebug)
		Errorf(1, __FILE__, __LINE__, "Unknown/null variable %s in message key %s", token, fc->key ? fc->key : "(null)");
}

// Tries three token forms in turn: k: for another message, a dotted object path, and a plain
// variable.
static void msgExprTokenCB(char **out, const char *token, void *userData)
{
	MsgExprFormatContext *fc = (MsgExprFormatContext *)userData;
	// Tested before the dot, so a key containing dots stays whole: k:Item.Name looks up Item.Name
	// and is not split into a variable and a path.
	if (!strncmp(token, "k:", 2)) {
		const char *text = langTranslateMessageKey(fc->language, token + 2);
		if (text)
			estrAppend2(out, text);
		else
			ErrorFilenamef(__FILE__, __LINE__, fc->blameFile, "Invalid message key replacement %s", token);
		return;
	}
	const char *dot = strchr(token, '.');
	if (dot) {
		char name[1024];
		size_t n = (size_t)(dot - token);
		ExprVar *var = NULL;
		// A name of 1024 characters or more does not fit with its terminator. It is then not
		// looked up, and the whole token is tried as a path below.
		if (n < sizeof(name)) {
			memcpy(name, token, n);
			name[n] = 0;
			var = findVar(fc->context, name);
		}
		ParseTable *table = NULL;
		void *structptr = NULL;
		int column = -1, index = 0;
		char *pathError = NULL;
		// For Player.Name with a struct variable Player, the path .Name is resolved from that
		// struct. If the variable is unknown or has no table, the full token is resolved without a
		// starting object.
		if (var && var->table) {
			if (objPathResolveFieldEx(dot, var->table, var->pointer, &table, &column, &structptr, &index,
					kMsgExprPathFlags, &pathError)) {
				appendField(out, fc, token, table, column, structptr, index);
			} else {
				estrAppend2(out, "[Invalid Object Path]");
				if (MessageExpressionDebug)
					ErrorFilenamef(__FILE__, __LINE__, fc->blameFile, "Invalid object path %s in message %s: %s", token,
						fc->text ? fc->text : "", pathError ? pathError : "");
			}
		} else if (objPathResolveFieldEx(token, NULL, NULL, &table, &column, &structptr, &index, kMsgExprPathFlags,
					   &pathError)) {
			appendField(out, fc, token, table, column, structptr, index);
		} else {
			unknownVariable(out, fc, token);
		}
		estrDestroy(&pathError);
		return;
	}
	ExprVar *var = findVar(fc->context, token);
	if (!var) {
		unknownVariable(out, fc, token);
		return;
	}
	char *text = NULL;
	MultiValToEString(&var->value, &text);
	estrAppend2(out, text ? text : "");
	estrDestroy(&text);
}

// Appends nothing, so the output of a check keeps only the literal parts of the text. For
// Player.Name just Player is looked up; the path after the dot is not tested.
static void msgExprCheckTokenCB(char **out, const char *token, void *userData)
{
	MsgExprFormatContext *fc = (MsgExprFormatContext *)userData;
	if (!strncmp(token, "k:", 2)) {
		// A bad key is reported here but does not set error, so it does not fail the check.
		if (!RefSystem_ReferentFromString("Message", token + 2))
			ErrorFilenamef(__FILE__, __LINE__, fc->blameFile, "Invalid message key replacement %s", token);
		return;
	}
	char name[1024];
	const char *dot = strchr(token, '.');
	size_t n = dot ? (size_t)(dot - token) : strlen(token);
	if (n >= sizeof(name))
		n = sizeof(name) - 1;
	memcpy(name, token, n);
	name[n] = 0;
	if (!findVar(fc->context, name)) {
		estrPrintf(&fc->errorText, "Invalid variable name: %s. in key: %s", name, fc->key ? fc->key : "(null)");
		fc->error = true;
	}
}

static void formatWith(char **out, const char *text, StrFmtTokenCallback cb, MsgExprFormatContext *fc)
{
	// out is emptied before text is read, so text must not point into the same string.
	estrClear(out);
	fc->text = text;
	strfmt_FormatWithCallbacks(out, text, cb, fc, NULL, NULL);
}

// ---- formatting -----------------------------------------------------------------------

void msgExprFormat(char **out, const char *text, ExprContext *context, Language language, const char *blameFile)
{
	// There is no key for a raw text, so an unknown variable is reported with (null) as its key.
	MsgExprFormatContext fc = {context, language, false, NULL, NULL, blameOf(context, blameFile), NULL};
	formatWith(out, text, msgExprTokenCB, &fc);
}

void msgExprFormatCurrent(char **out, const char *text, ExprContext *context, const char *blameFile)
{
	msgExprFormat(out, text, context, currentLanguage(), blameFile);
}

// A missing text is not an error: the output names the key, for example [UNTRANSLATED: Some.Key],
// and a null key leaves that place empty.
void msgExprTranslateKey(char **out, ExprContext *context, Language language, const char *key, const char *blameFile)
{
	const char *text = key ? langTranslateMessageKey(language, key) : NULL;
	if (!text) {
		estrPrintf(out, "[UNTRANSLATED: %s]", key ? key : "");
		return;
	}
	MsgExprFormatContext fc = {context, language, false, NULL, key, blameOf(context, blameFile), NULL};
	formatWith(out, text, msgExprTokenCB, &fc);
}

void msgExprTranslateKeyCurrent(char **out, ExprContext *context, const char *key, const char *blameFile)
{
	msgExprTranslateKey(out, context, currentLanguage(), key, blameFile);
}

// The fallback is used when the key is null or has no text in this language. If the fallback has
// none either, the placeholder names the fallback key and not the first one.
void msgExprTranslateKeyDefault(char **out, ExprContext *context, Language language, const char *key,
	const char *fallbackKey, const char *blameFile)
{
	if (key && langTranslateMessageKey(language, key))
		msgExprTranslateKey(out, context, language, key, blameFile);
	else
		msgExprTranslateKey(out, context, language, fallbackKey, blameFile);
}

void msgExprTranslateMessage(ExprContext *context, char **out, const Message *message)
{
	Language language = currentLanguage();
	const char *text = message ? langTranslateMessage(language, message) : NULL;
	if (!text) {
		estrCopy2(out, "[NULL MESSAGE]");
		return;
	}
	MsgExprFormatContext fc = {context, language, false, NULL, message->MessageKey, blameOf(context, NULL), NULL};
	formatWith(out, text, msgExprTokenCB, &fc);
}

// Returns true when something is wrong. error is written only in that case.
bool msgExprCheckKey(ExprContext *context, char **out, Language language, const char *key, char **error)
{
	const char *text = key ? langTranslateMessageKey(language, key) : NULL;
	if (text) {
		MsgExprFormatContext fc = {context, language, false, NULL, key, blameOf(context, NULL), NULL};
		formatWith(out, text, msgExprCheckTokenCB, &fc);
		if (fc.error)
			estrCopy2(error, fc.errorText);
		estrDestroy(&fc.errorText);
		return fc.error;
	}
	// The dummy string stands for a value that is not known while checking, so it passes with an
	// empty text.
	if (key && !strcmp(key, EXPR_DUMMY_STRING)) {
		estrClear(out);
		return false;
	}
	// With quickLoadMessages set, a missing key does not prove a mistake, so it passes with the
	// placeholder.
	if (quickLoadMessages) {
		estrPrintf(out, "[UNTRANSLATED: %s]", key ? key : "");
		return false;
	}
	estrPrintf(error, "Message key must be either valid or '%s', got '%s'", EXPR_DUMMY_STRING, key ? key : "");
	return true;
}

bool msgExprCheckKeyCurrent(ExprContext *context, char **out, const char *key, char **error)
{
	return msgExprCheckKey(context, out, currentLanguage(), key, error);
}

// ---- enum values ------------------------------------------------------------------------

static const char kInvalidStaticDefine[] = "Invalid StaticDefine/Key";

// Enum texts are ordinary messages with a built key: enum Color and value Red give
// StaticDefine_Color_Red.
void msgExprTranslateStaticDefineKey(ExprContext *context, char **out, const char *enumName, const char *valueName)
{
	char key[2048];
	quick_sprintf(key, sizeof(key), "StaticDefine_%s_%s", enumName ? enumName : "", valueName ? valueName : "");
	Language language = currentLanguage();
	const char *text = langTranslateMessageKey(language, key);
	estrClear(out);
	if (text) {
		MsgExprFormatContext fc = {context, language, false, NULL, key, blameOf(context, NULL), NULL};
		formatWith(out, text, msgExprTokenCB, &fc);
	}
	// Catches both a missing message and one that formats to nothing, so the output is never left
	// empty.
	if (!estrLength(out))
		estrCopy2(out, kInvalidStaticDefine);
}

void msgExprTranslateStaticDefineInt(ExprContext *context, char **out, const char *enumName, int value)
{
	// Set first so that an unknown enum leaves this text. A known enum overwrites it through the
	// key function, even when the value has no name.
	estrCopy2(out, kInvalidStaticDefine);
	StaticDefine *list = enumName ? FindNamedStaticDefine(enumName) : NULL;
	if (list)
		msgExprTranslateStaticDefineKey(context, out, enumName, StaticDefineIntRevLookup(list, value));
}

// Returns true on error. It tests that the enum and the value's name exist, not that there is a
// message for them.
bool msgExprCheckStaticDefineInt(const char *enumName, int value, char **error)
{
	StaticDefine *list = enumName ? FindNamedStaticDefine(enumName) : NULL;
	if (!list) {
		estrPrintf(error, "Invalid StaticDefine Name: %s", enumName ? enumName : "");
		return true;
	}
	const char *name = StaticDefineIntRevLookup(list, value);
	if (!name) {
		estrPrintf(error, "Invalid %s Value: %d / %s", enumName, value, "(null)");
		return true;
	}
	return false;
}

bool msgExprCheckStaticDefineKey(const char *enumName, const char *valueName, char **error)
{
	StaticDefine *list = enumName ? FindNamedStaticDefine(enumName) : NULL;
	// The enum must be real even when the value is the dummy string, so this test comes first.
	if (!list) {
		estrPrintf(error, "Invalid StaticDefine Name: %s", enumName ? enumName : "");
		return true;
	}
	if (valueName && !strcmp(valueName, EXPR_DUMMY_STRING))
		return false;
	char key[2048];
	quick_sprintf(key, sizeof(key), "StaticDefine_%s_%s", enumName, valueName ? valueName : "");
	if (!langTranslateMessageKey(currentLanguage(), key)) {
		estrPrintf(error, "Invalid %s Message Key: %s", enumName, key);
		return true;
	}
	return false;
}

// ---- the expression functions -----------------------------------------------------------

// Module scratch texts of the translate functions and the key check.
static char *sTranslated, *sChecked;

// The scratch strings are overwritten by the next call, so results must be copied into the
// context. Null becomes an empty string.
static const char *keep(ExprContext *context, const char *text)
{
	return exprContextAllocString(context, text ? text : "");
}

// The counterpart of exprLangTranslate for static checking: it turns the true-on-error result into
// an expression error and otherwise returns the checked text.
ExprFuncReturnVal exprLangTranslateSC(ExprContext *context, const char **out, uint32_t uiLang, const char *pchKey,
	char **error)
{
	if (msgExprCheckKey(context, &sChecked, (Language)uiLang, pchKey, error))
		return ExprFuncReturnError;
	*out = keep(context, sChecked);
	return ExprFuncReturnFinished;
}

// At run time a bad key does not stop the expression; it finishes with the placeholder text. Only
// the static check can return an error.
AUTO_EXPR_FUNC(UIGen) ACMD_NAME(LangTranslate) ACMD_EXPR_STATIC_CHECK(exprLangTranslateSC);
ExprFuncReturnVal exprLangTranslate(ExprContext *context, ACMD_EXPR_STRING_OUT const char **out, uint32_t uiLang, const char *pchKey, ACMD_EXPR_ERRSTRING char **error)
{
	msgExprTranslateKey(&sTranslated, context, (Language)uiLang, pchKey, NULL);
	*out = keep(context, sTranslated);
	return ExprFuncReturnFinished;
}

ExprFuncReturnVal exprTranslateSC(ExprContext *context, const char **out, const char *pchKey, char **error)
{
	// Checks against the language current at the time of the check, which need not be the one used
	// when the expression runs.
	return exprLangTranslateSC(context, out, (uint32_t)currentLanguage(), pchKey, error);
}

AUTO_EXPR_FUNC(UIGen, util) ACMD_NAME(Translate) ACMD_EXPR_STATIC_CHECK(exprTranslateSC);
ExprFuncReturnVal exprTranslate(ExprContext *context, ACMD_EXPR_STRING_OUT const char **out, const char *pchKey, ACMD_EXPR_ERRSTRING char **error)
{
	return exprLangTranslate(context, out, (uint32_t)currentLanguage(), pchKey, error);
}

// Has no static check; a null message finishes with [NULL MESSAGE].
AUTO_EXPR_FUNC(UIGen) ACMD_NAME(TranslateMessage);
ExprFuncReturnVal exprTranslateMessage(ExprContext *context, ACMD_EXPR_STRING_OUT const char **out, ACMD_EXPR_POINTER_TYPE(Message) void *pMessage, ACMD_EXPR_ERRSTRING char **error)
{
	msgExprTranslateMessage(context, &sTranslated, (const Message *)pMessage);
	*out = keep(context, sTranslated);
	return ExprFuncReturnFinished;
}

AUTO_EXPR_FUNC(UIGen) ACMD_NAME(TranslateDisplayMessage);
ExprFuncReturnVal exprTranslateDisplayMessage(ExprContext *context, ACMD_EXPR_STRING_OUT const char **out, ACMD_EXPR_POINTER_TYPE(DisplayMessage) void *pDisplayMessage, ACMD_EXPR_ERRSTRING char **error)
{
	// A handle that is named but absent (1) counts as none.
	const DisplayMessage *dm = (const DisplayMessage *)pDisplayMessage;
	const Message *m = dm && (uintptr_t)dm->Message > 1 ? (const Message *)dm->Message : NULL;
	msgExprTranslateMessage(context, &sTranslated, m);
	*out = keep(context, sTranslated);
	return ExprFuncReturnFinished;
}

// Returns the dummy string as its result, which msgExprCheckKey accepts, so an outer translate
// call can be checked as well.
ExprFuncReturnVal exprTranslateStaticDefineIntSC(ExprContext *context, const char **out, const char *pchName,
	int32_t iValue, char **error)
{
	*out = EXPR_DUMMY_STRING;
	return msgExprCheckStaticDefineInt(pchName, iValue, error) ? ExprFuncReturnError : ExprFuncReturnFinished;
}

AUTO_EXPR_FUNC(UIGen) ACMD_NAME(TranslateStaticDefineInt) ACMD_EXPR_STATIC_CHECK(exprTranslateStaticDefineIntSC);
// An unknown enum or value gives the invalid text here, not an error.
ExprFuncReturnVal exprTranslateStaticDefineInt(ExprContext *context, ACMD_EXPR_STRING_OUT const char **out, const char *pchName, int32_t iValue, ACMD_EXPR_ERRSTRING char **error)
{
	msgExprTranslateStaticDefineInt(context, &sTranslated, pchName, iValue);
	*out = keep(context, sTranslated);
	return ExprFuncReturnFinished;
}

// Unlike the check by number, this one requires the built message key to have a text in the
// current language.
ExprFuncReturnVal exprTranslateStaticDefineIntKeySC(ExprContext *context, const char **out, const char *pchName,
	const char *pchKey, char **error)
{
	*out = EXPR_DUMMY_STRING;
	return msgExprCheckStaticDefineKey(pchName, pchKey, error) ? ExprFuncReturnError : ExprFuncReturnFinished;
}

AUTO_EXPR_FUNC(UIGen) ACMD_NAME(TranslateStaticDefineIntKey) ACMD_EXPR_STATIC_CHECK(exprTranslateStaticDefineIntKeySC);
ExprFuncReturnVal exprTranslateStaticDefineIntKey(ExprContext *context, ACMD_EXPR_STRING_OUT const char **out, const char *pchName, const char *pchKey, ACMD_EXPR_ERRSTRING char **error)
{
	msgExprTranslateStaticDefineKey(context, &sTranslated, pchName, pchKey);
	*out = keep(context, sTranslated);
	return ExprFuncReturnFinished;
}
