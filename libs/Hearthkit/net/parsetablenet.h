// Table descriptions over a packet: the descriptor of a field table tree
// (parsetabletext) sent whole with the struct sender, and read back into
// newly built, registered tables. A received description is checked before
// anything is built (ParseInfoDescriptorToTables refuses a bad one).
#pragma once

typedef struct Packet Packet;
typedef struct ParseTable ParseTable;

// Sends the description of table under rootName; false (nothing written)
// when it could not be described.
bool ParseTableSend(Packet *pak, ParseTable *table, const char *rootName, int flags);
// Reads a description and builds its tables: *tablesOut an EArray, root
// first (free with ParserDestroyTableList), *sizeOut the root's struct size,
// *nameOut its name; each out may be null. False when the packet holds no
// whole, sound description; nothing is built then.
bool ParseTableRecv(Packet *pak, ParseTable ***tablesOut, int *sizeOut, const char **nameOut, int flags);
