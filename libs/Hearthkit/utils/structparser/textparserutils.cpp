// Parser tools: binary blocks, optimized tables, flat name/value pairs,
// reference column names and the bin decoding commands.
#include "textparserutils.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "nameValuePair.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structfunctioncall.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserbinary.h"
#include "textparsercallbacks.h"
#include "textparserfield.h"
#include "textparserformat.h"
#include "textparserkeycompare.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "timing.h"
#include "tokenstore.h"
#include "zutils.h"
#include "autorun.h"

#include "textparserutils_h_ast.h"
#include "nameValuePair_h_ast.h"

AUTO_MEMBUDGET("EngineMisc")
	MB_KEY("ff_ParseTableInfos")
	MB_KEY("ff_CompiledObjectPaths")
	MB_KEY("ff_TestTextParser")
	MB_KEY("TemporaryTPI")
	MB_KEY("textparser_c_FormatStrings")
	MB_KEY("ThreadStack:TestTextParser_Thread")
	MB_KEY("will_destroy_immediately");


// ---- binary blocks -----------------------------------------------------------------------

// The Ints row must allow the whole 12,000,000 bytes.
void TextParserBinaryBlockCheckTable(void)
{
	int max = 0;
	int column = -1;
	bool ok = ParserFindColumn(parse_TextParserBinaryBlock, "Ints", &column) && GetIntFromTPIFormatString(&parse_TextParserBinaryBlock[column], "MAX_ARRAY_SIZE", &max) &&
		max == TPBB_MAX_INTS;
	if (!ok)
		superassertf("0", "TextParserBinaryBlock pInts must have FORMATSTRING MAX_ARRAY_SIZE that equals %d", 1,
			__FILE__, __LINE__, TPBB_MAX_INTS);
}
AUTO_RUN_LATE(TextParserBinaryBlockCheckTable, 15);

static bool storedSizeOk(int size)
{
	return HK_CHECK(size <= TPBB_MAX_BYTES, "iBufSize <= (4 * 3000000)", NULL);
}

static void setStored(TextParserBinaryBlock *block, const void *bytes, int size, const char *file, int line)
{
	if (size <= 0) {
		ea32Destroy(&block->pInts);
		block->iActualByteSize = 0;
		return;
	}
	int words = (size + 3) / 4;
	ea32SetSize_dbg(&block->pInts, words, file, line);
	block->pInts[words - 1] = 0;
	memcpy(block->pInts, bytes, (size_t)size);
	block->iActualByteSize = size;
}

TextParserBinaryBlock *TextParserBinaryBlockCreate_dbg(const void *bytes, int size, bool deflate, const char *file,
	int line)
{
	TextParserBinaryBlock *block =
		(TextParserBinaryBlock *)StructCreate_dbg(parse_TextParserBinaryBlock, NULL, file, line);
	if (size <= 0 || !bytes)
		return block;
	if (!deflate) {
		if (storedSizeOk(size))
			setStored(block, bytes, size, file, line);
		return block;
	}
	// Every block made here reads back: its inflated size is under the same cap.
	if (!storedSizeOk(size))
		return block;
	unsigned int zippedLen = 0;
	void *zipped = zipDataEx_dbg(bytes, (unsigned int)size, &zippedLen, 9, false, 0, file, line);
	if (zipped && storedSizeOk((int)zippedLen)) {
		setStored(block, zipped, (int)zippedLen, file, line);
		block->iSizeBeforeZipping = size;
	}
	hkFree(zipped);
	return block;
}

TextParserBinaryBlock *TextParserBinaryBlockCreateFromFile_dbg(const char *path, bool deflate, const char *file,
	int line)
{
	int len = 0;
	void *data = fileAlloc_dbg(path, &len, file, line);
	if (!data)
		return nullptr;
	TextParserBinaryBlock *block = TextParserBinaryBlockCreate_dbg(data, len, deflate, file, line);
	hkFree(data);
	return block;
}

