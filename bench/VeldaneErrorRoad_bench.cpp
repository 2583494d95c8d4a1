// The reporter's whole road on loopback: CrashDemo (a family program) reads
// a null pointer, its crash handler starts the reporter beside it
// ("-SkipUserInput 1"), and the reporter reports to a tracker of the
// library's comm on a thread of this program. Times are manual: from the
// program's "CRASHDEMO-FAIL" time stamp (milliseconds since 1970) on.
// - BM_CrashToTicket: the tracker answers with a ticket and no dump; time
//   to the report's arrival (the ticket), for a program whose start-up is
//   over ("-warm": its stack walker was prepared in the background);
// - BM_CrashToTicketAtStart: the same for a crash right at start-up, while
//   that preparation still runs (the report waits for it);
// - BM_CrashToCompleteFullDump: the tracker asks for the full dump; time
//   until the failing program ends (run as a developer server's report, the
//   reporter terminates it right after "All Error Reporting Complete!");
// - BM_FullDumpPeer: the same program, held after one stack walk as its
//   handler makes (so its memory is the crashed program's); a full dump
//   written by this program, zlib's gzip stream at level 1 over it in
//   16384-byte pieces, then a raw TCP transfer of the compressed size on
//   loopback: the sum of the three.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>

#include <benchmark/benchmark.h>

#include "hk_bench.h"
#include "hk_loopbacksink.h"
#include "filewrapper.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "quickprintf.h"
#include "sock.h"
#include "hk_freeport.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// The ballast of the full-dump rows: the program alone makes a full dump of
// about 60 MB.
int ballastMegabytes() { return 0; }

int64_t unixMilliseconds()
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	int64_t t = ((int64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	return (t - 116444736000000000LL) / 10000;
}

// ---- the tracker --------------------------------------------------------------------------

volatile LONG gStop;
volatile LONG gTrackerReady;
int gTrackerPort;
volatile uint32_t gAnswerFlags = 0x4;
volatile int64_t gTicketMs;
volatile int64_t gDumpStartMs;
volatile int64_t gDumpEndMs;
volatile uint32_t gDumpBytes;
volatile LONG gReports;

void onTrackerPacket(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	if (cmd == 10) {
		gTicketMs = unixMilliseconds();
		InterlockedIncrement(&gReports);
		Packet *out = pktCreate(link, 10);
		pktPutBits(out, 32, gAnswerFlags);
		pktPutBits(out, 32, 1);
		pktPutBits(out, 32, 1000 + gReports);
		pktSend(&out);
	} else if (cmd == 11) {
		gDumpStartMs = unixMilliseconds();
	} else if (cmd == 13 || cmd == 21 || cmd == 22 || cmd == 25) {
		if (cmd == 13) {
			gDumpEndMs = unixMilliseconds();
			pktGetBits(pak, 32);
			pktGetBits(pak, 32);
			gDumpBytes = pktGetBits(pak, 32);
		}
		Packet *out = pktCreate(link, 15);
		pktSend(&out);
	}
}

DWORD WINAPI trackerThread(void *)
{
	NetComm *comm = commCreate(1, 0);
	gTrackerPort = hkFreePort();
	commListen(comm, LINKTYPE_USES_FULL_SENDBUFFER, LINK_NO_COMPRESS, gTrackerPort, onTrackerPacket, NULL, NULL, 0,
		__FILE__, __LINE__);
	InterlockedExchange(&gTrackerReady, 1);
	while (!gStop)
		commMonitor(comm);
	return 0;
}

void startTracker()
{
	static bool started;
	if (started)
		return;
	started = true;
	CreateThread(NULL, 0, trackerThread, NULL, 0, NULL);
	while (!gTrackerReady)
		Sleep(1);
}

// ---- the failing program --------------------------------------------------------------------

struct Demo {
	HANDLE process = NULL;
	DWORD pid = 0;
	HANDLE reader = NULL;
	HANDLE readPipe = NULL;
	std::string out;
	volatile int64_t failMs = 0;
	volatile LONG held = 0;
};

DWORD WINAPI readDemo(void *arg)
{
	Demo *d = (Demo *)arg;
	char buf[4096];
	DWORD n;
	while (ReadFile(d->readPipe, buf, sizeof(buf), &n, NULL) && n) {
		d->out.append(buf, n);
		size_t at = d->out.find("CRASHDEMO-FAIL ");
		if (at != std::string::npos && !d->failMs) {
			size_t end = d->out.find('\n', at);
			if (end != std::string::npos)
				d->failMs = strtoll(d->out.c_str() + at + 15, nullptr, 10);
		}
		if (d->out.find("CRASHDEMO-HOLD") != std::string::npos)
			InterlockedExchange(&d->held, 1);
	}
	return 0;
}

bool startDemo(Demo &d, const std::string &switches)
{
	SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
	HANDLE writePipe;
	if (!CreatePipe(&d.readPipe, &writePipe, &sa, 0))
		return false;
	SetHandleInformation(d.readPipe, HANDLE_FLAG_INHERIT, 0);
	std::string cmd = std::string("\"") + VE_CRASHDEMO + "\" " + switches;
	std::wstring wide(cmd.begin(), cmd.end());
	std::string dir(VE_CRASHDEMO);
	dir.resize(dir.find_last_of("/\\"));
	std::wstring wideDir(dir.begin(), dir.end());
	STARTUPINFOW si = {};
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdOutput = writePipe;
	si.hStdError = writePipe;
	si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	PROCESS_INFORMATION pi = {};
	BOOL ok = CreateProcessW(NULL, &wide[0], NULL, NULL, TRUE, 0, NULL, wideDir.c_str(), &si, &pi);
	CloseHandle(writePipe);
	if (!ok)
		return false;
	CloseHandle(pi.hThread);
	d.process = pi.hProcess;
	d.pid = pi.dwProcessId;
	d.reader = CreateThread(NULL, 0, readDemo, &d, 0, NULL);
	return true;
}

void endDemo(Demo &d)
{
	if (d.process) {
		if (WaitForSingleObject(d.process, 0) != WAIT_OBJECT_0)
			TerminateProcess(d.process, 1);
		WaitForSingleObject(d.process, 60000);
		CloseHandle(d.process);
	}
	if (d.reader) {
		WaitForSingleObject(d.reader, 60000);
		CloseHandle(d.reader);
	}
	if (d.readPipe)
		CloseHandle(d.readPipe);
	d.process = d.reader = d.readPipe = NULL;
}

// The reporter the program started (a child of the program), opened to wait
// for; null once it has ended.
HANDLE findReporter(DWORD parent)
{
	HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
	if (snap == INVALID_HANDLE_VALUE)
		return NULL;
	PROCESSENTRY32W e = {};
	e.dwSize = sizeof(e);
	HANDLE found = NULL;
	for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e))
		if (e.th32ParentProcessID == parent && !lstrcmpiW(e.szExeFile, L"VeldaneError.exe"))
			found = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
	CloseHandle(snap);
	return found;
}

