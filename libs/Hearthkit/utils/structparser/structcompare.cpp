// Struct and field comparison, column matching and compact copies (see
// structcompare.h).
#include "structcompare.h"

#include <string.h>

#include <atomic>

#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparserdispatch.h"
#include "tokenstoreloops.h"

// ---- comparison ------------------------------------------------------------------------

namespace {

// Runs of consecutive rows whose values are plain bytes (the quick test
// compares them as raw bytes): when the bytes a run covers are equal in
// both structs, every column of the run compares equal and is skipped at
// once; otherwise its columns are compared one by one. Rows that hold no
// bytes (codes 0 to 2, COMMAND) and alias rows do not break a run.
struct CompareRun {
	int first, last; // rows
	uint32_t offset, size;
};
struct ComparePlan {
	int numRows;
	int *runAt; // per row: the run it starts, or -1
	CompareRun *runs;
};

bool rowIsRawBytes(const ParseTable *row)
{
	uint64_t type = row->type;
	uint32_t code = TOK_GET_TYPE(type);
	switch (TokenStoreGetStorageType(type)) {
	case TOK_STORAGE_DIRECT_SINGLE:
		switch (code) {
		case TOK_U8_X:
		case TOK_BOOL_X:
		case TOK_BOOLFLAG_X:
		case TOK_INT16_X:
		case TOK_INT_X:
		case TOK_INT64_X:
		case TOK_F32_X:
		case TOK_TIMESTAMP_X:
		case TOK_LINENUM_X:
		case TOK_STRING_X: return true;
		}
		return false;
	case TOK_STORAGE_DIRECT_FIXEDARRAY:
		switch (code) {
		case TOK_U8_X:
		case TOK_INT16_X:
		case TOK_INT_X:
		case TOK_INT64_X:
		case TOK_F32_X:
		case TOK_QUATPYR_X:
		case TOK_MATPYR_X: return true;
		}
		return false;
	}
	return false;
}

uint32_t rowBytes(const ParseTable *row)
{
	uint64_t type = row->type;
	if (TOK_GET_TYPE(type) == TOK_STRING_X)
		return (uint32_t)row->param;
	uint32_t width = (uint32_t)TokenStoreElementWidth(type);
	return TokenStoreGetStorageType(type) == TOK_STORAGE_DIRECT_FIXEDARRAY ? width * (uint32_t)row->param : width;
}

bool rowHoldsNothing(const ParseTable *pti, int i)
{
	uint32_t code = TOK_GET_TYPE(pti[i].type);
	return ParseTableRowIsHeader(pti, i) || (pti[i].type & TOK_REDUNDANTNAME) || code == TOK_IGNORE ||
		code == TOK_START || code == TOK_COMMAND;
}

ComparePlan *comparePlanBuild(ParseTable *pti)
{
	int numRows = 0;
	while (!ParseTableRowIsTerminator(&pti[numRows]))
		numRows++;
	// One block: the record, the per-row index, the runs (at most one per row).
	size_t bytes =
		sizeof(ComparePlan) + sizeof(int) * (size_t)(numRows + 1) + sizeof(CompareRun) * (size_t)(numRows + 1);
	ComparePlan *plan = (ComparePlan *)hkCalloc(1, bytes);
	plan->numRows = numRows;
	plan->runAt = (int *)(plan + 1);
	plan->runs = (CompareRun *)(plan->runAt + numRows + 1);
	int numRuns = 0;
	for (int i = 0; i <= numRows; i++)
		plan->runAt[i] = -1;
	for (int i = 0; i < numRows && TOK_GET_TYPE(pti[i].type) != TOK_END;) {
		if (!rowIsRawBytes(&pti[i]) || (pti[i].type & TOK_REDUNDANTNAME) || ParseTableRowIsHeader(pti, i)) {
			i++;
			continue;
		}
		uint32_t lo = pti[i].storeoffset, hi = lo + rowBytes(&pti[i]);
		int last = i, cols = 1;
		for (int j = i + 1; j < numRows && TOK_GET_TYPE(pti[j].type) != TOK_END; j++) {
			if (rowHoldsNothing(pti, j))
				continue;
			if (!rowIsRawBytes(&pti[j]))
				break;
			uint32_t o = pti[j].storeoffset, e = o + rowBytes(&pti[j]);
			lo = o < lo ? o : lo;
			hi = e > hi ? e : hi;
			last = j;
			cols++;
		}
		if (cols > 1) {
			plan->runAt[i] = numRuns;
			plan->runs[numRuns++] = {i, last, lo, hi - lo};
		}
		i = last + 1;
	}
	return plan;
}

// The table's plan, built on first use; null for tables without a header
// row (their record is found under the registry's lock: not worth it).
const ComparePlan *comparePlanGet(ParseTable *pti)
{
	if (!(pti[0].type & TOK_PARSETABLE_INFO))
		return NULL;
	// The header mirrors the record pointer (set once, when the record is made).
	ParseTableInfo *info = (ParseTableInfo *)std::atomic_ref<void *>(pti[0].subtable).load(std::memory_order_acquire);
	if (!info)
		info = ParserGetTableInfoInternal(pti);
	if (!info)
		return NULL;
	return (const ComparePlan *)ParserTableInfoPlan(&info->comparePlan, pti,
		[](ParseTable *t) -> void * { return comparePlanBuild(t); });
}

} // namespace

