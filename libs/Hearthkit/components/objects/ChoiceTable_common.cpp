// Choice tables (see ChoiceTable_common.h).
#include "ChoiceTable_common.h"

#include <stdlib.h>
#include <string.h>

#include "ChoiceTable_common_h_ast.h"
#include "GlobalTypes.h"
#include "ReferenceSystem.h"
#include "ResourceDiskLoad.h"
#include "ResourceInfo.h"
#include "ResourceLoading.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "ResourceValidation.h"
#include "WorldVariable_h_ast.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "stringcache.h"
#include "structmemory.h"
#include "textparser.h"

// Upper limits for timed random tables, all inclusive: 999 values pass and 1000 are reported.
enum {
	kMaxTimedValues = 999,
	kMaxValuesPerInterval = 99,
	kMaxUniqueIntervals = 100,
};

// A handle that resolves is the address of the referenced object. Zero means no reference was set
// and 1 means the name has no object behind it, so neither may be followed.
static bool resolves(RefHandle h) { return (uintptr_t)h > 1; }

static const ChoiceTable *referenced(RefHandle h) { return resolves(h) ? (const ChoiceTable *)h : NULL; }

// ---- Queries ---------------------------------------------------------------------------

int choiceTableFindDef(const ChoiceTable *table, const char *name)
{
	if (!table || !name)
		return -1;
	for (int i = 0; i < eaSize(&table->Def); i++)
		if (table->Def[i]->Name == name)
			return i;
	return -1;
}

int choiceTableGetDefType(const ChoiceTable *table, const char *name)
{
	int i = choiceTableFindDef(table, name);
	// An unknown name gives 0, which cannot be told apart from a definition whose type is 0.
	return i < 0 ? 0 : table->Def[i]->Type;
}

int choiceTableGetFieldType(const ChoiceTable *table, const char *name) { return choiceTableGetDefType(table, name); }

static int compareNoCase(const void *a, const void *b)
{
	// qsort passes the addresses of the array elements, hence the extra dereference. Null names
	// sort before all others.
	const char *x = *(const char *const *)a, *y = *(const char *const *)b;
	if (!x || !y)
		return x ? 1 : y ? -1 : 0;
	return utils_stricmp(x, y);
}

char **choiceTableGetDefNames(const char *tableName)
{
	const ChoiceTable *table = (const ChoiceTable *)RefSystem_ReferentFromString("ChoiceTable", tableName);
	// The result is null both for an unknown table and for one without definitions. Otherwise the
	// array and the strings in it are copies that the caller frees.
	if (!table)
		return NULL;
	char **names = NULL;
	for (int i = 0; i < eaSize(&table->Def); i++)
		eaPush(&names, StructAllocString(table->Def[i]->Name));
	if (names)
		qsort(names, (size_t)eaSize(&names), sizeof(char *), compareNoCase);
	return names;
}

// Includes are followed once per table: a table that includes itself (or a
// ring of tables) counts each table's values once.
static int countValues(const ChoiceTable *table, ChoiceEntry ***entries, const ChoiceTable ***seen)
{
	// An include that does not resolve arrives here as null and adds nothing.
	if (!table || eaFind(seen, table) >= 0)
		return 0;
	eaPush(seen, table);
	int n = 0;
	for (int i = 0; i < eaSize(&table->Entry); i++) {
		ChoiceEntry *e = table->Entry[i];
		if (e->Type == CET_Include) {
			n += countValues(referenced(e->ChoiceTable), entries, seen);
		} else if (e->Type == CET_Value) {
			n++;
			// The list receives pointers into the tables themselves, so they are valid only as
			// long as those tables are.
			if (entries)
				eaPush(entries, e);
		}
	}
	// After the pop, seen holds only the tables on the current include path. A ring therefore
	// stops at its first repeat, while a table included by two separate entries is counted both
	// times: two includes of a table with 3 values give 6.
	eaPop(seen);
	return n;
}

int choiceTableCountValues(const ChoiceTable *table, ChoiceEntry ***entries)
{
	const ChoiceTable **seen = NULL;
	int n = countValues(table, entries, &seen);
	eaDestroy(&seen);
	return n;
}

static bool timed(const ChoiceTable *table) { return table && table->SelectType == CST_TimedRandom; }

