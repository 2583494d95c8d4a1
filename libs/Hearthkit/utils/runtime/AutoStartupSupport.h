// Start-up tasks: the task group "startup" that step 4 fills with the
// library's start-up tasks, and the runner a program calls once it has
// chosen its data. Outside production mode the runner first writes a
// listing of the calls in run order and the dependency graph under
// "<temporary directory>/AutoStartup", named after the program's global
// type. The reporter never calls the runner.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Registers the group "startup" (once per process: a second call is the
// group's registered-twice assertion), writes its two files unless in
// production mode, runs it and returns the run's result.
int DoAutoStartup(void);
// Adds "AFTER otherTask" to the task.
void AutoStartupAddAfter(const char *task, const char *otherTask);
// Removes every dependency of the task (of every task) on dependency, any case.
void AutoStartupRemoveDependency(const char *task, const char *dependency);
void AutoStartupRemoveDependencyFromAll(const char *dependency);
// The command "SetAutoStartup": switches one task on or off.
void SetAutoStartup(const char *pTask, int iIsOn);

// The paths DoAutoStartup writes: "<fileTempDir>/AutoStartup/<type>_AutoStartup"
// and ".../<type>_graph.txt" (type "InvalidType" while none is set).
void AutoStartupSourcePath(char *buf, int size);
void AutoStartupGraphPath(char *buf, int size);

#ifdef __cplusplus
}
#endif
