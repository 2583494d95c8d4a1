// JSON form of structs: the writer's forms column by column (numbers, enum
// and flag names, dates, IP, 64-bit texts, escapes, floats that JSON cannot
// hold, arrays, sub-structs, dictionaries, rotations, function calls,
// MultiVals), the options and masks, the reader's conversions and messages,
// round trips of full samples, and bounded random input.
#include "hk_test.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include "MultiVal.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "structcompare.h"
#include "structforms_tables.h"
#include "textparser.h"
#include "textparserjson.h"
#include "tokenstore.h"
#include "tokenstorearray.h"

using namespace structforms;

namespace {


// Splits each 64-bit column mask into the low and high 32-bit halves the writer takes: a mask of 1
// << 40 arrives as low 0, high 1 << 8. A return value other than 1 fails the calling test but does
// not stop it.
std::string writeJson(ParseTable *tpi, void *s, uint32_t options = PARSERJSON_COMPACT, uint64_t include = 0,
	uint64_t exclude = 0)
{
	char *out = nullptr;
	EXPECT_EQ(ParserWriteJSON(&out, tpi, s, options, (uint32_t)include, (uint32_t)(include >> 32), (uint32_t)exclude,
				  (uint32_t)(exclude >> 32)),
		1);
	// The text is copied before the estring is destroyed, and a null estring counts as empty text,
	// so callers can search the result without a null check.
	std::string text = out ? out : "";
	estrDestroy(&out);
	return text;
}

// The table below has two rows before Count, so Text is column 6 and Any is column 13. Tests pass
// these numbers to ParserWriteJSONField, so a row added or moved above them means changing those
// calls too. MixedCase is reached by two rows, and only the one without TOK_REDUNDANTNAME appears
// in the expected output.
struct Small {
	int Count;
	int When;
	int Ip;
	float F;
	char *Text;
	int64_t Big;
	int MixedCase;
	Pair **Dict;
	Pos *Maybe;
	int *Values;
	MultiVal Any;
};
// clang-format off
ParseTable parse_Small[] = {
	{ "Small", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Small), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Count", TOK_INT_X | TOK_USEROPTIONBIT_1, offsetof(Small, Count), 0, NULL, 0, NULL },
	{ "When", TOK_INT_X, offsetof(Small, When), 0, NULL, 0, "JSON_SECS_TO_RFC822 = 1" },
	{ "Ip", TOK_INT_X, offsetof(Small, Ip), 0, NULL, TOK_FORMAT_IP, NULL },
	{ "F", TOK_F32_X, offsetof(Small, F), 0, NULL, 0, NULL },
	{ "Text", TOK_STRING_X | TOK_INDIRECT, offsetof(Small, Text), 0, NULL, 0, NULL },
	{ "Big", TOK_INT64_X | TOK_USEROPTIONBIT_2, offsetof(Small, Big), 0, NULL, 0, NULL },
	{ "MixedCase", TOK_INT_X, offsetof(Small, MixedCase), 0, NULL, 0, NULL },
	{ "Alias", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Small, MixedCase), 0, NULL, 0, NULL },
	{ "Dict", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Small, Dict), sizeof(Pair), parse_Pair, 0,
		"DICTIONARY_KEY = \"Name\" , DICTIONARY_VALUE = \"Value\"" },
	{ "Maybe", TOK_STRUCT_X | TOK_INDIRECT, offsetof(Small, Maybe), sizeof(Pos), parse_Pos, 0, NULL },
	{ "Values", TOK_INT_X | TOK_EARRAY, offsetof(Small, Values), 0, NULL, 0, NULL },
	{ "Any", TOK_MULTIVAL_X, offsetof(Small, Any), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Startup : testing::Environment {
	// Runs before the first test. The automatic start-up work comes first, then the shared tables,
	// then the table that only this file uses.
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		registerStructFormTables();
		registerTable(parse_Small, sizeof(Small), "Small");
	}
};
// The static initialiser adds the environment before main starts, and gtest then owns and deletes
// the object, so it must not be freed here.
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new Startup);

} // namespace

