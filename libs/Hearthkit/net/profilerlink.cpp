// Outgoing profiler links (see profilerlink.h).
#include <winsock2.h>
#include <windows.h>
#include <wine/exception.h>

#include "profilerlink.h"

#include <string.h>

#include "autorun.h"
#include "cmdparse.h"
#include "fragmentedbuffer.h"
#include "mathutil.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "profilerserver.h"
#include "stackwalk.h"
#include "superassert.h"
#include "sysutil.h"
#include "timing.h"
#include "utils.h"

// Streams this process's profiler frame records to a viewer, with one thread and one of these
// structs per connection. profilerConnectPort fills in host and port and hands the struct to the
// thread, which owns it from then on and frees it. The thread connects, then alternates between
// monitoring the comm, where the viewer's packets arrive, and reading the timer reader, whose
// callback sends each new buffer. A null link ends the loop; reader and stream exist only while
// the viewer has a timer started.
typedef struct ProfilerLinkThread {
	char *host;
	int port;
	NetComm *comm;
	NetLink *link;
	int processLink; // the viewer answered "YourClientType" "Process"
	AutoTimerReader *reader;
	AutoTimerReaderStream *stream;
} ProfilerLinkThread;

static volatile LONG sThreadCount;

uint32_t profilerLinkThreadCount(void)
{
	// Exchanging 0 for 0 never changes the count; it is an atomic read.
	return (uint32_t)InterlockedCompareExchange(&sThreadCount, 0, 0);
}

// One frame record as a "Buffer" packet: pieces of at most 1000 bytes, each
// after its count, and a count of 0 at the end.
static void sendRecord(ProfilerLinkThread *t, FragmentedBuffer *fb)
{
	if (!t->link)
		return;
	uint32_t left = 0;
	fbGetSizeBytes(fb, &left);
	Packet *pak = pktCreate(t->link, PROFILER_LINK_CMD);
	pktPutString(pak, "Buffer");
	FragmentedBufferReader fbr = {};
	// A record of 2500 bytes goes out as 1000, 1000, 500 and the closing 0; an empty one as the 0
	// alone. A failed read also falls through to the closing 0, so the viewer still finds the end
	// of the packet.
	if (left && fbReaderAttach(&fbr, fb, 1)) {
		uint8_t piece[PROFILER_LINK_PIECE_BYTES];
		while (left) {
			uint32_t n = left < sizeof(piece) ? left : (uint32_t)sizeof(piece);
			if (!fbReaderReadBytes(&fbr, piece, n))
				break;
			pktPutBitsPacked(pak, n);
			pktPutBytes(pak, (int)n, piece);
			left -= n;
		}
		fbReaderDetach(&fbr);
	}
	pktPutBitsPacked(pak, 0);
	pktSend(&pak);
}

static void readerCallback(const AutoTimerReaderMsg *msg)
{
	if (msg->msgType == AUTO_TIMER_READER_MSG_NEW_BUFFER)
		sendRecord((ProfilerLinkThread *)msg->userData, msg->buffer);
}

static void stopStream(ProfilerLinkThread *t)
{
	// The stream was created on the reader, so it goes first.
	autoTimerReaderStreamDestroy(&t->stream);
	autoTimerReaderDestroy(&t->reader);
}

static void linkMsg(Packet *pak, int cmd, NetLink *link, void *userData)
{
	ProfilerLinkThread *t = (ProfilerLinkThread *)userData;
	if (!t || cmd != PROFILER_LINK_CMD)
		return;
	char what[64];
	pktGetString(pak, what, sizeof(what));
	if (!strcmp(what, "YourClientType")) {
		char kind[64];
		pktGetString(pak, kind, sizeof(kind));
		t->processLink = !strcmp(kind, "Process");
		return;
	}
	if (!t->processLink)
		return;
	if (!strcmp(what, "StartTimer")) {
		uint32_t id = pktGetBitsPacked(pak);
		if (t->stream)
			return;
		// Answered before the stream exists, so the viewer learns the id ahead of the first
		// "Buffer" packet.
		Packet *out = pktCreate(link, PROFILER_LINK_CMD);
		pktPutString(out, "StartID");
		pktPutBitsPacked(out, id);
		pktSend(&out);
		if (!t->reader && !autoTimerReaderCreate(&t->reader, readerCallback, t))
			return;
		if (!autoTimerReaderStreamCreate(t->reader, &t->stream, (void *)(uintptr_t)id)) {
			// Without a stream the reader has no use, and leaving it would keep the connect loop
			// reading it.
			autoTimerReaderDestroy(&t->reader);
			return;
		}
		// The shorter wait in commMonitor lets the loop get to the reader often while a stream
		// runs; "StopTimer" restores the long one.
		commSetTimeout(t->comm, 10);
	} else if (!strcmp(what, "StopTimer")) {
		stopStream(t);
		commSetTimeout(t->comm, 1000);
	} else if (!strcmp(what, "SetTimerFlag")) {
		char text[1001];
		pktGetString(pak, text, sizeof(text));
		autoTimerParseFlagText(text);
	}
}

