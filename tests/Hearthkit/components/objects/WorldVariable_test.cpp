// World variables: the text forms both ways, MultiVal values (alternatives
// picked at random), comparisons, validation against definitions with the
// reported texts, descriptions, arrays and container copies.
#include "hk_autoruns.h"
#include "hk_asserthook.h"
#include "hk_test.h"

#include <string.h>

#include <set>
#include <string>

#include "Expression.h"
#include "Message.h"
#include "Message_h_ast.h"
#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "StateMachine.h"
#include "WorldVariable.h"
#include "WorldVariable_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "expressioncontext.h"
#include "stringcache.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

// Holds one WorldVariable for the length of a scope. The destructor destroys it through the bare
// pointer, so tests hand on v and don't copy a Var.
struct Var {
	WorldVariable *v;
	explicit Var(int type, const char *name = "V")
	{
		v = (WorldVariable *)StructCreate(parse_WorldVariable);
		v->Type = type;
		v->Name = allocAddString(name);
	}
	~Var() { StructDestroy(parse_WorldVariable, v); }
	std::string text() const
	{
		// Starts as NULL and stays so when nothing is written, which text() turns into "". That is
		// why a WVAR_NONE variable or an unresolved message can be compared with an empty string.
		char *s = NULL;
		worldVariableToString(v, &s);
		std::string out = s ? s : "";
		estrDestroy(&s);
		return out;
	}
};

// The caller owns the definition and ends it with StructDestroy. Only name, type and default type
// are filled in; a test adds MapVariable or SpecificValue itself when the case needs one.
WorldVariableDef *makeDef(const char *name, int type, int defaultType)
{
	WorldVariableDef *d = (WorldVariableDef *)StructCreate(parse_WorldVariableDef);
	d->Name = allocAddString(name);
	d->Type = type;
	d->DefaultType = defaultType;
	return d;
}

// Dictionaries of the programs that use world variables, with one referent.
void ensureGameDictionaries()
{
	// Dictionaries belong to the whole program, so a second call must not register or fill them
	// again.
	static bool done;
	if (done)
		return;
	done = true;
	// Static because the dictionaries go on referring to these two after the function returns.
	// Their contents don't matter, only the names they are filed under.
	static WorldVariable sword, town;
	for (const char *dict : {"ItemDef", "ZoneMap", "Mission", "MinicontactDef", "CritterDef", "CritterGroup"})
		if (!RefSystem_DoesDictionaryExist(dict))
			RefSystem_RegisterDictionary(dict, 0, parse_WorldVariable, 0, 0, NULL, __FILE__, __LINE__);
	RefSystem_AddReferentWithReason("ItemDef", "Sword", &sword, "test");
	RefSystem_AddReferentWithReason("ZoneMap", "Town", &town, "test");
}

} // namespace

TEST(WorldVariable, TextFormsBothWays)
{
	// Each row is read from "in" and written back as "out"; a null zoneMap or stringVal means that
	// slot is not checked. Map points don't come back as typed: "Town" has no point name, so it is
	// written as "mappoint:Town,", with the prefix and the comma but an empty second part.
	const struct {
		int type;
		const char *in, *out, *zoneMap, *stringVal;
	} cases[] = {
		{WVAR_INT, "42", "42", nullptr, nullptr},
		{WVAR_FLOAT, "0.5", "0.5", nullptr, nullptr},
		{WVAR_PLAYER, "7", "7", nullptr, nullptr},
		{WVAR_STRING, "a | b", "a | b", nullptr, "a | b"},
		{WVAR_MAP_POINT, "Town,North Gate", "mappoint:Town,North Gate", "Town", "North Gate"},
		{WVAR_MAP_POINT, "Town", "mappoint:Town,", "Town", ""},
	};
	for (const auto &c : cases) {
		Var var(c.type);
		ASSERT_TRUE(worldVariableFromString(var.v, c.in, NULL)) << c.in;
		EXPECT_EQ(var.text(), c.out);
		if (c.zoneMap) {
			EXPECT_STREQ(var.v->ZoneMap, c.zoneMap);
		}
		if (c.stringVal) {
			EXPECT_STREQ(var.v->StringVal, c.stringVal);
		}
	}
	// A variable without a type has no slot to read into, so even "1" is refused.
	Var none(WVAR_NONE);
	EXPECT_FALSE(worldVariableFromString(none.v, "1", NULL));
	EXPECT_EQ(none.text(), "");

	// Unlike the types in the table, a message is looked up while its text is read. The error text
	// is an EString that the caller destroys.
	Var message(WVAR_MESSAGE);
	char *error = NULL;
	EXPECT_FALSE(worldVariableFromString(message.v, "NoSuchKey", &error));
	EXPECT_STREQ(error, "Unable to find message key 'NoSuchKey'");
	EXPECT_EQ(message.text(), "") << "an unresolved message writes nothing";
	estrDestroy(&error);
}

