// The account-server login link: the hashes of a password against values
// computed apart, the login record's key choice and encryption, the settings,
// and logins against the fake account server of tools/peers/accountserver.py
// on port 7004 of this machine (salt types, refusals, the authx login, bad
// salt replies, a lost link).
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "ContinuousBuilderSupport.h"
#include "accountnet.h"
#include "crypt.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_scriptpeer.h"
#include "netcomm.h"
#include "netlink.h"
#include "netprivate.h"
#include "packet.h"

// The key pair of the fake account server (test only).
static const char kTestPublicKey[] =
	"AAAAB3NzaC1yc2EAAAABIwAAAIEAnM4/lk+hfZxN8ULWGxA9cTcssF+oj46absuS9vTOgwBl777jC8v81E1MiKoGQrQY1hWO"
	"vLxmr2lAkA4dUtiYbWf7ZNMWNTO3tSeQu9XpMCdpiPJcEPe1NHzwdYkZORSJbPFnZ4w964gbWoxATnqUjBu3R+bIWKrU5L9c"
	"oWBp3yk=";
// The private half is needed only by decrypt, which reads back what the login code encrypted with
// the public half.
static const char kTestPrivateKey[] =
	"AAAAgHR79LjNcKZ0HKSYDMOlqfxU315y8j7BtIzRvaGCqAmLRGj0M6JdBPV7QCsB9gWqW5e4PiXNyJ+QBBM9r2IdPgb3qYAv"
	"yRBZCVrFS+IRfDpENkTnznTKgJ/8zBPgqge1hKrJuAE0S5xshLm+UKbSN5iu6br//cwUohCQfLdibjhjAAAAQQDK+tz3mgoA"
	"YYbFEeMjKbS5Tbfpe48vFKy2oJrZ+WY2vH5T6/CFRpWTdMk0e3OExFDC1n8LMcgfrBorp+Jq+51vAAAAQQDFw73CiwtZBKpY"
	"53clDmgSSOpuXkcGy/8tFb/s/9wuX0PJA8Qs4FInfb6wMOazcbK8L/5bmYeqdgMMR+96xjDnAAAAQHbsG0RzXiZgo179Cep8"
	"f8bC8e3bPwGQy3g2F7g6u9cRDGHH5UpY0ppcthv5G2PFmNTxsTJtENeGDEhN0WN53I8=";

namespace {

// Settings of one test: the host on this machine and the test key for both
// key versions; restored afterwards.
struct AccountSettings {
	// The constructor and destructor copy sizeof these buffers to and from the global keys, so
	// their size must not exceed that of the globals.
	char savedDev[512], savedProd[512];
	// Member initialisers run before the constructor's body, so this reads the host before
	// setAccountServer replaces it.
	std::string savedHost = accountServerConfigured();
	AccountSettings()
	{
		memcpy(savedDev, gAccountServerDevelopmentKey, sizeof(savedDev));
		memcpy(savedProd, gAccountServerProductionKey, sizeof(savedProd));
		strcpy(gAccountServerDevelopmentKey, kTestPublicKey);
		strcpy(gAccountServerProductionKey, kTestPublicKey);
		setAccountServer("127.0.0.1");
	}
	~AccountSettings()
	{
		// Runs even when a failed ASSERT leaves a test early, so the single login link does not
		// stay open into the next test.
		accountValidateCloseAccountServerLink();
		memcpy(gAccountServerDevelopmentKey, savedDev, sizeof(savedDev));
		memcpy(gAccountServerProductionKey, savedProd, sizeof(savedProd));
		setAccountServer(savedHost.c_str());
	}
};

// Undoes the login's encryption: base64 to cipher bytes, then RSA with the private key. A failure
// returns a marker text, so a comparison with the expected password fails visibly.
std::string decrypt(const char *base64)
{
	CryptRSAState *st = cryptRSAStateCreate();
	EXPECT_EQ(cryptRSALoadKeyPair(st, kTestPublicKey, kTestPrivateKey), 1);
	uint8_t cipher[256];
	int n = cryptBase64Decode(0, base64, (int)strlen(base64), cipher, sizeof(cipher));
	// Zeroed so that the decrypted bytes are followed by a terminator.
	char plain[256] = {};
	int ok = cryptRSADecrypt_pkcs1v15(st, cipher, n, plain, sizeof(plain));
	cryptRSAStateDestroy(st);
	return ok ? std::string(plain) : std::string("<undecryptable>");
}

} // namespace

