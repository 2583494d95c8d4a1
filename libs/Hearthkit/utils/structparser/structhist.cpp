// Struct history sampling and struct arithmetic.
#include "structhist.h"

#include <math.h>
#include <string.h>

#include "colorspace.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "timing.h"
#include "tokenstore.h"

// Averages struct fields over time into CSV rows, and applies arithmetic to whole structs, both
// driven by parse tables. Each record has a slot array parallel to its table, with nested arrays
// for sub-structs; a sample adds value times elapsed seconds to a slot, and writing divides by the
// total time. A collection finds live records by struct address and moves them to a second table
// on removal, where they wait for the next write and are then destroyed. The arithmetic reads its
// constants and its blend factor from the static values here, so they must be set before
// shDoOperation runs and they stay set afterwards.
static int s_operationInt;
static float s_operationFloat;
static int s_ignoreEArrayFields;
static int s_removalCounter;
static char s_dateText[128];
static int s_dateFixed;

// ---- columns ---------------------------------------------------------------------------

enum ColumnKind { COL_SKIP, COL_NUMBER, COL_TEXT, COL_STRUCT };

// Columns that hold addresses or dates in a number are left out of both sampling and arithmetic,
// since an average or a sum of them has no meaning.
static bool formatTakesPart(const ParseTable *row)
{
	switch (TOK_FORMAT_NUMBER(row->format)) {
	case TOK_FORMAT_IP:
	case TOK_FORMAT_DATESS2000:
	case TOK_FORMAT_FRIENDLYDATE:
	case TOK_FORMAT_FRIENDLYSS2000:
		return false;
	default:
		return true;
	}
}

// What a column is to the sampler; arrays are reported under the caller's
// name and skipped.
static ColumnKind sampleKind(ParseTable *table, int column, const char *arrayMessage)
{
	const ParseTable *row = &table[column];
	if ((row->type & TOK_REDUNDANTNAME) || ParseTableRowIsHeader(table, column) || !formatTakesPart(row))
		return COL_SKIP;
	switch (TOK_GET_TYPE(row->type)) {
	case TOK_IGNORE:
	case TOK_START:
	case TOK_END:
		return COL_SKIP;
	default:
		break;
	}
	// Tested before the type switch, so an array of any type is skipped here and never reaches the
	// assert below. A null arrayMessage skips it silently, which the reset and write passes use.
	int storage = TokenStoreGetStorageType(row->type);
	if (storage != TOK_STORAGE_DIRECT_SINGLE && storage != TOK_STORAGE_INDIRECT_SINGLE) {
		if (arrayMessage)
			Errorf(1, __FILE__, __LINE__, "%s", arrayMessage);
		return COL_SKIP;
	}
	switch (TOK_GET_TYPE(row->type)) {
	case TOK_U8_X:
	case TOK_BOOL_X:
	case TOK_INT16_X:
	case TOK_INT_X:
	case TOK_INT64_X:
	case TOK_F32_X:
		return COL_NUMBER;
	case TOK_STRING_X:
		return COL_TEXT;
	case TOK_STRUCT_X:
		return COL_STRUCT;
	default:
		superassert("0", NULL, 1, __FILE__, __LINE__);
		return COL_SKIP;
	}
}

// The terminator is not counted, but skipped columns are, so that slot i always belongs to column
// i.
static int columnCount(const ParseTable *table)
{
	int n = 0;
	while (!ParseTableRowIsTerminator(&table[n]))
		n++;
	return n;
}

// A null struct reads as 0. Percent columns are scaled for output: a stored 0.25 is sampled as 25.
static float numberValue(ParseTable *table, int column, const void *structptr)
{
	if (!structptr)
		return 0;
	int err = 1;
	switch (TOK_GET_TYPE(table[column].type)) {
	case TOK_U8_X:
	case TOK_BOOL_X:
		return (float)TokenStoreGetU8(table, column, structptr, 0, &err);
	case TOK_INT16_X:
		return (float)TokenStoreGetInt16(table, column, structptr, 0, &err);
	case TOK_INT_X:
		return (float)TokenStoreGetInt(table, column, structptr, 0, &err);
	case TOK_INT64_X:
		return (float)TokenStoreGetInt64(table, column, structptr, 0, &err);
	default: {
		float v = TokenStoreGetF32(table, column, structptr, 0, &err);
		return TOK_FORMAT_NUMBER(table[column].format) == TOK_FORMAT_PERCENT ? v * 100.0f : v;
	}
	}
}

