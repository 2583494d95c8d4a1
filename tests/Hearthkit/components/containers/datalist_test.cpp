// DataList: ids and their reuse, blob and journal bytes, the journal replay
// and the loaders (growth, free and re-add, cuts, bad strings, the id
// bound), the dumped state, and seeded corrupt inputs that end at a
// no-access page.
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_guardpage.h"

#include "datalist.h"
#include "earray.h"
#include "memtrack.h"
#include "stashset.h"
#include "stringcache.h"
#include "textparser.h"

extern "C" ParseTable parse_DataListHeader[];
extern "C" void hearthkitDoAutoRuns(void);

namespace {

typedef std::vector<uint8_t> Bytes;

// Builds the expected and input bytes by hand, so the tests do not lean on the list's own writer.
// Each method returns the builder, so records chain and even a temporary can be read through b in
// the same expression.
struct Builder {
	Bytes b;
	Builder &u8(uint8_t v) { b.push_back(v); return *this; }
	Builder &u32(uint32_t v)
	{
		// Low byte first whatever the host's order: 0x01020304 is appended as 04 03 02 01.
		for (int i = 0; i < 4; i++)
			b.push_back((uint8_t)(v >> (8 * i)));
		return *this;
	}
	Builder &raw(const void *p, size_t n) { b.insert(b.end(), (const uint8_t *)p, (const uint8_t *)p + n); return *this; }
	// The terminating NUL is part of the bytes, so "abc" appends four.
	Builder &str(const char *s) { return raw(s, strlen(s) + 1); }
	// Blob entry: size then bytes.
	Builder &entry(const char *s) { return u32((uint32_t)strlen(s) + 1).str(s); }
	// An add record is the byte 1, the id, the size with its NUL, then the bytes. add(1, "beta")
	// is 1 + 4 + 4 + 5 = 14 bytes.
	Builder &add(uint32_t id, const char *s) { return u8(1).u32(id).u32((uint32_t)strlen(s) + 1).str(s); }
	// The same record with the caller's own length, for data that holds zeros or does not end in a
	// NUL.
	Builder &addRaw(uint32_t id, const void *p, uint32_t n) { return u8(1).u32(id).u32(n).raw(p, n); }
	// A free record is the byte 2 and the id, five bytes with no size field.
	Builder &freeRec(uint32_t id) { return u8(2).u32(id); }
};

// A whole blob: version 0, the entry count, then the entries. A nullptr stands for a free id and
// is written as a bare size of 0, so {"alpha", nullptr, "gamma"} gives 8 + 10 + 4 + 10 = 32 bytes.
Bytes blobOf(std::initializer_list<const char *> entries)
{
	Builder b;
	b.u32(0).u32((uint32_t)entries.size());
	for (const char *e : entries) {
		if (e)
			b.entry(e);
		else
			b.u32(0);
	}
	return b.b;
}

// The order is kept as the list holds it: the last element is the id the next add takes.
std::vector<int> freeIds(const DataList &l)
{
	return std::vector<int>(l.free_ids, l.free_ids + ea32Size(&l.free_ids));
}

// Compares the bytes of the whole struct, which is stricter than an entry count of 0: a pointer,
// total or flag left behind by a failed load or a destroy shows up too.
bool listIsEmpty(const DataList &l)
{
	static const DataList zero = {};
	return !memcmp(&l, &zero, sizeof(l));
}

// The invariants of a consistent list, and that no entry points into the
// given ranges; "" when they hold.
std::string checkConsistent(const DataList &l, const void *a = nullptr, size_t an = 0, const void *b = nullptr,
	size_t bn = 0)
{
	// The data, size and flag arrays are parallel and indexed by id, so they must agree in length
	// before the loops below index them.
	int n = eaSize(&l.data_list);
	if (ea32Size(&l.size_list) != n || ea32Size(&l.flags) != n)
		return "counts differ";
	std::vector<int> onFree(n, 0);
	for (int id : freeIds(l)) {
		if (id < 0 || id >= n)
			return "free id out of range " + std::to_string(id);
		// The count is read before it is raised, so the first sight of an id passes and a second
		// one is reported.
		if (onFree[id]++)
			return "free id twice " + std::to_string(id);
	}
	// Recomputed from the live entries: each counts its size plus the 4 bytes of its size field.
	// The blob's 8-byte header and the free slots are not in it.
	uint32_t total = 0;
	for (int i = 0; i < n; i++) {
		const uint8_t *d = (const uint8_t *)l.data_list[i];
		if (!d) {
			// A null entry must be on the free list and have size 0; otherwise its id could never
			// be handed out again, or would be written with a size and no bytes.
			if (!onFree[i] || l.size_list[i])
				return "free slot not free " + std::to_string(i);
			continue;
		}
		if (onFree[i] || !l.size_list[i])
			return "live slot on free list " + std::to_string(i);
		// The range is half open, so a pointer to one past the end is not counted as inside. A
		// null range is skipped, which is how callers leave out a buffer.
		if (a && d >= (const uint8_t *)a && d < (const uint8_t *)a + an)
			return "points into blob " + std::to_string(i);
		if (b && d >= (const uint8_t *)b && d < (const uint8_t *)b + bn)
			return "points into journal " + std::to_string(i);
		// A pooled size may be smaller than the string with its NUL, since "raw!" added as 4 bytes
		// keeps size 4 when pooled. It may not be larger, because a write of that many bytes would
		// read past the string.
		if (l.flags[i] & DLF_POOLED_STRING && strlen((const char *)d) + 1 < l.size_list[i])
			return "pooled size beyond string " + std::to_string(i);
		total += l.size_list[i] + 4;
	}
	if (total != l.total_size)
		return "total_size";
	return "";
}

// Gives each test a fresh list and an empty journal. Tests that replay records point a local
// DataListJournal at Builder bytes instead, since TearDown frees the block of this journal.
class DataListTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Earray_InitSystem();
		dataListInit(&list);
	}
	void TearDown() override
	{
		// Runs after tests that have already destroyed the list, so a second destroy of an emptied
		// list has to be harmless.
		dataListDestroy(&list);
		memTrackFree(journal.data, MEMTRACK_BLOCK_ORDINARY);
	}
	// The block from dataListWrite belongs to the caller, so it is copied into a vector and freed
	// here.
	Bytes write()
	{
		uint32_t n = 0;
		uint8_t *p = (uint8_t *)dataListWrite(&list, &n);
		Bytes out(p, p + n);
		memTrackFree(p, MEMTRACK_BLOCK_ORDINARY);
		return out;
	}
	// Passes the size with the NUL, so the stored entry can be read back as a C string.
	int addText(const char *s, bool pooled = false, DataListJournal *j = nullptr)
	{
		return dataListAdd(&list, s, (uint32_t)strlen(s) + 1, pooled, j);
	}
	DataList list;
	DataListJournal journal = {};
};

