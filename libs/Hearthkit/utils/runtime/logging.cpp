// Category logging calls and the log line format (see logging.h).
#include "logging.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "ContinuousBuilderSupport.h"
#include "GlobalTypes.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "quickprintf.h"
#include "rand.h"
#include "scratchstack.h"
#include "stringcache.h"
#include "superassert.h"
#include "timedcallback.h"
#include "timing.h"

// Turns logging calls into finished text lines and hands them to the log writer. The servLog and
// objLog families build a body such as "Action(text)" and go through log_printf to log_vprintf,
// which formats the line, outputs it and then tells the listeners. The formatter and the output
// step can each be replaced; without a replacement, a line gets the default prefix and goes to a
// file named after its category. The filelog family writes to a file named by the caller, always
// with the default line format, and passes by the replaceable steps and the listeners.
// Default-formatted lines share one process-wide line counter. The file controls send flags
// through the same logWriteLocal call that carries text.
AUTO_MEMBUDGET("EngineMisc") MB_KEY("ThreadStack:logBackgroundWriter");

// ---- Categories ----------------------------------------------------------------------------

// clang-format off
static const char *const sCategoryNames[LOG_LAST] = {
	"LOGIN", "TEAM", "TRANSSERVER", "GUILD", "NEMESIS", "BUG", "CLIENTSERVERCOMM", "TEST", "LTM", "ALERTS",
	"REMOTECOMMANDS", "GSL", "SHARD", "DELTAS", "CONTROLLER", "COMMANDS", "ERRORS", "HOGERRORS", "CRASH", "MISC",
	"NETCRC", "GROUPSAVE", "GETVRML", "BEACON", "BCNCONNECTION", "PATHPERF", "MOVEMENT", "COMBAT", "LONGTERMLOGS",
	"TRANSPERF", "CONTAINER", "REWARDS", "SURVEY", "CLIENT_PERF", "PLAYER", "OPTIONS", "CSR", "BADCLIENT", "PACKET",
	"EVENTS", "OTHER_PLAYER_EVENTS", "FSM_EVENTS", "CLICKABLE_EVENTS", "CUTSCENE_EVENTS", "ENCOUNTER_EVENTS",
	"MISSION_EVENTS", "VOLUME_EVENTS", "ZONE_EVENTS", "DAMAGE_EVENTS", "ITEM_EVENTS", "DUEL_EVENTS",
	"CRITICALSYSTEMS", "PATCHSERVER_GENERAL", "SMTP", "SERVERMONITOR", "LUA", "ACCOUNT_PROXY", "CHATSERVER",
	"AUTOTRANS", "TC_TESTCLIENT", "HEALING_EVENTS", "QUEUE", "PATCHCLIENT", "ACTIVITY", "ISM", "SERVERDATA",
	"ACCOUNTLOG", "OBJTRANS", "CHATMAIL", "CHATPRIVATE", "CHATCHANNEL", "CHATLOCAL", "CHATFRIENDS",
	"ACCOUNT_SERVER_GENERAL", "ACCOUNT_SERVER_BILLING_TRANSACTIONS", "VERBOSETRANS", "TRANSSUMMARY",
	"DROPSUMMARY", "KILL_EVENTS", "ITEMGAINED_EVENTS", "MICROTRANSACTIONS", "MAIL_GSL", "ACCOUNT_SERVER_VINDICIA",
	"ACCOUNT_SERVER_WEB", "ACCOUNT_SERVER_XMLRPC", "FRAMEPERF", "LAUNCHER", "AUCTION", "XMPP_GENERAL",
	"XMPP_TRAFFIC", "DEATH", "RESOURCEDB", "UGC", "MINIGAME", "SERVERALERTS", "PATCHSERVER_FORCEUNLOCK",
	"PATCHSERVER_ERRORS", "PATCHSERVER_INFO", "PATCHSERVER_CONNECTIONS", "PATCHSERVER_UPDATE",
	"PATCHSERVER_INCR_UPDATE", "PATCHSERVER_TRANSFER_RATE", "PATCHSERVER_SHUTDOWN", "PATCHSERVER_NOTIFYVIEW",
	"PATCHSERVER_PRUNE", "PATCHSERVER_COMPACT", "PATCHSERVER_MISSING_MIRRORS", "PATCHSERVER_MIRRORING",
	"VELDANEMON", "PERSISTEDSTORE", "THROUGHPUT", "NSTHREADING", "MM_GAMESERVERS", "VOICE_METRICS", "JOBS",
	"MACHINEGROUPS", "CURRENCYEXCHANGE", "GAMEECONOMY", "POSTALERTOBJDUMPS", "WEBREQUESTSERVER_XMLRPC",
	"LOGGED_TRANSACTIONS", "CURRENCYEX_ECONOMY", "ACCOUNT_SERVER_STEAM", "CBMONITOR", "VOICE_CHAT", "MEMREPORT",
	"ERRORTRACKER_DUMP_START", "ERRORTRACKER_DUMP_FINISH", "CHATPERMISSIONS", "HTTP", "REWARDPACK", "POWERTREES",
	"OBJECTDB_PERF", "GROUPPROJECT", "SIMPLYGON", "GATEWAY_SERVER", "GATEWAY_PROXY", "GATEWAY_ACCESS",
	"GATEWAY_LOGIN", "SYMSERVLOOKUP", "ERRORDATA", "ACCOUNT_SERVER_EVENTS", "ACCOUNT_KEY_VALUE", "DUMPDATA",
	"USEREXPERIENCE", "SHUTDOWN", "SERVERLAUNCH", "ITEMASSIGNMENT", "ITEMTRACKING", "GEMS", "PETS", "HOGG",
	"GAMEECON_XP", "GAMEECON_MONEY", "GAMEECON_TIMECURRENCY", "ITEMTRACK_MT", "ITEMTRACK_AUTO",
	"NUMERIC_THRESHOLD", "POWERSID_DUPE_RESET", "ITEM_SALVAGE", "GAMELOGREPORTER_ERRORS", "HELIXON",
	"ERRORTRACKER_UNKNOWNSERVER", "QAFK", "PVP", "ITEM_PROGRESSION", "VELDANERPC", "MAP_BINNING", "JSONRPC", "RPC",
	"SCOREBOARD", "AUDITANALYZER_AUDITEVENT", "ACCOUNT_SERVER_LOGIN", "MAP_TRANSFER",
};
// clang-format on
static_assert(LOG_LAST == 174, "174 log categories");
// The name table is indexed by category number, so enum and table must keep the same order. These
// checks pin three places (entry 7 is "TEST", 15 "COMMANDS", 16 "ERRORS"); a swap elsewhere still
// compiles. A name too few would leave a null last entry, which the scans below would read.
static_assert(LOG_TEST == 7 && LOG_COMMANDS == 15 && LOG_ERRORS == 16, "category numbers");

