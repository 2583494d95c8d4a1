// Resource validation: results of a validation state, combining, collected
// errors and where they go, nesting, dependencies, the save passes and the
// reference check.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "ResourceValidation.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "hk_asserthook.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"
#include "structinherit.h"
#include "structinherit_h_ast.h"
#include "structinternals.h"
#include "textparserstate.h"
#include "timing_profiler.h"

extern int giCurAutoRunStep;

namespace {

struct RvItem {
	char *name;
	char *file;
};
// clang-format off
ParseTable parse_RvItem[] = {
	{ "RvItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RvItem), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RvItem, name), 0, NULL, 0, NULL },
	{ "file", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(RvItem, file), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct RvEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		fileSetForceProductionMode(0);
		ParserSetTableInfoEx(parse_RvItem, sizeof(RvItem), "RvItem", NULL, __FILE__, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new RvEnv);

// What the callback does: raise errors of these kinds, mark the object as
// not to load, return this value. Errors raised inside must not reach the
// recorder while the state is open.
struct Script {
	std::vector<int> errors;
	bool doNotLoad = false;
	int ret = 0;
	HkAssertRecorder *rec = nullptr;
	int seenInside = -1;
	std::vector<std::string> calls; // "type:client"
};
Script gScript;

int scriptedValidate(int eType, const char *, const char *, void *, int clientId)
{
	gScript.calls.push_back(std::to_string(eType) + ":" + std::to_string(clientId));
	// Each text once: the error layer passes a repeated report on only once.
	static int run;
	run++;
	for (int kind : gScript.errors) {
		switch (kind) {
		case ERRORTYPE_NORMAL: Errorf(1, __FILE__, __LINE__, "plain error %d", run); break;
		case ERRORTYPE_DEPRECATED: ErrorDeprecatedf(__FILE__, __LINE__, "old syntax %d", run); break;
		case ERRORTYPE_INVALID: ErrorInvalidf(__FILE__, __LINE__, "bad data %d", run); break;
		}
	}
	if (gScript.doNotLoad)
		DoNotLoadCurrentResource();
	if (gScript.rec)
		gScript.seenInside = gScript.rec->count();
	return gScript.ret;
}

ResourceDictionary *validatedDict(const char *name)
{
	if (ResourceDictionary *d = resGetDictionary(name))
		return d;
	ResourceDictionary *d = resRegisterDictionaryForStashTable(name, "Test", 0,
		stashTableCreateWithStringKeys(8, StashDefault), parse_RvItem, __FILE__, __LINE__);
	resDictManageValidation(name, scriptedValidate);
	return d;
}

RvItem *item(const char *name, const char *file)
{
	RvItem *it = (RvItem *)StructCreate(parse_RvItem);
	StructSetString(&it->name, name);
	StructSetString(&it->file, file);
	return it;
}

} // namespace

// The result of a validation from the errors raised, the do-not-load mark
// and the callback's return; errors are held back until the state closes.
TEST(ResourceValidation, ResultsFromCollectedErrors)
{
	validatedDict("RvResults");
	RvItem *obj = item("thing", "defs/thing.def");
	struct Case {
		const char *label;
		std::vector<int> errors;
		bool doNotLoad;
		int ret;
		int clientId;
		int expected;
	} cases[] = {
		{"clean", {}, false, 0, RES_NO_CLIENT, 1},
		{"deprecated only", {ERRORTYPE_DEPRECATED}, false, 0, RES_NO_CLIENT, 1},
		{"deprecated, strict", {ERRORTYPE_DEPRECATED}, false, 0, -1, 0},
		{"normal", {ERRORTYPE_NORMAL}, false, 0, RES_NO_CLIENT, 0},
		{"invalid", {ERRORTYPE_INVALID}, false, 0, RES_NO_CLIENT, -1},
		{"invalid after normal", {ERRORTYPE_NORMAL, ERRORTYPE_INVALID}, false, 0, RES_NO_CLIENT, -1},
		{"normal after invalid", {ERRORTYPE_INVALID, ERRORTYPE_NORMAL}, false, 0, RES_NO_CLIENT, -1},
		{"do not load", {}, true, 0, RES_NO_CLIENT, 2},
		{"do not load, invalid", {ERRORTYPE_INVALID}, true, 0, RES_NO_CLIENT, -1},
		{"do not load, normal", {ERRORTYPE_NORMAL}, true, 0, RES_NO_CLIENT, -1},
		{"stop", {}, false, -2, RES_NO_CLIENT, 3},
		{"stop after an error", {ERRORTYPE_NORMAL}, false, -2, RES_NO_CLIENT, 0},
		{"other returns mean nothing", {}, false, -1, RES_NO_CLIENT, 1},
	};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		gScript = Script();
		gScript.errors = c.errors;
		gScript.doNotLoad = c.doNotLoad;
		gScript.ret = c.ret;
		gScript.rec = &rec;
		EXPECT_EQ(resRunValidate(RESVALIDATE_POST_TEXT_READING, "RvResults", "thing", obj, c.clientId, NULL),
			c.expected)
			<< c.label;
		EXPECT_EQ(gScript.seenInside, 0) << c.label;
		EXPECT_EQ(rec.count(), (int)c.errors.size()) << c.label;
		EXPECT_FALSE(resIsValidating()) << c.label;
	}
	EXPECT_EQ(resRunValidate(RESVALIDATE_POST_TEXT_READING, "RvNoSuchDict", "thing", obj, 0, NULL), -1);
	resRegisterDictionaryForStashTable("RvNoCallback", "Test", 0, stashTableCreateWithStringKeys(8, StashDefault),
		parse_RvItem, __FILE__, __LINE__);
	EXPECT_EQ(resRunValidate(RESVALIDATE_POST_TEXT_READING, "RvNoCallback", "thing", obj, 0, NULL), 1);
	StructDestroy(parse_RvItem, obj);
}

TEST(ResourceValidation, CombiningResults)
{
	struct {
		std::vector<int> results;
		int combined;
	} cases[] = {
		{{1, 2, 3}, 1},
		{{1, 0}, 0},
		{{0, -1}, -1},
		{{2, 2}, 1},
		{{3, 0}, 0},
		{{-1, 2}, -1},
		{{1}, 1},
	};
	for (const auto &c : cases) {
		int r = c.results[0];
		for (size_t i = 1; i < c.results.size(); i++)
			r = resCombineResults(r, c.results[i]);
		EXPECT_EQ(r, c.combined) << testing::PrintToString(c.results);
	}
}

// An error without a data file is filed against the object's file; a strict
// validation marks its errors relevant and unreported. Reports reach the
// error layer after the state closed.
TEST(ResourceValidation, CollectedErrorsNameTheObjectsFile)
{
	validatedDict("RvFiles");
	RvItem *obj = item("thing", "defs/items/thing.def");
	struct Seen {
		std::string file;
		int relevant, report;
	};
	static std::vector<Seen> seen;
	seen.clear();
	errorfPushCallback(
		[](ErrorMessage *e, void *) {
			seen.push_back({e->filename ? e->filename : "", e->Relevant, e->Report});
		},
		NULL);
	gScript = Script();
	gScript.errors = {ERRORTYPE_DEPRECATED};
	resRunValidate(RESVALIDATE_POST_BINNING, "RvFiles", "thing", obj, RES_NO_CLIENT, NULL);
	resRunValidate(RESVALIDATE_POST_BINNING, "RvFiles", "thing", obj, -1, NULL);
	errorfPopCallback();
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].file, "defs/items/thing.def");
	EXPECT_EQ(seen[0].relevant, 0); // deprecated starts irrelevant
	EXPECT_EQ(seen[1].file, "defs/items/thing.def");
	EXPECT_EQ(seen[1].relevant, 1);
	StructDestroy(parse_RvItem, obj);
}

