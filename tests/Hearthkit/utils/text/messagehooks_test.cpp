// The core's message table: filled by the message layer at start-up, so the
// core's calls give the message layer's texts; with the table cleared, the
// untranslated forms.
#include "hk_test.h"

#include "Message.h"
#include "earray.h"
#include "estring.h"
#include "messagehooks.h"

namespace {

struct EarrayEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// Static initialization registers the environment before the tests run, and googletest takes
// ownership of it, so nothing here deletes it.
const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new EarrayEnv);

TEST(MessageHooks, InstalledAtStartUpAndFormatLikeTheMessageLayer)
{
	ASSERT_TRUE(hkMessageHooks.translateMessage && hkMessageHooks.translateMessageKey && hkMessageHooks.addMessageKeyDefault
		&& hkMessageHooks.formatMessageKeyDefaultV && hkMessageHooks.translateMessageKeyDefault);
	msgAddMessageKeyDefault("MsgHooks_Greeting", "Hello {Who}, {Count} new {Unknown}.");
	char *ours = nullptr, *theirs = nullptr;
	// Arguments come as name, type letter, value: 's' goes with a string, 'd' with an int. A null
	// name ends the list, and the cast makes it pointer-sized in the variadic call. {Unknown} has
	// no argument on purpose, to show what an unmatched token becomes.
	msgFormatMessageKey(LANGUAGE_ENGLISH, &ours, "MsgHooks_Greeting", "Who", 's', "Ann", "Count", 'd', 3, (const char *)nullptr);
	langFormatMessageKey(LANGUAGE_ENGLISH, &theirs, "MsgHooks_Greeting", "Who", 's', "Ann", "Count", 'd', 3, (const char *)nullptr);
	EXPECT_STREQ(ours, theirs);
	EXPECT_STREQ(ours, "Hello Ann, 3 new {Unknown Token Unknown}.");
	estrClear(&ours);
	// No text is filed under this key, so the default serves as the format and its {Who} is still
	// filled in.
	msgFormatMessageKeyDefault(LANGUAGE_ENGLISH, &ours, "MsgHooks_NoSuchKey", "Dear {Who}", "Who", 's', "Bo", (const char *)nullptr);
	EXPECT_STREQ(ours, "Dear Bo");
	EXPECT_STREQ(msgTranslateMessageKeyDefault(LANGUAGE_ENGLISH, "MsgHooks_NoSuchKey", "dflt"), "dflt");
	EXPECT_STREQ(msgTranslateMessageKey(LANGUAGE_ENGLISH, "MsgHooks_Greeting"), "Hello {Who}, {Count} new {Unknown}.");
	// A plain lookup reports an unknown key as null, while formatting the same key below yields a
	// marked text.
	EXPECT_EQ(msgTranslateMessageKey(LANGUAGE_ENGLISH, "MsgHooks_NoSuchKey"), nullptr);
	estrClear(&ours);
	msgFormatMessageKey(LANGUAGE_ENGLISH, &ours, "MsgHooks_NoSuchKey", (const char *)nullptr);
	EXPECT_STREQ(ours, "[UNTRANSLATED]MsgHooks_NoSuchKey");
	estrDestroy(&ours);
	estrDestroy(&theirs);
}

TEST(MessageHooks, UnsetEntriesGiveTheUntranslatedForms)
{
	// The table is global, so it is copied here and put back below. The checks in between are
	// EXPECT, not ASSERT, because an early return would leave the table empty for later tests.
	const HkMessageHooks saved = hkMessageHooks;
	hkMessageHooks = HkMessageHooks{};
	char *text = nullptr;
	msgAddMessageKeyDefault("MsgHooks_Unset", "never filed");
	msgFormatMessageKey(LANGUAGE_ENGLISH, &text, "MsgHooks_Unset", "Who", 's', "Ann", (const char *)nullptr);
	EXPECT_STREQ(text, "[UNTRANSLATED]MsgHooks_Unset");
	estrClear(&text);
	// With no formatter installed the default comes back as it stands, {Who} included.
	msgFormatMessageKeyDefault(LANGUAGE_ENGLISH, &text, "MsgHooks_Unset", "as {Who}", "Who", 's', "Ann", (const char *)nullptr);
	EXPECT_STREQ(text, "as {Who}");
	EXPECT_STREQ(msgTranslateMessageKeyDefault(LANGUAGE_ENGLISH, "MsgHooks_Unset", "dflt"), "dflt");
	EXPECT_EQ(msgTranslateMessage(LANGUAGE_ENGLISH, nullptr), nullptr);
	EXPECT_EQ(msgTranslateMessageKey(LANGUAGE_ENGLISH, "MsgHooks_Greeting"), nullptr);
	hkMessageHooks = saved;
	// Nothing was filed while the table was empty.
	estrClear(&text);
	// With the table restored this is a real lookup: had the earlier add been kept, the text would
	// be "never filed".
	msgFormatMessageKey(LANGUAGE_ENGLISH, &text, "MsgHooks_Unset", (const char *)nullptr);
	EXPECT_STREQ(text, "[UNTRANSLATED]MsgHooks_Unset");
	estrDestroy(&text);
}

} // namespace
