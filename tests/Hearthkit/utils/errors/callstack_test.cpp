// Call stacks read back from report texts: the report's own layout, fields
// before any module, long texts and a bounded random run over broken texts.
#include <string.h>

#include <string>

#include "callstack.h"
#include "callstack_h_ast.h"
#include "estring.h"
#include "textparserwrite.h"
#include "earray.h"
#include "hk_test.h"

namespace {
// The array system must be set up before a call stack is built. An environment's SetUp runs once
// before the first test, and googletest takes ownership of the object handed to it.
struct ArraysReady : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kArraysReady = testing::AddGlobalTestEnvironment(new ArraysReady);
} // namespace

namespace {

// Module fields are indented by two blanks and entries by a tab. Base, Size and the entries are
// hexadecimal without a prefix, while Time and Age are decimal. The second module has a blank PDB
// name and no "Mthd" line.
const char *kReport =
	"Modules:\n\n"
	"Module: VeldaneError.exe\n"
	"  PDB : c:\\build\\VeldaneError.pdb\n"
	"  Base: 400000\n"
	"  Size: 0012a000\n"
	"  Time: 851234567\n"
	"  GUID: {0A1B2C3D-0001-0002-03 04-05 06 07 08 09 0A}\n"
	"  Age : 3\n"
	"  Mthd: PE header\n\n"
	"Module: kernel32.dll\n"
	"  PDB : \n"
	"  Base: 7b400000\n"
	"  Size: 000c0000\n"
	"  Time: 0\n"
	"  GUID: {00000000-0000-0000-00 00-00 00 00 00 00 00}\n"
	"  Age : 0\n\n"
	"End Modules\n\n"
	"Callstack:\n\n"
	"\t00401234\n"
	"\t7b40abcd\n"
	"\tffffffff00001000\n\n"
	"End Callstack\n\n";

} // namespace

TEST(CallStack, ReadsTheReportLayout)
{
	CallStack *cs = callStackFromText(kReport);
	ASSERT_NE(cs, nullptr);
	// These size checks stop the test at once, because the lines after them index the arrays.
	ASSERT_EQ(eaSize(&cs->Modules), 2);
	CallStackModule *m = cs->Modules[0];
	EXPECT_STREQ(m->ModuleName, "VeldaneError.exe");
	EXPECT_STREQ(m->PDBName, "c:\\build\\VeldaneError.pdb");
	EXPECT_EQ(m->uBaseAddress, 0x400000u);
	EXPECT_EQ(m->uSize, 0x12a000u);
	EXPECT_EQ(m->uTime, 851234567u);
	EXPECT_STREQ(m->Guid, "{0A1B2C3D-0001-0002-03 04-05 06 07 08 09 0A}");
	EXPECT_EQ(m->uAge, 3u);
	m = cs->Modules[1];
	EXPECT_STREQ(m->ModuleName, "kernel32.dll");
	EXPECT_STREQ(m->PDBName, "");
	EXPECT_EQ(m->uBaseAddress, 0x7b400000u);
	ASSERT_EQ(eaSize(&cs->Entries), 3);
	EXPECT_EQ(cs->Entries[0]->uAddress, 0x401234u);
	EXPECT_EQ(cs->Entries[1]->uAddress, 0x7b40abcdu);
	// The last address needs all 64 bits, so a reader that passed through a 32-bit value would
	// give 0x1000.
	EXPECT_EQ(cs->Entries[2]->uAddress, 0xffffffff00001000ull);
	callStackDestroy(cs);
}

TEST(CallStack, ModuleFieldsBeforeTheFirstModuleAreIgnored)
{
	// The fields before "Module: " have no record to go to. They must not be held back for a.dll,
	// whose size and base stay 0. A PDB line that never comes leaves null, whereas a blank one
	// leaves an empty string.
	CallStack *cs = callStackFromText("  Size: 1000\n  PDB : x.pdb\n  Base: 10\nModule: a.dll\n  Age : 2\n");
	ASSERT_EQ(eaSize(&cs->Modules), 1);
	EXPECT_STREQ(cs->Modules[0]->ModuleName, "a.dll");
	EXPECT_EQ(cs->Modules[0]->uSize, 0u);
	EXPECT_EQ(cs->Modules[0]->uBaseAddress, 0u);
	EXPECT_EQ(cs->Modules[0]->PDBName, nullptr);
	EXPECT_EQ(cs->Modules[0]->uAge, 2u);
	callStackDestroy(cs);

	cs = callStackFromText("  Size: 1000\n");
	EXPECT_EQ(eaSize(&cs->Modules), 0);
	callStackDestroy(cs);
}

TEST(CallStack, EmptyAndUnknownTexts)
{
	// The last two texts are near misses: a "Module:" with no blank after it, a lower-case keyword
	// and a field indented by one blank are all passed over. Even a null text yields an empty call
	// stack, which the caller has to destroy.
	const char *texts[] = {nullptr, "", "\n\n\n", "Modules:\nEnd Modules\nCallstack:\nEnd Callstack",
		"Module:no blank\nmodule: lower\n PDB : one blank\n", "  Mthd: x\nrandom words\n"};
	for (const char *t : texts) {
		CallStack *cs = callStackFromText(t);
		ASSERT_NE(cs, nullptr);
		EXPECT_EQ(eaSize(&cs->Modules), 0) << (t ? t : "(null)");
		EXPECT_EQ(eaSize(&cs->Entries), 0) << (t ? t : "(null)");
		callStackDestroy(cs);
	}
	callStackDestroy(nullptr);
}

