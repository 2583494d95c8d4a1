// The comm and its pump (see netcomm.h).
#include <winsock2.h>
#include <windows.h>

#include "netcomm.h"

#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "memtrack.h"
#include "netReceiveStats.h"
#include "netcapture.h"
#include "nethandshake.h"
#include "netiocp.h"
#include "netlink.h"
#include "netreceive.h"
#include "netsendthread.h"
#include "packet.h"
#include "quickprintf.h"
#include "mathutil.h"
#include "sock.h"
#include "superassert.h"
#include "superassertreport.h"
#include "timing.h"
#include "winesupport.h"

// Pumps TCP links for a comm, over a completion port or plain sockets. A comm holds its listens
// and a listen its links; a client link gets a private listen whose listen_sock is -1. Each
// monitor pass advances pending connects, reads, accepts and then frees closed links. Received
// bytes go through the link codec to dispatchFrame, which answers link-layer commands and hands
// the rest to the listen's message callback. Removal has two stages: commQueueRemoved parks a link
// in removeLinks, and processDisconnects frees it once no send or receive is outstanding. Default
// flags, socket mode and the comm list are process-wide.
AUTO_MEMBUDGET("Networking");

int gFailAllCommConnects;
AUTO_CMD_INT(gFailAllCommConnects, FailAllCommConnects) ACMD_ACCESSLEVEL(9);

// Combined into a listen's required flags and a client link's flags when they are made, so a later
// change leaves existing ones as they are.
int gDefaultLinkFlags = LINK_PACKET_VERIFY | LINK_COMPRESS;

// A one-shot request: commConnectIPEx swaps it back to 0 when it connects to the matching port. 0
// means no request is open.
int gNetRequestPeerCaptureOnPort;
AUTO_CMD_INT(gNetRequestPeerCaptureOnPort, NetRequestPeerCaptureOnPort) ACMD_FLAGS(0x2) ACMD_CATEGORY(debug);

static void setDefaultFlag(int flag, int on)
{
	if (on)
		gDefaultLinkFlags |= flag;
	else
		gDefaultLinkFlags &= ~flag;
}

// The wait of the default comm: given before the comm exists, it is kept
// for its creation.
static int sDefaultCommTimeout = -1;
// Made by the first commDefault call and cleared by commDestroy, after which commDefault makes a
// new one.
static NetComm *sDefaultComm;

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9) ACMD_COMMANDLINE;
void commDefaultTimeout(int msecs)
{
	// Negative input becomes 0 because -1 in sDefaultCommTimeout means that no wait was given.
	if (msecs < 0)
		msecs = 0;
	sDefaultCommTimeout = msecs;
	if (sDefaultComm)
		commSetTimeout(sDefaultComm, msecs);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9);