// Errors of a validation an editing client caused are queued to that client
// as ERROR updates, naming the object's file and its author; with no such
// client they are reported here.
TEST(ResourceValidation, ErrorsGoToTheEditingClient)
{
	validatedDict("RvEdited");
	resDictProvideMissingData("RvEdited");
	ResourceClientCache *client = resServerCreateClientCache(77);
	RvItem *obj = item("thing", "src/data/thing.def"); // attributed without source control
	gScript = Script();
	gScript.errors = {ERRORTYPE_NORMAL, ERRORTYPE_INVALID};
	{
		HkAssertRecorder rec;
		EXPECT_EQ(resRunValidate(RESVALIDATE_POST_TEXT_READING, "RvEdited", "thing", obj, 77, NULL), -1);
		EXPECT_EQ(rec.count(), 0);
	}
	ASSERT_EQ(eaSize(&client->ppQueuedUpdates), 2);
	for (int i = 0; i < 2; i++) {
		ResourceRequest *r = client->ppQueuedUpdates[i];
		EXPECT_EQ(r->operation, RESUPDATE_ERROR);
		EXPECT_STREQ(r->DictionaryName, "RvEdited");
		EXPECT_STRCASEEQ(r->ResourceName, "thing"); // pooled: the first spelling's case
		ASSERT_NE(r->pData, nullptr);
		// The client hears the object's file and its author.
		EXPECT_STREQ(((ErrorMessage *)r->pData)->filename, "src/data/thing.def");
		EXPECT_STREQ(((ErrorMessage *)r->pData)->author, "Internal resource");
	}
	EXPECT_EQ(strncmp(((ErrorMessage *)client->ppQueuedUpdates[0]->pData)->estrMsg, "plain error ", 12), 0);
	EXPECT_EQ(((ErrorMessage *)client->ppQueuedUpdates[1]->pData)->errorType, ERRORTYPE_INVALID);
	{
		HkAssertRecorder rec;
		resRunValidate(RESVALIDATE_POST_TEXT_READING, "RvEdited", "thing", obj, 78, NULL);
		EXPECT_EQ(rec.count(), 2);
	}
	resServerDestroyClientCache(client);
	StructDestroy(parse_RvItem, obj);
}

