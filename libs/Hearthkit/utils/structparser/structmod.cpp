// Struct modifications.
#include "structmod.h"

#include <string.h>

#include "estring.h"
#include "memorypool.h"
#include "objPath.h"
#include "parsetableinfo.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "threadutil.h"

#include "structmod_h_ast.h"

namespace {

// Resolves an object path to one field of a struct and later writes text into that field.
// StructModResolve fills in the target but not val, and StructModApply does the write, so val must
// be set and the target struct still exist by then. Records from StructModCreate come from one
// pool, built on first use, and go back to it through StructModDestroy.
MemoryPool *memPoolStructMod;
volatile int32_t sPoolOnce;

void makePool()
{
	if (onceGuardBegin(&sPoolOnce)) {
		memPoolStructMod = createMemoryPoolNamed_dbg("StructMod", __FILE__, __LINE__);
		initMemoryPool_dbg(memPoolStructMod, sizeof(StructMod), 16, __FILE__, __LINE__);
		mpSetMode(memPoolStructMod, MP_FLAG_MODE);
		onceGuardEnd(&sPoolOnce);
	}
}

} // namespace

void StructModRegister(void)
{
	static bool done;
	if (done)
		return;
	done = true;
	ParserSetTableInfoEx(parse_StructMod, sizeof(StructMod), "StructMod", NULL, "StructMod", 5);
}

StructMod *StructModCreate(void)
{
	makePool();
	if (!HK_CHECK(memPoolStructMod, "memPoolStructMod", "Memory pool is not initialized.") || !memPoolStructMod)
		return NULL;
	StructMod *mod = (StructMod *)mpAlloc_dbg(memPoolStructMod, 0, __FILE__, __LINE__);
	if (mod)
		memset(mod, 0, sizeof(*mod));
	return mod;
}

void StructModDestroy(StructMod *mod)
{
	if (!mod)
		return;
	// The texts are the record's own.
	StructDeInitVoid(parse_StructMod, mod);
	mpFree_dbg(memPoolStructMod, mod, __FILE__, __LINE__);
}

bool StructModResolve(void *structptr, ParseTable *table, const char *path, StructMod *mod)
{
	if (!path || !table)
		return false;
	StructMod scratch = {};
	// Without a mod the path is only tested: the results land in the scratch record and are
	// dropped.
	StructMod *target = mod ? mod : &scratch;
	char *dotted = NULL;
	if (path[0] != '.') {
		estrStackCreate(&dotted, 128);
		estrConcatStatic(&dotted, ".");
		estrAppend2(&dotted, path);
		// The resolver gets a leading dot, so "Stats.foo" becomes ".Stats.foo". From here path
		// points into dotted, which therefore has to live until the resolve is done.
		path = dotted;
	}
	bool ok = objPathResolveField(path, table, structptr, &target->targetTable, &target->column, &target->targetStruct,
		&target->idx, 0);
	estrDestroy(&dotted);
	return ok;
}

int StructModApply(StructMod *mod)
{
	// A zeroed record that was never resolved has null targets and ends here with 0.
	if (!mod || !mod->targetTable || !mod->targetStruct)
		return 0;
	return FieldReadText(mod->targetTable, mod->column, mod->targetStruct, mod->idx, mod->val);
}
