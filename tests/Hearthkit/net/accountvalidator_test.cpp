// Account validators against the fake account server of
// tools/peers/accountserver.py on port 7004 of this machine: ticket
// validation and its refusals, a login through the salt exchange, children on
// one shared link, the machine requests, time-outs on a controlled clock, a
// lost link, forced tickets and the failure texts.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>

#include "accountvalidator.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_scriptpeer.h"
#include "hk_tempfiles.h"
#include "earray.h"
#include "netcomm.h"
#include "netlink.h"

static const char kTestPublicKey[] =
	"AAAAB3NzaC1yc2EAAAABIwAAAIEAnM4/lk+hfZxN8ULWGxA9cTcssF+oj46absuS9vTOgwBl777jC8v81E1MiKoGQrQY1hWO"
	"vLxmr2lAkA4dUtiYbWf7ZNMWNTO3tSeQu9XpMCdpiPJcEPe1NHzwdYkZORSJbPFnZ4w964gbWoxATnqUjBu3R+bIWKrU5L9c"
	"oWBp3yk=";

namespace {

uint32_t sClock = 1000;
uint32_t testClock() { return sClock; }

struct ValidatorEnv {
	char savedDev[512];
	std::string savedHost = accountServerConfigured();
	ValidatorEnv()
	{
		memcpy(savedDev, gAccountServerDevelopmentKey, sizeof(savedDev));
		strcpy(gAccountServerDevelopmentKey, kTestPublicKey);
		setAccountServer("127.0.0.1");
		accountValidatorSetTickSource(testClock);
	}
	~ValidatorEnv()
	{
		accountValidatorSetTickSource(nullptr);
		memcpy(gAccountServerDevelopmentKey, savedDev, sizeof(savedDev));
		setAccountServer(savedHost.c_str());
	}
};

HkScriptPeer &server()
{
	static HkScriptPeer peer("accountserver.ports");
	return peer;
}

// Monitors the account comm and ticks v until it is done (or ms pass).
bool runUntilDone(AccountValidator *v, int ms = 5000)
{
	for (int i = 0; i < ms / 5; i++) {
		commMonitor(accountCommDefault());
		accountValidatorTick(v);
		if (accountValidatorIsDone(v))
			return true;
		Sleep(5);
	}
	return false;
}

void pump(AccountValidator *v, int ms)
{
	for (int i = 0; i < ms / 5; i++) {
		commMonitor(accountCommDefault());
		accountValidatorTick(v);
		Sleep(5);
	}
}

std::string ticketOf(AccountValidator *v)
{
	char *estr = nullptr;
	std::string out = accountValidatorGetTicket(v, &estr) ? estr : "<none>";
	estrDestroy(&estr);
	return out;
}

} // namespace

TEST(AccountValidator, TicketValidationAnswers)
{
	ValidatorEnv env;
	struct Case {
		const char *script;
		AccountValidatorResult result;
		const char *ticket;
		uint32_t code;
		const char *reason;
	} cases[] = {
		{"validate ticket", ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_SUCCESS, "ticket-5-6", 0, nullptr},
		// Without a trailing account id the validator on the link is answered.
		{"validate ticketnoid", ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_SUCCESS, "ticket-5-6", 0, nullptr},
		{"validate refuse11 Go_away", ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED, "<none>", 0, "Go_away"},
		{"validate code34 7", ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED, "<none>", 7, "Invalid login ticket."},
		{"validate code35 9", ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED, "<none>", 9, "Unknown failure code: 9"},
		{"validate code35 99", ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED, "<none>", 99, "Unknown failure code: 99"},
	};
	for (const Case &c : cases) {
		ASSERT_TRUE(server().script(c.script)) << "accountserver.py is not running";
		AccountValidator *v = accountValidatorCreate();
		accountValidatorTicketValidate(v, 5, 6);
		EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_STILL_PROCESSING);
		ASSERT_TRUE(runUntilDone(v)) << c.script;
		EXPECT_EQ(accountValidatorGetResult(v), c.result) << c.script;
		EXPECT_EQ(ticketOf(v), c.ticket) << c.script;
		EXPECT_EQ(accountValidatorGetFailureCode(v), c.code) << c.script;
		if (c.reason) {
			EXPECT_STREQ(accountValidatorGetFailureReason(v), c.reason) << c.script;
		}
		EXPECT_EQ(v->link, nullptr) << c.script; // a direct link ends with the answer
		accountValidatorDestroy(v);
		EXPECT_EQ(server().log(), "cmd=24\naccount=5\nticket=6\n") << c.script;
	}
	// A ticket for another account is not this validator's answer.
	ASSERT_TRUE(server().script("validate wrongid"));
	AccountValidator *v = accountValidatorCreate();
	accountValidatorTicketValidate(v, 5, 6);
	pump(v, 300);
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_STILL_PROCESSING);
	accountValidatorDestroy(v);
}

