// XML and XML-RPC writer (see textparserxml.h).
#include "textparserxml.h"

#include <math.h>
#include <string.h>

#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "file.h"
#include "filewrapper.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "structdefines.h"
#include "textparserarrays.h"
#include "textparsercallbacks.h"
#include "textparsercallbacks_string.h"
#include "textparserformat.h"
#include "textparseroutput.h"
#include "timing.h"
#include "tokenstore.h"

// ---- tags ------------------------------------------------------------------------

static inline void put(FileWrapper *out, const char *text, size_t n) { ParserOutputWrite(out, text, n); }
static inline void puts_(FileWrapper *out, const char *text) { ParserOutputWrite(out, text, strlen(text)); }

// Writes the tabs in blocks of up to 16: a count of 20 goes out as 16, then 4. A zero or negative
// count writes nothing, and writeXMLStruct relies on that when it passes indent - 2 at the
// outermost level, which is -1.
static void tabs(FileWrapper *out, int count, uint32_t flags)
{
	static const char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
	if (flags & XMLFLAG_NO_INDENT)
		return;
	while (count > 0) {
		int n = count > 16 ? 16 : count;
		put(out, kTabs, (size_t)n);
		count -= n;
	}
}

// Builds the tag in a small buffer and hands it on in as few writes as it can. ASCII capitals are
// lowered unless XMLFLAG_KEEP_CASE is set, so "HitPoints" becomes "<hitpoints>". The line break
// comes from XMLFLAG_LINE_BREAK, which callers add to the flags of those tags that end a line.
static void tag(FileWrapper *out, const char *name, int indent, uint32_t flags, int closing)
{
	tabs(out, indent, flags);
	char buf[128];
	size_t n = 0;
	buf[n++] = '<';
	if (closing)
		buf[n++] = '/';
	for (const char *c = name; *c; c++) {
		// Flushes once 124 of the 128 bytes are used. One more name character and then ">", "\r"
		// and "\n" bring n to 127 at most, so a name of any length fits without a check after the
		// loop.
		if (n + 4 >= sizeof(buf)) {
			put(out, buf, n);
			n = 0;
		}
		buf[n++] = !(flags & XMLFLAG_KEEP_CASE) && *c >= 'A' && *c <= 'Z' ? (char)(*c + 32) : *c;
	}
	buf[n++] = '>';
	if (flags & XMLFLAG_LINE_BREAK) {
		buf[n++] = '\r';
		buf[n++] = '\n';
	}
	put(out, buf, n);
}

static inline void openTag(FileWrapper *out, const char *name, int indent, uint32_t flags)
{
	tag(out, name, indent, flags, 0);
}
static inline void closeTag(FileWrapper *out, const char *name, int indent, uint32_t flags)
{
	tag(out, name, indent, flags, 1);
}
// Ends the current line. After an open tag written without XMLFLAG_LINE_BREAK this gives a line
// end, not a blank line.
static inline void emptyLine(FileWrapper *out) { put(out, "\r\n", 2); }

// "<name attr=\"value\" />" on a line of its own (values as given).
static void attributeElement(FileWrapper *out, const char *name, const char *attr, const char *value, int indent,
	uint32_t flags)
{
	// The name is written in its own case, unlike in tag(). A null value leaves the attribute name
	// standing alone, with no "=" part.
	tabs(out, indent, flags);
	put(out, "<", 1);
	puts_(out, name);
	put(out, " ", 1);
	puts_(out, attr);
	if (value) {
		put(out, "=\"", 2);
		puts_(out, value);
		put(out, "\"", 1);
	}
	put(out, " />\r\n", 5);
}

// The text as CDATA, cut before a byte 0x03; each "]]>" inside splits the
// section ("]]]]><![CDATA[>"), so no text ends a section early. An empty
// text stays empty.
static void putCData(FileWrapper *out, const char *text)
{
	// The text must not be null. Traced with "a]]>b": "a" is written, then the 15-byte split
	// sequence, which carries the "]]" in the old section and the ">" in the new one, then "b".
	// The result is "<![CDATA[a]]]]><![CDATA[>b]]>".
	size_t n = 0;
	while (text[n] && text[n] != 0x03)
		n++;
	if (!n)
		return;
	put(out, "<![CDATA[", 9);
	const char *s = text, *end = text + n;
	while (s < end) {
		const char *hit = NULL;
		for (const char *p = s; p + 3 <= end; p++)
			if (p[0] == ']' && p[1] == ']' && p[2] == '>') {
				hit = p;
				break;
			}
		if (!hit) {
			put(out, s, (size_t)(end - s));
			break;
		}
		put(out, s, (size_t)(hit - s));
		put(out, "]]]]><![CDATA[>", 15);
		s = hit + 3;
	}
	put(out, "]]>", 3);
}