// ---- Hashes ----------------------------------------------------------------------------------

// Expected values computed apart from the library (SHA-256, MD5 and the XOR
// rounds of the login protocol).
TEST(AccountHashes, MatchValuesComputedApart)
{
	char out[ACCOUNT_HASH_SIZE];
	// hV and hK are the unsalted hashes of the same password, and the salted values below are
	// built on them. hK also depends on the account name.
	const char *hV = "TOqdkOgHUlXE76BDXQBAz9/9TwxxdQeGBgmBfL1LBCE=";
	const char *hK = "BF55D28BD48228E6C579FB53488BB1E2";
	EXPECT_STREQ(accountHashVeldanePassword("Secret pw", out, sizeof(out)), hV);
	EXPECT_STREQ(accountHashKdPassword("Bob.Smith", "Secret pw", out, sizeof(out)), hK);
	// The fixed salt is not lower-cased.
	EXPECT_STREQ(accountHashKdPasswordFixedSalt("FixSalt", "Secret pw", out, sizeof(out)),
		"24841A9FF7E1E577CC8604B0043627EE");
	// A null veldane value means that the second hash is not checked for that salt.
	struct Case {
		uint32_t salt;
		const char *kd;
		const char *veldane;
	} cases[] = {
		// Salt 0: the provider hash as it is, one keyed round for the maker hash.
		{0, "BF55D28BD48228E6C579FB53488BB1E2", "QcU4H0O3Wy4hTTiNv8zljwEwSwINmKWnhdAnSrKSsNj="},
		// 65536 = bytes 0, 0, 1, 0: the zero bytes become 1, 2 and 4.
		{65536, "mkMsxFpdFmIdPzrFx0FirJLTp5iwf4hhF6MZkdAv/rT=", "Tc2Qqc5gGZRxNmlpfLI8h0sYR28e8H2fBptXEk8ZU36="},
		{0x01000000, "ebrkSjXMu/+tdvzcX2O3qxgTtk2Q01ctdPL00cujjx8=", nullptr},
	};
	// The buffer is reused by each call, which works because each result is compared before the
	// next call overwrites it.
	for (const Case &c : cases) {
		EXPECT_STREQ(accountSaltHash(hK, c.salt, out, sizeof(out)), c.kd) << c.salt;
		if (c.veldane) {
			EXPECT_STREQ(accountSaltVeldaneHash(hV, "Bob.Smith", c.salt, out, sizeof(out)), c.veldane) << c.salt;
		}
	}
	EXPECT_STREQ(accountSaltVeldaneHashWithNumber(hV, 65536, out, sizeof(out)),
		"6cL02Y2e/96alZDCRAFSC/QeJ1Iij3BwjIVZbWxZwxU=");
	// The salted tail: the four bytes with zero bytes replaced, then SHA-256.
	char direct[64];
	// Salt 65536 has the bytes 0, 0, 1, 0 in memory, and each zero is replaced by its position
	// counted from one: 1, 2, 1, 4. No zero is left that could end the string early.
	EXPECT_STREQ(accountSaltHash("H", 65536, out, sizeof(out)), cryptSHA256String("H\x01\x02\x01\x04", direct, 64, 0));
	// A maker hash that is not a digest cannot be salted.
	EXPECT_EQ(accountSaltVeldaneHash("not base64!", "Bob", 0, out, sizeof(out)), nullptr);
	// A failed call empties the buffer, so the previous hash cannot be mistaken for a result.
	EXPECT_STREQ(out, "");
	// Too small a buffer.
	EXPECT_EQ(accountHashKdPassword("a", "b", out, 32), nullptr);
}

