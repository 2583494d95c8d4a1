// Enum keys from data files, and the message file of a registered enum.
//
// DefineKeys is the registered table a define file is read into: a text
// array whose column name is set, for one load, to the keyword that
// introduces a key in the file, then Filename (the current file).
#pragma once

#include "parsetable.h"
#include "structdefines.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DefineKeys {
	char **keys;
	const char *Filename;
} DefineKeys;
extern ParseTable parse_DefineKeys[];

// Loads every key line ("<keyword> <key>") of the files (ParserLoadFiles
// with PARSER_OPTIONALFLAG) and adds key i as firstValue + i to the context
// behind handle (created when null). A key the context already has is
// reported per file ("Duplicate <label> <keyword> <key>") and still uses up
// its number. Returns the next free value.
int DefineLoadFromFile(Define **handle, const char *keyword, const char *label, const char *directories,
	const char *fileMask, const char *binFile, int firstValue);
// The same with flag values 1 << (firstBit + i) (shift modulo 32); returns
// the next free flag.
int DefineLoadFlagsFromFile(Define **handle, const char *keyword, const char *label, const char *directories,
	const char *fileMask, const char *binFile, int firstBit);

// Writes "messages/StaticDefines/<enum>.ms": one "Message" record per key
// (key "StaticDefine_<enum>_<key>", scope "StaticDefine/<enum>", a
// description for translators, the key as default text).
void StaticDefineDumpMessages(const char *enumName);

#ifdef __cplusplus
}
#endif
