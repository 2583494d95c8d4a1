// The per-process profiler server on a named pipe and the start-up offer.
#include "profilerserver.h"

#include <windows.h>
#include <wine/exception.h>
#include <stdlib.h>
#include <string.h>
#include <tlhelp32.h>

#include "fragmentedbuffer.h"
#include "iocompletion.h"
#include "mathutil.h"
#include "memtrack.h"
#include "namedpipe.h"
#include "profilerstats.h"
#include "quickprintf.h"
#include "stackwalk.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"


// Upper limit of one write of record bytes: a 250-byte record goes out as pieces of 100, 100 and
// 50.
#define PIECE_BYTES 100

typedef struct QueuedMsg QueuedMsg;
// Node of a client's send queue. A text node owns its copy of the text. A buffer node has no bytes
// of its own and stands for the one record attached to the client, so it marks that record's place
// among the texts.
struct QueuedMsg {
	QueuedMsg *next;
	int isBuffer;
	char *text;
	// Only decides whether the server's countUnimportant includes the message; the order of
	// sending ignores it.
	int important;
};

typedef struct ClientStream {
	AutoTimerReaderStream *stream;
	// Number the client chose in StartTimerWithID. It is also the stream's user data, which is how
	// it gets back into the record headers.
	uint32_t id;
} ClientStream;

typedef struct ProfilerServer ProfilerServer;

typedef struct ProfilerClient ProfilerClient;
// State of one connection, made on PS_CONNECTED and freed on PS_DISCONNECTED. It holds at most one
// record at a time; the next is read once the last byte of this one has been handed to the pipe.
struct ProfilerClient {
	ProfilerClient *next;
	ProfilerServer *ts;
	PipeServerClient *psc;
	AutoTimerReader *reader;
	ClientStream *streams;
	uint32_t streamCount, streamCapacity;
	// The record being sent: its bytes, how far they went, its header.
	uint8_t *buffer;
	uint32_t bufferSize;
	uint32_t bufferSent;
	char header[1000];
	struct {
		QueuedMsg *head, *tail;
		uint32_t count;
	} tcos;
	struct {
		uint32_t bufferAttached : 1;
		uint32_t bufferHeaderSent : 1;
		// Set by clientWrite and cleared by PS_DATA_SENT, so a client has at most one write under
		// way.
		uint32_t writePending : 1;
	} flags;
	int lastThreadsActive; // -1 until reported
};

struct ProfilerServer {
	IOCompletionPort *iocp;
	PipeServer *ps;
	HANDLE nameMutex;
	char name[64];
	ProfilerClient *clients;
	uint32_t clientCount;
	// Unsent bytes of the attached records of all clients. It has to be back at 0 when the last
	// client leaves, which the disconnect code checks.
	uint64_t totalBufferSize;
	DWORD lastProcessTimesMs;
	struct {
		uint32_t count;
		uint32_t countUnimportant;
	} tco;
	// The last sample of the process times; sendProcessTimes reports the difference from it, and
	// processTimesBaseline tells whether it holds a sample at all.
	AutoTimerOSTimes times;
	struct {
		uint32_t processTimesBaseline : 1;
		// Raised by the server thread once its pipe has been tried, and polled by
		// autoTimerStartProcessServer, hence volatile.
		volatile uint32_t started : 1;
		uint32_t hasClients : 1;
	} flags;
};

// Published only after the thread has raised started, so until then the getters below report an
// empty name and no clients.
static ProfilerServer *sServer;
static AutoTimerProfilerClientCallback sClientCallback;
static volatile LONG sSkipConnectOnStartup;

void autoTimerSetProfilerClientCallback(AutoTimerProfilerClientCallback callback)
{
	sClientCallback = callback;
}

int autoTimerSetSkipConnectOnStartup(int skip)
{
	// The exchange hands back the earlier setting, so a caller can restore it later.
	return (int)InterlockedExchange(&sSkipConnectOnStartup, skip ? 1 : 0);
}

const char *autoTimerProcessServerPipeName(void)
{
	return sServer && sServer->ps ? sServer->name : "";
}

uint32_t autoTimerProcessServerClientCount(void)
{
	return sServer ? sServer->clientCount : 0;
}

