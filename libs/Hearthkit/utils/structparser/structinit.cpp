// Debugger stops on the creation or destruction of one table's structs.
#include "structinit.h"

#include <windows.h>

ParseTable *DEFAULT_LATELINK_GetParseTableForCreateBreak(void)
{
	return NULL;
}

ParseTable *DEFAULT_LATELINK_GetParseTableForDestroyBreak(void)
{
	return NULL;
}

// Before step 0 a call through the name would be reported: ask only once
// the default is in.
static bool installed(const LateLinkInfo *info)
{
	return info && info->storedSignature && *info->storedSignature;
}

int StructBreakTableIs(ParseTable *pti, int destroying)
{
	static const LateLinkInfo *sCreate = lateLinkFind("GetParseTableForCreateBreak");
	static const LateLinkInfo *sDestroy = lateLinkFind("GetParseTableForDestroyBreak");
	if (!pti || !installed(destroying ? sDestroy : sCreate))
		return 0;
	ParseTable *named = destroying ? GetParseTableForDestroyBreak() : GetParseTableForCreateBreak();
	return named == pti;
}

void StructBreakIfAsked(ParseTable *pti, int destroying)
{
	if (StructBreakTableIs(pti, destroying) && IsDebuggerPresent())
		DebugBreak();
}
