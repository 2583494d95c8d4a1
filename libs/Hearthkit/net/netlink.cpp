// Links (see netlink.h).
#include <winsock2.h>
#include <windows.h>

#include "netlink.h"

#include <stdlib.h>
#include <string.h>

#include "AccessLib.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "linkcodec.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "sock.h"
#include "parsetabletext.h"
#include "stashtable.h"
#include "superassert.h"
#include "timedcallback.h"
#include "ResourceInfo.h"
#include "netprivate_h_ast.h"

// Creates links, finds them by ID or global name, holds their settings and releases them.
// linkCreate enters a link in the ID table, and one critical section guards both tables and the ID
// counter. An ending has two stages: linkQueueRemove records the reason, closes the socket and
// notifies the comm through a hook, and linkFree then releases the memory or, while a user still
// holds the pointer, leaves a shell for linkRemove_wReason to release. Other modules register
// hooks here, so that their part of a link is cleaned up with it.
float gLinkGlobalNameClashSeconds = 10.0f;

#define MAX_RECVBUF_DEFAULT 16384

// Guards the two tables and the ID counter.
static CRITICAL_SECTION linkListSection;
static StashTable sLinksById;
static StashTable sLinksByGlobalName;
static int sNextLinkId = 1;
// Counts the links made by linkCreate until their release; fake links are left out.
static volatile LONG sLinkCount;

static DWORD sStartupThread;
static volatile LONG sNetLinksRegistered;

// Runs during static initialisation through sTablesReady, so the section exists before main, and
// the thread noted here is the one starting the program.
static void linkTablesInit(void)
{
	InitializeCriticalSection(&linkListSection);
	sStartupThread = GetCurrentThreadId();
}
static const int sTablesReady = (linkTablesInit(), 1);

// The struct packing code reaches the table records through these; a
// program that makes links links this module, and with it this install.
static const ParserLinkTableHooks sLinkTableHooks = {
	linkHasSentTable,
	linkAddSentTable,
	linkFindReceivedTable,
	linkAddReceivedTable,
	linkCanKeepReceivedTable,
};
// The variable exists for its initialiser, which installs the hooks before main.
static int sLinkTableHooksInstalled = (parserSetLinkTableHooks(&sLinkTableHooks), 1);
// Access events carry this machine's first local address.
static int sAccessLibIpInstalled = (accessLibSetLocalIpSource(sockGetFirstLocalIp), 1);

// Enters linkListSection, creating the tables on first use.
static void lockTables(void)
{
	// Returns with the section held, so each caller must leave it on every path.
	EnterCriticalSection(&linkListSection);
	if (!sLinksById) {
		sLinksById = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
		sLinksByGlobalName = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
	}
}

// ---- Types ---------------------------------------------------------------------------

int linkTypeNominalSendBuf(int type)
{
	// Only these three bits choose the size: 0x345 is reduced to 0x300 and gives 2097152. With
	// none of them set the result is 0, which linkSetType asserts against.
	switch (type & 0x700) {
	case 0x100: return 512000;
	case 0x200: return 1048576;
	case 0x300: return 2097152;
	case 0x400: return 5242880;
	case 0x500: return 10485760;
	case 0x600: return 20971520;
	case 0x700: return 104857600;
	default: return 0;
	}
}

void linkSetType(NetLink *link, int type)
{
	int onFull = type & (LINKTYPE_FLAG_DISCONNECT_ON_FULL | LINKTYPE_FLAG_SLEEP_ON_FULL);
	assertmsg(onFull == LINKTYPE_FLAG_DISCONNECT_ON_FULL || onFull == LINKTYPE_FLAG_SLEEP_ON_FULL,
		"A valid link type must have one and only one of DISCONNECT_ON_FULL or SLEEP_ON_FULL");
	int size = linkTypeNominalSendBuf(type);
	assertmsg(size, "Unknown link type size");
	link->Type = type;
	// The limit is about to change, so alerts sent for the old one no longer count.
	link->sent_sleep_alert = 0;
	link->sentResizeAlert = 0;
	// A resizing link may grow to eight times its nominal size: type size 0x100 gives 512000 * 8 =
	// 4096000 bytes.
	link->max_sendbuf = (type & LINKTYPE_FLAG_RESIZE_AND_WARN) ? size * 8 : size;
}

void linkPushType(NetLink *link)
{
	// There is one saved slot, so a second push overwrites the first.
	link->PushedType = link->Type;
}

