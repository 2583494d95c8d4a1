// How the ContainerRef pool (ContainerRefPoolInit, GlobalTypes.cpp) is
// attached to its table: the table registry sits above the global types, so
// its ParserSetTableThreadSafeMemPool is put in at start-up
// (floorhooksinstall.cpp). With nothing put in, the pool is still made and
// the table's structs come from the heap.
#pragma once

struct ParseTable;
struct ThreadSafeMemoryPool;

typedef void (*ContainerRefPoolAttachFunc)(struct ParseTable *pti, struct ThreadSafeMemoryPool *pool);

// Null: the pool is attached to nothing.
void globalTypesSetPoolAttach(ContainerRefPoolAttachFunc fn);
