// Structs over packets in memory: whole and difference round trips of random
// trees of every field kind, the exact bits of the unchanged and dirty forms,
// the keyed-array operation sequence, the fixed and plain array forms, the
// untrusted bounds, the two failure paths, world offsets, receive stamps,
// the accounting lines, and random packets received from an untrusted peer.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "hk_profilerzones.h"
#include "MultiVal.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_latelink.h"
#include "hk_startup.h"
#include "hk_structtree.h"
#include "memtrack.h"
#include "netprivate.h"
#include "packet.h"
#include "quickprintf.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structNet.h"
#include "structcompare.h"
#include "structfunctioncall.h"
#include "textparser.h"
#include "textparserclone.h"
#include "textparsercallbacks_helpers.h"
#include "textparsercallbacks_string.h"
#include "timing.h"
#include "timing_profiler.h"
#include "tokenstore.h"

// Exercises the struct send and receive calls by writing a struct into a packet in memory,
// rewinding it and reading it back. A test usually registers its parse tables, fills structs, gets
// a packet from plainPacket, sends or writes bits by hand, calls toRead and then ParserRecv, and
// compares the result with StructCompare or field by field. Hand-written packets stand for input
// that the sender would not produce, and HkAssertRecorder collects what the receiver raises.
// Parser flags, print hooks, allocation hooks and the world offset are process-wide, so a test
// that sets one puts it back before it ends.
extern int giCurAutoRunStep;

namespace {

// GoogleTest runs SetUp before the first test, so the array and text parser systems are ready
// before a test creates a struct.
struct NetEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TextParserInitValueClasses();
		giCurAutoRunStep = 7;
	}
};
// The initializer does the registration during static initialization. GoogleTest takes ownership
// of the environment, so it must not be deleted here.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new NetEnv);

// Element of the keyed arrays. Its table marks key with TOK_KEY, which is why an items column
// travels as add, remove and change operations, while the ints column of the same struct uses the
// plain array form.
struct NtItem {
	int key;
	int value;
};
// Holds one member for each send form the tests need. The offsets come from offsetof, but the
// lengths of fixed, pos and buf are repeated as literals in parse_NtRoot, so a new length must be
// changed in both places.
struct NtRoot {
	int a;
	int b;
	// Flagged TOK_NO_NETSEND in the table: a receiver's value survives a receive.
	int hidden;
	int fixed[3];
	int *ints;
	NtItem **items;
	float pos[3];
	int64_t big;
	// Sent as a count of hundredths, so a received value equals the rounded one and not
	// necessarily the original.
	float rounded;
	const char *pooled;
	char buf[8];
	StructFunctionCall **calls;
	int capped;
	// Same kind of column as ints, but its table row raises the untrusted size bound to 9000.
	int *bigInts;
};
// Struct with a dirty byte. In dirtyDiffs mode a difference send looks at that byte first, so a
// test that changes a field must also set dirty to 1, unless the clear byte is what it checks.
struct NtDirty {
	uint8_t dirty;
	int a;
	int b;
	int fixed[3];
	int *ints;
	NtItem **items;
	// Exists for the case where two values differ as bytes but compare equal, 0.0 and -0.0.
	float f;
};
// The receiver fills stamp by itself when a field arrives; the sender leaves it at 0.
struct NtStamp {
	int a;
	int64_t stamp;
};

// clang-format off
ParseTable parse_NtItem[] = {
	{ "NtItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NtItem), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "key", TOK_INT_X | TOK_KEY, offsetof(NtItem, key), 0, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(NtItem, value), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The position of a row is its field index in a packet: the header is 0, the opening brace 1, and
// a is 2. Inserting a row shifts the later indexes, so tests on this table look columns up by name
// through col.
ParseTable parse_NtRoot[] = {
	{ "NtRoot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NtRoot), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(NtRoot, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, offsetof(NtRoot, b), 0, NULL, 0, NULL },
	{ "hidden", TOK_INT_X | TOK_NO_NETSEND, offsetof(NtRoot, hidden), 0, NULL, 0, NULL },
	{ "fixed", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(NtRoot, fixed), 3, NULL, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(NtRoot, ints), 0, NULL, 0, NULL },
	{ "items", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NtRoot, items), sizeof(NtItem), parse_NtItem, 0, NULL },
	{ "pos", TOK_F32_X | TOK_FIXED_ARRAY | TOK_WORLD_POSITION, offsetof(NtRoot, pos), 3, NULL, 0, NULL },
	{ "big", TOK_INT64_X, offsetof(NtRoot, big), 0, NULL, 0, NULL },
	{ "rounded", TOK_F32_X | TOK_PRECISION(FLOAT_HUNDREDTHS), offsetof(NtRoot, rounded), 0, NULL, 0, NULL },
	{ "pooled", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(NtRoot, pooled), 0, NULL, 0, NULL },
	{ "buf", TOK_STRING_X, offsetof(NtRoot, buf), 8, NULL, 0, NULL },
	{ "calls", TOK_FUNCTIONCALL_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NtRoot, calls), 0, NULL, 0, NULL },
	{ "capped", TOK_INT_X, offsetof(NtRoot, capped), 0, NULL, 0, NULL },
	{ "bigInts", TOK_INT_X | TOK_EARRAY, offsetof(NtRoot, bigInts), 0, NULL, 0, "MAX_ARRAY_SIZE = 9000" },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The dirty row also has TOK_NO_NETSEND, so the byte steers the sender and is not itself part of
// the packet.
ParseTable parse_NtDirty[] = {
	{ "NtDirty", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NtDirty), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "dirty", TOK_U8_X | TOK_DIRTY_BIT | TOK_NO_NETSEND, offsetof(NtDirty, dirty), 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(NtDirty, a), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, offsetof(NtDirty, b), 0, NULL, 0, NULL },
	{ "fixed", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(NtDirty, fixed), 3, NULL, 0, NULL },
	{ "ints", TOK_INT_X | TOK_EARRAY, offsetof(NtDirty, ints), 0, NULL, 0, NULL },
	{ "items", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NtDirty, items), sizeof(NtItem), parse_NtItem, 0, NULL },
	{ "f", TOK_F32_X, offsetof(NtDirty, f), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The option text on the stamp row is what makes the receiver write the arrival time there.
ParseTable parse_NtStamp[] = {
	{ "NtStamp", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NtStamp), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(NtStamp, a), 0, NULL, 0, NULL },
	{ "stamp", TOK_INT64_X, offsetof(NtStamp, stamp), 0, NULL, 0, "AUTO_RECEIVE_TIMESTAMP = 1" },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

void registerNt()
{
	// Tests call this first so that each can run alone under a filter. In a full run the same four
	// tables are therefore registered many times.
	ParserSetTableInfoEx(parse_NtItem, sizeof(NtItem), "NtItem", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_NtRoot, sizeof(NtRoot), "NtRoot", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_NtDirty, sizeof(NtDirty), "NtDirty", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_NtStamp, sizeof(NtStamp), "NtStamp", NULL, __FILE__, 0);
}

// A plain packet without a link: no verify data, no read assertion.
Packet *plainPacket()
{
	// 256 is just a starting size; the array bound tests write thousands of bytes into such a
	// packet.
	Packet *pak = pktCreateRawSize(NULL, 256);
	// Tests compare raw bytes and sizes, such as 2 for an unchanged struct, so the buffer must
	// hold nothing but the values written.
	pktSetVerifyData(pak, false);
	// Reading past the end then shows up as a failed ParserRecv and a recorded message, which is
	// what the truncation test looks at.
	pktSetAssertOnError(pak, false);
	return pak;
}

// Rewinds a written packet for reading.
void toRead(Packet *pak) { pktSetIndex(pak, 0); }

// Returns a copy, so the bytes stay valid after the packet is freed. The random packet test keeps
// its seeds this way.
std::vector<uint8_t> bytesOf(Packet *pak)
{
	int size = 0;
	uint8_t *d = pktGetData(pak, &size);
	return std::vector<uint8_t>(d, d + size);
}

// The cast is unchecked: the table passed in must be the one that describes T. The caller owns the
// struct and releases it with StructDestroy.
template <typename T> T *create(ParseTable *pti) { return (T *)StructCreate(pti); }

// Appends the new item, so callers add keys in ascending order. The array's owner then holds the
// item, and destroying that struct releases it.
void addItem(NtItem ***items, int key, int value)
{
	NtItem *it = create<NtItem>(parse_NtItem);
	it->key = key;
	it->value = value;
	eaPush(items, it);
}

// Looking the index up by name keeps hand-written packets correct when rows are added to a table.
int col(ParseTable *pti, const char *name) { return columnOf(pti, name); }

// ---- random trees --------------------------------------------------------------------

TEST(StructNet, RandomTreesSentWholeReadBackEqual)
{
	registerRtTables();
	// A fixed seed makes a failing round repeat exactly, so the round number in the message is
	// enough to reproduce it.
	Rng r = {0x5E7D0u};
	for (int round = 0; round < 300; round++) {
		RtRoot *root = randomRoot(r);
		Packet *pak = plainPacket();
		// Created anew in each round, so the count checked below belongs to this round alone.
		HkAssertRecorder rec;
		// Odd rounds go through pktSendStruct and even ones through ParserSend with forceFull;
		// pktRecvStruct has to read both.
		if (round & 1)
			pktSendStruct(pak, parse_RtRoot, root);
		else
			ParserSend(parse_RtRoot, pak, NULL, root, forceFull, 0, 0, NULL);
		toRead(pak);
		// Creates the struct it returns, which the caller must destroy, and returns null when the
		// receive fails.
		RtRoot *back = (RtRoot *)pktRecvStruct(pak, parse_RtRoot);
		ASSERT_NE(back, nullptr) << "round " << round << ": " << (rec.count() ? rec.last().text : "");
		EXPECT_EQ(rec.count(), 0) << "round " << round << ": " << (rec.count() ? rec.last().text : "");
		EXPECT_EQ(StructCompare(parse_RtRoot, root, back, 0, 0, 0), 0) << "round " << round;
		// Bytes left over would be taken for the start of whatever is read next from the same
		// packet, so equal structs alone do not prove the reader right.
		EXPECT_EQ(pktGetIndex(pak), pktGetSize(pak)) << "everything read, round " << round;
		StructDestroy(parse_RtRoot, root);
		StructDestroy(parse_RtRoot, back);
		pktFree(&pak);
		// Stops at the first bad round, so that one fault is not reported up to 300 times.
		if (HasFailure())
			break;
	}
}

TEST(StructNet, RandomDifferencesApplyToTheOldCopy)
{
	registerRtTables();
	Rng r = {0xD1FFu};
	for (int round = 0; round < 300; round++) {
		RtRoot *oldRoot = randomRoot(r);
		// Some rounds use an exact clone, which gives the unchanged case that two random trees
		// would hardly ever produce.
		RtRoot *newRoot = r.chance(30) ? (RtRoot *)StructClone(parse_RtRoot, oldRoot) : randomRoot(r);
		// Moves i by -2 to 2, since below(5) gives 0 to 4. A small step from the old value tests
		// short numeric differences, and a step of 0 can leave a clone unchanged.
		if (r.chance(50))
			newRoot->i = oldRoot->i + (int)r.below(5) - 2;
		// Stands for the receiver's state: a difference makes sense only when applied to the same
		// old values the sender compared against.
		RtRoot *copy = (RtRoot *)StructClone(parse_RtRoot, oldRoot);
		Packet *pak = plainPacket();
		HkAssertRecorder rec;
		// Every other round in dirty-bit mode (the table has no dirty byte:
		// the quick comparison and the indexed array forms).
		uint32_t dirty = (round & 1) ? (uint32_t)dirtyDiffs : 0u;
		int sent = ParserSend(parse_RtRoot, pak, oldRoot, newRoot, allowDiffs | dirty, 0, 0, NULL);
		toRead(pak);
		// The receiver must be given the same dirty mode as the sender. The packet does not say
		// which array form was used, so a mismatch would read an index list as plain values or the
		// reverse.
		EXPECT_EQ(ParserRecv(parse_RtRoot, pak, copy, dirty), 1) << "round " << round;
		EXPECT_EQ(rec.count(), 0) << "round " << round << ": " << (rec.count() ? rec.last().text : "");
		EXPECT_EQ(StructCompare(parse_RtRoot, newRoot, copy, 0, 0, 0), 0) << "round " << round;
		// Checked by comparison and not by how newRoot was made, because the nudge to i can turn a
		// clone into a changed struct.
		if (!StructCompare(parse_RtRoot, oldRoot, newRoot, 0, 0, 0)) {
			EXPECT_EQ(sent, 0);
			EXPECT_EQ(pktGetSize(pak), 2) << "an unchanged struct is two 0 bits";
		}
		StructDestroy(parse_RtRoot, oldRoot);
		StructDestroy(parse_RtRoot, newRoot);
		StructDestroy(parse_RtRoot, copy);
		pktFree(&pak);
		if (HasFailure())
			break;
	}
}

// ---- the struct form ------------------------------------------------------------------

TEST(StructNet, UnchangedStructIsTwoZeroBitsAndForceFullSendsEveryField)
{
	registerNt();
	NtRoot *s = create<NtRoot>(parse_NtRoot);
	s->a = 5;
	NtRoot *same = (NtRoot *)StructClone(parse_NtRoot, s);
	Packet *pak = plainPacket();
	EXPECT_EQ(ParserSend(parse_NtRoot, pak, s, same, allowDiffs, 0, 0, NULL), 0);
	// A one-bit write takes a whole byte in these packets. The first 0 says the struct is whole
	// and not a difference, the second says no field follows, so the receiver has nothing to
	// change.
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{0, 0}));
	pktFree(&pak);

	pak = plainPacket();
	ParserSendEmpty(parse_NtRoot, pak);
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{0, 0}));
	pktFree(&pak);

	// forceFull: every column is sent although nothing changed, so a
	// receiver holding other values ends equal to the sender.
	pak = plainPacket();
	// forceFull wins over allowDiffs: the old struct is passed, yet the packet starts with the 0
	// of a whole send.
	EXPECT_EQ(ParserSend(parse_NtRoot, pak, s, same, allowDiffs | forceFull, 0, 0, NULL), 1);
	toRead(pak);
	EXPECT_EQ(pktGetBits(pak, 1), 0u) << "whole, not a difference";
	NtRoot *other = create<NtRoot>(parse_NtRoot);
	// A receive touches just the fields that arrive. Most fields of s are 0, so these nonzero
	// values would survive if the sender left its zeros out. hidden is left at 0 on both sides,
	// since it does not travel and would make the comparison fail.
	other->a = 9, other->b = 8, other->fixed[2] = 7, other->big = 6, other->rounded = 5.0f, other->capped = 4;
	strcpy(other->buf, "zz");
	// The sender's array is empty, so the receiver must also shrink an array that already has an
	// element.
	ea32Push(&other->ints, 3);
	// The peek at the first bit moved the read position, so the packet is rewound again before the
	// real receive.
	toRead(pak);
	ASSERT_EQ(ParserRecv(parse_NtRoot, pak, other, 0), 1);
	EXPECT_EQ(StructCompare(parse_NtRoot, s, other, 0, 0, 0), 0);
	StructDestroy(parse_NtRoot, other);
	pktFree(&pak);
	StructDestroy(parse_NtRoot, s);
	StructDestroy(parse_NtRoot, same);
}