TEST(JsonWrite, ColumnForms)
{
	// fill is a plain function pointer, so the lambdas in the rows can't capture anything; all
	// they may change is the struct they are given.
	struct Case {
		const char *what;
		void (*fill)(Small *);
		const char *expected;
	};
	const Case cases[] = {
		{"defaults", [](Small *) {},
			"{\"count\":0,\"when\":\"Sat, 01 Jan 2000 00:00:00 GMT\",\"ip\":\"0.0.0.0\",\"f\":0,\"text\":\"\","
			"\"big\":\"0\",\"mixedcase\":0,\"maybe\":null,\"values\":[],\"any\":null}"},
		{"values",
			[](Small *s) {
				s->Count = -12;
				// Dates count seconds from the start of 2000. 86400 is one day and 3661 is 1 h 1
				// min 1 s, which gives 2 January, 01:01:01.
				s->When = 86400 + 3661;
				// The lowest byte is the first part of the address: 0x7f, 0x00, 0x00, 0x01 reads
				// as 127.0.0.1.
				s->Ip = 0x0100007f;
				s->F = 12.25f;
				setText(&s->Text, "x");
				// This is 2 to the power 40, too large for 32 bits. 64-bit values are written as
				// quoted text because many JSON readers hold numbers as doubles, which are exact
				// only up to 2 to the power 53.
				s->Big = 1099511627776ll;
				s->MixedCase = 3;
				// Dictionary entries become members of the enclosing object, so the output has
				// "a":1 and "b":2 where the column stands and no "dict" member at all.
				eaPush(&s->Dict, newPair("a", 1));
				eaPush(&s->Dict, newPair("b", 2));
				ea32Push(&s->Values, 4);
				ea32Push(&s->Values, -5);
				s->Maybe = (Pos *)StructCreate(parse_Pos);
				s->Maybe->X = 1;
			},
			"{\"count\":-12,\"when\":\"Sun, 02 Jan 2000 01:01:01 GMT\",\"ip\":\"127.0.0.1\",\"f\":12.250000,"
			"\"text\":\"x\",\"big\":\"1099511627776\",\"mixedcase\":3,\"a\":1,\"b\":2,\"maybe\":{\"x\":1,\"y\":0},"
			"\"values\":[4,-5],\"any\":null}"},
		{"floats JSON cannot hold",
			[](Small *s) { s->F = NAN; },
			"{\"count\":0,\"when\":\"Sat, 01 Jan 2000 00:00:00 GMT\",\"ip\":\"0.0.0.0\",\"f\":null,\"text\":\"\","
			"\"big\":\"0\",\"mixedcase\":0,\"maybe\":null,\"values\":[],\"any\":null}"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Small *s = (Small *)StructCreate(parse_Small);
		c.fill(s);
		EXPECT_EQ(writeJson(parse_Small, s), c.expected);
		StructDestroy(parse_Small, s);
	}
	Small *s = (Small *)StructCreate(parse_Small);
	// Both infinities must give null as NaN does. Only the one member is searched for, since the
	// rest of the text is covered by the cases above.
	for (float f : {INFINITY, -INFINITY}) {
		s->F = f;
		EXPECT_NE(writeJson(parse_Small, s).find("\"f\":null"), std::string::npos);
	}
	StructDestroy(parse_Small, s);
}

TEST(JsonWrite, TextsAreEscaped)
{
	// The four-byte case needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten
	// bits 0x3D give d83d and lower ten bits 0x200 give de00. Some literals are split in two
	// because a hex escape takes in every hex digit after it, so "\x0b" directly followed by "ff"
	// would be read as one escape.
	const struct {
		const char *text;
		const char *json;
	} cases[] = {
		{"tab\tlf\ncr\rq\"b\\", "\"tab\\tlf\\ncr\\rq\\\"b\\\\\""},
		{"caf\xc3\xa9", "\"caf\\u00e9\""},
		{"\xe2\x82\xac", "\"\\u20ac\""},
		{"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
		{"vt\x0b" "ff\x0c", "\"vt\\u000bff\\u000c\""},
		{"bell\x07" "del\x7f", "\"belldel\""},
		{"bad\xc3" "x\xff" "y\xed\xa0\x80z", "\"badxyz\""}, // broken, invalid and surrogate sequences dropped
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.json);
		Small *s = (Small *)StructCreate(parse_Small);
		setText(&s->Text, c.text);
		char *out = nullptr;
		// Column 6 is Text. Writing a single field gives the bare value, without the member name
		// or the braces.
		ParserWriteJSONField(&out, parse_Small, 6, s, 0, 0);
		EXPECT_STREQ(out, c.json);
		estrDestroy(&out);
		StructDestroy(parse_Small, s);
	}
}

TEST(JsonWrite, OptionsMasksAndEmptyDictionary)
{
	Small *s = (Small *)StructCreate(parse_Small);
	// Omit defaults: nothing at its default is written.
	EXPECT_EQ(writeJson(parse_Small, s, PARSERJSON_OMIT_DEFAULTS | PARSERJSON_COMPACT), "{}");
	// Only these two columns now differ from their defaults, so only they may appear. The same
	// state is then written without the compact option, which puts a line break after the
	// separating comma.
	s->Count = 5;
	s->Big = -1;
	EXPECT_EQ(writeJson(parse_Small, s, PARSERJSON_OMIT_DEFAULTS | PARSERJSON_COMPACT), "{\"count\":5,\"big\":\"-1\"}");
	EXPECT_EQ(writeJson(parse_Small, s, PARSERJSON_OMIT_DEFAULTS), "{\"count\":5,\n\"big\":\"-1\"}");
	// Include and exclude masks over the type word.
	EXPECT_EQ(writeJson(parse_Small, s, PARSERJSON_COMPACT, TOK_USEROPTIONBIT_2), "{\"big\":\"-1\"}");
	// The bits mark Count and Big in the table, so excluding both removes the first member as well
	// as one from the middle. The remaining text must still have correct separators.
	std::string without = writeJson(parse_Small, s, PARSERJSON_COMPACT, 0, TOK_USEROPTIONBIT_1 | TOK_USEROPTIONBIT_2);
	EXPECT_EQ(without.find("count"), std::string::npos);
	EXPECT_EQ(without.find("big"), std::string::npos);
	// An empty dictionary between members leaves no doubled separator.
	EXPECT_EQ(without.find(",,"), std::string::npos);
	EXPECT_NE(without.find("\"mixedcase\":0,\"maybe\":null"), std::string::npos) << without;
	StructDestroy(parse_Small, s);
}

TEST(JsonWrite, SampleColumns)
{
	// Only fragments are compared. The comma ending most of them shows that another member
	// follows, and the last fragment includes the brace that closes the whole object.
	Sample *s = newSample(1);
	std::string text = writeJson(parse_Sample, s);
	const char *parts[] = {
		"\"small\":37,",
		"\"short\":-32768,",
		"\"big\":\"-4611686018427387905\",",
		"\"ratio\":-0.5,",
		"\"colour\":\"Green\",",
		"\"bits\":[ \"Red\", \"Blue\" ],",
		"\"values\":[-1,999,1999],",
		"\"at\":{\"x\":2,\"y\":-3},",
		"\"maybe\":{\"x\":9,\"y\":0},",
		"\"pairs\":[{\"name\":\"a\",\"value\":1},{\"name\":\"b\\\"x\",\"value\":2}],",
		"\"rot\":[0,0.25,0.5,0.75],",
		"\"mat\":[1.000000,0,0,0,1.000000,0,0,0,1.000000],",
		"\"calls\":[{\"name\":\"f\",\"children\":[{\"name\":\"x\"},{\"name\":\"1\"}]}]}",
	};
	for (const char *p : parts)
		EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
	StructDestroy(parse_Sample, s);
	// No flag set: a bracket, two blanks and a bracket; a value without an
	// enum name stays a number.
	s = newSample(0);
	text = writeJson(parse_Sample, s);
	EXPECT_NE(text.find("\"bits\":[  ],"), std::string::npos) << text;
	EXPECT_NE(text.find("\"colour\":3,"), std::string::npos) << text;
	EXPECT_NE(text.find("\"maybe\":null,"), std::string::npos) << text;
	StructDestroy(parse_Sample, s);
}

TEST(JsonWrite, MultiValTextsAreEscaped)
{
	Small *s = (Small *)StructCreate(parse_Small);
	const struct {
		void (*set)(MultiVal *);
		const char *json;
	} cases[] = {
		{[](MultiVal *mv) { MultiValSetInt(mv, 42); }, "42"},
		{[](MultiVal *mv) { MultiValSetFloat(mv, 0.5); }, "0.5"},
		{[](MultiVal *mv) { MultiValSetString(mv, "say \"hi\"\n"); }, "\"say \\\"hi\\\"\\n\""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.json);
		// One struct serves all the cases, so the value set by the previous case is cleared before
		// the next is stored.
		MultiValClear(&s->Any);
		c.set(&s->Any);
		char *out = nullptr;
		ParserWriteJSONField(&out, parse_Small, 13, s, 0, 0);
		EXPECT_STREQ(out, c.json);
		estrDestroy(&out);
	}
	StructDestroy(parse_Small, s);
}

TEST(JsonRead, ConversionsAndMessages)
{
	// A row that succeeds has a check and no error, and a row that fails has an error and no
	// check. Messages name the field as the table spells it, so "small" in the input is reported
	// as Small.
	struct Case {
		const char *json;
		bool ok;
		const char *error; // when it fails
		void (*check)(const Sample *);
	};
	const Case cases[] = {
		{"{\"small\":255,\"short\":-32768,\"count\":\"0x10\",\"big\":\"4611686018427387905\"}", true, nullptr,
			[](const Sample *s) {
				EXPECT_EQ(s->Small, 255);
				EXPECT_EQ(s->Short, -32768);
				// A quoted number may carry a base prefix: "0x10" is read as hexadecimal 16. In
				// the same way "017" further down is octal, 1 * 8 + 7 = 15.
				EXPECT_EQ(s->Count, 16);
				// 2 to the power 62 plus 1 needs more than the 53 bits of a double, so the last
				// digit survives only if the text is converted directly to an integer.
				EXPECT_EQ(s->Big, (int64_t)((1ull << 62) + 1));
			}},
		{"{\"SMALL\":true,\"unknown\":[1,2],\"colour\":\"Blue\",\"bits\":[\"Red\",\"Green\"],\"ratio\":2}", true,
			nullptr,
			[](const Sample *s) {
				// The input spells the member in capitals and gives a boolean: names match without
				// regard to case, and true is stored as 1. The unknown member with an array value
				// is skipped without failing the read.
				EXPECT_EQ(s->Small, 1);
				EXPECT_EQ(s->Colour, 4);
				EXPECT_EQ(s->Bits, 3);
				EXPECT_EQ(s->Ratio, 2.0f);
			}},
		{"{\"small\":\"017\",\"name\":null,\"maybe\":{\"x\":4},\"at\":{\"y\":5}}", true, nullptr,
			[](const Sample *s) {
				EXPECT_EQ(s->Small, 15);
				EXPECT_EQ(s->Name, nullptr);
				// A failed ASSERT leaves only this lambda, so the loop still destroys the struct
				// and goes on to the next row.
				ASSERT_NE(s->Maybe, nullptr);
				EXPECT_EQ(s->Maybe->X, 4);
				EXPECT_EQ(s->At.Y, 5);
			}},
		{"{\"small\":300}", false, "Could not convert value (300) to U8 for field: Small", nullptr},
		{"{\"small\":-1}", false, "Could not convert value (-1) to U8 for field: Small", nullptr},
		{"{\"short\":40000}", false, "Could not convert value (40000) to Int16 for field: Short", nullptr},
		{"{\"count\":4294967296}", false, "Could not convert value for field: Count", nullptr},
		{"{\"ratio\":true}", false, "Could not convert struct value for field: Ratio", nullptr},
		{"{\"name\":5}", false, "Could not convert struct value for field: Name", nullptr},
		{"{\"maybe\":3}", false, "Could not convert struct value for field: Maybe", nullptr},
		{"{\"values\":3}", false, "Expected an array for field: Values", nullptr},
		{"{\"values\":[1,\"x\"]}", false, "Could not convert struct value for field: Values", nullptr},
		{"{\"pairs\":[1]}", false, "Cannot convert struct parameter in array: Pairs", nullptr},
		{"{\"rot\":[1,2]}", false, "Could not convert struct value for field: Rot", nullptr},
		{"[1]", false, "not a struct", nullptr},
		{"{\"count\":", false, "Invalid JSON", nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.json);
		char *error = nullptr;
		Sample *s = (Sample *)ParserReadJSON(c.json, parse_Sample, &error);
		EXPECT_EQ(s != nullptr, c.ok) << (error ? error : "");
		if (s && c.check)
			c.check(s);
		if (!c.ok) {
			EXPECT_STREQ(error ? error : "", c.error);
		}
		if (s)
			StructDestroy(parse_Sample, s);
		estrDestroy(&error);
	}
	// A null error text changes nothing but the message.
	EXPECT_EQ(ParserReadJSON("{\"small\":300}", parse_Sample, nullptr), nullptr);
}

TEST(JsonRead, DashesAndArrays)
{
	struct Dashed {
		int some_name;
	};
	// The table is static so that it still exists after the test returns, since it has been
	// registered. Its column sits at offset 0 because it is the struct's first member.
	static ParseTable parse_Dashed[] = {
		{"Dashed", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Dashed), 0, NULL, 0, NULL},
		{"some_name", TOK_INT_X, 0, 0, NULL, 0, NULL},
		{"", 0, 0, 0, NULL, 0, NULL},
	};
	registerTable(parse_Dashed, sizeof(Dashed), "Dashed");
	// A dash in a JSON name matches an underscore in the column name, so "some-name" fills
	// some_name. "other-name" matches no column and is ignored.
	Dashed *d = (Dashed *)ParserReadJSON("{\"some-name\":3,\"other-name\":4}", parse_Dashed, nullptr);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->some_name, 3);
	StructDestroy(parse_Dashed, d);

	const struct {
		const char *json;
		int ok;
		const char *error;
		// Size of the list after the call, counting the element pushed beforehand: 1 + 2 = 3 for
		// two objects, still 1 for an empty array or for text that doesn't parse, and 0 once the
		// parsed content is rejected.
		int count;
	} cases[] = {
		{"[{\"some_name\":1},{\"some_name\":2}]", 1, "", 3},
		{"[]", 1, "", 1},
		{"{}", 0, "Not an array", 0},
		{"[{\"some_name\":1},5]", 0, "not a struct", 0},
		{"[", 0, "Invalid JSON", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.json);
		Dashed **list = nullptr;
		eaPush(&list, (Dashed *)StructCreate(parse_Dashed));
		char *error = nullptr;
		EXPECT_EQ(ParserReadJSONArray(c.json, parse_Dashed, (void ***)&list, &error), c.ok);
		EXPECT_STREQ(error ? error : "", c.error);
		EXPECT_EQ(eaSize(&list), c.count); // failures after the parse destroy the array
		eaDestroyStruct(&list, parse_Dashed);
		estrDestroy(&error);
	}
}

