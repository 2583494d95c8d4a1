// Guaranteed delivery (see GuaranteedDelivery.h).
#include <windows.h>

#include <string.h>

#include "GuaranteedDelivery.h"

#include "crypt.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "stashtable.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "timing.h"

#include "GuaranteedDelivery_h_ast.h"

// Runs both ends of a numbered, acknowledged package stream. On the sending side a package waits
// in a manager's pending queue until a tick finds the named link up, gets the next index, and
// stays in the unacknowledged list until an acknowledgement covers it. On the receiving side
// packages are processed in index order; those that come early are parked, and the gap is asked
// for. The manager table and the pending queues have their own locks, but the unacknowledged and
// early lists have none, so ticks and packet handling must run on one thread.
enum { GDM_PACKAGE = 0, GDM_ACKNOWLEDGE = 1, GDM_RESEND_REQUEST = 2 };

int gGuaranteedDeliveryResendSeconds = 5;
int gGuaranteedDeliveryWindow = 4096;

// Guards sManagersByName and sManagers. It is released before package callbacks run; a manager's
// pending queue has its own lock.
static CRITICAL_SECTION sDeliveryManagerCS;
static StashTable sManagersByName;
static GuaranteedDeliveryManager **sManagers;
static uint32_t (*sClock)(void);

// Whoever may be first to touch the table calls this. InitOnce reports pending to the one thread
// that has to create the lock, and holds other threads back until InitOnceComplete, so nobody
// enters a lock that is not initialized yet.
static void gdmInit(void)
{
	static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
	BOOL pending = FALSE;
	InitOnceBeginInitialize(&once, 0, &pending, NULL);
	if (pending) {
		InitializeCriticalSection(&sDeliveryManagerCS);
		InitOnceComplete(&once, 0, NULL);
	}
}

static uint32_t gdmNow(void)
{
	return sClock ? sClock() : timeSecondsSince2000();
}

void GuaranteedDelivery_SetClockForTests(uint32_t (*clock)(void))
{
	sClock = clock;
}

// Link hook: frees only the link's array of cached manager pointers. The managers belong to the
// global table and outlive the link, which is how a stream goes on after a reconnect.
static void linkDropManagers(NetLink *link)
{
	eaDestroy(&link->GuaranteedDeliveryManagers);
}

// Returns the manager for this link name and type, making it on the first call. A null name counts
// as an empty one. A second call with the same pair gives back the same manager, and must pass the
// same callbacks and user data, which the asserts check.
GuaranteedDeliveryManager *GuaranteedDeliveryManager_Create(const char *linkGlobalName, const char *packageTypeName,
	GDMNotifyPackageReceivedCB pNotifyPackageReceivedCB, GDMPutPackageIntoPacketCB PutPackageIntoPacketCB,
	GDMGetPackageFromPacketCB pGetPackageFromPacketCB, GDMProcessPackageCB pProcessPackageCB,
	GDMFreePackageCB pFreePackageCB, void *pManagerUserData)
{
	gdmInit();
	char *composite = NULL;
	estrPrintf(&composite, "%s/%s", linkGlobalName ? linkGlobalName : "", packageTypeName ? packageTypeName : "");
	EnterCriticalSection(&sDeliveryManagerCS);
	int first = !sManagersByName;
	if (first)
		sManagersByName = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
	GuaranteedDeliveryManager *pManager = NULL;
	if (stashFindPointerFull(sManagersByName, composite, (void **)&pManager)) {
		LeaveCriticalSection(&sDeliveryManagerCS);
		estrDestroy(&composite);
		assert(pManager->pNotifyPackageReceivedCB == pNotifyPackageReceivedCB);
		assert(pManager->PutPackageIntoPacketCB == PutPackageIntoPacketCB);
		assert(pManager->pGetPackageFromPacketCB == pGetPackageFromPacketCB);
		assert(pManager->pProcessThisPackageCB == pProcessPackageCB);
		assert(pManager->pFreePackageCB == pFreePackageCB);
		assert(pManager->pManagerUserData == pManagerUserData);
		return pManager;
	}
	pManager = (GuaranteedDeliveryManager *)StructCreate(parse_GuaranteedDeliveryManager);
	pManager->LinkGlobalName = StructAllocString(linkGlobalName ? linkGlobalName : "");
	pManager->PackageTypeName = StructAllocString(packageTypeName ? packageTypeName : "");
	// The manager takes over the string here, so only the path that found an existing manager
	// destroys it. The table copies its keys.
	pManager->CompositeName = composite;
	pManager->pNotifyPackageReceivedCB = pNotifyPackageReceivedCB;
	pManager->PutPackageIntoPacketCB = PutPackageIntoPacketCB;
	pManager->pGetPackageFromPacketCB = pGetPackageFromPacketCB;
	pManager->pProcessThisPackageCB = pProcessPackageCB;
	pManager->pFreePackageCB = pFreePackageCB;
	pManager->pManagerUserData = pManagerUserData;
	// Indices start at 1, so that 0 in the confirmed fields means that nothing is confirmed yet: a
	// new receiver expects 0 + 1.
	pManager->NextSendIndex = 1;
	InitializeCriticalSection(&pManager->sPackagesCritSec);
	// The session number of this run: the start time and the process id.
	uint32_t words[2] = {timeSecondsSince2000(), GetCurrentProcessId()};
	uint8_t bytes[8];
	for (int w = 0; w < 2; w++)
		for (int b = 0; b < 4; b++)
			bytes[w * 4 + b] = (uint8_t)(words[w] >> (8 * b));
	// Both words go in low byte first. With the process id in the sum, two processes started in
	// the same second still feed it different bytes. A receiver resets its position when this
	// number changes.
	cryptAdler32Init();
	cryptAdler32Update(bytes, 4);
	cryptAdler32Update(bytes + 4, 4);
	pManager->LocalSessionID = (int)cryptAdler32Final();
	stashAddPointer(sManagersByName, pManager->CompositeName, pManager, false);
	eaPush(&sManagers, pManager);
	LeaveCriticalSection(&sDeliveryManagerCS);
	// Only the call that created the table registers the tick and the link hook, so they go in
	// once, and after the lock is released.
	if (first) {
		hearthkitAddExtraTickFunction(GuaranteedDeliveryManager_TickAll);
		linkAddServiceHooks(NULL, linkDropManagers);
	}
	return pManager;
}

