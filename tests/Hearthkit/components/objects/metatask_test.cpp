// Meta tasks: dependency texts, merging, order, switching on and cancelling,
// run-once behaviour, cycles, the source listing and the graph file.
#include "hk_test.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_readall.h"
#include "hk_startup.h"
#include "stringcache.h"
#include "earray.h"
#include "metatask.h"

namespace {

// The process's one registration check happens at its first walk: the parent
// takes it here, before any case adds a group, and the case that looks at it
// runs in a child.
struct FirstWalkEnv : testing::Environment {
	void SetUp() override
	{
		if (hkInChild())
			return;
		HkAssertRecorder rec;
		metaTaskRegister("metatask_test first walk");
		metaTaskRun("metatask_test first walk");
	}
};
const testing::Environment *const kFirstWalkEnv = testing::AddGlobalTestEnvironment(new FirstWalkEnv);

std::vector<std::string> gCalls;

void fa() { gCalls.push_back("a"); }
void fb() { gCalls.push_back("b"); }
void fc() { gCalls.push_back("c"); }
void fd() { gCalls.push_back("d"); }
void fe() { gCalls.push_back("e"); }

// Each test works in meta tasks of its own, registered before they run.
std::string uniqueGroup(const char *base)
{
	static int n;
	return std::string(base) + std::to_string(++n);
}

std::string deps(MetaTaskTask *t)
{
	std::string s;
	for (int i = 0; i < eaSize(&t->ppDependencies); i++) {
		MetaTaskDependency *d = t->ppDependencies[i];
		s +=
			std::string(d->bHeComesBefore ? "after " : "before ") + d->name + (d->bIRequireHim ? "" : " ifthere") + ";";
	}
	for (int i = 0; i < eaSize(&t->ppCancelledBy); i++)
		s += std::string("cancelledby ") + t->ppCancelledBy[i] + ";";
	return s;
}

std::string order(const std::string &group)
{
	MetaTask *mt = metaTaskFind(group.c_str());
	std::string s;
	for (int i = 0; mt && i < eaSize(&mt->ppTasks); i++)
		s += std::string(i ? " " : "") + mt->ppTasks[i]->name;
	return s;
}

std::string joined(const std::vector<std::string> &v)
{
	std::string s;
	for (const std::string &x : v)
		s += (s.empty() ? "" : " ") + x;
	return s;
}

std::string crlf(const std::string &s)
{
	std::string out;
	for (char c : s) {
		if (c == '\n')
			out += '\r';
		out += c;
	}
	return out;
}

struct TempFolder {
	std::string root;
	std::vector<std::string> files;
	TempFolder()
	{
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		root = std::string(tmp) + "hk_metatask_" + std::to_string(GetCurrentProcessId());
		std::replace(root.begin(), root.end(), '\\', '/');
		CreateDirectoryA(root.c_str(), nullptr);
	}
	std::string path(const char *name)
	{
		files.push_back(root + "/" + name);
		return files.back();
	}
	~TempFolder()
	{
		for (const std::string &f : files)
			DeleteFileA(f.c_str());
		RemoveDirectoryA(root.c_str());
	}
};

} // namespace

// Runs in a child: the first walk of the process finds every meta task that
// was never registered.
TEST(MetaTask, FirstWalkReportsMetaTasksThatWereNeverRegistered)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("MetaTask.FirstWalkReportsMetaTasksThatWereNeverRegistered"), 0u);
		return;
	}
	HkAssertRecorder rec;
	metaTaskAdd("typoGroup", "T", fa, "fa", true, true, "", 0);
	metaTaskRegister("realGroup");
	metaTaskAdd("RealGroup", "T", fb, "fb", true, true, "", 0);
	gCalls.clear();
	metaTaskRun("realgroup");
	EXPECT_EQ(joined(gCalls), "b");
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "MetaTask \"typoGroup\" was never registered... may be a typo");
	// Only once per process.
	rec.clear();
	metaTaskRun("realGroup");
	EXPECT_EQ(rec.count(), 0);

	metaTaskRegister("REALGROUP");
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "sppMetaTasks[i]->bIsRegistered == 0");
	EXPECT_STREQ(rec.last().msg, "metatask realGroup registered twice");
}

