// The application's global type and the registered type names (see
// GlobalTypes.h).
#include "GlobalTypes.h"
#include "autorun.h"

// Keeps the program's own type number and translates type numbers to names and back. The name
// table is indexed directly by type number, so a row's position is its number and an empty text
// marks a number without a name. Lookups by number check the range before indexing, while the
// lookup by name scans the rows and ignores ASCII case. The functions at the end give fixed
// default answers about the application.
AUTO_MEMBUDGET("GameSystems");

// Reads as GLOBALTYPE_NONE until SetAppGlobalType is called; a later call simply replaces the
// value.
static GlobalType sAppGlobalType = GLOBALTYPE_NONE;

GlobalType GetAppGlobalType(void) { return sAppGlobalType; }
void SetAppGlobalType(GlobalType type) { sAppGlobalType = type; }

// clang-format off
static const char *const sGlobalTypeNames[GLOBALTYPE_MAXTYPES] = {
	"InvalidType", // 0
	"ObjectDB", // 1
	"CloneObjectDB", // 2
	"TransactionServer", // 3
	"Launcher", // 4
	"LogServer", // 5
	"Client", // 6
	"Controller", // 7
	"AppServer", // 8
	"ControllerTracker", // 9
	"MapManager", // 10
	"Multiplexer", // 11
	"Korvel", // 12
	"GameServer", // 13
	"TeamServer", // 14
	"GuildServer", // 15
	"ChatServer", // 16
	"LoginServer", // 17
	"Entity", // 18
	"EntityPlayer", // 19
	"EntityCritter", // 20
	"EntitySavedPet", // 21
	"EntityPuppet", // 22
	"Team", // 23
	"Guild", // 24
	"TestGameServer", // 25
	"ErrorTracker", // 26
	"ClientController", // 27
	"LogParser", // 28
	"ArbitraryProcess", // 29
	"TicketTracker", // 30
	"ErrorTrackerEntry", // 31
	"ErrorTrackerEntry_Last", // 32
	"TicketEntry", // 33
	"AccountServer", // 34
	"Account", // 35
	"TicketTrackerUser", // 36
	"TicketUserGroup", // 37
	"", // 38
	"", // 39
	"ChatChannel", // 40
	"ChatUser", // 41
	"HeadShotServer", // 42
	"Machine", // 43
	"WebRequestServer", // 44
	"ContinuousBuilder", // 45
	"PatchServer", // 46
	"AuctionServer", // 47
	"AuctionLot", // 48
	"QueueServer", // 49
	"UGCSearchManager", // 50
	"PrefStore", // 51
	"TestClientServer", // 52
	"AccountProxyServer", // 53
	"AccountProxyServerLocks", // 54
	"AccountServerLocks", // 55
	"AccountServerSubscription", // 56
	"AccountServerInternalSubscription", // 57
	"AccountServerProduct", // 58
	"QueueInfo", // 59
	"EntityDescriptor", // 60
	"", // 61
	"AccountServerGlobalData", // 62
	"GatewayLoginLauncher", // 63
	"ClusterController", // 64
	"UGCDataManager", // 65
	"Deprecated_AA", // 66
	"GameAccountData", // 67
	"AccountServerPurchaseLog", // 68
	"DiaryServer", // 69
	"PlayerDiary", // 70
	"DiaryEntryBucket", // 71
	"ObjectDB_Merger", // 72
	"GlobalChatServer", // 73
	"ShardVariableContainer", // 74
	"ResourceDB", // 75
	"TestServer", // 76
	"", // 77
	"", // 78
	"", // 79
	"", // 80
	"AccountServerDiscount", // 81
	"TestingContainer", // 82
	"JobManager", // 83
	"TestClient", // 84
	"ClientBinner", // 85
	"ServerBinner", // 86
	"BcnMasterServer", // 87
	"BcnSubServer", // 88
	"BcnClientBrennock", // 89
	"UgcProject", // 90
	"LeaderboardServer", // 91
	"LeaderboardIntervalStat", // 92
	"LeaderboardCachedEntity", // 93
	"VirtualShard", // 94
	"VeldaneMon", // 95
	"PersistedStore", // 96
	"PatchServerPatchDb", // 97
	"PatchServerDirEntry", // 98
	"PatchServerCheckin", // 99
	"PatchServerNamedView", // 100
	"AccountServerKeyValueChain", // 101
	"AccountServerLogBatch", // 102
	"AccountStub", // 103
	"ChatRelay", // 104
	"UgcProjectSeries", // 105
	"EntitySharedBank", // 106
	"All", // 107
	"CurrencyExchange", // 108
	"EntityProjectile", // 109
	"Procedural", // 110
	"EntityGuildBank", // 111
	"CBMonitor", // 112
	"AmberlineAccountBatch", // 113
	"LoginHammer", // 114
	"NotesServer", // 115
	"CloneOfClone", // 116
	"EventContainer", // 117
	"TestSuite", // 118
	"GetVrml", // 119
	"GatewayServer", // 120
	"GroupProjectContainer", // 121
	"GroupProjectContainerGuild", // 122
	"GroupProjectServer", // 123
	"AccountServer_TransactionLog", // 124
	"TextureServer", // 125
	"UGCAccount", // 126
	"AccountServere_VirtualCurrency", // 127
	"GroupProjectContainerPlayer", // 128
	"ChatShard", // 129
	"ChatCluster", // 130
	"DeepSpaceServer", // 131
	"AuctionPriceHistories", // 132
	"CurrencyExchangeServer", // 133
	"ShardMerge", // 134
	"MachineStatus", // 135
	"Talbrix", // 136
	"GameLogReporter", // 137
	"Helixon", // 138
	"RevisionFinder", // 139
	"GatewayGameData", // 140
	"AuditAnalyzer", // 141
	"AuditServer", // 142
	"AuditEvent", // 143
	"MirrorDumpSend", // 144
	"AntiAddictionContainer", // 145
	"MachineMonitor", // 146
	"EntityDestructible", // 147
	"LeaderboardEntity", // 148
	"ConsoleProxyServer", // 149
	"", // 150
};
// clang-format on