void commDefaultVerify(int on)
{
	setDefaultFlag(LINK_PACKET_VERIFY, on);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
void netNoVerify(int on)
{
	// The sense is inverted: 1 clears the flag. Listens made afterwards then also list
	// verification as refused, unless their caller asks for it.
	setDefaultFlag(LINK_PACKET_VERIFY, !on);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
void netNoCompress(int on)
{
	// This sets a flag of its own instead of clearing LINK_COMPRESS. Listen and connect both drop
	// LINK_COMPRESS when they see it, so it wins even over a caller that asks for compression.
	setDefaultFlag(LINK_NO_COMPRESS, on);
}

// Plain sockets instead of the completion port for comms created later.
static int sSockBsd;
// Lets an explicit NetSockBsd 0 override the Wine default. NetXLSP leaves it alone, so under Wine
// NetXLSP 0 by itself still gives plain sockets.
static int sSockBsdExplicit;

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN;
void NetSockBsd(int on)
{
	sSockBsd = on ? 1 : 0;
	sSockBsdExplicit = 1;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9) ACMD_COMMANDLINE;
void NetXLSP(int on)
{
	sSockBsd = on ? 1 : 0;
}

// Read when a comm is created. From then on the comm's completionPort, null or not, selects the
// passes that serve it, so the commands do not switch a running comm.
int commUsesBsdSockets(void)
{
	// Under Wine plain sockets are used unless NetSockBsd says otherwise.
	if (!sSockBsdExplicit && winePlatformVersion())
		return 1;
	return sSockBsd;
}

// Guards the list sAllComms, not the listens and links inside a comm. A critical section can be
// entered again by its holder, which matters because commFlushAndCloseAllComms runs callbacks
// while holding it.
static CRITICAL_SECTION gppAllCommsMutex;
static NetComm **sAllComms;

static void commQueueRemoved(NetLink *link, int wasConnected);
static void iocpWaitForAccepts(NetComm *comm);

static void commsInit(void)
{
	InitializeCriticalSection(&gppAllCommsMutex);
	linkSetQueueRemoveHook(commQueueRemoved);
}
// Runs commsInit during static initialisation, so the lock and the removal hook are in place
// before main. No comm may be created earlier than this.
static const int sCommsReady = (commsInit(), 1);

// The tick count wraps after about 49.7 days. Ages are therefore taken as unsigned differences:
// start 0xFFFFFFFB and now 5 still give 10 ms.
static uint32_t nowMs(void)
{
	return (uint32_t)GetTickCount();
}

// ---- Creation ---------------------------------------------------------------------------------

// The send time-out that netSafeSend applies to a link of a comm.
static float linkCommSendTimeout(NetLink *link)
{
	// Gives 0 for a link without a listen or comm, and for a comm on which commSetSendTimeout was
	// not called.
	return link && link->listen && link->listen->comm ? link->listen->comm->send_timeout : 0.0f;
}

// The calling thread becomes the owner. commFlushAndCloseAllComms closes and pumps the comms of
// its own thread only, so create a comm on the thread that will pump it.
NetComm *commCreate(int timeout_msecs, int threads)
{
	netSetSendTimeoutSource(linkCommSendTimeout);
	NetComm *comm = (NetComm *)hkCalloc(1, sizeof(NetComm));
	comm->owner_thread = GetCurrentThreadId();
	EnterCriticalSection(&gppAllCommsMutex);
	eaPush(&sAllComms, comm);
	LeaveCriticalSection(&gppAllCommsMutex);
	// Changes the process-wide default, not just this comm. It happens before the comm can have a
	// listen or link, so all of its links are made without the default verification.
	if (isProductionMode())
		gDefaultLinkFlags &= ~LINK_PACKET_VERIFY;
	sockStart();
	// A null completionPort is what sends the comm through the bsd passes; the completion-port
	// functions return at once for it.
	if (!commUsesBsdSockets())
		comm->completionPort = iocpCreatePort();
	comm->timeout_msecs = timeout_msecs;
	comm->inline_send_thread = threads <= 0 ? 1 : 0;
	commCreateSendThreads(comm, threads);
	// Makes the first time-out and keep-alive check come a second after creation instead of in the
	// first pass.
	comm->last_check_ms = nowMs();
	return comm;
}

// The first call makes the comm with a 1 ms wait and one send thread, and makes its caller the
// owner. A wait given earlier through commDefaultTimeout replaces the 1 ms, and 0 counts as given.
NetComm *commDefault(void)
{
	if (!sDefaultComm) {
		sDefaultComm = commCreate(1, 1);
		if (sDefaultCommTimeout >= 0)
			sDefaultComm->timeout_msecs = sDefaultCommTimeout;
	}
	return sDefaultComm;
}

// Releases the listen and its arrays but not the links in them, and does not touch comm->listens.
// Callers free the links and drop the listen's entry themselves.
static void listenFree(NetListen *listen)
{
	if (listen->listen_sock != (uintptr_t)-1)
		safeCloseSocket(&listen->listen_sock);
	NetListenFreeReceiveStats(listen);
	eaDestroy(&listen->links);
	eaDestroy(&listen->linksWithLaggedPackets);
	eaDestroy(&listen->larva);
	hkFree(listen);
}

// The order matters. Links are queued for removal and the listens' accepts stopped, then both are
// waited for while the send threads and the port still work, since the threads drain the outboxes
// and the port returns the posted operations. Only then are threads, listens and port released.
void commDestroy(NetComm **pcomm)
{
	if (!pcomm || !*pcomm)
		return;
	NetComm *comm = *pcomm;
	for (int i = 0; i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = eaSize(&listen->links) - 1; j >= 0; j--)
			linkQueueRemove(listen->links[j], "commDestroy");
	}
	// Has to come before iocpWaitForAccepts, which waits for the posted accepts to come back.
	for (int i = 0; i < eaSize(&comm->listens); i++)
		listenIocpStop(comm->listens[i]);
	commWaitForDisconnects(comm);
	iocpWaitForAccepts(comm);
	commDestroySendThreads(comm);
	// Private listens of client links are normally gone by now, freed by processDisconnects
	// together with their link.
	for (int i = eaSize(&comm->listens) - 1; i >= 0; i--)
		listenFree(comm->listens[i]);
	eaDestroy(&comm->listens);
	eaDestroy(&comm->removeLinks);
	eaDestroy(&comm->flushedDisconnects);
	hkFree(comm->read_set);
	iocpClosePort(comm->completionPort);
	EnterCriticalSection(&gppAllCommsMutex);
	eaFindAndRemove(&sAllComms, comm);
	LeaveCriticalSection(&gppAllCommsMutex);
	// Without this commDefault would go on handing out the freed comm.
	if (sDefaultComm == comm)
		sDefaultComm = NULL;
	hkFree(comm);
	*pcomm = NULL;
}

// ---- Listens ----------------------------------------------------------------------------------

int sockListen(uintptr_t *sock, struct sockaddr_in *addr, uint32_t bind_address, int port, int flags)
{
	*sock = socketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (*sock == (uintptr_t)-1)
		return 0;
	sockAddrInit(addr, bind_address, port);
	// The smaller size wins when both flags are given: small and medium together give a backlog of
	// 2.
	int backlog = (flags & LINK_SMALL_LISTEN) ? 2 : (flags & LINK_MEDIUM_LISTEN) ? 20 : SOMAXCONN;
	if (!sockBind(*sock, addr)) {
		safeCloseSocket(sock);
		return 0;
	}
	// commCheckBsdAccepts calls accept until it would block; on a blocking socket that loop would
	// hang the pump.
	sockSetBlocking(*sock, 0);
	if (listen((SOCKET)*sock, backlog) != 0) {
		safeCloseSocket(sock);
		return 0;
	}
	return 1;
}

// Fills in a listen but does not add it to comm->listens; the caller does. The file pointer is
// stored as given, so it has to outlive the listen, as a __FILE__ literal does.
static NetListen *listenNew(NetComm *comm, int type, int port, LinkMsgCallback msg_cb, LinkCallback connect_cb,
	LinkCallback disconnect_cb, int user_data_size, const char *file, int line)
{
	NetListen *listen = (NetListen *)hkCalloc(1, sizeof(NetListen));
	listen->connect_cb = connect_cb;
	listen->disconnect_cb = disconnect_cb;
	listen->message_cb = msg_cb;
	listen->port = port;
	listen->user_data_size = user_data_size;
	// The zero left by hkCalloc would read as a socket handle. -1 marks a listen without a socket,
	// which is how the passes recognise a client's private listen.
	listen->listen_sock = (uintptr_t)-1;
	listen->comm = comm;
	listen->type = type;
	listen->creationFile = file;
	listen->creationLine = line;
	return listen;
}

// Takes a socket that is already bound and listening and owns it from here on; listenFree closes
// it.
NetListen *commListenInternalEx(NetComm *comm, int type, int flags, int port, LinkMsgCallback msg_cb,
	LinkCallback connect_cb, LinkCallback disconnect_cb, int user_data_size, uint32_t bind_address, uintptr_t sock,
	const char *file, int line)
{
	NetListen *listen = listenNew(comm, type, port, msg_cb, connect_cb, disconnect_cb, user_data_size, file, line);
	listen->listen_sock = sock;
	listen->bind_address = bind_address;
	listen->required_flags = flags | gDefaultLinkFlags;
	// With the defaults VERIFY and COMPRESS and a caller's NO_COMPRESS, the required flags end as
	// VERIFY and NO_COMPRESS, and the refused flags as COMPRESS.
	if (listen->required_flags & LINK_NO_COMPRESS) {
		listen->refused_flags |= LINK_COMPRESS;
		listen->required_flags &= ~LINK_COMPRESS;
	}
	// HTTP carries no frames or handshake text of this protocol, so such a listen is treated as
	// raw everywhere else.
	if (listen->required_flags & LINK_HTTP)
		listen->required_flags |= LINK_RAW;
	if (!(listen->required_flags & LINK_PACKET_VERIFY))
		listen->refused_flags |= LINK_PACKET_VERIFY;
	if (listen->required_flags & LINK_ALLOW_XMLRPC)
		netcomm_verifyXMLRPCIsLinkedIn();
	// A report closes it first thing, so a crashed server frees its port.
	superassertRegisterSocket(sock);
	// The flags are final and the listen is in the comm before accepts start, because
	// commActivateLink copies required_flags into each accepted link.
	eaPush(&comm->listens, listen);
	listenIocpStart(listen);
	char ip[32];
	printf_timed("binding listen[%08p] to ip: %s, port %d\n", (void *)listen, ipToStrBuf(bind_address, ip, sizeof(ip)),
		port);
	return listen;
}

NetListen *commListenIp(NetComm *comm, int type, int flags, int port, LinkMsgCallback msg_cb, LinkCallback connect_cb,
	LinkCallback disconnect_cb, int user_data_size, uint32_t bind_address, const char *file, int line)
{
	// Null comes back for a null comm and when the socket cannot be created, bound or put into
	// listening; sockListen has closed the socket by then.
	if (!comm)
		return NULL;
	uintptr_t sock;
	struct sockaddr_in addr;
	if (!sockListen(&sock, &addr, bind_address, port, flags))
		return NULL;
	return commListenInternalEx(comm, type, flags, port, msg_cb, connect_cb, disconnect_cb, user_data_size,
		bind_address, sock, file, line);
}

NetListen *commListen(NetComm *comm, int type, int flags, int port, LinkMsgCallback msg_cb, LinkCallback connect_cb,
	LinkCallback disconnect_cb, int user_data_size, const char *file, int line)
{
	return commListenIp(comm, type, flags, port, msg_cb, connect_cb, disconnect_cb, user_data_size, INADDR_ANY, file,
		line);
}

// The fallback body, which asserts when no HTTP library supplies the real function.
// commListenInternalEx calls it so that a missing library shows when the listen is made, not at
// the first request.
void DEFAULT_LATELINK_netcomm_verifyXMLRPCIsLinkedIn(void)
{
	assertmsg(0, "Link flagged as LINK_ALLOW_XMLRPC in an executable not linked against HttpLib!");
}

// Links copy the listen's flags when they are accepted, so TLS applies to links accepted after
// this call. Calling again with the same certificate is allowed, changing it is not.
void listenEnableTls(NetListen *listen, TlsCertificate *certificate)
{
	if (!listen)
		return;
	assertmsg(listen->required_flags & LINK_RAW, "Can't enable TLS for a non-raw NetListen");
	assertmsg(certificate, "Must have a non-NULL TlsCertificate to enable TLS");
	assertmsg(!listen->pTlsCertificate || listen->pTlsCertificate == certificate, "Can't changes TlsCertificate");
	// The conditions are tested once more so that a listen stays unchanged if execution goes on
	// after an assertion.
	if (!(listen->required_flags & LINK_RAW) || !certificate ||
		(listen->pTlsCertificate && listen->pTlsCertificate != certificate))
		return;
	listen->required_flags |= LINK_TLS;
	listen->pTlsCertificate = certificate;
}

int listenGetLinkCount(const NetListen *listen)
{
	return listen ? eaSize(&listen->links) : 0;
}

// ---- Client links -----------------------------------------------------------------------------

static void writeError(char *error, int size, const char *text, int code)
{
	// The text must hold exactly one int conversion, since code is its only argument. Callers that
	// want no message pass a null buffer or size 0.
	if (error && size > 0)
		quick_sprintf(error, size, text, code);
}

// Starts a non-blocking connect and returns before it completes; checkLinkStatus finishes it in
// later monitor passes. The ip is in network byte order. A null comm or an ip of 0 gives null
// without an error text, while socket and connect failures also fill the error buffer.
NetLink *commConnectIPEx(NetComm *comm, int type, int flags, uint32_t ip, int port, LinkMsgCallback msg_cb,
	LinkCallback connect_cb, LinkCallback disconnect_cb, int user_data_size, char *error, int error_size,
	const char *file, int line)
{
	if (!comm || !ip)
		return NULL;
	uintptr_t sock = socketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (sock == (uintptr_t)-1) {
		int err = sockGetLastError();
		printf_timed("socket failed: error %d.\n", err);
		writeError(error, error_size, "socket failed: error %d.\n", err);
		return NULL;
	}
	// The client side always adds LINK_CRC. NO_COMPRESS is applied after all the flags are
	// combined, so it beats COMPRESS from either source.
	flags = gDefaultLinkFlags | LINK_CRC | flags;
	if (flags & LINK_NO_COMPRESS)
		flags &= ~LINK_COMPRESS;
	if (flags & LINK_HTTP)
		flags |= LINK_RAW;
	// Callbacks and user data size live on listens, so a client link gets one to itself.
	// processDisconnects frees it along with the link.
	NetListen *listen = listenNew(comm, type, port, msg_cb, connect_cb, disconnect_cb, user_data_size, file, line);
	eaPush(&comm->listens, listen);
	NetLink *link = linkCreate(sock, listen, type, file, line);
	linkSetType(link, type);
	linkAttachSendThread(link, comm);
	link->flags = flags;
	link->protocol = 2;
	struct sockaddr_in addr;
	// Loopback targets bypass the proxy. For others the TCP connection goes to the proxy,
	// link->addr holds the proxy's address, and the real target waits in proxy_true_host and
	// proxy_true_port for sendSocksRequest.
	if (comm->proxy_ip && ip != htonl(INADDR_LOOPBACK)) {
		sockAddrInit(&addr, comm->proxy_ip, comm->proxy_port);
		link->proxy_true_host = ip;
		link->proxy_true_port = (uint16_t)port;
		link->flags |= LINK_WAITING_FOR_SOCKS;
	} else {
		sockAddrInit(&addr, ip, port);
	}
	memcpy(&link->addr, &addr, sizeof(link->addr));
	sockSetBlocking(sock, 0);
	sockSetDelay(sock, 0);
	// A capture request to the server: this link comes from local port 6903, once.
	if (port && InterlockedCompareExchange((volatile LONG *)&gNetRequestPeerCaptureOnPort, 0, port) == port) {
		struct sockaddr_in local;
		sockAddrInit(&local, INADDR_ANY, NET_CAPTURE_REQUEST_PORT);
		// A failed bind is only logged. The connect then goes on from a port the system picks, and
		// the request has been used up all the same.
		if (!sockBind(sock, &local))
			printf_timed("bind failed: error %d.\n", sockGetLastError());
	}
	// The socket has to belong to the port before its first overlapped receive, or that completion
	// would never reach iocpProcessPackets.
	if (comm->completionPort) {
		void *command_valid = iocpAssociate(comm->completionPort, sock);
		assertmsg(command_valid == link->listen->comm->completionPort,
			"command_valid == link->listen->comm->completionPort");
	}
	// The link looks like one whose connect never finishes: checkLinkStatus returns early for it
	// and the connect waits give 0 at once.
	if (gFailAllCommConnects) {
		eaPush(&listen->links, link);
		return link;
	}
	if (connect((SOCKET)sock, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
		int err = sockGetLastError();
		// WSAEWOULDBLOCK is the normal answer of a non-blocking connect and means it is under way.
		// Other errors cancel the attempt, apart from a WSAEINPROGRESS that does not count as a
		// disconnect.
		if (err != WSAEWOULDBLOCK && (sockIsDisconnectError(err) || err != WSAEINPROGRESS)) {
			char ipText[32];
			ipToStrBuf(ip, ipText, sizeof(ipText));
			printf_timed("connect to ip %s got error %d, cancelling.\n", ipText, err);
			if (error && error_size > 0)
				quick_sprintf(error, error_size, "connect to ip %s got error %d, cancelling.\n", ipText, err);
			link->cleared_user_link_ptr = 1;
			// The link is detached before both objects go. It was not yet in listen->links, so
			// comm->listens holds the only entry left to drop.
			link->listen = NULL;
			linkFree(link);
			eaFindAndRemove(&comm->listens, listen);
			listenFree(listen);
			return NULL;
		}
	}
	eaPush(&listen->links, link);
	return link;
}

NetLink *commConnectEx(NetComm *comm, int type, int flags, const char *host, int port, LinkMsgCallback msg_cb,
	LinkCallback connect_cb, LinkCallback disconnect_cb, int user_data_size, char *error, int error_size,
	const char *file, int line)
{
	int code = 0;
	uint32_t ip = ipFromStringEx(host, &code, 0, 0);
	if (!ip) {
		writeError(error, error_size, "Name error, code %d", code);
		return NULL;
	}
	return commConnectIPEx(comm, type, flags, ip, port, msg_cb, connect_cb, disconnect_cb, user_data_size, error,
		error_size, file, line);
}

// Pumps the whole comm, so callbacks of its other links run inside this call. It cannot be used
// from a callback of the same comm, because the monitor rejects a nested pass.
int linkConnectWaitNoRemove(NetLink **plink, float seconds)
{
	if (!plink || !*plink || gFailAllCommConnects)
		return 0;
	NetLink *link = *plink;
	NetComm *comm = link->listen ? link->listen->comm : NULL;
	uint32_t start = nowMs();
	while (comm && !link->connected && !link->disconnect_reason && !link->Disconnected) {
		// With seconds at 0 or below there is no limit; the loop then ends only when the link
		// connects or fails.
		if (seconds > 0 && (float)(nowMs() - start) >= seconds * 1000.0f)
			break;
		commMonitorWithTimeout(comm, 1);
	}
	return link->connected ? 1 : 0;
}

int linkConnectWait(NetLink **plink, float seconds)
{
	if (linkConnectWaitNoRemove(plink, seconds))
		return 1;
	// The removal gets the address of the caller's pointer. commConnect returns whatever is left
	// in it.
	if (plink && *plink)
		linkRemove_wReason(plink, "linkConnectWait");
	return 0;
}

// Success means that recv.bytes moved, not that msg_cb ran. The callback is swapped on the listen,
// so links sharing that listen get it too during the wait. Seconds of 0 or below return 0 without
// pumping.
int linkWaitForPacket(NetLink *link, LinkMsgCallback msg_cb, float seconds)
{
	if (!link || !link->listen || seconds <= 0)
		return 0;
	NetListen *listen = link->listen;
	LinkMsgCallback saved = listen->message_cb;
	if (msg_cb)
		linkSetMsgCallback(link, msg_cb);
	const int64_t before = link->stats.recv.bytes;
	const uint32_t start = nowMs();
	int got = 0;
	while ((float)(nowMs() - start) < seconds * 1000.0f) {
		if (listen->comm)
			commMonitorWithTimeout(listen->comm, 0);
		if (link->Disconnected || link->disconnect_reason)
			break;
		if (link->stats.recv.bytes != before) {
			got = 1;
			break;
		}
		// The monitor is called with a zero wait, so this sleep keeps the loop from taking a full
		// processor.
		Sleep(1);
	}
	if (msg_cb)
		listen->message_cb = saved;
	return got;
}

// Works only on a link that has LINK_COMPRESS. That flag stays set and only no_compress changes,
// so compression can be switched back on later.
void linkSetCompression(NetLink *link, int on)
{
	if (!link || !(link->flags & LINK_COMPRESS))
		return;
	uint32_t no = on ? 0 : 1;
	if (link->no_compress == no)
		return;
	link->no_compress = no;
	linkFlush(link);
}

// Blocks until the link is up or the time is over; seconds of 0 or below wait without limit. A
// null link from commConnectEx passes through linkConnectWait unchanged and is returned.
NetLink *commConnect(NetComm *comm, int type, int flags, const char *host, int port, LinkMsgCallback msg_cb,
	LinkCallback connect_cb, LinkCallback disconnect_cb, int user_data_size, float seconds, const char *file,
	int line)
{
	NetLink *link = commConnectEx(comm, type, flags, host, port, msg_cb, connect_cb, disconnect_cb, user_data_size,
		NULL, 0, file, line);
	linkConnectWait(&link, seconds);
	return link;
}

// ---- Link-layer commands ----------------------------------------------------------------------

void linkRecvPing(Packet *pak, NetLink *link)
{
	uint32_t id = pktGetBits(pak, 32);
	Packet *ack = pktCreate(link, PACKETCMD_PING_ACK);
	pktPutBits(ack, 32, id);
	// The ack echoes the id so the sender can find its history entry. Without the flag it waits
	// for a later flush, which adds to the round trip the peer measures.
	if (link->flags & LINK_FLUSH_PING_ACKS) {
		pktSend(&ack);
		linkFlush(link);
	} else {
		pktSendNoFlush(&ack);
	}
	link->ping_recv_count++;
}

void linkRecvPingAck(Packet *pak, NetLink *link)
{
	uint32_t id = pktGetBits(pak, 32);
	link->ping_ack_recv_count++;
	// An ack with id 0 is counted but not looked up in the history.
	if (!id)
		return;
	LinkStats *stats = &link->stats;
	uint32_t now = timerCpuTicks();
	for (int n = 0; n < LINK_PING_HISTORY; n++) {
		// Walks the ring from the newest entry backwards. The sum and second modulo repair C's
		// negative remainder: with 8 entries, index 2 and n 5, -3 % 8 is -3, and adding 8 gives
		// slot 5.
		int idx = ((stats->history_idx - n) % LINK_PING_HISTORY + LINK_PING_HISTORY) % LINK_PING_HISTORY;
		LinkPingHistory *h = &stats->ping_history[idx];
		if (h->ping_id != id)
			continue;
		stats->last_recv_idx = idx;
		h->round_trip = timerSeconds(now - h->sent_ticks);
		h->recv_real_bytes = (uint32_t)link->compressed_bytes_recv_since_ping_ack;
		h->recv_bytes = (uint32_t)link->uncompressed_bytes_recv_since_ping_ack;
	}
}

void linkRecvLag(Packet *pak, NetLink *link)
{
	// The lag comes first and its variation second, in the order commSendLaggedPackets writes
	// them.
	link->lag = (int)pktGetBits(pak, 32);
	link->lag_vary = (int)pktGetBits(pak, 32);
}

// Called by the codec for each frame. 1 lets it go on to the next frame, 0 stops it because the
// link is closing. Link-layer commands end here; the message callback sees the others, unless the
// user has let go of the link.
static int dispatchFrame(NetLink *link, Packet *pak, int cmd, void *userData)
{
	(void)userData;
	switch (cmd) {
	case PACKETCMD_DISCONNECT:
		linkQueueRemove(link, "PACKETCMD_DISCONNECT");
		return 0;
	case PACKETCMD_LAG:
		linkRecvLag(pak, link);
		return 1;
	case PACKETCMD_PING_ACK:
		linkRecvPingAck(pak, link);
		return 1;
	case PACKETCMD_PING:
		linkRecvPing(pak, link);
		return 1;
	default:
		break;
	}
	NetListen *listen = link->listen;
	if (listen && listen->message_cb && !link->cleared_user_link_ptr) {
		if (gbTrackLinkReceiveStats && (link->ReceiveStats || listen->receive_stats)) {
			// Counts the bytes still unread, and is taken before the callback because reading the
			// packet moves idx.
			int size = pak->size - pak->idx;
			uint32_t start = timerCpuTicks();
			listen->message_cb(pak, cmd, link, link->user_data);
			linkRecordReceiveStats(link, cmd, size, timerCpuTicks() - start);
		} else {
			listen->message_cb(pak, cmd, link, link->user_data);
		}
	}
	// The callback may have closed the link; frames behind this one are then not delivered.
	return link->disconnect_reason ? 0 : 1;
}

// The connect callback wants the per-link user data in place.
static void linkAllocUserData(NetLink *link)
{
	// Allocated once per link and zeroed. A listen with a user data size of 0 leaves the pointer
	// null.
	if (!link->user_data && link->listen && link->listen->user_data_size > 0)
		link->user_data = hkCalloc(1, (size_t)link->listen->user_data_size);
}

// ---- The receive pass -------------------------------------------------------------------------

#define SOCKS_REPLY_SIZE 8

// The proxy's 8-byte reply, however many reads bring it; the bytes behind
// it are the start of the handshake answer. Returns 0 when the link closed.
static int linkSocksReply(NetLink *link, const char **bytes, int *count)
{
	// The link's receive packet collects the reply. If reads bring 3 and then 10 bytes, the first
	// is taken whole, the second gives 5, and the remaining 5 go on to the handshake.
	Packet *pak = linkReceivePacket(link);
	int take = SOCKS_REPLY_SIZE - pak->size;
	if (take > *count)
		take = *count;
	if (!pktGrow(pak, take))
		return 0;
	memcpy(pak->data + pak->size, *bytes, (size_t)take);
	pak->size += take;
	*bytes += take;
	*count -= take;
	if (pak->size < SOCKS_REPLY_SIZE)
		return 1;
	// The second byte of a SOCKS4 reply is its result code; 0x5A means the request was granted.
	int code = pak->data[1];
	// The packet is emptied because the handshake answer is collected in it next and must not
	// begin with the proxy's bytes.
	pak->size = 0;
	pak->idx = 0;
	// With both flags gone, checkLinkStatus passes its proxy step and sends the handshake, or
	// marks a raw link connected.
	link->flags &= ~(LINK_WAITING_FOR_SOCKS | LINK_SENT_SOCKS_REQ);
	link->stats.recv.real_packets--;
	if (code == 0x5A) {
		printf_timed("SOCKS connection active\n");
		return 1;
	}
	netreceive_socksRecieveError(link, (U8)code);
	// The link is marked connected so that its removal counts as that of a connected link;
	// commQueueRemoved calls disconnect_cb only for those.
	link->connected = 1;
	link->notify_on_disconnect = 1;
	linkQueueRemove(link, "SOCKS request rejected");
	return 0;
}

static int linkHandleBytes(NetLink *link, const char *bytes, int count)
{
	linkAllocUserData(link);
	if (!link->connected && (link->flags & LINK_SENT_SOCKS_REQ)) {
		if (!linkSocksReply(link, &bytes, &count))
			return 0;
		// The read held nothing beyond the reply, or the reply is still incomplete, so there is
		// nothing for the codec yet.
		if (!count)
			return 1;
	}
	return linkCodecReceive(link, bytes, count, dispatchFrame, NULL);
}

// ---- The completion-port pass ------------------------------------------------------------

// Posts the link's next receive; 0 when the link is to be closed.
static int iocpStartRead(NetLink *link)
{
	NetComm *comm = link->listen ? link->listen->comm : NULL;
	// A comm on plain sockets needs no posted receive, so callers can use this in both modes.
	if (!comm || !comm->completionPort || link->sock == (uintptr_t)-1)
		return 1;
	Packet *pak = linkIocpReadPacket(link);
	// One receive per link is outstanding at most. A repeated call does nothing, for example when
	// both the read pass and checkLinkStatus ask after a proxy reply.
	if (pak->ol_queued)
		return 1;
	pak->size = 0;
	pak->idx = 0;
	// From here the system may write into the packet until its completion is dequeued, so the
	// packet must not be freed or reused before that.
	return safeWSARecv(link->sock, pak->max_size, pak, "asyncRead") >= 0;
}

static void commActivateLink(NetComm *comm, NetListen *listen, NetLink *link);

// One completion pass: the first dequeue waits, later ones do not; after
// the first, the budget (ms, -1 none) ends the pass. Links that failed
// are closed after the loop.
static void iocpProcessPackets(NetComm *comm, int wait, int budget)
{
	if (!comm || !comm->completionPort)
		return;
	if (wait < 0)
		wait = comm->timeout_msecs;
	uint32_t start = nowMs();
	comm->last_recv_pass_ms = start;
	// Two parallel arrays. The reasons are string literals, so only the arrays are destroyed at
	// the end.
	NetLink **closing = NULL;
	const char **reasons = NULL;
	char buf[65536];
	for (int n = 0;; n++) {
		// Tested before every dequeue but the first, so even a used-up budget handles one
		// completion. With a budget of 100 and a start at 1000, the pass takes nothing more from
		// 1100 on.
		if (n && budget != -1 && (int)(nowMs() - start) >= budget)
			break;
		DWORD bytes = 0;
		ULONG_PTR key = 0;
		OVERLAPPED *ol = NULL;
		BOOL ok = GetQueuedCompletionStatus((HANDLE)comm->completionPort, &bytes, &key, &ol, n ? 0 : (DWORD)wait);
		int err = ok ? 0 : (int)GetLastError();
		if (!ol)
			break; // timed out (258), or the port failed
		int aborted = 0;
		if (err == ERROR_OPERATION_ABORTED) {
			aborted = 1;
			bytes = 0;
		} else if (err == ERROR_MORE_DATA) {
			// With the count at 0 the link takes the path of a closed socket below.
			bytes = 0;
		}
		Packet *pak = iocpPacketOf(ol);
		NetLink *link = pak->link;
		// Cleared before any of the exits below, so that a link already closing stops counting as
		// having a receive in flight and can be freed.
		pak->ol_queued = 0;
		if (aborted)
			link->received_abort_count++;
		// This completion belongs to an accept: the link waits in listen->larva and is not yet in
		// listen->links.
		if (link->listening) {
			NetListen *listen = link->listen;
			assertmsg(listen->listen_sock != (uintptr_t)-1, "an accept completion on a listen without a socket");
			if (err || link->sock == (uintptr_t)-1 || !linkIocpAccept(link, (int)bytes)) {
				// A closed listen's accept, or one that failed: the socket
				// never became a link of the listen.
				eaFindAndRemove(&listen->larva, link);
				link->listening = 0;
				pktFree(&link->iocp_read);
				linkCloseSocket(link, "accept failed");
				link->cleared_user_link_ptr = 1;
				linkFree(link);
				continue;
			}
			commActivateLink(comm, listen, link);
			if (!iocpStartRead(link)) {
				eaPush(&closing, link);
				eaPush((void ***)&reasons, (void *)"accept failed");
			}
			continue;
		}
		if (link->Disconnected)
			continue;
		linkGrowRecvBuf(link, (int)bytes);
		// The socket was closed on this side while the receive was outstanding.
		if (link->sock == (uintptr_t)-1) {
			pak->ol_issued = 0;
			eaPush(&closing, link);
			eaPush((void ***)&reasons, (void *)"socket is invalid");
			continue;
		}
		// Zero bytes without an abort means that the peer closed or the receive failed, with the
		// error kept in wsaRecvError. An aborted receive is neither treated as a close nor posted
		// again here.
		if (!bytes) {
			if (!aborted) {
				link->wsaRecvError = err;
				pak->ol_issued = 0;
				eaPush(&closing, link);
				eaPush((void ***)&reasons, (void *)"socket was shutdown");
			}
			continue;
		}
		if (!pak->ol_issued)
			continue;
		pak->ol_issued = 0;
		link->stats.recv.real_packets++;
		link->stats.recv.real_bytes += bytes;
		link->stats.recv.last_time_ms = (int)comm->last_recv_pass_ms;
		// The read packet takes the next receive at once: the bytes are
		// handled from a copy.
		int count = (int)bytes < (int)sizeof(buf) ? (int)bytes : (int)sizeof(buf);
		memcpy(buf, pak->data, (size_t)count);
		// The bytes are handled before the next receive is posted, so a link's data stays in
		// order.
		if (!linkHandleBytes(link, buf, count) || !iocpStartRead(link)) {
			eaPush(&closing, link);
			eaPush((void ***)&reasons, (void *)"read failed");
		}
	}
	for (int i = 0; i < eaSize(&closing); i++)
		linkQueueRemove(closing[i], reasons[i]);
	eaDestroy(&closing);
	eaDestroy((void ***)&reasons);
}

// The accepts of a destroyed comm's listens come back aborted; wait for
// them (a while at most: a posted accept that never returns is left).
static void iocpWaitForAccepts(NetComm *comm)
{
	if (!comm->completionPort)
		return;
	uint32_t start = nowMs();
	for (;;) {
		int pending = 0;
		for (int i = 0; i < eaSize(&comm->listens); i++)
			pending += listenIocpPending(comm->listens[i]);
		if (!pending || nowMs() - start > 5000)
			break;
		// The aborted accepts are released by the accept-failure path of this pass, which also
		// lowers the pending count.
		iocpProcessPackets(comm, 10, 100);
	}
}

// Whether the plain-socket pass reads the link now.
static int bsdLinkReads(NetComm *comm, NetListen *listen, NetLink *link)
{
	// A link closing after its flush reads on, to see the peer's close.
	if (link->sock == (uintptr_t)-1 || link->Disconnected ||
		(link->disconnect_reason && eaFind(&comm->flushedDisconnects, link) < 0))
		return 0;
	// A client link reads once it has sent its connection text.
	if (!link->connected && !link->recv_pak && listen->listen_sock == (uintptr_t)-1)
		return 0;
	return 1;
}

// Reads what the socket holds, until it would block; the bytes read.
static int bsdReadLink(NetComm *comm, NetLink *link, char *buf, int size)
{
	int total = 0;
	for (;;) {
		// curr_recvbuf limits a read when it is set: 8192 with a buffer of 65536 reads at most
		// 8192 bytes, and 0 means the full buffer.
		int room = link->curr_recvbuf > 0 && link->curr_recvbuf < size ? link->curr_recvbuf : size;
		// A connected framed link reads straight into its receive packet,
		// the rest of a large frame in one read.
		char *into = buf;
		// Asked again for each read, because the handshake may complete within this loop and the
		// link then changes to framed reads.
		int inPlace = linkReceivesFramesInPlace(link);
		if (inPlace) {
			if (link->bytesWaitingToRecv > room)
				room = link->bytesWaitingToRecv;
			into = (char *)linkReceiveRoom(link, room);
			if (!into) {
				linkQueueRemove(link, "receive buffer limit");
				break;
			}
		}
		// Unlike plain recv, 0 is taken here as nothing more to read for now. A peer's close
		// arrives as a negative result and removes the link.
		int got = safeRecv(link->sock, into, room, 0);
		if (got == 0)
			break;
		if (got < 0) {
			link->wsaRecvError = WSAGetLastError();
			linkQueueRemove(link, "bytes_xferred < 0 from safeRecv in bsdProcessPackets");
			break;
		}
		total += got;
		linkGrowRecvBuf(link, got);
		link->stats.recv.real_packets++;
		link->stats.recv.real_bytes += got;
		link->stats.recv.last_time_ms = (int)comm->last_recv_pass_ms;
		int ok;
		if (inPlace) {
			linkAllocUserData(link);
			ok = linkCodecReceiveInPlace(link, got, dispatchFrame, NULL);
		} else {
			ok = linkHandleBytes(link, buf, got);
		}
		if (!ok) {
			linkQueueRemove(link, "asyncRead or linkAsyncReadRaw failed in bsdProcessPackets");
			break;
		}
		// A handler may have closed the socket without reporting failure.
		if (link->sock == (uintptr_t)-1)
			break;
	}
	return total;
}

// Above this many links one select finds the readable sockets; below it a
// receive per link costs less.
#define BSD_SELECT_MIN_LINKS 8

// A select set of any size: Winsock reads fd_count entries.
typedef struct BsdReadSet {
	// Has the layout of Winsock's fd_set, a count followed by sockets, which is what makes the
	// casts for select work. The array really extends into the block bsdScratch allocates, so
	// FD_SETSIZE is no limit.
	u_int fd_count;
	SOCKET fd_array[1];
} BsdReadSet;

// One candidate of the select pass, sorted by socket to find the link of
// a readable socket.
typedef struct BsdCandidate {
	SOCKET sock;
	NetLink *link;     // null for a listening socket
	NetListen *listen;
} BsdCandidate;

static int bsdCandidateCmp(const void *a, const void *b)
{
	SOCKET x = ((const BsdCandidate *)a)->sock, y = ((const BsdCandidate *)b)->sock;
	return x < y ? -1 : x > y ? 1 : 0;
}

// The comm's scratch: the candidates, then a select set of as many sockets.
static BsdCandidate *bsdScratch(NetComm *comm, int count, BsdReadSet **set)
{
	// Grows by doubling from 64: a count of 100 gives 128. The old contents are not carried over,
	// as each pass fills the block anew, and growing invalidates pointers from an earlier call.
	if (count > comm->read_set_capacity) {
		int cap = comm->read_set_capacity ? comm->read_set_capacity : 64;
		while (cap < count)
			cap *= 2;
		hkFree(comm->read_set);
		comm->read_set = hkMalloc((size_t)cap * (sizeof(BsdCandidate) + sizeof(SOCKET)) + sizeof(BsdReadSet));
		comm->read_set_capacity = cap;
	}
	BsdCandidate *cands = (BsdCandidate *)comm->read_set;
	*set = (BsdReadSet *)(cands + comm->read_set_capacity);
	return cands;
}

// Links whose socket was closed under the comm (disconnectAll, a failed
// write) are queued for removal; their reason is recorded already.
static void commQueueClosedLinks(NetComm *comm)
{
	for (int i = 0; i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = 0; j < eaSize(&listen->links); j++) {
			NetLink *link = listen->links[j];
			// A link already in removeLinks is passed over, so it is not queued again in every
			// pass until it can be freed.
			if (link->sock == (uintptr_t)-1 && !link->Disconnected && eaFind(&comm->removeLinks, link) < 0)
				linkQueueRemove(link, "socket is invalid");
		}
	}
}

static int bsdCountReaders(NetComm *comm)
{
	int count = 0;
	for (int i = 0; i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = 0; j < eaSize(&listen->links); j++)
			count += bsdLinkReads(comm, listen, listen->links[j]);
	}
	return count;
}

