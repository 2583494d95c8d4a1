// XML and XML-RPC forms of structs, written as text (no XML library).
//
// Plain XML: every struct and field an element named after it. XML-RPC: a
// struct is <struct> with one <member> (<name>, <value>) per field, every
// value inside its type element ("i4", "boolean", "double", "string",
// "base64", "dateTime.iso8601", "array"). Tag names are lowered unless
// XMLFLAG_KEEP_CASE; indentation is by tabs (none with XMLFLAG_NO_INDENT).
// Per-field output comes from the writexmlfile slot of each type.
//
// Texts go out as CDATA; a text holding "]]>" is split there into two
// sections (never written raw, never cut).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParseTable ParseTable;
struct FileWrapper;

#define XMLFLAG_NO_TYPE_TAG 0x1u   // XML-RPC values without their type element
#define XMLFLAG_XMLRPC 0x2u        // XML-RPC form
#define XMLFLAG_STRUCT_TAG 0x100u  // the struct wrapped in an element named after its table
#define XMLFLAG_LINE_BREAK 0x400u  // a tag written with these flags ends its line
#define XMLFLAG_DECODE_KEY 0x800u  // keyed-map mode
#define XMLFLAG_KEEP_CASE 0x1000u  // tag names keep their case
#define XMLFLAG_BASE64 0x2000u     // XML-RPC strings as "base64"
#define XMLFLAG_ATTRIBUTES 0x10000u // BIT fields and colours as empty elements with an attribute
#define XMLFLAG_NO_INDENT 0x40000u // no indentation tabs

// Appends the XML of the struct to the EString *estr; 0 and nothing written
// for a null output, else ParserWriteXML's result.
int ParserWriteXMLEx(char **estr, ParseTable *tpi, void *structptr, uint32_t flags);
// The same on an open output. With no bit of the low byte of flags the XML
// declaration comes first; a fixup callback answering event 3 with
// anything but 1 writes nothing more. 1 when the struct wrote something.
int ParserWriteXML(struct FileWrapper *out, ParseTable *tpi, void *structptr, uint32_t flags);
// One column (index -1: the whole column); 0 for a null output.
int ParserWriteXMLField(char **estr, ParseTable *tpi, int column, void *structptr, int index, uint32_t flags);

#ifdef __cplusplus
}
#endif
