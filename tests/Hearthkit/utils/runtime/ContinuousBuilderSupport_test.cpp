// Continuous-builder client: packets over an installed link, the switches
// that allow them, the connect call, the child command line and the prints.
#include <windows.h>

#include <string>
#include <vector>

#include "ContinuousBuilderSupport.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_test.h"
#include "superassert.h"

namespace {

// One outgoing packet, copied while the send call is still running. The strings are held by value,
// so a test can compare them later without relying on the packet's own pointers.
struct Sent {
	int cmd;
	int hasValue;
	uint32_t value;
	std::vector<std::string> strings;
};

// Plays the networking side. It starts down, so the first allowed send has to connect, and accept
// decides whether that connect succeeds. The other fields record what the client passed, for the
// tests to compare.
struct FakeLink {
	bool up = false;
	bool accept = true;
	int connects = 0;
	std::string host;
	int port = 0, flags = 0, flags2 = 0;
	float wait = 0;
	int flushes = 0;
	std::vector<Sent> sent;
};
// The link operations are plain function pointers with no context argument, so they reach the
// running test's FakeLink through this pointer.
FakeLink *gLink;

int fakeExists(void) { return gLink->up; }
int fakeConnect(const char *host, int port, int flags, int flags2, float waitSeconds)
{
	gLink->connects++;
	gLink->host = host;
	gLink->port = port;
	gLink->flags = flags;
	gLink->flags2 = flags2;
	gLink->wait = waitSeconds;
	// An accepted connect leaves the link up, so fakeExists then returns 1 and later sends can
	// skip the connect. A refused one leaves it down.
	gLink->up = gLink->accept;
	return gLink->up;
}
void fakeSend(const CBPacketOut *p)
{
	Sent s = {p->cmd, p->hasValue, p->value, {}};
	for (int i = 0; i < p->numStrings; i++)
		s.strings.push_back(p->strings[i]);
	gLink->sent.push_back(s);
}
void fakeFlush(void) { gLink->flushes++; }

// The two switches, the crash flag, the context name and the link operations outlive a single
// test, so they are reset both before and after each one. The name must be cleared too, because a
// set name adds a string to packets and an argument to the child command line.
struct ContinuousBuilder : testing::Test {
	FakeLink link;
	void SetUp() override
	{
		gLink = &link;
		CBLinkOps ops = {fakeExists, fakeConnect, fakeSend, fakeFlush};
		CB_SetLinkOps(&ops);
		IsContinuousBuilder = 0;
		SendUpdatesToContinuousBuilder = 0;
		LeaveCrashesUpForever = 0;
		ContextNameOnCB("");
	}
	void TearDown() override
	{
		CB_SetLinkOps(nullptr);
		IsContinuousBuilder = 0;
		SendUpdatesToContinuousBuilder = 0;
		LeaveCrashesUpForever = 0;
		ContextNameOnCB("");
		gLink = nullptr;
	}
};

} // namespace

TEST_F(ContinuousBuilder, CommentKindsPickTheirPackets)
{
	IsContinuousBuilder = 1;
	// Kinds 0, 1 and 2 become commands 12, 10 and 11, so the command is not simply the kind plus
	// an offset.
	CB_SendComment(0, "step %d of %d", 1, 3);
	CB_SendComment(1, "compiling");
	CB_SendComment(2, "%s", "linking");
	ASSERT_EQ(link.sent.size(), 3u);
	EXPECT_EQ(link.sent[0].cmd, 12);
	EXPECT_EQ(link.sent[0].strings, (std::vector<std::string>{"step 1 of 3"}));
	EXPECT_EQ(link.sent[1].cmd, 10);
	EXPECT_EQ(link.sent[2].cmd, 11);
	EXPECT_EQ(link.sent[2].strings, (std::vector<std::string>{"linking"}));
	// Each comment is flushed on its own; three sends give three flushes.
	EXPECT_EQ(link.flushes, 3);
	// One connect: the link stays.
	EXPECT_EQ(link.connects, 1);
	EXPECT_EQ(link.host, "localhost");
	EXPECT_EQ(link.port, 6998);
	EXPECT_EQ(link.flags, 0x20a);
	EXPECT_EQ(link.flags2, 16);
	EXPECT_EQ(link.wait, 2.0f);
}

TEST_F(ContinuousBuilder, TheContextNameFollowsWhenSet)
{
	IsContinuousBuilder = 1;
	ContextNameOnCB("Client build");
	EXPECT_STREQ(CB_GetContextName(), "Client build");
	CB_SendComment(1, "x");
	CB_SendValue(0xDEADBEEF);
	ASSERT_EQ(link.sent.size(), 2u);
	// The context name is added after the comment's own text. With an empty name no string is
	// added, which is why the previous test sees one string per comment.
	EXPECT_EQ(link.sent[0].strings, (std::vector<std::string>{"x", "Client build"}));
	EXPECT_EQ(link.sent[1].cmd, 15);
	EXPECT_EQ(link.sent[1].hasValue, 1);
	EXPECT_EQ(link.sent[1].value, 0xDEADBEEFu);
	// A value packet has no text of its own, so the context name is its only string.
	EXPECT_EQ(link.sent[1].strings, (std::vector<std::string>{"Client build"}));
}

