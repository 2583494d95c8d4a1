// Command and struct contracts: the dump of the registered commands'
// signatures and their verification against a contract file.
#include "CommandAndStructContracts.h"

#include <string.h>

#include <windows.h>

#include "CommandAndStructContracts_h_ast.h"
#include "GlobalTypes.h"
#include "MultiVal.h"
#include "cmdparse.h"
#include "earray.h"
#include "estring.h"
#include "fileutil.h"
#include "filewrapper.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "stringutil.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "timing.h"

// ---- building ---------------------------------------------------------------------------

// The struct name of a command argument or result: its table's name for a
// struct kind ("UNKNOWN" without one), else empty.
static const char *argStructName(const CmdArg *arg)
{
	// ptr is taken for a parse table only with this type; for other types it is not looked at. The
	// empty result equals a contract entry that leaves the struct name out.
	if (arg->type != MULTI_NP_POINTER)
		return "";
	const char *name = arg->ptr ? ParserGetTableName((ParseTable *)arg->ptr) : NULL;
	return name ? name : "UNKNOWN";
}

// Gives an empty text instead of null, since the results go straight into %s formats.
static const char *readableType(const CmdArg *arg)
{
	const char *text = MultiValTypeToReadableString((MultiValType)arg->type);
	return text ? text : "";
}

// Describes one command in the form a contract file has. The caller owns the result;
// addListContracts hands it to the contract, which frees it with the rest.
static CommandContract *buildCommandContract(const Cmd *cmd)
{
	CommandContract *cc = (CommandContract *)StructCreate(parse_CommandContract);
	cc->CommandName = StructAllocString(cmd->name);
	// Type 0 means no return value. RetVal then stays null, and checkCommand reads a null RetVal
	// in the same way.
	if (cmd->return_data.type) {
		cc->RetVal = (CommandContractRetVal *)StructCreate(parse_CommandContractRetVal);
		cc->RetVal->RetValTypeName = StructAllocString(readableType(&cmd->return_data));
		cc->RetVal->RetValStructTypeName = StructAllocString(argStructName(&cmd->return_data));
	}
	for (int i = 0; i < cmd->num_args && i < CMD_MAX_ARGS; i++) {
		const CmdArg *arg = &cmd->data[i];
		CommandContractArg *ca = (CommandContractArg *)StructCreate(parse_CommandContractArg);
		ca->ArgName = StructAllocString(arg->name ? arg->name : "");
		ca->ArgTypeName = StructAllocString(readableType(arg));
		ca->ArgTypeStructName = StructAllocString(argStructName(arg));
		eaPush(&cc->Arg, ca);
	}
	return cc;
}

static void addListContracts(CommandAndStructContract *contract, CmdList *list)
{
	StashTableIterator it;
	StashElement e;
	// A list without a name table adds nothing.
	if (!list->sCmdsByName)
		return;
	stashGetIterator(list->sCmdsByName, &it);
	while (stashGetNextElement(&it, &e))
		eaPush(&contract->Command, buildCommandContract((const Cmd *)stashElementGetPointer(e)));
}

// Empties the contract first, so building into the same one twice does not double its commands.
// The global list comes before the private one, the order in which checkCommand searches them.
void cmdContractBuild(CommandAndStructContract *contract)
{
	StructResetVoid(parse_CommandAndStructContract, contract);
	addListContracts(contract, &gGlobalCmdList);
	addListContracts(contract, &gPrivateCmdList);
}

// ---- reporting --------------------------------------------------------------------------

typedef struct ContractReporter {
	const char *contractPath;
	const char *outputPath;
	// Null until the first error, so a run without errors neither creates nor changes the output
	// file.
	FileWrapper *out;
	int count;
} ContractReporter;

