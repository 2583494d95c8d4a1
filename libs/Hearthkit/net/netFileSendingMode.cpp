// File sending over links (see netFileSendingMode.h).
#include <windows.h>

#include <stdarg.h>
#include <string.h>

#include "netFileSendingMode.h"

#include "crypt.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "file.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"

#include "netFileSendingMode_h_ast.h"

// Sends files over a link as begin, data and cancel messages keyed by a handle, and writes
// received ones below the root directory registered for their command. Each link carries separate
// sending and receiving state, which must be set up by the Init functions before the rest has any
// effect. On top of the plain sends, managed sends queue on the link and linkFileSendingMode_Tick
// feeds the first one a limited number of bytes per call. Chains start one managed send after
// another from its success callback. Service hooks end everything pending when a link closes and
// free its state on release.
typedef struct LFSMSendState {
	int nextHandle;
	StashTable files;                                 // LFSM_FileBeingSent by handle
	LinkFileSendingMode_ManagedFileSend **managed;    // worked first to last
} LFSMSendState;

typedef struct LFSMRecvState {
	// May be null; errors are then dropped silently.
	LinkFileSendingErrorCB errorCB;
	StashTable files;                 // LFSM_FileBeingReceived by handle
	StashTable commands;              // LFSM_ReceiveCommand by command
	LFSM_ReceiveCommand **commandList; // in registration order
} LFSMRecvState;

// A send of several files, one after the other.
typedef struct LFSMChain {
	char **names; // remaining local and remote names, in pairs
	LinkFileSendDoneCB errorCB;
	void *errorData;
	LinkFileSendDoneCB successCB;
	void *successData;
	// Owned by the chain until the last pair takes it over; chainFree frees it if the chain ends
	// sooner.
	Packet *endPacket;
	NetLink *link;
	int cmd;
	int flags;
	int bytesPerTick;
} LFSMChain;

// Counts across all links; the number also serves as the id in checksum requests.
static int sNextManagedUID = 1;
// Managed sends of all links, kept beside each link's own queue for the status text.
static LinkFileSendingMode_ManagedFileSend **sAllManaged;
static LFSMChain **sChains;

static void lfsmInstallHooks(void);

// Null for a null link or one whose Init function has not run, which callers take as a reason to
// do nothing.
static LFSMSendState *sendState(NetLink *link) { return link ? (LFSMSendState *)link->file_send_state : NULL; }
static LFSMRecvState *recvState(NetLink *link) { return link ? (LFSMRecvState *)link->file_recv_state : NULL; }

static int linkUsable(NetLink *link) { return link && link->connected && !link->Disconnected; }

// The text is built on the stack, so a callback that wants to keep it must copy it.
static void reportRecvError(LFSMRecvState *state, const char *format, ...)
{
	if (!state || !state->errorCB)
		return;
	char text[1024];
	va_list ap;
	va_start(ap, format);
	quick_vsprintf(text, (int)sizeof(text), format, ap);
	va_end(ap);
	state->errorCB(text);
}

// ---- Receiving ----------------------------------------------------------------------------

void linkFileSendingMode_InitReceiving(NetLink *link, LinkFileSendingErrorCB errorCB)
{
	// A second call changes nothing: the first state and its error callback stay.
	if (!link || link->file_recv_state)
		return;
	lfsmInstallHooks();
	LFSMRecvState *state = (LFSMRecvState *)hkCalloc(1, sizeof(LFSMRecvState));
	state->errorCB = errorCB;
	state->files = stashTableCreateInt(16);
	state->commands = stashTableCreateInt(16);
	link->file_recv_state = state;
}

void linkFileSendingMode_RegisterCommand(NetLink *link, int cmd, const char *rootDir, LinkFileReceivedCB callback)
{
	LFSMRecvState *state = recvState(link);
	if (!state)
		return;
	void *found = NULL;
	// The first registration wins; a repeated command keeps its old root and callback.
	if (stashIntFindPointerFull(state->commands, cmd, &found)) {
		reportRecvError(state, "Command %d being registered twice", cmd);
		return;
	}
	LFSM_ReceiveCommand *command = (LFSM_ReceiveCommand *)StructCreate(parse_LFSM_ReceiveCommand);
	command->Cmd = cmd;
	command->RootDir = StructAllocString(rootDir ? rootDir : "");
	command->callback = callback;
	stashIntAddPointer(state->commands, cmd, command, false);
	// The order matters to recvChecksumRequest, which searches the roots from first to last.
	eaPush(&state->commandList, command);
}

// Destroyed (6): the file being written is closed.
static int fileBeingReceivedFixup(LFSM_FileBeingReceived *file, int eventType, void *extra)
{
	(void)extra;
	if (file && eventType == 6 && file->file) {
		x_fclose(file->file);
		file->file = NULL;
	}
	return 1;
}
AUTO_FIXUPFUNC(fileBeingReceivedFixup, LFSM_FileBeingReceived);

