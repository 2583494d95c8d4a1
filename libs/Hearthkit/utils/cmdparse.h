// Command records, command lists and the early command-line option reader.
//
// Minimal: the records, their registration (cmdInit, cmdListAddCmd,
// cmdListRegisterCmd, cmdListRegisterCmdArray), lookup by name and
// cmdLineGetOptionValue. The command parser, CmdContext, MultiVal, the
// product and translated-name tables come later, behind the same names.
#pragma once

#include <stdint.h>

#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Cmd Cmd;
typedef struct CmdContext CmdContext;
typedef void (*CmdHandler)(Cmd *cmd, CmdContext *cmd_context);

// Access levels (enum "AccessLevel").
enum {
	ACCESS_USER = 0,
	ACCESS_UGC = 2,
	ACCESS_GM = 4,
	ACCESS_GM_FULL = 7,
	ACCESS_DEBUG = 9,
	ACCESS_CRASH = 10,
	ACCESS_INTERNAL = 11,
};

// Value kinds of argument slots (the MultiVal kinds).
enum {
	CMDARG_NONE = 0,
	CMDARG_INT = 2,      // MULTI_INT
	CMDARG_FLOAT = 4,    // MULTI_FLOAT
	CMDARG_VEC3 = 7,
	CMDARG_VEC4 = 8,
	CMDARG_MAT4 = 9,
	CMDARG_QUAT = 10,
	CMDARG_STRING = 11,  // MULTI_STRING
	CMDARG_STRUCT = 129, // pointer to a struct
};

// Command flags.
#define CMDF_HIDDEN 0x1u
#define CMDF_QUERYABLE 0x2u
#define CMDF_COMMANDLINE 0x4u
#define CMDF_EARLY_CMD_LINE 0x8u
#define CMDF_CMD_LINE_ONLY 0x10u
#define CMDF_JSONRPC 0x800u
#define CMDF_KEEP_RETURNED_STRUCT 0x1000u
#define CMDF_REMOTE_CALL 0x2000u
#define CMDF_LOG_REMOTE_CALLS 0x8000u
#define CMDF_JSONRPC_PACK_ARGS_INTO_STRUCT 0x20000u

// Argument flags.
#define CMDAF_SENTENCE 0x1u
#define CMDAF_TEXTPARSER 0x2u
#define CMDAF_FUNCTION_ARG 0x4u
#define CMDAF_SECRET 0x20u
#define CMDAF_ENUM_NAMES 0x40u

#define CMD_MAX_ARGS 12

// One argument or result description.
typedef struct CmdArg {
	const char *name;          // parameter name; null for a variable's value
	int32_t type;              // CMDARG_* kind; 0 ends the argument list
	void *ptr;                 // bound variable, or a struct's field table
	int32_t data_size;         // variable size; text buffer size; -1 text without buffer
	uint32_t flags;            // CMDAF_*
	intptr_t max_or_define;    // enum name table with CMDAF_ENUM_NAMES, else the wrap maximum
	int32_t autocomplete_type; // 1 command names, 5 run-time name list, 7 enum names
	void *autocomplete_data;
} CmdArg;

// A registered command or settable variable: static generated data up to
// bad_args_handler, the rest filled at registration and run time.
struct Cmd {
	int32_t access_level;
	const char *name;
	const char *filename;
	int32_t line;
	const char *products;   // comma-separated product filter, or null
	const char *library;    // generated unit ("Hearthkit")
	const char *categories; // " debug " style words, or null
	CmdArg data[CMD_MAX_ARGS];
	uint32_t flags;
	const char *comment;
	CmdHandler handler;
	CmdArg return_data;
	CmdHandler bad_args_handler;
	uint16_t num_tokens;
	uint16_t num_args;
	int32_t *server_types;  // EArray32 of GlobalType
	void *timer;            // profiler zone handle
	int32_t default_access_level;
	uint32_t reserved;      // keeps the record at its fixed size
};

#ifdef __cplusplus
static_assert(sizeof(CmdArg) == 32, "CmdArg is 32 bytes");
static_assert(sizeof(Cmd) == 480, "Cmd is 480 bytes");
#endif

// A list of commands by name. The table compares names without regard to
// case; a list without exact names files and looks up a name with its
// underscores removed.
typedef struct CmdList {
	uint8_t exact_names;
	StashTable sCmdsByName; // name -> Cmd, made on the first add
} CmdList;

// The public list (command line, command files, console, remote front ends),
// the early command-line list and the private list.
extern CmdList gGlobalCmdList;
extern CmdList gEarlyCmdList;
extern CmdList gPrivateCmdList;

// Registration: copies access_level into default_access_level, counts the
// arguments (up to the first type 0, at most 12) into num_args and their
// words into num_tokens, and checks string and struct slots.
void cmdInit(Cmd *cmd);
// Files the record under its name; a name already present is a development
// assertion and the new record replaces the old one. Returns 1.
int cmdListAddCmd(CmdList *list, Cmd *cmd);
// Product filter, cmdInit, cmdListAddCmd; for the public list an access
// level 0 record with a struct argument is reported through Errorf.
void cmdListRegisterCmd(CmdList *list, Cmd *cmd);
// cmdListRegisterCmd for each record up to the first without a name.
void cmdListRegisterCmdArray(CmdList *list, Cmd *cmds);
// The record of that name, or null.
Cmd *cmdListFindCmd(CmdList *list, const char *name);

// True when "-name" (or "-?name") is a word of the process command line;
// copies the word that follows it (empty when none) into buffer. The name
// is compared without regard to case.
int cmdLineGetOptionValue(const char *name, char *buffer, int bufferSize);
// The same for the index-th (from 0) occurrence of the option.
int cmdLineGetOptionValueAt(const char *name, int index, char *buffer, int bufferSize);
// Test hook: use this UTF-8 command line instead of the process's (null
// restores the process command line).
void cmdLineSetForTest(const char *commandLine);

// Product name for the registration filter (null: none set).
const char *GetProductNameIfSet(void);

#ifdef __cplusplus
}
#endif
