// StructOverride and its helpers: only the fields a source marks as set
// reach the destination, keyed arrays merge by key, struct arrays append,
// the bookkeeping columns are never copied.
#include "hk_test.h"

#include <string.h>

#include <string>

#include "earray.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "structmemory.h"
#include "textparser.h"
#include "tokenstore.h"

// Applies StructOverride and StructMergeKeyedArray to freshly built pairs of structs and compares
// a text rendering of the destination with a literal. For overrides, dest supplies the old values
// and source the new ones together with the marks that say which columns count; describe turns the
// outcome into one line. The polymorph merge at the end has its own types, builders and printer on
// the same plan. OverrideEnv must have registered the Ovr tables first, since ovrFixup frees the
// mark bits.
extern int giCurAutoRunStep;

namespace {

// Has no used column, so its fields cannot be marked one by one. That also makes its table the one
// to use for the refusal test.
struct OvItem {
	char *key;
	int n;
};
// One field per way of overriding: plain values, two bookkeeping columns, a keyed and an unkeyed
// array, and an optional and an embedded sub-struct. The C_ enum must follow the row order of
// parse_Ovr, starting at 1 after the info row.
struct Ovr {
	int a;
	char *s;
	char *cf;
	int ts;
	OvItem **keyed;
	OvItem **plain;
	OvItem *opt;
	OvItem emb;
	// Stays null until a column is marked, which is why ovrFixup tests it before freeing.
	uint32_t *used;
	int usedSize;
};
int ovrFixup(void *structptr, int eventType, void *extra)
{
	(void)extra;
	Ovr *o = (Ovr *)structptr;
	if (eventType == 6 && o && o->used) {
		memTrackFree(o->used, MEMTRACK_BLOCK_ORDINARY); // no field type owns the bits
		o->used = nullptr;
	}
	return 1;
}
// clang-format off
ParseTable parse_OvItem[] = {
	{ "OvItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OvItem), 0, NULL, 0, NULL },
	{ "key", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(OvItem, key), 0, NULL, 0, NULL },
	{ "n", TOK_INT_X, offsetof(OvItem, n), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_Ovr[] = {
	{ "Ovr", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Ovr), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Ovr, a), 0, NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT, offsetof(Ovr, s), 0, NULL, 0, NULL },
	{ "cf", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(Ovr, cf), 0, NULL, 0, NULL },
	{ "ts", TOK_TIMESTAMP_X, offsetof(Ovr, ts), 0, NULL, 0, NULL },
	{ "keyed", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Ovr, keyed), sizeof(OvItem), parse_OvItem, 0, NULL },
	{ "plain", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY | TOK_NO_INDEX, offsetof(Ovr, plain), sizeof(OvItem), parse_OvItem, 0, NULL },
	{ "opt", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Ovr, opt), sizeof(OvItem), parse_OvItem, 0, NULL },
	{ "emb", TOK_STRUCT_X, offsetof(Ovr, emb), sizeof(OvItem), parse_OvItem, 0, NULL },
	{ "used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(Ovr, used), offsetof(Ovr, usedSize), NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
enum { C_A = 1, C_S, C_CF, C_TS, C_KEYED, C_PLAIN, C_OPT, C_EMB, C_USED };

// Registering ovrFixup with the Ovr table is what makes StructDestroy release the mark bits.
struct OverrideEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		ParserSetTableInfoEx(parse_OvItem, sizeof(OvItem), "OvItem", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_Ovr, sizeof(Ovr), "Ovr", ovrFixup, __FILE__, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new OverrideEnv);

// The caller owns the item until it is pushed into an array or stored in opt; from then on the
// holder's destruction frees it.
OvItem *item(const char *key, int n)
{
	OvItem *it = (OvItem *)StructCreate(parse_OvItem);
	it->key = StructAllocString(key);
	it->n = n;
	return it;
}

// "key:n ..." of an item array.
std::string items(OvItem **arr)
{
	std::string s;
	for (int i = 0; i < eaSize(&arr); i++)
		s += std::string(i ? " " : "") + arr[i]->key + ":" + std::to_string(arr[i]->n);
	return s;
}

// Covers every data field, so a case also fails when an unmarked field changes. Null texts and a
// null opt print as a dash.
std::string describe(const Ovr *o)
{
	std::string s = "a=" + std::to_string(o->a) + " s=" + (o->s ? o->s : "-") + " cf=" + (o->cf ? o->cf : "-") +
		" ts=" + std::to_string(o->ts) + " keyed=[" + items(o->keyed) + "] plain=[" + items(o->plain) + "]";
	s += " opt=" + (o->opt ? std::string(o->opt->key) + ":" + std::to_string(o->opt->n) : std::string("-"));
	s += " emb=" + std::string(o->emb.key ? o->emb.key : "-") + ":" + std::to_string(o->emb.n);
	return s;
}

// The starting state, equal to kOld in the table test. opt is left null and emb.n zero, so copying
// either one shows. No column is marked here, because the marks are read from the source.
Ovr *dest()
{
	Ovr *o = (Ovr *)StructCreate(parse_Ovr);
	o->a = 1;
	o->s = StructAllocString("old");
	o->cf = StructAllocString("old.txt");
	o->ts = 100;
	eaPush(&o->keyed, item("k1", 1));
	eaPush(&o->keyed, item("k2", 2));
	eaPush(&o->plain, item("p1", 1));
	o->emb.key = StructAllocString("e-old");
	return o;
}

// Fills every field with a value unlike the one in dest, then marks just the listed columns.
// Anything unmarked that reaches the destination therefore shows up. The key K2 differs from k2
// only in case, to test the key comparison.
Ovr *source(std::initializer_list<int> marked)
{
	Ovr *o = (Ovr *)StructCreate(parse_Ovr);
	o->a = 9;
	o->s = StructAllocString("new");
	o->cf = StructAllocString("new.txt");
	o->ts = 900;
	eaPush(&o->keyed, item("K2", 20));
	eaPush(&o->keyed, item("k3", 3));
	eaPush(&o->plain, item("p2", 2));
	eaPush(&o->plain, item("p3", 3));
	o->opt = item("o", 7);
	o->emb.key = StructAllocString("e-new");
	o->emb.n = 5;
	for (int c : marked)
		StructSetFieldSpecified(parse_Ovr, c, o, 1);
	return o;
}

} // namespace

// Each case starts from new structs. Merging turns k1:1 k2:2 into k1:1 K2:20 k3:3, so the matching
// element takes the source's spelling as well as its value. Appending keeps k2:2 beside K2:20, as
// no keys are matched. With both flags, keyed is merged and plain appended; with neither, the
// source's arrays take the place of the old ones. The result is 0 when nothing is marked and 1 in
// the other cases.
TEST(StructOverride, SetFieldsByMergeAppendOrCopy)
{
	const char *const kOld = "a=1 s=old cf=old.txt ts=100 keyed=[k1:1 k2:2] plain=[p1:1] opt=- emb=e-old:0";
	struct Case {
		const char *name;
		std::initializer_list<int> marked;
		int appendArrays, mergeKeyed, copyFlags;
		int result;
		const char *after;
	};
	const Case cases[] = {
		{"nothing marked", {}, 0, 0, 0, 0, kOld},
		{"values; the current file and time stamp stay", {C_A, C_S, C_CF, C_TS}, 0, 0, 0, 1,
			"a=9 s=new cf=old.txt ts=100 keyed=[k1:1 k2:2] plain=[p1:1] opt=- emb=e-old:0"},
		{"keyed array merged by key, case-blind", {C_KEYED}, 0, 1, 0, 1,
			"a=1 s=old cf=old.txt ts=100 keyed=[k1:1 K2:20 k3:3] plain=[p1:1] opt=- emb=e-old:0"},
		{"arrays appended; a plain array is never merged", {C_KEYED, C_PLAIN}, 1, 0, 0, 1,
			"a=1 s=old cf=old.txt ts=100 keyed=[k1:1 k2:2 K2:20 k3:3] plain=[p1:1 p2:2 p3:3] opt=- emb=e-old:0"},
		{"merge before append", {C_KEYED, C_PLAIN}, 1, 1, 1, 1,
			"a=1 s=old cf=old.txt ts=100 keyed=[k1:1 K2:20 k3:3] plain=[p1:1 p2:2 p3:3] opt=- emb=e-old:0"},
		{"arrays replaced", {C_KEYED, C_PLAIN}, 0, 0, 0, 1,
			"a=1 s=old cf=old.txt ts=100 keyed=[K2:20 k3:3] plain=[p2:2 p3:3] opt=- emb=e-old:0"},
		{"sub-structs copied", {C_OPT, C_EMB}, 0, 0, 0, 1,
			"a=1 s=old cf=old.txt ts=100 keyed=[k1:1 k2:2] plain=[p1:1] opt=o:7 emb=e-new:5"},
		{"sub-structs copied deeply", {C_OPT, C_EMB}, 0, 0, 1, 1,
			"a=1 s=old cf=old.txt ts=100 keyed=[k1:1 k2:2] plain=[p1:1] opt=o:7 emb=e-new:5"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		HkAssertRecorder rec;
		Ovr *d = dest();
		Ovr *s = source(c.marked);
		EXPECT_EQ(StructOverride(parse_Ovr, d, s, c.appendArrays, c.mergeKeyed, c.copyFlags), c.result);
		// The source goes before the destination is read. A pointer shared by the two would then
		// be read after its memory was freed, and freed again below.
		StructDestroy(parse_Ovr, s); // the destination owns copies only
		EXPECT_EQ(describe(d), c.after);
		EXPECT_EQ(rec.count(), 0);
		StructDestroy(parse_Ovr, d);
	}
}

TEST(StructOverride, NeedsAUsedFieldColumn)
{
	// The structs serve as addresses only. parse_OvItem has no TOK_USEDFIELD row, so the call
	// returns 0 and raises a fatal assert, which the recorder takes so that the test can go on.
	Ovr d = {}, s = {};
	HkAssertRecorder rec;
	EXPECT_EQ(StructOverride(parse_OvItem, &d, &s, 0, 0, 0), 0);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "Error: attempting to use StructOverride without a TOK_USEDFIELD bitfield");
}

// Keyed merges of a polymorph array: elements are found by their key text
// (a key that reads as a number is still a key, not an index), a same-key
// element of another concrete type is replaced by a copy of the source's
// type, and without overwrite only missing keys are added.
namespace {

// Shares its first two members, kind and key, with PaB. paItems relies on that layout, so a new
// field belongs after them.
struct PaA {
	int kind;
	char *key;
	int a;
};
struct PaB {
	int kind;
	char *key;
	float b;
};
struct PaHolder {
	void **items;
};
// clang-format off
ParseTable parse_PaA[] = {
	{ "PaA", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PaA), 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(PaA, kind), 1, NULL, 0, NULL },
	{ "key",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(PaA, key), 0, NULL, 0, NULL },
	{ "a",    TOK_INT_X, offsetof(PaA, a), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_PaB[] = {
	{ "PaB", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PaB), 0, NULL, 0, NULL },
	{ "kind", TOK_INT_X | TOK_OBJECTTYPE, offsetof(PaB, kind), 2, NULL, 0, NULL },
	{ "key",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(PaB, key), 0, NULL, 0, NULL },
	{ "b",    TOK_F32_X, offsetof(PaB, b), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Maps the object type to a table: 1 leads to parse_PaA and 2 to parse_PaB.
ParseTable polyTable_Pa[] = {
	{ "PaA", TOK_STRUCT_X, 0, sizeof(PaA), parse_PaA, 0, NULL },
	{ "PaB", TOK_STRUCT_X, 0, sizeof(PaB), parse_PaB, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_PaHolder[] = {
	{ "PaHolder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PaHolder), 0, NULL, 0, NULL },
	{ "items", TOK_POLYMORPH_X | TOK_INDIRECT | TOK_EARRAY, offsetof(PaHolder, items), 0, polyTable_Pa, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void *paA(const char *key, int a)
{
	PaA *e = (PaA *)StructCreate(parse_PaA);
	e->key = StructAllocString(key);
	e->a = a;
	return e;
}
void *paB(const char *key, float b)
{
	PaB *e = (PaB *)StructCreate(parse_PaB);
	e->key = StructAllocString(key);
	e->b = b;
	return e;
}

// "key:A<a>" or "key:B<b>" per element.
std::string paItems(const PaHolder *h)
{
	std::string s;
	for (int i = 0; i < eaSize(&h->items); i++) {
		// The key is read through PaA before the type is known, which works because key has the
		// same place in both types. Past that point kind decides which struct is read.
		const PaA *e = (const PaA *)h->items[i];
		s += std::string(i ? " " : "") + e->key + ":";
		// The float is cut to an integer, so 70.0 prints as B70; test values should be whole
		// numbers.
		s += e->kind == 1 ? "A" + std::to_string(e->a) : "B" + std::to_string((int)((const PaB *)e)->b);
	}
	return s;
}

} // namespace

TEST(StructMergeKeyedArray, PolymorphElementsByKeyText)
{
	ParserSetTableInfoEx(parse_PaA, sizeof(PaA), "PaA", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_PaB, sizeof(PaB), "PaB", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_PaHolder, sizeof(PaHolder), "PaHolder", NULL, __FILE__, 0);
	struct Case {
		// With 1, the element 7:A2 gives way to 7:B70 in the same position, changing its type.
		// With 0 it stays 7:A2. The new key 9 goes to the end in both cases.
		int overwrite;
		const char *after;
	} cases[] = {
		{1, "0:A1 7:B70 x:A3 9:B9"},
		{0, "0:A1 7:A2 x:A3 9:B9"},
	};
	for (const Case &c : cases) {
		PaHolder *dst = (PaHolder *)StructCreate(parse_PaHolder);
		PaHolder *src = (PaHolder *)StructCreate(parse_PaHolder);
		// The keys are chosen so that an index lookup would show: 7 lies beyond the three
		// elements, and the element with that key sits at index 1.
		eaPush(&dst->items, paA("0", 1));
		eaPush(&dst->items, paA("7", 2));
		eaPush(&dst->items, paA("x", 3));
		// "7" is the key of dst's second element, not index 7; "9" is new.
		eaPush(&src->items, paB("7", 70));
		eaPush(&src->items, paB("9", 9));
		HkAssertRecorder rec;
		// The 1 is the column of items, since row 0 of parse_PaHolder is the info row.
		StructMergeKeyedArray(parse_PaHolder, 1, dst, src, c.overwrite, 0);
		EXPECT_EQ(paItems(dst), c.after) << "overwrite " << c.overwrite;
		EXPECT_EQ(rec.count(), 0);
		// Both holders are destroyed, so the merged elements must be copies; an element shared by
		// the two arrays would be freed twice.
		StructDestroy(parse_PaHolder, src);
		StructDestroy(parse_PaHolder, dst);
	}
}