// Alternatives come out one at a time without their blanks; a text without a
// bar always itself; a changed text is counted again.
TEST(WorldVariable, MultiValsPickOneAlternative)
{
	ExprContext *cx = exprContextCreate(0);
	Var var(WVAR_STRING);
	worldVariableFromString(var.v, " red | green|blue  ", NULL);
	std::set<std::string> seen;
	MultiVal mv = {};
	// The pick is random, so the loop draws until all three have turned up and gives up after 300
	// draws. With equal chances, missing one that often is practically impossible. An untrimmed "
	// red " would enter the set as a fourth name and fail the comparison below.
	for (int i = 0; i < 300 && seen.size() < 3; i++) {
		worldVariableToMultiVal(cx, var.v, &mv);
		ASSERT_EQ(MULTI_KIND(mv.type), (uint32_t)MULTI_STRING);
		seen.insert(mv.str);
	}
	EXPECT_EQ(seen, (std::set<std::string>{"red", "green", "blue"}));
	// The same variable goes from three alternatives to one, so a count kept from the old text
	// would show up here.
	worldVariableFromString(var.v, "only", NULL);
	for (int i = 0; i < 20; i++) {
		worldVariableToMultiVal(cx, var.v, &mv);
		EXPECT_STREQ(mv.str, "only");
	}

	// The full type is compared for a location string, where the plain string above is checked by
	// kind alone. The extern variable table in a later test maps this same type back to
	// WVAR_LOCATION_STRING.
	Var location(WVAR_LOCATION_STRING);
	worldVariableFromString(location.v, "spawn:1", NULL);
	worldVariableToMultiVal(cx, location.v, &mv);
	EXPECT_EQ(mv.type, 0x280Bu);
	EXPECT_STREQ(mv.str, "spawn:1");

	// A map point becomes a single string in its written form, prefix included.
	Var point(WVAR_MAP_POINT);
	worldVariableFromString(point.v, "Town,Gate", NULL);
	worldVariableToMultiVal(cx, point.v, &mv);
	EXPECT_STREQ(mv.str, "mappoint:Town,Gate");

	// Back from a value: the slots of other types are cleared.
	Var num(WVAR_STRING);
	// Fills the string slot first, so that the null StringVal checked below proves it was cleared
	// and not merely never set.
	worldVariableFromString(num.v, "text", NULL);
	MultiVal five = {};
	MultiValSetInt(&five, 5);
	worldVariableFromMultival(&five, num.v, WVAR_INT);
	EXPECT_EQ(num.v->IntVal, 5);
	EXPECT_EQ(num.v->StringVal, nullptr);
	exprContextDestroy(cx);
}

