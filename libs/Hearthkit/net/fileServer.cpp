// File server and its client (see fileServer.h).
#include <winsock2.h>
#include <windows.h>

#include "fileServer.h"

#include <string.h>

#include "autorun.h"
#include "cmdparse.h"
#include "faststring.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "utils.h"

char fileServerAllowedHosts[1024];
AUTO_CMD_STRING(fileServerAllowedHosts, fileServerAllowedHosts)
ACMD_ACCESSLEVEL(9) ACMD_COMMENT(
	"Host addresses the file server serves (blanks, commas or semicolons between them); empty: only this machine");

static volatile LONG s_port = FILE_SERVER_PORT;
static volatile LONG s_running;
static volatile LONG s_listenPort;

int fileServerSetPort(int port) { return (int)InterlockedExchange(&s_port, port); }

int fileServerListenPort(void) { return (int)InterlockedCompareExchange(&s_listenPort, 0, 0); }

int fileServerIsRunning(void) { return (int)InterlockedCompareExchange(&s_running, 0, 0); }

void fileServerStop(void) { InterlockedExchange(&s_running, 0); }

// Copies at most size - 1 bytes and terminates.
static void fsCopy(char *dst, size_t size, const char *src)
{
	size_t n = strlen(src);
	if (n >= size)
		n = size - 1;
	memcpy(dst, src, n);
	dst[n] = 0;
}

static bool fsIsNetPath(const char *name)
{
	static const char a[] = "net:/veldane/", b[] = "NET:\\veldane\\";
	for (int i = 0; i < 13; i++)
		if (name[i] != a[i] && name[i] != b[i])
			return false;
	return true;
}

// ---- Server ----------------------------------------------------------------------------

typedef struct FileServerClient {
	NetLink *link;
	char host[256];
} FileServerClient;

// The per-link block holds this for a link outside the allow-list.
static FileServerClient s_refused;

// Handles stand for the server's own open files and listings; a handle is
// a number never given out before, looked up in the table.
typedef struct FsSlot {
	uint64_t id;
	FileWrapper *file;
	HANDLE find;
} FsSlot;

static FsSlot *s_slots;
static int s_slotCount, s_slotMax;
static uint64_t s_nextHandle = 1;
static void *s_readBuf; // the read command's buffer, FILE_SERVER_MAX_READ bytes

static uint64_t fsSlotAdd(FileWrapper *file, HANDLE find)
{
	int i;
	for (i = 0; i < s_slotCount && s_slots[i].id; i++) {
	}
	if (i == s_slotCount) {
		if (s_slotCount == s_slotMax) {
			int max = s_slotMax ? s_slotMax * 2 : 16;
			FsSlot *grown = (FsSlot *)hkRealloc(s_slots, sizeof(FsSlot) * (size_t)max);
			if (!grown)
				return 0;
			s_slots = grown;
			s_slotMax = max;
		}
		s_slotCount++;
	}
	s_slots[i].id = s_nextHandle++;
	s_slots[i].file = file;
	s_slots[i].find = find;
	return s_slots[i].id;
}

static FsSlot *fsSlotFind(uint64_t id)
{
	if (!id)
		return NULL;
	for (int i = 0; i < s_slotCount; i++)
		if (s_slots[i].id == id)
			return &s_slots[i];
	return NULL;
}

static void fsSlotClose(FsSlot *slot)
{
	if (slot->file)
		x_fclose(slot->file);
	if (slot->find && slot->find != INVALID_HANDLE_VALUE)
		FindClose(slot->find);
	memset(slot, 0, sizeof(*slot));
}

static void fsSlotsCloseAll(void)
{
	for (int i = 0; i < s_slotCount; i++)
		if (s_slots[i].id)
			fsSlotClose(&s_slots[i]);
	hkFree(s_slots);
	s_slots = NULL;
	s_slotCount = s_slotMax = 0;
	hkFree(s_readBuf);
	s_readBuf = NULL;
}

static bool fsHostAdmitted(NetLink *link)
{
	uint32_t ip = linkGetIp(link);
	if (!fileServerAllowedHosts[0])
		return linkIsLocalHost(link) || (ntohl(ip) >> 24) == 127;
	char list[sizeof(fileServerAllowedHosts)];
	fsCopy(list, sizeof(list), fileServerAllowedHosts);
	char *ctx = NULL;
	for (char *word = strtok_r(list, " \t,;", &ctx); word; word = strtok_r(NULL, " \t,;", &ctx)) {
		unsigned long want = inet_addr(word);
		if (want != INADDR_NONE && want == ip)
			return true;
	}
	return false;
}

