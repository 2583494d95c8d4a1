// World variables (see WorldVariable.h).
#include "WorldVariable.h"

#include <stdlib.h>
#include <string.h>

#include "Expression.h"
#include "ExpressionGenerate.h"
#include "MultiVal.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "StateMachine.h"
#include "WorldVariable_h_ast.h"
#include "WorldVariable_h_enums.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "mathutil.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserfield.h"
#include "textparserread.h"
#include "textparserwrite.h"

namespace {

// A resolved handle is itself the address of the object it names, as referent() relies on, so the
// values 0 and 1 mean there is nothing to point at. A handle that fails this test may still carry
// a name, which handleName can report.
bool resolves(RefHandle h) { return (uintptr_t)h > 1; }

// Lists the types whose value lives in StringVal. worldVariableCleanup frees StringVal for a type
// not listed here, so a new type that stores text there must be added or its value is lost at the
// next cleanup. Map points count too, though they also use ZoneMap.
bool isStringType(int type)
{
	switch (type) {
	case WVAR_STRING:
	case WVAR_LOCATION_STRING:
	case WVAR_ANIMATION:
	case WVAR_MAP_POINT:
	case WVAR_ITEM_DEF:
	case WVAR_MISSION_DEF:
	case WVAR_MINICONTACT_DEF: return true;
	}
	return false;
}

// Replaces a string the struct owns with its own copy of text, or with NULL. The old string is
// freed before the copy is made, so text must not point into *slot, and *slot must hold NULL or a
// struct string, never a pooled one.
void setString(char **slot, const char *text)
{
	StructFreeString(*slot);
	*slot = text ? StructAllocString(text) : NULL;
}

const char *handleName(const RefHandle *h) { return RefSystem_StringFromHandle(h); }

// Two null pointers are equal, but null and "" are not: sameText(NULL, "") returns 0.
bool sameText(const char *a, const char *b)
{
	if (!a || !b)
		return !a && !b;
	return !utils_stricmp(a, b);
}

const char *typeName(int type) { return worldVariableTypeToString(type); }

} // namespace

// ---- Text and values -------------------------------------------------------------------

const char *worldVariableTypeToString(int type)
{
	// The fallback keeps the result non-null, so the error messages can pass it straight to %s
	// even for a type the enum table doesn't list.
	const char *name = StaticDefineIntRevLookup(WorldVariableTypeEnum, type);
	return name ? name : "UNKNOWN";
}

// Writes the value as text into an estring. The output is cleared before var is looked at, so a
// null variable, or a type with no case below, yields empty text rather than the previous
// contents.
void worldVariableToString_dbg(const WorldVariable *var, char **out, const char *file, int line)
{
	(void)file, (void)line;
	if (!out)
		return;
	estrClear(out);
	if (!var)
		return;
	switch (var->Type) {
	case WVAR_INT: estrPrintf(out, "%d", var->IntVal); break;
	case WVAR_FLOAT: estrPrintf(out, "%g", (double)var->FloatVal); break;
	case WVAR_STRING:
	case WVAR_LOCATION_STRING:
	case WVAR_ANIMATION:
	case WVAR_ITEM_DEF:
	case WVAR_MISSION_DEF:
	case WVAR_MINICONTACT_DEF: estrPrintf(out, "%s", var->StringVal ? var->StringVal : ""); break;
	// A message prints its key only while the handle resolves. Critter handles below print their
	// name whether or not they resolve.
	case WVAR_MESSAGE:
		if (resolves(var->MessageVal.Message))
			estrPrintf(out, "%s", handleName(&var->MessageVal.Message));
		break;
	case WVAR_CRITTER_DEF:
	case WVAR_CRITTER_GROUP: {
		const char *name = handleName(var->Type == WVAR_CRITTER_DEF ? &var->CritterDef : &var->CritterGroup);
		estrPrintf(out, "%s", name ? name : "");
		break;
	}
	case WVAR_MAP_POINT:
		estrPrintf(out, "mappoint:%s,%s", var->ZoneMap ? var->ZoneMap : "", var->StringVal ? var->StringVal : "");
		break;
	case WVAR_PLAYER: estrPrintf(out, "%u", var->ContainerID); break;
	}
}

