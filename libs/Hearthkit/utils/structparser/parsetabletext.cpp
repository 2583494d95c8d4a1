// Table descriptions: describing a table tree, its text forms, and building
// checked, registered tables back from a description (see parsetabletext.h).
#include "parsetabletext.h"

#include <windows.h>

#include <stdarg.h>
#include <string.h>

#include <vector>

#include "GlobalTypes.h"
#include "ReferenceSystem.h"
#include "cmdparse.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparserfield.h"
#include "textparserformat.h"
#include "textparserload.h"
#include "textparserread.h"
#include "textparserutils.h"
#include "textparserwrite.h"
#include "textutil.h"
#include "timing.h"
#include "tokenstore.h"

#include "parsetabletext_h_ast.h"

// ---- describing --------------------------------------------------------------------------------

namespace {

// Decides whether a column appears in the description at all. The header row is settled first and
// returns at once, so of all the flags just PARSEINFO_NO_META and PARSEINFO_FOR_SQL can drop it;
// the persist and access level tests below do not see it.
bool describedColumn(ParseTable *table, int column, int flags)
{
	uint64_t type = table[column].type;
	uint32_t code = TOK_GET_TYPE(type);
	if (ParseTableRowIsHeader(table, column))
		return !(flags & (PARSEINFO_NO_META | PARSEINFO_FOR_SQL));
	if ((flags & (PARSEINFO_NO_META | PARSEINFO_FOR_SQL)) && code <= TOK_END)
		return false;
	if ((flags & PARSEINFO_NO_META) && (type & (TOK_REDUNDANTNAME | TOK_FLATEMBED)))
		return false;
	if ((flags & PARSEINFO_FOR_SQL) && !(type & TOK_PERSIST))
		return false;
	// Two limits can hide a column from a client: the level found for its command and its
	// AccessLevel format option. Both drop it only when strictly above the writer's level. At
	// level 4, a column with AccessLevel 4 stays and one with AccessLevel 5 goes.
	if (flags & PARSEINFO_CLIENT) {
		int level = ParserWriteTextGetAccessLevel(), option = 0;
		if (code == TOK_COMMAND && table[column].param &&
			cmdListFindCmdForString(&gGlobalCmdList, (const char *)table[column].param) > level)
			return false;
		if (GetIntFromTPIFormatString(&table[column], "AccessLevel", &option) && option > level)
			return false;
	}
	return true;
}

// Under the persisted view a column without TOK_PERSIST is only named.
bool persistedOnlyNamed(ParseTable *table, int column, int flags)
{
	// Header rows, codes below TOK_U8_X and commands are exempt, so they are described in the
	// usual way although they lack TOK_PERSIST.
	uint64_t type = table[column].type;
	return (flags & PARSEINFO_PERSISTED) && !ParseTableRowIsHeader(table, column) && TOK_GET_TYPE(type) >= TOK_U8_X &&
		TOK_GET_TYPE(type) != TOK_COMMAND && !(type & TOK_PERSIST);
}

// The one rule for which sub-tables belong to the tree. nameTables and describeTree must both use
// it: a table that describeTree reaches but nameTables did not would have no name, and
// ParseInfoToTable would fail. A row pointing at its own table is not followed, since that table
// is already being handled.
bool followedColumn(ParseTable *table, int i, int flags)
{
	uint32_t code = TOK_GET_TYPE(table[i].type);
	return (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) && table[i].subtable && !ParseTableRowIsHeader(table, i) &&
		describedColumn(table, i, flags) && !persistedOnlyNamed(table, i, flags) &&
		!(table[i].type & TOK_STRUCT_NORECURSE) && table[i].subtable != table &&
		!((flags & PARSEINFO_CLIENT) && GetBoolFromTPIFormatString(&table[i], "HTML_CONVERT_OPT_STRUCT_TO_KEY_STRING"));
}

// Null when nameTables has not reached the table; callers take that to mean the table is outside
// the tree.
const char *tableNameOf(ParseInfoDescriptor *d, ParseTable *table)
{
	const char *name = nullptr;
	stashAddressFindPointer(d->tableNames, table, (void **)&name);
	return name;
}

// Gives every table of the tree a unique path name before anything is described. From a root
// "Player", a column "Pos" names its table "Player.Pos"; an unnamed column 3 gives "Player.COL3".
// A table reachable by several columns keeps the name of the first path found.
bool nameTables(ParseInfoDescriptor *d, ParseTable *table, const char *name, int flags)
{
	if (tableNameOf(d, table))
		return true;
	// The name is stored before the walk goes down, so tables that refer to each other in a circle
	// end at the test above. The copy belongs to the stash until ParseTableToDescriptor frees it.
	stashAddressAddPointer(d->tableNames, table, strdup(name), false);
	bool ok = true;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		if (!followedColumn(table, i, flags))
			continue;
		ParseTable *sub = (ParseTable *)table[i].subtable;
		char *subName = nullptr;
		// For SQL a sub-table goes by the name in its own header, when it has one, and not by the
		// path that led to it.
		if ((flags & PARSEINFO_FOR_SQL) && ParseTableRowIsHeader(sub, 0) && sub[0].name)
			estrCopy2(&subName, sub[0].name);
		else if (table[i].name && table[i].name[0])
			estrPrintf(&subName, "%s.%s", name, table[i].name);
		else
			estrPrintf(&subName, "%s.COL%d", name, i);
		ok = nameTables(d, sub, subName, flags) && ok;
		estrDestroy(&subName);
	}
	return ok;
}

// A token is a function call node: the option is its name, and the value, if there is one, is the
// name of its first child. ParseInfoTokenValue reads it back from there.
void addToken(ParseInfoColumn *col, const char *option, const char *value)
{
	StructFunctionCall *token = StructAllocFunctionCall(parse_ParseInfoColumn, option);
	if (value)
		eaPush(&token->children, StructAllocFunctionCall(parse_ParseInfoColumn, value));
	eaPush(&col->tokens, token);
}

void addIntToken(ParseInfoColumn *col, const char *option, long long value)
{
	char text[32];
	quick_sprintf(text, sizeof(text), "%I64d", value);
	addToken(col, option, text);
}

// The position in this list is the format number stored in the low byte of the format word, so
// entries must keep their places. A null entry has no word: format 6 is written as FORMAT_RAW 6,
// while format 4 is written as FORMAT PERCENT.
const char *const kFormatNames[] = {NULL, "IP", "UNSIGNED", "DATESS2000", "PERCENT", "HSV", NULL, "TEXTURE", "COLOR",
	"FRIENDLYDATE", "FRIENDLYSS2000", "KBYTES", "FLAGS"};
const int kNumFormatNames = (int)(sizeof(kFormatNames) / sizeof(kFormatNames[0]));
// Indexed by the precision value of a float column, 1 to 5. applyTokens passes the count 6 as a
// literal, so a new entry has to be matched there.
const char *const kRoundingNames[] = {NULL, "HUNDREDTHS", "TENTHS", "ONES", "FIVES", "TENS"};
const struct {
	const char *name;
	uint32_t bit;
} kFormatFlags[] = {
	{"FORMAT_UI_LEFT", TOK_FORMAT_UI_LEFT},
	{"FORMAT_UI_RIGHT", TOK_FORMAT_UI_RIGHT},
	{"FORMAT_UI_RESIZABLE", TOK_FORMAT_UI_RESIZABLE},
	{"FORMAT_UI_NOTRANSLATE_HEADER", TOK_FORMAT_UI_NOTRANSLATE_HEADER},
	{"FORMAT_UI_NOHEADER", TOK_FORMAT_UI_NOHEADER},
	{"FORMAT_UI_NODISPLAY", TOK_FORMAT_UI_NODISPLAY},
};