// Claims the first free name by owning a mutex of that name: for process 1234 it tries
// VeldaneProfiler1234, then VeldaneProfiler1234.1 up to .99. On success the calling thread owns
// the mutex, and the claim lasts as long as that thread keeps it.
int autoTimerProcessServerTakeName(char *name, uint32_t size, void **mutexOut)
{
	DWORD pid = GetCurrentProcessId();
	for (int i = 0; i < 100; i++) {
		char candidate[64];
		if (i)
			quick_sprintf(candidate, sizeof(candidate), "VeldaneProfiler%u.%d", (unsigned)pid, i);
		else
			quick_sprintf(candidate, sizeof(candidate), "VeldaneProfiler%u", (unsigned)pid);
		HANDLE m = CreateMutexA(NULL, FALSE, candidate);
		// Creation fails, for example, when the name already belongs to another kind of object;
		// the next suffix is tried.
		if (!m)
			continue;
		// A zero wait only tests the mutex: one held by another thread times out at once. An
		// abandoned one, whose owner ended without releasing it, still passes to us and counts as
		// free.
		DWORD r = WaitForSingleObject(m, 0);
		if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
			// Later candidates are no shorter, so a name that does not fit ends the search, after
			// giving the mutex back.
			if (strlen(candidate) + 1 > size) {
				ReleaseMutex(m);
				CloseHandle(m);
				return 0;
			}
			memcpy(name, candidate, strlen(candidate) + 1);
			*mutexOut = m;
			return 1;
		}
		CloseHandle(m);
	}
	return 0;
}

// ---- Queued messages ----

static void queueMsg(ProfilerClient *tc, const char *text, int isBuffer, int important)
{
	QueuedMsg *tco = (QueuedMsg *)hkCalloc(1, sizeof(*tco));
	if (!tco)
		return;
	tco->isBuffer = isBuffer;
	tco->important = important;
	if (text) {
		size_t n = strlen(text) + 1;
		tco->text = (char *)hkMalloc(n);
		if (tco->text)
			memcpy(tco->text, text, n);
	}
	if (tc->tcos.tail)
		tc->tcos.tail->next = tco;
	else
		tc->tcos.head = tco;
	tc->tcos.tail = tco;
	tc->tcos.count++;
	tc->ts->tco.count++;
	if (!important)
		tc->ts->tco.countUnimportant++;
}

// Takes off and frees the oldest message, undoing the counts queueMsg made. An empty queue is left
// alone.
static void dequeueHead(ProfilerClient *tc)
{
	QueuedMsg *tco = tc->tcos.head;
	if (!tco)
		return;
	tc->tcos.head = tco->next;
	// Without clearing the tail here, the next queueMsg would link its message to freed memory.
	if (!tco->next) {
		(void)HK_CHECK(tc->tcos.tail == tco, "tc->tcos.tail == tco", NULL);
		(void)HK_CHECK(tc->tcos.count == 1, "tc->tcos.count == 1", NULL);
		tc->tcos.tail = nullptr;
	}
	(void)HK_CHECK(tc->ts->tco.count >= tc->tcos.count, "tc->ts->tco.count >= tc->tcos.count", NULL);
	(void)HK_CHECK(tc->tcos.count, "tc->tcos.count", NULL);
	(void)HK_CHECK(tc->ts->tco.count, "tc->ts->tco.count", NULL);
	tc->tcos.count--;
	tc->ts->tco.count--;
	if (!tco->important) {
		(void)HK_CHECK(tc->ts->tco.countUnimportant, "tc->ts->tco.countUnimportant", NULL);
		tc->ts->tco.countUnimportant--;
	}
	hkFree(tco->text);
	hkFree(tco);
}

// ---- Streams of a client ----

static void clientReaderCallback(const AutoTimerReaderMsg *msg);

static void clientStartStream(ProfilerClient *tc, uint32_t id)
{
	// The reader is made with the client's first stream, so a client that asks for no timers has
	// none.
	if (!tc->reader && !autoTimerReaderCreate(&tc->reader, clientReaderCallback, tc))
		return;
	if (tc->streamCount == tc->streamCapacity) {
		// Capacity runs 4, 8, 16 and so on. If growing fails, the old array stays in use and the
		// request is dropped.
		uint32_t cap = tc->streamCapacity ? tc->streamCapacity * 2 : 4;
		ClientStream *s = (ClientStream *)hkRealloc(tc->streams, cap * sizeof(*s));
		if (!s)
			return;
		tc->streams = s;
		tc->streamCapacity = cap;
	}
	ClientStream *cs = &tc->streams[tc->streamCount];
	cs->id = id;
	cs->stream = nullptr;
	// The slot counts only once its stream exists; on failure the next request reuses it.
	if (autoTimerReaderStreamCreate(tc->reader, &cs->stream, (void *)(uintptr_t)id))
		tc->streamCount++;
}