// Parses text according to the Type already set in var, so the caller must set Type first. Returns
// 1 when the value was stored and 0 for null arguments or a type without a case. Numbers go
// through atoi and atof, so text without a number stores 0 and still returns 1. Members belonging
// to other types are left alone; worldVariableCleanup is what clears them.
int worldVariableFromString(WorldVariable *var, const char *text, char **errorText)
{
	if (!var || !text)
		return 0;
	switch (var->Type) {
	case WVAR_INT: var->IntVal = atoi(text); return 1;
	case WVAR_FLOAT: var->FloatVal = (float)atof(text); return 1;
	case WVAR_STRING:
	case WVAR_LOCATION_STRING:
	case WVAR_ANIMATION:
	case WVAR_ITEM_DEF:
	case WVAR_MISSION_DEF:
	case WVAR_MINICONTACT_DEF: setString(&var->StringVal, text); return 1;
	case WVAR_MESSAGE:
		// The key must exist before the handle is touched, so on failure the variable keeps its
		// former message. Critter names below are stored without such a check; for critter defs,
		// validateValue reports a missing one later.
		if (!RefSystem_ReferentFromString("Message", text)) {
			if (errorText)
				estrPrintf(errorText, "Unable to find message key '%s'", text);
			return 0;
		}
		RefSystem_SetHandleFromStringWithReason("Message", text, &var->MessageVal.Message, "worldVariableFromString");
		return 1;
	case WVAR_CRITTER_DEF:
		RefSystem_SetHandleFromStringWithReason("CritterDef", text, &var->CritterDef, "worldVariableFromString");
		return 1;
	case WVAR_CRITTER_GROUP:
		RefSystem_SetHandleFromStringWithReason("CritterGroup", text, &var->CritterGroup, "worldVariableFromString");
		return 1;
	// Splits at the first comma into zone map and point. "Zone1,Spawn,2" gives n = 5, so ZoneMap
	// becomes "Zone1" and StringVal "Spawn,2". Without a comma the whole text is the map and the
	// point is empty.
	case WVAR_MAP_POINT: {
		char map[256] = "";
		const char *comma = strchr(text, ',');
		if (comma) {
			size_t n = (size_t)(comma - text);
			// Leaves room for the terminator in map[256]; a longer map name is cut to 255
			// characters.
			if (n > 255)
				n = 255;
			memcpy(map, text, n);
			map[n] = 0;
			setString(&var->StringVal, comma + 1);
		} else {
			fast_strcpy_s(map, sizeof(map), text);
			setString(&var->StringVal, "");
		}
		setString(&var->ZoneMap, map);
		return 1;
	}
	case WVAR_PLAYER: var->ContainerID = (uint32_t)strtoul(text, NULL, 10); return 1;
	}
	return 0;
}

// One alternative of a text "a | b | c" at random, trimmed (counted anew each
// time: the text may have changed since the last count).
static const char *randomAlternative(WorldVariable *var, char *buf, size_t size)
{
	// The result points either into var->StringVal or into buf, so it is valid only while both
	// last. Text without a bar is returned as it stands, untrimmed.
	const char *text = var->StringVal ? var->StringVal : "";
	int n = 1;
	for (const char *p = text; *p; p++)
		n += *p == '|';
	var->choiceCount = n;
	if (n < 2)
		return text;
	// k must be below n, because the loop skips k bars and a failed strchr would give a null
	// pointer. For "a | b | c" there are two bars, so n = 3; k = 1 skips one bar and leaves " b |
	// c", which is trimmed at the front, cut at the next bar and trimmed at the end to "b".
	int k = randIntBelow(n);
	const char *p = text;
	for (int i = 0; i < k; i++)
		p = strchr(p, '|') + 1;
	while (*p == ' ' || *p == '\t')
		p++;
	buf[0] = 0;
	// The length tested is that of the rest of the text from the chosen alternative on, later
	// alternatives included, since the copy is made before the cut at the bar. If that doesn't
	// fit, the result is an empty string.
	if (strlen(p) >= size) {
		fast_strcpy_s(buf, size, p); // reports the overlong text
		buf[0] = 0;
		return buf;
	}
	fast_strcpy_s(buf, size, p);
	if (char *bar = strchr(buf, '|'))
		*bar = 0;
	size_t len = strlen(buf);
	while (len && (buf[len - 1] == ' ' || buf[len - 1] == '\t'))
		buf[--len] = 0;
	return buf;
}

// Converts a variable to an expression value. String and animation variables are rolled afresh on
// each call, so two calls on the same variable can give different results, and choiceCount is
// updated on the way. Types with no case, such as WVAR_PLAYER, leave the output cleared.
void worldVariableToMultiVal(ExprContext *context, WorldVariable *var, MultiVal *out)
{
	if (!out)
		return;
	MultiValClear(out);
	if (!var)
		return;
	// Holds the chosen alternative and is gone on return, so the multival must not be left
	// pointing at it.
	char buf[1024];
	switch (var->Type) {
	case WVAR_INT: MultiValSetInt(out, var->IntVal); break;
	case WVAR_FLOAT: MultiValSetFloat(out, var->FloatVal); break;
	case WVAR_STRING:
	case WVAR_ANIMATION: MultiValSetStringInContext(context, out, randomAlternative(var, buf, sizeof(buf))); break;
	// Bypasses the context: the text is pooled and the type is set by hand to the same number that
	// worldVariableTypeFromExternVar maps to WVAR_LOCATION_STRING. No alternative is picked here,
	// so a bar stays part of the text.
	case WVAR_LOCATION_STRING:
		out->str = allocAddCaseSensitiveString(var->StringVal ? var->StringVal : "");
		out->type = 0x280B;
		break;
	case WVAR_MESSAGE:
	case WVAR_CRITTER_DEF:
	case WVAR_CRITTER_GROUP: {
		const RefHandle *h = var->Type == WVAR_MESSAGE ? &var->MessageVal.Message
			: var->Type == WVAR_CRITTER_DEF            ? &var->CritterDef
													   : &var->CritterGroup;
		const char *name = resolves(*h) ? handleName(h) : NULL;
		MultiValSetStringInContext(context, out, name ? name : "");
		break;
	}
	case WVAR_MAP_POINT: {
		char *text = NULL;
		estrPrintf(&text, "mappoint:%s,%s", var->ZoneMap ? var->ZoneMap : "", var->StringVal ? var->StringVal : "");
		// Caps the text at 1023 characters, which is what a 1024-byte buffer such as buf could
		// hold with its terminator.
		if (estrLength(&text) > 1023)
			estrSetSize(&text, 1023);
		MultiValSetStringInContext(context, out, text);
		estrDestroy(&text);
		break;
	}
	case WVAR_ITEM_DEF:
	case WVAR_MISSION_DEF:
	case WVAR_MINICONTACT_DEF: MultiValSetStringInContext(context, out, var->StringVal ? var->StringVal : ""); break;
	}
}

