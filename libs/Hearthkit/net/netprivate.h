// Records shared by the link layer's modules: the link record and the packet
// trackers' statistics.
//
// minimal: NetLink carries only the fields the packet layer reads and
// writes (flags, ID, packet counter, protocol and state bits, receive
// packet, close reason, packet sizing) and those the multiplexer and RPC
// layers and the safe struct send keep on a link (the multiplexer record,
// the sent and received field tables, the RPC access level); the sockets,
// queues, statistics and its field table come later in place, in this order.
#pragma once

#include <stdint.h>

#include "autorun.h"

typedef struct Packet Packet;
struct ParseTable;

// A table description received on a link: the local table and the
// sender's table list (null when the sender's table was identical).
typedef struct NetLinkReceivedTable {
	struct ParseTable *localTable;
	struct ParseTable **tableList;
} NetLinkReceivedTable;

// Negotiated options of a link.
typedef enum LinkFlags {
	LINK_RAW = 0x1,              // no handshake, no framing
	LINK_PACKET_VERIFY = 0x2,    // typed packet fields
	LINK_COMPRESS = 0x4,
	LINK_ENCRYPT = 0x8,
	LINK_FORCE_FLUSH = 0x10,
	LINK_ENCRYPT_OPTIONAL = 0x20,
	LINK_FAKE_LINK = 0x40,
	LINK_NO_COMPRESS = 0x80,
	LINK_CRC = 0x100,
	LINK_HTTP = 0x200,
	LINK_ALLOW_XMLRPC = 0x400,
	LINK_REPURPOSED_XMLRPC = 0x800,
	LINK_SMALL_LISTEN = 0x1000,
	LINK_MEDIUM_LISTEN = 0x2000,
	LINK_WAITING_FOR_SOCKS = 0x4000,
	LINK_SENT_SOCKS_REQ = 0x8000,
	LINK_CRAZY_DEBUGGING = 0x10000,
	LINK_FLUSH_PING_ACKS = 0x20000,
	LINK_TLS = 0x40000,
} LinkFlags;

typedef struct NetLink {
	int Type;
	int PushedType;
	int flags;  // LinkFlags
	int ID;     // process-wide link number, from 1 upward
	char IDString[12];
	int pak_id; // packets received so far
	uint32_t protocol : 4;
	uint32_t connected : 1;
	uint32_t Disconnected : 1;
	uint32_t user_disconnect : 1;
	uint32_t listening : 1;
	uint32_t no_compress : 1;
	uint32_t cleared_user_link_ptr : 1;
	uint32_t no_timeout : 1;
	uint32_t auto_ping : 1;
	uint32_t lost_user_data_ownership : 1;
	uint32_t notify_on_disconnect : 1;
	uint32_t not_trustworthy : 1;
	uint32_t called_linkFree : 1;
	uint32_t trans_server_link_to_multiplerxer : 1;
	Packet *recv_pak;                  // the packet being received into
	void *multiplexerLink;             // the multiplexer layer's record, not owned
	const char *disconnect_reason;     // first reason given for closing (literal or pooled)
	int pktsize_max;
	int default_pktsize;               // capacity of a new packet; 0 until first used
	struct ParseTable **ppSentTables;        // EArray: descriptions sent on this link
	NetLinkReceivedTable **ppReceivedTables; // EArray: descriptions received on it
	int VeldaneRPCAccessLevel;               // -1 at creation
} NetLink;

// Statistics of the packets of one capacity bucket.
typedef struct PacketTrackerBucket {
	int CurCount;
	int MaxCount;
	uint64_t TotalSent;
} PacketTrackerBucket;
AUTO_STRUCT;

#define PACKET_TRACKER_BUCKETS 16

// Statistics of the packets of one creation site.
typedef struct PacketTracker {
	const char *DescriptiveName; AST(KEY)
	uint64_t TotalCreated;
	uint64_t TotalSent;
	uint64_t TotalFreed;
	uint64_t TotalBytesSent;
	uint64_t LargestPacket;
	uint32_t LargestPacketTime; AST(DATESS2000)
	int CurCount;
	int MaxCount;
	PacketTrackerBucket le512bytes;
	PacketTrackerBucket le1K;
	PacketTrackerBucket le2K;
	PacketTrackerBucket le4K;
	PacketTrackerBucket le8K;
	PacketTrackerBucket le16K;
	PacketTrackerBucket le32K;
	PacketTrackerBucket le64K;
	PacketTrackerBucket le128K;
	PacketTrackerBucket le256K;
	PacketTrackerBucket le512K;
	PacketTrackerBucket le1M;
	PacketTrackerBucket le2M;
	PacketTrackerBucket le4M;
	PacketTrackerBucket le8M;
	PacketTrackerBucket gt8M;
} PacketTracker;
AUTO_STRUCT AST(FORMATSTRING("HTML_DEF_FIELDS_TO_SHOW = \"TotalCreated, TotalBytesSent\""));

typedef struct PacketTrackerList {
	PacketTracker **ppTrackers; // EArray; the first is "_All_Packets"
} PacketTrackerList;
AUTO_STRUCT;
