// Controller link: the never-connect switch and the library defaults of the
// link's overridable calls.
#include "ControllerLink.h"

struct NetLink *gpControllerLink;

uint8_t NeverConnectToController;
AUTO_CMD_INT(NeverConnectToController, NeverConnectToController);

char *DEFAULT_LATELINK_GetControllerHost(void)
{
	static char host[] = "localhost";
	return host;
}

U32 DEFAULT_LATELINK_GetAntiZombificationCookie(void) { return 0; }

void DEFAULT_LATELINK_IncAntiZombificationCoookie(void) {}