static void *subStruct(ParseTable *table, int column, const void *structptr)
{
	if (!structptr)
		return nullptr;
	int err = 1;
	return TokenStoreGetPointer(table, column, structptr, 0, &err);
}

// ---- sampling ------------------------------------------------------------------------------

static void sampleInto(StructHistSlot **slots, const void *structptr, float weight, ParseTable *table)
{
	// Allocated on the first sample and zeroed, so sums start at 0 and texts and sub-slots at
	// null.
	if (!*slots)
		*slots = (StructHistSlot *)hkCalloc((size_t)columnCount(table), sizeof(StructHistSlot));
	StructHistSlot *vals = *slots;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		switch (sampleKind(table, i, "shSampleInternal is not compatible with array fields")) {
		case COL_NUMBER: {
			float v = numberValue(table, i, structptr);
			// Adds the area under the value. A field that reads 10 over 2 seconds and 20 over 3
			// seconds sums to 20 + 60 = 80, which shWriteCSV divides by 5 to give 16.
			if (v != 0)
				vals[i].value += v * weight;
			break;
		}
		case COL_TEXT: {
			int err = 1;
			const char *text = structptr ? TokenStoreGetString(table, i, structptr, 0, &err) : nullptr;
			const char *old = vals[i].text;
			// strcmp is reached only when both texts exist: the first test catches one null, and a
			// null text ends the second. Texts are not weighted; the slot holds the latest one.
			if ((text == nullptr) != (old == nullptr) || (text && strcmp(text, old))) {
				hkFree(vals[i].text);
				vals[i].text = text ? strdup(text) : nullptr;
			}
			break;
		}
		case COL_STRUCT:
			// Descends even when the sub-struct pointer is null. Its slots are then still
			// allocated, which writeSlots needs, its numbers gain nothing and its texts become
			// null.
			sampleInto(&vals[i].sub, subStruct(table, i, structptr), weight, (ParseTable *)table[i].subtable);
			break;
		default:
			break;
		}
	}
}

StructHist *shCreate(ParseTable *table, const char *name)
{
	StructHist *sh = (StructHist *)hkCalloc(1, sizeof(StructHist));
	sh->table = table;
	sh->name = name ? allocAddString(name) : nullptr;
	return sh;
}

void shSampleInternal(StructHist *sh, const void *structptr, float weight, ParseTable *table)
{
	sampleInto(&sh->accumulators, structptr, weight, table);
}

// The current value is taken to have held since the previous sample. A lastSampleTime of 0 means
// there is none, so the first sample has weight 0: it creates the slots and stores texts but adds
// nothing to the sums.
void shSample(StructHist *sh, const void *structptr, uint32_t now)
{
	// The unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 is 0x20
	// ticks.
	float weight = sh->lastSampleTime ? timerSeconds(now - sh->lastSampleTime) : 0.0f;
	shSampleInternal(sh, structptr, weight, sh->table);
	sh->totalTime += weight;
	sh->lastSampleTime = now;
}

// Only the sums go back to 0. Slots stay allocated and texts stay as they are, because the next
// sample replaces a text only when it differs.
static void resetSlots(StructHistSlot *vals, ParseTable *table)
{
	if (!vals)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		switch (sampleKind(table, i, NULL)) {
		case COL_NUMBER:
			vals[i].value = 0;
			break;
		case COL_STRUCT:
			resetSlots(vals[i].sub, (ParseTable *)table[i].subtable);
			break;
		default:
			break;
		}
	}
}

void shResetSampleData(StructHist *sh, ParseTable *table)
{
	resetSlots(sh->accumulators, table);
}

// Setting lastSampleTime to 0 makes the next sample start a new period instead of counting the
// time since the last one.
void shClear(StructHist *sh)
{
	sh->lastSampleTime = 0;
	sh->totalTime = 0;
	shResetSampleData(sh, sh->table);
}

// The table must be the one the slots were sampled with, as it alone tells which slots own a text
// or a nested array.
static void freeSlots(ParseTable *table, StructHistSlot *vals)
{
	if (!vals)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		switch (sampleKind(table, i, "shFreeSampleData is not compatible with array fields")) {
		case COL_TEXT:
			hkFree(vals[i].text);
			break;
		case COL_STRUCT:
			freeSlots((ParseTable *)table[i].subtable, vals[i].sub);
			break;
		default:
			break;
		}
	}
	hkFree(vals);
}