// Stores an expression value in a variable. A nonzero type replaces var->Type first, and 0 keeps
// the one it has; the switch then reads the value in the form that type needs. A map point takes
// the string as its StringVal and keeps its ZoneMap.
void worldVariableFromMultival(const MultiVal *value, WorldVariable *var, int type)
{
	if (!value || !var)
		return;
	if (type)
		var->Type = type;
	uint8_t ok = 0;
	switch (var->Type) {
	case WVAR_INT: var->IntVal = (int)MultiValGetInt(value, &ok); break;
	case WVAR_FLOAT: var->FloatVal = (float)MultiValGetFloat(value, &ok); break;
	case WVAR_MESSAGE:
		RefSystem_SetHandleFromStringWithReason("Message", MultiValGetString(value, &ok), &var->MessageVal.Message,
			"worldVariableFromMultival");
		break;
	case WVAR_CRITTER_DEF:
		RefSystem_SetHandleFromStringWithReason("CritterDef", MultiValGetString(value, &ok), &var->CritterDef,
			"worldVariableFromMultival");
		break;
	case WVAR_CRITTER_GROUP:
		RefSystem_SetHandleFromStringWithReason("CritterGroup", MultiValGetString(value, &ok), &var->CritterGroup,
			"worldVariableFromMultival");
		break;
	default:
		if (isStringType(var->Type))
			setString(&var->StringVal, MultiValGetString(value, &ok));
		break;
	}
	// Must come after the switch: the new type's member is filled by now, and this releases what
	// the former type left behind, such as the text of a string that has become an int.
	worldVariableCleanup(var);
}

// Resets members that don't belong to the current Type, freeing strings and dropping handles. Type
// therefore has to be final before the call; changing it afterwards would find the new type's
// member already emptied.
void worldVariableCleanup(WorldVariable *var)
{
	if (!var)
		return;
	if (var->Type != WVAR_INT)
		var->IntVal = 0;
	if (var->Type != WVAR_FLOAT)
		var->FloatVal = 0;
	if (!isStringType(var->Type))
		setString(&var->StringVal, NULL);
	if (var->Type != WVAR_MESSAGE)
		RefSystem_RemoveHandleWithReason(&var->MessageVal.Message, "worldVariableCleanup");
	if (var->Type != WVAR_CRITTER_DEF)
		RefSystem_RemoveHandleWithReason(&var->CritterDef, "worldVariableCleanup");
	if (var->Type != WVAR_CRITTER_GROUP)
		RefSystem_RemoveHandleWithReason(&var->CritterGroup, "worldVariableCleanup");
	if (var->Type != WVAR_MAP_POINT)
		setString(&var->ZoneMap, NULL);
}

// Keeps just the source that DefaultType selects and releases the other ones. Afterwards
// SpecificValue is non-null exactly when the default is a specified value, being created here if
// it was missing.
void worldVariableDefCleanup(WorldVariableDef *def)
{
	if (!def)
		return;
	if (def->DefaultType != WVARDEF_SPECIFY_DEFAULT) {
		if (def->SpecificValue)
			StructDestroy(parse_WorldVariable, def->SpecificValue);
		def->SpecificValue = NULL;
	} else {
		if (!def->SpecificValue)
			def->SpecificValue = (WorldVariable *)StructCreate(parse_WorldVariable);
		// The value's type follows the definition's and must be set before the cleanup, which uses
		// it to decide what to keep. If the definition changed from string to int, the old text is
		// freed here.
		def->SpecificValue->Type = def->Type;
		worldVariableCleanup(def->SpecificValue);
	}
	if (def->DefaultType != WVARDEF_CHOICE_TABLE) {
		RefSystem_RemoveHandleWithReason(&def->ChoiceTable, "worldVariableDefCleanup");
		setString(&def->ChoiceName, NULL);
	}
	if (def->DefaultType != WVARDEF_MAP_VARIABLE)
		setString(&def->MapVariable, NULL);
	if (def->DefaultType != WVARDEF_MISSION_VARIABLE)
		setString(&def->MissionVariable, NULL);
	if (def->DefaultType != WVARDEF_EXPRESSION && def->Expression) {
		StructDestroy(parse_Expression, def->Expression);
		def->Expression = NULL;
	}
}

