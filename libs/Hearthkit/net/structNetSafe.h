// Structs between programs whose field tables for the same struct differ:
// a mapping from a sender's table to the local one (Recv2tpi) through which
// a struct sent whole with the sender's table is received straight into a
// local struct, and checked name/value pairs for flat structs of 32-bit
// integers and embedded strings, which tolerate added, removed and
// reordered fields.
#pragma once

#include <stdint.h>

#include "parsetable.h"

typedef struct Packet Packet;
typedef struct NetLink NetLink;

// How a sender column is received.
typedef enum Recv2tpiKind {
	RECV2TPI_DISCARD = 0,    // no usable local column: read and thrown away
	RECV2TPI_SAME = 1,       // same type and layout: the local column's recvdiff reads it
	RECV2TPI_FROM_STRING = 2, // a sent text given to the local column's readstring
	RECV2TPI_SUBSTRUCT = 3,  // a sub-struct received through its own mapping
	RECV2TPI_U8_TO_BIT = 4,  // a sent U8 stored into a local bit field
	RECV2TPI_NONE = 5,       // treated as RECV2TPI_DISCARD
} Recv2tpiKind;

typedef struct Recv2tpiColumn {
	int localColumn; // -1 when none
	Recv2tpiKind kind;
} Recv2tpiColumn;

typedef struct Recv2tpi {
	ParseTable *srcTable;
	ParseTable *destTable;
	int numSrcFields;       // rows of the sender's table
	Recv2tpiColumn *columns; // one per sender row
} Recv2tpi;

// The mapping of the pair, built on first use and kept for the life of the
// process (one per pair of table addresses). Columns that cannot be mapped
// are reported through AssertOrAlert ("UNKNOWN_RECV2TPI_FIELD",
// "RECV2TPI_POLY", "RECV2TPI_STRUCT", "RECV2TPI_ARRAY",
// "RECV2TPI_NONMATCHING_ARRAY", "RECV2TPI_NONMATCHING_ENUMS",
// "RECV2TPI_UNKNOWN_TYPE") and discarded on receive.
Recv2tpi *ParserBuildRecv2tpi(ParseTable *srcTable, ParseTable *destTable);

// Receives a struct that the peer sent whole (ParserSend, no old struct)
// with srcTable into structptr of destTable (null: read and discard). False
// on a bad column index or a failed field.
int ParserRecv2tpis(Packet *pak, ParseTable *srcTable, ParseTable *destTable, void *structptr);

// Checked name/value pairs: per non-zero TOK_INT_X and non-empty TOK_STRING_X
// column its name, a kind (packed 0 or 1) and the value, each as a checked
// string (32-bit byte count including the NUL, then the bytes; an integer as
// its 4 little-endian bytes); the end is an empty name (32 bits 1, one 0
// byte).
void ParserSendStructAsCheckedNameValuePairs(Packet *pak, ParseTable *tpi, const void *structptr);
// False on the first malformed length or text, or too many names (the
// checked columns plus 16); the struct keeps what was set before.
int ParserRecvStructAsCheckedNameValuePairs(Packet *pak, ParseTable *tpi, void *structptr);
// Asserts what the pairs cannot carry (a name empty or of 64 bytes or more,
// a type other than TOK_INT_X and TOK_STRING_X, a storage other than direct,
// a string buffer of 1032 bytes or more); the number of columns checked.
int ParserCheckTableForNameValuePairs(ParseTable *tpi);

// A simpler table exchange: the sender's layout (column count packed, per
// column the name, the type word's low and high halves and param as 32 bits
// each, a sub-table's layout after its STRUCT or POLYMORPH column), and on
// receipt a table of the sender's columns matched against the local ones
// (same name without case, precision byte, array bits, fixed size, and type
// or both small integers): a matched column takes the local column's type,
// param, offset, format and the matched sub-table; an unmatched one is named
// "IncompatibleDataType", so ParserRecv reads on without a destination.
// Layouts nest at most PARSETABLE_LAYOUT_MAX_DEPTH deep (deeper sub-tables
// go as empty layouts) and a received count must fit the packet.
#define PARSETABLE_LAYOUT_MAX_DEPTH 16
// A received fixed array holds at most this many elements.
#define PARSETABLE_LAYOUT_MAX_FIXED 65536
void ParseTableSendLayout(ParseTable *table, Packet *pak);
// Null when the layout is damaged (a count the packet cannot hold, nesting
// too deep, a fixed array beyond the bound). Free it with
// ParseTableDestroyReceived.
ParseTable *ParseTableRecvMatched(ParseTable *localTable, Packet *pak);
void ParseTableDestroyReceived(ParseTable *table);

// ---- the safe pair ----------------------------------------------------------------------
//
// ParserSendStructSafe sends a table's description ahead of the first struct
// of that table on a link: 32 bits ParseTableCRC of the table, the
// description (ParseTableSend, flags 16), then the struct whole (ParserSend,
// forceFull); later structs of the table on the link go with 32 bits 0 in
// front. The receiver reads directly when the checksum matches its own
// table and otherwise through the sender's tables, copying the fields it
// knows (StructConvertInternal). Failures empty the struct, add a line to
// the comment and report with the keys "SAFERECV_FAIL" and
// "TABLE_RECV_FAILURE" (ErrorOrAlert from an untrustworthy link, else
// AssertOrAlert).

// The description calls the safe pair uses: ParseTableSend (packet, table,
// root name, flags; true when sent) and ParseTableRecv (packet, tables out:
// an EArray of new tables with the sender's top table first, root size out,
// root name out, flags; true on success). By default the ones of
// parsetablenet; tests hand in others, and null puts the defaults back.
typedef struct ParserTableDescriptionHooks {
	int (*send)(Packet *pak, ParseTable *table, const char *rootName, int flags);
	int (*recv)(Packet *pak, ParseTable ***tablesOut, int *sizeOut, char **nameOut, int flags);
} ParserTableDescriptionHooks;
void parserSetTableDescriptionHooks(const ParserTableDescriptionHooks *hooks);

// A received description is used only when it holds together: at most
// PARSER_SAFE_MAX_TABLES tables of at most PARSETABLE_MAX_COLUMNS rows, type
// codes below 26 in storage their type allows, every value inside its
// table's struct size, sub-tables from the list itself, nesting at most
// PARSER_SAFE_MAX_DEPTH deep.
#define PARSER_SAFE_MAX_TABLES 256
#define PARSER_SAFE_MAX_DEPTH 32
int ParserValidateReceivedTables(ParseTable **tables);

void ParserSendStructSafe(ParseTable *pTPI, Packet *pak, const void *pStruct);
int ParserRecvStructSafe(ParseTable *pTPI, Packet *pak, void *pStruct);
// localTable may be null with a name (then no struct): the sender's struct is
// read and thrown away through a fake table of that name. comment (an
// EString, may be null) receives a line per failure. A description the link
// has no room left to keep (netlink's limits on the records a peer's
// descriptions make it keep) fails the receive with "SAFERECV_FAIL".
int ParserReceiveSafe(ParseTable *localTable, Packet *pak, void *pStruct, const char *pNameForNullTPI,
	char **comment);