// Turns one row into an ordered list of tokens that applyTokens can replay. The type word has to
// come before the parameter and sub-table tokens, because the reader checks those against the type
// the row has at that moment and passes over the ones that do not fit.
ParseInfoColumn *describeColumn(ParseInfoDescriptor *d, ParseTable *table, int i, const char *tableName, int flags)
{
	ParseInfoColumn *col = (ParseInfoColumn *)StructCreate(parse_ParseInfoColumn);
	const ParseTable *row = &table[i];
	uint32_t code = TOK_GET_TYPE(row->type);
	if (row->name && row->name[0])
		addToken(col, "NAME", row->name);
	// The column keeps its place and name but loses its type, flags and parameters. A struct or
	// polymorph column gets IGNORE_STRUCT as well.
	if (persistedOnlyNamed(table, i, flags)) {
		addToken(col, "IGNORE", NULL);
		if (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X)
			addToken(col, "IGNORE_STRUCT", NULL);
		return col;
	}
	// An optional struct is shown to the client as a plain string. Its sub-table is not named,
	// which matches followedColumn leaving that table out of the tree.
	if ((flags & PARSEINFO_CLIENT) && GetBoolFromTPIFormatString(&table[i], "HTML_CONVERT_OPT_STRUCT_TO_KEY_STRING")) {
		if (code != TOK_STRUCT_X || TokenStoreGetStorageType(row->type) != TOK_STORAGE_INDIRECT_SINGLE) {
			superassert("0", "HTML_CONVERT_OPT_STRUCT_TO_KEY_STRING only valid for optional structs", 1, __FILE__, __LINE__);
			return col;
		}
		addToken(col, "STRING", NULL);
		// Type, storage and precision bits described the struct, so they are masked out; what
		// remains is written as flag words. A flag made of several bits is written only when all
		// of them are set.
		uint64_t rest = row->type & ~(TOK_TYPE_MASK | TOK_STORAGE_BITS | TOK_PRECISION(0xFF));
		for (const ParseTableFlagName *f = g_ParseTableFlagNames; f->name; f++)
			if (f->value && (rest & f->value) == f->value && f->value != TOK_PARSETABLE_INFO)
				addToken(col, f->name, NULL);
		return col;
	}
	// The flag loop below tests this copy and not row->type, so whatever
	// ParseTableGetColumnTypeName changes in it decides which flags are still written as separate
	// words.
	uint64_t rest = row->type;
	const char *keyword = ParseTableGetColumnTypeName(table, i, &rest);
	if (keyword)
		addToken(col, keyword, NULL);
	// A header row ends here: its param, subtable, format and storeoffset hold facts about the
	// table and not column data, and checkKinds refuses a header that carries column parts.
	if (ParseTableRowIsHeader(table, i)) {
		addToken(col, "PARSETABLE_INFO", NULL);
		return col;
	}
	for (const ParseTableFlagName *f = g_ParseTableFlagNames; f->name; f++)
		if (f->value && (rest & f->value) == f->value && f->value != TOK_PARSETABLE_INFO)
			addToken(col, f->name, NULL);
	// The alias is written as the name of the real column, not as its index, so it can still be
	// resolved when other columns were left out of the description.
	if (row->type & TOK_REDUNDANTNAME) {
		int alias = ParserFindAliasedColumn(table, i);
		// clang-format off
		if (HK_DEVCHECK(alias >= 0 && table[alias].name && table[alias].name[0],
				"alias >= 0 && pti[alias].name && pti[alias].name[0]", NULL))
			addToken(col, "REDUNDANTNAME", table[alias].name);
		// clang-format on
	}
	// The same bits mean a rounding step for a float and a bit count otherwise. A float with
	// precision 2 gives FLOAT_ROUNDING TENTHS; an integer with precision 7 gives MINBITS 7. A
	// float above 5 has no rounding name and falls back to MINBITS.
	int precision = TOK_GET_PRECISION(row->type);
	if (precision) {
		if (code == TOK_F32_X && precision <= 5)
			addToken(col, "FLOAT_ROUNDING", kRoundingNames[precision]);
		else
			addIntToken(col, "MINBITS", precision);
	}
	// The type decides what param means, so it is asked through TokenInterpretField. Zero defaults
	// and null texts are left out, since a rebuilt row starts out zeroed. For a bit field the
	// upper 16 bits are the width and the lower 16 the first bit: 5 bits starting at bit 3 are
	// written as 327683.
	switch (TokenInterpretField(table, i, 0)) {
	case PARAM_NUMELEMENTS: addIntToken(col, "NUM_ELEMENTS", row->param); break;
	case PARAM_DEFAULT:
		if (row->param)
			addIntToken(col, "DEFAULT", row->param);
		break;
	case PARAM_STRINGLENGTH: addIntToken(col, "STRING_LENGTH", row->param); break;
	case PARAM_SIZE: addIntToken(col, "SIZE", row->param); break;
	case PARAM_BITOFFSET: addIntToken(col, "BIT_OFFSET", (long long)(uint32_t)row->param); break;
	case PARAM_DEFAULTSTRING:
		if (row->param)
			addToken(col, "DEFAULT_STRING", (const char *)row->param);
		break;
	case PARAM_COMMANDSTRING:
		if (row->param)
			addToken(col, "COMMAND_STRING", (const char *)row->param);
		break;
	default: break;
	}
	switch (TokenInterpretField(table, i, 1)) {
	case PARAM_STATICDEFINELIST:
		// The column refers to its enum list by name, and the list itself is added to the
		// descriptor beside the tables. A list without a registered name gets one made from table
		// and column, such as "Player_Class_DefineList" for column Class of table Player.
		if (row->subtable) {
			StaticDefine *list = (StaticDefine *)row->subtable;
			const char *listName = StaticDefineGetName(list);
			char *made = nullptr;
			if (!listName) {
				estrPrintf(&made, "%s_%s_DefineList", tableName, row->name ? row->name : "");
				listName = made;
			}
			addToken(col, "STATICDEFINELIST", listName);
			StaticDefineToDescription(d, list, listName);
			estrDestroy(&made);
		}
		break;
	case PARAM_SUBTABLE:
		// Written whenever the sub-table has a name, even if this column was not followed. A row
		// that points back at its own table is such a case: it is not followed, yet its SUBTABLE
		// token is needed to link it again.
		if (row->subtable && tableNameOf(d, (ParseTable *)row->subtable))
			addToken(col, "SUBTABLE", tableNameOf(d, (ParseTable *)row->subtable));
		break;
	case PARAM_DICTIONARYNAME:
		if (row->subtable)
			addToken(col, "DICTIONARYNAME", (const char *)row->subtable);
		break;
	default: break;
	}
	// The number is written as a word when the list has one and as FORMAT_RAW otherwise, so a
	// format without a name survives the trip too.
	int format = TOK_FORMAT_NUMBER(row->format);
	if (format) {
		if (format < kNumFormatNames && kFormatNames[format])
			addToken(col, "FORMAT", kFormatNames[format]);
		else
			addIntToken(col, "FORMAT_RAW", format);
	}
	if (TOK_FORMAT_UI_WIDTH(row->format))
		addIntToken(col, "LVWIDTH", TOK_FORMAT_UI_WIDTH(row->format));
	for (const auto &f : kFormatFlags)
		if (row->format & f.bit)
			addToken(col, f.name, NULL);
	if (TokenHasFormatString(row))
		addToken(col, "FORMATSTRING", GetTPIFormatString(row));
	return col;
}

// Adds each table of the tree to the descriptor once. Normally a table goes in before the tables
// below it, so the root is ParseInfo[0], which is where ParseInfoDescriptorToTables expects it.
// For SQL the order is reversed: sub-tables come first and the root comes last.
bool describeTree(ParseInfoDescriptor *d, ParseTable *table, int flags)
{
	void *seen;
	if (stashAddressFindPointer(d->visited, table, &seen))
		return true;
	// Marked before going down, so a circle of tables ends at the test above.
	stashAddressAddPointer(d->visited, table, table, false);
	bool ok = true;
	if (!(flags & PARSEINFO_FOR_SQL))
		ok = ParseInfoToTable(table, d, flags);
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++)
		if (followedColumn(table, i, flags))
			ok = describeTree(d, (ParseTable *)table[i].subtable, flags) && ok;
	if (flags & PARSEINFO_FOR_SQL)
		ok = ParseInfoToTable(table, d, flags) && ok;
	return ok;
}

// Every pair of an enum list in order (tail lists followed, a context's
// pairs in insertion order); false for a head that is no type marker.
bool walkDefineList(const StaticDefine *list, ParseInfoStaticDefine *desc, const char *name)
{
	// The first entry carries no pair; its key tells whether the values are integers or text
	// pointers.
	if (list[0].key != DEFINE_INT && list[0].key != DEFINE_STRING) {
		superassertf("0", "Bad Static define table %s!", 1, __FILE__, __LINE__, name);
		return false;
	}
	bool isInt = list[0].key == DEFINE_INT;
	// Set only once, so a tail list adds its pairs without changing the kind taken from the first
	// list.
	if (!desc->Type)
		desc->Type = isInt ? ParseInfoDefine_IntDefine : ParseInfoDefine_StringDefine;
	for (const StaticDefine *e = list + 1;; e++) {
		if (e->key == DEFINE_END)
			return true;
		// A tail marker ends this list: its value points to the next list, complete with its own
		// type marker, and the walk goes on there.
		if (e->key == DEFINE_TAIL)
			return walkDefineList((const StaticDefine *)e->value, desc, name);
		if (e->key == DEFINE_DYNAMIC) {
			if (!isInt) {
				superassert("0", "DynLists are not supported in persisted enums!", 1, __FILE__, __LINE__);
				return false;
			}
			Define **handle = (Define **)e->value;
			// These two arrays are freed below, while the strings in them are copied into the
			// pairs and left alone.
			const char **keys = nullptr, **values = nullptr;
			if (handle && *handle)
				DefineGetKeysAndValues(*handle, &keys, &values);
			for (int k = 0; k < eaSize(&keys); k++) {
				ParseInfoDefinePair *pair = (ParseInfoDefinePair *)StructCreate(parse_ParseInfoDefinePair);
				pair->key = StructAllocString(keys[k]);
				pair->value = StructAllocString(values[k] ? values[k] : "");
				eaPush(&desc->Define, pair);
			}
			eaDestroy(&keys);
			eaDestroy(&values);
			continue;
		}
		// What is still this small is a marker with no pair and not a pointer to a name; Windows
		// maps nothing in the lowest 64 KB of the address space.
		if ((uintptr_t)e->key < 0x10000)
			continue;
		ParseInfoDefinePair *pair = (ParseInfoDefinePair *)StructCreate(parse_ParseInfoDefinePair);
		pair->key = StructAllocString(e->key);
		if (isInt) {
			// Room for the longest 32-bit value, -2147483648, which takes 11 characters and the
			// terminator.
			char text[16];
			quick_sprintf(text, sizeof(text), "%d", (int)e->value);
			pair->value = StructAllocString(text);
		} else {
			pair->value = StructAllocString(e->value ? (const char *)e->value : "");
		}
		eaPush(&desc->Define, pair);
	}
}

} // namespace

// Describes a single table under the name nameTables gave it. Without a name it returns false and
// adds nothing, so it works only between the creation and the release of d->tableNames.
bool ParseInfoToTable(ParseTable *table, ParseInfoDescriptor *d, int flags)
{
	const char *name = tableNameOf(d, table);
	if (!name)
		return false;
	ParseInfoTable *desc = (ParseInfoTable *)StructCreate(parse_ParseInfoTable);
	desc->name = StructAllocString(name);
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++)
		if (describedColumn(table, i, flags))
			eaPush(&desc->Column, describeColumn(d, table, i, name, flags));
	eaPush(&d->ParseInfo, desc);
	return true;
}

