/*
 * Drives the reference system through its public calls and watches the handle slots themselves: a
 * test registers a dictionary, points slots at names, ref data or referents, then adds, moves or
 * removes the referents and checks what the slots hold. The registry is shared by the whole
 * process and nothing here unregisters a dictionary, so the tests use dictionary names of their
 * own. Error reports are caught by an assert recorder, resource notifications by hooks that append
 * to one string, and struct destroys by a swapped-in destroyer; the hooks and the destroyer are
 * put back when their guard objects go out of scope.
 */
#include "hk_test.h"
#include "hk_asserthook.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include <string.h>

#include "ReferenceSystem.h"
#include "earray.h"
#include "hashfunctions.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "stringcache.h"
#include "parsetable.h"
#include "ReferenceSystem_h_ast.h"

namespace {

// What a slot holds while it is registered under a name that has no referent. A slot thus has
// three states: null when unset, 1 while waiting, and otherwise the referent's address. Code that
// reads a slot directly must rule out the first two before dereferencing it.
const void *const kAbsent = (const void *)(intptr_t)1;

// The tests compare the addresses of things and never read the value, so the numbers they are
// built with only help to tell them apart in a debugger.
struct Thing {
	int value;
};

// Referent callback of a string dictionary: names starting with "ok" decode
// to a static thing, "no" is refused, anything else is unknown (null).
Thing gDecoded[4];
void *decodeThing(const void *refData)
{
	const char *name = (const char *)refData;
	// The character after "ok" indexes the array directly, so "ok2" gives &gDecoded[2]. Test names
	// must stay within "ok0" to "ok3", the four elements there are.
	if (!strncmp(name, "ok", 2))
		return &gDecoded[name[2] - '0'];
	// Refusal and null lead to different results when a handle is set: a refused name makes the
	// call fail and empties the slot, while an unknown one succeeds and leaves the slot waiting
	// with 1.
	if (!strcmp(name, "no"))
		return REFSYSTEM_REFUSED;
	return NULL;
}

Thing gInts[3];
// Here the ref data is the address of an int, not text. Keys 0 to 2 have a referent; a key such as
// 7 gives null, so a handle set to it waits.
void *intReferent(const void *refData)
{
	int v = *(const int *)refData;
	return v >= 0 && v < 3 ? &gInts[v] : NULL;
}

struct RefSystemEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// The variable exists so that its initializer runs before main and registers the environment in
// time for the tests. GoogleTest takes ownership of the object, so it must not be deleted here.
testing::Environment *const gEnv = testing::AddGlobalTestEnvironment(new RefSystemEnv);

} // namespace

