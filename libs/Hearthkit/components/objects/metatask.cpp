// Meta tasks: see metatask.h.
#include "metatask.h"

#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "stashtable.h"
#include "stringcache.h"
#include "stringutil.h"
#include "superassert.h"

// Holds every meta task in one list, each with an array of tasks for the order and a table for
// lookup by name. Adding a task parses its dependency text into records at once, but the order is
// worked out only when a walk needs it, and changes to tasks or dependencies clear bSorted to ask
// for that. A walk sorts, clears the marks of the walk before, applies cancellations, switches
// tasks on and then hands them to a callback. Running and writing the source listing are callbacks
// on this same walk, so they agree on order and selection. Meta tasks have to be registered before
// the first walk, which checks them all.
AUTO_MEMBUDGET("EngineMisc");

const char *gLastMetaTaskName;

static MetaTask **sppMetaTasks;
static bool sbCheckedRegistration; // the first walk checks that every meta task is registered

// Names are pooled as written: the shared case-blind pool would hand back
// whatever spelling another module (a field table's column, say) pooled
// first. They are still compared without regard to case.
#define poolName(text) allocAddCaseSensitiveString(text)

static bool sameName(const char *a, const char *b) { return !utils_stricmp(a, b); }

MetaTask *metaTaskFind(const char *metaTaskName)
{
	for (int i = 0; i < eaSize(&sppMetaTasks); i++)
		if (sameName(sppMetaTasks[i]->name, metaTaskName))
			return sppMetaTasks[i];
	return nullptr;
}

static MetaTask *findOrCreate(const char *metaTaskName)
{
	// A name that is not known yet gets an unregistered meta task, so a misspelt name creates an
	// entry instead of failing here. The check in the first walk is what brings it to light.
	MetaTask *mt = metaTaskFind(metaTaskName);
	if (mt)
		return mt;
	mt = (MetaTask *)hkCalloc(1, sizeof(MetaTask));
	mt->name = poolName(metaTaskName);
	mt->taskTable = stashTableCreateWithStringKeys(16, StashDefault);
	eaPush(&sppMetaTasks, mt);
	return mt;
}

MetaTaskTask *metaTaskFindTask(MetaTask *mt, const char *taskName)
{
	void *task = nullptr;
	if (!mt || !taskName || !stashFindPointer(mt->taskTable, taskName, &task))
		return nullptr;
	return (MetaTaskTask *)task;
}

// ---- dependency text ---------------------------------------------------------

static const char *nextToken(const char *text) { return tokenizeNextWithDelims(text, ","); }

static void addDependency(MetaTaskTask *task, const char *name, bool heComesBefore, bool requireHim)
{
	for (int i = 0; i < eaSize(&task->ppDependencies); i++) {
		MetaTaskDependency *d = task->ppDependencies[i];
		if (!sameName(d->name, name))
			continue;
		// Both flags must agree: "AFTER X" followed by "BEFORE X" is a conflict, and so is "AFTER
		// X" followed by "AFTER X IFTHERE". The record made first stays as it is.
		if (d->bHeComesBefore != heComesBefore || d->bIRequireHim != requireHim)
			superassertf("pDependency->bHeComesBefore == bHeComesBefore && pDependency->bIRequireHim == bIRequireHim",
				"Two nonmatching dependencies from %s on %s... not allowed", 0, __FILE__, __LINE__, task->name, name);
		return; // an equal duplicate is dropped
	}
	MetaTaskDependency *d = (MetaTaskDependency *)hkCalloc(1, sizeof(MetaTaskDependency));
	d->name = poolName(name);
	d->bHeComesBefore = heComesBefore;
	d->bIRequireHim = requireHim;
	eaPush(&task->ppDependencies, d);
}

