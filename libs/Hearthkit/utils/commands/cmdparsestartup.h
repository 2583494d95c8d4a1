// The command registry's start-up steps whose work sits above it.
//
// Step 4 (cmdParseCmdlineTxt) is the early command-line pass of cmdline.cpp
// and step 5 (cmdBuildNameLists, cmdparse.h) builds the autocompletion name
// lists through NameList.cpp; both modules include the registry, so their
// functions are put in here at start-up from above (floorhooksinstall.cpp).
// With nothing put in, the steps do nothing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CmdParseStartupCalls {
	void (*cmdlineTxtPass)(void);  // cmdLineReadCmdlineTxt
	void (*buildNameLists)(void);  // NameList_BuildCmdLists
} CmdParseStartupCalls;

// Copies the calls in; null puts the defaults back.
void cmdParseSetStartupCalls(const CmdParseStartupCalls *calls);

// Start-up step 4: the early pass over the first line of "cmdline.txt" in
// the executable's folder, a blank and the effective command line (the pass
// put in).
void cmdParseCmdlineTxt(void);

#ifdef __cplusplus
}
#endif
