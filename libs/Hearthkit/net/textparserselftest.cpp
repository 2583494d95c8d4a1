// The struct parser's self-check over a sample of every common column kind.
#include "textparserselftest.h"

#include <windows.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ControllerScriptingSupport.h"
#include "MultiVal.h"
#include "ThreadManager.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "memtrack.h"
#include "packet.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"
#include "parsetabletext.h"
#include "quickprintf.h"
#include "structNet.h"
#include "structPack.h"
#include "structcompare.h"
#include "structmemory.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparserdictionary.h"
#include "textparserfield.h"
#include "textparserload.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "textparserwrite.h"
#include "timing.h"
#include "utf8wrappers.h"
#include "winutil.h"

namespace {

// Parses a built-in sample text into a list of structs and sends that list through the struct
// parser's round trips: text file, bin file, packet, packed stream, written table description,
// MultiVals and optionally shared memory. textParserSelfTest registers the tables, picks the
// output folder and parses the reference list, which later stages compare against without changing
// it. A stage reports through a failure text, null meaning success, and the first failure skips
// the stages after it. The text, bin and packet stage runs once on the calling thread and at the
// end again on five threads at once, each with its own file suffix. The outcome goes to the log
// and to the controller script.
typedef enum TtpColour {
	TtpColour_Red = 1,
	TtpColour_Green,
	TtpColour_Blue,
} TtpColour;
// Text names of the colour values; the numbers must agree with TtpColour. "Colour Blue" in the
// sample is stored as 3.
StaticDefine TtpColourEnum[] = {
	{DEFINE_INT, 0}, {"Red", 1}, {"Green", 2}, {"Blue", 3}, {DEFINE_END, 0},
};

struct TtpChild {
	char *name;
	int count;
};
// One sample with scalar, enum, bit, sub-struct array and integer array columns. The string and
// both arrays are heap data reached by pointer, so a sample is released through its table
// (StructDeInitVoid or StructDestroyVoid), not by freeing the block alone.
struct TtpSample {
	char *name;
	int number;
	float scale;
	int colour;
	// Loud is bit 0 and Level the three bits above it. The first sample has Loud 1 and Level 5,
	// which gives 1 + (5 << 1) = 11.
	uint32_t flags; // bits
	TtpChild **children;
	int *values;
};
struct TtpList {
	TtpSample **samples;
};

// clang-format off
ParseTable parse_TtpChild[] = {
	{ "TtpChild", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(TtpChild), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(TtpChild, name), 0, NULL, 0, NULL },
	{ "Count", TOK_INT_X, offsetof(TtpChild, count), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The bit rows carry the width in the upper half of param and the first bit in the lower half: (3
// << 16) | 1 is three bits from bit 1, so Level holds 0 to 7. Both bit rows name the same offset,
// so writing one must leave the other's bits alone.
ParseTable parse_TtpSample[] = {
	{ "TtpSample", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(TtpSample), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(TtpSample, name), 0, NULL, 0, NULL },
	{ "Number", TOK_INT_X, offsetof(TtpSample, number), 0, NULL, 0, NULL },
	{ "Scale", TOK_F32_X, offsetof(TtpSample, scale), 0, NULL, 0, NULL },
	{ "Colour", TOK_INT_X, offsetof(TtpSample, colour), 0, TtpColourEnum, 0, NULL },
	{ "Loud", TOK_BIT, offsetof(TtpSample, flags), (1 << 16) | 0, NULL, 0, NULL },
	{ "Level", TOK_BIT, offsetof(TtpSample, flags), (3 << 16) | 1, NULL, 0, NULL },
	{ "Child", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(TtpSample, children), sizeof(TtpChild), parse_TtpChild, 0, NULL },
	{ "Values", TOK_INT_X | TOK_EARRAY, offsetof(TtpSample, values), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The root has no "{" and "}" rows, so a file is simply a run of Sample blocks, each appended to
// the array.
ParseTable parse_TtpList[] = {
	{ "TtpList", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(TtpList), 0, NULL, 0, NULL },
	{ "Sample", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(TtpList, samples), sizeof(TtpSample), parse_TtpSample, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};

// The same two bit fields, once declared over a 32-bit word and once over
// a byte at the same place: the tables must not differ.
struct TtpBitsWide {
	unsigned loud : 1;
	unsigned level : 3;
};
struct TtpBitsNarrow {
	uint8_t loud : 1, level : 3;
};
ParseTable parse_TtpBitsWide[] = {
	{ "TtpBits", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(TtpBitsWide), 0, NULL, 0, NULL },
	{ "Loud", TOK_BIT, 0, (1 << 16) | 0, NULL, 0, NULL },
	{ "Level", TOK_BIT, 0, (3 << 16) | 1, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Same rows as the wide table; only the struct size in the first row differs. The checksum
// comparison in textParserSelfTest therefore fails if that size finds its way into ParseTableCRC.
ParseTable parse_TtpBitsNarrow[] = {
	{ "TtpBits", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(TtpBitsNarrow), 0, NULL, 0, NULL },
	{ "Loud", TOK_BIT, 0, (1 << 16) | 0, NULL, 0, NULL },
	{ "Level", TOK_BIT, 0, (3 << 16) | 1, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The pointer is untyped so that one parent struct serves both the wide and the narrow sub-table.
struct TtpBitsParent {
	void *bits;
};
ParseTable parse_TtpBitsParentWide[] = {
	{ "TtpBitsParent", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(TtpBitsParent), 0, NULL, 0, NULL },
	{ "Bits", TOK_STRUCT_X | TOK_INDIRECT, offsetof(TtpBitsParent, bits), sizeof(TtpBitsWide), parse_TtpBitsWide, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Repeats the comparison one level down: here the differing size also stands in the param of the
// sub-struct row, not just in the sub-table itself.
ParseTable parse_TtpBitsParentNarrow[] = {
	{ "TtpBitsParent", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(TtpBitsParent), 0, NULL, 0, NULL },
	{ "Bits", TOK_STRUCT_X | TOK_INDIRECT, offsetof(TtpBitsParent, bits), sizeof(TtpBitsNarrow), parse_TtpBitsNarrow, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const char kSampleText[] = "Sample\r\n"
						   "{\r\n"
						   "\tName First\r\n"
						   "\tNumber 7\r\n"
						   "\tScale 1.5\r\n"
						   "\tColour Blue\r\n"
						   "\tLoud 1\r\n"
						   "\tLevel 5\r\n"
						   "\tChild\r\n"
						   "\t{\r\n"
						   "\t\tName Leaf\r\n"
						   "\t\tCount 2\r\n"
						   "\t}\r\n"
						   "\tChild\r\n"
						   "\t{\r\n"
						   "\t\tName Bud\r\n"
						   "\t\tCount 3\r\n"
						   "\t}\r\n"
						   "\tValues 4 5 6\r\n"
						   "}\r\n"
						   "Sample\r\n"
						   "{\r\n"
						   "\tName Second\r\n"
						   "\tNumber -12\r\n"
						   "\tColour Red\r\n"
						   "}\r\n";

// Files of the load and of its bin are named directly: no data folders.
const int kLoadFlags = PARSER_DEVMODE; // a missing bin falls back to the text in production too

// Set by textParserSelfTest before the first pathOf call. The worker threads only read it, so it
// needs no lock.
char sFolder[MAX_PATH];

void registerTables(void)
{
	// A plain flag is enough because registration happens on the calling thread before the workers
	// start; checkThread never comes here.
	static bool done;
	if (done)
		return;
	done = true;
	StaticDefineRegisterNamed(TtpColourEnum, "TtpColour");
	ParserSetTableInfoEx(parse_TtpChild, sizeof(TtpChild), "TtpChild", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_TtpSample, sizeof(TtpSample), "TtpSample", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_TtpList, sizeof(TtpList), "TtpList", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_TtpBitsWide, sizeof(TtpBitsWide), "TtpBitsWide", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_TtpBitsNarrow, sizeof(TtpBitsNarrow), "TtpBitsNarrow", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_TtpBitsParentWide, sizeof(TtpBitsParent), "TtpBitsParentWide", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_TtpBitsParentNarrow, sizeof(TtpBitsParent), "TtpBitsParentNarrow", NULL, __FILE__, 0);
}

// A non-negative index is appended after the extension: "testTextParser.txt" with index 3 becomes
// "testTextParser.txt3" in the folder. A negative index leaves the name as it is.
void pathOf(char *out, int size, const char *name, int index)
{
	if (index < 0)
		quick_sprintf(out, size, "%s/%s", sFolder, name);
	else
		quick_sprintf(out, size, "%s/%s%d", sFolder, name, index);
}

// Writes the list as text to path; 1 on success.
int writeList(const char *path, TtpList *list)
{
	return ParserWriteTextFileEx(path, parse_TtpList, list, 0, 0, 0, 0, 0, NULL, NULL, NULL);
}

// Compares two lists; when they differ both are written beside the test
// file ("<base>.<first>.txt", "<base>.<second>.txt") and false returned.
bool sameLists(TtpList *a, TtpList *b, const char *base, const char *first, const char *second)
{
	// StructCompare gives 0 for equal structs, so zero is the success case here.
	if (!StructCompare(parse_TtpList, a, b, 0, 0, 0))
		return true;
	// The dump names start with base, so threads passing their own indexed text path do not
	// overwrite each other's dumps. The results of the two writes are ignored; the lists count as
	// different either way.
	char path[MAX_PATH];
	quick_sprintf(path, sizeof(path), "%s.%s.txt", base, first);
	writeList(path, a);
	quick_sprintf(path, sizeof(path), "%s.%s.txt", base, second);
	writeList(path, b);
	return false;
}

// A packet round trip of the list into out; 1 on success.
int throughPacket(TtpList *list, TtpList *out)
{
	Packet *pak = pktCreateTemp(NULL);
	// Sent whole, without an old struct to diff against. The receive below must pass forceFull as
	// well, since both ends have to agree on the form.
	ParserSend(parse_TtpList, pak, NULL, list, forceFull, 0, 0, NULL);
	// The packet is read back from the same object, so the read position has to return to the
	// start first.
	pktRewind(pak);
	int ok = ParserRecv(parse_TtpList, pak, out, forceFull);
	pktFree(&pak);
	return ok;
}

// The text, bin and packet checks on files suffixed with index (-1: none);
// null on success, else the failure text.
const char *textBinPacket(TtpList *reference, int index, bool report)
{
	char text[MAX_PATH], bin[MAX_PATH];
	pathOf(text, sizeof(text), "testTextParser.txt", index);
	pathOf(bin, sizeof(bin), "testTextParser.bin", index);
	const char *failure = NULL;
	// Starting zeroed lets the cleanup at the end run on lists that a failed step never filled.
	TtpList fromFile = {}, fromBin = {}, fromPacket = {};
	if (report)
		printf_timed("writing test file ..\n");
	if (!writeList(text, reference))
		return "ParserWriteTextFile failure";
	if (report)
		printf_timed("reading test file ..\n");
	// The forced rebuild makes this load go through the text just written, even when an earlier
	// run in the same process left a bin under the same name. It also provides the bin for the
	// second load.
	if (!ParserLoadFiles(NULL, text, bin, kLoadFlags | PARSER_FORCEREBUILD, parse_TtpList, &fromFile))
		failure = "ParserLoadFiles failure";
	if (!failure && report)
		printf_timed("comparing file to test string ..\n");
	if (!failure && !sameLists(reference, &fromFile, text, "fromstring", "fromfile"))
		failure = "ParserWriteTextFile + StructCompare failure";
	if (!failure && report)
		printf_timed("getting precompiled result from .bin file ..\n");
	// Same paths without the forced rebuild, so the bin made above can be used. Comparing with
	// fromFile then tests the bin step apart from the text step.
	if (!failure && !ParserLoadFiles(NULL, text, bin, kLoadFlags, parse_TtpList, &fromBin))
		failure = "ParserLoadFiles failure";
	if (!failure && report)
		printf_timed("comparing bin file to text file ..\n");
	if (!failure && !sameLists(&fromFile, &fromBin, text, "fromfile", "frombin"))
		failure = "ParserWriteTextFile and StructCompare failure";
	if (!failure && report)
		printf_timed("Writing to Packet ..\n");
	// Sends the list loaded from the file, so a difference found below comes from the packet and
	// not from the text writer.
	if (!failure && !throughPacket(&fromFile, &fromPacket))
		failure = "StructCompare failure";
	if (!failure && report)
		printf_timed("comparing pkt to text file ..\n");
	if (!failure && !sameLists(&fromFile, &fromPacket, text, "fromfile", "frompkt"))
		failure = "StructCompare failure";
	StructDeInitVoid(parse_TtpList, &fromFile);
	StructDeInitVoid(parse_TtpList, &fromBin);
	StructDeInitVoid(parse_TtpList, &fromPacket);
	return failure;
}

// A pack round trip by method into out; 1 on success.
int throughPack(TtpList *list, StructPackMethod method, TtpList *out)
{
	PackedStructStream pack = {};
	StructPackInit(&pack, method);
	// StructPack returns where the root struct lies in the stream; StructUnpack needs that
	// position to find it again. The stream must be finished before it is unpacked.
	uint32_t position = StructPack(parse_TtpList, list, &pack);
	StructPackFinish(&pack);
	TtpList *unpacked = (TtpList *)StructUnpack(parse_TtpList, &pack, position);
	StructPackDestroy(&pack);
	if (!unpacked)
		return 0;
	// The unpacked list is a separate allocation, so its content is copied into the caller's list
	// and the temporary destroyed. The caller then owns out and releases it with StructDeInitVoid.
	StructCopyVoid(parse_TtpList, unpacked, out, 0, 0, 0);
	StructDestroyVoid(parse_TtpList, unpacked);
	return 1;
}

// The table description written, read back and used: the sample read
// through the rebuilt table writes the same text.
const char *schemaCheck(void)
{
	char schema[MAX_PATH], mine[MAX_PATH], theirs[MAX_PATH];
	pathOf(schema, sizeof(schema), "testTextParser.schema", -1);
	pathOf(mine, sizeof(mine), "testTextParser.fromtable.txt", -1);
	pathOf(theirs, sizeof(theirs), "testTextParser.fromschema.txt", -1);
	printf_timed("writing schema to disk ..\n");
	if (!ParseTableWriteTextFile(schema, parse_TtpList, "TtpList", 0))
		return "ParseTableWriteTextFile failure";
	printf_timed("reading schema from disk ..\n");
	ParseTable **tables = NULL;
	int size = 0;
	const char *name = NULL;
	// Success alone is not enough: the code below uses tables[0] as the root table and size as an
	// allocation size, so an empty list or a size of zero or less also counts as failure.
	if (!ParseTableReadTextFile(schema, &tables, &size, &name, 0) || !eaSize(&tables) || size <= 0)
		return "ParseTableReadTextFile failure";
	printf_timed("reading test string using schema ..\n");
	// The block is sized from the description that was read, not from sizeof(TtpList), because it
	// is filled and released through the rebuilt table. It starts zeroed, as a fresh struct must.
	void *viaSchema = memTrackCalloc(1, (size_t)size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	TtpList reference = {};
	// The chain stops at the first failure. If the first read fails, reference stays zeroed and
	// can still be released below.
	bool ok = ParserReadText(kSampleText, tables[0], viaSchema, 0, "TestTextParser schema", __FUNCTION__,
				  __LINE__) == 1 &&
		ParserReadText(kSampleText, parse_TtpList, &reference, 0, "TestTextParser", __FUNCTION__, __LINE__) == 1;
	printf_timed("writing to disk using schema ..\n");
	ok = ok && ParserWriteTextFileEx(theirs, tables[0], viaSchema, 0, 0, 0, 0, 0, NULL, NULL, NULL) &&
		writeList(mine, &reference);
	// The two structs belong to different tables, so they are compared by the text each table
	// writes. The match must be exact, including column order and formatting.
	if (ok) {
		char *a = (char *)fileAlloc(mine, NULL), *b = (char *)fileAlloc(theirs, NULL);
		ok = a && b && !strcmp(a, b);
		hkFree(a);
		hkFree(b);
	}
	// The table frees what the struct points to; the block itself came from memTrackCalloc and is
	// freed separately afterwards.
	StructDeInitVoid(tables[0], viaSchema);
	hkFree(viaSchema);
	StructDeInitVoid(parse_TtpList, &reference);
	return ok ? NULL : "schema test failed!";
}

// Every plain column of every sample through a MultiVal into a fresh copy.
bool multiValCheck(TtpList *reference)
{
	TtpList copy = {};
	for (int i = 0; i < eaSize(&reference->samples); i++) {
		TtpSample *from = reference->samples[i];
		TtpSample *to = (TtpSample *)StructCreate(parse_TtpSample);
		// The full copy brings over the children and the values array, which the MultiVal loop
		// skips, so the final comparison can cover the whole list.
		StructCopyVoid(parse_TtpSample, from, to, 0, 0, 0);
		// The plain columns start empty: only the MultiVals fill them.
		StructFreeString(to->name);
		// The string was just freed, so the pointer must be cleared before the Name column is
		// written again.
		to->name = NULL;
		to->number = 0;
		to->scale = 0;
		to->colour = 0;
		to->flags = 0;
		for (int c = 0; !ParseTableRowIsTerminator(&parse_TtpSample[c]); c++) {
			int type = TOK_GET_TYPE(parse_TtpSample[c].type);
			// Lets through Name, Number, Scale, Colour, Loud and Level. Child drops out here by
			// its type; Values is a TOK_INT_X too and is caught by the array test that follows.
			if (type != TOK_INT_X && type != TOK_F32_X && type != TOK_STRING_X && type != TOK_BIT)
				continue;
			if (parse_TtpSample[c].type & TOK_EARRAY)
				continue;
			MultiVal value = {};
			// A column that cannot be read stays at zero in the copy, so the comparison at the end
			// exposes it whenever the reference value is not zero.
			if (!TokenToMultiVal(parse_TtpSample, c, from, &value))
				continue;
			TokenFromMultiVal(parse_TtpSample, c, to, &value);
			MultiValClear(&value);
		}
		// The copy takes over the sample here; releasing the list below frees it.
		eaPush(&copy.samples, to);
	}
	bool same = !StructCompare(parse_TtpList, reference, &copy, 0, 0, 0);
	StructDeInitVoid(parse_TtpList, &copy);
	return same;
}

// Work order and result of one worker. The slots live on the stack of textParserSelfTest, which
// therefore must not return before each slot is done. The reference list is shared by the five
// workers and must not change while they run.
struct ThreadSlot {
	TtpList *reference;
	int index;
	volatile LONG done;
	const char *failure;
};

DWORD WINAPI checkThread(void *arg)
{
	ThreadSlot *slot = (ThreadSlot *)arg;
	slot->failure = textBinPacket(slot->reference, slot->index, false);
	// Must come after failure is stored: the waiting thread reads failure once it sees done, and
	// the interlocked write keeps that order.
	InterlockedExchange(&slot->done, 1);
	return 0;
}

// Returns 0 so that a caller can report and leave with one statement.
int fail(const char *text)
{
	printf_timed("Failed: %s\n", text);
	ControllerScript_Failed(text);
	return 0;
}

} // namespace

// Returns 1 when the stages that ran succeeded, else 0. withShared of 0 leaves out only the shared
// memory stage.
int textParserSelfTest(int withShared)
{
	printf_timed("setting up textparser defines & clearing old structs ..\n");
	registerTables();
	// The process id keeps the files of copies running side by side apart.
	quick_sprintf(sFolder, sizeof(sFolder), "c:\\temp\\TestTextParser\\testTextParser_%u",
		(unsigned)GetCurrentProcessId());
	pathForwardSlashes(sFolder);
	makeDirectories(sFolder);
	if (ParseTableCRC(parse_TtpBitsWide, NULL, 0) != ParseTableCRC(parse_TtpBitsNarrow, NULL, 0) ||
		ParseTableCRC(parse_TtpBitsParentWide, NULL, 0) != ParseTableCRC(parse_TtpBitsParentNarrow, NULL, 0))
		return fail("ParseTableCRC of equal bit fields differs");

	printf_timed("loading from test string ..\n");
	// The first sample fills every column; the second leaves out Scale, the bits, Child and Values
	// and has a negative number, so defaults and empty arrays take the same trips as full data.
	TtpList reference = {};
	if (ParserReadText(kSampleText, parse_TtpList, &reference, 0, "TestTextParser", __FUNCTION__, __LINE__) != 1) {
		StructDeInitVoid(parse_TtpList, &reference);
		return fail("ParserReadText failure");
	}
	// Runs before the other stages because it writes the text file that the shared memory load
	// reads later.
	const char *failure = textBinPacket(&reference, -1, true);

	char text[MAX_PATH];
	pathOf(text, sizeof(text), "testTextParser.txt", -1);
	TtpList packed = {}, zipped = {};
	if (!failure) {
		printf_timed("Packing ..\n");
		printf_timed("Unpacking ..\n");
		if (!throughPack(&reference, STRUCTPACK_BITPACK, &packed) ||
			!sameLists(&reference, &packed, text, "fromstring", "fromunpack"))
			failure = "StructCompare failure";
	}
	if (!failure) {
		printf_timed("Testing AutoUnpack ..\n");
		if (!throughPack(&reference, STRUCTPACK_ZIP, &zipped) ||
			!sameLists(&reference, &zipped, text, "fromstring", "fromautounpack"))
			failure = "StructCompare failure";
	}
	if (!failure)
		failure = schemaCheck();
	if (!failure) {
		printf_timed("going to and from multival's ..\n");
		if (!multiValCheck(&reference))
			failure = "StructCompare failure";
	}
	if (!failure && withShared) {
		printf_timed("Testing loading to shared memory ..\n");
		char bin[MAX_PATH];
		// A bin name of its own, so this load does not pick up the bin left by the earlier stage.
		pathOf(bin, sizeof(bin), "testTextParser.shared.bin", -1);
		TtpList shared = {};
		if (!ParserLoadFilesSharedSize("SM_TestTextParser", NULL, text, bin, kLoadFlags, parse_TtpList, &shared,
				__FILE__, __LINE__))
			failure = "ParserLoadFilesShared failure";
		else if (StructCompare(parse_TtpList, &reference, &shared, 0, 0, 0))
			failure = "StructCompare failure";
		// A list left in a shared block is not this process's to free.
	}
	if (!failure) {
		// Indexes 0 to 4 give each worker its own text, bin and dump files, while the tables and
		// the reference list are used by them at the same time.
		ThreadSlot slots[5] = {};
		int started = 0;
		for (int i = 0; i < 5; i++) {
			slots[i].reference = &reference;
			slots[i].index = i;
			if (tmCreateThread(checkThread, &slots[i], 256 * 1024, -1, "TestTextParser_Thread"))
				started++;
			else {
				// No thread will ever set done for this slot, so it is set here; otherwise the
				// wait below would not end.
				slots[i].failure = "thread failure";
				slots[i].done = 1;
			}
		}
		// One pass checks all five slots and sleeps a millisecond if one is still unfinished. The
		// loop has no timeout, and a failed worker does not cut it short because the others still
		// use the slots.
		for (bool all = false; !all;) {
			all = true;
			for (int i = 0; i < 5; i++)
				all = all && slots[i].done;
			if (!all)
				Sleep(1);
		}
		// The lowest failing index is reported, not the one that failed first in time.
		for (int i = 0; i < 5 && !failure; i++)
			failure = slots[i].failure;
		(void)started;
	}
	// Safe to run after any failure above, since lists that were not filled are still zeroed. It
	// has to stay below the wait, because the workers read reference.
	StructDeInitVoid(parse_TtpList, &packed);
	StructDeInitVoid(parse_TtpList, &zipped);
	StructDeInitVoid(parse_TtpList, &reference);
	if (failure)
		return fail(failure);
	printf_timed("Finished!\n");
	ControllerScript_Succeeded();
	return 1;
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void TestTextParser(void)
{
	textParserSelfTest(1);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE ACMD_CATEGORY(debug);
void TestTextParser_NoShared(void)
{
	textParserSelfTest(0);
}
