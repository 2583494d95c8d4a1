/*
 * Writes structs as indented text, driven by the rows of their field tables, and wraps that writer
 * for strings, plain files, gzip files and archive entries. The entry points all end in one
 * routine that puts struct params on the current line, then the start token, the body fields and
 * the end token, while sub-structs are handed to field writers one level deeper. It writes first
 * and takes back what proves unnecessary, so the output must be able to report and restore its
 * position. Which rows each pass visits is worked out once per registered table and kept in its
 * record.
 */
#include "textparserwrite.h"

#include <limits.h>
#include <string.h>

#include <atomic>

#include "autorun.h"
#include "cmdparse.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "memtrack.h"
#include "filewrapper.h"
#include "fileutil2.h"
#include "GlobalTypes.h"
#include "serialize.h"
#include "textparserread.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "structinherit.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparserarrays.h"
#include "textparserformat.h"
#include "textparserkeycompare.h"
#include "textparseroutput.h"
#include "tokenstore.h"

uint8_t DontCheckIfTablesAreValidForWriting;
AUTO_CMD_INT(DontCheckIfTablesAreValidForWriting, DontCheckIfTablesAreValidForWriting);

// One level for the whole process, not one per write. It is read at each column check, so it has
// to be set before a write that uses WRITETEXTFLAG_CHECKACCESSLEVEL begins.
static int s_writeAccessLevel;

int ParserWriteTextGetAccessLevel(void)
{
	return s_writeAccessLevel;
}

void ParserWriteTextSetAccessLevel(int level)
{
	s_writeAccessLevel = level;
}

