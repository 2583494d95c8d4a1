// Name tables: names mapped to byte blobs, sent and rebuilt through packets
// (per entry the name, a 32-bit size and the bytes; an empty name ends).
// Destroyed tables are kept empty in a pool and reused.
#pragma once

#include "stashtable.h"

typedef struct Packet Packet;
typedef StashTable NameTable;

#ifdef __cplusplus
extern "C" {
#endif

// Start-up step 5: the lock of the pool of emptied tables.
void nameTableInitLock(void);

// A table (reused or new), filled from the packet when one is given. A
// malformed packet (a zero size, a size beyond the bytes left, a cut name)
// sets the packet's error flag, is logged, and gives null.
NameTable nameTableCreate(Packet *pak);
// Frees every value and keeps the empty table for reuse.
void nameTableDestroy(NameTable nt);
// The stored bytes of the name and their count, or null.
void *nameTableFind(NameTable nt, const char *name, int *size);
// Replaces any old value with a copy of size bytes of data.
void nameTableAdd(NameTable nt, const char *name, const void *data, int size);
// Writes the entries named in the space-separated list (all entries, in
// table order, for null) and the empty name that ends them; names the table
// does not hold are skipped. The list is cut in place while it is read and
// restored.
void nameTableSend(NameTable nt, Packet *pak, char *names);
// Appends "<name> (<n> bytes)\n" per entry to the EString.
void nameTablePrint(NameTable nt, char **estr);

#ifdef __cplusplus
}
#endif
