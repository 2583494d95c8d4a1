// Named bit arrays (see namedbitarray.h).
#include "namedbitarray.h"

#include <string.h>

#include "CommandFileParser.h"
#include "faststring.h"
#include "file.h"
#include "memorypool.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"

// Gives the bits of a bit array names that are read from a definition file. A definition maps each
// name to an index in the order of the "Bit" lines, and loaded definitions are cached here by file
// name. Each array pairs its own bits with a borrowed definition: calls by name first look up the
// index there, then do the same as the calls by index. Definitions live until all of them are
// destroyed together, so no array may use its names after that.
static StashTable NamedBitArrayDefNameHash;

// The definition the "Bit" lines of the file being read (and of the files it
// includes, which get parsers of their own) add to.
static NamedBitArrayDef *sLoadingDef;

// The table keeps its own copies of the bit names and the pool holds the bit records; the bits
// array only points at those records, in index order.
static NamedBitArrayDef *nbaDefCreate(const char *name)
{
	NamedBitArrayDef *def = (NamedBitArrayDef *)hkCalloc(1, sizeof(NamedBitArrayDef));
	def->name = strdup(name);
	def->bitTable = stashTableCreateWithStringKeys(32, StashDeepCopyKeys_NeverRelease | StashCaseSensitive);
	arrayInit(&def->bits, 0);
	def->bitPool = createMemoryPoolNamed("NamedBitArrayBit");
	initMemoryPool(def->bitPool, sizeof(NamedBitArrayBit), 32);
	return def;
}

// The bit records go with the pool and need no freeing one by one.
static void nbaDefDestroy(NamedBitArrayDef *def)
{
	arrayDeinit(&def->bits);
	stashTableDestroy(def->bitTable);
	destroyMemoryPool(def->bitPool);
	hkFree(def->name);
	hkFree(def);
}

// Returns 1 when the bit was added and 0 for a null argument or a name already present, which
// keeps its first index.
int nbaDefAddBit(NamedBitArrayDef *def, const char *name)
{
	if (!HK_CHECK(def && name, "def && name", NULL))
		return 0;
	if (stashFindPointer(def->bitTable, name, NULL))
		return 0;
	NamedBitArrayBit *bit = (NamedBitArrayBit *)mpAlloc(def->bitPool);
	// The size before the append is the new index, so the first bit gets 0 and the third gets 2.
	// The append below must follow for index and position to agree.
	bit->index = def->bits.size;
	StashElement element = NULL;
	stashAddPointerAndGetElement(def->bitTable, name, bit, false, &element);
	// Points at the table's own key instead of making another copy, so the name lives as long as
	// the definition.
	bit->name = stashElementGetStringKey(element);
	arrayPushBack(&def->bits, bit);
	return 1;
}

int nbaDefGetBitIndex(const NamedBitArrayDef *def, const char *name)
{
	void *bit = NULL;
	if (!def || !name || !stashFindPointer(def->bitTable, name, &bit))
		return -1;
	return ((NamedBitArrayBit *)bit)->index;
}

// "Bit name": the name without the blanks around it.
static int nbaBitWord(CommandFileParser *parser, const char *value)
{
	char name[1024] = "";
	if (value) {
		while (*value == ' ' || *value == '\t')
			value++;
		// Trailing line ends are cut as well as blanks: "  Fire \r" becomes "Fire". Names longer
		// than 1023 bytes are cut to fit the buffer.
		size_t n = strlen(value);
		while (n && (value[n - 1] == ' ' || value[n - 1] == '\t' || value[n - 1] == '\r' || value[n - 1] == '\n'))
			n--;
		if (n >= sizeof(name))
			n = sizeof(name) - 1;
		memcpy(name, value, n);
		name[n] = 0;
	}
	int line = CommandFileParserGetLine(parser);
	const char *file = CommandFileParserGetFileName(parser);
	// A missing or repeated name is only printed; the function returns 0 in every case.
	if (!name[0])
		printf_timed("Missing bit name on line %i in file %s\n", line, file);
	else if (sLoadingDef && !nbaDefAddBit(sLoadingDef, name))
		printf_timed("Duplicate bit named \"%s\" found on line %i in file %s\n", name, line, file);
	return 0;
}

