// Message store: a table from message ID to text read from line-oriented
// text files (".txt", ".ms") with a companion ".types" file that declares
// each message's variables and their printf types, and a formatter that
// fills {variable} tokens, evaluates attribute conditions and picks Korean
// particles. A store can be written back to its file after editing.
//
// Text file lines (UTF-8, optional byte-order mark), ending at a carriage
// return:
//     "ID", "single-line text"
//     "ID", <<text over
//     several lines>>
// and comments beginning "//", "#" or an empty line. A ".types" line:
//     "ID" {name, %d} {other, %s}
#pragma once

#include <stdarg.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MessageStore MessageStore;
typedef struct ScriptVarsContext ScriptVarsContext;

// What a format handler gets: the data file and line while loading (null
// while formatting), a scratch of integers where it leaves attribute values
// (at the positions the store's attributes name), the output buffer, the
// token, the message ID, the attribute text (or null) and the argument.
typedef struct MsFormatContext {
	const char *file;
	int line;
	int *scratch; // MS_SCRATCH_SLOTS integers
	char *output;
	int outputSize;
	const char *token;
	const char *messageID;
	const char *attribute;
	const void *value; // the argument (a pointer to the 32-bit or double value)
} MsFormatContext;
#define MS_SCRATCH_SLOTS 64
// Writes the output (and may fill scratch); false for an error.
typedef bool (*MsFormatHandler)(MsFormatContext *context);

MessageStore *msCreateStore(bool extended);
// Sets up the tables for the locale (the bad-character check runs only for
// locale 0). A shared name is accepted; the tables stay in this process.
void msInitStore(MessageStore *store, int localeIndex, const char *sharedName);
void msDestroyStore(MessageStore *store);
// Refuses additions from now on (the assertion "!store->bLocked").
void msLockStore(MessageStore *store);

// The handler of a type letter ('a'..'z', 'A'..'Z'); null removes it.
void msSetFormatHandler(MessageStore *store, char typeLetter, MsFormatHandler handler);
// An attribute (case ignored) whose value names are valueNames (ended by
// null; value i is the name of integer i); handlers leave the integer at
// scratch[scratchSlot].
void msAddAttribute(MessageStore *store, const char *name, const char *const *valueNames, int scratchSlot);

// Every ".ms" and ".txt" file under the directory of every data directory,
// each with its ".types" file under "texts/English".
void msLoadDirectory(MessageStore *store, const char *directory);
// False when the text file is missing; the types file may be.
bool msLoadFile(MessageStore *store, const char *textFile, const char *typesFile);

bool msHasMessage(const MessageStore *store, const char *id);
// The stored text, or null.
const char *msGetMessage(const MessageStore *store, const char *id);
// Sets the text of an ID (marking it modified) or adds it (marking it new);
// the comment is kept in extended stores.
void msSetMessage(MessageStore *store, const char *id, const char *text, const char *comment);

// Formats the message into output (size bytes); the length. An unknown ID
// is itself used as the format. A result that does not fit leaves output
// empty and is reported.
int msPrintf(MessageStore *store, char *output, int size, const char *id, ...);
int msvPrintf(MessageStore *store, char *output, int size, const char *id, va_list args);
// Variables the message does not declare are looked up in vars.
int msPrintfWithVars(MessageStore *store, char *output, int size, const char *id, ScriptVarsContext *vars, ...);

// Writes new and modified messages into the store's file (extended stores).
void msSaveChanges(MessageStore *store);
// Rewrites the store's file with every message.
void msSaveStore(MessageStore *store);
// The file the store was last loaded from (or saves to); setting it names
// the file of a store built by msSetMessage.
const char *msGetFileName(const MessageStore *store);
void msSetFileName(MessageStore *store, const char *path);

// One token {variable[.attribute][=value then-text][|else-text]} with value
// and type letter. Without output and with a file, checks its form only.
bool ParseAttrCond(MessageStore *store, char *output, int size, const char *token, const void *value, char typeLetter,
	const char *id, const char *file, int line);

#ifdef __cplusplus
}
#endif
