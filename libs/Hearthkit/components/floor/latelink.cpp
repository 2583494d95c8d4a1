// Overridable (LATELINK) functions: the signature check and the early-call report.
#include "latelink.h"

#include <string.h>

#include "superassert.h"

// The first text becomes the reference without being compared, and since only its pointer is kept,
// it must stay valid for every later check.
void lateLinkCheckArgString(const char **ppStoredArgString, const char *pNewArgString, const char *name)
{
	if (!*ppStoredArgString)
	{
		*ppStoredArgString = pNewArgString;
		return;
	}
	if (strcmp(*ppStoredArgString, pNewArgString) != 0)
	{
		// Fatal: a caller and the implementation were built against
		// different declarations.
		if (!superassertf("strcmp(*ppStoredArgString, pNewArgString) == 0", "Argument mismatch for LATELINK function %s (%s != %s)", 1,
				__FILE__, __LINE__, name, *ppStoredArgString, pNewArgString))
			superassertDebugBreak();
	}
}

void lateLinkCalledBeforeRegistration(const char *name)
{
	// The debug break follows only when the handler returns 0; otherwise control goes back to the
	// caller.
	if (!superassertf("0", "LATELINK function %s called before start-up step 0 registered its default", 0,
			__FILE__, __LINE__, name))
		superassertDebugBreak();
}

const LateLinkInfo *lateLinkFind(const char *name)
{
	int count = 0;
	const LateLinkInfo *all = hearthkitLateLinks(&count);
	// Halving relies on the table being sorted in strcmp order. With count 0, hi starts at -1, so
	// the loop is skipped and null is returned.
	int lo = 0, hi = count - 1;
	while (lo <= hi)
	{
		int mid = (lo + hi) / 2;
		int c = strcmp(all[mid].name, name);
		if (!c)
			return &all[mid];
		if (c < 0)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	return NULL;
}
