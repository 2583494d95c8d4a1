// Struct history: time weighting (the first sample weighs nothing), the
// number forms of the CSV rows, the header of a new file only, removed
// records written once, the skipped and refused columns; struct arithmetic
// by operation, constant sources, integer division by zero and the array
// and colour rules.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "earray.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "memtrack.h"
#include "structhist.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "timing.h"

// HistEnv below sets this to 7 before the first test of this file runs.
extern int giCurAutoRunStep;

namespace {

// GoogleTest calls SetUp once, ahead of all tests, so the tests can use earrays and text parser
// value classes without preparing them themselves.
struct HistEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
	}
};
// Initialising this constant registers the environment during static initialisation, before main
// can start the tests. GoogleTest takes ownership of the object, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new HistEnv);

// Serves both as the nested struct of Stats and Nums and as a small record of its own, with one
// whole number and one float column.
struct Inner {
	int depth;
	float width;
};
struct Stats {
	int hits;
	float load; // PERCENT
	uint8_t flag;
	int16_t small;
	int64_t big;
	char *who;
	int address; // IP: not averaged
	int alias;   // redundant name of hits
	Inner inner;
	int pair[2]; // fixed array: refused
};
// clang-format off
ParseTable parse_Inner[] = {
	{ "Inner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Inner), 0, NULL, 0, NULL },
	{ "depth", TOK_INT_X, offsetof(Inner, depth), 0, NULL, 0, NULL },
	{ "width", TOK_F32_X, offsetof(Inner, width), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The expected header further down shows what becomes of these rows: inner is flattened into depth
// and width, while address and alias get no column. The alias row holds the offset of hits, so the
// table never reaches the member called alias.
ParseTable parse_Stats[] = {
	{ "Stats", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Stats), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "hits",    TOK_INT_X, offsetof(Stats, hits), 0, NULL, 0, NULL },
	{ "load",    TOK_F32_X, offsetof(Stats, load), 0, NULL, TOK_FORMAT_PERCENT, NULL },
	{ "flag",    TOK_U8_X, offsetof(Stats, flag), 0, NULL, 0, NULL },
	{ "small",   TOK_INT16_X, offsetof(Stats, small), 0, NULL, 0, NULL },
	{ "big",     TOK_INT64_X, offsetof(Stats, big), 0, NULL, 0, NULL },
	{ "who",     TOK_STRING_X | TOK_INDIRECT, offsetof(Stats, who), 0, NULL, 0, NULL },
	{ "address", TOK_INT_X, offsetof(Stats, address), 0, NULL, TOK_FORMAT_IP, NULL },
	{ "alias",   TOK_INT_X | TOK_REDUNDANTNAME, offsetof(Stats, hits), 0, NULL, 0, NULL },
	{ "inner",   TOK_STRUCT_X, offsetof(Stats, inner), sizeof(Inner), parse_Inner, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

uint32_t at(double seconds)
{
	// Turns a moment in seconds into timer ticks. The cast cuts off a fraction of a tick, which is
	// why measured times are compared with a tolerance.
	return (uint32_t)(seconds * timerCpuSpeed());
}

// The process id keeps two runs started in the same directory from writing into each other's
// files.
std::string folderFor(const char *tag)
{
	return "hk_sh_" + std::to_string(GetCurrentProcessId()) + "/" + tag;
}

std::string csvOf(const std::string &folder, const char *name)
{
	return hkReadWholeFile(("./" + folder + "/" + name + ".csv").c_str(), "<missing>");
}

// The lines of a CSV file with their date fields cut out.
std::vector<std::string> rowsOf(const std::string &text)
{
	std::vector<std::string> rows;
	size_t start = 0;
	// A newline at the very end leaves start equal to the size, so no empty last row is added. A
	// last line without a newline is still pushed, and the break below then ends the loop.
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
		// The file is read with its carriage returns in place, so they are taken off before rows
		// are compared.
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		// A header starts with the literal "Date" field and is kept whole. In a data row the
		// quoted first field changes from run to run, so it is replaced: "x",4,0, becomes D,4,0,
		// because close + 2 steps over the closing quote and the comma.
		if (line.rfind("\"Date\",", 0) != 0 && line.size() > 2 && line[0] == '"') {
			size_t close = line.find("\",", 1);
			line = "D," + line.substr(close + 2);
		}
		rows.push_back(line);
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return rows;
}

// Removes the test's folder, and the run's folder once it is empty.
void removeTree(const std::string &dir)
{
	hkClearFolder(dir + "/");
	// RemoveDirectoryA deletes empty directories only, so the files have to be cleared first. For
	// the same reason the next call, on the parent path, fails harmlessly while another test's
	// folder is still there.
	RemoveDirectoryA(dir.c_str());
	RemoveDirectoryA(dir.substr(0, dir.rfind('/')).c_str());
}

TEST(StructHist, FirstSampleWeighsNothingAndRowsAverageOverTime)
{
	std::string folder = folderFor("avg");
	Stats s = {};
	StructHist *sh = shCreate(parse_Stats, "avg");
	// These values differ from the later ones on purpose: if the first sample had weight, 1000
	// would pull the average of hits far away from 2.5.
	s.hits = 1000; // before the first interval: never counted
	s.load = 0.5f;
	shSample(sh, &s, at(1));
	EXPECT_EQ(sh->totalTime, 0.0f);
	s.hits = 2;
	// The row is marked as a percentage, so 0.25 has to appear in the file as 25.
	s.load = 0.25f; // 25 in percent
	s.flag = 1;
	s.small = -3;
	// Needs more than 32 bits, yet as a power of two it fits a float exactly, so the written
	// 8589934592 shows no rounding.
	s.big = 1ll << 33;
	s.who = StructAllocString("first");
	// A value other than zero, so that the column would be noticed in the row if it were averaged
	// after all.
	s.address = 0x7F000001;
	s.inner.depth = 4;
	s.inner.width = 0.5f;
	// A sample credits its values to the interval that ends with it: hits 2 counts for the seconds
	// from 1 to 3, and hits 3 for those from 3 to 5.
	shSample(sh, &s, at(3));
	s.hits = 3;
	StructFreeString(s.who);
	// Strings cannot be averaged; the row is expected to hold the text of the latest sample.
	s.who = StructAllocString("second");
	shSample(sh, &s, at(5));
	EXPECT_NEAR(sh->totalTime, 4.0f, 1e-3);
	shWriteCSV(sh, folder.c_str());
	// hits (2*2 + 3*2) / 4; load 25 all along; flag and depth constant; small
	// -3; the 64-bit value through a float; width 0.5 with decimals.
	EXPECT_EQ(rowsOf(csvOf(folder, "avg")),
		(std::vector<std::string>{
			"\"Date\",\"hits\",\"load\",\"flag\",\"small\",\"big\",\"who\",\"depth\",\"width\",",
			"D,2.500000,25,1,-3,8589934592,\"second\",4,0.500000,",
		}));
	shDestroy(sh);
	removeTree("hk_sh_" + std::to_string(GetCurrentProcessId()) + "/avg");
}

// Values whose fraction is within a thousandth of a whole number are written
// as whole numbers.
TEST(StructHist, NearlyWholeAveragesLoseTheirDecimals)
{
	// The distance to the nearest whole number decides: 2.9995 is 0.0005 below 3 and becomes 3,
	// while 2.002 is 0.002 above 2 and keeps six decimals. The negative cases check the same rule
	// below zero.
	struct Case {
		float value;
		const char *written;
	} cases[] = {
		{2.0f, "2,"}, {2.0005f, "2,"}, {2.9995f, "3,"}, {-4.0f, "-4,"}, {-1.9995f, "-2,"},
		{2.002f, "2.002000,"}, {0.5f, "0.500000,"}, {-0.25f, "-0.250000,"},
	};
	std::string folder = folderFor("whole");
	for (const Case &c : cases) {
		Inner in = {0, c.value};
		StructHist *sh = shCreate(parse_Inner, "whole");
		// Two samples are needed, as the first has no weight. With the value unchanged between
		// them, the average is the value itself.
		shSample(sh, &in, at(1));
		shSample(sh, &in, at(3));
		shWriteCSV(sh, folder.c_str());
		std::vector<std::string> rows = rowsOf(csvOf(folder, "whole"));
		// The cases append to one file, so the last row belongs to the current case. At least two
		// rows means that it is not the header.
		ASSERT_GE(rows.size(), 2u);
		EXPECT_EQ(rows.back(), std::string("D,0,") + c.written) << c.value;
		shDestroy(sh);
	}
	removeTree("hk_sh_" + std::to_string(GetCurrentProcessId()) + "/whole");
}

TEST(StructHist, HeaderOnlyWhenTheFileIsCreated)
{
	std::string folder = folderFor("head");
	Inner in = {1, 0};
	StructHist *sh = shCreate(parse_Inner, "head");
	for (int pass = 0; pass < 3; pass++) {
		// The passes sample at seconds 1 and 2, 3 and 4, 5 and 6. Thanks to shClear each period
		// starts afresh and lasts one second.
		shSample(sh, &in, at(1 + 2 * pass));
		shSample(sh, &in, at(2 + 2 * pass));
		shWriteCSV(sh, folder.c_str());
		shClear(sh);
	}
	// Lines end as the text mode writes them.
	std::string raw = csvOf(folder, "head");
	size_t crlf = 0;
	for (size_t p = raw.find("\r\n"); p != std::string::npos; p = raw.find("\r\n", p + 2))
		crlf++;
	// One header and three data rows. The count of bare newlines below must be equal, which proves
	// that each newline has its carriage return.
	EXPECT_EQ(crlf, 4u);
	EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 4);
	EXPECT_EQ(rowsOf(csvOf(folder, "head")),
		(std::vector<std::string>{"\"Date\",\"depth\",\"width\",", "D,1,0,", "D,1,0,", "D,1,0,"}));
	shDestroy(sh);
	removeTree("hk_sh_" + std::to_string(GetCurrentProcessId()) + "/head");
}

TEST(StructHist, CollectionsWriteRemovedRecordsOnce)
{
	std::string folder = folderFor("coll");
	StructHistCollection *c = shCreateCollection(folder.c_str());
	Inner a = {10, 0}, b = {20, 0};
	// The struct's address identifies the record in later calls, and the last argument names its
	// CSV file.
	shSampleStruct(&c, &a, parse_Inner, at(1), "a");
	shSampleStruct(&c, &b, parse_Inner, at(1), "b");
	shSampleStruct(&c, &a, parse_Inner, at(2), "a");
	b.depth = 30;
	// Removal takes a closing sample, so the new depth must be set before the call. The 20 of the
	// first sample has no weight and does not show in the row.
	shRemove(c, &b, at(3)); // b: 30 for 2 seconds
	shRemove(c, &b, at(4)); // no record any more: nothing
	a.depth = 12;
	// The pass samples a itself at second 4 before writing: (10 * 1 + 12 * 2) / 3 = 11.333333.
	shWriteAll(c, at(4)); // a: 10 for 1 s, 12 for 2 s
	EXPECT_EQ(rowsOf(csvOf(folder, "a")),
		(std::vector<std::string>{"\"Date\",\"depth\",\"width\",", "D,11.333333,0,"}));
	EXPECT_EQ(rowsOf(csvOf(folder, "b")),
		(std::vector<std::string>{"\"Date\",\"depth\",\"width\",", "D,30,0,"}));
	// b comes back as a new struct record; the removed one is gone.
	b.depth = 7;
	// The same address starts a new record at second 4. The next pass therefore writes 7 for two
	// seconds and does not repeat the row with 30.
	shSampleStruct(&c, &b, parse_Inner, at(4), "b");
	// The next period of a started at the pass: only its values from then count.
	a.depth = 1;
	shWriteAll(c, at(6));
	EXPECT_EQ(rowsOf(csvOf(folder, "a")),
		(std::vector<std::string>{"\"Date\",\"depth\",\"width\",", "D,11.333333,0,", "D,1,0,"}));
	EXPECT_EQ(rowsOf(csvOf(folder, "b")),
		(std::vector<std::string>{"\"Date\",\"depth\",\"width\",", "D,30,0,", "D,7,0,"}));
	// A record sampled once has no period yet: its values are written as 0.
	Inner fresh = {5, 5.0f};
	shSampleStruct(&c, &fresh, parse_Inner, at(6), "fresh");
	shWriteAll(c, at(6));
	EXPECT_EQ(rowsOf(csvOf(folder, "fresh")),
		(std::vector<std::string>{"\"Date\",\"depth\",\"width\",", "D,0,0,"}));
	shPurgeRemoved(c);
	shDestroyCollection(c);
	removeTree("hk_sh_" + std::to_string(GetCurrentProcessId()) + "/coll");
}

TEST(StructHist, ArrayColumnsAreRefused)
{
	struct Arr {
		int n;
		int pair[2];
	};
	// clang-format off
	ParseTable parse_Arr[] = {
		{ "Arr", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Arr), 0, NULL, 0, NULL },
		{ "n",    TOK_INT_X, offsetof(Arr, n), 0, NULL, 0, NULL },
		{ "pair", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Arr, pair), 2, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	HkAssertRecorder rec;
	Arr a = {3, {1, 2}};
	StructHist *sh = shCreate(parse_Arr, "arr");
	shSample(sh, &a, at(1));
	shSample(sh, &a, at(2));
	// One array column reported in each of two samples.
	EXPECT_EQ(rec.contains("shSampleInternal is not compatible with array fields"), 2);
	// Accumulators are indexed by table row, and row 0 is the table's own entry, so n is at 1. The
	// value is a sum over time, not yet an average: 3 for one second.
	EXPECT_EQ(sh->accumulators[1].value, 3.0f);
	EXPECT_EQ(sh->accumulators[2].value, 0.0f);
	// Clears the two sampling reports so that the next check sees what shDestroy raises.
	rec.clear();
	shDestroy(sh);
	EXPECT_EQ(rec.contains("shFreeSampleData is not compatible with array fields"), 1);
}

// ---- arithmetic ------------------------------------------------------------------------------

struct Nums {
	uint8_t u8;
	int16_t i16;
	int i32;
	int64_t i64;
	float f;
	Inner inner;
	int fixed[2];
	// Stays null in most operation tests, which also covers an array without elements: it must
	// pass without a report.
	int *list;
};
// clang-format off
ParseTable parse_Nums[] = {
	{ "Nums", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Nums), 0, NULL, 0, NULL },
	{ "u8",    TOK_U8_X, offsetof(Nums, u8), 0, NULL, 0, NULL },
	{ "i16",   TOK_INT16_X, offsetof(Nums, i16), 0, NULL, 0, NULL },
	{ "i32",   TOK_INT_X, offsetof(Nums, i32), 0, NULL, 0, NULL },
	{ "i64",   TOK_INT64_X, offsetof(Nums, i64), 0, NULL, 0, NULL },
	{ "f",     TOK_F32_X, offsetof(Nums, f), 0, NULL, 0, NULL },
	{ "inner", TOK_STRUCT_X, offsetof(Nums, inner), sizeof(Inner), parse_Inner, 0, NULL },
	{ "fixed", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(Nums, fixed), 2, NULL, 0, NULL },
	{ "list",  TOK_INT_X | TOK_EARRAY, offsetof(Nums, list), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct NumsText {
	int u8, i16, i32;
	long long i64;
	float f;
	int depth;
	float width;
	int fixed0, fixed1;
};

NumsText textOf(const Nums &n)
{
	// Widening u8 and i16 to int makes a failed comparison print them as numbers. The list is left
	// out and checked by its own test.
	return {n.u8, n.i16, n.i32, (long long)n.i64, n.f, n.inner.depth, n.inner.width, n.fixed[0], n.fixed[1]};
}

bool operator==(const NumsText &a, const NumsText &b)
{
	return !memcmp(&a, &b, sizeof(a));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NumsText.
std::ostream &operator<<(std::ostream &o, const NumsText &t)
{
	return o << t.u8 << " " << t.i16 << " " << t.i32 << " " << t.i64 << " " << t.f << " " << t.depth << " " << t.width
			 << " " << t.fixed0 << " " << t.fixed1;
}

TEST(StructHistOperation, EveryOperationOnEveryNumberKind)
{
	const Nums dest = {200, -7, 100, 1ll << 40, 1.5f, {9, 2.0f}, {6, -6}, nullptr};
	const Nums src = {100, 2, -3, 3, 0.5f, {2, 4.0f}, {0, 4}, nullptr};
	// Results are cut to the column's type. In u8, 200 + 100 = 300 wraps to 44 and 200 * 100 =
	// 20000 wraps to 32. Division truncates towards zero: -7 / 2 gives -3. The lerp halfway from
	// 100 to -3 is 48.5 and gives 48, and for i64 the small 3 is lost at float precision.
	struct Case {
		int op;
		NumsText expected;
	} cases[] = {
		{SH_OP_ADD, {44, -5, 97, (1ll << 40) + 3, 2.0f, 11, 6.0f, 6, -2}}, // u8 wraps at its width
		{SH_OP_MIN, {100, -7, -3, 3, 0.5f, 2, 2.0f, 0, -6}},
		{SH_OP_MAX, {200, 2, 100, 1ll << 40, 1.5f, 9, 4.0f, 6, 4}},
		// Integer division by 0 (fixed[0]) leaves the element as it was.
		{SH_OP_DIV, {2, -3, -33, (1ll << 40) / 3, 3.0f, 4, 0.5f, 6, -1}},
		{SH_OP_MUL, {32, -14, -300, 3ll << 40, 0.75f, 18, 8.0f, 0, -24}},
		{SH_OP_LERP, {150, -2, 48, 1ll << 39, 1.0f, 5, 3.0f, 3, -1}},
	};
	// The lerp factor is module state rather than an argument, so it must be set before the call;
	// 0.5 is the midpoint.
	shSetOperationFloat(0.5f);
	for (const Case &c : cases) {
		Nums d = dest;
		HkAssertRecorder rec;
		shDoOperation(c.op, parse_Nums, &d, &src);
		EXPECT_EQ(textOf(d), c.expected) << "operation " << c.op;
		EXPECT_EQ(rec.count(), 0) << "operation " << c.op;
	}
}

TEST(StructHistOperation, ConstantSources)
{
	const Nums dest = {10, 10, 10, 10, 10.0f, {10, 10.0f}, {10, 20}, nullptr};
	// Both constants are set at once with different values, so each result below reveals which one
	// the source argument selected.
	shSetOperationInt(3);
	shSetOperationFloat(2.5f);
	Nums d = dest;
	shDoOperation(SH_OP_ADD, parse_Nums, &d, SH_SOURCE_CONST_INT);
	EXPECT_EQ(textOf(d), (NumsText{13, 13, 13, 13, 13.0f, 13, 13.0f, 13, 23}));
	d = dest;
	// The float constant is truncated for integer columns.
	shDoOperation(SH_OP_MUL, parse_Nums, &d, SH_SOURCE_CONST_FLOAT);
	EXPECT_EQ(textOf(d), (NumsText{20, 20, 20, 20, 25.0f, 20, 25.0f, 20, 40}));
	shSetOperationInt(0);
	d = dest;
	shDoOperation(SH_OP_DIV, parse_Nums, &d, SH_SOURCE_CONST_INT);
	// An integer divided by the constant 0 stays as it was, both in a single field and in an array
	// element.
	EXPECT_EQ(textOf(d).i32, 10);
	EXPECT_EQ(textOf(d).fixed1, 20);
}

TEST(StructHistOperation, ValueArraysTakeTheShorterCount)
{
	Nums d = {}, s = {};
	for (int v : {1, 2, 3})
		ea32Push(&d.list, v);
	for (int v : {10, 20})
		ea32Push(&s.list, v);
	HkAssertRecorder rec;
	shDoOperation(SH_OP_ADD, parse_Nums, &d, &s);
	// The mismatch is reported once but does not stop the operation: the two common elements are
	// added and the third keeps its 3.
	EXPECT_EQ(rec.contains("shDoOperation called with earrays with mismatched sizes"), 1);
	EXPECT_EQ(std::vector<int>(d.list, d.list + 3), (std::vector<int>{11, 22, 3}));
	rec.clear();
	// A constant has no count to mismatch, so this time all three elements are doubled.
	shSetOperationInt(2);
	shDoOperation(SH_OP_MUL, parse_Nums, &d, SH_SOURCE_CONST_INT);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(std::vector<int>(d.list, d.list + 3), (std::vector<int>{22, 44, 6}));
	ea32Destroy(&d.list);
	ea32Destroy(&s.list);
}

TEST(StructHistOperation, PointerArraysAreNeverOperatedOn)
{
	struct Holder {
		int n;
		Inner **items;
		char **names;
	};
	// clang-format off
	ParseTable parse_Holder[] = {
		{ "Holder", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Holder), 0, NULL, 0, NULL },
		{ "n",     TOK_INT_X, offsetof(Holder, n), 0, NULL, 0, NULL },
		{ "items", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(Holder, items), sizeof(Inner), parse_Inner, 0, NULL },
		{ "names", TOK_STRING_X | TOK_EARRAY | TOK_INDIRECT, offsetof(Holder, names), 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	Inner one = {1, 1.0f};
	Inner *list[] = {&one};
	// Both pointer arrays are null on both sides, so the refusal comes from the kind of column and
	// not from its contents.
	Holder d = {1, nullptr, nullptr}, s = {2, nullptr, nullptr};
	(void)list;
	HkAssertRecorder rec;
	shDoOperation(SH_OP_ADD, parse_Holder, &d, &s);
	EXPECT_EQ(d.n, 3);
	// One report each for items and names; the number column before them is still added.
	EXPECT_EQ(rec.contains("shDoOperation is not compatible with earray fields"), 2);
	rec.clear();
	shIgnoreEArrayFields();
	shDoOperation(SH_OP_ADD, parse_Holder, &d, &s);
	EXPECT_EQ(d.n, 5);
	EXPECT_EQ(rec.count(), 0);
}

TEST(StructHistOperation, ColoursLerpInHsvOnly)
{
	struct Colour {
		float hsv[3];
		float hue[3];
	};
	// clang-format off
	ParseTable parse_Colour[] = {
		{ "Colour", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Colour), 0, NULL, 0, NULL },
		{ "hsv", TOK_F32_X | TOK_FIXED_ARRAY, offsetof(Colour, hsv), 3, NULL, TOK_FORMAT_HSV, NULL },
		{ "hue", TOK_F32_X | TOK_FIXED_ARRAY, offsetof(Colour, hue), 3, NULL, 6, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	Colour d = {{0, 1, 1}, {0, 0, 0}}, s = {{120, 1, 1}, {120, 4, 8}};
	// Halfway between the colours. The hsv column is blended as a colour, whereas the parts of hue
	// are lerped one by one: (0 + 120) / 2, (0 + 4) / 2 and (0 + 8) / 2.
	shSetOperationFloat(0.5f);
	HkAssertRecorder rec;
	shDoOperation(SH_OP_LERP, parse_Colour, &d, &s);
	EXPECT_EQ(rec.count(), 0);
	// Through RGB: red and green meet at a dark yellow (hue 60, value 0.5).
	EXPECT_NEAR(d.hsv[0], 60.0f, 0.01f);
	EXPECT_NEAR(d.hsv[1], 1.0f, 0.01f);
	EXPECT_NEAR(d.hsv[2], 0.5f, 0.01f);
	EXPECT_NEAR(d.hue[0], 60.0f, 0.01f);
	EXPECT_FLOAT_EQ(d.hue[1], 2.0f);
	EXPECT_FLOAT_EQ(d.hue[2], 4.0f);
	Colour before = d;
	shDoOperation(SH_OP_ADD, parse_Colour, &d, &s);
	// One report for each of the two columns, and the comparison after it proves that neither was
	// changed. Both hold floats only, so there is no padding to upset memcmp.
	EXPECT_EQ(rec.contains("HSV value passed to operation other than LERP, don't know what to do!"), 2);
	EXPECT_EQ(memcmp(&before, &d, sizeof(d)), 0);
}

} // namespace