TEST(WorldVariable, Comparisons)
{
	// Only the zone maps differ at first, so a matching point name is not enough. Then both parts
	// match apart from their case, which doesn't count.
	Var a(WVAR_MAP_POINT), b(WVAR_MAP_POINT);
	worldVariableFromString(a.v, "Town,Gate", NULL);
	worldVariableFromString(b.v, "City,Gate", NULL);
	EXPECT_FALSE(worldVariableCompare(a.v, b.v));
	worldVariableFromString(b.v, "TOWN,gate", NULL);
	EXPECT_TRUE(worldVariableCompare(a.v, b.v));
	Var s(WVAR_STRING), t(WVAR_STRING), n(WVAR_INT);
	worldVariableFromString(s.v, "Hello", NULL);
	worldVariableFromString(t.v, "hELLO", NULL);
	EXPECT_TRUE(worldVariableCompare(s.v, t.v));
	// Different types are unequal whatever they hold. Two nulls are equal, while a null never
	// equals a variable.
	EXPECT_FALSE(worldVariableCompare(s.v, n.v));
	EXPECT_TRUE(worldVariableCompare(NULL, NULL));
	EXPECT_FALSE(worldVariableCompare(s.v, NULL));

	// Name, type and source agree and the map variables differ only in case, so the two are equal;
	// changing DefaultType alone then separates them.
	WorldVariableDef *x = makeDef("X", WVAR_INT, WVARDEF_MAP_VARIABLE);
	WorldVariableDef *y = makeDef("X", WVAR_INT, WVARDEF_MAP_VARIABLE);
	x->MapVariable = StructAllocString("level");
	y->MapVariable = StructAllocString("LEVEL");
	EXPECT_TRUE(worldVariableDefCompare(x, y));
	y->DefaultType = WVARDEF_MISSION_VARIABLE;
	EXPECT_FALSE(worldVariableDefCompare(x, y));
	StructDestroy(parse_WorldVariableDef, x);
	StructDestroy(parse_WorldVariableDef, y);
}

TEST(WorldVariable, ValidationReportsWithTheTexts)
{
	ensureGameDictionaries();
	WorldVariableDef *declared = makeDef("Prize", WVAR_ITEM_DEF, WVARDEF_SPECIFY_DEFAULT);
	Var item(WVAR_ITEM_DEF, "Prize"), wrong(WVAR_INT, "Prize"), town(WVAR_MAP_POINT, "Where");
	// Records for the rest of the test. contains() gives the number of matching reports, so each
	// check for 1 also fails if a text is reported twice.
	HkAssertRecorder rec;
	worldVariableFromString(item.v, "Sword", NULL);
	EXPECT_TRUE(worldVariableValidate(declared, item.v, "Mission A", "defs/a.mission"));
	// An unknown item name is still stored, and it is validation that looks it up and names it in
	// the report.
	worldVariableFromString(item.v, "Spoon", NULL);
	EXPECT_FALSE(worldVariableValidate(declared, item.v, "Mission A", "defs/a.mission"));
	EXPECT_EQ(rec.contains("Mission A is attempting to set variable 'Prize' to a non-existent ItemDef 'Spoon'"), 1);
	EXPECT_FALSE(worldVariableValidate(declared, wrong.v, "Mission A", "defs/a.mission"));
	EXPECT_EQ(rec.contains("Mission A is attempting to set variable 'Prize' to type 'INT' when the variables is "
						   "defined as type 'ITEM_DEF'"),
		1);
	// A null definition means that no such variable is declared; the name in the report then comes
	// from the variable itself.
	EXPECT_FALSE(worldVariableValidate(NULL, wrong.v, "Mission A", "defs/a.mission"));
	EXPECT_EQ(rec.contains("Mission A is attempting to set non-existent variable 'Prize'"), 1);
	// Looks at the latest error, so it has to stay ahead of the validations that follow.
	EXPECT_STREQ(rec.lastKind(HK_RAISED_ERROR).datafile, "defs/a.mission");

	// An unknown zone map is reported, yet the value may be set.
	worldVariableFromString(town.v, "Atlantis,Dock", NULL);
	EXPECT_TRUE(worldVariableValidateValue(town.v, "Map B", "maps/b.zone", 0));
	EXPECT_EQ(rec.contains("Map B is attempting to set variable 'Where' to a non-existent zone map 'Atlantis'"), 1);

	// The declaration goes first and the definition under test second. Name and type agree here,
	// which leaves the choice table as the only thing to refuse.
	WorldVariableDef *player = makeDef("Who", WVAR_PLAYER, WVARDEF_CHOICE_TABLE);
	WorldVariableDef *declaredPlayer = makeDef("Who", WVAR_PLAYER, WVARDEF_SPECIFY_DEFAULT);
	EXPECT_FALSE(worldVariableDefValidate(declaredPlayer, player, "Map B", "maps/b.zone"));
	EXPECT_EQ(rec.contains("Map B is attempting to set variable 'Who', but variables of type 'PLAYER' are not "
						   "allowed to use a Choice Table."),
		1);
	// Passed as its own declaration, so nothing can mismatch and the refusal is due to type NONE
	// alone.
	WorldVariableDef *none = makeDef("Nil", WVAR_NONE, WVARDEF_MAP_VARIABLE);
	EXPECT_FALSE(worldVariableDefValidate(none, none, "Map B", "maps/b.zone"));
	EXPECT_EQ(rec.contains("Map B is attempting to set variable 'Nil' to type NONE and this type isn't allowed"), 1);
	// Promises a specified default but has no SpecificValue.
	WorldVariableDef *missing = makeDef("Prize", WVAR_ITEM_DEF, WVARDEF_SPECIFY_DEFAULT);
	EXPECT_FALSE(worldVariableDefValidate(declared, missing, "Map B", "maps/b.zone"));
	EXPECT_EQ(rec.contains("Map B variable 'Prize' is missing its default value"), 1);
	for (WorldVariableDef *d : {declared, player, declaredPlayer, none, missing})
		StructDestroy(parse_WorldVariableDef, d);
}

