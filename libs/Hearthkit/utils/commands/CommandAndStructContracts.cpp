// Command and struct contracts: the dump of the registered commands'
// signatures and their verification against a contract file.
#include "CommandAndStructContracts.h"

#include <limits.h>
#include <string.h>

#include <windows.h>

#include <algorithm>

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
#include "structdefines.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparserclone.h"
#include "textparserload.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "tokenstore.h"
#include "textparserwrite.h"
#include "timing.h"

// ---- building ---------------------------------------------------------------------------

// The struct name of a command argument or result: its table's name for a
// struct kind ("UNKNOWN" without one), else empty.
static const char *argStructName(const CmdArg *arg)
{
	if (arg->type != MULTI_NP_POINTER)
		return "";
	const char *name = arg->ptr ? ParserGetTableName((ParseTable *)arg->ptr) : NULL;
	return name ? name : "UNKNOWN";
}

static const char *readableType(const CmdArg *arg)
{
	const char *text = MultiValTypeToReadableString((MultiValType)arg->type);
	return text ? text : "";
}

static CommandContract *buildCommandContract(const Cmd *cmd)
{
	CommandContract *cc = (CommandContract *)StructCreate(parse_CommandContract);
	cc->CommandName = StructAllocString(cmd->name);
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
	if (!list->sCmdsByName)
		return;
	stashGetIterator(list->sCmdsByName, &it);
	while (stashGetNextElement(&it, &e))
		eaPush(&contract->Command, buildCommandContract((const Cmd *)stashElementGetPointer(e)));
}

// Equal without regard to case, a missing text standing for an empty one.
static bool sameText(const char *a, const char *b) { return utils_stricmp(a ? a : "", b ? b : "") == 0; }

static const char *orEmpty(const char *s) { return s ? s : ""; }

// The first row named name (any case), the header and the terminator never.
static int findRowByName(ParseTable *tpi, const char *name)
{
	for (int i = 0; tpi && name && !ParseTableRowIsTerminator(&tpi[i]); i++)
		if (!ParseTableRowIsHeader(tpi, i) && tpi[i].name && utils_stricmp(tpi[i].name, name) == 0)
			return i;
	return -1;
}

// A data row a struct contract can name: neither the header nor an ignored,
// start, end or command row (a command column holds no data).
static bool contractRow(ParseTable *tpi, int column)
{
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	return !ParseTableRowIsHeader(tpi, column) && code != TOK_IGNORE && code != TOK_START && code != TOK_END &&
		code != TOK_COMMAND;
}

static bool isEndRow(ParseTable *tpi, int column)
{
	return !ParseTableRowIsHeader(tpi, column) && TOK_GET_TYPE(tpi[column].type) == TOK_END;
}

static const char *columnTypeName(ParseTable *tpi, int column)
{
	if (TOK_GET_TYPE(tpi[column].type) >= NUM_TOK_TYPE_TOKENS)
		return "UNKNOWN";
	return orEmpty(ParseTableGetColumnTypeName(tpi, column, NULL));
}

// The sub-table's name of a struct or polymorph column, the name of the enum
// list of a column that has one, "UNKNOWN" when the table or its name is
// missing, else empty.
static const char *columnStructOrEnumName(ParseTable *tpi, int column)
{
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	void *sub = tpi[column].subtable;
	if (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) {
		const char *name = sub ? ParserGetTableName((ParseTable *)sub) : NULL;
		return name && name[0] ? name : "UNKNOWN";
	}
	if (code < NUM_TOK_TYPE_TOKENS && sub && TokenInterpretField(tpi, column, 1) == PARAM_STATICDEFINELIST) {
		const char *name = StaticDefineGetName((const StaticDefine *)sub);
		return name && name[0] ? name : "UNKNOWN";
	}
	return "";
}