int choiceTableNumTimedValues(const ChoiceTable *table)
{
	// The count takes in the values of included tables; -1 marks a null table or one that is not
	// timed random.
	return timed(table) ? choiceTableCountValues(table, NULL) : -1;
}

int choiceTableGetTimedCount(const ChoiceTable *table) { return choiceTableNumTimedValues(table); }

int choiceTableValuesPerInterval(const ChoiceTable *table)
{
	if (!timed(table))
		return -1;
	// Zero means all of them: a table with 12 values and no setting yields 12 per interval.
	return table->ValuesPerInterval ? table->ValuesPerInterval : choiceTableCountValues(table, NULL);
}

int choiceTableNumUniqueIntervals(const ChoiceTable *table)
{
	if (!timed(table))
		return -1;
	return table->NumUniqueIntervals ? table->NumUniqueIntervals : 1;
}

// Follows a chain of choices from the first entry until it meets a plain value. The result is
// never null: a missing name, a table without entries or a chain more than 32 links deep, such as
// a ring, gives the shared empty variable.
static const WorldVariable *firstValue(const ChoiceTable *table, const char *defName, ChoiceValue **found, int depth)
{
	static WorldVariable sEmpty;
	// Pooled first, because choiceTableFindDef compares addresses. The index it returns also picks
	// the value, since values are stored in the order of the definitions.
	int i = choiceTableFindDef(table, defName ? allocAddString(defName) : NULL);
	if (i < 0 || !eaSize(&table->Entry) || i >= eaSize(&table->Entry[0]->Value) || depth > 32)
		return &sEmpty;
	ChoiceValue *value = table->Entry[0]->Value[i];
	// Overwritten at every link, so it ends as the last value reached, even when the chain then
	// breaks off. If the very first lookup fails, it is left untouched.
	if (found)
		*found = value;
	if (value->Type == CVT_Choice)
		return firstValue(referenced(value->ChoiceTable), value->ChoiceName, found, depth + 1);
	return &value->Value;
}

const WorldVariable *choiceTableGetFirstValue(const ChoiceTable *table, const char *defName, ChoiceValue **found)
{
	return firstValue(table, defName, found, 0);
}

// ---- Validation ------------------------------------------------------------------------

static void expectedFileName(const ChoiceTable *table, char **out)
{
	// Before normalising, the name "Loot" with scope "Dungeon" gives
	// "defs/choice/Dungeon/Loot.choice"; a namespace "user" puts "ns/user/" in front.
	estrClear(out);
	char ns[256], base[1024];
	const char *name = table->Name ? table->Name : "NoName";
	if (resExtractNameSpace(name, ns, sizeof(ns), base, sizeof(base))) {
		estrPrintf(out, "ns/%s/", ns);
		name = base;
	}
	estrConcatf(out, "defs/choice/");
	if (table->Scope && table->Scope[0])
		estrConcatf(out, "%s/", table->Scope);
	estrConcatf(out, "%s.choice", name);
	// Normalised into a second string, because *out is the source of the copy.
	char *normal = NULL;
	estrCopyNormalizedPath(&normal, *out);
	estrCopy2(out, normal);
	estrDestroy(&normal);
}