// Runs in two passes over the tree: all tables are named first, then described, because a SUBTABLE
// token may name a table whose own description comes later. On a false answer from the second pass
// the descriptor may hold part of the tree; the callers here clear it either way.
bool ParseTableToDescriptor(ParseTable *table, ParseInfoDescriptor *d, const char *rootName, int flags)
{
	if (!table || !d)
		return false;
	// The SQL view needs the table's own name, so a root without a named header row is refused and
	// the caller's rootName is replaced.
	if (flags & PARSEINFO_FOR_SQL) {
		if (!ParseTableRowIsHeader(table, 0) || !table[0].name)
			return false;
		rootName = table[0].name;
	}
	if (!rootName)
		return false;
	// Stored so that ParseTableReadTextFile can compare it with the value of the reading process.
	d->SchemaVersion = GetAppGlobalTypeOverride();
	// These three stashes are working state for this call. They are destroyed and set back to null
	// before returning, so the finished descriptor holds no pointer into them.
	d->tableNames = stashTableCreateAddress(10);
	d->visited = stashTableCreateAddress(10);
	d->defineDescs = stashTableCreateAddress(10);
	bool ok = nameTables(d, table, rootName, flags) && describeTree(d, table, flags);
	stashTableClearEx(d->tableNames, NULL, [](void *v) { hkFree(v); });
	stashTableDestroy(d->tableNames);
	stashTableDestroy(d->visited);
	stashTableDestroy(d->defineDescs);
	d->tableNames = d->visited = d->defineDescs = nullptr;
	return ok;
}

// Can also be used on a descriptor outside ParseTableToDescriptor. Then defineDescs is null and
// nothing filters out repeats: each call adds the list once more. Within a tree walk a list shared
// by several columns is added the first time only, keyed by its address.
void StaticDefineToDescription(ParseInfoDescriptor *d, StaticDefine *list, const char *name)
{
	void *seen;
	if (!list || (d->defineDescs && stashAddressFindPointer(d->defineDescs, list, &seen)))
		return;
	ParseInfoStaticDefine *desc = (ParseInfoStaticDefine *)StructCreate(parse_ParseInfoStaticDefine);
	desc->name = StructAllocString(name ? name : "");
	walkDefineList(list, desc, desc->name);
	if (d->defineDescs)
		stashAddressAddPointer(d->defineDescs, list, desc, false);
	eaPush(&d->StaticDefineList, desc);
}

// Null for a null token as well as for an option without a value, so callers need one test for
// both.
const char *ParseInfoTokenValue(const StructFunctionCall *token)
{
	return token && eaSize(&token->children) ? token->children[0]->name : nullptr;
}

// Frees what the descriptor holds and zeroes it, so the same variable can be filled again. The
// struct itself belongs to the caller.
void ParseInfoDescriptorClear(ParseInfoDescriptor *d)
{
	if (!d)
		return;
	StructDeInitVoid(parse_ParseInfoDescriptor, d);
	memset(d, 0, sizeof(*d));
}

// The text is written only after the whole tree has been described, so a failed description adds
// nothing to *text.
bool ParseTableWriteText_dbg(char **text, ParseTable *table, const char *rootName, int flags, const char *file, int line)
{
	PERFINFO_AUTO_START_FUNC();
	ParseInfoDescriptor d = {};
	bool ok = ParseTableToDescriptor(table, &d, rootName, flags);
	if (ok)
		ParserWriteText_dbg(text, parse_ParseInfoDescriptor, &d, 0, 0, 0, 0, 0, NULL, file, line);
	ParseInfoDescriptorClear(&d);
	PERFINFO_AUTO_STOP();
	return ok;
}

bool ParseTableWriteTextFile(const char *path, ParseTable *table, const char *rootName, int flags)
{
	ParseInfoDescriptor d = {};
	bool ok = ParseTableToDescriptor(table, &d, rootName, flags) &&
		ParserWriteTextFileEx(path, parse_ParseInfoDescriptor, &d, 0, 0, 0, 0, 0, NULL, NULL, NULL);
	ParseInfoDescriptorClear(&d);
	return ok;
}

// ---- rebuilding --------------------------------------------------------------------------------

