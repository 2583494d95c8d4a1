// Struct lifecycle and copy through their plans: plan contents, fixup event
// orders, creation comments, the start-up step check, concurrent plan
// building, copy masks and flags, copy events and plan caching.
#include "hk_test.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string.h>
#include <string>
#include <vector>

#include "byteblock.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "faststring.h"
#include "hk_threads.h"
#include "memtrack.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"
#include "tokenstore.h"

// The library reads this step counter: StructInit reports when it is 2 or lower, which one test
// below provokes on purpose.
extern int giCurAutoRunStep;

namespace {

// googletest runs SetUp once before the first test. The step of 7 passes the library's check that
// it is above 2, so the tests start without step reports.
struct PlanEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// The pointer is not read again; initialising it registers the environment before main runs the
// tests. googletest owns the object from then on, so it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new PlanEnv);

// ---- event recording ----------------------------------------------------------------------

struct Event {
	// The label the recording fixup writes, not the name of the table being handled. parse_CopyMe
	// also uses outerFixup, so its events carry "Outer" as well.
	std::string table;
	const void *structptr;
	int event;
	bool operator==(const Event &o) const { return table == o.table && structptr == o.structptr && event == o.event; }
};
// Guards gEvents in both record and takeEvents.
std::mutex gEventsLock;
std::vector<Event> gEvents;
// Global state that outlives a test: whoever sets it must put 0 back, because the answers are
// asked for while a copy plan is built and that plan is then cached.
int gCopyAnswer = 0; // what the fixups answer to the copy asks

void record(const char *table, void *structptr, int event)
{
	std::lock_guard<std::mutex> g(gEventsLock);
	gEvents.push_back({table, structptr, event});
}
// A null struct with an event from 12 to 19 is a question put to the table, not news about an
// object. With gCopyAnswer at -2, (NULL, 13) gives -2, while (src, 15) gives 0 because a real
// struct is passed.
int answer(void *structptr, int event)
{
	return (!structptr && event >= 12 && event <= 19) ? gCopyAnswer : 0;
}
// A non-zero copy answer wins; otherwise event 7 returns 70, an arbitrary mark that lets a test
// recognise this fixup's result in what StructInit returns. Mid and Leaf return 0 there, so a
// mix-up between the fixups would show.
int outerFixup(void *s, int e, void *)
{
	record("Outer", s, e);
	return answer(s, e) ? answer(s, e) : (e == 7 ? 70 : 0);
}
int midFixup(void *s, int e, void *)
{
	record("Mid", s, e);
	return answer(s, e);
}
int leafFixup(void *s, int e, void *)
{
	record("Leaf", s, e);
	return answer(s, e);
}

// Returns the recorded events in order and empties the record. With a filter the events that don't
// match are dropped too, so a second call can't fetch them. Tests also call it just to discard
// what set-up recorded.
std::vector<Event> takeEvents(int only = 0)
{
	std::lock_guard<std::mutex> g(gEventsLock);
	std::vector<Event> out;
	for (const Event &e : gEvents)
		if (!only || e.event == only)
			out.push_back(e);
	gEvents.clear();
	return out;
}

// Indexed by the plan kind the hook receives. Creating and destroying structs is checked through
// slots 0 and 1, copying through slot 2. Atomic because the threaded test can reach the hook from
// several threads.
std::atomic<int> gBuilds[3];
ParseTable *gCounted;
// Ignores tables other than the watched one, so building plans for nested tables such as
// parse_Tiny doesn't disturb the counts.
void countBuilds(ParseTable *pti, int kind)
{
	if (pti == gCounted)
		gBuilds[kind]++;
}
// Counts the plans built for one table.
struct BuildCounter {
	// The target and the counts are globals, so only one counter may be alive at a time. Both are
	// set before the hook is installed, so a build that follows at once is counted from zero.
	explicit BuildCounter(ParseTable *pti)
	{
		gCounted = pti;
		for (auto &b : gBuilds)
			b = 0;
		StructSetPlanBuildHook(countBuilds);
	}
	// Takes the hook out again, so later tests build their plans uncounted.
	~BuildCounter() { StructSetPlanBuildHook(NULL); }
};

// ---- tables ---------------------------------------------------------------------------------

struct Leaf {
	// Two of the three table levels are reached by embedding: Outer holds two Mids and each Mid
	// holds a Leaf. On a 64-bit build value is at 0, opt at 8 and the size is 16.
	int value;
	struct Leaf *opt; // optional, allocated with every struct
};
struct Mid {
	int a;
	Leaf inner;
};
struct Outer {
	int x;
	Mid first;
	Mid second;
	int y;
};

extern ParseTable parse_Leaf[];
// clang-format off
ParseTable parse_Leaf[] = {
	{ "Leaf",  TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Leaf), (intptr_t)leafFixup, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(Leaf, value), 0, NULL, 0, NULL },
	{ "opt",   TOK_STRUCT_X | TOK_INDIRECT | TOK_ALWAYS_ALLOC, offsetof(Leaf, opt), sizeof(int), nullptr, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// registerTables points Leaf's opt row at this table, so the memory behind opt is a Tiny whatever
// the member's declared type says. Tiny has no fixup, so allocating or freeing one adds nothing to
// the event record.
struct Tiny { int v; };
ParseTable parse_Tiny[] = {
	{ "Tiny", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Tiny), 0, NULL, 0, NULL },
	{ "v",    TOK_INT_X, offsetof(Tiny, v), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Mid[] = {
	{ "Mid",   TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Mid), (intptr_t)midFixup, NULL, 0, NULL },
	{ "a",     TOK_INT_X, offsetof(Mid, a), 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, offsetof(Mid, inner), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The same Mid table appears at two offsets, so a plan must keep one entry per place and not one
// per table. On a 64-bit build first is at 8 and second at 32; inner is at 8 within Mid, which
// puts the two leaves at 16 and 40.
ParseTable parse_Outer[] = {
	{ "Outer",  TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Outer), (intptr_t)outerFixup, NULL, 0, NULL },
	{ "{",      TOK_START, 0, 0, NULL, 0, NULL },
	{ "x",      TOK_INT_X, offsetof(Outer, x), 0, NULL, 0, NULL },
	{ "first",  TOK_STRUCT_X, offsetof(Outer, first), sizeof(Mid), parse_Mid, 0, NULL },
	{ "second", TOK_STRUCT_X, offsetof(Outer, second), sizeof(Mid), parse_Mid, 0, NULL },
	{ "y",      TOK_INT_X, offsetof(Outer, y), 0, NULL, 0, NULL },
	{ "}",      TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// A copy of a table at a new address: a table of its own, with fresh plans.
ParseTable *cloneTable(const ParseTable *src)
{
	// Counts the rows before the terminator, then copies one more so that the clone ends properly:
	// parse_Leaf has three rows, so four are copied. The copy is shallow, and subtable pointers in
	// the other rows still lead to the shared nested tables.
	int n = 0;
	while (!ParseTableRowIsTerminator(&src[n]))
		n++;
	ParseTable *t = new ParseTable[n + 1];
	memcpy(t, src, sizeof(ParseTable) * (size_t)(n + 1));
	t[0].subtable = NULL; // the header's record cache: the copy gets its own
	return t;
}

// Run by the tests that use these tables, directly or through CopyPair, so none of them depends on
// another having run first.
void registerTables()
{
	// The row was defined with a null subtable. It has to be filled in before a plan is asked for,
	// since plans are cached and a later change would not reach them.
	parse_Leaf[2].subtable = parse_Tiny;
	ParserSetTableInfoEx(parse_Tiny, sizeof(Tiny), "Tiny", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Leaf, sizeof(Leaf), "Leaf", leafFixup, __FILE__, 0);
	ParserSetTableInfoEx(parse_Mid, sizeof(Mid), "Mid", midFixup, __FILE__, 0);
	ParserSetTableInfoEx(parse_Outer, sizeof(Outer), "Outer", outerFixup, __FILE__, 0);
}

TEST(StructPlans, EmbeddedFieldsAreFlattenedWithSummedOffsets)
{
	registerTables();
	ParseTableInfo *info = ParserGetTableInfoInternal(parse_Outer);
	// The last argument picks the plan: false for initialising, true for de-initialising.
	const StructInitPlan *init = StructInitPlanGet(parse_Outer, info, false);
	// Outer has no allocated rows of its own; both optional pointers sit inside embedded leaves
	// and are listed as embedded entries instead.
	EXPECT_EQ(init->numPerInstance, 0);
	// The optional leaf pointer of each Mid's inner leaf, listed once each.
	ASSERT_EQ(init->numEmbedded, 2);
	EXPECT_EQ(init->embedded[0].tpi, parse_Leaf);
	// The offset leads to the start of the Leaf, not to the pointer; the column then names the row
	// within parse_Leaf. On a 64-bit build the two entries are at 8 + 8 = 16 and 32 + 8 = 40.
	EXPECT_EQ(init->embedded[0].offset, offsetof(Outer, first) + offsetof(Mid, inner));
	EXPECT_EQ(init->embedded[0].column, 2);
	EXPECT_EQ(init->embedded[1].offset, offsetof(Outer, second) + offsetof(Mid, inner));
	// Fixups in discovery order: the outer rows, then breadth first.
	ASSERT_EQ(init->numFixups, 4);
	// Both Mids come before either Leaf, which gives 8, 32, 16, 40 on a 64-bit build. Depth first
	// would give 8, 16, 32, 40 and fail.
	uint32_t want[] = {offsetof(Outer, first), offsetof(Outer, second), offsetof(Outer, first) + offsetof(Mid, inner),
		offsetof(Outer, second) + offsetof(Mid, inner)};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(init->fixups[i].offset, want[i]) << i;
	EXPECT_EQ(init->fixups[0].fixup, midFixup);
	EXPECT_EQ(init->fixups[2].fixup, leafFixup);
	// The template owns nothing.
	Outer *t = (Outer *)init->templ;
	// New structs start from the template's bytes, so a pointer held here would be shared by them
	// and released more than once.
	EXPECT_EQ(t->first.inner.opt, nullptr);

	const StructInitPlan *deinit = StructInitPlanGet(parse_Outer, info, true);
	// Tearing down needs no starting values, so this plan carries no template, but it still lists
	// both embedded pointers because they must be freed.
	EXPECT_EQ(deinit->templ, nullptr);
	EXPECT_EQ(deinit->numPerInstance + deinit->numGuarded, 0);
	EXPECT_EQ(deinit->numEmbedded, 2);

	// One plain int and no fixup leave nothing to release and nobody to tell, so the whole plan is
	// empty.
	const StructInitPlan *tiny = StructInitPlanGet(parse_Tiny, ParserGetTableInfoInternal(parse_Tiny), true);
	EXPECT_EQ(tiny->numPerInstance + tiny->numGuarded + tiny->numEmbedded + tiny->numFixups, 0);
	takeEvents();
}

TEST(StructPlans, FixupEventOrders)
{
	registerTables();
	// Event 10 is sent while the init plan is built. parse_Outer may already have its plan from an
	// earlier test, so only a table at a new address shows these events reliably.
	ParseTable *outer = cloneTable(parse_Outer);
	ParserSetTableInfoEx(outer, sizeof(Outer), "OuterFresh", outerFixup, __FILE__, 0);
	takeEvents();
	Outer *o = (Outer *)StructCreate(outer);
	ASSERT_NE(o, nullptr);
	// Fetches the plan that StructCreate has just built and cached; its template address is needed
	// to check which object event 10 was sent for.
	const StructInitPlan *init = StructInitPlanGet(outer, ParserGetTableInfoInternal(outer), false);
	char *t = (char *)init->templ;
	std::vector<Event> events = takeEvents();

	// Event 10 on the template, children first (the fresh plan), then 7.
	std::vector<Event> tenths, sevens;
	// Whatever is not event 10 lands in the second list, so a stray event of another kind makes
	// the comparison with wantSeven fail instead of passing unnoticed.
	for (const Event &e : events)
		(e.event == 10 ? tenths : sevens).push_back(e);
	char *b = (char *)o;
	const size_t f = offsetof(Outer, first), s = offsetof(Outer, second), in = offsetof(Mid, inner);
	// clang-format off
	std::vector<Event> wantTen = {
		{"Leaf", t + f + in, 10}, {"Mid", t + f, 10}, {"Leaf", t + s + in, 10}, {"Mid", t + s, 10}, {"Outer", t, 10},
	};
	// The plan's fixup list walked backwards, then the table's own fixup: a container hears event
	// 7 after the structs embedded in it.
	std::vector<Event> wantSeven = {
		{"Leaf", b + s + in, 7}, {"Leaf", b + f + in, 7}, {"Mid", b + s, 7}, {"Mid", b + f, 7}, {"Outer", b, 7},
	};
	// clang-format on
	// The optional leaves are initialised too (their own table has no fixup).
	EXPECT_EQ(tenths, wantTen);
	EXPECT_EQ(sevens, wantSeven);
	EXPECT_NE(o->first.inner.opt, nullptr);
	// The two leaves have separate allocations; a shared one would be freed twice on destroy.
	EXPECT_NE(o->second.inner.opt, o->first.inner.opt);

	// Event 6 runs in the exact reverse of event 7: the outer struct first, the embedded leaves
	// last, so a container is told while its parts are still whole. The expected addresses come
	// from b, which is only compared after the free and not read through.
	StructDestroyVoid(outer, o);
	// clang-format off
	std::vector<Event> wantSix = {
		{"Outer", b, 6}, {"Mid", b + f, 6}, {"Mid", b + s, 6}, {"Leaf", b + f + in, 6}, {"Leaf", b + s + in, 6},
	};
	// clang-format on
	EXPECT_EQ(takeEvents(), wantSix);

	StructDestroyVoid(parse_Outer, NULL);
	EXPECT_TRUE(takeEvents().empty()) << "a null struct calls no fixup";
}

TEST(StructPlans, InitAnswersTheTableFixupAndResetReinitialises)
{
	registerTables();
	Outer o;
	// Fills the struct with rubbish first, so a zero in x afterwards can only have been written by
	// StructInit.
	memset(&o, 0x55, sizeof(o));
	// 70 is what outerFixup answers to event 7, so the table's own fixup decides the return value
	// and not a nested one.
	EXPECT_EQ(StructInit(parse_Outer, &o), 70);
	EXPECT_EQ(o.x, 0);
	Leaf *opt = o.first.inner.opt;
	ASSERT_NE(opt, nullptr);
	o.x = 9;
	StructResetVoid(parse_Outer, &o);
	EXPECT_EQ(o.x, 0);
	EXPECT_NE(o.first.inner.opt, nullptr);
	// De-init and not destroy, because o lives on the stack: what it owns is released while its
	// own memory is left alone.
	StructDeInitVoid(parse_Outer, &o);
	EXPECT_EQ(o.first.inner.opt, nullptr);
	// A null struct is accepted by reset as well.
	StructResetVoid(parse_Outer, NULL);
	takeEvents();
}

// ---- creation comments and the start-up step ------------------------------------------------

struct Commented {
	int v;
	// This member has no row in the table. The library reaches it only through the offset
	// registered in the test, which is why a copy driven by the rows passes it by.
	const char *comment;
};
// clang-format off
ParseTable parse_Commented[] = {
	{ "Commented", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Commented), 0, NULL, 0, NULL },
	{ "v", TOK_INT_X, offsetof(Commented, v), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

TEST(StructPlans, CreationComments)
{
	ParserSetTableInfoEx(parse_Commented, sizeof(Commented), "Commented", NULL, __FILE__, 0);
	ParserSetTableCreationCommentOffset(parse_Commented, offsetof(Commented, comment));
	HkAssertRecorder rec;
	Commented *c = (Commented *)StructCreate_dbg(parse_Commented, NULL, "maker.cpp", 12);
	ASSERT_NE(c, nullptr);
	ASSERT_NE(c->comment, nullptr);
	EXPECT_EQ(strncmp(c->comment, "__", 2), 0) << c->comment;
	EXPECT_NE(strstr(c->comment, "StructCreate_dbg"), nullptr) << c->comment;
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg,
		"An struct of type Commented with a creation comment field was created without a proper comment. maker.cpp(12)");
	// Starts the count afresh, so the zero expected further down covers only the init and reset
	// calls that come after.
	rec.clear();

	StructInit_dbg(parse_Commented, c, "made by hand", __FILE__, __LINE__);
	EXPECT_STREQ(c->comment, "made by hand");
	// What is kept is the value present once the template has been written over the struct, not
	// the earlier text, so "made by hand" is gone and the field is null.
	StructInit_dbg(parse_Commented, c, STRUCT_COMMENT_KEEP, __FILE__, __LINE__);
	EXPECT_EQ(c->comment, nullptr) << "the template's value";
	c->comment = "kept?";
	StructResetVoid(parse_Commented, c);
	EXPECT_EQ(c->comment, nullptr);
	EXPECT_EQ(rec.count(), 0);

	// Copies never touch the comment.
	Commented *d = (Commented *)StructCreate_dbg(parse_Commented, "second", __FILE__, __LINE__);
	// The changed v shows that the copy really ran, so an unchanged comment can't be explained by
	// a copy that did nothing.
	c->v = 4;
	c->comment = "first";
	StructCopyVoid(parse_Commented, c, d, 0, 0, 0);
	EXPECT_EQ(d->v, 4);
	EXPECT_STREQ(d->comment, "second");
	StructDestroyVoid(parse_Commented, c);
	StructDestroyVoid(parse_Commented, d);
}

TEST(StructPlans, InitBeforeStepThreeIsReportedAndGoesOn)
{
	registerTables();
	HkAssertRecorder rec;
	// 2 is the highest step that fails the check "giCurAutoRunStep > 2".
	giCurAutoRunStep = 2;
	Tiny t = {5};
	StructInit(parse_Tiny, &t);
	// Restored before the first ASSERT, since a failing ASSERT leaves the test at once and every
	// later test would run with step 2.
	giCurAutoRunStep = 7;
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "giCurAutoRunStep > 2");
	// The value went from 5 to 0, so init did its work in spite of the report.
	EXPECT_EQ(t.v, 0);
}

// ---- concurrent first use ---------------------------------------------------------------------

struct Fresh {
	// No other test here uses this struct, so its plans don't exist yet when the threads start.
	// Had they been built earlier, the counts would be 0 and not 1.
	int a, b;
	Tiny *opt;
};
// clang-format off
ParseTable parse_Fresh[] = {
	{ "Fresh", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Fresh), 0, NULL, 0, NULL },
	{ "a",   TOK_INT_X, offsetof(Fresh, a), 0, NULL, 0, NULL },
	{ "b",   TOK_INT_X, offsetof(Fresh, b), 0, NULL, 0, NULL },
	{ "opt", TOK_STRUCT_X | TOK_INDIRECT | TOK_ALWAYS_ALLOC, offsetof(Fresh, opt), sizeof(Tiny), parse_Tiny, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

HANDLE gGo;
// Reports trouble through the exit code, which the test checks for each thread. The ALWAYS_ALLOC
// row means a created Fresh without its opt counts as a failure too.
DWORD WINAPI createMany(void *)
{
	// Holds the threads back until the event is signalled, so that their first StructCreate calls
	// meet on a table without plans.
	WaitForSingleObject(gGo, INFINITE);
	for (int i = 0; i < 200; i++) {
		Fresh *f = (Fresh *)StructCreate(parse_Fresh);
		if (!f || !f->opt)
			return 1;
		StructDestroyVoid(parse_Fresh, f);
	}
	return 0;
}

TEST(StructPlans, EightThreadsBuildOnePlan)
{
	registerTables();
	ParserSetTableInfoEx(parse_Fresh, sizeof(Fresh), "Fresh", NULL, __FILE__, 0);
	// In place before the threads start, because the builds happen during their first calls.
	BuildCounter counter(parse_Fresh);
	// A manual-reset event, created unsignalled. It stays signalled once set and so lets all eight
	// threads through, where an auto-reset event would release one waiter per signal.
	gGo = CreateEventW(NULL, TRUE, FALSE, NULL);
	int args[8] = {};
	std::vector<DWORD> codes = hkRunThreadsOver(8, createMany, args, gGo);
	CloseHandle(gGo);
	for (DWORD c : codes)
		EXPECT_EQ(c, 0u);
	// 8 threads times 200 rounds make 1600 creations and as many destructions, yet each of the two
	// plans is built once.
	EXPECT_EQ(gBuilds[0].load(), 1);
	EXPECT_EQ(gBuilds[1].load(), 1);
}

// ---- copy -----------------------------------------------------------------------------------------

#define MARK TOK_USEROPTIONBIT_1

// On a 64-bit build the offsets are c 0, n 4, kept 8, unowned 16, mid 24 and deep 48, with a size
// of 56. The marked rows are the ones the masks in the tests below select or exclude.
struct CopyMe {
	char c;      // gap of 3 bytes follows
	int n;
	Tiny *kept;  // optional struct, marked
	const char *unowned;
	Mid mid;     // embedded, marked
	Tiny *deep;  // optional struct
};
// clang-format off
ParseTable parse_CopyMe[] = {
	{ "CopyMe",  TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(CopyMe), (intptr_t)outerFixup, NULL, 0, NULL },
	{ "c",       TOK_U8_X, offsetof(CopyMe, c), 0, NULL, 0, NULL },
	{ "n",       TOK_INT_X, offsetof(CopyMe, n), 0, NULL, 0, NULL },
	{ "kept",    TOK_STRUCT_X | TOK_INDIRECT | MARK, offsetof(CopyMe, kept), sizeof(Tiny), parse_Tiny, 0, NULL },
	{ "unowned", TOK_STRING_X | TOK_INDIRECT | TOK_UNOWNED, offsetof(CopyMe, unowned), 0, NULL, 0, NULL },
	{ "mid",     TOK_STRUCT_X | MARK, offsetof(CopyMe, mid), sizeof(Mid), parse_Mid, 0, NULL },
	{ "deep",    TOK_STRUCT_X | TOK_INDIRECT, offsetof(CopyMe, deep), sizeof(Tiny), parse_Tiny, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct CopyPair {
	ParseTable *table;
	CopyMe *src, *dst;
	Tiny *srcKept, *dstKept;
	// Gives the two structs different values in each field the tests look at, so a copied field
	// and a kept one can be told apart. Passing a cloned table yields a pair whose plans have not
	// been built.
	explicit CopyPair(ParseTable *t = parse_CopyMe, const char *name = "CopyMe") : table(t)
	{
		registerTables();
		ParserSetTableInfoEx(table, sizeof(CopyMe), name, outerFixup, __FILE__, 0);
		src = (CopyMe *)StructCreate(table);
		dst = (CopyMe *)StructCreate(table);
		// Writes the three unused bytes between c and n, which belong to no row. It must come
		// after StructCreate, which fills the struct itself.
		memset(((char *)&src->c) + 1, 0xAA, 3);
		memset(((char *)&dst->c) + 1, 0xBB, 3);
		src->c = 1;
		src->n = 11;
		dst->n = 22;
		// kept has no ALWAYS_ALLOC flag, so creation leaves it null. The extra pointers remember
		// the original allocations, which lets a test see whether a copy reused the destination's
		// struct.
		src->kept = srcKept = (Tiny *)StructCreate(parse_Tiny);
		srcKept->v = 5;
		dst->kept = dstKept = (Tiny *)StructCreate(parse_Tiny);
		dstKept->v = 6;
		src->unowned = "src";
		dst->unowned = "dst";
		src->mid.a = 31;
		dst->mid.a = 32;
		// Only the source gets a deep struct, so a copy has to allocate one in the destination.
		src->deep = (Tiny *)StructCreate(parse_Tiny);
		src->deep->v = 40;
		takeEvents();
	}
	// Destroying through the table also frees the sub-structs, including those a copy has
	// allocated, so the tests don't release them.
	~CopyPair()
	{
		StructDestroyVoid(table, src);
		StructDestroyVoid(table, dst);
		takeEvents();
	}
	unsigned char gap(const CopyMe *p) const { return ((const unsigned char *)&p->c)[1]; }
};

TEST(StructCopy, PlainCopyDeepCopiesOptionalStructs)
{
	CopyPair p;
	StructCopyVoid(parse_CopyMe, p.src, p.dst, 0, 0, 0);
	EXPECT_EQ(p.dst->n, 11);
	EXPECT_EQ(p.gap(p.dst), 0xAA) << "gaps follow the default: copied";
	EXPECT_STREQ(p.dst->unowned, "src") << "an unowned pointer is copied as a plain pointer";
	EXPECT_EQ(p.dst->kept, p.dstKept) << "the destination's struct is reused";
	EXPECT_EQ(p.dstKept->v, 5);
	ASSERT_NE(p.dst->deep, nullptr);
	EXPECT_NE(p.dst->deep, p.src->deep);
	EXPECT_EQ(p.dst->deep->v, 40);
	EXPECT_EQ(p.dst->mid.a, 31);

	// An absent source optional struct destroys the destination's.
	StructDestroyVoid(parse_Tiny, p.src->deep);
	// Cleared by hand because the struct was just freed; otherwise the copy would read it and the
	// destructor would free it again.
	p.src->deep = NULL;
	StructCopyVoid(parse_CopyMe, p.src, p.dst, 0, 0, 0);
	EXPECT_EQ(p.dst->deep, nullptr);
}

TEST(StructCopy, ExcludedFieldsKeepTheDestination)
{
	CopyPair p;
	// The last three arguments are the flags, the required mask and the excluded mask.
	StructCopyVoid(parse_CopyMe, p.src, p.dst, 0, 0, MARK);
	EXPECT_EQ(p.dst->kept, p.dstKept);
	EXPECT_EQ(p.dstKept->v, 6) << "excluded optional struct untouched";
	EXPECT_EQ(p.dst->mid.a, 32) << "excluded embedded struct left whole";
	EXPECT_EQ(p.dst->n, 11);

	// Required mask: only marked fields pass; the unmarked fields inside a
	// marked struct are excluded too and keep the destination, while gap
	// bytes follow the default.
	p.dst->mid.a = 32;
	// The first copy changed n to 11 and the gap to 0xAA, so both are put back; otherwise the
	// second copy's effect on them could not be seen.
	p.dst->n = 22;
	p.dstKept->v = 6;
	memset(((char *)&p.dst->c) + 1, 0xBB, 3);
	StructCopyVoid(parse_CopyMe, p.src, p.dst, 0, MARK, 0);
	EXPECT_EQ(p.dst->kept, p.dstKept);
	// The kept row passes the required mask, but v inside Tiny carries no mark, so the struct is
	// entered and its value stays 6. The same goes for a inside mid.
	EXPECT_EQ(p.dstKept->v, 6);
	EXPECT_EQ(p.dst->mid.a, 32);
	EXPECT_EQ(p.dst->n, 22);
	EXPECT_EQ(p.gap(p.dst), 0xAA);
}

TEST(StructCopy, AlwaysRecurseEntersExcludedSubStructs)
{
	CopyPair p;
	// With this flag the excluded mask no longer stops at the struct rows but is tested on the
	// fields inside them. Neither a nor v is marked, so both are copied, where the same mask
	// without the flag kept 32 and 6.
	StructCopyVoid(parse_CopyMe, p.src, p.dst, STRUCTCOPYFLAG_ALWAYS_RECURSE, 0, MARK);
	EXPECT_EQ(p.dst->mid.a, 31) << "entered: its own fields are not marked";
	EXPECT_EQ(p.dstKept->v, 5) << "struct columns are never excluded with flag 2";
}

TEST(StructCopy, DefaultOffLeavesGapsAndUnownedBytes)
{
	CopyPair p;
	// Bytes are now left alone unless a row claims them for copying, so the gap and the unowned
	// pointer keep the destination's values.
	StructCopyVoid(parse_CopyMe, p.src, p.dst, STRUCTCOPYFLAG_DEFAULT_OFF, 0, 0);
	EXPECT_EQ(p.gap(p.dst), 0xBB);
	EXPECT_STREQ(p.dst->unowned, "dst");
	EXPECT_EQ(p.dst->kept, p.dstKept);
	ASSERT_NE(p.dst->deep, nullptr) << "owning fields are still copied";
	EXPECT_NE(p.dst->deep, p.src->deep);
}

TEST(StructCopy, EventsAndSelfCopy)
{
	{
		// The first copy of the table builds its plan, which asks the fixups.
		CopyPair first;
		StructCopyVoid(parse_CopyMe, first.src, first.dst, 0, 0, 0);
		// Drops the questions asked during a plan build, so the second pair shows only what a copy
		// with a ready plan sends.
		takeEvents();
		CopyPair p;
		StructCopyVoid(parse_CopyMe, p.src, p.dst, 0, 0, 0);
		EXPECT_TRUE(takeEvents().empty()) << "the fixup did not ask";
	}
	// Set before the clone's first copy: the fixups are asked while the plan is built, and the
	// answer stays with that plan. parse_CopyMe itself would keep its earlier answer.
	gCopyAnswer = -2;
	CopyPair p(cloneTable(parse_CopyMe), "CopyMeAsks");
	takeEvents();
	StructCopyVoid(p.table, p.src, p.dst, 0, 0, 0);
	std::vector<Event> events;
	// Leaves out the questions, which come with a null struct, and the events of Mid and Leaf.
	// What remains are the table's own calls on the two structs, whose order is checked next.
	for (const Event &e : takeEvents())
		if (e.table == "Outer" && e.structptr)
			events.push_back(e);
	std::vector<Event> want = {{"Outer", p.src, 15}, {"Outer", p.dst, 19}, {"Outer", p.dst, 13}, {"Outer", p.src, 17}};
	EXPECT_EQ(events, want);

	StructCopyVoid(p.table, p.src, p.src, 0, 0, 0);
	EXPECT_TRUE(takeEvents().empty()) << "a copy onto itself does nothing";
	// Back to the default, so that plans built by later tests don't ask for copy events.
	gCopyAnswer = 0;
}

TEST(StructCopy, OnePlanPerFlagsAndMasks)
{
	CopyPair p(cloneTable(parse_CopyMe), "CopyMeCounted");
	ParseTable *t = p.table;
	BuildCounter counter(t);
	// Fifteen copies use five different combinations of flags and masks. The second and third
	// rounds must find the plans of the first, so the count stays at 5.
	for (int i = 0; i < 3; i++) {
		StructCopyVoid(t, p.src, p.dst, 0, 0, 0);
		StructCopyVoid(t, p.src, p.dst, 1, 0, 0);
		StructCopyVoid(t, p.src, p.dst, 0, 0, MARK);
		StructCopyVoid(t, p.src, p.dst, 2, 0, MARK);
		StructCopyVoid(t, p.src, p.dst, 0, MARK, 0);
	}
	EXPECT_EQ(gBuilds[2].load(), 5);
	EXPECT_EQ(StructCopyPlanGet(t, 0, 0, MARK), StructCopyPlanGet(t, 0, 0, MARK));
	// The masks are equal and only the flags differ, which is enough to need a separate plan.
	EXPECT_NE(StructCopyPlanGet(t, 0, 0, MARK), StructCopyPlanGet(t, 2, 0, MARK));
	EXPECT_EQ(StructCopyPlanGetTable(StructCopyPlanGet(t, 0, MARK, 0)), t);
}

TEST(StructCopy, PlanBytesAndGroups)
{
	CopyPair p;
	// Default on: everything but the three owned pointers (kept, deep and the
	// mid's inner optional leaf) is copied as bytes.
	const StructCopyPlan *plan = StructCopyPlanGet(parse_CopyMe, 0, 0, 0);
	const ByteCopyGroup *bytes = StructCopyPlanGetByteCopyGroup(plan);
	// On a 64-bit build this adds up to 56 - 3 * 8 = 32 bytes: c, gap and n 8, unowned 8, a with
	// its padding 8, value with its padding 8.
	uint32_t covered = 0;
	for (int i = 0; i < bytes->NumByteBlocks; i++)
		covered += bytes->ByteBlocks[i].Size;
	EXPECT_EQ(covered, sizeof(CopyMe) - 3 * sizeof(void *));
	EXPECT_EQ(bytes->NumMaskedBytes, 0);
	// Groups newest first: the embedded leaf's group came last.
	ASSERT_EQ(StructCopyPlanGetNumGroups(plan), 2);
	// Mid has no owned pointer of its own and so forms no group; only its inner leaf does. The
	// base is counted from the start of CopyMe, 24 + 8 = 32 on a 64-bit build.
	const StructCopyColumnGroup *g0 = StructCopyPlanGetGroup(plan, 0);
	EXPECT_EQ(g0->tpi, parse_Leaf);
	EXPECT_EQ(g0->base, offsetof(CopyMe, mid) + offsetof(Mid, inner));
	const StructCopyColumnGroup *g1 = StructCopyPlanGetGroup(plan, 1);
	EXPECT_EQ(g1->tpi, parse_CopyMe);
	ASSERT_EQ(g1->numEntries, 2);
	// Columns are row numbers with the header as row 0, so 3 is kept and 6 is deep.
	EXPECT_EQ(g1->entries[0].column, 3);
	EXPECT_EQ(g1->entries[1].column, 6);
}

TEST(StructCopy, NullSourceOrDestinationIsReported)
{
	CopyPair p;
	HkAssertRecorder rec;
	StructCopyVoid(parse_CopyMe, NULL, p.dst, 0, 0, 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "pFrom && pTo");
	// The copy stops after the report, and the destination still has its own 22.
	EXPECT_EQ(p.dst->n, 22);
}

} // namespace

namespace {

struct Texts {
	// Three rules of ownership side by side: owned and the texts in list belong to the struct and
	// are freed with it, while pooled only points at text held elsewhere.
	char *owned;
	const char *pooled;
	char **list;
};
// clang-format off
ParseTable parse_Texts[] = {
	{ "Texts",  TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Texts), 0, NULL, 0, NULL },
	{ "owned",  TOK_STRING_X | TOK_INDIRECT, offsetof(Texts, owned), 0, NULL, 0, NULL },
	{ "pooled", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(Texts, pooled), 0, NULL, 0, NULL },
	{ "list",   TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Texts, list), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

TEST(StructCopy, OwnedTextsAreCopiedAndPooledTextsShared)
{
	ParserSetTableInfoEx(parse_Texts, sizeof(Texts), "Texts", NULL, __FILE__, 0);
	// A static array, so sharing can be checked by address and a mistaken free would not hit heap
	// memory of the struct.
	static const char kPooled[] = "pooled";
	Texts *a = (Texts *)StructCreate(parse_Texts);
	Texts *b = (Texts *)StructCreate(parse_Texts);
	a->owned = strdup("mine");
	a->pooled = kPooled;
	eaPush(&a->list, strdup("one"));
	eaPush(&a->list, strdup("two"));
	// The destination starts with texts of its own, so the copy has to replace a value and an
	// array of a different length, not just fill empty fields.
	b->owned = strdup("old");
	eaPush(&b->list, strdup("stale"));
	StructCopyVoid(parse_Texts, a, b, 0, 0, 0);
	ASSERT_NE(b->owned, nullptr);
	EXPECT_NE(b->owned, a->owned);
	EXPECT_STREQ(b->owned, "mine");
	EXPECT_EQ(b->pooled, kPooled);
	ASSERT_EQ(eaSize(&b->list), 2);
	EXPECT_NE(b->list[1], a->list[1]);
	EXPECT_STREQ(b->list[1], "two");
	StructDestroyVoid(parse_Texts, a);
	StructDestroyVoid(parse_Texts, b); // each frees its own texts
}

} // namespace

namespace {

// A block array of structs: destroying the holder de-initialises each element
// once (one destroy event per element), then frees the block.
struct BlockHolder {
	// The elements lie side by side in one block, as the row has no TOK_INDIRECT. They have no
	// allocation of their own to free, only contents to release.
	Leaf *blocks;
};
// clang-format off
ParseTable parse_BlockHolder[] = {
	{ "BlockHolder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(BlockHolder), 0, NULL, 0, NULL },
	{ "blocks",      TOK_STRUCT_X | TOK_EARRAY, offsetof(BlockHolder, blocks), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

TEST(StructPlans, BlockArrayElementsAreDeInitialisedOnce)
{
	registerTables();
	ParserSetTableInfoEx(parse_BlockHolder, sizeof(BlockHolder), "BlockHolder", NULL, __FILE__, 0);
	BlockHolder *h = (BlockHolder *)StructCreate(parse_BlockHolder);
	ASSERT_NE(h, nullptr);
	for (int i = 0; i < 2; i++)
		ASSERT_NE(TokenStoreAllocCharged(parse_BlockHolder, 1, h, i, sizeof(Leaf), NULL, NULL, NULL, NULL), nullptr);
	// Taken after both elements exist, because growing the array may move the block.
	char *b = (char *)h->blocks;
	takeEvents();
	StructDestroyVoid(parse_BlockHolder, h);
	std::vector<Event> want = { {"Leaf", b + sizeof(Leaf), 6}, {"Leaf", b, 6} };
	// Asks for event 6 only and sorts by falling address, so the test fixes how often each element
	// is visited but not in which order. On a 64-bit build the two addresses are b + 16 and b.
	std::vector<Event> got = takeEvents(6);
	std::sort(got.begin(), got.end(), [](const Event &x, const Event &y) { return x.structptr > y.structptr; });
	EXPECT_EQ(got, want);
}

// Copy plans hand an indexed struct array to its type's array copy: keyed
// elements are merged, the destination's element of a surviving key reused.
struct Named {
	// The TOK_KEY flag on this row is what makes an array of Named indexed, and the copy pairs
	// elements by this text.
	char *name;
	int value;
};
struct NamedList {
	Named **list;
};
// clang-format off
ParseTable parse_Named[] = {
	{ "Named", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Named), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Named, name), 0, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(Named, value), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_NamedList[] = {
	{ "NamedList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NamedList), 0, NULL, 0, NULL },
	{ "list", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NamedList, list), sizeof(Named), parse_Named, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

NamedList *namedList(std::initializer_list<const char *> keys, int value)
{
	// Builds a list that owns its elements and their names. Elements go in through eaIndexedAdd,
	// which places them by key, so the tests can rely on key order when they use an index.
	NamedList *l = (NamedList *)StructCreate(parse_NamedList);
	for (const char *k : keys) {
		Named *n = (Named *)StructCreate(parse_Named);
		StructSetString(&n->name, k);
		n->value = value;
		eaIndexedAdd(&l->list, n);
	}
	return l;
}

TEST(StructCopy, IndexedArraysMergeByKey)
{
	ParserSetTableInfoEx(parse_Named, sizeof(Named), "Named", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_NamedList, sizeof(NamedList), "NamedList", NULL, __FILE__, 0);
	NamedList *src = namedList({"a", "c"}, 1);
	NamedList *dst = namedList({"a", "b", "d"}, 2);
	// Confirms that creation already tied the empty list to its key table; the merge depends on
	// it.
	ASSERT_EQ(eaIndexedGetTable(&dst->list), parse_Named);
	Named *kept = dst->list[0];
	StructCopyVoid(parse_NamedList, src, dst, 0, 0, 0);
	// From [a, c] onto [a, b, d]: a is found and updated to 1, b and d have no partner and go, c
	// is added as a new element. Three elements become two.
	ASSERT_EQ(eaSize(&dst->list), 2);
	EXPECT_STREQ(dst->list[0]->name, "a");
	EXPECT_STREQ(dst->list[1]->name, "c");
	EXPECT_EQ(dst->list[0], kept) << "the element of key a is reused";
	// The new element is a copy, so each list can be destroyed without touching the other.
	EXPECT_NE(dst->list[1], src->list[1]);
	EXPECT_EQ(dst->list[0]->value, 1);
	EXPECT_EQ(dst->list[1]->value, 1);
	StructDestroy(parse_NamedList, src);
	StructDestroy(parse_NamedList, dst);

	// [b] onto [a, b]: a goes, b's own element stays (pairing by index would
	// have rewritten a's element as b).
	src = namedList({"b"}, 3);
	dst = namedList({"a", "b"}, 4);
	// Remembers b's element at index 1. After the merge it must be at index 0 with its value
	// changed from 4 to 3.
	kept = dst->list[1];
	StructCopyVoid(parse_NamedList, src, dst, 0, 0, 0);
	ASSERT_EQ(eaSize(&dst->list), 1);
	EXPECT_EQ(dst->list[0], kept);
	EXPECT_EQ(dst->list[0]->value, 3);
	StructDestroy(parse_NamedList, src);
	StructDestroy(parse_NamedList, dst);
}

} // namespace
