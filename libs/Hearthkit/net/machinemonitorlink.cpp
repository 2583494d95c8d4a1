// The machine monitor's link thread (see machinemonitorlink.h).
#include <winsock2.h>
#include <windows.h>
#include <wine/exception.h>

#include "machinemonitorlink.h"

#include <string.h>

#include "GlobalTypes.h"
#include "MachineMonitorCommands.h"
#include "MachineMonitorSupport_h_ast.h"
#include "cmdline.h"
#include "earray.h"
#include "errornet_h_ast.h"
#include "estring.h"
#include "faststring.h"
#include "hearthkit.h"
#include "mathutil.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netcommconnect.h"
#include "netlink.h"
#include "packet.h"
#include "stackwalk.h"
#include "stderrpipe.h"
#include "structNetSafe.h"
#include "superassert.h"
#include "sysutil.h"
#include "textparser.h"
#include "textparserclone.h"
#include "threadsafememorypool.h"
#include "timing.h"
#include "utf8.h"


// Runs an endless background thread that keeps a connection to a monitor process and trades
// messages with it. Each pass gathers outgoing records into s_pending, steps the connection, and
// while the link is up sends that list and empties it; stderr text drained at the end of a pass
// joins the list for a later one. Incoming commands are copied out of their packet and handed to
// MachineMonitor_ReceiveCommand. A constructor registers the thread starter, the record pools and
// the error data copier, so the thread itself begins only when the starter is called.
static char sMonitorHost[64] = "127.0.0.1";
static int sMonitorPort = MACHINEMONITOR_PORT;
static NetComm *s_comm;
static CommConnectFSM *s_fsm;
static NetLink *s_link;
static MachineMonitorPending s_pending;
// Taken once as the loop starts, so the hello of every reconnect carries the same value.
static int64_t s_startMs;
static uint64_t s_lastFpsMs, s_lastFpsFrames;
static int s_haveFps;
// The link thread writes this and s_passes with interlocked calls; the accessors read them without
// a lock.
static volatile LONG s_connected;
static volatile LONG s_passes;
static StderrPipe s_stderr;

void MachineMonitorLink_SetTarget(const char *host, int port)
{
	fast_strcpy_s(sMonitorHost, sizeof(sMonitorHost), host && host[0] ? host : "127.0.0.1");
	sMonitorPort = port > 0 ? port : MACHINEMONITOR_PORT;
}

MachineMonitorPending *MachineMonitorLink_Pending(void) { return &s_pending; }
int MachineMonitorLink_Connected(void) { return s_connected != 0; }
uint32_t MachineMonitorLink_PassCount(void) { return (uint32_t)s_passes; }

// The fields go out without names, so their order and widths must stay as the monitor reads them.
// Runs for a new connection and again whenever linkPass finds a hello request.
static void sendHello(NetLink *link)
{
	Packet *pak = pktCreate(link, MACHINEMONITOR_TO_MONITOR_HELLO);
	pktPutString(pak, getExecutableName());
	pktPutBits(pak, 32, GetCurrentProcessId());
	pktPutBits64(pak, 64, (uint64_t)s_startMs);
	pktPutString(pak, ProdVersion());
	char commandLine[8192];
	WideToUTF8StrConvert(GetCommandLineW(), commandLine, sizeof(commandLine));
	char *shown = NULL;
	// Only the filtered copy is sent; the full command line stays in the local buffer.
	cmdLineRemoveSecrets(commandLine, &shown);
	pktPutString(pak, shown ? shown : "");
	estrDestroy(&shown);
	pktPutBitsPacked(pak, (uint32_t)GetAppGlobalType());
	pktPutBitsPacked(pak, (uint32_t)GetAppGlobalID());
	pktPutString(pak, GetShardInfoString());
	pktPutString(pak, GetProductName());
	pktPutString(pak, GetShortProductName());
	pktSend(&pak);
}

// Borrows the records: the list holds their pointers and eaDestroy frees just the array, so the
// caller still owns them afterwards.
static void sendRecords(NetLink *link, MachineMonitor_ServerToMonitor_CommandStruct *records)
{
	MachineMonitor_ServerToMonitor_CommandStructList list = {};
	for (MachineMonitor_ServerToMonitor_CommandStruct *r = records; r; r = r->next)
		eaPush(&list.Commands, r);
	Packet *pak = pktCreate(link, MACHINEMONITOR_TO_MONITOR_COMMANDS);
	ParserSendStructSafe(parse_MachineMonitor_ServerToMonitor_CommandStructList, pak, &list);
	pktSend(&pak);
	eaDestroy(&list.Commands);
}