namespace {

// The public functions take each 64-bit mask as two halves: low 0x1 and high 0x2 join to
// 0x200000001. The widening must come before the shift, or the high half would be lost.
uint64_t joinMask(uint32_t low, uint32_t high)
{
	return ((uint64_t)high << 32) | low;
}

// All include bits must be present, but a single exclude bit rejects. An include mask of 0 lets
// every type through.
bool masksReject(uint64_t type, uint64_t include, uint64_t exclude)
{
	return (include && (type & include) != include) || (type & exclude);
}

// A true answer from the callback leaves the column out; no filter, or one without a callback,
// rejects nothing.
bool filterRejects(const ParserWriteTextFilter *filter, ParseTable *pti, void *structptr, int column)
{
	return filter && filter->callback && filter->callback(pti, structptr, column, filter->userData);
}

bool formatInt(ParseTable *pti, int column, const char *name, int *value)
{
	return TokenHasFormatString(&pti[column]) && GetIntFromTPIFormatString(&pti[column], name, value);
}

// An UNOWNED column is written only with the HTML options and a format
// option that asks for it (the body also takes the key-string form).
bool unownedLeftOut(ParseTable *pti, int column, uint32_t flags, bool body)
{
	// True means left out, so without the HTML flag or any format option an unowned column is
	// dropped at once.
	if (!(flags & WRITETEXTFLAG_HTMLOPTIONS) || !TokenHasFormatString(&pti[column]))
		return true;
	int value = 0;
	if (GetIntFromTPIFormatString(&pti[column], "HTML_WRITE_UNOWNED", &value) && value)
		return false;
	if (body) {
		const char *text;
		// The option may be given as a string or as a number, so both readings are tried; a number
		// has to be nonzero.
		if (GetStringFromTPIFormatString(&pti[column], "HTML_CONVERT_OPT_STRUCT_TO_KEY_STRING", &text) ||
			(GetIntFromTPIFormatString(&pti[column], "HTML_CONVERT_OPT_STRUCT_TO_KEY_STRING", &value) && value))
			return false;
	}
	return true;
}

// True when the current access level may not see the column.
bool accessLevelRejects(ParseTable *pti, int column, void *structptr)
{
	int level = ParserWriteTextGetAccessLevel();
	int option = 0;
	// With this option the field's own value is a command line. It is written out as text, and the
	// level that command needs decides, so the same column may be visible in one struct and hidden
	// in another.
	if (formatInt(pti, column, "Command", &option) && option) {
		char *text = NULL;
		char storage[256];
		estrFrameInit(&text, storage, sizeof(storage));
		nonarray_writestring(pti, column, structptr, 0, &text, 0, 0, 0, __FILE__, __LINE__);
		int needed = cmdListFindCmdForString(&gGlobalCmdList, text);
		estrDestroy(&text);
		if (needed > level)
			return true;
	}
	// Here the command belongs to the table row, in param, and is the same for every struct.
	if (TOK_GET_TYPE(pti[column].type) == TOK_COMMAND &&
		cmdListFindCmdForString(&gGlobalCmdList, (const char *)pti[column].param) > level)
		return true;
	// Equal levels are enough: with an AccessLevel of 7, a writer at level 7 sees the column and
	// one at level 6 does not.
	return formatInt(pti, column, "AccessLevel", &option) && option > level;
}

// A field through the writer of its class.
int writeField(FileWrapper *out, ParseTable *pti, int column, void *structptr, int showname, int inheritance,
	int level, uint32_t flags, uint64_t include, uint64_t exclude, const ParserWriteTextFilter *filter)
{
	ParserColumnFilter callback = filter ? filter->callback : NULL;
	void *userData = filter ? filter->userData : NULL;
	// Single values go straight to the plain writer; arrays of either kind need the one that
	// handles their elements.
	if (!(pti[column].type & (TOK_EARRAY | TOK_FIXED_ARRAY)))
		return nonarray_writetext(out, pti, column, structptr, 0, showname, inheritance, level, flags, include, exclude,
			callback, userData);
	return field_writetext(
		out, pti, column, structptr, 0, showname, inheritance, level, flags, include, exclude, callback, userData);
}

// The record of a registered table, read from its header row when it holds it.
ParseTableInfo *tableInfo(ParseTable *pti)
{
	// A header row that already carries the record saves the lookup.
	if ((pti[0].type & TOK_PARSETABLE_INFO) && pti[0].subtable)
		return (ParseTableInfo *)pti[0].subtable;
	return ParserGetTableInfoInternal(pti);
}

bool markedUnfit(ParseTable *pti)
{
	ParseTableInfo *info = pti ? tableInfo(pti) : NULL;
	return info && info->illegalTextMessage;
}

int64_t tell(FileWrapper *out)
{
	// For a string target the position is the current length of the string; other targets are
	// asked for their file position.
	const FileWrapperHead *head = (const FileWrapperHead *)out;
	return head->iomode == IO_ESTRING ? (int64_t)estrLength((char **)head->fptr) : x_ftell(out);
}

// An optional line break, level tabs, the token and "\r\n" in one write
// (tokens are short: copied byte by byte).
void writeTokenLine(FileWrapper *out, bool lineBreak, int level, const char *token)
{
	char line[128];
	int tabs = level > 0 ? level : 0;
	// Up to 100 tabs and the line break fill at most 102 of the 128 bytes. Deeper levels would
	// overrun the buffer and take the slower way.
	if (tabs > 100) {
		if (lineBreak)
			ParserOutputWrite(out, "\r\n", 2);
		ParserWriteIndentedString(out, token, level, 1);
		return;
	}
	char *p = line;
	if (lineBreak) {
		*p++ = '\r';
		*p++ = '\n';
	}
	for (int t = 0; t < tabs; t++)
		*p++ = '\t';
	// Two bytes stay reserved for the closing "\r\n". After a line break and 100 tabs, 126 - 102 =
	// 24 characters of the token still fit.
	const char *const end = line + sizeof(line) - 2;
	for (const char *q = token; *q; q++) {
		if (p == end) {
			// A long token: what was built, then the rest.
			ParserOutputWrite(out, line, (size_t)(p - line));
			// The rest of the token goes out directly, and p returns to the start so that the last
			// write holds only the line end.
			ParserOutputWrite(out, q, strlen(q));
			p = line;
			break;
		}
		*p++ = *q;
	}
	*p++ = '\r';
	*p++ = '\n';
	ParserOutputWrite(out, line, (size_t)(p - line));
}

// The rows a write visits, found once per table: the start and end rows,
// the rows the param pass must visit without a filter (struct params and
// sub-structs, whose tables may be reported) and the rows the body pass can
// write (what the table alone decides; flags, masks and the struct decide
// the rest).
struct TextWritePlan {
	// Row numbers in the table, or -1 when it has no such row. When several rows qualify, the
	// first one counts.
	int startRow, endRow;
	int numParamRows, numBodyRows;
	// Allocated longer than declared. Param rows fill the first numParamRows places and body rows
	// follow directly.
	int rows[1]; // param rows, then body rows
};

bool rowInParamPass(const ParseTable *pti, int i)
{
	uint64_t type = pti[i].type;
	return !(type & (TOK_USEDFIELD | TOK_REDUNDANTNAME));
}

bool rowInBodyPass(const ParseTable *pti, int i)
{
	uint64_t type = pti[i].type;
	uint32_t code = TOK_GET_TYPE(type);
	return !(type & (TOK_REDUNDANTNAME | TOK_STRUCTPARAM | TOK_USEDFIELD)) && code != TOK_END &&
		code != TOK_IGNORE && pti[i].name && pti[i].name[0];
}

// Returns storage when the rows fit there, otherwise a heap block that the caller must free or
// keep; null when memory runs out.
TextWritePlan *buildPlan(ParseTable *pti, TextWritePlan *storage, int storageRows)
{
	int numRows = 0;
	while (!ParseTableRowIsTerminator(&pti[numRows]))
		numRows++;
	TextWritePlan *plan = storage;
	// Twice the row count is the worst case, because a sub-struct that is not a param appears in
	// both lists: once to be checked for reporting, once to be written.
	if (2 * numRows > storageRows) {
		plan = (TextWritePlan *)hkMalloc(sizeof(TextWritePlan) + sizeof(int) * (size_t)(2 * numRows));
		if (!plan)
			return NULL;
	}
	plan->startRow = plan->endRow = -1;
	plan->numParamRows = plan->numBodyRows = 0;
	for (int i = 0; i < numRows; i++) {
		if (ParseTableRowIsHeader(pti, i) || !rowInParamPass(pti, i))
			continue;
		uint64_t type = pti[i].type;
		uint32_t code = TOK_GET_TYPE(type);
		if (code == TOK_START && plan->startRow < 0)
			plan->startRow = i;
		else if (code == TOK_END && plan->endRow < 0)
			plan->endRow = i;
		if ((type & TOK_STRUCTPARAM) || code == TOK_STRUCT_X || code == TOK_POLYMORPH_X)
			plan->rows[plan->numParamRows++] = i;
	}
	// A second loop, since body rows are placed behind the param rows and numParamRows must be
	// final before the first one is stored.
	for (int i = 0; i < numRows; i++)
		if (!ParseTableRowIsHeader(pti, i) && rowInBodyPass(pti, i))
			plan->rows[plan->numParamRows + plan->numBodyRows++] = i;
	return plan;
}

// The registered table's plan, built on first use; a table without a
// record gets one for this write, in storage or (*owned) on the heap.
const TextWritePlan *writePlan(ParseTable *pti, TextWritePlan *storage, int storageRows, bool *owned)
{
	ParseTableInfo *info = tableInfo(pti);
	*owned = false;
	if (!info) {
		// With no record to keep it, the plan lasts for this write only. *owned is true just for a
		// heap plan; one in storage vanishes with the caller's frame.
		TextWritePlan *plan = buildPlan(pti, storage, storageRows);
		*owned = plan && plan != storage;
		return plan;
	}
	// The builder gets no storage, so the plan is put on the heap and can outlive this call. It
	// belongs to the table's record, and *owned stays false so that the writer does not free it.
	return (const TextWritePlan *)ParserTableInfoPlan(&info->textWritePlan, pti,
		[](ParseTable *t) -> void * { return buildPlan(t, NULL, 0); });
}

void takeBack(FileWrapper *out, int64_t position)
{
	fileSkipForward(out, (uint32_t)position, ' ');
}

} // namespace

