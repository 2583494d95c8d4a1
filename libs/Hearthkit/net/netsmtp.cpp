// SMTP client: the message text, the dialogue state machine over a raw link,
// synchronous sending and the background sender.
#include <winsock2.h>
#include <windows.h>

#include "netsmtp.h"

#include <string.h>
#include <wine/exception.h>

#include "ThreadManager.h"
#include "alerts.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "fifo.h"
#include "file.h"
#include "logging.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "quickprintf.h"
#include "rand.h"
#include "stackwalk.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserclone.h"
#include "timing.h"
#include "utils.h"

#include "netsmtp_h_ast.h"


// Builds mail text and delivers it by SMTP over a raw link, either blocking the caller or on one
// background thread. The link callbacks only store received bytes and note the connection;
// smtpClientTick takes replies out of that buffer, and goodReply answers each accepted one with
// the next command. smtpSendMessageRequest drives a whole dialogue by calling the tick in a loop.
// Background requests are cloned into one FIFO, sent in turn by the worker, and come back through
// a second FIFO whose callbacks run inside smtpBgProcessResults. A message has to be queued before
// the first tick, because a client with an empty queue counts as finished.
char *gMailServer;
AUTO_CMD_ESTRING(gMailServer, MailServer) ACMD_ACCESSLEVEL(9);
// Seconds for which further failure alerts are held back after one was raised.
int gEmailFailAlertThrottle = 900;
AUTO_CMD_INT(gEmailFailAlertThrottle, EmailFailAlertThrottle) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0);
// Seconds a dialogue may stay in one state; setState restarts the count, so this bounds the wait
// for each step and not the whole send.
int gSmtpStateChangeTimeout = 60;

// Null counts as having no line break, so optional fields can be passed unchecked.
static bool hasLineBreak(const char *text)
{
	return text && strpbrk(text, "\r\n") != NULL;
}

// A header value may fold onto further lines ("\r\n" and a blank or tab);
// any other CR or LF would start a header or the body of its own.
static bool headerValueSafe(const char *value)
{
	// "a\r\n b" passes as a folded value, while "a\r\nb", a lone CR and a lone LF are refused. The
	// tests stop at the first mismatch, so p[2] is read only after p[1] proved to be LF and never
	// lies past the terminator.
	for (const char *p = value; p && *p; p++) {
		if (*p == '\n')
			return false;
		if (*p == '\r') {
			if (p[1] != '\n' || (p[2] != ' ' && p[2] != '\t'))
				return false;
			// Steps over the LF just checked; otherwise the next round would refuse it as a bare
			// one.
			p++;
		}
	}
	return true;
}

// An empty setting counts as unset, so clearing the variable brings the default host back.
static const char *relayHost(void)
{
	return gMailServer && *gMailServer ? gMailServer : SMTP_DEFAULT_RELAY_HOST;
}

// ---- Field-table events ------------------------------------------------------------------

static void freeHeaderValue(void *value) { StructFreeString((char *)value); }

// Event 7 fills in what the setters and the text builder rely on: a header table and a sender.
// Event 6 releases the header values, which smtpMessageSetHeader allocated one by one, together
// with the table.
static int smtpMessageFixup(SMTPMessage *message, int eventType, void *extra)
{
	(void)extra;
	if (!message)
		return 1;
	if (eventType == 7) {
		if (!message->headers)
			message->headers = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
		if (!message->from)
			message->from = StructAllocString(SMTP_DEFAULT_FROM);
	} else if (eventType == 6 && message->headers) {
		stashTableDestroyEx(message->headers, NULL, freeHeaderValue);
		message->headers = NULL;
	}
	return 1;
}
AUTO_FIXUPFUNC(smtpMessageFixup, SMTPMessage);

static int smtpMessageRequestFixup(SMTPMessageRequest *request, int eventType, void *extra)
{
	(void)extra;
	if (request && eventType == 7) {
		// The relay host is copied into the request here, so a later change of gMailServer does
		// not reach a request that already has its server.
		if (!request->from)
			request->from = StructAllocString(SMTP_DEFAULT_FROM);
		if (!request->server)
			request->server = StructAllocString(relayHost());
	}
	return 1;
}
AUTO_FIXUPFUNC(smtpMessageRequestFixup, SMTPMessageRequest);

// ---- Messages ------------------------------------------------------------------------------

SMTPMessage *smtpMessageCreate(void)
{
	return (SMTPMessage *)StructCreate(parse_SMTPMessage);
}

void smtpMessageDestroy(SMTPMessage *message)
{
	if (message)
		StructDestroy(parse_SMTPMessage, message);
}

// The address with "@" and the default mail domain when it has no '@'.
static char *fullAddress(const char *address)
{
	char *out = NULL;
	if (strchr(address, '@'))
		estrCopy2(&out, address);
	else
		estrPrintf(&out, "%s@%s", address, SMTP_DEFAULT_MAIL_DOMAIN);
	return out;
}

