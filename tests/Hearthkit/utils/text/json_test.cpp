// JSON reader and writer: parsing, numbers both ways, escapes, printing,
// tree edits, ownership and allocation failures.
#include "hk_test.h"

#include "json.h"
#include "quickprintf.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Counting hooks; failAt > 0 makes that allocation (1-based) fail.
int gLive, gAllocs, gFailAt;

void *countingMalloc(size_t n)
{
	gAllocs++;
	if (gFailAt && gAllocs == gFailAt)
		return nullptr;
	gLive++;
	return malloc(n);
}

void countingFree(void *p)
{
	gLive--;
	free(p);
}

struct Json : testing::Test {
	void SetUp() override
	{
		gLive = gAllocs = gFailAt = 0;
		JsonHooks hooks = {countingMalloc, countingFree};
		jsonInitHooks(&hooks);
	}
	void TearDown() override
	{
		EXPECT_EQ(gLive, 0) << "allocations left";
		jsonInitHooks(nullptr);
	}
};

std::string take(char *text)
{
	std::string s = text ? text : "(null)";
	jsonFree(text);
	return s;
}

std::string compact(const char *text)
{
	JsonItem *root = jsonParse(text);
	std::string s = root ? take(jsonPrintUnformatted(root)) : "(fail)";
	jsonDelete(root);
	return s;
}

std::string parsedString(const char *text)
{
	JsonItem *root = jsonParse(text);
	std::string s = root && JSON_KIND(root) == JSON_STRING && root->valueString ? root->valueString : "(fail)";
	jsonDelete(root);
	return s;
}

} // namespace

TEST_F(Json, ArraysObjectsAndLookups)
{
	JsonItem *root = jsonParse(" [1, 2, 3] ");
	ASSERT_TRUE(root);
	EXPECT_EQ(JSON_KIND(root), JSON_ARRAY);
	ASSERT_EQ(jsonGetArraySize(root), 3);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(jsonGetArrayItem(root, i)->valueInt, i + 1);
	EXPECT_EQ(jsonGetArrayItem(root, -5), root->child);
	EXPECT_EQ(jsonGetArrayItem(root, 3), nullptr);
	EXPECT_EQ(take(jsonPrintUnformatted(root)), "[1,2,3]");
	EXPECT_EQ(take(jsonPrint(root)), "[1, 2, 3]");
	jsonDelete(root);

	root = jsonParse("{\"ID\": 7, \"id\": 8, \"Name\": \"x\", \"t\": true, \"f\": false, \"n\": null}");
	ASSERT_TRUE(root);
	EXPECT_EQ(jsonGetObjectItem(root, "id")->valueInt, 7); // the first of either case
	EXPECT_STREQ(jsonGetObjectItem(root, "NAME")->valueString, "x");
	EXPECT_EQ(jsonGetObjectItem(root, "T")->type, JSON_TRUE);
	EXPECT_EQ(jsonGetObjectItem(root, "t")->valueInt, 1);
	EXPECT_EQ(jsonGetObjectItem(root, "f")->type, JSON_FALSE);
	EXPECT_EQ(jsonGetObjectItem(root, "n")->type, JSON_NULL);
	EXPECT_EQ(jsonGetObjectItem(root, "missing"), nullptr);
	EXPECT_EQ(jsonGetObjectItem(root, "i"), nullptr); // whole names only
	jsonDelete(root);

	struct {
		const char *text, *compact;
	} cases[] = {
		{"null x", "null"},   // the rest is ignored
		{"nullify", "null"},  // nothing checked after the four letters
		{"\"abc", "\"abc\""}, // the end of the text ends a string
		{"[]", "[]"},
		{"{}", "{}"},
		{"[ [ ] , { } ]", "[[],{}]"},
		{"{\"a\":{\"b\":[true,false,null]}}", "{\"a\":{\"b\":[true,false,null]}}"},
		{"\x01\x1f [1]", "[1]"}, // every byte 1 to 32 is white space
		{"[1,]", "(fail)"},
		{"[1 2]", "(fail)"},
		{"[1", "(fail)"},
		{"{\"a\" 1}", "(fail)"},
		{"{\"a\":1,}", "(fail)"},
		{"{a:1}", "(fail)"},
		{"{\"a\":1", "(fail)"},
		{"", "(fail)"},
		{"nul", "(fail)"},
		{"True", "(fail)"},
		{"+1", "(fail)"},
		{".5", "(fail)"},
	};
	for (auto &c : cases)
		EXPECT_EQ(compact(c.text), c.compact) << c.text;
}

