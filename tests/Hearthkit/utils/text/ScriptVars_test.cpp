// Script variables: line syntax and its messages, seeded picks that agree
// within a group, positions fixed by a chosen table, parents, expansion of
// every leaf, context scopes and variables, and cycles that end in an error.
#include "hk_test.h"

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "ScriptVars.h"
#include "earray.h"
#include "hashfunctions.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "timing.h"

namespace {

// Tests variables that are defined by token lines and resolved through tables, parent tables and a
// context. The Table fixture turns strings such as "a g = 1 2 3" into the earrays of tokens that
// the library reads, and Capture collects printed messages. The lookups use fixed seeds, so picks
// can be compared between variables of one group. Limits, cycles and syntax errors are checked
// through HkAssertRecorder, which holds what was raised while it is in scope.
struct EarrayEnv : testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
};
// Registered during static initialisation, so the earray system is ready before a test builds a
// Table.
const testing::Environment *const kEarrayEnv = testing::AddGlobalTestEnvironment(new EarrayEnv);

// A table built from lines of blank-separated tokens; the texts live as long
// as the fixture.
struct Table {
	ScriptVarsTable t = {};
	// Owns the token strings, while the earrays in t hold bare pointers into them.
	std::vector<std::vector<std::string> *> keep;

	// Splits the text at blanks and returns an earray of pointers to the tokens. Runs of blanks
	// give no empty tokens, and "" gives an array with no entries. The array belongs to the
	// caller, or to the table when var or group pushes it.
	char **line(const char *text)
	{
		auto *words = new std::vector<std::string>;
		keep.push_back(words);
		std::string w;
		// The loop also visits the terminating zero, so that the last word is stored before the
		// break.
		for (const char *p = text;; p++) {
			if (!*p || *p == ' ') {
				if (!w.empty())
					words->push_back(w);
				w.clear();
				if (!*p)
					break;
			} else {
				w += *p;
			}
		}
		char **l = NULL;
		eaCreate(&l);
		// Pointers are taken only once all words are in. Growing the vector later would move the
		// strings and leave these pointers dangling.
		for (std::string &s : *words)
			eaPush(&l, (char *)s.c_str());
		return l;
	}
	Table &var(const char *text)
	{
		eaPush(&t.vars, line(text));
		return *this;
	}
	Table &group(const char *text)
	{
		eaPush(&t.groups, line(text));
		return *this;
	}
	~Table()
	{
		// Destroys the token arrays, then the outer arrays, and last the strings they pointed to.
		// A parent table belongs to its own fixture and is left alone.
		for (int i = 0; i < eaSize(&t.vars); i++)
			eaDestroy(&t.vars[i]);
		for (int i = 0; i < eaSize(&t.groups); i++)
			eaDestroy(&t.groups[i]);
		eaDestroy(&t.vars);
		eaDestroy(&t.groups);
		for (auto *w : keep)
			delete w;
	}
};

// Collects printed text for one scope. It starts from an empty gPrinted, and the destructor
// removes the hook even when a failed ASSERT returns early.
struct Capture {
	Capture()
	{
		gPrinted.clear();
		printfSetHook(capturePrint);
	}
	~Capture() { printfSetHook(nullptr); }
};