// Names the server does not serve: another server's files (the server would
// relay) and archive entries.
static bool fsRefusedName(const char *path) { return path[0] == '#' || fsIsNetPath(path); }

static void fsSendInt(NetLink *link, int cmd, uint64_t value)
{
	Packet *out = pktCreate(link, cmd);
	pktPutBits64(out, 64, value);
	pktSend(&out);
}

static void fsPutFind(Packet *out, const WIN32_FIND_DATAA *data)
{
	pktPutString(out, data->cFileName);
	pktPutBits(out, 32, data->ftLastWriteTime.dwHighDateTime);
	pktPutBits(out, 32, data->ftLastWriteTime.dwLowDateTime);
	pktPutBits(out, 32, data->nFileSizeLow);
	pktPutBits(out, 32, data->nFileSizeHigh);
	pktPutBits(out, 32, data->dwFileAttributes);
}

static void fsSendFind(NetLink *link, uint64_t handle, bool found, const WIN32_FIND_DATAA *data)
{
	Packet *out = pktCreate(link, FSCMD_FIND_REPLY);
	pktPutBits64(out, 64, handle);
	pktPutBits64(out, 64, found ? 1 : 0);
	if (found)
		fsPutFind(out, data);
	pktSend(&out);
}

static void fsServeOpen(Packet *pak, NetLink *link)
{
	char path[260], mode[16];
	pktGetString(pak, path, sizeof(path));
	pktGetString(pak, mode, sizeof(mode));
	uint64_t handle = 0;
	if (!strpbrk(mode, "wa+") && !fsRefusedName(path)) {
		FileWrapper *file = x_fopen(path, mode);
		if (file) {
			handle = fsSlotAdd(file, NULL);
			if (!handle)
				x_fclose(file);
		}
	}
	fsSendInt(link, FSCMD_OPEN_REPLY, handle);
}

static void fsServeRead(Packet *pak, NetLink *link)
{
	FsSlot *slot = fsSlotFind(pktGetBits64(pak, 64));
	uint64_t count = pktGetBits64(pak, 64);
	if (!slot || !slot->file || count > FILE_SERVER_MAX_READ || !count) {
		fsSendInt(link, FSCMD_READ_REPLY, 0);
		return;
	}
	// One read buffer serves every request: a fresh block per answer costs
	// its page faults each time.
	if (!s_readBuf)
		s_readBuf = hkMalloc(FILE_SERVER_MAX_READ);
	size_t got = s_readBuf ? x_fread(s_readBuf, 1, (size_t)count, slot->file) : 0;
	if (got == (size_t)-1 || got > count)
		got = 0;
	// The answer's packet is made at its size, not grown by doubling.
	Packet *out = pktCreateSize(link, (int)got + 64, FSCMD_READ_REPLY);
	pktPutBits64(out, 64, got);
	if (got)
		pktPutBytes(out, (int)got, s_readBuf);
	pktSend(&out);
}

static void fsServeFindFirst(Packet *pak, NetLink *link)
{
	char path[260];
	pktGetString(pak, path, sizeof(path));
	WIN32_FIND_DATAA data;
	memset(&data, 0, sizeof(data));
	uint64_t handle = 0;
	if (!fsRefusedName(path)) {
		HANDLE find = FindFirstFile_UTF8(path, &data);
		if (find != INVALID_HANDLE_VALUE) {
			handle = fsSlotAdd(NULL, find);
			if (!handle)
				FindClose(find);
		}
	}
	fsSendFind(link, handle, handle != 0, &data);
}

static void fsServeFindNext(Packet *pak, NetLink *link)
{
	uint64_t handle = pktGetBits64(pak, 64);
	FsSlot *slot = fsSlotFind(handle);
	WIN32_FIND_DATAA data;
	memset(&data, 0, sizeof(data));
	bool found = slot && slot->find && FindNextFile_UTF8(slot->find, &data);
	fsSendFind(link, handle, found, &data);
}

