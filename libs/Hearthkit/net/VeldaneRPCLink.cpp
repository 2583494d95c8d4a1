// RPC listens, links and packet dispatch (see VeldaneRPCLink.h).
#include <winsock2.h>
#include <windows.h>

#include "VeldaneRPCLink.h"

#include <string.h>

#include "VeldaneRPCManager.h"
#include "VeldaneRPCPacket.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "hearthkit.h"
#include "ipfilter.h"
#include "loadprint.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netcommconnect.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "sock.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserclone.h"
#include "threadutil.h"
#include "timing.h"
#include "alerts.h"

#include "VeldaneRPCLink_h_ast.h"
#include "VeldaneRPC_h_ast.h"

// Accepts RPC connections on listens, keeps outgoing RPC links connected, and routes the packets
// of both to the manager that belongs to the link. An outgoing link is driven by repeated
// VeldaneRPCLink_Update calls; once connected it sends a register packet with its process name and
// id. The listening side checks the sender's address against its config, then gives the network
// link a global name and an access level and finds or creates the manager of that name. Later
// packets find their manager through that global name, so registration has to come first. Both
// create functions refuse to work until the process has an RPC name.
static const char *orEmpty(const char *text) { return text ? text : ""; }
static char *dupText(const char *text) { return text ? (char *)hkMemDup(strlen(text) + 1, text) : NULL; }

static void criticalAlert(const char *key, const char *text)
{
	TriggerAlert(key, text, ALERTLEVEL_CRITICAL, ALERTCATEGORY_NETOPS, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__);
}

static uint32_t firstLocalIp(void) { return sockGetFirstLocalIp(); }

static void setRetryDelayHook(VeldaneRPCLink *link, int seconds) { VeldaneRPCLink_SetRetryDelay(link, seconds); }

// Called by both create functions, so the hooks are in place whichever of them runs first. The
// manager code gets its local address source and its way to postpone a link's next connection
// attempt through these functions.
static void installHooks(void)
{
	VeldaneRPC_SetLocalIpSource(firstLocalIp);
	VeldaneRPCManager_SetRetryDelayFn(setRetryDelayHook);
}

// ---- Listens ----------------------------------------------------------------------------

VeldaneRPCListenConfig *VeldaneRPC_GetDefaultLocalListenConfig(void)
{
	static VeldaneRPCListenConfig *sConfig;
	static volatile int32_t sOnce;
	// The guard lets one caller build the config while sConfig is shared by all of them. Its
	// single entry admits localhost with access level 9.
	if (onceGuardBegin(&sOnce)) {
		sConfig = (VeldaneRPCListenConfig *)StructCreate(parse_VeldaneRPCListenConfig);
		VeldaneRPCListenConfigEntry *e = (VeldaneRPCListenConfigEntry *)StructCreate(parse_VeldaneRPCListenConfigEntry);
		e->MachineName = StructAllocString("localhost");
		e->AccessLevelToAllow = 9;
		eaPush(&sConfig->Entry, e);
		onceGuardEnd(&sOnce);
	}
	return sConfig;
}

// Contains "%s" (the 's' of either case).
static int hasPercentS(const char *text)
{
	// The loop needs two characters left, so an empty text or a single "%" ends it without a match
	// and p[1] is at most the terminator.
	for (const char *p = text; p[0] && p[1]; p++)
		if (p[0] == '%' && (p[1] == 's' || p[1] == 'S'))
			return 1;
	return 0;
}

