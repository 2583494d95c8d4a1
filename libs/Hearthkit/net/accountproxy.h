// Account proxy messages and key requirements: the vocabulary of the
// messages between a shard's servers and the account proxy (enums and
// records), and what the library itself does with account key values: the
// per-product key names and suspension keys by scope, scope tokens in key
// names, requirements in postfix form evaluated against an account's key
// values, a ticket's permission for a product and shard, and a process-wide
// cache of key values.
//
// The texts, counter and cache are process-wide and unlocked: they belong to
// the thread that carries the account proxy traffic.
#pragma once

#include <stdint.h>

#include "Money.h"
#include "accountvalidator.h"
#include "autorun.h"
#include "websrv.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a proxy lock is held for.
typedef enum AccountProxyActivityType {
	ACCOUNTPROXYACTIVITY_KEYVALUE = 0,
	ACCOUNTPROXYACTIVITY_PRODUCT_KEYVALUE,
	ACCOUNTPROXYACTIVITY_PRODUCT_REAL,
	ACCOUNTPROXYACTIVITY_AUTHCAPTURE,
	ACCOUNTPROXYACTIVITY_MOVE,
} AccountProxyActivityType;
AUTO_ENUM AEN_PREFIX(ACCOUNTPROXYACTIVITY_);

// Why a key value changed, as the transaction log records it.
typedef enum TransactionLogType {
	TransactionLogType_Other = 0,
	TransactionLogType_CashPurchase,
	TransactionLogType_MicroPurchase,
	TransactionLogType_Stipend,
	TransactionLogType_Exchange,
	TransactionLogType_CustomerService,
	TransactionLogType_ForgeyardTips,
	TransactionLogType_Recognition,
	TransactionLogType_GameAction,
	TransactionLogType_InactiveLoginPromo,
} TransactionLogType;
AUTO_ENUM AEN_PREFIX(TransactionLogType_);

// The outcome of a key-value request.
typedef enum AccountKeyValueResult {
	AKV_SUCCESS = 0,
	AKV_INVALID_KEY,
	AKV_NONEXISTANT,
	AKV_INVALID_RANGE,
	AKV_FAILURE,
	AKV_LOCKED,
	AKV_NOT_LOCKED,
	AKV_INVALID_LOCK,
	AKV_FORBIDDEN_CHANGE,
} AccountKeyValueResult;
AUTO_ENUM AEN_PREFIX(AKV_);

// How a set request changes a value.
typedef enum AccountProxySetOperation {
	AKV_OP_SET = 0,
	AKV_OP_INCREMENT,
} AccountProxySetOperation;
AUTO_ENUM AEN_PREFIX(AKV_OP_);

// The state of a proxy lock.
typedef enum AccountProxyResult {
	ACCOUNTPROXYRESULT_PENDING_ACCOUNT_SERVER_AUTHORIZE = 0,
	ACCOUNTPROXYRESULT_COMMIT,
	ACCOUNTPROXYRESULT_ROLLBACK,
	ACCOUNTPROXYRESULT_WAITING_FOR_COMPLETION,
	ACCOUNTPROXYRESULT_TIMED_OUT,
} AccountProxyResult;
AUTO_ENUM AEN_PREFIX(ACCOUNTPROXYRESULT_);

// Where a recruit stands.
typedef enum RecruitState {
	RecruitState_Invalid = 0,
	RecruitState_PendingOffer,
	RecruitState_Offered,
	RecruitState_Accepted,
	RecruitState_Upgraded,
	RecruitState_Billed,
	RecruitState_OfferCancelled,
	RecruitState_AlreadyRecruited,
} RecruitState;
AUTO_ENUM AEN_PREFIX(RecruitState_);

// Who carries out a purchase.
typedef enum TransactionProvider {
	TransactionProvider_AccountServer = 0,
	TransactionProvider_Steam,
	TransactionProvider_Amberline,
} TransactionProvider;
AUTO_ENUM AEN_PREFIX(TransactionProvider_);

