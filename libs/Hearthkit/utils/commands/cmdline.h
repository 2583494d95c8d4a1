// Program arguments as commands: a dash (or "+", or the Windows-1252 en dash
// 0x96), the command's name and its words. Two passes: the early pass in
// start-up step 4 (the first line of "./cmdline.txt", then the effective
// command line) runs only the commands of the early list; the normal pass,
// run by the program once it is set up, runs every other command through
// CmdParseFunc. The process command line itself and option queries are in
// cmdlineopts.h.
#pragma once

#include "cmdlineopts.h"
#include "cmdparsestartup.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs the arguments as commands: the early pass when early is set, else the
// normal pass; skipFirst skips argv[0] (the program's path). The normal pass
// appends the words of the command-line file, prints each command (while
// printCommandLine is set) and alerts on stray words and failed commands
// unless the error layer is in print-only mode. The arguments, joined by
// blanks, become the trivia "CommandLine" with numbers after
// "-AuthTicketNew" and the words of secret argument slots removed.
void cmdParseCommandLine(int argc, char **argv, int early, int skipFirst);
// The command-line text with the words of secret argument slots and the
// number after "-AuthTicketNew" shown as "<removed>" (words split as in
// cmdLineSplitWords, joined by blanks), into the EString *out.
void cmdLineRemoveSecrets(const char *text, char **out);
// The early pass over the first line of "cmdline.txt" in the executable's
// folder, a blank and the effective command line: start-up step 4
// (cmdParseCmdlineTxt, cmdparsestartup.h) runs it.
void cmdLineReadCmdlineTxt(void);

// Splits a command-line text at blanks into command texts: a word that
// begins with "+", "-" or 0x96 (but not "-" and a digit) starts a command,
// without its leading "+", "-", "?" and 0x96 characters; other words are
// appended to the current command after a blank (words before the first
// command are dropped). Each command is pushed as a tracked copy onto
// *commands (EArray).
void cmdSplitCommandLine(const char *text, char ***commands);

// Splits a text into program arguments as "cmdline.txt" and the command-line
// file are read: blanks, tabs and line ends separate words; a word that
// begins with a double quote runs to the next one (an unclosed quote gives no
// words at all); a word holding a blank or a tab, or empty, is wrapped in
// double quotes again. Pushes tracked copies onto *words (EArray).
void cmdLineSplitWords(const char *text, char ***words);

// While set (the default), the normal pass prints each command it runs as
// " %s\n"; the variable printCommandLine.
void cmdSetPrintCommandLine(int print);
// Restricts both passes to command-line commands (off by default).
void cmdSetCommandLineCommandsOnly(int on);

// Test hook: read this file instead of "cmdline.txt" in the executable's
// folder (null restores it).
void cmdLineSetCmdlineTxtForTest(const char *path);

#ifdef __cplusplus
}
#endif
