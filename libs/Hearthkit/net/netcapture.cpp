// Capture and replay of link traffic (see netcapture.h).
#include <winsock2.h>
#include <windows.h>

#include <string.h>
#include <wine/exception.h>

#include "netcapture.h"

#include "ThreadManager.h"
#include "autorun.h"
#include "cmdparse.h"
#include "estring.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "nethandshake.h"
#include "netlink.h"
#include "netreceive.h"
#include "netsendthread.h"
#include "packet.h"
#include "stackwalk.h"
#include "superassert.h"
#include "timing.h"

// Captures the traffic of one link, writes a finished capture to a file and replays captured
// bytes. A capture begins in netCaptureMaybeStart, which uses up the port request and gives the
// link a buffer of fixed capacity. netDumpCapture takes the finished buffer and passes it to a
// thread of its own, which destroys it after a full write and puts it back after a failed one. For
// a replay, getConnectionInfo must come first: it sets up a fake link from the handshake text.
// replayFeed then runs the bytes after it through framed receiving, one message per call, and
// replayFree releases everything.
int gNetAllowCaptureRequestOnPort;
AUTO_CMD_INT(gNetAllowCaptureRequestOnPort, netAllowCaptureRequestOnPort) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug)
	ACMD_COMMENT("A listen on this port captures the first link that comes from port 6903.\n");
int gNetCaptureBufferSize = 1024;
AUTO_CMD_INT(gNetCaptureBufferSize, NetCaptureBufferSize) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug)
	ACMD_COMMENT("Bytes kept by a capture.\n");

// Changes nothing itself: the command has already set the variable, and this only tells the user
// that stopping happens elsewhere and may take a moment.
void netStopCaptureChanged(Cmd *cmd, CmdContext *context)
{
	(void)cmd;
	(void)context;
	printf_timed("waiting for background thread to stop capturing...\n");
}
AUTO_CMD_INT(gNetStopCapture, netStopCapture) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug)
	ACMD_COMMENT("Stop a capture started by AllowCaptureRequestOnPort.\n") ACMD_CALLBACK(netStopCaptureChanged);

#define CAPTURE_REQUEST_PORT 6903

void netCaptureMaybeStart(NetLink *link)
{
	if (!link || !gNetAllowCaptureRequestOnPort || ntohs(link->addr.port) != CAPTURE_REQUEST_PORT)
		return;
	struct sockaddr_in local;
	int len = sizeof(local);
	memset(&local, 0, sizeof(local));
	if (getsockname((SOCKET)link->sock, (struct sockaddr *)&local, &len))
		return;
	int listenPort = ntohs(local.sin_port);
	// Swaps the request to 0 only if it still names this port, so of several links arriving at
	// once just one starts a capture. A link on another port leaves the request armed.
	if (InterlockedCompareExchange((volatile LONG *)&gNetAllowCaptureRequestOnPort, 0, listenPort) != listenPort)
		return;
	// Settings of 1 or less are raised to a capacity of 2 bytes.
	uint32_t size = gNetCaptureBufferSize > 1 ? (uint32_t)gNetCaptureBufferSize : 2;
	estrDestroy(&link->capture);
	estrHeapCreate(&link->capture, size, 0); // a fixed capacity: the capture never grows
	printf_timed("Capturing up to %u bytes on link %s (port %u)\n", size, link->debugName, (unsigned)listenPort);
}

// ---- The dump -------------------------------------------------------------------------

typedef struct CaptureDump {
	// Owned by the dump until it is destroyed or handed back through netCapturePutFinished.
	char *capture;
	char *filename;
	ManagedThread *volatile thread; // set by the starter once the thread runs
} CaptureDump;

static volatile LONG sDumpsDone;

long netCaptureDumpsDone(void)
{
	return sDumpsDone;
}