// The outcome of a purchase.
typedef enum PurchaseResult {
	PURCHASE_RESULT_COMMIT = 0,
	PURCHASE_RESULT_MISSING_ACCOUNT,
	PURCHASE_RESULT_INVALID_PAYMENT_METHOD,
	PURCHASE_RESULT_INVALID_PRODUCT,
	PURCHASE_RESULT_CANNOT_ACTIVATE,
	PURCHASE_RESULT_PENDING,
	PURCHASE_RESULT_INVALID_PRICE,
	PURCHASE_RESULT_INSUFFICIENT_POINTS,
	PURCHASE_RESULT_COMMIT_FAIL,
	PURCHASE_RESULT_INVALID_CURRENCY,
	PURCHASE_RESULT_AUTH_FAIL,
	PURCHASE_RESULT_MISSING_PRODUCTS,
	PURCHASE_RESULT_ROLLBACK,
	PURCHASE_RESULT_ROLLBACK_FAIL,
	PURCHASE_RESULT_INVALID_IP,
	PURCHASE_RESULT_RETRIEVED,
	PURCHASE_RESULT_RETRIEVE_FAILED,
	PURCHASE_RESULT_PENDING_PAYPAL,
	PURCHASE_RESULT_DELAY_FAILURE,
	PURCHASE_RESULT_SPENDING_CAP_REACHED,
	PURCHASE_RESULT_INVALID_PURCHASE_ID,
	PURCHASE_RESULT_PRICE_CHANGED,
	PURCHASE_RESULT_CURRENCY_LOCKED,
	PURCHASE_RESULT_STEAM_DISABLED,
	PURCHASE_RESULT_STEAM_UNAVAILABLE,
	PURCHASE_RESULT_NOT_READY,
	PURCHASE_RESULT_UNKNOWN_ERROR,
} PurchaseResult;
AUTO_ENUM AEN_PREFIX(PURCHASE_RESULT_);

// ---- Records ---------------------------------------------------------------------------------

typedef struct PriceContainer {
	float Price; AST(NAME(Price, fPrice))
	char *Currency; AST(NAME(Currency, pCurrency))
} PriceContainer;
AUTO_STRUCT;

typedef struct AccountProxyKeyValueInfo {
	char *Key; AST(KEY)
	char *Value;
} AccountProxyKeyValueInfo;
AUTO_STRUCT;

typedef struct AccountProxyKeyValueInfoContainer {
	char *Key; AST(NAME(Key, pKey) KEY)
	char *Value; AST(NAME(Value, pValue))
} AccountProxyKeyValueInfoContainer;
AUTO_STRUCT;

typedef struct AccountProxyKeyValueInfoList {
	struct AccountProxyKeyValueInfo **List;
} AccountProxyKeyValueInfoList;
AUTO_STRUCT;

typedef struct AccountProxyKeyValueInfoListContainer {
	struct AccountProxyKeyValueInfoContainer **List; AST(NAME(List, ppList))
} AccountProxyKeyValueInfoListContainer;
AUTO_STRUCT;

typedef struct AccountProxyKeyValueData {
	uint32_t uAccountID;
	uint32_t uPlayerID;
	struct AccountProxyKeyValueInfoList *List;
} AccountProxyKeyValueData;
AUTO_STRUCT;

typedef struct AccountProxyPermission {
	char **Shards;
	char *Type;
	char *Value;
	char *Product;
} AccountProxyPermission;
AUTO_STRUCT;

typedef struct AccountProxyPermissionsList {
	struct AccountProxyPermission **Permissions;
} AccountProxyPermissionsList;
AUTO_STRUCT;

typedef struct AccountProxyKeyLockPairContainer {
	char *pKey; AST(KEY)
	char *pLock;
} AccountProxyKeyLockPairContainer;
AUTO_STRUCT;

typedef struct AccountProxyRequestAllKeyValues {
	uint32_t uAccountID;
	uint32_t uPlayerID;
} AccountProxyRequestAllKeyValues;
AUTO_STRUCT;

typedef struct AccountProxyGetRequest {
	char *Proxy;
	uint32_t uAccountID;
	char *Key;
	int CmdID;
} AccountProxyGetRequest;
AUTO_STRUCT;

typedef struct AccountProxyGetResponse {
	uint32_t uAccountID;
	char *Key;
	AccountKeyValueResult Result;
	char *Value;
	int64_t IntValue;
	int CmdID;
} AccountProxyGetResponse;
AUTO_STRUCT;