// When the process was created, in milliseconds since 1970 (0 unknown).
int64_t createdMs(HANDLE process)
{
	FILETIME created, exited, kernel, user;
	if (!process || !GetProcessTimes(process, &created, &exited, &kernel, &user))
		return 0;
	int64_t t = ((int64_t)created.dwHighDateTime << 32) | created.dwLowDateTime;
	return (t - 116444736000000000LL) / 10000;
}

// One crash with the tracker answering `flags`; fills the fail, ticket and
// reporter-end times, and when the reporter was started. False when the road
// did not run through.
bool crashOnce(const std::string &extra, int64_t *failMs, int64_t *ticketMs, int64_t *endMs,
	int64_t *reporterMs = nullptr)
{
	startTracker();
	LONG reports = gReports;
	Demo d;
	char switches[256];
	quick_sprintf(switches, sizeof(switches), "-server 127.0.0.1:%d -reporterSwitches \"-SkipUserInput 1\" %s", gTrackerPort,
		extra.c_str());
	if (!startDemo(d, switches))
		return false;
	HANDLE reporter = NULL;
	DWORD start = GetTickCount();
	while (gReports == reports && GetTickCount() - start < 120000) {
		if (!reporter)
			reporter = findReporter(d.pid);
		Sleep(1);
	}
	if (!reporter)
		reporter = findReporter(d.pid);
	bool reported = gReports != reports;
	*ticketMs = gTicketMs;
	if (reporterMs)
		*reporterMs = createdMs(reporter);
	// Without a machine mode the report runs as a developer server's: the
	// reporter keeps the failing program until its run ends and terminates
	// it right after "All Error Reporting Complete!".
	WaitForSingleObject(d.process, 300000);
	*endMs = unixMilliseconds();
	if (reporter) {
		WaitForSingleObject(reporter, 300000);
		CloseHandle(reporter);
	}
	endDemo(d);
	*failMs = d.failMs;
	return reported && d.failMs;
}

void crashToTicket(benchmark::State &state, const char *switches)
{
	gAnswerFlags = 0x4; // a ticket, no dump
	for (auto _ : state) {
		int64_t fail, ticket, end, reporter = 0;
		if (!crashOnce(switches, &fail, &ticket, &end, &reporter)) {
			state.SkipWithError("the road did not reach the tracker");
			return;
		}
		state.SetIterationTime((double)(ticket - fail) / 1000.0);
		state.counters["to_reporter_end_ms"] = (double)(end - fail);
		// The handler's part (the walk, the block, the start) and the
		// reporter's (its start-up, the harvest, the report).
		if (reporter) {
			state.counters["handler_ms"] = (double)(reporter - fail);
			state.counters["reporter_ms"] = (double)(ticket - reporter);
		}
	}
}

void BM_CrashToTicket(benchmark::State &state) { crashToTicket(state, "-warm"); }
BENCHMARK(BM_CrashToTicket)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(hkBenchN(5, 1));