// Clauses "BEFORE|AFTER name [IFTHERE]" and "CANCELLEDBY name", separated by
// commas. A malformed clause is an assertion and ends the parse.
static void parseDependencies(MetaTaskTask *task, const char *text)
{
	if (!text)
		return;
	tokenizeNextWithDelims(nullptr, ","); // a text seen last time starts over
	const char *pToken = nextToken(text);
	// Each pass starts on a keyword and ends on a comma or the end of the text. For "AFTER A,
	// BEFORE B IFTHERE" the first pass stores A with heComesBefore and requireHim both true, the
	// second stores B with both false. Keywords must be in capitals, and clauses read before a
	// malformed one stay recorded.
	while (pToken) {
		if (!strcmp(pToken, "BEFORE") || !strcmp(pToken, "AFTER")) {
			bool heComesBefore = !strcmp(pToken, "AFTER");
			pToken = nextToken(text);
			if (!(pToken && pToken[0] != ',')) {
				superassert("pToken && pToken[0] != ','", "Didn't find metatask dependency string task name", 0,
					__FILE__, __LINE__);
				return;
			}
			// The name is copied because pToken has to move on to look for IFTHERE before the
			// dependency can be stored.
			char name[128];
			strncpyTruncate(name, pToken, sizeof(name));
			bool requireHim = true;
			pToken = nextToken(text);
			if (pToken && !strcmp(pToken, "IFTHERE")) {
				requireHim = false;
				pToken = nextToken(text);
			}
			addDependency(task, name, heComesBefore, requireHim);
		} else if (!strcmp(pToken, "CANCELLEDBY")) {
			pToken = nextToken(text);
			if (!(pToken && pToken[0] != ',')) {
				superassert("pToken && pToken[0] != ','", "Didn't find metatask dependency string task name", 0,
					__FILE__, __LINE__);
				return;
			}
			bool known = false;
			for (int i = 0; i < eaSize(&task->ppCancelledBy); i++)
				known = known || sameName(task->ppCancelledBy[i], pToken);
			// The name is pooled here, before the next token is read.
			if (!known)
				eaPush(&task->ppCancelledBy, poolName(pToken));
			pToken = nextToken(text);
		} else {
			superassertf("0", "Unrecognized token %s in metatask dependency string", 0, __FILE__, __LINE__, pToken);
			return;
		}
		if (!(!pToken || pToken[0] == ',')) {
			superassertf("!pToken || pToken[0] == ','", "expected comma in metatask dependency string %s", 0, __FILE__,
				__LINE__, text);
			return;
		}
		// Steps over the comma to the next keyword; at the end of the text pToken is already null
		// and the loop ends.
		if (pToken)
			pToken = nextToken(text);
	}
}

// ---- building ----------------------------------------------------------------

static void addFunction(MetaTaskTask *task, MetaTaskFunc fn, const char *fnName)
{
	MetaTaskFunction *f = (MetaTaskFunction *)hkCalloc(1, sizeof(MetaTaskFunction));
	f->fn = fn;
	f->name = fnName;
	eaPush(&task->ppFunctions, f);
}

void metaTaskAdd(const char *metaTaskName, const char *taskName, MetaTaskFunc fn, const char *fnName, bool bMergeable,
	bool bStartsOutOn, const char *dependencies, int eBehavior)
{
	MetaTask *mt = findOrCreate(metaTaskName);
	// Cleared for any addition, since a new task or a merged dependency can change the order.
	mt->bSorted = false;
	MetaTaskTask *pTask = metaTaskFindTask(mt, taskName);
	if (pTask) {
		// One mergeable declaration is not enough: the stored task and the new one must both allow
		// it.
		if (!(bMergeable && pTask->bMergeable)) {
			superassertf("0", "Found duplicate task %s in metatask %s\n", 0, __FILE__, __LINE__, taskName, mt->name);
			return;
		}
		// The stored behaviour is not changed by a merge, so the first declaration decides how
		// often the task runs.
		if (pTask->eBehavior != eBehavior)
			superassertf("pTask->eBehavior == eBehavior", "Two tasks with same name %s but different behaviors", 0,
				__FILE__, __LINE__, taskName);
		pTask->bStartsOutOn = pTask->bStartsOutOn || bStartsOutOn;
		parseDependencies(pTask, dependencies);
		addFunction(pTask, fn, fnName);
		return;
	}
	pTask = (MetaTaskTask *)hkCalloc(1, sizeof(MetaTaskTask));
	pTask->name = poolName(taskName);
	pTask->bStartsOutOn = bStartsOutOn;
	pTask->bMergeable = bMergeable;
	pTask->eBehavior = eBehavior;
	// The same "no depth yet" mark that sortTasks uses.
	pTask->iDepth = -1;
	addFunction(pTask, fn, fnName);
	// A malformed text ends only the parse; the task is still added, with its function and the
	// clauses read so far.
	parseDependencies(pTask, dependencies);
	eaPush(&mt->ppTasks, pTask);
	// The key is the pooled name, not the caller's text.
	stashAddPointer(mt->taskTable, pTask->name, pTask, false);
}