// Stores a copy of value under name, replacing any earlier one, so a name occurs once in the text.
// A name with a colon or line break is refused, since it would change where the header's name
// ends. On false the table is unchanged; a null value is stored as an empty string.
bool smtpMessageSetHeader(SMTPMessage *message, const char *name, const char *value)
{
	if (!message || !name || !*name || hasLineBreak(name) || !headerValueSafe(value) || strchr(name, ':'))
		return false;
	void *old = NULL;
	// The old string is taken out and freed first, as overwriting the entry would lose the only
	// pointer to it.
	if (stashRemovePointer(message->headers, name, &old))
		StructFreeString((char *)old);
	stashAddPointer(message->headers, name, StructAllocString(value ? value : ""), true);
	return true;
}

// The result points at the table's own string and is gone once the same header is set again.
const char *smtpMessageGetHeader(SMTPMessage *message, const char *name)
{
	void *value = NULL;
	if (!message || !stashFindPointer(message->headers, name, &value))
		return NULL;
	return (const char *)value;
}

// Sets both places a sender appears: message->from for the MAIL FROM command and the "From" header
// for the reader. On false neither has changed.
bool smtpMessageSetFrom(SMTPMessage *message, const char *displayName, const char *address)
{
	if (!message || !address || hasLineBreak(address) || hasLineBreak(displayName))
		return false;
	char *full = fullAddress(address);
	StructFreeString(message->from);
	message->from = StructAllocString(full);
	char *header = NULL;
	estrPrintf(&header, "%s <%s>", displayName ? displayName : "", full);
	smtpMessageSetHeader(message, "From", header);
	estrDestroy(&header);
	estrDestroy(&full);
	return true;
}

// Adds the address to the list used for RCPT TO and, when headerName is given, to that visible
// header. With a null headerName the recipient still gets the mail but no header shows it, as for
// a blind copy.
bool smtpMessageAddRecipient(SMTPMessage *message, const char *headerName, const char *displayName,
	const char *address)
{
	if (!message || !address || !*address)
		return false;
	if (hasLineBreak(address) || hasLineBreak(displayName) || hasLineBreak(headerName))
		return false;
	char *full = fullAddress(address);
	eaPush(&message->recipients, StructAllocString(full));
	if (headerName) {
		const char *old = smtpMessageGetHeader(message, headerName);
		char *value = NULL;
		// The old value is copied into the new string before smtpMessageSetHeader frees it. A
		// second recipient turns "A <a@x>" into "A <a@x>, B <b@x>".
		if (old && *old)
			estrPrintf(&value, "%s, ", old);
		estrConcatf(&value, "%s <%s>", displayName ? displayName : "", full);
		smtpMessageSetHeader(message, headerName, value);
		estrDestroy(&value);
	}
	estrDestroy(&full);
	return true;
}

SMTPMessagePart *smtpMessagePartCreate(const char *type, const char *charset, const char *encoding,
	const char *disposition, const char *content)
{
	SMTPMessagePart *part = (SMTPMessagePart *)StructCreate(parse_SMTPMessagePart);
	char *text = NULL;
	// Type and charset become one header value: "text/plain" with "utf-8" gives text/plain;
	// charset="utf-8".
	estrCopy2(&text, type ? type : "");
	if (charset)
		estrConcatf(&text, "; charset=\"%s\"", charset);
	part->type = StructAllocString(text);
	estrDestroy(&text);
	part->encoding = StructAllocString(encoding);
	part->disposition = disposition ? StructAllocString(disposition) : NULL;
	part->content = StructAllocString(content ? content : "");
	return part;
}

// The message stores the pointer itself, not a copy, so the caller must not go on to free the
// part.
void smtpMessageAddPart(SMTPMessage *message, SMTPMessagePart *part)
{
	if (message && part)
		eaPush(&message->parts, part);
}

// Reads the whole file and adds it as a base64 part. The suggested name stands between quotes in
// the disposition header, so a quote or line break in it is refused. The message is unchanged when
// false is returned.
bool smtpMessageAttachFile(SMTPMessage *message, const char *path, const char *suggestedName,
	const char *mimeType)
{
	if (!message || !path || !suggestedName || hasLineBreak(suggestedName) || hasLineBreak(mimeType) ||
		strchr(suggestedName, '"'))
		return false;
	int length = 0;
	void *bytes = fileAlloc(path, &length);
	if (!bytes)
		return false;
	char *content = NULL;
	estrAppendBase64(&content, bytes, length);
	hkFree(bytes);
	char *disposition = NULL;
	estrPrintf(&disposition, "attachment;\r\n filename=\"%s\"", suggestedName);
	smtpMessageAddPart(message, smtpMessagePartCreate(mimeType ? mimeType : "application/octet-stream", NULL,
									"base64", disposition, content ? content : ""));
	estrDestroy(&disposition);
	estrDestroy(&content);
	return true;
}