// Validation does not nest; the hook is taken off on every way out; closing
// a closed state and starting on an unknown dictionary are refused.
TEST(ResourceValidation, StartAndStopRules)
{
	validatedDict("RvNesting");
	HkAssertRecorder rec;
	ASSERT_TRUE(resStartValidate("RvNesting", "outer", NULL, RES_NO_CLIENT, 0, NULL));
	Errorf(1, __FILE__, __LINE__, "outer error");
	EXPECT_EQ(rec.count(), 0);
	EXPECT_FALSE(resStartValidate("RvNesting", "inner", NULL, RES_NO_CLIENT, 0, NULL));
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "Can't recursively call resStartValidate");
	// A nested run is refused and leaves the outer state alone.
	gScript = Script();
	EXPECT_EQ(resRunValidate(RESVALIDATE_POST_TEXT_READING, "RvNesting", "inner", NULL, RES_NO_CLIENT, NULL), 0);
	EXPECT_TRUE(gScript.calls.empty());
	EXPECT_TRUE(resIsValidating());
	rec.clear();
	EXPECT_EQ(resStopValidate(), 0); // the outer error counts
	EXPECT_EQ(rec.contains("outer error"), 1);
	rec.clear();
	Errorf(1, __FILE__, __LINE__, "after");
	EXPECT_EQ(rec.count(), 1); // the hook is gone

	rec.clear();
	EXPECT_EQ(resStopValidate(), 0);
	EXPECT_STREQ(rec.last().msg, "Can't stop validation without starting it");
	rec.clear();
	EXPECT_FALSE(resStartValidate("RvNoSuchDict", "x", NULL, RES_NO_CLIENT, 0, NULL));
	EXPECT_STREQ(rec.last().msg, "Invalid dictionary for validation");
	EXPECT_FALSE(resIsValidating());
	rec.clear();
	Errorf(1, __FILE__, __LINE__, "still shown");
	EXPECT_EQ(rec.count(), 1);
	EXPECT_FALSE(resAddFileDependency("x.def"));
	rec.clear();
	DoNotLoadCurrentResource();
	EXPECT_EQ(rec.asserts(), 1);
}