void metaTaskRegister(const char *metaTaskName)
{
	// Tasks may be added before their meta task is registered; this then marks the entry that
	// metaTaskAdd created.
	MetaTask *mt = findOrCreate(metaTaskName);
	if (mt->bIsRegistered)
		superassertf("sppMetaTasks[i]->bIsRegistered == 0", "metatask %s registered twice", 0, __FILE__, __LINE__,
			mt->name);
	mt->bIsRegistered = true;
}

// ---- sorting -----------------------------------------------------------------

static void addEdge(MetaTaskTask *from, MetaTaskTask *to)
{
	// One relation can be stated from both sides, as "BEFORE B" on A and "AFTER A" on B, so the
	// successor is stored once. The predecessor mark is what tells the roots apart in sortTasks.
	eaPushUnique(&from->ppSuccessors, to);
	to->bHasPredecessor = true;
}

// Depth d for task and, one deeper, for everything after it. Returns false
// once a cycle was reported.
static bool assignDepth(MetaTask *mt, MetaTaskTask *task, int d)
{
	// Without a cycle the longest chain of n tasks ends at depth n - 1, so a depth above n proves
	// a repeat. With 3 tasks the valid depths are 0 to 2, and a cycle is reported when d reaches
	// 4.
	if (d > eaSize(&mt->ppTasks)) {
		superassertf("0", "Circular dependency found in metatask \"%s\", task \"%s\"", 0, __FILE__, __LINE__, mt->name,
			task->name);
		return false;
	}
	// The longest path wins. If A comes before B and C, and B before C, then C may get 1 from A
	// first but is raised to 2 through B; a later visit with 1 changes nothing. Around a cycle d
	// keeps growing, so this test does not hide one.
	if (task->iDepth >= d)
		return true;
	task->iDepth = d;
	for (int i = 0; i < eaSize(&task->ppSuccessors); i++)
		if (!assignDepth(mt, task->ppSuccessors[i], d + 1))
			return false;
	return true;
}

static void sortTasks(MetaTask *mt)
{
	if (mt->bSorted)
		return;
	// Set before the work, so a faulty graph is reported once and not again at each walk until
	// something clears the flag.
	mt->bSorted = true;
	const int n = eaSize(&mt->ppTasks);
	// The graph is rebuilt from the dependencies as they stand now, so a
	// removed dependency no longer orders anything.
	for (int i = 0; i < n; i++) {
		MetaTaskTask *t = mt->ppTasks[i];
		t->iDepth = -1;
		t->bHasPredecessor = false;
		eaDestroy(&t->ppSuccessors);
	}
	// Edges are added only after the loop above has reset every task, because addEdge also writes
	// to the task at the other end.
	for (int i = 0; i < n; i++) {
		MetaTaskTask *t = mt->ppTasks[i];
		for (int j = 0; j < eaSize(&t->ppDependencies); j++) {
			MetaTaskDependency *d = t->ppDependencies[j];
			MetaTaskTask *other = metaTaskFindTask(mt, d->name);
			// This covers IFTHERE dependencies as well: the word stops the named task from being
			// switched on, but the name must still exist. The dependency then orders nothing.
			if (!other) {
				superassertf("0", "Unrecognized task \"%s\" in dependencies for task \"%s\" in metatask \"%s\"", 0,
					__FILE__, __LINE__, d->name, t->name, mt->name);
				continue;
			}
			// An edge runs from the earlier task to the later one, so "AFTER X" on t becomes X to
			// t and "BEFORE X" becomes t to X.
			if (d->bHeComesBefore)
				addEdge(other, t);
			else
				addEdge(t, other);
		}
	}
	bool anyRoot = false, cycle = false;
	for (int i = 0; i < n && !cycle; i++) {
		MetaTaskTask *t = mt->ppTasks[i];
		if (t->bHasPredecessor)
			continue;
		anyRoot = true;
		cycle = !assignDepth(mt, t, 0);
	}
	// When every task has a predecessor there is nowhere to start, and in a finite graph that
	// means a cycle.
	if (n && !anyRoot) {
		superassertf("0", "Found to parent nodes for metatask \"%s\"... dependencies must be circular", 0, __FILE__,
			__LINE__, mt->name);
	} else if (!cycle) {
		// A cycle that no root leads into leaves its tasks without a depth.
		for (int i = 0; i < n; i++)
			if (mt->ppTasks[i]->iDepth < 0) {
				superassertf("0", "Circular dependency found in metatask \"%s\", task \"%s\"", 0, __FILE__, __LINE__,
					mt->name, mt->ppTasks[i]->name);
				break;
			}
	}
	// Stable by depth: tasks of equal depth keep their registration order.
	for (int i = 1; i < n; i++) {
		MetaTaskTask *t = mt->ppTasks[i];
		int j = i;
		// The strict comparison keeps equal depths in place: depths 0, 2, 1, 0 become 0, 0, 1, 2
		// with the two zeros in their old order. The array itself is rearranged, so the next sort
		// starts from the order left here.
		for (; j > 0 && mt->ppTasks[j - 1]->iDepth > t->iDepth; j--)
			mt->ppTasks[j] = mt->ppTasks[j - 1];
		mt->ppTasks[j] = t;
	}
}

