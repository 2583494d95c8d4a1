// Source-control helpers (minimal: the credential defaults).
#include "svnutils.h"

#include <stddef.h>

char *DEFAULT_LATELINK_SVN_GetUserName(void)
{
	return NULL;
}

char *DEFAULT_LATELINK_SVN_GetPassword(void)
{
	return NULL;
}