static void linkConnected(NetLink *link, void *userData)
{
	ProfilerLinkThread *t = (ProfilerLinkThread *)userData;
	if (!t)
		return;
	char exePath[MAX_PATH] = "";
	GetModuleFileNameA(NULL, exePath, sizeof(exePath));
	Packet *pak = pktCreate(link, PROFILER_LINK_CMD);
	pktPutString(pak, "MyClientType");
	pktPutString(pak, "Process");
	pktPutString(pak, getComputerNameUTF8());
	pktPutString(pak, getUserNameUTF8());
	pktPutString(pak, exePath);
	pktPutBitsPacked(pak, (uint32_t)GetCurrentProcessId());
	pktSend(&pak);
	commSetTimeout(t->comm, 1000);
}

static void linkDisconnected(NetLink *, void *userData)
{
	ProfilerLinkThread *t = (ProfilerLinkThread *)userData;
	if (!t)
		return;
	// Ends the loop in runConnectThread and makes sendRecord drop any record still to come.
	t->link = NULL;
	stopStream(t);
}

static void runConnectThread(ProfilerLinkThread *t)
{
	t->comm = commCreate(1000, 0);
	if (t->comm) {
		NetLink *link = commConnectEx(t->comm, PROFILER_LINK_TYPE, PROFILER_LINK_FLAGS, t->host, t->port, linkMsg,
			linkConnected, linkDisconnected, 0, NULL, 0, __FILE__, __LINE__);
		if (link) {
			// Must come before the wait: the callbacks do nothing while the user data is null, so
			// the introduction would not be sent.
			linkSetUserDataUnowned(link, t);
			t->link = link;
			if (!linkConnectWait(&link, 10.0f))
				t->link = NULL;
		}
		while (t->link) {
			autoTimerThreadFrameBegin("profilerConnectThreadMain");
			commMonitor(t->comm);
			// Tested on each turn because "StartTimer" and "StopTimer" create and destroy the
			// reader between turns.
			if (t->reader)
				autoTimerReaderRead(t->reader);
			autoTimerThreadFrameEnd();
		}
		// Covers a loop that ended, or never began, with a reader still in place.
		stopStream(t);
		commDestroy(&t->comm);
	}
}

static DWORD WINAPI profilerConnectThreadMain(LPVOID param)
{
	ProfilerLinkThread *t = (ProfilerLinkThread *)param;
	stackWalkSetMainPointer(&t);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	__TRY
	{
		runConnectThread(t);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	hkFree(t->host);
	hkFree(t);
	// Comes last, so a count of 0 means the threads have released their memory too.
	InterlockedDecrement(&sThreadCount);
	return 0;
}

// Command: profile this process in a viewer listening on host:port.
AUTO_COMMAND ACMD_EXTERN_C;
void profilerConnectPort(const char *host, int port)
{
	if (!host || !*host)
		return;
	ProfilerLinkThread *t = (ProfilerLinkThread *)hkCalloc(1, sizeof(*t));
	size_t len = strlen(host);
	t->host = (char *)hkMalloc(len + 1);
	memcpy(t->host, host, len + 1);
	t->port = port ? port : PROFILER_LINK_DEFAULT_PORT;
	// Raised before the thread exists, since a thread that fails quickly could otherwise lower the
	// count first.
	InterlockedIncrement(&sThreadCount);
	HANDLE h = CreateThread(NULL, 0, profilerConnectThreadMain, t, 0, NULL);
	if (h) {
		// Closing the handle does not stop the thread, which now owns t and its host text.
		CloseHandle(h);
		return;
	}
	// No thread took over, so the count and both allocations are undone here.
	InterlockedDecrement(&sThreadCount);
	hkFree(t->host);
	hkFree(t);
}

// Command: profile this process in a viewer listening on host:6968.
AUTO_COMMAND ACMD_EXTERN_C;
void profilerConnect(const char *host)
{
	profilerConnectPort(host, 0);
}