static void onConnect(NetLink *link, void *userData)
{
	(void)userData;
	// The callback also runs after a refused answer: nothing goes out then.
	if (!linkConnected(link) || linkDisconnected(link))
		return;
	linkSetNotTrustworthy(link, 1);
	sendHello(link);
	if (s_pending.resendHead)
		sendRecords(link, s_pending.resendHead);
}

static char *copyText(const char *text)
{
	return text ? strdup(text) : NULL;
}

static void onPacket(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	if (cmd != MACHINEMONITOR_FROM_MONITOR_COMMAND)
		return;
	// The packet is parsed into a temporary struct, and one that fails to parse is dropped whole,
	// before any incoming record is made.
	MachineMonitor_MonitorToServer_CommandStruct *got = (MachineMonitor_MonitorToServer_CommandStruct *)StructCreate(
		parse_MachineMonitor_MonitorToServer_CommandStruct);
	if (!ParserRecvStructSafe(parse_MachineMonitor_MonitorToServer_CommandStruct, pak, got)) {
		StructDestroy(parse_MachineMonitor_MonitorToServer_CommandStruct, got);
		return;
	}
	MachineMonitor_MonitorToServer_CommandStruct *c = MachineMonitor_NewIncoming();
	c->Command = got->Command;
	// The strings are duplicated because destroying the parsed struct below releases its own.
	c->CommandString = copyText(got->CommandString);
	c->AuthNameAndIP = copyText(got->AuthNameAndIP);
	c->AccessLevel = got->AccessLevel;
	for (int i = 0; i < ea32Size(&got->Keystrokes); i++)
		ea32Push(&c->Keystrokes, got->Keystrokes[i]);
	linkGetIpPortStr(link, c->PeerAddress, sizeof(c->PeerAddress));
	StructDestroy(parse_MachineMonitor_MonitorToServer_CommandStruct, got);
	MachineMonitor_ReceiveCommand(c);
}

// Called from the drain at the end of linkPass, after that pass has sent, so the text leaves in
// the next pass at the earliest.
static void stderrChunk(const char *chunk, int length, void *data)
{
	(void)data;
	MachineMonitor_ServerToMonitor_CommandStruct *r = MachineMonitor_NewRecord(MACHINEMONITOR_PRINT);
	r->FGColor = 7; // plain text on the monitor's error colour
	r->BGColor = 15;
	MachineMonitor_SetRecordText(r, chunk, length);
	MachineMonitor_PendingAppend(&s_pending, r);
}

static void frameRateReport(void)
{
	uint64_t now = (uint64_t)timeGetTimeNonZero();
	uint64_t frames = hearthkitFrameCount;
	// The first call only sets the baseline, as there is no earlier count to subtract. The flag is
	// not reset when the link drops, so the first report after a reconnect covers the time the
	// link was down as well.
	if (!s_haveFps) {
		s_haveFps = 1;
		s_lastFpsMs = now;
		s_lastFpsFrames = frames;
		return;
	}
	// With a baseline of 5000 ms and 300 frames, a call at 6000 still waits, and one at 6016 with
	// 361 frames reports 61 frames over 1016 ms. A clock that went back reports 0 ms and starts a
	// new baseline.
	if (now - s_lastFpsMs > 1000 || now < s_lastFpsMs) {
		uint64_t msecs = now > s_lastFpsMs ? now - s_lastFpsMs : 0;
		MachineMonitor_PendingAppend(&s_pending, MachineMonitor_FpsRecord(frames, frames - s_lastFpsFrames, msecs));
		s_lastFpsMs = now;
		s_lastFpsFrames = frames;
	}
}

static void linkPass(void)
{
	MachineMonitor_CollectOutgoing(&s_pending);
	int up = commConnectFSMForTickFunctionWithRetryingEx(&s_fsm, &s_link, "link for printf redirection", 2.0f, s_comm,
		0x60a, 16, sMonitorHost, sMonitorPort, onPacket, onConnect, NULL, NULL, 0, NULL, NULL, NULL, NULL, __FILE__, __LINE__);
	InterlockedExchange(&s_connected, up ? 1 : 0);
	if (up) {
		// Comes before the send, so a due frame rate record travels in this pass's packet.
		frameRateReport();
		if (s_pending.head) {
			sendRecords(s_link, s_pending.head);
			// Taken off the list only after sendRecords has walked it.
			MachineMonitor_FreeRecords(MachineMonitor_PendingTake(&s_pending));
		}
		// Checked only while the link is up, so no request is taken when there is nothing to
		// answer on.
		if (MachineMonitor_TakeHelloRequest())
			sendHello(s_link);
	} else {
		// Records keep arriving while the link is down, so the list is trimmed here instead of
		// sent.
		MachineMonitor_PendingDropIfOver(&s_pending);
	}
	commMonitorWithTimeout(s_comm, 0);
	SLEEP_TIMED(1);
	StderrPipe_Drain(&s_stderr, 199, stderrChunk, NULL);
	InterlockedIncrement(&s_passes);
}

