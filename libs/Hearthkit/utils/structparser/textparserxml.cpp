#include "textparserxml.h"

#include <math.h>
#include <string.h>

#include "estring.h"
#include "parsetable.h"
#include "tokenstore.h"

// The text made CDATA: cut before its first "]]>" or byte 0x03; an empty
// result stays empty.
static void appendCData(char **estr, const char *text)
{
	size_t n = 0;
	while (text[n] && text[n] != 0x03 && strncmp(text + n, "]]>", 3))
		n++;
	if (!n)
		return;
	estrAppend2(estr, "<![CDATA[");
	estrConcat(estr, text, (uint32_t)n);
	estrAppend2(estr, "]]>");
}

// The XML-RPC value of one column; false when the column has no value form.
static int appendRpcValue(char **estr, ParseTable *tpi, int column, void *structptr, uint32_t flags)
{
	ParseTable *row = &tpi[column];
	int typed = !(flags & XMLFLAG_NO_TYPE_TAG);
	int err = 1;
	switch (TOK_GET_TYPE(row->type)) {
	case TOK_U8_X:
		estrConcatf(estr, typed ? "<i4>%i</i4>" : "%i", (int)TokenStoreGetU8(tpi, column, structptr, 0, &err));
		return 1;
	case TOK_INT16_X:
		estrConcatf(estr, typed ? "<i4>%i</i4>" : "%i", (int)TokenStoreGetInt16(tpi, column, structptr, 0, &err));
		return 1;
	case TOK_INT_X:
		estrConcatf(estr, typed ? "<i4>%i</i4>" : "%i", TokenStoreGetInt(tpi, column, structptr, 0, &err));
		return 1;
	case TOK_INT64_X:
		estrConcatf(estr, typed ? "<i4>%I64d</i4>" : "%I64d", TokenStoreGetInt64(tpi, column, structptr, 0, &err));
		return 1;
	case TOK_F32_X: {
		float f = TokenStoreGetF32(tpi, column, structptr, 0, &err);
		const char *fmt = (fabsf(f) >= 1.0f && fabsf(f) < 10000.0f) ? "%.6f" : "%.6g";
		if (typed)
			estrAppend2(estr, "<double>");
		estrConcatf(estr, fmt, (double)f);
		if (typed)
			estrAppend2(estr, "</double>");
		return 1;
	}
	case TOK_BOOLFLAG_X:
		estrConcatf(estr, typed ? "<boolean>%d</boolean>" : "%d", TokenStoreGetU8(tpi, column, structptr, 0, &err) ? 1 : 0);
		return 1;
	case TOK_STRING_X: {
		const char *s = TokenStoreGetString(tpi, column, structptr, 0, &err);
		if (!s)
			return 1;
		if (typed)
			estrAppend2(estr, "<string>");
		// control characters other than tab, line feed and return are dropped
		char *clean = NULL;
		for (const char *p = s; *p; p++)
			if ((unsigned char)*p >= 0x20 || *p == '\t' || *p == '\n' || *p == '\r')
				estrConcat(&clean, p, 1);
		appendCData(estr, clean ? clean : "");
		estrDestroy(&clean);
		if (typed)
			estrAppend2(estr, "</string>");
		return 1;
	}
	default:
		return 0;
	}
}

int ParserWriteXMLEx(char **estr, ParseTable *tpi, void *structptr, uint32_t flags)
{
	if (!estr || !tpi || !structptr || !(flags & XMLFLAG_XMLRPC))
		return 0;
	char *members = NULL;
	int wrote = 0;
	for (int i = 0; tpi[i].name || tpi[i].type; i++) {
		uint64_t type = tpi[i].type;
		uint32_t code = TOK_GET_TYPE(type);
		if (code == TOK_END)
			break;
		if (ParseTableRowIsHeader(tpi, i) || code == TOK_START || code == TOK_IGNORE || !tpi[i].name ||
			!tpi[i].name[0] || (type & TOK_REDUNDANTNAME))
			continue;
		int storage = TokenStoreGetStorageType(type);
		if (storage != TOK_STORAGE_DIRECT_SINGLE && !(code == TOK_STRING_X && storage == TOK_STORAGE_INDIRECT_SINGLE))
			continue; // arrays come later
		char *value = NULL;
		if (!appendRpcValue(&value, tpi, i, structptr, flags)) {
			estrDestroy(&value);
			continue;
		}
		estrConcatf(&members, "<member>\r\n<name>%s</name>\r\n<value>%s</value>\r\n</member>\r\n", tpi[i].name,
			value ? value : "");
		estrDestroy(&value);
		wrote = 1;
	}
	estrAppend2(estr, "\r\n<struct>\r\n");
	if (members)
		estrAppend2(estr, members);
	estrAppend2(estr, "</struct>\r\n");
	estrDestroy(&members);
	return wrote;
}