TEST(ScriptVars, LineSyntaxAndGroupNames)
{
	struct Case {
		const char *line;
		const char *group; // NULL: none
		// The whole text printed when messages are switched on, so "" demands silence.
		const char *printed;
		// Values after the equals sign; a line with bad syntax counts 0. In "a g = =" the second
		// sign is itself a value, which makes 1.
		int count;
	};
	// clang-format off
	const Case cases[] = {
		{ "",          NULL, "VarGroupName: empty var line detected\n", 0 },
		{ "a =",       NULL, "VarGroupName: var a has an invalid syntax\n", 0 },
		{ "a",         NULL, "VarGroupName: var a has an invalid syntax\n", 0 },
		{ "a g =",     NULL, "VarGroupName: var a has no values", 0 },
		{ "a x y",     NULL, "VarGroupName: couldn't find equals sign for var a\n", 0 },
		{ "a = x",     NULL, "", 1 },
		{ "a = x y z", NULL, "", 3 },
		{ "a g = 1 2", "g",  "", 2 },
		{ "a g = =",   "g",  "", 1 },
	};
	// clang-format on
	Table tab;
	for (const Case &c : cases) {
		char **l = tab.line(c.line);
		{
			Capture cap;
			const char *g = VarGroupName(l, 1);
			EXPECT_STREQ(g, c.group) << c.line;
			EXPECT_EQ(gPrinted, c.printed) << c.line;
			// Empties the buffer so that the check below covers just the two silent forms.
			gPrinted.clear();
			EXPECT_STREQ(VarGroupNameQuiet(l), c.group) << c.line;
			EXPECT_STREQ(VarGroupName(l, 0), c.group) << c.line;
			EXPECT_EQ(gPrinted, "") << c.line;
		}
		EXPECT_EQ(scriptVarsLineValueCount(l), c.count) << c.line;
		// Values are numbered from 0, so an index equal to the count is the first one past the end
		// and gives NULL. For a faulty line that is index 0.
		EXPECT_EQ(scriptVarsLineValue(l, c.count), nullptr) << c.line;
		if (c.count) {
			EXPECT_NE(scriptVarsLineValue(l, c.count - 1), nullptr);
		}
		eaDestroy(&l);
	}
}

TEST(ScriptVars, SeededPicksAgreeWithinAGroup)
{
	Table tab;
	tab.var("colour = red").var("shade = red green blue").var("a g = 1 2 3").var("b g = x y z").var("c h = p q r");
	std::set<std::string> shades;
	int groupsDiffer = 0;
	for (uint32_t seed = 0; seed < 200; seed++) {
		EXPECT_STREQ(scriptVarsTableLookup(&tab.t, "colour", seed), "red");
		EXPECT_STREQ(scriptVarsTableLookup(&tab.t, "COLOUR", seed), "red");
		const char *shade = scriptVarsTableLookup(&tab.t, "shade", seed);
		// The same seed must give the same value again, since nothing is remembered between calls.
		EXPECT_STREQ(scriptVarsTableLookup(&tab.t, "shade", seed), shade);
		shades.insert(shade);
		// a and b share the group g: the same position for the same seed.
		int ia = scriptVarsTableLookupInt(&tab.t, "a", seed) - 1;
		const char *b = scriptVarsTableLookup(&tab.t, "b", seed);
		// Guards the arithmetic below: a holds 1 to 3, so its position is the value minus 1, and
		// position 2 pairs with 'z' in b.
		ASSERT_TRUE(ia >= 0 && ia < 3);
		EXPECT_EQ(std::string(1, (char)('x' + ia)), b) << seed;
		// Fixes the way a group picks: the seed is mixed with the hash of the group name, not of
		// the variable name. That is why a and b move together.
		EXPECT_EQ((int)scriptVarsRandom(seed ^ hashCalc("g", 1, 0xfaceface), 3), ia);
		const char *c = scriptVarsTableLookup(&tab.t, "c", seed);
		// Adds 1 for each seed where c, which is in group h, lands on another position than a.
		groupsDiffer += c[0] - 'p' != ia;
	}
	EXPECT_EQ(shades.size(), 3u); // every value gets picked
	EXPECT_GT(groupsDiffer, 0);   // another group moves on its own
	// A name that is not defined comes back as it was given, which is also how a chain of lookups
	// ends in plain text.
	EXPECT_STREQ(scriptVarsTableLookup(&tab.t, "nosuch", 5), "nosuch");
	EXPECT_EQ(scriptVarsTableLookup(&tab.t, NULL, 5), nullptr);
	EXPECT_STREQ(scriptVarsTableLookup(&tab.t, "", 5), "");
	// The unresolved name "nosuch" is not a number, so the integer form gives 0.
	EXPECT_EQ(scriptVarsTableLookupInt(&tab.t, "nosuch", 5), 0);
}

