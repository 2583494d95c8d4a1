// MIME header blocks: header lines (continuation lines joined) parsed into
// records whose values are split at ';' into segments, each a name=value
// pair or a bare text, with lookups by header name and segment name. Names
// compare without regard to ASCII case. The caller owns the records
// (StructDestroy with parse_MIMEHeaderLine).
#pragma once

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MIMEHeaderLineSegment {
	char *NameOrEntireString; // the name of a name=value segment, or the whole segment
	char *Value;              // null without '='
} MIMEHeaderLineSegment;
AUTO_STRUCT;

typedef struct MIMEHeaderLine {
	char *Name;
	char *Value;                         // up to the first ';'
	MIMEHeaderLineSegment **Segments;    // the parts after the first ';'
	char *Errors;                        // empty when the line parsed
} MIMEHeaderLine;
AUTO_STRUCT;

// Parses lines from the first until a line made only of blanks, tabs, CR
// and LF (or the end), appending one record per header; returns the index of
// the line that stopped it.
int mimeParseHeaderLines(MIMEHeaderLine ***out, const char *const *lines, int lineCount);
// A new record.
MIMEHeaderLine *mimeParseHeaderLine(const char *line);
const char *mimeFindHeaderValue(MIMEHeaderLine **lines, const char *name);
const char *mimeFindSegmentValue(MIMEHeaderLine **lines, const char *headerName, const char *segmentName);

#ifdef __cplusplus
}
#endif
