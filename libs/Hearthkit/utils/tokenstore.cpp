// The token store (see tokenstore.h).
#include <windows.h>

#include "tokenstore.h"

#include <string.h>

#include "autorun.h"
#include "error.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structtokenizer.h"

uint8_t DontAssertOnSpacesInEnums;
AUTO_CMD_INT(DontAssertOnSpacesInEnums, DontAssertOnSpacesInEnums) ACMD_COMMANDLINE;

uint32_t gTextParserRefSystemThread;
static uint8_t sRefCheckDisabled;
static uint8_t sContractCheck;

static void tokenStoreRefThreadStartup(void)
{
	gTextParserRefSystemThread = GetCurrentThreadId();
}
AUTO_RUN(tokenStoreRefThreadStartup);

void TokenStoreSetRefCheckDisabled(int disabled)
{
	sRefCheckDisabled = disabled != 0;
}
int TokenStoreRefCheckDisabled(void)
{
	return sRefCheckDisabled;
}
void TokenStoreSetContractCheck(int on)
{
	sContractCheck = on != 0;
}
int TokenStoreContractCheck(void)
{
	return sContractCheck;
}

// ---- shared helpers ------------------------------------------------------------------------

void TokenStoreReportClassMismatch(const char *exprText, const char *file, int line)
{
	if (devassertIsAssert()) {
		if (!superassert(exprText, NULL, 0, file, line))
			superassertDebugBreak();
	} else
		devassertErrorf(file, line, "devassert: %s", exprText);
}

// A development assertion with a message (check text and message given).
static void tokenStoreDevAssert(const char *exprText, const char *msg, const char *file, int line)
{
	if (devassertIsAssert()) {
		if (!superassert(exprText, msg, 0, file, line))
			superassertDebugBreak();
	} else
		devassertErrorf(file, line, "devassert: %s; %s", exprText, msg);
}

const char *TokenStoreGetChargeName(ParseTable *tpi)
{
	if (!tpi)
		return NULL;
	if ((tpi[0].type & TOK_PARSETABLE_INFO) && tpi[0].subtable)
		return ((ParseTableInfo *)tpi[0].subtable)->name;
	ParseTableInfo *info = ParserGetTableInfoInternal(tpi);
	return info ? info->name : NULL;
}

// The file and line an allocation for the table is charged to.
#define TS_CHARGE(tpi, pseudoLine, fileVar, lineVar)                        \
	const char *fileVar = TokenStoreGetChargeName(tpi);                      \
	int lineVar = fileVar ? (pseudoLine) : __LINE__;                        \
	if (!fileVar)                                                            \
	fileVar = __FILE__

void TokenStoreSetterError(int *err, Tokenizer *tok, const char *message)
{
	if (tok)
		TokenizerErrorf(tok, __FILE__, __LINE__, "%s", message);
	TokenStoreLowerError(err);
}

void TokenStoreAppend32(ParseTable *tpi, void *slot, int value)
{
	TS_CHARGE(tpi, TOKENSTORE_LINE_ARRAY, file, line);
	ea32Push_dbg((int **)slot, value, file, line);
}

void TokenStoreAppend64(ParseTable *tpi, void *slot, int64_t value)
{
	TS_CHARGE(tpi, TOKENSTORE_LINE_ARRAY, file, line);
	ea64Push_dbg((int64_t **)slot, value, file, line);
}

// ---- addressing -----------------------------------------------------------------------------

int TokenStoreGetNumElems(ParseTable *tpi, int column, const void *structptr, int *err)
{
	return TokenStoreGetNumElems_inline(tpi, &tpi[column], column, structptr, err);
}

int TokenStoreGetFixedArraySize(ParseTable *tpi, int column)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_FIXED, TS_MASK_FIXED_TEXT);
	return (int)ptcc->param;
}

