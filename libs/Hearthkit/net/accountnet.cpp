// Account-server login link: settings, hashes, senders and the one login
// link of the process.
#include "accountnet.h"

#include <stdio.h>
#include <string.h>

#include "AppLocale.h"
#include "ContinuousBuilderSupport.h"
#include "crypt.h"
#include "error.h"
#include "faststring.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "packet.h"
#include "structNetSafe.h"
#include "quickprintf.h"
#include "superassert.h"
#include "utils_opt.h"

#include "accountnet_h_ast.h"

// ---- Settings -------------------------------------------------------------------------------

static char sAccountServer[ACCOUNT_HOST_MAX + 1] = ACCOUNT_SERVER_DEFAULT_HOST;
// Tells a host given by command from the built-in default, even when the two texts are equal.
static bool sAccountServerSet;
// Starts at the same default as the account host, so with neither setting changed the default
// getAccountServer names the production host.
static char sProductionHost[ACCOUNT_HOST_MAX + 1] = ACCOUNT_SERVER_DEFAULT_HOST;
AUTO_CMD_STRING(sProductionHost, AccountServerProductionHost) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("The production account host: KeyVersion prod_1 and its key are used when the account host is this one.\n");

int gCompressDirectAccountLink = 0;
AUTO_CMD_INT(gCompressDirectAccountLink, CompressDirectAccountLink) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("Compress the one-request links to the account server.\n");
int gCompressPersistentAccountLinks = 1;
AUTO_CMD_INT(gCompressPersistentAccountLinks, CompressPersistentAccountLinks) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("Compress the shared links to the account server.\n");
int gDoNotSendMachineID = 0;
AUTO_CMD_INT(gDoNotSendMachineID, DoNotSendMachineID) ACMD_ACCESSLEVEL(0)
	ACMD_COMMENT("Do not send this machine's id with account logins.\n");
// The login link consults it; the senders take the choice as an argument.

// Public keys only: the account host holds the private halves.
char gAccountServerProductionKey[512] =
	"AAAAB3NzaC1yc2EAAAABIwAAAIEAu3GCZCABl2jiwx31a2Unx+fic6iSPXOqfbnSP3t5Y+UZwDQf4QI626/VeA2/hx/GzQ7VlWin"
	"QuOGmo/K6ILl+IxLTD6axnlICgeg9RZtlOpb8GIZyPc8SpldZTULyciskoZ5XxMLGyyTHm5EHsZFrHP+UC52qk2O8Y8YWPLK8Ec=";
char gAccountServerDevelopmentKey[512] =
	"AAAAB3NzaC1yc2EAAAABIwAAAIEAw3L8ntD3VAlzTaUXRTse7OPr60DneiarMY2gaER15lq4jaU6XfXyE69P3F/G+9WZlZJkrRZh"
	"cL6Vc5s+T9ho6ryjw6WkmlzsUt4nwoLTRvUDh11SUamj4/76u57vTYQw9s0/REK9IZEtd98F9D3pKwGZt4hKhbGtnNKyYxwymEE=";
AUTO_CMD_STRING(gAccountServerProductionKey, AccountServerProductionKey) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("RSA public key (OpenSSH base64) that encrypts passwords for the production account host.\n");
AUTO_CMD_STRING(gAccountServerDevelopmentKey, AccountServerDevelopmentKey) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("RSA public key (OpenSSH base64) that encrypts passwords for other account hosts.\n");

static char *sForcedTicketFile;
static int sForcedTicketSerial;

static char *dupText(const char *text) { return (char *)hkMemDup(strlen(text) + 1, text); }

// Longer names are cut to ACCOUNT_HOST_MAX characters. Null gives an empty host and still counts
// as set.
AUTO_COMMAND ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C;
void setAccountServer(const char *pAccountServer)
{
	strncpy(sAccountServer, pAccountServer ? pAccountServer : "", ACCOUNT_HOST_MAX);
	// strncpy writes no terminator when the name fills the whole length, so the last byte is set
	// here.
	sAccountServer[ACCOUNT_HOST_MAX] = 0;
	sAccountServerSet = true;
}

