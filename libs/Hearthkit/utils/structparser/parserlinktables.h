// What a link remembers of the field tables described on it, as the struct
// packing code asks it (the safe struct send describes a table once per
// link). The link layer sits above the struct parser, so it hands its four
// calls in here when its module starts (net/netlink); without it, a link
// has described nothing and keeps nothing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;
typedef struct NetLink NetLink;

typedef struct ParserLinkTableHooks {
	int (*hasSentTable)(NetLink *link, struct ParseTable *table);
	void (*addSentTable)(NetLink *link, struct ParseTable *table);
	int (*findReceivedTable)(NetLink *link, struct ParseTable *table, struct ParseTable ***tableListOut);
	int (*addReceivedTable)(NetLink *link, struct ParseTable *table, int identical, struct ParseTable **tableList);
	// May be null (no limit).
	int (*canKeepReceivedTable)(NetLink *link, struct ParseTable *table, int tableCount);
} ParserLinkTableHooks;

// Installs the link layer's calls (null: back to the defaults). The table is
// kept by reference.
void parserSetLinkTableHooks(const ParserLinkTableHooks *hooks);
// The installed calls, null for the defaults.
const ParserLinkTableHooks *parserGetLinkTableHooks(void);

// True when the table's description was already sent on the link. Default:
// false (the description is sent every time).
int parserLinkHasSentTable(NetLink *link, struct ParseTable *table);
// Remembers that it was sent. Default: nothing.
void parserLinkAddSentTable(NetLink *link, struct ParseTable *table);
// 0 when the link has no record for the local table, 1 when the sender's
// table was identical, 2 with the sender's table list in *tableListOut.
// Default: 0.
int parserLinkFindReceivedTable(NetLink *link, struct ParseTable *table, struct ParseTable ***tableListOut);
// Adds a record for the local table (the list is kept unless identical);
// when one exists it stays and the offered list is destroyed unless
// identical. Returns the record's index. Default: destroys the offered list
// (unless identical) and returns -1.
int parserLinkAddReceivedTable(NetLink *link, struct ParseTable *table, int identical, struct ParseTable **tableList);

// Whether the link may keep one more record for the local table holding
// tableCount received tables (0 for an identical one): a peer must not grow
// a link's records without bound. True when the link has a record for the
// table already. Default: true.
int parserLinkCanKeepReceivedTable(NetLink *link, struct ParseTable *table, int tableCount);

// The received lists are freed with ParserDestroyTableList (parsetabletext).

#ifdef __cplusplus
}
#endif
