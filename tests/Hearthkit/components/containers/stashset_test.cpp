/*
 * Checks StashSet from creation and growth through lookup, overwrite, removal, iteration and
 * refused input to the hashes it shares with StashTable. The set keeps the caller's pointers
 * rather than copies, so the strings used here outlive their sets, and many checks compare
 * addresses to see which copy is stored. Tests that provoke a failed check create an
 * HkAssertRecorder first and then look for the text of the check. The later tests take a hash from
 * one call, hand it to a hashed find and use the plain find as the reference answer.
 */
#include "hk_test.h"
#include "hk_asserthook.h"

#include <string.h>
#include <string>
#include <vector>

#include "stashset.h"
#include "stashtable.h"

// Keeps generated strings alive for the set.
struct Strings {
	std::vector<std::string> v;
	explicit Strings(int n)
	{
		v.reserve(n);
		for (int i = 0; i < n; i++)
			v.push_back("s" + std::to_string(i));
	}
	// The vector is not changed after the constructor, so these pointers stay valid as long as the
	// object lives.
	const char *operator[](int i) const { return v[i].c_str(); }
};

// Adds the first n strings and returns a pair for each add that changed the cell count: the number
// of adds so far and the new count. The starting size is not reported, and s must hold at least n
// strings.
static std::vector<std::pair<int, uint32_t>> growth(StashSet set, const Strings &s, int n)
{
	std::vector<std::pair<int, uint32_t>> out;
	uint32_t cells = stashSetGetMaxSize(set);
	for (int i = 0; i < n; i++) {
		EXPECT_TRUE(stashSetAdd(set, s[i], false, nullptr));
		if (stashSetGetMaxSize(set) != cells)
			out.push_back({i + 1, cells = stashSetGetMaxSize(set)});
	}
	return out;
}

TEST(StashSet, CreationAndGrowth)
{
	Strings s(30);
	StashSet a = stashSetCreate(0);
	EXPECT_EQ(stashSetGetMaxSize(a), 8u);
	EXPECT_EQ(stashSetGetResizeSize(a), 6u);
	// The add that fills three quarters of the cells triggers the growth: 6 of 8, 12 of 16, 24 of
	// 32. The last step goes to 38, so cell counts are not always powers of two.
	std::vector<std::pair<int, uint32_t>> expect = {{6, 16}, {12, 32}, {24, 38}};
	EXPECT_EQ(growth(a, s, 24), expect);
	EXPECT_EQ(stashSetGetCount(a), 24u);
	EXPECT_TRUE(stashSetValidateValid(a));
	for (int i = 0; i < 24; i++)
		EXPECT_TRUE(stashSetFind(a, s[i], nullptr));
	stashSetDestroy(a);

	StashSet f = stashSetSetFastGrowth(stashSetCreate(0), true);
	// Fast growth goes from 8 straight to 32 cells, so nothing happens at 12 members and the next
	// step comes at 24.
	expect = {{6, 32}, {24, 98}};
	EXPECT_EQ(growth(f, s, 24), expect);
	stashSetDestroy(f);

	StashSet big = stashSetCreate(100);
	EXPECT_EQ(stashSetGetMaxSize(big), 102u);
	stashSetDestroy(big);
}

TEST(StashSet, CaseInsensitiveMembersAndOverwrite)
{
	StashSet set = stashSetCreate(0);
	// Two separate arrays give two addresses for texts that are equal when case is folded, so the
	// pointer that comes back names the stored one.
	static char texture[] = "texture";
	static char upper[] = "TEXTURE";
	const char *stored = nullptr;
	EXPECT_TRUE(stashSetAdd(set, texture, false, &stored));
	EXPECT_EQ(stored, texture);
	EXPECT_TRUE(stashSetFind(set, "TEXTURE", &stored));
	EXPECT_EQ(stored, texture);
	// A refused add still reports the member already there, not the string that was offered.
	EXPECT_FALSE(stashSetAdd(set, upper, false, &stored));
	EXPECT_EQ(stored, texture);
	// Overwriting replaces the stored pointer and not the member count, which is still 1 below.
	EXPECT_TRUE(stashSetAdd(set, upper, true, &stored));
	EXPECT_EQ(stored, upper);
	EXPECT_TRUE(stashSetFind(set, "texture", &stored));
	EXPECT_EQ(stored, upper);
	EXPECT_EQ(stashSetGetCount(set), 1u);
	// The two characters differ only in the bit that separates upper from lower case letters. The
	// hash ignores that bit for both, so the text compare has to keep them apart.
	EXPECT_TRUE(stashSetAdd(set, "@", false, nullptr));
	EXPECT_TRUE(stashSetAdd(set, "`", false, nullptr)); // same hash, different member
	EXPECT_EQ(stashSetGetCount(set), 3u);
	stashSetDestroy(set);
}