// Takes the entry out of the table first, while the record still holds its handle. Destroying the
// record runs the fixup, which closes an open file; what was already written stays on disk.
static void dropReceived(LFSMRecvState *state, LFSM_FileBeingReceived *file)
{
	stashIntRemovePointer(state->files, file->Handle, NULL);
	StructDestroy(parse_LFSM_FileBeingReceived, file);
}

// A name a peer may have written to: nothing that climbs out of the root,
// starts at a drive or the top, or names a stream.
static int remoteNameSafe(const char *name)
{
	if (!name || !name[0])
		return 0;
	if (name[0] == '/' || name[0] == '\\')
		return 0;
	// Two dots are refused anywhere in the name, so "a..b.txt" fails as well as "../b.txt".
	if (strstr(name, "..") || strchr(name, ':'))
		return 0;
	return 1;
}

// "%s/%s" of root and name (only the name without a root); 0 when the
// result would exceed LFSM_MAX_PATH characters.
static int receivePath(char *path, const char *root, const char *name)
{
	int n = (root && root[0]) ? quick_sprintf(path, LFSM_MAX_PATH + 1, "%s/%s", root, name)
							  : quick_sprintf(path, LFSM_MAX_PATH + 1, "%s", name);
	// The length is worked out apart from the print, so a shortened path is caught whatever
	// quick_sprintf returns for it. Root "data" and name "a/b.txt" need 7 + 4 + 1 = 12 characters.
	size_t need = strlen(name) + ((root && root[0]) ? strlen(root) + 1 : 0);
	return n >= 0 && need <= LFSM_MAX_PATH;
}

// Checks the handle, the command, the name and the size before it touches the disk, so a refused
// request creates no directory and no file.
static void recvBegin(NetLink *link, LFSMRecvState *state, Packet *pak)
{
	int handle = (int)pktGetBits(pak, 32);
	int cmd = (int)pktGetBits(pak, 32);
	const char *name = pktGetStringTemp(pak);
	int64_t size = (int64_t)pktGetBits64(pak, 64);
	// One check after all the reads covers the whole message.
	if (pak->error_occurred)
		return;
	void *found = NULL;
	if (stashIntFindPointerFull(state->files, handle, &found)) {
		reportRecvError(state, "Asked to receive file %s with cmd %d, handle %d, but already receiving a file with that handle",
			name, cmd, handle);
		return;
	}
	LFSM_ReceiveCommand *command = NULL;
	if (!stashIntFindPointerFull(state->commands, cmd, (void **)&command)) {
		reportRecvError(state, "Asked to receive a file with cmd %d, which is not registered", cmd);
		return;
	}
	char path[LFSM_MAX_PATH + 1];
	if (!remoteNameSafe(name) || !receivePath(path, command->RootDir, name)) {
		reportRecvError(state, "Refused to receive file %s with cmd %d: the name is not a plain path below the root", name, cmd);
		return;
	}
	if (size < 0) {
		reportRecvError(state, "Refused to receive file %s with cmd %d: negative size", name, cmd);
		return;
	}
	makeDirectoriesForFile(path);
	FileWrapper *fw = x_fopen(path, "wb");
	if (!fw) {
		reportRecvError(state, "Unable to open file %s for writing", path);
		return;
	}
	LFSM_FileBeingReceived *file = (LFSM_FileBeingReceived *)StructCreate(parse_LFSM_FileBeingReceived);
	file->Handle = handle;
	file->Cmd = cmd;
	file->FileName = StructAllocString(name);
	file->ExpectedSize = size;
	file->file = fw;
	// Borrowed from the command table. lfsmRelease drops the files before it destroys the
	// commands, so the pointer holds for as long as the file does.
	file->command = command;
	if (!size) {
		// Nothing will follow: the empty file is complete now.
		x_fclose(file->file);
		file->file = NULL;
		// The callback gets the name as the peer sent it, without the root. It runs after the
		// close, so it can open the file, and before the destroy, which frees the name.
		if (command->callback)
			command->callback(cmd, file->FileName);
		StructDestroy(parse_LFSM_FileBeingReceived, file);
		return;
	}
	// Only files that still expect data enter the table.
	stashIntAddPointer(state->files, handle, file, false);
	(void)link;
}

