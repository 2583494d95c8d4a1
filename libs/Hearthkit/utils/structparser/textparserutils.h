// Services on field tables that belong to no single struct operation:
// binary blocks (raw bytes, optionally deflated, carried as an ordinary
// struct), the graph of the tables reachable from a table, optimized copies
// of a table tree, flattening a struct into name/value pairs, reference
// column names and the console tools that decode a binary struct file.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "latelink.h"
#include "parsetable.h"
#include "parsetablegraph.h"

struct NameValuePair;

// ---- binary blocks -----------------------------------------------------------------------

// At most this many stored bytes (4 bytes per element of Ints).
#define TPBB_MAX_INTS 3000000
#define TPBB_MAX_BYTES (4 * TPBB_MAX_INTS)

typedef struct TextParserBinaryBlock {
	int *pInts; AST(NAME(Ints) FORMATSTRING("MAX_ARRAY_SIZE = 3000000")) // stored bytes, padded to whole words
	int iActualByteSize; AST(NAME(ActualByteSize))       // number of stored bytes
	int iSizeBeforeZipping; AST(NAME(SizeBeforeZipping)) // 0: stored as given; else the size before deflating
} TextParserBinaryBlock;
AUTO_STRUCT AST(HEADER("textparserUtils"));

// A new block holding size bytes (deflated at level 9 when deflate is set);
// size 0 gives an empty block. More than TPBB_MAX_BYTES stored bytes is the
// assertion "iBufSize <= (4 * 3000000)" and gives an empty block.
TextParserBinaryBlock *TextParserBinaryBlockCreate_dbg(const void *bytes, int size, bool deflate, const char *file,
	int line);
#define TextParserBinaryBlockCreate(bytes, size, deflate) \
	TextParserBinaryBlockCreate_dbg((bytes), (size), (deflate), __FILE__, __LINE__)
// A block of the whole file; null when it cannot be read.
TextParserBinaryBlock *TextParserBinaryBlockCreateFromFile_dbg(const char *path, bool deflate, const char *file,
	int line);
#define TextParserBinaryBlockCreateFromFile(path, deflate) \
	TextParserBinaryBlockCreateFromFile_dbg((path), (deflate), __FILE__, __LINE__)
// The uncompressed size.
int TextParserBinaryBlockGetSize(const TextParserBinaryBlock *block);
// A new tracked copy of the uncompressed bytes followed by one zero byte
// (the caller frees it); *sizeOut = the uncompressed size. Null and 0 for an
// empty block, and for a block whose sizes exceed the cap or disagree with
// its stored words or with what its deflated bytes inflate to (reported).
char *TextParserBinaryBlockGetData_dbg(const TextParserBinaryBlock *block, int *sizeOut, const char *file, int line);
#define TextParserBinaryBlockGetData(block, sizeOut) \
	TextParserBinaryBlockGetData_dbg((block), (sizeOut), __FILE__, __LINE__)
// Writes the uncompressed bytes to path; false for an empty block or a file
// that cannot be opened or written.
bool TextParserBinaryBlockWriteFile(const TextParserBinaryBlock *block, const char *path);
// A tracked copy of the stored bytes as they are (with a zero byte after
// them when addTerminator); null for an empty block.
char *TextParserBinaryBlockCopyStored_dbg(const TextParserBinaryBlock *block, int *sizeOut, bool addTerminator,
	const char *file, int line);
#define TextParserBinaryBlockCopyStored(block, sizeOut, addTerminator) \
	TextParserBinaryBlockCopyStored_dbg((block), (sizeOut), (addTerminator), __FILE__, __LINE__)
// Replaces the stored bytes (size 0 empties them) and ActualByteSize; the
// same limit as TextParserBinaryBlockCreate (nothing changes above it).
void TextParserBinaryBlockSetStored(TextParserBinaryBlock *block, const void *bytes, int size);

// ---- optimized tables ----------------------------------------------------------------------

// A row that is not TOK_REDUNDANTNAME, has type code 3 or above, is neither
// a struct nor a polymorph row, has every required bit and no excluded bit.
bool ParserTableHasMatchingLeafColumn(ParseTable *table, uint64_t requiredMask, uint64_t excludedMask);

// Flag of ParserMakeOptimizedTable: start and end rows are left out too.
#define OPTIMIZEDTABLE_NO_START_END 1
// A tree of new tables (no header rows, not registered, owned by the
// caller: free with ParserDestroyOptimizedTable) holding only the matching
// leaf fields and the struct rows leading to them; null when nothing
// matches.
ParseTable *ParserMakeOptimizedTable(ParseTable *root, uint64_t requiredMask, uint64_t excludedMask, int flags);
// Frees a tree made by ParserMakeOptimizedTable.
void ParserDestroyOptimizedTable(ParseTable *optimized);

// ---- other tools -------------------------------------------------------------------------

// True drops the column from ParserStructToFlatNameValuePairs.
typedef bool (*ParserFlatPairFilter)(ParseTable *table, const void *structptr, int column, void *userData);
// One pair per direct single or pointer field of the struct itself (name,
// the column's text), both heap copies. Alias, struct-parameter, used-field,
// unnamed rows and rows of type code below 3 are left out, and so are
// columns the filter drops. Arrays and struct or polymorph columns are left
// out too and make the answer false; otherwise true.
bool ParserStructToFlatNameValuePairs(ParseTable *table, const void *structptr, struct NameValuePair ***pairsOut,
	ParserFlatPairFilter filter, void *userData);

// True when the tree (through struct rows) has a reference column that is
// neither an alias nor unowned; each adds "struct::column" to *namesOut
// (heap copies) when namesOut is given.
bool ParserGetReferenceColumnNames(ParseTable *table, char ***namesOut);

// Sets bit 63 on every TOK_IGNORE row named name (an interned text) and
// returns the interned name; null, marking nothing, when the name was never
// interned.
const char *ParserMarkSpecialIgnoredField(ParseTable *table, const char *name);
// Destroys the template of the table's init plan, if it has one.
void ParserFreeTableInitTemplate(ParseTable *table);

// The console tools: decode a binary struct file of the named struct and
// print its text form, or write it to a text file; a failure prints its
// reason.
void printBinFileByParseTable(const char *binFile, const char *structName);
void dumpBinFileByParseTable(const char *binFile, const char *structName, const char *textFile);
// Writes the ParserLoadFiles calls recorded while LogAllLoadFilesForAutoDocs
// is set as a struct text file.
void DumpLoadFilesOccurrences(const char *path);

// Overridable: a table's name for programs whose entity tables are named
// apart; the default knows none (null).
LATELINK const char *ParserGetTableName_WithEntityFixup(ParseTable *pti);
