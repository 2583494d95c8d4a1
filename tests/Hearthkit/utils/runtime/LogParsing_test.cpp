// Log line parsing: the prefix, object descriptors, plain messages,
// restrictions, message structs, the caches, the round trip through the
// library's line formatter and random input.
#include <windows.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "GlobalTypes.h"
#include "LogParsing.h"
#include "LogParsing_h_ast.h"
#include "earray.h"
#include "faststring.h"
#include "estring.h"
#include "logging.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "timing.h"

namespace {

// A line as logging.h writes it: date, the line number in 6 columns, the
// server, ": " and the message, CR LF.
std::string line(const std::string &message, const char *server = "G[1]", const char *id = "     7",
	const char *date = "101231 23:59:59")
{
	// With the defaults, line("hi") gives "101231 23:59:59      7 G[1]: hi" plus CR LF. A message
	// that itself begins with ": " therefore yields two colons after the server; the tests use
	// that form for lines whose object is the server itself.
	return std::string(date) + " " + id + " " + server + ": " + message + "\r\n";
}

// Owns one record and releases it at the end of the scope, so a test may read strings and structs
// out of log only while its Parsed lives. A copy would release the same record twice.
struct Parsed {
	bool ok = false;
	ParsedLog *log = nullptr;
	~Parsed() { ParsedLogRelease(log); }
};

// Parses text and checks that the line's bytes are unchanged afterwards.
void parseInto(Parsed &p, const std::string &text, LogParsingRestrictions *r = nullptr,
	ParsedLogCallback cb = nullptr, enumLogParsingFlags flags = (enumLogParsingFlags)0)
{
	// The parser gets a writable private copy that dies when this function returns. The tests read
	// the log after that, so whatever the record keeps of the line must not point into buf.
	std::string buf = text;
	// The pointer is overwritten without a release, so a Parsed takes part in one parse; a second
	// parseInto on it would lose the first record.
	p.log = ParsedLogAlloc();
	p.ok = ReadLineIntoParsedLog(p.log, buf.data(), (int)buf.size(), r, cb, flags, nullptr);
	EXPECT_EQ(buf, text) << "the line was changed";
}

// The actions are cleared while the struct is still there to be read, then the struct is
// destroyed. The destructor also runs when an ASSERT leaves the test early.
struct Restrictions {
	LogParsingRestrictions *r = (LogParsingRestrictions *)StructCreate(parse_LogParsingRestrictions);
	~Restrictions()
	{
		LogParsingRestrictionsClearActions(r);
		StructDestroy(parse_LogParsingRestrictions, r);
	}
};

void push(char ***list, const char *text)
{
	// The list gets a heap copy, since a pointer to a string literal could not be freed along with
	// the restrictions that hold it.
	eaPush(list, strdup_dbg(text, __FILE__, __LINE__));
}

} // namespace

TEST(LogParsing, PrefixCases)
{
	// The expected time comes from the library's own converter applied to the same date text, so
	// the table needs no hand-computed second count.
	const uint32_t t2010 = timeGetSecondsSince2000FromLogDateString("101231 23:59:59");
	// The id column may be wider than six characters and may be negative, 0 is refused, and 23
	// nines clamp to INT64_MAX instead of wrapping. The server name is accepted short, long and
	// with spaces behind the number. Rows that must fail leave the remaining members zero, and
	// those are not compared.
	struct Case {
		std::string text;
		bool ok;
		int64_t id;
		GlobalType server;
		uint32_t serverID;
	} cases[] = {
		{line(": Login(bob)"), true, 7, GLOBALTYPE_GAMESERVER, 1},
		{line(": Login(bob)", "GameServer[42]"), true, 7, GLOBALTYPE_GAMESERVER, 42},
		{line(": Login(bob)", "Controller[3  ]"), true, 7, GLOBALTYPE_CONTROLLER, 3},
		{line(": Login(bob)", "G[1]", "1234567"), true, 1234567, GLOBALTYPE_GAMESERVER, 1},
		{line(": Login(bob)", "G[1]", "    -5"), true, -5, GLOBALTYPE_GAMESERVER, 1},
		{line(": Login(bob)", "G[1]", "99999999999999999999999"), true, INT64_MAX, GLOBALTYPE_GAMESERVER, 1},
		{line(": Login(bob)", "G[1]", "     0"), false},
		{line(": Login(bob)", "G[1]", "    x7"), false},
		{line(": Login(bob)", "Zork[1]"), false},
		{line(": Login(bob)", "InvalidType[1]"), false},
		{line(": Login(bob)", "G[1x]"), false},
		{line(": Login(bob)", "G[]"), false},
		{line(": Login(bob)", "G1]"), false},
		{line(": Login(bob)", "G[1]", "     7", "1012x1 23:59:59"), false},
		{line(": Login(bob)", "G[1]", "     7", "101232 23:59:59"), false},
		{"/" + line(": Login(bob)").substr(1), false},
		{"101231 23:59:59      7 G[1]", false},
		{"101231 23:59:59      7 G[1] no colon here", false},
	};
	for (const Case &c : cases) {
		Parsed p;
		parseInto(p, c.text);
		EXPECT_EQ(p.ok, c.ok) << c.text;
		// After an expected failure the fields have no promised content, and after an unexpected
		// one the EXPECT above has already reported it.
		if (!c.ok || !p.ok)
			continue;
		EXPECT_EQ(p.log->iTime, t2010) << c.text;
		EXPECT_EQ(p.log->iLogID, c.id) << c.text;
		EXPECT_EQ(p.log->eServerType, c.server) << c.text;
		EXPECT_EQ(p.log->iServerID, c.serverID) << c.text;
	}
}

TEST(LogParsing, ShortLinesFail)
{
	// Every cut of a good line up to 22 bytes fails, the first byte included.
	std::string good = line(": Login(bob)");
	// The 22 bytes are 15 of date and time, one space and the six columns of the line number. The
	// longest cut thus ends right before the blank that precedes the server.
	for (size_t n = 1; n <= 22; n++) {
		Parsed p;
		parseInto(p, good.substr(0, n));
		EXPECT_FALSE(p.ok) << n;
	}
}

TEST(LogParsing, ServerIdStringAndTimeRange)
{
	Parsed p;
	parseInto(p, line(": Login(bob)", "G[42]"));
	ASSERT_TRUE(p.ok);
	// The short "G" comes back as the full type name. The same form of text is the key that the
	// cache tests pass to PreparsedCacheRefCount.
	EXPECT_STREQ(p.log->serverIdString, "GameServer[42]");

	const uint32_t t = timeGetSecondsSince2000FromLogDateString("101231 23:59:59");
	// A bound of 0 is open and both bounds are inclusive: {t, t} keeps a line stamped t, while a
	// start of t + 1 or an end of t - 1 drops it.
	struct Case {
		uint32_t start, end;
		bool ok;
	} cases[] = {{0, 0, true}, {t, t, true}, {t + 1, 0, false}, {0, t - 1, false}, {t - 10, t + 10, true}};
	for (const Case &c : cases) {
		Restrictions r;
		r.r->iStartingTime = c.start;
		r.r->iEndingTime = c.end;
		Parsed q;
		parseInto(q, line(": Login(bob)"), r.r);
		EXPECT_EQ(q.ok, c.ok) << c.start << " " << c.end;
	}
}