TEST(ScriptVars, RandomMixesTheSeed)
{
	struct Case {
		uint32_t seed;
		int count;
		uint32_t expected;
	};
	// x = (s | rotl(s, 1)) ^ rotr(s, 1), then mod count.
	const Case cases[] = {
		{0, 7, 0}, {1, 1000, 0x80000003u % 1000}, {0x80000000u, 1 << 30, 0xC0000001u % (1u << 30)},
		{6, 100, 13}, {0xFFFFFFFFu, 10, 0}, {5, 1, 0},
	};
	// Seed 6 traced: 6 | 12 is 14, the right rotation is 3, and 14 ^ 3 is 13, so 13 mod 100 stays
	// 13. Seed 1 rotates its low bit round to the top, giving 0x80000003.
	for (const Case &c : cases)
		EXPECT_EQ(scriptVarsRandom(c.seed, c.count), c.expected) << c.seed;
}

TEST(ScriptVars, ChosenTablesParentsAndChains)
{
	Table parent, tab, chosen, mixed;
	parent.var("base = deep").var("deep = bottom");
	tab.var("a g = 1 2 3").var("b g = x y z").var("ref = base").var("self = self other");
	tab.t.parent = &parent.t;
	chosen.var("b = z");
	mixed.var("a = 1").var("b = z");
	for (uint32_t seed = 0; seed < 20; seed++) {
		// "b = z" names the third value of b, so group g is held at position 2 and a gives "3" for
		// all seeds tried.
		EXPECT_STREQ(scriptVarsTableLookupEx(&tab.t, &chosen.t, "a", seed), "3");
		// Choices that disagree leave the seed to pick.
		EXPECT_STREQ(scriptVarsTableLookupEx(&tab.t, &mixed.t, "a", seed), scriptVarsTableLookup(&tab.t, "a", seed));
		// The value is looked up again as a name: ref gives base, which the parent resolves to
		// deep and then to bottom.
		EXPECT_STREQ(scriptVarsTableLookup(&tab.t, "ref", seed), "bottom");
		const char *self = scriptVarsTableLookup(&tab.t, "self", seed);
		EXPECT_TRUE(!strcmp(self, "self") || !strcmp(self, "other")) << self;
	}
	EXPECT_EQ(scriptVarsGroupIndex(&tab.t, &chosen.t, "g"), 2);
	// a = 1 asks for position 0 and b = z for position 2, so there is no common position and the
	// result is -1.
	EXPECT_EQ(scriptVarsGroupIndex(&tab.t, &mixed.t, "g"), -1);
	Table none;
	none.var("q = 1");
	// The chosen table says nothing about a variable of group g, which also gives -1.
	EXPECT_EQ(scriptVarsGroupIndex(&tab.t, &none.t, "g"), -1);
	Table many;
	many.var("a = 1 2");
	// A chosen line with two values does not settle on one, so it fixes no position.
	EXPECT_EQ(scriptVarsGroupIndex(&tab.t, &many.t, "g"), -1);
}

TEST(ScriptVars, ExpandAllListsEveryLeaf)
{
	Table parent, tab;
	parent.var("metal = iron gold");
	tab.var("thing = wood metal stone").var("loop = loop end");
	tab.t.parent = &parent.t;
	char **list = scriptVarsExpandAllNew(&tab.t, "thing");
	std::vector<std::string> got;
	for (int i = 0; i < eaSize(&list); i++)
		got.push_back(list[i]);
	// Leaves keep the order of the line, and metal is replaced in place by the two values found in
	// the parent.
	EXPECT_EQ(got, (std::vector<std::string>{"wood", "iron", "gold", "stone"}));
	// Appends to the list: 4 leaves so far, then "loop" and "end", nothing for the empty name, and
	// "plain" as itself make 7. A value equal to the variable's own name is listed as a leaf.
	scriptVarsExpandAll(&tab.t, "loop", &list);
	scriptVarsExpandAll(&tab.t, "", &list);
	scriptVarsExpandAll(&tab.t, "plain", &list);
	EXPECT_EQ(eaSize(&list), 7);
	EXPECT_STREQ(list[4], "loop");
	EXPECT_STREQ(list[5], "end");
	EXPECT_STREQ(list[6], "plain");
	scriptVarsFreeList(&list);
	EXPECT_EQ(list, nullptr);
}

