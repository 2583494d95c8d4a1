// Running command texts and prepared values: syntax, conversion, refusals,
// access, the direct call path, the scratch allocator and the log line.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "hk_guardpage.h"
#include "hk_latelink.h"
#include "hk_startup.h"
#include "FolderCache.h"
#include "ThreadManager.h"
#include "cmdparse.h"
#include "cmdparse_h_enums.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "file.h"
#include "logging.h"
#include "memtrack.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "structdefines.h"
#include "textparser.h"
#include "tokenstore.h"

#include <string.h>

#include <string>
#include <vector>

// Declared here so that registerLeafTable can set the start-up step before it registers its parse
// table.
extern int giCurAutoRunStep;

// The comma operator runs Earray_InitSystem while the statics are initialised, before a test body
// pushes to an earray; the variable itself just takes the value 1.
static int sEarraysReady = (Earray_InitSystem(), 1);

namespace {

// Starts from a zeroed record, so there are no arguments, flags or handler yet. num_args is set
// neither here nor in setArg: registering the command or calling cmdFinishRecord settles it.
Cmd makeCmd(const char *name, int access = 9)
{
	Cmd c;
	memset(&c, 0, sizeof(c));
	c.name = name;
	c.access_level = access;
	return c;
}

// What the last handler saw: one token per argument.
std::string gSeen;
// Counts runs of recordHandler. Cases set it to 0 or compare the difference, since it carries on
// from one case to the next.
int gCalls;
// A plain copy of the context taken during the call. Read just its numbers afterwards: what its
// pointers lead to may be gone once the runner has returned.
CmdContext gSeenContext;

// Writes the arguments as one line that a case can compare: for the values 1, 2.5 and abc it gives
// "I1 F2.5 S[abc]". With no arguments gSeen ends up empty, which differs from the "-" that cases
// put there first.
void recordHandler(Cmd *cmd, CmdContext *context)
{
	gCalls++;
	gSeenContext = *context;
	gSeen.clear();
	char buf[512];
	for (int i = 0; i < cmd->num_args; i++) {
		const MultiVal &v = context->args[i];
		if (i)
			gSeen += ' ';
		// Goes by the type the slot declares and not by the type word in the value, so the token
		// shows how a real handler would read the payload.
		switch (cmd->data[i].type) {
		case MULTI_INT: quick_sprintf(buf, sizeof(buf), "I%I64d", v.intval); break;
		case MULTI_FLOAT: quick_sprintf(buf, sizeof(buf), "F%g", v.floatval); break;
		case MULTI_STRING: quick_sprintf(buf, sizeof(buf), "S[%s]", v.str ? v.str : "(null)"); break;
		case MULTI_NP_POINTER: quick_sprintf(buf, sizeof(buf), "P%s", v.ptr ? "set" : "null"); break;
		default: {
			// Number of floats to print: 3 for a vec3, 12 for a matrix, 4 for what remains, which
			// is a vec4 or a quaternion.
			int n = cmd->data[i].type == MULTI_VEC3 ? 3 : cmd->data[i].type == MULTI_MAT4 ? 12 : 4;
			// The word "N" in a command text arrives as a null vector, so this has to be caught
			// before the floats are read.
			if (!v.vec) {
				quick_sprintf(buf, sizeof(buf), "Vnull");
				break;
			}
			std::string s = "V";
			for (int k = 0; k < n; k++) {
				char f[32];
				quick_sprintf(f, sizeof(f), k ? ",%g" : "%g", v.vec[k]);
				s += f;
			}
			quick_sprintf(buf, sizeof(buf), "%s", s.c_str());
		}
		}
		gSeen += buf;
	}
}

// The defaults describe a handler argument. Flags of 0 together with a pointer and a size describe
// a variable instead, whose value the runner stores at ptr.
void setArg(Cmd &c, int slot, int type, uint32_t flags = CMDAF_FUNCTION_ARG, void *ptr = nullptr, int size = 0)
{
	c.data[slot].type = type;
	c.data[slot].flags = flags;
	c.data[slot].ptr = ptr;
	c.data[slot].data_size = size;
}

// One shared set of commands and variables. The list refers to the members by address, so the
// object must not be copied or moved, and a case that changes a variable or a name has to put it
// back or leave the next case to set it.
struct Fixture {
	CmdList list = {};
	Cmd three = makeCmd("three"), sentence = makeCmd("sentence"), vecs = makeCmd("vecs"), mat = makeCmd("mat"),
		quat = makeCmd("quat"), enumArg = makeCmd("enumArg"), unesc = makeCmd("unesc"), oneInt = makeCmd("oneInt"),
		noArgs = makeCmd("noArgs", 0), setInt = makeCmd("setInt"), setIntMax = makeCmd("setIntMax"),
		setFloat = makeCmd("setFloat"), setText = makeCmd("setText"), setEStr = makeCmd("setEStr"),
		level9 = makeCmd("levelNine", 9), banned = makeCmd("bannedCmd", 9), bannedHigh = makeCmd("bannedHigh", 11),
		early = makeCmd("earlyCmd", 0), plain = makeCmd("plainCmd", 0), lineOnly = makeCmd("lineOnly", 0),
		structArg = makeCmd("structArg"), secret = makeCmd("login", 4);
	int intValue = 5;
	// Two bytes wide, unlike intValue, so that the increment mode is also tried on a variable that
	// is not a full int.
	int16_t intMaxValue = 0;
	float floatValue = 0;
	char textValue[8] = "hi";
	char *estrValue = nullptr;
	Fixture()
	{
		setArg(three, 0, MULTI_INT);
		setArg(three, 1, MULTI_FLOAT);
		setArg(three, 2, MULTI_STRING);
		setArg(sentence, 0, MULTI_INT);
		setArg(sentence, 1, MULTI_STRING, CMDAF_FUNCTION_ARG | CMDAF_SENTENCE);
		setArg(vecs, 0, MULTI_VEC3);
		setArg(vecs, 1, MULTI_VEC4);
		setArg(mat, 0, MULTI_MAT4);
		setArg(quat, 0, MULTI_QUAT);
		setArg(enumArg, 0, MULTI_INT, CMDAF_FUNCTION_ARG | CMDAF_ENUM_NAMES);
		// max_or_define has two uses: the address of a name table for a slot with
		// CMDAF_ENUM_NAMES, as here, and the largest value for an integer variable such as
		// setIntMax.
		enumArg.data[0].max_or_define = (intptr_t)AccessLevelEnum;
		setArg(unesc, 0, MULTI_STRING, CMDAF_FUNCTION_ARG | CMDAF_UNESCAPE);
		setArg(oneInt, 0, MULTI_INT);
		// The address of list only identifies a table here and is no parse table, so this command
		// may be given null or prepared structs but no struct text to parse.
		setArg(structArg, 0, MULTI_NP_POINTER, CMDAF_FUNCTION_ARG | CMDAF_TEXTPARSER, (void *)&list);
		setArg(secret, 0, MULTI_STRING);
		setArg(secret, 1, MULTI_STRING, CMDAF_FUNCTION_ARG | CMDAF_SECRET);
		setArg(setInt, 0, MULTI_INT, 0, &intValue, 4);
		setArg(setIntMax, 0, MULTI_INT, 0, &intMaxValue, 2);
		setIntMax.data[0].max_or_define = 3;
		setArg(setFloat, 0, MULTI_FLOAT, 0, &floatValue, 4);
		setArg(setText, 0, MULTI_STRING, 0, textValue, sizeof(textValue));
		// A size of -1 marks the pointer as that of an estring, which grows as needed; textValue
		// above has a fixed size and cuts its text.
		setArg(setEStr, 0, MULTI_STRING, 0, &estrValue, -1);
		// These five are variables: they get the queryable flag and no handler, so naming one
		// without a value prints it.
		for (Cmd *c : {&setInt, &setIntMax, &setFloat, &setText, &setEStr})
			c->flags = CMDF_QUERYABLE;
		early.flags = CMDF_EARLY_CMD_LINE | CMDF_COMMANDLINE;
		lineOnly.flags = CMDF_CMD_LINE_ONLY | CMDF_COMMANDLINE;
		for (Cmd *c : {&three, &sentence, &vecs, &mat, &quat, &enumArg, &unesc, &oneInt, &noArgs, &level9, &banned,
				 &bannedHigh, &early, &plain, &lineOnly, &structArg, &secret}) {
			c->handler = recordHandler;
			cmdListRegisterCmd(&list, c);
		}
		for (Cmd *c : {&setInt, &setIntMax, &setFloat, &setText, &setEStr})
			cmdListRegisterCmd(&list, c);
		// The translated name belongs to language 3 and leads to the same command record, level 9
		// included.
		cmdListAddTranslatedCmd(&list, "nivelNueve", 3, &level9);
		// Both are banned, but bannedHigh also has level 11, above the default caller's 10. That
		// pair shows which of the two checks comes first.
		BanCommand("bannedCmd");
		BanCommand("bannedHigh");
	}
};

Fixture &fx()
{
	// Built at the first call and kept until the process ends, because the list holds pointers to
	// its commands.
	static Fixture f;
	return f;
}

// One command on the fixture's list.
struct CmdRun {
	int result;
	std::string output;
	// The context as the runner left it, except that its output pointer has been set to null.
	CmdContext context;
};

// Runs one text as a console caller of level 10 unless told otherwise. The output is copied into a
// std::string, so the caller has nothing to free.
CmdRun run(const char *text, int level = 10, uint32_t flags = 0, int howCalled = CMD_CONTEXT_HOWCALLED_DDCONSOLE,
	int language = 0)
{
	CmdRun r;
	char *output = nullptr;
	// A leftover text tells two refusals apart: one that writes a message replaces it, and one
	// that says nothing leaves "stale" in place.
	estrCopy2(&output, "stale");
	memset(&r.context, 0, sizeof(r.context));
	r.context.output_msg = &output;
	r.context.access_level = level;
	r.context.flags = flags;
	r.context.eHowCalled = howCalled;
	r.context.language = language;
	r.result = cmdRead(&fx().list, text, &r.context);
	r.output = output ? output : "";
	// The context is returned by value, so the address of this local must not stay in it once the
	// estring is destroyed.
	r.context.output_msg = nullptr;
	estrDestroy(&output);
	return r;
}

} // namespace

TEST(CmdReadSyntax, WordsBecomeTypedArguments)
{
	fx();
	// A few rows traced: "!" turns the integer 0 into -1 but leaves the float 2.5 as it is; "0x1G"
	// has a bad digit and gives 0, not 1; the first three of the twelve matrix words end up as the
	// last three floats.
	struct Case {
		const char *text;
		const char *seen; // null: refused, the handler does not run
	} cases[] = {
		{"three 1 2.5 abc", "I1 F2.5 S[abc]"},
		{"three !0 !2.5 x", "I-1 F2.5 S[x]"},
		{"three 0x1F 0 x", "I31 F0 S[x]"},
		{"three 0X1f 0 x", "I31 F0 S[x]"},
		{"three 0x1G 0 x", "I0 F0 S[x]"},            // any other character: the whole value 0
		{"three \" -12abc\" -1e2 x", "I-12 F-100 S[x]"}, // leading space and sign, stops at a non-digit
		{"three 1,2\t\"a b\"", "I1 F2 S[a b]"},        // comma and tab separate; quotes hold a blank
		{"three 1 2 \"a $$ b\"", "I1 F2 S[a $$ b]"},
		{"three 1 2 \"\"", "I1 F2 S[]"},
		{"three 1 = 2 x", "I1 F2 S[x]"},  // a lone "=" is skipped
		{"three=1 2 x", nullptr},          // not a lone "=": no such command
		{"three 1 2 x\"y", "I1 F2 S[x\"y]"}, // a quote inside a word is part of it
		{"three 1 2 \"open", "I1 F2 S[open]"}, // an unclosed quote runs to the end
		{"enumArg ACCESS_GM_FULL", "I7"},
		{"enumArg 3", "I3"},
		{"enumArg nothing", "I0"},
		{"vecs 1 2 3 4 5 6 7", "V1,2,3 V4,5,6,7"},
		{"vecs N 0 0 n 9 9 9", "Vnull Vnull"}, // "N" still takes the vector's word positions
		{"vecs N 0 0", nullptr},
		{"mat 1 2 3 4 5 6 7 8 9 10 11 12", "V4,5,6,7,8,9,10,11,12,1,2,3"}, // translation row last
		{"quat 1 2 3 4", "V1,2,3,4"},
		{"unesc a\\nb\\qc\\d", "S[a\nb\"c$]"},
		{"oneInt", nullptr}, // the supplied "1" is for the command line only
		{"noArgs", ""},
		{"three 1 2", nullptr},
		{"three 1 2 x y", nullptr},
	};
	for (const Case &c : cases) {
		gCalls = 0;
		// A value the handler does not write by itself, so text from the row before cannot pass
		// for this row's result.
		gSeen = "-";
		CmdRun r = run(c.text);
		EXPECT_EQ(r.result, c.seen != nullptr) << c.text;
		EXPECT_EQ(gCalls, c.seen ? 1 : 0) << c.text;
		if (c.seen) {
			EXPECT_EQ(gSeen, c.seen) << c.text;
		}
	}
	// Context flag 0x2 unescapes every unbound text.
	run("three 1 2 a\\tb", 10, CMD_CONTEXT_FLAG_UNESCAPE);
	EXPECT_EQ(gSeen, "I1 F2 S[a\tb]");
	// The same text without the flag keeps its backslash and letter, which also shows that the
	// flag does not outlast one call.
	run("three 1 2 a\\tb");
	EXPECT_EQ(gSeen, "I1 F2 S[a\\tb]");
}

