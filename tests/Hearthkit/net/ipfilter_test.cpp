// IP filter rules and group questions: blocks, ranges, single addresses,
// this host, group references (followed live, cycles cut), bad rule texts.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"
#include "hk_startup.h"
#include "ipfilter.h"
#include "sock.h"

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
	EXPECT_FALSE(ipfGroupExists("G"));
	EXPECT_FALSE(ipfAddFilter("", "10.0.0.1"));
}

TEST(IpFilter, GroupsAndTheTwoNamedOnes)
{
	ipfClearAllForTests();
	// Before any rule nothing is local or trusted.
	EXPECT_FALSE(ipfIsLocal(ip("10.1.1.1")));
	EXPECT_FALSE(ipfIsTrusted(ip("10.1.1.1")));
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

} // namespace