int StructCompare(ParseTable *pti, const void *a, const void *b, uint32_t flags, uint64_t include, uint64_t mask)
{
	if (!a || !b) {
		if (a == b)
			return 0;
		return a ? 1 : -1;
	}
	if (flags & STRUCTCOMPARE_DIRTY_ONLY) {
		uint8_t dirty = 0;
		if (ParserGetDirtyByte(pti, b, &dirty) && !dirty)
			return 0;
	}
	uint64_t subtree = include | mask;
	const ComparePlan *plan = comparePlanGet(pti);
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (plan && plan->runAt[i] >= 0) {
			const CompareRun *run = &plan->runs[plan->runAt[i]];
			if (memcmp((const char *)a + run->offset, (const char *)b + run->offset, run->size) == 0) {
				i = run->last;
				continue;
			}
		}
		if (ParseTableRowIsHeader(pti, i))
			continue;
		uint64_t type = pti[i].type;
		uint32_t code = TOK_GET_TYPE(type);
		if (code == TOK_END)
			break;
		if (type & TOK_REDUNDANTNAME)
			continue;
		if (include && (type & include) != include)
			continue;
		uint32_t colFlags = flags;
		uint64_t colMask = mask;
		if (!(flags & STRUCTCOMPARE_SUBTREE)) {
			if (type & mask)
				continue;
		} else if (subtree && (type & subtree) != subtree) {
			// Outside the subtree: only sub-structs are searched further.
			if (code != TOK_STRUCT_X && code != TOK_POLYMORPH_X)
				continue;
		} else {
			// Inside: the whole column counts.
			colFlags &= ~(uint32_t)STRUCTCOMPARE_SUBTREE;
			colMask = 0;
		}
		if (!TokenStoreColumnMayDiffer(pti, i, a, b))
			continue;
		int r = field_compare(pti, i, a, b, 0, colFlags, include, colMask);
		if (r)
			return r;
	}
	return 0;
}

int FieldCompare(ParseTable *pti, int column, const void *a, const void *b, uint32_t flags, uint32_t includeLo,
	uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi)
{
	uint64_t include = ((uint64_t)includeHi << 32) | includeLo;
	uint64_t exclude = ((uint64_t)excludeHi << 32) | excludeLo;
	return field_compare(pti, column, a, b, 0, flags, include, exclude);
}

// ---- column matching ------------------------------------------------------------------