TEST_F(Json, NumbersKeepIntegerAndDouble)
{
	struct {
		const char *text;
		int64_t valueInt;
		double valueDouble;
	} cases[] = {
		{"0", 0, 0},
		{"-7", -7, -7},
		{"-1.5", -1, -1.5},
		{"3e2", 300, 300},
		{"2.5E+1", 25, 25},
		{"1e0", 1, 1},
		{"12.75e-1", 1, 1.275},
		{"9223372036854775807", INT64_MAX, 9223372036854775807.0},
		{"-9223372036854775808", INT64_MIN, -9223372036854775808.0},
		{"18446744073709551617", 1, 18446744073709551617.0}, // the integer wraps modulo 2^64
		{"1e400", INT64_MAX, HUGE_VAL},                      // saturated, not undefined
		{"-1e400", INT64_MIN, -HUGE_VAL},
		{"1.", 1, 1},    // a dot without a digit ends the number
		{"012", 12, 12}, // one leading zero is skipped
		{"-", 0, 0},
	};
	for (auto &c : cases) {
		JsonItem *n = jsonParse(c.text);
		ASSERT_TRUE(n) << c.text;
		EXPECT_EQ(n->type, JSON_NUMBER) << c.text;
		EXPECT_EQ(n->valueInt, c.valueInt) << c.text;
		EXPECT_DOUBLE_EQ(n->valueDouble, c.valueDouble) << c.text;
		jsonDelete(n);
	}
	JsonItem *nan = jsonParse("0e999"); // 0 times infinity
	ASSERT_TRUE(nan);
	EXPECT_EQ(nan->valueInt, 0);
	jsonDelete(nan);
}

// A number's double is its digits times pow(10, scale): bit for bit, for
// decimal places and exponents on both sides of the common range.
TEST_F(Json, NumbersScaleExactlyAsPowGives)
{
	const char *digits[] = {"1", "7", "12345", "99999999999999999", "31415926535897932384"};
	int checked = 0;
	for (const char *d : digits) {
		double mantissa = 0;
		for (const char *c = d; *c; c++)
			mantissa = mantissa * 10.0 + (*c - '0');
		for (int places = 0; places <= 3; places++) {
			std::string whole = d, frac;
			if (places >= (int)whole.size())
				continue;
			frac = whole.substr(whole.size() - (size_t)places);
			whole.resize(whole.size() - (size_t)places);
			for (int exp = -330; exp <= 330; exp += (exp > -60 && exp < 60) ? 1 : 7) {
				for (int negative = 0; negative < 2; negative++) {
					std::string text = (negative ? "-" : "") + whole + (places ? "." + frac : "");
					if (exp)
						text += "e" + std::to_string(exp);
					double want = (negative ? -1.0 : 1.0) * mantissa * pow(10.0, (double)(exp - places));
					JsonItem *n = jsonParse(text.c_str());
					ASSERT_TRUE(n) << text;
					EXPECT_EQ(memcmp(&n->valueDouble, &want, sizeof(want)), 0) << text;
					jsonDelete(n);
					checked++;
				}
			}
		}
	}
	EXPECT_GT(checked, 2000);
}

