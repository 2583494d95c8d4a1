// The global type registry, its tries, the "[id]" parsers and the
// application type from the command line.
#include "GlobalTypes.h"
#include "cmdparse.h"
#include "threadsafememorypool.h"
#include "GlobalTypes_h_ast.h"
#include "containerrefpool.h"
#include "parsetableinfo.h"
#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "hk_test.h"

#include <random>
#include <string>
#include <vector>

namespace {

// One row of GlobalTypes.inc as the GT macros expand it. The tests compare the live registry with
// these rows, so what the list says and what the registry answers are checked against each other.
struct TypeRow {
	int number;
	const char *enumName;
	// Null marks a number that has an enumerator but no registration. The short name is null in
	// the same rows, so name must be tested before shortName[0] is read.
	const char *name;
	const char *shortName;
	SchemaType schema;
	// Zero means no parent, which is why the parent-order check below is skipped for such rows.
	GlobalType parent;
};

// clang-format off
const TypeRow kTypes[] = {
#define GT(number, e, name, shortName, schema, parent) {number, #e, name, shortName, SCHEMATYPE_##schema, GLOBALTYPE_##parent},
#define GT_UNREGISTERED(number, e) {number, #e, nullptr, nullptr, SCHEMATYPE_NOSCHEMA, GLOBALTYPE_NONE},
#include "GlobalTypes.inc"
};
// clang-format on

} // namespace

// Walks the list once and asks the registry the same question in both directions: number to name,
// then name back to number through both tries and the copy dictionary name.
TEST(GlobalTypes, EveryTypeOfTheListIsRegisteredAndFound)
{
	const GlobalTypeTrie *both = GlobalTypeNameAndShortNameTrie();
	int registered = 0;
	// Indexed by type number and filled in list order, so it serves two checks: a repeated number,
	// and a parent that has not been listed yet.
	bool seen[GLOBALTYPE_MAXTYPES] = {};
	for (const TypeRow &r : kTypes) {
		GlobalType t = (GlobalType)r.number;
		ASSERT_FALSE(seen[r.number]) << r.number;
		seen[r.number] = true;
		// An unregistered number inside the range reads back as an empty string, not as
		// "InvalidType", and has nothing more to compare.
		if (!r.name) {
			EXPECT_STREQ(GlobalTypeToName(t), "") << r.enumName;
			continue;
		}
		registered++;
		// Number 0 answers "InvalidType" whatever text its row carries.
		EXPECT_STREQ(GlobalTypeToName(t), r.number ? r.name : "InvalidType");
		// A type without a short name answers with its full name, so callers get usable text
		// either way.
		EXPECT_STREQ(GlobalTypeToShortName(t), r.shortName[0] ? r.shortName : r.name);
		EXPECT_EQ(GlobalTypeSchemaType(t), r.schema) << r.name;
		EXPECT_EQ(GlobalTypeParent(t), r.parent) << r.name;
		EXPECT_EQ(NameToGlobalType(r.name), t) << r.name;
		EXPECT_EQ(GlobalTypeTrieFind(both, r.name), t) << r.name;
		// Short names live in the second trie alone. The lookup by full name must miss them, so a
		// short name may not equal some type's full name.
		if (r.shortName[0]) {
			EXPECT_EQ(GlobalTypeTrieFind(both, r.shortName), t) << r.shortName;
			EXPECT_EQ(NameToGlobalType(r.shortName), GLOBALTYPE_NONE) << r.shortName;
		}
		// Children come after their parents in the list.
		if (r.parent) {
			// Registration looks the parent up in the registry and raises an assertion when it is
			// absent, so a child listed before its parent could not be added.
			EXPECT_TRUE(seen[r.parent]) << r.name;
		}
		EXPECT_EQ(GlobalTypeFromCopyDictName(GlobalTypeCopyDictName(t)), t) << r.name;
	}
	// A fixed count, so a row added to or dropped from the list shows up here and this number has
	// to change with it.
	EXPECT_EQ(registered, 143);
	EXPECT_EQ(GLOBALTYPE_ACCOUNTSERVER_VIRTUALCURRENCY, 127);
	// The name is matched letter for letter. The lookup test below expects no type for
	// "AccountServer_VirtualCurrency", which lacks the last e of the registered first word.
	EXPECT_STREQ(GlobalTypeToName(GLOBALTYPE_ACCOUNTSERVER_VIRTUALCURRENCY), "AccountServere_VirtualCurrency");
	// These numbers have no row at all, not even an unregistered one. 38 is used further down as a
	// parent that does not exist.
	for (int unlisted : {38, 39, 77, 78})
		EXPECT_FALSE(seen[unlisted]);
}

