// Generic graph: see GenericGraph.h.
#include "GenericGraph.h"

#include <stdlib.h>
#include <string.h>

#include "GenericGraph_h_ast.h"
#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "stringutil.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "utils.h"

// ---- Field-table events ------------------------------------------------------

// Struct events the run-time state answers to (the queries ask with no struct
// whether the table wants the copy events).
enum {
	// The values are event numbers passed to the fixup as eventType, except GRAPH_EVENT_WANTED,
	// which is its "yes" answer to the two ASK queries.
	GRAPH_EVENT_POST_TEXT_READ = 2,
	GRAPH_EVENT_DEINIT = 6,
	GRAPH_EVENT_ASK_AFTER_COPY = 12,
	GRAPH_EVENT_AFTER_COPY = 13,
	GRAPH_EVENT_ASK_BEFORE_COPY = 18,
	GRAPH_EVENT_BEFORE_COPY = 19,
	GRAPH_EVENT_WANTED = -2,
};

// Linking gives every node its arrays; a copy's nodes come without them
// (changes link a linked graph again, so only a copy is found here).
static bool isLinked(const GenericGraph *pGraph)
{
	// The flag alone is not enough, because a node may lack its arrays while the flag is set. The
	// first node stands for all of them, since GenericGraph_Link gives arrays to the whole list in
	// one pass, even to nodes without edges.
	return pGraph->bLinked && (!eaSize(&pGraph->GraphNodes) || pGraph->GraphNodes[0]->ppIncomingNodes);
}

static int cmpNamePtrs(const void *a, const void *b)
{
	return utils_stricmp(*(const char *const *)a, *(const char *const *)b);
}

// A hand-written list may come unsorted or with repeats: the searches need
// it sorted and unique.
static void sortIncoming(GraphNode *pNode)
{
	int n = eaSize(&pNode->ppchIncoming);
	if (n < 2)
		return;
	qsort(pNode->ppchIncoming, (size_t)n, sizeof(char *), cmpNamePtrs);
	// kept counts the unique names so far, and after the sort a repeat sits right behind its
	// equal. {"b", "A", "a"} puts the two equal names first: one stays, the other is freed, "b"
	// moves to slot 1 and the size becomes 2.
	int kept = 1;
	for (int i = 1; i < n; i++) {
		if (utils_stricmp(pNode->ppchIncoming[kept - 1], pNode->ppchIncoming[i]) == 0)
			StructFreeString(pNode->ppchIncoming[i]);
		else
			pNode->ppchIncoming[kept++] = pNode->ppchIncoming[i];
	}
	eaSetSize(&pNode->ppchIncoming, kept);
}

static void freeNodeArrays(GraphNode *pNode)
{
	eaDestroy(&pNode->ppIncomingNodes);
	eaDestroy(&pNode->ppOutgoingNodes);
}

// The node arrays are not in the field table: destroyed with the node, never
// shared by a copy (a copied graph has nodes without arrays, and its walks
// link it again).
static int graphNodeFixup(GraphNode *pNode, int eventType, void *extra)
{
	(void)extra;
	if (!pNode) {
		bool wanted = eventType == GRAPH_EVENT_ASK_AFTER_COPY || eventType == GRAPH_EVENT_ASK_BEFORE_COPY;
		return wanted ? GRAPH_EVENT_WANTED : 1;
	}
	switch (eventType) {
	case GRAPH_EVENT_POST_TEXT_READ: sortIncoming(pNode); break;
	case GRAPH_EVENT_DEINIT:
	case GRAPH_EVENT_BEFORE_COPY: freeNodeArrays(pNode); break;
	case GRAPH_EVENT_AFTER_COPY:
		// The pointers are cleared without destroying anything, because after a copy they may be
		// the source node's arrays, which the source still uses.
		pNode->ppIncomingNodes = NULL;
		pNode->ppOutgoingNodes = NULL;
		break;
	}
	return 1;
}
AUTO_FIXUPFUNC(graphNodeFixup, GraphNode);

// Start-up binds the same fixup in step 2; a registration without the
// start-up steps binds it here.
void GraphNode_RegisterTable(void)
{
	Struct_GraphNode_AutoGen();
	ParserSetTableFixupFunc(parse_GraphNode, autoFixup_GraphNode);
}
void GenericGraph_RegisterTable(void) { Struct_GenericGraph_AutoGen(); }

