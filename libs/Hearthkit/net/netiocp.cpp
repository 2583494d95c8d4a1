// The completion-port path of a comm (see netiocp.h).
#include <winsock2.h>
#include <windows.h>
#include <mswsock.h>

#include "netiocp.h"

#include <stddef.h>
#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "netlink.h"
#include "packet.h"
#include "quickprintf.h"
#include "sock.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"

// Keeps accepts posted on a listening socket and receives data through the comm's completion port.
// Each posted accept has its own link, which waits in listen->larva until linkIocpAccept takes it
// out, posts a replacement and frees the accept packet; the link's later receives use a new read
// packet filled by safeWSARecv. The ol_queued mark on a packet ties these steps together: while it
// is set, the system may still write to the packet, so the resize, release and receive helpers
// leave it alone.
int gLarvaColonySize = 20;
AUTO_CMD_INT(gLarvaColonySize, LarvaColonySize) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;

// The packet's bytes are cast to OVERLAPPED, so with a smaller field the system would write over
// its neighbours.
static_assert(sizeof(OVERLAPPED) == sizeof(((Packet *)0)->overlapped), "a packet holds one OVERLAPPED");

// Two address areas of an accept: 16 more bytes than sockaddr_in each.
#define ACCEPT_ADDRESS_SIZE ((int)sizeof(struct sockaddr_in) + 16)
// The largest receive posted at once.
#define IOCP_READ_MAX 65536
#define IOCP_READ_MIN 4096

void *iocpCreatePort(void)
{
	return CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 1);
}

void iocpClosePort(void *port)
{
	if (port)
		CloseHandle((HANDLE)port);
}

void *iocpAssociate(void *port, uintptr_t sock)
{
	if (!port || sock == (uintptr_t)-1)
		return NULL;
	// The completion key is 0 for every socket: a completion is traced through its OVERLAPPED
	// record by iocpPacketOf instead.
	return CreateIoCompletionPort((HANDLE)sock, (HANDLE)port, 0, 1);
}

Packet *iocpPacketOf(void *overlapped)
{
	// Steps back from the member to its packet: were the member at offset 40, a record at address
	// 1040 would belong to the packet at 1000.
	return overlapped ? (Packet *)((char *)overlapped - offsetof(Packet, overlapped)) : NULL;
}

// The AcceptEx entry point, looked up once on a listening socket.
static LPFN_ACCEPTEX sAcceptEx;

static LPFN_ACCEPTEX acceptExOf(uintptr_t listenSock)
{
	// Only a successful lookup is kept; after a failure the next call asks again.
	if (sAcceptEx)
		return sAcceptEx;
	GUID guid = WSAID_ACCEPTEX;
	LPFN_ACCEPTEX fn = NULL;
	DWORD bytes = 0;
	if (WSAIoctl((SOCKET)listenSock, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof(guid), &fn, sizeof(fn), &bytes,
			NULL, NULL) == 0)
		sAcceptEx = fn;
	return sAcceptEx;
}

int addListenAcceptSock(NetListen *listen)
{
	if (!listen || !listen->comm || !listen->comm->completionPort || listen->listen_sock == (uintptr_t)-1)
		return 0;
	LPFN_ACCEPTEX acceptEx = acceptExOf(listen->listen_sock);
	if (!acceptEx)
		return 0;
	uintptr_t sock = socketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (sock == (uintptr_t)-1)
		return 0;
	NetLink *link = linkCreate(sock, listen, listen->type, listen->creationFile, listen->creationLine);
	link->listening = 1;
	// The accept's addresses go to the read packet, which later takes the
	// link's receives.
	Packet *pak = pktCreateRawSize(link, 2 * ACCEPT_ADDRESS_SIZE + 64);
	link->iocp_read = pak;
	memset(pak->overlapped, 0, sizeof(pak->overlapped));
	// Set before the call, because the completion can be queued before acceptEx returns.
	pak->ol_queued = 1;
	pak->io_label = "AcceptEx";
	DWORD got = 0;
	// A receive length of 0 completes the accept as soon as a peer connects, without waiting for
	// its first data. The two address areas then start at the front of the packet, 32 bytes each.
	BOOL ok = acceptEx((SOCKET)listen->listen_sock, (SOCKET)sock, pak->data, 0, ACCEPT_ADDRESS_SIZE,
		ACCEPT_ADDRESS_SIZE, &got, (OVERLAPPED *)pak->overlapped);
	if (!ok && WSAGetLastError() != ERROR_IO_PENDING) {
		// Nothing was posted and no completion will come, so packet and link can be freed at once;
		// with a pending accept they could not.
		pak->ol_queued = 0;
		link->listening = 0;
		pktFree(&link->iocp_read);
		linkCloseSocket(link, "AcceptEx failed");
		link->cleared_user_link_ptr = 1;
		linkFree(link);
		return 0;
	}
	// This serves the link's later receives. The accept itself completes through the listening
	// socket's association.
	void *new_port = iocpAssociate(listen->comm->completionPort, sock);
	assertmsg(new_port, "new_port");
	eaPush(&listen->larva, link);
	return 1;
}