TEST(LogParsing, ObjectDescriptorForms)
{
	// A message with an empty descriptor takes type and id from the line's server, here GameServer
	// 1. A critter has no "@" part and gets the owner name "Critter". InvalidType, refused as a
	// server in the prefix, is accepted here as GLOBALTYPE_NONE. The action text runs to the last
	// ")", so "a (b) c" survives, and a "Dup" ending is cut from the action.
	struct Case {
		const char *message;
		GlobalType type;
		uint32_t id, owner;
		const char *name, *ownerName, *action, *text;
	} cases[] = {
		{": Login(user bob)", GLOBALTYPE_GAMESERVER, 1, 0, nullptr, nullptr, "Login", "user bob"},
		{"P[5@7 Bob@Acct]: Buy(sword)", GLOBALTYPE_ENTITYPLAYER, 5, 7, "Bob", "Acct", "Buy", "sword"},
		{"P[5 Bob@Acct]: Buy(sword)", GLOBALTYPE_ENTITYPLAYER, 5, 0, "Bob", "Acct", "Buy", "sword"},
		{"P[5 Bob]: Buy(sword)", GLOBALTYPE_ENTITYPLAYER, 5, 0, "Bob", nullptr, "Buy", "sword"},
		{"P[5@7]: Buy(sword)", GLOBALTYPE_ENTITYPLAYER, 5, 7, nullptr, nullptr, "Buy", "sword"},
		{"EntityPlayer[5]: Buy()", GLOBALTYPE_ENTITYPLAYER, 5, 0, nullptr, nullptr, "Buy", ""},
		{"C[5 Goblin]: Die(hit)", GLOBALTYPE_ENTITYCRITTER, 5, 0, "Goblin", "Critter", "Die", "hit"},
		{"C[5 Goblin King]: Die(hit)", GLOBALTYPE_ENTITYCRITTER, 5, 0, "Goblin King", "Critter", "Die", "hit"},
		{"InvalidType[3]: Tick(x)", GLOBALTYPE_NONE, 3, 0, nullptr, nullptr, "Tick", "x"},
		{"P[5]: Say(a (b) c)", GLOBALTYPE_ENTITYPLAYER, 5, 0, nullptr, nullptr, "Say", "a (b) c"},
		{"P[5]: SayDup(again)", GLOBALTYPE_ENTITYPLAYER, 5, 0, nullptr, nullptr, "Say", "again"},
	};
	for (const Case &c : cases) {
		Parsed p;
		parseInto(p, line(c.message));
		ASSERT_TRUE(p.ok) << c.message;
		ParsedLogObjInfo *o = p.log->pObjInfo;
		ASSERT_TRUE(o) << c.message;
		EXPECT_EQ(o->eObjType, c.type) << c.message;
		EXPECT_EQ(o->iObjID, c.id) << c.message;
		EXPECT_EQ(o->iownerID, c.owner) << c.message;
		EXPECT_STREQ(o->pObjName ? o->pObjName : nullptr, c.name) << c.message;
		EXPECT_STREQ(o->pOwnerName ? o->pOwnerName : nullptr, c.ownerName) << c.message;
		EXPECT_STREQ(o->pAction, c.action) << c.message;
		// "Buy()" has an empty text, and the record may show that as null or as an empty string;
		// both count as equal here.
		EXPECT_STREQ(p.log->pMessage ? p.log->pMessage : "", c.text) << c.message;
	}
}

TEST(LogParsing, ProjectPairsAfterTheDescriptor)
{
	Parsed p;
	parseInto(p, line("P[5][zone Alpha , level 3]: Buy(x)"));
	ASSERT_TRUE(p.ok && p.log->pObjInfo);
	ProjSpecificParsedLogObjInfo **pairs = p.log->pObjInfo->ppProjSpecific;
	// An ASSERT, because the next checks index two elements. The input "zone Alpha , level 3" is
	// split at the comma and the blank before it is trimmed, so the value reads "Alpha".
	ASSERT_EQ(eaSize(&pairs), 2);
	// A keyed array: sorted by key.
	EXPECT_STREQ(pairs[0]->pKey, "level");
	EXPECT_STREQ(pairs[0]->pVal, "3");
	EXPECT_STREQ(pairs[1]->pKey, "zone");
	EXPECT_STREQ(pairs[1]->pVal, "Alpha");

	// A key without a value spoils the descriptor: the line is a plain message.
	Parsed q;
	parseInto(q, line("P[5][zone]: Buy(x)"));
	EXPECT_TRUE(q.ok);
	EXPECT_FALSE(q.log->pObjInfo);
}

TEST(LogParsing, PlainMessages)
{
	// A descriptor that cannot be read does not fail the line; the whole text becomes the message
	// instead. The pairs column counts name and value couples, so "a 1 b 2" gives 2, and -1 leaves
	// the count unchecked.
	struct Case {
		const char *message;
		int pairs;
	} cases[] = {
		{"hello world", 1},
		{"Foo[5]: Buy(x)", -1},
		{"P[x]: Buy(x)", -1},
		{"P[5] no colon", 0},
		{"a 1 b 2", 2},
	};
	for (const Case &c : cases) {
		Parsed p;
		parseInto(p, line(c.message));
		ASSERT_TRUE(p.ok) << c.message;
		EXPECT_FALSE(p.log->pObjInfo) << c.message;
		// The comparison is with the bare message, so this also shows that the CR LF added by
		// line() is not part of it.
		EXPECT_STREQ(p.log->pMessage, c.message);
		if (c.pairs >= 0) {
			EXPECT_EQ(eaSize(&p.log->ppPairs), c.pairs) << c.message;
		}
	}
}

TEST(LogParsing, NameListsNeedAnObject)
{
	// A name list can be met only by an object that carries a name, so lines without one are
	// dropped rather than let through.
	struct Case {
		const char *message;
		bool ok;
	} cases[] = {
		{": Login(bob)", false},       // no object
		{"hello world", false},        // plain message
		{"P[5]: Buy(x)", false},       // a form without a name
		{"P[5 Eve]: Buy(x)", false},   // a name outside the list
		{"P[5 Bob]: Buy(x)", true},
		{"P[5 bob@Acct]: Buy(x)", true}, // names compare without case
	};
	for (const Case &c : cases) {
		Restrictions r;
		push(&r.r->ppObjNames, "Bob");
		Parsed p;
		parseInto(p, line(c.message), r.r);
		EXPECT_EQ(p.ok, c.ok) << c.message;
	}
	// The owner list is tested against the part after "@": both lines name Bob, and only the one
	// owned by Acct passes.
	Restrictions owners;
	push(&owners.r->ppOwnerNames, "Acct");
	Parsed a, b;
	parseInto(a, line("P[5 Bob@Acct]: Buy(x)"), owners.r);
	parseInto(b, line("P[5 Bob@Other]: Buy(x)"), owners.r);
	EXPECT_TRUE(a.ok);
	EXPECT_FALSE(b.ok);
}

TEST(LogParsing, EscapedLineIsUnescaped)
{
	Parsed p;
	// In the bytes of the line the break is a backslash and an n, and the quotes have a backslash
	// before them. The ESC mark behind the server is what makes the parser turn them back into
	// real characters.
	parseInto(p, line("P[5]: Say(first\\nsecond \\\"q\\\")", "G[1] ESC "));
	ASSERT_TRUE(p.ok && p.log->pObjInfo);
	EXPECT_STREQ(p.log->pMessage, "first\nsecond \"q\"");
}