static void recvData(LFSMRecvState *state, Packet *pak)
{
	int handle = (int)pktGetBits(pak, 32);
	int64_t count = (int64_t)pktGetBits64(pak, 64);
	if (pak->error_occurred)
		return;
	LFSM_FileBeingReceived *file = NULL;
	if (!stashIntFindPointerFull(state->files, handle, (void **)&file)) {
		reportRecvError(state, "Sent file update for file with handle %d, unknown file", handle);
		return;
	}
	// With 100 bytes announced and 90 received, a chunk of 20 ends the transfer, while one of 10
	// completes it.
	if (count < 0 || file->SizeReceived + count > file->ExpectedSize) {
		reportRecvError(state, "Got file size overflow while receiving file %s", file->FileName);
		dropReceived(state, file);
		return;
	}
	if (!count)
		return;
	int remaining = 0;
	uint8_t *bytes = pktGetRemainingData(pak, &remaining);
	// The count comes from the peer, so it is held against the bytes really present before the
	// buffer is read.
	if (count > remaining) {
		reportRecvError(state, "File data for file %s claims %I64d bytes, the message holds %d", file->FileName, count,
			remaining);
		dropReceived(state, file);
		return;
	}
	// The bytes are used in place through a pointer, so the read position is moved by hand. The
	// cast fits because count is at most remaining, an int.
	pktSetIndex(pak, pktGetIndex(pak) + (int)count);
	size_t written = x_fwrite(bytes, 1, (size_t)count, file->file);
	if ((int64_t)written != count) {
		reportRecvError(state, "Error during fwrite for file %s; fwrite = %I64d, errno = %d", file->FileName,
			(int64_t)written, (int)GetLastError());
		dropReceived(state, file);
		return;
	}
	file->SizeReceived += count;
	// Completion is judged by size alone; there is no closing message. The file is closed and
	// cleared before the callback, so the callback sees finished contents and the fixup does not
	// close it again.
	if (file->SizeReceived == file->ExpectedSize) {
		x_fclose(file->file);
		file->file = NULL;
		if (file->command && file->command->callback)
			file->command->callback(file->Cmd, file->FileName);
		dropReceived(state, file);
	}
}

// Answers every request that reads correctly, even one with a refused name, because the sender
// holds its file back until an answer comes.
static void recvChecksumRequest(NetLink *link, LFSMRecvState *state, Packet *pak)
{
	const char *name = pktGetStringTemp(pak);
	uint32_t id = pktGetBits(pak, 32);
	uint32_t checksum = pktGetBits(pak, 32);
	if (pak->error_occurred)
		return;
	int same = 0;
	if (!remoteNameSafe(name)) {
		reportRecvError(state, "Refused a checksum request for file %s: the name is not a plain path below the root", name);
	} else {
		for (int i = 0; i < eaSize(&state->commandList); i++) {
			char path[LFSM_MAX_PATH + 1];
			// The first root that has the file settles it: if two roots hold a.txt, only the one
			// registered earlier is compared.
			if (!receivePath(path, state->commandList[i]->RootDir, name) || !fileExistsEx(path, 0))
				continue;
			uint32_t have = cryptAdler32File(path);
			// A checksum of 0 counts as no match, even if the peer sent 0 too.
			same = have && have == checksum;
			break;
		}
	}
	Packet *out = pktCreate(link, SHAREDCMD_FILESENDINGMODE);
	pktPutBits(out, 32, LFSM_CHECKSUM_ANSWER);
	pktPutBits(out, 32, id);
	pktPutBits(out, 1, same ? 1 : 0);
	pktSend(&out);
}

static void checksumAnswer(NetLink *link, Packet *pak);

// Returns 1 for any packet of this service, malformed ones included, and 0 to leave the packet to
// other handlers.
int linkFileSendingMode_HandlePacket(NetLink *link, int cmd, Packet *pak)
{
	if (cmd != SHAREDCMD_FILESENDINGMODE)
		return 0;
	int sub = (int)pktGetBits(pak, 32);
	if (pak->error_occurred)
		return 1;
	LFSMRecvState *state = recvState(link);
	// Handled ahead of the state check below, since the answer goes to the sending side, which may
	// never have set up receiving.
	if (sub == LFSM_CHECKSUM_ANSWER) {
		checksumAnswer(link, pak);
		return 1;
	}
	if (!state)
		return 1;
	switch (sub) {
	case LFSM_BEGIN_FILE:
		recvBegin(link, state, pak);
		break;
	case LFSM_FILE_DATA:
		recvData(state, pak);
		break;
	case LFSM_CANCEL_FILE: {
		int handle = (int)pktGetBits(pak, 32);
		LFSM_FileBeingReceived *file = NULL;
		// An unknown handle is ignored without a report, for instance when the file was already
		// dropped after an error.
		if (!pak->error_occurred && stashIntFindPointerFull(state->files, handle, (void **)&file))
			dropReceived(state, file);
		break;
	}
	case LFSM_CHECKSUM_REQUEST:
		recvChecksumRequest(link, state, pak);
		break;
	default:
		reportRecvError(state, "Received internal LFSM command %d, this is unrecognized", sub);
		break;
	}
	return 1;
}

// ---- Sending -------------------------------------------------------------------------------