static const CommandFileWord sBitWords[] = {
	{"Bit", {{CFA_CALL, (intptr_t)nbaBitWord}}},
	{NULL},
};

// The cache table does not exist before the first successful load, hence the null test.
NamedBitArrayDef *nbaFindDef(const char *name)
{
	void *def = NULL;
	if (!name || !NamedBitArrayDefNameHash || !stashFindPointer(NamedBitArrayDefNameHash, name, &def))
		return NULL;
	return (NamedBitArrayDef *)def;
}

NamedBitArrayDef *nbaLoadDef(const char *fileName)
{
	if (!fileName)
		return NULL;
	// The cache key is fileName exactly as passed, case included, not the located path; two
	// spellings of one file give two separate definitions.
	NamedBitArrayDef *def = nbaFindDef(fileName);
	if (def)
		return def;
	char path[260];
	if (!fileLocateRead(fileName, path, sizeof(path)))
		return NULL;
	def = nbaDefCreate(fileName);
	// Saved and restored around the parse, so a load that starts during another one hands the
	// "Bit" lines back to the outer definition.
	NamedBitArrayDef *outer = sLoadingDef;
	sLoadingDef = def;
	int parsed = CommandFileParserParseFile(path, sBitWords);
	sLoadingDef = outer;
	// A failed definition is dropped before it reaches the cache, so later calls try the file
	// again.
	if (!parsed) {
		nbaDefDestroy(def);
		return NULL;
	}
	if (!NamedBitArrayDefNameHash)
		NamedBitArrayDefNameHash =
			stashTableCreateWithStringKeys(4, StashDeepCopyKeys_NeverRelease | StashCaseSensitive);
	stashAddPointer(NamedBitArrayDefNameHash, fileName, def, false);
	return def;
}

// Destroys the definitions first and then the table that lists them. Arrays still holding a
// definition are not told; they must be finished with it beforehand.
void nbaDestroyAllDefs(void)
{
	if (!NamedBitArrayDefNameHash)
		return;
	StashTableIterator it;
	StashElement element;
	stashGetIterator(NamedBitArrayDefNameHash, &it);
	while (stashGetNextElement(&it, &element))
		nbaDefDestroy((NamedBitArrayDef *)stashElementGetPointer(element));
	stashTableDestroy(NamedBitArrayDefNameHash);
	// Lets a later load start with a new table.
	NamedBitArrayDefNameHash = NULL;
}

// The returned string belongs to the definition. An index outside the defined bits gives NULL
// without an assertion.
const char *nbaGetBitName(const NamedBitArray *array, int index)
{
	if (!HK_CHECK(array, "array", NULL))
		return NULL;
	if (index < 0 || index >= array->def->bits.size)
		return NULL;
	return ((NamedBitArrayBit *)array->def->bits.storage[index])->name;
}

NamedBitArray *nbaCreate(NamedBitArrayDef *def)
{
	if (!HK_CHECK(def, "def", NULL))
		return NULL;
	NamedBitArray *array = (NamedBitArray *)hkCalloc(1, sizeof(NamedBitArray));
	array->def = def;
	// Sized for the bits the definition has now; the size is not revisited here when bits are
	// added to the definition later.
	array->bits = baCreate((uint32_t)def->bits.size);
	return array;
}

NamedBitArray *nbaCreateFromFile(const char *fileName)
{
	NamedBitArrayDef *def = nbaLoadDef(fileName);
	return def ? nbaCreate(def) : NULL;
}

// Leaves the definition alone, since the cache and other arrays may share it.
void nbaDestroy(NamedBitArray *array)
{
	if (!array)
		return;
	baDestroy(array->bits);
	hkFree(array);
}

// Returns from the calling function when array is null. Void functions pass an empty fail, which
// leaves a plain return; the do/while makes the macro a single statement.
#define NBA_ARRAY(array, fail) \
	do { \
		if (!HK_CHECK(array, "array", NULL)) \
			return fail; \
	} while (0)

int nbaSetBit(NamedBitArray *array, uint32_t bit)
{
	NBA_ARRAY(array, 0);
	return baSetBit(array->bits, bit);
}