static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const kMonths[] = {
	"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// biasMinutes is the amount to add to local time to get UTC, so its sign is the reverse of the
// printed one: 420 prints "-0700" and -330 prints "+0530". The magnitude is split without its
// sign, keeping a minus out of the digits.
void smtpFormatDate(char **out, const SYSTEMTIME *local, int biasMinutes)
{
	unsigned offset = (unsigned)(biasMinutes < 0 ? -biasMinutes : biasMinutes);
	// wMonth runs from 1 to 12: January gives (1 + 11) % 12 = 0 and December 23 % 12 = 11. The
	// remainders also keep both table indexes in range for odd input.
	estrPrintf(out, "%s, %02u %s %u %02u:%02u:%02u %c%02u%02u", kDays[local->wDayOfWeek % 7], local->wDay,
		kMonths[(local->wMonth + 11) % 12], local->wYear, local->wHour, local->wMinute, local->wSecond,
		biasMinutes > 0 ? '-' : '+', offset / 60, offset % 60);
}

// DaylightBias is relative to Bias: 480 with -60 gives 420 while daylight time is in force. For
// any other zone id Bias is returned alone.
int smtpZoneBias(const TIME_ZONE_INFORMATION *tz, unsigned long zoneId)
{
	int bias = (int)tz->Bias;
	if (zoneId == TIME_ZONE_ID_DAYLIGHT)
		bias += (int)tz->DaylightBias;
	return bias;
}

static void addDateHeader(SMTPMessage *message)
{
	SYSTEMTIME local;
	GetLocalTime(&local);
	TIME_ZONE_INFORMATION tz;
	DWORD zone = GetTimeZoneInformation(&tz);
	char *date = NULL;
	smtpFormatDate(&date, &local, smtpZoneBias(&tz, zone));
	smtpMessageSetHeader(message, "Date", date);
	estrDestroy(&date);
}

// Every line that starts with '.' gets a second one, so the data ends only
// at the terminator the client writes.
static void dotStuff(char **text)
{
	// A line starts at the beginning of the text or right after CR LF. The length is read again
	// each round because insertions make the text grow.
	uint32_t i = 0;
	while (i < estrLength(text)) {
		if ((*text)[i] == '.' && (i == 0 || ((*text)[i - 1] == '\n' && i >= 2 && (*text)[i - 2] == '\r'))) {
			estrInsert(text, i, ".", 1);
			// Passes both the inserted dot and the original: in "a\r\n.b" the dot at 3 becomes two
			// and the scan goes on at 5, the "b". Advancing by one would meet the original dot
			// again, though no longer at a line start.
			i += 2;
			continue;
		}
		i++;
	}
}

// Writes headers, a blank line and the body into *out, replacing what was there. It also changes
// the message: content headers are set from the parts, and a missing Date is added, which a later
// build then keeps. Fails without touching *out when there are no recipients or no parts.
bool smtpMessageBuildText(SMTPMessage *message, char **out)
{
	if (!eaSize(&message->recipients)) {
		Errorf(1, __FILE__, __LINE__, "Cannot send a message with no recipients");
		return false;
	}
	int parts = eaSize(&message->parts);
	if (!parts) {
		Errorf(1, __FILE__, __LINE__, "Cannot send a message with no contents");
		return false;
	}
	char *boundary = NULL;
	if (parts > 1) {
		// Eight random numbers of one to eight hex digits each make a separator of 8 to 64
		// characters, unlikely to occur inside a part and within the 70 that MIME allows.
		for (int i = 0; i < 8; i++)
			estrConcatf(&boundary, "%x", randomU32Seeded(NULL, RandType_LCG));
		char *type = NULL;
		estrPrintf(&type, "multipart/alternative;\r\n boundary=\"%s\"", boundary);
		smtpMessageSetHeader(message, "Content-Type", type);
		estrDestroy(&type);
	} else {
		// A single part needs no separator, so its type and encoding become headers of the message
		// itself; boundary stays null and selects the plain body below.
		smtpMessageSetHeader(message, "Content-Type", message->parts[0]->type);
		smtpMessageSetHeader(message, "Content-Transfer-Encoding", message->parts[0]->encoding);
	}
	if (!smtpMessageGetHeader(message, "Date"))
		addDateHeader(message);

	estrClear(out);
	StashTableIterator it;
	StashElement e;
	stashGetIterator(message->headers, &it);
	while (stashGetNextElement(&it, &e))
		estrConcatf(out, "%s: %s\r\n", stashElementGetStringKey(e), (const char *)stashElementGetPointer(e));
	// The empty line ends the headers; what follows is body.
	estrConcatStatic(out, "\r\n");
	if (boundary) {
		// Parts are written last added first. smtpSendMessageRequest adds the HTML before its
		// plain alternative, so the plain text comes out first and the HTML after it, the order in
		// which multipart/alternative readers prefer the later form.
		for (int i = parts - 1; i >= 0; i--) {
			SMTPMessagePart *part = message->parts[i];
			estrConcatf(out, "--%s\r\n", boundary);
			estrConcatf(out, "Content-Type: %s\r\n", part->type ? part->type : "");
			estrConcatf(out, "Content-Transfer-Encoding: %s\r\n", part->encoding ? part->encoding : "");
			if (part->disposition && *part->disposition)
				estrConcatf(out, "Content-Disposition: %s\r\n", part->disposition);
			estrConcatf(out, "\r\n%s\r\n", part->content ? part->content : "");
		}
		// The two trailing dashes mark the end of the last part.
		estrConcatf(out, "--%s--\r\n", boundary);
	} else {
		estrConcatf(out, "%s\r\n", message->parts[0]->content ? message->parts[0]->content : "");
	}
	estrDestroy(&boundary);
	dotStuff(out);
	return true;
}

// ---- The dialogue --------------------------------------------------------------------------

static void setState(SmtpClient *client, SmtpState state)
{
	client->state = state;
	client->stateTime = timeSecondsSince2000();
}

// Appends the bytes and does nothing else: a reply may arrive split over several packets or
// together with others, so cutting it into lines is left to takeReply.
static void smtpLinkReceived(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)cmd;
	(void)link;
	SmtpClient *client = (SmtpClient *)userData;
	int size = 0;
	uint8_t *bytes = pktGetRemainingData(pak, &size);
	pktSkipToEnd(pak);
	if (client && size > 0)
		estrConcat(&client->recvBuf, bytes, (uint32_t)size);
}

