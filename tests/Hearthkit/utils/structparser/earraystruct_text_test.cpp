// Struct arrays as text: the written form, reading it back (nested structs,
// escaped keys, empty arrays), malformed texts leaving the array alone, two
// threads converting at once, and a bounded random-input run.
#include "hk_test.h"

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "hk_threads.h"
#include "parsetableinfo.h"
#include "rand.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "tokenstore.h"

// These tests convert hand-built struct arrays to text with eaStructArrayToString and read them
// back with eaStructArrayFromString. A global environment registers the parse tables once, before
// the first test. mkItem, mkSub and sampleItems build the input, while toText and describe turn an
// array into strings that can be compared. Each test owns the arrays it makes or reads and
// destroys them with the table they were built from.
extern int giCurAutoRunStep;
extern "C" void Struct_EarrayToStringWrapperStruct_Dummy_AutoGen(void);
extern "C" void Struct_EarrayToStringWrapperStruct_AutoGen(void);

namespace {

struct Sub {
	int a;
	char *label;
};
struct Item {
	char *key;
	int n;
	Sub *sub;   // optional
	Sub **subs; // array
};
struct Other {
	int id;
	float f;
};

// clang-format off
ParseTable parse_TxSub[] = {
	{ "TxSub", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Sub), 0, NULL, 0, NULL },
	{ "{",     TOK_START, 0, 0, NULL, 0, NULL },
	{ "a",     TOK_INT_X, offsetof(Sub, a), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X | TOK_INDIRECT, offsetof(Sub, label), 0, NULL, 0, NULL },
	{ "}",     TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Rows are addressed by position elsewhere: mkItem sets the key through row 2, so a row added
// above "key" needs that number changed too.
ParseTable parse_TxItem[] = {
	{ "TxItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "{",      TOK_START, 0, 0, NULL, 0, NULL },
	{ "key",    TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(Item, key), 0, NULL, 0, NULL },
	{ "n",      TOK_INT_X, offsetof(Item, n), 0, NULL, 0, NULL },
	{ "sub",    TOK_STRUCT_X | TOK_INDIRECT, offsetof(Item, sub), sizeof(Sub), parse_TxSub, 0, NULL },
	{ "subs",   TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(Item, subs), sizeof(Sub), parse_TxSub, 0, NULL },
	{ "}",      TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_TxOther[] = {
	{ "TxOther", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Other), 0, NULL, 0, NULL },
	{ "{",       TOK_START, 0, 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X, offsetof(Other, id), 0, NULL, 0, NULL },
	{ "f",       TOK_F32_X, offsetof(Other, f), 0, NULL, 0, NULL },
	{ "}",       TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct TextEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		TextParserInitValueClasses();
		Struct_EarrayToStringWrapperStruct_Dummy_AutoGen();
		Struct_EarrayToStringWrapperStruct_AutoGen();
		ParserSetTableInfo(parse_TxSub, sizeof(Sub), "TxSub", NULL, __FILE__);
		ParserSetTableInfo(parse_TxItem, sizeof(Item), "TxItem", NULL, __FILE__);
		ParserSetTableInfo(parse_TxOther, sizeof(Other), "TxOther", NULL, __FILE__);
	}
};
// Registered during static initialisation, so googletest runs SetUp before any test. Googletest
// owns the object and deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new TextEnv);

// The caller owns the result until it is pushed into an array that eaDestroyStruct later frees.
Item *mkItem(const char *key, int n)
{
	Item *it = (Item *)StructCreate(parse_TxItem);
	TokenStoreSetString(parse_TxItem, 2, it, 0, key, NULL, NULL, NULL, NULL);
	it->n = n;
	return it;
}
Sub *mkSub(int a, const char *label)
{
	Sub *s = (Sub *)StructCreate(parse_TxSub);
	s->a = a;
	// A null label leaves the field unset, and the writer then leaves out its line, as for "a 8"
	// in WrittenForm. Row 3 is "label", counting the table's name row as 0.
	if (label)
		TokenStoreSetString(parse_TxSub, 3, s, 0, label, NULL, NULL, NULL, NULL);
	return s;
}

std::string toText(Item ***items)
{
	char *out = nullptr;
	eaStructArrayToString(items, parse_TxItem, &out);
	// A null EString becomes "", which still differs from an empty array's text, because that has
	// its braces.
	std::string s = out ? out : "";
	estrDestroy(&out);
	return s;
}

// Reads the fields directly, so a field lost by both the writer and the reader shows up here even
// when the two texts agree. A missing string is shown as "-". The second element of sampleItems
// gives "[beta -2 sub 7in subs 8- subs 9two words]".
std::string describe(Item **items)
{
	std::string s;
	for (int i = 0; i < eaSize(&items); i++) {
		Item *it = items[i];
		s += std::string("[") + (it->key ? it->key : "-") + " " + std::to_string(it->n);
		if (it->sub)
			s += std::string(" sub ") + std::to_string(it->sub->a) + (it->sub->label ? it->sub->label : "-");
		for (int j = 0; j < eaSize(&it->subs); j++)
			s += std::string(" subs ") + std::to_string(it->subs[j]->a) +
			     (it->subs[j]->label ? it->subs[j]->label : "-");
		s += "]";
	}
	return s;
}

// Two plain elements, one with an optional sub-struct and a sub-struct array.
Item **sampleItems()
{
	Item **items = nullptr;
	eaPush(&items, mkItem("alpha", 1));
	Item *y = mkItem("beta", -2);
	y->sub = mkSub(7, "in");
	eaPush(&y->subs, mkSub(8, nullptr));
	eaPush(&y->subs, mkSub(9, "two words"));
	eaPush(&items, y);
	return items;
}

TEST(StructArrayText, WrittenForm)
{
	Item **items = sampleItems();
	// Every element is a block under the wrapper's field name, and an array of sub-structs repeats
	// its field name once per entry. Of these values only "two words" is quoted, because it holds
	// a space.
	const char *written = "\r\n{\r\n"
	                     "\r\n\tWrapperElements\r\n\t{\r\n\t\tkey alpha\r\n\t\tn 1\r\n\t}\r\n"
	                     "\r\n\tWrapperElements\r\n\t{\r\n\t\tkey beta\r\n\t\tn -2\r\n"
	                     "\r\n\t\tsub\r\n\t\t{\r\n\t\t\ta 7\r\n\t\t\tlabel in\r\n\t\t}\r\n"
	                     "\r\n\t\tsubs\r\n\t\t{\r\n\t\t\ta 8\r\n\t\t}\r\n"
	                     "\r\n\t\tsubs\r\n\t\t{\r\n\t\t\ta 9\r\n\t\t\tlabel \"two words\"\r\n\t\t}\r\n"
	                     "\t}\r\n"
	                     "}\r\n";
	EXPECT_EQ(toText(&items), written);
	eaDestroyStruct(&items, parse_TxItem);

	// A null array is valid input and still gives the outer braces.
	Item **none = nullptr;
	EXPECT_EQ(toText(&none), "\r\n{\r\n}\r\n");

	// The EString is cleared first.
	char *out = nullptr;
	estrPrintf(&out, "old text");
	Item **one = nullptr;
	eaPush(&one, mkItem("k", 3));
	EXPECT_EQ(eaStructArrayToString(&one, parse_TxItem, &out), 1);
	EXPECT_EQ(std::string(out).find("old text"), std::string::npos);
	estrDestroy(&out);
	eaDestroyStruct(&one, parse_TxItem);

	// The wrapper's field is back at its placeholder after each call.
	ParseTable *wrapper = ParserFindTableByName("EarrayToStringWrapperStruct");
	ASSERT_NE(wrapper, nullptr);
	EXPECT_STREQ(wrapper[2].name, "WrapperElements");
	// A call that left its own table in this field would show here, since the conversions above
	// all used parse_TxItem.
	EXPECT_EQ(wrapper[2].subtable, ParserFindTableByName("EarrayToStringWrapperStruct_Dummy"));
	EXPECT_EQ(wrapper[2].param, 4);
}

TEST(StructArrayText, RoundTrip)
{
	// Keys in key order: a keyed array is read back indexed.
	struct Case {
		const char *name;
		std::vector<const char *> keys;
		bool nested;
	};
	// Results are compared position by position, so a key listed out of order would come back in
	// another place and fail the case. The escaped keys are in byte order as well: '#', '<', 'l',
	// 's', 't'.
	const Case cases[] = {
		{"empty", {}, false},
		{"plain", {"a", "b", "c"}, false},
		{"nested", {"outer"}, true},
		{"escaped key", {"#hash", "<angle>", "line\nbreak", "say \"hi\"", "two words, and | more"}, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Item **src = nullptr;
		for (size_t i = 0; i < c.keys.size(); i++) {
			// Gives -5, 5, 15 and so on, so both signs make the trip.
			Item *it = mkItem(c.keys[i], (int)i * 10 - 5);
			if (c.nested) {
				it->sub = mkSub(1, "x y");
				eaPush(&it->subs, mkSub(2, nullptr));
				eaPush(&it->subs, mkSub(3, "z"));
			}
			eaPush(&src, it);
		}
		std::string text = toText(&src);
		Item **back = nullptr;
		EXPECT_EQ(eaStructArrayFromString(&back, parse_TxItem, text.c_str()), 1);
		EXPECT_EQ(describe(back), describe(src));
		EXPECT_EQ(toText(&back), text); // written again, byte for byte
		eaDestroyStruct(&src, parse_TxItem);
		eaDestroyStruct(&back, parse_TxItem);
	}
}

TEST(StructArrayText, MalformedTextLeavesArray)
{
	// In the last text the first element is well formed and the second breaks inside a nested
	// block. The good first element must not reach the array either.
	const char *texts[] = {
		"",                                                          // empty
		"Unknown 1\n",                                               // no such field
		"WrapperElements\n{\n\tkey a\n\tnope 3\n}\n",                // no such sub-field
		"WrapperElements\n{\n\tkey a b\n}\n",                        // an extra value
		"WrapperElements\n{\n\tkey a\n}\nWrapperElements\n{\n\tsubs\n\t{\n\t\tzz 1\n", // second element fails, nested
	};
	for (const char *t : texts) {
		SCOPED_TRACE(t);
		Item **items = nullptr;
		Item *keep = mkItem("keep", 5);
		eaPush(&items, keep);
		HkAssertRecorder rec; // parse errors are reported, not printed
		EXPECT_EQ(eaStructArrayFromString(&items, parse_TxItem, t), 0);
		ASSERT_EQ(eaSize(&items), 1);
		// Compares the pointer and not the contents: an equal copy in place of the old struct
		// would also be a failure.
		EXPECT_EQ(items[0], keep);
		EXPECT_STREQ(keep->key, "keep");
		eaDestroyStruct(&items, parse_TxItem);
	}
	Item **items = nullptr;
	// Null text is refused like malformed text, and a null array stays null.
	EXPECT_EQ(eaStructArrayFromString(&items, parse_TxItem, nullptr), 0);
	EXPECT_EQ(items, nullptr);
}

struct ThreadJob {
	bool other;   // which table
	int rounds;
	int mismatches;
	HANDLE start;
};

// Converts one private array over and over, checking each round against the first text. The array
// is built before the wait, so that the threads' conversions overlap as much as possible.
DWORD WINAPI convertMany(void *arg)
{
	ThreadJob *job = (ThreadJob *)arg;
	Item **items = nullptr;
	Other **others = nullptr;
	if (job->other) {
		for (int i = 0; i < 3; i++) {
			Other *o = (Other *)StructCreate(parse_TxOther);
			o->id = 100 + i;
			// 0, 0.5 and 1 are exact in binary, so rounding cannot cause a mismatch.
			o->f = 0.5f * (float)i;
			eaPush(&others, o);
		}
	} else
		items = sampleItems();
	WaitForSingleObject(job->start, INFINITE);
	char *first = nullptr;
	ParseTable *table = job->other ? parse_TxOther : parse_TxItem;
	// The handle and the table must be chosen by the same flag, as the table tells the converter
	// how to read the elements.
	void ***h = job->other ? (void ***)&others : (void ***)&items;
	eaStructArrayToString(h, table, &first);
	for (int r = 0; r < job->rounds; r++) {
		char *out = nullptr;
		eaStructArrayToString(h, table, &out);
		void **back = nullptr;
		int ok = eaStructArrayFromString(&back, table, out);
		char *again = nullptr;
		eaStructArrayToString(&back, table, &again);
		// A round counts once however many of the checks fail, so the total runs from 0 to rounds.
		if (!ok || strcmp(out, first) || strcmp(again, first))
			job->mismatches++;
		eaDestroyStruct(&back, table);
		estrDestroy(&out);
		estrDestroy(&again);
	}
	estrDestroy(&first);
	eaDestroyStruct(h, table);
	return 0;
}

TEST(StructArrayText, TwoThreadsAtOnce)
{
	// Each thread's texts must be its own array's: the shared wrapper table
	// is retargeted by every call.
	HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
	// The jobs use different tables, so a mix-up between them changes the text. The shared event
	// is manual-reset, so setting it once releases both threads.
	ThreadJob jobs[2] = {{false, 3000, 0, start}, {true, 3000, 0, start}};
	hkRunThreadsOver(2, convertMany, jobs, start);
	CloseHandle(start);
	EXPECT_EQ(jobs[0].mismatches, 0);
	EXPECT_EQ(jobs[1].mismatches, 0);
}

TEST(StructArrayText, RandomInputIsBounded)
{
	// Texts built from the form's own pieces and stray bytes, each ending at
	// a guard page: a read past the end faults.
	static const char *pieces[] = {"WrapperElements", "{", "}", "\n", "\r\n", " ", "\t", "key", "n", "sub", "subs",
		"a", "label", "\"", "\\", "<&", "&>", "#", "//", "/*", "*/", "12", "-7", "x", ",", "|", "\0"};
	const int npieces = (int)(sizeof(pieces) / sizeof(pieces[0]));
	HkGuardedBuffer<char> guard;
	ASSERT_NE(guard.base, nullptr);
	// A fixed seed gives the same texts on every run, so a failure can be repeated.
	uint32_t state = 62;
	auto next = [&state]() {
		state = state * 1664525u + 1013904223u;
		// The low bits of this kind of generator repeat quickly, the lowest flipping at every
		// step, so they are dropped.
		return state >> 8;
	};
	HkAssertRecorder rec;
	int ok = 0, failed = 0;
	for (int run = 0; run < 1500; run++) {
		std::string t;
		int n = (int)(next() % 40);
		for (int i = 0; i < n; i++) {
			uint32_t r = next();
			// About one piece in eight is a single byte from 1 to 255. Zero is left out because it
			// would end the text before the guard page.
			if (r % 8 == 0)
				t += (char)(1 + (r >> 4) % 255);
			else
				t += pieces[(r >> 4) % npieces];
		}
		if (t.size() + 1 > guard.page)
			continue;
		// The size counts the terminator, which makes it the last readable byte.
		char *text = guard.tail((int)t.size() + 1);
		memcpy(text, t.c_str(), t.size() + 1);
		Item **items = nullptr;
		Item *keep = mkItem("keep", 1);
		eaPush(&items, keep);
		int result = eaStructArrayFromString(&items, parse_TxItem, text);
		ASSERT_TRUE(result == 0 || result == 1) << t;
		if (result) {
			ok++;
			// If keep is still in the array, the eaDestroyStruct below frees it. Freeing it here
			// as well would be a double free, and not freeing it when it was replaced would be a
			// leak.
			if (eaFind(&items, keep) < 0) // replaced as eaCopy does: the old struct is the caller's
				StructDestroy(parse_TxItem, keep);
		}
		else {
			failed++;
			ASSERT_EQ(eaSize(&items), 1) << t;
			ASSERT_EQ(items[0], keep) << t;
		}
		eaDestroyStruct(&items, parse_TxItem);
		rec.clear();
	}
	// Both outcomes must occur, or one of the branches above would have checked nothing.
	EXPECT_GT(failed, 0);
	EXPECT_GT(ok, 0);
}

} // namespace