// Ends one stream and confirms it to the client; an unknown id gets no answer.
static void clientStopStream(ProfilerClient *tc, uint32_t id)
{
	for (uint32_t i = 0; i < tc->streamCount; i++) {
		if (tc->streams[i].id != id)
			continue;
		autoTimerReaderStreamDestroy(&tc->streams[i].stream);
		// The last entry fills the gap, so order is not kept: stopping 7 in 7, 8, 9 leaves 9, 8.
		tc->streams[i] = tc->streams[--tc->streamCount];
		char text[64];
		quick_sprintf(text, sizeof(text), "TimerStoppedWithID %u", (unsigned)id);
		queueMsg(tc, text, 0, 1);
		return;
	}
}

// Takes one record from the reader and queues it as a buffer message.
static void clientReaderCallback(const AutoTimerReaderMsg *msg)
{
	ProfilerClient *tc = (ProfilerClient *)msg->userData;
	if (msg->msgType != AUTO_TIMER_READER_MSG_NEW_BUFFER)
		return;
	uint32_t n = 0;
	fbGetSizeBytes(msg->buffer, &n);
	// An empty record still gets one byte, as malloc(0) may return null and would look like a
	// failure.
	uint8_t *bytes = (uint8_t *)hkMalloc(n ? n : 1);
	if (!bytes)
		return;
	FragmentedBufferReader fbr = {};
	if (n && fbReaderAttach(&fbr, msg->buffer, 1)) {
		if (!fbReaderReadBytes(&fbr, bytes, n))
			superassert("0", NULL, 1, __FILE__, __LINE__);
		fbReaderDetach(&fbr);
	}
	// This overwrites the buffer pointer, so the reader may run only while no record is attached;
	// serveClient tests bufferAttached before each read.
	tc->buffer = bytes;
	tc->bufferSize = n;
	tc->bufferSent = 0;
	tc->flags.bufferAttached = 1;
	tc->flags.bufferHeaderSent = 0;
	tc->ts->totalBufferSize += n;
	// The header gives size, buffers left, unread bytes, then the stream ids: "Buffer 250 3 4096 7
	// 9" is a 250-byte record for streams 7 and 9.
	int len = quick_sprintf(tc->header, sizeof(tc->header), "Buffer %u %u %u", (unsigned)n, (unsigned)msg->buffersLeft,
		(unsigned)autoTimerReaderGetUnreadBytes(tc->reader));
	// The 12 bytes kept free hold a space, the ten digits of the largest id and the terminator.
	// Ids that no longer fit are left out.
	for (uint32_t i = 0; i < msg->streamCount && len > 0 && (size_t)len < sizeof(tc->header) - 12; i++)
		len += quick_sprintf(tc->header + len, sizeof(tc->header) - len, " %u", (unsigned)(uintptr_t)msg->streamUserData[i]);
	queueMsg(tc, nullptr, 1, 1);
	*msg->stop = 1;
}

// Frees the attached record and takes its unsent part off the server total; serveClient has
// already taken off what was sent. With 100 of 250 bytes gone, 150 are subtracted. The queued
// buffer message stays for the caller to remove.
static void clientDropBuffer(ProfilerClient *tc)
{
	if (!tc->flags.bufferAttached)
		return;
	uint32_t bytes = tc->bufferSize - tc->bufferSent;
	(void)HK_CHECK(bytes <= tc->ts->totalBufferSize, "tc->bufferSize + bytes <= ts->totalBufferSize", NULL);
	tc->ts->totalBufferSize -= bytes;
	hkFree(tc->buffer);
	tc->buffer = nullptr;
	tc->bufferSize = tc->bufferSent = 0;
	tc->flags.bufferAttached = 0;
}

// ---- Texts from a client ----

static int parseUInts(const char *s, uint32_t *out, int count)
{
	for (int i = 0; i < count; i++) {
		while (*s == ' ')
			s++;
		// strtoul would also accept a sign and turn "-1" into a huge number, so a digit is
		// demanded first.
		if (*s < '0' || *s > '9')
			return 0;
		char *end;
		unsigned long v = strtoul(s, &end, 10);
		out[i] = (uint32_t)v;
		s = end;
	}
	while (*s == ' ')
		s++;
	return *s == 0;
}

