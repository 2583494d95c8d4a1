// Choice tables: designer-made lists of weighted entries under "defs/choice"
// to pick from at random, or (timed random) a fixed set of picks per time
// interval. Each entry holds one value per value definition (a world
// variable, or a value definition of another table) or includes another
// table's entries. The dictionary "ChoiceTable", validation and the queries;
// the picking is the game servers'.
#pragma once

#include <stdint.h>

#include "ReferenceSystem.h"
#include "WorldVariable.h"
#include "autorun.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ChoiceSelectType {
	CST_Random = 0 AEN_NAME(Random),
	CST_TimedRandom = 1 AEN_NAME(TimedRandom),
} ChoiceSelectType;
AUTO_ENUM;

typedef enum TimeInterval {
	kTimeInterval_Minute = 60 AEN_NAME(Minute),
	kTimeInterval_Hour = 3600 AEN_NAME(Hour),
	kTimeInterval_Day = 86400 AEN_NAME(Day),
} TimeInterval;
AUTO_ENUM;

typedef enum ChoiceEntryType {
	CET_Value = 1 AEN_NAME(Value),
	CET_Include = 2 AEN_NAME(Include),
} ChoiceEntryType;
AUTO_ENUM;

typedef enum ChoiceValueType {
	CVT_Value = 1 AEN_NAME(Value),
	CVT_Choice = 2 AEN_NAME(Choice),
} ChoiceValueType;
AUTO_ENUM;

// A column of the table, written on one line.
typedef struct ChoiceTableValueDef {
	const char *Name; AST(POOL_STRING STRUCTPARAM)
	int Type; AST(STATICDEFINELIST(WorldVariableTypeEnum) STRUCTPARAM)
} ChoiceTableValueDef;
AUTO_STRUCT AST(END("\n"));

typedef struct ChoiceValue {
	int Type; AST(STATICDEFINELIST(ChoiceValueTypeEnum) DEFAULT(CVT_Value))
	WorldVariable Value;
	RefHandle ChoiceTable; AST(DICTIONARYNAME("ChoiceTable")) // for Choice values
	char *ChoiceName; // a value definition of that table
	int ChoiceIndex;
} ChoiceValue;
AUTO_STRUCT;

typedef struct ChoiceEntry {
	int Type; AST(STATICDEFINELIST(ChoiceEntryTypeEnum) DEFAULT(CET_Value))
	float Weight; AST(DEFAULT(1))
	ChoiceValue **Value; // one per value definition, in their order
	RefHandle ChoiceTable; AST(DICTIONARYNAME("ChoiceTable")) // for Include entries
} ChoiceEntry;
AUTO_STRUCT;

typedef struct ChoiceTable {
	const char *Name; AST(KEY POOL_STRING STRUCTPARAM)
	const char *FileName; AST(CURRENTFILE)
	const char *Scope; AST(POOL_STRING)
	char *Notes;
	int SelectType; AST(STATICDEFINELIST(ChoiceSelectTypeEnum))
	int TimeInterval; AST(STATICDEFINELIST(TimeIntervalEnum))
	int ValuesPerInterval;  // 0: all values
	int NumUniqueIntervals; // 0: one
	ChoiceTableValueDef **Def;
	ChoiceEntry **Entry;
} ChoiceTable;
AUTO_STRUCT;

// Start-up (step 5): the dictionary "ChoiceTable".
void choiceTableRegisterDictionary(void);
// Servers: loads "defs/choice" (".choice"); clients nothing.
void choiceTablesLoad(void);
// Reports every fault against the table's file; true when valid.
int choiceTableValidate(ChoiceTable *table);

// Index of the value definition of that (pooled) name, -1 when none.
int choiceTableFindDef(const ChoiceTable *table, const char *name);
// Its world-variable type, 0 when none.
int choiceTableGetDefType(const ChoiceTable *table, const char *name);
int choiceTableGetFieldType(const ChoiceTable *table, const char *name);
// Copies of the definition names of the named table, sorted without case;
// null without such a table. The caller frees them (StructFreeString, eaDestroy).
char **choiceTableGetDefNames(const char *tableName);
// Value entries, counted through includes; each appended to *entries when given.
int choiceTableCountValues(const ChoiceTable *table, ChoiceEntry ***entries);
// Timed random tables only; -1 for others.
int choiceTableNumTimedValues(const ChoiceTable *table);
int choiceTableGetTimedCount(const ChoiceTable *table);
int choiceTableValuesPerInterval(const ChoiceTable *table);
int choiceTableNumUniqueIntervals(const ChoiceTable *table);
// The value of the definition in the first entry (through Choice values); a
// shared empty variable when there is none. *found gets the value record.
const WorldVariable *choiceTableGetFirstValue(const ChoiceTable *table, const char *defName, ChoiceValue **found);

#ifdef __cplusplus
}
#endif
