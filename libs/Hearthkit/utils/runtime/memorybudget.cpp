// Memory budgets (see memorybudget.h).
#include <windows.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>

#include "memorybudget.h"
#include "autorun.h"
#include "ContinuousBuilderSupport.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "stringutil.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "utils.h"
#include "winutil.h"

AUTO_MEMBUDGET("EngineMisc") MB_KEY("autogen");

MemoryBudget default_memory_budget = { "default" };
MemoryBudget budgets_root;

static StashTable stBudgets;       // budget name -> MemoryBudget (top level)
static StashTable stMappings;      // file name -> budget name
static StashTable stStructMappings; // struct name -> source file name

typedef struct FilespecRule {
	char *pattern;
	const char *budgetName;
} FilespecRule;
static FilespecRule **filespec_rules;

static const char *budget_config_file;
static int budgets_started;
static int budgets_startup_entered;
static int unbudgeted_mode;
char memBudgetUnbudgetedLogDir[260];
AUTO_CMD_STRING(memBudgetUnbudgetedLogDir, memBudgetUnbudgetedLogDir) ACMD_COMMENT("Folder of the log of allocations from unbudgeted sources (one file per computer); empty writes no log.\n");

static MemBudgetMessageBoxFn message_box_hook;
static MemBudgetUpdateFn update_callback;

static volatile int32_t recurse_guard;
static uint32_t memBudgetRecurseIndex = TLS_OUT_OF_INDEXES;

// ---------------------------------------------------------------------------
// Print callbacks
// ---------------------------------------------------------------------------

void memReportPrintToConsole(const char *text, void *userData)
{
	(void)userData;
	printf_timed("%s", text);
}

void memReportPrintToEString(const char *text, void *userData)
{
	estrAppend2((char **)userData, text);
}