void linkPopType(NetLink *link)
{
	// Going through linkSetType restores the buffer limit along with the type, and also resets the
	// alert marks.
	linkSetType(link, link->PushedType);
}

// ---- Creation and release ---------------------------------------------------------

static const char *fileNamePart(const char *file)
{
	// Ends up behind the last separator of either kind: "net/a\\b.cpp" gives "b.cpp", and a null
	// file gives an empty name.
	const char *name = file ? file : "";
	for (const char *p = name; *p; p++)
		if (*p == '/' || *p == '\\')
			name = p + 1;
	return name;
}

// The ID table as the resource dictionary "NetLinks" (group "System"),
// registered once, on the start-up thread only, outside linkListSection.
static void linkRegisterResources(void)
{
	// Another thread leaves without claiming the registration, so a later linkCreate on the
	// start-up thread can still do it.
	if (sNetLinksRegistered || GetCurrentThreadId() != sStartupThread)
		return;
	if (InterlockedExchange(&sNetLinksRegistered, 1))
		return;
	resRegisterDictionaryForStashTable("NetLinks", "System", 0, sLinksById, parse_NetLink, __FILE__, __LINE__);
}

NetLink *linkCreate(uintptr_t sock, NetListen *listen, int type, const char *file, int line)
{
	NetLink *link = (NetLink *)hkCalloc(1, sizeof(NetLink));
	InterlockedIncrement(&sLinkCount);
	link->sock = sock;
	link->listen = listen;
	link->max_recvbuf = MAX_RECVBUF_DEFAULT;
	link->creationFile = file;
	link->creationLine = line;
	quick_sprintf(link->debugName, sizeof(link->debugName), "%s(%d)", fileNamePart(file), line);
	// The ID, its text and the table entry are made under one hold of the section, so two threads
	// cannot take the same number.
	lockTables();
	link->ID = sNextLinkId++;
	quick_sprintf(link->IDString, sizeof(link->IDString), "%d", link->ID);
	stashAddPointer(sLinksById, link->IDString, link, true);
	LeaveCriticalSection(&linkListSection);
	linkRegisterResources();
	// Asserts unless the type names a size and exactly one of the two full-buffer behaviours.
	linkSetType(link, type);
	link->VeldaneRPCAccessLevel = -1;
	return link;
}

NetLink *linkCreateFake(void)
{
	(void)sLinkTableHooksInstalled;
	NetLink *link = (NetLink *)hkCalloc(1, sizeof(NetLink));
	link->sock = (uintptr_t)-1;
	// Marks the link as already ended, so linkRemove_wReason releases it directly. It is in
	// neither table, and its socket is the invalid value.
	link->Disconnected = 1;
	link->flags = LINK_FAKE_LINK;
	link->ID = (int)LINK_FAKE_ID;
	link->max_recvbuf = MAX_RECVBUF_DEFAULT;
	link->VeldaneRPCAccessLevel = -1;
	return link;
}

// Stores the pointer and not a copy, so the text must outlive the link: a literal or a pooled
// string. A null reason still fills the slot and keeps later ones out.
static void recordReason(NetLink *link, const char *reason)
{
	// The first reason stays.
	InterlockedCompareExchangePointer((void *volatile *)&link->disconnect_reason,
		(void *)(reason ? reason : "linkQueueRemove"), NULL);
}

// Closes only the socket: the connected state stays as it is and the comm is not notified, unlike
// in linkQueueRemove.
void linkCloseSocket(NetLink *link, const char *reason)
{
	if (!link)
		return;
	recordReason(link, reason);
	linkWriteDebugRings(link);
	safeCloseSocket(&link->sock);
}

// Until this is set, linkHasComm is false for every link, and linkRemove_wReason frees links
// itself.
static void (*sQueueRemoveHook)(NetLink *link, int wasConnected);

#define LINK_SERVICE_HOOKS 8
static struct {
	void (*disconnected)(NetLink *link);
	void (*release)(NetLink *link);
} sServiceHooks[LINK_SERVICE_HOOKS];
static volatile LONG sServiceHookCount;

