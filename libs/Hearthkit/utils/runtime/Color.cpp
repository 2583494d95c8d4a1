// Named colours (see Color.h).
#include "Color.h"

#include "autorun.h"
#include "earray.h"
#include "stashtable.h"

AUTO_MEMBUDGET("UISystem");

static StashTable sColorsByName;

void colorRegisterDefList(ColorDefLoading *pList)
{
	if (!pList)
		return;
	if (!sColorsByName)
		sColorsByName = stashTableCreateWithStringKeys(64, StashDeepCopyKeys_ReleaseOnRemove);
	for (int i = 0; i < eaSize(&pList->Color); i++) {
		ColorDef *def = pList->Color[i];
		if (def && def->Name && def->Name[0])
			stashAddInt(sColorsByName, def->Name, def->UIColor, true);
	}
}

int colorGetByName(const char *pName)
{
	int value;
	if (!sColorsByName || !pName || !stashFindIntFull(sColorsByName, pName, &value))
		return -1;
	return value;
}
