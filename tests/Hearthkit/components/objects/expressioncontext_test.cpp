// Contexts and their variables: static slots, names without case, the
// parent chain, hiding, redefinition reports, the cache word, the self
// pointer in static-check mode, the partition and the user pointer.
#include <string.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "earray.h"
#include "error.h"
#include "expressioncontext.h"
#include "faststring.h"

namespace {

// Exercises expression contexts through their public calls and by reading fields such as
// staticVars, vars and flags directly. Each test creates its own contexts, links them with
// exprContextSetParent where lookups must climb, and destroys a child before its parent. Expected
// reports are caught in two ways: Errors gathers errorf messages, and HkAssertRecorder gathers
// assertions. Both work for the scope they live in, so the inner braces decide which calls are
// covered. The extern variable test also shares gWeather and gRuntimeCalls with its callback.
struct Errors {
	std::vector<std::string> messages;
	Errors()
	{
		// The lambda captures nothing, so it converts to a plain function pointer, and the object
		// travels as the user pointer. The callback stack holds this address, so an Errors must
		// not be copied or moved while it is pushed.
		errorfPushCallback([](ErrorMessage *em, void *self) { ((Errors *)self)->messages.emplace_back(em->estrMsg); },
			this);
	}
	~Errors() { errorfPopCallback(); }
};

TEST(ExpressionContext, StaticVariableList)
{
	EXPECT_EQ(exprStaticVarCount(), 59);
	// Strictly less, ignoring case, means the list is sorted and has no two names that differ only
	// in case.
	for (int i = 1; i < exprStaticVarCount(); i++)
		EXPECT_LT(utils_stricmp(exprStaticVarName(i - 1), exprStaticVarName(i)), 0) << exprStaticVarName(i);
	EXPECT_EQ(exprStaticVarIndex("HP"), 24);
	EXPECT_EQ(exprStaticVarIndex("hp"), 24);
	EXPECT_EQ(exprStaticVarIndex("me"), 30);
	EXPECT_EQ(exprStaticVarIndex("Volume"), 58);
	EXPECT_EQ(exprStaticVarIndex("Foo"), EXPR_NOT_STATIC_VAR);
	EXPECT_EQ(exprStaticVarIndex(nullptr), EXPR_NOT_STATIC_VAR);
	// Valid indices run from 0 to 58, so the count itself is the first index without a name.
	EXPECT_EQ(exprStaticVarName(59), nullptr);
}

TEST(ExpressionContext, Variables)
{
	ExprContext *parent = exprContextCreate(0), *child = exprContextCreate(0);
	EXPECT_STREQ(exprContextGetInput(child), "No Input Given");
	EXPECT_EQ(child->stackTop, -1);
	exprContextSetParent(child, parent);

	exprContextSetIntVar(child, "HP", 5, nullptr);
	exprContextSetIntVar(child, "hp", 6, nullptr);
	// 24 is the slot that the list test gives for HP. The assertion stops the test here because
	// the next line dereferences the slot.
	ASSERT_NE(child->staticVars[24], nullptr);
	EXPECT_EQ(child->staticVars[24]->value.intval, 6) << "one slot for both spellings";
	exprContextSetIntVar(child, "Foo", 1, nullptr);
	exprContextSetIntVar(child, "FOO", 2, nullptr);
	// Foo is not a static name, so it lives in vars; the second spelling updates that record
	// instead of adding one.
	EXPECT_EQ(eaSize(&child->vars), 1);
	EXPECT_EQ(exprContextGetValueVar(child, "foo")->value.intval, 2);

	exprContextSetIntVar(parent, "Shared", 10, nullptr);
	EXPECT_EQ(exprContextGetValueVar(child, "shared")->value.intval, 10) << "found through the parent";
	exprContextSetIntVar(child, "Shared", 11, nullptr);
	EXPECT_EQ(exprContextGetValueVar(child, "shared")->value.intval, 11) << "the child's hides the parent's";
	EXPECT_EQ(exprContextGetValueVar(parent, "shared")->value.intval, 10);

	// The address is kept to show later that hiding does not discard the record: setting Foo again
	// must give back this same pointer.
	ExprVar *before = exprContextFindVar(child, "Foo");
	exprContextHideAllVars(child);
	EXPECT_EQ(exprContextFindVar(child, "Foo"), nullptr);
	EXPECT_EQ(exprContextGetValueVar(child, "shared")->value.intval, 10) << "the parent's shows again";
	exprContextSetIntVar(child, "Foo", 3, nullptr);
	EXPECT_EQ(exprContextFindVar(child, "Foo"), before) << "the record is reused";

	{
		// Foo holds the integer 3 at this point, so storing a text changes its type. That is
		// reported once but does not stop the store.
		Errors errors;
		exprContextSetStringVar(child, "Foo", "text", nullptr);
		ASSERT_EQ(errors.messages.size(), 1u);
		EXPECT_EQ(errors.messages[0], "Redefining expression variable Foo with new type");
		EXPECT_STREQ(exprContextGetValueVar(child, "Foo")->value.str, "text") << "the new value wins";
	}

	// The word is a tag, 0x72767000, combined with a slot number, here 3. When the tag is present
	// the slot is used and the name is not looked up, which is why a name outside the static list
	// still lands in slot 3. A cache word must therefore stay with one name.
	uint32_t cache = 0x72767003;
	exprContextSetIntVar(child, "NotAStaticName", 9, &cache);
	ASSERT_NE(child->staticVars[3], nullptr);
	EXPECT_EQ(child->staticVars[3]->value.intval, 9) << "the tagged word names the slot";
	// A zero word carries no tag, so the name is looked up and the word is filled in for the next
	// call.
	uint32_t fresh = 0;
	exprContextSetIntVar(child, "Target", 1, &fresh);
	EXPECT_EQ(fresh, 0x72767000u | (uint32_t)exprStaticVarIndex("Target"));

	int object = 0;
	exprContextSetPointerVar(child, "obj", &object, nullptr, 1, 0, nullptr);
	// Starts as a non-null value so that the check below can tell that the call overwrote it with
	// the null table given to exprContextSetPointerVar.
	ParseTable *table = (ParseTable *)1;
	EXPECT_EQ(exprContextGetPointerVar(child, "OBJ", &table), &object);
	EXPECT_EQ(table, nullptr);
	EXPECT_EQ(exprContextGetPointerVar(child, "Foo", &table), nullptr) << "a value variable has no pointer";
	EXPECT_TRUE(exprContextRemoveVar(child, "obj"));
	EXPECT_FALSE(exprContextVarExists(child, "obj"));
	EXPECT_FALSE(exprContextRemoveVar(child, "obj"));

	exprContextDestroy(child);
	exprContextDestroy(parent);
}

TEST(ExpressionContext, SelfPointerPartitionAndUserPointer)
{
	ExprContext *cx = exprContextCreate(0);
	int self = 0;
	exprContextSetSelfPtr(cx, &self);
	EXPECT_EQ(exprContextGetSelfPtr(cx), &self);
	cx->flags |= EXPRCONTEXT_STATIC_CHECK;
	// In static-check mode a marker replaces the stored pointer. It may be compared, as here, but
	// not dereferenced.
	EXPECT_EQ(exprContextGetSelfPtr(cx), (void *)(uintptr_t)0xBADBEEF);
	cx->flags &= ~EXPRCONTEXT_STATIC_CHECK;
	{
		HkAssertRecorder rec;
		// The result is ignored; only the assertion counts, so the recorder has to exist before
		// the call.
		exprContextGetPartition(cx);
		EXPECT_EQ(rec.contains("Partition is not set but something's trying to use it"), 1);
	}
	exprContextSetPartition(cx, 4);
	EXPECT_EQ(exprContextGetPartition(cx), 4);
	exprContextClearPartition(cx);
	{
		HkAssertRecorder rec;
		exprContextGetPartition(cx);
		EXPECT_EQ(rec.contains("Partition is not set but something's trying to use it"), 1);
	}
	// Two different non-null addresses are enough, since the test only needs the tables to be told
	// apart and reads nothing through them.
	ParseTable *tableA = (ParseTable *)&self, *tableB = (ParseTable *)cx;
	{
		HkAssertRecorder rec;
		exprContextSetUserPtr(cx, &self, nullptr);
		EXPECT_EQ(rec.contains("You must pass a ParseTable to SetUserPtr."), 1);
	}
	exprContextSetUserPtr(cx, &self, tableA);
	EXPECT_EQ(exprContextGetUserPtr(cx, tableA), &self);
	{
		HkAssertRecorder rec;
		// A table other than the one stored with the pointer yields null as well as the assertion,
		// so the object is not handed out under another type.
		EXPECT_EQ(exprContextGetUserPtr(cx, tableB), nullptr);
		EXPECT_EQ(rec.contains("Incorrect ParseTable passed to exprContextGetUserPtr"), 1);
	}
	EXPECT_STREQ(exprContextAllocString(cx, nullptr), "");
	exprContextDestroy(cx);
}

} // namespace