// Fills the candidates and the set with the sockets the pass reads (and,
// with listens, the listening sockets, whose link is null); their count.
static int bsdFillSet(NetComm *comm, BsdCandidate *cands, BsdReadSet *set, int room, int listens)
{
	// The room tests keep both arrays within the count given to bsdScratch. Entry k of both is the
	// same socket until bsdReadReady sorts the candidates.
	int n = 0;
	for (int i = 0; i < eaSize(&comm->listens) && n < room; i++) {
		NetListen *listen = comm->listens[i];
		if (listens && listen->listen_sock != (uintptr_t)-1) {
			cands[n].sock = (SOCKET)listen->listen_sock;
			cands[n].link = NULL;
			cands[n].listen = listen;
			set->fd_array[n++] = (SOCKET)listen->listen_sock;
		}
		for (int j = 0; j < eaSize(&listen->links) && n < room; j++) {
			NetLink *link = listen->links[j];
			if (!bsdLinkReads(comm, listen, link))
				continue;
			cands[n].sock = (SOCKET)link->sock;
			cands[n].link = link;
			cands[n].listen = listen;
			set->fd_array[n++] = (SOCKET)link->sock;
		}
	}
	set->fd_count = (u_int)n;
	return n;
}

// Reads the links of the sockets select reported ready and marks the
// listens with a connection waiting; the bytes read.
static int bsdReadReady(NetComm *comm, BsdCandidate *cands, int n, BsdReadSet *set, char *buf, int size)
{
	int total = 0;
	// Select rewrites the set to hold just the ready sockets, so positions no longer match the
	// candidates and each socket is looked up by binary search. Links queued for removal meanwhile
	// are freed later by processDisconnects, so the candidates' pointers hold during the pass.
	qsort(cands, (size_t)n, sizeof(*cands), bsdCandidateCmp);
	for (u_int k = 0; k < set->fd_count && k < (u_int)n; k++) {
		BsdCandidate key = {set->fd_array[k], NULL, NULL};
		BsdCandidate *c = (BsdCandidate *)bsearch(&key, cands, (size_t)n, sizeof(*cands), bsdCandidateCmp);
		if (!c)
			continue;
		if (!c->link) {
			c->listen->accept_ready = 1;
			continue;
		}
		// A link that closed while an earlier one was read is skipped.
		if (c->link->sock == (uintptr_t)c->sock && bsdLinkReads(comm, c->link->listen, c->link))
			total += bsdReadLink(comm, c->link, buf, size);
	}
	return total;
}