// Checks the entries of the listen's own config copy and turns machine names into addresses, which
// are what incoming connections are compared with. Names are resolved this one time, so a later
// change of a machine's address is not noticed by an existing listen.
static void fixUpConfig(VeldaneRPCListen *listen)
{
	for (int i = eaSize(&listen->Config->Entry) - 1; i >= 0; i--) {
		VeldaneRPCListenConfigEntry *e = listen->Config->Entry[i];
		// Counts how many of the three ways to name a peer are filled in: a machine name alone
		// gives 1, a machine name together with an IP gives 2 and is reported.
		int set = (e->MachineName && e->MachineName[0]) + (e->IP != 0) + (e->IPGroup && e->IPGroup[0]);
		if (set != 1) {
			assertmsgf(0, "Invalid VeldaneRPCListenConfig for %s, must have exactly one of machineName, IP or IPGroup set",
				orEmpty(listen->Name));
			continue;
		}
		if (e->MachineName && e->MachineName[0]) {
			int error = 0;
			e->IP = ipFromStringEx(e->MachineName, &error, 0, 0);
			// An unresolved entry stays in the config with IP 0. It matches nobody, since the
			// lookup skips entries without an IP or group, and the other entries keep working.
			if (!e->IP) {
				char *text = NULL;
				estrPrintf(&text, "RPCListen %s told to listen for machine %s, can't convert that to IP, error code %d",
					orEmpty(listen->Name), e->MachineName, error);
				criticalAlert("UNKNOWN_RPC_LISTEN_MACHINE", text);
				estrDestroy(&text);
			}
		} else if (e->IPGroup && e->IPGroup[0]) {
			if (e->GlobalNameOfLink && e->GlobalNameOfLink[0] && !hasPercentS(e->GlobalNameOfLink))
				assertmsgf(0,
					"For RPCListen %s, listening to group %s, with global name %s. This name does not contain %%s, "
					"meaning that it if multiple connections occur, they will all have the same name, which is illegal",
					orEmpty(listen->Name), e->IPGroup, e->GlobalNameOfLink);
			// Only a warning, because group membership is asked anew at each lookup: a group added
			// later starts to match without the listen being created again.
			if (!ipfGroupExists(e->IPGroup))
				TriggerAlertf("UNKNOWN_RPC_IP_GROUP", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, __FILE__, __LINE__,
					"RPCListen %s told to listen for IP filter group %s, it does not currently exist, this might not "
					"be fatal if it will be added later",
					orEmpty(listen->Name), e->IPGroup);
		}
	}
}

// Returns the entry that admits this address, or null when the address is 0 or nothing matches.
// The search runs from the end, so the later entry wins: if entry 0 is a group holding a machine
// and entry 1 names that machine itself, entry 1 decides its access level and link name.
VeldaneRPCListenConfigEntry *VeldaneRPCListen_FindEntryForIP(VeldaneRPCListen *listen, uint32_t ip)
{
	if (!listen || !listen->Config || !ip)
		return NULL;
	for (int i = eaSize(&listen->Config->Entry) - 1; i >= 0; i--) {
		VeldaneRPCListenConfigEntry *e = listen->Config->Entry[i];
		if ((e->IP && e->IP == ip) || (e->IPGroup && e->IPGroup[0] && ipfIsInGroup(e->IPGroup, ip)))
			return e;
	}
	return NULL;
}

static void listenConnectCB(NetLink *link, void *userData)
{
	(void)userData;
	VeldaneRPCListen *listen = (VeldaneRPCListen *)linkGetListenUserData(link);
	if (!listen) {
		AssertOrAlert("RPCLISTEN_CORRUPTION", __FILE__, __LINE__,
			"Got a connection on link %s to %s which somehow doesn't have a VeldaneRPCListen", linkDebugName(link),
			makeIpStr(linkGetIp(link)));
		return;
	}
	// An unknown address just raises an alert at this point. The link is closed when it tries to
	// register, where the same lookup is made again.
	if (!VeldaneRPCListen_FindEntryForIP(listen, linkGetIp(link))) {
		char *text = NULL;
		estrPrintf(&text, "Someone tried to connect to %s from IP %s, which is not valid at all in the config file",
			orEmpty(listen->Name), makeIpStr(linkGetIp(link)));
		criticalAlert("UNKNOWN_VELDANERPC_CONNECTION", text);
		estrDestroy(&text);
	}
}