namespace {

int gRuntimeCalls;
MultiVal gWeather;

// Runtime callback of the Weather category. It returns the address of gWeather, so the test
// changes the answer by writing to that global. Names are compared with case, and a null return
// becomes the "Extern var not found" error.
MultiVal *weather(ExprContext *, const char *name)
{
	gRuntimeCalls++;
	if (!strcmp(name, "Rain"))
		return &gWeather;
	return nullptr;
}

TEST(ExpressionContext, ExternVariables)
{
	ExprContext *grandparent = exprContextCreate(0), *parent = exprContextCreate(0), *cx = exprContextCreate(0);
	exprContextSetParent(parent, grandparent);
	exprContextSetParent(cx, parent);
	// Registered two levels above cx, so the lookups below have to walk the whole parent chain.
	exprContextAddExternVarCategory(grandparent, "Weather", nullptr, weather, nullptr);
	{
		HkAssertRecorder rec;
		exprContextAddExternVarCategory(grandparent, "weather", nullptr, weather, nullptr);
		EXPECT_EQ(rec.contains("!stashFindPointer(context->externVarCallbacks, category, NULL)"), 1);
	}
	MultiValSetInt(&gWeather, 12);
	MultiVal v = {};
	const char *error = nullptr;
	EXPECT_EQ(exprContextGetExternVar(cx, "Weather", "Rain", MULTI_INT, &v, &error), 0) << "found on the grandparent";
	EXPECT_EQ(v.intval, 12);
	// The value is an INT and is not converted to the FLOAT asked for. The call returns 1 for
	// failure and 0 for success.
	EXPECT_EQ(exprContextGetExternVar(cx, "Weather", "Rain", MULTI_FLOAT, &v, &error), 1);
	EXPECT_STREQ(error, "Extern var returned non-expected type");
	EXPECT_EQ(exprContextGetExternVar(cx, "Weather", "Snow", MULTI_INT, &v, &error), 1);
	EXPECT_STREQ(error, "Extern var not found");
	{
		HkAssertRecorder rec;
		// An unknown category gives the same error text as an unknown name, but also an assertion.
		EXPECT_EQ(exprContextGetExternVar(cx, "Tides", "High", MULTI_INT, &v, &error), 1);
		EXPECT_STREQ(error, "Extern var not found");
		EXPECT_EQ(rec.contains("callbackInfo"), 1);
	}
	MultiValSetString(&gWeather, "coord:1,2,3");
	EXPECT_EQ(exprContextGetExternVar(cx, "Weather", "Rain", MULTIOP_LOC_STRING, &v, &error), 0);
	EXPECT_EQ(v.type, (MultiValType)MULTIOP_LOC_STRING) << "a text serves as a location string";

	MultiVal *override = MultiValCreate();
	MultiValSetInt(override, 99);
	EXPECT_TRUE(exprContextOverrideExternVar(cx, "Weather", "Rain", override));
	gRuntimeCalls = 0;
	EXPECT_EQ(exprContextGetExternVar(cx, "Weather", "Rain", MULTI_INT, &v, &error), 0);
	EXPECT_EQ(v.intval, 99);
	EXPECT_EQ(gRuntimeCalls, 0) << "an override never calls the runtime function";
	MultiVal *removed = nullptr;
	// Removing the override hands the same pointer back, and the test then destroys it.
	exprContextRemoveExternVarOverride(cx, "Weather", "Rain", &removed);
	EXPECT_EQ(removed, override);
	MultiValDestroy(removed);
	MultiVal *stray = MultiValCreate();
	// A refused override is not taken over, so the caller still has to destroy it.
	EXPECT_FALSE(exprContextOverrideExternVar(cx, "NoCategory", "x", stray));
	MultiValDestroy(stray);
	exprContextDestroy(cx);
	exprContextDestroy(parent);
	exprContextDestroy(grandparent);
	// The global outlives the test, so its text is cleared by hand.
	MultiValClear(&gWeather);
}

} // namespace

