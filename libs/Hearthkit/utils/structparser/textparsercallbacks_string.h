// Field types holding text and the small special types: the value quoter
// of struct text, the angle types (QUATPYR stored as a quaternion, MATPYR
// as a rotation matrix, both written as pitch, yaw and roll) and the
// dynamic operations of three-float vectors.
//
// Angles are degrees in text and MultiVals, radians in binary forms.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "parsetable.h"

struct FileWrapper;
struct MultiVal;

// ---- the value quoter ------------------------------------------------------------
// How a text value is written so that the struct tokenizer reads it back
// unchanged: bare, in double quotes (no escapes inside), or escaped between
// "<&" and "&>" when it holds a line feed, carriage return or double quote.
typedef enum ValueQuoteForm {
	VALUE_BARE = 0,
	VALUE_QUOTED = 1,
	VALUE_ESCAPED = 2,
} ValueQuoteForm;

// Texts of this many characters and more are always quoted; the quote test
// looks no further.
#define VALUE_QUOTE_LENGTH 300

// Fills the three character-class tables (escape-forcing; quote-forcing
// anywhere; quote-forcing as first character). Start-up step 4 runs it;
// a second call changes nothing.
void TextParserInitValueClasses(void);

// The form of text (null is the empty text, which is quoted). *lengthOut
// (may be null) receives the text's length.
ValueQuoteForm TextParserValueForm(const char *text, size_t *lengthOut);

// Writes text in its form, then "\r\n" when newline is non-zero.
void WriteQuotedValue(struct FileWrapper *out, const char *text, int newline);
// The same, appended to an EString; with quoteParens a bare text holding a
// parenthesis is quoted (function-call names).
void estrAppendQuotedValueEx_dbg(char **estr, const char *text, int quoteParens, int newline, const char *file,
	int line);
#define estrAppendQuotedValue(estr, text, newline) \
	estrAppendQuotedValueEx_dbg((estr), (text), 0, (newline), __FILE__, __LINE__)

// ---- angles ----------------------------------------------------------------------
// Degrees to radians: times 3.1415927, then times 0.0055555557.
float AngleDegToRad(float degrees);
// Radians to degrees: times 180, then times 0.31830987.
float AngleRadToDeg(float radians);

// Pitch, yaw, roll in radians of a MATPYR rotation (its first nine floats,
// rows of three); (0, 0, 0) when any of the three rows is all zero.
void MatPyrGetAngles(const float *matrix, float pyr[3]);
// The rotation of three angles in radians into the first nine floats.
void MatPyrSetAngles(float *matrix, const float pyr[3]);

// ---- three-float vectors -----------------------------------------------------------
// Dynamic operations on an F32FIXEDARRAY column of three floats as a whole:
// 2 adds a random offset in a sector (values: azimuth range and polar range
// in degrees, radius), 3 a random offset on the sphere of the radius; any
// other operation goes to the F32 routine float by float (each float its
// own value when three or more are given, else all the first).
void vec3_applydynop(ParseTable *tpi, int column, void *dest, const void *src, int index, int op, const float *values,
	int count, uint32_t *seed);

// ---- text columns ------------------------------------------------------------------
// The default text of an element: param for a pointer column; for a fixed
// buffer (and, when forWriting, an element of a text array) the
// SPECIAL_DEFAULT text of the column's format options when it has that
// flag; else null.
const char *StringColumnDefault(ParseTable *tpi, int column, int forWriting);