typedef struct AccountProxySetRequest {
	char *Proxy;
	uint32_t uAccountID;
	char *Key;
	char *Value;
	int64_t IntValue;
	AccountProxySetOperation operation;
	int requestID;
	int containerID;
	char *ProductInternalName;
} AccountProxySetRequest;
AUTO_STRUCT;

typedef struct AccountProxySetResponse {
	uint32_t uAccountID;
	char *Key;
	AccountKeyValueResult result;
	char *Lock;
	int requestID;
	int containerID;
	char *Value;
	int64_t IntValue;
} AccountProxySetResponse;
AUTO_STRUCT;

typedef struct AccountProxySimpleSetRequest {
	char *Proxy;
	uint32_t uAccountID;
	char *Key;
	char *Value;
	int64_t IntValue;
	AccountProxySetOperation operation;
	int requestID;
} AccountProxySimpleSetRequest;
AUTO_STRUCT;

typedef struct AccountProxySimpleSetResponse {
	int requestID;
	AccountKeyValueResult result;
} AccountProxySimpleSetResponse;
AUTO_STRUCT;

typedef struct AccountProxyCommitRollbackRequest {
	uint32_t uAccountID;
	char *Key;
	char *Lock;
	TransactionLogType TransactionType;
	int containerID;
} AccountProxyCommitRollbackRequest;
AUTO_STRUCT;

typedef struct AccountProxyAcknowledge {
	uint32_t uAccountID;
	char *Key;
	char *Lock;
	int containerID;
} AccountProxyAcknowledge;
AUTO_STRUCT;

typedef struct AccountProxyKeepLock {
	char *Proxy;
	uint32_t uAccountID;
	char *Key;
	uint32_t uProductID;
	AccountProxyActivityType activityType;
} AccountProxyKeepLock;
AUTO_STRUCT;

typedef struct AccountProxyMoveRequest {
	char *Proxy;
	uint32_t uSrcAccountID;
	char *SrcKey;
	uint32_t uDestAccountID;
	char *DestKey;
	int64_t Value;
	uint32_t uRequestID;
	uint32_t uLockContainerID;
} AccountProxyMoveRequest;
AUTO_STRUCT;

typedef struct AccountProxyMoveResponse {
	AccountKeyValueResult Result;
	char *Lock;
	uint32_t uRequestID;
	uint32_t uLockContainerID;
} AccountProxyMoveResponse;
AUTO_STRUCT;

typedef struct AccountProxyCommitRollbackMoveRequest {
	uint32_t uSrcAccountID;
	char *SrcKey;
	uint32_t uDestAccountID;
	char *DestKey;
	char *Lock;
	TransactionLogType TransactionType;
	uint32_t uLockContainerID;
} AccountProxyCommitRollbackMoveRequest;
AUTO_STRUCT;

typedef struct AccountProxyLock {
	uint32_t uAccountID;
	char *pKey;
	uint32_t uDestAccountID;
	char *pDestKey;
	float fDestroyTime;
	AccountProxyResult result;
	AccountProxyActivityType activityType;
	TransactionLogType eTransactionType;
	int requestID;
	char *pLock;
	uint32_t uPurchaseID;
	char *pOrderID;
	int iCmdID;
	AST_IGNORE(id, uProductID)
} AccountProxyLock;
AUTO_STRUCT;

typedef struct AccountProxyLockContainer {
	int id; AST(KEY)
	struct AccountProxyLock *pLock;
	AST_IGNORE(dirty, sentToAccountServer, ppLocks)
} AccountProxyLockContainer;
AUTO_STRUCT;

typedef struct AccountProxyBeginEndWalk {
	char *Proxy;
	char *Cluster;
	char *Environment;
} AccountProxyBeginEndWalk;
AUTO_STRUCT;

typedef struct AccountProxyCreateCurrencyRequest {
	char *Name;
	char *Game;
	char *Environment;
} AccountProxyCreateCurrencyRequest;
AUTO_STRUCT;

typedef struct AccountProxySubbedTimeRequest {
	char *ProductInternalName;
	uint32_t uAccountID;
} AccountProxySubbedTimeRequest;
AUTO_STRUCT;

typedef struct AccountProxySubbedTimeResponse {
	char *ProductInternalName;
	uint32_t uAccountID;
	uint32_t uTotalSecondEstimate;
} AccountProxySubbedTimeResponse;
AUTO_STRUCT;

