// What the table registry asks of the layers above when a table's record is
// cleared (ParserClearTableInfo): the object paths drop the compiled paths
// rooted at the table. objectpath.cpp sits above the registry, so its
// ObjectPathCleanTPI is put in at start-up (floorhooksinstall.cpp); with
// nothing put in, no path is cached and there is nothing to drop.
#pragma once

struct ParseTable;

typedef void (*ParseTableClearedFunc)(struct ParseTable *pti);

// Null: nothing is called.
void ParserSetTableClearedCallback(ParseTableClearedFunc fn);