AUTO_COMMAND ACMD_HIDDEN ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C;
void SetAccountServer(const char *pAccountServer) { setAccountServer(pAccountServer); }

bool accountServerWasSet(void) { return sAccountServerSet; }

const char *accountServerConfigured(void) { return sAccountServer; }

// The default body of getAccountServer, which a program can replace at link time. Code that needs
// the host to connect to calls getAccountServer; accountServerConfigured gives the bare setting.
// On a continuous builder the setting is ignored.
char *DEFAULT_LATELINK_getAccountServer(void)
{
	if (IsContinuousBuilder)
		return (char *)"localhost";
	return sAccountServer;
}

bool accountServerIsProduction(void)
{
	// Compares the host that is really connected to, without regard to case. The result picks the
	// key version in accountFillLoginStruct, so a production host spelled another way, such as by
	// its IP address, gets the development key.
	const char *host = getAccountServer();
	return host && utils_stricmp(host, sProductionHost) == 0;
}

// The setting is read at each call, so a change affects links opened afterwards and not those
// already open.
int accountDirectLinkFlags(void)
{
	return gCompressDirectAccountLink ? LINK_FORCE_FLUSH : (LINK_FORCE_FLUSH | LINK_NO_COMPRESS);
}

int accountPersistentLinkFlags(void)
{
	return gCompressPersistentAccountLinks ? LINK_FORCE_FLUSH : (LINK_FORCE_FLUSH | LINK_NO_COMPRESS);
}

// Returns the live setting buffer, or null for a version it does not know.
const char *accountServerPublicKey(int keyVersion)
{
	if (keyVersion == AccountServerEncryptionKeyVersion_prod_1)
		return gAccountServerProductionKey;
	if (keyVersion == AccountServerEncryptionKeyVersion_dev_1)
		return gAccountServerDevelopmentKey;
	return NULL;
}

AUTO_COMMAND ACMD_COMMANDLINE ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void ForceAccountTicket(const char *filename)
{
	// Frees the text that accountForcedTicketFile returned earlier, so callers must not keep that
	// pointer across this command.
	hkFree(sForcedTicketFile);
	sForcedTicketFile = filename && filename[0] ? dupText(filename) : NULL;
	// Counts every call, including one that clears the file or names the same file again. A caller
	// that remembers the last serial can thus notice a repeated command.
	sForcedTicketSerial++;
}

int accountForcedTicketSerial(void) { return sForcedTicketSerial; }

const char *accountForcedTicketFile(void) { return sForcedTicketFile; }

// ---- Hashes ---------------------------------------------------------------------------------

static char *fail(char *out, int outSize)
{
	// Empties the output, so a caller that overlooks the null result finds no leftover hash in its
	// buffer. A size of 0 or less writes nothing.
	if (out && outSize > 0)
		out[0] = 0;
	return NULL;
}

// The unsalted SHA-256 text of the password, the input that accountSaltVeldaneHash expects.
char *accountHashVeldanePassword(const char *password, char *out, int outSize)
{
	if (!password || !cryptSHA256String(password, out, outSize, 0))
		return fail(out, outSize);
	return out;
}

// Upper-case hex of MD5(prefix (lower-cased when asked) + password).
static char *md5Hex(const char *prefix, int lower, const char *password, char *out, int outSize)
{
	// 16 digest bytes make 32 hex digits, and the terminator makes 33. The check stands before the
	// first update because the MD5 calls take no context: leaving halfway would abandon a digest
	// already begun.
	if (!prefix || !password || outSize < 33)
		return fail(out, outSize);
	for (const char *c = prefix; *c; c++) {
		char ch = *c;
		// Lower-cases ASCII letters alone, regardless of locale: 'A' (65) becomes 'a' (97), and
		// bytes above 127 stay as they are.
		if (lower && ch >= 'A' && ch <= 'Z')
			ch = (char)(ch + 32);
		cryptMD5Update(&ch, 1);
	}
	cryptMD5Update(password, (int)strlen(password));
	uint32_t words[4];
	cryptMD5Final(words);
	uint8_t bytes[16];
	// Takes the highest byte of each word first, whatever the machine's byte order: the word
	// 0x01020304 gives the bytes 01 02 03 04.
	for (int i = 0; i < 4; i++)
		for (int b = 0; b < 4; b++)
			bytes[i * 4 + b] = (uint8_t)(words[i] >> (24 - 8 * b));
	if (cryptHexEncode(bytes, 16, out, outSize) < 0)
		return fail(out, outSize);
	return out;
}

