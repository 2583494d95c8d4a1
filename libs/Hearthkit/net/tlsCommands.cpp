// The TLS debug level and the TLS echo server.
#include <winsock2.h>
#include <windows.h>
#include <wine/exception.h>

#include "tlsCommands.h"

#include "ThreadManager.h"
#include "autorun.h"
#include "cmdparse.h"
#include "earray.h"
#include "error.h"
#include "loadprint.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "stackwalk.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "tlssession.h"


// The setTlsDebugLevel change callback.
void tlsDebugLevelChanged(Cmd *cmd, CmdContext *context)
{
	(void)cmd;
	(void)context;
	printf_timed("TLS debug level set to: %d\n", gTlsDebugLevel);
}
AUTO_CMD_INT(gTlsDebugLevel, setTlsDebugLevel) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0)
	ACMD_COMMENT("Auto command for setting the debug level") ACMD_CALLBACK(tlsDebugLevelChanged);

typedef struct TlsEchoServer {
	uint16_t port;
	TlsCertificate *certificate;
	int *closeIds; // EArray32 of links whose session ended, closed after the pass
} TlsEchoServer;

// The link's user data.
typedef struct TlsEchoClient {
	uint32_t client;
	TlsSession *session;
	NetLink *link;
	// While a received chunk is fed to the session, the records it answers
	// with are gathered here and go out in one send after the chunk.
	Packet *pending;
	int gathering;
} TlsEchoClient;

static volatile LONG sClientCounter;
static uint32_t sServerSlot = THREADLOCAL_INVALID;
static volatile int32_t sServerSlotOnce;

uint32_t tlsEchoServerClientCount(void) { return (uint32_t)sClientCounter; }

static TlsEchoServer *currentServer(void)
{
	TlsEchoServer *server = (TlsEchoServer *)threadLocalGet(sServerSlot);
	devassertmsg(server, "*server");
	return server;
}

static void echoPlaintext(TlsSession *session, void *user, const void *data, uint32_t length)
{
	tlsSessionSendPlaintext(session, data, length);
}

static void echoSendCiphertext(TlsSession *session, void *user, const void *data, uint32_t length)
{
	TlsEchoClient *client = (TlsEchoClient *)user;
	if (!client->link)
		return;
	if (client->gathering) {
		if (!client->pending)
			client->pending = pktCreateRawSize(client->link, (int)(length > 65536 ? length : 65536));
		pktPutBytesRaw(client->pending, data, (int)length);
		return;
	}
	Packet *pak = pktCreateRawSize(client->link, (int)length);
	pktPutBytesRaw(pak, data, (int)length);
	pktSendRaw(&pak);
}

static void echoStarted(TlsSession *session, void *user)
{
	verbose_printf("TLS Echo Server: Client %lu has begin a TLS session\n",
		(unsigned long)((TlsEchoClient *)user)->client);
}

static void echoEnded(TlsSession *session, void *user)
{
	TlsEchoClient *client = (TlsEchoClient *)user;
	verbose_printf("TLS Echo Server: Client %lu has concluded its TLS session\n", (unsigned long)client->client);
	tlsSessionDestroy(client->session);
	client->session = NULL;
	// The link is closed after the comm's pass: closing it from inside its
	// own receive callback would free it under the receive path.
	TlsEchoServer *server = currentServer();
	if (server && client->link)
		ea32Push(&server->closeIds, linkGetID(client->link));
}

// The per-client record is the link's unowned user data, made here and
// freed on disconnect: the link layer releases owned per-link records with
// the C run time's free, which does not take tracked blocks.
static void echoConnect(NetLink *link, void *user)
{
	TlsEchoServer *server = currentServer();
	if (!server)
		return;
	TlsEchoClient *client = (TlsEchoClient *)hkCalloc(1, sizeof(TlsEchoClient));
	linkSetUserDataUnowned(link, client);
	client->client = (uint32_t)InterlockedIncrement(&sClientCounter);
	verbose_printf("TLS Echo Server: Client %lu connected on %u\n", (unsigned long)client->client,
		(unsigned)server->port);
	client->link = link;
	client->session = tlsSessionStartServer(client, server->certificate, echoPlaintext, echoSendCiphertext,
		echoStarted, echoEnded);
	if (!client->session) {
		Errorf(1, __FILE__, __LINE__, "Unable to start negotiation with client");
		linkFlushAndClose(&client->link, "Unable to start negotiation with client");
	}
}

