// Packet: one message on a link, or a growable byte buffer without one,
// written field by field and read back in the same order.
//
// Minimal: only the string read that the EString bridges call is here; the
// record, creation, the write and read calls and the wire framing come later
// behind these names.
#pragma once

typedef struct Packet Packet;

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
