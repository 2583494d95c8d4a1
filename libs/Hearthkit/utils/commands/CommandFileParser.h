// Line-oriented definition files: each line is a command word and values.
// What a word does comes from a static table of command words supplied by
// the caller; each word carries up to four actions that build nested structs
// (from memory pools), store values into their fields, switch to another
// table of words or call a function. Files may include other files
// ("include name" / "Include name"). Independent of the command registry.
//
// Line syntax: block comments "/*" to "*/" (nesting, across lines) and the
// rest of a line after "//" or "#" are comments. The word runs to the first
// blank, tab or newline; each value to the next comma, tab or newline
// (blanks inside a value are kept), and the word's actions run once per
// value, or once without a value for a word alone. Lines are at most 1023
// characters; a longer line is cut there (with a message) and the rest of it
// skipped.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CommandFileParser CommandFileParser;

// Action codes of a command word.
typedef enum CommandFileActionCode {
	CFA_END = 0,              // end of the word's actions
	CFA_ALLOC_FROM_POOL = 1,  // param: address of the MemoryPool * variable; push a new struct
	CFA_ALLOC_FROM_STATE = 2, // param: offset of a MemoryPool * in the current struct; push a new struct
	CFA_POP_STATE = 3,        // param: 0, or the offset of an EArray in the struct below to append the popped one to
	CFA_PUSH_WORDS = 4,       // param: a table of command words
	CFA_POP_WORDS = 5,
	CFA_CALL = 6,   // param: a CommandFileFunc; -1 ends the run with -1
	CFA_INT = 7,    // param: offset of an int field; the value as a decimal integer
	CFA_FLOAT = 8,  // param: offset of a float field
	CFA_STRING = 9, // param: offset of a char * field (tracked copy, trimmed; the old text freed)
	CFA_BOOL = 10,  // param: offset of a byte: 1 for "true" (any case) or a non-zero integer
	CFA_NOTHING = 11,
	CFA_NOTHING2 = 12,
	CFA_INT2 = 13, // as CFA_INT
} CommandFileActionCode;

// value: the value text, or null when the word stands alone.
typedef int (*CommandFileFunc)(CommandFileParser *parser, const char *value);

typedef struct CommandFileAction {
	int code;       // CommandFileActionCode
	intptr_t param; // pointer, offset, table or function, by code
} CommandFileAction;

// An entry of a table of command words; a table ends with a null name. The
// name matches exactly (case matters); "*" matches every word.
typedef struct CommandFileWord {
	const char *name;
	CommandFileAction actions[4];
} CommandFileWord;

// A zero-filled context; Destroy frees the stacks and the name and closes
// the file.
CommandFileParser *CommandFileParserCreate(void);
void CommandFileParserDestroy(CommandFileParser *parser);
// Opens the file for reading (all three must be given); false when it
// cannot be opened.
int CommandFileParserOpen(CommandFileParser *parser, const char *filename, const CommandFileWord *commandWords);
// Processes the file to its end: 0, or -1 when a function action (or a bad
// include) ended the run.
int CommandFileParserRun(CommandFileParser *parser);
// Create, open, run and destroy; whether the file could be opened.
int CommandFileParserParseFile(const char *filename, const CommandFileWord *commandWords);

int CommandFileParserGetLine(const CommandFileParser *parser);
const char *CommandFileParserGetFileName(const CommandFileParser *parser);
// The current line as it was read.
const char *CommandFileParserGetSavedLine(const CommandFileParser *parser);
// The current struct and the one below it (null when there is none).
void *CommandFileParserGetState(const CommandFileParser *parser);
void *CommandFileParserGetParentState(const CommandFileParser *parser);
void CommandFileParserPushState(CommandFileParser *parser, void *state);
void *CommandFileParserPopState(CommandFileParser *parser);
void CommandFileParserPushCommandWords(CommandFileParser *parser, const CommandFileWord *commandWords);
void CommandFileParserPopCommandWords(CommandFileParser *parser);
// For a function action: RestoreLine puts the saved line back (no word read
// yet), RepeatLine has the run dispatch it again instead of reading the next.
void CommandFileParserRestoreLine(CommandFileParser *parser);
void CommandFileParserRepeatLine(CommandFileParser *parser);

#ifdef __cplusplus
}
#endif
