// The command system's own commands: command files (exec), the per-frame
// queue (oncePerFrame, oncePerFrameCount, delayedCmd, oncePerFrameClear),
// conditional macros (multiCommand, BranchOnAutoInt), identifier-escaped
// arguments (SuperEsc, EarlySuperEsc) and the parser's switches. Each is an
// ordinary registered command; nested commands run through CmdParseFunc.
#pragma once

#include <stdint.h>

#include "cmdparse.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Command files -------------------------------------------------------------

// Runs each line of the file through CmdParseFunc at the context's level and
// how-called value. A name that cannot be read and does not end in ".txt" is
// tried with ".txt"; "Failed to load %s" otherwise. Lines are cut at CR and
// LF, leading white space skipped; "#", ";" and "//" start comments. A
// failing line appends its output and "\n" to the context's output; the
// context's good flag is the success of all lines (the found command is
// cleared on a failure) and bits 0x1|0x2 of flags2 are set.
void cmdExecFile(CmdContext *cmd_context, const char *filename);

// ---- The per-frame queue -----------------------------------------------------------

// Each entry: a copy of the text, the remaining count (-1: without end), the
// due time on the library's frame-time counter (3000 a second) and the
// access level of the caller that queued it. Any thread may queue; the
// queue is locked, its commands run outside the lock.
void cmdQueueOncePerFrame(CmdContext *cmd_context, int count, uint64_t due, const char *cmdStr);
// Run once a frame by the library tick: from the last entry to the first,
// each due entry runs (no output, no flags, its level, how-called
// ONCEPERFRAME); a positive count is decreased and an entry at 0 removed.
// Entries queued while the walk runs wait for the next frame.
void cmdParseOncePerFrame(void);
// Frees every entry.
void cmdOncePerFrameClearAll(void);
// Entries queued, for reports and tests.
int cmdOncePerFrameCount(void);

// ---- Conditional commands --------------------------------------------------------

// "first ## value # cmd [# cmd ...] ## ...": the first part is a command whose
// output selects a case, or "toggle" (the cases in turn, counted per whole
// text). Reports on the console.
void cmdMultiCommand(CmdContext *cmd_context, const char *pCommandString);

// ---- Command information, help and the command list ----------------------------

// The CmdPrintInfo text of a command (public, then private, then early list),
// or "Command %s is unknown\n".
void cmdGetInfoText(const char *pCommandName, char **estr);
// The help text: "1" for all command-line commands, else one command's.
void cmdGetHelpText(const char *pCommandName, char **estr);

typedef void (*CmdListPrintFunc)(const char *text, void *userData);
// The console's listing of the commands of list a caller of level may use
// whose name (underscores removed) holds filter (case ignored; null: all),
// by name, one print per entry (and one for the header).
void cmdPrintCommandList(CmdList *list, int level, const char *filter, int withHeader, CmdListPrintFunc print,
	int languageIndex, void *userData);

// ---- Autocompletion ------------------------------------------------------------------

// The command of the first word of text (at most 1023 characters are read;
// the first word into *firstWord when not null) and in *count the number of
// blank-separated words, one more when the text ends with a blank.
Cmd *cmdFindCmdForPartial(char **firstWord, const char *text, int *count);
// For a command not in the public list: the name-list type of the word
// being typed, from the command name and the word index.
typedef int (*CmdArgNameListTypeFallback)(const char *commandName, int wordIndex);
void cmdSetArgNameListTypeFallback(CmdArgNameListTypeFallback fallback);
// The name-list type of the argument being typed (the word after the
// command word is slot 0; at most 12 slots), the fallback's answer for an
// unknown command, or 0.
int cmdGetArgNameListType(const char *text);

// For a command not in the public list: its name list for the text, or null.
typedef struct NameList NameList;
typedef NameList *(*CmdNameListFallback)(const char *text);
void cmdSetNameListFallback(CmdNameListFallback fallback);
// The name list for the argument being typed: none for a command without
// autocompletion; the temporary list of the slot's name-list type and data
// for a known command; the fallback's list for an unknown one. When neither
// gives a list and fileList is given, the file names of the folder of the
// last word (at most maxChars back, up to a blank) when that word holds "/"
// or "\\": a drive "x:" is its root, another relative folder lies under the
// data directory and must exist. That list is kept until the typed folder
// changes; *fileList is 1 when it is the answer, else 0.
NameList *cmdGetNameListFromPartialCommandString(const char *text, int *fileList, int maxChars);

