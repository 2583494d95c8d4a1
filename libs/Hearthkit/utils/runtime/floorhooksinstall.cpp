// Puts the library's services into the floor's table (floorhooks.h) before
// the other global constructors run, so the floor reports, asks the run mode
// and opens profiler zones through them from the first call on. The
// library's link options name hkFloorHooksInstalled, which keeps this module
// in every program.
#include "floorhooks.h"

#include <string.h>
#include "autorun.h"

#include "AppLocale.h"
#include "AtExit.h"
#include "alertlists.h"
#include "ContinuousBuilderSupport.h"
#include "GlobalTypes.h"
#include "containerrefpool.h"
#include "parsetableinfo.h"
#include "MRUList.h"
#include "binning.h"
#include "cmdparse.h"
#include "cmdline.h"
#include "NameList.h"
#include "blockearray.h"
#include "cmdlineopts.h"
#include "cmdparsecommands.h"
#include "error.h"
#include "estringscratch.h"
#include "errorauthor.h"
#include "errorlogs.h"
#include "file.h"
#include "memreport.h"
#include "filewrapper.h"
#include "hearthkit.h"
#include "loadprint.h"
#include "logging.h"
#include "logwriter.h"
#include "memlog.h"
#include "memorybudget.h"
#include "memorybudget_h_ast.h"
#include "memorypool.h"
#include "memtrack.h"
#include "metatask.h"
#include "osutil.h"
#include "pigfilewrapper.h"
#include "pedebuginfo.h"
#include "printsink.h"
#include "utf8.h"
#include "Prefs.h"
#include "superassert.h"
#include "stackwalk.h"
#include "superassertreport.h"
#include "sysutil.h"
#include "ReferenceSystem.h"
#include "scratchstack.h"
#include "sharedheap.h"
#include "sharedmemory.h"
#include "stashtable.h"
#include "stashtabledump.h"
#include "sysutil2.h"
#include "objectpath.h"
#include "parsetableclear.h"
#include "parsetabletypecalls.h"
#include "textparsercallbacks.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserstate.h"
#include "textparserwrite.h"
#include "timedcallback.h"
#include "timing.h"
#include "timing_profiler.h"
#include "winesupport.h"
#include "winutil.h"
#include "utf8wrappers.h"

static_assert(MEMTRACK_GLOBALTYPE_TIVVODLL == GLOBALTYPE_TIVVODLL, "the allocator's copy of the TivvoDll type");

extern "C" int hkFloorHooksInstalled;
int hkFloorHooksInstalled;

static void fhPrintConsole(const char *text)
{
	printf_timed("%s", text);
}

static int fhIsContinuousBuilder(void)
{
	return IsContinuousBuilder;
}

static int fhAppGlobalType(void)
{
	return (int)GetAppGlobalType();
}

static void fhShutdownFlush(void)
{
	logFlush();
	logWaitForQueueToEmpty();
	printfFlushCopyFile();
	if (superassertIsShuttingDown())
		xmlTimingShutdown();
}

static void fhBookSiteFile(const char *file)
{
	memBudgetGetBudgetForFile(file);
}

// Deferred thread-exit calls run at the next tick as timed callbacks.
static void fhAtExitTick(TimedCallback *callback, float elapsed, void *call)
{
	(void)callback;
	(void)elapsed;
	atExitRunDeferredCall(call);
}

static int fhAtExitDefer(void *call)
{
	return TimedCallback_Run(fhAtExitTick, call, 0, "Run:AtExitTimedCallbackFunc") != NULL;
}

// The profiler's zone records: the "PerformanceInfo" pool, 64-byte aligned,
// 100 records a block, created at the first zone.
static MemoryPool *sPerformanceInfoPool;

static void *fhZoneRecordAlloc(uint32_t size, const char *file, int line)
{
	if (!sPerformanceInfoPool) {
		MemoryPool *pool = createMemoryPoolNamed_dbg("PerformanceInfo", file, line);
		mpSetChunkAlignment(pool, 64);
		initMemoryPool_dbg(pool, size, 100, file, line);
		sPerformanceInfoPool = pool;
	}
	return mpAlloc_dbg(sPerformanceInfoPool, 1, file, line);
}