void linkFileSendingMode_InitSending(NetLink *link)
{
	if (!link || link->file_send_state)
		return;
	lfsmInstallHooks();
	LFSMSendState *state = (LFSMSendState *)hkCalloc(1, sizeof(LFSMSendState));
	// Handles start at 1 because 0 stands for "no file" in return values and in managed sends.
	state->nextHandle = 1;
	state->files = stashTableCreateInt(16);
	link->file_send_state = state;
}

// Announces the file and returns its handle, or 0 if the link was not set up for sending. The size
// given here is binding: linkFileSendingMode_SendChunk refuses to go past it and treats the file
// as finished on reaching it.
int linkFileSendingMode_BeginFile(NetLink *link, int cmd, const char *remoteName, int64_t size)
{
	LFSMSendState *state = sendState(link);
	if (!state)
		return 0;
	int handle = state->nextHandle++;
	// A counter standing at 0 would hand out the failure value, so that number is skipped and 1 is
	// used.
	if (!handle)
		handle = state->nextHandle++;
	LFSM_FileBeingSent *file = (LFSM_FileBeingSent *)StructCreate(parse_LFSM_FileBeingSent);
	file->Handle = handle;
	file->Cmd = cmd;
	file->RemoteFileName = StructAllocString(remoteName ? remoteName : "");
	file->FileSize = size;
	stashIntAddPointer(state->files, handle, file, true);
	Packet *pak = pktCreate(link, SHAREDCMD_FILESENDINGMODE);
	pktPutBits(pak, 32, LFSM_BEGIN_FILE);
	pktPutBits(pak, 32, (uint32_t)handle);
	pktPutBits(pak, 32, (uint32_t)cmd);
	pktPutString(pak, file->RemoteFileName);
	pktPutBits64(pak, 64, (uint64_t)size);
	pktSend(&pak);
	// The handle returned for an empty file is already forgotten, so linkFileSendingMode_SendChunk
	// would answer 0 for it.
	if (!size) {
		// The receiver completes an empty file at its begin message.
		stashIntRemovePointer(state->files, handle, NULL);
		StructDestroy(parse_LFSM_FileBeingSent, file);
	}
	return handle;
}

static void forgetSent(LFSMSendState *state, LFSM_FileBeingSent *file)
{
	stashIntRemovePointer(state->files, file->Handle, NULL);
	StructDestroy(parse_LFSM_FileBeingSent, file);
}

void linkFileSendingMode_CancelFile(NetLink *link, int handle)
{
	LFSMSendState *state = sendState(link);
	// On a closed link nothing is sent and the record stays in the table until lfsmRelease frees
	// it.
	if (!state || !linkUsable(link))
		return;
	LFSM_FileBeingSent *file = NULL;
	if (stashIntFindPointerFull(state->files, handle, (void **)&file))
		forgetSent(state, file);
	// Goes out even when the handle is no longer known here; the receiver ignores handles it does
	// not have.
	Packet *pak = pktCreate(link, SHAREDCMD_FILESENDINGMODE);
	pktPutBits(pak, 32, LFSM_CANCEL_FILE);
	pktPutBits(pak, 32, (uint32_t)handle);
	pktSend(&pak);
}

// Returns 0 for an unknown handle or a refused chunk, and a refusal also cancels the file at both
// ends, so the caller cannot retry with the same handle.
int linkFileSendingMode_SendChunk(NetLink *link, int handle, const void *bytes, int64_t count)
{
	LFSMSendState *state = sendState(link);
	LFSM_FileBeingSent *file = NULL;
	if (!state || !stashIntFindPointerFull(state->files, handle, (void **)&file))
		return 0;
	// With a size of 100 and 90 already sent, 20 bytes cancel the file and 10 finish it.
	if (count < 0 || count > PACKET_MAX_SIZE / 2 || file->BytesAlreadySent + count > file->FileSize) {
		linkFileSendingMode_CancelFile(link, handle);
		return 0;
	}
	// The extra 32 bytes leave room for the fields ahead of the data, which take 32 + 32 + 64
	// bits, or 16 bytes.
	Packet *pak = pktCreateSize(link, (int)count + 32, SHAREDCMD_FILESENDINGMODE);
	pktPutBits(pak, 32, LFSM_FILE_DATA);
	pktPutBits(pak, 32, (uint32_t)handle);
	pktPutBits64(pak, 64, (uint64_t)count);
	if (count)
		pktPutBytesRaw(pak, bytes, (int)count);
	pktSend(&pak);
	file->BytesAlreadySent += count;
	if (file->BytesAlreadySent == file->FileSize)
		forgetSent(state, file);
	return 1;
}

