// Transaction lock legality: path coverage and normalisation, adding locks
// and array uses, propagation through helpers (passed paths and simple
// arguments), the declared-list comparison, the legality checks, lock
// strings, reports and the lock commands' files, local-struct strings and
// the return-logging checks of local calls.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "AutoTransSupport.h"
#include "CommandAndStructContracts.h"
#include "GlobalTypes.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"
#include "logging.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"
#include "AutoTransDefs_h_ast.h"
#include "AutoTransSupport_h_ast.h"
#include "CommandAndStructContracts_h_ast.h"

extern int giCurAutoRunStep;

namespace {

// The three structs form a small entity with one field for each rule under test. "inv" is also the
// start of "inventory", which would catch a path check that compares text without looking at where
// a name ends.
struct AtrInv {
	int *items;
	int gold;
};
struct AtrBagItem {
	char *name;
	int count;
};
struct AtrEnt {
	AtrInv inv;
	int inventory;
	AtrBagItem **bag;
	// Not marked PERSIST in the table, so a transaction may not lock it.
	int temp;
	// PERSIST but also NO_TRANSACT, the second way in which a lock is illegal.
	int locked;
	int myContainerID;
	// A declared list may name this field without it being locked, and no difference is reported.
	char *debugName;
};

// clang-format off
ParseTable parse_AtrInv[] = {
	{ "AtrInv", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(AtrInv), 0, NULL, 0, NULL },
	{ "items", TOK_INT_X | TOK_EARRAY | TOK_PERSIST, offsetof(AtrInv, items), 0, NULL, 0, NULL },
	{ "gold", TOK_INT_X | TOK_PERSIST, offsetof(AtrInv, gold), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_AtrBagItem[] = {
	{ "AtrBagItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(AtrBagItem), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY | TOK_PERSIST, offsetof(AtrBagItem, name), 0, NULL, 0, NULL },
	{ "count", TOK_INT_X | TOK_PERSIST, offsetof(AtrBagItem, count), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The table calls itself "Entity", and that name, not AtrEnt, appears in reports and errors. The
// info row is column 0, so inv is column 1, temp 4 and locked 5, the numbers that the legality
// errors print.
ParseTable parse_AtrEnt[] = {
	{ "Entity", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(AtrEnt), 0, NULL, 0, NULL },
	{ "inv", TOK_STRUCT_X | TOK_PERSIST, offsetof(AtrEnt, inv), sizeof(AtrInv), parse_AtrInv, 0, NULL },
	{ "inventory", TOK_INT_X | TOK_PERSIST, offsetof(AtrEnt, inventory), 0, NULL, 0, NULL },
	{ "bag", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT | TOK_PERSIST, offsetof(AtrEnt, bag), sizeof(AtrBagItem), parse_AtrBagItem, 0, NULL },
	{ "temp", TOK_INT_X, offsetof(AtrEnt, temp), 0, NULL, 0, NULL },
	{ "locked", TOK_INT_X | TOK_PERSIST | TOK_NO_TRANSACT, offsetof(AtrEnt, locked), 0, NULL, 0, NULL },
	{ "myContainerID", TOK_INT_X | TOK_PERSIST, offsetof(AtrEnt, myContainerID), 0, NULL, 0, NULL },
	{ "debugName", TOK_STRING_X | TOK_INDIRECT | TOK_PERSIST, offsetof(AtrEnt, debugName), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct AtrEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		Struct_ATRFixedUpLock_AutoGen();
		Struct_ATRFixedUpEarrayUse_AutoGen();
		Struct_ATRContainerArgDef_AutoGen();
		Struct_ATR_FuncDef_AutoGen();
		Struct_FieldsList_AutoGen();
		Struct_SuspiciousFuncCall_AutoGen();
		// The names given here match the first row of their tables, so messages show the same name
		// by either road. The two nested tables are set before the entity that refers to them.
		ParserSetTableInfoEx(parse_AtrInv, sizeof(AtrInv), "AtrInv", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_AtrBagItem, sizeof(AtrBagItem), "AtrBagItem", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_AtrEnt, sizeof(AtrEnt), "Entity", NULL, __FILE__, 0);
	}
};
// Googletest owns the environment and deletes it, and runs SetUp once before the first test.
// Registering it while globals are built puts it in place before the tests start.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new AtrEnv);
HkLogWriterIn *const kLog = hkLogWriterIn("atrlog"); // mismatches and presumed calls are logged

// One function's generated records, owned by the test.
struct Func {
	// def and the entries of args hold raw pointers into the vectors below, so a Func has to stay
	// in place and alive while the fix-up and later queries use it.
	ATR_FuncDef def = {};
	std::vector<ATRContainerArgDef> args;
	// One list of directly locked paths for each argument, at the same index as in args, closed by
	// an entry with a null path.
	std::vector<std::vector<ATRDirectLockDef>> direct;

	// FileName is the same for every record made here, which is why the expected comments all
	// speak of quests.c.
	Func(const char *name, bool transaction)
	{
		def.FuncName = name;
		def.FileName = "quests.c";
		def.isTransaction = transaction;
	}
	// The fix-up fills these arrays. Args is freed as a bare array, since its entries are not its
	// own, while the locks and array uses are freed together with their structs.
	~Func()
	{
		eaDestroy(&def.Args);
		for (ATRContainerArgDef &a : args) {
			eaDestroyStruct(&a.Locks, parse_ATRFixedUpLock);
			eaDestroyStruct(&a.EarrayUses, parse_ATRFixedUpEarrayUse);
		}
	}
	// Adds a container argument of the entity table; locks are (path, type).
	Func &arg(const char *name, const char *expected, std::vector<std::pair<const char *, enumLockType>> locks = {})
	{
		ATRContainerArgDef a = {};
		a.ArgName = name;
		a.ArgIndex = (int)args.size();
		a.ExpectedLocks = expected;
		a.containerTable = parse_AtrEnt;
		args.push_back(a);
		std::vector<ATRDirectLockDef> d;
		int line = 10;
		// ".inv" is stored as "inv". An empty path stays empty and stands for a lock on the whole
		// argument.
		for (auto &l : locks) // generated paths start below the argument
			d.push_back({l.first[0] == '.' ? l.first + 1 : l.first, l.second, line++});
		d.push_back({NULL, LOCKTYPE_NORMAL, 0});
		direct.push_back(d);
		return *this;
	}
	// Call it once, after the last arg(). The pointers are taken here and not in arg() because
	// adding to a vector can move its contents and leave earlier pointers dangling.
	void registerNow()
	{
		for (size_t i = 0; i < args.size(); i++)
			args[i].directLocks = direct[i].data();
		// A blank entry closes the argument list. It goes in before data() is taken, since the
		// push may move the array.
		args.push_back(ATRContainerArgDef{});
		def.containerArgs = args.data();
		ATRRegisterFunc(&def);
	}
};

// Registered functions live in a process-wide table, so it is emptied before and after each test.
// The two error switches are globals as well and are turned off again, since a failed ASSERT
// leaves a test early and would skip a reset at its end.
struct AutoTrans : testing::Test {
	void SetUp() override { ATRResetForTest(); }
	void TearDown() override
	{
		ATRResetForTest();
		ErrorOnFullLocks = 0;
		ErrorOnNoAtrLocks = 0;
	}
};

bool startsWith(const char *text, const char *prefix)
{
	return text && !strncmp(text, prefix, strlen(prefix));
}

// The locks in stored order, with "[AO]" after array-operation locks, so that one comparison
// checks paths, types and order.
std::vector<std::string> lockPaths(const ATRContainerArgDef *a)
{
	std::vector<std::string> out;
	for (int i = 0; i < eaSize(&a->Locks); i++)
		out.push_back(std::string(a->Locks[i]->DerefString) + (a->Locks[i]->LockType == LOCKTYPE_ARRAY_OPS ? "[AO]" : ""));
	return out;
}

} // namespace

TEST(AutoTransPaths, Coverage)
{
	struct Case {
		const char *a, *b;
		bool covers;
	};
	// A path covers another when it is the start of it and the name ends there: after "inv" comes
	// '.' in "inv.items" but 'e' in "inventory". A path ending in a dot has already closed its
	// name, while "inv_" goes on in "inv_x". Case counts, and the empty path covers everything.
	const Case cases[] = {
		{"", "anything", true},       {"inv", "inv", true},          {"inv", "inv.items", true},
		{"inv", "inventory", false},  {"inv.", "inv.x", true},       {"inv.items", "inv", false},
		{"Inv", "inv.items", false},  {".inv", ".inv[3]", true},     {"inv_", "inv_x", false},
	};
	for (const Case &k : cases)
		EXPECT_EQ(ATRPathCovers(k.a, k.b), k.covers) << k.a << " / " << k.b;
}

TEST(AutoTransPaths, Normalisation)
{
	struct Case {
		const char *in, *field, *lock;
	};
	// The two forms differ. The field form drops leading dots, turns -> into a dot and cuts at an
	// index, so ".bag[3].count" becomes "bag". The lock form keeps index and arrow, starts with
	// one dot, squeezes double dots and drops one at the end. An empty path means the whole
	// argument there, written ".*".
	const Case cases[] = {
		{".inv.items", "inv.items", ".inv.items"},
		{"..inv->items", "inv.items", ".inv->items"},
		{".bag[3].count", "bag", ".bag[3].count"},
		{"[]bag", "[]bag", ".bag"},
		{"", "", ".*"},
		{".", "", ".*"},
		{"inv..gold.", "inv..gold.", ".inv.gold"},
		{".*", "*", ".*"},
	};
	for (const Case &k : cases) {
		char *out = NULL;
		ATRNormalizeFieldPath(&out, k.in);
		EXPECT_STREQ(out, k.field) << k.in;
		// Uses the same string again without clearing it: the functions replace what out holds and
		// do not append.
		ATRNormalizeLockPath(&out, k.in);
		EXPECT_STREQ(out, k.lock) << k.in;
		estrDestroy(&out);
	}
}

// A covering NORMAL lock replaces what it covers and blocks what it would
// cover; array uses under a NORMAL lock are dropped or never added.
TEST_F(AutoTrans, AddingLocksAndArrayUses)
{
	ATRContainerArgDef a = {};
	a.ArgName = "ent";
	ATRAddLock(&a, ".inv.items", LOCKTYPE_NORMAL, "first");
	ATRAddLock(&a, ".inventory", LOCKTYPE_NORMAL, "second");
	EXPECT_EQ(lockPaths(&a), (std::vector<std::string>{"inv.items", "inventory"}));
	// ".inv" covers "inv.items" and takes its place, while "inventory" stays because it is another
	// name. The new lock goes to the end, which is why the order changes.
	ATRAddLock(&a, ".inv", LOCKTYPE_NORMAL, "cover %d", 3);
	EXPECT_EQ(lockPaths(&a), (std::vector<std::string>{"inventory", "inv"}));
	EXPECT_STREQ(a.Locks[1]->Comment, "cover 3");
	ATRAddLock(&a, ".inv.items", LOCKTYPE_NORMAL, "covered");
	ATRAddLock(&a, "inv->gold", LOCKTYPE_ARRAY_OPS, "covered");
	// An array-operation lock on the very path that already has a NORMAL lock adds nothing, since
	// the NORMAL lock is the stronger one.
	ATRAddLock(&a, "inv", LOCKTYPE_ARRAY_OPS, "same path, NORMAL there");
	EXPECT_EQ(lockPaths(&a), (std::vector<std::string>{"inventory", "inv"}));

	ATRAddEarrayUse(&a, ".bag", LOCKTYPE_NORMAL, EARRAYINDEX_LITERAL_INT, 2, NULL, "use");
	// Path, lock type and index are the same as in the use before, so it is not added again,
	// although its comment differs.
	ATRAddEarrayUse(&a, ".bag", LOCKTYPE_NORMAL, EARRAYINDEX_LITERAL_INT, 2, NULL, "equal use");
	ATRAddEarrayUse(&a, ".bag", LOCKTYPE_NORMAL, EARRAYINDEX_LITERAL_STRING, 0, "sword", "other index");
	// inv has a NORMAL lock by now, which covers inv.items, so this use is not added and the count
	// stays at 2.
	ATRAddEarrayUse(&a, ".inv.items", LOCKTYPE_NORMAL, EARRAYINDEX_LITERAL_INT, 0, NULL, "under a lock");
	ASSERT_EQ(eaSize(&a.EarrayUses), 2);
	EXPECT_STREQ(a.EarrayUses[1]->SVal, "sword");
	ATRAddLock(&a, "bag", LOCKTYPE_ARRAY_OPS, "array ops keep the uses");
	EXPECT_EQ(eaSize(&a.EarrayUses), 2);
	ATRAddLock(&a, "bag", LOCKTYPE_NORMAL, "a normal lock takes them");
	EXPECT_EQ(eaSize(&a.EarrayUses), 0);
	EXPECT_EQ(lockPaths(&a), (std::vector<std::string>{"inventory", "inv", "bag"}));
	// The argument record is a plain local, so its two arrays have to be freed by hand here.
	eaDestroyStruct(&a.Locks, parse_ATRFixedUpLock);
	eaDestroyStruct(&a.EarrayUses, parse_ATRFixedUpEarrayUse);
}

TEST_F(AutoTrans, ProductionModeKeepsNoComments)
{
	fileSetForceProductionMode(1);
	ATRContainerArgDef a = {};
	a.ArgName = "ent";
	ATRAddLock(&a, ".inv", LOCKTYPE_NORMAL, "%s.%s directly locked", "ent", "inv");
	ATRAddEarrayUse(&a, ".bag", LOCKTYPE_NORMAL, EARRAYINDEX_LITERAL_INT, 1, NULL, "use");
	// -1 ends the forcing. It comes before the checks, since a failed ASSERT would leave the test
	// and keep production mode on for the tests after it.
	fileSetForceProductionMode(-1);
	ASSERT_EQ(eaSize(&a.Locks), 1);
	EXPECT_STREQ(a.Locks[0]->Comment, "(No comments in production mode)");
	EXPECT_STREQ(a.EarrayUses[0]->Comment, "(No comments in production mode)");
	eaDestroyStruct(&a.Locks, parse_ATRFixedUpLock);
	eaDestroyStruct(&a.EarrayUses, parse_ATRFixedUpEarrayUse);
}

// The lock string of a transaction: ARRAY_OPS locks with "[AO]", array uses
// with "[]"; an argument without locks says so.
TEST_F(AutoTrans, LockStringsAndDeclaredLists)
{
	Func t("giveItem", true);
	t.arg("ent", ".inv[AO], .bag[]", {{".inv", LOCKTYPE_ARRAY_OPS}}).arg("other", "(none)");
	ATREarrayUseDef uses[] = {{0, "bag", LOCKTYPE_NORMAL, EARRAYINDEX_LITERAL_INT, 4, NULL, 20},
		{-1, NULL, LOCKTYPE_NORMAL, EARRAYINDEX_LITERAL_INT, 0, NULL, 0}};
	t.def.earrayUses = uses;
	t.registerNow();
	// Registering alone is not enough: the lookup by name finds the function only after
	// ATRFixupAllFuncs.
	EXPECT_STREQ(GetATRLocksString("giveItem"), "Can't find funcdef"); // before the fix-up
	HkAssertRecorder rec;
	ATRFixupAllFuncs();
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	EXPECT_STREQ(GetATRLocksString("giveItem"),
		"ATR_LOCKS(ent, \".inv[AO], .bag[]\")\n"
		"ATR_LOCKS(other, \"(none)\") //Nothing locked... unusual and worrying, but not necessarily illegal");
	EXPECT_STREQ(GetATRLocksString("noSuchFunc"), "Can't find funcdef");
	// Two arguments, although three entries were registered: the blank one at the end only marks
	// where the list stops.
	ASSERT_EQ(eaSize(&t.def.Args), 2);
	EXPECT_STREQ(t.def.Args[0]->EarrayUses[0]->Comment,
		"Earray lock type NORMAL applied to ent.bag on line 20 of quests.c. Indexed by literal int 4.");
	EXPECT_STREQ(t.def.Args[0]->Locks[0]->Comment, "ent.inv directly locked in code on line 10 of quests.c (ARRAY OPS LOCK)");
}

TEST_F(AutoTrans, DeclaredListDifferences)
{
	struct Case {
		const char *declared;
		std::vector<std::pair<const char *, enumLockType>> locks;
		const char *text; // null: the lists agree
	};
	// Order, letter case and the leading dot do not matter when the lists are compared, but the
	// lock type does: ".inv" against a lock ".inv[AO]" counts as one too many and one too few. A
	// list of nothing but commas is an error and not the same as "(none)".
	const Case cases[] = {
		{"(none)", {}, NULL},
		{"(none)", {{".inv", LOCKTYPE_NORMAL}},
			"ATR_LOCKS error for func f arg ent. In ATR_LOCKS but not actually locked:()Not in ATR_LOCKS but locked:(.inv)"},
		{"inv, .INVENTORY", {{".inventory", LOCKTYPE_NORMAL}, {"inv", LOCKTYPE_NORMAL}}, NULL},
		{".inv, .bag, .gone", {{".inv", LOCKTYPE_NORMAL}, {".temp2", LOCKTYPE_NORMAL}},
			"ATR_LOCKS error for func f arg ent. In ATR_LOCKS but not actually locked:(.bag, .gone)Not in ATR_LOCKS but "
			"locked:(.temp2)"},
		{".inv, .debugName", {{".inv", LOCKTYPE_NORMAL}}, NULL}, // always included: never missing
		{".inv", {{".inv", LOCKTYPE_ARRAY_OPS}},
			"ATR_LOCKS error for func f arg ent. In ATR_LOCKS but not actually locked:(.inv)Not in ATR_LOCKS but "
			"locked:(.inv[AO])"},
		{" , ,", {}, "Invalid or corrupt ATR_LOCKS for func f arg ent"},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.declared);
		// Each case registers its own "f", so the one of the case before has to go first.
		ATRResetForTest();
		Func f("f", false); // a helper: no legality checks
		f.arg("ent", k.declared, k.locks);
		f.registerNow();
		HkAssertRecorder rec;
		ATRFixupAllFuncs();
		if (k.text) {
			// Exactly 1: the difference has to be reported, and only once.
			EXPECT_EQ(rec.contains(k.text), 1) << (rec.count() ? rec.last().text : "");
		} else {
			EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
		}
	}
}

TEST_F(AutoTrans, MissingDeclarationsAndFullLocks)
{
	// Both checks are off unless a test turns them on; the fixture's TearDown turns them off
	// again.
	ErrorOnNoAtrLocks = 1;
	ErrorOnFullLocks = 1;
	Func t("wipe", true);
	// A null list means that no ATR_LOCKS was given at all, which differs from an empty "(none)".
	// The empty path locks the whole argument, so this one function sets off both errors.
	t.arg("ent", NULL, {{"", LOCKTYPE_NORMAL}});
	t.registerNow();
	HkAssertRecorder rec;
	ATRFixupAllFuncs();
	EXPECT_EQ(rec.contains("Func wipe arg ent has no ATR_LOCKS specified. This is horribly dangerous and illegal"), 1);
	EXPECT_EQ(rec.contains("Auto trans wipe is locking all of arg ent: ent.* directly locked in code on line 10 of quests.c"),
		1);
	// The lock string is built in spite of the errors, so it can still be asked for as the text to
	// declare.
	EXPECT_STREQ(GetATRLocksString("wipe"), "ATR_LOCKS(ent, \".*\")");
}

// A transaction's locks must name PERSIST fields that are not NO_TRANSACT.
TEST_F(AutoTrans, Legality)
{
	struct Case {
		const char *lock;
		const char *text;
	};
	// A path is resolved piece by piece, and the error names the piece that failed: for ".nope.x"
	// that is already ".nope". temp has no PERSIST and locked has NO_TRANSACT, and both give the
	// same message with their own column.
	const Case cases[] = {
		{".inv.gold", NULL},
		{".nope.x", "While checking legality of AUTO_TRANS t, arg ent, lock .nope.x, couldn't resolve substring .nope. "
					"Lock comment: ent.nope.x directly locked in code on line 10 of quests.c\n"},
		{".temp", "While checking legality of AUTO_TRANS t, arg ent, lock .temp, substring .temp resolved to TPI Entity "
				  "column 4 (temp), which is either not PERSIST or is NO_TRANSACT. Lock comment: ent.temp directly locked in "
				  "code on line 10 of quests.c\n"},
		{".locked", "substring .locked resolved to TPI Entity column 5 (locked)"},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.lock);
		ATRResetForTest();
		Func t("t", true);
		// The declared list repeats the lock itself, so the two agree and a complaint can only
		// come from the legality check.
		t.arg("ent", k.lock, {{k.lock, LOCKTYPE_NORMAL}});
		t.registerNow();
		HkAssertRecorder rec;
		ATRFixupAllFuncs();
		if (k.text) {
			EXPECT_EQ(rec.contains(k.text), 1) << (rec.count() ? rec.last().text : "");
		} else {
			EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
		}
	}
}

// Locks flow from helpers to their callers, below the passed path; array
// uses indexed by a helper's simple argument take what the caller passed.
TEST_F(AutoTrans, PropagationThroughHelpers)
{
	Func helper("takeItem", false);
	helper.arg("e", ".items, .list[], .slots[], .keys[], .held[]", {{"items", LOCKTYPE_NORMAL}});
	// The helper's plain arguments with their numbers, closed by a null name. The fourth,
	// "unpassed", is left out of the call on purpose.
	ATRSimpleArgDef helperSimple[] = {{"which", 0}, {"key", 1}, {"idx", 2}, {"unpassed", 3}, {NULL, 0}};
	helper.def.simpleArgs = helperSimple;
	// Each array is indexed by another simple argument: list by 0, slots by 1, keys by 2 and held
	// by 3. What the caller passes for that number decides what becomes of the use.
	ATREarrayUseDef helperUses[] = {{0, "list", LOCKTYPE_NORMAL, EARRAYINDEX_SIMPLE_ARG, 0, NULL, 30},
		{0, "slots", LOCKTYPE_NORMAL, EARRAYINDEX_SIMPLE_ARG, 1, NULL, 31},
		{0, "keys", LOCKTYPE_NORMAL, EARRAYINDEX_SIMPLE_ARG, 2, NULL, 32},
		{0, "held", LOCKTYPE_NORMAL, EARRAYINDEX_SIMPLE_ARG, 3, NULL, 33},
		{-1, NULL, LOCKTYPE_NORMAL, EARRAYINDEX_LITERAL_INT, 0, NULL, 0}};
	helper.def.earrayUses = helperUses;
	helper.registerNow();

	Func t("giveBag", false); // a helper too: the test table has no such fields to check
	t.arg("ent", ".bag.items, .bag.list[], .bag.slots[], .bag.keys[], .bag.held, .inv, .inventory");
	ATRSimpleArgDef simple[] = {{"mySlot", 0}, {NULL, 0}};
	t.def.simpleArgs = simple;
	// Says that ent.bag goes in as the helper's container argument, so the helper's "items"
	// becomes ".bag.items" in the caller. -1 closes the list.
	ATRContainerArgPass passes[] = {{0, 0, "bag"}, {-1, 0, NULL}};
	// Argument 0 gets the literal 5, argument 1 the string "sword" and argument 2 the caller's own
	// simple argument 0, mySlot. There is no entry for 3, so the helper's use of held has no index
	// that the caller could name.
	ATRSimpleArgPass simplePasses[] = {{0, ATR_PASS_LITERAL_INT, 5, NULL}, {1, ATR_PASS_LITERAL_STRING, 0, "sword"},
		{2, ATR_PASS_SIMPLE_ARG, 0, NULL}, {-1, 0, 0, NULL}};
	ATRContainerArgPass plain[] = {{0, 0, "inv"}, {-1, 0, NULL}};
	// takeItem is registered, so its own locks are carried over. memcpyLike is not, so nothing is
	// known about what it does with ent.inv, and the passed path is locked whole.
	ATRFuncCallDef calls[] = {{"takeItem", 40, passes, simplePasses}, {"memcpyLike", 41, plain, NULL}, {NULL, 0, NULL, NULL}};
	t.def.calls = calls;
	ATRNonHelperCallDef nonHelpers[] = {{0, "strcpyLike", 42, "inventory"}, {-1, NULL, 0, NULL}};
	t.def.nonHelperCalls = nonHelpers;
	t.def.calledFuncs = "takeItem,memcpyLike";
	t.registerNow();

	HkAssertRecorder rec;
	ATRFixupAllFuncs();
	EXPECT_EQ(rec.count(), 0) << (rec.count() ? rec.last().text : "");
	ATRContainerArgDef *ent = t.def.Args[0];
	// The non-helper call's lock comes first, then those of the calls in order. held became a lock
	// on the whole array, because its index could not be passed on. After the fix-up the paths
	// carry a leading dot, which ATRAddLock alone does not store.
	EXPECT_EQ(lockPaths(ent), (std::vector<std::string>{".inventory", ".bag.items", ".bag.held", ".inv"}));
	ASSERT_EQ(eaSize(&ent->EarrayUses), 3);
	EXPECT_EQ(ent->EarrayUses[0]->IndexType, EARRAYINDEX_LITERAL_INT);
	EXPECT_EQ(ent->EarrayUses[0]->Val, 5);
	EXPECT_EQ(ent->EarrayUses[1]->IndexType, EARRAYINDEX_LITERAL_STRING);
	EXPECT_STREQ(ent->EarrayUses[1]->SVal, "sword");
	// The use of keys stays open: its index is still a simple argument, now the caller's mySlot,
	// so a caller of giveBag could settle it in turn.
	EXPECT_EQ(ent->EarrayUses[2]->IndexType, EARRAYINDEX_SIMPLE_ARG);
	EXPECT_STREQ(ent->Locks[0]->Comment, "ent.inventory passed to non-helper-or-ATR function strcpyLike on line 42 of quests.c");
	// The comment is a chain, with the caller's step first and the helper's own comment after
	// "Then", so the origin of a lock can be followed through several levels.
	EXPECT_STREQ(ent->Locks[1]->Comment,
		"ent.bag passed as arg 0 into takeItem (quests.c:40). Then e.items directly locked in code on line 10 of quests.c");
	EXPECT_STREQ(ent->Locks[3]->Comment, "ent.inv passed as a non-magical argument into function memcpyLike on line 41 of "
										 "quests.c");
	EXPECT_TRUE(startsWith(ent->Locks[2]->Comment,
				  "ent.bag passed into takeItem (quests.c:40), which wanted to do an earray lookup with simple arg 3, but the "
				  "argument in the parent function was not itself a simple arg, or literal int or string. (Then Earray lock"))
		<< ent->Locks[2]->Comment;
	EXPECT_TRUE(startsWith(ent->EarrayUses[0]->Comment, "ent.bag passed into takeItem (quests.c:40) along with literal int 5 as "
													   "simple arg 0. Then Earray lock type NORMAL applied to e.list on line 30"))
		<< ent->EarrayUses[0]->Comment;
	EXPECT_NE(strstr(ent->EarrayUses[1]->Comment, "along with literal string sword as simple arg 1. Then "), nullptr);
	EXPECT_NE(strstr(ent->EarrayUses[2]->Comment, "along with simple arg mySlot passed through. Then "), nullptr);

	HkCapturedOutput out;
	gPrinted.clear();
	// The hook is set only around the call and removed before the check, so that nothing but the
	// function's own output lands in gPrinted.
	printfSetHook(capturePrint);
	printAutoTransNonHelpers();
	printfSetHook(NULL);
	// memcpyLike is not listed, although it is no helper either: it came in through calls, and
	// only entries of nonHelperCalls are printed.
	EXPECT_EQ(gPrinted, "strcpyLike\n");
}

TEST_F(AutoTrans, PresumedCallsAndSimpleHelpers)
{
	// Takes a helper's name and, separated by commas, the functions it calls. FixupLogLines below
	// shows that such a name is not reported as unknown.
	ATRRegisterSimpleHelper("objSetDebugName", "GlobalTypeToShortName,estrConcatChar");
	Func t("t", true);
	t.arg("ent", "(none)");
	t.def.calledFuncs = "objSetDebugName, estrConcatChar, mysteryCall";
	t.registerNow();
	Func t2("t2", true);
	t2.arg("ent", "(none)");
	t2.def.calledFuncs = "mysteryCall";
	t2.registerNow();
	// The presumed calls go to the log: look at them through the function
	// table instead of the log file.
	HkAssertRecorder rec;
	ATRFixupAllFuncs();
	// mysteryCall is unknown, yet that is only a matter for the log and raises nothing.
	EXPECT_EQ(rec.count(), 0);
	EXPECT_TRUE(ATRFixupDone());
	EXPECT_NE(ATRFindFunc("t"), nullptr);
}

namespace {

// The lines the fix-up writes to the log category 16.
std::string gLogged;
// The lines are joined without anything between them, so the cases look for pieces of text and do
// not compare the whole.
int captureLog(int category, const char *line)
{
	if (category == 16)
		gLogged += line;
	return 1;
}

} // namespace

// What the fix-up logs: a lock-list mismatch with its closing line, and the
// presumed calls nobody knows, each with its callers (outside production
// mode only).
TEST_F(AutoTrans, FixupLogLines)
{
	struct Case {
		const char *name;
		const char *declared; // of the helper's argument (".inv" locked)
		const char *called;   // the transaction's presumed calls
		int production;
		std::vector<std::string> logged, absent;
	};
	const std::string mismatch = "ATR_LOCKS error for func h arg ent. In ATR_LOCKS but not actually locked:(.bag)Not "
								 "in ATR_LOCKS but locked:(.inv)";
	const std::string bad = "Bad ATR_LOCKS, see errorf for failed locks";
	const std::string presumed = "Unknown presumed-function-call \"mysteryCall\" was called by transaction funcs. It "
								 "should either be whitelisted, blacklisted, or made into an AUTO_TRANS_HELPER_SIMPLE. "
								 "Called by: t, t2\r\n";
	// absent is as important as logged: a mismatch must not bring up presumed calls, and a
	// registered helper must not be named as unknown. The production case has both faults at once
	// and still has to log neither.
	const Case cases[] = {
		{"agreeing", ".inv", "objSetDebugName, estrConcatChar", 0, {}, {"ATR_LOCKS error", "Bad ATR_LOCKS", "presumed"}},
		{"mismatch", ".bag", NULL, 0, {mismatch, bad}, {"presumed"}},
		{"presumed", ".inv", "objSetDebugName, mysteryCall", 0, {presumed}, {"Bad ATR_LOCKS", "\"objSetDebugName\""}},
		{"production", ".bag", "mysteryCall", 1, {}, {"ATR_LOCKS error", "Bad ATR_LOCKS", "presumed"}},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		ATRResetForTest();
		// Set before the functions are registered, so that the whole case runs in one mode.
		fileSetForceProductionMode(k.production ? 1 : -1);
		ATRRegisterSimpleHelper("objSetDebugName", "GlobalTypeToShortName,estrConcatChar");
		Func h("h", false);
		h.arg("ent", k.declared, {{".inv", LOCKTYPE_NORMAL}});
		h.registerNow();
		Func t("t", true), t2("t2", true);
		t.arg("ent", "(none)");
		t.def.calledFuncs = k.called;
		t.registerNow();
		t2.arg("ent", "(none)");
		// t2 shares only the unknown call. Both callers then have to appear in one line, "Called
		// by: t, t2", and not in a line each.
		t2.def.calledFuncs = k.called && strstr(k.called, "mysteryCall") ? "mysteryCall" : NULL;
		t2.registerNow();
		gLogged.clear();
		LogOutputFunc previous = logSetOutputFunc(captureLog);
		{
			// A mismatch also raises an error, which the recorder takes here. Only the log is
			// checked in this test, so the recorder's contents are not looked at.
			HkAssertRecorder rec;
			ATRFixupAllFuncs();
		}
		logSetOutputFunc(previous);
		fileSetForceProductionMode(-1);
		for (const std::string &line : k.logged)
			EXPECT_NE(gLogged.find(line), std::string::npos) << line << "\nlogged: " << gLogged;
		for (const std::string &part : k.absent)
			EXPECT_EQ(gLogged.find(part), std::string::npos) << part << "\nlogged: " << gLogged;
	}
}

TEST_F(AutoTrans, LockReportAndFiles)
{
	Func t("giveItem", true);
	t.arg("ent", ".inv, .bag", {{".inv", LOCKTYPE_NORMAL}, {".bag", LOCKTYPE_NORMAL}});
	t.registerNow();
	Func h("helperThing", false);
	h.arg("e", ".inventory", {{".inventory", LOCKTYPE_NORMAL}});
	h.registerNow();
	Func w("wipeAll", true);
	w.arg("ent", ".*", {{"", LOCKTYPE_NORMAL}});
	w.registerNow();

	HkCapturedOutput out;
	struct Case {
		const char *search;
		std::string printed;
	};
	// The search matches part of the table's name without regard to case, so "atrbag" finds
	// AtrBagItem. A function is printed with its first matching lock only, so the empty search
	// shows .inv but not .bag for giveItem. helperThing is no transaction and stays out even then.
	const Case cases[] = {
		{"atrbag", "giveItem(quests.c):\n\tAtrBagItem:.bag\n\n"},
		{"", "giveItem(quests.c):\n\tAtrInv:.inv\n\nwipeAll(quests.c):\n\tEntity:.*\n\n"},
		{"ENTITY", "wipeAll(quests.c):\n\tEntity:.*\n\n"},
		{"nothing", ""},
	};
	for (const Case &k : cases) {
		gPrinted.clear();
		printfSetHook(capturePrint);
		ATR_GenerateLockReport(k.search);
		printfSetHook(NULL);
		EXPECT_EQ(gPrinted, k.printed) << k.search;
	}

	DumpAllATRLocksToFile();
	char path[512];
	quick_sprintf(path, sizeof(path), "c:\\temp\\%s_ATR_LOCKS.txt", GlobalTypeToName(GetAppGlobalType()));
	int length = 0;
	char *text = (char *)fileAlloc(path, &length);
	ASSERT_NE(text, nullptr) << path;
	// Unlike the report, the file lists helpers too, marked "(HELPER)". Length and text are
	// compared together, so the \r\n line ends count as well.
	EXPECT_EQ(std::string(text, length),
		"ATR_LOCKS for giveItem\r\nATR_LOCKS(ent, \".inv, .bag\")\r\n\r\n\r\n"
		"ATR_LOCKS for helperThing (HELPER)\r\nATR_LOCKS(e, \".inventory\")\r\n\r\n\r\n"
		"ATR_LOCKS for wipeAll\r\nATR_LOCKS(ent, \".*\")\r\n\r\n\r\n");
	fileFree(text);

	std::string list = hkTestFolder("atr") + "funcs.txt";
	// One line for each rule: a plain name, one with blanks around it, one with two words, an
	// empty one and an unknown name. The blanks are trimmed and the empty line is skipped. Two
	// words are an error that drops only that line, and the unknown name is written with "Can't
	// find funcdef".
	ASSERT_TRUE(hkWriteBytes(list, "giveItem\r\n  wipeAll  \ntwo words\n\nunknownFunc\n"));
	gPrinted.clear();
	printfSetHook(capturePrint);
	DumpAtrLocksStringsFromFile(list.c_str());
	printfSetHook(NULL);
	quick_sprintf(path, sizeof(path), "c:\\temp\\%s_ATR_LOCKS_from_DumpAtrLocksStringsFromFile.txt",
		GlobalTypeToName(GetAppGlobalType()));
	EXPECT_EQ(gPrinted, std::string("writing to ") + path + "...error: too many tokens for line two words\ndone\n");
	text = (char *)fileAlloc(path, &length);
	ASSERT_NE(text, nullptr) << path;
	EXPECT_EQ(std::string(text, length),
		"giveItem:\r\nATR_LOCKS(ent, \".inv, .bag\")\r\n\r\nwipeAll:\r\nATR_LOCKS(ent, \".*\")\r\n\r\n"
		"unknownFunc:\r\nCan't find funcdef\r\n\r\n");
	fileFree(text);
}

// A local-struct string decodes only to a struct this process wrote for
// the transaction under way; a forged address, another table or a string
// from before the clear is refused.
TEST_F(AutoTrans, LocalStructStrings)
{
	AtrBagItem *item = (AtrBagItem *)StructCreate(parse_AtrBagItem);
	StructSetString(&item->name, "sword");
	item->count = 3;
	char *s = NULL;
	ATRWriteLocalStructString(parse_AtrBagItem, item, &s);
	char expected[128];
	// The string holds the table's name and the struct's address, not its contents, so it is only
	// as good as the struct it points to.
	quick_sprintf(expected, sizeof(expected), "<&__LOCAL_STRUCT(\"\"AtrBagItem,%p\"\")&>", (void *)item);
	EXPECT_STREQ(s, expected);

	// Starts as neither 0 nor 1, so the check below shows that the call really wrote it.
	int borrowed = -1;
	EXPECT_EQ(AutoTrans_ParserReadTextEscapedOrMaybeFromLocalStructString(parse_AtrBagItem, s, 1, &borrowed), item);
	EXPECT_EQ(borrowed, 1);
	// With 0 as the third argument the caller gets a copy of its own, which it has to destroy.
	// With 1 it got the original pointer and borrowed was set to 1, which means it must not
	// destroy it.
	AtrBagItem *clone = (AtrBagItem *)AutoTrans_ParserReadTextEscapedOrMaybeFromLocalStructString(parse_AtrBagItem, s, 0,
		&borrowed);
	ASSERT_NE(clone, nullptr);
	EXPECT_NE(clone, item);
	EXPECT_EQ(borrowed, 0);
	EXPECT_STREQ(clone->name, "sword");
	StructDestroy(parse_AtrBagItem, clone);
	EXPECT_EQ(AutoTrans_ParserReadTextEscapedOrMaybeFromLocalStructString(parse_AtrBagItem, "NULL", 1, &borrowed), nullptr);

	char *text = NULL;
	estrPrintf(&text, "give %s and ", s);
	// A null struct is written as the plain word NULL, and the writer appends, so the text now
	// holds both forms. Expanding replaces only the local-struct part.
	ATRWriteLocalStructString(parse_AtrBagItem, NULL, &text);
	EXPECT_EQ(ATRExpandLocalStructStrings(&text), 1);
	EXPECT_EQ(strncmp(text, "give <&", 7), 0) << text;
	EXPECT_EQ(strstr(text, "__LOCAL_STRUCT"), nullptr) << text;
	EXPECT_NE(strstr(text, "and NULL"), nullptr) << text;
	// The expanded text reads back as a new struct.
	const char *escaped = strstr(text, "<&");
	// Borrowing is allowed here, but expanded text has no struct to borrow, so a new one is made,
	// borrowed is 0 and the caller has to destroy it.
	AtrBagItem *read = (AtrBagItem *)AutoTrans_ParserReadTextEscapedOrMaybeFromLocalStructString(parse_AtrBagItem, escaped,
		1, &borrowed);
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(read->count, 3);
	EXPECT_EQ(borrowed, 0);
	StructDestroy(parse_AtrBagItem, read);

	struct Case {
		std::string text;
		ParseTable *table;
		const char *error;
	};
	// A real struct of the right type that was never passed to ATRWriteLocalStructString. Its
	// address is valid, so only the record of written structs can tell it apart.
	AtrBagItem other = {};
	char forged[128];
	quick_sprintf(forged, sizeof(forged), "<&__LOCAL_STRUCT(\"\"AtrBagItem,%p\"\")&>", (void *)&other);
	const Case cases[] = {
		{forged, parse_AtrBagItem, "Unable to decode LocalStructString "},
		{"<&__LOCAL_STRUCT(\"\"AtrBagItem,0x00000010\"\")&>", parse_AtrBagItem, "Unable to decode LocalStructString "},
		{"<&__LOCAL_STRUCT(\"\"AtrBagItem\"\")&>", parse_AtrBagItem, "Unable to decode LocalStructString "},
		{s, parse_AtrInv, "While decoding LocalStructString, found nonmatching TPIs"},
	};
	for (const Case &k : cases) {
		HkAssertRecorder rec;
		EXPECT_EQ(AutoTrans_ParserReadTextEscapedOrMaybeFromLocalStructString(k.table, k.text.c_str(), 1, &borrowed),
			nullptr)
			<< k.text;
		EXPECT_EQ(rec.contains(k.error), 1) << k.text;
	}
	// item itself is still alive and s unchanged. After the clear the address is no longer on
	// record, and that alone is enough to refuse it.
	ATRClearLocalStructs();
	{
		HkAssertRecorder rec;
		EXPECT_EQ(AutoTrans_ParserReadTextEscapedOrMaybeFromLocalStructString(parse_AtrBagItem, s, 1, &borrowed), nullptr);
		EXPECT_EQ(rec.contains("Unable to decode LocalStructString"), 1);
		char *bad = NULL;
		// A copy, because expanding changes the string it is given. The result is 1 for the bad
		// string too, so the return value does not tell success from failure; the error does.
		estrCopy2(&bad, s);
		EXPECT_EQ(ATRExpandLocalStructStrings(&bad), 1);
		EXPECT_EQ(rec.contains("has a bad <&__LOCAL_STRUCT"), 1);
		estrDestroy(&bad);
	}
	estrDestroy(&text);
	estrDestroy(&s);
	// Destroyed last, since s and the checks above refer to it by address.
	StructDestroy(parse_AtrBagItem, item);
}

TEST_F(AutoTrans, LocalCallReturnLogging)
{
	Func logger("logHelper", false);
	logger.arg("e", "(none)");
	logger.def.emitsLoggedReturn = 1;
	logger.registerNow();
	Func t("buy", true);
	t.arg("ent", "(none)");
	// An empty path passes the whole argument. The call is what ties buy to logHelper: buy doesn't
	// set emitsLoggedReturn itself.
	ATRContainerArgPass passes[] = {{0, 0, ""}, {-1, 0, NULL}};
	ATRFuncCallDef calls[] = {{"logHelper", 12, passes, NULL}, {NULL, 0, NULL, NULL}};
	t.def.calls = calls;
	t.registerNow();
	Func self("sell", true);
	self.arg("ent", "(none)");
	self.def.emitsLoggedReturn = 1;
	self.registerNow();
	Func quiet("look", true);
	quiet.arg("ent", "(none)");
	quiet.registerNow();
	ATRFixupAllFuncs();
	// The fix-up stores the name of the logging helper in its caller, and the error for buy quotes
	// that name.
	EXPECT_STREQ(t.def.HelperFuncWhichReturnsLogging, "logHelper");

	int app = (int)GetAppGlobalType();
	// They differ only in the flag: with it, the logged return values are kept, while without it
	// they would be lost just as with no return value at all.
	TransactionReturnVal managed = {TRANSACTIONRETURN_FLAG_LOGS_RETURN}, unmanaged = {0};
	struct Case {
		const char *func;
		const TransactionReturnVal *rv;
		const char *text;
	};
	// The error needs two things: a function that logs its return, itself or through a helper, and
	// a return value that doesn't keep the log. buy with the managed value lacks the second, look
	// the first. The text tells apart null from an unflagged value, and a helper from the function
	// itself.
	const Case cases[] = {
		{"buy", NULL,
			"AUTO_TRANS buy being called with no return val. However, that AUTO_TRANS, or one of its helper functions, calls "
			"helper function logHelper, which emits logged return values. This will cause that logging to be lost, which "
			"is bad"},
		{"sell", &unmanaged,
			"AUTO_TRANS sell being called with a managed return val that does not do returnLogging (ie, one from "
			"LoggedTransactions). However, that AUTO_TRANS emits logged return values. This will cause that logging to be "
			"lost, which is bad"},
		{"buy", &managed, NULL},
		{"look", NULL, NULL},
	};
	for (const Case &k : cases) {
		HkAssertRecorder rec;
		ATRCheckLocalCall(k.func, app, k.rv);
		if (k.text) {
			EXPECT_EQ(rec.contains(k.text), 1) << k.func << ": " << (rec.count() ? rec.last().text : "");
		} else {
			EXPECT_EQ(rec.count(), 0) << k.func;
		}
	}
	HkAssertRecorder rec;
	ATRCheckLocalCall("nobody", app, NULL);
	EXPECT_TRUE(rec.raised("pFunc", "Someone trying to call unknown local AUTO_TRANS nobody"));
	rec.clear();
	// This form takes no return value to look at, so its message names both possible causes in one
	// text.
	ATRCheckLocalCallOnServer("sell", app);
	EXPECT_EQ(rec.contains("trying to call AUTO_TRANS sell either with no return value or with one that doesn't do return "
						   "val logging. However, that AUTO_TRANS emits logged return values. This will cause that logging "
						   "to be lost, which is bad. Please make sure to use one of the special managed return value "
						   "functions found in LoggedTransactions"),
		1);
}

TEST_F(AutoTrans, ArgumentSlots)
{
	// The highest and lowest of the 16 slots and one in the middle. Each is read back with the
	// type it was set with.
	ATRSetArgInt(0, -5);
	ATRSetArgInt64(15, 1ll << 40);
	ATRSetArgFloat(7, 2.5f);
	EXPECT_EQ(ATRGetArgInt(0), -5);
	EXPECT_EQ(ATRGetArgInt64(15), 1ll << 40);
	EXPECT_EQ(ATRGetArgFloat(7), 2.5f);
	HkAssertRecorder rec;
	ATRSetArgInt(16, 1);
	// Both indexes lie just outside 0 to 15, and each call raises the same assertion, hence the
	// count of 2. The read still returns, with 0.
	EXPECT_EQ(ATRGetArgInt(-1), 0);
	EXPECT_EQ(rec.contains("iIndex >= 0 && iIndex < 16"), 2);
}

// The function table's text form carries the lock-string command column;
// a struct contract leaves command columns out (they hold no data).
TEST(AutoTransTables, CommandColumnAndContract)
{
	int column = -1;
	ASSERT_TRUE(ParserFindColumn(parse_ATR_FuncDef, "Get ATR_LOCKS string", &column));
	EXPECT_EQ(TOK_GET_TYPE(parse_ATR_FuncDef[column].type), (uint32_t)TOK_COMMAND);
	EXPECT_STREQ((const char *)parse_ATR_FuncDef[column].param, "GetATRLocksString $FIELD(FuncName)");
	StructContract *sc = cmdContractBuildStruct(parse_ATR_FuncDef, NULL);
	ASSERT_NE(sc, nullptr);
	std::vector<std::string> names;
	for (int i = 0; i < eaSize(&sc->Field); i++)
		names.push_back(sc->Field[i]->FieldName);
	// These are the function table's fields in order. The command column found above is not among
	// them, although it stands in the same table.
	EXPECT_EQ(names, (std::vector<std::string>{"FuncName", "FileName", "Args", "HelperFuncWhichReturnsLogging"}));
	StructDestroy(parse_StructContract, sc);
}