// Runs the same texts through both tries. "Team" is a type and also the start of "TeamServer", so
// a match must stop exactly where the text stops; "GameServe" and "GameServers" miss by one letter
// on either side.
TEST(GlobalTypes, LookupsIgnoreCaseAndNeedTheWholeName)
{
	// The rows with bytes above 127 matter because such a char is negative where char is signed
	// and must not be turned into a child index. "M" finds nothing although "MS" is a short name.
	struct Case {
		const char *name;
		GlobalType names;    // first trie (NameToGlobalType)
		GlobalType withShort; // second trie
	} cases[] = {
		{"GameServer", GLOBALTYPE_GAMESERVER, GLOBALTYPE_GAMESERVER},
		{"gameserver", GLOBALTYPE_GAMESERVER, GLOBALTYPE_GAMESERVER},
		{"GAMESERVER", GLOBALTYPE_GAMESERVER, GLOBALTYPE_GAMESERVER},
		{"gAmEsErVeR", GLOBALTYPE_GAMESERVER, GLOBALTYPE_GAMESERVER},
		{"GameServe", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"GameServers", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"Game", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"Team", GLOBALTYPE_TEAM, GLOBALTYPE_TEAM},
		{"TeamServer", GLOBALTYPE_TEAMSERVER, GLOBALTYPE_TEAMSERVER},
		{"teamserver", GLOBALTYPE_TEAMSERVER, GLOBALTYPE_TEAMSERVER},
		{"Entity", GLOBALTYPE_ENTITY, GLOBALTYPE_ENTITY},
		{"EntityP", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"Guild", GLOBALTYPE_GUILD, GLOBALTYPE_GUILD},
		{"GuildServer", GLOBALTYPE_GUILDSERVER, GLOBALTYPE_GUILDSERVER},
		{"Team2", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"Game5erver", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"Game Server", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"GameServer\xc3\xa9", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"\xc3\xa9", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"G", GLOBALTYPE_NONE, GLOBALTYPE_GAMESERVER},
		{"g", GLOBALTYPE_NONE, GLOBALTYPE_GAMESERVER},
		{"Pr", GLOBALTYPE_NONE, GLOBALTYPE_ENTITYPROJECTILE},
		{"PR", GLOBALTYPE_NONE, GLOBALTYPE_ENTITYPROJECTILE},
		{"P", GLOBALTYPE_NONE, GLOBALTYPE_ENTITYPLAYER},
		{"MS", GLOBALTYPE_NONE, GLOBALTYPE_BCNMASTERSERVER},
		{"M", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"Accountserver_transactionlog", GLOBALTYPE_ACCOUNTSERVER_TRANSACTIONLOG,
			GLOBALTYPE_ACCOUNTSERVER_TRANSACTIONLOG},
		{"AccountServer_VirtualCurrency", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"InvalidType", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
		{"_", GLOBALTYPE_NONE, GLOBALTYPE_NONE},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(NameToGlobalType(c.name), c.names) << c.name;
		// The second trie holds full and short names together: "G" gives the game server here
		// while the first trie gives no type.
		EXPECT_EQ(GlobalTypeTrieFind(GlobalTypeNameAndShortNameTrie(), c.name), c.withShort) << c.name;
	}
	// A null name is answered like an unknown one.
	EXPECT_EQ(NameToGlobalType(nullptr), GLOBALTYPE_NONE);
}

// Separates two kinds of missing type. Numbers outside 0 to 150 read as "InvalidType", while
// numbers in that range without a registration read as an empty string.
TEST(GlobalTypes, OutOfRangeTypes)
{
	// 151 is the first number past the table and -3 covers the lower side; 0 is in range but still
	// has no name of its own.
	for (int t : {0, 500, 151, -3})
		EXPECT_STREQ(GlobalTypeToName((GlobalType)t), "InvalidType") << t;
	for (int t : {500, 151, -3})
		EXPECT_STREQ(GlobalTypeToShortName((GlobalType)t), "InvalidType") << t;
	EXPECT_STREQ(GlobalTypeToShortName(GLOBALTYPE_GAMESERVER), "G");
	// Guild has no short name, so the full name comes back.
	EXPECT_STREQ(GlobalTypeToShortName(GLOBALTYPE_GUILD), "Guild");
	// 150 is the last slot of the table: in range, but nothing is registered there.
	for (int t : {61, 79, 80, 150, 38})
		EXPECT_STREQ(GlobalTypeToName((GlobalType)t), "") << t;
	// With an index outside the table, schema and parent fall back to zero instead of reading
	// beyond it.
	for (int t : {151, 500, -1}) {
		EXPECT_EQ(GlobalTypeSchemaType((GlobalType)t), 0) << t;
		EXPECT_EQ(GlobalTypeParent((GlobalType)t), 0) << t;
	}
}

// A copy dictionary name is "CopyDict_" followed by the type name. The way back skips those nine
// characters and looks up the rest.
TEST(GlobalTypes, CopyDictNames)
{
	const char *guild = GlobalTypeCopyDictName(GLOBALTYPE_GUILD);
	EXPECT_STREQ(guild, "CopyDict_Guild");
	// On char pointers EXPECT_EQ compares addresses, so this demands the very same string and not
	// just equal text.
	EXPECT_EQ(GlobalTypeCopyDictName(GLOBALTYPE_GUILD), guild); // cached
	EXPECT_EQ(GlobalTypeFromCopyDictName("CopyDict_Guild"), GLOBALTYPE_GUILD);
	// Nine X characters take the place of the nine in "CopyDict_", which leaves "Guild" to be
	// looked up.
	EXPECT_EQ(GlobalTypeFromCopyDictName("XXXXXXXXXGuild"), GLOBALTYPE_GUILD); // prefix not checked
	// Nothing is left after the prefix, and an empty name is no type.
	EXPECT_EQ(GlobalTypeFromCopyDictName("CopyDict_"), GLOBALTYPE_NONE);
	// Text shorter than the prefix must give no type as well, without skipping past its end.
	EXPECT_EQ(GlobalTypeFromCopyDictName(""), GLOBALTYPE_NONE);
	EXPECT_EQ(GlobalTypeFromCopyDictName(nullptr), GLOBALTYPE_NONE);
	EXPECT_STREQ(GlobalTypeCopyDictName((GlobalType)500), "CopyDict_InvalidType");
	EXPECT_STREQ(GlobalTypeCopyDictName(GLOBALTYPE_NONE), "CopyDict_InvalidType");
}

// A trie of its own: chains folded into their first node, case ignored,
// prefixes found only where a name ends.
TEST(GlobalTypes, TrieCompactsChainsIntoOneFlatArray)
{
	static const char names[][16] = {"ab", "abc", "abcdef", "b_x", "Zed"};
	GlobalTypeTrie *t = GlobalTypeTrieCreate();
	// Types start at 1 because 0 is how a node or a failed lookup says "no type".
	for (int i = 0; i < 5; i++)
		GlobalTypeTrieAdd(t, names[i], (GlobalType)(i + 1));
	// root, a, b, c, d, e, f, b, _, x, z, e, d
	EXPECT_EQ(t->count, 13);
	// Six of the 13 nodes disappear into the first node of their chain: e and f into d, _ and x
	// into b, e and d into z. That leaves 7.
	GlobalTypeTrieCompact(t);
	// root, a, b, c, d (folds e f), b (folds _ x), z (folds e d)
	EXPECT_EQ(t->count, 7);
	// The loops below dereference flat, so the test has to stop here if it is missing.
	ASSERT_NE(t->flat, nullptr);
	EXPECT_EQ(t->nodes, nullptr);
	// "abcd" and "abcde" end inside the folded tail of d and "abcdefg" runs past it. The lookup
	// has to compare the whole tail, or these would wrongly return 3.
	struct Case {
		const char *name;
		int type;
	} cases[] = {{"ab", 1}, {"AB", 1}, {"abc", 2}, {"abcdef", 3}, {"ABCDEF", 3}, {"abcde", 0}, {"abcd", 0},
		{"abcdefg", 0}, {"b_x", 4}, {"B_X", 4}, {"b", 0}, {"b_", 0}, {"zed", 5}, {"z", 0}, {"zedd", 0}, {"a", 0},
		{"", 0}, {"c", 0}};
	for (const Case &c : cases)
		EXPECT_EQ(GlobalTypeTrieFind(t, c.name), c.type) << c.name;
	// Children are indexes into the flat array, one for each of the 26 letters and the underscore.
	// An index left over from the old numbering, such as 12, would fail against the new count of
	// 7.
	for (int i = 0; i < t->count; i++)
		for (int j = 0; j < 27; j++)
			EXPECT_LT(t->flat[i].children[j], t->count);

	// From here on assertions are recorded, so refused calls can be counted and the test goes on.
	HkAssertRecorder rec;
	GlobalTypeTrieAdd(t, "late", (GlobalType)9); // compacted: refused
	EXPECT_EQ(rec.asserts(), 1);
	// A null trie raises an assertion and still returns no type. The count of 2 below includes the
	// refused add above.
	EXPECT_EQ(GlobalTypeTrieFind(nullptr, "ab"), GLOBALTYPE_NONE);
	EXPECT_EQ(rec.asserts(), 2);
	EXPECT_STREQ(rec.last().expr, "pTree");
}

// Checks that a refused add is reported and leaves the earlier entry alone.
TEST(GlobalTypes, TrieRefusesBadNamesAndSecondTypes)
{
	// same and other are separate arrays with equal text, so a repeat has to be recognised by its
	// letters and not by its address.
	static const char same[] = "Same", bad[] = "Bad1", other[] = "Same";
	GlobalTypeTrie *t = GlobalTypeTrieCreate();
	HkAssertRecorder rec;
	GlobalTypeTrieAdd(t, same, (GlobalType)3);
	// Adding a name again with the type it already has is allowed and silent; the conflict starts
	// with type 4 below.
	GlobalTypeTrieAdd(t, other, (GlobalType)3);
	EXPECT_EQ(rec.count(), 0);
	GlobalTypeTrieAdd(t, other, (GlobalType)4);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_STREQ(rec.last().expr, "pNode->eType == 0 || pNode->eType == eType");
	EXPECT_STREQ(rec.last().msg, "There seem to be two global types named Same\n");
	// The digit is what makes this name illegal, since a node has child slots for letters and the
	// underscore alone.
	GlobalTypeTrieAdd(t, bad, (GlobalType)5);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
	EXPECT_STREQ(rec.last().msg, "Global type name Bad1 contains illegal character (must be alpha or underscore)");
	// The first type, 3, survives both the conflicting type and the illegal name.
	EXPECT_EQ(GlobalTypeTrieFind(t, "same"), 3);
}

// Each row breaks one rule of AddGlobalTypeMapping. Afterwards the registry must look untouched,
// so the rows do not affect one another.
TEST(GlobalTypes, RegistrationErrorsLeaveTheRegistryAsItWas)
{
	// The built-in types must be present first: the rows rely on 13 and the name GameServer being
	// taken.
	GlobalTypesInit();
	struct Case {
		// 61 is in range and unregistered, so the call gets past the number checks and fails on
		// the rule under test. 150 is the last slot, where a clash of names is dropped silently.
		int type;
		const char *name;
		// "g" collides with the game server's "G", because names are compared without regard to
		// case.
		const char *shortName;
		// The range check lets 151 through, as it tests parent <= 151. So 152 stops there, while
		// 151 goes on and fails later for having no registered parent.
		int parent;
		const char *expr; // null: nothing raised
		const char *msg;
	} cases[] = {
		{61, "Tivvo", "", 152, "parent <= 151", ""},
		{-1, "Tivvo", "", 0, "type >= 0", "Can't add a negative type!"},
		{151, "Tivvo", "", 0, "type < 151",
			"You tried to add too many global type mappings. Increase GLOBALTYPE_MAXTYPES"},
		{13, "Tivvo", "", 0, "!globalTypeMapping[type].name[0]", "There is already a type registered with this number!"},
		{61, "Tv", "", 0, "strlen(name) >= 3", "Global type name Tv is too short"},
		{61, "gameSERVER", "", 0, "0", "Duplicate type name entry found in GlobalTypeMapping! Each type name must be unique."},
		{61, "Tivvo", "g", 0, "0", "Duplicate type name entry found in GlobalTypeMapping! Each type name must be unique."},
		{61, "Tivvo", "", 38, "globalTypeMapping[parent].type", "An entry in GlobalTypeMapping has an invalid parent type!"},
		{61, "Tivvo", "", 151, "globalTypeMapping[parent].type", "An entry in GlobalTypeMapping has an invalid parent type!"},
		// The last type yields to an earlier one of the same name.
		{150, "GameServer", "", 0, nullptr, nullptr},
		{150, "Tivvo", "G", 0, nullptr, nullptr},
	};
	for (const Case &c : cases) {
		// A new recorder for each row, so the count of 1 belongs to this call.
		HkAssertRecorder rec;
		AddGlobalTypeMapping((GlobalType)c.type, c.name, c.shortName, SCHEMATYPE_NOSCHEMA, (GlobalType)c.parent, false);
		if (!c.expr) {
			EXPECT_EQ(rec.count(), 0) << c.type << " " << c.name;
		} else {
			ASSERT_EQ(rec.count(), 1) << c.expr;
			EXPECT_EQ(rec.last().kind, HK_RAISED_FATAL_ASSERT);
			EXPECT_STREQ(rec.last().expr, c.expr);
			EXPECT_STREQ(rec.last().msg, c.msg);
		}
		// These are the two free numbers the rows try to claim. Both must stay nameless even when
		// nothing was raised, as for 150.
		for (int t : {61, 150})
			EXPECT_STREQ(GlobalTypeToName((GlobalType)t), "") << c.expr;
		EXPECT_STREQ(GlobalTypeToName(GLOBALTYPE_GAMESERVER), "GameServer");
		// In the row with short name "g" the full name is new and just the short one clashes, so
		// the full name must not stay behind in the trie.
		EXPECT_EQ(NameToGlobalType("Tivvo"), GLOBALTYPE_NONE);
	}
	HkAssertRecorder rec;
	// Any list other than genericTypeMappings is refused, null included.
	AddGlobalTypeMappingList(nullptr);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "mappingList == genericTypeMappings");
	AddGlobalTypeMappingList(genericTypeMappings); // done already: nothing
	EXPECT_EQ(rec.count(), 1);
}

