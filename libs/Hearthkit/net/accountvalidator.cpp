// Account validators: one request at a time over a direct or a shared
// account link, answered through validatorPacketCallback.
#include "accountvalidator.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "packet.h"
#include "quickprintf.h"
#include "superassert.h"

#include "accountvalidator_h_ast.h"

static NetComm *sAccountComm;
// Created by the first accountValidatorGetShared; accountValidatorDestroy clears it when this
// validator is destroyed, so the next call builds a new one instead of returning freed memory.
static AccountValidator *sSharedValidator;
static char *sForcedTicketText;
static int sForcedTicketLoaded = -1; // the serial of the file read
// Keeps the "Unknown failure code" text for calls of accountGetFailureText without a validator;
// each new text frees the one before.
static char *sUnknownCodeText;
static uint32_t (*sTickSource)(void);

// Start times and timeout checks both read the clock here, so their difference has a meaning.
// Replacing the source while a request is under way mixes two clocks in its elapsed time.
static uint32_t now(void) { return sTickSource ? sTickSource() : GetTickCount(); }

void accountValidatorSetTickSource(uint32_t (*source)(void)) { sTickSource = source; }

NetComm *accountCommDefault(void)
{
	if (!sAccountComm)
		sAccountComm = commCreate(0, 1);
	return sAccountComm;
}

static char *dupText(const char *text) { return text ? (char *)hkMemDup(strlen(text) + 1, text) : NULL; }

static void freeText(char **text)
{
	hkFree(*text);
	*text = NULL;
}

// Zeroes the characters before the string is released; the order matters, as the memory is out of
// reach afterwards.
static void wipeEString(char **estr)
{
	if (*estr)
		memset(*estr, 0, strlen(*estr));
	estrDestroy(estr);
}

// Tests a range and so depends on the order of the state enum: a state added between Connecting
// and WaitingForTicket counts as a request under way, which can be abandoned or time out.
static bool isBusy(const AccountValidator *v)
{
	return v->state >= ACCOUNTVALIDATORSTATE_Connecting && v->state <= ACCOUNTVALIDATORSTATE_WaitingForTicket;
}

// Leaves v->link null in every case. Both callbacks compare v->link with the link they are called
// for, so later events of the removed link are ignored.
static void removeLink(AccountValidator *v, const char *reason)
{
	if (v->link)
		linkRemove_wReason(&v->link, reason);
	v->link = NULL;
}

// The owner becomes the link's user data, which is how both callbacks find their validator. For a
// shared link it must be the base, because answering searches from the base down to its children.
// A link returned here need not be connected yet; accountValidatorTick checks for that.
static NetLink *connectLink(AccountValidator *owner, int flags)
{
	NetLink *link = commConnectEx(accountCommDefault(), LINKTYPE_DEFAULT, flags, getAccountServer(),
		ACCOUNT_SERVER_PORT, validatorPacketCallback, NULL, validatorDisconnectCallback, 0, NULL, 0, __FILE__,
		__LINE__);
	if (link) {
		linkSetUserDataUnowned(link, owner);
		linkSetKeepAlive(link, 5);
	}
	return link;
}

AccountValidator *accountValidatorCreate(void) { return (AccountValidator *)hkCalloc(1, sizeof(AccountValidator)); }

static void releaseStrings(AccountValidator *v)
{
	freeText(&v->failureText);
	freeText(&v->unknownCodeText);
	estrDestroy(&v->accountName);
	wipeEString(&v->password);
	wipeEString(&v->ticketText);
	freeText(&v->text1);
	freeText(&v->text2);
	freeText(&v->text3);
}

