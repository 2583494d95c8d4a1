// SQL dumps of structs and their tables.
#include "textparsersql.h"

#include <string.h>

#include <vector>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "structfunctioncall.h"
#include "textparserarrays.h"
#include "textparsercallbacks.h"
#include "parsetabletext.h"
#include "timing.h"
#include "tokenstore.h"

// ---- reserved words ------------------------------------------------------------------------

static const char *const kReservedWords[] = {"ACCESSIBLE", "ADD", "ALL", "ALTER", "ANALYZE", "AND", "AS", "ASC",
	"ASENSITIVE", "BEFORE", "BETWEEN", "BIGINT", "BINARY", "BLOB", "BOTH", "BY", "CALL", "CASCADE", "CASE", "CHANGE",
	"CHAR", "CHARACTER", "CHECK", "COLLATE", "COLUMN", "CONDITION", "CONNECTION", "CONSTRAINT", "CONTINUE", "CONVERT",
	"CREATE", "CROSS", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATABASE",
	"DATABASES", "DAY_HOUR", "DAY_MICROSECOND", "DAY_MINUTE", "DAY_SECOND", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
	"DELAYED", "DELETE", "DESC", "DESCRIBE", "DETERMINISTIC", "DISTINCT", "DISTINCTROW", "DIV", "DOUBLE", "DROP",
	"DUAL", "EACH", "ELSE", "ELSEIF", "ENCLOSED", "ESCAPED", "EXISTS", "EXIT", "EXPLAIN", "FALSE", "FETCH", "FLOAT",
	"FLOAT4", "FLOAT8", "FOR", "FORCE", "FOREIGN", "FROM", "FULLTEXT", "GOTO", "GRANT", "GROUP", "HAVING",
	"HIGH_PRIORITY", "HOUR_MICROSECOND", "HOUR_MINUTE", "HOUR_SECOND", "IF", "IGNORE", "IN", "INDEX", "INFILE",
	"INNER", "INOUT", "INSENSITIVE", "INSERT", "INT", "INT1", "INT2", "INT3", "INT4", "INT8", "INTEGER", "INTERVAL",
	"INTO", "IS", "ITERATE", "JOIN", "KEY", "KEYS", "KILL", "LABEL", "LEADING", "LEAVE", "LEFT", "LIKE", "LIMIT",
	"LINEAR", "LINES", "LOAD", "LOCALTIME", "LOCALTIMESTAMP", "LOCK", "LONG", "LONGBLOB", "LONGTEXT", "LOOP",
	"LOW_PRIORITY", "MASTER_SSL_VERIFY_SERVER_CERT", "MATCH", "MEDIUMBLOB", "MEDIUMINT", "MEDIUMTEXT", "MIDDLEINT",
	"MINUTE_MICROSECOND", "MINUTE_SECOND", "MOD", "MODIFIES", "NATURAL", "NOT", "NO_WRITE_TO_BINLOG", "NULL",
	"NUMERIC", "ON", "OPTIMIZE", "OPTION", "OPTIONALLY", "OR", "ORDER", "OUT", "OUTER", "OUTFILE", "PRECISION",
	"PRIMARY", "PROCEDURE", "PURGE", "RANGE", "READ", "READS", "READ_ONLY", "READ_WRITE", "REAL", "REFERENCES",
	"REGEXP", "RELEASE", "RENAME", "REPEAT", "REPLACE", "REQUIRE", "RESTRICT", "RETURN", "REVOKE", "RIGHT", "RLIKE",
	"SCHEMA", "SCHEMAS", "SECOND_MICROSECOND", "SELECT", "SENSITIVE", "SEPARATOR", "SET", "SHOW", "SMALLINT",
	"SPATIAL", "SPECIFIC", "SQL", "SQLEXCEPTION", "SQLSTATE", "SQLWARNING", "SQL_BIG_RESULT", "SQL_CALC_FOUND_ROWS",
	"SQL_SMALL_RESULT", "SSL", "STARTING", "STRAIGHT_JOIN", "TABLE", "TERMINATED", "THEN", "TINYBLOB", "TINYINT",
	"TINYTEXT", "TO", "TRAILING", "TRIGGER", "TRUE", "UNDO", "UNION", "UNIQUE", "UNLOCK", "UNSIGNED", "UPDATE",
	"UPGRADE", "USAGE", "USE", "USING", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP", "VALUES", "VARBINARY", "VARCHAR",
	"VARCHARACTER", "VARYING", "WHEN", "WHERE", "WHILE", "WITH", "WRITE", "XOR", "YEAR_MONTH"};
