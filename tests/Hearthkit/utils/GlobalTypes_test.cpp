// Registered type names both ways.
#include "GlobalTypes.h"
#include "hk_test.h"

// Checks the lookup between GlobalType values and their names in both directions, including letter
// case, unknown names and values without a name.
TEST(GlobalTypes, NamesBothWays)
{
	struct Case {
		GlobalType type;
		const char *name;
	} cases[] = {
		{GLOBALTYPE_OBJECTDB, "ObjectDB"},
		{GLOBALTYPE_GAMESERVER, "GameServer"},
		{GLOBALTYPE_CONTINUOUSBUILDER, "ContinuousBuilder"},
		{GLOBALTYPE_ACCOUNTSERVER_VIRTUALCURRENCY, "AccountServere_VirtualCurrency"},
		{GLOBALTYPE_CONSOLEPROXYSERVER, "ConsoleProxyServer"},
	};
	for (const Case &c : cases) {
		EXPECT_STREQ(GlobalTypeToName(c.type), c.name);
		EXPECT_EQ(NameToGlobalType(c.name), c.type) << c.name;
	}
	EXPECT_EQ(NameToGlobalType("gameserver"), GLOBALTYPE_GAMESERVER);
	EXPECT_EQ(NameToGlobalType("GAMESERVER"), GLOBALTYPE_GAMESERVER);
	// "InvalidType" is what the reverse lookup prints for a bad value, yet it is not itself a
	// name: it gives GLOBALTYPE_NONE. "Game" and "GameServers" show that a prefix or a longer word
	// does not match.
	for (const char *unknown : {"", "InvalidType", "GameServers", "Game", "NoSuchServer"})
		EXPECT_EQ(NameToGlobalType(unknown), GLOBALTYPE_NONE) << unknown;
	EXPECT_EQ(NameToGlobalType(nullptr), GLOBALTYPE_NONE);
	EXPECT_STREQ(GlobalTypeToName(GLOBALTYPE_NONE), "InvalidType");
	EXPECT_STREQ(GlobalTypeToName((GlobalType)151), "InvalidType");
	EXPECT_STREQ(GlobalTypeToName((GlobalType)-3), "InvalidType");
	// These values give an empty string, unlike 151 and -3 above, which give "InvalidType".
	for (GlobalType unnamed : {GLOBALTYPE_TIVVODLL, GLOBALTYPE_XBOXPATCHER, GLOBALTYPE_LAST, (GlobalType)38})
		EXPECT_STREQ(GlobalTypeToName(unnamed), "");
}