TEST(ScriptVars, ContextScopesAndVariables)
{
	Table outer, inner;
	outer.var("who = hero").var("hero = Kay");
	inner.var("who = villain").var("villain = Mordred");
	ScriptVarsContext ctx = {};
	// Each line here has one value, so the seed cannot change the answers; it is set so that the
	// reset at the end can be seen to clear it.
	scriptVarsSetSeed(&ctx, 9);
	scriptVarsPushScope(&ctx, &outer.t);
	EXPECT_STREQ(scriptVarsLookup(&ctx, "who"), "Kay");
	scriptVarsPushScope(&ctx, &inner.t);
	// The scope pushed last is searched first, so who now leads to villain and on to Mordred.
	EXPECT_STREQ(scriptVarsLookup(&ctx, "who"), "Mordred");
	// Context variables come first, the last added first of all.
	scriptVarsAddVar(&ctx, "who", "hero");
	// The context variable gives hero. The inner scope does not define that, so the search falls
	// through to the outer one and finds Kay.
	EXPECT_STREQ(scriptVarsLookup(&ctx, "who"), "Kay");
	char value[] = "17";
	scriptVarsAddVarEx(&ctx, "n", value, 'i', true);
	// Changes the caller's buffer to "97". The lookup still has to give "17", because the last
	// argument asked for a copy.
	value[0] = '9';
	char type = 0;
	EXPECT_STREQ(scriptVarsLookupTyped(&ctx, "n", &type), "17");
	EXPECT_EQ(type, 'i');
	EXPECT_STREQ(scriptVarsLookupTyped(&ctx, "who", &type), "Kay");
	EXPECT_EQ(type, 's');
	// Untyped lookups pass over typed variables.
	EXPECT_STREQ(scriptVarsLookup(&ctx, "n"), "n");
	scriptVarsAddVar(&ctx, "count", "42");
	EXPECT_EQ(scriptVarsLookupInt(&ctx, "count"), 42);
	scriptVarsAddVar(&ctx, NULL, "x");
	scriptVarsAddVar(&ctx, "x", NULL);
	// who, n and count are in; the two calls with a NULL name or value added nothing.
	EXPECT_EQ(ctx.numvars, 3);

	ScriptVarsContext copy = {};
	scriptVarsContextCopy(&copy, &ctx);
	EXPECT_NE(copy.values[1], ctx.values[1]); // the owned value is duplicated
	EXPECT_STREQ(copy.values[1], "17");
	// Frees the copy's own duplicate of "17". Sharing that pointer would make the later reset of
	// ctx free it twice.
	scriptVarsContextReset(&copy);

	scriptVarsPopVar(&ctx);
	EXPECT_EQ(ctx.numvars, 2);
	EXPECT_EQ(scriptVarsPopScope(&ctx), &inner.t);
	EXPECT_EQ(scriptVarsPopScope(&ctx), &outer.t);
	EXPECT_EQ(scriptVarsPopScope(&ctx), nullptr);
	scriptVarsContextReset(&ctx);
	EXPECT_EQ(ctx.numvars, 0);
	EXPECT_EQ(ctx.seed, 0u);
	{
		HkAssertRecorder rec;
		scriptVarsPopVar(&ctx);
		// Popping from an empty context raises the assertion and must leave the count at 0, not at
		// -1.
		EXPECT_TRUE(rec.raised("(table->numvars >= 0) && (table->numvars <40)"));
		EXPECT_EQ(ctx.numvars, 0);
	}
}