// Block arrays of structs: the struct parser's calls.
static int fhBeaTableSize(struct ParseTable *pti)
{
	return ParserGetTableSize(pti);
}
static void fhBeaInit(struct ParseTable *pti, void *structptr, const char *file, int line)
{
	StructInit_dbg(pti, structptr, nullptr, file, line);
}
static void fhBeaCopy(struct ParseTable *pti, const void *src, void *dest)
{
	StructCopyVoid(pti, src, dest, 0, 0, 0);
}
static void fhBeaDeinit(struct ParseTable *pti, void *structptr)
{
	StructDeInitVoid(pti, structptr);
}

static const BeaStructOps sBeaStructOps = { fhBeaTableSize, fhBeaInit, fhBeaCopy, fhBeaDeinit };

// The reference system's stored struct copies go through the struct parser;
// its deferred start-up work runs from the timed callbacks at the next tick.
static void fhRefSystemDestroyStruct(struct ParseTable *pti, void *structptr) { StructDestroyVoid(pti, structptr); }
static void fhRefSystemRunDeferred(TimedCallback *, float, void *userData)
{
	((void (*)(void))userData)();
}
static void fhRefSystemDefer(void (*fn)(void), const char *name)
{
	TimedCallback_Startup();
	TimedCallback_Run(fhRefSystemRunDeferred, (void *)fn, 0.0f, name);
}

// Logging needs the early initialisation's pools and string cache, and a
// running log writer (a write before it starts asserts). An error raised
// before both (or in a program that never starts them) is not logged: the
// report itself must not assert.
static int fhErrorLoggingReady(void)
{
	return hearthkitEarlyInitDone() && logBackgroundWriterRunning();
}
static void fhLogErrorsLine(const char *text)
{
	if (fhErrorLoggingReady())
		log_printf(LOG_ERRORS, "%s\n", text);
}
static void fhLogNamedLine(const char *name, const char *text)
{
	if (fhErrorLoggingReady())
		filelog_printf(name, "%s", text);
}
static void fhWaitForLogQueue(void)
{
	if (fhErrorLoggingReady())
		logWaitForQueueToEmpty();
}
// Load progress reads the print sink's position, the untracked memory and
// writes its profile through the file layer.
static int fhPrintPosition(int *column, int *row)
{
	printfGetPosition(column, row);
	return 1;
}
static void fhWriteProfile(const char *path, const char *text, size_t len)
{
	FileWrapper *fw = x_fopen(path, "wt");
	if (!fw)
		return;
	if (len)
		x_fwrite(text, 1, len, fw);
	x_fclose(fw);
}

static const ErrorLogWriters sErrorLogWriters = {fhLogErrorsLine, fhLogNamedLine, fhWaitForLogQueue};

// The stack walker's reader of an image's debug-information identity.
static void fhReadDebugInfo(const char *path, const void *base, StackWalkDebugInfo *out, const char **errorText,
	uint32_t *errorCode)
{
	PeDebugInfo info;
	memset(&info, 0, sizeof(info));
	info.imageSize = out->imageSize;
	*errorText = NULL;
	if (!peGetDebugInfo(path, base, &info, errorText, errorCode) && !*errorText)
		*errorText = "peGetDebugInfo";
	if (*errorText)
		return;
	out->imageSize = info.imageSize;
	out->timeStamp = info.timeStamp;
	memcpy(out->pdbFileName, info.pdbFileName, sizeof(out->pdbFileName));
	static_assert(sizeof(out->guid) == sizeof(info.guid), "a GUID is 16 bytes");
	memcpy(out->guid, &info.guid, sizeof(out->guid));
	out->age = info.age;
}

// What the shared memory blocks need of the layers above.
static const char *fhSmTypeName(void) { return GlobalTypeToName(GetAppGlobalType()); }
static int fhSmIsClient(void) { return IsClient() ? 1 : 0; }
static HANDLE fhSmCreateMutex(const char *name) { return CreateMutex_UTF8(NULL, FALSE, name); }
static HANDLE fhSmOpenMapping(const char *name) { return OpenFileMapping_UTF8(FILE_MAP_ALL_ACCESS, FALSE, name); }
static HANDLE fhSmOpenMappingRetries(DWORD access, const char *name)
{
	return openFileMappingWithRetries(access, FALSE, name, 0);
}
static HANDLE fhSmCreateMapping(DWORD size, const char *name)
{
	return createFileMappingWithRetries(PAGE_READWRITE, size, name, 0);
}
static void *fhSmMapView(HANDLE mapping, const char *name, void *base)
{
	return mapViewOfFileWithRetries(mapping, name, base, 0);
}
static void fhSmMessageBox(const char *text, const char *caption) { MessageBox_UTF8(NULL, text, caption, MB_OK); }