int choiceTableValidate(ChoiceTable *table)
{
	if (!table)
		return 0;
	const char *file = table->FileName;
	const char *name = table->Name ? table->Name : "";
	// Checking goes on after an error, so one pass reports as many problems as it can; ok only
	// ever goes from 1 to 0.
	int ok = 1;
	if (!resIsValidName(table->Name, NULL)) {
		ErrorFilenamef(__FILE__, __LINE__, file, "Choice Table name \"%s\" is illegal.", name);
		ok = 0;
	}
	if (!resIsValidScope(table->Scope)) {
		ErrorFilenamef(__FILE__, __LINE__, file, "Choice Table scope \"%s\" is illegal.", table->Scope);
		ok = 0;
	}
	char *expected = NULL;
	expectedFileName(table, &expected);
	// A table without a file name fails here too. Letter case does not matter.
	if (IsServer() && (!file || utils_stricmp(expected, file))) {
		ErrorFilenamef(__FILE__, __LINE__, file, "Choice Table filename does not match name \"%s\" scope \"%s\".", name,
			table->Scope ? table->Scope : "");
		ok = 0;
	}
	estrDestroy(&expected);
	if (table->SelectType == CST_TimedRandom) {
		int count = choiceTableCountValues(table, NULL);
		if (table->TimeInterval < 1) {
			ErrorFilenamef(__FILE__, __LINE__, file, "Choice Table \"%s\" must have a positive timed random interval.",
				name);
			ok = 0;
		}
		if (table->ValuesPerInterval > count) {
			ErrorFilenamef(__FILE__, __LINE__, file,
				"Choice Table \"%s\" cannot choose more values per timed interval than the number of entries.", name);
			ok = 0;
		} else if (table->ValuesPerInterval < 0) {
			ErrorFilenamef(__FILE__, __LINE__, file,
				"Choice Table \"%s\" cannot choose a negative number of values per timed interval.", name);
			ok = 0;
		}
		if (table->NumUniqueIntervals < 0) {
			ErrorFilenamef(__FILE__, __LINE__, file,
				"Choice Table \"%s\" cannot have a negative number of unique intervals.", name);
			ok = 0;
		}
		if (count > kMaxTimedValues) {
			ErrorFilenamef(__FILE__, __LINE__, file,
				"Choice Table \"%s\" has too many timed random values to select from.", name);
			ok = 0;
		}
		// Checks the effective number, not the field: a table of 120 values with ValuesPerInterval
		// 0 passes the tests above but fails here, because 0 stands for all 120.
		if (choiceTableValuesPerInterval(table) > kMaxValuesPerInterval) {
			ErrorFilenamef(__FILE__, __LINE__, file, "Choice Table \"%s\" is choosing too many values per interval.",
				name);
			ok = 0;
		}
		if (choiceTableNumUniqueIntervals(table) > kMaxUniqueIntervals) {
			ErrorFilenamef(__FILE__, __LINE__, file, "Choice Table \"%s\" has too many unique intervals.", name);
			ok = 0;
		}
	}
	bool server = IsServer() != 0;
	int defs = eaSize(&table->Def);
	for (int i = 0; i < eaSize(&table->Entry); i++) {
		ChoiceEntry *e = table->Entry[i];
		// Entries are numbered from 1 in the messages.
		int n = i + 1;
		// References are checked on servers only. A client requests missing tables on demand, so
		// one that has not arrived yet is no error there.
		if (server) {
			if (e->Type == CET_Include) {
				const ChoiceTable *inc = referenced(e->ChoiceTable);
				const char *incName = RefSystem_StringFromHandle(&e->ChoiceTable);
				if (!inc) {
					ErrorFilenamef(__FILE__, __LINE__, file,
						"Entry: #%d -- Entry includes non-existent choice table \"%s\".", n, incName ? incName : "");
					ok = 0;
				} else if (inc->SelectType != table->SelectType) {
					ErrorFilenamef(__FILE__, __LINE__, file,
						"Entry: #%d -- Entry includes choice table \"%s\" that is a different select type.", n,
						inc->Name ? inc->Name : "");
					ok = 0;
				}
			}
			if (e->Weight < 0) {
				ErrorFilenamef(__FILE__, __LINE__, file, "Entry: #%d -- Entry has negative weight \"%f\".", n,
					(double)e->Weight);
				ok = 0;
			}
			// An entry may have no values at all, but otherwise needs one per definition. As
			// values and definitions are matched by position, a wrong count makes the checks below
			// meaningless and the entry is skipped.
			if (eaSize(&e->Value) && eaSize(&e->Value) != defs) {
				ErrorFilenamef(__FILE__, __LINE__, file, "Entry: #%d -- Entry does not have the %d values.", n, defs);
				ok = 0;
				continue;
			}
		}
		// The second bound keeps Def[j] in range on a client, where a wrong number of values has
		// not been caught above.
		for (int j = 0; j < eaSize(&e->Value) && j < defs; j++) {
			ChoiceValue *v = e->Value[j];
			ChoiceTableValueDef *def = table->Def[j];
			const char *defName = def->Name ? def->Name : "";
			if (v->Type == CVT_Value) {
				if (IsGameServer() && v->Value.Type) {
					char *owner = NULL;
					estrPrintf(&owner, "Choice table entry: #%d, Name: %s", n, defName);
					// A temporary declaration that borrows the definition's name and type, so that
					// the world variable check can be reused.
					WorldVariableDef declared = {};
					declared.Name = def->Name;
					declared.Type = def->Type;
					if (!worldVariableValidate(&declared, &v->Value, owner, file))
						ok = 0;
					estrDestroy(&owner);
				}
				continue;
			}
			if (v->Type != CVT_Choice || !server)
				continue;
			// A zero handle means that no table was named at all; a named table that cannot be
			// found is reported separately below.
			if (!v->ChoiceTable) {
				ErrorFilenamef(__FILE__, __LINE__, file, "Entry: #%d, Name: %s -- Name does not reference a choice table.",
					n, defName);
				ok = 0;
				continue;
			}
			const ChoiceTable *other = referenced(v->ChoiceTable);
			if (!other) {
				const char *otherName = RefSystem_StringFromHandle(&v->ChoiceTable);
				ErrorFilenamef(__FILE__, __LINE__, file,
					"Entry: #%d, Name: %s -- Name references non-existant choice table '%s'.", n, defName,
					otherName ? otherName : "");
				ok = 0;
				continue;
			}
			if (!v->ChoiceName) {
				ErrorFilenamef(__FILE__, __LINE__, file, "Entry: #%d, Name: %s -- Name does not reference a choice name.",
					n, defName);
				ok = 0;
				continue;
			}
			// The name is pooled for the address comparison. If the other table does not define
			// it, the type comes back as 0 and is normally reported as a mismatch.
			int otherType = choiceTableGetDefType(other, allocAddString(v->ChoiceName));
			if (otherType != def->Type) {
				ErrorFilenamef(__FILE__, __LINE__, file,
					"Entry: #%d, Name: %s -- Name is of type %s, but references choice table entry of type %s.", n,
					defName, worldVariableTypeToString(def->Type), worldVariableTypeToString(otherType));
				ok = 0;
			}
		}
	}
	return ok;
}

