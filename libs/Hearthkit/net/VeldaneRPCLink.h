// Connecting programs for RPC: a program that accepts calls opens a
// VeldaneRPCListen whose configuration says which machines may register and
// with what access level; a program that makes calls opens a VeldaneRPCLink
// to a host and port, which reconnects forever. Either way both ends end up
// with a NetLink carrying a unique global name, an access level and one
// VeldaneRPCManager of that name on each side. The dispatcher routes every
// RPC packet (link command 223) to its handler.
#pragma once

#include <stdint.h>

#include "VeldaneRPC.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NetComm NetComm;
typedef struct NetLink NetLink;
typedef struct NetListen NetListen;
typedef struct Packet Packet;
typedef struct CommConnectFSM CommConnectFSM;

typedef struct VeldaneRPCListenConfigEntry {
	char *MachineName;
	uint32_t IP; AST(IP)
	char *IPGroup;
	int AccessLevelToAllow;
	char *GlobalNameOfLink; // each "%s" becomes the registering program's RPC name
} VeldaneRPCListenConfigEntry;
AUTO_STRUCT;

typedef struct VeldaneRPCListenConfig {
	VeldaneRPCListenConfigEntry **Entry; // searched from last to first
} VeldaneRPCListenConfig;
AUTO_STRUCT;

typedef struct VeldaneRPCListen {
	char *Name;
	VeldaneRPCListenConfig *Config;
	NetListen *pListen1; AST(NO_AST)
	NetListen *pListen2; AST(NO_AST)
} VeldaneRPCListen;
AUTO_STRUCT;

typedef struct VeldaneRPCLink {
	CommConnectFSM *pConnectFSM;
	NetLink *pNetLink; // null while not connected
	char *pHostName;
	NetComm *pComm;
	char *pLinkName;
	VeldaneRPCManager *pManager;
	int iPort;
	int iAccessLevel; // for commands arriving from the other side
	uint32_t iNextAttemptTime; // seconds since 2000, 0 = now
} VeldaneRPCLink;

VeldaneRPCListen *VeldaneRPCListen_Create(NetComm *comm, const char *name, int port, VeldaneRPCListenConfig *config);
// One entry: "localhost" at access level 9 (built once, shared).
VeldaneRPCListenConfig *VeldaneRPC_GetDefaultLocalListenConfig(void);
// The entry admitting the address (network order), or null.
VeldaneRPCListenConfigEntry *VeldaneRPCListen_FindEntryForIP(VeldaneRPCListen *listen, uint32_t ip);
void VeldaneRPCListen_HandleRegister(VeldaneRPCListen *listen, Packet *pak, NetLink *link);

VeldaneRPCLink *VeldaneRPCLink_Create(NetComm *comm, const char *hostOrIP, int port, int accessLevel,
	const char *linkName);
void VeldaneRPCLink_Update(VeldaneRPCLink *link);
VeldaneRPCManager *VeldaneRPCLink_GetManager(VeldaneRPCLink *link);
int VeldaneRPCLink_IsConnected(VeldaneRPCLink *link);
void VeldaneRPCLink_SetRetryDelay(VeldaneRPCLink *link, int seconds);

// True when the packet was an RPC packet (command 223). listen is null for
// links made by VeldaneRPCLink_Create.
int VeldaneRPC_HandlePacket(int command, Packet *pak, NetLink *link, VeldaneRPCListen *listen);
void VeldaneRPC_HandleRequestPacket(Packet *pak, NetLink *link);

// The command "RPCTestFunc": a link to localhost:6896 made once, then one
// "RPCTestCommand" through it, printing the answer.
void RPCTestFunc(void);
void VeldaneRPC_SendRPCTestCommand(VeldaneRPCManager *manager, VeldaneRPCResponseCB callback, void *userData,
	const VeldaneRPCSettings *settings, int x, RPCTestStruct1 *pStruct1, float f, RPCTestStruct2 *pStruct2, int y);
void VeldaneRPC_SendTestBedCommand(VeldaneRPCManager *manager, VeldaneRPCResponseCB callback, void *userData,
	const VeldaneRPCSettings *settings, int x, const char *pStr, VeldaneRPCTestBedStruct *pStruct, int y);

#ifdef __cplusplus
}
#endif
