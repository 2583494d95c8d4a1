// Object paths inside struct trees and the cache of compiled paths.
//
// Minimal: there is no compiled-path cache yet, so nothing refers to a
// table; the path calls and the cache come later behind these names.
#pragma once

struct ParseTable;

// Releases every cached compiled path whose root table is pti (zone
// "ObjectPathCleanTPI"). Called when a table's record is cleared.
void ObjectPathCleanTPI(struct ParseTable *pti);
