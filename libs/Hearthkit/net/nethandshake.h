// The text handshake of a link: the connection text in both directions,
// the server's rules for combining the client's request with its listen,
// the client's handling of the answer, and the creation of the compression
// and encryption records.
//
// Connection text (one raw packet, no frame; lines end in "\n", the block
// in "\r\n\r\n"): "Veldane %d\n", then "PacketVerify 1\n", "Compress 1\n",
// "ForceFlush 1\n", "CRC 1\n", "CrazyDebugging 1\n" and "Encrypt \"%s\"\n"
// (the escaped 64-byte public value) for the flags the sender has. Error
// answer: "Error \"%s\"\n\r\n\r\n".
#pragma once

#include "linkcodec.h"
#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

// The protocol number a client starts with and a server answers at most.
#define LINK_PROTOCOL_CURRENT 2
// The receiver refuses a handshake block longer than this (a real one
// needs under 2 KB).
#define LINK_HANDSHAKE_MAX_SIZE 65536
// The connection text and the error answer are built in buffers of these
// sizes.
#define LINK_HANDSHAKE_TEXT_SIZE 1200
#define LINK_HANDSHAKE_ERROR_SIZE 200

// The connection text for the link's flags and protocol into buf; makes
// the key pair for the Encrypt line (linkSendEncryptLine). Returns the
// length, or -1 when no key pair could be made.
int linkHandshakeText(NetLink *link, char *buf, int size);
// Appends "Encrypt \"%s\"\n" with a new public value of the link (the
// encryption record is created on first use) at buf + *length. Returns 0
// when the key pair could not be made.
int linkSendEncryptLine(NetLink *link, char *buf, int size, int *length);
// Sends the connection text as a raw packet; returns whether it went out.
// A link whose key pair cannot be made is closed.
int linkSendHandshake(NetLink *link);
// Reads a connection text (cut in place). flags, protocol, encrypt value
// (still escaped, inside text) and error text (inside text) are set from
// its lines; each out may be null. Returns whether the text is a valid
// header.
int linkHandshakeParse(NetLink *link, char *text, int *flags, int *protocol, char **encryptValue, char **errorText);
// The client's handling of the server's answer (the NUL-terminated block in
// packet): a valid answer replaces the link's flags and protocol and
// connects it; an error answer is kept as the link's error.
void linkHandshakeClientReply(NetLink *link, Packet *pak);
// The server's handling of a client's text: answers with the options in
// force and connects the link, or sends the error answer and drops it.
void netFirstServerPacket(NetLink *link, Packet *pak);
// Agrees the secret with the peer's escaped public value and keys both RC4
// states. A value that does not unescape to exactly 64 bytes, a link
// without its own key pair or a refused value closes the link; returns 0
// then.
int linkStartEncryption(NetLink *link, const char *escapedPeerValue);
// Creates the compression record once.
void linkInitCompression(NetLink *link);
// The escaped value unescapes to exactly 64 bytes (into out when not null).
int linkHandshakeValueValid(const char *escapedValue, uint8_t *out);

#ifdef __cplusplus
}
#endif
