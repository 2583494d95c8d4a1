// File sending over a connected link: the sender announces a file under a
// numeric command, streams it in chunks, and the receiver writes it below
// the root directory registered for that command, reporting each finished
// file to the command's callback. Managed sends run in the background a
// number of bytes per tick, may first ask whether the receiver already has
// an identical file (Adler-32) and report to callbacks.
//
// Wire form: packets with command 222 whose first field is a 32-bit
// sub-command: 1 begin (handle 32, command 32, remote name string, size
// 64), 2 data (handle 32, count 64, the raw bytes), 3 cancel (handle 32),
// 4 checksum request (remote name string, send id 32, Adler-32 32), 5
// checksum answer (send id 32, 1 bit: same file).
//
// The receiver refuses (never cuts) a remote name with "..", a leading '/'
// or '\', a ':' or one whose path under the root exceeds 260 characters,
// and answers a checksum request for the file a send would write: the name
// under the first registered root that holds it. A file of 0 bytes is
// complete at its begin message.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LFSM_MAX_PATH 260
// Bytes a managed send sends per tick when 0 is given.
#define LFSM_DEFAULT_BYTES_PER_TICK 65536
// The largest data message a managed send writes (a tick may send several).
#define LFSM_MAX_CHUNK (1024 * 1024)

typedef enum LFSMSubCommand {
	LFSM_BEGIN_FILE = 1,
	LFSM_FILE_DATA = 2,
	LFSM_CANCEL_FILE = 3,
	LFSM_CHECKSUM_REQUEST = 4,
	LFSM_CHECKSUM_ANSWER = 5,
} LFSMSubCommand;

typedef enum ManagedSendFlags {
	SENDMANAGED_CHECK_FOR_EXISTENCE = 1,
} ManagedSendFlags;

// Problems on the receiving side, as formatted text.
typedef void (*LinkFileSendingErrorCB)(const char *text);
// A file arrived whole: the command and the name as the sender gave it.
typedef void (*LinkFileReceivedCB)(int cmd, const char *fileName);
// A managed send ended: the local file name, "Success" or the failure.
typedef void (*LinkFileSendDoneCB)(const char *localFileName, const char *message, void *userData);

typedef struct LFSM_FileBeingSent {
	int Handle;
	int Cmd;
	char *RemoteFileName;
	int64_t FileSize;
	int64_t BytesAlreadySent;
} LFSM_FileBeingSent;
AUTO_STRUCT;

typedef struct LFSM_ReceiveCommand {
	int Cmd;
	char *RootDir;
	LinkFileReceivedCB callback; AST(NO_AST)
} LFSM_ReceiveCommand;
AUTO_STRUCT;

typedef struct LFSM_FileBeingReceived {
	int Handle;
	int Cmd;
	char *FileName;
	int64_t ExpectedSize;
	int64_t SizeReceived;
	struct FileWrapper *file; AST(NO_AST)
	LFSM_ReceiveCommand *command; AST(NO_AST)
} LFSM_FileBeingReceived;
AUTO_STRUCT;

typedef struct LinkFileSendingMode_ManagedFileSend {
	int UID; AST(NO_AST) // out of the field table: pooled field names would respell other tables' "uID"
	char *LinkName;
	int Handle;
	int Cmd;
	char *LocalFileName;
	char *RemoteFileName;
	int BytesPerTick;
	struct FileWrapper *file; AST(NO_AST)
	int64_t FileSize;
	int64_t BytesSent;
	int Flags; // ManagedSendFlags
	int checking; // waiting for the checksum answer
	LinkFileSendDoneCB errorCB; AST(NO_AST)
	void *errorData; AST(NO_AST)
	LinkFileSendDoneCB successCB; AST(NO_AST)
	void *successData; AST(NO_AST)
	Packet *endPacket; AST(NO_AST)
	NetLink *link; AST(NO_AST)
	uint8_t *scratch; AST(NO_AST)
} LinkFileSendingMode_ManagedFileSend;
AUTO_STRUCT;

// ---- Receiving ----------------------------------------------------------------------------
void linkFileSendingMode_InitReceiving(NetLink *link, LinkFileSendingErrorCB errorCB);
void linkFileSendingMode_RegisterCommand(NetLink *link, int cmd, const char *rootDir, LinkFileReceivedCB callback);
// False unless cmd is 222; otherwise handles the message (both sides) and
// returns true.
int linkFileSendingMode_HandlePacket(NetLink *link, int cmd, Packet *pak);

// ---- Sending -------------------------------------------------------------------------------
void linkFileSendingMode_InitSending(NetLink *link);
// The new handle (never 0); 0 when the link has no sending state.
int linkFileSendingMode_BeginFile(NetLink *link, int cmd, const char *remoteName, int64_t size);
// False for an unknown handle; a chunk past the announced size cancels the
// file and gives false.
int linkFileSendingMode_SendChunk(NetLink *link, int handle, const void *bytes, int64_t count);
void linkFileSendingMode_CancelFile(NetLink *link, int handle);
int linkFileSendingMode_SendFileNow(NetLink *link, int cmd, const char *localName, const char *remoteName);
// Queues a background send; false at once (after the error callback and
// freeing endPacket) when the link cannot send or the file cannot be opened.
int linkFileSendingMode_SendManagedFile(NetLink *link, int cmd, int flags, const char *localName,
	const char *remoteName, int bytesPerTick, LinkFileSendDoneCB errorCB, void *errorData,
	LinkFileSendDoneCB successCB, void *successData, Packet *endPacket);
// names: local and remote names in pairs; more than one pair is sent one
// file after the other, the user's callbacks and endPacket with the last.
int linkFileSendingMode_SendManagedFiles(NetLink *link, int cmd, int flags, const char **names, int bytesPerTick,
	LinkFileSendDoneCB errorCB, void *errorData, LinkFileSendDoneCB successCB, void *successData, Packet *endPacket);
void linkFileSendingMode_Tick(NetLink *link);
int linkFileSendingMode_HasManagedSends(NetLink *link);
// One line per managed send and per queued chain file, or "No files being
// sent"; into the EString *estr (replacing it).
char *linkFileSendingMode_StatusText(char **estr);

#ifdef __cplusplus
}
#endif