TEST(LogParsing, ActionFilter)
{
	// "Buy" is registered for any text, "Event" only for the type Kill, which stands between the
	// first byte of the text and the backslash: "xKill\more" passes and "xHeal\more" does not.
	// forceKept marks lines that pass although the filter does not name them: ServerData, and Sell
	// while all actions are parsed.
	struct Case {
		const char *message;
		bool alwaysAll;
		bool ok, forceKept;
	} cases[] = {
		{"P[5]: Buy(x)", false, true, false},
		{"P[5]: BuyDup(x)", false, true, false},
		{"P[5]: Sell(x)", false, false, false},
		{"P[5]: Sell(x)", true, true, true},
		{": ServerData(IP 1.2.3.4 ID 9 MP Map)", false, true, true},
		{"P[5]: Event(xKill\\more)", false, true, false},
		{"P[5]: Event(xHeal\\more)", false, false, false},
		{"hello world", false, false, false}, // an action filter needs the object
	};
	for (const Case &c : cases) {
		Restrictions r;
		LogParsingRestrictionsAddAction(r.r, "Buy", nullptr);
		LogParsingRestrictionsAddAction(r.r, "Event", "Kill");
		// The switch is global to the program, so it is set just around the parse and cleared
		// before the checks; left on, it would let later filter tests pass lines they expect to
		// lose.
		gbAlwaysParseAllActions = c.alwaysAll;
		Parsed p;
		parseInto(p, line(c.message), r.r);
		gbAlwaysParseAllActions = 0;
		EXPECT_EQ(p.ok, c.ok) << c.message;
		if (p.ok && p.log->pObjInfo) {
			EXPECT_EQ(p.log->pObjInfo->bForceKept, c.forceKept) << c.message;
		}
	}
}

TEST(LogParsing, IdRestrictions)
{
	// A 0 switches that restriction off. For "P[5@7]" the player id is 5 and the account id is the
	// owner, 7, while uObjID accepts either number. An account id also matches the own id of an
	// Account or ChatUser object, but not that of a critter with the same number.
	struct Case {
		uint32_t obj, player, account;
		const char *message;
		bool ok;
	} cases[] = {
		{0, 5, 0, "P[5@7]: Buy(x)", true},
		{0, 6, 0, "P[5@7]: Buy(x)", false},
		{0, 0, 7, "P[5@7]: Buy(x)", true},
		{0, 0, 8, "P[5@7]: Buy(x)", false},
		{0, 0, 7, "Account[7]: Login(x)", true},
		{0, 0, 7, "ChatUser[7]: Login(x)", true},
		{0, 0, 7, "C[7 Goblin]: Die(x)", false},
		{5, 0, 0, "C[5 Goblin]: Die(x)", true},
		{7, 0, 0, "P[5@7]: Buy(x)", true},
		{9, 0, 0, "P[5@7]: Buy(x)", false},
		{5, 0, 0, "hello world", false},
	};
	for (const Case &c : cases) {
		Restrictions r;
		r.r->uObjID = c.obj;
		r.r->uPlayerID = c.player;
		r.r->uAccountID = c.account;
		Parsed p;
		parseInto(p, line(c.message), r.r);
		EXPECT_EQ(p.ok, c.ok) << c.message << " " << c.obj << " " << c.player << " " << c.account;
	}
}

TEST(LogParsing, ActivityLines)
{
	// This message has no descriptor. The object is built from the JSON text: the character_ent
	// number becomes the id of a player object, so both the object and the player restriction can
	// match it, and the action is set to "activity".
	const std::string message =
		"{\"privateaccountname\": \"acct\", \"characters\": [{\"character_ent\": \"4242\"}]}";
	struct Case {
		uint32_t obj, player;
		bool ok;
	} cases[] = {{4242, 0, true}, {0, 4242, true}, {1, 0, false}, {0, 1, false}};
	for (const Case &c : cases) {
		Restrictions r;
		r.r->uObjID = c.obj;
		r.r->uPlayerID = c.player;
		Parsed p;
		parseInto(p, line(message), r.r);
		EXPECT_EQ(p.ok, c.ok) << c.obj << " " << c.player;
		if (p.ok) {
			ASSERT_TRUE(p.log->pObjInfo);
			EXPECT_EQ(p.log->pObjInfo->eObjType, GLOBALTYPE_ENTITYPLAYER);
			EXPECT_EQ(p.log->pObjInfo->iObjID, 4242u);
			EXPECT_STREQ(p.log->pObjInfo->pAction, "activity");
		}
	}
}

TEST(LogParsing, TextFilters)
{
	// The filters look at more than the action's text: "BOB" is found in the descriptor, and the
	// regular expression spans the action name and its parentheses.
	std::string text = line("P[5 Bob]: Buy(Sword)");
	struct Case {
		const char *sub, *subInv, *subCase, *subCaseInv, *regex, *regexInv;
		bool ok;
	} cases[] = {
		{"sword", nullptr, nullptr, nullptr, nullptr, nullptr, true},
		{"shield", nullptr, nullptr, nullptr, nullptr, nullptr, false},
		{nullptr, "BOB", nullptr, nullptr, nullptr, nullptr, false},
		{nullptr, "eve", nullptr, nullptr, nullptr, nullptr, true},
		{nullptr, nullptr, "Sword", nullptr, nullptr, nullptr, true},
		{nullptr, nullptr, "sword", nullptr, nullptr, nullptr, false},
		{nullptr, nullptr, nullptr, "Sword", nullptr, nullptr, false},
		{nullptr, nullptr, nullptr, "sword", nullptr, nullptr, true},
		{nullptr, nullptr, nullptr, nullptr, "Buy\\(S[a-z]+\\)", nullptr, true},
		{nullptr, nullptr, nullptr, nullptr, "Sell", nullptr, false},
		{nullptr, nullptr, nullptr, nullptr, nullptr, "Buy", false},
		{nullptr, nullptr, nullptr, nullptr, nullptr, "Sell", true},
	};
	// Each row sets one of the six filters and leaves the others empty, so a wrong result points
	// at a single filter. The inverse forms drop the line on a match; the plain and the regular
	// forms drop it when nothing matches.
	for (const Case &c : cases) {
		Restrictions r;
		if (c.sub)
			push(&r.r->ppSubstring, c.sub);
		if (c.subInv)
			push(&r.r->ppSubstringInverse, c.subInv);
		if (c.subCase)
			push(&r.r->ppSubstringCaseSensitive, c.subCase);
		if (c.subCaseInv)
			push(&r.r->ppSubstringCaseSensitiveInverse, c.subCaseInv);
		if (c.regex)
			r.r->pRegex = strdup_dbg(c.regex, __FILE__, __LINE__);
		if (c.regexInv)
			r.r->pRegexInverse = strdup_dbg(c.regexInv, __FILE__, __LINE__);
		Parsed p;
		parseInto(p, text, r.r);
		EXPECT_EQ(p.ok, c.ok) << (c.sub ? c.sub : "") << (c.subInv ? c.subInv : "") << (c.subCase ? c.subCase : "")
							  << (c.subCaseInv ? c.subCaseInv : "") << (c.regex ? c.regex : "")
							  << (c.regexInv ? c.regexInv : "");
	}
}