static void smtpLinkConnected(NetLink *link, void *userData)
{
	SmtpClient *client = (SmtpClient *)userData;
	// User data is null once smtpClientCleanupConnection has detached the client.
	if (!client)
		return;
	client->link = link;
	estrClear(&client->recvBuf);
	setState(client, SMTP_CONNECTED);
}

// The tick sees the disconnect once the replies that came before it are
// taken, and fails the dialogue with its reason.
static void smtpLinkDisconnected(NetLink *link, void *userData)
{
	(void)link;
	(void)userData;
}

// Starts the connection and returns before it is established; the dialogue moves only when the
// comm is monitored and the client ticked. A null or empty host means the relay host. A comm
// passed in stays the caller's, while one created here is destroyed with the client. On failure
// null is returned and errorOut, if given, receives the link layer's text.
SmtpClient *smtpClientCreate(NetComm *comm, const char *host, char **errorOut)
{
	if (!host || !*host)
		host = relayHost();
	SmtpClient *client = (SmtpClient *)hkCalloc(1, sizeof(SmtpClient));
	if (!comm) {
		comm = commCreate(0, 0);
		client->ownsComm = 1;
	}
	client->comm = comm;
	char error[1024] = "";
	client->link = commConnectEx(comm, 0x212, LINK_RAW, host, SMTP_PORT, smtpLinkReceived, smtpLinkConnected,
		smtpLinkDisconnected, 0, error, sizeof(error), __FILE__, __LINE__);
	if (!client->link) {
		if (errorOut)
			estrCopy2(errorOut, error);
		if (client->ownsComm)
			commDestroy(&client->comm);
		hkFree(client);
		return NULL;
	}
	linkSetUserDataUnowned(client->link, client);
	setState(client, SMTP_CONNECTING);
	return client;
}

// Keeps the pointer and takes no ownership: the message must outlive its time in the queue, and
// the caller destroys it afterwards.
bool smtpClientQueueMessage(SmtpClient *client, SMTPMessage *message)
{
	eaPush(&client->queue, message);
	return true;
}

void smtpClientCleanupConnection(SmtpClient *client)
{
	if (client->link) {
		// Detached before the removal, so that a callback arriving for this link finds no client
		// instead of one that may be about to be freed.
		linkSetUserDataUnowned(client->link, NULL);
		linkRemove_wReason(&client->link, "smtpClientCleanupConnection");
	}
	setState(client, SMTP_CLOSED);
}

// Frees the client and its queue array but not the messages in it. Can be called in any state,
// also in the middle of a dialogue.
void smtpClientDestroy(SmtpClient *client)
{
	if (!client)
		return;
	smtpClientCleanupConnection(client);
	estrDestroy(&client->recvBuf);
	estrDestroy(&client->error);
	eaDestroy(&client->queue);
	if (client->ownsComm)
		commDestroy(&client->comm);
	hkFree(client);
}

static void clientSucceed(SmtpClient *client)
{
	client->success = 1;
	smtpClientCleanupConnection(client);
	log_printf(LOG_SMTP, "SMTP Succeeding");
}

