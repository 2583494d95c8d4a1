// The heuristic stack walker (see fallbackwalk.h).
#include <windows.h>
#include <wine/exception.h>
#include <Zydis/Zydis.h>

#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#ifdef HK_WINELIB
#include <unistd.h> // getpid: the host process id
#endif

#include "fallbackwalk.h"

#include "errorprint.h"
#include "floorhooks.h"
#include "intrinsics.h"
#include "memlog.h"

// Rebuilds a thread's call stack from raw stack memory by guessing, frame by frame, where the next
// caller's frame lies. A walk starts from a FallbackThreadState, runs a depth-first search that
// tries several heuristics at each frame, scores the paths and prints the best one as a call stack
// plus a module report. Candidate words count as return addresses only if they point at code,
// which for addresses from 0x80000000 up is decided by a table of host library mappings. That
// table must be loaded before the walk, because no file is read while one runs. Budget, host table
// and walk flag are static and shared by the whole process.
#define FB_MAX_DEPTH 50
// Bits of testBits in the thread state. The NO_ bits switch a step off; FB_TEST_FRAMESIZE,
// FB_TEST_PRINT and FB_TEST_USE_RESULT switch on something that is otherwise left out.
#define FB_TEST_NO_FP 0x0008
#define FB_TEST_NO_MODULE_HANDLE 0x0010
#define FB_TEST_NO_QUERY 0x0020
#define FB_TEST_NO_BASE_SCAN 0x0040
#define FB_TEST_PRINT 0x0080
#define FB_TEST_FRAMESIZE 0x0100
#define FB_TEST_USE_RESULT 0x0200

static StackWalkDebugInfoReader sReader;
// Heuristic attempts allowed per walk, shared by both searches that fallbackWalk starts. It bounds
// the time of a search that could otherwise branch at each frame.
static int sStepBudget = 2000000;

void fallbackSetDebugInfoReader(StackWalkDebugInfoReader reader)
{
	sReader = reader;
}

// Returns the previous budget so that a caller can put it back. Zero or a negative value becomes
// 1, so a walk still gets one attempt.
int fallbackSetStepBudget(int steps)
{
	int prev = sStepBudget;
	sStepBudget = steps > 0 ? steps : 1;
	return prev;
}

static void fallbackWarning(const void *address, const char *text, int number)
{
	memlog_printf(&memlog_default, "stackWalkWarning: %p: %s (%d)", address, text ? text : "", number);
}

// ---- Thread state ---------------------------------------------------------------------

void fallback_captureCurrentContext(FallbackThreadState *state, void *teb, void *start, int hasContext, uint32_t ip,
	uint32_t fp)
{
	if (!state)
		return;
	// Wine's __TRY blocks must not be left by return, so the functions here that yield a result
	// set a volatile variable inside the block and return it after __ENDTRY. Volatile keeps the
	// value valid when control jumps to the handler.
	__TRY
	{
		state->teb = teb ? teb : (void *)NtCurrentTeb();
		state->start = start ? start : HK_FRAME_ADDRESS();
		state->hasContext = hasContext;
		state->ip = ip;
		state->fp = fp;
		state->testBits = 0;
	}
	__EXCEPT_ALL
	{
		fallbackWarning(NULL, "fallback_captureCurrentContext:Exception", 0);
	}
	__ENDTRY
}

// The range is half open: lo is the lowest committed address and hi is one past the top, as the
// stack grows down. Without a state or a TEB both are 0, so no address counts as being on the
// stack.
static void stackBounds(const FallbackThreadState *state, uintptr_t *lo, uintptr_t *hi)
{
	const NT_TIB *tib = state ? (const NT_TIB *)state->teb : NULL;
	*lo = tib ? (uintptr_t)tib->StackLimit : 0;
	*hi = tib ? (uintptr_t)tib->StackBase : 0;
}

// Only addresses aligned to 4 qualify, since frames and return addresses are looked for in whole
// 32-bit words.
int fallbackIsStackAddress(const FallbackThreadState *state, uint32_t address)
{
	uintptr_t lo, hi;
	stackBounds(state, &lo, &hi);
	return (address & 3) == 0 && address >= lo && address < hi;
}

// ---- Host library mappings ------------------------------------------------------------------

// The executable mappings of host (ELF) libraries, read from the host's map
// of this process (under Wine; Windows has no such libraries). Read once per walk into fixed storage: the walk runs while the
// other threads are suspended and may not touch the heap.
#define FB_HOST_RANGES 512
typedef struct HostRange {
	uint32_t lo, hi;   // the executable mapping
	uint32_t fileLo;   // the lowest mapping of the same file: its base
	int name;          // offset of the file name in sHostNames
} HostRange;
static HostRange sHostRanges[FB_HOST_RANGES];
static int sHostRangeCount;
static char sHostNames[16384];
static int sHostNamesUsed;
static CRITICAL_SECTION sHostLock;
static volatile LONG sHostLockInit;