TEST(MetaTask, DependencyTexts)
{
	const std::string kLongText = "AFTER " + std::string(128, 'x');
	const std::string kLongDeps = "after " + std::string(127, 'x') + ";";
	const std::string kLongMsg = "Token overflow while tokenizing " + kLongText;
	const struct {
		const char *text;
		const char *deps; // after the parse
		const char *msg;  // the assertion, or null
	} cases[] = {
		{"AFTER A, BEFORE B IFTHERE, CANCELLEDBY D", "after A;before B ifthere;cancelledby D;", nullptr},
		{"AFTER A,BEFORE B", "after A;before B;", nullptr},
		{"  AFTER   A  ", "after A;", nullptr},
		{"AFTER A, AFTER a", "after A;", nullptr},
		{"CANCELLEDBY D, CANCELLEDBY d, AFTER D", "after D;cancelledby D;", nullptr},
		{"", "", nullptr},
		{nullptr, "", nullptr},
		{"AFTER A BEFORE B", "after A;", "expected comma in metatask dependency string AFTER A BEFORE B"},
		{"AFTER", "", "Didn't find metatask dependency string task name"},
		{"AFTER A, BEFORE ,", "after A;", "Didn't find metatask dependency string task name"},
		{"CANCELLEDBY", "", "Didn't find metatask dependency string task name"},
		{"after A", "", "Unrecognized token after in metatask dependency string"},
		{"AFTER A, AFTER A IFTHERE", "after A;", "Two nonmatching dependencies from T on A... not allowed"},
		{"BEFORE A, AFTER A", "before A;", "Two nonmatching dependencies from T on A... not allowed"},
		// A 128-character name: reported, cut to 127 characters, and the clause still counts.
		{kLongText.c_str(), kLongDeps.c_str(), kLongMsg.c_str()},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text ? c.text : "(null)");
		HkAssertRecorder rec;
		std::string g = uniqueGroup("parse");
		metaTaskAdd(g.c_str(), "T", fa, "fa", true, false, c.text, 0);
		MetaTaskTask *t = metaTaskFindTask(metaTaskFind(g.c_str()), "t");
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(deps(t), c.deps);
		if (c.msg) {
			ASSERT_EQ(rec.asserts(), 1);
			EXPECT_STREQ(rec.last().msg, c.msg);
		} else {
			EXPECT_EQ(rec.count(), 0);
		}
	}
	// One text parsed for two tasks in a row: the splitter starts over.
	static const char kText[] = "AFTER A";
	std::string g = uniqueGroup("parse");
	metaTaskAdd(g.c_str(), "A", fa, "fa", true, false, "", 0);
	metaTaskAdd(g.c_str(), "B", fb, "fb", true, false, kText, 0);
	metaTaskAdd(g.c_str(), "C", fc, "fc", true, false, kText, 0);
	EXPECT_EQ(deps(metaTaskFindTask(metaTaskFind(g.c_str()), "C")), "after A;");
}