TEST(AccountValidator, LoginRunsTheSaltExchange)
{
	ValidatorEnv env;
	ASSERT_TRUE(server().script("login 2 65536 FixSalt ids"));
	AccountValidator *v = accountValidatorCreate();
	accountValidatorRequestTicket(v, "Bob.Smith", "Secret pw");
	ASSERT_TRUE(runUntilDone(v));
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_SUCCESS);
	EXPECT_EQ(ticketOf(v), "ticket-77-88");
	EXPECT_EQ(v->password, nullptr); // not kept once sent
	accountValidatorDestroy(v);
	std::string wire = server().log();
	EXPECT_NE(wire.find("cmd=20\nLoginField=Bob.Smith\n"), std::string::npos) << wire;
	EXPECT_NE(wire.find("machineIDSent=0\nverdict=ok\n"), std::string::npos) << wire;
	EXPECT_NE(wire.find("cmd=24\naccount=77\nticket=88\n"), std::string::npos) << wire;

	// A password of 128 characters is refused at once.
	v = accountValidatorCreate();
	std::string pw128(128, 'x');
	accountValidatorRequestTicket(v, "Bob", pw128.c_str());
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED);
	EXPECT_EQ(v->state, ACCOUNTVALIDATORSTATE_Idle);
	accountValidatorDestroy(v);
}

TEST(AccountValidator, ChildrenShareTheBaseLink)
{
	ValidatorEnv env;
	ASSERT_TRUE(server().script("otc"));
	AccountValidator *base = accountValidatorCreate();
	accountValidatorSetPersistLink(base, true);
	ASSERT_NE(base->link, nullptr);
	AccountValidator *a = accountValidatorChildTicketValidate(base, 11, 1);
	AccountValidator *b = accountValidatorChildTicketValidate(base, 12, 2);
	AccountValidator *good = accountValidatorChildOneTimeCode(base, 13, "good", "machine", nullptr, 4);
	AccountValidator *bad = accountValidatorChildOneTimeCode(base, 14, "bad", "machine", "name", 5);
	AccountValidator *gen = accountValidatorChildGenerateOneTimeCode(base, 15, "mail", 6);
	AccountValidator *save = accountValidatorChildSaveNextMachine(base, 16, "m1", "n1", 7);
	ASSERT_TRUE(a && b && good && bad && gen && save);
	EXPECT_EQ(a->link, base->link);
	EXPECT_EQ(eaSize(accountValidatorGetChildren(base)), 6);
	for (int i = 0; i < 1000; i++) {
		commMonitor(accountCommDefault());
		accountValidatorTick(base);
		if (accountValidatorIsDone(a) && accountValidatorIsDone(b) && accountValidatorIsDone(good) &&
			accountValidatorIsDone(bad))
			break;
		Sleep(5);
	}
	EXPECT_EQ(ticketOf(a), "ticket-11-1");
	EXPECT_EQ(ticketOf(b), "ticket-12-2");
	EXPECT_EQ(accountValidatorGetResult(good), ACCOUNTVALIDATORRESULT_OTC_SUCCESS);
	EXPECT_EQ(accountValidatorGetResult(bad), ACCOUNTVALIDATORRESULT_OTC_FAILED);
	EXPECT_EQ(accountValidatorGetResult(gen), ACCOUNTVALIDATORRESULT_OTC_GENERATED);
	EXPECT_EQ(accountValidatorGetResult(save), ACCOUNTVALIDATORRESULT_SAVENEXTMACHINE_SUCCESS);
	EXPECT_NE(base->link, nullptr); // children never close the shared link
	accountValidatorRemoveChild(base, save);
	EXPECT_EQ(eaSize(accountValidatorGetChildren(base)), 5);
	accountValidatorDestroy(save);
	// Destroying the base closes its link (its children go with it).
	int linkId = linkGetID(base->link);
	ASSERT_NE(linkFindById(linkId), nullptr);
	accountValidatorDestroy(base);
	bool closed = false;
	for (int i = 0; i < 400 && !closed; i++) {
		commMonitor(accountCommDefault());
		closed = linkFindById(linkId) == nullptr;
		Sleep(5);
	}
	EXPECT_TRUE(closed);
	std::string wire = server().log();
	EXPECT_NE(wire.find("cmd=41\naccount=14\ntext1=bad\ntext2=machine\ntext3=name\nnumber=5\n"), std::string::npos)
		<< wire;
	EXPECT_NE(wire.find("cmd=41\naccount=13\ntext1=good\ntext2=machine\ntext3=\nnumber=4\n"), std::string::npos);
	EXPECT_NE(wire.find("cmd=40\naccount=15\ntext=mail\nnumber=6\n"), std::string::npos);
	EXPECT_NE(wire.find("cmd=42\naccount=16\ntext1=m1\ntext2=n1\nnumber=7\n"), std::string::npos);
}