// ---- values ----------------------------------------------------------------------

static inline const StaticDefine *enumList(ParseTable *tpi, int column)
{
	// The subtable pointer serves both nested struct tables and enum lists, so the column's
	// parameter kind is checked before the cast. Null means the number has no names.
	return tpi[column].subtable && TokenInterpretField(tpi, column, 1) == PARAM_STATICDEFINELIST
		? (const StaticDefine *)tpi[column].subtable
		: NULL;
}

// The enum name of a number in XML-RPC form, or null.
static const char *rpcEnumName(ParseTable *tpi, int column, const char *numberText)
{
	const StaticDefine *names = enumList(tpi, column);
	if (!names)
		return NULL;
	const char *name = StaticDefineLookupValueString(names, numberText);
	// A lookup that hands back the number's own text counts as no name. The value then keeps its
	// numeric type element and does not turn into a string.
	return name && strcmp(name, numberText) ? name : NULL;
}

// An XML-RPC value: the type element around the text (omitted with
// XMLFLAG_NO_TYPE_TAG).
static void rpcValue(FileWrapper *out, const char *type, const char *text, uint32_t flags, int cdata)
{
	// With cdata set, the text passes through putCData and may hold markup characters. Without it
	// the text goes out as it stands, which suits numbers, dates, base64 and enum names.
	int typed = !(flags & XMLFLAG_NO_TYPE_TAG);
	if (typed)
		openTag(out, type, 0, flags);
	if (cdata)
		putCData(out, text);
	else
		puts_(out, text);
	if (typed)
		closeTag(out, type, 0, flags);
}

// A number with an enum name becomes a "string", any other an "i4". The result is 1 in both cases,
// because a number is written even when it is zero.
static int rpcNumber(ParseTable *tpi, int column, const char *number, FileWrapper *out, uint32_t flags)
{
	const char *name = rpcEnumName(tpi, column, number);
	if (name)
		rpcValue(out, "string", name, flags, 0);
	else
		rpcValue(out, "i4", number, flags, 0);
	return 1;
}

// Like the other scalar writers here, it has two forms. XML-RPC gives the bare typed value, since
// writeXMLStruct supplies the member and its name. Plain XML wraps the value in an element named
// after the column, with the closing tag at indent 0 because it follows the value on the same
// line.
int u8_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	int err = 1;
	int v = TokenStoreGetU8(tpi, column, structptr, index, &err);
	if (flags & XMLFLAG_XMLRPC) {
		char buf[20];
		quick_sprintf(buf, sizeof(buf), "%i", v);
		return rpcNumber(tpi, column, buf, out, flags);
	}
	openTag(out, tpi[column].name, indent, flags);
	ParserWriteIntValue(out, v, 0, 0, enumList(tpi, column));
	closeTag(out, tpi[column].name, 0, flags);
	return 1;
}

int int16_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	int err = 1;
	int v = TokenStoreGetInt16(tpi, column, structptr, index, &err);
	if (flags & XMLFLAG_XMLRPC) {
		char buf[20];
		quick_sprintf(buf, sizeof(buf), "%i", v);
		return rpcNumber(tpi, column, buf, out, flags);
	}
	openTag(out, tpi[column].name, indent, flags);
	ParserWriteIntValue(out, v, 0, 0, enumList(tpi, column));
	closeTag(out, tpi[column].name, 0, flags);
	return 1;
}

// In XML-RPC the first match decides: an enum name, then a date for columns with a non-zero
// HTML_SECS or HTML_SECS_AGO option, then a plain "i4". The plain form takes its text from
// FieldWriteText, so it matches what that routine gives for the column.
int int_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	int err = 1;
	ParseTable *row = &tpi[column];
	if (flags & XMLFLAG_XMLRPC) {
		int v = TokenStoreGetInt(tpi, column, structptr, index, &err);
		char buf[20];
		quick_sprintf(buf, sizeof(buf), "%i", v);
		if (const char *name = rpcEnumName(tpi, column, buf)) {
			rpcValue(out, "string", name, flags, 0);
			return 1;
		}
		int secs = 0, secsAgo = 0;
		if (TokenHasFormatString(row) && ((GetIntFromTPIFormatString(row, "HTML_SECS", &secs) && secs) ||
											 (GetIntFromTPIFormatString(row, "HTML_SECS_AGO", &secsAgo) && secsAgo))) {
			char date[32];
			timeMakeISO8601StringFromSecondsSince2000(date, sizeof(date), (uint32_t)v);
			// XML-RPC type names are case sensitive. Without XMLFLAG_KEEP_CASE, tag() would lower
			// the capital T in "dateTime.iso8601".
			rpcValue(out, "dateTime.iso8601", date, flags | XMLFLAG_KEEP_CASE, 0);
			return 1;
		}
		rpcValue(out, "i4", buf, flags, 0);
		return 1;
	}
	char *text = NULL;
	estrStackCreate(&text, 64);
	FieldWriteText(tpi, column, structptr, index, &text, 0);
	openTag(out, row->name, indent, flags);
	put(out, text, estrLength(&text));
	closeTag(out, row->name, 0, flags);
	estrDestroy(&text);
	return 1;
}

