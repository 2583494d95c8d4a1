// Chat links: creation (trimmed, bracketed texts; player links found in the
// message) and the round trip of chat data and single links through their
// text form.
#include "hk_autoruns.h"
#include "hk_test.h"

#include <string.h>

#include "ChatData.h"
#include "ChatData_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "structcompare.h"
#include "structmemory.h"
#include "textparser.h"

// Builds links with the chat creators, checks the fields they fill, then sends whole chat data and
// one single link through encode and decode. The first test covers creation alone; the second uses
// the same creators to make the data it encodes and compares the result field by field with
// StructCompare. A structure that a test receives or creates is also destroyed by that test.
TEST(ChatData, LinksAreTrimmedAndPlayerLinksPointAtTheFirstHandle)
{
	ChatLink *item = chatLinkCreate(kChatLinkType_Item, "sword_01", "  Old Sword \t");
	EXPECT_STREQ(item->Text, "[Old Sword]");
	EXPECT_STREQ(item->Key, "sword_01");
	EXPECT_EQ(item->Type, kChatLinkType_Item);
	StructDestroy(parse_ChatLink, item);

	// Start is a zero-based offset into the message. In "hi @bob and @bob again" the handle stands
	// at 3 and again at 12, and 3 is the one expected.
	const struct {
		const char *message, *handle;
		int start; // -1: no link
	} cases[] = {
		{"hi @bob and @bob again", "@bob", 3},
		{"hi bob", "bob", -1},         // a handle without an at sign
		{"hi @ann", "@bob", -1},       // not in the message
		{"hi @BOB", "@bob", -1},       // the search keeps case
		{"", "@bob", -1},
	};
	for (const auto &c : cases) {
		ChatLinkInfo *info = chatLinkInfoCreatePlayer(c.message, c.handle, 1, 0);
		// NULL is the right answer for these cases, so the loop moves on before anything reads or
		// destroys info.
		if (c.start < 0) {
			EXPECT_EQ(info, nullptr) << c.message;
			continue;
		}
		ASSERT_TRUE(info) << c.message;
		EXPECT_EQ(info->Start, c.start);
		// The at sign counts too, so "@bob" has length 4.
		EXPECT_EQ(info->Length, (int)strlen(c.handle));
		EXPECT_STREQ(info->Link->Text, c.handle) << "no brackets on a player's name";
		EXPECT_EQ(info->Link->Type, kChatLinkType_PlayerHandle);
		EXPECT_EQ(info->Link->IsGM, 1u);
		EXPECT_EQ(info->Link->IsDev, 0u);
		StructDestroy(parse_ChatLinkInfo, info);
	}
	EXPECT_EQ(chatDataCreateForPlayerLink("nobody here", "@bob", 0, 0), nullptr);
}

// What is written reads back equal, the two flag bits each on their own;
// an empty text fails without touching the output.
TEST(ChatData, EncodeAndDecodeRoundTrip)
{
	const struct {
		int gm, dev;
	} flags[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
	for (const auto &f : flags) {
		ChatData *data = chatDataCreateForPlayerLink("wave to @kim!", "@kim", f.gm, f.dev);
		ASSERT_TRUE(data);
		// Emote, the nested bubble and a second link are added by hand, because the creator was
		// only asked for the player link.
		data->Emote = 7;
		data->BubbleData = (ChatBubbleData *)StructCreate(parse_ChatBubbleData);
		data->BubbleData->Duration = 2.5f;
		data->BubbleData->BubbleStyle = StructAllocString("Shout");
		eaPush(&data->LinkInfos, (ChatLinkInfo *)StructCreate(parse_ChatLinkInfo));
		data->LinkInfos[1]->Link = chatLinkCreate(kChatLinkType_PowerDef, "fireball", "Fireball");
		char *text = NULL;
		ASSERT_TRUE(ChatData_Encode(&text, data));
		ChatData *back = (ChatData *)StructCreate(parse_ChatData);
		ASSERT_TRUE(ChatData_Decode(text, back)) << text;
		EXPECT_EQ(StructCompare(parse_ChatData, data, back, 0, 0, 0), 0) << text;
		ASSERT_EQ(eaSize(&back->LinkInfos), 2);
		EXPECT_EQ(back->LinkInfos[0]->Link->IsGM, (uint32_t)f.gm);
		EXPECT_EQ(back->LinkInfos[0]->Link->IsDev, (uint32_t)f.dev);
		EXPECT_STREQ(back->LinkInfos[1]->Link->Text, "[Fireball]");

		// This link is borrowed from back, so back has to live until the comparison below is done.
		ChatLink *link = back->LinkInfos[1]->Link;
		// The string that held the whole chat data is reused here and must now decode as one link.
		ASSERT_TRUE(ChatLink_Encode(&text, link));
		ChatLink *one = (ChatLink *)StructCreate(parse_ChatLink);
		ASSERT_TRUE(ChatData_DecodeLink(text, one)) << text;
		EXPECT_EQ(StructCompare(parse_ChatLink, link, one, 0, 0, 0), 0) << text;
		StructDestroy(parse_ChatLink, one);
		StructDestroy(parse_ChatData, back);
		StructDestroy(parse_ChatData, data);
		estrDestroy(&text);
	}
	// Emote 3 is a marker: a decoder that cleared its output before finding the text empty would
	// lose it.
	ChatData *untouched = (ChatData *)StructCreate(parse_ChatData);
	untouched->Emote = 3;
	EXPECT_EQ(ChatData_Decode("", untouched), 0);
	EXPECT_EQ(ChatData_Decode(NULL, untouched), 0);
	EXPECT_EQ(untouched->Emote, 3);
	char *none = NULL;
	EXPECT_EQ(ChatData_Encode(&none, NULL), 0);
	StructDestroy(parse_ChatData, untouched);
}