// After a coded refusal (35, which carries no account id and so answers the
// validator hung on the link) the server's failure texts (11) carry the
// account id of the validator they answer.
TEST(AccountValidator, CodedRefusalsSwitchTheReplyFormat)
{
	ValidatorEnv env;
	ASSERT_TRUE(server().script("validate newformat Expired"));
	AccountValidator *base = accountValidatorCreate();
	accountValidatorSetPersistLink(base, true);
	AccountValidator *first = accountValidatorChildTicketValidate(base, 21, 1);
	for (int i = 0; i < 1000 && !base->newReplyFormat; i++) {
		commMonitor(accountCommDefault());
		accountValidatorTick(base);
		Sleep(5);
	}
	EXPECT_TRUE(base->newReplyFormat);
	EXPECT_EQ(accountValidatorGetResult(base), ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED);
	EXPECT_EQ(accountValidatorGetFailureCode(base), 9u);
	EXPECT_EQ(accountValidatorGetResult(first), ACCOUNTVALIDATORRESULT_STILL_PROCESSING);
	AccountValidator *a = accountValidatorChildTicketValidate(base, 22, 2);
	AccountValidator *b = accountValidatorChildTicketValidate(base, 23, 3);
	for (int i = 0; i < 1000 && !(accountValidatorIsDone(a) && accountValidatorIsDone(b)); i++) {
		commMonitor(accountCommDefault());
		accountValidatorTick(base);
		Sleep(5);
	}
	EXPECT_EQ(accountValidatorGetResult(a), ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED);
	EXPECT_EQ(accountValidatorGetResult(b), ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED);
	EXPECT_STREQ(accountValidatorGetFailureReason(a), "Expired");
	EXPECT_STREQ(accountValidatorGetFailureReason(b), "Expired");
	EXPECT_EQ(accountValidatorGetResult(first), ACCOUNTVALIDATORRESULT_STILL_PROCESSING);
	EXPECT_NE(base->link, nullptr);
	accountValidatorDestroyLink(base);
	accountValidatorDestroy(base);
}