namespace {

// The tables built here and not yet destroyed: the destroyers free only
// these, so a list that also holds a program's own tables frees just the list
// for those.
SRWLOCK sBuiltLock = SRWLOCK_INIT;
// Shared by all threads and touched only under sBuiltLock.
ParseTable **sBuiltTables; // EArray

void markBuilt(ParseTable *table)
{
	AcquireSRWLockExclusive(&sBuiltLock);
	eaPush(&sBuiltTables, table);
	ReleaseSRWLockExclusive(&sBuiltLock);
}

// Finds and removes in one step under the exclusive lock. When two callers try to destroy the same
// table, just one gets true and goes on to free it.
bool takeBuilt(const ParseTable *table)
{
	AcquireSRWLockExclusive(&sBuiltLock);
	int i = eaFind(&sBuiltTables, table);
	if (i >= 0)
		eaRemoveFast(&sBuiltTables, i);
	ReleaseSRWLockExclusive(&sBuiltLock);
	return i >= 0;
}

// Only looks; the entry stays for takeBuilt. The answer can be out of date as soon as the lock is
// released, unless the caller keeps others from destroying the table.
bool isBuilt(const ParseTable *table)
{
	AcquireSRWLockShared(&sBuiltLock);
	bool is = eaFind(&sBuiltTables, table) >= 0;
	ReleaseSRWLockShared(&sBuiltLock);
	return is;
}

const char kFromTable[] = "ParseInfoFromTable";

// Limits on a description from outside.
const int kMaxTables = 4096;
const int kMaxDefineLists = 4096;
const int kMaxDefinePairs = 1 << 16;
const int kMaxNameLength = 255;
// Serves both as the limit for fixed array elements and for text buffer lengths, 65536.
const int kMaxElements = 1 << 16;
// One megabyte; applies to a SIZE parameter and to the finished size of each table.
const int kMaxStructSize = 1 << 20;
const int kMaxEmbedDepth = 32;

// What a built table keeps beside its rows until the build ends.
struct BuiltTable {
	ParseTable *rows = nullptr;
	int numRows = 0;
	const char *name = nullptr;  // interned description name
	int size = 0;
	std::vector<const char *> aliasOf;     // per row: the real column's name of a REDUNDANTNAME row
	std::vector<const char *> subtableOf;  // per row: the sub-table name of a struct or polymorph row
	std::vector<char> enumPlaceholder;     // per row: its enum list was not in the description
	std::vector<char> bitCount;            // per row: a BIT_OFFSET was given (its width, at least 1)
	// Freeing on the failure path goes by this record and the next one, not by the row's type. A
	// later type word can change what the type says about param while the old text is still there.
	std::vector<char> paramKind;           // per row: the parameter kind its param was given as
	std::vector<char> subKind;             // per row: the sub-table kind its subtable was given as
};

struct BuildState {
	int flags = 0;
	// Set by errors that are reported at once but let the current pass run on, so one attempt can
	// report several problems. ParseInfoDescriptorToTables turns it into a refusal between passes.
	bool failed = false;
	// Adding a table can move these records, so a BuiltTable reference is good only until the next
	// one is added. The rows are separate heap blocks and stay where they are, which is why the
	// stashes and sub-table links point at rows.
	std::vector<BuiltTable> tables;
	StaticDefine **lists = nullptr;  // EArray of the enum lists made
	StashTable tableByName = nullptr;
	StashTable listByName = nullptr;
	std::vector<char *> texts; // format texts given to rows until they are parsed
};

// A copy of a format text that lives until the build ends (rows then point
// at the parsed record, which keeps its own).
const char *ownText(BuildState *s, const char *text)
{
	char *copy = strdup(text);
	s->texts.push_back(copy);
	return copy;
}

// Rows, aliasOf and subtableOf may point at these texts, so this has to wait until alias and
// sub-table names have been used.
void freeTexts(BuildState *s)
{
	for (char *t : s->texts)
		hkFree(t);
	s->texts.clear();
}

// Refuses empty names, names over 255 bytes, and any with spaces, control characters, braces,
// quotes, parentheses or commas. The dots in path names such as "Player.Pos" are allowed. Reading
// bytes as unsigned keeps those above 0x7F from counting as control characters.
bool validName(const char *name)
{
	if (!name || !name[0])
		return false;
	int n = 0;
	for (const unsigned char *p = (const unsigned char *)name; *p; p++, n++)
		if (*p <= ' ' || *p == '{' || *p == '}' || *p == '"' || *p == '(' || *p == ')' || *p == ',' || *p == 0x7F)
			return false;
	return n <= kMaxNameLength;
}

// The decimal value of text (an optional sign, digits, nothing after).
bool readInt(const char *text, long long lo, long long hi, long long *out)
{
	if (!text || !text[0])
		return false;
	const char *p = text;
	bool negative = *p == '-';
	if (*p == '-' || *p == '+')
		p++;
	if (!*p)
		return false;
	long long v = 0;
	for (; *p; p++) {
		if (*p < '0' || *p > '9')
			return false;
		v = v * 10 + (*p - '0');
		// Stops long digit strings well before a 64-bit value can overflow: v is at most 2^40
		// before each step, so the next product stays below 2^44. All ranges asked for here lie
		// within 32 bits.
		if (v > (1ll << 40))
			return false;
	}
	if (negative)
		v = -v;
	if (v < lo || v > hi)
		return false;
	*out = v;
	return true;
}

// Ignores case and skips null entries. Callers test for less than 1, which rejects both a miss
// (-1) and entry 0, the "none" value.
int nameIndex(const char *const *names, int count, const char *word)
{
	for (int i = 0; i < count; i++)
		if (names[i] && fast_stricmp(names[i], word) == 0)
			return i;
	return -1;
}

// An integer list may own a lookup stash through the value of its first entry; it has to go before
// the list that points to it. The names and text values are interned and are not freed here.
void freeLists(StaticDefine ***lists)
{
	for (int i = 0; i < eaSize(lists); i++) {
		StaticDefine *list = (*lists)[i];
		if (list[0].key == DEFINE_INT && list[0].value)
			StaticDefineFreeLookupStash(list);
		hkFree(list);
	}
	eaDestroy(lists);
}

// The owned texts of a built row: text parameters and dictionary names.
void freeRowTexts(ParseTable *rows, int column)
{
	ParseTable *row = &rows[column];
	if (ParseTableRowIsHeader(rows, column))
		return;
	int kind = TokenInterpretField(rows, column, 0);
	if ((kind == PARAM_DEFAULTSTRING || kind == PARAM_COMMANDSTRING) && row->param) {
		hkFree((void *)row->param);
		row->param = 0;
	}
	if (TokenInterpretField(rows, column, 1) == PARAM_DICTIONARYNAME && row->subtable) {
		hkFree(row->subtable);
		row->subtable = nullptr;
	}
}

// For a build that fails before registration. Interned names are left alone, and the format, alias
// and sub-table texts are released separately by freeTexts.
void freeBuilt(BuildState *s)
{
	for (BuiltTable &t : s->tables) {
		if (!t.rows)
			continue;
		for (int c = 0; c < t.numRows; c++) {
			ParseTable *row = &t.rows[c];
			if ((t.paramKind[c] == PARAM_DEFAULTSTRING || t.paramKind[c] == PARAM_COMMANDSTRING) && row->param)
				hkFree((void *)row->param);
			if (t.subKind[c] == PARAM_DICTIONARYNAME && row->subtable)
				hkFree(row->subtable);
		}
		hkFree(t.rows);
		t.rows = nullptr;
	}
	freeLists(&s->lists);
}

// Stores one parameter if the row's current type takes that kind. A missing value or a wrong kind
// is reported and the token is passed over; a number that does not parse or is out of range fails
// the whole build.
void setParam(BuildState *s, BuiltTable &t, int c, const char *word, const char *value, int expected)
{
	ParseTable *rows = t.rows;
	ParseTable *row = &rows[c];
	if (!value) {
		Errorf(1, __FILE__, __LINE__, "No param given to option %s in %s", word, kFromTable);
		return;
	}
	if (TokenInterpretField(rows, c, 0) != expected) {
		Errorf(1, __FILE__, __LINE__, "Invalid option %s passed to %s. You may need to state the correct type first", word,
			kFromTable);
		return;
	}
	// An option may be given twice. The earlier text is freed and the record cleared before the
	// new value is read, so a failure below leaves no stale pointer for freeBuilt.
	if (t.paramKind[c] == PARAM_DEFAULTSTRING || t.paramKind[c] == PARAM_COMMANDSTRING)
		hkFree((void *)row->param);
	row->param = 0;
	t.paramKind[c] = 0;
	if (expected == PARAM_DEFAULTSTRING || expected == PARAM_COMMANDSTRING) {
		row->param = (intptr_t)strdup(value);
		t.paramKind[c] = (char)expected;
		return;
	}
	long long v;
	// A default may be any 32-bit integer; sizes and lengths may not be negative. Zero still
	// passes here and is refused by checkRows where a column needs at least one element.
	bool ok = expected == PARAM_DEFAULT ? readInt(value, INT32_MIN, INT32_MAX, &v)
					    : readInt(value, 0, expected == PARAM_SIZE ? kMaxStructSize : kMaxElements, &v);
	if (!ok) {
		Errorf(1, __FILE__, __LINE__, "Invalid param %s to %s in %s", value, word, kFromTable);
		s->failed = true;
		return;
	}
	row->param = (intptr_t)v;
	t.paramKind[c] = (char)expected;
}

// The word holds the width in its upper 16 bits and the first bit in the lower: 327683 is 5 bits
// from bit 3. What happens next depends on whether the build keeps bit fields, widens them or
// stores them as U8.
void setBitOffset(BuildState *s, BuiltTable &t, int c, const char *value)
{
	ParseTable *row = &t.rows[c];
	long long v;
	if (!readInt(value, 0, UINT32_MAX, &v)) {
		Errorf(1, __FILE__, __LINE__, "Invalid param string %s while trying to receive the param field for a bitfield",
			value ? value : "");
		s->failed = true;
		return;
	}
	uint32_t word = (uint32_t)v;
	int count = (int)(word >> 16);
	if (count < 1 || count > 32) {
		Errorf(1, __FILE__, __LINE__, "Invalid param string %s while trying to receive the param field for a bitfield",
			value);
		s->failed = true;
		return;
	}
	// Recorded in all three modes. checkRows refuses a row that is still a bit field but never got
	// a width.
	t.bitCount[c] = (char)count;
	if (s->flags & PARSEINFO_KEEP_BITFIELDS) {
		if (TOK_GET_TYPE(row->type) != TOK_BIT) {
			Errorf(1, __FILE__, __LINE__, "Invalid option %s passed to %s. You may need to state the correct type first",
				"BIT_OFFSET", kFromTable);
			s->failed = true;
			return;
		}
		if (t.paramKind[c] == PARAM_DEFAULTSTRING || t.paramKind[c] == PARAM_COMMANDSTRING)
			hkFree((void *)row->param);
		// Only the width is kept. The first bit depends on where the column lands in the new
		// struct and is filled in once the offsets are known.
		row->param = (intptr_t)(word & 0xFFFF0000u);
		t.paramKind[c] = PARAM_BITOFFSET;
	} else if (s->flags & PARSEINFO_WIDEN_BITFIELDS) {
		if (TOK_GET_TYPE(row->type) != TOK_BIT)
			AssertOrAlert("TPI_TYPE_CORRUPTION", __FILE__, __LINE__, "Got BIT_OFFSET for a non-bitfield field");
		// Picks the smallest of three integer types by width: 5 bits become U8, 12 bits INT16, 20
		// bits INT. The parameter is then cleared, since the new type would read the packed word
		// as something else.
		uint32_t code = count <= 8 ? TOK_U8_X : count <= 16 ? TOK_INT16_X : TOK_INT_X;
		row->type = (row->type & ~TOK_TYPE_MASK) | code;
		if (t.paramKind[c] == PARAM_DEFAULTSTRING || t.paramKind[c] == PARAM_COMMANDSTRING)
			hkFree((void *)row->param);
		row->param = 0;
		t.paramKind[c] = 0;
	} else if (count > 8) {
		AssertOrAlert("BITFIELD_TOO_BIG", __FILE__, __LINE__,
			"Someone is converting a >8bit bitfield into a U8 during ParseTable reading/receiving");
	}
}

// Applies one column's tokens to its row.
void applyTokens(BuildState *s, BuiltTable &t, int c, ParseInfoColumn *col)
{
	ParseTable *row = &t.rows[c];
	for (int k = 0; k < eaSize(&col->tokens); k++) {
		StructFunctionCall *token = col->tokens[k];
		const char *word = token ? token->name : nullptr;
		if (!word || !word[0]) {
			Errorf(1, __FILE__, __LINE__, "Invalid format encountered in ParseInfoFromTable");
			continue;
		}
		const char *value = ParseInfoTokenValue(token);
		uint64_t typeWord = 0, flag = 0;
		int index;
		if (fast_stricmp(word, "NAME") == 0) {
			if (!value)
				Errorf(1, __FILE__, __LINE__, "Name not given parameter in %s", kFromTable);
			else
				row->name = allocAddString(value);
		} else if (fast_stricmp(word, "PARSETABLE_INFO") == 0) {
			// Replaces the whole type word, so type and flags given before it are lost.
			row->type = TOK_IGNORE | TOK_PARSETABLE_INFO;
		} else if (fast_stricmp(word, "FORMATSTRING") == 0) {
			if (!value) {
				Errorf(1, __FILE__, __LINE__, "FORMATSTRING not given parameter in %s", kFromTable);
			} else if (value[0] == '!') {
				// A leading '!' marks a parsed record in a row.
				Errorf(1, __FILE__, __LINE__, "Invalid param %s to %s in %s", value, word, kFromTable);
				s->failed = true;
			} else {
				row->formatString = ownText(s, value);
			}
		} else if (fast_stricmp(word, "REDUNDANTNAME") == 0) {
			if (!value) {
				Errorf(1, __FILE__, __LINE__, "REDUNDANTNAME not given parameter in %s", kFromTable);
			} else {
				row->type |= TOK_REDUNDANTNAME;
				// Kept as a name, because the column meant may come later in the table and its
				// offset is not known yet.
				t.aliasOf[c] = ownText(s, value);
			}
		} else if (fast_stricmp(word, "FLOAT_ROUNDING") == 0) {
			if (!value)
				Errorf(1, __FILE__, __LINE__, "FLOAT_ROUNDING missing parameter in %s", kFromTable);
			else if ((index = nameIndex(kRoundingNames, 6, value)) < 1)
				Errorf(1, __FILE__, __LINE__, "Invalid param %s to FLOAT_ROUNDING in %s", value, kFromTable);
			else
				row->type = (row->type & ~TOK_PRECISION(0xFF)) | TOK_PRECISION(index);
		} else if (fast_stricmp(word, "MINBITS") == 0) {
			long long v;
			if (!value)
				Errorf(1, __FILE__, __LINE__, "MINBITS missing parameter in %s", kFromTable);
			else if (!readInt(value, 1, 255, &v))
				Errorf(1, __FILE__, __LINE__, "Invalid param %s to MINBITS in %s", value, kFromTable);
			else
				row->type = (row->type & ~TOK_PRECISION(0xFF)) | TOK_PRECISION(v);
		} else if (fast_stricmp(word, "NUM_ELEMENTS") == 0) {
			setParam(s, t, c, word, value, PARAM_NUMELEMENTS);
		} else if (fast_stricmp(word, "DEFAULT") == 0) {
			setParam(s, t, c, word, value, PARAM_DEFAULT);
		} else if (fast_stricmp(word, "STRING_LENGTH") == 0) {
			setParam(s, t, c, word, value, PARAM_STRINGLENGTH);
		} else if (fast_stricmp(word, "SIZE") == 0) {
			setParam(s, t, c, word, value, PARAM_SIZE);
		} else if (fast_stricmp(word, "DEFAULT_STRING") == 0) {
			setParam(s, t, c, word, value, PARAM_DEFAULTSTRING);
		} else if (fast_stricmp(word, "COMMAND_STRING") == 0) {
			setParam(s, t, c, word, value, PARAM_COMMANDSTRING);
		} else if (fast_stricmp(word, "BIT_OFFSET") == 0) {
			if (!value)
				Errorf(1, __FILE__, __LINE__, "No param given to option %s in %s", word, kFromTable);
			else
				setBitOffset(s, t, c, value);
		} else if (fast_stricmp(word, "STATICDEFINELIST") == 0) {
			if (!value) {
				Errorf(1, __FILE__, __LINE__, "No param given to option %s in %s", word, kFromTable);
			} else if (TokenInterpretField(t.rows, c, 1) != PARAM_STATICDEFINELIST) {
				Errorf(1, __FILE__, __LINE__,
					"Invalid option %s passed to %s. You may need to state the correct type first", word, kFromTable);
			} else {
				StaticDefine *list = nullptr;
				// subtable owns its text only when it was given as a dictionary name. That text is
				// freed here before the pointer is overwritten, and the two branches below do the
				// same.
				if (t.subKind[c] == PARAM_DICTIONARYNAME)
					hkFree(row->subtable);
				t.subKind[c] = PARAM_STATICDEFINELIST;
				// Enum lists are all built before the first table, so the name can be resolved
				// now. If the list is not there the row is marked, and rewriteRow turns the column
				// into a string.
				if (stashFindPointer(s->listByName, value, (void **)&list) && list) {
					row->subtable = list;
					t.enumPlaceholder[c] = 0;
				} else {
					row->subtable = nullptr;
					t.enumPlaceholder[c] = 1;
				}
			}
		} else if (fast_stricmp(word, "SUBTABLE") == 0) {
			if (!value)
				Errorf(1, __FILE__, __LINE__, "SUBTABLE not given parameter in %s", kFromTable);
			else if (TokenInterpretField(t.rows, c, 1) != PARAM_SUBTABLE)
				Errorf(1, __FILE__, __LINE__,
					"Option SUBTABLE passed to an invalid field type in %s.  You may need to state the correct type first",
					kFromTable);
			else {
				if (t.subKind[c] == PARAM_DICTIONARYNAME)
					hkFree(row->subtable);
				// A sub-table may be described after the table that uses it, so just the name is
				// kept. The pointer is set after all tables exist.
				row->subtable = nullptr;
				t.subKind[c] = PARAM_SUBTABLE;
				t.subtableOf[c] = ownText(s, value);
			}
		} else if (fast_stricmp(word, "DICTIONARYNAME") == 0) {
			if (!value) {
				Errorf(1, __FILE__, __LINE__, "No param given to option %s in %s", word, kFromTable);
			} else if (TokenInterpretField(t.rows, c, 1) != PARAM_DICTIONARYNAME) {
				Errorf(1, __FILE__, __LINE__,
					"Invalid option %s passed to %s. You may need to state the correct type first", word, kFromTable);
			} else if (!validName(value)) {
				Errorf(1, __FILE__, __LINE__, "Invalid param %s to %s in %s", value, word, kFromTable);
				s->failed = true;
			} else {
				if (t.subKind[c] == PARAM_DICTIONARYNAME)
					hkFree(row->subtable);
				row->subtable = strdup(value);
				t.subKind[c] = PARAM_DICTIONARYNAME;
			}
		} else if (fast_stricmp(word, "FORMAT") == 0) {
			if (!value)
				Errorf(1, __FILE__, __LINE__, "FORMAT missing parameter in %s", kFromTable);
			else if ((index = nameIndex(kFormatNames, kNumFormatNames, value)) < 1)
				Errorf(1, __FILE__, __LINE__, "Invalid param %s to FORMAT in %s", value, kFromTable);
			else
				row->format = (row->format & ~0xFFu) | (uint32_t)index;
		} else if (fast_stricmp(word, "FORMAT_RAW") == 0 || fast_stricmp(word, "LVWIDTH") == 0) {
			// Both options are one byte wide: the raw format goes into bits 0-7 of the format word
			// and the width into bits 8-15. LVWIDTH 40 stores 40 << 8, which is 10240.
			bool raw = fast_stricmp(word, "FORMAT_RAW") == 0;
			long long v;
			if (!value)
				Errorf(1, __FILE__, __LINE__, raw ? "FORMAT_RAW missing parameter in %s" : "LVWIDTH missing parameter in %s",
					kFromTable);
			else if (!readInt(value, 1, 255, &v))
				Errorf(1, __FILE__, __LINE__, raw ? "Invalid param %s to FORMAT_RAW in %s" : "Invalid param %s to LVWIDTH in %s",
					value, kFromTable);
			else if (raw)
				row->format = (row->format & ~0xFFu) | (uint32_t)v;
			else
				row->format = (row->format & ~0xFF00u) | ((uint32_t)v << 8);
		} else if (ParseTableTypeFromKeyword(word, &typeWord)) {
			// Without a flag to keep or widen bit fields, the column becomes a whole U8 as soon as
			// its type word is read.
			if (TOK_GET_TYPE(typeWord) == TOK_BIT && !(s->flags & (PARSEINFO_KEEP_BITFIELDS | PARSEINFO_WIDEN_BITFIELDS)))
				typeWord = (typeWord & ~TOK_TYPE_MASK) | TOK_U8_X;
			// Replaces type and storage but leaves flags and precision. The param and subtable
			// also stay as they are, even if the new type reads them differently; checkKinds looks
			// for that afterwards.
			row->type = (row->type & ~(TOK_TYPE_MASK | TOK_STORAGE_BITS)) | typeWord;
		} else if ((flag = ParseTableFlagFromName(word)) != 0) {
			row->type |= flag;
		} else {
			// A word that matches no format flag either is passed over without an error.
			for (const auto &f : kFormatFlags)
				if (fast_stricmp(f.name, word) == 0)
					row->format |= f.bit;
		}
	}
}

// Local rewrites that make a row safe to use in this process.
void rewriteRow(BuildState *s, BuiltTable &t, int c)
{
	ParseTable *row = &t.rows[c];
	if (ParseTableRowIsHeader(t.rows, c))
		return;
	// Taken before any change, so the tests below go by the type in the description and a row
	// rewritten as a string is not taken for one of the string columns handled first.
	uint32_t code = TOK_GET_TYPE(row->type);
	int flags = s->flags;
	// A used-field column's size field is not part of the description: the
	// rebuilt table keeps no used-field bits.
	row->type &= ~TOK_USEDFIELD;
	// Persisted strings drop the TOK_ESTRING storage flag, and the TOK_POOL_STRING_DB flag is
	// exchanged for TOK_POOL_STRING.
	if (code == TOK_STRING_X && (flags & PARSEINFO_PERSISTED)) {
		row->type &= ~TOK_ESTRING;
		if (row->type & TOK_POOL_STRING_DB)
			row->type = (row->type & ~TOK_POOL_STRING_DB) | TOK_POOL_STRING;
	}
	if (code == TOK_CURRENTFILE_X && (flags & PARSEINFO_CLIENT))
		row->type = (row->type & ~(TOK_TYPE_MASK | TOK_STORAGE_BITS)) | TOK_STRING_X | TOK_POOL_STRING | TOK_INDIRECT;
	if (code == TOK_REFERENCE_X) {
		const char *dictionary = (const char *)row->subtable;
		// A reference survives only in a build that is neither for a client nor persisted, and
		// only if this process knows the dictionary. Otherwise the column becomes an indirect
		// string.
		if ((flags & (PARSEINFO_CLIENT | PARSEINFO_PERSISTED)) || !dictionary || !RefDictionaryFromNameOrHandle(dictionary)) {
			// The client can still see where the string came from: for a dictionary Item,
			// FORMER_REFERENCE = 1 and FORMER_DICTIONARY = "Item" are added after any existing
			// format text. This has to happen before subtable is freed below, because dictionary
			// points at that same text.
			if (flags & PARSEINFO_CLIENT) {
				char *text = nullptr;
				if (TokenHasFormatString(row))
					estrPrintf(&text, "%s , ", row->formatString);
				estrConcatf(&text, " FORMER_REFERENCE = 1 , FORMER_DICTIONARY = \"%s\" ", dictionary ? dictionary : "");
				row->formatString = ownText(s, text);
				estrDestroy(&text);
			}
			if (t.subKind[c] == PARAM_DICTIONARYNAME)
				hkFree(row->subtable);
			row->subtable = nullptr;
			t.subKind[c] = 0;
			// TOK_FIXED_ARRAY goes as well, and param is cleared with it, so no element count is
			// left over to be read as a default text.
			row->type = (row->type & ~(TOK_TYPE_MASK | TOK_FIXED_ARRAY)) | TOK_STRING_X | TOK_INDIRECT;
			row->param = 0;
			t.paramKind[c] = 0;
		}
	}
	if (t.enumPlaceholder[c]) {
		// An integer default must be cleared while the row still has its old type. After the
		// change to a string the same param would be read as a text pointer, so a default of 5
		// would become address 5.
		if (row->param && TokenInterpretField(t.rows, c, 0) == PARAM_DEFAULT) {
			if (!(flags & PARSEINFO_CLIENT))
				Errorf(1, __FILE__, __LINE__,
					"during tpi sending or receiving, trying to convert an enum (or something) to a string when it has a default value... this will cause a crash when an integer is treated as a string pointer");
			row->param = 0;
			t.paramKind[c] = 0;
		}
		row->subtable = nullptr;
		t.subKind[c] = 0;
		row->type = (row->type & ~TOK_TYPE_MASK) | TOK_STRING_X | TOK_POOL_STRING | TOK_INDIRECT;
	}
}

// Keeps only the first reason, since later ones often follow from it, but marks the build as
// failed every time. The checks may go on after calling it; a non-null *why is what stops the
// later passes.
void refuse(BuildState *s, char **why, const char *table, const char *fmt, ...)
{
	s->failed = true;
	if (*why)
		return;
	estrPrintf(why, "Table description %s refused: ", table ? table : "");
	va_list ap;
	va_start(ap, fmt);
	estrConcatfv(why, fmt, ap);
	va_end(ap);
}

// Every row's parameter and sub-table still of the kinds its final type
// takes (a type word given after them changes what they mean); a header row
// is exactly a header.
void checkKinds(BuildState *s, BuiltTable &t, char **why)
{
	for (int c = 0; c < t.numRows; c++) {
		ParseTable *row = &t.rows[c];
		if (row->type & TOK_PARSETABLE_INFO) {
			if (row->type != (TOK_IGNORE | TOK_PARSETABLE_INFO) || row->param || row->subtable || t.subtableOf[c] ||
				row->format || row->formatString || t.aliasOf[c])
				refuse(s, why, t.name, "header row %d holds column parts", c);
			continue;
		}
		if (TOK_GET_TYPE(row->type) >= NUM_TOK_TYPE_TOKENS)
			continue; // refused by the row checks
		if (row->param && t.paramKind[c] && t.paramKind[c] != TokenInterpretField(t.rows, c, 0))
			refuse(s, why, t.name, "column %s changed type after its parameter", row->name ? row->name : "");
		if (t.subKind[c] && t.subKind[c] != TokenInterpretField(t.rows, c, 1))
			refuse(s, why, t.name, "column %s changed type after its sub-table", row->name ? row->name : "");
	}
}

// The checks every built row passes before anything is sized or
// registered: what registration and the field types would otherwise stop
// the process for, or read and write out of bounds with.
void checkRows(BuildState *s, BuiltTable &t, char **why)
{
	ParseTable *rows = t.rows;
	int keys = 0, types = 0, dirty = 0, used = 0, starts = 0, ends = 0;
	for (int c = 0; c < t.numRows; c++) {
		ParseTable *row = &rows[c];
		uint64_t type = row->type;
		uint32_t code = TOK_GET_TYPE(type);
		if (TokenHasFormatString(row) && row->formatString[0] != '!') {
			char *reason = nullptr;
			if (!ParserCheckFormatString(row, &reason))
				refuse(s, why, t.name, "bad format string of column %s", row->name ? row->name : "");
			estrDestroy(&reason);
		}
		if (type & TOK_PARSETABLE_INFO) {
			if (c != 0)
				refuse(s, why, t.name, "a header row at column %d", c);
			continue;
		}
		// Loops over a finished table stop at the first row that looks like a terminator. One in
		// the middle would hide all rows after it, also from ParserDestroyBuiltTable when it frees
		// their texts.
		if (ParseTableRowIsTerminator(row))
			refuse(s, why, t.name, "column %d is an unnamed ignored row", c);
		if (code > TOK_END && row->name && row->name[0] && !validName(row->name))
			refuse(s, why, t.name, "bad column name \"%s\"", row->name);
		if (code <= TOK_END && row->name && strlen(row->name) > (size_t)kMaxNameLength)
			refuse(s, why, t.name, "column %d has a name too long", c);
		if (code >= NUM_TOK_TYPE_TOKENS || code == TOK_UNUSED1_X) {
			refuse(s, why, t.name, "column %d has no known type", c);
			continue;
		}
		// A zero mask means the type sets no limit on its storage. An array that claims to be both
		// fixed and an earray is refused whatever the type.
		uint32_t mask = TYPE_INFO(type).storage_compatibility;
		if ((mask && !TokenStoreIsCompatible(type, mask)) || ((type & TOK_FIXED_ARRAY) && (type & TOK_EARRAY)))
			refuse(s, why, t.name, "column %s has a storage its type does not take", row->name ? row->name : "");
		if (code == TOK_START)
			starts++;
		if (code == TOK_END)
			ends++;
		if (type & TOK_UNOWNED)
			refuse(s, why, t.name, "column %s is unowned", row->name ? row->name : "");
		// An alias has no storage of its own, so the tests for keys, sizes and sub-tables do not
		// apply. checkLinks compares it with the column it names.
		if (type & TOK_REDUNDANTNAME) {
			if (!t.aliasOf[c])
				refuse(s, why, t.name, "alias %s names no column", row->name ? row->name : "");
			continue;
		}
		// As registration compares names: every typed row that is no alias.
		if (code != TOK_IGNORE && row->name) {
			// Compares with later rows only, so each clashing pair is met once. Case is ignored:
			// "Name" and "name" clash.
			for (int j = c + 1; j < t.numRows; j++)
				if (rows[j].name && TOK_GET_TYPE(rows[j].type) && !(rows[j].type & TOK_REDUNDANTNAME) &&
					!(rows[j].type & TOK_PARSETABLE_INFO) && fast_stricmp(rows[j].name, row->name) == 0)
					refuse(s, why, t.name, "two columns named %s", row->name);
		}
		if (type & TOK_KEY) {
			keys++;
			if (code != TOK_INT_X && code != TOK_U8_X && code != TOK_INT16_X && code != TOK_INT64_X &&
				code != TOK_STRING_X && code != TOK_REFERENCE_X && code != TOK_CURRENTFILE_X && code != TOK_FILENAME_X &&
				code != TOK_STRUCT_X)
				refuse(s, why, t.name, "key column %s has a type keys do not take", row->name ? row->name : "");
		}
		if (type & TOK_OBJECTTYPE) {
			types++;
			if (code != TOK_INT_X && code != TOK_INT64_X && code != TOK_STRING_X)
				refuse(s, why, t.name, "object type column %s has a type they do not take", row->name ? row->name : "");
		}
		int cls = TokenStoreGetStorageType(type);
		if (type & TOK_DIRTY_BIT) {
			dirty++;
			// The flag byte is the column's own first byte.
			if (cls != TOK_STORAGE_DIRECT_SINGLE ||
				(code != TOK_U8_X && code != TOK_BOOL_X && code != TOK_INT16_X && code != TOK_INT_X))
				refuse(s, why, t.name, "dirty bit %s is not a small integer", row->name ? row->name : "");
		}
		int stamp = 0;
		// The option is only asked for when the format text carries the leading '!' of a parsed
		// record. A column with a non-zero value must be a single 64-bit integer inside the
		// struct.
		if (TokenHasFormatString(row) && row->formatString[0] == '!' &&
			GetIntFromTPIFormatString(row, "AUTO_RECEIVE_TIMESTAMP", &stamp) &&
			(cls != TOK_STORAGE_DIRECT_SINGLE || code != TOK_INT64_X))
			refuse(s, why, t.name, "receive time %s is not a 64-bit integer", row->name ? row->name : "");
		if (type & TOK_USEDFIELD)
			used++;
		int kind = TokenInterpretField(rows, c, 0);
		// setParam lets 0 through, and a missing NUM_ELEMENTS also leaves 0, so the lower limit of
		// 1 has to be enforced here.
		if ((type & TOK_FIXED_ARRAY) && (row->param < 1 || row->param > kMaxElements))
			refuse(s, why, t.name, "fixed array %s needs 1 to 65536 elements", row->name ? row->name : "");
		if (kind == PARAM_STRINGLENGTH && cls == TOK_STORAGE_DIRECT_SINGLE && (row->param < 1 || row->param > kMaxElements))
			refuse(s, why, t.name, "text buffer %s needs a length of 1 to 65536", row->name ? row->name : "");
		if (code == TOK_BIT && !t.bitCount[c])
			refuse(s, why, t.name, "bit field %s has no width", row->name ? row->name : "");
		if ((code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) && !row->subtable)
			refuse(s, why, t.name, "struct column %s has no table", row->name ? row->name : "");
	}
	// Key, object type, dirty bit and used-field columns are each looked up as the one column of
	// their kind, so a table may have at most one of each.
	if (keys > 1 || types > 1 || dirty > 1 || used > 1)
		refuse(s, why, t.name, "a column kind that is one per table is given twice");
	if (starts > 1 || ends > 1)
		refuse(s, why, t.name, "more than one start or end row");
}

// Null for rows that are not part of this build.
BuiltTable *builtFor(BuildState *s, ParseTable *rows)
{
	for (BuiltTable &t : s->tables)
		if (t.rows == rows)
			return &t;
	return nullptr;
}

// Tables reached through embedded struct rows: no cycle, bounded depth.
bool embedDepthOk(BuildState *s, ParseTable *rows, int depth, std::vector<ParseTable *> &path)
{
	if (depth > kMaxEmbedDepth)
		return false;
	for (ParseTable *p : path)
		if (p == rows)
			return false;
	BuiltTable *t = builtFor(s, rows);
	if (!t)
		return true;
	path.push_back(rows);
	bool ok = true;
	for (int c = 0; c < t->numRows && ok; c++) {
		uint32_t code = TOK_GET_TYPE(rows[c].type);
		if (ParseTableRowIsHeader(rows, c) || (rows[c].type & TOK_REDUNDANTNAME) ||
			(code != TOK_STRUCT_X && code != TOK_POLYMORPH_X) || !rows[c].subtable)
			continue;
		// Only storage inside the parent struct counts as embedding. Pointers and earrays have
		// memory of their own, so tables may refer to each other through them in a circle.
		if (TokenStoreGetStorageType(rows[c].type) == TOK_STORAGE_DIRECT_SINGLE ||
			TokenStoreGetStorageType(rows[c].type) == TOK_STORAGE_DIRECT_FIXEDARRAY)
			ok = embedDepthOk(s, (ParseTable *)rows[c].subtable, depth + 1, path);
	}
	path.pop_back();
	return ok;
}

// Checks that need the sub-tables in place: struct keys, polymorph tables,
// aliases, embedding.
void checkLinks(BuildState *s, BuiltTable &t, char **why)
{
	ParseTable *rows = t.rows;
	for (int c = 0; c < t.numRows; c++) {
		ParseTable *row = &rows[c];
		if (ParseTableRowIsHeader(rows, c))
			continue;
		uint32_t code = TOK_GET_TYPE(row->type);
		ParseTable *sub = (ParseTable *)row->subtable;
		// A struct can serve as key only if all its data columns are struct parameters; header
		// rows and codes below TOK_U8_X do not count.
		if (code == TOK_STRUCT_X && (row->type & TOK_KEY) && sub) {
			for (int j = 0; !ParseTableRowIsTerminator(&sub[j]); j++)
				if (!ParseTableRowIsHeader(sub, j) && TOK_GET_TYPE(sub[j].type) >= TOK_U8_X &&
					!(sub[j].type & TOK_STRUCTPARAM))
					refuse(s, why, t.name, "key struct %s has a column that is not a struct parameter",
						row->name ? row->name : "");
		}
		if (code == TOK_POLYMORPH_X && sub && !(row->type & TOK_REDUNDANTNAME)) {
			for (int j = 0; !ParseTableRowIsTerminator(&sub[j]); j++) {
				if (ParseTableRowIsHeader(sub, j) || TOK_GET_TYPE(sub[j].type) <= TOK_END)
					continue;
				ParseTable *child = (ParseTable *)sub[j].subtable;
				bool typed = false;
				for (int k = 0; child && !ParseTableRowIsTerminator(&child[k]); k++)
					if (!ParseTableRowIsHeader(child, k) && (child[k].type & TOK_OBJECTTYPE))
						typed = true;
				if (TOK_GET_TYPE(sub[j].type) != TOK_STRUCT_X || !typed)
					refuse(s, why, t.name, "polymorph column %s has a type without an object type column",
						row->name ? row->name : "");
			}
		}
		if (row->type & TOK_REDUNDANTNAME) {
			// At most one column can match, since checkRows has refused repeated names. An alias
			// that matches none is not reported here but later, when the storage offsets are
			// shared out.
			int found = -1;
			for (int j = 0; j < t.numRows; j++)
				if (j != c && !ParseTableRowIsHeader(rows, j) && !(rows[j].type & TOK_REDUNDANTNAME) && rows[j].name &&
					TOK_GET_TYPE(rows[j].type) >= TOK_U8_X && t.aliasOf[c] && fast_stricmp(rows[j].name, t.aliasOf[c]) == 0)
					found = j;
			// Both rows will read the same bytes, so type, storage and, for structs, the sub-table
			// must agree.
			if (found >= 0 && (TOK_GET_TYPE(rows[found].type) != code ||
						  TokenStoreGetStorageType(rows[found].type) != TokenStoreGetStorageType(row->type) ||
						  ((code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) && rows[found].subtable != sub)))
				refuse(s, why, t.name, "alias %s does not match the column it names", row->name ? row->name : "");
		}
	}
	std::vector<ParseTable *> path;
	if (!embedDepthOk(s, rows, 0, path))
		refuse(s, why, t.name, "embedded structs nest too deep or in a cycle");
}

// Fills a list from its description; null (reported) when it cannot be.
StaticDefine *buildList(ParseInfoStaticDefine *desc, int flags, char **why)
{
	int n = eaSize(&desc->Define);
	if (desc->Type != ParseInfoDefine_IntDefine && desc->Type != ParseInfoDefine_StringDefine) {
		estrPrintf(why, "Invalid StaticDefine type was serialized!");
		return nullptr;
	}
	if (n > kMaxDefinePairs) {
		estrPrintf(why, "Table description refused: enum %s has too many values", desc->name ? desc->name : "");
		return nullptr;
	}
	bool isInt = desc->Type == ParseInfoDefine_IntDefine;
	// Two entries more than there are pairs: the type marker in front and the zeroed end entry
	// behind. Three pairs take five entries.
	StaticDefine *list = (StaticDefine *)hkCalloc((size_t)n + 2, sizeof(StaticDefine));
	list[0].key = isInt ? DEFINE_INT : DEFINE_STRING;
	for (int i = 0; i < n; i++) {
		ParseInfoDefinePair *pair = desc->Define[i];
		long long v = 0;
		if (!pair || !pair->key || !pair->key[0] ||
			(isInt ? !readInt(pair->value, INT32_MIN, INT32_MAX, &v) : !pair->value)) {
			estrPrintf(why, "Table description refused: enum %s has a bad pair", desc->name ? desc->name : "");
			hkFree(list);
			return nullptr;
		}
		// Names and text values are interned, so the list does not depend on the description,
		// which the callers here clear after the build.
		list[i + 1].key = allocAddString(pair->key);
		list[i + 1].value = isInt ? (intptr_t)v : (intptr_t)allocAddString(pair->value);
	}
	if (flags & PARSEINFO_PERSISTED)
		StaticDefineSetName(list, desc->name);
	// The lookup stash is made only when PARSEINFO_PERSISTED is the sole flag. Code that frees a
	// list must therefore test the first entry's value before freeing a stash.
	if (flags == PARSEINFO_PERSISTED && isInt)
		StaticDefineFillLookupStash(list);
	return list;
}

} // namespace