// Returns 1 only when a flag command was recognised, well formed, permitted and applied.
int autoTimerParseFlagText(const char *text)
{
	static const char kForced[] = "TimerSetForcedOpen ";
	static const char kBreak[] = "TimerSetBreakPoint ";
	uint32_t v[3];
	if (!text)
		return 0;
	int forced = !strncmp(text, kForced, sizeof(kForced) - 1);
	int brk = !strncmp(text, kBreak, sizeof(kBreak) - 1);
	if (!forced && !brk)
		return 0;
	// Both prefixes are 19 characters long, so one offset serves for either; a change to the
	// length of one needs an offset of its own.
	if (!parseUInts(text + sizeof(kForced) - 1, v, 3))
		return 0;
	// Breakpoints stop the process and forced-open zones change what it
	// records: a development build or a debugger only.
	if (!autoTimerRemoteFlagsAllowed())
		return 0;
	if (forced)
		autoTimerSetForcedOpen(v[0], v[1], (int)v[2]);
	else
		autoTimerSetBreakPoint(v[0], v[1], (int)v[2]);
	return 1;
}

// The received bytes come with a length, so they are copied and terminated before the string
// functions see them; anything past 1000 bytes is cut off. Text that matches no command is dropped
// without a reply.
static void clientHandleText(ProfilerClient *tc, const char *data, uint32_t length)
{
	char text[1001];
	uint32_t n = length < 1000 ? length : 1000;
	memcpy(text, data, n);
	text[n] = 0;
	static const char kStart[] = "StartTimerWithID ";
	static const char kStop[] = "StopTimerWithID ";
	uint32_t id;
	if (!strncmp(text, kStart, sizeof(kStart) - 1)) {
		if (parseUInts(text + sizeof(kStart) - 1, &id, 1))
			clientStartStream(tc, id);
	} else if (!strncmp(text, kStop, sizeof(kStop) - 1)) {
		if (parseUInts(text + sizeof(kStop) - 1, &id, 1))
			clientStopStream(tc, id);
	} else {
		autoTimerParseFlagText(text);
	}
}

// ---- Pipe events ----

static void clientFree(ProfilerServer *ts, ProfilerClient *tc)
{
	for (uint32_t i = 0; i < tc->streamCount; i++)
		autoTimerReaderStreamDestroy(&tc->streams[i].stream);
	tc->streamCount = 0;
	autoTimerReaderDestroy(&tc->reader);
	clientDropBuffer(tc);
	while (tc->tcos.head)
		dequeueHead(tc);
	hkFree(tc->streams);
	hkFree(tc);
	(void)ts;
}

static void serverMsgHandler(const PipeServerMsg *msg)
{
	ProfilerServer *ts = (ProfilerServer *)msg->serverUserPointer;
	ProfilerClient *tc = (ProfilerClient *)msg->clientUserPointer;
	switch (msg->type) {
	case PS_CONNECTED: {
		tc = (ProfilerClient *)hkCalloc(1, sizeof(*tc));
		if (!tc) {
			psClientDisconnect(msg->client);
			return;
		}
		tc->ts = ts;
		tc->psc = msg->client;
		tc->lastThreadsActive = -1;
		// Later events of this connection bring the pointer back as clientUserPointer. It is null
		// if the allocation above failed, hence the null tests in the other cases.
		psClientSetUserPointer(msg->client, tc);
		tc->next = ts->clients;
		ts->clients = tc;
		ts->clientCount++;
		ts->flags.hasClients = 1;
		queueMsg(tc, "AckConnect", 0, 1);
		// The first client sets the starting sample and the clock, so its first ProcessTimes comes
		// about a second later and covers only that second.
		if (!ts->flags.processTimesBaseline) {
			ts->flags.processTimesBaseline = 1;
			ts->lastProcessTimesMs = GetTickCount();
			autoTimerGetProcessOSTimes(GetCurrentProcess(), &ts->times);
		}
		if (sClientCallback)
			sClientCallback(1);
		autoTimersPublicState.connected = 1;
		break;
	}
	case PS_DISCONNECTED: {
		if (!tc)
			return;
		// The callback runs before the unlinking, so autoTimerProcessServerClientCount still
		// includes the leaving client; on connect it runs after the count went up.
		if (sClientCallback)
			sClientCallback(0);
		// Walking the links rather than the nodes lets the head and any later client be removed by
		// the same assignment.
		ProfilerClient **link = &ts->clients;
		while (*link && *link != tc)
			link = &(*link)->next;
		if (!*link) {
			superassert("0", NULL, 1, __FILE__, __LINE__);
			return;
		}
		*link = tc->next;
		ts->clientCount--;
		autoTimersPublicState.connected = ts->clients ? 1 : 0;
		clientFree(ts, tc);
		if (!ts->clients) {
			(void)HK_CHECK(!ts->totalBufferSize, "!ts->totalBufferSize", NULL);
			(void)HK_CHECK(!ts->tco.count, "!ts->tco.count", NULL);
			(void)HK_CHECK(ts->flags.hasClients, "ts->flags.hasClients", NULL);
			ts->flags.hasClients = 0;
			// Forgetting the sample makes the next first client take a new one, so time without
			// clients is not reported.
			ts->flags.processTimesBaseline = 0;
			ts->lastProcessTimesMs = 0;
			memset(&ts->times, 0, sizeof(ts->times));
		}
		break;
	}
	case PS_DATA_RECEIVED:
		if (tc)
			clientHandleText(tc, msg->data, msg->length);
		break;
	case PS_DATA_SENT:
		if (tc)
			tc->flags.writePending = 0;
		break;
	}
}