// Reads and queues the whole file within this one call, with no limit per tick. 150000 bytes go as
// 65536, 65536 and 18928; an empty file needs only its begin message and returns 1.
int linkFileSendingMode_SendFileNow(NetLink *link, int cmd, const char *localName, const char *remoteName)
{
	if (!sendState(link))
		return 0;
	FileWrapper *fw = x_fopen(localName, "rb");
	if (!fw)
		return 0;
	int64_t size = fileGetSize64(fw);
	int handle = linkFileSendingMode_BeginFile(link, cmd, remoteName, size);
	uint8_t *buf = (uint8_t *)hkMalloc(65536);
	int ok = 1;
	for (int64_t left = size; left > 0 && ok;) {
		int n = left < 65536 ? (int)left : 65536;
		// A file that shrank after its size was announced cannot be completed, so a short read
		// cancels it.
		if (x_fread(buf, 1, (size_t)n, fw) != (size_t)n) {
			linkFileSendingMode_CancelFile(link, handle);
			ok = 0;
			break;
		}
		ok = linkFileSendingMode_SendChunk(link, handle, buf, n);
		left -= n;
	}
	hkFree(buf);
	x_fclose(fw);
	return ok;
}

// ---- Managed sends -------------------------------------------------------------------------

// Destroyed (6): the send leaves the list of managed sends, its file is
// closed and its end packet freed.
static int managedFileSendFixup(LinkFileSendingMode_ManagedFileSend *send, int eventType, void *extra)
{
	(void)extra;
	if (!send || eventType != 6)
		return 1;
	eaFindAndRemove(&sAllManaged, send);
	if (send->file)
		x_fclose(send->file);
	send->file = NULL;
	pktFree(&send->endPacket);
	hkFree(send->scratch);
	send->scratch = NULL;
	return 1;
}
AUTO_FIXUPFUNC(managedFileSendFixup, LinkFileSendingMode_ManagedFileSend);

// The fixup clears the global list but not the link's queue, so callers run removeFromLink first;
// otherwise the queue would keep a dangling pointer.
static void destroyManaged(LinkFileSendingMode_ManagedFileSend *send)
{
	StructDestroy(parse_LinkFileSendingMode_ManagedFileSend, send);
}

static void removeFromLink(LinkFileSendingMode_ManagedFileSend *send)
{
	LFSMSendState *state = sendState(send->link);
	if (state)
		eaFindAndRemove(&state->managed, send);
}

// Ends a send with an error. It leaves the queue before the callback, so a callback that queues
// another file finds the queue in order, and is destroyed after it, because the callback is given
// its file name. Callers must not touch the send afterwards.
static void managedFail(LinkFileSendingMode_ManagedFileSend *send, const char *format, ...)
{
	char text[1024];
	va_list ap;
	va_start(ap, format);
	quick_vsprintf(text, (int)sizeof(text), format, ap);
	va_end(ap);
	// A handle of 0 means nothing is announced or the file is already cancelled, so no cancel
	// message is sent.
	if (send->Handle)
		linkFileSendingMode_CancelFile(send->link, send->Handle);
	send->Handle = 0;
	removeFromLink(send);
	if (send->errorCB)
		send->errorCB(send->LocalFileName, text, send->errorData);
	destroyManaged(send);
}

static void managedSucceed(LinkFileSendingMode_ManagedFileSend *send)
{
	if (send->endPacket && linkUsable(send->link)) {
		Packet *end = send->endPacket;
		// Cleared so that the fixup does not free a packet that pktSend has taken. It is sent
		// before the send is destroyed and after all file data, so the peer gets it behind the
		// file; on a closed link the fixup frees it instead.
		send->endPacket = NULL;
		pktSend(&end);
	}
	removeFromLink(send);
	if (send->successCB)
		send->successCB(send->LocalFileName, "Success", send->successData);
	destroyManaged(send);
}

// Opens the local file and announces it; 0 with the file closed on failure.
static int managedAnnounce(LinkFileSendingMode_ManagedFileSend *send)
{
	// A send without the checksum step arrives with its file already open; one with it opens the
	// file only here, once the answer calls for a transfer.
	if (!send->file)
		send->file = x_fopen(send->LocalFileName, "rb");
	if (!send->file)
		return 0;
	send->FileSize = fileGetSize64(send->file);
	send->Handle = linkFileSendingMode_BeginFile(send->link, send->Cmd, send->RemoteFileName, send->FileSize);
	return 1;
}

static void failNow(const char *localName, const char *message, LinkFileSendDoneCB errorCB, void *errorData,
	Packet *endPacket)
{
	if (errorCB)
		errorCB(localName, message, errorData);
	pktFree(&endPacket);
}