StructContract *cmdContractBuildStruct(ParseTable *tpi, const char *name)
{
	StructContract *sc = (StructContract *)StructCreate(parse_StructContract);
	if (!name && tpi)
		name = ParserGetTableName(tpi);
	sc->StructName = StructAllocString(orEmpty(name));
	for (int i = 0; tpi && !ParseTableRowIsTerminator(&tpi[i]) && !isEndRow(tpi, i); i++) {
		if (!contractRow(tpi, i) || (tpi[i].type & TOK_REDUNDANTNAME))
			continue;
		StructContractField *f = (StructContractField *)StructCreate(parse_StructContractField);
		f->FieldName = StructAllocString(orEmpty(tpi[i].name));
		f->TypeName = StructAllocString(columnTypeName(tpi, i));
		f->StructOrEnumName = StructAllocString(columnStructOrEnumName(tpi, i));
		eaPush(&sc->Field, f);
	}
	return sc;
}

static int staticDefineValueColumn(void)
{
	static int column = -2;
	if (column == -2)
		column = findRowByName(parse_StaticDefineField, "Value");
	return column;
}

StaticDefineContract *cmdContractBuildStaticDefine(const StaticDefine *list, const char *name)
{
	StaticDefineContract *dc = (StaticDefineContract *)StructCreate(parse_StaticDefineContract);
	if (!name)
		name = StaticDefineGetName(list);
	dc->StaticDefineName = StructAllocString(orEmpty(name));
	const char **keys = NULL;
	StaticDefineGetAllValues(list, &keys, NULL);
	int valueColumn = staticDefineValueColumn();
	for (int i = 0; i < eaSize(&keys); i++) {
		StaticDefineField *f = (StaticDefineField *)StructCreate(parse_StaticDefineField);
		f->Name = StructAllocString(orEmpty(keys[i]));
		// The value the check reads back for the key (the first of a repeated
		// key; a text list's value read as a number).
		f->Value = StaticDefineIntLookupInt(list, keys[i], INT_MIN);
		if (valueColumn >= 0)
			TokenSetSpecified(parse_StaticDefineField, valueColumn, f, -1, 1);
		eaPush(&dc->Field, f);
	}
	eaDestroy(&keys);
	return dc;
}

static void addTableContract(const char *name, ParseTable *tpi, void *userData)
{
	CommandAndStructContract *contract = (CommandAndStructContract *)userData;
	eaPush(&contract->Struct, cmdContractBuildStruct(tpi, name));
}

static void addStaticDefineContract(const char *name, StaticDefine *list, void *userData)
{
	CommandAndStructContract *contract = (CommandAndStructContract *)userData;
	eaPush(&contract->StaticDefine, cmdContractBuildStaticDefine(list, name));
}

void cmdContractBuild(CommandAndStructContract *contract)
{
	StructResetVoid(parse_CommandAndStructContract, contract);
	addListContracts(contract, &gGlobalCmdList);
	addListContracts(contract, &gPrivateCmdList);
	// Registries have no order of their own: structs and enums by name, as
	// the reader files them.
	ParserForEachNamedTable(addTableContract, contract);
	StaticDefineForEachNamed(addStaticDefineContract, contract);
	std::sort(contract->Struct, contract->Struct + eaSize(&contract->Struct),
		[](const StructContract *a, const StructContract *b) {
			return utils_stricmp(a->StructName, b->StructName) < 0;
		});
	std::sort(contract->StaticDefine, contract->StaticDefine + eaSize(&contract->StaticDefine),
		[](const StaticDefineContract *a, const StaticDefineContract *b) {
			return utils_stricmp(a->StaticDefineName, b->StaticDefineName) < 0;
		});
}

// ---- reporting --------------------------------------------------------------------------