TEST(LogParsing, ServerIdsAndMapNames)
{
	Restrictions ids;
	ea32Push(&ids.r->piServerIDsToMatch, 3);
	Parsed a, b;
	parseInto(a, line(": Login(bob)", "G[3]"), ids.r);
	parseInto(b, line(": Login(bob)", "G[4]"), ids.r);
	EXPECT_TRUE(a.ok);
	EXPECT_FALSE(b.ok);

	// The ServerData line fills the cache; later lines of that server carry it.
	Parsed sd;
	// This has to be parsed before the Login line of G[77], because the address, process id and
	// map name of that line come from the cache and not from its own text.
	parseInto(sd, line(": ServerData(IP:10.1.2.3 ID:4242 MP:Elysium)", "G[77]"));
	ASSERT_TRUE(sd.ok);
	Parsed game, other;
	parseInto(game, line(": Login(bob)", "G[77]"));
	ASSERT_TRUE(game.ok);
	EXPECT_EQ(game.log->iServerIP, 10u | 1u << 8 | 2u << 16 | 3u << 24);
	EXPECT_EQ(game.log->iServerPID, 4242u);
	EXPECT_STREQ(game.log->pMapName, "Elysium");
	// The same id under another server type. For a Controller the MP text ends up in
	// pExtraMapInfo, and the map name stays unset.
	Parsed sd2;
	parseInto(sd2, line(": ServerData(IP:10.1.2.4 ID:17 MP:Hub)", "Controller[77]"));
	parseInto(other, line(": Tick()", "Controller[77]"));
	ASSERT_TRUE(other.ok);
	EXPECT_FALSE(other.log->pMapName && other.log->pMapName[0]);
	EXPECT_STREQ(other.log->pExtraMapInfo, "Hub");

	Restrictions maps;
	push(&maps.r->ppMapNames, "Elysium");
	Parsed in, out;
	// The Controller with id 77 has reported "Hub" since then. The line still passes for
	// "Elysium", so the cache tells servers apart by type as well as by id.
	parseInto(in, line(": Login(bob)", "G[77]"), maps.r);
	EXPECT_TRUE(in.ok);
	Parsed sd3;
	// G[78] gets a cached map of its own first, so the next line is dropped for a different map
	// name and not for a missing one.
	parseInto(sd3, line(": ServerData(IP:10.1.2.5 ID:1 MP:Tartarus)", "G[78]"));
	parseInto(out, line(": Login(bob)", "G[78]"), maps.r);
	EXPECT_FALSE(out.ok);
}

namespace {
const char kKills[] = "Kills\\r\\nTargets\\r\\n{\\r\\nisplayer 0\\r\\nrank Villain\\r\\nCritterName Ogre\\r\\n"
					  "CritterGroupName Ogres\\r\\nlevelcombat 12\\r\\n}\\r\\nSources\\r\\n{\\r\\nisplayer 1\\r\\n}"
					  "\\r\\npos 1.5, -2, 30}\\r\\nRegionType SectorSpace\\r\\n";
}

TEST(LogParsing, KillEvents)
{
	Parsed p;
	// kKills holds its line breaks as escaped text, which is why the server carries the ESC mark.
	// The blank after "(" belongs to the format: the texts passed to ParseKillEvent below start
	// with it too.
	parseInto(p, line(std::string("P[5]: EventSource( ") + kKills + ")", "G[9] ESC "));
	ASSERT_TRUE(p.ok && p.log->pObjInfo);
	ParsedLogObjInfo *o = p.log->pObjInfo;
	// The line says EventSource; once its text is recognised as a kill event, the action is
	// renamed to tell the kinds of event apart.
	EXPECT_STREQ(o->pAction, "KillEventSource");
	ASSERT_TRUE(o->pKillEvent);
	EXPECT_TRUE(p.log->iParsedLogFlags & PARSEDLOG_FLAG_STRUCT_PARSED);
	KillEvent *k = o->pKillEvent;
	ASSERT_EQ(eaSize(&k->ppTargets), 1);
	ASSERT_EQ(eaSize(&k->ppSources), 1);
	EXPECT_STREQ(k->ppTargets[0]->pRank, "Villain");
	EXPECT_STREQ(k->ppTargets[0]->pName, "Ogre");
	EXPECT_STREQ(k->ppTargets[0]->pGroupName, "Ogres");
	EXPECT_EQ(k->ppTargets[0]->iLevel, 12);
	EXPECT_EQ(k->ppTargets[0]->bIsPlayer, 0);
	// Without "levelcombat " a participant keeps IsPlayer and has Level 0.
	EXPECT_EQ(k->ppSources[0]->bIsPlayer, 1);
	EXPECT_EQ(k->ppSources[0]->iLevel, 0);
	EXPECT_FLOAT_EQ(k->vPos[0], 1.5f);
	EXPECT_FLOAT_EQ(k->vPos[1], -2.f);
	EXPECT_FLOAT_EQ(k->vPos[2], 30.f);
	EXPECT_EQ(k->eRegionType, LPWRT_SectorSpace);

	// These texts go straight to ParseKillEvent, past the unescaping, so they contain real CR LF.
	// A missing RegionType is allowed and leaves LPWRT_None, whereas "pos " with three numbers is
	// required.
	struct Case {
		const char *text;
		bool parses;
		LogParserWorldRegionType region;
	} cases[] = {
		{" Kills\r\nTargets\r\n{\r\nisplayer 1\r\n}\r\npos 1, 2, 3}\r\n", true, LPWRT_None},
		{" Kills\r\nTargets\r\n{\r\nisplayer 1\r\n}\r\npos 1, 2, 3}\r\nRegionType Ground\r\n", true, LPWRT_Ground},
		{" Kills\r\nTargets\r\n{\r\nisplayer 1\r\n}\r\npos 1, 2, 3}\r\nRegionType Space\r\n", true, LPWRT_Space},
		{" Kills\r\nTargets\r\n{\r\nisplayer 1\r\n}\r\n", false, LPWRT_None},             // no "pos "
		{" Kills\r\nTargets\r\n{\r\nisplayer 1}\r\npos 1, 2, 3}\r\n", false, LPWRT_None}, // no CR in the block
		{" Kills\r\nTargets\r\n{\r\nisplayer 1\r\n}\r\npos 1, 2}\r\n", false, LPWRT_None},
	};
	for (const Case &c : cases) {
		// A new struct for every text, so nothing from the previous row can pass for a parsed
		// value. It is destroyed after failed parses too, so a parse that gives up halfway must
		// leave a struct that can still be destroyed.
		KillEvent *e = (KillEvent *)StructCreate(parse_KillEvent);
		EXPECT_EQ(ParseKillEvent(e, c.text), c.parses) << c.text;
		if (c.parses) {
			EXPECT_EQ(e->eRegionType, c.region) << c.text;
		}
		StructDestroy(parse_KillEvent, e);
	}
}