// The count is pinned, so adding or removing a word stops the build until the number is changed
// with it.
static_assert(sizeof(kReservedWords) / sizeof(kReservedWords[0]) == 227, "227 reserved words");

static StashTable reservedWords(void)
{
	// Built on the first call and kept for the whole run. The words are string literals, so the
	// pointers put in the table stay valid.
	static StashTable table = [] {
		StashTable t = stashTableCreateWithStringKeys(456, StashDefault);
		for (const char *w : kReservedWords)
			stashAddPointer(t, w, (void *)w, false);
		return t;
	}();
	return table;
}

bool SQLIsReservedWord(const char *name)
{
	if (!name)
		return false;
	char upper[32];
	size_t n = strlen(name);
	// The longest reserved word has 29 characters, so a longer name cannot match. The same bound
	// keeps the copy and its terminator inside upper.
	if (n >= sizeof(upper) - 2 || n > strlen("MASTER_SSL_VERIFY_SERVER_CERT"))
		return false;
	// Runs up to and including the terminator. Only a to z are changed, whatever the locale,
	// because the table holds upper-case keys: "select" is looked up as "SELECT".
	for (size_t i = 0; i <= n; i++)
		upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? (char)(name[i] - 'a' + 'A') : name[i];
	void *found;
	return stashFindPointer(reservedWords(), upper, &found);
}

// ---- texts ---------------------------------------------------------------------------------

void SQLAppendLiteral(char **out, const char *text, size_t length)
{
	// Goes by length and not by a terminator, so a NUL inside the text is kept as a backslash and
	// 0. The text it's becomes 'it\'s', and a zero length gives ''.
	estrConcatChar(out, '\'', 1);
	for (size_t i = 0; i < length; i++) {
		char c = text[i];
		switch (c) {
		case '\\': estrAppend2(out, "\\\\"); break;
		case '\'': estrAppend2(out, "\\'"); break;
		case '\0': estrAppend2(out, "\\0"); break;
		case '\r': estrAppend2(out, "\\r"); break;
		case '\n': estrAppend2(out, "\\n"); break;
		case '\x1a': estrAppend2(out, "\\Z"); break;
		default: estrConcatChar(out, c, 1); break;
		}
	}
	estrConcatChar(out, '\'', 1);
}

// Null and empty text both come out as ''. A caller that wants to leave an empty value out has to
// test for it first, as the row writer does.
static void appendLiteral(char **out, const char *text)
{
	SQLAppendLiteral(out, text ? text : "", text ? strlen(text) : 0);
}

static bool isPlainWord(const char *s)
{
	if (!s || !*s)
		return false;
	for (; *s; s++)
		if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9') || *s == '_'))
			return false;
	return true;
}

// An identifier as it stands when it is a plain word, else in backticks.
static void appendIdent(char **out, const char *prefix, const char *name)
{
	// Prefix and name are joined before the test, so both end up inside one pair of backticks when
	// the name has, say, a space in it.
	char *whole = nullptr;
	estrPrintf(&whole, "%s%s", prefix, name ? name : "");
	if (isPlainWord(whole)) {
		estrAppend2(out, whole);
	} else {
		estrConcatChar(out, '`', 1);
		for (const char *p = whole; *p; p++) {
			if (*p == '`')
				estrConcatChar(out, '`', 1);
			// Identifiers are also written into "--" comment lines, where a line break would end
			// the comment and turn the rest into SQL. Breaks therefore become spaces.
			estrConcatChar(out, (*p == '\n' || *p == '\r') ? ' ' : *p, 1);
		}
		estrConcatChar(out, '`', 1);
	}
	estrDestroy(&whole);
}

