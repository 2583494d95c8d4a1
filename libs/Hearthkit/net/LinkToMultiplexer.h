// The client side of a link to a message multiplexer: a relay server that
// lets several programs share one link. A client registers, receives its
// index, then sends packets addressed to other clients' indexes, which the
// multiplexer forwards.
//
// Every message is a link packet with the command SHAREDCMD_MULTIPLEX whose
// first bit tells control (1) from data (0); control messages carry a 4-bit
// type (MultiplexControl), data messages the source index (32 bits), the
// destination index (32 bits), the packed inner command and the inner
// message. A record belongs to the thread that created it and pumps it;
// the handlers run on that thread from inside the pump.
#pragma once

#include <stdint.h>

#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LinkToMultiplexer LinkToMultiplexer;
struct PacketTracker;

// The comms of multiplexer links: one per comm index below this.
#define MULTIPLEX_CONST_ID_MAX 3

typedef enum MultiplexControl {
	MULTIPLEX_REGISTER = 0,        // packed GlobalType, packed id, name, wanted ids + 1 (packed), 0
	MULTIPLEX_INDEX_ASSIGNED = 1,  // bits 32 index
	MULTIPLEX_REGISTER_FAILED = 2, // string reason
	MULTIPLEX_CLIENT_GONE = 3,     // bits 32 index
	MULTIPLEX_PING = 6,            // bits 64 milliseconds since 2000
	MULTIPLEX_PING_ANSWER = 7,     // the same time
} MultiplexControl;

typedef void (*MultiplexMessageHandler)(Packet *pak, int innerCmd, int sourceIndex, LinkToMultiplexer *record);
typedef void (*MultiplexClientGoneHandler)(int index, LinkToMultiplexer *record);
typedef void (*MultiplexConnectionLostHandler)(LinkToMultiplexer *record);
typedef void (*MultiplexReplyHandler)(Packet *pak, int innerCmd, NetLink *link, void *userData);

struct LinkToMultiplexer {
	NetComm *comm;
	NetLink *link;
	int32_t myIndex; // -1 until the multiplexer assigns one
	MultiplexMessageHandler messageHandler;
	MultiplexClientGoneHandler clientGoneHandler;
	MultiplexConnectionLostHandler connectionLostHandler;
	uint8_t waitingForIndex;
	void *userData; // given to the awaited-reply handler
	int awaitedCmd; // 0: none
	MultiplexReplyHandler awaitedHandler;
	uint8_t replyReceived;
	char **errorText; // EString that failures are written to, or null
	uint8_t connectionLostReported;
	uint8_t linkDisconnected; // set by the link's disconnect callback
	uint8_t registerFailed;   // the multiplexer refused the registration
};

// Connects, registers and waits for the index: the record, or null with the
// reason in *errorText (when given; each text replaces what it held).
// wantedIds ends with -1 (null: none); commIndex below
// MULTIPLEX_CONST_ID_MAX; receiveStatsName is accepted for the caller's
// receive statistics.
LinkToMultiplexer *ConnectToMultiplexer(const char *host, int port, int linkFlags,
	MultiplexMessageHandler messageHandler, const char *receiveStatsName, MultiplexClientGoneHandler clientGoneHandler,
	MultiplexConnectionLostHandler connectionLostHandler, const int *wantedIds, int commIndex, void *userData,
	const char *name, char **errorText);
// A data packet to the destination index with the inner command, for the
// caller to fill and send (pktSend); null when the record or its link is
// gone. tracker may be null.
Packet *CreateMultiplexedPacket(LinkToMultiplexer *record, int destIndex, int innerCmd, struct PacketTracker *tracker);
// Sends a ping with the current milliseconds since 2000; the answer prints
// its round trip.
void PingMultiplexer(LinkToMultiplexer *record);
// Pumps the comm once while the link lives; otherwise calls the
// connection-lost handler, once.
void UpdateLinkToMultiplexer(LinkToMultiplexer *record);
// Pumps until a data message with the inner command arrives (handled by
// handler instead of the message handler) or the time-out passes; whether it
// arrived.
int WaitForMultiplexedReply(LinkToMultiplexer *record, int innerCmd, MultiplexReplyHandler handler,
	float timeoutSeconds);
// Removes the link ("DestroyLinkToMultiplexer") and frees the record.
void DestroyLinkToMultiplexer(LinkToMultiplexer *record);

#ifdef __cplusplus
}
#endif
