// NetLink: one connection of a comm, its state and why it went away.
//
// minimal: queuing a link for removal records the first close reason and
// clears its connected bit; the multiplexer record, the RPC access level and
// the field tables described on a link; the fake link of replays is the
// only kind made yet. The tables, the connect state machine, the sockets and
// the full release of links come later behind these names.
#pragma once

#include "netprivate.h"
#include "parserlinktables.h"

#ifdef __cplusplus
extern "C" {
#endif

// Queues the link for removal: records reason as its disconnect reason when
// none is recorded yet (null: "linkQueueRemove") and clears connected.
void linkQueueRemove(NetLink *link, const char *reason);
// The first recorded close reason, or null while none is recorded.
const char *linkGetDisconnectReason(const NetLink *link);
int linkConnected(const NetLink *link);    // 0 for null
int linkDisconnected(const NetLink *link); // 0 for null
int linkGetID(const NetLink *link);        // 0 for null
int linkIsNotTrustworthy(const NetLink *link);


// The ID of every fake link.
#define LINK_FAKE_ID 0xBEACBEAC

// A link that is not counted, with no socket (-1), no listen and no send
// thread; Disconnected is set, the flags are LINK_FAKE_LINK and the ID is
// LINK_FAKE_ID. Used to replay recorded packets.
NetLink *linkCreateFake(void);
// Frees the link and what it owns (its table records); null is ignored.
void linkFree(NetLink *link);
int linkIsFake(NetLink *link);

// The multiplexer layer's record of the link (not owned).
void *linkGetMultiplexerLink(NetLink *link);
void linkSetMultiplexerLink(NetLink *link, void *multiplexerLink);
// The access level granted to RPC calls on the link; -1 at creation.
void linkSetVeldaneRPCAccessLevel(NetLink *link, int level);
int linkGetVeldaneRPCAccessLevel(NetLink *link);

// The field tables already described on this link (the safe struct send,
// which reaches them through parserlinktables.h); they live and die with the
// link. A null link has described nothing.
int linkHasSentTable(NetLink *link, struct ParseTable *table);
void linkAddSentTable(NetLink *link, struct ParseTable *table);
// 0 when the link has no record for the local table, 1 when the sender's
// table was identical, 2 with the sender's table list in *tableListOut.
int linkFindReceivedTable(NetLink *link, struct ParseTable *table, struct ParseTable ***tableListOut);
// Adds a record for the local table, keeping the list unless identical; a
// record that exists stays and the offered list is destroyed unless
// identical. Returns the record's index (-1 for a null link, the list then
// destroyed).
int linkAddReceivedTable(NetLink *link, struct ParseTable *table, int identical, struct ParseTable **tableList);

#ifdef __cplusplus
}
#endif
