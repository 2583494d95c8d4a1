// Controller link: the never-connect switch and the library defaults of the
// link's overridable calls.
#include "ControllerLink.h"

#include "error.h"
#include "ShardCluster.h"
#include "ShardCluster_h_ast.h"
#include "textparser.h"

// Nothing in this file assigns the link pointer, so it stays null until other code sets it.
struct NetLink *gpControllerLink;

// Set to 1 by ControllerLink_NeverConnect, or to a chosen value by the command of the same name.
uint8_t NeverConnectToController;
AUTO_CMD_INT(NeverConnectToController, NeverConnectToController);

// The buffer is static because the caller gets a plain pointer into it, which must outlive the
// call. Each call returns the same buffer, so callers must not free it.
char *DEFAULT_LATELINK_GetControllerHost(void)
{
	static char host[] = "localhost";
	return host;
}

U32 DEFAULT_LATELINK_GetAntiZombificationCookie(void) { return 0; }

void DEFAULT_LATELINK_IncAntiZombificationCoookie(void) {}

void DEFAULT_LATELINK_ConnectedToController_ServerSpecificStuff(void) {}

void DEFAULT_LATELINK_ControllerLink_ExtraDisconnectLogging(void) {}

void DEFAULT_LATELINK_ControllerLink_ProcessTimeDifference(int seconds) { (void)seconds; }

void DEFAULT_LATELINK_AutoSetting_PacketOfCommandsFromController(Packet *pak)
{
	(void)pak;
	Errorf(1, __FILE__, __LINE__, "Auto setting commands being sent to something without serverlib?");
}

// Takes ownership of overview: the default has nowhere to keep it, so it reports the call and
// destroys the struct. Callers must not use the pointer afterwards.
void DEFAULT_LATELINK_SetShardClusterOverview(Cluster_Overview *overview)
{
	Errorf(1, __FILE__, __LINE__, "Can't call SetShardClusterOverview without ServerLib");
	if (overview)
		StructDestroy(parse_Cluster_Overview, overview);
}

void DEFAULT_LATELINK_ShardClusterOverviewChanged(void) {}

void ControllerLink_NeverConnect(void) { NeverConnectToController = 1; }
