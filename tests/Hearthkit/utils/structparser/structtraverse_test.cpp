// Struct traversal: the walkers (order, filters, stop-on-true, concrete
// polymorph tables), the path walker's key and index paths, clearing
// references, gathering references with vital markers and paths, finding
// the sub-structs of one table, and StructApplyDefaults with its report of
// a two-element default.
#include "hk_test.h"

#include <ctype.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "structmemory.h"
#include "structtraverse.h"
#include "textparser.h"
#include "tokenstore.h"

// Builds small structs described by hand-written ParseTables, runs the traversal, reference and
// default-filling functions over them, and compares the outcome with expected text. TraverseEnv
// registers the Hoard family of tables before the tests run, while def and defItem register their
// own tables because those need fixups. The walker tests take a fresh Hoard from makeHoard, hand a
// Visit to a callback as user data, and join what it recorded into one string, so a failure prints
// the whole walk. Table registrations and the Allies dictionary outlive a test; the structs are
// built and destroyed inside it.
extern int giCurAutoRunStep;

namespace {

struct Coin {
	// Identifies a coin inside Hoard::coins, so it has to be set before the coin goes into the
	// indexed array.
	char *name; // key
	int worth;
};
struct Shell {
	// Picks the concrete table of a polymorph element: the row in parse_Shell carries 1 and the
	// one in parse_Stone carries 2, and the two must differ.
	int kind; // object type
	int size;
};
struct Stone {
	int kind; // object type
	char *file;
};
// Has one field for each kind of row the walkers treat differently. A new field needs a row in
// parse_Hoard and a matching entry in the H_ enum, which counts from 1 because row 0 is the table
// info row.
struct Hoard {
	int total;
	Coin best;      // embedded
	Coin **coins;   // keyed
	int *marks;     // int array
	void **things;  // polymorph array
	char *owner;    // names a resource of "Owners"
	char *pet;      // vital, names a resource of "Pets"
	char *note;     // no dictionary
	// Holds the address of the referent once the reference resolves, which the last test checks by
	// comparing it with the coin's pointer. makeHoard leaves it unset.
	RefHandle ally; // a reference into "Allies"
};
// clang-format off
ParseTable parse_Coin[] = {
	{ "Coin", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Coin), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Coin, name), 0, NULL, 0, NULL },
	{ "worth", TOK_INT_X, offsetof(Coin, worth), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Shell[] = {
	{ "Shell", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Shell), 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(Shell, kind), 1, NULL, 0, NULL },
	{ "size", TOK_INT_X, offsetof(Shell, size), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Stone[] = {
	{ "Stone", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Stone), 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(Stone, kind), 2, NULL, 0, NULL },
	{ "file", TOK_FILENAME_X | TOK_INDIRECT, offsetof(Stone, file), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Lists the concrete types a things element may have. Each row gives the size and table of one
// type, so the walker can report Shell.kind or Stone.kind although the array itself holds void
// pointers.
ParseTable polyTable_Thing[] = {
	{ "Shell", TOK_STRUCT_X, 0, sizeof(Shell), parse_Shell, 0, NULL },
	{ "Stone", TOK_STRUCT_X, 0, sizeof(Stone), parse_Stone, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The row order is the walk order, and the expected lists below depend on it. The count row shares
// the offset of total and is marked TOK_REDUNDANTNAME, so it is a second name for the same
// storage. For owner, pet and ally the sub-table slot holds a dictionary name instead of a table.
ParseTable parse_Hoard[] = {
	{ "Hoard", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Hoard), 0, NULL, 0, NULL },
	{ "total",  TOK_INT_X, offsetof(Hoard, total), 0, NULL, 0, NULL },
	{ "best",   TOK_STRUCT_X, offsetof(Hoard, best), sizeof(Coin), parse_Coin, 0, NULL },
	{ "coins",  TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Hoard, coins), sizeof(Coin), parse_Coin, 0, NULL },
	{ "marks",  TOK_INT_X | TOK_EARRAY, offsetof(Hoard, marks), 0, NULL, 0, NULL },
	{ "things", TOK_POLYMORPH_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Hoard, things), 0, polyTable_Thing, 0, NULL },
	{ "owner",  TOK_STRING_X | TOK_INDIRECT | TOK_GLOBAL_NAME, offsetof(Hoard, owner), 0, (void *)"Owners", 0, NULL },
	{ "pet",    TOK_STRING_X | TOK_INDIRECT | TOK_GLOBAL_NAME | TOK_VITAL_REF, offsetof(Hoard, pet), 0, (void *)"Pets", 0, NULL },
	{ "note",   TOK_STRING_X | TOK_INDIRECT, offsetof(Hoard, note), 0, NULL, 0, NULL },
	{ "ally",   TOK_REFERENCE_X | TOK_INDIRECT, offsetof(Hoard, ally), 0, (void *)"Allies", 0, NULL },
	{ "count",  TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Hoard, total), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { H_TOTAL = 1, H_BEST, H_COINS, H_MARKS, H_THINGS, H_OWNER, H_PET, H_NOTE, H_ALLY, H_COUNT };

// Registers the tables before any test runs, which gives them the names that onElement gets back
// from ParserGetTableName. The resource info pools are also set up here, ahead of the gathering
// test.
struct TraverseEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		ParserSetTableInfoEx(parse_Coin, sizeof(Coin), "Coin", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_Shell, sizeof(Shell), "Shell", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_Stone, sizeof(Stone), "Stone", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_Hoard, sizeof(Hoard), "Hoard", NULL, __FILE__, 0);
		resInfoInitPools();
	}
};
// Initialising this constant is what hooks the environment in before main starts. googletest takes
// ownership of the object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new TraverseEnv);

// Returns a coin the caller owns until it is put into a Hoard; after that, destroying the Hoard
// frees it. Coins that stay outside are destroyed by the test itself.
Coin *coin(const char *name, int worth)
{
	Coin *c = (Coin *)StructCreate(parse_Coin);
	StructSetString(&c->name, name);
	c->worth = worth;
	return c;
}

// The fixed sample behind the walker tests: crown with worth 0 embedded, penny 1 and dime 10 in
// the keyed array, marks 7 and 8, a Shell followed by a Stone, and three texts. Changing a value
// or the order of things breaks the expected strings. The caller destroys the result.
Hoard *makeHoard()
{
	Hoard *h = (Hoard *)StructCreate(parse_Hoard);
	h->total = 3;
	StructSetString(&h->best.name, "crown");
	// Indexing is switched on before the first add, since eaIndexedAdd places an element by its
	// key. The resulting order may differ from the order of the adds, so tests read it back from
	// the array.
	eaIndexedEnable(&h->coins, parse_Coin);
	eaIndexedAdd(&h->coins, coin("penny", 1));
	eaIndexedAdd(&h->coins, coin("dime", 10));
	ea32Push(&h->marks, 7);
	ea32Push(&h->marks, 8);
	// The kind of the shell and of the stone is not assigned here; StructCreate fills it from the
	// object type row of the table.
	Shell *shell = (Shell *)StructCreate(parse_Shell);
	shell->size = 4;
	eaPush(&h->things, shell);
	Stone *stone = (Stone *)StructCreate(parse_Stone);
	StructSetString(&stone->file, "art/stone.png");
	eaPush(&h->things, stone);
	StructSetString(&h->owner, "Ann");
	StructSetString(&h->pet, "Rex");
	StructSetString(&h->note, "free text");
	return h;
}

// Collects the labels from one walk. A callback answers true when it meets stopAt; left empty, it
// matches no onElement label, because those contain at least a dot and a hash.
struct Visit {
	std::vector<std::string> seen;
	std::string stopAt;
};

const char *rowName(ParseTable *t, int c) { return t[c].name; }

// Labels an element as table.row#index, for example Coin.worth#0. The table is the one the walker
// is in at that moment, so the label also shows which concrete type a polymorph element was given.
// The label is stored before the comparison, so the stopping element is the last one in the list.
bool onElement(ParseTable *t, void *s, int c, int i, void *u)
{
	(void)s;
	Visit *v = (Visit *)u;
	std::string e = std::string(ParserGetTableName(t)) + "." + rowName(t, c) + "#" + std::to_string(i);
	v->seen.push_back(e);
	return e == v->stopAt;
}
// Marks the start of a column with "<"; onAfter marks the end with ">". Between the two stand the
// column's elements and whatever was walked inside them, so the nesting can be read from the flat
// list.
bool onBefore(ParseTable *t, void *s, int c, void *u)
{
	(void)s;
	((Visit *)u)->seen.push_back(std::string("<") + rowName(t, c));
	return false;
}
bool onAfter(ParseTable *t, void *s, int c, void *u)
{
	(void)s;
	((Visit *)u)->seen.push_back(std::string(">") + rowName(t, c));
	return false;
}

// Puts a single space between entries, which lets a test search for a run of neighbouring steps as
// one substring.
std::string joined(const std::vector<std::string> &v)
{
	std::string s;
	for (const std::string &x : v)
		s += (s.empty() ? "" : " ") + x;
	return s;
}

TEST(ParserTraverseParseTable, WalksColumnsElementsAndSubStructs)
{
	Hoard *h = makeHoard();
	Visit v;
	// Only integer columns (type code 5 is no single bit: filter on the
	// excluded bits instead): everything but texts, references and the alias.
	uint32_t exLo = (uint32_t)(TOK_REDUNDANTNAME | TOK_GLOBAL_NAME | TOK_INDIRECT);
	// TOK_INDIRECT is taken out of the mask again for the call, so the name, coins and things
	// rows, which carry that bit, are still walked. What remains drops owner and pet through
	// TOK_GLOBAL_NAME and count through TOK_REDUNDANTNAME.
	EXPECT_EQ(ParserTraverseParseTable(parse_Hoard, h, 0, 0, exLo & ~(uint32_t)TOK_INDIRECT, 0, onElement, onBefore,
				  onAfter, &v),
		0);
	std::string all = joined(v.seen);
	// Sub-structs are entered right after their element, with the concrete
	// table of a polymorph element.
	EXPECT_NE(all.find("<best Hoard.best#0 <name Coin.name#0 >name <worth Coin.worth#0 >worth >best"), std::string::npos)
		<< all;
	EXPECT_NE(all.find("Hoard.things#0 <kind Shell.kind#0 >kind <size Shell.size#0 >size"), std::string::npos) << all;
	EXPECT_NE(all.find("Hoard.things#1 <kind Stone.kind#0"), std::string::npos) << all;
	// An array column gets one before and one after call around all its elements, not a pair per
	// element.
	EXPECT_NE(all.find("<marks Hoard.marks#0 Hoard.marks#1 >marks"), std::string::npos) << all;
	EXPECT_EQ(all.find("owner"), std::string::npos) << "filtered out: " << all;
	EXPECT_EQ(all.find("count"), std::string::npos) << all;

	// A true answer on the first element stops at once.
	Visit first;
	first.stopAt = "Hoard.total#0";
	EXPECT_EQ(ParserTraverseParseTable(parse_Hoard, h, 0, 0, 0, 0, onElement, NULL, NULL, &first), 1);
	EXPECT_EQ(joined(first.seen), "Hoard.total#0");
	Visit deep;
	// The first Coin.worth lies inside the embedded best, one level down. Seeing it once, and
	// last, proves that a true answer ends the outer walk too; otherwise the two coins in the
	// array would add the same label again.
	deep.stopAt = "Coin.worth#0";
	EXPECT_EQ(ParserTraverseParseTable(parse_Hoard, h, 0, 0, 0, 0, onElement, NULL, NULL, &deep), 1);
	EXPECT_EQ(deep.seen.back(), "Coin.worth#0");
	EXPECT_EQ(std::count(deep.seen.begin(), deep.seen.end(), std::string("Coin.worth#0")), 1);

	// Required bits: only the key rows.
	Visit keys;
	// The filter is a 64-bit mask handed over as a low and a high 32-bit half, so both halves of
	// TOK_KEY are passed.
	EXPECT_EQ(ParserTraverseParseTable(parse_Hoard, h, (uint32_t)TOK_KEY, (uint32_t)(TOK_KEY >> 32), 0, 0, onElement,
				  NULL, NULL, &keys),
		0);
	for (const std::string &s : keys.seen)
		EXPECT_EQ(s, "Coin.name#0") << joined(keys.seen);

	// Nothing without a callback, struct or table.
	Visit none;
	// A before callback is supplied in both calls, so the empty list afterwards shows that a null
	// struct or a null element callback stops the walk before any callback runs.
	EXPECT_EQ(ParserTraverseParseTable(parse_Hoard, NULL, 0, 0, 0, 0, onElement, onBefore, NULL, &none), 0);
	EXPECT_EQ(ParserTraverseParseTable(parse_Hoard, h, 0, 0, 0, 0, NULL, onBefore, NULL, &none), 0);
	EXPECT_TRUE(none.seen.empty());
	StructDestroy(parse_Hoard, h);
}

// Records path#index. The stop test compares the path alone, so stopAt is written without the
// index.
bool onPath(ParseTable *t, void *s, int c, int i, const char *path, void *u)
{
	(void)t;
	(void)s;
	(void)c;
	Visit *v = (Visit *)u;
	v->seen.push_back(std::string(path) + "#" + std::to_string(i));
	return v->stopAt == path;
}

TEST(ParserTraverseParseTable, PathWalkerNamesKeysAndIndexes)
{
	Hoard *h = makeHoard();
	Visit v;
	EXPECT_EQ(ParserTraverseParseTableWithPath(parse_Hoard, h, 0, 0, 0, 0, onPath, &v), 0);
	// No filter is set, yet count is absent from this list: the path walker leaves out the
	// redundant row by itself. The embedded struct and the coins add no entry of their own, only
	// their fields.
	std::vector<std::string> expected = {
		".total#0",
		".best.name#0",
		".best.worth#0",
	};
	// The keyed array in its index order.
	for (int i = 0; i < eaSize(&h->coins); i++) {
		// Keys come from the array as it now stands, so the expectation does not assume how the
		// index sorts penny and dime.
		std::string key = h->coins[i]->name;
		expected.push_back(".coins[\"" + key + "\"].name#0");
		expected.push_back(".coins[\"" + key + "\"].worth#0");
	}
	// An array index shows up twice, in the path and as the callback's index. The two things
	// elements are reported, but their fields are not. The unset ally is still visited.
	for (const char *s : {".marks[0]#0", ".marks[1]#1", ".things[0]#0", ".things[1]#1", ".owner#0", ".pet#0",
			 ".note#0", ".ally#0"})
		expected.push_back(s);
	EXPECT_EQ(joined(v.seen), joined(expected));

	Visit stop;
	stop.stopAt = ".best.name";
	EXPECT_EQ(ParserTraverseParseTableWithPath(parse_Hoard, h, 0, 0, 0, 0, onPath, &stop), 1);
	EXPECT_EQ(joined(stop.seen), ".total#0 .best.name#0");
	StructDestroy(parse_Hoard, h);
}

// The cast to Coin holds because the calls ask for parse_Coin structs. Answering 2 for a worth of
// 10 singles out the dime; the other coins answer 0.
int collectStruct(void *sub, int withPaths, const char *path, void *u)
{
	(void)withPaths;
	Visit *v = (Visit *)u;
	v->seen.push_back(std::string(path ? path : "(null)") + "=" + ((Coin *)sub)->name);
	return ((Coin *)sub)->worth == 10 ? 2 : 0;
}

TEST(ParserTraverseParseTable, ForEachStructOfTable)
{
	Hoard *h = makeHoard();
	Visit v;
	// The result is the 2 that came from the dime, not the 0 from the crown. The expected list has
	// both coins wherever the dime is sorted, so a non-zero answer must not cut the walk short.
	EXPECT_EQ(ParserForEachStructOfTable(parse_Hoard, h, 1, parse_Coin, 0, 0, 0, 0, collectStruct, &v), 2);
	std::string expected = ".best=crown";
	for (int i = 0; i < eaSize(&h->coins); i++)
		expected += std::string(" .coins[\"") + h->coins[i]->name + "\"]=" + h->coins[i]->name;
	EXPECT_EQ(joined(v.seen), expected);
	Visit plain;
	// With the third argument 0 the callback gets a null path, which collectStruct writes as
	// (null).
	EXPECT_EQ(ParserForEachStructOfTable(parse_Hoard, h, 0, parse_Coin, 0, 0, 0, 0, collectStruct, &plain), 2);
	EXPECT_EQ(plain.seen.front(), "(null)=crown");
	// The struct itself when its table is the target.
	Visit self;
	// The root's table is itself the target here, so the root is the single struct reported.
	ParserForEachStructOfTable(parse_Coin, h->coins[0], 1, parse_Coin, 0, 0, 0, 0, collectStruct, &self);
	ASSERT_EQ(self.seen.size(), 1u);
	EXPECT_EQ(ParserForEachStructOfTable(parse_Hoard, h, 1, NULL, 0, 0, 0, 0, collectStruct, &self), 0);
	EXPECT_EQ(ParserForEachStructOfTable(parse_Hoard, NULL, 1, parse_Coin, 0, 0, 0, 0, collectStruct, &self), 0);
	StructDestroy(parse_Hoard, h);
}

TEST(ParserGatherReferences, RecordsDictionaryTextsWithVitalMarkers)
{
	Hoard *h = makeHoard();
	// Lives on the stack and starts zeroed, so the gathered array begins empty and has to be
	// released by hand at the end.
	ResourceInfo info = {};
	info.resourceDict = "Hoards";
	ParserGatherReferences(parse_Hoard, h, &info, ".root", 0, 1);
	std::vector<std::string> got;
	for (int i = 0; i < eaSize(&info.ppReferences); i++) {
		ResourceReference *r = info.ppReferences[i];
		got.push_back(std::string(r->resourceDict) + ":" + r->resourceName + "@" +
			(r->referencePath ? r->referencePath : "-") + "/" + std::to_string((int)r->referenceType));
	}
	std::string all = joined(got);
	// The type after the slash is 0 for a plain reference and 2 for a row with TOK_VITAL_REF, such
	// as pet. The prefix .root given in the call leads each path.
	EXPECT_NE(all.find("Owners:Ann@.root.owner/0"), std::string::npos) << all;
	EXPECT_NE(all.find("Pets:Rex@.root.pet/2"), std::string::npos) << all;
	// The dictionary name is pooled without case.
	std::string lower = all;
	std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return (char)tolower(ch); });
	// A file name row has no dictionary of its own and is recorded under the filename dictionary,
	// with ./ put before the stored art/stone.png. The path also shows that gathering enters
	// polymorph elements.
	EXPECT_NE(lower.find("filename:./art/stone.png@.root.things[1].file/0"), std::string::npos) << all;
	EXPECT_EQ(all.find("free text"), std::string::npos) << "no dictionary: " << all;
	// Emptied between the two calls, so the size of 1 checked next counts the second call alone.
	resInfoClearReferences(&info);

	// The flag pair is now 1, 0 instead of 0, 1, which keeps vital references only. Of the rows in
	// Hoard that leaves pet.
	ParserGatherReferences(parse_Hoard, h, &info, NULL, 1, 0);
	ASSERT_EQ(eaSize(&info.ppReferences), 1);
	EXPECT_STREQ(info.ppReferences[0]->resourceName, "Rex");
	EXPECT_EQ((int)info.ppReferences[0]->referenceType, 2);
	resInfoClearReferences(&info);
	eaDestroy(&info.ppReferences);
	StructDestroy(parse_Hoard, h);
}