TEST_F(Json, NumberPrintRules)
{
	// the exponent digits of "%e" are the printf engine's
	char e7[64], e95[64];
	quick_sprintf(e7, sizeof(e7), "%e", 1e-7);
	quick_sprintf(e95, sizeof(e95), "%e", 1234567890.5);
	EXPECT_EQ(std::string(e7).substr(0, 9), "1.000000e");
	EXPECT_EQ(std::string(e95).substr(0, 9), "1.234568e");
	struct {
		const char *text, *printed;
	} cases[] = {
		{"-7", "-7"},        // rule 2: negative integers
		{"2.5", "2.500000"}, // rule 4
		{"1e-7", e7},        // rule 3
		{"1.5e12", "1500000000000"},
		{"1e12", "1000000000000"},    // rule 2
		{"2147483647", "2147483647"}, // rule 1
		{"-2147483648", "-2147483648"},
		{"4294967296", "4294967296"},
		{"9007199254740993", "9007199254740993"}, // the integer side, exact beyond 2^53
		{"123456789.25", "123456789.250000"},
		{"0.00001", "0.000010"},
		{"-0", "0"},
		{"1e9", "1000000000"},
		{"1234567890.5", e95},
	};
	for (auto &c : cases)
		EXPECT_EQ(compact(c.text), c.printed) << c.text;

	// Created numbers: the 32-bit integer side, saturated
	struct {
		double d;
		int64_t valueInt;
		const char *printed;
	} created[] = {
		{1e12, INT32_MAX, "1000000000000"},
		{-3.7, -3, "-3.700000"},
		{-1e12, INT32_MIN, "-1000000000000"},
		{7, 7, "7"},
	};
	for (auto &c : created) {
		JsonItem *n = jsonCreateNumber(c.d);
		EXPECT_EQ(n->valueInt, c.valueInt) << c.d;
		EXPECT_EQ(take(jsonPrintUnformatted(n)), c.printed) << c.d;
		jsonDelete(n);
	}
	JsonItem *n = jsonCreateNumber(NAN);
	EXPECT_EQ(n->valueInt, 0);
	jsonSetFloat(n, 1e30f);
	EXPECT_EQ(n->valueInt, INT64_MAX);
	jsonSetFloat(n, -1e30f);
	EXPECT_EQ(n->valueInt, INT64_MIN);
	jsonSetFloat(n, NAN);
	EXPECT_EQ(n->valueInt, 0);
	jsonSetFloat(n, -2.75f);
	EXPECT_EQ(n->valueInt, -2);
	EXPECT_EQ(n->valueDouble, -2.75);
	// integers set in place print exactly over the whole range
	jsonSetInt64(n, (int64_t)1 << 60 | 1);
	EXPECT_EQ(take(jsonPrintUnformatted(n)), "1152921504606846977");
	jsonSetInt64(n, INT64_MAX);
	EXPECT_EQ(take(jsonPrintUnformatted(n)), "9223372036854775807");
	jsonSetInt64(n, INT64_MIN);
	EXPECT_EQ(take(jsonPrintUnformatted(n)), "-9223372036854775808");
	jsonDelete(n);
}

// JSON has no infinity or NaN: a Number holding one prints as null, alone,
// in an array and as a member, compact and formatted, and parses back.
TEST_F(Json, NonFiniteNumbersPrintAsNull)
{
	struct {
		const char *parsed; // text whose number parses to the value
		double value;
	} cases[] = {{"1e999", (double)INFINITY}, {"-1e999", -(double)INFINITY}, {"0e999", (double)NAN}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.parsed);
		JsonItem *fromText = jsonParse(c.parsed);
		ASSERT_TRUE(fromText);
		JsonItem *set = jsonCreateNull();
		jsonSetFloat(set, (float)c.value);
		JsonItem *made[] = {jsonCreateNumber(c.value), set, fromText};
		for (JsonItem *n : made) {
			ASSERT_EQ(JSON_KIND(n), JSON_NUMBER);
			EXPECT_EQ(isfinite(n->valueDouble), 0);
			EXPECT_EQ(take(jsonPrintUnformatted(n)), "null");
			JsonItem *array = jsonCreateArray();
			jsonAddItemToArray(array, jsonCreateNumber(1));
			jsonAddItemReferenceToArray(array, n);
			JsonItem *object = jsonCreateObject();
			jsonAddItemReferenceToObject(object, "x", n);
			jsonAddItemToObject(object, "a", array);
			EXPECT_EQ(take(jsonPrintUnformatted(object)), "{\"x\":null,\"a\":[1,null]}");
			std::string formatted = take(jsonPrint(object));
			EXPECT_EQ(formatted, "{\n\t\"x\":\tnull,\n\t\"a\":\t[1, null]\n}");
			JsonItem *back = jsonParse(formatted.c_str());
			ASSERT_TRUE(back);
			EXPECT_EQ(JSON_KIND(jsonGetObjectItem(back, "x")), JSON_NULL);
			jsonDelete(back);
			jsonDelete(object);
			jsonDelete(n);
		}
	}
}