int nbaClearBit(NamedBitArray *array, uint32_t bit)
{
	NBA_ARRAY(array, 0);
	return baClearBit(array->bits, bit);
}

int nbaSetOrClearBit(NamedBitArray *array, uint32_t bit, int set)
{
	NBA_ARRAY(array, 0);
	return baSetOrClearBit(array->bits, bit, set);
}

uint32_t nbaTestBit(const NamedBitArray *array, uint32_t bit)
{
	NBA_ARRAY(array, 0);
	return baTestBit(array->bits, bit);
}

// The index of the named bit, or -1 (also after a failed check).
static int nbaIndexOf(const NamedBitArray *array, const char *name)
{
	if (!HK_CHECK(array && name, "array && name", NULL))
		return -1;
	return nbaDefGetBitIndex(array->def, name);
}

int nbaSetBitByName(NamedBitArray *array, const char *name)
{
	int i = nbaIndexOf(array, name);
	// The test has to come before the cast, which would turn -1 into bit 4294967295.
	return i < 0 ? 0 : baSetBit(array->bits, (uint32_t)i);
}

int nbaClearBitByName(NamedBitArray *array, const char *name)
{
	int i = nbaIndexOf(array, name);
	return i < 0 ? 0 : baClearBit(array->bits, (uint32_t)i);
}

int nbaSetOrClearBitByName(NamedBitArray *array, const char *name, int set)
{
	int i = nbaIndexOf(array, name);
	return i < 0 ? 0 : baSetOrClearBit(array->bits, (uint32_t)i, set);
}

// An unknown name gives 0, the same as a bit that is clear; nbaDefGetBitIndex tells the two apart.
uint32_t nbaTestBitByName(const NamedBitArray *array, const char *name)
{
	int i = nbaIndexOf(array, name);
	return i < 0 ? 0 : baTestBit(array->bits, (uint32_t)i);
}

// Bits are matched by index and the definitions are not compared, so the names correspond only
// when both arrays use the same bit order. The same goes for the other operations on two or three
// arrays below.
int nbaAndNot(NamedBitArray *target, const NamedBitArray *mask)
{
	if (!HK_CHECK(target && mask, "target && mask", NULL))
		return 0;
	return baAndNot(target->bits, mask->bits);
}

void nbaSetAll(NamedBitArray *array)
{
	NBA_ARRAY(array, );
	baSetAll(array->bits);
}

void nbaClearAll(NamedBitArray *array)
{
	NBA_ARRAY(array, );
	baClearAll(array->bits);
}

void nbaInvert(NamedBitArray *array)
{
	NBA_ARRAY(array, );
	baInvert(array->bits);
}

uint32_t nbaCountSet(const NamedBitArray *array)
{
	NBA_ARRAY(array, 0);
	return baCountSet(array->bits);
}

uint32_t nbaGetCapacityBits(const NamedBitArray *array)
{
	NBA_ARRAY(array, 0);
	return baGetCapacityBits(array->bits);
}

void nbaOr(const NamedBitArray *array1, const NamedBitArray *array2, NamedBitArray *output)
{
	if (!HK_CHECK(array1 && array2 && output, "array1 && array2 && output", NULL))
		return;
	baOr(array1->bits, array2->bits, output->bits);
}

void nbaAnd(const NamedBitArray *array1, const NamedBitArray *array2, NamedBitArray *output)
{
	if (!HK_CHECK(array1 && array2 && output, "array1 && array2 && output", NULL))
		return;
	baAnd(array1->bits, array2->bits, output->bits);
}

// Only the bits are copied; output keeps its own definition.
void nbaCopy(const NamedBitArray *input, NamedBitArray *output)
{
	if (!HK_CHECK(input && output, "input && output", NULL))
		return;
	baCopy(input->bits, output->bits);
}

// Compares the bits alone, so arrays with different definitions can be equal. A null argument
// gives 0 after the check.
int nbaEqual(const NamedBitArray *array1, const NamedBitArray *array2)
{
	if (!HK_CHECK(array1 && array2, "array1 && array2", NULL))
		return 0;
	return baEqual(array1->bits, array2->bits);
}
