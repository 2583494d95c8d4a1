// Enum tables: lookups both ways, tails, Define contexts, checks.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"

#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "AppLocale.h"
#include "Message.h"
#include "ReferenceSystem.h"
#include "earray.h"
#include "estring.h"
#include "structdefines.h"
#include "stringcache.h"
#include "stringutil.h"

namespace {

// clang-format off
StaticDefine sColours[] = {
	{DEFINE_INT, 0},
	{"RED", 10}, {"Green", 11}, {"blue", 12}, {"ZERO", 0}, {"MINUS2", -2},
	{"CRIMSON", 10}, // a second key of 10
	{"red", 99},     // a second value of RED
	{DEFINE_END, 0},
};
// The same entries, never registered: only the walk answers.
StaticDefine sColoursWalk[] = {
	{DEFINE_INT, 0},
	{"RED", 10}, {"Green", 11}, {"blue", 12}, {"ZERO", 0}, {"MINUS2", -2},
	{"CRIMSON", 10}, {"red", 99},
	{DEFINE_END, 0},
};
// clang-format on

// Registered once, from the first test that needs it (after start-up).
void registerColours()
{
	// Registration writes into the list and enters its name in the registry, where a second list
	// of the same name is a fatal error, so it runs once however many tests ask for it.
	static bool done;
	Earray_InitSystem();
	if (!done)
		StaticDefineRegisterNamed(sColours, "TestColours");
	done = true;
}

// Returns the keys in the order in which the list reports them, and on request the values at the
// same indexes.
std::vector<std::string> keysOf(const StaticDefine *list, std::vector<int> *values = nullptr)
{
	const char **keys = nullptr;
	int *vals = nullptr;
	StaticDefineGetAllValues(list, &keys, &vals);
	std::vector<std::string> out;
	for (int i = 0; i < eaSize(&keys); i++) {
		// The key is copied into a std::string, so the result does not depend on the temporary
		// arrays freed below.
		out.push_back(keys[i]);
		if (values)
			values->push_back(vals[i]);
	}
	eaDestroy(&keys);
	ea32Destroy(&vals);
	return out;
}

} // namespace

TEST(StaticDefine, LookupsThroughRecordAndWalk)
{
	registerColours();
	// Entry 0 carries the type marker, and its value is free to hold the lookup record. Zero there
	// means that lookups walk the entries.
	ASSERT_NE(sColours[0].value, 0) << "registration stores the lookup record";
	EXPECT_EQ(sColoursWalk[0].value, 0);
	// Both lists have the same entries, so each expectation must hold whether the record or the
	// walk answers.
	for (StaticDefine *list : {sColours, sColoursWalk}) {
		SCOPED_TRACE(list == sColours ? "record" : "walk");
		EXPECT_EQ(StaticDefineIntLookupInt(list, "red", -7), 10); // case, first value
		EXPECT_EQ(StaticDefineIntLookupInt(list, "GREEN", -7), 11);
		EXPECT_EQ(StaticDefineIntLookupInt(list, "Blue", -7), 12);
		EXPECT_EQ(StaticDefineIntLookupInt(list, "zero", -7), 0);    // stash form of 0
		EXPECT_EQ(StaticDefineIntLookupInt(list, "minus2", -7), -2); // stash form of -2
		EXPECT_EQ(StaticDefineIntLookupInt(list, "absent", -7), -7);
		// This variant has no default argument and gives -1 for an unknown key, so its result
		// alone cannot tell a missing key from one whose value is -1.
		EXPECT_EQ(StaticDefineIntGetInt(list, "absent"), -1);
		EXPECT_EQ(StaticDefineIntLookupInt(list, nullptr, 5), 5);
		EXPECT_STREQ(StaticDefineIntRevLookup(list, 10), "RED"); // first key of the value
		EXPECT_STREQ(StaticDefineIntRevLookup(list, 0), "ZERO");
		EXPECT_STREQ(StaticDefineIntRevLookup(list, -2), "MINUS2");
		// Forward lookup of "red" stops at RED and gives 10, so 99 can be reached only through the
		// reverse lookup.
		EXPECT_STREQ(StaticDefineIntRevLookup(list, 99), "red") << "a key's second entry still names its value";
		EXPECT_EQ(StaticDefineIntLookupInt(list, "RED", 0), 10);
		EXPECT_EQ(StaticDefineIntRevLookup(list, 13), nullptr);
		EXPECT_STREQ(StaticDefineRevLookupWalk(list, 10), "RED");
		// An integer list has no value text to point to, so the number is formatted into a buffer
		// that each thread reuses. The result must be used or copied before the next such lookup.
		EXPECT_STREQ(StaticDefineLookup(list, "ZeRo"), "0");
		EXPECT_STREQ(StaticDefineLookup(list, "minus2"), "-2");
		EXPECT_EQ(StaticDefineLookup(list, "nope"), nullptr);
		EXPECT_STREQ(StaticDefineLookupValueString(list, "-2"), "MINUS2");
		EXPECT_STREQ(StaticDefineLookupValueString(list, "12"), "blue");
	}
	EXPECT_EQ(StaticDefineIntLookupInt(nullptr, "RED", 3), 3);
	EXPECT_EQ(StaticDefineIntRevLookup(nullptr, 10), nullptr);
	// Both start at 1, a value no entry has. The results -2 and 99 come from MINUS2 and from the
	// second red, so duplicate keys count for the range.
	int lo = 1, hi = 1;
	StaticDefineGetMinMax(sColours, &lo, &hi);
	EXPECT_EQ(lo, -2);
	EXPECT_EQ(hi, 99);
	EXPECT_GT(StaticDefineGetLookupMemoryUsage(sColours), 8u);
	EXPECT_EQ(StaticDefineGetLookupMemoryUsage(sColoursWalk), 0u);
}