typedef struct ContractReporter {
	const char *contractPath;
	const char *outputPath;
	FileWrapper *out;
	int count;
	bool openFailed; // the file is opened at the first error only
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
	rep->count++;
	printf_timed("CommandAndStructContract error: %s\n", text);
	if (!rep->out && !rep->openFailed) {
		makeDirectoriesForFile(rep->outputPath);
		rep->out = x_fopen(rep->outputPath, "at");
		if (!rep->out) {
			rep->openFailed = true;
			assertmsgf(0,
				"Unable to open file %s to report CommandAndStructContract errors coming from file %s. First error: "
				"%s\n",
				rep->outputPath, rep->contractPath, text);
			estrDestroy(&text);
			return;
		}
		x_fprintf(rep->out, "\n-------Contract errors from file %s, server type %s---------\n", rep->contractPath,
			GlobalTypeToName(GetAppGlobalType()));
	}
	if (rep->out)
		x_fprintf(rep->out, "\n%s\n", text);
	estrDestroy(&text);
}

// ---- checking ---------------------------------------------------------------------------

// The contract's structs and enums by name (any case; the first of a name).
typedef struct ContractIndex {
	StashTable structs;
	StashTable staticDefines;
} ContractIndex;

static void indexContract(ContractIndex *idx, const CommandAndStructContract *c)
{
	idx->structs = stashTableCreateWithStringKeys(eaSize(&c->Struct) + 1, StashDefault);
	idx->staticDefines = stashTableCreateWithStringKeys(eaSize(&c->StaticDefine) + 1, StashDefault);
	for (int i = 0; i < eaSize(&c->Struct); i++)
		if (c->Struct[i] && c->Struct[i]->StructName && c->Struct[i]->StructName[0])
			stashAddPointer(idx->structs, c->Struct[i]->StructName, c->Struct[i], false);
	for (int i = 0; i < eaSize(&c->StaticDefine); i++)
		if (c->StaticDefine[i] && c->StaticDefine[i]->StaticDefineName && c->StaticDefine[i]->StaticDefineName[0])
			stashAddPointer(idx->staticDefines, c->StaticDefine[i]->StaticDefineName, c->StaticDefine[i], false);
}

static void freeIndex(ContractIndex *idx)
{
	stashTableDestroy(idx->structs);
	stashTableDestroy(idx->staticDefines);
}

static StructContract *findStructContract(const ContractIndex *idx, const char *name)
{
	void *p = NULL;
	if (!name || !name[0] || !stashFindPointer(idx->structs, name, &p))
		return NULL;
	return (StructContract *)p;
}

static StaticDefineContract *findStaticDefineContract(const ContractIndex *idx, const char *name)
{
	void *p = NULL;
	if (!name || !name[0] || !stashFindPointer(idx->staticDefines, name, &p))
		return NULL;
	return (StaticDefineContract *)p;
}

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
	if (cmd->num_args != count) {
		contractError(rep, "Command %s had %d args, contract thinks it should have %d args", name, (int)cmd->num_args,
			count);
		return;
	}
	for (int i = 0; i < count && i < CMD_MAX_ARGS; i++) {
		const CmdArg *arg = &cmd->data[i];
		const CommandContractArg *ca = cc->Arg[i];
		if (!ca)
			continue;
		const char *argName = orEmpty(arg->name);
		const char *type = readableType(arg);
		const char *st = argStructName(arg);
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

// The row a contract field names: a listed row of that name before the end
// row; an alias row stands for the row it aliases.
static int findContractColumn(ParseTable *tpi, const char *name)
{
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]) && !isEndRow(tpi, i); i++) {
		if (!contractRow(tpi, i) || !tpi[i].name || utils_stricmp(tpi[i].name, name) != 0)
			continue;
		if (tpi[i].type & TOK_REDUNDANTNAME) {
			int real = ParserFindNonRedundantColumn(tpi, i);
			if (real >= 0)
				return real;
		}
		return i;
	}
	return -1;
}

// Reports an error of a struct or enum record and marks the record broken.
static void recordError(ContractReporter *rep, uint8_t *errors, const char *format, ...)
{
	char *text = NULL;
	va_list args;
	va_start(args, format);
	estrConcatfv(&text, format, args);
	va_end(args);
	contractError(rep, "%s", text);
	estrDestroy(&text);
	*errors = 1;
}

