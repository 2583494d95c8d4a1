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
#include "parsetableinfo.h"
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


const char *DEFAULT_LATELINK_ParserGetTableName_WithEntityFixup(ParseTable *pti)
{
	(void)pti;
	return NULL;
}

// ---- binary blocks -----------------------------------------------------------------------

// The Ints row must allow the whole 12,000,000 bytes. Blocks are charged to
// the file that allocates them, not to the struct's name.
void TextParserBinaryBlockCheckTable(void)
{
	ParserSetTableChargeToCallerFile(parse_TextParserBinaryBlock);
	int max = 0;
	int column = -1;
	// The limit exists twice, as text in the struct's format string and as TPBB_MAX_INTS in the
	// code. A missing column, a missing option or a different number ends in the fatal assertion,
	// so both must change together: 3000000 words go with 4 * 3000000 = 12,000,000 bytes.
	bool ok = ParserFindColumn(parse_TextParserBinaryBlock, "Ints", &column) && GetIntFromTPIFormatString(&parse_TextParserBinaryBlock[column], "MAX_ARRAY_SIZE", &max) &&
		max == TPBB_MAX_INTS;
	if (!ok)
		superassertf("0", "TextParserBinaryBlock pInts must have FORMATSTRING MAX_ARRAY_SIZE that equals %d", 1,
			__FILE__, __LINE__, TPBB_MAX_INTS);
}
AUTO_RUN_LATE(TextParserBinaryBlockCheckTable, 15);

// Takes a byte count, raw or deflated. Exactly 12,000,000 passes and 12,000,001 raises the
// assertion; callers treat false as a refusal and leave the block as it is.
static bool storedSizeOk(int size)
{
	return HK_CHECK(size <= TPBB_MAX_BYTES, "iBufSize <= (4 * 3000000)", NULL);
}

// Callers check the cap first. iSizeBeforeZipping is not touched here, so whoever stores deflated
// bytes must set it separately.
static void setStored(TextParserBinaryBlock *block, const void *bytes, int size, const char *file, int line)
{
	if (size <= 0) {
		ea32Destroy(&block->pInts);
		block->iActualByteSize = 0;
		return;
	}
	// Rounds up to whole words: 5 bytes take 2 words, and so do 8.
	int words = (size + 3) / 4;
	ea32SetSize_dbg(&block->pInts, words, file, line);
	// Clears the padding of the last word, so that after 5 bytes the remaining 3 are zero instead
	// of leftovers. It must come before the copy, which then overwrites the part of that word that
	// holds data.
	block->pInts[words - 1] = 0;
	memcpy(block->pInts, bytes, (size_t)size);
	block->iActualByteSize = size;
}

// The empty block is made first, and every refusal below hands it back, so callers see a size of 0
// rather than a null pointer when the data was too large.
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
	// The deflated length gets its own check because data that does not compress can come out
	// longer than it went in. iSizeBeforeZipping is set only once the deflated bytes are stored,
	// since a nonzero value there is what tells readers to inflate.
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
	// The block takes its own copy of the bytes, so the file buffer is freed here whatever the
	// outcome.
	TextParserBinaryBlock *block = TextParserBinaryBlockCreate_dbg(data, len, deflate, file, line);
	hkFree(data);
	return block;
}

int TextParserBinaryBlockGetSize(const TextParserBinaryBlock *block)
{
	if (!block)
		return 0;
	// A nonzero iSizeBeforeZipping marks a deflated block. For 1000 bytes deflated to 200 the
	// answer is 1000; for 200 bytes stored as given it is 200.
	return block->iSizeBeforeZipping ? block->iSizeBeforeZipping : block->iActualByteSize;
}

