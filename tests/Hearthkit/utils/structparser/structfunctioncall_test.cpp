// FUNCTIONCALL values: reading call lists, the text form and its round
// trips (three levels, awkward names), copies (table memory and arenas),
// comparison, in-place array copies and memory use.
#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "structfunctioncall.h"
#include "structtokenizer.h"
#include "crypt.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"

namespace {

// Sets up the array system and the text parser's value classes once, before the first test runs,
// since the helpers below build arrays and parse text.
struct CallEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
	}
};
// Registered during static initialisation, so it is in place before the tests start. The test
// framework owns the object and deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new CallEnv);

typedef StructFunctionCall FC;

// Parses one line; *next receives the token after the list ("<EOL>" when
// the line end was left for the caller).
FC **parse(const std::string &line, int *status, std::string *next = nullptr)
{
	// The extra line makes over-reading visible: a reader that swallowed the line end would leave
	// "After" as the next token instead of "<EOL>".
	std::string text = line + "\r\nAfter\r\n";
	Tokenizer *tok = TokenizerCreateString(text.c_str(), "calls", 0);
	FC **list = NULL;
	// Status goes in with the caller's value and comes back changed only on failure, so callers
	// set it first.
	ParseFunctionCallList(tok, &list, NULL, status);
	int err = 1;
	const char *t = TokenizerGetToken(tok, 0, &err);
	// The token is copied into the string here, before the tokenizer is destroyed.
	if (next)
		*next = !t ? "<null>" : TokenizerIsEol(t) ? "<EOL>" : t;
	TokenizerDestroy(tok);
	return list;
}

std::string text(FC *const *nodes)
{
	// Stays null if nothing is appended, which the next lines turn into an empty string.
	char *out = NULL;
	FunctionCallAppendText(&out, nodes);
	std::string s(out ? out : "");
	estrDestroy(&out);
	return s;
}

// The tree as a string that shows null and empty child arrays apart.
std::string shape(FC *const *nodes)
{
	std::string s;
	// For "a( b ), f( )" the result is "[a]{[b]}[f]{}": braces appear whenever the child array
	// exists, even with no entries. Names are compared with their case kept, which
	// FunctionCallCompare does not do.
	for (int i = 0; i < eaSize(&nodes); i++) {
		s += "[" + std::string(nodes[i]->name ? nodes[i]->name : "<null>") + "]";
		if (nodes[i]->children)
			s += "{" + shape(nodes[i]->children) + "}";
	}
	return s;
}

// Takes over the nodes in kids, so freeing the result frees them too. With no kids the child array
// stays null unless withList asks for an empty one.
FC *node(const char *name, std::vector<FC *> kids = {}, bool withList = false)
{
	FC *n = StructAllocFunctionCall(NULL, name);
	if (!kids.empty() || withList)
		eaCreate(&n->children);
	for (FC *k : kids)
		eaPush(&n->children, k);
	return n;
}

FC **list(std::vector<FC *> nodes)
{
	// An empty vector gives a null array, not an empty one.
	FC **l = NULL;
	for (FC *n : nodes)
		eaPush(&l, n);
	return l;
}

TEST(FunctionCall, ReadsNestedLists)
{
	int status = 1;
	std::string next;
	// Commas and blanks both separate entries, and the uneven spacing must not matter.
	FC **l = parse("a( b, c( d e ) ), f( )   g", &status, &next);
	EXPECT_EQ(status, 1);
	EXPECT_EQ(next, "<EOL>");
	// Fatal on mismatch, because the lines below index into the tree.
	ASSERT_EQ(shape(l), "[a]{[b][c]{[d][e]}}[f]{}[g]");
	// No parentheses: a null child array; "( )": an empty one.
	EXPECT_EQ(l[2]->children, nullptr);
	EXPECT_EQ(l[0]->children[0]->children, nullptr);
	ASSERT_NE(l[1]->children, nullptr);
	EXPECT_EQ(eaSize(&l[1]->children), 0);
	// Parentheses glued to names split off.
	FC **g = parse("x(y(z))", &status);
	EXPECT_EQ(shape(g), "[x]{[y]{[z]}}");
	StructFreeFunctionCallArray(&l);
	StructFreeFunctionCallArray(&g);
	EXPECT_EQ(l, nullptr);
}

