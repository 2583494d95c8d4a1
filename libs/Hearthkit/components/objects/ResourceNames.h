// Message keys and key scopes, the repair of names, and the data file names
// made from names and scopes (the name and scope checks and the scope repair
// are in ResourceLoading.h). A name may carry a name space ("<ns>:<name>");
// names are checked on the part after it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Message-style keys: a letter or digit first, then letters, digits and
// " '-.:_".
int resIsValidKeyName(const char *name);
// resIsValidScope (ResourceLoading.h) without name spaces, allowing also '\'' and ':'.
int resIsValidKeyScope(const char *scope);

// The legal form of a name into the EString *estr: false (nothing written)
// when it is legal already; "Empty" for an empty or too long one.
int resFixName(const char *text, char **estr);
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
