// FUNCTIONCALL values.
#include "structfunctioncall.h"

#include <string.h>

#include "earray.h"
#include "estring.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "stringutil.h"
#include "structtokenizer.h"
#include "textparsercallbacks_helpers.h"
#include "textparsercallbacks_string.h"

// Struct memory is booked to the struct type's name at this line.
#define FUNCTIONCALL_MEM_LINE 100003

// Builds, copies, compares, prints and parses trees of call nodes, where a node owns its name and
// an optional array of argument nodes. Nodes and names come from two small allocation helpers that
// book them to the table's name, or to this source file's name when there is no table or it has no
// name. The tree operations recurse through the child arrays, while the parser keeps its own stack
// of open lists. A null child array means no argument list and is kept apart from an empty one
// when printing and when copying in place.
static const char *chargeName(ParseTable *tpi)
{
	const char *name = tpi ? ParserGetTableName(tpi) : NULL;
	return name ? name : __FILE__;
}

// Takes a length because the parser passes a token that ends inside a longer text: for "foo(" it
// passes 3, and 4 bytes are allocated to hold "foo" and its terminator.
static char *allocName(ParseTable *tpi, const char *text, size_t len)
{
	char *s = (char *)memTrackMalloc(len + 1, MEMTRACK_BLOCK_ORDINARY, chargeName(tpi), FUNCTIONCALL_MEM_LINE);
	if (s) {
		memcpy(s, text, len);
		s[len] = 0;
	}
	return s;
}

// Zeroed memory matters here: name and children must start null, since the free, copy and parse
// code tests them before use.
static StructFunctionCall *allocNode(ParseTable *tpi)
{
	return (StructFunctionCall *)memTrackCalloc(1, sizeof(StructFunctionCall), MEMTRACK_BLOCK_ORDINARY, chargeName(tpi),
		FUNCTIONCALL_MEM_LINE);
}

StructFunctionCall *StructAllocFunctionCall(ParseTable *tpi, const char *name)
{
	StructFunctionCall *node = allocNode(tpi);
	if (node && name)
		node->name = allocName(tpi, name, strlen(name));
	return node;
}

// The children go before the node, because the pointer to their array lies inside it.
void StructFreeFunctionCall(StructFunctionCall *node)
{
	if (!node)
		return;
	memTrackFree(node->name, MEMTRACK_BLOCK_ORDINARY);
	StructFreeFunctionCallArray(&node->children);
	memTrackFree(node, MEMTRACK_BLOCK_ORDINARY);
}

void StructFreeFunctionCallArray(StructFunctionCall ***nodes)
{
	if (!*nodes)
		return;
	for (int i = 0, n = eaSize(nodes); i < n; i++)
		StructFreeFunctionCall((*nodes)[i]);
	eaDestroy(nodes);
}

StructFunctionCall *StructCopyFunctionCall(const StructFunctionCall *node, FunctionCallAllocator allocator,
	void *allocatorData, ParseTable *tpi)
{
	if (!node)
		return NULL;
	StructFunctionCall *copy;
	if (allocator) {
		copy = (StructFunctionCall *)allocator(allocatorData, sizeof(StructFunctionCall));
		if (!copy)
			return NULL;
		// The allocator is not assumed to return zeroed memory, so both fields are set before any
		// early return can hand the node out.
		copy->name = NULL;
		copy->children = NULL;
		if (node->name) {
			size_t len = strlen(node->name);
			copy->name = (char *)allocator(allocatorData, len + 1);
			if (!copy->name)
				return copy;
			memcpy(copy->name, node->name, len + 1);
		}
	} else {
		copy = allocNode(tpi);
		if (!copy)
			return NULL;
		if (node->name) {
			copy->name = allocName(tpi, node->name, strlen(node->name));
			if (!copy->name)
				return copy;
		}
	}
	if (!node->children)
		return copy;
	int n = eaSize(&node->children);
	StructFunctionCall **kids = NULL;
	if (allocator) {
		// The copies first, then the array packed into the arena.
		StructFunctionCall **tmp = NULL;
		// The temporary array grows in tracked memory and is destroyed below; only the finished
		// array is placed through the allocator.
		eaSetCapacity_dbg(&tmp, n, chargeName(tpi), FUNCTIONCALL_MEM_LINE);
		for (int i = 0; i < n; i++)
			eaPush(&tmp, StructCopyFunctionCall(node->children[i], allocator, allocatorData, tpi));
		eaCompress(&kids, &tmp, allocator, allocatorData);
		eaDestroy(&tmp);
	} else {
		eaSetCapacity_dbg(&kids, n, chargeName(tpi), FUNCTIONCALL_MEM_LINE);
		for (int i = 0; i < n; i++)
			eaPush_dbg(&kids, StructCopyFunctionCall(node->children[i], NULL, NULL, tpi), chargeName(tpi),
				FUNCTIONCALL_MEM_LINE);
	}
	copy->children = kids;
	return copy;
}