TEST(StructNet, NoNetSendColumnNeverTravels)
{
	registerNt();
	NtRoot *s = create<NtRoot>(parse_NtRoot);
	s->hidden = 77;
	s->a = 1;
	Packet *pak = plainPacket();
	// With forceFull a field cannot be left out just for being unchanged, so the missing column
	// can be due to its flag alone.
	ParserSend(parse_NtRoot, pak, NULL, s, forceFull, 0, 0, NULL);
	toRead(pak);
	NtRoot *back = create<NtRoot>(parse_NtRoot);
	// 3 differs from both the sender's 77 and the default 0, so the check tells a kept value from
	// an overwritten or a reset one.
	back->hidden = 3;
	ASSERT_EQ(ParserRecv(parse_NtRoot, pak, back, 0), 1);
	EXPECT_EQ(back->a, 1);
	EXPECT_EQ(back->hidden, 3) << "the receiver keeps its own value";
	pktFree(&pak);
	StructDestroy(parse_NtRoot, s);
	StructDestroy(parse_NtRoot, back);
}

TEST(StructNet, FieldIndexEqualToTheColumnCountFails)
{
	registerNt();
	int count = ParserGetTableNumColumns(parse_NtStamp);
	ASSERT_GT(count, 3);
	// The first index past the table, one far past it and the header row must fail. The last index
	// is accepted, and since just the closing 0 bit follows it in the packet, that row reads no
	// value.
	struct Case {
		int index;
		int ok;
	} cases[] = {{count, 0}, {count + 100, 0}, {count - 1, 1}, {0, 0}}; // 0: the header row, never a field
	for (const Case &c : cases) {
		Packet *pak = plainPacket();
		// Built by hand: whole struct, one field follows, its index, then the 0 that ends the
		// fields.
		pktPutBits(pak, 1, 0);
		pktPutBits(pak, 1, 1);
		pktPutBitsPacked(pak, (uint32_t)c.index);
		pktPutBits(pak, 1, 0);
		toRead(pak);
		HkAssertRecorder rec;
		NtStamp *s = create<NtStamp>(parse_NtStamp);
		EXPECT_EQ(ParserRecv(parse_NtStamp, pak, s, 0), c.ok) << c.index;
		if (!c.ok) {
			ASSERT_EQ(rec.asserts(), 1) << "a trusted peer's bad data is a programming error";
			EXPECT_STREQ(rec.last().msg, "Received bad data in packed struct from server (code probably out of sync)");
		} else {
			EXPECT_EQ(rec.count(), 0);
		}
		StructDestroy(parse_NtStamp, s);
		pktFree(&pak);
	}
}

