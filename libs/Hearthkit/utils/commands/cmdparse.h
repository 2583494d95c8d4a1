// Command records, command lists, registration, lookup with access gates,
// access-level overrides, banned commands, and the early command-line
// option reader. The parser that runs command texts and prepared values
// against a list is cmdread.h.
//
// The translated-name tables are filled by the language layer
// (CommandTranslation.h).
#pragma once

#include <stdint.h>

#include "GlobalTypes.h"
#include "MultiVal.h"
#include "cmdlineopts.h"
#include "autorun.h"
#include "latelink.h"
#include "stashtable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Cmd Cmd;
typedef struct CmdContext CmdContext;
typedef void (*CmdHandler)(Cmd *cmd, CmdContext *cmd_context);

// Access levels, registered as the enum "AccessLevel". A caller may run a
// command whose level is at most its own; the command line runs at 10.
typedef enum AccessLevel {
	ACCESS_USER = 0,
	ACCESS_UGC = 2,
	ACCESS_GM = 4,
	ACCESS_GM_FULL = 7,
	ACCESS_DEBUG = 9,
	ACCESS_CRASH = 10,
	ACCESS_INTERNAL = 11,
} AccessLevel;
AUTO_ENUM;

// Command flags.
#define CMDF_HIDDEN 0x1u
#define CMDF_QUERYABLE 0x2u          // variable command: slot 0 binds a variable
#define CMDF_COMMANDLINE 0x4u
#define CMDF_EARLY_CMD_LINE 0x8u
#define CMDF_CMD_LINE_ONLY 0x10u
#define CMDF_CONTROLLER_AUTO_SETTING 0x80u
#define CMDF_AUTO_SETTING 0x100u
#define CMDF_JSONRPC 0x800u
#define CMDF_KEEP_RETURNED_STRUCT 0x1000u
#define CMDF_REMOTE_CALL 0x2000u
#define CMDF_NORMALIZE_UNICODE 0x4000u
#define CMDF_LOG_REMOTE_CALLS 0x8000u
#define CMDF_JSONRPC_UNWRAP_SINGLE_OBJECT 0x10000u
#define CMDF_JSONRPC_PACK_ARGS_INTO_STRUCT 0x20000u

// Argument flags.
#define CMDAF_SENTENCE 0x1u
#define CMDAF_TEXTPARSER 0x2u
// Set on every argument of a function command: the parser allocates the
// argument's storage for the call and frees it afterwards.
#define CMDAF_FUNCTION_ARG 0x4u
#define CMDAF_UNESCAPE 0x8u
#define CMDAF_HAS_DEFAULT 0x10u      // default value in autocomplete_data
#define CMDAF_SECRET 0x20u
#define CMDAF_ENUM_NAMES 0x40u

// Kinds of name list offered for autocompleting an argument.
#define CMDAUTOCOMPLETE_COMMANDS 1
#define CMDAUTOCOMPLETE_NAMELIST 5
#define CMDAUTOCOMPLETE_ENUM 7

#define CMD_MAX_ARGS 12

// One argument or result description.
typedef struct CmdArg {
	const char *name;          // parameter name; null for a variable's value
	int32_t type;              // MultiVal kind (MULTI_INT, ...); 0 ends the argument list
	void *ptr;                 // bound variable, or a struct's field table
	int32_t data_size;         // variable size; text buffer size; -1 text without buffer
	uint32_t flags;            // CMDAF_*
	intptr_t max_or_define;    // enum name table with CMDAF_ENUM_NAMES, else the wrap maximum
	int32_t autocomplete_type; // 1 command names, 5 run-time name list, 7 enum names
	void *autocomplete_data;   // with CMDAF_HAS_DEFAULT: the default value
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
	int32_t *server_types;  // EArray32 of tags (cmdAddTag), the GlobalTypes a setting belongs to
	void *timer;            // profiler zone handle
	int32_t default_access_level;
	uint32_t reserved;      // keeps the record at its fixed size
};