int TextParserBinaryBlockGetSize(const TextParserBinaryBlock *block)
{
	if (!block)
		return 0;
	return block->iSizeBeforeZipping ? block->iSizeBeforeZipping : block->iActualByteSize;
}

// The stored bytes are there and within the cap, and so is the size the
// block claims to inflate to (a received block must not choose a larger
// allocation).
static bool blockSizesSound(const TextParserBinaryBlock *block)
{
	int stored = block->iActualByteSize;
	int before = block->iSizeBeforeZipping;
	bool ok = stored > 0 && stored <= TPBB_MAX_BYTES && stored <= 4 * ea32Size(&block->pInts) && before >= 0 &&
		before <= TPBB_MAX_BYTES;
	if (!ok)
		Errorf(1, __FILE__, __LINE__, "Binary block of %d stored bytes (%d words, %d before zipping) is not valid",
			stored, ea32Size(&block->pInts), before);
	return ok;
}

char *TextParserBinaryBlockGetData_dbg(const TextParserBinaryBlock *block, int *sizeOut, const char *file, int line)
{
	if (sizeOut)
		*sizeOut = 0;
	if (!block || block->iActualByteSize == 0 || !blockSizesSound(block))
		return nullptr;
	int size = TextParserBinaryBlockGetSize(block);
	char *out = (char *)memTrackMalloc((size_t)size + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	if (!block->iSizeBeforeZipping) {
		memcpy(out, block->pInts, (size_t)size);
	} else {
		unsigned int produced = (unsigned int)size;
		int ret = unzipDataEx(out, &produced, block->pInts, (unsigned int)block->iActualByteSize, true);
		if (ret != 0 || produced != (unsigned int)size) {
			Errorf(1, __FILE__, __LINE__, "Binary block inflated to %d bytes instead of %d", (int)produced, size);
			hkFree(out);
			return nullptr;
		}
	}
	out[size] = 0;
	if (sizeOut)
		*sizeOut = size;
	return out;
}

bool TextParserBinaryBlockWriteFile(const TextParserBinaryBlock *block, const char *path)
{
	int size = 0;
	char *data = TextParserBinaryBlockGetData(block, &size);
	if (!data)
		return false;
	FileWrapper *fw = x_fopen(path, "wb");
	bool ok = false;
	if (fw) {
		ok = x_fwrite(data, 1, (size_t)size, fw) == (size_t)size;
		ok = x_fclose(fw) == 0 && ok;
	}
	hkFree(data);
	return ok;
}

char *TextParserBinaryBlockCopyStored_dbg(const TextParserBinaryBlock *block, int *sizeOut, bool addTerminator,
	const char *file, int line)
{
	if (sizeOut)
		*sizeOut = 0;
	if (!block || block->iActualByteSize == 0 || !blockSizesSound(block))
		return nullptr;
	int size = block->iActualByteSize;
	char *out = (char *)memTrackMalloc((size_t)size + (addTerminator ? 1 : 0), MEMTRACK_BLOCK_ORDINARY, file, line);
	memcpy(out, block->pInts, (size_t)size);
	if (addTerminator)
		out[size] = 0;
	if (sizeOut)
		*sizeOut = size;
	return out;
}

void TextParserBinaryBlockSetStored(TextParserBinaryBlock *block, const void *bytes, int size)
{
	if (!block || !storedSizeOk(size))
		return;
	setStored(block, bytes, bytes ? size : 0, __FILE__, __LINE__);
}

// ---- optimized tables ----------------------------------------------------------------------

static bool rowMatches(uint64_t type, uint64_t requiredMask, uint64_t excludedMask)
{
	return (type & requiredMask) == requiredMask && !(type & excludedMask);
}

static bool isStructRow(uint64_t type)
{
	uint32_t code = TOK_GET_TYPE(type);
	return code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
}

bool ParserTableHasMatchingLeafColumn(ParseTable *table, uint64_t requiredMask, uint64_t excludedMask)
{
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		uint64_t type = table[i].type;
		if ((type & TOK_REDUNDANTNAME) || TOK_GET_TYPE(type) < TOK_U8_X || isStructRow(type))
			continue;
		if (rowMatches(type, requiredMask, excludedMask))
			return true;
	}
	return false;
}