TEST_F(Json, StringEscapesAndSurrogates)
{
	struct {
		const char *text, *decoded;
	} cases[] = {
		{"\"a\\b\\f\\n\\r\\tz\"", "a\b\f\n\r\tz"},
		{"\"\\\"\\\\\\/\\q\"", "\"\\/q"}, // any other escaped byte is itself
		{"\"\\u0041\\u00e9\\u20AC\"", "A\xc3\xa9\xe2\x82\xac"},
		{"\"\\uD83D\\uDE00\"", "\xf0\x9f\x98\x80"},
		{"\"\\udbff\\udfff\"", "\xf4\x8f\xbf\xbf"},
		{"\"\\uDC00\"", ""},            // a lone low surrogate
		{"\"a\\uD83Db\"", "ab"},        // high surrogate without a second escape
		{"\"a\\uD83D\\u0041b\"", "ab"}, // dropped with the escape after it
		{"\"a\\uD83D\\nb\"", "a\nb"},   // the next escape is not \u: decoded normally
		{"\"a\\u12\"b", "a"},           // a quote inside the escape ends the string
		{"\"a\\uD83D\\uDE\"b", "a"},
		{"\"a\\u12G4b\"", "ab"},              // not hex: the escape is dropped
		{"\"\xc3\xa9\xff\"", "\xc3\xa9\xff"}, // high bytes unchanged
		{"\"ab\ncd\"", "ab"},                 // a control byte ends the string
		{"\"ab\\", "ab"},                     // a backslash at the end of the text
		{"\"\\u00", ""},
	};
	for (auto &c : cases)
		EXPECT_EQ(parsedString(c.text), c.decoded) << c.text;
	EXPECT_EQ(compact("[\"ab\ncd\"]"), "(fail)"); // the rest of the line is no separator

	JsonItem *s = jsonCreateString("tab\there\x01 \"q\" back\\slash/ \b\f\n\r\xc3\xa9");
	EXPECT_EQ(take(jsonPrintUnformatted(s)), "\"tab\\there \\\"q\\\" back\\\\slash/ \\b\\f\\n\\r\xc3\xa9\"");
	jsonSetString(s, nullptr);
	EXPECT_EQ(take(jsonPrintUnformatted(s)), "\"\"");
	jsonDelete(s);

	// printed text reads back to the same string
	const char *round = "\"q\\\t\b\f\n\r/\xe2\x82\xac";
	s = jsonCreateString(round);
	std::string printed = take(jsonPrintUnformatted(s));
	EXPECT_EQ(parsedString(printed.c_str()), round);
	jsonDelete(s);
}

TEST_F(Json, FormattedLayout)
{
	JsonItem *root = jsonParse("{\"a\":1,\"b\":{\"c\":[1,{\"d\":null}],\"e\":{}},\"f\":\"x\"}");
	ASSERT_TRUE(root);
	EXPECT_EQ(take(jsonPrint(root)),
		"{\n"
		"\t\"a\":\t1,\n"
		"\t\"b\":\t{\n"
		"\t\t\"c\":\t[1, {\n"
		"\t\t\t\t\"d\":\tnull\n"
		"\t\t\t}],\n"
		"\t\t\"e\":\t{\n"
		"\t\t}\n"
		"\t},\n"
		"\t\"f\":\t\"x\"\n"
		"}");
	EXPECT_EQ(take(jsonPrintUnformatted(root)), "{\"a\":1,\"b\":{\"c\":[1,{\"d\":null}],\"e\":{}},\"f\":\"x\"}");
	jsonDelete(root);
	JsonItem *empty = jsonCreateObject();
	EXPECT_EQ(take(jsonPrint(empty)), "{\n}");
	jsonDelete(empty);
}

TEST_F(Json, NestingIsBounded)
{
	auto nested = [](int depth, char open, char close) {
		std::string s(depth, open);
		return s + std::string(depth, close);
	};
	EXPECT_EQ(compact(nested(JSON_MAX_DEPTH, '[', ']').c_str()).size(), 2u * JSON_MAX_DEPTH);
	EXPECT_EQ(compact(nested(JSON_MAX_DEPTH + 1, '[', ']').c_str()), "(fail)");
	std::string objects;
	for (int i = 0; i < JSON_MAX_DEPTH + 1; i++)
		objects += "{\"a\":";
	objects += "1" + std::string(JSON_MAX_DEPTH + 1, '}');
	EXPECT_EQ(compact(objects.c_str()), "(fail)");
	EXPECT_EQ(compact(std::string(200000, '[').c_str()), "(fail)"); // no stack exhaustion
}