namespace {

// One text with the result both parsers should give. Failing rows carry no type and id 0, because
// the first parser clears its outputs on failure.
struct IdCase {
	const char *text;
	bool ok;
	GlobalType type;
	ContainerID id;
};

// Outcomes of the two parsers where they agree.
const IdCase kIdCases[] = {
	{"GameServer[0]", true, GLOBALTYPE_GAMESERVER, 0},
	{"GameServer[12]", true, GLOBALTYPE_GAMESERVER, 12},
	{"gameserver[4294967295]", true, GLOBALTYPE_GAMESERVER, 4294967295u},
	{"Team[7]", true, GLOBALTYPE_TEAM, 7},
	{"GameServer[", false, GLOBALTYPE_NONE, 0},
	{"GameServer", false, GLOBALTYPE_NONE, 0},
	{"[5]", false, GLOBALTYPE_NONE, 0},
	{"NoSuchType[5]", false, GLOBALTYPE_NONE, 0},
	{"GameServe[5]", false, GLOBALTYPE_NONE, 0},
	{"", false, GLOBALTYPE_NONE, 0},
};

} // namespace

// Feeds the same texts to the parser that takes a constant string and to the one that works in the
// caller's buffer, first where they agree and then where they differ.
TEST(GlobalTypes, TypeAndIdTexts)
{
	for (const IdCase &c : kIdCases) {
		// 99 is a marker: if the parser failed without writing its outputs, the comparison with
		// zero would show it.
		GlobalType type = (GlobalType)99;
		ContainerID id = 99;
		EXPECT_EQ(GlobalTypeAndIDFromString(c.text, &type, &id), c.ok) << c.text;
		EXPECT_EQ(type, c.type) << c.text;
		EXPECT_EQ(id, c.id) << c.text;

		// The second parser needs a writable buffer, so it gets a copy and the literal is not
		// touched.
		std::string copy = c.text;
		type = GLOBALTYPE_NONE;
		id = 0;
		EXPECT_EQ(GlobalTypeAndIDFromStringInPlace(copy.data(), &type, &id), c.ok) << c.text;
		// The buffer must be restored on success and on failure. A terminator left in it would
		// make the strings differ, since std::string compares its full length.
		EXPECT_EQ(copy, c.text);
		// For the in-place parser the outputs are compared on success alone.
		if (c.ok) {
			EXPECT_EQ(type, c.type) << c.text;
			EXPECT_EQ(id, c.id) << c.text;
		}
	}

	// Where they differ: the first needs a known type and a nonzero id or
	// "0]"; the second any id that "%d" reads.
	struct Case {
		const char *text;
		bool ok;
		bool okInPlace;
	} cases[] = {
		{"GameServer[a", false, false},
		{"GameServer[ab]", false, false},
		{"GameServer[00]", false, true},
		{"GameServer[ 5]", true, true},
		{"GameServer[5", false, false},
		{"GameServer[55", true, false},
		{"GameServer]5[", false, false},
		{"GameServer[-1]", false, true},
	};
	for (const Case &c : cases) {
		// Left without values on purpose of the check below: the first parser has to write both
		// even when it fails.
		GlobalType type;
		ContainerID id;
		EXPECT_EQ(GlobalTypeAndIDFromString(c.text, &type, &id), c.ok) << c.text;
		if (!c.ok) {
			EXPECT_EQ(type, GLOBALTYPE_NONE) << c.text;
			EXPECT_EQ(id, 0u) << c.text;
		}
		std::string copy = c.text;
		EXPECT_EQ(GlobalTypeAndIDFromStringInPlace(copy.data(), &type, &id), c.okInPlace) << c.text;
		EXPECT_EQ(copy, c.text);
	}

	// A name longer than the 1024-byte buffer fails instead of overrunning it.
	std::string longName(1023, 'a');
	GlobalType type;
	ContainerID id;
	// 1023 letters and the terminator fill the 1024 bytes exactly, so this one fails for its
	// unknown name.
	EXPECT_FALSE(GlobalTypeAndIDFromString((longName + "[1]").c_str(), &type, &id));
	// 1028 letters do not fit in the buffer; the result must be the same plain failure.
	EXPECT_FALSE(GlobalTypeAndIDFromString((longName + "aaaaa[1]").c_str(), &type, &id));
	EXPECT_EQ(type, GLOBALTYPE_NONE);

	// There and back.
	for (const TypeRow &r : kTypes) {
		// Unregistered rows have no name to print, and number 0 prints as "InvalidType", which is
		// not found again.
		if (!r.name || !r.number)
			continue;
		std::string text = GlobalTypeAndIDToString((GlobalType)r.number, 31337);
		EXPECT_EQ(text, std::string(r.name) + "[31337]");
		ASSERT_TRUE(GlobalTypeAndIDFromString(text.c_str(), &type, &id)) << text;
		EXPECT_EQ(type, r.number);
		EXPECT_EQ(id, 31337u);
	}
	// An unknown type can still be printed, though the text cannot be parsed back.
	EXPECT_STREQ(GlobalTypeAndIDToString((GlobalType)500, 3), "InvalidType[3]");

	char buffer[16];
	// 4000000000 is above the signed 32-bit maximum of 2147483647, so a signed conversion in
	// either direction would give another number. Its ten digits and the terminator fit in 16
	// bytes.
	EXPECT_STREQ(ContainerIDToString(4000000000u, sizeof(buffer), buffer), "4000000000");
	EXPECT_EQ(ContainerIDFromString("4000000000"), 4000000000u);
	EXPECT_EQ(ContainerIDFromString(nullptr), 0u);
}

