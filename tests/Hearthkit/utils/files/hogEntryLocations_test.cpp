// Location records of an archive's entries: which entries are listed, and
// that each record's offset and sizes find the entry's stored bytes in the
// archive file.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_noise.h"
#include "hk_readall.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <windows.h>
#include <zlib.h>

#include <map>
#include <string>

#include "MasterDiskLayout_h_ast.h"
#include "earray.h"
#include "hogEntryLocations.h"
#include "hogg.h"
#include "textparser.h"

// Builds small archives in a temporary folder, lists their entries with hogFileListEntryLocations,
// and checks the records against the raw bytes of the archive file. The fixture owns the folder
// and the record list, and TearDown releases both after each test. The global environment has to
// run before the first record is created.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

// The records are struct-parser records: the tables need their start-up fix-ups.
struct Env : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
// Registered during static initialization, so before the tests run; googletest takes ownership of
// the Env and deletes it.
testing::Environment *const sEnv = testing::AddGlobalTestEnvironment(new Env);

HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_hogloc_logs_");

struct HogEntryLocationsTest : testing::Test {
	std::string dir;
	MasterDiskFileLocation **list = nullptr;
	void SetUp() override { dir = hkTestFolder("hk_hogloc_"); }
	void TearDown() override
	{
		// This also destroys a record a test pushed itself, so tests must not destroy anything
		// they leave in the list.
		for (int i = 0; i < eaSize(&list); i++)
			StructDestroy(parse_MasterDiskFileLocation, list[i]);
		eaDestroy(&list);
		hkClearFolder(dir);
		// RemoveDirectoryA only removes an empty folder, hence the clearing first.
		RemoveDirectoryA(dir.c_str());
	}
	// The archive with these entries, written and closed.
	std::string make(const std::map<std::string, std::string> &entries)
	{
		std::string path = dir + "a.hogg";
		int code = -1;
		HogFile *h = hogFileReadEx(path.c_str(), NULL, 1, &code, 0, 1024);
		EXPECT_NE(h, nullptr);
		for (const auto &e : entries)
			EXPECT_EQ(hogFileModifyUpdateNamedSync(h, e.first.c_str(), hkDupBytes(e.second), (uint32_t)e.second.size(), 5, NULL), 0);
		// The destroy waits for queued changes, so callers can read the complete file from disk.
		hogFileDestroy(h, 1);
		return path;
	}
};

} // namespace

TEST_F(HogEntryLocationsTest, EachNamedEntryIsFoundWhereItsRecordSays)
{
	// Noise stays uncompressed while the 4000 repeated bytes below pack well, which covers both
	// ways of storing an entry.
	const std::string plain = hkNoise(700, 3);
	std::string repeated;
	for (int i = 0; i < 200; i++)
		repeated += "the same line again\n";
	const std::map<std::string, std::string> entries = {
		{"dir/sub/packed.txt", repeated}, {"top.bin", plain}, {"2_9.Version", "9"}};
	const std::string path = make(entries);
	const std::string file = hkReadWholeFile(path.c_str());
	// Nonzero, to show that it is added: an entry at file position 5000 must be recorded at 9096.
	const uint64_t base = 4096;

	// A record already in the list stays first.
	MasterDiskFileLocation *kept = (MasterDiskFileLocation *)StructCreate(parse_MasterDiskFileLocation);
	eaPush(&list, kept);
	ASSERT_EQ(hogFileListEntryLocations(path.c_str(), base, 7, &list), 2); // not "?DataList" nor "2_9.Version"
	ASSERT_EQ(eaSize(&list), 3);
	EXPECT_EQ(list[0], kept);

	std::map<std::string, MasterDiskFileLocation *> byPath;
	// Starts behind the kept record; keying by path leaves the order of the new records open.
	for (int i = 1; i < 3; i++)
		byPath[list[i]->path] = list[i];
	struct Row {
		const char *name, *folder;
		bool packed;
	} rows[] = {{"dir/sub/packed.txt", "/dir/sub", true}, {"top.bin", "", false}};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		// A path without a record yields a null pointer here, which the next check catches.
		MasterDiskFileLocation *loc = byPath[path + "/" + r.name];
		ASSERT_NE(loc, nullptr);
		const std::string &want = entries.at(r.name);
		EXPECT_STRCASEEQ(loc->node.name, (path + r.folder).c_str()); // pooled: the first case seen
		EXPECT_EQ(loc->pig_index, 7);
		EXPECT_EQ(loc->node.size, (int32_t)want.size());
		EXPECT_EQ(loc->next_index, -1);
		EXPECT_EQ(loc->prev_index, -1);
		EXPECT_EQ(loc->contents_index, -1);
		EXPECT_EQ(loc->contents_tail_index, -1);
		EXPECT_EQ(loc->parent_index, -1);
		ASSERT_GE(loc->offset, (int64_t)base);
		// Checked before substr, which would throw on a start past the end and silently shorten a
		// range that runs over it.
		ASSERT_LE((uint64_t)(loc->offset - base) + (uint64_t)loc->packed_size, file.size());
		const std::string stored = file.substr((size_t)(loc->offset - base), (size_t)loc->packed_size);
		if (!r.packed) {
			EXPECT_EQ(stored, want);
			continue;
		}
		EXPECT_LT(loc->packed_size, loc->node.size);
		std::string inflated(want.size(), '\0');
		// In: the room in the buffer; out: the bytes actually inflated.
		uLongf n = (uLongf)inflated.size();
		ASSERT_EQ(uncompress((Bytef *)&inflated[0], &n, (const Bytef *)stored.data(), (uLong)stored.size()), Z_OK);
		EXPECT_EQ(n, (uLongf)want.size());
		EXPECT_EQ(inflated, want);
	}
}

TEST_F(HogEntryLocationsTest, AMissingArchiveGivesNoRecordsAndIsNotCreated)
{
	const std::string path = dir + "none.hogg";
	EXPECT_EQ(hogFileListEntryLocations(path.c_str(), 0, 1, &list), 0);
	EXPECT_EQ(eaSize(&list), 0);
	// A count of 0 alone would not reveal an empty archive left on disk.
	EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(HogEntryLocationsTest, AnOffsetPastTheSignedRangeIsAssertedAndLeftOut)
{
	const std::string path = make({{"a.txt", "abc"}});
	HkAssertRecorder rec;
	// With this base an entry offset of 2 already gives 2^63, one more than int64_t can hold.
	EXPECT_EQ(hogFileListEntryLocations(path.c_str(), ((uint64_t)1 << 63) - 2, 1, &list), 0);
	EXPECT_TRUE(rec.raised("base_offset + offset < 2^63"));
	EXPECT_EQ(eaSize(&list), 0);
}