TEST(ScriptVars, LimitsAndCyclesEndInErrors)
{
	ScriptVarsContext ctx = {};
	Table t;
	{
		HkAssertRecorder rec;
		for (int i = 0; i < 11; i++)
			scriptVarsPushScope(&ctx, &t.t);
		// The eleventh push is refused with one error and the ten scopes before it stay.
		EXPECT_EQ(ctx.numscopes, 10);
		EXPECT_EQ(rec.contains("Too many scopes!", HK_RAISED_FATAL_ERROR), 1);
		for (int i = 0; i < 41; i++)
			scriptVarsAddVarEx(&ctx, "v", "w", 's', true);
		// Likewise 40 variables fit and the forty-first is reported, so 41 calls raise exactly one
		// error.
		EXPECT_EQ(ctx.numvars, 40);
		EXPECT_EQ(rec.contains("Too many variables!", HK_RAISED_FATAL_ERROR), 1);
	}
	scriptVarsContextReset(&ctx);
	// x = x in the context, and a = b, b = a between context and table.
	Table cyc;
	cyc.var("b = a");
	struct Case {
		const char *name, *value, *lookup;
	};
	const Case cases[] = {{"x", "x", "x"}, {"a", "b", "a"}};
	for (const Case &c : cases) {
		HkAssertRecorder rec;
		scriptVarsPushScope(&ctx, &cyc.t);
		scriptVarsAddVar(&ctx, c.name, c.value);
		const char *r = scriptVarsLookup(&ctx, c.lookup);
		EXPECT_NE(r, nullptr);
		// The lookup gives up after a bounded number of steps, reports once and still returns a
		// text. For the second row the path is a to b in the context, then b to a in the table.
		EXPECT_EQ(rec.contains("more than 32 variables"), 1) << c.name;
		// Empties the context so that the next row starts without this scope and variable.
		scriptVarsContextReset(&ctx);
	}
	// A chain through the table alone: a1 = a2 ... with a cycle at the end.
	Table chain;
	chain.var("p = q").var("q = r s").var("r = p").var("s = p");
	HkAssertRecorder rec;
	// The seed does not matter: q leads to r or s, and both lead back to p.
	const char *r = scriptVarsTableLookup(&chain.t, "p", 3);
	EXPECT_NE(r, nullptr);
	EXPECT_EQ(rec.contains("more than 32 variables"), 1);
	char **list = NULL;
	scriptVarsExpandAll(&chain.t, "p", &list);
	// The recorder still holds the report from the lookup above, so 2 means that the expansion
	// added at least one of its own.
	EXPECT_GE(rec.contains("more than 32 variables"), 2);
	scriptVarsFreeList(&list);
}

TEST(ScriptVars, VerifySyntax)
{
	struct Case {
		// Each string becomes one line of the table. A group given as "" becomes a line without
		// tokens, which is what the message about a missing group name is for.
		std::vector<const char *> groups, vars;
		const char *fatal;  // expected fatal text, NULL for none
		const char *error;  // expected name error
		bool ok;
	};
	// clang-format off
	const Case cases[] = {
		{ {"g"}, {"a g = 1", "b = 2"}, NULL, NULL, true },
		{ {"G"}, {"a g = 1"}, NULL, NULL, true },
		{ {""}, {}, "ScriptVarsVerifySyntax: error, missing group name\n", NULL, false },
		{ {"g h"}, {}, "ScriptVarsVerifySyntax: error, extra parameters on group g\n", NULL, false },
		{ {"g", "g"}, {"a g = 1"}, "ScriptVarsVerifySyntax: error, duplicate group name g\n", NULL, false },
		{ {}, {"a g = 1"}, "ScriptVarsVerifySyntax: error, missing group name definiton for g\n", NULL, false },
		{ {}, {"bad-name = 1"}, NULL, "Invalid variable name bad-name", false },
	};
	// clang-format on
	for (const Case &c : cases) {
		Table t;
		for (const char *g : c.groups)
			t.group(g);
		for (const char *v : c.vars)
			t.var(v);
		HkAssertRecorder rec;
		// The callback decides which names are valid; this one refuses a hyphen, so "bad-name"
		// fails while its syntax is in order.
		bool ok = ScriptVarsVerifySyntax(&t.t, [](const char *n) { return strchr(n, '-') == NULL; }, "vars.txt");
		EXPECT_EQ(ok, c.ok);
		if (c.fatal)
			EXPECT_EQ(rec.contains(c.fatal, HK_RAISED_FATAL_ERROR), 1) << c.fatal;
		else
			EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ERROR), 0);
		if (c.error) {
			EXPECT_EQ(rec.contains(c.error, HK_RAISED_ERROR), 1);
			// The file name passed in travels with the error, so a user can find the faulty table.
			EXPECT_STREQ(rec.lastKind(HK_RAISED_ERROR).datafile, "vars.txt");
		}
	}
}

} // namespace