TEST(LogParsing, DuplicateLineReusesTheCachedStructAndFreesItOnce)
{
	// Pins the cache's clock, so that the expiry at the end can be reached by setting a later time
	// instead of waiting a minute.
	PreparsedCacheSetTimeForTest(1000);
	Parsed src;
	parseInto(src, line(std::string("P[5]: EventSource( ") + kKills + ")", "G[21] ESC "));
	ASSERT_TRUE(src.ok && src.log->pObjInfo && src.log->pObjInfo->pKillEvent);
	// One reference belongs to the cache entry and one to the log in src.
	EXPECT_EQ(PreparsedCacheRefCount("GameServer[21]"), 2);
	KillEvent *shared = src.log->pObjInfo->pKillEvent;

	// On the heap so that it can be released in the middle of the test, while the cache entry is
	// still being watched.
	auto *dup = new Parsed;
	parseInto(*dup, line(std::string("P[6]: EventTargetDup( ") + kKills + ")", "G[21] ESC "));
	ASSERT_TRUE(dup->ok && dup->log->pObjInfo);
	// Pointer equality is the point here: the Dup line takes the struct that the EventSource line
	// of the same server left in the cache, and the count rises to 3.
	EXPECT_EQ(dup->log->pObjInfo->pKillEvent, shared);
	EXPECT_STREQ(dup->log->pObjInfo->pAction, "KillEventTarget");
	EXPECT_EQ(PreparsedCacheRefCount("GameServer[21]"), 3);

	// Another server does not see it.
	Parsed otherServer;
	parseInto(otherServer, line(std::string("P[6]: EventTargetDup( ") + kKills + ")", "G[22] ESC "));
	EXPECT_TRUE(otherServer.ok);
	// The line holds the complete kill text, yet gets no struct: a Dup line relies on its server's
	// cache entry, and G[22] has had no source line.
	EXPECT_FALSE(otherServer.log->pObjInfo && otherServer.log->pObjInfo->pKillEvent);

	delete dup;
	ParsedLogRelease(src.log);
	// The destructor of src still runs at the end of the test, and without this it would release
	// the record a second time.
	src.log = nullptr;
	// Checked before the wait below: the references are given back by the release itself, not by
	// the later reset of the records.
	EXPECT_EQ(PreparsedCacheRefCount("GameServer[21]"), 1);
	// Released records are reset afterwards. Reading the shared struct before that is over would
	// miss a reset that wrongly frees it.
	while (ParsedLogRecyclePending())
		Sleep(1);
	// Both logs were reset; the cache still holds the struct intact.
	EXPECT_EQ(eaSize(&shared->ppTargets), 1);
	EXPECT_STREQ(shared->ppTargets[0]->pName, "Ogre");

	// Unused for 60 s: the cache drops it, and the struct goes.
	PreparsedCacheSetTimeForTest(1000 + 61);
	UpdatePreparsedStashTable();
	EXPECT_EQ(PreparsedCacheRefCount("GameServer[21]"), -1);
	PreparsedCacheSetTimeForTest(0);
}

TEST(LogParsing, ItemGainedTradeAndAccessLevel)
{
	Parsed item;
	// The count may be negative, and the item name runs to the end of its line, so its blanks stay
	// in it.
	parseInto(item, line("P[5]: EventSource( ItemGained\\r\\nCount -3\\r\\nItemName Sword of Dawn\\r\\n)", "G[30] ESC "));
	ASSERT_TRUE(item.ok && item.log->pObjInfo && item.log->pObjInfo->pItemGainedEvent);
	EXPECT_STREQ(item.log->pObjInfo->pAction, "ItemGainedEventSource");
	EXPECT_EQ(item.log->pObjInfo->pItemGainedEvent->iCount, -3);
	EXPECT_STREQ(item.log->pObjInfo->pItemGainedEvent->pItemName, "Sword of Dawn");

	Parsed trade;
	// Amounts marked with "#" are added up, here 10 + 5 = 15; "4 item" has no mark and is left
	// out, and the comma before the closing bracket does no harm.
	parseInto(trade, line("P[5]: Trade(Success: gave (10 #gold, 4 item, 5 #gold, ))"));
	ASSERT_TRUE(trade.ok);
	EXPECT_STREQ(GetValueFromNameValuePairs(&trade.log->ppPairs, "ResourcesTraded"), "15");

	Parsed access;
	parseInto(access, line("P[5]: AccessLevelCommand(Access Level 9 (console) Cmd string: \"give me\" Result String: \"ok\")"));
	ASSERT_TRUE(access.ok && access.log->pObjInfo);
	AccessLevelCommandInfo *a = access.log->pObjInfo->pAccessLevelCommand;
	ASSERT_TRUE(a);
	EXPECT_EQ(a->iAccessLevel, 9);
	EXPECT_STREQ(a->pHowCalled, "console");
	EXPECT_STREQ(a->pCmdString, "give me");
	EXPECT_STREQ(a->pResultString, "ok");
}

TEST(LogParsing, UnknownActionsFallBackToPairs)
{
	Parsed p;
	// Buy has no struct of its own, so its text is split into pairs at the comma and each pair at
	// its blank.
	parseInto(p, line("P[5]: Buy(price 10,item sword)"));
	ASSERT_TRUE(p.ok && p.log->pObjInfo);
	EXPECT_STREQ(GetValueFromNameValuePairs(&p.log->ppPairs, "price"), "10");
	EXPECT_STREQ(GetValueFromNameValuePairs(&p.log->ppPairs, "item"), "sword");
}

TEST(LogParsing, CallbackFlagsAndCounting)
{
	// Static, because the member functions of the local struct below cannot use an automatic
	// variable of the test.
	static int calls;
	struct Cb {
		static bool no(ParsedLog *) { return ++calls, false; }
		static bool yes(ParsedLog *) { return ++calls, true; }
	};
	calls = 0;
	Parsed a, b;
	// The callback has the last word: a false from it fails a line that parsed well. The raw copy
	// checked further down is the line without its CR LF.
	parseInto(a, line("P[5]: Buy(x)"), nullptr, Cb::no);
	parseInto(b, line("P[5]: Buy(x)"), nullptr, Cb::yes, LOGPARSINGFLAG_COPYRAWLOGLINE);
	EXPECT_FALSE(a.ok);
	EXPECT_TRUE(b.ok);
	EXPECT_EQ(calls, 2);
	EXPECT_STREQ(b.log->pRawLogLine, "101231 23:59:59      7 G[1]: P[5]: Buy(x)");

	// While counting, the parse reports failure even for good lines and leaves its result in the
	// counters. The Event line is counted twice, under its action and under its type Kill; the
	// last two lines show the names used for a line without an object and for one that cannot be
	// read.
	gbLogCountingMode = 1;
	LogCountingModeReset();
	Parsed c1, c2, c3, c4;
	parseInto(c1, line("P[5]: Buy(x)"));
	parseInto(c2, line("P[5]: Event(xKill\\y)"));
	parseInto(c3, line("hello"));
	parseInto(c4, "garbage line that does not parse");
	gbLogCountingMode = 0;
	EXPECT_FALSE(c1.ok || c2.ok || c3.ok || c4.ok);
	EXPECT_EQ(LogCountingModeGetCount("Buy"), 1);
	EXPECT_EQ(LogCountingModeGetCount("Event"), 1);
	EXPECT_EQ(LogCountingModeGetCount("Kill"), 1);
	EXPECT_EQ(LogCountingModeGetCount("NoObjLog"), 1);
	EXPECT_EQ(LogCountingModeGetCount("FailedLogParse"), 1);
	LogCountingModeReset();

	gbAlwaysFailToParseLogs = 1;
	Parsed f;
	parseInto(f, line("P[5]: Buy(x)"));
	gbAlwaysFailToParseLogs = 0;
	EXPECT_FALSE(f.ok);
}

TEST(LogParsing, ExpressionThatDoesNotCompileFailsTheLine)
{
	Restrictions r;
	r.r->pExpression = strdup_dbg("me.ServerID ! 1", __FILE__, __LINE__);
	// The recorder has to be in place before the first parse, since that is when the expression is
	// compiled and the message raised.
	HkAssertRecorder rec;
	Parsed a, b;
	parseInto(a, line("P[5]: Buy(x)"), r.r);
	parseInto(b, line("P[5]: Buy(y)"), r.r);
	EXPECT_FALSE(a.ok);
	EXPECT_FALSE(b.ok);
	// Reported once for the text, not once a line.
	EXPECT_EQ(rec.contains("Couldn't generate expression me.ServerID ! 1"), 1);
}