void linkAddServiceHooks(void (*disconnected)(NetLink *link), void (*release)(NetLink *link))
{
	// Registering the same pair again changes nothing, so a module may call this more than once.
	for (int i = 0; i < sServiceHookCount; i++)
		if (sServiceHooks[i].disconnected == disconnected && sServiceHooks[i].release == release)
			return;
	assert(sServiceHookCount < LINK_SERVICE_HOOKS);
	sServiceHooks[sServiceHookCount].disconnected = disconnected;
	sServiceHooks[sServiceHookCount].release = release;
	// Raised after the slot is filled, so the loops over the hooks do not meet a half-written
	// entry.
	InterlockedIncrement(&sServiceHookCount);
}

static void linkServicesDisconnected(NetLink *link)
{
	for (int i = 0; i < sServiceHookCount; i++)
		if (sServiceHooks[i].disconnected)
			sServiceHooks[i].disconnected(link);
}

void linkSetQueueRemoveHook(void (*hook)(NetLink *link, int wasConnected))
{
	sQueueRemoveHook = hook;
}

static int linkHasComm(const NetLink *link)
{
	// Tells whether the comm is responsible for freeing the link once it has been queued for
	// removal.
	return sQueueRemoveHook && link->listen && link->listen->comm && !(link->flags & LINK_FAKE_LINK);
}

void linkQueueRemove(NetLink *link, const char *reason)
{
	if (!link)
		return;
	recordReason(link, reason);
	linkWriteDebugRings(link);
	safeCloseSocket(&link->sock);
	// Kept in a local because the flag is cleared before the service hooks run; a hook that calls
	// back into this function then does not start them again.
	int wasConnected = link->connected;
	if (link->connected)
		link->user_disconnect = 1;
	link->connected = 0;
	if (wasConnected)
		linkServicesDisconnected(link);
	// linkFree also comes through here for a connected link; a link already being freed must not
	// be handed to the comm again.
	if (!link->called_linkFree && linkHasComm(link))
		sQueueRemoveHook(link, wasConnected);
}

static void linkTablesRemove(NetLink *link)
{
	lockTables();
	NetLink *found = NULL;
	// The entry is removed only if it still points to this link, so an entry that belongs to
	// another link survives.
	if (link->IDString[0] && stashFindPointer(sLinksById, link->IDString, (void **)&found) && found == link)
		stashRemovePointer(sLinksById, link->IDString, NULL);
	if (link->GlobalName && stashFindPointer(sLinksByGlobalName, link->GlobalName, (void **)&found) && found == link)
		stashRemovePointer(sLinksByGlobalName, link->GlobalName, NULL);
	LeaveCriticalSection(&linkListSection);
}

static void (*sReleaseReceivePacket)(NetLink *link);

void linkSetReceivePacketRelease(void (*release)(NetLink *link))
{
	sReleaseReceivePacket = release;
}

void DEFAULT_LATELINK_netlink_cleanupXMLRPCUserData(void *userData)
{
	(void)userData;
	assertmsg(0, "Link flagged as LINK_REPURPOSED_XMLRPC in an executable not linked against HttpLib!");
}

void linkCleanupXmlRpcUserData(NetLink *link)
{
	if (!link || !(link->flags & LINK_REPURPOSED_XMLRPC) || !link->user_data)
		return;
	void *data = link->user_data;
	// Cleared before the call, so linkRelease does not free the same block a second time.
	link->user_data = NULL;
	netlink_cleanupXMLRPCUserData(data);
}

static void linkRelease(NetLink *link)
{
	linkCleanupXmlRpcUserData(link);
	// Out of the tables before any memory goes, so a lookup cannot return a link that is being
	// taken apart.
	linkTablesRemove(link);
	for (int i = 0; i < sServiceHookCount; i++)
		if (sServiceHooks[i].release)
			sServiceHooks[i].release(link);
	if (link->recv_pak && sReleaseReceivePacket)
		sReleaseReceivePacket(link);
	linkCodecRelease(link);
	if (!(link->flags & LINK_FAKE_LINK))
		InterlockedDecrement(&sLinkCount);
	free(link->error);
	free(link->GlobalName);
	if (!link->lost_user_data_ownership)
		hkFree(link->user_data); // a listen's per-link block, from the tracked heap
	estrDestroy(&link->capture);
	// Only the array is freed here: sent tables belong to others, while the received lists below
	// are the link's own.
	eaDestroy(&link->ppSentTables);
	for (int i = 0; i < eaSize(&link->ppReceivedTables); i++) {
		NetLinkReceivedTable *r = link->ppReceivedTables[i];
		// The list is null for a table that was recorded as identical to the local one.
		ParserDestroyTableList(&r->tableList);
		hkFree(r);
	}
	eaDestroy(&link->ppReceivedTables);
	hkFree(link);
}

