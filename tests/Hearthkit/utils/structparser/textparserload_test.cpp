// Loading text files: ".preproc." files go through the text preprocessor
// (includes from the file's folder, conditionals, macros) before they are
// read.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>

#include <windows.h>

#include "earray.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserload.h"

extern int giCurAutoRunStep;

namespace {

struct LoadEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new LoadEnv);

struct Pre {
	int a, b, c;
	char *name;
};
// clang-format off
ParseTable parse_Pre[] = {
	{ "Pre", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pre), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(Pre, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, offsetof(Pre, b), 0, NULL, 0, NULL },
	{ "c", TOK_INT_X, offsetof(Pre, c), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(Pre, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void writeFile(const std::string &path, const char *text)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	DWORD wrote;
	WriteFile(h, text, (DWORD)strlen(text), &wrote, NULL);
	CloseHandle(h);
}

} // namespace

TEST(TextLoad, PreprocFilesAreIncludedConditionedAndExpanded)
{
	ParserSetTableInfoEx(parse_Pre, sizeof(Pre), "Pre", NULL, __FILE__, 0);
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string dir = std::string(tmp) + "hk_load_" + std::to_string(GetCurrentProcessId());
	for (char &c : dir)
		if (c == '\\')
			c = '/';
	CreateDirectoryA(dir.c_str(), NULL);
	writeFile(dir + "/common.txt", "#define FAST\r\nb 2\r\n");
	std::string main = dir + "/pre.preproc.txt";
	writeFile(main, "#include common.txt\r\n"
					"#ifdef FAST\r\na 1\r\n#else\r\na 9\r\n#endif\r\n"
					"#macro SET(field, v)\r\nfield v\r\n#endmacro\r\n"
					"SET(c, 3)\r\nname \"x\"\r\n");
	Pre *pre = (Pre *)StructCreate(parse_Pre);
	EXPECT_EQ(ParserReadTextFile(main.c_str(), parse_Pre, pre, 0), 1);
	EXPECT_EQ(pre->a, 1);
	EXPECT_EQ(pre->b, 2);
	EXPECT_EQ(pre->c, 3);
	EXPECT_STREQ(pre->name, "x");
	StructDestroy(parse_Pre, pre);
	// A file that does not exist fails.
	Pre *none = (Pre *)StructCreate(parse_Pre);
	EXPECT_EQ(ParserReadTextFile((dir + "/missing.preproc.txt").c_str(), parse_Pre, none, 0), 0);
	StructDestroy(parse_Pre, none);
}
