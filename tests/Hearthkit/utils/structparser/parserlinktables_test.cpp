// The struct packing code's view of a link's table records: the defaults
// with no link layer, and the link layer's calls once installed.
#include "hk_test.h"

#include <string>

#include "earray.h"
#include "parserlinktables.h"
#include "parsetable.h"

namespace {

ParseTable gTable[1];
ParseTable *gList[1] = {gTable};
NetLink *const kLink = (NetLink *)0x1234;
std::string gCalls;

int fakeHas(NetLink *link, ParseTable *table)
{
	gCalls += "has;";
	return link == kLink && table == gTable;
}
void fakeAdd(NetLink *, ParseTable *) { gCalls += "add;"; }
int fakeFind(NetLink *, ParseTable *, ParseTable ***out)
{
	gCalls += "find;";
	*out = gList;
	return 2;
}
int fakeAddReceived(NetLink *, ParseTable *, int identical, ParseTable **)
{
	gCalls += identical ? "addrecv identical;" : "addrecv;";
	return 7;
}
const ParserLinkTableHooks kFake = {fakeHas, fakeAdd, fakeFind, fakeAddReceived};

} // namespace

// Puts back what the program installed (the link module installs itself
// whenever it is linked in).
struct HooksScope {
	const ParserLinkTableHooks *saved = parserGetLinkTableHooks();
	~HooksScope() { parserSetLinkTableHooks(saved); }
};

TEST(ParserLinkTables, DefaultsWithoutALinkLayer)
{
	Earray_InitSystem();
	HooksScope scope;
	parserSetLinkTableHooks(nullptr);
	EXPECT_EQ(parserGetLinkTableHooks(), nullptr);
	EXPECT_EQ(parserLinkHasSentTable(kLink, gTable), 0) << "the description is always sent";
	parserLinkAddSentTable(kLink, gTable);
	EXPECT_EQ(parserLinkHasSentTable(kLink, gTable), 0);
	ParseTable **out = nullptr;
	EXPECT_EQ(parserLinkFindReceivedTable(kLink, gTable, &out), 0);
	EXPECT_EQ(out, nullptr);
	// An offered list is freed (the tracked heap's check would see a double
	// free or a leak of it at exit).
	ParseTable **list = nullptr;
	eaPush(&list, gTable);
	EXPECT_EQ(parserLinkAddReceivedTable(kLink, gTable, 0, list), -1);
}

TEST(ParserLinkTables, InstalledCallsAreUsedUntilRemoved)
{
	HooksScope scope;
	gCalls.clear();
	parserSetLinkTableHooks(&kFake);
	EXPECT_EQ(parserGetLinkTableHooks(), &kFake);
	EXPECT_EQ(parserLinkHasSentTable(kLink, gTable), 1);
	parserLinkAddSentTable(kLink, gTable);
	ParseTable **out = nullptr;
	EXPECT_EQ(parserLinkFindReceivedTable(kLink, gTable, &out), 2);
	EXPECT_EQ(out, gList);
	EXPECT_EQ(parserLinkAddReceivedTable(kLink, gTable, 1, nullptr), 7);
	EXPECT_EQ(gCalls, "has;add;find;addrecv identical;");
	parserSetLinkTableHooks(nullptr);
	EXPECT_EQ(parserLinkHasSentTable(kLink, gTable), 0);
	EXPECT_EQ(gCalls, "has;add;find;addrecv identical;");
}