// With separate arguments the last -ContainerType that has a value decides, and the option is
// matched without regard to case. An unknown name gives the default and one assertion, even after
// a valid name.
TEST(GlobalTypes, AppTypeFromArguments)
{
	struct Case {
		std::vector<const char *> args;
		GlobalType expected;
		const char *unknown; // the name reported, or null
	} cases[] = {
		{{"prog"}, GLOBALTYPE_CLIENT, nullptr},
		{{"prog", "-ContainerType", "GameServer"}, GLOBALTYPE_GAMESERVER, nullptr},
		{{"prog", "-containertype", "teamserver", "-x"}, GLOBALTYPE_TEAMSERVER, nullptr},
		{{"prog", "-ContainerType", "GameServer", "-ContainerType", "Team"}, GLOBALTYPE_TEAM, nullptr},
		{{"prog", "-ContainerType", "GameServer", "-ContainerType"}, GLOBALTYPE_GAMESERVER, nullptr},
		{{"prog", "-ContainerType"}, GLOBALTYPE_CLIENT, nullptr},
		{{"-ContainerType", "GameServer"}, GLOBALTYPE_CLIENT, nullptr}, // argument 0 is the program
		{{"prog", "-ContainerType", "Nope"}, GLOBALTYPE_CLIENT, "Nope"},
		{{"prog", "-ContainerType", "GameServer", "-ContainerType", "Nope"}, GLOBALTYPE_CLIENT, "Nope"},
		{{"prog", "-ContainerType", "G"}, GLOBALTYPE_CLIENT, "G"}, // short names are not type names here
	};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		// No row expects the log server, so a call that failed to set the type would be noticed.
		SetAppGlobalType(GLOBALTYPE_LOGSERVER);
		// The vector has no null pointer after its last element, so the parser must stop at the
		// count. This matters for rows ending in a bare -ContainerType.
		SetAppGlobalTypeFromCommandLine((int)c.args.size(), (char **)c.args.data(), GLOBALTYPE_CLIENT);
		EXPECT_EQ(GetAppGlobalType(), c.expected) << c.args.size();
		if (c.unknown) {
			ASSERT_EQ(rec.count(), 1);
			EXPECT_STREQ(rec.last().expr, "eType != GLOBALTYPE_NONE");
			EXPECT_EQ(std::string(rec.last().msg),
				std::string("Unknown container type name ") + c.unknown + " passed to AppServer");
		} else {
			EXPECT_EQ(rec.count(), 0);
		}
	}
	// The application type is shared by the whole program, so it is put back for the tests that
	// follow.
	SetAppGlobalType(GLOBALTYPE_NONE);
}