static void checkStruct(ContractReporter *rep, const ContractIndex *idx, StructContract *sc)
{
	if (findStaticDefineContract(idx, sc->StructName))
		contractError(rep, "We have both a struct and a staticdefine named %s. This may lead to dependency errors",
			sc->StructName);
	if (!sc->StructName || !sc->StructName[0]) {
		recordError(rep, &sc->Errors, "Found a struct with no name on line %d", sc->LineNum);
		return;
	}
	ParseTable *tpi = ParserFindTableByName(sc->StructName);
	if (!tpi) {
		recordError(rep, &sc->Errors, "Struct %s does not exist", sc->StructName);
		return;
	}
	for (int i = eaSize(&sc->Field) - 1; i >= 0; i--) {
		const StructContractField *f = sc->Field[i];
		if (!f)
			continue;
		if (!f->FieldName || !f->FieldName[0]) {
			recordError(rep, &sc->Errors, "Found a field with no name in struct %s", sc->StructName);
			continue;
		}
		int column = findContractColumn(tpi, f->FieldName);
		if (column < 0) {
			recordError(rep, &sc->Errors, "Struct %s has no field named %s, contract wants one", sc->StructName, f->FieldName);
			continue;
		}
		const char *type = columnTypeName(tpi, column);
		const char *sub = columnStructOrEnumName(tpi, column);
		if (!sameText(type, f->TypeName))
			recordError(rep, &sc->Errors, "Struct %s, field %s, has type %s, contract specifies %s", sc->StructName,
				f->FieldName, type, orEmpty(f->TypeName));
		if (!sameText(sub, f->StructOrEnumName))
			recordError(rep, &sc->Errors, "Struct %s, field %s, has struct or enum name %s, contract specifies %s",
				sc->StructName, f->FieldName, sub, orEmpty(f->StructOrEnumName));
	}
}

static void checkStaticDefine(ContractReporter *rep, StaticDefineContract *dc)
{
	if (!dc->StaticDefineName || !dc->StaticDefineName[0]) {
		recordError(rep, &dc->Errors, "Found a staticDefine with no name on line %d", dc->LineNum);
		return;
	}
	const StaticDefine *list = FindNamedStaticDefine(dc->StaticDefineName);
	if (!list) {
		recordError(rep, &dc->Errors, "StaticDefine %s does not exist", dc->StaticDefineName);
		return;
	}
	int valueColumn = staticDefineValueColumn();
	for (int i = eaSize(&dc->Field) - 1; i >= 0; i--) {
		const StaticDefineField *f = dc->Field[i];
		if (!f)
			continue;
		if (!f->Name || !f->Name[0]) {
			recordError(rep, &dc->Errors, "StaticDefine %s has a field with no name", dc->StaticDefineName);
			continue;
		}
		// INT_MIN stands for absent; a key that has that very value is present.
		int value = StaticDefineIntLookupInt(list, f->Name, INT_MIN);
		if (value == INT_MIN && !StaticDefineLookup(list, f->Name)) {
			recordError(rep, &dc->Errors, "StaticDefine %s has no field named %s, contract expects one",
				dc->StaticDefineName, f->Name);
			continue;
		}
		bool given = valueColumn >= 0 && TokenIsSpecified(parse_StaticDefineField, valueColumn, f, -1, 1);
		if (given && value != f->Value)
			recordError(rep, &dc->Errors, "StaticDefine %s, field %s, has value %d, contract wants value %d",
				dc->StaticDefineName, f->Name, value, f->Value);
	}
}

// ---- dependencies -----------------------------------------------------------------------

static bool hasDependency(CommandContractDependency *const *list, const char *name)
{
	for (int i = 0; i < eaSize(&list); i++)
		if (list[i] && sameText(list[i]->ObjectName, name))
			return true;
	return false;
}

static void pushDependency(CommandContractDependency ***list, const char *name, const char *comment)
{
	CommandContractDependency *d = (CommandContractDependency *)StructCreate(parse_CommandContractDependency);
	d->ObjectName = StructAllocString(name);
	estrCopy2(&d->Comment, comment);
	eaPush(list, d);
}