// A tree built by code may nest far deeper than the reader takes: both forms
// print it, and it is deleted, without a stack frame per level.
TEST_F(Json, DeepTreesPrintAndDelete)
{
	struct Case {
		int objects;
		int depth;
		int formatted;
	};
	// A formatted object tree indents each level: its text grows with the
	// square of the depth, so it is printed less deep.
	const Case cases[] = {{0, 20000, 0}, {0, 20000, 1}, {1, 20000, 0}, {1, 1500, 1}};
	for (const Case &c : cases) {
		JsonItem *root = c.objects ? jsonCreateObject() : jsonCreateArray();
		JsonItem *cur = root;
		for (int i = 1; i < c.depth; i++) {
			JsonItem *next = c.objects ? jsonCreateObject() : jsonCreateArray();
			if (c.objects)
				jsonAddItemToObject(cur, "k", next);
			else
				jsonAddItemToArray(cur, next);
			cur = next;
		}
		if (c.objects)
			jsonAddItemToObject(cur, "v", jsonCreateNumber(7));
		else
			jsonAddItemToArray(cur, jsonCreateNumber(7));
		std::string want;
		for (int d = 0; d < c.depth; d++) {
			if (!c.objects)
				want += "[";
			else if (c.formatted)
				want += "{\n" + std::string((size_t)d + 1, '\t') + (d + 1 < c.depth ? "\"k\":\t" : "\"v\":\t");
			else
				want += d + 1 < c.depth ? "{\"k\":" : "{\"v\":";
		}
		want += "7";
		for (int d = c.depth - 1; d >= 0; d--) {
			if (c.objects && c.formatted)
				want += "\n" + std::string((size_t)d, '\t');
			want += c.objects ? "}" : "]";
		}
		std::string got = take(c.formatted ? jsonPrint(root) : jsonPrintUnformatted(root));
		EXPECT_TRUE(got == want) << c.objects << " " << c.depth << " " << c.formatted << ": " << got.size()
								 << " bytes, " << want.size() << " due";
		jsonDelete(root);
	}
}

TEST_F(Json, EditsKeepSiblingsLinked)
{
	JsonItem *root = jsonParse("{\"a\":1,\"b\":[1,2],\"c\":3,\"B\":4}");
	ASSERT_TRUE(root);
	JsonItem *b = jsonDetachItemFromObject(root, "B"); // the first "b"
	ASSERT_TRUE(b);
	EXPECT_EQ(JSON_KIND(b), JSON_ARRAY);
	EXPECT_EQ(b->next, nullptr);
	EXPECT_EQ(b->prev, nullptr);
	JsonItem *a = jsonGetObjectItem(root, "a"), *c = jsonGetObjectItem(root, "c");
	EXPECT_EQ(a->next, c);
	EXPECT_EQ(c->prev, a);
	jsonDelete(b);
	EXPECT_EQ(take(jsonPrintUnformatted(root)), "{\"a\":1,\"c\":3,\"B\":4}");

	jsonDeleteItemFromObject(root, "a"); // the first member
	EXPECT_EQ(root->child, c);
	EXPECT_EQ(c->prev, nullptr);
	jsonDeleteItemFromObject(root, "B"); // the last member
	EXPECT_EQ(c->next, nullptr);
	EXPECT_EQ(take(jsonPrintUnformatted(root)), "{\"c\":3}");
	EXPECT_EQ(jsonDetachItemFromObject(root, "zz"), nullptr);

	JsonItem *replacement = jsonCreateString("r");
	jsonReplaceItemInObject(root, "C", replacement);
	EXPECT_EQ(take(jsonPrintUnformatted(root)), "{\"C\":\"r\"}");
	JsonItem *kept = jsonCreateNull();
	jsonReplaceItemInObject(root, "nothing", kept); // nothing found: the item stays ours
	EXPECT_EQ(kept->name, nullptr);
	jsonAddItemToObject(root, "k", kept);
	jsonAddItemToObject(root, "k", jsonCreateTrue()); // duplicates allowed
	EXPECT_EQ(take(jsonPrintUnformatted(root)), "{\"C\":\"r\",\"k\":null,\"k\":true}");
	jsonDelete(root);

	JsonItem *array = jsonParse("[0,1,2,3]");
	jsonDeleteItemFromArray(array, 1);
	jsonReplaceItemInArray(array, 0, jsonCreateString("z"));
	jsonReplaceItemInArray(array, 2, jsonCreateFalse()); // the last
	JsonItem *stray = jsonCreateTrue();
	jsonReplaceItemInArray(array, 9, stray);
	EXPECT_EQ(take(jsonPrintUnformatted(array)), "[\"z\",2,false]");
	JsonItem *mid = jsonGetArrayItem(array, 1);
	EXPECT_EQ(mid->prev, array->child);
	EXPECT_EQ(mid->next->prev, mid);
	JsonItem *last = jsonDetachItemFromArray(array, 2);
	EXPECT_EQ(mid->next, nullptr);
	EXPECT_EQ(jsonDetachItemFromArray(array, 5), nullptr);
	jsonDelete(last);
	jsonDelete(stray);
	jsonDelete(array);
}

