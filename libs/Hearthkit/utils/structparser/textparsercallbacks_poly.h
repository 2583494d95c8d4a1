// POLYMORPH field routines: a column whose elements are sub-structs of one
// of several concrete tables, the rows of its polymorph table (subtable).
// An element's concrete type is found anew by every routine from its
// object-type column (StructDeterminePolyType, textparserfield.h); the row
// index is the type index of the packed forms, its name leads the element's
// text. Classes: embedded (EMBEDDEDPOLYMORPH), optional (an owned pointer)
// and an EArray of owned pointers.
//
// The routines of the POLYMORPH row are declared with the token table.
#pragma once

#include "parsetable.h"
#include "textparsercallbacks.h"

// The element's concrete table; null after the "PolyGetTPI couldn't
// determine poly type!" report (a fatal assertion in development mode, an
// error in production).
ParseTable *PolyGetTPI(ParseTable *polytable, const void *element);
