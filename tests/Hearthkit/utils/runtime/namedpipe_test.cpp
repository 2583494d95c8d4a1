// Named pipes: connect failures, message sizes and framing, instance reuse,
// destroy ordering, and a server surviving bad and vanishing clients.
#include <functional>
#include <string>
#include <vector>

#include "hk_test.h"
#include "earray.h"
#include "error.h"
#include "namedpipe.h"

namespace {

struct ServerLog {
	int connected = 0, disconnected = 0, sent = 0;
	std::vector<std::string> received;
	std::vector<PipeServerClient *> instances;   // per PS_CONNECTED
	bool nulTerminated = true;
};

void serverHandler(const PipeServerMsg *msg)
{
	ServerLog *log = (ServerLog *)msg->serverUserPointer;
	switch (msg->type) {
	case PS_CONNECTED: log->connected++; log->instances.push_back(msg->client); break;
	case PS_DISCONNECTED: log->disconnected++; break;
	case PS_DATA_SENT: log->sent++; break;
	case PS_DATA_RECEIVED:
		log->received.emplace_back(msg->data, msg->length);
		if (msg->data[msg->length] != 0)
			log->nulTerminated = false;
		break;
	}
}

struct ClientLog {
	int disconnected = 0, sent = 0;
	std::vector<std::string> received;
	void *lastSentValue = nullptr;
};

void clientHandler(const PipeClientMsg *msg)
{
	ClientLog *log = (ClientLog *)msg->userPointer;
	switch (msg->type) {
	case PC_DISCONNECTED: log->disconnected++; break;
	case PC_DATA_SENT: log->sent++; log->lastSentValue = (void *)msg->data; break;
	case PC_DATA_RECEIVED: log->received.emplace_back((const char *)msg->data, msg->length); break;
	}
}

struct Client {
	PipeClient *pc = nullptr;
	ClientLog log;
	Client() { EXPECT_EQ(pcCreate(&pc, &log, clientHandler, nullptr), 1); }
	~Client() { pcDestroy(&pc); }
};

// Polls the server and clients until done() holds (or about 5 s).
bool pump(PipeServer *ps, const std::vector<Client *> &clients, const std::function<bool()> &done)
{
	for (int i = 0; i < 500; i++) {
		if (done())
			return true;
		psListen(ps, 5);
		for (Client *c : clients)
			pcListen(c->pc, 0);
	}
	return done();
}

const char *kName = "hk_namedpipe_test";

TEST(NamedPipe, NoServerFailsAtOnce)
{
	Earray_InitSystem();
	Client c;
	EXPECT_FALSE(pcPipeExists("hk_namedpipe_nobody"));
	EXPECT_FALSE(pcConnect(c.pc, "hk_namedpipe_nobody", 60000));
	EXPECT_FALSE(pcIsConnected(c.pc));
	EXPECT_FALSE(pcConnect(nullptr, kName, 0));
	PipeServer *ps = nullptr;
	EXPECT_EQ(psCreate(&ps, kName, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(psCreate(&ps, nullptr, nullptr, nullptr, serverHandler), 0);
}

TEST(NamedPipe, MessagesBothWaysAndSizeLimits)
{
	Earray_InitSystem();
	ServerLog slog;
	PipeServer *ps = nullptr;
	ASSERT_EQ(psCreate(&ps, kName, nullptr, &slog, serverHandler), 1);
	EXPECT_TRUE(pcPipeExists(kName));
	Client c;
	ASSERT_TRUE(pcConnect(c.pc, kName, 2000));
	ASSERT_TRUE(pump(ps, {&c}, [&] { return slog.connected == 1; }));

	EXPECT_EQ(pcWriteString(c.pc, "abc", (void *)7), 1);
	EXPECT_EQ(pcWrite(c.pc, "x", 1, nullptr), 0);   // one write in flight
	ASSERT_TRUE(pump(ps, {&c}, [&] { return slog.received.size() == 1 && c.log.sent == 1; }));
	EXPECT_EQ(slog.received[0], "abc");
	EXPECT_EQ(c.log.lastSentValue, (void *)7);

	// A full 1000-byte message reaches the server whole and terminated.
	std::string big(1000, 'q');
	big[999] = 'z';
	std::string tooBig(1001, 'r');
	EXPECT_EQ(pcWrite(c.pc, tooBig.data(), 1001, nullptr), 0);
	EXPECT_EQ(pcWrite(c.pc, big.data(), 0, nullptr), 0);
	EXPECT_EQ(pcWrite(c.pc, big.data(), 1000, nullptr), 1);
	ASSERT_TRUE(pump(ps, {&c}, [&] { return slog.received.size() == 2; }));
	EXPECT_EQ(slog.received[1], big);
	EXPECT_TRUE(slog.nulTerminated);
	EXPECT_EQ(slog.disconnected, 0);

	PipeServerClient *psc = slog.instances[0];
	EXPECT_EQ(psClientWrite(psc, tooBig.data(), 1001, nullptr), 0);
	EXPECT_EQ(psClientWriteString(psc, "hello", nullptr), 1);
	EXPECT_EQ(psClientWrite(psc, big.data(), 1000, nullptr), 0);
	ASSERT_TRUE(pump(ps, {&c}, [&] { return c.log.received.size() == 1 && slog.sent == 1; }));
	EXPECT_EQ(c.log.received[0], "hello");
	EXPECT_EQ(psClientWrite(psc, big.data(), 1000, nullptr), 1);
	ASSERT_TRUE(pump(ps, {&c}, [&] { return c.log.received.size() == 2; }));
	EXPECT_EQ(c.log.received[1], big);

	// pcDestroy returns only after PC_DISCONNECTED.
	ClientLog *clog = &c.log;
	pcDestroy(&c.pc);
	EXPECT_EQ(clog->disconnected, 1);
	ASSERT_TRUE(pump(ps, {}, [&] { return slog.disconnected == 1; }));
	psDestroy(&ps);
	EXPECT_EQ(ps, nullptr);
}

TEST(NamedPipe, InstancesReusedAndAddedPerClient)
{
	Earray_InitSystem();
	ServerLog slog;
	PipeServer *ps = nullptr;
	ASSERT_EQ(psCreate(&ps, kName, nullptr, &slog, serverHandler), 1);
	EXPECT_EQ(eaSize(&ps->pscs.list), 1);
	for (int round = 0; round < 3; round++) {
		Client c;
		ASSERT_TRUE(pcConnect(c.pc, kName, 2000)) << round;
		ASSERT_TRUE(pump(ps, {&c}, [&] { return slog.connected == round + 1; }));
		EXPECT_TRUE(pcDisconnect(c.pc));
		EXPECT_FALSE(pcDisconnect(c.pc));   // already in progress
		ASSERT_TRUE(pump(ps, {&c}, [&] { return slog.disconnected == round + 1 && !pcIsConnected(c.pc); }));
		EXPECT_EQ(c.log.disconnected, 1);
	}
	// One client at a time: one connected instance plus one waiting, reused.
	EXPECT_EQ(eaSize(&ps->pscs.list), 2);
	EXPECT_EQ(ps->pscs.connectedCount, 0);

	Client a, b;
	ASSERT_TRUE(pcConnect(a.pc, kName, 2000));
	ASSERT_TRUE(pump(ps, {&a}, [&] { return slog.connected == 4; }));
	ASSERT_TRUE(pcConnect(b.pc, kName, 2000));
	ASSERT_TRUE(pump(ps, {&a, &b}, [&] { return slog.connected == 5; }));
	EXPECT_NE(slog.instances[3], slog.instances[4]);
	EXPECT_EQ(ps->pscs.connectedCount, 2);
	EXPECT_EQ(eaSize(&ps->pscs.list), 3);
	// A reconnect on the same record closes the old pipe first.
	ASSERT_TRUE(pcConnect(a.pc, nullptr, 2000));
	EXPECT_EQ(a.log.disconnected, 1);
	ASSERT_TRUE(pump(ps, {&a, &b}, [&] { return slog.connected == 6 && slog.disconnected == 4; }));
	psDestroy(&ps);
	// The server going away reaches the clients as a disconnect.
	for (int i = 0; i < 200 && (a.log.disconnected < 2 || b.log.disconnected < 1); i++) {
		pcListen(a.pc, 5);
		pcListen(b.pc, 5);
	}
	EXPECT_EQ(a.log.disconnected, 2);
	EXPECT_EQ(b.log.disconnected, 1);
}

HANDLE rawClient()
{
	HANDLE h = CreateFileW(L"\\\\.\\pipe\\hk_namedpipe_test", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
	if (h != INVALID_HANDLE_VALUE) {
		DWORD mode = PIPE_READMODE_MESSAGE;
		SetNamedPipeHandleState(h, &mode, NULL, NULL);
	}
	return h;
}

TEST(NamedPipe, ServerSurvivesBadAndManyClients)
{
	Earray_InitSystem();
	ServerLog slog;
	PipeServer *ps = nullptr;
	ASSERT_EQ(psCreate(&ps, kName, nullptr, &slog, serverHandler), 1);

	// An oversized message drops that client only.
	HANDLE rogue = rawClient();
	ASSERT_NE(rogue, INVALID_HANDLE_VALUE);
	ASSERT_TRUE(pump(ps, {}, [&] { return slog.connected == 1; }));
	std::string oversize(1500, 'o');
	DWORD n = 0;
	WriteFile(rogue, oversize.data(), (DWORD)oversize.size(), &n, NULL);
	ASSERT_TRUE(pump(ps, {}, [&] { return slog.disconnected == 1; }));
	CloseHandle(rogue);

	// A client that dies abruptly mid-connection.
	HANDLE dying = rawClient();
	ASSERT_NE(dying, INVALID_HANDLE_VALUE);
	ASSERT_TRUE(pump(ps, {}, [&] { return slog.connected == 2; }));
	WriteFile(dying, "last words", 10, &n, NULL);
	CloseHandle(dying);
	ASSERT_TRUE(pump(ps, {}, [&] { return slog.disconnected == 2; }));
	ASSERT_EQ(slog.received.size(), 1u);
	EXPECT_EQ(slog.received[0], "last words");

	// Many clients at once, each heard.
	const int kClients = 20;
	std::vector<Client *> clients;
	for (int i = 0; i < kClients; i++) {
		clients.push_back(new Client);
		ASSERT_TRUE(pcConnect(clients.back()->pc, kName, 2000)) << i;
		pump(ps, clients, [&] { return slog.connected == 3 + i; });
	}
	ASSERT_TRUE(pump(ps, clients, [&] { return slog.connected == 2 + kClients; }));
	for (int i = 0; i < kClients; i++)
		EXPECT_EQ(pcWriteString(clients[i]->pc, ("client " + std::to_string(i)).c_str(), nullptr), 1);
	ASSERT_TRUE(pump(ps, clients, [&] { return slog.received.size() == 1u + kClients; }));
	EXPECT_EQ(ps->pscs.connectedCount, kClients);
	for (Client *c : clients)
		delete c;
	ASSERT_TRUE(pump(ps, {}, [&] { return slog.disconnected == 2 + kClients; }));
	EXPECT_EQ(ps->pscs.connectedCount, 0);
	psDestroy(&ps);
}

// The first connect wait fails with an unexpected error: it is reported,
// the instance waits again at the next poll and a client then gets through.
int gConnectCalls;

BOOL WINAPI failFirstConnect(HANDLE pipe, LPOVERLAPPED ol)
{
	if (gConnectCalls++ == 0) {
		SetLastError(ERROR_ACCESS_DENIED);
		return FALSE;
	}
	return ConnectNamedPipe(pipe, ol);
}

TEST(NamedPipe, AnUnexpectedConnectErrorIsReportedAndRetried)
{
	Earray_InitSystem();
	static std::vector<std::string> errors;
	errors.clear();
	errorfPushCallback([](ErrorMessage *em, void *) { errors.emplace_back(em->estrMsg ? em->estrMsg : ""); }, nullptr);
	gConnectCalls = 0;
	psSetConnectFuncForTest(failFirstConnect);
	ServerLog slog;
	PipeServer *ps = nullptr;
	ASSERT_EQ(psCreate(&ps, kName, nullptr, &slog, serverHandler), 1);
	for (int i = 0; i < 50 && gConnectCalls < 2; i++)
		psListen(ps, 5);
	EXPECT_GE(gConnectCalls, 2);
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_EQ(errors[0], "Can't connect on pipe: 5");

	Client c;
	ASSERT_TRUE(pcConnect(c.pc, kName, 2000));
	ASSERT_TRUE(pump(ps, {&c}, [&] { return slog.connected == 1; }));
	EXPECT_EQ(pcWriteString(c.pc, "after the retry", nullptr), 1);
	ASSERT_TRUE(pump(ps, {&c}, [&] { return slog.received.size() == 1u; }));
	EXPECT_EQ(slog.received[0], "after the retry");
	psSetConnectFuncForTest(nullptr);
	errorfPopCallback();
	psDestroy(&ps);
}

} // namespace