TEST_F(Json, ReferencesOwnOnlyTheirName)
{
	JsonItem *shared = jsonParse("{\"x\":[1,2],\"s\":\"text\"}");
	JsonItem *holder = jsonCreateArray();
	jsonAddItemReferenceToArray(holder, shared);
	JsonItem *obj = jsonCreateObject();
	jsonAddItemReferenceToObject(obj, "ref", jsonGetObjectItem(shared, "s"));
	EXPECT_EQ(take(jsonPrintUnformatted(holder)), "[{\"x\":[1,2],\"s\":\"text\"}]");
	EXPECT_EQ(take(jsonPrintUnformatted(obj)), "{\"ref\":\"text\"}");
	EXPECT_STREQ(jsonGetObjectItem(shared, "s")->name, "s"); // the original keeps its name
	jsonDelete(holder);
	// a reference set in place forgets, never frees, what it pointed at
	jsonSetInt64(obj->child, 5);
	EXPECT_EQ(take(jsonPrintUnformatted(obj)), "{\"ref\":5}");
	jsonDelete(obj);
	EXPECT_EQ(take(jsonPrintUnformatted(shared)), "{\"x\":[1,2],\"s\":\"text\"}");
	jsonDelete(shared);
}

TEST_F(Json, SettersEmptyTheItemAndKeepItsPlace)
{
	JsonItem *root = jsonParse("[1,{\"deep\":[1,2,3]},\"s\",4]");
	JsonItem *obj = jsonGetArrayItem(root, 1);
	jsonSetString(obj, "now text");
	EXPECT_EQ(obj->child, nullptr);
	EXPECT_EQ(take(jsonPrintUnformatted(root)), "[1,\"now text\",\"s\",4]");
	JsonItem *s = jsonGetArrayItem(root, 2);
	jsonSetString(s, s->valueString); // from its own text
	EXPECT_STREQ(s->valueString, "s");
	jsonSetInt64(s, -9);
	EXPECT_EQ(s->valueString, nullptr);
	EXPECT_EQ(s->valueDouble, -9.0);
	JsonItem *one = root->child;
	jsonSetString(one, "t");
	EXPECT_EQ(one->valueInt, 1); // the number sides stay
	EXPECT_EQ(take(jsonPrintUnformatted(root)), "[\"t\",\"now text\",-9,4]");
	jsonDelete(root);

	const int ints[] = {1, -2};
	const float floats[] = {0.5f};
	const double doubles[] = {1e12, 0.25};
	const char *texts[] = {"a", "b\"c"};
	JsonItem *arrays = jsonCreateArray();
	jsonAddItemToArray(arrays, jsonCreateIntArray(ints, 2));
	jsonAddItemToArray(arrays, jsonCreateFloatArray(floats, 1));
	jsonAddItemToArray(arrays, jsonCreateDoubleArray(doubles, 2));
	jsonAddItemToArray(arrays, jsonCreateStringArray(texts, 2));
	jsonAddItemToArray(arrays, jsonCreateIntArray(ints, 0));
	EXPECT_EQ(take(jsonPrintUnformatted(arrays)), "[[1,-2],[0.500000],[1000000000000,0.250000],[\"a\",\"b\\\"c\"],[]]");
	EXPECT_STREQ(jsonTypeName(JSON_NULL), "NULL");
	EXPECT_STREQ(jsonTypeName(JSON_OBJECT), "Object");
	EXPECT_STREQ(jsonTypeName(7), "Unknown");
	EXPECT_STREQ(jsonTypeName(-1), "Unknown");
	jsonDelete(arrays);
}