// Returns 1, or 0 when the fixup objects or no plan can be made. A level of -1 marks the top of a
// file, where no line break goes before the first line; inheritance nonzero lets a struct with a
// parent write only its inheritance column in the body.
int ParserWriteTextInternal(FileWrapper *out, ParseTable *pti, void *structptr, int level, int inheritance,
	uint32_t flags, uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh,
	const ParserWriteTextFilter *filter)
{
	uint64_t include = joinMask(includeLow, includeHigh), exclude = joinMask(excludeLow, excludeHigh);
	const bool development = isDevelopmentMode();
	if (markedUnfit(pti) && development)
		ParserReportIllegalTextTable(NULL, NULL, pti);
	if (!DontCheckIfTablesAreValidForWriting && !(flags & WRITETEXTFLAG_NOVALIDITYCHECK))
		ParserCheckTableValidForWriting(pti);

	// The flags for empty output apply to this struct alone and are cleared for its fields, which
	// are marked as nested instead.
	uint32_t columnFlags = (flags & ~(uint32_t)(WRITETEXTFLAG_NOENDIFEMPTY | WRITETEXTFLAG_NOLINEIFEMPTY |
						      WRITETEXTFLAG_DROPEMPTYBODY)) |
		WRITETEXTFLAG_NESTED;

	int result = 1;
	if (ParseTableFixupFunc fixup = ParserGetTableFixupFunc(pti)) {
		// An answer below 1 does not stop the write: the text is still produced, and only the
		// return value becomes 0.
		int answer = fixup(structptr, 3, NULL);
		result = answer >= 1 ? 1 : answer;
	}

	const int64_t p0 = tell(out);
	int64_t lastGood = p0;

	// Unregistered tables of up to 64 rows plan on the stack.
	struct {
		// The two members lie together so that rows can run on into more: 1 + 128 = 129 places. A
		// table of 64 rows needs 128 and fits, one of 65 needs 130 and goes to the heap.
		TextWritePlan plan;
		int more[128];
	} local;
	bool ownPlan;
	const TextWritePlan *plan = writePlan(pti, &local.plan, 129, &ownPlan);
	if (!plan)
		return 0;

	// Struct params, on the current line; params at their defaults after the
	// last one that differs are taken back. A filter sees every row.
	const int numRows = filter ? INT_MAX : plan->numParamRows;
	// Without a filter only the planned rows are visited. With one, k walks the table itself until
	// the terminator, so the callback is also asked about rows that this pass would not write.
	for (int k = 0; k < numRows; k++) {
		int i = filter ? k : plan->rows[k];
		if (filter) {
			if (ParseTableRowIsTerminator(&pti[i]))
				break;
			if (ParseTableRowIsHeader(pti, i) || !rowInParamPass(pti, i))
				continue;
		}
		uint64_t type = pti[i].type;
		uint32_t code = TOK_GET_TYPE(type);
		if ((type & TOK_UNOWNED) && unownedLeftOut(pti, i, flags, false))
			continue;
		if (masksReject(type, include, exclude))
			continue;
		if ((flags & WRITETEXTFLAG_CHECKACCESSLEVEL) && accessLevelRejects(pti, i, structptr))
			continue;
		if (filterRejects(filter, pti, structptr, i))
			continue;
		if ((code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) && development &&
			markedUnfit((ParseTable *)pti[i].subtable))
			ParserReportIllegalTextTable(pti, pti[i].name, (ParseTable *)pti[i].subtable);
		if (!(type & TOK_STRUCTPARAM))
			continue;
		// Params are written without names, so their order is all that identifies them. A nonzero
		// answer means that the value differs from its default. With values default, 5, default,
		// default, lastGood ends up after the 5: the first stays to hold its place and the last
		// two are removed.
		if (writeField(out, pti, i, structptr, 0, inheritance, level, columnFlags, include, exclude, filter))
			lastGood = tell(out);
	}
	if (tell(out) != lastGood)
		takeBack(out, lastGood);
	// Measured after the take-back, so params that were all at their defaults count as not
	// written.
	const int64_t pParams = tell(out);
	const bool wroteParams = pParams != p0;

	// Tells whether the line with the params has already been ended, so that the break goes out
	// once, from the start token, the first body field or the end token.
	bool lineBreak = false;
	if (plan->startRow >= 0) {
		lineBreak = level >= 0;
		writeTokenLine(out, lineBreak, level, pti[plan->startRow].name);
	}
	const int64_t pBody = tell(out);

	ParserColumnFilter callback = filter ? filter->callback : NULL;
	void *userData = filter ? filter->userData : NULL;
	// A struct that names a parent writes just the inheritance column here. Structs without a
	// parent keep -1 and write all their fields.
	int onlyColumn = -1;
	if (inheritance) {
		int column = StructInherit_GetColumn(pti);
		if (column >= 0 && StructInherit_GetParentName(pti, structptr))
			onlyColumn = column;
	}

	const int *bodyRows = plan->rows + plan->numParamRows;
	for (int k = 0; k < plan->numBodyRows; k++) {
		int i = bodyRows[k];
		uint64_t type = pti[i].type;
		uint32_t code = TOK_GET_TYPE(type);
		if ((type & TOK_UNOWNED) && unownedLeftOut(pti, i, flags, true))
			continue;
		if (code == TOK_CURRENTFILE_X && !(flags & WRITETEXTFLAG_WRITECURRENTFILE))
			continue;
		if (masksReject(type, include, exclude))
			continue;
		if (onlyColumn >= 0 && i != onlyColumn)
			continue;
		if ((flags & WRITETEXTFLAG_CHECKACCESSLEVEL) && accessLevelRejects(pti, i, structptr))
			continue;
		if ((flags & WRITETEXTFLAG_USEDFIELDSONLY) && !TokenIsSpecified(pti, i, structptr, -1, 0))
			continue;
		if (filterRejects(filter, pti, structptr, i))
			continue;
		// Placed after all the checks, so a struct whose fields are all rejected does not leave a
		// stray line break.
		if (!lineBreak && level >= 0) {
			ParserOutputWrite(out, "\r\n", 2);
			lineBreak = true;
		}
		if (!(type & (TOK_EARRAY | TOK_FIXED_ARRAY))) {
			// A type without a text writer is passed over.
			if (writetext_f write = TYPE_INFO(type).writetext)
				write(out, pti, i, structptr, 0, 1, inheritance, level, columnFlags, include, exclude, callback,
					userData);
		} else {
			field_writetext(out, pti, i, structptr, 0, 1, inheritance, level, columnFlags, include, exclude, callback,
				userData);
		}
	}

	const int64_t p = tell(out);
	// Equal p and pBody mean that no field wrote anything, and a pParams that differs from pBody
	// means that a start line exists. With params written, or when the caller asks for it, the
	// start line is removed and the end token skipped, so the struct shrinks to its param line.
	if ((wroteParams || (flags & WRITETEXTFLAG_DROPEMPTYBODY)) && p == pBody && pParams != pBody) {
		// A start line and nothing after it.
		takeBack(out, pParams);
		// Params always need the break to finish their line; without them the flag can suppress
		// it.
		if (!(flags & WRITETEXTFLAG_NOLINEIFEMPTY) || wroteParams)
			ParserOutputWrite(out, "\r\n", 2);
	} else if (!((flags & WRITETEXTFLAG_NOENDIFEMPTY) && p == p0)) {
		if (plan->endRow >= 0) {
			const char *end = pti[plan->endRow].name;
			// An end row whose name is a bare newline stands for the end of the line, so it gets
			// neither tabs nor a token.
			if (end && !strcmp(end, "\n")) {
				ParserOutputWrite(out, "\r\n", 2);
			} else {
				// The leading break is needed only when neither a start token nor a field has
				// ended the current line. At level 2 an end token "End" then gives "\r\n", two
				// tabs, "End" and "\r\n".
				writeTokenLine(out, !lineBreak && level >= 0, level, end);
			}
		}
	}
	// Only a plan made for this write is freed; the one in the table's record serves later writes.
	if (ownPlan)
		hkFree((void *)plan);
	return result == 1 ? 1 : 0;
}

