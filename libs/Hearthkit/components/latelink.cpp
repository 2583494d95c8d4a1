// Signature check of overridable (LATELINK) functions.
#include "latelink.h"

#include <string.h>

#include "superassert.h"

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