static void fsPacket(Packet *pak, int cmd, NetLink *link, void *user_data)
{
	FileServerClient **record = (FileServerClient **)user_data;
	if (!record || *record == &s_refused)
		return;
	if (!*record) {
		if (!fsHostAdmitted(link)) {
			*record = &s_refused;
			linkQueueRemove(link, "Not on the file server's allow-list");
			return;
		}
		*record = (FileServerClient *)hkCalloc(1, sizeof(FileServerClient));
		(*record)->link = link;
	}
	FileServerClient *client = *record;
	switch (cmd) {
	case FSCMD_HELLO: pktGetString(pak, client->host, sizeof(client->host)); break;
	case FSCMD_OPEN: fsServeOpen(pak, link); break;
	case FSCMD_CLOSE: {
		FsSlot *slot = fsSlotFind(pktGetBits64(pak, 64));
		if (slot && slot->file)
			fsSlotClose(slot);
		break;
	}
	case FSCMD_SEEK: {
		FsSlot *slot = fsSlotFind(pktGetBits64(pak, 64));
		int64_t offset = (int64_t)pktGetBits64(pak, 64);
		int origin = (int)pktGetBitsPacked(pak);
		int64_t r = slot && slot->file ? x_fseek(slot->file, offset, origin) : -1;
		fsSendInt(link, FSCMD_INT_REPLY, (uint64_t)r);
		break;
	}
	case FSCMD_TELL: {
		FsSlot *slot = fsSlotFind(pktGetBits64(pak, 64));
		int64_t r = slot && slot->file ? x_ftell(slot->file) : -1;
		fsSendInt(link, FSCMD_INT_REPLY, (uint64_t)r);
		break;
	}
	case FSCMD_READ: fsServeRead(pak, link); break;
	case FSCMD_FIND_FIRST: fsServeFindFirst(pak, link); break;
	case FSCMD_FIND_NEXT: fsServeFindNext(pak, link); break;
	case FSCMD_FIND_CLOSE: {
		FsSlot *slot = fsSlotFind(pktGetBits64(pak, 64));
		if (slot && slot->find)
			fsSlotClose(slot);
		break;
	}
	case FSCMD_SHUTDOWN: fileServerStop(); break;
	default: break;
	}
}

static void fsConnect(NetLink *, void *) { printf_timed("Client connected\n"); }

static void fsDisconnect(NetLink *link, void *user_data)
{
	FileServerClient **record = (FileServerClient **)user_data;
	if (!record || !*record || *record == &s_refused)
		return;
	printf_timed("Disconnect from %s [%p]\n", (*record)->host, link);
	hkFree(*record);
	*record = NULL;
}

void fileServerRun(void)
{
	InterlockedExchange(&s_running, 1);
	NetComm *comm = commCreate(20, 0);
	NetListen *listen = commListen(comm, 0x20A, FILE_SERVER_LINK_FLAGS, (int)s_port, fsPacket, fsConnect, fsDisconnect,
		(int)sizeof(FileServerClient *), __FILE__, __LINE__);
	if (!listen) {
		printf_timed("Failed to create listener.\n");
		InterlockedExchange(&s_running, 0);
		commDestroy(&comm);
		return;
	}
	sockaddr_in addr;
	int len = sizeof(addr);
	if (getsockname((SOCKET)listen->listen_sock, (sockaddr *)&addr, &len) == 0)
		InterlockedExchange(&s_listenPort, ntohs(addr.sin_port));
	printf_timed("Running as file server.\n");
	while (fileServerIsRunning())
		commMonitor(comm);
	InterlockedExchange(&s_listenPort, 0);
	commFlushAllLinks(comm);
	commCloseAllLinks(comm);
	commDestroy(&comm);
	fsSlotsCloseAll();
}

// ---- Client ----------------------------------------------------------------------------

