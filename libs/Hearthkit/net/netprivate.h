// Records shared by the link layer's modules: the link record, its types
// and flags, and the packet trackers' statistics.
//
// NetLink's send queues, lag and file-sending records are opaque pointers
// here; their modules own their layout. The encryption and compression
// records are laid out in linkcodec.h.
//
// minimal: NetListen holds the fields the handshake and the receive path
// read; the comm that creates and runs listens comes later.
#pragma once

#include <stdint.h>

#include "autorun.h"

typedef struct Packet Packet;
typedef struct NetListen NetListen;
struct ParseTable;

// A table description received on a link: the local table and the
// sender's table list (null when the sender's table was identical).
typedef struct NetLinkReceivedTable {
	struct ParseTable *localTable;
	struct ParseTable **tableList;
} NetLinkReceivedTable;

// Full-buffer policy and nominal maximum send buffer of a link.
typedef enum LinkType {
	LINKTYPE_FLAG_DISCONNECT_ON_FULL = 0x1,
	LINKTYPE_FLAG_SLEEP_ON_FULL = 0x2,
	LINKTYPE_FLAG_RESIZE_AND_WARN = 0x8,
	LINKTYPE_FLAG_NO_ALERTS_ON_FULL_SEND_BUFFER = 0x10,
	LINKTYPE_FLAG_CRITICAL_ALERTS_ON_RESIZE_AND_DISCONNECT = 0x20,
	LINKTYPE_SIZE_500K = 0x100,
	LINKTYPE_SIZE_1MEG = 0x200,
	LINKTYPE_SIZE_2MEG = 0x300,
	LINKTYPE_SIZE_5MEG = 0x400,
	LINKTYPE_SIZE_10MEG = 0x500,
	LINKTYPE_SIZE_20MEG = 0x600,
	LINKTYPE_SIZE_100MEG = 0x700,
	LINKTYPE_DEFAULT = 0x20a,
	LINKTYPE_SHARD_CRITICAL_500K = 0x10a,
	LINKTYPE_SHARD_CRITICAL_1MEG = 0x20a,
	LINKTYPE_SHARD_CRITICAL_2MEG = 0x30a,
	LINKTYPE_SHARD_CRITICAL_5MEG = 0x40a,
	LINKTYPE_SHARD_CRITICAL_10MEG = 0x50a,
	LINKTYPE_SHARD_CRITICAL_20MEG = 0x60a,
	LINKTYPE_SHARD_CRITICAL_100MEG = 0x70a,
	LINKTYPE_SHARD_NONCRITICAL_500K = 0x109,
	LINKTYPE_SHARD_NONCRITICAL_1MEG = 0x209,
	LINKTYPE_SHARD_NONCRITICAL_2MEG = 0x309,
	LINKTYPE_SHARD_NONCRITICAL_5MEG = 0x409,
	LINKTYPE_SHARD_NONCRITICAL_10MEG = 0x509,
	LINKTYPE_SHARD_NONCRITICAL_20MEG = 0x609,
	LINKTYPE_SHARD_NONCRITICAL_100MEG = 0x709,
	LINKTYPE_SHARD_NONCRITICAL_ALERTS_500K = 0x129,
	LINKTYPE_SHARD_NONCRITICAL_ALERTS_1MEG = 0x229,
	LINKTYPE_SHARD_NONCRITICAL_ALERTS_2MEG = 0x329,
	LINKTYPE_SHARD_NONCRITICA_ALERTSL_5MEG = 0x429,
	LINKTYPE_SHARD_NONCRITICAL_ALERTS_10MEG = 0x529,
	LINKTYPE_SHARD_NONCRITICAL_ALERTS_20MEG = 0x629,
	LINKTYPE_SHARD_NONCRITICAL_ALERTS_100MEG = 0x729,
	LINKTYPE_TOUNTRUSTED_500K = 0x101,
	LINKTYPE_TOUNTRUSTED_1MEG = 0x201,
	LINKTYPE_TOUNTRUSTED_2MEG = 0x301,
	LINKTYPE_TOUNTRUSTED_5MEG = 0x401,
	LINKTYPE_TOUNTRUSTED_10MEG = 0x501,
	LINKTYPE_TOUNTRUSTED_20MEG = 0x601,
	LINKTYPE_TOUNTRUSTED_100MEG = 0x701,
	LINKTYPE_USES_FULL_SENDBUFFER = 0x212,
	LINKTYPE_HTTP_SERVER = 0x212,
} LinkType;
AUTO_ENUM AEN_PREFIX(LINKTYPE_);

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
AUTO_ENUM AEN_PREFIX(LINK_);

typedef enum CommConnectFSMStatus {
	COMMFSMSTATUS_SUCCEEDED = 0 AEN_NAME(SUCCEEDED),
	COMMFSMSTATUS_STILL_TRYING = 1 AEN_NAME(STILL_TRYING),
	COMMFSMSTATUS_FAILED = 2 AEN_NAME(FAILED),
	COMMFSMSTATUS_DONE = 3 AEN_NAME(DONE),
} CommConnectFSMStatus;
AUTO_ENUM;