// An identifier always in backticks, backticks doubled.
static void appendQuotedIdent(char **out, const char *prefix, const char *name)
{
	estrConcatChar(out, '`', 1);
	for (const char *p = prefix; *p; p++)
		estrConcatChar(out, *p, 1);
	for (const char *p = name ? name : ""; *p; p++) {
		if (*p == '`')
			estrConcatChar(out, '`', 1);
		estrConcatChar(out, *p, 1);
	}
	estrConcatChar(out, '`', 1);
}

// The whole name has to match a reserved word: "order" becomes tp_order while "orders" stays.
// Schema and rows both name their ordinary columns through here, which keeps the two in step.
static void appendColumnName(char **out, const char *name)
{
	appendIdent(out, SQLIsReservedWord(name) ? "tp_" : "", name);
}

// Accepts an optional sign, digits with at most one dot, and an optional whole exponent. "-1.5e3",
// ".5" and "5." pass; ".", "1e", "0x10" and "1.2.3" do not, and end up quoted.
static bool isNumberText(const char *s)
{
	if (!s || !*s)
		return false;
	if (*s == '-' || *s == '+')
		s++;
	bool digits = false, dot = false;
	for (; *s && *s != 'e' && *s != 'E'; s++) {
		if (*s >= '0' && *s <= '9')
			digits = true;
		else if (*s == '.' && !dot)
			dot = true;
		else
			return false;
	}
	if (!digits)
		return false;
	if (*s) {
		s++;
		if (*s == '-' || *s == '+')
			s++;
		if (!*s)
			return false;
		for (; *s; s++)
			if (*s < '0' || *s > '9')
				return false;
	}
	return true;
}

// A value bare when it is a number, else as a literal.
static void appendValue(char **out, const char *text)
{
	if (isNumberText(text))
		estrAppend2(out, text);
	else
		appendLiteral(out, text);
}

// ---- schema --------------------------------------------------------------------------------

static bool numericType(uint32_t code)
{
	switch (code) {
	case TOK_U8_X:
	case TOK_INT16_X:
	case TOK_INT_X:
	case TOK_INT64_X:
	case TOK_F32_X:
	case TOK_BOOLFLAG_X:
	case TOK_LINENUM_X:
	case TOK_BOOL_X:
	case TOK_BIT:
		return true;
	default:
		return false;
	}
}