TEST(WorldVariable, DescriptionsCleanupArraysAndContainers)
{
	WorldVariableDef *def = makeDef("Level", WVAR_INT, WVARDEF_SPECIFY_DEFAULT);
	def->MapVariable = StructAllocString("stale");
	// Cleanup keeps only what the default type uses. For a specified default it drops the map
	// variable and creates a value of the definition's type; after the switch to a map variable
	// below, it drops that value again.
	worldVariableDefCleanup(def);
	EXPECT_EQ(def->MapVariable, nullptr);
	ASSERT_TRUE(def->SpecificValue);
	EXPECT_EQ(def->SpecificValue->Type, WVAR_INT);
	def->SpecificValue->IntVal = 3;
	// The caller frees the returned text. A value follows the type only for a specified default; a
	// map variable is named inside the brackets instead.
	char *text = worldVariableDefToString(def);
	EXPECT_STREQ(text, "Level [Specified Value] (INT) = 3");
	StructFreeString(text);
	def->DefaultType = WVARDEF_MAP_VARIABLE;
	def->MapVariable = StructAllocString("lvl");
	worldVariableDefCleanup(def);
	EXPECT_EQ(def->SpecificValue, nullptr);
	text = worldVariableDefToString(def);
	EXPECT_STREQ(text, "Level [Map Variable: 'lvl'] (INT)");
	StructFreeString(text);
	StructDestroy(parse_WorldVariableDef, def);

	EXPECT_STREQ(worldVariableArrayToString(NULL), "");
	WorldVariable **back = NULL;
	EXPECT_TRUE(worldVariableStringToArray("", &back));
	EXPECT_EQ(eaSize(&back), 0);
	// The second value contains a comma of its own, so the array text must keep it apart from
	// whatever separates the elements.
	Var a(WVAR_INT, "A"), b(WVAR_MAP_POINT, "B");
	a.v->IntVal = 9;
	worldVariableFromString(b.v, "Town,Gate", NULL);
	WorldVariable **vars = NULL;
	// The array only borrows these two: eaDestroy(&vars) frees the array, and the Var destructors
	// free the variables. The elements of back are new and must be destroyed one by one.
	eaPush(&vars, a.v);
	eaPush(&vars, b.v);
	const char *arrayText = worldVariableArrayToString(vars);
	ASSERT_TRUE(worldVariableStringToArray(arrayText, &back)) << arrayText;
	ASSERT_EQ(eaSize(&back), 2) << arrayText;
	EXPECT_TRUE(worldVariableCompare(back[0], a.v)) << arrayText;
	EXPECT_TRUE(worldVariableCompare(back[1], b.v)) << arrayText;
	EXPECT_STREQ(back[1]->Name, "B");
	for (WorldVariable *v : {back[0], back[1]})
		StructDestroy(parse_WorldVariable, v);
	eaDestroy(&back);
	eaDestroy(&vars);

	WorldVariableContainer *c = (WorldVariableContainer *)StructCreate(parse_WorldVariableContainer);
	worldVariableCopyToContainer(c, b.v);
	// Starts without a type, so the comparison passes only if the type is copied along with the
	// value.
	Var copy(WVAR_NONE);
	worldVariableCopyFromContainer(copy.v, c);
	EXPECT_TRUE(worldVariableCompare(copy.v, b.v));
	StructDestroy(parse_WorldVariableContainer, c);

	// Lives on the stack and points at string literals, so it must never go through StructDestroy.
	FSMExternVar ext = {};
	const struct {
		int type;
		const char *scType;
		int expected;
	} kinds[] = {{MULTI_INT, nullptr, WVAR_INT}, {MULTI_FLOAT, nullptr, WVAR_FLOAT},
		{0x280B, nullptr, WVAR_LOCATION_STRING}, {MULTI_STRING, "Message", WVAR_MESSAGE},
		{MULTI_STRING, "aianimlist", WVAR_ANIMATION}, {MULTI_STRING, "Other", WVAR_STRING}};
	// Type names matter only for strings here: "Message" and "aianimlist" select their own kinds,
	// and "Other" falls back to a plain string.
	for (const auto &k : kinds) {
		ext.type = k.type;
		ext.scType = (char *)k.scType;
		EXPECT_EQ(worldVariableTypeFromExternVar(&ext), k.expected) << k.scType;
		EXPECT_TRUE(worldVariableTypeMatchesExternVar(k.expected, &ext));
	}
	ext.type = MULTI_STRING;
	ext.scType = (char *)"Other";
	// Matching is looser than deriving: a string with an unrecognised type name gives WVAR_STRING,
	// yet a critter definition also fits it. An integer doesn't.
	EXPECT_TRUE(worldVariableTypeMatchesExternVar(WVAR_CRITTER_DEF, &ext));
	EXPECT_FALSE(worldVariableTypeMatchesExternVar(WVAR_INT, &ext));
	EXPECT_STREQ(worldVariableTypeToString(99), "UNKNOWN");
}

