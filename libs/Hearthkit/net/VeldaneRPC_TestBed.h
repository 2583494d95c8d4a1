// Developer commands that wire two running programs together by RPC from
// their consoles and exercise them: one opens a listen, the other a link,
// and either side fires the test-bed command at the other once or twenty
// times a second with random arguments, optionally answering 10 seconds
// late or with a time-out.
#pragma once

#include "VeldaneRPC.h"

#ifdef __cplusplus
extern "C" {
#endif

// "RPCTestBed_Timeout" (seconds, 0: none) and "RPCTestBed_Slow".
extern int gRPCTestBed_Timeout;
extern int gRPCTestBed_Slow;

struct CmdContext;
void CreateRPCListen(const char *pName, int iPort, const char *pConfigFileName);
void CreateRPCLink(const char *pMachineOrIPName, int iPort, int iAccessLevelForCommandsFromThisLink,
	const char *pLinkName);
int VeldaneRPCTestBedCommand(struct CmdContext *context, int x, const char *pStr, VeldaneRPCTestBedStruct *pStruct,
	int y);
void RPCTestBed_SendCommand(const char *pManagerName);
void RPCTestFunc_Hammer(const char *pName);

// Tests: the value of each following draw (null: the random generator).
void RPCTestBed_SetDrawForTests(uint32_t (*draw)(void));

#ifdef __cplusplus
}
#endif
