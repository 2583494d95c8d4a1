// The expression functions' field tables and the important function tables
// read through the file layer.
#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_datadirs.h"
#include "hk_test.h"

#include "ExprHttp.h"
#include "ExprHttp_h_ast.h"
#include "GlobalTypes.h"
#include "earray.h"
#include "estring.h"
#include "expressionfunc.h"
#include "expressionfunc_h_ast.h"
#include "expressionfunc_h_enums.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserformat.h"
#include "textparserwrite.h"

// Two subjects are tested here: that the expression functions' parse tables are registered with
// the expected rows, and that lines of important function tables are split, joined to function
// tables and read from disk. Tests bring the program up first, through hearthkitDoAutoRuns or, for
// the files, hkStartWithTempDataDir. The list behind exprImportantFuncTables outlives a single
// test, so the tests that read it take its length beforehand and compare only the entries added
// since.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

// Starts at row 1 because row 0 carries the table's own name, and stops at the row with an empty
// name. The brace rows are left out, so what remains is the data fields in table order.
std::vector<std::string> rowNames(ParseTable *table)
{
	std::vector<std::string> names;
	for (int i = 1; table[i].name && table[i].name[0]; i++)
		if (strcmp(table[i].name, "{") && strcmp(table[i].name, "}"))
			names.push_back(table[i].name);
	return names;
}

std::string joined(const std::vector<std::string> &names)
{
	std::string out;
	for (const std::string &n : names)
		out += (out.empty() ? "" : ",") + n;
	return out;
}

TEST(ExprHttp, StepTwoRegistersTheTablesWithTheirFieldsInOrder)
{
	hearthkitDoAutoRuns();
	std::string args, tags;
	// Both strings begin with a comma, ",args_0,args_1" up to 11, so they can be spliced straight
	// after LineNum and ReturnType in the expected text below.
	for (int i = 0; i < 12; i++) {
		args += ",args_" + std::to_string(i);
		tags += ",tags_" + std::to_string(i);
	}
	struct {
		const char *table;
		std::string fields;
	} cases[] = {
		{"ExprFuncArg", "Type,Name,staticCheckType,allowNULLPtr,scTypeCategory,ptrTypeName"},
		{"ExprFuncDescString", "Str"},
		{"ExprFuncDesc", "argc,ExprCodeEnum,FuncName,Comment,SourceFile,LineNum" + args + ",ReturnType" + tags +
				",Cost,ExprCodeName,funcFlags"},
		{"ExprFuncDescContainer", "Funcs"},
		{"ExprFuncTable", "Name,DesignerNames,NumExprFuncs,Funcs"},
		{"ExpressionFuncForServerMonitor",
			"Name,Notes,ReturnType,Tags,FuncTables,Args,Location,Comment,SourceFile,LineNum"},
		{"ExpressionFuncForServerMonitorList", "FuncTableNames,Funcs"},
		{"ImportantFuncTable", "CodeName,DesignerName"},
		// row names are pooled without regard to case: the new rows leave
		// the spelling of other tables alone
		{"SimpleMonitoringStatus_Log", "Time,Str"},
		{"RateLimitCost", "szActivityType,Cost"},
	};
	for (const auto &c : cases) {
		ParseTable *table = ParserFindTableByName(c.table);
		// Has to stop the test: rowNames indexes the table without a null check.
		ASSERT_NE(table, nullptr) << c.table;
		EXPECT_EQ(joined(rowNames(table)), c.fields) << c.table;
	}
	struct {
		ParseTable *row;
		const char *name, *value;
	} formats[] = {
		{parse_ExprFuncTable, "HTML_DEF_FIELDS_TO_SHOW", "NumExprFuncs, Funcs, DesignerNames"},
		{parse_ExpressionFuncForServerMonitor, "HTML_DEF_FIELDS_TO_SHOW", "Notes, ReturnType, Tags, Args, Location, Comment"},
	};
	for (const auto &f : formats) {
		// Starts as null so that a failed lookup shows up as a mismatch in the string comparison
		// instead of reading an unset pointer.
		const char *value = nullptr;
		EXPECT_TRUE(GetStringFromTPIFormatString(f.row, f.name, &value)) << f.row[0].name;
		EXPECT_STREQ(value, f.value) << f.row[0].name;
	}

	StaticDefine *flags = FindNamedStaticDefine("ExprFuncFlags");
	// Compares addresses: the lookup by name must give back the very array that the program uses,
	// not an equal one.
	ASSERT_EQ(flags, ExprFuncFlagsEnum);
	EXPECT_EQ(StaticDefineIntGetInt(flags, "SELFPTR"), 1);
	EXPECT_EQ(StaticDefineIntGetInt(flags, "PARTITION"), 2);
}