// Only queues the pointer; the index is given later by the tick, so the numbering needs no lock.
// The package must stay valid until it is acknowledged, because each resend writes it into a
// packet again.
void GuaranteedDeliveryManager_SendPackage(GuaranteedDeliveryManager *pManager, void *package)
{
	if (!pManager)
		return;
	EnterCriticalSection(&pManager->sPackagesCritSec);
	eaPush(&pManager->pendingPackages, package);
	LeaveCriticalSection(&pManager->sPackagesCritSec);
}

static Packet *gdmPacket(NetLink *link, GuaranteedDeliveryManager *pManager, int sub)
{
	Packet *pak = pktCreate(link, SHAREDCMD_GUARANTEED_DELIVERY);
	pktPutString(pak, pManager->PackageTypeName);
	pktPutBits(pak, 8, (uint32_t)sub);
	return pak;
}

// Writes one package for a first send or a resend. The confirmed index is read at the time of
// sending, so a resend carries the newest one and lets a receiver that lost its place catch up.
static void sendPackage(NetLink *link, GuaranteedDeliveryManager *pManager, const GDMUnacknowledged *u)
{
	Packet *pak = gdmPacket(link, pManager, GDM_PACKAGE);
	pktPutBits(pak, 32, (uint32_t)pManager->LocalSessionID);
	pktPutBits64(pak, 64, (uint64_t)u->index);
	pktPutBits64(pak, 64, (uint64_t)pManager->HighestConfirmedIndex);
	if (pManager->PutPackageIntoPacketCB)
		pManager->PutPackageIntoPacketCB(u->package, pManager->pManagerUserData, pak);
	pktSend(&pak);
}

static void sendAcknowledge(NetLink *link, GuaranteedDeliveryManager *pManager, int64_t index)
{
	Packet *pak = gdmPacket(link, pManager, GDM_ACKNOWLEDGE);
	pktPutBits64(pak, 64, (uint64_t)index);
	pktSend(&pak);
}