// The stored bytes are there and within the cap, and so is the size the
// block claims to inflate to (a received block must not choose a larger
// allocation).
static bool blockSizesSound(const TextParserBinaryBlock *block)
{
	// The word test keeps later copies inside the array: 5 stored bytes need 2 words, because 4 *
	// 1 = 4 is too few. A size before zipping of 0 passes, as it means that the bytes are not
	// deflated.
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
	// The test for zero stored bytes comes before the soundness check, which demands more than 0,
	// so an ordinary empty block gives null without an error report.
	if (!block || block->iActualByteSize == 0 || !blockSizesSound(block))
		return nullptr;
	int size = TextParserBinaryBlockGetSize(block);
	// The extra byte holds the terminator, so text can be used as a C string. It is not counted in
	// *sizeOut.
	char *out = (char *)memTrackMalloc((size_t)size + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	if (!block->iSizeBeforeZipping) {
		memcpy(out, block->pInts, (size_t)size);
	} else {
		// produced goes in as the room available and comes back as the length written; the
		// terminator's byte is not offered to the inflater.
		unsigned int produced = (unsigned int)size;
		int ret = unzipDataEx(out, &produced, block->pInts, (unsigned int)block->iActualByteSize, true);
		// The length must match exactly. A block that claims 1000 bytes but inflates to 990 is
		// refused, so callers never get a buffer with an unfilled tail.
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
		// The close stands to the left of && so that it runs even after a short write. A failed
		// close also counts as a failed write, because buffered bytes may reach the disk only
		// then.
		ok = x_fclose(fw) == 0 && ok;
	}
	hkFree(data);
	return ok;
}

// For a deflated block these are the deflated bytes, and *sizeOut is their length. Whoever wants
// to rebuild the block elsewhere has to carry iSizeBeforeZipping along with them.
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

// Null bytes empty the block whatever size says. iSizeBeforeZipping keeps its old value, so the
// caller sets it to match the new bytes: 0 for raw ones, the inflated size for deflated ones.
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

// Null for a row without a subtable and for a table that the graph does not hold.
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

// Runs twice per row with the same arguments, first to count and then to copy. Both answers must
// agree, so it may depend only on the marks, which are final by then.
static bool keepRow(ParseTableGraph *graph, ParseTableGraphNode *node, const ParseTable *row, uint64_t requiredMask,
	uint64_t excludedMask, int flags)
{
	uint64_t type = row->type;
	// In a polymorph table the rows are the alternatives. One stays when its own table is marked,
	// and the masks are not applied to the row itself.
	if (node->polymorph) {
		ParseTableGraphNode *sub = nodeOf(graph, row->subtable);
		return sub && sub->marked;
	}
	uint32_t code = TOK_GET_TYPE(type);
	// Struct rows pass through this test too, so a struct row that fails the masks is dropped even
	// when its subtable holds matching leaves.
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

// Works in three passes over the graph: mark the tables that hold or lead to a matching leaf, copy
// the kept rows of each marked table, then point the copied struct rows at the copied tables. The
// copies share names and other pointers with the source rows, so the source tables must outlive
// the result.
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
		// A table is marked before it is pushed, so it enters the worklist once at most. That ends
		// the climb through the parents even when tables refer to each other in a cycle.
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
	// The first node is the root. When it stays unmarked no matching leaf can be reached from it,
	// and no copies exist yet that would need freeing.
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
		// One row more than needed, left zero-filled, ends the new table. With 3 kept rows the
		// block has 4.
		ParseTable *out = (ParseTable *)hkCalloc((size_t)kept + 1, sizeof(ParseTable));
		int k = 0;
		for (int i = 0; i < rows && k < kept; i++)
			if (keepRow(graph, node, &node->table[i], requiredMask, excludedMask, flags))
				out[k++] = node->table[i];
		node->optimizedTable = out;
	}
	// Needs a pass of its own: a row may lead to a table later in the list, or back to its own
	// table, whose copy did not exist while the rows were being copied.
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
	// The pointer is read before the graph goes, because the node that holds it is destroyed with
	// the graph. The new tables live on.
	ParseTable *result = rootNode->optimizedTable;
	ParserDestroyTableGraph(graph);
	return result;
}

// Gathers every table once. The table is recorded before its rows are followed, which stops the
// recursion on tables that contain themselves.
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
	// The whole tree is collected before anything is freed, since the walk reads rows of tables
	// that would otherwise be gone, and a table shared by two rows would be freed twice.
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
		// The filter is asked before the storage test, so an array or struct column that it drops
		// does not turn the answer false.
		if (filter && filter(table, structptr, i, userData))
			continue;
		int storage = TokenStoreGetStorageType(type);
		if (isStructRow(type) || (storage != TOK_STORAGE_DIRECT_SINGLE && storage != TOK_STORAGE_INDIRECT_SINGLE)) {
			all = false;
			continue;
		}
		// The string is created before the writer runs, so that strdup below has text to copy even
		// when the writer adds nothing.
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
	// A table met again adds nothing, which ends recursion on cyclic tables and lists each column
	// once. The false is harmless: the first visit has already reported, or will still report,
	// what the table holds.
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
			// Polymorph rows are not expected here and trip the check. When execution goes on,
			// their subtable is searched like a struct's.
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
	// Only looks the name up and does not add it.
	const char *interned = name ? allocFindString(name) : nullptr;
	if (!interned)
		return nullptr;
	// The comparison ignores case, and every matching row is marked, not just the first. The
	// header row is skipped because its name is the table's, not a field's.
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
	// Cleared so that a second call stops at the test above instead of tearing down the same
	// template again.
	plan->templ = nullptr;
}

// Does the work of both console commands; a null textFile prints the text instead of writing it.
// The checks run from cheapest to dearest, file, table name, struct, and each prints its own
// reason.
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
	// Reached after a failed decode as well, so a partly filled struct is released too.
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