TEST(StaticDefine, StringLists)
{
	registerColours();
	// In a string list the value member holds a pointer to the text, cast to an integer.
	static StaticDefine words[] = {{DEFINE_STRING, 0}, {"One", (intptr_t) "uno"}, {"Two", (intptr_t) "dos"},
		{DEFINE_END, 0}};
	EXPECT_EQ(StaticDefineBuildLookupStash(words), 0);
	EXPECT_STREQ(StaticDefineLookup(words, "two"), "dos");
	// Value texts are compared without regard to case too: "UNO" finds the entry with "uno".
	EXPECT_STREQ(StaticDefineLookupValueString(words, "UNO"), "One");
	static StaticDefine nums[] = {{DEFINE_STRING, 0}, {"Seven", (intptr_t) "7"}, {DEFINE_END, 0}};
	// An integer lookup in a string list converts the text, so "7" gives 7. The reverse walk
	// matches the number 7 against that text.
	EXPECT_EQ(StaticDefineIntLookupInt(nums, "seven", 0), 7);
	EXPECT_STREQ(StaticDefineRevLookupWalk(nums, 7), "Seven");
}

TEST(StaticDefine, RegistryAndNames)
{
	registerColours();
	EXPECT_EQ(FindNamedStaticDefine("TestColours"), sColours);
	EXPECT_EQ(FindNamedStaticDefine("testcolours"), sColours);
	EXPECT_EQ(FindNamedStaticDefine("NoSuchEnum"), nullptr);
	EXPECT_STREQ(StaticDefineGetName(sColours), "TestColours");
	EXPECT_EQ(StaticDefineGetName(nullptr), nullptr);
	EXPECT_EQ(StaticDefineGetName(sColoursWalk), nullptr);
	static StaticDefine runtime[] = {{DEFINE_INT, 0}, {"A", 1}, {DEFINE_END, 0}};
	StaticDefineSetName(runtime, "RuntimeList");
	EXPECT_STREQ(StaticDefineGetName(runtime), "RuntimeList");
	EXPECT_EQ(FindNamedStaticDefine("RuntimeList"), nullptr) << "a set name is not a registration";

	static StaticDefine other[] = {{DEFINE_INT, 0}, {"B", 2}, {DEFINE_END, 0}};
	// The recorder must exist before the duplicate is registered. Without it a fatal assertion
	// ends the process, as FatalListsStop shows.
	HkAssertRecorder rec;
	// Names are compared without regard to case, so this clashes with TestColours although the
	// spelling differs.
	StaticDefineRegisterNamed(other, "TESTCOLOURS");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg, "Duplicate enums named TESTCOLOURS");
	// The refused registration leaves the first list in place.
	EXPECT_EQ(FindNamedStaticDefine("TestColours"), sColours);
}

TEST(StaticDefine, ParseKeyList)
{
	registerColours();
	int *vals = nullptr;
	char *err = nullptr;
	// Every character of the third argument is a delimiter by itself, so the comma and the space
	// after "red" together separate just two keys.
	EXPECT_EQ(StaticDefineParseKeyList(sColours, "red, BLUE|zero", ", |", &vals, &err), 3);
	ASSERT_EQ(ea32Size(&vals), 3);
	EXPECT_EQ(vals[0], 10);
	EXPECT_EQ(vals[1], 12);
	EXPECT_EQ(vals[2], 0);
	EXPECT_EQ(estrLength(&err), 0u);
	ea32Clear(&vals);

	// Leading, trailing and doubled delimiters give no empty keys. The pieces are bogus, green and
	// Other; only green is found, and the misses share one prefix.
	EXPECT_EQ(StaticDefineParseKeyList(sColours, " bogus,green,,Other ", ", ", &vals, &err), 1);
	EXPECT_STREQ(err, "StaticDefine TestColours: Key 'bogus' not found, Key 'Other' not found");
	estrClear(&err);
	// The value array is optional. An unnamed list leaves the place of its name empty in the
	// message.
	EXPECT_EQ(StaticDefineParseKeyList(sColoursWalk, "x", " ", nullptr, &err), 0);
	EXPECT_STREQ(err, "StaticDefine : Key 'x' not found");
	EXPECT_EQ(StaticDefineParseKeyList(sColours, "", " ", &vals, &err), 0);
	// Neither an empty text nor a missing list counts as an error: both just find nothing.
	EXPECT_EQ(StaticDefineParseKeyList(nullptr, "RED", " ", &vals, &err), 0);

	static StaticDefine withMinus1[] = {{DEFINE_INT, 0}, {"NONE", -1}, {"ONE", 1}, {DEFINE_END, 0}};
	ea32Clear(&vals);
	// The quiet form has its own delimiters, which include space and tab but not the percent sign.
	// The pieces are none, one and bad%ONE, so 2 are found; splitting at the percent sign would
	// give 3.
	EXPECT_EQ(StaticDefineParseKeyListQuiet(withMinus1, "none one\tbad%ONE", &vals, nullptr), 2);
	// NONE has the value -1 and still counts as found, so that value must not be taken for a
	// failed lookup.
	EXPECT_EQ(StaticDefineParseKeyList(withMinus1, "none", " ", nullptr, nullptr), 1);
	ea32Destroy(&vals);
	estrDestroy(&err);
}

