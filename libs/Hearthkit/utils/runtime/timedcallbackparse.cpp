// The command and struct forms of the timed and auto callbacks (declared in
// timedcallback.h): a timed command runs through the command parser, a struct
// argument is cloned and destroyed through the struct parser; both sit above
// the timed callbacks.
#include "timedcallback.h"

#include "cmdread.h"
#include "superassert.h"
#include "textparser.h"

extern "C" {

// The text runs through the command system at the default level (10).
static void tcRunCommand(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	CmdParseFunc((const char *)userData, NULL, 0, -1, CMD_CONTEXT_HOWCALLED_UNSPECIFIED, NULL);
}

TimedCallback *TimedCallback_RunCommand(const char *commandText, float delaySeconds, const char *name)
{
	return TimedCallback_Run(tcRunCommand, (void *)commandText, delaySeconds, name);
}

// A clone through the struct parser: a new struct of the table, copied
// into; null when the copy fails.
static void *acCloneStruct(ParseTable *pti, void *structptr)
{
	void *copy = StructCreate(pti);
	if (copy && !StructCopyVoid(pti, structptr, copy, 0, 0, 0)) {
		StructDestroy(pti, copy);
		copy = NULL;
	}
	return copy;
}

void AutoCallback_AddStruct(AutoCallbackHandle *handle, void *structptr, ParseTable *pti, AutoCallbackManageType manageType)
{
	if (!HK_CHECK(handle, "handle", NULL))
		return;
	if (!HK_CHECK(manageType == ACB_MANAGE_OWN || manageType == ACB_MANAGE_CLONE, "0", "Invalid manageType to AutoCallback_AddStruct"))
		return;
	if (!HK_CHECK(pti, "0", "Null ParseTable passed to AutoCallback_AddStruct"))
		return;
	if (manageType == ACB_MANAGE_CLONE && structptr)
		structptr = acCloneStruct(pti, structptr);
	AutoCallback_SetStructDestroy(StructDestroyVoid);
	AutoCallbackArg *a = AutoCallback_PushArg(handle, ACA_STRUCT, manageType);
	a->value.p = structptr;
	a->pti = pti;
}

}
