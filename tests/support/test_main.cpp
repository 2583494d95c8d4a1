// Common entry of every test program.
#include "hk_test.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>

#include "error.h"
#include "errortracker.h"
#include "file.h"
#include "quickprintf.h"
#include "tivvoDLL.h"
#include "utf8wrappers.h"

// Wine's server kills a process whose Unix exit (the static destructors and
// the shared libraries' finalizers, all after Wine's own teardown) is not
// over about half a second after its threads were ended: on a loaded machine
// a program whose tests passed then ends with a kill (137) instead of its exit
// code. The server has the exit code by then, so the Unix exit ends at once.
// Not in a child run by a test (hk_child.h): its parent reads the code from
// the server, and some children test what happens at exit.
// Only the standard streams are flushed, and only when no thread holds them:
// the other threads were killed wherever they stood, and one killed inside a
// read of a stream of its own (Wine reads /proc through stdio for a process
// or thread list) leaves that stream locked: a flush of every stream waited
// on it until the kill.
static void flushIfFree(FILE *f)
{
	if (ftrylockfile(f) == 0) {
		fflush_unlocked(f);
		funlockfile(f);
	}
}

static void endAtOnce(int status, void *)
{
	flushIfFree(stdout);
	flushIfFree(stderr);
	_exit(status);
}

// The result, for cmake/wine-test: should the server still kill the Unix exit,
// the runner answers with the code the server holds, as a Windows parent
// would see it, instead of the kill. Taken out of the environment at once, so
// that no program this one starts writes it.
static char sResultFile[MAX_PATH];

static void takeResultFile()
{
	DWORD n = GetEnvironmentVariableA("HK_TEST_RESULT_FILE", sResultFile, sizeof(sResultFile));
	if (!n || n >= sizeof(sResultFile))
		sResultFile[0] = 0;
	SetEnvironmentVariable_UTF8("HK_TEST_RESULT_FILE", NULL);
}

static void recordResult(int result)
{
	if (!sResultFile[0])
		return;
	HANDLE h = CreateFileA(sResultFile, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return;
	char text[16];
	int len = quick_sprintf(text, sizeof(text), "%d\n", result & 0xFF);
	DWORD written = 0;
	WriteFile(h, text, (DWORD)len, &written, NULL);
	CloseHandle(h);
}

int main(int argc, char **argv)
{
	char child[4];
	takeResultFile();
	if (!GetEnvironmentVariableA("HK_TEST_CHILD", child, sizeof(child)))
		on_exit(endAtOnce, nullptr);
	else
		sResultFile[0] = 0;
	// Line by line, so that a program that dies (a child run through a pipe
	// included) keeps what it printed up to then.
	setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
	testing::InitGoogleTest(&argc, argv);
	// A program proves its generated start-up in step 0; a test program
	// stands in for that proof (filedatadirs_test checks the assertion).
	fileMarkAutoRunWorking();
	// Nor does it look for data directories: its errors are not premature
	// (error_test checks the assertion).
	errorAssumeFileSystemReady(1);
	// Nor does it report its errors to a Razir Oderure (tests of the road
	// watch it through a sent-error callback, or switch it on).
	errorTrackerSetErrorfReports(0);
	// No source-control client on a test machine: the wrapper starts off, as
	// in a tool program (tivvoDLL_test and errorauthor_test load a stand-in).
	tivvoDLLDisable(1);
	int result = RUN_ALL_TESTS();
	recordResult(result);
	return result;
}
