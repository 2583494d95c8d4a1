// The RPC messages on a link: one packet with link command 223 and a 32-bit
// sub-command (VeldaneRPCPacketCmd), and the REQUEST and RESPONSE bodies.
//
// REQUEST: the request struct (safe send), a 32-bit count of struct args,
// then per struct arg its table name, a has-struct bit and the struct.
// RESPONSE: the response struct, a has-struct bit and the struct value.
// Receive problems become errors on the request or response.
#pragma once

#include "VeldaneRPC.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Packet Packet;
typedef struct NetLink NetLink;

Packet *VeldaneRPC_CreatePacket(NetLink *link, int subCommand);
void VeldaneRPCRequest_PutInPacket(VeldaneRPCRequest *request, Packet *pak);
// From link L: the return address gets L's global name (and its safe form),
// the time received and L's access level. Null when nothing could be read.
VeldaneRPCRequest *VeldaneRPCRequest_GetFromPacket(Packet *pak, NetLink *link);
void VeldaneRPCResponse_PutInPacket(VeldaneRPCResponse *response, Packet *pak);
VeldaneRPCResponse *VeldaneRPCResponse_GetFromPacket(Packet *pak);

#ifdef __cplusplus
}
#endif