// The name is lower-cased first, so "Bob" and "BOB" give the same hash for one password.
char *accountHashKdPassword(const char *accountName, const char *password, char *out, int outSize)
{
	return md5Hex(accountName, 1, password, out, outSize);
}

// Unlike the account name above, the fixed salt is used exactly as given, so its case matters.
char *accountHashKdPasswordFixedSalt(const char *fixedSalt, const char *password, char *out, int outSize)
{
	return md5Hex(fixedSalt, 0, password, out, outSize);
}

// Hashes the hash text followed by the four salt bytes, lowest first. A salt of 0 means unsalted,
// and the hash is copied through unchanged.
char *accountSaltHash(const char *hash, uint32_t salt, char *out, int outSize)
{
	if (!hash || !out)
		return fail(out, outSize);
	size_t len = strlen(hash);
	if (!salt) {
		if ((int)len >= outSize)
			return fail(out, outSize);
		// memmove, because hash and out may be the same buffer.
		memmove(out, hash, len + 1);
		return out;
	}
	char *text = (char *)hkMalloc(len + 5);
	memcpy(text, hash, len);
	for (int i = 0; i < 4; i++) {
		char b = (char)((salt >> (8 * i)) & 0xff);
		// The result is hashed as a C string, so a zero byte would cut the salt short; it is
		// replaced by its position plus 1. The salt 0x00012A00 is appended as 01 2A 01 04.
		text[len + i] = b ? b : (char)(i + 1);
	}
	text[len + 4] = 0;
	char *r = cryptSHA256String(text, out, outSize, 0);
	hkFree(text);
	return r ? r : fail(out, outSize);
}

char *accountSaltVeldaneHashWithNumber(const char *hash, uint32_t salt, char *out, int outSize)
{
	// The salt goes in as decimal text. The largest value, 4294967295, has 10 digits and fits with
	// room to spare.
	char number[16];
	quick_sprintf(number, sizeof(number), "%u", salt);
	char tmp[64];
	// The result is built in tmp and measured first, so out gets either the whole text or an empty
	// one, not a truncated hash.
	if (!hash || !cryptHashChallenge(hash, number, 0, tmp, sizeof(tmp)) || (int)strlen(tmp) >= outSize)
		return fail(out, outSize);
	strcpy(out, tmp);
	return out;
}

// Works in two stages: the hash is combined with the account name, and that result with the salt
// number. A salt of 0 leaves out the second stage alone, so the name is mixed in either way.
char *accountSaltVeldaneHash(const char *hash, const char *accountName, uint32_t salt, char *out, int outSize)
{
	char t[64];
	if (!hash || !accountName || !cryptHashChallenge(hash, accountName, 1, t, sizeof(t)))
		return fail(out, outSize);
	if (salt)
		return accountSaltVeldaneHashWithNumber(t, salt, out, outSize);
	if ((int)strlen(t) >= outSize)
		return fail(out, outSize);
	strcpy(out, t);
	return out;
}

// Returns the encoder's result, or -1 when the input is null, empty or not valid hex, or when the
// output is too small.
int accountHexToBase64(const char *hex, char *out, int outSize)
{
	if (!hex || !hex[0] || !out)
		return -1;
	int len = (int)strlen(hex);
	int bytesSize = (len + 1) / 2;
	uint8_t *bytes = (uint8_t *)hkMalloc(bytesSize + 1);
	int n = cryptHexDecode(hex, len, bytes, bytesSize + 1);
	int r = -1;
	// Base64 turns every 3 bytes, or part of 3, into 4 characters. 32 bytes need (32 + 2) / 3 * 4
	// = 44, so outSize must be at least 45 to hold the terminator.
	if (n >= 0 && (n + 2) / 3 * 4 < outSize)
		r = cryptBase64Encode(0, bytes, n, out, outSize);
	hkFree(bytes);
	return r;
}