TEST(CallStack, RepeatedFieldsKeepTheLastAndTheLastLineNeedsNoNewline)
{
	// "-1" wraps to the largest 32-bit time and "0x10" is read with its prefix. A tab line without
	// a number still makes an entry, with address 0, so the entry count follows the lines and not
	// the numbers.
	CallStack *cs = callStackFromText("Module: a\n  PDB : one\n  PDB : two\n  Time: -1\n\t0x10\n\tzz\n\t20");
	ASSERT_EQ(eaSize(&cs->Modules), 1);
	EXPECT_STREQ(cs->Modules[0]->PDBName, "two");
	EXPECT_EQ(cs->Modules[0]->uTime, 0xFFFFFFFFu);
	ASSERT_EQ(eaSize(&cs->Entries), 3);
	EXPECT_EQ(cs->Entries[0]->uAddress, 0x10u);
	EXPECT_EQ(cs->Entries[1]->uAddress, 0u);
	EXPECT_EQ(cs->Entries[2]->uAddress, 0x20u);
	callStackDestroy(cs);
}

TEST(CallStack, TextsAroundTheStackCopyLimit)
{
	// 1009 characters plus the end fit the stack copy; one more goes to the heap.
	for (size_t total : {1008u, 1009u, 1010u, 5000u}) {
		// The module line and each entry line have 10 characters. For 1009 that gives 99 entries,
		// 1000 characters, and 9 filling "x" that form a last line without a tab, which adds no
		// entry. For 1010 there are 100 entries and no filling.
		std::string text = "Module: m\n";
		while (text.size() + 10 <= total)
			text += "\t00000abc\n";
		text += std::string(total - text.size(), 'x');
		ASSERT_EQ(text.size(), total);
		CallStack *cs = callStackFromText(text.c_str());
		ASSERT_EQ(eaSize(&cs->Modules), 1) << total;
		EXPECT_EQ((size_t)eaSize(&cs->Entries), (total - 10) / 10) << total;
		EXPECT_EQ(cs->Entries[eaSize(&cs->Entries) - 1]->uAddress, 0xabcu) << total;
		callStackDestroy(cs);
	}
}

TEST(CallStack, RandomTextsFailCleanly)
{
	const char *pieces[] = {"Module: ", "  PDB : ", "  Base: ", "  Size: ", "  Time: ", "  GUID: ", "  Age : ",
		"  Mthd: ", "Modules:", "End Modules", "Callstack:", "End Callstack", "\t", "\n", "\r\n", "ffffffffffffffffffff",
		"-", "0x", "zz", " ", "12345678901234567890"};
	// A fixed seed and a plain generator give the same 400 texts in each run, so a failing round
	// can be repeated by its number.
	uint32_t seed = 26147;
	for (int round = 0; round < 400; round++) {
		std::string text;
		int n = 1 + (int)(seed % 60);
		for (int i = 0; i < n; i++) {
			seed = seed * 1103515245u + 12345u;
			// There are 21 pieces and two extra values, so 2 picks in 23 add a single character
			// instead. That character is between 1 and 255: a zero would end the text early for
			// the reader but not for the counts below.
			uint32_t pick = (seed >> 16) % (sizeof(pieces) / sizeof(pieces[0]) + 2);
			if (pick < sizeof(pieces) / sizeof(pieces[0]))
				text += pieces[pick];
			else
				text += (char)(1 + (seed >> 8) % 255);
		}
		CallStack *cs = callStackFromText(text.c_str());
		ASSERT_NE(cs, nullptr);
		// The counts are worked out from the text alone. A "Module: " or a tab counts when it
		// begins the text or follows a newline, whatever stands after it.
		int modules = 0, entries = 0;
		for (size_t p = 0; (p = text.find("Module: ", p)) != std::string::npos; p++)
			modules += p == 0 || text[p - 1] == '\n';
		for (size_t p = 0; (p = text.find('\t', p)) != std::string::npos; p++)
			entries += p == 0 || text[p - 1] == '\n';
		EXPECT_EQ(eaSize(&cs->Modules), modules) << round;
		EXPECT_EQ(eaSize(&cs->Entries), entries) << round;
		callStackDestroy(cs);
	}
}

// The records through their field tables: a read call stack written as
// struct text holds its modules' fields and its entries in order (a 64-bit
// column writes as a signed number).
TEST(CallStack, WritesThroughItsFieldTable)
{
	CallStack *cs = callStackFromText(kReport);
	char *text = nullptr;
	ParserWriteText(&text, parse_CallStack, cs, WRITETEXTFLAG_NOVALIDITYCHECK, 0, 0, 0, 0, NULL);
	std::string s = text ? text : "";
	estrDestroy(&text);
	// Each search begins where the previous word was found, so the words must appear in this
	// order. A missing one leaves the position alone, and the rest can still be checked.
	size_t at = 0;
	// The numbers are the report's hexadecimal ones in decimal: 0x12a000 is 1220608, and
	// 0xffffffff00001000 read as signed is 4096 - 4294967296 = -4294963200.
	for (const char *want : {"Modules", "ModuleName VeldaneError.exe", "uBaseAddress 4194304", "uSize 1220608",
			 "uTime 851234567", "uAge 3", "ModuleName kernel32.dll", "Entries", "uAddress 4198964",
			 "uAddress 2067835853", "uAddress -4294963200"}) {
		size_t p = s.find(want, at);
		EXPECT_NE(p, std::string::npos) << want << "\n" << s;
		if (p != std::string::npos)
			at = p;
	}
	callStackDestroy(cs);
}
