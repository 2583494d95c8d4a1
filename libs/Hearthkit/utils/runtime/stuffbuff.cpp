// StuffBuff: a growable byte buffer.
#include "stuffbuff.h"

#include <string.h>

#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"

// Grows one heap block on demand and appends text, numbers, formatted records and raw bytes at
// idx. Every growth passes through stuffBuffSetCapacity, which leaves the record untouched when it
// fails, so callers detect failure by an unchanged size and append nothing. Plain strings leave
// idx on their terminator, where the next append overwrites it; formatted text moves idx past it.
void initStuffBuff_dbg(StuffBuff *sb, int size, const char *file, int line)
{
	memset(sb, 0, sizeof(*sb));
	sb->file = file;
	sb->line = line;
	if (size > 0) {
		sb->buff = (char *)memTrackCalloc(1, (size_t)size, MEMTRACK_BLOCK_ORDINARY, file, line);
		sb->size = sb->buff ? size : 0;
	}
}

void stuffBuffSetCapacity(StuffBuff *sb, int size)
{
	if (size < sb->idx - 1 || size <= 0)
		return;
	char *grown = (char *)memTrackRealloc(sb->buff, (size_t)size, MEMTRACK_BLOCK_ORDINARY, sb->file, sb->line);
	if (!grown)
		return;
	// Only the added tail is cleared; when shrinking there is none.
	if (size > sb->size)
		memset(grown + sb->size, 0, (size_t)(size - sb->size));
	sb->buff = grown;
	sb->size = size;
}

void clearStuffBuff(StuffBuff *sb)
{
	sb->idx = 0;
	if (sb->buff && sb->size)
		sb->buff[0] = 0;
}

// Room for need more bytes beyond the used length.
static void stuffBuffReserve(StuffBuff *sb, int need)
{
	if (sb->idx + need <= sb->size)
		return;
	// With size 16, idx 10 and need 100, doubling gives 32, which is under 110, so the block
	// becomes 111 bytes.
	int grown = sb->size ? sb->size * 2 : 16;
	if (grown < sb->idx + need)
		grown = sb->idx + need + 1;
	stuffBuffSetCapacity(sb, grown);
}

void addStringToStuffBuff(StuffBuff *sb, const char *s)
{
	if (!s) {
		assert(s);
		return;
	}
	int n = (int)strlen(s);
	while (sb->idx + n + 1 > sb->size) {
		int before = sb->size;
		stuffBuffSetCapacity(sb, sb->size ? sb->size * 2 : 16);
		// An unchanged size means the growth failed; without this exit the loop would spin for
		// ever.
		if (sb->size == before)
			return;
	}
	memcpy(sb->buff + sb->idx, s, (size_t)n + 1);
	sb->idx += n;
}

void addIntToStuffBuff(StuffBuff *sb, int value)
{
	char text[16];
	quick_sprintf(text, (int)sizeof(text), "%d", value);
	addStringToStuffBuff(sb, text);
}

void addToStuffBuffV(StuffBuff *sb, const char *fmt, va_list args)
{
	if (!fmt) {
		assert(fmt);
		return;
	}
	for (;;) {
		int room = sb->size - sb->idx;
		if (room > 0) {
			// Each attempt walks the arguments, so a retry after growth needs a fresh copy.
			va_list copy;
			va_copy(copy, args);
			int refused = 0;
			int n = quick_vsnprintf_ex(sb->buff + sb->idx, (unsigned)room, fmt, copy, &refused);
			va_end(copy);
			if (refused) {
				sb->buff[sb->idx] = 0;
				return;
			}
			// n excludes the terminator, so n equal to room would not fit.
			if (n >= 0 && n < room) {
				sb->idx += n + 1;
				return;
			}
			// A partial result may lie here; cutting it at idx keeps the old contents intact if
			// the growth below fails.
			sb->buff[sb->idx] = 0;
		}
		// Give up past the engine's own limit rather than double for ever.
		if (sb->size >= (int)QUICK_PRINTF_MAX_RESULT)
			return;
		int before = sb->size;
		stuffBuffSetCapacity(sb, sb->size ? sb->size * 2 : 16);
		if (sb->size == before)
			return;
	}
}

void addToStuffBuff(StuffBuff *sb, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	addToStuffBuffV(sb, fmt, args);
	va_end(args);
}

void addBinaryDataToStuffBuff(StuffBuff *sb, const void *data, int n)
{
	if (n <= 0)
		return;
	stuffBuffReserve(sb, n);
	if (sb->idx + n > sb->size)
		return;
	memcpy(sb->buff + sb->idx, data, (size_t)n);
	sb->idx += n;
}

void freeStuffBuff(StuffBuff *sb)
{
	memTrackFree(sb->buff, MEMTRACK_BLOCK_ORDINARY);
	memset(sb, 0, sizeof(*sb));
}
