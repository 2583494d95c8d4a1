// A stand-in for the source-control client library TivvoDLL.dll, built as a
// winelib DLL from the wrapper's export list (TivvoStub.def). Its answers
// are scripted by the test through TivvoStubSet: a rule (kind, path, value)
// answers the queries of that kind for every path that ends with the rule's
// path (case and slash direction ignored; "" matches every path); the last
// rule set wins. Kinds: "author" (the last-author text), "mine", "locked"
// (locked by me or new), "latest", "branch", "corebranch", "branchname",
// "user" (the user name), "groups" (the user's groups, comma-separated),
// "fullgroups", "users", "op" (the result of an operation), "blocked",
// "error" (the error text), "command" (the result of a command).
// TivvoStubCalls counts the calls of an export; TivvoStubLastGroup gives the
// files of the n-th grouped-operation call joined by '|'. The services the
// library hands over are kept: TivvoStubAllocate/TivvoStubRelease go through
// its allocators, TivvoStubServices tells which were given.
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
static StubCount sCounts[64];
static int sCountUsed;

static void stubCount(const char *name)
{
	for (int i = 0; i < sCountUsed; i++)
		if (strcmp(sCounts[i].name, name) == 0) {
			sCounts[i].calls++;
			return;
		}
	if (sCountUsed < 64)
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

typedef void *(__cdecl *MallocFn)(unsigned size, const char *file, int line);
typedef void *(__cdecl *CallocFn)(unsigned count, unsigned size, const char *file, int line);
typedef void *(__cdecl *ReallocFn)(void *block, unsigned size, const char *file, int line);
typedef void(__cdecl *FreeFn)(void *block);
static MallocFn sMalloc;
static CallocFn sCalloc;
static ReallocFn sRealloc;
static FreeFn sFree;
static void *sPrintf, *sCrashState, *sTimer;

#define STUB_MAX_GROUPS 16
static char sGroups[STUB_MAX_GROUPS][4096];
static int sGroupCount;

void __cdecl TivvoStubClear(void)
{
	memset(sRules, 0, sizeof(sRules));
	sRuleCount = 0;
	sCountUsed = 0;
	sGroupCount = 0;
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

void __cdecl TivvoSetVprintfFunc(void *fn)
{
	stubCount("TivvoSetVprintfFunc");
	sPrintf = fn;
}

void __cdecl TivvoSetCrashStateFunc(void *fn)
{
	stubCount("TivvoSetCrashStateFunc");
	sCrashState = fn;
}

void __cdecl TivvoSetMemoryAllocators(MallocFn m, CallocFn c, ReallocFn r, FreeFn f)
{
	stubCount("TivvoSetMemoryAllocators");
	sMalloc = m;
	sCalloc = c;
	sRealloc = r;
	sFree = f;
}

void __cdecl TivvoSetAutoTimer(void *timer)
{
	stubCount("TivvoSetAutoTimer");
	sTimer = timer;
}

// Bit 0 printf, 1 crash state, 2 allocators, 3 timer.
int __cdecl TivvoStubServices(void)
{
	return (sPrintf ? 1 : 0) | (sCrashState ? 2 : 0) | (sMalloc && sCalloc && sRealloc && sFree ? 4 : 0) |
		(sTimer ? 8 : 0);
}

// One zone of the given name through the library's timer interface; 1 when
// the library handed one.
typedef struct StubTimer {
	void(__cdecl *start)(const char *name);
	void(__cdecl *stop)(void);
} StubTimer;
int __cdecl TivvoStubTimeZone(const char *name)
{
	if (!sTimer)
		return 0;
	((StubTimer *)sTimer)->start(name);
	((StubTimer *)sTimer)->stop();
	return 1;
}

// Through the library's allocators: a block of size bytes, grown by realloc
// to twice that, filled with 'x'.
void *__cdecl TivvoStubAllocate(unsigned size, const char *file)
{
	if (!sMalloc || !sRealloc)
		return 0;
	char *p = (char *)sMalloc(size, file, 10);
	p = (char *)sRealloc(p, size * 2, file, 11);
	if (p)
		memset(p, 'x', size * 2);
	return p;
}

void __cdecl TivvoStubRelease(void *block)
{
	if (sFree)
		sFree(block);
}

int __cdecl TivvoDoOperation(const char *path, int op, int flags)
{
	(void)op;
	(void)flags;
	stubCount("TivvoDoOperation");
	return stubInt("op", path, 0);
}

int __cdecl TivvoDoOperations(const char **files, int count, int op, int flags)
{
	(void)op;
	(void)flags;
	stubCount("TivvoDoOperations");
	if (sGroupCount < STUB_MAX_GROUPS) {
		char *out = sGroups[sGroupCount++];
		out[0] = 0;
		for (int i = 0; i < count; i++) {
			if (i)
				strncat(out, "|", 4095 - strlen(out));
			strncat(out, files[i], 4095 - strlen(out));
		}
	}
	int result = 0;
	for (int i = 0; i < count && !result; i++)
		result = stubInt("op", files[i], 0);
	return result;
}

const char *__cdecl TivvoStubLastGroup(int n)
{
	return n >= 0 && n < sGroupCount ? sGroups[n] : 0;
}

int __cdecl TivvoSetDefaultCheckinComment(const char *comment)
{
	(void)comment;
	stubCount("TivvoSetDefaultCheckinComment");
	return 0;
}

const char *__cdecl TivvoGetErrorString(int error)
{
	(void)error;
	stubCount("TivvoGetErrorString");
	return stubFind("error", "");
}

int __cdecl TivvoDoCommand(const char *command)
{
	stubCount("TivvoDoCommand");
	return stubInt("command", command, 0);
}

int __cdecl TivvoBlockFile(const char *path, const char *reason)
{
	(void)reason;
	stubCount("TivvoBlockFile");
	return stubInt("op", path, 0);
}

int __cdecl TivvoUnblockFile(const char *path)
{
	stubCount("TivvoUnblockFile");
	return stubInt("op", path, 0);
}

int __cdecl TivvoQueryIsFileBlocked(const char *path)
{
	stubCount("TivvoQueryIsFileBlocked");
	return stubInt("blocked", path, 0);
}

void __cdecl TivvoForceManifest(int on)
{
	(void)on;
	stubCount("TivvoForceManifest");
}

void __cdecl TivvoCreateConsoleHidden(int on)
{
	(void)on;
	stubCount("TivvoCreateConsoleHidden");
}

int __cdecl TivvoForceDirtyBit(int value)
{
	stubCount("TivvoForceDirtyBit");
	return value > 0;
}

} // extern "C"