TEST_F(DataListTest, IdsAreDenseAndTheLastFreedIsReusedFirst)
{
	EXPECT_EQ(addText("a"), 0);
	EXPECT_EQ(addText("b"), 1);
	EXPECT_EQ(addText("c"), 2);
	EXPECT_EQ(addText("d"), 3);
	// Freeing 3 and then 1 leaves the free list as {3, 1}. Adds take from its end, so "e" gets 1,
	// "f" gets 3, and "g", with no free id left, opens slot 4.
	dataListFree(&list, 3, nullptr);
	dataListFree(&list, 1, nullptr);
	dataListFree(&list, 1, nullptr);   // already free
	dataListFree(&list, -1, nullptr);  // out of range
	dataListFree(&list, 4, nullptr);
	EXPECT_EQ(freeIds(list), (std::vector<int>{3, 1}));
	// The entry count includes free slots: four slots, of which only 0 and 2 are live.
	EXPECT_EQ(dataListGetNumEntries(&list), 4);
	EXPECT_EQ(dataListGetNumLiveEntries(&list), 2);
	EXPECT_EQ(addText("e"), 1);
	EXPECT_EQ(addText("f"), 3);
	EXPECT_EQ(addText("g"), 4);
	uint32_t size = 0;
	EXPECT_STREQ((const char *)dataListLookup(&list, 3, &size), "f");
	EXPECT_EQ(size, 2u);
	// Five slots make 4 the last id, so 5 is the first one out of range.
	EXPECT_EQ(dataListLookup(&list, 5, &size), nullptr);
	EXPECT_EQ(checkConsistent(list), "");
}

TEST_F(DataListTest, BlobAndJournalBytes)
{
	// An empty list still writes its header, two 32-bit numbers.
	EXPECT_EQ(dataListGetWriteSize(&list), 8u);
	EXPECT_EQ(write(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));

	// The zero in the middle shows that the size alone bounds a raw entry, not a NUL.
	const uint8_t raw[3] = {0xAA, 0x00, 0xBB};
	EXPECT_EQ(dataListAdd(&list, raw, 3, false, &journal), 0);
	EXPECT_EQ(addText("Dir\\\\File", true, &journal), 1);  // pooled as "Dir/File"
	EXPECT_EQ(addText("x", false, &journal), 2);
	dataListFree(&list, 0, &journal);
	EXPECT_STREQ(dataListLookupString(&list, 1, false), "Dir/File");

	// The journal holds the text as it was pooled, not as it was passed in, so its size is 9 for
	// "Dir/File" and a replay gives the same bytes.
	Builder j;
	j.addRaw(0, raw, 3).add(1, "Dir/File").add(2, "x").freeRec(0);
	EXPECT_EQ(Bytes(journal.data, journal.data + journal.size), j.b);
	// The journal's block is exactly as large as its contents, with no spare room at the end.
	EXPECT_EQ(memTrackBlockSize(journal.data), (size_t)journal.size);

	// The freed id 0 is still written, as a size of 0, because an entry's id is its position in
	// the blob. Leaving it out would shift the later ids. The total is 8 + 4 + 13 + 6 = 31 bytes.
	Builder b;
	b.u32(0).u32(3).u32(0).entry("Dir/File").entry("x");
	EXPECT_EQ(dataListGetWriteSize(&list), (uint32_t)b.b.size());
	EXPECT_EQ(write(), b.b);
	EXPECT_EQ(checkConsistent(list), "");
}

// The blob header's field table names its two numbers and swaps both (what a
// big-endian host does to the header on the way in and out).
TEST_F(DataListTest, TheHeaderTableSwapsVersionAndCount)
{
	hearthkitDoAutoRuns();
	EXPECT_STREQ(ParserGetTableName(parse_DataListHeader), "DataListHeader");
	int columns = 0;
	const char *names[2] = {};
	// The table ends at a null or empty name. The columns < 2 test keeps the writes inside names.
	for (int i = 0; parse_DataListHeader[i].name && parse_DataListHeader[i].name[0]; i++)
		if (TOK_GET_TYPE(parse_DataListHeader[i].type) == TOK_INT_X && columns < 2)
			names[columns++] = parse_DataListHeader[i].name;
	ASSERT_EQ(columns, 2);
	EXPECT_STREQ(names[0], "version");
	EXPECT_STREQ(names[1], "num_entries");

	for (int i = 0; i < 3; i++)
		addText("t", false, nullptr);
	Bytes blob = write();
	uint32_t header[2];
	memcpy(header, blob.data(), 8);
	EXPECT_EQ(header[1], 3u);
	EndianSwapStruct(parse_DataListHeader, header);
	// Version 0 reads the same in either byte order, so the count is what proves the swap: 3
	// becomes 0x03000000.
	EXPECT_EQ(header[0], 0u);
	EXPECT_EQ(header[1], 0x03000000u);
}

TEST_F(DataListTest, ReplaceKeepsTheIdAndJournalsOneAdd)
{
	addText("one");
	addText("two");
	// Only an add record is journaled, with no free before it: on replay an add to a live id
	// replaces the entry.
	EXPECT_EQ(dataListReplace(&list, 0, "uno", 4, false, &journal), 0);
	EXPECT_EQ(Bytes(journal.data, journal.data + journal.size), Builder().add(0, "uno").b);
	EXPECT_STREQ((const char *)dataListLookup(&list, 0, nullptr), "uno");
	EXPECT_EQ(freeIds(list), std::vector<int>{});
	EXPECT_EQ(checkConsistent(list), "");
}

// New data read from the entry being replaced (its tail, say) is taken
// before the entry is freed.
TEST_F(DataListTest, ReplaceWithDataFromTheReplacedEntry)
{
	addText("one");
	addText("prefix:tail");
	const char *old = (const char *)dataListLookup(&list, 1, nullptr);
	// Skips the 7 characters of "prefix:" and takes the 5 bytes of "tail" with its NUL, from
	// inside the entry that is about to go.
	EXPECT_EQ(dataListReplace(&list, 1, old + 7, 5, false, &journal), 1);
	EXPECT_STREQ((const char *)dataListLookup(&list, 1, nullptr), "tail");
	// Looked up again because the replace gave up the block the earlier pointer led into. This
	// time the source is the whole entry and the result is pooled.
	old = (const char *)dataListLookup(&list, 1, nullptr);
	EXPECT_EQ(dataListReplace(&list, 1, old, 5, true, nullptr), 1);
	EXPECT_STREQ((const char *)dataListLookup(&list, 1, nullptr), "tail");
	EXPECT_EQ(checkConsistent(list), "");
}