#ifdef __cplusplus
static_assert(sizeof(CmdArg) == 32, "CmdArg is 32 bytes");
static_assert(sizeof(Cmd) == 480, "Cmd is 480 bytes");
#endif

#define CMD_LANGUAGE_COUNT 19

// A list of commands by name. The table compares names without regard to
// case; a list without exact names files and looks up a name with its
// underscores removed.
typedef struct CmdList {
	uint8_t exact_names;
	StashTable sCmdsByName;           // name -> Cmd, made on the first add
	StashTable sCmdsOtherProducts;    // set aside by cmdApplyProductFilter
	StashTable sCmdsByName_Translated[CMD_LANGUAGE_COUNT]; // per language index
} CmdList;

// The public list (command line, command files, console, remote front ends),
// the early command-line list and the private list.
extern CmdList gGlobalCmdList;
extern CmdList gEarlyCmdList;
extern CmdList gPrivateCmdList;

// The autocompletion name lists (start-up step 5): the public list's commands
// up to level 9 (callers may lower its level to the user's with
// NameList_CmdList_SetAccessLevel), the public list at level 9, the
// most-recently-used list "cmdparse" (64 entries of up to 128 bytes), and the
// combined list that walks the three in that order. Null before the build.
typedef struct NameList NameList;
extern NameList *gpCmdNameList;
extern NameList *gpCmdNameListLevel9;
extern NameList *gpCmdParseMRUNameList;
extern NameList *gpAllCmdNameLists;
void cmdBuildNameLists(void); // once; later calls do nothing

// Context flags.
#define CMD_CONTEXT_FLAG_VALUE_ONLY 0x1u
#define CMD_CONTEXT_FLAG_UNESCAPE 0x2u
#define CMD_CONTEXT_FLAG_COMMANDLINE_ONLY 0x4u   // only commands with CMDF_COMMANDLINE
#define CMD_CONTEXT_FLAG_NORMAL_CMDLINE 0x8u     // early commands are not run again
#define CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL 0x10u
#define CMD_CONTEXT_FLAG_STRICT_STRUCT_READ 0x80u
#define CMD_CONTEXT_FLAG_NORMALIZE_UNICODE 0x100u

// Who waits for a command's answer and how it reaches them. A command that
// answers later sets bit 1 of bDoingSlowReturn and keeps a copy of this.
// The callback gets (iMCPID, iCommandRequestID, iClientID, the caller's
// flags, the answer text, the user data).
typedef void (*CmdSlowReturnCallback)(uint32_t iMCPID, int iCommandRequestID, int iClientID, uint32_t callerFlags,
	const char *answer, void *userData);
typedef struct CmdSlowReturnInfo {
	int iClientID;
	int iCommandRequestID;
	uint32_t iMCPID;
	uint8_t bDoingSlowReturn; // 1: the answer comes later; 2: log the answer
	CmdSlowReturnCallback slowReturnCallback;
	void *slowReturnUserData; // the caller's extra text
	uint32_t iCallerFlags;    // the monitoring caller's flags (bit 0 JSON-RPC, bit 3 any command over it)
	int eHowCalled;           // enumCmdContextHowCalled
	int iJsonRpcFaultCode;
	const char *pJsonRpcFaultString; // owned copy
	void *pRpcRequest;
	void *pRpcResponse;
	// JSON-RPC answers: method, id (string id owned, whole; null for a
	// numeric id) and version code (0 1.0, 1 1.1, 2 2.0)
	const char *pJsonRpcMethod;
	char *pJsonRpcStringID;
	int iJsonRpcID;
	int iJsonRpcVersion;
} CmdSlowReturnInfo;