// A message value must exist, and belongs to the file that sets it unless
// ownership is not asked for; from text an unknown key is refused.
TEST(WorldVariable, MessagesMustExistAndBeOwned)
{
	Message *msg = (Message *)StructCreate(parse_Message);
	msg->MessageKey = allocAddString("Greeting_Hello");
	// Ownership goes by file name: this is "maps/town.zone" with ".ms" added, so that zone owns
	// the message and "maps/castle.zone" does not.
	msg->Filename = allocAddString("maps/town.zone.ms");
	// Must come before the variable is read from text, since an unknown key would be refused
	// there.
	ASSERT_TRUE(RefSystem_AddReferentWithReason("Message", msg->MessageKey, msg, "test"));
	WorldVariableDef *declared = makeDef("Hello", WVAR_MESSAGE, WVARDEF_SPECIFY_DEFAULT);
	Var v(WVAR_MESSAGE, "Hello");
	ASSERT_TRUE(worldVariableFromString(v.v, "Greeting_Hello", NULL));
	EXPECT_EQ(v.text(), "Greeting_Hello");
	HkAssertRecorder rec;
	EXPECT_TRUE(worldVariableValidate(declared, v.v, "Town", "maps/town.zone"));
	EXPECT_FALSE(worldVariableValidate(declared, v.v, "Castle", "maps/castle.zone"));
	EXPECT_EQ(rec.contains("Castle is referencing a message 'Greeting_Hello' that it does not own.  This will require "
						   "textfile hacking to fix."),
		1);
	// The final 1 turns the ownership check off, so Castle now passes with the same message.
	EXPECT_TRUE(worldVariableValidateEx(declared, v.v, "Castle", "maps/castle.zone", 1));
	// The variable was set while the message existed and still knows its key, so validation can
	// name what is gone. The message must also leave the dictionary before it is destroyed below.
	RefSystem_RemoveReferentWithReason(msg, 0, "test");
	EXPECT_FALSE(worldVariableValidate(declared, v.v, "Town", "maps/town.zone"));
	EXPECT_EQ(rec.contains("Town is attempting to set variable 'Hello' to a non-existent message 'Greeting_Hello'"), 1);
	StructDestroy(parse_WorldVariableDef, declared);
	StructDestroy(parse_Message, msg);
}