// Counters of one direction: the real_ ones count what crossed the socket,
// the others what the packet layer delivered.
typedef struct LinkDir {
	int64_t bytes;
	int64_t real_bytes;
	int packets;
	int real_packets;
	int last_time_ms; // recv: the comm's receive-pass time of the last data
} LinkDir;
AUTO_STRUCT;

#define LINK_PING_HISTORY 64

// One ping of a link: filled when it is sent, completed by its
// acknowledgement.
typedef struct LinkPingHistory {
	uint32_t ping_id;          // the send direction's real_packets
	uint32_t sent_ticks;       // CPU ticks at the send
	float round_trip;          // seconds, set by the acknowledgement
	uint32_t bytes_queued;     // queued since the last ping or flush
	uint32_t recv_bytes;
	uint32_t recv_real_bytes;
	uint32_t sent_bytes;
	uint32_t sent_real_bytes;
} LinkPingHistory;

typedef struct LinkStats {
	LinkDir send;
	LinkDir recv;
	LinkPingHistory ping_history[LINK_PING_HISTORY]; AST(NO_AST)
	int history_idx;            // last written entry, modulo 64
	int last_recv_idx;          // last entry an acknowledgement completed
} LinkStats;
AUTO_STRUCT;

// IPv4 socket address, laid out as sockaddr_in (network order fields).
typedef struct NetLinkAddr {
	uint16_t family;
	uint16_t port;
	uint32_t ip; AST(IP)
	uint8_t zero[8]; AST(NO_AST)
} NetLinkAddr;
AUTO_STRUCT;

typedef struct NetLink {
	NetLinkAddr addr;   // the peer (the proxy when a SOCKS proxy is used)
	uintptr_t sock; AST(INT)     // -1 when closed
	int Type;           // LinkType
	int PushedType;
	int flags;          // LinkFlags
	int ID;             // process-wide link number, from 1 upward
	char IDString[12];
	int pak_id;         // packets received so far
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
	int sent_sleep_alert;
	int sendbuf_full;
	int sendbuf_was_full;
	int shuttingDown;
	int sentResizeAlert;               // resize alerts sent (at most 3)
	NetListen *listen; AST(NO_AST)                 // not owned
	Packet *recv_pak; AST(NO_AST)                  // the packet being received into
	Packet *send_head; AST(NO_AST)                 // framed packets waiting for a flush (send thread only)
	Packet *send_tail; AST(NO_AST)
	int64_t bytes_since_flush;         // queued since the last flush (and, for pings, since the last ping)
	void *user_data; AST(NO_AST)                   // owned unless lost_user_data_ownership
	void *multiplexerLink; AST(NO_AST)             // the multiplexer layer's record, not owned
	void *encryption; AST(NO_AST)
	void *compression; AST(NO_AST)
	char *error;                       // owned: the server's handshake error text
	float timeout;                     // seconds; 0 = none
	int keep_alive_interval_seconds;
	int keep_alive_prev_milliseconds;
	int ping_recv_count;
	int ping_ack_recv_count;
	int compressed_bytes_recv_since_ping_ack;
	int uncompressed_bytes_recv_since_ping_ack;
	int max_sendbuf;
	int max_recvbuf;
	int bytesWaitingToRecv;
	int curr_sendbuf;
	int curr_recvbuf;                  // 0 = not read yet
	int wsaRecvResult;
	int wsaRecvError;                  // the code shown in disconnect texts
	int sendBytesSent;
	int sendError;
	int noMoreSending;
	int full_count;
	volatile long outbox;              // commands queued to the send thread
	int flush_limit;
	void *send_thread; AST(NO_AST)                 // not owned
	LinkStats stats;
	void *lagged_packets; AST(NO_AST)
	int lag;
	int lag_vary;
	int raw_data_left;
	int recv_seq_id;
	int sent_seq_id;
	int disconnect_timer;
	const char *disconnect_reason; AST(NO_AST)     // first reason given for closing (literal or pooled)
	int deliberate_data_corruption_freq;
	int deliberate_packet_disconnect;
	int pktsize_max;
	int default_pktsize;               // capacity of a new packet; 0 until first used
	const char *creationFile; AST(NO_AST)          // not owned
	int creationLine;
	int received_abort_count;
	char debugName[128];
	void *debug_rings[3]; AST(NO_AST)
	char *capture; AST(NO_AST)                     // EString
	struct ParseTable **ppSentTables; AST(NO_AST)        // EArray: descriptions sent on this link
	NetLinkReceivedTable **ppReceivedTables; AST(NO_AST) // EArray: descriptions received on it
	uint32_t proxy_true_host; AST(IP)
	uint16_t proxy_true_port;
	void *file_send_state; AST(NO_AST)
	void *file_recv_state; AST(NO_AST)
	void (*sendbuf_full_cb)(struct NetLink *link); AST(NO_AST)
	void (*resize_cb)(struct NetLink *link, int new_size); AST(NO_AST)
	void *ReceiveStats; AST(NO_AST)
	char *GlobalName;                  // owned
	int VeldaneRPCAccessLevel;         // -1 at creation
	void **GuaranteedDeliveryManagers; AST(NO_AST) // EArray, not owned
	void *tls_session; AST(NO_AST)                 // TlsSession, made on first use (nettls.h)
	int tls_end;                       // why the session ended (nettls.cpp); 0 while it runs
	int max_frame_size;                // declared frame lengths above it close the link; 0 = LINK_DEFAULT_MAX_FRAME_SIZE
	Packet *memory_out; AST(NO_AST)                // memory transport: socket writes append here instead (not owned)
	int sendbuf_capped;                // a resize did not grow the send buffer: treat it as full at its maximum
	uint32_t socket_writes;            // writes handed to the transport (one per send call)
	Packet *iocp_read; AST(NO_AST)                 // completion-port path: the packet receives are posted into
} NetLink;
AUTO_STRUCT AST(FORMATSTRING("HTML_DEF_FIELDS_TO_SHOW = \"DebugName, Type, outbox, full_count, curr_sendbuf, stats.send.bytes, stats.recv.bytes\""));

