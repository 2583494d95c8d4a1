// The external assert dialog link, driven by a dialog written here from the
// wire form (a Winsock client on this machine): the port search, the report
// message, the command table and its replies, the symbol file, peers that
// close without command 0, peers from other addresses, and the remote
// debugging monitor's locations.
#include <winsock2.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"
#include "assertdialog.h"
#include "earray.h"
#include "sock.h"
#include "superassertdumps.h"

namespace {

const char kReport[] = "Assertion failed\nExpression: x == 1\n";

// A free range of 9 ports on the loopback address.
int freeBase()
{
	for (int attempt = 0; attempt < 20; attempt++) {
		SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(s, (sockaddr *)&a, sizeof(a));
		int len = sizeof(a);
		getsockname(s, (sockaddr *)&a, &len);
		closesocket(s);
		int base = ntohs(a.sin_port);
		if (base > 1024 && base < 65000)
			return base;
	}
	return 40000;
}

SOCKET holdPort(int port)
{
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons((u_short)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (bind(s, (sockaddr *)&a, sizeof(a)) != 0 || listen(s, 1) != 0) {
		closesocket(s);
		return INVALID_SOCKET;
	}
	return s;
}

// Waits (bounded) until cond holds.
template <typename F> bool waitFor(F cond)
{
	for (int i = 0; i < 3000 && !cond(); i++)
		Sleep(10);
	return cond();
}

struct Dialog {
	SOCKET s = INVALID_SOCKET;
	explicit Dialog(uint32_t address = htonl(INADDR_LOOPBACK), int port = assertDialogPort())
	{
		s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		DWORD ms = 20000;
		setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&ms, sizeof(ms));
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_port = htons((u_short)port);
		a.sin_addr.s_addr = address;
		if (connect(s, (sockaddr *)&a, sizeof(a)) != 0) {
			closesocket(s);
			s = INVALID_SOCKET;
		}
	}
	~Dialog()
	{
		if (s != INVALID_SOCKET)
			closesocket(s);
	}
	bool readAll(void *buf, int n)
	{
		char *p = (char *)buf;
		while (n > 0) {
			int got = recv(s, p, n, 0);
			if (got <= 0)
				return false;
			p += got;
			n -= got;
		}
		return true;
	}
	bool readInt(uint32_t *v)
	{
		uint8_t b[4];
		if (!readAll(b, 4))
			return false;
		*v = b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24);
		return true;
	}
	std::string readMessage()
	{
		uint32_t n;
		if (!readInt(&n) || n > 1000000)
			return "<none>";
		std::string t(n, 0);
		if (!readAll(&t[0], (int)n))
			return "<short>";
		return t;
	}
	// An error reply: 0, the length, the text.
	std::string readError()
	{
		uint32_t zero = 99, n = 0;
		if (!readInt(&zero) || zero != 0 || !readInt(&n) || n > 100000)
			return "<not an error reply>";
		std::string t(n, 0);
		if (n && !readAll(&t[0], (int)n))
			return "<short>";
		return t;
	}
	void command(unsigned char c) { send(s, (const char *)&c, 1, 0); }
	// Whether the program closed the connection (no more bytes).
	bool closedByProgram()
	{
		char c;
		return recv(s, &c, 1, 0) == 0;
	}
};

struct Listener : testing::Environment {
	void SetUp() override
	{
		WSADATA w;
		WSAStartup(MAKEWORD(2, 2), &w);
	}
};
testing::Environment *const kListener = testing::AddGlobalTestEnvironment(new Listener);

// Starts the one listener of this process on a free range with its first
// two ports taken; the bound port.
int gBase;
int startListener()
{
	if (assertDialogRunning())
		return assertDialogPort();
	gBase = freeBase();
	SOCKET a = holdPort(gBase), b = holdPort(gBase + 1);
	assertDialogSetPorts(gBase, ASSERT_DIALOG_PORT_COUNT);
	assertDialogSetReportText(kReport);
	assertDialogStart();
	waitFor([] { return assertDialogPort() != 0; });
	// The held ports stay taken until the listener is up.
	if (a != INVALID_SOCKET)
		closesocket(a);
	if (b != INVALID_SOCKET)
		closesocket(b);
	return assertDialogPort();
}

TEST(AssertDialog, FirstFreePortOfTheRange)
{
	EXPECT_EQ(ASSERT_DIALOG_FIRST_PORT, 52015);
	EXPECT_EQ(ASSERT_DIALOG_PORT_COUNT, 9); // 52015 to 52023
	int port = startListener();
	EXPECT_EQ(port, gBase + 2);
	EXPECT_TRUE(assertDialogRunning());
}