TEST(CmdReadSyntax, PrefixesAndIncrementModes)
{
	Fixture &f = fx();
	// The rows run in order on one variable. "+" leaves 1, so the next "++" gives 0 and the one
	// after it 1. "&" stores the plain 4 although the variable held 0; the prefix is just reported
	// in the context.
	struct Case {
		const char *text;
		int prefix;
		int value; // setInt afterwards
	} cases[] = {
		{"setInt 7", 0, 7},   {"-setInt", 0, 0},   {"+setInt", 0, 1},  {"++setInt", 0, 0},
		{"++setInt", 0, 1},   {"-+setInt", 0, 0},  {"&setInt 4", 1, 4}, {"|setInt = 6", 2, 6},
		{"setInt = 0x10", 0, 16},
	};
	for (const Case &c : cases) {
		CmdRun r = run(c.text);
		EXPECT_EQ(r.result, 1) << c.text;
		EXPECT_EQ(r.context.multi_prefix, c.prefix) << c.text;
		EXPECT_EQ(f.intValue, c.value) << c.text;
	}
	// With a maximum of 3 increment mode cycles 0, 1, 2, 3, 0 (a 2-byte variable).
	f.intMaxValue = 0;
	// Five steps from 0 with a maximum of 3 give 1, 2, 3, 0, 1: the step after the maximum goes
	// back to 0 and not to 1.
	int16_t seen[5];
	for (int i = 0; i < 5; i++) {
		run("++setIntMax");
		seen[i] = f.intMaxValue;
	}
	EXPECT_EQ(std::vector<int>(seen, seen + 5), (std::vector<int>{1, 2, 3, 0, 1}));
	// Floats toggle the same way.
	f.floatValue = 0;
	run("++setFloat");
	EXPECT_EQ(f.floatValue, 1.0f);
	run("++setFloat");
	EXPECT_EQ(f.floatValue, 0.0f);
	// For a float the "!" is passed over and the sign after it still counts, so the result is
	// -2.25.
	run("setFloat !-2.25");
	EXPECT_EQ(f.floatValue, -2.25f);
	// Prefixes mean nothing in a list with exact names.
	f.list.exact_names = 1;
	// With exact names the "+" stays part of the word, so the whole "+setInt" is looked up and
	// appears in the message.
	CmdRun r = run("+setInt");
	f.list.exact_names = 0;
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.output, "Unknown command \"+setInt\".");
}

TEST(CmdReadSyntax, BoundTextsAndVariableQueries)
{
	Fixture &f = fx();
	// Twelve letters for a buffer of 8 bytes: the command succeeds and keeps the first seven.
	EXPECT_EQ(run("setText abcdefghijkl").result, 1);
	EXPECT_STREQ(f.textValue, "abcdefg"); // size - 1 bytes and a NUL
	EXPECT_EQ(run("setEStr \"two words\"").result, 1);
	EXPECT_STREQ(f.estrValue, "two words");
	// The prefix case leaves another number in this shared variable, and the rows below expect to
	// print 5.
	f.intValue = 5;
	struct Case {
		const char *text;
		uint32_t flags;
		int result;
		const char *output;
	} cases[] = {
		{"setInt", 0, 0, "setInt  5"},
		{"setInt", CMD_CONTEXT_FLAG_VALUE_ONLY, 1, "  5"},
		{"setText", 0, 0, "setText  \"abcdefg\""},
		{"setEStr", CMD_CONTEXT_FLAG_VALUE_ONLY, 1, "  \"two words\""},
		{"setInt 1 2", 0, 0, "\"setInt\" takes 1 argument(s).\nsetInt <int>"},
	};
	// A query by itself prints name and value and returns 0. With the value-only flag the name is
	// left out and the result is 1, so the flag changes the result as well as the text.
	for (const Case &c : cases) {
		CmdRun r = run(c.text, 10, c.flags);
		EXPECT_EQ(r.result, c.result) << c.text;
		EXPECT_EQ(r.output, c.output) << c.text;
	}
	// The row with two words was refused before anything was stored.
	EXPECT_EQ(f.intValue, 5);
	// A command taking one word gets "1" from the command line (how-called 1, 2).
	for (int how : {CMD_CONTEXT_HOWCALLED_COMMANDLINE, CMD_CONTEXT_HOWCALLED_EARLY_COMMANDLINE}) {
		gSeen.clear();
		EXPECT_EQ(run("oneInt", 10, 0, how).result, 1);
		EXPECT_EQ(gSeen, "I1");
	}
	// The missing word is filled in for the two command line origins alone; another origin gets
	// the usage text.
	EXPECT_EQ(run("oneInt", 10, 0, CMD_CONTEXT_HOWCALLED_UNSPECIFIED).output,
		"\"oneInt\" takes 1 argument(s).\noneInt <int>");
}

TEST(CmdReadSyntax, Sentences)
{
	fx();
	// Blanks around a sentence go while commas and inner blanks stay. Quotes are taken off if they
	// close; an unclosed one stays in the text. If nothing but blanks is left on the line, the
	// sentence is read from the next one.
	struct Case {
		const char *text;
		int toEnd;
		const char *seen;
	} cases[] = {
		{"sentence 5   hello, world  ", 0, "I5 S[hello, world]"},
		{"sentence 5 \"quoted words\"  ", 0, "I5 S[quoted words]"},
		{"sentence 5 \"only open", 0, "I5 S[\"only open]"},
		{"sentence 5 first\nsecond", 0, nullptr}, // the next line is one word too many
		{"sentence 5 first\nsecond", 1, "I5 S[first\nsecond]"},
		{"sentence 5 \n  next line", 0, "I5 S[next line]"},
		{"sentence 5", 0, nullptr},
	};
	for (const Case &c : cases) {
		char *output = nullptr;
		CmdContext ctx = {};
		ctx.output_msg = &output;
		ctx.access_level = 10;
		// run() has no parameter for this field, so the case fills a context of its own. With 1
		// the sentence goes on across the line end instead of stopping there.
		ctx.sentence_to_end = (uint8_t)c.toEnd;
		gSeen = "-";
		EXPECT_EQ(cmdRead(&fx().list, c.text, &ctx), c.seen != nullptr) << c.text;
		if (c.seen) {
			EXPECT_EQ(gSeen, c.seen) << c.text;
		}
		estrDestroy(&output);
	}
}

TEST(CmdReadSyntax, StructWords)
{
	Fixture &f = fx();
	// A null struct needs no reader.
	gSeen.clear();
	// The null marker is accepted in lower case here and in upper case in other cases.
	EXPECT_EQ(run("structArg   <& __null__ &>").result, 1);
	EXPECT_EQ(gSeen, "Pnull");
	// Prepared structs are named by "STRUCT(n)" of the slot's table.
	int payload = 0;
	// The table is given by address only and equals the one in structArg's slot; the entry after
	// it carries a different address and so stands for a struct of another type.
	CmdParseStructListEntry entry = {(ParseTable *)(void *)&f.list, &payload};
	CmdParseStructListEntry other = {(ParseTable *)(void *)&payload, &payload};
	CmdParseStructListEntry **structs = nullptr;
	// The order of the pushes fixes the indices: STRUCT(0) is the entry of the other table,
	// STRUCT(1) the matching one, and STRUCT(2) lies past the end.
	eaPush(&structs, &other);
	eaPush(&structs, &entry);
	struct Case {
		const char *text;
		int result;
		const char *output;
	} cases[] = {
		{"structArg struct(1)", 1, ""},
		{"structArg STRUCT(0)", 0, "Missing struct in STRUCT(foo)"}, // another table
		{"structArg STRUCT(2)", 0, "Missing struct in STRUCT(foo)"},
		{"structArg STRUCT(x)", 0, "Missing struct in STRUCT(foo)"},
		{"structArg STRUC(1)", 0, "Bad STRUCT( syntax"},
	};
	for (const Case &c : cases) {
		char *output = nullptr;
		CmdContext ctx = {};
		ctx.output_msg = &output;
		ctx.access_level = 10;
		ctx.structs = (void **)structs;
		gCalls = 0;
		EXPECT_EQ(cmdRead(&f.list, c.text, &ctx), c.result) << c.text;
		// The result doubles as the expected number of handler calls: 1 for the accepted row, 0
		// for the refused ones.
		EXPECT_EQ(gCalls, c.result) << c.text;
		EXPECT_EQ(std::string(output ? output : ""), c.output) << c.text;
		estrDestroy(&output);
	}
	EXPECT_EQ(payload, 0);
	// Frees the array of pointers alone; the two entries live on the stack.
	eaDestroy(&structs);
}

TEST(CmdReadRefusals, TextsInOrder)
{
	fx();
	HkAssertRecorder rec;
	struct Case {
		const char *text;
		int level;
		uint32_t flags;
		int howCalled;
		const char *output;
		// What the context should report beside the text. A command above the caller's level
		// counts as unknown, so the caller cannot tell that it exists.
		int unknown, banned;
	} cases[] = {
		{"nope", 10, 0, 20, "Unknown command \"nope\".", 1, 0},
		{"levelNine", 4, 0, 20, "Unknown command \"levelNine\".", 1, 0}, // above the level: as if missing
		{"nivelNueve", 4, 0, 20, "Unknown command \"nivelNueve\".", 1, 0},
		{"bannedHigh", 10, 0, 20, "Unknown command \"bannedHigh\".", 1, 0}, // the level first
		{"bannedCmd", 10, 0, 20, "Banned command bannedCmd", 0, 1},
		{"earlyCmd", 10, CMD_CONTEXT_FLAG_NORMAL_CMDLINE, 1, "Not re-running early command line cmd earlyCmd", 0, 0},
		{"plainCmd", 10, CMD_CONTEXT_FLAG_COMMANDLINE_ONLY, 1,
			"Trying to execute non-command-line command <<plainCmd>> on the command line", 0, 0},
		{"lineOnly", 0, 0, 20, "Unknown command \"lineOnly\".", 1, 0}, // command-line only at level 0
		{"per%cent", 10, 0, 20, "stale", 0, 0},                          // nothing written
		{"", 10, 0, 20, "stale", 0, 0},
	};
	for (const Case &c : cases) {
		gCalls = 0;
		// The recorder spans the whole loop, so it is emptied for each row to count that row's
		// errors alone.
		rec.clear();
		CmdRun r = run(c.text, c.level, c.flags, c.howCalled);
		EXPECT_EQ(r.result, 0) << c.text;
		EXPECT_EQ(gCalls, 0) << c.text;
		// The empty text and the one with a percent sign are refused before the output is touched,
		// which is why "stale" is expected for them.
		EXPECT_EQ(r.output, c.output) << c.text;
		EXPECT_EQ(r.context.unknown, c.unknown) << c.text;
		EXPECT_EQ(r.context.banned, c.banned) << c.text;
		// Stays null even where the command exists and was refused, as for the banned and the
		// early one.
		EXPECT_EQ(r.context.found_cmd, nullptr) << c.text;
		// Among these refusals the one for a command that is not meant for the command line also
		// raises an error; the others just write their text.
		EXPECT_EQ(rec.countKind(HK_RAISED_ERROR), c.flags == CMD_CONTEXT_FLAG_COMMANDLINE_ONLY ? 1 : 0) << c.text;
	}
	// The same commands where they may run.
	EXPECT_EQ(run("levelNine", 9).result, 1);
	EXPECT_EQ(run("nivelNueve", 9, 0, 20, 3).result, 1); // translated name in the caller's language
	EXPECT_EQ(run("nivelNueve", 9, 0, 20, 2).result, 0);
	// The same caller level 0 is refused from the console in the table above, so here the origin
	// makes the difference.
	EXPECT_EQ(run("lineOnly", 0, 0, CMD_CONTEXT_HOWCALLED_COMMANDLINE).result, 1);
	// One level above 0 is enough to run a command-line-only command from the console.
	EXPECT_EQ(run("lineOnly", 1, 0, 20).result, 1);
	EXPECT_EQ(run("earlyCmd", 10, 0, 2).result, 1);
}