// ---- Sorted incoming names -------------------------------------------------

static int cmpNamePtr(const void *key, const void *element)
{
	return utils_stricmp(*(const char *const *)key, *(const char *const *)element);
}

// Position of name in the sorted list; *found tells whether it is there.
static int incomingIndex(const GraphNode *pNode, const char *name, bool *found)
{
	int n = eaSize(&pNode->ppchIncoming);
	// The search gives the place where name is or would go. With {"a", "c"}, "b" gives 1, where
	// "c" differs, so it is not found; "d" gives 2, which equals n, so the bound must be tested
	// before the element is read.
	int i = bsearchInsertIndex(&name, pNode->ppchIncoming, n, sizeof(char *), cmpNamePtr);
	*found = i < n && utils_stricmp(pNode->ppchIncoming[i], name) == 0;
	return i;
}

bool GraphNode_AddIncoming(GraphNode *pNode, const char *name)
{
	if (!pNode)
		return false;
	bool found;
	int i = incomingIndex(pNode, name, &found);
	if (found)
		return false;
	// The list owns its strings, hence the copy. Inserting at the index found keeps the order that
	// the binary search depends on.
	eaInsert(&pNode->ppchIncoming, strdup(name), i, false);
	return true;
}

bool GraphNode_RemoveIncoming(GraphNode *pNode, const char *name)
{
	if (!pNode || !eaSize(&pNode->ppchIncoming))
		return false;
	bool found;
	int i = incomingIndex(pNode, name, &found);
	if (!found)
		return false;
	char *s = eaRemove(&pNode->ppchIncoming, i);
	// eaRemove only takes the pointer out of the list, so the string is released here.
	hkFree(s);
	return true;
}

// ---- Nodes -----------------------------------------------------------------

static void relinkIfLinked(GenericGraph *pGraph)
{
	if (pGraph->bLinked)
		GenericGraph_Link(pGraph);
}

GraphNode *GenericGraph_FindNode(GenericGraph *pGraph, const char *name)
{
	if (!pGraph || !name || !eaSize(&pGraph->GraphNodes))
		return NULL;
	// The name index is enabled by the first search that needs it.
	if (!eaIndexedGetTable(&pGraph->GraphNodes))
		eaIndexedEnable(&pGraph->GraphNodes, parse_GraphNode);
	return eaIndexedGetUsingString(&pGraph->GraphNodes, name);
}

// Does not link the graph itself. It reports a creation through *created, so a caller with several
// changes, such as GenericGraph_AddEdge, links once after the last of them.
static GraphNode *findOrAddNode(GenericGraph *pGraph, const char *name, bool *created)
{
	*created = false;
	GraphNode *pNode = GenericGraph_FindNode(pGraph, name);
	if (pNode)
		return pNode;
	pNode = (GraphNode *)StructCreate_dbg(parse_GraphNode, NULL, __FILE__, __LINE__);
	if (!pNode)
		return NULL;
	pNode->Name = strdup(name);
	// GenericGraph_FindNode returns before it enables the index when the graph has no nodes, so
	// the first node ever added needs this check.
	if (!eaIndexedGetTable(&pGraph->GraphNodes))
		eaIndexedEnable(&pGraph->GraphNodes, parse_GraphNode);
	eaIndexedAdd(&pGraph->GraphNodes, pNode);
	*created = true;
	return pNode;
}

GraphNode *GenericGraph_FindOrAddNode(GenericGraph *pGraph, const char *name)
{
	if (!pGraph || !name)
		return NULL;
	bool created;
	GraphNode *pNode = findOrAddNode(pGraph, name, &created);
	if (created)
		relinkIfLinked(pGraph);
	return pNode;
}

bool GenericGraph_AddNode(GenericGraph *pGraph, const char *name)
{
	if (!pGraph || !name)
		return false;
	bool created;
	findOrAddNode(pGraph, name, &created);
	if (created)
		relinkIfLinked(pGraph);
	return created;
}

// The de-init fixup frees the node arrays.
static void destroyNode(GraphNode *pNode) { StructDestroyVoid(parse_GraphNode, pNode); }

