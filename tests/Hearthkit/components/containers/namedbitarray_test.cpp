// Named bit arrays: definitions read from "Bit" files (indices in order,
// several per line, comments and includes, one load per name), the
// duplicate and missing-name reports, the calls by name, and bad input
// (unknown words, unterminated comments, include loops, a bounded random run).
#include <windows.h>

#include "hk_test.h"
#include "hk_printcapture.h"

#include "hk_asserthook.h"
#include "earray.h"
#include "filewrapper.h"
#include "namedbitarray.h"
#include "quickprintf.h"
#include "timing.h"

#include <stdarg.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

// Writes small definition files to disk, loads them into named bit array definitions and checks
// the names, indices, printed reports and return codes that result. The fixture captures printed
// text in gPrinted and drops the registered definitions after each test, because a loaded name
// stays registered and later loads return the same definition. Arrays are created from a
// definition and are destroyed before it. This initializer runs before main, so the earray system
// is set up before a test can use it.
static int sEarraysReady = (Earray_InitSystem(), 1);

namespace {

// Binary mode keeps "\n" and "\r\n" exactly as given. A failed open ends only this helper, since
// ASSERT_TRUE returns from the function it stands in; the caller carries on.
void writeFile(const std::string &name, const std::string &text)
{
	FileWrapper *f = x_fopen(name.c_str(), "wb");
	ASSERT_TRUE(f) << name;
	x_fwrite(text.data(), 1, text.size(), f);
	x_fclose(f);
}

// Names are read through an array, so a temporary one is created and destroyed here; the
// definition stays loaded.
std::vector<std::string> bitNames(NamedBitArrayDef *def)
{
	std::vector<std::string> out;
	NamedBitArray *a = nbaCreate(def);
	// The null returned for the first index past the last name ends the loop, so no count is
	// needed.
	for (int i = 0; const char *name = nbaGetBitName(a, i); i++)
		out.push_back(name);
	nbaDestroy(a);
	return out;
}

typedef std::vector<std::string> Names;

class NamedBits : public testing::Test {
  protected:
	static void SetUpTestSuite()
	{
		// The results are ignored so that directories left by an earlier run do no harm. The
		// parent has to come first.
		CreateDirectoryA("nba_test", NULL);
		CreateDirectoryA("nba_test\\sub", NULL);
	}
	void SetUp() override
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	void TearDown() override
	{
		printfSetHook(nullptr);
		// Without this, a later test that writes a file under a name already loaded would get the
		// old definition back.
		nbaDestroyAllDefs();
	}
	// The new text is read only if the name is not registered yet; otherwise nbaLoadDef returns
	// the existing definition and the rewritten file has no effect.
	static NamedBitArrayDef *load(const std::string &name, const std::string &text)
	{
		writeFile(name, text);
		return nbaLoadDef(name.c_str());
	}
};

TEST_F(NamedBits, DefinitionFromBitLinesWithCommentsAndIncludes)
{
	// Written before the load, which opens it while reading flags.bits. The include path is
	// relative to the including file: "sub/more.bits" is found under nba_test.
	writeFile("nba_test/sub/more.bits", "Bit Extra1\nBit Extra2 // trailing\n");
	NamedBitArrayDef *def = load("nba_test/flags.bits",
		"Bit Visible\n"
		"  Bit\tSelected, Locked , Hidden\n"
		"// Bit Commented\n"
		"# Bit Hashed\n"
		"/* Bit InBlock\n"
		"   Bit StillInBlock */ Bit AfterBlock\n"
		"include sub/more.bits\n"
		"Bit Last # cut here\n");
	ASSERT_TRUE(def);
	EXPECT_EQ(gPrinted, "");
	// Included names take their indices at the place of the include: five names come before it (0
	// to 4), Extra1 and Extra2 get 5 and 6, and Last gets 7.
	EXPECT_EQ(bitNames(def),
		(Names{"Visible", "Selected", "Locked", "Hidden", "AfterBlock", "Extra1", "Extra2", "Last"}));
	EXPECT_EQ(nbaDefGetBitIndex(def, "Visible"), 0);
	EXPECT_EQ(nbaDefGetBitIndex(def, "Extra2"), 6);
	EXPECT_EQ(nbaDefGetBitIndex(def, "visible"), -1) << "names match with case";
	EXPECT_EQ(nbaDefGetBitIndex(def, "InBlock"), -1);

	// Loaded once: the registered definition is shared by every array.
	writeFile("nba_test/flags.bits", "Bit Other\n");
	EXPECT_EQ(nbaLoadDef("nba_test/flags.bits"), def);
	EXPECT_EQ(nbaFindDef("nba_test/flags.bits"), def);
	NamedBitArray *a = nbaCreateFromFile("nba_test/flags.bits");
	ASSERT_TRUE(a);
	EXPECT_EQ(a->def, def);
	EXPECT_EQ(nbaGetCapacityBits(a), 8u);
	EXPECT_EQ(nbaGetBitName(a, 8), nullptr);
	EXPECT_EQ(nbaGetBitName(a, -1), nullptr);
	nbaDestroy(a);

	// A missing top-level file gives null and registers nothing, unlike a missing include, which
	// still leaves a definition with the names read before it.
	EXPECT_EQ(nbaLoadDef("nba_test/none.bits"), nullptr);
	EXPECT_EQ(nbaFindDef("nba_test/none.bits"), nullptr);
	EXPECT_EQ(nbaCreateFromFile("nba_test/none.bits"), nullptr);

	// The old def pointer must not be used after this call; it is assigned again from the reload
	// below.
	nbaDestroyAllDefs();
	EXPECT_EQ(nbaFindDef("nba_test/flags.bits"), nullptr);
	def = nbaLoadDef("nba_test/flags.bits");
	EXPECT_EQ(bitNames(def), (Names{"Other"})) << "read again after the definitions were destroyed";
}

TEST_F(NamedBits, DuplicateAndMissingNamesAreReportedWithTheirLines)
{
	NamedBitArrayDef *def = load("nba_test/dup.bits", "Bit A\nBit B\n\nBit A\nBit\nBit C, ,B\n");
	ASSERT_TRUE(def);
	EXPECT_EQ(gPrinted,
		"Duplicate bit named \"A\" found on line 4 in file ./nba_test/dup.bits\n"
		"Missing bit name on line 5 in file ./nba_test/dup.bits\n"
		"Missing bit name on line 6 in file ./nba_test/dup.bits\n" // the blank value between the commas
		"Duplicate bit named \"B\" found on line 6 in file ./nba_test/dup.bits\n");
	// Rejected entries use up no index, so C gets 2 directly after A (0) and B (1).
	EXPECT_EQ(bitNames(def), (Names{"A", "B", "C"}));
	EXPECT_EQ(nbaDefGetBitIndex(def, "A"), 0) << "the first keeps its index";
	// Returns 0 for a name already present and 1 for one added; D then takes the next free index,
	// 3.
	EXPECT_EQ(nbaDefAddBit(def, "B"), 0);
	EXPECT_EQ(nbaDefAddBit(def, "D"), 1);
	EXPECT_EQ(nbaDefGetBitIndex(def, "D"), 3);
}

TEST_F(NamedBits, BadInputIsReportedAndTheRestKept)
{
	// An unknown word costs only its own line, while a failed include ends the file it stands in:
	// B after the include is missing from the expected names.
	struct Case {
		const char *name, *text;
		Names bits;
		const char *printed;
	} cases[] = {
		{"unknown word", "Bit A\nbit B\nFlag C\nBit D\n", {"A", "D"},
			"Invalid command \"bit\" found ./nba_test/bad0.bits:2\n"
			"Invalid command \"Flag\" found ./nba_test/bad0.bits:3\n"},
		{"unterminated comment", "Bit A\n/* Bit B\nBit C\n", {"A"}, ""},
		{"stray comment end", "Bit A */\nBit B\n", {"A", "B"},
			"Found unmatched comment block closing token on line 1\n"},
		{"include without a name", "Bit A\ninclude\nBit B\n", {"A"},
			"Found bad \"include\" statement, ./nba_test/bad3.bits:2, no include filename\n"},
		{"include of a missing file", "Bit A\ninclude nowhere.bits\nBit B\n", {"A"},
			"Found bad \"include\" statement, ./nba_test/bad4.bits:2, include file does not exist\n"},
		{"include of itself", "Bit A\ninclude bad5.bits\nBit B\n", {"A"},
			"Found bad \"include\" statement, ./nba_test/bad5.bits:2, include loop\n"},
		{"empty file", "", {}, ""},
	};
	int i = 0;
	for (const Case &c : cases) {
		gPrinted.clear();
		// The counter builds bad0.bits, bad1.bits and so on, and the expected messages contain
		// these names, so inserting or moving a case means renumbering the messages after it.
		std::string file = "nba_test/bad" + std::to_string(i++) + ".bits";
		NamedBitArrayDef *def = load(file, c.text);
		ASSERT_TRUE(def) << c.name;
		EXPECT_EQ(bitNames(def), c.bits) << c.name;
		EXPECT_EQ(gPrinted, c.printed) << c.name;
	}

	// Two files that include each other: each bit once, the loop reported.
	gPrinted.clear();
	writeFile("nba_test/loop_b.bits", "Bit InB\ninclude loop_a.bits\nBit AfterLoop\n");
	NamedBitArrayDef *def = load("nba_test/loop_a.bits", "Bit InA\ninclude loop_b.bits\nBit BackInA\n");
	ASSERT_TRUE(def);
	// The failed include ends only loop_b, which loses AfterLoop. Reading goes on in loop_a, so
	// BackInA is kept.
	EXPECT_EQ(bitNames(def), (Names{"InA", "InB", "BackInA"}));
	EXPECT_EQ(gPrinted, "Found bad \"include\" statement, ./nba_test/loop_b.bits:2, include loop\n");
}

TEST_F(NamedBits, CallsByNameAndOnWholeArrays)
{
	NamedBitArrayDef *def = load("nba_test/ops.bits", "Bit Red, Green, Blue\nBit Alpha\n");
	ASSERT_TRUE(def);
	NamedBitArray *a = nbaCreate(def), *b = nbaCreate(def), *out = nbaCreate(def);
	// The set calls return 2 when the bit was clear before, 1 when it was already set and 0 when
	// the name is unknown.
	EXPECT_EQ(nbaSetBitByName(a, "Green"), 2);
	EXPECT_EQ(nbaSetBitByName(a, "Green"), 1);
	EXPECT_EQ(nbaSetBitByName(a, "Purple"), 0) << "a name the definition does not hold does nothing";
	EXPECT_NE(nbaTestBitByName(a, "Green"), 0u);
	EXPECT_EQ(nbaTestBit(a, 1), nbaTestBitByName(a, "Green"));
	EXPECT_EQ(nbaTestBitByName(a, "Purple"), 0u);
	EXPECT_EQ(nbaSetOrClearBitByName(a, "Alpha", 1), 2);
	EXPECT_EQ(nbaCountSet(a), 2u);
	// Alpha has index 3, and 1 << 3 is the 8 in the expected sum.
	EXPECT_EQ(nbaClearBitByName(a, "Alpha"), 1 + 8);
	EXPECT_EQ(nbaClearBitByName(a, "Purple"), 0);

	// b now holds Red and Green while a holds only Green, so OR gives two bits and AND gives one.
	nbaSetBit(b, 0);
	nbaSetBit(b, 1);
	nbaOr(a, b, out);
	EXPECT_EQ(nbaCountSet(out), 2u);
	nbaAnd(a, b, out);
	EXPECT_EQ(nbaCountSet(out), 1u);
	EXPECT_NE(nbaTestBitByName(out, "Green"), 0u);
	// Works in place: b loses the bits that a has, leaving Red.
	EXPECT_EQ(nbaAndNot(b, a), 2);
	EXPECT_EQ(nbaTestBitByName(b, "Green"), 0u);
	EXPECT_NE(nbaTestBitByName(b, "Red"), 0u);
	// The source comes first. Out held Green until now, and Red reading as clear after the
	// inversion shows that it received b's content.
	nbaCopy(b, out);
	EXPECT_EQ(nbaEqual(b, out), 1);
	nbaInvert(out);
	EXPECT_EQ(nbaTestBitByName(out, "Red"), 0u);
	EXPECT_NE(nbaTestBitByName(out, "Blue"), 0u);
	nbaClearAll(out);
	EXPECT_EQ(nbaCountSet(out), 0u);
	nbaSetAll(out);
	// Four names take up one byte, and the four unnamed bits in it are set and counted as well.
	EXPECT_EQ(nbaCountSet(out), 8u) << "whole bytes";

	{
		// Collects the asserts raised by the null arguments until the block ends, so they can be
		// counted and compared.
		HkAssertRecorder rec;
		EXPECT_EQ(nbaSetBitByName(a, nullptr), 0);
		EXPECT_EQ(nbaTestBitByName(nullptr, "Red"), 0u);
		EXPECT_EQ(nbaSetBit(nullptr, 0), 0);
		// Must be fatal, because the at(0) and at(2) calls below rely on three recorded entries.
		ASSERT_EQ(rec.asserts(), 3);
		EXPECT_STREQ(rec.at(0).expr, "array && name");
		EXPECT_STREQ(rec.at(2).expr, "array");
	}
	nbaDestroy(a);
	nbaDestroy(b);
	nbaDestroy(out);
	nbaDestroy(nullptr);
}

// Random definition files from fragments of the line syntax: each load ends
// cleanly, and the definition is consistent (names unique and non-empty,
// indices 0..n-1 in order, found again by name).
TEST_F(NamedBits, RandomDefinitionFilesLoadCleanly)
{
	const char *const pieces[] = {"Bit", "Bit ", "bit", "Flag", " ", "\t", ",", "\n", "\r\n", "/*", "*/", "//", "#",
		"include ", "include r1.bits", "Include r2.bits", "include \"r3.bits\"", "include ../x.bits", "A", "B", "Name",
		"x y", "\"", "\xC3\xA9", "\x01", "0", "-1"};
	// The fixed seed gives the same files on each run, so a failing round can be repeated.
	std::mt19937 rng(61);
	// r0 to r3 exist before the first round, so an include of r1, r2 or r3 finds a file even when
	// that one has not been rewritten yet.
	for (int file = 0; file < 4; file++)
		writeFile("nba_test/r" + std::to_string(file) + ".bits", "Bit R" + std::to_string(file) + "\n");
	for (int round = 0; round < 300; round++) {
		std::string text;
		// Zero to 39 pieces; zero can give an empty file, which must still load as a definition.
		int n = (int)(rng() % 40);
		for (int i = 0; i < n; i++)
			text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
		if (rng() % 4 == 0)
			text += std::string(1100 + rng() % 200, 'Z'); // a line past the line size
		// The included files change too, so that includes can loop.
		std::string target = "nba_test/r" + std::to_string(rng() % 4) + ".bits";
		writeFile(target, text);
		// Forces a real read: the target may be registered from an earlier round with other text.
		nbaDestroyAllDefs();
		gPrinted.clear();
		NamedBitArrayDef *def = nbaLoadDef(target.c_str());
		ASSERT_TRUE(def) << text;
		NamedBitArray *a = nbaCreate(def);
		int count = def->bits.size;
		EXPECT_GE((int)nbaGetCapacityBits(a), count);
		for (int i = 0; i < count; i++) {
			const char *name = nbaGetBitName(a, i);
			ASSERT_TRUE(name && name[0]) << text;
			// Getting i back also proves uniqueness, since a repeated name could not map to both
			// of its indices.
			EXPECT_EQ(nbaDefGetBitIndex(def, name), i) << text;
			// The array starts clear, so a result of 2 means no earlier name set this bit. The
			// total below must then equal the number of names.
			EXPECT_EQ(nbaSetBitByName(a, name), 2) << text;
		}
		EXPECT_EQ(nbaCountSet(a), (uint32_t)count);
		nbaDestroy(a);
	}
}

} // namespace