void listenIocpStart(NetListen *listen)
{
	if (!listen || !listen->comm || !listen->comm->completionPort)
		return;
	// Must come before the accepts, or their completions would not reach the port.
	iocpAssociate(listen->comm->completionPort, listen->listen_sock);
	for (int i = 0; i < gLarvaColonySize; i++)
		addListenAcceptSock(listen);
}

// The GetAcceptExSockaddrs entry point, looked up once like AcceptEx.
static LPFN_GETACCEPTEXSOCKADDRS sGetAcceptExSockaddrs;

static LPFN_GETACCEPTEXSOCKADDRS getAcceptExSockaddrsOf(uintptr_t listenSock)
{
	if (sGetAcceptExSockaddrs)
		return sGetAcceptExSockaddrs;
	GUID guid = WSAID_GETACCEPTEXSOCKADDRS;
	LPFN_GETACCEPTEXSOCKADDRS fn = NULL;
	DWORD bytes = 0;
	if (WSAIoctl((SOCKET)listenSock, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof(guid), &fn, sizeof(fn), &bytes,
			NULL, NULL) == 0)
		sGetAcceptExSockaddrs = fn;
	return sGetAcceptExSockaddrs;
}

int linkIocpAccept(NetLink *link, int bytes)
{
	(void)bytes;
	NetListen *listen = link->listen;
	// The replacement is posted first, so the listen keeps its number of waiting accepts even if
	// the steps below fail.
	eaFindAndRemove(&listen->larva, link);
	addListenAcceptSock(listen);
	link->listening = 0;
	SOCKET ls = (SOCKET)listen->listen_sock;
	// Until this option is set, the socket lacks the listening socket's properties, and calls such
	// as getpeername and shutdown fail on it.
	if (setsockopt((SOCKET)link->sock, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, (const char *)&ls, sizeof(ls)) != 0)
		return 0;
	// The peer's address came with the accept: no further call asks for it.
	LPFN_GETACCEPTEXSOCKADDRS addresses = getAcceptExSockaddrsOf(listen->listen_sock);
	if (addresses && link->iocp_read) {
		struct sockaddr *local = NULL, *remote = NULL;
		int localLen = 0, remoteLen = 0;
		// The lengths must repeat those given to AcceptEx. The results point into the packet, so
		// the address is copied before the packet is freed.
		addresses(link->iocp_read->data, 0, ACCEPT_ADDRESS_SIZE, ACCEPT_ADDRESS_SIZE, &local, &localLen, &remote,
			&remoteLen);
		if (remote && remoteLen >= (int)sizeof(struct sockaddr_in) && remote->sa_family == AF_INET)
			memcpy(&link->addr, remote, sizeof(link->addr));
	}
	pktFree(&link->iocp_read);
	return 1;
}

void linkCancelIo(NetLink *link)
{
	// CancelIo reaches only operations issued by the calling thread, so this belongs on the thread
	// that posted the receive.
	if (link && link->iocp_read && link->iocp_read->ol_queued && link->sock != (uintptr_t)-1)
		CancelIo((HANDLE)link->sock);
}