// Frees the children along with v, so pointers to them end here too. A child destroyed alone
// leaves the link it shares with its parent open and is taken out of the parent's list.
void accountValidatorDestroy(AccountValidator *v)
{
	if (!v)
		return;
	// A base's link carries only it and its children, which go with it: left
	// open it would deliver answers to freed validators.
	if (!v->bPersistLink || !v->parent || v->link != v->parent->link)
		removeLink(v, "accountValidatorDestroy");
	releaseStrings(v);
	for (int i = eaSize(&v->children) - 1; i >= 0; i--) {
		AccountValidator *child = v->children[i];
		child->parent = NULL;
		if (child->link && child->link != v->link)
			removeLink(child, "accountValidatorDestroy"); // a direct link of its own
		child->link = NULL;
		releaseStrings(child);
		eaDestroy(&child->children);
		hkFree(child);
	}
	eaDestroy(&v->children);
	if (v->parent)
		eaFindAndRemove(&v->parent->children, v);
	if (v == sSharedValidator)
		sSharedValidator = NULL;
	hkFree(v);
}

// Called on a child, it works on the base and so cuts off the siblings as well. The result of the
// validator that owns the link is not touched; a caller that ends a request must set it.
void accountValidatorDestroyLink(AccountValidator *v)
{
	if (!v)
		return;
	if (v->parent) {
		accountValidatorDestroyLink(v->parent);
		return;
	}
	removeLink(v, "accountValidatorDestroyLink");
	v->state = ACCOUNTVALIDATORSTATE_Idle;
	for (int i = 0; i < eaSize(&v->children); i++) {
		AccountValidator *child = v->children[i];
		child->link = NULL;
		// The result is decided before the state is reset, since isBusy reads the state. A child
		// that had already finished keeps its result.
		if (isBusy(child))
			child->result = ACCOUNTVALIDATORRESULT_FAILED_CONN_TIMEOUT;
		child->state = ACCOUNTVALIDATORSTATE_Idle;
	}
}

// Switching the flag off closes nothing: an open link stays until a later request or finish
// removes it. Switching it on waits for the connection and can hold up the caller.
void accountValidatorSetPersistLink(AccountValidator *v, bool persist)
{
	v->bPersistLink = persist;
	if (!persist)
		return;
	if (!v->link)
		v->link = connectLink(v, accountPersistentLinkFlags());
	if (v->link) {
		// Repeated for a link that was already open before the call, so that its packets reach v.
		linkSetUserDataUnowned(v->link, v);
		linkSetKeepAlive(v->link, 5);
		linkConnectWait(&v->link, 5.0f);
	}
}

// The first call connects and may block. The validator is returned even if no link could be
// opened, so its link can be null.
AccountValidator *accountValidatorGetShared(void)
{
	if (!sSharedValidator) {
		sSharedValidator = accountValidatorCreate();
		accountValidatorSetPersistLink(sSharedValidator, true);
	}
	return sSharedValidator;
}

static bool checkBase(AccountValidator *base)
{
	return HK_CHECK(base && base->bPersistLink, "pBaseValidator->bPersistLink",
		"Base AccountValidator must have PersistLink set");
}

// Does not wait, unlike accountValidatorSetPersistLink: the returned link may still be connecting,
// and null means it could not be opened.
NetLink *accountValidatorEnsureBaseLink(AccountValidator *base)
{
	if (!checkBase(base))
		return NULL;
	if (!base->link)
		base->link = connectLink(base, accountPersistentLinkFlags());
	return base->link;
}

AccountValidator *accountValidatorCreateChild(AccountValidator *base)
{
	if (!checkBase(base))
		return NULL;
	AccountValidator *child = accountValidatorCreate();
	// With the flag set, finish, abandon and a timeout of this child leave the base's link open
	// for the others.
	child->bPersistLink = true;
	if (!base->link)
		base->link = connectLink(base, accountPersistentLinkFlags());
	if (!base->link) {
		hkFree(child);
		return NULL;
	}
	child->link = base->link;
	child->parent = base;
	eaPush(&base->children, child);
	return child;
}

