// HDF bridge: a struct that a field table describes copied into a
// ClearSilver HDF data set for a template. Each column becomes a node named
// after it holding its value as text (U8, INT16, INT, INT64, F32, STRING;
// other types add nothing), sub-structs subtrees, arrays numbered children;
// "DICTIONARY_KEY"/"DICTIONARY_VALUE" arrays of structs name/value pairs
// right under the node. Names pass unchanged, so a "." in a name (or a
// dictionary key) addresses a deeper node.
//
// The HDF type stays opaque here: ClearSilver's headers typedef BOOL and
// live only in textparserhdf.cpp, away from windows.h.
#pragma once

#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _hdf;

// A fixup callback that answers event 3 with anything but 1 adds nothing
// and gives 0; else the struct is added under node and the result is 1.
int ParserWriteHDF(struct _hdf *node, ParseTable *tpi, void *structptr);

#ifdef __cplusplus
}
#endif
