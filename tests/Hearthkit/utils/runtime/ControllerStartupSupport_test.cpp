// Shard setup lines: launches for every type and machine, the exact error
// texts, the fixup over a list, and a bounded random run over broken lines.
#include <string>
#include <vector>

#include "ControllerStartupSupport.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "hk_test.h"
#include "memtrack.h"

namespace {

// Prepares the earray system once, before the first test runs.
struct ArraysReady : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// The registration runs during static initialization, ahead of main. The test framework takes
// ownership of the object, so nothing here deletes it.
const testing::Environment *const kArraysReady = testing::AddGlobalTestEnvironment(new ArraysReady);

// Every test gets its own list. The zeroed allocation serves as a valid empty list, with no
// machines and no lines.
struct ShardSetup : testing::Test {
	MachineInfoForShardSetupList *list = nullptr;
	void SetUp() override { list = (MachineInfoForShardSetupList *)hkCalloc(1, sizeof(*list)); }
	void TearDown() override { shardSetupListDestroy(list); }
	// A line of words, kept in the list's GenericArgs.
	ShardSetupGenericArg *line(std::vector<const char *> words, int lineNum = 7)
	{
		ShardSetupGenericArg *a = shardSetupAddGenericArg(list, "server/ShardSetup.txt", lineNum, words.data(), (int)words.size());
		return a;
	}
	// Flattens a machine's settings, in stored order, into text such as "GameServer=2;". An
	// unknown machine gives "(none)", which keeps it apart from a known machine without settings.
	std::string settingsOf(const char *machine)
	{
		MachineInfoForShardSetup *m = shardSetupFindMachine(list, machine);
		if (!m)
			return "(none)";
		std::string s;
		for (int i = 0; i < eaSize(&m->Settings); i++)
			s += std::string(GlobalTypeToName(m->Settings[i]->ServerType)) + "=" + std::to_string(m->Settings[i]->Setting) + ";";
		return s;
	}
};

} // namespace

TEST_F(ShardSetup, OneTypeTwoMachinesThenTheSameLineFails)
{
	HkAssertRecorder rec;
	// The comma is attached to a word here and still separates the machines, so the line names
	// alpha and Beta.
	ShardSetupGenericArg *a = line({"GameServer", ":", "alpha,", "Beta"});
	EXPECT_EQ(shardSetupApplyLine(list, a), 1);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(settingsOf("alpha"), "GameServer=2;");
	EXPECT_EQ(settingsOf("BETA"), "GameServer=2;"); // found without case
	EXPECT_EQ(eaSize(&list->Machines), 2);
	EXPECT_STREQ(list->Machines[1]->MachineName, "Beta");

	// Both machines already have GameServer, yet only one assert follows: the line stops at alpha,
	// the first conflict.
	EXPECT_EQ(shardSetupApplyLine(list, a), 0);
	ASSERT_EQ(rec.count(), 1);
	// The message rebuilds the line by writing a space after each word, which explains the space
	// before the closing quote.
	EXPECT_STREQ(rec.last().msg, "Unable to tell alpha to launch GameServer in line 7: \"GameServer : alpha, Beta \"");
	EXPECT_STREQ(rec.last().datafile, "server/ShardSetup.txt");
}

TEST_F(ShardSetup, EveryTypeOnEveryMachine)
{
	HkAssertRecorder rec;
	// Lists may run across words, and the colon may sit inside one. "ChatServer:m1" ends the types
	// and begins the machines, so three types on three machines make nine settings.
	EXPECT_EQ(shardSetupApplyLine(list, line({"GameServer,LoginServer", "ChatServer:m1", "m2,m3"})), 1);
	EXPECT_EQ(rec.count(), 0);
	for (const char *m : {"m1", "m2", "m3"})
		EXPECT_EQ(settingsOf(m), "GameServer=2;LoginServer=2;ChatServer=2;") << m;
	// A machine met again keeps what it had and gains the new type.
	EXPECT_EQ(shardSetupApplyLine(list, line({"gameserverS"})), 0); // no colon
	// M2 matches the existing m2, so the new type is added after its three earlier ones.
	EXPECT_EQ(shardSetupApplyLine(list, line({"TeamServer", ":", "M2"})), 1);
	EXPECT_EQ(settingsOf("m2"), "GameServer=2;LoginServer=2;ChatServer=2;TeamServer=2;");
}

