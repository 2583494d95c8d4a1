// The XML writer (see XMLWriter.h).
#include "XMLWriter.h"

#include <stdarg.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utf8.h"

// ---- escaping ---------------------------------------------------------------------------

// One pass gives what replacing each character in turn gives: no replacement
// holds a character that a later one replaces.
static void escapeInto(char **pestr, const char *pText, bool forAttribute)
{
	// Output is appended to whatever *pestr already holds, and a null *pestr is created first, so
	// even null text leaves the caller with a string.
	if (!*pestr)
		estrCreate(pestr);
	if (!pText)
		return;
	// run marks the start of the text not yet copied. Plain characters are copied in whole
	// stretches: for "a<b" the loop appends "a", then "&lt;", and the copy after the loop adds
	// "b".
	const char *run = pText;
	const char *p = pText;
	for (; *p; p++) {
		const char *rep = NULL;
		switch (*p) {
		case '&': rep = "&amp;"; break;
		case '<': rep = "&lt;"; break;
		// Attribute values are written between single quotes, so an unescaped one here would end
		// the value early. In element text this character, '>' and '"' stay in the run unchanged.
		case '\'': rep = forAttribute ? "&apos;" : NULL; break;
		case '>': rep = forAttribute ? "&gt;" : NULL; break;
		case '"': rep = forAttribute ? "&quot;" : NULL; break;
		default: break;
		}
		if (!rep)
			continue;
		// The run is empty when two replaced characters are adjacent or the text begins with one.
		if (p > run)
			estrConcat(pestr, run, (uint32_t)(p - run));
		estrAppend2(pestr, rep);
		run = p + 1;
	}
	if (p > run)
		estrConcat(pestr, run, (uint32_t)(p - run));
}

void EscapeForXmlAttributes(char **pestr, const char *pText)
{
	escapeInto(pestr, pText, true);
}

void EscapeForXmlCharacters(char **pestr, const char *pText)
{
	escapeInto(pestr, pText, false);
}

// ---- checks -------------------------------------------------------------------------------

