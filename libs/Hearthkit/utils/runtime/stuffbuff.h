// StuffBuff: a growable byte buffer that keeps its caller's file and line
// for every reallocation.
//
#pragma once

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StuffBuff {
	int32_t idx;  // bytes in use
	int32_t size; // bytes allocated
	char *buff;
	const char *file;
	int line;
} StuffBuff;

// Zeroes the record, stores file and line, allocates size zeroed bytes; the
// capacity is size, or 0 when the allocation failed.
void initStuffBuff_dbg(StuffBuff *sb, int size, const char *file, int line);
#define initStuffBuff(sb, size) initStuffBuff_dbg((sb), (size), __FILE__, __LINE__)
// Nothing when size is below the used length minus 1; otherwise the block
// becomes size bytes (new bytes zeroed).
void stuffBuffSetCapacity(StuffBuff *sb, int size);
// Used length 0, first byte NUL; the memory stays.
void clearStuffBuff(StuffBuff *sb);
// Appends s and keeps the text terminated (the terminator is not counted);
// the capacity doubles whenever it runs out. A null s asserts "s".
void addStringToStuffBuff(StuffBuff *sb, const char *s);
// Appends the decimal text of value (terminated, terminator not counted).
void addIntToStuffBuff(StuffBuff *sb, int value);
// Formats with the system's printf engine into the free space, doubling the
// capacity while the text does not fit. The used length then counts the text
// and its NUL, so that formatted records stand NUL-separated. A format the
// engine refuses appends nothing.
void addToStuffBuff(StuffBuff *sb, const char *fmt, ...);
void addToStuffBuffV(StuffBuff *sb, const char *fmt, va_list args);
// Appends n raw bytes; when full the capacity doubles, or grows to what is
// needed plus one when doubling is not enough.
void addBinaryDataToStuffBuff(StuffBuff *sb, const void *data, int n);
// Frees the bytes and zeroes the record.
void freeStuffBuff(StuffBuff *sb);

#ifdef __cplusplus
}
#endif