// Each validation gets a child of its own, so several can run at once over one link; answers are
// told apart by account id. The caller gets null when the base has no link.
AccountValidator *accountValidatorChildTicketValidate(AccountValidator *base, uint32_t accountId, uint32_t ticketId)
{
	AccountValidator *child = accountValidatorCreateChild(base);
	if (child)
		accountValidatorTicketValidate(child, accountId, ticketId);
	return child;
}

// Only records the request and copies the texts. Nothing is sent until accountValidatorTick finds
// the link connected, even if it already is.
static AccountValidator *childRequest(AccountValidator *base, AccountValidatorRequest kind, uint32_t accountId,
	const char *text1, const char *text2, const char *text3, uint32_t number)
{
	AccountValidator *child = accountValidatorCreateChild(base);
	if (!child)
		return NULL;
	child->requestKind = kind;
	child->accountId = accountId;
	child->text1 = dupText(text1);
	child->text2 = dupText(text2);
	child->text3 = dupText(text3);
	child->number = number;
	child->result = ACCOUNTVALIDATORRESULT_STILL_PROCESSING;
	child->startTick = now();
	child->state = ACCOUNTVALIDATORSTATE_Connecting;
	return child;
}

AccountValidator *accountValidatorChildGenerateOneTimeCode(AccountValidator *base, uint32_t accountId,
	const char *text1, uint32_t number)
{
	return childRequest(base, ACCOUNTVALIDATORREQUEST_GenerateOneTimeCode, accountId, text1, NULL, NULL, number);
}

AccountValidator *accountValidatorChildSaveNextMachine(AccountValidator *base, uint32_t accountId,
	const char *text1, const char *text3, uint32_t number)
{
	return childRequest(base, ACCOUNTVALIDATORREQUEST_SaveNextMachine, accountId, text1, NULL, text3, number);
}

AccountValidator *accountValidatorChildOneTimeCode(AccountValidator *base, uint32_t accountId, const char *text1,
	const char *text2, const char *text3, uint32_t number)
{
	return childRequest(base, ACCOUNTVALIDATORREQUEST_OneTimeCode, accountId, text1, text2, text3, number);
}

// The result stays as it was, so the callers set a new one right after.
static void abandon(AccountValidator *v, const char *reason)
{
	if (isBusy(v)) {
		if (!v->bPersistLink)
			removeLink(v, reason);
		v->state = ACCOUNTVALIDATORSTATE_Idle;
	}
}

// Starts a login that then runs in steps: the tick asks for the salt, the salt reply sends the
// salted password, and a ticket or failure message ends it. Name and password are copied.
void accountValidatorRequestTicket(AccountValidator *v, const char *accountName, const char *password)
{
	abandon(v, "accountValidatorRequestTicket");
	// Refused before any link is opened and reported like a rejected login: a password of 127
	// characters passes, one of 128 does not.
	if (!accountName || !password || strlen(password) >= 128) {
		v->state = ACCOUNTVALIDATORSTATE_Idle;
		v->result = ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED;
		return;
	}
	v->result = ACCOUNTVALIDATORRESULT_STILL_PROCESSING;
	// A login goes on a direct link of its own. A child leaves the base's
	// link to the base; a base closes its own, children informed.
	if (v->parent)
		v->link = NULL;
	else if (v->bPersistLink && v->link)
		accountValidatorDestroyLink(v);
	else
		removeLink(v, "accountValidatorRequestTicket");
	v->link = connectLink(v, accountDirectLinkFlags());
	if (!v->link) {
		v->state = ACCOUNTVALIDATORSTATE_Idle;
		v->result = ACCOUNTVALIDATORRESULT_FAILED_GENERIC;
		return;
	}
	estrCopy2(&v->accountName, accountName);
	wipeEString(&v->password);
	estrCopy2(&v->password, password);
	v->requestKind = ACCOUNTVALIDATORREQUEST_Login;
	v->startTick = now();
	v->state = ACCOUNTVALIDATORSTATE_Connecting;
}