TEST(LogParsing, ExpressionRestrictionKeepsTheLinesItAccepts)
{
	// "Buy(x)" has no descriptor, so these are plain messages and me.Message is the whole text. A
	// single "=" compares, and StrContains ignores case: "buy" is found in "Buy(x)".
	const struct {
		const char *expression, *server, *message;
		bool kept;
	} cases[] = {
		{"me.ServerID = 1", "G[1]", "Buy(x)", true},
		{"me.ServerID = 1", "G[2]", "Buy(x)", false},
		{"me.ServerID > 1 and me.ServerID < 4", "G[3]", "Buy(x)", true},
		{"StrContains(me.Message, \"buy\")", "G[1]", "Buy(x)", true},
		{"StrContains(me.Message, \"sell\")", "G[1]", "Buy(x)", false},
	};
	for (const auto &c : cases) {
		Restrictions r;
		r.r->pExpression = strdup_dbg(c.expression, __FILE__, __LINE__);
		Parsed p;
		parseInto(p, line(c.message, c.server), r.r);
		EXPECT_EQ(p.ok, c.kept) << c.expression << " on " << c.server << ": " << c.message;
	}
}

TEST(LogParsing, RoundTripThroughTheLineFormatter)
{
	// The formatter writes the program's own type as the server of the line. It is set back at the
	// end, so later tests do not run as a game server.
	SetAppGlobalType(GLOBALTYPE_GAMESERVER);
	const char *messages[] = {
		"hello world",
		"P[5@7 Bob@Acct]: Buy(sword)",
		": Login(user bob)",
		"two\nlines \"quoted\" 100% $x",
		"trailing break\n",
	};
	int64_t lastID = 0;
	for (const char *m : messages) {
		// Taken on both sides of the formatting, so the check holds when the second changes in
		// between; a comparison with a single reading would fail now and then.
		uint32_t before = timeSecondsSince2000Uncached();
		char *out = nullptr;
		logDefaultPrintf(&out, "%s", m);
		uint32_t after = timeSecondsSince2000Uncached();
		std::string text = out;
		estrDestroy(&out);
		Parsed p;
		parseInto(p, text);
		ASSERT_TRUE(p.ok) << text;
		EXPECT_GE(p.log->iTime, before);
		EXPECT_LE(p.log->iTime, after);
		EXPECT_EQ(p.log->eServerType, GLOBALTYPE_GAMESERVER);
		EXPECT_EQ(p.log->iServerID, 1u);
		// The first message has no predecessor to compare with. After it the line numbers must
		// rise by exactly one, so nothing else may be formatted between the rounds.
		if (lastID) {
			EXPECT_EQ(p.log->iLogID, lastID + 1);
		}
		lastID = p.log->iLogID;
		std::string expect = m;
		// One trailing line break is not kept on the way through the formatter and the parser,
		// while the break inside "two\nlines" is.
		if (!expect.empty() && expect.back() == '\n')
			expect.pop_back();
		std::string got = p.log->pObjInfo ? std::string(p.log->pMessage) : std::string(p.log->pMessage);
		if (p.log->pObjInfo) {
			// Object lines keep the action's text.
			size_t open = expect.find('('), close = expect.rfind(')');
			// For "P[5@7 Bob@Acct]: Buy(sword)" this cuts out "sword", and for ": Login(user bob)"
			// it cuts out "user bob", from the first "(" to the last ")".
			expect = expect.substr(open + 1, close - open - 1);
		}
		EXPECT_EQ(got, expect) << text;
	}
	SetAppGlobalType(GLOBALTYPE_NONE);
}

TEST(LogParsing, RandomInputIsBounded)
{
	// Mutations of good lines and plain noise: every parse returns, and the
	// line is never changed (parseInto checks it).
	const std::string seeds[] = {
		line("P[5@7 Bob@Acct][k v]: Buy(sword)"),
		line(std::string("P[5]: EventSource( ") + kKills + ")", "G[9] ESC "),
		line(": ServerData(IP:10.1.2.3 ID:4242 MP:Elysium)"),
		line("{\"privateaccountname\": \"a\", [{\"character_ent\": \"12\"}]"),
		line("P[5]: Trade(Success: x (1 #a, 2 b, ))"),
	};
	// A fixed start value makes each run produce the same lines, so a failure can be repeated.
	uint32_t state = 12345;
	auto next = [&state]() {
		state = state * 1103515245u + 12345u;
		// The low bits of such a generator repeat after short periods, and the callers take small
		// remainders, so the lowest eight bits are dropped.
		return state >> 8;
	};
	Restrictions ids;
	// The same number as the character_ent in the JSON seed, so that mutations of that line can
	// also get through the restriction.
	ids.r->uPlayerID = 12;
	for (int i = 0; i < 4000; i++) {
		std::string s = seeds[next() % 5];
		int edits = (int)(next() % 6);
		// Erasing or cutting can empty the string, and the next step would then divide by a size
		// of 0.
		for (int e = 0; e < edits && !s.empty(); e++) {
			size_t at = next() % s.size();
			switch (next() % 4) {
			case 0: s[at] = (char)(next() & 0xff); break;
			case 1: s.erase(at, 1 + next() % 8); break;
			// The literal has exactly ten characters, the separators of the line format, so the
			// index cannot reach its closing zero byte.
			case 2: s.insert(at, 1, "[]@: ()\\\r\n"[next() % 10]); break;
			case 3: s.resize(at); break;
			}
		}
		// Every seventh round throws the mutated line away for 0 to 119 bytes of noise, zero bytes
		// included; the length passed to the parser is what bounds them.
		if (i % 7 == 0) {
			s.clear();
			for (int n = (int)(next() % 120); n > 0; n--)
				s += (char)(next() & 0xff);
		}
		if (s.empty())
			continue;
		Parsed p;
		// Every third round runs with the player restriction. Whether the line passes does not
		// matter here; parseInto still checks that its bytes are unchanged.
		parseInto(p, s, i % 3 ? nullptr : ids.r);
	}
}

TEST(LogParsing, ReadLinesIntoParsedLogsLeavesTheText)
{
	// Four lines go in, and "junk", which ends in a bare LF, is skipped without stopping the rest;
	// hence three logs, with the G[2] line at index 1.
	std::string text = line("P[5]: Buy(x)") + "junk\n" + line(": Login(bob)", "G[2]") + line("hi");
	std::string copy = text;
	ParsedLog **logs = nullptr;
	EXPECT_EQ(ReadLinesIntoParsedLogs(&logs, copy.data(), nullptr, nullptr, (enumLogParsingFlags)0), 3);
	EXPECT_EQ(copy, text);
	ASSERT_EQ(eaSize(&logs), 3);
	EXPECT_EQ(logs[1]->iServerID, 2u);
	// The array holds pointers to the records and does not own them, so they are released one by
	// one before it is destroyed.
	for (int i = 0; i < eaSize(&logs); i++)
		ParsedLogRelease(logs[i]);
	eaDestroy(&logs);
}

namespace {

// A parsed log as text (every field-table column), with the null-ness of the
// texts the recycled records keep buffers for.
std::string describe(ParsedLog *log, bool ok)
{
	std::string out = ok ? "pass\n" : "fail\n";
	// A failed parse compares by its result alone, since what it leaves in the fields is not
	// promised to be the same twice.
	if (!ok)
		return out;
	char *text = nullptr;
	ParserWriteText(&text, parse_ParsedLog, log, 0, 0, 0, 0, 0, nullptr);
	out += text ? text : "";
	estrDestroy(&text);
	out += log->pMessage ? " message" : " no-message";
	out += log->pRawLogLine ? " raw" : " no-raw";
	if (ParsedLogObjInfo *o = log->pObjInfo) {
		out += o->pObjName ? " name" : " no-name";
		out += o->pOwnerName ? " owner" : " no-owner";
	}
	out += " pairs " + std::to_string(eaSize(&log->ppPairs));
	for (int i = 0; i < eaSize(&log->ppPairs); i++)
		out += std::string(" ") + log->ppPairs[i]->pName + "=" + log->ppPairs[i]->pValue;
	return out;
}

void waitForRecycling()
{
	// Gives up after 5000 waits of about a millisecond, so stuck recycling shows as a failed check
	// in the caller and not as a test that hangs.
	for (int i = 0; i < 5000 && ParsedLogRecyclePending(); i++)
		Sleep(1);
}

} // namespace

