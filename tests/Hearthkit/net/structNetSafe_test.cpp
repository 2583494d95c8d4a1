// Receiving through a mapping between a sender's and the local field table,
// and checked name/value pairs.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_startup.h"
#include "packet.h"
#include "parsetableinfo.h"
#include "parsetabletext.h"
#include "structNet.h"
#include "structNetSafe.h"
#include "structdefines.h"
#include "textparser.h"
#include "textparsercallbacks_string.h"
#include "tokenstore.h"

// Sends a struct laid out by one field table and receives it into a struct laid out by another, by
// four routes: a column mapping kept per table pair, checked name/value pairs, an exchanged
// layout, and a safe exchange that describes a table once per link. The tests write a packet,
// rewind it with toRead and receive, while an HkAssertRecorder holds the reports so that their
// text and number can be compared. The safe exchange tests share the globals gLink and
// gDescriptions, which SafeScope resets and wires in through hooks. The last test puts the real
// link records back to check their limits.
extern int giCurAutoRunStep;

namespace {

// Set up once before the first test runs, so the tests can push to earrays and use parse tables
// without a fixture of their own.
struct SafeEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
	}
};
// The initializer does the registering, before main runs. Google Test owns the environment from
// then on, so nothing here may delete it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new SafeEnv);

// An empty packet without a link; the caller frees it with pktFree. With verify data off it holds
// just the bits that were put in, which the tests that compare exact bytes or write raw ones
// depend on.
Packet *plainPacket()
{
	Packet *pak = pktCreateRawSize(NULL, 256);
	pktSetVerifyData(pak, false);
	pktSetAssertOnError(pak, false);
	return pak;
}

// Goes between the last write and the first read. Calling it again lets the same packet be read a
// second time.
void toRead(Packet *pak) { pktSetIndex(pak, 0); }

// ---- two versions of one struct ------------------------------------------------------------

struct SubOld {
	// SubNew has a and b in the opposite order and no "gone", so matching by position would put 3
	// into b and 4 into a.
	int a;
	int gone;
	int b;
};
struct SubNew {
	int b;
	int a;
};
// Each field pairs with the NewRec field of the same name and stands for one case of the mapping.
// Most of the awkward ones sit before tail, so tail arrives only if they were read through to
// their exact end.
struct OldRec {
	int same;
	char *count; // a text the new table holds as an integer
	uint8_t flag;
	int extra;
	SubOld sub;
	int *list;
	int mode;
	int pos;
	int shape;
	void *poly;
	int grid[3];
	float ratio;
	int tail;
};
// Same names as OldRec, apart from "extra", with other types, sizes and positions. "tail" moves
// from last to first, so a mapping that ignored names would show at once.
struct NewRec {
	int tail;
	int same;
	int count;
	// Holds the "flag" column in bits 2 to 4 only, so the largest value it can take is 7.
	uint32_t bits;
	SubNew sub;
	int *list;
	int mode;
	SubNew pos;
	void *shape;
	int poly;
	int grid[4];
	int64_t ratio;
};

// The two lists agree on Walk and differ at 2, Run against Fly. Carrying the bare number over
// would change its meaning, so the column must be discarded although both sides are plain
// integers.
StaticDefine kModesOld[] = {{DEFINE_INT, 0}, {"Walk", 1}, {"Run", 2}, {DEFINE_END, 0}};
StaticDefine kModesNew[] = {{DEFINE_INT, 0}, {"Walk", 1}, {"Fly", 2}, {DEFINE_END, 0}};
// Lists no struct types, just the terminator. That is enough because the tests never set the poly
// pointers.
ParseTable polyTable_None[] = {{"", 0, 0, 0, NULL, 0, NULL}};

