// The client of the test server, which keeps named globals (values grouped
// by scope and name) for automated tests and pushes them to its clients.
//
// The client connects directly (SetTestServer, SetTestServerPort) or through
// the machine's message multiplexer (TestServerUsesMultiplex), only when a
// request is made and at most once every 6 seconds. Globals received
// (commands 10 and 11) go to the handler registered for their scope and
// name, else for their scope, else for "All"; other messages go to the
// message callback. Everything runs on one thread.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TestServerGlobal TestServerGlobal;

typedef enum TestServerGlobalType {
	TSGT_Unset = 0,
	TSGT_Single = 1,
	TSGT_Array = 2,
	TSGT_Metric = 3,
	TSGT_Expression = 4,
} TestServerGlobalType;
AUTO_ENUM AEN_PREFIX(TSGT_);

typedef enum TestServerGlobalValueType {
	TSGVT_Unset = 0,
	TSGVT_Integer = 1,
	TSGVT_Boolean = 2,
	TSGVT_Float = 3,
	TSGVT_String = 4,
	TSGVT_Password = 5,
	TSGVT_Global = 6,
} TestServerGlobalValueType;
AUTO_ENUM AEN_PREFIX(TSGVT_);

typedef struct TestServerGlobalReference {
	const char *Scope; AST(POOL_STRING)
	const char *Name; AST(POOL_STRING)
	uint8_t Set;
	TestServerGlobal *Global; // the referenced global, or none
} TestServerGlobalReference;
AUTO_STRUCT;

typedef struct TestServerGlobalValue {
	TestServerGlobalValueType Type; // which field below holds the value
	char *Label; AST(ESTRING STRUCTPARAM)
	int32_t IntVal;
	uint8_t BoolVal;
	float FloatVal;
	char *StringVal; AST(ESTRING) // also for Password
	TestServerGlobalReference *RefVal; // for Global
} TestServerGlobalValue;
AUTO_STRUCT;

struct TestServerGlobal {
	const char *Scope; AST(POOL_STRING)
	const char *Name; AST(POOL_STRING)
	TestServerGlobalType Type;
	uint8_t Persist; // kept by the test server
	TestServerGlobalValue **Value;
};
AUTO_STRUCT;

// The multiplexed server id of the test server.
#define MULTIPLEX_CONST_ID_TEST_SERVER 2

// Receives a global; it owns the struct from then on.
typedef void (*TestServerGlobalHandler)(TestServerGlobal *global);
typedef void (*TestServerMessageCallback)(Packet *pak, int cmd, NetLink *link, void *userData);
typedef void (*TestServerDisconnectCallback)(NetLink *link, void *userData);

// "All" for no scope and no name, "scope::" for a scope only, "name" for a
// name only, else "scope::name"; a pooled string.
const char *GetTestServerGlobalName_internal(const char *scope, const char *name, const char *file, int line);
#define GetTestServerGlobalName(scope, name) GetTestServerGlobalName_internal((scope), (name), __FILE__, __LINE__)

// Registers (or replaces) the handler of the global name of scope and name.
void testServerRegisterGlobalHandler(const char *scope, const char *name, TestServerGlobalHandler handler);
void testServerSetMessageCallback(TestServerMessageCallback callback);
void testServerSetDisconnectCallback(TestServerDisconnectCallback callback);

// Whether a link to the test server exists, connecting when none does and
// the last attempt is at least 6 seconds old.
bool testServerEnsureConnected(void);

// The requests: false when no connection could be had, else sent.
bool testServerRequest11(const char *scope, const char *name);
bool testServerRequest12(const char *scope, const char *name, float value, bool flag);
bool testServerRequest13(const char *scope, const char *name);
bool testServerRequest14(const char *scope, const char *name);

// The settings: SetTestServer copies at most 259 characters of the host.
void SetTestServer(const char *pcHostname);
extern char gTestServerHost[260];
extern int gTestServerPort;
extern int gTestServerUsesMultiplex;
extern int gNoTestServer;

// Test support: the clock in seconds since 2000 (null: timeSecondsSince2000);
// testServerReset drops the link, the last attempt time and the callbacks.
void testServerSetClock(uint32_t (*clock)(void));
// Test support: the multiplexer's port on this machine (0: 6977, or 6903
// plus the shared machine index).
void testServerSetMultiplexerPort(int port);
void testServerReset(void);
// The current link (direct or the multiplexer's), or null.
NetLink *testServerGetLink(void);

#ifdef __cplusplus
}
#endif