// Reduces a handle to the object's address or NULL, so handles can be compared by what they point
// at. Two handles that don't resolve both become NULL and compare equal.
static const void *referent(RefHandle h) { return resolves(h) ? (const void *)h : NULL; }

// Compares type and value but not Name. Two null variables are equal, one null is not. Floats must
// match exactly, and types without a stored value, such as WVAR_NONE, are equal as soon as the
// types agree.
int worldVariableCompare(const WorldVariable *a, const WorldVariable *b)
{
	if (!a || !b)
		return !a && !b;
	if (a->Type != b->Type)
		return 0;
	switch (a->Type) {
	case WVAR_INT: return a->IntVal == b->IntVal;
	case WVAR_FLOAT: return a->FloatVal == b->FloatVal;
	case WVAR_PLAYER: return a->ContainerID == b->ContainerID;
	case WVAR_MESSAGE: return referent(a->MessageVal.Message) == referent(b->MessageVal.Message);
	case WVAR_CRITTER_DEF: return referent(a->CritterDef) == referent(b->CritterDef);
	case WVAR_CRITTER_GROUP: return referent(a->CritterGroup) == referent(b->CritterGroup);
	case WVAR_MAP_POINT: return sameText(a->ZoneMap, b->ZoneMap) && sameText(a->StringVal, b->StringVal);
	}
	if (isStringType(a->Type))
		return sameText(a->StringVal, b->StringVal);
	return 1;
}

// Compares the type, the kind of default and the source that kind uses; leftovers of other kinds
// don't count. Unlike sameText, the name tests here need both names present, so two definitions
// that both lack a map variable name are unequal.
int worldVariableDefCompare(const WorldVariableDef *a, const WorldVariableDef *b)
{
	if (!a || !b)
		return !a && !b;
	if (a->Type != b->Type || a->DefaultType != b->DefaultType)
		return 0;
	switch (a->DefaultType) {
	case WVARDEF_SPECIFY_DEFAULT: return worldVariableCompare(a->SpecificValue, b->SpecificValue);
	case WVARDEF_CHOICE_TABLE:
		return referent(a->ChoiceTable) == referent(b->ChoiceTable) && a->ChoiceName && b->ChoiceName &&
			!utils_stricmp(a->ChoiceName, b->ChoiceName);
	case WVARDEF_MAP_VARIABLE:
		return a->MapVariable && b->MapVariable && !utils_stricmp(a->MapVariable, b->MapVariable);
	case WVARDEF_MISSION_VARIABLE:
		return a->MissionVariable && b->MissionVariable && !utils_stricmp(a->MissionVariable, b->MissionVariable);
	case WVARDEF_EXPRESSION: return exprCompare(a->Expression, b->Expression) == 0;
	}
	return 1;
}

// ---- Validation ------------------------------------------------------------------------

static WorldVariableChoiceFieldTypeFn sChoiceFieldType;
// Both queries stay null until worldVariableSetChoiceTableQueries installs them, and
// worldVariableDefValidate copes with either being absent.
static WorldVariableChoiceTimedCountFn sChoiceTimedCount;

// Lets the owner of choice tables supply the lookups, so this code needs no knowledge of their
// layout. Call it before validating definitions that use a choice table: without fieldType the
// field's type counts as 0 and the type check fails.
void worldVariableSetChoiceTableQueries(WorldVariableChoiceFieldTypeFn fieldType,
	WorldVariableChoiceTimedCountFn timedCount)
{
	sChoiceFieldType = fieldType;
	sChoiceTimedCount = timedCount;
}

// The file a message was read from, through its dictionary's table.
static const char *messageFile(RefHandle h)
{
	ParseTable *table = RefSystem_GetDictionaryParseTable("Message");
	return table && resolves(h) ? ParserGetFilename(table, h) : NULL;
}