// Passes the listen along with the packet, as a register request has to be judged by the config of
// the listen it arrived on. Other commands raise an alert and are not processed.
static void listenPacketCB(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	VeldaneRPCListen *listen = (VeldaneRPCListen *)linkGetListenUserData(link);
	if (!listen) {
		AssertOrAlert("RPCLISTEN_CORRUPTION", __FILE__, __LINE__,
			"Got a packet on link %s to %s which somehow doesn't have a VeldaneRPCListen", linkDebugName(link),
			makeIpStr(linkGetIp(link)));
		return;
	}
	if (cmd == SHAREDCMD_VELDANERPC)
		VeldaneRPC_HandlePacket(cmd, pak, link, listen);
	else
		AssertOrAlert("RPCLISTEN_BAD_PACKET", __FILE__, __LINE__,
			"Got a packet on an RPCListen which is not a VeldaneRPCPacket. Link %s on listen %s", linkDebugName(link),
			orEmpty(listen->Name));
}

VeldaneRPCListen *VeldaneRPCListen_Create(NetComm *comm, const char *name, int port, VeldaneRPCListenConfig *config)
{
	if (!VeldaneRPC_CheckNameIsSet("VeldaneRPCListen_Create"))
		return NULL;
	installHooks();
	VeldaneRPCListen *listen = (VeldaneRPCListen *)StructCreate(parse_VeldaneRPCListen);
	listen->pListen1 = commListen(comm, LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, port, listenPacketCB, listenConnectCB, NULL,
		0, __FILE__, __LINE__);
	assertmsg(listen->pListen1, "Couldn't create VeldaneRPCListen");
	// An empty config would match no address at all, so past the assert the localhost default
	// takes its place.
	if (!config || !eaSize(&config->Entry)) {
		assertmsg(0, "Empty config passed in to VeldaneRPCListen_Create");
		config = VeldaneRPC_GetDefaultLocalListenConfig();
	}
	listen->Name = StructAllocString(orEmpty(name));
	// The copy matters because fixUpConfig writes resolved addresses into the entries. Done on the
	// caller's config, or on the shared default, a second listen made from it would find both a
	// machine name and an IP, count 2 and reject the entry.
	listen->Config = (VeldaneRPCListenConfig *)StructClone(parse_VeldaneRPCListenConfig, config);
	loadstart_printf("Fixing up VeldaneRPCListen config for %s... this maybe slow if it does failed DNS lookups\n",
		orEmpty(name));
	fixUpConfig(listen);
	loadend_printf("done");
	// Set last, so that the callbacks, which use both Name and Config, do not meet a listen whose
	// config is still being resolved.
	if (listen->pListen1)
		listen->pListen1->userData = listen;
	return listen;
}

// The closing call takes the address of a link pointer, so it gets a local one and the caller's
// variable stays untouched.
static void closeWith(NetLink *link, const char *text)
{
	NetLink *held = link;
	linkFlushAndClose(&held, text);
}

