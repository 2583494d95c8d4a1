// RPC persistence in a temporary folder: the alternating highest-id files
// and what a damaged one reads as, response files of 4096 ids, every value
// form read back, damaged response lines, the purges of old sessions and
// old files, and the wrapped forms.
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_tempfiles.h"
#include "VeldaneRPC.h"
#include "VeldaneRPCPersist.h"
#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "structmemory.h"
#include "textparser.h"

#include "VeldaneRPCPersist_h_ast.h"
#include "VeldaneRPC_h_ast.h"

// Writes highest ids and responses below one temporary folder, then checks them through the
// reading functions or by looking for the files themselves. StartUp prepares the library and sets
// that folder before the first test, and the tests share it through gRoot. They keep apart by
// using different link names or folders. A persister is destroyed before its data is read back,
// and damaged files are written by hand to get contents that the persisters would not produce. The
// last two tests leave the disk and check how wrapped requests and reader records own their
// memory.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

std::string gRoot;

// GoogleTest calls this SetUp before the first test, which is after static initialisation; gRoot
// is empty until then.
struct StartUp : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		VeldaneRPC_SetName("Persist Test!");
		gRoot = hkMakeTempRoot("rpcpersist", "data");
		// The string is a global, so the text behind this pointer stays alive throughout the
		// tests.
		VeldaneRPCPersist_SetDataDirForTests(gRoot.c_str());
	}
};
// GoogleTest owns the environment once it is added, so it must not be deleted here. The variable
// exists to have the registration run during static initialisation.
testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

// Rebuilds the folder of one session, for example ".../77/" for session 77. It ends in a slash so
// that file names can be appended directly, and it must follow the layout the persisters use.
std::string sessionDir(const char *link, unsigned session)
{
	return std::string(VeldaneRPCPersist_GetManagerDir(link)) + "/" + std::to_string(session) + "/";
}

void writeFile(const std::string &path, const std::string &text)
{
	// CREATE_ALWAYS empties an existing file, so a short text leaves nothing of a longer one from
	// the previous case.
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
	DWORD n = 0;
	WriteFile(h, text.data(), (DWORD)text.size(), &n, NULL);
	CloseHandle(h);
}

// True for folders as well as files; the purge test uses it for both.
bool exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The request is needed just to create the response and is destroyed at once. The caller owns the
// response and has to destroy it.
VeldaneRPCResponse *newResponse()
{
	VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("persisted", nullptr);
	VeldaneRPCResponse *response = VeldaneRPC_CreateResponseForRequest(request);
	VeldaneRPCRequest_Destroy(request);
	return response;
}

} // namespace

TEST(VeldaneRPCPersist, PathsAreUnderTheEscapedNames)
{
	std::string dir = VeldaneRPCPersist_GetManagerDir("a->b");
	// rfind with position 0 can match only at the start, which makes this a prefix test.
	EXPECT_EQ(dir.rfind(gRoot + "/VeldaneRPCPersist/", 0), 0u) << dir;
	// ">" is not allowed in Windows file names, so a link name like this one cannot be used as a
	// folder name unchanged.
	EXPECT_EQ(dir.find("->"), std::string::npos) << dir;
	EXPECT_EQ(dir.find("Persist Test!"), std::string::npos) << dir;
}