// The single-text form follows other rules than the argument form: the first option counts instead
// of the last, and its letter case must match.
TEST(GlobalTypes, AppTypeFromOneText)
{
	// Needs a variable of its own because the row below keeps a pointer into it. The 600 extra
	// characters must not disturb the name before them.
	std::string longTail = "prog -ContainerType GameServer " + std::string(600, 'x');
	struct Case {
		const char *text;
		GlobalType expected;
		const char *unknown;
	} cases[] = {
		{"prog -ContainerType GameServer", GLOBALTYPE_GAMESERVER, nullptr},
		{"prog -ContainerType teamserver -other 1", GLOBALTYPE_TEAMSERVER, nullptr},
		{"prog -ContainerType Team -ContainerType GameServer", GLOBALTYPE_TEAM, nullptr}, // the first one
		{longTail.c_str(), GLOBALTYPE_GAMESERVER, nullptr},
		{"prog -containertype GameServer", GLOBALTYPE_CLIENT, nullptr}, // case counts
		{"prog -ContainerType", GLOBALTYPE_CLIENT, nullptr},
		{"prog -ContainerType ", GLOBALTYPE_CLIENT, nullptr},
		{"", GLOBALTYPE_CLIENT, nullptr},
		{nullptr, GLOBALTYPE_CLIENT, nullptr},
		{"prog -ContainerType Nope -x", GLOBALTYPE_CLIENT, "Nope"},
	};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		SetAppGlobalTypeFromCommandLineString(c.text, GLOBALTYPE_CLIENT);
		// The null text is one of the rows, so it is replaced before being streamed.
		EXPECT_EQ(GetAppGlobalType(), c.expected) << (c.text ? c.text : "(null)");
		if (c.unknown) {
			ASSERT_EQ(rec.count(), 1);
			EXPECT_STREQ(rec.last().expr, "eType != GLOBALTYPE_NONE");
			// The wording ends differently from the argument form, which tells the two callers
			// apart in a report.
			EXPECT_EQ(std::string(rec.last().msg),
				std::string("Unknown container type name ") + c.unknown + " passed on command line");
		} else {
			EXPECT_EQ(rec.count(), 0);
		}
	}
	SetAppGlobalType(GLOBALTYPE_NONE);
}

