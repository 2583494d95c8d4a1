// SMTP client over a raw link: HELO, MAIL FROM, RCPT TO, DATA and QUIT to a
// relay on port 25, one reply per command, and the message text with its
// headers, MIME parts and a Base64 attachment. Sent synchronously (the call
// pumps the link) or by a background thread that posts results back.
//
// Replies: "NNN-" lines are continuation lines; only an "NNN " line (or a
// bare code) ends a reply. Envelope addresses and header values holding a CR
// or LF are refused. Body lines that start with '.' go out with the dot
// doubled, so the server receives the body as written.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "stashtable.h"

struct NetComm;
struct NetLink;
struct _SYSTEMTIME;
struct _TIME_ZONE_INFORMATION;

#ifdef __cplusplus
extern "C" {
#endif

// Defaults of the settings below (values of this installation).
#define SMTP_DEFAULT_RELAY_HOST "mail.veldane.local"
#define SMTP_DEFAULT_FROM "VeldaneError@veldane.local"
#define SMTP_DEFAULT_MAIL_DOMAIN "veldane.local"
#define SMTP_PORT 25

// The relay host (MailServer; null: the default) and the least time between
// two failure alerts (EmailFailAlertThrottle, seconds).
extern char *gMailServer;
extern int gEmailFailAlertThrottle;
// Seconds without a state change before a dialogue fails (60).
extern int gSmtpStateChangeTimeout;

typedef void (*SmtpResultCallback)(void *userData, const char *errorText);

typedef struct SMTPMessagePart {
	char *type;         // the Content-Type value
	char *encoding;     // the Content-Transfer-Encoding value
	char *disposition;  // the Content-Disposition value, may be null
	char *content;
} SMTPMessagePart;
AUTO_STRUCT;

typedef struct SMTPMessage {
	char *from;                     // SMTP_DEFAULT_FROM at creation
	char **recipients;
	StashTable headers; AST(NO_AST)  // name -> owned value text
	SMTPMessagePart **parts;
} SMTPMessage;
AUTO_STRUCT;

typedef struct SMTPMessageRequest {
	char *from;                     // SMTP_DEFAULT_FROM at creation
	char **to;
	char *subject;
	char *body;
	int priority;                   // 0: none
	int timeout;                    // seconds; 0: no overall limit
	char *attachfilename;
	char *attachsuggestedname;
	char *attachmimetype;
	bool html;
	char *alternateTextPart;
	char *server;                   // MailServer (or the default) at creation
	struct NetComm *comm; AST(NO_AST)
	void *userData; AST(NO_AST)
	SmtpResultCallback callback; AST(NO_AST)
} SMTPMessageRequest;
AUTO_STRUCT;

typedef struct SmtpBgEmailResult {
	SmtpResultCallback callback; AST(NO_AST)
	char *ErrorString;              // null on success
	void *userData; AST(NO_AST)
} SmtpBgEmailResult;
AUTO_STRUCT;

typedef enum SmtpState {
	SMTP_CONNECTING = 0,
	SMTP_CONNECTED = 1,   // waiting for the greeting
	SMTP_HELO_SENT = 2,   // the HELO reply, or the previous message's
	SMTP_FROM_SENT = 3,
	SMTP_RCPT_SENT = 4,
	SMTP_DATA_SENT = 5,
	SMTP_TEXT_SENT = 6,
	SMTP_CLOSED = 7,
} SmtpState;

typedef struct SmtpClient {
	struct NetComm *comm;
	struct NetLink *link;
	uint8_t ownsComm;
	SmtpState state;
	uint32_t stateTime;             // seconds since 2000
	SMTPMessage **queue;            // first is current
	char *recvBuf;                  // EString
	int nextRecipient;
	const char *lastRecipient;
	char *error;                    // EString
	uint8_t success;
} SmtpClient;

// ---- Messages ------------------------------------------------------------------------------
SMTPMessage *smtpMessageCreate(void);
void smtpMessageDestroy(SMTPMessage *message);
// False (nothing changed) for an address or name holding CR or LF.
bool smtpMessageSetFrom(SMTPMessage *message, const char *displayName, const char *address);
bool smtpMessageAddRecipient(SMTPMessage *message, const char *headerName, const char *displayName,
	const char *address);
bool smtpMessageSetHeader(SMTPMessage *message, const char *name, const char *value);
// The header's value, or null.
const char *smtpMessageGetHeader(SMTPMessage *message, const char *name);
SMTPMessagePart *smtpMessagePartCreate(const char *type, const char *charset, const char *encoding,
	const char *disposition, const char *content);
void smtpMessageAddPart(SMTPMessage *message, SMTPMessagePart *part);
bool smtpMessageAttachFile(SMTPMessage *message, const char *path, const char *suggestedName,
	const char *mimeType);
bool smtpMessageBuildText(SMTPMessage *message, char **out);
// "Date" value of local time with the zone of biasMinutes (minutes west of
// UTC, daylight bias included): "Tue, 05 Mar 2024 09:07:03 -0500".
void smtpFormatDate(char **out, const struct _SYSTEMTIME *local, int biasMinutes);
// Minutes west of UTC of the zone GetTimeZoneInformation described (its
// answer in zoneId): the bias, plus the daylight bias in daylight time.
int smtpZoneBias(const struct _TIME_ZONE_INFORMATION *tz, unsigned long zoneId);

// ---- Connections ---------------------------------------------------------------------------
SmtpClient *smtpClientCreate(struct NetComm *comm, const char *host, char **errorOut);
bool smtpClientQueueMessage(SmtpClient *client, SMTPMessage *message);
bool smtpClientTick(SmtpClient *client);
bool smtpClientRun(SmtpClient *client, int seconds);
void smtpClientDestroy(SmtpClient *client);
void smtpClientCleanupConnection(SmtpClient *client);

// ---- Sending -------------------------------------------------------------------------------
SMTPMessageRequest *smtpMessageRequestCreate(void);
void smtpMessageRequestDestroy(SMTPMessageRequest *request);
bool smtpSendMessageRequest(SMTPMessageRequest *request, char **errorOut);
void smtpBgSendEmail(SMTPMessageRequest *request);
void smtpBgProcessResults(void);
void smtpBgEmailFailAlert(void *title, const char *errorText);
// Test hook: the alert throttle forgets its last alert.
void smtpBgResetFailAlertThrottle(void);

#ifdef __cplusplus
}
#endif
