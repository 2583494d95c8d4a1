// Trivia files: one line per fact, the word "Trivia", the key and the value,
// read and written by the struct text reader and writer (which quote and
// escape them as that format does), and merged into the global trivia; and
// the facts of any struct.
#pragma once

#include "trivia.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new list read from a trivia file; null when the path is null or the
// file cannot be read. Lines without both a key and a value are skipped.
TriviaList *triviaListCreateFromFile(const char *path);
// Writes the list as a trivia file; the writer's result, 0 when either
// argument is null.
int triviaListWriteToFile(TriviaList *list, const char *path);
// Merges a trivia file into the global trivia: each fact with both key and
// value, from the last to the first, replaces the value of the global fact
// of that key or is moved into the global list; then the text is
// re-rendered. A file that cannot be read changes nothing (0; else 1).
int triviaAddFromFile(const char *filename);

struct ParseTable;
// Sets one global fact per field of the struct: the key is prefix and the
// field's name, the value the field written as text (at most 1023
// characters). Start, end and ignored rows and alias names are skipped; the
// walk ends at the first row with neither type nor name.
void triviaPrintStruct(const char *prefix, struct ParseTable *table, const void *structptr);

#ifdef __cplusplus
}
#endif