// Reads every link that has bytes waiting; the bytes read.
static int bsdReadPass(NetComm *comm, char *buf, int size)
{
	int count = bsdCountReaders(comm);
	int total = 0;
	// Eight links are each tried with a receive; nine go through one select.
	if (count > BSD_SELECT_MIN_LINKS) {
		BsdReadSet *set;
		BsdCandidate *cands = bsdScratch(comm, count, &set);
		int n = bsdFillSet(comm, cands, set, count, 0);
		// A zero time makes select a poll that returns at once.
		timeval tv = {0, 0};
		int ready = select(0, (fd_set *)set, NULL, NULL, &tv);
		if (ready > 0) {
			total += bsdReadReady(comm, cands, n, set, buf, size);
		} else if (ready < 0) {
			// The set could not be polled: read every link as below.
			for (int k = 0; k < n; k++)
				if (cands[k].link->sock == (uintptr_t)cands[k].sock &&
					bsdLinkReads(comm, cands[k].link->listen, cands[k].link))
					total += bsdReadLink(comm, cands[k].link, buf, size);
		}
	} else if (count) {
		for (int i = 0; i < eaSize(&comm->listens); i++) {
			NetListen *listen = comm->listens[i];
			for (int j = 0; j < eaSize(&listen->links); j++) {
				NetLink *link = listen->links[j];
				if (bsdLinkReads(comm, listen, link))
					total += bsdReadLink(comm, link, buf, size);
			}
		}
	}
	return total;
}

