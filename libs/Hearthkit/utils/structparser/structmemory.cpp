// Struct memory and struct strings.
#include <windows.h>

#include "structmemory.h"

#include <string.h>

#include "autorun.h"
#include "cmdparse.h"
#include "error.h"
#include "faststring.h"
#include "memorypool.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "sharedmemory.h"
#include "stringcache.h"
#include "superassert.h"
#include "threadsafememorypool.h"

// Allocates and frees the memory of parsed structs and the strings they own. StructFreeMemory
// finds the allocator again from the table alone, by the same order of choice as the allocating
// calls, so a table's pools must not be added or removed while its structs are alive. Strings
// share one block type for the whole process, settled by the first request for it and fixed from
// then on.
#define STRUCTSTRING_BLOCK 10
// The pseudo line of struct memory charged to a table's name.
#define STRUCT_MEMORY_LINE 100001

// The block type of struct strings, chosen on first use.
static volatile LONG sStructStringBlockType;

static __attribute__((noinline)) int structStringChooseBlockType(void)
{
	char value[32] = "";
	LONG type = STRUCTSTRING_BLOCK;
	if (cmdLineGetOptionValue("SpecialHeapForStructStrings", value, sizeof(value)) && fast_atoi(value))
		type = MEMTRACK_HEAP_STRUCTSTRING;
	// Threads may arrive here together. The first exchange wins and each returns the stored value,
	// not its own, so a string is freed under the type it was allocated with.
	InterlockedCompareExchange(&sStructStringBlockType, type, 0);
	return (int)sStructStringBlockType;
}

// Inline for the string calls of this file: every struct string allocation
// and free asks.
static inline int blockType(void)
{
	LONG type = sStructStringBlockType;
	return type ? (int)type : structStringChooseBlockType();
}

int StructStringBlockType(void)
{
	return blockType();
}

// The option is read at start-up; the command itself does nothing.
AUTO_COMMAND;
void SpecialHeapForStructStrings(int value) { (void)value; }

// Settles the type during start-up; a string made earlier still works, since blockType chooses on
// demand.
static void structStringStartup(void) { StructStringBlockType(); }
AUTO_RUN_FIRST(structStringStartup, 50);

void *StructAlloc_dbg(ParseTable *pti, ParseTableInfo *info, const char *file, int line)
{
	int size = ParserGetTableSize(pti);
	if (size <= 0) {
		const char *name = ParserGetTableName(pti);
		devassertmsgf(0, "StructAlloc called on a struct that wasn't initialized with ParserSetTableInfo: %s!",
			name ? name : "");
		return NULL;
	}
	if (!info)
		info = ParserGetTableInfoFast(pti);
	if (info && info->memPool && *info->memPool) {
		void *p = mpAlloc_dbg(*info->memPool, 0, file, line);
		// The pool block is cleared here by hand, while the calloc-style calls below return zeroed
		// memory themselves.
		memset(p, 0, (size_t)size);
		return p;
	}
	if (info && info->tsMemPool)
		return tsmpCalloc(info->tsMemPool);
	// Charged to the table's name (a table that is not registered is named
	// by its header row), unless the record asks for the caller's file.
	const char *chargeFile = info && info->name ? info->name : ParserGetTableName(pti);
	if (!chargeFile || !*chargeFile || (info && info->chargeToCallerFile))
		chargeFile = file;
	return memTrackCalloc(1, (size_t)size, MEMTRACK_BLOCK_ORDINARY, chargeFile, line);
}

void *StructAllocSized_dbg(size_t size, ParseTable *pti, const char *file, int line)
{
	ParseTableInfo *info = ParserGetTableInfoFast(pti);
	if (!info)
		return memTrackCalloc(1, size, MEMTRACK_BLOCK_ORDINARY, file, line);
	if (info->memPool && *info->memPool) {
		ParseTableInfo *pTableInfo = info;
		// The pool's blocks have the table's size, so another size can't be served from it; a
		// table without pools takes the caller's size as it is.
		assert(size == (size_t)(pTableInfo->size));
		void *p = mpAlloc_dbg(*info->memPool, 0, file, line);
		memset(p, 0, size < (size_t)info->size ? size : (size_t)info->size);
		return p;
	}
	if (info->tsMemPool) {
		ParseTableInfo *pTableInfo = info;
		assert(size == (size_t)(pTableInfo->size));
		return tsmpCalloc(info->tsMemPool);
	}
	if (!info->name)
		return memTrackCalloc(1, size, MEMTRACK_BLOCK_ORDINARY, file, line);
	return memTrackCalloc(1, size, MEMTRACK_BLOCK_ORDINARY, info->name, STRUCT_MEMORY_LINE);
}

void *StructAllocBytes_dbg(size_t size, const char *file, int line)
{
	return memTrackCalloc(1, size, MEMTRACK_BLOCK_ORDINARY, file, line);
}

void StructFreeMemory(ParseTable *pti, void *ptr)
{
	if (!ptr || sharedMemoryIsPointerShared(ptr))
		return;
	// With a table other than the one used for the allocation, the block would go back to the
	// wrong pool or heap.
	ParseTableInfo *info = ParserGetTableInfoFast(pti);
	if (info && info->memPool && *info->memPool)
		mpFree_dbg(*info->memPool, ptr, __FILE__, __LINE__);
	else if (info && info->tsMemPool)
		tsmpFree(info->tsMemPool, ptr);
	else
		memTrackFree(ptr, MEMTRACK_BLOCK_ORDINARY);
}

char *StructAllocStringLen_dbg(const char *text, size_t len, const char *file, int line)
{
	if (!text)
		return NULL;
	// The text needs no terminator, but len bytes of it must be readable: "sword" with len 3 gives
	// "swo" in a 4-byte block.
	char *s = (char *)memTrackMalloc(len + 1, blockType(), file, line);
	memcpy(s, text, len);
	s[len] = 0;
	return s;
}

void StructFreeString(char *text)
{
	if (!text || sharedMemoryIsPointerShared(text))
		return;
	memTrackFree(text, blockType());
}

void StructSetString_dbg(char **field, const char *value, const char *file, int line)
{
	char *old = *field;
	*field = value ? StructAllocStringLen_dbg(value, strlen(value), file, line) : NULL;
	// The old string is freed last because value may point into it, as when a field is set to its
	// own tail.
	StructFreeString(old);
}

const char *ParserMakeCreationComment(const char *callName, const char *file, int line)
{
	char text[1024];
	quick_sprintf(text, sizeof(text), "__%s called from %s(%d)", callName ? callName : "", file ? file : "", line);
	// The result is interned, so it outlives the local buffer and the caller must not free it.
	return allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__);
}
