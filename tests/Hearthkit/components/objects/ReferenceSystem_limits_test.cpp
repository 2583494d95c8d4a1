// The dictionary array's limit, in a program of its own: the test fills it.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <string>

#include "ReferenceSystem.h"
#include "earray.h"

namespace {
struct LimitsEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
testing::Environment *const gEnv = testing::AddGlobalTestEnvironment(new LimitsEnv);

void *decodeNothing(const void *) { return NULL; }
} // namespace

TEST(RefSystemLimits, The256thDictionaryRegistersThe257thAsserts)
{
	RefSystem_Init();
	HkAssertRecorder rec;
	// "nullDictionary" is handle 1; fill up to 256 with every variant.
	for (int i = 2; i <= 256; i++) {
		std::string name = "RsLim" + std::to_string(i);
		DictionaryHandle h = i % 2 ? RefSystem_RegisterDictionary(name.c_str(), 0, NULL, 0, 0, NULL, __FILE__, __LINE__)
								   : RefSystem_RegisterStringDictionary(name.c_str(), decodeNothing, 0, NULL, 0,
										 __FILE__, __LINE__);
		ASSERT_EQ(h, i);
	}
	EXPECT_EQ(rec.count(), 0);
	// Every value up to the count is a handle now, even 256.
	EXPECT_STREQ(RefSystem_GetDictionaryNameFromNameOrHandle((DictionaryHandleOrName)(intptr_t)256), "RsLim256");
	EXPECT_EQ(RefSystem_GetDictionaryHandleFromNameOrHandle((DictionaryHandleOrName)(intptr_t)200), 200);
	EXPECT_EQ(RefSystem_RegisterDictionary("RsLimOver", 0, NULL, 0, 0, NULL, __FILE__, __LINE__), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "giNumReferenceDictionaries < 256");
	EXPECT_FALSE(RefSystem_DoesDictionaryExist("RsLimOver"));
	// The tables are whole after the refusal.
	RefHandle h = NULL;
	int dummy = 0;
	EXPECT_TRUE(RefSystem_AddReferentWithReason("RsLim3", "a", &dummy, "add"));
	EXPECT_TRUE(RefSystem_SetHandleFromStringWithReason("RsLim3", "a", &h, "s"));
	EXPECT_EQ(h, (void *)&dummy);
	RefSystem_RemoveHandleWithReason(&h, "r");
}
