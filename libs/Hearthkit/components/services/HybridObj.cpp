// Hybrid objects (see HybridObj.h).
#include "HybridObj.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#define HK_MEMTRACK_CRT_NAMES
#include "memtrack.h"

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "objPath.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structdiff.h"
#include "textparser.h"
#include "textparserfield.h"
#include "textparserformat.h"
#include "HybridObj_h_ast.h"

AUTO_MEMBUDGET("EngineMisc");

// Diff option of the filtered-list form.
#define HYBRID_FILTERED_DIFF_FLAGS 2u
// Cleared on every built column of the filtered-list form.
#define HYBRID_FILTERED_CLEARED_BIT (1ull << 32)

namespace {

// The name is an owned copy; the table is borrowed and must outlive the definition.
struct HybridSource {
	char *name;
	ParseTable *table;
};

// One column of the record. The path is kept because each build resolves it again against the
// actual object, while table and column describe the field's type.
struct HybridField {
	char *path;
	int source;
	ParseTable *table; // the table that holds the field
	int column;
	int index; // -1: the path names no single element
	bool isSourceTable;
	bool singleElement;
	// Row in the generated table: the field's position plus 2, for the header and the opening
	// brace.
	int row;
};

} // namespace

// The generated table is made on first need and thrown away when a source or field is added.
// Records depend on the layout they were built with, so all fields should be in place before the
// first record.
struct HybridObjDef {
	std::vector<HybridSource> sources;
	std::vector<HybridField> fields;
	int structSize;
	ParseTable *table;
	char *tableName;
	HybridObjColumnCallback columnCallback;
	void *columnUserData;
	bool forFilteredList;
};

namespace {

const char *internName(const char *text)
{
	return allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__);
}

int findSource(const HybridObjDef *def, const char *name)
{
	if (!name)
		return -1;
	for (size_t i = 0; i < def->sources.size(); i++)
		if (strcmp(def->sources[i].name, name) == 0)
			return (int)i;
	return -1;
}

// The format strings and the table's registration are released while the rows can still be read,
// then the memory goes.
void freeTableRows(ParseTable *table)
{
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++)
		if (!ParseTableRowIsHeader(table, i) && TokenHasFormatString(&table[i]))
			ClearTPIFormatString(&table[i]);
	ParserClearTableInfo(table);
	free(table);
}

void dropTable(HybridObjDef *def)
{
	if (!def->table)
		return;
	freeTableRows(def->table);
	def->table = NULL;
	def->structSize = 0;
}

// ---- column names -------------------------------------------------------------------------

// Cut outside brackets at ".", "[" and "]"; after "[" only at the next "]";
// nothing is cut inside double quotes. Parts under 2 characters are
// dropped; "." and '"' inside a part become "_".
std::vector<std::string> dividePath(const char *text)
{
	std::vector<std::string> parts;
	std::string cur;
	bool inBracket = false, quoted = false;
	auto flush = [&]() {
		if (cur.size() >= 2)
			parts.push_back(cur);
		cur.clear();
	};
	for (const char *p = text; *p; p++) {
		char c = *p;
		if (c == '"') {
			quoted = !quoted;
			cur += '_';
			continue;
		}
		if (!quoted) {
			if (inBracket) {
				if (c == ']') {
					inBracket = false;
					flush();
					continue;
				}
			} else if (c == '.' || c == '[' || c == ']') {
				flush();
				if (c == '[')
					inBracket = true;
				continue;
			}
		}
		cur += (c == '.') ? '_' : c;
	}
	flush();
	return parts;
}

struct NameState {
	std::vector<std::string> parts;
	int used;
	std::string name;
};

