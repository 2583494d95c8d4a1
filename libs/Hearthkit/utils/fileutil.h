// Path, file-name and wildcard functions on UTF-8 paths in caller buffers,
// and creation of the directories that lead to a file. Both '/' and '\'
// separate components; the system's own form uses '/'.
#pragma once

// Path characters are equal when they are the same byte, both slashes of
// either kind, or the same ASCII letter in either case.
int pathCharsEqual(char a, char b);

// Null gives null. Turns every '\' into '/' in place; from the third byte on
// a '/' that directly follows a '/' is removed, so a leading pair (a network
// path) stays. Returns path.
char *pathForwardSlashes(char *path);

// Removes one slash of every "//" anywhere, repeatedly, until none is left;
// returns path.
char *pathFixDoubleSlashes(char *path);

// Pointer behind the last slash of either kind (the path itself when it has
// none).
char *getFileNameNoDirs(const char *path);
const char *getFileNameNoDirsConst(const char *path);

// Copies the file-name part of path into buf (at most size - 1 bytes) and
// cuts it at its last dot; returns buf.
char *getFileNameNoExt(char *buf, int size, const char *path);

// True when path matches spec, which holds at most one '*' (any run of
// characters, '/' included), with pathCharsEqual as the comparison. A spec
// without '*' matches every path that starts with it. On a match the text
// that the '*' matched is kept for filespecWildcardMatchText.
int filespecMatchWildcard(const char *spec, const char *path);
// The part of the path that the '*' of the last successful
// filespecMatchWildcard matched (static 260-byte buffer).
const char *filespecWildcardMatchText(void);

// Creates every directory along path, shortest first; the component after
// the last separator is a file name and is not created (a path ending in a
// separator creates its last directory too). Works on a copy of at most 259
// bytes; errors are ignored.
void makeDirectoryTree(const char *path);
// The same in place: every '/' of path becomes '\'.
void makeDirectoryTreeInPlace(char *path);
