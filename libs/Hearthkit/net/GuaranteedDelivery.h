// Guaranteed delivery: packages of one kind sent to the program at the other
// end of a named link, each processed there once and in order while the
// link drops and comes back under the same global name. Packages are
// numbered; the receiver acknowledges each, keeps packages that arrive early
// and asks for the missing ones; the sender keeps every unacknowledged
// package and sends it again until it is acknowledged.
//
// Nothing is written to disk: across a restart of the sender the packages
// it still held are lost, so delivery is at most once there (the peer sees
// a new session and starts again from the confirmed index it is given).
//
// Wire form (command 224): the package type name (string), a sub-command (8
// bits), then: 0 package: session (32), index (64), the sender's confirmed
// index (64), the package; 1 acknowledge: index (64); 2 resend request:
// count (32), then the indices (64 each).
//
// A peer's numbers are bounded: a resend request lists no more indices than
// its bytes hold, an acknowledgement confirms at most what was sent, and a
// receiver keeps and asks about only packages less than
// gGuaranteedDeliveryWindow ahead (at most that many), asking for the
// missing indices below them that it does not hold.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "autorun.h"
#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*GDMNotifyPackageReceivedCB)(void *userData, void *package);
typedef void (*GDMPutPackageIntoPacketCB)(void *package, void *userData, Packet *pak);
typedef void *(*GDMGetPackageFromPacketCB)(void *userData, Packet *pak);
typedef void (*GDMProcessPackageCB)(void *package, void *userData);
typedef void (*GDMFreePackageCB)(void *package, void *userData);

typedef struct GDMUnacknowledged {
	uint32_t sendTime; // seconds since 2000
	int64_t index;
	void *package;
} GDMUnacknowledged;

typedef struct GDMEarlyPackage {
	int64_t index;
	void *package;
} GDMEarlyPackage;

typedef struct GuaranteedDeliveryManager {
	char *LinkGlobalName;
	char *PackageTypeName; AST(KEY)
	char *CompositeName; AST(ESTRING)
	GDMNotifyPackageReceivedCB pNotifyPackageReceivedCB; AST(NO_AST)
	GDMPutPackageIntoPacketCB PutPackageIntoPacketCB; AST(NO_AST)
	GDMGetPackageFromPacketCB pGetPackageFromPacketCB; AST(NO_AST)
	GDMProcessPackageCB pProcessThisPackageCB; AST(NO_AST)
	GDMFreePackageCB pFreePackageCB; AST(NO_AST)
	void *pManagerUserData; AST(NO_AST)
	int LocalSessionID;
	void **pendingPackages; AST(NO_AST)
	CRITICAL_SECTION sPackagesCritSec; AST(NO_AST)
	GDMUnacknowledged **unacknowledged; AST(NO_AST) // in index order
	int64_t HighestConfirmedIndex;
	int64_t NextSendIndex;
	int RemoteSessionID;
	int64_t OurPresumedCopyOfSendersHighestConfirmedIndex;
	GDMEarlyPackage **earlyPackages; AST(NO_AST)
} GuaranteedDeliveryManager;
AUTO_STRUCT;

// Seconds after which an unacknowledged package is sent again (5).
extern int gGuaranteedDeliveryResendSeconds;
// Indices a receiver asks for at once and keeps ahead of a gap (4096).
extern int gGuaranteedDeliveryWindow;

GuaranteedDeliveryManager *GuaranteedDeliveryManager_Create(const char *linkGlobalName, const char *packageTypeName,
	GDMNotifyPackageReceivedCB pNotifyPackageReceivedCB, GDMPutPackageIntoPacketCB PutPackageIntoPacketCB,
	GDMGetPackageFromPacketCB pGetPackageFromPacketCB, GDMProcessPackageCB pProcessPackageCB,
	GDMFreePackageCB pFreePackageCB, void *pManagerUserData);
// Any thread: queues the package for the next tick.
void GuaranteedDeliveryManager_SendPackage(GuaranteedDeliveryManager *pManager, void *package);
GuaranteedDeliveryManager *GuaranteedDeliveryManager_FindFromLinkAndTypeName(NetLink *link, const char *packageTypeName);
// False unless cmd is 224; otherwise handles the message and returns true.
int GuaranteedDeliveryManager_HandlePacket(NetLink *link, Packet *pak, int cmd);
void GuaranteedDeliveryManager_TickAll(void);

// Tests: the clock in seconds since 2000 (null: the real one).
void GuaranteedDelivery_SetClockForTests(uint32_t (*clock)(void));

#ifdef __cplusplus
}
#endif
