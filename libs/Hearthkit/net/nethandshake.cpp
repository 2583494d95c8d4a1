// The link handshake (see nethandshake.h).
#include <winsock2.h>
#include <windows.h>

#include "nethandshake.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "crypt.h"
#include "faststring.h"
#include "memtrack.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "superassert.h"

// Settles a link's options, encryption and compression by exchanging one text block in each
// direction. The client sends the text for its flags; the server parses it, combines the request
// with its listen's required and refused flags, answers with the result and sets up its records,
// and the client does the same from that answer. Writing the Encrypt line creates a link's key
// pair, so linkStartEncryption can only follow the sending of the link's own text. Parsed values
// point into the packet's block and last no longer than it does.
AUTO_MEMBUDGET("Networking");

int netCompressLevel = 4;
AUTO_CMD_INT(netCompressLevel, netCompressLevel) ACMD_ACCESSLEVEL(0);
int netVerifySendZstream;
AUTO_CMD_INT(netVerifySendZstream, netVerifySendZstream) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN
	ACMD_CATEGORY(commandline) ACMD_COMMENT("Use an additional zlib stream to verify the consistency of our send stream.");

static const char kBadHeader[] = "bad connection header";
// linkErrorRequiresEncrypt searches a client's stored error for "request encrypt", so these words
// must stay in the text.
static const char kMustEncrypt[] = "client must request encrypt";

// ---- Records --------------------------------------------------------------------------

static z_stream *newStream(void)
{
	// The zeroed record matters: inflateInit reads next_in and avail_in, which nobody sets before
	// the call.
	z_stream *s = (z_stream *)hkCalloc(1, sizeof(z_stream));
	s->zalloc = linkZlibAlloc;
	s->zfree = linkZlibFree;
	// zlib hands opaque to both allocator callbacks as their first argument, so they receive this
	// file's name.
	s->opaque = (voidpf)__FILE__;
	return s;
}

void linkInitCompression(NetLink *link)
{
	// A second call keeps the running streams: later data refers back to earlier data, so fresh
	// ones would lose step with the peer.
	if (!link || link->compression)
		return;
	LinkCompression *c = (LinkCompression *)hkCalloc(1, sizeof(LinkCompression));
	c->send = newStream();
	int result = deflateInit(c->send, netCompressLevelClamped());
	// clang-format off
	assert(result == 0);
	// clang-format on
	c->recv = newStream();
	result = inflateInit(c->recv);
	// clang-format off
	assert(result == 0);
	// clang-format on
	if (netVerifySendZstream) {
		// The setting is read only here, so changing it later does not affect a link that already
		// has its record.
		c->send_verify = newStream();
		inflateInit(c->send_verify);
	}
	link->compression = c;
}

static LinkEncryption *encryptionRecord(NetLink *link)
{
	if (!link->encryption)
		link->encryption = hkCalloc(1, sizeof(LinkEncryption));
	return linkEncryption(link);
}

int linkHandshakeValueValid(const char *escapedValue, uint8_t *out)
{
	if (!escapedValue)
		return 0;
	// One byte more than a value holds tells a long value from an exact one.
	char value[CRYPT_DH_PUBLIC_SIZE + 1];
	int n = strUnescapeToBuffer(escapedValue, (int)strlen(escapedValue), value, (int)sizeof(value), 0);
	if (n != CRYPT_DH_PUBLIC_SIZE)
		return 0;
	if (out)
		memcpy(out, value, CRYPT_DH_PUBLIC_SIZE);
	return 1;
}

int linkStartEncryption(NetLink *link, const char *escapedPeerValue)
{
	// Callers have checked the value already; this pass also yields the 64 raw bytes that the
	// agreement needs.
	uint8_t peer[CRYPT_DH_PUBLIC_SIZE];
	if (!linkHandshakeValueValid(escapedPeerValue, peer)) {
		linkQueueRemove(link, kBadHeader);
		return 0;
	}
	LinkEncryption *e = linkEncryption(link);
	if (!e) {
		// The peer turned encryption on, but this side sent no public value.
		linkQueueRemove(link, "encrypt without a key pair of our own");
		return 0;
	}
	if (!cryptMakeSharedSecret(e->secret, e->private_value, peer)) {
		linkQueueRemove(link, "key agreement refused the peer's public value");
		return 0;
	}
	if (!e->send)
		e->send = (CryptRc4State *)hkCalloc(1, sizeof(CryptRc4State));
	if (!e->recv)
		e->recv = (CryptRc4State *)hkCalloc(1, sizeof(CryptRc4State));
	// Both directions start from the same key, so one key setup is enough and the receive state
	// begins as a copy.
	cryptRc4Init(e->send, e->secret, 16);
	*e->recv = *e->send;
	return 1;
}

// ---- Connection text -------------------------------------------------------------------