// Works in two passes: the tokens are first gathered into type, key, length, default and
// reference, then the line is written. Nothing is appended before the SQL type is known, so a
// return of 0 leaves *out as it was.
uint64_t ParseInfoColumnsWriteSQL(char **out, ParseInfoColumn *column)
{
	const char *name = "";
	const char *defaultText = nullptr;
	const char *refPrefix = nullptr, *refKey = nullptr, *refName = nullptr;
	uint64_t type = 0;
	bool key = false, haveType = false;
	int length = 0;
	for (int t = 0; t < eaSize(&column->tokens); t++) {
		const StructFunctionCall *token = column->tokens[t];
		const char *word = token->name;
		const char *value = ParseInfoTokenValue(token);
		if (!word) {
			Errorf(1, __FILE__, __LINE__, "Invalid format encountered in ParseInfoColumnsWriteSQL");
			continue;
		}
		uint64_t parsed = 0;
		if (!fast_stricmp(word, "IGNORE") || !fast_stricmp(word, "REDUNDANTNAME"))
			return 0;
		if (!fast_stricmp(word, "NAME")) {
			if (!value)
				Errorf(1, __FILE__, __LINE__, "Name not given parameter in %s", "ParseInfoColumnsWriteSQL");
			else
				name = value;
		} else if (!fast_stricmp(word, "KEY")) {
			// The flag also goes into the returned type word, from which the schema writer learns
			// that the table has a primary key of its own.
			key = true;
			type |= TOK_KEY;
		} else if (!fast_stricmp(word, "MINBITS") || !fast_stricmp(word, "NUM_ELEMENTS") ||
			!fast_stricmp(word, "STRING_LENGTH") || !fast_stricmp(word, "SIZE")) {
			// These four options share one length, and the last one given wins. Only the VARCHAR
			// of strings and multivals uses it; text that atoi reads as 0 falls back to the
			// default width.
			if (!value)
				Errorf(1, __FILE__, __LINE__, "No param given to option %s in %s", word, "ParseInfoColumnsWriteSQL");
			else
				length = atoi(value);
		} else if (!fast_stricmp(word, "DEFAULT") || !fast_stricmp(word, "DEFAULT_STRING")) {
			if (!value)
				Errorf(1, __FILE__, __LINE__, "No param given to option %s in %s", word, "ParseInfoColumnsWriteSQL");
			else
				defaultText = value;
		} else if (!fast_stricmp(word, "DICTIONARYNAME") || !fast_stricmp(word, "STATICDEFINELIST") ||
			!fast_stricmp(word, "SUBTABLE")) {
			if (!value) {
				Errorf(1, __FILE__, __LINE__, "No param given to option %s in %s", word, "ParseInfoColumnsWriteSQL");
				continue;
			}
			// The prefix is set only along with a non-null name. The foreign key part below tests
			// the prefix alone and relies on this.
			refName = value;
			if (!fast_stricmp(word, "DICTIONARYNAME"))
				refPrefix = "dc_", refKey = "dict_id";
			else if (!fast_stricmp(word, "STATICDEFINELIST"))
				refPrefix = "sd_", refKey = "def_key";
			else
				refPrefix = "pt_", refKey = "struct_id";
		} else if (!haveType && ParseTableTypeFromKeyword(word, &parsed)) {
			// The first type keyword settles the type. Words after it are tried only as flags,
			// which are or-ed into the same word.
			type |= parsed;
			haveType = true;
		} else if ((parsed = ParseTableFlagFromName(word)) != 0) {
			type |= parsed;
		}
	}
	uint32_t code = TOK_GET_TYPE(type);
	if (code == TOK_BIT)
		code = TOK_U8_X;
	char *sqlType = nullptr;
	switch (code) {
	case TOK_U8_X: estrCopy2(&sqlType, "TINYINT UNSIGNED "); break;
	case TOK_INT16_X:
	case TOK_BOOLFLAG_X: estrCopy2(&sqlType, "SMALLINT "); break;
	case TOK_INT_X:
	case TOK_LINENUM_X:
	case TOK_REFERENCE_X:
	case TOK_STRUCT_X: estrCopy2(&sqlType, "INT "); break;
	case TOK_INT64_X: estrCopy2(&sqlType, "BIGINT "); break;
	case TOK_F32_X: estrCopy2(&sqlType, "FLOAT "); break;
	case TOK_STRING_X:
	case TOK_MULTIVAL_X:
		// An explicit length wins, then 255 for a key and 767 for other columns. STRING_LENGTH 64
		// gives VARCHAR(64), with or without a key.
		estrPrintf(&sqlType, "VARCHAR(%d) CHARACTER SET utf8 ", length ? length : (key ? 255 : 767));
		break;
	case TOK_CURRENTFILE_X:
	case TOK_FILENAME_X: estrPrintf(&sqlType, "VARCHAR(%d) ", 260); break;
	case TOK_TIMESTAMP_X: estrCopy2(&sqlType, "TIMESTAMP "); break;
	case TOK_BOOL_X: estrCopy2(&sqlType, "BIT(1) "); break;
	case TOK_QUATPYR_X:
	case TOK_MATPYR_X:
	case TOK_FUNCTIONCALL_X:
	case TOK_POLYMORPH_X:
	// These types get no column and are dropped silently, whereas an unknown type below is
	// reported. No type text has been allocated yet on either path.
	case TOK_STASHTABLE_X: return 0;
	default:
		Errorf(1, __FILE__, __LINE__, "SQL Dump could not identify type field: %I64d for field %s", (int64_t)code, name);
		printf_timed("SQL Dump could not identify type field: %I64d for field %s", (int64_t)code, name);
		return 0;
	}
	estrAppend2(out, "    ");
	// The leading "--" turns the whole line into an SQL comment: arrays and sub-structs stay
	// visible to a reader but define no column. The caller must not count such lines when it
	// places commas.
	if ((type & TOK_EARRAY) || code == TOK_STRUCT_X)
		estrAppend2(out, "-- EArray ");
	// A key column gives up its own name, since the row writer assigns every identifier to
	// struct_id.
	if (key)
		estrAppend2(out, "struct_id");
	else
		appendColumnName(out, name);
	estrAppend2(out, " ");
	estrAppend2(out, sqlType);
	estrDestroy(&sqlType);
	if (defaultText) {
		estrAppend2(out, "DEFAULT ");
		if (numericType(code))
			appendValue(out, defaultText);
		else
			appendLiteral(out, defaultText);
		estrAppend2(out, " ");
	}
	if (key)
		estrAppend2(out, "PRIMARY KEY ");
	if (refPrefix) {
		char *ref = nullptr;
		estrCopy2(&ref, refName);
		// Dots are replaced just as writeEnumSchema does for its table names, so a reference to
		// Color.Kind points at sd_Color_Kind.
		for (char *p = ref; *p; p++)
			if (*p == '.')
				*p = '_';
		// The separator of a column that carries a foreign key comment comes
		// before the comment (a comment would swallow it).
		estrAppend2(out, "\x01");
		estrAppend2(out, "\n    --  FOREIGN KEY (");
		appendIdent(out, "", key ? "struct_id" : name);
		estrAppend2(out, ") REFERENCES ");
		appendIdent(out, refPrefix, ref);
		estrAppend2(out, " (");
		estrAppend2(out, refKey);
		estrAppend2(out, ") ");
		estrDestroy(&ref);
	}
	return type | code;
}