static bool isNameStartChar(int c)
{
	return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6)
		|| (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D)
		|| (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F)
		|| (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF)
		|| (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

static bool isNameChar(int c)
{
	// Digits, '-' and '.' may continue a name but not begin it: "a-1" passes, "1a" does not.
	return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7
		|| (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The code point at *p (whole sequences, also above U+FFFF); advances *p.
// The text was checked as valid UTF-8 first.
static int nextCodepoint(const char **p)
{
	const unsigned char *s = (const unsigned char *)*p;
	int len = UTF8GetCodepointLength((const char *)s);
	int c;
	if (len == 1 || len > 4)
		c = s[0], len = 1;
	else {
		// The mask strips the length bits of the lead byte. For the bytes C3 A9, len is 2, C3 & 1F
		// gives 3, and (3 << 6) | 29 gives E9.
		c = s[0] & (0xFF >> (len + 1));
		for (int i = 1; i < len; i++) {
			// Stopping at a zero byte keeps *p from moving past the terminator; len is still at
			// least 1, so the caller's loop always advances.
			if (!s[i]) {
				len = i;
				break;
			}
			c = (c << 6) | (s[i] & 0x3F);
		}
	}
	*p = (const char *)s + len;
	return c;
}

// Reports bad names through asserts and returns no result, so the callers write the name whenever
// execution continues after a failure. UTF-8 is checked before decoding because nextCodepoint
// relies on it.
static void ValidateName(const char *pTag)
{
	if (!pTag || !*pTag) {
		devassertmsg(pTag && *pTag, "An XML name may not be empty");
		return;
	}
	if (!UTF8StringIsValid(pTag, NULL)) {
		devassert(UTF8StringIsValid(pTag, NULL));
		return;
	}
	const char *p = pTag;
	bool foundColon = false;
	int c = nextCodepoint(&p);
	devassertmsg(isNameStartChar(c), "An XML name must begin with a NameStartChar");
	if (c == ':')
		foundColon = true;
	while (*p) {
		c = nextCodepoint(&p);
		devassertmsg(isNameChar(c), "Every later character of an XML name must be a NameChar");
		if (c == ':') {
			// One colon at most: "a:b" passes, while "a:b:c" fails at the second.
			devassert(!foundColon);
			foundColon = true;
		}
	}
}

// Null counts as valid; the escaping functions then append nothing for it.
static void xmlWriterCheckUtf8(const char *pText)
{
	if (!pText || UTF8StringIsValid(pText, NULL))
		return;
	printf_timed("%s\n", pText);
	superassertDevCheckFailed("0", "XML Error - invalid UTF-8.", devassertIsAssert(), __FILE__, __LINE__);
}

// Needs a writer that has been through xmlWriterCreate, since pInternal is followed without a null
// test.
static void xmlWriterCheck(XmlWriter *pWriter)
{
	devassert(pWriter->pInternal->pBuffer);
	devassert(pWriter->pInternal->ppTagStack);
	devassert(pWriter->pInternal->bInStartTag == 0 || pWriter->pInternal->bInStartTag == 1);
}

// A start tag is left without its '>' so that attributes can still be added. Whatever ends that
// phase calls this before appending, or its output would land inside the tag.
static void closeStartTag(XmlWriterInternal *w)
{
	if (w->bInStartTag) {
		estrConcatChar(&w->pBuffer, '>', 1);
		w->bInStartTag = 0;
	}
}

// ---- the writer ---------------------------------------------------------------------------

void xmlWriterCreate(XmlWriter *pWriter)
{
	PERFINFO_AUTO_START_FUNC();
	XmlWriterInternal *w = (XmlWriterInternal *)hkCalloc(1, sizeof(XmlWriterInternal));
	estrCreate(&w->pBuffer);
	eaCreate(&w->ppTagStack);
	pWriter->pInternal = w;
	PERFINFO_AUTO_STOP();
}

void xmlWriterDestroy(XmlWriter *pWriter)
{
	PERFINFO_AUTO_START_FUNC();
	// A null writer and a repeated call are both accepted, because pInternal is set to null once
	// freed.
	XmlWriterInternal *w = pWriter ? pWriter->pInternal : NULL;
	if (w) {
		estrDestroy(&w->pBuffer);
		// The stack owns its copies of the names, so those of elements still open are freed here.
		for (int i = 0; i < eaSize(&w->ppTagStack); i++)
			hkFree(w->ppTagStack[i]);
		eaDestroy(&w->ppTagStack);
		hkFree(w);
		pWriter->pInternal = NULL;
	}
	PERFINFO_AUTO_STOP();
}

const char *xmlWriterGet(XmlWriter *pWriter)
{
	PERFINFO_AUTO_START_FUNC();
	xmlWriterCheck(pWriter);
	// This changes the output, not just reads it: after "<a" it leaves "<a>", so no more
	// attributes fit and ending the element gives "</a>" instead of "/>".
	closeStartTag(pWriter->pInternal);
	// The writer keeps ownership of this text; later writes may move it and xmlWriterDestroy frees
	// it.
	const char *text = pWriter->pInternal->pBuffer;
	PERFINFO_AUTO_STOP();
	return text ? text : "";
}

void xmlWriterClear(XmlWriter *pWriter)
{
	PERFINFO_AUTO_START_FUNC();
	xmlWriterCheck(pWriter);
	estrClear(&pWriter->pInternal->pBuffer);
	PERFINFO_AUTO_STOP();
}

void xmlWriterStartElement(XmlWriter *pWriter, const char *pName)
{
	PERFINFO_AUTO_START_FUNC();
	xmlWriterCheck(pWriter);
	ValidateName(pName);
	XmlWriterInternal *w = pWriter->pInternal;
	// The parent's start tag must be finished before the child's '<' is appended.
	closeStartTag(w);
	estrConcatChar(&w->pBuffer, '<', 1);
	estrAppend2(&w->pBuffer, pName ? pName : "");
	// The name is copied because xmlWriterEndElement needs it later, when the caller's string may
	// be gone.
	eaPush(&w->ppTagStack, strdup(pName ? pName : ""));
	w->bInStartTag = 1;
	PERFINFO_AUTO_STOP();
}

static void addAttribute(XmlWriter *pWriter, const char *pName, const char *pValue)
{
	xmlWriterCheck(pWriter);
	ValidateName(pName);
	xmlWriterCheckUtf8(pValue);
	XmlWriterInternal *w = pWriter->pInternal;
	devassert(eaSize(&pWriter->pInternal->ppTagStack));
	// Attributes fit only between starting an element and its first text, child, end or
	// xmlWriterGet.
	devassert(pWriter->pInternal->bInStartTag);
	estrConcatChar(&w->pBuffer, ' ', 1);
	estrAppend2(&w->pBuffer, pName ? pName : "");
	estrConcatStatic(&w->pBuffer, "='");
	EscapeForXmlAttributes(&w->pBuffer, pValue);
	estrConcatChar(&w->pBuffer, '\'', 1);
}

void xmlWriterAddAttribute(XmlWriter *pWriter, const char *pName, const char *pValue)
{
	PERFINFO_AUTO_START_FUNC();
	addAttribute(pWriter, pName, pValue);
	PERFINFO_AUTO_STOP();
}

void xmlWriterAddAttributef(XmlWriter *pWriter, const char *pName, const char *pFormat, ...)
{
	PERFINFO_AUTO_START_FUNC();
	char *value = NULL;
	estrStackCreate(&value, 256);
	va_list args;
	va_start(args, pFormat);
	// The text is formatted in full first so that escaping also covers the inserted arguments.
	estrConcatfv(&value, pFormat, args);
	va_end(args);
	addAttribute(pWriter, pName, value);
	estrDestroy(&value);
	PERFINFO_AUTO_STOP();
}

// Takes name and value pairs ended by a null name, such as "id", "7", "k", "v", NULL. A null value
// does not end the list; it writes an empty attribute.
void xmlWriterAddAttributes(XmlWriter *pWriter, const char *pName, const char *pValue, ...)
{
	PERFINFO_AUTO_START_FUNC();
	va_list args;
	va_start(args, pValue);
	while (pName) {
		addAttribute(pWriter, pName, pValue);
		pName = va_arg(args, const char *);
		// Leaves before reading a value, as no argument need follow the terminating null.
		if (!pName)
			break;
		pValue = va_arg(args, const char *);
	}
	va_end(args);
	PERFINFO_AUTO_STOP();
}

static void characters(XmlWriter *pWriter, const char *pText)
{
	xmlWriterCheck(pWriter);
	xmlWriterCheckUtf8(pText);
	devassert(eaSize(&pWriter->pInternal->ppTagStack));
	// Runs even for null or empty text, so such a call still turns "<a" into "<a>" and rules out
	// the "/>" form.
	closeStartTag(pWriter->pInternal);
	EscapeForXmlCharacters(&pWriter->pInternal->pBuffer, pText);
}

void xmlWriterCharacters(XmlWriter *pWriter, const char *pText)
{
	PERFINFO_AUTO_START_FUNC();
	characters(pWriter, pText);
	PERFINFO_AUTO_STOP();
}

void xmlWriterCharactersf(XmlWriter *pWriter, const char *pFormat, ...)
{
	PERFINFO_AUTO_START_FUNC();
	char *text = NULL;
	estrStackCreate(&text, 256);
	va_list args;
	va_start(args, pFormat);
	estrConcatfv(&text, pFormat, args);
	va_end(args);
	characters(pWriter, text);
	estrDestroy(&text);
	PERFINFO_AUTO_STOP();
}

void xmlWriterEndElement(XmlWriter *pWriter)
{
	PERFINFO_AUTO_START_FUNC();
	xmlWriterCheck(pWriter);
	XmlWriterInternal *w = pWriter->pInternal;
	devassert(eaSize(&pWriter->pInternal->ppTagStack));
	if (eaSize(&w->ppTagStack)) {
		char *name = (char *)eaPop(&w->ppTagStack);
		// A start tag still open means nothing was written inside the element, so the short form
		// closes it.
		if (w->bInStartTag)
			estrConcatStatic(&w->pBuffer, "/>");
		else {
			estrConcatStatic(&w->pBuffer, "</");
			estrAppend2(&w->pBuffer, name);
			estrConcatChar(&w->pBuffer, '>', 1);
		}
		hkFree(name);
	}
	// With the tag already ended, a flag left set would make the next write add a stray '>'.
	w->bInStartTag = 0;
	PERFINFO_AUTO_STOP();
}

int xmlWriterGetDepth(XmlWriter *pWriter)
{
	PERFINFO_AUTO_START_FUNC();
	xmlWriterCheck(pWriter);
	// Counts elements started but not ended, including one whose start tag is still open.
	int depth = eaSize(&pWriter->pInternal->ppTagStack);
	PERFINFO_AUTO_STOP();
	return depth;
}

void xmlWriterGetTagPath(XmlWriter *pWriter, char **pestrPath)
{
	PERFINFO_AUTO_START_FUNC();
	xmlWriterCheck(pWriter);
	// Unlike the escaping functions, this replaces the string's old content.
	if (!*pestrPath)
		estrCreate(pestrPath);
	else
		estrClear(pestrPath);
	char **stack = pWriter->pInternal->ppTagStack;
	for (int i = 0; i < eaSize(&stack); i++) {
		// Names run from the outermost element inward, as in "a,b" for b inside a; with none open
		// the result is empty.
		if (i)
			estrConcatChar(pestrPath, ',', 1);
		estrAppend2(pestrPath, stack[i]);
	}
	PERFINFO_AUTO_STOP();
}