// ---- the ordered walk --------------------------------------------------------

static void switchOn(MetaTask *mt, MetaTaskTask *task)
{
	if (task->bOn)
		return;
	// Set before following the requirements, so two tasks that require each other do not recurse
	// without end. Requirements are followed through any number of steps: a task pulls in what its
	// required tasks require.
	task->bOn = true;
	for (int i = 0; i < eaSize(&task->ppDependencies); i++) {
		MetaTaskDependency *d = task->ppDependencies[i];
		if (!d->bIRequireHim || d->bIgnored)
			continue;
		MetaTaskTask *other = metaTaskFindTask(mt, d->name);
		// An unknown name was already reported by sortTasks and is passed over here.
		if (other)
			switchOn(mt, other);
	}
}

static void ignoreDependenciesOn(MetaTask *mt, const char *name)
{
	// Covers the whole meta task, so no other task can pull the cancelled one in. Only switching
	// on looks at bIgnored; the order still counts these dependencies.
	for (int i = 0; i < eaSize(&mt->ppTasks); i++) {
		MetaTaskTask *t = mt->ppTasks[i];
		for (int j = 0; j < eaSize(&t->ppDependencies); j++)
			if (sameName(t->ppDependencies[j]->name, name))
				t->ppDependencies[j]->bIgnored = true;
	}
}

void metaTaskForEachActiveTask(const char *metaTaskName, MetaTaskCallback callback, void *userData)
{
	MetaTask *mt = findOrCreate(metaTaskName);
	if (!sbCheckedRegistration) {
		// The meta task looked up just above is already in the list, so a misspelt name passed to
		// the first walk is reported too.
		sbCheckedRegistration = true;
		for (int i = 0; i < eaSize(&sppMetaTasks); i++)
			if (!sppMetaTasks[i]->bIsRegistered)
				superassertf("0", "MetaTask \"%s\" was never registered... may be a typo", 0, __FILE__, __LINE__,
					sppMetaTasks[i]->name);
	}
	const int n = eaSize(&mt->ppTasks);
	if (!n)
		return;
	sortTasks(mt);
	// These marks describe a single walk, so they are reset before cancellations and switching on
	// set them again.
	for (int i = 0; i < n; i++) {
		MetaTaskTask *t = mt->ppTasks[i];
		t->bOn = false;
		for (int j = 0; j < eaSize(&t->ppDependencies); j++)
			t->ppDependencies[j]->bIgnored = false;
	}
	for (int i = 0; i < n; i++) {
		MetaTaskTask *pTask = mt->ppTasks[i];
		for (int j = 0; j < eaSize(&pTask->ppCancelledBy); j++) {
			MetaTaskTask *pOtherTask = metaTaskFindTask(mt, pTask->ppCancelledBy[j]);
			if (!pOtherTask) {
				superassertf("pOtherTask", "Unknown/misspelled task %s", 0, __FILE__, __LINE__,
					pTask->ppCancelledBy[j]);
				continue;
			}
			// Only a canceller that starts out on counts. One that would merely be required by
			// another task does not, since nothing has been switched on yet.
			if (!pOtherTask->bStartsOutOn)
				continue;
			if (pTask->bStartsOutOn)
				superassertf("!pTask->bStartsOutOn",
					"One starts-out-on task (%s) wants to be cancelled by another (%s)", 0, __FILE__, __LINE__,
					pTask->name, pTask->ppCancelledBy[j]);
			ignoreDependenciesOn(mt, pTask->name);
			// One active canceller is enough.
			break;
		}
	}
	// Has to follow the whole cancellation pass, because switchOn passes over ignored
	// dependencies. If Foo is cancelled and Baz says "AFTER Foo", Baz is switched on without Foo.
	for (int i = 0; i < n; i++)
		if (mt->ppTasks[i]->bStartsOutOn)
			switchOn(mt, mt->ppTasks[i]);
	// A separate pass, since switchOn reaches tasks in the order of their requirements while the
	// callbacks must follow the array. It also means that a callback sees the final bOn of later
	// tasks, which writeDeclarations reads.
	for (int i = 0; i < n; i++)
		if (mt->ppTasks[i]->bOn)
			callback(mt->ppTasks[i], userData);
}