TEST(JsonRoundTrip, SamplesReadBackEqual)
{
	for (int variant = 0; variant < 6; variant++) {
		// The list is written with 0u because a braced list in a range-based for needs one common
		// element type.
		for (uint32_t options : {0u, PARSERJSON_COMPACT}) {
			SCOPED_TRACE(variant);
			Sample *s = newSample(variant);
			std::string text = writeJson(parse_Sample, s, options);
			char *error = nullptr;
			Sample *back = (Sample *)ParserReadJSON(text.c_str(), parse_Sample, &error);
			ASSERT_NE(back, nullptr) << (error ? error : "") << "\n" << text;
			// Texts lose only what JSON cannot carry: the bell byte is dropped.
			auto withoutBell = [](const char *in) {
				std::string t = in ? in : "";
				t.erase(std::remove(t.begin(), t.end(), '\x07'), t.end());
				return t;
			};
			// JSON loses the bell byte, so the copy read back is checked against the stripped name
			// first. The original is then stripped too, otherwise the full comparison below would
			// report a difference.
			if (s->Name && strchr(s->Name, 7)) {
				EXPECT_EQ(back->Name ? back->Name : "", withoutBell(s->Name));
				setText(&s->Name, withoutBell(s->Name).c_str());
			}
			for (int i = 0; i < eaSize(&s->Words); i++)
				if (s->Words[i] && strchr(s->Words[i], 7)) {
					int err = 1;
					// Column 13 is Words in the sample's table. The element is replaced in place
					// at index i, so the order and number of words stay the same.
					TokenStoreSetString(parse_Sample, 13, s, i, withoutBell(s->Words[i]).c_str(), NULL, NULL, &err, NULL);
				}
			EXPECT_EQ(back->Big, s->Big);
			EXPECT_EQ(StructCompare(parse_Sample, s, back, 0, 0, 0), 0) << text;
			StructDestroy(parse_Sample, s);
			StructDestroy(parse_Sample, back);
			estrDestroy(&error);
		}
	}
}