// A FINAL_LOCATION call may not drop its object.
TEST(ResourceValidation, FinalLocationMayNotDrop)
{
	validatedDict("RvFinal");
	struct {
		bool doNotLoad;
		int asserts;
	} cases[] = {{false, 0}, {true, 1}};
	for (const auto &c : cases) {
		HkAssertRecorder rec;
		gScript = Script();
		gScript.doNotLoad = c.doNotLoad;
		resRunValidate(RESVALIDATE_FINAL_LOCATION, "RvFinal", "x", NULL, RES_NO_CLIENT, NULL);
		EXPECT_EQ(rec.contains("Can't call InvalidDataErrorF or DoNotLoadCurrentResource from a "
							   "RESVALIDATE_FINAL_LOCATION call, it won't do the right thing"),
			c.asserts);
	}
}

// Dependencies go into the open state's load information.
TEST(ResourceValidation, DependenciesAreRecordedWhileOpen)
{
	validatedDict("RvDeps");
	TextParserState state;
	memset(&state, 0, sizeof(state));
	state.filesRead = FileListCreate();
	resStartValidateDependenciesOnly(&state);
	EXPECT_TRUE(resAddFileDependency("defs/a.def"));
	EXPECT_TRUE(resAddFileDependency(NULL));
	EXPECT_TRUE(resAddValueDependency("SomeValue"));
	resStopValidateDependenciesOnly();
	EXPECT_FALSE(resAddValueDependency("OtherValue"));
	EXPECT_FALSE(resIsValidating());
	EXPECT_NE(FileListFind(state.filesRead, "defs/a.def"), nullptr);
	EXPECT_EQ(FileListGetCount(state.filesRead), 1);
	EXPECT_NE(DependencyListFindEntry(&state.depList, DEPTYPE_VALUE, "SomeValue"), nullptr);
	EXPECT_EQ(DependencyListFindEntry(&state.depList, DEPTYPE_VALUE, "OtherValue"), nullptr);
	FileListDestroy(state.filesRead);
	DependencyListDestroy(&state.depList);
}

// Saving runs both text passes strictly and the final pass, and allows the
// save only when the two text passes succeed.
TEST(ResourceValidation, ObjectForSave)
{
	validatedDict("RvSave");
	RvItem *obj = item("thing", "defs/thing.def");
	struct {
		std::vector<int> errors;
		int ret;
		bool ok;
	} cases[] = {{{}, 0, true}, {{}, -2, true}, {{ERRORTYPE_DEPRECATED}, 0, false}, {{ERRORTYPE_NORMAL}, 0, false}};
	for (const auto &c : cases) {
		gScript = Script();
		gScript.errors = c.errors;
		gScript.ret = c.ret;
		HkAssertRecorder rec;
		EXPECT_EQ(resValidateObjectForSave("RvSave", "thing", obj), c.ok);
		EXPECT_EQ(gScript.calls, (std::vector<std::string>{"0:-1", "1:-1", "2:-1"}));
	}
	EXPECT_FALSE(resValidateObjectForSave("RvNoSuchDict", "thing", obj));
	gScript = Script();
	EXPECT_TRUE(resValidateFixFilename("RvSave", "thing", obj));
	EXPECT_EQ(gScript.calls, (std::vector<std::string>{"3:-1"}));
	gScript.errors = {ERRORTYPE_NORMAL};
	HkAssertRecorder rec;
	EXPECT_FALSE(resValidateFixFilename("RvSave", "thing", obj));
	StructDestroy(parse_RvItem, obj);
}