void linkFree(NetLink *link)
{
	if (!link)
		return;
	// A link passes through here once; a shell left behind is released by linkRemove_wReason, not
	// by a second call.
	assert(!(link->called_linkFree));
	link->called_linkFree = 1;
	// A link that is still up is closed first, so its services hear of the end and a reason is
	// recorded.
	if (link->connected)
		linkQueueRemove(link, NULL);
	safeCloseSocket(&link->sock);
	// A link accepted on a listen is the comm's: its user learnt of the end
	// through the disconnect callback.
	int accepted = link->listen && link->listen->listen_sock != (uintptr_t)-1;
	if (!link->cleared_user_link_ptr && !accepted && !(link->flags & LINK_FAKE_LINK)) {
		// The user still holds it: a shell until linkRemove_wReason.
		linkTablesRemove(link);
		// linkRemove_wReason looks at this mark to know that only the memory is left to release.
		link->Disconnected = 1;
		link->connected = 0;
		return;
	}
	linkRelease(link);
}

void linkRemove_wReason(NetLink **plink, const char *reason)
{
	if (!plink || !*plink)
		return;
	// The caller's pointer is cleared before any hook can run, so code called from here no longer
	// finds the link through it.
	NetLink *link = *plink;
	*plink = NULL;
	if (link->Disconnected) {
		linkRelease(link);
		return;
	}
	// Must be set before the removal: it tells linkFree that no user holds the link, so the memory
	// goes instead of leaving a shell.
	link->cleared_user_link_ptr = 1;
	linkQueueRemove(link, reason);
	// The comm frees a link of its own once its queues drain; without a
	// comm nothing is queued, so release it now.
	if (!linkHasComm(link))
		linkFree(link);
}

void linkGrowRecvBuf(NetLink *link, int bytes)
{
	if (!link || link->sock == (uintptr_t)-1)
		return;
	SOCKET s = (SOCKET)link->sock;
	// The system's size is asked for once, the first time data arrives on the link.
	if (!link->curr_recvbuf) {
		int size = 0, len = sizeof(size);
		if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, (char *)&size, &len) == 0)
			link->curr_recvbuf = size;
	}
	// Doubles the buffer when one read took more than half of it: with 8192 current and a limit of
	// 16384, 5000 bytes exceed 4096 and the request is for 16384.
	if (bytes > link->curr_recvbuf / 2 && link->curr_recvbuf < link->max_recvbuf) {
		int want = link->curr_recvbuf * 2;
		if (link->max_recvbuf && want > link->max_recvbuf)
			want = link->max_recvbuf;
		setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char *)&want, sizeof(want));
		// Read back because the system may grant a different size than requested.
		int size = 0, len = sizeof(size);
		if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, (char *)&size, &len) == 0)
			link->curr_recvbuf = size;
	}
}

// ---- Tables -------------------------------------------------------------------------

NetLink *linkFindById(int id)
{
	// Fits the longest int: "-2147483648" has 11 characters, plus the terminator.
	char key[12];
	quick_sprintf(key, sizeof(key), "%d", id);
	NetLink *link = NULL;
	lockTables();
	if (!stashFindPointer(sLinksById, key, (void **)&link))
		link = NULL;
	// The section covers the lookup only; it does not keep the link alive for the caller
	// afterwards.
	LeaveCriticalSection(&linkListSection);
	return link;
}

// Carries the old link's ID and both addresses, not pointers, because either link may be gone when
// the timer fires.
typedef struct GlobalNameClash {
	char name[256];
	int oldId;
	uint32_t oldIp;
	uint32_t newIp;
} GlobalNameClash;

static void VerifyThatLinkHasGoneAwayCB(TimedCallback *callback, float elapsed, void *userData)
{
	GlobalNameClash *clash = (GlobalNameClash *)userData;
	// IDs come from a rising counter, so a hit means the old link itself is still registered.
	if (linkFindById(clash->oldId)) {
		char oldIp[16], newIp[16];
		ErrorOrCriticalAlert("DUP_LINK_GLOBAL_NAMES", __FILE__, __LINE__,
			"Had a link to %s with global name %s. Then a new link (to %s) appeared with that global name. "
			"We assumed that the previous link would cease to exist shortly, but it is still hanging around. "
			"This will likely cause havoc with VeldaneRPC",
			ipToStrBuf(clash->oldIp, oldIp, sizeof(oldIp)), clash->name, ipToStrBuf(clash->newIp, newIp, sizeof(newIp)));
	}
	// The record was allocated for this one callback, which therefore frees it.
	free(clash);
}