TEST_F(DataListTest, BrokenPreconditionsAssertAndChangeNothing)
{
	// While the recorder lives, asserts are noted instead of ending the test, so the return values
	// after them can be checked.
	HkAssertRecorder rec;
	EXPECT_EQ(dataListAdd(&list, "x", 0, false, nullptr), -1);
	EXPECT_STREQ(rec.last().expr, "size != 0");
	EXPECT_EQ(dataListAdd(&list, nullptr, 3, false, nullptr), -1);
	EXPECT_STREQ(rec.last().expr, "data != 0");
	// A journal handed to the set call asserts, yet the call still returns the id 0. The negative
	// id two lines on is what gives -1.
	EXPECT_EQ(dataListSetAt(&list, 0, "x", 2, &journal), 0);
	EXPECT_STREQ(rec.last().expr, "!journal");
	EXPECT_EQ(dataListSetAt(&list, -2, "x", 2, nullptr), -1);
	list.read_only = true;
	// Cleared so that the expression read next can only come from this add.
	rec.clear();
	addText("y");
	EXPECT_STREQ(rec.last().expr, "!handle->read_only");
	list.read_only = false;
	EXPECT_EQ(checkConsistent(list), "");
}

TEST_F(DataListTest, ApplyJournalGrowsFreesSkipsAndStopsAtACut)
{
	addText("a");
	addText("b");
	addText("c");
	Builder j;
	// The add of id 10 grows three slots to eleven and puts 3 to 9 on the free list. The type byte
	// 7 is unknown and is stepped over alone, the free of 99 is out of range, and id 1 goes on the
	// free list and is taken off again by its add.
	j.add(10, "ten").u8(7).freeRec(1).freeRec(99).add(1, "b2");
	DataListJournal jr = {(uint32_t)j.b.size(), j.b.data()};
	EXPECT_EQ(dataListApplyJournal(&list, &jr), 0);
	EXPECT_EQ(dataListGetNumEntries(&list), 11);
	EXPECT_EQ(freeIds(list), (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
	EXPECT_STREQ((const char *)dataListLookup(&list, 10, nullptr), "ten");
	EXPECT_STREQ((const char *)dataListLookup(&list, 1, nullptr), "b2");
	// The slots grow to exactly id + 1, with no spare capacity.
	EXPECT_EQ(eaCapacity(&list.data_list), 11);
	EXPECT_EQ(checkConsistent(list), "");

	Builder cut;
	cut.freeRec(0).add(2, "cc");
	// The last record now claims 3 bytes of data but has only 2, so the replay stops there and
	// returns 1, with the record before it kept.
	cut.b.pop_back();
	DataListJournal jc = {(uint32_t)cut.b.size(), cut.b.data()};
	EXPECT_EQ(dataListApplyJournal(&list, &jc), 1);
	EXPECT_EQ(dataListLookup(&list, 0, nullptr), nullptr);  // before the cut: applied
	EXPECT_STREQ((const char *)dataListLookup(&list, 2, nullptr), "c");

	Builder huge;
	// This id would need one slot more than the bound allows. The replay stops before it grows
	// anything, so the list stays at 11 entries.
	huge.add(DATALIST_MAX_GROWN_ID, "far");
	DataListJournal jh = {(uint32_t)huge.b.size(), huge.b.data()};
	EXPECT_EQ(dataListApplyJournal(&list, &jh), 1);
	EXPECT_EQ(dataListGetNumEntries(&list), 11);
	EXPECT_EQ(checkConsistent(list), "");
}

TEST_F(DataListTest, RoundTripLeavesNothingInTheCallersBytes)
{
	addText("Names/One.txt", true);
	const uint8_t raw[5] = {1, 2, 3, 0, 5};
	dataListAdd(&list, raw, 5, false, nullptr);
	addText("gone");
	addText("Names/Two.txt", true);
	dataListFree(&list, 2, nullptr);
	Bytes blob = write();
	// The loaders start from an empty list, so the source list is emptied before it becomes the
	// target.
	dataListDestroy(&list);

	uint32_t bits = (1u << 0) | (1u << 3);
	Builder j;
	// The blob has four slots. Id 5 grows them to six and leaves 4 free; id 1 is freed and then
	// added again with only 4 of its 5 bytes.
	j.add(5, "Names/Five.txt").freeRec(1).addRaw(1, raw, 4);
	DataListJournal jr = {(uint32_t)j.b.size(), j.b.data()};
	// A load returns the blob bytes it used; the journal's size is not part of that.
	ASSERT_EQ(dataListReadWithJournal(&list, blob.data(), (uint32_t)blob.size(), &bits, 6, &jr, 2), (int)blob.size());
	EXPECT_EQ(checkConsistent(list, blob.data(), blob.size(), j.b.data(), j.b.size()), "");
	// Both inputs are overwritten, so an entry that still read from either of them would fail the
	// comparisons below.
	memset(blob.data(), 0xEE, blob.size());
	memset(j.b.data(), 0xEE, j.b.size());
	EXPECT_EQ(list.flags[0], (uint32_t)DLF_POOLED_STRING);
	// The pool returns one pointer for one text, so comparing pointers proves that the entry is
	// the pool's string and not a copy with equal text.
	EXPECT_EQ(list.data_list[0], (void *)allocAddString_dbg("Names/One.txt", 0, 0, 0, __FILE__, __LINE__));
	EXPECT_EQ(list.flags[1], (uint32_t)DLF_DO_NOT_FREEME_DATAPTR);
	uint32_t size = 0;
	EXPECT_EQ(memcmp(dataListLookup(&list, 1, &size), raw, 4), 0);
	EXPECT_EQ(size, 4u);
	EXPECT_STREQ(dataListLookupString(&list, 3, false), "Names/Two.txt");
	// Id 5 is a text by its place in the list, not by its bit (bit count 6
	// covers it, bit 5 clear): raw.
	EXPECT_EQ(list.flags[5], (uint32_t)DLF_DO_NOT_FREEME_DATAPTR);
	// Id 2 was empty in the blob and 4 is the gap left by the growth. Id 1 was freed by the
	// journal but added again, so it is off the list.
	EXPECT_EQ(freeIds(list), (std::vector<int>{2, 4}));
	// The search ignores case and finds raw entries as well as pooled ones: id 5 is raw.
	EXPECT_EQ(dataListFindString(&list, "names/five.TXT"), 5);
	EXPECT_EQ(dataListFindString(&list, "names/one.txt"), 0);
	EXPECT_EQ(dataListFindString(&list, "missing"), -1);
}

TEST_F(DataListTest, LoaderJournalGrowthFreeAndReAdd)
{
	Bytes blob = blobOf({"a", "b", "c"});
	struct Case {
		const char *name;
		Builder journal;
		int slots;
		std::vector<int> freeIds;
		std::vector<const char *> live;  // by id; nullptr for free
	};
	std::vector<Case> cases;
	cases.push_back({"add id 10 grows to 11", Builder().add(10, "k"), 11, {3, 4, 5, 6, 7, 8, 9},
		{"a", "b", "c", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "k"}});
	cases.push_back({"free then re-add", Builder().freeRec(1).add(1, "B"), 3, {}, {"a", "B", "c"}});
	// Only the first free of id 1 counts. The repeat, the -1 and the 40 are passed over without
	// failing the load.
	cases.push_back({"free", Builder().freeRec(1).freeRec(1).freeRec(-1).freeRec(40), 3, {1}, {"a", nullptr, "c"}});
	cases.push_back({"add over live", Builder().add(0, "A"), 3, {}, {"A", "b", "c"}});
	// Growing to id 4 leaves 3 free, and the two frees make it {3, 4, 0}. The second add takes 4
	// out of the middle, and the others keep their order.
	cases.push_back({"grow, free, re-add", Builder().add(4, "e").freeRec(4).freeRec(0).add(4, "E"), 5, {3, 0},
		{nullptr, "b", "c", nullptr, "E"}});
	// Read as a signed id this is -16. It is skipped, unlike an id at or above the growth bound,
	// which fails the whole load.
	cases.push_back({"negative id skipped", Builder().add(0xFFFFFFF0u, "n"), 3, {}, {"a", "b", "c"}});
	for (Case &c : cases) {
		DataList l;
		dataListInit(&l);
		DataListJournal j = {(uint32_t)c.journal.b.size(), c.journal.b.data()};
		ASSERT_EQ(dataListReadWithJournal(&l, blob.data(), (uint32_t)blob.size(), nullptr, 0, &j, 0), (int)blob.size()) << c.name;
		EXPECT_EQ(dataListGetNumEntries(&l), c.slots) << c.name;
		EXPECT_EQ(freeIds(l), c.freeIds) << c.name;
		for (size_t id = 0; id < c.live.size(); id++) {
			const char *got = (const char *)dataListLookup(&l, (int)id, nullptr);
			if (c.live[id]) {
				EXPECT_STREQ(got, c.live[id]) << c.name << " id " << id;
			} else {
				EXPECT_EQ(got, nullptr) << c.name << " id " << id;
			}
		}
		EXPECT_EQ(checkConsistent(l, blob.data(), blob.size(), j.data, j.size), "") << c.name;
		dataListDestroy(&l);
	}
}

TEST_F(DataListTest, CutBlobsAndJournalsFailWithAnEmptyList)
{
	Bytes blob = blobOf({"alpha", nullptr, "gamma"});
	Builder jb;
	jb.add(1, "beta").freeRec(0).add(7, "eta");
	// The records are 14, 5 and 13 bytes, so a cut at 0, 14, 19 or 32 leaves a shorter but
	// complete journal that must load. At other lengths a record is split.
	std::vector<size_t> boundaries = {0, 9 + 5, 9 + 5 + 5, jb.b.size()};
	HkAssertRecorder rec;
	// The loop includes the full size, so its last pass is the one load that has to succeed.
	for (size_t cut = 0; cut <= blob.size(); cut++) {
		int r = dataListReadWithJournal(&list, blob.data(), (uint32_t)cut, nullptr, 0, nullptr, 0);
		if (cut == blob.size()) {
			EXPECT_EQ(r, (int)cut);
			dataListDestroy(&list);
		} else {
			EXPECT_EQ(r, -1) << cut;
			EXPECT_TRUE(listIsEmpty(list)) << cut;
		}
		EXPECT_EQ(dataListReadCopy(&list, blob.data(), (uint32_t)cut, nullptr, 0), cut == blob.size() ? (int)cut : -1) << cut;
		dataListDestroy(&list);
	}
	for (size_t cut = 0; cut <= jb.b.size(); cut++) {
		DataListJournal j = {(uint32_t)cut, jb.b.data()};
		bool whole = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
		int r = dataListReadWithJournal(&list, blob.data(), (uint32_t)blob.size(), nullptr, 0, &j, 0);
		EXPECT_EQ(r, whole ? (int)blob.size() : -1) << cut;
		if (!whole) {
			EXPECT_TRUE(listIsEmpty(list)) << cut;
		}
		dataListDestroy(&list);
	}
	// Cut input is reported by the return value alone; no assert fires for it.
	EXPECT_EQ(rec.count(), 0);
}

TEST_F(DataListTest, HeaderErrors)
{
	Bytes versioned = Builder().u32(1).u32(0).b;
	// An entry needs at least its 4-byte size field, and 0x40000000 * 4 is 2^32, which is 0 in 32
	// bits. A count check done by a 32-bit multiply would let this through.
	Bytes tooMany = Builder().u32(0).u32(0x40000000u).u32(0).b;
	// One byte less than the header.
	Bytes sevenBytes(7, 0);
	for (const Bytes *b : {&versioned, &tooMany, &sevenBytes}) {
		EXPECT_EQ(dataListReadWithJournal(&list, b->data(), (uint32_t)b->size(), nullptr, 0, nullptr, 0), -1);
		EXPECT_TRUE(listIsEmpty(list));
		EXPECT_EQ(dataListReadCopy(&list, b->data(), (uint32_t)b->size(), nullptr, 0), -1);
		EXPECT_TRUE(listIsEmpty(list));
	}
	// Loading into a list that has entries is a caller's mistake, so it asserts, and the existing
	// entry stays.
	addText("x");
	HkAssertRecorder rec;
	EXPECT_EQ(dataListReadCopy(&list, versioned.data(), 8, nullptr, 0), -1);
	EXPECT_STREQ(rec.last().expr, "!eaSize(&handle->data_list)");
	EXPECT_EQ(dataListGetNumEntries(&list), 1);
}

TEST_F(DataListTest, JournalIdsAreBoundedAtAMillionSlots)
{
	Bytes blob = blobOf({"a", "b", "c"});
	Builder over;
	over.add(DATALIST_MAX_GROWN_ID, "x");
	DataListJournal j = {(uint32_t)over.b.size(), over.b.data()};
	EXPECT_EQ(dataListReadWithJournal(&list, blob.data(), (uint32_t)blob.size(), nullptr, 0, &j, 0), -1);
	EXPECT_TRUE(listIsEmpty(list));
	Builder edge;
	// The highest id allowed. The list gets the full number of slots, but only the three blob
	// entries and this one are live.
	edge.add(DATALIST_MAX_GROWN_ID - 1, "x");
	DataListJournal je = {(uint32_t)edge.b.size(), edge.b.data()};
	ASSERT_EQ(dataListReadWithJournal(&list, blob.data(), (uint32_t)blob.size(), nullptr, 0, &je, 0), (int)blob.size());
	EXPECT_EQ(dataListGetNumEntries(&list), DATALIST_MAX_GROWN_ID);
	EXPECT_EQ(dataListGetNumLiveEntries(&list), 4);
}

TEST_F(DataListTest, BadStringsBecomeRawEntries)
{
	std::string longName(1024, 'n');  // 1025 bytes with the NUL
	std::string maxName(1023, 'm');   // 1024
	Builder b;
	// Ids 0 and 2 cannot be pooled by the loader: one is 1025 bytes long, the other has no NUL. Id
	// 1 is exactly at the 1024-byte limit, and id 4 holds "ab", a NUL, "cdef" and a final NUL.
	b.u32(0).u32(5).entry(longName.c_str()).entry(maxName.c_str()).u32(3).raw("abc", 3).entry("ok").u32(8).raw("ab\0cdef", 8);
	uint32_t bits = 0x1F;
	struct {
		int id;
		uint32_t flags;
		uint32_t size;
	} expect[] = {{0, DLF_DO_NOT_FREEME_DATAPTR, 1025}, {1, DLF_POOLED_STRING, 1024}, {2, DLF_DO_NOT_FREEME_DATAPTR, 3},
		{3, DLF_POOLED_STRING, 3}, {4, DLF_POOLED_STRING, 3}};
	// Mode 0 passes over bad strings in silence and mode 2 asserts on each. The resulting entries
	// must be the same in both.
	for (int mode : {0, 2}) {
		HkAssertRecorder rec;
		ASSERT_EQ(dataListReadWithJournal(&list, b.b.data(), (uint32_t)b.b.size(), &bits, 5, nullptr, mode), (int)b.b.size());
		for (auto &e : expect) {
			EXPECT_EQ(list.flags[e.id], e.flags) << mode << " " << e.id;
			EXPECT_EQ(list.size_list[e.id], e.size) << mode << " " << e.id;
		}
		EXPECT_STREQ(dataListLookupString(&list, 4, false), "ab");  // cut at its inner NUL
		if (mode == 2) {
			// One assert each for ids 0 and 2. A text with a NUL inside does not count as bad; it
			// is pooled up to that NUL, with size 3.
			ASSERT_EQ(rec.asserts(), 2);
			EXPECT_STREQ(rec.at(0).expr, "0");
			EXPECT_STREQ(rec.at(0).msg, "Bad string in data list");
		} else {
			EXPECT_EQ(rec.count(), 0);
		}
		EXPECT_EQ(checkConsistent(list, b.b.data(), b.b.size()), "");
		dataListDestroy(&list);
	}
	// The copying reader pools texts below 1024 bytes only, silently.
	HkAssertRecorder rec;
	ASSERT_EQ(dataListReadCopy(&list, b.b.data(), (uint32_t)b.b.size(), &bits, 5), (int)b.b.size());
	EXPECT_EQ(list.flags[0], 0u);
	EXPECT_EQ(list.flags[1], 0u);
	EXPECT_EQ(list.flags[2], 0u);
	EXPECT_EQ(list.flags[3], (uint32_t)DLF_POOLED_STRING);
	EXPECT_EQ(list.size_list[4], 3u);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(checkConsistent(list, b.b.data(), b.b.size()), "");
}

// The loader hands out the hash it found each pooled text by: the string
// cache set's own hash of the text, for the ids it pooled below the given
// count; raw entries, bad strings and ids past the count keep what they
// held. Without an array, a string bit or a successful load it names no set.
TEST_F(DataListTest, HashesOfThePooledTexts)
{
	std::vector<std::string> texts;
	Builder b;
	const uint32_t n = 100; // past the loader's look-ahead
	b.u32(0).u32(n);
	for (uint32_t i = 0; i < n; i++) {
		texts.push_back("dir/Name_" + std::to_string(i) + ".txt");
		if (i == 7)
			b.u32(3).raw("abc", 3); // not NUL-terminated: raw
		else if (i == 40)
			b.u32(0); // a free id
		else
			b.entry(texts[i].c_str());
	}
	std::vector<uint32_t> bits((n + 31) / 32, 0xFFFFFFFFu);
	// Id 50 is bit 18 of the second word.
	bits[1] &= ~(1u << (50 - 32)); // id 50 is not a text
	// A marker value that shows which elements the loader wrote.
	const uint32_t kUntouched = 0xC0FFEEu;
	std::vector<uint32_t> hash(n, kUntouched);
	// The array is announced as 95 long, so ids 95 to 99 are pooled without a hash being stored.
	// The set starts as a non-null dummy, so a loader that never assigned it would be noticed.
	DataListStringHashes h = {hash.data(), n - 5, (const StashSetImp *)1};
	ASSERT_EQ(dataListReadWithJournal(&list, b.b.data(), (uint32_t)b.b.size(), bits.data(), n, nullptr, 0, &h),
		(int)b.b.size());
	ASSERT_EQ(h.set, stringCacheGetStashSet());
	ASSERT_NE(h.set, nullptr);
	for (uint32_t i = 0; i < n; i++) {
		bool pooled = (list.flags[i] & DLF_POOLED_STRING) != 0;
		EXPECT_EQ(pooled, i != 7 && i != 40 && i != 50) << i;
		if (pooled && i < n - 5)
			EXPECT_EQ(hash[i], stashSetTextHash(h.set, texts[i].c_str())) << i;
		else
			EXPECT_EQ(hash[i], kUntouched) << i;
	}
	EXPECT_EQ(checkConsistent(list, b.b.data(), b.b.size()), "");
	dataListDestroy(&list);

	struct {
		const char *what;
		bool array, stringBits, good;
	} none[] = {{"no array", false, true, true}, {"no string bits", true, false, true}, {"a failed load", true, true, false}};
	for (const auto &c : none) {
		SCOPED_TRACE(c.what);
		std::fill(hash.begin(), hash.end(), kUntouched);
		DataListStringHashes g = {c.array ? hash.data() : nullptr, n, (const StashSetImp *)1};
		// Three bytes less cut into the last entry, so the load fails only after the others have
		// been passed.
		uint32_t size = c.good ? (uint32_t)b.b.size() : (uint32_t)b.b.size() - 3;
		int r = dataListReadWithJournal(&list, b.b.data(), size, c.stringBits ? bits.data() : nullptr,
			c.stringBits ? n : 0, nullptr, 0, &g);
		EXPECT_EQ(r, c.good ? (int)size : -1);
		EXPECT_EQ(g.set, nullptr);
		// The untouched array is demanded only where no ids are texts. After a failed load just
		// the null set tells the caller not to use the hashes.
		if (c.array && !c.stringBits) {
			for (uint32_t i = 0; i < n; i++)
				ASSERT_EQ(hash[i], kUntouched) << i;
		}
		dataListDestroy(&list);
	}
}

// A blob handed over as the caller's tracked block is kept as the list's
// raw data only when no journal record applies and the raw entries are
// most of it; either way the entries read the same, the list stays
// consistent, and a failed load leaves the block to the caller.
TEST_F(DataListTest, AHandedOverBlobIsKeptOnlyWhenItIsMostlyRawEntriesWithoutAJournal)
{
	Builder raw;
	const uint32_t n = 20;
	raw.u32(0).u32(n);
	std::vector<std::string> texts;
	for (uint32_t i = 0; i < n; i++) {
		texts.push_back("entry number " + std::to_string(i));
		if (i == 4)
			raw.u32(0); // a free id
		else
			raw.entry(texts[i].c_str());
	}
	std::vector<uint32_t> allText(1, 0xFFFFFFFFu), someText(1, 0x3u); // ids 0 and 1 are texts
	// The record replaces the live id 2, so the slot count stays the same and only the presence of
	// a journal differs.
	Builder records = Builder().add(2, "re-added");
	struct Case {
		const char *what;
		const uint32_t *bits;
		bool withJournal, handOver, good, kept;
	} cases[] = {
		{"raw entries, no journal", nullptr, false, true, true, true},
		{"two of them pooled, no journal", someText.data(), false, true, true, true},
		{"all pooled", allText.data(), false, true, true, false},
		{"a journal record", nullptr, true, true, true, false},
		{"not handed over", nullptr, false, false, true, false},
		{"a cut blob", nullptr, false, true, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		uint32_t size = (uint32_t)raw.b.size() - (c.good ? 0 : 3);
		// The block comes from the tracked allocator because the list may become its owner and
		// free it.
		void *block = memTrackDup(size, raw.b.data(), __FILE__, __LINE__);
		// Passed by address and changed by the call: null afterwards means that the list took the
		// block, an unchanged pointer means that the caller still owns it.
		void *held = c.handOver ? block : nullptr;
		DataListJournal j = {(uint32_t)records.b.size(), records.b.data()};
		DataList l;
		dataListInit(&l);
		int r = dataListReadWithJournal(&l, block, size, c.bits, c.bits ? n : 0, c.withJournal ? &j : nullptr, 0,
			nullptr, &held);
		EXPECT_EQ(r, c.good ? (int)size : -1);
		EXPECT_EQ(held, c.handOver && !c.kept ? block : nullptr);
		EXPECT_EQ(l.data_ptr == block, c.kept);
		if (c.good) {
			for (uint32_t i = 0; i < n; i++) {
				const char *got = (const char *)dataListLookup(&l, (int)i, nullptr);
				const char *want = i == 4 ? nullptr : c.withJournal && i == 2 ? "re-added" : texts[i].c_str();
				if (want)
					EXPECT_STREQ(got, want) << i;
				else
					EXPECT_EQ(got, nullptr) << i;
			}
			// Entries point into the kept block or nowhere in the caller's bytes.
			EXPECT_EQ(checkConsistent(l, c.kept ? nullptr : block, size, j.data, c.withJournal ? j.size : 0), "");
			// With the journal, id 2 differs from the input. Without it, the written bytes must
			// equal the blob that was read.
			if (!c.withJournal) {
				uint32_t written = 0;
				uint8_t *w = (uint8_t *)dataListWrite(&l, &written);
				EXPECT_EQ(Bytes(w, w + written), raw.b);
				memTrackFree(w, MEMTRACK_BLOCK_ORDINARY);
			}
		}
		// Freed here only if the list did not take it, and before the list is destroyed, which it
		// survives since no entry points into it.
		if (!c.kept)
			memTrackFree(block, MEMTRACK_BLOCK_ORDINARY);
		dataListDestroy(&l); // frees a kept block
	}
}

TEST_F(DataListTest, BadStringModeOnePrintsTheId)
{
	// The test runs twice: the parent starts itself again as a child filtered to this test, and
	// only the child swaps its standard output, so the parent's output is left alone.
	if (hkInChild()) {
		HANDLE readEnd, writeEnd;
		// Nothing reads the pipe until the load is done, so its 64 KB buffer has to hold all that
		// is printed meanwhile.
		ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, NULL, 1 << 16));
		SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);  // before the first print of this process
		Bytes blob = Builder().u32(0).u32(3).entry("good").u32(2).raw("no", 2).entry("fine").b;
		uint32_t bits = 7;
		ASSERT_EQ(dataListReadWithJournal(&list, blob.data(), (uint32_t)blob.size(), &bits, 3, nullptr, 1), (int)blob.size());
		// With the write end closed, ReadFile ends once the pipe is empty; while it stayed open
		// the loop would wait forever.
		CloseHandle(writeEnd);
		std::string got;
		char buf[256];
		DWORD n;
		while (ReadFile(readEnd, buf, sizeof(buf), &n, NULL) && n)
			got.append(buf, n);
		CloseHandle(readEnd);
		EXPECT_EQ(got, "Bad string in data list (1)\n");
		return;
	}
	EXPECT_EQ(hkRunInChild("DataListTest.BadStringModeOnePrintsTheId"), 0u);
}

