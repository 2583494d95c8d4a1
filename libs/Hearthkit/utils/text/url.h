// URL text: percent-escaping and unescaping, query texts split into
// name/value arguments, UrlArgumentList records that list the arguments of a
// request with their kinds, and the complete text of an HTTP/1.1 request
// built from such a list. Sending and receiving belong to the network layer.
//
// Name comparisons are case-insensitive for ASCII letters; a null name sorts
// before any text.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "textparser.h"
#include "vecmath.h"

// The kind of one argument: where it goes in the request (enum "HttpMethod").
typedef enum HttpMethod {
	HTTPMETHOD_UNKNOWN = 0,   // nowhere, except as a form part of a multipart request
	HTTPMETHOD_GET = 1,       // the query text
	HTTPMETHOD_POST = 2,      // an urlencoded body
	HTTPMETHOD_MULTIPART = 3, // makes the body multipart
	HTTPMETHOD_HEADER = 4,    // a request header line
	HTTPMETHOD_JSON = 5,      // the raw body text
} HttpMethod;
AUTO_ENUM AEN_PREFIX(HTTPMETHOD_);

// One argument; its texts are owned (tracked allocations) and freed with it.
typedef struct UrlArgument {
	char *arg;          // name; for a JSON argument the body text itself
	char *value;
	char *value_ext;    // alternative content buffer of a form part
	char *filename;     // file name of a form part
	char *content_type; // content type of a form part
	int32_t Length;     // content bytes of a form part; 0: value is text
	HttpMethod method;
} UrlArgument;
AUTO_STRUCT;

typedef struct UrlArgumentList {
	char *MimeType; AST(ESTRING)  // null: "application/x-www-form-urlencoded"
	char *BaseURL; AST(ESTRING)   // the URL without its query
	UrlArgument **UrlArgList;     // EArray, owned
} UrlArgumentList;
AUTO_STRUCT;

// Field tables (url_h_ast.h, registered at start-up step 2 under the header
// name "url.h"; the method is written by its name in HttpMethodEnum); create
// and destroy through StructCreate / StructDestroy. urlRegisterTables
// registers them before start-up has run.
#ifdef __cplusplus
extern "C" {
#endif
extern ParseTable parse_UrlArgument[];
extern ParseTable parse_UrlArgumentList[];
#ifdef __cplusplus
}
#endif
void urlRegisterTables(void);

// ---- Escaping and parsing ---------------------------------------------------

// Appends text to *estr with letters, digits and "-._~" kept, '/' kept when
// keepSlash, a space as '+' when spaceAsPlus, every other byte as "%XX"
// (upper-case hex); returns the EString's text. A null estr uses one
// module-wide EString, cleared first (one thread at a time).
char *urlEscape(const char *text, char **estr, bool spaceAsPlus, bool keepSlash);

// Decodes into target ('+' a space, "%XY" one byte read as strtol reads two
// base-16 characters; a '%' with fewer than two characters after it ends the
// decoding). Returns target; null when targetSize is 0, when text is null or
// when the result does not fit (target then emptied).
char *urlUnescape(const char *text, char *target, int targetSize);

// The request target of a request line that begins with methodName (ASCII
// case ignored): cuts request in place at its first CR, then at its last
// space; null when the method differs.
char *urlFromHttpRequest(char *request, const char *methodName);

// Splits the next "name=value" pair off the query text at *cursor in place
// (past a '?' first, cut at '=' and '&'); false when no '=' is left.
bool urlNextArg(char **cursor, char **name, char **value);

// Splits "path?name=value&..." into arraySize EStrings of names and values
// and decodes every entry; entry 0 is the path and has no value (a null
// value). Returns the number of entries used.
int urlSplitArgs(const char *text, char **names, char **values, int arraySize);

// ---- Argument lists -----------------------------------------------------------

// A new list; BaseURL is the URL up to its '?' unless noBase; the URL's
// arguments become GET arguments.
UrlArgumentList *urlArgListFromUrl(const char *url, bool noBase);
// Appends one decoded argument of method for every "name=value" pair.
void urlArgListParse(UrlArgumentList *list, const char *text, HttpMethod method);
// Appends an argument with copies of name and value (null stays null).
UrlArgument *urlArgListAdd(UrlArgumentList *list, const char *name, const char *value, HttpMethod method);
UrlArgument *urlArgListAddf(UrlArgumentList *list, const char *name, HttpMethod method, const char *format, ...);
// Appends an argument that adopts buffer (a tracked allocation) as value_ext.
UrlArgument *urlArgListAddBuffer(UrlArgumentList *list, const char *name, char *buffer, HttpMethod method);

// The value of the first argument named name, or null; the safe form gives
// "" for null.
const char *urlFindValue(UrlArgumentList *list, const char *name);
const char *urlFindSafeValue(UrlArgumentList *list, const char *name);
// 0 when absent; 1 and *out when the value parses strictly in base 10 and
// lies within [minimum, maximum]; -1 otherwise.
int urlFindIntValue(UrlArgumentList *list, const char *name, int *out, int minimum, int maximum);
int urlFindUintValue(UrlArgumentList *list, const char *name, unsigned int *out, unsigned int minimum,
	unsigned int maximum);
// "x,y,z": 0 absent, 1 stored, -1 malformed (nothing stored).
int urlFindVec3Value(UrlArgumentList *list, const char *name, Vec3 out);
// Destroys and removes every argument named name; the rest keep their order.
void urlRemoveArg(UrlArgumentList *list, const char *name);

// Appends the list as a query text ("name=value&" each) to *estr, with
// pairCount (name, value) text pairs following: a pair replaces the list's
// argument of its name (a null value drops it); unused pairs follow in order.
void urlArgListToQuery(UrlArgumentList *list, char **estr, int pairCount, ...);
// Appends "%s=%s&" (the name, the escaped value); nothing for a null value.
void urlAppendArg(char **estr, const char *name, const char *value);
// Sort comparator: arg, then value, case-insensitive, null first.
int urlArgCompare(const UrlArgument **a, const UrlArgument **b);

void urlArgListDestroy(UrlArgumentList **handle);
void urlArgDestroy(UrlArgument **handle);

// ---- Request text -----------------------------------------------------------

// Writes the complete request text into *estr (replacing its content): GET
// or POST, path and query, Host, User-Agent, the body's Content-Type and
// Content-Length, the HEADER lines, an empty line and the body (urlencoded,
// JSON or multipart). A line break (CR or LF) in the user agent, host,
// path, MIME type, a header name or value, or a form part's name, file name
// or content type would split the request: the request is refused (Errorf,
// *estr emptied, false). A '"' in a quoted form name or file name is
// written %22.
bool httpBuildRequest(char **estr, const char *userAgent, const char *host, const char *path, UrlArgumentList *list);

// A random 32-bit number from the process-wide default generator (boundaries).
uint32_t urlRandomU32(void);