// Takes over endPacket in every case: it is sent on success and freed on failure. On an early
// failure the error callback runs before this function returns 0, so the caller must be ready for
// it during the call.
int linkFileSendingMode_SendManagedFile(NetLink *link, int cmd, int flags, const char *localName,
	const char *remoteName, int bytesPerTick, LinkFileSendDoneCB errorCB, void *errorData,
	LinkFileSendDoneCB successCB, void *successData, Packet *endPacket)
{
	LFSMSendState *state = sendState(link);
	if (!linkUsable(link) || !state) {
		failNow(localName, "Link nonexistant or disconnected or not initted for file sending mode", errorCB, errorData,
			endPacket);
		return 0;
	}
	uint32_t checksum = 0;
	FileWrapper *fw = NULL;
	// For this mode the file is only summed and not kept open, and a result of 0 is taken to mean
	// it could not be read.
	if (flags & SENDMANAGED_CHECK_FOR_EXISTENCE)
		checksum = cryptAdler32File(localName);
	else
		fw = x_fopen(localName, "rb");
	if ((flags & SENDMANAGED_CHECK_FOR_EXISTENCE) ? !checksum : !fw) {
		failNow(localName, "Couldn't open file", errorCB, errorData, endPacket);
		return 0;
	}
	LinkFileSendingMode_ManagedFileSend *send =
		(LinkFileSendingMode_ManagedFileSend *)StructCreate(parse_LinkFileSendingMode_ManagedFileSend);
	send->UID = sNextManagedUID++;
	send->LinkName = StructAllocString(link->debugName);
	send->Cmd = cmd;
	send->LocalFileName = StructAllocString(localName);
	// Without a remote name, the local one is used on both sides.
	send->RemoteFileName = StructAllocString(remoteName ? remoteName : localName);
	send->BytesPerTick = bytesPerTick > 0 ? bytesPerTick : LFSM_DEFAULT_BYTES_PER_TICK;
	send->errorCB = errorCB;
	send->errorData = errorData;
	send->successCB = successCB;
	send->successData = successData;
	send->endPacket = endPacket;
	send->Flags = flags;
	send->link = link;
	send->file = fw;
	if (flags & SENDMANAGED_CHECK_FOR_EXISTENCE) {
		send->checking = 1;
		Packet *pak = pktCreate(link, SHAREDCMD_FILESENDINGMODE);
		pktPutBits(pak, 32, LFSM_CHECKSUM_REQUEST);
		pktPutString(pak, send->RemoteFileName);
		pktPutBits(pak, 32, (uint32_t)send->UID);
		pktPutBits(pak, 32, checksum);
		pktSend(&pak);
	} else {
		// The result can be ignored because the file is already open, and failing to open it is
		// the one way this returns 0. The begin message goes out now, even if earlier sends still
		// have data to deliver; the handle keeps them apart.
		managedAnnounce(send);
	}
	eaPush(&state->managed, send);
	eaPush(&sAllManaged, send);
	return 1;
}

static void checksumAnswer(NetLink *link, Packet *pak)
{
	uint32_t id = pktGetBits(pak, 32);
	int same = (int)pktGetBits(pak, 1);
	LFSMSendState *state = sendState(link);
	if (pak->error_occurred || !state || !eaSize(&state->managed))
		return;
	LinkFileSendingMode_ManagedFileSend *send = state->managed[0];
	if ((uint32_t)send->UID != id || !send->checking)
		return;
	// The peer already has the same contents, so the send succeeds without a byte of the file
	// being sent.
	if (same) {
		managedSucceed(send);
		return;
	}
	if (!managedAnnounce(send)) {
		managedFail(send, "Couldn't open file for reading after doing CRC handshake");
		return;
	}
	// Cleared after the announcement, which sets the handle and size that linkFileSendingMode_Tick
	// works with.
	send->checking = 0;
}

// Works on the first managed send alone and spends at most its BytesPerTick. With 10 per tick and
// 25 bytes to go, and chunks of 10 allowed, three calls send 10, 10 and 5, and the third also
// reports success.
void linkFileSendingMode_Tick(NetLink *link)
{
	LFSMSendState *state = sendState(link);
	if (!state || !linkUsable(link) || !eaSize(&state->managed))
		return;
	LinkFileSendingMode_ManagedFileSend *send = state->managed[0];
	if (send->checking)
		return;
	int64_t budget = send->BytesPerTick;
	while (budget > 0 && send->BytesSent < send->FileSize) {
		int64_t left = send->FileSize - send->BytesSent;
		int n = (int)(left < budget ? left : budget);
		if (n > LFSM_MAX_CHUNK)
			n = LFSM_MAX_CHUNK;
		// Made once and kept. It is large enough for each read, since n exceeds neither
		// BytesPerTick nor LFSM_MAX_CHUNK.
		if (!send->scratch)
			send->scratch = (uint8_t *)hkMalloc((size_t)(send->BytesPerTick < LFSM_MAX_CHUNK ? send->BytesPerTick : LFSM_MAX_CHUNK));
		if (x_fread(send->scratch, 1, (size_t)n, send->file) != (size_t)n) {
			managedFail(send, "Unable to read %d bytes from file", n);
			// managedFail has destroyed the send, so the loop must not go on.
			return;
		}
		if (!linkFileSendingMode_SendChunk(link, send->Handle, send->scratch, n)) {
			send->Handle = 0; // the chunk's refusal cancelled the file
			managedFail(send, "Unable to send %d bytes", n);
			return;
		}
		send->BytesSent += n;
		budget -= n;
	}
	// An empty file skips the loop and finishes here on its first turn.
	if (send->BytesSent >= send->FileSize) {
		send->Handle = 0;
		managedSucceed(send);
	}
}