// Each argument and tag row reads its own slot of the descriptor.
TEST(ExprHttp, DescriptorTextShowsEveryArgumentAndTagInItsSlot)
{
	hearthkitDoAutoRuns();
	ExprFuncDesc *lerp = exprFuncFindByName("LerpBetween");
	ASSERT_NE(lerp, nullptr);
	char *text = NULL;
	ASSERT_TRUE(ParserWriteText(&text, parse_ExprFuncDesc, lerp, 0, 0, 0, 0, 0, NULL));
	std::string s = text;
	estrDestroy(&text);
	ASSERT_EQ(lerp->argc, 5);
	for (int i = 0; i < 5; i++) {
		size_t at = s.find("args_" + std::to_string(i));
		ASSERT_NE(at, std::string::npos) << s;
		// The search starts past the current label, so the piece from at to next covers one
		// argument only. For the last argument next is npos, and substr cuts the oversized length
		// at the end of the text.
		size_t next = s.find("args_", at + 6);
		EXPECT_NE(s.substr(at, next - at).find(std::string("Name ") + lerp->args[i].name), std::string::npos) << s.substr(at, next - at);
	}
	EXPECT_EQ(s.find("args_5"), std::string::npos) << "empty slots are not written";
	size_t tag = s.find("tags_0");
	ASSERT_NE(tag, std::string::npos) << s;
	// Searching from the tag label on keeps an earlier "util" elsewhere in the descriptor from
	// satisfying the check.
	EXPECT_NE(s.find("util", tag), std::string::npos);
	EXPECT_NE(s.find("F32_F32_F32_F32_F32_F32"), std::string::npos);
}

// One input text with the pairs it must add to the list and the number of asserts it must raise; a
// case can have both, as a bad line does not stop the lines after it.
struct ImportantCase {
	const char *name;
	const char *text;
	std::vector<std::string> pairs; // "Code=Designer"
	int asserts;
};

int importantCount()
{
	ImportantFuncTable **list = exprImportantFuncTables();
	return eaSize(&list);
}

// Relies on new entries being appended: with first taken as the length before a parse, the result
// is exactly what that parse added, and empty if it added nothing.
std::vector<std::string> pairsSince(int first)
{
	std::vector<std::string> out;
	ImportantFuncTable **list = exprImportantFuncTables();
	for (int i = first; i < eaSize(&list); i++)
		out.push_back(std::string(list[i]->CodeName) + "=" + list[i]->DesignerName);
	return out;
}

TEST(ExprHttp, ImportantTableLinesParseOrAssert)
{
	hearthkitDoAutoRuns();
	const ImportantCase cases[] = {
		{"pairs, CR LF and blank lines", "AI : Critter brains\r\n\r\n  Player:Players  \n", {"AI=Critter brains", "Player=Players"}, 0},
		{"comment lines", "// a note: with a colon\n/Gen: x\nGen:Generic\n", {"Gen=Generic"}, 0},
		{"empty parts dropped", ":A::B:\n", {"A=B"}, 0},
		{"two colons, three words", "A:B:C\nD:E\n", {"D=E"}, 1},
		{"one word", "Lonely\n", {}, 1},
		{"CR alone ends a line", "X:Y\rZ:W", {"X=Y", "Z=W"}, 0},
	};
	for (const ImportantCase &c : cases) {
		// Made anew in each round, so a case counts its own asserts. For "A:B:C\nD:E\n" that is
		// one assert for the three words, while D=E is still added.
		HkAssertRecorder rec;
		int before = importantCount();
		exprParseImportantFuncTables(c.text);
		EXPECT_EQ(pairsSince(before), c.pairs) << c.name;
		EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), c.asserts) << c.name;
	}
	HkAssertRecorder rec;
	exprParseImportantFuncTables("A:B:C\n");
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "Badly formatted line A:B:C in ImportantFuncTables");
}

TEST(ExprHttp, DesignerNamesJoinExistingTablesOnce)
{
	hearthkitDoAutoRuns();
	ExprFuncTable *table = exprFuncTableCreate("HttpTestDesigners");
	// Traced line by line: the first adds Friendly, the second finds the same table in other case
	// and the name already listed, the third adds Other, and the fourth matches no table. Two
	// names remain.
	exprParseImportantFuncTables("HttpTestDesigners:Friendly\nhttptestdesigners : Friendly\nHttpTestDesigners:Other\n"
								 "NoSuchTable:Ghost\n");
	ASSERT_EQ(eaSize(&table->DesignerNames), 2) << "the table's name matches in any case, a name is listed once";
	EXPECT_STREQ(table->DesignerNames[0], "Friendly");
	EXPECT_STREQ(table->DesignerNames[1], "Other");
	EXPECT_EQ(exprFuncTableGetByName("NoSuchTable"), nullptr) << "no table is made for an unknown code name";
}

TEST(ExprHttp, ReadsTheGeneralThenTheProductFileOnce)
{
	HkTempDataDir dirs = hkStartWithTempDataDir("exprhttp", "important");
	std::string server = dirs.data + "/server";
	CreateDirectoryA(server.c_str(), NULL);
	// The lambda must return void, because ASSERT_NE leaves with a plain return; that ends the
	// lambda, not the test.
	auto write = [&](const std::string &name, const char *text) {
		HANDLE h = CreateFileA((server + "/" + name).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		DWORD written = 0;
		WriteFile(h, text, (DWORD)strlen(text), &written, NULL);
		CloseHandle(h);
	};
	write("ImportantFuncTables.txt", "// general\nGeneral : Everyone\n");
	// The second file's name contains the product name, so it is put together at run time.
	write(std::string("ImportantFuncTables_") + GetProductName() + ".txt", "Product : Only here\n");
	int before = importantCount();
	exprReadImportantFuncTables();
	EXPECT_EQ(pairsSince(before), (std::vector<std::string>{"General=Everyone", "Product=Only here"}));
	// The files are still there, so a second real read would raise the count to before + 4.
	exprReadImportantFuncTables();
	EXPECT_EQ(importantCount(), before + 2) << "read once per process";
}

} // namespace