void linkSetGlobalName(NetLink *pLink, const char *name)
{
	if (!pLink || !name)
		return;
	// A name is given once. Changing it would also need the old table entry removed, so a second
	// name is refused, even an equal one.
	if (pLink->GlobalName) {
		superassertf("!pLink->pGlobalName", "Trying to give link with global name %s global name %s, this is not allowed",
			0, __FILE__, __LINE__, pLink->GlobalName, name);
		return;
	}
	lockTables();
	NetLink *old = NULL;
	// The newest link wins the name: the old one loses both entry and name at once, and a timer
	// later checks whether it has really gone.
	if (stashFindPointer(sLinksByGlobalName, name, (void **)&old) && old && old != pLink) {
		stashRemovePointer(sLinksByGlobalName, name, NULL);
		free(old->GlobalName);
		old->GlobalName = NULL;
		GlobalNameClash *clash = (GlobalNameClash *)calloc(1, sizeof(GlobalNameClash));
		quick_sprintf(clash->name, sizeof(clash->name), "%s", name);
		clash->oldId = old->ID;
		clash->oldIp = old->addr.ip;
		clash->newIp = pLink->addr.ip;
		TimedCallback_Run(VerifyThatLinkHasGoneAwayCB, clash, gLinkGlobalNameClashSeconds, "Run:VerifyThatLinkHasGoneAwayCB");
	}
	// The link owns this copy, and linkRelease frees it.
	pLink->GlobalName = strdup(name);
	stashAddPointer(sLinksByGlobalName, pLink->GlobalName, pLink, true);
	LeaveCriticalSection(&linkListSection);
}

NetLink *linkFindByGlobalName(const char *name)
{
	if (!name)
		return NULL;
	NetLink *link = NULL;
	lockTables();
	if (!stashFindPointer(sLinksByGlobalName, name, (void **)&link))
		link = NULL;
	LeaveCriticalSection(&linkListSection);
	return link;
}

NetLink *linkFindConnectedByGlobalName(const char *name)
{
	NetLink *link = linkFindByGlobalName(name);
	// A name can still be registered while its link is closing, so the state is checked as well.
	return link && link->connected && !link->Disconnected ? link : NULL;
}

int linkCount(void)
{
	return (int)sLinkCount;
}

// ---- Close reasons ------------------------------------------------------------------

const char *linkGetDisconnectReason(const NetLink *link)
{
	return link ? link->disconnect_reason : NULL;
}

char *linkGetDisconnectReasonString(const NetLink *link, char **estr)
{
	// A null link, or one without a reason, reads as "unknown"; a null link also reports code 0.
	const char *reason = link && link->disconnect_reason ? link->disconnect_reason : "unknown";
	int code = link ? link->wsaRecvError : 0;
	estrPrintf(estr, "%s(%u:%s)", reason, (unsigned)code, sockGetReadableError(code));
	return *estr;
}

// ---- Accessors ------------------------------------------------------------------------

int linkConnected(const NetLink *link) { return link ? link->connected : 0; }
int linkDisconnected(const NetLink *link) { return link ? link->Disconnected : 0; }
int linkGetID(const NetLink *link) { return link ? link->ID : 0; }
int linkIsNotTrustworthy(const NetLink *link) { return link ? link->not_trustworthy : 0; }

void linkSetNotTrustworthy(NetLink *link, int on)
{
	if (!link)
		return;
	link->not_trustworthy = on ? 1 : 0;
	// Turning the mark off again does not bring this flag back.
	if (on)
		link->flags &= ~LINK_CRAZY_DEBUGGING;
}

const char *linkGetGlobalName(const NetLink *link) { return link ? link->GlobalName : NULL; }
const char *linkDebugName(const NetLink *link) { return link ? link->debugName : NULL; }

void linkSetDebugName(NetLink *link, const char *name)
{
	if (!link)
		return;
	// A longer name is cut to leave room for the terminator, and a null name becomes an empty one.
	size_t n = name ? strlen(name) : 0;
	if (n > sizeof(link->debugName) - 1)
		n = sizeof(link->debugName) - 1;
	memcpy(link->debugName, name ? name : "", n);
	link->debugName[n] = 0;
}