TEST(CmdReadRefusals, MessagesAfterTheFolderCacheModeIsChosen)
{
	fx();
	// A global switch that changes the wording of the unknown-command text. It has to be 0 again
	// at the end, because other cases compare the earlier wording.
	gbFolderCacheModeChosen = 1;
	EXPECT_EQ(run("nope").output, "Unknown Command: nope");
	EXPECT_EQ(run("levelNine", 3).output, "Unknown Command: levelNine");
	// Not from the command line or a transaction.
	EXPECT_EQ(run("nope", 10, 0, CMD_CONTEXT_HOWCALLED_COMMANDLINE).output, "Unknown command \"nope\".");
	EXPECT_EQ(run("nope", 10, 0, CMD_CONTEXT_HOWCALLED_TRANSACTION).output, "Unknown command \"nope\".");
	EXPECT_EQ(run("three 1").output, "\"three\" takes 3 argument(s).\nthree <int> <float> <string>");
	// The prefix is taken off before the command is looked up, so the usage text names plain
	// "three".
	EXPECT_EQ(run("&three 1").output, "\"three\" takes 3 argument(s).\nthree <int> <float> <string>");
	gbFolderCacheModeChosen = 0;
	EXPECT_EQ(run("three 1").output, "\"three\" takes 3 argument(s).\nthree <int> <float> <string>");
}

TEST(CmdReadAccess, DontCheckAccessLevelLiftsOnlyLocalCallers)
{
	fx();
	HkAssertRecorder rec;
	// While this is set, a caller of level 0 passes the level check, even for a command of level
	// 11.
	gbDontCheckAccessLevelForCommands = 1;
	EXPECT_EQ(run("levelNine", 0).result, 1);
	// In the refusal table this command was "Unknown", since the level was checked first. With the
	// level check lifted the ban comes to light.
	EXPECT_EQ(run("bannedHigh", 0).output, "Banned command bannedHigh");
	// Remote callers keep their level.
	EXPECT_EQ(run("levelNine", 0, CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL).output, "Unknown command \"levelNine\".");
	// JSON-RPC keeps its level in production mode only.
	fileSetForceProductionMode(1);
	EXPECT_EQ(run("levelNine", 0, 0, CMD_CONTEXT_HOWCALLED_JSONRPC).result, 0);
	fileSetForceProductionMode(0);
	EXPECT_EQ(run("levelNine", 0, 0, CMD_CONTEXT_HOWCALLED_JSONRPC).result, 1);
	fileSetForceProductionMode(-1);
	gbDontCheckAccessLevelForCommands = 0;
	// With the switch off again, the very call that succeeded above is refused.
	EXPECT_EQ(run("levelNine", 0).result, 0);
	// warned once
	EXPECT_EQ(rec.contains("DontCheckAccessLevelForCommands"), 1);
}

TEST(CmdReadValues, PreparedValues)
{
	Fixture &f = fx();
	// The values live on the stack and the earray holds their addresses, so the runner must not
	// free them or their texts.
	MultiVal i = {}, d = {}, s = {};
	i.type = MULTI_INT;
	i.intval = 4;
	d.type = MULTI_FLOAT;
	d.floatval = 0.5;
	s.type = MULTI_STRING;
	s.str = "text";
	MultiVal **values = nullptr;
	eaPush(&values, &i);
	eaPush(&values, &d);
	eaPush(&values, &s);
	CmdContext ctx = {};
	ctx.access_level = 10;
	EXPECT_TRUE(cmdReadWithMultiVals(&f.list, "three", &ctx, values));
	EXPECT_EQ(gSeen, "I4 F0.5 S[text]");
	for (int k = 0; k < CMD_MAX_ARGS; k++)
		EXPECT_EQ(ctx.args[k].type, 0u); // zeroed after the call: the caller owns the values
	EXPECT_EQ(s.str, std::string("text"));
	// Count and kind must match.
	eaSetSize(&values, 2);
	EXPECT_FALSE(cmdReadWithMultiVals(&f.list, "three", &ctx, values));
	// The command is recorded before its values are checked, so the context still names it after
	// this refusal for two values instead of three.
	EXPECT_EQ(ctx.found_cmd, &f.three);
	// Three values again, but the last is an integer where "three" takes a string: now the kind is
	// wrong and not the count.
	eaPush(&values, &i);
	EXPECT_FALSE(cmdReadWithMultiVals(&f.list, "three", &ctx, values));
	// Normalisation: an owned text becomes NFC, a borrowed one is an assertion.
	eaSetSize(&values, 2);
	MultiVal owned = {};
	owned.type = MULTI_STRING | MULTI_OWNED;
	// The letter e followed by a combining acute accent is three bytes, four with the NUL. The
	// text is allocated so that the runner may replace it with the composed form, bytes c3 a9.
	owned.str = (const char *)hkMemDup(4, "e\xcc\x81");
	eaPush(&values, &owned);
	ctx.flags = CMD_CONTEXT_FLAG_NORMALIZE_UNICODE;
	EXPECT_TRUE(cmdReadWithMultiVals(&f.list, "three", &ctx, values));
	EXPECT_EQ(gSeen, "I4 F0.5 S[\xc3\xa9]");
	// The value stays the caller's after the call, including the text that took the place of the
	// first one.
	MultiValClear(&owned);
	{
		HkAssertRecorder rec;
		eaSetSize(&values, 2);
		// The same bytes in a text the value does not own. The runner cannot replace it and raises
		// the assertion, which the recorder catches.
		s.str = "e\xcc\x81";
		eaPush(&values, &s);
		cmdReadWithMultiVals(&f.list, "three", &ctx, values);
		EXPECT_GT(rec.contains("Command Parsing with MultiVal does not work with shallow-copied strings."), 0);
	}
	eaDestroy(&values);
}

// Prepared values given to a variable land in its storage, by name and by
// the direct call alike (the value is not only handed to a handler).
TEST(CmdReadValues, PreparedValuesAreStoredIntoVariables)
{
	Fixture &f = fx();
	// Two passes over the same checks, by name first and then by the direct call, with different
	// numbers, so that the second cannot succeed on what the first one stored.
	for (int direct = 0; direct < 2; direct++) {
		SCOPED_TRACE(direct ? "direct call" : "by name");
		// Takes the value by copy, so its address is good until the call has returned. Inside this
		// loop the name hides the helper run() above.
		auto run = [&](Cmd &cmd, MultiVal v) {
			MultiVal **values = nullptr;
			eaPush(&values, &v);
			CmdContext ctx = {};
			ctx.access_level = 10;
			int ok = direct ? cmdCallWithMultiVals(&cmd, &ctx, values)
							: cmdReadWithMultiVals(&f.list, cmd.name, &ctx, values);
			eaDestroy(&values);
			return ok;
		};
		MultiVal i = {}, d = {}, s = {};
		i.type = MULTI_INT;
		i.intval = 41 + direct;
		d.type = MULTI_FLOAT;
		d.floatval = 2.25 + direct;
		s.type = MULTI_STRING;
		// The second pass uses a text that does not fit the 8-byte buffer: textValue then holds
		// "longer " with its trailing blank, while the estring takes the whole text.
		s.str = direct ? "longer than the buffer" : "abc";
		EXPECT_TRUE(run(f.setInt, i));
		EXPECT_EQ(f.intValue, 41 + direct);
		EXPECT_TRUE(run(f.setFloat, d));
		EXPECT_EQ(f.floatValue, 2.25f + direct);
		EXPECT_TRUE(run(f.setText, s));
		EXPECT_STREQ(f.textValue, direct ? "longer " : "abc");
		EXPECT_TRUE(run(f.setEStr, s));
		EXPECT_STREQ(f.estrValue, s.str);
		// A value of the wrong kind stores nothing.
		EXPECT_FALSE(run(f.setInt, d));
		// A float given to the integer variable is refused and not converted, so the number stored
		// before is still there.
		EXPECT_EQ(f.intValue, 41 + direct);
	}
	// The fixture outlives this case, so its variables go back to the values it was built with.
	f.intValue = 5;
	f.floatValue = 0;
	strcpy(f.textValue, "hi");
	estrDestroy(&f.estrValue);
}

TEST(CmdReadDirect, LevelCountsAndTypes)
{
	Fixture &f = fx();
	MultiVal i = {}, d = {}, s = {};
	i.type = MULTI_INT;
	i.intval = -3;
	d.type = MULTI_FLOAT;
	d.floatval = 1.5;
	s.type = MULTI_STRING;
	s.str = "x";
	MultiVal **values = nullptr;
	eaPush(&values, &i);
	eaPush(&values, &d);
	eaPush(&values, &s);
	char *output = nullptr;
	CmdContext ctx = {};
	ctx.output_msg = &output;
	ctx.access_level = 10;
	gCalls = 0;
	EXPECT_TRUE(cmdCallWithMultiVals(&f.three, &ctx, values));
	EXPECT_EQ(gSeen, "I-3 F1.5 S[x]");
	// One value short. Unlike the text route, the message of the direct call also tells how many
	// values were given.
	eaSetSize(&values, 2);
	EXPECT_FALSE(cmdCallWithMultiVals(&f.three, &ctx, values));
	EXPECT_STREQ(output, "\"three\" takes 3 argument(s), not 2.\nthree <int> <float> <string>");
	// The level is checked as for a text.
	cmdContextReset(&ctx);
	// The reset has zeroed the level along with the rest, so it must be set again before each
	// group of calls.
	ctx.access_level = 4;
	EXPECT_FALSE(cmdCallWithMultiVals(&f.level9, &ctx, nullptr));
	EXPECT_EQ(ctx.unknown, 1);
	EXPECT_STREQ(output, "Unknown command \"levelNine\".");
	gbFolderCacheModeChosen = 1;
	EXPECT_FALSE(cmdCallWithMultiVals(&f.level9, &ctx, nullptr));
	EXPECT_STREQ(output, "Unknown Command: levelNine");
	gbFolderCacheModeChosen = 0;
	// A variable given no values prints its value.
	cmdContextReset(&ctx);
	ctx.access_level = 10;
	f.intValue = 12;
	// A null array counts as no values. For a variable that is a query: its value is printed and
	// the call returns false.
	EXPECT_FALSE(cmdCallWithMultiVals(&f.setInt, &ctx, nullptr));
	EXPECT_STREQ(output, "setInt  12");
	// Leftovers from an earlier call, put there so that the call with a null command can be seen
	// to clear them.
	ctx.return_val.type = MULTI_INT;
	ctx.found_cmd = &f.three;
	EXPECT_FALSE(cmdCallWithMultiVals(nullptr, &ctx, nullptr));
	EXPECT_EQ(ctx.found_cmd, nullptr);
	EXPECT_EQ(ctx.return_val.type, 0u);
	// Of the calls in this case just the first reached a handler.
	EXPECT_EQ(gCalls, 1);
	estrDestroy(&output);
	eaDestroy(&values);
}