// The reference check reports missing targets against the referencing
// resource's file in the group "OwnerOnly" (7 days from 5/14/2009);
// unknown dyn_ name spaces are user content and stay valid, any other
// unknown name space is reported even when reading let it pass.
TEST(ResourceValidation, ReferenceCheck)
{
	ResourceDictionary *target = resRegisterInfoOnlyDictionary("RvTargets", "Test", __FILE__, __LINE__);
	resDictInfoGetOrCreateResource(target->pDictInfo, "Present");
	resNameSpaceGetOrCreate("RvKnownNs");
	ResourceDictionary *src = resRegisterInfoOnlyDictionary("RvSources", "Test", __FILE__, __LINE__);
	ResourceInfo *ri = resDictInfoGetOrCreateResource(src->pDictInfo, "User");
	ri->resourceLocation = "defs/user.def";
	struct {
		const char *name;
		const char *errorString;
		const char *reported; // null: nothing
	} cases[] = {
		{"Missing", "Missing has no target", "Ref Validation Failed: Missing has no target"},
		{"Present", "stale", nullptr},
		{"Unread", nullptr, nullptr},
		{"dyn_sc_01:Thing", "not found", nullptr},
		{"dyn_sc_01:Other", nullptr, nullptr},
		{"Tpyo:Thing", nullptr, "Ref Validation Failed: User references Tpyo:Thing in unknown namespace Tpyo"},
		{"Tpyo:Other", "no such thing", "Ref Validation Failed: no such thing"},
		{"RvKnownNs:Thing", nullptr, nullptr},
	};
	struct Seen {
		std::string msg, file, group;
		int days, mon, day, year;
	};
	static std::vector<Seen> seen;
	errorfPushCallback(
		[](ErrorMessage *e, void *) {
			seen.push_back({e->estrMsg, e->filename ? e->filename : "", e->group ? e->group : "", e->days, e->curmon,
				e->curday, e->curyear});
		},
		NULL);
	for (const auto &c : cases) {
		resInfoClearReferences(ri);
		resInfoAddReference(ri, "RvTargets", c.name, NULL, REFERENCE_TO, c.errorString);
		src->bHasReferenceErrors = 1;
		seen.clear();
		resValidateResourceReferenceErrors(src);
		if (!c.reported) {
			EXPECT_TRUE(seen.empty()) << c.name;
			continue;
		}
		ASSERT_EQ(seen.size(), 1u) << c.name;
		EXPECT_EQ(seen[0].msg, c.reported);
		EXPECT_EQ(seen[0].file, "defs/user.def");
		EXPECT_EQ(seen[0].group, "OwnerOnly");
		EXPECT_EQ(seen[0].days, 7);
		EXPECT_EQ(seen[0].mon, 5);
		EXPECT_EQ(seen[0].day, 14);
		EXPECT_EQ(seen[0].year, 2009);
	}
	// Without the flag nothing is checked.
	src->bHasReferenceErrors = 0;
	resInfoClearReferences(ri);
	resInfoAddReference(ri, "RvTargets", "Missing", NULL, REFERENCE_TO, "x");
	src->bHasReferenceErrors = 0;
	seen.clear();
	resValidateResourceReferenceErrors(src);
	EXPECT_TRUE(seen.empty());
	errorfPopCallback();
	resNameSpaceRemove("RvKnownNs");
}

// Start-up names one zone per validation type and finds the two load-flag
// enums disjoint.
TEST(ResourceValidation, ZoneNamesAtStartUp)
{
	HkAssertRecorder rec;
	resValidateInit();
	EXPECT_EQ(rec.count(), 0);
	const char *expected[] = {"resValidate - POST_TEXT_READING", "resValidate - POST_BINNING",
		"resValidate - FINAL_LOCATION", "resValidate - FIX_FILENAME", "resValidate - CHECK_REFERENCES",
		"resValidate - POST_RESDB_RECEIVE"};
	for (int i = 0; i < RESVALIDATE_COUNT; i++)
		EXPECT_STREQ(resValidateZoneName(i), expected[i]);
	EXPECT_STREQ(resValidateZoneName(RESVALIDATE_COUNT), "");
}