TEST_F(DataListTest, PoolingOnLookupAndPathsThatShrink)
{
	// "a//b\c" is 7 bytes with its NUL, but the pooled "a/b/c" is 6. Size and journal must follow
	// the pooled form.
	EXPECT_EQ(addText("a//b\\c", true, &journal), 0);
	EXPECT_EQ(list.size_list[0], 6u);  // "a/b/c"
	EXPECT_EQ(Bytes(journal.data, journal.data + journal.size), Builder().add(0, "a/b/c").b);
	addText("x\\\\y");
	// Passing true turns the raw entry into a pooled one during the lookup: "x\\y" of 5 bytes
	// becomes "x/y", and the size drops to 4.
	const char *pooled = dataListLookupString(&list, 1, true);
	EXPECT_STREQ(pooled, "x/y");
	EXPECT_EQ(list.flags[1], (uint32_t)DLF_POOLED_STRING);
	EXPECT_EQ(list.size_list[1], 4u);
	EXPECT_EQ(dataListLookupString(&list, 1, true), pooled);
	dataListAdd(&list, "raw!", 4, false, nullptr);  // no NUL: pooled from its 4 bytes
	EXPECT_STREQ(dataListLookupString(&list, 2, true), "raw!");
	// The pool's copy has a NUL, but the entry keeps its 4 bytes, so the blob is written as it was
	// added.
	EXPECT_EQ(list.size_list[2], 4u);
	EXPECT_EQ(dataListLookupString(&list, 9, true), nullptr);
	Bytes blob = write();
	EXPECT_EQ(blob, Builder().u32(0).u32(3).entry("a/b/c").entry("x/y").u32(4).raw("raw!", 4).b);
	EXPECT_EQ(checkConsistent(list), "");
}

