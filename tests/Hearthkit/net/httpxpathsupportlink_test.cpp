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

// Feeds hand-built request packets straight to the two monitoring handlers and checks the bytes
// they send. An in-memory server link collects the answer, and its output is fed to a second
// in-memory link that splits it into frames, so no socket is involved. The page request answers
// through the global gpControllerLink, while the command request answers on the link it is handed.
// The start-up routines run once before the first test, through a global test environment.
extern "C" void hearthkitDoAutoRuns(void);

namespace {
struct Env : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
// The registration happens during static initialisation, before the tests run; the test framework
// owns the object and deletes it.
testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

Packet *requestPacket(const char *xpath)
{
	// The URL arguments are serialised into the packet before they are destroyed, so the packet no
	// longer depends on them.
	UrlArgumentList *args = urlArgListFromUrl("", true);
	estrCopy2(&args->BaseURL, xpath);
	Packet *pak = pktCreateRawSize(NULL, 256);
	pktPutBits(pak, 32, 0xCAFE0001u);
	pktPutBits(pak, 32, 0xCAFE0002u);
	pktPutBits(pak, 32, 9);
	pktPutBits(pak, 32, 0);
	ParserSend(parse_UrlArgumentList, pak, NULL, args, forceFull, 0, 0, NULL);
	urlArgListDestroy(&args);
	// Writing leaves the position at the end; the handler must read from the first word.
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

	// The link passed as an argument was not enough above; the same request is answered once the
	// global link is set.
	gpControllerLink = server.link;
	pak = requestPacket(".nowhere");
	HandleMonitoringInfoRequestFromController(pak, server.link);
	pktFree(&pak);
	// The global must not outlive this test, because the link belongs to the local server object.
	gpControllerLink = nullptr;
	linkFlush(server.link);
	controller.feed(server.takeOut());
	ASSERT_EQ(controller.frames.size(), 1u);
	EXPECT_EQ(controller.frames[0].cmd, TO_CONTROLLER_HERE_IS_REQUESTED_MONITORING_INFO);
	HkBytes body = controller.frames[0].body;
	Packet *in = pktCreateWithData(body.data(), (int)body.size());
	// Reads must follow the order and encoding of the answer: type and id are packed integers, the
	// two echoed words are plain 32-bit fields.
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

namespace {
// The answer to a command request: its words and flags echoed, the result.
std::string runCommand(HkMemLink &server, HkMemLink &controller, const char *command, uint32_t flags)
{
	Packet *pak = pktCreateRawSize(NULL, 256);
	pktPutBits(pak, 32, 7);
	pktPutBits(pak, 32, 8);
	// The third word goes out packed and is also read back packed from the answer, unlike its
	// 32-bit neighbours.
	pktPutBitsPacked(pak, 9);
	pktPutBits(pak, 32, flags);
	pktPutString(pak, command);
	pktPutString(pak, "tester");
	pktPutBits(pak, 32, 9);
	pktSetIndex(pak, 0);
	HandleMonitoringCommandRequestFromPacket(pak, server.link);
	pktFree(&pak);
	linkFlush(server.link);
	// The controller is reused from call to call, so old frames are dropped and the count of one
	// speaks for this request alone.
	controller.frames.clear();
	controller.feed(server.takeOut());
	EXPECT_EQ(controller.frames.size(), 1u) << command;
	// The expectation above does not stop the function, so this guard keeps frames[0] from being
	// read out of an empty list.
	if (controller.frames.empty())
		return "";
	EXPECT_EQ(controller.frames[0].cmd, TO_CONTROLLER_HERE_IS_REQUESTED_MONITORING_COMMAND_RESULT);
	HkBytes body = controller.frames[0].body;
	Packet *in = pktCreateWithData(body.data(), (int)body.size());
	EXPECT_EQ(pktGetBits(in, 32), 7u);
	EXPECT_EQ(pktGetBits(in, 32), 8u);
	EXPECT_EQ(pktGetBitsPacked(in), 9u);
	EXPECT_EQ(pktGetBits(in, 32), flags);
	std::string result = pktGetStringTemp(in);
	pktFree(&in);
	return result;
}
} // namespace

TEST(XPathControllerLink, CommandRequestsAnswerOnTheirLink)
{
	HkMemLink server{0}, controller{0, true};
	server.connectDirect();
	controller.connectDirect();
	// An XML text is answered with a complete fault document, not with a command result.
	EXPECT_EQ(runCommand(server, controller, "<?xml version=\"1.0\"?><methodCall/>", 0),
		"<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodResponse><fault><value><struct><member><name>faultCode</name>"
		"<value><i4>8</i4></value></member><member><name>faultString</name><value><string>The executable does not "
		"support XMLRPC calls.</string></value></member></struct></value></fault></methodResponse>");
	// With flags 4 a successful command returns only the marker, so the variable is checked to
	// prove that it ran.
	EXPECT_EQ(runCommand(server, controller, "ListCutoffSize 150", 4), "__SVMON_RESULT_HIDDEN__");
	EXPECT_EQ(giListCutoffSize, 150) << "the command ran";
	// A failure is reported in full even with flags 4; the marker replaces successful output only.
	EXPECT_EQ(runCommand(server, controller, "noSuchCommandAnywhere", 4),
		"Execution failed... talk to a programmer. Most likely the AST_COMMAND was set up wrong");
	std::string shown = runCommand(server, controller, "ListCutoffSize 200", 0);
	EXPECT_EQ(giListCutoffSize, 200);
	EXPECT_NE(shown, "__SVMON_RESULT_HIDDEN__");
}