TEST(VeldaneRPCPersist, HighestIdsAlternateAndADamagedFileReadsAsZero)
{
	EXPECT_EQ(VeldaneRPCPersist_ReadHighestID("ids", 5, "Rec"), 0); // nothing yet
	VeldaneRPCIDPersister *p = VeldaneRPCPersist_CreateIDPersister("ids", 5, "Rec");
	ASSERT_TRUE(p);
	VeldaneRPCPersist_Flush(p, 7);
	VeldaneRPCPersist_Flush(p, 123456789012LL);
	VeldaneRPCPersist_Flush(p, 9); // back to the .0 file, which held 7
	VeldaneRPCPersist_DestroyIDPersister(p);
	// The larger of the two files counts, not the one written last: .0 now holds 9 and .1 still
	// holds 123456789012. That value also needs more than 32 bits.
	EXPECT_EQ(VeldaneRPCPersist_ReadHighestID("ids", 5, "Rec"), 123456789012LL);

	std::string base = sessionDir("ids", 6) + "ID_Rec.";
	// No persister is created for session 6, so its folder is made by hand. The manager folder
	// above it exists because the persister for session 5 was created first.
	CreateDirectoryA(sessionDir("ids", 6).c_str(), NULL);
	// A file holds its id twice, and it counts only if both copies agree: "8 9" and the lone "4"
	// read as 0, leaving the other file to decide. Two blanks between the copies are accepted, and
	// so is the trailing x in "5 5x".
	struct Case {
		const char *zero, *one;
		int64_t want;
	} const cases[] = {
		{"7 7", "8 9", 7},
		{"7 7", "12 12", 12},
		{"3  3", "x", 3},
		{" 3 3", "", 0}, // the first part is empty
		{"4", "", 0},
		{"-2 -2", "5 5x", 5},
	};
	for (const Case &c : cases) {
		writeFile(base + "0", c.zero);
		writeFile(base + "1", c.one);
		EXPECT_EQ(VeldaneRPCPersist_ReadHighestID("ids", 6, "Rec"), c.want) << c.zero << " / " << c.one;
	}
}

