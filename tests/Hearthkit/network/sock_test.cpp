// Address texts of the sockets layer.
#include "hk_test.h"

#include <string>

#include "sock.h"

TEST(SockAddressText, DottedTextsBothWays)
{
	// clang-format off
	struct { const char *text; uint32_t ip; } cases[] = {
		{ "127.0.0.1", 0x0100007Fu }, { "0.0.0.0", 0 }, { "255.255.255.255", 0xFFFFFFFFu },
		{ "10.0.200.7", 0x07C8000Au }, { "1.2.3.4", 0x04030201u },
	};
	// clang-format on
	for (const auto &c : cases) {
		EXPECT_EQ(ipFromString(c.text), c.ip) << c.text;
		EXPECT_STREQ(makeIpStr(c.ip), c.text);
	}
	// Malformed addresses and texts that cannot name a host are not looked up.
	for (const char *bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "01234.1.1.1", "a b", "", "1.2.3.4 "})
		EXPECT_EQ(ipFromString(bad), 0u) << bad;
	EXPECT_EQ(ipFromString(nullptr), 0u);
	EXPECT_EQ(ipFromString("localhost"), 0x0100007Fu);
}

TEST(SockAddressText, ThirtyTwoTextsStayValid)
{
	const char *texts[32];
	for (uint32_t i = 0; i < 32; i++)
		texts[i] = makeIpStr(i << 24);
	for (uint32_t i = 0; i < 32; i++)
		EXPECT_EQ(std::string(texts[i]), "0.0.0." + std::to_string(i));
}
