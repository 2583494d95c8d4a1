// StuffBuff: a growable byte buffer.
#include "stuffbuff.h"

#include <string.h>

#include "memtrack.h"
#include "superassert.h"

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
		if (sb->size == before)
			return;
	}
	memcpy(sb->buff + sb->idx, s, (size_t)n + 1);
	sb->idx += n;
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
