// Name tables: the packet round trip, sending by name list, printing, reuse
// of emptied tables, and truncated or oversized packets.
#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "estring.h"
#include "hk_asserthook.h"
#include "memtrack.h"
#include "nametable.h"
#include "packet.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {
struct NameTableTest : testing::Test
{
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
};

std::string found(NameTable nt, const char *name)
{
	int size = -1;
	const char *data = (const char *)nameTableFind(nt, name, &size);
	return data ? std::string(data, (size_t)size) : "(none)";
}

// The names a sent packet carries, in order, up to the empty end.
std::vector<std::string> sentNames(Packet *pak)
{
	std::vector<std::string> names;
	for (;;) {
		const char *name = pktGetStringTemp(pak);
		if (!name[0] || pak->error_occurred)
			break;
		names.push_back(name);
		uint32_t size = pktGetBits(pak, 32);
		pktGetBytes(pak, (int)size, NULL);
	}
	return names;
}
} // namespace

TEST_F(NameTableTest, RoundTripThroughAPacket)
{
	NameTable nt = nameTableCreate(NULL);
	nameTableAdd(nt, "alpha", "one", 3);
	nameTableAdd(nt, "beta", "two\0bytes", 9);
	nameTableAdd(nt, "alpha", "uno!", 4); // replaces
	EXPECT_EQ(found(nt, "alpha"), "uno!");
	EXPECT_EQ(found(nt, "missing"), "(none)");

	Packet *pak = pktCreateTemp(NULL);
	nameTableSend(nt, pak, NULL);
	// Each entry: name, NUL, 4 size bytes, data; then the empty name.
	EXPECT_EQ(pktGetSize(pak), (6 + 4 + 4) + (5 + 4 + 9) + 1);
	NameTable back = nameTableCreate(pak);
	ASSERT_NE(back, nullptr);
	EXPECT_FALSE(pak->error_occurred);
	EXPECT_TRUE(pktEnd(pak));
	EXPECT_EQ(found(back, "alpha"), "uno!");
	EXPECT_EQ(found(back, "beta"), std::string("two\0bytes", 9));
	EXPECT_EQ(stashGetCount(back), 2u);

	char *text = NULL;
	nameTablePrint(back, &text);
	std::string printed = text;
	EXPECT_NE(printed.find("alpha (4 bytes)\n"), std::string::npos);
	EXPECT_NE(printed.find("beta (9 bytes)\n"), std::string::npos);
	EXPECT_EQ(printed.size(), strlen("alpha (4 bytes)\nbeta (9 bytes)\n"));
	estrDestroy(&text);

	pktFree(&pak);
	EXPECT_EQ(pak, nullptr);
	nameTableDestroy(back);
	nameTableDestroy(nt);
}

TEST_F(NameTableTest, SendsTheListedNamesAndRestoresTheList)
{
	NameTable nt = nameTableCreate(NULL);
	nameTableAdd(nt, "a", "1", 1);
	nameTableAdd(nt, "b", "22", 2);
	nameTableAdd(nt, "c", "333", 3);
	char list[] = "   b  nothere   a   ";
	Packet *pak = pktCreateTemp(NULL);
	nameTableSend(nt, pak, list);
	EXPECT_STREQ(list, "   b  nothere   a   ");
	EXPECT_EQ(sentNames(pak), (std::vector<std::string>{"b", "a"}));
	EXPECT_TRUE(pktEnd(pak));
	pktFree(&pak);

	char empty[] = "   ";
	pak = pktCreateTemp(NULL);
	nameTableSend(nt, pak, empty);
	EXPECT_EQ(pktGetSize(pak), 1); // the end alone
	pktFree(&pak);
	nameTableDestroy(nt);
}

// A value of no bytes could be sent but never read back: it is refused here.
TEST_F(NameTableTest, EmptyValuesAreRefusedAtTheSource)
{
	HkAssertRecorder rec;
	NameTable nt = nameTableCreate(NULL);
	nameTableAdd(nt, "x", "data", 4);
	nameTableAdd(nt, "x", "", 0);
	nameTableAdd(nt, "y", "", 0);
	EXPECT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.last().expr, "size > 0");
	EXPECT_EQ(found(nt, "x"), "data");
	EXPECT_EQ(found(nt, "y"), "(none)");
	Packet *pak = pktCreateTemp(NULL);
	nameTableSend(nt, pak, NULL);
	NameTable back = nameTableCreate(pak);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(found(back, "x"), "data");
	pktFree(&pak);
	nameTableDestroy(back);
	nameTableDestroy(nt);
}

TEST_F(NameTableTest, DestroyedTablesAreReusedEmpty)
{
	NameTable nt = nameTableCreate(NULL);
	nameTableAdd(nt, "x", "data", 4);
	nameTableDestroy(nt);
	NameTable again = nameTableCreate(NULL);
	EXPECT_EQ(again, nt);
	EXPECT_EQ(stashGetCount(again), 0u);
	EXPECT_EQ(found(again, "x"), "(none)");
	nameTableDestroy(again);
}

// Malformed packets from a peer: no assertion, the error flag, null, and
// the table goes back to the pool.
TEST_F(NameTableTest, TruncatedOrOversizedPacketsGiveNull)
{
	struct Case {
		const char *what;
		std::vector<uint8_t> bytes;
	};
	// clang-format off
	const Case cases[] = {
		{"empty packet", {}},
		{"name without NUL", {'a', 'b'}},
		{"no size", {'a', 0}},
		{"cut size", {'a', 0, 3, 0}},
		{"size 0", {'a', 0, 0, 0, 0, 0, 0}},
		{"size beyond the bytes", {'a', 0, 5, 0, 0, 0, 'x', 'y', 0}},
		{"size 0xFFFFFFFF", {'a', 0, 0xFF, 0xFF, 0xFF, 0xFF, 'x', 0}},
		{"size 0x80000000", {'a', 0, 0, 0, 0, 0x80, 'x', 0}},
		{"no end after a good entry", {'a', 0, 1, 0, 0, 0, 'x'}},
		{"bad second entry", {'a', 0, 1, 0, 0, 0, 'x', 'b', 0, 9, 0, 0, 0, 'y', 0}},
	};
	// clang-format on
	HkAssertRecorder rec;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> bytes = c.bytes;
		Packet *pak = pktCreateWithData(bytes.empty() ? NULL : bytes.data(), (int)bytes.size());
		EXPECT_EQ(nameTableCreate(pak), nullptr);
		EXPECT_TRUE(pak->error_occurred);
		EXPECT_LE(pak->idx, pak->size);
		pktFree(&pak);
	}
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);

	// A good packet still reads after the failures (a reused, empty table).
	uint8_t good[] = {'k', 0, 2, 0, 0, 0, 'v', 'w', 0};
	Packet *pak = pktCreateWithData(good, sizeof(good));
	NameTable nt = nameTableCreate(pak);
	ASSERT_NE(nt, nullptr);
	EXPECT_EQ(stashGetCount(nt), 1u);
	EXPECT_EQ(found(nt, "k"), "vw");
	pktFree(&pak);
	nameTableDestroy(nt);
}