// Moves *p to the first character that is not a hex digit and leaves it there, so the caller can
// check the separator. No digits at all gives 0.
static uint32_t parseHex(const char **p)
{
	uint32_t v = 0;
	for (;; (*p)++) {
		char c = **p;
		if (c >= '0' && c <= '9')
			v = v * 16 + (uint32_t)(c - '0');
		else if (c >= 'a' && c <= 'f')
			v = v * 16 + (uint32_t)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			v = v * 16 + (uint32_t)(c - 'A' + 10);
		else
			return v;
	}
}

// One line: "lo-hi perms offset dev inode path".
static void hostMapLine(const char *line, uint32_t *fileLo, char *lastPath, int lastPathSize)
{
	const char *p = line;
	uint32_t lo = parseHex(&p);
	if (*p != '-')
		return;
	p++;
	uint32_t hi = parseHex(&p);
	if (*p != ' ')
		return;
	p++;
	// Permissions look like "r-xp", so the third character tells whether the mapping is
	// executable. The first two are tested first to avoid reading past the end of a short line.
	int exec = p[0] && p[1] && p[2] == 'x';
	for (int field = 0; field < 4 && *p; field++) { // perms, offset, dev, inode
		while (*p && *p != ' ')
			p++;
		while (*p == ' ')
			p++;
	}
	const char *path = p;
	if (path[0] != '/')
		return; // anonymous, [heap], [stack], [vdso]...
	// The host lists mappings in ascending order, so the first line with a new path holds the
	// file's lowest mapping. Later lines of the same file keep that base, and anonymous lines in
	// between do not reset it because they return earlier.
	if (strcmp(path, lastPath) != 0) {
		errorPrintBuff(lastPath, (size_t)lastPathSize, "%s", path);
		*fileLo = lo;
	}
	// Only executable mappings from 0x80000000 up are kept, the same limit at which
	// fallbackIsCodeAddress starts asking the table. Once the table is full, further mappings are
	// dropped.
	if (!exec || sHostRangeCount >= FB_HOST_RANGES || lo < 0x80000000u)
		return;
	const char *name = strrchr(path, '/') + 1;
	int len = (int)strlen(name);
	HostRange *r = &sHostRanges[sHostRangeCount++];
	r->lo = lo;
	r->hi = hi;
	r->fileLo = *fileLo;
	// Stays -1 when the name pool is full. The range still proves that an address is code;
	// fallbackPrintFrame then prints the bare address instead of name and offset.
	r->name = -1;
	if (sHostNamesUsed + len + 1 <= (int)sizeof(sHostNames)) {
		memcpy(sHostNames + sHostNamesUsed, name, (size_t)len + 1);
		r->name = sHostNamesUsed;
		sHostNamesUsed += len + 1;
	}
}

static int hostRangesRead(void);

static void hostRangesLoad(void)
{
	// One-time setup of the lock: 0 is untouched, 1 is being initialised, 2 is ready. The thread
	// that moves it from 0 to 1 does the work, and the others wait for 2 so that none enters a
	// half-made critical section.
	if (InterlockedCompareExchange(&sHostLockInit, 1, 0) == 0) {
		InitializeCriticalSection(&sHostLock);
		InterlockedExchange(&sHostLockInit, 2);
	}
	while (sHostLockInit != 2)
		Sleep(0);
	EnterCriticalSection(&sHostLock);
	// Each attempt starts from an empty table, so a read that broke off midway leaves no
	// duplicates for the next. If the third one fails too, the ranges it did collect stay in use.
	for (int attempt = 0; attempt < 3; attempt++) {
		sHostRangeCount = 0;
		sHostNamesUsed = 0;
		if (hostRangesRead())
			break;
	}
	LeaveCriticalSection(&sHostLock);
}

// One pass over the host's map; false when a read failed midway.
static int hostRangesRead(void)
{
	int complete = 1;
#ifdef HK_WINELIB
	// The host's map of this process by its host process id: the file is
	// opened by the Wine server, for which "/proc/self" is the server.
	char mapsPath[64];
	errorPrintBuff(mapsPath, sizeof(mapsPath), "/proc/%d/maps", (int)getpid());
	HANDLE f = CreateFileA(mapsPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
		FILE_ATTRIBUTE_NORMAL, NULL);
#else
	HANDLE f = INVALID_HANDLE_VALUE; // no host libraries outside Wine
#endif
	if (f != INVALID_HANDLE_VALUE) {
		char buf[4096];
		char line[1024];
		char lastPath[512] = "";
		uint32_t fileLo = 0;
		// The line buffer and its fill count live across reads, so a line split between two
		// 4096-byte blocks is joined again.
		int used = 0;
		DWORD got = 0;
		for (;;) {
			if (!ReadFile(f, buf, sizeof(buf), &got, NULL)) {
				complete = 0;
				break;
			}
			// A successful read of zero bytes is the end of the file, unlike a failed read, which
			// makes the caller try again.
			if (!got)
				break;
			for (DWORD i = 0; i < got; i++) {
				if (buf[i] == '\n') {
					line[used] = 0;
					hostMapLine(line, &fileLo, lastPath, sizeof(lastPath));
					used = 0;
				} else if (used < (int)sizeof(line) - 1) {
					// Characters beyond 1023 are dropped until the newline, which keeps room for
					// the terminator and lets the next line start in step.
					line[used++] = buf[i];
				}
			}
		}
		CloseHandle(f);
	}
	return complete;
}