// Checks 3 to 6 of a value; name is the variable's name as reported.
static int validateValue(const WorldVariable *var, const char *name, const char *owner, const char *file,
	int skipOwnership)
{
	// The names go to %s in the messages below, and worldVariableValidateValue passes them on
	// unchecked, so nulls are replaced here.
	owner = owner ? owner : "";
	name = name ? name : "";
	switch (var->Type) {
	case WVAR_MESSAGE: {
		const char *key = handleName(&var->MessageVal.Message);
		// A key that doesn't resolve is an error, while a message without a key is accepted as
		// simply unset.
		if (key && key[0] && !resolves(var->MessageVal.Message)) {
			ErrorFilenamef(__FILE__, __LINE__, file, "%s is attempting to set variable '%s' to a non-existent message '%s'",
				owner, name, key);
			return 0;
		}
		if (!skipOwnership && resolves(var->MessageVal.Message)) {
			const char *source = messageFile(var->MessageVal.Message);
			// A message is owned when its source file name begins with the given file name. If
			// either name is missing, ownership can't be shown and the check fails, so callers
			// without a file name should pass skipOwnership.
			if (!source || !file || !strStartsWith(source, file)) {
				ErrorFilenamef(__FILE__, __LINE__, file,
					"%s is referencing a message '%s' that it does not own.  This will require textfile hacking to fix.",
					owner, key ? key : "");
				return 0;
			}
		}
		return 1;
	}
	case WVAR_CRITTER_DEF: {
		const char *critter = handleName(&var->CritterDef);
		if (critter && !RefSystem_IsValidReference("CritterDef", critter)) {
			ErrorFilenamef(__FILE__, __LINE__, file,
				"%s is attempting to set variable '%s' to a non-existent critter def '%s'", owner, name, critter);
			return 0;
		}
		return 1;
	}
	// A missing zone map is reported but doesn't fail the variable. Names carrying a namespace are
	// not looked up.
	case WVAR_MAP_POINT:
		if (var->ZoneMap && var->ZoneMap[0] && !resHasNameSpace(var->ZoneMap) &&
			!RefSystem_IsValidReference("ZoneMap", var->ZoneMap))
			ErrorFilenamef(__FILE__, __LINE__, file,
				"%s is attempting to set variable '%s' to a non-existent zone map '%s'", owner, name, var->ZoneMap);
		return 1;
	case WVAR_ITEM_DEF:
	case WVAR_MISSION_DEF:
	case WVAR_MINICONTACT_DEF: {
		static const char *const kDicts[] = {"ItemDef", "Mission", "MinicontactDef"};
		static const char *const kKinds[] = {"ItemDef", "MissionDef", "MinicontactDef"};
		// Indexes both tables by distance from WVAR_ITEM_DEF, so the three enum values must stay
		// consecutive and in this order. WVAR_MISSION_DEF gives k = 1, which looks in the
		// dictionary "Mission" and reports a "MissionDef". An unset value is looked up as "".
		int k = var->Type - WVAR_ITEM_DEF;
		if (!RefSystem_IsValidReference(kDicts[k], var->StringVal ? var->StringVal : "")) {
			ErrorFilenamef(__FILE__, __LINE__, file, "%s is attempting to set variable '%s' to a non-existent %s '%s'",
				owner, name, kKinds[k], var->StringVal ? var->StringVal : "");
			return 0;
		}
		return 1;
	}
	}
	return 1;
}

// Checks a variable against its declaration: it must be declared, have the declared type, and then
// pass validateValue. It stops at the first failure, because a value can't sensibly be judged
// under the wrong type. A null var returns 0 without a report.
int worldVariableValidateEx(const WorldVariableDef *declared, const WorldVariable *var, const char *ownerName,
	const char *fileName, int skipMessageOwnership)
{
	const char *owner = ownerName ? ownerName : "";
	if (!var)
		return 0;
	if (!declared) {
		ErrorFilenamef(__FILE__, __LINE__, fileName, "%s is attempting to set non-existent variable '%s'", owner,
			var->Name ? var->Name : "");
		return 0;
	}
	if (declared->Type != var->Type) {
		ErrorFilenamef(__FILE__, __LINE__, fileName,
			"%s is attempting to set variable '%s' to type '%s' when the variables is defined as type '%s'", owner,
			declared->Name ? declared->Name : "", typeName(var->Type), typeName(declared->Type));
		return 0;
	}
	return validateValue(var, declared->Name, owner, fileName, skipMessageOwnership);
}

int worldVariableValidate(const WorldVariableDef *declared, const WorldVariable *var, const char *ownerName,
	const char *fileName)
{
	return worldVariableValidateEx(declared, var, ownerName, fileName, 0);
}

// Checks the value alone, for a variable that has no declaration to compare with; the messages
// then use the variable's own name.
int worldVariableValidateValue(const WorldVariable *var, const char *ownerName, const char *fileName,
	int skipMessageOwnership)
{
	return var ? validateValue(var, var->Name, ownerName, fileName, skipMessageOwnership) : 0;
}

