// The memory log ring.
#include "memlog.h"

#include <string.h>
#include <windows.h>

#include "quickprintf.h"
#include "timing_profiler.h"
#include "floorhooks.h"

// Formats lines into a fixed ring and prints them back on demand. A write claims a slot with an
// interlocked counter, takes a number from a counter shared by every log, formats in place and
// then passes the finished line to the log's echo callback, if one is set. A dump raises the
// dumping flag, which makes writes to that log return at once, and walks the ring from the oldest
// entry. The dump printer and debugger writer are process-wide hooks with built-in fallbacks.
MemLog memlog_default;

// Numbers the entries of every memory log together.
static volatile LONG memlog_sequence;

void memlog_vprintf(MemLog *log, const char *format, va_list args)
{
	if (!log)
		log = &memlog_default;
	if (log->dumping)
		return;
	PERFINFO_AUTO_START("memlog_printf");
	// The interlocked increment gives concurrent writers different slots without a lock. The mask
	// turns the running count into an index: write 257 gets count 257 and lands in entry 0 again.
	int slot = (int)((InterlockedIncrement((volatile LONG *)&log->count) - 1) & (MEMLOG_NUM_LINES - 1));
	MemLogEntry *e = &log->entries[slot];
	e->sequence = (int32_t)InterlockedIncrement(&memlog_sequence);
	e->thread_id = log->thread_ids ? (int32_t)GetCurrentThreadId() : 0;
	va_list copy;
	// Formatting consumes a copy, so the caller's args stay usable after the call.
	va_copy(copy, args);
	quick_vsnprintf(e->text, MEMLOG_LINE_LENGTH, (unsigned)-1, format, copy);
	va_end(copy);
	e->text[MEMLOG_LINE_LENGTH - 1] = 0;
	size_t len = strlen(e->text);
	// Trailing line breaks are stripped because the dump and the debugger echo add their own.
	while (len && e->text[len - 1] == '\n')
		e->text[--len] = 0;
	if (log->callback) {
		if (log->thread_ids)
			log->callback("[%d][%d] %s", e->sequence, e->thread_id, e->text);
		else
			log->callback("[%d] %s", e->sequence, e->text);
	}
	if (slot == MEMLOG_NUM_LINES - 1)
		log->wrapped = 1;
	PERFINFO_AUTO_STOP();
}

void memlog_printf(MemLog *log, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	memlog_vprintf(log, format, ap);
	va_end(ap);
}

void memlog_clear(MemLog *log)
{
	if (!log)
		log = &memlog_default;
	// This also drops the callback and the thread id setting, so both must be set again after a
	// clear.
	memset((void *)log, 0, sizeof(*log));
}

void memlog_setCallback(MemLog *log, MemLogCallback callback)
{
	if (!log)
		log = &memlog_default;
	log->callback = callback;
}

void memlog_enableThreadIds(MemLog *log)
{
	if (!log)
		log = &memlog_default;
	log->thread_ids = 1;
}

// The dump prints through the printer the library's installer sets (the
// debugger-or-console printf, which itself writes to the memory log, hence
// the dumping flag); unset, through the floor's console entry.
static MemLogPrintv sDumpPrintv;

void memlogSetDumpPrinter(MemLogPrintv printv)
{
	sDumpPrintv = printv;
}

static void memlogPrint(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	if (sDumpPrintv)
		sDumpPrintv(fmt, args);
	else {
		char text[1200];
		// An entry holds at most 255 characters plus a short prefix, which fits the buffer. A
		// negative result prints nothing.
		if (quick_vsprintf(text, (int)sizeof(text), fmt, args) >= 0)
			hkFloorHooks.printConsole(text);
	}
	va_end(args);
}

static void memlogDumpEntry(const MemLog *log, int i)
{
	const MemLogEntry *e = &log->entries[i];
	if (log->thread_ids)
		memlogPrint("[%6d][%5d] %s\n", e->sequence, e->thread_id, e->text);
	else
		memlogPrint("[%6d] %s\n", e->sequence, e->text);
}

void memlog_dump(MemLog *log)
{
	if (!log)
		log = &memlog_default;
	int count = log->count;
	log->dumping = 1;
	memlogPrint("Dumping memlog...\n");
	// The next slot to be written is also the oldest once the ring has wrapped. After 300 writes
	// next is 44: entries 44 to 255 hold writes 45 to 256, then entries 0 to 43 hold writes 257 to
	// 300.
	int next = count & (MEMLOG_NUM_LINES - 1);
	if (log->wrapped) {
		for (int i = next; i < MEMLOG_NUM_LINES; i++)
			memlogDumpEntry(log, i);
	}
	for (int i = 0; i < next; i++)
		memlogDumpEntry(log, i);
	memlogPrint("Done.\n");
	log->dumping = 0;
}

static MemLogDebugWriter sDebugWriter;

void memlogSetDebugWriter(MemLogDebugWriter writer)
{
	sDebugWriter = writer;
}

void memlog_debugOutputEcho(const char *format, ...)
{
	char buf[266];
	va_list ap;
	va_start(ap, format);
	int len = quick_vsnprintf(buf, sizeof(buf), (unsigned)-1, format, ap);
	va_end(ap);
	// A cut line (a full 255-character entry behind its "[seq][thread] ")
	// is echoed cut rather than dropped.
	if (len < 0)
		len = (int)strlen(buf);
	// The length includes the bracketed prefix, so "[12] abc" with 8 characters is not echoed.
	if (len < 10)
		return;
	if (sDebugWriter) {
		char line[sizeof(buf) + 1];
		size_t n = (size_t)len < sizeof(buf) - 1 ? (size_t)len : sizeof(buf) - 1;
		memcpy(line, buf, n);
		line[n] = '\n';
		line[n + 1] = 0;
		sDebugWriter(line);
		return;
	}
	WCHAR wide[sizeof(buf) + 2];
	// The output is capped at sizeof(buf) characters, which leaves two elements of wide for the
	// line break and the terminator.
	int n = MultiByteToWideChar(CP_UTF8, 0, buf, len, wide, (int)sizeof(buf));
	if (n <= 0)
		return;
	wide[n++] = L'\n';
	wide[n] = 0;
	OutputDebugStringW(wide);
}