static ParseTableGraphNode *nodeOf(ParseTableGraph *graph, void *table)
{
	ParseTableGraphNode *node = nullptr;
	if (!table || !stashAddressFindPointer(graph->map, table, (void **)&node))
		return nullptr;
	return node;
}

static void optimizedFailed(void)
{
	superassert("0", "Something went wrong while making an optimized parse table", 1, __FILE__, __LINE__);
}

static bool keepRow(ParseTableGraph *graph, ParseTableGraphNode *node, const ParseTable *row, uint64_t requiredMask,
	uint64_t excludedMask, int flags)
{
	uint64_t type = row->type;
	if (node->polymorph) {
		ParseTableGraphNode *sub = nodeOf(graph, row->subtable);
		return sub && sub->marked;
	}
	uint32_t code = TOK_GET_TYPE(type);
	if ((type & TOK_REDUNDANTNAME) || !code || !rowMatches(type, requiredMask, excludedMask))
		return false;
	if ((flags & OPTIMIZEDTABLE_NO_START_END) && (code == TOK_START || code == TOK_END))
		return false;
	if (!isStructRow(type))
		return true;
	if (!row->subtable)
		return false;
	ParseTableGraphNode *sub = nodeOf(graph, row->subtable);
	if (!sub)
		optimizedFailed();
	return sub && sub->marked;
}

ParseTable *ParserMakeOptimizedTable(ParseTable *root, uint64_t requiredMask, uint64_t excludedMask, int flags)
{
	ParseTableGraph *graph = ParserBuildTableGraph(root, requiredMask, excludedMask);
	if (!graph)
		return nullptr;
	ParseTableGraphNode **up = nullptr;
	for (int n = 0; n < eaSize(&graph->nodes); n++) {
		ParseTableGraphNode *node = graph->nodes[n];
		if (node->marked || !ParserTableHasMatchingLeafColumn(node->table, requiredMask, excludedMask))
			continue;
		node->marked = 1;
		eaPush(&up, node);
		while (eaSize(&up)) {
			ParseTableGraphNode *at = (ParseTableGraphNode *)eaPop(&up);
			for (int p = 0; p < eaSize(&at->parents); p++) {
				if (!at->parents[p]->marked) {
					at->parents[p]->marked = 1;
					eaPush(&up, at->parents[p]);
				}
			}
		}
	}
	eaDestroy(&up);
	ParseTableGraphNode *rootNode = graph->nodes[0];
	if (!rootNode->marked) {
		ParserDestroyTableGraph(graph);
		return nullptr;
	}
	for (int n = 0; n < eaSize(&graph->nodes); n++) {
		ParseTableGraphNode *node = graph->nodes[n];
		if (!node->marked)
			continue;
		int rows = 0, kept = 0;
		for (; !ParseTableRowIsTerminator(&node->table[rows]); rows++)
			kept += keepRow(graph, node, &node->table[rows], requiredMask, excludedMask, flags);
		if (!kept)
			optimizedFailed();
		ParseTable *out = (ParseTable *)hkCalloc((size_t)kept + 1, sizeof(ParseTable));
		int k = 0;
		for (int i = 0; i < rows && k < kept; i++)
			if (keepRow(graph, node, &node->table[i], requiredMask, excludedMask, flags))
				out[k++] = node->table[i];
		node->optimizedTable = out;
	}
	for (int n = 0; n < eaSize(&graph->nodes); n++) {
		ParseTable *out = graph->nodes[n]->optimizedTable;
		for (int i = 0; out && !ParseTableRowIsTerminator(&out[i]); i++) {
			if (!isStructRow(out[i].type) && !graph->nodes[n]->polymorph)
				continue;
			ParseTableGraphNode *sub = nodeOf(graph, out[i].subtable);
			if (!sub || !sub->optimizedTable) {
				optimizedFailed();
				continue;
			}
			out[i].subtable = sub->optimizedTable;
		}
	}
	ParseTable *result = rootNode->optimizedTable;
	ParserDestroyTableGraph(graph);
	return result;
}