// The state of one command call; lives on the caller's stack, zeroed.
struct CmdContext {
	int multi_prefix;        // 1 after "&", 2 after "|", else 0
	char **output_msg;       // EString for messages and the text result, or null
	Cmd *found_cmd;
	uint8_t good_args;
	uint8_t sentence_to_end;
	uint8_t banned;
	uint8_t unknown;
	uint32_t flags;          // CMD_CONTEXT_FLAG_*
	uint32_t flags2;
	int32_t access_level;
	MultiVal args[CMD_MAX_ARGS];
	MultiVal return_val;
	const char *cmd_text;
	CmdSlowReturnInfo slowReturnInfo;
	int language;            // 0 to 18, for translated command names
	int eHowCalled;          // enumCmdContextHowCalled
	const char **categories; // EArray of " word " texts, or null
	const char *caller_info; // "unauth" when absent
	void **structs;          // EArray of (ParseTable, struct) pairs, or null
};

// The switches of the whole command system.
extern uint8_t gbDontCheckAccessLevelForCommands; // every parse runs at level 12
extern uint8_t gbUseRealAccessLevelInUGC;
extern uint8_t gbForceLogAllCommandsAboveLoggingLevel;

// ---- Records and lists ------------------------------------------------------

// Run by registration: saves access_level into default_access_level, counts
// the arguments (up to the first type 0, at most 12) into num_args and their
// words into num_tokens (Vec3 3, Vec4 and Quat 4, Mat4 12, others 1), and
// checks string and struct slots.
void cmdFinishRecord(Cmd *cmd);
// Files the record under its name (interned); a name already present is a
// development assertion and the new record replaces the old one. Returns 1.
int cmdListAddCmd(CmdList *list, Cmd *cmd);
// Product filter, cmdFinishRecord, cmdListAddCmd; for the public list an
// access level 0 record with a struct argument is reported through Errorf.
void cmdListRegisterCmd(CmdList *list, Cmd *cmd);
// cmdListRegisterCmd for each record up to the first without a name.
void cmdListRegisterCmdArray(CmdList *list, Cmd *cmds);
// The record of that name, or null.
Cmd *cmdListFindCmd(CmdList *list, const char *name);
// cmdListFindCmd, then null unless the context may run it: its level, the
// command-line and normal-pass flags and, at level 8 or below, its category
// list. Fails closed: no context finds nothing.
Cmd *cmdListFindCmdChecked(CmdList *list, const char *name, const CmdContext *context);
// The record filed under a translated name (underscores removed) for a
// language index 0 to 18, or null.
Cmd *cmdListFindTranslatedCmd(CmdList *list, const char *name, int languageIndex);
// Files cmd under a translated name for a language (the command translation
// fills the tables through this).
void cmdListAddTranslatedCmd(CmdList *list, const char *translatedName, int languageIndex, Cmd *cmd);
// The access level of the command named by the first word of text, or 9000.
int cmdListFindCmdForString(CmdList *list, const char *text);
// The command of the first word (by name, then translated name) has an
// overridden level and level is at least its original level.
int cmdIsOverriddenForLevel(CmdList *list, const char *text, int languageIndex, int level);

// The slot's default value (CMDAF_HAS_DEFAULT), else null; the second form
// gives "" instead of null.
void *cmdArgGetDefault(const CmdArg *arg);
const char *cmdArgGetDefaultString(const CmdArg *arg);
// Appends each blank-separated word of text as " word " to *list (EArray).
void cmdParseCategories(const char *text, char ***list);
// Attaches the registered enum enumName to the argument argName (case
// ignored): a slot with CMDAF_ENUM_NAMES gets the enum in max_or_define and,
// when it has no name list yet, the enum's names as its name list. An
// unknown enum or argument changes nothing.
void cmdSetArgEnum(Cmd *cmd, const char *argName, const char *enumName);
// Appends an integer to the command's tags (server_types).
void cmdAddTag(Cmd *cmd, int value);