// The writers use this test too, so a listing written after a run leaves out the once-only tasks
// that have already run.
static bool wouldRun(const MetaTaskTask *task) { return task->eBehavior || !task->bAlreadyRan; }

static void runTaskFunctions(MetaTaskTask *task, void *)
{
	if (!wouldRun(task))
		return;
	// Set before the calls, so a function that runs the same meta task again does not start its
	// own once-only task a second time.
	task->bAlreadyRan = true;
	for (int i = 0; i < eaSize(&task->ppFunctions); i++) {
		MetaTaskFunction *f = task->ppFunctions[i];
		if (!f->fn)
			continue;
		f->fn();
		// Set after the call, so while a function runs this still names the task of the function
		// before it.
		gLastMetaTaskName = task->name;
	}
}

int metaTaskRun(const char *metaTaskName)
{
	metaTaskForEachActiveTask(metaTaskName, runTaskFunctions, nullptr);
	gLastMetaTaskName = nullptr;
	return 1;
}

// ---- changes to one task -----------------------------------------------------

static MetaTaskTask *findTaskOrReport(const char *metaTaskName, const char *taskName, MetaTask **outMt)
{
	MetaTask *mt = findOrCreate(metaTaskName);
	MetaTaskTask *task = metaTaskFindTask(mt, taskName);
	if (!task)
		Errorf(1, __FILE__, __LINE__, "Couldn't find task %s", taskName ? taskName : "(null)");
	// The meta task is handed back even when the task is missing; callers leave mt unset and must
	// test the task before using it.
	if (outMt)
		*outMt = mt;
	return task;
}

void metaTaskAddDependencies(const char *metaTaskName, const char *taskName, const char *dependencies)
{
	MetaTask *mt;
	MetaTaskTask *task = findTaskOrReport(metaTaskName, taskName, &mt);
	if (!task)
		return;
	parseDependencies(task, dependencies);
	mt->bSorted = false;
}

static void removeDependencies(MetaTaskTask *task, const char *otherName)
{
	// Counting down means that a removal disturbs only positions that were already examined.
	for (int i = eaSize(&task->ppDependencies) - 1; i >= 0; i--) {
		if (!sameName(task->ppDependencies[i]->name, otherName))
			continue;
		// Only the record is freed; its name belongs to the string pool.
		hkFree(task->ppDependencies[i]);
		eaRemoveFast(&task->ppDependencies, i);
	}
}

void metaTaskRemoveDependency(const char *metaTaskName, const char *taskName, const char *otherName)
{
	MetaTask *mt;
	MetaTaskTask *task = findTaskOrReport(metaTaskName, taskName, &mt);
	if (!task)
		return;
	removeDependencies(task, otherName);
	mt->bSorted = false;
}

void metaTaskRemoveDependencyFromAll(const char *metaTaskName, const char *otherName)
{
	// Finding no dependency on otherName is not an error here, unlike an unknown task name in the
	// variant for one task.
	MetaTask *mt = findOrCreate(metaTaskName);
	for (int i = 0; i < eaSize(&mt->ppTasks); i++)
		removeDependencies(mt->ppTasks[i], otherName);
	mt->bSorted = false;
}

static void ignoreDependencies(MetaTaskTask *task, const char *otherName)
{
	for (int i = 0; i < eaSize(&task->ppDependencies); i++)
		if (sameName(task->ppDependencies[i]->name, otherName))
			task->ppDependencies[i]->bIgnored = true;
}

void metaTaskIgnoreDependency(const char *metaTaskName, const char *taskName, const char *otherName)
{
	MetaTask *mt;
	MetaTaskTask *task = findTaskOrReport(metaTaskName, taskName, &mt);
	if (!task)
		return;
	ignoreDependencies(task, otherName);
	mt->bSorted = false;
}

