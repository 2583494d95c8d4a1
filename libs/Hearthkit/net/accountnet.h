// Account-server login link: the account host and link settings, the
// command and reply numbers of the account server, the login records, the
// protection of a password before it leaves the machine (three salted
// hashes and an RSA-encrypted copy) and the one process-wide login link.
// Each packet's command number is its first 8 bits; u32 values are 32 bits
// little-endian, strings NUL-terminated.
//
// Passwords, their hashes and tickets are never logged or shown: reports
// name the account at most.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "latelink.h"

struct NetLink;
struct Packet;

#ifdef __cplusplus
extern "C" {
#endif

#define ACCOUNT_SERVER_PORT 7004
// The built-in production account host: the default of the host setting and
// of AccountServerProductionHost, the name a host is compared with.
#define ACCOUNT_SERVER_DEFAULT_HOST "account.veldane.local"
#define ACCOUNT_HOST_MAX 127
// Capacity of the hash fields of the login record.
#define ACCOUNT_HASH_SIZE 128

// Commands sent to the account server.
typedef enum AccountServerCmd {
	TO_ACCOUNTSERVER_LOGIN = 10,
	TO_ACCOUNTSERVER_CHANGEPASSWORD,
	TO_ACCOUNTSERVER_CREATEACCOUNT,
	TO_ACCOUNTSERVER_DELETEACCOUNT,
	TO_ACCOUNTSERVER_LOGIN_CONFIRM = 18,
	TO_ACCOUNTSERVER_GIVEPERMISSIONS,
	TO_ACCOUNTSERVER_REQUEST_LOGINSALT,
	TO_ACCOUNTSERVER_CHANGEPERSONALINFO,
	TO_ACCOUNTSERVER_PLAYERPLAYTIMEUPDATE,
	TO_ACCOUNTSERVER_LOGIN_NEW,
	TO_ACCOUNTSERVER_LOGINVALIDATE,
	TO_ACCOUNTSERVER_GET_PRODUCTLIST,
	TO_ACCOUNTSERVER_SETPRODUCTFLAG = 29,
	TO_ACCOUNTSERVER_DISPLAYNAME_REQUEST,
	TO_ACCOUNTSERVER_UNKNOWN_ACCOUNT,
	TO_ACCOUNTSERVER_CHATSERVER_CONNECT,
	TO_ACCOUNTSERVER_CLEARPRODUCTFLAG,
	TO_ACCOUNTSERVER_LOGSPECS,
	TO_ACCOUNTSERVER_DISPLAYNAME_CHANGE,
	TO_ACCOUNTSERVER_LOGIN_XBOX,
	TO_ACCOUNTSERVER_CREATE_ACCOUNT_XBOX,
	TO_ACCOUNTSERVER_VERSION,
	TO_ACCOUNTSERVER_LOGIN_MACHINEID,
	TO_ACCOUNTSERVER_GENERATE_ONETIMECODE,
	TO_ACCOUNTSERVER_ONETIMECODE,
	TO_ACCOUNTSERVER_SAVENEXTMACHINE,
	TO_ACCOUNTSERVER_NVPSTRUCT_LOGIN,
	TO_ACCOUNTSERVER_TRUSTED_SET_SALT,
	TO_ACCOUNTSERVER_TRUSTED_SET_REQUEST_IP,
	TO_ACCOUNTSERVER_MAX,
} AccountServerCmd;
AUTO_ENUM AEN_PREFIX(TO_ACCOUNTSERVER_);

// The kinds of account login.
typedef enum AccountLoginType {
	ACCOUNTLOGINTYPE_Default = 0,
	ACCOUNTLOGINTYPE_Veldane,
	ACCOUNTLOGINTYPE_Amberline,
	ACCOUNTLOGINTYPE_VeldaneAndKd,
	ACCOUNTLOGINTYPE_KdAuthx,
	ACCOUNTLOGINTYPE_Max,
} AccountLoginType;
AUTO_ENUM AEN_PREFIX(ACCOUNTLOGINTYPE_);

// Why an account login failed.
typedef enum LoginFailureCode {
	LOGINFAILURECODE_Unknown = 0,
	LOGINFAILURECODE_Ok,
	LOGINFAILURECODE_NotFound,
	LOGINFAILURECODE_BadPassword,
	LOGINFAILURECODE_RateLimit,
	LOGINFAILURECODE_Disabled,
	LOGINFAILURECODE_UnlinkedKdCommonAccount,
	LOGINFAILURECODE_InvalidTicket,
	LOGINFAILURECODE_DisabledLinked,
	LOGINFAILURECODE_InvalidLoginType,
	LOGINFAILURECODE_Banned,
	LOGINFAILURECODE_NewMachineID,
	LOGINFAILURECODE_VeldaneDisabled,
	LOGINFAILURECODE_AULoginFailure,
	LOGINFAILURECODE_AULoginTimeout,
} LoginFailureCode;
AUTO_ENUM AEN_PREFIX(LOGINFAILURECODE_);

// Why a login ticket failed validation.
typedef enum LoginValidateFailureCode {
	LoginValidateFailureCode_InvalidTicket = 2,
} LoginValidateFailureCode;
AUTO_ENUM;

// Commands to the account server through a proxy.
// Replies of the account server.
typedef enum AccountServerReply {
	FROM_ACCOUNTSERVER_LOGIN_TICKET = 10,
	FROM_ACCOUNTSERVER_LOGIN_FAILED = 11,
	FROM_ACCOUNTSERVER_LOGIN_VALIDATE = 21,
	FROM_ACCOUNTSERVER_LOGIN_VALIDATE_NEW = 29,
	FROM_ACCOUNTSERVER_LOGIN_FAILED_NEW = 30,
	FROM_ACCOUNTSERVER_LOGIN_FAILED_CODE = 34,
	FROM_ACCOUNTSERVER_LOGIN_FAILED_CODE_OPT = 35,
	FROM_ACCOUNTSERVER_ONETIMECODE_RESULT = 36,
	FROM_ACCOUNTSERVER_NVPSTRUCT_LOGIN_SALT = 37,
} AccountServerReply;

// Which RSA key encrypted the password.
typedef enum AccountServerEncryptionKeyVersion {
	AccountServerEncryptionKeyVersion_none = 0,
	AccountServerEncryptionKeyVersion_identity,
	AccountServerEncryptionKeyVersion_dev_1,
	AccountServerEncryptionKeyVersion_prod_1,
	AccountServerEncryptionKeyVersion_MAX,
} AccountServerEncryptionKeyVersion;
AUTO_ENUM AEN_PREFIX(AccountServerEncryptionKeyVersion_);

// The SaltType of a salt reply.
#define LOGINSALTTYPE_ACCOUNTNAME 1 // the account name is the fixed salt
#define LOGINSALTTYPE_FIXEDSALT 2   // FixedSalt is the fixed salt

// ---- Wire records (checked name/value pairs) -----------------------------------------------

typedef struct AccountSaltRequest {
	char LoginField[1024];
} AccountSaltRequest;
AUTO_STRUCT;

typedef struct AccountNetStruct_FromAccountServerLoginSalt {
	int SaltType;
	int Salt;
	char FixedSalt[1024];
} AccountNetStruct_FromAccountServerLoginSalt;
AUTO_STRUCT;

typedef struct AccountNetStruct_ToAccountServerLogin {
	char hashedVeldanePassword[ACCOUNT_HASH_SIZE];
	char hashedKDPassword[ACCOUNT_HASH_SIZE];
	char accountName[128];
	int LoginType; // AccountLoginType
	char machineID[256];
	char hashedKDPasswordFixedSalt[ACCOUNT_HASH_SIZE];
	int KeyVersion; // AccountServerEncryptionKeyVersion
	char encryptedPassword[173];
	int localeID;
} AccountNetStruct_ToAccountServerLogin;
AUTO_STRUCT;

// ---- Settings -------------------------------------------------------------------------------

// Commands setAccountServer / SetAccountServer: the account host (at most
// 127 characters), marked as set.
void setAccountServer(const char *pAccountServer);
void SetAccountServer(const char *pAccountServer);
bool accountServerWasSet(void);
// The configured host (whatever IsContinuousBuilder says).
const char *accountServerConfigured(void);
// The host every account link connects to: "localhost" under
// IsContinuousBuilder, else the configured host.
LATELINK char *getAccountServer(void);
// The host getAccountServer gives is the production host (caseless).
bool accountServerIsProduction(void);
// LINK_FORCE_FLUSH, plus LINK_NO_COMPRESS unless CompressDirectAccountLink /
// CompressPersistentAccountLinks is set.
int accountDirectLinkFlags(void);
int accountPersistentLinkFlags(void);
extern int gCompressDirectAccountLink;      // 0
extern int gCompressPersistentAccountLinks; // 1
extern int gDoNotSendMachineID;             // 0; the login link sends no machine id when set
// The RSA public keys (OpenSSH base64 blobs) of KeyVersion prod_1 and dev_1;
// settings AccountServerProductionKey / AccountServerDevelopmentKey.
extern char gAccountServerProductionKey[512];
extern char gAccountServerDevelopmentKey[512];
// The public key text of a key version (null for none and identity).
const char *accountServerPublicKey(int keyVersion);
// Command ForceAccountTicket: validators answer from this file; null or ""
// clears it. accountForcedTicketFile: the name or null.
void ForceAccountTicket(const char *filename);
const char *accountForcedTicketFile(void);
// Changes with every ForceAccountTicket: the file's text is read again.
int accountForcedTicketSerial(void);

// ---- Hashes ---------------------------------------------------------------------------------
// Each writes a NUL-terminated text into out (outSize bytes) and returns
// out, or null (out empty) when it does not fit or cannot be made.

// base64(SHA-256(password)), 44 characters.
char *accountHashVeldanePassword(const char *password, char *out, int outSize);
// Upper-case hex MD5 of the account name in lower case followed by the
// password, 32 characters.
char *accountHashKdPassword(const char *accountName, const char *password, char *out, int outSize);
// Upper-case hex MD5 of the fixed salt (as it is) followed by the password.
char *accountHashKdPasswordFixedSalt(const char *fixedSalt, const char *password, char *out, int outSize);
// hash unchanged for salt 0; else base64(SHA-256(hash and the salt's four
// little-endian bytes, each zero byte replaced by its position plus one)).
char *accountSaltHash(const char *hash, uint32_t salt, char *out, int outSize);
// One round keyed by the account name in lower case, then, for a salt other
// than 0, one keyed by the salt's decimal text: base64(SHA-256(key ":" h)
// XOR the bytes h decodes to).
char *accountSaltVeldaneHash(const char *hash, const char *accountName, uint32_t salt, char *out, int outSize);
// The round keyed by the salt's decimal text only.
char *accountSaltVeldaneHashWithNumber(const char *hash, uint32_t salt, char *out, int outSize);
// The bytes of hexadecimal text in base64: the length written, -1 for an
// empty text, one that is not hexadecimal or one that does not fit.
int accountHexToBase64(const char *hex, char *out, int outSize);

// ---- Senders --------------------------------------------------------------------------------
// Each builds one packet on link and sends it; false (nothing sent) for a
// null link or a login record that cannot be filled.

// The fields every login shares: KeyVersion (prod_1 on the production host,
// else dev_1), the RSA-encrypted password in base64 (a pre-encrypted text is
// copied; nothing for a hashed password or one too long for one RSA block),
// accountName, machineID when sendMachineId, localeID. False when the key of
// the version cannot be loaded or the encryption fails.
bool accountFillLoginStruct(AccountNetStruct_ToAccountServerLogin *login, const char *accountName,
	const char *password, bool passwordIsHashed, bool sendMachineId, const char *preEncryptedPassword);
// The salted login record of the account name, password and salts.
bool accountBuildSaltedLogin(AccountNetStruct_ToAccountServerLogin *login, const char *accountName,
	const char *password, bool passwordIsHashed, uint32_t salt, const char *fixedSalt, bool sendMachineId,
	const char *preEncryptedPassword);
bool accountSendSaltRequest(struct NetLink *link, const char *loginField);
bool accountSendSaltedLogin(struct NetLink *link, const char *accountName, const char *password,
	bool passwordIsHashed, uint32_t salt, const char *fixedSalt, bool sendMachineId,
	const char *preEncryptedPassword);
bool accountSendKdAuthxLogin(struct NetLink *link, const char *accountName, const char *password, bool sendMachineId);
bool accountSendLoginValidate(struct NetLink *link, uint32_t accountId, uint32_t ticketId);
bool accountSendGenerateOneTimeCode(struct NetLink *link, uint32_t accountId, uint32_t number, const char *text);
bool accountSendSaveNextMachine(struct NetLink *link, uint32_t accountId, const char *text1, const char *text2,
	uint32_t number);
bool accountSendOneTimeCode(struct NetLink *link, uint32_t accountId, const char *text1, const char *text2,
	const char *text3, uint32_t number);

// At least 4 more bytes (a u32) can be read (past the type byte in verify mode).
bool accountPktHasU32(const struct Packet *pak);

// Reads a salt reply: 1 with the fixed salt in fixedSalt (the account name
// for type 1, FixedSalt for type 2) and the numeric salt in *salt; 0 after
// reporting "Receive failure in ...", "Got invalid data in ..." or "Got
// unknown LOGINSALTTYPE_SALT in FROM_ACCOUNTSERVER_NVPSTRUCT_LOGIN_SALT".
int accountReadSaltReply(struct Packet *pak, const char *accountName, uint32_t *salt, char *fixedSalt, int fixedSize);

// ---- The login link -------------------------------------------------------------------------

typedef void (*AccountPacketCallback)(struct Packet *pak, int cmd, struct NetLink *link, void *userData);
typedef void (*AccountStatusCallback)(const char *text, void *userData);
typedef void (*AccountConnectedCallback)(struct NetLink *link, void *userData);

typedef struct AccountLoginParams {
	const char *accountName;
	const char *password; // clear, or the hash to send when passwordIsHashed
	bool passwordIsHashed;
	AccountPacketCallback packetCallback;
	AccountStatusCallback statusCallback;
	AccountConnectedCallback connectedCallback;
	void *userData;
	AccountLoginType loginType;
} AccountLoginParams;

// Opens the login link (closing the one before). Null after
// statusCallback("Invalid username"), ("Invalid password": missing or of 128
// characters or more) or ("Couldn't even attempt account server
// connection").
struct NetLink *accountValidateInitializeLinkEx(const AccountLoginParams *params);
// The login link or null.
struct NetLink *accountLoginLink(void);
// Waits for *pLink (which must be the login link) to connect; on failure
// the link is removed, the login link forgotten and false returned.
bool accountValidateWaitForLink(struct NetLink **pLink, float timeout);
// Sends the first login packet (the salt request, or the KdAuthx login);
// false when the login link is not connected.
bool accountValidateSendLogin(const char *loginField);
void accountCancelLogin(void);
void accountValidateCloseAccountServerLink(void);

#ifdef __cplusplus
}
#endif

