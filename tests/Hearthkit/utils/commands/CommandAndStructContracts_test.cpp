// Contracts of the registered commands, tables and enum lists: a dump read
// back and checked against the same build, a contract one argument short,
// mismatched arguments, fields and enum values, the commands a broken struct
// or enum reaches, and unreadable or damaged contract files.
#include <windows.h>

#include "hk_test.h"
#include "hk_printcapture.h"

#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_readall.h"
#include "CommandAndStructContracts.h"
#include "CommandAndStructContracts_h_ast.h"
#include "autorun.h"
#include "cmdparse.h"
#include "earray.h"
#include "hearthkit.h"
#include "MultiVal.h"
#include "quickprintf.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "stringutil.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "tokenstore.h"
#include "timing.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <string>

namespace {

// Small tables: CtTop -> CtMid -> CtLeaf -> the enum CtColor (with the tail
// list CtShade), with an ignored row, alias rows and a row past the end row.
// Row names are interned without regard to case, the first spelling kept: a
// name that a library table spells otherwise ("color") would print as theirs.
struct CtLeaf {
	int color;
	int plain;
};
struct CtMid {
	CtLeaf *leaf;
	int count;
	int pastEnd;
};
struct CtTop {
	char *title;
	int skipped;
	CtMid **mids;
};

// Deepest holds the value that stands for an absent key.
StaticDefine kCtShade[] = {{DEFINE_INT, 0}, {"Dark", 10}, {"Deepest", INT_MIN}, {DEFINE_END, 0}};
StaticDefine kCtColor[] = {{DEFINE_INT, 0}, {"Red", 1}, {"Green", 2}, {"Blue", 0}, {DEFINE_END, 0}};

// clang-format off
ParseTable parse_CtLeaf[] = {
	{"CtLeaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(CtLeaf), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"Tint", TOK_INT_X, offsetof(CtLeaf, color), 0, kCtColor, 0, NULL},
	{"Hue", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(CtLeaf, color), 0, NULL, 0, NULL}, // no enum list of its own
	{"Plain", TOK_INT_X, offsetof(CtLeaf, plain), 0, NULL, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
ParseTable parse_CtMid[] = {
	{"CtMid", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(CtMid), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"Leaf", TOK_STRUCT_X | TOK_INDIRECT, offsetof(CtMid, leaf), sizeof(CtLeaf), parse_CtLeaf, 0, NULL},
	{"Count", TOK_INT_X, offsetof(CtMid, count), 0, NULL, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	{"PastEnd", TOK_INT_X, offsetof(CtMid, pastEnd), 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
ParseTable parse_CtTop[] = {
	{"CtTop", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(CtTop), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"Title", TOK_STRING_X | TOK_INDIRECT, offsetof(CtTop, title), 0, NULL, 0, NULL},
	{"Skipped", TOK_IGNORE, offsetof(CtTop, skipped), 0, NULL, 0, NULL},
	{"Mids", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(CtTop, mids), sizeof(CtMid), parse_CtMid, 0, NULL},
	// Another storage and sub-table on the same bytes: only the aliased row counts.
	{"Leaves", TOK_STRUCT_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(CtTop, mids), sizeof(CtLeaf), parse_CtLeaf, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
// clang-format on

void ctHandler(Cmd *, CmdContext *) {}

// ctTakesTop(top: CtTop) reaches every table and the enum; ctGivesMid
// returns a CtMid.
Cmd gCtTakesTop, gCtGivesMid;

void registerFixtures()
{
	ParserSetTableInfoEx(parse_CtLeaf, sizeof(CtLeaf), "CtLeaf", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_CtMid, sizeof(CtMid), "CtMid", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_CtTop, sizeof(CtTop), "CtTop", NULL, __FILE__, 0);
	StaticDefineRegisterNamed(kCtShade, "CtShade");
	StaticDefineRegisterNamed(kCtColor, "CtColor");
	StaticDefineAddTailList(kCtColor, kCtShade);
	Cmd *c = &gCtTakesTop;
	c->name = "ctTakesTop";
	c->access_level = 9;
	c->handler = ctHandler;
	c->data[0].name = "top";
	c->data[0].type = MULTI_NP_POINTER;
	c->data[0].ptr = parse_CtTop;
	c->data[0].flags = CMDAF_FUNCTION_ARG | CMDAF_TEXTPARSER;
	cmdListRegisterCmd(&gGlobalCmdList, c);
	c = &gCtGivesMid;
	c->name = "ctGivesMid";
	c->access_level = 9;
	c->handler = ctHandler;
	c->return_data.type = MULTI_NP_POINTER;
	c->return_data.ptr = parse_CtMid;
	c->return_data.flags = CMDAF_TEXTPARSER;
	cmdListRegisterCmd(&gGlobalCmdList, c);
}

struct ContractFixture : testing::Test {
	std::string root;
	void SetUp() override
	{
		static bool started = false;
		if (!started) {
			started = true;
			hearthkitDoAutoRuns();
			registerFixtures();
		}
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		root = std::string(tmp) + "hk_contracts_" + std::to_string(GetCurrentProcessId()) + "_" +
			testing::UnitTest::GetInstance()->current_test_info()->name();
		for (char &c : root)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(root.c_str(), nullptr);
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	void TearDown() override { printfSetHook(nullptr); }
	// A path in the test's directory with no file left from an earlier run.
	std::string path(const char *name) const
	{
		std::string p = root + "/" + name;
		DeleteFileA(p.c_str());
		return p;
	}
	static bool exists(const std::string &p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
	void writeFile(const std::string &p, const std::string &text)
	{
		HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		DWORD n = 0;
		WriteFile(h, text.data(), (DWORD)text.size(), &n, nullptr);
		CloseHandle(h);
	}
};

CommandContract *findContract(CommandAndStructContract *c, const char *name)
{
	for (int i = 0; i < eaSize(&c->Command); i++)
		if (c->Command[i]->CommandName && !strcmp(c->Command[i]->CommandName, name))
			return c->Command[i];
	return nullptr;
}

const char *kHeaderStart = "\n-------Contract errors from file ";
const char *kErr = "CommandAndStructContract error: ";

StructContract *findStruct(CommandAndStructContract *c, const char *name)
{
	for (int i = 0; i < eaSize(&c->Struct); i++)
		if (c->Struct[i]->StructName && !strcmp(c->Struct[i]->StructName, name))
			return c->Struct[i];
	return nullptr;
}

StaticDefineContract *findStaticDefine(CommandAndStructContract *c, const char *name)
{
	for (int i = 0; i < eaSize(&c->StaticDefine); i++)
		if (c->StaticDefine[i]->StaticDefineName && !strcmp(c->StaticDefine[i]->StaticDefineName, name))
			return c->StaticDefine[i];
	return nullptr;
}

StructContractField *fieldOf(StructContract *sc, const char *name)
{
	for (int i = 0; i < eaSize(&sc->Field); i++)
		if (sc->Field[i]->FieldName && !strcmp(sc->Field[i]->FieldName, name))
			return sc->Field[i];
	return nullptr;
}

void addField(StructContract *sc, const char *name, const char *type, const char *sub)
{
	StructContractField *f = (StructContractField *)StructCreate(parse_StructContractField);
	f->FieldName = StructAllocString(name);
	f->TypeName = StructAllocString(type);
	f->StructOrEnumName = StructAllocString(sub);
	eaPush(&sc->Field, f);
}

// "name TYPE sub" per field, in order.
std::string fieldsText(StructContract *sc)
{
	std::string t;
	for (int i = 0; i < eaSize(&sc->Field); i++) {
		StructContractField *f = sc->Field[i];
		t += std::string(f->FieldName ? f->FieldName : "") + " " + (f->TypeName ? f->TypeName : "") + " " +
			(f->StructOrEnumName ? f->StructOrEnumName : "") + "\n";
	}
	return t;
}

// Keeps only the records of the test's own commands, tables and enums.
void keepFixtures(CommandAndStructContract *c)
{
	auto ours = [](const char *n) {
		for (const char *own : {"ctTakesTop", "ctGivesMid", "CtTop", "CtMid", "CtLeaf", "CtColor", "CtShade"})
			if (n && !strcmp(n, own))
				return true;
		return false;
	};
	for (int i = eaSize(&c->Command) - 1; i >= 0; i--)
		if (!ours(c->Command[i]->CommandName))
			StructDestroy(parse_CommandContract, eaRemove(&c->Command, i));
	for (int i = eaSize(&c->Struct) - 1; i >= 0; i--)
		if (!ours(c->Struct[i]->StructName))
			StructDestroy(parse_StructContract, eaRemove(&c->Struct, i));
	for (int i = eaSize(&c->StaticDefine) - 1; i >= 0; i--)
		if (!ours(c->StaticDefine[i]->StaticDefineName))
			StructDestroy(parse_StaticDefineContract, eaRemove(&c->StaticDefine, i));
}

TEST_F(ContractFixture, DumpOfThisBuildVerifiesClean)
{
	std::string dump = path("all.contract"), out = path("out/errors.txt");
	DumpAllContracts(dump.c_str());
	std::string text = hkReadWholeFile(dump.c_str(), "<missing>");
	EXPECT_NE(text.find("VerifyCommandAndStructContractAndQuit"), std::string::npos);
	EXPECT_NE(text.find("contractPath"), std::string::npos);

	HkAssertRecorder rec;
	EXPECT_EQ(cmdContractVerifyFile(dump.c_str(), out.c_str()), 0) << gPrinted;
	EXPECT_EQ(rec.count(), 0);
	EXPECT_FALSE(exists(out)); // created only at the first difference
	EXPECT_EQ(gPrinted.find("CommandAndStructContract error"), std::string::npos) << gPrinted;

	// The read-back contract holds every command with its arguments in order.
	CommandAndStructContract back = {};
	StructInit(parse_CommandAndStructContract, &back);
	ASSERT_TRUE(ParserReadTextFile(dump.c_str(), parse_CommandAndStructContract, &back, 0));
	CommandContract *v = findContract(&back, "VerifyCommandAndStructContractAndQuit");
	ASSERT_NE(v, nullptr);
	ASSERT_EQ(eaSize(&v->Arg), 2);
	EXPECT_STREQ(v->Arg[0]->ArgName, "contractPath");
	EXPECT_STREQ(v->Arg[1]->ArgName, "outputPath");
	EXPECT_EQ(v->RetVal, nullptr);
	EXPECT_GT(v->LineNum, 0);
	CommandContract *own = nullptr;
	CommandAndStructContract built = {};
	StructInit(parse_CommandAndStructContract, &built);
	cmdContractBuild(&built);
	EXPECT_EQ(eaSize(&back.Command), eaSize(&built.Command));
	own = findContract(&built, "HeapValidateAll"); // a command with a result
	ASSERT_NE(own, nullptr);
	ASSERT_NE(own->RetVal, nullptr);
	CommandContract *ownBack = findContract(&back, "HeapValidateAll");
	ASSERT_NE(ownBack, nullptr);
	ASSERT_NE(ownBack->RetVal, nullptr);
	EXPECT_STREQ(ownBack->RetVal->RetValTypeName, own->RetVal->RetValTypeName);
	EXPECT_EQ(eaSize(&back.Struct), eaSize(&built.Struct));
	EXPECT_EQ(eaSize(&back.StaticDefine), eaSize(&built.StaticDefine));

	// The test's tables: data rows up to the end row, without the ignored row
	// and the aliases; type keywords by storage; sub-table and enum names.
	StructContract *leaf = findStruct(&back, "CtLeaf"), *mid = findStruct(&back, "CtMid");
	StructContract *top = findStruct(&back, "CtTop");
	ASSERT_TRUE(leaf && mid && top);
	EXPECT_EQ(fieldsText(leaf), "Tint INT CtColor\nPlain INT \n");
	EXPECT_EQ(fieldsText(mid), "Leaf OPTIONALSTRUCT CtLeaf\nCount INT \n");
	EXPECT_EQ(fieldsText(top), "Title STRING \nMids STRUCT CtMid\n");
	EXPECT_GT(top->LineNum, 0);
	// The list's own keys, then its tail's, each value written (0 as well).
	StaticDefineContract *color = findStaticDefine(&back, "CtColor");
	ASSERT_NE(color, nullptr);
	std::string keys;
	for (int i = 0; i < eaSize(&color->Field); i++) {
		keys += std::string(color->Field[i]->Name) + "=" + std::to_string(color->Field[i]->Value) + " ";
		EXPECT_TRUE(TokenIsSpecifiedByName(parse_StaticDefineField, color->Field[i], "Value")) << keys;
	}
	EXPECT_EQ(keys, "Red=1 Green=2 Blue=0 Dark=10 Deepest=-2147483648 ");
	ASSERT_NE(findStaticDefine(&back, "CtShade"), nullptr);
	CommandContract *takes = findContract(&back, "ctTakesTop"), *gives = findContract(&back, "ctGivesMid");
	ASSERT_TRUE(takes && gives);
	ASSERT_EQ(eaSize(&takes->Arg), 1);
	EXPECT_STREQ(takes->Arg[0]->ArgTypeStructName, "CtTop");
	ASSERT_NE(gives->RetVal, nullptr);
	EXPECT_STREQ(gives->RetVal->RetValStructTypeName, "CtMid");
	StructDeInitVoid(parse_CommandAndStructContract, &built);
	StructDeInitVoid(parse_CommandAndStructContract, &back);
}

// Struct contracts through the file: wrong type, wrong sub-table, missing
// fields (a row past the end row and an ignored row are none), a field
// without a name, an unknown struct; alias fields compare the aliased row;
// names without regard to case; reported from the last struct and field.
TEST_F(ContractFixture, StructFieldDifferences)
{
	std::string file = path("struct.contract"), out = path("errors.txt");
	CommandAndStructContract c = {};
	StructInit(parse_CommandAndStructContract, &c);
	StructContract *leaf = cmdContractBuildStruct(parse_CtLeaf, NULL);
	StructContract *mid = cmdContractBuildStruct(parse_CtMid, NULL);
	StructContract *top = cmdContractBuildStruct(parse_CtTop, "CTTOP");
	StructSetString(&fieldOf(leaf, "Plain")->TypeName, "F32");
	addField(leaf, "Hue", "INT", "CtColor"); // alias of Tint: its enum counts
	addField(leaf, NULL, "INT", "");
	StructSetString(&fieldOf(mid, "Leaf")->StructOrEnumName, "CtTop");
	addField(mid, "PastEnd", "INT", "");
	StructSetString(&fieldOf(top, "Title")->TypeName, "string");
	addField(top, "LEAVES", "STRUCT", "CtMid"); // alias of Mids: its storage and table count
	addField(top, "Skipped", "IGNORE", "");
	StructContract *none = (StructContract *)StructCreate(parse_StructContract);
	none->StructName = StructAllocString("CtNoSuch");
	addField(none, "x", "INT", "");
	eaPush(&c.Struct, leaf);
	eaPush(&c.Struct, mid);
	eaPush(&c.Struct, top);
	eaPush(&c.Struct, none);
	ASSERT_TRUE(
		ParserWriteTextFileEx(file.c_str(), parse_CommandAndStructContract, &c, 0, 0, 0, 0, 0, NULL, NULL, NULL));
	StructDeInitVoid(parse_CommandAndStructContract, &c);

	HkAssertRecorder rec;
	EXPECT_EQ(cmdContractVerifyFile(file.c_str(), out.c_str()), 6) << gPrinted;
	std::string p = kErr;
	std::string want = p + "Struct CTTOP has no field named Skipped, contract wants one\n" + p +
		"Struct CtNoSuch does not exist\n" + p + "Struct CtMid has no field named PastEnd, contract wants one\n" + p +
		"Struct CtMid, field Leaf, has struct or enum name CtLeaf, contract specifies CtTop\n" + p +
		"Found a field with no name in struct CtLeaf\n" + p +
		"Struct CtLeaf, field Plain, has type INT, contract specifies F32\n";
	EXPECT_EQ(gPrinted, want);
	EXPECT_EQ(rec.count(), 0);
	std::string written = hkReadWholeFile(out.c_str(), "<missing>");
	std::erase(written, '\r');
	EXPECT_NE(written.find("\nStruct CtNoSuch does not exist\n"), std::string::npos) << written;
}

TEST_F(ContractFixture, OneArgumentFewerReportsOnlyTheCount)
{
	std::string dump = path("short.contract"), out = path("errors.txt");
	CommandAndStructContract c = {};
	StructInit(parse_CommandAndStructContract, &c);
	cmdContractBuild(&c);
	CommandContract *v = findContract(&c, "VerifyCommandAndStructContractAndQuit");
	ASSERT_NE(v, nullptr);
	ASSERT_EQ(eaSize(&v->Arg), 2);
	StructDestroy(parse_CommandContractArg, eaPop(&v->Arg));
	StructSetString(&v->Arg[0]->ArgName, "renamed"); // not compared once the count differs
	ASSERT_TRUE(
		ParserWriteTextFileEx(dump.c_str(), parse_CommandAndStructContract, &c, 0, 0, 0, 0, 0, NULL, NULL, NULL));
	StructDeInitVoid(parse_CommandAndStructContract, &c);

	EXPECT_EQ(cmdContractVerifyFile(dump.c_str(), out.c_str()), 1);
	const char *msg = "Command VerifyCommandAndStructContractAndQuit had 2 args, contract thinks it should have 1 args";
	EXPECT_EQ(gPrinted, std::string("CommandAndStructContract error: ") + msg + "\n");
	std::string written = hkReadWholeFile(out.c_str(), "<missing>");
	std::erase(written, '\r'); // appended in text mode
	ASSERT_EQ(written.rfind(kHeaderStart, 0), 0u) << written;
	std::string header = std::string(kHeaderStart) + dump + ", server type ";
	EXPECT_EQ(written.compare(0, header.size(), header), 0) << written;
	std::string tail = std::string("---------\n\n") + msg + "\n";
	ASSERT_GE(written.size(), tail.size());
	EXPECT_EQ(written.substr(written.size() - tail.size()), tail) << written;
}

TEST_F(ContractFixture, ArgumentAndReturnDifferencesInOrder)
{
	std::string dump = path("diff.contract"), out = path("errors.txt");
	CommandAndStructContract c = {};
	StructInit(parse_CommandAndStructContract, &c);
	CommandContract *v = (CommandContract *)StructCreate(parse_CommandContract);
	v->CommandName = StructAllocString("verifycommandandstructcontractandquit"); // any case
	const char *args[2][3] = {{"CONTRACTPATH", "integer", ""}, {"other", NULL, "Thing"}};
	for (auto &a : args) {
		CommandContractArg *ca = (CommandContractArg *)StructCreate(parse_CommandContractArg);
		ca->ArgName = StructAllocString(a[0]);
		ca->ArgTypeName = StructAllocString(a[1]);
		ca->ArgTypeStructName = StructAllocString(a[2]);
		eaPush(&v->Arg, ca);
	}
	v->RetVal = (CommandContractRetVal *)StructCreate(parse_CommandContractRetVal);
	v->RetVal->RetValTypeName = StructAllocString("int");
	eaPush(&c.Command, v);
	CommandContract *gone = (CommandContract *)StructCreate(parse_CommandContract);
	gone->CommandName = StructAllocString("NoSuchCommandAnywhere");
	eaPush(&c.Command, gone);
	ASSERT_TRUE(
		ParserWriteTextFileEx(dump.c_str(), parse_CommandAndStructContract, &c, 0, 0, 0, 0, 0, NULL, NULL, NULL));
	StructDeInitVoid(parse_CommandAndStructContract, &c);

	EXPECT_EQ(cmdContractVerifyFile(dump.c_str(), out.c_str()), 6) << gPrinted;
	const char *p = "CommandAndStructContract error: ";
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, "VerifyCommandAndStructContractAndQuit");
	ASSERT_NE(cmd, nullptr);
	std::string stringKind = MultiValTypeToReadableString((MultiValType)cmd->data[0].type);
	// Read back ordered by name, checked from the last: the contract's own
	// spelling names the command, each argument its actual name.
	const char *n = "verifycommandandstructcontractandquit";
	std::string want = std::string(p) + "Command " + n +
		" has no return value, but one is specified in the contract\n" + p + "Command " + n +
		", arg contractPath, type is " + stringKind + ", contract thinks it should be integer\n" + p + "Command " + n +
		"'s arg #1 is named outputPath, contract thinks it should be named other\n" + p + "Command " + n +
		", arg outputPath, type is " + stringKind + ", contract thinks it should be \n" + p + "Command " + n +
		", arg outputPath, struct type is , contract thinks it should be Thing\n" + p +
		"Command NoSuchCommandAnywhere does not exist\n";
	EXPECT_EQ(gPrinted, want);
}

// A field error in CtLeaf and a value error in CtColor: every command that
// reaches them through struct fields (an argument of type CtTop, a result of
// type CtMid) is potentially broken, with the chain joined by " THEN ".
TEST_F(ContractFixture, BrokenStructReachedThroughAChain)
{
	std::string file = path("chain.contract"), out = path("errors.txt");
	CommandAndStructContract c = {};
	StructInit(parse_CommandAndStructContract, &c);
	cmdContractBuild(&c);
	keepFixtures(&c);
	ASSERT_EQ(eaSize(&c.Command), 2);
	ASSERT_EQ(eaSize(&c.Struct), 3);
	StructSetString(&fieldOf(findStruct(&c, "CtLeaf"), "Plain")->TypeName, "F32");
	StaticDefineContract *color = findStaticDefine(&c, "CtColor");
	ASSERT_NE(color, nullptr);
	color->Field[0]->Value = 5; // Red
	ASSERT_TRUE(
		ParserWriteTextFileEx(file.c_str(), parse_CommandAndStructContract, &c, 0, 0, 0, 0, 0, NULL, NULL, NULL));
	StructDeInitVoid(parse_CommandAndStructContract, &c);

	EXPECT_EQ(cmdContractVerifyFile(file.c_str(), out.c_str()), 6) << gPrinted;
	std::string p = kErr;
	std::string toLeaf = "THEN struct CtMid, field Leaf, has struct/enum type CtLeaf";
	std::string toColor = toLeaf + " THEN struct CtLeaf, field Tint, has struct/enum type CtColor";
	std::string viaArg =
		"Arg top has struct/staticefine type CtTop THEN struct CtTop, field Mids, has struct/enum type CtMid ";
	std::string viaResult = "Return value of command ";
	auto broken = [&](const char *cmd, const char *kind, const char *name, const std::string &chain) {
		return p + "\nCommand " + cmd + " is potentially broken, because of errors in " + kind + " " + name +
			".\nDependency because:\n" + chain + "\n\n\n";
	};
	std::string want = p + "Struct CtLeaf, field Plain, has type INT, contract specifies F32\n" + p +
		"StaticDefine CtColor, field Red, has value 1, contract wants value 5\n" +
		broken("ctTakesTop", "struct", "CtLeaf", viaArg + toLeaf) +
		broken("ctTakesTop", "StaticDefine", "CtColor", viaArg + toColor) +
		broken("ctGivesMid", "struct", "CtLeaf", viaResult + toLeaf) +
		broken("ctGivesMid", "StaticDefine", "CtColor", viaResult + toColor);
	EXPECT_EQ(gPrinted, want);
}

// Only CtMid broken: the commands reaching it are reported, with the chain
// up to CtMid, and nothing is said of what lies below it.
TEST_F(ContractFixture, BrokenStructDirectAndOnce)
{
	std::string out = path("errors.txt");
	CommandAndStructContract c = {};
	StructInit(parse_CommandAndStructContract, &c);
	cmdContractBuild(&c);
	keepFixtures(&c);
	addField(findStruct(&c, "CtMid"), "Gone", "INT", "");
	std::sort(c.Command, c.Command + eaSize(&c.Command), [](const CommandContract *a, const CommandContract *b) {
		return utils_stricmp(a->CommandName, b->CommandName) < 0;
	});
	gPrinted.clear();
	EXPECT_EQ(cmdContractCheck(&c, "mem.contract", out.c_str()), 3) << gPrinted;
	std::string p = kErr;
	EXPECT_EQ(gPrinted,
		p + "Struct CtMid has no field named Gone, contract wants one\n" + p +
			"\nCommand ctTakesTop is potentially broken, because of errors in struct CtMid.\nDependency because:\n"
			"Arg top has struct/staticefine type CtTop THEN struct CtTop, field Mids, has struct/enum type "
			"CtMid\n\n\n" +
			p +
			"\nCommand ctGivesMid is potentially broken, because of errors in struct CtMid.\nDependency because:\n"
			"Return value of command\n\n\n");
	// The check leaves the caller's contract alone.
	for (int i = 0; i < eaSize(&c.Command); i++) {
		EXPECT_EQ(eaSize(&c.Command[i]->DependentStructs_Processed), 0);
		EXPECT_EQ(eaSize(&c.Command[i]->DependentStaticDefines), 0);
	}
	EXPECT_EQ(findStruct(&c, "CtMid")->Errors, 0);
	StructDeInitVoid(parse_CommandAndStructContract, &c);
}

TEST_F(ContractFixture, UnreadableContractIsReportedNotAsserted)
{
	std::string bad = path("bad.contract"), out = path("errors.txt");
	writeFile(bad, "Command DumpAllContracts\n{\n\tArg path\n\tNotAField 1 2\n");
	HkAssertRecorder rec;
	EXPECT_EQ(cmdContractVerifyFile(bad.c_str(), out.c_str()), 1);
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 0);
	std::string start = "CommandAndStructContract error: Textparser errors while reading " + bad + ":\n";
	EXPECT_NE(gPrinted.find(start), std::string::npos) << gPrinted;
	EXPECT_TRUE(exists(out));

	gPrinted.clear();
	std::string missing = path("nowhere.contract"), out2 = path("errors2.txt");
	EXPECT_EQ(cmdContractVerifyFile(missing.c_str(), out2.c_str()), 1);
	EXPECT_EQ(gPrinted.rfind("CommandAndStructContract error: Textparser errors while reading " + missing, 0), 0u)
		<< gPrinted;
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
}

// An output file that cannot be opened is one assertion, at the first error;
// later errors are still printed and counted.
TEST_F(ContractFixture, UnopenableOutputFileAssertsOnce)
{
	std::string file = path("two.contract"), out = path("outdir");
	CreateDirectoryA(out.c_str(), nullptr); // a folder where the file should be
	writeFile(file, "Command ctNoSuchA\n{\n}\nCommand ctNoSuchB\n{\n}\n");
	HkAssertRecorder rec;
	EXPECT_EQ(cmdContractVerifyFile(file.c_str(), out.c_str()), 2);
	EXPECT_EQ(gPrinted, std::string(kErr) + "Command ctNoSuchB does not exist\n" + kErr +
			"Command ctNoSuchA does not exist\n");
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT) + rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	std::string want = "Unable to open file " + out + " to report CommandAndStructContract errors coming from file " +
		file + ". First error: Command ctNoSuchB does not exist\n";
	EXPECT_EQ(std::string(rec.last().text), want);
	RemoveDirectoryA(out.c_str());
}

// A contract names no other files: an include line is a read error, and the
// named file is never opened.
TEST_F(ContractFixture, IncludeLinesAreNotFollowed)
{
	std::string other = path("other.contract"), main = path("main.contract"), out = path("errors.txt");
	writeFile(other, "Command SecretFromElsewhere\n{\n}\n");
	writeFile(main, "include " + other + "\n");
	HkAssertRecorder rec;
	EXPECT_EQ(cmdContractVerifyFile(main.c_str(), out.c_str()), 1);
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
	std::string start = "CommandAndStructContract error: Textparser errors while reading " + main + ":\n";
	EXPECT_NE(gPrinted.find(start), std::string::npos) << gPrinted;
	EXPECT_EQ(gPrinted.find("SecretFromElsewhere"), std::string::npos) << gPrinted;
}

// The command verifies a dump of the same build in a child process and ends
// it with exit code -1, leaving no error file; a short contract leaves one.
TEST_F(ContractFixture, VerifyCommandEndsTheProcessWithMinusOne)
{
	char dir[MAX_PATH] = "";
	if (hkInChild()) {
		GetEnvironmentVariableA("HK_CONTRACT_DIR", dir, sizeof(dir));
		char which[8] = "";
		GetEnvironmentVariableA("HK_CONTRACT_WHICH", which, sizeof(which));
		std::string d = dir;
		VerifyCommandAndStructContractAndQuit((d + "/" + which + ".contract").c_str(),
			(d + "/" + which + ".txt").c_str());
		ADD_FAILURE() << "still running";
		return;
	}
	std::string good = path("good.contract"), goodOut = path("good.txt");
	std::string bad = path("bad.contract"), badOut = path("bad.txt");
	DumpAllContracts(good.c_str());
	writeFile(bad, "Command DumpAllContracts\n{\n}\n");
	SetEnvironmentVariableA("HK_CONTRACT_DIR", root.c_str());
	SetEnvironmentVariableA("HK_CONTRACT_WHICH", "good");
	EXPECT_EQ(hkRunInChild("ContractFixture.VerifyCommandEndsTheProcessWithMinusOne"), 0xFFFFFFFFu);
	EXPECT_FALSE(exists(goodOut));
	SetEnvironmentVariableA("HK_CONTRACT_WHICH", "bad");
	EXPECT_EQ(hkRunInChild("ContractFixture.VerifyCommandEndsTheProcessWithMinusOne"), 0xFFFFFFFFu);
	std::string written = hkReadWholeFile(badOut.c_str(), "<missing>");
	EXPECT_NE(written.find("Command DumpAllContracts had 1 args, contract thinks it should have 0 args"),
		std::string::npos)
		<< written;
	SetEnvironmentVariableA("HK_CONTRACT_DIR", nullptr);
	SetEnvironmentVariableA("HK_CONTRACT_WHICH", nullptr);
}

// Enum contracts through a hand-written file: a wrong value (a tail key's
// too), a missing key, a key without a name, an unknown list; a field
// without Value is checked for presence only; reported from the last list
// and field.
TEST_F(ContractFixture, StaticDefineDifferences)
{
	std::string file = path("enum.contract"), out = path("errors.txt");
	writeFile(file,
		"StaticDefine CtColor\n{\n"
		"\tField Red\n\t{\n\t\tValue 5\n\t}\n"
		"\tField Green\n\t{\n\t}\n"  // no Value: present, so nothing
		"\tField Purple\n\t{\n\t}\n" // no Value, absent
		"\tField Blue\n\t{\n\t\tValue 0\n\t}\n"
		"\tField\n\t{\n\t\tValue 3\n\t}\n"
		"\tField dark\n\t{\n\t\tValue 11\n\t}\n" // the tail's key, any case
		"}\n"
		"StaticDefine CtNoSuchEnum\n{\n\tField X\n\t{\n\t}\n}\n"
		"StaticDefine CtShade\n{\n\tField Dark\n\t{\n\t\tValue 10\n\t}\n}\n");
	HkAssertRecorder rec;
	EXPECT_EQ(cmdContractVerifyFile(file.c_str(), out.c_str()), 5) << gPrinted;
	std::string p = kErr;
	EXPECT_EQ(gPrinted,
		p + "StaticDefine CtNoSuchEnum does not exist\n" + p +
			"StaticDefine CtColor, field dark, has value 10, contract wants value 11\n" + p +
			"StaticDefine CtColor has a field with no name\n" + p +
			"StaticDefine CtColor has no field named Purple, contract expects one\n" + p +
			"StaticDefine CtColor, field Red, has value 1, contract wants value 5\n");
	EXPECT_EQ(rec.count(), 0);
}

// A contract that reads but is damaged: records without names, a result
// without values, fields without names or with unknown types, and
// verification state planted in the file (an error mark, a processed
// dependency) that the run sets itself, so neither reports a command.
TEST_F(ContractFixture, DamagedContractIsReportedWithoutCrash)
{
	std::string file = path("damaged.contract"), out = path("errors.txt");
	writeFile(file,
		"Command ctTakesTop\n{\n\tArg top ptr CtTop\n"
		"\tDependentStructs_Processed\n\t{\n\t\tObjectName CtLeaf\n\t\tComment planted\n\t}\n}\n"
		"Command\n{\n}\n"
		"Struct\n{\n\tField a b c\n}\n"
		"Struct CtLeaf\n{\n\tField\n\tField Tint NOTATYPE\n}\n"
		"Struct CtTop\n{\n\tField Title STRING\n\tErrors 1\n}\n"
		"StaticDefine\n{\n}\n"
		"Command ctGivesMid\n{\n\tRetVal\n}\n");
	HkAssertRecorder rec;
	EXPECT_EQ(cmdContractVerifyFile(file.c_str(), out.c_str()), 8) << gPrinted;
	EXPECT_EQ(rec.count(), 0);
	std::string p = kErr;
	EXPECT_EQ(gPrinted,
		p + "Command ctGivesMid has return value of type ptr, contract thinks it should be \n" + p +
			"Command ctGivesMid has return value struct CtMid, contract thinks it should be \n" + p +
			"Found a command on line 10 with no name\n" + p +
			"Struct CtLeaf, field Tint, has type INT, contract specifies NOTATYPE\n" + p +
			"Struct CtLeaf, field Tint, has struct or enum name CtColor, contract specifies \n" + p +
			"Found a field with no name in struct CtLeaf\n" + p + "Found a struct with no name on line 13\n" + p +
			"Found a staticDefine with no name on line 27\n");
}

// A struct and an enum list registered under one name: the dump of the
// build verifies with that one report and nothing else. In a child, so the
// pair stays out of this process's registries.
TEST_F(ContractFixture, StructAndEnumSharingANameIsTheOnlyReport)
{
	if (!hkInChild()) {
		EXPECT_EQ(hkRunInChild("ContractFixture.StructAndEnumSharingANameIsTheOnlyReport"), 0u);
		return;
	}
	struct CtClash {
		int v;
	};
	// clang-format off
	static ParseTable parse_CtClash[] = {
		{"CtClash", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(CtClash), 0, NULL, 0, NULL},
		{"{", TOK_START, 0, 0, NULL, 0, NULL},
		{"V", TOK_INT_X, offsetof(CtClash, v), 0, NULL, 0, NULL},
		{"}", TOK_END, 0, 0, NULL, 0, NULL},
		{"", 0, 0, 0, NULL, 0, NULL},
	};
	// clang-format on
	static StaticDefine kCtClash[] = {{DEFINE_INT, 0}, {"One", 1}, {DEFINE_END, 0}};
	ParserSetTableInfoEx(parse_CtClash, sizeof(CtClash), "CtClash", NULL, __FILE__, 0);
	StaticDefineRegisterNamed(kCtClash, "CtClash");
	std::string dump = path("clash.contract"), out = path("errors.txt");
	DumpAllContracts(dump.c_str());
	EXPECT_EQ(cmdContractVerifyFile(dump.c_str(), out.c_str()), 1);
	EXPECT_EQ(gPrinted,
		std::string(kErr) +
			"We have both a struct and a staticdefine named CtClash. This may lead to dependency errors\n");
}

} // namespace