// ---- Senders --------------------------------------------------------------------------------

static void copyText(char *dst, int size, const char *src)
{
	strncpy(dst, src ? src : "", size - 1);
	dst[size - 1] = 0;
}

// Sets the key version, the encrypted password, the name, the machine id and the locale. It leaves
// the hash fields and LoginType alone, so the caller sets those and clears the record first.
bool accountFillLoginStruct(AccountNetStruct_ToAccountServerLogin *login, const char *accountName,
	const char *password, bool passwordIsHashed, bool sendMachineId, const char *preEncryptedPassword)
{
	login->KeyVersion = accountServerIsProduction() ? AccountServerEncryptionKeyVersion_prod_1
													: AccountServerEncryptionKeyVersion_dev_1;
	// Stays empty when the caller holds a hash in place of the password, because there is no plain
	// text to encrypt.
	login->encryptedPassword[0] = 0;
	if (!passwordIsHashed && password) {
		if (preEncryptedPassword) {
			copyText(login->encryptedPassword, sizeof(login->encryptedPassword), preEncryptedPassword);
		} else {
			CryptRSAState *rsa = cryptRSAStateCreate();
			bool ok = cryptRSALoadPublicKey(rsa, accountServerPublicKey(login->KeyVersion)) != 0;
			if (!ok)
				Errorf(1, __FILE__, __LINE__, "The account server key of version %d cannot be loaded", login->KeyVersion);
			// The length stays 0 when the key did not load, and the block below is then skipped.
			int cipherLen = ok ? cryptRSACipherTextLength_pkcs1v15(rsa) : 0;
			int passLen = (int)strlen(password);
			// PKCS #1 v1.5 padding takes 11 bytes of the block: a longer password
			// goes with its hashes only.
			if (ok && cipherLen <= 256 && passLen <= cipherLen - 11) {
				uint8_t cipher[256];
				ok = cryptRSAEncrypt_pkcs1v15(rsa, password, passLen, cipher, cipherLen) != 0;
				if (ok && cryptBase64Encode(0, cipher, cipherLen, login->encryptedPassword,
							  sizeof(login->encryptedPassword)) < 0)
					ok = false;
				if (!ok)
					login->encryptedPassword[0] = 0;
			}
			// Destroyed ahead of the result check, so the failure return releases it too.
			cryptRSAStateDestroy(rsa);
			if (!ok)
				return false;
		}
	}
	copyText(login->accountName, sizeof(login->accountName), accountName);
	login->machineID[0] = 0;
	if (sendMachineId)
		copyText(login->machineID, sizeof(login->machineID), getMachineId());
	login->localeID = getCurrentLocale();
	return true;
}

// Fills the whole record for a salted login: three hashes of the password, each salted, and then
// the fields of accountFillLoginStruct. On false the record is all zero.
bool accountBuildSaltedLogin(AccountNetStruct_ToAccountServerLogin *login, const char *accountName,
	const char *password, bool passwordIsHashed, uint32_t salt, const char *fixedSalt, bool sendMachineId,
	const char *preEncryptedPassword)
{
	memset(login, 0, sizeof(*login));
	if (!accountName || !password)
		return false;
	char hV[ACCOUNT_HASH_SIZE], hK[ACCOUNT_HASH_SIZE], hKF[ACCOUNT_HASH_SIZE];
	// A password that is already hashed cannot be turned into the other kinds, so the one given
	// text takes all three places.
	if (passwordIsHashed) {
		copyText(hV, sizeof(hV), password);
		copyText(hK, sizeof(hK), password);
		copyText(hKF, sizeof(hKF), password);
	} else if (!accountHashVeldanePassword(password, hV, sizeof(hV)) ||
			   !accountHashKdPassword(accountName, password, hK, sizeof(hK)) ||
			   !accountHashKdPasswordFixedSalt(fixedSalt ? fixedSalt : "", password, hKF, sizeof(hKF))) {
		return false;
	}
	// The two MD5 hashes are salted alike. The SHA-256 one follows its own scheme, which needs the
	// account name as well.
	if (!accountSaltHash(hK, salt, login->hashedKDPassword, sizeof(login->hashedKDPassword)) ||
		!accountSaltHash(hKF, salt, login->hashedKDPasswordFixedSalt, sizeof(login->hashedKDPasswordFixedSalt)) ||
		!accountSaltVeldaneHash(hV, accountName, salt, login->hashedVeldanePassword,
			sizeof(login->hashedVeldanePassword))) {
		memset(login, 0, sizeof(*login));
		Errorf(1, __FILE__, __LINE__, "The password hash of account %s cannot be salted", accountName);
		return false;
	}
	login->LoginType = ACCOUNTLOGINTYPE_VeldaneAndKd;
	if (!accountFillLoginStruct(login, accountName, password, passwordIsHashed, sendMachineId, preEncryptedPassword)) {
		memset(login, 0, sizeof(*login));
		return false;
	}
	return true;
}