// Builds one list on its own and reports a refusal itself. The list is added to *createdLists when
// that is given; in either case the caller has it from then on.
StaticDefine *StaticDefineFromDescription(ParseInfoStaticDefine *description, StaticDefine ***createdLists, int flags)
{
	if (!description)
		return nullptr;
	char *why = nullptr;
	StaticDefine *list = buildList(description, flags, &why);
	if (!list)
		Errorf(1, __FILE__, __LINE__, "%s", why ? why : "");
	else if (createdLists)
		eaPush(createdLists, list);
	estrDestroy(&why);
	return list;
}

// Builds in passes over all tables: tokens, sub-table links, rewrites, checks, offsets, aliases,
// and registration last. Each pass relies on the one before, and once why is set the remaining
// ones are skipped. Nothing is registered until all checks have passed, so a refused description
// leaves no table behind in the registry.
bool ParseInfoDescriptorToTables(ParseInfoDescriptor *d, ParseTable ***tablesOut, int *sizeOut, const char **nameOut,
	int flags)
{
	if (!d)
		return false;
	BuildState s;
	s.flags = flags;
	char *why = nullptr;
	int numTables = eaSize(&d->ParseInfo), numLists = eaSize(&d->StaticDefineList);
	if (numTables < 1 || numTables > kMaxTables || numLists > kMaxDefineLists)
		estrPrintf(&why, "Table description refused: %d tables and %d enums", numTables, numLists);
	// Created even if the counts were already refused, because the failure path below destroys
	// both stashes in every case.
	s.tableByName = stashTableCreateWithStringKeys(10, StashDefault);
	s.listByName = stashTableCreateWithStringKeys(10, StashDefault);

	// Enum lists.
	for (int i = 0; !why && i < numLists; i++) {
		ParseInfoStaticDefine *desc = d->StaticDefineList[i];
		if (!desc || !validName(desc->name) || stashFindPointer(s.listByName, desc->name, nullptr)) {
			estrPrintf(&why, "Table description refused: bad or repeated enum name \"%s\"",
				desc && desc->name ? desc->name : "");
			break;
		}
		StaticDefine *list = buildList(desc, flags, &why);
		if (!list)
			break;
		eaPush(&s.lists, list);
		stashAddPointer(s.listByName, desc->name, list, false);
	}

	// Tables.
	for (int i = 0; !why && i < numTables; i++) {
		ParseInfoTable *desc = d->ParseInfo[i];
		if (!desc || !validName(desc->name) || stashFindPointer(s.tableByName, desc->name, nullptr)) {
			estrPrintf(&why, "Table description refused: bad or repeated table name \"%s\"",
				desc && desc->name ? desc->name : "");
			break;
		}
		int n = eaSize(&desc->Column);
		// One row is reserved for the terminator, so the highest column count accepted is
		// PARSETABLE_MAX_COLUMNS - 1.
		if (n >= PARSETABLE_MAX_COLUMNS) {
			estrPrintf(&why, "Table description refused: Too many columns in %s (%d, max %d)", desc->name, n,
				PARSETABLE_MAX_COLUMNS - 1);
			break;
		}
		s.tables.emplace_back();
		BuiltTable &t = s.tables.back();
		t.numRows = n;
		t.name = allocAddString(desc->name);
		// The extra row stays zeroed and is the terminator.
		t.rows = (ParseTable *)hkCalloc((size_t)n + 1, sizeof(ParseTable));
		t.aliasOf.assign(n, nullptr);
		t.subtableOf.assign(n, nullptr);
		t.enumPlaceholder.assign(n, 0);
		t.bitCount.assign(n, 0);
		t.paramKind.assign(n, 0);
		t.subKind.assign(n, 0);
		for (int c = 0; c < n; c++) {
			if (desc->Column[c])
				applyTokens(&s, t, c, desc->Column[c]);
			// From here on no row has a null name, apart from the terminator, so later passes can
			// compare and print names directly.
			if (!t.rows[c].name && c < n)
				t.rows[c].name = allocAddString("");
		}
		stashAddPointer(s.tableByName, t.name, t.rows, false);
		checkKinds(&s, t, &why);
	}
	if (!why && s.failed)
		estrPrintf(&why, "Table description refused: bad column parameters");

	// Sub-tables by name.
	for (size_t i = 0; !why && i < s.tables.size(); i++) {
		BuiltTable &t = s.tables[i];
		for (int c = 0; c < t.numRows; c++) {
			uint32_t code = TOK_GET_TYPE(t.rows[c].type);
			if (ParseTableRowIsHeader(t.rows, c) || (code != TOK_STRUCT_X && code != TOK_POLYMORPH_X))
				continue;
			ParseTable *sub = nullptr;
			if (!t.subtableOf[c]) {
				Errorf(1, __FILE__, __LINE__, "Missing subtable from TOK_STRUCT in %s", "ParseInfoFixupSubtablePointers");
				s.failed = true;
			} else if (!stashFindPointer(s.tableByName, t.subtableOf[c], (void **)&sub) || !sub) {
				Errorf(1, __FILE__, __LINE__, "Invalid subtable reference %s. Missing target table", t.subtableOf[c]);
				s.failed = true;
			}
			t.rows[c].subtable = sub;
		}
	}
	if (!why && s.failed)
		estrPrintf(&why, "Table description refused: unresolved sub-tables");

	for (size_t i = 0; !why && i < s.tables.size(); i++)
		for (int c = 0; c < s.tables[i].numRows; c++)
			rewriteRow(&s, s.tables[i], c);
	for (size_t i = 0; !why && i < s.tables.size(); i++)
		checkRows(&s, s.tables[i], &why);
	for (size_t i = 0; !why && i < s.tables.size(); i++)
		checkLinks(&s, s.tables[i], &why);

	// Sizes: the tree from the root, then tables it does not reach.
	if (!why) {
		ParserCalcTableOffsets(s.tables[0].rows, 0);
		for (BuiltTable &t : s.tables) {
			ParserCalcTableOffsets(t.rows, 0);
			t.size = ParserCalcTableOffsets(t.rows, 1);
			// Tested once offsets exist, because many columns that are small on their own can
			// still add up to more than a megabyte.
			if (t.size > kMaxStructSize)
				estrPrintf(&why, "Table description refused: %s is %d bytes", t.name, t.size);
			// A bit field's word starts at its offset rounded down: its bits
			// begin at the byte it was placed at.
			for (int c = 0; c < t.numRows && !why; c++) {
				ParseTable *row = &t.rows[c];
				if (ParseTableRowIsHeader(t.rows, c) || TOK_GET_TYPE(row->type) != TOK_BIT ||
					(row->type & TOK_REDUNDANTNAME))
					continue;
				// A bit field placed at byte 6 belongs to the 4-byte word at byte 4, so its first
				// bit is 6 % 4 * 8 = 16. With 5 bits it ends at 21 and fits, and param becomes (5
				// << 16) | 16. With 20 bits it would end at 36 and is refused.
				int first = (int)(row->storeoffset % 4) * 8, count = (int)(((uint32_t)row->param >> 16) & 0xFFFF);
				if (first + count > 32)
					estrPrintf(&why, "Table description refused: bit field %s does not fit its word", row->name);
				else
					row->param = (intptr_t)(((uint32_t)count << 16) | (uint32_t)first);
			}
		}
	}

	// Aliases share the storage of the column they name.
	for (size_t i = 0; !why && i < s.tables.size(); i++) {
		BuiltTable &t = s.tables[i];
		for (int c = 0; c < t.numRows; c++) {
			if (ParseTableRowIsHeader(t.rows, c) || !(t.rows[c].type & TOK_REDUNDANTNAME))
				continue;
			int found = -1;
			for (int j = 0; j < t.numRows; j++)
				if (j != c && !ParseTableRowIsHeader(t.rows, j) && !(t.rows[j].type & TOK_REDUNDANTNAME) && t.rows[j].name &&
					TOK_GET_TYPE(t.rows[j].type) >= TOK_U8_X && fast_stricmp(t.rows[j].name, t.aliasOf[c]) == 0)
					found = j;
			if (found < 0) {
				Errorf(1, __FILE__, __LINE__,
					"REDUNDANTNAME given name of invalid field %s.  This doesn't not match another field in the struct.",
					t.aliasOf[c]);
				t.rows[c].storeoffset = 0;
				estrPrintf(&why, "Table description refused: unresolved alias %s", t.aliasOf[c]);
				break;
			}
			// Must come after the offset pass: storeoffset, and for bit fields the first bit in
			// param, are final only then. Text parameters are not copied, so each one still has a
			// single owner.
			t.rows[c].storeoffset = t.rows[found].storeoffset;
			if (TOK_GET_TYPE(t.rows[c].type) == TOK_BIT)
				t.rows[c].param = t.rows[found].param;
			if (TOK_GET_TYPE(t.rows[c].type) == TOK_STRUCT_X || TOK_GET_TYPE(t.rows[c].type) == TOK_POLYMORPH_X)
				t.rows[c].param = t.rows[found].param;
		}
	}

	if (why) {
		Errorf(1, __FILE__, __LINE__, "%s", why);
		estrDestroy(&why);
		// No table has been registered or marked as built at this point, so freeing the memory is
		// enough and no record has to be cleared.
		freeBuilt(&s);
		freeTexts(&s);
		stashTableDestroy(s.tableByName);
		stashTableDestroy(s.listByName);
		return false;
	}

	// Registration: each table under its description name, then the tree's
	// parent links from the root.
	int regFlags = (flags & PARSEINFO_PERSISTED) ? 0 : PARSETABLEINFO_TEMPORARY;
	// Without PARSEINFO_PERSISTED the tables are registered as temporary. Names were interned, so
	// they stay good after the description is cleared.
	for (BuiltTable &t : s.tables) {
		// The header's storeoffset is where ParserGetTableSize reads the struct size, so it is
		// filled in before the table is registered.
		if (ParseTableRowIsHeader(t.rows, 0))
			t.rows[0].storeoffset = (uint32_t)t.size;
		ParserSetTableInfoEx(t.rows, t.size, t.name, nullptr, nullptr, regFlags);
		// From now on the table can be released by the destroyers.
		markBuilt(t.rows);
	}
	ParserSetTableInfoRecurse(s.tables[0].rows, s.tables[0].size, s.tables[0].name, nullptr, nullptr, nullptr, regFlags);
	ParseTableInfo *rootInfo = ParserGetTableInfoInternal(s.tables[0].rows);
	// The enum lists are handed over to the root's record. They are cast to ParseTable pointers
	// just to fit that array: code that reads builtTables of a built root must treat the entries
	// as StaticDefine lists.
	for (int i = 0; i < eaSize(&s.lists); i++)
		eaPush(&rootInfo->builtTables, (ParseTable *)s.lists[i]);
	// Frees only the array; the lists now hang on the root's record.
	eaDestroy(&s.lists);
	freeTexts(&s);

	if (sizeOut)
		*sizeOut = s.tables[0].size;
	if (nameOut)
		*nameOut = s.tables[0].name;
	ParseTable **tables = nullptr;
	// Keeps the order of the description, so the root is the first entry.
	for (BuiltTable &t : s.tables)
		eaPush(&tables, t.rows);
	// A caller that does not take the tables still learns size and name: the tables are destroyed
	// again at once, but the interned name in *nameOut outlives them.
	if (tablesOut)
		*tablesOut = tables;
	else
		ParserDestroyTableList(&tables);
	stashTableDestroy(s.tableByName);
	stashTableDestroy(s.listByName);
	return true;
}