// Records come back from recycling with the buffers of their last texts and
// pairs kept: a line parsed into one that held any other line reads exactly
// as into a record that was never used.
TEST(LogParsing, RecycledRecordsParseLikeFreshOnes)
{
	const std::string longText(5000, 'x');
	const std::string lines[] = {
		line(": ServerData(IP:10.9.9.9 ID:99 MP:Elysium)", "G[91]"),
		line("P[5@6 Hero@Acct]: Buy(price 10,item sword)", "G[91]"),
		line("P[5]: Sell(a 1,b 2,c 3,d 4,e 5,f 6)"),
		line("P[7 Solo]: Buy(item 5,count 3,zone Z2)"),
		line("C[5 Goblin]: Die(hit)"),
		line(": Login(bob)", "G[91]"),
		line("no object here name value other thing"),
		line("P[5 Hero]: Chat()"),
		line("P[5]: Say(first\\nsecond \\\"q\\\")", "G[1] ESC "),
		line("P[5]: Trade(Success: gave (10 #gold, 4 item, 5 #gold, ))"),
		line("P[5@6 Hero@Acct][k v, k2 v2]: Quest(step 2)"),
		line("P[5]: Loot(" + longText + ")"),
		line("P[5]: Loot(key " + longText + ")"),
		line("P[5@6]: Buy(item 5)"),
		line("tiny"),
	};
	const enumLogParsingFlags kFlags[] = {(enumLogParsingFlags)0, LOGPARSINGFLAG_COPYRAWLOGLINE};
	for (enumLogParsingFlags flags : kFlags) {
		// A first pass fills the caches the later passes read.
		std::vector<std::string> fresh;
		for (int pass = 0; pass < 2; pass++) {
			// Keeps the second pass only. The first line with an empty cache and the same line
			// with a filled one may read differently, and the loops below run with filled caches.
			fresh.clear();
			for (const std::string &text : lines) {
				std::string buf = text;
				// Created directly and not taken through ParsedLogAlloc, so it cannot be a record
				// with buffers left from an earlier line.
				ParsedLog *log = (ParsedLog *)StructCreate(parse_ParsedLog);
				bool ok = ReadLineIntoParsedLog(log, buf.data(), (int)buf.size(), nullptr, nullptr, flags, nullptr);
				fresh.push_back(describe(log, ok));
				ParsedLogReleaseObjInfo(log); // a pooled record
				StructDestroy(parse_ParsedLog, log);
			}
		}
		// Every line after every other one in a record just recycled.
		for (size_t before = 0; before < std::size(lines); before++) {
			for (size_t i = 0; i < std::size(lines); i++) {
				std::string buf = lines[before];
				ParsedLog *log = ParsedLogAlloc();
				ReadLineIntoParsedLog(log, buf.data(), (int)buf.size(), nullptr, nullptr, flags, nullptr);
				ParsedLogRelease(log);
				// Without the wait the record could still be queued for its reset, and the next
				// ParsedLogAlloc would hand out a different one, so the reuse would go untested.
				waitForRecycling();
				buf = lines[i];
				log = ParsedLogAlloc();
				bool ok = ReadLineIntoParsedLog(log, buf.data(), (int)buf.size(), nullptr, nullptr, flags, nullptr);
				// With 15 lines this makes 225 ordered pairs for each flag value, among them a
				// line after itself and short texts after the 5000-byte ones.
				EXPECT_EQ(describe(log, ok), fresh[i]) << "after line " << before << ", flags " << flags;
				ParsedLogRelease(log);
			}
		}
	}
	waitForRecycling();
}

// Under an action filter a line is rejected by its action before its
// descriptor is read; an escaped line (unescaping leaves these texts as they
// are) takes the full way. Both must agree on every line: the table holds
// the descriptor forms that fail, then random lines built from the pieces.
TEST(LogParsing, ActionFilterRejectsEarlyLikeTheFullParse)
{
	Restrictions r;
	LogParsingRestrictionsAddAction(r.r, "Buy", nullptr);
	LogParsingRestrictionsAddAction(r.r, "Event", "Kill");
	struct Case {
		// The rows place one fault each, such as a blank before the colon, an unclosed bracket or
		// a key without a value. ServerData passes although the table does not name it, and "Dup"
		// is ignored in any case of letters.
		const char *message;
		bool ok;
	} cases[] = {
		{"P[5]: Buy(x)", true},
		{"P[5]: buy(x)", true},
		{"P[5]: BuyDUP(x)", true},
		{"P[5]: Sell(x)", false},
		{"P[5]:Buy(x)", true},
		{"P[5] : Buy(x)", false},
		{"P[5]: Buy x", false},
		{"P[5][a 1, b 2]: Buy(x)", true},
		{"P[5][a 1, b]: Buy(x)", false},
		{"P[5][a 1: Buy(x)", false},
		{"P[5: Buy(x)", false},
		{"Nope[5]: Buy(x)", false},
		{"P[x]: Buy(x)", false},
		{"P[5 Hero@Acct]: Buy(x)", true},
		{"P[5]: Sell(Buy(x))", false},
		{": Buy(x)", true},
		{":Sell(x)", false},
		{": ServerData(IP 1.2.3.4 ID 9 MP Map)", true},
		{"P[5]: ServerDataDup(x)", true},
		{"P[5]: Event(xKill\\more)", true},
		{"P[5]: Event(xHeal\\more)", false},
		{"P[5]: (x)", false},
		{"Buy(x)", false},
	};
	auto parses = [&](const std::string &message, const char *server) {
		Parsed p;
		parseInto(p, line(message, server), r.r);
		return p.ok;
	};
	for (const Case &c : cases) {
		EXPECT_EQ(parses(c.message, "G[1]"), c.ok) << c.message;
		if (!strchr(c.message, '\\')) { // a backslash escapes in an escaped line
			EXPECT_EQ(parses(c.message, "G[1] ESC "), c.ok) << c.message << " (escaped)";
		}
	}
	const char *const pieces[] = {"P", "[", "]", "5", " ", "@", ":", ": ", "(", ")", "Buy", "Sell", "Dup", "x",
		",", "Event", "Kill", "ServerData", "Hero", "[a 1]"};
	uint32_t seed = 12345;
	for (int i = 0; i < 3000; i++) {
		std::string message;
		// One to nine pieces, the count taken from the state left by the previous round: the first
		// has 12345 % 9 + 1 = 7.
		int n = 1 + (int)(seed % 9);
		for (int k = 0; k < n; k++) {
			seed = seed * 1103515245u + 12345u;
			message += pieces[(seed >> 16) % std::size(pieces)];
		}
		// Only the agreement of both ways is checked, not which answer is right; the table above
		// does that. No piece contains a backslash, so unescaping cannot change the message.
		EXPECT_EQ(parses(message, "G[1]"), parses(message, "G[1] ESC ")) << message;
	}
}