void shFreeSampleData(ParseTable *table, StructHist *sh)
{
	freeSlots(table, sh->accumulators);
	sh->accumulators = nullptr;
}

// The name is not freed here, since it came from allocAddString and not from the record's own
// memory.
void shDestroy(StructHist *sh)
{
	if (!sh)
		return;
	shFreeSampleData(sh->table, sh);
	hkFree(sh);
}

// ---- CSV -------------------------------------------------------------------------------

static void writeSlots(FileWrapper *file, StructHistSlot *vals, float seconds, ParseTable *table, int header)
{
	if (!vals) {
		superassert("*vals", NULL, 1, __FILE__, __LINE__);
		return;
	}
	// Header and value rows walk the same columns in the same order, which keeps them aligned.
	// Sub-struct columns are written in place under their plain names, and each cell ends with a
	// comma.
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		ColumnKind kind = sampleKind(table, i, NULL);
		if (kind == COL_STRUCT) {
			writeSlots(file, vals[i].sub, seconds, (ParseTable *)table[i].subtable, header);
		} else if (kind != COL_SKIP && header) {
			x_fprintf(file, "\"%s\",", table[i].name);
		} else if (kind == COL_TEXT) {
			x_fprintf(file, "\"%s\",", vals[i].text ? vals[i].text : "");
		} else if (kind == COL_NUMBER) {
			// A period of no length has no average.
			float v = seconds != 0 ? vals[i].value / seconds : 0.0f;
			// Values within .001 of a whole number are printed without decimals: 16.0 and 15.9995
			// both give 16, while 2.5 gives 2.500000. The fabsf makes this hold for negative
			// values too.
			float frac = fabsf(v - truncf(v));
			if (frac < .001f || frac > .999f)
				x_fprintf(file, "%1.f,", v);
			else
				x_fprintf(file, "%f,", v);
		}
	}
}

void shWriteValues(FileWrapper *file, StructHist *sh, float seconds, ParseTable *table, int header)
{
	writeSlots(file, sh->accumulators, seconds, table, header);
}

void shWriteCSV(StructHist *sh, const char *folder)
{
	char path[600];
	quick_sprintf(path, sizeof(path), "./%s/%s.csv", folder, sh->name ? sh->name : "");
	char dir[600];
	fast_strcpy_s(dir, sizeof(dir), path);
	// Cuts the path at its last slash to get the folder: ./perflogs/x.csv leaves ./perflogs. A
	// slash inside the record's name therefore adds a deeper folder.
	char *slash = strrchr(dir, '/');
	if (slash) {
		*slash = 0;
		makeDirectories(dir);
	}
	// During shWriteAll the date is already fixed, so all rows of one pass carry the same text.
	if (!s_dateFixed)
		timeMakeLocalDateString(s_dateText, sizeof(s_dateText));
	FileWrapper *fout;
	// The header row is written only when the file does not exist yet; later calls append value
	// rows beneath it. Failing to open an existing file is logged and the row dropped, while
	// failing to create one asserts.
	if (fileExistsEx(path, 0)) {
		fout = x_fopen(path, "at");
		if (!fout) {
			printf_timed("Not logging, failed to open %s\n", path);
			return;
		}
	} else {
		fout = x_fopen(path, "at");
		if (!fout) {
			superassert("fout", NULL, 1, __FILE__, __LINE__);
			return;
		}
		x_fprintf(fout, "\"Date\",");
		shWriteValues(fout, sh, sh->totalTime, sh->table, 1);
		x_fprintf(fout, "\n");
	}
	x_fprintf(fout, "\"%s\",", s_dateText);
	shWriteValues(fout, sh, sh->totalTime, sh->table, 0);
	x_fprintf(fout, "\n");
	x_fclose(fout);
}

// ---- collections ---------------------------------------------------------------------------

StructHistCollection *shCreateCollection(const char *folder)
{
	StructHistCollection *c = (StructHistCollection *)hkCalloc(1, sizeof(StructHistCollection));
	c->active = stashTableCreateAddress(128);
	c->removedRecords = stashTableCreateInt(16);
	fast_strcpy_s(c->folder, sizeof(c->folder), folder ? folder : "");
	return c;
}