static void echoReceive(Packet *pak, int cmd, NetLink *link, void *user)
{
	TlsEchoClient *client = (TlsEchoClient *)user;
	int size = 0;
	uint8_t *bytes = pktGetRemainingData(pak, &size);
	pktSkipToEnd(pak);
	if (client && client->session && size > 0) {
		client->gathering = 1;
		tlsSessionReceivedCiphertext(client->session, bytes, (uint32_t)size);
		client->gathering = 0;
		if (client->pending) {
			if (client->link)
				pktSendRaw(&client->pending);
			else
				pktFree(&client->pending);
		}
		// The echo goes out now, not after the comm's next wait.
		if (client->link)
			linkFlush(client->link);
	}
}

static void echoDisconnect(NetLink *link, void *user)
{
	TlsEchoClient *client = (TlsEchoClient *)user;
	if (!client)
		return;
	verbose_printf("TLS Echo Server: Client %lu disconnected\n", (unsigned long)client->client);
	client->link = NULL;
	if (client->pending)
		pktFree(&client->pending);
	if (client->session) {
		tlsSessionDestroy(client->session);
		client->session = NULL;
	}
	linkSetUserDataUnowned(link, NULL);
	hkFree(client);
}

static void echoServerRun(TlsEchoServer *server)
{
	threadLocalSet(sServerSlot, server);
	if (!currentServer())
		return;
	// A 1 ms pass and a send thread: each echo goes out at once, not after a
	// longer wait of the pump.
	NetComm *comm = commCreate(1, 1);
	if (!comm) {
		Errorf(1, __FILE__, __LINE__, "commCreate() failed");
		return;
	}
	if (!commListen(comm, LINKTYPE_DEFAULT, LINK_RAW, server->port, echoReceive, echoConnect, echoDisconnect,
			0, __FILE__, __LINE__)) {
		Errorf(1, __FILE__, __LINE__, "commListen() failed");
		commDestroy(&comm);
		return;
	}
	verbose_printf("TLS Echo Server: Waiting for connections on %u\n", (unsigned)server->port);
	for (;;) {
		commMonitor(comm);
		for (int i = 0; i < ea32Size(&server->closeIds); i++) {
			NetLink *link = linkFindById(server->closeIds[i]);
			if (link)
				linkFlushAndClose(&link, "TLS session ended");
		}
		ea32Clear(&server->closeIds);
	}
}

static DWORD WINAPI echoServerThread(void *arg)
{
	stackWalkSetMainPointer(&arg);
	__TRY
	{
		echoServerRun((TlsEchoServer *)arg);
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_ACCESSLEVEL(9) ACMD_COMMENT("Start a test TLS echo server.\n");
void TlsStartEchoServer(const char *pCertificate, int iPort)
{
	if (iPort < 1 || iPort > 65535) {
		Errorf(1, __FILE__, __LINE__, "This is not a valid port number.");
		return;
	}
	TlsCertificate *certificate = tlsLoadCertificate(pCertificate ? pCertificate : "");
	if (!certificate) {
		Errorf(1, __FILE__, __LINE__, "Unable to load certificate");
		return;
	}
	if (onceGuardBegin(&sServerSlotOnce)) {
		sServerSlot = threadLocalAlloc();
		onceGuardEnd(&sServerSlotOnce);
	}
	TlsEchoServer *server = (TlsEchoServer *)hkCalloc(1, sizeof(TlsEchoServer));
	server->port = (uint16_t)iPort;
	server->certificate = certificate;
	if (!tmCreateThread(echoServerThread, server, 0, -1, "TlsEchoServer")) {
		tlsFreeCertificate(certificate);
		hkFree(server);
	}
}
