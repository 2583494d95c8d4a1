// MAC address text and the EString form of the relative date.
#include "hk_test.h"

#include <string.h>
#include <time.h>

#include "RegistryReader.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "sock.h"
#include "utils.h"
#include "utils_opt.h"

TEST(UtilsOpt, MacAddressText)
{
	HkAssertRecorder rec;
	struct Case {
		const char *text;
		int64_t value;
	} cases[] = {
		{"00:1a:2B:3c:4d:5e", 0x001A2B3C4D5ELL},
		{"00-1A-2B-3C-4D-5E", 0x001A2B3C4D5ELL},
		{"001a.2b3c.4d5e", 0x001A2B3C4D5ELL},
		{"f", 0xF},
		{"", 0},
		{"zz:yy", 0},
		{"ffffffffffffffff", -1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(macAddressStringToInt64(c.text), c.value) << c.text;
	EXPECT_EQ(rec.count(), 0);

	// Seventeen digits: the last sixteen are kept, and the alert is raised.
	EXPECT_EQ(macAddressStringToInt64("1:23:45:67:89:ab:cd:ef:01"), (int64_t)0x23456789ABCDEF01LL);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_NE(strstr(rec.last().text, "Mac address string 1:23:45:67:89:ab:cd:ef:01 is too long, losing precision "
									  "while converting to int"),
		nullptr)
		<< rec.last().text;
}

TEST(UtilsOpt, RelativeDateAppendsToAnEString)
{
	char *estr = NULL;
	estrCopy2(&estr, "seen: ");
	timeToRelativeString((int32_t)time(NULL), &estr);
	EXPECT_EQ(strncmp(estr, "seen: Today, ", 13), 0) << estr;
	estrCopy2(&estr, "x");
	timeToRelativeString(-1, &estr);
	EXPECT_STREQ(estr, "xINVALID");
	estrDestroy(&estr);
}

static bool isUpperHex64(const char *s)
{
	if (strlen(s) != 64)
		return false;
	for (const char *p = s; *p; p++)
		if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F')))
			return false;
	return true;
}

TEST(UtilsOpt, MachineIdIsMadeOnceAndKeptInTheRegistry)
{
	char a[65], b[65], small[64];
	EXPECT_TRUE(isUpperHex64(generateMachineId(a, sizeof(a)))) << a;
	EXPECT_TRUE(isUpperHex64(generateMachineId(b, sizeof(b)))) << b;
	EXPECT_STRNE(a, b) << "a secure random number goes into every id";
	EXPECT_STREQ(generateMachineId(small, sizeof(small)), "") << "too small for 64 digits";

	// A fresh machine: no stored id, so one is made and stored.
	regSetStringForApp("Core", "machineid", "");
	const char *id = getMachineId();
	ASSERT_TRUE(isUpperHex64(id)) << id;
	char stored[256];
	regGetStringForApp("Core", "machineid", "", stored, sizeof(stored));
	EXPECT_STREQ(stored, id);
	regSetStringForApp("Core", "machineid", "changed elsewhere");
	EXPECT_EQ(getMachineId(), id) << "cached for the process";
	EXPECT_TRUE(isUpperHex64(getMachineId()));
}

TEST(UtilsOpt, CoreAffinityGoesToTheSocketsLayer)
{
	regSetIntForApp("Core", "Affinity", 0x0100007F);
	EXPECT_EQ(getCoreAffinity(), 0x0100007F);
	EXPECT_EQ(sockGetIpAffinity(), 0x0100007Fu);
	regSetIntForApp("Core", "Affinity", 5);
	EXPECT_EQ(getCoreAffinity(), 0x0100007F) << "read once";
	setCoreAffinity(0x0200000A);
	EXPECT_EQ(getCoreAffinity(), 0x0200000A);
	EXPECT_EQ(sockGetIpAffinity(), 0x0200000Au);
	EXPECT_EQ(regGetIntForApp("Core", "Affinity", -1), 0x0200000A);
	setCoreAffinity(0);
}