// A login on a child goes on a direct link of its own: the base's shared
// link and the other children stay.
TEST(AccountValidator, ALoginOnAChildLeavesTheSharedLink)
{
	ValidatorEnv env;
	ASSERT_TRUE(server().script("login 1 0 - ids"));
	AccountValidator *base = accountValidatorCreate();
	accountValidatorSetPersistLink(base, true);
	NetLink *shared = base->link;
	ASSERT_NE(shared, nullptr);
	AccountValidator *child = accountValidatorCreateChild(base);
	AccountValidator *sibling = accountValidatorChildTicketValidate(base, 31, 4);
	accountValidatorRequestTicket(child, "ann", "pw");
	EXPECT_EQ(base->link, shared);
	EXPECT_NE(child->link, shared);
	for (int i = 0; i < 1000 && !(accountValidatorIsDone(child) && accountValidatorIsDone(sibling)); i++) {
		commMonitor(accountCommDefault());
		accountValidatorTick(base);
		Sleep(5);
	}
	EXPECT_EQ(ticketOf(child), "ticket-77-88");
	EXPECT_EQ(ticketOf(sibling), "ticket-31-4");
	EXPECT_EQ(base->link, shared);
	int own = linkGetID(child->link);
	accountValidatorDestroy(base); // the child's own link goes too
	bool closed = false;
	for (int i = 0; i < 400 && !closed; i++) {
		commMonitor(accountCommDefault());
		closed = linkFindById(own) == nullptr;
		Sleep(5);
	}
	EXPECT_TRUE(closed);
}

TEST(AccountValidator, BaseRulesAndLinkLoss)
{
	ValidatorEnv env;
	AccountValidator *plain = accountValidatorCreate();
	{
		HkAssertRecorder rec;
		EXPECT_EQ(accountValidatorCreateChild(plain), nullptr);
		EXPECT_TRUE(rec.raised("pBaseValidator->bPersistLink"));
	}
	accountValidatorDestroy(plain);

	// The process's shared base: made once, with its persistent link.
	ASSERT_TRUE(server().script("validate ticket"));
	AccountValidator *shared = accountValidatorGetShared();
	EXPECT_EQ(accountValidatorGetShared(), shared);
	EXPECT_TRUE(shared->bPersistLink);
	EXPECT_TRUE(linkConnected(shared->link));
	AccountValidator *child = accountValidatorChildTicketValidate(shared, 8, 9);
	ASSERT_NE(child, nullptr);
	for (int i = 0; i < 1000 && !accountValidatorIsDone(child); i++) {
		commMonitor(accountCommDefault());
		accountValidatorTick(shared);
		Sleep(5);
	}
	EXPECT_EQ(ticketOf(child), "ticket-8-9");
	accountValidatorDestroy(shared);
	EXPECT_NE(accountValidatorGetShared(), nullptr); // made again on the next use
	accountValidatorDestroy(accountValidatorGetShared());

	// Destroying the base's link fails its busy children only.
	ASSERT_TRUE(server().script("silent"));
	AccountValidator *base = accountValidatorCreate();
	accountValidatorSetPersistLink(base, true);
	AccountValidator *busy = accountValidatorChildTicketValidate(base, 1, 2);
	AccountValidator *done = accountValidatorChildGenerateOneTimeCode(base, 3, "x", 1);
	pump(base, 200);
	EXPECT_EQ(accountValidatorGetResult(done), ACCOUNTVALIDATORRESULT_OTC_GENERATED);
	accountValidatorDestroyLink(busy); // on a child: the base's link
	EXPECT_EQ(base->link, nullptr);
	EXPECT_EQ(accountValidatorGetResult(busy), ACCOUNTVALIDATORRESULT_FAILED_CONN_TIMEOUT);
	EXPECT_EQ(accountValidatorGetResult(done), ACCOUNTVALIDATORRESULT_OTC_GENERATED);
	// A retry on the child reconnects the base.
	ASSERT_TRUE(server().script("validate ticket"));
	accountValidatorRetryTicketValidate(busy);
	EXPECT_NE(base->link, nullptr);
	EXPECT_EQ(busy->link, base->link);
	for (int i = 0; i < 1000 && !accountValidatorIsDone(busy); i++) {
		commMonitor(accountCommDefault());
		accountValidatorTick(base);
		Sleep(5);
	}
	EXPECT_EQ(ticketOf(busy), "ticket-1-2");
	accountValidatorDestroyLink(base);
	accountValidatorDestroy(base);

	// The server closing the link fails a request under way.
	ASSERT_TRUE(server().script("close"));
	AccountValidator *v = accountValidatorCreate();
	accountValidatorTicketValidate(v, 5, 6);
	ASSERT_TRUE(runUntilDone(v));
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_FAILED_GENERIC);
	EXPECT_EQ(v->link, nullptr);
	accountValidatorDestroy(v);
}