static void collectOptimized(ParseTable *table, ParseTable ***seen)
{
	if (!table || eaFind(seen, table) >= 0)
		return;
	eaPush(seen, table);
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++)
		if (table[i].subtable && isStructRow(table[i].type))
			collectOptimized((ParseTable *)table[i].subtable, seen);
}

void ParserDestroyOptimizedTable(ParseTable *optimized)
{
	ParseTable **seen = nullptr;
	collectOptimized(optimized, &seen);
	for (int i = 0; i < eaSize(&seen); i++)
		hkFree(seen[i]);
	eaDestroy(&seen);
}

// ---- other tools -------------------------------------------------------------------------

bool ParserStructToFlatNameValuePairs(ParseTable *table, const void *structptr, NameValuePair ***pairsOut,
	ParserFlatPairFilter filter, void *userData)
{
	bool all = true;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		uint64_t type = table[i].type;
		if ((type & (TOK_REDUNDANTNAME | TOK_STRUCTPARAM | TOK_USEDFIELD)) || TOK_GET_TYPE(type) < TOK_U8_X ||
			!table[i].name || !table[i].name[0])
			continue;
		if (filter && filter(table, structptr, i, userData))
			continue;
		int storage = TokenStoreGetStorageType(type);
		if (isStructRow(type) || (storage != TOK_STORAGE_DIRECT_SINGLE && storage != TOK_STORAGE_INDIRECT_SINGLE)) {
			all = false;
			continue;
		}
		char *text = nullptr;
		estrCreate(&text);
		TokenWriteText(table, i, structptr, &text, 0);
		NameValuePair *pair = (NameValuePair *)StructCreate(parse_NameValuePair);
		pair->pName = strdup(table[i].name);
		pair->pValue = strdup(text);
		estrDestroy(&text);
		eaPush(pairsOut, pair);
	}
	return all;
}

static bool referenceColumns(ParseTable *table, char ***namesOut, ParseTable ***seen)
{
	if (eaFind(seen, table) >= 0)
		return false;
	eaPush(seen, table);
	bool found = false;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		uint64_t type = table[i].type;
		if ((type & (TOK_REDUNDANTNAME | TOK_UNOWNED)) || ParseTableRowIsHeader(table, i))
			continue;
		uint32_t code = TOK_GET_TYPE(type);
		if (code == TOK_REFERENCE_X) {
			found = true;
			if (namesOut) {
				char *name = nullptr;
				const char *structName = ParserGetTableName(table);
				estrPrintf(&name, "%s::%s", structName ? structName : "", table[i].name ? table[i].name : "");
				eaPush(namesOut, strdup(name));
				estrDestroy(&name);
			}
		} else if (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) {
			HK_CHECK(code != TOK_POLYMORPH_X, "(((U32)(pti[i].type)) & ((1 << 8)-1)) != TOK_POLYMORPH_X", NULL);
			if (table[i].subtable && referenceColumns((ParseTable *)table[i].subtable, namesOut, seen))
				found = true;
		}
	}
	return found;
}

bool ParserGetReferenceColumnNames(ParseTable *table, char ***namesOut)
{
	if (!table)
		return false;
	ParseTable **seen = nullptr;
	bool found = referenceColumns(table, namesOut, &seen);
	eaDestroy(&seen);
	return found;
}

const char *ParserMarkSpecialIgnoredField(ParseTable *table, const char *name)
{
	const char *interned = name ? allocFindString(name) : nullptr;
	if (!interned)
		return nullptr;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++)
		if (TOK_GET_TYPE(table[i].type) == TOK_IGNORE && !ParseTableRowIsHeader(table, i) && table[i].name &&
			!fast_stricmp(table[i].name, interned))
			table[i].type |= TOK_NO_INDEX;
	return interned;
}

void ParserFreeTableInitTemplate(ParseTable *table)
{
	ParseTableInfo *info = ParserGetTableInfoInternal(table);
	StructInitPlan *plan = info ? (StructInitPlan *)info->initPlan : nullptr;
	if (!plan || !plan->templ)
		return;
	StructDeInitVoid(table, plan->templ);
	plan->templ = nullptr;
}

