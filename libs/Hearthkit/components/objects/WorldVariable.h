// World variables: named, typed values that game content passes around (a
// map declares them, missions set them, scripts read them). A WorldVariable
// holds a name, a type and the value in the slot of that type; a
// WorldVariableDef declares one and says where its default comes from.
// Their text forms, MultiVal conversions, validation against definitions,
// and the persisted container form.
#pragma once

#include <stdint.h>

#include "ReferenceSystem.h"
#include "autorun.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Expression Expression;
typedef struct ExprContext ExprContext;
typedef struct ExprFuncTable ExprFuncTable;
typedef struct MultiVal MultiVal;
typedef struct FSMExternVar FSMExternVar;

typedef enum WorldVariableType {
	WVAR_NONE = 0 AEN_NAME(NONE),
	WVAR_INT = 1 AEN_NAME(INT),
	WVAR_FLOAT = 2 AEN_NAME(FLOAT),
	WVAR_STRING = 3 AEN_NAME(STRING),          // may hold alternatives "a|b|c"
	WVAR_LOCATION_STRING = 4 AEN_NAME(LOCATION_STRING, NAMED_POINT),
	WVAR_MESSAGE = 5 AEN_NAME(MESSAGE),
	WVAR_ANIMATION = 6 AEN_NAME(ANIMATION),    // may hold alternatives
	WVAR_CRITTER_DEF = 7 AEN_NAME(CRITTER_DEF),
	WVAR_CRITTER_GROUP = 8 AEN_NAME(CRITTER_GROUP),
	WVAR_MAP_POINT = 9 AEN_NAME(MAP_POINT),    // ZoneMap (the map) and StringVal (the point)
	WVAR_ITEM_DEF = 10 AEN_NAME(ITEM_DEF),
	WVAR_MISSION_DEF = 11 AEN_NAME(MISSION_DEF),
	WVAR_MINICONTACT_DEF = 12 AEN_NAME(MINICONTACT_DEF),
	WVAR_PLAYER = 13 AEN_NAME(PLAYER),         // ContainerID
} WorldVariableType;
AUTO_ENUM;

typedef enum WorldVariableDefaultValueType {
	WVARDEF_SPECIFY_DEFAULT = 0 AEN_NAME(SPECIFY_DEFAULT),
	WVARDEF_CHOICE_TABLE = 1 AEN_NAME(CHOICE_TABLE),
	WVARDEF_MAP_VARIABLE = 2 AEN_NAME(MAP_VARIABLE),
	WVARDEF_MISSION_VARIABLE = 3 AEN_NAME(MISSION_VARIABLE),
	WVARDEF_EXPRESSION = 4 AEN_NAME(EXPRESSION),
	WVARDEF_ACTIVITY_VARIABLE = 5 AEN_NAME(ACTIVITY_VARIABLE),
} WorldVariableDefaultValueType;
AUTO_ENUM;

// A message value: the handle into "Message" (the text form of a display
// message field).
typedef struct WorldVariableMessage {
	RefHandle Message; AST(DICTIONARYNAME("Message"))
} WorldVariableMessage;
AUTO_STRUCT;

typedef struct WorldVariable {
	const char *Name; AST(KEY POOL_STRING STRUCTPARAM)
	int Type; AST(STATICDEFINELIST(WorldVariableTypeEnum))
	char *ZoneMap;
	int IntVal;
	float FloatVal;
	char *StringVal;
	WorldVariableMessage MessageVal;
	RefHandle CritterDef; AST(DICTIONARYNAME("CritterDef"))
	RefHandle CritterGroup; AST(DICTIONARYNAME("CritterGroup"))
	uint32_t ContainerID;
	int choiceCount; AST(NO_AST) // alternatives of StringVal, counted at each use
} WorldVariable;
AUTO_STRUCT AST(END("End"));

typedef struct WorldVariableDef {
	const char *Name; AST(KEY POOL_STRING STRUCTPARAM)
	int Type; AST(STATICDEFINELIST(WorldVariableTypeEnum))
	int DefaultType; AST(STATICDEFINELIST(WorldVariableDefaultValueTypeEnum))
	WorldVariable *SpecificValue;
	RefHandle ChoiceTable; AST(DICTIONARYNAME("ChoiceTable"))
	char *ChoiceName;
	int ChoiceIndex; AST(DEFAULT(1)) // a timed table's value, from 1
	char *MapVariable;
	char *MissionRefString;
	char *MissionVariable;
	Expression *Expression; AST(LATEBIND(Expression))
	char *ActivityName;
	char *ActivityVariable;
	WorldVariable *ActivityDefaultValue;
	uint8_t IsPublic;
} WorldVariableDef;
AUTO_STRUCT AST(END("End"));

typedef struct WorldVariableContainer {
	const char *Name; AST(NAME(Name, pcName) KEY POOL_STRING PERSIST SUBSCRIBE)
	int Type; AST(NAME(Type, eType) STATICDEFINELIST(WorldVariableTypeEnum) PERSIST SUBSCRIBE)
	char *ZoneMap; AST(NAME(ZoneMap, pcZoneMap) PERSIST SUBSCRIBE)
	int IntVal; AST(NAME(IntVal, iIntVal) PERSIST SUBSCRIBE)
	float FloatVal; AST(NAME(FloatVal, fFloatVal) PERSIST SUBSCRIBE)
	char *StringVal; AST(NAME(StringVal, pcStringVal) PERSIST SUBSCRIBE)
	RefHandle MessageVal; AST(NAME(MessageVal, hMessage) DICTIONARYNAME("Message") PERSIST SUBSCRIBE)
	RefHandle CritterDef; AST(NAME(CritterDef, hCritterDef) DICTIONARYNAME("CritterDef") PERSIST SUBSCRIBE)
	RefHandle CritterGroup; AST(NAME(CritterGroup, hCritterGroup) DICTIONARYNAME("CritterGroup") PERSIST SUBSCRIBE)
	uint32_t ContainerID; AST(NAME(ContainerID, uContainerID) PERSIST SUBSCRIBE)
} WorldVariableContainer;
AUTO_STRUCT;