// Every failure hands the capture back instead of destroying it, so the bytes are not lost with a
// bad file name or a full disk.
static void dumpRun(CaptureDump *dump)
{
	uint32_t length = estrLength(&dump->capture);
	FileWrapper *fw = x_fopen(dump->filename, "wb");
	if (!fw) {
		printf_timed("unable to open \"%s\"\n", dump->filename);
		netCapturePutFinished(dump->capture);
		return;
	}
	// An empty capture skips the write and still counts as complete, leaving an empty file.
	size_t written = length ? x_fwrite(dump->capture, 1, length, fw) : 0;
	if (written != length) {
		printf_timed("incomplete write to \"%s\", %u/%u\n", dump->filename, (unsigned)written, (unsigned)length);
		x_fclose(fw);
		netCapturePutFinished(dump->capture);
		return;
	}
	// Closing can fail after every byte was accepted, so the capture is given up only once this
	// has succeeded.
	if (x_fclose(fw)) {
		printf_timed("failure to close \"%s\"\n", dump->filename);
		netCapturePutFinished(dump->capture);
		return;
	}
	estrDestroy(&dump->capture);
	printf_timed("capture complete: %u bytes written to \"%s\"\n", (unsigned)length, dump->filename);
}

static DWORD WINAPI dumpThread(void *arg)
{
	int here;
	stackWalkSetMainPointer(&here);
	CaptureDump *dump = (CaptureDump *)arg;
	__TRY
	{
		dumpRun(dump);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	// The thread leaves the thread manager as it ends; its record exists once
	// the starter has it.
	ManagedThread *self;
	// The new thread may get here before netDumpCapture has stored the thread pointer, so it waits
	// for it. This also ensures that the starter has finished with the dump before it is freed.
	while (!(self = dump->thread))
		Sleep(1);
	hkFree(dump->filename);
	hkFree(dump);
	tmDestroyThread(self, 0);
	// Counted after the file work and the frees, whether or not the write succeeded.
	InterlockedIncrement(&sDumpsDone);
	return 0;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug) ACMD_COMMENT("Dump a previously-stopped capture.\n");
void netDumpCapture(const char *filename)
{
	char *capture = netCaptureTakeFinished();
	if (!capture) {
		printf_timed("no capture\n");
		return;
	}
	CaptureDump *dump = (CaptureDump *)hkCalloc(1, sizeof(CaptureDump));
	dump->capture = capture;
	size_t n = strlen(filename ? filename : "");
	dump->filename = (char *)hkMalloc(n + 1);
	memcpy(dump->filename, filename ? filename : "", n + 1);
	ManagedThread *thread = tmCreateThread(dumpThread, dump, 0, -1, "netDumpCapture");
	// No thread exists to clean up in this case, so the starter returns the capture and frees the
	// rest.
	if (!thread) {
		netCapturePutFinished(capture);
		hkFree(dump->filename);
		hkFree(dump);
		return;
	}
	// Must stay the last use of dump here, since the thread may free it as soon as it sees the
	// pointer.
	dump->thread = thread;
}

// ---- Replay -----------------------------------------------------------------------------

static void replayMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)pak;
	(void)cmd;
	(void)userData;
	NetReplay *replay = (NetReplay *)link->user_data;
	replay->done = 1;
}

// The replay's frames: link-layer commands (pings and their answers, lag)
// are not acted on, since the fake link has nowhere to send an answer; the
// others reach the listen's message callback.
static int replayFrame(NetLink *link, Packet *pak, int cmd, void *userData)
{
	(void)userData;
	if (cmd >= PACKETCMD_DISCONNECT)
		return 1;
	if (link->listen && link->listen->message_cb)
		link->listen->message_cb(pak, cmd, link, link->user_data);
	return 1;
}