int int64_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	int err = 1;
	int64_t v = TokenStoreGetInt64(tpi, column, structptr, index, &err);
	if (flags & XMLFLAG_XMLRPC) {
		char buf[32];
		quick_sprintf(buf, sizeof(buf), "%I64d", v);
		return rpcNumber(tpi, column, buf, out, flags); // 64-bit values still in "i4"
	}
	openTag(out, tpi[column].name, indent, flags);
	ParserWriteInt64Value(out, v, 0, 0, enumList(tpi, column));
	closeTag(out, tpi[column].name, 0, flags);
	return 1;
}

int f32_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	int err = 1;
	float v = TokenStoreGetF32(tpi, column, structptr, index, &err);
	if (flags & XMLFLAG_XMLRPC) {
		char buf[64];
		double a = fabs((double)v);
		// Magnitudes from 1 up to but not including 10000 get six decimals, others six significant
		// digits: 12.5 becomes "12.500000", while 0.25 stays "0.25". fabs makes negative values
		// follow the same ranges.
		quick_sprintf(buf, sizeof(buf), a >= 1.0 && a < 10000.0 ? "%.6f" : "%.6g", (double)v);
		if (const char *name = rpcEnumName(tpi, column, buf))
			rpcValue(out, "string", name, flags, 0);
		else
			rpcValue(out, "double", buf, flags, 0);
		return 1;
	}
	openTag(out, tpi[column].name, indent, flags);
	ParserWriteFloatValue(out, v, 0, 0, enumList(tpi, column));
	closeTag(out, tpi[column].name, 0, flags);
	return 1;
}

int boolflag_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	int err = 1;
	// Any non-zero byte counts as true, so a stored 2 is written like a 1.
	int v = TokenStoreGetU8(tpi, column, structptr, index, &err) != 0;
	if (flags & XMLFLAG_XMLRPC) {
		rpcValue(out, "boolean", v ? "1" : "0", flags, 0);
		return 1;
	}
	openTag(out, tpi[column].name, indent, flags);
	puts_(out, v ? "<true/>" : "<false/>");
	closeTag(out, tpi[column].name, 0, flags);
	return 1;
}

// The text is the value's enum name where the list has one, else the unsigned number. The
// attribute form uses neither and writes value="on" or value="off".
int bit_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	(void)index;
	uint32_t v = TokenStoreGetBit(tpi, column, structptr);
	const StaticDefine *names = enumList(tpi, column);
	const char *name = names ? StaticDefineIntRevLookup(names, (int)v) : NULL;
	char buf[20];
	quick_sprintf(buf, sizeof(buf), "%u", v);
	const char *text = name ? name : buf;
	if (flags & XMLFLAG_XMLRPC) {
		uint32_t typed = flags & ~XMLFLAG_NO_TYPE_TAG; // "int" even without type elements
		openTag(out, "int", indent, typed);
		puts_(out, text);
		closeTag(out, "int", 0, typed);
		return 1;
	}
	if (flags & XMLFLAG_ATTRIBUTES) {
		// This form is a complete element on its own line, so no open or close tag goes around it.
		attributeElement(out, tpi[column].name, "value", v ? "on" : "off", indent, flags);
		return 1;
	}
	openTag(out, tpi[column].name, indent, flags);
	puts_(out, text);
	closeTag(out, tpi[column].name, 0, flags);
	return 1;
}

