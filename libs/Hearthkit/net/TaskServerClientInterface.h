// The task server client: heavy work (shader compiles, cluster remeshing)
// handed to a task server over one link kept by a comm thread of its own.
// Requests are queued from any thread, sent with an optional file attached,
// matched to their answers by a small request id, and answered through the
// requester's callback on the comm thread. Every step goes to the log
// "TaskServer_PID%u.log". Nothing runs until the first request.
//
// Wire forms ("struct": the self-describing form). To the server: 16 HELLO
// computer name (string), client version (packed, 20120822); 11 TASK a
// TaskClientTaskPacket (struct), the request data (struct), 1 bit 0. From
// it: 17 HELLO_REPLY 1 bit accepted, server version (packed); 14
// TASK_RESPONSE a TaskClientTaskPacket (struct), the response data (struct),
// 1 bit 0. Attachments travel both ways by the link's file sending under
// command 18.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "TaskProfile.h"
#include "textparserutils.h"

#define TASKSERVER_CLIENT_VERSION 20120822
#define TASKSERVER_PORT_FIRST 9103
#define TASKSERVER_PORT_LAST 9119

#define TO_TASKSERVER_TASK 11
#define FROM_TASKSERVER_TASK_RESPONSE 14
#define TO_TASKSERVER_HELLO 16
#define FROM_TASKSERVER_HELLO_REPLY 17
#define TASKSERVER_FILE_TRANSFER 18

typedef enum TaskServerTaskType {
	TASKSERVER_TASK_CONNECT_TO_SERVER = 0,
	TASKSERVER_TASK_COMPILE_SHADER = 1,
	TASKSERVER_TASK_REMESH_CLUSTER = 2,
	TASKSERVER_TASK_MAX = 3,
} TaskServerTaskType;

typedef enum ShaderTaskTarget {
	SHADERTASKTARGET_PC = 0,
	SHADERTASKTARGET_XBOX = 1,
	SHADERTASKTARGET_XBOX_UPDB = 2,
	SHADERTASKTARGET_PS3 = 3,
} ShaderTaskTarget;
AUTO_ENUM AEN_PREFIX(SHADERTASKTARGET_);

typedef enum RemeshWorkerVersion {
	REMESHWORKERVERSION_CURRENT = 0,
	REMESHWORKERVERSION_Max = 1,
} RemeshWorkerVersion;
AUTO_ENUM AEN_PREFIX(REMESHWORKERVERSION_);

// The header of every request and answer.
typedef struct TaskClientTaskPacket {
	int request_id; AST(NAME(request_id)) // the request's slot among the active requests
	int task_type; AST(NAME(task_type))   // a TaskServerTaskType
	int worker_version; AST(NAME(worker_version))
	char *fileAttachment; AST(NAME(fileAttachment)) // bare name of the attached file, or none
	char fileAttachmentFull[260]; AST(NO_AST)       // its local path (never sent)
	TaskProfile sendStats; AST(NAME(sendStats))
	TaskProfile recvStats; AST(NAME(recvStats))
} TaskClientTaskPacket;
AUTO_STRUCT;

typedef struct ShaderCompileTaskRequestData {
	int request_id; AST(NAME(request_id))
	ShaderTaskTarget target; AST(NAME(target))
	char *programText; AST(NAME(programText))
	char *entryPointName; AST(NAME(entryPointName))
	char *shaderModel; AST(NAME(shaderModel))
	int compilerFlags; AST(NAME(compilerFlags))
	int otherFlags; AST(NAME(otherFlags))
} ShaderCompileTaskRequestData;
AUTO_STRUCT;

typedef struct ShaderCompileTaskResponseData {
	int compiledResultSize; AST(NAME(compiledResultSize))
	int updbDataSize; AST(NAME(updbDataSize))
	char *errorMessage; AST(NAME(errorMessage))
	char *updbPath; AST(NAME(updbPath))
	TextParserBinaryBlock *compiledResult; AST(NAME(compiledResult))
	TextParserBinaryBlock *updbData; AST(NAME(updbData))
} ShaderCompileTaskResponseData;
AUTO_STRUCT;

// The request and the answer of remeshing.
typedef struct SpawnRequestData {
	int request_id; AST(NAME(request_id))
	char *label; AST(NAME(label))
	int remeshSystemExitCode; AST(NAME(remeshSystemExitCode))
	int remeshSystemErrnoCode; AST(NAME(remeshSystemErrnoCode))
	TextParserBinaryBlock *data_block; AST(NAME(data_block))
} SpawnRequestData;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;

// (success, the answer's header or on failure the request's own, the
// response data (the callback's from now on) or none, the user data). Runs
// on the comm thread; the header is valid only during the call.
typedef void (*TaskServerRequestCallback)(int success, TaskClientTaskPacket *packet, void *responseData,
	void *userData);

// Settings: the command "TaskServerPort" (9103 to 9119) and the variable
// "taskServerAddr" (the task server's host; its default set at start-up).
void TaskServerPort(int iPort);
extern char taskServerAddr[1024];
extern int gTaskServerPort;

void taskServerRequestCompileShader(ShaderCompileTaskRequestData *requestData, int workerVersion,
	TaskServerRequestCallback callback, void *userData);
// filePath: the file sent along (none when empty or null).
void taskServerRequestRemeshCluster(SpawnRequestData *requestData, const char *filePath,
	TaskServerRequestCallback callback, void *userData);
// The common worker: starts the client when needed (the first caller waits
// until the server accepts it, at most a minute).
void taskServerQueueRequest(int taskType, int workerVersion, const char *filePath, void *requestData,
	TaskServerRequestCallback callback, void *userData);

// Whether the server has accepted the client; the log's name.
int taskServerIsConnected(void);
const char *taskServerLogName(void);

#ifdef __cplusplus
}
#endif