typedef enum AccountServerProxyCmd {
	ACCOUNTPROXY_DEPRECATED_1 = 10,
	ACCOUNTPROXY_SET,
	ACCOUNTPROXY_COMMIT,
	ACCOUNTPROXY_ROLLBACK,
	ACCOUNTPROXY_BEGIN,
	ACCOUNTPROXY_DEPRECATED_2,
	ACCOUNTPROXY_DEPRECATED_3,
	ACCOUNTPROXY_PAYMENT_METHODS,
	ACCOUNTPROXY_DEPRECATED_4,
	ACCOUNTPROXY_REQUEST_ALL_KEY_VALUES,
	ACCOUNTPROXY_REQUEST_ACCOUNT_ID_BY_DISPLAY_NAME,
	ACCOUNTPROXY_LOGOUT_NOTIFICATION,
	ACCOUNTPROXY_PROTOCOL_VERSION,
	ACCOUNTPROXY_SIMPLE_SET,
	ACCOUNTPROXY_GET_SUBBED_TIME,
	ACCOUNTPROXY_REQUEST_RECRUIT_INFO,
	ACCOUNTPROXY_DEPRECATED_5,
	ACCOUNTPROXY_AUTHCAPTURE,
	ACCOUNTPROXY_CAPTURE,
	ACCOUNTPROXY_DEPRECATED_6,
	ACCOUNTPROXY_CREATE_TICKET_FOR_ONLINE_ACCOUNT,
	ACCOUNTPROXY_GET,
	ACCOUNTPROXY_GET_LINKING_STATUS,
	ACCOUNTPROXY_EVENT_REQUEST,
	ACCOUNTPROXY_CREATE_CURRENCY,
	ACCOUNTPROXY_MOVE,
	ACCOUNTPROXY_COMMIT_MOVE,
	ACCOUNTPROXY_ROLLBACK_MOVE,
	ACCOUNTPROXY_PLAYED_TIME,
	ACCOUNTPROXY_ACCOUNT_DATA,
	ACCOUNTPROXY_NUM_CHARACTERS,
	ACCOUNTPROXY_LOGIN_NOTIFICATION,
	ACCOUNTPROXY_ANTI_ADDICTION_QUERY,
	ACCOUNTPROXY_MAX,
} AccountServerProxyCmd;
AUTO_ENUM AEN_PREFIX(ACCOUNTPROXY_);