// A bounded random run: the found count and the error text agree with a
// plain split of the text.
TEST(StaticDefine, ParseKeyListRandomInput)
{
	registerColours();
	// "re" and "d" can join to form a known key. The byte 0xff covers characters above 127, and
	// the percent sign would show up a key being used as a format string.
	const char *alphabet[] = {"RED", "red", "Green", "blue", "x", "", "ZERO", "CRIMSON", "re", "d", "\xff", "%"};
	const char *delims = " ,|\t";
	// The seed is fixed, so every run sees the same texts and a failing round can be repeated.
	std::mt19937 rng(40);
	char *err = nullptr;
	int *vals = nullptr;
	for (int round = 0; round < 2000; round++) {
		std::string text;
		int pieces = rng() % 8;
		for (int i = 0; i < pieces; i++) {
			text += alphabet[rng() % 12];
			// About one piece in three gets no delimiter and runs into the next, so "re" followed
			// by "d" becomes the known key "red", while "RED" followed by "x" becomes an unknown
			// one.
			if (rng() % 3)
				text += delims[rng() % 4];
		}
		int expectFound = 0, expectMissing = 0;
		size_t p = 0;
		while (p < text.size()) {
			p = text.find_first_not_of(delims, p);
			if (p == std::string::npos)
				break;
			size_t e = text.find_first_of(delims, p);
			std::string tok = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
			int v;
			bool known = false;
			// These are the distinct keys of sColours without regard to case. The second "red"
			// entry needs no name of its own, since RED already matches it.
			for (const char *k : {"RED", "GREEN", "BLUE", "ZERO", "CRIMSON", "MINUS2"})
				if (!utils_stricmp(k, tok.c_str()))
					known = true;
			(void)v;
			(known ? expectFound : expectMissing)++;
			p = e == std::string::npos ? text.size() : e;
		}
		estrClear(&err);
		ea32Clear(&vals);
		int n = StaticDefineParseKeyList(sColours, text.c_str(), delims, &vals, &err);
		ASSERT_EQ(n, expectFound) << text;
		ASSERT_EQ(ea32Size(&vals), expectFound);
		int missing = 0;
		// Counts the misses by the fixed start of each message. No piece of the alphabet contains
		// a quote, so a key cannot add a false match. The string may still be null when nothing
		// was ever missing.
		for (const char *q = err ? strstr(err, "Key '") : nullptr; q; q = strstr(q + 1, "Key '"))
			missing++;
		ASSERT_EQ(missing, expectMissing) << text << " -> " << (err ? err : "");
	}
	estrDestroy(&err);
	ea32Destroy(&vals);
}

TEST(StaticDefine, TailLists)
{
	registerColours();
	static StaticDefine head[] = {{DEFINE_INT, 0}, {"A1", 1}, {"A2", 2}, {"SHARED", 3}, {DEFINE_END, 0}};
	static StaticDefine tail[] = {{DEFINE_INT, 0}, {"B1", 3}, {"B2", 4}, {"a1", 50}, {DEFINE_END, 0}};
	// The link takes the place of the end marker: after the type marker and three keys this is
	// index 4. Its value is the address of the tail, which must live as long as the head; here
	// both are static.
	StaticDefineAddTailList(head, tail);
	StaticDefineAddTailList(head, tail); // harmless
	EXPECT_EQ(head[4].key, DEFINE_TAIL);
	EXPECT_EQ(head[4].value, (intptr_t)tail);
	std::vector<int> values;
	// The head's own entries come first, then the tail's. Nothing is merged, so value 3 appears
	// twice and both A1 and a1 are listed.
	EXPECT_EQ(keysOf(head, &values), (std::vector<std::string>{"A1", "A2", "SHARED", "B1", "B2", "a1"}));
	EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 3, 4, 50}));
	// The first pass walks the entries; the second repeats the same lookups after a record has
	// been built, which has to cover the tail as well.
	for (int withRecord = 0; withRecord < 2; withRecord++) {
		if (withRecord)
			StaticDefineBuildLookupStash(head);
		EXPECT_EQ(StaticDefineIntLookupInt(head, "b2", 0), 4);
		EXPECT_EQ(StaticDefineIntLookupInt(head, "A1", 0), 1) << "own entries answer first";
		// SHARED and the tail's B1 both have the value 3, and the head's entry must win.
		EXPECT_STREQ(StaticDefineIntRevLookup(head, 3), "SHARED");
		EXPECT_STREQ(StaticDefineIntRevLookup(head, 50), "a1");
		EXPECT_STREQ(StaticDefineLookup(head, "B1"), "3");
	}
	StaticDefineFreeLookupStash(head);

	static StaticDefine other[] = {{DEFINE_INT, 0}, {"C", 9}, {DEFINE_END, 0}};
	HkAssertRecorder rec;
	StaticDefineAddTailList(head, other);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_STREQ(rec.last().msg, "Attempted to add a Tail list to a StaticDefine list that already has one!");
	// Adding the same tail again is accepted, but a different one is refused and the existing link
	// stays.
	EXPECT_EQ(head[4].value, (intptr_t)tail);
}