// Clears the caller's record once it is sent, so the record cannot be sent a second time.
static void sendLogin(NetLink *link, AccountNetStruct_ToAccountServerLogin *login)
{
	Packet *pak = pktCreate(link, TO_ACCOUNTSERVER_NVPSTRUCT_LOGIN);
	ParserSendStructAsCheckedNameValuePairs(pak, parse_AccountNetStruct_ToAccountServerLogin, login);
	pktSend(&pak);
	// The record holds the password's hashes and its encrypted copy.
	memset(login, 0, sizeof(*login));
}

// The first step of a salted login. loginPacketHandler answers the reply to it with
// accountSendSaltedLogin.
bool accountSendSaltRequest(NetLink *link, const char *loginField)
{
	if (!link)
		return false;
	AccountSaltRequest req;
	copyText(req.LoginField, sizeof(req.LoginField), loginField);
	Packet *pak = pktCreate(link, TO_ACCOUNTSERVER_REQUEST_LOGINSALT);
	ParserSendStructAsCheckedNameValuePairs(pak, parse_AccountSaltRequest, &req);
	pktSend(&pak);
	return true;
}

bool accountSendSaltedLogin(NetLink *link, const char *accountName, const char *password, bool passwordIsHashed,
	uint32_t salt, const char *fixedSalt, bool sendMachineId, const char *preEncryptedPassword)
{
	if (!link)
		return false;
	AccountNetStruct_ToAccountServerLogin *login =
		(AccountNetStruct_ToAccountServerLogin *)hkCalloc(1, sizeof(AccountNetStruct_ToAccountServerLogin));
	bool ok = accountBuildSaltedLogin(login, accountName, password, passwordIsHashed, salt, fixedSalt, sendMachineId,
		preEncryptedPassword);
	if (ok)
		sendLogin(link, login);
	hkFree(login);
	return ok;
}

// Sends no salted hashes: the record holds the encrypted password and the account fields, so no
// salt request has to come first.
bool accountSendKdAuthxLogin(NetLink *link, const char *accountName, const char *password, bool sendMachineId)
{
	if (!link)
		return false;
	AccountNetStruct_ToAccountServerLogin *login =
		(AccountNetStruct_ToAccountServerLogin *)hkCalloc(1, sizeof(AccountNetStruct_ToAccountServerLogin));
	// Set here because accountFillLoginStruct does not touch the type.
	login->LoginType = ACCOUNTLOGINTYPE_KdAuthx;
	bool ok = accountFillLoginStruct(login, accountName, password, false, sendMachineId, NULL);
	if (ok)
		sendLogin(link, login);
	hkFree(login);
	return ok;
}

bool accountSendLoginValidate(NetLink *link, uint32_t accountId, uint32_t ticketId)
{
	if (!link)
		return false;
	Packet *pak = pktCreate(link, TO_ACCOUNTSERVER_LOGINVALIDATE);
	pktPutBits(pak, 32, accountId);
	pktPutBits(pak, 32, ticketId);
	pktSend(&pak);
	return true;
}