TEST(RefSystem, DictionaryNamesAndHandles)
{
	RefSystem_Init();
	// The built-in dictionary takes handle 1, so one registered by a caller gets a larger number
	// and 0 is left to mean failure or not found.
	EXPECT_EQ(RefSystem_GetDictionaryHandleFromNameOrHandle("nullDictionary"), 1);
	EXPECT_STREQ(RefSystem_GetDictionaryNameFromNameOrHandle((DictionaryHandleOrName)1), "nullDictionary");
	DictionaryHandle h = RefSystem_RegisterDictionary("RsNames", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	ASSERT_GT(h, 1);
	// A value up to the dictionary count is a handle, a name otherwise.
	EXPECT_EQ(RefDictionaryFromNameOrHandle((DictionaryHandleOrName)(intptr_t)h), RefDictionaryFromNameOrHandle("RsNames"));
	EXPECT_EQ(RefDictionaryFromNameOrHandle("rsnames"), RefDictionaryFromNameOrHandle("RsNames"));
	EXPECT_EQ(RefSystem_GetDictionaryHandleFromNameOrHandle("RSNAMES"), h);
	EXPECT_EQ(RefSystem_GetDictionaryHandleFromNameOrHandle("NoSuchDictionary"), 0);
	EXPECT_EQ(RefDictionaryFromNameOrHandle(NULL), nullptr);
	// An unregistered name comes back as it was given, so a non-null result does not show that the
	// dictionary exists. RefSystem_DoesDictionaryExist answers that question.
	EXPECT_STREQ(RefSystem_GetDictionaryNameFromNameOrHandle("NoSuchDictionary"), "NoSuchDictionary");
	EXPECT_TRUE(RefSystem_DoesDictionaryExist("RsNames"));
	EXPECT_FALSE(RefSystem_DoesDictionaryExist("NoSuchDictionary"));
	// A dictionary registered this way is keyed by text. The built-in one is keyed by bare
	// pointers, so its ref data must not be read as a string.
	EXPECT_TRUE(RefSystem_DoesDictionaryHaveStringRefData("RsNames"));
	EXPECT_FALSE(RefSystem_DoesDictionaryHaveStringRefData("nullDictionary"));

	EXPECT_FALSE(RefSystem_DictionarySkipsRefValidation("RsNames"));
	RefSystem_SetDictionarySkipsRefValidation("RsNames", 1);
	EXPECT_TRUE(RefSystem_DictionarySkipsRefValidation("RsNames"));
	RefSystem_SetDictionarySkipsRefValidation("RsNames", 0);
	EXPECT_FALSE(RefSystem_DictionarySkipsRefValidation("RsNames"));
	EXPECT_EQ(RefSystem_GetStashTableSize("Message"), 64);
}

TEST(RefSystem, RegistrationChecks)
{
	HkAssertRecorder rec;
	// The two lengths sit on either side of the limit: a name must have fewer than 32 characters,
	// so 31 registers without a report and 32 gives handle 0, one report and no dictionary.
	std::string n31(31, 'a'), n32(32, 'b');
	EXPECT_GT(RefSystem_RegisterStringDictionary(n31.c_str(), decodeThing, 0, NULL, 0, __FILE__, __LINE__), 0);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(RefSystem_RegisterStringDictionary(n32.c_str(), decodeThing, 0, NULL, 0, __FILE__, __LINE__), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_FALSE(RefSystem_DoesDictionaryExist(n32.c_str()));
	rec.clear();
	RefSystem_RegisterDictionary("RsDup", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	// Registering a taken name yields 0, not the handle of the existing dictionary, so a caller
	// can't use a second registration as a lookup.
	EXPECT_EQ(RefSystem_RegisterDictionary("RsDup", 0, NULL, 0, 0, NULL, __FILE__, __LINE__), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Duplicate reference dictionaries with name RsDup");
}

// A self-defining dictionary: a handle by an unknown name waits with 1 and
// follows its referent as it arrives, leaves and comes back.
TEST(RefSystem, SelfDefiningHandleFollowsReferent)
{
	RefSystem_RegisterDictionary("RsSelf", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	RefHandle h = NULL;
	Thing t{1}, t2{2};
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsSelf", "Alpha", &h, "test"));
	EXPECT_EQ(h, kAbsent);
	// Active means that the slot is registered with the system, whether or not its referent is
	// there. That is why this holds while the slot still contains 1.
	EXPECT_TRUE(RefSystem_IsHandleActive(&h));
	EXPECT_STREQ(RefSystem_StringFromHandle(&h), "Alpha");
	EXPECT_STREQ(RefSystem_DictionaryNameFromHandle(&h), "RsSelf");
	EXPECT_FALSE(RefSystem_HasReferentChanged(&h));
	// The name already has an entry because a handle waits on it, yet the lookup gives null. The
	// waiting value 1 appears in slots only and is not handed out as a referent.
	EXPECT_EQ(RefSystem_ReferentFromString("RsSelf", "Alpha"), nullptr);

	ASSERT_TRUE(RefSystem_AddReferentWithReason("RsSelf", "Alpha", &t, "test"));
	EXPECT_EQ(h, &t);
	EXPECT_TRUE(RefSystem_HasReferentChanged(&h));
	// Lookup ignores case in this dictionary, but the spelling first given is the one kept, as the
	// check for "Alpha" below shows.
	EXPECT_EQ(RefSystem_ReferentFromString("RsSelf", "alpha"), &t);
	EXPECT_EQ(RefSystem_GetReferentCount("RsSelf"), 1);
	EXPECT_EQ(RefSystem_GetHandleCountForReferent(&t), 1);
	EXPECT_STREQ(RefSystem_StringFromReferent(&t), "Alpha");

	// The new address comes first and the old one second. The move rewrites the slots that pointed
	// at the old address and unregisters that address, after which asking for its name gives the
	// text "UNKNOWN" and not null.
	RefSystem_MoveReferentWithReason(&t2, &t, "test");
	EXPECT_EQ(h, &t2);
	EXPECT_FALSE(RefSystem_IsReferentRegistered(&t));
	EXPECT_STREQ(RefSystem_StringFromReferent(&t), "UNKNOWN");

	// Removed without its handles: 1 again, still registered.
	ASSERT_TRUE(RefSystem_RemoveReferentWithReason(&t2, 0, "test"));
	EXPECT_EQ(h, kAbsent);
	EXPECT_TRUE(RefSystem_IsHandleActive(&h));
	EXPECT_EQ(RefSystem_GetReferentCount("RsSelf"), 0);
	// The first removal unregistered the address, so a second one finds nothing and reports
	// failure through its result.
	EXPECT_FALSE(RefSystem_RemoveReferentWithReason(&t2, 0, "test"));

	ASSERT_TRUE(RefSystem_AddReferentWithReason("RsSelf", "Alpha", &t, "test"));
	EXPECT_EQ(h, &t);
	// Removed with its handles: 0 and released.
	ASSERT_TRUE(RefSystem_RemoveReferentWithReason(&t, 1, "test"));
	EXPECT_EQ(h, nullptr);
	EXPECT_FALSE(RefSystem_IsHandleActive(&h));
	EXPECT_EQ(RefSystem_StringFromHandle(&h), nullptr);
	// An entry lives as long as it has a referent or a handle. With both gone the name itself is
	// dropped, so the count falls to 0 and not just the referent count.
	EXPECT_EQ(RefSystem_GetRefDataCount("RsSelf"), 0);
}

TEST(RefSystem, SetCopyMoveAndRemove)
{
	RefSystem_RegisterDictionary("RsSet", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	Thing a{1}, b{2};
	RefSystem_AddReferentWithReason("RsSet", "A", &a, "test");
	RefSystem_AddReferentWithReason("RsSet", "B", &b, "test");
	RefHandle h = NULL;
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsSet", "A", &h, "test"));
	// "a" and "A" are the same entry here, so setting the slot again must leave its registration
	// alone. Booking it twice would leave a count that a single release could not bring back to 0.
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsSet", "a", &h, "test"));
	EXPECT_EQ(h, &a);
	EXPECT_EQ(RefSystem_GetHandleCountForReferent(&a), 1); // no second booking
	// Pointing a registered slot at another name releases the old one as part of the call: the
	// count of a goes from 1 to 0 and that of b from 0 to 1, with no separate removal needed.
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsSet", "B", &h, "test"));
	EXPECT_EQ(h, &b);
	EXPECT_EQ(RefSystem_GetHandleCountForReferent(&a), 0);
	EXPECT_EQ(RefSystem_GetHandleCountForReferent(&b), 1);

	// Copies: of a present referent, of an absent one (1 under the same name).
	RefHandle c = NULL, d = NULL;
	ASSERT_TRUE(RefSystem_CopyHandleWithReason(&c, &h, "test"));
	EXPECT_EQ(c, &b);
	EXPECT_TRUE(RefSystem_HandlesShareReferent(&c, &h));
	RefHandle waiting = NULL;
	RefSystem_SetHandleFromStringWithReason("RsSet", "Later", &waiting, "test");
	ASSERT_TRUE(RefSystem_CopyHandleWithReason(&d, &waiting, "test"));
	EXPECT_EQ(d, kAbsent);
	EXPECT_STREQ(RefSystem_StringFromHandle(&d), "Later");
	// Two waiting slots share a referent when they wait for the same name, although there is no
	// address yet to compare.
	EXPECT_TRUE(RefSystem_HandlesShareReferent(&d, &waiting));
	// Copying an empty handle releases the destination.
	RefHandle empty = NULL;
	ASSERT_TRUE(RefSystem_CopyHandleWithReason(&d, &empty, "test"));
	EXPECT_EQ(d, nullptr);
	EXPECT_FALSE(RefSystem_IsHandleActive(&d));

	// Moving a handle re-keys it; the referent then reaches the new slot.
	RefHandle moved = waiting;
	RefSystem_MoveHandle(&moved, &waiting);
	EXPECT_FALSE(RefSystem_IsHandleActive(&waiting));
	EXPECT_TRUE(RefSystem_IsHandleActive(&moved));
	Thing later{3};
	RefSystem_AddReferentWithReason("RsSet", "Later", &later, "test");
	EXPECT_EQ(moved, &later);

	// Empty and null texts release and succeed; by referent; by a stranger.
	EXPECT_TRUE(RefSystem_SetHandleFromStringWithReason("RsSet", "", &c, "test"));
	EXPECT_EQ(c, nullptr);
	EXPECT_FALSE(RefSystem_IsHandleActive(&c));
	// The system finds the name from the referent's address, so this works only for an address
	// that is registered in the dictionary.
	EXPECT_TRUE(RefSystem_SetHandleFromReferent("RsSet", &a, &c, "test"));
	EXPECT_EQ(c, &a);
	Thing stranger{9};
	// The failed call still releases what the slot held: c pointed at a before and is empty and
	// unregistered afterwards. A caller can't count on the old reference surviving a failed set.
	EXPECT_FALSE(RefSystem_SetHandleFromReferent("RsSet", &stranger, &c, "test"));
	EXPECT_EQ(c, nullptr);
	EXPECT_FALSE(RefSystem_IsHandleActive(&c));

	RefSystem_RemoveHandleWithReason(&h, "test");
	RefSystem_RemoveHandleWithReason(&moved, "test");
	EXPECT_EQ(h, nullptr);
	EXPECT_EQ(RefSystem_GetHandleCountForReferent(&b), 0);
	RefHandle junk = (RefHandle)(intptr_t)0x1234;
	RefSystem_RemoveHandleWithReason(&junk, "test"); // unregistered: just zeroed
	EXPECT_EQ(junk, nullptr);
	RefSystem_ClearDictionary("RsSet", 1);
	EXPECT_EQ(RefSystem_GetReferentCount("RsSet"), 0);
}

TEST(RefSystem, UnknownDictionaryReportsUnlessIgnored)
{
	HkAssertRecorder rec;
	RefHandle h = NULL;
	EXPECT_FALSE(RefSystem_SetHandleFromStringWithReason("RsMissing", "x", &h, "test"));
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg,
		"Trying to set a reference in unknown dictionary RsMissing... if this is on the login server you probably need to "
		"add this dictionary to make character xfers work");
	// 200 is neither a registered handle nor the address of a text. The report has to say
	// "(unknown)" because reading a name at that address would crash.
	EXPECT_FALSE(RefSystem_SetHandleFromStringWithReason((DictionaryHandleOrName)200, "x", &h, "test"));
	ASSERT_EQ(rec.count(), 2);
	EXPECT_NE(strstr(rec.last().msg, "unknown dictionary (unknown))..."), nullptr);
	rec.clear();
	// The list is split at commas and compared without regard to case. The leading comma and the
	// doubled one produce no usable name and do not stop the reading, so both RsOther and
	// rsmissing are found.
	RefSystem_SetIgnoredUnknownDictionaries(",RsOther,,rsmissing");
	EXPECT_TRUE(RefSystem_IsUnknownDictionaryIgnored("RsMissing"));
	EXPECT_TRUE(RefSystem_IsUnknownDictionaryIgnored("RSOTHER"));
	EXPECT_FALSE(RefSystem_IsUnknownDictionaryIgnored("RsThird"));
	// Being on the ignore list silences the report only. The set still fails and the slot stays
	// empty, so callers must go on checking the result.
	EXPECT_FALSE(RefSystem_SetHandleFromStringWithReason("RsMissing", "x", &h, "test"));
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(h, nullptr);
	// Releasing through an unknown dictionary.
	RefSystem_RegisterDictionary("RsKnown", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	RefSystem_SetHandleFromStringWithReason("RsKnown", "x", &h, "test");
	// The slot was waiting on "x" in a known dictionary. A failed set elsewhere must still undo
	// that registration, otherwise "x" arriving later would write into a slot its owner believes
	// to be empty.
	EXPECT_FALSE(RefSystem_SetHandleFromStringWithReason("RsMissing", "y", &h, "test"));
	EXPECT_FALSE(RefSystem_IsHandleActive(&h));
	EXPECT_EQ(h, nullptr);
}

// A dictionary with a referent callback: infos live only while handled.
TEST(RefSystem, StringDictionaryWithCallback)
{
	// The lookups below give null for a refused name as well as for an unknown one, so the refusal
	// marker does not leak out to callers. Only setting a handle tells the two cases apart.
	RefSystem_RegisterStringDictionary("RsDecoded", decodeThing, 1, NULL, 0, __FILE__, __LINE__);
	// clang-format off
	static const struct { const char *name; const void *referent; } cases[] = {
		{ "ok1", &gDecoded[1] }, { "ok2", &gDecoded[2] }, { "OK1", nullptr }, // case-sensitive: unknown
		{ "unknown", nullptr }, { "no", nullptr }, { nullptr, nullptr },
	};
	// clang-format on
	for (const auto &c : cases)
		EXPECT_EQ(RefSystem_ReferentFromString("RsDecoded", c.name), c.referent) << (c.name ? c.name : "(null)");
	EXPECT_EQ(RefSystem_ReferentFromString("RsNoDict", "ok1"), nullptr);

	RefHandle h = NULL, h2 = NULL;
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsDecoded", "ok1", &h, "test"));
	EXPECT_EQ(h, &gDecoded[1]);
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsDecoded", "unknown", &h2, "test"));
	EXPECT_EQ(h2, kAbsent);
	// One entry for each of the two handles. The plain lookups above went through the callback and
	// left no entries behind, otherwise the count would be higher.
	EXPECT_EQ(RefSystem_GetRefDataCount("RsDecoded"), 2);
	// A refused name fails and releases what the handle held.
	EXPECT_FALSE(RefSystem_SetHandleFromStringWithReason("RsDecoded", "no", &h, "test"));
	EXPECT_EQ(h, nullptr);
	EXPECT_FALSE(RefSystem_IsHandleActive(&h));
	EXPECT_EQ(RefSystem_GetRefDataCount("RsDecoded"), 1);
	RefSystem_RemoveHandleWithReason(&h2, "test");
	EXPECT_EQ(RefSystem_GetRefDataCount("RsDecoded"), 0);
}

TEST(RefSystem, IntAndPointerDictionaries)
{
	HkAssertRecorder rec;
	RefSystem_RegisterIntDictionary("RsInts", intReferent, NULL, 0, __FILE__, __LINE__);
	RefHandle h = NULL;
	// An int dictionary does not parse text into a key, so even "1", which would be a valid key,
	// is rejected with a report. Keys go in through RefSystem_SetHandleFromRefData as the address
	// of an int.
	EXPECT_FALSE(RefSystem_SetHandleFromStringWithReason("RsInts", "1", &h, "test"));
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "can't convert int dictionary entries to strings");
	int two = 2, seven = 7;
	ASSERT_TRUE(RefSystem_SetHandleFromRefData("RsInts", &two, &h, "test"));
	EXPECT_EQ(h, &gInts[2]);
	EXPECT_STREQ(RefSystem_StringFromHandle(&h), "2");
	EXPECT_EQ(*(const int *)RefSystem_RefDataFromHandle(&h), 2);
	// Because the dictionary keeps the key in storage of its own, the caller's int may change or
	// go out of scope while the handle is still registered.
	EXPECT_NE(RefSystem_RefDataFromHandle(&h), &two); // an owned copy
	ASSERT_TRUE(RefSystem_SetHandleFromRefData("RsInts", &seven, &h, "test"));
	EXPECT_EQ(h, kAbsent);
	RefSystem_RemoveHandleWithReason(&h, "test");
	EXPECT_EQ(RefSystem_GetRefDataCount("RsInts"), 0);

	// The pointer dictionary: the referent is the ref data itself.
	Thing p{5};
	ASSERT_TRUE(RefSystem_SetHandleFromRefData((DictionaryHandleOrName)1, &p, &h, "test"));
	EXPECT_EQ(h, &p);
	// The text is the address cut down to an int and printed in decimal. On a 64-bit build the
	// upper half is lost, so this text can't be turned back into the pointer.
	EXPECT_EQ(std::string(RefSystem_StringFromHandle(&h)), std::to_string((int)(intptr_t)&p));
	RefSystem_RemoveHandleWithReason(&h, "test");
}

TEST(RefSystem, FindClosestNames)
{
	RefSystem_RegisterDictionary("RsClose", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	// Distances from "abcd": 2, 1, 1, 4; "abce" has no referent.
	static Thing things[4];
	const char *names[] = {"axxd", "abxd", "abcx", "wxyz"};
	for (int i = 0; i < 4; i++)
		RefSystem_AddReferentWithReason("RsClose", names[i], &things[i], "test");
	RefHandle absent = NULL;
	// "abce" is also at distance 1 from "abcd". If names without a referent were considered, it
	// would take one of the three places and push out "axxd", which the check on the third result
	// would notice.
	RefSystem_SetHandleFromStringWithReason("RsClose", "abce", &absent, "test");

	const char **found = NULL;
	RefSystem_FindClosestNames("RsClose", "abcd", 3, &found, __FILE__, __LINE__);
	ASSERT_EQ(eaSize(&found), 3);
	// Both names are at distance 1 and their order follows the dictionary's table, so either order
	// is accepted here. FindClosestNamesKeepsTableOrderOnTies pins it down.
	EXPECT_TRUE((!strcmp(found[0], "abxd") && !strcmp(found[1], "abcx")) ||
		(!strcmp(found[0], "abcx") && !strcmp(found[1], "abxd")))
		<< found[0] << " " << found[1];
	EXPECT_STREQ(found[2], "axxd");
	// Emptied between the calls so that the count of 1 below comes from the second search alone.
	eaClear(&found);
	RefSystem_FindClosestNames("RsClose", "abcd", 1, &found, __FILE__, __LINE__);
	ASSERT_EQ(eaSize(&found), 1);
	EXPECT_TRUE(!strcmp(found[0], "abxd") || !strcmp(found[0], "abcx"));
	eaDestroy(&found);
	RefSystem_RemoveHandleWithReason(&absent, "test");
}

TEST(RefSystem, IterationAndCounts)
{
	RefSystem_RegisterDictionary("RsIter", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	static Thing a, b;
	RefSystem_AddReferentWithReason("RsIter", "IterA", &a, "test");
	RefSystem_AddReferentWithReason("RsIter", "IterB", &b, "test");
	RefHandle h = NULL, missing = NULL;
	RefSystem_SetHandleFromStringWithReason("RsIter", "IterA", &h, "test");
	RefSystem_SetHandleFromStringWithReason("RsIter", "IterGone", &missing, "test");
	RefDictIterator it;
	RefSystem_InitRefDictIterator("RsIter", &it);
	int referents = 0;
	// This walk passes over "IterGone", which has a handle but no referent, and null ends it. Only
	// the two known addresses are counted, so a stray value such as 1 would not make up the total.
	for (void *r; (r = RefSystem_GetNextReferent(&it));)
		referents += r == &a || r == &b;
	EXPECT_EQ(referents, 2);
	// A walk uses up its iterator, so it is set up afresh before each of the next ones.
	RefSystem_InitRefDictIterator("RsIter", &it);
	const void *gone = RefSystem_GetNextMissingRefData(&it);
	ASSERT_NE(gone, nullptr);
	EXPECT_STREQ((const char *)gone, "IterGone");
	EXPECT_EQ(RefSystem_GetNextMissingRefData(&it), nullptr);
	RefSystem_InitRefDictIterator("RsIter", &it);
	int all = 0;
	while (RefSystem_GetNextRefData(&it))
		all++;
	// Two entries with a referent and one that is only waited for: this walk gives entries
	// whatever their state.
	EXPECT_EQ(all, 3);

	void *referent = NULL;
	// Starts at a value no count can have, so that a call which left it unwritten would fail the
	// check.
	int count = -1;
	ASSERT_TRUE(RefSystem_GetReferentAndHandleCount("RsIter", "iterA", &referent, &count));
	EXPECT_EQ(referent, &a);
	EXPECT_EQ(count, 1);
	EXPECT_FALSE(RefSystem_GetReferentAndHandleCount("RsIter", "Nobody", &referent, &count));
	RefSystem_RegisterStringDictionary("RsIterCb", decodeThing, 0, NULL, 0, __FILE__, __LINE__);
	// No entry exists for "ok3", yet the call succeeds: the referent comes from the callback and
	// the handle count is 0. Success therefore does not mean that anyone holds a handle.
	ASSERT_TRUE(RefSystem_GetReferentAndHandleCount("RsIterCb", "ok3", &referent, &count));
	EXPECT_EQ(referent, &gDecoded[3]);
	EXPECT_EQ(count, 0);

	EXPECT_TRUE(RefSystem_HasReferentChanged(&missing) == 0);
	// A name can be marked as changed even while it has no referent. Its waiting handles then
	// report a change although the slot still holds 1.
	RefSystem_MarkReferentChanged("RsIter", "IterGone");
	EXPECT_TRUE(RefSystem_HasReferentChanged(&missing));
	RefSystem_RemoveHandleWithReason(&h, "test");
	RefSystem_RemoveHandleWithReason(&missing, "test");
	RefSystem_ClearDictionary("RsIter", 1);
}

namespace {

// Records the resource notifications, one line each.
std::string gNotes;
// Hands the name pointer back as the resource dictionary. The notification test compares that
// pointer with the dictionary's own name by address, which shows both that the result was stored
// and that the hook was given the system's copy of the name.
void *hookRegister(const char *name, struct ParseTable *, const char *, int)
{
	gNotes += std::string("reg ") + name + ";";
	return (void *)name;
}
void hookCreated(void *, const char *name, void *, const char *reason)
{
	gNotes += std::string("created ") + name + " " + reason + ";";
}
void hookDestroyed(void *, const char *name, void *, const char *reason)
{
	gNotes += std::string("destroyed ") + name + " " + reason + ";";
}
void hookPre(const char *, const char *name) { gNotes += std::string("pre ") + name + ";"; }
void hookModified(const char *, const char *name, const char *reason)
{
	gNotes += std::string("modified ") + name + " " + reason + ";";
}
void hookRefs(const char *, const char *name, const char *reason)
{
	gNotes += std::string("refs ") + name + " " + reason + ";";
}
// The number tells two situations apart: 0 when a referent is added that no handle is waiting for,
// and 1 when the last handle on a name is released.
void hookNoRefs(const char *, const char *name, int last, const char *reason)
{
	gNotes += std::string("norefs ") + name + " " + std::to_string(last) + " " + reason + ";";
}
// Treats names starting with "gone:" as belonging to a name space that is not loaded, which makes
// RefSystem_IsValidReference accept them without a referent.
int hookNameSpace(const char *text) { return !strncmp(text, "gone:", 5); }

// Must be created before the dictionary under test is registered, since registration is itself
// notified. The destructor runs even when an ASSERT leaves the test early, so later tests do not
// write to gNotes.
struct HooksInstalled {
	HooksInstalled()
	{
		RefSystemResourceHooks h = {};
		h.registerDictionary = hookRegister;
		h.objectCreated = hookCreated;
		h.objectPreModified = hookPre;
		h.objectModified = hookModified;
		h.objectDestroyed = hookDestroyed;
		h.refsExist = hookRefs;
		h.noRefs = hookNoRefs;
		h.isUnloadedNameSpace = hookNameSpace;
		RefSystem_SetResourceHooks(&h);
		gNotes.clear();
	}
	~HooksInstalled() { RefSystem_InstallResourceHooks(); }
};

} // namespace

// Two names whose case-insensitive hashes are equal each find their own
// dictionary.
TEST(RefSystem, EqualHashesFindTheirOwnDictionaries)
{
	// Looks for a collision by remembering the first name seen for each hash; emplace leaves an
	// existing entry alone and reports it, which gives the pair. With an evenly spread 32-bit hash
	// about 77,000 names already give an even chance of one, so 2,000,000 are ample.
	std::unordered_map<uint32_t, std::string> seen;
	std::string a, b;
	for (int i = 0; i < 2000000 && a.empty(); i++) {
		std::string n = "RsHash" + std::to_string(i);
		auto [it, fresh] = seen.emplace(hashStringInsensitive(n.c_str()), n);
		if (!fresh) {
			a = it->second;
			b = n;
		}
	}
	ASSERT_FALSE(a.empty());
	DictionaryHandle ha = RefSystem_RegisterDictionary(a.c_str(), 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	DictionaryHandle hb = RefSystem_RegisterDictionary(b.c_str(), 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	ASSERT_GT(ha, 0);
	ASSERT_GT(hb, 0);
	EXPECT_EQ(RefSystem_GetDictionaryHandleFromNameOrHandle(a.c_str()), ha);
	EXPECT_EQ(RefSystem_GetDictionaryHandleFromNameOrHandle(b.c_str()), hb);
	// A third name of the same hash that is no dictionary is unknown.
	std::string c;
	for (int i = 2000000; i < 20000000 && c.empty(); i++) {
		std::string n = "RsHash" + std::to_string(i);
		if (hashStringInsensitive(n.c_str()) == hashStringInsensitive(a.c_str()))
			c = n;
		if (i > 6000000)
			break;
	}
	// The search above gives up once it passes 6,000,000, so finding no third name is allowed and
	// the check applies only when there is one.
	if (!c.empty()) {
		EXPECT_EQ(RefSystem_GetDictionaryHandleFromNameOrHandle(c.c_str()), 0);
	}
}

// The resource layer hears of every referent and handle change of a
// self-defining dictionary, in order, with the callers' reasons.
TEST(RefSystem, ResourceNotificationsFollowHandlesAndReferents)
{
	HooksInstalled hooks;
	DictionaryHandle d = RefSystem_RegisterDictionary("RsNotes", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	EXPECT_EQ(RefSystem_GetResourceDictionary("RsNotes"), (void *)RefSystem_GetDictionaryNameFromNameOrHandle("RsNotes"));
	Thing t1, t2;
	RefHandle h1 = NULL, h2 = NULL;
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsNotes", "noteone", &h1, "set1"));
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsNotes", "noteone", &h2, "set2"));
	ASSERT_TRUE(RefSystem_AddReferentWithReason((DictionaryHandleOrName)(intptr_t)d, "noteone", &t1, "add"));
	RefSystem_MoveReferentWithReason(&t2, &t1, "move");
	RefSystem_ReferentModifiedWithReason(&t2, "edit");
	// t1 can be registered again under another name because the move above took it off "noteone".
	// No handle waits for "notetwo", hence the extra norefs note with 0.
	ASSERT_TRUE(RefSystem_AddReferentWithReason("RsNotes", "notetwo", &t1, "addb"));
	RefSystem_RemoveHandleWithReason(&h1, "rel1");
	RefSystem_RemoveHandleWithReason(&h2, "rel2");
	ASSERT_TRUE(RefSystem_RemoveReferentWithReason(&t2, 0, "gone"));
	// "refs" comes with the first handle only, so set2 leaves no trace, and likewise rel1 is
	// silent because h2 still holds the name. A move gives a pre and a modified note, while the
	// reported edit gives the modified note alone.
	EXPECT_EQ(gNotes, "reg RsNotes;refs noteone set1;created noteone add;pre noteone;modified noteone move;"
					  "modified noteone edit;created notetwo addb;norefs notetwo 0 addb;norefs noteone 1 rel2;"
					  "destroyed noteone gone;");
	// t1 is still registered as "notetwo" and lives on the stack, so it is taken out before the
	// test returns.
	RefSystem_ClearDictionary("RsNotes", 0);
}

// A locked dictionary counts the handles of present referents and tells the
// resource layer once when the count returns to 0; adds, removes and moves
// are refused.
TEST(RefSystem, LockedDictionaryCountsHandles)
{
	HooksInstalled hooks;
	RefSystem_RegisterDictionary("RsLocked", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	Thing t, other;
	ASSERT_TRUE(RefSystem_AddReferentWithReason("RsLocked", "x", &t, "add"));
	RefHandle h[3] = {}, waiting = NULL;
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsLocked", "x", &h[0], "s"));
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsLocked", "absent", &waiting, "s"));
	RefSystem_LockDictionaryReferents("RsLocked");
	RefSystem_LockDictionaryReferents("RsLocked"); // once only
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsLocked", "x", &h[1], "s"));
	ASSERT_TRUE(RefSystem_SetHandleFromReferent("RsLocked", &t, &h[2], "s"));
	EXPECT_EQ(h[1], (void *)&t);
	// One handle was set before the lock and two after it. Locking has to carry the existing
	// handle into the count, or the total would be 2 and reach 0 while a slot still pointed at the
	// referent.
	EXPECT_EQ(RefSystem_GetHandleCountForReferent(&t), 3);
	// A counted handle still moves and copies like any other.
	RefHandle moved = h[2];
	RefSystem_MoveHandle(&moved, &h[2]);
	h[2] = NULL;
	EXPECT_TRUE(RefSystem_IsHandleActive(&moved));
	RefHandle copy = NULL;
	ASSERT_TRUE(RefSystem_CopyHandleWithReason(&copy, &h[0], "copy"));
	EXPECT_EQ(RefSystem_GetHandleCountForReferent(&t), 4);
	// From here the count runs 4, 3, 2, 1 without a note. Only the release that brings it to 0
	// reports, and with the reason given to that release.
	gNotes.clear();
	RefSystem_RemoveHandleWithReason(&h[0], "r");
	RefSystem_RemoveHandleWithReason(&h[1], "r");
	RefSystem_RemoveHandleWithReason(&moved, "r");
	EXPECT_EQ(gNotes, "");
	RefSystem_RemoveHandleWithReason(&copy, "last");
	EXPECT_EQ(gNotes, "norefs x 1 last;");
	EXPECT_EQ(RefSystem_GetHandleCountForReferent(&t), 0);
	// A repeated release must neither take the count below 0 nor notify a second time.
	RefSystem_RemoveHandleWithReason(&copy, "again"); // unregistered now: nothing
	EXPECT_EQ(gNotes, "norefs x 1 last;");
	// The absent name kept its set.
	EXPECT_EQ(waiting, kAbsent);
	EXPECT_TRUE(RefSystem_IsHandleActive(&waiting));
	RefSystem_RemoveHandleWithReason(&waiting, "r");

	// Created only now, so that the three refusals that follow are the only reports counted.
	// Asking to remove the handles along with the referent does not get past the lock either.
	HkAssertRecorder rec;
	EXPECT_FALSE(RefSystem_AddReferentWithReason("RsLocked", "y", &other, "add"));
	EXPECT_FALSE(RefSystem_RemoveReferentWithReason(&t, 1, "rm"));
	RefSystem_MoveReferentWithReason(&other, &t, "mv");
	ASSERT_EQ(rec.count(), 3);
	EXPECT_STREQ(rec.at(0).msg, "Can't add referents to locked dictionary RsLocked");
	EXPECT_STREQ(rec.at(1).msg, "Can't remove referents from locked dictionary RsLocked");
	EXPECT_STREQ(rec.at(2).msg, "Can't move a referent in locked dictionary RsLocked");
	EXPECT_EQ(RefSystem_ReferentFromString("RsLocked", "x"), (void *)&t);
	// Only self-defining dictionaries lock.
	RefSystem_LockDictionaryReferents("nullDictionary");
	ASSERT_EQ(rec.count(), 4);
	EXPECT_STREQ(rec.last().msg,
		"LockDictionaryReferents can only be called on self defining dictionaries... was called on nullDictionary");
}

TEST(RefSystem, IsValidReferenceAndResolveRefPath)
{
	HooksInstalled hooks;
	// Only the address of this table matters here: it is what RefSystem_ResolveRefPath must hand
	// back.
	static ParseTable table[2] = {};
	RefSystem_RegisterDictionary("RsValid", 0, table, 0, 0, NULL, __FILE__, __LINE__);
	RefSystem_RegisterDictionary("RsNoTable", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	Thing t;
	ASSERT_TRUE(RefSystem_AddReferentWithReason("RsValid", "here", &t, "add"));
	RefHandle waiting = NULL;
	// Gives "absent" an entry without a referent. Being known to the dictionary is not enough for
	// a reference to be valid, so it fails in the table below just as "never" does, while null and
	// empty texts count as no reference and pass.
	RefSystem_SetHandleFromStringWithReason("RsValid", "absent", &waiting, "s");
	struct {
		const char *text;
		int valid;
	} cases[] = {
		{ NULL, 1 }, { "", 1 }, { "here", 1 }, { "HERE", 1 }, { "absent", 0 }, { "never", 0 },
		{ "gone:never", 1 }, // a name space that is not loaded
		{ "loaded:never", 0 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(RefSystem_IsValidReference("RsValid", c.text), c.valid) << (c.text ? c.text : "(null)");

	ParseTable *pt = NULL;
	void *r = &t;
	int column = 0;
	// The results are graded: 2 when the referent was found, 1 when the dictionary has a table but
	// the name has no referent, and 0 when the path can't be resolved, as for a dictionary without
	// a table, an empty name or a null dictionary.
	EXPECT_EQ(RefSystem_ResolveRefPath("RsValid", "here", &pt, &r, &column), 2);
	EXPECT_EQ(pt, table);
	EXPECT_EQ(r, (void *)&t);
	EXPECT_EQ(column, -1);
	EXPECT_EQ(RefSystem_ResolveRefPath("RsValid", "absent", &pt, &r, &column), 1);
	// r still held &t from the call before, so this shows that the output is overwritten with null
	// and not left stale.
	EXPECT_EQ(r, nullptr);
	EXPECT_EQ(RefSystem_ResolveRefPath("RsNoTable", "x", &pt, &r, &column), 0);
	EXPECT_EQ(RefSystem_ResolveRefPath("NoSuchDictionary", "x", &pt, &r, &column), 0);
	EXPECT_EQ(RefSystem_ResolveRefPath("RsValid", "", &pt, &r, &column), 0);
	EXPECT_EQ(RefSystem_ResolveRefPath(NULL, "here", &pt, &r, &column), 0);
	RefSystem_RemoveHandleWithReason(&waiting, "r");
	EXPECT_TRUE(RefSystem_DoesDictionaryHaveMissingReferents("RsValid"));
}

uint32_t customHash(const void *refData, uint32_t) { return (uint32_t)(uintptr_t)refData; }
// Returns 0 for equal, in the manner of strcmp. Keys are the same only if they are the same
// address; the hash above keeps just 32 bits of it, so two keys may share a hash and this
// comparison has to decide.
int customCompare(const void *a, const void *b) { return a != b; }

// The custom and int variants check the name length like the string one.
TEST(RefSystem, CustomNamesAreShorterThan32)
{
	HkAssertRecorder rec;
	// Letters not used by the earlier length test, because names stay registered and a repeated
	// one would be refused as a duplicate and upset the counts.
	std::string n31(31, 'c'), n32(32, 'd'), i31(31, 'e'), i32(32, 'f');
	EXPECT_GT(RefSystem_RegisterDictionaryCustom(n31.c_str(), NULL, customHash, customCompare, NULL, NULL, NULL, NULL, NULL, 0,
				  __FILE__, __LINE__),
		0);
	EXPECT_GT(RefSystem_RegisterIntDictionary(i31.c_str(), intReferent, NULL, 0, __FILE__, __LINE__), 0);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(RefSystem_RegisterDictionaryCustom(n32.c_str(), NULL, customHash, customCompare, NULL, NULL, NULL, NULL, NULL, 0,
				  __FILE__, __LINE__),
		0);
	EXPECT_EQ(RefSystem_RegisterIntDictionary(i32.c_str(), intReferent, NULL, 0, __FILE__, __LINE__), 0);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "strlen(pName) < MAX_DICTIONARY_NAME_LENGTH");
	EXPECT_FALSE(RefSystem_DoesDictionaryExist(n32.c_str()));
	EXPECT_FALSE(RefSystem_DoesDictionaryExist(i32.c_str()));
}

namespace {
// Counts the struct destroys of the copy pass in place of the struct parser.
std::vector<std::pair<ParseTable *, void *>> gDestroyed;
void countDestroy(ParseTable *pti, void *structptr) { gDestroyed.emplace_back(pti, structptr); }
struct DestroyerSwap {
	// A member initializer runs before the constructor body, so the destroyer in force is saved
	// before it is replaced. Reversing the two would make the destructor restore countDestroy.
	RefSystemStructDestroyer saved = RefSystem_GetStructDestroyer();
	DestroyerSwap()
	{
		gDestroyed.clear();
		RefSystem_SetStructDestroyer(countDestroy);
	}
	~DestroyerSwap() { RefSystem_SetStructDestroyer(saved); }
};
} // namespace

// Records come from the copy pass only; a pass raises the version of a
// queued record that holds a stored copy (destroyed through the table) and
// leaves the others as they are.
TEST(RefSystem, PreviousReferentsComeFromTheCopyPass)
{
	DestroyerSwap swap;
	HkAssertRecorder rec;
	// A real parse table that does not describe Thing. That is fine only while the swapped-in
	// destroyer records its arguments and nothing reads a referent through the table.
	ParseTable *pti = parse_NamedStashTableSize;
	RefSystem_RegisterDictionary("RsPrev", 0, pti, 0, 0, NULL, __FILE__, __LINE__);
	static Thing a, moved;
	RefSystem_AddReferentWithReason("RsPrev", "a", &a, "test");
	RefSystem_QueueCopyToPrevious("RsPrev", "a");
	RefSystem_QueueCopyToPrevious("RsPrev", "a"); // once
	// A name without an entry is passed over without a report: no record appears for it after the
	// pass, and the recorder is still empty at the end of the test.
	RefSystem_QueueCopyToPrevious("RsPrev", "unknown");
	EXPECT_EQ(RefSystem_FindPreviousReferent("RsPrev", "a"), nullptr);
	RefSystem_CopyQueuedToPrevious();
	ReferentPrevious *rp = RefSystem_FindPreviousReferent("RsPrev", "a");
	ASSERT_NE(rp, nullptr);
	EXPECT_EQ(rp->pReferent, &a);
	EXPECT_EQ(rp->pStructCopy, nullptr);
	EXPECT_EQ(rp->iVersion, 1);
	EXPECT_EQ(rp->flags, 0u);
	EXPECT_EQ(RefSystem_FindPreviousReferent("RsPrev", "unknown"), nullptr);
	EXPECT_EQ(RefSystem_FindPreviousReferent("RsPrev", "A"), rp); // names ignore case

	// Only the addresses are used, as stored copies to be destroyed. They are ints, so the real
	// struct destroyer must not be in place here.
	int copies[3];
	// The version starts at 1 after the first pass. A stored copy takes it to 2, a pass without
	// one leaves it at 2, and the next two copies take it to 3 and 4.
	struct {
		void *copy; // stored before the pass
		int version; // after it
	} passes[] = { { &copies[0], 2 }, { NULL, 2 }, { &copies[1], 3 }, { &copies[2], 4 } };
	for (const auto &p : passes) {
		gDestroyed.clear();
		// The test plants the copy itself. The same record is reused from pass to pass, which is
		// why rp may be kept; the pass nulls the pointer after the destroy so that the next one
		// does not destroy the copy again.
		rp->pStructCopy = p.copy;
		RefSystem_QueueCopyToPrevious("RsPrev", "a");
		EXPECT_EQ(rp->flags, (uint32_t)REFERENTPREVIOUS_QUEUED_FOR_COPY);
		RefSystem_CopyQueuedToPrevious();
		EXPECT_EQ(rp->flags, 0u);
		EXPECT_EQ(rp->iVersion, p.version);
		EXPECT_EQ(rp->pStructCopy, nullptr);
		ASSERT_EQ(gDestroyed.size(), p.copy ? 1u : 0u);
		if (p.copy) {
			EXPECT_EQ(gDestroyed[0].first, pti);
			EXPECT_EQ(gDestroyed[0].second, p.copy);
		}
	}
	// A pass with nothing queued changes nothing.
	RefSystem_CopyQueuedToPrevious();
	EXPECT_EQ(RefSystem_FindPreviousReferent("RsPrev", "a")->iVersion, 4);
	// The record keeps the referent it was made with. (Without the resource
	// manager, which would copy the fake referent through its table.)
	RefSystem_SetResourceHooks(NULL);
	RefSystem_MoveReferentWithReason(&moved, &a, "test");
	RefSystem_InstallResourceHooks();
	EXPECT_EQ(RefSystem_FindPreviousReferent("RsPrev", "a")->pReferent, &a);
	EXPECT_EQ(rec.count(), 0);
}

// Records and queue entries go with their info, or by request, and leave
// no dangling queue slot behind.
TEST(RefSystem, PreviousReferentsAreDroppedWithTheirInfo)
{
	DestroyerSwap swap;
	HkAssertRecorder rec;
	RefSystem_RegisterDictionary("RsPrevDrop", 0, parse_NamedStashTableSize, 0, 0, NULL, __FILE__, __LINE__);
	static Thing a, b, c;
	int copy;
	RefSystem_AddReferentWithReason("RsPrevDrop", "a", &a, "test");
	RefSystem_AddReferentWithReason("RsPrevDrop", "b", &b, "test");
	RefSystem_AddReferentWithReason("RsPrevDrop", "c", &c, "test");
	// This first pass gives a and c their records. b is left out on purpose, so that later it is
	// queued without having one.
	RefSystem_QueueCopyToPrevious("RsPrevDrop", "a");
	RefSystem_QueueCopyToPrevious("RsPrevDrop", "c");
	RefSystem_CopyQueuedToPrevious();
	// a: a queued record with a copy, cleared by request; b: a queued info
	// whose referent goes (no handles: the info goes too); c: an unqueued
	// record whose referent goes.
	RefSystem_FindPreviousReferent("RsPrevDrop", "a")->pStructCopy = &copy;
	RefSystem_QueueCopyToPrevious("RsPrevDrop", "a");
	RefSystem_QueueCopyToPrevious("RsPrevDrop", "b");
	RefSystem_ClearPreviousReferent("RsPrevDrop", "a");
	ASSERT_EQ(gDestroyed.size(), 1u);
	EXPECT_EQ(gDestroyed[0].second, &copy);
	EXPECT_TRUE(RefSystem_RemoveReferentWithReason(&b, 0, "test"));
	EXPECT_TRUE(RefSystem_RemoveReferentWithReason(&c, 0, "test"));
	EXPECT_EQ(RefSystem_FindPreviousReferent("RsPrevDrop", "a"), nullptr);
	EXPECT_EQ(RefSystem_FindPreviousReferent("RsPrevDrop", "c"), nullptr);
	// Runs with a cleared and b gone after both had been queued. The pass has to find neither,
	// since following a leftover queue entry would touch an info that no longer exists.
	RefSystem_CopyQueuedToPrevious();
	EXPECT_EQ(RefSystem_FindPreviousReferent("RsPrevDrop", "b"), nullptr);
	// Still the single destroy from clearing a: c's record held no copy, b had no record, and a's
	// copy is not destroyed twice.
	EXPECT_EQ(gDestroyed.size(), 1u);
	EXPECT_EQ(rec.count(), 0);
	// Queued again, a gets a fresh record.
	RefSystem_QueueCopyToPrevious("RsPrevDrop", "a");
	RefSystem_CopyQueuedToPrevious();
	ASSERT_NE(RefSystem_FindPreviousReferent("RsPrevDrop", "a"), nullptr);
	// Version 1 and not 2 shows that the cleared record was really dropped and not revived.
	EXPECT_EQ(RefSystem_FindPreviousReferent("RsPrevDrop", "a")->iVersion, 1);
}

// Locking and previous referents exclude each other, with the exact texts.
TEST(RefSystem, LockedDictionariesRefusePreviousReferents)
{
	HkAssertRecorder rec;
	static Thing a;
	RefSystem_RegisterDictionary("RsPrevLocked", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	RefSystem_AddReferentWithReason("RsPrevLocked", "a", &a, "test");
	RefSystem_LockDictionaryReferents("RsPrevLocked");
	RefSystem_QueueCopyToPrevious("RsPrevLocked", "a");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg,
		"A dictionary can not both be referent locked and support previousReferents... being tried for RsPrevLocked");
	RefSystem_CopyQueuedToPrevious();
	EXPECT_EQ(RefSystem_FindPreviousReferent("RsPrevLocked", "a"), nullptr);

	// Queued infos, or a previous table, keep a dictionary from locking.
	const char *names[] = { "RsPrevQueued", "RsPrevTable" };
	// The first dictionary tries to lock while its entry is still queued. The second runs the pass
	// beforehand, so its queue has been worked off and only the record it produced stands in the
	// way.
	for (int i = 0; i < 2; i++) {
		rec.clear();
		RefSystem_RegisterDictionary(names[i], 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
		RefSystem_AddReferentWithReason(names[i], "x", &gDecoded[i], "test");
		RefSystem_QueueCopyToPrevious(names[i], "x");
		if (i == 1)
			RefSystem_CopyQueuedToPrevious();
		RefSystem_LockDictionaryReferents(names[i]);
		ASSERT_EQ(rec.count(), 1) << names[i];
		EXPECT_EQ(std::string(rec.last().msg),
			std::string("LockDictionaryReferents can not be called on dictionaries that use PreviousReferentInfo "
						"stuff... was called on ") +
				names[i]);
		// Still unlocked: a referent can be added.
		static Thing more[2];
		EXPECT_TRUE(RefSystem_AddReferentWithReason(names[i], "y", &more[i], "test"));
		EXPECT_EQ(rec.count(), 1);
	}
	RefSystem_CopyQueuedToPrevious();
}

// Distances 2, 1, 1, 4 from "abcd": the two names at distance 1 in the
// table's order, then the one at distance 2.
TEST(RefSystem, FindClosestNamesKeepsTableOrderOnTies)
{
	RefSystem_RegisterDictionary("RsCloseOrder", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	static Thing things[4];
	const char *names[] = { "axxd", "abxd", "abcx", "wxyz" };
	for (int i = 0; i < 4; i++)
		RefSystem_AddReferentWithReason("RsCloseOrder", names[i], &things[i], "test");
	// The table's order depends on hashing, so it is read from a walk over the dictionary and not
	// written down as a fixed expectation.
	std::vector<std::string> tableOrder;
	RefDictIterator it;
	RefSystem_InitRefDictIterator("RsCloseOrder", &it);
	void *referent;
	const void *refData;
	while (RefSystem_GetNextReferentAndRefData(&it, &referent, &refData))
		if (!strcmp((const char *)refData, "abxd") || !strcmp((const char *)refData, "abcx"))
			tableOrder.push_back((const char *)refData);
	ASSERT_EQ(tableOrder.size(), 2u);
	const char **found = NULL;
	RefSystem_FindClosestNames("RsCloseOrder", "abcd", 3, &found, __FILE__, __LINE__);
	ASSERT_EQ(eaSize(&found), 3);
	EXPECT_EQ(tableOrder[0], found[0]);
	EXPECT_EQ(tableOrder[1], found[1]);
	EXPECT_STREQ(found[2], "axxd");
	eaDestroy(&found);
}

namespace {
std::vector<void *> gCleared;
void collectCleared(void *referent) { gCleared.push_back(referent); }
} // namespace

// Clearing with a callback hands over every removed referent; the handles
// follow bRemoveHandles; the info walk gives every info.
TEST(RefSystem, ClearDictionaryExHandsOverTheReferents)
{
	RefSystem_RegisterDictionary("RsClearEx", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	static Thing a, b;
	RefSystem_AddReferentWithReason("RsClearEx", "a", &a, "test");
	RefSystem_AddReferentWithReason("RsClearEx", "b", &b, "test");
	RefHandle h = NULL, missing = NULL;
	RefSystem_SetHandleFromStringWithReason("RsClearEx", "a", &h, "test");
	RefSystem_SetHandleFromStringWithReason("RsClearEx", "m", &missing, "test");
	RefDictIterator it;
	RefSystem_InitRefDictIterator("RsClearEx", &it);
	int infos = 0;
	while (RefSystem_GetNextReferentInfo(&it))
		infos++;
	EXPECT_EQ(infos, 3);
	gCleared.clear();
	// With 0 the handles stay registered: h goes back to 1 and the entries for a and m remain,
	// while b, which has no handle, disappears. The callback runs twice, not three times, because
	// m never had a referent.
	RefSystem_ClearDictionaryEx("RsClearEx", 0, collectCleared);
	ASSERT_EQ(gCleared.size(), 2u);
	EXPECT_TRUE((gCleared[0] == &a && gCleared[1] == &b) || (gCleared[0] == &b && gCleared[1] == &a));
	EXPECT_EQ(h, kAbsent);
	EXPECT_EQ(RefSystem_GetReferentCount("RsClearEx"), 0);
	EXPECT_EQ(RefSystem_GetRefDataCount("RsClearEx"), 2); // a and m keep their handles
	// Adding the name again reaches the kept handle without setting it anew, which shows that the
	// first clear did not disconnect it.
	RefSystem_AddReferentWithReason("RsClearEx", "a", &a, "test");
	EXPECT_EQ(h, (void *)&a);
	gCleared.clear();
	RefSystem_ClearDictionaryEx("RsClearEx", 1, collectCleared);
	EXPECT_EQ(gCleared.size(), 1u);
	EXPECT_EQ(h, nullptr);
	EXPECT_FALSE(RefSystem_IsHandleActive(&h));
	RefSystem_RemoveHandleWithReason(&missing, "test");
}

namespace {

// The live count booked under a pooled statistics name (line 1), over every
// thread slot; sites are told apart by the name's address.
int32_t bookedCount(const char *name)
{
	// Pooling the text gives the same address for the same characters, so the test arrives at the
	// site the system books under without being handed its pointer.
	int site = memTrackGetSiteIndex(allocAddCaseSensitiveString(name), 1);
	int32_t n = 0;
	// The slots are added up because a handle may be booked on one thread and released on another;
	// a single slot's count means little on its own. Slots without a record are null and are
	// skipped.
	for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++)
		if (MemTrackThreadRecord *r = memtrack_thread_records[s])
			n += r->sites[site].count;
	return n;
}

} // namespace

// Every registered handle is booked under "RefDict_<name>", mapped to the
// budget "ReferenceHandles": set, copy, re-set, release, a referent removed
// with its handles, and the counted handles of a locked dictionary.
TEST(RefSystem, HandlesAreBookedUnderTheDictionarysStatisticsName)
{
	RefSystem_RegisterDictionary("RsBooked", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	RefSystem_RegisterDictionary("RsBookedLocked", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	const char *stat = "RefDict_RsBooked";
	// Counts are taken relative to this starting value, so the checks do not depend on what was
	// booked under the name before.
	int32_t base = bookedCount(stat);
	static Thing t1, t2;
	RefSystem_AddReferentWithReason("RsBooked", "t1", &t1, "test");
	RefHandle h1 = NULL, h2 = NULL, h3 = NULL;
	RefSystem_SetHandleFromStringWithReason("RsBooked", "t1", &h1, "test");
	RefSystem_SetHandleFromStringWithReason("RsBooked", "t1", &h1, "test"); // same name: no second booking
	RefSystem_CopyHandleWithReason(&h2, &h1, "test");
	RefSystem_SetHandleFromStringWithReason("RsBooked", "absent", &h3, "test");
	// h1, h2 and the waiting h3: a handle is booked when it is registered, not when its referent
	// is present, and setting h1 twice adds nothing.
	EXPECT_EQ(bookedCount(stat) - base, 3);
	RefSystem_SetHandleFromStringWithReason("RsBooked", "other", &h3, "test"); // moved: one less, one more
	EXPECT_EQ(bookedCount(stat) - base, 3);
	RefSystem_RemoveHandleWithReason(&h3, "test");
	EXPECT_EQ(bookedCount(stat) - base, 2);
	// Removing the referent with its handles must also unbook them. h1 and h2 go together, so the
	// count drops from 2 to 0 in one call.
	RefSystem_RemoveReferentWithReason(&t1, 1, "test");
	EXPECT_EQ(h1, nullptr);
	EXPECT_EQ(bookedCount(stat) - base, 0);

	const char *lockedStat = "RefDict_RsBookedLocked";
	int32_t lockedBase = bookedCount(lockedStat);
	RefSystem_AddReferentWithReason("RsBookedLocked", "t2", &t2, "test");
	RefSystem_LockDictionaryReferents("RsBookedLocked");
	RefSystem_SetHandleFromStringWithReason("RsBookedLocked", "t2", &h1, "test");
	RefSystem_SetHandleFromStringWithReason("RsBookedLocked", "t2", &h2, "test");
	// After the lock, handles on a present referent are kept as a count, yet each must still be
	// booked and unbooked one by one under the dictionary's own name.
	EXPECT_EQ(bookedCount(lockedStat) - lockedBase, 2);
	RefSystem_RemoveHandleWithReason(&h1, "test");
	RefSystem_RemoveHandleWithReason(&h2, "test");
	EXPECT_EQ(bookedCount(lockedStat) - lockedBase, 0);
	EXPECT_EQ(bookedCount(stat) - base, 0) << "each dictionary books under its own name";

	memBudgetAddBudget("ReferenceHandles", 1 << 20);
	ASSERT_NE(memBudgetFindBudget("ReferenceHandles"), nullptr);
	// The statistics name stands where the budget lookup expects a source file, because handles
	// are booked under it in that place. The mapping alone is what ties them to the budget.
	EXPECT_EQ(memBudgetGetBudgetForFile(stat), memBudgetFindBudget("ReferenceHandles"));
	EXPECT_FALSE(memBudgetAddMappingIfNew(stat, "Other")) << "mapped at registration";
}