TEST_F(Json, AllocationFailuresFreeEverything)
{
	const char *sample = "{\"a\":[1,2.5,\"x\",{\"b\":null,\"c\":[true,false]}],\"d\":{},\"e\":\"\\u00e9\"}";
	std::string many = "[";
	for (int i = 0; i < 40; i++)
		many += std::string(i ? "," : "") + sample;
	many += "]";
	JsonItem *root = jsonParse(many.c_str()); // a text that needs several buffers
	ASSERT_TRUE(root);
	int live = gLive;
	for (int formatted = 0; formatted < 2; formatted++) {
		gAllocs = 0;
		std::string good = take(formatted ? jsonPrint(root) : jsonPrintUnformatted(root));
		int total = gAllocs;
		ASSERT_GE(total, 4);
		for (int k = 1; k <= total; k++) {
			gAllocs = 0;
			gFailAt = k;
			char *text = formatted ? jsonPrint(root) : jsonPrintUnformatted(root);
			gFailAt = 0;
			EXPECT_EQ(text, nullptr) << "allocation " << k;
			jsonFree(text);
			EXPECT_EQ(gLive, live) << "allocation " << k;
		}
		EXPECT_EQ(take(formatted ? jsonPrint(root) : jsonPrintUnformatted(root)), good);
	}
	jsonDelete(root);

	// the same for the parse: null and nothing left
	gAllocs = 0;
	jsonDelete(jsonParse(sample));
	int total = gAllocs;
	for (int k = 1; k <= total; k++) {
		gAllocs = 0;
		gFailAt = k;
		JsonItem *r = jsonParse(sample);
		gFailAt = 0;
		EXPECT_EQ(r, nullptr) << "allocation " << k;
		jsonDelete(r);
		EXPECT_EQ(gLive, 0) << "allocation " << k;
	}
}

TEST_F(Json, NoHooksNoMemory)
{
	jsonInitHooks(nullptr);
	EXPECT_EQ(jsonParse("[1]"), nullptr);
	EXPECT_EQ(jsonCreateObject(), nullptr);
	JsonHooks onlyMalloc = {countingMalloc, nullptr};
	jsonInitHooks(&onlyMalloc);
	JsonItem *item = jsonCreateNull();
	ASSERT_TRUE(item);
	jsonDelete(item); // no free hook: nothing is freed
	EXPECT_EQ(gLive, 1);
	gLive = 0;
	free(item);
}

// Random and cut inputs: nothing crashes, nothing leaks, and whatever parses
// prints into text that parses again (numbers too large for a double print
// as the printf engine's "inf" and are left out of that check).
TEST_F(Json, BoundedRandomInput)
{
	const char *samples[] = {
		"{\"a\":[1,2.5,-3e-4,\"x\\u00e9\\uD83D\\uDE00\\n\"],\"b\":{\"c\":null,\"d\":true,\"e\":false},\"f\":[]}",
		"[\"\\uD800\",\"\\uDC00\",\"\\uD800\\u0041\",\"\\u12\",\"\\q\\\\\\/\",\"\\uFFFF\\u0000z\"]",
		"[18446744073709551616123, -9223372036854775809, 1e308, 1e309, -1e-400, 0.0000001, 123456789012.5]",
		"{\"id\":\"__FOO__\",\"method\":\"m\",\"params\":{\"0\":1,\"x\":[{\"y\":[[[]]]}]}}",
	};
	const char alphabet[] = "{}[],:\"\\u0123456789abcdefABCDEF.eE+- \t\n\x01\x7f\xc3\xa9nulltruefalse";
	uint32_t seed = 2026;
	auto next = [&seed](uint32_t n) {
		seed = seed * 1664525u + 1013904223u;
		return (seed >> 8) % n;
	};
	int parsed = 0;
	auto check = [&parsed](const std::string &text) {
		JsonItem *root = jsonParse(text.c_str());
		if (!root)
			return;
		parsed++;
		for (int formatted = 0; formatted < 2; formatted++) {
			std::string printed = take(formatted ? jsonPrint(root) : jsonPrintUnformatted(root));
			ASSERT_NE(printed, "(null)") << text;
			if (printed.find("inf") != std::string::npos || printed.find("nan") != std::string::npos)
				continue;
			JsonItem *again = jsonParse(printed.c_str());
			EXPECT_TRUE(again) << text << " -> " << printed;
			jsonDelete(again);
		}
		jsonDelete(root);
	};
	for (const char *sample : samples) {
		std::string s = sample;
		for (size_t cut = 0; cut <= s.size(); cut++)
			check(s.substr(0, cut));
	}
	for (int round = 0; round < 100000; round++) {
		std::string s = samples[next(sizeof(samples) / sizeof(samples[0]))];
		int edits = 1 + (int)next(4);
		for (int e = 0; e < edits; e++) {
			size_t at = next((uint32_t)s.size());
			char c = alphabet[next(sizeof(alphabet) - 1)];
			switch (next(3)) {
			case 0: s[at] = c; break;
			case 1: s.insert(at, 1, c); break;
			default: s.erase(at, 1); break;
			}
			if (s.empty())
				s = "[";
		}
		check(s);
	}
	for (int depth = 500; depth <= 520; depth++) {
		std::string s;
		for (int i = 0; i < depth; i++)
			s += next(2) ? "[" : "{\"k\":";
		check(s + "1");
	}
	EXPECT_GT(parsed, 1000);
}