// ---- Serving ----

static int clientWrite(ProfilerClient *tc, const void *data, uint32_t length)
{
	if (!psClientWrite(tc->psc, data, length, nullptr))
		return 0;
	tc->flags.writePending = 1;
	return 1;
}

// Moves one client on by at most one write, since a successful clientWrite ends the loop until
// PS_DATA_SENT arrives. A message leaves the queue only after its write was accepted; a refused
// one stays at the head for the next pass.
static void serveClient(ProfilerClient *tc)
{
	int active = autoTimersPublicState.enabled ? 1 : 0;
	// lastThreadsActive starts at -1, so the first pass reports the state whichever it is; later
	// passes report changes only.
	if (active != tc->lastThreadsActive) {
		tc->lastThreadsActive = active;
		queueMsg(tc, active ? "ThreadsAreActive" : "NoThreadsAreActive", 0, 1);
	}
	while (!tc->flags.writePending) {
		if (tc->reader && !tc->flags.bufferAttached)
			autoTimerReaderRead(tc->reader);
		QueuedMsg *tco = tc->tcos.head;
		if (!tco)
			return;
		if (!tco->isBuffer) {
			PERFINFO_AUTO_START("sending command");
			int ok = tco->text && clientWrite(tc, tco->text, (uint32_t)strlen(tco->text));
			PERFINFO_AUTO_STOP();
			if (!ok)
				return;
			dequeueHead(tc);
			continue;
		}
		// A record goes out in steps over several calls: first the header as a write of its own,
		// then the pieces. bufferHeaderSent and bufferSent remember how far it got.
		if (!tc->flags.bufferHeaderSent) {
			PERFINFO_AUTO_START("sending fb");
			int ok = clientWrite(tc, tc->header, (uint32_t)strlen(tc->header));
			PERFINFO_AUTO_STOP();
			if (!ok)
				return;
			tc->flags.bufferHeaderSent = 1;
			// An empty record has no pieces to follow, so its header completes it.
			if (!tc->bufferSize) {
				clientDropBuffer(tc);
				dequeueHead(tc);
			}
			continue;
		}
		PERFINFO_AUTO_START("get more buffer");
		uint32_t take = tc->bufferSize - tc->bufferSent;
		if (take > PIECE_BYTES)
			take = PIECE_BYTES;
		int ok = clientWrite(tc, tc->buffer + tc->bufferSent, take);
		PERFINFO_AUTO_STOP();
		if (!ok)
			return;
		(void)HK_CHECK(take <= tc->ts->totalBufferSize, "tc->bufferSize <= ts->totalBufferSize", NULL);
		tc->bufferSent += take;
		tc->ts->totalBufferSize -= take;
		// The record and its queue entry go together; a buffer message left at the head would have
		// no bytes behind it. With bufferAttached clear, the next pass may read another record.
		if (tc->bufferSent == tc->bufferSize) {
			hkFree(tc->buffer);
			tc->buffer = nullptr;
			tc->bufferSize = tc->bufferSent = 0;
			tc->flags.bufferAttached = 0;
			dequeueHead(tc);
		}
	}
}

