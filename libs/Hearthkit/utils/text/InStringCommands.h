// In-string commands: "{{COMMAND argument}}" inside a text is replaced by its
// output (a file's contents, a shell command's output or exit code, a
// command of the command system, an escaped or filtered copy of the
// argument, a list expansion, a conditional text). Commands are expanded
// innermost first and the text is searched again after each replacement, so
// an output holding a command is expanded too.
//
// LOADFILE, SYSCMDOUTPUT, SYSCMDRETVAL and COMMAND read files or run
// programs: they run only when the caller marks the text as trusted
// (bTrustedText), as build scripts do. Every text gets at most
// INSTRINGCOMMANDS_MAX_REPLACEMENTS replacements.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INSTRINGCOMMANDS_MAX_REPLACEMENTS 10000

typedef struct InStringCommand {
	const char *name; // matched without regard to case at the command's start
	// Writes the output; false: the output is reported as the error.
	bool (*handler)(const char *argument, char **output, void *userData);
} InStringCommand;

// Every member is optional.
typedef struct InStringCommandsCallbacks {
	// Fills path (260 bytes) for a LOADFILE name; false: not found.
	bool (*findFile)(const char *name, char *path, void *userData);
	void (*reportError)(const char *message, void *userData);
	// NULL: inStringCommandsDefaultCondition.
	bool (*evaluateCondition)(const char *condition, void *userData);
	// Called after each replacement; false stops the processing.
	bool (*afterReplacement)(char **text, void *userData);
	InStringCommand **customCommands; // EArray
	// The text comes from a trusted source: files may be read and
	// commands run.
	bool bTrustedText;
} InStringCommandsCallbacks;

// Expands the commands of the EString *text; the number of commands
// replaced, or -1 after an error (the replacements made before it stay).
// callbacks may be NULL.
int inStringCommandsProcess(char **text, const InStringCommandsCallbacks *callbacks, void *userData);

// The condition as an expression of the "InStringCommands" function table
// (the "util" functions): true when it evaluates to a non-zero integer.
bool inStringCommandsDefaultCondition(const char *condition);

#ifdef __cplusplus
}
#endif