int string_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	int err = 1;
	ParseTable *row = &tpi[column];
	const char *s = TokenStoreGetString(tpi, column, structptr, index, &err);
	if (!(flags & XMLFLAG_XMLRPC)) {
		// Control characters other than tab, line feed and carriage return
		// are not XML: dropped here as in the XML-RPC form.
		char *clean = NULL;
		estrStackCreate(&clean, 256);
		estrCopyValidXMLChars(&clean, s);
		openTag(out, row->name, indent, flags);
		putCData(out, clean ? clean : "");
		closeTag(out, row->name, 0, flags);
		estrDestroy(&clean);
		return 1;
	}
	int inlineBlob = 0, base64 = 0;
	if (TokenHasFormatString(row)) {
		GetIntFromTPIFormatString(row, "XML_INLINE_BLOB", &inlineBlob);
		GetIntFromTPIFormatString(row, "XML_ENCODE_BASE64", &base64);
	}
	// An inline blob becomes part of the surrounding markup: no type element, no CDATA and no
	// character filter. This test precedes the null check, so a null blob still counts as written
	// and its member appears with an empty value.
	if (inlineBlob) {
		puts_(out, s ? s : "");
		return 1;
	}
	if (!s)
		return 0; // a null text is left out
	if (flags & XMLFLAG_BASE64) {
		// An EString's length comes from estrLength, so zero bytes inside it are encoded as well.
		// For other strings strlen ends the data at the first zero byte.
		size_t n = (row->type & TOK_ESTRING) ? estrLength((char **)&s) : strlen(s);
		char *encoded = NULL;
		estrStackCreate(&encoded, 256);
		estrCopy2(&encoded, "");
		estrAppendBase64(&encoded, s, (int)n);
		rpcValue(out, "base64", encoded, flags, 0);
		estrDestroy(&encoded);
		return 1;
	}
	char *clean = NULL;
	estrStackCreate(&clean, 256);
	estrCopyValidXMLChars(&clean, s);
	rpcValue(out, "string", clean ? clean : "", flags, 1);
	estrDestroy(&clean);
	return 1;
}

int reference_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	// Translated message texts are not available here yet: the referent's
	// name through the value quoter, or empty.
	int err = 1;
	const char *referent = TokenStoreGetRefReferent(tpi, column, structptr, index, &err);
	char *text = NULL;
	estrStackCreate(&text, 128);
	estrCopy2(&text, "");
	if (referent)
		estrAppendQuotedValue(&text, referent, 0);
	if (flags & XMLFLAG_XMLRPC)
		rpcValue(out, "string", text, flags, 1);
	else {
		openTag(out, tpi[column].name, indent, flags);
		putCData(out, text);
		closeTag(out, tpi[column].name, 0, flags);
	}
	estrDestroy(&text);
	return 1;
}

int command_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	(void)tpi, (void)column, (void)structptr, (void)index, (void)indent, (void)out, (void)flags;
	// Returning 0 makes writeXMLStruct leave the column out, with no member and no element.
	return 0;
}

// Declared ahead because struct_writexmlfile and writeXMLStruct call each other for nested
// structs, the latter by way of the type's table routine.
static int writeXMLStruct(FileWrapper *out, ParseTable *tpi, int columnFilter, void *structptr, int index,
	int indent, uint32_t flags);

// Picks who names the element. An array element takes its name from the subtable's header row, so
// XMLFLAG_STRUCT_TAG is set. A single struct in plain XML is named after the column, so the flag
// is cleared to avoid a second wrapper. In XML-RPC the "struct" element comes from writeXMLStruct
// itself. A null pointer gives 0 and the column is left out.
int struct_writexmlfile(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	int err = 1;
	void *sub = TokenStoreGetPointer(tpi, column, structptr, index, &err);
	if (!sub)
		return 0;
	ParseTable *subtable = (ParseTable *)tpi[column].subtable;
	int storage = TokenStoreGetStorageType(tpi[column].type);
	int64_t before = ParserOutputTell(out);
	if (storage != TOK_STORAGE_DIRECT_SINGLE && storage != TOK_STORAGE_INDIRECT_SINGLE)
		writeXMLStruct(out, subtable, -1, sub, -1, indent, flags | XMLFLAG_STRUCT_TAG);
	else if (flags & XMLFLAG_XMLRPC)
		writeXMLStruct(out, subtable, -1, sub, -1, indent, flags);
	else {
		openTag(out, tpi[column].name, indent, flags);
		emptyLine(out);
		int64_t inner = ParserOutputTell(out);
		writeXMLStruct(out, subtable, -1, sub, -1, indent + 1, flags & ~XMLFLAG_STRUCT_TAG);
		// Measured before the closing tag, so only inner text counts. When nothing was written
		// inside, the 0 makes writeXMLStruct drop its buffer, including the open tag already in
		// it, and an empty sub-struct leaves no trace.
		int wrote = ParserOutputTell(out) != inner;
		closeTag(out, tpi[column].name, indent, flags);
		return wrote;
	}
	// The position, not writeXMLStruct's result, tells whether anything came out. A struct refused
	// for its key or value column writes nothing and so gives 0.
	return ParserOutputTell(out) != before;
}