TEST(StructNet, FailuresGoToTheAssertHandlerWhenTrustedAndToErrorfWhenNot)
{
	registerNt();
	// Static, so the lambda can return it without a capture; a lambda with a capture could not
	// become the plain function pointer the override takes.
	static char comment[] = "[peer 7] ";
	HkLateLinkOverride o("GetRecvFailCommentString", GetRecvFailCommentString, +[]() -> char * { return comment; });
	// The same bad packet is received as trusted and as untrusted. The text is equal in both, and
	// just the kind of report changes, from an assert to an error.
	for (uint32_t flags : {0u, (uint32_t)untrustworthy}) {
		Packet *pak = plainPacket();
		pktPutBits(pak, 1, 0);
		pktPutBits(pak, 1, 1);
		pktPutBitsPacked(pak, 999);
		toRead(pak);
		HkAssertRecorder rec;
		// With a null struct the receiver still walks and checks the packet but has nowhere to
		// store, so failures must be found without a destination.
		EXPECT_EQ(ParserRecv(parse_NtStamp, pak, NULL, flags), 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_EQ(rec.last().kind, flags ? HK_RAISED_ERROR : HK_RAISED_ASSERT);
		EXPECT_STREQ(rec.last().msg,
			"[peer 7] Received bad data in packed struct from server (code probably out of sync)");
		pktFree(&pak);
	}
}

TEST(StructNet, TruncatedPacketIsAnOverrun)
{
	registerNt();
	NtRoot *s = create<NtRoot>(parse_NtRoot);
	s->a = 1000;
	s->b = 2000;
	Packet *pak = plainPacket();
	ParserSend(parse_NtRoot, pak, NULL, s, 0, 0, 0, NULL);
	// The last byte written is the 0 that says no more fields follow. Both values are still
	// complete, so the overrun happens when the reader looks for another field.
	pktSetSize(pak, pktGetSize(pak) - 1); // the end bit is gone
	toRead(pak);
	HkAssertRecorder rec;
	NtRoot *back = create<NtRoot>(parse_NtRoot);
	// A failed receive does not roll back, so after a 0 return the struct can hold a mix of new
	// and old fields.
	EXPECT_EQ(ParserRecv(parse_NtRoot, pak, back, untrustworthy), 0);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Packet overrun or float corruption");
	EXPECT_EQ(back->a, 1000) << "what arrived before the failure stays";
	pktFree(&pak);
	StructDestroy(parse_NtRoot, s);
	StructDestroy(parse_NtRoot, back);
}

// ---- numeric differences ----------------------------------------------------------------

TEST(StructNet, NumericDifferencesWrapBorrowAndKeepTheSign)
{
	registerNt();
	// The second row goes from the largest int to the smallest, which is a difference of 1 modulo
	// 2 to the 32nd. Its 64-bit pair also differs by 1, but the carry crosses from the low half
	// into the high half, and the third row borrows back the other way. The fourth row leaves a
	// and rounded unchanged and changes big alone.
	struct Case {
		int a0, a1;
		int64_t big0, big1;
		float r0, r1;
	} cases[] = {
		{0, 1, 0, 1, 0.0f, 0.01f},
		{2147483647, -2147483647 - 1, 0x00000001FFFFFFFFll, 0x0000000200000000ll, -1.5f, 2.25f},
		{-2147483647 - 1, 2147483647, 0x0000000200000000ll, 0x00000001FFFFFFFFll, 3.0f, -3.0f},
		{-5, -5, -1, 0, -0.25f, -0.25f},
		{100, -100, (int64_t)0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFll, -100.5f, -0.01f},
	};
	for (const Case &c : cases) {
		// Mode 0 sends the new value itself with no old struct; allowDiffs sends it relative to
		// the old one. Both must end at the same numbers.
		for (uint32_t mode : {0u, (uint32_t)allowDiffs}) {
			NtRoot *o = create<NtRoot>(parse_NtRoot), *n = create<NtRoot>(parse_NtRoot);
			o->a = c.a0, n->a = c.a1, o->big = c.big0, n->big = c.big1, o->rounded = c.r0, n->rounded = c.r1;
			// A whole send goes to a new struct, a difference to a copy of the old.
			NtRoot *copy = mode ? (NtRoot *)StructClone(parse_NtRoot, o) : create<NtRoot>(parse_NtRoot);
			Packet *pak = plainPacket();
			HkAssertRecorder rec;
			ParserSend(parse_NtRoot, pak, mode ? o : NULL, n, mode, 0, 0, NULL);
			toRead(pak);
			ASSERT_EQ(ParserRecv(parse_NtRoot, pak, copy, 0), 1);
			EXPECT_EQ(rec.count(), 0);
			EXPECT_EQ(copy->a, c.a1) << c.a0 << " -> " << c.a1;
			EXPECT_EQ(copy->big, c.big1) << c.big0 << " -> " << c.big1;
			// The float travels as its hundredths step count (negative counts as
			// their unsigned pattern).
			float rounded = FloatFromSteps(FloatToSteps(c.r1, FLOAT_HUNDREDTHS), FLOAT_HUNDREDTHS);
			if (mode && c.r0 == c.r1)
				rounded = c.r1; // not sent: the copy keeps its own
			// Compared with the value after conversion to hundredths and back, because that is the
			// most the receiver can know: 2.25 travels as 225 steps.
			EXPECT_FLOAT_EQ(copy->rounded, rounded) << c.r0 << " -> " << c.r1 << " mode " << mode;
			pktFree(&pak);
			StructDestroy(parse_NtRoot, o);
			StructDestroy(parse_NtRoot, n);
			StructDestroy(parse_NtRoot, copy);
		}
	}
}

// ---- keyed arrays --------------------------------------------------------------------------

// The operation codes of the keyed form of column c in a packet written
// from a struct of table pti whose only sent field is that column.
std::vector<int> keyedCodes(Packet *pak, int expectColumn, uint32_t flags)
{
	// The codes seen here are 0 for a changed element, 1 for a removed one, 2 for an added one, 3
	// for the end and 4 for an identical one.
	std::vector<int> codes;
	toRead(pak);
	// Skips the bit that tells a difference from a whole struct; the next one says whether a field
	// follows, and without a field the list stays empty.
	pktGetBits(pak, 1);
	if (!pktGetBits(pak, 1))
		return codes;
	EXPECT_EQ((int)pktGetBitsPacked(pak), expectColumn);
	EXPECT_EQ(pktGetBits(pak, 1), 1u) << "the keyed form";
	for (;;) {
		int code = (int)pktGetBits(pak, 3);
		codes.push_back(code);
		// The limit on the list length and the error check keep a malformed packet from looping
		// for ever.
		if (code == 3 || pak->error_occurred || codes.size() > 20)
			break;
		// A changed or added element is followed by its struct, which has to be read in full to
		// reach the next code. Removed and identical elements carry no data.
		if (code == 0 || code == 2) {
			// Received into null, as just the read position matters. Added elements are read
			// without dirtyDiffs, while changed ones keep the mode of the outer struct.
			EXPECT_EQ(ParserRecv(parse_NtItem, pak, NULL, code == 2 ? (flags & ~(uint32_t)dirtyDiffs) : flags), 1);
		}
	}
	return codes;
}

TEST(StructNet, KeyedArrayDiffRemoveDiffAddEndAndIdenticalInDirtyMode)
{
	registerNt();
	for (bool dirty : {false, true}) {
		ParseTable *pti = dirty ? parse_NtDirty : parse_NtRoot;
		void *o = StructCreate(pti), *n = StructCreate(pti);
		// Taking the address of the items member lets the rest of the test treat both struct types
		// alike.
		NtItem ***oi = dirty ? &((NtDirty *)o)->items : &((NtRoot *)o)->items;
		NtItem ***ni = dirty ? &((NtDirty *)n)->items : &((NtRoot *)n)->items;
		addItem(oi, 1, 10);
		addItem(oi, 2, 20);
		addItem(oi, 3, 30);
		addItem(ni, 1, 11);
		addItem(ni, 3, 30);
		addItem(ni, 4, 40);
		// With the byte left clear, the dirty mode send would skip the struct and its items.
		if (dirty)
			((NtDirty *)n)->dirty = 1;
		uint32_t flags = allowDiffs | (dirty ? (uint32_t)dirtyDiffs : 0u);
		Packet *pak = plainPacket();
		EXPECT_EQ(ParserSend(pti, pak, o, n, flags, 0, 0, NULL), 1);
		// Old keys are 1, 2, 3 and new keys 1, 3, 4. Key 1 changed (0), key 2 is gone (1), key 3
		// is equal, key 4 is new (2), then the end (3). For the equal element the plain mode
		// writes code 0 with a difference that holds no field, while dirty mode writes the single
		// code 4.
		std::vector<int> expect = dirty ? std::vector<int>{0, 1, 4, 2, 3} : std::vector<int>{0, 1, 0, 2, 3};
		EXPECT_EQ(keyedCodes(pak, col(pti, "items"), flags | allowDiffs), expect) << (dirty ? "dirty" : "plain");
		void *copy = StructClone(pti, o);
		// keyedCodes has read into the packet, so it is rewound before the real receive.
		toRead(pak);
		HkAssertRecorder rec;
		ASSERT_EQ(ParserRecv(pti, pak, copy, dirty ? (uint32_t)dirtyDiffs : 0u), 1);
		EXPECT_EQ(rec.count(), 0);
		NtItem **got = dirty ? ((NtDirty *)copy)->items : ((NtRoot *)copy)->items;
		// One element was removed and one added, so the size is 3 again; the checks below show
		// that the elements themselves are the new ones.
		ASSERT_EQ(eaSize(&got), 3);
		EXPECT_EQ(got[0]->key, 1);
		EXPECT_EQ(got[0]->value, 11);
		EXPECT_EQ(got[1]->key, 3);
		EXPECT_EQ(got[2]->key, 4);
		EXPECT_EQ(got[2]->value, 40);
		pktFree(&pak);
		StructDestroyVoid(pti, o);
		StructDestroyVoid(pti, n);
		StructDestroyVoid(pti, copy);
	}
}

TEST(StructNet, KeyedArrayFailuresNameTheElement)
{
	registerNt();
	int c = col(parse_NtRoot, "items");
	// Each code refers to element 0 of an array that is empty in a new struct, so it has nothing
	// to act on. The text is a format whose %d is filled with the column of items.
	struct Case {
		std::vector<int> codes;
		const char *text;
	} cases[] = {
		{{0}, "Receiving earray element DIFF in NtRoot column %d (items[0], type NtItem), but it doesn't already exist (cur size=0)."},
		{{1}, "Receiving earray element REMOVE in NtRoot column %d (items[0], type NtItem), but it doesn't already exist (cur size=0)."},
		{{4}, "Receiving earray element INDENTICAL in NtRoot column %d (items[0], type NtItem), but it doesn't already exist (cur size=0)."},
	};
	for (const Case &k : cases) {
		Packet *pak = plainPacket();
		// The header of a difference: the difference bit, one field, its index, and a 1 for the
		// keyed form. No end code follows, because the receive must already fail at the first
		// operation.
		pktPutBits(pak, 1, 1);
		pktPutBits(pak, 1, 1);
		pktPutBitsPacked(pak, (uint32_t)c);
		pktPutBits(pak, 1, 1);
		for (int code : k.codes)
			pktPutBits(pak, 3, (uint32_t)code);
		toRead(pak);
		HkAssertRecorder rec;
		NtRoot *s = create<NtRoot>(parse_NtRoot);
		EXPECT_EQ(ParserRecv(parse_NtRoot, pak, s, untrustworthy), 0);
		char expect[512];
		quick_sprintf(expect, sizeof(expect), k.text, c);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, expect);
		StructDestroy(parse_NtRoot, s);
		pktFree(&pak);
	}
}

// ---- fixed and plain arrays ----------------------------------------------------------------