TEST(MetaTask, MergingAndDuplicates)
{
	std::string g = uniqueGroup("merge");
	metaTaskRegister(g.c_str());
	metaTaskAdd(g.c_str(), "AS_Messages", fa, "fa", true, false, "", 0);
	metaTaskAdd(g.c_str(), "Category", fb, "fb", true, false, "AFTER AS_Messages", 0);
	metaTaskAdd(g.c_str(), "category", fc, "fc", true, true, "AFTER AS_Messages, CANCELLEDBY AS_Messages", 0);
	MetaTask *mt = metaTaskFind(g.c_str());
	ASSERT_EQ(eaSize(&mt->ppTasks), 2);
	MetaTaskTask *t = metaTaskFindTask(mt, "Category");
	ASSERT_EQ(eaSize(&t->ppFunctions), 2);
	EXPECT_STREQ(t->ppFunctions[1]->name, "fc");
	EXPECT_TRUE(t->bStartsOutOn); // ORed over the declarations
	EXPECT_EQ(deps(t), "after AS_Messages;cancelledby AS_Messages;");
	{
		HkAssertRecorder rec;
		metaTaskAdd(g.c_str(), "Category", fd, "fd", false, false, "", 0);
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().msg, ("Found duplicate task Category in metatask " + g + "\n").c_str());
		EXPECT_EQ(eaSize(&t->ppFunctions), 2);
	}
	{
		// The first declaration decides: not mergeable, nothing merges into it.
		HkAssertRecorder rec;
		metaTaskAdd(g.c_str(), "Solo", fd, "fd", false, false, "", 0);
		metaTaskAdd(g.c_str(), "Solo", fe, "fe", true, false, "", 0);
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_EQ(eaSize(&metaTaskFindTask(mt, "Solo")->ppFunctions), 1);
	}
	{
		HkAssertRecorder rec;
		metaTaskAdd(g.c_str(), "Category", fd, "fd", true, false, "", 1);
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().expr, "pTask->eBehavior == eBehavior");
		EXPECT_STREQ(rec.last().msg, "Two tasks with same name Category but different behaviors");
	}
	// The merged functions run in the order they were added, after the task required.
	metaTaskRemoveDependency(g.c_str(), "Category", "x"); // no dependency of that name: nothing changes
	gCalls.clear();
	metaTaskRun(g.c_str());
	EXPECT_EQ(joined(gCalls), "a b c d");
}

TEST(MetaTask, OrderSwitchingOnAndRunOnce)
{
	std::string g = uniqueGroup("order");
	metaTaskRegister(g.c_str());
	// Registered out of order; E after B and A, B after A.
	metaTaskAdd(g.c_str(), "E", fe, "fe", true, true, "AFTER B, AFTER A", 0);
	metaTaskAdd(g.c_str(), "B", fb, "fb", true, true, "AFTER A", 0);
	metaTaskAdd(g.c_str(), "A", fa, "fa", true, true, "", 0);
	// C is off and nobody requires it; D is off but E's "IFTHERE" orders it
	// without switching it on.
	metaTaskAdd(g.c_str(), "C", fc, "fc", true, false, "", 0);
	metaTaskAdd(g.c_str(), "D", fd, "fd", true, false, "BEFORE A IFTHERE", 0);
	gCalls.clear();
	metaTaskRun(g.c_str());
	EXPECT_EQ(joined(gCalls), "a b e");
	EXPECT_EQ(order(g), "C D A B E");
	MetaTask *mt = metaTaskFind(g.c_str());
	EXPECT_EQ(metaTaskFindTask(mt, "A")->iDepth, 1);
	EXPECT_EQ(metaTaskFindTask(mt, "B")->iDepth, 2);
	EXPECT_EQ(metaTaskFindTask(mt, "E")->iDepth, 3);
	EXPECT_EQ(gLastMetaTaskName, nullptr);

	// Behaviour 0 runs once per process; switching D on later runs only D.
	metaTaskSetStartsOutOn(g.c_str(), "D", true);
	gCalls.clear();
	metaTaskRun(g.c_str());
	EXPECT_EQ(joined(gCalls), "d");

	// A requirement pulls a task in; behaviour 1 runs at every run.
	std::string h = uniqueGroup("order");
	metaTaskRegister(h.c_str());
	metaTaskAdd(h.c_str(), "Need", fa, "fa", true, false, "", 1);
	metaTaskAdd(h.c_str(), "Top", fb, "fb", true, true, "BEFORE Need", 1);
	gCalls.clear();
	metaTaskRun(h.c_str());
	metaTaskRun(h.c_str());
	EXPECT_EQ(joined(gCalls), "b a b a");

	// A removed dependency no longer orders: Late runs first then.
	std::string k = uniqueGroup("order");
	metaTaskRegister(k.c_str());
	metaTaskAdd(k.c_str(), "Late", fa, "fa", true, true, "AFTER Early", 1);
	metaTaskAdd(k.c_str(), "Early", fb, "fb", true, true, "", 1);
	gCalls.clear();
	metaTaskRun(k.c_str());
	metaTaskRemoveDependency(k.c_str(), "LATE", "early");
	HkAssertRecorder rec;
	metaTaskAddDependencies(k.c_str(), "Early", "AFTER Late"); // no cycle with the removed edge
	metaTaskRun(k.c_str());
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(joined(gCalls), "b a a b");
}