// Takes one more part from the end of the path on each call. With parts main, Stats, Level the
// name grows from Level to Stats_Level to main_Stats_Level. When the parts run out, the column
// number k is added: for k = 1 this gives main_Stats_Level_1, then main_Stats_Level_1_1.
void lengthen(NameState &s, int k)
{
	s.used++;
	int n = (int)s.parts.size();
	int take = s.used < n ? s.used : n;
	s.name.clear();
	for (int i = n - take; i < n; i++) {
		if (!s.name.empty())
			s.name += '_';
		s.name += s.parts[i];
	}
	if (s.used == n + 1)
		s.name += "_" + std::to_string(k);
	else if (s.used > n + 1)
		s.name += "_" + std::to_string(s.used - n - 1) + "_" + std::to_string(k);
}

// Starts with the shortest name for each field and lengthens those that clash until all differ.
// The result is in field order.
std::vector<std::string> nameColumns(HybridObjDef *def)
{
	std::vector<NameState> states(def->fields.size());
	for (size_t k = 0; k < def->fields.size(); k++) {
		HybridField &f = def->fields[k];
		// The source name becomes the first part, so "main" with ".Stats.Level" divides into main,
		// Stats and Level. It also gives a name to a field like ".X", whose own part is too short
		// and is dropped.
		std::string text = std::string(def->sources[f.source].name) + f.path;
		ParseTable *row = &f.table[f.column];
		int mode = 0, value = 0;
		// Format options on the source column steer the first choice. For main.Stats.Level,
		// HTML_UNDESCRIPTIVENAME starts at Stats_Level and HTML_DONTUSENAME at Stats. The second
		// option is read only when the first is absent or 0.
		if (GetIntFromTPIFormatString(row, "HTML_UNDESCRIPTIVENAME", &value) && value)
			mode = 1;
		else if (value = 0, GetIntFromTPIFormatString(row, "HTML_DONTUSENAME", &value) && value)
			mode = 2;
		NameState &s = states[k];
		s.parts = dividePath(text.c_str());
		int n = (int)s.parts.size();
		if (mode == 2 && n > 1) {
			s.name = s.parts[n - 2];
			// Counts as two parts used, so a clash goes straight on to three parts and brings the
			// last part back in.
			s.used = 2;
		} else {
			s.name = n ? s.parts[n - 1] : std::string();
			s.used = 1;
		}
		if (mode == 1)
			lengthen(s, (int)k);
	}
	// Handles one group of equal names per pass and starts over, because a longer name can clash
	// with one checked before. Fields main.Foo.Name and main.Bar.Name become Foo_Name and
	// Bar_Name. The same field added twice as main.Level ends as main_Level_0 and main_Level_1.
	for (;;) {
		bool clash = false;
		for (size_t i = 0; i < states.size() && !clash; i++) {
			std::vector<size_t> same;
			for (size_t j = i + 1; j < states.size(); j++)
				if (fast_stricmp(states[i].name.c_str(), states[j].name.c_str()) == 0)
					same.push_back(j);
			if (same.empty())
				continue;
			clash = true;
			// Every member of the group is lengthened, not just the later ones, so none keeps the
			// ambiguous short name. Case is ignored in the comparison.
			for (size_t j : same)
				lengthen(states[j], (int)j);
			lengthen(states[i], (int)i);
		}
		if (!clash)
			break;
	}
	std::vector<std::string> names;
	for (NameState &s : states)
		names.push_back(s.name);
	return names;
}

// ---- building -----------------------------------------------------------------------------

// The element a path ending in "[n]" names (resolving against a table alone
// reports no index); -1 for none.
int trailingIndex(const char *path)
{
	size_t len = strlen(path);
	if (len < 3 || path[len - 1] != ']')
		return -1;
	size_t open = len - 1;
	while (open > 0 && path[open - 1] >= '0' && path[open - 1] <= '9')
		open--;
	if (open == 0 || open == len - 1 || path[open - 1] != '[')
		return -1;
	return fast_atoi(path + open);
}

bool isArrayColumn(uint64_t type)
{
	if (type & (TOK_EARRAY | TOK_FIXED_ARRAY))
		return true;
	return false;
}