TEST(AccountHashes, HexToBase64)
{
	char out[16];
	// The return value is the length of the text: the three bytes 00, ff and 10 make four base64
	// characters.
	EXPECT_EQ(accountHexToBase64("00ff10", out, sizeof(out)), 4);
	EXPECT_STREQ(out, "AP8Q");
	EXPECT_EQ(accountHexToBase64("00FF10", out, sizeof(out)), 4);
	EXPECT_STREQ(out, "AP8Q");
	// Empty input, a character that is not a hex digit and an odd number of digits are all refused
	// with -1.
	for (const char *bad : {"", "0g", "xyz"})
		EXPECT_EQ(accountHexToBase64(bad, out, sizeof(out)), -1) << bad;
	// 16 bytes need 24 base64 characters and a terminator, more than the 16 bytes of out.
	EXPECT_EQ(accountHexToBase64("00112233445566778899aabbccddeeff", out, sizeof(out)), -1); // does not fit
}

// ---- The login record ------------------------------------------------------------------------

TEST(AccountLoginRecord, KeyVersionAndEncryptionFollowTheHost)
{
	AccountSettings settings;
	AccountNetStruct_ToAccountServerLogin login;
	struct Case {
		const char *host;
		int keyVersion;
	} cases[] = {
		{"127.0.0.1", AccountServerEncryptionKeyVersion_dev_1},
		{ACCOUNT_SERVER_DEFAULT_HOST, AccountServerEncryptionKeyVersion_prod_1},
		{"ACCOUNT.Veldane.LOCAL", AccountServerEncryptionKeyVersion_prod_1}, // compared without case
	};
	for (const Case &c : cases) {
		// No connection is made here. The configured host alone decides which key version the
		// record names.
		setAccountServer(c.host);
		ASSERT_TRUE(accountBuildSaltedLogin(&login, "Bob.Smith", "Secret pw", false, 65536, "FixSalt", false, nullptr));
		EXPECT_EQ(login.KeyVersion, c.keyVersion) << c.host;
		// RSA with this 1024-bit key gives 128 bytes, and base64 turns them into 43 groups of 4,
		// which is 172 characters.
		EXPECT_EQ(strlen(login.encryptedPassword), 172u);
		// Works for both versions because AccountSettings installs the same test key for each.
		EXPECT_EQ(decrypt(login.encryptedPassword), "Secret pw");
		EXPECT_EQ(login.LoginType, ACCOUNTLOGINTYPE_VeldaneAndKd);
		// This and the next value are those of the hash test for salt 65536, so the record uses
		// the same functions on the same input.
		EXPECT_STREQ(login.hashedKDPassword, "mkMsxFpdFmIdPzrFx0FirJLTp5iwf4hhF6MZkdAv/rT=");
		EXPECT_STREQ(login.hashedVeldanePassword, "Tc2Qqc5gGZRxNmlpfLI8h0sYR28e8H2fBptXEk8ZU36=");
		EXPECT_STREQ(login.machineID, "");
		EXPECT_STREQ(login.accountName, "Bob.Smith");
	}
	// Each version uses its own key: a production key that cannot be loaded
	// fails the production login only.
	strcpy(gAccountServerProductionKey, "AAAA");
	{
		// Keeps the assertions raised by the unusable key from disturbing the test.
		HkAssertRecorder rec;
		EXPECT_FALSE(accountBuildSaltedLogin(&login, "Bob", "pw", false, 0, "Bob", false, nullptr));
		// A failed build leaves no hash behind in the record, although the same struct held a
		// complete login before.
		EXPECT_STREQ(login.hashedKDPassword, "");
		setAccountServer("127.0.0.1");
		EXPECT_TRUE(accountBuildSaltedLogin(&login, "Bob", "pw", false, 0, "Bob", false, nullptr));
	}
}

