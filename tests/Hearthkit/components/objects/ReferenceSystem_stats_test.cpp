// The reference system's diagnostics, in a program of its own so that the
// process holds only the dictionaries registered here: the statistics text,
// the overview page, the struct-dictionary queries and the integrity checks.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"

#include <string.h>

#include <string>

#include "ReferenceSystem.h"
#include "ReferenceSystem_h_ast.h"
#include "earray.h"
#include "httpxpathsupport.h"
#include "timing.h"
#include "timedcallback.h"

namespace {

struct Env : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
testing::Environment *const gEnv = testing::AddGlobalTestEnvironment(new Env);

struct Thing {
	int value;
};
Thing gDecoded[2];
// "d0" and "d1" decode to things; anything else is unknown.
void *decode(const void *refData)
{
	const char *name = (const char *)refData;
	return name[0] == 'd' && (name[1] == '0' || name[1] == '1') && !name[2] ? &gDecoded[name[1] - '0'] : NULL;
}

// Fixed contents: "RsA" (self-defining, a struct table) holds a and b, a
// with two handles and b with none, and one handle names the absent c;
// "RsB" (decoded, no table) holds d0 with one handle.
Thing a, b;
RefHandle ha1, ha2, hc, hd;

void setUpContents()
{
	static bool done;
	if (done)
		return;
	done = true;
	RefSystem_Init();
	RefSystem_RegisterDictionary("RsA", 0, parse_NamedStashTableSize, 0, 0, NULL, __FILE__, __LINE__);
	RefSystem_RegisterStringDictionary("RsB", decode, 0, NULL, 0, __FILE__, __LINE__);
	RefSystem_AddReferentWithReason("RsA", "a", &a, "test");
	RefSystem_AddReferentWithReason("RsA", "b", &b, "test");
	RefSystem_SetHandleFromStringWithReason("RsA", "a", &ha1, "test");
	RefSystem_SetHandleFromStringWithReason("RsA", "a", &ha2, "test");
	RefSystem_SetHandleFromStringWithReason("RsA", "c", &hc, "test");
	RefSystem_SetHandleFromStringWithReason("RsB", "d0", &hd, "test");
}

struct RefSystemStats : testing::Test {
	void SetUp() override { setUpContents(); }
};

} // namespace

// Counts and cells of the handle table (4 handles), the referent table (a,
// b, d0) and each ref-data table (RsA: a, b, c; RsB: d0), all made with 64
// cells in a process that is no server; each dictionary's line of handles
// ends in "\n" alone, the others in "\r\n".
TEST_F(RefSystemStats, TextLinesAsWritten)
{
	gPrinted.clear();
	printfSetHook(capturePrint);
	const char *text = DumpRefSystemStashTableStats();
	printfSetHook(NULL);
	const char *expected = "For each table, count elements, max size\r\n"
						   "NormalHandles: 4 64\r\n"
						   "Referents: 3 64\r\n"
						   "nullDictionary: 0 64\r\n"
						   "nullDictionary: 0 handles\n"
						   "RsA: 3 64\r\n"
						   "RsA: 3 handles\n"
						   "RsB: 1 64\r\n"
						   "RsB: 1 handles\n";
	EXPECT_STREQ(text, expected);
	EXPECT_NE(gPrinted.find(expected), std::string::npos) << gPrinted;
	// The text is rebuilt, not appended to.
	EXPECT_STREQ(DumpRefSystemStashTableStats(), expected);
}