// A validator with a persistent link uses the link it has and opens none: without one it fails at
// once. accountValidatorRetryTicketValidate renews a child's link first for that reason.
void accountValidatorTicketValidate(AccountValidator *v, uint32_t accountId, uint32_t ticketId)
{
	abandon(v, "accountValidatorTicketValidate");
	v->result = ACCOUNTVALIDATORRESULT_STILL_PROCESSING;
	if (!v->bPersistLink) {
		removeLink(v, "accountValidatorTicketValidate");
		v->link = connectLink(v, accountDirectLinkFlags());
	}
	if (!v->link) {
		v->state = ACCOUNTVALIDATORSTATE_Idle;
		v->result = ACCOUNTVALIDATORRESULT_FAILED_GENERIC;
		return;
	}
	v->accountId = accountId;
	v->ticketId = ticketId;
	v->requestKind = ACCOUNTVALIDATORREQUEST_ValidateTicket;
	v->startTick = now();
	v->state = ACCOUNTVALIDATORSTATE_Connecting;
}

// Repeats the validation with the ids kept from the last request. A child takes the base's present
// link, since its own pointer is cleared when the shared link goes down.
void accountValidatorRetryTicketValidate(AccountValidator *v)
{
	if (v->parent && v->bPersistLink) {
		AccountValidator *base = v->parent;
		if (!base->link)
			base->link = connectLink(base, accountPersistentLinkFlags());
		v->link = base->link;
	}
	accountValidatorTicketValidate(v, v->accountId, v->ticketId);
}

// Does not set the result; callers store it first. A direct link is closed here, so nothing may
// use it afterwards.
static void finish(AccountValidator *v, const char *reason)
{
	v->state = ACCOUNTVALIDATORSTATE_Idle;
	wipeEString(&v->password);
	if (!v->bPersistLink)
		removeLink(v, reason);
}

static void tickChildren(AccountValidator *v)
{
	for (int i = eaSize(&v->children) - 1; i >= 0; i--)
		accountValidatorTick(v->children[i]);
}

static bool applyForcedTicket(AccountValidator *v)
{
	const char *file = accountForcedTicketFile();
	if (!file)
		return false;
	// The file is read again only when the serial has changed, not on each tick.
	if (sForcedTicketLoaded != accountForcedTicketSerial()) {
		int len = 0;
		char *data = (char *)fileAlloc(file, &len);
		sForcedTicketLoaded = accountForcedTicketSerial();
		hkFree(sForcedTicketText);
		if (!data)
			Errorf(1, __FILE__, __LINE__, "The forced account ticket file %s cannot be read", file);
		// One zeroed byte more than the data ends the text. A file that cannot be read gives an
		// empty text, which counts as a failed login below.
		sForcedTicketText = (char *)hkCalloc(1, (size_t)len + 1);
		if (data)
			memcpy(sForcedTicketText, data, (size_t)len);
		hkFree(data);
	}
	if (sForcedTicketText[0]) {
		estrCopy2(&v->ticketText, sForcedTicketText);
		v->result = ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_SUCCESS;
	} else {
		v->result = ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED;
		v->failureCode = LOGINFAILURECODE_NotFound;
		freeText(&v->failureText);
		v->failureText = dupText("Test login failure");
	}
	v->state = ACCOUNTVALIDATORSTATE_Idle;
	if (!v->bPersistLink)
		removeLink(v, "accountValidatorTick");
	tickChildren(v);
	return true;
}

