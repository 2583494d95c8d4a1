// Resource names and scopes: see ResourceNames.h.
#include "ResourceNames.h"

#include <stdlib.h>
#include <string.h>

#include "ResourceInfo.h"
#include "ResourceLoading.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"

namespace {

// Checks and repairs resource names and scopes, and builds data file paths from them. The repair
// and the path builder split off a name space first and work on the part after it, while the key
// checks take the text whole. resFixFilename ties the pieces together: it repairs the scope, has
// resMakeFileName build the path, then compares the result with the caller's pooled name.
const int kMaxName = 1024;

bool isAlnum(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool nameChar(char c)
{
	return isAlnum(c) || c == '-' || c == '.' || c == '_';
}

bool scopeChar(char c, bool key)
{
	return isAlnum(c) || c == ' ' || c == '-' || c == '.' || c == '/' || c == '_' || (key && (c == '\'' || c == ':'));
}

// The name space and the rest of a name; false without a name space.
bool splitNameSpace(const char *name, char *ns, int nsSize, char *rest, int restSize)
{
	return resExtractNameSpace(name, ns, nsSize, rest, restSize) != 0;
}

bool scopeBodyIsValid(const char *scope, bool key)
{
	// An empty scope passes, as the loop never runs. Each segment between slashes must open with a
	// letter, digit or underscore: "Foo/_a b" passes, "Foo/ bar" fails on the space that opens its
	// second segment.
	bool segmentStart = true;
	for (const char *p = scope; *p; p++) {
		const char c = *p;
		if (!scopeChar(c, key))
			return false;
		if (segmentStart && !(isAlnum(c) || c == '_'))
			return false;
		// A space or slash may neither end the text nor stand before a slash, so "a//b", "a /b"
		// and "a/" are refused.
		if ((c == ' ' || c == '/') && (p[1] == '/' || p[1] == 0))
			return false;
		segmentStart = c == '/';
	}
	return true;
}

} // namespace

int resIsValidKeyName(const char *name)
{
	if (!name || !isAlnum(name[0]))
		return 0;
	for (const char *p = name + 1; *p; p++)
		if (!(isAlnum(*p) || strchr(" '-.:_", *p)))
			return 0;
	return 1;
}

int resIsValidKeyScope(const char *scope)
{
	return !scope || scopeBodyIsValid(scope, true);
}

int resFixName(const char *text, char **estr)
{
	if (resIsValidName(text, NULL))
		return 0;
	if (!text || !text[0] || strlen(text) >= (size_t)kMaxName) {
		estrCopy2(estr, "Empty");
		return 1;
	}
	char ns[kMaxName], base[kMaxName];
	const char *body = text;
	// The output is cleared before the body is copied, so text must not be the string held in
	// *estr.
	estrClear(estr);
	if (splitNameSpace(text, ns, sizeof(ns), base, sizeof(base))) {
		estrConcatf(estr, "%s:", ns);
		body = base;
	}
	// The A goes in front and replaces nothing: "-x y" becomes "A-x_y".
	if (!isAlnum(body[0]))
		estrConcatChar(estr, 'A', 1);
	for (const char *p = body; *p; p++)
		estrConcatChar(estr, nameChar(*p) ? *p : '_', 1);
	return 1;
}

void resMakeFileName(char **estr, const char *folder, const char *scope, const char *name, const char *extension)
{
	if (!estr || !extension) {
		assertmsg(estr && extension, "estr && pcExtension");
		return;
	}
	if (!name)
		name = "NoName";
	if (!scope)
		scope = "";
	char *path = NULL;
	char ns[kMaxName], base[kMaxName], scopeNs[kMaxName], scopeRest[kMaxName];
	const char *bareName = name;
	// The length test keeps both parts within their buffers; a longer name is used whole, without
	// an "ns" folder. Name "n:Sword", folder "defs", scope "a/b" and extension "def" give
	// "ns/n/defs/a/b/Sword.def".
	if (strlen(name) < (size_t)kMaxName && splitNameSpace(name, ns, sizeof(ns), base, sizeof(base))) {
		estrConcatf(&path, "ns/%s/", ns);
		bareName = base;
	}
	if (folder && folder[0])
		estrConcatf(&path, "%s/", folder);
	const char *bareScope = scope;
	// A name space on the scope is dropped, since the name's alone picks the "ns" folder.
	if (strlen(scope) < (size_t)kMaxName && splitNameSpace(scope, scopeNs, sizeof(scopeNs), scopeRest, sizeof(scopeRest)))
		bareScope = scopeRest;
	if (bareScope[0])
		estrConcatf(&path, "%s/", bareScope);
	estrConcatf(&path, "%s.%s", bareName, extension);
	estrCopyNormalizedPath(estr, path);
	estrDestroy(&path);
}

int resFixFilename(const char **pooledFileName, const char *folder, const char *scope, const char *name,
	const char *extension)
{
	char *fixedScope = NULL, *fileName = NULL;
	const char *useScope = resFixScope(scope, &fixedScope) ? fixedScope : scope;
	resMakeFileName(&fileName, folder, useScope, name, extension);
	int changed = 0;
	// A difference in case alone keeps the old spelling and returns 0.
	if (!*pooledFileName || utils_stricmp(*pooledFileName, fileName) != 0) {
		*pooledFileName = allocAddString(fileName);
		changed = 1;
	}
	estrDestroy(&fixedScope);
	estrDestroy(&fileName);
	return changed;
}

static int compareNoCase(const void *a, const void *b)
{
	return utils_stricmp(*(const char *const *)a, *(const char *const *)b);
}

void resGetScopeList(const char *dictName, char ***scopes)
{
	for (int i = 0; i < eaSize(scopes); i++)
		hkFree((*scopes)[i]);
	eaDestroy(scopes);
	ResourceDictionaryInfo *info = resDictGetInfo(dictName);
	if (!info)
		return;
	for (int i = 0; i < eaSize(&info->ppInfos); i++) {
		const char *scope = info->ppInfos[i]->resourceScope;
		if (!scope)
			continue;
		bool known = false;
		// The first spelling met is the one kept.
		for (int j = 0; j < eaSize(scopes) && !known; j++)
			known = utils_stricmp((*scopes)[j], scope) == 0;
		if (!known)
			eaPush(scopes, strdup(scope));
	}
	if (eaSize(scopes) > 1)
		qsort(*scopes, (size_t)eaSize(scopes), sizeof(char *), compareNoCase);
}
