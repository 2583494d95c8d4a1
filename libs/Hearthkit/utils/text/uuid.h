// Random (version 4) UUIDs and their text.
#pragma once

#include <stdint.h>

// A UUID with its version; the bytes in text order.
typedef struct Uuid
{
	int32_t version; // always 4
	uint8_t bytes[16];
} Uuid;

// A new zeroed record (freed with memTrackFree by its owner) with version 4
// and 16 bytes from the system's secure generator, then byte 6 set to
// (byte 6 & 0x0F) | 0x40 and byte 8 to (byte 8 | 0x80) & ~0x40 (version 4,
// variant 10).
Uuid *uuidGenerate(void);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hex; returns buf.
char *uuidToString(const Uuid *uuid, char *buf, int size);
// The first four bytes as "xxxxxxxx"; returns buf.
char *uuidToShortString(const Uuid *uuid, char *buf, int size);
// The random source of uuidGenerate, 32 bits at a time.
uint32_t uuidRandomU32(void);
