// File version lists (minimal: the product-version default).
#include "FileVersionList.h"

#include "autorun.h"
#include "faststring.h"
#include "hearthkit.h"

int ProdVersionSetDefault(void)
{
	char *version = ProdVersion();
	if (version[0])
		return 0;
	return fast_strcpy_s(version, 256, "none") == 0;
}

static void prodVersionSetDefaultAtStartup(void) { ProdVersionSetDefault(); }
AUTO_RUN_FIRST(prodVersionSetDefaultAtStartup, 90);
