// FUNCTIONCALL values: a column's EArray of call nodes, each a name and an
// optional EArray of argument nodes, written in struct text as
// name( arg, arg( x ) ), other.
//
// Node memory (node, name, child arrays) is charged to the owning table's
// struct name.
#pragma once

#include <stddef.h>

#include "parsetable.h"

struct Tokenizer;
struct FileWrapper;

typedef struct StructFunctionCall {
	char *name;                           // owned; may be null
	struct StructFunctionCall **children; // EArray, owned; null without an argument list
} StructFunctionCall;
static_assert(sizeof(void *) != 4 || sizeof(StructFunctionCall) == 8, "a call node is two words");

// The allocator of tree copies (null: the table's struct memory).
typedef void *(*FunctionCallAllocator)(void *allocatorData, size_t size);

// A node for table tpi with a copy of name (null stays null).
StructFunctionCall *StructAllocFunctionCall(ParseTable *tpi, const char *name);
// Frees the name, every child recursively, the child array, then the node.
void StructFreeFunctionCall(StructFunctionCall *node);
// Frees every node of *nodes and the array; *nodes becomes null.
void StructFreeFunctionCallArray(StructFunctionCall ***nodes);
// A deep copy. With an allocator, node, name (length + 1) and child array
// come from allocator(allocatorData, size); without, from the table's
// struct memory. A failing allocation returns what was built so far (null
// when the node itself failed).
StructFunctionCall *StructCopyFunctionCall(const StructFunctionCall *node, FunctionCallAllocator allocator,
	void *allocatorData, ParseTable *tpi);

// Bytes held by a node: its own size, its name's length + 1, its children
// recursively and the child array (with its capacity when countCapacity).
size_t FunctionCallMemUsage(const StructFunctionCall *node, int countCapacity);

// Orders two nodes: an absent node before a present one; then names
// without case; then child counts; then the children in order.
int FunctionCallCompare(const StructFunctionCall *a, const StructFunctionCall *b);

// Feeds the calling thread's running Adler-32: the name's bytes (a 32-bit
// zero for a null name), then each child in the same way. A null node feeds
// nothing.
void FunctionCallUpdateCRC(const StructFunctionCall *node);

// Makes *dest a deep copy of src in place: common nodes keep their records
// (names replaced when they differ), extra source nodes are appended,
// extra destination nodes freed from the end.
void FunctionCallArrayCopy(StructFunctionCall ***dest, StructFunctionCall *const *src, ParseTable *tpi);

// The text form of a node array: ", " between nodes, names bare, quoted
// (when they need it or hold a parenthesis) or escaped, "( ", children,
// " )" after a node with a child array; nodes with a null name are
// skipped. Returns the number of nodes written.
int FunctionCallWriteText(struct FileWrapper *out, StructFunctionCall *const *nodes);
int FunctionCallAppendText_dbg(char **estr, StructFunctionCall *const *nodes, const char *file, int line);
#define FunctionCallAppendText(estr, nodes) FunctionCallAppendText_dbg((estr), (nodes), __FILE__, __LINE__)

// Reads the rest of the line into *list: each token a new node appended to
// the current list, "(" after a node opens that node's argument list, ")"
// closes it. "(" without a node before it reports "Open paren without
// function name", sets *status to -1 (unless already negative) and skips
// the rest of the line. The end of the line is left for the caller.
void ParseFunctionCallList(struct Tokenizer *tok, StructFunctionCall ***list, ParseTable *tpi, int *status);