TEST(JsonRead, BoundedRandomInput)
{
	// The fixed seed and the plain use of rng() with % give the same edits on each run, as the
	// standard defines the output of mt19937 exactly. Library distributions would not promise
	// that.
	std::mt19937 rng(129);
	std::string deep(200000, '[');
	const std::string fixed[] = {
		deep,
		"{\"count\":" + std::string(400, '9') + "}",
		"{\"big\":1e400,\"ratio\":-1e400}",
		"{\"name\":\"\xff\xfe\xc3\"}",
		"{\"name\":\"\\ud800\"}",
		"{\"pairs\":[" + std::string(600, '{'),
		"{\"calls\":[" + std::string(3000, '{') + "]}",
	};
	// Any outcome is accepted as long as the read returns: either a struct, or null together with
	// a non-empty error text. The input is passed as a C string, so a zero byte put in by an edit
	// ends it early.
	auto tryRead = [](const std::string &text) {
		char *error = nullptr;
		Sample *s = (Sample *)ParserReadJSON(text.c_str(), parse_Sample, &error);
		if (s)
			StructDestroy(parse_Sample, s);
		else
			EXPECT_GT(estrLength(&error), 0u);
		estrDestroy(&error);
	};
	for (const std::string &text : fixed)
		tryRead(text);
	// Mutations of a real output: bytes replaced, cut, duplicated.
	Sample *s = newSample(1);
	std::string base = writeJson(parse_Sample, s);
	StructDestroy(parse_Sample, s);
	for (int round = 0; round < 2000; round++) {
		std::string text = base;
		int edits = 1 + (int)(rng() % 4);
		for (int e = 0; e < edits; e++) {
			size_t at = rng() % text.size();
			switch (rng() % 3) {
			case 0: text[at] = (char)(rng() & 0xff); break;
			case 1: text.resize(at); break;
			// Inserts a copy of 0 to 19 bytes in front of themselves. substr stops at the end of
			// the text, and at is below the size, so neither call can throw for its position.
			default: text.insert(at, text.substr(at, rng() % 20)); break;
			}
			// Cutting at position 0 empties the text, and the next edit would then compute a
			// remainder by zero. One brace keeps the size at 1 or more.
			if (text.empty())
				text = "{";
		}
		tryRead(text);
	}
}