TEST(AssertDialog, ReportMessageThenCommands)
{
	ASSERT_NE(startListener(), 0);
	assertDialogState = 0;
	Dialog d;
	ASSERT_NE(d.s, INVALID_SOCKET);
	// The length counts the NUL, which is sent.
	EXPECT_EQ(d.readMessage(), std::string(kReport, sizeof(kReport)));
	struct Case {
		unsigned char command;
		int state;
	} cases[] = {{1, 1}, {2, 2}, {3, 4}};
	for (const Case &c : cases) {
		d.command(c.command);
		EXPECT_TRUE(waitFor([&] { return assertDialogState == c.state; })) << (int)c.command;
		assertDialogState = 0; // consumed
	}
	// A decision not yet consumed holds the next command back.
	d.command(1);
	ASSERT_TRUE(waitFor([] { return assertDialogState == 1; }));
	d.command(3);
	Sleep(200);
	EXPECT_EQ(assertDialogState, 1);
	assertDialogState = 0;
	EXPECT_TRUE(waitFor([] { return assertDialogState == 4; }));
	assertDialogState = 0;
	// An unknown command gets the error reply and the conversation goes on.
	for (unsigned char c : {(unsigned char)0xFF, (unsigned char)6}) {
		d.command(c);
		EXPECT_EQ(d.readError(), "Unhandled command (old version of the assert dialog?)") << (int)c;
	}
	d.command(2);
	EXPECT_TRUE(waitFor([] { return assertDialogState == 2; }));
	assertDialogState = 0;
	// Command 0 ends the conversation: the program closes it.
	d.command(0);
	EXPECT_TRUE(d.closedByProgram());
}

TEST(AssertDialog, PeerClosingWithoutCommandZeroLeavesTheListenerServing)
{
	ASSERT_NE(startListener(), 0);
	for (int i = 0; i < 3; i++) {
		Dialog d;
		ASSERT_NE(d.s, INVALID_SOCKET);
		EXPECT_EQ(d.readMessage(), std::string(kReport, sizeof(kReport)));
	} // closed by the dialog
	// A dialog that resets the connection.
	{
		Dialog d;
		ASSERT_NE(d.s, INVALID_SOCKET);
		linger l = {1, 0};
		setsockopt(d.s, SOL_SOCKET, SO_LINGER, (const char *)&l, sizeof(l));
	}
	Dialog next;
	ASSERT_NE(next.s, INVALID_SOCKET);
	EXPECT_EQ(next.readMessage(), std::string(kReport, sizeof(kReport)));
	EXPECT_TRUE(assertDialogRunning());
}

TEST(AssertDialog, SymbolFileReplies)
{
	ASSERT_NE(startListener(), 0);
	std::string dir = hkTestFolder("assertdialog");
	std::string pdb = dir + "prog.pdb";
	std::string body;
	for (int i = 0; i < 3000; i++)
		body += (char)('a' + i % 26);
	ASSERT_TRUE(hkWriteBytes(pdb, body));
	CreateDirectoryA((dir + "folder.pdb").c_str(), NULL);
	struct Case {
		std::string program;
		const char *error; // nullptr: the file comes
	} cases[] = {
		{dir + "prog.exe", nullptr},
		{dir + "missing.exe", "Cannot open PDB file for reading"},
		{dir + "folder.exe", "Bad PDB file (it's a directory?"},
		{"C:\\nodotatall", "<invalid format of program name>"},
		{"", "<program name unknown>"},
	};
	for (const Case &c : cases) {
		assertDialogSetProgramPath(c.program.c_str());
		Dialog d;
		ASSERT_NE(d.s, INVALID_SOCKET);
		d.readMessage();
		d.command(5);
		if (c.error) {
			EXPECT_EQ(d.readError(), c.error) << c.program;
		} else {
			std::string path = d.readMessage();
			EXPECT_EQ(path, pdb + std::string(1, '\0'));
			uint32_t size = 0;
			ASSERT_TRUE(d.readInt(&size));
			EXPECT_EQ(size, body.size());
			std::string got(size, 0);
			ASSERT_TRUE(d.readAll(&got[0], (int)size));
			EXPECT_EQ(got, body);
		}
		d.command(0);
		EXPECT_TRUE(d.closedByProgram());
	}
	assertDialogSetProgramPath(nullptr);
}