// On the wire the text stands between the two numbers, although it is the last parameter.
bool accountSendGenerateOneTimeCode(NetLink *link, uint32_t accountId, uint32_t number, const char *text)
{
	if (!link)
		return false;
	Packet *pak = pktCreate(link, TO_ACCOUNTSERVER_GENERATE_ONETIMECODE);
	pktPutBits(pak, 32, accountId);
	pktPutString(pak, text ? text : "");
	pktPutBits(pak, 32, number);
	pktSend(&pak);
	return true;
}

bool accountSendSaveNextMachine(NetLink *link, uint32_t accountId, const char *text1, const char *text2,
	uint32_t number)
{
	if (!link)
		return false;
	Packet *pak = pktCreate(link, TO_ACCOUNTSERVER_SAVENEXTMACHINE);
	pktPutBits(pak, 32, accountId);
	// A null text is sent as an empty string, so the fields after it keep their places in the
	// packet.
	pktPutString(pak, text1 ? text1 : "");
	pktPutString(pak, text2 ? text2 : "");
	pktPutBits(pak, 32, number);
	pktSend(&pak);
	return true;
}

bool accountSendOneTimeCode(NetLink *link, uint32_t accountId, const char *text1, const char *text2,
	const char *text3, uint32_t number)
{
	if (!link)
		return false;
	Packet *pak = pktCreate(link, TO_ACCOUNTSERVER_ONETIMECODE);
	pktPutBits(pak, 32, accountId);
	pktPutString(pak, text1 ? text1 : "");
	pktPutString(pak, text2 ? text2 : "");
	pktPutString(pak, text3 ? text3 : "");
	pktPutBits(pak, 32, number);
	pktSend(&pak);
	return true;
}

// To be asked before reading a 32-bit value that may be absent. A packet with verify data needs 5
// bytes left for it instead of 4. Null gives false.
bool accountPktHasU32(const Packet *pak)
{
	return pak && pktCheckRemaining(pak, pak->has_verify_data ? 5 : 4);
}

// Returns 1 and fills salt and fixedSalt, or returns 0 with both untouched. A known salt type with
// a salt of 0 is a good reply.
int accountReadSaltReply(Packet *pak, const char *accountName, uint32_t *salt, char *fixedSalt, int fixedSize)
{
	AccountNetStruct_FromAccountServerLoginSalt *reply = (AccountNetStruct_FromAccountServerLoginSalt *)hkCalloc(
		1, sizeof(AccountNetStruct_FromAccountServerLoginSalt));
	int r = 0;
	if (!ParserRecvStructAsCheckedNameValuePairs(pak, parse_AccountNetStruct_FromAccountServerLoginSalt, reply)) {
		Errorf(1, __FILE__, __LINE__, "Receive failure in FROM_ACCOUNTSERVER_NVPSTRUCT_LOGIN_SALT");
	} else if (reply->SaltType == 0 && reply->Salt != 0) {
		Errorf(1, __FILE__, __LINE__, "Got invalid data in FROM_ACCOUNTSERVER_NVPSTRUCT_LOGIN_SALT");
	} else if (reply->SaltType == LOGINSALTTYPE_ACCOUNTNAME) {
		*salt = (uint32_t)reply->Salt;
		// With this type the account name itself serves as the fixed salt, in the case it was
		// typed.
		copyText(fixedSalt, fixedSize, accountName);
		r = 1;
	} else if (reply->SaltType == LOGINSALTTYPE_FIXEDSALT) {
		*salt = (uint32_t)reply->Salt;
		copyText(fixedSalt, fixedSize, reply->FixedSalt);
		r = 1;
	} else {
		Errorf(1, __FILE__, __LINE__, "Got unknown LOGINSALTTYPE_SALT in FROM_ACCOUNTSERVER_NVPSTRUCT_LOGIN_SALT");
	}
	hkFree(reply);
	return r;
}

// ---- The login link -------------------------------------------------------------------------