TEST_F(ContinuousBuilder, WhichSwitchAllowsWhat)
{
	// Neither: nothing leaves.
	CB_SendComment(0, "a");
	CB_SendCommand13();
	CB_SendCommand14();
	CB_SendValue(1);
	EXPECT_TRUE(link.sent.empty());
	EXPECT_EQ(link.connects, 0);
	// Updates only: comments go, commands and values do not.
	SendUpdatesToContinuousBuilder = 1;
	CB_SendComment(0, "b");
	CB_SendCommand13();
	CB_SendCommand14();
	CB_SendValue(2);
	ASSERT_EQ(link.sent.size(), 1u);
	EXPECT_EQ(link.sent[0].cmd, 12);
	// A builder sends everything; 13 and 14 carry nothing.
	SendUpdatesToContinuousBuilder = 0;
	IsContinuousBuilder = 1;
	CB_SendCommand13();
	CB_SendCommand14();
	// The comment sent under the updates switch is still at index 0, so the two commands are found
	// at 1 and 2.
	ASSERT_EQ(link.sent.size(), 3u);
	EXPECT_EQ(link.sent[1].cmd, 13);
	EXPECT_EQ(link.sent[2].cmd, 14);
	EXPECT_EQ(link.sent[2].hasValue, 0);
	EXPECT_TRUE(link.sent[2].strings.empty());
}

TEST_F(ContinuousBuilder, NoLinkNoPacket)
{
	IsContinuousBuilder = 1;
	link.accept = false;
	CB_SendComment(0, "lost");
	CB_SendValue(3);
	EXPECT_TRUE(link.sent.empty());
	EXPECT_EQ(link.connects, 2); // each send tries again
	// Connecting directly reports the same refusal, since accept is still false.
	EXPECT_EQ(CB_Connect(), 0);
	CB_SetLinkOps(nullptr); // no networking layer at all
	EXPECT_EQ(CB_Connect(), 0);
	CB_SendComment(1, "still printed, never sent");
}

TEST_F(ContinuousBuilder, AnUnknownKindAsserts)
{
	IsContinuousBuilder = 1;
	HkAssertRecorder rec;
	// One kind just above the range and one just below it. Both must assert and send nothing,
	// although the builder switch is on.
	CB_SendComment(3, "x");
	CB_SendComment(-1, "x");
	EXPECT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "kind >= 0 && kind <= 2");
	EXPECT_TRUE(link.sent.empty());
}

TEST_F(ContinuousBuilder, RebuildHintAndChildArguments)
{
	EXPECT_STREQ(CB_GetRebuildHint(), "");
	EXPECT_STREQ(CB_GetChildCommandLineArgs(), "");
	IsContinuousBuilder = 1;
	EXPECT_STREQ(CB_GetRebuildHint(), " Delete this file from the Continuous Builder to force it to rebuild.");
	EXPECT_STREQ(CB_GetChildCommandLineArgs(), " -IsContinuousBuilder ");
	LeaveCrashesUpForever = 1;
	// Each argument brings its own leading and trailing space, so two in a row are separated by
	// two spaces.
	EXPECT_STREQ(CB_GetChildCommandLineArgs(), " -IsContinuousBuilder  -LeaveCrashesUpForever ");
	ContextNameOnCB("Quick fox-1");
	// The name is escaped into a single word: a space becomes an underscore, a dash becomes Qdash,
	// and a Q is doubled because Q introduces an escape. "Quick fox-1" therefore turns into
	// QQuick_foxQdash1.
	EXPECT_STREQ(CB_GetChildCommandLineArgs(),
		" -IsContinuousBuilder  -LeaveCrashesUpForever  -SuperEsc ContextNameOnCB QQuick_foxQdash1 ");
	LeaveCrashesUpForever = 0;
	ContextNameOnCB("a\"b c");
	// With the crash flag cleared its argument disappears, and the quote is spelled out as
	// Qdoublequote so that it cannot end an argument early.
	EXPECT_STREQ(CB_GetChildCommandLineArgs(), " -IsContinuousBuilder  -SuperEsc ContextNameOnCB aQdoublequoteb_c ");
}

TEST_F(ContinuousBuilder, Prints)
{
	// The test starts itself again as a child process and reads what that child prints. The child
	// must return here, or it would go on to launch a child of its own.
	if (hkInChild()) {
		ContextNameOnCB("nightly");
		CB_SendComment(2, "%d%% done", 50);
		return;
	}
	HkChildOutput r = hkRunChildCapturing("ContinuousBuilder.Prints", "HK_TEST_CHILD", "1");
	ASSERT_TRUE(r.started);
	EXPECT_EQ(r.code, 0u) << r.out;
	EXPECT_NE(r.out.find("CB context name set to: nightly\n"), std::string::npos) << r.out;
	// SetUp leaves both switches off in the child, so this also shows that a comment is printed
	// when it may not be sent.
	EXPECT_NE(r.out.find("Build comment: 50% done\n"), std::string::npos) << r.out;
}