static const SharedMemoryServices sSharedMemoryServices = {
	fhSmTypeName, GetProductName, GetSharedMachineIndex, getExecutableName, fhSmIsClient, GetProcessCommandLineUTF8,
	osIsWinNT, cmdLineGetOptionValue, fhSmCreateMutex, fhSmOpenMapping, fhSmOpenMappingRetries, fhSmCreateMapping,
	fhSmMapView, fhSmMessageBox, NULL, NULL,
};

// The shared heap's handle table.
static StashTableImp *fhShCreate(uint32_t slots) { return stashTableCreateWithStringKeys(slots, StashSharedHeap); }
static int fhShFind(StashTableImp *t, const char *name, void **value) { return stashFindPointer(t, name, value); }
static int fhShAdd(StashTableImp *t, const char *name, void *value) { return stashAddPointer(t, name, value, false); }
static int fhShRemove(StashTableImp *t, const char *name) { return stashRemovePointer(t, name, NULL); }
static void fhShForEach(StashTableImp *t, void (*fn)(void *value, void *context), void *context)
{
	StashTableIterator it;
	StashElement e;
	stashGetIterator(t, &it);
	while (stashGetNextElement(&it, &e))
		fn(stashElementGetPointer(e), context);
}
static const SharedHeapTableCalls sSharedHeapTableCalls = {fhShCreate, fhShFind, fhShAdd, fhShRemove, fhShForEach};

// The log's struct forms: the struct text writer with the log's flag value.
static void fhLogStructText(char **estr, ParseTable *table, const void *structptr)
{
	ParserWriteText(estr, table, (void *)structptr, 0x200000, 0, 0, 0, 0, NULL);
}

// The budget file through the file loader and the budget's field table.
static int fhReadBudgetFile(const char *path, MemoryBudget *out)
{
	return ParserLoadFiles(NULL, path, NULL, PARSER_OPTIONALFLAG, parse_MemoryBudget, out);
}

static void fhDeInitBudget(MemoryBudget *budget)
{
	StructDeInitVoid(parse_MemoryBudget, budget);
}

static const MemBudgetFileCalls sMemBudgetFileCalls = {fhReadBudgetFile, fhDeInitBudget};

// The stack strings' scratch stack, and the x_f calls of a stash table's dump.
static const EStrScratchCalls sEStrScratchCalls = {ScratchAlloc_dbg, ScratchFree, ScratchResizeInPlace};
static const StashDumpFileCalls sStashDumpFileCalls = {x_fopen_dbg, x_vfprintf, x_fputc, x_fclose};

// The command registry's start-up passes: the early command line and the
// autocompletion lists.
static const CmdParseStartupCalls sCmdParseStartupCalls = {cmdLineReadCmdlineTxt, NameList_BuildCmdLists};

// The per-type table's answers to the table registry.
static int fhTypeCopiesStruct(uint64_t type)
{
	return TYPE_INFO(type).copystruct != NULL;
}
static int fhInterpretField(ParseTable *pti, int column, int which)
{
	return TokenInterpretField(pti, column, which);
}
static const ParseTableTypeCalls sParseTableTypeCalls = {fhTypeCopiesStruct, TestParseTable, fhInterpretField};

// The game preferences of the lists and the locale, which sit below them.
static const MRUPrefCalls sMruPrefCalls = {gamePrefGetString, gamePrefStoreString, gamePrefHasKey, gamePrefRemove};

// The gateway programs serve every language.
static int fhServesEveryLanguage(void)
{
	return IsGatewayServer() || IsGatewayLoginLauncher();
}

// The current locale's primary language with its default sublanguage.
static uint32_t fhWinErrorLanguage(void)
{
	uint32_t lcid = locGetWindowsLocaleID(getCurrentLocale());
	return MAKELANGID(PRIMARYLANGID(LANGIDFROMLCID(lcid)), SUBLANG_DEFAULT);
}