// Checks a definition against the declared one, then the source it takes its value from. Map
// variable, mission variable and expression defaults pass once the types agree; a bad expression
// is reported when its code is generated.
int worldVariableDefValidate(const WorldVariableDef *declared, const WorldVariableDef *def, const char *ownerName,
	const char *fileName)
{
	const char *owner = ownerName ? ownerName : "";
	if (!def)
		return 0;
	const char *name = def->Name ? def->Name : "";
	if (!declared) {
		ErrorFilenamef(__FILE__, __LINE__, fileName, "%s is attempting to set non-existent variable '%s'", owner, name);
		return 0;
	}
	if (declared->Type != def->Type) {
		ErrorFilenamef(__FILE__, __LINE__, fileName,
			"%s is attempting to set variable '%s' to type '%s' when the type should be '%s'", owner, name,
			typeName(def->Type), typeName(declared->Type));
		return 0;
	}
	// The types are known to match by now, so this also refuses a declaration of type NONE.
	if (def->Type == WVAR_NONE) {
		ErrorFilenamef(__FILE__, __LINE__, fileName,
			"%s is attempting to set variable '%s' to type NONE and this type isn't allowed", owner, name);
		return 0;
	}
	int ok = 1;
	switch (def->DefaultType) {
	case WVARDEF_SPECIFY_DEFAULT:
		if (!def->SpecificValue) {
			ErrorFilenamef(__FILE__, __LINE__, fileName, "%s variable '%s' is missing its default value", owner, name);
			return 0;
		}
		// Message ownership is enforced here, since worldVariableValidate passes 0 for the skip
		// flag. The name test that follows runs even if the value failed, so both problems are
		// reported in one pass.
		ok = worldVariableValidate(declared, def->SpecificValue, ownerName, fileName);
		if (def->SpecificValue->Name && utils_stricmp(def->SpecificValue->Name, name)) {
			ErrorFilenamef(__FILE__, __LINE__, fileName,
				"%s variable '%s' has a specified value with the name '%s' when the name needs to match", owner, name,
				def->SpecificValue->Name);
			ok = 0;
		}
		// A specified value is accepted for a player variable only when its ContainerID is 0.
		if (ok && def->Type == WVAR_PLAYER && def->SpecificValue->ContainerID) {
			ErrorFilenamef(__FILE__, __LINE__, fileName,
				"%s is attempting to set variable '%s', but variables of type '%s' are not allowed to have a specific "
				"value set.",
				owner, name, typeName(def->Type));
			ok = 0;
		}
		return ok;
	case WVARDEF_CHOICE_TABLE: {
		if (def->Type == WVAR_PLAYER) {
			ErrorFilenamef(__FILE__, __LINE__, fileName,
				"%s is attempting to set variable '%s', but variables of type '%s' are not allowed to use a Choice Table.",
				owner, name, typeName(def->Type));
			return 0;
		}
		const void *table = referent(def->ChoiceTable);
		if (!table) {
			const char *tableName = handleName(&def->ChoiceTable);
			ErrorFilenamef(__FILE__, __LINE__, fileName,
				"%s is attempting to set variable '%s' based on non-existent Choice Table '%s'", owner, name,
				tableName ? tableName : "");
			return 0;
		}
		const char *field = def->ChoiceName ? allocAddString(def->ChoiceName) : NULL;
		if ((sChoiceFieldType ? sChoiceFieldType(table, field) : 0) != def->Type) {
			ErrorFilenamef(__FILE__, __LINE__, fileName,
				"%s is attempting to set variable '%s', which is of type '%s', but its Choice Table is of a different type",
				owner, name, typeName(def->Type));
			return 0;
		}
		// Without a query, or when it answers with a negative count, timed is below 0 and the
		// index isn't checked.
		int timed = sChoiceTimedCount ? sChoiceTimedCount(table) : -1;
		if (timed >= 0 && def->ChoiceIndex > timed) {
			ErrorFilenamef(__FILE__, __LINE__, fileName,
				"%s is attempting to set variable '%s' based on timed index '%i' that is out of bounds", owner, name,
				def->ChoiceIndex);
			return 0;
		}
		return 1;
	}
	}
	return 1;
}

// ---- Definitions -----------------------------------------------------------------------

static int generateIn(WorldVariableDef *def, ExprContext *context, const char *ownerName, const char *fileName)
{
	// Nothing to generate counts as success, so callers can run this over definitions of all kinds
	// without sorting them first.
	if (!def || def->DefaultType != WVARDEF_EXPRESSION || !def->Expression)
		return 1;
	if (exprGenerate_dbg(def->Expression, context, NULL, __FILE__, __LINE__))
		return 1;
	ErrorFilenamef(__FILE__, __LINE__, fileName, "%s is attempting to set variable '%s' based on a bad expression.",
		ownerName ? ownerName : "", def->Name ? def->Name : "");
	return 0;
}

int worldVariableDefGenerateExpression(WorldVariableDef *def, const char *ownerName, const char *fileName)
{
	return generateIn(def, worldVariableGetExprContext(), ownerName, fileName);
}

// Uses the context without the "player" functions, so an expression that calls one is meant to be
// caught at generation rather than when it runs without a player.
int worldVariableDefGenerateExpressionNoPlayer(WorldVariableDef *def, const char *ownerName, const char *fileName)
{
	return generateIn(def, worldVariableGetNoPlayerExprContext(), ownerName, fileName);
}

// Drops the generated code but leaves the expression attached to the definition, so it can be
// generated again.
void worldVariableDefClearExpression(WorldVariableDef *def)
{
	if (def && def->Expression)
		exprClearCode(def->Expression);
}