TEST_F(RefSystemStats, OverviewOfEveryTable)
{
	RefSystemOverview *o = RefSystem_BuildOverview();
	EXPECT_EQ(o->handleTableNumEntries, 4);
	EXPECT_EQ(o->handleTableSize, 64);
	EXPECT_EQ(o->handleTableWasted, 60);
	EXPECT_EQ(o->referentTableNumEntries, 3);
	EXPECT_EQ(o->referentTableWasted, 61);
	ASSERT_EQ(eaSize(&o->Dictionaries), 3);
	struct {
		const char *name;
		int entries;
	} rows[] = { { "nullDictionary", 0 }, { "RsA", 3 }, { "RsB", 1 } };
	for (int i = 0; i < 3; i++) {
		RefSystemDictionaryOverview *d = o->Dictionaries[i];
		EXPECT_STREQ(d->Name, rows[i].name);
		EXPECT_EQ(d->refDataNumEntries, rows[i].entries) << rows[i].name;
		EXPECT_EQ(d->refDataSize, 64) << rows[i].name;
		EXPECT_EQ(d->refDataWasted, 64 - rows[i].entries) << rows[i].name;
		EXPECT_EQ(d->refPreviousNumEntries + d->refPreviousSize + d->refPreviousWasted, 0) << rows[i].name;
	}
	// A previous table shows once it exists (1024 cells).
	RefSystem_QueueCopyToPrevious("RsA", "a");
	RefSystem_CopyQueuedToPrevious();
	o = RefSystem_BuildOverview();
	ASSERT_EQ(eaSize(&o->Dictionaries), 3);
	EXPECT_EQ(o->Dictionaries[1]->refPreviousNumEntries, 1);
	EXPECT_EQ(o->Dictionaries[1]->refPreviousSize, 1024);
	EXPECT_EQ(o->Dictionaries[1]->refPreviousWasted, 1023);
	RefSystem_ClearPreviousReferent("RsA", "a");
	EXPECT_EQ(RefSystem_BuildOverview()->Dictionaries[1]->refPreviousNumEntries, 0);
}

// The page is registered from the next tick after start-up and hands out
// the overview through its field table.
TEST_F(RefSystemStats, RefSystemDomainServesTheOverview)
{
	TimedCallback_Tick(0.0f, 1.0f);
	const CustomXPathDomain *domain = xpathFindCustomDomain(".refSystem");
	ASSERT_NE(domain, nullptr);
	ASSERT_NE(domain->immediate, nullptr);
	StructInfoForHttpXpath record;
	memset(&record, 0, sizeof(record));
	EXPECT_TRUE(domain->immediate("", NULL, 9, &record, (GetHttpFlags)0));
	EXPECT_EQ(record.pLocalTPI, (void *)parse_RefSystemOverview);
	ASSERT_NE(record.pLocalStruct, nullptr);
	EXPECT_EQ(((RefSystemOverview *)record.pLocalStruct)->handleTableNumEntries, 4);
}

TEST_F(RefSystemStats, StructDictionariesInRegistrationOrder)
{
	EXPECT_EQ(RefSystem_GetNumStructDictionaries(), 1);
	EXPECT_STREQ(RefSystem_GetStructDictionaryName(0), "RsA");
	EXPECT_TRUE(RefSystem_IsStructDictionary("RsA"));
	EXPECT_FALSE(RefSystem_IsStructDictionary("RsB"));
	EXPECT_FALSE(RefSystem_IsStructDictionary("nullDictionary"));
	HkAssertRecorder rec;
	EXPECT_EQ(RefSystem_GetStructDictionaryName(1), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Ref system corruption");
}

// A whole system checks clean; each corruption is named.
TEST_F(RefSystemStats, IntegrityChecks)
{
	HkAssertRecorder rec;
	RefSystem_CheckIntegrity();
	EXPECT_EQ(rec.count(), 0);
	RefHandle unregistered = NULL, stray = (RefHandle)&b;
	struct {
		RefHandle *handle;
		void *result;
	} clean[] = { { &ha1, &a }, { &hc, NULL }, { &hd, &gDecoded[0] }, { &unregistered, NULL } };
	for (const auto &c : clean)
		EXPECT_EQ(RefSystem_CheckHandleIntegrity(c.handle), c.result);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(RefSystem_CheckHandleIntegrity(&stray), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Handle not in any handle stash table");

	// A registered handle overwritten by its owner.
	rec.clear();
	ha2 = (RefHandle)&b;
	EXPECT_EQ(RefSystem_CheckHandleIntegrity(&ha2), &a);
	EXPECT_EQ(rec.count(), 1);
	rec.clear();
	RefSystem_CheckIntegrity();
	EXPECT_EQ(rec.count(), 1);
	ha2 = (RefHandle)&a;

	// A decoding dictionary whose callback now gives another referent for
	// the name.
	rec.clear();
	RefHandle h1 = NULL;
	ASSERT_TRUE(RefSystem_SetHandleFromStringWithReason("RsB", "d1", &h1, "test"));
	gDecoded[1].value = 0;
	RefSystem_RemoveReferentWithReason(&gDecoded[1], 0, "test"); // absent now, still decodes
	EXPECT_EQ(RefSystem_CheckHandleIntegrity(&h1), nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Nonmatching referents for handle d1\n");
	RefSystem_RemoveHandleWithReason(&h1, "test");
	rec.clear();
	RefSystem_CheckIntegrity();
	EXPECT_EQ(rec.count(), 0);
}
