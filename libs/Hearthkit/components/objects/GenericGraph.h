// Generic directed graph of named nodes, stored as a struct: the graph is a
// list of nodes indexed by name, and each node keeps only the sorted names of
// the nodes with an edge into it, so a graph reads, writes and copies like
// any other struct. Names compare without regard to case.
//
// For walking, GenericGraph_Link builds run-time node arrays in both
// directions (not in the field tables). Once linked, every successful change
// links the graph again; an unlinked graph is linked when an iterator starts.
#pragma once

#include <stdint.h>

#include "autorun.h"

#include "parsetable.h"

typedef struct GraphNode {
	char *Name; AST(KEY)
	char **ppchIncoming; // names with an edge into this node, sorted case-insensitively, no duplicates
	struct GraphNode **ppIncomingNodes; AST(NO_AST) // nodes named in ppchIncoming that exist
	struct GraphNode **ppOutgoingNodes; AST(NO_AST) // nodes whose ppchIncoming names this node
} GraphNode;
AUTO_STRUCT;

typedef struct GenericGraph {
	GraphNode **GraphNodes; // indexed by Name
	bool bLinked; AST(NO_AST) // the node arrays are built
} GenericGraph;
AUTO_STRUCT;

typedef enum GraphIterKind {
	GRAPHITER_FINISHED = 0,
	GRAPHITER_CHILDREN = 1,
	GRAPHITER_PARENTS = 2,
	GRAPHITER_ALL = 3,
} GraphIterKind;

typedef struct GraphIterator {
	int kind; // GraphIterKind
	GenericGraph *pGraph;
	GraphNode *pStart;
	int32_t index;
} GraphIterator;

extern "C" ParseTable parse_GraphNode[];
extern "C" ParseTable parse_GenericGraph[];

// Register the field tables "GraphNode" and "GenericGraph" (each once; start-up
// does this).
void GraphNode_RegisterTable(void);
void GenericGraph_RegisterTable(void);

// Null graph or name: false / null throughout.
GraphNode *GenericGraph_FindNode(GenericGraph *pGraph, const char *name);
GraphNode *GenericGraph_FindOrAddNode(GenericGraph *pGraph, const char *name);
// True when the node was created, false when the name exists.
bool GenericGraph_AddNode(GenericGraph *pGraph, const char *name);
// Adds both nodes when missing (from first); false when the edge exists.
bool GenericGraph_AddEdge(GenericGraph *pGraph, const char *from, const char *to);
bool GenericGraph_RemoveEdge(GenericGraph *pGraph, const char *from, const char *to);
bool GenericGraph_HasEdge(GenericGraph *pGraph, const char *from, const char *to);
// Removes the node, every edge from it and every edge into it.
bool GenericGraph_RemoveNode(GenericGraph *pGraph, const char *name);
// Moves every edge of oldName to newName (created when missing; what it listed
// as incoming is replaced) and removes the old node. False when the new name
// is the old node.
bool GenericGraph_RenameNode(GenericGraph *pGraph, const char *oldName, const char *newName);

// Sorted insert of a copy of name; false for a null node or a present name.
bool GraphNode_AddIncoming(GraphNode *pNode, const char *name);
bool GraphNode_RemoveIncoming(GraphNode *pNode, const char *name);

void GenericGraph_Link(GenericGraph *pGraph);

// Start a walk of the start node's children (outgoing), its parents
// (incoming) or every node; the first two return the start node (null when
// it does not exist), the last the iterator.
GraphNode *GenericGraph_IterChildren(GraphIterator *pIter, GenericGraph *pGraph, const char *pchStart);
GraphNode *GenericGraph_IterParents(GraphIterator *pIter, GenericGraph *pGraph, const char *pchStart);
GraphIterator *GenericGraph_IterAll(GraphIterator *pIter, GenericGraph *pGraph);
// The next node's name, or null at the end (the iterator is then reset).
const char *GenericGraph_IterNext(GraphIterator *pIter);