static int choiceTableValidateCallback(int eType, const char *dictName, const char *resourceName, void *pObject,
	int clientId)
{
	(void)dictName, (void)resourceName, (void)clientId;
	ChoiceTable *table = (ChoiceTable *)pObject;
	switch (eType) {
	case RESVALIDATE_FIX_FILENAME: {
		char *expected = NULL;
		expectedFileName(table, &expected);
		// The pooled string outlives the temporary one, which is freed next.
		table->FileName = allocAddCaseSensitiveString(expected);
		estrDestroy(&expected);
		return -1;
	}
	case RESVALIDATE_CHECK_REFERENCES:
		// The result is not needed here, since each problem has already been reported through
		// ErrorFilenamef.
		choiceTableValidate(table);
		return -1;
	}
	return -2;
}

// Untyped adapters: the world variable code takes its choice table queries as callbacks on a const
// void pointer.
static int fieldTypeQuery(const void *table, const char *name)
{
	return choiceTableGetFieldType((const ChoiceTable *)table, name);
}
static int timedCountQuery(const void *table) { return choiceTableGetTimedCount((const ChoiceTable *)table); }

// Runs at startup through AUTO_RUN and sets up both sides: servers supply tables that others lack,
// while clients ask for the ones they miss.
void choiceTableRegisterDictionary(void)
{
	worldVariableSetChoiceTableQueries(fieldTypeQuery, timedCountQuery);
	Struct_ChoiceTable_AutoGen();
	RefSystem_RegisterDictionary("ChoiceTable", 0, parse_ChoiceTable, 1, 1, NULL, __FILE__, __LINE__);
	resDictManageValidation("ChoiceTable", choiceTableValidateCallback);
	resDictSetDisplayName("ChoiceTable", "Choice Table", "Choice Tables", "Design");
	if (IsServer()) {
		resDictProvideMissingData("ChoiceTable");
		// The index of names, scopes and notes is kept only where tables can be edited.
		if (isDevelopmentMode() || isProductionEditMode())
			resDictMaintainInfoIndex("ChoiceTable", ".Name", ".Scope", NULL, ".Notes", NULL);
	} else {
		resDictRequestMissingData("ChoiceTable", 0, 0, resClientRequestCB);
	}
	resDictRequireEditingModeToProvideMissing("ChoiceTable");
}
AUTO_RUN(choiceTableRegisterDictionary, 360);

void choiceTablesLoad(void)
{
	// Clients read nothing from disk; their tables come through the requests set up at
	// registration.
	if (!IsServer())
		return;
	resLoadResourcesFromDisk("ChoiceTable", "defs/choice", ".choice", NULL, RESOURCELOAD_SHAREDMEMORY | 0x20);
}
