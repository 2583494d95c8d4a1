// Object paths (minimal: see objPath.h).
#include "objPath.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "stringutil.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "ReferenceSystem.h"
#include "memorypool.h"
#include "objPath_h_ast.h"

bool objGetKeyEString(struct ParseTable *tpi, const void *structptr, char **out)
{
	int column = tpi ? ParserGetTableKeyColumn(tpi) : -1;
	if (column < 0 || !structptr)
		return false;
	return FieldWriteText_dbg(tpi, column, structptr, 0, out, 16, __FILE__, __LINE__) > 0;
}

bool objGetEscapedKeyEString(struct ParseTable *tpi, const void *structptr, char **out)
{
	char *key = NULL;
	bool ok = objGetKeyEString(tpi, structptr, &key) && estrLength(&key);
	if (ok) {
		if (isDevelopmentMode() && strpbrk(key, "\"\\\n"))
			ErrorOrAlert("BAD_ESCAPING_KEY", __FILE__, __LINE__,
				"Escaping %s to act as a key for %s. It contains characters that would need to be escaped.", key,
				ParserGetTableName(tpi));
		estrAppendEscaped(out, key);
	}
	estrDestroy(&key);
	return ok;
}

bool objGetKeyString(struct ParseTable *tpi, const void *structptr, char *buffer, int length)
{
	if (!buffer || length <= 0)
		return false;
	buffer[0] = 0;
	char *key = NULL;
	bool ok = objGetKeyEString(tpi, structptr, &key);
	if (ok) {
		size_t n = estrLength(&key);
		if (n > (size_t)length - 1)
			n = (size_t)length - 1;
		memcpy(buffer, key, n);
		buffer[n] = 0;
	}
	estrDestroy(&key);
	return ok;
}

bool objGetKeyInt(struct ParseTable *tpi, const void *structptr, int *out)
{
	char key[301];
	if (out)
		*out = 0;
	if (!objGetKeyString(tpi, structptr, key, sizeof(key)))
		return false;
	if (out)
		*out = fast_atoi(key);
	return true;
}

bool objPathResolveFieldEx(const char *path, struct ParseTable *table, void *structptr, struct ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, uint32_t flags, char **errorText)
{
	int column = -2;
	if (!ParserResolvePath(path, table, structptr, tableOut, &column, structOut, indexOut, NULL, errorText, NULL, NULL,
			flags))
		return false;
	if (columnOut)
		*columnOut = column;
	return column >= -1;
}

bool objPathResolveField(const char *path, struct ParseTable *table, void *structptr, struct ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, uint32_t flags)
{
	return objPathResolveFieldEx(path, table, structptr, tableOut, columnOut, structOut, indexOut, flags, NULL);
}

// ---- Named queries ---------------------------------------------------------------

MP_DEFINE(NamedPathQueryAndResult);

void objPathInitQueryPool(void)
{
	MP_CREATE(NamedPathQueryAndResult, 256);
	ParserSetTableMemPool(parse_NamedPathQueryAndResult, &memPoolNamedPathQueryAndResult);
}
AUTO_RUN(objPathInitQueryPool, 160);

void objPathRegisterNamedQueries(void)
{
	RefSystem_RegisterDictionary("NamedPathQuery", 0, parse_NamedPathQuery, 1, 0, nullptr, __FILE__, __LINE__);
}
AUTO_RUN(objPathRegisterNamedQueries, 660);

NamedPathQuery *objPathFindNamedQuery(const char *name)
{
	return name ? (NamedPathQuery *)RefSystem_ReferentFromString("NamedPathQuery", name) : nullptr;
}

bool objPathGetEString(const char *path, struct ParseTable *table, void *structptr, char **out, char **errorText)
{
	ParseTable *fieldTable = NULL;
	void *fieldStruct = NULL;
	int column = -1, index = 0;
	if (!objPathResolveFieldEx(path, table, structptr, &fieldTable, &column, &fieldStruct, &index, 0, errorText) ||
		column < 0 || !fieldTable || !fieldStruct)
		return false;
	estrClear(out);
	return FieldWriteText(fieldTable, column, fieldStruct, index, out, 0) != 0;
}

// ---- Path operations -----------------------------------------------------------