static void appendText(char *buf, int size, int *length, const char *text)
{
	// Text that does not fit is cut, not refused. With size 10 and length 7, a 5-byte text gives n
	// = 2, and byte 9 is left for the terminator.
	int n = (int)strlen(text);
	if (*length + n >= size)
		n = size - 1 - *length;
	if (n <= 0)
		return;
	memcpy(buf + *length, text, (size_t)n);
	*length += n;
	buf[*length] = 0;
}

int linkSendEncryptLine(NetLink *link, char *buf, int size, int *length)
{
	LinkEncryption *e = encryptionRecord(link);
	// Each call overwrites the pair, so calling this again after the text went out would leave the
	// peer with a public value that no longer matches.
	if (!cryptMakeKeyPair(e->private_value, e->public_value))
		return 0;
	// Room for each of the 64 bytes to take two characters, plus the terminator: 129.
	char escaped[2 * CRYPT_DH_PUBLIC_SIZE + 1];
	// Not as a terminated text: the value may hold NUL bytes.
	int n = strEscapeToBuffer((const char *)e->public_value, CRYPT_DH_PUBLIC_SIZE, escaped, (int)sizeof(escaped) - 1, 0);
	escaped[n] = 0;
	appendText(buf, size, length, "Encrypt \"");
	appendText(buf, size, length, escaped);
	appendText(buf, size, length, "\"\n");
	return 1;
}

int linkHandshakeText(NetLink *link, char *buf, int size)
{
	if (!buf || size <= 0)
		return -1;
	int length = quick_sprintf(buf, size, "Veldane %d\n", (int)link->protocol);
	if (length < 0)
		length = 0;
	// A new option needs a row here and a branch in linkHandshakeParse. Encrypt has no row because
	// its line carries a value made per link.
	static const struct {
		int flag;
		const char *line;
	} kLines[] = {
		{LINK_PACKET_VERIFY, "PacketVerify 1\n"},
		{LINK_COMPRESS, "Compress 1\n"},
		{LINK_FORCE_FLUSH, "ForceFlush 1\n"},
		{LINK_CRC, "CRC 1\n"},
		{LINK_CRAZY_DEBUGGING, "CrazyDebugging 1\n"},
	};
	for (const auto &l : kLines)
		if (link->flags & l.flag)
			appendText(buf, size, &length, l.line);
	if ((link->flags & LINK_ENCRYPT) && !linkSendEncryptLine(link, buf, size, &length))
		return -1;
	appendText(buf, size, &length, "\r\n\r\n");
	return length;
}

static int sendText(NetLink *link, const char *text, int length)
{
	// The text travels without a NUL; the receiver adds its own in blockText.
	Packet *pak = pktCreateRawSize(link, length > 0 ? length : 1);
	pktPutBytesRaw(pak, text, length);
	return pktSendRaw(&pak);
}

int linkSendHandshake(NetLink *link)
{
	if (!link)
		return 0;
	char text[LINK_HANDSHAKE_TEXT_SIZE];
	int length = linkHandshakeText(link, text, (int)sizeof(text));
	if (length < 0) {
		linkQueueRemove(link, "no key pair for the Encrypt line");
		return 0;
	}
	return sendText(link, text, length);
}

// ---- Parsing ----------------------------------------------------------------------------

int linkHandshakeParse(NetLink *link, char *text, int *flagsOut, int *protocolOut, char **encryptValue, char **errorText)
{
	(void)link;
	int flags = 0, valid = 0;
	if (encryptValue)
		*encryptValue = NULL;
	if (errorText)
		*errorText = NULL;
	char *line = text;
	while (line && *line) {
		char *args[3] = {NULL, NULL, NULL};
		char *rest = NULL;
		int n = tokenizeLineQuoted(line, args, 2, &rest);
		// Moved on before the token count is checked, so a skipped line cannot be read again
		// forever.
		line = rest;
		if (n != 2)
			continue;
		const char *key = args[0];
		if (!fast_stricmp(key, "Veldane")) {
			if (protocolOut)
				*protocolOut = atoi(args[1]);
			// Of a Veldane and an Error line, the later one decides whether the text is valid.
			valid = 1;
		} else if (!fast_stricmp(key, "PacketVerify")) {
			// Only this option looks at its value; the other flags are set by the presence of
			// their key.
			if (atoi(args[1]) == 1)
				flags |= LINK_PACKET_VERIFY;
		} else if (!fast_stricmp(key, "Encrypt")) {
			flags |= LINK_ENCRYPT;
			if (encryptValue)
				*encryptValue = args[1];
		} else if (!fast_stricmp(key, "Compress")) {
			flags |= LINK_COMPRESS;
		} else if (!fast_stricmp(key, "ForceFlush")) {
			flags |= LINK_FORCE_FLUSH;
		} else if (!fast_stricmp(key, "CRC")) {
			flags |= LINK_CRC;
		} else if (!fast_stricmp(key, "CrazyDebugging")) {
			flags |= LINK_CRAZY_DEBUGGING;
		} else if (!fast_stricmp(key, "Error")) {
			valid = 0;
			if (errorText)
				*errorText = args[1];
		}
	}
	if (flagsOut)
		*flagsOut = flags;
	return valid;
}

