// The library's command table against its transcribed rows
// (hearthkit_commands.inc): every record the library registers matches its
// row; the counts of the whole table hold once every record is in.
#include "hk_test.h"

#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "GlobalConfig.h"
#include "GlobalTypes.h"
#include "auto_float.h"
#include "autorun.h"
#include "cmdparse.h"
#include "CmdParseJson.h"
#include "cmdread.h"
#include "error.h"
#include "earray.h"
#include "estring.h"
#include "hearthkit.h"
#include "stashtable.h"

#include "hearthkit_commandrows.h"

namespace {

using namespace hkrows;

// Compares the registered command records with the rows of the included table, then runs a few of
// the commands. Small text helpers fold names, split list columns and turn the table's words into
// library constants; checkRecord and checkArgument use them to hold one record against one row.
// The first test looks at the rows alone, the second walks the public and early lists, and the
// last two run commands as parser text and as JSON requests. Tests that need registered records
// call hearthkitDoAutoRuns first, and they work on process-wide state such as the command lists,
// gGlobalConfig and verbose.
std::string lower(const char *s)
{
	// A null pointer becomes an empty string, and the loop folds A to Z by hand, so the result
	// does not depend on the locale.
	std::string out = s ? s : "";
	for (char &c : out)
		if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
	return out;
}

std::string fileStem(const char *file)
{
	std::string f = file ? file : "";
	// Only the last dot cuts: "a.b.cpp" gives "a.b", and a name without a dot is kept whole. A
	// directory part would stay in the result.
	size_t dot = f.rfind('.');
	return lower(dot == std::string::npos ? f.c_str() : f.substr(0, dot).c_str());
}

int resultKind(const char *result)
{
	// int, uint and byte share MULTI_INT, so the check on result types cannot tell these three
	// apart.
	static const std::map<std::string, int> kinds = {{"none", 0}, {"int", MULTI_INT}, {"uint", MULTI_INT},
		{"byte", MULTI_INT}, {"float", MULTI_FLOAT}, {"text", MULTI_STRING}, {"struct", MULTI_NP_POINTER}};
	// at() throws for a word outside the map, so a new word in the result column stops the test
	// instead of passing as some default kind.
	return kinds.at(result);
}

int globalTypeByName(const std::string &name)
{
	static const std::map<std::string, int> types = {{"OBJECTDB", GLOBALTYPE_OBJECTDB},
		{"CLONEOBJECTDB", GLOBALTYPE_CLONEOBJECTDB}, {"CLONEOFCLONE", GLOBALTYPE_CLONEOFCLONE},
		{"LAUNCHER", GLOBALTYPE_LAUNCHER}, {"UGCDATAMANAGER", GLOBALTYPE_UGCDATAMANAGER},
		{"UGCSEARCHMANAGER", GLOBALTYPE_UGCSEARCHMANAGER}};
	// As in resultKind, an unlisted name throws; a server type new to the table needs an entry
	// here first.
	return types.at(name);
}

// Empty parts are kept inside the text but not at its end: "a,,b" gives three parts, "a," gives
// one and an empty text gives none. checkRecord relies on the last case, where an empty servers
// column must match a record with zero server types.
std::vector<std::string> split(const char *text, char sep)
{
	std::vector<std::string> out;
	std::string cur;
	for (const char *p = text; *p; p++) {
		if (*p == sep) {
			out.push_back(cur);
			cur.clear();
		} else
			cur += *p;
	}
	if (!cur.empty())
		out.push_back(cur);
	return out;
}

// The list is part of the key because one name may have a row in each list. The comparison is
// case-sensitive, so a record must spell its name as its row does.
const Row *findRow(const char *name, bool early)
{
	for (const Row &r : kRows)
		if (!strcmp(r.name, name) && isEarly(r) == early)
			return &r;
	return nullptr;
}

// One argument spec "name=kind[:size][/flags]" (or a 1-based position)
// against the record's slots.
void checkArgument(const Cmd *cmd, const std::string &spec)
{
	// The spec is taken apart from the outside in. For "2=int:4/1f", who is "2" and rest is
	// "int:4/1f"; the slash then splits off flags "1f", and the colon splits "int:4" into kind
	// "int" and size "4". Size and flags stay empty when absent and are then not compared.
	size_t eq = spec.find('=');
	std::string who = spec.substr(0, eq), rest = spec.substr(eq + 1);
	const CmdArg *arg = nullptr;
	// A first character from 1 to 9 means a position, so "2" selects data[1]. A position beyond
	// num_args leaves arg null, which the assertion below reports instead of reading past the
	// record's arguments.
	if (who[0] >= '1' && who[0] <= '9') {
		int pos = atoi(who.c_str());
		if (pos <= cmd->num_args)
			arg = &cmd->data[pos - 1];
	} else {
		// Slots may have no name, so the pointer is tested before the comparison.
		for (int i = 0; i < cmd->num_args; i++)
			if (cmd->data[i].name && who == cmd->data[i].name)
				arg = &cmd->data[i];
	}
	// A failed ASSERT returns from this helper only; the caller goes on with the next spec of the
	// same record.
	ASSERT_TRUE(arg) << cmd->name << " has no argument " << who;
	std::string kind = rest, size, flags;
	size_t slash = kind.find('/');
	if (slash != std::string::npos) {
		flags = kind.substr(slash + 1);
		kind = kind.substr(0, slash);
	}
	size_t colon = kind.find(':');
	if (colon != std::string::npos) {
		size = kind.substr(colon + 1);
		kind = kind.substr(0, colon);
	}
	// Only int and struct have their type compared. Another kind word passes here unchecked,
	// though its size and flags are still compared.
	if (kind == "int") {
		EXPECT_EQ(arg->type, MULTI_INT) << cmd->name << " " << who;
	} else if (kind == "struct") {
		EXPECT_EQ(arg->type, MULTI_NP_POINTER) << cmd->name << " " << who;
		EXPECT_TRUE(arg->ptr) << cmd->name << " " << who;
	}
	if (!size.empty()) {
		EXPECT_EQ(arg->data_size, atoi(size.c_str())) << cmd->name << " " << who;
	}
	if (!flags.empty()) {
		// The flags part is read as hexadecimal without needing a prefix, so "10" means 16.
		EXPECT_EQ(arg->flags, (uint32_t)strtoul(flags.c_str(), nullptr, 16)) << cmd->name << " " << who;
	}
}

// Modules that are split into several files in this tree: the record names
// the file that declares it.
const std::multimap<std::string, std::string> kModuleFiles = {
	{"resourcesystemio", "resourceclient"}, {"resourcesystemio", "resourceserver"}, {"resourcemanager", "resourcediskload"},
	{"logging", "logwriter"}, {"stringutil", "charreduction"}, {"memreport", "memworkingset"}, {"memreport", "memorybudget"},
	{"memreport", "memtrack"}, {"timing", "printsink"}, {"timing", "coarsetimer"}, {"mathutil", "fpexception"}, {"textparser", "structmemory"},
	{"textparser", "parsetablecrc"}, {"textparser", "textparserwrite"}, {"textparser", "structdiff"},
	{"textparser", "textparserbinary"}, {"textparser", "textparserstate"}, {"textparser", "textparserload"}, {"textparser", "textparserselftest"},
	{"structdefines", "structdefinesload"}, {"textparserutils", "parsetableinfo"},
	{"superassert", "continuousbuildersupport"}, {"hashfunctions", "speedtests"}, {"utils", "sysutil"},
	{"ssemath", "simdfeatures"}, {"textparsercallbacks", "tokenstore"}, {"cpu_count", "processors"},
	{"commandline", "cmdline"}, {"cmdparse", "cmdline"}, {"globaltypes", "globalconfig"},
	{"cmdparse", "cmdparsecommands"}, {"file", "filedatadirs"}, {"foldercache", "foldercachelookup"}, {"foldercache", "foldercacheupdate"}, {"error", "loadprint"}, {"file", "fileattributes"}, {"cmdparse", "cmdparsecsv"}, {"netpacket", "packettracker"},
	{"superassert", "superassertreport"}, {"superassert", "buildversion"},
	{"textparserutils", "objectpath"},
	{"utils", "utilservices"}, {"utils", "process_util"}, {"buildscripting", "buildscriptingfuncs"},
	{"textparserutils", "objectpath"}, {"textparserutils", "textparserservermon"},
	{"utils", "utilservices"},
	{"timing", "profilerrecord"}, {"timing_profiler", "profilerrecord"},
	{"objpath", "objpathops"}, {"objcontainerio", "objcontainersource"}, {"objcontainerio", "objcontainerpack"},
	{"objcontainerio", "objcontainerstale"}, {"objcontainerio", "objcontainerload"}, {"objcontainerio", "objcontainersave"},
	{"objcontainerio", "objcontainerdump"}, {"objcontainerio", "objcontainerdumpload"},
	{"timing_profiler", "profilerlink"},
	{"netipfilter", "ipfilter"}, {"netlink", "netcapture"}, {"netsendthread", "netcapture"},
	{"netreceive", "netreceivestats"}, {"alerts", "alertlists"}, {"statusreporting", "statusreportinglink"},
	{"message", "messageload"}, {"message", "messagereport"},
	{"genericmesh", "genericmeshboolean"}, {"genericmeshreduce", "genericmeshsimplygon"},
	{"message", "messageload"}, {"message", "messagereport"}, {"objcontainer", "objcontainerquery"},
	{"veldanerpc", "veldanerpclink"}, {"veldanerpcutils", "veldanerpclogging"}, {"veldanerpcutils", "veldanerpcpersist"},
	{"message", "messageload"}, {"message", "messagereport"}, {"httpxpathsupport", "httpjpeglibrary"},
	{"tivvodllwrapper", "tivvodll"}, {"errornet", "errortracker"},
};

// Both names must already be in lower case and without extension, as lower and fileStem deliver
// them. A module matches its own name or one of its listed files: "timing" accepts "timing",
// "printsink", "coarsetimer" and "profilerrecord". Repeated pairs in the map change nothing, since
// one match is enough.
bool moduleDeclares(const std::string &module, const std::string &file)
{
	if (module == file)
		return true;
	auto range = kModuleFiles.equal_range(module);
	for (auto it = range.first; it != range.second; ++it)
		if (it->second == file)
			return true;
	return false;
}

// Text variables kept in a fixed buffer here where the table has a text
// without buffer (size -1): their modules read them as buffers.
const std::map<std::string, int> kBufferedTexts = {
	{"DirectoryForCompletionFiles", 260}, {"HoggFilenameForPOFileExport", 260}};

// Nearly all checks are EXPECTs, so one run shows every difference of a record, each tagged with
// the row's name. byName holds the public records and serves only to find the target of an alias.
void checkRecord(const Cmd *cmd, const Row &row, const std::map<std::string, const Cmd *> &byName)
{
	const char *n = row.name;
	EXPECT_EQ(cmd->flags, row.flags) << n;
	EXPECT_EQ(cmd->access_level, row.level) << n;
	EXPECT_EQ(cmd->default_access_level, row.level) << n;
	EXPECT_TRUE(moduleDeclares(lower(row.module), fileStem(cmd->filename))) << n << " in " << cmd->filename;
	EXPECT_EQ(cmd->products, nullptr) << n;
	// An empty column stands for a null pointer in the record, not for an empty string, hence the
	// two branches.
	if (row.categories[0]) {
		EXPECT_STREQ(cmd->categories, row.categories) << n;
	} else {
		EXPECT_EQ(cmd->categories, nullptr) << n;
	}
	std::vector<std::string> servers = split(row.servers, ',');
	// This has to be an ASSERT: the loop below indexes server_types by the row's count and would
	// read past a shorter array. The order of the types must match as well.
	ASSERT_EQ(ea32Size(&cmd->server_types), (int)servers.size()) << n;
	for (size_t i = 0; i < servers.size(); i++)
		EXPECT_EQ(cmd->server_types[i], globalTypeByName(servers[i])) << n;
	EXPECT_EQ(cmd->return_data.type, resultKind(row.result)) << n;
	if (!strcmp(row.result, "struct")) {
		EXPECT_TRUE(cmd->return_data.ptr) << n;
	}
	EXPECT_EQ(cmd->bad_args_handler != nullptr, row.alternate != 0) << n;
	// Any other word in the handler column demands that the record has no handler at all.
	if (!strcmp(row.handler, "wrapper") || !strcmp(row.handler, "callback")) {
		EXPECT_TRUE(cmd->handler) << n;
	} else {
		EXPECT_FALSE(cmd->handler) << n;
	}
	// An alias must share handler, source line and comment with its target, which shows that both
	// come from one declaration. If the target is not among the public records, the comparison is
	// skipped without a failure.
	if (row.aliasOf[0]) {
		auto it = byName.find(row.aliasOf);
		if (it != byName.end()) {
			EXPECT_EQ(cmd->handler, it->second->handler) << n;
			EXPECT_EQ(cmd->line, it->second->line) << n;
			EXPECT_STREQ(cmd->comment, it->second->comment) << n;
		}
	}
	if (isVar(row)) {
		EXPECT_EQ(cmd->num_args, 1) << n;
		EXPECT_EQ(cmd->flags & CMDF_QUERYABLE, CMDF_QUERYABLE) << n;
		EXPECT_TRUE(cmd->data[0].ptr) << n << " is bound";
		// The value column reads "kind:size|size". With "int:1|4", kind is "int" and a data_size
		// of either 1 or 4 passes. A kind other than int or float is expected to be MULTI_STRING.
		std::string value = row.value, kind = value.substr(0, value.find(':'));
		std::vector<std::string> sizes = split(value.substr(value.find(':') + 1).c_str(), '|');
		int want = kind == "int" ? MULTI_INT : kind == "float" ? MULTI_FLOAT : MULTI_STRING;
		EXPECT_EQ(cmd->data[0].type, want) << n;
		bool sizeOk = false;
		for (auto &s : sizes)
			sizeOk |= cmd->data[0].data_size == atoi(s.c_str());
		auto buffered = kBufferedTexts.find(n);
		// For the listed names the buffer size replaces the earlier result, so the size given in
		// the table no longer passes for them.
		if (buffered != kBufferedTexts.end())
			sizeOk = cmd->data[0].data_size == buffered->second;
		EXPECT_TRUE(sizeOk) << n << " size " << cmd->data[0].data_size << " not " << value;
	} else {
		// A command that is not a variable must not be queryable, and each of its arguments must
		// carry the function-argument flag. The row's specs are then checked one by one; an empty
		// args column gives no specs.
		EXPECT_EQ(cmd->flags & CMDF_QUERYABLE, 0u) << n;
		for (int i = 0; i < cmd->num_args; i++)
			EXPECT_EQ(cmd->data[i].flags & CMDAF_FUNCTION_ARG, CMDAF_FUNCTION_ARG) << n << " argument " << i;
		for (auto &spec : split(row.args, ';'))
			checkArgument(cmd, spec);
	}
}

} // namespace

