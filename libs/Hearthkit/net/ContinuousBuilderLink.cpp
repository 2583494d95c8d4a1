// The continuous builder's link over the networking layer (see
// ContinuousBuilderLink.h).
#include "ContinuousBuilderLink.h"

#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"

static NetComm *sComm;
static NetLink *sLink;

static int cbLinkExists(void)
{
	return sLink && linkConnected(sLink) ? 1 : 0;
}

static int cbConnect(const char *host, int port, int type, int flags, float waitSeconds)
{
	if (!sComm)
		sComm = commCreate(0, 0);
	if (cbLinkExists())
		return 1;
	if (sLink)
		linkRemove_wReason(&sLink, "Continuous builder link lost");
	sLink = commConnect(sComm, type, flags, host, port, NULL, NULL, NULL, 0, waitSeconds, __FILE__, __LINE__);
	return sLink ? 1 : 0;
}

static void cbSend(const CBPacketOut *packet)
{
	if (!sLink)
		return;
	Packet *pak = pktCreate(sLink, packet->cmd);
	if (packet->hasValue)
		pktPutBits(pak, 32, packet->value);
	for (int i = 0; i < packet->numStrings; i++)
		pktPutString(pak, packet->strings[i]);
	pktSend(&pak);
}

static void cbFlush(void)
{
	if (sLink)
		linkFlush(sLink);
}

static const CBLinkOps kNetLinkOps = {cbLinkExists, cbConnect, cbSend, cbFlush};

const CBLinkOps *CB_NetLinkOps(void)
{
	return &kNetLinkOps;
}

void CB_InstallNetLink(void)
{
	CB_SetLinkOps(&kNetLinkOps);
}

// Nothing refers to this module: the library's link options name
// hkContinuousBuilderLinkInstalled, which keeps it in every program.
extern "C" int hkContinuousBuilderLinkInstalled;
int hkContinuousBuilderLinkInstalled = 1;

__attribute__((constructor(102))) static void installContinuousBuilderLink(void)
{
	CB_InstallNetLink();
}