int ParserWriteText_dbg(char **estr, ParseTable *pti, void *structptr, uint32_t flags, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, const ParserWriteTextFilter *filter,
	const char *file, int line)
{
	if (!estr)
		return 0;
	// The wrapper is only a view of the caller's string, closed again below while the string stays
	// with the caller. Level 0 and no inheritance set this apart from the file writers: a struct
	// with a parent is written with all its fields.
	FileWrapper *out = fileOpenEString_dbg(estr, file, line);
	int result = ParserWriteTextInternal(
		out, pti, structptr, 0, 0, flags, includeLow, includeHigh, excludeLow, excludeHigh, filter);
	x_fclose(out);
	return result;
}

namespace {

FileWrapper *openForWriting(const char *path, const char *mode)
{
	// Absolute paths are used as they are; others are first resolved to the place where the file
	// system wants new files.
	if (fileIsAbsolutePath(path))
		return x_fopen(path, mode);
	char located[1024];
	return x_fopen(fileLocateWrite(path, located, sizeof(located)), mode);
}

int writeFileBody(FileWrapper *out, ParseTable *pti, void *structptr, uint32_t flags, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, const ParserWriteTextFilter *filter)
{
	// Files also leave out columns marked TOK_NO_TEXT_SAVE, which text written to a string keeps.
	// The joined mask is split again for the call below.
	uint64_t exclude = joinMask(excludeLow, excludeHigh) | TOK_NO_TEXT_SAVE;
	return ParserWriteTextInternal(out, pti, structptr, -1, 1, flags, includeLow, includeHigh, (uint32_t)exclude,
		(uint32_t)(exclude >> 32), filter);
}

} // namespace