// Sends each client the cycles, user and kernel time used since the previous sample: cycles going
// from 5000 to 5600 are sent as 600. Without a baseline it only stores the sample.
static void sendProcessTimes(ProfilerServer *ts)
{
	PERFINFO_AUTO_START("sendProcessTimes");
	AutoTimerOSTimes now = {};
	PERFINFO_AUTO_START("autoTimerGetProcessOSTimes");
	autoTimerGetProcessOSTimes(GetCurrentProcess(), &now);
	PERFINFO_AUTO_STOP();
	AutoTimerOSTimes d = {now.cycles - ts->times.cycles, now.user - ts->times.user, now.kernel - ts->times.kernel};
	int first = !ts->flags.processTimesBaseline;
	ts->times = now;
	ts->flags.processTimesBaseline = 1;
	if (!first) {
		char text[100];
		PERFINFO_AUTO_START("sprintf");
		quick_sprintf(text, sizeof(text), "ProcessTimes %I64u %I64u %I64u", d.cycles, d.user, d.kernel);
		PERFINFO_AUTO_STOP();
		for (ProfilerClient *tc = ts->clients; tc; tc = tc->next)
			queueMsg(tc, text, 0, 1);
	}
	PERFINFO_AUTO_STOP();
}

static DWORD autoTimerProcessServerThreadMainBody(LPVOID param);

// The thread body convention: the stack base for the walker, the
// library's control word, and the crash guard around the loop.
static DWORD WINAPI autoTimerProcessServerThreadMain(LPVOID param)
{
	stackWalkSetMainPointer(&param);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	// Volatile, so that the value assigned inside the guarded block is reliably there after it;
	// after a crash it is still 0.
	volatile DWORD result = 0;
	__TRY
	{
		result = autoTimerProcessServerThreadMainBody(param);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return result;
}

// Sets up the completion port, the name and the pipe, then serves for as long as the process runs.
// The name is claimed here because a mutex belongs to the thread that waited for it.
static DWORD autoTimerProcessServerThreadMainBody(LPVOID param)
{
	ProfilerServer *ts = (ProfilerServer *)param;
	iocpCreate(&ts->iocp);
	void *mutex = nullptr;
	if (ts->iocp && autoTimerProcessServerTakeName(ts->name, sizeof(ts->name), &mutex)) {
		ts->nameMutex = (HANDLE)mutex;
		psCreate(&ts->ps, ts->name, ts->iocp, ts, serverMsgHandler);
	}
	(void)HK_CHECK(ts->iocp, "ts->iocp", NULL);
	(void)HK_CHECK(ts->ps, "ts->ps", NULL);
	// Raised even when the pipe could not be made, as the starting thread would otherwise wait
	// forever.
	ts->flags.started = 1;
	if (!ts->ps)
		return 0;
	for (;;) {
		autoTimerThreadFrameBegin("autoTimerProcessServerThreadMain");
		DWORD began = GetTickCount();
		// One profiler frame covers about 100 ms of passes. Without clients the wait has no limit,
		// so a frame may last until the next pipe event.
		do {
			DWORD timeout = INFINITE;
			if (ts->clients) {
				DWORD now = GetTickCount();
				// The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00
				// to 0x00000100 gives 512.
				if (now - ts->lastProcessTimesMs >= 1000) {
					ts->lastProcessTimesMs = now;
					sendProcessTimes(ts);
				}
				PERFINFO_AUTO_START("processTimerClients");
				for (ProfilerClient *tc = ts->clients; tc; tc = tc->next)
					serveClient(tc);
				PERFINFO_AUTO_STOP();
				DWORD since = GetTickCount() - ts->lastProcessTimesMs;
				// At 995 ms since the last report the wait is 5; at 400 it would be 600 and is cut
				// to 10 below. From 1000 on it must be 0, as 1000 - since would wrap to a huge
				// wait.
				timeout = since >= 1000 ? 0 : 1000 - since;
				// Records arrive without a completion: look again soon.
				if (timeout > 10)
					timeout = 10;
			}
			iocpCheck(ts->iocp, timeout, 10, NULL);
		} while (GetTickCount() - began < 100);
		autoTimerThreadFrameEnd();
	}
	return 0;
}

// ---- Start-up offer ----

static int sameUserAsUs(HANDLE process)
{
	HANDLE mine = nullptr, theirs = nullptr;
	int same = 0;
	if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &mine) && OpenProcessToken(process, TOKEN_QUERY, &theirs)) {
		// GetTokenInformation puts the SID behind the TOKEN_USER that points to it, so the buffer
		// needs room for both; the union also gives it the right alignment.
		union {
			TOKEN_USER user;
			char bytes[256];
		} a, b;
		DWORD na = 0, nb = 0;
		if (GetTokenInformation(mine, TokenUser, &a, sizeof(a), &na) && GetTokenInformation(theirs, TokenUser, &b, sizeof(b), &nb))
			same = EqualSid(a.user.User.Sid, b.user.User.Sid) ? 1 : 0;
	}
	if (mine)
		CloseHandle(mine);
	if (theirs)
		CloseHandle(theirs);
	return same;
}