// Sets the application type to each number in turn and expects a predicate to be true for its own
// type and false for the other 150.
TEST(GlobalTypes, Predicates)
{
	struct Case {
		bool (*pred)(void);
		GlobalType yes;
	} cases[] = {
		{IsClient, GLOBALTYPE_CLIENT},
		{IsGameServer, GLOBALTYPE_GAMESERVER},
		{IsLoginServer, GLOBALTYPE_LOGINSERVER},
		{IsGuildServer, GLOBALTYPE_GUILDSERVER},
		{IsTeamServer, GLOBALTYPE_TEAMSERVER},
		{IsMapManager, GLOBALTYPE_MAPMANAGER},
		{IsQueueServer, GLOBALTYPE_QUEUESERVER},
		{IsAuctionServer, GLOBALTYPE_AUCTIONSERVER},
		{IsUGCSearchManager, GLOBALTYPE_UGCSEARCHMANAGER},
		{IsAccountProxyServer, GLOBALTYPE_ACCOUNTPROXYSERVER},
		{IsGatewayLoginLauncher, GLOBALTYPE_GATEWAYLOGINLAUNCHER},
		{IsResourceDB, GLOBALTYPE_RESOURCEDB},
		{IsLeaderboardServer, GLOBALTYPE_LEADERBOARDSERVER},
		{IsGatewayServer, GLOBALTYPE_GATEWAYSERVER},
		{IsGroupProjectServer, GLOBALTYPE_GROUPPROJECTSERVER},
		{IsCurrencyExchangeServer, GLOBALTYPE_CURRENCYEXCHANGESERVER},
		{IsTicketTracker, GLOBALTYPE_TICKETTRACKER},
	};
	for (int t = 0; t < GLOBALTYPE_MAXTYPES; t++) {
		SetAppGlobalType((GlobalType)t);
		for (const Case &c : cases)
			EXPECT_EQ(c.pred(), t == c.yes) << t;
		// Tested outside the table since two types satisfy it.
		EXPECT_EQ(IsChatServer(), t == GLOBALTYPE_CHATSERVER || t == GLOBALTYPE_CHATRELAY) << t;
		// Being a server means being neither unset nor the client, so numbers without a registered
		// type, such as 38, count as servers too.
		EXPECT_EQ(IsServer(), t != GLOBALTYPE_NONE && t != GLOBALTYPE_CLIENT) << t;
		// This and the next check take the type as an argument and do not depend on the
		// application type.
		EXPECT_EQ(IsCoreServerType((GlobalType)t),
			t == GLOBALTYPE_OBJECTDB || t == GLOBALTYPE_TRANSACTIONSERVER || t == GLOBALTYPE_CONTROLLER);
		EXPECT_EQ(IsGameServerOrChatRelayType((GlobalType)t), t == GLOBALTYPE_GAMESERVER || t == GLOBALTYPE_CHATRELAY);
	}
	SetAppGlobalType(GLOBALTYPE_CONTROLLER);
	EXPECT_EQ(GetAppContainerID(), 0u);
	SetAppGlobalType(GLOBALTYPE_NONE);
}

