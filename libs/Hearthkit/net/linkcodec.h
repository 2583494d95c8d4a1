// The per-link records of the wire codec: the compression record (one zlib
// stream per direction, the send verify stream, the compression debug
// buffers), the encryption record (key agreement values and the two RC4
// states) and the CRAZY_DEBUGGING rings, with their release.
//
// The handshake (nethandshake) creates the records; the send and receive
// framing (netsendthread, netreceive) use them; linkFree releases them.
#pragma once

#include <stdint.h>

#include "crypt.h"
#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

struct z_stream_s;
struct RingStream;

// One compression debug buffer: a snapshot of the deflate state and the
// input chunks fed to it since (each: chunk length, frame size, flush word,
// then the bytes).
typedef struct LinkCompressDebugBuffer {
	struct z_stream_s *snapshot; // deflateCopy of the send stream, or null
	uint8_t *buffer;
	int buffer_size;
	int buffer_pos;
} LinkCompressDebugBuffer;

typedef struct LinkCompression {
	struct z_stream_s *send;        // deflate at netCompressLevel
	struct z_stream_s *send_verify; // inflate over our own output (netVerifySendZstream), or null
	struct RingStream *SendCompress;
	struct z_stream_s *recv;        // inflate
	struct RingStream *RecvCompress;
	LinkCompressDebugBuffer debug[2];
	int debug_index;      // the current debug buffer, 0 or 1
	int debug_in_use;
	int send_level0;      // the send stream runs at level 0 (a no_compress packet)
} LinkCompression;

typedef struct LinkEncryption {
	uint8_t private_value[CRYPT_DH_PRIVATE_SIZE];
	uint8_t public_value[CRYPT_DH_PUBLIC_SIZE];
	uint8_t secret[CRYPT_DH_SECRET_SIZE];
	CryptRc4State *send; // created when encryption starts
	CryptRc4State *recv;
} LinkEncryption;

// Deflate level of every link, clamped to 0 to 9 where used (4; the
// setting of the handshake, which creates the streams).
extern int netCompressLevel;
// A second inflate stream checks every link's send stream (off).
extern int netVerifySendZstream;
int netCompressLevelClamped(void);
// The zlib allocator of the link streams (tracked, charged to file).
void *linkZlibAlloc(void *opaque, unsigned items, unsigned size);
void linkZlibFree(void *opaque, void *address);

static inline LinkCompression *linkCompression(const NetLink *link)
{
	return (LinkCompression *)link->compression;
}
static inline LinkEncryption *linkEncryption(const NetLink *link)
{
	return (LinkEncryption *)link->encryption;
}

// Ends the zlib streams, frees the debug buffers and rings; null ignored.
void linkCompressionDestroy(LinkCompression *compression);
// Wipes the key material and frees the cipher states; null ignored.
void linkEncryptionDestroy(LinkEncryption *encryption);
// Releases the link's compression and encryption records and its rings.
void linkCodecRelease(NetLink *link);

// The CRAZY_DEBUGGING rings, each keeping the last 1 MB written.
typedef enum LinkDebugRing {
	LINK_RING_SEND_EARLY,    // "CrazyDebuggingSendEarly": frames as queued
	LINK_RING_SEND_COMPRESS, // "CrazyDebuggingSendCompress": their compressed bytes
	LINK_RING_SEND_LATE,     // "CrazyDebuggingSendLate": bytes written to the socket
	LINK_RING_RECV_COMPRESS, // "CrazyDebuggingRecvCompress": received, decrypted, not inflated
	LINK_RING_RECV,          // "CrazyDebuggingRecv": received, decrypted and inflated
	LINK_RING_COUNT
} LinkDebugRing;

#define LINK_DEBUG_RING_SIZE 1048576

const char *linkDebugRingName(int ring);
// The ring (null until first written).
struct RingStream *linkDebugRing(NetLink *link, int ring);
// Appends to the ring, creating it on first write (the compress rings need
// the compression record and are skipped without it).
void linkDebugRingWrite(NetLink *link, int ring, const void *bytes, int count);
// Writes each existing ring to its debug file (a CRAZY_DEBUGGING link, when
// it is closed).
void linkWriteDebugRings(NetLink *link);

// The largest frame the link accepts (LINK_DEFAULT_MAX_FRAME_SIZE unless set).
int linkGetMaxFrameSize(const NetLink *link);
// bytes <= 0 restores the default.
void linkSetMaxFrameSize(NetLink *link, int bytes);

#ifdef __cplusplus
}
#endif
