// The generic graph: nodes and sorted incoming names, edges, removal and
// renaming, linking and the three walks, and a graph read from struct text.
#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "GenericGraph.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

extern int giCurAutoRunStep;

namespace {

// Runs once before the first test. The field tables must be registered by then, because every test
// builds its graph with StructCreate from parse_GenericGraph.
struct GraphEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		GraphNode_RegisterTable();
		GenericGraph_RegisterTable();
	}
};
// The variable exists only so that the registration runs during static initialization, before the
// tests start. The test framework takes ownership of the object.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new GraphEnv);

// Owns one graph for the length of a scope, so a test that stops at a failed assertion still frees
// it.
struct Graph {
	GenericGraph *g = (GenericGraph *)StructCreate(parse_GenericGraph);
	~Graph() { StructDestroy(parse_GenericGraph, g); }
};

std::string names(GraphNode **nodes)
{
	std::string s;
	for (int i = 0; i < eaSize(&nodes); i++)
		s += std::string(s.empty() ? "" : ",") + nodes[i]->Name;
	return s;
}
std::string incoming(GenericGraph *g, const char *name)
{
	GraphNode *n = GenericGraph_FindNode(g, name);
	if (!n)
		return "<none>";
	std::string s;
	for (int i = 0; i < eaSize(&n->ppchIncoming); i++)
		s += std::string(s.empty() ? "" : ",") + n->ppchIncoming[i];
	return s;
}
std::string walk(GraphIterator *it)
{
	std::string s;
	while (const char *n = GenericGraph_IterNext(it))
		s += std::string(s.empty() ? "" : ",") + n;
	return s;
}
// The result of starting the walk is ignored on purpose: a missing start leaves an iterator that
// ends at once. An empty text therefore does not tell a missing node from one without children.
std::string children(GenericGraph *g, const char *start)
{
	GraphIterator it;
	GenericGraph_IterChildren(&it, g, start);
	return walk(&it);
}
std::string parents(GenericGraph *g, const char *start)
{
	GraphIterator it;
	GenericGraph_IterParents(&it, g, start);
	return walk(&it);
}
std::string all(GenericGraph *g)
{
	GraphIterator it;
	return walk(GenericGraph_IterAll(&it, g));
}

TEST(GenericGraph, NodesAndEdgesIgnoreCase)
{
	Graph G;
	GenericGraph *g = G.g;
	EXPECT_TRUE(GenericGraph_AddNode(g, "b"));
	EXPECT_FALSE(GenericGraph_AddNode(g, "B"));
	EXPECT_EQ(GenericGraph_FindNode(g, "B"), GenericGraph_FindNode(g, "b"));
	EXPECT_EQ(GenericGraph_FindOrAddNode(g, "B"), GenericGraph_FindNode(g, "b"));

	// The edge creates both nodes; a second edge differing in case is the same.
	EXPECT_TRUE(GenericGraph_AddEdge(g, "c", "a"));
	EXPECT_FALSE(GenericGraph_AddEdge(g, "C", "A"));
	EXPECT_TRUE(GenericGraph_AddEdge(g, "B", "a"));
	EXPECT_TRUE(GenericGraph_AddEdge(g, "Alpha", "a"));
	// The list keeps the spelling given with the edge, here "B", while the node itself keeps the
	// name it was created with, "b", as the next line shows.
	EXPECT_EQ(incoming(g, "a"), "Alpha,B,c"); // sorted, as first written
	EXPECT_EQ(all(g), "a,Alpha,b,c");         // nodes in key order
	// The source comes first and the target second, so b to a is found and a to b is not.
	EXPECT_TRUE(GenericGraph_HasEdge(g, "b", "A"));
	EXPECT_FALSE(GenericGraph_HasEdge(g, "a", "b"));
	EXPECT_FALSE(GenericGraph_HasEdge(g, "zz", "a"));

	EXPECT_FALSE(GenericGraph_RemoveEdge(g, "zz", "a")); // no such node
	EXPECT_FALSE(GenericGraph_RemoveEdge(g, "a", "c"));  // no such edge
	EXPECT_TRUE(GenericGraph_RemoveEdge(g, "ALPHA", "a"));
	EXPECT_FALSE(GenericGraph_RemoveEdge(g, "alpha", "a"));
	EXPECT_EQ(incoming(g, "a"), "B,c");
	EXPECT_FALSE(GraphNode_RemoveIncoming(GenericGraph_FindNode(g, "c"), "a")); // empty list

	// Null arguments.
	EXPECT_FALSE(GenericGraph_AddNode(nullptr, "a"));
	EXPECT_FALSE(GenericGraph_AddNode(g, nullptr));
	EXPECT_EQ(GenericGraph_FindNode(g, nullptr), nullptr);
	EXPECT_EQ(GenericGraph_FindOrAddNode(nullptr, "a"), nullptr);
	EXPECT_FALSE(GenericGraph_AddEdge(g, "a", nullptr));
	EXPECT_FALSE(GenericGraph_HasEdge(nullptr, "a", "b"));
	EXPECT_FALSE(GenericGraph_RemoveNode(g, nullptr));
	EXPECT_FALSE(GenericGraph_RenameNode(g, "a", nullptr));
	EXPECT_FALSE(GraphNode_AddIncoming(nullptr, "a"));
	EXPECT_FALSE(GraphNode_RemoveIncoming(nullptr, "a"));
}

