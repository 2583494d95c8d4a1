// Loading a replayable dump: the records replay through the replay callback
// into the stores, and the source's sequence moves past the old one.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "GlobalTypes.h"
#include "objContainer.h"
#include "objContainerDump.h"
#include "objContainerDumpLoad.h"
#include "objContainerIO.h"
#include "objContainerSource.h"
#include "objSchema.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "objTransactionReplay.h"
#include "objContainerIO_h_ast.h"

namespace {

// Guild data for the round trip. The members count is worked out from the id, so a reloaded
// container can be checked without keeping a copy of the original.
struct DumpUnit {
	int id;
	int members;
};
// clang-format off
ParseTable parse_DumpLoadUnit[] = {
	{ "DumpLoadUnit", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(DumpUnit), 0, NULL, 0, NULL },
	{ "id",      TOK_INT_X | TOK_KEY, offsetof(DumpUnit, id), 0, NULL, 0, NULL },
	{ "members", TOK_INT_X, offsetof(DumpUnit, members), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Env : testing::Environment {
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		objContainerSourceSetDefaults();
		ParserSetTableInfoEx(parse_DumpLoadUnit, sizeof(DumpUnit), "DumpLoadUnit", NULL, __FILE__, 0);
		// Ties GLOBALTYPE_GUILD to the table, so the containerData of a guild container is a
		// DumpUnit here.
		objRegisterNativeSchema(GLOBALTYPE_GUILD, parse_DumpLoadUnit, NULL, NULL, NULL, NULL, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objdumploadlog");

int gReplayed;

// A server's replay of "dbUpdateContainer <type> <id> <operations>".
void applyUpdate(const char *transaction, uint64_t sequence, uint32_t timestamp)
{
	const char *prefix = "dbUpdateContainer ";
	// A failed ASSERT returns from this callback, so a transaction of another kind is not counted
	// in gReplayed.
	ASSERT_EQ(strncmp(transaction, prefix, strlen(prefix)), 0) << transaction;
	// strtol stops at the space after the type; strtoul skips that space and stops at the one
	// after the id, which end + 1 steps over. From "dbUpdateContainer 24 41 set .id" come type 24,
	// id 41 and the operations from "set" on.
	char *end = NULL;
	long type = strtol(transaction + strlen(prefix), &end, 10);
	unsigned long id = strtoul(end, &end, 10);
	EXPECT_NE(objAddToRepositoryFromString((int)type, (uint32_t)id, end + 1), nullptr) << transaction;
	gReplayed++;
}

} // namespace

TEST(ContainerDumpLoad, DumpReplaysIntoTheStores)
{
	std::string dir = hkTestFolder("objdumpload");
	objSetContainerSourcePath((dir + "db.hogg").c_str());
	for (int id : {41, 42}) {
		DumpUnit *u = (DumpUnit *)StructCreate(parse_DumpLoadUnit);
		u->id = id;
		u->members = id - 30;
		ASSERT_NE(objAddExistingContainerToRepository(GLOBALTYPE_GUILD, (uint32_t)id, u), nullptr);
	}
	std::string result = objDumpDatabase((dir + "x").c_str());
	const std::string lead = "\n2 containers dumped to :";
	// With position 0, rfind matches at the start only. The lead must be there before the path is
	// cut out; the cut also drops the closing dot and newline, hence the 2.
	ASSERT_EQ(result.rfind(lead, 0), 0u) << result;
	std::string path = result.substr(lead.size(), result.size() - lead.size() - 2);
	// With the store emptied, the containers found after the load can only come from the replay.
	objRemoveAllContainersOfType(GLOBALTYPE_GUILD);
	ASSERT_FALSE(objContainerExists(GLOBALTYPE_GUILD, 41));

	ContainerRepositoryInfo *saved = gContainerSource.sourceInfo;
	// A fresh info struct takes the place of the saved one, so the test can start from a known
	// sequence number.
	gContainerSource.sourceInfo = (ContainerRepositoryInfo *)StructCreate(parse_ContainerRepositoryInfo);
	gContainerSource.sourceInfo->LastSequenceNumber = 7;
	objSetReplayCallback(applyUpdate);
	gReplayed = 0;
	EXPECT_EQ(std::string(objLoadDatabaseDump(path.c_str())), "2 containers loaded from dump file: " + path + "\n");
	objSetReplayCallback(NULL);
	EXPECT_EQ(gReplayed, 2);
	// Two records were replayed, but the number goes up by one, from 7 to 8.
	EXPECT_EQ(gContainerSource.sourceInfo->LastSequenceNumber, 8u);
	for (int id : {41, 42}) {
		Container *c = objGetContainerEx(GLOBALTYPE_GUILD, (uint32_t)id, 1, 0, 0);
		ASSERT_NE(c, nullptr) << id;
		ASSERT_NE(c->containerData, nullptr);
		// 41 gives 11 and 42 gives 12, as set before the dump.
		EXPECT_EQ(((DumpUnit *)c->containerData)->members, id - 30);
	}
	StructDestroy(parse_ContainerRepositoryInfo, gContainerSource.sourceInfo);
	gContainerSource.sourceInfo = saved;
	objRemoveAllContainersOfType(GLOBALTYPE_GUILD);
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}
