// Per-tick debug toggles and named debug watches.
#include "DebugState.h"

#include <string.h>

#include "autorun.h"
#include "cmdparse.h"
#include "earray.h"
#include "memtrack.h"
#include "stashtable.h"

// Keeps ten debug floats that can flip on each tick, and a table of named watches with a list of
// those to show. The floats and their switches are reached through parallel pointer tables, which
// both the tick and the command registration index. Watches are created once by name, and the show
// and hide commands only move pointers in and out of the shown list.
AUTO_MEMBUDGET("EngineMisc");

float test1, test2, test3, test4, test5, test6, test7, test8, test9, test10;
int test1flicker, test2flicker, test3flicker, test4flicker, test5flicker, test6flicker, test7flicker, test8flicker,
	test9flicker, test10flicker;

static float *const sTestValues[10] = {&test1, &test2, &test3, &test4, &test5, &test6, &test7, &test8, &test9, &test10};
static int *const sTestFlickers[10] = {&test1flicker, &test2flicker, &test3flicker, &test4flicker, &test5flicker,
	&test6flicker, &test7flicker, &test8flicker, &test9flicker, &test10flicker};

void dbgFlickerTick(void)
{
	// A value other than zero drops to 0 first: 0.5 becomes 0, then 1, then 0 on successive calls.
	for (int i = 0; i < 10; i++)
		if (*sTestFlickers[i])
			*sTestValues[i] = *sTestValues[i] == 0.0f ? 1.0f : 0.0f;
}

// ---- Test variables as one command array -----------------------------------

static const char *const sTestNames[20] = {"test1", "test2", "test3", "test4", "test5", "test6", "test7", "test8",
	"test9", "test10", "test1flicker", "test2flicker", "test3flicker", "test4flicker", "test5flicker", "test6flicker",
	"test7flicker", "test8flicker", "test9flicker", "test10flicker"};
static Cmd sTestCmds[21]; // the last record stays empty: the array's end

void dbgRegisterTestVariables(void)
{
	static int registered;
	// A repeated call must not put the same records on the global list twice.
	if (registered)
		return;
	registered = 1;
	for (int i = 0; i < 20; i++) {
		Cmd *c = &sTestCmds[i];
		memset(c, 0, sizeof(*c));
		c->access_level = ACCESS_DEBUG;
		c->name = sTestNames[i];
		c->filename = "DebugState.cpp";
		c->line = __LINE__;
		c->library = "Hearthkit";
		c->flags = 0x16;
		c->comment = "temporary debugging params odds and ends";
		// Indexes 0 to 9 are the floats and 10 to 19 their switches, so index 12 is test3flicker
		// and uses sTestFlickers[2]. sTestNames has to keep the order of the two pointer tables.
		if (i < 10) {
			c->data[0].type = MULTI_FLOAT;
			c->data[0].ptr = sTestValues[i];
			c->data[0].data_size = (int32_t)sizeof(float);
		} else {
			c->data[0].type = MULTI_INT;
			c->data[0].ptr = sTestFlickers[i - 10];
			c->data[0].data_size = (int32_t)sizeof(int);
		}
	}
	cmdListRegisterCmdArray(&gGlobalCmdList, sTestCmds);
}
AUTO_RUN(dbgRegisterTestVariables, 370);

// ---- Watches ---------------------------------------------------------------

static StashTable all_debug_watches;
static DebugWatch **sShownWatches;

void dbgAddWatch(const char *name, void *ptr, int size, int flag)
{
	if (!name)
		return;
	if (!all_debug_watches)
		all_debug_watches = stashTableCreateWithStringKeys(128, StashDeepCopyKeys_NeverRelease);
	// The first watch of a name wins; a later call with another pointer or size changes nothing.
	if (stashFindPointer(all_debug_watches, name, NULL))
		return;
	DebugWatch *w = (DebugWatch *)hkCalloc(1, sizeof(DebugWatch));
	// Only the address is kept, so the watched data must stay alive for as long as the watch may
	// be read.
	w->ptr = ptr;
	w->size = size;
	w->flag = flag;
	StashElement element;
	if (!stashAddPointerAndGetElement(all_debug_watches, name, w, false, &element)) {
		hkFree(w);
		return;
	}
	// Points at the table's own key copy, so the caller's name need not outlive the call. This has
	// to follow the insertion, which creates the copy.
	w->name = stashElementGetStringKey(element);
}

DebugWatch *dbgFindWatch(const char *name)
{
	void *w = NULL;
	if (!all_debug_watches || !name || !stashFindPointer(all_debug_watches, name, &w))
		return NULL;
	return (DebugWatch *)w;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void show_dbg(const char *name)
{
	DebugWatch *w = dbgFindWatch(name);
	if (w)
		eaPushUnique(&sShownWatches, w);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void hide_dbg(const char *name)
{
	// Only the shown list changes. The watch stays in the table, and showing it again puts it at
	// the end of the list.
	DebugWatch *w = dbgFindWatch(name);
	if (w)
		eaFindAndRemove(&sShownWatches, w);
}

DebugWatch *const *dbgShownWatches(void) { return sShownWatches; }
