// The library's side of the link interop check (link_interop.py), over a
// real socket on this machine:
//   linkinterop client PORT FLAGS COUNT   connects to the speaker with
//       FLAGS, sends COUNT packets and checks that the speaker's echoes
//       carry the same bodies; prints the flags in force
//   linkinterop server PORT REQUIRED      listens on every local address,
//       takes one link (the listen forces REQUIRED) and echoes every packet
//       back until the peer disconnects
//   linkinterop commclient PORT FLAGS COUNT and commserver PORT REQUIRED
//       the same through a NetComm and its pump (no default flags; a
//       client link always adds CRC)
// Exit code 0 when everything matched; every mismatch is printed.
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "linkcodec.h"
#include "netcomm.h"
#include "nethandshake.h"
#include "netlink.h"
#include "netreceive.h"
#include "netsendthread.h"
#include "packet.h"
#include "quickprintf.h"
#include "sock.h"

// Exchanges numbered packets with a peer process and compares each echo with what was sent. The
// client and server modes drive a link by hand: pump reads the socket, the codec turns bytes into
// frames, and onFrame records or echoes them in a Session. The comm modes leave socket work to
// commMonitor and keep their results in the global gComm. In both, a client builds its bodies only
// after connecting, because their layout depends on the link's verify mode. Results come back as 0
// for a match, 1 for a failed exchange and 2 for a setup, send or usage error.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

// Both numbers are handed to the formatter even when the format uses fewer, so one function serves
// messages with none, one or two.
void say(const char *format, int a = 0, int b = 0)
{
	char line[256];
	quick_sprintf(line, sizeof(line), format, a, b);
	DWORD w;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)strlen(line), &w, NULL);
}

// The text is written as it stands and never used as a format, so a percent sign in a disconnect
// reason does no harm.
void sayText(const char *text)
{
	DWORD w;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &w, NULL);
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &w, NULL);
}

using Bytes = std::vector<uint8_t>;

// Entry i of received and entry i of commands describe the same packet; onFrame appends to both
// together.
struct Session {
	std::vector<Bytes> received; // bodies behind the command
	std::vector<int> commands;
	bool echo = false;
	bool disconnected = false;
};

int onFrame(NetLink *link, Packet *pak, int cmd, void *userData)
{
	Session *s = (Session *)userData;
	// The read position already stands behind the command here, so the copy holds the body alone.
	Bytes body(pak->data + pak->idx, pak->data + pak->size);
	if (cmd == 251) {
		s->disconnected = true;
		return 0;
	}
	if (cmd == 255 || cmd == 254)
		return 1; // pings of the speaker
	s->commands.push_back(cmd);
	s->received.push_back(body);
	if (s->echo) {
		Packet *out = pktCreate(link, cmd);
		if (!body.empty())
			pktPutBytesRaw(out, body.data(), (int)body.size());
		// Framing comes first because the send below takes the packet's data and size as framing
		// leaves them.
		pktSendThreadFrame(out);
		netSafeSend(link, link->sock, out->data, out->size);
		pktFree(&out);
	}
	return 1;
}

// Reads once (waiting up to 30 s); 0 when the link closed.
int pump(NetLink *link, Session *s)
{
	fd_set readable;
	FD_ZERO(&readable);
	FD_SET((SOCKET)link->sock, &readable);
	timeval tv = {30, 0};
	// Windows ignores the first argument of select. A result of 0 means that the 30 seconds ran
	// out.
	if (select(0, &readable, NULL, NULL, &tv) <= 0) {
		say("time-out waiting for the peer\n");
		return 0;
	}
	char buf[8192];
	int n = recv((SOCKET)link->sock, buf, sizeof(buf), 0);
	if (n <= 0)
		return 0;
	// TCP keeps no packet borders: one read can bring part of a frame or several frames. Callers
	// therefore loop on a condition and do not count calls.
	return linkCodecReceive(link, buf, n, onFrame, s);
}

Bytes bodyFor(NetLink *link, int i)
{
	// Fields in the link's verify mode, and a run of bytes of varying size.
	Packet *p = pktCreate(link, 1);
	pktPutBits(p, 32, 0xC0DE0000u + (uint32_t)i);
	pktPutStringf(p, "packet %d", i);
	// Sizes jump about between 0 and 4999: packet 0 has no run, packet 5 has 4885 bytes, and
	// packet 6 has 5862 - 5000 = 862.
	int n = (i * 977) % 5000;
	Bytes run((size_t)n);
	for (int k = 0; k < n; k++)
		run[(size_t)k] = (uint8_t)((k * 7 + i) % 13);
	pktPutBytes(p, n, run.data());
	// The fields are encoded in a scratch packet and cut out behind its command, so that the
	// caller can put them raw into a packet with another command. In verify mode the command takes
	// 6 bytes instead of 1, so the body starts at 10 instead of 5.
	Bytes body(p->data + 5, p->data + p->size); // behind the command (plain: 4 reserved + 1)
	if (p->has_verify_data)
		body.assign(p->data + 4 + 6, p->data + p->size);
	pktFree(&p);
	return body;
}