void memReportPrintf(MemReportPrintFn fn, void *userData, const char *format, ...)
{
	char buf[2048];
	va_list va;
	va_start(va, format);
	int n = quick_vsnprintf(buf, sizeof(buf), sizeof(buf) - 1, format, va);
	va_end(va);
	if (n < 0)
		buf[sizeof(buf) - 1] = 0;
	fn(buf, userData);
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

static void mbCreateTables(void)
{
	if (stMappings)
		return;
	stBudgets = stashTableCreateWithStringKeys(64, StashDefault);
	stMappings = stashTableCreateWithStringKeys(4096, StashDefault);
	stStructMappings = stashTableCreateWithStringKeys(64, StashDefault);
	stashTableSetNoLookupCache(stBudgets, true);
	stashTableSetNoLookupCache(stMappings, true);
	stashTableSetNoLookupCache(stStructMappings, true);
}

static const char *mbFindString(cStashTable table, const char *key)
{
	const void *value = nullptr;
	if (!table || !stashFindPointerConstFull(table, key, &value))
		return nullptr;
	return (const char *)value;
}

static MemoryBudget *mbFindBudget(const char *name)
{
	return (MemoryBudget *)mbFindString(stBudgets, name);
}

// ---------------------------------------------------------------------------
// Mappings
// ---------------------------------------------------------------------------

int memBudgetAddMapping(const char *fileName, const char *budgetName)
{
	if (!fileName || !budgetName)
		return 0;
	mbCreateTables();
	char buf[260];
	getFileNameNoExt(buf, sizeof(buf), fileName);
	const char *key = fileName;
	if (utils_stricmp(buf, fileName) != 0)
		key = allocAddString(buf);
	const char *budget = allocAddString(budgetName);
	if (utils_stricmp(key, "cannotLockStringCache") == 0)
		return 0;
	bool bRet = stashAddPointer(stMappings, key, (void *)budget, false);
	if (!bRet) {
		printf_timed("Duplicate memory budget for %s->%s\n", key, budget);
		assert(bRet);
	}
	return bRet;
}

int memBudgetAddMappingIfNew(const char *fileName, const char *budgetName)
{
	if (!fileName || !budgetName)
		return 0;
	mbCreateTables();
	char buf[260];
	getFileNameNoExt(buf, sizeof(buf), fileName);
	if (mbFindString(stMappings, buf))
		return 0;
	return memBudgetAddMapping(fileName, budgetName);
}

void memBudgetAddStructMapping(const char *structname, const char *filename)
{
	if (!structname || !filename)
		return;
	mbCreateTables();
	const char *stored = mbFindString(stStructMappings, structname);
	if (stored) {
		char buf1[100], buf2[100];
		getFileNameNoExt(buf1, sizeof(buf1), stored);
		getFileNameNoExt(buf2, sizeof(buf2), filename);
		if (utils_stricmp(buf1, buf2) != 0)
			assertmsgf(utils_stricmp(buf1, buf2)==0, "Same struct (%s) exists in two different files (%s and %s)", structname, stored, buf2);
		return;
	}
	devassert(stashAddPointer(stStructMappings, structname, (char*)filename, false)==true);
}

void memBudgetAddStructMappingIfNew(const char *structname, const char *filename)
{
	if (!structname || !filename)
		return;
	mbCreateTables();
	if (mbFindString(stStructMappings, structname))
		return;
	devassert(stashAddPointer(stStructMappings, structname, (char*)filename, false)==true);
}

void memBudgetAddFilespecMapping(const char *pattern, const char *budgetName)
{
	if (!pattern || !budgetName)
		return;
	FilespecRule *rule = (FilespecRule *)hkCalloc(1, sizeof(FilespecRule));
	size_t n = strlen(pattern) + 1;
	rule->pattern = (char *)hkMalloc(n);
	memcpy(rule->pattern, pattern, n);
	rule->budgetName = budgetName;
	eaPush(&filespec_rules, rule);
}

static const char *const default_mappings[][2] = {
	{ "stringtable", "Unsorted" },
	{ "stashtable", "Unsorted" },
	{ "tokenstore", "Unsorted" },
	{ "Textures:Misc", "Textures:Misc" },
	{ "Textures:World", "Textures:Art" },
	{ "Textures:Character", "Textures:Art" },
	{ "Textures:Terrain", "Terrain:Art" },
	{ "Textures:FX", "Textures:Art" },
	{ "Textures:UI", "Textures:Art" },
	{ "Textures:Fonts", "Textures:Art" },
	{ "VideoMemory:SurfaceTexture", "Framebuffers" },
	{ "Systemreserved", "SystemReserved" },
	{ "Sound-PhysicalAlloc", "Audio" },
	{ "StartupSize", "EXE" },
	{ "VideoMemory:RenderTargetDepth", "Framebuffers" },
	{ "VideoMemory:RenderTarget", "Framebuffers" },
	{ "VideoMemory:TempVBO", "Renderer" },
	{ "VideoMemory:TempIBO", "Renderer" },
	{ "VideoMemory:QuadIBO", "Renderer" },
	{ "VideoMemory:SpriteIndexBuffer", "Renderer" },
	{ " file cache", "FileSystem" },
	{ "file cache", "FileSystem" },
	{ " drive", "FileSystem" },
	{ "drive", "FileSystem" },
	{ "Fmod untracked", "Audio" },
	{ "Unused Small Alloc", "Slack" },
	{ "Unknown", "Unknown" },
	{ "crtdbg", "Unknown" },
	{ "XLive startup size", "SystemReserved" },
	{ "VideoMemory:Backbuffer", "Framebuffers" },
	{ "VideoMemory:Depthbuffer", "Framebuffers" },
	{ "rxbx:Textures", "Unsorted" },
	{ "rxbx:RingBuffer", "Framebuffers" },
};

void memBudgetAddDefaultMappings(void)
{
	for (const auto &m : default_mappings)
		memBudgetAddMapping(m[0], m[1]);
}
AUTO_RUN(memBudgetAddDefaultMappings, 590);

void memBudgetFreezeMappings(void)
{
	mbCreateTables();
	if (stashGetCount(stMappings) > 2048)
		printf_timed("Warning: MemoryBudget:stMappings might get full and cannot resize, increase initial size\n");
	stashTableSetCantResize(stBudgets, true);
	stashTableSetCantResize(stMappings, true);
}
AUTO_RUN_LATE(memBudgetFreezeMappings, 80);

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

static void mbInitRecurseIndex(void)
{
	if (onceGuardBegin(&recurse_guard)) {
		memBudgetRecurseIndex = threadLocalAlloc();
		onceGuardEnd(&recurse_guard);
	}
}

// Adds delta to this thread's lookup depth; returns the new depth.
static intptr_t mbRecurse(int delta)
{
	mbInitRecurseIndex();
	assert(memBudgetRecurseIndex != ((DWORD)0xFFFFFFFF));
	if (memBudgetRecurseIndex == TLS_OUT_OF_INDEXES)
		return 1;
	SetLastError(0);
	intptr_t recurse = (intptr_t)threadLocalGet(memBudgetRecurseIndex);
	assert(recurse || GetLastError() == 0L);
	recurse += delta;
	int tls_success = threadLocalSet(memBudgetRecurseIndex, (void *)recurse);
	assert(tls_success);
	return recurse;
}

static void mbMessageBox(const char *text, const char *caption)
{
	if (message_box_hook)
		message_box_hook(text, caption);
	else
		MessageBoxA(NULL, text, caption, MB_OK | MB_TASKMODAL);
}

static void mbAppendUnbudgetedLog(const char *name)
{
	if (!memBudgetUnbudgetedLogDir[0])
		return;
	char path[MAX_PATH];
	if (quick_sprintf(path, sizeof(path), "%s/%s.log", memBudgetUnbudgetedLogDir, getComputerNameUTF8()) < 0)
		return;
	makeDirectoriesForFile(path);
	FileWrapper *fw = x_fopen(path, "a");
	if (!fw)
		return;
	char date[64];
	timeMakeLocalDateString(date, sizeof(date));
	x_fprintf(fw, "%s %d %s\n", date, gBuildRevision, name);
	x_fclose(fw);
}

static void mbReportUnbudgeted(const char *name)
{
	char buf[1024];
	switch (unbudgeted_mode) {
	case 1:
		quick_snprintf(buf, sizeof(buf), sizeof(buf) - 1, "Memory allocated from %s, which does not belong to any budget.  Allocations must be assigned to budgets.  Please attach and debug/fix, program will now assert.", name);
		printf_timed("%s\n", buf);
		mbMessageBox(buf, "Untracked memory allocation");
		assertmsg(0, buf);
		break;
	case 2:
	case 3:
		quick_snprintf(buf, sizeof(buf), sizeof(buf) - 1, "Memory allocated from %s, which does not belong to any budget.  Allocations must be assigned to budgets. See MemoryBudget(556) for details", name);
		printf_timed("%s\n", buf);
		if (IsContinuousBuilder)
			assertmsg(0, buf);
		if (unbudgeted_mode == 2 && IsDebuggerPresent())
			DebugBreak();
		if (errorGroupIsRelevant("Software") && !gDisableAlerts)
			Alertf(__FILE__, __LINE__, "%s", buf);
		if (!gbDisableLastAuthor)
			mbAppendUnbudgetedLog(name);
		break;
	default:
		break;
	}
}

MemoryBudget *memBudgetGetBudgetForFile(const char *name)
{
	if (mbRecurse(1) > 1) {
		mbRecurse(-1);
		return &default_memory_budget;
	}
	if (!name)
		name = "";
	char buf[260];
	getFileNameNoExt(buf, sizeof(buf), name);
	const char *key = buf;
	char structBuf[260];
	if (!strEndsWith(name, ".c") && !strEndsWith(name, ".cpp") && !strEndsWith(name, ".h")) {
		const char *structFile = mbFindString(stStructMappings, buf);
		if (structFile)
			key = getFileNameNoExt(structBuf, sizeof(structBuf), structFile);
	}
	const char *budgetName = nullptr;
	if (stMappings) {
		budgetName = mbFindString(stMappings, key);
		if (!budgetName)
			budgetName = mbFindString(stMappings, name);
	}
	if (!budgetName) {
		for (int i = 0; i < eaSize(&filespec_rules); i++)
			if (filespecMatchWildcard(filespec_rules[i]->pattern, name))
				budgetName = filespec_rules[i]->budgetName;
	}
	if (!budgetName) {
		if (budgets_started)
			mbReportUnbudgeted(name);
		budgetName = "Unknown";
	}
	MemoryBudget *budget = mbFindBudget(budgetName);
	if (!budget)
		budget = mbFindBudget("Unknown");
	if (!budget) {
		// While start-up builds the budgets "Unknown" may not exist yet.
		if (budgets_started)
			assert(!stBudgets || !stashGetCount(stBudgets));
		budget = &default_memory_budget;
	}
	mbRecurse(-1);
	return budget;
}

// ---------------------------------------------------------------------------
// Budget file
// ---------------------------------------------------------------------------

namespace {

struct MbReader {
	const char *p;
	const char *end;
	char tok[1024];
	int quoted;
};

// Next token into r->tok: a brace, a quoted text or a word. False at the
// end, on an unterminated quote or on a token too long to be a value.
bool mbNext(MbReader *r)
{
	for (;;) {
		while (r->p < r->end && (*r->p == ' ' || *r->p == '\t' || *r->p == '\r' || *r->p == '\n' || *r->p == ','))
			r->p++;
		if (r->p >= r->end)
			return false;
		if (*r->p == '#' || (*r->p == '/' && r->p + 1 < r->end && r->p[1] == '/')) {
			while (r->p < r->end && *r->p != '\n')
				r->p++;
			continue;
		}
		break;
	}
	r->quoted = 0;
	size_t n = 0;
	if (*r->p == '{' || *r->p == '}') {
		r->tok[n++] = *r->p++;
	} else if (*r->p == '"') {
		r->quoted = 1;
		r->p++;
		while (r->p < r->end && *r->p != '"') {
			if (!*r->p || n + 1 >= sizeof(r->tok))
				return false;
			r->tok[n++] = *r->p++;
		}
		if (r->p >= r->end)
			return false;
		r->p++;
	} else {
		while (r->p < r->end && !strchr(" \t\r\n,{}\"", *r->p)) {
			if (!*r->p || n + 1 >= sizeof(r->tok))
				return false;
			r->tok[n++] = *r->p++;
		}
	}
	r->tok[n] = 0;
	return true;
}

bool mbIs(const MbReader *r, const char *word)
{
	return !r->quoted && utils_stricmp(r->tok, word) == 0;
}

bool mbFloat(MbReader *r, float *out)
{
	if (!mbNext(r) || r->quoted || mbIs(r, "{") || mbIs(r, "}"))
		return false;
	char *endp = nullptr;
	double v = strtod(r->tok, &endp);
	if (endp == r->tok || *endp || !(v == v) || v > 3.0e38 || v < -3.0e38)
		return false;
	*out = (float)v;
	return true;
}

// Reads the fields of one budget up to and with its closing brace.
bool mbReadBudget(MbReader *r, MemoryBudget *b, int depth)
{
	while (mbNext(r)) {
		if (mbIs(r, "}"))
			return true;
		if (mbIs(r, "Name")) {
			if (!mbNext(r) || (!r->quoted && (mbIs(r, "{") || mbIs(r, "}"))))
				return false;
			b->Name = allocAddString(r->tok);
		} else if (mbIs(r, "Size")) {
			if (!mbFloat(r, &b->Size))
				return false;
		} else if (mbIs(r, "SizeSecondary")) {
			if (!mbFloat(r, &b->SizeSecondary))
				return false;
		} else if (mbIs(r, "Budget")) {
			if (depth >= 16 || !mbNext(r) || !mbIs(r, "{"))
				return false;
			MemoryBudget *sub = (MemoryBudget *)hkCalloc(1, sizeof(MemoryBudget));
			eaPush(&b->subBudgets, sub);
			if (!mbReadBudget(r, sub, depth + 1))
				return false;
		} else {
			return false;
		}
	}
	return false; // no closing brace
}

bool mbReadRoot(MbReader *r, MemoryBudget *root)
{
	while (mbNext(r)) {
		if (!mbIs(r, "Budget") || !mbNext(r) || !mbIs(r, "{"))
			return false;
		MemoryBudget *sub = (MemoryBudget *)hkCalloc(1, sizeof(MemoryBudget));
		eaPush(&root->subBudgets, sub);
		if (!mbReadBudget(r, sub, 1))
			return false;
	}
	return true;
}

// Size in MB to bytes, truncated toward zero; beyond 32 bits it saturates.
int32_t mbBytes(float mb)
{
	double v = (double)mb * 1048576.0;
	if (v >= 2147483647.0)
		return INT32_MAX;
	if (v <= -2147483648.0)
		return INT32_MIN;
	return (int32_t)v;
}

} // namespace

static const MemBudgetFileCalls *file_calls;

void memBudgetSetFileCalls(const MemBudgetFileCalls *calls)
{
	file_calls = calls;
}

const MemBudgetFileCalls *memBudgetGetFileCalls(void)
{
	return file_calls;
}

static void mbOwnDeInit(MemoryBudget *budget)
{
	for (int i = 0; i < eaSize(&budget->subBudgets); i++) {
		mbOwnDeInit(budget->subBudgets[i]);
		hkFree(budget->subBudgets[i]);
	}
	eaDestroy(&budget->subBudgets);
	eaDestroy(&budget->stats);
}

void memBudgetDeInit(MemoryBudget *budget)
{
	if (file_calls)
		file_calls->deInit(budget);
	else
		mbOwnDeInit(budget);
}

static int mbOwnReadFile(const char *path, MemoryBudget *out)
{
	HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return 0;
	LARGE_INTEGER size;
	if (!GetFileSizeEx(h, &size) || size.QuadPart > 64 * 1024 * 1024) {
		CloseHandle(h);
		return 0;
	}
	DWORD n = (DWORD)size.QuadPart, got = 0;
	char *text = (char *)hkMalloc(n + 1);
	BOOL ok = ReadFile(h, text, n, &got, NULL);
	CloseHandle(h);
	if (!ok || got != n) {
		hkFree(text);
		return 0;
	}
	text[n] = 0;
	MbReader r = { text, text + n, {0}, 0 };
	bool parsed = mbReadRoot(&r, out);
	hkFree(text);
	if (!parsed)
		mbOwnDeInit(out);
	return parsed;
}

int memBudgetReadFile(const char *path, MemoryBudget *out)
{
	// A missing file is no error (and the loader's optional load would
	// succeed on it).
	if (!path || !fileExistsEx(path, 0))
		return 0;
	int ok;
	if (file_calls) {
		ok = file_calls->read(path, out);
		if (!ok)
			file_calls->deInit(out);
	} else {
		ok = mbOwnReadFile(path, out);
	}
	if (!ok) {
		// The struct text failed part way: nothing of it is kept.
		memset(out, 0, sizeof(*out));
		Errorf(1, __FILE__, __LINE__, "Memory budget file %s does not parse; its budgets are not used.", path);
	}
	return ok;
}

// ---------------------------------------------------------------------------
// Budgets
// ---------------------------------------------------------------------------

void memBudgetSetConfigFile(const char *path)
{
	if (budget_config_file || budgets_startup_entered) {
		assertmsg(!budget_config_file, "Budget config file already set, or memBudgetStartup() already called.");
		return;
	}
	budget_config_file = path ? allocAddString(path) : nullptr;
}

const char *memBudgetGetConfigFile(void)
{
	return budget_config_file;
}

void memBudgetAddBudget(const char *name, int32_t allowed)
{
	if (!name)
		return;
	mbCreateTables();
	MemoryBudget *budget = mbFindBudget(name);
	if (budget) {
		if (budget->allowed != allowed)
			assert(budget->allowed == allowed);
		return;
	}
	budget = (MemoryBudget *)hkCalloc(1, sizeof(MemoryBudget));
	budget->allowed = allowed;
	budget->Name = allocAddString(name);
	eaPush(&budgets_root.subBudgets, budget);
	stashAddPointer(stBudgets, budget->Name, budget, false);
}

void memBudgetAddAllowance(const char *name, int32_t bytes)
{
	MemoryBudget *budget = mbFindBudget(name);
	if (!budget)
		return;
	budget->allowed += bytes;
	budget->Size += (float)bytes / 1048576.0f;
}

MemoryBudget *memBudgetFindBudget(const char *name)
{
	return name ? mbFindBudget(name) : nullptr;
}

MemoryBudget **memBudgetGetBudgets(void)
{
	return budgets_root.subBudgets;
}

int memBudgetIsStarted(void)
{
	return budgets_started;
}

void memBudgetSetUnbudgetedMode(int mode)
{
	unbudgeted_mode = mode;
}

void memBudgetSetMessageBoxHook(MemBudgetMessageBoxFn fn)
{
	message_box_hook = fn;
}

void memBudgetSetUpdateCallback(MemBudgetUpdateFn fn)
{
	update_callback = fn;
}

static void mbAddDevelopmentAllowances(void)
{
	if (!isDevelopmentMode())
		return;
	memBudgetAddAllowance("FileSystem", 62914560);
	memBudgetAddAllowance("EngineMisc", 199229440);
	memBudgetAddAllowance("Editors", 10485760);
	memBudgetAddAllowance("GameSystems", 73400320);
	memBudgetAddAllowance("World", 115343360);
}

static const struct { const char *name; int32_t allowed; } builtin_budgets[] = {
	{ "Textures:Art", 99614720 },
	{ "Textures:Misc", 0 },
	{ "Materials", 0 },
	{ "Geometry:Art", 36700160 },
	{ "Geometry:Misc", 0 },
	{ "Terrain:Art", 11534336 },
	{ "Terrain:System", 1048576 },
	{ "Framebuffers", 50331648 },
	{ "Animation", 41943040 },
	{ "Physics", 15728640 },
	{ "FXSystem", 10485760 },
	{ "Audio", 20971520 },
	{ "Unknown", 10485760 },
	{ "World", 31457280 },
	{ "FileSystem", 20971520 },
	{ "GameSystems", 36700160 },
	{ "EXE", 20971520 },
	{ "SystemReserved", 33554432 },
	{ "Slack", 94371840 },
	{ "Unsorted", 0 },
	{ "Renderer", 0 },
	{ "Fonts", 0 },
	{ "Networking", 0 },
	{ "EngineMisc", 0 },
	{ "UISystem", 0 },
};

// Files every module still under the default budget under its real one.
static void mbMovePendingModules(void)
{
	ModuleMemOperationStats **pending = default_memory_budget.stats;
	default_memory_budget.stats = nullptr;
	for (int i = 0; i < eaSize(&pending); i++) {
		ModuleMemOperationStats *stats = pending[i];
		MemoryBudget *budget = memBudgetGetBudgetForFile(stats->moduleName);
		assert(budget && budget != &default_memory_budget);
		if (budget == &default_memory_budget) {
			// No budget to move it to (a budget file without "Unknown").
			eaPush(&default_memory_budget.stats, stats);
			continue;
		}
		default_memory_budget.size -= stats->size;
		default_memory_budget.count -= stats->count;
		default_memory_budget.countTraffic -= stats->countTraffic;
		budget->size += stats->size;
		budget->count += stats->count;
		budget->countTraffic += stats->countTraffic;
		stats->parentBudget = budget;
		eaPush(&budget->stats, stats);
	}
	eaDestroy(&pending);
}

void memBudgetStartup(void)
{
	if (budgets_startup_entered)
		return;
	budgets_startup_entered = 1;
	mbCreateTables();
	stashTableSetCantResize(stBudgets, false);
	bool loaded = false;
	if (budget_config_file && strcmp(budget_config_file, "Default") != 0 && fileExistsEx(budget_config_file, 0)) {
		MemoryBudget read = {};
		if (memBudgetReadFile(budget_config_file, &read)) {
			loaded = true;
			budgets_root.subBudgets = read.subBudgets;
			for (int i = 0; i < eaSize(&budgets_root.subBudgets); i++) {
				MemoryBudget *b = budgets_root.subBudgets[i];
				b->allowed = mbBytes(b->Size);
				b->allowedSecondary = mbBytes(b->SizeSecondary);
				if (!b->Name)
					b->Name = allocAddString("");
				MemoryBudget *old_budget = mbFindBudget(b->Name);
				if (!old_budget)
					stashAddPointer(stBudgets, b->Name, b, false);
				else
					assert(old_budget->allowed == budgets_root.subBudgets[i]->allowed);
				for (int j = 0; j < eaSize(&b->subBudgets); j++) {
					b->subBudgets[j]->allowed = mbBytes(b->subBudgets[j]->Size);
					b->subBudgets[j]->allowedSecondary = mbBytes(b->subBudgets[j]->SizeSecondary);
				}
			}
		}
	}
	if (!loaded) {
		for (const auto &b : builtin_budgets)
			memBudgetAddBudget(b.name, b.allowed);
		budget_config_file = "Default";
	}
	budgets_started = 1;
	stashTableSetCantResize(stBudgets, true);
	mbMovePendingModules();
	mbAddDevelopmentAllowances();
}

static void mbCopySizes(MemoryBudget *to, const MemoryBudget *from)
{
	to->Size = from->Size;
	to->SizeSecondary = from->SizeSecondary;
	to->allowed = mbBytes(from->Size);
	to->allowedSecondary = mbBytes(from->SizeSecondary);
}

void memBudgetOverrideBudgets(const char *config_file)
{
	if (!budgets_root.subBudgets) {
		assert(budgets_root.subBudgets);
		return;
	}
	MemoryBudget temp = {};
	if (!memBudgetReadFile(config_file, &temp)) {
		if (config_file && !fileExistsEx(config_file, 0))
			Errorf(1, __FILE__, __LINE__, "Memory budget file %s not found.", config_file);
		return;
	}
	for (int i = 0; i < eaSize(&temp.subBudgets); i++) {
		MemoryBudget *nb = temp.subBudgets[i];
		const char *name = nb->Name ? nb->Name : "";
		MemoryBudget *loaded = mbFindBudget(name);
		if (!loaded) {
			Errorf(1, __FILE__, __LINE__, "Loading new budget file which has a mapping for \"%s\" which did not exist in the original budget file.", name);
			continue;
		}
		mbCopySizes(loaded, nb);
		for (int j = 0; j < eaSize(&nb->subBudgets); j++) {
			MemoryBudget *ns = nb->subBudgets[j];
			const char *subName = ns->Name ? ns->Name : "";
			bool found = false;
			for (int k = 0; k < eaSize(&loaded->subBudgets); k++) {
				MemoryBudget *ls = loaded->subBudgets[k];
				if (ls->Name && utils_stricmp(ls->Name, subName) == 0) {
					mbCopySizes(ls, ns);
					found = true;
				}
			}
			if (!found)
				Errorf(1, __FILE__, __LINE__, "Loading new budget file which has a mapping for sub-budget \"%s\":\"%s\" which did not exist in the original budget file.", name, subName);
		}
	}
	memBudgetDeInit(&temp);
	mbAddDevelopmentAllowances();
}
AUTO_COMMAND ACMD_NAME(memBudgetOverrideBudgets) ACMD_COMMENT("Loads a new memory budget file, overwriting the budget values currently loaded\n");
void memBudgetOverrideBudgetsCmd(const char *config_file)
{
	memBudgetOverrideBudgets(config_file);
}

// ---------------------------------------------------------------------------
// Summary
// ---------------------------------------------------------------------------

char *memBudgetFormatName(const char *name, int width, char *buffer, int bufferSize)
{
	if (!buffer || bufferSize <= 0)
		return buffer;
	if (!name)
		name = "";
	const char *structFile = mbFindString(stStructMappings, name);
	if (!structFile) {
		strFitToWidth(name, width, buffer, bufferSize, 1);
		return buffer;
	}
	int len = quick_sprintf(buffer, bufferSize, "%s (", name);
	if (len < 0)
		len = (int)strlen(buffer);
	char filenameBuf[260];
	int filenameStrwidth = width - (len + 1);
	if (filenameStrwidth < 5)
		filenameStrwidth = 5;
	if (!HK_CHECK(filenameStrwidth < (int)sizeof(filenameBuf), "filenameStrwidth < (sizeof(filenameBuf) / sizeof((filenameBuf)[0]))", NULL))
		filenameStrwidth = (int)sizeof(filenameBuf) - 1;
	strFitToWidth(structFile, filenameStrwidth, filenameBuf, sizeof(filenameBuf), 1);
	const char *f = filenameBuf;
	while (*f == ' ')
		f++;
	strcatf(buffer, bufferSize, "%s)", f);
	int total = (int)strlen(buffer);
	if (total < width && width < bufferSize) {
		int shift = width - total;
		memmove(buffer + shift, buffer, total + 1);
		memset(buffer, ' ', shift);
	}
	return buffer;
}

static const char *mbStatus(const MemoryBudget *b)
{
	if (b->allowed == 0)
		return "NoBudget";
	if ((uint64_t)b->size > (uint64_t)(int64_t)b->allowed)
		return "OVER";
	if ((uint64_t)b->size > (uint64_t)(int64_t)(b->allowed * 0.75))
		return "Close";
	return "ok";
}

void memBudgetPrintSummaryEx(MemReportPrintFn fn, void *userData, int details, int csv)
{
	int n = eaSize(&budgets_root.subBudgets);
	if (!n)
		return;
	if (update_callback)
		update_callback();
	char line[80];
	memset(line, '-', 78);
	line[78] = 0;
	memReportPrintf(fn, userData, "%s\n", line);
	memReportPrintf(fn, userData, "Memory Budget Summary:\n");
	if (csv)
		memReportPrintf(fn, userData, "%s, %s, %s, %s\n", "Status", "Module", "Used (MB)", "Budget (MB)");
	for (int i = 0; i < n; i++) {
		MemoryBudget *b = budgets_root.subBudgets[i];
		const char *status = mbStatus(b);
		if (csv) {
			memReportPrintf(fn, userData, " %s, %s, %6.2f, %6.2f\n", status, b->Name, (double)b->size / 1048576.0, (double)b->allowed / 1048576.0);
		} else {
			char used[64], allowed[64];
			formatUnitScaledPadded(unitTableBytes, b->size, used, sizeof(used));
			formatUnitScaledPadded(unitTableBytes, b->allowed, allowed, sizeof(allowed));
			memReportPrintf(fn, userData, " %9s %16s : %12s of %12s\n", status, b->Name, used, allowed);
		}
		if (details) {
			int m = eaSize(&b->stats);
			std::stable_sort(b->stats, b->stats + m, [](const ModuleMemOperationStats *x, const ModuleMemOperationStats *y) {
				return (uint64_t)x->size < (uint64_t)y->size;
			});
			for (int j = 0; j < m; j++) {
				ModuleMemOperationStats *s = b->stats[j];
				if (m >= 5 && s->size <= 1024)
					continue;
				char name[260], size[64];
				memBudgetFormatName(s->moduleName, 50, name, sizeof(name));
				formatUnitScaled(unitTableBytes, s->size, size, sizeof(size));
				memReportPrintf(fn, userData, "           %s : %s\n", name, size);
			}
			memReportPrintf(fn, userData, "\n");
		}
	}
	if (csv)
		memReportPrintf(fn, userData, "Totals, ,=sum(c2:c%d),=sum(d2:d%d)\n", n + 1, n + 1);
}

void memBudgetPrintSummary(MemReportPrintFn fn, void *userData, int details)
{
	memBudgetPrintSummaryEx(fn, userData, details, 0);
}

AUTO_COMMAND ACMD_NAME(conMemBudgets);
void conMemBudgets(void)
{
	memBudgetPrintSummaryEx(memReportPrintToConsole, nullptr, getVerboseLevel() != 0, 0);
}

AUTO_COMMAND ACMD_NAME(conMemBudgetsCSV);
void conMemBudgetsCSV(void)
{
	memBudgetPrintSummaryEx(memReportPrintToConsole, nullptr, getVerboseLevel() != 0, 1);
}

// ---------------------------------------------------------------------------
// Test seam
// ---------------------------------------------------------------------------

void memBudgetTestReset(void)
{
	stBudgets = stMappings = stStructMappings = nullptr;
	filespec_rules = nullptr;
	budgets_root.subBudgets = nullptr;
	budgets_root.stats = nullptr;
	default_memory_budget.stats = nullptr;
	default_memory_budget.size = 0;
	default_memory_budget.count = 0;
	default_memory_budget.countTraffic = 0;
	budget_config_file = nullptr;
	budgets_started = 0;
	budgets_startup_entered = 0;
	unbudgeted_mode = 0;
}