// ---- arrays and colours ----------------------------------------------------------------

static void colourText(ParseTable *tpi, int column, void *structptr, char **text)
{
	int err = 1;
	int count = TokenStoreGetNumElems(tpi, column, structptr, &err);
	// Two hex digits per element: the bytes 255, 128, 0 give "#FF8000", and a fourth element adds
	// two more digits.
	estrCopy2(text, "#");
	for (int i = 0; i < count; i++)
		estrConcatf(text, "%02X", (unsigned)TokenStoreGetU8(tpi, column, structptr, i, &err));
}

static int writeColour(ParseTable *tpi, int column, void *structptr, int indent, FileWrapper *out, uint32_t flags)
{
	char *text = NULL;
	estrStackCreate(&text, 32);
	colourText(tpi, column, structptr, &text);
	if (flags & XMLFLAG_XMLRPC) {
		int typed = !(flags & XMLFLAG_NO_TYPE_TAG);
		if (typed)
			openTag(out, "string", 0, flags);
		ParserWriteIndentedString(out, text, 0, 1);
		if (typed)
			closeTag(out, "string", 0, flags);
	} else if (flags & XMLFLAG_ATTRIBUTES)
		attributeElement(out, tpi[column].name, "color", text, indent, flags);
	else {
		openTag(out, tpi[column].name, indent, flags);
		emptyLine(out);
		tabs(out, indent + 1, flags);
		puts_(out, text);
		emptyLine(out);
		closeTag(out, tpi[column].name, indent, flags);
	}
	estrDestroy(&text);
	return 1;
}

// Writes all elements of the column; index is ignored. An empty array gives 0, so the column
// disappears and no empty element is written for it. There are four shapes: a colour as one text,
// bare members, an XML-RPC array, and a plain element around the items.
static int writeXMLArray(ParseTable *tpi, int column, void *structptr, int index, int indent, FileWrapper *out,
	uint32_t flags)
{
	(void)index;
	int err = 1;
	int count = TokenStoreGetNumElems(tpi, column, structptr, &err);
	if (count <= 0)
		return 0;
	// Tested before the type's routine is fetched, because a colour is one value made from all
	// elements and not a list of numbers.
	if (TOK_FORMAT_NUMBER(tpi[column].format) == TOK_FORMAT_COLOR)
		return writeColour(tpi, column, structptr, indent, out, flags);
	writexmlfile_f write = TYPE_INFO(tpi[column].type).writexmlfile;
	if (!write)
		return 0;
	// Each element writes its own "member" here, and the caller has already opened the "struct"
	// that holds them. An "array" and "data" wrapper would break that structure.
	if ((flags & XMLFLAG_XMLRPC) && (flags & XMLFLAG_DECODE_KEY)) {
		for (int i = 0; i < count; i++)
			write(tpi, column, structptr, i, indent, out, flags);
		return 1;
	}
	if (flags & XMLFLAG_XMLRPC) {
		uint32_t lineFlags = flags | XMLFLAG_LINE_BREAK;
		// The caller has just written "<value>" on this line, so the array starts on a new one.
		emptyLine(out);
		openTag(out, "array", indent, lineFlags);
		openTag(out, "data", indent + 1, lineFlags);
		for (int i = 0; i < count; i++) {
			openTag(out, "value", indent + 2, flags);
			// The result is not used: an element that writes nothing, such as a null string, still
			// leaves an empty "value", so later elements keep their positions.
			write(tpi, column, structptr, i, indent + 3, out, flags);
			closeTag(out, "value", 0, lineFlags);
		}
		closeTag(out, "data", indent + 1, lineFlags);
		closeTag(out, "array", indent, lineFlags);
		// Indents for the "</value>" that the caller adds at indent 0. With the array at indent 3,
		// its "value" tag stood at 2, and two tabs line the closing tag up with it.
		tabs(out, indent - 1, flags);
		return 1;
	}
	openTag(out, tpi[column].name, indent, flags);
	emptyLine(out);
	// Each scalar element repeats the column's name inside the wrapper, since the type routines
	// name their own element. Struct elements use their table's name.
	for (int i = 0; i < count; i++)
		write(tpi, column, structptr, i, indent + 1, out, flags);
	closeTag(out, tpi[column].name, indent, flags);
	return 1;
}

// ---- the struct writer -----------------------------------------------------------------

static inline int isArrayColumn(uint64_t type)
{
	int storage = TokenStoreGetStorageType(type);
	return storage != TOK_STORAGE_DIRECT_SINGLE && storage != TOK_STORAGE_INDIRECT_SINGLE;
}