TEST(FunctionCall, OpenParenWithoutNameFails)
{
	// Status ends at -1 when it came in higher (1 or 0), while an already lower -5 is kept. In "a(
	// ( b ) )" the error strikes inside the list of a, so a survives with an empty child array.
	struct Case {
		const char *line;
		int statusIn, statusOut;
		const char *shape;
	};
	// clang-format off
	const Case cases[] = {
		{"( a b",        1, -1, ""},
		{"a( ( b ) )",   1, -1, "[a]{}"},
		{"( a",          0, -1, ""},
		{"( a",         -5, -5, ""},
	};
	// clang-format on
	for (const Case &c : cases) {
		// A fresh recorder for each case, created before parsing, so the count covers that line's
		// report alone.
		HkAssertRecorder rec;
		int status = c.statusIn;
		std::string next;
		FC **l = parse(c.line, &status, &next);
		EXPECT_EQ(status, c.statusOut) << c.line;
		EXPECT_EQ(shape(l), c.shape) << c.line;
		EXPECT_EQ(next, "<EOL>") << "the rest of the line is skipped: " << c.line;
		ASSERT_EQ(rec.count(), 1) << c.line;
		EXPECT_NE(strstr(rec.last().text, "Open paren without function name"), nullptr) << rec.last().text;
		StructFreeFunctionCallArray(&l);
	}
}

TEST(FunctionCall, TextForm)
{
	// One node for each way a name can be written, plus an unnamed node whose child must vanish
	// from the text along with it.
	FC **l = list({node("Sum", {node("a b"), node("f(x)", {node("1")}), node("")}, true), node(NULL, {node("hidden")}),
		node("Line\nbreak"), node("say \"x\""), node("#hash"), node("Empty", {}, true)});
	// Plain names stay bare. Blanks, parentheses, a leading # or an empty name bring quotes, while
	// a line break or a quote mark brings the <& &> form, where the break is escaped and the quote
	// mark is not. An empty child array still writes its parentheses.
	EXPECT_EQ(text(l), "Sum( \"a b\", \"f(x)\"( 1 ), \"\" ), <&Line\\nbreak&>, <&say \"x\"&>, \"#hash\", Empty(  )");
	StructFreeFunctionCallArray(&l);
}

TEST(FunctionCall, TextRoundTrips)
{
	std::string everyByte;
	// Starts at 1 because a zero byte would end the C string handed to node.
	for (int c = 1; c < 256; c++)
		everyByte += (char)c;
	FC **trees[] = {
		list({node("a", {node("b", {node("c"), node("d")}), node("e")}), node("f")}),
		list({node("name with blanks", {node("(paren"), node("close)", {node("x, y|z")})}), node("tab\tname")}),
		list({node("lf\nname", {node("cr\rname"), node("q\"uote", {}, true)}), node("&>amp<&")}),
		list({node(everyByte.c_str(), {node(std::string(300, 'p').c_str())}), node("//c")}),
		list({node("Outer", {node("Mid", {node("In", {node("Deepest")})})})}),
	};
	for (FC **t : trees) {
		std::string written = text(t);
		int status = 1;
		FC **back = parse(written, &status);
		EXPECT_EQ(status, 1) << written;
		// Shape checks the whole tree, exact case and null against empty child arrays included;
		// the comparison after it covers the first node only.
		EXPECT_EQ(shape(back), shape(t)) << written;
		EXPECT_EQ(FunctionCallCompare(back[0], t[0]), 0);
		StructFreeFunctionCallArray(&back);
		StructFreeFunctionCallArray(&t);
	}
}