// Needs no registration, since it reads only kRows. It guards the table itself, so that a row lost
// or altered by an edit shows up here and not as a puzzling difference in the other tests.
TEST(HearthkitCommandTable, TheRowsHoldTheTablesFigures)
{
	int rows = 0, vars = 0, early = 0, categorized = 0, callbacks = 0, clientOnly = 0, clientLevel = 0, servers = 0,
		alt = 0;
	std::set<std::pair<std::string, bool>> names;
	for (const Row &r : kRows) {
		// The key is the lower-case name with its list, so two rows of one list that differ only
		// in case fail, while one name may stand in both lists. This check and the next also cover
		// the settings that the tallies leave out.
		EXPECT_TRUE(names.insert({lower(r.name), isEarly(r)}).second) << r.name;
		EXPECT_EQ((r.flags & CMDF_EARLY_CMD_LINE) != 0, isEarly(r)) << r.name;
		if (kSettingsBeyondTheTable.count(r.name))
			continue;
		rows++;
		vars += isVar(r);
		early += isEarly(r);
		categorized += r.categories[0] != 0;
		callbacks += !strcmp(r.handler, "callback");
		clientOnly += !strcmp(r.condition, "CLIENT");
		// This tally counts rows whose level is zero, where its neighbours count columns that are
		// filled.
		clientLevel += r.clientLevel == 0;
		servers += r.servers[0] != 0;
		// Adds the column's value itself, so the figure is a number of rows only while the column
		// holds 0 or 1.
		alt += r.alternate;
	}
	// The 631 rows include the five settings beyond the table; the tallies below skip them, which
	// leaves 626.
	EXPECT_EQ(kRowCount, 631);
	EXPECT_EQ(rows, 626);
	EXPECT_EQ(vars, 294);
	EXPECT_EQ(early, 85);
	EXPECT_EQ(categorized, 118);
	EXPECT_EQ(callbacks, 11);
	EXPECT_EQ(clientOnly, 5);
	EXPECT_EQ(clientLevel, 7);
	EXPECT_EQ(servers, 11);
	EXPECT_EQ(alt, 5);
}