// The columns the writer takes (the header row among them).
static int columnTaken(ParseTable *tpi, int i)
{
	ParseTable *row = &tpi[i];
	if (!row->name || !row->name[0])
		return 0;
	// The header row is accepted before the type tests below, which could otherwise reject it. The
	// plain form needs it for the name of the struct's element.
	if (ParseTableRowIsHeader(tpi, i))
		return 1;
	uint32_t code = TOK_GET_TYPE(row->type);
	if ((row->type & TOK_REDUNDANTNAME) || code == TOK_START || (code == TOK_IGNORE && i != 0) ||
		(row->type & TOK_FLATEMBED))
		return 0;
	return 1;
}

// Gives 0 for a column without a format string, so the callers can treat a missing option as
// switched off.
static int formatInt(ParseTable *row, const char *option)
{
	int v = 0;
	if (TokenHasFormatString(row))
		GetIntFromTPIFormatString(row, option, &v);
	return v;
}

// A column written through the array writer or its type's routine.
static int writeColumn(FileWrapper *out, ParseTable *tpi, int i, void *structptr, int index, int indent,
	uint32_t flags)
{
	// The storage decides before the type: an array column goes to writeXMLArray, which calls the
	// type's routine per element. For a single value the index -1 of a whole-struct write becomes
	// 0. A type without a routine gives 0, and the column is left out.
	if (isArrayColumn(tpi[i].type))
		return writeXMLArray(tpi, i, structptr, index, indent, out, flags);
	writexmlfile_f write = TYPE_INFO(tpi[i].type).writexmlfile;
	return write ? write(tpi, i, structptr, index < 0 ? 0 : index, indent, out, flags) : 0;
}

// The key's plain text form: its writetext form, an array key's elements
// separated by ", ".
static void keyPlainText(ParseTable *tpi, int column, void *structptr, int indent, FileWrapper *out)
{
	// Used for member names, where the text goes out with no type element and no CDATA. An array
	// key holding 1, 2, 3 becomes "1, 2, 3".
	const TokenTypeInfo *info = &TYPE_INFO(tpi[column].type);
	if (isArrayColumn(tpi[column].type)) {
		char *text = NULL;
		estrStackCreate(&text, 64);
		int err = 1;
		int count = TokenStoreGetNumElems(tpi, column, structptr, &err);
		for (int i = 0; i < count; i++) {
			if (i)
				estrAppend2(&text, ", ");
			FieldWriteText(tpi, column, structptr, i, &text, 0);
		}
		put(out, text, estrLength(&text));
		estrDestroy(&text);
	} else if (info->writetext)
		info->writetext(out, tpi, column, structptr, 0, 0, 0, indent, 0, 0, 0, NULL, NULL);
}