namespace {

enum PathOpKind { PATHOP_SET = 1, PATHOP_CREATE = 11, PATHOP_DESTROY = 12 };

struct PathOp {
	int kind;
	std::string path;
	std::string value;
	std::string line;
};

bool isSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string trimmed(const char *start, const char *end)
{
	while (start < end && isSpace(*start))
		start++;
	while (end > start && isSpace(end[-1]))
		end--;
	return std::string(start, (size_t)(end - start));
}

std::string withDot(const std::string &path)
{
	return (!path.empty() && path[0] == '.') ? path : "." + path;
}

// One line into op; false when it is malformed (or an operator other than
// "=" is used: no expressions here).
bool parseSetLine(const std::string &text, PathOp *op)
{
	size_t i = 0;
	bool quoted = false;
	while (i < text.size() && (quoted || !isSpace(text[i]))) {
		if (text[i] == '"')
			quoted = !quoted;
		i++;
	}
	if (i == 0 || i >= text.size())
		return false;
	op->path = withDot(text.substr(0, i));
	while (i < text.size() && isSpace(text[i]))
		i++;
	size_t opStart = i;
	while (i < text.size() && text[i] != ' ')
		i++;
	std::string oper = text.substr(opStart, i - opStart);
	if (oper.empty() || oper[0] != '=' || i >= text.size())
		return false;
	while (i < text.size() && isSpace(text[i]))
		i++;
	std::string value = text.substr(i);
	if (value.empty())
		return false;
	if (value.size() >= 2 && value[0] == '"' && value.back() == '"') {
		std::string inner = value.substr(1, value.size() - 2);
		std::vector<char> buffer(inner.size() + 1);
		strUnescapeToBuffer(inner.c_str(), (int)inner.size(), buffer.data(), (int)buffer.size(), 1);
		op->value = buffer.data();
	} else {
		op->value = value;
	}
	return true;
}

bool parseOperations(const char *text, std::vector<PathOp> *ops)
{
	const char *p = text;
	while (*p) {
		while (*p && isSpace(*p))
			p++;
		if (!*p)
			break;
		const char *end = strchr(p, '\n');
		if (!end)
			end = p + strlen(p);
		std::string line = trimmed(p, end);
		p = end;
		PathOp op;
		op.line = line;
		size_t space = line.find(' ');
		std::string rest = space == std::string::npos ? std::string() : trimmed(line.c_str() + space, line.c_str() + line.size());
		bool ok = true;
		if (fast_strnicmp(line.c_str(), "set", 3) == 0) {
			op.kind = PATHOP_SET;
			ok = space != std::string::npos && parseSetLine(rest, &op);
		} else if (fast_strnicmp(line.c_str(), "create", 6) == 0 || fast_strnicmp(line.c_str(), "destroy", 7) == 0) {
			op.kind = (line[0] == 'c' || line[0] == 'C') ? PATHOP_CREATE : PATHOP_DESTROY;
			ok = space != std::string::npos && !rest.empty();
			op.path = withDot(rest);
		} else {
			continue;
		}
		if (!ok) {
			if (!isProductionMode())
				Errorf(1, __FILE__, __LINE__,
					"Failure to parse path operation: %s. Your schema files need to be regenerated, your manual transaction has an error, your data defined enum is not a dependency of AUTO_STARTUP(Schemas), or there is an error in the object system",
					line.c_str());
			return false;
		}
		ops->push_back(op);
	}
	return true;
}

bool executeOperation(ParseTable *table, void *structptr, const PathOp &op)
{
	ParseTable *fieldTable = NULL;
	void *fieldStruct = NULL;
	int column = -2, index = -1;
	uint32_t flags = PATHFLAG_LOCAL | (op.kind == PATHOP_CREATE ? PATHFLAG_CREATE : 0);
	if (!ParserResolvePath(op.path.c_str(), table, structptr, &fieldTable, &column, &fieldStruct, &index, NULL, NULL,
			NULL, NULL, flags) ||
		!fieldTable) {
		if (!isProductionMode())
			Errorf(1, __FILE__, __LINE__,
				"Failure to resolve path %s. Your schema files need to be regenerated, your manual transaction has an error, your data defined enum is not a dependency of AUTO_STARTUP(Schemas), or there is an error in the object system",
				op.path.c_str());
		return false;
	}
	bool ok = false;
	if (op.kind == PATHOP_SET) {
		ok = column >= 0 && fieldStruct &&
			FieldReadText(fieldTable, column, fieldStruct, index < 0 ? 0 : index, op.value.c_str()) > 0;
	} else if (op.kind == PATHOP_CREATE) {
		ok = true;
		if (column >= 0 && fieldStruct) {
			ParseTable *row = &fieldTable[column];
			bool single = !(row->type & (TOK_EARRAY | TOK_FIXED_ARRAY)) && (row->type & TOK_INDIRECT);
			if (TOK_GET_TYPE(row->type) == TOK_STRUCT_X && single && row->subtable) {
				void **slot = (void **)((char *)fieldStruct + row->storeoffset);
				if (!*slot)
					*slot = StructCreate_dbg((ParseTable *)row->subtable, NULL, __FILE__, __LINE__);
			}
		}
	}
	if (!ok && !isProductionMode())
		Errorf(1, __FILE__, __LINE__,
			"Failure to execute path operation: %d %s %s. Your schema files need to be regenerated, your manual transaction has an error, your data defined enum is not a dependency of AUTO_STARTUP(Schemas), or there is an error in the object system",
			op.kind, op.path.c_str(), op.value.c_str());
	return ok;
}

} // namespace

bool objPathParseAndApplyOperations(struct ParseTable *table, void *structptr, const char *text)
{
	if (!table || !structptr || !text)
		return false;
	std::vector<PathOp> ops;
	bool parsed = parseOperations(text, &ops);
	// Creates before sets, each kind in written order.
	std::stable_sort(ops.begin(), ops.end(), [](const PathOp &a, const PathOp &b) {
		auto rank = [](int kind) { return kind == PATHOP_DESTROY ? 0 : kind == PATHOP_CREATE ? 1 : 2; };
		return rank(a.kind) < rank(b.kind);
	});
	bool applied = true;
	for (const PathOp &op : ops) {
		if (!executeOperation(table, structptr, op)) {
			applied = false;
			break;
		}
	}
	return parsed && applied;
}

bool objPathSetFromString(const char *path, struct ParseTable *table, void *structptr, const char *value)
{
	if (!path || !table || !structptr || !value)
		return false;
	ParseTable *fieldTable = NULL;
	void *fieldStruct = NULL;
	int column = -1, index = -1;
	if (!ParserResolvePath(path, table, structptr, &fieldTable, &column, &fieldStruct, &index, NULL, NULL, NULL, NULL,
			PATHFLAG_LOCAL) ||
		!fieldTable || column < 0 || !fieldStruct)
		return false;
	return FieldReadText(fieldTable, column, fieldStruct, index < 0 ? 0 : index, value) > 0;
}
