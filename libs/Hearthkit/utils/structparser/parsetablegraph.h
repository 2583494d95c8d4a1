// The graph of the field tables reachable from a table through its struct
// and polymorph rows.
#pragma once

#include <stdint.h>

#include "parsetable.h"

struct StashTableImp;

// One table reachable from the graph's root.
typedef struct ParseTableGraphNode {
	ParseTable *table;
	int polymorph;                        // reached through a TOK_POLYMORPH_X row
	struct ParseTableGraphNode **parents;  // EArray, each once
	struct ParseTableGraphNode **children; // EArray, each once
	ParseTable *optimizedTable;
	int marked;
} ParseTableGraphNode;

typedef struct ParseTableGraph {
	ParseTableGraphNode **nodes; // EArray in breadth-first order from the root
	struct StashTableImp *map;   // table -> node (16 slots)
} ParseTableGraph;

// Every table reachable from root through struct and polymorph rows that
// have a subtable, are neither TOK_REDUNDANTNAME nor TOK_UNOWNED, have every
// bit of requiredMask (when non-zero) and none of excludedMask; a polymorph
// node follows every row with a subtable.
ParseTableGraph *ParserBuildTableGraph(ParseTable *root, uint64_t requiredMask, uint64_t excludedMask);
// Frees the nodes, their lists and the map.
void ParserDestroyTableGraph(ParseTableGraph *graph);