// The printer's output for strings by its rules, byte by byte: every byte
// value inside runs that start at each place of a 16-byte block and end at
// each length, so the scan's block edges fall everywhere.
TEST_F(Json, StringsPrintByTheRulesAtEveryAlignment)
{
	auto reference = [](const std::string &t) {
		std::string e = "\"";
		for (unsigned char c : t) {
			const char *esc = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == 8 ? "\\b" : c == 9 ? "\\t" : c == 10 ? "\\n"
				: c == 12 ? "\\f" : c == 13 ? "\\r" : nullptr;
			if (esc)
				e += esc;
			else if (c >= 32)
				e += (char)c;
		}
		return e + "\"";
	};
	int checked = 0;
	for (int start = 0; start < 16; start++) {
		for (int len = 1; len <= 40; len++) {
			for (int special = 1; special < 256; special += (special < 40 || special > 90) ? 1 : 3) {
				std::string t;
				for (int i = 0; i < len; i++)
					t += (char)(i == len / 2 || i == len - 1 ? special : 'a' + (i + start) % 26);
				// Placed at start within an aligned block of a larger buffer.
				std::string storage(96, '\0');
				size_t offset = (16 - ((uintptr_t)storage.data() & 15)) % 16 + (size_t)start;
				memcpy(&storage[offset], t.c_str(), t.size() + 1);
				JsonItem *s = jsonCreateString(storage.c_str() + offset);
				ASSERT_EQ(take(jsonPrintUnformatted(s)), reference(t)) << start << " " << len << " " << special;
				jsonDelete(s);
				checked++;
			}
		}
	}
	EXPECT_GT(checked, 50000);
}

// Integers print as "%I64d" does, across the 32-bit boundary and both ends.
TEST_F(Json, IntegersPrintAsTheFormatterDoes)
{
	const int64_t values[] = {0, 1, -1, 9, 10, -10, 99, 100, 12345, 2147483647, -2147483647 - 1, 4294967295LL,
		4294967296LL, -4294967295LL, -4294967296LL, 42949672950LL, 999999999999LL, 1000000000000LL,
		INT64_MAX, INT64_MIN, INT64_MIN + 1, 1152921504606846976LL, 5000000000LL, -5000000001LL, 10000000000LL,
		1000000007000000007LL, 4294967296000000001LL, -1000000000000000000LL, 999999999999999999LL};
	JsonItem *n = jsonCreateNumber(0);
	for (int64_t v : values) {
		char want[32];
		quick_sprintf(want, sizeof(want), "%I64d", v);
		jsonSetInt64(n, v);
		EXPECT_EQ(take(jsonPrintUnformatted(n)), want) << want;
	}
	jsonDelete(n);
}

// A long array of texts of every short length (plain and with escapes) and
// numbers prints as a reference writer puts it, whatever sizes the output
// buffer passes through on the way.
TEST_F(Json, LongPrintsMatchAReferenceWriterAcrossBufferGrowth)
{
	for (int count : {1, 7, 60, 300, 2500}) {
		JsonItem *array = jsonCreateArray();
		std::string want = "[";
		for (int i = 0; i < count; i++) {
			if (i)
				want += ",";
			if (i % 3 == 2) {
				int64_t v = ((int64_t)i * 1000000007LL) * (i % 2 ? -1 : 1) * (i % 5 == 0 ? 1000003 : 1);
				char digits[32];
				quick_sprintf(digits, sizeof(digits), "%I64d", v);
				JsonItem *n = jsonCreateNumber(0);
				jsonSetInt64(n, v);
				jsonAddItemToArray(array, n);
				want += digits;
				continue;
			}
			std::string t;
			std::string e = "\"";
			for (int k = 0; k < i % 41; k++) {
				char c = (char)('a' + (i + k) % 26);
				if (i % 4 == 1 && k == (i % 7))
					c = k % 2 ? '"' : '\n';
				t += c;
				e += c == '"' ? "\\\"" : c == '\n' ? "\\n" : std::string(1, c);
			}
			jsonAddItemToArray(array, jsonCreateString(t.c_str()));
			want += e + "\"";
		}
		want += "]";
		EXPECT_EQ(take(jsonPrintUnformatted(array)), want) << count;
		jsonDelete(array);
	}
}