TEST(StashSet, RemoveAndReuse)
{
	StashSet set = stashSetCreate(0);
	// Starts non-null to show that a miss writes null.
	const char *out = (const char *)1;
	EXPECT_FALSE(stashSetRemove(set, "absent", &out));
	EXPECT_EQ(out, nullptr);
	static const char *a = "alpha";
	stashSetAdd(set, a, false, nullptr);
	stashSetAdd(set, "beta", false, nullptr);
	uint32_t occupied = stashSetGetOccupiedSlots(set);
	EXPECT_TRUE(stashSetRemove(set, "ALPHA", &out));
	// The pointer handed back is the one that was added, not the text used to look it up, so an
	// owner can release the right string.
	EXPECT_EQ(out, a);
	// A removed cell still counts as occupied, and adding the same text again takes that cell
	// instead of a new one.
	EXPECT_EQ(stashSetGetOccupiedSlots(set), occupied);
	EXPECT_FALSE(stashSetFind(set, "alpha", nullptr));
	EXPECT_TRUE(stashSetAdd(set, "alpha", false, nullptr));
	EXPECT_EQ(stashSetGetOccupiedSlots(set), occupied);
	EXPECT_EQ(stashSetGetCount(set), 2u);
	EXPECT_EQ(stashSetCountElements(set), 2u);

	std::vector<std::string> seen;
	StashSetIterator it;
	const char *str;
	stashSetGetIterator(set, &it);
	while (stashSetGetNext(&it, &str))
		seen.push_back(str);
	EXPECT_EQ(seen.size(), 2u);
	stashSetClear(set);
	EXPECT_EQ(stashSetGetCount(set), 0u);
	EXPECT_EQ(stashSetGetMaxSize(set), 8u);
	stashSetDestroy(set);
}

static int g_freed;
// Only counts its calls: the strings belong to the test, so nothing may be released here.
static void countFree(void *) { g_freed++; }

TEST(StashSet, ChecksAndRefusals)
{
	HkAssertRecorder rec;
	StashSet set = stashSetCreate(0);
	EXPECT_FALSE(stashSetAdd(set, nullptr, false, nullptr));
	EXPECT_TRUE(rec.raised("key != ((void*)(intptr_t)0)"));
	// This address is reserved and refused like null; neither attempt may take up a cell.
	EXPECT_FALSE(stashSetAdd(set, (const char *)(uintptr_t)0xFFFFFFFEu, false, nullptr));
	EXPECT_TRUE(rec.raised("key != ((void*)(__w64 uintptr_t)0xfffffffeU)"));
	EXPECT_EQ(stashSetGetOccupiedSlots(set), 0u);
	rec.clear();
	EXPECT_FALSE(stashSetFind(nullptr, "x", nullptr));
	EXPECT_TRUE(rec.raised("pSet"));
	EXPECT_FALSE(stashSetFindNoAssert(nullptr, "x", nullptr));
	rec.clear();
	// The missing destructor is reported even though there is no set to destroy.
	stashSetDestroyEx(nullptr, nullptr);
	EXPECT_TRUE(rec.raised("keyDstr"));

	Strings s(8);
	stashSetSetCantResize(set, true);
	rec.clear();
	// The sixth add reaches the threshold of 8 cells, which is where the resize check is raised.
	for (int i = 0; i < 6; i++)
		stashSetAdd(set, s[i], false, nullptr);
	EXPECT_TRUE(rec.raised("!pSet->bCantResize", "If this happens during objectdb loading, please increase the value passed into -faststringcache"));
	EXPECT_EQ(stashSetGetMaxSize(set), 16u); // its own cells: it still grows
	g_freed = 0;
	stashSetClearEx(set, countFree);
	EXPECT_EQ(g_freed, 6);
	stashSetAdd(set, s[7], false, nullptr);
	stashSetDestroyEx(set, countFree);
	// The counter was not reset: six from the clear plus the one member added since. Cleared
	// members are not passed to the destructor again.
	EXPECT_EQ(g_freed, 7);
}