// Null for a number outside the table, which logCloseCategoryLog relies on to refuse it.
const char *logCategoryName(int category)
{
	return category >= 0 && category < LOG_LAST ? sCategoryNames[category] : NULL;
}

// A linear scan over whole names; -1 for null or an unknown name, the value
// GetTypeAndCategoryFromLogName tests for.
int logCategoryFromName(const char *name)
{
	if (!name)
		return -1;
	for (int i = 0; i < LOG_LAST; i++)
		if (!fast_stricmp(sCategoryNames[i], name))
			return i;
	return -1;
}

// The prefix test is one-sided, so both orders of each pair are tried: with "HTTP" and "HTTPS"
// only the round where i is "HTTP" matches. *first therefore gets the shorter name and *second the
// longer. Two equal names at different indexes match as well.
int logFindPrefixCategoryNames(const char *const *names, int count, int *first, int *second)
{
	for (int i = 0; i < count; i++)
		for (int j = 0; j < count; j++) {
			if (i == j)
				continue;
			size_t n = strlen(names[i]);
			if (!fast_strnicmp(names[i], names[j], n)) {
				if (first)
					*first = i;
				if (second)
					*second = j;
				return 1;
			}
		}
	return 0;
}

void logCheckCategoryNamesTable(const char *const *names, int count)
{
	// Set only when a pair is found, so they may be read only inside the branch.
	int a, b;
	if (logFindPrefixCategoryNames(names, count, &a, &b))
		FatalErrorf("Log category names %s and %s can't both exist, one is a prefix of the other", names[a], names[b]);
}

void logCheckCategoryNames(void)
{
	logCheckCategoryNamesTable(sCategoryNames, LOG_LAST);
}
AUTO_RUN_LATE(logCheckCategoryNames, 10);

// ---- The line --------------------------------------------------------------------------------

static volatile LONGLONG s_lineNumber;

// The 15-character UTC date of the current second, per thread.
static const char *logDateText(void)
{
	static thread_local uint32_t t_second;
	static thread_local char t_text[20];
	uint32_t now = timeSecondsSince2000();
	// The second test covers a thread's first call: t_second starts at 0, and a clock reading of 0
	// would otherwise return the empty text.
	if (now != t_second || !t_text[0]) {
		timeMakeLogDateStringFromSecondsSince2000(t_text, sizeof(t_text), now);
		t_second = now;
	}
	return t_text;
}

