// Binning switches given on the command line.
// minimal: only the three early commands; the make-bins bookkeeping comes
// later in this file.
#include "binning.h"

#include "autorun.h"

AUTO_MEMBUDGET("EngineMisc");

static int s_makeBinsMode;

void binSetMakeBinsMode(int value)
{
	s_makeBinsMode = value;
}

int binGetMakeBinsMode(void)
{
	return s_makeBinsMode;
}

int binIsMakeBinsMode(void)
{
	return s_makeBinsMode != 0;
}

// The commands exist so that the command line accepts them; hearthkitEarlyInit
// reads their values straight from the process command line before step 0.
AUTO_COMMAND ACMD_FLAGS(0x1c) ACMD_ACCESSLEVEL(0);
void leanTargetMode(int on)
{
}

AUTO_COMMAND ACMD_FLAGS(0x1c) ACMD_ACCESSLEVEL(0);
void makeDataBins(int on)
{
}

AUTO_COMMAND ACMD_FLAGS(0x1c) ACMD_ACCESSLEVEL(0);
void makeMapBins(int on)
{
}