TEST(StructNet, FixedArrayIndexedFormInDirtyModeAndItsBadIndex)
{
	registerNt();
	NtDirty *o = create<NtDirty>(parse_NtDirty), *n = create<NtDirty>(parse_NtDirty);
	// Needed for the sender to look at the fields at all in dirty mode.
	n->dirty = 1;
	n->fixed[1] = 9;
	Packet *pak = plainPacket();
	EXPECT_EQ(ParserSend(parse_NtDirty, pak, o, n, allowDiffs | dirtyDiffs, 0, 0, NULL), 1);
	// allowDiffs 1, hasMore 1, column, index 1, the value's diff (3 bytes), packed -1 (5 bytes), done.
	toRead(pak);
	EXPECT_EQ(pktGetBits(pak, 1), 1u);
	EXPECT_EQ(pktGetBits(pak, 1), 1u);
	EXPECT_EQ((int)pktGetBitsPacked(pak), col(parse_NtDirty, "fixed"));
	// In dirty mode a fixed array is a list of index and value pairs closed by -1. Elements 0 and
	// 2 are unchanged, so 1 is the first index in the list.
	EXPECT_EQ(pktGetBitsPacked(pak), 1u) << "only the changed element's index";
	NtDirty *copy = (NtDirty *)StructClone(parse_NtDirty, o);
	toRead(pak);
	ASSERT_EQ(ParserRecv(parse_NtDirty, pak, copy, dirtyDiffs), 1);
	EXPECT_EQ(copy->fixed[1], 9);
	pktFree(&pak);

	// 3 is the first index past the three elements. -2 is tried because -1 is the end of the list
	// and would be accepted.
	for (int bad : {3, -2}) {
		pak = plainPacket();
		pktPutBits(pak, 1, 0);
		pktPutBits(pak, 1, 1);
		pktPutBitsPacked(pak, (uint32_t)col(parse_NtDirty, "fixed"));
		pktPutBitsPacked(pak, (uint32_t)bad);
		toRead(pak);
		HkAssertRecorder rec;
		// The index form is chosen by dirtyDiffs alone: this packet is marked as whole and its
		// first value is still read as an index.
		EXPECT_EQ(ParserRecv(parse_NtDirty, pak, copy, dirtyDiffs | untrustworthy), 0);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().msg, "Bad index for fixed array");
		pktFree(&pak);
	}
	StructDestroy(parse_NtDirty, o);
	StructDestroy(parse_NtDirty, n);
	StructDestroy(parse_NtDirty, copy);
}

TEST(StructNet, PlainEArrayResizedAndUnchangedForms)
{
	registerNt();
	int c = col(parse_NtRoot, "ints");
	// resized is 1 when the two sizes differ. Going from 3 to 4 elements and from 2 to 0 sets it,
	// while replacing 2 by 7 in an array of 3 does not.
	struct Case {
		std::vector<int> before, after;
		uint32_t resized;
	} cases[] = {{{1, 2, 3}, {1, 2, 3, 4}, 1}, {{1, 2, 3}, {1, 7, 3}, 0}, {{5, 6}, {}, 1}};
	for (const Case &k : cases) {
		NtRoot *o = create<NtRoot>(parse_NtRoot), *n = create<NtRoot>(parse_NtRoot);
		for (int v : k.before)
			ea32Push(&o->ints, v);
		for (int v : k.after)
			ea32Push(&n->ints, v);
		Packet *pak = plainPacket();
		ParserSend(parse_NtRoot, pak, o, n, allowDiffs, 0, 0, NULL);
		toRead(pak);
		pktGetBits(pak, 1);
		ASSERT_EQ(pktGetBits(pak, 1), 1u);
		EXPECT_EQ((int)pktGetBitsPacked(pak), c);
		EXPECT_EQ(pktGetBits(pak, 1), 0u) << "the plain form";
		// The new size comes as a full 32-bit number before the resized bit, and it is sent even
		// when the size did not change.
		EXPECT_EQ(pktGetBits(pak, 32), (uint32_t)k.after.size());
		EXPECT_EQ(pktGetBits(pak, 1), k.resized);
		// The receiver starts from the old array, which the unresized form relies on for the
		// elements that did not change.
		NtRoot *copy = (NtRoot *)StructClone(parse_NtRoot, o);
		toRead(pak);
		ASSERT_EQ(ParserRecv(parse_NtRoot, pak, copy, 0), 1);
		ASSERT_EQ(ea32Size(&copy->ints), (int)k.after.size());
		for (size_t i = 0; i < k.after.size(); i++)
			EXPECT_EQ(copy->ints[i], k.after[i]);
		pktFree(&pak);
		StructDestroy(parse_NtRoot, o);
		StructDestroy(parse_NtRoot, n);
		StructDestroy(parse_NtRoot, copy);
	}
}

// ---- untrusted peers -----------------------------------------------------------------------

// A packet that sends column c as a plain earray of size elements of 0
// (one byte each).
Packet *arrayPacket(int c, int size, int elements)
{
	// size is what the packet claims and elements is what it really holds, so a caller can claim a
	// size such as -1 without writing data for it.
	Packet *pak = plainPacket();
	pktPutBits(pak, 1, 0);
	pktPutBits(pak, 1, 1);
	pktPutBitsPacked(pak, (uint32_t)c);
	pktPutBits(pak, 1, 0);
	pktPutBits(pak, 32, (uint32_t)size);
	pktPutBits(pak, 1, 1);
	for (int i = 0; i < elements; i++)
		pktPutBitsPacked(pak, 0);
	// Closes the struct. The packet is then rewound, so the caller can pass it straight to
	// ParserRecv.
	pktPutBits(pak, 1, 0);
	toRead(pak);
	return pak;
}

TEST(StructNet, UntrustedArraySizesAreBounded)
{
	registerNt();
	int ints = col(parse_NtRoot, "ints"), bigInts = col(parse_NtRoot, "bigInts");
	// An untrusted peer may claim up to 8192 elements, and the table option moves that to 9000 for
	// bigInts, so 8193 passes there and 9001 does not. For a trusted peer the upper bound does not
	// apply, which the 8193 case with flags 0 shows.
	struct Case {
		int column, size;
		uint32_t flags;
		int ok;
	} cases[] = {
		{ints, 8192, untrustworthy, 1},
		{ints, 8193, untrustworthy, 0},
		{ints, 8193, 0, 1},
		{bigInts, 8193, untrustworthy, 1},
		{bigInts, 9000, untrustworthy, 1},
		{bigInts, 9001, untrustworthy, 0},
		{ints, -1, untrustworthy, 0},
		{ints, -1, 0, 0}, // a negative size is refused from any peer
	};
	for (const Case &k : cases) {
		// The positive sizes come with all their elements, so a refusal is due to the bound and
		// not to the packet running out.
		Packet *pak = arrayPacket(k.column, k.size, k.size > 0 ? k.size : 0);
		HkAssertRecorder rec;
		NtRoot *s = create<NtRoot>(parse_NtRoot);
		EXPECT_EQ(ParserRecv(parse_NtRoot, pak, s, k.flags), k.ok) << k.size;
		if (!k.ok) {
			ASSERT_EQ(rec.count(), 1);
			char expect[128];
			quick_sprintf(expect, sizeof(expect), "Array size %d received - presumed corruption", k.size);
			EXPECT_STREQ(rec.last().msg, expect);
		} else {
			EXPECT_EQ(ea32Size(k.column == ints ? &s->ints : &s->bigInts), k.size);
		}
		StructDestroy(parse_NtRoot, s);
		pktFree(&pak);
	}
}

TEST(StructNet, UntrustedKeyedAddsCountAgainstTheSameBound)
{
	registerNt();
	int c = col(parse_NtRoot, "items");
	// Keyed arrays carry no size up front, so the receiver has to count the adds as they come:
	// 8192 pass, and the next one fails with the same message as a claimed size of 8193.
	for (int adds : {8192, 8193}) {
		Packet *pak = plainPacket();
		pktPutBits(pak, 1, 1);
		pktPutBits(pak, 1, 1);
		pktPutBitsPacked(pak, (uint32_t)c);
		pktPutBits(pak, 1, 1);
		for (int i = 0; i < adds; i++) {
			// Code 2 followed by an empty struct. The added items all have key 0; it is their
			// number that matters here.
			pktPutBits(pak, 3, 2);
			ParserSendEmpty(parse_NtItem, pak);
		}
		pktPutBits(pak, 3, 3);
		pktPutBits(pak, 1, 0);
		toRead(pak);
		HkAssertRecorder rec;
		NtRoot *s = create<NtRoot>(parse_NtRoot);
		EXPECT_EQ(ParserRecv(parse_NtRoot, pak, s, untrustworthy), adds <= 8192 ? 1 : 0);
		if (adds > 8192) {
			ASSERT_EQ(rec.count(), 1);
			EXPECT_STREQ(rec.last().msg, "Array size 8193 received - presumed corruption");
		}
		// Holds after a refusal too: the adds before the bound may stay in the array, but the one
		// over it does not.
		EXPECT_LE(eaSize(&s->items), 8192);
		StructDestroy(parse_NtRoot, s);
		pktFree(&pak);
	}
}

TEST(StructNet, UntrustedPooledTextsAndDeepCallsAreRefused)
{
	registerNt();
	NtRoot *s = create<NtRoot>(parse_NtRoot);
	// The text belongs to the string pool and not to the struct.
	s->pooled = allocAddString("pool me");
	StructFunctionCall *node = StructAllocFunctionCall(parse_NtRoot, "f");
	eaPush(&s->calls, node);
	// Builds a chain and not a list: each new call becomes the child of the one before. With the
	// outer f that makes 71 levels, past the limit of 64.
	for (int d = 0; d < 70; d++) {
		StructFunctionCall *child = StructAllocFunctionCall(parse_NtRoot, "g");
		eaPush(&node->children, child);
		node = child;
	}
	struct Case {
		const char *column;
		const char *text;
	} cases[] = {
		{"pooled", "Can't accept pooled strings from an untrustworthy source"},
		{"calls", "Function call nesting deeper than 64 from an untrustworthy source... data corruption?"},
	};
	for (const Case &k : cases) {
		uint64_t only = 0;
		// Send just the one column: exclude the others through USEROPTIONBIT_1.
		Packet *pak = plainPacket();
		// Borrows the pooled text or the call array from s. The pointer is set back to null before
		// one is destroyed, otherwise the calls would be freed here and again with s.
		NtRoot *one = create<NtRoot>(parse_NtRoot);
		if (!strcmp(k.column, "pooled"))
			one->pooled = s->pooled;
		else
			one->calls = s->calls;
		// The other fields of one are at their defaults, and a whole send without forceFull leaves
		// such fields out, so the packet carries a single field.
		ParserSend(parse_NtRoot, pak, NULL, one, 0, only, 0, NULL);
		if (!strcmp(k.column, "pooled"))
			one->pooled = NULL;
		else
			one->calls = NULL;
		StructDestroy(parse_NtRoot, one);
		// The same bytes are read twice, refused for the untrusted peer and accepted for the
		// trusted one.
		for (uint32_t flags : {(uint32_t)untrustworthy, 0u}) {
			toRead(pak);
			HkAssertRecorder rec;
			NtRoot *back = create<NtRoot>(parse_NtRoot);
			EXPECT_EQ(ParserRecv(parse_NtRoot, pak, back, flags), flags ? 0 : 1) << k.column;
			if (flags) {
				ASSERT_EQ(rec.count(), 1);
				EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR);
				EXPECT_STREQ(rec.last().msg, k.text);
			} else {
				EXPECT_EQ(rec.count(), 0) << "a trusted peer may send both";
			}
			StructDestroy(parse_NtRoot, back);
		}
		pktFree(&pak);
	}
	StructDestroy(parse_NtRoot, s);
}

