// Comma-separated values.
#include "csv.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "filewrapper.h"
#include "memtrack.h"

void csvWrite(void *target, void **rows, void *userData, CsvWriteHeaderFn writeHeader, CsvWriteRowFn writeRow)
{
	if (writeHeader)
		writeHeader(target, userData);
	if (writeRow) {
		int n = eaSize(&rows);
		for (int i = 0; i < n; i++)
			writeRow(target, rows[i]);
	}
}

void csvWriteFile(const char *path, void **rows, void *userData, CsvWriteHeaderFn writeHeader,
	CsvWriteRowFn writeRow)
{
	FileWrapper *file = x_fopen(path, "w");
	if (!file)
		return;
	csvWrite(file, rows, userData, writeHeader, writeRow);
	x_fclose(file);
}

// The fields of one record in text; *end is where the record stops (the
// line end or the NUL). False for a quoted field followed by anything but a
// comma or the record's end.
static bool csvParseRecord(const char *text, char ***fields)
{
	const char *p = text;
	// The record ends at LF, at "\r\n" or at the NUL.
#define CSV_AT_END(q) (!*(q) || *(q) == '\n' || ((q)[0] == '\r' && (q)[1] == '\n'))
	while (!CSV_AT_END(p)) {
		char *field = NULL;
		estrCreate(&field);
		if (*p == '"') {
			p++;
			for (;;) {
				const char *q = strchr(p, '"');
				if (!q) {
					// Unclosed: the field runs to the end of the text.
					estrConcat(&field, p, (uint32_t)strlen(p));
					p += strlen(p);
					break;
				}
				estrConcat(&field, p, (uint32_t)(q - p));
				if (q[1] != '"') {
					p = q + 1;
					break;
				}
				estrConcat(&field, "\"", 1);
				p = q + 2;
			}
			eaPush(fields, field);
			if (*p == ',')
				p++;
			else if (!CSV_AT_END(p))
				return false;
		} else {
			const char *q = p;
			while (*q && *q != ',' && !CSV_AT_END(q))
				q++;
			// An unquoted field keeps its text; a doubled quote stands for one.
			for (const char *r = p; r < q; r++) {
				estrConcat(&field, r, 1);
				if (r[0] == '"' && r + 1 < q && r[1] == '"')
					r++;
			}
			eaPush(fields, field);
			p = q;
			if (*p == ',')
				p++;
		}
	}
#undef CSV_AT_END
	return true;
}

// Whether text ends inside an open quoted field.
static bool csvInsideQuotes(const char *text)
{
	bool inside = false;
	bool fieldStart = true;
	for (const char *p = text; *p; p++) {
		if (inside) {
			if (*p == '"') {
				if (p[1] == '"')
					p++;
				else
					inside = false;
			}
		} else if (fieldStart && *p == '"') {
			inside = true;
		}
		if (!inside)
			fieldStart = *p == ',' || *p == '\n';
		else
			fieldStart = false;
	}
	return inside;
}

bool csvReadLine(FileWrapper *file, char ***fields, int maxLineLen)
{
	if (!file || maxLineLen < 2 || x_feof(file))
		return false;
	char *line = (char *)memTrackMalloc((size_t)maxLineLen, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (!x_fgets(line, maxLineLen, file)) {
		memTrackFree(line, MEMTRACK_BLOCK_ORDINARY);
		return false;
	}
	// A value with a line end in it was written quoted: its record goes on
	// over the next lines.
	char *record = NULL;
	const char *text = line;
	if (csvInsideQuotes(line)) {
		estrCopy2(&record, line);
		while (csvInsideQuotes(record) && x_fgets(line, maxLineLen, file))
			estrConcat(&record, line, (uint32_t)strlen(line));
		text = record;
	}
	bool ok = csvParseRecord(text, fields);
	if (!ok)
		Errorf(0, __FILE__, __LINE__, "Error parsing line: %s", text);
	estrDestroy(&record);
	memTrackFree(line, MEMTRACK_BLOCK_ORDINARY);
	return ok;
}

void csvAppendField(char **row, const char *value)
{
	uint32_t len = estrLength(row);
	bool rowStart = !len || (*row)[len - 1] == '\n';
	if (!rowStart)
		estrConcat(row, ",", 1);
	if (!value)
		value = "";
	// An empty first field is written "" so that the next field's comma
	// still follows it.
	if (!*value && rowStart) {
		estrConcat(row, "\"\"", 2);
		return;
	}
	if (!strpbrk(value, "\",\r\n")) {
		estrConcat(row, value, (uint32_t)strlen(value));
		return;
	}
	estrConcat(row, "\"", 1);
	for (const char *p = value; *p; p++) {
		if (*p == '"')
			estrConcat(row, "\"", 1);
		estrConcat(row, p, 1);
	}
	estrConcat(row, "\"", 1);
}

void csvEndRow(char **row)
{
	// A row that ends with a comma ends with an empty field, which a reader
	// would not see: it is written "".
	uint32_t len = estrLength(row);
	if (len && (*row)[len - 1] == ',')
		estrConcat(row, "\"\"", 2);
	estrConcat(row, "\r\n", 2);
}