void BM_CrashToTicketAtStart(benchmark::State &state) { crashToTicket(state, ""); }
BENCHMARK(BM_CrashToTicketAtStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(hkBenchN(5, 1));

void BM_CrashToCompleteFullDump(benchmark::State &state)
{
	gAnswerFlags = 0x2 | 0x4; // the full dump and the ticket
	char extra[32];
	quick_sprintf(extra, sizeof(extra), "-ballast %d", ballastMegabytes());
	for (auto _ : state) {
		int64_t fail, ticket, end;
		gDumpEndMs = 0;
		if (!crashOnce(extra, &fail, &ticket, &end) || !gDumpEndMs) {
			state.SkipWithError("the road did not upload the full dump");
			return;
		}
		state.SetIterationTime((double)(end - fail) / 1000.0);
		state.counters["to_ticket_ms"] = (double)(ticket - fail);
		state.counters["to_dump_end_ms"] = (double)(gDumpEndMs - fail);
		state.counters["dump_write_ms"] = (double)(gDumpStartMs - ticket);
		state.counters["upload_ms"] = (double)(gDumpEndMs - gDumpStartMs);
		state.counters["dump_MB"] = (double)gDumpBytes / (1024.0 * 1024.0);
		state.counters["dump_end_to_end_ms"] = (double)(end - gDumpEndMs);
	}
}
BENCHMARK(BM_CrashToCompleteFullDump)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(hkBenchN(3, 1));

// ---- the peer ----------------------------------------------------------------------------------


int64_t gzipLevel1(const char *path)
{
	static unsigned char in[16384], out[16384];
	z_stream z = {};
	deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
	FileWrapper *fw = x_fopen(path, "rb");
	int64_t compressed = 0;
	int flush = Z_NO_FLUSH;
	do {
		size_t n = fw ? x_fread(in, 1, sizeof(in), fw) : 0;
		flush = n ? Z_NO_FLUSH : Z_FINISH;
		z.next_in = in;
		z.avail_in = (uInt)n;
		do {
			z.next_out = out;
			z.avail_out = sizeof(out);
			deflate(&z, flush);
			compressed += (int64_t)(sizeof(out) - z.avail_out);
		} while (z.avail_out == 0);
	} while (flush != Z_FINISH);
	if (fw)
		x_fclose(fw);
	deflateEnd(&z);
	return compressed;
}

typedef BOOL(WINAPI *MiniDumpWriteDumpFn)(HANDLE, DWORD, HANDLE, int, void *, void *, void *);

void BM_FullDumpPeer(benchmark::State &state)
{
	HMODULE dbghelp = LoadLibraryA("dbghelp.dll");
	MiniDumpWriteDumpFn writeDump =
		dbghelp ? (MiniDumpWriteDumpFn)(void *)GetProcAddress(dbghelp, "MiniDumpWriteDump") : NULL;
	if (!writeDump) {
		state.SkipWithError("no MiniDumpWriteDump");
		return;
	}
	char dir[MAX_PATH], path[MAX_PATH];
	GetTempPathA(sizeof(dir), dir);
	GetTempFileNameA(dir, "dmp", 0, path);
	for (auto _ : state) {
		Demo d;
		char switches[64];
		quick_sprintf(switches, sizeof(switches), "-ballast %d -walk -hold", ballastMegabytes());
		if (!startDemo(d, switches)) {
			state.SkipWithError("CrashDemo did not start");
			return;
		}
		DWORD start = GetTickCount();
		while (!d.held && GetTickCount() - start < 120000)
			Sleep(1);
		HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, d.pid);
		LARGE_INTEGER f, t0, t1, t2, t3;
		QueryPerformanceFrequency(&f);
		QueryPerformanceCounter(&t0);
		HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
		BOOL ok = writeDump(process, d.pid, file, 0x103, NULL, NULL, NULL);
		LARGE_INTEGER size = {};
		GetFileSizeEx(file, &size);
		CloseHandle(file);
		QueryPerformanceCounter(&t1);
		int64_t compressed = gzipLevel1(path);
		QueryPerformanceCounter(&t2);
		hkLoopbackTransfer(compressed);
		QueryPerformanceCounter(&t3);
		if (process)
			CloseHandle(process);
		endDemo(d);
		if (!ok) {
			state.SkipWithError("the full dump was not written");
			return;
		}
		state.SetIterationTime((double)(t3.QuadPart - t0.QuadPart) / (double)f.QuadPart);
		state.counters["dump_MB"] = (double)size.QuadPart / (1024.0 * 1024.0);
		state.counters["write_ms"] = 1000.0 * (double)(t1.QuadPart - t0.QuadPart) / (double)f.QuadPart;
		state.counters["gzip_ms"] = 1000.0 * (double)(t2.QuadPart - t1.QuadPart) / (double)f.QuadPart;
		state.counters["transfer_ms"] = 1000.0 * (double)(t3.QuadPart - t2.QuadPart) / (double)f.QuadPart;
	}
	DeleteFileA(path);
}
BENCHMARK(BM_FullDumpPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(hkBenchN(3, 1));

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	sockStart();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	gStop = 1;
	return 0;
}