// The descriptor is only a step in between. It is cleared on success too, since the built tables
// keep nothing that belongs to it.
bool ParseTableReadText(const char *text, ParseTable ***tablesOut, int *sizeOut, const char **nameOut, int flags)
{
	ParseInfoDescriptor d = {};
	bool ok = ParserReadText(text, parse_ParseInfoDescriptor, &d, 0, "ParseTableReadText", __FUNCTION__, __LINE__) &&
		ParseInfoDescriptorToTables(&d, tablesOut, sizeOut, nameOut, flags);
	ParseInfoDescriptorClear(&d);
	return ok;
}

bool ParseTableReadTextFile(const char *path, ParseTable ***tablesOut, int *sizeOut, const char **nameOut, int flags)
{
	ParseInfoDescriptor d = {};
	bool ok = ParserReadTextFile(path, parse_ParseInfoDescriptor, &d, 0) != 0;
	int schema = GetAppGlobalTypeOverride();
	// Versions are compared only if both sides have one; a zero in the file or in the process
	// counts as unknown and passes.
	if (ok && d.SchemaVersion && schema && d.SchemaVersion != schema) {
		superassert("0", "Your schema files are out of date. Get latest data, or regenerate them by running a GameServer", 0,
			__FILE__, __LINE__);
		ok = false;
	}
	ok = ok && ParseInfoDescriptorToTables(&d, tablesOut, sizeOut, nameOut, flags);
	ParseInfoDescriptorClear(&d);
	return ok;
}