void *TokenStoreGetPointer(ParseTable *tpi, int column, const void *structptr, int index, int *err)
{
	return TokenStoreGetPointer_inline(tpi, &tpi[column], column, structptr, index, err);
}

void TokenStoreSetPointer_inline(ParseTable *tpi, ParseTable *ptcc, int column, void *structptr, int index,
	void *ptr, int *err)
{
	(void)column;
	TS_CHECK_CLASS(ptcc, TS_MASK_SETPTR, TS_MASK_SETPTR_TEXT);
	char *p = TokenStoreFieldAddress(ptcc, structptr);
	switch (TokenStoreGetStorageType(ptcc->type)) {
	case TOK_STORAGE_INDIRECT_SINGLE:
		*(void **)p = ptr;
		break;
	case TOK_STORAGE_INDIRECT_EARRAY: {
		int count = TokenStorePointerArrayCount(p);
		if ((unsigned)index < (unsigned)count)
			(*(void ***)p)[index] = ptr;
		else if (index == count) {
			TS_CHARGE(tpi, TOKENSTORE_LINE_ARRAY, file, line);
			eaPush_dbg((void ***)p, ptr, file, line);
		} else
			TokenStoreLowerError(err);
		break;
	}
	}
}

void TokenStoreSetPointer(ParseTable *tpi, int column, void *structptr, int index, void *ptr, int *err)
{
	TokenStoreSetPointer_inline(tpi, &tpi[column], column, structptr, index, ptr, err);
}

void ***TokenStoreGetEArrayAddress(ParseTable *tpi, int column, const void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_PTRARRAY, TS_MASK_PTRARRAY_TEXT);
	return (void ***)TokenStoreFieldAddress(ptcc, structptr);
}

void **TokenStoreGetBlockEArrayAddress(ParseTable *tpi, int column, const void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_EARRAY, TS_MASK_EARRAY_TEXT);
	assert(TokenStoreEarrayIsBlockArray(tpi[column].type));
	return (void **)TokenStoreFieldAddress(ptcc, structptr);
}

void **TokenStoreGetValueEArrayAddress(ParseTable *tpi, int column, const void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_EARRAY, TS_MASK_EARRAY_TEXT);
	assert(!TokenStoreEarrayIsBlockArray(ptcc->type));
	return (void **)TokenStoreFieldAddress(ptcc, structptr);
}

void **TokenStoreGetIndirectSingleAddress(ParseTable *tpi, int column, const void *structptr)
{
	ParseTable *ptcc = &tpi[column];
	TS_CHECK_CLASS(ptcc, TS_MASK_INDIRECT, TS_MASK_INDIRECT_TEXT);
	return (void **)TokenStoreFieldAddress(ptcc, structptr);
}

void TokenStoreGetBlockEArrayInfo(ParseTable *tpi, int column, int *elemSize, ParseTable **elemTable)
{
	ParseTable *ptcc = &tpi[column];
	switch (TOK_GET_TYPE(ptcc->type)) {
	case TOK_MULTIVAL_X:
		*elemSize = 16;
		*elemTable = NULL;
		break;
	case TOK_STRUCT_X:
		*elemSize = (int)ptcc->param;
		*elemTable = (ParseTable *)ptcc->subtable;
		break;
	default:
		assertmsg(0, "Unsupporte block earray type");
		*elemSize = 0;
		*elemTable = NULL;
		break;
	}
}

// ---- typed numbers ------------------------------------------------------------------------------

#define TS_OUT_OF_LINE(Name, T)                                                                             \
	T TokenStoreGet##Name(ParseTable *tpi, int column, const void *structptr, int index, int *err)          \
	{                                                                                                       \
		return TokenStoreGet##Name##_inline(tpi, &tpi[column], column, structptr, index, err);             \
	}                                                                                                       \
	void TokenStoreSet##Name(ParseTable *tpi, int column, void *structptr, int index, T value, int *err,   \
		Tokenizer *tok)                                                                                     \
	{                                                                                                       \
		TokenStoreSet##Name##_inline(tpi, &tpi[column], column, structptr, index, value, err, tok);        \
	}