// Decides whether a connecting process may use the link name its config entry yields. A new name
// gets a manager, and a name whose manager is disconnected on this same listen is taken up again.
// A name held by another listen, by another address or by another process id is refused with an
// alert and the link is closed. The global name and access level are set just in the two accepting
// branches, and they are what later lets requests through.
void VeldaneRPCListen_HandleRegister(VeldaneRPCListen *listen, Packet *pak, NetLink *link)
{
	if (!listen) {
		closeWith(link, "Someone tried to register where there is no VeldaneRPCListen");
		return;
	}
	char *remoteName = NULL;
	// Copied out because the packet hands back a temporary string, while the name is needed until
	// the end.
	estrCopy2(&remoteName, orEmpty(pktGetStringTemp(pak)));
	// The process id is optional on the wire. A peer that sends none counts as 0, which the
	// comparison of process ids further down treats as unknown and not as different.
	int remotePID = pktEnd(pak) ? 0 : (int)pktGetBits(pak, 32);
	const char *ipText = makeIpStr(linkGetIp(link));
	char *text = NULL;
	if (!remoteName[0]) {
		estrPrintf(&text, "%s got an empty remote name during a register attempt from %s", orEmpty(listen->Name), ipText);
		criticalAlert("INVALID_VELDANERPC_CONNECTION", text);
		closeWith(link, "Got empty remote name during VeldaneRPC register");
		goto done;
	}
	{
		VeldaneRPCListenConfigEntry *entry = VeldaneRPCListen_FindEntryForIP(listen, linkGetIp(link));
		if (!entry) {
			estrPrintf(&text, "Someone tried to register for %s from IP %s, which is not valid at all in the config file",
				orEmpty(listen->Name), ipText);
			criticalAlert("UNKNOWN_VELDANERPC_REGISTER", text);
			closeWith(link, text);
			goto done;
		}
		// With the remote name "Login", an entry name of "%s_link" gives "Login_link"; without an
		// entry name, a listen called "Auth" gives "Login->Auth".
		char *linkName = NULL;
		if (entry->GlobalNameOfLink && entry->GlobalNameOfLink[0]) {
			// every "%s" becomes the remote name
			for (const char *p = entry->GlobalNameOfLink; *p; p++) {
				if (p[0] == '%' && p[1] == 's') {
					estrAppend2(&linkName, remoteName);
					p++;
				} else
					estrConcatChar(&linkName, *p, 1);
			}
		} else
			estrPrintf(&linkName, "%s->%s", remoteName, orEmpty(listen->Name));
		VeldaneRPCManager *m = VeldaneRPCManager_Find(linkName);
		if (!m) {
			// Packet dispatch finds the manager through this name, so the link and the manager
			// must carry the same one.
			linkSetGlobalName(link, linkName);
			linkSetVeldaneRPCAccessLevel(link, entry->AccessLevelToAllow);
			m = VeldaneRPCManager_FindOrCreate(linkName, listen);
			if (m) {
				m->Listen = listen;
				StructFreeString(m->publicManager.VeldaneRPCListenName);
				m->publicManager.VeldaneRPCListenName = StructAllocString(orEmpty(listen->Name));
			}
		} else if (m->Listen != listen) {
			// One name stands for one manager, and a manager belongs to one listen. Letting a
			// second listen take it over would mix the traffic of two connections in one manager.
			estrPrintf(&text,
				"Listen %s wanted to set up a link named %s. There is already a link with that name (on listen %s). "
				"This is very very bad",
				orEmpty(listen->Name), linkName, m->Listen ? orEmpty(m->Listen->Name) : "(Not on a listen)");
			criticalAlert("VELDANE_RPC_NAME_OVERLAP", text);
			closeWith(link, text);
		} else if (m->publicManager.State == VELDANERPCSTATE_DISCONNECTED) {
			// The peer is back on a fresh network link, which has neither name nor level yet. The
			// manager is kept as it is, so what it still holds from before the break is not lost
			// by registering.
			linkSetGlobalName(link, linkName);
			linkSetVeldaneRPCAccessLevel(link, entry->AccessLevelToAllow);
		} else if ((uint32_t)m->publicManager.RemoteIP != linkGetIp(link)) {
			char oldIp[32];
			ipToStrBuf((uint32_t)m->publicManager.RemoteIP, oldIp, sizeof(oldIp));
			estrPrintf(&text,
				"Listen %s got a connection with name %s on IP %s. One already exists, and is connected, on %s. The new "
				"connection is being rejected, something is almost certainly misconfigured",
				orEmpty(listen->Name), linkName, ipText, oldIp);
			criticalAlert("VELDANE_RPC_NAME_OVERLAP", text);
			closeWith(link, text);
		} else if (m->MostRecentRemotePID && remotePID && m->MostRecentRemotePID != remotePID) {
			// Reached when the address is the same but both process ids are known and differ, for
			// instance 4120 before and 5312 now. That is a second process, or a restarted one
			// whose old link is not yet reported as gone; in the latter case a later attempt finds
			// the manager disconnected and succeeds.
			estrPrintf(&text,
				"Listen %s got a connection with name %s on IP %s. It already has a connected VeldaneRPCManager with "
				"that name. This is due to either a networking hiccup where the connection reconnected before the "
				"disconnect was received, or a netops setup error in which multiple servers have the same VeldaneRPC "
				"name. Connection will reattempt periodically",
				orEmpty(listen->Name), linkName, ipText);
			criticalAlert("POTENTIAL_VELDANE_RPC_NAME_OVERLAP", text);
			closeWith(link, text);
		}
		// same IP otherwise: the new link stays unnamed and the peer retries
		estrDestroy(&linkName);
	}
done:
	// Both strings start as null and may be untouched or filled on the way here. Every path after
	// their declaration has to pass this label, and the early exit without a listen comes before
	// anything is allocated.
	estrDestroy(&text);
	estrDestroy(&remoteName);
}