// Has to be called repeatedly: it sends the first message once the link is up and ends requests
// that take too long. Ticking a base ticks its children too.
void accountValidatorTick(AccountValidator *v)
{
	if (!v)
		return;
	applyForcedTicket(v);
	// Elapsed times are unsigned differences and survive the wrap of the counter: a start of
	// 0xFFFFFF00 and a present of 0x00000100 give 0x200, or 512 ms. A start tick of 0 switches the
	// timeout off.
	uint32_t t = now();
	bool timedOut = false;
	if (v->state == ACCOUNTVALIDATORSTATE_Connecting) {
		if (linkConnected(v->link)) {
			switch (v->requestKind) {
			case ACCOUNTVALIDATORREQUEST_ValidateTicket:
				accountSendLoginValidate(v->link, v->accountId, v->ticketId);
				v->state = ACCOUNTVALIDATORSTATE_WaitingForTicket;
				break;
			case ACCOUNTVALIDATORREQUEST_Login:
				accountSendSaltRequest(v->link, v->accountName);
				v->state = ACCOUNTVALIDATORSTATE_WaitingForSalt;
				break;
			// No answer is awaited: the result is final as soon as the message is handed to the
			// link and says nothing about the server's view of it.
			case ACCOUNTVALIDATORREQUEST_GenerateOneTimeCode:
				accountSendGenerateOneTimeCode(v->link, v->accountId, v->number, v->text1);
				v->state = ACCOUNTVALIDATORSTATE_Sent;
				v->result = ACCOUNTVALIDATORRESULT_OTC_GENERATED;
				break;
			case ACCOUNTVALIDATORREQUEST_OneTimeCode:
				accountSendOneTimeCode(v->link, v->accountId, v->text1, v->text2, v->text3 ? v->text3 : "", v->number);
				v->state = ACCOUNTVALIDATORSTATE_WaitingForTicket;
				break;
			case ACCOUNTVALIDATORREQUEST_SaveNextMachine:
				accountSendSaveNextMachine(v->link, v->accountId, v->text1, v->text3, v->number);
				v->state = ACCOUNTVALIDATORSTATE_Sent;
				v->result = ACCOUNTVALIDATORRESULT_SAVENEXTMACHINE_SUCCESS;
				break;
			}
		} else if (v->startTick && t - v->startTick > ACCOUNT_VALIDATOR_CONNECT_MS) {
			v->state = ACCOUNTVALIDATORSTATE_Idle;
			v->result = ACCOUNTVALIDATORRESULT_FAILED_CONN_TIMEOUT;
			timedOut = true;
		}
	} else if (isBusy(v)) {
		// Only a request under way times out: a finished result stays.
		if (v->startTick && t - v->startTick > ACCOUNT_VALIDATOR_ANSWER_MS) {
			// The answer limit runs from the same start tick as the connect limit, so time spent
			// connecting counts towards it.
			v->state = ACCOUNTVALIDATORSTATE_Idle;
			v->result = ACCOUNTVALIDATORRESULT_FAILED_GENERIC;
			timedOut = true;
		}
	}
	// A persistent link stays open, as other requests may be using it. The children are not ticked
	// in this call.
	if (timedOut) {
		wipeEString(&v->password);
		if (!v->bPersistLink)
			accountValidatorDestroyLink(v);
		return;
	}
	tickChildren(v);
}

bool accountValidatorIsDone(const AccountValidator *v)
{
	return v->result != ACCOUNTVALIDATORRESULT_STILL_PROCESSING;
}

AccountValidatorResult accountValidatorGetResult(const AccountValidator *v) { return v->result; }

uint32_t accountValidatorGetFailureCode(const AccountValidator *v) { return v->failureCode; }

const char *accountGetFailureText(AccountValidator *v, uint32_t code)
{
	static const char *const kTexts[] = {
		NULL,
		NULL,
		"Invalid username or password.",
		"Invalid username or password.",
		"Too many attempts; please try again later.",
		"This account has been disabled.",
		"No Veldane account linked to Amberline credentials.",
		"Invalid login ticket.",
		"Please log in using your Amberline account name.",
		NULL,
		"This account has been banned.",
		"Invalid username or password.",
		"This account must be linked to a Amberline account to log in.",
		"Authentication failed.",
		"Timed out connecting to authentication server.",
	};
	// The table covers codes 0 to 14, some without a text. Code 4 gives its entry; code 9 is in
	// range but null, and 20 is past the end, so both give "Unknown failure code: " and the
	// number.
	if (code < sizeof(kTexts) / sizeof(kTexts[0]) && kTexts[code])
		return kTexts[code];
	char text[64];
	quick_sprintf(text, sizeof(text), "Unknown failure code: %u", code);
	// The built text lives until the next unknown code for the same validator, or until that
	// validator is destroyed.
	char **slot = v ? &v->unknownCodeText : &sUnknownCodeText;
	freeText(slot);
	*slot = dupText(text);
	return *slot;
}