TEST(AccountLoginRecord, HashedAndPreEncryptedPasswordsAndMachineId)
{
	AccountSettings settings;
	AccountNetStruct_ToAccountServerLogin login;
	// A hashed password is the base of all three hashes and is not encrypted.
	const char *hV = "TOqdkOgHUlXE76BDXQBAz9/9TwxxdQeGBgmBfL1LBCE=";
	// Salt 0 returns the first hash unchanged, which lets the next check see directly that the
	// password given was used as its base. The second true asks for the machine id.
	ASSERT_TRUE(accountBuildSaltedLogin(&login, "Bob.Smith", hV, true, 0, "x", true, nullptr));
	EXPECT_STREQ(login.hashedKDPassword, hV);
	EXPECT_STREQ(login.hashedKDPasswordFixedSalt, hV);
	EXPECT_STREQ(login.hashedVeldanePassword, "QcU4H0O3Wy4hTTiNv8zljwEwSwINmKWnhdAnSrKSsNj=");
	EXPECT_STREQ(login.encryptedPassword, "");
	EXPECT_STRNE(login.machineID, "");
	// A pre-encrypted password is copied as it is.
	ASSERT_TRUE(accountFillLoginStruct(&login, "Bob", "pw", false, false, "PRE=="));
	EXPECT_STREQ(login.encryptedPassword, "PRE==");
	// A password longer than one RSA block carries goes without the copy.
	std::string longPw(118, 'p');
	// The call still succeeds when the password does not fit; only the encrypted copy is left
	// empty.
	ASSERT_TRUE(accountFillLoginStruct(&login, "Bob", longPw.c_str(), false, false, nullptr));
	EXPECT_STREQ(login.encryptedPassword, "");
	// PKCS #1 v1.5 padding takes at least 11 of the 128 bytes in a block, so 128 - 11 = 117 is the
	// longest password that fits.
	std::string fits(117, 'p');
	ASSERT_TRUE(accountFillLoginStruct(&login, "Bob", fits.c_str(), false, false, nullptr));
	EXPECT_EQ(decrypt(login.encryptedPassword), fits);
}

// ---- Settings --------------------------------------------------------------------------------

TEST(AccountSettingsTest, HostFlagsAndTicketFile)
{
	AccountSettings settings;
	// True because the AccountSettings constructor has just set a host.
	EXPECT_TRUE(accountServerWasSet());
	std::string longName(300, 'h');
	// A longer name is cut to 127 characters, not refused.
	SetAccountServer(longName.c_str());
	EXPECT_EQ(strlen(getAccountServer()), 127u);
	// The flag overrides the configured host, so it has to be put back, or later tests would be
	// sent to localhost.
	int saved = IsContinuousBuilder;
	IsContinuousBuilder = 1;
	EXPECT_STREQ(getAccountServer(), "localhost");
	IsContinuousBuilder = saved;

	EXPECT_EQ(accountDirectLinkFlags(), LINK_FORCE_FLUSH | LINK_NO_COMPRESS);
	EXPECT_EQ(accountPersistentLinkFlags(), LINK_FORCE_FLUSH);
	gCompressDirectAccountLink = 1;
	gCompressPersistentAccountLinks = 0;
	// 0x10 is the forced flush alone, with compression allowed. The 0x90 below adds the 0x80 bit
	// that turns compression off.
	EXPECT_EQ(accountDirectLinkFlags(), 0x10);
	EXPECT_EQ(accountPersistentLinkFlags(), 0x90);
	// Puts back the settings under which the first two checks held: direct link uncompressed,
	// persistent links compressed.
	gCompressDirectAccountLink = 0;
	gCompressPersistentAccountLinks = 1;

	ForceAccountTicket("ticket.txt");
	EXPECT_STREQ(accountForcedTicketFile(), "ticket.txt");
	// An empty name removes the forced ticket, which then reads as null and not as an empty
	// string.
	ForceAccountTicket("");
	EXPECT_EQ(accountForcedTicketFile(), nullptr);
}

// ---- Against the account server ----------------------------------------------------------------