static void writeEnumSchema(char **out, const ParseInfoStaticDefine *desc)
{
	char *t = nullptr;
	// Works on a copy, because the dots are overwritten in place and the description's own name
	// has to stay intact.
	estrCopy2(&t, desc->name);
	for (char *p = t; *p; p++)
		if (*p == '.')
			*p = '_';
	estrAppend2(out, "DROP TABLE IF EXISTS ");
	appendQuotedIdent(out, "sd_", t);
	estrAppend2(out, ";\nCREATE TABLE ");
	appendQuotedIdent(out, "sd_", t);
	estrAppend2(out, " (\n");
	bool isInt = desc->Type == 1;
	if (isInt)
		estrAppend2(out, "    def_key INT,\n");
	else
		estrConcatf(out, "    def_key VARCHAR(%d) KEY,\n", 767);
	estrConcatf(out, "    def_val VARCHAR(%d),\nPRIMARY KEY(def_key)\n); \n\n", 767);
	// def_key is the primary key, so two names with one value would make the INSERT fail. The
	// first name wins: with Red and Crimson both 2, only Red is written.
	std::vector<const char *> seen;
	int written = 0;
	for (int i = 0; i < eaSize(&desc->Define); i++) {
		const ParseInfoDefinePair *pair = desc->Define[i];
		bool dup = false;
		for (const char *v : seen)
			dup = dup || !strcmp(v, pair->value);
		if (dup)
			continue;
		seen.push_back(pair->value);
		// The INSERT head waits for the first pair, and later rows put their comma in front. No
		// trailing comma can arise, however many duplicates are skipped.
		if (!written) {
			estrAppend2(out, "  INSERT INTO ");
			appendIdent(out, "sd_", t);
			estrAppend2(out, " (def_key, def_val)\n    VALUES ");
		}
		estrAppend2(out, written ? "," : "");
		estrAppend2(out, "\n      (");
		// Key and value change places here: the pair Red with value 2 becomes the row (2, 'Red'),
		// so that a stored number can be looked up to find its name.
		if (isInt)
			appendValue(out, pair->value);
		else
			appendLiteral(out, pair->value);
		estrAppend2(out, ", ");
		appendLiteral(out, pair->key);
		estrAppend2(out, ")");
		written++;
	}
	// A list without pairs gets no INSERT (an empty VALUES list is no statement).
	if (written)
		estrAppend2(out, ";\n\n");
	estrDestroy(&t);
}

