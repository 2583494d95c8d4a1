// MIME header parsing.
#include "MIMEParse.h"

#include <string.h>

#include "MIMEParse_h_ast.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "structmemory.h"
#include "textparser.h"

static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A new struct string of [begin, end) without surrounding white space.
static char *trimmedCopy(const char *begin, const char *end)
{
	while (begin < end && isBlank(*begin))
		begin++;
	while (end > begin && isBlank(end[-1]))
		end--;
	return StructAllocStringLen(begin, (size_t)(end - begin));
}

static void addSegment(MIMEHeaderLine *line, const char *begin, const char *end)
{
	MIMEHeaderLineSegment *seg = (MIMEHeaderLineSegment *)StructCreate(parse_MIMEHeaderLineSegment);
	const char *eq = (const char *)memchr(begin, '=', (size_t)(end - begin));
	if (!eq) {
		seg->NameOrEntireString = trimmedCopy(begin, end);
	} else {
		seg->NameOrEntireString = trimmedCopy(begin, eq);
		const char *v = eq + 1, *ve = end;
		while (v < ve && isBlank(*v))
			v++;
		while (ve > v && isBlank(ve[-1]))
			ve--;
		if (ve - v >= 2 && *v == '"' && ve[-1] == '"') {
			v++;
			ve--;
		}
		seg->Value = trimmedCopy(v, ve);
	}
	eaPush(&line->Segments, seg);
}

MIMEHeaderLine *mimeParseHeaderLine(const char *text)
{
	MIMEHeaderLine *line = (MIMEHeaderLine *)StructCreate(parse_MIMEHeaderLine);
	static const char kNone[8] = "";
	if (!text)
		text = kNone;
	if (!fast_strnicmp(text, "From ", 5)) {
		line->Name = StructAllocString("From");
		line->Value = StructAllocString(text + 5);
		return line;
	}
	const char *colon = strchr(text, ':');
	if (!colon) {
		char *errors = NULL;
		estrConcatf(&errors, "Didn't find colon in presumed MIME header line begninning: ");
		estrConcat(&errors, text, (uint32_t)strnlen(text, 20));
		line->Errors = StructAllocString(errors);
		estrDestroy(&errors);
		return line;
	}
	line->Name = StructAllocStringLen(text, (size_t)(colon - text));
	const char *rest = colon + 1;
	const char *end = rest + strlen(rest);
	const char *semi = strchr(rest, ';');
	if (!semi) {
		line->Value = trimmedCopy(rest, end);
		return line;
	}
	line->Value = trimmedCopy(rest, semi);
	const char *p = semi + 1;
	for (;;) {
		const char *next = strchr(p, ';');
		const char *segEnd = next ? next : end;
		addSegment(line, p, segEnd);
		if (!next)
			break;
		p = next + 1;
	}
	return line;
}

static bool blankLine(const char *text)
{
	for (; *text; text++)
		if (!isBlank(*text))
			return false;
	return true;
}

int mimeParseHeaderLines(MIMEHeaderLine ***out, const char *const *lines, int lineCount)
{
	int i = 0;
	if (!lines)
		return 0;
	while (i < lineCount && lines[i] && !blankLine(lines[i])) {
		char *joined = NULL;
		estrCopy2(&joined, lines[i]);
		i++;
		while (i < lineCount && lines[i] && (lines[i][0] == ' ' || lines[i][0] == '\t')) {
			estrAppend2(&joined, lines[i]);
			i++;
		}
		MIMEHeaderLine *line = mimeParseHeaderLine(joined);
		estrDestroy(&joined);
		if (out)
			eaPush(out, line);
		else
			StructDestroy(parse_MIMEHeaderLine, line);
	}
	return i;
}

const char *mimeFindHeaderValue(MIMEHeaderLine **lines, const char *name)
{
	if (!name)
		return NULL;
	for (int i = 0; i < eaSize(&lines); i++)
		if (lines[i]->Name && !fast_stricmp(lines[i]->Name, name))
			return lines[i]->Value;
	return NULL;
}

const char *mimeFindSegmentValue(MIMEHeaderLine **lines, const char *headerName, const char *segmentName)
{
	if (!headerName || !segmentName)
		return NULL;
	for (int i = 0; i < eaSize(&lines); i++) {
		MIMEHeaderLine *line = lines[i];
		if (!line->Name || fast_stricmp(line->Name, headerName))
			continue;
		for (int j = 0; j < eaSize(&line->Segments); j++) {
			MIMEHeaderLineSegment *seg = line->Segments[j];
			if (seg->NameOrEntireString && !fast_stricmp(seg->NameOrEntireString, segmentName))
				return seg->Value;
		}
	}
	return NULL;
}