// The pass's wait: one select over the sockets the pass reads and the
// listening sockets, which returns at once when one is ready and else when
// bytes, a peer's close or a connection come, at most ms later; then the
// ready links are read and the ready listens marked for the accept check.
// Without sockets to watch it sleeps.
static void bsdWaitAndRead(NetComm *comm, int ms, char *buf, int size)
{
	int count = bsdCountReaders(comm);
	for (int i = 0; i < eaSize(&comm->listens); i++)
		count += comm->listens[i]->listen_sock != (uintptr_t)-1;
	BsdReadSet *set = NULL;
	BsdCandidate *cands = count ? bsdScratch(comm, count, &set) : NULL;
	int n = count ? bsdFillSet(comm, cands, set, count, 1) : 0;
	// Winsock's select fails when it has no socket to watch, so the wait has to be a sleep.
	if (!n) {
		Sleep((DWORD)ms);
		return;
	}
	// The wait is split into seconds and microseconds: 1500 ms becomes 1 and 500000.
	timeval tv = {ms / 1000, (ms % 1000) * 1000};
	int ready = select(0, (fd_set *)set, NULL, NULL, &tv);
	if (ready < 0) {
		// The set could not be polled: read everything, then wait as a sleep.
		bsdReadPass(comm, buf, size);
		Sleep((DWORD)ms);
		return;
	}
	// Old marks are cleared before accepts_polled is set, because commCheckBsdAccepts then skips
	// each listen without a mark. After a time-out that means no accept is tried at all.
	for (int i = 0; i < eaSize(&comm->listens); i++)
		comm->listens[i]->accept_ready = 0;
	comm->accepts_polled = 1;
	if (ready > 0) {
		// Taken again after the wait, so received bytes are not stamped with the time the wait
		// began.
		comm->last_recv_pass_ms = nowMs();
		bsdReadReady(comm, cands, n, set, buf, size);
	}
}

