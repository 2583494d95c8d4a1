/*
 * Exercises the error layer from its entry points to the places a message can reach: the callback
 * on top of the stack, the log writers, the send hook, the alert hook and the assertion handler.
 * Small recorders stand at these places and copy what arrives, since a record is only valid during
 * its callback. The callback stack, mode flags, hooks, repeat table and occurrence counts outlive
 * a single test. Scope objects or closing calls therefore put them back, and tests use message
 * texts and source positions of their own. Deferred messages wait in lists until ErrorOncePerFrame
 * shows them on the calling thread.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_startup.h"
#include "hk_threads.h"
#include "AtExit.h"
#include "AppLocale.h"
#include "error.h"
#include "error_h_ast.h"
#include "floorhooks.h"
#include "error_h_enums.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserclone.h"
#include "estring.h"
#include "file.h"
#include "superassert.h"
#include "alerts.h"
#include "GlobalTypes.h"
#include "hk_printcapture.h"
#include "printsink.h"
#include "timing.h"
#include "StatusReporting.h"
#include "textparserwrite.h"
#include "trivia.h"
#include "trivia_h_ast.h"
#include "utils.h"
#include "stringcache.h"

namespace {

// The layer alone: no data-file attribution and no latest-version check
// (errorauthor_test covers them).
struct LayerAlone : testing::Environment {
	// The current services are read first and written back with two members cleared, so the others
	// stay installed. An environment's SetUp runs before the first test.
	void SetUp() override
	{
		ErrorUpperServices up;
		errorGetUpperServices(&up);
		up.findAuthor = nullptr;
		up.isGettingLatestVersion = nullptr;
		errorSetUpperServices(&up);
	}
};
testing::Environment *const kLayerAlone = testing::AddGlobalTestEnvironment(new LayerAlone);

// Forces production mode with 1 or development mode with 0. The destructor ends the forcing with
// -1 and does not go back to an earlier forced value, so two of these must not be nested.
struct ProductionScope {
	explicit ProductionScope(int on) { fileSetForceProductionMode(on); }
	~ProductionScope() { fileSetForceProductionMode(-1); }
};

// A callback that keeps copies of what reached it, with the record's flags.
struct Seen {
	std::string text, msg;
	int type, report, forceShow, forceSendStack, errorCount;
};

// Formats the record while it is still valid. The formatted text may carry a file header and
// details, whereas msg holds the bare message, so both are kept.
void collect(ErrorMessage *em, void *user)
{
	auto *v = (std::vector<Seen> *)user;
	v->push_back({ errorFormatErrorMessage(em), em->estrMsg ? em->estrMsg : "", em->errorType, em->Report,
		em->ForceShow, em->ForceSendStack, em->errorCount });
}

// The destructor pops whatever callback is on top, so anything pushed after a Collector has to be
// popped before it goes out of scope.
struct Collector {
	std::vector<Seen> seen;
	Collector() { errorfPushCallback(collect, &seen); }
	~Collector() { errorfPopCallback(); }
};

// Source positions of their own, so occurrence counts start at 1.
void errorAtOneLine(int report, const char *text)
{
	// Every call reports the same file and line, so calls from different tests lines share one
	// occurrence count.
	Errorf(report, "counted.c", 77, "%s", text);
}

} // namespace

TEST(Errorf, TextAndSourcePosition)
{
	HkAssertRecorder rec;
	// The position is worked out one line ahead, because it must name the line of the Errorf call
	// below.
	int line = __LINE__ + 1;
	Errorf(1, __FILE__, line, "bad value %d in %s", 5, "x.def");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
	EXPECT_STREQ(rec.last().text, "bad value 5 in x.def");
	EXPECT_STREQ(rec.last().file, __FILE__);
	EXPECT_EQ(rec.last().line, line);
}

TEST(Errorf, RepeatedReportedMessageIsDispatchedOnce)
{
	Collector c;
	Errorf(1, "dup.c", 1, "same text %d", 1);
	Errorf(1, "dup.c", 2, "SAME TEXT %d", 1);  // keys compare without regard to case
	ASSERT_EQ(c.seen.size(), 1u);
	EXPECT_EQ(c.seen[0].report, 1);

	// Report flag 0: never deduplicated, always shown.
	Errorf(0, "dup.c", 3, "unreported");
	Errorf(0, "dup.c", 3, "unreported");
	ASSERT_EQ(c.seen.size(), 3u);
	EXPECT_EQ(c.seen[2].report, 0);
	EXPECT_EQ(c.seen[2].forceShow, 1);

	// With always-dispatch the duplicate arrives, its Report cleared.
	errorfSetAlwaysDispatch(1);
	// The text is written out here and was formatted from "same text %d" above. It still counts as
	// a repeat, so the finished text is what is compared.
	Errorf(1, "dup.c", 4, "same text 1");
	errorfSetAlwaysDispatch(0);
	ASSERT_EQ(c.seen.size(), 4u);
	EXPECT_EQ(c.seen[3].report, 0);

	// Same message about two data files: two keys.
	ErrorFilenamef("dup.c", 5, "a.def", "missing field");
	ErrorFilenamef("dup.c", 5, "b.def", "missing field");
	ErrorFilenamef("dup.c", 5, "a.def", "missing field");
	EXPECT_EQ(c.seen.size(), 6u);
}

TEST(Errorf, OccurrenceCountPerSourcePosition)
{
	// Production mode is forced because the unreported third call is counted only there.
	ProductionScope prod(1);
	HkAssertRecorder rec;
	errorAtOneLine(1, "one");
	errorAtOneLine(1, "two");
	errorAtOneLine(0, "three");
	ASSERT_EQ(rec.count(), 3);
	EXPECT_EQ(rec.at(0).errorCount, 1);
	EXPECT_EQ(rec.at(1).errorCount, 2);
	EXPECT_EQ(rec.at(2).errorCount, 3);  // unreported ones count outside development mode
	// Forgets all counts, so the same position begins again at 1.
	errorResetCounts();
	errorAtOneLine(1, "four");
	EXPECT_EQ(rec.last().errorCount, 1);
}

TEST(Errorf, ShownMessagesAreNotCountedInDevelopmentMode)
{
	// In development mode a shown message leaves the count alone, so the reported one after it at
	// the same position is the first, not the second.
	ProductionScope dev(0);
	HkAssertRecorder rec;
	Errorf(0, "devcount.c", 5, "shown");
	EXPECT_EQ(rec.last().errorCount, 0);
	Errorf(1, "devcount.c", 5, "reported");
	EXPECT_EQ(rec.last().errorCount, 1);
	FatalErrorf("fatal %d", 1);
	EXPECT_EQ(rec.last().errorCount, 0);  // no source position
}

TEST(Errorf, DataFileHeaderAndDetails)
{
	HkAssertRecorder rec;
	ErrorFilenamef(__FILE__, __LINE__, "defs/powers/fire.power", "Unknown power %s", "Blaze");
	std::string text = rec.last().text;
	// The header is compared only up to "Status:", so what the author lookup answers does not
	// matter here.
	EXPECT_EQ(text.rfind("File: defs/powers/fire.power\nLast Author/Status:", 0), 0u) << text;
	// The line end and "Unknown power Blaze" make 20 characters, so the message must close the
	// text with nothing behind it.
	EXPECT_EQ(text.substr(text.size() - 20), "\nUnknown power Blaze") << text;
	EXPECT_STREQ(rec.last().msg, "Unknown power Blaze");
	EXPECT_STREQ(rec.last().datafile, "defs/powers/fire.power");

	// Details are set aside for the next message of this thread, which appends them and uses them
	// up.
	ErrorDetailsf("pass %d", 2);
	Errorf(1, __FILE__, __LINE__, "with details");
	EXPECT_STREQ(rec.last().text, "with details\n\nDetails: pass 2");
	Errorf(1, __FILE__, __LINE__, "details are used once");
	EXPECT_STREQ(rec.last().text, "details are used once");

	// A FATAL message does not append its details.
	ErrorDetailsf("hidden");
	FatalErrorf("fatal with details");
	EXPECT_STREQ(rec.lastKind(HK_RAISED_FATAL_ERROR).text, "fatal with details");
}

namespace {
DWORD WINAPI errorOnOtherThread(void *)
{
	Errorf(1, "thread.c", 1, "from the other thread");
	return 0;
}
} // namespace

TEST(Errorf, DetailsStayOnTheirThread)
{
	HkAssertRecorder rec;
	// The details are set before the other thread reports. If they were shared, that message would
	// carry them and use them up, and the one reported here later would have none.
	ErrorDetailsf("main thread details");
	HANDLE t = CreateThread(nullptr, 0, errorOnOtherThread, nullptr, 0, nullptr);
	ASSERT_TRUE(t);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_STREQ(rec.last().text, "from the other thread");
	Errorf(1, "thread.c", 2, "main");
	EXPECT_STREQ(rec.last().text, "main\n\nDetails: main thread details");
}

TEST(Errorf, FatalGoesThroughTheFatalHandlerThenTheCallback)
{
	HkAssertRecorder rec;
	// One fatal error is recorded twice: first as the assertion raised by the fatal handler, then
	// as the message given to the ordinary callback. The recorder lets the assertion return,
	// otherwise the second step would not be reached.
	FatalErrorf("Both elementsize and max elements must be positive!");
	ASSERT_EQ(rec.count(), 2);
	EXPECT_EQ(rec.at(0).kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_STREQ(rec.at(0).expr, "0");
	EXPECT_STREQ(rec.at(0).msg, "Both elementsize and max elements must be positive!");
	EXPECT_EQ(rec.at(1).kind, HK_RAISED_FATAL_ERROR);
	EXPECT_STREQ(rec.at(1).text, "Both elementsize and max elements must be positive!");

	// A replaced handler that returns: the ordinary callback still runs.
	static int fatalCalls;
	fatalCalls = 0;
	errorfSetFatalCallback([](ErrorMessage *, void *) { fatalCalls++; }, nullptr);
	rec.clear();
	FatalErrorf("second fatal");
	// The fatal handler is global, so the default one is installed again before the checks.
	errorfSetFatalCallback(defaultFatalErrorCallback, nullptr);
	EXPECT_EQ(fatalCalls, 1);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ERROR);
}

TEST(Errorf, CallstackFlagAndAlerts)
{
	Collector c;
	// The fourth argument asks for no stack: 0 sends one with the error and 1 leaves it out.
	ErrorfCallstackInternal(1, "cs.c", 1, 0, "with stack");
	ErrorfCallstackInternal(1, "cs.c", 2, 1, "without stack");
	Errorf(1, "cs.c", 3, "plain");  // NoCallStacksOnErrors defaults to 1
	ASSERT_EQ(c.seen.size(), 3u);
	EXPECT_EQ(c.seen[0].forceSendStack, 1);
	EXPECT_EQ(c.seen[1].forceSendStack, 0);
	EXPECT_EQ(c.seen[2].forceSendStack, 0);

	// Alerts: never reported, never deduplicated, always shown.
	Alertf("al.c", 4, "disk %d%% full", 93);
	Alertf("al.c", 4, "disk %d%% full", 93);
	ASSERT_EQ(c.seen.size(), 5u);
	EXPECT_EQ(c.seen[4].type, ERRORTYPE_ALERT);
	EXPECT_EQ(c.seen[4].report, 0);
	EXPECT_EQ(c.seen[4].text, "disk 93% full");
}

TEST(Errorf, FormattedTextIsBuiltOnce)
{
	static const char *first, *second;
	static std::string text;
	// The callback formats the same record twice. Equal pointers show that the second call
	// returned the stored text, and a copy is taken because the record does not outlive the
	// callback.
	errorfPushCallback([](ErrorMessage *em, void *) {
		first = errorFormatErrorMessage(em);
		second = errorFormatErrorMessage(em);
		text = second;
	}, nullptr);
	Errorf(0, "once.c", 1, "built %s", "once");
	errorfPopCallback();
	EXPECT_EQ(first, second);
	EXPECT_EQ(text, "built once");
}

TEST(Errorf, CallbackStackAndIgnoreAll)
{
	std::vector<Seen> a, b;
	// The callback pushed last gets the message alone. Nothing is passed on to the one below it
	// until the top one is popped.
	errorfPushCallback(collect, &a);
	errorfPushCallback(collect, &b);
	Errorf(0, "cb.c", 1, "to b");
	errorfPopCallback();
	Errorf(0, "cb.c", 2, "to a");
	errorfPopCallback();
	ASSERT_EQ(a.size(), 1u);
	ASSERT_EQ(b.size(), 1u);
	EXPECT_EQ(a[0].text, "to a");
	EXPECT_EQ(b[0].text, "to b");

	// The current callback, for a pushed one that passes reports on.
	ErrorCallback before = nullptr, now = nullptr;
	void *beforeData = &a, *nowData = nullptr;
	// Asks for the callback together with its user pointer, since a pushed callback needs both to
	// pass a message on to the former one.
	errorfGetCallback(&before, &beforeData);
	ASSERT_NE(before, nullptr); // defaultErrorCallback when nothing is pushed
	errorfPushCallback(collect, &b);
	errorfGetCallback(&now, &nowData);
	EXPECT_EQ(now, &collect);
	EXPECT_EQ(nowData, &b);
	errorfPopCallback();
	errorfGetCallback(&now, &nowData);
	EXPECT_EQ(now, before);
	EXPECT_EQ(nowData, beforeData);

	Collector c;
	// This flag drops a message before any callback sees it, fatal ones included, and FatalErrorf
	// returns to its caller.
	IgnoreAllErrors = 1;
	Errorf(0, "cb.c", 3, "dropped");
	FatalErrorf("dropped too");
	IgnoreAllErrors = 0;
	EXPECT_TRUE(c.seen.empty());
}

namespace {

// Replaces members of the error layer's upper services while it lives.
struct ServicesScope {
	ErrorUpperServices saved, now;
	ServicesScope()
	{
		errorGetUpperServices(&saved);
		now = saved;
	}
	void apply() { errorSetUpperServices(&now); }
	~ServicesScope() { errorSetUpperServices(&saved); }
};

std::vector<std::string> gUserGroups;
std::vector<const char *> gUserGroupPtrs;

// Returns pointers into the strings of gUserGroups, so that list must not change while the answer
// is in use. The pointer array is rebuilt on each call and so follows the list a test sets.
const char *const *testUserGroups(int *count)
{
	gUserGroupPtrs.clear();
	for (const std::string &g : gUserGroups)
		gUserGroupPtrs.push_back(g.c_str());
	*count = (int)gUserGroupPtrs.size();
	return gUserGroupPtrs.data();
}

} // namespace

TEST(Errorf, GroupRelevanceWithoutSourceControl)
{
	// The layer's own answer when no user-group source is installed: "All"
	// in development mode, no groups in production.
	ServicesScope sv;
	sv.now.userGroups = nullptr;
	sv.apply();
	// With noAll at 0, "All" is added to a list that names a group, which makes "Art, Code|Design"
	// match a user in "All". An empty list gets no such addition, and a list of separators names
	// no group. Names compare without regard to case.
	struct Case { const char *list; int noAll; int dev; int expect; } cases[] = {
		{ "", 0, 1, 0 },
		{ nullptr, 0, 1, 0 },
		{ "Art, Code|Design", 0, 1, 1 },    // "All" is added, and the user is in "All"
		{ "Art, Code|Design", 1, 1, 0 },
		{ "Art, all|Design", 1, 1, 1 },
		{ "  ,|  ", 1, 1, 0 },
		{ "Art, Code|Design", 0, 0, 0 },    // production: the user has no groups
	};
	for (const Case &c : cases) {
		ProductionScope mode(c.dev ? 0 : 1);
		EXPECT_EQ(errorGroupIsRelevantEx(c.list, c.noAll), c.expect) << (c.list ? c.list : "(null)") << " " << c.noAll;
	}
	ProductionScope prod(1);
	// While the last-author lookup is disabled, every list counts as relevant, even an empty one
	// and even for a user without groups.
	disableLastAuthor(1);
	EXPECT_EQ(errorGroupIsRelevant("Art"), 1);
	EXPECT_EQ(errorGroupIsRelevant(""), 1);
	disableLastAuthor(0);
	EXPECT_EQ(errorGroupIsRelevant("Art"), 0);
}

TEST(Errorf, GroupListsAreSplitAndBounded)
{
	ServicesScope sv;
	sv.now.userGroups = testUserGroups;
	sv.apply();
	std::string longName(200, 'L');
	// The user belongs to a group with exactly the first 127 letters of the long name. If a longer
	// name were cut instead of passed over, the 200-letter one would match by mistake.
	std::string cut127 = longName.substr(0, 127);
	gUserGroups = { "Code", "Audio", cut127 };

	// 300 names: the list is read up to its 256th name.
	auto listWith = [](int count, int matchAt) {
		std::string s;
		// Puts the only matching name at a chosen place and rotates three separators: the list
		// begins "G0, G1,,|G2 | G3". The doubled comma makes empty names, which must not count
		// towards the 256.
		for (int i = 0; i < count; i++) {
			if (i)
				s += (i % 3 == 0) ? " | " : (i % 3 == 1 ? ", " : ",,|");
			s += i == matchAt ? "code" : "G" + std::to_string(i);
		}
		return s;
	};
	struct Case { std::string list; int noAll; int expect; } cases[] = {
		{ "Art, Code|Design", 1, 1 },        // the second name, after ", "
		{ "Art, Design|Audio", 1, 1 },       // the third, after "|"
		{ "Art, Design|Props", 1, 0 },
		{ "Art,Design", 0, 0 },              // "All" added, but the user is not in "All"
		{ "Codes Aud", 1, 0 },               // whole names only
		{ listWith(300, 0), 1, 1 },
		{ listWith(300, 255), 1, 1 },        // the 256th name is read
		{ listWith(300, 256), 1, 0 },        // the 257th is not
		{ listWith(300, 299), 1, 0 },
		{ longName, 1, 0 },                  // 200 characters: names no group
		{ "Art " + longName + " Audio", 1, 1 }, // and does not stop the list
		{ cut127, 1, 1 },                    // 127 characters still compare
	};
	for (const Case &c : cases)
		EXPECT_EQ(errorGroupIsRelevantEx(c.list.c_str(), c.noAll), c.expect) << c.list.substr(0, 60);

	// A user in "All" matches through the added name. With noAll set nothing is added, and the
	// list "Art" names no group of the user.
	gUserGroups = { "All" };
	EXPECT_EQ(errorGroupIsRelevant("Art"), 1);
	EXPECT_EQ(errorGroupIsRelevantEx("Art", 1), 0);
	gUserGroups.clear();
	EXPECT_EQ(errorGroupIsRelevant("All"), 0);
}

TEST(Errorf, VerboseLevelIsTheLargerOfBoth)
{
	EXPECT_EQ(getVerboseLevel(), 0);
	verboseSetLevel(2);
	// The level and the code level are kept apart and the larger one counts: 2 and 1 give 2, then
	// 2 and 5 give 5. Both go back to 0, as other tests may print by level.
	verboseSetCodeLevel(1);
	EXPECT_EQ(getVerboseLevel(), 2);
	verboseSetCodeLevel(5);
	EXPECT_EQ(getVerboseLevel(), 5);
	verboseSetLevel(0);
	verboseSetCodeLevel(0);
	EXPECT_EQ(getVerboseLevel(), 0);
}

namespace {
// Log writers that record what the layer logs, in order, with the number of
// assertions raised so far at each step.
struct LogEvent {
	std::string what, name, text;
	int assertsBefore;
};
// Installs writers that note each step in one list, so the order of different kinds of logging can
// be checked. The writers take no user pointer and find the object through current, so only one
// may live at a time.
struct LogCapture {
	static LogCapture *current;
	std::vector<LogEvent> events;
	HkAssertRecorder *rec;
	ErrorLogWriters saved;
	explicit LogCapture(HkAssertRecorder *r) : rec(r)
	{
		current = this;
		errorGetLogWriters(&saved);
		ErrorLogWriters w = {
			[](const char *text) { current->add("ERRORS", "", text); },
			[](const char *name, const char *text) { current->add("file", name, text); },
			[]() { current->add("wait", "", ""); },
		};
		errorSetLogWriters(&w);
	}
	~LogCapture()
	{
		errorSetLogWriters(&saved);
		current = nullptr;
	}
	void add(const char *what, const char *name, const char *text)
	{
		// The number of raised assertions is stored with each event, which later shows whether the
		// step came before or after an assertion.
		events.push_back({ what, name, text, rec ? rec->count() : 0 });
	}
};
LogCapture *LogCapture::current;

int sSends;
void countSend(ErrorMessage *) { sSends++; }
} // namespace

TEST(Errorf, FlagStacksSaveAndRestore)
{
	HkAssertRecorder rec;
	// Both flags follow the same rules, so one table runs the same steps over their push and pop
	// functions. The overflow text is the asserted expression itself and changes when the array is
	// renamed.
	struct Stack {
		const char *name;
		void (*push)(int);
		void (*pop)(void);
		uint8_t *flag;
		const char *overflow;
	} stacks[] = {
		{ "dontReport", pushDontReportErrorsToErrorTracker, popDontReportErrorsToErrorTracker,
			&dontReportErrorsToErrorTracker,
			"gbDontReportErrorsToErrorTracker_stack_size < (sizeof(gbDontReportErrorsToErrorTracker_stack) / "
			"sizeof((gbDontReportErrorsToErrorTracker_stack)[0]))" },
		{ "disableLastAuthor", pushDisableLastAuthor, popDisableLastAuthor, &gbDisableLastAuthor,
			"gbDisableLastAuthor_stack_size < (sizeof(gbDisableLastAuthor_stack) / "
			"sizeof((gbDisableLastAuthor_stack)[0]))" },
	};
	for (const Stack &s : stacks) {
		SCOPED_TRACE(s.name);
		rec.clear();
		ASSERT_EQ(*s.flag, 0);
		// Each push saves the old value and sets the new one. Pushing 1, 0, 1 over a flag of 0
		// saves 0, 1, 0, and the pops therefore give 0, 1, 0 back.
		s.push(1);
		s.push(0);
		s.push(1);
		EXPECT_EQ(*s.flag, 1);
		EXPECT_EQ(rec.count(), 0);
		s.push(0);  // a fourth level: asserted, nothing changed
		ASSERT_EQ(rec.count(), 1);
		EXPECT_TRUE(rec.raised(s.overflow)) << rec.last().expr;
		EXPECT_EQ(*s.flag, 1);
		s.pop();
		EXPECT_EQ(*s.flag, 0);
		s.pop();
		EXPECT_EQ(*s.flag, 1);
		s.pop();
		EXPECT_EQ(*s.flag, 0);
		s.pop();  // empty: asserted, the flag stays
		EXPECT_EQ(rec.count(), 2);
		EXPECT_EQ(*s.flag, 0);
		s.push(1);  // still usable after both misuses
		s.pop();
		EXPECT_EQ(*s.flag, 0);
	}
}

TEST(Errorf, PushedFlagsStopTheSendUntilPopped)
{
	Collector c;
	errorSetReportSendHook(countSend);
	sSends = 0;
	// Sending needs a set report flag and neither of the two switches pushed, so messages 1 and 4
	// are sent. Five reach the callback: the switches stop the sending but not the display, and
	// the repeat is not shown at all.
	Errorf(1, "send.c", 1, "sent %d", 1);
	pushDontReportErrorsToErrorTracker(1);
	Errorf(1, "send.c", 2, "sent %d", 2);
	popDontReportErrorsToErrorTracker();
	pushDisableLastAuthor(1);
	Errorf(1, "send.c", 3, "sent %d", 3);
	popDisableLastAuthor();
	Errorf(1, "send.c", 4, "sent %d", 4);
	Errorf(1, "send.c", 4, "sent %d", 4);  // a repeat is never sent twice
	Errorf(0, "send.c", 5, "unreported");  // report flag 0 is never sent
	errorSetReportSendHook(nullptr);
	EXPECT_EQ(sSends, 2);
	EXPECT_EQ(c.seen.size(), 5u);
}

TEST(Errorf, DedupeTableForgetsTheOldestPastItsLimit)
{
	Collector c;
	int saved = errorDedupeKeyLimit;
	EXPECT_EQ(saved, 65536);
	// With a limit of 3 the table is full after A, B and C. A key's age counts from when it was
	// added: the repeated A does not renew it, so D still pushes A out first.
	errorDedupeKeyLimit = 3;
	const char *seq[] = { "cap A", "cap B", "cap C", "cap A", "cap D", "cap A", "cap B", "cap D" };
	// A B C kept; A hidden; D drops A; A again shown (drops B); B shown (drops C); D hidden.
	const int shown[] = { 1, 1, 1, 0, 1, 1, 1, 0 };
	// Each message gets a line number of its own, which shows again that the text decides about a
	// repeat.
	for (size_t i = 0; i < 8; i++) {
		size_t before = c.seen.size();
		Errorf(1, "cap.c", (int)i, "%s", seq[i]);
		EXPECT_EQ((int)(c.seen.size() - before), shown[i]) << i << " " << seq[i];
	}
	// The limit is global, and leaving it at 3 would let later tests see repeats they expect to be
	// hidden.
	errorDedupeKeyLimit = saved;
}

TEST(Errorf, WindowsErrorTextInTheFormat)
{
	// A system text becomes part of a format string, where a lone percent sign would ask for an
	// argument nobody passed. Doubled signs stay and single ones become question marks: in "%%%"
	// the first two are a pair and the third stands alone.
	struct Case { const char *in, *out; } cases[] = {
		{ "plain text", "plain text" },
		{ "%d files", "?d files" },
		{ "100%% done", "100%% done" },
		{ "%1 is not %%%s%", "?1 is not %%?s?" },
		{ "%%%", "%%?" },
		{ "", "" },
	};
	char *estr = nullptr;
	for (const Case &c : cases)
		EXPECT_STREQ(errorWinTextAsFormat(&estr, c.in), c.out) << c.in;
	estrDestroy(&estr);

	Collector col;
	char *sys = nullptr;
	errorWinErrorText(&sys, ERROR_FILE_NOT_FOUND);
	// The caller's own format is still filled in as usual. The system's text follows it after a
	// colon and a blank.
	ErrorfWithWinError(1, "win.c", 1, ERROR_FILE_NOT_FOUND, "opening %s (%d)", "a.txt", 7);
	ASSERT_EQ(col.seen.size(), 1u);
	EXPECT_EQ(col.seen[0].msg, std::string("opening a.txt (7): ") + sys);
	estrDestroy(&sys);
}

namespace {

// The system's own text of a code in one language; "" when it has none.
std::string systemText(DWORD code, DWORD language)
{
	wchar_t buf[512];
	// Inserts are ignored because no arguments are passed for them, so placeholders such as %1
	// stay in the text.
	DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, language, buf,
		512, NULL);
	if (!n)
		return "";
	char out[2048];
	// The conversion is given a character count and not a terminated string. Its result counts no
	// terminator either and can serve as the length.
	int m = WideCharToMultiByte(CP_UTF8, 0, buf, (int)n, out, sizeof(out), NULL, NULL);
	return std::string(out, m > 0 ? m : 0);
}

} // namespace

// The text follows the current locale: its primary language with the
// default sublanguage, the system's own choice when it has no texts there.
TEST(Errorf, WindowsErrorTextInTheLocalesLanguage)
{
	// The locale and both language switches are global, so they are saved before the loop and put
	// back after it.
	int saved = getCurrentLocale();
	uint8_t savedOnly = englishOnly, savedGiven = englishOnlyGiven;
	englishOnly = 0, englishOnlyGiven = 1; // other locales may be set
	struct {
		int locale;
		DWORD language;
	} cases[] = {{0, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT)}, {4, MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT)},
		{5, MAKELANGID(LANG_FRENCH, SUBLANG_DEFAULT)}, {12, MAKELANGID(LANG_PORTUGUESE, SUBLANG_DEFAULT)}};
	char *text = nullptr;
	for (const auto &c : cases) {
		setCurrentLocale(c.locale);
		ASSERT_EQ(getCurrentLocale(), c.locale);
		// Which languages a system has texts for differs between machines. When the wanted one is
		// missing, language 0 lets the system choose, which is what the layer is expected to do as
		// well.
		std::string want = systemText(ERROR_FILE_NOT_FOUND, c.language);
		if (want.empty())
			want = systemText(ERROR_FILE_NOT_FOUND, 0);
		ASSERT_FALSE(want.empty());
		EXPECT_EQ(std::string(errorWinErrorText(&text, ERROR_FILE_NOT_FOUND)), want) << c.locale;
	}
	// Where the system has both, German and English differ.
	std::string de = systemText(ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT));
	std::string en = systemText(ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT));
	// This part counts only on a machine that has both languages. Elsewhere one of the texts is
	// empty and there is nothing to compare.
	if (!de.empty() && !en.empty()) {
		EXPECT_NE(de, en);
	}
	setCurrentLocale(saved);
	englishOnly = savedOnly, englishOnlyGiven = savedGiven;
	estrDestroy(&text);
}

TEST(Errorf, EntryPointTypes)
{
	ProductionScope prod(1);
	HkAssertRecorder rec;
	// The number in each message makes the texts differ, so none of the seven is taken for a
	// repeat of another.
	ErrorInvalidf("t.c", 1, "invalid %d", 1);
	ErrorFilenameInvalidf("t.c", 2, "a.def", "invalid %d", 2);
	ErrorFilenameGroupInvalidf("t.c", 3, "b.def", "Art", 5, "invalid %d", 3);
	ErrorDeprecatedf("t.c", 4, "deprecated %d", 4);
	ErrorFilenameDeprecatedf("t.c", 5, "c.def", "deprecated %d", 5);
	ErrorFilenameGroupf("t.c", 6, "d.def", "Art", 5, "normal %d", 6);
	ErrorFilenameGroupRetroactivef("t.c", 7, "e.def", "Art", 5, 3, 14, 9, "normal %d", 7);
	struct Expect { HkRaisedKind kind; const char *msg, *datafile; } expect[] = {
		{ HK_RAISED_INVALID, "invalid 1", "" },
		{ HK_RAISED_INVALID, "invalid 2", "a.def" },
		{ HK_RAISED_INVALID, "invalid 3", "b.def" },
		{ HK_RAISED_DEPRECATED, "deprecated 4", "" },
		{ HK_RAISED_DEPRECATED, "deprecated 5", "c.def" },
		{ HK_RAISED_ERROR, "normal 6", "d.def" },
		{ HK_RAISED_ERROR, "normal 7", "e.def" },
	};
	// The loop below reads the records by index, so a wrong count must end the test here.
	ASSERT_EQ(rec.count(), 7);
	for (int i = 0; i < 7; i++) {
		EXPECT_EQ(rec.at(i).kind, expect[i].kind) << i;
		EXPECT_STREQ(rec.at(i).msg, expect[i].msg) << i;
		EXPECT_STREQ(rec.at(i).datafile, expect[i].datafile) << i;
	}

	// The record's own fields: DEPRECATED starts irrelevant, the date is kept.
	static int relevant, day, mon, year, days;
	static std::string group;
	// The recorder does not show these fields, so a callback of this test's own is pushed over it.
	// It writes to static variables because it cannot capture.
	errorfPushCallback([](ErrorMessage *em, void *) {
		relevant = em->Relevant;
		day = em->curday;
		mon = em->curmon;
		year = em->curyear;
		days = em->days;
		group = em->group ? em->group : "";
	}, nullptr);
	// After the group come the number of days, the month, the day and the year: 30, 3, 14 and 9.
	// The record keeps each of them unchanged.
	ErrorFilenameGroupRetroactivef("t.c", 8, "f.def", "Code|Art", 30, 3, 14, 9, "retro");
	EXPECT_EQ(relevant, 1);
	EXPECT_EQ(mon, 3);
	EXPECT_EQ(day, 14);
	EXPECT_EQ(year, 9);
	EXPECT_EQ(days, 30);
	EXPECT_EQ(group, "Code|Art");
	ErrorDeprecatedf("t.c", 9, "old");
	EXPECT_EQ(relevant, 0);
	errorfPopCallback();
}

TEST(Errorf, BadInputIsAssertedAndSurvived)
{
	HkAssertRecorder rec;
	// A null format asserts on "fmt". Once the handler lets it go on, the message is still
	// delivered with an empty text, so nobody reads through the null pointer.
	Errorf(1, "bad.c", 1, nullptr);
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_TRUE(rec.raised("fmt"));
	EXPECT_STREQ(rec.lastKind(HK_RAISED_ERROR).msg, "");

	// A 100 KB formatted result arrives whole.
	std::string big(100 * 1024, 'x');
	big[50000] = 'y';
	static std::string got;
	errorfPushCallback([](ErrorMessage *em, void *) { got = errorFormatErrorMessage(em); }, nullptr);
	Errorf(1, "bad.c", 2, "<%s>", big.c_str());
	EXPECT_EQ(got, "<" + big + ">");

	errorfPopCallback();

	// A ninth callback: asserted, the eighth stays on top, nothing overwritten.
	rec.clear();
	// The recorder has the first of eight places, so lists 0 to 6 take the other seven and list 7
	// is refused. List 6 therefore stays on top and gets the message.
	std::vector<Seen> lists[8];
	for (int i = 0; i < 8; i++)  // the recorder holds the first entry
		errorfPushCallback(collect, &lists[i]);
	EXPECT_EQ(rec.count(), 1);
	EXPECT_TRUE(rec.raised("errorfCallbackStack_size < (sizeof(errorfCallbackStack) / sizeof((errorfCallbackStack)[0]))"));
	Errorf(0, "bad.c", 3, "to the top");
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(lists[i].size(), i == 6 ? 1u : 0u) << i;
	// Seven pops match the seven pushes that succeeded. An eighth would take away the recorder's
	// own entry, which the next message must still reach.
	for (int i = 0; i < 7; i++)
		errorfPopCallback();
	Errorf(0, "bad.c", 4, "to the recorder again");
	EXPECT_STREQ(rec.last().msg, "to the recorder again");
}

TEST(Errorf, FormattedTextIsLoggedOnce)
{
	{
		LogCapture cap(nullptr);
		static const char *a, *b;
		errorfPushCallback([](ErrorMessage *em, void *) {
			a = errorFormatErrorMessage(em);
			b = errorFormatErrorMessage(em);
		}, nullptr);
		// The log line is written when the text is built. Two format calls on one record thus give
		// one line.
		ErrorFilenamef("log.c", 1, "x.def", "logged %s", "once");
		dontLogErrors(1);
		Errorf(0, "log.c", 2, "not logged");
		dontLogErrors(0);
		errorfPopCallback();
		ASSERT_EQ(cap.events.size(), 1u);
		EXPECT_EQ(cap.events[0].what, "ERRORS");
		// With no author lookup installed the status line prints "(null)", which fixes the whole
		// text here.
		EXPECT_EQ(cap.events[0].text, "File: x.def\nLast Author/Status:(null)\nlogged once");
		// The second call returns the same text without building it again.
		EXPECT_EQ(a, b);
	}
}

TEST(Errorf, FatalPathOrder)
{
	// The recorder is created before the log capture, which reads its count at each step.
	HkAssertRecorder rec;
	{
		LogCapture cap(&rec);
		FatalErrorf("disk %s", "gone");
		// formatting logs, the shutdown line goes to errors.log, the log
		// queue drains, and only then the fatal assertion.
		ASSERT_EQ(cap.events.size(), 3u);
		EXPECT_EQ(cap.events[0].what, "ERRORS");
		EXPECT_EQ(cap.events[0].text, "disk gone");
		EXPECT_EQ(cap.events[1].what, "file");
		EXPECT_EQ(cap.events[1].name, "errors.log");
		EXPECT_EQ(cap.events[1].text, "Shutting down from fatal error \"disk gone\"");
		EXPECT_EQ(cap.events[2].what, "wait");
		// No assertion had been raised when the queue was drained. The assertion may end the
		// program, so lines still waiting at that point would be lost.
		EXPECT_EQ(cap.events[2].assertsBefore, 0);
		ASSERT_EQ(rec.count(), 2);
		EXPECT_EQ(rec.at(0).kind, HK_RAISED_FATAL_ASSERT);
		EXPECT_EQ(rec.at(1).kind, HK_RAISED_FATAL_ERROR);

		cap.events.clear();
		// Switching logging off takes away the two written lines but not the waiting step, since
		// other lines may still be queued.
		dontLogErrors(1);
		FatalErrorFilenamef("maps/a.map", "bad %d", 3);
		dontLogErrors(0);
		ASSERT_EQ(cap.events.size(), 1u);
		EXPECT_EQ(cap.events[0].what, "wait");
		EXPECT_STREQ(rec.last().datafile, "maps/a.map");
		EXPECT_STREQ(rec.last().text, "File: maps/a.map\nLast Author/Status:(null)\nbad 3");
	}
}

TEST(Errorf, PrintOnlyModePrintsOnly)
{
	Collector c;
	LogCapture cap(nullptr);
	errorSetReportSendHook(countSend);
	sSends = 0;
	// In this mode the message does not reach the callback, the log or the send hook. The three
	// recorders show that from each side, and they are installed before the mode is switched on.
	errorSetPrintOnlyMode(1);
	Errorf(1, "po.c", 1, "printed only %d", 1);
	ErrorOrAlert("K", "po.c", 2, "nothing");
	ErrorOrCriticalAlert("K", "po.c", 3, "nothing");
	errorSetPrintOnlyMode(0);
	errorSetReportSendHook(nullptr);
	EXPECT_TRUE(c.seen.empty());
	EXPECT_TRUE(cap.events.empty());
	EXPECT_EQ(sSends, 0);
}

namespace {
int sReady;
int readyAnswer() { return sReady; }
int quickLoadOn() { return 1; }
} // namespace

TEST(Errorf, PrematureErrorfAssertsAndGoesOn)
{
	HkAssertRecorder rec;
	// Takes back the test program's general assumption that the files are ready, so the real
	// question is asked. The last line of the test restores it.
	errorAssumeFileSystemReady(0);
	// The library's own answer: this program never found data directories.
	EXPECT_FALSE(fileDataDirsLoaded());
	EXPECT_FALSE(errorFileSystemIsReady());
	Errorf(1, "early.c", 12, "too %s", "soon");
	ASSERT_EQ(rec.count(), 2);
	EXPECT_EQ(rec.at(0).kind, HK_RAISED_ASSERT);
	EXPECT_STREQ(rec.at(0).msg,
		"Premature Errorf: Someone (early.c: 12) tried to generate Errorf \"too soon\" before the file system is ready, "
		"mostly like in an AUTO_RUN");
	// After the assertion the message goes on along the ordinary road.
	EXPECT_EQ(rec.at(1).kind, HK_RAISED_ERROR);
	EXPECT_STREQ(rec.at(1).text, "too soon");
	// Once the file system answers ready, nothing is asserted.
	rec.clear();
	// Setting a query returns the former one. That is compared with the library's own function and
	// later used to put it back.
	ErrorReadyQuery prev = errorSetFileSystemReadyQuery(readyAnswer);
	EXPECT_EQ(prev, (ErrorReadyQuery)fileDataDirsLoaded);
	sReady = 1;
	Errorf(1, "early.c", 13, "in time");
	EXPECT_EQ(rec.asserts(), 0);
	EXPECT_EQ(rec.errors(), 1);
	errorSetFileSystemReadyQuery(prev);
	errorAssumeFileSystemReady(1);
}

TEST(Errorf, MissingMessageErrorsAreDroppedInQuickLoadMode)
{
	// "Display name" counts by itself, written with or without the blank. "Message" counts only
	// with a second sign such as "does not exist", "invalid", "unknown" or "not found". Upper and
	// lower case are alike.
	struct Case {
		const char *text;
		bool missing;
	} cases[] = {
		{ "Item has no Display Name", true },
		{ "bad displayname key", true },
		{ "Message Foo does not exist", true },
		{ "MESSAGE key INVALID", true },
		{ "unknown message x", true },
		{ "message not Found", true },
		{ "message is long", false },           // "message" alone
		{ "file does not exist", false },        // no "message"
		{ "display_name missing", false },
		{ "", false },
	};
	for (const Case &c : cases)
		EXPECT_EQ(errorIsMissingMessageText(c.text) != 0, c.missing) << c.text;
	EXPECT_FALSE(errorIsMissingMessageText(nullptr));
	HkAssertRecorder rec;
	// Without quick-load mode every one of them is shown.
	ErrorReadyQuery prev = errorSetQuickLoadMessagesQuery(nullptr);
	// The report flag is 0, so the same ten texts can be raised again in the second round without
	// being hidden as repeats.
	for (const Case &c : cases)
		Errorf(0, "msgs.c", 1, "%s", c.text);
	EXPECT_EQ(rec.errors(), (int)(sizeof(cases) / sizeof(cases[0])));
	rec.clear();
	errorSetQuickLoadMessagesQuery(quickLoadOn);
	for (const Case &c : cases)
		Errorf(0, "msgs.c", 2, "%s", c.text);
	// Six of the ten texts speak of a missing message and are dropped, which leaves 4.
	EXPECT_EQ(rec.errors(), 4);
	errorSetQuickLoadMessagesQuery(prev);
	// The message layer's own answer: quick-load is off by default.
	rec.clear();
	Errorf(0, "msgs.c", 3, "Message Foo does not exist");
	EXPECT_EQ(rec.errors(), 1);
}

// ---- Alerts, deferred lists, validation marks, fresh threads, suspension ----------

namespace {

struct RaisedAlert {
	std::string key, text, file, machine;
	int level, category, objType, objId, serverType, serverId, line, grouped, delay;
};

// The strings are copied because the alert is only lent to the hook. A null pointer becomes an
// empty string, so the checks need no special case for it.
void recordAlert(const AlertRaised *a, void *user)
{
	auto *v = (std::vector<RaisedAlert> *)user;
	v->push_back({ a->key ? a->key : "", a->text ? a->text : "", a->file ? a->file : "",
		a->machineName ? a->machineName : "", a->level, a->category, a->objType, a->objId, a->serverType,
		a->serverId, a->line, a->grouped, a->delaySeconds });
}

// Gives the hook a pointer to its own list, so the destructor must clear the hook before that list
// goes away. It sets null and does not restore an earlier hook.
struct AlertCapture {
	std::vector<RaisedAlert> alerts;
	AlertCapture() { alertsSetRaiseHook(recordAlert, &alerts); }
	~AlertCapture() { alertsSetRaiseHook(nullptr, nullptr); }
};

struct PrintCapture {
	PrintCapture()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~PrintCapture() { printfSetHook(nullptr); }
};

// Sets a status-reporting state for one block and goes back to 0 when it ends, also when a failed
// assertion leaves the test early.
struct StatusScope {
	explicit StatusScope(int state) { StatusReporting_SetState(state); }
	~StatusScope() { StatusReporting_SetState(0); }
};

enum Family { ERR_ALERT, ERR_PROGRAMMER, ERR_CRITICAL, ASSERT_ALERT, ASSERT_PROGRAMMER, ASSERT_WARNING };

// The line number is part of each text, so every case raises a message of its own and none is
// hidden as a repeat of an earlier one.
void raiseFamily(Family f, const char *key, int line)
{
	switch (f) {
	case ERR_ALERT: ErrorOrAlert(key, "fam.c", line, "family %d", line); break;
	case ERR_PROGRAMMER: ErrorOrProgrammerAlert(key, "fam.c", line, "family %d", line); break;
	case ERR_CRITICAL: ErrorOrCriticalAlert(key, "fam.c", line, "family %d", line); break;
	case ASSERT_ALERT: AssertOrAlert(key, "fam.c", line, "family %d", line); break;
	case ASSERT_PROGRAMMER: AssertOrProgrammerAlert(key, "fam.c", line, "family %d", line); break;
	case ASSERT_WARNING: AssertOrWarningAlert(key, "fam.c", line, "family %d", line); break;
	}
}

} // namespace

TEST(ErrorOrAlert, ProductionRaisesAlertsDevelopmentReports)
{
	// A kind of 0 means that an alert is expected in place of an error or assertion. Either
	// production mode or a nonzero status-reporting state is enough to choose the alert.
	struct Case {
		Family f;
		int production, status;
		HkRaisedKind devKind;  // 0: an alert is expected instead
		int level, category;
		const char *printed;
	} cases[] = {
		{ ERR_ALERT, 0, 0, HK_RAISED_ERROR, 0, 0, "" },
		{ ERR_ALERT, 1, 0, (HkRaisedKind)0, 1, 0, "" },
		{ ERR_ALERT, 0, 1, (HkRaisedKind)0, 1, 0, "" },   // status reporting: alerts even in development
		{ ERR_ALERT, 0, 2, (HkRaisedKind)0, 1, 0, "" },
		{ ERR_PROGRAMMER, 0, 0, HK_RAISED_ERROR, 0, 0, "" },
		{ ERR_PROGRAMMER, 1, 0, (HkRaisedKind)0, 2, 4, "" },
		{ ERR_CRITICAL, 0, 0, HK_RAISED_ERROR, 0, 0, "" },
		{ ERR_CRITICAL, 1, 0, (HkRaisedKind)0, 2, 0, "" },
		{ ASSERT_ALERT, 0, 0, HK_RAISED_ASSERT, 0, 0, "ASSERTORALERT: family " },
		{ ASSERT_ALERT, 1, 0, (HkRaisedKind)0, 2, 0, "ASSERTORALERT: family " },
		{ ASSERT_PROGRAMMER, 0, 0, HK_RAISED_ASSERT, 0, 0, "ASSERTORPROGRAMMERALERT: family " },
		{ ASSERT_PROGRAMMER, 1, 0, (HkRaisedKind)0, 2, 4, "ASSERTORPROGRAMMERALERT: family " },
		{ ASSERT_WARNING, 0, 0, HK_RAISED_ASSERT, 0, 0, "ASSERTORALERT: family " },
		{ ASSERT_WARNING, 1, 1, (HkRaisedKind)0, 1, 0, "ASSERTORALERT: family " },
	};
	int line = 100;
	for (const Case &c : cases) {
		// The running number serves as line, key and message text at once. The ninth case prints
		// "ASSERTORALERT: family 109", for example.
		line++;
		SCOPED_TRACE(line);
		ProductionScope mode(c.production);
		StatusScope status(c.status);
		AlertCapture alerts;
		PrintCapture print;
		HkAssertRecorder rec;
		char key[32];
		snprintf(key, sizeof key, "FAMILY_KEY_%d", line);
		raiseFamily(c.f, key, line);
		std::string text = "family " + std::to_string(line);
		std::string printed = c.printed[0] ? c.printed + std::to_string(line) + "\n" : "";
		// An empty expected text is found at position 0 of anything, so this line checks only the
		// three assertion forms, which print in both modes.
		EXPECT_EQ(gPrinted.find(printed), 0u) << gPrinted;
		if (c.devKind) {
			EXPECT_TRUE(alerts.alerts.empty());
			ASSERT_EQ(rec.count(), 1);
			EXPECT_EQ(rec.last().kind, c.devKind);
			EXPECT_EQ(c.devKind == HK_RAISED_ASSERT ? std::string(rec.last().msg) : std::string(rec.last().text), text);
			EXPECT_STREQ(rec.last().file, "fam.c");
			EXPECT_EQ(rec.last().line, line);
			if (c.devKind == HK_RAISED_ASSERT)
				EXPECT_STREQ(rec.last().expr, "0");
			else
				EXPECT_EQ(rec.last().report, 1);
		} else {
			// An alert takes the place of the error. If both were raised, the same event would be
			// handled twice.
			EXPECT_EQ(rec.count(), 0) << rec.last().text;
			ASSERT_EQ(alerts.alerts.size(), 1u);
			const RaisedAlert &a = alerts.alerts[0];
			EXPECT_STREQ(a.key.c_str(), allocAddString(key));  // pooled
			EXPECT_EQ(a.text, text);
			EXPECT_EQ(a.level, c.level);
			EXPECT_EQ(a.category, c.category);
			// The program's own type and id as both object and server, the host.
			EXPECT_EQ(a.objType, (int)GetAppGlobalType());
			EXPECT_EQ(a.serverType, (int)GetAppGlobalType());
			EXPECT_EQ(a.objId, (int)GetAppGlobalID());
			EXPECT_EQ(a.serverId, (int)GetAppGlobalID());
			EXPECT_EQ(a.machine, getHostName());
			EXPECT_EQ(a.file, "fam.c");
			EXPECT_EQ(a.line, line);
			EXPECT_EQ(a.grouped, 0);
		}
	}
}

TEST(ErrorOrAlert, AutoGroupingAndStructsAndPrintOnly)
{
	{
		ProductionScope prod(1);
		AlertCapture alerts;
		// The second argument is the delay in seconds for which alerts of this key are gathered,
		// and it reaches the hook unchanged.
		ErrorOrAutoGroupingAlert("GROUPED", 30, "slow %s", "save");
		ASSERT_EQ(alerts.alerts.size(), 1u);
		EXPECT_EQ(alerts.alerts[0].grouped, 1);
		EXPECT_EQ(alerts.alerts[0].delay, 30);
		EXPECT_EQ(alerts.alerts[0].level, 1);
		EXPECT_EQ(alerts.alerts[0].category, 0);
		EXPECT_EQ(alerts.alerts[0].text, "slow save");
	}
	{
		ProductionScope dev(0);
		HkAssertRecorder rec;
		ErrorOrAutoGroupingAlert("GROUPED", 30, "slow %s", "load");
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().text, "slow load");
		// This form takes no source position from its caller, so the error it raises in
		// development names the error layer's own source file.
		EXPECT_NE(std::string(rec.last().file).find("error.cpp"), std::string::npos) << rec.last().file;
	}
	// The struct is attached as text under its table's name.
	TriviaData fact = {};
	estrCopy2(&fact.Key, "Shard");
	estrCopy2(&fact.Val, "Test One");
	char *asText = nullptr;
	// The expected text is made with the same writer and the same zero flags, so this test does
	// not depend on how a struct is laid out as text.
	ParserWriteText(&asText, parse_TriviaData, &fact, 0, 0, 0, 0, 0, nullptr);
	std::string expect = std::string("lost %d\n\nAttached struct of type TriviaData:\n") + asText;
	// The expected text is a finished message, so its "%d" is replaced by the 7 that the calls
	// pass.
	expect.replace(expect.find("%d"), 2, "7");
	{
		ProductionScope prod(1);
		AlertCapture alerts;
		AssertOrAlertWithStruct("WITH_STRUCT", parse_TriviaData, &fact, "st.c", 1, "lost %d", 7);
		AssertOrWarningAlertWithStruct("WITH_STRUCT", parse_TriviaData, &fact, "st.c", 2, "lost %d", 7);
		ASSERT_EQ(alerts.alerts.size(), 2u);
		EXPECT_EQ(alerts.alerts[0].text, expect);
		EXPECT_EQ(alerts.alerts[0].level, 2);
		EXPECT_EQ(alerts.alerts[1].level, 1);
	}
	{
		ProductionScope dev(0);
		HkAssertRecorder rec;
		AssertOrAlertWithStruct("WITH_STRUCT", parse_TriviaData, &fact, "st.c", 3, "lost %d", 7);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_EQ(std::string(rec.last().msg), expect);
	}
	estrDestroy(&asText);
	estrDestroy(&fact.Key);
	estrDestroy(&fact.Val);

	// Print-only mode: ErrorOrAlert and ErrorOrCriticalAlert do nothing at
	// all, the programmer form still reports.
	ProductionScope prod(1);
	AlertCapture alerts;
	errorSetPrintOnlyMode(1);
	ErrorOrAlert("PO", "po.c", 1, "none");
	ErrorOrCriticalAlert("PO", "po.c", 2, "none");
	ErrorOrProgrammerAlert("PO", "po.c", 3, "programmer");
	errorSetPrintOnlyMode(0);
	// Of the three calls only the programmer form gets through, so the single alert must be its
	// own.
	ASSERT_EQ(alerts.alerts.size(), 1u);
	EXPECT_EQ(alerts.alerts[0].text, "programmer");
}

namespace {

struct SeenOnThread {
	std::string msg, datafile, group;
	DWORD thread;
	int days, day, month, year;
};

// Keeps the thread id with the message, because a deferred error has to be shown by the thread
// that runs the frame and not by the one that queued it.
void collectOnThread(ErrorMessage *em, void *user)
{
	auto *v = (std::vector<SeenOnThread> *)user;
	v->push_back({ em->estrMsg ? em->estrMsg : "", em->filename ? em->filename : "", em->group ? em->group : "",
		GetCurrentThreadId(), em->days, em->curday, em->curmon, em->curyear });
}

// Queues one message through each of the four deferred forms. The numbers 1 to 4 in the texts let
// the test check the order in which they come out.
DWORD WINAPI queueDeferredFromWorker(void *)
{
	ErrorfDeferred("w.c", 1, "worker %d", 1);
	ErrorFilenamefDeferred("w.c", 2, "defs/a.def", "worker %d", 2);
	ErrorFilenameGroupfDeferred("w.c", 3, "defs/b.def", "Art|Code", "worker %d", 3);
	ErrorFilenameGroupRetroactivefDeferred("w.c", 4, "defs/c.def", "Art", 14, 5, 17, 9, "worker %d", 4);
	return 0;
}

} // namespace

TEST(Deferred, ErrorsQueuedAnywhereAreShownByTheFrameInOrder)
{
	ProductionScope dev(0);
	ServicesScope sv;
	sv.now.findAuthor = nullptr;  // the records as queued
	sv.apply();
	std::vector<SeenOnThread> seen;
	errorfPushCallback(collectOnThread, &seen);
	HANDLE t = CreateThread(nullptr, 0, queueDeferredFromWorker, nullptr, 0, nullptr);
	ASSERT_TRUE(t);
	// The worker has ended before the list is looked at, so all four messages are queued and the
	// test needs no lock.
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_TRUE(seen.empty());  // nothing before the frame
	// Shows the queued messages on the calling thread, in the order in which they were queued.
	ErrorOncePerFrame();
	ASSERT_EQ(seen.size(), 4u);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(seen[i].msg, "worker " + std::to_string(i + 1));
		EXPECT_EQ(seen[i].thread, GetCurrentThreadId());
	}
	EXPECT_EQ(seen[0].datafile, "");
	EXPECT_EQ(seen[1].datafile, "defs/a.def");
	EXPECT_EQ(seen[2].group, "Art|Code");
	// The last form was given 14, 5, 17 and 9, which are the days, month, day and year of the
	// record.
	EXPECT_EQ(seen[3].days, 14);
	EXPECT_EQ(seen[3].month, 5);
	EXPECT_EQ(seen[3].day, 17);
	EXPECT_EQ(seen[3].year, 9);
	// The list was swapped out: the next frame shows nothing again.
	ErrorOncePerFrame();
	EXPECT_EQ(seen.size(), 4u);
	errorfPopCallback();
}

TEST(Deferred, AlertsAreRaisedAtTheFrameBeforeTheErrors)
{
	std::vector<SeenOnThread> seen;
	{
		ProductionScope prod(1);
		AlertCapture alerts;
		char key[] = "DEFERRED_CRIT";
		// The first argument marks a critical alert: 1 arrives as level 2 and 0 as level 1.
		ErrorOrAlertDeferred(1, key, "critical %d", 1);
		ErrorOrAlertDeferred(0, "DEFERRED_WARN", "warning %d", 2);
		key[0] = 'X';  // keys are copied when queued
		EXPECT_TRUE(alerts.alerts.empty());
		ErrorOncePerFrame();
		ASSERT_EQ(alerts.alerts.size(), 2u);
		EXPECT_STREQ(alerts.alerts[0].key.c_str(), allocAddString("DEFERRED_CRIT"));
		EXPECT_EQ(alerts.alerts[0].text, "critical 1");
		EXPECT_EQ(alerts.alerts[0].level, 2);
		EXPECT_EQ(alerts.alerts[0].category, 0);
		EXPECT_NE(alerts.alerts[0].file.find("error.cpp"), std::string::npos);
		EXPECT_STREQ(alerts.alerts[1].key.c_str(), allocAddString("DEFERRED_WARN"));
		EXPECT_EQ(alerts.alerts[1].level, 1);
		// A second frame raises nothing more, so the list was emptied by the first.
		ErrorOncePerFrame();
		EXPECT_EQ(alerts.alerts.size(), 2u);
	}
	{
		// Development: a non-critical deferred alert becomes an error, shown
		// before the errors queued earlier.
		ProductionScope dev(0);
		AlertCapture alerts;
		errorfPushCallback(collectOnThread, &seen);
		ErrorfDeferred("d.c", 1, "queued error first");
		ErrorOrAlertDeferred(0, "DEFERRED_DEV", "alert %s", "second");
		// The frame works through the alerts before the errors. The alert was queued second and
		// still comes first.
		ErrorOncePerFrame();
		errorfPopCallback();
		EXPECT_TRUE(alerts.alerts.empty());
		ASSERT_EQ(seen.size(), 2u);
		EXPECT_EQ(seen[0].msg, "alert second");
		EXPECT_EQ(seen[1].msg, "queued error first");
	}
}

namespace {

int gLayoutInited;
int testLayoutInited(void)
{
	return gLayoutInited;
}

struct ValidationSeen {
	int during;
	std::string name;
};

// Runs on a new thread and hands its findings back through the pointer. The checks stay on the
// test's own thread, which reads them after the wait.
DWORD WINAPI validationOnOtherThread(void *user)
{
	auto *v = (ValidationSeen *)user;
	v->during = errorIsDuringDataValidation();
	v->name = errorGetValidationFilename();
	return 0;
}

} // namespace

TEST(Validation, PushAndPopPerThread)
{
	ServicesScope sv;
	sv.now.masterDiskLayoutInited = testLayoutInited;
	sv.apply();
	gLayoutInited = 0;
	EXPECT_EQ(errorIsDuringDataValidation(), 0);
	// Push raises a depth and stores the name, and pop lowers the depth without bringing the
	// earlier name back. After two pushes and one pop the depth is 1 and the name is still
	// b.power.
	errorValidationPush("defs/powers/a.power");
	errorValidationPush("defs/powers/b.power");
	errorValidationPop();
	EXPECT_EQ(errorIsDuringDataValidation(), 1);  // two pushes, one pop
	EXPECT_STREQ(errorGetValidationFilename(), "defs/powers/b.power");

	// Another thread has its own mark (none: an empty name).
	ValidationSeen other = { -1, "x" };
	HANDLE t = CreateThread(nullptr, 0, validationOnOtherThread, &other, 0, nullptr);
	ASSERT_TRUE(t);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	EXPECT_EQ(other.during, 0);
	EXPECT_EQ(other.name, "");

	errorValidationPop();
	EXPECT_EQ(errorIsDuringDataValidation(), 0);

	// Null stores an empty name; long names keep their first 259 characters.
	errorValidationPush(nullptr);
	EXPECT_STREQ(errorGetValidationFilename(), "");
	std::string longName(300, 'n');
	errorValidationPush(longName.c_str());
	EXPECT_EQ(std::string(errorGetValidationFilename()), longName.substr(0, 259));
	// Two pops answer the null name and the long one, which brings the depth back to 0 before the
	// layout is switched on.
	errorValidationPop();
	errorValidationPop();

	// Once the master disk layout is set up: always during validation, and
	// pushes and pops change nothing.
	gLayoutInited = 1;
	EXPECT_EQ(errorIsDuringDataValidation(), 1);
	errorValidationPush("ignored.def");
	EXPECT_EQ(std::string(errorGetValidationFilename()), longName.substr(0, 259));
	// There is one pop more than there were pushes. If they were counted, the depth would not be 0
	// once the layout is switched off again.
	errorValidationPop();
	errorValidationPop();
	gLayoutInited = 0;
	EXPECT_EQ(errorIsDuringDataValidation(), 0);
}

namespace {

// What the watched thread's own exit call saw of its mark.
ValidationSeen gSeenAtExit;
// The registered call stays in place and may run for other threads as they end. The flag is set
// only on the thread under test, so the others cannot overwrite what was seen.
thread_local bool tWatchedAtExit;

void validationAtExit(void *, uint32_t, void *)
{
	if (!tWatchedAtExit)
		return;
	gSeenAtExit.during = errorIsDuringDataValidation();
	gSeenAtExit.name = errorGetValidationFilename();
}

DWORD WINAPI endInsideValidation(void *)
{
	// Both must happen on this thread before it returns: the flag picks it out, and arming makes
	// the exit calls run for it.
	tWatchedAtExit = true;
	atExitArmThread();
	errorValidationPush("defs/powers/outer.power");
	errorValidationPush("defs/powers/inner.power");
	errorValidationPop();
	return 0; // still validating (the name is the last one pushed)
}

} // namespace

// A thread that ends while it validates still names its file in the calls
// made as it ends (a crash report there reads it): the mark goes with the
// thread, after them.
TEST(Validation, AnEndingThreadKeepsItsMarkThroughItsExitCalls)
{
	ServicesScope sv;
	sv.now.masterDiskLayoutInited = testLayoutInited;
	sv.apply();
	gLayoutInited = 0;
	// The call is registered once for the whole process, and a static variable keeps a repeated
	// run of the test from adding it again.
	static const int registered = atExitRegisterSimple(validationAtExit, nullptr);
	ASSERT_EQ(registered, 1);
	for (bool managed : { true, false }) {
		SCOPED_TRACE(managed ? "managed thread" : "plain thread");
		// Values that the exit call would not store show the case in which it never ran. They are
		// set anew for each kind of thread.
		gSeenAtExit = { -1, "x" };
		ASSERT_EQ(hkRunOneThread(endInsideValidation, nullptr, managed), 0u);
		EXPECT_EQ(gSeenAtExit.during, 1);
		EXPECT_EQ(gSeenAtExit.name, "defs/powers/inner.power");
	}
	EXPECT_EQ(errorIsDuringDataValidation(), 0); // the marks were the threads' own
}

namespace {

struct NewThreadSeen {
	HANDLE done;
	DWORD thread;
	std::string text;
	int report;
};

// The event is set last. The waiting test may read the fields as soon as it wakes, so they must be
// complete by then.
void collectNewThread(ErrorMessage *em, void *user)
{
	auto *v = (NewThreadSeen *)user;
	v->thread = GetCurrentThreadId();
	v->text = em->estrMsg ? em->estrMsg : "";
	v->report = em->Report;
	SetEvent(v->done);
}

volatile LONG gSpin;
volatile LONG gStop;
// Only counts up and tests a flag. It takes no lock and allocates nothing, so stopping it at any
// point cannot block the test.
DWORD WINAPI spinner(void *)
{
	while (!gStop)
		InterlockedIncrement(&gSpin);
	return 0;
}

} // namespace

TEST(ErrorfInNewThread, ReportsFromAFreshThread)
{
	NewThreadSeen seen = { CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, "", -1 };
	errorfPushCallback(collectNewThread, &seen);
	char text[] = "from a fresh thread";
	// The caller changes its buffer right after the call, while the new thread may not have
	// started. The text must therefore belong to the new thread already.
	ErrorfInNewThread(text);
	text[0] = 'X';  // copied before the call returns
	// The time limit makes a report that never comes fail the test instead of hanging it.
	ASSERT_EQ(WaitForSingleObject(seen.done, 30000), WAIT_OBJECT_0);
	errorfPopCallback();
	CloseHandle(seen.done);
	EXPECT_NE(seen.thread, GetCurrentThreadId());
	EXPECT_EQ(seen.text, "from a fresh thread");
	EXPECT_EQ(seen.report, 1);
}

TEST(NeverSuspend, ListHoldsElevenIdsAndSuspensionSkipsThem)
{
	gStop = 0;
	DWORD spinId = 0;
	HANDLE spin = CreateThread(nullptr, 0, spinner, nullptr, 0, &spinId);
	ASSERT_TRUE(spin);

	int before = errorDontSuspendCount();
	ASSERT_LE(before, 1);
	EXPECT_EQ(errorThreadIsSuspendable(spinId), 1);
	// Suspend and resume everything but the listed threads: the spinner is
	// suspended in between (its suspend count reads 1).
	// Nothing between suspending and resuming may allocate or lock: a
	// suspended thread may hold the lock.
	errorSuspendOtherThreads(0);
	// SuspendThread returns the count from before its own call: 1 means the thread was already
	// stopped, 0 that it was running. The resume after it takes back this one extra step.
	DWORD count = SuspendThread(spin);
	ResumeThread(spin);
	errorSuspendOtherThreads(1);
	// The count is checked only after the threads run again, because a failing check allocates and
	// prints.
	EXPECT_EQ(count, 1u);
	EXPECT_EQ(errorThreadIsSuspendable(GetCurrentThreadId()), 0);  // the caller joined the list
	EXPECT_EQ(SuspendThread(spin), 0u);
	ResumeThread(spin);

	// The spinner listed: left running.
	EXPECT_EQ(errorDontSuspendThread(spinId), 1);
	EXPECT_EQ(errorDontSuspendThread(spinId), 0);  // already there
	EXPECT_EQ(errorThreadIsSuspendable(spinId), 0);
	errorSuspendOtherThreads(0);
	// The spinner is on the list now, so the same question gives 0: the suspension left it out.
	count = SuspendThread(spin);
	ResumeThread(spin);
	errorSuspendOtherThreads(1);
	EXPECT_EQ(count, 0u);

	// Filled to 11: further ids are ignored (and stay suspendable).
	int n = errorDontSuspendCount();
	// Made-up ids fill the remaining places, however many earlier calls have taken. The next id is
	// then refused with 0, the same answer a listed id gets, and the count stays at 11.
	for (unsigned long id = 0x7FFF0000; n < ERROR_DONT_SUSPEND_MAX; id++, n++)
		EXPECT_EQ(errorDontSuspendThread(id), 1);
	EXPECT_EQ(errorDontSuspendCount(), 11);
	EXPECT_EQ(errorDontSuspendThread(0x7FFFFFF0), 0);
	EXPECT_EQ(errorDontSuspendCount(), 11);
	EXPECT_EQ(errorThreadIsSuspendable(0x7FFFFFF0), 1);
	EXPECT_EQ(errorThreadIsSuspendable(0x7FFF0000), 0);

	// The spinner must see the flag and end before its handle is closed, or it would run on
	// through the later tests.
	gStop = 1;
	WaitForSingleObject(spin, INFINITE);
	CloseHandle(spin);
}

namespace {
struct CloneSeen {
	ErrorMessage *clone = nullptr;
	std::string text;
};
// The clone is made inside the callback because the record is gone afterwards. It belongs to the
// test, which must destroy it.
void cloneRecord(ErrorMessage *em, void *user)
{
	auto *c = (CloneSeen *)user;
	c->clone = (ErrorMessage *)StructClone(parse_ErrorMessage, em);
	char *text = nullptr;
	ParserWriteText(&text, parse_ErrorMessage, em, 0, 0, 0, 0, 0, nullptr);
	c->text = text ? text : "";
	estrDestroy(&text);
}
} // namespace

TEST(ErrorMessageTable, ALayerRecordIsWrittenAndCopiedLikeAnyStruct)
{
	// The tables come with the start-up (the struct calls need all of it).
	hearthkitDoAutoRuns();
	EXPECT_EQ(ParserFindTableByName("ErrorMessage"), parse_ErrorMessage);
	EXPECT_EQ(StaticDefineIntGetInt(ErrorMessageTypeEnum, "ALERT"), ERRORTYPE_ALERT);

	CloneSeen seen;
	errorfPushCallback(cloneRecord, &seen);
	ErrorDetailsf("while loading %s", "b.def");
	ErrorFilenameInvalidf("table.c", 12, "Data/Case.Def", "bad %s value", "speed");
	errorfPopCallback();
	// The layer's record is gone; the copy owns its texts and shares the
	// pooled names.
	ASSERT_TRUE(seen.clone);
	// These values are read after the reporting call has returned, so a copy that still pointed
	// into the layer's record would show here.
	EXPECT_EQ(seen.clone->errorType, ERRORTYPE_INVALID);
	EXPECT_STREQ(seen.clone->estrMsg, "bad speed value");
	// The length is read through the string library, which shows that the copy's text is a real
	// string of that library and not just a plain pointer.
	EXPECT_EQ(estrLength(&seen.clone->estrMsg), strlen("bad speed value"));
	EXPECT_STREQ(seen.clone->estrDetails, "while loading b.def");
	EXPECT_STREQ(seen.clone->filename, "Data/Case.Def");
	EXPECT_STREQ(seen.clone->file, "table.c");
	EXPECT_EQ(seen.clone->line, 12);
	EXPECT_EQ(seen.clone->Report, 1);
	StructDestroy(parse_ErrorMessage, seen.clone);
	EXPECT_NE(seen.text.find("errorType INVALID"), std::string::npos) << seen.text;
	EXPECT_NE(seen.text.find("Data/Case.Def"), std::string::npos) << seen.text;
	// The same name is pooled once, exactly as given.
	EXPECT_EQ(errorPoolString("Data/Case.Def"), errorPoolString("Data/Case.Def"));
	EXPECT_STREQ(errorPoolString("data/case.def"), "data/case.def");
	EXPECT_EQ(errorPoolString(nullptr), nullptr);
}

namespace {
const char *sResponse;
// Takes the place of the real sending and sets only the mark. The mark allows the response line to
// be added to the text.
void markSent(ErrorMessage *em) { em->sent = 1; }
const char *currentResponse(void) { return sResponse; }
} // namespace

TEST(Errorf, TheTrackersResponseEndsASentRecordsText)
{
	ErrorReportSendHook savedHook = errorGetReportSendHook();
	errorSetReportSendHook(markSent);
	errorSetReportResponseQuery(currentResponse);
	Collector c;
	// The line is added when the record was sent and the response is neither null nor empty. The
	// last case has a response, but with report flag 0 its record is never marked.
	struct Case {
		int report;
		const char *response;
		const char *text;
		const char *expect;
	} cases[] = {
		{1, "Known issue, ticket 55", "response one", "response one\nETResponse: Known issue, ticket 55"},
		{1, "", "response two", "response two"},
		{1, nullptr, "response three", "response three"},
		{0, "Known issue", "response four", "response four"}, // never sent
	};
	for (const Case &k : cases) {
		sResponse = k.response;
		Errorf(k.report, "response.c", 1, "%s", k.text);
	}
	// The query and the send hook are global. They go back before the checks, so a failing ASSERT
	// cannot leave them installed.
	errorSetReportResponseQuery(nullptr);
	errorSetReportSendHook(savedHook);
	ASSERT_EQ(c.seen.size(), 4u);
	for (size_t i = 0; i < 4; i++)
		EXPECT_EQ(c.seen[i].text, cases[i].expect);
}

namespace {
// The recorder allocates nothing: the heap itself opens zones while the
// profiler records.
struct ZoneEvent {
	const char *name; // null: a stop
};
ZoneEvent sZoneEvents[8192];
volatile LONG sZoneEventCount;
void zoneStartRecorded(const char *name, uint32_t *)
{
	// The interlocked count gives each call a slot of its own, even when several threads open
	// zones at the same moment.
	LONG i = InterlockedIncrement(&sZoneEventCount) - 1;
	if (i < (LONG)(sizeof(sZoneEvents) / sizeof(sZoneEvents[0])))
		sZoneEvents[i].name = name ? name : "";
}
void zoneStopRecorded(void)
{
	LONG i = InterlockedIncrement(&sZoneEventCount) - 1;
	if (i < (LONG)(sizeof(sZoneEvents) / sizeof(sZoneEvents[0])))
		sZoneEvents[i].name = nullptr;
}
// The trail of the road's own zones ("name>" opened, "<name" closed); the
// others (the heap's) only nest.
std::vector<std::string> roadZones(bool *balanced)
{
	// A stop carries no name, so the open zones are kept on a stack and a stop belongs to the one
	// on top. For start a, start b, stop, stop the trail is "a>", "b>", "<b", "<a".
	std::vector<std::string> out, stack;
	LONG n = sZoneEventCount;
	*balanced = true;
	for (LONG i = 0; i < n; i++) {
		if (sZoneEvents[i].name) {
			// A start is pushed and a stop is popped only after the trail entry is made, so the
			// top of the stack names the right zone in both cases.
			stack.push_back(sZoneEvents[i].name);
		} else if (stack.empty()) {
			*balanced = false;
			continue;
		}
		const std::string &z = stack.back();
		bool mine = z == "DisplayErrorMessage" || z == "callback" || z == "errorFormatErrorMessage";
		if (mine)
			out.push_back(sZoneEvents[i].name ? z + ">" : "<" + z);
		if (!sZoneEvents[i].name)
			stack.pop_back();
	}
	*balanced = *balanced && stack.empty();
	return out;
}
} // namespace

TEST(Errorf, TheRoadRunsInItsProfilerZones)
{
	HkFloorHooks saved = hkFloorHooks;
	// The hooks hold a pointer to a flag and not the flag itself, so the variable is static and
	// stays valid while the pointer is installed.
	static const volatile uint32_t kRecording = 1;
	Collector c; // its callback formats the record
	sZoneEventCount = 0;
	// Both recorders go in before recording is switched on, so a zone cannot open in one set of
	// hooks and close in the other.
	hkFloorHooks.zoneStart = zoneStartRecorded;
	hkFloorHooks.zoneStop = zoneStopRecorded;
	hkFloorHooks.profilerEnabled = &kRecording;
	Errorf(1, "zones.c", 1, "a zoned error");
	IgnoreAllErrors = 1;
	Errorf(1, "zones.c", 2, "a dropped error");
	IgnoreAllErrors = 0;
	// Recording stops before the trail is put together. Building it allocates, and the heap's own
	// zones would otherwise join the events being read.
	hkFloorHooks.profilerEnabled = saved.profilerEnabled;
	bool balanced = false;
	std::vector<std::string> mine = roadZones(&balanced);
	std::vector<std::string> expect = {"DisplayErrorMessage>", "callback>", "errorFormatErrorMessage>",
		"<errorFormatErrorMessage", "<callback", "<DisplayErrorMessage",
		// a dropped record leaves its zone too
		"DisplayErrorMessage>", "<DisplayErrorMessage"};
	EXPECT_EQ(mine, expect);
	EXPECT_TRUE(balanced);
	// While the profiler does not record, the road opens no zone (a zone
	// allocates, and a report may come before anything is set up).
	sZoneEventCount = 0;
	// The recorders are still installed here and only the flag is back to its old value. A count
	// of 0 thus shows that the flag is looked at before a zone is opened.
	Errorf(0, "zones.c", 3, "an unzoned error");
	hkFloorHooks.zoneStart = saved.zoneStart;
	hkFloorHooks.zoneStop = saved.zoneStop;
	EXPECT_EQ(sZoneEventCount, 0);
}