void shSampleStruct(StructHistCollection **collection, const void *structptr, ParseTable *table, uint32_t now,
	const char *name)
{
	if (!*collection)
		*collection = shCreateCollection("perflogs");
	StructHist *sh = nullptr;
	// Records are keyed by the struct's address, so table and name count only at the first sample
	// of an address. A struct that goes away must be passed to shRemove first, or a later struct
	// at that address would continue its record.
	if (!stashAddressFindPointer((*collection)->active, structptr, (void **)&sh)) {
		sh = shCreate(table, name);
		stashAddressAddPointer((*collection)->active, structptr, sh, false);
	}
	if (sh->removed) {
		superassert("!sh->remove_UTF8", NULL, 1, __FILE__, __LINE__);
		return;
	}
	shSample(sh, structptr, now);
}

void shRemove(StructHistCollection *collection, const void *structptr, uint32_t now)
{
	StructHist *sh = nullptr;
	if (!collection || !stashAddressFindPointer(collection->active, structptr, (void **)&sh))
		return;
	// The last read of the struct. It closes the period up to now; after this the record lives on
	// without the pointer, and the address is free for a new record.
	shSample(sh, structptr, now);
	sh->removed = 1;
	stashAddressRemovePointer(collection->active, structptr, NULL);
	// Integer keys of 0 are not stored: the numbers start at 1.
	stashIntAddPointer(collection->removedRecords, ++s_removalCounter, sh, false);
}

// Copies the pointers out so that callers can sample or destroy records without an iterator open
// on the table. With keys given, keys[i] belongs to out[i] as long as both arrays start empty.
static void collectRecords(struct StashTableImp *table, StructHist ***out, void ***keys)
{
	StashTableIterator it;
	StashElement e;
	stashGetIterator(table, &it);
	while (stashGetNextElement(&it, &e)) {
		eaPush(out, (StructHist *)stashElementGetPointer(e));
		if (keys)
			eaPush(keys, stashElementGetAddressKey(e));
	}
}

void shWriteAll(StructHistCollection *collection, uint32_t now)
{
	if (!collection)
		return;
	timeMakeLocalDateString(s_dateText, sizeof(s_dateText));
	s_dateFixed = 1;
	collection->now = now;
	StructHist **records = nullptr;
	void **structs = nullptr;
	collectRecords(collection->active, &records, &structs);
	// Active records come first, so indexes below this count have a matching entry in structs;
	// those from it on are removed records and have no struct.
	int activeCount = eaSize(&records);
	collectRecords(collection->removedRecords, &records, NULL);
	for (int i = 0; i < eaSize(&records); i++) {
		StructHist *sh = records[i];
		if (!sh->lastSampleTime)
			continue;
		const void *structptr = i < activeCount ? structs[i] : nullptr;
		// Brings the sums up to now before they are written. Removed records had their final
		// sample in shRemove.
		if (!sh->removed)
			shSample(sh, structptr, now);
		shWriteCSV(sh, collection->folder);
		shClear(sh);
		// shClear has just set lastSampleTime to 0, so this sample has weight 0 and only marks now
		// as the start of the next period.
		if (!sh->removed)
			shSample(sh, structptr, now);
	}
	eaDestroy(&records);
	eaDestroy(&structs);
	// Must follow the loop: removed records get their last row there and are destroyed here.
	shPurgeRemoved(collection);
}

void shPurgeRemoved(StructHistCollection *collection)
{
	StructHist **records = nullptr;
	collectRecords(collection->removedRecords, &records, NULL);
	for (int i = 0; i < eaSize(&records); i++) {
		if (!records[i]->removed) {
			superassert("sh->remove_UTF8", NULL, 1, __FILE__, __LINE__);
			continue;
		}
		shDestroy(records[i]);
	}
	eaDestroy(&records);
	// The table still holds pointers to the destroyed records until this clears it.
	stashTableClear(collection->removedRecords);
}

// Nothing is written here, so samples since the last shWriteAll are lost. shRemove moves a record
// from one table to the other, so none is collected and freed twice.
void shDestroyCollection(StructHistCollection *collection)
{
	if (!collection)
		return;
	StructHist **records = nullptr;
	collectRecords(collection->active, &records, NULL);
	collectRecords(collection->removedRecords, &records, NULL);
	for (int i = 0; i < eaSize(&records); i++)
		shDestroy(records[i]);
	eaDestroy(&records);
	stashTableDestroy(collection->active);
	stashTableDestroy(collection->removedRecords);
	hkFree(collection);
}

