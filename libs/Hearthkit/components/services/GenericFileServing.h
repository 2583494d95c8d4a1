// Serving files to a remote requester (the Controller, through its link) in
// chunks under the requester's credit. A request names the file by
// "<GlobalType>/<server id>/<domain>/<path within the domain...>" (empty
// parts ignored; id 0 means any server of that type); the built-in domain
// "fileSystem" searches the root directories added here, other domains are
// resolved by the program's registered resolvers. Small files are answered
// in one piece; larger ones become transfers sent one chunk per tick while
// credit lasts. Transfers that hear no BEGIN or PUMP for the idle timeout
// are dropped without a reply. Off until GenericFileServing_Begin.
// Main thread only.
#pragma once

#include <stdint.h>

#include "GlobalTypes.h"
#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum enumFileServingCommand {
	FILESERVING_BEGIN = 0,  // start a transfer; the byte count is the initial credit
	FILESERVING_PUMP = 1,   // grant more credit
	FILESERVING_CANCEL = 2, // stop a transfer
} enumFileServingCommand;
AUTO_ENUM AEN_PREFIX(FILESERVING_);

// One reply: on an error only requestId and errorText are meaningful (the
// numbers 0, bytes null). Otherwise errorText is null and bytes is a heap
// block (hkMalloc) of length bytes that passes to the callback, which frees
// it with hkFree.
typedef void (*FileServingReturnCallback)(uint32_t requestId, const char *errorText, uint64_t totalSize,
	uint64_t offset, uint64_t length, void *bytes);

// A registered domain's resolver: the local path of filePath (kept by the
// resolver until the next call), or null with *errorOut set (an EString; it
// may be left empty).
typedef const char *(*GenericFileServingResolver)(const char *filePath, char **errorOut);

// Splits a file-serving path. False when there are fewer than four parts,
// the type name is no known global type, or the id is not a decimal number
// that fits 32 bits. The file path is parts 4 and later joined with "/".
bool fileServingParsePath(const char *path, GlobalType *outType, uint32_t *outServerID, char **outDomain,
	char **outFilePath);

// Switches file serving on; a nonzero argument replaces the default (chunk
// 4096 bytes, idle timeout 60 seconds).
void GenericFileServing_Begin(uint32_t chunkSize, uint32_t idleTimeoutSeconds);
// Appends a root directory of the "fileSystem" domain.
void GenericFileServing_AddRoot(const char *directory);
// Registers a domain (name copied; lookups ignore case, first match wins).
void GenericFileServing_RegisterDomain(const char *name, GenericFileServingResolver resolver);
// The entry for every request (a command of enumFileServingCommand).
void GenericFileServing_HandleRequest(const char *path, uint32_t requestId, int command, uint64_t byteCount,
	FileServingReturnCallback callback);
// Per-frame work: drops idle transfers and sends at most one piece per
// transfer. Nothing while file serving is off.
void GenericFileServing_Tick(void);

// Transfers in progress.
int GenericFileServing_NumTransfers(void);

// Test support: the clock in seconds since 2000 (null: timeSecondsSince2000),
// and a reset to the start state (off, defaults, no roots, domains or
// transfers).
void GenericFileServing_SetClockForTest(uint32_t (*now)(void));
void GenericFileServing_ResetForTest(void);

#ifdef __cplusplus
}
#endif
