// The failing process's facts. minimal: see harvest.h.
#include "harvest.h"
#include "autorun.h"

char gWqArgs[100];
AUTO_CMD_STRING(gWqArgs, wqArgs);

int gWqProcessId;
AUTO_CMD_INT(gWqProcessId, wqProcessId);
AUTO_CMD_INT(gWqProcessId, pid);

int gWqThreadId;
AUTO_CMD_INT(gWqThreadId, wqThreadId);

int gInfo;
AUTO_CMD_INT(gInfo, info);

char gManualDump[512];
AUTO_CMD_STRING(gManualDump, manualDump) ACMD_COMMENT("For stalled processes\n");

uint8_t gXperfMode;
AUTO_CMD_INT(gXperfMode, xperfMode);