void bsdProcessPackets(NetComm *comm, int wait)
{
	// commProcessPackets calls the passes of both modes; this test and its opposite in
	// iocpProcessPackets let one of them do the work.
	if (!comm || comm->completionPort)
		return;
	comm->last_recv_pass_ms = nowMs();
	comm->accepts_polled = 0;
	char buf[65536];
	int waitMs = wait >= 0 ? wait : comm->timeout_msecs;
	if (waitMs > 0)
		bsdWaitAndRead(comm, waitMs, buf, (int)sizeof(buf));
	else
		bsdReadPass(comm, buf, (int)sizeof(buf));
}

void commCheckBsdAccepts(NetComm *comm)
{
	if (!comm || comm->completionPort)
		return;
	// After a wait that polled the listens only those it found ready accept.
	int polled = comm->accepts_polled;
	// A poll result counts for one check only. A call without a fresh wait tries every listen.
	comm->accepts_polled = 0;
	for (int i = 0; i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		if (listen->listen_sock == (uintptr_t)-1 || (polled && !listen->accept_ready))
			continue;
		listen->accept_ready = 0;
		// Takes all waiting connections, not just one per pass.
		for (;;) {
			struct sockaddr_in addr;
			int len = sizeof(addr);
			SOCKET s = accept((SOCKET)listen->listen_sock, (struct sockaddr *)&addr, &len);
			if (s == INVALID_SOCKET) {
				int err = sockGetLastError();
				if (err != WSAEWOULDBLOCK)
					printf_timed("wsa accept: %d\n", err);
				break;
			}
			// bsdReadLink reads until the socket would block, so an accepted socket must not
			// block.
			sockSetBlocking((uintptr_t)s, 0);
			sockSetDelay((uintptr_t)s, 0);
			NetLink *link = linkCreate((uintptr_t)s, listen, listen->type, __FILE__, __LINE__);
			commActivateLink(comm, listen, link);
		}
	}
}

// An accepted link joins its listen: the peer's address, the listen's
// flags, the receive packet; a RAW link is connected at once.
static void commActivateLink(NetComm *comm, NetListen *listen, NetLink *link)
{
	linkSetType(link, listen->type);
	linkAttachSendThread(link, comm);
	if (!link->addr.family) { // the completion path has it from the accept already
		struct sockaddr_in addr;
		int len = sizeof(addr);
		memset(&addr, 0, sizeof(addr));
		getpeername((SOCKET)link->sock, (struct sockaddr *)&addr, &len);
		memcpy(&link->addr, &addr, sizeof(link->addr));
	}
	// Has to follow the address, since the capture is chosen by the peer's port.
	netCaptureMaybeStart(link);
	link->flags = listen->required_flags;
	linkReceivePacket(link);
	// The link joins the listen before the connect callback runs, so a callback that closes it
	// finds it in its place.
	eaPush(&listen->links, link);
	if (link->flags & LINK_RAW) {
		link->connected = 1;
		linkAllocUserData(link);
		if (listen->connect_cb)
			listen->connect_cb(link, link->user_data);
	}
}

// Installed as the removal hook in commsInit. The disconnect callback runs here, while link and
// user data are still valid; the memory goes later in processDisconnects. The link must still have
// its listen.
static void commQueueRemoved(NetLink *link, int wasConnected)
{
	NetComm *comm = link->listen->comm;
	// A repurposed link's user data belongs to the XML-RPC code, so it is cleaned up there and the
	// listen's disconnect callback is not called.
	if (link->flags & LINK_REPURPOSED_XMLRPC)
		linkCleanupXmlRpcUserData(link);
	else if (wasConnected && link->listen->disconnect_cb && !link->cleared_user_link_ptr)
		link->listen->disconnect_cb(link, link->user_data);
	// Packets still in the send queue are dropped by the send thread (the
	// socket is closed), so the outbox drains.
	linkDrainSendQueue(link);
	// Unique, because a second entry would make processDisconnects free the link twice.
	eaPushUnique(&comm->removeLinks, link);
}

void processDisconnects(NetComm *comm)
{
	// Runs backwards so that removing an entry does not make the loop skip another.
	for (int i = eaSize(&comm->removeLinks) - 1; i >= 0; i--) {
		NetLink *link = comm->removeLinks[i];
		if (!link) {
			eaRemove(&comm->removeLinks, i);
			continue;
		}
		// Unsent packets, a shutdown in progress or a receive held by the system still refer to
		// the link. It stays listed and is tried again in the next pass.
		if (link->outbox || link->shuttingDown || linkIocpPending(link))
			continue;
		eaRemove(&comm->removeLinks, i);
		linkIocpRelease(link);
		eaFindAndRemove(&comm->flushedDisconnects, link);
		NetListen *listen = link->listen;
		if (listen) {
			eaFindAndRemove(&listen->links, link);
			linkFreeLaggedPackets(link);
			// A client link's private listen goes with its last link.
			if (listen->listen_sock == (uintptr_t)-1 && !eaSize(&listen->links)) {
				eaFindAndRemove(&comm->listens, listen);
				// Cleared before the listen is freed, so that linkFree does not find a dangling
				// pointer.
				link->listen = NULL;
				listenFree(listen);
			}
		}
		linkFree(link);
	}
}

// How long a link that was flushed and closed may wait for the peer's close. With a
// disconnect_timer of 10000, the socket is closed in the first pass at 15000 or later.
int gFlushedDisconnectMs = 5000;

void processFlushedDisconnects(NetComm *comm)
{
	uint32_t now = nowMs();
	for (int i = eaSize(&comm->flushedDisconnects) - 1; i >= 0; i--) {
		NetLink *link = comm->flushedDisconnects[i];
		if (link->shuttingDown || now - (uint32_t)link->disconnect_timer < (uint32_t)gFlushedDisconnectMs)
			continue;
		eaRemove(&comm->flushedDisconnects, i);
		linkCloseSocket(link, "processFlushedDisconnects");
		linkQueueRemove(link, "processFlushedDisconnects");
	}
}