typedef struct AccountProxyLinkingStatusRequest {
	uint32_t uAccountID;
} AccountProxyLinkingStatusRequest;
AUTO_STRUCT;

typedef struct AccountProxyLinkingStatusResponse {
	uint32_t uAccountID;
	uint8_t Linked;
	uint8_t Shadow;
} AccountProxyLinkingStatusResponse;
AUTO_STRUCT;

typedef struct AccountProxyPlayedTimeRequest {
	uint32_t uAccountID;
	char *Product;
	char *Category;
} AccountProxyPlayedTimeRequest;
AUTO_STRUCT;

typedef struct AccountProxyPlayedTimeResponse {
	uint32_t uAccountID;
	char *Product;
	char *Category;
	uint32_t uFirstPlayed;
	uint32_t uTotalPlayed;
} AccountProxyPlayedTimeResponse;
AUTO_STRUCT;

typedef struct AccountProxyAccountDataRequest {
	uint32_t uAccountID;
	char *Product;
	char *Category;
	char *Shard;
	char *Cluster;
} AccountProxyAccountDataRequest;
AUTO_STRUCT;

typedef struct AccountProxyAccountDataResponse {
	uint32_t uAccountID;
	uint32_t uSubscribedSeconds;
	uint32_t uFirstPlayedSS2000;
	uint32_t uTotalPlayedSS2000;
	uint32_t uLastLoginSS2000;
	uint32_t uLastLogoutSS2000;
	uint32_t uHighestLevel;
	uint32_t uNumCharacters;
	uint8_t LinkedAccount;
	uint8_t ShadowAccount;
	uint8_t Billed;
	uint8_t EnforceAntiAddiction;
	struct AccountProxyKeyValueInfoList *KeyValues;
} AccountProxyAccountDataResponse;
AUTO_STRUCT;

typedef struct AccountProxyNumCharactersRequest {
	uint32_t uAccountID;
	char *Product;
	char *Category;
	uint32_t uNumCharacters;
	uint8_t Change;
} AccountProxyNumCharactersRequest;
AUTO_STRUCT;

typedef struct AccountProxyAccountIDFromDisplayNameRequest {
	char *DisplayName;
} AccountProxyAccountIDFromDisplayNameRequest;
AUTO_STRUCT;

typedef struct AccountProxyAccountIDFromDisplayNameResponse {
	uint32_t uAccountID;
	char *DisplayName;
} AccountProxyAccountIDFromDisplayNameResponse;
AUTO_STRUCT;

typedef struct AccountIdentity {
	uint32_t uAccountID;
	char *DisplayName;
} AccountIdentity;
AUTO_STRUCT;

typedef struct AccountLogoutNotification {
	uint32_t uPlayTime;
	uint32_t uAccountID;
	uint32_t uCharacterID;
	char *ProductName;
	char *ShardCategory;
	uint32_t uLevel;
	char *Reason;
} AccountLogoutNotification;
AUTO_STRUCT;

typedef struct AccountLoginNotification {
	uint32_t uAccountID;
	char *macAddressString;
	char *ProductName;
	char *ShardCategory;
} AccountLoginNotification;
AUTO_STRUCT;

typedef struct AccountProxyAntiAddictionQuery {
	uint32_t uAccountID;
	int ResponseServerType; AST(STATICDEFINELIST(GlobalTypeEnum))
	uint32_t uResponseServerID;
	uint32_t uEntityPlayerID;
	uint32_t uShortLoginToken;
	char *ProductName;
	char *ShardCategory;
} AccountProxyAntiAddictionQuery;
AUTO_STRUCT;

typedef struct AccountProxyAntiAddictionQueryResponse {
	uint32_t uAccountID;
	int ResponseServerType; AST(STATICDEFINELIST(GlobalTypeEnum))
	uint32_t uResponseServerID;
	uint32_t uEntityPlayerID;
	uint32_t uLoginCookie;
	uint32_t uAntiAddictionTimer;
} AccountProxyAntiAddictionQueryResponse;
AUTO_STRUCT;

typedef struct AccountProxyRequestAuthTicketForOnlinePlayer {
	uint32_t uAccountID;
	uint32_t uIp;
	uint32_t uTicketID;
	int CmdID;
} AccountProxyRequestAuthTicketForOnlinePlayer;
AUTO_STRUCT;

