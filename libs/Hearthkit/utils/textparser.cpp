// The struct parser's struct calls (minimal: see textparser.h).
#include <atomic>
#include <mutex>
#include <stddef.h>
#include <string.h>

#include "textparser.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "memtrack.h"
#include "superassert.h"

namespace {

struct TableRecord {
	ParseTable *table;
	int size;
	const char *name;
	ParseTableFixupFunc fixup;
	const char *headerFile;
};

// Append-only: a record is complete before the count that shows it grows,
// so lookups take no lock.
constexpr int kMaxTables = 1024;
TableRecord s_tables[kMaxTables];
std::atomic<int> s_tableCount{0};
std::mutex s_registerLock;

const TableRecord *findTable(const ParseTable *pti)
{
	if (!pti)
		return NULL;
	int n = s_tableCount.load(std::memory_order_acquire);
	for (int i = 0; i < n; i++)
		if (s_tables[i].table == pti)
			return &s_tables[i];
	return NULL;
}

} // namespace

static void textParserNotYet(const char *call, const char *file, int line)
{
	Errorf(1, file, line, "%s: field tables are not available yet", call);
}

int ParserSetTableInfoEx(ParseTable *pti, int size, const char *name, ParseTableFixupFunc fixup,
	const char *headerFile, int flags)
{
	(void)flags;
	std::lock_guard<std::mutex> hold(s_registerLock);
	TableRecord *rec = (TableRecord *)findTable(pti);
	if (!rec) {
		int n = s_tableCount.load(std::memory_order_relaxed);
		if (!HK_CHECK(n < kMaxTables, "n < kMaxTables", "Too many field tables registered"))
			return 1;
		rec = &s_tables[n];
		rec->table = pti;
		rec->size = size;
		rec->name = name;
		rec->fixup = fixup;
		rec->headerFile = headerFile;
		s_tableCount.store(n + 1, std::memory_order_release);
		return 1;
	}
	rec->size = size;
	rec->name = name;
	rec->fixup = fixup;
	rec->headerFile = headerFile;
	return 1;
}

const char *ParserGetTableName(ParseTable *pti)
{
	const TableRecord *rec = findTable(pti);
	return rec ? rec->name : NULL;
}

ParseTableFixupFunc ParserGetTableFixupFunc(ParseTable *pti)
{
	const TableRecord *rec = findTable(pti);
	return rec ? rec->fixup : NULL;
}

int ParserGetTableSize(ParseTable *pti)
{
	const TableRecord *rec = findTable(pti);
	return rec ? rec->size : 0;
}

static bool rowIsTerminator(const ParseTable *row)
{
	return row->type == 0 && (!row->name || !row->name[0]);
}

// Releases what one row owns inside structptr (see textparser.h).
static void releaseRow(const ParseTable *row, char *structptr)
{
	uint64_t type = row->type;
	if (type & (TOK_UNOWNED | TOK_PARSETABLE_INFO) || (type & TOK_FIXED_ARRAY))
		return;
	void **slot = (void **)(structptr + row->storeoffset);
	switch (TOK_GET_TYPE(type)) {
	case TOK_STRING_X:
		if (type & TOK_ESTRING) {
			if (type & TOK_EARRAY)
				eaDestroyEx((char ***)slot, [](void *p) { estrDestroy((char **)&p); });
			else
				estrDestroy((char **)slot);
		} else if (type & TOK_POOL_STRING) {
			if (type & TOK_EARRAY)
				eaDestroy((char ***)slot);
		} else if (type & TOK_EARRAY) {
			eaDestroyEx((char ***)slot, [](void *p) { hkFree(p); });
		} else if (type & TOK_INDIRECT) {
			hkFree(*slot);
			*slot = NULL;
		}
		break;
	case TOK_STRUCT_X:
		if (type & TOK_EARRAY) {
			if (type & TOK_INDIRECT) {
				void ***arr = (void ***)slot;
				for (int i = 0; i < eaSize(arr); i++)
					StructDestroyVoid((ParseTable *)row->subtable, (*arr)[i]);
				eaDestroy(arr);
			}
		} else if (type & TOK_INDIRECT) {
			StructDestroyVoid((ParseTable *)row->subtable, *slot);
			*slot = NULL;
		} else if (row->subtable) {
			StructDeInitVoid((ParseTable *)row->subtable, structptr + row->storeoffset);
		}
		break;
	case TOK_INT_X:
	case TOK_F32_X:
		if (type & TOK_EARRAY)
			ea32Destroy((int **)slot);
		break;
	case TOK_INT64_X:
		if (type & TOK_EARRAY)
			ea64Destroy((int64_t **)slot);
		break;
	default:
		break;
	}
}

void *StructCreate_dbg(ParseTable *pti, const char *comment, const char *file, int line)
{
	(void)comment;
	const TableRecord *rec = findTable(pti);
	if (!rec) {
		textParserNotYet("StructCreate_dbg", file, line);
		return NULL;
	}
	return memTrackCalloc(1, rec->size > 0 ? (size_t)rec->size : 1, MEMTRACK_BLOCK_ORDINARY, file, line);
}

int ParserGetTableKeyColumn(ParseTable *pti)
{
	(void)pti;
	return -1; // no table is registered yet
}

const char *TokenStoreGetString(ParseTable *tpi, int column, const void *structptr, int index, void *unused)
{
	(void)tpi;
	(void)column;
	(void)structptr;
	(void)index;
	(void)unused;
	return NULL;
}

int StructInit_dbg(ParseTable *pti, void *structptr, const char *comment, const char *file, int line)
{
	(void)comment;
	if (!structptr)
		return 0;
	const TableRecord *rec = findTable(pti);
	if (!rec) {
		textParserNotYet("StructInit_dbg", file, line);
		return 0;
	}
	memset(structptr, 0, (size_t)rec->size);
	return 0;
}

void StructDeInitVoid(ParseTable *pti, void *structptr)
{
	if (!structptr)
		return;
	if (!findTable(pti)) {
		textParserNotYet("StructDeInitVoid", __FILE__, __LINE__);
		return;
	}
	for (const ParseTable *row = pti; !rowIsTerminator(row); row++)
		releaseRow(row, (char *)structptr);
}

void StructDestroyVoid(ParseTable *pti, void *structptr)
{
	if (!structptr)
		return;
	if (!findTable(pti)) {
		textParserNotYet("StructDestroyVoid", __FILE__, __LINE__);
		return;
	}
	StructDeInitVoid(pti, structptr);
	hkFree(structptr);
}

int StructCopyVoid(ParseTable *pti, const void *source, void *dest, int copyFlags, uint64_t requiredMask,
	uint64_t excludedMask)
{
	if (source || dest)
		textParserNotYet("StructCopyVoid", __FILE__, __LINE__);
	return 0;
}

int StructOverride(ParseTable *pti, void *dest, const void *src, int appendArrays, int mergeKeyed, int copyFlags)
{
	if (src)
		textParserNotYet("StructOverride", __FILE__, __LINE__);
	return 0;
}