TEST(GenericGraph, RemoveNodeDropsEdgesBothWays)
{
	Graph G;
	GenericGraph *g = G.g;
	GenericGraph_AddEdge(g, "x", "y");
	GenericGraph_AddEdge(g, "y", "z");
	GenericGraph_AddEdge(g, "z", "x");
	GenericGraph_AddEdge(g, "w", "y");
	EXPECT_FALSE(GenericGraph_RemoveNode(g, "q"));
	// Removing y has to clear two places: its own list with x and w in it, and its name in the
	// list of z. The edge z to x does not touch y and stays.
	EXPECT_TRUE(GenericGraph_RemoveNode(g, "Y"));
	EXPECT_EQ(GenericGraph_FindNode(g, "y"), nullptr);
	EXPECT_EQ(all(g), "w,x,z");
	EXPECT_EQ(incoming(g, "z"), ""); // the edge from y is gone
	EXPECT_EQ(incoming(g, "x"), "z");
	EXPECT_EQ(children(g, "x"), ""); // the edge into y went with it
	EXPECT_EQ(children(g, "w"), "");
}

TEST(GenericGraph, RenameMovesEveryEdge)
{
	// One rename and the state expected afterwards: the return value, all node names in order, and
	// the incoming lists found under the old names a, b and c.
	struct Case {
		const char *oldName, *newName;
		bool result;
		const char *nodes;
		const char *inA, *inB, *inC;
	};
	// Start: a -> b, c -> a, b -> c, c -> b.
	const Case cases[] = {
		{"a", "d", true, "b,c,d", "<none>", "c,d", "b"},     // new node takes a's place
		{"A", "c", true, "b,c", "<none>", "c", "c"},          // existing node: its list is replaced by a's (c -> a becomes c -> c)
		{"a", "A", false, "a,b,c", "c", "a,c", "b"},          // the same node
		{"q", "d", false, "a,b,c", "c", "a,c", "b"},          // no old node
		{"b", "B2", true, "a,B2,c", "c", "<none>", "B2"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.oldName) + " -> " + c.newName);
		Graph G;
		GenericGraph *g = G.g;
		GenericGraph_AddEdge(g, "a", "b");
		GenericGraph_AddEdge(g, "c", "a");
		GenericGraph_AddEdge(g, "b", "c");
		GenericGraph_AddEdge(g, "c", "b");
		// In the first row b's list "a,c" becomes "c,d", since the new name moves to its sorted
		// place. In the second, a turns into c, which b's list already holds, so the two entries
		// merge into a single "c".
		EXPECT_EQ(GenericGraph_RenameNode(g, c.oldName, c.newName), c.result);
		EXPECT_EQ(all(g), c.nodes);
		EXPECT_EQ(incoming(g, "a"), c.inA);
		EXPECT_EQ(incoming(g, "b"), c.inB);
		EXPECT_EQ(incoming(g, "c"), c.inC);
		// Two rows use the new name d, but the one that starts from the missing node q fails, so
		// the result is checked as well.
		if (c.result && !strcmp(c.newName, "d")) {
			EXPECT_EQ(incoming(g, "d"), "c");
			EXPECT_EQ(children(g, "d"), "b");
		}
	}
}

