// Load progress and verbose printing (minimal: depth, column and timers).
#include "loadprint.h"

#include <windows.h>

#include <stdarg.h>
#include <string.h>

#include "error.h"
#include "quickprintf.h"
#include "timing.h"
#include "winutil.h"

namespace {

struct LoadStartEndData {
	int depth;
	int column;
	int quiet;
	LARGE_INTEGER start[16];
};

thread_local LoadStartEndData tlsLoad;

// A block start or a verbose line first ends an open load line.
void endOpenLine(LoadStartEndData *d)
{
	if (d->column) {
		d->column = 0;
		printf_timed("\n");
	}
}

// n blanks (at most 127) in buf.
const char *blanks(char *buf, int n)
{
	if (n < 0)
		n = 0;
	if (n > 127)
		n = 127;
	memset(buf, ' ', (size_t)n);
	buf[n] = 0;
	return buf;
}

double secondsSince(const LARGE_INTEGER &start)
{
	LARGE_INTEGER now, freq;
	QueryPerformanceCounter(&now);
	QueryPerformanceFrequency(&freq);
	return freq.QuadPart ? (double)(now.QuadPart - start.QuadPart) / (double)freq.QuadPart : 0.0;
}

} // namespace

void verbose_printf(const char *fmt, ...)
{
	char buf[1000];
	va_list ap;
	va_start(ap, fmt);
	quick_vsprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	if (getVerboseLevel() <= 0)
		return;
	LoadStartEndData *d = &tlsLoad;
	printfEnterCS();
	endOpenLine(d);
	char ind[128];
	printfColor(8, "%s%s", blanks(ind, d->depth * 2), buf);
	printfLeaveCS();
}

void loadstart_printf(const char *fmt, ...)
{
	LoadStartEndData *d = &tlsLoad;
	if (d->quiet)
		return;
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	quick_vsprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	if (d->depth >= 15)
		Errorf(1, __FILE__, __LINE__, "devassert: %s", "lsed->g_loadstart_depth < 15");
	int slot = d->depth < 15 ? d->depth : 15;
	QueryPerformanceCounter(&d->start[slot]);
	printfEnterCS();
	endOpenLine(d);
	char ind[128];
	printf_timed("%s%s", blanks(ind, d->depth * 2), buf);
	d->column = d->depth * 2 + (int)strlen(buf);
	printfLeaveCS();
	d->depth++;
}

void loadend_printf(const char *fmt, ...)
{
	LoadStartEndData *d = &tlsLoad;
	if (d->quiet)
		return;
	d->depth--;
	if (d->depth < 0)
		d->depth = 0;
	int slot = d->depth < 15 ? d->depth : 15;
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	quick_vsprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	double seconds = secondsSince(d->start[slot]);
	printfEnterCS();
	int indent = 0;
	if (!d->column) {
		indent = d->depth * 2;
		d->column = indent;
	}
	d->column += (int)strlen(buf);
	int pad = d->column < 70 ? 70 - d->column : 0;
	char ind[128], padding[128];
	printf_timed("%s%s%s", blanks(ind, indent), buf, blanks(padding, pad));
	printfColor(seconds <= 1.5 ? 10 : 14, "(%0.2f)\n", seconds);
	d->column = 0;
	printfLeaveCS();
}

int loadGetDepth(void)
{
	return tlsLoad.depth;
}

void loadSetQuiet(int quiet)
{
	tlsLoad.quiet = quiet;
}