void disconnectAll(NetComm *comm)
{
	// Closes sockets only. The links stay in their listens until commQueueClosedLinks finds the -1
	// sockets in a later pass and queues them.
	for (int i = 0; comm && i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = 0; j < eaSize(&listen->links); j++)
			linkCloseSocket(listen->links[j], "disconnectAll");
	}
}

void commTestDisconnect(NetComm *comm)
{
	if (!comm || !comm->test_disconnect_flags)
		return;
	uint32_t now = nowMs();
	if (comm->test_disconnect_period > 0 &&
		(float)(now - comm->test_disconnect_timer) >= comm->test_disconnect_period * 1000.0f) {
		comm->test_disconnect_timer = now;
		disconnectAll(comm);
	}
	// A chance of n cuts all links in one of n passes on average; 1 does it in every pass, 0 turns
	// it off.
	if (comm->test_disconnect_chance > 0 && randIntBelow(comm->test_disconnect_chance) == 0)
		disconnectAll(comm);
}

void commSetTestDisconnectPeriod(NetComm *comm, float seconds)
{
	if (!comm)
		return;
	comm->test_disconnect_flags = 1;
	comm->test_disconnect_period = seconds;
	comm->test_disconnect_timer = nowMs();
}

void commSetTestDisconnectChance(NetComm *comm, int n)
{
	if (!comm)
		return;
	comm->test_disconnect_flags = 1;
	comm->test_disconnect_chance = n;
}

void commProcessPackets(NetComm *comm, int timeout)
{
	// A receive_budget of 0 stands for 100 ms and -1 for no limit.
	iocpProcessPackets(comm, timeout, comm->receive_budget ? comm->receive_budget : 100);
	// Comes before processDisconnects, so a link found closed here can be freed in the same pass.
	// Links queued by processFlushedDisconnects wait for the next one.
	commQueueClosedLinks(comm);
	bsdProcessPackets(comm, timeout);
	commCheckBsdAccepts(comm);
	processDisconnects(comm);
	processFlushedDisconnects(comm);
	commTestDisconnect(comm);
}

void commWaitForDisconnects(NetComm *comm)
{
	// Restarted whenever the two lists shrink or grow, so the 5 seconds below measure a standstill
	// and not the whole wait.
	uint32_t stuckSince = nowMs();
	while (eaSize(&comm->removeLinks) || eaSize(&comm->flushedDisconnects)) {
		int before = eaSize(&comm->removeLinks) + eaSize(&comm->flushedDisconnects);
		iocpProcessPackets(comm, 1, comm->receive_budget ? comm->receive_budget : 100);
		processDisconnects(comm);
		// Here flushed links are not given gFlushedDisconnectMs; they move to removeLinks as soon
		// as their shutdown is done.
		for (int i = eaSize(&comm->flushedDisconnects) - 1; i >= 0; i--)
			if (!comm->flushedDisconnects[i]->shuttingDown)
				linkQueueRemove(eaRemove(&comm->flushedDisconnects, i), "processFlushedDisconnects");
		// A link that only moves from one list to the other leaves the sum as it was and does not
		// count as progress.
		if (eaSize(&comm->removeLinks) + eaSize(&comm->flushedDisconnects) != before) {
			stuckSince = nowMs();
			continue;
		}
		// A receive that never comes back keeps its link (and its memory).
		if (comm->completionPort && nowMs() - stuckSince > 5000) {
			int others = 0;
			// Giving up is allowed only when each link left is held by a pending receive; links
			// still draining their outbox are waited for.
			for (int i = 0; i < eaSize(&comm->removeLinks); i++)
				others += !linkIocpPending(comm->removeLinks[i]);
			if (!others && !eaSize(&comm->flushedDisconnects))
				break;
		}
		Sleep(1);
	}
}

// ---- Client connect pass ----------------------------------------------------------------------

// Whether the non-blocking connect finished: 1 connected, 0 not yet, -1 failed.
static int connectState(uintptr_t sock)
{
	fd_set writable, failed;
	FD_ZERO(&writable);
	FD_ZERO(&failed);
	FD_SET((SOCKET)sock, &writable);
	FD_SET((SOCKET)sock, &failed);
	timeval tv = {0, 0};
	// A failing select also counts as not yet, so the next pass asks again.
	if (select(0, NULL, &writable, &failed, &tv) <= 0)
		return 0;
	// Winsock reports a failed connect in the except set and a successful one as writable.
	if (FD_ISSET((SOCKET)sock, &failed))
		return -1;
	if (!FD_ISSET((SOCKET)sock, &writable))
		return 0;
	int err = 0;
	int len = sizeof(err);
	// Catches a failure that shows up as a writable socket.
	if (getsockopt((SOCKET)sock, SOL_SOCKET, SO_ERROR, (char *)&err, &len) == 0 && err)
		return -1;
	return 1;
}

// 4, 1 (connect), the destination port and address in network order and
// an empty user id.
static void sendSocksRequest(NetLink *link)
{
	uint8_t req[9];
	// The port is held in host order and is converted here, while the address is already in
	// network order. Port 80 goes out as the bytes 0 and 80.
	uint16_t port = htons(link->proxy_true_port);
	req[0] = 4;
	req[1] = 1;
	memcpy(req + 2, &port, 2);
	memcpy(req + 4, &link->proxy_true_host, 4);
	req[8] = 0;
	Packet *pak = pktCreateRawSize(link, (int)sizeof(req));
	pktPutBytesRaw(pak, req, (int)sizeof(req));
	if (pktSendRaw(&pak)) {
		// The request is not the connection text.
		link->stats.send.packets--;
		// checkLinkStatus leaves a link alone once real_packets is set; a count left at 1 would
		// keep the handshake from being sent after the reply.
		link->stats.send.real_packets--;
		link->flags |= LINK_SENT_SOCKS_REQ;
		// Emptied because linkSocksReply counts the reply's 8 bytes from the packet's size.
		Packet *recv = linkReceivePacket(link);
		recv->size = 0;
		recv->idx = 0;
		if (!iocpStartRead(link))
			linkQueueRemove(link, "linkAsyncRaw failed in checkLinkStatus");
	}
	printf_timed("Requesting SOCKS4 connection\n");
}

// Steps one client link forward per pass: wait for the TCP connect, send the proxy request if
// there is one, then send the handshake or, for a raw link, report it connected.
static void checkLinkStatus(NetLink *link)
{
	if (link->error)
		printf_timed("%s\n", link->error);
	// The connection text is out, and the receive path completes the handshake from here.
	if (link->stats.send.real_packets)
		return;
	if (link->sock == (uintptr_t)-1) {
		linkQueueRemove(link, "socket became invalid sending connection packet");
		return;
	}
	if (gFailAllCommConnects)
		return;
	int state = connectState(link->sock);
	if (state < 0) {
		// Recorded for any failed connect, whatever error the socket gave.
		link->wsaRecvError = WSAECONNREFUSED;
		linkQueueRemove(link, "connect failed");
		return;
	}
	if (!state)
		return;
	if (link->flags & LINK_WAITING_FOR_SOCKS) {
		if (link->flags & LINK_SENT_SOCKS_REQ)
			return; // the read for the reply is running
		sendSocksRequest(link);
		return;
	}
	if (link->flags & LINK_RAW) {
		link->connected = 1;
		linkReceivePacket(link);
		if (!iocpStartRead(link)) {
			linkQueueRemove(link, "linkAsyncRaw failed in checkLinkStatus");
			return;
		}
		linkAllocUserData(link);
		// HTTP links are marked connected without a connect callback from here.
		if (!(link->flags & LINK_HTTP) && !link->cleared_user_link_ptr && link->listen->connect_cb)
			link->listen->connect_cb(link, link->user_data);
		return;
	}
	if (linkSendHandshake(link)) {
		// Creates the receive packet. On plain sockets bsdLinkReads does not read a client link
		// before it has one.
		linkReceivePacket(link);
		if (!iocpStartRead(link))
			linkQueueRemove(link, "linkAsyncRaw failed in checkLinkStatus");
	}
}

static void commConnectMonitor(NetComm *comm)
{
	for (int i = 0; i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		// Only private listens hold links that this side is connecting.
		if (listen->listen_sock != (uintptr_t)-1)
			continue;
		for (int j = 0; j < eaSize(&listen->links); j++) {
			NetLink *link = listen->links[j];
			if (!link->connected && !link->disconnect_reason)
				checkLinkStatus(link);
		}
	}
}

// ---- Time-outs and keep-alives ----------------------------------------------------------------

void commCheckTimeouts(NetComm *comm)
{
	uint32_t now = nowMs();
	for (int i = 0; i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = 0; j < eaSize(&listen->links); j++) {
			NetLink *link = listen->links[j];
			// A time-out of 0 or below turns the check off for the link.
			if (!link->connected || link->timeout <= 0)
				continue;
			uint32_t last = (uint32_t)link->stats.recv.last_time_ms;
			// Last bytes at 1000 and now at 4500 give 3.5 s, which removes a link with a time-out
			// of 3. The check runs about once a second, so removal can come that much later.
			float idle = (float)(now - last) / 1000.0f;
			if (idle > link->timeout)
				linkQueueRemove(link, "commCheckTimeouts timeout exceeded");
		}
	}
}