// Generates the record's table from the source columns; does nothing when it already exists. It
// needs n + 4 rows: header, opening brace, n fields, closing brace and terminator.
void buildTable(HybridObjDef *def)
{
	if (def->table)
		return;
	int n = (int)def->fields.size();
	std::vector<std::string> names = nameColumns(def);
	ParseTable *table = (ParseTable *)calloc((size_t)n + 4, sizeof(ParseTable));
	table[0] = parse_HybridObjTestTemplate[0];
	table[1] = parse_HybridObjTestTemplate[1];
	for (int k = 0; k < n; k++) {
		HybridField &f = def->fields[k];
		ParseTable *row = &table[k + 2];
		const char *formatText = GetTPIFormatString(&f.table[f.column]);
		*row = f.table[f.column];
		row->name = internName(names[k].c_str());
		// The record has no key of its own, and a redundant name from the source would be an extra
		// row sharing another field's storage.
		row->type &= ~(TOK_KEY | TOK_REDUNDANTNAME);
		row->storeoffset = 0;
		// The row was copied whole, so it still points at the source's format string. It is nulled
		// before the text is set, which gives the new row its own.
		row->formatString = NULL;
		if (formatText)
			SetTPIFormatString(row, formatText);
		f.singleElement = false;
		// A path naming one element turns the array column into a plain one: ".Slots[2]" over an
		// array of ints becomes a single int column. A struct column keeps its param.
		if (isArrayColumn(row->type) && f.index != -1) {
			row->type &= ~(TOK_EARRAY | TOK_FIXED_ARRAY);
			if (TOK_GET_TYPE(row->type) != TOK_STRUCT_X && TOK_GET_TYPE(row->type) != TOK_POLYMORPH_X &&
				(f.table[f.column].type & TOK_FIXED_ARRAY))
				row->param = 0; // the element count of the array
			f.singleElement = true;
		}
		// The callback sees the finished row and may change it. Offsets are worked out after this
		// loop, so a changed type still gets the right storage.
		if (def->columnCallback)
			def->columnCallback(f.table, f.column, table, k + 2, f.isSourceTable, def->columnUserData);
		if (def->forFilteredList)
			row->type &= ~HYBRID_FILTERED_CLEARED_BIT;
	}
	// Lays the fields out one after another, with offset carrying the end of the last one into the
	// next call.
	size_t offset = 0;
	for (int k = 0; k < n; k++)
		TokenCalcOffset(table, k + 2, &offset);
	// Rounds the size up to a multiple of 4: 13 becomes 16, and 12 stays 12.
	def->structSize = (int)((offset + 3) & ~(size_t)3);
	table[0].name = internName(def->tableName);
	// The column count covers every row but the terminator, hence n + 3.
	table[0].type = TOK_IGNORE | TOK_PARSETABLE_INFO | ((uint64_t)(n + 3) << TOK_HEADER_NUMCOLUMNS_SHIFT);
	table[0].storeoffset = (uint32_t)def->structSize;
	table[0].subtable = NULL;
	table[0].format = PARSETABLE_HEADER_KEY_MASK | PARSETABLE_HEADER_TYPE_MASK;
	table[1] = ParseTable{"{", TOK_START, 0, 0, NULL, 0, NULL};
	table[n + 2] = ParseTable{"}", TOK_END, 0, 0, NULL, 0, NULL};
	table[n + 3] = ParseTable{"", 0, 0, 0, NULL, 0, NULL};
	def->table = table;
}

} // namespace

HybridObjDef *HybridObjCreate(const char *tableName)
{
	HybridObjDef *def = new HybridObjDef();
	estrCopy2(&def->tableName, tableName ? tableName : "HybridObject");
	return def;
}

HybridObjDef *HybridObjCreateDefault(void)
{
	return HybridObjCreate("HybridObject");
}

// Call this before the table is first built: the flag affects both the column types and how values
// are written.
void HybridObjSetForFilteredList(HybridObjDef *def)
{
	def->forFilteredList = true;
}

// Does not rebuild an existing table, so it must come before the first build to have an effect.
void HybridObjSetColumnCallback(HybridObjDef *def, HybridObjColumnCallback fn, void *userData)
{
	def->columnCallback = fn;
	def->columnUserData = userData;
}