TEST(FunctionCall, CompareOrders)
{
	// The x child is matched against X, against x plus y, and against z, so each comparison below
	// turns on one difference.
	FC *a = node("Abc", {node("x")});
	FC *aCase = node("aBC", {node("X")});
	FC *b = node("abd");
	FC *more = node("abc", {node("x"), node("y")});
	FC *kidDiff = node("abc", {node("z")});
	FC *noName = node(NULL);
	EXPECT_EQ(FunctionCallCompare(NULL, NULL), 0);
	EXPECT_EQ(FunctionCallCompare(NULL, a), -1);
	EXPECT_EQ(FunctionCallCompare(a, NULL), 1);
	// Case is ignored in the names and in the children.
	EXPECT_EQ(FunctionCallCompare(a, aCase), 0);
	EXPECT_LT(FunctionCallCompare(a, b), 0);
	EXPECT_GT(FunctionCallCompare(b, a), 0);
	// With the shared child equal, the node with fewer children sorts first.
	EXPECT_EQ(FunctionCallCompare(a, more), -1);
	EXPECT_LT(FunctionCallCompare(a, kidDiff), 0);
	EXPECT_LT(FunctionCallCompare(noName, b), 0);
	for (FC *n : {a, aCase, b, more, kidDiff, noName})
		StructFreeFunctionCall(n);
}

// A bump arena that records what it handed out.
struct Arena {
	char buf[4096];
	size_t used = 0;
	int calls = 0;
	size_t limit = sizeof(buf);
	static void *alloc(void *data, size_t size)
	{
		Arena *a = (Arena *)data;
		// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
		size = (size + 3) & ~(size_t)3;
		// A request that exactly fills the limit succeeds. A refused one leaves used alone.
		if (a->used + size > a->limit)
			return NULL;
		void *p = a->buf + a->used;
		// Fills the block with a non-zero pattern, so a field the copy forgets to set does not
		// pass for null.
		memset(p, 0xCD, size);
		a->used += size;
		a->calls++;
		return p;
	}
	bool holds(const void *p) const { return (const char *)p >= buf && (const char *)p < buf + used; }
};

// Checks each node and its name, down through the children. A null name passes.
bool allInArena(const Arena &a, const FC *n)
{
	if (!a.holds(n) || (n->name && !a.holds(n->name)))
		return false;
	for (int i = 0; i < eaSize(&n->children); i++)
		if (!allInArena(a, n->children[i]))
			return false;
	return true;
}

TEST(FunctionCall, DeepCopies)
{
	// Includes a nested child, an unnamed node and an empty child array, so the copies must keep
	// all three apart.
	FC *src = node("Top", {node("a", {node("deep")}), node(NULL), node("b", {}, true)});
	FC *copy = StructCopyFunctionCall(src, NULL, NULL, NULL);
	FC **one = list({src}), **two = list({copy});
	EXPECT_EQ(shape(two), shape(one));
	EXPECT_NE(copy->name, src->name);
	EXPECT_NE(copy->children[0], src->children[0]);

	Arena arena;
	FC *inArena = StructCopyFunctionCall(src, Arena::alloc, &arena, NULL);
	FC **three = list({inArena});
	EXPECT_EQ(shape(three), shape(one));
	EXPECT_TRUE(allInArena(arena, inArena));
	// An arena that runs dry returns what was built: the node without a name.
	Arena tiny;
	// Room for exactly one node: the first allocation succeeds and the one for the name is
	// refused.
	tiny.limit = sizeof(FC);
	FC *partial = StructCopyFunctionCall(src, Arena::alloc, &tiny, NULL);
	ASSERT_NE(partial, nullptr);
	EXPECT_EQ(partial->name, nullptr);
	EXPECT_EQ(partial->children, nullptr);
	Arena none;
	none.limit = 0;
	EXPECT_EQ(StructCopyFunctionCall(src, Arena::alloc, &none, NULL), nullptr);
	EXPECT_EQ(StructCopyFunctionCall(NULL, NULL, NULL, NULL), nullptr);

	// Releases only the array, because the node inside it lives in the arena on the stack. The
	// list one is treated the same way, as src is freed by itself below, whereas two owns its copy
	// and is freed whole.
	eaDestroy(&three);
	eaDestroy(&one);
	StructFreeFunctionCallArray(&two);
	StructFreeFunctionCall(src);
}