TEST(HearthkitCommandTable, EveryRegisteredLibraryRecordMatchesItsRow)
{
	hearthkitDoAutoRuns();
	std::vector<Cmd *> pub = libraryRecords(&gGlobalCmdList), early = libraryRecords(&gEarlyCmdList);
	std::map<std::string, const Cmd *> byName;
	for (Cmd *c : pub)
		byName[c->name] = c;
	int present = 0;
	std::vector<std::string> withoutRow;
	// Comparing the list pointer with &early tells which list is being walked, and so which rows
	// findRow may return.
	for (auto *list : {&pub, &early}) {
		for (Cmd *cmd : *list) {
			const Row *row = findRow(cmd->name, list == &early);
			if (!row) {
				// No row in this list: a row of the same name in the other list means the record
				// was registered in the wrong one. Without a row in either, the name is only
				// collected for the printed line.
				EXPECT_FALSE(findRow(cmd->name, list != &early))
					<< cmd->name << " is registered in the " << (list == &early ? "early" : "public") << " list";
				withoutRow.push_back(cmd->name);
				continue;
			}
			present++;
			EXPECT_FALSE(row->condition[0]) << row->name << " registers only in a " << row->condition;
			checkRecord(cmd, *row, byName);
		}
	}
	// Records of the library that the table does not list belong to modules
	// that declare them for themselves; they stay out of the count.
	std::string extra;
	for (auto &n : withoutRow)
		extra += " " + n;
	// Purely informative; records without a row do not fail the test.
	printf("library records: %d of the table's %d present; %d without a row:%s\n", present, kRowCount,
		(int)withoutRow.size(), extra.c_str());
	// Neither a CLIENT nor a GAMESERVER, IsGameServerBasedType false: every
	// record without a condition is in.
	TableCount t = countTableRecords(pub, early, [](const Row &r) { return !r.condition[0]; });
	// missing also names surprises: " -name" is a row expected but absent, " +name" one present
	// though not expected.
	EXPECT_EQ(t.missing, "");
	// 534 public and 84 early records make 618 of the 626 rows. The other eight carry a condition,
	// five of them CLIENT.
	EXPECT_EQ(t.publicList, 534);
	EXPECT_EQ(t.earlyList, 84);
}