// Every case of the direct call, those the quick check takes and those it
// leaves to the full checks: the same outcome either way.
TEST(CmdReadDirect, EachCaseDecidedAsTheDirectPathSays)
{
	Fixture &f = fx();
	// Not registered in a list: the direct call takes the record itself and needs no lookup.
	static Cmd categorised = makeCmd("directCategorised", 4);
	// The names are set off by blanks on both sides, and the caller's entries are written the same
	// way. "Profile" here matches " profile " there, so case does not matter.
	categorised.categories = " debug Profile ";
	categorised.handler = recordHandler;
	MultiVal i = {}, d = {}, s = {}, owned = {};
	i.type = MULTI_INT;
	i.intval = 7;
	d.type = MULTI_FLOAT;
	d.floatval = 2.5;
	s.type = MULTI_STRING;
	s.str = "word";
	owned.type = MULTI_STRING | MULTI_OWNED; // another type word than the slot's
	owned.str = "word";
	float v3[3] = {1, 2, 3}, v4[4] = {4, 5, 6, 7};
	MultiVal vec3 = {}, vec4 = {}, structPtr = {};
	vec3.type = MULTI_VEC3;
	vec3.vec = v3;
	vec4.type = MULTI_VEC4;
	vec4.vec = v4;
	structPtr.type = MULTI_NP_POINTER;
	// Any address other than null will do, as recordHandler prints just whether the pointer is
	// set.
	structPtr.ptr = &vec3;
	const char *profile[] = {" profile "}, *other[] = {" test "};
	const char **profileList = nullptr, **otherList = nullptr;
	eaPush(&profileList, profile[0]);
	eaPush(&otherList, other[0]);
	// A wrong kind is reported in the same words as a wrong count, hence "takes 3 argument(s), not
	// 3".
	const char *usage3 = "\"three\" takes 3 argument(s), not 3.\nthree <int> <float> <string>";
	// A null cats means the caller has no category list, a null seen that the handler must not
	// run. good is the expected return value of the call.
	struct Case {
		const char *what;
		Cmd *cmd;
		std::vector<MultiVal *> vals;
		int level, howCalled;
		const char ***cats;
		bool good;
		const char *seen, *output;
	} cases[] = {
		{"kinds match", &f.three, {&i, &d, &s}, 10, 0, nullptr, true, "I7 F2.5 S[word]", ""},
		{"float for the int slot", &f.three, {&d, &d, &s}, 10, 0, nullptr, false, nullptr, usage3},
		{"int for the float slot", &f.three, {&i, &i, &s}, 10, 0, nullptr, false, nullptr, usage3},
		{"owned text", &f.three, {&i, &d, &owned}, 10, 0, nullptr, false, nullptr, usage3},
		{"missing value", &f.three, {&i, nullptr, &s}, 10, 0, nullptr, false, nullptr, usage3},
		{"vector kinds", &f.vecs, {&vec3, &vec4}, 10, 0, nullptr, true, "V1,2,3 V4,5,6,7", ""},
		{"vectors swapped", &f.vecs, {&vec4, &vec3}, 10, 0, nullptr, false, nullptr,
			"\"vecs\" takes 2 argument(s), not 2.\nvecs <vec3> <vec4>"},
		{"struct pointer", &f.structArg, {&structPtr}, 10, 0, nullptr, true, "Pset", ""},
		{"one value too many", &f.three, {&i, &d, &s, &s}, 10, 0, nullptr, false, nullptr,
			"\"three\" takes 3 argument(s), not 4.\nthree <int> <float> <string>"},
		{"level above the caller", &f.level9, {}, 4, 0, nullptr, false, nullptr, "Unknown command \"levelNine\"."},
		{"level of the caller", &f.level9, {}, 9, 0, nullptr, true, "", ""},
		{"command-line-only at 0 from the console", &f.lineOnly, {}, 0, CMD_CONTEXT_HOWCALLED_DDCONSOLE, nullptr, false,
			nullptr, "Unknown command \"lineOnly\"."},
		{"command-line-only at 0 from the command line", &f.lineOnly, {}, 0, CMD_CONTEXT_HOWCALLED_COMMANDLINE, nullptr,
			true, "", ""},
		{"command-line-only above 0", &f.lineOnly, {}, 10, CMD_CONTEXT_HOWCALLED_DDCONSOLE, nullptr, true, "", ""},
		{"category of the caller", &categorised, {}, 8, 0, &profileList, true, "", ""},
		{"other category", &categorised, {}, 8, 0, &otherList, false, nullptr,
			"Unknown command \"directCategorised\"."},
		{"categories ignored above 8", &categorised, {}, 9, 0, &otherList, true, "", ""},
		{"categories and matching values", &f.three, {&i, &d, &s}, 10, 0, &otherList, true, "I7 F2.5 S[word]", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		MultiVal **values = nullptr;
		for (MultiVal *v : c.vals)
			eaPush(&values, v);
		char *output = nullptr;
		// Makes the estring a real empty string, since a call that writes nothing would otherwise
		// leave a null pointer to compare.
		estrCopy2(&output, "");
		CmdContext ctx = {};
		ctx.output_msg = &output;
		ctx.access_level = c.level;
		ctx.eHowCalled = c.howCalled;
		ctx.categories = c.cats ? *c.cats : nullptr;
		gSeen = "not called";
		// Compared as a difference, so the counter need not be cleared for each row.
		int calls = gCalls;
		EXPECT_EQ(cmdCallWithMultiVals(c.cmd, &ctx, values), c.good);
		EXPECT_EQ(gCalls - calls, c.good ? 1 : 0);
		EXPECT_EQ(gSeen, c.seen ? c.seen : "not called");
		EXPECT_STREQ(output, c.output);
		// Taken from the expected text: a refusal worded as unknown sets the flag and leaves
		// found_cmd null, while one about the values still names the command.
		bool unknown = !strncmp(c.output, "Unknown", 7);
		EXPECT_EQ(ctx.unknown, unknown ? 1 : 0);
		EXPECT_EQ(ctx.found_cmd, unknown ? nullptr : c.cmd);
		// The call must not leave a changed level behind in the caller's context.
		EXPECT_EQ(ctx.access_level, c.level);
		if (!c.good) {
			for (int k = 0; k < CMD_MAX_ARGS; k++)
				EXPECT_EQ(ctx.args[k].type, 0u); // nothing copied for a refused call
		}
		estrDestroy(&output);
		eaDestroy(&values);
	}
	eaDestroy(&profileList);
	eaDestroy(&otherList);
}

namespace {

MultiVal gDirectArgs[3];
// The address of the text and not a copy of it, so that the case can check that the handler was
// given the caller's own buffer.
const char *gKeptText;

// Keeps its text, changes its arguments and reports a failure through the
// output and its result.
void failingHandler(Cmd *, CmdContext *context)
{
	// Saved before the lines below change the arguments, so the case can see what was passed in.
	memcpy(gDirectArgs, context->args, sizeof(gDirectArgs));
	gKeptText = context->args[2].str;
	context->args[0].intval = 99;
	context->args[2].str = "changed";
	// Sets the value alone. The type of the result is expected to be MULTI_INT all the same,
	// filled in by the runner from return_data.
	context->return_val.intval = -1;
	estrCopy2(context->output_msg, "failed: no such word");
}

int gBadArgsCalls;
MultiVal gBadArgsSeen[CMD_MAX_ARGS];

void badArgsHandler(Cmd *, CmdContext *context)
{
	gBadArgsCalls++;
	// Keeps the argument slots as this handler sees them, so the case can check that a refused
	// call passes none.
	memcpy(gBadArgsSeen, context->args, sizeof(gBadArgsSeen));
}

} // namespace

// The handler gets copies of the value records (changing them leaves the
// caller's alone) holding the caller's payloads, nothing the runner frees
// afterwards; its result and error text are what the caller sees.
TEST(CmdReadDirect, HandlerGetsCopiesAndItsResultStays)
{
	static Cmd keeps = makeCmd("directKeeps");
	setArg(keeps, 0, MULTI_INT);
	setArg(keeps, 1, MULTI_FLOAT);
	setArg(keeps, 2, MULTI_STRING);
	keeps.return_data.type = MULTI_INT;
	keeps.handler = failingHandler;
	// This command is in no list, so its record is completed by hand; with three slots filled it
	// needs this before the direct call.
	cmdFinishRecord(&keeps);
	char text[] = "word";
	MultiVal i = {}, d = {}, s = {};
	i.type = MULTI_INT;
	// The upper half is 1 and the lower half 2, so a copy of just 32 bits would arrive as 2.
	i.intval = INT64_C(0x100000002); // both halves of the payload
	d.type = MULTI_FLOAT;
	// Has no exact binary form, so a detour through a single-precision float would change it and
	// break the comparison.
	d.floatval = -0.1;
	s.type = MULTI_STRING;
	s.str = text;
	MultiVal **values = nullptr;
	eaPush(&values, &i);
	eaPush(&values, &d);
	eaPush(&values, &s);
	char *output = nullptr;
	CmdContext ctx = {};
	ctx.output_msg = &output;
	ctx.access_level = 10;
	// True although the handler reports a failure: the return value says that the command ran, and
	// the handler's -1 and its text are found in the context.
	EXPECT_TRUE(cmdCallWithMultiVals(&keeps, &ctx, values));
	EXPECT_EQ(gDirectArgs[0].intval, INT64_C(0x100000002));
	EXPECT_EQ(gDirectArgs[1].floatval, -0.1);
	EXPECT_EQ(gDirectArgs[2].type, (MultiValType)MULTI_STRING);
	EXPECT_EQ(gKeptText, text); // the caller's text, which the caller keeps
	EXPECT_EQ(i.intval, INT64_C(0x100000002));
	EXPECT_EQ(s.str, text);
	EXPECT_STREQ(text, "word");
	EXPECT_EQ(ctx.return_val.type, (MultiValType)MULTI_INT);
	EXPECT_EQ(ctx.return_val.intval, -1);
	EXPECT_STREQ(output, "failed: no such word");
	EXPECT_STREQ(ctx.args[2].str, "changed"); // left as the handler left it

	// Syntax only: accepted and copied, not called.
	CmdContext syn = {};
	syn.access_level = 10;
	// Cleared by hand, so that a handler run by the syntax-only call would show up as a new value
	// here.
	gDirectArgs[0].intval = 0;
	cmdExecuteWithMultiVals(&keeps, values, &syn, 1);
	EXPECT_EQ(syn.good_args, 1);
	EXPECT_EQ(syn.found_cmd, &keeps);
	EXPECT_EQ(syn.args[2].str, text);
	EXPECT_EQ(gDirectArgs[0].intval, 0);

	// A refused call runs the error handler (not when syntax only), with no
	// argument copied and no usage text.
	keeps.bad_args_handler = badArgsHandler;
	// The third slot wants a string. Changing the type word alone is enough to have the values
	// refused.
	s.type = MULTI_INT;
	estrCopy2(&output, "");
	CmdContext bad = {};
	bad.output_msg = &output;
	bad.access_level = 10;
	gBadArgsCalls = 0;
	EXPECT_FALSE(cmdCallWithMultiVals(&keeps, &bad, values));
	EXPECT_EQ(gBadArgsCalls, 1);
	for (const MultiVal &v : gBadArgsSeen)
		EXPECT_EQ(v.type, 0u);
	EXPECT_STREQ(output, "");
	cmdExecuteWithMultiVals(&keeps, values, &bad, 1);
	// Still 1: with syntax only, a refusal does not reach the error handler either.
	EXPECT_EQ(gBadArgsCalls, 1);
	keeps.bad_args_handler = nullptr;
	estrDestroy(&output);
	eaDestroy(&values);
}

// A reset zeroes every byte of the context but its output pointer, and
// empties the output.
TEST(CmdReadContext, ResetZeroesAllButTheOutput)
{
	char *output = nullptr;
	estrCopy2(&output, "old text");
	CmdContext ctx;
	// Fills the padding as well, so a byte the reset skips would show as 0xab. The output pointer
	// has to be set after this.
	memset(&ctx, 0xab, sizeof(ctx));
	ctx.output_msg = &output;
	cmdContextReset(&ctx);
	EXPECT_EQ(ctx.output_msg, &output);
	EXPECT_STREQ(output, "");
	// Taken out before the bytes are counted, as it is the one field the reset leaves alone.
	ctx.output_msg = nullptr;
	const unsigned char *bytes = (const unsigned char *)&ctx;
	size_t nonzero = 0;
	for (size_t k = 0; k < sizeof(ctx); k++)
		nonzero += bytes[k] != 0;
	EXPECT_EQ(nonzero, 0u);
	// A null context is accepted and does nothing that could fail.
	cmdContextReset(nullptr);
	estrDestroy(&output);
}

TEST(CmdParseText, SeparatorsLevelsAndOutput)
{
	static Cmd a = makeCmd("cmdReadTestA", 9), high = makeCmd("cmdReadTestHigh", 11);
	static int registered = 0;
	// The records go into the global list, so they are static and registered once even if the case
	// runs again in the same process.
	if (!registered++) {
		a.handler = high.handler = recordHandler;
		setArg(a, 0, MULTI_STRING);
		cmdListRegisterCmd(&gGlobalCmdList, &a);
		cmdListRegisterCmd(&gGlobalCmdList, &high);
	}
	char *output = nullptr;
	gCalls = 0;
	// The first "$$" separates two commands; the second stands inside quotes and stays part of the
	// argument. That makes two calls, the last with "y $$ z".
	EXPECT_TRUE(cmdParseDefault("cmdReadTestA x $$  cmdReadTestA \"y $$ z\"", &output, 0, -1, 0, nullptr));
	EXPECT_EQ(gCalls, 2);
	EXPECT_EQ(gSeen, "S[y $$ z]");
	EXPECT_EQ(gSeenContext.access_level, 10); // -1 is the default level
	EXPECT_FALSE(cmdParseDefault("cmdReadTestHigh", &output, 0, -1, 0, nullptr));
	EXPECT_STREQ(output, "Unknown command \"cmdReadTestHigh\".");
	EXPECT_TRUE(cmdParseDefault("cmdReadTestHigh", &output, 0, 11, 0, nullptr));
	// An unknown first command makes the whole result false, but the second one still runs.
	EXPECT_FALSE(cmdParseDefault("nope $$ cmdReadTestA q", &output, 0, -1, 0, nullptr));
	EXPECT_EQ(gSeen, "S[q]");
	EXPECT_TRUE(CmdParseFunc("cmdReadTestA w", nullptr, 0, -1, 0, nullptr));
	EXPECT_TRUE(cmdParseTrimmed(5, " \t cmdReadTestA t \r\n"));
	EXPECT_EQ(gSeenContext.eHowCalled, 5);
	// Nothing is left after trimming, and an empty text counts as a failure.
	EXPECT_FALSE(cmdParseTrimmed(5, " \r\n"));
	EXPECT_TRUE(cmdParsef(3, "cmdReadTestA %d", 42));
	EXPECT_EQ(gSeen, "S[42]");
	estrDestroy(&output);

	// Helpers over the same texts.
	EXPECT_TRUE(cmdIsCommandIn("x 1 $$ ++cmdReadTestA", "cmdreadtesta"));
	// The name is compared as a whole command word: a blank before it and a tab after it do no
	// harm, a further letter does, and what stands inside quotes is not searched.
	EXPECT_TRUE(cmdIsCommandIn("  cmdReadTestA\t1", "cmdReadTestA"));
	EXPECT_FALSE(cmdIsCommandIn("cmdReadTestAB", "cmdReadTestA"));
	EXPECT_FALSE(cmdIsCommandIn("\"x $$ cmdReadTestA\"", "cmdReadTestA"));
	// An array and not a literal, because cmdSplitNext takes a cursor into writable text.
	char text[] = "a 1 $$ \n b \"$$\" $$c";
	char *cursor = text;
	std::vector<std::string> parts;
	while (char *one = cmdSplitNext(&cursor))
		parts.push_back(one);
	// Blanks and line ends after a separator are dropped, while a blank in front of one stays with
	// its piece, as in "a 1 ".
	EXPECT_EQ(parts, (std::vector<std::string>{"a 1 ", "b \"$$\" ", "c"}));
	const char *ccursor = "p $$ q";
	char *estr = nullptr;
	const char *one = nullptr;
	parts.clear();
	// This variant walks over a constant text. The estring is reused from piece to piece, so each
	// piece is copied into the vector at once.
	while (cmdSplitNextToEString(&ccursor, &estr, &one))
		parts.push_back(one);
	EXPECT_EQ(parts, (std::vector<std::string>{"p ", "q"}));
	estrDestroy(&estr);
}

namespace {
Cmd makeTextCmd(const char *name, int access = 9)
{
	Cmd c = makeCmd(name, access);
	// A placeholder that must not appear in the refusal texts, which end after the list of
	// arguments.
	c.comment = "No comment provided";
	return c;
}
} // namespace

namespace {
int gAnswerCalls;
int gAnswerHowCalled;
int64_t gAnswerArg;
void answerHandler(Cmd *, CmdContext *context)
{
	gAnswerCalls++;
	gAnswerHowCalled = context->eHowCalled;
	gAnswerArg = context->args[0].intval;
	// cmdParseDefault may be called without an output, so the pointer can be null here.
	if (context->output_msg)
		estrConcatStatic(context->output_msg, "abc"); // appends: the caller clears
}

// Like Fixture, but its commands go into the global list that cmdParseDefault searches. They stay
// registered until the process ends, so the object has to last as long.
struct TextFixture {
	// The underscore does not count in a lookup: "answerText" finds this command too, and the
	// usage line is printed without it.
	Cmd answer = makeTextCmd("answer_Text");
	Cmd secret = makeTextCmd("secretAnswer", 11);
	Cmd varInt = makeTextCmd("execInt");
	Cmd varText = makeTextCmd("execText");
	Cmd varEStr = makeTextCmd("execEStr");
	Cmd needsArg = makeTextCmd("execNeedsArg");
	Cmd banned = makeTextCmd("execBanned");
	Cmd crashLevel = makeTextCmd("crashLevel", 10);
	int intValue = 5;
	char textValue[16] = "hi";
	char *estrValue = nullptr;
	TextFixture()
	{
		answer.handler = secret.handler = banned.handler = crashLevel.handler = answerHandler;
		Cmd *vars[] = {&varInt, &varText, &varEStr};
		int types[] = {MULTI_INT, MULTI_STRING, MULTI_STRING};
		void *ptrs[] = {&intValue, textValue, &estrValue};
		int sizes[] = {4, (int)sizeof(textValue), -1};
		// The three arrays run in parallel: name, type, address and size of one variable share an
		// index, and -1 again stands for an estring.
		for (int i = 0; i < 3; i++) {
			vars[i]->flags = CMDF_QUERYABLE;
			vars[i]->data[0].type = types[i];
			vars[i]->data[0].ptr = ptrs[i];
			vars[i]->data[0].data_size = sizes[i];
		}
		needsArg.data[0].type = MULTI_INT;
		needsArg.handler = answerHandler;
		for (Cmd *c : {&answer, &secret, &varInt, &varText, &varEStr, &needsArg, &banned, &crashLevel})
			cmdListRegisterCmd(&gGlobalCmdList, c);
		BanCommand("execBanned");
	}
};
TextFixture &textFixture()
{
	static TextFixture f;
	return f;
}
} // namespace

TEST(CmdParseText, TextsSeparatorsAndOutputs)
{
	// The variables' first values (other cases change them).
	TextFixture &f = textFixture();
	// VariablesTakeTheirValues works on the same variables, so they are set here and the case does
	// not depend on the order of the run.
	f.intValue = 5;
	memcpy(f.textValue, "hi", 3);
	// Leaves a null pointer behind, which the last row expects to see printed as NULL.
	estrDestroy(&f.estrValue);
	// The result is 1 if all commands of the text succeed, and calls counts the handlers that ran.
	// "nope $$ answerText" therefore gives 0 with one call, and the output is that of the last
	// command.
	struct Case {
		const char *text;
		uint32_t flags;
		int level;
		int result;
		int calls;
		const char *output;
	} cases[] = {
		{"answer_Text", 0, -1, 1, 1, "abc"},
		{"  answerText,\n", 0, -1, 1, 1, "abc"},            // comma and line end are separators
		{"answerText\r\n", 0, -1, 0, 0, "Unknown command \"answerText\r\"."}, // a CR is no separator
		{"\"answerText\"", 0, -1, 1, 1, "abc"},             // a quoted command word
		{"answerText$$ \t answerText", 0, -1, 1, 2, "abc"}, // output cleared before each
		{"nope $$ answerText", 0, -1, 0, 1, "abc"},         // one unknown: not all succeeded
		{"answerText $$ nope", 0, -1, 0, 1, "Unknown command \"nope\"."},
		{"\"answer$$Text\"", 0, -1, 0, 0, "Unknown command \"answer$$Text\"."},
		{"answer%Text", 0, -1, 0, 0, ""}, // refused without a word
		{"", 0, -1, 0, 0, ""},
		{"answerText 1", 0, -1, 0, 0, "\"answer_Text\" takes 0 argument(s).\nanswerText"},
		{"execNeedsArg", 0, -1, 0, 0, "\"execNeedsArg\" takes 1 argument(s).\nexecNeedsArg <int>"},
		{"&execNeedsArg 7 8", 0, -1, 0, 0, "\"execNeedsArg\" takes 1 argument(s).\nexecNeedsArg <int>"},
		{"|execNeedsArg = 7", 0, -1, 1, 1, "abc"},
		{"secretAnswer", 0, -1, 0, 0, "Unknown command \"secretAnswer\"."},
		{"secretAnswer", 0, 10, 0, 0, "Unknown command \"secretAnswer\"."},
		{"secretAnswer", 0, 11, 1, 1, "abc"},
		{"crashLevel", 0, -1, 1, 1, "abc"}, // the default level is 10
		{"crashLevel", 0, 9, 0, 0, "Unknown command \"crashLevel\"."},
		{"execBanned", 0, -1, 0, 0, "Banned command execBanned"},
		{"execInt", 0, -1, 0, 0, "execInt  5"},
		{"execInt", CMD_CONTEXT_FLAG_VALUE_ONLY, -1, 1, 0, "  5"},
		{"execText", 0, -1, 0, 0, "execText  \"hi\""},
		{"execEStr", 0, -1, 0, 0, "execEStr  NULL"},
	};
	char *output = nullptr;
	for (const Case &c : cases) {
		gAnswerCalls = 0;
		// Here the leftover text is gone even for the empty text and for the one with a percent
		// sign, where cmdRead by itself leaves it.
		estrCopy2(&output, "stale");
		EXPECT_EQ(cmdParseDefault(c.text, &output, c.flags, c.level, CMD_CONTEXT_HOWCALLED_DDCONSOLE, nullptr), c.result)
			<< c.text;
		EXPECT_EQ(gAnswerCalls, c.calls) << c.text;
		EXPECT_STREQ(output ? output : "", c.output) << c.text;
	}
	EXPECT_EQ(gAnswerHowCalled, CMD_CONTEXT_HOWCALLED_DDCONSOLE);
	EXPECT_TRUE(cmdParseDefault("execNeedsArg 7", &output, 0, -1, 0, nullptr));
	EXPECT_EQ(gAnswerArg, 7);
	// From the command line a missing single word is 1.
	EXPECT_TRUE(cmdParseDefault("execNeedsArg", &output, 0, -1, CMD_CONTEXT_HOWCALLED_COMMANDLINE, nullptr));
	// The handler reads its first slot, so this is the supplied "1" after its conversion to an
	// integer.
	EXPECT_EQ(gAnswerArg, 1);
	// Without an output the commands still run.
	gAnswerCalls = 0;
	EXPECT_TRUE(cmdParseDefault("answerText$$answerText", nullptr, 0, -1, 0, nullptr));
	EXPECT_EQ(gAnswerCalls, 2);
	EXPECT_FALSE(cmdParseDefault(nullptr, &output, 0, -1, 0, nullptr));
	estrDestroy(&output);
}

TEST(CmdParseText, VariablesTakeTheirValues)
{
	TextFixture &f = textFixture();
	// The rows build on each other: "+" leaves 1, "++" turns it to 0 and then to 1, and the
	// refused last row leaves that 1 untouched.
	struct Case {
		const char *text;
		int64_t intValue; // execInt afterwards
		int result;
	} ints[] = {
		{"execInt 7", 7, 1}, {"execInt = 0x1F", 31, 1}, {"execInt 0x1g", 0, 1}, // any other character: 0
		{"execInt !0", -1, 1}, {"execInt -12abc", -12, 1},                      // stops at the first non-digit
		{"-execInt", 0, 1}, {"+execInt", 1, 1}, {"++execInt", 0, 1}, // increment mode without a maximum: 1 -> 0
		{"++execInt", 1, 1}, {"execInt 1 2", 1, 0},                  // too many words: unchanged
	};
	char *output = nullptr;
	for (const Case &c : ints) {
		EXPECT_EQ(cmdParseDefault(c.text, &output, 0, -1, 0, nullptr), c.result) << c.text;
		EXPECT_EQ(f.intValue, c.intValue) << c.text;
	}
	f.varInt.data[0].max_or_define = 3; // increment mode wraps past the maximum
	// Started at 2 to reach the wrap in two steps: 3, then 0, 1 and 2.
	f.intValue = 2;
	int seen[4];
	for (int &v : seen) {
		cmdParseDefault("++execInt", nullptr, 0, -1, 0, nullptr);
		v = f.intValue;
	}
	EXPECT_EQ(std::vector<int>(seen, seen + 4), std::vector<int>({3, 0, 1, 2}));
	f.varInt.data[0].max_or_define = 0;

	EXPECT_TRUE(cmdParseDefault("execText \"hello there\"", &output, 0, -1, 0, nullptr));
	EXPECT_STREQ(f.textValue, "hello there");
	EXPECT_TRUE(cmdParseDefault("execText abcdefghijklmnopqrstuvwxyz", &output, 0, -1, 0, nullptr));
	// Fifteen of the 26 letters and the NUL fill the 16 bytes.
	EXPECT_STREQ(f.textValue, "abcdefghijklmno"); // cut to the buffer
	EXPECT_FALSE(cmdParseDefault("execText two words", &output, 0, -1, 0, nullptr));
	EXPECT_STREQ(f.textValue, "abcdefghijklmno");
	EXPECT_TRUE(cmdParseDefault("execEStr x$$execText y", &output, 0, -1, 0, nullptr));
	EXPECT_STREQ(f.estrValue, "x");
	EXPECT_STREQ(f.textValue, "y");
	EXPECT_TRUE(cmdParseDefault("execEStr", &output, CMD_CONTEXT_FLAG_VALUE_ONLY, -1, 0, nullptr));
	EXPECT_STREQ(output, "  \"x\"");

	// A sentence takes the rest of the line; surrounding quotes go.
	char sentence[64] = "";
	float number = 0;
	Cmd sentenceCmd = makeTextCmd("execSentence"), floatCmd = makeTextCmd("execFloat");
	sentenceCmd.flags = floatCmd.flags = CMDF_QUERYABLE;
	sentenceCmd.data[0] = {nullptr, MULTI_STRING, sentence, (int)sizeof(sentence), CMDAF_SENTENCE, 0, 0, nullptr};
	floatCmd.data[0] = {nullptr, MULTI_FLOAT, &number, 4, 0, 0, 0, nullptr};
	// The list keeps addresses, so static copies are registered and not the two local commands.
	static Cmd cmds[2];
	cmds[0] = sentenceCmd;
	cmds[1] = floatCmd;
	cmdListRegisterCmd(&gGlobalCmdList, &cmds[0]);
	cmdListRegisterCmd(&gGlobalCmdList, &cmds[1]);
	EXPECT_TRUE(cmdParseDefault("execSentence   a, b  c  ", &output, 0, -1, 0, nullptr));
	EXPECT_STREQ(sentence, "a, b  c");
	// The sentence ends with its line, which leaves "next line" as surplus words. The command is
	// refused and the buffer keeps its text.
	EXPECT_FALSE(cmdParseDefault("execSentence d\nnext line", &output, 0, -1, 0, nullptr)); // words past the line
	EXPECT_STREQ(sentence, "a, b  c");
	EXPECT_TRUE(cmdParseDefault("execSentence \"quoted words\"  ", &output, 0, -1, 0, nullptr));
	EXPECT_STREQ(sentence, "quoted words");
	EXPECT_TRUE(cmdParseDefault("execFloat !2.5", &output, 0, -1, 0, nullptr));
	EXPECT_FLOAT_EQ(number, 2.5f);
	// An integer slot that takes enum names reads a name or a number.
	f.varInt.data[0].flags = CMDAF_ENUM_NAMES;
	// The field held a maximum before. With the enum flag set it must hold the name table, so flag
	// and field are changed together and cleared together below.
	f.varInt.data[0].max_or_define = (intptr_t)AccessLevelEnum;
	EXPECT_TRUE(cmdParseDefault("execInt ACCESS_GM_FULL", &output, 0, -1, 0, nullptr));
	EXPECT_EQ(f.intValue, 7);
	EXPECT_TRUE(cmdParseDefault("execInt 9", &output, 0, -1, 0, nullptr));
	EXPECT_EQ(f.intValue, 9);
	f.varInt.data[0].flags = 0;
	f.varInt.data[0].max_or_define = 0;
	cmds[0].data[0].ptr = nullptr; // the locals go out of scope
	cmds[1].data[0].ptr = nullptr;
	estrDestroy(&output);
}

TEST(CmdParseText, SmallTexts)
{
	Fixture &f = fx();
	CmdContext ctx = {};
	char *estr = nullptr;
	// The description is the text in front of the bracket, with its blank, as "Bob " shows.
	// Without caller information, or with one that begins with "(unauth)", it is "unauth".
	struct Case {
		const char *info;
		const char *text;
	} callers[] = {
		{nullptr, "unauth"}, {"(unauth) bob", "unauth"}, {"Bob (account 5)", "Bob "}, {"Plain", "Plain"},
	};
	for (const Case &c : callers) {
		ctx.caller_info = c.info;
		cmdGetCallerDescription(&ctx, &estr);
		EXPECT_STREQ(estr, c.text);
	}
	char buf[256];
	// Names are given to the first and third slot only, to show that an unnamed one prints as
	// "<float:>" with nothing after the colon.
	f.three.data[0].name = "count";
	f.three.data[2].name = "label";
	f.three.comment = "Does three things";
	cmdGetUsage(&f.three, buf, sizeof(buf));
	EXPECT_STREQ(buf, "Usage: three <int:count> <float:> <string:label>\nDoes three things");
	// Other cases compare the usage of this shared command without names or comment, so both go
	// again.
	f.three.data[0].name = f.three.data[2].name = nullptr;
	f.three.comment = nullptr;
	ctx.eHowCalled = CMD_CONTEXT_HOWCALLED_JSONRPC;
	EXPECT_STREQ(cmdGetHowCalledName(&ctx), "JSONRPC");
	// 36 is the last value that has a name; 37 further down gives an empty text.
	ctx.eHowCalled = 36;
	EXPECT_STREQ(cmdGetHowCalledName(&ctx), "LAST_AUTOSETTING");
	// Registered by that name (start-up step 2 in a program), with the names
	// the context reports.
	Enum_enumCmdContextHowCalled_AutoGen();
	StaticDefine *howCalled = FindNamedStaticDefine("enumCmdContextHowCalled");
	ASSERT_EQ(howCalled, enumCmdContextHowCalledEnum);
	EXPECT_EQ(StaticDefineIntLookupInt(howCalled, "VELDANERPC", -1), 28);
	// The registered table and cmdGetHowCalledName hold the names separately. This walks through
	// the values from 0 to the last one, so a name added to just one of them is found.
	for (int v = 0; v <= CMD_CONTEXT_HOWCALLED_LAST_AUTOSETTING; v++) {
		ctx.eHowCalled = v;
		EXPECT_STREQ(StaticDefineIntRevLookup(howCalled, v), cmdGetHowCalledName(&ctx)) << v;
	}
	ctx.eHowCalled = 37;
	EXPECT_STREQ(cmdGetHowCalledName(&ctx), "");
	// Reset keeps the output only, emptied.
	estrCopy2(&estr, "keep");
	ctx.output_msg = &estr;
	ctx.access_level = 7;
	cmdContextReset(&ctx);
	EXPECT_EQ(ctx.output_msg, &estr);
	EXPECT_STREQ(estr, "");
	EXPECT_EQ(ctx.access_level, 0);
	estrDestroy(&estr);
	// The last access-level command.
	run("levelNine", 9);
	int level = 0;
	// Hands out the name and the level of the remembered command; the query after it finds nothing
	// any more.
	EXPECT_STREQ(cmdGetLastCommand(1, &level), "levelNine");
	EXPECT_EQ(level, 9);
	EXPECT_EQ(cmdGetLastCommand(0, &level), nullptr);
	run("noArgs"); // level 0 is not remembered
	EXPECT_EQ(cmdGetLastCommand(0, &level), nullptr);
}

// Scratch blocks are 16-byte aligned, and so is what they hand out behind
// their 12-byte header (a 1000-byte request gave a block at 8 mod 16). Each
// payload is filled whole.
TEST(CmdScratch, PayloadsAre16ByteAligned)
{
	HkAssertRecorder rec;
	// With a 12-byte header the sizes sit on class borders: 4 fills a 16-byte block and 5 needs
	// 32, 4084 fills 4096 and 4085 does not. The last but one just fits the largest class of 32
	// MB, and the last is one byte too big.
	const size_t sizes[] = { 0, 1, 4, 5, 20, 52, 1000, 4084, 4085, 65536, (32u << 20) - 12, (32u << 20) - 11 };
	for (int round = 0; round < 2; round++) { // new blocks, then blocks from the free lists
		void *p[sizeof(sizes) / sizeof(sizes[0])];
		for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
			p[i] = cmdScratchAlloc(sizes[i]);
			ASSERT_NE(p[i], nullptr) << sizes[i];
			EXPECT_EQ((uintptr_t)p[i] % 16, 0u) << sizes[i] << " round " << round;
			memset(p[i], 0xA5, sizes[i]);
		}
		for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
			// cmdScratchFree sets the pointer to null, so the address is kept to look at the
			// payload afterwards.
			unsigned char *keep = (unsigned char *)p[i];
			cmdScratchFree(&p[i]);
			// Sizes below 4 have fewer than four bytes to compare, and a block above the largest
			// class is given back, so its memory must not be read any more.
			if (sizes[i] >= 4 && sizes[i] + 12 <= (32u << 20)) { // a freed class block keeps its payload
				EXPECT_EQ(keep[0] & keep[1] & keep[2] & keep[3], 0xA5) << sizes[i];
			}
		}
	}
	EXPECT_EQ(rec.count(), 0); // no header was overwritten by a full payload
}