// Set once a miss has reloaded the table; a refresh clears it.
static volatile int sMissReloaded;
// Set while a walk runs (on the walker thread).
static volatile int sInWalk;

// To be called before a walk, while the other threads still run: during the walk the table is
// fixed, and a host address missing from it is taken as not being code. It also allows one more
// reload on a miss.
void fallbackRefreshHostRanges(void)
{
	hostRangesLoad();
	sMissReloaded = 0;
}

static const HostRange *hostRangeOf(uint32_t address)
{
	for (int i = 0; i < sHostRangeCount; i++)
		if (address >= sHostRanges[i].lo && address < sHostRanges[i].hi)
			return &sHostRanges[i];
	return NULL;
}

// Rejects the first page and the thread's own stack, then asks the host table for high addresses,
// and last checks that the memory can be read. Outside a walk this may load the table, so the call
// can open a file and take a lock.
int fallbackIsCodeAddress(const FallbackThreadState *state, uint32_t address)
{
	if (address < 4096 || fallbackIsStackAddress(state, address))
		return 0;
	if (address >= 0x80000000u) {
		// A walk reads no file: the other threads may be suspended holding
		// the locks that opening one takes.
		if (!sHostRangeCount && !sInWalk)
			hostRangesLoad();
		if (!hostRangeOf(address)) {
			// A library mapped since the table was read: read it again, once.
			if (sMissReloaded || sInWalk)
				return 0;
			// Set before the reload so that a run of unknown addresses costs one extra read of the
			// map, not one each.
			sMissReloaded = 1;
			hostRangesLoad();
			if (!hostRangeOf(address))
				return 0;
		}
	}
	return !IsBadCodePtr((FARPROC)(uintptr_t)address);
}

// ---- Decoding ------------------------------------------------------------------------------

static const ZydisDecoder *decoder(void)
{
	// Initialised once with the same 0, 1, 2 scheme as the host lock. The decoder is set to 32-bit
	// code, matching the uint32_t addresses used throughout.
	static ZydisDecoder sDecoder;
	static volatile LONG sReady;
	if (sReady != 2) {
		if (InterlockedCompareExchange(&sReady, 1, 0) == 0) {
			ZydisDecoderInit(&sDecoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
			InterlockedExchange(&sReady, 2);
		}
		while (sReady != 2)
			Sleep(0);
	}
	return &sDecoder;
}

static int decodeOne(const uint8_t *code, size_t length, ZydisDecoderContext *ctx, ZydisDecodedInstruction *insn)
{
	return ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(decoder(), ctx, code, length, insn));
}

// A return address follows a call, so this tries the lengths 2 to 15 backwards and wants a CALL
// that ends exactly at the address. For the five-byte form E8 plus a 32-bit offset, the match
// comes at i = 5. The bytes at the address itself must decode as well, since execution would
// resume there.
static int isReturnAddressInternal(uint32_t address)
{
	const uint8_t *r = (const uint8_t *)(uintptr_t)address;
	ZydisDecoderContext ctx;
	ZydisDecodedInstruction insn;
	if (!decodeOne(r, ZYDIS_MAX_INSTRUCTION_LENGTH, &ctx, &insn))
		return 0;
	for (uint32_t i = 2; i <= 15; i++) {
		if (IsBadCodePtr((FARPROC)(uintptr_t)(address - i)))
			return 0;
		if (decodeOne(r - i, ZYDIS_MAX_INSTRUCTION_LENGTH, &ctx, &insn) && insn.mnemonic == ZYDIS_MNEMONIC_CALL &&
			insn.length == i)
			return 1;
	}
	return 0;
}

int isReturnAddress(uint32_t address)
{
	// The lower limit of 16 keeps address - i from wrapping below zero for i up to 15.
	if (address < 16 || IsBadCodePtr((FARPROC)(uintptr_t)address))
		return 0;
	volatile int result = 0;
	__TRY
	{
		result = isReturnAddressInternal(address);
	}
	__EXCEPT_ALL
	{
		result = 0;
	}
	__ENDTRY
	return result;
}

#define FB_ADJUST_FAILED 0xFFFFFFFFu

static int isStackPointer(ZydisRegister reg)
{
	return reg == ZYDIS_REGISTER_SPL || reg == ZYDIS_REGISTER_SP || reg == ZYDIS_REGISTER_ESP ||
		reg == ZYDIS_REGISTER_RSP;
}