// One manager's turn. While the link is missing or down nothing is numbered or sent, and both
// lists simply wait for the link to return.
static void tickOne(GuaranteedDeliveryManager *pManager)
{
	NetLink *link = linkFindByGlobalName(pManager->LinkGlobalName);
	if (!link || !link->connected || link->Disconnected)
		return;
	void **pending = NULL;
	EnterCriticalSection(&pManager->sPackagesCritSec);
	// The whole queue is detached under the lock and worked off outside it, so SendPackage on
	// another thread is not held up by the packing callback or the send.
	pending = pManager->pendingPackages;
	pManager->pendingPackages = NULL;
	LeaveCriticalSection(&pManager->sPackagesCritSec);
	uint32_t now = gdmNow();
	if (eaSize(&pending)) {
		for (int i = 0; i < eaSize(&pending); i++) {
			GDMUnacknowledged *u = (GDMUnacknowledged *)hkCalloc(1, sizeof(GDMUnacknowledged));
			u->index = pManager->NextSendIndex++;
			u->package = pending[i];
			u->sendTime = now;
			eaPush(&pManager->unacknowledged, u);
			sendPackage(link, pManager, u);
		}
		eaDestroy(&pending);
		// A tick that sent new packages does no resends; those wait for a tick with an empty
		// queue.
		return;
	}
	for (int i = 0; i < eaSize(&pManager->unacknowledged); i++) {
		GDMUnacknowledged *u = pManager->unacknowledged[i];
		// The comparison is strict: with 5 seconds, a package sent at 100 is still left alone at
		// 105 (100 < 100 fails) and goes again at 106. The signed 64-bit casts keep a clock below
		// 5 from wrapping around to a huge number.
		if ((int64_t)u->sendTime < (int64_t)now - gGuaranteedDeliveryResendSeconds) {
			sendPackage(link, pManager, u);
			u->sendTime = now;
		}
	}
}

// Works on a copy of the list so that the global lock is free while callbacks run and a manager
// created meanwhile cannot disturb the loop. The copied pointers stay good because no manager is
// destroyed here.
void GuaranteedDeliveryManager_TickAll(void)
{
	gdmInit();
	GuaranteedDeliveryManager **copy = NULL;
	EnterCriticalSection(&sDeliveryManagerCS);
	eaCopy(&copy, &sManagers);
	LeaveCriticalSection(&sDeliveryManagerCS);
	for (int i = eaSize(&copy) - 1; i >= 0; i--)
		tickOne(copy[i]);
	eaDestroy(&copy);
}

// Looks in the link's own cache first, then in the global table under "global name/type", and
// caches a hit on the link. A miss is not cached, so a manager created later is still found.
// Returns null for a null argument or an unknown type.
GuaranteedDeliveryManager *GuaranteedDeliveryManager_FindFromLinkAndTypeName(NetLink *link, const char *packageTypeName)
{
	if (!link || !packageTypeName)
		return NULL;
	for (int i = 0; i < eaSize(&link->GuaranteedDeliveryManagers); i++) {
		GuaranteedDeliveryManager *m = (GuaranteedDeliveryManager *)link->GuaranteedDeliveryManagers[i];
		if (!strcmp(m->PackageTypeName, packageTypeName))
			return m;
	}
	assertmsgf(link->GlobalName,
		"Can't call GuaranteedDeliveryManager_FindFromLinkAndTypeName on link without a global name. PackageTypeName %s, link debug name %s",
		packageTypeName, link->debugName);
	if (!link->GlobalName)
		return NULL;
	gdmInit();
	char *composite = NULL;
	estrPrintf(&composite, "%s/%s", link->GlobalName, packageTypeName);
	GuaranteedDeliveryManager *found = NULL;
	EnterCriticalSection(&sDeliveryManagerCS);
	if (sManagersByName)
		stashFindPointerFull(sManagersByName, composite, (void **)&found);
	LeaveCriticalSection(&sDeliveryManagerCS);
	estrDestroy(&composite);
	if (found)
		eaPush(&link->GuaranteedDeliveryManagers, found);
	return found;
}

// The position of index in the unacknowledged list, or -1.
static int findUnacknowledged(GuaranteedDeliveryManager *pManager, int64_t index)
{
	// Binary search, which relies on the list being sorted: the tick appends rising indices, and
	// acknowledgements remove from the front only.
	int lo = 0, hi = eaSize(&pManager->unacknowledged) - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		int64_t at = pManager->unacknowledged[mid]->index;
		if (at == index)
			return mid;
		if (at < index)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	return -1;
}