// What a task's function sees of the last task that returned.
static std::vector<std::string> gLastSeen;
static void recordLast() { gLastSeen.push_back(gLastMetaTaskName ? gLastMetaTaskName : "-"); }

TEST(MetaTask, DepthIsTheLongestPathFromATaskWithoutPredecessor)
{
	std::string g = uniqueGroup("depth");
	metaTaskRegister(g.c_str());
	metaTaskAdd(g.c_str(), "E", recordLast, "recordLast", true, true, "AFTER B, AFTER A", 0);
	metaTaskAdd(g.c_str(), "B", recordLast, "recordLast", true, true, "AFTER A", 0);
	metaTaskAdd(g.c_str(), "A", recordLast, "recordLast", true, true, "", 0);
	metaTaskAdd(g.c_str(), "a", recordLast, "recordLast", true, false, "", 0); // merged: A calls it twice
	gLastSeen.clear();
	HkAssertRecorder rec;
	metaTaskRun(g.c_str());
	EXPECT_EQ(rec.count(), 0);
	MetaTask *mt = metaTaskFind(g.c_str());
	EXPECT_EQ(metaTaskFindTask(mt, "A")->iDepth, 0);
	EXPECT_EQ(metaTaskFindTask(mt, "B")->iDepth, 1);
	EXPECT_EQ(metaTaskFindTask(mt, "E")->iDepth, 2);
	EXPECT_EQ(order(g), "A B E");
	EXPECT_EQ(joined(gLastSeen), "- A A B");
	EXPECT_EQ(gLastMetaTaskName, nullptr);
}

TEST(MetaTask, Cancelling)
{
	std::string g = uniqueGroup("cancel");
	metaTaskRegister(g.c_str());
	metaTaskAdd(g.c_str(), "Quiet", fa, "fa", true, true, "", 0);
	metaTaskAdd(g.c_str(), "Loud", fb, "fb", true, false, "CANCELLEDBY Quiet", 0);
	metaTaskAdd(g.c_str(), "User", fc, "fc", true, true, "AFTER Loud", 0);
	gCalls.clear();
	metaTaskRun(g.c_str());
	EXPECT_EQ(joined(gCalls), "a c"); // Loud stays off although User requires it

	std::string h = uniqueGroup("cancel");
	metaTaskRegister(h.c_str());
	metaTaskAdd(h.c_str(), "Quiet", fa, "fa", true, true, "", 0);
	metaTaskAdd(h.c_str(), "Loud", fb, "fb", true, true, "CANCELLEDBY Quiet, CANCELLEDBY Nobody", 0);
	HkAssertRecorder rec;
	metaTaskRun(h.c_str());
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "!pTask->bStartsOutOn");
	EXPECT_STREQ(rec.last().msg, "One starts-out-on task (Loud) wants to be cancelled by another (Quiet)");

	std::string k = uniqueGroup("cancel");
	metaTaskRegister(k.c_str());
	metaTaskAdd(k.c_str(), "Loud", fb, "fb", true, true, "CANCELLEDBY Nobody", 0);
	rec.clear();
	metaTaskRun(k.c_str());
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pOtherTask");
	EXPECT_STREQ(rec.last().msg, "Unknown/misspelled task Nobody");
}

