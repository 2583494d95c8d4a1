// Common entry of every test program.
#include "hk_test.h"

#include <stdio.h>

#include "error.h"
#include "errortracker.h"
#include "file.h"
#include "tivvoDLL.h"

int main(int argc, char **argv)
{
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
	return RUN_ALL_TESTS();
}