// Describes a definition in one line, for example Count [Map Variable: 'Total'] followed by the
// type name in parentheses. The result is a struct string that the caller must release with
// StructFreeString. A null definition also returns an allocated string, so the caller needs no
// special case.
char *worldVariableDefToString(const WorldVariableDef *def)
{
	char *text = NULL;
	if (!def)
		return StructAllocString("");
	const char *name = def->Name ? def->Name : "";
	const char *type = typeName(def->Type);
	switch (def->DefaultType) {
	case WVARDEF_SPECIFY_DEFAULT: {
		char *value = NULL;
		worldVariableToString(def->SpecificValue, &value);
		estrPrintf(&text, "%s [Specified Value] (%s) = %s", name, type, value ? value : "");
		estrDestroy(&value);
		break;
	}
	case WVARDEF_CHOICE_TABLE: {
		const char *table = handleName(&def->ChoiceTable);
		estrPrintf(&text, "%s [Choice Table: '%s' | Field: '%s'] (%s)", name, table ? table : "",
			def->ChoiceName ? def->ChoiceName : "", type);
		break;
	}
	case WVARDEF_MAP_VARIABLE:
		estrPrintf(&text, "%s [Map Variable: '%s'] (%s)", name, def->MapVariable ? def->MapVariable : "", type);
		break;
	case WVARDEF_MISSION_VARIABLE:
		estrPrintf(&text, "%s [Mission Variable: '%s'] (%s)", name, def->MissionVariable ? def->MissionVariable : "",
			type);
		break;
	case WVARDEF_EXPRESSION:
		estrPrintf(&text, "%s [Expression: '%s'] (%s)", name, exprGetFullText(def->Expression), type);
		break;
	default: estrPrintf(&text, "%s (%s): ", name, type); break;
	}
	// The text is built as an estring, which has a different allocator, so it is copied into a
	// struct string before being destroyed.
	char *out = StructAllocString(text ? text : "");
	estrDestroy(&text);
	return out;
}

// ---- Arrays, containers, names -----------------------------------------------------------

const char *worldVariableArrayToString(WorldVariable **vars)
{
	if (!eaSize(&vars))
		return allocAddCaseSensitiveString("");
	// The wrapper exists to give the text writer a struct to write. It borrows the caller's array,
	// so it must not be destroyed with StructDestroy, which would take the variables with it. The
	// returned text is pooled and must not be freed by the caller.
	WorldVariableArray wrapper = {};
	wrapper.Variable = vars;
	char *text = NULL;
	ParserWriteText(&text, parse_WorldVariableArray, &wrapper, 0, 0, 0, 0, 0, NULL);
	const char *out = allocAddCaseSensitiveString(text ? text : "");
	estrDestroy(&text);
	return out;
}

// Reads back the text of worldVariableArrayToString and appends the variables to *out, keeping
// those already there. The caller owns the added structs. Variables parsed before a failure are
// handed over as well, so *out may have grown even when 0 is returned.
int worldVariableStringToArray(const char *text, WorldVariable ***out)
{
	if (!out)
		return 0;
	if (text && !text[0])
		return 1; // the text of no variables
	WorldVariableArray *wrapper = (WorldVariableArray *)StructCreate(parse_WorldVariableArray);
	int ok = ParserReadText(text, parse_WorldVariableArray, wrapper, 0, "worldVariableStringToArray", __FUNCTION__,
		__LINE__);
	for (int i = 0; i < eaSize(&wrapper->Variable); i++)
		eaPush(out, wrapper->Variable[i]);
	// The variables now belong to *out. Destroying just the array first leaves the wrapper empty,
	// so StructDestroy can't free them a second time.
	eaDestroy(&wrapper->Variable);
	StructDestroy(parse_WorldVariableArray, wrapper);
	return ok;
}

// Copies into the container form of a variable. Strings are duplicated and handles copied, but
// Name is shared as a pointer, so it must be a pooled string that neither side frees. dst must be
// initialised, because its old strings are freed; dst and src must not share any.
void worldVariableCopyToContainer(WorldVariableContainer *dst, const WorldVariable *src)
{
	if (!dst || !src)
		return;
	dst->Name = src->Name;
	dst->Type = src->Type;
	dst->IntVal = src->IntVal;
	dst->FloatVal = src->FloatVal;
	setString(&dst->ZoneMap, src->ZoneMap);
	setString(&dst->StringVal, src->StringVal);
	RefSystem_CopyHandleWithReason(&dst->MessageVal, &src->MessageVal.Message, "worldVariableCopyToContainer");
	RefSystem_CopyHandleWithReason(&dst->CritterDef, &src->CritterDef, "worldVariableCopyToContainer");
	RefSystem_CopyHandleWithReason(&dst->CritterGroup, &src->CritterGroup, "worldVariableCopyToContainer");
}

void worldVariableCopyFromContainer(WorldVariable *dst, const WorldVariableContainer *src)
{
	if (!dst || !src)
		return;
	dst->Name = src->Name;
	dst->Type = src->Type;
	dst->IntVal = src->IntVal;
	dst->FloatVal = src->FloatVal;
	setString(&dst->ZoneMap, src->ZoneMap);
	setString(&dst->StringVal, src->StringVal);
	// The container holds the message handle directly, while a variable wraps it in MessageVal,
	// hence the different paths on the two sides.
	RefSystem_CopyHandleWithReason(&dst->MessageVal.Message, &src->MessageVal, "worldVariableCopyFromContainer");
	RefSystem_CopyHandleWithReason(&dst->CritterDef, &src->CritterDef, "worldVariableCopyFromContainer");
	RefSystem_CopyHandleWithReason(&dst->CritterGroup, &src->CritterGroup, "worldVariableCopyFromContainer");
}