TEST_F(DataListTest, FindStringReadsNoEntryPastItsSize)
{
	HkGuardedBuffer<char> g;
	ASSERT_NE(g.base, nullptr);
	addText("Target");
	addText("target");
	char *tail = g.tail(6);
	// A comparison that looked for a seventh byte would fault on the guard page.
	memcpy(tail, "Target", 6);  // ends at the guard page, no NUL
	dataListSetAt(&list, 2, tail, 6, nullptr);
	// The list keeps a copy: make the copy the guarded bytes themselves.
	memTrackFree(list.data_list[2], MEMTRACK_BLOCK_ORDINARY);
	list.data_list[2] = tail;
	// Ids 0 and 1 both match when case is ignored, and the later one is returned. Id 2 is passed
	// over, as its 6 bytes have no room for the NUL.
	EXPECT_EQ(dataListFindString(&list, "TARGET"), 1);
	EXPECT_EQ(dataListFindString(&list, "Targe"), -1);
	EXPECT_EQ(dataListFindString(&list, "TargetX"), -1);
	list.flags[2] = DLF_DO_NOT_FREEME_DATAPTR;  // not ours to free
}

TEST_F(DataListTest, DumpedListKeepsOnlyPooledNames)
{
	Bytes blob = blobOf({"Keep/Me", "raw", "Keep/Too"});
	// Bits 0 and 2: the middle entry stays raw and is lost in the dump.
	uint32_t bits = 5;
	ASSERT_EQ(dataListReadWithJournal(&list, blob.data(), (uint32_t)blob.size(), &bits, 3, nullptr, 0), (int)blob.size());
	size_t before = dataListMemUsage(&list);
	EXPECT_GE(before, (size_t)4);
	dataListDumpData(&list);
	EXPECT_TRUE(list.read_only);
	EXPECT_TRUE(list.data_dumped);
	EXPECT_EQ(list.data_ptr, nullptr);
	// Plain lookups give null for every id after a dump, even for the pooled ones, whose names
	// only dataListLookupString still returns.
	for (int id = 0; id < 3; id++)
		EXPECT_EQ(dataListLookup(&list, id, nullptr), nullptr);
	EXPECT_STREQ(dataListLookupString(&list, 0, false), "Keep/Me");
	EXPECT_STREQ(dataListLookupString(&list, 2, true), "Keep/Too");
	EXPECT_EQ(dataListFindString(&list, "keep/too"), 2);
	EXPECT_EQ(dataListGetNumEntries(&list), 3);
	HkAssertRecorder rec;
	dataListDumpData(&list);
	EXPECT_STREQ(rec.last().expr, "!handle->data_dumped");
	EXPECT_EQ(dataListLookupString(&list, 1, false), nullptr);
	EXPECT_STREQ(rec.last().expr, "handle->data_list[id]");
	rec.clear();
	EXPECT_EQ(addText("new"), -1);
	dataListFree(&list, 0, nullptr);
	// One assert from the add and one from the free, as both would change a read-only list.
	EXPECT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "!handle->read_only");
	// A destroy is still allowed on a read-only list, and it resets the flags as well.
	dataListDestroy(&list);
	EXPECT_TRUE(listIsEmpty(list));
}