// "UNACCOUNTED FOR (last task was %s)" names the last meta task that ran.
static const char *fhLastMetaTask(void)
{
	return gLastMetaTaskName;
}

__attribute__((constructor(101))) static void fhInstall(void)
{
	// Before any constructor can reach ICU.
	utf8UseTrackedHeapForICU();
	HkFloorHooks *h = &hkFloorHooks;
	h->printConsole = fhPrintConsole;
	h->errorv = ErrorvInternal;
	h->errorFilenamev = ErrorFilenamev;
	h->fatalErrorv = FatalErrorv;
	h->isProductionMode = isProductionMode;
	h->isContinuousBuilder = fhIsContinuousBuilder;
	h->appGlobalType = fhAppGlobalType;
	h->shutdownFlush = fhShutdownFlush;
	h->osIsVistaOrLater = osIsVistaOrLater;
	h->heapDisableDebugFlags = heapDisableDebugFlags;
	h->bookSiteFile = fhBookSiteFile;
	h->profilerEnabled = &autoTimersPublicState.enabled;
	h->zoneStart = autoTimerStart;
	h->zoneStop = autoTimerStop;
	h->zoneDisableRecursion = autoTimerDisableRecursion;
	h->zoneEnableRecursion = autoTimerEnableRecursion;
	h->armThreadExit = atExitArmThread;
	h->earlyOption = cmdLineGetOptionValue;
	h->setMakeBinsMode = binSetMakeBinsMode;
	h->assertRoad = superassertAssertRoad;
	h->crashRoad = superassertCrashRoad;
	stackWalkSetDebugInfoReader(fhReadDebugInfo);
	// Upward calls of modules above the floor.
	atExitSetTickRunner(fhAtExitDefer);
	beaSetDefaultStructOps(&sBeaStructOps);
	fileWrapperSetPigCalls(pigFileWrapperCalls());
	globalTypesSetProductFilter(cmdApplyProductFilter);
	hearthkitSetFrameCommands(cmdParseOncePerFrame);
	memlogSetDumpPrinter(vprintfDebugOrConsole);
	memlogSetDebugWriter(OutputDebugString_UTF8);
	logSetStructTextWriter(fhLogStructText);
	logSetHandleReport(reportHandleUsers);
	consoleSetBannerPrinter(printConsoleBannerIfWanted);
	consoleSetOutputReopenedHandler(printfStdOutReopened);
	consoleSetPortingLayerQuery(winePlatformVersion);
	autoTimerSetRecordAlloc(fhZoneRecordAlloc);
	RefSystem_SetStructDestroyer(fhRefSystemDestroyStruct);
	RefSystem_SetDeferredRunner(fhRefSystemDefer);
	errorSetLogWriters(&sErrorLogWriters);
	errorSetFileSystemReadyQuery(fileDataDirsLoaded);
	{
		ErrorUpperServices up;
		errorGetUpperServices(&up);
		errorLogsInstall(&up);
		errorAuthorInstall(&up);
		up.winErrorLanguage = fhWinErrorLanguage;
		errorSetUpperServices(&up);
	}
	loadSetServices(fhPrintPosition, memReportGetUntracked, fhWriteProfile);
	loadSetLastTaskNameSource(fhLastMetaTask);
	sharedMemorySetServices(&sSharedMemoryServices);
	sharedHeapSetTableCalls(&sSharedHeapTableCalls);
	estrSetScratchCalls(&sEStrScratchCalls);
	stashTableSetDumpFileCalls(&sStashDumpFileCalls);
	cmdParseSetStartupCalls(&sCmdParseStartupCalls);
	ParserSetTableClearedCallback(ObjectPathCleanTPI);
	ParserSetTableTypeCalls(&sParseTableTypeCalls);
	globalTypesSetPoolAttach(ParserSetTableThreadSafeMemPool);
	locSetPrefCalls(gamePrefGetInt, gamePrefStoreInt);
	locSetServesEveryLanguageCheck(fhServesEveryLanguage);
	mruSetPrefCalls(&sMruPrefCalls);
	alertsSetBackend(alertListsBackend());
	memBudgetSetFileCalls(&sMemBudgetFileCalls);
	hkFloorHooksInstalled = 1;
}