bool ParseTableWriteSQLSchema(char **out, ParseTable *table, const char *name)
{
	(void)name; // the description names every table by its own header name
	ParseInfoDescriptor d = {};
	if (!ParseTableToDescriptor(table, &d, name, PARSEINFO_FOR_SQL)) {
		// Cleared on failure too, as the description may already be partly filled.
		ParseInfoDescriptorClear(&d);
		return false;
	}
	for (int i = 0; i < eaSize(&d.StaticDefineList); i++)
		writeEnumSchema(out, d.StaticDefineList[i]);
	// Dropped and created anew with each schema, so running a second schema dump on the same
	// database also removes the links stored so far.
	estrAppend2(out, "DROP TABLE IF EXISTS PivotTable;\nCREATE TABLE IF NOT EXISTS PivotTable (\n  parent_id BIGINT,\n"
					 "  child_id BIGINT,\n  parent_table VARCHAR(256),\n  child_table VARCHAR(256),\n"
					 "  child_field VARCHAR(256)\n) ENGINE MyISAM;\n\n");
	for (int i = 0; i < eaSize(&d.ParseInfo); i++) {
		ParseInfoTable *t = d.ParseInfo[i];
		struct Def {
			char *text;
			bool real;
		};
		// One slot per column, all starting with a null text. A slot that stays null marks a
		// column left out, and the loops below skip it.
		std::vector<Def> defs((size_t)eaSize(&t->Column));
		bool hasKey = false;
		// Last column first, as the definitions are put in front of each other.
		for (int c = eaSize(&t->Column) - 1; c >= 0; c--) {
			char *text = nullptr;
			estrCreate(&text);
			uint64_t type = ParseInfoColumnsWriteSQL(&text, t->Column[c]);
			if (!type) {
				estrDestroy(&text);
				continue;
			}
			hasKey = hasKey || (type & TOK_KEY);
			// Array and struct lines are SQL comments, so they do not count as real definitions
			// when commas are placed.
			defs[(size_t)c] = {text, !(type & TOK_EARRAY) && TOK_GET_TYPE(type) != TOK_STRUCT_X};
		}
		char *body = nullptr;
		estrCreate(&body);
		bool realAfter = false;
		// A line needs a comma only if it is real and another real line follows, hence the walk
		// from the end. For a real column, an array and a real column, only the first gets one.
		std::vector<bool> comma(defs.size(), false);
		for (size_t c = defs.size(); c-- > 0;) {
			if (!defs[c].text)
				continue;
			comma[c] = defs[c].real && realAfter;
			realAfter = realAfter || defs[c].real;
		}
		// A table without a key gets a struct_id of its own as the first line, which gives the
		// rows something to assign their counter number to. Its comma depends on whether any real
		// column follows.
		if (!hasKey)
			estrConcatf(&body, "    struct_id BIGINT PRIMARY KEY%s\n", realAfter ? "," : "");
		for (size_t c = 0; c < defs.size(); c++) {
			if (!defs[c].text)
				continue;
			const char *text = defs[c].text;
			// The byte 1 marks where the column ends and its foreign key comment begins. It is cut
			// out here, and the comma, if one is due, takes its place.
			const char *mark = strchr(text, '\x01');
			if (mark) {
				estrConcat(&body, text, (uint32_t)(mark - text));
				if (comma[c])
					estrAppend2(&body, ",");
				estrAppend2(&body, mark + 1);
			} else {
				estrAppend2(&body, text);
				if (comma[c])
					estrAppend2(&body, ",");
			}
			estrAppend2(&body, "\n");
			estrDestroy(&defs[c].text);
		}
		estrAppend2(out, "DROP TABLE IF EXISTS ");
		appendQuotedIdent(out, "pt_", t->name);
		estrAppend2(out, ";\nCREATE TABLE ");
		appendQuotedIdent(out, "pt_", t->name);
		estrAppend2(out, " (\n");
		estrAppend2(out, body);
		estrAppend2(out, ") ENGINE MyISAM;\n\n");
		estrDestroy(&body);
	}
	ParseInfoDescriptorClear(&d);
	return true;
}

