// Prepared struct lists (the command parser's (table, struct) pairs) in a
// packet: a 32-bit count; when it is not zero the comment, then per pair the
// table's registered name, a presence bit and the struct as the struct
// sender writes it whole.
#pragma once

#include <stdbool.h>

#include "cmdread.h"

typedef struct Packet Packet;

// A null comment writes "(No comment specified for cmdParsePutStructListIntoPacket)".
void cmdParsePutStructListIntoPacket(Packet *pak, CmdParseStructListEntry ***list, const char *comment);
// Appends the pairs read to *list. On a failure ("Unknown TPI %s", "Failed
// ParserRecv for %s" into *error when error is given) the whole list is
// destroyed and false returned. untrusted receives as from an untrusted peer.
bool cmdParseGetStructListFromPacket(Packet *pak, CmdParseStructListEntry ***list, char **error, bool untrusted);