namespace {

TEST(ExpressionContext, EntityArraysAreLentFiveAtATime)
{
	ExprContext *cx = exprContextCreate(0);
	void ***lent[5];
	int entity = 0;
	for (int i = 0; i < 5; i++) {
		lent[i] = exprContextGetFreeEntArray(cx);
		ASSERT_NE(lent[i], nullptr);
		// Each array gets one element so that the later size check proves that a reused array is
		// emptied.
		eaPush(lent[i], &entity);
	}
	{
		Errors errors;
		// All five are out, so the sixth request returns null with one error.
		EXPECT_EQ(exprContextGetFreeEntArray(cx), nullptr);
		EXPECT_EQ(errors.messages.size(), 1u);
	}
	exprContextReleaseEntArray(cx, lent[2]);
	// Only lent[2] is free now, so it is the one array that can come back.
	void ***again = exprContextGetFreeEntArray(cx);
	EXPECT_EQ(again, lent[2]);
	EXPECT_EQ(eaSize(again), 0) << "handed out empty";
	{
		HkAssertRecorder rec;
		exprContextReleaseEntArray(cx, lent[1]);
		// The first release is valid and the second is not. An array the context never owned gets
		// a different assertion below.
		exprContextReleaseEntArray(cx, lent[1]);
		EXPECT_EQ(rec.contains("Trying to clear an ent array not in use?"), 1);
		void **elsewhere = nullptr;
		exprContextReleaseEntArray(cx, &elsewhere);
		EXPECT_EQ(rec.contains("Ent array not found on context"), 1);
	}
	exprContextReleaseAllEntArrays(cx);
	EXPECT_NE(exprContextGetFreeEntArray(cx), nullptr);
	exprContextDestroy(cx);
}

} // namespace