static void removeNodeAt(GenericGraph *pGraph, GraphNode *pNode)
{
	int i = eaFind(&pGraph->GraphNodes, pNode);
	if (i >= 0)
		eaRemove(&pGraph->GraphNodes, i);
	destroyNode(pNode);
}

bool GenericGraph_RemoveNode(GenericGraph *pGraph, const char *name)
{
	GraphNode *pNode = GenericGraph_FindNode(pGraph, name);
	if (!pNode)
		return false;
	// The name leaves all the lists before the node goes. Linking comes last, because it rebuilds
	// the arrays that may still point to the destroyed node.
	for (int i = 0; i < eaSize(&pGraph->GraphNodes); i++)
		GraphNode_RemoveIncoming(pGraph->GraphNodes[i], name);
	removeNodeAt(pGraph, pNode);
	relinkIfLinked(pGraph);
	return true;
}

bool GenericGraph_RenameNode(GenericGraph *pGraph, const char *oldName, const char *newName)
{
	if (!pGraph || !oldName || !newName)
		return false;
	GraphNode *pOld = GenericGraph_FindNode(pGraph, oldName);
	if (!pOld)
		return false;
	GraphNode *pNew = GenericGraph_FindNode(pGraph, newName);
	// Names that differ only in case find the same node, so renaming "foo" to "FOO" returns false
	// and changes nothing.
	if (pNew == pOld)
		return false;
	bool created;
	pNew = findOrAddNode(pGraph, newName, &created);
	if (!pNew)
		return false;
	// Every list naming the old node names the new one instead.
	for (int i = 0; i < eaSize(&pGraph->GraphNodes); i++) {
		// This pass must run before the list moves, so that an edge from the old node to itself is
		// renamed too: {"old", "x"} becomes {"new", "x"}. Where a list already has the new name,
		// the add returns false and a single entry remains.
		GraphNode *pNode = pGraph->GraphNodes[i];
		if (GraphNode_RemoveIncoming(pNode, oldName))
			GraphNode_AddIncoming(pNode, newName);
	}
	for (int i = 0; i < eaSize(&pNew->ppchIncoming); i++)
		hkFree(pNew->ppchIncoming[i]);
	eaDestroy(&pNew->ppchIncoming);
	pNew->ppchIncoming = pOld->ppchIncoming;
	// The array now belongs to pNew; without this, destroying pOld would free it as well.
	pOld->ppchIncoming = NULL;
	removeNodeAt(pGraph, pOld);
	relinkIfLinked(pGraph);
	return true;
}

// ---- Edges -----------------------------------------------------------------

bool GenericGraph_AddEdge(GenericGraph *pGraph, const char *from, const char *to)
{
	if (!pGraph || !from || !to)
		return false;
	bool createdFrom, createdTo;
	findOrAddNode(pGraph, from, &createdFrom);
	GraphNode *pTo = findOrAddNode(pGraph, to, &createdTo);
	// A list may name a node that does not exist. Creating that node makes the edge real although
	// the name is already listed and added is false, which is why the created flags are tested
	// too.
	bool added = GraphNode_AddIncoming(pTo, from);
	// A node created for a new name is a change too.
	if (added || createdFrom || createdTo)
		relinkIfLinked(pGraph);
	return added;
}

bool GenericGraph_RemoveEdge(GenericGraph *pGraph, const char *from, const char *to)
{
	if (!pGraph || !from || !to)
		return false;
	GraphNode *pFrom = GenericGraph_FindNode(pGraph, from);
	GraphNode *pTo = GenericGraph_FindNode(pGraph, to);
	if (!pFrom || !pTo)
		return false;
	bool removed = GraphNode_RemoveIncoming(pTo, from);
	if (removed)
		relinkIfLinked(pGraph);
	return removed;
}

bool GenericGraph_HasEdge(GenericGraph *pGraph, const char *from, const char *to)
{
	if (!pGraph || !from || !to)
		return false;
	GraphNode *pTo = GenericGraph_FindNode(pGraph, to);
	// The source is looked up as well, since a listed name without a node is not counted as an
	// edge.
	if (!pTo || !GenericGraph_FindNode(pGraph, from))
		return false;
	bool found;
	incomingIndex(pTo, from, &found);
	return found;
}

// ---- Linking and walking -----------------------------------------------------

