// The shard cluster overview the Controller sends to the servers of its
// shard: every shard of the cluster, its state and its latest status.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "GlobalTypes.h"
#include "nameValuePair.h"

// A zero-filled ClusterShardSummary reads as never connected, because that state is 0.
typedef enum ClusterShardState {
	CLUSTERSHARDSTATE_NEVER_CONNECTED = 0,
	CLUSTERSHARDSTATE_DISCONNECTED = 1,
	CLUSTERSHARDSTATE_CONNECTED = 2,
	CLUSTERSHARDSTATE_THATS_ME = 3,
} ClusterShardState;
AUTO_ENUM AEN_PREFIX(CLUSTERSHARDSTATE_);

typedef struct ClusterServerStatus {
	int ContainerID; AST(NAME(ContainerID))
	int IP; AST(NAME(IP) IP)
	char *StateString; AST(NAME(StateString))
} ClusterServerStatus;
AUTO_STRUCT;

// Type is the key, so each entry gathers the servers of one type.
typedef struct ClusterServerTypeStatus {
	GlobalType Type; AST(NAME(Type) KEY)
	ClusterServerStatus **Servers; AST(NAME(Servers))
} ClusterServerTypeStatus;
AUTO_STRUCT;

// Held by value in ClusterShardStatus, so a status has these counts without a null check.
typedef struct ClusterShardPeriodicStatus {
	int NumPlayers; AST(NAME(NumPlayers))
	int NumGameServers; AST(NAME(NumGameServers))
	int NumInMainQueue; AST(NAME(NumInMainQueue))
	int NumInVIPQueue; AST(NAME(NumInVIPQueue))
	int NumLoggingIn; AST(NAME(NumLoggingIn))
} ClusterShardPeriodicStatus;
AUTO_STRUCT;

// The names and type repeat those of ClusterShardSummary, so a status can be read apart from its
// summary.
typedef struct ClusterShardStatus {
	char *ShardName; AST(NAME(ShardName))
	char *ShardDisplayName; AST(NAME(ShardDisplayName))
	uint8_t ShardIsLocked; AST(NAME(ShardIsLocked))
	char *Version; AST(NAME(Version))
	ClusterShardType ShardType; AST(NAME(ShardType))
	ClusterServerTypeStatus **ServersByType; AST(NAME(ServersByType))
	ClusterShardPeriodicStatus periodicStatus; AST(NAME(periodicStatus))
} ClusterShardStatus;
AUTO_STRUCT;

// MostRecentStatus is a pointer and may be null, so check it before use. LocalNameValuePairs is
// marked NO_NETSEND, so a receiver must not expect it.
typedef struct ClusterShardSummary {
	char *ShardName; AST(NAME(ShardName) KEY)
	char *ShardDisplayName; AST(NAME(ShardDisplayName))
	ClusterShardType ShardType; AST(NAME(ShardType))
	char *ControllerHostName; AST(NAME(ControllerHostName))
	int ControllerIP; AST(NAME(ControllerIP) IP)
	ClusterShardState State; AST(NAME(State))
	ClusterShardStatus *MostRecentStatus; AST(NAME(MostRecentStatus))
	NameValuePairList *LocalNameValuePairs; AST(NAME(LocalNameValuePairs) NO_NETSEND)
} ClusterShardSummary;
// The four fields are named as plain text here, so renaming one of them in the struct means
// changing this string too.
AUTO_STRUCT AST(FORMATSTRING("HTML_DEF_FIELDS_TO_SHOW = \"ShardName, ShardType, ControllerHostName, State\""));

// Root of the tree: shards, each with its latest status, then server types, then servers.
typedef struct Cluster_Overview {
	ClusterShardSummary **Shards; AST(NAME(Shards))
} Cluster_Overview;
AUTO_STRUCT;
