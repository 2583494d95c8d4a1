// MRU lists: the order kept in the preferences, moves, the full list, and
// entries read back from the preferences.
#include "hk_test.h"

#include <string>

#include "MRUList.h"
#include "Prefs.h"
#include "earray.h"

namespace {
std::string entries(const MRUList *list)
{
	std::string s;
	for (int i = 0; i < list->count; i++)
		s += (i ? "," : "") + std::string(list->ppItems[i]);
	return s;
}

std::string prefs(const char *name, int n)
{
	std::string s;
	for (int i = 0; i < n; i++) {
		std::string key = std::string(name) + std::to_string(i);
		s += (i ? "," : "") + std::string(gamePrefGetString(key.c_str(), "-"));
	}
	return s;
}
} // namespace

TEST(MRUList, AddsKeepOldestFirstInListAndPreferences)
{
	Earray_InitSystem();
	struct Case {
		const char *add;
		const char *after; // entries, oldest first
		const char *stored;
	};
	// clang-format off
	const Case cases[] = {
		{"x", "x", "x,-,-,-"},
		{"y", "x,y", "x,y,-,-"},
		{"z", "x,y,z", "x,y,z,-"},
		{"Y", "x,z,Y", "x,z,Y,-"},   // an equal entry moves up and takes the new case
		{"w", "z,Y,w", "z,Y,w,-"},   // full: the oldest goes, nothing past the three
		{"W", "z,Y,W", "z,Y,W,-"},
		{"toolongtext", "Y,W,toolo", "Y,W,toolo,-"}, // truncated to the entry size
	};
	// clang-format on
	MRUList *list = createMRUList("MruTestA", 3, 6);
	ASSERT_EQ(list->count, 0);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.add);
		mruAddString(list, c.add);
		EXPECT_EQ(entries(list), c.after);
		EXPECT_EQ(prefs("MruTestA", 4), c.stored);
	}
	destroyMRUList(list);

	// A new list loads what the first one stored.
	list = createMRUList("MruTestA", 3, 6);
	EXPECT_EQ(entries(list), "Y,W,toolo");
	destroyMRUList(list);
}

TEST(MRUList, LoadSkipsMissingAndBadValueEntries)
{
	Earray_InitSystem();
	gamePrefStoreString("MruTestB0", "first");
	gamePrefStoreString("MruTestB1", "BadValue");
	gamePrefStoreString("MruTestB3", "fourth");
	gamePrefStoreString("MruTestB4", "beyond"); // past the max entries
	MRUList *list = createMRUList("MruTestB", 4, 64);
	EXPECT_EQ(entries(list), "first,fourth");
	destroyMRUList(list);

	// Every add reloads first: a change made behind the list is seen.
	gamePrefStoreString("MruTestC0", "a");
	gamePrefStoreString("MruTestC1", "b");
	list = createMRUList("MruTestC", 4, 64);
	gamePrefStoreString("MruTestC2", "c");
	mruAddString(list, "d");
	EXPECT_EQ(entries(list), "a,b,c,d");
	EXPECT_EQ(prefs("MruTestC", 5), "a,b,c,d,-");
	destroyMRUList(list);
}

// Adding to a list whose stored entries have gaps: the stored list is closed
// up first, so no older entry is overwritten and the new one is the newest.
TEST(MRUList, AddOverStoredGapsLosesNothing)
{
	Earray_InitSystem();
	gamePrefStoreString("MruTestD0", "first");
	gamePrefStoreString("MruTestD2", "third");
	MRUList *list = createMRUList("MruTestD", 4, 64);
	mruAddString(list, "new");
	EXPECT_EQ(entries(list), "first,third,new");
	EXPECT_EQ(prefs("MruTestD", 5), "first,third,new,-,-");
	destroyMRUList(list);

	gamePrefStoreString("MruTestE0", "first");
	gamePrefStoreString("MruTestE1", "BadValue");
	gamePrefStoreString("MruTestE3", "fourth");
	list = createMRUList("MruTestE", 4, 64);
	mruAddString(list, "new");
	EXPECT_EQ(prefs("MruTestE", 5), "first,fourth,new,-,-");
	destroyMRUList(list);
	list = createMRUList("MruTestE", 4, 64);
	EXPECT_EQ(entries(list), "first,fourth,new");
	destroyMRUList(list);
}