// ---- arithmetic ------------------------------------------------------------------------------

void shSetOperationInt(int value)
{
	s_operationInt = value;
}

void shSetOperationFloat(float value)
{
	s_operationFloat = value;
}

void shIgnoreEArrayFields(void)
{
	s_ignoreEArrayFields = 1;
}

// Returns false when dest must stay as it was: a zero divisor or an unknown operation. Results are
// cast back to T, so for uint8_t 250 + 10 is stored as 4.
template <class T> static bool intOperation(int op, T &dest, T src)
{
	switch (op) {
	case SH_OP_ADD: dest = (T)(dest + src); return true;
	case SH_OP_MIN: dest = src < dest ? src : dest; return true;
	case SH_OP_MAX: dest = src > dest ? src : dest; return true;
	case SH_OP_DIV:
		if (!src)
			return false;
		dest = (T)(dest / src);
		return true;
	case SH_OP_MUL: dest = (T)(dest * src); return true;
	// Blends in float and then truncates: dest 10, src 20 and factor 0.25 give 12.5, stored as 12.
	case SH_OP_LERP: dest = (T)((1.0f - s_operationFloat) * (float)dest + s_operationFloat * (float)src); return true;
	default: return false;
	}
}

// Unlike the integer version, there is no test for a zero divisor; the division follows the
// floating-point rules.
static float floatOperation(int op, float dest, float src)
{
	switch (op) {
	case SH_OP_ADD: return dest + src;
	case SH_OP_MIN: return src < dest ? src : dest;
	case SH_OP_MAX: return src > dest ? src : dest;
	case SH_OP_DIV: return dest / src;
	case SH_OP_MUL: return dest * src;
	case SH_OP_LERP: return (1.0f - s_operationFloat) * dest + s_operationFloat * src;
	default: return dest;
	}
}

// The two constants are marker pointers, told apart by address. They must never be read through as
// a struct.
static bool isConstant(const void *source)
{
	return source == SH_SOURCE_CONST_INT || source == SH_SOURCE_CONST_FLOAT;
}

// A float constant is converted to T before the operation, so 2.5 acts as 2 on an integer column:
// 10 times it gives 20.
template <class T> static T intSource(ParseTable *table, int column, const void *source, int index,
	T (*get)(ParseTable *, int, const void *, int, int *))
{
	if (source == SH_SOURCE_CONST_INT)
		return (T)s_operationInt;
	if (source == SH_SOURCE_CONST_FLOAT)
		return (T)s_operationFloat;
	int err = 1;
	return get(table, column, source, index, &err);
}

template <class T> static void intColumn(int op, ParseTable *table, int column, void *dest, const void *source, int n,
	T (*get)(ParseTable *, int, const void *, int, int *),
	void (*set)(ParseTable *, int, void *, int, T, int *, struct Tokenizer *))
{
	for (int k = 0; k < n; k++) {
		int err = 1;
		T d = get(table, column, dest, k, &err);
		if (intOperation<T>(op, d, intSource<T>(table, column, source, k, get)))
			set(table, column, dest, k, d, &err, NULL);
	}
}

static float floatSource(ParseTable *table, int column, const void *source, int index)
{
	if (source == SH_SOURCE_CONST_INT)
		return (float)s_operationInt;
	if (source == SH_SOURCE_CONST_FLOAT)
		return s_operationFloat;
	int err = 1;
	return TokenStoreGetF32(table, column, source, index, &err);
}