// ---- corrupt inputs ---------------------------------------------------------

// The largest tracked allocation (or reallocation) since the mark.
struct LargeOps {
	// A running count of operations, not a position in the ring; the ring slot is the count modulo
	// MEMTRACK_OPS_RING.
	uint32_t mark = memtrack_large_ops_index;
	uint32_t largest()
	{
		// Unsigned subtraction gives the right distance even if the counter has wrapped around.
		uint32_t n = memtrack_large_ops_index - mark, big = 0;
		// Older operations have been overwritten in the ring, so at most one ring's worth can be
		// looked at.
		if (n > MEMTRACK_OPS_RING)
			n = MEMTRACK_OPS_RING;
		for (uint32_t i = 0; i < n; i++) {
			const MemTrackOp &op = memtrack_large_ops[(memtrack_large_ops_index - 1 - i) % MEMTRACK_OPS_RING];
			// Operations that gave memory back have a negative delta and are left out.
			if (op.delta >= 0 && op.size > big)
				big = op.size;
		}
		// Moving the mark makes each call cover only what was allocated since the previous one.
		mark = memtrack_large_ops_index;
		return big;
	}
};

// Makes one to four random edits in place. All choices come from the given generator, so a seed
// gives the same inputs again. Each case guards against an empty vector, where a modulo by the
// size would divide by zero.
void mutate(std::mt19937 &rng, Bytes &b)
{
	int edits = 1 + (int)(rng() % 4);
	for (int e = 0; e < edits; e++) {
		switch (rng() % 6) {
		case 0:  // a byte flipped
			if (!b.empty())
				b[rng() % b.size()] ^= (uint8_t)(1u << (rng() % 8));
			break;
		case 1:  // a random byte
			if (!b.empty())
				b[rng() % b.size()] = (uint8_t)rng();
			break;
		case 2: {  // a field set to an edge value
			static const uint32_t edge[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, DATALIST_MAX_GROWN_ID,
				DATALIST_MAX_GROWN_ID - 1, 1024, 1025, 0xFFFFFF00u};
			if (b.size() >= 4) {
				// The start is at most size - 4, so the four bytes of the field stay inside the
				// vector.
				size_t at = rng() % (b.size() - 3);
				uint32_t v = edge[rng() % (sizeof(edge) / sizeof(edge[0]))];
				for (int i = 0; i < 4; i++)
					b[at + i] = (uint8_t)(v >> (8 * i));
			}
			break;
		}
		case 3:  // cut
			if (!b.empty())
				b.resize(rng() % b.size());
			break;
		case 4:  // bytes inserted
			// Zero to five bytes, each put in at its own random place.
			for (int k = (int)(rng() % 6); k > 0; k--)
				b.insert(b.begin() + (b.empty() ? 0 : rng() % b.size()), (uint8_t)rng());
			break;
		default:  // a run deleted
			if (b.size() > 2) {
				size_t at = rng() % b.size(), n = 1 + rng() % 8;
				// The end is clipped to the vector, so a run that starts near the end is shorter
				// than n.
				b.erase(b.begin() + at, b.begin() + std::min(b.size(), at + n));
			}
			break;
		}
	}
}

