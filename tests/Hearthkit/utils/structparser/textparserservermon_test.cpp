// Server-monitor pages of field tables and enums: comment files, the table
// and enum descriptions, and the ".ParseTables" / ".StaticDefines" pages
// with their messages.
#include "hk_test.h"

#include <windows.h>

#include <stddef.h>
#include <string.h>

#include <string>

#include "earray.h"
#include "estring.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"
#include "httpxpathsupport.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "structforms_tables.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserservermon.h"
#include "textparserservermon_h_ast.h"
#include "url.h"

using namespace structforms;

namespace {

// Parses comment files, builds descriptions of parse tables and enums, and fetches the monitor
// pages made from them, checking the result at each stage. The Startup environment registers
// parse_SmRow and kSmEnum under the names "SmRow" and "SmEnum", and the description, page and dump
// tests rely on those names. Descriptions are heap structs, which a test checks and then destroys
// through their own parse table. Two tests also work in a temporary folder: one makes it the
// current directory to supply a comment file, the other reads back the files of a documentation
// dump.
struct SmRow {
	int Count;
	Pos *Where;
	int Colour;
};
// clang-format off
StaticDefine kSmEnum[] = {
	{ DEFINE_INT, 0 },
	{ "B", 2 },
	{ "A", 1 },
	{ DEFINE_END, 0 },
};
// "Total" has the same offset as Count and is flagged as a redundant name, so it is a second
// spelling of one field. Counting from 0 at the info row, Count is row 2, Where row 4 and Colour
// row 5.
ParseTable parse_SmRow[] = {
	{ "SmRow", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SmRow), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Count", TOK_INT_X, offsetof(SmRow, Count), 0, NULL, 0, NULL },
	{ "Total", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(SmRow, Count), 0, NULL, 0, NULL },
	{ "Where", TOK_STRUCT_X | TOK_INDIRECT, offsetof(SmRow, Where), sizeof(Pos), parse_Pos, 0, NULL },
	{ "Colour", TOK_INT_X, offsetof(SmRow, Colour), 0, kSmEnum, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Startup : testing::Environment {
	void SetUp() override
	{
		// The auto-runs come first, then the shared form tables, then this file's own table and
		// enum.
		hearthkitDoAutoRuns();
		registerStructFormTables();
		registerTable(parse_SmRow, sizeof(SmRow), "SmRow");
		StaticDefineRegisterNamed(kSmEnum, "SmEnum");
	}
};
// googletest takes ownership of the environment and runs its SetUp once, before the first test, so
// the registrations hold for the whole program.
testing::Environment *const kStartup = testing::AddGlobalTestEnvironment(new Startup);

struct PageResult {
	StructInfoForHttpXpath record;
	UrlArgumentList *args;
	// Zeroing the record makes both strings start as null, which error() and page() read as empty
	// text.
	PageResult() : args(urlArgListFromUrl("", true)) { memset(&record, 0, sizeof(record)); }
	~PageResult()
	{
		estrDestroy(&record.ErrorString);
		estrDestroy(&record.StructString);
		urlArgListDestroy(&args);
	}
	std::string error() const { return record.ErrorString ? record.ErrorString : ""; }
	std::string page() const { return record.StructString ? record.StructString : ""; }
};

ParseTableFieldForServerMon *findField(ParseTableForServerMon *d, const char *name)
{
	// The comparison is case sensitive. The result still belongs to the description, so it must
	// not be used after StructDestroy; null means that no field has that name.
	for (int i = 0; i < eaSize(&d->Fields); i++)
		if (!strcmp(d->Fields[i]->FieldName, name))
			return d->Fields[i];
	return nullptr;
}

} // namespace

TEST(ServerMonComments, CommentFileLines)
{
	SourceComments_File *file = (SourceComments_File *)StructCreate(parse_SourceComments_File);
	ParseSourceCommentsText(file,
		"  SmRow with text \r\n"
		"3: Colour the \\qcolour\\q of it  \r\n"
		"3x: Bad index\n"
		"7: Nameonly\n"
		"4: Where  spaced  \n"
		"\n"
		"5: Orphan comment with no struct\n"
		"Lonely\n"
		"6: Ignored after a line without blank\n");
	ASSERT_EQ(eaSize(&file->Structs), 1);
	SourceComments_Struct *s = file->Structs[0];
	EXPECT_STREQ(s->StructName, "SmRow");
	ASSERT_EQ(eaSize(&s->Fields), 2);
	EXPECT_EQ(s->Fields[0]->FieldIndex, 3);
	EXPECT_STREQ(s->Fields[0]->FieldName, "Colour");
	// Each \q becomes a double quote, and the trailing blanks and the carriage return are trimmed.
	EXPECT_STREQ(s->Fields[0]->Comment, "the \"colour\" of it");
	EXPECT_EQ(s->Fields[1]->FieldIndex, 4);
	EXPECT_STREQ(s->Fields[1]->FieldName, "Where");
	EXPECT_STREQ(s->Fields[1]->Comment, "spaced");
	StructDestroy(parse_SourceComments_File, file);
}

TEST(ServerMonDescribe, TableColumnsAliasesAndTypes)
{
	ParseTableForServerMon *d = ParseTableForServerMonCreate(parse_SmRow);
	EXPECT_STREQ(d->TableName, "SmRow");
	// Six rows stand before the terminator, yet there are three fields: the info, start and end
	// rows give none, and Total is folded into Count's RedundantNames.
	ASSERT_EQ(eaSize(&d->Fields), 3);
	ParseTableFieldForServerMon *count = findField(d, "Count");
	ASSERT_NE(count, nullptr);
	EXPECT_STRCASEEQ(count->Type, "INT");
	ASSERT_EQ(eaSize(&count->RedundantNames), 1);
	EXPECT_STREQ(count->RedundantNames[0], "Total");
	EXPECT_EQ(findField(d, "Total"), nullptr);
	ParseTableFieldForServerMon *where = findField(d, "Where");
	ASSERT_NE(where, nullptr);
	EXPECT_STREQ(where->StructTypeName, "Pos");
	ParseTableFieldForServerMon *colour = findField(d, "Colour");
	ASSERT_NE(colour, nullptr);
	// The description holds the registered name, not the variable name kSmEnum, so this depends on
	// StaticDefineRegisterNamed having run.
	EXPECT_STREQ(colour->StaticDefineName, "SmEnum");
	StructDestroy(parse_ParseTableForServerMon, d);
}

TEST(ServerMonDescribe, EnumInItsOwnKeyOrder)
{
	StaticDefineForServerMon *d = StaticDefineForServerMonCreate(kSmEnum);
	EXPECT_STREQ(d->DefineName, "SmEnum");
	ASSERT_EQ(eaSize(&d->Fields), 2);
	// B with 2 comes before A with 1, so the fields follow the list itself and are sorted neither
	// by name nor by value. The DEFINE_INT and DEFINE_END rows give no field.
	EXPECT_STREQ(d->Fields[0]->FieldName, "B");
	EXPECT_EQ(d->Fields[0]->Value, 2);
	EXPECT_STREQ(d->Fields[1]->FieldName, "A");
	EXPECT_EQ(d->Fields[1]->Value, 1);
	StructDestroy(parse_StaticDefineForServerMon, d);
}

TEST(ServerMonPages, MessagesAndPages)
{
	struct Case {
		bool tables;
		const char *rest;
		const char *error;
		const char *inPage;
	};
	// An empty rest asks for the page that links to the registered entries, and a bracketed name
	// asks for one entry. An unknown name is escaped for HTML before it goes into the message:
	// <b>x comes back as &lt;b&gt;x.
	const Case cases[] = {
		{true, "[Foo", "Error - expected ] (format should be .ParseTables[tablename])", NULL},
		{true, "[NoSuchTable]", "Unknown parse table NoSuchTable", NULL},
		{true, "[<b>x]", "Unknown parse table &lt;b&gt;x", NULL},
		{true, "[SmRow]", "", "Total"},
		{true, "", "", ".ParseTables[SmRow]\"\\>Link</a\\>&>"}, // the link as struct text
		{false, "[Foo", "Error - expected ] (format should be .StaticDefines[tablename])", NULL},
		{false, "[Nope]", "Unknown staticDefine Nope", NULL},
		{false, "[SmEnum]", "", "SmEnum"},
		{false, "", "", ".StaticDefines[SmEnum]\"\\>Link</a\\>&>"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.rest);
		// A fresh result for each case keeps the strings of one page from being taken for those of
		// the next.
		PageResult r;
		const CustomXPathDomain *d = xpathFindCustomDomain(c.tables ? ".ParseTables" : ".StaticDefines");
		ASSERT_NE(d, nullptr);
		ASSERT_NE(d->immediate, nullptr);
		// The handler returns true for the failing requests too; ErrorString is what tells them
		// apart, and the page must then stay empty.
		EXPECT_TRUE(d->immediate(c.rest, r.args, 9, &r.record, (GetHttpFlags)0));
		EXPECT_EQ(r.error(), c.error);
		if (c.inPage)
			EXPECT_NE(r.page().find(c.inPage), std::string::npos) << r.page();
		else
			EXPECT_EQ(r.page(), "");
	}
}

TEST(ServerMonComments, CommentsReachTheTableDescription)
{
	// clang-format off
	static ParseTable parse_SmNoted[] = {
		{ "SmNoted", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pos), 0, NULL, 0, NULL },
		{ "{", TOK_START, 0, 0, NULL, 0, NULL },
		{ "X", TOK_INT_X, offsetof(Pos, X), 0, NULL, 0, NULL },
		{ "Y", TOK_INT_X, offsetof(Pos, Y), 0, NULL, 0, NULL },
		{ "}", TOK_END, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	ParserSetTableInfoEx(parse_SmNoted, sizeof(Pos), "SmNoted", NULL, "smnoted.h", 0);
	std::string dir = hkTestFolder("svrmon");
	char old[MAX_PATH];
	GetCurrentDirectoryA(MAX_PATH, old);
	// The comment file is looked up relative to the current directory, which belongs to the whole
	// process. It is put back right after the description is built, before an ASSERT can leave the
	// test early.
	ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
	EXPECT_EQ(LoadSourceComments("smnoted.h"), nullptr); // missing: looked for again later
	CreateDirectoryA("autodoc", NULL);
	CreateDirectoryA("autodoc/structComments", NULL);
	// The 3 is Y's row in parse_SmNoted: info row 0, start 1, X 2, Y 3. X has no line, so its
	// SourceComment stays null instead of becoming an empty string.
	ASSERT_TRUE(hkWriteBytes("autodoc/structComments/smnoted.h.txt", "SmNoted from smnoted.h\n3: Y the second\n"));
	ParseTableForServerMon *d = ParseTableForServerMonCreate(parse_SmNoted);
	SetCurrentDirectoryA(old);
	ASSERT_EQ(eaSize(&d->Fields), 2);
	EXPECT_EQ(d->Fields[0]->SourceComment, nullptr);
	EXPECT_STREQ(d->Fields[1]->SourceComment, "the second");
	// This compares pointers: once loaded, the same record is handed out again.
	EXPECT_EQ(LoadSourceComments("smnoted.h"), LoadSourceComments("smnoted.h"));
	StructDestroy(parse_ParseTableForServerMon, d);
	// RemoveDirectoryA takes an empty folder only, so the contents go first.
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

// The documentation dump: the load calls, one file per named table and per
// named enum, each the monitoring form written as struct text.
TEST(ServerMonDocs, DumpWritesLoadCallsTablesAndEnums)
{
	std::string dir = hkTestFolder("hk_autodoc_");
	std::string root = dir + "docs";
	DumpAllAutoDocStuff(root.c_str());
	EXPECT_NE(GetFileAttributesA((root + "/LoadFilesCalls.txt").c_str()), INVALID_FILE_ATTRIBUTES);

	std::string table = hkReadWholeFile((root + "/ParseTables/SmRow.txt").c_str(), "<missing>");
	ParseTableForServerMon *t = (ParseTableForServerMon *)StructCreate(parse_ParseTableForServerMon);
	// The file is parsed back instead of compared as text, so layout may change freely while the
	// values must survive. If the file is absent, "<missing>" is parsed in its place and shown in
	// the failure.
	ASSERT_EQ(ParserReadTextWithFileName(table.c_str(), "SmRow.txt", parse_ParseTableForServerMon, t, 0), 1) << table;
	EXPECT_STREQ(t->TableName, "SmRow");
	ASSERT_NE(findField(t, "Colour"), nullptr) << table;
	EXPECT_STREQ(findField(t, "Colour")->StaticDefineName, "SmEnum");
	StructDestroy(parse_ParseTableForServerMon, t);

	std::string en = hkReadWholeFile((root + "/Enums/SmEnum.txt").c_str(), "<missing>");
	StaticDefineForServerMon *e = (StaticDefineForServerMon *)StructCreate(parse_StaticDefineForServerMon);
	ASSERT_EQ(ParserReadTextWithFileName(en.c_str(), "SmEnum.txt", parse_StaticDefineForServerMon, e, 0), 1) << en;
	ASSERT_EQ(eaSize(&e->Fields), 2);
	EXPECT_STREQ(e->Fields[0]->FieldName, "B");
	EXPECT_EQ(e->Fields[1]->Value, 1);
	StructDestroy(parse_StaticDefineForServerMon, e);
	EXPECT_NE(GetFileAttributesA((root + "/ParseTables/ParseTableForServerMon.txt").c_str()), INVALID_FILE_ATTRIBUTES)
		<< "the library's own tables too";

	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}