// Prints the error and appends it to the output file, which the first error
// creates (with its directory and the header).
static void contractError(ContractReporter *rep, const char *format, ...)
{
	char *text = NULL;
	va_list args;
	va_start(args, format);
	estrConcatfv(&text, format, args);
	va_end(args);
	// Counted before the file is opened, so an error that cannot be written there still shows in
	// the result.
	rep->count++;
	printf_timed("CommandAndStructContract error: %s\n", text);
	if (!rep->out) {
		makeDirectoriesForFile(rep->outputPath);
		// Append mode lets the reports of several runs or contract files gather in one file, each
		// under its own header.
		rep->out = x_fopen(rep->outputPath, "at");
		if (!rep->out) {
			assertmsgf(0,
				"Unable to open file %s to report CommandAndStructContract errors coming from file %s. First error: "
				"%s\n",
				rep->outputPath, rep->contractPath, text);
			// out is still null here, so the next error tries to open the file again.
			estrDestroy(&text);
			return;
		}
		x_fprintf(rep->out, "\n-------Contract errors from file %s, server type %s---------\n", rep->contractPath,
			GlobalTypeToName(GetAppGlobalType()));
	}
	x_fprintf(rep->out, "\n%s\n", text);
	estrDestroy(&text);
}

// ---- checking ---------------------------------------------------------------------------

// Equal without regard to case, a missing text standing for an empty one.
static bool sameText(const char *a, const char *b) { return utils_stricmp(a ? a : "", b ? b : "") == 0; }

static const char *orEmpty(const char *s) { return s ? s : ""; }

// Compares one contract entry with the registered command of that name. Mismatches are reported
// one by one and checking goes on, except where nothing is left to compare: no name, no such
// command, or a different number of arguments.
static void checkCommand(ContractReporter *rep, const CommandContract *cc)
{
	if (!cc->CommandName || !cc->CommandName[0]) {
		contractError(rep, "Found a command on line %d with no name", cc->LineNum);
		return;
	}
	const Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, cc->CommandName);
	if (!cmd)
		cmd = cmdListFindCmd(&gPrivateCmdList, cc->CommandName);
	if (!cmd) {
		contractError(rep, "Command %s does not exist", cc->CommandName);
		return;
	}
	const char *name = cc->CommandName;
	// There are four cases: both sides have a return value and it is compared, only the command
	// has one, only the contract has one, or neither has, which is correct and reports nothing.
	if (cmd->return_data.type && cc->RetVal) {
		const char *type = readableType(&cmd->return_data);
		const char *st = argStructName(&cmd->return_data);
		if (!sameText(type, cc->RetVal->RetValTypeName))
			contractError(rep, "Command %s has return value of type %s, contract thinks it should be %s", name, type,
				orEmpty(cc->RetVal->RetValTypeName));
		if (!sameText(st, cc->RetVal->RetValStructTypeName))
			contractError(rep, "Command %s has return value struct %s, contract thinks it should be %s", name, st,
				orEmpty(cc->RetVal->RetValStructTypeName));
	} else if (cmd->return_data.type) {
		contractError(rep, "Command %s has a return value (type %s), but none is specified in the contract", name,
			readableType(&cmd->return_data));
	} else if (cc->RetVal) {
		contractError(rep, "Command %s has no return value, but one is specified in the contract", name);
	}
	int count = eaSize(&cc->Arg);
	// Arguments are paired by position, so with 3 against 2 every pair after the extra one could
	// be shifted. One error stands for them all, and equal counts also keep cc->Arg[i] in range
	// below.
	if (cmd->num_args != count) {
		contractError(rep, "Command %s had %d args, contract thinks it should have %d args", name, (int)cmd->num_args,
			count);
		return;
	}
	for (int i = 0; i < count && i < CMD_MAX_ARGS; i++) {
		const CmdArg *arg = &cmd->data[i];
		const CommandContractArg *ca = cc->Arg[i];
		const char *argName = orEmpty(arg->name);
		const char *type = readableType(arg);
		const char *st = argStructName(arg);
		// Positions in the message count from 0. If a contract calls the first argument of
		// SetAutoStartup "task", the error says arg #0 is named pTask; "ptask" would pass, as case
		// is ignored.
		if (!sameText(argName, ca->ArgName))
			contractError(rep, "Command %s's arg #%d is named %s, contract thinks it should be named %s", name, i,
				argName, orEmpty(ca->ArgName));
		if (!sameText(type, ca->ArgTypeName))
			contractError(rep, "Command %s, arg %s, type is %s, contract thinks it should be %s", name, argName, type,
				orEmpty(ca->ArgTypeName));
		if (!sameText(st, ca->ArgTypeStructName))
			contractError(rep, "Command %s, arg %s, struct type is %s, contract thinks it should be %s", name, argName,
				st, orEmpty(ca->ArgTypeStructName));
	}
}

