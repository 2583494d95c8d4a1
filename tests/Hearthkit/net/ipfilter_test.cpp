// IP filter rules and group questions: blocks, ranges, single addresses,
// this host, group references (followed live, cycles cut), bad rule texts.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"
#include "hk_printcapture.h"
#include "hk_tempfiles.h"
#include "ipfilter.h"
#include "sock.h"
#include "timing.h"

#include <string>

// Checks which addresses belong to which filter groups, first with rules added by code, then with
// rules loaded from a file. The filter state is global, so tests clear it around their work, and
// the FilterFile fixture also restores the global path of the filter file. Load messages and test
// commands are checked through a print hook that fills gPrinted. The start-up routines run once
// before the tests.
extern "C" void hearthkitDoAutoRuns(void);

// The field tables need the whole start-up.
struct StartUp : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

namespace {

uint32_t ip(const char *dotted) { return ipFromDotted(dotted); }

TEST(IpFilter, RulesMatchTheirAddresses)
{
	struct Case {
		const char *rule;
		const char *address;
		bool in;
	} cases[] = {
		{"10.0.0.0/8", "10.255.0.1", true},
		{"10.0.0.0/8", "11.0.0.1", false},
		{"10.1.2.3/40", "10.1.2.3", true}, // a prefix above 32 acts as 32
		{"10.1.2.3/40", "10.1.2.4", false},
		{"1.2.3.4/0", "200.1.1.1", true},  // prefix 0: every address
		{"192.168.7.9/16", "192.168.200.1", true}, // the base is masked
		{"10.0.0.5-10.0.0.9", "10.0.0.5", true},
		{"10.0.0.5 - 10.0.0.9", "10.0.0.9", true},
		{"10.0.0.5-10.0.0.9", "10.0.0.10", false},
		{"10.0.0.5-10.0.0.9", "10.0.0.4", false},
		{"172.20.1.1", "172.20.1.1", true},
		{"172.20.1.1", "172.20.1.2", false},
		{"localhost", "127.0.0.1", true},
		{"LocalHost", "127.0.0.1", true},
		{"127.0.0.1", "127.0.0.1", true},
	};
	for (const Case &c : cases) {
		// Each row starts from an empty filter, otherwise a rule left by an earlier row could
		// supply the match.
		ipfClearAllForTests();
		ASSERT_TRUE(ipfAddFilter("G", c.rule)) << c.rule;
		EXPECT_EQ(ipfIsInGroup("G", ip(c.address)) != 0, c.in) << c.rule << " " << c.address;
		EXPECT_EQ(ipfIsInGroupStr("G", c.address) != 0, c.in) << c.rule << " " << c.address;
	}
	ipfClearAllForTests();
}

TEST(IpFilter, BadRuleTextsGiveNoRule)
{
	ipfClearAllForTests();
	for (const char *bad : {"@", "@  ", "10.0.0.1-", "10.0.0.0/", "10.0.0.1 - "})
		EXPECT_FALSE(ipfAddFilter("G", bad)) << bad;
	// A refused rule must not leave an empty group behind.
	EXPECT_FALSE(ipfGroupExists("G"));
	EXPECT_FALSE(ipfAddFilter("", "10.0.0.1"));
}

TEST(IpFilter, GroupsAndTheTwoNamedOnes)
{
	ipfClearAllForTests();
	// Before any rule nothing is local or trusted.
	EXPECT_FALSE(ipfIsLocal(ip("10.1.1.1")));
	EXPECT_FALSE(ipfIsTrusted(ip("10.1.1.1")));
	// The reference is accepted although no rule for "Local" exists yet; it is followed when a
	// question is asked, not when the rule is added.
	ASSERT_TRUE(ipfAddFilter("Trusted", "@Local"));
	ASSERT_TRUE(ipfAddFilter("Local", "10.0.0.0/8"));
	EXPECT_TRUE(ipfIsTrusted(ip("10.1.1.1")));
	EXPECT_FALSE(ipfIsTrusted(ip("11.1.1.1")));
	// "@Local" follows later changes of "Local".
	ASSERT_TRUE(ipfAddFilter("Local", "11.0.0.0/8"));
	EXPECT_TRUE(ipfIsTrusted(ip("11.1.1.1")));
	EXPECT_TRUE(ipfIsLocalStr("11.2.2.2"));
	EXPECT_TRUE(ipfIsTrustedStr("10.9.9.9"));
	// Address 0 and missing groups.
	EXPECT_FALSE(ipfIsTrusted(0));
	EXPECT_FALSE(ipfIsInGroup("Nobody", ip("10.1.1.1")));
	EXPECT_TRUE(ipfGroupExists("local")); // names without regard to case
	// A cycle of group rules ends.
	ASSERT_TRUE(ipfAddFilter("A", "@B"));
	ASSERT_TRUE(ipfAddFilter("B", "@A"));
	ASSERT_TRUE(ipfAddFilter("B", "@Local"));
	EXPECT_FALSE(ipfIsInGroup("A", ip("99.1.1.1")));
	EXPECT_TRUE(ipfIsInGroup("A", ip("10.1.1.1")));
	ipfClearAllForTests();
}

// Loads text as the filter file; returns what the load printed.
std::string reloadFrom(const std::string &path, const char *text)
{
	// A null text writes no file, which lets a caller test a path that does not exist.
	if (text) {
		EXPECT_TRUE(hkWriteBytes(path, text));
	}
	// This changes the global path and leaves it changed, so the function belongs in tests whose
	// fixture puts it back.
	strcpy(ipfFile, path.c_str());
	gPrinted.clear();
	// The hook is in place only during the reload, so the returned text holds what the load
	// printed and nothing from the test itself.
	printfSetHook(capturePrint);
	ipfReload();
	printfSetHook(nullptr);
	return gPrinted;
}

struct FilterFile : testing::Test {
	std::string dir = hkTestFolder("ipf");
	char saved[260];
	void SetUp() override
	{
		// The path is saved before a test can change it, and the rules are cleared so that each
		// test starts with none.
		strcpy(saved, ipfFile);
		ipfClearAllForTests();
	}
	void TearDown() override
	{
		strcpy(ipfFile, saved);
		ipfClearAllForTests();
		// The folder is emptied first because Windows removes only empty directories.
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
};

TEST_F(FilterFile, AMissingFileGivesTheDefaultsAndSkipped)
{
	std::string out = reloadFrom(dir + "none.txt", nullptr);
	EXPECT_NE(out.find("Loading IP Filters from "), std::string::npos) << out;
	EXPECT_NE(out.find("Skipped."), std::string::npos) << out;
	for (const char *local : {"10.200.1.1", "172.16.0.1", "172.31.255.254", "192.168.44.4", "127.0.0.1"})
		EXPECT_TRUE(ipfIsLocalStr(local)) << local;
	for (const char *remote : {"172.32.0.1", "11.0.0.1", "192.169.0.1"})
		EXPECT_FALSE(ipfIsLocalStr(remote)) << remote;
	// "Trusted" is "@Local".
	EXPECT_TRUE(ipfIsTrustedStr("10.1.2.3"));
	EXPECT_FALSE(ipfIsTrustedStr("8.8.8.8"));
}

TEST_F(FilterFile, FileRulesGroupsFlagsAndReloads)
{
	ASSERT_TRUE(ipfAddFilter("Trusted", "8.8.4.4")); // added by code: survives reloads
	std::string out = reloadFrom(dir + "f.txt",
		"LocalIPs 44.0.0.0/8\n"
		"TrustedIPs 5.5.5.5\n"
		"TrustedIPs \"@Admins\"\n"
		"RestrictLocalIPs 1\n"
		"NoDefaultLocalIPs 1\n"
		"Group Admins\n{\n\tIP \"9.9.9.1-9.9.9.3\"\n\tIP \"@Ring\"\n}\n"
		"Group Ring\n{\n\tIP \"@Admins\"\n\tIP 7.7.7.7\n}\n");
	// The seven are one LocalIPs line, two TrustedIPs lines and two IP lines in each of the two
	// groups. The rule added by code is not in the count.
	EXPECT_NE(out.find("7 Rules [LocalRestricted] [NoDefaultLocalIps]."), std::string::npos) << out;
	struct {
		const char *address;
		bool local, trusted, admin;
	} rows[] = {
		{"44.1.2.3", true, false, false},  // restricted: Local is not trusted
		{"10.0.0.1", false, false, false}, // no default ranges
		{"5.5.5.5", false, true, false},
		{"9.9.9.3", false, true, true},
		{"9.9.9.4", false, false, false},
		{"7.7.7.7", false, true, true},    // through the Admins/Ring cycle
		{"8.8.4.4", false, true, false},
		{"6.6.6.6", false, false, false},  // the cycle ends without a match
	};
	for (const auto &r : rows) {
		EXPECT_EQ(ipfIsLocalStr(r.address) != 0, r.local) << r.address;
		EXPECT_EQ(ipfIsTrustedStr(r.address) != 0, r.trusted) << r.address;
		// The group is asked for in lower case although the file writes it with a capital.
		EXPECT_EQ(ipfIsInGroupStr("admins", r.address) != 0, r.admin) << r.address;
	}
	// A reload replaces the file's rules; the rule added by code stays.
	out = reloadFrom(dir + "f.txt", "TrustedIPs 3.3.3.3\n");
	EXPECT_NE(out.find("1 Rule [LocalTrusted] [DefaultLocalIps]."), std::string::npos) << out;
	EXPECT_FALSE(ipfIsTrustedStr("5.5.5.5"));
	EXPECT_FALSE(ipfIsInGroupStr("Admins", "9.9.9.1"));
	EXPECT_TRUE(ipfGroupExists("Admins")); // groups stay, emptied
	EXPECT_TRUE(ipfIsTrustedStr("3.3.3.3"));
	EXPECT_TRUE(ipfIsTrustedStr("8.8.4.4"));
	// This default range was switched off by the first file; it is trusted again because both the
	// default ranges and the trust in Local are back.
	EXPECT_TRUE(ipfIsTrustedStr("192.168.1.1"));
}

TEST_F(FilterFile, TestCommandsPrintTheirLines)
{
	reloadFrom(dir + "g.txt", "Group Ops\n{\n\tIP 10.5.0.0/16\n}\n");
	struct {
		void (*command)(const char *);
		const char *address;
		const char *line;
	} rows[] = {
		{ipfTest, "10.5.1.1", "IP String [10.5.1.1]: [Local] [Trusted]\n"},
		{ipfTest, "8.8.8.8", "IP String [8.8.8.8]: [Remote] [Untrusted]\n"},
		{ipfTestGroup, "10.5.1.1", "IP String [10.5.1.1]: [Ops] [Trusted] [Local]\n"},
		{ipfTestGroup, "8.8.8.8", "IP String [8.8.8.8]: No matching groups\n"},
	};
	for (const auto &r : rows) {
		// The buffer is emptied for each row, since the comparison is with the whole text and not
		// a part of it.
		gPrinted.clear();
		printfSetHook(capturePrint);
		r.command(r.address);
		printfSetHook(nullptr);
		EXPECT_EQ(gPrinted, r.line);
	}
}

} // namespace