TEST(HearthkitCommandTable, LibraryCommandsRunThroughTheParser)
{
	hearthkitDoAutoRuns();
	char *out = nullptr;
	CmdContext context;
	// The context is cleared on each call so that nothing carries over from the previous command,
	// while out is shared by all of them and destroyed once at the end.
	auto early = [&](const char *text) {
		memset(&context, 0, sizeof(context));
		context.output_msg = &out;
		context.eHowCalled = CMD_CONTEXT_HOWCALLED_EARLY_COMMANDLINE;
		return cmdRead(&gEarlyCmdList, text, &context);
	};
	// Early command-line commands with an argument, at level 0.
	EXPECT_TRUE(early("SetSharedMachineIndex 3")) << (out ? out : "");
	// Starting from 1 makes the 0 checked below proof that the command wrote the field.
	gGlobalConfig.ServerSaving = 1;
	EXPECT_TRUE(early("ServerSaving 0")) << (out ? out : "");
	EXPECT_EQ(gGlobalConfig.ServerSaving, 0u);
	gGlobalConfig.ServerSaving = 1;
	// A named float through setf; a text result through a name with underscores.
	static float value;
	// The variable is static because its address is handed to the registry, which may outlive this
	// test's stack frame.
	AutoFloatRegister(&value, "hkCommandTableFloat", 1.0f, nullptr);
	EXPECT_TRUE(cmdParseDefault("setf hkCommandTableFloat 2.5", &out, 0, -1, 0, nullptr)) << (out ? out : "");
	// 2.5 has an exact binary form, so comparing for equality is sound here.
	EXPECT_EQ(value, 2.5f);
	EXPECT_TRUE(cmdParseDefault("Get_Shard_Info_String", &out, 0, -1, 0, nullptr));
	EXPECT_STREQ(out, GetShardInfoString());
	estrDestroy(&out);
}