TEST(StructNet, UntrustworthyLinkWithoutTheFlagReportsAndReceivesAsUntrusted)
{
	registerNt();
	NetLink link;
	// The link is a bare struct on the stack, not an open connection, so it is zeroed before the
	// two members this test needs are set.
	memset(&link, 0, sizeof(link));
	link.not_trustworthy = 1;
	strcpy(link.debugName, "peer.cpp(12)");
	NtRoot *s = create<NtRoot>(parse_NtRoot);
	s->pooled = allocAddString("from afar");
	Packet *pak = plainPacket();
	ParserSend(parse_NtRoot, pak, NULL, s, 0, 0, 0, NULL);
	toRead(pak);
	// Attached after the send, so the link can affect just the receive.
	pak->link = &link;
	HkAssertRecorder rec;
	NtRoot *back = create<NtRoot>(parse_NtRoot);
	EXPECT_EQ(ParserRecv(parse_NtRoot, pak, back, 0), 0);
	// Taken off again before the packet is freed, because the link is a local variable and not an
	// allocated connection.
	pak->link = NULL;
	// The first report is about the missing flag. The second comes from the pooled text, which
	// flags 0 alone would have let through, so it shows that the link's mark overrides the
	// caller's flags.
	ASSERT_EQ(rec.count(), 2);
	EXPECT_EQ(rec.at(0).kind, HK_RAISED_ERROR);
	EXPECT_STREQ(rec.at(0).msg,
		"Untrustworthy packet being received (struct type NtRoot) without untrustworthy flag set on link: peer.cpp(12)");
	EXPECT_EQ(rec.last().kind, HK_RAISED_ERROR) << "the rest of the receive runs as untrusted";
	EXPECT_STREQ(rec.last().msg, "Can't accept pooled strings from an untrustworthy source");
	s->pooled = NULL;
	StructDestroy(parse_NtRoot, s);
	StructDestroy(parse_NtRoot, back);
	pktFree(&pak);
}

// ---- dirty-bit mode -------------------------------------------------------------------------

TEST(StructNet, ClearDirtyByteSendsNothingUnlessVerifying)
{
	registerNt();
	NtDirty *o = create<NtDirty>(parse_NtDirty), *n = create<NtDirty>(parse_NtDirty);
	// a and b change but the dirty byte stays 0, which is a mistake on the caller's side: a normal
	// send trusts the byte and the receiver misses both changes.
	n->a = 4;
	n->b = 5;
	Packet *pak = plainPacket();
	EXPECT_EQ(ParserSend(parse_NtDirty, pak, o, n, allowDiffs | dirtyDiffs, 0, 0, NULL), 0);
	// Unlike a compared and unchanged struct, which gives {0, 0}, the difference bit is already
	// written when the clear byte ends the send.
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{1, 0})) << "its allowDiffs bit and the 0 bit";
	pktFree(&pak);

	// With the check on, the sender compares the fields in spite of the clear byte, reports each
	// one that changed and sends it. The flag is global, so it is cleared right after the send.
	verifyDirtyBits = 1;
	pak = plainPacket();
	HkAssertRecorder rec;
	EXPECT_EQ(ParserSend(parse_NtDirty, pak, o, n, allowDiffs | dirtyDiffs, 0, 0, NULL), 1);
	verifyDirtyBits = 0;
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.at(0).msg, "Dirty bit for NtDirty was not set, but field a changed");
	EXPECT_STREQ(rec.at(1).msg, "Dirty bit for NtDirty was not set, but field b changed");
	NtDirty *copy = (NtDirty *)StructClone(parse_NtDirty, o);
	toRead(pak);
	ASSERT_EQ(ParserRecv(parse_NtDirty, pak, copy, dirtyDiffs), 1);
	EXPECT_EQ(copy->a, 4);
	EXPECT_EQ(copy->b, 5);
	pktFree(&pak);
	StructDestroy(parse_NtDirty, o);
	StructDestroy(parse_NtDirty, n);
	StructDestroy(parse_NtDirty, copy);
}

TEST(StructNet, FieldThatSendsNothingInDirtyModeLeavesNoTrace)
{
	registerNt();
	NtDirty *o = create<NtDirty>(parse_NtDirty), *n = create<NtDirty>(parse_NtDirty);
	n->dirty = 1;
	// -0.0 and 0.0 differ as bytes (the quick comparison) but compare equal:
	// the float's routine sends nothing; the empty keyed arrays send only END.
	o->f = 0.0f;
	// The byte comparison finds a change and starts on the field, but the float's own comparison
	// finds none.
	n->f = -0.0f;
	Packet *pak = plainPacket();
	EXPECT_EQ(ParserSend(parse_NtDirty, pak, o, n, allowDiffs | dirtyDiffs, 0, 0, NULL), 0);
	// The bits written for the struct and the field must be taken back, so the result is {0, 0}
	// and not the {1, 0} of a clear dirty byte.
	EXPECT_EQ(bytesOf(pak), (std::vector<uint8_t>{0, 0})) << "the unchanged form";
	pktFree(&pak);
	StructDestroy(parse_NtDirty, o);
	StructDestroy(parse_NtDirty, n);
}

// ---- world offset and receive stamp ---------------------------------------------------------

TEST(StructNet, WorldOffsetIsAddedToWorldPositionsOnlyWhenAsked)
{
	registerNt();
	static const float offset[3] = {100.0f, -10.0f, 0.5f};
	// The offset is global to the parser and is cleared again at the end of the test, so that it
	// does not move the positions of later ones.
	ParserSetWorldPositionOffset(offset);
	NtRoot *s = create<NtRoot>(parse_NtRoot);
	s->pos[0] = 1.0f, s->pos[1] = 2.0f, s->pos[2] = 3.0f;
	for (uint32_t flags : {0u, (uint32_t)applyWorldOffset}) {
		Packet *pak = plainPacket();
		ParserSend(parse_NtRoot, pak, NULL, s, 0, 0, 0, NULL);
		toRead(pak);
		NtRoot *back = create<NtRoot>(parse_NtRoot);
		ASSERT_EQ(ParserRecv(parse_NtRoot, pak, back, flags), 1);
		// Turns the offset on or off in the expected values: with the flag, pos[1] is 2 - 10 = -8,
		// without it the sent 2 comes back.
		float k = flags ? 1.0f : 0.0f;
		EXPECT_FLOAT_EQ(back->pos[0], 1.0f + k * 100.0f);
		EXPECT_FLOAT_EQ(back->pos[1], 2.0f - k * 10.0f);
		EXPECT_FLOAT_EQ(back->pos[2], 3.0f + k * 0.5f);
		StructDestroy(parse_NtRoot, back);
		pktFree(&pak);
	}
	ParserSetWorldPositionOffset(NULL);
	StructDestroy(parse_NtRoot, s);
}

TEST(StructNet, FirstFieldStampsTheReceiveTime)
{
	registerNt();
	NtStamp *s = create<NtStamp>(parse_NtStamp);
	s->a = 3;
	for (bool anyField : {false, true}) {
		Packet *pak = plainPacket();
		if (anyField)
			ParserSend(parse_NtStamp, pak, NULL, s, 0, 0, 0, NULL);
		else
			ParserSendEmpty(parse_NtStamp, pak);
		toRead(pak);
		NtStamp *back = create<NtStamp>(parse_NtStamp);
		// The clock is read before and after the receive, and the stamp must lie between the two,
		// so the test does not depend on how long the receive takes.
		int64_t before = timeMsecsSince2000();
		ASSERT_EQ(ParserRecv(parse_NtStamp, pak, back, 0), 1);
		if (anyField) {
			EXPECT_GE(back->stamp, before);
			EXPECT_LE(back->stamp, timeMsecsSince2000());
		} else {
			// The stamp is set when a first field arrives, so an empty struct leaves the new
			// struct's 0 in place.
			EXPECT_EQ(back->stamp, 0) << "no field, no stamp";
		}
		StructDestroy(parse_NtStamp, back);
		pktFree(&pak);
	}
	StructDestroy(parse_NtStamp, s);
}

// ---- accounting ------------------------------------------------------------------------------

std::string gPrinted;
// Adds the formatted text to gPrinted in place of the console output. One call is cut at the size
// of buf, which is ample for the lines expected here.
int capturePrint(const char *format, va_list args)
{
	char buf[1024];
	quick_vsprintf(buf, sizeof(buf), format, args);
	gPrinted += buf;
	return 0;
}

TEST(StructNet, AccountingLinesByBytesThenTheTotals)
{
	registerNt();
	// Counts from earlier sends would change the totals, so the counters start from zero, and they
	// are cleared again at the end.
	structNetClearCounters();
	structNetBuildCounters(parse_NtStamp, "/entity");
	// Switched on just around the three sends, so nothing else in the test is counted.
	structNetSetAccounting(1);
	NtStamp *s = create<NtStamp>(parse_NtStamp);
	s->a = 1000;
	for (int i = 0; i < 3; i++) {
		Packet *pak = plainPacket();
		ParserSend(parse_NtStamp, pak, NULL, s, 0, 0, 0, NULL);
		pktFree(&pak);
	}
	structNetSetAccounting(0);
	gPrinted.clear();
	// Kept in place for the two print calls alone; while it is set, printed text goes to gPrinted.
	printfSetHook(capturePrint);
	structNetPrintBytes();
	structNetPrintNumSent();
	printfSetHook(NULL);
	// "a" wrote 1 + 1 + 2 bytes three times; the stamp column was considered
	// but sent nothing.
	std::string expect;
	char line[256];
	// All counted bytes belong to a, hence 100 percent. The total is 3 sends of 4 bytes, 12; the
	// leading whole bit and the closing 0 of each packet are not part of it.
	quick_sprintf(line, sizeof(line), "%-50.50s %4.1f     %4.1f\n", "NtStamp/a", 100.0, 0.0);
	expect += line;
	quick_sprintf(line, sizeof(line), "%-50.50s %4.1f     %4.1f\n", "NtStamp/stamp", 0.0, 0.0);
	expect += line;
	expect += "bytes: 12\n";
	// Three sends out of three attempts wrote something, so the struct line shows 3/3.
	quick_sprintf(line, sizeof(line), "%-50.50s %7d/%7d  %4.1f  %4.1f\n", "NtStamp", 3, 3, 100.0, 0.0);
	expect += line;
	expect += "struct numsent/total: 3/3\n";
	EXPECT_EQ(gPrinted, expect);
	structNetClearCounters();
	StructDestroy(parse_NtStamp, s);
}