static void fcPacket(Packet *pak, int cmd, NetLink *link, void *)
{
	NetFileClient *c = (NetFileClient *)linkGetUserData(link);
	// clang-format off
	assert(c && c->link == link);
	// clang-format on
	if (!c)
		return;
	switch (cmd) {
	case FSCMD_OPEN_REPLY:
		c->handle = pktGetBits64(pak, 64);
		c->ready = 1;
		break;
	case FSCMD_INT_REPLY:
		c->int_response = (int64_t)pktGetBits64(pak, 64);
		c->ready = 1;
		break;
	case FSCMD_READ_REPLY: {
		if (c->reads_pending) {
			// One of the requests of a read: its chunk follows the last one's.
			uint64_t chunk = c->read_left < FILE_SERVER_MAX_READ ? c->read_left : FILE_SERVER_MAX_READ;
			uint64_t n = pktGetBits64(pak, 64);
			if (n > chunk)
				c->read_failed = 1;
			if (!c->read_failed) {
				if (n)
					pktGetBytes(pak, (int)n, c->buffer);
				c->read_total += n;
			}
			c->buffer = (char *)c->buffer + chunk;
			c->read_left -= chunk;
			c->reads_pending--;
			break;
		}
		if (c->ready)
			break;
		uint64_t n = pktGetBits64(pak, 64);
		if (n <= c->buf_size) {
			c->int_response = (int64_t)n;
			if (n)
				pktGetBytes(pak, (int)n, c->buffer);
		} else {
			c->int_response = -1; // more than was asked for: a failed request
		}
		c->ready = 1;
		break;
	}
	case FSCMD_FIND_REPLY:
		c->handle = pktGetBits64(pak, 64);
		c->int_response = (int64_t)pktGetBits64(pak, 64);
		if (c->int_response && c->findData) {
			WIN32_FIND_DATAA *d = c->findData;
			memset(d, 0, sizeof(*d));
			pktGetString(pak, d->cFileName, sizeof(d->cFileName));
			d->ftLastWriteTime.dwHighDateTime = pktGetBits(pak, 32);
			d->ftLastWriteTime.dwLowDateTime = pktGetBits(pak, 32);
			d->nFileSizeLow = pktGetBits(pak, 32);
			d->nFileSizeHigh = pktGetBits(pak, 32);
			d->dwFileAttributes = pktGetBits(pak, 32);
		}
		c->ready = 1;
		break;
	default: break;
	}
}

static void fcDisconnect(NetLink *, void *) {}

static Packet *fcBegin(NetFileClient *c, int cmd, bool wantInt)
{
	linkSetUserDataUnowned(c->link, c);
	c->ready = 0;
	if (wantInt)
		c->int_response = -1;
	return pktCreate(c->link, cmd);
}

// Sends the packet, then pumps until the reply came or the link dropped;
// true when it came.
static bool fcSendWait(NetFileClient *c, Packet **pak)
{
	pktSend(pak);
	while (!c->ready && linkConnected(c->link))
		commMonitor(c->comm);
	return c->ready != 0;
}

void netFileDestroy(NetFileClient *c)
{
	if (!c)
		return;
	if (c->link)
		linkFlushAndClose(&c->link, "Destroying");
	if (c->comm)
		commDestroy(&c->comm);
	hkFree(c);
}

NetFileClient *netFileConnect(const char *path)
{
	char copy[260];
	fsCopy(copy, sizeof(copy), path);
	for (char *p = copy; *p; p++)
		if (*p == '\\')
			*p = '/';
	if (strlen(copy) < 13)
		return NULL;
	char *host = copy + 13;
	char *slash = strchr(host, '/');
	if (!slash)
		return NULL;
	*slash = 0;
	NetFileClient *c = (NetFileClient *)hkCalloc(1, sizeof(NetFileClient));
	fsCopy(c->path, sizeof(c->path), slash + 1);
	c->comm = commCreate(20, 0);
	c->link = commConnect(c->comm, 0x20A, FILE_CLIENT_LINK_FLAGS, host, (int)s_port, fcPacket, NULL, fcDisconnect, 0,
		10.0f, __FILE__, __LINE__);
	if (!c->link || !linkConnected(c->link)) {
		netFileDestroy(c);
		return NULL;
	}
	linkSetUserDataUnowned(c->link, c);
	Packet *hello = pktCreate(c->link, FSCMD_HELLO);
	pktPutString(hello, getHostName());
	pktSend(&hello);
	return c;
}

NetFileClient *netFileOpen(const char *path, const char *mode)
{
	NetFileClient *c = netFileConnect(path);
	if (!c)
		return NULL;
	if (!fast_stricmp(mode, "shutdown")) {
		Packet *pak = fcBegin(c, FSCMD_SHUTDOWN, false);
		pktPutString(pak, c->path);
		pktPutString(pak, "");
		pktSend(&pak);
		netFileDestroy(c);
		return NULL;
	}
	fsCopy(c->mode, sizeof(c->mode), mode);
	Packet *pak = fcBegin(c, FSCMD_OPEN, false);
	pktPutString(pak, c->path);
	pktPutString(pak, c->mode);
	if (fcSendWait(c, &pak) && c->handle)
		return c;
	netFileDestroy(c);
	return NULL;
}