TEST(CmdScratch, ClassesReuseAndChecks)
{
	void *a = cmdScratchAlloc(1);
	// With their headers 1 and 4 bytes both land in the 16-byte class, so two blocks in use must
	// differ.
	void *b = cmdScratchAlloc(4);
	EXPECT_NE(a, b);
	void *keep = a;
	cmdScratchFree(&a);
	EXPECT_EQ(a, nullptr);
	// 3 + 12 = 15 bytes is the same class again, and its most recently freed block is handed out
	// first.
	void *c = cmdScratchAlloc(3); // the freed block of its class comes back
	EXPECT_EQ(c, keep);
	cmdScratchFree(&c);
	cmdScratchFree(&b);
	{
		HkAssertRecorder rec;
		// A header made by hand: the second int is the magic number, the third the list index, and
		// the payload starts right after them. Here the magic number is wrong.
		int header[4] = {0, 0x1234, 3, 0};
		void *bad = &header[3];
		cmdScratchFree(&bad);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "pInternalHeader->iMagicNumber == 0xfdcb");
		rec.clear();
		// Now the magic number is right but the index is 23, outside 0 to 21, so the second check
		// has to catch it.
		int header2[4] = {0, 0xfdcb, 23, 0};
		bad = &header2[3];
		cmdScratchFree(&bad);
		ASSERT_EQ(rec.count(), 1);
		EXPECT_STREQ(rec.last().expr, "pInternalHeader->iListIndex >= 0 && pInternalHeader->iListIndex < (25 - 4 + 1)");
	}
	// Blocks above the largest class go back to the tracked allocator.
	int before[22];
	// One count for each of the 22 classes, from 16 bytes up to 32 MB, to show that the large
	// block below joins none of them.
	for (int k = 0; k < 22; k++)
		before[k] = cmdScratchBlockCount(k);
	{
		HkAssertRecorder rec;
		void *big = cmdScratchAlloc(40u << 20);
		ASSERT_NE(big, nullptr);
		// The tracked block begins 16 bytes before the payload, so a request of 40 MB takes 16
		// bytes more.
		EXPECT_EQ(memTrackBlockSize((char *)big - 16), (40u << 20) + 16);
		cmdScratchFree(&big);
		EXPECT_EQ(rec.count(), 0);
	}
	for (int k = 0; k < 22; k++)
		EXPECT_EQ(cmdScratchBlockCount(k), before[k]);
	char *report = nullptr;
	CmdParseAllocReportToEString(&report);
	EXPECT_NE(strstr(report, "Have "), nullptr);
	EXPECT_NE(strstr(report, "Total allocated: "), nullptr);
	estrDestroy(&report);
}