// ---- profiler zones ---------------------------------------------------------------------

TEST(StructNet, TimingFlagOpensSendAndReceiveZones)
{
	registerNt();
	autoTimerInit();
	// Attached before the send and detached after the zones have been looked at.
	AutoTimerFrameReader *reader = autoTimerFrameReaderAttach(hkIgnoreFrame, nullptr);
	ASSERT_TRUE(reader);
	parserTimingFlags = 1;
	NtStamp *s = create<NtStamp>(parse_NtStamp);
	s->a = 5;
	Packet *pak = plainPacket();
	ParserSend(parse_NtStamp, pak, NULL, s, 0, 0, 0, NULL);
	toRead(pak);
	NtStamp *back = create<NtStamp>(parse_NtStamp);
	EXPECT_EQ(ParserRecv(parse_NtStamp, pak, back, 0), 1);
	// Cleared before the checks, so a failed ASSERT, which leaves the test at once, does not leave
	// zone timing on for later tests.
	parserTimingFlags = 0;
	EXPECT_EQ(autoTimerThreadCallDepth(), 0) << "every zone closed";
	// The zones nest as the call does: the send on the outside, the table inside it, and the steps
	// and field names inside the table. The receive below has the same shape with its own step
	// names.
	PerformanceInfo *send = hkZoneNamed(autoTimerThreadFirstZone(0), "ParserSend (full)");
	ASSERT_NE(send, nullptr);
	PerformanceInfo *table = hkZoneNamed(send->firstChild, "NtStamp");
	ASSERT_NE(table, nullptr);
	for (const char *name : {"allowDiffs", "hasMore + fieldIndex", "a", "done"})
		EXPECT_NE(hkZoneNamed(table->firstChild, name), nullptr) << name;
	PerformanceInfo *recv = hkZoneNamed(autoTimerThreadFirstZone(0), "ParserRecv");
	ASSERT_NE(recv, nullptr);
	table = hkZoneNamed(recv->firstChild, "NtStamp");
	ASSERT_NE(table, nullptr);
	for (const char *name : {"ParserRecv.allowDiffs", "ParserRecv.hasMoreData", "ParserRecv.fieldIndex", "a"})
		EXPECT_NE(hkZoneNamed(table->firstChild, name), nullptr) << name;
	autoTimerFrameReaderDetach(&reader);
	pktFree(&pak);
	StructDestroy(parse_NtStamp, s);
	StructDestroy(parse_NtStamp, back);
}

// ---- random input from an untrusted peer ------------------------------------------------------

struct NtEvery {
	// With its table, this struct covers the whole range of column types; the random packet test
	// checks that, so a new type needs a row in parse_NtEvery and, where it stores something, a
	// member here.
	uint8_t u8;
	int16_t i16;
	int i;
	int64_t i64;
	float f;
	char *s;
	char *cf;
	int stamp;
	int line;
	uint8_t b;
	uint8_t flag;
	float quat[4];
	float mat[9];
	char *file;
	void *ref;
	StructFunctionCall **calls;
	// A single optional child struct, while leaves is an array of the same type; both use
	// parse_RtLeaf.
	RtLeaf *leaf;
	RtLeaf **leaves;
	// Untyped because the real type is one of those in polyTable_RtShape, and the packet names it
	// by its row number there.
	void *shape;
	void *stash;
	uint32_t bits;
	MultiVal mv;
	int ints[4];
	float *floats;
	char **texts;
	int16_t sfixed[2];
};