namespace {
struct RvInh {
	char *name;
	char *file;
	int level;
	InheritanceData *inheritance;
};
// clang-format off
ParseTable parse_RvInh[] = {
	{ "RvInh", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RvInh), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RvInh, name), 0, NULL, 0, NULL },
	{ "file", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(RvInh, file), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(RvInh, level), 0, NULL, 0, NULL },
	{ "inheritance", TOK_STRUCT_X | TOK_INDIRECT | TOK_INHERITANCE_STRUCT, offsetof(RvInh, inheritance),
		sizeof(InheritanceData), parse_InheritanceData, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

RvInh *inh(const char *name, const char *parent, int level)
{
	static bool registered;
	if (!registered) {
		Struct_SingleFieldInheritanceData_AutoGen();
		Struct_InheritanceData_AutoGen();
		ParserSetTableInfoEx(parse_RvInh, sizeof(RvInh), "RvInh", NULL, __FILE__, 0);
		registered = true;
	}
	RvInh *o = (RvInh *)StructCreate(parse_RvInh);
	StructSetString(&o->name, name);
	StructSetString(&o->file, (std::string("defs/") + name + ".def").c_str());
	o->level = level;
	if (parent) {
		StructInherit_CreateData(parse_RvInh, o, parent, NULL);
	}
	return o;
}

ResourceDictionary *inheritDict(const char *name)
{
	ResourceDictionary *d = resRegisterDictionaryForStashTable(name, "Test", 0,
		stashTableCreateWithStringKeys(32, StashDefault), parse_RvInh, __FILE__, __LINE__);
	resDictProvideMissingData(name); // statuses of present objects
	return d;
}
} // namespace

// A chain of parents deeper than 15 is taken for a cycle; a cycle fails the
// same way; 16 objects in a row are fine.
TEST(ResourceValidation, InheritanceDepth)
{
	struct {
		int chain;
		bool cycle;
		int asserts;
	} cases[] = {{16, false, 0}, {17, false, 1}, {2, true, 1}};
	int n = 0;
	for (const auto &c : cases) {
		std::string dictName = "RvChain" + std::to_string(n++);
		inheritDict(dictName.c_str());
		for (int i = 0; i < c.chain; i++) {
			std::string name = "o" + std::to_string(i);
			std::string parent = "o" + std::to_string(c.cycle ? (i + 1) % c.chain : i + 1);
			bool last = !c.cycle && i == c.chain - 1;
			resUpdateObjectByName(dictName.c_str(), name.c_str(), inh(name.c_str(), last ? NULL : parent.c_str(), i));
		}
		HkAssertRecorder rec;
		if (c.cycle) {
			ApplyInheritanceToDictionary(dictName.c_str(), NULL); // any start meets the cycle
		} else {
			StashTable done = stashTableCreateWithStringKeys(64, StashDeepCopyKeys_NeverRelease);
			EXPECT_EQ(ApplyInheritanceToObject(resGetDictionary(dictName.c_str()), "o0", done, 0, NULL), 0);
			stashTableDestroy(done);
		}
		std::string text = "Probable circular inheritance in Resource Dictionary " + dictName + " (object ";
		EXPECT_EQ(rec.contains(text.c_str()), c.asserts) << c.chain;
		if (c.asserts) {
			EXPECT_TRUE(rec.raised("iRecurseDepth < 16"));
		}
	}
	HkAssertRecorder rec;
	ApplyInheritanceToDictionary("RvNoSuchDict", NULL);
	EXPECT_EQ(rec.contains("Calling ApplyInheritanceToDictionary on invalid dictionary"), 1);
}

