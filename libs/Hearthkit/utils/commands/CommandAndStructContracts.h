// Command and struct contracts: a text file recording the signatures of the
// registered commands (argument names and types, return type), the fields of
// struct tables and the values of enum lists, written by DumpAllContracts and
// compared with the running program by VerifyCommandAndStructContractAndQuit.
// The field tables (parse_CommandAndStructContract, ...) are in
// CommandAndStructContracts_h_ast.h.
//
#pragma once

#include <stdint.h>

#include "autorun.h"

// One argument, on one line: name, readable type name, struct name.
typedef struct CommandContractArg {
	char *ArgName; AST(STRUCTPARAM)
	char *ArgTypeName; AST(STRUCTPARAM)
	char *ArgTypeStructName; AST(STRUCTPARAM)
} CommandContractArg;
AUTO_STRUCT AST(END("\n"));

// The return value, on one line.
typedef struct CommandContractRetVal {
	char *RetValTypeName; AST(STRUCTPARAM)
	char *RetValStructTypeName; AST(STRUCTPARAM)
} CommandContractRetVal;
AUTO_STRUCT AST(END("\n"));

// A struct or enum a command depends on, and why.
typedef struct CommandContractDependency {
	char *ObjectName; AST(KEY)
	char *Comment; AST(ESTRING)
} CommandContractDependency;
AUTO_STRUCT;

typedef struct CommandContract {
	int LineNum; AST(LINENUM)
	char *CommandName; AST(KEY STRUCTPARAM)
	CommandContractArg **Arg;
	CommandContractRetVal *RetVal;
	CommandContractDependency **DependentStructs_Unprocessed;
	CommandContractDependency **DependentStructs_Processed;
	CommandContractDependency **DependentStaticDefines;
} CommandContract;
AUTO_STRUCT;

// One field, on one line: name, type keyword, struct or enum name.
typedef struct StructContractField {
	char *FieldName; AST(STRUCTPARAM)
	char *TypeName; AST(STRUCTPARAM)
	char *StructOrEnumName; AST(STRUCTPARAM)
} StructContractField;
AUTO_STRUCT AST(END("\n"));

typedef struct StructContract {
	int LineNum; AST(LINENUM)
	char *StructName; AST(KEY STRUCTPARAM)
	StructContractField **Field;
	uint8_t Errors;
} StructContract;
AUTO_STRUCT;

typedef struct StaticDefineField {
	char *Name; AST(STRUCTPARAM)
	int Value;
	uint32_t *Used; AST(USEDFIELD(UsedSize))
	int UsedSize; AST(NO_AST)
} StaticDefineField;
AUTO_STRUCT;

typedef struct StaticDefineContract {
	int LineNum; AST(LINENUM)
	char *StaticDefineName; AST(KEY STRUCTPARAM)
	StaticDefineField **Field;
	uint8_t Errors;
} StaticDefineContract;
AUTO_STRUCT;

typedef struct CommandAndStructContract {
	CommandContract **Command;
	StructContract **Struct;
	StaticDefineContract **StaticDefine;
} CommandAndStructContract;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;
struct StaticDefine;

// Fills contract (cleared first) with one CommandContract per command of the
// public and the private lists, one StructContract per registered table and
// one StaticDefineContract per registered enum list (both by name).
void cmdContractBuild(CommandAndStructContract *contract);

// The contract of one table: its data rows up to the end row, without
// ignored, start and alias rows. name null takes the table's own name.
StructContract *cmdContractBuildStruct(struct ParseTable *tpi, const char *name);
// The contract of one enum list: every key (tail lists included) with the
// value a lookup gives. name null takes the list's registered name.
StaticDefineContract *cmdContractBuildStaticDefine(const struct StaticDefine *list, const char *name);

// Compares the contract with the registered commands, tables and enum lists,
// reporting every difference through the contract reporter (output file
// outputPath, header naming contractPath), then every command that reaches
// a struct or enum with differences; returns the number of reports. The
// contract itself is left as it is.
int cmdContractCheck(const CommandAndStructContract *contract, const char *contractPath, const char *outputPath);

// Reads the contract file and checks it; a read error is reported (and
// counted) and ends the check. Returns the number of reported errors; the
// output file is closed before returning.
int cmdContractVerifyFile(const char *contractPath, const char *outputPath);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The registered commands (level 9): the contract of every registered command
// written to path; and the verification of a contract, which then ends the
// process with exit code -1.
void DumpAllContracts(const char *path);
void VerifyCommandAndStructContractAndQuit(const char *contractPath, const char *outputPath);
#endif