static void linkLoop(void)
{
	s_comm = commCreate(0, 0);
	s_startMs = timeMsecsSince2000();
	StderrPipe_Start(&s_stderr, 0, 1);
	for (;;)
		linkPass();
}

// A plain thread under the thread guard: a stack overflow parks it for the
// crash handler, any other exception is reported; then the shutdown is
// recorded and the process exits with 1.
static DWORD WINAPI linkThread(void *param)
{
	(void)param;
	int base;
	stackWalkSetMainPointer(&base);
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	// clang-format off
	__TRY
	{
		linkLoop();
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	// clang-format on
	return 0;
}

static void startLinkThread(void)
{
	// Registered before the thread exists, so the main thread's tick is in place when the link
	// starts work.
	hearthkitAddExtraTickFunction(MachineMonitor_MainThreadTick);
	HANDLE thread = CreateThread(NULL, 0, linkThread, NULL, 0, NULL);
	// Closing the handle does not stop the thread; nothing here waits for it.
	if (thread)
		CloseHandle(thread);
}

static void *cloneErrorData(const struct ErrorData *data)
{
	return StructClone(parse_ErrorData, data);
}

static void destroyErrorData(struct ErrorData *data)
{
	StructDestroy(parse_ErrorData, data);
}

// The records' pools: 128 records a block, made at the first record.
ThreadSafeMemoryPool tsmemPoolMachineMonitor_ServerToMonitor_CommandStruct;
ThreadSafeMemoryPool tsmemPoolMachineMonitor_MonitorToServer_CommandStruct;
static INIT_ONCE s_poolsOnce = INIT_ONCE_STATIC_INIT;

static void createPool(ThreadSafeMemoryPool *pool, uint32_t size, const char *name)
{
	// A nonzero structSize marks a pool that has already been set up.
	if (HK_CHECK(!pool->structSize, "!pool->structSize", "TSMP_CREATE called twice"))
		tsmpInit(pool, 128, size, 0, name, __FILE__); // booked to this module's budget
	// Records may be made before the containers start (a forced start): the
	// pool keeps no chunk list of its own.
	tsmpSetNoInternalEArrays(pool, 1);
}

static BOOL CALLBACK createPools(PINIT_ONCE, PVOID, PVOID *)
{
	createPool(&tsmemPoolMachineMonitor_ServerToMonitor_CommandStruct,
		sizeof(MachineMonitor_ServerToMonitor_CommandStruct), "MachineMonitor_ServerToMonitor_CommandStruct");
	createPool(&tsmemPoolMachineMonitor_MonitorToServer_CommandStruct,
		sizeof(MachineMonitor_MonitorToServer_CommandStruct), "MachineMonitor_MonitorToServer_CommandStruct");
	return TRUE;
}

// Any thread may make the first record: InitOnceExecuteOnce lets one caller create both pools
// while others wait. The free functions skip this step, since a record to free came from a pool
// that exists.
static void *poolOutgoing(void)
{
	InitOnceExecuteOnce(&s_poolsOnce, createPools, NULL, NULL);
	return tsmpCalloc(&tsmemPoolMachineMonitor_ServerToMonitor_CommandStruct);
}
static void freeOutgoing(void *record) { tsmpFree(&tsmemPoolMachineMonitor_ServerToMonitor_CommandStruct, record); }
static void *poolIncoming(void)
{
	InitOnceExecuteOnce(&s_poolsOnce, createPools, NULL, NULL);
	return tsmpCalloc(&tsmemPoolMachineMonitor_MonitorToServer_CommandStruct);
}
static void freeIncoming(void *record) { tsmpFree(&tsmemPoolMachineMonitor_MonitorToServer_CommandStruct, record); }

extern "C" int hkMachineMonitorLinkInstalled;
int hkMachineMonitorLinkInstalled = 1;

__attribute__((constructor(102))) static void installMachineMonitorLink(void)
{
	MachineMonitor_SetLinkStarter(startLinkThread);
	// Static, so the table stays valid after this function returns.
	static const MachineMonitorRecordAllocator pools = {poolOutgoing, freeOutgoing, poolIncoming, freeIncoming};
	MachineMonitor_SetRecordAllocator(&pools);
	MachineMonitor_SetErrorDataCopier(cloneErrorData, destroyErrorData);
}