// Decodes straight on from the address, without following jumps, and sums what each instruction
// adds to the stack pointer until the first RET. For "add esp, 8; pop ebx; pop ebp; ret" that is 8
// + 4 + 4 = 16, the distance from the current stack pointer to the function's return address.
static uint32_t stackAdjustmentInternal(uint32_t address)
{
	const uint8_t *code = (const uint8_t *)(uintptr_t)address;
	const size_t limit = 65536;
	size_t at = 0;
	int32_t sum = 0;
	ZydisDecoderContext ctx;
	ZydisDecodedInstruction insn;
	ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
	while (at < limit) {
		size_t avail = limit - at;
		if (!decodeOne(code + at, avail < ZYDIS_MAX_INSTRUCTION_LENGTH ? avail : ZYDIS_MAX_INSTRUCTION_LENGTH, &ctx,
				&insn))
			return FB_ADJUST_FAILED;
		int bytes = insn.operand_width / 8;
		if (insn.operand_count_visible > 0) {
			if (!ZYAN_SUCCESS(ZydisDecoderDecodeOperands(decoder(), &ctx, &insn, ops, insn.operand_count_visible)))
				return FB_ADJUST_FAILED;
			// A first operand that is the stack pointer is accepted only for ADD or SUB with a
			// constant. Anything else, such as "mov esp, ebp", makes the position depend on
			// register values that are not known here, so the attempt fails.
			if (ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER && isStackPointer(ops[0].reg.value)) {
				int hasImm = insn.operand_count_visible > 1 && ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
				if (insn.mnemonic == ZYDIS_MNEMONIC_ADD && hasImm)
					sum += (int32_t)ops[1].imm.value.s;
				else if (insn.mnemonic == ZYDIS_MNEMONIC_SUB && hasImm)
					sum -= (int32_t)ops[1].imm.value.s;
				else
					return FB_ADJUST_FAILED;
				at += insn.length;
				continue;
			}
		}
		switch (insn.mnemonic) {
		case ZYDIS_MNEMONIC_PUSH:
		case ZYDIS_MNEMONIC_PUSHF:
		case ZYDIS_MNEMONIC_PUSHFD:
		case ZYDIS_MNEMONIC_PUSHFQ:
			sum -= bytes;
			break;
		case ZYDIS_MNEMONIC_PUSHA:
			sum -= 16;
			break;
		case ZYDIS_MNEMONIC_PUSHAD:
			sum -= 32;
			break;
		case ZYDIS_MNEMONIC_POP:
		case ZYDIS_MNEMONIC_POPF:
		case ZYDIS_MNEMONIC_POPFD:
		case ZYDIS_MNEMONIC_POPFQ:
			sum += bytes;
			break;
		case ZYDIS_MNEMONIC_POPA:
			sum += 16;
			break;
		case ZYDIS_MNEMONIC_POPAD:
			sum += 32;
			break;
		case ZYDIS_MNEMONIC_RET:
			// A negative sum turns into a huge unsigned number, which the size limit in
			// fallbackFrameSizeStep rejects.
			return (uint32_t)sum;
		// LEAVE sets the stack pointer from the frame pointer, which cannot be followed by summing
		// constants. INT3 and invalid bytes suggest that decoding has run out of the function.
		case ZYDIS_MNEMONIC_LEAVE:
		case ZYDIS_MNEMONIC_ENTER:
		case ZYDIS_MNEMONIC_INT3:
		case ZYDIS_MNEMONIC_INVALID:
			return FB_ADJUST_FAILED;
		default:
			break;
		}
		at += insn.length;
	}
	return FB_ADJUST_FAILED;
}

// Gives 0 for an unreadable address. A failed decode or an exception gives FB_ADJUST_FAILED, which
// is far above the limit the caller accepts.
uint32_t functionStackAdjustment(uint32_t address)
{
	if (IsBadCodePtr((FARPROC)(uintptr_t)address))
		return 0;
	volatile uint32_t result = FB_ADJUST_FAILED;
	__TRY
	{
		result = stackAdjustmentInternal(address);
	}
	__EXCEPT_ALL
	{
		result = FB_ADJUST_FAILED;
	}
	__ENDTRY
	return result;
}

// ---- Memo table -----------------------------------------------------------------------------