TEST(CmdScratch, FortyMegabyteTextParses)
{
	Fixture &f = fx();
	std::string text = "setEStr ";
	// A single word of 40 MB is larger than the largest class of 32 MB, so parsing it needs blocks
	// from the tracked allocator.
	text.append(40u << 20, 'q');
	HkAssertRecorder rec;
	int before[22];
	for (int k = 0; k < 22; k++)
		before[k] = cmdScratchBlockCount(k);
	EXPECT_EQ(run(text.c_str()).result, 1);
	EXPECT_EQ(strlen(f.estrValue), 40u << 20);
	EXPECT_EQ(rec.count(), 0);
	for (int k = 0; k < 22; k++)
		EXPECT_EQ(cmdScratchBlockCount(k), before[k]);
	// Lets go of the long text's content, as the variable belongs to the shared fixture.
	estrCopy2(&f.estrValue, "");
}

namespace {
// Adds up the running totals of all thread slots, skipping empty ones. A free does not lower the
// sum, so a block that was allocated and released again still shows.
long trackedBlocksEver()
{
	long n = 0;
	for (int i = 0; i < MEMTRACK_THREAD_SLOTS; i++)
		if (memtrack_thread_records[i])
			n += memtrack_thread_records[i]->totals.total;
	return n;
}
} // namespace

TEST(CmdScratch, SteadyStateParsesAllocateNothing)
{
	fx();
	char *output = nullptr;
	// Reserved in advance, so that growing the output does not count as an allocation of the
	// parser.
	estrReserveCapacity(&output, 1024);
	CmdContext ctx = {};
	ctx.output_msg = &output;
	ctx.access_level = 10;
	// Warms up first: the blocks the two commands need are allocated here and come from the free
	// lists later.
	for (int i = 0; i < 100; i++) {
		cmdRead(&fx().list, "setInt 3", &ctx);
		cmdRead(&fx().list, "three 1 2.5 abc", &ctx);
	}
	long before = trackedBlocksEver();
	void *probe = hkMalloc(8); // the statistics see a tracked allocation
	hkFree(probe);
	EXPECT_EQ(trackedBlocksEver(), before + 1);
	// Read again, since the probe itself has raised the sum by one.
	before = trackedBlocksEver();
	// Two commands in each round make 100000 parses, so even one allocation in a rare round would
	// show in the comparison below.
	for (int i = 0; i < 50000; i++) {
		cmdRead(&fx().list, "setInt 3", &ctx);
		cmdRead(&fx().list, "three 1 2.5 abc", &ctx);
	}
	EXPECT_EQ(trackedBlocksEver(), before);
	estrDestroy(&output);
}

namespace {
std::string gLogLine;
// Stands in for the log output and keeps the last line in gLogLine, where an empty string means
// that nothing was logged.
int captureLog(int, const char *line)
{
	gLogLine = line;
	return 1;
}
} // namespace