// clang-format off
ParseTable parse_NtEvery[] = {
	{ "NtEvery", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NtEvery), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "u8", TOK_U8_X, offsetof(NtEvery, u8), 0, NULL, 0, NULL },
	{ "i16", TOK_INT16_X, offsetof(NtEvery, i16), 0, NULL, 0, NULL },
	{ "i", TOK_INT_X, offsetof(NtEvery, i), 0, NULL, 0, NULL },
	{ "i64", TOK_INT64_X, offsetof(NtEvery, i64), 0, NULL, 0, NULL },
	{ "f", TOK_F32_X | TOK_PRECISION(FLOAT_TENTHS), offsetof(NtEvery, f), 0, NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT, offsetof(NtEvery, s), 0, NULL, 0, NULL },
	{ "cf", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(NtEvery, cf), 0, NULL, 0, NULL },
	{ "stamp", TOK_TIMESTAMP_X, offsetof(NtEvery, stamp), 0, NULL, 0, NULL },
	{ "line", TOK_LINENUM_X, offsetof(NtEvery, line), 0, NULL, 0, NULL },
	{ "b", TOK_BOOL_X, offsetof(NtEvery, b), 0, NULL, 0, NULL },
	{ "unused", TOK_UNUSED1_X, 0, 0, NULL, 0, NULL },
	{ "flag", TOK_BOOLFLAG_X, offsetof(NtEvery, flag), 0, NULL, 0, NULL },
	{ "quat", TOK_QUATPYR_X | TOK_FIXED_ARRAY, offsetof(NtEvery, quat), 4, NULL, 0, NULL },
	{ "mat", TOK_MATPYR_X | TOK_FIXED_ARRAY, offsetof(NtEvery, mat), 9, NULL, 0, NULL },
	{ "file", TOK_FILENAME_X | TOK_INDIRECT, offsetof(NtEvery, file), 0, NULL, 0, NULL },
	{ "ref", TOK_REFERENCE_X | TOK_INDIRECT, offsetof(NtEvery, ref), 0, (void *)kRtDict, 0, NULL },
	{ "calls", TOK_FUNCTIONCALL_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NtEvery, calls), 0, NULL, 0, NULL },
	{ "leaf", TOK_STRUCT_X | TOK_INDIRECT, offsetof(NtEvery, leaf), sizeof(RtLeaf), parse_RtLeaf, 0, NULL },
	{ "leaves", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NtEvery, leaves), sizeof(RtLeaf), parse_RtLeaf, 0, NULL },
	{ "shape", TOK_POLYMORPH_X | TOK_INDIRECT, offsetof(NtEvery, shape), 0, polyTable_RtShape, 0, NULL },
	{ "stash", TOK_STASHTABLE_X | TOK_INDIRECT, offsetof(NtEvery, stash), 0, NULL, 0, NULL },
	{ "bits", TOK_BIT, offsetof(NtEvery, bits), 3 | (5 << 16), NULL, 0, NULL },
	{ "mv", TOK_MULTIVAL_X, offsetof(NtEvery, mv), 0, NULL, 0, NULL },
	{ "cmd", TOK_COMMAND, 0, (intptr_t)"echo", NULL, 0, NULL },
	{ "ints", TOK_INT_X | TOK_FIXED_ARRAY, offsetof(NtEvery, ints), 4, NULL, 0, NULL },
	{ "floats", TOK_F32_X | TOK_EARRAY, offsetof(NtEvery, floats), 0, NULL, 0, NULL },
	{ "texts", TOK_STRING_X | TOK_INDIRECT | TOK_EARRAY, offsetof(NtEvery, texts), 0, NULL, 0, NULL },
	{ "sfixed", TOK_INT16_X | TOK_FIXED_ARRAY, offsetof(NtEvery, sfixed), 2, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// ---- MultiVal, polymorph, text and call limits ----------------------------------------

struct NtMv {
	MultiVal mv;
	// Comes after the MultiVal, so a value that is read one byte too short or too long shows up
	// here as something other than 9.
	int after;
};
struct NtCompat {
	int a;
	// Its row bears the name ParserIncompatibleDataType in place of a normal field name, and that
	// name is what makes the receiver discard data.
	int skipped;
	int b;
};
// clang-format off
ParseTable parse_NtMv[] = {
	{ "NtMv", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NtMv), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "mv", TOK_MULTIVAL_X, offsetof(NtMv, mv), 0, NULL, 0, NULL },
	{ "after", TOK_INT_X, offsetof(NtMv, after), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// a, the incompatible column and b are rows 2, 3 and 4. The test for this table writes those
// numbers directly, so they must stay in step.
ParseTable parse_NtCompat[] = {
	{ "NtCompat", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NtCompat), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "a", TOK_INT_X, offsetof(NtCompat, a), 0, NULL, 0, NULL },
	{ ParserIncompatibleDataType, TOK_INT_X, offsetof(NtCompat, skipped), 0, NULL, 0, NULL },
	{ "b", TOK_INT_X, offsetof(NtCompat, b), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

// The header of a whole struct with one field: allowDiffs 0, hasMore, index.
Packet *oneField(int column)
{
	// The caller still has to write the field's value and the closing 0 bit, and then rewind the
	// packet.
	Packet *pak = plainPacket();
	pktPutBits(pak, 1, 0);
	pktPutBits(pak, 1, 1);
	pktPutBitsPacked(pak, (uint32_t)column);
	return pak;
}

TEST(StructNet, MultiValsTravelWithTheirTypeAndUntrustedTextsAreRefused)
{
	ParserSetTableInfoEx(parse_NtMv, sizeof(NtMv), "NtMv", NULL, __FILE__, 0);
	// Small, negative and large values, so elements of different packed lengths follow each other.
	int *ints = NULL;
	ea32Push(&ints, 1);
	ea32Push(&ints, -2);
	ea32Push(&ints, 300000);
	// Just the string kind is refused from an untrusted peer, with the message used for pooled
	// texts; the other kinds must arrive from both.
	struct Case {
		int kind;
		const char *untrustedText; // null: accepted from any peer
	} cases[] = {{MULTI_INT, NULL}, {MULTI_FLOAT, NULL}, {MULTI_INTARRAY, NULL}, {MULTI_STRING,
		"Can't accept pooled strings from an untrustworthy source"}, {MULTI_NONE, NULL}};
	for (const Case &k : cases) {
		NtMv *s = (NtMv *)StructCreate(parse_NtMv);
		switch (k.kind) {
		// The value needs more than 32 bits, and the float case below is far beyond the range of a
		// 32-bit float, so a narrowed value would not compare equal.
		case MULTI_INT: MultiValSetInt(&s->mv, -((int64_t)1 << 40) - 3); break;
		case MULTI_FLOAT: MultiValSetFloat(&s->mv, -2.5e100); break;
		case MULTI_INTARRAY: MultiValSetIntArray(&s->mv, &ints); break;
		case MULTI_STRING: MultiValSetString(&s->mv, "a text value"); break;
		default: break;
		}
		s->after = 9;
		Packet *pak = plainPacket();
		// forceFull makes sure the value is sent for MULTI_NONE as well, where there would
		// otherwise be nothing to send.
		ParserSend(parse_NtMv, pak, NULL, s, forceFull, 0, 0, NULL);
		for (uint32_t flags : {0u, (uint32_t)untrustworthy}) {
			toRead(pak);
			HkAssertRecorder rec;
			NtMv *back = (NtMv *)StructCreate(parse_NtMv);
			bool refused = flags && k.untrustedText;
			EXPECT_EQ(ParserRecv(parse_NtMv, pak, back, flags), refused ? 0 : 1) << k.kind;
			if (refused) {
				ASSERT_EQ(rec.count(), 1);
				EXPECT_STREQ(rec.last().msg, k.untrustedText);
			} else {
				EXPECT_EQ(rec.count(), 0);
				EXPECT_EQ(MULTI_KIND(back->mv.type), (uint32_t)k.kind);
				MultiValDataInfo a, b;
				MultiValGetDataInfo(&s->mv, &a);
				MultiValGetDataInfo(&back->mv, &b);
				// The counts are checked before the bytes, because the comparison below reads
				// a.byteSize bytes from both values.
				ASSERT_EQ(a.count, b.count);
				// Strings are compared by text; the other kinds by their raw bytes. MULTI_NONE has
				// no bytes and is covered by the kind check.
				if (k.kind == MULTI_STRING) {
					EXPECT_STREQ(back->mv.str, "a text value") << "the text as sent, case kept";
				} else if (a.byteSize) {
					EXPECT_EQ(memcmp(a.data, b.data, a.byteSize), 0);
				}
				EXPECT_EQ(back->after, 9);
			}
			MultiValClear(&back->mv);
			StructDestroy(parse_NtMv, back);
		}
		pktFree(&pak);
		MultiValClear(&s->mv);
		StructDestroy(parse_NtMv, s);
	}
	ea32Destroy(&ints);

	// Counted arrays from an untrusted peer: 8192 elements, not 8193.
	for (int n : {8192, 8193}) {
		// Row 2 of parse_NtMv is mv. Its value is the type in 32 bits, then a packed count, then
		// the elements.
		Packet *pak = oneField(2);
		pktPutBits(pak, 32, MULTI_INTARRAY);
		pktPutBitsPacked(pak, (uint32_t)n);
		// Writes all n elements even for 8193, so the refusal comes from the count and not from a
		// packet that is too short.
		for (int i = 0; i < n; i++)
			pktPutBitsPacked(pak, (uint32_t)i & 63);
		pktPutBits(pak, 1, 0);
		toRead(pak);
		HkAssertRecorder rec;
		NtMv *back = (NtMv *)StructCreate(parse_NtMv);
		EXPECT_EQ(ParserRecv(parse_NtMv, pak, back, untrustworthy), n <= 8192 ? 1 : 0);
		if (n > 8192) {
			ASSERT_EQ(rec.count(), 1);
			EXPECT_STREQ(rec.last().msg, "Multival size too large");
		} else {
			MultiValDataInfo b;
			MultiValGetDataInfo(&back->mv, &b);
			EXPECT_EQ(b.count, n);
		}
		MultiValClear(&back->mv);
		StructDestroy(parse_NtMv, back);
		pktFree(&pak);
	}
}

// A received block or array value is the struct's own: receiving over it
// again frees the one before (no leak).
TEST(StructNet, ReceivedBlocksAndArraysAreOwned)
{
	ParserSetTableInfoEx(parse_NtMv, sizeof(NtMv), "NtMv", NULL, __FILE__, 0);
	// One block serves both kinds: the vector takes its first three floats and the matrix all
	// twelve.
	const float block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	int *ints = NULL;
	ea32Push(&ints, 4);
	ea32Push(&ints, -5);
	for (int kind : {MULTI_VEC3, MULTI_MAT4, MULTI_INTARRAY}) {
		SCOPED_TRACE(kind);
		NtMv *s = (NtMv *)StructCreate(parse_NtMv);
		if (kind == MULTI_VEC3)
			MultiValSetVec3(&s->mv, block);
		else if (kind == MULTI_MAT4)
			MultiValSetMat4(&s->mv, block);
		else
			MultiValSetIntArray(&s->mv, &ints);
		Packet *pak = plainPacket();
		ParserSend(parse_NtMv, pak, NULL, s, forceFull, 0, 0, NULL);
		NtMv *back = (NtMv *)StructCreate(parse_NtMv);
		// Reads the same packet into the same struct again, so from the second call on there is an
		// earlier value that has to be released.
		auto receive = [&] {
			toRead(pak);
			EXPECT_EQ(ParserRecv(parse_NtMv, pak, back, 0), 1);
		};
		// Done outside the measured loop, because filling an empty struct rightly leaves a new
		// allocation behind.
		receive();
		EXPECT_EQ(StructCompare(parse_NtMv, s, back, 0, 0, 0), 0);
		bool freed = false;
		// A receive over an existing value must leave the first four counters as they were: what
		// it allocates is matched by what it frees. One such attempt out of five is enough, while
		// a leak would move the counters in all of them.
		for (int attempt = 0; attempt < 5 && !freed; attempt++) {
			uint32_t before[MEMTRACK_OP_COUNTERS], after[MEMTRACK_OP_COUNTERS];
			memTrackGetOpCounters(before);
			receive();
			memTrackGetOpCounters(after);
			freed = !memcmp(before, after, 4 * sizeof(uint32_t));
		}
		EXPECT_TRUE(freed);
		StructDestroy(parse_NtMv, back);
		pktFree(&pak);
		StructDestroy(parse_NtMv, s);
	}
	ea32Destroy(&ints);
}

TEST(StructNet, PolymorphTypeOutsideTheTableIsRefused)
{
	registerRtTables();
	ParserSetTableInfoEx(parse_NtEvery, sizeof(NtEvery), "NtEvery", NULL, __FILE__, 0);
	int c = col(parse_NtEvery, "shape");
	// 2 is the first row past the two shape types, and 0xFFFFFFFF would be -1 if the index were
	// treated as signed, which a check of the upper bound alone would let through.
	for (uint32_t row : {2u, 0xFFFFFFFFu}) {
		for (uint32_t flags : {(uint32_t)untrustworthy, 0u}) {
			Packet *pak = oneField(c);
			// Two 1 bits come before the row number in a polymorph value. Nothing is written after
			// the row, since the receive has to stop there.
			pktPutBits(pak, 1, 1);
			pktPutBits(pak, 1, 1);
			pktPutBitsPacked(pak, row);
			toRead(pak);
			HkAssertRecorder rec;
			NtEvery *e = (NtEvery *)StructCreate(parse_NtEvery);
			EXPECT_EQ(ParserRecv(parse_NtEvery, pak, e, flags), 0);
			ASSERT_EQ(rec.count(), 1);
			EXPECT_EQ(rec.last().kind, flags ? HK_RAISED_ERROR : HK_RAISED_ASSERT);
			EXPECT_STREQ(rec.last().msg, "Invalid poly type");
			EXPECT_EQ(e->shape, nullptr);
			StructDestroy(parse_NtEvery, e);
			pktFree(&pak);
		}
	}
	// A type change: the old element goes, one of the new type arrives.
	NtEvery *o = (NtEvery *)StructCreate(parse_NtEvery), *n = (NtEvery *)StructCreate(parse_NtEvery);
	o->shape = StructCreate(parse_RtShapeNamed);
	((RtShapeNamed *)o->shape)->n = 4;
	n->shape = StructCreate(parse_RtShapeValues);
	((RtShapeValues *)n->shape)->f = 2.5f;
	// The receiver starts with the old RtShapeNamed element, which has to be released and replaced
	// by one of the other type, not written over.
	NtEvery *copy = (NtEvery *)StructClone(parse_NtEvery, o);
	Packet *pak = plainPacket();
	ParserSend(parse_NtEvery, pak, o, n, allowDiffs, 0, 0, NULL);
	toRead(pak);
	ASSERT_EQ(ParserRecv(parse_NtEvery, pak, copy, 0), 1);
	ASSERT_NE(copy->shape, nullptr);
	// RtShapeValues is row 1 of the table, and a newly created element carries that number in
	// kind.
	EXPECT_EQ(((RtShapeValues *)copy->shape)->kind, 1);
	EXPECT_FLOAT_EQ(((RtShapeValues *)copy->shape)->f, 2.5f);
	EXPECT_EQ(StructCompare(parse_NtEvery, n, copy, 0, 0, 0), 0);
	pktFree(&pak);
	StructDestroy(parse_NtEvery, o);
	StructDestroy(parse_NtEvery, n);
	StructDestroy(parse_NtEvery, copy);
}

TEST(StructNet, TextTooLongForItsBufferAndCallCountsFromUntrustedPeers)
{
	registerNt();
	int buf = col(parse_NtRoot, "buf"), calls = col(parse_NtRoot, "calls");
	char expect[256];
	// The text has 8 characters and needs a ninth byte for its terminator, so it does not fit in
	// buf, while "1234567" with its terminator fills the 8 bytes exactly.
	quick_sprintf(expect, sizeof(expect), "String of 8 bytes being forced into buffer of 8 bytes (table NtRoot column %d)",
		buf);
	struct Case {
		const char *text;
		uint32_t flags;
		int ok;
		HkRaisedKind kind;
	} cases[] = {{"1234567", untrustworthy, 1, HK_RAISED_ERROR}, {"12345678", untrustworthy, 0, HK_RAISED_ERROR},
		{"12345678", 0, 0, HK_RAISED_FATAL_ASSERT}};
	for (const Case &k : cases) {
		Packet *pak = oneField(buf);
		pktPutString(pak, k.text);
		pktPutBits(pak, 1, 0);
		toRead(pak);
		HkAssertRecorder rec;
		NtRoot *s = create<NtRoot>(parse_NtRoot);
		EXPECT_EQ(ParserRecv(parse_NtRoot, pak, s, k.flags), k.ok) << k.text;
		if (k.ok) {
			EXPECT_STREQ(s->buf, k.text);
			EXPECT_EQ(rec.count(), 0);
		} else {
			// A fatal assert may be followed by more reports when the handler returns, so just the
			// first one is checked.
			ASSERT_GE(rec.count(), 1);
			EXPECT_EQ(rec.at(0).kind, k.kind);
			EXPECT_STREQ(rec.at(0).msg, expect);
			EXPECT_STREQ(s->buf, "") << "nothing stored";
		}
		StructDestroy(parse_NtRoot, s);
		pktFree(&pak);
	}
	for (uint32_t n : {8192u, 8193u}) {
		Packet *pak = oneField(calls);
		pktPutBits(pak, 32, n);
		// For 8193 no calls are written at all: the count must be refused before the first element
		// is read, or the message would be about an overrun.
		for (uint32_t i = 0; i < n && n <= 8192; i++) {
			pktPutString(pak, "f");
			pktPutBits(pak, 32, 0);
		}
		pktPutBits(pak, 1, 0);
		toRead(pak);
		HkAssertRecorder rec;
		NtRoot *s = create<NtRoot>(parse_NtRoot);
		EXPECT_EQ(ParserRecv(parse_NtRoot, pak, s, untrustworthy), n <= 8192 ? 1 : 0);
		if (n > 8192) {
			ASSERT_EQ(rec.count(), 1);
			EXPECT_STREQ(rec.last().msg, "Received array size 8193 from an untrustworthy source... data corruption?");
		} else {
			EXPECT_EQ(eaSize(&s->calls), 8192);
		}
		StructDestroy(parse_NtRoot, s);
		pktFree(&pak);
	}
}

TEST(StructNet, IncompatibleColumnDiscardsTheRestOfTheStruct)
{
	ParserSetTableInfoEx(parse_NtCompat, sizeof(NtCompat), "NtCompat", NULL, __FILE__, 0);
	Packet *pak = plainPacket();
	pktPutBits(pak, 1, 0);
	// Writes 200, 300 and 400 into rows 2, 3 and 4. Just the 200 is stored, as it comes before the
	// incompatible column.
	for (int c = 2; c <= 4; c++) {
		pktPutBits(pak, 1, 1);
		pktPutBitsPacked(pak, (uint32_t)c);
		pktPutBitsPacked(pak, (uint32_t)(c * 100));
	}
	pktPutBits(pak, 1, 0);
	toRead(pak);
	NtCompat *s = (NtCompat *)StructCreate(parse_NtCompat);
	HkAssertRecorder rec;
	// Discarding is not a failure: the call returns 1 and raises nothing.
	ASSERT_EQ(ParserRecv(parse_NtCompat, pak, s, 0), 1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(s->a, 200);
	EXPECT_EQ(s->skipped, 0) << "read and thrown away";
	EXPECT_EQ(s->b, 0) << "so is everything after it";
	// The discarded fields are still read through to the closing bit, so data after this struct
	// could be read normally.
	EXPECT_EQ(pktGetIndex(pak), pktGetSize(pak));
	StructDestroy(parse_NtCompat, s);
	pktFree(&pak);
}

// Largest single request the allocation hooks have seen since the test set it to 0.
size_t gLargest;
// Declared ahead because hookAllocs installs these functions and they in turn call hookAllocs.
void *countingMalloc(size_t size, int blockType, const char *file, int line);
void *countingCalloc(size_t count, size_t size, int blockType, const char *file, int line);
void *countingRealloc(void *address, size_t size, int blockType, const char *file, int line);
void hookAllocs(bool on)
{
	if (on)
		memTrackSetHooks(countingMalloc, countingCalloc, countingRealloc, nullptr);
	else
		memTrackSetHooks(nullptr, nullptr, nullptr, nullptr);
}
void *countingMalloc(size_t size, int blockType, const char *file, int line)
{
	if (size > gLargest)
		gLargest = size;
	// The hooks are off while the real allocation runs, otherwise memTrackMalloc would call this
	// function again without end. The other two hooks do the same.
	hookAllocs(false);
	void *p = memTrackMalloc(size, blockType, file, line);
	hookAllocs(true);
	return p;
}
void *countingCalloc(size_t count, size_t size, int blockType, const char *file, int line)
{
	// The request is the product, so a large element count is caught even when the element is
	// small.
	if (count * size > gLargest)
		gLargest = count * size;
	hookAllocs(false);
	void *p = memTrackCalloc(count, size, blockType, file, line);
	hookAllocs(true);
	return p;
}
void *countingRealloc(void *address, size_t size, int blockType, const char *file, int line)
{
	// Records the new size of the block as a whole, not the growth, so an array that doubles step
	// by step is measured by its final size.
	if (size > gLargest)
		gLargest = size;
	hookAllocs(false);
	void *p = memTrackRealloc(address, size, blockType, file, line);
	hookAllocs(true);
	return p;
}

TEST(StructNet, RandomPacketsFromAnUntrustedPeerFailCleanly)
{
	registerRtTables();
	ParserSetTableInfoEx(parse_NtEvery, sizeof(NtEvery), "NtEvery", NULL, __FILE__, 0);
	// Checks the table before using it: a column type without a row would leave its receive code
	// out of the random test without a sign.
	std::vector<bool> seen(NUM_TOK_TYPE_TOKENS, false);
	for (int c = 0; !ParseTableRowIsTerminator(&parse_NtEvery[c]); c++)
		seen[TOK_GET_TYPE(parse_NtEvery[c].type)] = true;
	for (int t = 0; t < NUM_TOK_TYPE_TOKENS; t++)
		EXPECT_TRUE(seen[t]) << "type " << t << " is in the table";

	// Seeds: real sends of filled structs, whole and as differences.
	Rng r = {0xF022u};
	std::vector<std::vector<uint8_t>> seeds;
	// Six seeds with 0 to 5 leaves; the odd ones are sent with forceFull and so also carry the
	// fields left at their defaults.
	for (int k = 0; k < 6; k++) {
		NtEvery *e = (NtEvery *)StructCreate(parse_NtEvery);
		e->u8 = (uint8_t)r.next(), e->i16 = (int16_t)r.next(), e->i = (int)r.next(), e->i64 = (int64_t)r.next() << 20;
		e->f = 1.5f * k, e->s = StructAllocString("seed text"), e->b = 1, e->quat[0] = 0.5f;
		eaPush(&e->calls, StructAllocFunctionCall(parse_NtEvery, "call"));
		e->leaf = (RtLeaf *)StructCreate(parse_RtLeaf);
		e->leaf->n = k;
		for (int n = 0; n < k; n++) {
			RtLeaf *leaf = (RtLeaf *)StructCreate(parse_RtLeaf);
			leaf->n = n;
			eaPush(&e->leaves, leaf);
		}
		e->mv.type = MULTI_INT;
		e->mv.intval = 42 + k;
		e->ints[2] = k;
		// The float array has four-byte elements, so it can be pushed to through the int call; the
		// integer 0 has the same bits as 0.0f.
		ea32Push((int **)&e->floats, 0);
		eaPush(&e->texts, StructAllocString("t"));
		Packet *pak = plainPacket();
		ParserSend(parse_NtEvery, pak, NULL, e, k & 1 ? forceFull : 0, 0, 0, NULL);
		seeds.push_back(bytesOf(pak));
		pktFree(&pak);
		StructDestroy(parse_NtEvery, e);
	}

	// One recorder serves the whole loop and is cleared after each round, so the assert check
	// always concerns the current packet.
	HkAssertRecorder rec;
	gLargest = 0;
	int failed = 0, rounds = 20000;
	for (int round = 0; round < rounds; round++) {
		// A copy, so the damage done in one round does not carry over into the seeds.
		std::vector<uint8_t> bytes = seeds[(size_t)r.below((int)seeds.size())];
		switch (r.below(4)) {
		case 0:
			// Changes one to four bytes. The mask is between 1 and 255, so a flip is never a
			// no-op.
			for (int k = 1 + r.below(4); k > 0; k--)
				bytes[(size_t)r.below((int)bytes.size())] ^= (uint8_t)(1 + r.below(255));
			break;
		case 1:
			// Cuts the packet to a length from 0 up to its full size; at full size it is an
			// undamaged seed.
			bytes.resize((size_t)r.below((int)bytes.size() + 1));
			break;
		case 2: { // a large word somewhere
			// Overwrites up to four bytes with 0xFF or 0x7F, which turns counts and indexes into
			// huge or negative numbers. The loop stops at the end of the packet.
			size_t at = (size_t)r.below((int)bytes.size());
			for (size_t k = at; k < at + 4 && k < bytes.size(); k++)
				bytes[k] = (uint8_t)(r.chance(50) ? 0xFF : 0x7F);
			break;
		}
		default:
			// Pure noise of 1 to 64 bytes, with no relation to a seed.
			bytes.resize((size_t)(1 + r.below(64)));
			for (uint8_t &b : bytes)
				b = (uint8_t)r.next();
			break;
		}
		Packet *pak = pktCreateWithData(bytes.data(), (int)bytes.size());
		NtEvery *e = (NtEvery *)StructCreate(parse_NtEvery);
		// Hooked just around the receive, so creating the struct and the packet does not count
		// towards gLargest.
		hookAllocs(true);
		// Some rounds receive into null, which takes the paths that read and drop values. e exists
		// in either case and is destroyed below.
		int ok = ParserRecv(parse_NtEvery, pak, r.chance(80) ? e : NULL, untrustworthy);
		hookAllocs(false);
		failed += !ok;
		// After a failed receive e can be half filled, so this also checks that such a struct can
		// still be destroyed.
		StructDestroy(parse_NtEvery, e);
		pktFree(&pak);
		// Errors are expected from an untrusted peer, but its data must not reach the assert
		// handler.
		ASSERT_EQ(rec.asserts(), 0) << "round " << round << ": " << rec.last().text;
		rec.clear();
	}
	// More than 5000 of the 20000 rounds must fail. Fewer would mean that the damage seldom
	// reaches the failure paths and the test proves little.
	EXPECT_GT(failed, rounds / 4);
	// The limit is 1 MiB for a single request, though the packets are small and many of them claim
	// huge counts: the receiver must not allocate by the claimed size alone.
	EXPECT_LE(gLargest, (size_t)1 << 20) << "no allocation beyond what the packet could hold";
}

} // namespace