TEST(AccountValidator, TimeOutsCountFromTheRequest)
{
	ValidatorEnv env;
	// The link never connects: a connect time-out just after 5000 ms.
	ASSERT_TRUE(server().script("nohandshake"));
	AccountValidator *v = accountValidatorCreate();
	sClock = 100000;
	accountValidatorTicketValidate(v, 5, 6);
	sClock += 5000;
	pump(v, 200);
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_STILL_PROCESSING);
	sClock += 1;
	accountValidatorTick(v);
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_FAILED_CONN_TIMEOUT);
	EXPECT_EQ(v->link, nullptr);
	accountValidatorDestroy(v);

	// No answer: a generic failure just after 30000 ms.
	ASSERT_TRUE(server().script("silent"));
	v = accountValidatorCreate();
	sClock = 200000;
	accountValidatorTicketValidate(v, 5, 6);
	pump(v, 300);
	EXPECT_EQ(v->state, ACCOUNTVALIDATORSTATE_WaitingForTicket);
	sClock += 30000;
	accountValidatorTick(v);
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_STILL_PROCESSING);
	sClock += 1;
	accountValidatorTick(v);
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_FAILED_GENERIC);
	accountValidatorDestroy(v);

	// A finished result stays however long it is ticked afterwards.
	ASSERT_TRUE(server().script("validate ticket"));
	v = accountValidatorCreate();
	sClock = 300000;
	accountValidatorTicketValidate(v, 5, 6);
	ASSERT_TRUE(runUntilDone(v));
	sClock += 60000;
	accountValidatorTick(v);
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_SUCCESS);
	accountValidatorDestroy(v);
}

TEST(AccountValidator, ForcedTicketsAndFailureTexts)
{
	ValidatorEnv env;
	struct Case {
		uint32_t code;
		const char *text;
	} texts[] = {
		{0, "Unknown failure code: 0"},
		{1, "Unknown failure code: 1"},
		{2, "Invalid username or password."},
		{4, "Too many attempts; please try again later."},
		{9, "Unknown failure code: 9"},
		{12, "This account must be linked to a Amberline account to log in."},
		{14, "Timed out connecting to authentication server."},
		{15, "Unknown failure code: 15"},
	};
	for (const Case &c : texts)
		EXPECT_STREQ(accountGetFailureText(nullptr, c.code), c.text) << c.code;

	std::string dir = hkTestFolder("accountvalidator");
	std::string full = dir + "forced.txt", empty = dir + "empty.txt";
	ASSERT_TRUE(hkWriteBytes(full, "TICKET-TEXT"));
	ASSERT_TRUE(hkWriteBytes(empty, ""));
	// Every tick answers from the file, whatever was asked.
	ForceAccountTicket(full.c_str());
	AccountValidator *v = accountValidatorCreate();
	accountValidatorTicketValidate(v, 5, 6);
	accountValidatorTick(v);
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_SUCCESS);
	EXPECT_EQ(ticketOf(v), "TICKET-TEXT");
	EXPECT_EQ(v->link, nullptr);
	ForceAccountTicket(empty.c_str());
	accountValidatorTick(v);
	EXPECT_EQ(accountValidatorGetResult(v), ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED);
	EXPECT_EQ(accountValidatorGetFailureCode(v), 2u);
	EXPECT_STREQ(accountValidatorGetFailureReason(v), "Test login failure");
	ForceAccountTicket(nullptr);
	accountValidatorDestroy(v);
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}
