// What a program that executes RPC requests for a peer keeps on disk per
// peer and peer session, so that after a crash it can tell the peer which
// requests it finished, began or never saw: the highest request id begun
// (two alternating files "ID_<record>.0" and ".1", each "%I64d %I64d") and
// every queued response (files of 4096 ids, "<first id>.txt", one line per
// response: TAB, id, space, the escaped value text, LF). A background thread
// ("VeldaneRPCPurgeBackgroundThread") deletes other sessions' folders and
// response files more than two files behind the newest.
//
// Paths: "<local data dir>/VeldaneRPCPersist/<RPC name>/<link name>/<session>/".
#pragma once

#include <stdint.h>

#include "VeldaneRPC.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileWrapper FileWrapper;

typedef struct VeldaneRPCIDPersister {
	FileWrapper *files[2];
	int next; // the file the next write goes to
} VeldaneRPCIDPersister;

typedef struct VeldaneRPCResponsePersister {
	int64_t prevStartingID;
	FileWrapper *prevFile;
	int64_t curStartingID;
	FileWrapper *curFile;
	char *SessionDir; // EString
} VeldaneRPCResponsePersister;

typedef struct VeldaneRPCResponseReaderFile {
	int64_t StartingID; AST(DEFAULT(-1))
	char **SubdividedBuf;
	int64_t *ids; AST(NO_AST) // the request id of each line
} VeldaneRPCResponseReaderFile;
AUTO_STRUCT;

typedef struct VeldaneRPCResponseReader {
	VeldaneRPCResponseReaderFile file_0;
	VeldaneRPCResponseReaderFile file_1;
	int MostRecentlyAccessedFileIndex;
	char *DirectoryName; AST(ESTRING)
} VeldaneRPCResponseReader;
AUTO_STRUCT;

typedef struct DirectoryPurgeRequest {
	char *DirName;
	int IDToIgnore;
} DirectoryPurgeRequest;
AUTO_STRUCT;

typedef struct FilePurgeRequest {
	char *DirName;
	int64_t CurStartingID;
} FilePurgeRequest;
AUTO_STRUCT;

typedef struct WrappedVeldaneRPCRequest {
	VeldaneRPCRequest *Request;
	char **StructStrings; AST(ESTRING)
} WrappedVeldaneRPCRequest;
AUTO_STRUCT;

typedef struct WrappedVeldaneRPCResponse {
	VeldaneRPCResponse *Response;
	char *StructString; AST(ESTRING)
} WrappedVeldaneRPCResponse;
AUTO_STRUCT;

// The setting "VeldaneRPCPersistFlushAfterWrites": every highest-id write
// is flushed at once.
extern int gVeldaneRPCPersistFlushAfterWrites;

// One process-wide text, overwritten by the next call.
const char *VeldaneRPCPersist_GetManagerDir(const char *linkGlobalName);
VeldaneRPCIDPersister *VeldaneRPCPersist_CreateIDPersister(const char *linkGlobalName, uint32_t sessionID,
	const char *recordName);
void VeldaneRPCPersist_Flush(VeldaneRPCIDPersister *persister, int64_t id);
int64_t VeldaneRPCPersist_ReadHighestID(const char *linkGlobalName, uint32_t sessionID, const char *recordName);
void VeldaneRPCPersist_DestroyIDPersister(VeldaneRPCIDPersister *persister);

VeldaneRPCResponsePersister *VeldaneRPCPersist_CreateResponsePersister(const char *linkGlobalName, uint32_t sessionID);
void VeldaneRPCPersist_PersistResponse(VeldaneRPCResponsePersister *persister, VeldaneRPCResponse *response,
	int64_t requestID);
void VeldaneRPCPersist_DestroyResponsePersister(VeldaneRPCResponsePersister *persister);
// The value text of a response (before escaping).
void VeldaneRPCPersist_ResponseValueText(VeldaneRPCResponse *response, char **text);

VeldaneRPCResponseReader *VeldaneRPCResponseReader_Create(const char *linkGlobalName, uint32_t sessionID);
VeldaneRPCResponse *VeldaneRPCResponseReader_FindResponse(VeldaneRPCResponseReader *reader, int64_t requestID);
VeldaneRPCResponse *VeldaneRPCResponseReader_FindResponseFromLoadedFile(VeldaneRPCResponseReaderFile *file,
	int64_t requestID);
// Loads the response file of starting id S into the slot (tests use it on
// their own files).
void VeldaneRPCResponseReader_LoadFile(VeldaneRPCResponseReaderFile *file, const char *sessionDir, int64_t startingID);
void VeldaneRPCResponseReader_Destroy(VeldaneRPCResponseReader *reader);

WrappedVeldaneRPCRequest *VeldaneRPC_RequestToWrapped(VeldaneRPCRequest *request);
WrappedVeldaneRPCResponse *VeldaneRPC_ResponseToWrapped(VeldaneRPCResponse *response);
VeldaneRPCRequest *VeldaneRPC_WrappedRequestToRequest(WrappedVeldaneRPCRequest *wrapped);
VeldaneRPCResponse *VeldaneRPC_WrappedResponseToResponse(WrappedVeldaneRPCResponse *wrapped);

// Purge work of one pass (the thread runs it every second); tests call it
// to run the queued purges at once.
void VeldaneRPCPersist_RunPurgesNow(void);
// Tests: the folder that stands for the local data directory (null: the real one).
void VeldaneRPCPersist_SetDataDirForTests(const char *dir);

#ifdef __cplusplus
}
#endif