typedef struct AccountLoginRecord {
	char *accountName;
	char *password;
	bool passwordIsHashed;
	AccountLoginType loginType;
	uint32_t salt;
	// A salt reply came (a salt of 0 included): the answer to the login that
	// followed it is handed on.
	bool saltReceived;
	AccountStatusCallback statusCallback;
	AccountPacketCallback packetCallback;
	void *userData;
} AccountLoginRecord;

// These two are set together when a login opens. The handlers compare against them, so packets and
// disconnects of an earlier link are ignored.
static NetLink *gpAccountLink;
static AccountLoginRecord *sLoginRecord;

static void freeSecret(char **text)
{
	if (*text) {
		// The text is overwritten before its memory goes back to the heap. strlen is enough
		// because the strings come from dupText.
		memset(*text, 0, strlen(*text));
		hkFree(*text);
		*text = NULL;
	}
}

// Can be called repeatedly, since it returns when there is no record. It must run while
// gpAccountLink is still set, because it takes the record out of the link's user data through it.
static void releaseLoginRecord(void)
{
	if (!sLoginRecord)
		return;
	freeSecret(&sLoginRecord->accountName);
	freeSecret(&sLoginRecord->password);
	if (gpAccountLink && linkGetUserData(gpAccountLink) == sLoginRecord)
		linkSetUserDataUnowned(gpAccountLink, NULL);
	hkFree(sLoginRecord);
	sLoginRecord = NULL;
}

static void loginPacketHandler(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	AccountLoginRecord *rec = sLoginRecord;
	// Drops packets that arrive without an open login or on a link that is no longer the current
	// one.
	if (!rec || link != gpAccountLink)
		return;
	switch (cmd) {
	case FROM_ACCOUNTSERVER_NVPSTRUCT_LOGIN_SALT: {
		char fixedSalt[1024];
		uint32_t salt = 0;
		if (!accountReadSaltReply(pak, rec->accountName, &salt, fixedSalt, sizeof(fixedSalt)))
			return;
		// Noted before the login goes out, because the answer to that login is let through on the
		// strength of these two fields.
		rec->salt = salt;
		rec->saltReceived = true;
		accountSendSaltedLogin(link, rec->accountName, rec->password, rec->passwordIsHashed, salt, fixedSalt,
			!gDoNotSendMachineID, NULL);
		break;
	}
	case FROM_ACCOUNTSERVER_LOGIN_TICKET:
	case FROM_ACCOUNTSERVER_LOGIN_FAILED:
	case FROM_ACCOUNTSERVER_LOGIN_VALIDATE:
	case FROM_ACCOUNTSERVER_LOGIN_VALIDATE_NEW:
	case FROM_ACCOUNTSERVER_LOGIN_FAILED_NEW:
	case FROM_ACCOUNTSERVER_LOGIN_FAILED_CODE:
	case FROM_ACCOUNTSERVER_LOGIN_FAILED_CODE_OPT:
		// The two NEW answers named here and those to a KdAuthx login are handed on as they come.
		// The others count only after a salt reply, so one that arrives before it does not reach
		// the caller.
		if (rec->packetCallback &&
			(cmd == FROM_ACCOUNTSERVER_LOGIN_VALIDATE_NEW || cmd == FROM_ACCOUNTSERVER_LOGIN_FAILED_NEW ||
				rec->loginType == ACCOUNTLOGINTYPE_KdAuthx || rec->salt || rec->saltReceived))
			rec->packetCallback(pak, cmd, link, rec->userData);
		// The callback may have closed the login.
		if (sLoginRecord == rec) {
			rec->salt = 0;
			rec->saltReceived = false;
			// The login has its answer, so a later disconnect is no longer reported as a lost
			// connection.
			rec->statusCallback = NULL;
		}
		break;
	default:
		break;
	}
}

// The status callback runs first because its userData is in the record that is released next.
static void loginDisconnectHandler(NetLink *link, void *userData)
{
	(void)userData;
	if (link != gpAccountLink)
		return;
	if (sLoginRecord && sLoginRecord->statusCallback)
		sLoginRecord->statusCallback("Lost connection to Account Server", sLoginRecord->userData);
	releaseLoginRecord();
	gpAccountLink = NULL;
}