static int memoLowerBound(const FallbackMemo *memo, int count, uint32_t frame)
{
	int lo = 0, hi = count;
	while (lo < hi) {
		int mid = lo + (hi - lo) / 2;
		if (memo[mid].frame < frame)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

int fallbackMemoFind(const FallbackMemo *memo, int count, uint32_t frame)
{
	int i = memoLowerBound(memo, count, frame);
	return i < count && memo[i].frame == frame ? i : -1;
}

// Keeps the table sorted by frame, as the binary search needs, and free of duplicates. Returns 0
// when the table is full or the frame is already there; the search ignores that and merely has
// less to reuse.
int fallbackMemoAdd(FallbackMemo *memo, int *count, const FallbackMemo *entry)
{
	if (*count >= FALLBACK_MEMO_LIMIT)
		return 0;
	int i = memoLowerBound(memo, *count, entry->frame);
	if (i < *count && memo[i].frame == entry->frame)
		return 0;
	memmove(&memo[i + 1], &memo[i], (size_t)(*count - i) * sizeof(*memo));
	memo[i] = *entry;
	(*count)++;
	return 1;
}

// ---- Search ---------------------------------------------------------------------------------

typedef struct FallbackSearch {
	const FallbackThreadState *state;
	uintptr_t mainPointer;
	int testBits;
	int steps;          // heuristic steps left
	uint32_t path[FB_MAX_DEPTH];
	const char *pathNames[FB_MAX_DEPTH];
	uint32_t best[FB_MAX_DEPTH];
	const char *bestNames[FB_MAX_DEPTH];
	int bestLength;
	int bestScore;
	int bestReached;
	int memoCount;
	FallbackMemo memo[FALLBACK_MEMO_SIZE];
} FallbackSearch;

enum { H_FP, H_FRAMESIZE, H_CALLSITE, H_COUNT };
static const char *const sHeuristicNames[H_COUNT] = {"fallback_fp", "fallback_framesize", "fallback_callsite"};
// Score change by heuristic, on top of the 1 point each frame earns. Following a saved frame
// pointer thus nets +1, a decoded frame size -1 and a scanned call site -3, so a guess must lead
// to more good frames to pay off.
static const int sHeuristicChange[H_COUNT] = {0, -2, -4};

// The word at a stack address of the thread (0 outside its stack).
static uint32_t stackWord(const FallbackSearch *S, uint32_t address)
{
	uintptr_t lo, hi;
	stackBounds(S->state, &lo, &hi);
	// For a stack top below 4, such as the 0 of a missing TEB, hi - 4 wraps to a huge value and
	// the comparison with it lets everything pass; the last test catches that case.
	if ((address & 3) || address < lo || address > hi - 4 || hi < 4)
		return 0;
	return *(const uint32_t *)(uintptr_t)address;
}

// A path that went beyond the main pointer replaces one that did not, whatever their scores.
// Between paths of the same kind the higher score wins, and once such a path is held,
// shorter-reaching ones can no longer displace it.
static void fallbackRecordPath(FallbackSearch *S, int length, int score, int reached)
{
	int replace = 0;
	if (reached && !S->bestReached)
		replace = 1;
	else if (length > 0 && score > S->bestScore && (reached || !S->bestReached))
		replace = 1;
	if (!replace)
		return;
	if (length < 0)
		length = 0;
	memcpy(S->best, S->path, (size_t)length * sizeof(S->best[0]));
	memcpy(S->bestNames, S->pathNames, (size_t)length * sizeof(S->bestNames[0]));
	S->bestLength = length;
	S->bestScore = score;
	if (reached)
		S->bestReached = 1;
}

// Reads the saved frame pointer at f. The caller's frame must lie higher on the stack, so
// requiring w > f also rules out loops in damaged chains.
static uint32_t fallbackFramePointerStep(FallbackSearch *S, uint32_t f)
{
	if (S->testBits & FB_TEST_NO_FP)
		return 0;
	uint32_t w = stackWord(S, f);
	return fallbackIsStackAddress(S->state, w) && w > f ? w : 0;
}

// Finds the next frame without a frame pointer, from the code at the return address. With f =
// 0x1000 and an adjustment of 16, the next frame is 0x1014 and its return address is expected at
// 0x1018, where a word that follows a call must stand.
static uint32_t fallbackFrameSizeStep(FallbackSearch *S, uint32_t f)
{
	uint32_t r = stackWord(S, f + 4);
	if (!fallbackIsCodeAddress(S->state, r))
		return 0;
	uint32_t a = functionStackAdjustment(r);
	if (a > 0x200000)
		return 0;
	// After the return to r the stack pointer is f + 8; the function's own
	// return address lies a bytes above that, so its frame is 4 below.
	uint32_t n = f + 4 + a;
	if (!fallbackIsStackAddress(S->state, n))
		return 0;
	uint32_t ret = stackWord(S, n + 4);
	return fallbackIsCodeAddress(S->state, ret) && isReturnAddress(ret) ? n : 0;
}

// The last resort: scans upwards one word at a time for something that looks like a return address
// and treats the word below it as the frame. Stale return addresses from finished calls can match
// too, hence the largest score penalty.
static uint32_t fallbackCallSiteStep(FallbackSearch *S, uint32_t f)
{
	uintptr_t lo, hi;
	stackBounds(S->state, &lo, &hi);
	for (uint32_t p = f + 4; p <= hi && p > f; p += 4) {
		uint32_t w = stackWord(S, p + 4);
		if (w && fallbackIsCodeAddress(S->state, w) && isReturnAddress(w))
			return p;
	}
	return 0;
}

static int fallbackSearch(FallbackSearch *S, uint32_t f, int d, int s);

// Tries one heuristic at frame f, at depth d and score s. On success it stores the step in the
// path and searches on from there; otherwise the path ends here and is offered as a result.
// Returns the score reached and the next frame, or 0 for none.
static int fallbackTryHeuristic(FallbackSearch *S, int h, uint32_t f, int d, int s, uint32_t *nextOut)
{
	*nextOut = 0;
	// A thread without a main pointer has no known entry: never past it.
	int pastEntry = S->mainPointer && S->mainPointer < f;
	uint32_t n = 0;
	int adjusted = s;
	// With the budget used up no heuristic runs, so each open branch ends at its current frame and
	// the recursion unwinds with the best path found so far.
	if (S->steps > 0) {
		S->steps--;
		switch (h) {
		case H_FP:
			// Unlike the two guesses below, a frame pointer chain may still be followed past the
			// entry.
			n = fallbackFramePointerStep(S, f);
			break;
		case H_FRAMESIZE:
			if ((S->testBits & FB_TEST_FRAMESIZE) && !pastEntry) {
				adjusted += sHeuristicChange[h];
				n = fallbackFrameSizeStep(S, f);
			}
			break;
		case H_CALLSITE:
			if (!pastEntry) {
				adjusted += sHeuristicChange[h];
				n = fallbackCallSiteStep(S, f);
			}
			break;
		}
	}
	// Whatever the heuristic was, the new frame must have a code address in its return slot. The
	// frame pointer step has not checked that itself.
	if (n && !fallbackIsCodeAddress(S->state, stackWord(S, n + 4)))
		n = 0;
	if (!n) {
		fallbackRecordPath(S, d, s, pastEntry);
		return s;
	}
	*nextOut = n;
	S->path[d] = n;
	S->pathNames[d] = sHeuristicNames[h];
	// The extra 1 rewards the frame gained. From a score of 8, the next search starts with 9 after
	// a frame pointer, 7 after a frame size and 5 after a call site.
	return fallbackSearch(S, n, d + 1, adjusted + 1);
}

// Depth-first search over the heuristics. Each step goes to a higher stack address, so a branch
// cannot return to a frame it has passed, and the depth limit bounds the recursion.
static int fallbackSearch(FallbackSearch *S, uint32_t f, int d, int s)
{
	if (d >= FB_MAX_DEPTH) {
		fallbackRecordPath(S, d - 1, s, 0);
		return s;
	}
	// Each further frame adds at most 1, so s plus the frames left is the most this branch can
	// reach. At depth 10 with score 5 that is 45; if a path past the entry already has 45, going
	// on is pointless.
	if (S->bestReached && s + FB_MAX_DEPTH - d <= S->bestScore)
		return s;
	int found = fallbackMemoFind(S->memo, S->memoCount, f);
	if (found >= 0) {
		FallbackMemo e = S->memo[found];
		if (s + e.best <= S->bestScore)
			return s;
		// A remembered step is taken again without trying the heuristics. An entry with no next
		// frame falls through to the loop, where the path leading here still gets recorded.
		if (e.next) {
			S->path[d] = e.next;
			S->pathNames[d] = e.name;
			return fallbackSearch(S, e.next, d + 1, s + e.change + 1);
		}
	}
	int best = INT_MIN;
	FallbackMemo entry = {f, 0, 0, 0, NULL};
	for (int h = 0; h < H_COUNT; h++) {
		uint32_t next = 0;
		int r = fallbackTryHeuristic(S, h, f, d, s, &next);
		// A strict comparison keeps the earlier heuristic on a tie, and they are ordered from most
		// to least reliable.
		if (r > best) {
			best = r;
			entry.next = next;
			entry.change = next ? sHeuristicChange[h] : 0;
			entry.name = next ? sHeuristicNames[h] : NULL;
		}
	}
	if (found < 0) {
		entry.best = best;
		fallbackMemoAdd(S->memo, &S->memoCount, &entry);
	}
	return best;
}

// ---- Printing -------------------------------------------------------------------------------

typedef struct FbSink {
	char *buf;
	int pos;
	int size;
} FbSink;

static void fbSinkInit(FbSink *s, char *buf, int size)
{
	s->buf = buf;
	s->pos = 0;
	s->size = size;
	if (buf && size > 0)
		buf[0] = 0;
}

static void fbSinkf(FbSink *s, const char *fmt, ...)
{
	if (!s->buf || s->pos >= s->size - 1)
		return;
	va_list ap;
	va_start(ap, fmt);
	int n = errorPrintBuf(s->buf + s->pos, (size_t)(s->size - s->pos), fmt, ap);
	va_end(ap);
	if (n < 0)
		n = 0;
	// Advances by the text that fits, even if the formatter reports more. With size 10, pos 7 and
	// n = 5, pos moves to 9 and later calls do nothing.
	s->pos += n < s->size - 1 - s->pos ? n : s->size - 1 - s->pos;
}

// The reader signals failure through its error text, not a return value. A failure or an exception
// is logged and gives 0, and the frame is still printed with what info holds.
static int readDebugInfo(uint32_t base, StackWalkDebugInfo *info)
{
	if (!sReader)
		return 0;
	volatile int ok = 0;
	__TRY
	{
		const char *errorText = NULL;
		uint32_t errorCode = 0;
		sReader(NULL, (const void *)(uintptr_t)base, info, &errorText, &errorCode);
		if (errorText)
			fallbackWarning((const void *)(uintptr_t)base, errorText, (int)errorCode);
		else
			ok = 1;
	}
	__EXCEPT_ALL
	{
		fallbackWarning((const void *)(uintptr_t)base, "GetDebugInfo:Exception", 0);
		ok = 0;
	}
	__ENDTRY
	return ok;
}

// The same query as readDebugInfo but silent, as the page scan expects most pages to fail.
static int pageHasDebugInfo(uint32_t page)
{
	StackWalkDebugInfo info;
	memset(&info, 0, sizeof(info));
	if (!sReader)
		return 0;
	volatile int ok = 0;
	__TRY
	{
		const char *errorText = NULL;
		uint32_t errorCode = 0;
		sReader(NULL, (const void *)(uintptr_t)page, &info, &errorText, &errorCode);
		ok = errorText == NULL;
	}
	__EXCEPT_ALL
	{
		ok = 0;
	}
	__ENDTRY
	return ok;
}

// Tries the loader, then the allocation that holds the address, then a scan down page by page,
// each of which a test bit can disable. Returns 0 if none finds a base; the frame is then printed
// as a bare address.
static uint32_t fallbackModuleBase(const FallbackSearch *S, uint32_t address)
{
	if (!(S->testBits & FB_TEST_NO_MODULE_HANDLE)) {
		HMODULE module = NULL;
		// With the reference count left unchanged, the handle need not be released afterwards.
		if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
				(LPCSTR)(uintptr_t)address, &module) &&
			module)
			return (uint32_t)(uintptr_t)module;
		fallbackWarning((const void *)(uintptr_t)address, "Base:GetModuleHandleEx", (int)GetLastError());
	}
	if (!(S->testBits & FB_TEST_NO_QUERY)) {
		MEMORY_BASIC_INFORMATION mbi;
		memset(&mbi, 0, sizeof(mbi));
		if (VirtualQuery((const void *)(uintptr_t)address, &mbi, sizeof(mbi)) && mbi.AllocationBase)
			return (uint32_t)(uintptr_t)mbi.AllocationBase;
		fallbackWarning((const void *)(uintptr_t)address, "Base:VirtualQuery", (int)GetLastError());
	}
	if (!(S->testBits & FB_TEST_NO_BASE_SCAN)) {
		// Starts at the page holding the address, so 0x00401234 begins at 0x00401000. An
		// unreadable page ends the scan, and the page above it is taken as the base. Stopping at
		// 4096 keeps the unsigned counter from wrapping.
		for (uint32_t page = address & ~0xFFFu; page >= 4096; page -= 4096) {
			if (IsBadReadPtr((const void *)(uintptr_t)page, 4096))
				return page + 4096;
			if (pageHasDebugInfo(page))
				return page;
		}
	}
	return 0;
}