TEST(MetaTask, BrokenGraphsAreReported)
{
	const struct {
		std::vector<std::pair<const char *, const char *>> tasks;
		const char *msg; // %s: the group
	} cases[] = {
		{{{"A", "AFTER B"}, {"B", "AFTER A"}},
			"Found to parent nodes for metatask \"%s\"... dependencies must be circular"},
		// A cycle beside a task without predecessor: no root leads into it.
		{{{"R", ""}, {"X", "AFTER Y"}, {"Y", "AFTER X"}}, "Circular dependency found in metatask \"%s\", task \"X\""},
		{{{"R", ""}, {"X", "AFTER R, AFTER Y"}, {"Y", "AFTER X"}},
			"Circular dependency found in metatask \"%s\", task \"Y\""},
		{{{"A", "AFTER Ghost IFTHERE"}},
			"Unrecognized task \"Ghost\" in dependencies for task \"A\" in metatask \"%s\""},
	};
	for (const auto &c : cases) {
		std::string g = uniqueGroup("broken");
		SCOPED_TRACE(c.msg);
		metaTaskRegister(g.c_str());
		for (const auto &t : c.tasks)
			metaTaskAdd(g.c_str(), t.first, nullptr, "none", true, true, t.second, 0);
		HkAssertRecorder rec;
		metaTaskRun(g.c_str());
		ASSERT_GE(rec.asserts(), 1);
		std::string want = c.msg;
		want.replace(want.find("%s"), 2, g);
		EXPECT_STREQ(rec.at(0).msg, want.c_str());
	}
}

TEST(MetaTask, UnknownTasksAreErrors)
{
	std::string g = uniqueGroup("unknown");
	metaTaskRegister(g.c_str());
	metaTaskAdd(g.c_str(), "A", fa, "fa", true, false, "", 0);
	HkAssertRecorder rec;
	metaTaskAddDependencies(g.c_str(), "Nope", "AFTER A");
	metaTaskRemoveDependency(g.c_str(), "Nope", "A");
	metaTaskIgnoreDependency(g.c_str(), "Nope", "A");
	metaTaskSetStartsOutOn(g.c_str(), "Nope", true);
	ASSERT_EQ(rec.errors(), 4);
	for (int i = 0; i < 4; i++)
		EXPECT_STREQ(rec.at(i).msg, "Couldn't find task Nope");
	EXPECT_FALSE(metaTaskFindTask(metaTaskFind(g.c_str()), "A")->bStartsOutOn);
}

TEST(MetaTask, SourceListingAndGraph)
{
	TempFolder tmp;
	std::string g = uniqueGroup("w");
	metaTaskRegister(g.c_str());
	metaTaskAdd(g.c_str(), "A", fa, "fa", true, true, "", 0);
	metaTaskAdd(g.c_str(), "B", fb, "fb", true, true, "AFTER A", 0);
	metaTaskAdd(g.c_str(), "B", nullptr, "notYet", true, false, "", 0);
	metaTaskAdd(g.c_str(), "C", fc, "fc", true, false, "AFTER A", 0);        // off: not listed
	metaTaskAdd(g.c_str(), "D", fd, "fd", true, true, "AFTER A IFTHERE", 0); // no graph edge
	std::string code = tmp.path("code.c"), graph = tmp.path("graph.txt");
	metaTaskWriteGraph(g.c_str(), graph.c_str()); // before any sort: registration order
	metaTaskWriteAutoGenCode(g.c_str(), code.c_str());
	std::string want = "//This file is auto-generated as part of the " + g +
		" task... these are all the functions that task\n//will call, in order\n\n"
		"void fa(void);\n\tTask name: A\n\t\tRequired by tasks: B, D\n\n"
		"void fb(void);\n\tTask name: B\n\n"
		"void fd(void);\n\tTask name: D\n\n"
		"void Do_" +
		g + "_AutoGen(void)\n{\n\tfa();\n\tfb();\n\tfd();\n}\n\n";
	EXPECT_EQ(hkReadWholeFile(code.c_str(), "(missing)"), crlf(want));
	std::string wantGraph =
		"DiGraph G\n{\n\tA -> " + g + ";\n\tB -> " + g + ";\n\tA -> B;\n\tA -> C;\n\tD -> " + g + ";\n}\n";
	EXPECT_EQ(hkReadWholeFile(graph.c_str(), "(missing)"), crlf(wantGraph));

	// Once run, tasks of behaviour 0 are no longer listed.
	gCalls.clear();
	metaTaskRun(g.c_str());
	EXPECT_EQ(joined(gCalls), "a b d");
	metaTaskWriteAutoGenCode(g.c_str(), code.c_str());
	EXPECT_EQ(hkReadWholeFile(code.c_str(), "(missing)"),
		crlf("//This file is auto-generated as part of the " + g +
			" task... these are all the functions that task\n//will call, in order\n\nvoid Do_" + g +
			"_AutoGen(void)\n{\n}\n\n"));

	// A path that cannot be opened writes nothing and reports nothing.
	HkAssertRecorder rec;
	std::string bad = tmp.root + "/no/such/folder/x.txt";
	metaTaskWriteAutoGenCode(g.c_str(), bad.c_str());
	metaTaskWriteGraph(g.c_str(), bad.c_str());
	EXPECT_EQ(rec.count(), 0);
}

