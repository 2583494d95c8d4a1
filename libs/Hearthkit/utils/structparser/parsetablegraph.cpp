// The table graph.
#include "parsetablegraph.h"

#include "earray.h"
#include "memtrack.h"
#include "stashtable.h"

// Builds a breadth-first graph of tables, one node for each table with links both up and down, and
// takes it apart again. The address map tells whether a table already has a node, and only a new
// node joins the queue, so tables that refer to each other in a cycle still end the walk. The
// graph's node list owns the nodes; the map and the parent and child lists only borrow them.
static ParseTableGraphNode *graphNodeFor(ParseTableGraph *graph, ParseTable *table, int polymorph, int *created)
{
	ParseTableGraphNode *node = nullptr;
	if (stashAddressFindPointer(graph->map, table, (void **)&node)) {
		*created = 0;
		return node;
	}
	node = (ParseTableGraphNode *)hkCalloc(1, sizeof(*node));
	node->table = table;
	node->polymorph = polymorph;
	stashAddressAddPointer(graph->map, table, node, false);
	*created = 1;
	return node;
}

static void pushOnce(ParseTableGraphNode ***list, ParseTableGraphNode *node)
{
	if (eaFind(list, node) < 0)
		eaPush(list, node);
}

ParseTableGraph *ParserBuildTableGraph(ParseTable *root, uint64_t requiredMask, uint64_t excludedMask)
{
	if (!root)
		return nullptr;
	ParseTableGraph *graph = (ParseTableGraph *)hkCalloc(1, sizeof(*graph));
	graph->map = stashTableCreateAddress(16);
	int created;
	ParseTableGraphNode **queue = nullptr;
	eaPush(&queue, graphNodeFor(graph, root, 0, &created));
	// The size is read again on each pass because the loop body appends newly found tables to the
	// queue.
	for (int q = 0; q < eaSize(&queue); q++) {
		ParseTableGraphNode *node = queue[q];
		eaPush(&graph->nodes, node);
		ParseTable *tpi = node->table;
		for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
			if (!tpi[i].subtable || ParseTableRowIsHeader(tpi, i))
				continue;
			uint64_t type = tpi[i].type;
			if (!node->polymorph) {
				uint32_t code = TOK_GET_TYPE(type);
				if (code != TOK_STRUCT_X && code != TOK_POLYMORPH_X)
					continue;
				if (type & (TOK_REDUNDANTNAME | TOK_UNOWNED))
					continue;
				// All required bits must be present: with a mask of 0x6, a row carrying only 0x2
				// is skipped.
				if (requiredMask && (type & requiredMask) != requiredMask)
					continue;
				if (type & excludedMask)
					continue;
			}
			// The polymorph mark comes from the row that first reaches a table; later rows only
			// add links.
			ParseTableGraphNode *sub =
				graphNodeFor(graph, (ParseTable *)tpi[i].subtable, TOK_GET_TYPE(type) == TOK_POLYMORPH_X, &created);
			if (created)
				eaPush(&queue, sub);
			pushOnce(&sub->parents, node);
			pushOnce(&node->children, sub);
		}
	}
	eaDestroy(&queue);
	return graph;
}

void ParserDestroyTableGraph(ParseTableGraph *graph)
{
	if (!graph)
		return;
	for (int i = 0; i < eaSize(&graph->nodes); i++) {
		eaDestroy(&graph->nodes[i]->parents);
		eaDestroy(&graph->nodes[i]->children);
		hkFree(graph->nodes[i]);
	}
	eaDestroy(&graph->nodes);
	stashTableDestroy(graph->map);
	hkFree(graph);
}