TEST(GenericGraph, LinkedGraphFollowsChanges)
{
	Graph G;
	GenericGraph *g = G.g;
	GenericGraph_AddEdge(g, "root", "k2");
	GenericGraph_AddEdge(g, "root", "k1");
	EXPECT_FALSE(g->bLinked);
	EXPECT_EQ(children(g, "root"), "k1,k2"); // starting a walk links the graph
	EXPECT_TRUE(g->bLinked);
	EXPECT_EQ(parents(g, "k1"), "root");

	// Every change after linking is seen by the next walk.
	GenericGraph_AddEdge(g, "root", "k0");
	GenericGraph_AddEdge(g, "other", "k1");
	// The node arrays are read directly, without starting a walk first. Once the graph is linked,
	// a new edge must show in them at once and in sorted place: k0 was added last and comes first.
	EXPECT_EQ(names(GenericGraph_FindNode(g, "root")->ppOutgoingNodes), "k0,k1,k2");
	EXPECT_EQ(names(GenericGraph_FindNode(g, "k1")->ppIncomingNodes), "other,root");
	GenericGraph_RemoveEdge(g, "root", "k2");
	EXPECT_EQ(children(g, "root"), "k0,k1");
	GenericGraph_RenameNode(g, "root", "top");
	EXPECT_EQ(children(g, "top"), "k0,k1");
	// The renamed parent is also sorted anew: "top" comes after "other", as "root" did before.
	EXPECT_EQ(parents(g, "k1"), "other,top");
	GenericGraph_RemoveNode(g, "k0");
	EXPECT_EQ(children(g, "top"), "k1");
	GenericGraph_AddNode(g, "lone");
	EXPECT_EQ(all(g), "k1,k2,lone,other,top");
}

TEST(GenericGraph, IteratorEnds)
{
	Graph G;
	GenericGraph *g = G.g;
	GenericGraph_AddEdge(g, "a", "b");
	GraphIterator it;
	EXPECT_EQ(GenericGraph_IterChildren(&it, g, "missing"), nullptr);
	EXPECT_EQ(GenericGraph_IterNext(&it), nullptr);
	EXPECT_EQ(GenericGraph_IterParents(&it, g, "missing"), nullptr);
	EXPECT_EQ(GenericGraph_IterNext(&it), nullptr);

	EXPECT_EQ(GenericGraph_IterChildren(&it, g, "A"), GenericGraph_FindNode(g, "a"));
	EXPECT_STREQ(GenericGraph_IterNext(&it), "b");
	EXPECT_EQ(GenericGraph_IterNext(&it), nullptr);
	// The end of a walk clears the iterator completely. With no graph left in it, a further call
	// returns null even though a gains the child c below.
	EXPECT_EQ(it.kind, 0);
	EXPECT_EQ(it.pGraph, nullptr);
	EXPECT_EQ(it.pStart, nullptr);
	EXPECT_EQ(it.index, 0);
	// Finished: null again, even after the graph changes.
	GenericGraph_AddEdge(g, "a", "c");
	EXPECT_EQ(GenericGraph_IterNext(&it), nullptr);

	{
		// Bad arguments are asserted and the calls still return: the walks from a start node give
		// null, while the walk over all nodes gives back the iterator it was handed.
		HkAssertRecorder rec;
		EXPECT_EQ(GenericGraph_IterChildren(&it, g, nullptr), nullptr);
		EXPECT_EQ(GenericGraph_IterParents(nullptr, g, "a"), nullptr);
		EXPECT_EQ(GenericGraph_IterAll(&it, nullptr), &it);
		ASSERT_EQ(rec.count(), 3);
		EXPECT_STREQ(rec.at(0).expr, "pGraph && pIter && pchStart");
		EXPECT_STREQ(rec.at(1).expr, "pGraph && pIter && pchStart");
		EXPECT_STREQ(rec.at(2).expr, "pGraph && pIter");
	}
}

TEST(GenericGraph, ReadFromTextLinksNamedNodesOnly)
{
	// An edge from a name without a node stays listed and is skipped by
	// linking until that node is added.
	const char *text = "GraphNodes\n{\n\tName b\n\tppchIncoming a ghost\n}\n"
	                   "GraphNodes\n{\n\tName a\n}\n";
	Graph G;
	GenericGraph *g = G.g;
	ASSERT_EQ(ParserReadText(text, parse_GenericGraph, g, 0, "graph", "test", 0), 1);
	// The text names b before a; the nodes are kept in key order whatever the order of reading.
	EXPECT_EQ(all(g), "a,b");
	EXPECT_EQ(incoming(g, "b"), "a,ghost");
	EXPECT_EQ(parents(g, "b"), "a");
	EXPECT_TRUE(GenericGraph_AddNode(g, "Ghost"));
	// The listed name "ghost" finds the new node without regard to case. The walk then gives the
	// node's own spelling, "Ghost", and not that of the list.
	EXPECT_EQ(parents(g, "b"), "a,Ghost");
	EXPECT_EQ(children(g, "ghost"), "b");
}