static void floatColumn(int op, ParseTable *table, int column, void *dest, const void *source, int n)
{
	int format = TOK_FORMAT_NUMBER(table[column].format);
	int first = 0;
	// In these two formats the first elements cannot be blended one by one and go through
	// lerpColorHsv. Any operation other than LERP asserts, and a column with fewer than 3 elements
	// is left unchanged.
	if (format == TOK_FORMAT_HSV || format == 6) {
		if (!HK_DEVCHECK(n >= 3, "numelems >= 3", NULL))
			return;
		if (op != SH_OP_LERP) {
			superassert("0", "HSV value passed to operation other than LERP, don't know what to do!", 1, __FILE__,
				__LINE__);
			return;
		}
		int err = 1;
		Vec3 a, b, out;
		for (int k = 0; k < 3; k++) {
			a[k] = TokenStoreGetF32(table, column, dest, k, &err);
			b[k] = floatSource(table, column, source, k);
		}
		if (format == TOK_FORMAT_HSV) {
			lerpColorHsv(a, b, s_operationFloat, out);
			first = 3;
		} else {
			// Only element 0 is blended as a colour here, with the other two inputs held at 1. As
			// first becomes 1, the loop below blends the remaining elements as plain numbers.
			Vec3 ha = {a[0], 1, 1}, hb = {b[0], 1, 1};
			lerpColorHsv(ha, hb, s_operationFloat, out);
			first = 1;
		}
		for (int k = 0; k < first; k++)
			TokenStoreSetF32(table, column, dest, k, out[k], &err, NULL);
	}
	for (int k = first; k < n; k++) {
		int err = 1;
		float d = TokenStoreGetF32(table, column, dest, k, &err);
		TokenStoreSetF32(table, column, dest, k, floatOperation(op, d, floatSource(table, column, source, k)), &err,
			NULL);
	}
}

void shDoOperation(int operation, ParseTable *table, void *dest, const void *source)
{
	if (!table || !dest || !source)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		const ParseTable *row = &table[i];
		if ((row->type & TOK_REDUNDANTNAME) || ParseTableRowIsHeader(table, i) || !formatTakesPart(row))
			continue;
		uint32_t code = TOK_GET_TYPE(row->type);
		if (code <= TOK_END)
			continue;
		// Arrays with both flags are never processed. shIgnoreEArrayFields only silences the
		// report.
		if ((row->type & TOK_EARRAY) && (row->type & TOK_INDIRECT)) {
			if (!s_ignoreEArrayFields)
				Errorf(1, __FILE__, __LINE__, "shDoOperation is not compatible with earray fields");
			continue;
		}
		bool number = code == TOK_U8_X || code == TOK_BOOL_X || code == TOK_INT16_X || code == TOK_INT_X ||
			code == TOK_INT64_X || code == TOK_F32_X;
		if (!number && code != TOK_STRUCT_X)
			continue;
		int n = 1;
		if (row->type & TOK_FIXED_ARRAY) {
			n = TokenStoreGetFixedArraySize(table, i);
		} else if (row->type & TOK_EARRAY) {
			int err = 1;
			n = TokenStoreGetNumElems(table, i, dest, &err);
			if (!isConstant(source)) {
				int m = TokenStoreGetNumElems(table, i, source, &err);
				if (m != n)
					Errorf(1, __FILE__, __LINE__, "shDoOperation called with earrays with mismatched sizes");
				// Only elements present on both sides are processed: with 5 in dest and 3 in
				// source, the last 2 of dest stay unchanged. A constant source has no count, so
				// all of dest is processed.
				n = m < n ? m : n;
			}
		}
		switch (code) {
		case TOK_U8_X:
		case TOK_BOOL_X:
			intColumn<uint8_t>(operation, table, i, dest, source, n, TokenStoreGetU8, TokenStoreSetU8);
			break;
		case TOK_INT16_X:
			intColumn<int16_t>(operation, table, i, dest, source, n, TokenStoreGetInt16, TokenStoreSetInt16);
			break;
		case TOK_INT_X:
			intColumn<int>(operation, table, i, dest, source, n, TokenStoreGetInt, TokenStoreSetInt);
			break;
		case TOK_INT64_X:
			intColumn<int64_t>(operation, table, i, dest, source, n, TokenStoreGetInt64, TokenStoreSetInt64);
			break;
		case TOK_F32_X:
			floatColumn(operation, table, i, dest, source, n);
			break;
		case TOK_STRUCT_X:
			for (int k = 0; k < n; k++) {
				int err = 1;
				void *d = TokenStoreGetPointer(table, i, dest, k, &err);
				// A constant marker is handed down as it is, so it applies at every depth. For a
				// real source, a sub-struct that is null on either side is passed over and not
				// created.
				const void *s = isConstant(source) ? source : TokenStoreGetPointer(table, i, source, k, &err);
				if (d && s)
					shDoOperation(operation, (ParseTable *)row->subtable, d, s);
			}
			break;
		}
	}
}