TEST_F(DataListTest, SeededCorruptInputsStayInsideTheirBytes)
{
	HkGuardedBuffer<uint8_t> gBlob, gJournal;
	ASSERT_NE(gBlob.base, nullptr);
	ASSERT_NE(gJournal.base, nullptr);

	// A seed list with texts, raw data, free ids, and a journal of each kind.
	for (int i = 0; i < 24; i++) {
		std::string s = "Folder/Name" + std::to_string(i) + ".ext";
		if (i % 3 == 2) {
			dataListAdd(&list, s.data(), (uint32_t)s.size(), false, nullptr);  // no NUL
		} else {
			addText(s.c_str());
		}
	}
	dataListFree(&list, 5, nullptr);
	dataListFree(&list, 17, nullptr);
	Bytes seedBlob = write();
	dataListDestroy(&list);
	Builder sj;
	// In order: growth from 24 slots to 31, a free and re-add, a plain free, an add to the already
	// free id 5, and a free of the id that caused the growth.
	sj.add(30, "Folder/Late.ext").freeRec(3).add(3, "Folder/Again").freeRec(0).add(5, "x").u8(2).u32(30);
	// Every id is marked as a text, so the entries stored without a NUL take the bad-string path.
	uint32_t bits[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};

	std::mt19937 rng(0x5EED22);
	LargeOps ops;
	HkAssertRecorder rec;
	int loaded = 0, failed = 0;
	auto runOne = [&](const Bytes &blob, const Bytes *jbytes, bool copy, const char *what, int round) {
		// The bytes end right at the no-access page, so a read of even one byte too many faults at
		// once.
		uint8_t *b = gBlob.tail((uint32_t)blob.size());
		memcpy(b, blob.data(), blob.size());
		uint8_t *jb = nullptr;
		DataListJournal j = {};
		if (jbytes) {
			jb = gJournal.tail((uint32_t)jbytes->size());
			memcpy(jb, jbytes->data(), jbytes->size());
			j.size = (uint32_t)jbytes->size();
			j.data = jb;
		}
		int r = copy ? dataListReadCopy(&list, b, (uint32_t)blob.size(), bits, 40)
			: dataListReadWithJournal(&list, b, (uint32_t)blob.size(), bits, 40, jbytes ? &j : nullptr, (round & 1) * 2);
		// Only two outcomes are allowed: a failure that leaves the list all zero, or a load that
		// is consistent and can be written out again.
		if (r == -1) {
			failed++;
			EXPECT_TRUE(listIsEmpty(list)) << what << " " << round;
		} else {
			loaded++;
			EXPECT_EQ(r, (int)blob.size()) << what << " " << round;
			EXPECT_EQ(checkConsistent(list, b, blob.size(), jb, j.size), "") << what << " " << round;
			uint32_t n = 0;
			void *w = dataListWrite(&list, &n);
			EXPECT_EQ(n, dataListGetWriteSize(&list));
			memTrackFree(w, MEMTRACK_BLOCK_ORDINARY);
		}
		dataListDestroy(&list);
		// Bad strings assert in mode 2, which odd rounds use, so the recorded asserts are expected
		// and dropped.
		rec.clear();
		// Covers the load and the write of this run. A count or size field in the input must not
		// lead to a large allocation before it has been checked.
		uint32_t big = ops.largest();
		// Slot arrays for at most a million ids beside the inputs' own sizes.
		EXPECT_LE(big, 4u * DATALIST_MAX_GROWN_ID + 64 + 8 * (blob.size() + (jbytes ? jbytes->size() : 0))) << what << " " << round;
	};

	for (size_t cut = 0; cut <= seedBlob.size(); cut++) {
		Bytes b(seedBlob.begin(), seedBlob.begin() + cut);
		runOne(b, nullptr, false, "blob cut", (int)cut);
		runOne(b, nullptr, true, "blob cut copy", (int)cut);
	}
	for (size_t cut = 0; cut <= sj.b.size(); cut++) {
		Bytes jcut(sj.b.begin(), sj.b.begin() + cut);
		runOne(seedBlob, &jcut, false, "journal cut", (int)cut);
	}
	for (int round = 0; round < 50000; round++) {
		// Fresh copies each round, so edits do not pile up on one another.
		Bytes blob = seedBlob, j = sj.b;
		// Of every three rounds, the first edits the blob, the second the journal and the third
		// both.
		if (round % 3 != 1)
			mutate(rng, blob);
		if (round % 3 != 0)
			mutate(rng, j);
		// Insertions can make an input outgrow the guarded buffer, so it is cut back to one page.
		if (blob.size() > gBlob.page)
			blob.resize(gBlob.page);
		if (j.size() > gJournal.page)
			j.resize(gJournal.page);
		runOne(blob, round % 5 ? &j : nullptr, round % 7 == 0, "mutant", round);
		// Stops at the first bad mutant; its round number is in the message.
		if (HasFailure())
			break;
	}
	// Both outcomes must be common, or the rounds would exercise only one of the two paths.
	EXPECT_GT(loaded, 100);
	EXPECT_GT(failed, 100);
}

} // namespace