// Without a test hook the fatal assertions end the process.
TEST(StaticDefine, FatalListsStop)
{
	registerColours();
	// The parent starts this same test again in a child process, and only the child runs this
	// branch. The environment variable picks the fatal call.
	if (hkInChild()) {
		char which[16] = "";
		GetEnvironmentVariableA("SD_CASE", which, sizeof(which));
		static StaticDefine head[] = {{DEFINE_INT, 0}, {"A", 1}, {DEFINE_END, 0}};
		static StaticDefine t1[] = {{DEFINE_INT, 0}, {"B", 2}, {DEFINE_END, 0}};
		static StaticDefine t2[] = {{DEFINE_INT, 0}, {"C", 3}, {DEFINE_END, 0}};
		static StaticDefine untyped[] = {{"A", 1}, {DEFINE_END, 0}};
		if (!strcmp(which, "tail")) {
			StaticDefineAddTailList(head, t1);
			StaticDefineAddTailList(head, t2);
		} else {
			StaticDefineLookup(untyped, "A");
		}
		// If neither call stopped the process, the child would end with 0 and the parent's
		// comparison with 3 would fail.
		ExitProcess(0); // not reached
	}
	for (const char *c : {"tail", "untyped"}) {
		SetEnvironmentVariableA("SD_CASE", c);
		EXPECT_EQ(hkRunInChild("StaticDefine.FatalListsStop"), 3u) << c;
	}
	// The parent clears the variable so that later tests and child processes do not inherit it.
	SetEnvironmentVariableA("SD_CASE", nullptr);
	HkAssertRecorder rec;
	static StaticDefine untyped[] = {{"A", 1}, {DEFINE_END, 0}};
	// With a recorder in place the fatal assertion returns to the caller, so the lookup has to go
	// on and give a null result.
	EXPECT_EQ(StaticDefineLookup(untyped, "A"), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_STREQ(rec.last().msg, "StaticDefine table found without a type marker at top, (or bad pointer?)");
}

TEST(Define, ContextsExtendLists)
{
	registerColours();
	// clang-format off
	static StaticDefine padded[] = {
		{DEFINE_INT, 0}, {"STATIC_A", 1}, {"STATIC_B", 2}, {DEFINE_END, 0}, {DEFINE_END, 0},
	};
	// clang-format on
	StaticDefineRegisterNamed(padded, "PaddedEnum");
	// The list keeps the address of this handle, not the context itself. The handle must therefore
	// live as long as the list, hence static.
	static Define *handle = nullptr;
	handle = DefineCreate();
	// Only growth of the counter is checked, not by how much, so a call may count more than one
	// change.
	int before = ParserStaticDefineChangeCount();
	StaticDefineExtendWithDefine(padded, &handle);
	EXPECT_GT(ParserStaticDefineChangeCount(), before);
	// The list was declared with two end markers. The first becomes the link to the context, and
	// the second must remain to end the list.
	EXPECT_EQ(padded[3].key, DEFINE_DYNAMIC);
	EXPECT_EQ(padded[3].value, (intptr_t)&handle);
	EXPECT_EQ(padded[4].key, DEFINE_END);

	HkAssertRecorder rec;
	before = ParserStaticDefineChangeCount();
	EXPECT_EQ(DefineAddInt(&handle, "THIRTY", 30, 0), 1);
	EXPECT_GT(ParserStaticDefineChangeCount(), before);
	EXPECT_EQ(DefineAddInt(&handle, "TEN", 10, 0), 1);
	EXPECT_EQ(DefineAddFromText(&handle, "TWENTY", "20", 0), 1);
	EXPECT_EQ(DefineAddInt(&handle, "NEG", -5, 0), 1);
	EXPECT_EQ(rec.count(), 0);
	std::vector<int> values;
	// Ascending order of the value texts; a negative value is kept as its
	// unsigned text ("%u") and so comes last.
	EXPECT_EQ(keysOf(padded, &values),
		(std::vector<std::string>{"STATIC_A", "STATIC_B", "TEN", "TWENTY", "THIRTY", "NEG"}));
	// NEG is stored as the text 4294967291, the unsigned form of -5. That sorts it after 30, and
	// reading it back as a 32-bit integer gives -5 again.
	EXPECT_EQ(values, (std::vector<int>{1, 2, 10, 20, 30, -5}));
	EXPECT_EQ(StaticDefineIntLookupInt(padded, "twenty", 0), 20);
	EXPECT_STREQ(StaticDefineIntRevLookup(padded, 30), "THIRTY");
	EXPECT_EQ(StaticDefineIntLookupIntWalk(padded, "neg", 0), -5);
	EXPECT_STREQ(StaticDefineLookup(padded, "ten"), "10");
	EXPECT_STREQ(DefineLookup(handle, "thirty"), "30");

	// A key or value already present: reported, old mapping kept; quiet: nothing.
	EXPECT_EQ(DefineAddInt(&handle, "STATIC_A", 77, 0), 1);
	// The call still returned 1: a clash is reported as an error, but the add does not fail.
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg,
		"Static define PaddedEnum having dynamic value STATIC_A(77) added. STATIC_A is already present, with value 1");
	// The static entries come before the context, so STATIC_A keeps 1 and the added 77 does not
	// show.
	EXPECT_EQ(StaticDefineIntLookupInt(padded, "STATIC_A", 0), 1);
	rec.clear();
	EXPECT_EQ(DefineAddInt(&handle, "OTHER_TWO", 2, 0), 1);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg,
		"Static define PaddedEnum having dynamic value OTHER_TWO(2) added. 2 is already present, with value STATIC_B");
	// Here the key is new but the value 2 is taken, so the reverse lookup keeps naming the static
	// entry.
	EXPECT_STREQ(StaticDefineIntRevLookup(padded, 2), "STATIC_B");
	rec.clear();
	// The last argument turns the report off. Key and value both exist already, which would
	// otherwise raise an error.
	EXPECT_EQ(DefineAddInt(&handle, "STATIC_B", 2, 1), 1);
	EXPECT_EQ(rec.count(), 0);

	// Destroy: the list goes back to its static entries.
	before = ParserStaticDefineChangeCount();
	// Takes the address of the handle so that it can be set to null. The list still refers to the
	// handle and must then find no context behind it.
	DefineDestroy(&handle);
	EXPECT_EQ(handle, nullptr);
	EXPECT_GT(ParserStaticDefineChangeCount(), before);
	EXPECT_EQ(StaticDefineIntLookupInt(padded, "TEN", -1), -1);
	EXPECT_EQ(StaticDefineIntRevLookup(padded, 30), nullptr);
	EXPECT_EQ(keysOf(padded), (std::vector<std::string>{"STATIC_A", "STATIC_B"}));
	// With a null handle there is nothing to add to, and the result is 0 instead of 1.
	EXPECT_EQ(DefineAddInt(&handle, "LOST", 5, 0), 0);

	// A re-created context behind the same handle is seen; Clear empties it.
	handle = DefineCreate();
	// The list need not be extended again, because it reaches the new context through the same
	// handle.
	DefineAddInt(&handle, "AGAIN", 40, 0);
	EXPECT_EQ(StaticDefineIntLookupInt(padded, "again", 0), 40);
	DefineClear(&handle);
	// Clearing removes the pairs but keeps the context, so keys can be added at once. Destroying
	// would set the handle to null.
	ASSERT_NE(handle, nullptr);
	EXPECT_EQ(StaticDefineIntLookupInt(padded, "again", -1), -1);
	DefineAddInt(&handle, "AFTER_CLEAR", 41, 0);
	EXPECT_EQ(StaticDefineIntLookupInt(padded, "after_clear", 0), 41);
	DefineDestroy(&handle);
}

