// The text, array and file forms of the timing module (declared in
// timing.h): duration and tick texts as EStrings, time-axis labels on an
// EArray and a timing history written through the x_f layer. They sit above
// the containers and the file layer, which time themselves through timing.
#include "timing.h"

#include <stdlib.h>

#include "earray.h"
#include "estring.h"
#include "filewrapper.h"

extern "C" {

// The branches run from the largest unit down with strict comparisons, so a value exactly on a
// boundary takes the finer unit's format. Zero and negative tick counts fall through to the last
// branch.
void timerTicksToEString(int64_t ticks, char **estr)
{
	double s = (double)ticks / (double)timerCpuSpeed64();
	if (s > 60) {
		// The fraction of a second is dropped here: 90.7 s reads "1 minute 30 seconds", while
		// exactly 60 s still prints as "60.00 seconds".
		char *duration = NULL;
		timeMakeDurationString((int)s, &duration);
		estrPrintf(estr, "%I64d ticks - %s", ticks, duration);
		estrDestroy(&duration);
	} else if (s >= 1)
		estrPrintf(estr, "%I64d ticks - %.2f seconds", ticks, s);
	else if (s > 0.01)
		estrPrintf(estr, "%I64d ticks - %d mSecs", ticks, (int)(s * 1000));
	else if (s > 0.001)
		estrPrintf(estr, "%I64d ticks - %.2f mSecs", ticks, s * 1000);
	else if (s > 0.00001)
		estrPrintf(estr, "%I64d ticks - %d uSecs", ticks, (int)(s * 1000000));
	else if (s > 0.000001)
		estrPrintf(estr, "%I64d ticks - %.2f uSecs", ticks, s * 1000000);
	else
		estrPrintf(estr, "%I64d ticks (< 1 uSec)", ticks);
}

// Returns 0 when nothing could be opened, otherwise the result of x_fclose. An empty history still
// creates the file, with no rows.
int timingHistoryWriteFile(const TimingHistory *history, float x, const char *path)
{
	// A bucket width of 0 would never advance: refused like a negative one.
	if (!history || x <= 0)
		return 0;
	FileWrapper *f = x_fopen(path, "wb");
	if (!f)
		return 0;
	if (history->filled) {
		double bucketStart = (double)(uint32_t)timingHistoryTimeAt(history, 0);
		int i = 0;
		while (i < history->filled) {
			double bucketEnd = bucketStart + x;
			uint32_t count = 0;
			// Buckets are half-open, and a gap yields rows with count 0. Times 100, 101 and 107
			// with x = 2 give "100,2", "102,0", "104,0" and "106,1".
			while (i < history->filled && timingHistoryTimeAt(history, i) < bucketEnd) {
				count++;
				i++;
			}
			// The start is truncated to whole seconds, so an x below 1 can repeat it on successive
			// rows.
			x_fprintf(f, "%u,%u\n", (uint32_t)bucketStart, count);
			bucketStart = bucketEnd;
		}
	}
	return x_fclose(f);
}

// Zero takes the "s" too, as in "1 minute 0 seconds".
static const char *plural(int n)
{
	return n == 1 ? "" : "s";
}

// Keeps the two largest units and drops the rest without rounding: 3725 gives "1 hour 2 minutes".
void timeMakeDurationString(int seconds, char **estr)
{
	if (seconds == 0)
		estrCopy2(estr, "0 seconds");
	else if (seconds < 60)
		estrPrintf(estr, "%d second%s", seconds, plural(seconds));
	else if (seconds < 3600)
		estrPrintf(estr, "%d minute%s %d second%s", seconds / 60, plural(seconds / 60), seconds % 60, plural(seconds % 60));
	else if (seconds < 86400)
		estrPrintf(estr, "%d hour%s %d minute%s", seconds / 3600, plural(seconds / 3600), seconds / 60 % 60, plural(seconds / 60 % 60));
	else
		estrPrintf(estr, "%d day%s %d hour%s", seconds / 86400, plural(seconds / 86400), seconds / 3600 % 24, plural(seconds / 3600 % 24));
}

// One static EString: not thread-safe.
const char *timeMakeDurationStringStatic(int seconds)
{
	// The next call reuses this string, so callers must neither free the result nor keep it.
	static char *s_text;
	timeMakeDurationString(seconds, &s_text);
	return s_text;
}

void timeMakeShortDurationString(int seconds, char **estr)
{
	if (seconds == 0)
		estrCopy2(estr, "00");
	else if (seconds < 60)
		estrPrintf(estr, "%ds", seconds);
	else if (seconds < 3600)
		estrPrintf(estr, "%dm%ds", seconds / 60, seconds % 60);
	else if (seconds < 86400)
		estrPrintf(estr, "%dh%dm", seconds / 3600, seconds / 60 % 60);
	else
		estrPrintf(estr, "%dd%dh", seconds / 86400, seconds / 3600 % 24);
}

// Each label is a separate calloc block that the caller has to free.
void timeAxisMakeLabels(uint32_t start, uint32_t end, int count, TimeAxisLabel ***outLabels)
{
	// An end before start counts as a span of 0, since the unsigned subtraction would wrap to a
	// huge one.
	int index = timeAxisPickInterval(end > start ? end - start : 0, count);
	uint32_t tick = timeAxisSnapToInterval(index, start);
	while (tick <= end) {
		TimeAxisLabel *label = (TimeAxisLabel *)calloc(1, sizeof(TimeAxisLabel));
		label->t = tick;
		timeAxisMakeLabel(tick, label->text, sizeof(label->text), index);
		eaPush(outLabels, label);
		uint32_t next = timeAxisNextTick(index, tick);
		// Near the top of the 32-bit range the next tick can wrap to a small value, which would
		// still be <= end and keep the loop running.
		if (next <= tick)
			break;
		tick = next;
	}
}

}
