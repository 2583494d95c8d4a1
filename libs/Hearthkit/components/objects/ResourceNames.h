// Legal resource names and scopes, their repair, and the data file names
// made from them. A name may carry a name space ("<ns>:<name>"); names are
// checked on the part after it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// True for a legal object name: 1 to 1023 bytes, a known name space (in
// production), a letter or digit first, then letters, digits, '-', '.', '_'.
// Otherwise *errorText (when given) is the reason: "Name is NULL", "Name too
// long", "Invalid namespace", "First character must be alphanumeric", "Name
// contains TAB character", "Name contains invalid character".
int resIsValidName(const char *name, const char **errorText);
// Message-style keys: a letter or digit first, then letters, digits and
// " '-.:_".
int resIsValidKeyName(const char *name);
// Null (and empty) is legal; else '/'-separated segments of letters, digits
// and " -._", each beginning with a letter, digit or '_', and no ' ' or '/'
// before a '/' or at the end. A name-spaced scope needs a known name space.
int resIsValidScope(const char *scope);
// The same without name spaces, allowing also '\'' and ':'.
int resIsValidKeyScope(const char *scope);

// The legal form of a name into the EString *estr: false (nothing written)
// when it is legal already; "Empty" for an empty or too long one.
int resFixName(const char *text, char **estr);
// The legal form of a scope; false (nothing written) when it is legal.
int resFixScope(const char *text, char **estr);

// "[ns/<ns>/][<folder>/][<scope>/]<name>.<extension>" (no name: "NoName"),
// normalised as a path, into the EString *estr.
void resMakeFileName(char **estr, const char *folder, const char *scope, const char *name, const char *extension);
// Sets the pooled file name to the one made from the (repaired) scope and
// the name; false when it is that already (compared without case).
int resFixFilename(const char **pooledFileName, const char *folder, const char *scope, const char *name,
	const char *extension);
// Empties *scopes, then the distinct scopes (compared without case) of the
// dictionary's information records as strdup copies, sorted without case.
void resGetScopeList(const char *dictName, char ***scopes);

#ifdef __cplusplus
}
#endif