// clang-format off
ParseTable parse_SubOld[] = {
	{ "SubOld", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SubOld), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(SubOld, a), 0, NULL, 0, NULL },
	{ "gone", TOK_INT_X, offsetof(SubOld, gone), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, offsetof(SubOld, b), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_SubNew[] = {
	{ "SubNew", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SubNew), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, offsetof(SubNew, b), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(SubNew, a), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Row 0 describes the struct itself and counts as a field: with the 13 columns it makes the 14
// that numSrcFields is checked against. The empty-named terminator is not counted.
ParseTable parse_OldRec[] = {
	{ "OldRec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(OldRec), 0, NULL, 0, NULL },
	{ "same", TOK_INT_X, offsetof(OldRec, same), 0, NULL, 0, NULL },
	{ "count", TOK_STRING_X | TOK_INDIRECT, offsetof(OldRec, count), 0, NULL, 0, NULL },
	{ "flag", TOK_U8_X, offsetof(OldRec, flag), 0, NULL, 0, NULL },
	{ "extra", TOK_INT_X, offsetof(OldRec, extra), 0, NULL, 0, NULL },
	{ "sub", TOK_STRUCT_X, offsetof(OldRec, sub), sizeof(SubOld), parse_SubOld, 0, NULL },
	{ "list", TOK_INT_X | TOK_EARRAY, offsetof(OldRec, list), 0, NULL, 0, NULL },
	{ "mode", TOK_INT_X, offsetof(OldRec, mode), 0, kModesOld, 0, NULL },
	{ "pos", TOK_INT_X, offsetof(OldRec, pos), 0, NULL, 0, NULL },
	{ "shape", TOK_INT_X, offsetof(OldRec, shape), 0, NULL, 0, NULL },
	{ "poly", TOK_POLYMORPH_X | TOK_INDIRECT, offsetof(OldRec, poly), 0, polyTable_None, 0, NULL },
	{ "grid", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(OldRec, grid), 3, NULL, 0, NULL },
	{ "ratio", TOK_F32_X, offsetof(OldRec, ratio), 0, NULL, 0, NULL },
	{ "tail", TOK_INT_X, offsetof(OldRec, tail), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The "flag" row packs its place in the word into one number: the low half is the first bit, 2,
// and the high half the width, 3. "shape" and "poly" swap roles with OldRec, so a poly is met once
// on the receiving side and once on the sending side.
ParseTable parse_NewRec[] = {
	{ "NewRec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NewRec), 0, NULL, 0, NULL },
	{ "tail", TOK_INT_X, offsetof(NewRec, tail), 0, NULL, 0, NULL },
	{ "same", TOK_INT_X, offsetof(NewRec, same), 0, NULL, 0, NULL },
	{ "count", TOK_INT_X, offsetof(NewRec, count), 0, NULL, 0, NULL },
	{ "flag", TOK_BIT, offsetof(NewRec, bits), (3 << 16) | 2, NULL, 0, NULL },
	{ "sub", TOK_STRUCT_X, offsetof(NewRec, sub), sizeof(SubNew), parse_SubNew, 0, NULL },
	{ "list", TOK_INT_X | TOK_EARRAY, offsetof(NewRec, list), 0, NULL, 0, NULL },
	{ "mode", TOK_INT_X, offsetof(NewRec, mode), 0, kModesNew, 0, NULL },
	{ "pos", TOK_STRUCT_X, offsetof(NewRec, pos), sizeof(SubNew), parse_SubNew, 0, NULL },
	{ "shape", TOK_POLYMORPH_X | TOK_INDIRECT, offsetof(NewRec, shape), 0, polyTable_None, 0, NULL },
	{ "poly", TOK_INT_X, offsetof(NewRec, poly), 0, NULL, 0, NULL },
	{ "grid", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(NewRec, grid), 4, NULL, 0, NULL },
	{ "ratio", TOK_INT64_X, offsetof(NewRec, ratio), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerTables()
{
	// Repeated at the start of each Recv2tpi test so that any of them can run alone. Registering
	// the same table again with the same size and name therefore has to be accepted.
	ParserSetTableInfoEx(parse_SubOld, sizeof(SubOld), "SubOld", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_SubNew, sizeof(SubNew), "SubNew", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_OldRec, sizeof(OldRec), "OldRec", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_NewRec, sizeof(NewRec), "NewRec", NULL, __FILE__, 0);
}

// Gives the row in parse_OldRec, counting the info row, so "same" is 1 and not 0. This is the
// index the mapping and the token store calls use.
int oldColumn(const char *name)
{
	for (int i = 0; parse_OldRec[i].name && parse_OldRec[i].name[0]; i++)
		if (!strcmp(parse_OldRec[i].name, name))
			return i;
	// Callers that index with the result need a real column; the mapping test checks for this
	// value first.
	return -1;
}

} // namespace

// Builds the mapping and compares each sender column with the kind, and the report if there is
// one, that its difference calls for.
TEST(Recv2tpi, EachSenderColumnGetsItsKindOrItsReport)
{
	registerTables();
	struct Case {
		const char *column;
		Recv2tpiKind kind;
		const char *report; // the AssertOrAlert text, null for none
	};
	const Case cases[] = {
		{"same", RECV2TPI_SAME, NULL},
		{"count", RECV2TPI_FROM_STRING, NULL},
		{"flag", RECV2TPI_U8_TO_BIT, NULL},
		{"extra", RECV2TPI_DISCARD, "Unknown field extra while setting up to recv2tpis from tpi NewRec"},
		{"sub", RECV2TPI_SUBSTRUCT, NULL},
		{"list", RECV2TPI_SAME, NULL},
		{"mode", RECV2TPI_DISCARD,
			"While trying to recv2tpi NewRec, the StaticDefines for column mode don't match. This is most likely "
			"because dynamically loaded enums are not being loaded properly, either on the gameserver during "
			"makeSchemas, or on the destination server"},
		{"pos", RECV2TPI_DISCARD,
			"While trying to recv2tpi NewRec, src column pos is a struct and dest column isn't, or vice versa. This "
			"is unsupported"},
		{"shape", RECV2TPI_DISCARD,
			"While trying to recv2tpi NewRec, dest column shape was a poly. That is unsupported"},
		{"poly", RECV2TPI_DISCARD,
			"While trying to recv2tpi NewRec, src column poly was a poly. That is unsupported"},
		{"grid", RECV2TPI_DISCARD,
			"While trying to recv2tpi NewRec, src column grid and dest column have different fixed array sizes"},
		{"ratio", RECV2TPI_DISCARD,
			"While trying to recv2tpi NewRec, src column ratio and dest column don't match, and can't be "
			"stringified. Src type is TOK_F32_X. Dest type is TOK_INT64_X"},
		{"tail", RECV2TPI_SAME, NULL},
	};
	HkAssertRecorder rec;
	// Reports are made while the pair is built, and a later call hands back the kept mapping in
	// silence. This must therefore be the first build of this pair in the process, so keep this
	// test ahead of the others that build it.
	Recv2tpi *map = ParserBuildRecv2tpi(parse_OldRec, parse_NewRec);
	ASSERT_NE(map, nullptr);
	EXPECT_EQ(map->numSrcFields, 14);
	// Counts the rows that expect a report, seven of the thirteen. Comparing it with the
	// recorder's total also catches a report about a column that should have been quiet.
	int reports = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.column);
		int col = oldColumn(c.column);
		ASSERT_GE(col, 0);
		EXPECT_EQ(map->columns[col].kind, c.kind);
		if (c.report) {
			reports++;
			// A column that is reported has no place in the local struct, so its value can only be
			// read and dropped.
			EXPECT_EQ(map->columns[col].localColumn, -1);
			EXPECT_EQ(rec.contains(c.report), 1) << c.report;
		}
	}
	EXPECT_EQ(rec.count(), reports);
	// The pair is built once.
	rec.clear();
	// The same pointer comes back, so the mapping belongs to the library and is not freed here.
	EXPECT_EQ(ParserBuildRecv2tpi(parse_OldRec, parse_NewRec), map);
	EXPECT_EQ(rec.count(), 0);
}

// Sends a filled OldRec and checks where each value lands. The values for discarded columns are
// nonzero where the test sets them, so one stored by mistake would show against the fresh struct's
// zeros.
TEST(Recv2tpi, StructSentWithTheOldTableArrivesInTheNewOne)
{
	registerTables();
	{
		HkAssertRecorder quiet; // the mapping's reports, checked above
		ParserBuildRecv2tpi(parse_OldRec, parse_NewRec);
		// The exact report count in the test above shows that building the outer pair says nothing
		// about "gone" in the sub-struct. Building this pair here keeps its report out of the
		// receive below, which must be silent.
		ParserBuildRecv2tpi(parse_SubOld, parse_SubNew);
	}
	OldRec *src = (OldRec *)StructCreate(parse_OldRec);
	src->same = -17;
	int err = 1;
	// "count" is a pointer column, so its text is stored through the token store instead of aiming
	// the field at a literal that StructDestroy would then meet.
	TokenStoreSetString(parse_OldRec, oldColumn("count"), src, 0, "42", NULL, NULL, &err, NULL);
	// 5 fits the three bits on the receiving side; shifted up by 2 it makes the word 20.
	src->flag = 5;
	src->extra = 99;
	src->sub.a = 3;
	src->sub.gone = 4;
	src->sub.b = 5;
	ea32Push(&src->list, 7);
	ea32Push(&src->list, -8);
	src->mode = 2;
	src->pos = 6;
	src->grid[2] = 1;
	src->ratio = 2.5f;
	src->tail = 1234;
	Packet *pak = plainPacket();
	// A full send is required: the receiver refuses a packet whose first bit allows differences,
	// as the test after this one shows.
	ParserSend(parse_OldRec, pak, NULL, src, forceFull, 0, 0, NULL);
	toRead(pak);
	NewRec *dst = (NewRec *)StructCreate(parse_NewRec);
	{
		// The reports came when the mapping was built, so receiving through it must add none.
		HkAssertRecorder rec;
		EXPECT_EQ(ParserRecv2tpis(pak, parse_OldRec, parse_NewRec, dst), 1);
		EXPECT_EQ(rec.count(), 0);
	}
	EXPECT_TRUE(pktEnd(pak)) << "every discarded value was read through";
	EXPECT_EQ(dst->same, -17);
	EXPECT_EQ(dst->count, 42) << "read as text into the integer";
	EXPECT_EQ((dst->bits >> 2) & 7, 5u) << "the U8 into the bit field";
	EXPECT_EQ(dst->sub.a, 3);
	EXPECT_EQ(dst->sub.b, 5);
	// An assertion and not an expectation, because the next line indexes the second element.
	ASSERT_EQ(ea32Size(&dst->list), 2);
	EXPECT_EQ(dst->list[1], -8);
	EXPECT_EQ(dst->mode, 0) << "enum lists that disagree: discarded";
	EXPECT_EQ(dst->pos.a, 0);
	EXPECT_EQ(dst->grid[2], 0);
	EXPECT_EQ(dst->ratio, 0);
	EXPECT_EQ(dst->tail, 1234) << "the last column after all the discarded ones";
	pktFree(&pak);

	// Read and discard without a struct.
	pak = plainPacket();
	ParserSend(parse_OldRec, pak, NULL, src, forceFull, 0, 0, NULL);
	toRead(pak);
	// With no destination the columns still have to be read to their full length, or the packet
	// would not be at its end afterwards.
	EXPECT_EQ(ParserRecv2tpis(pak, parse_OldRec, parse_NewRec, NULL), 1);
	EXPECT_TRUE(pktEnd(pak));
	pktFree(&pak);
	StructDestroy(parse_OldRec, src);
	StructDestroy(parse_NewRec, dst);
}

// Writes the start of a struct by hand: one bit for allowDiffs, one bit that is set, and a packed
// field index. The receiver has to refuse it with exactly one report.
TEST(Recv2tpi, BadIndexAndDifferencesAreRefused)
{
	registerTables();
	{
		HkAssertRecorder quiet;
		ParserBuildRecv2tpi(parse_OldRec, parse_NewRec);
	}
	struct Case {
		uint32_t allowDiffs, index;
		const char *expr, *report;
	};
	// Valid indices are 0 to 13, so 14 is the first one out of range. 0xFFFFFFFF reads as -1 in a
	// signed integer and would slip past a check of the upper bound alone. The last row uses a
	// valid index, leaving the allowDiffs bit as its only fault.
	const Case cases[] = {
		{0, 14, NULL, "Received bad index while doing recv2tpis on NewRec, fieldIndex = 14, numSrcFields = 14"},
		{0, 0xFFFFFFFFu, NULL, "Received bad index while doing recv2tpis on NewRec, fieldIndex = -1, numSrcFields = 14"},
		{1, 1, "pktGetBits(pak,1) == 0", "ParserRecv2tpis expects allowDiffs to be false"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.index);
		Packet *pak = plainPacket();
		pktPutBits(pak, 1, c.allowDiffs);
		// Set, so that the receiver goes on to read the index that follows.
		pktPutBits(pak, 1, 1);
		pktPutBitsPacked(pak, c.index);
		toRead(pak);
		NewRec *dst = (NewRec *)StructCreate(parse_NewRec);
		HkAssertRecorder rec;
		EXPECT_EQ(ParserRecv2tpis(pak, parse_OldRec, parse_NewRec, dst), 0);
		// rec.last() below needs a recorded report, so the test stops here if there is none.
		ASSERT_EQ(rec.count(), 1);
		// Only the allowDiffs row names the failed expression; the index rows are matched by
		// message text alone.
		if (c.expr) {
			EXPECT_STREQ(rec.last().expr, c.expr);
			EXPECT_STREQ(rec.last().msg, c.report);
		} else {
			EXPECT_EQ(rec.contains(c.report), 1) << rec.last().text;
		}
		StructDestroy(parse_NewRec, dst);
		pktFree(&pak);
	}
}

// ---- checked name/value pairs ---------------------------------------------------------------

namespace {

// Only plain integers and embedded text, the two forms that name/value pairs can carry. The array
// sizes are repeated as the params of the table's rows and must change with them.
struct Pairs {
	int id;
	char name[16];
	int level;
	char note[8];
};
// The same fields in another order, one missing, one added, one aliased.
struct PairsNew {
	char note[8];
	int added;
	// Reached under two names, "ident" and the redundant "id". The sender knows only "id".
	int ident;
	char name[16];
};
// clang-format off
ParseTable parse_Pairs[] = {
	{ "Pairs", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Pairs), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X, offsetof(Pairs, id), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X, offsetof(Pairs, name), 16, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(Pairs, level), 0, NULL, 0, NULL },
	{ "note", TOK_STRING_X, offsetof(Pairs, note), 8, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// "Note" and "NAME" differ in case from the sender's names and must still match. The redundant
// "id" row shares its offset with "ident", which is how an old name keeps working after a rename.
ParseTable parse_PairsNew[] = {
	{ "PairsNew", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PairsNew), 0, NULL, 0, NULL },
	{ "Note", TOK_STRING_X, offsetof(PairsNew, note), 8, NULL, 0, NULL },
	{ "added", TOK_INT_X, offsetof(PairsNew, added), 0, NULL, 0, NULL },
	{ "ident", TOK_INT_X, offsetof(PairsNew, ident), 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(PairsNew, ident), 0, NULL, 0, NULL },
	{ "NAME", TOK_STRING_X, offsetof(PairsNew, name), 16, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

std::vector<uint8_t> bytesOf(Packet *pak)
{
	// Copies the bytes out, so the result stays valid after the packet is freed.
	int size = 0;
	uint8_t *d = pktGetData(pak, &size);
	return std::vector<uint8_t>(d, d + size);
}

// Writes a 32-bit length that counts the closing NUL, then the text with its NUL. "id" becomes 3,
// 0, 0, 0, 'i', 'd', 0, and an empty text becomes 1, 0, 0, 0, 0, which in place of a name ends the
// struct.
void putChecked(Packet *pak, const std::string &text)
{
	pktPutBits(pak, 32, (uint32_t)text.size() + 1);
	pktPutBytes(pak, (int)text.size() + 1, text.c_str());
}

} // namespace

TEST(NameValuePairs, FieldsMatchByNameWhateverTheOrder)
{
	ParserSetTableInfoEx(parse_Pairs, sizeof(Pairs), "Pairs", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_PairsNew, sizeof(PairsNew), "PairsNew", NULL, __FILE__, 0);
	// The four columns, without the info row. The limit on received names is built on this count.
	EXPECT_EQ(ParserCheckTableForNameValuePairs(parse_Pairs), 4);
	Pairs src = {77, "hero", 12, "hi"};
	Packet *pak = plainPacket();
	ParserSendStructAsCheckedNameValuePairs(pak, parse_Pairs, &src);
	toRead(pak);
	// "added" starts at 5 because the sender has no such field; any other value afterwards would
	// mean the receiver had cleared or overwritten it.
	PairsNew dst = {"", 5, 0, ""};
	EXPECT_EQ(ParserRecvStructAsCheckedNameValuePairs(pak, parse_PairsNew, &dst), 1);
	EXPECT_TRUE(pktEnd(pak));
	EXPECT_EQ(dst.ident, 77) << "through the alias";
	EXPECT_STREQ(dst.name, "hero");
	EXPECT_STREQ(dst.note, "hi");
	EXPECT_EQ(dst.added, 5) << "untouched";
	pktFree(&pak);

	// Zeros and empty texts are not sent: the end marker alone.
	Pairs empty = {};
	pak = plainPacket();
	ParserSendStructAsCheckedNameValuePairs(pak, parse_Pairs, &empty);
	// Since zero fields are left out and absent fields are not touched, a receiver that starts
	// from a filled struct keeps its old value where the sender had zero. Start from a cleared
	// struct to get an exact copy.
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
	pktFree(&pak);
}

TEST(NameValuePairs, LengthsAreChecked)
{
	ParserSetTableInfoEx(parse_Pairs, sizeof(Pairs), "Pairs", NULL, __FILE__, 0);
	struct Case {
		std::string name;     // the field name sent
		uint32_t kind;
		std::string value;    // a text value (kind 1), or the integer's 4 bytes
		int ok;
		const char *stored;   // the note column afterwards
	};
	const std::string n63(63, 'x'), n64(64, 'x');
	// Two outcomes are kept apart here. A name that is too long fails the whole receive, while an
	// unknown name or a text too long for its column costs only that value and the result stays 1.
	const Case cases[] = {
		{n63, 1, "skipped", 1, ""},          // 64 bytes with the NUL: an unknown name, skipped
		{n64, 1, "skipped", 0, ""},          // 65 bytes
		{"note", 1, "1234567", 1, "1234567"}, // one short of the 8-byte buffer: stored
		{"note", 1, "12345678", 1, ""},       // the buffer's length: dropped
		{"note", 0, "abcd", 1, ""},           // a kind that is not the column's: skipped
		{"", 0, "", 1, ""},                   // an empty name ends the struct
	};
	for (const Case &c : cases) {
		// Traces the length of the name, which tells the two long names apart better than their
		// text.
		SCOPED_TRACE(c.name.size());
		SCOPED_TRACE(c.value);
		Packet *pak = plainPacket();
		putChecked(pak, c.name);
		// An empty name is itself the end marker, so a kind or a value after it would be left
		// unread.
		if (!c.name.empty()) {
			pktPutBitsPacked(pak, c.kind);
			putChecked(pak, c.value);
			putChecked(pak, "");
		}
		toRead(pak);
		Pairs dst = {};
		EXPECT_EQ(ParserRecvStructAsCheckedNameValuePairs(pak, parse_Pairs, &dst), c.ok);
		EXPECT_STREQ(dst.note, c.stored);
		pktFree(&pak);
	}

	// Malformed texts: no NUL at the end, a NUL inside, a zero length, a
	// value longer than any column takes.
	struct Raw {
		std::vector<uint8_t> bytes;
	};
	// In the first, the 3 bytes are used up without a NUL. In the second, the text ends in a NUL
	// but has another at its second byte, so its length disagrees with the 4 sent. The third has
	// no room even for the NUL. The last has a good name, then a value length of 0x09 + 0x04 * 256
	// = 1033, while columns must stay below 1032.
	const Raw raws[] = {
		{{3, 0, 0, 0, 'i', 'd', 'x'}},
		{{4, 0, 0, 0, 'i', 0, 'd', 0}},
		{{0, 0, 0, 0}},
		{{5, 0, 0, 0, 'n', 'o', 't', 'e', 0, 1 << 2, 0x09, 0x04, 0, 0}},
	};
	for (const Raw &r : raws) {
		Packet *pak = plainPacket();
		// Written as raw bytes because putChecked can only produce lengths that agree with the
		// text.
		pktPutBytes(pak, (int)r.bytes.size(), r.bytes.data());
		toRead(pak);
		Pairs dst = {};
		EXPECT_EQ(ParserRecvStructAsCheckedNameValuePairs(pak, parse_Pairs, &dst), 0);
		pktFree(&pak);
	}
}

// Unknown names are skipped but still count, so a packet cannot keep the receiver busy with names
// that match nothing. The end marker is not counted: 20 names and the marker pass.
TEST(NameValuePairs, TooManyNamesFail)
{
	ParserSetTableInfoEx(parse_Pairs, sizeof(Pairs), "Pairs", NULL, __FILE__, 0);
	// 4 checked columns + 16 names are allowed, the 21st fails.
	for (int names : {20, 21}) {
		Packet *pak = plainPacket();
		for (int i = 0; i < names; i++) {
			putChecked(pak, "unknown");
			pktPutBitsPacked(pak, 0);
			// The value of a kind 0 pair is a bare 32-bit integer, without a length in front.
			pktPutBits(pak, 32, 0);
		}
		putChecked(pak, "");
		toRead(pak);
		Pairs dst = {};
		EXPECT_EQ(ParserRecvStructAsCheckedNameValuePairs(pak, parse_Pairs, &dst), names == 20 ? 1 : 0) << names;
		pktFree(&pak);
	}
}

TEST(NameValuePairs, TablesThePairsCannotCarryAreNamed)
{
	// Each field breaks one rule: list is not embedded, f is neither integer nor text, and big has
	// the first size that is refused.
	struct Bad {
		int *list;
		float f;
		char big[1032];
	};
	// clang-format off
	ParseTable parse_Bad[] = {
		{ "Bad", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Bad), 0, NULL, 0, NULL },
		{ "list", TOK_INT_X | TOK_EARRAY, offsetof(Bad, list), 0, NULL, 0, NULL },
		{ "f", TOK_F32_X, offsetof(Bad, f), 0, NULL, 0, NULL },
		{ "big", TOK_STRING_X, offsetof(Bad, big), 1032, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	ParserSetTableInfoEx(parse_Bad, sizeof(Bad), "Bad", NULL, __FILE__, 0);
	HkAssertRecorder rec;
	// The result counts the columns looked at, including those that fail, so 3 does not mean the
	// table is usable. Only the reports tell that.
	EXPECT_EQ(ParserCheckTableForNameValuePairs(parse_Bad), 3);
	// The lines below read three reports by position, so stop unless there are three.
	ASSERT_EQ(rec.count(), 3);
	EXPECT_STREQ(rec.at(0).expr, "storage == (1 << 0)");
	EXPECT_STREQ(rec.at(0).msg, "Parse table Bad can not be sent/received with ParserSendStructAsCheckedNameValuePairs, "
								"field (1)list is not a direct embedded field");
	EXPECT_STREQ(rec.at(1).expr, "type == TOK_INT_X || type == TOK_STRING_X");
	EXPECT_STREQ(rec.at(1).msg, "Parse table Bad can not be sent/received with ParserSendStructAsCheckedNameValuePairs, "
								"field 2(f) is not either a single 32-bit integer or embedded string");
	EXPECT_STREQ(rec.at(2).expr, "pTPI[i].param < 1032");
	EXPECT_STREQ(rec.at(2).msg, "Parse table Bad can not be sent/received with ParserSendStructAsCheckedNameValuePairs, "
								"field 3(big) is oversized");
}

// ---- layout exchange ---------------------------------------------------------------------------

namespace {

struct LayPos {
	int x;
	int y;
};
// "gone" has no local counterpart and stands in the middle, so columns can be checked both before
// and after an unmatched one.
struct LaySender {
	int16_t level;
	LayPos at;
	int gone;
	int grid[2];
	int after;
};
struct LayLocal {
	int after;
	int level; // INT16 on the sender: both small integers
	LayPos at;
	// Same name and element type as the sender's, but three elements against two, which is enough
	// to leave the column unmatched.
	int grid[3];
};
// clang-format off
ParseTable parse_LayPos[] = {
	{ "LayPos", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LayPos), 0, NULL, 0, NULL },
	{ "x", TOK_INT_X, offsetof(LayPos, x), 0, NULL, 0, NULL },
	{ "y", TOK_INT_X, offsetof(LayPos, y), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_LaySender[] = {
	{ "LaySender", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LaySender), 0, NULL, 0, NULL },
	{ "level", TOK_INT16_X, offsetof(LaySender, level), 0, NULL, 0, NULL },
	{ "at", TOK_STRUCT_X, offsetof(LaySender, at), sizeof(LayPos), parse_LayPos, 0, NULL },
	{ "gone", TOK_INT_X, offsetof(LaySender, gone), 0, NULL, 0, NULL },
	{ "grid", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(LaySender, grid), 2, NULL, 0, NULL },
	{ "after", TOK_INT_X, offsetof(LaySender, after), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// "LEVEL" is matched to the sender's "level" although both case and integer size differ. The rows
// are also in another order, so local row numbers differ from the sender's.
ParseTable parse_LayLocal[] = {
	{ "LayLocal", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LayLocal), 0, NULL, 0, NULL },
	{ "after", TOK_INT_X, offsetof(LayLocal, after), 0, NULL, 0, NULL },
	{ "LEVEL", TOK_INT_X, offsetof(LayLocal, level), 0, NULL, 0, NULL },
	{ "at", TOK_STRUCT_X, offsetof(LayLocal, at), sizeof(LayPos), parse_LayPos, 0, NULL },
	{ "grid", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(LayLocal, grid), 3, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

// Sends a layout, checks the merged table row by row, then uses that table to receive a struct
// sent with the sender's own table.
TEST(LayoutExchange, ColumnsAreMatchedByNameAndKind)
{
	ParserSetTableInfoEx(parse_LayPos, sizeof(LayPos), "LayPos", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_LaySender, sizeof(LaySender), "LaySender", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_LayLocal, sizeof(LayLocal), "LayLocal", NULL, __FILE__, 0);
	Packet *pak = plainPacket();
	ParseTableSendLayout(parse_LaySender, pak);
	toRead(pak);
	// The result has the sender's rows in the sender's order, which is the order of the values in
	// a packet, with local types and offsets where a row matched. It must be released with
	// ParseTableDestroyReceived.
	ParseTable *got = ParseTableRecvMatched(parse_LayLocal, pak);
	ASSERT_NE(got, nullptr);
	EXPECT_TRUE(pktEnd(pak));
	struct Case {
		int row;
		const char *name;
		int localRow; // -1: unmatched
	};
	// Sender rows against local rows: "level" is 1 there and 2 here, "after" is 5 there and 1
	// here. Matched rows keep the sender's spelling, and rows 3 and 4, "gone" and "grid", have
	// their names replaced.
	const Case cases[] = {{1, "level", 2}, {2, "at", 3}, {3, "IncompatibleDataType", -1},
		{4, "IncompatibleDataType", -1}, {5, "after", 1}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.row);
		EXPECT_STREQ(got[c.row].name, c.name);
		if (c.localRow >= 0) {
			// The local type must win, as the value is stored into the local field: row 1 was sent
			// as INT16 and is written as a full int.
			EXPECT_EQ(got[c.row].type, parse_LayLocal[c.localRow].type);
			EXPECT_EQ(got[c.row].storeoffset, parse_LayLocal[c.localRow].storeoffset);
		} else {
			EXPECT_EQ(got[c.row].type, parse_LaySender[c.row].type) << "the sender's form, to read past it";
		}
	}
	// Rows 0 to 5 are the info row and five columns, so the end comes at 6.
	EXPECT_TRUE(ParseTableRowIsTerminator(&got[6]));
	ParseTable *sub = (ParseTable *)got[2].subtable;
	ASSERT_NE(sub, nullptr);
	EXPECT_STREQ(sub[1].name, "x");
	EXPECT_EQ(sub[2].storeoffset, parse_LayPos[2].storeoffset);
	pktFree(&pak);

	// A struct sent with the sender's table is read with the received one:
	// the columns up to the first unmatched one arrive.
	LaySender src = {-3, {4, 5}, 6, {7, 8}, 9};
	pak = plainPacket();
	ParserSend(parse_LaySender, pak, NULL, &src, forceFull, 0, 0, NULL);
	toRead(pak);
	LayLocal dst = {};
	EXPECT_EQ(ParserRecv(got, pak, &dst, 0), 1);
	EXPECT_TRUE(pktEnd(pak));
	EXPECT_EQ(dst.level, -3);
	EXPECT_EQ(dst.at.x, 4);
	EXPECT_EQ(dst.at.y, 5);
	EXPECT_EQ(dst.grid[0], 0) << "read on without a destination after \"gone\"";
	// Row 5 did match, yet its 9 is not stored because it follows the unmatched row 3. Where a
	// column stands in the sender's table decides whether it arrives.
	EXPECT_EQ(dst.after, 0);
	pktFree(&pak);
	// Comes last because the receive above still reads through this table.
	ParseTableDestroyReceived(got);
}

TEST(LayoutExchange, DamagedLayoutsAreRefused)
{
	// count is what the packet claims and rowsWritten what it holds; a nonzero param turns the
	// written column into a fixed array of that size.
	struct Case {
		const char *what;
		uint32_t count;
		int rowsWritten;
		uint32_t param;
	};
	const Case cases[] = {
		{"a count beyond the packet", 1000000, 1, 0},
		{"rows missing", 3, 2, 0},
		{"a fixed array beyond the bound", 1, 1, 70000},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Packet *pak = plainPacket();
		pktPutBitsPacked(pak, c.count);
		for (int i = 0; i < c.rowsWritten; i++) {
			pktPutString(pak, "col");
			pktPutBits(pak, 32, (uint32_t)(TOK_INT_X | (c.param ? TOK_FIXED_ARRAY : 0)));
			pktPutBits(pak, 32, 0);
			pktPutBits(pak, 32, c.param);
		}
		// enough bytes for the count check of the missing rows
		for (int i = 0; i < 30; i++)
			pktPutBits(pak, 8, 0xFF);
		toRead(pak);
		// Keeps reports of the damage away from the test run. Only the null result is checked.
		HkAssertRecorder rec;
		EXPECT_EQ(ParseTableRecvMatched(parse_LayLocal, pak), nullptr);
		pktFree(&pak);
	}
}

// ---- the safe pair ---------------------------------------------------------------------------

#include "parserlinktables.h"

namespace {

// The sender has "extra" between two columns the receiver knows, so its value must be read and
// dropped before "name" can be found.
struct SafeSender {
	int a;
	int extra;
	char *name;
};
struct SafeLocal {
	char *name;
	int a;
};
// clang-format off
ParseTable parse_SafeSender[] = {
	{ "SafeThing", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SafeSender), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(SafeSender, a), 0, NULL, 0, NULL },
	{ "extra", TOK_INT_X, offsetof(SafeSender, extra), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(SafeSender, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// Both tables carry the name "SafeThing", as one struct would in two programs built at different
// times. That lets a single process play both ends.
ParseTable parse_SafeLocal[] = {
	{ "SafeThing", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SafeLocal), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(SafeLocal, name), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(SafeLocal, a), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// One link's records, kept by the test (the packets have no link).
struct FakeLink {
	// Tables whose description has already gone out; a table found here is sent without one.
	std::vector<ParseTable *> sent;
	std::vector<std::pair<ParseTable *, ParseTable **>> received; // null list: identical
};
// Stands for both ends of the link at once, since sender and receiver run in the same test.
// Assigning a fresh FakeLink makes both forget what they exchanged.
FakeLink gLink;

// The order of the functions matters, as they are set by position: was this table sent, note it as
// sent, look up a received table, record a received table.
const ParserLinkTableHooks kFakeLinkHooks = {
	[](NetLink *, ParseTable *t) -> int {
		for (ParseTable *s : gLink.sent)
			if (s == t)
				return 1;
		return 0;
	},
	[](NetLink *, ParseTable *t) { gLink.sent.push_back(t); },
	[](NetLink *, ParseTable *t, ParseTable ***out) -> int {
		// Three answers: 0 when nothing is known about the table, 1 when the peer's table is
		// identical, 2 when the peer's own tables are kept and handed out through out.
		for (auto &r : gLink.received)
			if (r.first == t) {
				*out = r.second;
				return r.second ? 2 : 1;
			}
		return 0;
	},
	[](NetLink *, ParseTable *t, int identical, ParseTable **list) -> int {
		// An identical table is recorded with a null list, which is what makes the lookup above
		// answer 1 for it.
		gLink.received.push_back({t, identical ? nullptr : list});
		return (int)gLink.received.size() - 1;
	},
};

// The description as the test passes it: the index of a table in this list
// (the tables the peer would have built from it). A description names the
// tables it stands for.
std::vector<std::vector<ParseTable *>> gDescriptions;
const ParserTableDescriptionHooks kFakeDescriptions = {
	[](Packet *pak, ParseTable *table, const char *, int) -> int {
		// A list is found by its first table, so that one must be the table being sent; any others
		// are sub-tables that go with it.
		for (size_t i = 0; i < gDescriptions.size(); i++)
			if (gDescriptions[i][0] == table) {
				pktPutBits(pak, 32, (uint32_t)i);
				return 1;
			}
		// A number is written even on failure. No list can have it as its index, so the reading
		// side refuses it.
		pktPutBits(pak, 32, 0xFFFFFFFFu);
		return 0;
	},
	[](Packet *pak, ParseTable ***out, int *, char **, int) -> int {
		uint32_t i = pktGetBits(pak, 32);
		if (i >= gDescriptions.size())
			return 0;
		// Pushes pointers to the tests' own tables, not copies. Lists made here are therefore
		// released with eaDestroy alone, while those from the library's own descriptions need
		// ParserDestroyTableList.
		for (ParseTable *t : gDescriptions[i])
			eaPush(out, t);
		return 1;
	},
};

// Puts the fake link and descriptions in place for one test and takes them out again on every way
// out, including a failed ASSERT, which returns early.
struct SafeScope {
	SafeScope()
	{
		ParserSetTableInfoEx(parse_SafeSender, sizeof(SafeSender), "SafeThing", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_SafeLocal, sizeof(SafeLocal), "SafeThing", NULL, __FILE__, 0);
		// Has to be read before the fakes are installed, or the destructor would put the fakes
		// back.
		previous = parserGetLinkTableHooks();
		parserSetLinkTableHooks(&kFakeLinkHooks);
		parserSetTableDescriptionHooks(&kFakeDescriptions);
		// Starts the test with nothing sent or received, whatever the previous test left behind.
		gLink = FakeLink();
		gDescriptions = {{parse_SafeSender}, {parse_SafeLocal}};
	}
	~SafeScope()
	{
		parserSetLinkTableHooks(previous);
		// Null selects the library's own descriptions.
		parserSetTableDescriptionHooks(NULL);
	}
	const ParserLinkTableHooks *previous;
};

// The caller releases the struct with StructDestroy. The 3 below is the row of "name" after the
// info row, a and extra, and has to follow the table if its rows change.
SafeSender *newSender(int a, int extra, const char *name)
{
	SafeSender *s = (SafeSender *)StructCreate(parse_SafeSender);
	s->a = a;
	s->extra = extra;
	int err = 1;
	TokenStoreSetString(parse_SafeSender, 3, s, 0, name, NULL, NULL, &err, NULL);
	return s;
}

} // namespace

TEST(SafeExchange, DescriptionGoesOncePerLinkAndTheExtraColumnIsDropped)
{
	SafeScope scope;
	SafeSender *s = newSender(5, 6, "seven");
	Packet *first = plainPacket(), *second = plainPacket();
	ParserSendStructSafe(parse_SafeSender, first, s);
	// Sent before anything is received: the sender leaves the description out because it has sent
	// it, not because the receiver confirmed it.
	ParserSendStructSafe(parse_SafeSender, second, s);
	// the second: 32 bits 0 and the struct, no description
	Packet *bare = plainPacket();
	// Sent with the same table but without the safe header, to give the size of the struct by
	// itself.
	ParserSend(parse_SafeSender, bare, NULL, s, forceFull, 0, 0, NULL);
	EXPECT_EQ(pktGetSize(second), 4 + pktGetSize(bare));
	// 4 bytes of checksum and 4 for the fake description's index, then the struct. The second
	// packet has only the first 4, holding zero.
	EXPECT_EQ(pktGetSize(first), 4 + 4 + pktGetSize(bare));
	toRead(first);
	toRead(second);
	// The order matters: the first packet brings the description that the second relies on.
	for (Packet *pak : {first, second}) {
		SafeLocal *d = (SafeLocal *)StructCreate(parse_SafeLocal);
		HkAssertRecorder rec;
		EXPECT_EQ(ParserRecvStructSafe(parse_SafeLocal, pak, d), 1);
		EXPECT_EQ(rec.count(), 0);
		EXPECT_TRUE(pktEnd(pak));
		EXPECT_EQ(d->a, 5);
		EXPECT_STREQ(d->name, "seven");
		StructDestroy(parse_SafeLocal, d);
	}
	ASSERT_EQ(gLink.received.size(), 1u);
	EXPECT_NE(gLink.received[0].second, nullptr) << "kept: the sender's tables";
	for (Packet *p : {first, second, bare})
		pktFree(&p);
	// Releases only the list; the tables in it are the static ones above.
	eaDestroy(&gLink.received[0].second);
	StructDestroy(parse_SafeSender, s);
}

TEST(SafeExchange, RealDescriptionsCarryTheSendersTableAcross)
{
	SafeScope scope;
	// Replaces only the fake descriptions. The fake link stays, so the test can still look at what
	// was recorded.
	parserSetTableDescriptionHooks(NULL); // the library's own descriptions
	SafeSender *s = newSender(8, 9, "ten");
	Packet *pak = plainPacket();
	ParserSendStructSafe(parse_SafeSender, pak, s);
	toRead(pak);
	SafeLocal *d = (SafeLocal *)StructCreate(parse_SafeLocal);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(ParserRecvStructSafe(parse_SafeLocal, pak, d), 1);
		EXPECT_EQ(rec.count(), 0);
	}
	EXPECT_TRUE(pktEnd(pak));
	EXPECT_EQ(d->a, 8);
	EXPECT_STREQ(d->name, "ten");
	ASSERT_EQ(gLink.received.size(), 1u);
	ASSERT_NE(gLink.received[0].second, nullptr);
	// These tables were built from the packet, so they are freed along with their list.
	ParserDestroyTableList(&gLink.received[0].second);

	// The same packet cut inside the description: refused, nothing kept.
	Packet *cut = plainPacket();
	toRead(pak);
	// Copies the first 8 bytes only: the checksum, and 32 bits of the description that follows it.
	pktPutBits(cut, 32, pktGetBits(pak, 32));
	pktPutBits(cut, 32, pktGetBits(pak, 32));
	toRead(cut);
	// Without this the table would still be on record from the first receive. The kept list was
	// freed above, so dropping the record loses nothing.
	gLink = FakeLink();
	{
		HkAssertRecorder rec;
		EXPECT_EQ(ParserRecvStructSafe(parse_SafeLocal, cut, d), 0);
		EXPECT_EQ(rec.contains("got ParseTableRecv failure during ParserReceiveSafe"), 1);
	}
	// A failed description must leave no record, or a later packet would be read with tables that
	// never fully arrived.
	EXPECT_TRUE(gLink.received.empty());
	pktFree(&cut);
	pktFree(&pak);
	StructDestroy(parse_SafeLocal, d);
	StructDestroy(parse_SafeSender, s);
}

TEST(SafeExchange, IdenticalTablesReceiveDirectlyAndAMissedDescriptionFails)
{
	SafeScope scope;
	SafeLocal *s = (SafeLocal *)StructCreate(parse_SafeLocal);
	s->a = 11;
	Packet *first = plainPacket(), *second = plainPacket();
	ParserSendStructSafe(parse_SafeLocal, first, s);
	ParserSendStructSafe(parse_SafeLocal, second, s);

	// A receiver that never saw the first packet.
	{
		// Reads the packets in the wrong order on purpose. The second starts with 32 zero bits,
		// which say that the table is already known, and nothing is on record yet.
		toRead(second);
		SafeLocal *d = (SafeLocal *)StructCreate(parse_SafeLocal);
		// A nonzero start shows that a failed receive clears the struct instead of leaving old
		// values in it.
		d->a = 99;
		char *comment = NULL;
		estrCreate(&comment);
		HkAssertRecorder rec;
		EXPECT_EQ(ParserReceiveSafe(parse_SafeLocal, second, d, NULL, &comment), 0);
		EXPECT_EQ(rec.contains("Link (No link) thinks it has already sent us its TPI for SafeThing, we disagree"), 1);
		EXPECT_STREQ(comment, "ParserRecvSafe sync failure\n");
		EXPECT_EQ(d->a, 0) << "emptied";
		estrDestroy(&comment);
		StructDestroy(parse_SafeLocal, d);
	}
	// The failed attempt read part of the second packet, so it is rewound as well. It also left no
	// record, so the first packet can still deliver its description.
	toRead(first);
	toRead(second);
	for (Packet *pak : {first, second}) {
		SafeLocal *d = (SafeLocal *)StructCreate(parse_SafeLocal);
		HkAssertRecorder rec;
		EXPECT_EQ(ParserRecvStructSafe(parse_SafeLocal, pak, d), 1);
		EXPECT_EQ(rec.count(), 0);
		EXPECT_EQ(d->a, 11);
		StructDestroy(parse_SafeLocal, d);
	}
	ASSERT_EQ(gLink.received.size(), 1u);
	// With no list kept, there is nothing to free here.
	EXPECT_EQ(gLink.received[0].second, nullptr) << "recorded as identical";
	pktFree(&first);
	pktFree(&second);
	StructDestroy(parse_SafeLocal, s);
}

TEST(SafeExchange, NamelessReceiveReadsThroughAFakeTable)
{
	SafeScope scope;
	SafeSender *s = newSender(1, 2, "x");
	Packet *pak = plainPacket();
	ParserSendStructSafe(parse_SafeSender, pak, s);
	toRead(pak);
	HkAssertRecorder rec;
	// With neither a table nor a struct, the receiver makes a local table named after "Gadget" and
	// reads the values through the sender's tables, storing none. The record is then kept under
	// that made-up table.
	EXPECT_EQ(ParserReceiveSafe(NULL, pak, NULL, "Gadget", NULL), 1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_TRUE(pktEnd(pak));
	ASSERT_EQ(gLink.received.size(), 1u);
	EXPECT_STREQ(ParserGetTableName(gLink.received[0].first), "__fake_parseTable_for_safereceive__Gadget");
	eaDestroy(&gLink.received[0].second);
	pktFree(&pak);
	StructDestroy(parse_SafeSender, s);
}

TEST(SafeExchange, HostileDescriptionsAreRefused)
{
	SafeScope scope;
	struct Hostile {
		int a;
		int b;
	};
	// clang-format off
	static ParseTable okSub[] = {
		{ "HSub", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "v", TOK_INT_X, 4, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// 30 lies above the range of type codes, which ends at 25.
	static ParseTable badCode[] = {
		{ "H", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "a", 30, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// Earrays are used with INT and F32 elsewhere here; U8 is a type that cannot be held in one.
	static ParseTable badStorage[] = {
		{ "H", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "a", TOK_U8_X | TOK_EARRAY, 0, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// 8 bytes starting at offset 4 end at 12, past the struct's 8.
	static ParseTable pastTheEnd[] = {
		{ "H", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "a", TOK_INT64_X, 4, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// Three 4-byte integers need 12 bytes and the struct has 8.
	static ParseTable bigFixed[] = {
		{ "H", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "a", TOK_INT_X | TOK_FIXED_ARRAY, 0, 3, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// 20 bits starting at bit 20 would end at bit 40 of a 32-bit word.
	static ParseTable badBit[] = {
		{ "H", TOK_IGNORE | TOK_PARSETABLE_INFO, 8, 0, NULL, 0, NULL },
		{ "a", TOK_BIT, 4, (20 << 16) | 20, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// The sizes are fine, 8 bytes at offset 0 in a struct of 16. What is wrong is that okSub is
	// not among the tables listed with it.
	static ParseTable foreignSub[] = {
		{ "H", TOK_IGNORE | TOK_PARSETABLE_INFO, 16, 0, NULL, 0, NULL },
		{ "s", TOK_STRUCT_X, 0, 8, okSub, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// Uses the same sub-struct, but okSub is listed beside it. Its last column ends at 12 of 16,
	// so nothing else stands in the way and the validator is shown not to refuse everything.
	static ParseTable goodSub[] = {
		{ "H", TOK_IGNORE | TOK_PARSETABLE_INFO, 16, 0, NULL, 0, NULL },
		{ "s", TOK_STRUCT_X, 0, 8, okSub, 0, NULL },
		{ "b", TOK_INT_X, 8, 0, NULL, 0, NULL },
		{ "", 0, 0, 0, NULL, 0, NULL },
	};
	// clang-format on
	struct Case {
		const char *what;
		std::vector<ParseTable *> tables;
		int valid;
	};
	const Case cases[] = {
		{"a type code of 26 or more", {badCode}, 0},
		{"a storage its type does not allow", {badStorage}, 0},
		{"a value past the struct", {pastTheEnd}, 0},
		{"a fixed array past the struct", {bigFixed}, 0},
		{"a bit run outside its word", {badBit}, 0},
		{"a sub-table the description lacks", {foreignSub}, 0},
		{"a sound one", {goodSub, okSub}, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ParseTable **list = NULL;
		for (ParseTable *t : c.tables)
			eaPush(&list, t);
		// Checks the validator by itself first; the refused lists then go through a whole receive,
		// to show that the receiver acts on its answer.
		EXPECT_EQ(ParserValidateReceivedTables(list), c.valid);
		eaDestroy(&list);
		if (c.valid)
			continue;
		gDescriptions = {c.tables};
		Packet *pak = plainPacket();
		// Nonzero, so the receiver goes on to read a description instead of looking for a record.
		pktPutBits(pak, 32, 0x1234u); // a checksum that is not ours
		pktPutBits(pak, 32, 0);       // description 0
		pktPutBits(pak, 8, 0);
		toRead(pak);
		SafeLocal *d = (SafeLocal *)StructCreate(parse_SafeLocal);
		char *comment = NULL;
		estrCreate(&comment);
		HkAssertRecorder rec;
		EXPECT_EQ(ParserReceiveSafe(parse_SafeLocal, pak, d, NULL, &comment), 0);
		EXPECT_EQ(rec.contains("got ParseTableRecv failure during ParserReceiveSafe while trying to receive "
							   "parse_SafeThing"),
			1);
		EXPECT_STREQ(comment, "ParserReceiveSafe Failure in ParseTableRecv\n");
		// A record here would let a following packet be read through the refused table.
		EXPECT_TRUE(gLink.received.empty()) << "no record for the table";
		estrDestroy(&comment);
		StructDestroy(parse_SafeLocal, d);
		pktFree(&pak);
	}
}

TEST(SafeExchange, RandomDescriptionsAndBytesNeverBreakTheReceiver)
{
	SafeScope scope;
	// A fixed seed gives the same 300 tables on each run, so a failing round can be repeated.
	uint32_t seed = 97531;
	auto rnd = [&seed](uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		// Drops the low 8 bits, because the low bits of this kind of generator repeat after very
		// few steps.
		return (seed >> 8) % n;
	};
	// Column kinds a description can carry (params that are counts, never
	// addresses), placed at random offsets in a struct of random size.
	const uint64_t kinds[] = {TOK_U8_X, TOK_INT16_X, TOK_INT_X, TOK_INT64_X, TOK_F32_X, TOK_BOOL_X,
		TOK_INT_X | TOK_FIXED_ARRAY, TOK_INT_X | TOK_EARRAY, TOK_F32_X | TOK_EARRAY, TOK_STRING_X | TOK_INDIRECT,
		TOK_STRING_X, TOK_U8_X | TOK_EARRAY, 27, TOK_INT64_X | TOK_FIXED_ARRAY};
	// Eight rows are the info row, up to six columns and the terminator. Each round has its own
	// table, since tables are registered by address.
	static ParseTable tables[300][8];
	int accepted = 0;
	for (int round = 0; round < 300; round++) {
		ParseTable *t = tables[round];
		// The zeroed row after the last column serves as the terminator.
		memset(t, 0, sizeof(tables[round]));
		// Struct sizes run from 4 to 32 in steps of 4.
		int size = 4 + 4 * (int)rnd(8);
		t[0] = {"R", TOK_IGNORE | TOK_PARSETABLE_INFO, (uint32_t)size, 0, NULL, 0, NULL};
		int n = 1 + (int)rnd(6);
		for (int i = 1; i <= n; i++) {
			uint64_t type = kinds[rnd(sizeof(kinds) / sizeof(kinds[0]))];
			intptr_t param = 0;
			// About one fixed array in three gets a count of 16777216, far beyond any struct here;
			// the others get 1 to 4, which may fit.
			if (type & TOK_FIXED_ARRAY)
				param = rnd(3) == 0 ? 1 << 24 : 1 + (intptr_t)rnd(4);
			else if (TOK_GET_TYPE(type) == TOK_STRING_X && !(type & TOK_INDIRECT))
				param = 1 + (intptr_t)rnd(16);
			static const char *const names[] = {"", "c1", "c2", "c3", "c4", "c5", "c6"};
			// Offsets run from 0 to 36 while the largest struct is 32, so some columns start past
			// the end and must be refused.
			t[i] = {names[i], type, 4 * rnd(10), param, NULL, 0, NULL};
		}
		HkAssertRecorder rec; // registration reports what it finds wrong too
		ParserSetTableInfoEx(t, size, "R", NULL, __FILE__, 0);
		ParseTable **list = NULL;
		eaPush(&list, t);
		accepted += ParserValidateReceivedTables(list);
		eaDestroy(&list);
		gDescriptions = {{t}};
		gLink = FakeLink();
		Packet *pak = plainPacket();
		pktPutBits(pak, 32, 0x4321u);
		pktPutBits(pak, 32, 0);
		// Up to 39 random bytes stand in for the struct, often too few for the columns described.
		for (int k = 0, len = (int)rnd(40); k < len; k++)
			pktPutBits(pak, 8, rnd(256));
		toRead(pak);
		SafeLocal *d = (SafeLocal *)StructCreate(parse_SafeLocal);
		// The result is ignored, since random bytes may happen to be valid. The test passes by
		// getting through all the rounds.
		ParserReceiveSafe(parse_SafeLocal, pak, d, NULL, NULL);
		StructDestroy(parse_SafeLocal, d);
		for (auto &r : gLink.received)
			eaDestroy(&r.second);
		pktFree(&pak);
	}
	// Both bounds matter: if each table were accepted, or each refused, only one of the receiver's
	// paths would have been tried.
	EXPECT_GT(accepted, 0);
	EXPECT_LT(accepted, 300);
}

#include "netlink.h"
#include "netprivate.h"

namespace {

// The bytes of a finished packet again, read from a packet on the link.
Packet *onLink(Packet *sent, NetLink *link)
{
	// The link's own hooks keep their records on the link, so the packet being read has to belong
	// to one; the sent packet has none.
	Packet *pak = pktCreateRawSize(link, 256);
	pktSetVerifyData(pak, false);
	pktSetAssertOnError(pak, false);
	// Rewinds the source on each call, so one sent packet can be copied as often as needed. The
	// copy is returned ready to read and the caller frees it.
	toRead(sent);
	for (int i = 0, n = pktGetSize(sent); i < n; i++)
		pktPutBits(pak, 8, pktGetBits(sent, 8));
	toRead(pak);
	return pak;
}

} // namespace

// Each nameless receive under a new name (a name a peer could choose) is a
// new local table the link keeps a record and the peer's tables for.
TEST(SafeExchange, APeerCannotGrowALinksTableRecordsPastItsLimits)
{
	SafeScope scope;
	// Takes the fake link out again, so the limits of the real records are what is tested. The
	// scope's destructor later sets the same hooks once more.
	parserSetLinkTableHooks(scope.previous); // netlink's own records
	parserSetTableDescriptionHooks(NULL);
	ASSERT_NE(scope.previous, nullptr);
	// The limits are globals shared with other tests, so they are put back at the end; do not add
	// an early return between the two places.
	const int savedRecords = gLinkMaxReceivedTableRecords, savedTables = gLinkMaxReceivedTables;
	// kept is the smaller of the two limits, as each receive adds one record and one sender table.
	struct {
		int maxRecords, maxTables, kept;
	} const cases[] = {
		{3, 8192, 3}, // the record count stops it
		{100, 4, 4},  // the tables kept in all stop it (one sender table each)
	};
	SafeSender *s = newSender(3, 4, "five");
	Packet *sent = plainPacket();
	ParserSendStructSafe(parse_SafeSender, sent, s);
	for (const auto &c : cases) {
		gLinkMaxReceivedTableRecords = c.maxRecords;
		gLinkMaxReceivedTables = c.maxTables;
		// A new link for each row, so that counting starts from zero.
		NetLink *link = linkCreateFake();
		for (int i = 0; i < 8; i++) {
			char name[32];
			// A different name each time makes a different local table, and so asks for a new
			// record although the bytes are the same.
			snprintf(name, sizeof(name), "Peer%d", i);
			Packet *pak = onLink(sent, link);
			char *comment = NULL;
			estrCreate(&comment);
			HkAssertRecorder rec;
			int ok = ParserReceiveSafe(NULL, pak, NULL, name, &comment);
			EXPECT_EQ(ok, i < c.kept ? 1 : 0) << name;
			if (i >= c.kept) {
				// Begins with a space because the report puts the link's own description in front,
				// which the test does not compare.
				const std::string text = std::string(" got a table description for __fake_parseTable_for_safereceive__") +
					name + " in safereceive, but it keeps as many received tables as it may";
				EXPECT_EQ(rec.contains(text.c_str()), 1) << name;
				EXPECT_STREQ(comment, "ParserReceiveSafe too many tables kept for the link\n");
			} else {
				EXPECT_EQ(rec.count(), 0) << name;
			}
			estrDestroy(&comment);
			pktFree(&pak);
		}
		// The refused names must have added nothing: 3 records in the first row and 4 in the
		// second.
		EXPECT_EQ(eaSize(&link->ppReceivedTables), c.kept);
		// A table the link already keeps still arrives, and adds nothing.
		Packet *again = onLink(sent, link);
		{
			HkAssertRecorder rec;
			// The limit is reached by now, but "Peer0" has its record, so even a packet that
			// carries the description again is accepted.
			EXPECT_EQ(ParserReceiveSafe(NULL, again, NULL, "Peer0", NULL), 1);
			EXPECT_EQ(rec.count(), 0);
		}
		EXPECT_EQ(eaSize(&link->ppReceivedTables), c.kept);
		pktFree(&again);
		linkRemove_wReason(&link, NULL);
	}
	gLinkMaxReceivedTableRecords = savedRecords;
	gLinkMaxReceivedTables = savedTables;
	pktFree(&sent);
	StructDestroy(parse_SafeSender, s);
}