int runClient(int port, int flags, int count)
{
	uintptr_t sock = socketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in addr;
	sockAddrInit(&addr, htonl(INADDR_LOOPBACK), port);
	if (connect((SOCKET)sock, (sockaddr *)&addr, sizeof(addr)) != 0) {
		say("connect failed: %d\n", sockGetLastError());
		return 2;
	}
	sockSetDelay(sock, 0);
	NetListen listen;
	memset(&listen, 0, sizeof(listen));
	// This value equals INVALID_SOCKET: the record exists only because linkCreate is given one,
	// and a client listens on nothing.
	listen.listen_sock = (uintptr_t)-1;
	NetLink *link = linkCreate(sock, &listen, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	// Flags and protocol are set before the handshake is sent; the line printed after connecting
	// shows the flags then in force.
	link->flags = flags;
	link->protocol = LINK_PROTOCOL_CURRENT;
	Session s;
	if (!linkSendHandshake(link)) {
		say("handshake not sent\n");
		return 2;
	}
	// The handshake answer may arrive in pieces, so reading goes on until the link reports success
	// or an error.
	while (!link->connected && !link->error)
		if (!pump(link, &s)) {
			say("closed during the handshake\n");
			return 2;
		}
	if (!link->connected) {
		say("error answer\n");
		return 2;
	}
	say("connected flags %d protocol %d\n", link->flags, (int)link->protocol);
	std::vector<Bytes> sent;
	for (int i = 0; i < count; i++) {
		Bytes body = bodyFor(link, i);
		// Commands run from 10 to 59 and then repeat, which keeps them clear of 251, 254 and 255,
		// the ones onFrame treats specially.
		Packet *p = pktCreate(link, 10 + i % 50);
		pktPutBytesRaw(p, body.data(), (int)body.size());
		// Packets 3, 8, 13 and so on ask for no compression, so both kinds are mixed on one link.
		p->no_compress = i % 5 == 3;
		pktSendThreadFrame(p);
		if (!netSafeSend(link, link->sock, p->data, p->size)) {
			say("send failed\n");
			return 2;
		}
		pktFree(&p);
		sent.push_back(body);
	}
	while ((int)s.received.size() < count)
		if (!pump(link, &s)) {
			say("closed after %d echoes: %d\n", (int)s.received.size(), 0);
			return 1;
		}
	int bad = 0;
	// Echoes are matched by position, since the stream keeps the order in which packets were sent.
	for (int i = 0; i < count; i++)
		if (s.received[(size_t)i] != sent[(size_t)i] || s.commands[(size_t)i] != 10 + i % 50) {
			say("echo %d differs (%d bytes)\n", i, (int)s.received[(size_t)i].size());
			bad++;
		}
	// Command 251 is what a server running this program takes as the orderly end; without it that
	// server would return 1.
	Packet *bye = pktCreate(link, 251);
	pktSendThreadFrame(bye);
	netSafeSend(link, link->sock, bye->data, bye->size);
	pktFree(&bye);
	say("echoes %d bad %d\n", count, bad);
	linkRemove_wReason(&link, "done");
	return bad ? 1 : 0;
}

int runServer(int port, int required)
{
	uintptr_t ls = socketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in addr;
	sockAddrInit(&addr, INADDR_ANY, port);
	int one = 1;
	// The option has to be set before the bind to have an effect on it.
	setsockopt((SOCKET)ls, SOL_SOCKET, SO_REUSEADDR, (const char *)&one, sizeof(one));
	if (!sockBind(ls, &addr) || listen((SOCKET)ls, 1) != 0) {
		say("listen failed: %d\n", sockGetLastError());
		return 2;
	}
	say("listening\n");
	SOCKET c = accept((SOCKET)ls, NULL, NULL);
	if (c == INVALID_SOCKET)
		return 2;
	NetListen listenRec;
	memset(&listenRec, 0, sizeof(listenRec));
	listenRec.listen_sock = ls;
	// The requirement is placed in the record before the link is created from it. The server sends
	// no handshake of its own here; the client's first bytes reach the codec through pump.
	listenRec.required_flags = required;
	NetLink *link = linkCreate((uintptr_t)c, &listenRec, LINKTYPE_DEFAULT, __FILE__, __LINE__);
	Session s;
	s.echo = true;
	while (pump(link, &s) && !s.disconnected) {
	}
	// The disconnect command alone decides success; a time-out or a closed socket also ends the
	// loop but gives 1.
	int result = s.disconnected ? 0 : 1;
	say("served %d packets, flags %d\n", (int)s.received.size(), link->flags);
	if (!s.disconnected && link->disconnect_reason)
		sayText(link->disconnect_reason);
	linkRemove_wReason(&link, "done");
	return result;
}

// ---- Through a comm ----

struct CommSession {
	// The callbacks are registered without user data, so they share this single global record, and
	// a process can run only one comm session.
	std::vector<Bytes> received;
	std::vector<int> commands;
	int connects = 0;
	int disconnects = 0;
	bool echo = false;
} gComm;

void commMsg(Packet *pak, int cmd, NetLink *link, void *)
{
	Bytes body(pak->data + pak->idx, pak->data + pak->size);
	gComm.commands.push_back(cmd);
	gComm.received.push_back(body);
	if (gComm.echo) {
		Packet *out = pktCreate(link, cmd);
		if (!body.empty())
			pktPutBytesRaw(out, body.data(), (int)body.size());
		// The send takes the packet's address and nothing is freed afterwards, unlike onFrame,
		// which sends the bytes itself and frees the packet.
		pktSend(&out);
		linkFlush(link);
	}
}

void commConnected(NetLink *, void *) { gComm.connects++; }
void commDisconnected(NetLink *, void *) { gComm.disconnects++; }

int runCommClient(int port, int flags, int count)
{
	// The default flags are cleared before any link exists, so they cannot add to the flags asked
	// for on the command line.
	gDefaultLinkFlags = 0;
	NetComm *comm = commCreate(1, 0);
	NetLink *link = commConnect(comm, LINKTYPE_DEFAULT, flags, "127.0.0.1", port, commMsg, commConnected,
		commDisconnected, 0, 30.0f, __FILE__, __LINE__);
	if (!link) {
		say("not connected\n");
		return 2;
	}
	say("connected flags %d protocol %d\n", link->flags, (int)link->protocol);
	std::vector<Bytes> sent;
	for (int i = 0; i < count; i++) {
		Bytes body = bodyFor(link, i);
		Packet *p = pktCreate(link, 10 + i % 50);
		pktPutBytesRaw(p, body.data(), (int)body.size());
		// A send takes the link's setting into the packet.
		link->no_compress = i % 5 == 3;
		if (!pktSend(&p)) {
			say("send failed\n");
			return 2;
		}
		sent.push_back(body);
	}
	// The setting stays on the link between sends, so the last packet's choice is taken back
	// before the link is used further.
	link->no_compress = 0;
	linkFlush(link);
	DWORD start = GetTickCount();
	// The unsigned tick difference stays right even when the counter wraps. The wait ends after 30
	// seconds, when the link drops, or when the echoes are complete.
	while ((int)gComm.received.size() < count && linkConnected(link) && GetTickCount() - start < 30000)
		commMonitor(comm);
	// A wrong number of echoes counts as bad at once and skips the comparison, which would
	// otherwise index past the received entries. The loop also stops at the first difference, so
	// at most one is printed.
	int bad = (int)gComm.received.size() == count ? 0 : 1;
	for (int i = 0; !bad && i < count; i++)
		if (gComm.received[(size_t)i] != sent[(size_t)i] || gComm.commands[(size_t)i] != 10 + i % 50) {
			say("echo %d differs (%d bytes)\n", i, (int)gComm.received[(size_t)i].size());
			bad++;
		}
	linkSendDisconnect(link);
	say("echoes %d bad %d\n", (int)gComm.received.size(), bad);
	linkRemove_wReason(&link, "done");
	commDestroy(&comm);
	return bad ? 1 : 0;
}

int runCommServer(int port, int required)
{
	gDefaultLinkFlags = 0;
	NetComm *comm = commCreate(1, 0);
	gComm.echo = true;
	NetListen *listen = commListen(comm, LINKTYPE_DEFAULT, required, port, commMsg, commConnected, commDisconnected,
		0, __FILE__, __LINE__);
	if (!listen) {
		say("listen failed: %d\n", sockGetLastError());
		return 2;
	}
	say("listening\n");
	DWORD start = GetTickCount();
	// The first disconnect ends the service; without one the server gives up after 90 seconds.
	while (!gComm.disconnects && GetTickCount() - start < 90000)
		commMonitor(comm);
	say("served %d packets, connects %d\n", (int)gComm.received.size(), gComm.connects);
	commDestroy(&comm);
	// Success needs exactly one connect and one disconnect, so a client that never came or never
	// left gives 1.
	return gComm.disconnects == 1 && gComm.connects == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	sockStart();
	// Each mode checks its argument count before reading its numbers; a known mode with too few
	// arguments falls through to the usage line.
	if (argc >= 5 && !strcmp(argv[1], "client"))
		return runClient(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
	if (argc >= 4 && !strcmp(argv[1], "server"))
		return runServer(atoi(argv[2]), atoi(argv[3]));
	if (argc >= 5 && !strcmp(argv[1], "commclient"))
		return runCommClient(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
	if (argc >= 4 && !strcmp(argv[1], "commserver"))
		return runCommServer(atoi(argv[2]), atoi(argv[3]));
	say("usage: linkinterop client PORT FLAGS COUNT | server PORT REQUIRED\n");
	return 2;
}