TEST(StashSet, VerifyFindsChangedStrings)
{
	StashSet set = stashSetCreate(0);
	static char buf[50][8];
	for (int i = 0; i < 50; i++) {
		// Builds distinct texts such as "kd7" for i = 37, in writable memory so that they can be
		// changed under the set.
		buf[i][0] = 'k', buf[i][1] = (char)('a' + i / 10), buf[i][2] = (char)('0' + i % 10), buf[i][3] = 0;
		stashSetAdd(set, buf[i], false, nullptr);
	}
	EXPECT_TRUE(stashSetVerifyStrings(set));
	// A changed member stays in the cell its old hash chose, so its new text no longer leads
	// there. 'Q' is not another case of 'k', so folding cannot hide the change.
	for (int i = 0; i < 50; i += 5)
		buf[i][0] = 'Q'; // changed in place after adding
	EXPECT_FALSE(stashSetVerifyStrings(set));
	EXPECT_TRUE(stashSetVerifyStrings(nullptr));
	stashSetDestroy(set);
}

TEST(StashSet, NoLookupCacheWritesNothing)
{
	StashSet set = stashSetSetNoLookupCache(stashSetCreate(0), true);
	static const char *k = "k";
	stashSetAdd(set, k, false, nullptr);
	stashSetFind(set, k, nullptr);
	// With the cache off, neither the add nor the find may record a key; once it is on again, a
	// single find does.
	EXPECT_EQ(set->pLastKey, nullptr);
	stashSetSetNoLookupCache(set, false);
	stashSetFind(set, k, nullptr);
	EXPECT_EQ(set->pLastKey, k);
	stashSetDestroy(set);
}