TEST(Define, MissingPadIsReported)
{
	registerColours();
	// The guard entry stands where the second end marker should be. Its key is not null, so the
	// check can see that there is no room.
	static StaticDefine unpadded[] = {{DEFINE_INT, 0}, {"X", 1}, {DEFINE_END, 0}, {"guard", 7}};
	StaticDefineSetName(unpadded, "Unpadded");
	static Define *handle = DefineCreate();
	HkAssertRecorder rec;
	StaticDefineExtendWithDefine(unpadded, &handle);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "pStaticDefine[i+1].key == ((void*)(uintptr_t)(U32)(0))");
	EXPECT_STREQ(rec.last().msg, "Trying to extend static define Unpadded which didn't have AEN_PAD");
	EXPECT_EQ(unpadded[2].key, DEFINE_END) << "nothing written past the list";
	// The refused call leaves the list complete, and its own keys can still be looked up.
	EXPECT_EQ(StaticDefineIntLookupInt(unpadded, "x", 0), 1);
	DefineDestroy(&handle);
}

TEST(Define, ParentsAndPairs)
{
	registerColours();
	// A list of text pairs ends with a null key, whereas the integer list below ends with an empty
	// one.
	static const DefineList parentPairs[] = {{"Colour", "red"}, {"Size", "large"}, {nullptr, nullptr}};
	static const DefineIntList childRecords[] = {{"Count", 3}, {"Colour", -4}, {"", 0}};
	Define *parent = DefineCreateFromList(parentPairs);
	Define *child = DefineCreateFromIntList(childRecords);
	// Lookups in the child fall back to the parent. The child does not own it: both are destroyed
	// separately below, the child first.
	DefineSetParent(child, parent);
	// Values from an integer list keep their sign as text, unlike those added with DefineAddInt,
	// which are stored in unsigned form.
	EXPECT_STREQ(DefineLookup(child, "colour"), "-4") << "the child's own pair first";
	EXPECT_STREQ(DefineLookup(child, "SIZE"), "large");
	EXPECT_EQ(DefineLookup(child, "none"), nullptr);
	// The reverse lookup also goes on to the parent and ignores case in the value.
	EXPECT_STREQ(DefineRevLookup(child, "LARGE"), "Size");
	EXPECT_STREQ(DefineRevLookup(child, "3"), "Count");
	EXPECT_EQ(DefineRevLookup(child, "zzz"), nullptr);
	DefineAdd(child, "Count", "5");
	EXPECT_STREQ(DefineLookup(child, "count"), "5") << "a later value of a key replaces it";
	const char **keys = nullptr, **values = nullptr;
	DefineGetKeysAndValues(child, &keys, &values);
	// The pairs are kept in the order they were added: Count 3, Colour -4, Count 5. The replaced
	// pair remains in the list, and the parent's pairs are not included.
	ASSERT_EQ(eaSize(&keys), 3);
	EXPECT_STREQ(keys[0], "Count");
	EXPECT_STREQ(values[0], "3");
	EXPECT_STREQ(keys[2], "Count");
	EXPECT_STREQ(values[2], "5");
	eaDestroy(&keys);
	eaDestroy(&values);
	// A text that is not entirely a number is stored as it stands.
	EXPECT_EQ(DefineAddFromText(&child, "Word", "12a", 0), 1);
	EXPECT_STREQ(DefineLookup(child, "word"), "12a");
	DefineDestroy(&child);
	DefineDestroy(&parent);
}

