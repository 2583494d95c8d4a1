// Comma-separated values: writing files and rows, reading one line.
#pragma once

typedef struct FileWrapper FileWrapper;

// Header and row writers of csvWrite / csvWriteFile: target is what the
// caller passed (the opened file for csvWriteFile), row one element of rows.
typedef void (*CsvWriteHeaderFn)(void *target, void *userData);
typedef void (*CsvWriteRowFn)(void *target, void *row);

// Opens path with mode "w" (nothing more when that fails), calls writeHeader
// (file, userData) when given and writeRow (file, row) for every element of
// the EArray rows when given, then closes the file.
void csvWriteFile(const char *path, void **rows, void *userData, CsvWriteHeaderFn writeHeader,
	CsvWriteRowFn writeRow);
// The same to any target the callbacks understand.
void csvWrite(void *target, void **rows, void *userData, CsvWriteHeaderFn writeHeader, CsvWriteRowFn writeRow);

// Reads one line of at most maxLineLen - 1 bytes (a quoted field that goes on
// past a line end reads the following lines into it) and appends its fields
// as EStrings to the EArray *fields. A quoted field ends at a double quote not
// followed by another; a doubled quote stands for one. The line end ("\n" or
// "\r\n") is not part of the last field. False at the end of the file, and
// for a quoted field followed by anything but a comma or the line end
// ("Error parsing line: %s" through Errorf). An empty line gives no field.
bool csvReadLine(FileWrapper *file, char ***fields, int maxLineLen);
// Appends "," first unless the EString *row is empty or ends with a line end
// ("\n"), then value, quoted when it holds a double quote, CR, LF or comma (a
// double quote, the value with every double quote doubled, a double quote).
// An empty value at the start of a row is written "" so that it keeps its
// place ("", "", "z" is "\"\",,z"; "a", "", "z" is "a,,z").
void csvAppendField(char **row, const char *value);
// Appends "\r\n"; after a last field that is empty (the row ends with ",")
// "\"\"" first, so that a reader sees it.
void csvEndRow(char **row);