// Picks the variable type for a state machine's external variable. The value type decides first,
// and scType is consulted just for what remains; a null scType matches neither name and ends as
// WVAR_STRING.
int worldVariableTypeFromExternVar(const FSMExternVar *var)
{
	if (!var)
		return WVAR_STRING;
	if (var->type == MULTI_INT)
		return WVAR_INT;
	if (var->type == MULTI_FLOAT)
		return WVAR_FLOAT;
	if (var->type == 0x280B)
		return WVAR_LOCATION_STRING;
	if (sameText(var->scType, "message"))
		return WVAR_MESSAGE;
	if (sameText(var->scType, "AIAnimList"))
		return WVAR_ANIMATION;
	return WVAR_STRING;
}

// More lenient than worldVariableTypeFromExternVar: the type that function picks for a non-null
// var is accepted here, along with some others. An "AIAnimList" maps to WVAR_ANIMATION but also
// takes WVAR_STRING, and a plain string also takes critter defs and groups.
int worldVariableTypeMatchesExternVar(int type, const FSMExternVar *var)
{
	if (!var)
		return 0;
	if (var->type == MULTI_INT)
		return type == WVAR_INT;
	if (var->type == MULTI_FLOAT)
		return type == WVAR_FLOAT;
	if (var->type == 0x280B)
		return type == WVAR_LOCATION_STRING;
	if (var->scType && sameText(var->scType, "message"))
		return type == WVAR_MESSAGE;
	if (var->scType && sameText(var->scType, "AIAnimList"))
		return type == WVAR_ANIMATION || type == WVAR_STRING;
	return type == WVAR_STRING || type == WVAR_CRITTER_DEF || type == WVAR_CRITTER_GROUP;
}

// Case-sensitive, with strcmp's result reduced to -1, 0 or 1: "Alpha" against "Beta" gives -1. A
// missing name compares equal to everything, which is no consistent order, so names should be set
// before sorting.
static int cmpNames(const char *a, const char *b)
{
	if (!a || !b)
		return 0;
	int c = strcmp(a, b);
	return c < 0 ? -1 : c > 0;
}

// Takes pointers to array elements, as qsort passes them. The elements are themselves pointers,
// hence the double indirection. A null at either level compares as equal.
int worldVariableCmpByName(const void *a, const void *b)
{
	const WorldVariable *x = a ? *(const WorldVariable *const *)a : NULL;
	const WorldVariable *y = b ? *(const WorldVariable *const *)b : NULL;
	return x && y ? cmpNames(x->Name, y->Name) : 0;
}
int worldVariableEqualByName(const void *a, const void *b) { return !worldVariableCmpByName(a, b); }

int worldVariableDefCmpByName(const void *a, const void *b)
{
	const WorldVariableDef *x = a ? *(const WorldVariableDef *const *)a : NULL;
	const WorldVariableDef *y = b ? *(const WorldVariableDef *const *)b : NULL;
	return x && y ? cmpNames(x->Name, y->Name) : 0;
}
int worldVariableDefEqualByName(const void *a, const void *b) { return !worldVariableDefCmpByName(a, b); }

// Created on first use by the getters below and then kept, so repeated calls return the same
// tables and contexts.
static ExprFuncTable *sFuncs, *sNoPlayerFuncs;
static ExprContext *sContext, *sNoPlayerContext;

ExprFuncTable *worldVariableGetFuncTable(void)
{
	if (!sFuncs) {
		sFuncs = exprFuncTableCreate("WorldVariable");
		exprFuncTableAddTag(sFuncs, "util");
		exprFuncTableAddTag(sFuncs, "player");
	}
	return sFuncs;
}

// The same as the full table but without the "player" tag. Functions wanted in both kinds of
// expression must be reachable through "util".
ExprFuncTable *worldVariableGetNoPlayerFuncTable(void)
{
	if (!sNoPlayerFuncs) {
		sNoPlayerFuncs = exprFuncTableCreate("WorldVariable_NoPlayer");
		exprFuncTableAddTag(sNoPlayerFuncs, "util");
	}
	return sNoPlayerFuncs;
}

ExprContext *worldVariableGetExprContext(void)
{
	if (!sContext) {
		sContext = exprContextCreate(0);
		exprContextSetFuncTable(sContext, worldVariableGetFuncTable());
		exprContextSetAllowSelfPtr(sContext);
		exprContextSetAllowPartition(sContext);
	}
	return sContext;
}

// Differs from the full context in its function table and in not allowing a self pointer;
// partitions are allowed in both.
ExprContext *worldVariableGetNoPlayerExprContext(void)
{
	if (!sNoPlayerContext) {
		sNoPlayerContext = exprContextCreate(0);
		exprContextSetFuncTable(sNoPlayerContext, worldVariableGetNoPlayerFuncTable());
		exprContextSetAllowPartition(sNoPlayerContext);
	}
	return sNoPlayerContext;
}

// For members that hold pooled strings, such as a shared Name. The former pointer is overwritten
// without being freed because the pool owns it, so this must not be used on a slot that setString
// manages. A null text clears the slot.
void worldVariableSetPooledString(const char **slot, const char *text)
{
	if (slot)
		*slot = text ? allocAddCaseSensitiveString(text) : NULL;
}