static void decodeBinFile(const char *binFile, const char *structName, const char *textFile)
{
	char located[260];
	if (!fileLocateReadBin_s(binFile, located, sizeof(located))) {
		printf_timed("Couldn't find \"%s\"\n", binFile);
		return;
	}
	ParseTable *table = ParserFindTableByName(structName);
	if (!table) {
		printf_timed("Couldn't find struct \"%s\"\n", structName);
		return;
	}
	void *structptr = StructCreate(table);
	if (!structptr) {
		printf_timed("Create \"%s\" failed.\n", structName);
		return;
	}
	if (!ParserOpenReadBinaryFile(NULL, located, table, structptr, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0)) {
		printf_timed("Couldn't decode \"%s\" from \"%s\".\n", structName, binFile);
	} else if (textFile) {
		ParserWriteTextFileEx(textFile, table, structptr, 0, 0, 0, 0, 0, NULL, NULL, NULL);
	} else {
		char *text = nullptr;
		ParserWriteText(&text, table, structptr, 0, 0, 0, 0, 0, NULL);
		printf_timed("%s", text ? text : "");
		estrDestroy(&text);
	}
	StructDestroyVoid(table, structptr);
}

// Records every ParserLoadFiles call for the documentation dumps.
AUTO_CMD_INT(LogAllLoadFilesForAutoDocs, LogAllLoadFilesForAutoDocs) ACMD_FLAGS(0x2);

// Writes the recorded ParserLoadFiles calls as a struct text file.
AUTO_COMMAND;
void DumpLoadFilesOccurrences(const char *path)
{
	ParserLoadFilesOccurrenceList *list = ParserGetLoadFilesOccurrences();
	ParserWriteTextFileEx(path, parse_ParserLoadFilesOccurrenceList, list, 0, 0, 0, 0, 0, NULL, NULL, NULL);
}

AUTO_COMMAND ACMD_FLAGS(0x4) ACMD_CATEGORY(debug);
void printBinFileByParseTable(const char *binFile, const char *structName)
{
	decodeBinFile(binFile, structName, NULL);
}

AUTO_COMMAND ACMD_FLAGS(0x4) ACMD_CATEGORY(debug);
void dumpBinFileByParseTable(const char *binFile, const char *structName, const char *textFile)
{
	decodeBinFile(binFile, structName, textFile);
}

// ---- table descriptions (minimal) -----------------------------------------------------------

static bool describedColumn(ParseTable *table, int column, int flags)
{
	uint64_t type = table[column].type;
	uint32_t code = TOK_GET_TYPE(type);
	if ((flags & (PARSEINFO_NO_META | PARSEINFO_FOR_SQL)) && code <= TOK_END)
		return false;
	if ((flags & PARSEINFO_NO_META) && (type & (TOK_REDUNDANTNAME | TOK_FLATEMBED)))
		return false;
	if ((flags & PARSEINFO_FOR_SQL) && !(type & TOK_PERSIST))
		return false;
	return true;
}

static const char *tableNameOf(ParseInfoDescriptor *d, ParseTable *table)
{
	const char *name = nullptr;
	stashAddressFindPointer(d->tableNames, table, (void **)&name);
	return name;
}

