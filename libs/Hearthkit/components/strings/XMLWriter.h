// A streaming XML writer into an EString: elements open and close in stack
// order, attributes are added while a start tag is open, character data and
// attribute values are escaped. Element and attribute names must follow the
// XML 1.0 name rules and texts must be valid UTF-8; misuse is reported
// through devasserts and the operation still writes its text.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XmlWriterInternal {
	char *pBuffer;      // EString: the output
	char **ppTagStack;  // EArray of heap copies of the open names, innermost last
	uint8_t bInStartTag; // the last start tag is still open, without its '>'
} XmlWriterInternal;

typedef struct XmlWriter {
	XmlWriterInternal *pInternal;
} XmlWriter;

// A new writer with an empty buffer and tag stack.
void xmlWriterCreate(XmlWriter *pWriter);
// Frees the buffer, the tag stack and its names.
void xmlWriterDestroy(XmlWriter *pWriter);
// Closes a pending start tag and returns the text written so far.
const char *xmlWriterGet(XmlWriter *pWriter);
// Empties the buffer; the open elements stay open.
void xmlWriterClear(XmlWriter *pWriter);

void xmlWriterStartElement(XmlWriter *pWriter, const char *pName);
// Needs an open start tag; writes " name='escaped value'".
void xmlWriterAddAttribute(XmlWriter *pWriter, const char *pName, const char *pValue);
void xmlWriterAddAttributef(XmlWriter *pWriter, const char *pName, const char *pFormat, ...);
// Name/value pairs, ended by a NULL name.
void xmlWriterAddAttributes(XmlWriter *pWriter, const char *pName, const char *pValue, ...);
// Escaped character data inside the innermost open element.
void xmlWriterCharacters(XmlWriter *pWriter, const char *pText);
void xmlWriterCharactersf(XmlWriter *pWriter, const char *pFormat, ...);
// "/>" when the start tag is still open, else "</name>".
void xmlWriterEndElement(XmlWriter *pWriter);

int xmlWriterGetDepth(XmlWriter *pWriter);
// *pestrPath receives the open names joined with ',', outermost first.
void xmlWriterGetTagPath(XmlWriter *pWriter, char **pestrPath);

// Appends text to *pestr escaped for an attribute value (& ' < > ") or for
// character data (& <).
void EscapeForXmlAttributes(char **pestr, const char *pText);
void EscapeForXmlCharacters(char **pestr, const char *pText);

#ifdef __cplusplus
}
#endif