TEST(CmdReadLog, AccessLevelCommandLineHidesSecrets)
{
	fx();
	tmRegisterMainThread();
	logStartBackgroundWriter();
	// The output function is global to the process, so the previous one is kept and set again at
	// the end of the case.
	LogOutputFunc prev = logSetOutputFunc(captureLog);
	gLogLine.clear();
	// The second argument's slot has the secret flag. Its text must be replaced in the log line,
	// while the first argument and the double blank are shown as typed.
	EXPECT_EQ(run("login  bob \"hunter 2\"", 10, CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL).result, 1);
	EXPECT_NE(gLogLine.find("AccessLevelCommand(Access Level 4 command run (DDCONSOLE). Cmd string: \"login  bob "
							"\"<removed>\"\" Result String: \"\")"),
		std::string::npos)
		<< gLogLine;
	EXPECT_EQ(gLogLine.find("hunter"), std::string::npos);
	// The handler sees 2 in this field for a call that will be logged; for one below the logging
	// level it stays 0.
	EXPECT_EQ(gSeenContext.slowReturnInfo.bDoingSlowReturn, 2);
	// Level 0 commands and calls without the condition are not logged.
	gLogLine.clear();
	run("noArgs", 10, CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL);
	run("login a b");
	EXPECT_EQ(gLogLine, "");
	logSetOutputFunc(prev);
}

namespace {
std::vector<std::string> gHandedOver;
void recordAutoSetting(Cmd *cmd, enumCmdContextHowCalled howCalled, const char *text)
{
	gHandedOver.push_back(std::string("auto ") + cmd->name + " " + std::to_string((int)howCalled) + " [" + text + "]");
}
void recordControllerSetting(const char *name, enumCmdContextHowCalled howCalled)
{
	gHandedOver.push_back(std::string("controller ") + name + " " + std::to_string((int)howCalled));
}
int minLevelFive(void)
{
	// Above the 4 of "login" and below the 9 of "levelNine", so one of the two is logged and the
	// other is not.
	return 5;
}
void objectForLog(CmdContext *context, GlobalType *objType, ContainerID *objID, const char **objName,
	const char **ownerName, const char **extra)
{
	(void)context;
	*objType = (GlobalType)0;
	*objID = 77;
	*objName = "Tester";
	*ownerName = "Owner";
	*extra = "extraInfo";
}
} // namespace

TEST(CmdReadOverridables, AutoSettingsAreHandedOverUnlessFromTheirSources)
{
	static Cmd autoSet = makeCmd("autoSet"), ctrlSet = makeCmd("ctrlSet"), ctrlVar = makeCmd("ctrlVar");
	static CmdList list = {};
	static int ctrlValue = 0;
	// The table is null until the first command is registered, so it also tells whether this
	// set-up has run before.
	if (!list.sCmdsByName) {
		autoSet.flags = CMDF_AUTO_SETTING;
		ctrlSet.flags = CMDF_CONTROLLER_AUTO_SETTING;
		for (Cmd *c : {&autoSet, &ctrlSet}) {
			setArg(*c, 0, MULTI_INT);
			c->handler = recordHandler;
			cmdListRegisterCmd(&list, c);
		}
		ctrlVar.flags = CMDF_QUERYABLE | CMDF_CONTROLLER_AUTO_SETTING; // a variable: no handler
		setArg(ctrlVar, 0, MULTI_INT, 0, &ctrlValue, 4);
		cmdListRegisterCmd(&list, &ctrlVar);
	}
	// The replacement lasts as long as the object. The other cases find the default functions
	// again once it has gone out of scope.
	HkLateLinkOverride a("AutoSetting_CmdWasCalled", AutoSetting_CmdWasCalled, recordAutoSetting);
	HkLateLinkOverride c("ControllerAutoSetting_CmdWasCalled", ControllerAutoSetting_CmdWasCalled,
		recordControllerSetting);
	// An auto setting is passed on instead of being run, so result and calls are 0. A controller
	// setting runs and is reported as well. The origins FIRST_AUTOSETTING and LAST_AUTOSETTING
	// only bound the range and do not count as sources themselves.
	struct Case {
		const char *text;
		int howCalled;
		int result;
		int calls;
		const char *handed; // "" for none
	} cases[] = {
		{"autoSet 3", CMD_CONTEXT_HOWCALLED_DDCONSOLE, 0, 0, "auto autoSet 20 [autoSet 3]"},
		{"autoSet 3", CMD_CONTEXT_HOWCALLED_COMMANDLINE, 0, 0, "auto autoSet 1 [autoSet 3]"},
		{"autoSet 3", CMD_CONTEXT_HOWCALLED_CONTROLLER_AUTO_SETTING_FILE, 1, 1, ""},
		{"autoSet 3", CMD_CONTEXT_HOWCALLED_EMERGENCY_AUTO_SETTING_OVERRIDE, 1, 1, ""},
		{"autoSet 3", CMD_CONTEXT_HOWCALLED_LAST_AUTOSETTING, 0, 0, "auto autoSet 36 [autoSet 3]"},
		{"ctrlSet 4", CMD_CONTEXT_HOWCALLED_DDCONSOLE, 1, 1, "controller ctrlSet 20"},
		{"ctrlSet 4", CMD_CONTEXT_HOWCALLED_CONTROLLER_SETS_AUTO_SETTING, 1, 1, ""},
		{"ctrlSet 4", CMD_CONTEXT_HOWCALLED_FIRST_AUTOSETTING, 1, 1, "controller ctrlSet 30"},
		{"ctrlSet", CMD_CONTEXT_HOWCALLED_DDCONSOLE, 0, 0, ""}, // refused arguments: nothing ran
		{"ctrlVar 6", CMD_CONTEXT_HOWCALLED_DDCONSOLE, 1, 0, "controller ctrlVar 20"},
		{"ctrlVar 6", CMD_CONTEXT_HOWCALLED_CONTROLLER_AUTO_SETTING_SERVERMON, 1, 0, ""},
		{"ctrlVar", CMD_CONTEXT_HOWCALLED_DDCONSOLE, 0, 0, ""}, // a query sets nothing
	};
	for (const Case &k : cases) {
		gHandedOver.clear();
		gCalls = 0;
		CmdContext ctx = {};
		// No output is set, so the refusing rows also try the runner without one.
		ctx.access_level = 10;
		ctx.eHowCalled = k.howCalled;
		EXPECT_EQ(cmdRead(&list, k.text, &ctx), k.result) << k.text << " " << k.howCalled;
		EXPECT_EQ(gCalls, k.calls) << k.text << " " << k.howCalled;
		std::string handed;
		// Joined without a separator: a second hand-over in the same row would lengthen the string
		// and fail the comparison.
		for (const std::string &h : gHandedOver)
			handed += h;
		EXPECT_EQ(handed, k.handed) << k.text << " " << k.howCalled;
	}
	EXPECT_EQ(ctrlValue, 6);
}

TEST(CmdReadOverridables, LoggingLevelAndObjectOfTheLogLine)
{
	fx();
	tmRegisterMainThread();
	logStartBackgroundWriter();
	LogOutputFunc prev = logSetOutputFunc(captureLog);
	// Default: the caller information names the object, "unauth" when absent.
	gLogLine.clear();
	run("login a b", 10, CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL);
	EXPECT_NE(gLogLine.find(" unauth]: AccessLevelCommand("), std::string::npos) << gLogLine;
	{
		char *output = nullptr;
		CmdContext ctx = {};
		ctx.output_msg = &output;
		ctx.access_level = 10;
		ctx.flags = CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL;
		// The log line shows the caller information in full, bracket included, not cut short as
		// cmdGetCallerDescription does.
		ctx.caller_info = "Player7(127.0.0.1)";
		gLogLine.clear();
		EXPECT_TRUE(cmdRead(&fx().list, "login a b", &ctx));
		EXPECT_NE(gLogLine.find(" Player7(127.0.0.1)]: AccessLevelCommand("), std::string::npos) << gLogLine;
		estrDestroy(&output);
	}
	{
		HkLateLinkOverride o("GetObjInfoForCmdParseLogging", GetObjInfoForCmdParseLogging, objectForLog);
		gLogLine.clear();
		// The replaced function supplies the names, and the line is expected to join them as id,
		// object name, "@" and owner, with the extra text in brackets of its own.
		run("login a b", 10, CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL);
		EXPECT_NE(gLogLine.find("[77 Tester@Owner][extraInfo]: AccessLevelCommand("), std::string::npos) << gLogLine;
	}
	{
		// Commands at or below the minimum are neither marked nor logged.
		HkLateLinkOverride o("cmdGetMinAccessLevelWhichForcesLogging", cmdGetMinAccessLevelWhichForcesLogging,
			minLevelFive);
		gLogLine.clear();
		CmdRun r = run("login a b", 10, CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL);
		EXPECT_EQ(r.result, 1);
		EXPECT_EQ(gSeenContext.slowReturnInfo.bDoingSlowReturn, 0);
		EXPECT_EQ(gLogLine, "");
		gLogLine.clear();
		// Level 9 is above the minimum of 5, so this command is marked and logged under the very
		// override that kept "login" out.
		run("levelNine", 10, CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL);
		EXPECT_EQ(gSeenContext.slowReturnInfo.bDoingSlowReturn, 2);
		EXPECT_NE(gLogLine.find("Access Level 9 command run (DDCONSOLE). Cmd string: \"levelNine\""), std::string::npos)
			<< gLogLine;
	}
	logSetOutputFunc(prev);
}