const char *GlobalTypeToName(GlobalType type)
{
	// The casts make the test a signed one, so a negative value is rejected before it can index
	// the table. Zero is answered here too, with the same text as its row.
	if ((int)type <= 0 || (int)type >= GLOBALTYPE_MAXTYPES)
		return "InvalidType";
	// An unnamed number inside the range gives an empty text, not "InvalidType": 13 gives
	// "GameServer", 61 gives "". Callers that print the name must expect both forms.
	return sGlobalTypeNames[type];
}

// Types with a short code are answered by the switch; the others fall back to their full name. So
// 19 gives "P", while 18 has no code and gives "Entity". The case numbers are row positions in the
// name table and must stay in step with it.
const char *GlobalTypeToShortName(GlobalType type)
{
	switch ((int)type) {
	case 13: return "G";
	case 19: return "P";
	case 20: return "C";
	case 21: return "S";
	case 22: return "U";
	case 87: return "MS";
	case 88: return "RS";
	case 89: return "BS";
	case 109: return "Pr";
	default: break;
	}
	// Zero passes this test and gets its "InvalidType" from GlobalTypeToName.
	if ((int)type < 0 || (int)type >= GLOBALTYPE_MAXTYPES)
		return "InvalidType";
	return GlobalTypeToName(type);
}

// Walks both texts in step and folds only A to Z, so the result does not depend on the locale and
// bytes above 127 must match exactly. Both pointers must be non-null.
static int asciiEqualNoCase(const char *a, const char *b)
{
	for (;; a++, b++) {
		unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
		if (x >= 'A' && x <= 'Z')
			x += 'a' - 'A';
		if (y >= 'A' && y <= 'Z')
			y += 'a' - 'A';
		// Texts of different length end here: "Team" against "TeamServer" compares the terminator
		// with 's' and fails.
		if (x != y)
			return 0;
		if (!x)
			return 1;
	}
}

// Linear search that returns the row index as the type, so "gameserver" gives 13. Only full names
// match; the short codes of GlobalTypeToShortName are not accepted.
GlobalType NameToGlobalType(const char *name)
{
	if (!name || !*name)
		return GLOBALTYPE_NONE;
	// Starts at 1 because row 0 stands for no type. Unnamed rows are skipped, and if two rows held
	// the same name, the lower number would win.
	for (int i = 1; i < GLOBALTYPE_MAXTYPES; i++)
		if (sGlobalTypeNames[i][0] && asciiEqualNoCase(sGlobalTypeNames[i], name))
			return (GlobalType)i;
	// An unknown name gives the same result as a null or empty one, so callers cannot tell these
	// cases apart.
	return GLOBALTYPE_NONE;
}

// The numeric ID here and the text ID below express the same value and should change together.
U32 DEFAULT_LATELINK_GetAppGlobalID(void) { return 1; }
// Points to a string literal, so it must be neither written to nor freed.
void *DEFAULT_LATELINK_GetAppIDStr(void) { return (void *)"1"; }
bool DEFAULT_LATELINK_IsAppServerBasedType(void) { return false; }
bool DEFAULT_LATELINK_IsGameServerBasedType(void) { return false; }
// Does nothing, so where this default is in effect the values that GlobalConfigInit set just
// before the call stay as they are.
void DEFAULT_LATELINK_ProdSpecificGlobalConfigSetup(void) {}
const char *GetShortProductName(void) { return "CO"; }
