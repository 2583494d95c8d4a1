// The end of resource loading: the shared blocks each load reports and the
// finishing pass over every dictionary.
#include "ResourceLoading.h"

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "ResourceValidation.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "loadprint.h"
#include "sharedmemory.h"
#include "textparser.h"
#include "timing_profiler.h"

void resDictAddLoadedSharedMemory(const char *dictName, SharedMemoryHandle *sharedBlock, int bAlreadyFinished)
{
	ResourceDictionary *d = resGetDictionary(dictName);
	if (!d)
		return;
	// The flag is only raised here. A load that is already finished does not cancel the pass that
	// an earlier load of the same dictionary still needs.
	if (!bAlreadyFinished)
		d->bNeedsFinishLoading = 1;
	if (sharedBlock)
		eaPush((void ***)&d->ppLoadedSharedMemory, sharedBlock);
}

// Every object of the dictionary that lies in shared memory must point only
// into shared memory.
static void checkSharedObjects(ResourceDictionary *d)
{
	ResourceIterator it = {};
	if (!resInitIterator(d->pDictName, &it))
		return;
	const char *name;
	void *object;
	// Objects in ordinary memory are passed over, since the rule concerns only what other
	// processes can see.
	while (resIteratorGetNext(&it, &name, &object))
		if (object && sharedMemoryIsPointerShared(object))
			StructCheckSharedMemory(d->pDictTable, object);
	resFreeIterator(&it);
}

// Publishes the blocks this process still holds for writing (filled and
// manually locked) and forgets the list.
static void lockLoadedBlocks(ResourceDictionary *d)
{
	for (int i = 0; i < eaSize((void ***)&d->ppLoadedSharedMemory); i++) {
		SharedMemoryHandle *h = d->ppLoadedSharedMemory[i];
		SharedMemoryState state = sharedMemoryGetState(h);
		if (state == SMS_MANUALLOCK || state == SMS_ALLOCATED)
			sharedMemoryLock(h);
	}
	eaDestroy((void ***)&d->ppLoadedSharedMemory);
}

void resFinishLoading(void)
{
	PERFINFO_AUTO_START("resFinishLoading");
	loadstart_printf("Finishing loading for all resources...");
	const bool talkative = getVerboseLevel() > 0;
	ResourceDictionaryIterator it = {0};
	resInitDictionaryIterator(&it);
	while (ResourceDictionary *d = resDictionaryIteratorGetNext(&it)) {
		// Validation and the pointer check run while blocks filled by this process are still held
		// for writing; the locking follows. The locking stands outside this test because a
		// dictionary may have reported a block and no unfinished load.
		if (d->bNeedsFinishLoading) {
			if (talkative)
				loadstart_printf("Finishing loading %s resources...", d->pDictName);
			resRunSimpleValidateOnDictionary(RESVALIDATE_FINAL_LOCATION, d->pDictName);
			if (talkative)
				loadend_printf(" done.");
			d->bNeedsFinishLoading = 0;
			if (eaSize((void ***)&d->ppLoadedSharedMemory) && isDevelopmentMode() &&
				sharedMemoryGetMode() == SMM_ENABLED)
				checkSharedObjects(d);
		}
		lockLoadedBlocks(d);
	}
	loadend_printf(" done.");
	// Waits until the loop is through, since references can lead from one dictionary into another
	// and each must have had its own pass first.
	resValidateAllResources();
	if (IsClient())
		resClientCancelQueuedRequests();
	if (isProductionMode() && !isProductionEditMode() && CompactStatusTables)
		resRemoveUnusedStatus();
	// Set last: the resource manager's send log stays silent until this flag is up, so objects put
	// in during the load are not logged.
	resSetResourceSystemLoaded(1);
	PERFINFO_AUTO_STOP();
}

// ---- Name rules --------------------------------------------------------------------------

static bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

static bool scopeChar(char c) { return alnum(c) || c == ' ' || c == '-' || c == '.' || c == '/' || c == '_'; }