// Random dependency texts over three tasks (fixed seed): every run ends, and
// the only reports are the stated assertions.
TEST(MetaTask, RandomDependencyTextsGiveOnlyTheStatedReports)
{
	const char *const words[] = {"AFTER", "BEFORE", "CANCELLEDBY", "IFTHERE", ",", "A", "b", "C", "Ghost", "after",
		",,"};
	const char *const allowed[] = {"Unrecognized token ", "Didn't find metatask dependency string task name",
		"expected comma in metatask dependency string ", "Two nonmatching dependencies from ", "Unrecognized task \"",
		"Circular dependency found in metatask ", "Found to parent nodes for metatask ", "Unknown/misspelled task ",
		"One starts-out-on task (", "Token overflow while tokenizing"};
	std::mt19937 rng(55);
	const std::string longWord(140, 'x');
	int reports = 0, runs = 0;
	for (int round = 0; round < 600; round++) {
		std::string g = uniqueGroup("random");
		metaTaskRegister(g.c_str());
		HkAssertRecorder rec;
		for (const char *name : {"A", "B", "C"}) {
			std::string text;
			int n = (int)(rng() % 7);
			for (int i = 0; i < n; i++) {
				text += rng() % 3 ? " " : "";
				text += rng() % 40 ? words[rng() % (sizeof(words) / sizeof(words[0]))] : longWord.c_str();
			}
			metaTaskAdd(g.c_str(), name, fa, "fa", true, rng() % 2, text.c_str(), (int)(rng() % 2));
		}
		gCalls.clear();
		metaTaskRun(g.c_str());
		EXPECT_LE(gCalls.size(), 3u);
		runs += (int)gCalls.size();
		reports += rec.count();
		for (int i = 0; i < rec.count(); i++) {
			bool ok = false;
			for (const char *prefix : allowed)
				ok = ok || !strncmp(rec.at(i).msg, prefix, strlen(prefix));
			EXPECT_TRUE(ok) << "round " << round << ": " << rec.at(i).msg;
		}
	}
	// Both well-formed and broken texts came up.
	EXPECT_GT(reports, 100);
	EXPECT_GT(runs, 100);
}

// Task and dependency names keep their own spelling when another module
// pooled the same name in another case first; they still match without
// regard to case.
TEST(MetaTask, NamesKeepTheirSpellingAgainstThePool)
{
	allocAddString("metataskspellingtask");
	allocAddString("METATASKSPELLINGDEP");
	std::string g = uniqueGroup("spelling");
	metaTaskRegister(g.c_str());
	metaTaskAdd(g.c_str(), "MetaTaskSpellingDep", fa, "fa", true, true, "", 0);
	metaTaskAdd(g.c_str(), "MetaTaskSpellingTask", fb, "fb", true, true, "AFTER MetaTaskSpellingDep", 0);
	MetaTask *mt = metaTaskFind(g.c_str());
	MetaTaskTask *t = metaTaskFindTask(mt, "metataskspellingTASK");
	ASSERT_NE(t, nullptr);
	EXPECT_STREQ(t->name, "MetaTaskSpellingTask");
	EXPECT_EQ(deps(t), "after MetaTaskSpellingDep;");
	gCalls.clear();
	metaTaskRun(g.c_str());
	EXPECT_EQ(joined(gCalls), "a b");
}