// ---- defaults ----------------------------------------------------------------------------------

struct DefItem {
	char *key;
	int n;
	// Bits that record which columns were set explicitly, written by StructSetFieldSpecified. The
	// table row names usedSize through its offset. The row is TOK_IGNORE, so the fixup frees this
	// memory.
	uint32_t *used;
	int usedSize;
};
// Keeps three arrays of the same item type, so append, recursion and keyed merge can each be tried
// on its own array. Unlike keyed, list and subs carry TOK_NO_INDEX.
struct Def {
	int a;
	char *s;
	int ts;
	DefItem **keyed;
	DefItem **list;
	DefItem **subs; // recursed
	uint32_t *used;
	int usedSize;
};
// Shared by both fixups, which pass the offset of their own used field. It acts on event 6 alone
// and clears the pointer after freeing, so a repeated event finds nothing left to free.
int freeUsed(void *structptr, int eventType, void *extra, size_t offset)
{
	(void)extra;
	uint32_t **bits = (uint32_t **)((char *)structptr + offset);
	if (eventType == 6 && structptr && *bits) {
		memTrackFree(*bits, MEMTRACK_BLOCK_ORDINARY);
		*bits = nullptr;
	}
	return 1;
}
int defFixup(void *s, int e, void *x) { return freeUsed(s, e, x, offsetof(Def, used)); }
int defItemFixup(void *s, int e, void *x) { return freeUsed(s, e, x, offsetof(DefItem, used)); }
// clang-format off
ParseTable parse_DefItem[] = {
	{ "DefItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(DefItem), 0, NULL, 0, NULL },
	{ "key", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(DefItem, key), 0, NULL, 0, NULL },
	{ "n", TOK_INT_X, offsetof(DefItem, n), 0, NULL, 0, NULL },
	{ "used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(DefItem, used), offsetof(DefItem, usedSize), NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Def[] = {
	{ "Def", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Def), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Def, a), 0, NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT, offsetof(Def, s), 0, NULL, 0, NULL },
	{ "ts", TOK_TIMESTAMP_X, offsetof(Def, ts), 0, NULL, 0, NULL },
	{ "keyed", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Def, keyed), sizeof(DefItem), parse_DefItem, 0, NULL },
	{ "list", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | TOK_NO_INDEX, offsetof(Def, list), sizeof(DefItem), parse_DefItem, 0, NULL },
	{ "subs", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | TOK_NO_INDEX, offsetof(Def, subs), sizeof(DefItem), parse_DefItem, 0, NULL },
	{ "used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(Def, used), offsetof(Def, usedSize), NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { D_A = 1, D_S, D_TS, D_KEYED, D_LIST, D_SUBS, D_USED };

// Registers the table with its fixup before creating the item, so the used bits are released when
// the item is destroyed. Calling this repeatedly registers the same table again with the same
// values.
DefItem *defItem(const char *key, int n)
{
	ParserSetTableInfoEx(parse_DefItem, sizeof(DefItem), "DefItem", defItemFixup, __FILE__, 0);
	DefItem *it = (DefItem *)StructCreate(parse_DefItem);
	StructSetString(&it->key, key);
	it->n = n;
	return it;
}

std::string keys(DefItem **arr)
{
	std::string s;
	for (int i = 0; i < eaSize(&arr); i++)
		s += std::string(i ? " " : "") + arr[i]->key + ":" + std::to_string(arr[i]->n);
	return s;
}

Def *def()
{
	ParserSetTableInfoEx(parse_Def, sizeof(Def), "Def", defFixup, __FILE__, 0);
	return (Def *)StructCreate(parse_Def);
}

TEST(StructApplyDefaults, FillsUnsetFieldsOnly)
{
	Def *defaults = def();
	defaults->a = 5;
	StructSetString(&defaults->s, "default");
	defaults->ts = 77;
	Def *target = def();
	target->a = 1;
	StructSetString(&target->s, "mine");
	StructSetFieldSpecified(parse_Def, D_S, target, 1);
	// Of the three flags, the first asks for append, the second for recursion into sub-structs and
	// the third for keyed merge. With all off, plain fields are filled: a has the value 1 but no
	// mark, so it becomes 5. The mark decides, not the value.
	StructApplyDefaults(parse_Def, target, defaults, 0, 0, 0);
	EXPECT_EQ(target->a, 5) << "not marked: the default";
	EXPECT_STREQ(target->s, "mine") << "marked: kept";
	EXPECT_EQ(target->ts, 0) << "timestamps are never copied";
	// A null defaults pointer changes nothing, even with all flags on.
	StructApplyDefaults(parse_Def, target, NULL, 1, 1, 1);
	EXPECT_EQ(target->a, 5);

	// Keyed merge adds only the keys the target lacks; append copies all.
	eaPush(&defaults->keyed, defItem("x", 1));
	eaPush(&defaults->keyed, defItem("y", 2));
	eaPush(&target->keyed, defItem("y", 20));
	StructApplyDefaults(parse_Def, target, defaults, 0, 0, 1);
	// The added x stands before y, so the merged array is in key order and not in the order of the
	// adds.
	EXPECT_EQ(keys(target->keyed), "x:1 y:20") << "y kept, x added";
	eaPush(&defaults->list, defItem("l", 3));
	StructApplyDefaults(parse_Def, target, defaults, 1, 0, 0);
	EXPECT_EQ(keys(target->list), "l:3");
	StructDestroy(parse_Def, target);
	StructDestroy(parse_Def, defaults);
}

TEST(StructApplyDefaults, RecursesWithTheFirstDefaultAndReportsASecond)
{
	Def *defaults = def();
	eaPush(&defaults->subs, defItem("first", 4));
	eaPush(&defaults->subs, defItem("second", 9));
	Def *target = def();
	eaPush(&target->subs, defItem("a", 0));
	eaPush(&target->subs, defItem("b", 0));
	// Column 1 is the key. Marking it keeps a and b from being renamed to first, while n stays
	// unmarked and takes the 4.
	StructSetFieldSpecified(parse_DefItem, 1, target->subs[0], 1); // its key is its own
	StructSetFieldSpecified(parse_DefItem, 1, target->subs[1], 1);
	StructSetFieldSpecified(parse_Def, D_SUBS, target, 1);
	// Set up ahead of the call so that it catches the error about the second default, whose value
	// 9 must not appear in the result.
	HkAssertRecorder rec;
	StructApplyDefaults(parse_Def, target, defaults, 0, 1, 0);
	EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), 1);
	EXPECT_EQ(rec.contains("Found default with more than one \"subs\" specified, this will be ignored."), 1);
	EXPECT_EQ(keys(target->subs), "a:4 b:4") << "the first default's unset field into each element";
	StructDestroy(parse_Def, target);
	StructDestroy(parse_Def, defaults);
}