// Random texts over the parsers' own alphabet, each placed right before a
// no-access page: nothing is read past the text, the in-place parser leaves
// it as it was, and the only report is the unknown-name assertion.
TEST(GlobalTypes, RandomTextsStayInsideTheirBounds)
{
	// "0]" and "[0]" make texts with a zero id likely, and "\xff" brings in a byte that is
	// negative where char is signed.
	static const char *const pieces[] = {"GameServer", "Team", "[", "]", "0", "7", "-", " ", "-ContainerType",
		"-containertype", "G", "x", "_", "\xff", "0]", "Guild", "[0]"};
	// The fixed seed repeats the same texts on each run, so a failure can be reproduced.
	std::mt19937 rng(55);
	HkGuardedBuffer<char> guard;
	ASSERT_NE(guard.base, nullptr);
	HkAssertRecorder rec;
	for (int round = 0; round < 3000; round++) {
		std::string s;
		int n = (int)(rng() % 8);
		for (int i = 0; i < n; i++)
			s += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
		// One byte more than the text, so that the terminator is the last readable byte and
		// reading one further faults.
		char *text = guard.tail((uint32_t)s.size() + 1);
		memcpy(text, s.c_str(), s.size() + 1);

		GlobalType type;
		ContainerID id;
		bool ok = GlobalTypeAndIDFromString(text, &type, &id);
		if (!ok) {
			EXPECT_EQ(type, GLOBALTYPE_NONE);
			EXPECT_EQ(id, 0u);
		} else {
			EXPECT_NE(type, GLOBALTYPE_NONE);
		}
		// The result is ignored; what counts is that the call stays in bounds and restores the
		// text.
		GlobalTypeAndIDFromStringInPlace(text, &type, &id);
		ASSERT_EQ(std::string(text), s);

		SetAppGlobalTypeFromCommandLineString(text, GLOBALTYPE_CLIENT);
		// An absent or unknown name leads to the client default, so the type cannot end up unset.
		EXPECT_NE(GetAppGlobalType(), GLOBALTYPE_NONE);

		// The same pieces as arguments, each ending at the guard in turn.
		std::vector<std::string> words;
		// One to five words: n of 4 gives 5, n of 7 gives 3.
		for (int i = 0; i < n % 5 + 1; i++)
			words.push_back(pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))]);
		std::vector<char *> argv;
		std::vector<std::string> held;
		// The reserve is needed because argv points into these strings. If the vector grew, short
		// strings would move along with their characters and leave those pointers dangling.
		held.reserve(words.size());
		for (size_t i = 0; i < words.size(); i++) {
			// The space before the guard page holds one text at a time, so the last word goes
			// there, over this round's text, and the others stay in held.
			if (i + 1 == words.size()) {
				char *last = guard.tail((uint32_t)words[i].size() + 1);
				memcpy(last, words[i].c_str(), words[i].size() + 1);
				argv.push_back(last);
			} else {
				held.push_back(words[i]);
				argv.push_back(held.back().data());
			}
		}
		SetAppGlobalTypeFromCommandLine((int)argv.size(), argv.data(), GLOBALTYPE_CLIENT);
		EXPECT_NE(GetAppGlobalType(), GLOBALTYPE_NONE);
		// The number of reports varies with the random words, so their kind is checked and not
		// their count.
		for (int i = 0; i < rec.count(); i++)
			EXPECT_STREQ(rec.at(i).expr, "eType != GLOBALTYPE_NONE") << s;
		rec.clear();
	}
	SetAppGlobalType(GLOBALTYPE_NONE);
}