// Records that the command depends on the struct or enum name (both when the
// contract has both), unless it does already.
static void addDependency(const ContractIndex *idx, CommandContract *cc, const char *name, const char *format, ...)
{
	if (!name || !name[0] || hasDependency(cc->DependentStructs_Unprocessed, name) ||
		hasDependency(cc->DependentStructs_Processed, name) || hasDependency(cc->DependentStaticDefines, name))
		return;
	StructContract *sc = findStructContract(idx, name);
	StaticDefineContract *dc = findStaticDefineContract(idx, name);
	if (!sc && !dc)
		return;
	char *comment = NULL;
	va_list args;
	va_start(args, format);
	estrConcatfv(&comment, format, args);
	va_end(args);
	if (sc)
		pushDependency(&cc->DependentStructs_Unprocessed, name, comment);
	if (dc)
		pushDependency(&cc->DependentStaticDefines, name, comment);
	estrDestroy(&comment);
}

// Every struct and enum the command's result and arguments reach through
// struct fields, each with the chain that reaches it.
static void traceDependencies(const ContractIndex *idx, CommandContract *cc)
{
	if (cc->RetVal)
		addDependency(idx, cc, cc->RetVal->RetValStructTypeName, "Return value of command");
	for (int i = 0; i < eaSize(&cc->Arg); i++)
		if (cc->Arg[i])
			addDependency(idx, cc, cc->Arg[i]->ArgTypeStructName, "Arg %s has struct/staticefine type %s",
				orEmpty(cc->Arg[i]->ArgName), orEmpty(cc->Arg[i]->ArgTypeStructName));
	while (eaSize(&cc->DependentStructs_Unprocessed)) {
		CommandContractDependency *d = (CommandContractDependency *)eaPop(&cc->DependentStructs_Unprocessed);
		eaPush(&cc->DependentStructs_Processed, d);
		StructContract *sc = findStructContract(idx, d->ObjectName);
		if (!HK_CHECK(sc, "pStructContract", NULL))
			continue; // only contracts found by name are added
		for (int j = eaSize(&sc->Field) - 1; j >= 0; j--) {
			const StructContractField *f = sc->Field[j];
			if (f && f->StructOrEnumName && f->StructOrEnumName[0])
				addDependency(idx, cc, f->StructOrEnumName, "%s THEN struct %s, field %s, has struct/enum type %s",
					orEmpty(d->Comment), orEmpty(sc->StructName), orEmpty(f->FieldName), f->StructOrEnumName);
		}
	}
}

static void reportBrokenCommand(ContractReporter *rep, const ContractIndex *idx, const CommandContract *cc)
{
	for (int i = 0; i < eaSize(&cc->DependentStructs_Processed); i++) {
		const CommandContractDependency *d = cc->DependentStructs_Processed[i];
		const StructContract *sc = findStructContract(idx, d->ObjectName);
		if (sc && sc->Errors)
			contractError(rep,
				"\nCommand %s is potentially broken, because of errors in struct %s.\nDependency because:\n%s\n\n",
				orEmpty(cc->CommandName), d->ObjectName, orEmpty(d->Comment));
	}
	for (int i = 0; i < eaSize(&cc->DependentStaticDefines); i++) {
		const CommandContractDependency *d = cc->DependentStaticDefines[i];
		const StaticDefineContract *dc = findStaticDefineContract(idx, d->ObjectName);
		if (dc && dc->Errors)
			contractError(rep,
				"\nCommand %s is potentially broken, because of errors in StaticDefine %s.\nDependency "
				"because:\n%s\n\n",
				orEmpty(cc->CommandName), d->ObjectName, orEmpty(d->Comment));
	}
}

