// Version-4 UUIDs: the text pattern over many draws, no repeats.
#include "hk_test.h"

#include <set>
#include <string>
#include <string.h>

#include "memtrack.h"
#include "uuid.h"

// Draws 5000 UUIDs and checks each one's version and variant bits, its long and short text and
// that no text repeats, then formats one fixed set of bytes whose text is known.
static bool isLowerHex(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(Uuid, TextPatternOverManyDrawsWithoutRepeats)
{
	std::set<std::string> seen;
	std::set<uint32_t> firstWords;
	for (int i = 0; i < 5000; i++) {
		Uuid *u = uuidGenerate();
		ASSERT_NE(u, nullptr);
		EXPECT_EQ(u->version, 4);
		// The high half of byte 6 is the version and the top two bits of byte 8 are the variant.
		// In the text they open the third and fourth groups, at index 14 and 19, and variant bits
		// 10 leave only 8, 9, a or b there.
		EXPECT_EQ(u->bytes[6] & 0xF0, 0x40);
		EXPECT_EQ(u->bytes[8] & 0xC0, 0x80);
		char text[40];
		EXPECT_EQ(uuidToString(u, text, sizeof(text)), text);
		ASSERT_EQ(strlen(text), 36u) << text;
		for (int k = 0; k < 36; k++) {
			if (k == 8 || k == 13 || k == 18 || k == 23) {
				EXPECT_EQ(text[k], '-') << text;
			} else {
				EXPECT_TRUE(isLowerHex(text[k])) << text;
			}
		}
		EXPECT_EQ(text[14], '4') << text;
		EXPECT_NE(strchr("89ab", text[19]), nullptr) << text;
		EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;

		char shortText[16];
		uuidToShortString(u, shortText, sizeof(shortText));
		EXPECT_EQ(std::string(shortText), std::string(text, 8));
		memTrackFree(u, MEMTRACK_BLOCK_ORDINARY);
	}
	for (int i = 0; i < 64; i++)
		firstWords.insert(uuidRandomU32());
	EXPECT_GT(firstWords.size(), 60u);
}

TEST(Uuid, TextOfKnownBytes)
{
	Uuid u = {4, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
	char text[40];
	EXPECT_STREQ(uuidToString(&u, text, sizeof(text)), "00112233-4455-4677-8899-aabbccddeeff");
	EXPECT_STREQ(uuidToShortString(&u, text, sizeof(text)), "00112233");
}
