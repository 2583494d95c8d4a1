// Resource dictionaries: registration rules and the calls through the
// callbacks.
#include "hk_test.h"

#include <string>

#include "ResourceInfo.h"
#include "earray.h"
#include "hk_asserthook.h"

namespace {

// Registers a dictionary over a fixed two-item array and checks that lookups and counts reach its
// callbacks, then that bad registrations are refused with a recorded assertion.
const char *g_items[] = {"alpha", "beta"};

void *getItem(const void *key, const char *name, void *ud)
{
	// The loop variable is a reference, so the returned address is that of the array slot itself
	// and can be compared with &g_items[1].
	for (const char *&s : g_items)
		if (std::string(s) == name)
			return (void *)&s;
	return nullptr;
}

// ud is the &count given at registration, so the dictionary reports whatever count holds.
int countItems(const void *, void *ud, int) { return *(int *)ud; }

} // namespace

TEST(ResourceInfo, RegistrationRulesAndCallbacks)
{
	Earray_InitSystem();
	static int count = 2;
	ResourceDictionary *d = resRegisterDictionary("RiTestDict", "Test", 0, NULL, getItem, NULL, NULL, countItems, NULL,
		NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &count, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	// Dictionary names are found regardless of case.
	EXPECT_EQ(resGetDictionary("ritestdict"), d);
	EXPECT_EQ(resGetObject("RiTestDict", "beta"), (void *)&g_items[1]);
	EXPECT_EQ(resGetObject("RiTestDict", "gamma"), nullptr);
	EXPECT_EQ(resGetObject("NoSuchDict", "beta"), nullptr);
	EXPECT_EQ(resGetNumObjects("RiTestDict"), 2);
	EXPECT_EQ(resGetNumObjects("NoSuchDict"), 0);
	ResourceIterator it = {};
	EXPECT_FALSE(resInitIterator("RiTestDict", &it)); // no iteration callbacks
	// pDict is filled in even though the iterator could not be started.
	EXPECT_EQ(it.pDict, d);
	const char *name;
	void *obj;
	EXPECT_FALSE(resIteratorGetNext(&it, &name, &obj));

	HkAssertRecorder rec;
	// One character over the limit; the name of 64 at the end is accepted.
	std::string longName(65, 'n');
	const char *bad[] = {NULL, "", longName.c_str()};
	for (const char *b : bad) {
		rec.clear();
		EXPECT_EQ(resRegisterDictionary(b, "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
					  NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
			nullptr);
		// An ASSERT, because last() below needs a recorded entry.
		ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
		EXPECT_STREQ(rec.last().text, "Invalid name for Global Object Dictionary");
	}
	rec.clear();
	EXPECT_EQ(resRegisterDictionary("RiNoGet", "Test", 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				  NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().expr, "pGetObjectCB");
	EXPECT_STREQ(rec.last().text, "Can't register Resource Dictionary RiNoGet without get object callback");
	// The refused registration leaves no dictionary behind.
	EXPECT_EQ(resGetDictionary("RiNoGet"), nullptr);
	// 64 characters are allowed.
	std::string name64(64, 'm');
	EXPECT_NE(resRegisterDictionary(name64.c_str(), "Test", 0, NULL, getItem, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				  NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__),
		nullptr);
}