// Drops what a file may carry of the verification's own state (error marks,
// dependency lists), so only this run's findings are reported.
static void resetVerifyState(CommandAndStructContract *c)
{
	for (int i = 0; i < eaSize(&c->Command); i++) {
		CommandContract *cc = c->Command[i];
		if (!cc)
			continue;
		eaClearStruct(&cc->DependentStructs_Unprocessed, parse_CommandContractDependency);
		eaClearStruct(&cc->DependentStructs_Processed, parse_CommandContractDependency);
		eaClearStruct(&cc->DependentStaticDefines, parse_CommandContractDependency);
	}
	for (int i = 0; i < eaSize(&c->Struct); i++)
		if (c->Struct[i])
			c->Struct[i]->Errors = 0;
	for (int i = 0; i < eaSize(&c->StaticDefine); i++)
		if (c->StaticDefine[i])
			c->StaticDefine[i]->Errors = 0;
}

static int checkWith(ContractReporter *rep, CommandAndStructContract *contract)
{
	resetVerifyState(contract);
	ContractIndex idx;
	indexContract(&idx, contract);
	for (int i = eaSize(&contract->Command) - 1; i >= 0; i--)
		if (contract->Command[i])
			checkCommand(rep, contract->Command[i]);
	for (int i = eaSize(&contract->Struct) - 1; i >= 0; i--)
		if (contract->Struct[i])
			checkStruct(rep, &idx, contract->Struct[i]);
	for (int i = eaSize(&contract->StaticDefine) - 1; i >= 0; i--)
		if (contract->StaticDefine[i])
			checkStaticDefine(rep, contract->StaticDefine[i]);
	for (int i = eaSize(&contract->Command) - 1; i >= 0; i--)
		if (contract->Command[i])
			traceDependencies(&idx, contract->Command[i]);
	for (int i = eaSize(&contract->Command) - 1; i >= 0; i--)
		if (contract->Command[i])
			reportBrokenCommand(rep, &idx, contract->Command[i]);
	freeIndex(&idx);
	return rep->count;
}

static void closeReporter(ContractReporter *rep)
{
	if (rep->out)
		x_fclose(rep->out);
	rep->out = NULL;
}

int cmdContractCheck(const CommandAndStructContract *contract, const char *contractPath, const char *outputPath)
{
	if (!contract)
		return 0;
	ContractReporter rep = {contractPath, outputPath, NULL, 0};
	// The check marks errors and records dependencies: on a copy.
	CommandAndStructContract *work = (CommandAndStructContract *)StructClone(parse_CommandAndStructContract, contract);
	int count = work ? checkWith(&rep, work) : 0;
	if (work)
		StructDestroy(parse_CommandAndStructContract, work);
	closeReporter(&rep);
	return count;
}

int cmdContractVerifyFile(const char *contractPath, const char *outputPath)
{
	ContractReporter rep = {contractPath, outputPath, NULL, 0};
	CommandAndStructContract contract = {};
	char *errors = NULL;
	StructInit(parse_CommandAndStructContract, &contract);
	// A contract is outside input: it may not make the check read other files.
	if (!ParserReadTextFileWithErrorString(contractPath, parse_CommandAndStructContract, &contract, PARSER_NOINCLUDES,
	                                       &errors))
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
void DumpAllContracts(const char *path)
{
	CommandAndStructContract contract = {};
	StructInit(parse_CommandAndStructContract, &contract);
	cmdContractBuild(&contract);
	// Enum values are marked as given, so a 0 is written too.
	ParserWriteTextFileEx(path, parse_CommandAndStructContract, &contract, WRITETEXTFLAG_WRITESPECIFIEDZEROS, 0, 0, 0,
		0, NULL, NULL, NULL);
	StructDeInitVoid(parse_CommandAndStructContract, &contract);
}

// Verifies, then ends the process with exit code -1 whatever was found.
AUTO_COMMAND ACMD_ACCESSLEVEL(9);
void VerifyCommandAndStructContractAndQuit(const char *contractPath, const char *outputPath)
{
	printf_timed("CommandAndStructContract: going to load from %s, put output into %s\n", contractPath, outputPath);
	cmdContractVerifyFile(contractPath, outputPath);
	printf_timed("Done with CommandAndStructContract, quitting\n");
	setShuttingDown(1, __FILE__, __LINE__);
	ExitProcess((UINT)-1);
}
