// Test helper: a link over memory. What the link writes (handshake text,
// framed packets) collects in `out`; `feed` hands bytes to it as one read
// of its transport and records every frame it dispatches.
//
//   HkMemLink client(LINK_CRC | LINK_COMPRESS), server(0, true);
//   linkSendHandshake(client.link);
//   server.feed(client.takeOut());            // the server answers
//   client.feed(server.takeOut());            // both connected
//   client.feed(server.frame(7, {1, 2, 3}));  // one frame: cmd 7, body 1 2 3
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "linkcodec.h"
#include "nethandshake.h"
#include "netlink.h"
#include "netreceive.h"
#include "netsendthread.h"
#include "packet.h"

using HkBytes = std::vector<uint8_t>;

struct HkFrame {
	int cmd;
	HkBytes body; // the bytes behind the command, to the frame's end
	uint32_t id;
};

struct HkMemLink {
	NetLink *link = nullptr;
	Packet *out = nullptr;
	NetListen listen;
	std::vector<HkFrame> frames;
	int connects = 0;

	// A server link sits on a listen with a socket; a client on its private
	// listen (socket -1).
	explicit HkMemLink(int flags, bool server = false, int required = 0, int refused = 0)
	{
		memset(&listen, 0, sizeof(listen));
		listen.listen_sock = server ? 0 : (uintptr_t)-1;
		listen.required_flags = required;
		listen.refused_flags = refused;
		listen.userData = this;
		listen.connect_cb = onConnect;
		link = linkCreate((uintptr_t)-1, &listen, LINKTYPE_DEFAULT, __FILE__, __LINE__);
		link->flags = flags;
		link->protocol = LINK_PROTOCOL_CURRENT;
		out = pktCreateRawSize(NULL, 4096);
		out->has_verify_data = 0;
		link->memory_out = out;
		link->user_data = nullptr;
		link->lost_user_data_ownership = 1;
	}
	~HkMemLink()
	{
		if (link) {
			link->memory_out = nullptr;
			linkDrainSendQueue(link); // drops what is still queued
			linkRemove_wReason(&link, "test done");
		}
		pktFree(&out);
	}
	HkMemLink(const HkMemLink &) = delete;
	HkMemLink &operator=(const HkMemLink &) = delete;

	// Connected without a handshake, with the records its flags need (no
	// encryption: that needs the key agreement).
	void connectDirect()
	{
		link->connected = 1;
		if (link->flags & LINK_COMPRESS)
			linkInitCompression(link);
		linkReceivePacket(link)->has_verify_data = (link->flags & LINK_PACKET_VERIFY) ? 1 : 0;
	}

	HkBytes takeOut()
	{
		HkBytes bytes(out->data, out->data + out->size);
		out->size = 0;
		return bytes;
	}

	int feed(const uint8_t *bytes, int n) { return linkCodecReceive(link, bytes, n, onFrame, this); }
	int feed(const HkBytes &bytes) { return feed(bytes.data(), (int)bytes.size()); }

	// The wire bytes of a packet with cmd and raw payload bytes.
	HkBytes frame(int cmd, const HkBytes &payload, bool noCompress = false)
	{
		Packet *pak = pktCreate(link, cmd);
		if (!payload.empty())
			pktPutBytesRaw(pak, payload.data(), (int)payload.size());
		pak->no_compress = noCompress ? 1 : 0;
		pktSendThreadFrame(pak);
		HkBytes bytes(pak->data, pak->data + pak->size);
		pktFree(&pak);
		return bytes;
	}

	const char *reason() const { return linkGetDisconnectReason(link); }

	static int onFrame(NetLink *, Packet *pak, int cmd, void *userData)
	{
		HkMemLink *self = (HkMemLink *)userData;
		self->frames.push_back({cmd, HkBytes(pak->data + pak->idx, pak->data + pak->size), pak->id});
		return 1;
	}
	static void onConnect(NetLink *link, void *)
	{
		HkMemLink *self = (HkMemLink *)link->listen->userData;
		self->connects++;
	}
};

// Bytes of a text, without its NUL.
inline HkBytes hkBytes(const char *text)
{
	return HkBytes(text, text + strlen(text));
}

inline std::string hkText(const HkBytes &bytes)
{
	return std::string(bytes.begin(), bytes.end());
}
