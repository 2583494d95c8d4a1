// A fake failing program for the reporter's tests: a real 32-bit PE that
// writes an argument block of records the test chooses into its own memory,
// as a crashing program of the family does, and either launches the reporter
// with the crash handler's switches and waits for its answer, or holds still
// so that a test reads the block out of it.
//
//   failer [-high] [-threads N] [-marker TEXT]
//          [-s KEY TEXT] [-slen KEY TEXT LENGTH] [-saddr KEY ADDRESS LENGTH]
//          [-i KEY VALUE] [-p KEY VALUE] [-raw TEXT] [-random SEED COUNT]
//          [-manifest PATH] [-machine N] [-event NAME] [-checkevents] [-checkfp]
//          (-reporter PATH [-extra SWITCHES] | -hold)
//
// -high places the block and its strings above 2 GB (exit 77 when the
// process has no memory there). -random adds COUNT random records, inside
// and outside the reader's rules, each under its own key. -manifest writes,
// once the block is ready, the line "wqArgs ADDRESS:LENGTH PID", one line per
// record of what a correct reader keeps ("I key value", "S key text", or
// "- key" for a record it must skip) and "END".
// With -reporter it starts "PATH -SetSharedMachineIndex 0 -Lang 1
// -wqProcessId PID -wqThreadId TID -wqArgs ADDRESS:LENGTH", then -extra
// (" -xperfMode", " -dontsenddumps", ... as the handler adds them)
// and " -WQCrash 1", polls the answer word every 100 ms until the reporter ends and
// exits with 10 + the answer word (or 50 + the reporter's exit code when
// that is not 0; 60 when the reporter did not start). -hold sleeps until it
// is ended. -machine gives the shared machine index of the switches (0 by
// default). -event creates a named manual-reset event (not signalled);
// -checkevents exits with 81 when the reporter left one unsignalled.
// -checkfp unmasks the floating-point exceptions (x87 and SSE) of every
// thread first and, once the reporter ended, exits with 82 when a thread's
// control words are not all masked again (83 when some are). -spin keeps every thread busy
// instead of sleeping or waiting (Wine gives no floating-point context of a
// thread that sits in a system call).
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const int kBlockSize = 4096;
char *gBlock;                 // 4096 bytes, in the image or above 2 GB
char *gArena;                 // the strings the String records point to
size_t gArenaUsed, gArenaSize = 1 << 20;
volatile LONG gAnswer;        // "debugme"
std::string gManifest;
std::string gMarker = "VELDANEERROR";
std::vector<std::string> gRecords;
volatile LONG gStopThreads;
bool gCheckFp;
bool gSpin; // busy threads never sleep
const int kMaxThreads = 16;
volatile unsigned gThreadFpcw[kMaxThreads + 1], gThreadMxcsr[kMaxThreads + 1];
volatile LONG gThreadIndex;

// The x87 control word and MXCSR of the calling thread.
void readControlWords(unsigned *fpcw, unsigned *mxcsr)
{
	unsigned short cw = 0;
	unsigned csr = 0;
	__asm__ __volatile__("fnstcw %0" : "=m"(cw));
	__asm__ __volatile__("stmxcsr %0" : "=m"(csr));
	*fpcw = cw;
	*mxcsr = csr;
}

// Exceptions unmasked: invalid, denormal, divide-by-zero, overflow and
// underflow (precision stays masked).
void unmaskControlWords()
{
	unsigned short cw = 0x0360;
	unsigned csr = 0x1000;
	__asm__ __volatile__("fldcw %0" : : "m"(cw));
	__asm__ __volatile__("ldmxcsr %0" : : "m"(csr));
}

std::string num(long long v)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%lld", v);
	return buf;
}

long long addressOf(const void *p)
{
	return (long long)(int32_t)(uintptr_t)p; // sign-extended, as the writer prints it
}

char *arenaString(const std::string &text)
{
	char *p = gArena + gArenaUsed;
	memcpy(p, text.c_str(), text.size() + 1);
	gArenaUsed += text.size() + 1 + 8; // a gap of NULs after each string
	return p;
}