TEST(GenericGraph, ReadSortsAndMergesHandWrittenIncomingNames)
{
	// The searches rely on the sorted, unique list; a hand-written one may be
	// neither.
	const char *text = "GraphNodes\n{\n\tName x\n\tppchIncoming delta Bravo alpha BRAVO charlie bravo\n}\n";
	Graph G;
	GenericGraph *g = G.g;
	ASSERT_EQ(ParserReadText(text, parse_GenericGraph, g, 0, "graph", "test", 0), 1);
	// Six names shrink to four: Bravo, BRAVO and bravo are the same name, and the first spelling
	// is the one kept.
	EXPECT_EQ(incoming(g, "x"), "alpha,Bravo,charlie,delta");
	for (const char *name : {"alpha", "bravo", "charlie", "delta"})
		GenericGraph_AddNode(g, name);
	for (const char *from : {"alpha", "bravo", "Charlie", "DELTA"}) {
		EXPECT_TRUE(GenericGraph_HasEdge(g, from, "x")) << from;
		// Adding each edge again must be refused. If the search missed a name in the list, this
		// call would store it a second time.
		EXPECT_FALSE(GenericGraph_AddEdge(g, from, "x")) << from;
	}
	EXPECT_TRUE(GenericGraph_AddEdge(g, "beta", "x"));
	// The order ignores case, which puts beta before Bravo. A plain byte comparison would put the
	// capital B ahead of all the small letters.
	EXPECT_EQ(incoming(g, "x"), "alpha,beta,Bravo,charlie,delta");
	EXPECT_TRUE(GenericGraph_RemoveEdge(g, "charlie", "x"));
	EXPECT_EQ(incoming(g, "x"), "alpha,beta,Bravo,delta");
}

// Adds up the block counts of the thread slots that have totals and skips the others. The number
// means nothing by itself; the test compares two calls.
int64_t liveBlocks()
{
	int64_t n = 0;
	for (int slot = 0; slot < MEMTRACK_THREAD_SLOTS; slot++)
		if (MemTrackCounts *t = memTrackGetThreadTotals(slot))
			n += t->count;
	return n;
}

TEST(GenericGraph, DestroyAndCopyOfLinkedGraphsLeaveNoBlocks)
{
	// Linked graphs hold node arrays outside the field table: destroying a
	// graph frees them, and a copy gets arrays of its own.
	std::string childrenOfA, copyChildrenOfA, copyParentsOfC;
	GraphNode **before = nullptr;
	{
		// Takes the same steps as the measured part, an edge, a copy, a walk and the destruction,
		// so whatever they set up once exists before the first count.
		Graph warm; // first-use tables and plans are not the graph's blocks
		GenericGraph_AddEdge(warm.g, "p", "q");
		GenericGraph *c = (GenericGraph *)StructCreate(parse_GenericGraph);
		StructCopyVoid(parse_GenericGraph, warm.g, c, 0, 0, 0);
		children(c, "p");
		StructDestroy(parse_GenericGraph, c);
	}
	int64_t start = liveBlocks();
	GenericGraph *g = (GenericGraph *)StructCreate(parse_GenericGraph);
	GenericGraph_AddEdge(g, "a", "b");
	GenericGraph_AddEdge(g, "a", "c");
	GenericGraph_AddEdge(g, "b", "c");
	// This walk links the source, so its nodes have arrays at the time of the copy. Without it the
	// copy could not show whether such arrays are shared.
	childrenOfA = children(g, "a");
	GenericGraph *copy = (GenericGraph *)StructCreate(parse_GenericGraph);
	StructCopyVoid(parse_GenericGraph, g, copy, 0, 0, 0);
	// Read before any walk on the copy, so it has to be null. Only the pointer's value is kept and
	// tested; it is not followed after the graph is gone.
	before = GenericGraph_FindNode(copy, "a")->ppOutgoingNodes;
	copyChildrenOfA = children(copy, "a");
	copyParentsOfC = parents(copy, "c");
	bool ownArrays =
		GenericGraph_FindNode(copy, "a")->ppOutgoingNodes != GenericGraph_FindNode(g, "a")->ppOutgoingNodes;
	// The target already has node arrays of its own from the walks above. Copying over it must
	// release them, or the block count at the end would be higher.
	StructCopyVoid(parse_GenericGraph, g, copy, 0, 0, 0); // into a linked graph
	copyChildrenOfA += "|" + children(copy, "a");
	StructDestroy(parse_GenericGraph, g);
	StructDestroy(parse_GenericGraph, copy);
	// The count is taken before the first expectation, so nothing the expectations allocate can
	// fall between the two counts.
	int64_t end = liveBlocks();
	EXPECT_EQ(end, start);
	EXPECT_EQ(before, nullptr) << "a copy does not share the source's node arrays";
	EXPECT_TRUE(ownArrays);
	EXPECT_EQ(childrenOfA, "b,c");
	EXPECT_EQ(copyChildrenOfA, "b,c|b,c");
	EXPECT_EQ(copyParentsOfC, "a,b");
}

} // namespace
