// Table descriptions as data: a field table tree (the table, every sub-table
// it reaches and the enum lists it uses) described as a ParseInfoDescriptor
// struct, written as struct text or a text file, read back, and rebuilt into
// working field tables and enum lists that are registered and can read what
// the other side wrote.
//
// A description read from outside is checked before anything is built or
// registered (names, counts, types and storage, format strings, sizes,
// nesting); a bad one is refused with an Errorf and nothing is registered.
//
// The packet forms (ParseTableSend, ParseTableRecv) live with the struct
// sender (net/parsetablenet); they send and read the same descriptor and
// rebuild tables through ParseInfoDescriptorToTables.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "parsetable.h"
#include "structfunctioncall.h"

struct StaticDefine;
struct StashTableImp;

// Description flags (one word for a whole write or read).
#define PARSEINFO_PERSISTED 1        // persisted view: non-persisted columns described as ignored
#define PARSEINFO_CLIENT 2           // client view: access levels, key-string structs, references as text
#define PARSEINFO_NO_META 4          // no rows of types 0-2, no alias or flat-embedded rows
#define PARSEINFO_FOR_SQL 8          // tables by their own names, sub-tables first, persisted columns only
#define PARSEINFO_KEEP_BITFIELDS 0x10  // reading: bit fields stay bit fields
#define PARSEINFO_WIDEN_BITFIELDS 0x20 // reading: bit fields become U8, INT16 or INT by their width

typedef enum ParseInfoDefineType {
	ParseInfoDefine_IntDefine = 1,
	ParseInfoDefine_StringDefine = 2,
} ParseInfoDefineType;
AUTO_ENUM AEN_PREFIX(ParseInfoDefine_);

// One pair of an enum description, on one line: key and value text (an int
// list's value as "%d").
typedef struct ParseInfoDefinePair {
	char *key; AST(STRUCTPARAM)
	char *value; AST(STRUCTPARAM)
} ParseInfoDefinePair;
AUTO_STRUCT AST(END("\n"));

// An enum list described.
typedef struct ParseInfoStaticDefine {
	char *name; AST(STRUCTPARAM)
	ParseInfoDefineType Type;
	ParseInfoDefinePair **Define;
} ParseInfoStaticDefine;
AUTO_STRUCT;

// One column: its tokens on one line, each an option word with at most one
// value text as its only child.
typedef struct ParseInfoColumn {
	StructFunctionCall **tokens; AST(STRUCTPARAM)
} ParseInfoColumn;
AUTO_STRUCT AST(END("\n"));

// One table: its name and its columns in table order.
typedef struct ParseInfoTable {
	char *name; AST(STRUCTPARAM)
	ParseInfoColumn **Column;
} ParseInfoTable;
AUTO_STRUCT;

typedef struct ParseInfoDescriptor {
	int SchemaVersion; // the process's schema number when written; 0 unset
	ParseInfoStaticDefine **StaticDefineList;
	ParseInfoTable **ParseInfo;
	// working state while writing (address keyed)
	struct StashTableImp *tableNames;  AST(NO_AST) // table -> its name (owned copies)
	struct StashTableImp *visited;     AST(NO_AST) // tables described
	struct StashTableImp *defineDescs; AST(NO_AST) // enum list -> its description
} ParseInfoDescriptor;
AUTO_STRUCT;

// ---- describing ------------------------------------------------------------------------------

// Fills descriptor for the tree of table; true when every table got its one
// description. With PARSEINFO_FOR_SQL the root must have a header row.
bool ParseTableToDescriptor(ParseTable *table, ParseInfoDescriptor *descriptor, const char *rootName, int flags);
// The description of one named table, appended to descriptor->ParseInfo.
bool ParseInfoToTable(ParseTable *table, ParseInfoDescriptor *descriptor, int flags);
// The description of an enum list under name, appended once.
void StaticDefineToDescription(ParseInfoDescriptor *descriptor, struct StaticDefine *list, const char *name);
// Frees what the descriptor holds (the record itself stays, zeroed).
void ParseInfoDescriptorClear(ParseInfoDescriptor *descriptor);
// The value of a token (its first child's name), or null.
const char *ParseInfoTokenValue(const StructFunctionCall *token);

// Appends the description of the tree of table as struct text to the
// EString *text. False (nothing written) when it could not be described.
bool ParseTableWriteText_dbg(char **text, ParseTable *table, const char *rootName, int flags, const char *file, int line);
#define ParseTableWriteText(text, table, rootName, flags) \
	ParseTableWriteText_dbg((text), (table), (rootName), (flags), __FILE__, __LINE__)
// The same as a text file at path.
bool ParseTableWriteTextFile(const char *path, ParseTable *table, const char *rootName, int flags);

// ---- rebuilding --------------------------------------------------------------------------------

// Builds and registers the tables of a descriptor. *tablesOut (an EArray,
// root first; free with ParserDestroyTableList) receives the built tables,
// *sizeOut the root's struct size, *nameOut the root's name (interned); each
// may be null. A description that fails the checks, or whose sub-table or
// alias references cannot be resolved, is refused: false, reported, nothing
// built or registered.
bool ParseInfoDescriptorToTables(ParseInfoDescriptor *descriptor, ParseTable ***tablesOut, int *sizeOut,
	const char **nameOut, int flags);
// Reads a description from struct text and builds its tables.
bool ParseTableReadText(const char *text, ParseTable ***tablesOut, int *sizeOut, const char **nameOut, int flags);
// The same from a text file; a description written under another schema
// number than the process's (both non-zero) is refused.
bool ParseTableReadTextFile(const char *path, ParseTable ***tablesOut, int *sizeOut, const char **nameOut, int flags);
// An enum list rebuilt from its description (appended to *createdLists), or
// null for an unknown Type.
struct StaticDefine *StaticDefineFromDescription(ParseInfoStaticDefine *description, struct StaticDefine ***createdLists,
	int flags);

// Frees a table built from a description: its plans, owned texts and record,
// then its rows. Any other table is left as it is.
void ParserDestroyBuiltTable(ParseTable *table);
// Destroys an array of tables (the init plans of the built ones first, then
// each built table, then the array); *tables becomes null.
void ParserDestroyTableList(ParseTable ***tables);
