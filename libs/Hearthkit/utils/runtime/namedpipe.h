// Message-mode named pipes "\\.\pipe\<name>" between processes of one
// machine, on the completion-port wrapper. A PipeServer keeps one instance
// per client plus one waiting; a PipeClient connects to a name. Each write
// is one pipe message of 1 to 1000 bytes, exactly the caller's bytes. Both
// ends are polled by their owner; every callback runs on the polling thread.
// The pipes are created for the creating user only and refuse remote clients.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "iocompletion.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PIPE_MSG_MAX = 1000 };

typedef struct PipeClient PipeClient;
typedef struct PipeServer PipeServer;
typedef struct PipeServerClient PipeServerClient;

enum { PC_DISCONNECTED = 1, PC_DATA_RECEIVED = 2, PC_DATA_SENT = 3 };

typedef struct PipeClientMsg {
	int32_t type;
	PipeClient *client;
	void *userPointer;
	const void *data;   // PC_DATA_RECEIVED: the read buffer (not terminated); PC_DATA_SENT: the write user value
	uint32_t length;
} PipeClientMsg;

typedef void (*PipeClientMsgHandler)(const PipeClientMsg *msg);

typedef struct PipeClient {
	void *userPointer;
	PipeClientMsgHandler msgHandler;
	char *name;
	HANDLE hPipe;
	IOCompletionPort *iocp;
	IOCompletionAssociation *ioca;
	char readBuffer[PIPE_MSG_MAX];
	OVERLAPPED readOl;
	char writeBuffer[PIPE_MSG_MAX];
	uint32_t writeLength;
	OVERLAPPED writeOl;
	void *writeUserValue;
	struct {
		unsigned waitForAssociationDestroy : 1;
		unsigned isWriting : 1;
		unsigned ownsIocp : 1;
	} flags;
} PipeClient;

enum { PS_CONNECTED = 1, PS_DISCONNECTED = 2, PS_DATA_RECEIVED = 3, PS_DATA_SENT = 4 };

typedef struct PipeServerMsg {
	int32_t type;
	PipeServer *server;
	void *serverUserPointer;
	PipeServerClient *client;
	void *clientUserPointer;
	const char *data;   // PS_DATA_RECEIVED: NUL-terminated after length bytes
	uint32_t length;
} PipeServerMsg;

typedef void (*PipeServerMsgHandler)(const PipeServerMsg *msg);

typedef struct PipeServerClient {
	PipeServer *server;
	void *userPointer;   // set once per connection
	HANDLE hPipe;
	IOCompletionAssociation *ioca;
	struct {
		char buffer[PIPE_MSG_MAX + 1];   // a full message and its NUL
		uint32_t length;
		OVERLAPPED ol;
	} readBuffer;
	int32_t readCount;
	char writeBuffer[PIPE_MSG_MAX];
	uint32_t writeLength;
	OVERLAPPED writeOl;
	int32_t writeCount;
	int32_t connectCount;
	struct {
		unsigned isConnected : 1;
		unsigned pipeNeedsToWaitForConnect : 1;
		unsigned isReading : 1;
		unsigned isWriting : 1;
	} flags;
} PipeServerClient;

typedef struct PipeServer {
	char *name;
	void *userPointer;
	PipeServerMsgHandler msgHandler;
	IOCompletionPort *iocp;
	struct {
		PipeServerClient **list;   // EArray
		int32_t connectedCount;
	} pscs;
	struct {
		unsigned ownsIocp : 1;
	} flags;
} PipeServer;

// Without an iocp the client makes and owns one.
int pcCreate(PipeClient **client, void *userPointer, PipeClientMsgHandler msgHandler, IOCompletionPort *iocp);
// msTimeout -1 waits forever. NULL or "" name: the stored one.
bool pcConnect(PipeClient *client, const char *name, int msTimeout);
bool pcPipeExists(const char *name);
bool pcIsConnected(const PipeClient *client);
int pcListen(PipeClient *client, DWORD timeoutMs);
// 1 when started; 0 for bad arguments, no pipe, length 0 or over 1000, or a
// write still in flight (write again after PC_DATA_SENT).
int pcWrite(PipeClient *client, const void *data, uint32_t length, void *userValue);
int pcWriteString(PipeClient *client, const char *text, void *userValue);
bool pcDisconnect(PipeClient *client);
// Returns after PC_DISCONNECTED has been delivered.
int pcDestroy(PipeClient **client);

int psCreate(PipeServer **server, const char *name, IOCompletionPort *iocp, void *userPointer, PipeServerMsgHandler msgHandler);
int psListen(PipeServer *server, DWORD timeoutMs);
int psClientSetUserPointer(PipeServerClient *psc, void *pointer);
int psClientWrite(PipeServerClient *psc, const void *data, uint32_t length, void *value);
int psClientWriteString(PipeServerClient *psc, const char *text, void *value);
void psClientDisconnect(PipeServerClient *psc);
int psDestroy(PipeServer **server);

// Tests: the server's connect call (ConnectNamedPipe's shape); null restores it.
typedef BOOL (WINAPI *PipeConnectFunc)(HANDLE pipe, LPOVERLAPPED overlapped);
void psSetConnectFuncForTest(PipeConnectFunc connect);

#ifdef __cplusplus
}
#endif