// Every chunk's request goes out at once and the replies, which come in
// order, fill the chunks one after the other: the server reads the next
// chunk while this side takes the last one in.
uint32_t netFileRead(void *buf, uint64_t count, NetFileClient *c)
{
	if (!count)
		return 0;
	linkSetUserDataUnowned(c->link, c);
	c->buffer = buf;
	c->read_left = count;
	c->read_total = 0;
	c->read_failed = 0;
	c->reads_pending = 0;
	for (uint64_t left = count; left;) {
		uint64_t chunk = left < FILE_SERVER_MAX_READ ? left : FILE_SERVER_MAX_READ;
		Packet *pak = pktCreate(c->link, FSCMD_READ);
		pktPutBits64(pak, 64, c->handle);
		pktPutBits64(pak, 64, chunk);
		c->reads_pending++;
		pktSend(&pak);
		left -= chunk;
	}
	while (c->reads_pending && linkConnected(c->link))
		commMonitor(c->comm);
	uint64_t total = c->read_total;
	c->reads_pending = 0;
	c->buffer = NULL;
	c->buf_size = 0;
	return (uint32_t)total;
}

int64_t netFileSeek(NetFileClient *c, int64_t offset, int origin)
{
	Packet *pak = fcBegin(c, FSCMD_SEEK, true);
	pktPutBits64(pak, 64, c->handle);
	pktPutBits64(pak, 64, (uint64_t)offset);
	pktPutBitsPacked(pak, (uint32_t)origin);
	fcSendWait(c, &pak);
	return c->int_response;
}

int64_t netFileTell(NetFileClient *c)
{
	Packet *pak = fcBegin(c, FSCMD_TELL, true);
	pktPutBits64(pak, 64, c->handle);
	fcSendWait(c, &pak);
	return c->int_response;
}

void netFileClose(NetFileClient *c)
{
	if (!c)
		return;
	Packet *pak = fcBegin(c, FSCMD_CLOSE, false);
	pktPutBits64(pak, 64, c->handle);
	pktSend(&pak);
	netFileDestroy(c);
}

bool netFileFindFirst(NetFileClient **out, const char *path, WIN32_FIND_DATAA *data)
{
	*out = NULL;
	NetFileClient *c = netFileConnect(path);
	if (!c)
		return false;
	Packet *pak = fcBegin(c, FSCMD_FIND_FIRST, true);
	pktPutString(pak, c->path);
	c->findData = data;
	bool ok = fcSendWait(c, &pak) && c->handle;
	c->findData = NULL;
	if (!ok) {
		netFileDestroy(c);
		return false;
	}
	*out = c;
	return true;
}

bool netFileFindNext(NetFileClient *c, WIN32_FIND_DATAA *data)
{
	Packet *pak = fcBegin(c, FSCMD_FIND_NEXT, true);
	pktPutBits64(pak, 64, c->handle);
	c->findData = data;
	bool ok = fcSendWait(c, &pak) && c->int_response > 0;
	c->findData = NULL;
	return ok;
}

void netFileFindClose(NetFileClient *c)
{
	if (!c)
		return;
	Packet *pak = fcBegin(c, FSCMD_FIND_CLOSE, false);
	pktPutBits64(pak, 64, c->handle);
	pktSend(&pak);
	netFileDestroy(c);
}

// ---- The x_f layer's IO_NETFILE calls ---------------------------------------------------

static void *fwNetOpen(const char *name, const char *mode) { return netFileOpen(name, mode); }

static void fwNetClose(void *h) { netFileClose((NetFileClient *)h); }

static uint32_t fwNetRead(void *buf, uint64_t count, void *h) { return netFileRead(buf, count, (NetFileClient *)h); }

static int64_t fwNetSeek(void *h, int64_t offset, int origin)
{
	return netFileSeek((NetFileClient *)h, offset, origin);
}

static int64_t fwNetTell(void *h) { return netFileTell((NetFileClient *)h); }

static int fwNetFindFirst(void **out, const char *path, void *findData)
{
	NetFileClient *c = NULL;
	bool ok = netFileFindFirst(&c, path, (WIN32_FIND_DATAA *)findData);
	*out = c;
	return ok;
}

static int fwNetFindNext(void *h, void *findData)
{
	return netFileFindNext((NetFileClient *)h, (WIN32_FIND_DATAA *)findData);
}

static void fwNetFindClose(void *h) { netFileFindClose((NetFileClient *)h); }

static const FileWrapperNetCalls s_netCalls = {fwNetOpen, fwNetClose, fwNetRead, fwNetSeek, fwNetTell, fwNetFindFirst,
	fwNetFindNext, fwNetFindClose};

// Wherever the server is linked in (its setting's binder links it into every
// program that registers the library's commands), the x_f layer reaches it.
static const int s_netCallsInstalled = (fileWrapperSetNetCalls(&s_netCalls), 1);