TEST(StructApplyDefaults, NeedsAUsedFieldColumn)
{
	HkAssertRecorder rec;
	// parse_Coin has no TOK_USEDFIELD row, so there is no way to tell set fields from unset ones
	// and the call reports an error.
	Coin *a = coin("a", 1), *b = coin("b", 2);
	StructApplyDefaults(parse_Coin, a, b, 0, 0, 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_NE(strstr(rec.last().text,
				  "Error: attempting to use ParserReverseOverrideStruct without a TOK_USEDFIELD bitfield"),
		nullptr);
	StructDestroy(parse_Coin, a);
	StructDestroy(parse_Coin, b);
}

TEST(ParserClearAndDestroyRefs, ClearsEveryReference)
{
	// The dictionary lasts for the whole process, so the flag keeps a repeated run of this test
	// from registering it twice.
	static bool registered;
	if (!registered) {
		registered = true;
		RefSystem_RegisterDictionary("Allies", 0, parse_Coin, 0, 0, NULL, __FILE__, __LINE__);
	}
	Hoard *h = makeHoard();
	Coin *friendCoin = coin("pal", 5);
	// Added before the reference is set, so the name pal can resolve at once and ally can be
	// compared with the coin's address.
	RefSystem_AddReferentWithReason("Allies", "pal", friendCoin, "test");
	ASSERT_TRUE(TokenStoreSetRef(parse_Hoard, H_ALLY, h, 0, "pal", NULL, NULL));
	EXPECT_EQ(h->ally, (RefHandle)friendCoin);
	ParserClearAndDestroyRefs(parse_Hoard, h);
	EXPECT_EQ(h->ally, nullptr);
	EXPECT_STREQ(h->owner, "Ann") << "texts stay";
	// The coin leaves the dictionary before it is destroyed, so Allies never holds a pointer to
	// freed memory.
	RefSystem_RemoveReferentWithReason(friendCoin, 0, "test");
	StructDestroy(parse_Coin, friendCoin);
	StructDestroy(parse_Hoard, h);
}

} // namespace