int ParserWriteTextFileEx(const char *path, ParseTable *pti, void *structptr, uint32_t flags, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, const char *header, const char *footer,
	const ParserWriteTextFilter *filter)
{
	makeDirectoriesForFile(path);
	FileWrapper *out = openForWriting(path, "!wbm");
	if (!out) {
		Errorf(1, __FILE__, __LINE__, "Couldn't open file %s for writing data of type %s", path,
			ParserGetTableName(pti));
		return 0;
	}
	if (header)
		x_fprintf(out, "%s", header);
	writeFileBody(out, pti, structptr, flags, includeLow, includeHigh, excludeLow, excludeHigh, filter);
	if (footer)
		x_fprintf(out, "%s", footer);
	x_fclose(out);
	return 1;
}

int ParserWriteTextFileAppend(const char *path, ParseTable *pti, void *structptr, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	if (!fileExistsEx(path, 0))
		return ParserWriteTextFileEx(
			path, pti, structptr, 0, includeLow, includeHigh, excludeLow, excludeHigh, NULL, NULL, NULL);
	FileWrapper *out = openForWriting(path, "r+b");
	if (!out) {
		Errorf(1, __FILE__, __LINE__, "Couldn't open file %s for writing data of type %s", path,
			ParserGetTableName(pti));
		return 0;
	}
	// The file was opened without being emptied and starts at its first byte, so without this move
	// to the end the new text would overwrite the old.
	x_fseek(out, 0, 2);
	writeFileBody(out, pti, structptr, 0, includeLow, includeHigh, excludeLow, excludeHigh, NULL);
	int result = 1;
	// The error state is read before the close, after which the wrapper is gone. Both checks run,
	// and either one turns the result to 0.
	if (x_ferror(out)) {
		Errorf(1, __FILE__, __LINE__, "I/O error on file %s after writing data of type %s", path,
			ParserGetTableName(pti));
		result = 0;
	}
	if (x_fclose(out)) {
		Errorf(1, __FILE__, __LINE__, "Couldn't close file %s after writing data of type %s", path,
			ParserGetTableName(pti));
		result = 0;
	}
	return result;
}