// ---- Links ------------------------------------------------------------------------------

static VeldaneRPCLink **sLinks;

// Runs on the connecting side. It names the link and sets its level locally before registering,
// because requests can flow in both directions and this side makes the same checks on what it
// receives.
static void linkConnectCB(NetLink *link, void *userData)
{
	VeldaneRPCLink *rpcLink = (VeldaneRPCLink *)userData;
	if (!rpcLink) {
		AssertOrAlert("UNEXPECTED_RPCLINK_CONNECT", __FILE__, __LINE__,
			"Got a connectCB on link %s with no VeldaneRPCLink, presumed userdata corruption", linkDebugName(link));
		return;
	}
	linkSetVeldaneRPCAccessLevel(link, rpcLink->iAccessLevel);
	linkSetGlobalName(link, rpcLink->pLinkName);
	Packet *pak = VeldaneRPC_CreatePacket(link, VELDANERPCPACKET_REGISTER);
	// The name followed by 32 bits of process id is the order in which
	// VeldaneRPCListen_HandleRegister reads them; the two must change together.
	pktPutString(pak, orEmpty(VeldaneRPC_GetName()));
	pktPutBits(pak, 32, (uint32_t)GetCurrentProcessId());
	pktSend(&pak);
}

static void linkDisconnectCB(NetLink *link, void *userData)
{
	VeldaneRPCLink *rpcLink = (VeldaneRPCLink *)userData;
	if (!rpcLink) {
		AssertOrAlert("UNEXPECTED_RPCLINK_CONNECT", __FILE__, __LINE__,
			"Got a DisconnectCb on link %s with no VeldaneRPCLink, presumed userdata corruption", linkDebugName(link));
		return;
	}
	// Waits at least 2 seconds before the next attempt but keeps a longer delay already set. At
	// second 100, a next attempt planned for 130 stays at 130, while one planned for 101 moves to
	// 102.
	uint32_t next = VeldaneRPC_Now() + 2;
	if (next > rpcLink->iNextAttemptTime)
		rpcLink->iNextAttemptTime = next;
}

static void linkPacketCB(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	// No listen is passed, so a register packet that arrives on an outgoing link is refused and
	// the link closed.
	VeldaneRPC_HandlePacket(cmd, pak, link, NULL);
}

// Sets up the link and its manager without connecting; that starts with VeldaneRPCLink_Update.
// Returns null when the process has no RPC name, the link name is taken or the host or link name
// is empty, so callers have to check the result.
VeldaneRPCLink *VeldaneRPCLink_Create(NetComm *comm, const char *hostOrIP, int port, int accessLevel,
	const char *linkName)
{
	if (!VeldaneRPC_CheckNameIsSet("VeldaneRPCLink_Create"))
		return NULL;
	installHooks();
	// Names are compared without regard to case, so "Auth" and "auth" clash. The second caller
	// gets null, not the existing link.
	for (int i = 0; i < eaSize(&sLinks); i++)
		if (!fast_stricmp(orEmpty(sLinks[i]->pLinkName), orEmpty(linkName))) {
			TriggerAlertf("DUP_VELDANERPCLINK", ALERTLEVEL_WARNING, ALERTCATEGORY_NETOPS, __FILE__, __LINE__,
				"Someone tried to create a veldane RPC link called %s, one already exists", orEmpty(linkName));
			return NULL;
		}
	if (!hostOrIP || !hostOrIP[0] || !linkName || !linkName[0]) {
		assertmsg(0, "hostOrIP && hostOrIP[0] && linkName && linkName[0]");
		return NULL;
	}
	// The zeroed memory matters: a next attempt time of 0 lets the first update connect at once,
	// and the null network link reads as not connected.
	VeldaneRPCLink *link = (VeldaneRPCLink *)hkCalloc(1, sizeof(*link));
	link->pHostName = dupText(hostOrIP);
	link->pLinkName = dupText(linkName);
	link->pComm = comm;
	link->pManager = VeldaneRPCManager_FindOrCreate(linkName, NULL);
	if (link->pManager) {
		link->pManager->RPCLink = link;
		// The manager gets the address of the field, not its present value, which is still null.
		// It can thus follow the link as connections come and go, and the struct must stay at its
		// address as long as the manager holds this pointer.
		link->pManager->LinkHolder = &link->pNetLink;
	}
	link->iPort = port;
	link->iAccessLevel = accessLevel;
	eaPush(&sLinks, link);
	return link;
}