typedef BOOL(WINAPI *GetNamedPipeServerProcessIdFn)(HANDLE, PULONG);

// The listener must be the process its pipe name gives, running as us.
static int probeListenerChecked(PipeClient *pc, DWORD pid)
{
	// Looked up at run time, so the program still loads on a Windows whose kernel32 lacks the
	// function; there, every listener is refused.
	static GetNamedPipeServerProcessIdFn getServerPid =
		(GetNamedPipeServerProcessIdFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNamedPipeServerProcessId");
	ULONG serverPid = 0;
	if (!getServerPid || !getServerPid(pc->hPipe, &serverPid) || serverPid != pid)
		return 0;
	HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
	// The limited right is enough to open the token and is granted for some processes that refuse
	// the fuller one.
	if (!h)
		h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
	if (!h)
		return 0;
	int ok = sameUserAsUs(h);
	CloseHandle(h);
	return ok;
}

// Offers our process to a listener named after pid by sending, for example, "ConnectToMe 1234
// C:\app.exe". The existence test comes first because this runs for nearly every process, and few
// have such a pipe.
static void probeOne(DWORD pid, const char *exePath)
{
	char name[80];
	quick_sprintf(name, sizeof(name), "VeldaneProfilerConnectOnStartup%u", (unsigned)pid);
	if (!pcPipeExists(name))
		return;
	PipeClient *pc = nullptr;
	if (!pcCreate(&pc, nullptr, nullptr, nullptr))
		return;
	if (pcConnect(pc, name, 2000) && probeListenerChecked(pc, pid)) {
		char text[MAX_PATH + 40];
		quick_sprintf(text, sizeof(text), "ConnectToMe %d %s", (int)GetCurrentProcessId(), exePath);
		pcWriteString(pc, text, nullptr);
		// Keeps the connection serviced until the listener hangs up or about two seconds pass;
		// destroying the client straight away could cut the message off.
		DWORD began = GetTickCount();
		while (pcIsConnected(pc) && GetTickCount() - began < 2000)
			pcListen(pc, 100);
	}
	pcDestroy(&pc);
}

// Tries the processes one after another on the calling thread, so each listener that stays
// connected delays the start-up.
static void runStartupProbe(void)
{
	char exePath[MAX_PATH] = "";
	GetModuleFileNameA(NULL, exePath, sizeof(exePath));
	HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
	if (snap == INVALID_HANDLE_VALUE)
		return;
	PROCESSENTRY32 pe;
	// Process32First fails unless the size is filled in beforehand.
	pe.dwSize = sizeof(pe);
	for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
		if (pe.th32ProcessID && pe.th32ProcessID != GetCurrentProcessId())
			probeOne(pe.th32ProcessID, exePath);
	CloseHandle(snap);
}

// Starts the server once per process; further calls return at once, even if the first is still at
// work.
void autoTimerStartProcessServer(void)
{
	static volatile LONG started;
	if (InterlockedExchange(&started, 1))
		return;
	ProfilerServer *ts = (ProfilerServer *)hkCalloc(1, sizeof(*ts));
	if (!ts)
		return;
	HANDLE h = CreateThread(NULL, 0, autoTimerProcessServerThreadMain, ts, 0, NULL);
	if (!h) {
		hkFree(ts);
		return;
	}
	// Closing the handle does not end the thread, which goes on with ts.
	CloseHandle(h);
	// The pipe has to be ready before sServer is published and before the probe invites others to
	// connect to it.
	while (!ts->flags.started)
		Sleep(1);
	sServer = ts;
	// Read only here, so autoTimerSetSkipConnectOnStartup has an effect only if called before this
	// point.
	if (!sSkipConnectOnStartup)
		runStartupProbe();
}
