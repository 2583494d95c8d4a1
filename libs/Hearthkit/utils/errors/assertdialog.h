// The external assert dialog link: a program in development mode that has
// asserted or crashed offers its report text on the first free TCP port of
// 52015 to 52023 to a separate assert dialog program. The dialog receives
// the text and answers with one-byte commands: debug (1, 2), ignore (3),
// start the remote debugging monitor (4), send the program's symbol file
// (5), end of the conversation (0). Its debug or ignore decision ends the
// assert handler's wait like the reporter's answer.
//
// Wire form (integers 32-bit little-endian): the report message is a length
// L (text length + 1) and L bytes (the text and its NUL); an error reply is
// 0, the text's length, the text without NUL; the symbol file reply is the
// path's length + 1, the path and its NUL, the file size (low 32 bits) and
// the file's bytes in chunks of 1,400.
//
// The link exists in development mode only. It listens on the loopback
// address unless AssertDialogListenAnyAddress is set; a peer from another
// address is then served only when it belongs to the "Trusted" IP filter
// group (the check is installed by the IP filters; without it no other
// peer is served). The remote debugging monitor starts only from absolute
// locations.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The decision word: 0 none, 1 and 2 debug, 4 ignore. The handler resets it
// at every start of the link and after consuming a decision.
extern volatile int assertDialogState;
// Settable: listen on every address (0: loopback only, the default).
extern int AssertDialogListenAnyAddress;

#define ASSERT_DIALOG_FIRST_PORT 52015
#define ASSERT_DIALOG_PORT_COUNT 9

// Resets the decision word; in development mode starts the listener thread
// once (it is kept out of the handler's thread suspension).
void assertDialogStart(void);
// Whether a listener runs.
int assertDialogRunning(void);
// The port the listener bound, 0 while none.
int assertDialogPort(void);
// The listener (the thread procedure's body).
void assertDialogThread(void);
// The replies.
void assertDialogSendError(uintptr_t socket, const char *text);
void assertDialogSendPdb(uintptr_t socket);
// Starts the remote debugging monitor (four absolute locations in order);
// when none starts, a message box "Error running debugger" with the
// system's text of the last error.
void startRemoteDebugger(void);

// The check of a peer that is not on the loopback address (address in
// network order) → whether it may connect. Installed by the IP filters
// (ipfIsTrusted); NULL: no such peer is served.
typedef int (*AssertDialogPeerCheck)(uint32_t address);
void assertDialogSetPeerCheck(AssertDialogPeerCheck check);

// Tests: the port range (first, count; 0 restores the defaults), the
// report text sent (NULL: the handler's report text), the program path the
// symbol file is named after (NULL: the executable's), and the process
// starter of the remote debugging monitor (application path, command line
// → success; NULL: CreateProcess). Each setter returns nothing; reset with
// NULL or 0.
void assertDialogSetPorts(int first, int count);
void assertDialogSetReportText(const char *text);
void assertDialogSetProgramPath(const char *path);
typedef int (*AssertDialogStarter)(const char *application, const char *commandLine);
void assertDialogSetStarter(AssertDialogStarter starter);
// Tests: ends the listener (closes its socket and waits for the thread).
void assertDialogStopForTests(void);
// The four locations of the remote debugging monitor, in order (tests).
int assertDialogDebuggerLocations(char locations[4][520]);

#ifdef __cplusplus
}
#endif
