// The struct parser's struct calls (minimal: see textparser.h).
#include <stddef.h>
#include <string.h>

#include "textparser.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "memtrack.h"
#include "superassert.h"

// A table the struct calls can use: one with a size.
static bool tableKnown(ParseTable *pti)
{
	return pti && ParserGetTableSize(pti) > 0;
}

static void textParserNotYet(const char *call, const char *file, int line)
{
	Errorf(1, file, line, "%s: field tables are not available yet", call);
}

// Releases what one row owns inside structptr (see textparser.h).
static void releaseRow(const ParseTable *row, char *structptr)
{
	uint64_t type = row->type;
	// These flags are tested before the slot is touched: a row carrying any of them keeps its
	// bytes as they are, even when its type is a string or a struct.
	if (type & (TOK_UNOWNED | TOK_PARSETABLE_INFO) || (type & TOK_FIXED_ARRAY))
		return;
	void **slot = (void **)(structptr + row->storeoffset);
	switch (TOK_GET_TYPE(type)) {
	case TOK_STRING_X:
		if (type & TOK_ESTRING) {
			// eaDestroyEx hands the callback the element by value, so estrDestroy clears only the
			// lambda's copy. That is enough because the array goes too.
			if (type & TOK_EARRAY)
				eaDestroyEx((char ***)slot, [](void *p) { estrDestroy((char **)&p); });
			else
				estrDestroy((char **)slot);
		} else if (type & TOK_POOL_STRING) {
			// Pooled texts are shared, so only the array that lists them is freed; a single pooled
			// pointer needs nothing.
			if (type & TOK_EARRAY)
				eaDestroy((char ***)slot);
		} else if (type & TOK_EARRAY) {
			eaDestroyEx((char ***)slot, [](void *p) { hkFree(p); });
		} else if (type & TOK_INDIRECT) {
			// The slot is cleared after the free so that a second de-init of the same struct finds
			// nothing to release.
			hkFree(*slot);
			*slot = NULL;
		}
		break;
	case TOK_STRUCT_X:
		if (type & TOK_EARRAY) {
			if (type & TOK_INDIRECT) {
				void ***arr = (void ***)slot;
				// Each element is destroyed through the subtable, which comes back to releaseRow
				// for nested rows. The array holding the pointers must therefore go last.
				for (int i = 0; i < eaSize(arr); i++)
					StructDestroyVoid((ParseTable *)row->subtable, (*arr)[i]);
				eaDestroy(arr);
			}
		} else if (type & TOK_INDIRECT) {
			StructDestroyVoid((ParseTable *)row->subtable, *slot);
			*slot = NULL;
		} else if (row->subtable) {
			// An embedded sub-struct shares the outer struct's block: its rows are released, but
			// its address must never reach hkFree.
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
	if (!tableKnown(pti)) {
		textParserNotYet("StructCreate_dbg", file, line);
		return NULL;
	}
	return memTrackCalloc(1, (size_t)ParserGetTableSize(pti), MEMTRACK_BLOCK_ORDINARY, file, line);
}

int StructInit_dbg(ParseTable *pti, void *structptr, const char *comment, const char *file, int line)
{
	(void)comment;
	if (!structptr)
		return 0;
	if (!tableKnown(pti)) {
		textParserNotYet("StructInit_dbg", file, line);
		return 0;
	}
	// Old pointers are overwritten without being released, so the memory must own nothing yet;
	// de-init a used struct first.
	memset(structptr, 0, (size_t)ParserGetTableSize(pti));
	return 0;
}

void StructDeInitVoid(ParseTable *pti, void *structptr)
{
	if (!structptr)
		return;
	if (!tableKnown(pti)) {
		textParserNotYet("StructDeInitVoid", __FILE__, __LINE__);
		return;
	}
	for (const ParseTable *row = pti; !ParseTableRowIsTerminator(row); row++)
		releaseRow(row, (char *)structptr);
}

void StructDestroyVoid(ParseTable *pti, void *structptr)
{
	if (!structptr)
		return;
	if (!tableKnown(pti)) {
		textParserNotYet("StructDestroyVoid", __FILE__, __LINE__);
		return;
	}
	// The rows find what they own through pointers inside the block, so the block can only be
	// freed afterwards.
	StructDeInitVoid(pti, structptr);
	hkFree(structptr);
}

int StructCopyVoid(ParseTable *pti, const void *source, void *dest, int copyFlags, uint64_t requiredMask,
	uint64_t excludedMask)
{
	// Two null structs leave nothing to copy and give 0 without a report.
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