void ParserDestroyBuiltTable(ParseTable *table)
{
	// Takes the table off the built list first. A null table, one that was not built here or one
	// already destroyed is ignored, so calling this twice does no harm as long as the address has
	// not been used for a new table.
	if (!table || !takeBuilt(table))
		return;
	// Needed before the record is removed further down, as the enum lists can only be reached
	// through it.
	ParseTableInfo *info = ParserGetTableInfoInternal(table);
	if (info) {
		// The created enum lists hang on the root's record.
		for (int i = 0; i < eaSize(&info->builtTables); i++) {
			StaticDefine *list = (StaticDefine *)info->builtTables[i];
			if (list[0].key == DEFINE_INT && list[0].value)
				StaticDefineFreeLookupStash(list);
		}
	}
	for (int c = 0; !ParseTableRowIsTerminator(&table[c]); c++) {
		// Owned texts are freed while the row's type still tells what param and subtable hold.
		freeRowTexts(table, c);
		if (!ParseTableRowIsHeader(table, c)) {
			// Names are interned, so the pointers are dropped and not freed.
			table[c].name = nullptr;
			table[c].formatString = nullptr;
		}
	}
	// Records are found by table address. The record must go before the memory does, or a new
	// table allocated at the same address would be answered with the facts of the old one.
	ParserClearTableInfo(table);
	hkFree(table);
}

// Accepts lists that mix built tables with others; for the others nothing but their place in the
// list is freed. The caller must make sure no other thread still uses the built ones, as clearing
// a record requires.
void ParserDestroyTableList(ParseTable ***tables)
{
	if (!tables)
		return;
	// A pass of its own, so all init templates are released while every table in the list still
	// exists. Freeing table by table could leave a template whose sub-table is already gone.
	for (int i = 0; i < eaSize(tables); i++)
		if (isBuilt((*tables)[i]))
			ParserFreeTableInitTemplate((*tables)[i]);
	for (int i = 0; i < eaSize(tables); i++)
		ParserDestroyBuiltTable((*tables)[i]);
	eaDestroy(tables);
}