// Writes one frame to three sinks: the readable stack, the module details and the plain address
// list. A module is written again for each of its frames.
static void fallbackPrintFrame(const FallbackSearch *S, FbSink *out, FbSink *modules, FbSink *entries, int line,
	uint32_t address, const char *method)
{
	StackWalkDebugInfo info;
	memset(&info, 0, sizeof(info));
	char name[MAX_PATH] = "";
	uint32_t base = 0;
	const HostRange *host = address >= 0x80000000u ? hostRangeOf(address) : NULL;
	if (host) {
		// A host library: no image header to read; its file name and lowest
		// mapping stand for the module.
		base = host->fileLo;
		if (host->name >= 0)
			errorPrintBuff(name, sizeof(name), "%s", sHostNames + host->name);
	} else {
		base = fallbackModuleBase(S, address);
		if (base) {
			readDebugInfo(base, &info);
			char path[256];
			DWORD n = GetModuleFileNameA((HMODULE)(uintptr_t)base, path, sizeof(path));
			// A result equal to the buffer size means that the path was cut, so it is treated like
			// a failure and no name is shown.
			if (n && n < sizeof(path)) {
				const char *slash = strrchr(path, '\\');
				errorPrintBuff(name, sizeof(name), "%s", slash ? slash + 1 : path);
			} else {
				fallbackWarning((const void *)(uintptr_t)address, "GetModuleFileName", (int)GetLastError());
			}
		}
	}
	fbSinkf(out, "%3i ", line);
	if (name[0])
		fbSinkf(out, "%s!%08x (...)", name, address - base);
	else
		fbSinkf(out, "0x%08x (...)", address);
	fbSinkf(out, "\n\t\tLine: --- (0)\n\t\tModule: %s\n", name[0] ? name : "???");

	// The program database name ends right after ".pdb".
	for (char *p = info.pdbFileName; *p; p++)
		if ((p[0] == '.') && (p[1] == 'p' || p[1] == 'P') && (p[2] == 'd' || p[2] == 'D') && (p[3] == 'b' || p[3] == 'B')) {
			p[4] = 0;
			break;
		}
	fbSinkf(modules, "%s%s\n%s%s\n", "Module: ", name, "  PDB : ", info.pdbFileName);
	fbSinkf(modules, "%s%I64x\n%s%08x\n%s%d\n", "  Base: ", (uint64_t)base, "  Size: ", info.imageSize, "  Time: ", 0);
	GUID guid;
	memcpy(&guid, info.guid, sizeof(guid));
	fbSinkf(modules, "%s{%08X-%04X-%04X-%02X %02X-%02X %02X %02X %02X %02X %02X}\n", "  GUID: ", (unsigned)guid.Data1,
		(unsigned)guid.Data2, (unsigned)guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
		guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
	fbSinkf(modules, "%s%d\n", "  Age : ", (int)info.age);
	fbSinkf(modules, "%s%s\n\n", "  Mthd: ", method);
	fbSinkf(entries, "%s%08p\n", "\t", (void *)(uintptr_t)address);
}

static void fallbackPrintCallstack(const FallbackSearch *S, char *stackBuf, int size, char *report, int reportSize,
	char *modulesBuf, int modulesSize, char *entriesBuf, int entriesSize)
{
	FbSink out, modules, entries, rep;
	fbSinkInit(&out, stackBuf, size);
	fbSinkInit(&modules, modulesBuf, modulesSize);
	fbSinkInit(&entries, entriesBuf, entriesSize);
	int line = 0;
	const FallbackThreadState *st = S->state;
	// The thread's own instruction pointer and the return address at its frame pointer come first,
	// as the search records only frames above its starting point. These lines are not part of the
	// returned length.
	if (st->hasContext) {
		fallbackPrintFrame(S, &out, &modules, &entries, line++, st->ip, "ThreadContextIp");
		if (fallbackIsStackAddress(st, st->fp)) {
			uint32_t above = stackWord(S, st->fp + 4);
			if (fallbackIsCodeAddress(st, above))
				fallbackPrintFrame(S, &out, &modules, &entries, line++, above, "ThreadContextBp");
		}
	}
	for (int i = 0; i < S->bestLength; i++)
		fallbackPrintFrame(S, &out, &modules, &entries, line++, stackWord(S, S->best[i] + 4), S->bestNames[i]);
	// The report is put together last because it copies the module and address buffers filled by
	// the loops above.
	if (report && reportSize > 0) {
		fbSinkInit(&rep, report, reportSize);
		fbSinkf(&rep, "%s\n\n", "Modules:");
		fbSinkf(&rep, "%s", modulesBuf);
		fbSinkf(&rep, "%s\n\n", "End Modules");
		fbSinkf(&rep, "%s\n\n", "Callstack:");
		fbSinkf(&rep, "%s", entriesBuf);
		fbSinkf(&rep, "%s\n\n", "End Callstack");
	}
}

// The search and its printing into the given scratch; the best path's length.
static int fallbackWalk(FallbackSearch *S, char *stackBuf, int size, char *report, int reportSize)
{
	const FallbackThreadState *st = S->state;
	S->bestLength = 0;
	// Lower than any score a path can get, so the first path with at least one frame is accepted,
	// while leaving room for arithmetic without overflow.
	S->bestScore = INT_MIN / 2;
	S->bestReached = 0;
	S->memoCount = 0;
	S->steps = sStepBudget;
	// From here on fallbackIsCodeAddress reads no files. The flag must be cleared on the way out,
	// and the exception handler in fallback_stackWalkDumpStackToBuffer does so if the walk is cut
	// short.
	sInWalk = 1;
	// A frame pointer from the thread's context is a better starting point than a bare stack
	// address, so its paths begin with 8 points. The second search shares memo, budget and best
	// path, and wins only by the rules of fallbackRecordPath.
	if (st->hasContext && fallbackIsStackAddress(st, st->fp))
		fallbackSearch(S, st->fp, 0, 8);
	fallbackSearch(S, (uint32_t)(uintptr_t)st->start, 0, 0);
	char modules[8192];
	char entries[2048];
	fallbackPrintCallstack(S, stackBuf, size, report, reportSize, modules, sizeof(modules), entries, sizeof(entries));
	sInWalk = 0;
	if (S->testBits & FB_TEST_PRINT) {
		char *text = errorPrintAllocf("---fallback_heuristic callstack:\n%s\n---report:\n%s\n------\n", stackBuf,
			report ? report : "");
		if (text) {
			hkFloorHooks.printConsole(text);
			free(text);
		}
	}
	return S->bestLength;
}

#define FB_STACK_SCRATCH 16384
#define FB_REPORT_SCRATCH 10240

// Walks the stack and replaces the caller's text only if it found more frames than the frameCount
// the caller already has, or if FB_TEST_USE_RESULT is set. The return value is the number found in
// either case, so it does not by itself tell whether the buffers changed.
int fallback_stackWalkDumpStackToBuffer(char *stackBuf, int size, const FallbackThreadState *state, char *report,
	int reportSize, void *mainPointer, int frameCount)
{
	if (!stackBuf || size <= 0 || !state || !state->teb)
		return 0;
	volatile int frames = 0;
	__TRY
	{
		FallbackSearch S;
		S.state = state;
		S.mainPointer = (uintptr_t)mainPointer;
		S.testBits = state->testBits;
		char stackScratch[FB_STACK_SCRATCH];
		char reportScratch[FB_REPORT_SCRATCH];
		int stackSize = size < FB_STACK_SCRATCH ? size : FB_STACK_SCRATCH;
		int repSize = reportSize < FB_REPORT_SCRATCH ? reportSize : FB_REPORT_SCRATCH;
		int found = fallbackWalk(&S, stackScratch, stackSize, report ? reportScratch : NULL, repSize);
		frames = found;
		if (found > frameCount || (state->testBits & FB_TEST_USE_RESULT)) {
			// The walk prints into scratch buffers limited to the caller's size, so the copy fits
			// with its terminator. An exception during the walk leaves the caller's earlier text
			// as it was.
			memcpy(stackBuf, stackScratch, strlen(stackScratch) + 1);
			if (report && repSize > 0)
				memcpy(report, reportScratch, strlen(reportScratch) + 1);
		}
	}
	__EXCEPT_ALL
	{
		sInWalk = 0;
		fallbackWarning(NULL, "fallback_stackWalkDumpStackToBuffer:Exception", 0);
	}
	__ENDTRY
	return frames;
}
