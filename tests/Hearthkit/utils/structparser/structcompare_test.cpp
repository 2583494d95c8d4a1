// Struct comparison: nulls, the first difference and its sign, masks,
// alias rows, sub-structs and arrays, the dirty byte, subtree selection.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <functional>

#include "earray.h"
#include "hk_asserthook.h"
#include "hk_profilerzones.h"
#include "hk_threads.h"
#include "parsetableinfo.h"
#include "structcompare.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparserdispatch.h"
#include "timing_profiler.h"
#include "tokenstore.h"

extern int giCurAutoRunStep;

namespace {

// Runs once before the first test. The earray setup has to come ahead of every test body, since
// the helpers below push onto earrays.
struct CompareEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
// Registers the environment while the program's globals are initialised, before the tests are run.
// googletest takes ownership of the object and deletes it, so nothing here may do so.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new CompareEnv);

// One column flag serves as the test mark. The rows for Leaf::f, Rec::b and Rec::inner carry it,
// and the cases pass the same bit as an include or exclude mask.
#define MARK TOK_NO_WRITE

// One unmarked and one marked field, so a mask can split the struct: with MARK excluded, a change
// to f goes unseen while a change to x still counts.
struct Leaf {
	int x;
	float f; // MARK
};
struct Rec {
	int a;
	int b; // MARK
	char name[8];
	int shadow; // only an alias row names it
	Leaf inner; // embedded, MARK
	Leaf *opt;  // optional
	int *ints;  // INT earray
	Leaf **leaves;
	int after; // a row after the end row
};
struct Dirty {
	uint8_t dirty;
	int v;
};
// clang-format off
ParseTable parse_Leaf[] = {
	{ "Leaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Leaf), 0, NULL, 0, NULL },
	{ "x", TOK_INT_X, offsetof(Leaf, x), 0, NULL, 0, NULL },
	{ "f", TOK_F32_X | MARK, offsetof(Leaf, f), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row positions matter. The info row is column 0 and the start row is 1, which puts inner at 6,
// opt at 7 and ints at 8. SubStructSlotAndFieldCompare uses those numbers directly, so a row added
// above them shifts its constants.
ParseTable parse_Rec[] = {
	{ "Rec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Rec), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Rec, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X | MARK, offsetof(Rec, b), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X, offsetof(Rec, name), sizeof(((Rec *)0)->name), NULL, 0, NULL },
	{ "aliasOfShadow", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Rec, shadow), 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X | MARK, offsetof(Rec, inner), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "opt", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Rec, opt), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(Rec, ints), 0, NULL, 0, NULL },
	{ "leaves", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Rec, leaves), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "pastEnd", TOK_INT_X, offsetof(Rec, after), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Dirty[] = {
	{ "Dirty", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Dirty), 0, NULL, 0, NULL },
	{ "dirty", TOK_U8_X | TOK_DIRTY_BIT, offsetof(Dirty, dirty), 0, NULL, 0, NULL },
	{ "v", TOK_INT_X, offsetof(Dirty, v), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerTables()
{
	// Each struct test gets its tables registered before using them, so a test can run alone or in
	// any order. Repeated calls pass the same arguments.
	ParserSetTableInfoEx(parse_Leaf, sizeof(Leaf), "Leaf", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Rec, sizeof(Rec), "Rec", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Dirty, sizeof(Dirty), "Dirty", NULL, __FILE__, 0);
}

// The leaf comes from StructCreate, so it must end in StructDestroy or belong to a record that is
// later passed to StructDeInitVoid.
Leaf *leaf(int x, float f)
{
	Leaf *l = (Leaf *)StructCreate(parse_Leaf);
	l->x = x;
	l->f = f;
	return l;
}

// Two equal records with an optional leaf, two ints and two leaves.
void fill(Rec *r)
{
	// Expects a zeroed record: the pushes start from null arrays, and opt is overwritten without
	// freeing an earlier leaf. Two filled records hold different pointers with equal contents, so
	// they compare equal only if the compare follows the pointers. The fields shadow and after
	// stay zero.
	r->a = 5;
	r->b = 6;
	strcpy(r->name, "abc");
	r->inner.x = 1;
	r->inner.f = 1.5f;
	r->opt = leaf(2, 2.5f);
	ea32Push(&r->ints, 10);
	ea32Push(&r->ints, 20);
	eaPush(&r->leaves, leaf(3, 3.5f));
	eaPush(&r->leaves, leaf(4, 4.5f));
}

// Reduces a compare result to -1, 0 or 1, because its size can carry more than the order. For -3
// this gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(StructCompare, Nulls)
{
	registerTables();
	Rec r = {};
	// These results are checked exactly, without sign(): a null record sorts before a present one,
	// and two nulls are equal.
	EXPECT_EQ(StructCompare(parse_Rec, NULL, &r, 0, 0, 0), -1);
	EXPECT_EQ(StructCompare(parse_Rec, &r, NULL, 0, 0, 0), 1);
	EXPECT_EQ(StructCompare(parse_Rec, NULL, NULL, 0, 0, 0), 0);
	EXPECT_EQ(StructCompare(parse_Rec, &r, &r, 0, 0, 0), 0);
}

// Each case changes the right record; want is the sign of compare(left, right).
TEST(StructCompare, FirstDifferenceMasksAndSubtrees)
{
	registerTables();
	// The left record always keeps the values from fill(). A nonzero include limits the compare to
	// columns carrying that bit, while mask leaves out columns carrying it. With
	// STRUCTCOMPARE_SUBTREE the mask instead selects what is compared.
	struct Case {
		const char *what;
		std::function<void(Rec *)> change;
		uint32_t flags;
		uint64_t include, mask;
		int want;
	} cases[] = {
		{"equal", [](Rec *) {}, 0, 0, 0, 0},
		{"a bigger", [](Rec *r) { r->a = 9; }, 0, 0, 0, -1},
		{"a smaller", [](Rec *r) { r->a = 1; }, 0, 0, 0, 1},
		{"first difference decides",
			[](Rec *r) {
				// The two changes pull in opposite directions: a gives 5 against 9, negative, and
				// b gives 6 against 0, positive. The wanted -1 appears only if a, the earlier row,
				// decides.
				r->a = 9;
				r->b = 0;
			},
			0, 0, 0, -1},
		{"b differs", [](Rec *r) { r->b = 0; }, 0, 0, 0, 1},
		{"b excluded", [](Rec *r) { r->b = 0; }, 0, 0, MARK, 0},
		{"only marked columns", [](Rec *r) { r->a = 9; }, 0, MARK, 0, 0},
		{"only marked columns, b", [](Rec *r) { r->b = 9; }, 0, MARK, 0, -1},
		{"text", [](Rec *r) { strcpy(r->name, "abd"); }, 0, 0, 0, -1},
		{"bytes after the text end", [](Rec *r) { r->name[6] = 'z'; }, 0, 0, 0, 0},
		{"alias rows are skipped", [](Rec *r) { r->shadow = 3; }, 0, 0, 0, 0},
		{"embedded", [](Rec *r) { r->inner.x = 0; }, 0, 0, 0, 1},
		{"embedded excluded", [](Rec *r) { r->inner.x = 0; }, 0, 0, MARK, 0},
		{"optional absent on the right",
			[](Rec *r) {
				// The leaf is destroyed before its pointer is cleared, because the cleanup at the
				// end of the loop could no longer reach it.
				StructDestroy(parse_Leaf, r->opt);
				r->opt = NULL;
			},
			0, 0, 0, 1},
		{"optional", [](Rec *r) { r->opt->x = 7; }, 0, 0, 0, -1},
		{"optional, excluded float", [](Rec *r) { r->opt->f = 0; }, 0, 0, MARK, 0},
		{"int array element", [](Rec *r) { r->ints[1] = 5; }, 0, 0, 0, 1},
		{"int array longer", [](Rec *r) { ea32Push(&r->ints, 1); }, 0, 0, 0, -1},
		{"leaf array element", [](Rec *r) { r->leaves[1]->x = 9; }, 0, 0, 0, -1},
		{"leaf array shorter", [](Rec *r) { StructDestroy(parse_Leaf, eaPop(&r->leaves)); }, 0, 0, 0, 1},
		{"a null leaf sorts first",
			[](Rec *r) {
				// The slot stays in the array, so both sides still have two elements and the
				// result comes from null against a leaf, not from the lengths.
				StructDestroy(parse_Leaf, r->leaves[0]);
				r->leaves[0] = NULL;
			},
			0, 0, 0, 1},
		{"rows after the end row", [](Rec *r) { r->after = 8; }, 0, 0, 0, 0},
		// Subtrees: columns with the mark count whole, sub-structs without it are searched.
		{"subtree: a outside", [](Rec *r) { r->a = 9; }, STRUCTCOMPARE_SUBTREE, 0, MARK, 0},
		{"subtree: b inside", [](Rec *r) { r->b = 9; }, STRUCTCOMPARE_SUBTREE, 0, MARK, -1},
		{"subtree: unmarked column of a marked struct", [](Rec *r) { r->inner.x = 9; }, STRUCTCOMPARE_SUBTREE, 0, MARK,
			-1},
		{"subtree: marked float of a searched struct", [](Rec *r) { r->opt->f = 9; }, STRUCTCOMPARE_SUBTREE, 0, MARK,
			-1},
		{"subtree: unmarked int of a searched struct", [](Rec *r) { r->opt->x = 9; }, STRUCTCOMPARE_SUBTREE, 0, MARK,
			0},
		{"subtree: inside an array of structs", [](Rec *r) { r->leaves[0]->f = 0; }, STRUCTCOMPARE_SUBTREE, 0, MARK, 1},
		{"subtree: value array outside", [](Rec *r) { r->ints[0] = 0; }, STRUCTCOMPARE_SUBTREE, 0, MARK, 0},
		{"subtree: no masks compares everything", [](Rec *r) { r->a = 9; }, STRUCTCOMPARE_SUBTREE, 0, 0, -1},
	};
	// Each case gets two fresh records, so a change made by one case can't leak into the next.
	for (const Case &c : cases) {
		Rec l = {}, r = {};
		fill(&l);
		fill(&r);
		c.change(&r);
		EXPECT_EQ(sign(StructCompare(parse_Rec, &l, &r, c.flags, c.include, c.mask)), c.want) << c.what;
		// Swapping the arguments has to flip the sign, which keeps the order usable for sorting.
		// It also runs each one-sided case, such as the absent optional, with the gap on the left.
		EXPECT_EQ(sign(StructCompare(parse_Rec, &r, &l, c.flags, c.include, c.mask)), -c.want)
			<< c.what << " (swapped)";
		// Releases what the record owns and not the record itself, which lives on the stack.
		StructDeInitVoid(parse_Rec, &l);
		StructDeInitVoid(parse_Rec, &r);
	}
}

TEST(StructCompare, DirtyOnlyTreatsACleanRightStructAsEqual)
{
	registerTables();
	// The field v is 1 on the left and 2 on the right throughout, so a full compare gives -1. A
	// want of 0 therefore means that v was never reached.
	struct Case {
		uint8_t leftDirty, rightDirty;
		uint32_t flags;
		int want;
	} cases[] = {
		{1, 0, STRUCTCOMPARE_DIRTY_ONLY, 0},
		{0, 0, STRUCTCOMPARE_DIRTY_ONLY, 0},
		{1, 1, STRUCTCOMPARE_DIRTY_ONLY, -1},
		{0, 0, 0, -1},
	};
	for (const Case &c : cases) {
		Dirty l = {c.leftDirty, 1}, r = {c.rightDirty, 2};
		EXPECT_EQ(sign(StructCompare(parse_Dirty, &l, &r, c.flags, 0, 0)), c.want)
			<< int(c.leftDirty) << int(c.rightDirty) << c.flags;
	}
	// A table without a dirty byte ignores the flag.
	Leaf a = {1, 0}, b = {2, 0};
	// The x values 1 and 2 still decide although the flag is passed.
	EXPECT_EQ(sign(StructCompare(parse_Leaf, &a, &b, STRUCTCOMPARE_DIRTY_ONLY, 0, 0)), -1);
}

TEST(StructCompare, SubStructSlotAndFieldCompare)
{
	registerTables();
	Rec l = {}, r = {};
	fill(&l);
	fill(&r);
	// Column numbers in parse_Rec, counted from its info row at 0.
	const int inner = 6, opt = 7, ints = 8;
	EXPECT_EQ(struct_compare(parse_Rec, inner, &l, &r, 0, 0, 0, 0), 0);
	// The left inner.x is 1, so the same call turns from equal to negative.
	r.inner.x = 3;
	EXPECT_LT(struct_compare(parse_Rec, inner, &l, &r, 0, 0, 0, 0), 0);
	// A null left struct holds no element: it sorts before a present one.
	EXPECT_EQ(struct_compare(parse_Rec, opt, NULL, &r, 0, STRUCTCOMPARE_NULL_LEFT_ABSENT, 0, 0), -1);
	// Two INT arrays of sizes 2 and 5: -3.
	for (int v : {1, 2, 3})
		ea32Push(&r.ints, v);
	// The right array already held 10 and 20 from fill(), so three more make five. The result is
	// the size difference 2 - 5, not a bare sign.
	EXPECT_EQ(FieldCompare(parse_Rec, ints, &l, &r, 0, 0, 0, 0, 0), -3);
	// The masks arrive as 32-bit halves.
	r.opt->f = 0;
	// Only the float in opt differs here, 2.5 against 0. The earlier change to inner doesn't
	// matter, because this call looks at one column.
	EXPECT_NE(FieldCompare(parse_Rec, opt, &l, &r, 0, 0, 0, 0, 0), 0);
	// The exclude mask goes in as its low half followed by its high half. With f left out, the two
	// leaves are equal again.
	EXPECT_EQ(FieldCompare(parse_Rec, opt, &l, &r, 0, 0, 0, (uint32_t)MARK, (uint32_t)(MARK >> 32)), 0);
	StructDeInitVoid(parse_Rec, &l);
	StructDeInitVoid(parse_Rec, &r);
}

// While the profiler runs, each sub-struct compare is a zone named after the
// sub-table, keyed by its record's word; the answers do not change.
TEST(StructCompare, SubStructZoneWhileTheProfilerRuns)
{
	registerTables();
	Rec l = {}, r = {};
	fill(&l);
	fill(&r);
	// Puts the only difference in the last leaf, so inner, opt and the first leaf compare equal
	// and are all visited before the result is known. The left x is 4 against 0, which makes the
	// result positive.
	r.leaves[1]->x = 0;
	autoTimerInit();
	AutoTimerFrameReader *reader = autoTimerFrameReaderAttach(hkIgnoreFrame, NULL);
	ASSERT_TRUE(reader);
	// In a frame of its own: an implicit frame that ended between two zones
	// would clear the counts.
	autoTimerThreadFrameBegin(nullptr);
	int got = StructCompare(parse_Rec, &l, &r, 0, 0, 0);
	EXPECT_EQ(autoTimerThreadCallDepth(), 0) << "every zone closed";
	// The zone is recognised by the address of this record in the table's info, so another zone
	// with the same name would not be mistaken for it.
	const PerfInfoStaticData *site = &ParserGetTableInfoInternal(parse_Leaf)->compareZone;
	int seen = 0;
	// The counts have to be read while the frame is still open.
	for (PerformanceInfo *z = autoTimerThreadFirstZone(1); z; z = z->nextSibling) {
		if (z->key == site) {
			EXPECT_STREQ(z->locName, "Leaf");
			EXPECT_GE(z->count, 3u) << "inner, opt and the two leaves";
			seen++;
		}
	}
	// All the Leaf compares add up in one zone instead of opening a new one for each sub-struct.
	EXPECT_EQ(seen, 1);
	autoTimerThreadFrameEnd();
	autoTimerFrameReaderDetach(&reader);
	EXPECT_GT(got, 0);
	// This compare runs after the reader is detached, and has to agree with the one made while
	// zones were being recorded.
	EXPECT_EQ(StructCompare(parse_Rec, &l, &r, 0, 0, 0), got);
	StructDeInitVoid(parse_Rec, &l);
	StructDeInitVoid(parse_Rec, &r);
}

// Threads meeting a table's first compare all build its plan; one is kept.
struct Quad {
	// No other test compares with this table, so the first compare really takes place inside the
	// threads below.
	int a, b;
	float c;
	int d;
};
// clang-format off
ParseTable parse_Quad[] = {
	{ "Quad", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Quad), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Quad, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, offsetof(Quad, b), 0, NULL, 0, NULL },
	{ "c", TOK_F32_X, offsetof(Quad, c), 0, NULL, 0, NULL },
	{ "d", TOK_INT_X, offsetof(Quad, d), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
struct QuadArg {
	// Shared by all the threads; each waits on it before its first compare.
	HANDLE go;
	// Each thread counts mismatches in its own QuadArg, so the counter needs no locking. The test
	// reads it after hkRunThreadsOver returns.
	int wrong;
};
DWORD WINAPI quadThread(void *p)
{
	QuadArg *arg = (QuadArg *)p;
	// Holding every thread here lets them reach the unbuilt plan at nearly the same moment.
	WaitForSingleObject(arg->go, INFINITE);
	for (int i = 0; i < 2000; i++) {
		// Only the last column can differ, and only for odd i. With i = 3, d is 3 against 4 and
		// the result must be -1; with i = 4 both are 4 and it must be 0.
		Quad x = {1, 2, 3.0f, i}, y = {1, 2, 3.0f, i + (i & 1)};
		arg->wrong += StructCompare(parse_Quad, &x, &y, 0, 0, 0) != -(i & 1);
	}
	return 0;
}

TEST(StructCompare, ThreadsAtTheFirstCompare)
{
	// Registration happens on the test's own thread before the others start, so they meet at the
	// compare and not at the registration.
	ParserSetTableInfoEx(parse_Quad, sizeof(Quad), "Quad", NULL, __FILE__, 0);
	// A manual-reset event, initially unset: once set it stays set and lets all eight threads
	// through. An auto-reset event would release one thread per signal.
	HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	QuadArg args[8];
	for (QuadArg &a : args)
		a = {go, 0};
	HkAssertRecorder rec;
	hkRunThreadsOver(8, quadThread, args, go);
	for (const QuadArg &a : args)
		EXPECT_EQ(a.wrong, 0);
	// The recorder was in place before the threads ran, so an assert or error raised during the
	// concurrent first compare shows up here.
	EXPECT_EQ(rec.count(), 0);
	EXPECT_NE(ParserGetTableInfoInternal(parse_Quad)->comparePlan, nullptr);
	CloseHandle(go);
}

// ---- column matching ----

struct Speeds {
	int speed;
	char name[8];
	// Several BIT rows share this offset, so the offset alone can't tell which column an alias
	// belongs to. The rows' parameters differ, and Hi goes with High because both carry 0x10001.
	int flags;
};
// clang-format off
ParseTable parse_SpeedsA[] = {
	{ "SpeedsA", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Speeds), 0, NULL, 0, NULL },
	{ "Speed", TOK_INT_X, offsetof(Speeds, speed), 0, NULL, 0, NULL },
	{ "Velocity", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Speeds, speed), 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X, offsetof(Speeds, name), 8, NULL, 0, NULL },
	{ "Low", TOK_BIT, offsetof(Speeds, flags), 0x10000, NULL, 0, NULL },
	{ "High", TOK_BIT, offsetof(Speeds, flags), 0x10001, NULL, 0, NULL },
	{ "Hi", TOK_BIT | TOK_REDUNDANTNAME, offsetof(Speeds, flags), 0x10001, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Names of A reach B through aliases on either side; case does not matter.
ParseTable parse_SpeedsB[] = {
	{ "SpeedsB", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Speeds), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X, offsetof(Speeds, name), 8, NULL, 0, NULL },
	{ "NAME", TOK_STRING_X | TOK_REDUNDANTNAME, offsetof(Speeds, name), 8, NULL, 0, NULL },
	{ "VELOCITY", TOK_INT_X, offsetof(Speeds, speed), 0, NULL, 0, NULL },
	{ "hi", TOK_BIT, offsetof(Speeds, flags), 0x10001, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Two columns that each match a name of A's Speed.
ParseTable parse_SpeedsTwice[] = {
	{ "SpeedsTwice", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Speeds), 0, NULL, 0, NULL },
	{ "speed", TOK_INT_X, offsetof(Speeds, speed), 0, NULL, 0, NULL },
	{ "velocity", TOK_INT_X, offsetof(Speeds, flags), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

TEST(ParserFindMatchingColumn, ThroughAliasNames)
{
	const char **names = NULL;
	ParserColumnGetNames(parse_SpeedsA, 1, &names);
	// The column's own name comes first, followed by its alias.
	ASSERT_EQ(eaSize(&names), 2);
	EXPECT_STREQ(names[0], "Speed");
	EXPECT_STREQ(names[1], "Velocity");
	// Emptied between the calls so that each size counts the names of one column.
	eaClear(&names);
	// A BIT alias names only the column of its own bits.
	ParserColumnGetNames(parse_SpeedsA, 4, &names);
	EXPECT_EQ(eaSize(&names), 1);
	eaClear(&names);
	ParserColumnGetNames(parse_SpeedsA, 5, &names);
	EXPECT_EQ(eaSize(&names), 2);
	eaDestroy(&names);

	// Column numbers count every row, aliases included, with the info row as 0. Name in A matches
	// NAME, row 2 of B, yet the answer is 1, because an alias leads to the real column it stands
	// for.
	struct Case {
		int column, want;
	} cases[] = {
		{1, 3},  // Speed: B's VELOCITY through A's alias
		{3, 1},  // Name: B's label through B's alias NAME
		{4, -1}, // Low: nothing
		{5, 4},  // High: B's hi through A's alias Hi
	};
	for (const Case &c : cases)
		EXPECT_EQ(ParserFindMatchingColumn(parse_SpeedsA, c.column, parse_SpeedsB), c.want) << c.column;
	// From B back to A: alias rows of A are never the answer.
	EXPECT_EQ(ParserFindMatchingColumn(parse_SpeedsB, 3, parse_SpeedsA), 1);

	// Installed after the successful lookups, so the single error counted below comes from the
	// ambiguous one.
	HkAssertRecorder rec;
	// Speed matches row 1 by its own name and row 2 through the alias Velocity. With two
	// candidates the lookup picks neither and returns -1.
	EXPECT_EQ(ParserFindMatchingColumn(parse_SpeedsA, 1, parse_SpeedsTwice), -1);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.lastKind(HK_RAISED_ERROR).msg,
		"Found multiple columns with matching redundant names between two TPIs");
}

TEST(ParserTypeIsValue, ValueCodes)
{
	for (uint32_t code = 0; code < NUM_TOK_TYPE_TOKENS; code++) {
		// Value types are expected to be one numeric range with five exceptions. A new type code
		// inside that range counts as a value here unless it is added to the exceptions.
		bool want = code >= TOK_U8_X && code <= TOK_MULTIVAL_X && code != TOK_UNUSED1_X && code != TOK_FUNCTIONCALL_X &&
			code != TOK_STRUCT_X && code != TOK_POLYMORPH_X && code != TOK_STASHTABLE_X;
		EXPECT_EQ(ParserTypeIsValue(code), want) << code;
	}
}

// ---- compact copies ----

// A bump allocator over one block; counts its calls.
struct Arena {
	// Left uninitialised, because arenaAlloc clears each block as it hands it out. The alignment
	// of 8, with sizes rounded to 8, keeps every block aligned.
	alignas(8) char buf[8192];
	size_t used = 0;
	int calls = 0;
	// Only the part handed out so far counts, so a pointer into the unused rest of the buffer is
	// rejected.
	bool holds(const void *p) const { return p >= buf && p < buf + used; }
};
void *arenaAlloc(void *data, size_t size)
{
	Arena *a = (Arena *)data;
	// Counted before the space check, so a refused request is included.
	a->calls++;
	// Rounds up to a multiple of 8: 13 becomes 20, and clearing the low three bits leaves 16.
	size = (size + 7) & ~(size_t)7;
	// A request that doesn't fit returns null and leaves used as it was, so a smaller one can
	// still succeed later.
	if (a->used + size > sizeof(a->buf))
		return NULL;
	void *p = a->buf + a->used;
	memset(p, 0, size);
	a->used += size;
	return p;
}

struct Note {
	char *text;
	int n;
};
// Covers the different ways of owning data: a string, an embedded struct, an optional one, an
// array of pointers, an array of values and an array of structs stored in place. Each needs its
// own handling in a deep copy.
struct Doc {
	char *title;
	Note head;    // embedded
	Note *extra;  // optional
	Note **notes; // nulls allowed
	int *ints;
	char code[4];
	Note *blocks; // block array of embedded notes
};
// Has no pointers, not even through inner, so a copy of its bytes is a complete copy.
struct Plain {
	int a;
	float b;
	char code[6];
	Leaf inner;
};
// clang-format off
ParseTable parse_Note[] = {
	{ "Note", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Note), 0, NULL, 0, NULL },
	{ "text", TOK_STRING_X | TOK_INDIRECT, offsetof(Note, text), 0, NULL, 0, NULL },
	{ "n", TOK_INT_X, offsetof(Note, n), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Doc[] = {
	{ "Doc", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Doc), 0, NULL, 0, NULL },
	{ "title", TOK_STRING_X | TOK_INDIRECT, offsetof(Doc, title), 0, NULL, 0, NULL },
	{ "head", TOK_STRUCT_X, offsetof(Doc, head), sizeof(Note), parse_Note, 0, NULL },
	{ "extra", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Doc, extra), sizeof(Note), parse_Note, 0, NULL },
	{ "notes", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Doc, notes), sizeof(Note), parse_Note, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(Doc, ints), 0, NULL, 0, NULL },
	{ "code", TOK_STRING_X, offsetof(Doc, code), 4, NULL, 0, NULL },
	{ "blocks", TOK_STRUCT_X | TOK_EARRAY, offsetof(Doc, blocks), sizeof(Note), parse_Note, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Plain[] = {
	{ "Plain", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Plain), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Plain, a), 0, NULL, 0, NULL },
	{ "b", TOK_F32_X, offsetof(Plain, b), 0, NULL, 0, NULL },
	{ "code", TOK_STRING_X, offsetof(Plain, code), 6, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, offsetof(Plain, inner), sizeof(Leaf), parse_Leaf, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerDocTables()
{
	// Plain embeds a Leaf, so the table for Leaf has to be registered as well.
	registerTables();
	ParserSetTableInfoEx(parse_Note, sizeof(Note), "Note", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Doc, sizeof(Doc), "Doc", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Plain, sizeof(Plain), "Plain", NULL, __FILE__, 0);
}

Note *note(const char *text, int n)
{
	Note *x = (Note *)StructCreate(parse_Note);
	// The text is allocated rather than pointed at the literal, because the note owns it and
	// StructDestroy will release it.
	x->text = StructAllocString(text);
	x->n = n;
	return x;
}

TEST(StructCompress, EverythingOwnedMovesIntoTheAllocatorsMemory)
{
	registerDocTables();
	Doc *src = (Doc *)StructCreate(parse_Doc);
	src->title = StructAllocString("title");
	src->head.text = StructAllocString("head");
	src->head.n = 1;
	src->extra = note("extra", 2);
	eaPush(&src->notes, note("n0", 3));
	// A null in the middle checks that the copy keeps the gap, with n2 still at index 2.
	eaPush(&src->notes, NULL);
	eaPush(&src->notes, note("n2", 4));
	for (int v : {7, 8, 9})
		ea32Push(&src->ints, v);
	strcpy(src->code, "ab");
	for (int i = 0; i < 2; i++) {
		// Column 7 is blocks, counted from the info row. Its elements lie in the array itself, so
		// they are made through the token store and not by pushing a pointer. The returned pointer
		// is used only within its own iteration.
		Note *b = (Note *)TokenStoreAllocCharged(parse_Doc, 7, src, i, sizeof(Note), NULL, NULL, NULL, NULL);
		ASSERT_NE(b, nullptr);
		b->text = StructAllocString(i ? "b1" : "b0");
		b->n = 20 + i;
	}

	Arena arena;
	Doc *dst = (Doc *)StructCompress(parse_Doc, src, NULL, arenaAlloc, &arena);
	ASSERT_NE(dst, nullptr);
	EXPECT_TRUE(arena.holds(dst));
	// Equal contents alone would also hold for a shallow copy, so the pointers are checked
	// separately below.
	EXPECT_EQ(StructCompare(parse_Doc, src, dst, 0, 0, 0), 0);
	// Every owned block is the allocator's, none is the source's.
	const void *owned[] = {dst->title, dst->head.text, dst->extra, dst->extra->text, dst->notes, dst->notes[0],
		dst->notes[0]->text, dst->notes[2], dst->notes[2]->text, dst->ints, dst->blocks, dst->blocks[0].text,
		dst->blocks[1].text};
	for (const void *p : owned)
		EXPECT_TRUE(arena.holds(p)) << p;
	EXPECT_EQ(dst->notes[1], nullptr);
	EXPECT_NE(dst->title, src->title);
	EXPECT_NE(dst->extra, src->extra);
	// The source is left as it was.
	EXPECT_STREQ(src->extra->text, "extra");
	EXPECT_EQ(eaSize(&src->notes), 3);

	// Into a given block, and through the tracked heap without an allocator.
	Arena second;
	// The destination block comes from the same arena, which also zeroes it. StructCompress then
	// has to return that very pointer.
	Doc *into = (Doc *)arenaAlloc(&second, sizeof(Doc));
	EXPECT_EQ(StructCompress(parse_Doc, src, into, arenaAlloc, &second), into);
	EXPECT_EQ(StructCompare(parse_Doc, src, into, 0, 0, 0), 0);
	EXPECT_TRUE(second.holds(into->notes[2]->text));
	Doc *heap = (Doc *)StructCompress(parse_Doc, src, NULL, NULL, NULL);
	ASSERT_NE(heap, nullptr);
	EXPECT_EQ(StructCompare(parse_Doc, src, heap, 0, 0, 0), 0);
	EXPECT_NE(heap->extra, src->extra);
	// The copy made without an allocator is released like any other struct. The two arena copies
	// are not destroyed, since their memory goes away with the Arena objects.
	StructDestroy(parse_Doc, heap);
	StructDestroy(parse_Doc, src);
}

TEST(StructCompress, PlainDataIsCopiedAsBytesOnly)
{
	registerDocTables();
	// The test depends on this split: Plain must qualify for the byte copy, and Doc, which owns
	// memory, must not.
	ASSERT_NE(ParserGetTablePlainDataSize(parse_Plain), 0);
	ASSERT_EQ(ParserGetTablePlainDataSize(parse_Doc), 0);
	Plain src = {3, 1.5f, "xyz", {4, 2.5f}};
	Arena arena;
	Plain *dst = (Plain *)StructCompress(parse_Plain, &src, NULL, arenaAlloc, &arena);
	ASSERT_NE(dst, nullptr);
	EXPECT_EQ(arena.calls, 1) << "one block for the struct, nothing else";
	// Compares the whole struct, including the padding between code and inner, which a copy made
	// field by field would not be sure to keep.
	EXPECT_EQ(memcmp(dst, &src, sizeof(src)), 0);
	// A full arena: null and nothing copied.
	Arena full;
	// Marks the whole buffer as taken, so even the first request is refused.
	full.used = sizeof(full.buf);
	EXPECT_EQ(StructCompress(parse_Plain, &src, NULL, arenaAlloc, &full), nullptr);
}

TEST(StructCompress, Asserts)
{
	registerDocTables();
	// Records the assert so that the test can go on and inspect it.
	HkAssertRecorder rec;
	Plain p = {};
	StructCompress(parse_Plain, &p, &p, NULL, NULL);
	ASSERT_GE(rec.asserts(), 1);
	// Matches the text of the asserted expression, so renaming either parameter in StructCompress
	// changes what this test sees.
	EXPECT_STREQ(rec.at(0).expr, "pSrcStruct != pDestStruct");
}

// ---- memory use ----

struct Owner {
	// Two rows of the table name this field, title and its alias heading, so a sum that followed
	// both would count the text twice.
	char *title;
	char *borrowed; // TOK_UNOWNED
	Note *extra;
	Note **notes;
};
// clang-format off
ParseTable parse_Owner[] = {
	{ "Owner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Owner), 0, NULL, 0, NULL },
	{ "title", TOK_STRING_X | TOK_INDIRECT, offsetof(Owner, title), 0, NULL, 0, NULL },
	{ "heading", TOK_STRING_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(Owner, title), 0, NULL, 0, NULL },
	{ "borrowed", TOK_STRING_X | TOK_INDIRECT | TOK_UNOWNED, offsetof(Owner, borrowed), 0, NULL, 0, NULL },
	{ "extra", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Owner, extra), sizeof(Note), parse_Note, 0, NULL },
	{ "notes", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Owner, notes), sizeof(Note), parse_Note, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

TEST(StructGetMemoryUsage, SumsWhatTheStructOwns)
{
	registerDocTables();
	ParserSetTableInfoEx(parse_Owner, sizeof(Owner), "Owner", NULL, __FILE__, 0);
	Owner o = {};
	EXPECT_EQ(StructGetMemoryUsage_inline(parse_Owner, &o, 0), 0u) << "the struct's own size is not included";
	static char shared[] = "not ours";
	o.borrowed = shared;
	EXPECT_EQ(StructGetMemoryUsage_inline(parse_Owner, &o, 0), 0u) << "unowned text";
	o.title = StructAllocString("title");
	// The size is measured instead of worked out from the text length, so the later sums don't
	// depend on how strings are allocated.
	size_t title = StructGetMemoryUsage_inline(parse_Owner, &o, 0);
	EXPECT_GT(title, 0u);
	// An optional sub-struct: its block plus what it owns; the alias row adds nothing.
	o.extra = note("extra", 1);
	// This covers only what the note owns, its text. The note's own block is added as sizeof(Note)
	// in the sum below.
	size_t extra = StructGetMemoryUsage_inline(parse_Note, o.extra, 0);
	EXPECT_GT(extra, 0u);
	EXPECT_EQ(StructGetMemoryUsage_inline(parse_Owner, &o, 0), title + sizeof(Note) + extra);
	// An array: its storage plus each element's block and contents.
	eaPush(&o.notes, note("n0", 2));
	eaPush(&o.notes, NULL);
	// Subtracts the parts already known, leaving the share of the notes array alone.
	size_t storage = StructGetMemoryUsage_inline(parse_Owner, &o, 0) - title - sizeof(Note) - extra;
	// Strictly greater, because the array's own storage comes on top of the one present note and
	// its text.
	EXPECT_GT(storage, sizeof(Note) + StructGetMemoryUsage_inline(parse_Note, o.notes[0], 0));
	// Drops the pointer to the static text before the cleanup, so only owned memory is left in the
	// struct.
	o.borrowed = NULL;
	StructDeInitVoid(parse_Owner, &o);
}

} // namespace
