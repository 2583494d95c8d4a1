// What the table registry (parsetableinfo.cpp) asks of the per-type table
// (textparsercallbacks.h), which sits above it on the token store: whether
// a type has its own struct copy, the development check of a table's rows
// and what a column's subtable holds. Put in at start-up from above
// (floorhooksinstall.cpp). With nothing put in, every type counts as having
// its own copy (no table is plain data), rows are not checked and no column
// holds a static define list.
#pragma once

#include <stdint.h>

#include "parsetable.h"

typedef struct ParseTableTypeCalls {
	// Non-zero when the type's copystruct slot is set.
	int (*copiesStruct)(uint64_t type);
	// TestParseTable.
	void (*testTable)(ParseTable *pti);
	// TokenInterpretField: what the column's param (which 0) or subtable
	// (which 1) holds.
	int (*interpretField)(ParseTable *pti, int column, int which);
} ParseTableTypeCalls;

// Copies the calls in; null puts the defaults back.
void ParserSetTableTypeCalls(const ParseTableTypeCalls *calls);
// The calls in use.
void ParserGetTableTypeCalls(ParseTableTypeCalls *calls);