namespace {

// Created on first use, so tests that need no server never construct the peer.
HkScriptPeer &server()
{
	static HkScriptPeer peer("accountserver.ports");
	return peer;
}

// What the callbacks have seen during one login. They reach it through the raw userData pointer,
// so it must stay alive until the link is closed.
struct LoginSeen {
	std::vector<std::string> status;
	std::vector<int> replies;
	std::string ticket;
	uint32_t accountId = 0, code = 0;
};

void onStatus(const char *text, void *user) { ((LoginSeen *)user)->status.push_back(text); }

void onPacket(Packet *pak, int cmd, NetLink *link, void *user)
{
	LoginSeen *seen = (LoginSeen *)user;
	seen->replies.push_back(cmd);
	if (cmd == FROM_ACCOUNTSERVER_LOGIN_TICKET) {
		// The fields must be read in the order in which they were written. The account id may be
		// missing, hence the test before it is read.
		seen->ticket = pktGetStringTemp(pak);
		if (accountPktHasU32(pak))
			seen->accountId = pktGetBits(pak, 32);
	} else if (cmd == FROM_ACCOUNTSERVER_LOGIN_FAILED_CODE) {
		seen->code = pktGetBits(pak, 32);
	}
}

// Network callbacks run inside commMonitor, so without this loop nothing would arrive. There are
// ms / 5 passes, 1000 for the default, each with a sleep of at least about 5 ms, so ms is a rough
// lower bound. A condition that is never true turns the call into a plain wait during which
// traffic still flows.
template <typename F> bool pumpUntil(F done, int ms = 5000)
{
	for (int i = 0; i < ms / 5; i++) {
		commMonitor(commDefault());
		if (done())
			return true;
		Sleep(5);
	}
	return false;
}

// Starts the link and waits up to five seconds for it to connect. Null means that the parameters
// were refused or the wait failed. The login itself is not sent until accountValidateSendLogin is
// called.
NetLink *openLogin(LoginSeen *seen, const char *name, const char *password, AccountLoginType type)
{
	AccountLoginParams p = {};
	p.accountName = name;
	p.password = password;
	p.packetCallback = onPacket;
	p.statusCallback = onStatus;
	p.userData = seen;
	p.loginType = type;
	NetLink *link = accountValidateInitializeLinkEx(&p);
	if (link && !accountValidateWaitForLink(&link, 5.0f))
		return nullptr;
	return link;
}

} // namespace

TEST(AccountLoginLink, RefusesBadNamesAndPasswords)
{
	AccountSettings settings;
	LoginSeen seen;
	AccountLoginParams p = {};
	p.statusCallback = onStatus;
	p.userData = &seen;
	p.accountName = "";
	p.password = "pw";
	EXPECT_EQ(accountValidateInitializeLinkEx(&p), nullptr);
	// The two sides of the limit: 127 characters are accepted and 128 refused.
	std::string pw128(128, 'x'), pw127(127, 'x');
	p.accountName = "Bob";
	p.password = pw128.c_str();
	EXPECT_EQ(accountValidateInitializeLinkEx(&p), nullptr);
	p.password = nullptr;
	EXPECT_EQ(accountValidateInitializeLinkEx(&p), nullptr);
	// Each refusal reports one status text and returns null, with no link left to clean up.
	EXPECT_EQ(seen.status, (std::vector<std::string>{"Invalid username", "Invalid password", "Invalid password"}));
	p.password = pw127.c_str();
	NetLink *link = accountValidateInitializeLinkEx(&p);
	EXPECT_NE(link, nullptr);
	// There is one login link at a time, and the link returned is that one.
	EXPECT_EQ(accountLoginLink(), link);
	// Not connected yet: nothing is sent.
	EXPECT_FALSE(accountValidateSendLogin("Bob") && !linkConnected(link));
	{
		HkAssertRecorder rec;
		// Any address other than that of the login link will do, since the test is about the
		// comparison of the two pointers.
		NetLink *other = (NetLink *)&seen;
		EXPECT_FALSE(accountValidateWaitForLink(&other, 0.1f));
		EXPECT_TRUE(rec.raised("*pLink == gpAccountLink"));
	}
	EXPECT_FALSE(accountValidateWaitForLink(nullptr, 0.1f));
	// Also works on a link that may still be connecting, and clears the current login link.
	accountCancelLogin();
	EXPECT_EQ(accountLoginLink(), nullptr);
}