namespace {
// A small struct for commands that take one. In parse_CmdLeaf below, Value is row 2 and Name row
// 3, after the info row and the opening brace; other cases use that index.
struct CmdLeaf {
	int value;
	char *name;
};
// clang-format off
ParseTable parse_CmdLeaf[] = {
	{ "CmdLeaf", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(CmdLeaf), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Value", TOK_INT_X, offsetof(CmdLeaf, value), 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(CmdLeaf, name), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on
void registerLeafTable()
{
	// Three cases share the table and may run in any order, so the first to come registers it.
	static int done;
	if (!done++) {
		giCurAutoRunStep = 7;
		ParserSetTableInfoEx(parse_CmdLeaf, sizeof(CmdLeaf), "CmdLeaf", NULL, __FILE__, 0);
	}
}

std::string gLeafSeen;
void leafHandler(Cmd *, CmdContext *context)
{
	// The struct read from a text is freed after the call, so what it holds is written into
	// gLeafSeen here.
	const CmdLeaf *leaf = (const CmdLeaf *)context->args[0].ptr;
	char buf[128];
	if (leaf)
		quick_sprintf(buf, sizeof(buf), "%d/%s/%I64d", leaf->value, leaf->name ? leaf->name : "-", context->args[1].intval);
	else
		quick_sprintf(buf, sizeof(buf), "null/%I64d", context->args[1].intval);
	gLeafSeen = buf;
}
} // namespace

TEST(CmdReadSyntax, StructTextIsReadBetweenMarkers)
{
	static Cmd leafCmd = makeCmd("leafCmd");
	static CmdList list = {};
	// The list is static and stays filled, so commands are registered only while it has no table
	// yet.
	if (!list.sCmdsByName) {
		registerLeafTable();
		setArg(leafCmd, 0, MULTI_NP_POINTER, CMDAF_FUNCTION_ARG | CMDAF_TEXTPARSER, parse_CmdLeaf);
		setArg(leafCmd, 1, MULTI_INT);
		leafCmd.handler = leafHandler;
		cmdListRegisterCmd(&list, &leafCmd);
	}
	HkAssertRecorder rec;
	struct Case {
		const char *text;
		const char *seen; // null: refused
		const char *output;
	} cases[] = {
		{"leafCmd <&Value 3\\nName \"a b\"\\n&> 5", "3/a b/5", ""},
		{"leafCmd <&Name \"x\\&\\>y\"\\n&>,7", "0/x&>y/7", ""}, // an escaped end marker inside; "," after "&>"
		{"leafCmd\t<& __NULL__ &> 2", "null/2", ""},
		{"leafCmd <&Value 3\\n&>", nullptr, "\"leafCmd\" takes 2 argument(s).\nleafCmd <tpblock> <int>"},
		// the reader's own report, under the read's name
		{"leafCmd <&Junk 1\\n&> 4", nullptr,
			"Parser error in Parsing CmdLeaf while cmdparsing cmd leafCmd, line 1: Unrecognized token Junk"},
		{"leafCmd <&Value 1\\nName \"n\"\\nOther 2\\n&> 4", nullptr,
			"Parser error in Parsing CmdLeaf while cmdparsing cmd leafCmd, line 3: Unrecognized token Other"},
	};
	for (const Case &c : cases) {
		char *output = nullptr;
		CmdContext ctx = {};
		ctx.output_msg = &output;
		ctx.access_level = 10;
		gLeafSeen = "-";
		EXPECT_EQ(cmdRead(&list, c.text, &ctx), c.seen != nullptr) << c.text;
		EXPECT_EQ(gLeafSeen, c.seen ? c.seen : "-") << c.text;
		EXPECT_EQ(std::string(output ? output : ""), c.output) << c.text;
		EXPECT_EQ(ctx.args[0].ptr, nullptr) << c.text; // freed after the call
		estrDestroy(&output);
	}
	// The same failure again is not reported twice by the error layer: the
	// output still names the read.
	char *output = nullptr;
	CmdContext ctx = {};
	ctx.output_msg = &output;
	ctx.access_level = 10;
	// The very text of an earlier row, in a fresh context with an empty output.
	EXPECT_FALSE(cmdRead(&list, "leafCmd <&Junk 1\\n&> 4", &ctx));
	EXPECT_NE(std::string(output ? output : "").find("Parsing CmdLeaf while cmdparsing cmd leafCmd"), std::string::npos);
	estrDestroy(&output);
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
	// The callback that had the reports before still gets them.
	EXPECT_EQ(rec.contains("Unrecognized token Junk", HK_RAISED_ERROR), 2);
}

TEST(CmdReadSyntax, StructArgumentsInNfc)
{
	static Cmd leafCmd = makeCmd("leafNfc"), leafAlways = makeCmd("leafAlwaysNfc");
	static CmdList list = {};
	if (!list.sCmdsByName) {
		registerLeafTable();
		// With this flag on the command itself the texts are composed whatever the context says;
		// leafCmd depends on the context's flag.
		leafAlways.flags = CMDF_NORMALIZE_UNICODE;
		for (Cmd *c : {&leafCmd, &leafAlways}) {
			setArg(*c, 0, MULTI_NP_POINTER, CMDAF_FUNCTION_ARG | CMDAF_TEXTPARSER, parse_CmdLeaf);
			setArg(*c, 1, MULTI_INT);
			c->handler = leafHandler;
			cmdListRegisterCmd(&list, c);
		}
	}
	// Returns what the handler saw. The "-" set beforehand would come back if the handler had not
	// run.
	auto read = [](const char *text, uint32_t flags, CmdParseStructListEntry **structs = nullptr) {
		CmdContext ctx = {};
		ctx.access_level = 10;
		ctx.flags = flags;
		ctx.structs = (void **)structs;
		gLeafSeen = "-";
		EXPECT_TRUE(cmdRead(&list, text, &ctx)) << text;
		return gLeafSeen;
	};
	// Text between the markers.
	EXPECT_EQ(read("leafNfc <&Name \"e\xcc\x81\"\\n&> 1", 0), "0/e\xcc\x81/1");
	// The accent follows the e as a separate mark, bytes 65 cc 81; composed they are the single
	// letter c3 a9. The same text without the flag, just above, stays as it was.
	EXPECT_EQ(read("leafNfc <&Name \"e\xcc\x81\"\\n&> 1", CMD_CONTEXT_FLAG_NORMALIZE_UNICODE), "0/\xc3\xa9/1");
	EXPECT_EQ(read("leafAlwaysNfc <&Name \"A\xcc\x8a\"\\n&> 2", 0), "0/\xc3\x85/2");

	// Prepared structs: the list's structs themselves are normalised.
	CmdParseStructListEntry **structs = nullptr;
	// On the heap, since this list is ended with cmdDestroyStructList and not, like the stack
	// entries of the other case, with eaDestroy alone.
	CmdParseStructListEntry *entry = (CmdParseStructListEntry *)hkCalloc(1, sizeof(CmdParseStructListEntry));
	entry->tpi = parse_CmdLeaf;
	entry->pStruct = StructCreate(parse_CmdLeaf);
	int err = 1;
	// Row 3 of the table is Name, so this gives the struct its text in the decomposed form.
	TokenStoreSetString(parse_CmdLeaf, 3, entry->pStruct, 0, "e\xcc\x81", NULL, NULL, &err, NULL);
	eaPush(&structs, entry);
	EXPECT_EQ(read("leafNfc STRUCT(0) 3", 0, structs), "0/e\xcc\x81/3");
	EXPECT_EQ(read("leafNfc STRUCT(0) 3", CMD_CONTEXT_FLAG_NORMALIZE_UNICODE, structs), "0/\xc3\xa9/3");
	// The change is in the caller's struct and not in a copy, so the first form is lost once a
	// call with the flag has run.
	EXPECT_STREQ(((CmdLeaf *)entry->pStruct)->name, "\xc3\xa9");
	TokenStoreSetString(parse_CmdLeaf, 3, entry->pStruct, 0, "o\xcc\x88", NULL, NULL, &err, NULL);
	// The same step called by itself on the whole list: o with a separate diaeresis becomes c3 b6.
	cmdNormalizeStructArgs(&structs);
	EXPECT_STREQ(((CmdLeaf *)entry->pStruct)->name, "\xc3\xb6");

	// Prepared values: a struct value has its texts normalised.
	TokenStoreSetString(parse_CmdLeaf, 3, entry->pStruct, 0, "e\xcc\x81", NULL, NULL, &err, NULL);
	MultiVal s = {}, n = {};
	s.type = MULTI_NP_POINTER;
	s.ptr = entry->pStruct;
	n.type = MULTI_INT;
	n.intval = 4;
	MultiVal **values = nullptr;
	eaPush(&values, &s);
	eaPush(&values, &n);
	CmdContext ctx = {};
	ctx.access_level = 10;
	EXPECT_TRUE(cmdReadWithMultiVals(&list, "leafNfc", &ctx, values));
	EXPECT_EQ(gLeafSeen, "0/e\xcc\x81/4");
	// The call before this one, without the flag, must leave the struct as it is; otherwise this
	// one would prove nothing.
	ctx.flags = CMD_CONTEXT_FLAG_NORMALIZE_UNICODE;
	EXPECT_TRUE(cmdReadWithMultiVals(&list, "leafNfc", &ctx, values));
	EXPECT_EQ(gLeafSeen, "0/\xc3\xa9/4");
	EXPECT_NE(((CmdLeaf *)entry->pStruct)->name, nullptr) << "the caller still owns the struct";
	eaDestroy(&values);
	cmdDestroyStructList(&structs);
	EXPECT_EQ(structs, nullptr);
}

namespace {
// The caller's level in the current round, which levelCheckHandler compares with the level of the
// command it was started for.
int gLevelNow;
int gRandomCalls[12];
int gRandomAboveLevel[12];
Cmd gRandomCmds[12];
void levelCheckHandler(Cmd *cmd, CmdContext *context)
{
	// The position in the array serves as the index, so the commands must be registered from
	// gRandomCmds itself and not from copies.
	int index = (int)(cmd - gRandomCmds);
	gRandomCalls[index]++;
	if (cmd->access_level > gLevelNow)
		gRandomAboveLevel[index]++;
	// the converted arguments are readable
	for (int i = 0; i < cmd->num_args; i++)
		if (cmd->data[i].type == MULTI_STRING && context->args[i].str)
			(void)strlen(context->args[i].str);
}

// A fixed start value: the run makes the same texts each time, and a failure can be repeated.
uint32_t gSeed = 12345;
uint32_t nextRandom()
{
	gSeed = gSeed * 1103515245u + 12345u;
	// The low bits of such a generator repeat after short periods, so the lowest eight are
	// dropped.
	return gSeed >> 8;
}
} // namespace

TEST(CmdReadRandom, BoundedInputNeverCrashesOrRunsAboveTheLevel)
{
	static int registered;
	Cmd *cmds = gRandomCmds;
	static int intVar;
	static char textVar[16];
	const char *names[12] = {"rInt", "rFloat", "rVec", "rVec4", "rMat", "rQuat", "rText", "rSentence", "rStruct",
		"rThree", "rVarInt", "rVarText"};
	// A zero type ends a row: the missing entries are zero-filled and stop the loop that sets the
	// slots.
	int types[12][3] = {{MULTI_INT}, {MULTI_FLOAT}, {MULTI_VEC3}, {MULTI_VEC4}, {MULTI_MAT4}, {MULTI_QUAT},
		{MULTI_STRING}, {MULTI_INT, MULTI_STRING}, {MULTI_NP_POINTER, MULTI_INT},
		{MULTI_INT, MULTI_FLOAT, MULTI_STRING}, {MULTI_INT}, {MULTI_STRING}};
	registerLeafTable();
	if (!registered++) {
		for (int c = 0; c < 12; c++) {
			// The level equals the index, so the commands cover the levels 0 to 11, the same range
			// the callers' levels are drawn from.
			cmds[c] = makeCmd(names[c], c % 12);
			cmds[c].handler = levelCheckHandler;
			for (int k = 0; k < 3 && types[c][k]; k++)
				setArg(cmds[c], k, types[c][k]);
		}
		cmds[7].data[1].flags |= CMDAF_SENTENCE;
		cmds[8].data[0].flags |= CMDAF_TEXTPARSER;
		cmds[8].data[0].ptr = parse_CmdLeaf;
		cmds[9].data[2].flags |= CMDAF_UNESCAPE;
		cmds[0].data[0].flags |= CMDAF_ENUM_NAMES;
		cmds[0].data[0].max_or_define = (intptr_t)AccessLevelEnum;
		// The last two commands turn into variables: setArg replaces the handler slot with one
		// that has a storage address, so random values are stored as well.
		setArg(cmds[10], 0, MULTI_INT, 0, &intVar, 4);
		cmds[10].data[0].max_or_define = 3;
		setArg(cmds[11], 0, MULTI_STRING, 0, textVar, sizeof(textVar));
		cmds[10].flags = cmds[11].flags = CMDF_QUERYABLE;
		// rQuat has level 5 and is for the command line only, which brings the check of the origin
		// into the run.
		cmds[5].flags = CMDF_CMD_LINE_ONLY;
		for (int c = 0; c < 12; c++)
			cmdListRegisterCmd(&gGlobalCmdList, &cmds[c]);
	}
	// A word of 64 KB, mixed in now and then to drive the parser through its larger scratch
	// blocks.
	std::string longWord(64 * 1024, 'w');
	const char *pieces[] = {"$$", "\"", "<&", "&>", "%", "=", "+", "-", "++", "&", "|", "!", "N", "0x1G", "0X7f",
		"-12abc", "3.5e2", "\\n", "\\q", "STRUCT(0)", "<& __NULL__ &>", "<&Value 3\\n&>", "\n", ",", "\t", " ", "  ",
		"\x80", "\xff\xfe", "\xc3\xa9", "ACCESS_GM", "Value", "}", "{"};
	HkGuardedBuffer<char> guard;
	ASSERT_NE(guard.base, nullptr);
	HkAssertRecorder rec;
	char *output = nullptr;
	std::string text;
	int rounds = 20000;
	for (int round = 0; round < rounds; round++) {
		text.clear();
		// Between 1 and 12 pieces. About a third are command names, most of them with a chance of
		// a prefix, and the rest are syntax fragments that seldom form a valid command.
		int parts = 1 + (int)(nextRandom() % 12);
		for (int p = 0; p < parts; p++) {
			uint32_t r = nextRandom();
			if (r % 3 == 0) {
				const char *prefix[] = {"", "", "+", "-", "++", "&", "|"};
				text += prefix[(r >> 4) % 7];
				text += names[(r >> 8) % 12];
			} else if (r % 97 == 1)
				text += longWord;
			else
				text += pieces[(r >> 4) % (sizeof(pieces) / sizeof(pieces[0]))];
			// A blank follows about every second piece, so the others run together with the next
			// one.
			if ((r >> 12) % 2)
				text += ' ';
		}
		gLevelNow = (int)(nextRandom() % 12);
		// Origins with different rules: 1 and 2 are the command line, which supplies a missing
		// word and may run rQuat at level 0, and 20 is the console.
		int how[] = {0, 1, 2, 20, 25};
		int howCalled = how[nextRandom() % 5];
		// Short texts end at a guard page: any read past the NUL faults.
		const char *input = text.c_str();
		if (text.size() + 1 < guard.page) {
			// Placed so that the NUL is the last byte of the page: a text of 10 letters takes 11
			// bytes and starts 11 before the guard page. Longer texts are passed from the string
			// itself.
			char *tail = guard.base + guard.page - (text.size() + 1);
			memcpy(tail, text.c_str(), text.size() + 1);
			input = tail;
		}
		// No prepared structs are given, so the piece STRUCT(0) names one that is not there.
		CmdParseStructListEntry **structs = nullptr;
		cmdParseDefault(input, &output, 0, gLevelNow, howCalled, structs);
	}
	int calls = 0;
	for (int c = 0; c < 12; c++) {
		EXPECT_EQ(gRandomAboveLevel[c], 0) << names[c];
		calls += gRandomCalls[c];
	}
	// Without this the check of the levels would also pass if hardly a text had found its way to a
	// command.
	EXPECT_GT(calls, 100); // the run reached handlers
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 0);
	EXPECT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 0);
	estrDestroy(&output);
}