static bool nameTables(ParseInfoDescriptor *d, ParseTable *table, const char *name, int flags)
{
	if (tableNameOf(d, table))
		return true;
	stashAddressAddPointer(d->tableNames, table, strdup(name), false);
	bool ok = true;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		uint32_t code = TOK_GET_TYPE(table[i].type);
		if ((code != TOK_STRUCT_X && code != TOK_POLYMORPH_X) || !table[i].subtable || ParseTableRowIsHeader(table, i) ||
			!describedColumn(table, i, flags) || (table[i].type & TOK_STRUCT_NORECURSE) || table[i].subtable == table)
			continue;
		ParseTable *sub = (ParseTable *)table[i].subtable;
		char *subName = nullptr;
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

static void addToken(ParseTable *table, ParseInfoColumn *col, const char *option, const char *value)
{
	StructFunctionCall *token = StructAllocFunctionCall(table, option);
	if (value)
		eaPush(&token->children, StructAllocFunctionCall(table, value));
	eaPush(&col->tokens, token);
}

static void addIntToken(ParseTable *table, ParseInfoColumn *col, const char *option, long long value)
{
	char text[32];
	quick_sprintf(text, sizeof(text), "%I64d", value);
	addToken(table, col, option, text);
}

static const char *const kFormatNames[] = {NULL, "IP", "UNSIGNED", "DATESS2000", "PERCENT", "HSV", NULL, "TEXTURE",
	"COLOR", "FRIENDLYDATE", "FRIENDLYSS2000", "KBYTES", "FLAGS"};
static const char *const kRoundingNames[] = {NULL, "HUNDREDTHS", "TENTHS", "ONES", "FIVES", "TENS"};
static const struct {
	const char *name;
	uint32_t bit;
} kFormatFlags[] = {
	{"FORMAT_UI_LEFT", TOK_FORMAT_UI_LEFT}, {"FORMAT_UI_RIGHT", TOK_FORMAT_UI_RIGHT},
	{"FORMAT_UI_RESIZABLE", TOK_FORMAT_UI_RESIZABLE}, {"FORMAT_UI_NOTRANSLATE_HEADER", TOK_FORMAT_UI_NOTRANSLATE_HEADER},
	{"FORMAT_UI_NOHEADER", TOK_FORMAT_UI_NOHEADER}, {"FORMAT_UI_NODISPLAY", TOK_FORMAT_UI_NODISPLAY},
};

static ParseInfoColumn *describeColumn(ParseInfoDescriptor *d, ParseTable *table, int i, const char *tableName)
{
	ParseInfoColumn *col = (ParseInfoColumn *)hkCalloc(1, sizeof(ParseInfoColumn));
	const ParseTable *row = &table[i];
	if (row->name && row->name[0])
		addToken(table, col, "NAME", row->name);
	uint64_t rest = row->type;
	const char *keyword = ParseTableGetColumnTypeName(table, i, &rest);
	if (keyword)
		addToken(table, col, keyword, NULL);
	if (ParseTableRowIsHeader(table, i)) {
		addToken(table, col, "PARSETABLE_INFO", NULL);
		return col;
	}
	for (const ParseTableFlagName *f = g_ParseTableFlagNames; f->name; f++)
		if ((rest & f->value) == f->value && f->value != TOK_PARSETABLE_INFO)
			addToken(table, col, f->name, NULL);
	if (row->type & TOK_REDUNDANTNAME) {
		int alias = ParserFindAliasedColumn(table, i);
		if (HK_DEVCHECK(alias >= 0 && table[alias].name && table[alias].name[0],
				"alias >= 0 && pti[alias].name && pti[alias].name[0]", NULL))
			addToken(table, col, "REDUNDANTNAME", table[alias].name);
	}
	int precision = TOK_GET_PRECISION(row->type);
	if (precision) {
		if (TOK_GET_TYPE(row->type) == TOK_F32_X && precision <= 5)
			addToken(table, col, "FLOAT_ROUNDING", kRoundingNames[precision]);
		else
			addIntToken(table, col, "MINBITS", precision);
	}
	switch (TokenInterpretField(table, i, 0)) {
	case PARAM_NUMELEMENTS: addIntToken(table, col, "NUM_ELEMENTS", row->param); break;
	case PARAM_DEFAULT:
		if (row->param)
			addIntToken(table, col, "DEFAULT", row->param);
		break;
	case PARAM_STRINGLENGTH: addIntToken(table, col, "STRING_LENGTH", row->param); break;
	case PARAM_SIZE: addIntToken(table, col, "SIZE", row->param); break;
	case PARAM_BITOFFSET: addIntToken(table, col, "BIT_OFFSET", (long long)(uint32_t)row->param); break;
	case PARAM_DEFAULTSTRING:
		if (row->param)
			addToken(table, col, "DEFAULT_STRING", (const char *)row->param);
		break;
	case PARAM_COMMANDSTRING:
		if (row->param)
			addToken(table, col, "COMMAND_STRING", (const char *)row->param);
		break;
	default: break;
	}
	switch (TokenInterpretField(table, i, 1)) {
	case PARAM_STATICDEFINELIST:
		if (row->subtable) {
			StaticDefine *list = (StaticDefine *)row->subtable;
			const char *listName = StaticDefineGetName(list);
			char *made = nullptr;
			if (!listName) {
				estrPrintf(&made, "%s_%s_DefineList", tableName, row->name ? row->name : "");
				listName = made;
			}
			addToken(table, col, "STATICDEFINELIST", listName);
			StaticDefineToDescription(d, list, listName);
			estrDestroy(&made);
		}
		break;
	case PARAM_SUBTABLE:
		if (row->subtable && tableNameOf(d, (ParseTable *)row->subtable))
			addToken(table, col, "SUBTABLE", tableNameOf(d, (ParseTable *)row->subtable));
		break;
	case PARAM_DICTIONARYNAME:
		if (row->subtable)
			addToken(table, col, "DICTIONARYNAME", (const char *)row->subtable);
		break;
	default: break;
	}
	int format = TOK_FORMAT_NUMBER(row->format);
	if (format) {
		if (format < (int)(sizeof(kFormatNames) / sizeof(kFormatNames[0])) && kFormatNames[format])
			addToken(table, col, "FORMAT", kFormatNames[format]);
		else
			addIntToken(table, col, "FORMAT_RAW", format);
	}
	if (TOK_FORMAT_UI_WIDTH(row->format))
		addIntToken(table, col, "LVWIDTH", TOK_FORMAT_UI_WIDTH(row->format));
	for (const auto &f : kFormatFlags)
		if (row->format & f.bit)
			addToken(table, col, f.name, NULL);
	if (TokenHasFormatString(row))
		addToken(table, col, "FORMATSTRING", GetTPIFormatString(row));
	return col;
}

bool ParseInfoToTable(ParseTable *table, ParseInfoDescriptor *d, int flags)
{
	const char *name = tableNameOf(d, table);
	if (!name)
		return false;
	ParseInfoTable *desc = (ParseInfoTable *)hkCalloc(1, sizeof(ParseInfoTable));
	desc->name = strdup(name);
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++)
		if (describedColumn(table, i, flags))
			eaPush(&desc->Column, describeColumn(d, table, i, name));
	eaPush(&d->ParseInfo, desc);
	return true;
}

