// The resource manager: notifications, resUpdateObject, the unreferenced
// list, event callbacks and the accessors.
#include "hk_test.h"

#include <stddef.h>
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ReferenceSystem.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "ResourceValidation.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "hk_asserthook.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"

extern int giCurAutoRunStep;

namespace {

struct RmItem {
	char *name;
	int level;
};

std::map<void *, int> gDestroyed; // object -> destroy count
int rmFixup(void *s, int eventType, void *)
{
	if (eventType == 6)
		gDestroyed[s]++;
	return 1;
}

// clang-format off
ParseTable parse_RmItem[] = {
	{ "RmItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RmItem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RmItem, name), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(RmItem, level), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct RmEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		fileSetForceProductionMode(0);
		ParserSetTableInfoEx(parse_RmItem, sizeof(RmItem), "RmItem", rmFixup, __FILE__, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new RmEnv);

RmItem *item(const char *name, int level = 0)
{
	RmItem *it = (RmItem *)StructCreate(parse_RmItem);
	StructSetString(&it->name, name);
	it->level = level;
	gDestroyed.erase(it); // an address may come back
	return it;
}

// Event callbacks record "kind:name" in the vector given as user value.
void recordEvent(int kind, const char *, const char *name, void *, void *user)
{
	((std::vector<std::string> *)user)->push_back(std::to_string(kind) + ":" + name);
}
void otherEvent(int kind, const char *, const char *name, void *, void *user)
{
	((std::vector<std::string> *)user)->push_back("other" + std::to_string(kind) + ":" + name);
}

// Requests sent by requesting dictionaries: "KIND name".
std::vector<std::string> gRequests;
void recordRequest(const char *, int kind, const char *name, void *, const char *)
{
	gRequests.push_back(std::string(resRequestTypeName(kind)) + " " + name);
}

ResourceDictionary *refDict(const char *name)
{
	RefSystem_RegisterDictionary(name, 0, parse_RmItem, 0, 0, NULL, __FILE__, __LINE__);
	return resGetDictionary(name);
}

} // namespace

// Created, modified (through a move) and removed objects raise events 0, 1
// and 2, 3; nothing is heard while the dictionary is being modified, and a
// status being loaded turns a modification into a creation.
TEST(ResourceManager, NotificationsRaiseTheirEvents)
{
	struct Case {
		const char *label;
		uint32_t statusFlags;
		bool beingModified;
		std::vector<std::string> onAdd, onReplace, onRemove;
	} cases[] = {
		{"plain", 0, false, {"0:a"}, {"1:a", "2:a"}, {"3:a"}},
		{"being loaded", RESSTATUS_IS_BEING_LOADED, false, {"0:a"}, {"0:a"}, {"3:a"}},
		{"being modified", 0, true, {}, {}, {}},
	};
	int n = 0;
	for (const Case &c : cases) {
		std::string dictName = "RmNotify" + std::to_string(n++);
		ResourceDictionary *d = refDict(dictName.c_str());
		ASSERT_NE(d, nullptr) << c.label;
		std::vector<std::string> events;
		resDictRegisterEventCallback(dictName.c_str(), recordEvent, &events);
		resGetOrCreateStatus(d, "a")->flags |= c.statusFlags;
		d->bDictionaryBeingModified = c.beingModified;
		RmItem *a = item("a"), *a2 = item("a");
		resAddObject_Ref(d, "a", a, NULL, NULL);
		EXPECT_EQ(events, c.onAdd) << c.label;
		events.clear();
		resAddObject_Ref(d, "a", a2, a, NULL);
		EXPECT_EQ(events, c.onReplace) << c.label;
		events.clear();
		resRemoveObject_Ref(d, "a", a2, NULL);
		EXPECT_EQ(events, c.onRemove) << c.label;
		d->bDictionaryBeingModified = 0;
		if (c.statusFlags & RESSTATUS_IS_BEING_LOADED)
			StructDestroy(parse_RmItem, a); // the loader's object is not destroyed by the move
		StructDestroy(parse_RmItem, a2);
	}
}

// The same function registered again keeps its place and takes the new
// user value; removing it leaves the others; entries run in order.
TEST(ResourceManager, EventCallbackRegistration)
{
	ResourceDictionary *d = resRegisterDictionaryForStashTable("RmEvents", "Test", 0,
		stashTableCreateWithStringKeys(8, StashDefault), parse_RmItem, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	std::vector<std::string> first, second, other;
	resDictRegisterEventCallback("RmEvents", recordEvent, &first);
	resDictRegisterEventCallback("RmEvents", otherEvent, &other);
	resDictRegisterEventCallback("RmEvents", recordEvent, &second);
	ASSERT_EQ(eaSize(&d->ppEventCallbacks), 2);
	resDictRunEventCallbacks(d, 4, "x", NULL);
	EXPECT_TRUE(first.empty());
	EXPECT_EQ(second, (std::vector<std::string>{"4:x"}));
	EXPECT_EQ(other, (std::vector<std::string>{"other4:x"}));
	EXPECT_EQ(d->ppEventCallbacks[0]->fn, recordEvent);
	resDictRemoveEventCallback("RmEvents", recordEvent);
	ASSERT_EQ(eaSize(&d->ppEventCallbacks), 1);
	resDictRunEventCallbacks(d, 5, "y", NULL);
	EXPECT_EQ(second.size(), 1u);
	EXPECT_EQ(other.back(), "other5:y");

	HkAssertRecorder rec;
	resDictRegisterEventCallback("RmNoSuchDict", recordEvent, &first);
	EXPECT_EQ(rec.contains("Invalid dictionary handle"), 1);
}

// A requesting dictionary asks for what handles name, and with a limit of 2
// keeps the two most recently released objects: releasing X, Y and Z drops X
// (cancelling its request) and keeps Y and Z; a new handle takes an object
// off the list.
TEST(ResourceManager, UnreferencedListKeepsTheNewest)
{
	ResourceDictionary *d = refDict("RmClient");
	ASSERT_NE(d, nullptr);
	resDictRequestMissingData("RmClient", 2, 0, recordRequest);
	gRequests.clear();
	const char *names[] = {"X", "Y", "Z"};
	std::map<std::string, RmItem *> objects;
	for (const char *name : names) {
		RefHandle h = NULL;
		ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RmClient", name, &h, "test"));
		RmItem *obj = item(name);
		objects[name] = obj;
		resUpdateObjectByName("RmClient", name, obj); // the server's answer
		EXPECT_EQ(h, (RefHandle)obj);
		ResourceStatus *s = resGetStatus(d, name);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->flags & (RESSTATUS_PRESENT | RESSTATUS_MANAGED | RESSTATUS_REQUESTED | RESSTATUS_REFS_EXIST),
			(uint32_t)(RESSTATUS_PRESENT | RESSTATUS_MANAGED | RESSTATUS_REQUESTED | RESSTATUS_REFS_EXIST));
		RefSystem_RemoveHandleWithReason(&h, "test");
	}
	EXPECT_EQ(gRequests, (std::vector<std::string>{"GET_RESOURCE X", "GET_RESOURCE Y", "GET_RESOURCE Z",
							 "CANCEL_REQUEST X"}));
	EXPECT_EQ(resGetObject("RmClient", "X"), nullptr);
	EXPECT_EQ(gDestroyed[objects["X"]], 1);
	EXPECT_EQ(resGetStatus(d, "X"), nullptr);
	EXPECT_EQ(resGetObject("RmClient", "Y"), objects["Y"]);
	EXPECT_EQ(resGetObject("RmClient", "Z"), objects["Z"]);
	ASSERT_EQ(eaSize(&d->ppUnreferencedResources), 2);
	EXPECT_STREQ(d->ppUnreferencedResources[0]->pResourceName, "Y");
	EXPECT_STREQ(d->ppUnreferencedResources[1]->pResourceName, "Z");

	// A handle again: Y leaves the list and nothing is requested.
	gRequests.clear();
	RefHandle y = NULL;
	RefSystem_SetHandleFromStringWithReason("RmClient", "Y", &y, "test");
	EXPECT_EQ(y, (RefHandle)objects["Y"]);
	EXPECT_TRUE(gRequests.empty());
	ASSERT_EQ(eaSize(&d->ppUnreferencedResources), 1);
	EXPECT_FALSE(resGetStatus(d, "Y")->flags & RESSTATUS_IN_UNREFERENCED_LIST);
	RefSystem_RemoveHandleWithReason(&y, "test");
	EXPECT_EQ(eaSize(&d->ppUnreferencedResources), 2);

	// Lowering the limit to 1 trims the list empty (at most the limit minus one stay).
	resDictSetMaxUnreferenced("RmClient", 1);
	EXPECT_EQ(eaSize(&d->ppUnreferencedResources), 0);
	EXPECT_EQ(resGetObject("RmClient", "Y"), nullptr);
	EXPECT_EQ(resGetObject("RmClient", "Z"), nullptr);
}

// Releasing the last handle: the limit decides, but objects from the
// process's own files and objects the dictionary does not own stay.
TEST(ResourceManager, ReleasedObjectsByLimitAndOrigin)
{
	struct Case {
		const char *label;
		int limit;
		uint32_t extraFlags;
		bool kept;
		int listed;
	} cases[] = {
		{"limit 0 drops at once", 0, 0, false, 0},
		{"negative limit keeps", -1, 0, true, 0},
		{"positive limit lists", 3, 0, true, 1},
		{"loaded from disk stays", 0, RESSTATUS_LOADED_FROM_DISK, true, 0},
	};
	int n = 0;
	for (const Case &c : cases) {
		std::string name = "RmRelease" + std::to_string(n++);
		ResourceDictionary *d = refDict(name.c_str());
		resDictRequestMissingData(name.c_str(), c.limit, 0, recordRequest);
		RefHandle h = NULL;
		RefSystem_SetHandleFromStringWithReason(name.c_str(), "obj", &h, "test");
		RmItem *obj = item("obj");
		resUpdateObjectByName(name.c_str(), "obj", obj);
		resGetStatus(d, "obj")->flags |= c.extraFlags;
		RefSystem_RemoveHandleWithReason(&h, "test");
		EXPECT_EQ(resGetObject(name.c_str(), "obj") != nullptr, c.kept) << c.label;
		EXPECT_EQ(gDestroyed[obj], c.kept ? 0 : 1) << c.label;
		EXPECT_EQ(eaSize(&d->ppUnreferencedResources), c.listed) << c.label;
	}
}

// The single road in: a new object replaces or creates, is owned by the
// dictionary, and one the dictionary refuses (or cannot take) is destroyed.
// A replacement in a StashTable dictionary (destroy, then create
// notifications) keeps the status the call works on.
TEST(ResourceManager, UpdateObjectPlacesOrDestroys)
{
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	ResourceDictionary *d =
		resRegisterDictionaryForStashTable("RmStash", "Test", 0, table, parse_RmItem, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	std::vector<std::string> hookCalls;
	resSetUpdateObjectCallback(
		[](void *user, const char *dict, const char *name, void *obj, ParseTable *pti) {
			((std::vector<std::string> *)user)->push_back(std::string(dict) + "/" + name + (obj ? "+" : "-") +
				(pti == parse_RmItem ? "" : "?"));
		},
		&hookCalls);
	RmItem *a = item("a"), *a2 = item("a");
	resUpdateObjectByName("RmStash", "a", a);
	EXPECT_EQ(resGetObject("RmStash", "a"), a);
	ResourceStatus *s = resGetStatus(d, "a");
	ASSERT_NE(s, nullptr);
	EXPECT_TRUE(s->flags & RESSTATUS_MANAGED);
	resUpdateObjectByName("RmStash", "a", a2);
	EXPECT_EQ(resGetObject("RmStash", "a"), a2);
	EXPECT_EQ(gDestroyed[a], 1);
	ASSERT_EQ(resGetStatus(d, "a"), s);
	EXPECT_TRUE(s->flags & RESSTATUS_MANAGED);
	resUpdateObjectByName("RmStash", "a", NULL);
	EXPECT_EQ(resGetObject("RmStash", "a"), nullptr);
	EXPECT_EQ(gDestroyed[a2], 1);
	EXPECT_EQ(resGetStatus(d, "a"), nullptr); // it carried nothing any more
	EXPECT_EQ(hookCalls, (std::vector<std::string>{"RmStash/a+", "RmStash/a+", "RmStash/a-"}));
	resSetUpdateObjectCallback(NULL, NULL);

	// No add callback, or one that refuses: the new object is destroyed.
	static int accept;
	ResourceDictionary *picky = resRegisterDictionary("RmPicky", "Test", 0, parse_RmItem,
		[](const void *, const char *, void *) -> void * { return NULL; }, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
		NULL, [](ResourceDictionary *, const char *, void *, void *, void *) { return accept; }, NULL, NULL, NULL, NULL,
		NULL, __FILE__, __LINE__);
	ResourceDictionary *bare = resRegisterDictionary("RmBare", "Test", 0, parse_RmItem,
		[](const void *, const char *, void *) -> void * { return NULL; }, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
		NULL, NULL, NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__);
	ASSERT_TRUE(picky && bare);
	struct {
		ResourceDictionary *dict;
		int accepts;
		int destroyed;
	} cases[] = {{picky, 0, 1}, {picky, 1, 0}, {bare, 1, 1}};
	for (const auto &c : cases) {
		accept = c.accepts;
		RmItem *obj = item("n");
		resUpdateObject(c.dict, resGetOrCreateStatus(c.dict, "n"), obj);
		EXPECT_EQ(gDestroyed[obj], c.destroyed) << c.dict->pDictName << " " << c.accepts;
		if (!c.destroyed)
			StructDestroy(parse_RmItem, obj);
	}
	// An empty status with nothing in the dictionary goes; a requested one stays.
	resGetOrCreateStatus(bare, "empty");
	resUpdateObjectByName("RmBare", "empty", NULL);
	EXPECT_EQ(resGetStatus(bare, "empty"), nullptr);
	resGetOrCreateStatus(bare, "asked")->flags |= RESSTATUS_REQUESTED;
	resUpdateObjectByName("RmBare", "asked", NULL);
	EXPECT_NE(resGetStatus(bare, "asked"), nullptr);

	HkAssertRecorder rec;
	resUpdateObject(NULL, resGetStatus(bare, "asked"), NULL);
	EXPECT_EQ(rec.contains("Invalid dictionary handle"), 1);
}

// A providing dictionary tells the clients that hold an object of its
// changes and removal; a requesting one marks what it holds and sends
// HAS_RESOURCE for a present object in development mode.
TEST(ResourceManager, ProvidersTellTheirClients)
{
	ResourceDictionary *d = refDict("RmServer");
	resDictProvideMissingData("RmServer");
	ResourceClientCache *holder = resServerCreateClientCache(31);
	ResourceClientCache *stranger = resServerCreateClientCache(32);
	resServerGetOrCreateDictCache(stranger, "RmServer");
	RmItem *a = item("a"), *a2 = item("a");
	resUpdateObjectByName("RmServer", "a", a);
	ResourceStatus *s = resGetStatus(d, "a");
	ASSERT_NE(s, nullptr);
	EXPECT_TRUE(s->flags & RESSTATUS_PRESENT);
	EXPECT_FALSE(resServerHasQueuedUpdates(holder)); // no cache of the dictionary
	resServerRequestSendResourceUpdate(d, "a", a, holder, NULL, RESUPDATE_NEW_RESOURCE);
	resUpdateObjectByName("RmServer", "a", a2);
	resUpdateObjectByName("RmServer", "a", NULL);
	std::vector<std::string> kinds;
	for (int i = 0; i < eaSize(&holder->ppQueuedUpdates); i++)
		kinds.push_back(resUpdateTypeName(holder->ppQueuedUpdates[i]->operation));
	EXPECT_EQ(kinds, (std::vector<std::string>{"NEW_RESOURCE", "MODIFIED_RESOURCE", "DESTROYED_RESOURCE"}));
	EXPECT_FALSE(resServerHasQueuedUpdates(stranger)); // holds no "a"
	ASSERT_NE(holder->ppQueuedUpdates[0]->pData, nullptr);
	EXPECT_STREQ(((RmItem *)holder->ppQueuedUpdates[0]->pData)->name, "a");
	EXPECT_NE(holder->ppQueuedUpdates[0]->pData, (void *)a); // a copy
	resServerDestroyClientCache(holder);
	resServerDestroyClientCache(stranger);

	// Client side: a present status is told with HAS_RESOURCE.
	ResourceDictionary *c = refDict("RmHolder");
	resDictRequestMissingData("RmHolder", -1, 0, recordRequest);
	gRequests.clear();
	resGetOrCreateStatus(c, "held")->flags |= RESSTATUS_PRESENT;
	RefHandle h = NULL;
	RefSystem_SetHandleFromStringWithReason("RmHolder", "held", &h, "test");
	EXPECT_EQ(gRequests, (std::vector<std::string>{"HAS_RESOURCE held"}));
	RefSystem_RemoveHandleWithReason(&h, "test");
}

// While a requesting dictionary is being modified, names that gain handles
// are remembered once and nothing is requested.
TEST(ResourceManager, HandlesDuringModificationWaitForTheCommit)
{
	ResourceDictionary *d = refDict("RmPending");
	resDictRequestMissingData("RmPending", -1, 0, recordRequest);
	gRequests.clear();
	d->bDictionaryBeingModified = 1;
	RefHandle h1 = NULL, h2 = NULL;
	RefSystem_SetHandleFromStringWithReason("RmPending", "p", &h1, "test");
	RefSystem_SetHandleFromStringWithReason("RmPending", "p", &h2, "test");
	EXPECT_TRUE(gRequests.empty());
	ASSERT_EQ(eaSize(&d->ppPendingRefsExist), 1);
	EXPECT_STREQ(d->ppPendingRefsExist[0], "p");
	EXPECT_EQ(resGetStatus(d, "p"), nullptr);
	RefSystem_RemoveHandleWithReason(&h1, "test");
	RefSystem_RemoveHandleWithReason(&h2, "test");
	d->bDictionaryBeingModified = 0;
}

// The accessors: texts by kind, the command text, header and fallback.
TEST(ResourceManager, Accessors)
{
	resRegisterDictionaryForStashTable("RmAccess", "Test", 7, stashTableCreateWithStringKeys(8, StashDefault),
		parse_RmItem, __FILE__, __LINE__);
	EXPECT_EQ(resDictGetFlags("RmAccess"), 7);
	resDictSetText("RmAccess", 1 | 4, "one-four");
	resDictSetText("RmAccess", 2, "two");
	struct {
		int kind;
		const char *text;
	} texts[] = {{1, "one-four"}, {2, "two"}, {4, "one-four"}, {3, nullptr}, {8, nullptr}, {0, nullptr}};
	for (const auto &t : texts) {
		const char *got = resDictGetText("RmAccess", t.kind);
		if (t.text)
			EXPECT_STREQ(got, t.text) << t.kind;
		else
			EXPECT_EQ(got, nullptr) << t.kind;
	}
	char *estr = NULL;
	EXPECT_FALSE(resDictGetHtmlCommand("RmAccess", &estr));
	resDictSetHtmlCommand("RmAccess", "Reload", "Reload all");
	EXPECT_TRUE(resDictGetHtmlCommand("RmAccess", &estr));
	EXPECT_STREQ(estr, "Reload all $COMMANDNAME(Reload)");
	estrDestroy(&estr);
	resDictSetHtmlHeaderf("RmAccess", "%d items in %s", 3, "here");
	EXPECT_STREQ(resDictGetHtmlHeader("RmAccess"), "3 items in here");
	resDictSetHtmlHeaderf("RmAccess", NULL);
	EXPECT_STREQ(resDictGetHtmlHeader("RmAccess"), "");
	resDictSetFallbackDictName("RmAccess", "Other");
	EXPECT_STREQ(resDictGetFallbackDictName("RmAccess"), "Other");
	EXPECT_EQ(resDictCallHtmlCB("RmAccess"), 0);
	resDictSetHtmlCB("RmAccess", [](ResourceDictionary *dict) { return dict->flags * 2; });
	EXPECT_EQ(resDictCallHtmlCB("RmAccess"), 14);
	EXPECT_EQ(resDictGetText("RmNoSuchDict", 1), nullptr);

	HkAssertRecorder rec;
	resDictSetExcludeFlagsCB("RmNoSuchDict", NULL);
	EXPECT_TRUE(rec.raised("pDict"));
}

// The server's queue: sorted by dictionary and name, a repeat of the last
// kind for a resource dropped, and changes of what a client never got not
// queued.
TEST(ResourceManager, ServerQueueRules)
{
	ResourceDictionary *d = refDict("RmQueue");
	resDictProvideMissingData("RmQueue");
	ResourceClientCache *c = resServerCreateClientCache(41);
	resServerRequestSendResourceUpdate(d, "b", NULL, c, NULL, RESUPDATE_MODIFIED_RESOURCE); // never sent: dropped
	resServerRequestSendResourceUpdate(d, "b", NULL, c, NULL, RESUPDATE_NEW_RESOURCE);
	resServerRequestSendResourceUpdate(d, "a", NULL, c, NULL, RESUPDATE_NEW_RESOURCE);
	resServerRequestSendResourceUpdate(d, "b", NULL, c, NULL, RESUPDATE_MODIFIED_RESOURCE);
	resServerRequestSendResourceUpdate(d, "B", NULL, c, NULL, RESUPDATE_MODIFIED_RESOURCE); // repeat
	resServerRequestSendResourceUpdate(d, "a", NULL, c, NULL, RESUPDATE_NEW_RESOURCE);     // already has
	std::vector<std::string> q;
	for (int i = 0; i < eaSize(&c->ppQueuedUpdates); i++) {
		std::string name = c->ppQueuedUpdates[i]->ResourceName; // pooled: the first spelling's case
		for (char &ch : name)
			ch = (char)tolower((unsigned char)ch);
		q.push_back(name + " " + resUpdateTypeName(c->ppQueuedUpdates[i]->operation));
	}
	EXPECT_EQ(q, (std::vector<std::string>{"a NEW_RESOURCE", "b NEW_RESOURCE", "b MODIFIED_RESOURCE"}));
	EXPECT_EQ(resServerFindClientByID(41), c);
	resServerDestroyClientCache(c);
	EXPECT_EQ(resServerFindClientByID(41), nullptr);
}

// A batch: working copies replace objects at once, the replaced ones are
// destroyed once at the commit; a copy equal to its saved object is no
// change; a null working copy removes the object; the cancel puts the saved
// objects back and destroys the working copies.
TEST(ResourceManager, BatchesCommitOrCancelTheirWorkingCopies)
{
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	ResourceDictionary *d =
		resRegisterDictionaryForStashTable("RmBatch", "Test", 0, table, parse_RmItem, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	RmItem *a = item("a", 1), *b = item("b", 2);
	resEditStartDictionaryModification("RmBatch");
	EXPECT_TRUE(resEditIsModifying("RmBatch"));
	resEditSetWorkingCopy(d, "a", a);
	resEditSetWorkingCopy(d, "b", b);
	EXPECT_TRUE(resEditCommitModifications("RmBatch", 1, 1, "test"));
	EXPECT_FALSE(resEditIsModifying("RmBatch"));
	EXPECT_EQ(resGetObject("RmBatch", "a"), a);

	// a replaced by an equal copy, b changed: one change. The equal copy is
	// dropped (a stays, and every pointer to it); the replaced b is destroyed
	// once, at the commit.
	RmItem *a2 = item("a", 1), *b2 = item("b", 20);
	resEditStartDictionaryModification("RmBatch");
	resEditSetWorkingCopy(d, "a", a2);
	resEditSetWorkingCopy(d, "b", b2);
	EXPECT_EQ(resGetObject("RmBatch", "b"), b2) << "in place during the batch";
	EXPECT_EQ(resEditGetSavedObject("RmBatch", "b"), b);
	EXPECT_EQ(resEditGetObjectToSave("RmBatch", "b"), b) << "the saved object until marked";
	resEditSetSaveWorkingCopy("RmBatch", "b", 1);
	EXPECT_EQ(resEditGetObjectToSave("RmBatch", "b"), b2);
	EXPECT_EQ(gDestroyed[a] + gDestroyed[b], 0);
	EXPECT_TRUE(resEditCommitModifications("RmBatch", 0, 1, "test"));
	EXPECT_EQ(gDestroyed[a], 0);
	EXPECT_EQ(gDestroyed[a2], 1);
	EXPECT_EQ(resGetObject("RmBatch", "a"), a);
	EXPECT_EQ(gDestroyed[b], 1);
	EXPECT_EQ(gDestroyed[b2], 0);
	EXPECT_EQ(resGetObject("RmBatch", "b"), b2);
	EXPECT_EQ(resEditGetWorkingCopy("RmBatch", "b"), nullptr);

	resEditStartDictionaryModification("RmBatch");
	RmItem *a3 = item("a", 1);
	resEditSetWorkingCopy(d, "a", a3);
	EXPECT_FALSE(resEditCommitModifications("RmBatch", 0, 1, "test")) << "an equal copy is no change";
	EXPECT_EQ(gDestroyed[a3], 1);
	EXPECT_EQ(gDestroyed[a], 0);

	// A null working copy removes b; the cancel brings it back.
	resEditStartDictionaryModification("RmBatch");
	RmItem *c = item("c", 3);
	resEditSetWorkingCopy(d, "b", NULL);
	resEditSetWorkingCopy(d, "c", c);
	EXPECT_EQ(resGetObject("RmBatch", "b"), nullptr);
	resEditRevertAllModifications("RmBatch", "test");
	EXPECT_EQ(resGetObject("RmBatch", "b"), b2);
	EXPECT_EQ(resGetObject("RmBatch", "c"), nullptr);
	EXPECT_EQ(gDestroyed[c], 1);
	EXPECT_EQ(gDestroyed[b2], 0);

	// Committed, the removal destroys b once.
	resEditStartDictionaryModification("RmBatch");
	resEditSetWorkingCopy(d, "b", NULL);
	EXPECT_TRUE(resEditCommitModifications("RmBatch", 0, 1, "test"));
	EXPECT_EQ(resGetObject("RmBatch", "b"), nullptr);
	EXPECT_EQ(gDestroyed[b2], 1);

	// Outside a batch the calls are refused.
	HkAssertRecorder rec;
	EXPECT_FALSE(resEditCommitModifications("RmBatch", 0, 1, "test"));
	EXPECT_TRUE(rec.raised("pDictionary && pDictionary->bDictionaryBeingModified"));
}

// A requesting dictionary whose status of a name went away while handles
// stayed (statuses cleared) requests the name again with the next handle;
// with the status in place further handles request nothing.
TEST(ResourceManager, NextHandleRequestsANameWhoseStatusWentAway)
{
	ResourceDictionary *d = refDict("RmReask");
	ASSERT_NE(d, nullptr);
	resDictRequestMissingData("RmReask", -1, 0, recordRequest);
	gRequests.clear();
	RefHandle h1 = NULL, h2 = NULL, h3 = NULL;
	RefSystem_SetHandleFromStringWithReason("RmReask", "Reasked", &h1, "test");
	EXPECT_EQ(gRequests, (std::vector<std::string>{"GET_RESOURCE Reasked"}));
	resClearAllStatus(d);
	ASSERT_EQ(resGetStatus(d, "Reasked"), nullptr);
	RefSystem_SetHandleFromStringWithReason("RmReask", "Reasked", &h2, "test");
	EXPECT_EQ(gRequests, (std::vector<std::string>{"GET_RESOURCE Reasked", "GET_RESOURCE Reasked"}));
	ResourceStatus *s = resGetStatus(d, "Reasked");
	ASSERT_NE(s, nullptr);
	EXPECT_TRUE(s->flags & RESSTATUS_REFS_EXIST);
	RefSystem_SetHandleFromStringWithReason("RmReask", "Reasked", &h3, "test");
	EXPECT_EQ(gRequests.size(), 2u);
	RefSystem_RemoveHandleWithReason(&h1, "test");
	RefSystem_RemoveHandleWithReason(&h2, "test");
	RefSystem_RemoveHandleWithReason(&h3, "test");
}

// A batch is heard only at its commit, once per change: new objects of a
// load are announced as added, a replaced one as removed and added, a
// removal as removed, an equal copy not at all; the maintained EArray and
// the information records follow the commit, not the batch.
TEST(ResourceManager, ACommitAnnouncesEachChangeOnce)
{
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	ResourceDictionary *d =
		resRegisterDictionaryForStashTable("RmHeard", "Test", 0, table, parse_RmItem, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	resDictMaintainEArray(d, 1);
	resDictMaintainInfoIndex("RmHeard", NULL, NULL, NULL, NULL, NULL);
	std::vector<std::string> events;
	resDictRegisterEventCallback("RmHeard", recordEvent, &events);
	void ***held = resEArrayHolderObjects(resDictGetEArrayStruct("RmHeard"));
	ASSERT_NE(held, nullptr);

	RmItem *a = item("ha", 1), *b = item("hb", 2), *c = item("hc", 3);
	resEditStartDictionaryModification("RmHeard");
	ASSERT_NE(d->pModifiedDictInfo, nullptr) << "a dictionary with information records gets the batch's copy";
	for (RmItem *it : {a, b, c})
		resEditSetWorkingCopy(d, it->name, it);
	resEditRunValidateOnDictionary(RESVALIDATE_POST_TEXT_READING, "RmHeard", RES_NO_CLIENT, NULL, NULL);
	EXPECT_TRUE(events.empty()) << "nothing is heard during the batch";
	EXPECT_EQ(eaSize(held), 0);
	EXPECT_EQ(resGetNumInfos("RmHeard"), 0);
	EXPECT_EQ(eaSize(&d->pModifiedDictInfo->ppInfos), 3);
	EXPECT_TRUE(resEditCommitModifications("RmHeard", 1, 1, "load"));
	std::sort(events.begin(), events.end());
	EXPECT_EQ(events, (std::vector<std::string>{"0:ha", "0:hb", "0:hc"}));
	EXPECT_EQ(eaSize(held), 3);
	EXPECT_EQ(resGetNumInfos("RmHeard"), 3);
	EXPECT_EQ(d->pModifiedDictInfo, nullptr);
	EXPECT_EQ(gDestroyed[a] + gDestroyed[b] + gDestroyed[c], 0);

	// b changed, c removed, a equal.
	events.clear();
	RmItem *a2 = item("ha", 1), *b2 = item("hb", 20);
	resEditStartDictionaryModification("RmHeard");
	resEditSetWorkingCopy(d, "ha", a2);
	resEditSetWorkingCopy(d, "hb", b2);
	resEditSetWorkingCopy(d, "hc", NULL);
	resEditRunValidateOnDictionary(RESVALIDATE_POST_TEXT_READING, "RmHeard", RES_NO_CLIENT, NULL, NULL);
	EXPECT_TRUE(events.empty());
	EXPECT_TRUE(resEditCommitModifications("RmHeard", 0, 1, "reload"));
	std::sort(events.begin(), events.end());
	EXPECT_EQ(events, (std::vector<std::string>{"0:hb", "3:hb", "3:hc"}));
	EXPECT_EQ(resGetObject("RmHeard", "ha"), a);
	EXPECT_EQ(resGetObject("RmHeard", "hb"), b2);
	EXPECT_EQ(resGetObject("RmHeard", "hc"), nullptr);
	EXPECT_EQ(gDestroyed[a2], 1);
	EXPECT_EQ(gDestroyed[b], 1);
	EXPECT_EQ(gDestroyed[c], 1);
	EXPECT_EQ(gDestroyed[a], 0);
	EXPECT_EQ(eaSize(held), 2);
	EXPECT_EQ(eaFind(held, b2) >= 0 && eaFind(held, a) >= 0, true);
	EXPECT_EQ(resGetNumInfos("RmHeard"), 2);
	EXPECT_FALSE(resDictInfoHasName("RmHeard", "hc"));
	resDictRemoveEventCallback("RmHeard", recordEvent);
}
