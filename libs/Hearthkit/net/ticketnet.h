// The ticket-tracker client: files tickets (defect reports, questions,
// requests) with the ticket tracker on port 7225 and asks it for tickets and
// labels, blocking or through queues pumped every tick.
//
// An answer cut short (a packet that ends before its text) is not taken as
// an answer: the call goes on waiting and ends as a time-out or a lost
// connection.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "parsetable.h"

struct NetComm;
struct NetLink;
struct Packet;
struct ParseTable;
struct TriviaList;

#ifdef __cplusplus
extern "C" {
#endif

#define TICKET_TRACKER_PORT 7225
#define TICKET_TRACKER_DEFAULT_HOST "tickets.veldane.local"

typedef enum TicketStatus {
	TICKETSTATUS_UNKNOWN = 0 AEN_NAME(Ticket.Status.Unknown, UNKNOWN),
	TICKETSTATUS_OPEN = 1 AEN_NAME(Ticket.Status.Open, OPEN),
	TICKETSTATUS_CLOSED = 2 AEN_NAME(Ticket.Status.Closed, CLOSED),
	TICKETSTATUS_RESOLVED = 3 AEN_NAME(Ticket.Status.Resolved, RESOLVED),
	TICKETSTATUS_IN_PROGRESS = 4 AEN_NAME(Ticket.Status.InProgress, IN_PROGRESS),
	TICKETSTATUS_PENDING = 5 AEN_NAME(Ticket.Status.Pending, PENDING),
	TICKETSTATUS_MERGED = 6 AEN_NAME(Ticket.Status.Merged, MERGED),
	TICKETSTATUS_PROCESSED = 7 AEN_NAME(Ticket.Status.Processed, PROCESSED),
	TICKETSTATUS_EDITED = 8 AEN_NAME(Ticket.Status.Edited, EDITED),
} TicketStatus;
AUTO_ENUM;

typedef enum TicketInternalStatus {
	TICKETINTERNAL_NONE = 0 AEN_NAME(Ticket.InternalStatus.NoEscalation, NONE),
	TICKETINTERNAL_TIER2 = 1 AEN_NAME(Ticket.InternalStatus.Tier2, TIER2),
	TICKETINTERNAL_QA = 2 AEN_NAME(Ticket.InternalStatus.QA, QA),
	TICKETINTERNAL_DEVELOPER = 3 AEN_NAME(Ticket.InternalStatus.Dev, DEVELOPER),
	TICKETINTERNAL_SUPER = 4 AEN_NAME(Ticket.InternalStatus.Super, SUPER),
} TicketInternalStatus;
AUTO_ENUM;

typedef enum TicketVisibility {
	TICKETVISIBILITY_UNKNOWN = -1 AEN_NAME(Ticket.Visibility.Unknown, UNKNOWN),
	TICKETVISIBILITY_PRIVATE = 0 AEN_NAME(Ticket.Visibility.Private, PRIVATE),
	TICKETVISIBILITY_PUBLIC = 1 AEN_NAME(Ticket.Visibility.Public, PUBLIC),
	TICKETVISIBILITY_HIDDEN = 2 AEN_NAME(Ticket.Visibility.Hidden, HIDDEN),
} TicketVisibility;
AUTO_ENUM;

typedef enum TicketSendStatus {
	TICKETSEND_UNKNOWN = 0 AEN_NAME(Unknown),
	TICKETSEND_CONNECTWAIT = 1 AEN_NAME(ConnectWait),
	TICKETSEND_RESPONSEWAIT = 2 AEN_NAME(ResponseWait),
	TICKETSEND_DONE = 3 AEN_NAME(Done),
} TicketSendStatus;
AUTO_ENUM;

typedef enum TicketSendType {
	TICKETSENDTYPE_DEFAULT = 0 AEN_NAME(DEFAULT),
	TICKETSENDTYPE_EDIT = 1 AEN_NAME(EDIT),
	TICKETSENDTYPE_CLOSE = 2 AEN_NAME(CLOSE),
} TicketSendType;
AUTO_ENUM;

typedef struct TicketData {
	char *PlatformName;
	char *ProductName;
	char *VersionString;
	int uAccountID;
	char *kdAccountName;
	char *AccountName;
	char *DisplayName;
	int uCharacterID;
	char *CharacterName;
	char *MainCategory; AST(ESTRING)
	char *Category; AST(ESTRING)
	char *Summary; AST(ESTRING)
	char *UserDescription; AST(ESTRING)
	struct TriviaList *TriviaList;
	int ProductionMode;
	char *EntityPTIStr; AST(ESTRING)
	char *EntityStr; AST(ESTRING)
	int uImageSize;
	char *UserDataStr; AST(ESTRING)
	char *UserDataPTIStr; AST(ESTRING)
	char **UserDataList; AST(ESTRING)
	char **UserDataPTIList; AST(ESTRING)
	char *TicketLabel; AST(ESTRING)
	int Language;
	char *ShardInfoString;
	int ServerContainerID;
	int MergeID;
	TicketVisibility Visibility; AST(DEFAULT(-1))
	uint32_t uIsInternal : 1;
	const void *imageData; AST(NO_AST)  // the image bytes to send, not owned
} TicketData;
AUTO_STRUCT;

typedef struct ImageData {
	int uImageSize;
	char *Data;
} ImageData;
AUTO_STRUCT;

typedef struct TicketRequestData {
	int uID;
	char *Product;
	char *AccountName;
	char *kdAccountName;
	char *CharacterName;
	char *MainCategory;
	char *Category;
	char *Label;
	char *ShardName;
	char *Keyword;
	char *DebugPosString; AST(ESTRING)
	int accessLevel;
} TicketRequestData;
AUTO_STRUCT;

typedef struct TicketRequestResponse {
	int uID;
	char *Character;
	char *Product;
	char *MainCategory;
	char *Category;
	char *Label;
	char *Summary;
	char *Description;
	char *Status;
	char *Response;
	char *DescriptionBreak; AST(ESTRING)
	char *ResponseBreak; AST(ESTRING)
	int uFiledTime;
	int uLastTime;
	int uDaysAgo;
	float Priority;
	int uCount;
	int uSubscribedAccounts;
	uint8_t Sticky;
	uint8_t visible;
	uint8_t IsSubscribed;
} TicketRequestResponse;
AUTO_STRUCT;

typedef struct TicketRequestResponseList {
	TicketRequestResponse **Tickets;
} TicketRequestResponseList;
AUTO_STRUCT;

typedef struct TicketRequestResponseWrapper {
	char *ListString; AST(ESTRING)
	char *TPIString; AST(ESTRING)
	int uCRC;
} TicketRequestResponseWrapper;
AUTO_STRUCT;

// (ticket, message text or null, ticket id, error flags); the callback owns
// the ticket.
typedef void (*TicketSendCallback)(TicketData *ticket, const char *message, int ticketId, int errorFlags);
// (user pointer, answer or failure text)
typedef void (*TicketRequestCallback)(void *user, const char *answer);

typedef struct TicketSendInternalStruct {
	int uID;
	TicketSendStatus Status;
	int uStartTime;                           // tick count, ms
	TicketSendType Type;
	struct NetLink *link; AST(NO_AST)
	TicketData *ticket; AST(NO_AST)           // owned until completion
	TicketSendCallback callback; AST(NO_AST)
	int uErrorFlags;
	char *trackerResponse;
} TicketSendInternalStruct;
AUTO_STRUCT;

typedef struct TicketRequestInternalStruct {
	int uID;
	int start_tick;
	TicketSendStatus Status;
	struct NetLink *link; AST(NO_AST)
	char *RequestString; AST(ESTRING)
	uint8_t MyTicketRequest;
	char *categoryKey;
	char *label;
	char *TicketStatusString; AST(ESTRING)
	TicketRequestCallback callback; AST(NO_AST)
	void *user; AST(NO_AST)
} TicketRequestInternalStruct;
AUTO_STRUCT;

// The waits of the client, in milliseconds (defaults as listed); tests
// shorten them.
typedef struct TicketTrackerWaits {
	int blockingConnect;      // 2000: a blocking send or label request connects
	int blockingAnswer;       // 30000: the answer to a blocking send
	int labelAnswer;          // 10000: the answer to a blocking label request
	int queuedConnect;        // 5000: a queued send connects
	int queuedAnswer;         // 30000: the answer to a queued send
	int requestConnect;       // 2000: a queued request connects
	int requestAnswer;        // 10000: the answer to a queued request
} TicketTrackerWaits;
extern TicketTrackerWaits gTicketTrackerWaits;

// ---- The host ------------------------------------------------------------------------------
void setTicketTracker(const char *pTicketTracker);
const char *getTicketTracker(void);
int ticketTrackerIsSet(void);

// ---- Records -------------------------------------------------------------------------------
TicketData *ticketDataCreate(void);
void ticketDataDestroy(TicketData *ticket);
TicketData *getTicketDataFromPacket(struct Packet *pak);
// Attaches a struct to the ticket: its text and its table's description
// (under the table's name) go to UserDataList and UserDataPTIList. False,
// nothing attached, when either text comes out empty.
bool ticketAddUserData(TicketData *ticket, const void *structptr, ParseTable *table);
// Priority of one response at now (seconds since 2000), and the stable sort
// of a list by it, highest first.
void ticketResponseComputePriority(TicketRequestResponse *response, uint32_t now);
void ticketResponsesSortByPriority(TicketRequestResponseList *responses);

// ---- Blocking calls ------------------------------------------------------------------------
bool ticketTrackerSendTicket(TicketData *ticket);
bool ticketTrackerSendTicketPlusScreenshot(TicketData *ticket, const void *image);
int ticketTrackerGetLastStatus(void);
const char *ticketTrackerGetLastResponse(void);
int ticketTrackerGetLastTicketID(void);
void ticketTrackerSendLabelRequest(TicketRequestData *request, TicketRequestCallback callback, void *user);

// ---- Queued sends and requests -------------------------------------------------------------
void ticketTrackerQueueTicket(TicketData *ticket, TicketSendCallback callback);
void ticketTrackerQueueTicketWithImage(TicketData *ticket, const void *image, TicketSendCallback callback);
void ticketTrackerQueueTicketEdit(TicketData *ticket, TicketSendCallback callback);
void ticketTrackerQueueTicketClose(TicketData *ticket, TicketSendCallback callback);
void ProcessTicketSendQueue(void);
int ticketTrackerSendQueueSize(void);

void ticketTrackerInitRequests(void);
void ticketTrackerQueueMyTicketsRequest(TicketRequestData *request, TicketRequestCallback callback, void *user);
void ticketTrackerQueueRequest(TicketRequestData *request, TicketRequestCallback callback, void *user);
void ProcessTicketRequestQueue(void);
int ticketTrackerRequestQueueSize(void);

#ifdef __cplusplus
}
#endif
