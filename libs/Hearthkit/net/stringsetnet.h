// A set of strings (the keys of a string-keyed StashTable) on a packet.
#pragma once

#include "packet.h"
#include "stashtable.h"

// Most keys a received set may carry; a peer's larger count is refused.
#define STRINGSET_MAX_COUNT 8192

// The key count (packed bits), then every key as a string, in the table's
// iteration order.
void stringSetSend(Packet *pak, StashTable table);
// A string-keyed table with keyMode holding the keys read (each at most 255
// bytes, no values). A count above STRINGSET_MAX_COUNT marks the packet bad
// and gives an empty table; reading stops at a read past the packet's end.
// A keyMode that does not copy keys gets StashDeepCopyKeys_ReleaseOnRemove.
StashTable stringSetReceive(Packet *pak, StashTableMode keyMode);
