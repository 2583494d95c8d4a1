#include "hk_test.h"

#include <string.h>

#include <map>
#include <string>

#include "GlobalTypes.h"
#include "autorun.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "latelink.h"
#include "superassert.h"
#include "svnutils.h"

namespace {

struct LateLinkRow
{
	const char *name;
	const char *module;
	const char *signature; // null where no text is fixed
	const char *behaviour;
};

const LateLinkRow kRows[] = {
#include "latelink_functions.inc"
};

bool alwaysFalse(void) { return false; }

} // namespace

TEST(LateLink, FirstTextIsStoredAndEqualTextsPass)
{
	HkAssertRecorder rec;
	const char *stored = nullptr;
	static const char sig[] = "char * Alert * ";
	lateLinkCheckArgString(&stored, sig, "GetMachineNameForAlert");
	EXPECT_EQ(stored, sig) << "the pointer itself is kept, not a copy";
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

TEST(LateLink, DefaultsAnswerAfterStepZero)
{
	HkAssertRecorder rec;
	hearthkitDoAutoRuns();
	EXPECT_STREQ((const char *)GetAppIDStr(), "1");
	EXPECT_EQ(GetAppGlobalID(), 1u);
	EXPECT_TRUE(shouldSendDumps());
	EXPECT_FALSE(assertForceDumps());
	EXPECT_FALSE(IsAppServerBasedType());
	EXPECT_FALSE(IsGameServerBasedType());
	ProdSpecificGlobalConfigSetup();
	// No built-in credentials: the source-control wrapper gets none.
	EXPECT_EQ(SVN_GetUserName(), nullptr);
	EXPECT_EQ(SVN_GetPassword(), nullptr);
	EXPECT_EQ(rec.count(), 0) << "step 1's caller checks agree with step 0's texts";
}

TEST(LateLink, EveryRegisteredFunctionMatchesItsRow)
{
	hearthkitDoAutoRuns();
	std::map<std::string, const LateLinkRow *> rows;
	for (const LateLinkRow &r : kRows)
		EXPECT_TRUE(rows.emplace(r.name, &r).second) << "two rows for " << r.name;
	EXPECT_EQ(rows.size(), 110u);

	int count = 0;
	const LateLinkInfo *all = hearthkitLateLinks(&count);
	ASSERT_GT(count, 0);
	EXPECT_LE(count, 110);
	// Four wait for the entity helpers of the expression functions (their
	// signatures); none of the others may go missing.
	EXPECT_GE(count, 106);
	std::string missing;
	for (const LateLinkRow &r : kRows)
		if (!lateLinkFind(r.name))
			missing += std::string(" ") + r.name;
	printf("overridable functions: %d of %d; without a default:%s\n", count, (int)rows.size(), missing.c_str());
	for (int i = 0; i < count; i++) {
		const LateLinkInfo &f = all[i];
		SCOPED_TRACE(f.name);
		if (i > 0) {
			EXPECT_LT(strcmp(all[i - 1].name, f.name), 0) << "the table is in byte order of the names";
		}
		auto row = rows.find(f.name);
		ASSERT_NE(row, rows.end()) << "an overridable function without a row";
		EXPECT_STREQ(f.module, row->second->module);
		if (row->second->signature) {
			EXPECT_STREQ(f.defaultSignature, row->second->signature);
		}
		ASSERT_NE(*f.storedSignature, nullptr);
		EXPECT_STREQ(*f.storedSignature, f.defaultSignature);
		EXPECT_NE(*f.impl, nullptr);
		EXPECT_EQ(lateLinkFind(f.name), &f);
	}
	EXPECT_EQ(lateLinkFind("noSuchFunction"), nullptr);
}

TEST(LateLink, MismatchingCallerCheckReportsAndKeepsTheDefault)
{
	hearthkitDoAutoRuns();
	const LateLinkInfo *f = lateLinkFind("shouldSendDumps");
	ASSERT_NE(f, nullptr);
	void *impl = *f->impl;
	HkAssertRecorder rec;
	lateLinkCheckArgString(f->storedSignature, "bool ", "shouldSendDumps");
	lateLinkCheckArgString(f->storedSignature, "bool ", "shouldSendDumps");
	EXPECT_EQ(rec.count(), 0) << "identical checks report nothing";
	lateLinkCheckArgString(f->storedSignature, "bool", "shouldSendDumps");
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "Argument mismatch for LATELINK function shouldSendDumps (bool  != bool)");
	EXPECT_STREQ(*f->storedSignature, "bool ");
	EXPECT_EQ(*f->impl, impl);
	EXPECT_TRUE(shouldSendDumps());
}

TEST(LateLink, StepZeroRegistersOnceThroughTwoDispatchers)
{
	hearthkitDoAutoRuns();
	const LateLinkInfo *f = lateLinkFind("shouldSendDumps");
	ASSERT_NE(f, nullptr);
	void *impl = *f->impl;
	*f->impl = (void *)alwaysFalse; // a program's replacement after step 0
	prismkitDoAutoRuns();
	hearthkitDoAutoRuns();
	hearthkitAutoRunStep0();
	EXPECT_FALSE(shouldSendDumps()) << "step 0 ran again";
	*f->impl = impl;
	EXPECT_TRUE(shouldSendDumps());
}

TEST(LateLink, CallBeforeStepZeroReachesTheAssertHandler)
{
	if (hkInChild()) {
		// A fresh process: no runner has run.
		HkAssertRecorder rec;
		EXPECT_FALSE(shouldSendDumps());
		ASSERT_EQ(rec.asserts(), 1);
		EXPECT_STREQ(rec.last().msg, "LATELINK function shouldSendDumps called before start-up step 0 registered its default");
		EXPECT_FALSE(IsGameServerBasedType());
		EXPECT_EQ(GetAppIDStr(), nullptr);
		EXPECT_EQ(rec.asserts(), 3);
		EXPECT_STREQ(rec.last().msg, "LATELINK function GetAppIDStr called before start-up step 0 registered its default");
		hearthkitDoAutoRuns();
		EXPECT_TRUE(shouldSendDumps());
		EXPECT_STREQ((const char *)GetAppIDStr(), "1");
		EXPECT_EQ(rec.asserts(), 3);
		return;
	}
	EXPECT_EQ(hkRunInChild("LateLink.CallBeforeStepZeroReachesTheAssertHandler"), 0u);
}
