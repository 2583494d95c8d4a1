// Binary struct files ("bins"): one top-level struct in a compact binary
// form, preceded by the list of source files with their dates, the list of
// files that had errors and the list of other things the data depended on.
//
//   0   "VeldaneS", u32 table CRC, u32 header flags, "ParseN" (counted)
//   24  section "Files1" (main list), "Files1" (files with errors), "Depen1"
//   ... the struct record: u32 size, then the columns in row order
//
// A counted string is u16 length n, the n bytes, (2 - n) & 3 zero bytes.
// A section is its name (counted), u32 size of the body, the body.
//
// Minimal: archives (.hogg) come with the archive layer: the archive forms
// report and fail; the data-validation marking comes with the error layer.
#pragma once

#include <stdint.h>

#include "parsetable.h"
#include "structinternals.h"

struct SimpleBuf;
struct FileWrapper;
struct HogFile;
struct TextParserState;
struct Define;

// ---- dependency lists -------------------------------------------------------------------

// The cached value, or computed by type (type 2: 0), cached and returned.
uint32_t ParserGetDependencyValue(uint32_t type, const char *name);
// Each adds (type, name, current value) to the load state's list when a
// state is given.
void ParserAddTableDependency(struct TextParserState *state, const char *tableName);
void ParserAddTableDependencyByTable(struct TextParserState *state, ParseTable *table);
void ParserAddExprFuncDependency(struct TextParserState *state, const char *funcName);
void ParserAddValueDependency(struct TextParserState *state, const char *name);

// ---- writing ----------------------------------------------------------------------------

// Write flags of ParserWriteBinaryFile.
#define BINARYWRITEFLAG_NO_CRC 0x1          // CRC written as 0; archive time stamp 0
#define BINARYWRITEFLAG_ZERO_TIMESTAMP 0x2  // archive time stamp 0
#define BINARYWRITEFLAG_HUGE_BUFFER 0x4     // the buffer starts at 200 MiB

// Fixup events of the bin code.
#define FIXUPTYPE_POST_BIN_READ 4
#define FIXUPTYPE_PRE_BIN_WRITE 5

// 1 when the struct record was written completely.
int ParserWriteBinaryFile(const char *binPath, const char *layoutPath, ParseTable *table, void *structptr,
	FileList *fileList, FileList *filesWithErrors, DependencyList *dependencies, struct Define *dynamicEnums,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, struct HogFile *hogg,
	int writeFlags, uint32_t headerFlags);
// One struct record; *sizeOut grows by the bytes written, size field
// included. 1 on success.
int ParserWriteBinaryStruct(struct SimpleBuf *buf, struct FileWrapper *layout, FileList *fileList, ParseTable *table,
	void *structptr, int *sizeOut, uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow,
	uint32_t excludeHigh);
// Minimal: no archive layer yet; reports and returns 0.
int ParserWriteBinaryFileToHogg(const char *binPath, const char *layoutPath, ParseTable *table, void *structptr,
	FileList *fileList, FileList *filesWithErrors, DependencyList *dependencies, struct Define *dynamicEnums,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, const char *hoggPath,
	int writeFlags, uint32_t headerFlags);
// One section; 1 on success, 0 when its header could not be written.
int FileListWrite(FileList *list, struct SimpleBuf *buf, struct FileWrapper *layout, const char *label);
int DependencyListWrite(DependencyList *list, struct SimpleBuf *buf, struct FileWrapper *layout);

// ---- reading ----------------------------------------------------------------------------

int ParserOpenReadBinaryFile(struct HogFile *hogg, const char *path, ParseTable *table, void *structptr,
	FileList *fileList, FileList *filesWithErrors, DependencyList *dependencies, struct Define *dynamicEnums,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, int readFlags);
// The three sections and the struct record; 1 on success.
int ParserReadBinaryFile(struct SimpleBuf *buf, ParseTable *table, void *structptr, FileList *fileList,
	FileList *filesWithErrors, DependencyList *dependencies, void *ignored, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, int closeBuffer);
// One struct record: 1 on success, -1 on a read failure or size mismatch,
// else the lowest result of a column or the fixup.
int ParserReadBinaryTableEx(struct SimpleBuf *buf, FileList *fileList, ParseTable *table, void *structptr,
	int *sizeOut, uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);
int ParserReadBinaryTable(struct SimpleBuf *buf, FileList *fileList, ParseTable *table, void *structptr,
	int *sizeOut, uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh);
// Minimal: no archive layer yet; reports and returns 0.
int ParserReadBinaryFileFromHogg(const char *hoggPath, const char *path, ParseTable *table, void *structptr,
	FileList *fileList, FileList *filesWithErrors, DependencyList *dependencies, struct Define *dynamicEnums,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, int readFlags);
// A null list skips the section. 1 when the section was complete.
int FileListRead(FileList *list, struct SimpleBuf *buf);
int DependencyListRead(DependencyList *list, struct SimpleBuf *buf);

// The EArray form of a record column: u32 count, then INT elements as one
// block of count x 4 raw bytes, INT64 as count x 8, others through the slot.
// A count above 2000000 needs the column's "MAX_ARRAY_SIZE"; writing more is
// a fatal assertion, reading more a read failure (-1).
int ParserWriteBinaryEArray(struct SimpleBuf *buf, struct FileWrapper *layout, FileList *fileList, ParseTable *tpi,
	int column, void *structptr, int *bytes, uint64_t include, uint64_t exclude);
int ParserReadBinaryEArray(struct SimpleBuf *buf, FileList *fileList, ParseTable *tpi, int column, void *structptr,
	int *bytes, uint64_t include, uint64_t exclude);
// A column by its flags: fixed array, EArray or single element.
int ParserWriteBinaryColumn(struct SimpleBuf *buf, struct FileWrapper *layout, FileList *fileList, ParseTable *tpi,
	int column, void *structptr, int *bytes, uint64_t include, uint64_t exclude);
int ParserReadBinaryColumn(struct SimpleBuf *buf, FileList *fileList, ParseTable *tpi, int column, void *structptr,
	int *bytes, uint64_t include, uint64_t exclude);

// ---- the up-to-date test ----------------------------------------------------------------

// The settable variable BinsMustExist (bins with errors are accepted).
extern int BinsMustExist;

// The opened buffer, positioned behind the header, when the bin may be used;
// null otherwise (the reason printed at verbose level).
struct SimpleBuf *ParserIsPersistNewer(struct TextParserState *state, const char *fileSpec,
	const char *locatedBinPath, const char *binPath, ParseTable *table, struct Define *dynamicEnums,
	int forceCheck);

// ---- other ----------------------------------------------------------------------------

// The layout file's trace lines "<%6x>:%s%s" (position, indentation, text),
// "\n" added when the text lacks one; a null format writes nothing.
void ParserBinTraceIndent(void);
void ParserBinTraceUnindent(void);
void ParserBinTracef(struct FileWrapper *file, int position, const char *format, ...);
void ParserBinTraceBufferf(struct FileWrapper *file, struct SimpleBuf *buf, const char *format, ...);