static void closeLoginLink(const char *reason)
{
	releaseLoginRecord();
	if (gpAccountLink) {
		NetLink *link = gpAccountLink;
		// Cleared before the removal, so if that runs the disconnect handler, the handler sees a
		// foreign link and returns without reporting a lost connection.
		gpAccountLink = NULL;
		linkRemove_wReason(&link, reason);
	}
}

// Opens the login link and returns without waiting for the connection. The caller follows with
// accountValidateWaitForLink and accountValidateSendLogin. The link stays under this module's
// control and is closed by the next login or by a cancel.
NetLink *accountValidateInitializeLinkEx(const AccountLoginParams *params)
{
	// Any earlier login ends here, even when the new parameters are then refused.
	closeLoginLink("accountValidateInitializeLinkEx");
	if (!params)
		return NULL;
	if (!params->accountName || !params->accountName[0]) {
		if (params->statusCallback)
			params->statusCallback("Invalid username", params->userData);
		return NULL;
	}
	// Up to 127 characters pass. An empty password is let through, a null one is not.
	if (!params->password || strlen(params->password) >= 128) {
		if (params->statusCallback)
			params->statusCallback("Invalid password", params->userData);
		return NULL;
	}
	NetLink *link = commConnectEx(commDefault(), LINKTYPE_DEFAULT, accountDirectLinkFlags(), getAccountServer(),
		ACCOUNT_SERVER_PORT, loginPacketHandler, (LinkCallback)params->connectedCallback, loginDisconnectHandler, 0,
		NULL, 0, __FILE__, __LINE__);
	if (!link) {
		if (params->statusCallback)
			params->statusCallback("Couldn't even attempt account server connection", params->userData);
		return NULL;
	}
	linkSetDefaultKeepAlive(link);
	AccountLoginRecord *rec = (AccountLoginRecord *)hkCalloc(1, sizeof(AccountLoginRecord));
	// The strings are copied, so params may go away after the call. The callbacks and userData
	// must stay valid until the login is closed.
	rec->accountName = dupText(params->accountName);
	rec->password = dupText(params->password);
	rec->passwordIsHashed = params->passwordIsHashed;
	rec->loginType = params->loginType;
	rec->statusCallback = params->statusCallback;
	rec->packetCallback = params->packetCallback;
	rec->userData = params->userData;
	linkSetUserDataUnowned(link, rec);
	sLoginRecord = rec;
	gpAccountLink = link;
	return link;
}

// Null when no login is open. The pointer is borrowed and must not be removed by the caller.
NetLink *accountLoginLink(void) { return gpAccountLink; }

// Accepts just the current login link and waits up to timeout for it to connect. After a failed
// wait, a new attempt starts again with accountValidateInitializeLinkEx.
bool accountValidateWaitForLink(NetLink **pLink, float timeout)
{
	if (!pLink)
		return false;
	if (!HK_CHECK(*pLink == gpAccountLink, "*pLink == gpAccountLink", NULL))
		return false;
	if (linkConnectWait(pLink, timeout))
		return true;
	// linkConnectWait removed the link.
	releaseLoginRecord();
	gpAccountLink = NULL;
	return false;
}

// Needs a connected link and returns false without one. loginField goes into the request, while
// the hashes made after the salt reply use the accountName stored at the start.
bool accountValidateSendLogin(const char *loginField)
{
	if (!gpAccountLink || !sLoginRecord || !linkConnected(gpAccountLink))
		return false;
	if (sLoginRecord->loginType == ACCOUNTLOGINTYPE_KdAuthx)
		accountSendKdAuthxLogin(gpAccountLink, loginField, sLoginRecord->password, !gDoNotSendMachineID);
	else
		accountSendSaltRequest(gpAccountLink, loginField);
	return true;
}

// Ends the login without a status callback, as the caller asked for it. It differs from the
// function below in the reason text alone.
void accountCancelLogin(void) { closeLoginLink("accountCancelLogin"); }

void accountValidateCloseAccountServerLink(void) { closeLoginLink("accountValidateCloseAccountServerLink"); }
