#include "httpxpathsupportlink.h"

#include "ControllerLink.h"
#include "GlobalTypes.h"
#include "httpxpathsupport_h_ast.h"
#include "netsendthread.h"
#include "packet.h"
#include "packettracker.h"
#include "structNet.h"
#include "textparser.h"
#include "url.h"

void SendMonitoringInfoToController(intptr_t context1, intptr_t context2, StructInfoForHttpXpath *record)
{
	if (!gpControllerLink)
		return;
	static PacketTracker *sTracker;
	if (!sTracker)
		sTracker = PacketTrackerFind(__FILE__, 0, "TO_CONTROLLER_HERE_IS_REQUESTED_MONITORING_INFO");
	Packet *pak =
		pktCreate_dbg(gpControllerLink, TO_CONTROLLER_HERE_IS_REQUESTED_MONITORING_INFO, sTracker, __FILE__, __LINE__);
	pktPutBitsPacked(pak, (uint32_t)GetAppGlobalType());
	pktPutBitsPacked(pak, GetAppGlobalID());
	pktPutBits(pak, 32, (uint32_t)context1);
	pktPutBits(pak, 32, (uint32_t)context2);
	ParserSend(parse_StructInfoForHttpXpath, pak, NULL, record, forceFull, 0, 0, NULL);
	pktSend(&pak);
}

void HandleMonitoringInfoRequestFromController(Packet *pak, NetLink *link)
{
	(void)link;
	uint32_t context1 = pktGetBits(pak, 32);
	uint32_t context2 = pktGetBits(pak, 32);
	int accessLevel = (int)pktGetBits(pak, 32);
	GetHttpFlags flags = (GetHttpFlags)pktGetBits(pak, 32);
	UrlArgumentList *args = (UrlArgumentList *)StructCreate(parse_UrlArgumentList);
	ParserRecv(parse_UrlArgumentList, pak, args, 0);
	GetStructForHttpXpath(args, accessLevel, (intptr_t)context1, (intptr_t)context2, SendMonitoringInfoToController,
		flags);
	StructDestroy(parse_UrlArgumentList, args);
}