// Source names are case-sensitive and must be unique, as fields and build pairs find their source
// by name. The name is copied.
bool HybridObjAddSource(HybridObjDef *def, ParseTable *table, const char *name)
{
	if (!def || !table || !name)
		return false;
	if (findSource(def, name) >= 0) {
		Errorf(1, __FILE__, __LINE__, "Duplicate source objects named %s in HybridObj", name);
		return false;
	}
	dropTable(def);
	def->sources.push_back(HybridSource{strdup(name), table});
	return true;
}

// Checks the path against the table alone, with no object, so a wrong path is found here rather
// than in a build. A path that does not resolve returns false without an error message.
bool HybridObjAddField(HybridObjDef *def, const char *sourceName, const char *path)
{
	if (!def || !path)
		return false;
	int source = findSource(def, sourceName);
	if (source < 0) {
		Errorf(1, __FILE__, __LINE__, "Unknown source object named %s in HybridObj", sourceName ? sourceName : "");
		return false;
	}
	dropTable(def);
	ParseTable *table = NULL;
	int column = -1, index = -1;
	if (!objPathResolveField(path, def->sources[source].table, NULL, &table, &column, NULL, &index, 0) || !table ||
		column < 0)
		return false;
	// Without an object the resolver gives no index for an array element, so it is read from the
	// path text. It stays -1 when the path means the whole array.
	if (index == -1 && (table[column].type & (TOK_EARRAY | TOK_FIXED_ARRAY)))
		index = trailingIndex(path);
	HybridField f = {};
	f.path = strdup(path);
	f.source = source;
	f.table = table;
	f.column = column;
	f.index = index;
	// False when the path leads into a nested struct, whose columns lie in another table. The
	// column callback is told this.
	f.isSourceTable = table == def->sources[source].table;
	f.row = 2 + (int)def->fields.size();
	def->fields.push_back(f);
	return true;
}

int HybridObjLastFieldIndex(HybridObjDef *def)
{
	return def ? (int)def->fields.size() - 1 : -1;
}

// The definition owns the returned table, and adding a source or field frees it.
// HybridObjCopyTable gives one that lasts longer.
ParseTable *HybridObjGetTable(HybridObjDef *def)
{
	if (!def)
		return NULL;
	buildTable(def);
	return def->table;
}

// Writes each field as a text operation on the record's column, then applies all of them to a new
// struct in one step. Going through text means the record holds its own values and no pointers
// into the sources. An unknown source name gives null; the caller owns the record.
void *HybridObjBuild(HybridObjDef *def, const HybridObjPair *pairs, int count)
{
	if (!def || count < 0 || (count && !pairs))
		return NULL;
	buildTable(def);
	std::vector<void *> bySource(def->sources.size(), nullptr);
	for (int i = 0; i < count; i++) {
		int source = findSource(def, pairs[i].name);
		if (source < 0)
			return NULL;
		bySource[source] = pairs[i].structptr;
	}
	uint32_t diffFlags = def->forFilteredList ? HYBRID_FILTERED_DIFF_FLAGS : 0;
	char *ops = NULL;
	char *fieldPath = NULL;
	estrStackCreate(&ops, 1024);
	estrStackCreate(&fieldPath, 128);
	for (size_t k = 0; k < def->fields.size(); k++) {
		HybridField &f = def->fields[k];
		void *src = bySource[f.source];
		// A source that was not passed, or passed as null, leaves its fields at their defaults.
		if (!src)
			continue;
		ParseTable *table = NULL;
		int column = -1, index = -1;
		void *holder = NULL;
		// Resolved again with the real object, because the struct holding the field can differ per
		// object or be absent. An unreachable field is skipped and keeps its default.
		if (!objPathResolveField(f.path, def->sources[f.source].table, src, &table, &column, &holder, &index, 0) ||
			!table || column < 0 || !holder)
			continue;
		estrPrintf(&fieldPath, ".%s", def->table[f.row].name);
		if (f.singleElement)
			FieldWriteTextDiff_dbg(&ops, table, column, NULL, holder, index < 0 ? 0 : index, fieldPath, 0, 0, 0, 0,
				diffFlags, __FILE__, __LINE__);
		else
			TokenWriteTextDiff_dbg(&ops, table, column, NULL, holder, fieldPath, 0, 0, 0, 0, diffFlags, __FILE__,
				__LINE__);
	}
	// Registers the generated table and its size ahead of StructCreate_dbg, which makes the record
	// from that table.
	ParserSetTableInfoEx(def->table, def->structSize, "HybridObj", NULL, NULL,
		PARSETABLEINFO_NAME_INTERNED | PARSETABLEINFO_TEMPORARY);
	void *built = StructCreate_dbg(def->table, NULL, __FILE__, __LINE__);
	if (built && ops && ops[0])
		objPathParseAndApplyOperations(def->table, built, ops);
	estrDestroy(&ops);
	estrDestroy(&fieldPath);
	return built;
}

