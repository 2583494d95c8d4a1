// Random UUIDs from the system's secure generator.
#include "uuid.h"

#include <windows.h>

// Wine's bcrypt.h declares its calls without C linkage of their own.
extern "C" {
#include <bcrypt.h>
}

#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "autorun.h"

AUTO_MEMBUDGET("Unknown");

// Secure random bytes; a failing generator is a broken system, not a reason
// to hand out guessable ids.
static void uuidRandomBytes(void *out, ULONG count)
{
	NTSTATUS status = BCryptGenRandom(NULL, (PUCHAR)out, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
	assertmsg(status == 0, "BCryptGenRandom failed");
}

uint32_t uuidRandomU32(void)
{
	uint32_t v = 0;
	uuidRandomBytes(&v, sizeof(v));
	return v;
}

Uuid *uuidGenerate(void)
{
	Uuid *uuid = (Uuid *)memTrackCalloc(1, sizeof(Uuid), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	uuid->version = 4;
	uuidRandomBytes(uuid->bytes, sizeof(uuid->bytes));
	uuid->bytes[6] = (uint8_t)((uuid->bytes[6] & 0x0F) | 0x40);
	uuid->bytes[8] = (uint8_t)((uuid->bytes[8] | 0x80) & ~0x40);
	return uuid;
}

char *uuidToString(const Uuid *uuid, char *buf, int size)
{
	const uint8_t *b = uuid->bytes;
	quick_sprintf(buf, size, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
		b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
	return buf;
}

char *uuidToShortString(const Uuid *uuid, char *buf, int size)
{
	const uint8_t *b = uuid->bytes;
	quick_sprintf(buf, size, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
	return buf;
}