TEST(StaticDefine, FlagChecks)
{
	registerColours();
	// keys and values go together by index, as do messages and exprs. An empty message list means
	// that the check must pass.
	struct Case {
		std::vector<const char *> keys;
		std::vector<int> values;
		std::vector<std::string> messages;
		std::vector<std::string> exprs;
	};
	// clang-format off
	const Case cases[] = {
		{{"FIRST", "SECOND", "THIRD", "LASTPLUSONE"}, {1, 2, 4, 5}, {}, {}},
		{{"FIRST", "SECOND", "THIRD", "LASTPLUSONE"}, {1, 2, 4, 6},
			{"Field LASTPLUSONE in enum Flags does not have a value that is a power of two plus one. Instead, it has 6",
			 "Enum Flags has a LASTPLUSONE field that is not, in fact, the max value plus one. It's 6, max is 4"},
			{"isPower2(iVal - 1)", "iMaxPlusOne = iMax + 1"}},
		{{"FIRST", "BOTH", "THIRD"}, {1, 3, 4},
			{"Field BOTH in enum Flags does not have a value which is a power of two. Instead it has 3"},
			{"isPower2(iVal)"}},
		{{"NONE"}, {0}, {"Field NONE in enum Flags does not have a value which is a power of two. Instead it has 0"},
			{"isPower2(iVal)"}},
		{{"FIRST", "LASTPLUSONE", "LASTPLUSONE"}, {1, 2, 2},
			{"Enum Flags has two LASTPLUSONE fields. This is not legal"}, {"iMaxPlusOne == 0"}},
	};
	// clang-format on
	for (const Case &c : cases) {
		const char **keys = nullptr;
		int *values = nullptr;
		for (size_t i = 0; i < c.keys.size(); i++) {
			eaPush(&keys, c.keys[i]);
			ea32Push(&values, c.values[i]);
		}
		HkAssertRecorder rec;
		// Ordinary keys need a power of two; LASTPLUSONE needs the largest of them plus one. With
		// 1, 2, 4 and 5 that holds, as 4 + 1 is 5. With 6 both rules fail: 5 is no power of two
		// and the largest is still 4, hence two reports.
		int ok = StaticDefineCheckFlagValues(keys, values, "Flags");
		EXPECT_EQ(ok, c.messages.empty() ? 1 : 0);
		// The count must match exactly, so an extra report fails the case too. This has to be an
		// ASSERT because the loop below reads the recorded entries by index.
		ASSERT_EQ(rec.asserts(), (int)c.messages.size());
		for (size_t i = 0; i < c.messages.size(); i++) {
			EXPECT_EQ(rec.at((int)i).kind, HK_RAISED_ASSERT);
			EXPECT_EQ(rec.at((int)i).msg, c.messages[i]);
			EXPECT_EQ(rec.at((int)i).expr, c.exprs[i]);
		}
		eaDestroy(&keys);
		ea32Destroy(&values);
	}
}

