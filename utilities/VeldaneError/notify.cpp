// Notifications of a crash report (see notify.h).
#include "notify.h"

#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "estring.h"
#include "MachineMonitorSupport.h"
#include "harvest.h"
#include "hearthkit.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "quickprintf.h"
#include "reporteroptions.h"
#include "reportertexts.h"
#include "reportertracker.h"
#include "timing.h"
#include "ui.h"
#include "utf8wrappers.h"

static NetComm *sTrackerComm;
static NetComm *sLauncherComm;
static char sLauncherHost[64] = "localhost";

void notifySetLauncherHostForTest(const char *host)
{
	// A null or empty host restores "localhost". At most 63 bytes are copied, so the last byte of
	// the static buffer stays 0 and ends the text.
	strncpy(sLauncherHost, host && host[0] ? host : "localhost", sizeof(sLauncherHost) - 1);
}

// Creates the comm on first use and keeps it in the caller's static pointer for later
// notifications. The send timeout is set again on each call.
static NetComm *notifyComm(NetComm **comm)
{
	if (!*comm)
		*comm = commCreate(0, 0);
	commSetSendTimeout(*comm, 10.0f);
	return *comm;
}

static void ignoreMessages(Packet *, int, NetLink *, void *) {}

int launcherPort(void)
{
	int index = GetSharedMachineIndex();
	return index ? 6934 + index : 6999;
}

// Sends the packet, gives the send path 250 ms to put it on the wire and
// removes the link.
static void sendAndRemove(NetComm *comm, NetLink **link, Packet **pak, const char *reason)
{
	pktSend(pak);
	commMonitor(comm);
	SLEEP_TIMED(250);
	commMonitor(comm);
	linkRemove_wReason(link, reason);
}

bool NotifyLauncher(int command)
{
	// Customer mode counts as success although nothing is sent, so true does not prove that the
	// launcher was told.
	if (isCustomerMode())
		return true;
	logLine("Notifying Launcher...");
	NetComm *comm = notifyComm(&sLauncherComm);
	NetLink *link = commConnect(comm, LINKTYPE_DEFAULT, LINK_NO_COMPRESS | LINK_FORCE_FLUSH, sLauncherHost,
		launcherPort(), ignoreMessages, NULL, NULL, 0, 2.0f, __FILE__, __LINE__);
	if (!link)
		return false;
	Packet *pak = pktCreate(link, command);
	// The process id goes first, then the unique id cut to 32 bits; the launcher has to read them
	// in this order.
	pktPutBits(pak, 32, (uint32_t)gWqProcessId);
	pktPutBits(pak, 32, (uint32_t)gReporterTracker.getUniqueID());
	sendAndRemove(comm, &link, &pak, "NotifyLauncher");
	return true;
}

void NotifyCriticalSystems(const char *myName, const char *hostEntry)
{
	if (isCustomerMode() || !hostEntry)
		return;
	char text[512];
	quick_sprintf(text, sizeof(text), reporterText("Notifying ControllerTracker %s..."), hostEntry);
	logLine(text);
	char host[256];
	strncpy(host, hostEntry, sizeof(host) - 1);
	// strncpy writes no terminator when the entry fills the buffer.
	host[sizeof(host) - 1] = 0;
	int port = CONTROLLERTRACKER_DEFAULT_PORT;
	// Splits the local copy, leaving hostEntry whole: "ct1:7000" gives host "ct1" and port 7000.
	// Without a colon the default port stays. "ct1:" makes atoi return 0, so the entry is dropped
	// before any connection is tried.
	if (char *colon = strchr(host, ':')) {
		*colon = 0;
		port = atoi(colon + 1);
		if (port <= 0 || port > 65535)
			return;
	}
	NetComm *comm = notifyComm(&sTrackerComm);
	NetLink *link = commConnect(comm, LINKTYPE_DEFAULT, LINK_NO_COMPRESS | LINK_FORCE_FLUSH, host, port,
		ignoreMessages, NULL, NULL, 0, 2.0f, __FILE__, __LINE__);
	if (!link)
		return;
	Packet *pak = pktCreate(link, CONTROLLERTRACKER_CRASH);
	pktPutString(pak, myName ? myName : "");
	pktPutString(pak, harvestGetString("stackdata", ""));
	pktPutString(pak, reporterTrackerHost());
	pktPutBits(pak, 32, (uint32_t)gReporterTracker.getUniqueID());
	sendAndRemove(comm, &link, &pak, "NotifyCriticalSystems");
}

static bool isTrimBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void notifyControllerTrackers(const char *myName, const char *hostList)
{
	if (!hostList)
		return;
	char *list = NULL;
	// The walk below writes NULs over commas and trailing blanks, so it needs its own copy of the
	// caller's list.
	estrCopy2(&list, hostList);
	// Entries from the last to the first.
	char *end = list + strlen(list);
	// end stands on the terminator or comma that closes the current entry. For "a, b:7000" the
	// first pass cuts out " b:7000" and trims it to "b:7000"; the second overwrites the comma and
	// yields "a".
	while (end >= list) {
		char *start = end;
		while (start > list && start[-1] != ',')
			start--;
		*end = 0;
		char *a = start;
		char *b = end;
		while (a < b && isTrimBlank(*a))
			a++;
		while (b > a && isTrimBlank(b[-1]))
			*--b = 0;
		// Entries that are empty after trimming, as in "a,,b", are skipped.
		if (*a)
			NotifyCriticalSystems(myName, a);
		// The first entry has no comma before it; stepping on would put end in front of the
		// buffer.
		if (start == list)
			break;
		end = start - 1;
	}
	estrDestroy(&list);
}

static void signalEvent(const char *fact)
{
	const char *name = harvestGetString(fact, NULL);
	if (!name)
		return;
	// Opens an existing event and never creates one; if that fails, nothing is signalled.
	HANDLE event = OpenEvent_UTF8(EVENT_ALL_ACCESS, FALSE, name);
	if (!event)
		return;
	SetEvent(event);
	CloseHandle(event);
}

void notifyReportBegan(void)
{
	if (reportsThroughMachineMonitor()) {
		VeldaneError_SummaryForMachineMonitor summary = {};
		summary.CrashedPID = gWqProcessId;
		summary.uETID = (uint32_t)gReporterTracker.getUniqueID();
		// With a unique id of 0 the dump field keeps its zero from the initializer. Otherwise
		// either of the two lowest flag bits sets it: flags 0x102 give true, 0x100 gives false.
		if (summary.uETID)
			summary.GoingToDoADump = (gReporterTracker.getDumpFlags() & 3) != 0;
		MachineMonitor_SendReportBegan(&summary);
	}
	const char *myName = harvestGetString("CriticalSystem_MyName", NULL);
	const char *hosts = harvestGetString("CriticalSystem_CTName", NULL);
	if (myName && hosts)
		notifyControllerTrackers(myName, hosts);
	// The result is ignored, so the event is signalled even when the launcher cannot be reached.
	// It comes last, after the sends and their waits.
	NotifyLauncher(LAUNCHER_REPORT_BEGAN);
	signalEvent("beganevent");
}

void notifyReportCompleted(void)
{
	NotifyLauncher(LAUNCHER_DUMPS_DONE);
	signalEvent("completedevent");
}
