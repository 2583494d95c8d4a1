// Signature check of overridable (LATELINK) functions.
#include "latelink.h"

#include <string.h>

#include "sysutil_standin.h"

void lateLinkCheckArgString(const char **ppStoredArgString, const char *pNewArgString, const char *name)
{
	if (!*ppStoredArgString)
	{
		*ppStoredArgString = pNewArgString;
		return;
	}
	if (!(strcmp(*ppStoredArgString, pNewArgString) == 0))
		sysutil_standin::assertFailed("strcmp(*ppStoredArgString, pNewArgString) == 0", __FILE__, __LINE__,
			"Argument mismatch for LATELINK function %s (%s != %s)", name, *ppStoredArgString, pNewArgString);
}