TEST(VeldaneRPCPersist, ResponsesGoToFilesOf4096IdsAndReadBackInEveryForm)
{
	VeldaneRPCResponsePersister *p = VeldaneRPCPersist_CreateResponsePersister("resp", 77);
	// Keeps the responses until the persister is gone; they are destroyed together further down.
	std::vector<VeldaneRPCResponse *> made;
	auto persist = [&](int64_t id, VeldaneRPCResponse *r) {
		made.push_back(r);
		VeldaneRPCPersist_PersistResponse(p, r, id);
	};
	VeldaneRPCResponse *fatal = newResponse();
	// Tabs and line feeds frame the records in the file, so the text has to come back with its own
	// intact. It is passed through "%s" so that the "100%" at its end is not taken as a format.
	VeldaneRPCResponse_AddFatalError(fatal, RPCERROR_EXECUTION_FAILED, "%s", "Cmd\tfailed \"badly\"\n100%");
	persist(1, fatal);
	VeldaneRPCResponse *integer = newResponse();
	integer->ReturnType = VELDANERPCARG_INT;
	// Outside the range of 32 bits, so a value narrowed on the way would show.
	integer->IntVal = -9000000000LL;
	persist(4096, integer); // a second file; file 0 stays open as the previous one
	VeldaneRPCResponse *text = newResponse();
	text->ReturnType = VELDANERPCARG_STRING;
	text->StrVal = StructAllocString("two\nlines $x \\ end");
	// Id 2 belongs to file 0 although the file for 4096 has been opened since, so responses need
	// not arrive in the order of their ids.
	persist(2, text);
	VeldaneRPCResponse *none = newResponse();
	// A string response with no text must come back as a null StrVal, distinct from an empty
	// string.
	none->ReturnType = VELDANERPCARG_STRING;
	persist(3, none);
	VeldaneRPCResponse *real = newResponse();
	real->ReturnType = VELDANERPCARG_FLOAT;
	real->FloatVal = 2.5f;
	persist(4097, real);
	VeldaneRPCResponse *nullStruct = newResponse();
	nullStruct->ReturnType = VELDANERPCARG_STRUCT;
	// The table name is set but there is no struct; reading back must find the table and leave
	// pStruct null.
	nullStruct->TPIName = StructAllocString("RPCTestStruct1");
	persist(4, nullStruct);
	VeldaneRPCResponse *full = newResponse();
	full->ReturnType = VELDANERPCARG_STRUCT;
	full->TPIName = StructAllocString("RPCTestStruct1");
	full->pTPI = parse_RPCTestStruct1;
	RPCTestStruct1 *s = (RPCTestStruct1 *)StructCreate(parse_RPCTestStruct1);
	s->x = 12;
	s->Foo = StructAllocString("foo bar");
	// The struct now belongs to the response and is not destroyed on its own below.
	full->pStruct = s;
	persist(5, full);
	VeldaneRPCPersist_DestroyResponsePersister(p);
	for (VeldaneRPCResponse *r : made)
		VeldaneRPCResponse_Destroy(r);

	std::string dir = sessionDir("resp", 77);
	EXPECT_TRUE(exists(dir + "0.txt"));
	EXPECT_TRUE(exists(dir + "4096.txt"));

	VeldaneRPCResponseReader *reader = VeldaneRPCResponseReader_Create("resp", 77);
	// Each response found is a new object owned by the caller, hence the destroy after every group
	// of checks. The lookups go 1, 4096, 2, 3, 4097, 4, 5, so the reader has to move between the
	// two files repeatedly.
	VeldaneRPCResponse *r = VeldaneRPCResponseReader_FindResponse(reader, 1);
	ASSERT_TRUE(r);
	EXPECT_EQ(r->Flags, VELDANERPCFLAG_RECOVERED_FROM_DISK_AFTER_CRASH);
	ASSERT_EQ(eaSize(&r->FatalErrors), 1);
	EXPECT_EQ(r->FatalErrors[0]->Code, RPCERROR_EXECUTION_FAILED);
	EXPECT_STREQ(r->FatalErrors[0]->Details, "Cmd\tfailed \"badly\"\n100%");
	VeldaneRPCResponse_Destroy(r);
	r = VeldaneRPCResponseReader_FindResponse(reader, 4096);
	ASSERT_TRUE(r);
	EXPECT_EQ(r->ReturnType, VELDANERPCARG_INT);
	EXPECT_EQ(r->IntVal, -9000000000LL);
	VeldaneRPCResponse_Destroy(r);
	r = VeldaneRPCResponseReader_FindResponse(reader, 2);
	ASSERT_TRUE(r);
	EXPECT_STREQ(r->StrVal, "two\nlines $x \\ end");
	VeldaneRPCResponse_Destroy(r);
	r = VeldaneRPCResponseReader_FindResponse(reader, 3);
	ASSERT_TRUE(r);
	EXPECT_EQ(r->ReturnType, VELDANERPCARG_STRING);
	EXPECT_EQ(r->StrVal, nullptr);
	VeldaneRPCResponse_Destroy(r);
	r = VeldaneRPCResponseReader_FindResponse(reader, 4097);
	ASSERT_TRUE(r);
	EXPECT_EQ(r->FloatVal, 2.5f);
	VeldaneRPCResponse_Destroy(r);
	r = VeldaneRPCResponseReader_FindResponse(reader, 4);
	ASSERT_TRUE(r);
	EXPECT_EQ(r->ReturnType, VELDANERPCARG_STRUCT);
	// The file holds text, so the table pointer has to be found again from the stored name.
	EXPECT_EQ(r->pTPI, parse_RPCTestStruct1);
	EXPECT_EQ(r->pStruct, nullptr);
	VeldaneRPCResponse_Destroy(r);
	r = VeldaneRPCResponseReader_FindResponse(reader, 5);
	ASSERT_TRUE(r);
	ASSERT_TRUE(r->pStruct);
	EXPECT_EQ(((RPCTestStruct1 *)r->pStruct)->x, 12);
	EXPECT_STREQ(((RPCTestStruct1 *)r->pStruct)->Foo, "foo bar");
	VeldaneRPCResponse_Destroy(r);
	// 6 falls into the range of 0.txt, which exists, but no response was stored under it.
	EXPECT_EQ(VeldaneRPCResponseReader_FindResponse(reader, 6), nullptr);
	// 9000 belongs to the file starting at 8192, since 9000 - 9000 % 4096 = 8192.
	EXPECT_EQ(VeldaneRPCResponseReader_FindResponse(reader, 9000), nullptr); // no such file
	VeldaneRPCResponseReader_Destroy(reader);
}