static void clientFail(SmtpClient *client, const char *reason)
{
	// Gives the error text a value in every case, so a failed dialogue never ends with an empty
	// reason.
	if (!reason || !*reason)
		reason = "No reason for failure given";
	log_printf(LOG_SMTP, "Failing with reason: %s", reason);
	estrCopy2(&client->error, reason);
	client->success = 0;
	smtpClientCleanupConnection(client);
}

// Sends exactly length bytes, without a terminator, on the calling thread. Nothing is sent when
// the link is gone; the dialogue then ends through the dropped check of the tick.
static void sendText(SmtpClient *client, const char *text, int length)
{
	if (!client->link || length <= 0)
		return;
	Packet *pak = pktCreateRawSize(client->link, length);
	pktPutBytesRaw(pak, text, length);
	pktSendRaw(&pak);
}

// fmt must hold exactly one %s, which takes arg.
static void sendf(SmtpClient *client, const char *fmt, const char *arg)
{
	char *text = NULL;
	estrPrintf(&text, fmt, arg);
	sendText(client, text, (int)estrLength(&text));
	estrDestroy(&text);
}

// Takes the next reply off the receive buffer: its final line into *line
// and its code. Lines end at CR or LF; "NNN-" lines continue the reply and
// are dropped. False while no final line is complete.
static bool takeReply(SmtpClient *client, char **line, int *code)
{
	for (;;) {
		uint32_t skip = 0;
		uint32_t len = estrLength(&client->recvBuf);
		// Removes the line end left by the previous reply, since a reply is taken without its CR
		// LF. Blank lines go the same way.
		while (skip < len && (client->recvBuf[skip] == '\r' || client->recvBuf[skip] == '\n'))
			skip++;
		if (skip)
			estrRemove(&client->recvBuf, 0, skip);
		len = estrLength(&client->recvBuf);
		// Fetched after the removal above, which changes the buffer.
		const char *buf = client->recvBuf;
		uint32_t end = 0;
		while (end < len && buf[end] != '\r' && buf[end] != '\n')
			end++;
		// The line has no end yet; its bytes stay in the buffer until more arrive. Continuation
		// lines taken earlier in this call are already gone.
		if (end == len)
			return false;
		// At most nine digits are read, so the value cannot exceed 999999999 and fits an int. For
		// "250-a\r\n250 ok\r\n" the first round finds 250 and a dash and drops the line; the
		// second returns "250 ok" with code 250. A line without leading digits yields code 0,
		// which the tick treats as a refusal.
		uint32_t digits = 0;
		int value = 0;
		while (digits < end && digits < 9 && buf[digits] >= '0' && buf[digits] <= '9')
			value = value * 10 + (buf[digits++] - '0');
		bool continuation = digits > 0 && digits < end && buf[digits] == '-';
		if (!continuation) {
			estrClear(line);
			estrConcat(line, buf, end);
			*code = digits ? value : 0;
		}
		estrRemove(&client->recvBuf, 0, end);
		if (!continuation)
			return true;
	}
}

// Called after an accepted sender and after each answered recipient, accepted or not. With two
// recipients it sends RCPT TO twice, and on the third call, when nextRecipient is 2, DATA.
static void sendNextRecipientOrData(SmtpClient *client)
{
	SMTPMessage *message = client->queue[0];
	if (client->nextRecipient < eaSize(&message->recipients)) {
		// Remembered so that a refusal can name the address; nextRecipient already points at the
		// one after it.
		client->lastRecipient = message->recipients[client->nextRecipient++];
		sendf(client, "RCPT TO: <%s>\r\n", client->lastRecipient);
		setState(client, SMTP_RCPT_SENT);
	} else {
		sendText(client, "DATA\r\n", 6);
		setState(client, SMTP_DATA_SENT);
	}
}