// Appends a record when the whole of it fits in the block, leaving room for
// the answer word's record.
bool addRecord(const std::string &record, const std::string &expect, size_t reserve = 32)
{
	size_t used = gMarker.size();
	for (const std::string &r : gRecords)
		used += r.size();
	if (used + record.size() + reserve > (size_t)kBlockSize - 1)
		return false;
	gRecords.push_back(record);
	if (!expect.empty())
		gManifest += expect + "\n";
	return true;
}

// A word that is a valid key and value text.
std::string randomWord(unsigned &seed, int length)
{
	static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.";
	std::string w;
	for (int i = 0; i < length; i++) {
		seed = seed * 1103515245u + 12345u;
		w += letters[(seed >> 16) % (sizeof(letters) - 1)];
	}
	return w;
}

unsigned nextRandom(unsigned &seed)
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

void addRandomRecords(unsigned seed, int count, char *unreadable)
{
	for (int i = 0; i < count; i++) {
		std::string key = "r" + num(i) + "_" + randomWord(seed, 1 + nextRandom(seed) % 12);
		std::string text = randomWord(seed, 1 + nextRandom(seed) % 40);
		std::string record, expect;
		switch (nextRandom(seed) % 14) {
		case 0: { // integer
			long long v = (long long)(int32_t)nextRandom(seed) - 0x400000;
			record = "|I:" + num(v) + ":" + key;
			expect = "I " + key + " " + num(v);
			break;
		}
		case 1: // integer that does not fit
			record = "|I:" + num(4294967296LL + nextRandom(seed)) + ":" + key;
			expect = "- " + key;
			break;
		case 2: // not a number
			record = "|I:" + text + ":" + key;
			expect = (text[0] >= '0' && text[0] <= '9') ? "" : "- " + key;
			break;
		case 3: { // a string, cut at or read past its length
			char *s = arenaString(text);
			int length = 1 + (int)(nextRandom(seed) % (text.size() + 6));
			record = "|S:" + num(addressOf(s)) + ":" + num(length) + ":" + key;
			expect = "S " + key + " " + text.substr(0, (size_t)length);
			break;
		}
		case 4: { // the exact string
			char *s = arenaString(text);
			record = "|S:" + num(addressOf(s)) + ":" + num((long long)text.size()) + ":" + key;
			expect = "S " + key + " " + text;
			break;
		}
		case 5: { // length 0
			char *s = arenaString(text);
			record = "|S:" + num(addressOf(s)) + ":0:" + key;
			expect = "- " + key;
			break;
		}
		case 6: { // negative length
			char *s = arenaString(text);
			record = "|S:" + num(addressOf(s)) + ":-" + num(1 + nextRandom(seed) % 2000000000) + ":" + key;
			expect = "- " + key;
			break;
		}
		case 7: { // huge length
			char *s = arenaString(text);
			record = "|S:" + num(addressOf(s)) + ":" + num(67108865 + nextRandom(seed) % 2000000000) + ":" + key;
			expect = "- " + key;
			break;
		}
		case 8: // address 0
			record = "|S:0:" + num((long long)text.size()) + ":" + key;
			expect = "- " + key;
			break;
		case 9: // memory that does not read
			record = "|S:" + num(addressOf(unreadable + nextRandom(seed) % 4000)) + ":" + num(1 + nextRandom(seed) % 64) + ":" + key;
			expect = "- " + key;
			break;
		case 10: { // no 32-bit address
			char *s = arenaString(text);
			record = "|S:" + num(addressOf(s) + (1LL << 32) * (2 + nextRandom(seed) % 1000)) + ":" + num((long long)text.size()) + ":" + key;
			expect = "- " + key;
			break;
		}
		case 11: { // missing fields
			char *s = arenaString(text);
			record = "|S:" + num(addressOf(s)) + ":" + key;
			expect = "- " + key;
			break;
		}
		case 12: // an unknown kind
			record = "|Q:1:" + key;
			expect = "- " + key;
			break;
		default: { // a pointer record the reader ignores
			record = "|P:" + num(nextRandom(seed)) + ":" + key;
			expect = "- " + key;
			break;
		}
		}
		if (!expect.empty() || record.size())
			if (!addRecord(record, expect))
				break;
	}
}

