// File serving: the path form and its checks, the fileSystem domain over
// its roots (no way out of them), registered domains, one-piece replies,
// chunked transfers under credit, CANCEL, the idle drop and the off state.
#include "hk_test.h"

#include <string>
#include <vector>

#include "GenericFileServing.h"
#include "estring.h"
#include "hk_autoruns.h"
#include "hk_tempfiles.h"
#include "memtrack.h"
#include "structdefines.h"

namespace {

// One call of onReply as the tests see it. Requests and ticks append these records to gReplies, so
// an index there is the order in which the server answered.
struct Reply {
	uint32_t id;
	std::string error; // empty: no error
	uint64_t total, offset, length;
	std::string bytes;
};
// Kept at namespace level because the callback has no user pointer to carry a test's own list.
// SetUp empties it, so indexes start at 0 in each test.
std::vector<Reply> gReplies;

void onReply(uint32_t id, const char *error, uint64_t total, uint64_t offset, uint64_t length, void *bytes)
{
	Reply r{id, error ? error : "", total, offset, length, ""};
	// The callback owns the buffer it is given: it copies length bytes, since file data has no
	// terminator, and then frees it. Without a buffer, r.bytes stays empty.
	if (bytes) {
		r.bytes.assign((const char *)bytes, (size_t)length);
		hkFree(bytes);
	}
	gReplies.push_back(r);
}

// The clock the server reads through testNow. Tests move it by hand, so the idle limit is reached
// without waiting.
uint32_t gNow = 1000;
uint32_t testNow(void) { return gNow; }

struct FileServing : testing::Test {
	std::string root;
	void SetUp() override
	{
		// The server's state outlives a test, so it is reset first. The clock, the application
		// type and the roots are then in place before Begin turns serving on.
		GenericFileServing_ResetForTest();
		GenericFileServing_SetClockForTest(testNow);
		// Request paths are matched against this type: "ObjectDB/..." is accepted and
		// "GameServer/..." is refused.
		SetAppGlobalType(GLOBALTYPE_OBJECTDB);
		gReplies.clear();
		gNow = 1000;
		root = hkTestFolder("gfs");
		CreateDirectoryA((root + "logs").c_str(), NULL);
		GenericFileServing_AddRoot((root + "empty").c_str()); // a root without the file comes first
		// The folder name ends in a separator, as root + "logs" relies on. It is cut off here, so
		// this root is registered without one; OffUntilBegun registers it with one.
		GenericFileServing_AddRoot(root.substr(0, root.size() - 1).c_str());
		// Zeros select the defaults. The tests below depend on them: pieces of at most 4096 bytes,
		// and a drop once more than 60 clock units pass without activity.
		GenericFileServing_Begin(0, 0);
	}
	void TearDown() override
	{
		GenericFileServing_ResetForTest();
		GenericFileServing_SetClockForTest(nullptr);
		SetAppGlobalType(GLOBALTYPE_NONE);
	}
	// Credit is the number of bytes the server may send before a PUMP grants more. A refusal or a
	// small file is answered inside this call; a larger file only opens a transfer that Tick
	// advances.
	void begin(const char *path, uint32_t id, uint64_t credit)
	{
		GenericFileServing_HandleRequest(path, id, FILESERVING_BEGIN, credit, onReply);
	}
};

TEST(FileServingPath, TableOfPaths)
{
	// Rows that expect a refusal stop after ok, which leaves their other members zero; they are
	// not compared. The two long ids sit on the edge of 32 bits: 4294967295 is the largest that
	// fits and 4294967296 is refused.
	struct Case {
		const char *path;
		bool ok;
		GlobalType type;
		uint32_t id;
		const char *domain, *file;
	} cases[] = {
		{"ObjectDB/0/fileSystem/logs/a.txt", true, GLOBALTYPE_OBJECTDB, 0, "fileSystem", "logs/a.txt"},
		{"//ObjectDB//0/fileSystem///logs//a.txt//", true, GLOBALTYPE_OBJECTDB, 0, "fileSystem", "logs/a.txt"},
		{"objectdb/42/FILESYSTEM/a", true, GLOBALTYPE_OBJECTDB, 42, "FILESYSTEM", "a"},
		{"ObjectDB/4294967295/d/a", true, GLOBALTYPE_OBJECTDB, 4294967295u, "d", "a"},
		{"ObjectDB/0/fileSystem", false},
		{"ObjectDB/0//fileSystem/", false},
		{"NoSuchType/0/fileSystem/a", false},
		{"ObjectDB/x1/fileSystem/a", false},
		{"ObjectDB/-1/fileSystem/a", false},
		{"ObjectDB/4294967296/fileSystem/a", false},
		{"", false},
	};
	for (const Case &c : cases) {
		GlobalType type = GLOBALTYPE_NONE;
		// Starts at a value no row expects, so a row with id 0 passes only if the parser really
		// wrote the id.
		uint32_t id = 7;
		char *domain = NULL, *file = NULL;
		bool ok = fileServingParsePath(c.path, &type, &id, &domain, &file);
		EXPECT_EQ(ok, c.ok) << c.path;
		if (ok && c.ok) {
			EXPECT_EQ(type, c.type) << c.path;
			EXPECT_EQ(id, c.id) << c.path;
			EXPECT_STREQ(domain, c.domain) << c.path;
			EXPECT_STREQ(file, c.file) << c.path;
		}
		// Done for refused paths too, so that nothing the parser allocated before giving up is
		// carried into the next row.
		estrDestroy(&domain);
		estrDestroy(&file);
	}
}

TEST_F(FileServing, RefusalsCarryTheirTexts)
{
	ASSERT_TRUE(hkWriteBytes(root + "logs/a.txt", "hello"));
	// The file outside the root really exists. The refusal therefore has to come from the path
	// check and not from a failed lookup.
	ASSERT_TRUE(hkWriteBytes(root + "../gfs_outside.txt", "secret"));
	// The expected texts show the order of the checks: syntax, server type, server id, domain,
	// then the file. The server calls itself ObjectDB[1], so id 5 is another server, while id 0 is
	// accepted here.
	struct Case {
		const char *path;
		const char *error;
	} cases[] = {
		{"ObjectDB/0/fileSystem", "Bad filename syntax: ObjectDB/0/fileSystem"},
		{"GameServer/0/fileSystem/logs/a.txt", "Server of type ObjectDB received file request for server type GameServer"},
		{"ObjectDB/5/fileSystem/logs/a.txt", "Server ObjectDB[1] received file request for server ObjectDB[5]"},
		{"ObjectDB/0/nope/a.txt", "Unknown file serving domain nope"},
		{"ObjectDB/0/fileSystem/logs/b.txt", "File logs/b.txt not found"},
		{"ObjectDB/0/fileSystem/../gfs_outside.txt", "File path ../gfs_outside.txt leaves the served directories"},
		{"ObjectDB/0/fileSystem/logs/..\\..\\gfs_outside.txt", "File path logs/..\\..\\gfs_outside.txt leaves the served directories"},
		{"ObjectDB/0/fileSystem/C:/x.txt", "File path C:/x.txt leaves the served directories"},
	};
	uint32_t id = 1;
	for (const Case &c : cases) {
		// Emptied for each row, so that the size of 1 and index 0 refer to this request alone.
		gReplies.clear();
		begin(c.path, id, 4096);
		ASSERT_EQ(gReplies.size(), 1u) << c.path;
		EXPECT_EQ(gReplies[0].id, id) << c.path;
		EXPECT_EQ(gReplies[0].error, c.error) << c.path;
		// One sum stands for three checks: a refusal reports no total, offset or length.
		EXPECT_EQ(gReplies[0].total + gReplies[0].offset + gReplies[0].length, 0u) << c.path;
		EXPECT_TRUE(gReplies[0].bytes.empty());
		id++;
	}
	// No refused request may leave a transfer open behind it.
	EXPECT_EQ(GenericFileServing_NumTransfers(), 0);
	// This file lies beside the test folder, not in it, so the test removes it itself.
	DeleteFileA((root + "../gfs_outside.txt").c_str());
}

TEST_F(FileServing, SmallFilesInOnePiece)
{
	ASSERT_TRUE(hkWriteBytes(root + "logs/a.txt", "hello"));
	ASSERT_TRUE(hkWriteBytes(root + "logs/empty.txt", ""));
	// Exactly 4096 bytes, the largest size that still goes out in one piece. One byte more needs a
	// transfer, as the 4097-byte test shows.
	ASSERT_TRUE(hkWriteBytes(root + "logs/full.bin", std::string(4096, 'x')));
	// Id 1 names the server itself, the domain matches without regard to case, and the outer
	// slashes are ignored.
	begin("/ObjectDB/1/FileSystem/logs/a.txt/", 9, 4096);
	// An empty file needs no credit: it is answered at once with a total and a length of 0.
	begin("ObjectDB/0/fileSystem/logs/empty.txt", 10, 0);
	begin("ObjectDB/0/fileSystem/logs/full.bin", 11, 4096);
	// All three replies are there although Tick was never called.
	ASSERT_EQ(gReplies.size(), 3u);
	EXPECT_EQ(gReplies[0].error, "");
	EXPECT_EQ(gReplies[0].bytes, "hello");
	EXPECT_EQ(gReplies[0].total, 5u);
	EXPECT_EQ(gReplies[0].length, 5u);
	EXPECT_EQ(gReplies[1].total, 0u);
	EXPECT_EQ(gReplies[1].length, 0u);
	EXPECT_EQ(gReplies[1].error, "");
	EXPECT_EQ(gReplies[2].length, 4096u);
	EXPECT_EQ(GenericFileServing_NumTransfers(), 0);
}

TEST_F(FileServing, LargeFileInChunksUnderCredit)
{
	std::string data;
	// Cycling letters show a piece read from the wrong place: the one at offset 1000 must start
	// with 'm' (1000 % 26 = 12), not with 'a'.
	for (int i = 0; i < 9000; i++)
		data += (char)('a' + i % 26);
	ASSERT_TRUE(hkWriteBytes(root + "big.bin", data));
	// 9000 bytes exceed one piece, so this call sends nothing and leaves an open transfer.
	begin("ObjectDB/0/fileSystem/big.bin", 3, 1000);
	EXPECT_TRUE(gReplies.empty());
	EXPECT_EQ(GenericFileServing_NumTransfers(), 1);
	// The piece is the smallest of chunk size, credit and bytes left: min(4096, 1000, 9000) =
	// 1000. That uses up the credit, so the second tick sends nothing.
	GenericFileServing_Tick();
	GenericFileServing_Tick(); // credit spent: waits
	ASSERT_EQ(gReplies.size(), 1u);
	EXPECT_EQ(gReplies[0].offset, 0u);
	EXPECT_EQ(gReplies[0].length, 1000u);
	EXPECT_EQ(gReplies[0].total, 9000u);
	// A PUMP finds its transfer by id, so the path may be empty. The new credit covers the 8000
	// bytes left, and the chunk size splits them into 4096 and 3904.
	GenericFileServing_HandleRequest("", 3, FILESERVING_PUMP, 100000, onReply);
	for (int i = 0; i < 10; i++)
		GenericFileServing_Tick();
	ASSERT_EQ(gReplies.size(), 3u) << "4096, then 3904, after the first 1000";
	EXPECT_EQ(gReplies[1].offset, 1000u);
	EXPECT_EQ(gReplies[1].length, 4096u);
	EXPECT_EQ(gReplies[2].offset, 5096u);
	EXPECT_EQ(gReplies[2].length, 3904u);
	std::string got;
	for (const Reply &r : gReplies) {
		EXPECT_EQ(r.error, "");
		got += r.bytes;
	}
	EXPECT_EQ(got, data);
	EXPECT_EQ(GenericFileServing_NumTransfers(), 0);
	// Finished: a later PUMP finds nothing.
	GenericFileServing_HandleRequest("", 3, FILESERVING_PUMP, 1, onReply);
	// The id is forgotten once the last byte is sent, so the PUMP gets its error reply at once,
	// without a tick.
	EXPECT_EQ(gReplies.back().error, "File serving request corrupted or timed out");
}

TEST_F(FileServing, OneByteOverTheChunkTakesTwoTicks)
{
	ASSERT_TRUE(hkWriteBytes(root + "f.bin", std::string(4097, 'q')));
	// The credit equals the first piece, so the last of the 4097 bytes has to wait for the PUMP of
	// 1 below.
	begin("ObjectDB/0/fileSystem/f.bin", 4, 4096);
	begin("ObjectDB/0/fileSystem/f.bin", 5, 0); // waits for credit
	GenericFileServing_Tick();
	GenericFileServing_Tick();
	// Transfer 5 has no credit and stays silent, and it does not hold up transfer 4, which reads
	// the same file.
	ASSERT_EQ(gReplies.size(), 1u);
	EXPECT_EQ(gReplies[0].id, 4u);
	EXPECT_EQ(gReplies[0].length, 4096u);
	GenericFileServing_HandleRequest("", 4, FILESERVING_PUMP, 1, onReply);
	GenericFileServing_Tick();
	ASSERT_EQ(gReplies.size(), 2u);
	EXPECT_EQ(gReplies[1].offset, 4096u);
	EXPECT_EQ(gReplies[1].length, 1u);
	EXPECT_EQ(GenericFileServing_NumTransfers(), 1) << "transfer 5 still waits";
	// CANCEL closes the transfer without a reply, which is why the count of replies stays at 2.
	GenericFileServing_HandleRequest("", 5, FILESERVING_CANCEL, 0, onReply);
	GenericFileServing_HandleRequest("", 77, FILESERVING_CANCEL, 0, onReply); // unknown: ignored
	EXPECT_EQ(GenericFileServing_NumTransfers(), 0);
	EXPECT_EQ(gReplies.size(), 2u);
}

TEST_F(FileServing, IdleTransfersAreDroppedSilently)
{
	ASSERT_TRUE(hkWriteBytes(root + "f.bin", std::string(10000, 'z')));
	begin("ObjectDB/0/fileSystem/f.bin", 6, 0);
	// The clock goes 1000, 1060, 1120, 1181. The first tick comes exactly 60 after BEGIN, so the
	// transfer survives; the PUMP at 1060 lets it live on to 1120.
	gNow += 60;
	GenericFileServing_Tick();
	EXPECT_EQ(GenericFileServing_NumTransfers(), 1) << "exactly the timeout is not over it";
	GenericFileServing_HandleRequest("", 6, FILESERVING_PUMP, 4096, onReply); // renews activity
	gNow += 60;
	GenericFileServing_Tick();
	ASSERT_EQ(gReplies.size(), 1u);
	// 1181 is 61 past the last piece sent and 121 past the last PUMP, so the transfer is over the
	// limit.
	gNow += 61; // no grant since: dropped even though credit was granted
	GenericFileServing_Tick();
	EXPECT_EQ(GenericFileServing_NumTransfers(), 0);
	EXPECT_EQ(gReplies.size(), 1u);
	// The drop itself sends nothing. The client learns of it only when its next PUMP finds no
	// transfer.
	GenericFileServing_HandleRequest("", 6, FILESERVING_PUMP, 4096, onReply);
	ASSERT_EQ(gReplies.size(), 2u);
	EXPECT_EQ(gReplies[1].error, "File serving request corrupted or timed out");
}

// Set by the test before its first request, because resolveNotes hands this path out for ordinary
// names.
std::string gNotePath;

// A domain resolver turns the file part of a request into a path on disk. It refuses by returning
// NULL, with or without a text in errorOut, and each outcome has its own name here.
const char *resolveNotes(const char *filePath, char **errorOut)
{
	// Static, because the returned pointer must still be valid after the function ends. The next
	// successful call overwrites it.
	static std::string local;
	if (std::string(filePath) == "missing") {
		estrCopy2(errorOut, "no such note");
		return NULL;
	}
	if (std::string(filePath) == "silent")
		return NULL;
	// For "gone" the resolver succeeds but names a path that does not exist, so the error comes
	// from opening the file and not from the resolver.
	local = std::string(filePath) == "gone" ? "Z:/no/such/dir/x" : gNotePath;
	return local.c_str();
}

TEST_F(FileServing, RegisteredDomains)
{
	ASSERT_TRUE(hkWriteBytes(root + "note.txt", "n1"));
	gNotePath = root + "note.txt";
	GenericFileServing_RegisterDomain("Notes", resolveNotes);
	begin("ObjectDB/0/notes/any", 1, 100);
	begin("ObjectDB/0/NOTES/missing", 2, 100);
	begin("ObjectDB/0/notes/silent", 3, 100);
	begin("ObjectDB/0/notes/gone", 4, 100);
	ASSERT_EQ(gReplies.size(), 4u);
	EXPECT_EQ(gReplies[0].bytes, "n1");
	EXPECT_EQ(gReplies[1].error, "no such note");
	// A resolver that returns NULL and sets no text still produces an error reply, with this fixed
	// wording.
	EXPECT_EQ(gReplies[2].error, "UNKNOWN DOMAIN ERROR");
	EXPECT_EQ(gReplies[3].error, "can't open Z:/no/such/dir/x");
}

TEST_F(FileServing, OffUntilBegun)
{
	// Undoes the fixture's Begin. A root is added again afterwards, so the missing Begin is what
	// the refusal is about.
	GenericFileServing_ResetForTest();
	ASSERT_TRUE(hkWriteBytes(root + "logs/a.txt", "hello"));
	GenericFileServing_AddRoot(root.c_str());
	begin("ObjectDB/0/fileSystem/logs/a.txt", 1, 4096);
	// While serving is off, even a PUMP for an unknown id gets the "not running" text and not the
	// one for a lost transfer.
	GenericFileServing_HandleRequest("", 1, FILESERVING_PUMP, 1, onReply);
	ASSERT_EQ(gReplies.size(), 2u);
	EXPECT_EQ(gReplies[0].error, "File serving is not running on this server");
	EXPECT_EQ(gReplies[1].error, "File serving is not running on this server");
}

TEST_F(FileServing, ChunkSizeAndTimeoutSettings)
{
	// A second Begin replaces the default settings with a chunk of 10 and a timeout of 5; the
	// roots added in SetUp go on serving.
	GenericFileServing_Begin(10, 5);
	ASSERT_TRUE(hkWriteBytes(root + "f.bin", std::string(25, 'k')));
	begin("ObjectDB/0/fileSystem/f.bin", 8, 1000);
	// 25 bytes leave as 10, 10 and 5. The two extra ticks show that nothing follows the last
	// piece.
	for (int i = 0; i < 5; i++)
		GenericFileServing_Tick();
	ASSERT_EQ(gReplies.size(), 3u);
	EXPECT_EQ(gReplies[2].length, 5u);
	begin("ObjectDB/0/fileSystem/f.bin", 9, 0);
	// 6 is one over the timeout of 5, so the waiting transfer goes on the next tick.
	gNow += 6;
	GenericFileServing_Tick();
	EXPECT_EQ(GenericFileServing_NumTransfers(), 0);
}

TEST(FileServingCommands, EnumRegisteredAtStartUp)
{
	// Runs without the fixture: the table is found by name with no file serving call before it.
	StaticDefine *table = FindNamedStaticDefine("enumFileServingCommand");
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(StaticDefineIntGetInt(table, "BEGIN"), 0);
	EXPECT_EQ(StaticDefineIntGetInt(table, "PUMP"), 1);
	EXPECT_EQ(StaticDefineIntGetInt(table, "CANCEL"), 2);
}

TEST_F(FileServing, ShortReadFailsTheTransfer)
{
	const std::string path = root + "shrinks.bin";
	ASSERT_TRUE(hkWriteBytes(path, std::string(10000, 's')));
	begin("ObjectDB/0/fileSystem/shrinks.bin", 12, 100000);
	// Sends the first 4096 of 10000 bytes and leaves plenty of credit, so the next tick must read
	// from offset 4096.
	GenericFileServing_Tick();
	ASSERT_EQ(gReplies.size(), 1u);
	// The file shrinks under the transfer: the next piece comes up short.
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
		OPEN_EXISTING, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		GTEST_SKIP() << "the open file cannot be shortened here";
	// SetEndOfFile cuts at the file pointer. At 5000 bytes only 904 remain past offset 4096 where
	// a full piece is wanted, so the read falls short.
	SetFilePointer(h, 5000, NULL, FILE_BEGIN);
	ASSERT_TRUE(SetEndOfFile(h));
	CloseHandle(h);
	GenericFileServing_Tick();
	ASSERT_EQ(gReplies.size(), 2u);
	// rfind with position 0 succeeds only at the start of the text, so this is a test of the
	// prefix.
	EXPECT_EQ(gReplies[1].error.rfind("Error reading from file: ", 0), 0u) << gReplies[1].error;
	EXPECT_NE(gReplies[1].error.find("shrinks.bin"), std::string::npos) << gReplies[1].error;
	EXPECT_TRUE(gReplies[1].bytes.empty());
	// A failed read ends the transfer as well as reporting the error.
	EXPECT_EQ(GenericFileServing_NumTransfers(), 0);
}

} // namespace