// A long list of texts read twice with every entry a text (the texts are
// looked up some entries ahead of their turn): pooled texts, texts new to
// the pool, other case forms of pooled ones, a text with a NUL inside, empty
// slots and journal adds all end as the pool's own strings.
TEST_F(DataListTest, LongTextListsPoolEveryEntry)
{
	std::vector<std::string> names;
	Builder b;
	const int n = 400;
	b.u32(0).u32(n);
	for (int i = 0; i < n; i++) {
		// The process id sets these names apart from the constant texts used elsewhere.
		std::string s = "Pooled/Long_" + std::to_string(i) + "_" + std::to_string(GetCurrentProcessId());
		if (i % 5 == 0)
			allocAddString_dbg(s.c_str(), 0, 0, 0, __FILE__, __LINE__); // pooled before the read
		if (i % 5 == 1) {
			allocAddString_dbg(s.c_str(), 0, 0, 0, __FILE__, __LINE__);
			// The blob holds the upper-case form while the pool already has the mixed-case one, so
			// the entry must end as the string pooled first.
			for (char &c : s)
				c = (char)(c >= 'a' && c <= 'z' ? c - 32 : c); // another case form
		}
		if (i % 50 == 7) {
			b.u32(0); // an empty slot
			// An empty name marks an id whose lookup must give null.
			names.push_back("");
			continue;
		}
		if (i % 50 == 9) {
			// The size counts the text, its NUL, a 'z' and a last NUL. The pooled entry ends at
			// the first NUL, so its final size is two bytes less.
			b.u32((uint32_t)s.size() + 3).raw(s.c_str(), s.size() + 1).u8('z').u8(0); // a NUL inside
			names.push_back(s);
			continue;
		}
		b.entry(s.c_str());
		names.push_back(s);
	}
	// 440 / 32 + 1 is 14 words, enough for the 440 bits announced, so the journal's id 403 is
	// marked as a text too.
	uint32_t bits[(n + 40) / 32 + 1];
	memset(bits, 0xFF, sizeof(bits));
	Builder j;
	// Id 403 grows the list from 400 slots to 404 and leaves 400 to 402 free. Id 100 is live and
	// gets replaced.
	j.add(n + 3, "Pooled/Journal_Add").add(100, "Pooled/Journal_Replaced");
	// The added names are empty strings, which is what the three free ids expect.
	names.resize(n + 4);
	names[n + 3] = "Pooled/Journal_Add";
	names[100] = "Pooled/Journal_Replaced";
	// The second round reads texts that the first has already pooled, so it takes the path of
	// finding them where the first also had to add some.
	for (int round = 0; round < 2; round++) {
		DataList l;
		dataListInit(&l);
		DataListJournal jr = {(uint32_t)j.b.size(), j.b.data()};
		ASSERT_EQ(dataListReadWithJournal(&l, b.b.data(), (uint32_t)b.b.size(), bits, n + 40, &jr, 2), (int)b.b.size());
		ASSERT_EQ(checkConsistent(l, b.b.data(), b.b.size(), j.b.data(), j.b.size()), "");
		ASSERT_EQ(dataListGetNumEntries(&l), n + 4);
		for (int id = 0; id < n + 4; id++) {
			const char *got = (const char *)dataListLookup(&l, id, nullptr);
			if (names[id].empty()) {
				EXPECT_EQ(got, nullptr) << id;
				continue;
			}
			EXPECT_EQ(l.flags[id], (uint32_t)DLF_POOLED_STRING) << id;
			// Compares pointers, not texts: each entry has to be the pool's own string, including
			// the ones given in another case.
			EXPECT_EQ(got, allocAddString_dbg(names[id].c_str(), 0, 0, 0, __FILE__, __LINE__)) << round << " " << id;
			EXPECT_EQ(l.size_list[id], (uint32_t)strlen(got) + 1) << id;
		}
		dataListDestroy(&l);
	}
}