// A find from the hash stashSetTextHash gave answers as stashSetFind does:
// members in any case form, absent and removed texts, hashes taken before
// the set grew, and a hash taken from another set of the same case form.
TEST(StashSet, FindFromATakenHashAgreesWithFind)
{
	for (bool caseSensitive : {false, true}) {
		SCOPED_TRACE(caseSensitive ? "case-sensitive" : "case-insensitive");
		StashSet set = stashSetCreate(0);
		StashSet other = stashSetCreate(1000); // another size, same case form
		// The case form takes part in hashing, so it is set while both sets are still empty;
		// members added earlier would stay filed under their old hashes.
		set->bCaseSensitive = caseSensitive;
		other->bCaseSensitive = caseSensitive;
		std::vector<std::string> members, probes;
		for (int i = 0; i < 300; i++) {
			// Each member gives three probes: its own text, its upper case form, and a longer text
			// that is never a member.
			members.push_back("Data/Item_" + std::to_string(i) + (i % 3 ? ".wtex" : ""));
			probes.push_back(members.back());
			std::string upper = members.back();
			for (char &c : upper)
				c = (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
			probes.push_back(upper);
			probes.push_back(members.back() + "x");
		}
		probes.push_back("");
		// Hashes taken while the set is still empty: it grows many times after.
		std::vector<uint32_t> early;
		// A text hash must not depend on the number of cells, or these would be useless after the
		// growth below.
		for (const std::string &p : probes)
			early.push_back(stashSetTextHash(set, p.c_str()));
		// The set points into these strings, so the vector had to be complete before the first
		// add.
		for (const std::string &m : members)
			ASSERT_TRUE(stashSetAdd(set, m.c_str(), false, nullptr));
		for (int i = 0; i < 300; i += 7)
			ASSERT_TRUE(stashSetRemove(set, members[i].c_str(), nullptr));
		int found = 0;
		for (size_t i = 0; i < probes.size(); i++) {
			const char *text = probes[i].c_str();
			// The outputs start at 1 so that a miss which leaves them untouched differs from the
			// null in want.
			const char *want = nullptr, *got = (const char *)1, *got2 = (const char *)1;
			bool wantFound = stashSetFind(set, text, &want);
			EXPECT_EQ(stashSetFindHashed(set, text, early[i], &got), wantFound) << text;
			EXPECT_EQ(got, want) << text;
			EXPECT_EQ(stashSetFindHashed(set, text, stashSetTextHash(other, text), &got2), wantFound) << text;
			EXPECT_EQ(got2, want) << text;
			// With the length as well, from a right hint and from a short one.
			for (uint32_t hint : {(uint32_t)probes[i].size(), (uint32_t)probes[i].size() / 2}) {
				uint32_t length = 7777;
				const char *got3 = (const char *)1;
				// The hint is only a guess: half the real length must still give the right hash
				// and the full length.
				uint32_t hash = stashSetTextHashLength(other, text, hint, &length);
				EXPECT_EQ(hash, stashSetTextHash(set, text)) << text;
				EXPECT_EQ(length, probes[i].size()) << text;
				EXPECT_EQ(stashSetFindHashedLength(set, text, hash, length, &got3), wantFound) << text;
				EXPECT_EQ(got3, want) << text;
			}
			found += wantFound;
		}
		// Removing every seventh of 300 members takes out 43 and leaves 257. With case folded, the
		// upper case probe of each is found as well, which makes 514.
		EXPECT_EQ(found, caseSensitive ? 257 : 514);
		const char *stored = (const char *)1;
		// A null text is never found and clears the output; its hash and length are 0, as is the
		// hash from a null set.
		EXPECT_FALSE(stashSetFindHashed(set, nullptr, 0, &stored));
		EXPECT_EQ(stored, nullptr);
		EXPECT_EQ(stashSetTextHash(set, nullptr), 0u);
		EXPECT_EQ(stashSetTextHash(nullptr, "x"), 0u);
		uint32_t length = 7777;
		EXPECT_EQ(stashSetTextHashLength(set, nullptr, 0, &length), 0u);
		EXPECT_EQ(length, 0u);
		stored = (const char *)1;
		EXPECT_FALSE(stashSetFindHashedLength(set, nullptr, 0, 0, &stored));
		EXPECT_EQ(stored, nullptr);
		stashSetDestroy(set);
		stashSetDestroy(other);
	}
}

// A set hashes like a table when the table is string-keyed and both fold
// case alike: then every text gets one hash from both.
TEST(StashSet, HashesLikeTablesThatFoldCaseAlike)
{
	StashSet foldingSet = stashSetCreate_dbg(16, __FILE__, __LINE__);
	StashSet casedSet = stashSetCreate_dbg(16, __FILE__, __LINE__);
	casedSet->bCaseSensitive = 1;
	StashTable folds = stashTableCreateWithStringKeys(16, StashDefault);
	StashTable cased = stashTableCreateWithStringKeys(16, StashCaseSensitive);
	StashTable ints = stashTableCreateInt(16);
	// Only a string-keyed table and a set with the same case rule count as alike; a null on either
	// side gives false.
	struct {
		cStashTable t;
		cStashSet s;
		bool like;
	} cases[] = {{folds, foldingSet, true}, {cased, casedSet, true}, {folds, casedSet, false}, {cased, foldingSet, false},
		{ints, foldingSet, false}, {folds, nullptr, false}, {nullptr, foldingSet, false}};
	const char *texts[] = {"a", "Dir/Name_12.TXT", "data/objects/area_3/obj_77.bin", ""};
	for (const auto &c : cases) {
		EXPECT_EQ(stashSetHashesLikeTable(c.s, c.t), c.like);
		// Hashes are compared for alike pairs only, since nothing promises that the others differ
		// for a given text.
		if (c.like) {
			for (const char *text : texts)
				EXPECT_EQ(stashStringKeyHash(c.t, text), stashSetTextHash(c.s, text)) << text;
		}
	}
	stashTableDestroy(folds);
	stashTableDestroy(cased);
	stashTableDestroy(ints);
	stashSetDestroy(foldingSet);
	stashSetDestroy(casedSet);
}