TEST(StaticDefine, VerifyFlagsAndDisjoint)
{
	registerColours();
	static StaticDefine a[] = {{DEFINE_INT, 0}, {"A1", 1}, {"A2", 2}, {"A8", 8}, {DEFINE_END, 0}};
	static StaticDefine b[] = {{DEFINE_INT, 0}, {"B2", 2}, {"B4", 4}, {"B8", 8}, {DEFINE_END, 0}};
	StaticDefineSetName(a, "FlagsA");
	StaticDefineSetName(b, "FlagsB");
	HkAssertRecorder rec;
	// If either list is missing there is nothing to compare, and no report is raised.
	StaticDefineVerifyFlags(a, nullptr);
	StaticDefineVerifyFlags(nullptr, b);
	EXPECT_EQ(rec.count(), 0);
	// The lists hold 1, 2, 8 and 2, 4, 8. Each shared value is reported separately, so 2 and 8
	// give two reports, in the order of the first list.
	StaticDefineVerifyFlags(a, b);
	ASSERT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.at(0).expr, "iIndex < 0");
	EXPECT_STREQ(rec.at(0).msg,
		"Static defines FlagsA and FlagsB should have disjoint values, but share value 2 (named A2 and B2)");
	EXPECT_STREQ(rec.at(1).msg,
		"Static defines FlagsA and FlagsB should have disjoint values, but share value 8 (named A8 and B8)");
}

TEST(StaticDefine, ListsMatch)
{
	registerColours();
	static StaticDefine a[] = {{DEFINE_INT, 0}, {"ONE", 1}, {"TWO", 2}, {DEFINE_END, 0}};
	static StaticDefine b[] = {{DEFINE_INT, 0}, {"one", 1}, {"two", 2}, {"THREE", 3}, {DEFINE_END, 0}};
	static StaticDefine c[] = {{DEFINE_INT, 0}, {"ONE", 1}, {"TWO", 5}, {DEFINE_END, 0}};
	// Keys match without regard to case, and the second list may have more entries: THREE has no
	// partner in the first. In c, TWO is found but has the value 5 instead of 2.
	EXPECT_TRUE(StaticDefinesMatch(a, b));
	EXPECT_FALSE(StaticDefinesMatch(a, c));
}

// Returns its two results through the caller's array, which must stay valid until the thread has
// ended.
static DWORD WINAPI lookupOnThread(void *arg)
{
	const char **out = (const char **)arg;
	out[0] = StaticDefineLookup(sColours, "GREEN");
	out[1] = StaticDefineLookup(sColours, "BLUE");
	return 0;
}

TEST(StaticDefine, ScratchBufferPerThread)
{
	registerColours();
	const char *mine = StaticDefineLookup(sColours, "RED");
	ASSERT_NE(mine, nullptr);
	const char *theirs[2] = {};
	HANDLE h = CreateThread(nullptr, 0, lookupOnThread, theirs, 0, nullptr);
	// The array lives on this stack and is written by the other thread, so it may be read only
	// after the wait.
	WaitForSingleObject(h, INFINITE);
	CloseHandle(h);
	EXPECT_STREQ(mine, "10") << "another thread's lookups leave this buffer alone";
	// The buffer belonged to a thread that has ended, so only the addresses are compared and the
	// text behind them is not read.
	EXPECT_NE(theirs[0], mine);
	EXPECT_EQ(theirs[0], theirs[1]) << "one buffer per thread, reused";
}