// The state says what was sent last, and an accepting reply to it selects the next command:
// greeting, HELO, MAIL FROM, RCPT TO for each recipient, DATA, text, QUIT. Needs a message at the
// head of the queue. Returns false when it had to fail the dialogue, which also leaves the state
// closed.
static bool goodReply(SmtpClient *client)
{
	SMTPMessage *message = client->queue[0];
	switch (client->state) {
	case SMTP_CONNECTED: {
		sendf(client, "HELO %s\r\n", getHostName());
		setState(client, SMTP_HELO_SENT);
		break;
	}
	case SMTP_HELO_SENT:
		// Checked again because a queued message may have had its fields filled without the
		// setters. A line break here would end the command early and start another. Sender and all
		// recipients are checked before MAIL FROM, so no transaction is begun for a message that
		// will be refused.
		if (hasLineBreak(message->from)) {
			clientFail(client, "SMTP: refused a sender address holding a line break");
			return false;
		}
		for (int i = 0; i < eaSize(&message->recipients); i++) {
			if (hasLineBreak(message->recipients[i])) {
				clientFail(client, "SMTP: refused a recipient address holding a line break");
				return false;
			}
		}
		// Reset for each message, as one connection may carry several.
		client->nextRecipient = 0;
		client->lastRecipient = NULL;
		sendf(client, "MAIL FROM: <%s>\r\n", message->from ? message->from : "");
		setState(client, SMTP_FROM_SENT);
		break;
	case SMTP_FROM_SENT:
	case SMTP_RCPT_SENT: sendNextRecipientOrData(client); break;
	case SMTP_DATA_SENT: {
		char *text = NULL;
		if (!smtpMessageBuildText(message, &text)) {
			estrDestroy(&text);
			clientFail(client, "SMTP: the message text could not be built");
			return false;
		}
		// Added after the text was dot-stuffed, so this single dot stays alone on its line and
		// ends the data.
		estrConcatStatic(&text, "\r\n.\r\n");
		sendText(client, text, (int)estrLength(&text));
		estrDestroy(&text);
		setState(client, SMTP_TEXT_SENT);
		break;
	}
	case SMTP_TEXT_SENT:
		// The server has accepted the text, so this message is done. Only the queue entry goes;
		// the message stays with its owner.
		eaRemove(&client->queue, 0);
		if (eaSize(&client->queue)) {
			setState(client, SMTP_HELO_SENT);
			// The next message starts from MAIL FROM at once: the reply to
			// this message was its HELO-state reply.
			return goodReply(client);
		}
		// The reply to the text already settled the outcome, so the link is removed without
		// waiting for the answer to QUIT.
		sendText(client, "QUIT\r\n", 6);
		clientSucceed(client);
		break;
	default: break;
	}
	return true;
}

// Advances the dialogue by at most one reply and returns true once the client is closed; success
// and error then tell how it ended. It does not wait and does not monitor the comm, which the
// caller must do between ticks.
bool smtpClientTick(SmtpClient *client)
{
	if (client->state == SMTP_CLOSED)
		return true;
	// Sampled first but acted on only when no complete reply is left, so a final answer that
	// arrived just before the disconnect still counts.
	bool dropped = !client->link || linkDisconnected(client->link);
	if (!eaSize(&client->queue)) {
		clientSucceed(client);
		return true;
	}
	if (client->state == SMTP_CONNECTING) {
		if (dropped) {
			clientFail(client, "Connection to SMTP dropped prematurely.");
		} else if (linkConnected(client->link)) {
			estrClear(&client->recvBuf);
			// Covers a link found connected while the connect callback has not yet moved the state
			// on.
			setState(client, SMTP_CONNECTED);
		}
		return client->state == SMTP_CLOSED;
	}
	char *line = NULL;
	int code = 0;
	if (takeReply(client, &line, &code)) {
		// 354 is the go-ahead for the message text and the one accepted code outside 200 to 299.
		if ((code >= 200 && code <= 299) || code == 354) {
			goodReply(client);
		} else if (client->state == SMTP_RCPT_SENT) {
			// A refused recipient does not end the dialogue: it is reported and the next one is
			// tried, so one bad address does not stop the mail to the others.
			const char *who = client->lastRecipient ? client->lastRecipient : "";
			Errorf(1, __FILE__, __LINE__, "SMTP: Tried to send to invalid address: %s", who);
			log_printf(LOG_SMTP, "Tried to send to invalid address: %s", who);
			sendNextRecipientOrData(client);
		} else {
			clientFail(client, line);
		}
	} else if (dropped) {
		clientFail(client, "Connection to SMTP dropped prematurely.");
	} else if (timeSecondsSince2000() - client->stateTime > (uint32_t)gSmtpStateChangeTimeout) {
		// The comparison is strict: with a limit of 60 the dialogue fails when 61 whole seconds
		// are counted in one state.
		clientFail(client, "State change time out");
	}
	estrDestroy(&line);
	return client->state == SMTP_CLOSED;
}

// Runs the dialogue to its end on the calling thread. seconds limits the total time, and 0 means
// no total limit, leaving the step time-out to end a stalled dialogue. False means the total ran
// out: the client is still open and has no error text of its own.
bool smtpClientRun(SmtpClient *client, int seconds)
{
	uint32_t start = timeSecondsSince2000();
	while (!seconds || timeSecondsSince2000() - start < (uint32_t)seconds) {
		commMonitor(client->comm);
		if (smtpClientTick(client))
			return true;
		// Gives up the processor between polls while the dialogue is still open.
		if (client->state != SMTP_CLOSED && client->link)
			Sleep(1);
	}
	return false;
}

// ---- Sending a request ---------------------------------------------------------------------

SMTPMessageRequest *smtpMessageRequestCreate(void)
{
	return (SMTPMessageRequest *)StructCreate(parse_SMTPMessageRequest);
}

void smtpMessageRequestDestroy(SMTPMessageRequest *request)
{
	if (request)
		StructDestroy(parse_SMTPMessageRequest, request);
}