// Access-level overrides: "name level" entries separated by ",". Restores
// every overridden command of the list first. Reports on the console.
void cmdOverrideAccessLevels(CmdList *list, const char *listName, const char *text, int maxLevel);
// Moves every command of the public and private lists whose product filter
// does not name product into the other-products table.
void cmdApplyProductFilter(const char *product);

// Banned commands and commands without autocompletion.
// names: an EArray of names.
void cmdSetBannedCommands(const char **names);
void BanCommand(const char *name);
// An integer argument word: a leading "!" (when allowComplement) complements
// the value; "0x" reads hexadecimal digits (any other character makes it 0);
// otherwise a decimal 64-bit integer after leading white space and a sign,
// stopping at the first non-digit.
int64_t cmdReadIntWord(const char *word, int allowComplement);

int cmdIsBanned(const char *name);
void DisableAutoCompleteForCommand(const char *name);
int cmdIsAutoCompleteDisabled(const char *name);

// Stores the flag and calls the overridable UseRealAccessLevelInUGC_ExtraStuff.
void UseRealAccessLevelInUGC(int flag);
// Overridable: the program's own work on the change (nothing by default).
LATELINK void UseRealAccessLevelInUGC_ExtraStuff(int flag);

// Order of the command-line help: library (a name ending in "Lib" after one
// that does not), then command name, both without regard to case.
int cmdCompareForHelp(const Cmd *a, const Cmd *b);

// Product name for the registration filter (null: none set); kept with the
// product name in GlobalTypes.
const char *GetProductNameIfSet(void);
// Test hook: the product name GetProductNameIfSet answers (null: none).
void cmdSetProductNameForTest(const char *product);

// ---- Command calls ------------------------------------------------------------------

// How a command was called, registered as the enum "enumCmdContextHowCalled".
// 31 to 35 are the auto-setting sources.
typedef enum enumCmdContextHowCalled {
	CMD_CONTEXT_HOWCALLED_UNSPECIFIED = 0,
	CMD_CONTEXT_HOWCALLED_COMMANDLINE = 1,
	CMD_CONTEXT_HOWCALLED_EARLY_COMMANDLINE = 2,
	CMD_CONTEXT_HOWCALLED_TILDE_WINDOW = 3,
	CMD_CONTEXT_HOWCALLED_CLIENTWRAPPER = 4,
	CMD_CONTEXT_HOWCALLED_SERVERWRAPPER = 5,
	CMD_CONTEXT_HOWCALLED_SERVER_MONITORING = 6,
	CMD_CONTEXT_HOWCALLED_DIRECT_SERVER_MONITORING = 7,
	CMD_CONTEXT_HOWCALLED_HTML_HEADER = 8,
	CMD_CONTEXT_HOWCALLED_CONTROLLER_SCRIPTING = 9,
	CMD_CONTEXT_HOWCALLED_INSTRING_COMMAND = 10,
	CMD_CONTEXT_HOWCALLED_KEYBIND = 11,
	CMD_CONTEXT_HOWCALLED_REPLAY = 12,
	CMD_CONTEXT_HOWCALLED_CONFIGFILE = 13,
	CMD_CONTEXT_HOWCALLED_CSR_COMMAND = 14,
	CMD_CONTEXT_HOWCALLED_PLAYTEST_FILE = 15,
	CMD_CONTEXT_HOWCALLED_UIGEN = 16,
	CMD_CONTEXT_HOWCALLED_XMLRPC = 17,
	CMD_CONTEXT_HOWCALLED_BUILDSCRIPTING = 18,
	CMD_CONTEXT_HOWCALLED_LOGPARSER = 19,
	CMD_CONTEXT_HOWCALLED_DDCONSOLE = 20,
	CMD_CONTEXT_HOWCALLED_TRANSACTION = 21,
	CMD_CONTEXT_HOWCALLED_CHATWINDOW = 22,
	CMD_CONTEXT_HOWCALLED_CLUSTERCONTROLLER = 23,
	CMD_CONTEXT_HOWCALLED_STATUSREPORTING = 24,
	CMD_CONTEXT_HOWCALLED_JSONRPC = 25,
	CMD_CONTEXT_HOWCALLED_MULTICOMMAND = 26,
	CMD_CONTEXT_HOWCALLED_ONCEPERFRAME = 27,
	CMD_CONTEXT_HOWCALLED_VELDANERPC = 28,
	CMD_CONTEXT_HOWCALLED_MACHINEMONITOR = 29,
	CMD_CONTEXT_HOWCALLED_FIRST_AUTOSETTING = 30,
	CMD_CONTEXT_HOWCALLED_CONTROLLER_AUTO_SETTING_FILE = 31,
	CMD_CONTEXT_HOWCALLED_CONTROLLER_AUTO_SETTING_SERVERMON = 32,
	CMD_CONTEXT_HOWCALLED_CONTROLLER_AUTO_SETTING_NEWCMDINIT = 33,
	CMD_CONTEXT_HOWCALLED_CONTROLLER_SETS_AUTO_SETTING = 34,
	CMD_CONTEXT_HOWCALLED_EMERGENCY_AUTO_SETTING_OVERRIDE = 35,
	CMD_CONTEXT_HOWCALLED_LAST_AUTOSETTING = 36,
} enumCmdContextHowCalled;
AUTO_ENUM AEN_PREFIX(CMD_CONTEXT_HOWCALLED_);