// Frames longer than this close the link unless linkSetMaxFrameSize says
// otherwise (one length word must not take all memory).
#define LINK_DEFAULT_MAX_FRAME_SIZE (64 * 1024 * 1024)

typedef void (*LinkMsgCallback)(Packet *pak, int cmd, struct NetLink *link, void *user_data);
typedef void (*LinkCallback)(struct NetLink *link, void *user_data);

// A listen of a comm; a client link has a private one whose listen_sock is
// -1.
struct NetListen {
	void *userData;                 // set by its user; not owned
	LinkCallback connect_cb;
	LinkCallback disconnect_cb;
	LinkMsgCallback message_cb;
	int port;
	int user_data_size;             // bytes allocated per link when the connect callback runs
	uintptr_t listen_sock;          // -1 for the private listen of a client link
	int accept_ready;               // the pass's wait found a connection waiting
	struct NetComm *comm;
	struct NetLink **links;         // EArray
	struct NetLink **linksWithLaggedPackets; // EArray
	int required_flags;             // LinkFlags forced on every link
	int refused_flags;              // LinkFlags a client may not request
	uint32_t bind_address;
	int type;                       // LinkType
	const char *creationFile;
	int creationLine;
	void *receive_stats;
	void *pTlsCertificate;
	struct NetLink **larva;         // EArray: accepts posted on the completion port
};

// The context of a program's links (netcomm.h); the send threads read its
// send time-out.
typedef struct NetComm {
	uint32_t owner_thread;
	void *completionPort;              // none on the plain-socket path
	NetListen **listens;               // EArray, with the private listen of each client link
	NetLink **removeLinks;             // EArray: queued by linkQueueRemove
	NetLink **flushedDisconnects;      // EArray: closing after a flush
	int timeout_msecs;                 // wait of one receive pass
	void **send_threads;               // EArray
	int send_thread_counter;
	uint32_t last_check_ms;            // last time-out and keep-alive pass
	const char *monitoring_file;       // who is inside a pass now
	int monitoring_line;
	uint32_t monitoring_thread;
	int inline_send_thread;            // created with no send threads
	int test_disconnect_flags;
	uint32_t test_disconnect_timer;
	float test_disconnect_period;
	int test_disconnect_chance;
	float send_timeout;                // seconds; 0 at creation
	int receive_budget;                // ms; 100 when 0
	uint32_t proxy_ip;
	uint16_t proxy_port;
	uint32_t last_recv_pass_ms;
	uint32_t frame_tick_ms;            // 0 = off
	void *read_set;                    // the plain-socket pass's select set (owned)
	int read_set_capacity;             // sockets it holds room for
	int accepts_polled;                // this pass's wait polled the listens (their accept_ready says)
} NetComm;

// Statistics of the packets of one capacity bucket.
// The 64-bit counters are changed with interlocked operations: aligned to
// 8 (and the trackers to a cache line) none of them spans two lines, which
// would lock the bus on every packet.
typedef struct PacketTrackerBucket {
	int CurCount;
	int MaxCount;
	alignas(8) uint64_t TotalSent;
} PacketTrackerBucket;
AUTO_STRUCT;

#define PACKET_TRACKER_BUCKETS 16

// Statistics of the packets of one creation site.
typedef struct PacketTracker {
	const char *DescriptiveName; AST(KEY)
	alignas(8) uint64_t TotalCreated;
	alignas(8) uint64_t TotalSent;
	alignas(8) uint64_t TotalFreed;
	alignas(8) uint64_t TotalBytesSent;
	alignas(8) uint64_t LargestPacket;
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