static bool refuse(char **errorOut, const char *text)
{
	if (errorOut)
		estrCopy2(errorOut, text);
	return false;
}

// Sends one message and blocks until it is accepted, refused or timed out. The request is only
// read and stays the caller's. On false errorOut holds the reason, but it is empty when the total
// time-out ran out.
bool smtpSendMessageRequest(SMTPMessageRequest *request, char **errorOut)
{
	if (!request)
		return refuse(errorOut, "No request given");
	// Refused before a connection is opened, so bad input costs no network traffic.
	if (hasLineBreak(request->from))
		return refuse(errorOut, "SMTP: refused a sender address holding a line break");
	for (int i = 0; i < eaSize(&request->to); i++)
		if (hasLineBreak(request->to[i]))
			return refuse(errorOut, "SMTP: refused a recipient address holding a line break");
	if (hasLineBreak(request->subject))
		return refuse(errorOut, "SMTP: refused a subject holding a line break");

	char *connectError = NULL;
	SmtpClient *client = smtpClientCreate(request->comm, request->server, &connectError);
	if (!client) {
		if (errorOut)
			estrPrintf(errorOut, "Couldn't create smtp client... linkConnectError: %s",
				connectError ? connectError : "");
		estrDestroy(&connectError);
		return false;
	}
	estrDestroy(&connectError);

	SMTPMessage *message = smtpMessageCreate();
	smtpMessageSetFrom(message, NULL, request->from ? request->from : SMTP_DEFAULT_FROM);
	// Goes from last to first, so for "a" and "b" the To header and the RCPT TO commands name b
	// before a.
	for (int i = eaSize(&request->to) - 1; i >= 0; i--)
		smtpMessageAddRecipient(message, "To", NULL, request->to[i]);
	smtpMessageSetHeader(message, "Subject", request->subject ? request->subject : "");
	if (request->html) {
		smtpMessageAddPart(message, smtpMessagePartCreate("text/html", "utf-8", "8bit", NULL, request->body));
		if (request->alternateTextPart && *request->alternateTextPart)
			smtpMessageAddPart(message,
				smtpMessagePartCreate("text/plain", "utf-8", "8bit", NULL, request->alternateTextPart));
	} else {
		smtpMessageAddPart(message, smtpMessagePartCreate("text/plain", "utf-8", "8bit", NULL, request->body));
	}
	if (request->attachfilename && request->attachsuggestedname)
		smtpMessageAttachFile(message, request->attachfilename, request->attachsuggestedname, request->attachmimetype);
	// Priority 0 means none was asked for, and no header is written.
	if (request->priority) {
		char number[16];
		quick_sprintf(number, sizeof(number), "%d", request->priority);
		smtpMessageSetHeader(message, "X-Priority", number);
	}
	// Queued before the first tick, which would otherwise report success without sending.
	smtpClientQueueMessage(client, message);
	smtpClientRun(client, request->timeout);
	bool ok = client->success != 0;
	// Copied before the client that owns the text is destroyed.
	if (errorOut)
		estrCopy2(errorOut, client->error ? client->error : "");
	// The client goes first, since its queue may still point at the message.
	smtpClientDestroy(client);
	smtpMessageDestroy(message);
	return ok;
}

// ---- Background sending --------------------------------------------------------------------

static CRITICAL_SECTION gSMTPCritSection;
static CRITICAL_SECTION gSMTPResultsCritSection;
static PtrFifo *sRequests;
static PtrFifo *sResults;
static HANDLE sRequestEvent;
static ManagedThread *volatile sBgThread;

// The worker's endless loop, sending one request at a time. It owns each request it pops and gives
// each result away through sResults.
static void bgLoop(void)
{
	NetComm *comm = NULL;
	for (;;) {
		// The event only shortens the wait; the pop decides whether there is work. Several
		// SetEvent calls can merge into one wake-up of this auto-reset event, and the 1 ms limit
		// makes sure the remaining requests are still found.
		WaitForSingleObject(sRequestEvent, 1);
		void *next = NULL;
		EnterCriticalSection(&gSMTPCritSection);
		bool got = ptrFifoPop(sRequests, &next);
		LeaveCriticalSection(&gSMTPCritSection);
		if (!got)
			continue;
		SMTPMessageRequest *request = (SMTPMessageRequest *)next;
		SmtpBgEmailResult *result = (SmtpBgEmailResult *)StructCreate(parse_SmtpBgEmailResult);
		// Taken over now because the request is destroyed before anyone reads the result.
		result->callback = request->callback;
		result->userData = request->userData;
		if (!comm)
			comm = commCreate(0, 0);
		// One comm, created on first use, serves all requests. Being passed in, it is not
		// destroyed along with each client.
		request->comm = comm;
		char *error = NULL;
		// ErrorString is set only on failure, so null tells the callback that the mail was
		// accepted. An empty reason, as after a total time-out, is replaced, which keeps failure
		// distinguishable from success.
		if (!smtpSendMessageRequest(request, &error))
			result->ErrorString = StructAllocString(error && *error ? error : "No reason for failure given");
		estrDestroy(&error);
		EnterCriticalSection(&gSMTPResultsCritSection);
		ptrFifoPush(sResults, result);
		LeaveCriticalSection(&gSMTPResultsCritSection);
		smtpMessageRequestDestroy(request);
	}
}