void listenIocpStop(NetListen *listen)
{
	// Closing a socket aborts its accept, but the link stays in the array because its packet is
	// with the system until the completion returns.
	for (int i = 0; listen && i < eaSize(&listen->larva); i++)
		linkCloseSocket(listen->larva[i], "listen closed");
}

int listenIocpPending(const NetListen *listen)
{
	return listen ? eaSize(&listen->larva) : 0;
}

Packet *linkIocpReadPacket(NetLink *link)
{
	// An unknown buffer size (0) gives 4096, 8192 stays as it is, and 200000 is cut to 65536.
	int want = link->curr_recvbuf > 0 ? link->curr_recvbuf : IOCP_READ_MIN;
	if (want > IOCP_READ_MAX)
		want = IOCP_READ_MAX;
	if (want < IOCP_READ_MIN)
		want = IOCP_READ_MIN;
	Packet *pak = link->iocp_read;
	// A packet that is too small is replaced only while idle; a posted one is returned as it is.
	if (pak && !pak->ol_queued && pak->max_size < want)
		pktFree(&link->iocp_read);
	if (!link->iocp_read) {
		link->iocp_read = pktCreateRawSize(link, want);
		link->iocp_read->io_label = "iocp read";
	}
	return link->iocp_read;
}

int linkIocpPending(const NetLink *link)
{
	return link->iocp_read && link->iocp_read->ol_queued;
}

void linkIocpRelease(NetLink *link)
{
	if (link->iocp_read && !link->iocp_read->ol_queued)
		pktFree(&link->iocp_read);
}

int safeWSARecv(uintptr_t sock, int length, Packet *pak, const char *zone)
{
	NetLink *link = pak ? pak->link : NULL;
	if (!link || (link->flags & LINK_FAKE_LINK) || !link->listen || !link->listen->comm ||
		!link->listen->comm->completionPort)
		return 1;
	if (sock == (uintptr_t)-1) {
		linkCloseSocket(link, "sock==INVALID_SOCKET");
		return -1;
	}
	if (pak->ol_queued)
		return 0;
	// Clipped to the free room: with 4000 of 4096 bytes filled, at most 96 are requested.
	if (length > pak->max_size - pak->size)
		length = pak->max_size - pak->size;
	pak->ol_queued = 1;
	pak->ol_issued = 1;
	pak->io_label = zone;
	memset(pak->overlapped, 0, sizeof(pak->overlapped));
	// This may live on the stack, since Winsock copies the descriptor before WSARecv returns.
	WSABUF buf;
	buf.len = (u_long)length;
	buf.buf = (char *)pak->data + pak->size;
	DWORD got = 0, flags = 0;
	int result = WSARecv((SOCKET)sock, &buf, 1, &got, &flags, (OVERLAPPED *)pak->overlapped, NULL);
	int err = result ? WSAGetLastError() : 0;
	link->wsaRecvResult = result;
	// An immediate success also queues a completion, so it is handled exactly like a pending
	// receive.
	if (!result || err == WSA_IO_PENDING)
		return 0;
	// Nothing was posted.
	pak->ol_queued = 0;
	pak->ol_issued = 0;
	link->wsaRecvError = err;
	if (sockIsDisconnectError(err)) {
		char text[64];
		quick_sprintf(text, sizeof(text), "disconnect error: %d", err);
		// The link stores only the pointer to its reason, so the text must outlive this stack
		// buffer.
		linkCloseSocket(link, allocAddString(text));
		return -1;
	}
	// A shortage of buffers is passed over quietly; the cleared mark lets a later call try again.
	if (err != WSAENOBUFS)
		printf_timed("WSARecv socket error %d: %s\n", err, sockGetReadableError(err));
	return 0;
}

int pktGetWSAErrorAfterIOCompletion(Packet *pak)
{
	if (!pak || !pak->link || pak->link->sock == (uintptr_t)-1)
		return 0;
	// FALSE means no waiting: an unfinished operation is reported as an error code.
	DWORD bytes = 0, flags = 0;
	if (WSAGetOverlappedResult((SOCKET)pak->link->sock, (OVERLAPPED *)pak->overlapped, &bytes, FALSE, &flags))
		return 0;
	return WSAGetLastError();
}