static bool describeTree(ParseInfoDescriptor *d, ParseTable *table, int flags)
{
	void *seen;
	if (stashAddressFindPointer(d->visited, table, &seen))
		return true;
	stashAddressAddPointer(d->visited, table, table, false);
	bool ok = true;
	if (!(flags & PARSEINFO_FOR_SQL))
		ok = ParseInfoToTable(table, d, flags);
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		uint32_t code = TOK_GET_TYPE(table[i].type);
		if ((code != TOK_STRUCT_X && code != TOK_POLYMORPH_X) || !table[i].subtable || ParseTableRowIsHeader(table, i) ||
			!describedColumn(table, i, flags) || (table[i].type & TOK_STRUCT_NORECURSE) || table[i].subtable == table)
			continue;
		ok = describeTree(d, (ParseTable *)table[i].subtable, flags) && ok;
	}
	if (flags & PARSEINFO_FOR_SQL)
		ok = ParseInfoToTable(table, d, flags) && ok;
	return ok;
}

bool ParseTableToDescriptor(ParseTable *table, ParseInfoDescriptor *d, const char *rootName, int flags)
{
	if (!table || !d)
		return false;
	if (flags & PARSEINFO_FOR_SQL) {
		if (!ParseTableRowIsHeader(table, 0) || !table[0].name)
			return false;
		rootName = table[0].name;
	}
	if (!rootName)
		return false;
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

// Every pair of an enum list in order (tail lists followed, a context's
// pairs in insertion order); false for a head that is no type marker.
static bool walkDefineList(const StaticDefine *list, ParseInfoStaticDefine *desc, const char *name)
{
	if (list[0].key != DEFINE_INT && list[0].key != DEFINE_STRING) {
		superassertf("0", "Bad Static define table %s!", 1, __FILE__, __LINE__, name);
		return false;
	}
	bool isInt = list[0].key == DEFINE_INT;
	if (!desc->Type)
		desc->Type = isInt ? 1 : 2;
	for (const StaticDefine *e = list + 1;; e++) {
		if (e->key == DEFINE_END)
			return true;
		if (e->key == DEFINE_TAIL)
			return walkDefineList((const StaticDefine *)e->value, desc, name);
		if (e->key == DEFINE_DYNAMIC) {
			if (!isInt) {
				superassert("0", "DynLists are not supported in persisted enums!", 1, __FILE__, __LINE__);
				return false;
			}
			Define **handle = (Define **)e->value;
			const char **keys = nullptr, **values = nullptr;
			if (handle && *handle)
				DefineGetKeysAndValues(*handle, &keys, &values);
			for (int k = 0; k < eaSize(&keys); k++) {
				ParseInfoDefinePair *pair = (ParseInfoDefinePair *)hkCalloc(1, sizeof(ParseInfoDefinePair));
				pair->key = strdup(keys[k]);
				pair->value = strdup(values[k] ? values[k] : "");
				eaPush(&desc->Define, pair);
			}
			eaDestroy(&keys);
			eaDestroy(&values);
			continue;
		}
		if ((uintptr_t)e->key < 0x10000)
			continue;
		ParseInfoDefinePair *pair = (ParseInfoDefinePair *)hkCalloc(1, sizeof(ParseInfoDefinePair));
		pair->key = strdup(e->key);
		if (isInt) {
			char text[16];
			quick_sprintf(text, sizeof(text), "%d", (int)e->value);
			pair->value = strdup(text);
		} else {
			pair->value = strdup(e->value ? (const char *)e->value : "");
		}
		eaPush(&desc->Define, pair);
	}
}

void StaticDefineToDescription(ParseInfoDescriptor *d, StaticDefine *list, const char *name)
{
	void *seen;
	if (!list || (d->defineDescs && stashAddressFindPointer(d->defineDescs, list, &seen)))
		return;
	ParseInfoStaticDefine *desc = (ParseInfoStaticDefine *)hkCalloc(1, sizeof(ParseInfoStaticDefine));
	desc->name = strdup(name ? name : "");
	walkDefineList(list, desc, desc->name);
	if (d->defineDescs)
		stashAddressAddPointer(d->defineDescs, list, desc, false);
	eaPush(&d->StaticDefineList, desc);
}

const char *ParseInfoTokenValue(const StructFunctionCall *token)
{
	return token && eaSize(&token->children) ? token->children[0]->name : nullptr;
}

void ParseInfoDescriptorClear(ParseInfoDescriptor *d)
{
	for (int i = 0; i < eaSize(&d->StaticDefineList); i++) {
		ParseInfoStaticDefine *desc = d->StaticDefineList[i];
		for (int k = 0; k < eaSize(&desc->Define); k++) {
			hkFree(desc->Define[k]->key);
			hkFree(desc->Define[k]->value);
			hkFree(desc->Define[k]);
		}
		eaDestroy(&desc->Define);
		hkFree(desc->name);
		hkFree(desc);
	}
	eaDestroy(&d->StaticDefineList);
	for (int i = 0; i < eaSize(&d->ParseInfo); i++) {
		ParseInfoTable *t = d->ParseInfo[i];
		for (int c = 0; c < eaSize(&t->Column); c++) {
			StructFreeFunctionCallArray(&t->Column[c]->tokens);
			hkFree(t->Column[c]);
		}
		eaDestroy(&t->Column);
		hkFree(t->name);
		hkFree(t);
	}
	eaDestroy(&d->ParseInfo);
}