// Has to be called regularly, since each call moves the connection state machine on by a step.
// Connecting, noticing a loss and retrying depend on it.
void VeldaneRPCLink_Update(VeldaneRPCLink *link)
{
	if (!link)
		return;
	// 0 means no delay is set. Until the time is reached the state machine is not run at all, and
	// at exactly that second it runs again.
	if (link->iNextAttemptTime && link->iNextAttemptTime > VeldaneRPC_Now())
		return;
	commConnectFSMForTickFunctionWithRetryingEx(&link->pConnectFSM, &link->pNetLink, link->pLinkName, 5,
		link->pComm, LINKTYPE_DEFAULT, LINK_FORCE_FLUSH, link->pHostName, link->iPort, linkPacketCB, linkConnectCB,
		linkDisconnectCB, link, 0, NULL, NULL, NULL, NULL, __FILE__, __LINE__);
}

VeldaneRPCManager *VeldaneRPCLink_GetManager(VeldaneRPCLink *link) { return link ? link->pManager : NULL; }

int VeldaneRPCLink_IsConnected(VeldaneRPCLink *link)
{
	return link && link->pNetLink && linkConnected(link->pNetLink) && !linkDisconnected(link->pNetLink);
}

// Replaces the planned time outright, so it can shorten a delay as well as extend it, unlike the
// disconnect callback, which can just push it back. With 0 seconds the next update may go ahead at
// once.
void VeldaneRPCLink_SetRetryDelay(VeldaneRPCLink *link, int seconds)
{
	if (link)
		link->iNextAttemptTime = VeldaneRPC_Now() + (uint32_t)seconds;
}

// ---- Dispatch ---------------------------------------------------------------------------

void VeldaneRPC_HandleRequestPacket(Packet *pak, NetLink *link)
{
	const char *name = linkGetGlobalName(link);
	// Registration sets both the name and the level, so a link that skipped it or was refused
	// lacks them. Such a link is removed, not merely ignored.
	if (!name || !name[0] || linkGetVeldaneRPCAccessLevel(link) == -1) {
		char *text = NULL;
		estrPrintf(&text, "Got a VeldaneRPC request on link %s, which was never authorized for VeldaneRPC",
			linkDebugName(link));
		criticalAlert("UNEXPECTED_VELDANERPC_REQUEST", text);
		estrDestroy(&text);
		linkQueueRemove(link, "Got a VeldaneRPCRequest, had no global name or access level");
		return;
	}
	VeldaneRPCManager *m = VeldaneRPCManager_Find(name);
	if (!m) {
		char *text = NULL;
		estrPrintf(&text, "Got a VeldaneRPC request on link %s, which does not have a VeldaneRPCManager",
			linkDebugName(link));
		criticalAlert("NO_VELDANERPC_MANAGER", text);
		estrDestroy(&text);
		linkQueueRemove(link, "Got a VeldaneRPCRequest, had no manager");
		return;
	}
	// Read before the request is taken out of the packet, so that the manager receives the size
	// along with the finished request.
	int size = pktGetSize(pak);
	VeldaneRPCRequest *request = VeldaneRPCRequest_GetFromPacket(pak, link);
	// An unreadable request raises an alert but leaves the link in place, in contrast to the
	// missing name or manager above.
	if (!request) {
		AssertOrAlert("BAD_VELDANERPC_REQUEST", __FILE__, __LINE__,
			"Got a VeldaneRPC request on link %s, couldn't process it at all", linkDebugName(link));
		return;
	}
	VeldaneRPCManager_HandleReceivedRequest(m, request, link, size);
}