DWORD WINAPI busyThread(void *)
{
	LONG slot = InterlockedIncrement(&gThreadIndex);
	if (gCheckFp)
		unmaskControlWords();
	volatile double x = 1.0;
	while (!gStopThreads) {
		x = x * 1.0000001 + 0.5;
		if (slot <= kMaxThreads) {
			unsigned cw, csr;
			readControlWords(&cw, &csr);
			gThreadFpcw[slot] = cw;
			gThreadMxcsr[slot] = csr;
		}
		if (!gSpin)
			Sleep(5);
	}
	return 0;
}

void writeManifest(const std::string &path)
{
	std::string head = "wqArgs " + num(addressOf(gBlock)) + ":" + num((long long)strlen(gBlock)) + " " +
		num((long long)GetCurrentProcessId()) + "\n";
	std::string all = head + gManifest + "END\n";
	std::string temp = path + ".part";
	HANDLE f = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	if (f == INVALID_HANDLE_VALUE)
		ExitProcess(70);
	DWORD written;
	WriteFile(f, all.data(), (DWORD)all.size(), &written, NULL);
	CloseHandle(f);
	MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

} // namespace

int main(int argc, char **argv)
{
	bool high = false, hold = false;
	int threads = 0;
	std::string reporter, extra, manifest;
	int machine = 0;
	bool checkEvents = false;
	std::vector<HANDLE> events;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "-high"))
			high = true;
	}
	if (high) {
		char *p = (char *)VirtualAlloc(NULL, gArenaSize + 65536, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE);
		if (!p || (uintptr_t)p < 0x80000000u)
			return 77;
		gBlock = p;
		gArena = p + 65536;
	} else {
		static char block[kBlockSize];
		gBlock = block;
		gArena = (char *)VirtualAlloc(NULL, gArenaSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
	}
	char *unreadable = (char *)VirtualAlloc(NULL, 65536, MEM_RESERVE, PAGE_NOACCESS);

	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		auto arg = [&](int k) -> std::string { return i + k < argc ? argv[i + k] : ""; };
		if (a == "-high") {
		} else if (a == "-hold") {
			hold = true;
		} else if (a == "-threads") {
			threads = atoi(arg(1).c_str());
			i += 1;
		} else if (a == "-marker") {
			gMarker = arg(1);
			i += 1;
		} else if (a == "-s") {
			char *s = arenaString(arg(2));
			addRecord("|S:" + num(addressOf(s)) + ":" + num((long long)arg(2).size()) + ":" + arg(1), "");
			i += 2;
		} else if (a == "-slen") {
			char *s = arenaString(arg(2));
			addRecord("|S:" + num(addressOf(s)) + ":" + arg(3) + ":" + arg(1), "");
			i += 3;
		} else if (a == "-saddr") {
			addRecord("|S:" + arg(2) + ":" + arg(3) + ":" + arg(1), "");
			i += 3;
		} else if (a == "-i") {
			addRecord("|I:" + arg(2) + ":" + arg(1), "");
			i += 2;
		} else if (a == "-p") {
			addRecord("|P:" + arg(2) + ":" + arg(1), "");
			i += 2;
		} else if (a == "-raw") {
			addRecord(arg(1), "");
			i += 1;
		} else if (a == "-random") {
			addRandomRecords((unsigned)strtoul(arg(1).c_str(), NULL, 10), atoi(arg(2).c_str()), unreadable);
			i += 2;
		} else if (a == "-manifest") {
			manifest = arg(1);
			i += 1;
		} else if (a == "-reporter") {
			reporter = arg(1);
			i += 1;
		} else if (a == "-machine") {
			machine = atoi(arg(1).c_str());
			i += 1;
		} else if (a == "-event") {
			events.push_back(CreateEventA(NULL, TRUE, FALSE, arg(1).c_str()));
			i += 1;
		} else if (a == "-checkevents") {
			checkEvents = true;
		} else if (a == "-spin") {
			gSpin = true;
		} else if (a == "-checkfp") {
			gCheckFp = true;
		} else if (a == "-extra") {
			extra = arg(1);
			i += 1;
		} else {
			return 64; // unknown switch
		}
	}
	// The answer word always goes last, as the crash handler adds it.
	addRecord("|P:" + num(addressOf((const void *)&gAnswer)) + ":debugme", "", 0);
	std::string text = gMarker;
	for (const std::string &r : gRecords)
		text += r;
	memcpy(gBlock, text.c_str(), text.size() + 1);

	if (gCheckFp)
		unmaskControlWords();
	if (threads > kMaxThreads)
		threads = kMaxThreads;
	for (int t = 0; t < threads; t++)
		CloseHandle(CreateThread(NULL, 0, busyThread, NULL, 0, NULL));
	if (!manifest.empty())
		writeManifest(manifest);
	if (hold) {
		Sleep(INFINITE);
		return 0;
	}
	if (reporter.empty())
		return 65;

	char switches[128];
	snprintf(switches, sizeof(switches), "-SetSharedMachineIndex %d -Lang %d -wqProcessId %d -wqThreadId %d -wqArgs %lld:%d", machine,
		1, (int)GetCurrentProcessId(), (int)GetCurrentThreadId(), addressOf(gBlock), (int)strlen(gBlock));
	// As the crash handler starts it: "%s%s.exe %s" unquoted, the extra
	// switches before " -WQCrash %d".
	std::string line = reporter + " " + switches + (extra.empty() ? "" : " " + extra) + " -WQCrash 1";
	STARTUPINFOA si;
	PROCESS_INFORMATION pi;
	memset(&si, 0, sizeof(si));
	si.cb = sizeof(si);
	std::vector<char> cmd(line.begin(), line.end());
	cmd.push_back(0);
	if (!CreateProcessA(NULL, cmd.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
		return 60;
	CloseHandle(pi.hThread);
	if (gSpin) {
		// Busy between quick polls, so that the thread is rarely inside a
		// system call when the reporter takes its context.
		for (;;) {
			volatile double x = 1.0;
			for (int k = 0; k < 2000000; k++)
				x = x * 1.0000001 + 0.5;
			if (gAnswer || WaitForSingleObject(pi.hProcess, 0) != WAIT_TIMEOUT)
				break;
		}
	} else {
		while (!gAnswer && WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT) {
		}
	}
	LONG answer = gAnswer;
	WaitForSingleObject(pi.hProcess, INFINITE);
	DWORD code = 0;
	GetExitCodeProcess(pi.hProcess, &code);
	CloseHandle(pi.hProcess);
	if (gCheckFp) {
		Sleep(50); // every thread reads its words again
		unsigned cw, csr;
		readControlWords(&cw, &csr);
		int total = 1, maskedCount = (cw & 0x1F) == 0x1F && (csr & 0x1F80) == 0x1F80;
		for (LONG t = 1; t <= gThreadIndex && t <= kMaxThreads; t++, total++)
			if ((gThreadFpcw[t] & 0x1F) == 0x1F && (gThreadMxcsr[t] & 0x1F80) == 0x1F80)
				maskedCount++;
		if (maskedCount != total) {
			fprintf(stderr, "failer: unmasked control words: main %04x/%04x", cw, csr);
			for (LONG t = 1; t <= gThreadIndex && t <= kMaxThreads; t++)
				fprintf(stderr, ", thread %04x/%04x", gThreadFpcw[t], gThreadMxcsr[t]);
			fprintf(stderr, "\n");
			return maskedCount ? 83 : 82;
		}
	}
	gStopThreads = 1;
	if (checkEvents)
		for (HANDLE e : events)
			if (WaitForSingleObject(e, 0) != WAIT_OBJECT_0)
				return 81;
	if (code != 0)
		return 50 + (int)(code & 0xFF);
	return 10 + (int)answer;
}
