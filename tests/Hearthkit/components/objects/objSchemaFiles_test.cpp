// Schema files and texts: a native schema written as its file and read back,
// the schema directory loaded (".bak" files left), pools of loaded tables,
// texts registered or only parsed, and what loading refuses.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_datadirs.h"
#include "hk_tempfiles.h"

#include <stddef.h>

#include <string>

#include "GlobalTypes.h"
#include "ResourceInfo.h"

#include "earray.h"
#include "estring.h"
#include "objSchema.h"
#include "objSchema_h_ast.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "textparser.h"
#include "threadsafememorypool.h"
#include "threadsafememorypool_h_ast.h"

namespace {

// Slot is the element type of Item's slots array. It has a parse table of its own, so a schema
// text made from Item carries two tables, and the tests below count on that.
struct Slot {
	int index;
	char *label;
};
// The int key serves as the container ID. The string and the pointer array make the written schema
// cover an indirect string and a nested struct as well as a plain number.
struct Item {
	int id;
	char *name;
	Slot **slots;
};
// The size matters here, not the content: a 4-byte int and 96 chars make 100 bytes, which the pool
// rounds up to a multiple of 16, 112.
struct Wide {
	int id;
	char pad[96];
};
// clang-format off
ParseTable parse_SchemaFileSlot[] = {
	{ "SchemaFileSlot", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Slot), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "index", TOK_INT_X | TOK_KEY | TOK_STRUCTPARAM, offsetof(Slot, index), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X | TOK_INDIRECT, offsetof(Slot, label), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The "slots" row points at parse_SchemaFileSlot. Through that link the Slot table gets into the
// schema text and comes back as the second loaded table.
ParseTable parse_SchemaFileItem[] = {
	{ "SchemaFileItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Item), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY | TOK_STRUCTPARAM, offsetof(Item, id), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X | TOK_INDIRECT, offsetof(Item, name), 0, NULL, 0, NULL },
	{ "slots", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(Item, slots), sizeof(Slot), parse_SchemaFileSlot, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// "pad" is stored inside the struct, so its row has no TOK_INDIRECT and gives the array size
// instead. The null pointer in sizeof is never followed, since sizeof does not evaluate its
// operand.
ParseTable parse_SchemaFileWide[] = {
	{ "SchemaFileWide", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Wide), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id", TOK_INT_X | TOK_KEY | TOK_STRUCTPARAM, offsetof(Wide, id), 0, NULL, 0, NULL },
	{ "pad", TOK_STRING_X, offsetof(Wide, pad), sizeof(((Wide *)0)->pad), NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct SchemaFiles : testing::Test {
	HkTempDataDir dirs;
	void SetUp() override
	{
		// The directory is named after the running test, which keeps files written by one test out
		// of another's directory scan.
		dirs = hkStartWithTempDataDir("objschemafiles", testing::UnitTest::GetInstance()->current_test_info()->name());
		ParserSetTableInfoEx(parse_SchemaFileSlot, sizeof(Slot), "SchemaFileSlot", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_SchemaFileItem, sizeof(Item), "SchemaFileItem", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_SchemaFileWide, sizeof(Wide), "SchemaFileWide", NULL, __FILE__, 0);
		// CreateDirectoryA makes one level at a time, so the parents have to come first in this
		// list.
		for (const char *sub : {"/server", "/server/objectdb", "/server/objectdb/schemas"})
			CreateDirectoryA((dirs.data + sub).c_str(), NULL);
		// These options are globals that outlive a test. Setting them here gives every test the
		// same start: all structs pooled, 256 per block, no byte minimum.
		MemPoolAllSchemaStructs = 1;
		MemPoolAllSchemaStructsPoolSize = 256;
		MinBlockSizeForSchemaStructs = 0;
	}
	void TearDown() override
	{
		// The schema registry is global too. Tests here reuse types such as GLOBALTYPE_GUILD, and
		// a type left registered would make the next load or registration of it fail.
		objDestroyAllSchemas();
		MinBlockSizeForSchemaStructs = 0;
	}
	// "Guild" gives <data>/server/objectdb/schemas/Guild.schema. The slash and OBJ_SCHEMA_DIR are
	// adjacent literals and join before the type is added.
	std::string schemaPath(const char *type) { return dirs.data + "/" OBJ_SCHEMA_DIR + type + ".schema"; }
	// The schema text of a native table, as a file of another type would hold.
	std::string textOf(GlobalType type, ParseTable *table)
	{
		// The type stays registered as native afterwards. Callers that need an empty registry call
		// objDestroyAllSchemas next. EXPECT is used because ASSERT cannot return from a function
		// with a result.
		EXPECT_TRUE(objRegisterNativeSchema(type, table, NULL, NULL, NULL, NULL, 0));
		char *text = NULL;
		EXPECT_TRUE(objWriteSchemaText(&text, objFindSchemaSource(type)));
		// Copy the text before the estring is destroyed; a null text becomes an empty string.
		std::string out = text ? text : "";
		estrDestroy(&text);
		return out;
	}
};

// Joins the row names with commas, so two tables can be compared without their addresses. The Slot
// table gives "{,index,label,}". The info row is skipped, and a null table gives an empty string.
std::string rowNames(ParseTable *table)
{
	std::string out;
	// The end row has both an empty name and a zero type; an empty name with a type set does not
	// stop the loop.
	for (int i = 0; table && table[i].name && (table[i].name[0] || table[i].type); i++)
		if (!(table[i].type & TOK_PARSETABLE_INFO))
			out += std::string(out.empty() ? "" : ",") + table[i].name;
	return out;
}

} // namespace

TEST_F(SchemaFiles, NativeSchemaIsWrittenReadOnlyAndReadBack)
{
	ContainerSchema *schema =
		objRegisterNativeSchema(GLOBALTYPE_ENTITYSAVEDPET, parse_SchemaFileItem, NULL, NULL, NULL, NULL, 7);
	ASSERT_NE(schema, nullptr);
	SchemaSource *source = objFindSchemaSource(GLOBALTYPE_ENTITYSAVEDPET);
	ASSERT_NE(source, nullptr);
	EXPECT_EQ(source->schema, schema);
	EXPECT_STREQ(source->fileName, "server/objectdb/schemas/EntitySavedPet.schema");
	EXPECT_EQ(source->baseSize, (int)sizeof(Item));
	EXPECT_EQ(objLoadSchemaParseTable(schema), 0) << "no file yet";

	// One native schema is registered, hence one file.
	EXPECT_EQ(objWriteNativeSchemaFiles(), 1);
	std::string path = schemaPath("EntitySavedPet");
	DWORD attributes = GetFileAttributesA(path.c_str());
	// This check has to come first: INVALID_FILE_ATTRIBUTES has all bits set, so a missing file
	// would pass the read-only test below.
	ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
	EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
	EXPECT_TRUE(objWriteSchemaFileOfType(GLOBALTYPE_ENTITYSAVEDPET)) << "a read-only file is written again";

	ASSERT_TRUE(objLoadSchemaParseTable(schema));
	ASSERT_NE(schema->loadedParseTable, nullptr);
	// The table read from the file is a separate one, so it is compared by its rows and not by
	// address.
	EXPECT_NE(schema->loadedParseTable, parse_SchemaFileItem);
	EXPECT_EQ(rowNames(schema->loadedParseTable), rowNames(parse_SchemaFileItem));
	ParseTable *loaded = schema->loadedParseTable;
	EXPECT_TRUE(objLoadSchemaParseTable(schema));
	EXPECT_EQ(schema->loadedParseTable, loaded) << "filled once";
}

// The directory scan loads "<type>.schema" files only; each loaded table
// gets a pool: the class table's named after the schema, the others
// "<schema>__<table>".
TEST_F(SchemaFiles, DirectoryLoadMakesPoolsAndSkipsBackups)
{
	std::string text = textOf(GLOBALTYPE_ENTITYSAVEDPET, parse_SchemaFileItem);
	ASSERT_FALSE(text.empty());
	// Drops the native schema that textOf registered, so that what is found below comes from the
	// files.
	objDestroyAllSchemas();
	// The same valid text goes into all three files, so the file name alone decides which one
	// loads.
	ASSERT_TRUE(hkWriteBytes(schemaPath("Guild"), text));
	ASSERT_TRUE(hkWriteBytes(dirs.data + "/" OBJ_SCHEMA_DIR "AccountStub.schema.bak", text));
	ASSERT_TRUE(hkWriteBytes(dirs.data + "/" OBJ_SCHEMA_DIR "NotAType.schema", text));

	EXPECT_EQ(objLoadAllSchemaFiles(), 1);
	ContainerSchema *guild = objFindContainerSchema(GLOBALTYPE_GUILD);
	ASSERT_NE(guild, nullptr);
	EXPECT_FALSE(guild->native);
	EXPECT_EQ(objFindContainerSchema(GLOBALTYPE_ACCOUNTSTUB), nullptr);
	SchemaSource *source = objFindSchemaSource(GLOBALTYPE_GUILD);
	ASSERT_NE(source, nullptr);
	// Item and Slot. The count must hold before the tables are indexed below.
	ASSERT_EQ(eaSize(&source->loadedParseTables), 2);
	EXPECT_EQ(guild->classParseTable, source->loadedParseTables[0]);
	EXPECT_EQ(source->baseSize, (int)sizeof(Item));

	struct {
		const char *pool;
		int table;
	} pools[] = {{"Guild", 0}, {"Guild__SchemaFileSlot", 1}};
	for (const auto &p : pools) {
		ThreadSafeMemoryPool *pool = tsmpFindByName(p.pool);
		ASSERT_NE(pool, nullptr) << p.pool;
		EXPECT_EQ(pool->structsPerBlock, 256u) << p.pool;
		// The pool found by name must be the very one attached to the table, not just one of the
		// same name.
		EXPECT_EQ(ParserGetTableThreadSafeMemPool(source->loadedParseTables[p.table]), pool) << p.pool;
		EXPECT_EQ(pool->structSize % 16, 0u) << p.pool;
	}
	EXPECT_EQ(objLoadSchemaFile("Guild"), nullptr) << "a type with a schema is not loaded again";
	EXPECT_EQ(objLoadSchemaFile("NotAType"), nullptr);
}

// Block sizes: the default count, the byte minimum (65536 bytes of 112-byte
// structs: 585), and no pool for a struct the size stash does not name when
// not every struct is pooled.
TEST_F(SchemaFiles, PoolBlocksFollowTheOptions)
{
	std::string text = textOf(GLOBALTYPE_ENTITYSAVEDPET, parse_SchemaFileWide);
	objDestroyAllSchemas();
	// With 112-byte structs, 65536 / 112 rounds down to 585, above the default 256. A minimum of
	// 1000 bytes needs only about 9 structs, so 256 stands. With pooling off, the stashed size
	// decides: 0 gives no pool, 40 gives 40 per block.
	struct {
		const char *type;
		int all, minBlock, stashed;
		int expected; // structs per block, 0 no pool
	} cases[] = {
		{"Team", 1, 65536, 0, 585},
		{"AuctionLot", 1, 1000, 0, 256},
		{"PrefStore", 0, 0, 0, 0},
		{"TicketEntry", 0, 0, 40, 40},
	};
	// Each case takes a type of its own, because a type that already has a schema is not loaded
	// again and pools are looked up by type name.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.type);
		MemPoolAllSchemaStructs = c.all;
		MinBlockSizeForSchemaStructs = c.minBlock;
		// The stash goes by table name, not by type. All cases share SchemaFileWide, so the size
		// is set anew each time round.
		objSetSchemaPoolSize("SchemaFileWide", c.stashed);
		ASSERT_TRUE(hkWriteBytes(schemaPath(c.type), text));
		ASSERT_NE(objLoadSchemaFile(c.type), nullptr);
		ThreadSafeMemoryPool *pool = tsmpFindByName(c.type);
		if (!c.expected) {
			EXPECT_EQ(pool, nullptr);
			continue;
		}
		ASSERT_NE(pool, nullptr);
		EXPECT_EQ(pool->structsPerBlock, (uint32_t)c.expected);
		EXPECT_EQ(pool->structSize, 112u);
	}
}

TEST_F(SchemaFiles, TextsRegisterOrOnlyParse)
{
	std::string text = textOf(GLOBALTYPE_ENTITYSAVEDPET, parse_SchemaFileItem);
	// Parsing hands back a source outside the registry, which the caller frees with
	// objFreeParsedSchema.
	SchemaSource *parsed = objParseSchemaText(GLOBALTYPE_GUILD, text.c_str());
	ASSERT_NE(parsed, nullptr);
	ASSERT_NE(parsed->schema, nullptr);
	EXPECT_EQ(objFindContainerSchema(GLOBALTYPE_GUILD), nullptr) << "parsed only";
	EXPECT_EQ(rowNames(parsed->schema->classParseTable), rowNames(parse_SchemaFileItem));
	objFreeParsedSchema(parsed);

	// An empty text still yields a source, but one without a schema, and it needs freeing as well.
	SchemaSource *empty = objParseSchemaText(GLOBALTYPE_GUILD, "");
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(empty->schema, nullptr);
	objFreeParsedSchema(empty);

	// textOf left its native schema registered, so the count is not zero. The old count is also
	// the index of the next schema added, as used below.
	int before = objGetSchemaCount();
	EXPECT_TRUE(objRegisterSchemaFromText(GLOBALTYPE_GUILD, text.c_str()));
	EXPECT_EQ(objGetSchemaCount(), before + 1);
	ContainerSchema *guild = objFindContainerSchema(GLOBALTYPE_GUILD);
	ASSERT_NE(guild, nullptr);
	EXPECT_FALSE(guild->native);
	EXPECT_EQ(objGetSchemaType(before), (int)GLOBALTYPE_GUILD);
	EXPECT_FALSE(objRegisterSchemaFromText(GLOBALTYPE_ACCOUNTSTUB, ""));
	EXPECT_EQ(objFindContainerSchema(GLOBALTYPE_ACCOUNTSTUB), nullptr);

	// A loaded schema writes its loaded tables.
	char *again = NULL;
	ASSERT_TRUE(objWriteSchemaText(&again, objFindSchemaSource(GLOBALTYPE_GUILD)));
	// The nested table's name shows that the text covers more than the class table.
	EXPECT_NE(std::string(again).find("SchemaFileSlot"), std::string::npos) << again;
	estrDestroy(&again);
}

TEST_F(SchemaFiles, AFileWithoutATableIsReported)
{
	ASSERT_TRUE(hkWriteBytes(schemaPath("Guild"), "not a table description\r\n"));
	// The recorder must exist before the load whose report it is to catch.
	HkAssertRecorder rec;
	EXPECT_EQ(objLoadSchemaFile("Guild"), nullptr);
	EXPECT_TRUE(rec.contains("Failed to load schema file server/objectdb/schemas/Guild.schema, check for data corruption"));
	EXPECT_EQ(objFindContainerSchema(GLOBALTYPE_GUILD), nullptr);
}

// A loaded schema's pools are listed in its memory status, in the "Schema
// Memory Status" dictionary; shown, the status sums the pools' figures.
TEST_F(SchemaFiles, LoadedSchemasReportTheirPoolMemory)
{
	std::string text = textOf(GLOBALTYPE_ENTITYSAVEDPET, parse_SchemaFileItem);
	objDestroyAllSchemas();
	ASSERT_TRUE(hkWriteBytes(schemaPath("ErrorTrackerEntry"), text));
	ContainerSchema *schema = objLoadSchemaFile("ErrorTrackerEntry");
	ASSERT_NE(schema, nullptr);
	SchemaMemoryStatus *status = objFindSchemaMemoryStatus("ErrorTrackerEntry");
	ASSERT_NE(status, nullptr);
	EXPECT_STREQ(status->Name, "ErrorTrackerEntry");
	ASSERT_EQ(eaSize(&status->MemoryPools), 2);
	EXPECT_EQ(resGetObject("Schema Memory Status", "ErrorTrackerEntry"), status);
	ResourceDictionary *dict = resGetDictionary("Schema Memory Status");
	ASSERT_NE(dict, nullptr);
	EXPECT_STREQ(dict->pDictCategoryName, "System");

	void *one = StructCreate(schema->classParseTable); // from the class table's pool
	ThreadSafeMemoryPool *classPool = ParserGetTableThreadSafeMemPool(schema->classParseTable);
	ASSERT_NE(classPool, nullptr);
	// The one struct just created is the pool's sole allocation; the used-byte checks below rest
	// on it.
	EXPECT_EQ(classPool->allocationCount, 1);
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(parse_SchemaMemoryStatus);
	ASSERT_NE(fixup, nullptr);
	// The status figures are brought up to date by this fixup, so it has to run before they are
	// compared with the pools.
	fixup(status, 9, NULL);
	uint64_t total = 0, used = 0;
	for (int i = 0; i < eaSize(&status->MemoryPools); i++) {
		total += status->MemoryPools[i]->TotalBytes;
		used += status->MemoryPools[i]->UsedBytes;
	}
	EXPECT_EQ(status->TotalSpace, total);
	EXPECT_EQ(status->UsedSpace, (uint64_t)classPool->structSize);
	EXPECT_EQ(used, (uint64_t)classPool->structSize);
	EXPECT_EQ(status->FreeSpace, total - used);
	// One block of 256 structs is the least the class pool can hold after an allocation.
	EXPECT_GE(total, 256u * classPool->structSize);
	StructDestroyVoid(schema->classParseTable, one);

	// The pool's own table shows it with fresh display values too.
	ParseTableFixupFunc poolFixup = ParserGetTableFixupFunc(parse_ThreadSafeMemoryPool);
	ASSERT_NE(poolFixup, nullptr);
	// The struct has been returned by now, so used bytes drop to 0 while the total still counts
	// the pool's structs.
	poolFixup(classPool, 9, NULL);
	EXPECT_EQ(classPool->UsedBytes, 0u);
	EXPECT_EQ(classPool->TotalBytes, classPool->totalStructCount * classPool->structSize);
}