// Returns 0 when the command is not an RPC one, leaving the packet unread for the caller. Once the
// command matches it returns 1 even if handling failed, because part of the packet has been
// consumed by then.
int VeldaneRPC_HandlePacket(int command, Packet *pak, NetLink *link, VeldaneRPCListen *listen)
{
	if (command != SHAREDCMD_VELDANERPC)
		return 0;
	int sub = (int)pktGetBits(pak, 32);
	// Handled before the manager lookup, as a link that registers has no global name yet and would
	// be removed as unknown.
	if (sub == VELDANERPCPACKET_REGISTER) {
		VeldaneRPCListen_HandleRegister(listen, pak, link);
		return 1;
	}
	if (sub == VELDANERPCPACKET_REQUEST) {
		VeldaneRPC_HandleRequestPacket(pak, link);
		return 1;
	}
	// The range check relies on the sub commands between these two having neighbouring values. A
	// new one has to lie inside the range and get a case in the switch below, or it is reported as
	// unknown or silently passed over.
	if (sub < VELDANERPCPACKET_RESPONSE || sub > VELDANERPCPACKET_I_CRASHED_RECOVERY_RESPONSE) {
		ErrorOrCriticalAlert("UNKNOWN_VELDANERPC_CMD", __FILE__, __LINE__,
			"Don't know how to process internal veldane RPC command %d", sub);
		return 1;
	}
	const char *label = VeldaneRPC_PacketCmdLabel(sub);
	const char *name = linkGetGlobalName(link);
	// The manager is chosen by the name stored on the link, not by anything in the packet, so a
	// peer reaches just the manager it registered for.
	VeldaneRPCManager *m = name && name[0] ? VeldaneRPCManager_Find(name) : NULL;
	if (!m) {
		if (!name || !name[0])
			ErrorOrCriticalAlert("UNEXPECTED_VELDANERPC_MESSAGE", __FILE__, __LINE__, "Got %s on link %s, it has no global name",
				label, linkDebugName(link));
		else
			ErrorOrCriticalAlert("UNEXPECTED_VELDANERPC_MESSAGE", __FILE__, __LINE__,
				"Got %s on link %s, it has no VeldaneRPCManager", label, linkDebugName(link));
		char *reason = NULL;
		estrPrintf(&reason, "Got %s VeldaneRPCCommand, had no manger", label);
		linkQueueRemove(link, reason);
		estrDestroy(&reason);
		return 1;
	}
	switch (sub) {
	case VELDANERPCPACKET_RESPONSE:
		VeldaneRPCManager_HandleReceivedResponse(m, VeldaneRPCResponse_GetFromPacket(pak), link);
		break;
	case VELDANERPCPACKET_HANDSHAKE_FIRSTCONNECTION: VeldaneRPCManager_HandleHandshakeFirstConnection(m, link, pak); break;
	case VELDANERPCPACKET_HANDSHAKE_RECONNECT: VeldaneRPCManager_HandleHandshakeReconnect(m, link, pak); break;
	case VELDANERPCPACKET_STATUS_UPDATE: VeldaneRPCManager_HandleStatusUpdate(m, pak, link); break;
	case VELDANERPCPACKET_RESPONSE_RECEIPT: VeldaneRPCManager_HandleResponseReceipt(m, pak); break;
	case VELDANERPCPACKET_WANT_REQUEST_RESEND: VeldaneRPCManager_HandleWantRequestResend(m, pak, link); break;
	case VELDANERPCPACKET_WANT_RESPONSE_RESEND: VeldaneRPCManager_HandleWantResponseResend(m, pak, link); break;
	case VELDANERPCPACKET_YOU_CRASHED_RECOVERY_REQUEST: VeldaneRPCManager_HandleCrashRecoveryRequest(m, pak, link); break;
	case VELDANERPCPACKET_I_CRASHED_RECOVERY_RESPONSE: VeldaneRPCManager_HandleCrashRecoveryResponse(m, pak, link); break;
	}
	return 1;
}

