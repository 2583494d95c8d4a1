// Account tickets and validators: the login ticket records, and the small
// state machine that runs one request over an account link (a login for a
// ticket, the validation of a ticket's ids, the one-time-code and
// save-next-machine requests), waits for its answer with time-outs and keeps
// the outcome for its owner. A base validator with a persistent link carries
// any number of children, each answering for its own account id.
//
// Whether a ticket is genuine is the account server's answer on the
// validator's own link: replies on any other link are dropped. The ticket
// text is handed on as it came; its expiry and signature are checked by
// whoever reads it.
#pragma once

#include <stdint.h>

#include "accountnet.h"
#include "autorun.h"

struct NetComm;
struct NetLink;
struct Packet;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AccountPermissionStruct {
	char *ProductName; AST(ESTRING)
	char *PermissionString; AST(ESTRING)
	int AccessLevel;
	uint32_t uFlags;
} AccountPermissionStruct;
AUTO_STRUCT;

typedef struct AccountTicket {
	int accountID;
	char accountName[128];
	char displayName[128];
	char *kdAccountName;
	uint32_t uExpirationTime;
	AccountPermissionStruct **Permissions;
	uint32_t uSalt;
	uint8_t InvalidDisplayName;
	uint8_t MachineRestricted;
	uint8_t SavingNext;
	int LoginType; // AccountLoginType
} AccountTicket;
AUTO_STRUCT;

typedef struct AccountTicketSigned {
	char *ticketText; AST(ESTRING)
	uint32_t uExpirationTime;
	char *strTicketTPI; AST(ESTRING)
	uint32_t uTicketCRC;
	char *ticketSignature; AST(ESTRING)
} AccountTicketSigned;
AUTO_STRUCT;

typedef struct AccountGenericList {
	AccountTicket **Accounts;
} AccountGenericList;
AUTO_STRUCT;

typedef enum AccountValidatorResult {
	ACCOUNTVALIDATORRESULT_IDLE = 0,
	ACCOUNTVALIDATORRESULT_STILL_PROCESSING,
	ACCOUNTVALIDATORRESULT_FAILED_CONN_TIMEOUT,
	ACCOUNTVALIDATORRESULT_FAILED_GENERIC,
	ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_SUCCESS,
	ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED,
	ACCOUNTVALIDATORRESULT_OTC_GENERATED,
	ACCOUNTVALIDATORRESULT_OTC_SUCCESS,
	ACCOUNTVALIDATORRESULT_OTC_FAILED,
	ACCOUNTVALIDATORRESULT_SAVENEXTMACHINE_SUCCESS,
} AccountValidatorResult;
AUTO_ENUM AEN_PREFIX(ACCOUNTVALIDATORRESULT_);

typedef enum AccountValidatorState {
	ACCOUNTVALIDATORSTATE_Idle = 0,
	ACCOUNTVALIDATORSTATE_Connecting,
	ACCOUNTVALIDATORSTATE_WaitingForSalt,
	ACCOUNTVALIDATORSTATE_WaitingForLoginReply,
	ACCOUNTVALIDATORSTATE_WaitingForTicket,
	ACCOUNTVALIDATORSTATE_Sent,
} AccountValidatorState;

typedef enum AccountValidatorRequest {
	ACCOUNTVALIDATORREQUEST_ValidateTicket = 0,
	ACCOUNTVALIDATORREQUEST_Login,
	ACCOUNTVALIDATORREQUEST_GenerateOneTimeCode,
	ACCOUNTVALIDATORREQUEST_OneTimeCode,
	ACCOUNTVALIDATORREQUEST_SaveNextMachine,
} AccountValidatorRequest;

// Milliseconds a link may take to come up, and an answer to arrive.
#define ACCOUNT_VALIDATOR_CONNECT_MS 5000
#define ACCOUNT_VALIDATOR_ANSWER_MS 30000

typedef struct AccountValidator AccountValidator;
struct AccountValidator {
	AccountValidatorState state;
	AccountValidatorResult result;
	char *failureText;
	char *unknownCodeText;
	uint32_t failureCode; // LoginFailureCode
	struct NetLink *link;
	char *accountName;
	char *password; // zeroed when released
	char *ticketText;
	bool newReplyFormat;
	uint32_t accountId;
	uint32_t ticketId;
	char *text1, *text2, *text3;
	uint32_t number;
	AccountValidatorRequest requestKind;
	bool bPersistLink;
	uint32_t startTick;
	AccountValidator **children;
	AccountValidator *parent;
};

struct NetComm *accountCommDefault(void);
// Test hook: the millisecond clock of the validators (null: GetTickCount).
void accountValidatorSetTickSource(uint32_t (*source)(void));

AccountValidator *accountValidatorCreate(void);
void accountValidatorDestroy(AccountValidator *v);
void accountValidatorDestroyLink(AccountValidator *v);
void accountValidatorSetPersistLink(AccountValidator *v, bool persist);
AccountValidator *accountValidatorGetShared(void);
struct NetLink *accountValidatorEnsureBaseLink(AccountValidator *base);
AccountValidator *accountValidatorCreateChild(AccountValidator *base);
AccountValidator *accountValidatorChildTicketValidate(AccountValidator *base, uint32_t accountId, uint32_t ticketId);
AccountValidator *accountValidatorChildGenerateOneTimeCode(AccountValidator *base, uint32_t accountId,
	const char *text1, uint32_t number);
AccountValidator *accountValidatorChildSaveNextMachine(AccountValidator *base, uint32_t accountId,
	const char *text1, const char *text3, uint32_t number);
AccountValidator *accountValidatorChildOneTimeCode(AccountValidator *base, uint32_t accountId, const char *text1,
	const char *text2, const char *text3, uint32_t number);

void accountValidatorRequestTicket(AccountValidator *v, const char *accountName, const char *password);
void accountValidatorTicketValidate(AccountValidator *v, uint32_t accountId, uint32_t ticketId);
void accountValidatorRetryTicketValidate(AccountValidator *v);
void accountValidatorTick(AccountValidator *v);

bool accountValidatorIsDone(const AccountValidator *v);
AccountValidatorResult accountValidatorGetResult(const AccountValidator *v);
uint32_t accountValidatorGetFailureCode(const AccountValidator *v);
const char *accountValidatorGetFailureReason(AccountValidator *v);
// The fixed text of a LoginFailureCode, or "Unknown failure code: %u" with
// the code, kept in v (or a process-wide slot) until the next such call.
const char *accountGetFailureText(AccountValidator *v, uint32_t code);
// Copies the ticket text into *estr; false when there is none.
bool accountValidatorGetTicket(const AccountValidator *v, char **estr);
AccountValidator ***accountValidatorGetChildren(AccountValidator *v);
void accountValidatorRemoveChild(AccountValidator *v, AccountValidator *child);

void validatorPacketCallback(struct Packet *pak, int cmd, struct NetLink *link, void *userData);
void validatorDisconnectCallback(struct NetLink *link, void *userData);

#ifdef __cplusplus
}
#endif