static int checkWith(ContractReporter *rep, const CommandAndStructContract *contract)
{
	// Runs from the last entry to the first, so errors appear in the reverse of the contract's
	// order.
	for (int i = eaSize(&contract->Command) - 1; i >= 0; i--)
		checkCommand(rep, contract->Command[i]);
	return rep->count;
}

static void closeReporter(ContractReporter *rep)
{
	if (rep->out)
		x_fclose(rep->out);
	rep->out = NULL;
}

// Checks a contract already in memory and returns the number of errors, 0 if all of it matches.
// The reporter lives for this call only, so the count starts afresh each time.
int cmdContractCheck(const CommandAndStructContract *contract, const char *contractPath, const char *outputPath)
{
	ContractReporter rep = {contractPath, outputPath, NULL, 0};
	int count = checkWith(&rep, contract);
	closeReporter(&rep);
	return count;
}

int cmdContractVerifyFile(const char *contractPath, const char *outputPath)
{
	ContractReporter rep = {contractPath, outputPath, NULL, 0};
	CommandAndStructContract contract = {};
	char *errors = NULL;
	StructInit(parse_CommandAndStructContract, &contract);
	// A file that does not parse counts as a single error, and none of its commands are checked,
	// even if some were read.
	if (!ParserReadTextFileWithErrorString(contractPath, parse_CommandAndStructContract, &contract, 0, &errors))
		contractError(&rep, "Textparser errors while reading %s:\n%s\n", contractPath, orEmpty(errors));
	else
		checkWith(&rep, &contract);
	estrDestroy(&errors);
	StructDeInitVoid(parse_CommandAndStructContract, &contract);
	closeReporter(&rep);
	return rep.count;
}

// ---- commands ---------------------------------------------------------------------------

AUTO_COMMAND ACMD_ACCESSLEVEL(9);
// Writes through the same parse table that cmdContractVerifyFile reads with, so a dump can later
// serve as a contract file.
void DumpAllContracts(const char *path)
{
	CommandAndStructContract contract = {};
	StructInit(parse_CommandAndStructContract, &contract);
	cmdContractBuild(&contract);
	ParserWriteTextFileEx(path, parse_CommandAndStructContract, &contract, 0, 0, 0, 0, 0, NULL, NULL, NULL);
	StructDeInitVoid(parse_CommandAndStructContract, &contract);
}

// Verifies, then ends the process with exit code -1 whatever was found.
AUTO_COMMAND ACMD_ACCESSLEVEL(9);
void VerifyCommandAndStructContractAndQuit(const char *contractPath, const char *outputPath)
{
	printf_timed("CommandAndStructContract: going to load from %s, put output into %s\n", contractPath, outputPath);
	// The error count is dropped here and the exit code does not carry it; the outcome is found in
	// the printed lines and the output file.
	cmdContractVerifyFile(contractPath, outputPath);
	printf_timed("Done with CommandAndStructContract, quitting\n");
	setShuttingDown(1, __FILE__, __LINE__);
	ExitProcess((UINT)-1);
}
