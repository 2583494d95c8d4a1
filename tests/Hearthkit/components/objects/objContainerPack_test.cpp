// Packing containers: the text form with and without a binary header,
// unloading and unpacking, zipped text that does not fit, dispatched saves
// and deletions, and text files of a plain-directory source.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_parserenv.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <string>

#include "GlobalTypes.h"
#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerPack.h"
#include "objContainerSource.h"
#include "objSchema.h"
#include "parsetableinfo.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserload.h"

namespace {

struct Hero {
	int id;
	int level;
	char *name;
};
// Has no key column, so a deletion finds no field to set to 0.
struct NoKey {
	int value;
};
// clang-format off
ParseTable parse_PackHero[] = {
	{ "PackHero", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Hero), 0, NULL, 0, NULL },
	{ "id",    TOK_INT_X | TOK_KEY, offsetof(Hero, id), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(Hero, level), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT, offsetof(Hero, name), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_PackNoKey[] = {
	{ "PackNoKey", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(NoKey), 0, NULL, 0, NULL },
	{ "value", TOK_INT_X, offsetof(NoKey, value), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct Env : testing::Environment {
	// Only the Hero table is registered as a schema, for the team type. The table without a key
	// gets its name and size and nothing more; the dispatch test wraps it in a schema of its own.
	void SetUp() override
	{
		hkParserTestSetUp();
		objContainerInitPool();
		objContainerSourceSetDefaults();
		ParserSetTableInfoEx(parse_PackHero, sizeof(Hero), "PackHero", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_PackNoKey, sizeof(NoKey), "PackNoKey", NULL, __FILE__, 0);
		objRegisterNativeSchema(GLOBALTYPE_TEAM, parse_PackHero, NULL, NULL, NULL, NULL, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);
HkLogWriterIn *const kLogs = hkLogWriterIn("objpacklog");

// The name is copied into memory of the struct, because StructDestroy frees it later and could not
// free a literal. All tests add to the same repository, so each takes its own id, 11 to 16. The
// repository takes over the struct.
Container *addHero(int id, int level, const char *name)
{
	Hero *h = (Hero *)StructCreate(parse_PackHero);
	h->id = id;
	h->level = level;
	h->name = StructAllocString(name);
	return objAddExistingContainerToRepository(GLOBALTYPE_TEAM, (uint32_t)id, h);
}

// Taking the updates hands them to the caller, who destroys each one and then the array. The
// dispatch test starts with this so that saves left by earlier tests do not enter its counts.
void drainQueue()
{
	ContainerUpdate **queued = objTakeDispatchedContainerUpdates();
	for (int i = 0; i < eaSize(&queued); i++)
		objDestroyDispatchedContainerUpdate(queued[i]);
	eaDestroy(&queued);
}

} // namespace

// No header and no delete time: ".con", plain text; a header or a delete
// time: ".co2", the header, its NUL, then the text.
TEST(ContainerPack, TextFormAndEntryName)
{
	Container *c = addHero(11, 4, "Ann");
	ASSERT_NE(c, nullptr);
	// The container and its update are linked through savedUpdate until the update is freed, which
	// clears the link again at the end of the test.
	ContainerUpdate *update = objCreateContainerUpdate(c);
	EXPECT_EQ(c->savedUpdate, update);
	EXPECT_NE(objContainerToEstring(update), 0);
	EXPECT_STREQ(update->entryName, "Team/11.con");
	EXPECT_EQ(c->headerDataSize, 0u);
	// The text is an estring, so its length comes from estrLength. The copy is kept because the
	// next conversion rewrites the text of the same update.
	std::string plain(update->text, estrLength(&update->text));
	EXPECT_NE(plain.find("Ann"), std::string::npos);

	// A delete time alone is enough to switch the form: the second conversion of the same update
	// changes both the entry name and the layout of the text.
	update->deleteTime = 777;
	objContainerToEstring(update);
	EXPECT_STREQ(update->entryName, "Team/11.co2");
	EXPECT_EQ(c->headerDataSize, 17u) << "the 16-byte prefix and its NUL";
	uint32_t deleteTime = 0;
	EXPECT_TRUE(objReadContainerHeader(update->text, 16, &deleteTime, NULL, NULL));
	EXPECT_EQ(deleteTime, 777u);
	// The text starts at offset 17, after 16 header bytes and one NUL. Built from the start of the
	// buffer, the string could end at a NUL inside the header.
	EXPECT_EQ(std::string(update->text + 17), plain) << "the struct text follows the header's NUL";
	objFreeContainerUpdate(update);
	EXPECT_EQ(c->savedUpdate, nullptr);
}

// Unloading packs the struct; unpacking gives an equal one back.
TEST(ContainerPack, UnloadAndUnpackAgain)
{
	// The quotes inside the name check that the text form can carry them and give them back
	// unchanged.
	Container *c = addHero(12, 9, "Bob the \"Brave\"");
	ASSERT_NE(c, nullptr);
	// This copies the struct but not the string it points to. Unloading frees the struct, so the
	// name is copied separately before that, and only this second copy may be compared afterwards.
	Hero before = *(Hero *)c->containerData;
	std::string name = before.name;
	int unloads = objGetUnloadCount(GLOBALTYPE_TEAM);
	objUnloadContainer(c);
	EXPECT_EQ(c->containerData, nullptr);
	ASSERT_NE(c->fileData, nullptr);
	EXPECT_GT(c->fileZippedSize, 0u);
	// fileSize is the length of the text before zipping, while fileZippedSize counts the bytes
	// actually stored in fileData.
	EXPECT_EQ(c->fileSize, c->loadedFileSize);
	EXPECT_EQ(objGetUnloadCount(GLOBALTYPE_TEAM), unloads + 1);
	objUnloadContainer(c); // no struct: nothing changes
	EXPECT_EQ(objGetUnloadCount(GLOBALTYPE_TEAM), unloads + 1);

	void *data = NULL;
	// The three flags differ from call to call: the first one keeps the text after unpacking, the
	// second one only checks. A check must leave the output pointer as it was, here NULL.
	EXPECT_TRUE(objUnpackContainerEx(c->schema, c, &data, false, true, false)) << "check only";
	EXPECT_EQ(data, nullptr);
	EXPECT_TRUE(objUnpackContainerEx(c->schema, c, &c->containerData, true, false, false));
	ASSERT_NE(c->containerData, nullptr);
	Hero *back = (Hero *)c->containerData;
	EXPECT_EQ(back->id, 12);
	EXPECT_EQ(back->level, 9);
	EXPECT_STREQ(back->name, name.c_str());
	EXPECT_NE(c->fileData, nullptr) << "the text was kept";

	// Unpacking again without keeping the text drops it.
	void *second = NULL;
	// Unpacks into a separate struct, so the one already in the container stays in place and the
	// test has to destroy the second one itself.
	EXPECT_TRUE(objUnpackContainerEx(c->schema, c, &second, false, false, false));
	EXPECT_EQ(c->fileData, nullptr);
	EXPECT_EQ(c->fileSize, 0u);
	StructDestroy(parse_PackHero, second);
	EXPECT_FALSE(objUnpackContainerEx(c->schema, c, &second, false, false, false)) << "no text left";
}

// A zipped text that inflates to another size, or does not inflate, leaves
// the container packed.
TEST(ContainerPack, BadZippedTextStaysPacked)
{
	Container *c = addHero(13, 2, "Cy");
	ASSERT_NE(c, nullptr);
	objUnloadContainer(c);
	ASSERT_NE(c->fileData, nullptr);
	uint32_t size = c->fileSize;
	// The first two cases pair intact zipped bytes with a wrong length, 5 too many and 5 too few.
	// The third has the right length but one changed byte in the middle.
	struct Case {
		uint32_t fileSize;
		bool corrupt;
	} cases[] = {{size + 5, false}, {size - 5, false}, {size, true}};
	for (const Case &k : cases) {
		// The probe shares every pointer with the real container, so its text is replaced by a
		// private copy before use. Only that copy is freed at the end of the round; destroying the
		// whole probe would free what the real container still uses.
		Container probe = *c;
		// Built with an explicit length, because zipped data may contain NUL bytes.
		std::string bytes(c->fileData, c->fileZippedSize);
		if (k.corrupt)
			bytes[bytes.size() / 2] ^= 0x5A;
		probe.fileData = (char *)hkDupBytes(bytes);
		probe.fileSize = k.fileSize;
		void *data = NULL;
		EXPECT_FALSE(objUnpackContainerEx(c->schema, &probe, &data, false, false, false)) << k.fileSize;
		EXPECT_EQ(data, nullptr);
		EXPECT_NE(probe.fileData, nullptr) << "still packed";
		hkFree(probe.fileData);
	}
	// The failures above worked on copies, so the container itself must still unpack.
	EXPECT_TRUE(objUnpackContainerEx(c->schema, c, &c->containerData, false, false, false));
}

// A text that does not parse keeps the container's packed form.
TEST(ContainerPack, UnparsableTextIsKept)
{
	Container *c = addHero(14, 1, "Di");
	ASSERT_NE(c, nullptr);
	// Builds a packed container by hand: the struct goes first and its pointer is cleared, then
	// the text takes its place.
	StructDestroy(parse_PackHero, c->containerData);
	c->containerData = NULL;
	// The level column is an integer, so the word in its place cannot be read.
	const char text[] = "{\n\tlevel notanumber\n}\n";
	c->fileData = (char *)hkDupBytes(std::string(text, sizeof(text)));
	// sizeof counts the closing NUL, which the copied bytes include as well. A zipped size of 0
	// marks the text as plain, and a header size of 0 means it begins at the first byte.
	c->fileSize = sizeof(text);
	c->fileZippedSize = 0;
	c->headerDataSize = 0;
	HkAssertRecorder rec;
	EXPECT_FALSE(objUnpackContainerEx(c->schema, c, &c->containerData, false, false, false));
	EXPECT_NE(c->fileData, nullptr);
	EXPECT_EQ(c->fileSize, sizeof(text));
}

// Saves go out as private copies; a deletion keys the live container 0.
TEST(ContainerPack, DispatchedSavesAndDeletions)
{
	drainQueue();
	// Both switches are global and are set back to 0 at the end of the test, so that later tests
	// do not inherit them.
	gContainerSource.validSource = 1;
	gContainerSource.useHogs = 1;
	Container *c = addHero(15, 3, "Ed");
	ASSERT_NE(c, nullptr);
	EXPECT_TRUE(objWriteContainer(c));
	int deletes = objGetDispatchedDeleteCount(GLOBALTYPE_TEAM);
	// The last argument true makes this a deletion. The save before it is already queued, so the
	// two updates come out in that order.
	EXPECT_TRUE(objDispatchContainerUpdate(c, NULL, true));
	EXPECT_EQ(objGetDispatchedDeleteCount(GLOBALTYPE_TEAM), deletes + 1);
	ContainerUpdate **queued = objTakeDispatchedContainerUpdates();
	ASSERT_EQ(eaSize(&queued), 2);
	EXPECT_NE(queued[0]->container, c) << "a save carries a copy";
	// The copy still has id 15 although the deletion has since set the key of the live struct to
	// 0. Had the save shared the struct, it would now read 0 as well.
	EXPECT_EQ(((Hero *)queued[0]->container->containerData)->id, 15);
	EXPECT_FALSE(queued[0]->deleted);
	EXPECT_EQ(queued[1]->container, c);
	EXPECT_TRUE(queued[1]->deleted);
	EXPECT_EQ(((Hero *)c->containerData)->id, 0) << "a deleted container is stored with key 0";
	EXPECT_NE(c->flags & CONTAINER_FLAG_DETACHED, 0u);
	for (int i = 0; i < eaSize(&queued); i++)
		objDestroyDispatchedContainerUpdate(queued[i]);
	eaDestroy(&queued);

	// A schema table without a key column (built by hand: a registered
	// schema always has one): reported, refused, queued anyway.
	ContainerSchema bare = {};
	// The schema and the container live on the stack and belong to no repository, so the test
	// destroys the struct itself once the queue is emptied.
	bare.classParseTable = parse_PackNoKey;
	bare.containerType = GLOBALTYPE_GUILD;
	Container nk = {};
	nk.containerType = GLOBALTYPE_GUILD;
	nk.containerID = 3;
	nk.schema = &bare;
	nk.containerData = StructCreate(parse_PackNoKey);
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(objDispatchContainerUpdate(&nk, NULL, true));
		EXPECT_EQ(rec.contains("Could not find container key column for type Guild"), 1);
	}
	// A false result does not mean that nothing was queued, so the update still has to be taken
	// and destroyed.
	queued = objTakeDispatchedContainerUpdates();
	ASSERT_EQ(eaSize(&queued), 1);
	EXPECT_EQ(queued[0]->container, &nk);
	for (int i = 0; i < eaSize(&queued); i++)
		objDestroyDispatchedContainerUpdate(queued[i]);
	eaDestroy(&queued);
	StructDestroy(parse_PackNoKey, nk.containerData);
	gContainerSource.validSource = 0;
	gContainerSource.useHogs = 0;
	EXPECT_FALSE(objWriteContainer(c)) << "no valid source";
}

// Without archives a container is a text file of the source directory.
TEST(ContainerPack, PlainDirectoryWrite)
{
	std::string dir = hkTestFolder("objpack");
	// The folder name ends in a separator, which is cut off for the source path and used again
	// below to build the file path.
	objSetContainerSourcePath(dir.substr(0, dir.size() - 1).c_str());
	gContainerSource.validSource = 1;
	gContainerSource.useHogs = 0;
	Container *c = addHero(16, 8, "Flo");
	ASSERT_NE(c, nullptr);
	EXPECT_TRUE(objWriteContainer(c));
	// The file is expected as soon as the write returns; this path does not go through the update
	// queue.
	std::string path = dir + "Team/16.con";
	ASSERT_TRUE(hkPathExists(path));
	Hero *back = (Hero *)StructCreate(parse_PackHero);
	// Reading with the plain text parser into a new struct shows that the file needs no container
	// code to be understood.
	EXPECT_EQ(ParserReadTextFile(path.c_str(), parse_PackHero, back, 0), 1);
	EXPECT_EQ(back->level, 8);
	EXPECT_STREQ(back->name, "Flo");
	StructDestroy(parse_PackHero, back);
	gContainerSource.validSource = 0;
	// The source path is taken back before the folder is cleared, so the settings no longer point
	// to it.
	objSetContainerSourcePath(NULL);
	hkClearFolder(dir);
}
