// The TLS commands through the command parser: the debug level's message,
// and the echo server's refusals (bad ports, unknown certificates) that
// start no server. The echo server's traffic is checked from the host
// (net/tlsecho: openssl s_client, curl and a scripted client).
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>

#include "cmdread.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "timing.h"
#include "tlsCommands.h"
#include "tlssession.h"

extern "C" void hearthkitDoAutoRuns(void);

struct TlsCommandsEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sEnv = testing::AddGlobalTestEnvironment(new TlsCommandsEnv);

TEST(TlsCommands, DebugLevelIsSetAndReported)
{
	gPrinted.clear();
	printfSetHook(capturePrint);
	EXPECT_TRUE(cmdParsefNoLevel("setTlsDebugLevel 2"));
	printfSetHook(nullptr);
	EXPECT_EQ(gTlsDebugLevel, 2);
	EXPECT_EQ(tlsDebugLevel(), 2);
	EXPECT_NE(gPrinted.find("TLS debug level set to: 2\n"), std::string::npos) << gPrinted;
	gTlsDebugLevel = 0;
}

TEST(TlsCommands, EchoServerRefusals)
{
	struct Case {
		const char *command;
		const char *last; // the last report
	} cases[] = {
		{"TlsStartEchoServer hk-tlscommands-none 0", "This is not a valid port number."},
		{"TlsStartEchoServer hk-tlscommands-none 65536", "This is not a valid port number."},
		{"TlsStartEchoServer hk-tlscommands-none -5", "This is not a valid port number."},
		{"TlsStartEchoServer hk-tlscommands-none 4999", "Unable to load certificate"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.command);
		HkAssertRecorder rec;
		cmdParsefNoLevel("%s", c.command);
		ASSERT_GE(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, c.last);
		if (strstr(c.last, "port")) {
			EXPECT_EQ(rec.count(), 1); // the certificate is not even looked up
		}
	}
	EXPECT_EQ(tlsEchoServerClientCount(), 0u);
}