TEST(VeldaneRPCPersist, DamagedLinesAreSkippedAndTheLastRecordOfAnIdWins)
{
	std::string dir = gRoot + "/damaged/";
	CreateDirectoryA(dir.c_str(), NULL);
	// A complete record is a tab, the id, a number for the form of the value, the value and a line
	// feed. Form 1 is read into IntVal.
	writeFile(dir + "0.txt",
		"\t1 1 10\n"
		"garbage line\n"
		"\t1 1 11\n"
		"\t12 1 5\t13 1 6\n" // a cut-off record of 12 before a complete one of 13
		"\tx 1 7\n"
		"\t14 1 8"); // cut off by the crash: no LF
	VeldaneRPCResponseReaderFile file = {};
	// 0 is a real starting id, so a zeroed record alone would look as if file 0 were already
	// loaded.
	file.StartingID = -1;
	VeldaneRPCResponseReader_LoadFile(&file, dir.c_str(), 0);
	EXPECT_EQ(file.StartingID, 0);
	// -1 stands for "no response", which works because none of the values above is negative.
	// Destroy is also reached with null in that case.
	auto value = [&](int64_t id) -> int64_t {
		VeldaneRPCResponse *r = VeldaneRPCResponseReader_FindResponseFromLoadedFile(&file, id);
		int64_t v = r ? r->IntVal : -1;
		VeldaneRPCResponse_Destroy(r);
		return v;
	};
	EXPECT_EQ(value(1), 11);
	EXPECT_EQ(value(12), -1);
	EXPECT_EQ(value(13), 6);
	EXPECT_EQ(value(14), -1);
	// Both records of id 1 are kept, plus the one of 13; the lookup picks the later of the two.
	// The records of 12, x and 14 are dropped.
	EXPECT_EQ(ea64Size(&file.ids), 3);

	// unreadable value texts give no response
	writeFile(dir + "4096.txt", "\t4096 1 notanumber\n\t4097 2 1.5e\n\t4098 4 NoSuchTable NULL\n\t4099 0 0 nothing\n\t4100 9\n");
	VeldaneRPCResponseReader_LoadFile(&file, dir.c_str(), 4096);
	// These lines are complete and their ids are readable, so it is the value that fails: "1.5e"
	// lacks the digits of its exponent, and NoSuchTable names no known table.
	for (int64_t id : {4096, 4097, 4098, 4099})
		EXPECT_EQ(VeldaneRPCResponseReader_FindResponseFromLoadedFile(&file, id), nullptr) << id;
	VeldaneRPCResponse *plain = VeldaneRPCResponseReader_FindResponseFromLoadedFile(&file, 4100);
	ASSERT_TRUE(plain); // an unknown form: the response without a value
	EXPECT_EQ(plain->ReturnType, VELDANERPCARG_NONE);
	VeldaneRPCResponse_Destroy(plain);
	VeldaneRPCResponseReader_LoadFile(&file, dir.c_str(), 8192); // no such file: an empty slot
	EXPECT_EQ(eaSize(&file.SubdividedBuf), 0);
}

TEST(VeldaneRPCPersist, PurgesDropOtherSessionsAndFilesTwoBehind)
{
	// an older session of the peer, then the new one's persister
	std::string older = sessionDir("purge", 1);
	VeldaneRPCResponsePersister *first = VeldaneRPCPersist_CreateResponsePersister("purge", 1);
	// No response was written, yet the session's folder exists from creating the persister, which
	// gives the purge something to remove.
	VeldaneRPCPersist_DestroyResponsePersister(first);
	EXPECT_TRUE(exists(older));
	VeldaneRPCResponsePersister *p = VeldaneRPCPersist_CreateResponsePersister("purge", 2);
	VeldaneRPCResponse *r = newResponse();
	r->ReturnType = VELDANERPCARG_INT;
	// One response can be stored under several ids, since the id comes from the argument. These
	// four are each the first id used in a separate file: 0, 4096, 8192 and 12288.
	for (int64_t id : {1, 4096, 8192, 12288})
		VeldaneRPCPersist_PersistResponse(p, r, id);
	VeldaneRPCPersist_DestroyResponsePersister(p);
	VeldaneRPCResponse_Destroy(r);
	// Carries out the pending purges at once, so the checks below do not depend on timing.
	VeldaneRPCPersist_RunPurgesNow();
	std::string dir = sessionDir("purge", 2);
	EXPECT_FALSE(exists(older));
	EXPECT_FALSE(exists(dir + "0.txt"));
	EXPECT_TRUE(exists(dir + "4096.txt"));
	EXPECT_TRUE(exists(dir + "8192.txt"));
	EXPECT_TRUE(exists(dir + "12288.txt"));
}

