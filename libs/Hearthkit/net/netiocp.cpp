// The completion-port path of a comm (see netiocp.h).
#include "netiocp.h"
#include "autorun.h"

int gLarvaColonySize = 20;
AUTO_CMD_INT(gLarvaColonySize, LarvaColonySize) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