// The NUL-terminated block a packet holds.
static char *blockText(Packet *pak)
{
	if (!pak || !pak->data)
		return NULL;
	// The terminator needs a byte past the data, so a full packet grows by one. The size stays as
	// it was, and the NUL does not count as received.
	if (pak->size >= pak->max_size && !pktGrow(pak, 1))
		return NULL;
	pak->data[pak->size] = 0;
	return (char *)pak->data;
}

static void setVerifyMode(NetLink *link)
{
	// A receive packet may exist from before the flags were settled, so it is brought in line with
	// them.
	if (link->recv_pak)
		link->recv_pak->has_verify_data = (link->flags & LINK_PACKET_VERIFY) ? 1 : 0;
}

void linkHandshakeClientReply(NetLink *link, Packet *pak)
{
	char *text = blockText(pak);
	if (!link || !text)
		return;
	int flags = 0, protocol = 0;
	char *value = NULL, *error = NULL;
	// A text without a valid header leaves the link unconnected with its flags untouched; only an
	// Error line leaves a trace.
	if (!linkHandshakeParse(link, text, &flags, &protocol, &value, &error)) {
		if (error)
			linkSetError(link, error);
		return;
	}
	if ((flags & LINK_ENCRYPT) && !linkHandshakeValueValid(value, NULL)) {
		linkQueueRemove(link, kBadHeader);
		return;
	}
	// The server's decision replaces the client's request.
	link->flags = flags;
	setVerifyMode(link);
	link->protocol = (uint32_t)protocol;
	// Set before the key agreement, so a failure there makes linkQueueRemove treat this as a
	// connected link and run the disconnect hooks.
	link->connected = 1;
	if ((flags & LINK_ENCRYPT) && !linkStartEncryption(link, value))
		return;
	if (flags & LINK_COMPRESS)
		linkInitCompression(link);
}

static void sendError(NetLink *link, const char *message)
{
	char text[LINK_HANDSHAKE_ERROR_SIZE];
	int length = quick_sprintf(text, sizeof(text), "Error \"%s\"\n\r\n\r\n", message);
	// The result may be negative or exceed the buffer when the text was cut; strlen then gives
	// what is really there.
	if (length < 0 || length >= (int)sizeof(text))
		length = (int)strlen(text);
	sendText(link, text, length);
}

void netFirstServerPacket(NetLink *link, Packet *pak)
{
	if (!link)
		return;
	char *text = blockText(pak);
	int clientFlags = 0, clientProtocol = 0;
	char *value = NULL;
	const char *error = NULL;
	int required = link->listen ? link->listen->required_flags : 0;
	int refused = link->listen ? link->listen->refused_flags : 0;
	if (!text || !linkHandshakeParse(link, text, &clientFlags, &clientProtocol, &value, NULL))
		error = kBadHeader;
	else if ((clientFlags & LINK_ENCRYPT) && !linkHandshakeValueValid(value, NULL))
		error = kBadHeader; // never written past its buffer
	else if ((required & LINK_ENCRYPT) && !(required & LINK_ENCRYPT_OPTIONAL) && !(clientFlags & LINK_ENCRYPT))
		error = kMustEncrypt;
	if (error) {
		sendError(link, error);
		// Dropped as linkRemove_wReason drops it; the link stays valid for the
		// receive pass running on it, and the comm frees it.
		link->cleared_user_link_ptr = 1;
		linkQueueRemove(link, "hit fail: in netFirstServerPacket");
		return;
	}
	// With LINK_ENCRYPT_OPTIONAL, encryption is left to the client: required flags of encrypt,
	// optional and compress force only compress.
	int forced = (required & LINK_ENCRYPT_OPTIONAL) ? required & ~(LINK_ENCRYPT | LINK_ENCRYPT_OPTIONAL) : required;
	// Forced flags are added after the refused ones are taken out, so a flag in both sets ends up
	// on.
	link->flags = (clientFlags & ~refused) | forced;
	setVerifyMode(link);
	// The unsigned comparison also catches negative numbers: 1 stays 1, while 5 and -1 both become
	// 2.
	link->protocol = (unsigned)clientProtocol < LINK_PROTOCOL_CURRENT ? (uint32_t)clientProtocol : LINK_PROTOCOL_CURRENT;
	// The answer is built from link->flags, so these must be final here.
	if (!linkSendHandshake(link))
		return;
	if ((link->flags & LINK_ENCRYPT) && !linkStartEncryption(link, value))
		return;
	if (link->flags & LINK_COMPRESS)
		linkInitCompression(link);
	// Set last, so a key agreement that fails above closes a link that never counted as connected.
	link->connected = 1;
}
