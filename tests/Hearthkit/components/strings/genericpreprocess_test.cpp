// The text preprocessor: conditional blocks, macros with token pasting, and
// includes with the missing-include report.
#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "earray.h"
#include "estring.h"
#include "genericpreprocess.h"
#include "hk_asserthook.h"
#include "structinternals.h"

namespace {

// The framework runs SetUp once, before the first test, so Earray_InitSystem has been called by
// the time a test body starts.
struct PreprocEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// The initializer registers the environment before main can start the tests. The framework takes
// ownership, so nothing here deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new PreprocEnv);

// The lines that are not blank after the conditional pass.
std::vector<std::string> kept(const std::string &text)
{
	std::vector<std::string> out;
	size_t at = 0;
	// The bound includes text.size() so that text ending in '\n' takes one last turn: substr at
	// the very end gives an empty line and the missing '\n' ends the loop. Empty text takes the
	// same path and returns no lines.
	while (at <= text.size()) {
		size_t e = text.find('\n', at);
		std::string line = text.substr(at, e == std::string::npos ? std::string::npos : e - at);
		// This must come before the blank test, which looks for spaces only: a line blanked to "
		// \r" would otherwise count as kept.
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (line.find_first_not_of(' ') != std::string::npos)
			out.push_back(line);
		if (e == std::string::npos)
			break;
		at = e + 1;
	}
	return out;
}

// Runs the conditional pass alone on a copy of the input, in a begin/end session of its own, so
// one case's defines don't reach the next. The result is copied to a std::string before
// estrDestroy releases the buffer.
std::string ifdefs(const std::string &in, std::vector<const char *> defines = {})
{
	genericPreProcBegin();
	for (const char *d : defines)
		genericPreProcDefine(d);
	char *text = NULL;
	estrCopy2(&text, in.c_str());
	genericPreProcIfdefs(&text, "test.preproc.txt");
	std::string out = text;
	estrDestroy(&text);
	genericPreProcClear();
	genericPreProcEnd();
	return out;
}

} // namespace

