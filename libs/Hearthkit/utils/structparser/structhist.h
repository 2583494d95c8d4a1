// Struct history: time-weighted averages of the numeric fields of structs
// that a program updates over time, appended as rows to one CSV file per
// struct ("./<folder>/<name>.csv"), and element-wise arithmetic between two
// structs of one table (shDoOperation).
//
// Columns that take part: every column except aliases and those formatted
// as IP, DATESS2000, FRIENDLYDATE or FRIENDLYSS2000; only single fields
// (direct or indirect). Integers, bools and floats are averaged (PERCENT
// floats times 100), texts keep their last value, sub-structs recurse.
#pragma once

#include <stdint.h>

#include "parsetable.h"

struct StashTableImp;
struct FileWrapper;

// One accumulator per table column: a weighted sum, the copy of the last
// text of a text column, or the accumulators of a sub-struct column.
typedef union StructHistSlot {
	float value;
	char *text;
	union StructHistSlot *sub;
} StructHistSlot;

typedef struct StructHist {
	StructHistSlot *accumulators; // one per column, made by the first sample
	uint32_t lastSampleTime;      // timer ticks (timerCpuTicks) of the last sample; 0: none yet
	float totalTime;              // seconds accumulated in this period
	ParseTable *table;
	int removed;                  // takes no more samples
	const char *name;             // interned; names the CSV file
} StructHist;

typedef struct StructHistCollection {
	struct StashTableImp *active;         // watched struct address -> record
	struct StashTableImp *removedRecords; // removal number -> record
	uint32_t now;                         // the time of the current write pass
	char folder[261];
} StructHistCollection;

// Operations of shDoOperation.
enum {
	SH_OP_ADD = 0,
	SH_OP_MIN = 1,
	SH_OP_MAX = 2,
	SH_OP_DIV = 3,
	SH_OP_MUL = 4,
	SH_OP_LERP = 5,
};
// Sources of shDoOperation that stand for the operation constants.
#define SH_SOURCE_CONST_INT ((const void *)(intptr_t)-1)
#define SH_SOURCE_CONST_FLOAT ((const void *)(intptr_t)-2)

StructHist *shCreate(ParseTable *table, const char *name);
// Weighs the struct's values by the seconds since the last sample (0 for
// the first) and adds them up.
void shSample(StructHist *sh, const void *structptr, uint32_t now);
void shSampleInternal(StructHist *sh, const void *structptr, float weight, ParseTable *table);
// Zeroes the numeric accumulators (sub-structs too), keeping the texts.
void shResetSampleData(StructHist *sh, ParseTable *table);
// No sample yet, no time, zeroed sums.
void shClear(StructHist *sh);
// Frees the texts, the sub-accumulators and the accumulators.
void shFreeSampleData(ParseTable *table, StructHist *sh);
void shDestroy(StructHist *sh);
// One part of a CSV line: the quoted column names (header) or the averages
// over seconds and the last texts, each followed by ",".
void shWriteValues(struct FileWrapper *file, StructHist *sh, float seconds, ParseTable *table, int header);
// Appends the record's line to "./<folder>/<name>.csv" (with the header line
// first when the file is new).
void shWriteCSV(StructHist *sh, const char *folder);

// A collection writing into folder (at most 260 characters).
StructHistCollection *shCreateCollection(const char *folder);
// Samples the struct in its record, created under name on first sight; the
// collection "perflogs" is created when *collection is null.
void shSampleStruct(StructHistCollection **collection, const void *structptr, ParseTable *table, uint32_t now,
	const char *name);
// A last sample up to now; the record leaves the watched structs and writes
// its last line in the next shWriteAll.
void shRemove(StructHistCollection *collection, const void *structptr, uint32_t now);
// One line per sampled record, then the next period starts at now; removed
// records are freed after their line.
void shWriteAll(StructHistCollection *collection, uint32_t now);
void shPurgeRemoved(StructHistCollection *collection);
void shDestroyCollection(StructHistCollection *collection);

// dest := dest (op) source per element of every taking-part number column,
// sub-structs recursing. An integer division by 0 leaves the element as it
// was.
void shDoOperation(int operation, ParseTable *table, void *dest, const void *source);
void shSetOperationInt(int value);
void shSetOperationFloat(float value);
// Silences the error for arrays of pointers, which are never operated on.
void shIgnoreEArrayFields(void);