// ---- Forwarding hooks of generated client and server commands -----------------

// A generated wrapper of a command that runs on the other side writes the
// call as command text (the name and each argument as the parser reads it)
// and hands it on with its target and the wrapper's flags, which pass
// through untouched. The program's link layer installs the hooks; sending
// through one that is not set is an assertion naming it. A receiver runs the
// text at the level it grants the sender, never one the sender states.
typedef void (*CmdServerToClientCB)(ContainerID iEntityID, const char *pCmdText, uint32_t iFlags);
typedef void (*CmdClientToServerCB)(const char *pCmdText, uint32_t iFlags);
typedef void (*CmdServerToClientGenericCB)(GlobalType eClientType, ContainerID iClientID, const char *pCmdText,
	uint32_t iFlags);
typedef void (*CmdToServerGenericCB)(GlobalType eServerType, ContainerID iServerID, const char *pCmdText,
	uint32_t iFlags);
void cmdSetServerToClientCB(CmdServerToClientCB cb);
void cmdSetClientToServerCB(CmdClientToServerCB cb);
void cmdSetServerToClientGenericCB(CmdServerToClientGenericCB cb);
void cmdSetToServerGenericCB(CmdToServerGenericCB cb);
// To the client of the player entity iEntityID.
void cmdSendServerToClient(ContainerID iEntityID, const char *pCmdText, uint32_t iFlags);
// To this client's server.
void cmdSendClientToServer(const char *pCmdText, uint32_t iFlags);
// To any client, by its global type and id.
void cmdSendServerToClientGeneric(GlobalType eClientType, ContainerID iClientID, const char *pCmdText,
	uint32_t iFlags);
// To a server, by its global type and id.
void cmdSendToServerGeneric(GlobalType eServerType, ContainerID iServerID, const char *pCmdText, uint32_t iFlags);

// ---- The commands (registered under the names in quotes) ----------------------

void cmdOncePerFrameForever(CmdContext *cmd_context, const char *cmdStr);           // "oncePerFrame"
void cmdOncePerFrameTimes(CmdContext *cmd_context, int count, const char *cmdStr); // "oncePerFrameCount"
void cmdOncePerFrameClear(void);                                                   // "oncePerFrameClear"
void cmdDelayedCmd(CmdContext *cmd_context, float sec, const char *cmdStr);       // "delayedCmd"
// "SuperEsc", "EarlySuperEsc": the argument decoded from identifier-safe
// text (estrUnescapeFromIdentifier) runs as one escaped, quoted word with
// the context's flags plus the unescape flag; a bad argument is an error.
void cmdSuperEsc(CmdContext *cmd_context, const char *pCommandName, const char *pSuperEscapedArg);
void cmdEarlySuperEsc(CmdContext *cmd_context, const char *pCommandName, const char *pSuperEscapedArg);
// "BranchOnAutoInt": runs cmdIfTrue or cmdIfFalse (caller's level, no
// output) by whether the integer or float variable is non-zero.
void cmdBranchOnAutoInt(CmdContext *cmd_context, const char *pchAutoIntName, const char *cmdIfTrue,
	const char *cmdIfFalse);
void cmdBanCommandByName(const char *pCommand);                 // "BanCommand"
void cmdDisableAutoCompleteByName(const char *pCommandName);    // "DisableAutoCompleteForCommand"
void cmdUseRealAccessLevelInUGC(int iSet);                      // "UseRealAccessLevelInUGC"
void cmdParseAllocPrintReportCmd(void);                         // "CmdParseAllocPrintReport"
void cmdPrintInfoCmd(CmdContext *cmd_context, const char *pCommandName); // "CmdPrintInfo"
void cmdHelpCmd(const char *pCommandName);                      // "help_cmd"

#ifdef __cplusplus
}
#endif