TEST(GenericPreProc, ConditionalBlocks)
{
	struct Case {
		const char *text;
		std::vector<const char *> defines;
		std::vector<std::string> kept;
	} cases[] = {
		{"#ifdef A | B\r\nx\r\n#else\r\ny\r\n#endif\r\n", {"A"}, {"x"}},
		{"#ifdef A | B\r\nx\r\n#else\r\ny\r\n#endif\r\n", {}, {"y"}},
		{"#ifdef true\r\nx\r\n#endif\r\n", {}, {"x"}},
		{"#ifndef 1\r\nx\r\n#endif\r\n", {}, {}},
		{"#ifdef A\r\nx\r\n#elif D\r\ny\r\n#else\r\nz\r\n#endif\r\n", {"A", "D"}, {"x"}},
		{"#ifdef A\r\nx\r\n#elif D\r\ny\r\n#else\r\nz\r\n#endif\r\n", {"D"}, {"y"}},
		{"#ifdef a\r\n#define C\r\n#endif\r\n#ifdef C\r\nc\r\n#endif\r\n", {"A"}, {"c"}}, // without case
		{"#ifdef X\r\n#ifdef A\r\nin\r\n#endif\r\nout\r\n#else\r\nelse\r\n#endif\r\n", {"A"}, {"else"}},
		{"#pragma once\r\n#other kept\r\n", {}, {"#other kept"}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(kept(ifdefs(c.text, c.defines)), c.kept) << c.text;
	// Blanked lines keep their length, so line numbers and offsets stay.
	std::string in = "#ifdef Q\r\nabc\r\n#endif\r\nd\r\n";
	std::string out = ifdefs(in);
	// The output shows the rule line by line: "#ifdef Q" becomes 8 spaces, "abc" 3 and "#endif" 6,
	// while each "\r\n" stays where it was.
	EXPECT_EQ(out, "        \r\n   \r\n      \r\nd\r\n");
	HkAssertRecorder rec;
	ifdefs("#endif\r\nx\r\n");
	EXPECT_EQ(rec.contains("#endif without matching #ifdef"), 1);
}

TEST(GenericPreProc, MacrosPasteTokensAndMatchWholeNames)
{
	genericPreProcBegin();
	char *text = NULL;
	estrCopy2(&text, "#macro M(a, b)\r\nname a##_##b\r\n#endmacro\r\nM(x, y)\r\nMM(x, y)\r\nkeep M<<<p>>><<<q>>> end\r\n");
	// The 3 fits one definition plus two expansions, M(x, y) and the <<<p>>><<<q>>> form; the B
	// macro in a later test, with one of each, gives 2.
	EXPECT_EQ(genericPreProcMacros(&text, __FILE__, __LINE__), 3);
	// With a = x and b = y, a##_##b joins to x_y, while the "a" within "name" is untouched because
	// parameters match whole names. The body's last line end isn't part of the expansion, so "
	// end" stays on the same line.
	EXPECT_STREQ(text, "name x_y\r\nMM(x, y)\r\nkeep name p_q end\r\n");
	estrDestroy(&text);
	genericPreProcClear();
	genericPreProcEnd();
}

TEST(GenericPreProc, IncludesAndTheMissingOne)
{
	char dir[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	// The process id keeps test processes that run at the same time out of each other's directory.
	std::string base = std::string(dir) + "hk_preproc_" + std::to_string(GetCurrentProcessId());
	// The expected texts below are built from base with '/', so its backslashes are changed before
	// any path is derived from it.
	for (char &c : base)
		if (c == '\\')
			c = '/';
	CreateDirectoryA(base.c_str(), NULL);
	std::string inc = base + "/part.txt";
	HANDLE h = CreateFileA(inc.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	DWORD wrote;
	WriteFile(h, "included 1", 10, &wrote, NULL);
	// The file was opened with share mode 0, so it has to be closed before the include pass can
	// open it.
	CloseHandle(h);

	genericPreProcBegin();
	char *text = NULL;
	estrCopy2(&text, "a\r\n\r\n#include \"part.txt\"\r\n#  Define  X\r\n#include gone.txt\r\n");
	FileList list = NULL;
	EXPECT_EQ(genericPreProcIncludes(&text, base.c_str(), 0, &list), 1);
	// The empty line is dropped, "#  Define  X" shrinks to "#Define X", and the include name works
	// with or without quotes. The missing file leaves a marker line with its full path, preceded
	// by an empty line.
	EXPECT_EQ(std::string(text),
		"a\r\nincluded 1\r\n#Define X\r\n\r\nFILE MISSING: " + base + "/gone.txt\r\n");
	EXPECT_EQ(FileListGetCount(&list), 1);
	HkAssertRecorder rec;
	// This check works from the marker text that the include pass left behind, so it has to be
	// given that pass's output. The recorder is created first, to catch the report.
	EXPECT_EQ(genericPreProcCheckMissingIncludes("data.preproc.txt", text), 1);
	EXPECT_EQ(rec.contains(("Include file not found: \"" + base + "/gone.txt\"").c_str()), 1);
	FileListDestroy(&list);
	estrDestroy(&text);
	genericPreProcClear();
	genericPreProcEnd();
	DeleteFileA(inc.c_str());
}

TEST(GenericPreProc, DirectiveLinesInsideAMacroAndMacroLimits)
{
	genericPreProcBegin();
	char *text = NULL;
	// A '#' line inside a definition goes to the body and the result; "//"
	// lines go to neither.
	estrCopy2(&text, "#macro B(v)\r\n// note\r\n#keep\r\nv!\r\n#endmacro\r\nB(1)\r\n");
	EXPECT_EQ(genericPreProcMacros(&text, __FILE__, __LINE__), 2);
	// The first "#keep" is left over from the definition itself, followed by an extra '\n'; the
	// second comes from expanding B(1), where v! turns into 1!.
	EXPECT_STREQ(text, "#keep\r\n\n#keep\r\n1!\r\n");
	// Thirteen parameters: the assertion, and only twelve are taken.
	{
		HkAssertRecorder rec;
		estrCopy2(&text, "#macro T(a,b,c,d,e,f,g,h,i,j,k,l,m)\r\nm l a\r\n#endmacro\r\nT(1,2,3,4,5,6,7,8,9,10,11,12,13)\r\n");
		genericPreProcMacros(&text, __FILE__, __LINE__);
		// The recorder compares the text of the asserted expression after macro expansion, so
		// renaming a field or rewriting the array-size macro in the preprocessor changes the
		// string needed here.
		EXPECT_TRUE(rec.raised("params->num_params < (sizeof(params->paramNames) / sizeof((params->paramNames)[0]))"));
		// l is the twelfth parameter and becomes 12, and a becomes 1. m is the thirteenth, so it
		// was not taken and stays as plain text.
		EXPECT_STREQ(text, "m 12 1\r\n");
	}
	// Sixty-five definitions: the assertion, nothing written past the table.
	{
		HkAssertRecorder rec;
		std::string many;
		for (int i = 0; i < 65; i++)
			many += "#macro N" + std::to_string(i) + "\r\nn" + std::to_string(i) + "\r\n#endmacro\r\n";
		many += "N0 N64\r\nN63\r\n";
		estrCopy2(&text, many.c_str());
		genericPreProcMacros(&text, __FILE__, __LINE__);
		EXPECT_TRUE(
			rec.raised("preproc_state.numMacros < (sizeof(preproc_state.macros) / sizeof((preproc_state.macros)[0]))"));
		// N0 to N63 fill the 64 places, so N64 stays unexpanded. That N63 still fits also shows
		// that B and T from the earlier calls hold no places, although the session was not cleared
		// in between.
		EXPECT_STREQ(text, "n0 N64\r\nn63\r\n");
	}
	estrDestroy(&text);
	genericPreProcClear();
	genericPreProcEnd();
}

TEST(GenericPreProc, DefineLimitAndDeepNesting)
{
	{
		// The 65th define is reported for the file and ignored.
		HkAssertRecorder rec;
		std::string in;
		// D63 is the 64th define and the last one accepted; D64 and D65 each get a report of their
		// own.
		for (int i = 0; i < 66; i++)
			in += "#define D" + std::to_string(i) + "\r\n";
		in += "#ifdef D63\r\nyes63\r\n#endif\r\n#ifdef D64\r\nyes64\r\n#endif\r\n";
		EXPECT_EQ(kept(ifdefs(in)), (std::vector<std::string>{"yes63"}));
		EXPECT_EQ(rec.contains("Too many #defines (at most 64): D64 is ignored"), 1);
		EXPECT_EQ(rec.contains("Too many #defines (at most 64): D65 is ignored"), 1);
		EXPECT_STREQ(rec.lastKind(HK_RAISED_ERROR).datafile, "test.preproc.txt");
	}
	{
		HkAssertRecorder rec;
		std::string in;
		// None of the 70 blocks is closed, so the depth passes the limit by seven.
		for (int i = 0; i < 70; i++)
			in += "#ifdef true\r\n";
		in += "x\r\n";
		ifdefs(in);
		EXPECT_EQ(rec.contains("#ifdef blocks nest deeper than 63"), 1);
	}
	genericPreProcBegin();
	genericPreProcDefine("A");
	genericPreProcDefine("B");
	genericPreProcUndef("A");
	EXPECT_EQ(genericPreProcGetNumDefines(), 2);
	// Undefining empties the entry without removing it: the count stays 2 and B keeps index 1.
	// Code that walks the defines by index must expect empty names.
	EXPECT_STREQ(genericPreProcGetDefine(0), "");
	EXPECT_FALSE(genericPreProcIsDefined("A"));
	// Only b is defined here, as "B", so the match needs both '|' and the tab to separate names,
	// and case to be ignored.
	EXPECT_TRUE(genericPreProcAnyDefined("x|b\tz"));
	EXPECT_EQ(genericPreProcGetDefine(2), nullptr);
	genericPreProcClear();
	genericPreProcEnd();
}

TEST(GenericPreProc, DefineChecksumsAndKeptText)
{
	// Adler-32 of "Wikipedia" is 0x11E60398; the final form reads its bytes
	// little-endian.
	const char *whole[] = {"Wikipedia"};
	const char *parts[] = {"Wiki", "pedia"};
	EXPECT_EQ(genericPreProcChecksumList(whole, 1), 0x9803E611u);
	// The same digest for split words means that nothing is hashed between them, so {"Wiki",
	// "pedia"} can't be told from {"Wikipedia"}.
	EXPECT_EQ(genericPreProcChecksumList(parts, 2), 0x9803E611u);
	EXPECT_EQ(genericPreProcChecksumWords("Wiki pedia"), 0x9803E611u);
	EXPECT_EQ(genericPreProcChecksumWords("  Wiki   pedia "), 0x9803E611u);
	// Adler-32 starts at 1, stored as the bytes 00 00 00 01; read little-endian they give
	// 0x01000000.
	EXPECT_EQ(genericPreProcChecksumList(NULL, 0), 0x01000000u); // the empty digest 1
	// More than 64 words: the first 64 count.
	std::string words, first;
	for (int i = 0; i < 70; i++) {
		words += "w" + std::to_string(i) + " ";
		if (i < 64)
			first += "w" + std::to_string(i) + " ";
	}
	EXPECT_EQ(genericPreProcChecksumWords(words.c_str()), genericPreProcChecksumWords(first.c_str()));

	genericPreProcBegin();
	genericPreProcDefine("Wiki");
	genericPreProcDefine("pedia");
	EXPECT_EQ(genericPreProcChecksumDefines(), 0x9803E611u);
	genericPreProcChecksumBegin();
	genericPreProcAddDefinesToChecksum();
	EXPECT_EQ(genericPreProcChecksumEnd(), 0x9803E611u);
	// Saving has to come before the clear: the text built after the session has ended comes from
	// the saved copy.
	genericPreProcSaveDefines();
	genericPreProcClear();
	genericPreProcEnd();
	genericPreProcBuildDefinesText();
	EXPECT_STREQ(genericPreProcGetDefinesText(), "Wiki pedia");
}

TEST(GenericPreProc, RandomDirectiveTextsKeepTheirShape)
{
	// Random mixes of directives and text: the conditional pass keeps every
	// line's length, the macro pass ends, and nothing is left locked.
	const char *lines[] = {"#ifdef A", "#ifndef B", "#else", "#elif A", "#endif", "#define A", "#undef A", "x",
		"#macro M(p)", "p##p", "#endmacro", "M(q)", "", "#pragma", "  # ifdef  B | A"};
	uint32_t seed = 137;
	// The product wraps at 32 bits. The shift drops the low bits, which repeat after short cycles
	// in a generator of this kind and would make the % 16 picks regular.
	auto next = [&]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
	// Random texts contain stray directives such as an unmatched #endif, which raise assertions;
	// the recorder collects them while the rounds go on.
	HkAssertRecorder rec;
	for (int round = 0; round < 500; round++) {
		std::string in;
		int n = (int)(next() % 16);
		for (int i = 0; i < n; i++)
			in += std::string(lines[next() % (sizeof(lines) / sizeof(lines[0]))]) + "\r\n";
		std::string out = ifdefs(in, {"B"});
		// ASSERT rather than EXPECT, because the loop below indexes out with positions taken from
		// in.
		ASSERT_EQ(out.size(), in.size()) << in;
		for (size_t i = 0; i < in.size(); i++) {
			if (in[i] == '\r' || in[i] == '\n') {
				ASSERT_EQ(out[i], in[i]) << in;
			}
		}
		genericPreProcBegin();
		char *text = NULL;
		estrCopy2(&text, in.c_str());
		// Stops at the first pass that reports no work, or after six, so a text that keeps
		// producing work can't hold up the test.
		for (int pass = 0; pass < 6 && genericPreProcMacros(&text, __FILE__, __LINE__); pass++)
			;
		estrDestroy(&text);
		genericPreProcClear();
		genericPreProcEnd();
	}
}