static void handleAcknowledge(GuaranteedDeliveryManager *pManager, int64_t index)
{
	// Nothing beyond what was sent can be confirmed.
	if (index > pManager->NextSendIndex - 1)
		index = pManager->NextSendIndex - 1;
	if (pManager->HighestConfirmedIndex >= index)
		return;
	pManager->HighestConfirmedIndex = index;
	// An acknowledgement covers everything up to its index, so with 3 confirmed, a 5 releases both
	// 4 and 5. Each record leaves the list before its callback runs. Only the record is freed
	// here: the notify callback is the last to get the package, and pFreePackageCB is not called
	// for sent ones.
	while (eaSize(&pManager->unacknowledged) && pManager->unacknowledged[0]->index <= index) {
		GDMUnacknowledged *u = (GDMUnacknowledged *)eaRemove(&pManager->unacknowledged, 0);
		if (pManager->pNotifyPackageReceivedCB)
			pManager->pNotifyPackageReceivedCB(pManager->pManagerUserData, u->package);
		hkFree(u);
	}
}

static void handleResendRequest(NetLink *link, GuaranteedDeliveryManager *pManager, Packet *pak)
{
	uint32_t count = pktGetBits(pak, 32);
	// A count the packet cannot hold is cut to the indices it does hold (8
	// bytes each, 13 with the verify type byte and bit count).
	uint32_t fits = (uint32_t)(pktGetRemaining(pak) / (pktHasVerifyData(pak) ? 13 : 8));
	if (count > fits)
		count = fits;
	for (uint32_t i = 0; i < count && !pak->error_occurred; i++) {
		int64_t index = (int64_t)pktGetBits64(pak, 64);
		if (pak->error_occurred)
			break;
		// An index that is no longer held was acknowledged in the meantime and is passed over. The
		// send time is left as it was, so the timed resend keeps its own schedule.
		int at = findUnacknowledged(pManager, index);
		if (at >= 0)
			sendPackage(link, pManager, pManager->unacknowledged[at]);
	}
}

// The early packages are kept in index order: the position of index, or
// -1 with *insertAt where it would go.
static int findEarlyAt(GuaranteedDeliveryManager *pManager, int64_t index, int *insertAt)
{
	int lo = 0, hi = eaSize(&pManager->earlyPackages) - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		int64_t at = pManager->earlyPackages[mid]->index;
		if (at == index)
			return mid;
		if (at < index)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	if (insertAt)
		*insertAt = lo;
	return -1;
}

static int findEarly(GuaranteedDeliveryManager *pManager, int64_t index)
{
	return findEarlyAt(pManager, index, NULL);
}

// Hands over a received package and then frees it, so the process callback must not keep the
// pointer.
static void processOne(GuaranteedDeliveryManager *pManager, void *package)
{
	if (pManager->pProcessThisPackageCB)
		pManager->pProcessThisPackageCB(package, pManager->pManagerUserData);
	if (pManager->pFreePackageCB)
		pManager->pFreePackageCB(package, pManager->pManagerUserData);
}

// Drops the parked packages unprocessed. Used when the sender's session changes, since their
// indices belong to the numbering of the earlier run.
static void freeEarly(GuaranteedDeliveryManager *pManager)
{
	for (int i = 0; i < eaSize(&pManager->earlyPackages); i++) {
		GDMEarlyPackage *e = pManager->earlyPackages[i];
		if (pManager->pFreePackageCB)
			pManager->pFreePackageCB(e->package, pManager->pManagerUserData);
		hkFree(e);
	}
	eaDestroy(&pManager->earlyPackages);
}