// Right-aligned in 6 columns (wider numbers take more).
static int logFormatLineNumber(char *out, int64_t n)
{
	// Digits come out lowest first and are then copied in reverse: 42 is stored as "24" and
	// written as four spaces and "42", returning 6, while 1234567 returns 7. No terminator is
	// written. Nineteen digits and a sign fit the 24 bytes.
	char digits[24];
	int len = 0;
	uint64_t v = n < 0 ? (uint64_t)(-n) : (uint64_t)n;
	// The body runs at least once, so 0 still yields one digit.
	do {
		digits[len++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	if (n < 0)
		digits[len++] = '-';
	int pos = 0;
	for (int i = len; i < 6; i++)
		out[pos++] = ' ';
	while (len)
		out[pos++] = digits[--len];
	return pos;
}

// Appends one line to *out and keeps what is already there. The layout is date, line number,
// type[id], an optional ESC mark, ": ", the message and "\r\n". LogFileParser reads the date and
// number back by position, so the first two columns must not change on one side alone.
int logDefaultVprintf(char **out, const char *fmt, va_list args)
{
	// The atomic step gives two threads different numbers, but their lines may reach the file in
	// the other order.
	int64_t lineNumber = InterlockedIncrement64(&s_lineNumber);
	char small[1024];
	int len = 0;
	char *msg = printfFormatTemp(small, sizeof(small), &len, fmt ? fmt : "", args);
	// One trailing newline is dropped because the line end is added below. A message ending in two
	// newlines keeps one and is therefore escaped.
	if (len && msg[len - 1] == '\n')
		msg[--len] = 0;
	// A newline inside the message would split the record for a reader that works line by line, so
	// such a message is escaped and marked with ESC. A lone carriage return does not trigger this.
	bool escaped = memchr(msg, '\n', (size_t)len) != NULL;

	char prefix[400];
	int p = 0;
	memcpy(prefix, logDateText(), 15);
	p = 15;
	prefix[p++] = ' ';
	p += logFormatLineNumber(prefix + p, lineNumber);
	prefix[p++] = ' ';
	const char *type = GlobalTypeToShortName(GetAppGlobalType());
	const char *id = (const char *)GetAppIDStr();
	// The two caps keep the prefix inside its 400 bytes: 15 for the date, at most 20 for the
	// number, 127 for each name, and 11 for the separators, brackets and ESC mark make 300.
	size_t tl = strlen(type), il = strlen(id);
	if (tl > 127)
		tl = 127;
	if (il > 127)
		il = 127;
	memcpy(prefix + p, type, tl);
	p += (int)tl;
	prefix[p++] = '[';
	memcpy(prefix + p, id, il);
	p += (int)il;
	prefix[p++] = ']';
	if (escaped) {
		memcpy(prefix + p, " ESC ", 5);
		p += 5;
	}
	prefix[p++] = ':';
	prefix[p++] = ' ';
	// The 3 extra bytes are for "\r\n" and the terminator. Escaped text can come out longer than
	// len, so this is a first estimate and not a bound.
	estrReserveCapacity(out, estrLength(out) + (uint32_t)p + (uint32_t)len + 3);
	estrConcat(out, prefix, (uint32_t)p);
	if (escaped)
		estrAppendEscapedCount(out, msg, len, 1);
	else
		estrConcat(out, msg, (uint32_t)len);
	estrConcat(out, "\r\n", 2);
	printfFreeTemp(msg, small);
	return 1;
}

int logDefaultPrintf(char **out, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = logDefaultVprintf(out, fmt, ap);
	va_end(ap);
	return r;
}

// ---- Formatter, output, listeners -------------------------------------------------------

static LogVprintfFunc s_vprintfFunc;
static LogOutputFunc s_outputFunc;

// Null brings back logDefaultVprintf. The previous function is returned so that a caller can
// restore it.
LogVprintfFunc logSetVprintfFunc(LogVprintfFunc fn)
{
	LogVprintfFunc prev = s_vprintfFunc;
	s_vprintfFunc = fn;
	return prev;
}

// Null brings back the category files; the previous function is returned for restoring.
LogOutputFunc logSetOutputFunc(LogOutputFunc fn)
{
	LogOutputFunc prev = s_outputFunc;
	s_outputFunc = fn;
	return prev;
}

// Listeners are added and not removed, so an entry stays valid once it is in the array.
typedef struct LogListener {
	LogListenerFunc callback;
	int category;
	int raw;
} LogListener;
static LogListener **s_listeners;
// Lets log_vprintf skip formatting the bare message a second time when no listener wants it.
static volatile LONG s_rawListeners;
static CRITICAL_SECTION s_listenerLock;
// 0 is untouched, 1 means a thread is initializing the lock, 2 means the lock is ready.
static volatile LONG s_listenerLockInit;

// The one thread that swaps 0 for 1 creates the lock; the others yield until they see 2. The 2
// must come after InitializeCriticalSection, or a waiting thread could enter a lock that does not
// exist yet.
static void listenerLockInit(void)
{
	if (InterlockedCompareExchange(&s_listenerLockInit, 1, 0) == 0) {
		InitializeCriticalSection(&s_listenerLock);
		s_listenerLockInit = 2;
	}
	while (s_listenerLockInit != 2)
		Sleep(0);
}

// A raw listener gets the formatted message alone, the others the whole line with its prefix.
// Listeners are called in the order they were added; a null callback is ignored.
void logAddListener(LogListenerFunc callback, int category, int raw)
{
	if (!callback)
		return;
	listenerLockInit();
	LogListener *l = (LogListener *)calloc(1, sizeof(LogListener));
	l->callback = callback;
	l->category = category;
	l->raw = raw;
	EnterCriticalSection(&s_listenerLock);
	eaPush(&s_listeners, l);
	if (raw)
		InterlockedIncrement(&s_rawListeners);
	LeaveCriticalSection(&s_listenerLock);
}

static void logCallListeners(int category, const char *line, const char *raw)
{
	// The array is created only after listenerLockInit has run, so a non-null array also means the
	// lock can be entered. Without this test, logging before the first listener would enter an
	// uninitialized lock.
	if (!s_listeners)
		return;
	EnterCriticalSection(&s_listenerLock);
	int n = eaSize(&s_listeners);
	// Callbacks run with the lock held, so a slow one holds up other threads that log. The lock
	// can be entered again by its own thread, so a callback that logs to a category it listens to
	// calls itself again.
	for (int i = 0; i < n; i++) {
		LogListener *l = s_listeners[i];
		// raw is null when a raw listener was added after log_vprintf looked at the count; it then
		// gets an empty string for that line.
		if (l->category == LOG_ALL_CATEGORIES || l->category == category)
			l->callback(l->raw ? (raw ? raw : "") : line);
	}
	LeaveCriticalSection(&s_listenerLock);
}

// The pooled "<CATEGORY>.log" of each category.
static std::atomic<const char *> s_categoryPaths[LOG_LAST];

// The file name of a category is built on first use and cached. Two threads may both find the slot
// empty and build the same name, which costs only repeated work, as the text is pooled.
static int logCategoryOutput(int category, const char *line, uint32_t len)
{
	const char *path = NULL;
	if (category >= 0 && category < LOG_LAST) {
		path = s_categoryPaths[category].load(std::memory_order_acquire);
		if (!path) {
			char name[64];
			quick_sprintf(name, sizeof(name), "%s.log", sCategoryNames[category]);
			path = allocAddCaseSensitiveString(name);
			// The release store pairs with the acquire load above: a thread that sees the pointer
			// also sees the characters behind it.
			s_categoryPaths[category].store(path, std::memory_order_release);
		}
	} else {
		// A number outside the table still gets its line written, to a shared file.
		path = allocAddCaseSensitiveString("default.log");
	}
	// Called for its effect; the returned directory is not needed here.
	if (!logDirIsSet())
		logGetDir();
	if (getVerboseLevel() == 2)
		printf_timed("%s", line);
	// The size passed counts the terminator, as in filelog_write.
	return logWriteLocalPooled(path, line, len + 1, kLog_WriteMsg, 0);
}

// Returns what the output step returned, or 0 when logging is disabled or the formatter made no
// line.
int log_vprintf(int category, const char *fmt, va_list args)
{
	if (logIsLoggingDisabled())
		return 0;
	char *raw = NULL;
	// Formatting uses up args, so the raw text works on a copy, taken before the formatter below
	// gets the original.
	if (s_rawListeners) {
		va_list copy;
		va_copy(copy, args);
		estrStackCreate(&raw, 1024);
		estrConcatfv(&raw, fmt, copy);
		va_end(copy);
	}
	char *line = NULL;
	estrStackCreate(&line, 1024);
	int ok = s_vprintfFunc ? s_vprintfFunc(&line, category, fmt, args) : logDefaultVprintf(&line, fmt, args);
	int r = 0;
	// A replacement formatter can drop a line by returning 0: neither the output nor the listeners
	// then see it.
	if (ok && line) {
		if (s_outputFunc)
			r = s_outputFunc(category, line);
		else
			r = logCategoryOutput(category, line, estrLength(&line));
		// Listeners are told whatever the output step returned.
		logCallListeners(category, line, raw);
	}
	estrDestroy(&line);
	estrDestroy(&raw);
	return r;
}

int log_printf(int category, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = log_vprintf(category, fmt, ap);
	va_end(ap);
	return r;
}

int servLog_vprintf(int category, const char *action, const char *fmt, va_list args)
{
	char *text = NULL;
	estrStackCreate(&text, 1024);
	if (fmt && fmt[0])
		estrConcatfv(&text, fmt, args);
	// The text is already formatted and goes in as a "%s" argument, so a percent sign in it is not
	// read as a format again. The body starts with ": " where objLogText puts an object name, so a
	// default line reads "type[id]: : Action(text)".
	int r = log_printf(category, ": %s(%s)", action ? action : "", text ? text : "");
	estrDestroy(&text);
	return r;
}

int servLog(int category, const char *action, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = servLog_vprintf(category, action, fmt, ap);
	va_end(ap);
	return r;
}

// ---- Pairs ---------------------------------------------------------------------------------

struct LogPair {
	// Kept as a pointer and not copied, so the name must live until the pair is written; a string
	// literal does.
	const char *name;
	char value[1];
};

// The pair is scratch memory that logAppendPairs frees. Each pair must therefore be handed to
// exactly one of the pair calls.
LogPair *logPair(const char *name, const char *fmt, ...)
{
	char small[1024];
	int len = 0;
	va_list ap;
	va_start(ap, fmt);
	char *text = printfFormatTemp(small, sizeof(small), &len, fmt ? fmt : "", ap);
	va_end(ap);
	// value[1] inside the struct already counts the terminator, so adding len is enough for the
	// len + 1 bytes copied below.
	LogPair *pair = (LogPair *)ScratchAllocUninit((uint32_t)(sizeof(LogPair) + (size_t)len));
	pair->name = name;
	memcpy(pair->value, text, (size_t)len + 1);
	printfFreeTemp(text, small);
	return pair;
}

// Quotes are added only where a reader would need them: 5 becomes Name 5, Big Sword becomes Name
// "Big Sword", a value holding a quote is also escaped, and a null or empty one becomes "". A
// separating space goes in front unless the text is still empty.
static void logAppendNameValue(char **estr, const char *name, const char *value)
{
	if (estrLength(estr))
		estrConcat(estr, " ", 1);
	estrAppend2(estr, name ? name : "");
	estrConcat(estr, " ", 1);
	if (!value || !value[0]) {
		estrConcat(estr, "\"\"", 2);
	} else if (strchr(value, '"')) {
		estrConcat(estr, "\"", 1);
		estrAppendEscaped(estr, value);
		estrConcat(estr, "\"", 1);
	} else if (strchr(value, ' ')) {
		estrConcat(estr, "\"", 1);
		estrAppend2(estr, value);
		estrConcat(estr, "\"", 1);
	} else {
		estrAppend2(estr, value);
	}
}

void logAppendPairs(char **estr, va_list pairs)
{
	LogPair *pair;
	// The argument list must end with a null pointer, or the loop reads past the arguments.
	while ((pair = va_arg(pairs, LogPair *)) != NULL) {
		logAppendNameValue(estr, pair->name, pair->value);
		// Reading and freeing go together, so a pair cannot be used again after this call.
		ScratchFree(pair);
	}
}

void logPairsFromArgs(char **estr, ...)
{
	va_list ap;
	va_start(ap, estr);
	logAppendPairs(estr, ap);
	va_end(ap);
}

int servLogWithPairs(int category, const char *action, ...)
{
	char *text = NULL;
	estrStackCreate(&text, 1024);
	va_list ap;
	va_start(ap, action);
	// Runs even when logging is disabled: the caller has already allocated the pairs, and an early
	// return here would leave them unfreed.
	logAppendPairs(&text, ap);
	va_end(ap);
	int r = servLog(category, action, "%s", text ? text : "");
	estrDestroy(&text);
	return r;
}

int servLogWithNameValues(int category, const char *action, ...)
{
	char *text = NULL;
	estrStackCreate(&text, 1024);
	va_list ap;
	va_start(ap, action);
	const char *name;
	// Arguments alternate name, value, and a null name ends them. A missing value would make the
	// terminator be taken as a value and the loop run on.
	while ((name = va_arg(ap, const char *)) != NULL) {
		const char *value = va_arg(ap, const char *);
		devassert(value);
		logAppendNameValue(&text, name, value);
	}
	va_end(ap);
	int r = servLog(category, action, "%s", text ? text : "");
	estrDestroy(&text);
	return r;
}

// ---- Structs ----------------------------------------------------------------------------------

static std::atomic<LogStructTextFunc> s_structTextWriter{nullptr};

// Until a writer is set, or after null is passed, the struct calls still log, but with empty text,
// as in "Action()".
LogStructTextFunc logSetStructTextWriter(LogStructTextFunc fn)
{
	return s_structTextWriter.exchange(fn);
}

static void logAppendStructText(char **estr, ParseTable *table, const void *structptr)
{
	LogStructTextFunc writer = s_structTextWriter.load();
	if (writer && table && structptr)
		writer(estr, table, structptr);
}

int servLogWithStruct(int category, const char *action, const void *structptr, ParseTable *table)
{
	if (logIsLoggingDisabled())
		return 0;
	char *text = NULL, *escaped = NULL;
	estrStackCreate(&text, 1024);
	estrStackCreate(&escaped, 1024);
	logAppendStructText(&text, table, structptr);
	// The text is escaped before it enters the line, whereas objLogWithStruct passes it on as
	// written and leaves newlines to the line formatter.
	estrAppendEscapedCount(&escaped, text, estrLength(&text), 1);
	int r = servLog(category, action, "%s", escaped ? escaped : "");
	estrDestroy(&escaped);
	estrDestroy(&text);
	return r;
}

// ---- Objects -------------------------------------------------------------------------------

static void logAppendObjectName(char **estr, int objType, int objID, int ownerID, const char *objName,
	const char *ownerName)
{
	// A name that contains "]" is taken as a finished description, such as logMakeObjectName
	// produces, and is used as it stands; the type, IDs and owner are then ignored.
	if (objName && strchr(objName, ']')) {
		estrAppend2(estr, objName);
		return;
	}
	estrAppend2(estr, GlobalTypeToShortName((GlobalType)objType));
	estrConcatf(estr, "[%d", objID);
	// With T for the type's short name, object 12 with owner 7 and names Bob and al gives T[12@7
	// Bob@al]. An owner ID of 0 is left out, giving T[12 Bob@al].
	if (ownerID)
		estrConcatf(estr, "@%d", ownerID);
	if (objName || ownerName) {
		estrConcat(estr, " ", 1);
		if (objName)
			estrAppend2(estr, objName);
		if (ownerName) {
			estrConcat(estr, "@", 1);
			estrAppend2(estr, ownerName);
		}
	}
	estrConcat(estr, "]", 1);
}

char *logMakeObjectName(char *buf, int size, int objType, int objID, int ownerID, const char *objName,
	const char *ownerName)
{
	if (!buf || size <= 0)
		return buf;
	char *text = NULL;
	estrStackCreate(&text, 1024);
	logAppendObjectName(&text, objType, objID, ownerID, objName, ownerName);
	int len = (int)estrLength(&text);
	// With size 20, a text of up to 18 characters is copied whole; a longer one becomes 15
	// characters, "...]" and the terminator, exactly 20 bytes. The closing "]" is kept so that
	// logAppendObjectName still recognizes the result as finished.
	if (len > size - 2 && size >= 6) {
		// Cut to size - 5 characters, then "..." before the closing "]".
		int keep = size - 5;
		memcpy(buf, text, (size_t)keep);
		memcpy(buf + keep, "...]", 5);
	} else if (len < size) {
		memcpy(buf, text, (size_t)len + 1);
	} else {
		// Too small for the shortened form and for the text: the result is empty rather than cut.
		buf[0] = 0;
	}
	estrDestroy(&text);
	return buf;
}

static int objLogText(int category, int objType, int objID, int ownerID, const char *objName,
	const char *ownerName, const char *action, const char *extra, const char *text)
{
	char *desc = NULL;
	estrStackCreate(&desc, 1024);
	logAppendObjectName(&desc, objType, objID, ownerID, objName, ownerName);
	// The extra text gets its own brackets after the object, as in T[12 Bob][extra]: Action(text).
	if (extra && extra[0])
		estrConcatf(&desc, "[%s]", extra);
	int r = log_printf(category, "%s: %s(%s)", desc, action ? action : "", text ? text : "");
	estrDestroy(&desc);
	return r;
}

int objLog_vprintf(int category, int objType, int objID, int ownerID, const char *objName, const void *unused,
	const char *ownerName, const char *action, const char *extra, const char *fmt, va_list args)
{
	(void)unused;
	char *text = NULL;
	estrStackCreate(&text, 1024);
	if (fmt && fmt[0])
		estrConcatfv(&text, fmt, args);
	int r = objLogText(category, objType, objID, ownerID, objName, ownerName, action, extra, text);
	estrDestroy(&text);
	return r;
}

int objLog(int category, int objType, int objID, int ownerID, const char *objName, const void *unused,
	const char *ownerName, const char *action, const char *extra, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = objLog_vprintf(category, objType, objID, ownerID, objName, unused, ownerName, action, extra, fmt, ap);
	va_end(ap);
	return r;
}

int objLogWithPairs(int category, int objType, int objID, int ownerID, const char *objName, const void *unused,
	const char *ownerName, const char *action, const char *extra, ...)
{
	(void)unused;
	char *text = NULL;
	estrStackCreate(&text, 1024);
	va_list ap;
	va_start(ap, extra);
	// As in servLogWithPairs, the pairs must be consumed even when logging is disabled.
	logAppendPairs(&text, ap);
	va_end(ap);
	int r = objLogText(category, objType, objID, ownerID, objName, ownerName, action, extra, text);
	estrDestroy(&text);
	return r;
}

int objLogWithStruct(int category, int objType, int objID, int ownerID, const char *objName, const void *unused,
	const char *ownerName, const char *action, const char *extra, const void *structptr, ParseTable *table)
{
	(void)unused;
	// Nothing was allocated by the caller here, so leaving early is fine and saves writing out the
	// struct.
	if (logIsLoggingDisabled())
		return 0;
	char *text = NULL;
	estrStackCreate(&text, 1024);
	logAppendStructText(&text, table, structptr);
	int r = objLogText(category, objType, objID, ownerID, objName, ownerName, action, extra, text);
	estrDestroy(&text);
	return r;
}

// ---- Named files ---------------------------------------------------------------------------

int filelog_write(const char *name, const char *text, uint32_t flags, uint32_t value)
{
	if (logIsLoggingDisabled() || !text)
		return 0;
	if (!name)
		name = "default";
	// An absolute name does not depend on the log directory, so the directory is then not looked
	// up.
	if (!logDirIsSet() && !fileIsAbsolutePath(name))
		logGetDir();
	char buf[260];
	// A dot anywhere in the name, folders included, counts as an extension and keeps ".log" from
	// being added. buf is declared outside the branch because name may point into it until the
	// write below.
	if (!strchr(name, '.')) {
		quick_sprintf(buf, sizeof(buf), "%s.log", name);
		name = buf;
	}
	if (getVerboseLevel() == 2)
		printf_timed("%s", text);
	return logWriteLocal(name, text, (uint32_t)strlen(text) + 1, flags | kLog_WriteMsg, value);
}

static int filelogVprintfFlags(const char *name, uint32_t flags, const char *fmt, va_list args)
{
	if (logIsLoggingDisabled())
		return 0;
	char *line = NULL;
	estrStackCreate(&line, 1024);
	logDefaultVprintf(&line, fmt, args);
	int r = filelog_write(name, line, flags, 0);
	estrDestroy(&line);
	return r;
}

int filelog_vprintf(const char *name, const char *fmt, va_list args)
{
	return filelogVprintfFlags(name, 0, fmt, args);
}

int filelog_printf(const char *name, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = filelogVprintfFlags(name, 0, fmt, ap);
	va_end(ap);
	return r;
}

int filelog_vprintfEcho(int echo, const char *name, const char *fmt, va_list args)
{
	if (logIsLoggingDisabled())
		return 0;
	char *line = NULL;
	estrStackCreate(&line, 1024);
	logDefaultVprintf(&line, fmt, args);
	int r = filelog_write(name, line, 0, 0);
	// The echo follows the write and is left out when the write returned 0.
	if (echo && r)
		printf_timed("%s", line);
	estrDestroy(&line);
	return r;
}

int filelog_printfZipped(const char *name, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// The zip option travels with each line, and the value sent beside it is 0, the argument in
	// which logSetFileOptions passes its rotation minutes.
	int r = filelogVprintfFlags(name, kLog_SetOptions | kLog_Zip, fmt, ap);
	va_end(ap);
	return r;
}

int filelog_printStruct(const char *name, const char *action, const void *structptr, ParseTable *table)
{
	if (logIsLoggingDisabled())
		return 0;
	char *text = NULL;
	estrStackCreate(&text, 1024);
	logAppendStructText(&text, table, structptr);
	int r = filelog_printf(name, ": %s(%s)", action ? action : "", text ? text : "");
	estrDestroy(&text);
	return r;
}

// ---- File controls ---------------------------------------------------------------------------

int logSetFileOptions(const char *path, int fixedRotation, int rotateMinutes, int zip, int flushEachWrite)
{
	// clang-format off
	assertmsg(!rotateMinutes || (24*60) % rotateMinutes == 0, "rotateMinutes must be an even divider of 24 hours");
	// clang-format on
	if (rotateMinutes < 0 || (rotateMinutes && (24 * 60) % rotateMinutes != 0))
		return 0;
	// Only divisors of 1440 get here: 90 passes (16 periods a day), 100 leaves 40 over and is
	// refused, 0 is allowed. The options go out with an empty text and without kLog_WriteMsg, the
	// flag filelog_write adds for real text.
	uint32_t flags = kLog_SetOptions | (zip ? kLog_Zip : 0) | (flushEachWrite ? kLog_FlushEachWrite : 0) |
		(fixedRotation ? kLog_FixedRotation : 0);
	logWriteLocal(path, "", 1, flags, (uint32_t)rotateMinutes);
	return 1;
}

int logCloseLogFile(const char *path)
{
	logWriteLocal(path, "", 1, kLog_Close, 0);
	return 1;
}

int logCloseCategoryLog(int category)
{
	const char *name = logCategoryName(category);
	if (!name)
		return 0;
	return logCloseLogFile(name);
}

int logCloseAndRenameLogFile(const char *path, const char *newPath)
{
	// The new name travels in the text argument, its terminator counted in the size; a null name
	// is sent as an empty string of size 1.
	logWriteLocal(path, newPath ? newPath : "", newPath ? (uint32_t)strlen(newPath) + 1 : 1,
		kLog_Close | kLog_RenameOnClose, 0);
	return 1;
}

int logCloseAllLogs(void)
{
	logWriteLocal(NULL, NULL, 0, kLog_CloseAll, 0);
	return 1;
}

// ---- Overridable functions and hooks --------------------------------------------------------

void DEFAULT_LATELINK_logFlush(void)
{
}

void DEFAULT_LATELINK_LoggingResizeHappened(int slotSize, int oldSlots, int newSlots, int maxSlots)
{
	(void)slotSize;
	(void)oldSlots;
	(void)newSlots;
	(void)maxSlots;
}

const char *DEFAULT_LATELINK_GetLoggingStatusString(void)
{
	static char *s_status;
	if (logIsLoggingDisabled())
		return "LOGGING DISABLED";
	// The string belongs to this function and is rewritten by the next call, so callers must not
	// free it or keep it.
	estrPrintf(&s_status, "Logging locally to %s.%s%s%s", logGetDir(), logIsHighPerformance() ? "(High Performance)" : "",
		ZipAllLogs ? "(ZipAll)" : "", logIsAutoRotating() ? "(AutoRotate)" : "");
	return s_status;
}

const char *DEFAULT_LATELINK_GetExtraInfoForLogPrintf(void)
{
	return NULL;
}

static LogTextHook s_textHook;
static LogQueryHook s_queryHook1, s_queryHook2;

void logSetTextHook(LogTextHook fn)
{
	s_textHook = fn;
}

int logCallTextHook(int a, int b, const char *fmt, va_list args)
{
	// Without a hook the message is not even formatted, and 0 tells the caller that nobody
	// received it.
	if (!s_textHook)
		return 0;
	char small[1024];
	int len = 0;
	char *text = printfFormatTemp(small, sizeof(small), &len, fmt ? fmt : "", args);
	// The text is released right after the hook returns, so a hook that needs it later must copy
	// it.
	s_textHook(a, b, text);
	printfFreeTemp(text, small);
	return 1;
}

int logTextHookf(int a, int b, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = logCallTextHook(a, b, fmt, ap);
	va_end(ap);
	return r;
}

void logSetQueryHook1(LogQueryHook fn)
{
	s_queryHook1 = fn;
}

int logCallQueryHook1(void)
{
	return s_queryHook1 ? s_queryHook1() : 0;
}

void logSetQueryHook2(LogQueryHook fn)
{
	s_queryHook2 = fn;
}

int logCallQueryHook2(void)
{
	return s_queryHook2 ? s_queryHook2() : 0;
}

// ---- Commands --------------------------------------------------------------------------------

AUTO_COMMAND ACMD_EXTERN_C;
void GenerateLog(int n)
{
	if (n <= 0)
		return;
	// One byte more than n for the terminator; the written line is longer than n by the default
	// prefix and line end.
	char *text = (char *)malloc((size_t)n + 1);
	if (!text)
		return;
	memset(text, 'a', (size_t)n);
	text[n] = 0;
	filelog_printf("C:/testing.log", "%s", text);
	free(text);
}

AUTO_COMMAND ACMD_EXTERN_C;
void LogNow(const char *pLog)
{
	log_printf(LOG_TEST, "%s", pLog ? pLog : "");
}

static int s_spamPerSecond;

static void StartSpammingLogsCB(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	(void)userData;
	for (int i = 0; i < s_spamPerSecond; i++) {
		int category = (int)(randomU32Seeded(NULL, (RandType)0) % LOG_LAST);
		uint32_t r1 = randomU32Seeded(NULL, (RandType)0), r2 = randomU32Seeded(NULL, (RandType)0);
		// Each factor lies between 10 and 100, so lengths run from 100 to 10000, with short ones
		// more frequent than long ones.
		int len = (int)((r1 % 91 + 10) * (r2 % 91 + 10));
		char *text = (char *)malloc((size_t)len + 1);
		if (!text)
			return;
		for (int j = 0; j < len; j++)
			text[j] = (char)('a' + j % 26);
		text[len] = 0;
		log_printf(category, "This is a spam log from StartSpammingLogs for testing purposes: %s", text);
		free(text);
	}
}

AUTO_COMMAND ACMD_EXTERN_C;
void StartSpammingLogs(int iNumPerSecond)
{
	// The callback reads this count on each tick, so a later call changes the rate of a callback
	// already running; 0 or less makes the tick write nothing.
	s_spamPerSecond = iNumPerSecond;
	TimedCallback_Add(StartSpammingLogsCB, NULL, 1.0f, "Add:StartSpammingLogsCB");
}

void continuousBuilderLog(int flags, const char *format, ...)
{
	if (!IsContinuousBuilder)
		return;
	va_list args;
	va_start(args, format);
	// The name already has a dot, so filelog_write uses it unchanged.
	filelog_vprintf("continuousBuilder.log", format, args);
	va_end(args);
}
