// Structs over links: ParserSend writes a struct, or the fields in which a
// new copy differs from an old one, into a packet; ParserRecv applies what
// it reads to a struct. Per-field values are written and read by the field
// types' senddiff and recvdiff slots, which live here too (the token table
// names them); sub-struct and polymorph fields call back into ParserSend and
// ParserRecv.
//
// One struct in a packet: bits 1 allowDiffs; per sent field bits 1 = 1 and
// the packed column index, then the field's value form; bits 1 = 0 at the
// end. Nothing in the stream names the form: both ends must pass the same
// dirtyDiffs setting.
//
// Receive failures are reported as "%s%s" (GetRecvFailCommentString, then
// the text): through Errorf when the flags have untrustworthy, otherwise to
// the assert handler; either way the receive returns 0 at once and the
// struct keeps what was applied before.
#pragma once

#include <stdint.h>

#include "latelink.h"
#include "parsetable.h"
#include "textparsercallbacks.h"

typedef struct Packet Packet;

// Send and receive flags.
enum ParserSendFlags {
	forceFull = 0x01,        // send every field; on receipt: the struct came whole
	allowDiffs = 0x02,       // differences against the old copy are allowed
	dirtyDiffs = 0x04,       // dirty-bit mode: dirty byte, quick compare, indexed arrays
	untrustworthy = 0x08,    // the peer is not trusted: bad data fails, sizes are bounded
	recvCreationComment = 0x10, // passed on to the field routines (sub-structs take a creation comment)
	applyWorldOffset = 0x20, // received WORLD_POSITION coordinates get the world offset added
};

// Earrays from an untrusted peer hold at most this many elements unless the
// column's "MAX_ARRAY_SIZE" allows more.
#define STRUCTNET_UNTRUSTED_ARRAY_MAX 8192
// Function-call trees from an untrusted peer nest at most this deep.
#define STRUCTNET_UNTRUSTED_CALL_DEPTH 64

// True when at least one field's send routine sent something. old may be
// null (a whole struct); a null new struct writes the unchanged form and
// returns 0.
int ParserSend(ParseTable *tpi, Packet *pak, const void *oldStruct, const void *newStruct, uint32_t flags,
	uint64_t include, uint64_t exclude, ParserSendFilter filter);
// 1 on success, 0 on a failure. A null struct reads and discards.
int ParserRecv(ParseTable *tpi, Packet *pak, void *structptr, uint32_t flags);
// One field's value form as ParserRecv reads it after the column index
// (arrays whole); flags as the field routines get them (forceFull for a
// whole struct). A null struct reads and discards.
int ParserRecvField(ParseTable *tpi, int column, Packet *pak, void *structptr, uint32_t flags);
// The form of an unchanged struct: two 0 bits.
void ParserSendEmpty(ParseTable *tpi, Packet *pak);
// The offset added under applyWorldOffset; the three floats must stay valid.
void ParserSetWorldPositionOffset(const float *xyz);

// The name of a column that a table built from a peer's description has no
// local counterpart for: from that column on, a receive reads the values
// and throws them away. Compared by identity (this text, or the pooled copy
// a registered table holds).
extern const char ParserIncompatibleDataType[];

// Overridable: a text put in front of every receive failure ("" by default).
LATELINK char *GetRecvFailCommentString(void);

// Settable variables: verifyDirtyBits sends structs whose dirty byte is clear
// in dirty-bit mode and reports every field that changed; bit 0 of
// parserTimingFlags opens profiler zones.
extern int verifyDirtyBits;
extern int parserTimingFlags;

// The packet layer's wrappers: the whole struct (no old copy, flags 0); a new
// struct of the table received with flags 0, or from an untrusted source
// with untrustworthy. The received struct is the caller's (StructDestroy);
// null when the receive failed (what was read is destroyed).
void pktSendStruct(Packet *pak, ParseTable *tpi, const void *structptr);
void *pktRecvStruct(Packet *pak, ParseTable *tpi);
void *pktRecvStructEx(Packet *pak, ParseTable *tpi);

// A signed difference as the field routines send it: one bit, 1 when delta
// is nonzero; then one bit, 1 when it is positive, and the magnitude packed.
// RecvSignedDelta reads it back (0 when the first bit is 0).
void SendSignedDelta(Packet *pak, int delta);
int RecvSignedDelta(Packet *pak);

// ---- send accounting ------------------------------------------------------------

// The process-wide accounting switch (off by default; no command sets it).
void structNetSetAccounting(int on);
// Builds the counters of a table: a struct counter named by the table name
// under prefix, the root one "untracked (non ent)", one per column "%s/%s"
// (sub-struct columns under their sub-table's counter, recursively).
void structNetBuildCounters(ParseTable *tpi, const char *prefix);
// Drops every counter.
void structNetClearCounters(void);
// Prints (printf_timed) one line per counter that has a count, by bytes:
// "%-50.50s %4.1f     %4.1f\n" (name without a leading "/entity/", its last
// 50 characters; share of all bytes; share still to come), then
// "bytes: %d\n".
void structNetPrintBytes(void);
// The struct counters: "%-50.50s %7d/%7d  %4.1f  %4.1f\n" (name, sent,
// considered, share, remaining share), then "struct numsent/total: %d/%d\n".
void structNetPrintNumSent(void);