// P is the highest index settled here: processed, or reported as confirmed by the sender. The next
// package to process is P + 1, a higher one is early, and a lower one is a repeat.
static void handlePackage(NetLink *link, GuaranteedDeliveryManager *pManager, Packet *pak)
{
	int session = (int)pktGetBits(pak, 32);
	int64_t i = (int64_t)pktGetBits64(pak, 64);
	int64_t c = (int64_t)pktGetBits64(pak, 64);
	if (pak->error_occurred)
		return;
	int64_t *P = &pManager->OurPresumedCopyOfSendersHighestConfirmedIndex;
	// A new session starts from the confirmed index it sends, even if that is lower than P;
	// otherwise its first packages would pass for repeats and never be processed.
	if (session != pManager->RemoteSessionID) {
		*P = c;
		freeEarly(pManager);
		pManager->RemoteSessionID = session;
	}
	// The sender has dropped everything up to c, so waiting for an index at or below it would
	// never end.
	if (c > *P)
		*P = c;
	if (i == *P + 1) {
		void *package = pManager->pGetPackageFromPacketCB ? pManager->pGetPackageFromPacketCB(pManager->pManagerUserData, pak) : NULL;
		processOne(pManager, package);
		sendAcknowledge(link, pManager, i);
		*P = i;
		int at;
		// The package just processed may have closed the gap before parked ones. With 5 and 6
		// parked, the arrival of 4 lets all three run in order, each with its own acknowledgement.
		while ((at = findEarly(pManager, *P + 1)) >= 0) {
			GDMEarlyPackage *e = (GDMEarlyPackage *)eaRemove(&pManager->earlyPackages, at);
			processOne(pManager, e->package);
			hkFree(e);
			*P = *P + 1;
			sendAcknowledge(link, pManager, *P);
		}
	} else if (i > *P + 1) {
		// A package further ahead than the window is neither kept nor asked
		// about: its sender sends it again. Otherwise the gap below it is
		// asked for, without the indices already kept.
		int64_t window = gGuaranteedDeliveryWindow > 0 ? gGuaranteedDeliveryWindow : 1;
		if (i - *P > window)
			return;
		int insertAt = 0;
		int held = findEarlyAt(pManager, i, &insertAt) >= 0;
		int n = eaSize(&pManager->earlyPackages);
		uint32_t count = 0;
		// The count precedes the indices in the packet, so the first pass counts and the second
		// writes. With P at 3, 5 parked and 6 arriving, pass 0 finds one missing index and pass 1
		// asks for 4. Both walk the sorted early list alongside k, and no packet is made when
		// nothing is missing.
		for (int pass = 0; pass < 2; pass++) {
			Packet *req = NULL;
			if (pass) {
				if (!count)
					break;
				req = gdmPacket(link, pManager, GDM_RESEND_REQUEST);
				pktPutBits(req, 32, count);
			}
			int e = 0;
			for (int64_t k = *P + 1; k < i; k++) {
				while (e < n && pManager->earlyPackages[e]->index < k)
					e++;
				if (e < n && pManager->earlyPackages[e]->index == k)
					continue;
				if (pass)
					pktPutBits64(req, 64, (uint64_t)k);
				else
					count++;
			}
			if (req)
				pktSend(&req);
		}
		// Parks the package at its sorted place. It is not acknowledged yet, so the sender keeps
		// its copy until the package has really been processed.
		if (!held && n < window) {
			GDMEarlyPackage *early = (GDMEarlyPackage *)hkCalloc(1, sizeof(GDMEarlyPackage));
			early->index = i;
			early->package = pManager->pGetPackageFromPacketCB ? pManager->pGetPackageFromPacketCB(pManager->pManagerUserData, pak) : NULL;
			eaInsert(&pManager->earlyPackages, early, insertAt, false);
		}
	} else {
		// A repeat is not processed again, but it is acknowledged again: if the first
		// acknowledgement was lost, the sender would otherwise resend it for ever.
		sendAcknowledge(link, pManager, i);
	}
}

// Returns 1 for this command even when the packet is damaged or its type unknown, since the
// message is used up either way and no other handler should read it.
int GuaranteedDeliveryManager_HandlePacket(NetLink *link, Packet *pak, int cmd)
{
	if (cmd != SHAREDCMD_GUARANTEED_DELIVERY)
		return 0;
	char typeName[256];
	pktGetString(pak, typeName, (int)sizeof(typeName));
	int sub = (int)pktGetBits(pak, 8);
	if (pak->error_occurred)
		return 1;
	GuaranteedDeliveryManager *pManager = GuaranteedDeliveryManager_FindFromLinkAndTypeName(link, typeName);
	if (!pManager) {
		AssertOrAlert("UNREGISTERED_GDM", __FILE__, __LINE__, "Someone tried to send a message on link %s for GDM type %s, not registered",
			link->debugName, typeName);
		return 1;
	}
	switch (sub) {
	case GDM_PACKAGE:
		handlePackage(link, pManager, pak);
		break;
	case GDM_ACKNOWLEDGE: {
		int64_t index = (int64_t)pktGetBits64(pak, 64);
		if (!pak->error_occurred)
			handleAcknowledge(pManager, index);
		break;
	}
	case GDM_RESEND_REQUEST:
		handleResendRequest(link, pManager, pak);
		break;
	default:
		AssertOrAlert("UNKONWN_GDM_COMMAND", __FILE__, __LINE__, "Link %s type %s requested unknown GDM command %d",
			link->GlobalName ? link->GlobalName : "", typeName, sub);
		break;
	}
	return 1;
}