typedef struct WorldVariableArray {
	WorldVariable **Variable;
} WorldVariableArray;
AUTO_STRUCT;

typedef struct GameActionWarpData {
	char *MapName;
	char *SpawnTarget;
	WorldVariable **Variables;
} GameActionWarpData;
AUTO_STRUCT;

// ---- Text and values -------------------------------------------------------------------

// Replaces the EString *out with the value's text (nothing for NONE, an
// unresolved message or a null variable).
void worldVariableToString_dbg(const WorldVariable *var, char **out, const char *file, int line);
#define worldVariableToString(var, out) worldVariableToString_dbg((var), (out), __FILE__, __LINE__)
// Stores the text in the slot of the variable's Type; false (the variable
// unchanged, for MESSAGE the reason in *errorText when given) otherwise.
int worldVariableFromString(WorldVariable *var, const char *text, char **errorText);
// The value as a MultiVal (texts in the context's scratch storage); a text
// with alternatives gives one of them at random.
void worldVariableToMultiVal(ExprContext *context, WorldVariable *var, MultiVal *out);
// Sets Type (0 keeps it) and the slot from the value, then cleans up.
void worldVariableFromMultival(const MultiVal *value, WorldVariable *var, int type);
// Clears every slot that does not belong to Type.
void worldVariableCleanup(WorldVariable *var);
// Clears every part that does not belong to DefaultType.
void worldVariableDefCleanup(WorldVariableDef *def);
int worldVariableCompare(const WorldVariable *a, const WorldVariable *b);
int worldVariableDefCompare(const WorldVariableDef *a, const WorldVariableDef *b);

// ---- Validation (reports against fileName; ownerName names the setter) -----------------

int worldVariableValidateEx(const WorldVariableDef *declared, const WorldVariable *var, const char *ownerName,
	const char *fileName, int skipMessageOwnership);
int worldVariableValidate(const WorldVariableDef *declared, const WorldVariable *var, const char *ownerName,
	const char *fileName);
int worldVariableValidateValue(const WorldVariable *var, const char *ownerName, const char *fileName,
	int skipMessageOwnership);
int worldVariableDefValidate(const WorldVariableDef *declared, const WorldVariableDef *def, const char *ownerName,
	const char *fileName);

// ---- Definitions -----------------------------------------------------------------------

int worldVariableDefGenerateExpression(WorldVariableDef *def, const char *ownerName, const char *fileName);
int worldVariableDefGenerateExpressionNoPlayer(WorldVariableDef *def, const char *ownerName, const char *fileName);
void worldVariableDefClearExpression(WorldVariableDef *def);
// An owned one-line description (free with StructFreeString).
char *worldVariableDefToString(const WorldVariableDef *def);

// ---- Arrays, containers, names -----------------------------------------------------------

// The pooled struct text of the variables ("" for none).
const char *worldVariableArrayToString(WorldVariable **vars);
// Reads such a text; the variables go to *out (an EArray the caller owns).
int worldVariableStringToArray(const char *text, WorldVariable ***out);
void worldVariableCopyToContainer(WorldVariableContainer *dst, const WorldVariable *src);
void worldVariableCopyFromContainer(WorldVariable *dst, const WorldVariableContainer *src);
// The enum name, "UNKNOWN" when none.
const char *worldVariableTypeToString(int type);
int worldVariableTypeFromExternVar(const FSMExternVar *var);
int worldVariableTypeMatchesExternVar(int type, const FSMExternVar *var);
// Order of two record pointers (given by address) by Name; 0 when either is null.
int worldVariableCmpByName(const void *a, const void *b);
int worldVariableEqualByName(const void *a, const void *b);
int worldVariableDefCmpByName(const void *a, const void *b);
int worldVariableDefEqualByName(const void *a, const void *b);

// The shared contexts: "WorldVariable" (tags util and player; self pointer
// and partition allowed) and "WorldVariable_NoPlayer" (util; partition).
ExprContext *worldVariableGetExprContext(void);
ExprContext *worldVariableGetNoPlayerExprContext(void);
ExprFuncTable *worldVariableGetFuncTable(void);
ExprFuncTable *worldVariableGetNoPlayerFuncTable(void);
// The two choice-table questions a definition's validation asks (the
// choice tables put theirs in at start-up; without them a column has no
// type and no table is timed): the world-variable type of a named column,
// 0 when none; the number of timed values, -1 for a table that is not timed.
typedef int (*WorldVariableChoiceFieldTypeFn)(const void *table, const char *fieldName);
typedef int (*WorldVariableChoiceTimedCountFn)(const void *table);
void worldVariableSetChoiceTableQueries(WorldVariableChoiceFieldTypeFn fieldType,
	WorldVariableChoiceTimedCountFn timedCount);
// Stores the pooled copy of text in *slot.
void worldVariableSetPooledString(const char **slot, const char *text);

#ifdef __cplusplus
}
#endif