int linkFileSendingMode_HasManagedSends(NetLink *link)
{
	LFSMSendState *state = sendState(link);
	return state && eaSize(&state->managed) > 0;
}

// ---- Chains --------------------------------------------------------------------------------

static void chainFree(LFSMChain *chain)
{
	eaFindAndRemove(&sChains, chain);
	for (int i = 0; i < eaSize(&chain->names); i++)
		hkFree(chain->names[i]);
	eaDestroy(&chain->names);
	pktFree(&chain->endPacket);
	hkFree(chain);
}

static void chainSendNext(LFSMChain *chain);

// The first failure ends the chain: the user hears of that one file, and the names still waiting
// are dropped with the chain.
static void chainFileFailed(const char *localName, const char *message, void *data)
{
	LFSMChain *chain = (LFSMChain *)data;
	if (chain->errorCB)
		chain->errorCB(localName, message, chain->errorData);
	chainFree(chain);
}

// Success of a file before the last is not passed on; it only starts the next pair.
static void chainFileSent(const char *localName, const char *message, void *data)
{
	(void)localName;
	(void)message;
	chainSendNext((LFSMChain *)data);
}

static char *dupText(const char *text)
{
	// A null text becomes an empty string, so each entry in the list can be freed the same way.
	size_t n = strlen(text ? text : "");
	char *copy = (char *)hkMalloc(n + 1);
	memcpy(copy, text ? text : "", n + 1);
	return copy;
}

// Takes the next pair off the list and sends it. For names a, A, b, B the first call sends a with
// the chain's own callbacks; its success calls this again, which finds b to be the last and sends
// it with the user's callbacks.
static void chainSendNext(LFSMChain *chain)
{
	char *local = (char *)eaRemove(&chain->names, 0);
	char *remote = (char *)eaRemove(&chain->names, 0);
	if (!eaSize(&chain->names)) {
		// The last pair goes with the user's callbacks and the end packet.
		Packet *end = chain->endPacket;
		// Detached first, so that chainFree does not free the packet that goes with the last send.
		chain->endPacket = NULL;
		NetLink *link = chain->link;
		LinkFileSendDoneCB errorCB = chain->errorCB, successCB = chain->successCB;
		void *errorData = chain->errorData, *successData = chain->successData;
		int cmd = chain->cmd, flags = chain->flags, perTick = chain->bytesPerTick;
		chainFree(chain);
		linkFileSendingMode_SendManagedFile(link, cmd, flags, local, remote, perTick, errorCB, errorData, successCB,
			successData, end);
	} else {
		// The chain must not be used after this call: if the send fails at once, chainFileFailed
		// has already freed it.
		linkFileSendingMode_SendManagedFile(chain->link, chain->cmd, chain->flags, local, remote, chain->bytesPerTick,
			chainFileFailed, chain, chainFileSent, chain, NULL);
	}
	// Freed here in both cases, because the managed send keeps its own copies of the names.
	hkFree(local);
	hkFree(remote);
}

// Takes names as local and remote pairs and takes over endPacket, like the single send. With more
// than one pair the result is 1 once the chain exists, and failures, the first file's included,
// are told through errorCB.
int linkFileSendingMode_SendManagedFiles(NetLink *link, int cmd, int flags, const char **names, int bytesPerTick,
	LinkFileSendDoneCB errorCB, void *errorData, LinkFileSendDoneCB successCB, void *successData, Packet *endPacket)
{
	int n = eaSize(&names);
	// Every pair needs both names, and chainSendNext removes two entries at a time relying on
	// that.
	if (!n || (n & 1)) {
		failNow(n ? names[0] : "", "Must pass in a positive even number of filenames", errorCB, errorData, endPacket);
		return 0;
	}
	if (n == 2)
		return linkFileSendingMode_SendManagedFile(link, cmd, flags, names[0], names[1], bytesPerTick, errorCB,
			errorData, successCB, successData, endPacket);
	LFSMChain *chain = (LFSMChain *)hkCalloc(1, sizeof(LFSMChain));
	for (int i = 0; i < n; i++)
		eaPush(&chain->names, dupText(names[i]));
	chain->errorCB = errorCB;
	chain->errorData = errorData;
	chain->successCB = successCB;
	chain->successData = successData;
	chain->endPacket = endPacket;
	chain->link = link;
	chain->cmd = cmd;
	chain->flags = flags;
	chain->bytesPerTick = bytesPerTick;
	// Listed before the first send, so that chainFree can remove it even if that send fails
	// immediately.
	eaPush(&sChains, chain);
	chainSendNext(chain);
	return 1;
}