TEST_F(ShardSetup, ErrorTexts)
{
	struct Case {
		std::vector<const char *> words;
		const char *msg;
	} cases[] = {
		{{"GameServer", "m1"}, "found no Colon in line 12: \"GameServer m1 \""},
		{{"GameServer:", ":m1"}, "Found two colons in line 12: \"GameServer: :m1 \""},
		{{":", "m1"}, "Found no server types in line 12: \": m1 \""},
		{{" , ", ":", "m1"}, "Found no server types in line 12: \" ,  : m1 \""},
		{{"GameServer,", "Bakery", ":", "m1"}, "Unrecognized server type Bakery in line 12: \"GameServer, Bakery : m1 \""},
		{{"InvalidType:m1"}, "Unrecognized server type InvalidType in line 12: \"InvalidType:m1 \""},
		{{"GameServer", ":"}, "Found no machines in line 12: \"GameServer : \""},
		{{}, "found no Colon in line 12: \"\""},
	};
	// A recorder for each case starts the count at zero, so one case's assert cannot hide
	// another's silence.
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		EXPECT_EQ(shardSetupApplyLine(list, line(c.words, 12)), 0) << c.msg;
		ASSERT_EQ(rec.count(), 1) << c.msg;
		EXPECT_STREQ(rec.last().msg, c.msg);
		// The whole line is checked before it changes the list. In the Bakery case GameServer is a
		// valid type, but m1 is still not created.
		EXPECT_EQ(eaSize(&list->Machines), 0) << c.msg; // nothing applied
	}
}

TEST_F(ShardSetup, FixupAppliesEveryLineAndFailsOnAnyError)
{
	line({"GameServer", ":", "a"}, 1);
	// The bad line sits between two good ones, so the LoginServer setting on a proves that the
	// fixup carries on after an error and only the final result reports it.
	line({"Nonsense", ":", "b"}, 2);
	line({"LoginServer", ":", "a"}, 3);
	HkAssertRecorder rec;
	EXPECT_EQ(shardSetupFixup(list), 0);
	EXPECT_EQ(rec.count(), 1);
	EXPECT_EQ(settingsOf("a"), "GameServer=2;LoginServer=2;");
	EXPECT_EQ(settingsOf("b"), "(none)");

	MachineInfoForShardSetupList *good = (MachineInfoForShardSetupList *)hkCalloc(1, sizeof(*good));
	const char *w[] = {"ObjectDB", ":", "db1"};
	shardSetupAddGenericArg(good, "f.txt", 1, w, 3);
	EXPECT_EQ(shardSetupFixup(good), 1);
	shardSetupListDestroy(good);
	// A null list or a null line counts as a failure and returns 0.
	EXPECT_EQ(shardSetupFixup(nullptr), 0);
	EXPECT_EQ(shardSetupApplyLine(list, nullptr), 0);
}

TEST_F(ShardSetup, RandomLinesFailCleanly)
{
	const char *pieces[] = {"GameServer", "loginserver", "ChatServer,", "Bakery", ":", "::", ",", " ", "m1", "M1", "m2,m3",
		"", ",,", "InvalidType", "a:b", "Machine_With_A_Very_Long_Name_0123456789"};
	const int n = (int)(sizeof(pieces) / sizeof(pieces[0]));
	// The fixed seed makes every run produce the same lines, so a failing round number can be
	// reproduced. The unsigned arithmetic wraps, and the upper 16 bits are used because the low
	// bits of such a generator repeat quickly.
	uint32_t seed = 4147;
	for (int round = 0; round < 300; round++) {
		std::vector<const char *> words;
		seed = seed * 1103515245u + 12345u;
		// Gives 0 to 6 words, so empty lines are covered as well.
		int count = (int)((seed >> 16) % 7);
		for (int i = 0; i < count; i++) {
			seed = seed * 1103515245u + 12345u;
			words.push_back(pieces[(seed >> 16) % n]);
		}
		HkAssertRecorder rec;
		int ok = shardSetupApplyLine(list, line(words, round));
		// The rule for callers: a successful line raises nothing, and a failed one raises exactly
		// one assert, however many things are wrong with it.
		EXPECT_EQ(rec.count(), ok ? 0 : 1) << round;
	}
	// Machines collect over all the rounds, so this checks every setting the random lines managed
	// to apply.
	for (int i = 0; i < eaSize(&list->Machines); i++)
		for (int j = 0; j < eaSize(&list->Machines[i]->Settings); j++)
			EXPECT_EQ(list->Machines[i]->Settings[j]->Setting, LAUNCH_SPECIFIED);
}