// The message calls: with no "Message" dictionary they find nothing; with
// one, the key "StaticDefine_<list>_<key>" names the message.
TEST(StructDefines, MessagesOfTheKeys)
{
	Earray_InitSystem();
	englishOnly = 0; // every locale valid
	englishOnlyGiven = 1;
	// clang-format off
	static StaticDefine hues[] = {
		{DEFINE_INT, 0}, {"RED", 1}, {"GREEN", 2}, {"BLUE", 3}, {DEFINE_END, 0},
	};
	static StaticDefine shades[] = {
		{DEFINE_INT, 0}, {"DARK", 10}, {DEFINE_END, 0},
	};
	static StaticDefine unnamed[] = {
		{DEFINE_INT, 0}, {"ONE", 1}, {DEFINE_END, 0},
	};
	// clang-format on
	StaticDefineRegisterNamed(hues, "MsgHues");
	StaticDefineRegisterNamed(shades, "MsgShades");
	StaticDefineAddTailList(shades, hues);

	// These checks must come before the dictionary is registered below, since it stays registered
	// for the rest of the test.
	EXPECT_EQ(StaticDefineGetMessage(hues, 1), nullptr) << "no dictionary";
	EXPECT_EQ(StaticDefineTranslate(LANGUAGE_ENGLISH, hues, 1), nullptr);
	EXPECT_STREQ(StaticDefineFindMissingMessage(hues), "StaticDefine_MsgHues_RED");
	EXPECT_EQ(StaticDefineGetMessage(unnamed, 1), nullptr);
	EXPECT_STREQ(StaticDefineFindMissingMessage(unnamed), "StaticDefine does not have a name.");

	RefSystem_RegisterDictionary("Message", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	Message red = {}, green = {}, dark = {};
	red.MessageKey = "StaticDefine_MsgHues_RED";
	red.DefaultString = (char *)"Red";
	green.MessageKey = "StaticDefine_MsgHues_GREEN";
	// With this flag the default text is returned for other languages too. red lacks it and gives
	// an empty text in Chinese, not its English default.
	green.LocallyTranslated = 1;
	green.DefaultString = (char *)"Vert";
	dark.MessageKey = "StaticDefine_MsgShades_DARK";
	dark.DefaultString = (char *)"Dark";
	for (Message *m : {&red, &green, &dark})
		RefSystem_AddReferentWithReason("Message", m->MessageKey, m, "test");

	// message is the very object the lookup must return, compared by address. A null message means
	// that both translations must be null too.
	struct Case {
		const StaticDefine *list;
		int value;
		const Message *message;
		const char *english, *tchinese;
	};
	// clang-format off
	const Case cases[] = {
		{hues, 1, &red, "Red", ""},      // no translation: fallback DEFAULT, NONE
		{hues, 2, &green, "Vert", "Vert"}, // locally translated
		{hues, 3, nullptr, nullptr, nullptr},
		{hues, 9, nullptr, nullptr, nullptr},     // no key
		{shades, 10, &dark, "Dark", ""},
		{shades, 1, nullptr, nullptr, nullptr},   // a tail's key under the list's own name
		{unnamed, 1, nullptr, nullptr, nullptr},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.value);
		// The message key is built from the name of the list passed in. For shades and value 1 the
		// tail supplies RED, but StaticDefine_MsgShades_RED is not in the dictionary, so nothing
		// is found.
		EXPECT_EQ(StaticDefineGetMessage(c.list, c.value), c.message);
		const char *english = StaticDefineTranslate(LANGUAGE_ENGLISH, c.list, c.value);
		const char *tchinese = StaticDefineTranslate(LANGUAGE_TCHINESE, c.list, c.value);
		if (c.message) {
			EXPECT_STREQ(english, c.english);
			EXPECT_STREQ(tchinese, c.tchinese);
		} else {
			EXPECT_EQ(english, nullptr);
			EXPECT_EQ(tchinese, nullptr);
		}
	}

	// The current locale is shared state. It is saved here and put back below so that other tests
	// do not depend on this one.
	int before = getCurrentLocale();
	setCurrentLocale(locGetIndexByLanguage(LANGUAGE_ENGLISH));
	EXPECT_STREQ(StaticDefineTranslateCurrent(hues, 1), "Red");
	setCurrentLocale(locGetIndexByLanguage(LANGUAGE_TCHINESE));
	EXPECT_STREQ(StaticDefineTranslateCurrent(hues, 1), "") << "the current locale's language";
	setCurrentLocale(before);

	// The first key without a message, interned; tail keys come after the own.
	const char *missing = StaticDefineFindMissingMessage(hues);
	EXPECT_STREQ(missing, "StaticDefine_MsgHues_BLUE");
	// Compares pointers, not text: interning the same key again must give the same address, so the
	// caller does not free the result.
	EXPECT_EQ(missing, allocAddCaseSensitiveString("StaticDefine_MsgHues_BLUE"));
	// DARK has its message, so the search goes on to the tail and stops at RED, looked for under
	// the name MsgShades although hues has a message for it.
	EXPECT_STREQ(StaticDefineFindMissingMessage(shades), "StaticDefine_MsgShades_RED");
	Message blue = {};
	blue.MessageKey = "StaticDefine_MsgHues_BLUE";
	RefSystem_AddReferentWithReason("Message", blue.MessageKey, &blue, "test");
	// Now each key of hues has a message, and null means that none is missing.
	EXPECT_EQ(StaticDefineFindMissingMessage(hues), nullptr);

	// Keys are cut to 2047 characters.
	static StaticDefine longName[] = {{DEFINE_INT, 0}, {"K", 1}, {DEFINE_END, 0}};
	// The full key would be 13 characters of prefix, 2100 of name and 2 for "_K", together 2115.
	// The cut to 2047 also drops the "_K" at the end.
	std::string name(2100, 'n');
	StaticDefineSetName(longName, name.c_str());
	const char *cut = StaticDefineFindMissingMessage(longName);
	ASSERT_NE(cut, nullptr);
	EXPECT_EQ(strlen(cut), 2047u);
	EXPECT_EQ(strncmp(cut, "StaticDefine_nnn", 16), 0);
	EXPECT_EQ(StaticDefineGetMessage(longName, 1), nullptr);
}