TEST(VeldaneRPCPersist, WrappedFormsCarryTheirStructsAsText)
{
	VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("wrapped", nullptr);
	RPCTestStruct1 s = {};
	s.x = 8;
	// The request holds its own copy: s is on the stack, while the struct in the request is later
	// released with StructDestroy.
	VeldaneRPCRequest_AddStructArg(request, "a", 0, parse_RPCTestStruct1, &s, 0);
	VeldaneRPCRequest_AddStructArg(request, "b", 0, parse_RPCTestStruct2, nullptr, 0);
	WrappedVeldaneRPCRequest *w = VeldaneRPC_RequestToWrapped(request);
	// There is one text per struct argument, in the same order, and a null struct gives an empty
	// text so that the positions still match.
	ASSERT_EQ(eaSize(&w->StructStrings), 2);
	EXPECT_STREQ(w->StructStrings[1], "");
	// as if read back: the structs are gone, the texts remain
	StructDestroy(parse_RPCTestStruct1, request->StructArgs[0]->pStruct);
	// Cleared so that unwrapping does not meet a pointer to freed memory; it has to rebuild the
	// struct from its text and find the table again.
	request->StructArgs[0]->pStruct = nullptr;
	request->StructArgs[0]->pParseTable = nullptr;
	VeldaneRPCRequest *back = VeldaneRPC_WrappedRequestToRequest(w);
	EXPECT_EQ(back, request);
	// Unwrapping moves the request out. With this pointer cleared, back and w can be destroyed
	// separately below without freeing the request twice.
	EXPECT_EQ(w->Request, nullptr);
	ASSERT_TRUE(back->StructArgs[0]->pStruct);
	EXPECT_EQ(((RPCTestStruct1 *)back->StructArgs[0]->pStruct)->x, 8);
	EXPECT_EQ(back->StructArgs[1]->pStruct, nullptr);
	VeldaneRPCRequest_Destroy(back);
	StructDestroy(parse_WrappedVeldaneRPCRequest, w);
}

// A loaded file's request ids are not in its field table: destroying the
// record (alone, or inside a reader) frees them with the record.
TEST(VeldaneRPCPersist, DestroyingAReaderFileFreesItsIds)
{
	// The offset lets one fill function serve both records: 0 when the record is the reader file
	// itself, the position of file_1 when it sits inside a reader.
	struct Case {
		const char *what;
		ParseTable *table;
		size_t file; // offset of the reader file in the record
	} cases[] = {
		{"reader file", parse_VeldaneRPCResponseReaderFile, 0},
		{"reader", parse_VeldaneRPCResponseReader, offsetof(VeldaneRPCResponseReader, file_1)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		auto fill = [&c]() {
			void *rec = StructCreate(c.table);
			VeldaneRPCResponseReaderFile *f = (VeldaneRPCResponseReaderFile *)((char *)rec + c.file);
			for (int64_t id = 1; id <= 40; id++)
				ea64Push(&f->ids, id);
			return rec;
		};
		StructDestroy(c.table, fill()); // warms the table's pool
		// The start-up's threads may allocate meanwhile: a leak shows in
		// every try, a neighbour's allocation in one.
		bool freed = false;
		for (int attempt = 0; attempt < 5 && !freed; attempt++) {
			uint32_t before[MEMTRACK_OP_COUNTERS], after[MEMTRACK_OP_COUNTERS];
			memTrackGetOpCounters(before);
			// The record is created, filled and destroyed between the two snapshots, so the
			// outstanding memory must end where it began. An ids array left behind would raise it.
			StructDestroy(c.table, fill());
			memTrackGetOpCounters(after);
			freed = !memcmp(before, after, 4 * sizeof(uint32_t)); // outstanding bytes and blocks
		}
		EXPECT_TRUE(freed);
	}
}