TEST(AccountLoginLink, SaltedLoginsReachTheServerIntact)
{
	AccountSettings settings;
	struct Case {
		const char *script;
		const char *name;
		const char *password;
		int reply;
		uint32_t code;
	} cases[] = {
		{"login 1 0 - ticket", "Bob.Smith", "Secret pw", FROM_ACCOUNTSERVER_LOGIN_TICKET, 0},
		{"login 1 65536 - ticket", "Bob.Smith", "Secret pw", FROM_ACCOUNTSERVER_LOGIN_TICKET, 0},
		{"login 2 -7 FixSalt ticket", "ALICE", "another one", FROM_ACCOUNTSERVER_LOGIN_TICKET, 0},
		{"login 2 0 FixSalt refuse 4", "ALICE", "x", FROM_ACCOUNTSERVER_LOGIN_FAILED_CODE, 4},
		{"login 1 5 - ids", "carol", "pw", FROM_ACCOUNTSERVER_LOGIN_VALIDATE_NEW, 0},
	};
	for (const Case &c : cases) {
		// The script must be set before the link is opened, because it decides how the server
		// treats that login.
		ASSERT_TRUE(server().script(c.script)) << "accountserver.py is not running";
		LoginSeen seen;
		NetLink *link = openLogin(&seen, c.name, c.password, ACCOUNTLOGINTYPE_Default);
		ASSERT_NE(link, nullptr) << c.script;
		ASSERT_TRUE(accountValidateSendLogin(c.name));
		// Capturing by reference is fine here, as the condition is used only inside this call.
		ASSERT_TRUE(pumpUntil([&] { return !seen.replies.empty(); })) << c.script;
		EXPECT_EQ(seen.replies, std::vector<int>{c.reply}) << c.script;
		if (c.reply == FROM_ACCOUNTSERVER_LOGIN_TICKET) {
			EXPECT_EQ(seen.ticket, std::string("ticket-for-") + c.name);
			EXPECT_EQ(seen.accountId, 77u);
		}
		EXPECT_EQ(seen.code, c.code);
		accountValidateCloseAccountServerLink();
		std::string wire = server().log();
		// The first message asks for the salt and carries the account name. The record with the
		// hashes (cmd=43) follows once the salt has arrived.
		EXPECT_EQ(wire.rfind(std::string("cmd=20\nLoginField=") + c.name + "\n", 0), 0u) << wire;
		EXPECT_NE(wire.find(std::string("cmd=43\nKeyVersion=2\nLoginType=3\naccountName=") + c.name), std::string::npos)
			<< wire;
		// The refused login has this verdict too: its record arrived intact, and the refusal is
		// only what the script asked for.
		EXPECT_NE(wire.find("machineIDSent=1\nverdict=ok\n"), std::string::npos) << c.script << "\n" << wire;
		// The disconnect after the answer is not reported.
		EXPECT_TRUE(seen.status.empty());
	}
}

// The client hears the answer once: a repeated answer and the disconnect
// after it are not handed on.
TEST(AccountLoginLink, TheAnswerIsHandedOnOnce)
{
	AccountSettings settings;
	ASSERT_TRUE(server().script("login 1 3 - twice"));
	LoginSeen seen;
	NetLink *link = openLogin(&seen, "gina", "pw", ACCOUNTLOGINTYPE_Default);
	ASSERT_NE(link, nullptr);
	ASSERT_TRUE(accountValidateSendLogin("gina"));
	ASSERT_TRUE(pumpUntil([&] { return !seen.replies.empty(); }));
	// Waits on after the first answer, so that the second one has time to arrive and would be
	// recorded if it were handed on.
	pumpUntil([] { return false; }, 300);
	EXPECT_EQ(seen.replies, std::vector<int>{FROM_ACCOUNTSERVER_LOGIN_TICKET});
	accountValidateCloseAccountServerLink();
	EXPECT_TRUE(seen.status.empty());
}

TEST(AccountLoginLink, DoNotSendMachineIDLeavesTheIdOut)
{
	AccountSettings settings;
	// A global setting that must stay on until the record has been sent, so it is reset only after
	// the wait for the answer.
	gDoNotSendMachineID = 1;
	ASSERT_TRUE(server().script("login 1 0 - ticket"));
	LoginSeen seen;
	NetLink *link = openLogin(&seen, "hank", "pw", ACCOUNTLOGINTYPE_Default);
	ASSERT_NE(link, nullptr);
	ASSERT_TRUE(accountValidateSendLogin("hank"));
	// Not an ASSERT, so that the flag below is reset even if no answer comes.
	EXPECT_TRUE(pumpUntil([&] { return !seen.replies.empty(); }));
	gDoNotSendMachineID = 0;
	accountValidateCloseAccountServerLink();
	std::string wire = server().log();
	EXPECT_NE(wire.find("machineIDSent=0\nverdict=ok\n"), std::string::npos) << wire;
}

