// Packet: one message on a link, or a growable byte buffer without one,
// written field by field and read back in the same order.
//
// Minimal: only the string read that the EString bridges call is here; the
// record, creation, the write and read calls and the wire framing come later
// behind these names.
#pragma once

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

#ifdef __cplusplus
extern "C" {
#endif

// Address of the next NUL-terminated text inside the packet (valid while the
// packet lives and is not read further); the empty text at the end or on a
// read error. Nothing can be written into a packet yet, so every read is at
// the end: the empty text.
const char *pktGetStringTemp(Packet *pak);

#ifdef __cplusplus
}
#endif
