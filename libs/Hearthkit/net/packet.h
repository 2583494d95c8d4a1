// Packet: one message on a link, or a growable byte buffer without one,
// written field by field and read back in the same order.
//
// Minimal: packets without a link in the plain (non-verify) form: temporary
// packets and packets over a caller's buffer, bits, bytes and strings, the
// read-error flag, the position queries. The pool, verify mode, commands,
// links, trackers and the other field kinds come later behind these names.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "autorun.h"

typedef struct Packet Packet;

// Link-layer packet commands shared by every link (220 to 239; commands below
// 220 are the application's). They reach the message callback like
// application commands.
typedef enum SharedCmdIDs {
	SHAREDCMD_MULTIPLEX = 220,
	SHAREDCMD_MULTIPLEX_REQUESTS_LINK,
	SHAREDCMD_FILESENDINGMODE,
	SHAREDCMD_VELDANERPC,
	SHAREDCMD_GUARANTEED_DELIVERY,
	SHAREDCMD_UNUSED_225,
	SHAREDCMD_UNUSED_226,
	SHAREDCMD_UNUSED_227,
	SHAREDCMD_UNUSED_228,
	SHAREDCMD_UNUSED_229,
	SHAREDCMD_UNUSED_230,
	SHAREDCMD_UNUSED_231,
	SHAREDCMD_UNUSED_232,
	SHAREDCMD_UNUSED_233,
	SHAREDCMD_UNUSED_234,
	SHAREDCMD_UNUSED_235,
	SHAREDCMD_UNUSED_236,
	SHAREDCMD_UNUSED_237,
	SHAREDCMD_UNUSED_238,
	SHAREDCMD_UNUSED_239,
	SHAREDCMD_MAX,
} SharedCmdIDs;
AUTO_ENUM AEN_PREFIX(SHAREDCMD_);

typedef struct NetLink NetLink;

struct Packet {
	uint32_t id;
	uint8_t *data;
	int idx;      // read position
	int size;     // valid bytes; writes append here
	int max_size; // capacity of data
	const char *creation_file;
	int creation_line;
	uint32_t has_verify_data : 1;
	uint32_t assert_on_error : 1;
	uint32_t error_occurred : 1; // a read went past the end, or bad content
	uint32_t data_not_owned : 1;
};

#ifdef __cplusplus
extern "C" {
#endif

// A packet not tied to a link, 1024 bytes of capacity, no read-error
// assertion.
Packet *pktCreateTemp_dbg(NetLink *link, const char *file, int line);
#define pktCreateTemp(link) pktCreateTemp_dbg((link), __FILE__, __LINE__)
// A packet over the caller's buffer (not owned): size = length, read from 0.
Packet *pktCreateWithData(void *data, int length);
// Frees the packet and sets the variable to null; null is ignored.
void pktFree(Packet **pak);

// Appends the low n bits (1 to 32) as ceil(n/8) bytes, lowest first.
void pktPutBits(Packet *pak, int n, uint32_t value);
void pktPutBytes(Packet *pak, int count, const void *data);
// A NUL-terminated text; null writes the empty text.
void pktPutString(Packet *pak, const char *text);

// A read past the end sets the error flag, moves the read position to the
// end and gives 0, a null pointer or the empty text.
uint32_t pktGetBits(Packet *pak, int n);
// Copies count bytes into dest (null: skips them).
void pktGetBytes(Packet *pak, int count, void *dest);
// The next count bytes inside the packet, or null on a read error.
const void *pktGetBytesTemp(Packet *pak, int count);
// Address of the next NUL-terminated text inside the packet (valid while the
// packet lives and is not written); the empty text at the end or on a read
// error.
const char *pktGetStringTemp(Packet *pak);

bool pktEnd(const Packet *pak);           // everything read
int pktGetSize(const Packet *pak);        // 0 for null
int pktGetRemaining(const Packet *pak);   // size - idx
// True when at least n more bytes remain to be read.
bool pktCheckRemaining(const Packet *pak, int n);
// Marks bad content found by a reader of a higher layer.
void pktSetErrorOccurred(Packet *pak, const char *message);

#ifdef __cplusplus
}
#endif