TEST(AccountLoginLink, AuthxLoginSkipsTheSalt)
{
	AccountSettings settings;
	ASSERT_TRUE(server().script("login 1 0 - ticket"));
	LoginSeen seen;
	NetLink *link = openLogin(&seen, "dave", "pw", ACCOUNTLOGINTYPE_KdAuthx);
	ASSERT_NE(link, nullptr);
	ASSERT_TRUE(accountValidateSendLogin("dave"));
	// The test judges only what the server received, so it gives the exchange a fixed time and
	// waits for no particular reply.
	pumpUntil([] { return false; }, 300);
	accountValidateCloseAccountServerLink();
	std::string wire = server().log();
	// The record is the very first message. The salt in the script is never asked for, which the
	// missing cmd=20 below confirms.
	EXPECT_EQ(wire.rfind("cmd=43\nKeyVersion=2\nLoginType=4\naccountName=dave\n", 0), 0u) << wire;
	EXPECT_NE(wire.find("verdict=ok\n"), std::string::npos) << wire;
	EXPECT_EQ(wire.find("cmd=20"), std::string::npos) << wire;
}

TEST(AccountLoginLink, BadSaltRepliesStopTheLogin)
{
	AccountSettings settings;
	// With type 0 the number decides the message: 0 is reported as an unknown type, 9 as invalid
	// data. Type 3 is unknown as well.
	struct Case {
		const char *script;
		const char *error;
	} cases[] = {
		{"login 0 0 - ticket", "Got unknown LOGINSALTTYPE_SALT in FROM_ACCOUNTSERVER_NVPSTRUCT_LOGIN_SALT"},
		{"login 0 9 - ticket", "Got invalid data in FROM_ACCOUNTSERVER_NVPSTRUCT_LOGIN_SALT"},
		{"login 3 0 - ticket", "Got unknown LOGINSALTTYPE_SALT in FROM_ACCOUNTSERVER_NVPSTRUCT_LOGIN_SALT"},
	};
	for (const Case &c : cases) {
		ASSERT_TRUE(server().script(c.script));
		// Created before the link, so that it is already recording when the salt reply is handled
		// inside pumpUntil.
		HkAssertRecorder rec;
		LoginSeen seen;
		NetLink *link = openLogin(&seen, "eve", "pw", ACCOUNTLOGINTYPE_Default);
		ASSERT_NE(link, nullptr);
		ASSERT_TRUE(accountValidateSendLogin("eve"));
		EXPECT_TRUE(pumpUntil([&] { return rec.contains(c.error) > 0; })) << c.script;
		// Leaves time for a login record to reach the server, so that the missing cmd=43 below
		// means it was not sent.
		pumpUntil([] { return false; }, 200);
		EXPECT_EQ(accountLoginLink(), link); // the link stays open
		accountValidateCloseAccountServerLink();
		std::string wire = server().log();
		EXPECT_EQ(wire.find("cmd=43"), std::string::npos) << c.script << wire;
		EXPECT_TRUE(seen.replies.empty());
	}
}

TEST(AccountLoginLink, ALostLinkIsReportedOnce)
{
	AccountSettings settings;
	// The server drops the link instead of answering.
	ASSERT_TRUE(server().script("close"));
	LoginSeen seen;
	NetLink *link = openLogin(&seen, "frank", "pw", ACCOUNTLOGINTYPE_Default);
	ASSERT_NE(link, nullptr);
	ASSERT_TRUE(accountValidateSendLogin("frank"));
	// The loss clears the current login link, which is what the loop waits for. The local link
	// pointer must not be used after this.
	EXPECT_TRUE(pumpUntil([] { return accountLoginLink() == nullptr; }));
	// Reported here because no answer came first; after an answer the same disconnect stays
	// silent.
	EXPECT_EQ(seen.status, std::vector<std::string>{"Lost connection to Account Server"});
	// With no login link left, sending fails and does not open a new one.
	EXPECT_FALSE(accountValidateSendLogin("frank"));
}