uint32_t linkGetIp(const NetLink *link) { return link ? link->addr.ip : 0; }

uint32_t linkGetTrueIp(const NetLink *link)
{
	if (!link)
		return 0;
	// A nonzero proxied address takes precedence here, while linkIsLocalHost and linkSameIp
	// compare the socket's own address.
	return link->proxy_true_host ? link->proxy_true_host : link->addr.ip;
}

int linkGetPort(const NetLink *link)
{
	if (!link)
		return 0;
	// addr.port is in network byte order and is converted; the proxied port is returned as stored.
	return link->proxy_true_port ? link->proxy_true_port : ntohs(link->addr.port);
}

char *linkGetIpStr(const NetLink *link, char *buf, int size)
{
	return ipToStrBuf(linkGetTrueIp(link), buf, size);
}

char *linkGetIpPortStr(const NetLink *link, char *buf, int size)
{
	uint32_t ip = linkGetTrueIp(link);
	const uint8_t *b = (const uint8_t *)&ip;
	quick_sprintf(buf, size, "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], linkGetPort(link));
	return buf;
}

int linkIsLocalHost(const NetLink *link)
{
	if (!link)
		return 0;
	return link->addr.ip == htonl(INADDR_LOOPBACK) || link->addr.ip == sockGetFirstLocalIp();
}

int linkSameIp(const NetLink *a, const NetLink *b)
{
	return a && b && a->addr.ip == b->addr.ip;
}

uintptr_t linkGetSocket(const NetLink *link) { return link ? link->sock : (uintptr_t)-1; }
int linkSocketValid(const NetLink *link) { return link && link->sock != (uintptr_t)-1; }

void linkSetTimeout(NetLink *link, float seconds)
{
	if (!link)
		return;
	link->timeout = seconds;
	// Zero is stored as a separate mark, and setting a nonzero time-out later clears it again.
	link->no_timeout = seconds == 0;
}

float linkGetTimeout(const NetLink *link)
{
	return !link || link->no_timeout ? 0 : link->timeout;
}

void linkSetKeepAlive(NetLink *link, int seconds)
{
	if (!link)
		return;
	link->keep_alive_interval_seconds = seconds;
	// The interval counts from this call, not from an earlier setting.
	link->keep_alive_prev_milliseconds = (int)GetTickCount();
}

void linkSetDefaultKeepAlive(NetLink *link)
{
	linkSetKeepAlive(link, 60);
}

// linkSetType puts this mark back to 0, so a change of type, including linkPopType, has to come
// before this call.
void linkNoResizeAlerts(NetLink *link) { if (link) link->sentResizeAlert = 3; }
void linkAutoPing(NetLink *link, int on) { if (link) link->auto_ping = on ? 1 : 0; }
// Only the limit changes; the socket's buffer follows when linkGrowRecvBuf next runs.
void linkSetMaxRecvBuf(NetLink *link, int bytes) { if (link) link->max_recvbuf = bytes; }
void linkSetFlushLimit(NetLink *link, int bytes) { if (link) link->flush_limit = bytes; }
void linkSetPktsizeMax(NetLink *link, int bytes) { if (link) link->pktsize_max = bytes; }
LinkStats *linkGetStats(NetLink *link) { return link ? &link->stats : NULL; }
int linkGetRecvError(const NetLink *link) { return link ? link->wsaRecvError : 0; }
int linkIsFake(NetLink *link) { return link && (link->flags & LINK_FAKE_LINK) != 0; }
int linkIsRepurposedXmlRpc(const NetLink *link) { return link && (link->flags & LINK_REPURPOSED_XMLRPC); }
const char *linkGetError(const NetLink *link) { return link ? link->error : NULL; }

void linkSetError(NetLink *link, const char *text)
{
	if (!link)
		return;
	// The old text goes before the new one is copied, so text must not point into the link's
	// current error.
	free(link->error);
	link->error = text ? strdup(text) : NULL;
}
// Recognises the refusal "client must request encrypt" that netFirstServerPacket sends.
int linkErrorRequiresEncrypt(const NetLink *link) { return link && link->error && strstr(link->error, "request encrypt"); }
void *linkGetUserData(const NetLink *link) { return link ? link->user_data : NULL; }

void linkSetUserDataUnowned(NetLink *link, void *data)
{
	if (!link)
		return;
	// Frees the block only while the link owns it; data from an earlier call of this function
	// belongs to its caller and is left alone.
	if (!link->lost_user_data_ownership)
		hkFree(link->user_data);
	link->lost_user_data_ownership = 1;
	link->user_data = data;
}

void *linkGetMultiplexerLink(NetLink *link) { return link ? link->multiplexerLink : NULL; }
void linkSetMultiplexerLink(NetLink *link, void *multiplexerLink) { if (link) link->multiplexerLink = multiplexerLink; }
void linkSetVeldaneRPCAccessLevel(NetLink *link, int level) { if (link) link->VeldaneRPCAccessLevel = level; }
int linkGetVeldaneRPCAccessLevel(NetLink *link) { return link ? link->VeldaneRPCAccessLevel : 0; }

int linkIsServer(const NetLink *link)
{
	// An outgoing link may have a listen too, but its listening socket is the invalid value.
	return link && link->listen && link->listen->listen_sock != (uintptr_t)-1;
}

char *linkGetListenIpPortStr(const NetLink *link, char *buf, int size)
{
	uint32_t ip = linkGetTrueIp(link);
	// The shifts take the lowest byte first, which suits a little-endian machine: 0x0100007F
	// prints as 127.0.0.1.
	quick_sprintf(buf, size, "%d.%d.%d.%d:%d", (int)(ip & 255), (int)((ip >> 8) & 255), (int)((ip >> 16) & 255),
		(int)(ip >> 24), linkGetListenPort(link));
	return buf;
}

int linkGetListenPort(const NetLink *link)
{
	if (!link || !link->listen)
		return 0;
	NetListen *listen = link->listen;
	if (!listen->port && listen->listen_sock != (uintptr_t)-1) {
		// A listen on port 0 answers with the port the system gave it.
		struct sockaddr_in addr;
		int len = sizeof(addr);
		if (getsockname((SOCKET)listen->listen_sock, (struct sockaddr *)&addr, &len) == 0)
			return ntohs(addr.sin_port);
	}
	return listen->port;
}
uint32_t linkGetListenBindIp(const NetLink *link) { return link && link->listen ? link->listen->bind_address : 0; }
void *linkGetListenUserData(const NetLink *link) { return link && link->listen ? link->listen->userData : NULL; }

int linkGetLocalPort(const NetLink *link)
{
	if (!link || link->sock == (uintptr_t)-1)
		return 0;
	struct sockaddr_in addr;
	int len = sizeof(addr);
	if (getsockname((SOCKET)link->sock, (struct sockaddr *)&addr, &len) != 0)
		return 0;
	return ntohs(addr.sin_port);
}

float linkGetIdleSeconds(const NetLink *link)
{
	if (!link || !link->stats.recv.last_time_ms || !link->listen || !link->listen->comm)
		return 0;
	// Measured to the comm's last receive pass, not to the present. Unsigned subtraction survives
	// a wrap of the counter: 5 - 4294967291 gives 10 ms, or 0.01 seconds.
	return (float)(link->listen->comm->last_recv_pass_ms - (uint32_t)link->stats.recv.last_time_ms) * 0.001f;
}

void linkSetDeliberateDataCorruptionFreq(NetLink *link, int freq) { if (link) link->deliberate_data_corruption_freq = freq; }
void linkSetDeliberatePacketDisconnect(NetLink *link, int count) { if (link) link->deliberate_packet_disconnect = count; }
int linkGetRawDataLeft(const NetLink *link) { return link ? link->raw_data_left : 0; }
int linkGetPingAckCount(const NetLink *link) { return link ? link->ping_ack_recv_count : 0; }
int linkGetOutbox(const NetLink *link) { return link ? (int)link->outbox : 0; }
int linkGetBytesWaitingToRecv(const NetLink *link) { return link ? link->bytesWaitingToRecv : 0; }
int linkIsSendBufFull(const NetLink *link) { return link ? link->sendbuf_full : 0; }
int linkWasSendBufFull(const NetLink *link) { return link ? link->sendbuf_was_full : 0; }
void linkClearSendBufWasFull(NetLink *link) { if (link) link->sendbuf_was_full = 0; }

static int listenActiveLinks(const NetListen *listen)
{
	int active = 0;
	for (int i = 0; listen && i < eaSize(&listen->links); i++)
		active += listen->links[i]->connected;
	return active;
}

void linkSetMsgCallback(NetLink *link, LinkMsgCallback msg_cb)
{
	if (!link || !link->listen)
		return;
	// The callback is stored in the listen and would apply to all its links, so it may be changed
	// only while at most one is connected and the listen is not a server's.
	int active_links = listenActiveLinks(link->listen);
	assert(!linkIsServer(link));
	assert(active_links <= 1);
	if (linkIsServer(link) || active_links > 1)
		return;
	link->listen->message_cb = msg_cb;
}

void linkIterate(NetListen *listen, LinkCallback fn)
{
	if (!listen || !fn)
		return;
	// Runs backwards, so a callback that removes its own link does not make the loop skip another.
	for (int i = eaSize(&listen->links) - 1; i >= 0; i--) {
		if (i >= eaSize(&listen->links))
			continue; // the callback dropped links
		NetLink *link = listen->links[i];
		if (link->connected && !link->cleared_user_link_ptr)
			fn(link, link->user_data);
	}
}

void linkIterateEx(NetListen *listen, LinkIterateExCallback fn, void *data)
{
	if (!listen || !fn)
		return;
	for (int i = eaSize(&listen->links) - 1; i >= 0; i--) {
		if (i >= eaSize(&listen->links))
			continue;
		NetLink *link = listen->links[i];
		// Skips links that are down or that their user has let go; a callback result of 0 ends the
		// walk.
		if (link->connected && !link->cleared_user_link_ptr && !fn(link, i, link->user_data, data))
			return;
	}
}

int linkHasSentTable(NetLink *link, struct ParseTable *table)
{
	return link && eaFind(&link->ppSentTables, table) >= 0;
}

void linkAddSentTable(NetLink *link, struct ParseTable *table)
{
	if (link)
		eaPushUnique(&link->ppSentTables, table);
}

static int linkReceivedIndex(NetLink *link, struct ParseTable *table)
{
	for (int i = 0; i < eaSize(&link->ppReceivedTables); i++)
		if (link->ppReceivedTables[i]->localTable == table)
			return i;
	return -1;
}

int linkFindReceivedTable(NetLink *link, struct ParseTable *table, struct ParseTable ***tableListOut)
{
	int i = link ? linkReceivedIndex(link, table) : -1;
	if (i < 0)
		return 0;
	// The result has three values: 0 for an unknown table, 1 for one identical to the local table,
	// and 2 when the peer's own list is handed out. The list stays the link's property.
	NetLinkReceivedTable *r = link->ppReceivedTables[i];
	if (!r->tableList)
		return 1;
	if (tableListOut)
		*tableListOut = r->tableList;
	return 2;
}

// Both limits apply to each link: the number of records, and the tables in all their lists
// together.
int gLinkMaxReceivedTableRecords = 1024;
int gLinkMaxReceivedTables = 8192;

int linkCanKeepReceivedTable(NetLink *link, struct ParseTable *table, int tableCount)
{
	// A table already on record needs no further room, so the limits do not apply to it.
	if (!link || linkReceivedIndex(link, table) >= 0)
		return 1;
	int records = eaSize(&link->ppReceivedTables);
	if (records >= gLinkMaxReceivedTableRecords)
		return 0;
	// The sum is 64 bits wide so that a large count cannot overflow it. With 8000 tables kept, a
	// list of 192 still fits and one of 193 is refused.
	int64_t kept = tableCount > 0 ? tableCount : 0;
	for (int i = 0; i < records; i++)
		kept += eaSize(&link->ppReceivedTables[i]->tableList);
	return kept <= gLinkMaxReceivedTables;
}

int linkAddReceivedTable(NetLink *link, struct ParseTable *table, int identical, struct ParseTable **tableList)
{
	int i = link ? linkReceivedIndex(link, table) : -1;
	// The function takes over tableList in every case: a list that is not kept is destroyed here.
	// The result is then the index of the existing record, or -1.
	if (!link || i >= 0 || !linkCanKeepReceivedTable(link, table, identical ? 0 : eaSize(&tableList))) {
		if (!identical)
			ParserDestroyTableList(&tableList);
		return i;
	}
	NetLinkReceivedTable *r = (NetLinkReceivedTable *)hkCalloc(1, sizeof(NetLinkReceivedTable));
	r->localTable = table;
	r->tableList = identical ? NULL : tableList;
	return eaPush(&link->ppReceivedTables, r);
}
