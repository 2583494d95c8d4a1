/*
 * Checks the argument text kept for late-linked functions. The first text seen is stored by
 * pointer, later ones are compared by content, and a difference raises a fatal assert while the
 * first text stays.
 */
#include "hk_test.h"

#include "hk_asserthook.h"
#include "latelink.h"

TEST(LateLink, FirstTextIsStoredAndEqualTextsPass)
{
	HkAssertRecorder rec;
	const char *stored = nullptr;
	static const char sig[] = "char * Alert * ";
	lateLinkCheckArgString(&stored, sig, "GetMachineNameForAlert");
	EXPECT_EQ(stored, sig) << "the pointer itself is kept, not a copy";
	// Has an address of its own, so the check passes on equal characters and not on equal
	// pointers.
	char sameText[] = "char * Alert * ";
	lateLinkCheckArgString(&stored, sameText, "GetMachineNameForAlert");
	EXPECT_EQ(stored, sig);
	EXPECT_EQ(rec.count(), 0);
}

TEST(LateLink, MismatchRaisesTheFatalAssertAndKeepsTheStoredText)
{
	HkAssertRecorder rec;
	const char *stored = nullptr;
	lateLinkCheckArgString(&stored, "U32 ", "RunStartTime");
	lateLinkCheckArgString(&stored, "U32  ", "RunStartTime"); // one space more is a mismatch
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_STREQ(rec.last().expr, "strcmp(*ppStoredArgString, pNewArgString) == 0");
	EXPECT_STREQ(rec.last().msg, "Argument mismatch for LATELINK function RunStartTime (U32  != U32  )");
	EXPECT_STREQ(stored, "U32 ");
}