size_t FunctionCallMemUsage(const StructFunctionCall *node, int countCapacity)
{
	if (!node)
		return 0;
	size_t total = sizeof(StructFunctionCall);
	if (node->name)
		total += strlen(node->name) + 1;
	if (node->children) {
		for (int i = 0, n = eaSize(&node->children); i < n; i++)
			total += FunctionCallMemUsage(node->children[i], countCapacity);
		total += eaMemUsage(&node->children, countCapacity != 0);
	}
	return total;
}

int FunctionCallCompare(const StructFunctionCall *a, const StructFunctionCall *b)
{
	if (!a || !b)
		return a ? 1 : b ? -1 : 0;
	// A null name compares equal to an empty one. Case is ignored here, unlike in namesDiffer, so
	// two nodes can compare equal and still have the name replaced by FunctionCallArrayCopy.
	int c = utils_stricmp(a->name ? a->name : "", b->name ? b->name : "");
	if (c)
		return c;
	int na = eaSize(&a->children), nb = eaSize(&b->children);
	// The count decides before any child is looked at: f( z ) sorts before f( a, b ).
	if (na != nb)
		return na - nb;
	for (int i = 0; i < na; i++) {
		c = FunctionCallCompare(a->children[i], b->children[i]);
		if (c)
			return c;
	}
	return 0;
}

// Exact comparison for copying: case counts, and null differs from an empty name. Two nulls are
// the same.
static int namesDiffer(const char *a, const char *b)
{
	if (!a || !b)
		return a != b;
	return strcmp(a, b) != 0;
}

// Works by position, not by name. With 3 destination nodes and 1 source node, node 0 is updated in
// place and nodes 2 and 1 are freed; with 1 and 3, node 0 is updated and two copies are appended.
void FunctionCallArrayCopy(StructFunctionCall ***dest, StructFunctionCall *const *src, ParseTable *tpi)
{
	const char *charge = chargeName(tpi);
	int ns = eaSize(&src), nd = eaSize(dest);
	int common = ns < nd ? ns : nd;
	for (int i = 0; i < common; i++) {
		StructFunctionCall *d = (*dest)[i];
		const StructFunctionCall *s = src[i];
		if (namesDiffer(d->name, s->name)) {
			memTrackFree(d->name, MEMTRACK_BLOCK_ORDINARY);
			d->name = s->name ? allocName(tpi, s->name, strlen(s->name)) : NULL;
		}
		if (s->children) {
			// The array is created even if the source list is empty, so an empty argument list
			// does not turn into none.
			if (!d->children)
				eaCreate_dbg(&d->children, charge, FUNCTIONCALL_MEM_LINE);
			FunctionCallArrayCopy(&d->children, s->children, tpi);
		} else {
			StructFreeFunctionCallArray(&d->children);
		}
	}
	for (int i = common; i < ns; i++)
		eaPush_dbg(dest, StructCopyFunctionCall(src[i], NULL, NULL, tpi), charge, FUNCTIONCALL_MEM_LINE);
	// Going down from the end means a removal never shifts a node that is still to be removed.
	for (int i = nd - 1; i >= ns; i--)
		StructFreeFunctionCall(eaRemove(dest, i));
}

// ---- text form ---------------------------------------------------------------------

static int appendNodes(char **estr, StructFunctionCall *const *nodes, const char *file, int line)
{
	// Counts nodes at every depth: f( a, b ) gives 3.
	int written = 0;
	for (int i = 0, n = eaSize(&nodes); i < n; i++) {
		const StructFunctionCall *node = nodes[i];
		if (!node || !node->name)
			continue;
		if (i > 0)
			estrConcat_dbg(estr, ", ", 2, file, line);
		estrAppendQuotedValueEx_dbg(estr, node->name, 1, 0, file, line);
		written++;
		if (node->children) {
			estrConcat_dbg(estr, "( ", 2, file, line);
			written += appendNodes(estr, node->children, file, line);
			estrConcat_dbg(estr, " )", 2, file, line);
		}
	}
	return written;
}