int ParserWriteTextEscaped(char **estr, ParseTable *pti, void *structptr, uint32_t flags, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	if (!estr)
		return 0;
	char *text = NULL;
	estrStackCreate(&text, 1010);
	int result = ParserWriteText(&text, pti, structptr, flags, includeLow, includeHigh, excludeLow, excludeHigh, NULL);
	if (result) {
		// Room for two output characters per input character and a few spare: with 50 characters
		// present and 100 to add, 50 + 200 + 4 = 254.
		uint32_t have = estrLength(estr), length = estrLength(&text);
		estrReserveCapacity(estr, have + 2 * length + 4);
		// Written straight into the string's buffer behind the old text. The reservation must come
		// first, and *estr is read again here because growing may have moved the buffer.
		int written = TokenizerEscapeString(*estr + have, text, (int)length);
		// The direct write bypassed the string's own length, so it is set here. When the text
		// could not be made, *estr is left untouched.
		estrForceSize(estr, have + (uint32_t)written);
	}
	estrDestroy(&text);
	return result;
}

// Uses the level set by ParserWriteTextSetAccessLevel. The struct matters because a column with
// the Command option is judged by its value.
bool ParserColumnIsHiddenForAccessLevel(ParseTable *pti, int column, void *structptr)
{
	return accessLevelRejects(pti, column, structptr);
}