static void resetNodeArray(GraphNode ***h)
{
	// A null array gets an index, which leaves *h non-null even for a node without edges; isLinked
	// relies on that. An array in use is only emptied.
	if (*h && !eaIsIndexedTemplate(h))
		eaClear(h);
	else if (!*h)
		eaIndexedEnable(h, parse_GraphNode);
}

void GenericGraph_Link(GenericGraph *pGraph)
{
	if (!pGraph)
		return;
	int n = eaSize(&pGraph->GraphNodes);
	// All arrays are reset before the first push, because the second loop also writes to the
	// source node's outgoing array. Resetting in that loop would drop edges already pushed to a
	// node further on.
	for (int i = 0; i < n; i++) {
		resetNodeArray(&pGraph->GraphNodes[i]->ppIncomingNodes);
		resetNodeArray(&pGraph->GraphNodes[i]->ppOutgoingNodes);
	}
	for (int i = 0; i < n; i++) {
		GraphNode *pNode = pGraph->GraphNodes[i];
		for (int j = 0; j < eaSize(&pNode->ppchIncoming); j++) {
			// A name without a node is skipped but stays in ppchIncoming, so the edge appears once
			// that node is added and the graph linked again.
			GraphNode *pSource = GenericGraph_FindNode(pGraph, pNode->ppchIncoming[j]);
			if (!pSource)
				continue;
			eaPush(&pNode->ppIncomingNodes, pSource);
			eaPush(&pSource->ppOutgoingNodes, pNode);
		}
	}
	pGraph->bLinked = true;
}

static GraphNode *iterStart(GraphIterator *pIter, GenericGraph *pGraph, GraphIterKind kind, GraphNode *pStart)
{
	if (!isLinked(pGraph))
		GenericGraph_Link(pGraph);
	pIter->kind = kind;
	// The iterator holds plain pointers, so the graph and the start node must outlive the walk. A
	// null pStart is accepted and makes the first GenericGraph_IterNext end the walk.
	pIter->pGraph = pGraph;
	pIter->pStart = pStart;
	pIter->index = 0;
	return pStart;
}

GraphNode *GenericGraph_IterChildren(GraphIterator *pIter, GenericGraph *pGraph, const char *pchStart)
{
	assert(pGraph && pIter && pchStart);
	if (!pGraph || !pIter || !pchStart)
		return NULL;
	return iterStart(pIter, pGraph, GRAPHITER_CHILDREN, GenericGraph_FindNode(pGraph, pchStart));
}

GraphNode *GenericGraph_IterParents(GraphIterator *pIter, GenericGraph *pGraph, const char *pchStart)
{
	assert(pGraph && pIter && pchStart);
	if (!pGraph || !pIter || !pchStart)
		return NULL;
	return iterStart(pIter, pGraph, GRAPHITER_PARENTS, GenericGraph_FindNode(pGraph, pchStart));
}

GraphIterator *GenericGraph_IterAll(GraphIterator *pIter, GenericGraph *pGraph)
{
	assert(pGraph && pIter);
	if (!pGraph || !pIter)
		return pIter;
	iterStart(pIter, pGraph, GRAPHITER_ALL, NULL);
	return pIter;
}

const char *GenericGraph_IterNext(GraphIterator *pIter)
{
	if (!pIter)
		return NULL;
	// The array is fetched again on each call instead of being kept in the iterator, because a
	// change to the graph rebuilds the node arrays.
	GraphNode **list = NULL;
	bool walk = pIter->pGraph != NULL;
	switch (pIter->kind) {
	case GRAPHITER_CHILDREN:
		walk = walk && pIter->pStart;
		if (walk)
			list = pIter->pStart->ppOutgoingNodes;
		break;
	case GRAPHITER_PARENTS:
		walk = walk && pIter->pStart;
		if (walk)
			list = pIter->pStart->ppIncomingNodes;
		break;
	case GRAPHITER_ALL:
		if (walk)
			list = pIter->pGraph->GraphNodes;
		break;
	default: walk = false; break;
	}
	// The name returned is the node's own string, not a copy.
	if (walk && pIter->index >= 0 && pIter->index < eaSize(&list))
		return list[pIter->index++]->Name;
	// With this kind, later calls take the default case and return null again.
	pIter->kind = GRAPHITER_FINISHED;
	pIter->pGraph = NULL;
	pIter->pStart = NULL;
	pIter->index = 0;
	return NULL;
}
