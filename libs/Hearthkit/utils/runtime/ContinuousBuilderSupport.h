// The client of a local continuous-build server: build comments, commands
// and values sent over a link to "localhost" port 6998, and the options a
// builder passes to its child processes.
//
// The link itself is the networking layer's (net/ContinuousBuilderLink),
// which installs its calls through CB_SetLinkOps before the program starts;
// without them CB_Connect fails and nothing is sent (the console print of a
// comment still happens).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Settable (access 0, default off): true when the program runs as the
// continuous build machine.
extern int IsContinuousBuilder;
// Settable: send update strings to a running builder without the rest of
// its behaviour.
extern int SendUpdatesToContinuousBuilder;

// The builder's host and port, and how long CB_Connect waits for the link.
#define CB_HOST "localhost"
#define CB_PORT 6998
#define CB_CONNECT_WAIT_SECONDS 2.0f
// Link flags of the builder's link.
#define CB_LINK_FLAGS 0x20a
#define CB_LINK_FLAGS2 16

// Packet commands to the builder.
enum {
	CB_PACKET_COMMENT_KIND1 = 10,
	CB_PACKET_COMMENT_KIND2 = 11,
	CB_PACKET_COMMENT_KIND0 = 12,
	CB_PACKET_COMMAND13 = 13,
	CB_PACKET_COMMAND14 = 14,
	CB_PACKET_VALUE = 15,
};

// One packet to the builder: its command, then (when hasValue) a 32-bit
// value, then numStrings strings, in that order.
typedef struct CBPacketOut {
	int cmd;
	int hasValue;
	uint32_t value;
	int numStrings;
	const char *strings[2];
} CBPacketOut;

// The link's calls, installed by the networking layer (or a test).
typedef struct CBLinkOps {
	// 1 while a link to the builder exists.
	int (*linkExists)(void);
	// Creates the comm on first use and connects to host and port with the
	// link flags, waiting up to waitSeconds; 1 when the link is up.
	int (*connect)(const char *host, int port, int flags, int flags2, float waitSeconds);
	void (*send)(const CBPacketOut *packet);
	void (*flush)(void);
} CBLinkOps;
// Installs the link's calls (copied; null removes them).
void CB_SetLinkOps(const CBLinkOps *ops);

// Connects when no link exists; 1 when a link is up.
int CB_Connect(void);

// Command (access 0): stores the context name sent with comments and values
// and prints "CB context name set to: %s\n".
void ContextNameOnCB(const char *name);
// The stored context name ("" until set).
const char *CB_GetContextName(void);

// Prints "Build comment: %s\n" in console colour 15; when IsContinuousBuilder
// or SendUpdatesToContinuousBuilder is set, connects and sends the comment
// (and the context name when set) as packet 12 (kind 0), 10 (kind 1) or 11
// (kind 2), then flushes. Another kind is an assertion failure.
void CB_SendComment(int kind, const char *format, ...);
// Only when IsContinuousBuilder: connect, send, flush. Packets 13 and 14
// carry nothing; packet 15 the value (32 bits), then the context name when
// set.
void CB_SendCommand13(void);
void CB_SendCommand14(void);
void CB_SendValue(uint32_t value);

// " Delete this file from the Continuous Builder to force it to rebuild."
// on a builder, else "".
const char *CB_GetRebuildHint(void);
// On a builder: " -IsContinuousBuilder ", " -LeaveCrashesUpForever " when
// the crash handler's option is on, and " -SuperEsc ContextNameOnCB %s "
// with the context name in identifier-safe form when one is set; else "".
// The text stays valid until the next call.
const char *CB_GetChildCommandLineArgs(void);

// Start-up step 5: the lock, when IsContinuousBuilder is set.
void CB_Startup(void);

#ifdef __cplusplus
}
#endif