// ---- rows ----------------------------------------------------------------------------------

// A non-zero whole number (a counter identifier has a leading space).
static bool numericId(const char *id)
{
	// Stricter than isNumberText: "17", "-7" and " 12" pass, while "0", "00", "1.5" and empty text
	// fail. Zero is refused so that a struct with an unset key draws a counter number instead.
	if (!id)
		return false;
	while (*id == ' ')
		id++;
	if (*id == '-')
		id++;
	if (!*id)
		return false;
	bool nonZero = false;
	for (const char *p = id; *p; p++) {
		if (*p < '0' || *p > '9')
			return false;
		nonZero = nonZero || *p != '0';
	}
	return nonZero;
}

static void writePivot(char **out, const char *parentId, const char *childId, ParseTable *parent, ParseTable *child,
	const char *column)
{
	// Both identifiers go in bare, into BIGINT columns, so the caller has to pass them through
	// numericId first. The table names carry the same pt_ prefix as in the schema.
	estrConcatf(out, "INSERT INTO PivotTable VALUES (%s, %s, ", parentId, childId);
	char *name = nullptr;
	estrPrintf(&name, "pt_%s", ParserGetTableName(parent) ? ParserGetTableName(parent) : "");
	appendLiteral(out, name);
	estrAppend2(out, ", ");
	estrPrintf(&name, "pt_%s", ParserGetTableName(child) ? ParserGetTableName(child) : "");
	appendLiteral(out, name);
	estrAppend2(out, ", ");
	appendLiteral(out, column);
	estrAppend2(out, ");\n");
	estrDestroy(&name);
}

// Strings are fetched raw and always quoted. Through appendValue, a string holding 42 would be
// written as a number.
static bool stringType(uint32_t code)
{
	return code == TOK_STRING_X || code == TOK_FILENAME_X || code == TOK_CURRENTFILE_X;
}