// Returns the first byte after the blank line that ends the handshake text, or NULL when there is
// none or the text cannot be parsed. The replay is stored in out even then, so the caller still
// has to pass it to replayFree.
const uint8_t *getConnectionInfo(NetReplay **out, const uint8_t *bytes, int length)
{
	NetReplay *replay = (NetReplay *)hkCalloc(1, sizeof(NetReplay));
	*out = replay;
	const uint8_t *end = NULL;
	for (int i = 0; bytes && i + 4 <= length; i++) {
		if (!memcmp(bytes + i, "\r\n\r\n", 4)) {
			end = bytes + i;
			break;
		}
	}
	assertmsg(end, "Unable to find stream start");
	if (!end)
		return NULL;
	int textLength = (int)(end - bytes);
	char *text = (char *)hkMalloc((size_t)textLength + 1);
	memcpy(text, bytes, (size_t)textLength);
	text[textLength] = 0;

	NetLink *link = linkCreateFake();
	link->Disconnected = 0;
	linkReceivePacket(link);
	link->user_data = replay;
	// The user data is the replay, which itself owns the link and is freed by replayFree.
	link->lost_user_data_ownership = 1;
	replay->link = link;

	int flags = 0, protocol = 0;
	char *encrypt = NULL, *error = NULL;
	int result = linkHandshakeParse(link, text, &flags, &protocol, &encrypt, &error);
	assertmsgf(result, "getConnectionInfo() failed: %s", error ? error : "");
	if (result) {
		link->flags |= flags;
		link->protocol = (uint32_t)protocol;
		link->connected = 1;
		if ((link->flags & LINK_ENCRYPT) && encrypt) {
			char line[LINK_HANDSHAKE_TEXT_SIZE];
			int lineLength = 0;
			// The line is built in a local buffer and goes nowhere; encryption starts with the
			// value parsed from the capture only if building it succeeded.
			if (linkSendEncryptLine(link, line, (int)sizeof(line), &lineLength))
				linkStartEncryption(link, encrypt);
		}
		if (link->flags & LINK_COMPRESS)
			linkInitCompression(link);
		linkReceivePacket(link)->has_verify_data = (link->flags & LINK_PACKET_VERIFY) ? 1 : 0;
	}
	hkFree(text);

	replay->comm = (NetComm *)hkCalloc(1, sizeof(NetComm));
	replay->listen = (NetListen *)hkCalloc(1, sizeof(NetListen));
	// This private listen routes each message to replayMessage, which sets the done flag that
	// replayFeed watches.
	replay->listen->message_cb = replayMessage;
	replay->listen->listen_sock = (uintptr_t)-1;
	replay->listen->comm = replay->comm;
	link->listen = replay->listen;
	return result ? end + 4 : NULL;
}

const uint8_t *replayFeed(NetReplay *replay, const uint8_t *bytes, int length)
{
	if (!replay || !replay->link)
		return NULL;
	NetLink *link = replay->link;
	replay->done = 0;
	// Feeding single bytes lets the loop stop exactly where a message is complete: if the byte at
	// index 11 finishes it, the result is bytes + 12, where the next call should begin. NULL means
	// the input ran out first, the link has a disconnect reason, or growing or receiving failed.
	for (int i = 0; i < length; i++) {
		Packet *pak = linkReceivePacket(link);
		if (link->disconnect_reason || !pktGrow(pak, 1))
			return NULL;
		// The byte goes just past the packet's counted size, into the room pktGrow made, and
		// linkFramedRecv is then told that one byte arrived.
		pak->data[pak->size] = bytes[i];
		if (!linkFramedRecv(link, 1, replayFrame, replay))
			return NULL;
		if (replay->done)
			return bytes + i + 1;
	}
	return NULL;
}

void replayFree(NetReplay *replay)
{
	if (!replay)
		return;
	if (replay->link) {
		// The link is marked unconnected and detached from the listen before linkFree, because
		// that listen is a bare zeroed allocation belonging to the replay and is freed separately
		// below.
		replay->link->connected = 0;
		replay->link->listen = NULL;
		linkFree(replay->link);
	}
	hkFree(replay->comm);
	hkFree(replay->listen);
	hkFree(replay);
}
