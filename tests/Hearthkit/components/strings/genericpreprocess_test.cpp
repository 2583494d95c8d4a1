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

struct PreprocEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new PreprocEnv);

// The lines that are not blank after the conditional pass.
std::vector<std::string> kept(const std::string &text)
{
	std::vector<std::string> out;
	size_t at = 0;
	while (at <= text.size()) {
		size_t e = text.find('\n', at);
		std::string line = text.substr(at, e == std::string::npos ? std::string::npos : e - at);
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
	EXPECT_EQ(genericPreProcMacros(&text, __FILE__, __LINE__), 3);
	EXPECT_STREQ(text, "name x_y\r\nMM(x, y)\r\nkeep name p_q end\r\n");
	estrDestroy(&text);
	genericPreProcClear();
	genericPreProcEnd();
}

TEST(GenericPreProc, IncludesAndTheMissingOne)
{
	char dir[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	std::string base = std::string(dir) + "hk_preproc_" + std::to_string(GetCurrentProcessId());
	for (char &c : base)
		if (c == '\\')
			c = '/';
	CreateDirectoryA(base.c_str(), NULL);
	std::string inc = base + "/part.txt";
	HANDLE h = CreateFileA(inc.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	DWORD wrote;
	WriteFile(h, "included 1", 10, &wrote, NULL);
	CloseHandle(h);

	genericPreProcBegin();
	char *text = NULL;
	estrCopy2(&text, "a\r\n\r\n#include \"part.txt\"\r\n#  Define  X\r\n#include gone.txt\r\n");
	FileList list = NULL;
	EXPECT_EQ(genericPreProcIncludes(&text, base.c_str(), 0, &list), 1);
	EXPECT_EQ(std::string(text),
		"a\r\nincluded 1\r\n#Define X\r\n\r\nFILE MISSING: " + base + "/gone.txt\r\n");
	EXPECT_EQ(FileListGetCount(&list), 1);
	HkAssertRecorder rec;
	EXPECT_EQ(genericPreProcCheckMissingIncludes("data.preproc.txt", text), 1);
	EXPECT_EQ(rec.contains(("Include file not found: \"" + base + "/gone.txt\"").c_str()), 1);
	FileListDestroy(&list);
	estrDestroy(&text);
	genericPreProcClear();
	genericPreProcEnd();
	DeleteFileA(inc.c_str());
}