static DWORD WINAPI smtpBgThread(void *arg)
{
	(void)arg;
	int here;
	stackWalkSetMainPointer(&here);
	__TRY
	{
		bgLoop();
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

static INIT_ONCE sBgOnce = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK bgInit(PINIT_ONCE once, void *param, void **context)
{
	(void)once;
	(void)param;
	(void)context;
	// Locks, FIFOs and event must exist before the thread starts, since it uses them at once.
	// sBgThread is set last, and smtpBgProcessResults takes it as the sign that the rest is ready.
	InitializeCriticalSection(&gSMTPCritSection);
	InitializeCriticalSection(&gSMTPResultsCritSection);
	sRequests = ptrFifoCreate(4);
	sResults = ptrFifoCreate(4);
	sRequestEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
	sBgThread = tmCreateThread(smtpBgThread, NULL, 0, -1, "SmtpBgThread");
	return TRUE;
}

// Queues a copy and returns at once, so the caller may change or destroy its request. userData is
// passed on as a bare pointer and must stay valid until the callback has run. A failure shows only
// in the callback's error text.
void smtpBgSendEmail(SMTPMessageRequest *request)
{
	if (!request)
		return;
	SMTPMessageRequest *copy = (SMTPMessageRequest *)StructClone(parse_SMTPMessageRequest, request);
	if (!copy)
		return;
	copy->comm = NULL;  // the thread sends on its own comm
	copy->callback = request->callback;
	copy->userData = request->userData;
	// The first call creates the worker; callers arriving meanwhile wait here until the setup is
	// complete.
	InitOnceExecuteOnce(&sBgOnce, bgInit, NULL, NULL);
	EnterCriticalSection(&gSMTPCritSection);
	ptrFifoPush(sRequests, copy);
	LeaveCriticalSection(&gSMTPCritSection);
	SetEvent(sRequestEvent);
}

// Runs the callbacks of finished mails on the calling thread, so it has to be called regularly for
// any result to be reported. Before the first background send there is nothing to do, and the lock
// does not exist yet.
void smtpBgProcessResults(void)
{
	if (!sBgThread)
		return;
	SmtpBgEmailResult **done = NULL;
	void *next = NULL;
	EnterCriticalSection(&gSMTPResultsCritSection);
	// Results are moved to a local list first, so that no callback runs while the lock is held and
	// the worker need not wait for one.
	while (ptrFifoPop(sResults, &next))
		eaPush(&done, (SmtpBgEmailResult *)next);
	LeaveCriticalSection(&gSMTPResultsCritSection);
	for (int i = 0; i < eaSize(&done); i++) {
		SmtpBgEmailResult *result = done[i];
		if (result->callback)
			result->callback(result->userData, result->ErrorString);
		// Frees ErrorString too, so a callback that wants to keep the text must copy it.
		StructDestroy(parse_SmtpBgEmailResult, result);
	}
	eaDestroy(&done);
}

static uint32_t sLastFailAlert;
// Tells "never alerted" apart from an alert at time 0, so the first failure raises an alert
// whatever the clock says.
static bool sFailAlerted;

void smtpBgResetFailAlertThrottle(void)
{
	sFailAlerted = false;
	sLastFailAlert = 0;
}

// Has the shape of a result callback, with the mail's title as userData. It takes ownership of
// title, which must come from the allocator hkFree serves, and frees it on success as well, when
// errorText is null.
void smtpBgEmailFailAlert(void *title, const char *errorText)
{
	if (errorText) {
		uint32_t now = timeSecondsSince2000();
		// With 900 seconds, an alert at time 1000 holds back failures up to 1900, and one at 1901
		// is raised again. Failures held back do not extend the pause, as the time is stored only
		// when an alert goes out.
		if (!sFailAlerted || now - sLastFailAlert > (uint32_t)gEmailFailAlertThrottle) {
			sFailAlerted = true;
			sLastFailAlert = now;
			char *text = NULL;
			estrPrintf(&text, "Failed to send email entitled %s because: %s (alert will not be sent again for %d seconds)",
				title ? (const char *)title : "", errorText, gEmailFailAlertThrottle);
			TriggerAlert("EMAIL_SEND_FAIL", text, 2, 0, 0, 0, 0, 0, 0, NULL, 0, __FILE__, __LINE__);
			estrDestroy(&text);
		}
	}
	hkFree(title);
}