// JSON-RPC requests reach the library's commands through their generated
// wrappers: texts in and out, a variable set, an integer refused when it
// does not fit the variable's slot.
TEST(HearthkitCommandTable, JsonRpcRunsLibraryCommands)
{
	hearthkitDoAutoRuns();
	// The reply is copied into a std::string before the estring is destroyed; a null reply becomes
	// an empty text.
	auto rpc = [](const std::string &request) {
		char *out = nullptr;
		CmdContext context;
		memset(&context, 0, sizeof(context));
		context.output_msg = &out;
		context.access_level = 9;
		context.eHowCalled = CMD_CONTEXT_HOWCALLED_SERVER_MONITORING;
		context.slowReturnInfo.iCallerFlags = 0x8; // a caller that may run any command
		cmdParseJsonRPC(request.c_str(), &context);
		std::string text = out ? out : "";
		estrDestroy(&out);
		return text;
	};
	// The result is the captured group "bbb", not the whole match "abbbc". When nothing matches,
	// as in the next request, the third parameter comes back instead.
	EXPECT_EQ(rpc("{\"id\":1,\"method\":\"RegexExtract\",\"params\":[\"a(b+)c\",\"xabbbcx\",\"none\"]}"),
		"{\"id\":1,\"error\":null,\"result\":\"bbb\"}");
	EXPECT_EQ(rpc("{\"id\":2,\"method\":\"RegexExtract\",\"params\":[\"a(b+)c\",\"xyz\",\"none\"]}"),
		"{\"id\":2,\"error\":null,\"result\":\"none\"}");
	// verbose is a global, so its value is kept here and put back after the checks.
	int keep = verbose;
	EXPECT_EQ(rpc("{\"id\":3,\"method\":\"verbose\",\"params\":[3]}"), "{\"id\":3,\"error\":null,\"result\":null}");
	EXPECT_EQ(verbose, 3);
	// The number is 2^64 + 1, which would wrap to 1 in 64 bits. That verbose is still 3 afterwards
	// shows it was refused and not cut down.
	std::string refused = rpc("{\"id\":4,\"method\":\"verbose\",\"params\":[18446744073709551617]}");
	// -32602 is the JSON-RPC code for invalid parameters.
	EXPECT_NE(refused.find("-32602"), std::string::npos) << refused;
	EXPECT_EQ(verbose, 3);
	verbose = keep;
	// Missing texts take their defaults (empty): nothing to extract from.
	EXPECT_EQ(rpc("{\"id\":5,\"method\":\"RegexExtract\",\"params\":[\"x\"]}"),
		"{\"id\":5,\"error\":null,\"result\":\"\"}");
}