void ParserColumnGetNames(ParseTable *pti, int column, const char ***names)
{
	const ParseTable *col = &pti[column];
	eaPush(names, col->name);
	uint32_t code = TOK_GET_TYPE(col->type);
	if (code == TOK_IGNORE || code == TOK_START || code == TOK_END || code == TOK_COMMAND)
		return;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (i == column || ParseTableRowIsHeader(pti, i) || !(pti[i].type & TOK_REDUNDANTNAME))
			continue;
		if (TOK_GET_TYPE(pti[i].type) != code || pti[i].storeoffset != col->storeoffset)
			continue;
		if (code == TOK_BIT && pti[i].param != col->param)
			continue;
		eaPush(names, pti[i].name);
	}
}

int ParserFindMatchingColumn(ParseTable *ptiA, int column, ParseTable *ptiB)
{
	const char **namesA = NULL;
	const char **namesB = NULL;
	ParserColumnGetNames(ptiA, column, &namesA);
	int found = -1;
	bool multiple = false;
	for (int j = 0; !ParseTableRowIsTerminator(&ptiB[j]) && !multiple; j++) {
		if (ParseTableRowIsHeader(ptiB, j) || (ptiB[j].type & TOK_REDUNDANTNAME))
			continue;
		eaClear(&namesB);
		ParserColumnGetNames(ptiB, j, &namesB);
		bool match = false;
		for (int a = 0; a < eaSize(&namesA) && !match; a++)
			for (int b = 0; b < eaSize(&namesB) && !match; b++)
				match = namesA[a] && namesB[b] && fast_stricmp(namesA[a], namesB[b]) == 0;
		if (!match)
			continue;
		if (found != -1)
			multiple = true;
		found = j;
	}
	eaDestroy(&namesA);
	eaDestroy(&namesB);
	if (multiple) {
		Errorf(1, __FILE__, __LINE__, "%s", "Found multiple columns with matching redundant names between two TPIs");
		return -1;
	}
	return found;
}

bool ParserTypeIsValue(uint32_t typeCode)
{
	if (typeCode < TOK_U8_X || typeCode > TOK_MULTIVAL_X)
		return false;
	switch (typeCode) {
	case TOK_UNUSED1_X:
	case TOK_FUNCTIONCALL_X:
	case TOK_STRUCT_X:
	case TOK_POLYMORPH_X:
	case TOK_STASHTABLE_X: return false;
	}
	return true;
}

// ---- compact copies -------------------------------------------------------------------

void *StructCompress(ParseTable *pti, const void *src, void *dest, CustomMemoryAllocator alloc, void *allocData)
{
	const void *pSrcStruct = src;
	void *pDestStruct = dest;
	int iSize = ParserGetTableSize(pti);
	// Going on would allocate nothing, or re-home the source into itself (its
	// owned blocks lost).
	// clang-format off
	if (!(pDestStruct || iSize)) {
		assert(pDestStruct || iSize);
		return NULL;
	}
	if (!(pSrcStruct != pDestStruct)) {
		assert(pSrcStruct != pDestStruct);
		return pDestStruct;
	}
	// clang-format on
	if (!pDestStruct) {
		pDestStruct = alloc ? alloc(allocData, (size_t)iSize) : StructAlloc(pti, NULL);
		if (!pDestStruct)
			return NULL;
	}
	memcpy(pDestStruct, pSrcStruct, (size_t)iSize);
	if (ParserGetTablePlainDataSize(pti))
		return pDestStruct;
	for (int i = 0; !ParseTableRowIsTerminator(&pti[i]); i++) {
		if (ParseTableRowIsHeader(pti, i) || (pti[i].type & (TOK_REDUNDANTNAME | TOK_UNOWNED)))
			continue;
		field_copystruct(pti, &pti[i], i, pDestStruct, pSrcStruct, 0, alloc, allocData);
	}
	return pDestStruct;
}