TS_OUT_OF_LINE(U8, uint8_t)
TS_OUT_OF_LINE(Int16, int16_t)
TS_OUT_OF_LINE(Int, int)
TS_OUT_OF_LINE(Int64, int64_t)
TS_OUT_OF_LINE(F32, float)

uint32_t TokenStoreGetBit(ParseTable *tpi, int column, const void *structptr)
{
	return TokenStoreGetBit_inline(tpi, &tpi[column], column, structptr);
}

void TokenStoreSetBit(ParseTable *tpi, int column, void *structptr, uint32_t value)
{
	TokenStoreSetBit_inline(tpi, &tpi[column], column, structptr, value);
}

void TokenStoreSetIntAuto(ParseTable *tpi, int column, void *structptr, int index, int64_t value, int *err,
	Tokenizer *tok)
{
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X:
		if (value < 0 || value > 255)
			tokenStoreDevAssert("((U8)value) == value", "Integer truncation", __FILE__, __LINE__);
		TokenStoreSetU8(tpi, column, structptr, index, (uint8_t)value, err, tok);
		break;
	case TOK_INT16_X:
		if ((value < 32768 || value > 65535) && (value < -32768 || value > 32767))
			tokenStoreDevAssert("((S16)value) == value", "Integer truncation", __FILE__, __LINE__);
		TokenStoreSetInt16(tpi, column, structptr, index, (int16_t)(uint16_t)(uint64_t)value, err, tok);
		break;
	case TOK_INT_X:
	case TOK_TIMESTAMP_X:
	case TOK_LINENUM_X:
		if ((value < 2147483648ll || value > 4294967295ll) && (value < -2147483647ll - 1 || value > 2147483647ll))
			tokenStoreDevAssert("((int)value) == value", "Integer truncation", __FILE__, __LINE__);
		TokenStoreSetInt(tpi, column, structptr, index, (int)(uint32_t)(uint64_t)value, err, tok);
		break;
	case TOK_INT64_X:
		TokenStoreSetInt64(tpi, column, structptr, index, value, err, tok);
		break;
	case TOK_BIT: {
		TokenStoreSetBit(tpi, column, structptr, (uint32_t)(uint64_t)value);
		int64_t assignedValue = (int64_t)TokenStoreGetBit(tpi, column, structptr);
		if (assignedValue != value)
			tokenStoreDevAssert("assignedValue == value", "Bitfield truncation", __FILE__, __LINE__);
		break;
	}
	default:
		assertmsg(0, "Invalid type passed to TokenStoreSetIntAuto");
		break;
	}
}

int64_t TokenStoreGetIntAuto(ParseTable *tpi, int column, const void *structptr, int index, int *err)
{
	switch (TOK_GET_TYPE(tpi[column].type)) {
	case TOK_U8_X:
		return TokenStoreGetU8(tpi, column, structptr, index, err);
	case TOK_INT16_X:
		return TokenStoreGetInt16(tpi, column, structptr, index, err);
	case TOK_INT_X:
	case TOK_TIMESTAMP_X:
	case TOK_LINENUM_X:
		return TokenStoreGetInt(tpi, column, structptr, index, err);
	case TOK_INT64_X:
		return TokenStoreGetInt64(tpi, column, structptr, index, err);
	case TOK_BIT:
		return TokenStoreGetBit(tpi, column, structptr);
	default:
		assertmsg(0, "Invalid type passed to TokenStoreSetIntAuto");
		return 0;
	}
}

// ---- strings --------------------------------------------------------------------------------------

const char *TokenStoreGetString(ParseTable *tpi, int column, const void *structptr, int index, int *err)
{
	return TokenStoreGetString_inline(tpi, &tpi[column], column, structptr, index, err);
}