// Writes a whole struct when columnFilter is -1, else that one column without a struct or member
// around it. Columns go through a temporary buffer, so one that turns out to have nothing to say
// leaves no wrapper behind. The plain form follows the rows from header to end row. The XML-RPC
// form first scans the table for options that change the shape of the whole struct.
static int writeXMLStruct(FileWrapper *out, ParseTable *tpi, int columnFilter, void *structptr, int index,
	int indent, uint32_t flags)
{
	int single = columnFilter != -1;
	int memberMode = 0;
	if (flags & XMLFLAG_DECODE_KEY) {
		// The flag is used up at this level. Left in place it would reach the nested columns and
		// turn their structs into members too.
		flags &= ~XMLFLAG_DECODE_KEY;
		memberMode = !single;
	}
	uint32_t closeFlags = flags | XMLFLAG_LINE_BREAK;
	int rpc = (flags & XMLFLAG_XMLRPC) != 0;
	int decodeColumn = -1, unwrapColumn = -1, keyColumn = -1, valueColumn = -1;
	// Looks for an array column that stands for the whole struct; the first match wins and the
	// main loop then skips the other columns. With XML_DECODE_KEY 1 on a struct array, the
	// elements become members of this "struct". With XML_UNWRAP_ARRAY no "struct" is opened, and
	// the array itself is the value.
	if (rpc && !single) {
		for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
			if (TOK_GET_TYPE(tpi[i].type) == TOK_END)
				break;
			if (ParseTableRowIsHeader(tpi, i) || !isArrayColumn(tpi[i].type))
				continue;
			if (formatInt(&tpi[i], "XML_DECODE_KEY") == 1 && TOK_GET_TYPE(tpi[i].type) == TOK_STRUCT_X) {
				decodeColumn = i;
				break;
			}
			if (formatInt(&tpi[i], "XML_UNWRAP_ARRAY")) {
				unwrapColumn = i;
				break;
			}
		}
		// This struct becomes one name and value pair: the key column gives the name, the first
		// TOK_STRUCTPARAM column the value. Key "hp" with value 5 gives a member named hp holding
		// an i4 of 5. The three checks come before the first write, so a refused struct leaves no
		// half-open member.
		if (memberMode) {
			keyColumn = ParserGetTableKeyColumn(tpi);
			if (keyColumn < 0) {
				Errorf(1, __FILE__, __LINE__, "Cannot decode struct lacking an AST(KEY) column.");
				return 0;
			}
			if (TOK_GET_TYPE(tpi[keyColumn].type) == TOK_STRUCT_X) {
				Errorf(1, __FILE__, __LINE__, "Cannot decode struct using a non-primitive as an AST(KEY) column.");
				return 0;
			}
			for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
				uint32_t code = TOK_GET_TYPE(tpi[i].type);
				if (ParseTableRowIsHeader(tpi, i) || code == TOK_START || code == TOK_IGNORE ||
					(tpi[i].type & TOK_FLATEMBED))
					continue;
				if (tpi[i].type & TOK_STRUCTPARAM) {
					valueColumn = i;
					break;
				}
			}
			if (valueColumn < 0) {
				Errorf(1, __FILE__, __LINE__, "Cannot decode a struct lacking an AST(STRUCTPARAM) value column.");
				return 0;
			}
			emptyLine(out);
			openTag(out, "member", indent, closeFlags);
			indent++;
		} else if (unwrapColumn < 0) {
			emptyLine(out);
			openTag(out, "struct", indent, closeFlags);
			indent++;
		}
	}
	// Taken after indent was raised. At the outermost level "struct" is at 0, "member" at 1,
	// "name" and "value" at 2, and a nested value at 3.
	int valueIndent = indent + 2;
	const char *tagStack[1] = {NULL};
	int depth = 0;
	int first = 1;
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (!columnTaken(tpi, i) || (single && i != columnFilter) || (unwrapColumn >= 0 && i != unwrapColumn) ||
			(decodeColumn >= 0 && i != decodeColumn))
			continue;
		uint32_t code = TOK_GET_TYPE(tpi[i].type);
		if (!rpc) {
			if (first && ParseTableRowIsHeader(tpi, i)) {
				first = 0;
				tagStack[0] = tpi[i].name;
				depth = 1;
				// Without this flag the caller has already opened an element named after its
				// column, so the header row writes nothing and the indent stays.
				if (flags & XMLFLAG_STRUCT_TAG) {
					openTag(out, tpi[i].name, indent, flags);
					emptyLine(out);
					indent++;
					valueIndent++;
				}
				continue;
			}
			first = 0;
			// The end row closes what the header row opened and ends the walk. A depth of 0 means
			// no header row came first, so there is no name to close with, and the error is
			// reported. A single-column write normally filters both rows out.
			if (code == TOK_END) {
				if (!depth)
					Errorf(1, __FILE__, __LINE__, "Error getting tag element in xml generation.");
				else if (flags & XMLFLAG_STRUCT_TAG)
					closeTag(out, tagStack[0], indent - 1, flags);
				depth = 0;
				break;
			}
		} else {
			if (code == TOK_END || code == TOK_IGNORE)
				continue;
			if (memberMode && i != keyColumn && i != valueColumn)
				continue;
		}
		int decodeKey = formatInt(&tpi[i], "XML_DECODE_KEY");
		int base64 = formatInt(&tpi[i], "XML_ENCODE_BASE64");
		uint32_t columnFlags = flags;
		if (decodeColumn >= 0)
			columnFlags |= XMLFLAG_DECODE_KEY;
		// The key's text goes straight into "name", where a type element such as "string" does not
		// belong.
		if (memberMode && i == keyColumn)
			columnFlags |= XMLFLAG_NO_TYPE_TAG;
		// Value 2 keeps the column as a normal member but turns its value into a "struct" whose
		// members are the array's elements. Value 1 has another effect below: the member is named
		// by the column's own text.
		if (decodeKey == 2)
			columnFlags |= XMLFLAG_DECODE_KEY;
		if (base64)
			columnFlags |= XMLFLAG_BASE64;
		// The column is written here first because its writer learns only along the way whether
		// there is anything to write. The wrapper is closed before temp is read, and a result of 0
		// discards the text.
		char *temp = NULL;
		estrStackCreate(&temp, 1010);
		estrCopy2(&temp, "");
		FileWrapper *tempOut = fileOpenEString(&temp);
		if (decodeKey == 2)
			openTag(tempOut, "struct", indent + 1, flags);
		int wrote = writeColumn(tempOut, tpi, i, structptr, index, rpc ? valueIndent : indent, columnFlags);
		if (decodeKey == 2)
			closeTag(tempOut, "struct", 0, closeFlags);
		x_fclose(tempOut);
		if (wrote) {
			if (!rpc)
				put(out, temp, estrLength(&temp));
			else if (memberMode) {
				if (i == keyColumn) {
					openTag(out, "name", indent, flags);
					if (decodeKey == 1)
						keyPlainText(tpi, i, structptr, valueIndent, out);
					else
						put(out, temp, estrLength(&temp));
					closeTag(out, "name", 0, closeFlags);
				} else {
					openTag(out, "value", indent, flags);
					put(out, temp, estrLength(&temp));
					closeTag(out, "value", 0, closeFlags);
				}
			} else if (unwrapColumn >= 0 || decodeColumn >= 0 || (flags & XMLFLAG_NO_TYPE_TAG) || single)
				put(out, temp, estrLength(&temp));
			else {
				// The usual shape: one "member" with the column's name, or with decodeKey 1 the
				// column's own text, and then the buffered value.
				openTag(out, "member", indent, closeFlags);
				openTag(out, "name", indent + 1, flags);
				if (decodeKey == 1)
					keyPlainText(tpi, i, structptr, valueIndent, out);
				else
					puts_(out, tpi[i].name);
				closeTag(out, "name", 0, closeFlags);
				openTag(out, "value", indent + 1, flags);
				put(out, temp, estrLength(&temp));
				closeTag(out, "value", 0, closeFlags);
				closeTag(out, "member", indent, closeFlags);
			}
		}
		estrDestroy(&temp);
	}
	// Mirrors the opening above under the same conditions, so an unwrapped array closes nothing.
	// The trailing tabs line up the "</value>" the caller writes next; at the outermost level the
	// count is -1 and none are written.
	if (rpc && !single) {
		if (memberMode) {
			closeTag(out, "member", indent - 1, closeFlags);
			tabs(out, indent - 2, flags);
		} else if (unwrapColumn < 0) {
			closeTag(out, "struct", indent - 1, closeFlags);
			tabs(out, indent - 2, flags);
		}
	}
	return 1;
}

