// Object paths: typed get and set by path, path operations and the key text
// of a struct.
//
// Minimal: only the key texts are here; the path calls, path operations,
// wildcard queries and the path commands come later behind these names.
#pragma once

struct ParseTable;

#ifdef __cplusplus
extern "C" {
#endif

// Appends the text of the table's key column of structptr to *out. False
// when the table has no key column or the key cannot be written.
bool objGetKeyEString(struct ParseTable *tpi, const void *structptr, char **out);
// Appends the key text escaped. False when the table has no key column or
// the key text is empty. In development mode a key holding a double quote,
// a backslash or a line feed raises the "BAD_ESCAPING_KEY" alert.
bool objGetEscapedKeyEString(struct ParseTable *tpi, const void *structptr, char **out);

#ifdef __cplusplus
}
#endif
