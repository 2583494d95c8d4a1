// XML and XML-RPC forms of structs.
//
// Minimal: only the XML-RPC form without indentation of single plain
// columns (U8, INT16, INT, INT64, F32, BOOLFLAG and text columns); arrays,
// sub-structs, references, enum names, keyed maps, plain XML, the fixup
// call and the per-type writexmlfile slots come later behind the same call.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParseTable ParseTable;

#define XMLFLAG_NO_TYPE_TAG 0x1u
#define XMLFLAG_XMLRPC 0x2u
#define XMLFLAG_STRUCT_TAG 0x100u
#define XMLFLAG_LINE_BREAK 0x400u
#define XMLFLAG_DECODE_KEY 0x800u
#define XMLFLAG_KEEP_CASE 0x1000u
#define XMLFLAG_BASE64 0x2000u
#define XMLFLAG_ATTRIBUTES 0x10000u
#define XMLFLAG_NO_INDENT 0x40000u

// Appends the XML of the struct to the EString *estr; 0 and nothing written
// for a null output, else 1 when something was written.
int ParserWriteXMLEx(char **estr, ParseTable *tpi, void *structptr, uint32_t flags);

#ifdef __cplusplus
}
#endif
