// Field types whose values are not plain data: REFERENCE (a handle into a
// reference dictionary, written everywhere as the referent's name) and
// FUNCTIONCALL (a tree of named calls, see structfunctioncall.h).
//
// The reference routines touch handles only on the reference system's
// thread (gTextParserRefSystemThread).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Their routines are declared with the token table.
#include "textparsercallbacks.h"
