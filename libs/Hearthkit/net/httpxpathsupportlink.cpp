#include "httpxpathsupportlink.h"

#include "cmdslowreturn.h"
#include "ControllerLink.h"
#include "estring.h"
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

// Flags of a monitoring command request: bit 0 the text is JSON-RPC (the
// command runner's own flag), bit 2 the result is not shown.
#define SVMON_CMD_HIDE_RESULT 0x4u

static const char kXmlRpcFault[] =
	"<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodResponse><fault><value><struct><member><name>faultCode</name>"
	"<value><i4>8</i4></value></member><member><name>faultString</name><value><string>The executable does not "
	"support XMLRPC calls.</string></value></member></struct></value></fault></methodResponse>";

static void sendCommandResult(NetLink *link, uint32_t word1, uint32_t word2, uint32_t word3, uint32_t flags,
	const char *result)
{
	Packet *pak = pktCreate(link, TO_CONTROLLER_HERE_IS_REQUESTED_MONITORING_COMMAND_RESULT);
	pktPutBits(pak, 32, word1);
	pktPutBits(pak, 32, word2);
	pktPutBitsPacked(pak, word3);
	pktPutBits(pak, 32, flags);
	pktPutString(pak, result ? result : "");
	pktSend(&pak);
}

void SendSlowMonitoringCommandResult(uint32_t word3, int word2, int word1, uint32_t flags, const char *result,
	void *userData)
{
	(void)userData;
	if (gpControllerLink)
		sendCommandResult(gpControllerLink, (uint32_t)word1, (uint32_t)word2, word3, flags, result);
}

void DEFAULT_LATELINK_HandleMonitoringCommandRequestFromPacket(Packet *pkt, NetLink *link)
{
	uint32_t word1 = pktGetBits(pkt, 32);
	uint32_t word2 = pktGetBits(pkt, 32);
	uint32_t word3 = pktGetBitsPacked(pkt);
	uint32_t flags = pktGetBits(pkt, 32);
	char *command = NULL, *user = NULL;
	estrCopy2(&command, pktGetStringTemp(pkt));
	estrCopy2(&user, pktGetStringTemp(pkt));
	int accessLevel = (int)pktGetBits(pkt, 32);

	if (!strncmp(command, "<?xml", 5)) {
		sendCommandResult(link, word1, word2, word3, flags, kXmlRpcFault);
	} else if (flags & SVMON_CMD_HIDE_RESULT) {
		int ok = cmdParseForServerMonitor(command, NULL, accessLevel, 0, 0, 0, NULL, NULL, user, flags, NULL);
		sendCommandResult(link, word1, word2, word3, flags,
			ok ? "__SVMON_RESULT_HIDDEN__"
			   : "Execution failed... talk to a programmer. Most likely the AST_COMMAND was set up wrong");
	} else {
		char *output = NULL;
		int isSlow = 0;
		cmdParseForServerMonitor(command, &output, accessLevel, (int)word1, (int)word2, word3,
			SendSlowMonitoringCommandResult, NULL, user, flags, &isSlow);
		if (!isSlow)
			sendCommandResult(link, word1, word2, word3, flags, output);
		estrDestroy(&output);
	}
	estrDestroy(&command);
	estrDestroy(&user);
}