// Writes the struct as a complete document. The declaration goes out only when the low eight bits
// of flags are all clear. A table's fixup must answer event 3 with exactly 1, stricter than the
// text writer's 1 or more. XMLFLAG_STRUCT_TAG makes the header row name the root element.
int ParserWriteXML(FileWrapper *out, ParseTable *tpi, void *structptr, uint32_t flags)
{
	if (!out || !tpi || !structptr)
		return 0;
	if (!(flags & 0xFFu))
		puts_(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
	ParseTableInfo *info = ParserGetTableInfoInternal(tpi);
	if (info && info->pFixupCB && info->pFixupCB(structptr, 3, NULL) != 1)
		return 0;
	// Taken after the declaration, so the declaration alone does not count as a written struct.
	int64_t before = ParserOutputTell(out);
	writeXMLStruct(out, tpi, -1, structptr, -1, 0, flags | XMLFLAG_STRUCT_TAG);
	return ParserOutputTell(out) != before;
}

int ParserWriteXMLEx(char **estr, ParseTable *tpi, void *structptr, uint32_t flags)
{
	if (!estr)
		return 0;
	// A null string becomes an empty one first, so the caller holds a valid EString even when the
	// write gives 0. The caller destroys it.
	if (!*estr)
		estrCopy2(estr, "");
	FileWrapper *out = fileOpenEString(estr);
	int result = ParserWriteXML(out, tpi, structptr, flags);
	x_fclose(out);
	return result;
}

// Writes one column with no declaration and no root element. index picks the element only for
// columns that are not arrays by storage, with a negative one taken as 0; writeXMLArray ignores it
// and writes the array whole. A column of -1 means the whole struct, as in writeXMLStruct. The
// result is 0 when the column is one that columnTaken rejects or when it had nothing to write.
int ParserWriteXMLField(char **estr, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags)
{
	if (!estr || !tpi || !structptr)
		return 0;
	ParseTableInfo *info = ParserGetTableInfoInternal(tpi);
	if (info && info->pFixupCB && info->pFixupCB(structptr, 3, NULL) != 1)
		return 0;
	if (!*estr)
		estrCopy2(estr, "");
	FileWrapper *out = fileOpenEString(estr);
	int64_t before = ParserOutputTell(out);
	writeXMLStruct(out, tpi, column, structptr, index, 0, flags);
	int wrote = ParserOutputTell(out) != before;
	x_fclose(out);
	return wrote;
}