void commSendKeepAlivePackets(NetComm *comm)
{
	uint32_t now = nowMs();
	for (int i = 0; i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = 0; j < eaSize(&listen->links); j++) {
			NetLink *link = listen->links[j];
			if (!link->connected || link->Disconnected || link->keep_alive_interval_seconds <= 0)
				continue;
			// Whole seconds are compared: with an interval of 30, 29999 ms counts as 29 and sends
			// nothing, 30000 ms sends.
			if ((now - (uint32_t)link->keep_alive_prev_milliseconds) / 1000 <
				(uint32_t)link->keep_alive_interval_seconds)
				continue;
			linkSendKeepAlive(link);
			linkFlush(link);
			link->keep_alive_prev_milliseconds = (int)now;
		}
	}
}

// ---- Simulated lag -----------------------------------------------------------------------------

int gNetLag;
// Until NetLag has been used, the links' own lag is left alone. NetLag 0 sets this too, which is
// how a simulated lag is taken back.
static int sNetLagSet;
int gNetLagVary;
AUTO_CMD_INT(gNetLagVary, NetLagVary) ACMD_ACCESSLEVEL(0);

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(0) ACMD_COMMANDLINE;
void NetLag(int msecs)
{
	gNetLag = msecs;
	sNetLagSet = 1;
}

void commSendLaggedPackets(NetComm *comm)
{
	for (int i = 0; sNetLagSet && i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = 0; j < eaSize(&listen->links); j++) {
			NetLink *link = listen->links[j];
			// Only a link whose values differ gets the packet, so a peer is told once per change
			// and not in every pass.
			if (!link->connected || (link->lag == gNetLag && link->lag_vary == gNetLagVary))
				continue;
			link->lag = gNetLag;
			link->lag_vary = gNetLagVary;
			Packet *pak = pktCreate(link, PACKETCMD_LAG);
			pktPutBits(pak, 32, (uint32_t)gNetLag);
			pktPutBits(pak, 32, (uint32_t)gNetLagVary);
			pktSend(&pak);
		}
	}
	for (int i = 0; i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = eaSize(&listen->linksWithLaggedPackets) - 1; j >= 0; j--) {
			// Sending can shorten the list by more than the current entry, so the index is checked
			// again.
			if (j >= eaSize(&listen->linksWithLaggedPackets))
				continue;
			NetLink *link = listen->linksWithLaggedPackets[j];
			linkSendLaggedPackets(link, link->lag == 0);
		}
	}
}

// ---- Flushing and closing all links -----------------------------------------------------------

static int sClosingAllComms;

void commFlushAllLinks(NetComm *comm)
{
	for (int i = 0; comm && i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = 0; j < eaSize(&listen->links); j++)
			linkFlush(listen->links[j]);
	}
}

void commFlushAllLinksOfAllComms(void)
{
	EnterCriticalSection(&gppAllCommsMutex);
	for (int i = 0; i < eaSize(&sAllComms); i++)
		commFlushAllLinks(sAllComms[i]);
	LeaveCriticalSection(&gppAllCommsMutex);
}

void commCloseAllLinks(NetComm *comm)
{
	for (int i = 0; comm && i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = eaSize(&listen->links) - 1; j >= 0; j--) {
			// Closing a link can run callbacks that shorten the list, so the index is checked
			// again.
			if (j >= eaSize(&listen->links))
				continue;
			NetLink *link = listen->links[j];
			// Leaves out links the user has let go of and those already closing after a flush. The
			// address passed is that of a local copy, so a caller's own link pointers are not
			// cleared.
			if (!link->cleared_user_link_ptr && eaFind(&comm->flushedDisconnects, link) < 0)
				linkFlushAndClose(&link, "Closing all Links");
		}
	}
}

int commIsClosingAllComms(void)
{
	return sClosingAllComms;
}

void commFlushAndCloseAllComms(float seconds)
{
	// Stays set: nothing resets it, so commIsClosingAllComms answers 1 for the rest of the
	// process.
	sClosingAllComms = 1;
	DWORD me = GetCurrentThreadId();
	EnterCriticalSection(&gppAllCommsMutex);
	// Comms of other threads are left out, since their owners may be pumping them.
	for (int i = 0; i < eaSize(&sAllComms); i++)
		if (sAllComms[i]->owner_thread == me)
			commCloseAllLinks(sAllComms[i]);
	LeaveCriticalSection(&gppAllCommsMutex);
	uint32_t start = nowMs();
	for (;;) {
		Sleep(1);
		int open = 0;
		EnterCriticalSection(&gppAllCommsMutex);
		for (int i = 0; i < eaSize(&sAllComms); i++) {
			NetComm *comm = sAllComms[i];
			if (comm->owner_thread != me || !commCountOpenSockets(comm))
				continue;
			// When called from a callback, that comm is already in a monitor pass and a nested one
			// would assert; its sockets are still counted.
			if (!commIsMonitoring(comm))
				commMonitorWithTimeout(comm, 0);
			// Counted again because the pass may have closed some. With seconds at 0 the loop ends
			// after one round.
			open += commCountOpenSockets(comm);
		}
		LeaveCriticalSection(&gppAllCommsMutex);
		if (!open || (float)(nowMs() - start) >= seconds * 1000.0f)
			break;
	}
}

// ---- The pump ---------------------------------------------------------------------------------

void commMonitorWithTimeout_dbg(NetComm *comm, int wait, const char *file, int line)
{
	if (!comm)
		return;
	uint32_t now = nowMs();
	// monitoring_file doubles as the guard against nested passes, so callers must pass a non-null
	// file. The nested call is refused and the outer pass keeps its state.
	if (comm->monitoring_file) {
		assertmsgf(!comm->monitoring_file, "Already monitoring from %s:%d (%u), now monitoring from %s:%d(%u)",
			comm->monitoring_file, comm->monitoring_line, comm->monitoring_thread, file, line,
			(unsigned)GetCurrentThreadId());
		return;
	}
	comm->monitoring_file = file;
	comm->monitoring_line = line;
	comm->monitoring_thread = GetCurrentThreadId();
	// Connects are advanced before the read, so a link that sends its handshake in this pass can
	// already be read in it.
	commSendLaggedPackets(comm);
	commConnectMonitor(comm);
	commProcessPackets(comm, wait);
	// The time was taken before the wait, so the intervals run from the start of one pass to the
	// start of another.
	if (now - comm->last_check_ms >= 1000) {
		comm->last_check_ms = now;
		commCheckTimeouts(comm);
		commSendKeepAlivePackets(comm);
	}
	comm->monitoring_file = NULL;
	comm->monitoring_line = 0;
	comm->monitoring_thread = 0;
	if (comm->frame_tick_ms && now - comm->frame_tick_ms >= 1000) {
		commSendThreadsForceFrame(comm);
		// 0 means that ticks are off, so a time of exactly 0 is stored as 0xFFFFFFFF, one
		// millisecond earlier on the wrapping clock.
		comm->frame_tick_ms = now ? now : 0xFFFFFFFFu;
	}
}

void commSetFrameTicks(NetComm *comm, int on)
{
	if (!comm)
		return;
	if (!on) {
		comm->frame_tick_ms = 0;
		return;
	}
	// The first tick comes at the next pass.
	uint32_t last = nowMs() - 1000;
	comm->frame_tick_ms = last ? last : 0xFFFFFFFFu;
}

int commIsMonitoring(const NetComm *comm)
{
	return comm && comm->monitoring_file ? 1 : 0;
}

int commCountOpenSockets(NetComm *comm)
{
	int n = 0;
	for (int i = 0; comm && i < eaSize(&comm->listens); i++) {
		NetListen *listen = comm->listens[i];
		for (int j = 0; j < eaSize(&listen->links); j++)
			if (listen->links[j]->sock != (uintptr_t)-1)
				n++;
	}
	return n;
}

void commSetTimeout(NetComm *comm, int msecs)
{
	if (comm)
		comm->timeout_msecs = msecs;
}

void commSetSendTimeout(NetComm *comm, float seconds)
{
	if (comm)
		comm->send_timeout = seconds;
}

void commSetProxy(NetComm *comm, const char *host, int port)
{
	if (!comm)
		return;
	int code = 0;
	uint32_t ip = host && host[0] ? ipFromStringEx(host, &code, 0, 0) : 0;
	// A null or empty host, a failed lookup or a port of 0 or below turns the proxy off. Links
	// read these values when they connect, so existing ones are not affected.
	comm->proxy_ip = port > 0 ? ip : 0;
	comm->proxy_port = comm->proxy_ip ? (uint16_t)port : 0;
}

int commUsesProxy(const NetComm *comm)
{
	return comm && comm->proxy_ip ? 1 : 0;
}

void commSetReceiveBudget(NetComm *comm, int msecs)
{
	// Applies to the completion-port pass; the plain-socket pass has no such limit.
	if (comm)
		comm->receive_budget = msecs;
}