// The first SetProductName stores both names. Later calls merely compare with them, raise an
// assertion for each one that differs, and change nothing.
TEST(GlobalTypes, ProductNameIsSetOnceThenOnlyVerified)
{
	// Null clears the stored names, so the test begins with the defaults whatever ran before it.
	cmdSetProductNameForTest(nullptr);
	EXPECT_STREQ(GetProductName(), "Core");
	EXPECT_STREQ(GetShortProductName(), "CO");
	// This getter tells a default from a chosen name: it gives null here, while GetProductName
	// gives "Core".
	EXPECT_EQ(GetProductNameIfSet(), nullptr);
	EXPECT_STREQ(GetProductDisplayNameKey(), "ProductName_Core");

	HkAssertRecorder rec;
	SetProductName("Fabled", "FB");
	EXPECT_EQ(rec.count(), 0);
	EXPECT_STREQ(GetProductName(), "Fabled");
	EXPECT_STREQ(GetShortProductName(), "FB");
	EXPECT_STREQ(GetProductNameIfSet(), "Fabled");
	EXPECT_STREQ(GetProductDisplayNameKey(), "ProductName_Fabled");

	SetProductName("Fabled", "FB");
	EXPECT_EQ(rec.count(), 0);

	// Both names differ, so there are two reports, the long name first.
	SetProductName("Other", "OT");
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.at(0).expr, "strcmp(sProductName, pProductName) == 0");
	EXPECT_STREQ(rec.at(0).msg, "Invalid product name setting, trying to change Fabled to Other\n");
	EXPECT_STREQ(rec.at(1).expr, "strcmp(sShortProductName, pShortProductName) == 0");
	EXPECT_STREQ(rec.at(1).msg, "Invalid product name setting, trying to change SHORT NAME FB to OT\n");
	rec.clear();
	// The long name matches this time, leaving the one report about the short name.
	SetProductName("Fabled", "XX");
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "Invalid product name setting, trying to change SHORT NAME FB to XX\n");
	EXPECT_STREQ(GetProductName(), "Fabled");
	EXPECT_STREQ(GetShortProductName(), "FB");

	// A set product keeps commands of other products out of a list.
	Cmd mine = {}, theirs = {}, everyone = {};
	mine.name = "HkMineOnly";
	// Fabled comes second, so the whole comma-separated list has to be searched.
	mine.products = "Other,Fabled";
	theirs.name = "HkTheirsOnly";
	theirs.products = "Other";
	// No products are named here, which makes the command available to any product.
	everyone.name = "HkEveryone";
	CmdList list = {};
	cmdListRegisterCmd(&list, &mine);
	cmdListRegisterCmd(&list, &theirs);
	cmdListRegisterCmd(&list, &everyone);
	EXPECT_NE(cmdListFindCmd(&list, "HkMineOnly"), nullptr);
	EXPECT_EQ(cmdListFindCmd(&list, "HkTheirsOnly"), nullptr);
	EXPECT_NE(cmdListFindCmd(&list, "HkEveryone"), nullptr);
	cmdSetProductNameForTest(nullptr);
}

// The base name loses its folder and its last extension only, so "tool.x.exe" keeps "tool.x". At
// most two characters of the short name go in front: "ABCD" gives "ABtool".
TEST(GlobalTypes, ProductPrefixedExecutableName)
{
	struct Case {
		const char *path;
		const char *shortName; // null: the default "CO"
		const char *base;
		const char *prefixed;
	} cases[] = {
		{"C:/bin/tool.exe", nullptr, "tool", "COtool"},
		{"C:\\bin\\tool.com", nullptr, "tool", "COtool"},
		{"tool", nullptr, "tool", "COtool"},
		{"C:/bin/tool.x.exe", nullptr, "tool.x", "COtool.x"},
		{"C:/bin/tool.exe", "X", "tool", "Xtool"}, // one character, then the base name
		{"C:/bin/tool.exe", "ABCD", "tool", "ABtool"},
		{"C:/bin/", nullptr, "", "CO"},
	};
	for (const Case &c : cases) {
		// Without this reset the short name "ABCD" would be compared with the "X" of the row
		// before and refused.
		cmdSetProductNameForTest(nullptr);
		if (c.shortName)
			SetProductName("Prefixed", c.shortName);
		GlobalTypesSetExecutablePathForTest(c.path);
		EXPECT_STREQ(GetExecutableBaseName(), c.base) << c.path;
		EXPECT_STREQ(GetProductPrefixedExecutableName(), c.prefixed) << c.path;
	}
	// Null ends the override, so the last check reads the path of the running program.
	GlobalTypesSetExecutablePathForTest(nullptr);
	cmdSetProductNameForTest(nullptr);
	// The test program itself.
	EXPECT_STREQ(GetExecutableBaseName(), "GlobalTypes_test");
}

// Declared here so the test can look at structSize, which is nonzero once the pool has been
// created.
extern "C++" ThreadSafeMemoryPool tsmemPoolContainerRef;

static std::vector<std::pair<ParseTable *, ThreadSafeMemoryPool *>> gAttached;
// Notes the call and then passes it on, so the table still receives its pool while the test is
// watching.
static void recordPoolAttach(ParseTable *pti, ThreadSafeMemoryPool *pool)
{
	gAttached.push_back({pti, pool});
	ParserSetTableThreadSafeMemPool(pti, pool);
}

// The pool is made once and attached to the ContainerRef table through the
// call put in from above (each time the step runs).
TEST(GlobalTypes, ContainerRefPoolIsCreatedOnce)
{
	HkAssertRecorder rec;
	globalTypesSetPoolAttach(recordPoolAttach);
	ContainerRefPoolInit();
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(tsmemPoolContainerRef.structSize, 8u);
	EXPECT_EQ(sizeof(ContainerRef), 8u);
	// The second run reports that the pool exists but still attaches it, hence one assertion and
	// two identical entries in gAttached.
	ContainerRefPoolInit();
	// Puts the real function back before the checks, as an ASSERT would leave the test early.
	globalTypesSetPoolAttach(ParserSetTableThreadSafeMemPool);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "!tsmemPoolContainerRef.structSize");
	EXPECT_STREQ(rec.last().msg, "TSMP_CREATE called twice");
	using Attach = std::pair<ParseTable *, ThreadSafeMemoryPool *>;
	EXPECT_EQ(gAttached, (std::vector<Attach>{{parse_ContainerRef, &tsmemPoolContainerRef},
		{parse_ContainerRef, &tsmemPoolContainerRef}}));
}
