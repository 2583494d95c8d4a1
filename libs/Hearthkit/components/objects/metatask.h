// Meta tasks: named, ordered lists of tasks. A task carries one or more
// functions and a dependency text naming the tasks of the same meta task it
// runs after or before, the ones it pulls in and the ones that cancel it.
// Running a meta task sorts its tasks by dependency, switches on the tasks
// that start out on and those they require, and calls the functions of the
// switched-on tasks in order. The same ordered walk writes a source listing
// of the calls; a graph file shows the dependencies.
//
// Meta task and task names compare without regard to case. Everything runs
// on the main thread during start-up; the dependency parser is not
// re-entrant (the word splitter keeps static state). Malformed dependency
// texts, duplicate or conflicting tasks, unknown names in dependencies and
// circular dependencies are assertions.
//
// Minimal: the timed load block a task's function runs in when verbose is
// set comes with the load-progress printer.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MetaTaskFunc)(void);

typedef struct MetaTaskFunction {
	MetaTaskFunc fn;  // may be null: skipped when running and writing
	const char *name; // the caller's text, kept by reference
} MetaTaskFunction;

typedef struct MetaTaskDependency {
	const char *name;    // cached; another task of the same meta task
	bool bHeComesBefore; // "AFTER": the named task runs first; "BEFORE": this one does
	bool bIRequireHim;   // switching this task on switches the named one on (not with "IFTHERE")
	bool bIgnored;       // for the current run: the named task is cancelled
} MetaTaskDependency;

typedef struct MetaTaskTask {
	const char *name; // cached
	MetaTaskFunction **ppFunctions;
	bool bMergeable;
	bool bStartsOutOn;
	MetaTaskDependency **ppDependencies;
	struct MetaTaskTask **ppSuccessors; // the ordering graph, each successor once
	int iDepth;                         // position in the order; -1 before the depth pass
	bool bHasPredecessor;
	bool bOn;      // switched on for the current run
	int eBehavior; // 0: the functions run at most once per process; else at every run
	bool bAlreadyRan;
	const char **ppCancelledBy; // cached task names, each once
} MetaTaskTask;

typedef struct MetaTask {
	const char *name;       // cached
	MetaTaskTask **ppTasks; // in order of first registration; after a sort, in run order
	bool bIsRegistered;
	bool bSorted;
	struct StashTableImp *taskTable; // task name -> MetaTaskTask
} MetaTask;

// The name of the task whose function returned last during a run; null
// outside runs.
extern const char *gLastMetaTaskName;

// Adds a task, creating the meta task (unregistered) when needed. A task of
// that name seen before merges when both declarations are mergeable: the
// behaviours must agree, bStartsOutOn is ORed, the dependencies are added and
// the function appended. Otherwise a second declaration is the assertion
// "Found duplicate task %s in metatask %s\n" and adds nothing.
void metaTaskAdd(const char *metaTaskName, const char *taskName, MetaTaskFunc fn, const char *fnName, bool bMergeable,
	bool bStartsOutOn, const char *dependencies, int eBehavior);
// Creates the meta task when needed and marks it registered; a second
// registration is the assertion "metatask %s registered twice".
void metaTaskRegister(const char *metaTaskName);
// Runs the switched-on tasks in order (each task's functions once per
// process unless its behaviour says every run). Returns 1.
int metaTaskRun(const char *metaTaskName);

typedef void (*MetaTaskCallback)(MetaTaskTask *task, void *userData);
// The ordered walk: the callback for every switched-on task in run order.
// The first walk of the process asserts that every meta task is registered.
void metaTaskForEachActiveTask(const char *metaTaskName, MetaTaskCallback callback, void *userData);

// Changes to one task; an unknown task is the error "Couldn't find task %s"
// and changes nothing.
void metaTaskAddDependencies(const char *metaTaskName, const char *taskName, const char *dependencies);
// Removes every dependency on otherName (any case).
void metaTaskRemoveDependency(const char *metaTaskName, const char *taskName, const char *otherName);
void metaTaskRemoveDependencyFromAll(const char *metaTaskName, const char *otherName);
// Marks the dependencies on otherName ignored; lasts until the next walk.
void metaTaskIgnoreDependency(const char *metaTaskName, const char *taskName, const char *otherName);
void metaTaskIgnoreDependencyForAll(const char *metaTaskName, const char *otherName);
void metaTaskSetStartsOutOn(const char *metaTaskName, const char *taskName, bool value);

// The source listing of the calls in run order and the "DiGraph G" file of
// the dependencies; a path that cannot be opened writes nothing.
void metaTaskWriteAutoGenCode(const char *metaTaskName, const char *path);
void metaTaskWriteGraph(const char *metaTaskName, const char *path);

// Lookups (null when absent); they create nothing.
MetaTask *metaTaskFind(const char *metaTaskName);
MetaTaskTask *metaTaskFindTask(MetaTask *metaTask, const char *taskName);

#ifdef __cplusplus
}
#endif
