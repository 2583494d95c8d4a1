// A stand-in for the source-control client library TivvoDLL.dll, built as a
// winelib DLL from the wrapper's export list (TivvoStub.def). Its answers
// are scripted by the test through TivvoStubSet: a rule (kind, path, value)
// answers the queries of that kind for every path that ends with the rule's
// path (case and slash direction ignored; "" matches every path); the last
// rule set wins. Kinds: "author" (the last-author text), "mine", "locked"
// (locked by me or new), "latest", "branch", "corebranch", "branchname",
// "user" (the user name), "groups" (the user's groups, comma-separated),
// "fullgroups", "users". TivvoStubCalls counts the calls of an export.
// Plain C++ with no system calls, so the module needs no imports bound.
#include <string.h>

#define STUB_MAX_RULES 128
#define STUB_MAX_LIST 512

struct StubRule {
	char kind[32];
	char path[260];
	char value[4096];
};
static StubRule sRules[STUB_MAX_RULES];
static int sRuleCount;

struct StubCount {
	const char *name;
	int calls;
};
static StubCount sCounts[32];
static int sCountUsed;

static void stubCount(const char *name)
{
	for (int i = 0; i < sCountUsed; i++)
		if (strcmp(sCounts[i].name, name) == 0) {
			sCounts[i].calls++;
			return;
		}
	if (sCountUsed < 32)
		sCounts[sCountUsed++] = {name, 1};
}

static char lowerSlash(char c)
{
	if (c >= 'A' && c <= 'Z')
		return (char)(c - 'A' + 'a');
	return c == '\\' ? '/' : c;
}

static int endsWith(const char *path, const char *end)
{
	size_t np = path ? strlen(path) : 0, ne = strlen(end);
	if (ne > np)
		return 0;
	for (size_t i = 0; i < ne; i++)
		if (lowerSlash(path[np - ne + i]) != lowerSlash(end[i]))
			return 0;
	return 1;
}

static const char *stubFind(const char *kind, const char *path)
{
	for (int i = sRuleCount - 1; i >= 0; i--)
		if (strcmp(sRules[i].kind, kind) == 0 && endsWith(path ? path : "", sRules[i].path))
			return sRules[i].value;
	return 0;
}

static int stubInt(const char *kind, const char *path, int dflt)
{
	const char *v = stubFind(kind, path);
	if (!v)
		return dflt;
	int sign = 1, n = 0;
	if (*v == '-') {
		sign = -1;
		v++;
	}
	while (*v >= '0' && *v <= '9')
		n = n * 10 + (*v++ - '0');
	return sign * n;
}

// A comma-separated value as a null-ended list, kept until the next call of
// the same kind.
struct StubList {
	char text[4096];
	const char *items[STUB_MAX_LIST + 1];
};

static const char *const *stubList(StubList *out, const char *kind)
{
	const char *v = stubFind(kind, "");
	if (!v)
		return 0;
	strncpy(out->text, v, sizeof(out->text) - 1);
	out->text[sizeof(out->text) - 1] = 0;
	int n = 0;
	char *p = out->text;
	while (*p && n < STUB_MAX_LIST) {
		out->items[n++] = p;
		char *comma = strchr(p, ',');
		if (!comma)
			break;
		*comma = 0;
		p = comma + 1;
	}
	out->items[n] = 0;
	return out->items;
}

extern "C" {

void __cdecl TivvoStubSet(const char *kind, const char *path, const char *value)
{
	if (sRuleCount >= STUB_MAX_RULES || !kind)
		return;
	StubRule *r = &sRules[sRuleCount++];
	strncpy(r->kind, kind, sizeof(r->kind) - 1);
	strncpy(r->path, path ? path : "", sizeof(r->path) - 1);
	strncpy(r->value, value ? value : "", sizeof(r->value) - 1);
}

void __cdecl TivvoStubClear(void)
{
	memset(sRules, 0, sizeof(sRules));
	sRuleCount = 0;
	sCountUsed = 0;
}

int __cdecl TivvoStubCalls(const char *name)
{
	for (int i = 0; i < sCountUsed; i++)
		if (strcmp(sCounts[i].name, name) == 0)
			return sCounts[i].calls;
	return 0;
}

const char *__cdecl TivvoQueryLastAuthor(const char *path)
{
	stubCount("TivvoQueryLastAuthor");
	return stubFind("author", path);
}

int __cdecl TivvoQueryIsFileMine(const char *path)
{
	stubCount("TivvoQueryIsFileMine");
	return stubInt("mine", path, 0);
}

int __cdecl TivvoQueryIsFileLockedByMeOrNew(const char *path)
{
	stubCount("TivvoQueryIsFileLockedByMeOrNew");
	return stubInt("locked", path, 0);
}

int __cdecl TivvoQueryIsFileLatest(const char *path)
{
	stubCount("TivvoQueryIsFileLatest");
	return stubInt("latest", path, 1);
}

const char *__cdecl TivvoQueryIsFileLocked(const char *path)
{
	stubCount("TivvoQueryIsFileLocked");
	return stubFind("lockedby", path);
}

const char *__cdecl TivvoQueryUserName(void)
{
	stubCount("TivvoQueryUserName");
	return stubFind("user", "");
}

int __cdecl TivvoQueryAvailable(void)
{
	stubCount("TivvoQueryAvailable");
	return 1;
}

const char *__cdecl TivvoQueryBranchName(const char *path)
{
	stubCount("TivvoQueryBranchName");
	return stubFind("branchname", path);
}

int __cdecl TivvoQueryBranchNumber(const char *path)
{
	stubCount("TivvoQueryBranchNumber");
	return stubInt("branch", path, -1);
}

int __cdecl TivvoQueryCoreBranchNumForDir(const char *dir)
{
	stubCount("TivvoQueryCoreBranchNumForDir");
	return stubInt("corebranch", dir, -2);
}

const char *const *__cdecl TivvoQueryGroupListForUser(const char *user)
{
	static StubList list;
	(void)user;
	stubCount("TivvoQueryGroupListForUser");
	return stubList(&list, "groups");
}

const char *const *__cdecl TivvoQueryGroupList(void)
{
	static StubList list;
	stubCount("TivvoQueryGroupList");
	return stubList(&list, "groups");
}

const char *const *__cdecl TivvoQueryFullGroupList(void)
{
	static StubList list;
	stubCount("TivvoQueryFullGroupList");
	return stubList(&list, "fullgroups");
}

const char *const *__cdecl TivvoQueryFullUserList(void)
{
	static StubList list;
	stubCount("TivvoQueryFullUserList");
	return stubList(&list, "users");
}

} // extern "C"