void metaTaskIgnoreDependencyForAll(const char *metaTaskName, const char *otherName)
{
	MetaTask *mt = findOrCreate(metaTaskName);
	for (int i = 0; i < eaSize(&mt->ppTasks); i++)
		ignoreDependencies(mt->ppTasks[i], otherName);
	mt->bSorted = false;
}

void metaTaskSetStartsOutOn(const char *metaTaskName, const char *taskName, bool value)
{
	MetaTaskTask *task = findTaskOrReport(metaTaskName, taskName, nullptr);
	if (task)
		task->bStartsOutOn = value; // the order does not depend on it
}

// ---- writers -----------------------------------------------------------------

static void writeDeclarations(MetaTaskTask *task, void *userData)
{
	FileWrapper *fw = (FileWrapper *)userData;
	if (!wouldRun(task))
		return;
	for (int i = 0; i < eaSize(&task->ppFunctions); i++)
		if (task->ppFunctions[i]->fn)
			x_fprintf(fw, "void %s(void);\n", task->ppFunctions[i]->name);
	x_fprintf(fw, "\tTask name: %s", task->name);
	if (eaSize(&task->ppSuccessors)) {
		x_fprintf(fw, "\n\t\tRequired by tasks: ");
		bool first = true;
		// Successors come from the ordering graph, so tasks that follow through an IFTHERE
		// dependency are listed as well, provided they are switched on.
		for (int i = 0; i < eaSize(&task->ppSuccessors); i++) {
			if (!task->ppSuccessors[i]->bOn)
				continue;
			x_fprintf(fw, "%s%s", first ? "" : ", ", task->ppSuccessors[i]->name);
			first = false;
		}
	}
	x_fprintf(fw, "\n\n");
}

static void writeCalls(MetaTaskTask *task, void *userData)
{
	FileWrapper *fw = (FileWrapper *)userData;
	// The same filter as in writeDeclarations, so each call written has its declaration above.
	if (!wouldRun(task))
		return;
	for (int i = 0; i < eaSize(&task->ppFunctions); i++)
		if (task->ppFunctions[i]->fn)
			x_fprintf(fw, "\t%s();\n", task->ppFunctions[i]->name);
}

void metaTaskWriteAutoGenCode(const char *metaTaskName, const char *path)
{
	FileWrapper *fw = x_fopen(path, "wt");
	if (!fw)
		return;
	MetaTask *mt = findOrCreate(metaTaskName);
	x_fprintf(fw,
		"//This file is auto-generated as part of the %s task... these are all the functions that task\n//will call, "
		"in "
		"order\n\n",
		mt->name);
	// Two walks are needed because all declarations must come before the function body. Neither
	// marks a task as run, so writing the listing does not use up once-only tasks.
	metaTaskForEachActiveTask(metaTaskName, writeDeclarations, fw);
	x_fprintf(fw, "void Do_%s_AutoGen(void)\n{\n", mt->name);
	metaTaskForEachActiveTask(metaTaskName, writeCalls, fw);
	x_fprintf(fw, "}\n\n");
	x_fclose(fw);
}

void metaTaskWriteGraph(const char *metaTaskName, const char *path)
{
	FileWrapper *fw = x_fopen(path, "wt");
	if (!fw)
		return;
	// The graph is drawn from the stored dependencies without a walk, so it needs no sort and
	// shows tasks that would not be switched on.
	MetaTask *mt = findOrCreate(metaTaskName);
	x_fprintf(fw, "DiGraph G\n{\n");
	for (int i = 0; i < eaSize(&mt->ppTasks); i++) {
		MetaTaskTask *t = mt->ppTasks[i];
		if (t->bStartsOutOn)
			x_fprintf(fw, "\t%s -> %s;\n", t->name, mt->name);
		for (int j = 0; j < eaSize(&t->ppDependencies); j++) {
			MetaTaskDependency *d = t->ppDependencies[j];
			// "AFTER A" on B gives "A -> B"; BEFORE and IFTHERE dependencies are not drawn.
			if (d->bHeComesBefore && d->bIRequireHim)
				x_fprintf(fw, "\t%s -> %s;\n", d->name, t->name);
		}
	}
	x_fprintf(fw, "}\n");
	x_fclose(fw);
}