char *linkFileSendingMode_StatusText(char **estr)
{
	estrClear(estr);
	char *sent = NULL, *size = NULL;
	for (int i = 0; i < eaSize(&sAllManaged); i++) {
		LinkFileSendingMode_ManagedFileSend *send = sAllManaged[i];
		estrFormatByteSize(&sent, send->BytesSent);
		estrFormatByteSize(&size, send->FileSize);
		estrConcatf(estr, "On %s, sending %s. %s/%s\n", send->LinkName, send->LocalFileName, sent, size);
	}
	for (int i = 0; i < eaSize(&sChains); i++) {
		LFSMChain *chain = sChains[i];
		// Steps over the remote names. The pair being sent has already left the list, so it is not
		// shown twice.
		for (int k = 0; k + 1 < eaSize(&chain->names); k += 2)
			estrConcatf(estr, "On %s, still waiting to send %s\n", chain->link ? chain->link->debugName : "",
				chain->names[k]);
	}
	estrDestroy(&sent);
	estrDestroy(&size);
	if (!estrLength(estr))
		estrCopy2(estr, "No files being sent");
	return *estr;
}

// ---- Disconnect and release --------------------------------------------------------------------

// Every value of a table, so that the caller may remove them while walking.
static void **stashValues(StashTable table)
{
	// Stays null for an empty table. The caller destroys the array; the values still belong to the
	// table.
	void **values = NULL;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(table, &it);
	while (stashGetNextElement(&it, &e))
		eaPush(&values, stashElementGetPointer(e));
	return values;
}

// Ends what was pending on a link and leaves the state itself in place for lfsmRelease. The hook
// serves every link, so either state may be missing.
static void lfsmDisconnected(NetLink *link)
{
	LFSMRecvState *recv = recvState(link);
	if (recv) {
		LFSM_FileBeingReceived **files = (LFSM_FileBeingReceived **)stashValues(recv->files);
		for (int i = 0; i < eaSize(&files); i++)
			dropReceived(recv, files[i]);
		eaDestroy(&files);
	}
	LFSMSendState *send = sendState(link);
	if (send) {
		char *reason = NULL;
		linkGetDisconnectReasonString(link, &reason);
		// Always takes the front entry, since managedFail removes it and its callback may change
		// the queue. For a chained file that callback also frees the chain, so the loop over
		// sChains below does not meet it again.
		while (eaSize(&send->managed)) {
			LinkFileSendingMode_ManagedFileSend *m = send->managed[0];
			m->Handle = 0; // nothing can be cancelled on a closed link
			managedFail(m, "Link disconnected mid-send due to %s", reason ? reason : "");
		}
		estrDestroy(&reason);
	}
	// Chains waiting on this link lose their next files too.
	for (int i = eaSize(&sChains) - 1; i >= 0; i--) {
		if (sChains[i]->link == link) {
			LFSMChain *chain = sChains[i];
			if (chain->errorCB && eaSize(&chain->names))
				chain->errorCB(chain->names[0], "Link disconnected mid-send", chain->errorData);
			chainFree(chain);
		}
	}
}

// Ends pending work first, while the state and the commands that the received files point to still
// exist. If the link was already closed that way, the lists are empty and the second run finds
// nothing to do.
static void lfsmRelease(NetLink *link)
{
	lfsmDisconnected(link);
	LFSMRecvState *recv = recvState(link);
	if (recv) {
		// The commands are freed through the list; the tables hold the same pointers and are only
		// taken down.
		for (int i = 0; i < eaSize(&recv->commandList); i++)
			StructDestroy(parse_LFSM_ReceiveCommand, recv->commandList[i]);
		stashTableDestroy(recv->commands);
		stashTableDestroy(recv->files);
		eaDestroy(&recv->commandList);
		hkFree(recv);
		link->file_recv_state = NULL;
	}
	LFSMSendState *send = sendState(link);
	if (send) {
		// What is left here are files that were announced but neither finished nor cancelled.
		LFSM_FileBeingSent **files = (LFSM_FileBeingSent **)stashValues(send->files);
		for (int i = 0; i < eaSize(&files); i++)
			StructDestroy(parse_LFSM_FileBeingSent, files[i]);
		eaDestroy(&files);
		stashTableDestroy(send->files);
		eaDestroy(&send->managed);
		hkFree(send);
		// Cleared so that later calls on this link find no state and do nothing.
		link->file_send_state = NULL;
	}
}

static void lfsmInstallHooks(void)
{
	// The hooks are added once for the whole process, by whichever link is set up first for
	// sending or receiving.
	static int sInstalled;
	if (!sInstalled) {
		sInstalled = 1;
		linkAddServiceHooks(lfsmDisconnected, lfsmRelease);
	}
}