// The part after a name space prefix ("ns:rest"); null when the name space
// is unknown. Names without one are returned whole.
static const char *afterKnownNameSpace(const char *text, bool *hadNameSpace)
{
	// Two spellings carry a name space: "foo:Bar" and "ns/foo/Bar" both give "Bar". "ns/foo"
	// without a second slash gives the empty string at its end, which is different from the null
	// for an unknown name space.
	char ns[256], base[1024];
	*hadNameSpace = resExtractNameSpace(text, ns, sizeof(ns), base, sizeof(base)) != 0;
	if (!*hadNameSpace)
		return text;
	const char *colon = strchr(text, ':');
	const char *rest = colon ? colon + 1 : text;
	if (!strncmp(text, "ns/", 3)) {
		const char *slash = strchr(text + 3, '/');
		rest = slash ? slash + 1 : text + strlen(text);
	}
	return resNameSpaceFind(ns) ? rest : NULL;
}

int resIsValidName(const char *name, char **errorText)
{
	const char *why = NULL;
	bool hadNameSpace = false;
	const char *rest = name;
	if (!name || !name[0])
		why = "Name is NULL";
	else if (strlen(name) >= 1024)
		why = "Name too long";
	else {
		rest = afterKnownNameSpace(name, &hadNameSpace);
		// Outside production an unknown name space is tolerated, and only the part after the colon
		// is checked.
		if (!rest) {
			if (isProductionMode())
				why = "Invalid namespace";
			rest = strchr(name, ':') ? strchr(name, ':') + 1 : name;
		}
	}
	// Also catches an empty rest: for "foo:" the first character is the terminator, which is not
	// alphanumeric. The first reason found is kept, as each later test is skipped once there is
	// one.
	if (!why && !alnum(rest[0]))
		why = "First character must be alphanumeric";
	for (const char *p = rest; !why && *p; p++) {
		if (*p == '\t')
			why = "Name contains TAB character";
		else if (!alnum(*p) && *p != '-' && *p != '.' && *p != '_')
			why = "Name contains invalid character";
	}
	if (why && errorText)
		estrCopy2(errorText, why);
	return !why;
}

static bool plainScopeIsValid(const char *scope)
{
	// True at the beginning and after each '/'. "Items/_Old" passes; "Items/-Old" fails at the
	// '-', and a leading '/' fails because it stands where a segment should start. An empty scope
	// passes without entering the loop.
	bool segmentStart = true;
	for (const char *p = scope; *p; p++) {
		char c = *p;
		if (!scopeChar(c))
			return false;
		if (segmentStart && !(alnum(c) || c == '_'))
			return false;
		// Looks one character ahead: "A /B", "A//B" and "A " all fail here, while a space inside a
		// segment, as in "Long Swords", is fine.
		if ((c == ' ' || c == '/') && (p[1] == '/' || !p[1]))
			return false;
		segmentStart = c == '/';
	}
	return true;
}

int resIsValidScope(const char *scope)
{
	if (!scope)
		return 1;
	bool hadNameSpace = false;
	const char *rest = afterKnownNameSpace(scope, &hadNameSpace);
	if (hadNameSpace)
		return rest && plainScopeIsValid(rest);
	return plainScopeIsValid(scope);
}

int resFixScope(const char *scope, char **out)
{
	if (!scope || resIsValidScope(scope))
		return 0;
	estrClear(out);
	bool segmentStart = true;
	// Works character by character. "Items//-Big$/" loses the second '/', turns the '-' at the
	// segment start and the '$' into '_', and is trimmed at the end, giving "Items/_Big_".
	for (const char *p = scope; *p; p++) {
		char c = scopeChar(*p) ? *p : '_';
		if (segmentStart && c != '/' && !(alnum(c) || c == '_'))
			c = '_';
		int len = estrLength(out);
		char prev = len ? (*out)[len - 1] : 0;
		if ((c == ' ' || c == '/') && prev == c)
			continue;
		estrConcatChar(out, c, 1);
		segmentStart = c == '/';
	}
	int len = estrLength(out);
	// A loop, because more than one character may have to go: "x /" ends in both a space and a
	// slash.
	while (len && ((*out)[len - 1] == ' ' || (*out)[len - 1] == '/'))
		estrSetSize(out, --len);
	return 1;
}
