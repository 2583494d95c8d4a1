// String sets on packets: round trip, the peer's count cap, a short packet.
#include "hk_test.h"

#include <string.h>

#include <set>
#include <string>

#include "earray.h"
#include "hk_asserthook.h"
#include "stringsetnet.h"

static std::set<std::string> keysOf(StashTable table)
{
	std::set<std::string> keys;
	StashTableIterator iter;
	StashElement element;
	stashGetIterator(table, &iter);
	while (stashGetNextElement(&iter, &element))
		keys.insert(stashElementGetStringKey(element));
	return keys;
}

class StringSetNetTest : public ::testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

TEST_F(StringSetNetTest, RoundTripKeepsEveryKey)
{
	const int sizes[] = {0, 1, 3, 200};
	for (int n : sizes) {
		StashTable sent = stashTableCreateWithStringKeys(4, StashDeepCopyKeys_ReleaseOnRemove);
		std::set<std::string> want;
		for (int i = 0; i < n; i++) {
			std::string key = "key" + std::to_string(i * 31);
			want.insert(key);
			stashAddPointer(sent, key.c_str(), NULL, false);
		}
		std::string longKey(300, 'L'); // cut to 255 bytes on receipt
		if (n == 3)
			stashAddPointer(sent, longKey.c_str(), NULL, false), want.insert(std::string(255, 'L'));
		Packet *pak = pktCreateTemp(NULL);
		stringSetSend(pak, sent);
		pktPutString(pak, "after");
		pktRewind(pak);
		// A mode that does not copy keys still gets keys of its own.
		StashTable got = stringSetReceive(pak, StashDefault);
		EXPECT_EQ(keysOf(got), want) << n;
		EXPECT_EQ(stashGetCount(got), (uint32_t)want.size());
		char tail[16];
		pktGetString(pak, tail, sizeof(tail));
		EXPECT_STREQ(tail, "after");
		EXPECT_FALSE(pak->error_occurred);
		stashTableDestroy(got);
		stashTableDestroy(sent);
		pktFree(&pak);
	}
}

TEST_F(StringSetNetTest, PeerCountsAreCappedAndShortPacketsStop)
{
	struct Case {
		uint32_t count; // as claimed by the peer
		int strings;    // actually present
		uint32_t keys;  // in the table received
		bool bad;       // the packet is marked bad
	};
	const Case cases[] = {
		{8192, 2, 2, true},        // at the cap: read until the packet runs out
		{8193, 8193, 0, true},     // above the cap: refused
		{0xffffffffu, 0, 0, true}, // absurd
		{5, 5, 5, false},
	};
	for (const Case &c : cases) {
		Packet *pak = pktCreateTemp(NULL);
		pktPutBitsPacked(pak, c.count);
		for (int i = 0; i < c.strings; i++)
			pktPutString(pak, ("s" + std::to_string(i)).c_str());
		pktRewind(pak);
		HkAssertRecorder rec;
		StashTable got = stringSetReceive(pak, StashDeepCopyKeys_ReleaseOnRemove);
		ASSERT_NE(got, nullptr);
		EXPECT_EQ(stashGetCount(got), c.keys) << c.count;
		EXPECT_EQ((bool)pak->error_occurred, c.bad) << c.count;
		stashTableDestroy(got);
		pktFree(&pak);
	}
}