TEST(FunctionCall, ArrayCopyInPlace)
{
	auto mk = [](std::vector<FC *> v) { return list(v); };
	// Paired by index with dests. The four cases grow a list from one node to three, shrink three
	// to one, empty a list from a null source, and change nested children and a null name.
	FC **srcs[] = {
		mk({node("a", {node("x")}), node("b"), node(NULL, {node("k")})}),
		mk({node("a")}),
		mk({}),
		mk({node("q", {node("r", {node("s")}, true)}), node("b", {}, true)}),
	};
	FC **dests[] = {
		mk({node("a")}),
		mk({node("A", {node("x"), node("y")}), node("gone"), node("gone too", {node("z")})}),
		mk({node("only")}),
		mk({node("q", {node("old"), node("r2")}), node(NULL)}),
	};
	for (int i = 0; i < 4; i++) {
		// Taken before the copy, and only when both lists have a first node; the empty source
		// leaves it null.
		FC *keepFirst = eaSize(&dests[i]) && eaSize(&srcs[i]) ? dests[i][0] : NULL;
		FunctionCallArrayCopy(&dests[i], srcs[i], NULL);
		// In case 1 the old A had two children and the source a has none, so its child array must
		// be gone, not merely empty.
		EXPECT_EQ(shape(dests[i]), shape(srcs[i])) << i;
		if (keepFirst) {
			EXPECT_EQ(dests[i][0], keepFirst) << "common nodes keep their records";
		}
		for (int j = 0; j < eaSize(&srcs[i]); j++) {
			// Nodes and names must be separate from the source, since both lists are freed in full
			// below.
			EXPECT_NE(dests[i][j], srcs[i][j]);
			if (srcs[i][j]->name) {
				EXPECT_NE(dests[i][j]->name, srcs[i][j]->name);
			}
		}
		StructFreeFunctionCallArray(&dests[i]);
		StructFreeFunctionCallArray(&srcs[i]);
	}
}

TEST(FunctionCall, MemoryUse)
{
	FC *leaf = node("ab");
	// The 3 is "ab" and its terminator.
	EXPECT_EQ(FunctionCallMemUsage(leaf, 0), sizeof(FC) + 3);
	FC *unnamed = node(NULL);
	EXPECT_EQ(FunctionCallMemUsage(unnamed, 0), sizeof(FC));
	FC *parent = node("p", {leaf, unnamed});
	size_t arr = eaMemUsage(&parent->children, false);
	EXPECT_GT(arr, 0u);
	// The node and "p" with its terminator (2), then the leaf, the unnamed node and the child
	// array itself.
	EXPECT_EQ(FunctionCallMemUsage(parent, 0), sizeof(FC) + 2 + (sizeof(FC) + 3) + sizeof(FC) + arr);
	EXPECT_GE(FunctionCallMemUsage(parent, 1), FunctionCallMemUsage(parent, 0));
	EXPECT_EQ(FunctionCallMemUsage(NULL, 0), 0u);
	// Also frees leaf and unnamed, which the parent took over.
	StructFreeFunctionCall(parent);
}

} // namespace

namespace {

uint32_t crcOfNode(const FC *n)
{
	// The running checksum is kept between these calls and not passed along, so another checksum
	// must not start before the final call.
	cryptAdler32Init();
	FunctionCallUpdateCRC(n);
	return cryptAdler32Final();
}
uint32_t crcOfBytes(const std::string &bytes)
{
	cryptAdler32Init();
	cryptAdler32Update(bytes.data(), (int)bytes.size());
	return cryptAdler32Final();
}

} // namespace

// Depth first: each name's bytes (case kept), a 32-bit zero for a null name;
// an empty child array adds nothing.
TEST(FunctionCall, ChecksumWalksTheTree)
{
	FC *tree = node("Call", {node("a"), node(NULL, {node("Deep", {}, true)}), node("b")});
	// Names follow each other without terminators or separators: Call, a, four zero bytes for the
	// unnamed node, its child Deep, then b.
	EXPECT_EQ(crcOfNode(tree), crcOfBytes(std::string("Calla") + std::string(4, '\0') + "Deepb"));
	FC *upper = node("CALL", {node("a"), node(NULL, {node("Deep", {}, true)}), node("b")});
	// Unlike comparison, the checksum tells upper from lower case.
	EXPECT_NE(crcOfNode(upper), crcOfNode(tree));
	EXPECT_EQ(crcOfNode(NULL), crcOfBytes(""));
	StructFreeFunctionCall(tree);
	StructFreeFunctionCall(upper);
}