// The filter's answers are remembered by the action's bytes: each step's
// line must read as its table stands then, through the table calls, direct
// adds and removes on the table, and two restrictions used in turn.
TEST(LogParsing, ActionFilterFollowsItsTableThroughChanges)
{
	Restrictions a, b;
	LogParsingRestrictionsAddAction(a.r, "Buy", nullptr);
	LogParsingRestrictionsAddAction(b.r, "Sell", nullptr);
	enum Change { NONE, ADD_SELL, ADD_BUY_TYPE, STASH_ADD_LOOT, STASH_REMOVE_LOOT, CLEAR_ADD_CHAT };
	// The steps build on one another: each change stays in the table for the rows after it, so the
	// order matters and a row cannot be moved alone. A row asked again after a near miss such as
	// "Bay" shows that the remembered answer was not mixed up.
	struct Step {
		Change change;
		bool useB;
		const char *message;
		bool ok;
	} steps[] = {
		{NONE, false, "P[5]: Buy(x)", true},
		{NONE, false, "P[5]: buy(x)", true},
		{NONE, false, "P[5]: Bay(x)", false}, // same length, first and last byte
		{NONE, false, "P[5]: Buy(x)", true},
		{NONE, false, "P[5]: Sell(x)", false},
		{NONE, true, "P[5]: Sell(x)", true},
		{NONE, true, "P[5]: Buy(x)", false},
		{NONE, false, "P[5]: Buy(x)", true},
		{NONE, false, "P[5]: Sell(x)", false},
		{ADD_SELL, false, "P[5]: Sell(x)", true},
		{NONE, false, "P[5]: SellDup(x)", true},
		{NONE, false, "P[5]: Sall(x)", false},
		{NONE, false, "P[5]: Sell(x)", true},
		{NONE, false, "P[5]: Buy(xKill\\y)", true},
		{ADD_BUY_TYPE, false, "P[5]: Buy(xKill\\y)", true},
		{NONE, false, "P[5]: Buy(xHeal\\y)", false},
		{NONE, false, "P[5]: Loot(x)", false},
		{STASH_ADD_LOOT, false, "P[5]: Loot(x)", true},
		{NONE, false, "P[5]: LOOT(x)", true},
		{NONE, false, "P[5]: Loat(x)", false},
		{NONE, false, "P[5]: Loot(x)", true},
		{STASH_REMOVE_LOOT, false, "P[5]: Loot(x)", false},
		{NONE, false, "P[5]: Chat(x)", false},
		{CLEAR_ADD_CHAT, false, "P[5]: Chat(x)", true},
		{NONE, false, "P[5]: Buy(x)", false},
		{NONE, false, "P[5]: Sell(x)", false},
		{NONE, true, "P[5]: Sell(x)", true},
		{NONE, true, "P[5]: Chat(x)", false},
		{NONE, false, "P[5]: ServerData(x)", true},
	};
	for (const Step &s : steps) {
		switch (s.change) {
		case NONE: break;
		case ADD_SELL: LogParsingRestrictionsAddAction(a.r, "Sell", nullptr); break;
		// Adding a type narrows an action that was open to any text: "xKill\y" passes before and
		// after, but "xHeal\y" is refused from now on.
		case ADD_BUY_TYPE: LogParsingRestrictionsAddAction(a.r, "Buy", "Kill"); break;
		// Goes around the restriction calls on purpose. "Loot" was refused one step earlier, and
		// that remembered answer must not outlive a direct change of the table.
		case STASH_ADD_LOOT: stashAddPointer(a.r->actionTable, "Loot", nullptr, false); break;
		case STASH_REMOVE_LOOT: stashRemovePointer(a.r->actionTable, "Loot", nullptr); break;
		case CLEAR_ADD_CHAT:
			// Takes everything out of the first table, so Buy and Sell fail afterwards, while the
			// second restrictions keep their Sell.
			LogParsingRestrictionsClearActions(a.r);
			LogParsingRestrictionsAddAction(a.r, "Chat", nullptr);
			break;
		}
		Parsed p;
		parseInto(p, line(s.message), s.useB ? b.r : a.r);
		EXPECT_EQ(p.ok, s.ok) << s.message << (s.useB ? " (second restrictions)" : "") << " after change " << s.change;
	}
}

// The separators of a line are found wherever they fall: a name of every
// length from 1 to 80 bytes puts the descriptor's "]" (and the ":" and "("
// after it) at every offset of the scans, with and without an action filter.
TEST(LogParsing, SeparatorsAtEveryOffsetAreFound)
{
	Restrictions r;
	LogParsingRestrictionsAddAction(r.r, "Buy", nullptr);
	for (size_t n = 1; n <= 80; n++) {
		std::string name;
		for (size_t i = 0; i < n; i++)
			name += (char)('a' + i % 26);
		// The cast gives both list elements one type, without which the braces could not form a
		// list. Each length runs unfiltered and then with the filter, which looks at the action
		// before the descriptor.
		for (LogParsingRestrictions *restrictions : {(LogParsingRestrictions *)nullptr, r.r}) {
			Parsed buy;
			parseInto(buy, line("P[5 " + name + "]: Buy(item " + name + ")"), restrictions);
			ASSERT_TRUE(buy.ok) << n;
			ASSERT_TRUE(buy.log->pObjInfo) << n;
			EXPECT_STREQ(buy.log->pObjInfo->pObjName, name.c_str()) << n;
			EXPECT_STREQ(buy.log->pObjInfo->pAction, "Buy") << n;
			EXPECT_EQ(buy.log->pMessage, "item " + name) << n;
			Parsed sell;
			parseInto(sell, line("P[5 " + name + "]: Sell(item " + name + ")"), restrictions);
			// The same layout with a refused action: it must parse without restrictions and be
			// dropped with them, at every length.
			EXPECT_EQ(sell.ok, restrictions == nullptr) << n;
		}
	}
}

// What a recycled record keeps is bounded: a small message's buffer and its
// pair storage stay for the next parse, a text past the kept size is freed
// by the reset (a 64 MB line must not stay behind on a waiting record).
TEST(LogParsing, RecycledRecordsKeepOnlySmallBuffers)
{
	struct Case {
		std::string message;
		bool kept;
	} cases[] = {
		{"P[5 Hero]: Buy(price 10,item sword)", true},
		{"P[5 Hero]: Buy(key " + std::string(6000, 'v') + ")", false},
	};
	for (const Case &c : cases) {
		// Records still waiting from earlier tests are dealt with first, so that the one released
		// below is the last to be reset and the next to be handed out.
		waitForRecycling();
		std::string buf = line(c.message);
		ParsedLog *log = ParsedLogAlloc();
		ASSERT_TRUE(ReadLineIntoParsedLog(log, buf.data(), (int)buf.size(), nullptr, nullptr,
			(enumLogParsingFlags)0, nullptr));
		// Makes sure the parse really used pair storage, two pairs for the short line and one for
		// the long, before the test asks whether that storage was kept.
		ASSERT_EQ(eaSize(&log->ppPairs), c.kept ? 2 : 1);
		ParsedLogRelease(log);
		waitForRecycling();
		ParsedLog *again = ParsedLogAlloc(); // the record just reset comes first
		// If another record came back, the checks below would say nothing about what the reset did
		// to this one.
		EXPECT_EQ(again, log);
		// A kept buffer must not look like a message: the visible fields are empty after the
		// reset, and the storage is seen through pKeptMessage and pPairsText only.
		EXPECT_EQ(again->pMessage, nullptr);
		EXPECT_EQ(eaSize(&again->ppPairs), 0);
		EXPECT_EQ(again->pKeptMessage != nullptr, c.kept) << c.message.substr(0, 40);
		EXPECT_EQ(again->pPairsText != nullptr, c.kept) << c.message.substr(0, 40);
		ParsedLogRelease(again);
	}
}