// ---- Test senders and the test function -------------------------------------------------

void VeldaneRPC_SendRPCTestCommand(VeldaneRPCManager *manager, VeldaneRPCResponseCB callback, void *userData,
	const VeldaneRPCSettings *settings, int x, RPCTestStruct1 *pStruct1, float f, RPCTestStruct2 *pStruct2, int y)
{
	// The command name, argument names and their order make up the call, so they have to agree
	// with the command on the receiving side.
	VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("RPCTestCommand", settings);
	// x is marked as not to be logged while the request as a whole asks for everything to be
	// logged, so one call exercises both flags together.
	VeldaneRPCRequest_AddIntArg(request, "x", VELDANERPCARGFLAG_DONT_LOG, x);
	VeldaneRPCRequest_AddStructArg(request, "pStruct1", 0, parse_RPCTestStruct1, pStruct1, 0);
	VeldaneRPCRequest_AddFloatArg(request, "f", 0, f);
	VeldaneRPCRequest_AddStructArg(request, "pStruct2", 0, parse_RPCTestStruct2, pStruct2, 0);
	VeldaneRPCRequest_AddIntArg(request, "y", 0, y);
	request->Flags |= VELDANERPCFLAG_LOGEVERYTHING;
	VeldaneRPCManager_SubmitRequest(manager, request, callback, userData);
}

void VeldaneRPC_SendTestBedCommand(VeldaneRPCManager *manager, VeldaneRPCResponseCB callback, void *userData,
	const VeldaneRPCSettings *settings, int x, const char *pStr, VeldaneRPCTestBedStruct *pStruct, int y)
{
	VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("VeldaneRPCTestBedCommand", settings);
	VeldaneRPCRequest_AddIntArg(request, "x", 0, x);
	VeldaneRPCRequest_AddStringArg(request, "pStr", 0, pStr);
	VeldaneRPCRequest_AddStructArg(request, "pStruct", 0, parse_VeldaneRPCTestBedStruct, pStruct, 0);
	VeldaneRPCRequest_AddIntArg(request, "y", 0, y);
	VeldaneRPCManager_SubmitRequest(manager, request, callback, userData);
}

static VeldaneRPCLink *sTestLink;

// Tick functions take no argument, so this one fetches the link from the static.
static void testLinkTick(void) { VeldaneRPCLink_Update(sTestLink); }

static void testFuncResponse(VeldaneRPCResponse *response, void *userData)
{
	(void)userData;
	char *text = NULL;
	VeldaneRPCResponse_WriteText(response, &text);
	printf_timed("Got response: %s\n", orEmpty(text));
	estrDestroy(&text);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void RPCTestFunc(void)
{
	// The link and its tick function are set up on the first successful call; later calls just
	// send another request. If creation fails the static stays null and the next call tries again.
	if (!sTestLink) {
		sTestLink = VeldaneRPCLink_Create(commDefault(), "localhost", 6896, 9, "Test link to controller");
		if (!sTestLink)
			return;
		hearthkitAddExtraTickFunction(testLinkTick);
	}
	RPCTestStruct1 s1 = {};
	s1.x = 3;
	s1.z = 5;
	s1.Foo = (char *)"wakka wakka";
	// On the first call the link has not been updated yet, so the request reaches the manager
	// before any connection exists. The null second struct also tests an absent struct argument.
	VeldaneRPC_SendRPCTestCommand(VeldaneRPCLink_GetManager(sTestLink), testFuncResponse, NULL, NULL, 5, &s1, 3.5f,
		NULL, 8);
}