int FunctionCallAppendText_dbg(char **estr, StructFunctionCall *const *nodes, const char *file, int line)
{
	return appendNodes(estr, nodes, file, line);
}

int FunctionCallWriteText(FileWrapper *out, StructFunctionCall *const *nodes)
{
	char *text = NULL;
	char textStorage[320];
	estrFrameInit(&text, textStorage, sizeof(textStorage));
	int written = appendNodes(&text, nodes, __FILE__, __LINE__);
	x_fwrite(text, 1, estrLength(&text), out);
	estrDestroy(&text);
	return written;
}

// ---- reading -----------------------------------------------------------------------

void ParseFunctionCallList(Tokenizer *tok, StructFunctionCall ***list, ParseTable *tpi, int *status)
{
	const char *charge = chargeName(tpi);
	// The open lists: each level's list and the node whose arguments it is.
	void **levels = NULL;
	// cur is the list that receives new nodes, last the node a "(" would open. For f( a ), g: f
	// joins *list, "(" saves list and f and moves cur to f's children, a joins them, ")" restores
	// both, and g joins *list.
	StructFunctionCall ***cur = list;
	StructFunctionCall *last = NULL;
	int err = 1;
	for (;;) {
		int n = 0;
		const char *s = TokenizerPeekPart(tok, TOKENIZER_SKIP_COMMA, "()", &n, &err);
		if (!s || TokenizerIsEol(s))
			break;
		// A quoted or escaped parenthesis is a name, not a delimiter; the tokenizer state tells
		// them apart.
		int delimiter = n == 1 && (*s == '(' || *s == ')') && !(tok->state & (TOKSTATE_STRING | TOKSTATE_ESCAPED));
		if (delimiter && *s == '(') {
			if (!last) {
				TokenizerErrorf(tok, __FILE__, __LINE__, "Open paren without function name");
				if (status && *status >= 0)
					*status = -1;
				while ((s = TokenizerReadToken(tok, TOKENIZER_SKIP_COMMA, &err)) && !TokenizerIsEol(s))
					TokenizerGetToken(tok, TOKENIZER_SKIP_COMMA, &err);
				break;
			}
			TokenizerGetPart(tok, TOKENIZER_SKIP_COMMA, "()", &n, &err);
			eaPush_dbg(&levels, (void *)cur, charge, FUNCTIONCALL_MEM_LINE);
			eaPush_dbg(&levels, (void *)last, charge, FUNCTIONCALL_MEM_LINE);
			cur = &last->children;
			// The array can exist already: ")" makes the closed node last again, so f( a )( b )
			// adds b to the same children as a.
			if (!*cur)
				eaCreate_dbg(cur, charge, FUNCTIONCALL_MEM_LINE);
			last = NULL;
			continue;
		}
		if (delimiter) {
			TokenizerGetPart(tok, TOKENIZER_SKIP_COMMA, "()", &n, &err);
			if (eaSize(&levels)) {
				// Popped in the reverse of the push order: the node first, then its list. A ")"
				// with no open list is consumed and changes nothing.
				last = (StructFunctionCall *)eaPop(&levels);
				cur = (StructFunctionCall ***)eaPop(&levels);
			}
			continue;
		}
		StructFunctionCall *node = allocNode(tpi);
		node->name = allocName(tpi, s, (size_t)n);
		TokenizerGetPart(tok, TOKENIZER_SKIP_COMMA, "()", &n, &err);
		if (!*cur)
			eaCreate_dbg(cur, charge, FUNCTIONCALL_MEM_LINE);
		eaPush_dbg(cur, node, charge, FUNCTIONCALL_MEM_LINE);
		last = node;
	}
	// Only the stack is freed. Its entries are borrowed, and lists still open at the end of the
	// line already hang on their nodes.
	eaDestroy(&levels);
}

// Parent first, then children. Nesting itself is not fed, so a( b( c ) ) and a( b, c ) give the
// same sum.
void FunctionCallUpdateCRC(const StructFunctionCall *node)
{
	if (!node)
		return;
	ParserCRCUpdateText(node->name, 0);
	for (int i = 0; i < eaSize(&node->children); i++)
		FunctionCallUpdateCRC(node->children[i]);
}