typedef struct AccountProxyWebSrvGameEvent {
	char *ProductShortName;
	char *EventName;
	uint32_t uAccountID;
	char *Lang;
	struct WebSrvKeyValueList *keyValueList;
} AccountProxyWebSrvGameEvent;
AUTO_STRUCT;

typedef struct RecruiterContainer {
	char *pProductInternalName; AST(KEY)
	uint32_t uAccountID;
	uint32_t uAcceptedTimeSS2000;
} RecruiterContainer;
AUTO_STRUCT;

typedef struct RecruitContainer {
	RecruitState eRecruitState;
	char *pEmailAddress;
	char *pProductInternalName;
	uint32_t uCreatedTimeSS2000;
	uint32_t uOfferedTimeSS2000;
	uint32_t uAccountID;
	uint32_t uAcceptedTimeSS2000;
} RecruitContainer;
AUTO_STRUCT;

typedef struct RecruitInfo {
	uint32_t uAccountID;
	struct RecruitContainer **Recruits;
	struct RecruiterContainer **Recruiters;
} RecruitInfo;
AUTO_STRUCT;

typedef struct RequestRecruitInfo {
	uint32_t uAccountID;
} RequestRecruitInfo;
AUTO_STRUCT;

typedef struct AccountAddress {
	char *address1;
	char *address2;
	char *city;
	char *district;
	char *postalCode;
	char *country;
	char *phone;
} AccountAddress;
AUTO_STRUCT;

typedef struct CachedCreditCard {
	char *bin;
	char *lastDigits;
	int numDigits;
	char *expireDate;
} CachedCreditCard;
AUTO_STRUCT;

typedef struct CachedPayPal {
	char *emailAddress;
} CachedPayPal;
AUTO_STRUCT;

typedef struct CachedDirectDebit {
	char *account;
	char *bankSortCode;
	char *ribCode;
} CachedDirectDebit;
AUTO_STRUCT;

typedef struct CachedPaymentMethod {
	char *VID;
	char *description;
	char *type;
	char *accountName;
	char *currency;
	struct CachedCreditCard *creditCard;
	struct CachedPayPal *payPal;
	struct CachedDirectDebit *directDebit;
	TransactionProvider methodProvider;
	AST_IGNORE(billingAddress)
} CachedPaymentMethod;
AUTO_STRUCT;

typedef struct PaymentMethodsRequest {
	uint32_t uAccountID;
	int64_t uSteamID;
	char *Proxy;
	int CmdID;
} PaymentMethodsRequest;
AUTO_STRUCT;

typedef struct PaymentMethodsResponse {
	uint32_t uAccountID;
	int CmdID;
	uint8_t Success;
	struct CachedPaymentMethod **PaymentMethods;
	char *DefaultCurrency;
} PaymentMethodsResponse;
AUTO_STRUCT;

typedef struct TransactionItem {
	uint32_t uProductID;
	struct Money *Price;
	uint32_t uOverridePercentageDiscount;
} TransactionItem;
AUTO_STRUCT;

typedef struct AuthCaptureRequest {
	uint32_t uAccountID;
	int CmdID;
	char *PaymentMethodID;
	char *Currency;
	char *Proxy;
	char *IP;
	char *BankName;
	struct TransactionItem **Items;
	int requestID;
	uint8_t AuthOnly;
	uint8_t VerifyPrice;
	uint32_t uLockContainerID;
	int64_t uSteamID;
	char *LocCode;
	char *Category;
	char *OrderID;
	char *TransactionID;
	TransactionProvider Provider;
} AuthCaptureRequest;
AUTO_STRUCT;

typedef struct AuthCaptureResponse {
	uint32_t uAccountID;
	int CmdID;
	PurchaseResult Result;
	int requestID;
	uint32_t uPurchaseID;
	uint32_t uLockContainerID;
	char *Currency;
	char *OrderID;
	char *Lock;
} AuthCaptureResponse;
AUTO_STRUCT;

typedef struct CaptureRequest {
	uint32_t uAccountID;
	uint32_t uPurchaseID;
	char *Proxy;
	int requestID;
	uint32_t uLockContainerID;
	uint8_t Capture;
	char *OrderID;
} CaptureRequest;
AUTO_STRUCT;