const char *accountValidatorGetFailureReason(AccountValidator *v)
{
	// A text sent by the server goes before the one derived from the code.
	if (v->failureText)
		return v->failureText;
	return accountGetFailureText(v, v->failureCode);
}

bool accountValidatorGetTicket(const AccountValidator *v, char **estr)
{
	// Without a ticket the caller's string is left unchanged.
	if (!v->ticketText || !v->ticketText[0])
		return false;
	estrCopy2(estr, v->ticketText);
	return true;
}

AccountValidator ***accountValidatorGetChildren(AccountValidator *v) { return &v->children; }

// Detaches the child without freeing it. Destroying v no longer reaches it, so the caller has to
// destroy it.
void accountValidatorRemoveChild(AccountValidator *v, AccountValidator *child)
{
	if (eaFindAndRemove(&v->children, child) >= 0)
		child->parent = NULL;
}

// The validator among v and its children (v first, then the children from
// the last) that asked for accountId and waits for an answer.
static AccountValidator *answering(AccountValidator *v, uint32_t accountId)
{
	// Requiring the waiting state means a late or repeated answer finds no taker and is dropped.
	// Of two waiting children with the same account id, the one added last is served first.
	if (v->accountId == accountId && v->state == ACCOUNTVALIDATORSTATE_WaitingForTicket)
		return v;
	for (int i = eaSize(&v->children) - 1; i >= 0; i--) {
		AccountValidator *c = v->children[i];
		if (c->accountId == accountId && c->state == ACCOUNTVALIDATORSTATE_WaitingForTicket)
			return c;
	}
	return NULL;
}