char *ParserWriteStructSQL_dbg(char **out, ParseTable *table, const void *structptr, uint64_t *idCounter, int flags,
	const char *file, int line)
{
	if (!table || !structptr || !idCounter)
		return nullptr;
	// The struct's own statement is built aside while the recursion appends to *out directly. The
	// statements of children and their pivot rows therefore come before the parent's INSERT.
	char *stmt = nullptr;
	estrCreate(&stmt);
	estrAppend2(&stmt, "INSERT INTO ");
	appendIdent(&stmt, "pt_", ParserGetTableName(table));
	estrAppend2(&stmt, " SET\n");
	char *id = nullptr;
	estrCreate_dbg(&id, file, line);
	int keyColumn = ParserGetTableKeyColumn(table);
	bool numeric = true;
	if ((flags & SQLFLAG_COUNTER_ID) || keyColumn < 0) {
		// Incremented before use, so a counter starting at 0 hands out 1 first. The leading space
		// stays in the identifier text.
		estrPrintf(&id, " %I64u", ++*idCounter);
	} else {
		uint32_t code = TOK_GET_TYPE(table[keyColumn].type);
		int err = 1;
		// A string key becomes a quoted identifier and rules out pivot rows, whose id columns are
		// numeric. An empty string leaves the identifier empty, and struct_id is then not
		// assigned.
		if (stringType(code)) {
			const char *text = TokenStoreGetString(table, keyColumn, structptr, 0, &err);
			if (text && text[0])
				appendLiteral(&id, text);
			numeric = false;
		} else {
			char *text = nullptr;
			TokenWriteText(table, keyColumn, structptr, &text, 0);
			// A key of 17 is used as it is. Zero, an empty text or a fraction such as 1.5 takes
			// the next counter number, and any other text is quoted and ends pivot linking for
			// this struct.
			if (numericId(text)) {
				estrCopy2(&id, text);
			} else if (isNumberText(text) || !text || !text[0]) {
				estrPrintf(&id, " %I64u", ++*idCounter);
			} else {
				appendLiteral(&id, text);
				numeric = false;
			}
			estrDestroy(&text);
		}
	}
	bool first = true;
	if (estrLength(&id)) {
		estrConcatf(&stmt, "  struct_id=%s", id);
		first = false;
	}
	int assigned = 0;
	for (int c = 0; !ParseTableRowIsTerminator(&table[c]); c++) {
		uint64_t type = table[c].type;
		// Only persisted columns are written. The key is passed over because struct_id has been
		// dealt with above.
		if (!(type & TOK_PERSIST) || (type & (TOK_REDUNDANTNAME | TOK_USEDFIELD | TOK_UNOWNED | TOK_KEY)) ||
			ParseTableRowIsHeader(table, c))
			continue;
		uint32_t code = TOK_GET_TYPE(type);
		if (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) {
			if (code == TOK_POLYMORPH_X || ((type & TOK_FIXED_ARRAY)))
				continue; // the concrete table of a polymorph element is not known here
			bool array = (type & TOK_EARRAY) != 0;
			int err = 1;
			// A single sub-struct is treated as a list of one, so both forms share the loop. Null
			// elements are skipped.
			int n = array ? TokenStoreGetNumElems(table, c, structptr, &err) : 1;
			ParseTable *sub = (ParseTable *)table[c].subtable;
			for (int k = 0; k < n && sub; k++) {
				void *child = TokenStoreGetPointer(table, c, structptr, k, &err);
				if (!child)
					continue;
				// Children always take their number from the shared counter, even if their table
				// has a key, so no two of them in a tree get the same number. The flag is handed
				// on to all deeper levels.
				char *childId = ParserWriteStructSQL_dbg(out, sub, child, idCounter, flags | SQLFLAG_COUNTER_ID, file,
					line);
				// A link is written only if the child produced a statement and both identifiers
				// are whole numbers.
				if (childId && numeric && numericId(id) && numericId(childId))
					writePivot(out, id, childId, table, sub, table[c].name);
				estrDestroy(&childId);
			}
			continue;
		}
		if (type & (TOK_EARRAY | TOK_FIXED_ARRAY))
			continue;
		char *value = nullptr;
		estrCreate(&value);
		if (stringType(code)) {
			int err = 1;
			const char *text = TokenStoreGetString(table, c, structptr, 0, &err);
			if (text && text[0])
				appendLiteral(&value, text);
		} else {
			char *text = nullptr;
			TokenWriteText(table, c, structptr, &text, 0);
			if (text && text[0])
				appendValue(&value, text);
			estrDestroy(&text);
		}
		// An empty value is left out of the SET list, so the column falls back to the default
		// given in the schema.
		if (estrLength(&value)) {
			if (!first)
				estrAppend2(&stmt, ",\n");
			first = false;
			estrAppend2(&stmt, "  ");
			appendColumnName(&stmt, table[c].name);
			estrAppend2(&stmt, "=");
			estrAppend2(&stmt, value);
			assigned++;
		}
		estrDestroy(&value);
	}
	// struct_id alone does not count as content: a struct without any written column yields no
	// INSERT. A counter number drawn for it is not handed out again.
	if (!assigned) {
		estrDestroy(&stmt);
		estrDestroy(&id);
		return nullptr;
	}
	estrConcatf(out, "%s;\n\n", stmt);
	estrDestroy(&stmt);
	return id;
}