typedef struct AuthCaptureResultInfo {
	PurchaseResult Result;
	uint32_t uLockContainerID;
} AuthCaptureResultInfo;
AUTO_STRUCT;

// ---- Key names -------------------------------------------------------------------------------
// Built from the short product name P; the ones without an id are built once
// and kept for the process, the two with an id for each call (a buffer of the
// call's own, valid until the next call).

const char *accountKeyBanned(void);         // "P.Banned"
const char *accountKeySuspended(void);      // "P.Suspended"
const char *accountKeyGM(void);             // "P.GM"
const char *accountKeyTutorialDone(void);
const char *accountKeyUgcEditBanned(void);
const char *accountKeyUgcPublishBanned(void);
const char *accountKeyUgcReviewer(void);
const char *accountKeyUgcCreateProjectEULA(void);
const char *accountKeyUgcProjectSearchEULA(void);
const char *accountKeyUgcExtraSlots(void);
const char *accountKeyUgcExtraSeriesSlots(void);
const char *accountKeyVShardAllowed(uint32_t virtualShardId);    // "P.VShardAllowed_<id>"
const char *accountKeyVShardNotAllowed(uint32_t virtualShardId); // "P.VShardNotAllowed_<id>"
const char *accountSuspendedWord(void);     // "Suspended"
// The suspension key of a scope (absent texts count as empty), in a
// process-wide 64-byte buffer valid until the next call.
const char *accountKeySuspendedForScope(const char *product, const char *cluster, const char *shard);
// The shard name followed by P, built once.
const char *accountProxyIdentity(void);
// A process-wide counter from 0: its value, then it grows by one.
uint32_t accountProxyNextID(void);

// ---- Key values ------------------------------------------------------------------------------

// The key with its scope token ("$PROXY:", "$CLUSTER:", "$ENV:" or an
// abbreviation of one, without case) replaced by the given name and ":"; an
// unknown token is dropped. A process-wide buffer, valid until the next call.
const char *AccountProxySubstituteKeyTokens(const char *key, const char *proxy, const char *cluster,
	const char *environment);
// A key without ":" is in scope; else it must start with "<proxy>:",
// "<cluster>:" or "<environment>:" (without case) of a name that is given.
bool accountProxyKeyInScope(const char *key, const char *proxy, const char *cluster, const char *environment);
// Evaluates the requirement tokens (postfix) against the key values. No
// tokens: met. A malformed requirement sets *error and is not met. Keys that
// "$" looked up are appended to keysUsed (copies) when it is given.
bool AccountProxyKeysMeetRequirements(AccountProxyKeyValueInfo *const *keyValues, const char *const *tokens,
	const char *proxy, const char *cluster, const char *environment, bool *error, char ***keysUsed);
// The value of the key (without case), or null.
const char *accountKeyValueFind(AccountProxyKeyValueInfo *const *keyValues, const char *key);
// The permission of the product (without case): for a shard, the entry whose
// "shard:" list (up to ";", split at spaces, commas and semicolons) names
// it, or whose whole permission string is it; without one the first entry.
AccountPermissionStruct *accountTicketFindPermission(const AccountTicket *ticket, const char *product);
AccountPermissionStruct *accountTicketFindPermissionForShard(const AccountTicket *ticket, const char *product,
	const char *shard);
// The account is suspended in one of the scopes of this program (all
// products, the product, its cluster, its shard) until a time still ahead.
bool accountIsSuspended(AccountProxyKeyValueInfo *const *keyValues);
// Splits a suspension key into product, cluster and shard (each emptied
// first, EStrings). False when the last part is not "Suspended", or (with
// the alert UNKOWN_ACCOUNT_SUSPENDED_KEY_FORMAT) when it has no readable
// form.
bool accountParseSuspendedKey(const char *key, char **product, char **cluster, char **shard);

// ---- Key-value cache -------------------------------------------------------------------------
// Records given to the cache are its own from then on.
bool accountKeyValueCacheAdd(AccountProxyKeyValueInfo *info);
bool accountKeyValueCacheSetAll(AccountProxyKeyValueInfo **infos);
AccountProxyKeyValueInfo *accountKeyValueCacheFind(const char *key);
bool accountKeyValueCacheRemove(const char *key);
void accountKeyValueCacheClear(void);

#ifdef __cplusplus
}
#endif