// ---- gzip files and archive entries ----------------------------------------------------------

int ParserWriteTextFileZipped(const char *path, ParseTable *pti, void *structptr, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	char *text = NULL;
	int result = ParserWriteText(&text, pti, structptr, 0, includeLow, includeHigh, excludeLow, excludeHigh, NULL);
	char located[1024];
	fileLocateWrite(path, located, sizeof(located));
	pathBackSlashes(located);
	makeDirectoriesForFile(located);
	FileWrapper *out = x_fopen(located, "wbz");
	if (!out) {
		estrDestroy(&text);
		return 0;
	}
	// The terminating zero is stored as well, so even an empty text gives a file with one byte of
	// content.
	size_t length = (size_t)estrLength(&text) + 1;
	bool whole = x_fwrite(text ? text : "", 1, length, out) == length;
	whole = x_fclose(out) == 0 && whole;
	estrDestroy(&text);
	// The writer's answer counts only when every byte went out and the close succeeded.
	return whole ? result : 0;
}

int ParserReadTextFileZipped(const char *path, ParseTable *pti, void *structptr, int flags)
{
	int length = 0;
	void *bytes = fileAlloc(path, &length);
	if (!bytes)
		return 0;
	char temp[1024];
	// The packed bytes are copied to a plain temporary file, which the zip reader can then open.
	// Its name depends only on the app's ID, so calls within one process use the same file and
	// must not overlap.
	quick_snprintf(temp, sizeof(temp), (unsigned)-1, "%s/gztemp-%d", fileTempDir(), (int)GetAppGlobalID());
	makeDirectoriesForFile(temp);
	FileWrapper *out = x_fopen(temp, "wb");
	bool written = out && x_fwrite(bytes, 1, (size_t)length, out) == (size_t)length;
	// Closed before it is read back, so that all bytes are on disk. A failed open leaves written
	// false.
	written = out && x_fclose(out) == 0 && written;
	memTrackFree(bytes, MEMTRACK_BLOCK_ORDINARY);
	int result = 0;
	if (written) {
		int size = 0;
		char *text = (char *)fileAllocZipped(temp, &size);
		if (text) {
			// The real path is passed on, not the temporary one, so that the parser attributes the
			// text to the right file.
			result = ParserReadTextWithFileName(text, path, pti, structptr, flags);
			memTrackFree(text, MEMTRACK_BLOCK_ORDINARY);
		}
	}
	fileForceRemove(temp);
	return result;
}

int ParserWriteTextFileToHogg(const char *path, ParseTable *pti, void *structptr, struct HogFile *hogg)
{
	char *text = NULL;
	int result = ParserWriteText(&text, pti, structptr, 0, 0, 0, 0, 0, NULL);
	// The entry is opened only after the text was made, so a failed conversion does not touch the
	// archive.
	if (result) {
		SimpleBuf *buf = SimpleBufOpenWrite(path, 0, hogg, 0, 0);
		if (!buf)
			result = 0;
		else {
			SimpleBufWriteString(text ? text : "", buf);
			// Closing completes the entry, so a failure here makes the whole call fail.
			if (!SimpleBufClose(buf))
				result = 0;
		}
	}
	estrDestroy(&text);
	return result;
}

// Gives 0 when the entry cannot be opened or its string cannot be read, otherwise the parser's own
// answer.
int ParserReadTextFileFromHogg(const char *path, ParseTable *pti, void *structptr, struct HogFile *hogg)
{
	SimpleBuf *buf = SimpleBufOpenRead(path, hogg);
	if (!buf)
		return 0;
	char *text = NULL;
	int result = SimpleBufReadString(&text, buf) ? ParserReadTextWithFileName(text, path, pti, structptr, 0) : 0;
	SimpleBufClose(buf);
	return result;
}
