// The build version text (minimal; see buildversion.h).
#include "buildversion.h"

#include "autorun.h"
#include "errorprint.h"
#include "faststring.h"
#include "hearthkit.h"

const char *getBuildVersionText(void)
{
	static char sText[160];
	static char sRevision[32];
	if (sText[0])
		return sText;
	const char *prod = ProdVersion();
	if (prod && prod[0] && fast_stricmp(prod, "none") != 0) {
		errorPrintBuff(sText, sizeof(sText), "%s", prod);
		return sText;
	}
	errorPrintBuff(sRevision, sizeof(sRevision), "%d", gBuildRevision);
	return sRevision;
}