void *HybridObjBuild1(HybridObjDef *def, const char *name, void *structptr)
{
	HybridObjPair pairs[1] = {{name, structptr}};
	return HybridObjBuild(def, pairs, 1);
}

void *HybridObjBuild2(HybridObjDef *def, const char *name1, void *struct1, const char *name2, void *struct2)
{
	HybridObjPair pairs[2] = {{name1, struct1}, {name2, struct2}};
	return HybridObjBuild(def, pairs, 2);
}

void *HybridObjBuild3(HybridObjDef *def, const char *name1, void *struct1, const char *name2, void *struct2,
	const char *name3, void *struct3)
{
	HybridObjPair pairs[3] = {{name1, struct1}, {name2, struct2}, {name3, struct3}};
	return HybridObjBuild(def, pairs, 3);
}

// Works with the current table, so the record must have been built since the last source or field
// was added. With no table it does nothing.
void HybridObjDestroyStruct(HybridObjDef *def, void *structptr)
{
	if (!def || !structptr || !def->table)
		return;
	StructDestroyVoid(def->table, structptr);
}

// Makes a table that outlives the definition, with the same layout, so it can describe and destroy
// records built from it. The caller frees it with HybridObjFreeTableCopy.
ParseTable *HybridObjCopyTable(HybridObjDef *def)
{
	if (!def)
		return NULL;
	buildTable(def);
	int rows = (int)def->fields.size() + 4;
	ParseTable *copy = (ParseTable *)calloc((size_t)rows, sizeof(ParseTable));
	for (int i = 0; i < rows; i++) {
		copy[i] = def->table[i];
		if (i == 0 && ParseTableRowIsHeader(copy, 0)) {
			copy[0].subtable = NULL; // the copy gets its own record when registered
			continue;
		}
		uint32_t code = TOK_GET_TYPE(copy[i].type);
		bool brace = !ParseTableRowIsHeader(copy, i) && (code == TOK_START || code == TOK_END);
		if (copy[i].name && !brace)
			copy[i].name = internName(copy[i].name);
		if (!ParseTableRowIsHeader(copy, i) && TokenHasFormatString(&def->table[i])) {
			const char *text = GetTPIFormatString(&def->table[i]);
			// Dropping the shared pointer before setting the text gives the copy its own format
			// string, so the two tables can be freed in either order.
			copy[i].formatString = NULL;
			if (text)
				SetTPIFormatString(&copy[i], text);
		}
	}
	return copy;
}

void HybridObjFreeTableCopy(ParseTable *table)
{
	if (table)
		freeTableRows(table);
}

// Frees the names, paths and generated table, but neither the source tables nor records already
// built. Those records need a table copy if they are to be destroyed later.
void HybridObjDestroy(HybridObjDef *def)
{
	if (!def)
		return;
	for (HybridField &f : def->fields)
		free(f.path);
	for (HybridSource &s : def->sources)
		free(s.name);
	dropTable(def);
	estrDestroy(&def->tableName);
	delete def;
}
