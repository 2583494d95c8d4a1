// The controller's monitoring request answered on the controller link: the
// request's words echoed behind this server's type and id, the page record
// whole; no link, no answer.
#include <windows.h>

#include "hk_test.h"

#include "ControllerLink.h"
#include "GlobalTypes.h"
#include "estring.h"
#include "hk_memlink.h"
#include "httpxpathsupport_h_ast.h"
#include "httpxpathsupportlink.h"
#include "structNet.h"
#include "textparser.h"
#include "url.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {
struct Env : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

Packet *requestPacket(const char *xpath)
{
	UrlArgumentList *args = urlArgListFromUrl("", true);
	estrCopy2(&args->BaseURL, xpath);
	Packet *pak = pktCreateRawSize(NULL, 256);
	pktPutBits(pak, 32, 0xCAFE0001u);
	pktPutBits(pak, 32, 0xCAFE0002u);
	pktPutBits(pak, 32, 9);
	pktPutBits(pak, 32, 0);
	ParserSend(parse_UrlArgumentList, pak, NULL, args, forceFull, 0, 0, NULL);
	urlArgListDestroy(&args);
	pktSetIndex(pak, 0);
	return pak;
}
} // namespace

TEST(XPathControllerLink, TheAnswerCarriesTheRequestWordsAndThePage)
{
	HkMemLink server{0}, controller{0, true};
	server.connectDirect();
	controller.connectDirect();

	Packet *pak = requestPacket(".nowhere");
	HandleMonitoringInfoRequestFromController(pak, server.link);
	pktFree(&pak);
	linkFlush(server.link);
	EXPECT_TRUE(server.takeOut().empty()) << "no controller link: the answer is dropped";

	gpControllerLink = server.link;
	pak = requestPacket(".nowhere");
	HandleMonitoringInfoRequestFromController(pak, server.link);
	pktFree(&pak);
	gpControllerLink = nullptr;
	linkFlush(server.link);
	controller.feed(server.takeOut());
	ASSERT_EQ(controller.frames.size(), 1u);
	EXPECT_EQ(controller.frames[0].cmd, TO_CONTROLLER_HERE_IS_REQUESTED_MONITORING_INFO);
	HkBytes body = controller.frames[0].body;
	Packet *in = pktCreateWithData(body.data(), (int)body.size());
	EXPECT_EQ(pktGetBitsPacked(in), (uint32_t)GetAppGlobalType());
	EXPECT_EQ(pktGetBitsPacked(in), GetAppGlobalID());
	EXPECT_EQ(pktGetBits(in, 32), 0xCAFE0001u);
	EXPECT_EQ(pktGetBits(in, 32), 0xCAFE0002u);
	StructInfoForHttpXpath record = {};
	EXPECT_EQ(ParserRecv(parse_StructInfoForHttpXpath, in, &record, 0), 1);
	EXPECT_STREQ(record.ErrorString, "Couldn't parse xpath .nowhere");
	StructDeInitVoid(parse_StructInfoForHttpXpath, &record);
	pktFree(&in);
}