std::vector<std::string> gStarted;
std::string gBoxTitle, gBoxText;
int refuseStart(const char *application, const char *commandLine)
{
	gStarted.push_back(application);
	SetLastError(ERROR_FILE_NOT_FOUND);
	return 0;
}
int acceptSecond(const char *application, const char *commandLine)
{
	gStarted.push_back(application);
	SetLastError(ERROR_FILE_NOT_FOUND);
	return gStarted.size() == 2;
}
int recordBox(const char *text, const char *caption, unsigned type)
{
	gBoxTitle = caption;
	gBoxText = text;
	return IDOK;
}

TEST(AssertDialog, RemoteDebuggerOnlyFromAbsoluteLocations)
{
	char locations[4][520];
	int n = assertDialogDebuggerLocations(locations);
	ASSERT_EQ(n, 4);
	for (int i = 0; i < n; i++) {
		std::string l = locations[i];
		EXPECT_TRUE(l.size() > 3 && l[1] == ':' && l[2] == '\\') << l;
		EXPECT_EQ(l.substr(l.size() - 11), "msvsmon.exe") << l;
	}
	EXPECT_NE(std::string(locations[2]).find("(x86)"), std::string::npos) << locations[2];
	EXPECT_NE(std::string(locations[3]).find("\\remote debugger\\"), std::string::npos) << locations[3];

	SuperassertMessageBoxFn saved = superassertSetMessageBox(recordBox);
	// None starts: all four tried in order, then the error box.
	gStarted.clear();
	gBoxTitle.clear();
	assertDialogSetStarter(refuseStart);
	startRemoteDebugger();
	ASSERT_EQ(gStarted.size(), 4u);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(gStarted[i], locations[i]);
	EXPECT_EQ(gBoxTitle, "Error running debugger");
	EXPECT_FALSE(gBoxText.empty());
	// The second starts: no box.
	gStarted.clear();
	gBoxTitle.clear();
	assertDialogSetStarter(acceptSecond);
	startRemoteDebugger();
	EXPECT_EQ(gStarted.size(), 2u);
	EXPECT_EQ(gBoxTitle, "");
	// Through the link (command 4).
	ASSERT_NE(startListener(), 0);
	gStarted.clear();
	assertDialogSetStarter(refuseStart);
	{
		Dialog d;
		ASSERT_NE(d.s, INVALID_SOCKET);
		d.readMessage();
		d.command(4);
		d.command(0);
		EXPECT_TRUE(d.closedByProgram());
	}
	EXPECT_EQ(gStarted.size(), 4u);
	assertDialogSetStarter(nullptr);
	superassertSetMessageBox(saved);
}

// This machine's first address that is not a loopback one (network order),
// 0 when it has none.
uint32_t otherLocalAddress()
{
	uint32_t *list = nullptr;
	int n = sockGetLocalIps(&list) ? (int)ea32Size(&list) : 0;
	uint32_t found = 0;
	for (int i = 0; i < n && !found; i++)
		if (list[i] && (ntohl(list[i]) >> 24) != 127)
			found = list[i];
	ea32Destroy(&list);
	return found;
}

uint32_t gTrusted;
int trustOne(uint32_t address) { return address == gTrusted; }

TEST(AssertDialog, OtherPeersOnlyFromTheTrustedGroup)
{
	ASSERT_NE(startListener(), 0);
	uint32_t other = otherLocalAddress();
	// The listener takes no connection on another address by default.
	if (other) {
		Dialog d(other);
		EXPECT_EQ(d.s, INVALID_SOCKET);
	}
	// Listening everywhere: another address is served only when trusted.
	assertDialogStopForTests();
	AssertDialogListenAnyAddress = 1;
	assertDialogStart();
	ASSERT_TRUE(waitFor([] { return assertDialogPort() != 0; }));
	if (!other) {
		assertDialogStopForTests();
		AssertDialogListenAnyAddress = 0;
		GTEST_SKIP() << "no address other than the loopback one";
	}
	{
		Dialog d(other);
		ASSERT_NE(d.s, INVALID_SOCKET);
		EXPECT_TRUE(d.closedByProgram()); // no report, closed
	}
	gTrusted = other;
	assertDialogSetPeerCheck(trustOne);
	{
		Dialog d(other);
		ASSERT_NE(d.s, INVALID_SOCKET);
		EXPECT_EQ(d.readMessage(), std::string(kReport, sizeof(kReport)));
	}
	{
		Dialog d; // the loopback address stays allowed
		ASSERT_NE(d.s, INVALID_SOCKET);
		EXPECT_EQ(d.readMessage(), std::string(kReport, sizeof(kReport)));
	}
	assertDialogSetPeerCheck(nullptr);
	assertDialogStopForTests();
	AssertDialogListenAnyAddress = 0;
}

} // namespace