// The first "$$" outside double quotes, or null.
const char *cmdFindCommandSeparator(const char *text);
// Per slot " <int>", " <float>", " <vec3>", " <vec4>", " <mat4>", " <quat>",
// " <string>" or " <tpblock>", in development mode each followed by "(%s)"
// with the argument's name when it has one.
void cmdAppendArgTypes(char **estr, const Cmd *cmd);
// "%s " with the command's name, then per slot: INT " %I64d", FLT " %f", STR
// a space and the text in double quotes (" NULL" for a null EString).
void cmdGetVariableText(const Cmd *cmd, char *buffer, int size);

// Overridables of the command runner (cmdread.h).
// An auto-setting command (CMDF_AUTO_SETTING) called from anything but an
// auto-setting source is handed here instead of running (nothing by default).
LATELINK void AutoSetting_CmdWasCalled(Cmd *cmd, enumCmdContextHowCalled howCalled, const char *text);
// A controller auto setting (CMDF_CONTROLLER_AUTO_SETTING) ran from anything
// but an auto-setting source (nothing by default).
LATELINK void ControllerAutoSetting_CmdWasCalled(const char *name, enumCmdContextHowCalled howCalled);
// Commands above this level (and above 0) are logged when logging is on for
// the call (default 0).
LATELINK int cmdGetMinAccessLevelWhichForcesLogging(void);
// The object named in a command's "AccessLevelCommand" log line: type, id,
// object name, owner name and extra text. Default: no type or id, the
// context's caller information ("unauth" when absent) as the object name.
LATELINK void GetObjInfoForCmdParseLogging(CmdContext *context, GlobalType *objType, ContainerID *objID,
	const char **objName, const char **ownerName, const char **extra);

// The command-line help (help_cmd): "1" lists every command-line command,
// a name gives that command's full help; then the program ends with code 0.
LATELINK void help(char *pCommandName);
// CmdPrintInfo: prints what is known of the named command (the name text,
// the calling CmdContext or null).
LATELINK void CmdPrintInfoInternal(void *pCommandName, void *pContext);
// Their defaults (cmdparsecommands.cpp).
void cmdHelpDefault(const char *pCommandName);
void cmdPrintInfoDefault(const char *pCommandName);
// ExportCSVCommandFile: a program that writes the export its own way returns
// true, and nothing else is written (false by default).
LATELINK bool ExportCSVCommandFile_Special(void);

#ifdef __cplusplus
}
#endif