// While the dictionary is being modified, a child of a working copy becomes
// a working copy that takes its parent's fields and keeps its own key; a
// missing parent is reported against the child's file.
TEST(ResourceValidation, InheritanceFromWorkingCopies)
{
	ResourceDictionary *d = inheritDict("RvInheritEdit");
	RvInh *child = inh("Child", "Parent", 1);
	RvInh *orphan = inh("Orphan", "Nobody", 2);
	resUpdateObjectByName("RvInheritEdit", "Child", child);
	resUpdateObjectByName("RvInheritEdit", "Parent", inh("Parent", NULL, 3));
	resUpdateObjectByName("RvInheritEdit", "Orphan", orphan);
	d->bDictionaryBeingModified = 1;
	RvInh *edited = inh("Parent", NULL, 5);
	EXPECT_EQ(resEditSetWorkingCopy(d, "Parent", edited), edited);
	HkAssertRecorder rec;
	ApplyInheritanceToDictionary("RvInheritEdit", NULL);
	EXPECT_EQ(rec.contains("Couldn't find parent struct Nobody for struct Orphan in dictionary RvInheritEdit"), 1);
	ResourceStatus *s = resGetStatus(d, "Child");
	ASSERT_NE(s, nullptr);
	RvInh *copy = (RvInh *)s->pWorkingCopy;
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(copy, child);
	EXPECT_EQ(s->pSavedObject, child);
	EXPECT_EQ(resGetObject("RvInheritEdit", "Child"), copy);
	EXPECT_STREQ(copy->name, "Child");
	EXPECT_EQ(copy->level, 5);
	ASSERT_NE(copy->inheritance, nullptr);
	EXPECT_STREQ(copy->inheritance->ParentName, "Parent");
	EXPECT_EQ(child->level, 1); // the saved object is untouched
	EXPECT_EQ(resGetStatus(d, "Orphan")->pWorkingCopy, nullptr);
	// Reverting puts the saved object back and hands the copy over.
	EXPECT_EQ(resEditRevertWorkingCopy("RvInheritEdit", "Child"), copy);
	EXPECT_EQ(resGetObject("RvInheritEdit", "Child"), child);
	StructDestroy(parse_RvInh, copy);
	d->bDictionaryBeingModified = 0;
}

// A child's overrides survive its parent: the working copy takes the
// parent's fields, then the child's own SET of ".level"; a child without
// overrides takes the parent's level.
TEST(ResourceValidation, InheritanceKeepsTheChildsOverrides)
{
	ResourceDictionary *d = inheritDict("RvInheritOverride");
	RvInh *own = inh("Own", "Base", 7);
	StructInherit_AddSetOverride(parse_RvInh, own, ".level");
	ASSERT_TRUE(StructInherit_UpdateFromStruct(parse_RvInh, own, 0));
	resUpdateObjectByName("RvInheritOverride", "Own", own);
	resUpdateObjectByName("RvInheritOverride", "Plain", inh("Plain", "Base", 8));
	resUpdateObjectByName("RvInheritOverride", "Base", inh("Base", NULL, 3));
	d->bDictionaryBeingModified = 1;
	resEditSetWorkingCopy(d, "Base", inh("Base", NULL, 5));
	HkAssertRecorder rec;
	ApplyInheritanceToDictionary("RvInheritOverride", NULL);
	EXPECT_EQ(rec.count(), 0);
	struct {
		const char *name;
		int level;
	} expected[] = {{"Own", 7}, {"Plain", 5}, {"Base", 5}};
	for (const auto &e : expected) {
		RvInh *o = (RvInh *)resGetObject("RvInheritOverride", e.name);
		ASSERT_NE(o, nullptr) << e.name;
		EXPECT_EQ(o->level, e.level) << e.name;
	}
	RvInh *copy = (RvInh *)resGetStatus(d, "Own")->pWorkingCopy;
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(StructInherit_FindOverride(parse_RvInh, copy, ".level", 0, 0), (int)OVERRIDE_SET);
	for (const char *name : {"Own", "Plain"})
		if (RvInh *c = (RvInh *)resEditRevertWorkingCopy("RvInheritOverride", name))
			StructDestroy(parse_RvInh, c);
	d->bDictionaryBeingModified = 0;
}