// Fields are taken from the packet in sequence, so the reads in each case must keep their order.
void validatorPacketCallback(Packet *pak, int cmd, NetLink *link, void *userData)
{
	AccountValidator *v = (AccountValidator *)linkGetUserData(link);
	(void)userData;
	// Only the account server on this validator's own link answers it.
	if (!v || v->link != link)
		return;
	switch (cmd) {
	case FROM_ACCOUNTSERVER_LOGIN_TICKET: {
		const char *text = pktGetStringTemp(pak);
		AccountValidator *who = v;
		// With an account id the ticket goes to whoever asked for that account; without one it
		// goes to the owner of the link.
		if (accountPktHasU32(pak))
			who = answering(v, pktGetBits(pak, 32));
		if (!who)
			return;
		estrCopy2(&who->ticketText, text ? text : "");
		who->result = ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_SUCCESS;
		finish(who, "validatorPacketCallback");
		break;
	}
	case FROM_ACCOUNTSERVER_LOGIN_FAILED:
	case FROM_ACCOUNTSERVER_LOGIN_FAILED_NEW:
	case FROM_ACCOUNTSERVER_LOGIN_FAILED_CODE:
	case FROM_ACCOUNTSERVER_LOGIN_FAILED_CODE_OPT: {
		uint32_t code = 0;
		const char *text = NULL;
		AccountValidator *who = v;
		if (cmd == FROM_ACCOUNTSERVER_LOGIN_FAILED_CODE_OPT && accountPktHasU32(pak)) {
			// Remembered on the link's owner, because it changes how a later LOGIN_FAILED is read:
			// as a text with an optional account id after it.
			v->newReplyFormat = true;
			code = pktGetBits(pak, 32);
		} else if (cmd == FROM_ACCOUNTSERVER_LOGIN_FAILED && v->newReplyFormat && accountPktHasU32(pak)) {
			text = pktGetStringTemp(pak);
			if (accountPktHasU32(pak))
				who = answering(v, pktGetBits(pak, 32));
			if (!who)
				return;
		} else if (cmd == FROM_ACCOUNTSERVER_LOGIN_FAILED_CODE) {
			v->newReplyFormat = true;
			code = pktGetBits(pak, 32);
		} else if (!v->newReplyFormat) {
			text = pktGetStringTemp(pak);
		}
		who->result = ACCOUNTVALIDATORRESULT_SUCCESS_AUTH_FAILED;
		who->failureCode = code;
		// The old text is dropped even when no new one came; otherwise
		// accountValidatorGetFailureReason would return it instead of the new code's text.
		freeText(&who->failureText);
		who->failureText = dupText(text);
		finish(who, "validatorPacketCallback");
		break;
	}
	case FROM_ACCOUNTSERVER_LOGIN_VALIDATE:
	case FROM_ACCOUNTSERVER_LOGIN_VALIDATE_NEW:
		// The server names the account and ticket here. Storing the account id and waiting for the
		// ticket lets answering match the ticket message that carries this id.
		v->accountId = pktGetBits(pak, 32);
		v->ticketId = pktGetBits(pak, 32);
		accountSendLoginValidate(link, v->accountId, v->ticketId);
		v->state = ACCOUNTVALIDATORSTATE_WaitingForTicket;
		break;
	case FROM_ACCOUNTSERVER_ONETIMECODE_RESULT: {
		uint32_t outcome = pktGetBits(pak, 32);
		AccountValidator *who = answering(v, pktGetBits(pak, 32));
		if (!who)
			return;
		who->result = outcome == 1 ? ACCOUNTVALIDATORRESULT_OTC_SUCCESS : ACCOUNTVALIDATORRESULT_OTC_FAILED;
		finish(who, "validatorPacketCallback");
		break;
	}
	case FROM_ACCOUNTSERVER_NVPSTRUCT_LOGIN_SALT: {
		char fixedSalt[1024];
		uint32_t salt = 0;
		// A salt reply is of use only while a login is pending; finish and timeouts have wiped the
		// password by then.
		if (!v->accountName || !v->password)
			return;
		if (!accountReadSaltReply(pak, v->accountName, &salt, fixedSalt, sizeof(fixedSalt)))
			return;
		accountSendSaltedLogin(link, v->accountName, v->password, false, salt, fixedSalt, false, NULL);
		// The salted login is sent and no later step needs the password.
		wipeEString(&v->password);
		v->state = ACCOUNTVALIDATORSTATE_WaitingForLoginReply;
		break;
	}
	default:
		break;
	}
}

void validatorDisconnectCallback(NetLink *link, void *userData)
{
	AccountValidator *v = (AccountValidator *)linkGetUserData(link);
	(void)userData;
	if (!v || v->link != link)
		return;
	removeLink(v, "validatorDisconnectCallback");
	// The children share the pointer to the link just removed, so it is cleared before anything
	// can use it.
	for (int i = 0; i < eaSize(&v->children); i++)
		v->children[i]->link = NULL;
	// Only requests under way become failures; results already reached stay readable after the
	// disconnect.
	if (isBusy(v))
		v->result = ACCOUNTVALIDATORRESULT_FAILED_GENERIC;
	v->state = ACCOUNTVALIDATORSTATE_Idle;
	wipeEString(&v->password);
	for (int i = 0; i < eaSize(&v->children); i++) {
		AccountValidator *c = v->children[i];
		if (isBusy(c))
			c->result = ACCOUNTVALIDATORRESULT_FAILED_GENERIC;
		c->state = ACCOUNTVALIDATORSTATE_Idle;
	}
}
