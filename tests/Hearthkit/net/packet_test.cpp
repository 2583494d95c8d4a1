// Packets without a link: little-endian bits, bytes and strings, and reads
// past the end.
#include "hk_test.h"

#include <string.h>

#include <vector>

#include "hk_asserthook.h"
#include "packet.h"

extern "C" void hearthkitDoAutoRuns(void);

TEST(Packet, WritesLittleEndianFieldsAndReadsThemBack)
{
	hearthkitDoAutoRuns();
	Packet *pak = pktCreateTemp(NULL);
	pktPutBits(pak, 8, 0x1FF);       // masked to 0xFF
	pktPutBits(pak, 32, 0x04030201);
	pktPutBits(pak, 26, 0xFFFFFFFF); // four bytes, masked
	pktPutString(pak, "hi");
	pktPutString(pak, NULL);
	pktPutBytes(pak, 3, "xyz");
	const uint8_t expect[] = {0xFF, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0x03, 'h', 'i', 0, 0, 'x', 'y', 'z'};
	ASSERT_EQ(pktGetSize(pak), (int)sizeof(expect));
	EXPECT_EQ(memcmp(pak->data, expect, sizeof(expect)), 0);
	EXPECT_EQ(pktGetBits(pak, 8), 0xFFu);
	EXPECT_EQ(pktGetBits(pak, 32), 0x04030201u);
	EXPECT_EQ(pktGetBits(pak, 26), 0x03FFFFFFu);
	EXPECT_STREQ(pktGetStringTemp(pak), "hi");
	EXPECT_STREQ(pktGetStringTemp(pak), "");
	EXPECT_EQ(memcmp(pktGetBytesTemp(pak, 3), "xyz", 3), 0);
	EXPECT_TRUE(pktEnd(pak));
	EXPECT_FALSE(pak->error_occurred);

	// Growth past the first capacity keeps what was written.
	std::vector<uint8_t> big(5000, 0xAB);
	pktPutBytes(pak, (int)big.size(), big.data());
	EXPECT_EQ(pktGetRemaining(pak), 5000);
	EXPECT_EQ(memcmp(pktGetBytesTemp(pak, 5000), big.data(), big.size()), 0);
	pktFree(&pak);
	EXPECT_EQ(pak, nullptr);
	pktFree(&pak);
}

TEST(Packet, ReadsPastTheEndSetTheFlagAndGiveEmptyValues)
{
	uint8_t bytes[] = {1, 2, 'a', 'b'};
	HkAssertRecorder rec;
	struct Case {
		const char *what;
		int read; // 0 bits 32, 1 bytes 5, 2 string without NUL, 3 temp bytes 5
	};
	const Case cases[] = {{"bits", 0}, {"bytes", 1}, {"string", 2}, {"temp bytes", 3}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Packet *pak = pktCreateWithData(bytes, sizeof(bytes));
		pak->idx = c.read == 2 ? 2 : 0;
		char out[8] = "keep";
		switch (c.read) {
		case 0: EXPECT_EQ(pktGetBits(pak, 32), 0x62610201u); EXPECT_EQ(pktGetBits(pak, 8), 0u); break;
		case 1: pktGetBytes(pak, 5, out); EXPECT_STREQ(out, "keep"); break;
		case 2: EXPECT_STREQ(pktGetStringTemp(pak), ""); break;
		case 3: EXPECT_EQ(pktGetBytesTemp(pak, 5), nullptr); break;
		}
		EXPECT_TRUE(pak->error_occurred);
		EXPECT_EQ(pak->idx, pak->size);
		EXPECT_TRUE(pktEnd(pak));
		EXPECT_FALSE(pktCheckRemaining(pak, 1));
		pktFree(&pak);
	}
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0); // no read-error assertion without the flag
	EXPECT_EQ(bytes[0], 1);                        // a caller's buffer is not freed
}
