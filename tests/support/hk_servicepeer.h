// Test helper: a link to tools/peers/linkservicepeer.py (started by the CTest
// fixture "linkservicepeer"; its port in linkservicepeer.ports, or the file
// HK_SERVICEPEER_PORTS names). The peer runs the script named by packet 40
// and answers packet 41 when done ("report" sends packet 42 first); every
// other packet reaches the handler.
//
//   HkServicePeer peer(handler);
//   if (!peer.link) GTEST_SKIP();
//   peer.run("traversal");          // pumps until the peer's 41
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>

#include <vector>

#include "hk_test.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "sock.h"

inline int hkServicePeerPort()
{
	char path[MAX_PATH] = "linkservicepeer.ports";
	GetEnvironmentVariableA("HK_SERVICEPEER_PORTS", path, sizeof(path));
	HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return 0;
	char text[64] = {};
	DWORD got = 0;
	ReadFile(h, text, sizeof(text) - 1, &got, nullptr);
	CloseHandle(h);
	return atoi(text);
}

struct HkServicePeer {
	typedef void (*Handler)(Packet *pak, int cmd, NetLink *link);
	NetComm *comm = nullptr;
	NetLink *link = nullptr;
	Handler handler;
	std::vector<int> answers; // the peer's packets 41 and 42
	std::vector<uint32_t> report; // the last packet 42: resend requests seen, most indices in one

	explicit HkServicePeer(Handler h, const char *globalName = nullptr) : handler(h)
	{
		int port = hkServicePeerPort();
		if (!port)
			return;
		sockStart();
		comm = commCreate(0, 0);
		link = commConnect(comm, LINKTYPE_DEFAULT, 0, "127.0.0.1", port, onMessage, nullptr, nullptr, 0, 10.0f,
			__FILE__, __LINE__);
		if (link) {
			link->user_data = this;
			link->lost_user_data_ownership = 1;
			if (globalName)
				linkSetGlobalName(link, globalName);
		}
	}
	~HkServicePeer()
	{
		if (link)
			linkRemove_wReason(&link, "test done");
		if (comm)
			commDestroy(&comm);
	}
	HkServicePeer(const HkServicePeer &) = delete;
	HkServicePeer &operator=(const HkServicePeer &) = delete;

	// Asks for the script and pumps until the peer says it is done (or 60
	// seconds passed); false when it never did.
	bool run(const char *script)
	{
		answers.clear();
		Packet *pak = pktCreate(link, 40);
		pktPutString(pak, script);
		pktSend(&pak);
		return pumpUntil([&] { return !answers.empty() && answers.back() == 41; });
	}
	template <class F> bool pumpUntil(F done)
	{
		DWORD start = GetTickCount();
		while (!done() && link && link->connected && GetTickCount() - start < 60000) {
			commFlushAllLinks(comm);
			commMonitorWithTimeout(comm, 1);
		}
		return done();
	}
	static void onMessage(Packet *pak, int cmd, NetLink *link, void *user)
	{
		HkServicePeer *self = (HkServicePeer *)user;
		if (!self)
			return;
		if (cmd == 41 || cmd == 42) {
			if (cmd == 42) {
				uint32_t requests = pktGetBits(pak, 32);
				self->report = {requests, pktGetBits(pak, 32)};
			}
			self->answers.push_back(cmd);
			return;
		}
		if (self->handler)
			self->handler(pak, cmd, link);
	}
};
