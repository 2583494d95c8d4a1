// Reports over the loaded messages: the memory report's totals, file groups
// and key parts, word counts, sound tags and the reference listings.
#include "hk_test.h"

#include "MessageReport.h"
#include "Message.h"
#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_printcapture.h"
#include "timing.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// Messages in the "Message" dictionary for the test's life.
struct Filed {
	std::vector<Message *> messages;
	// A row is key, text and file name; a null file leaves the message without one. The dictionary
	// is emptied first because the reports below walk all of it, and a message left there would
	// change the totals.
	Filed(std::initializer_list<std::tuple<const char *, const char *, const char *>> rows)
	{
		RefSystem_ClearDictionary("Message", 0);
		for (const auto &[key, text, file] : rows) {
			Message *m = msgCreate(key, nullptr, nullptr, text);
			if (file)
				msgSetFilename(m, file);
			RefSystem_AddReferentWithReason("Message", m->MessageKey, m, "test");
			messages.push_back(m);
		}
	}
	// Empties the whole dictionary, not just these rows, so two of these cannot be alive at once.
	~Filed() { RefSystem_ClearDictionary("Message", 0); }
};

// Collects what a report prints through the printf hook. The hook is taken out before the text is
// returned, so later output is not captured.
std::string printedBy(void (*fn)(void))
{
	gPrinted.clear();
	printfSetHook(capturePrint);
	fn();
	printfSetHook(nullptr);
	return gPrinted;
}

} // namespace

TEST(MessageReport, MemoryReport)
{
	// Sizes count the terminating zero: the keys are 14 + 9 + 6 + 4 = 33 bytes, or 8.25 on average
	// over four. A null text or file is left out of its count, hence 3 defaults and 3 file names.
	// A file is grouped by at most its first two folders, and a key by the part before its first
	// dot or underscore, so "one" gets 14 + 9 = 23.
	Filed filed({{"one.two.three", "abc", "ui/menu/a.ms"}, {"one.four", "de", "Defs/Costumes/x/y.ms"},
		{"x_y_z", nullptr, "solo.ms"}, {"x_q", "f", nullptr}});
	msgSetScope(filed.messages[0], "UI");
	std::string out = printedBy(DumpMessageMemory);
	EXPECT_EQ(out,
		"Message Memory usage:\n"
		"---------------------\n"
		"        Message Keys:          4         33    8.25\n"
		"            Defaults:          3          9    3.00\n"
		"           Filenames:          3         42   14.00\n"
		"              Scopes:          1          3    3.00\n"
		"Keys by Filename\n"
		"-----------------------------\n"
		"             ui/menu:          1         14   14.00\n"
		"       Defs/Costumes:          1          9    9.00\n"
		"             solo.ms:          1          6    6.00\n"
		"           <<EMPTY>>:          1          4    4.00\n"
		"\n"
		"Keys by Part\n"
		"-----------------------------\n"
		"                 one:          2         23   11.50\n"
		"                   x:          2         10    5.00\n"
		"\n"
		"\n");
}

TEST(MessageReport, FileGroupsMeetWithoutCase)
{
	Filed filed({{"A1", "a", "ui/menu/Main.ms"}, {"A2", "b", "UI/Menu/other.ms"}});
	std::string out = printedBy(DumpMessageMemory);
	size_t at = out.find("Keys by Filename\n-----------------------------\n");
	ASSERT_NE(at, std::string::npos);
	std::string rows = out.substr(at + 47, out.find("\n\n", at) - at - 46);
	// One row, in the spelling met first.
	EXPECT_TRUE(rows == "             ui/menu:          2          6    3.00\n" ||
		rows == "             UI/Menu:          2          6    3.00\n")
		<< rows;
}

TEST(MessageReport, WordCounts)
{
	struct Case {
		const char *text;
		// White space alone parts words, so "counts-as" is one word and a comma stays with the
		// word before it.
		int words;
	} cases[] = {{nullptr, 0}, {"", 0}, {" \t\r\n", 0}, {"one", 1}, {"  two words ", 2}, {"a\tb\r\nc\nd", 4},
		{"punctuation, counts-as one!", 3}};
	for (const Case &c : cases)
		EXPECT_EQ(msgWordCount(c.text), c.words) << (c.text ? c.text : "(null)");
	// Folders match without case, with either slash, and take in their subfolders. "ui\menu" finds
	// W1 and W2, 2 + 1 = 3 words; "UI/" adds the two of W3, giving 5. W4 has no text and adds
	// nothing.
	Filed filed({{"W1", "one two", "ui/menu/a.ms"}, {"W2", "three", "UI/Menu/sub/b.ms"}, {"W3", "four five", "ui/other.ms"},
		{"W4", nullptr, "ui/menu/c.ms"}});
	EXPECT_EQ(msgDirectoryWordCount("ui\\menu"), 3);
	EXPECT_EQ(msgDirectoryWordCount("UI/"), 5);
	EXPECT_EQ(msgDirectoryWordCount("defs"), 0);
}

TEST(MessageReport, SoundTags)
{
	struct Case {
		const char *text;
		std::vector<std::string> names;
		// How many tags are reported as malformed. Good and bad tags can share a text: the last
		// case yields "ok" and one report.
		int reports;
	} cases[] = {
		{"Hi <sound hello> there", {"hello"}, 0},
		{"<SOUND \t vo/line_1's  >", {"vo/line_1's"}, 0},
		{"<sound a><sound b c>", {"a", "b c"}, 0},
		{"no tags", {}, 0},
		{"<sound>", {}, 1},
		{"<soundx>", {}, 1},
		{"<sound   >", {}, 1},
		{"<sound bad-name>", {}, 1},
		{"<sound open", {}, 1},
		{"<sound>, then <sound ok>", {"ok"}, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		// Made anew for each case, so the counts start from zero.
		HkAssertRecorder rec;
		const char **names = nullptr;
		// The result says whether a name was found, not whether the text was free of errors.
		EXPECT_EQ(msgFindSoundTags("ui/a.ms", c.text, &names), !c.names.empty());
		ASSERT_EQ(eaSize(&names), (int)c.names.size());
		for (size_t i = 0; i < c.names.size(); i++)
			EXPECT_STREQ(names[i], c.names[i].c_str());
		EXPECT_EQ(rec.errors(), c.reports);
		if (c.reports) {
			EXPECT_EQ(rec.contains((std::string("ui/a.ms : Found poorly formated sound tag in message ") + c.text).c_str()),
				c.reports);
		}
		eaDestroy(&names);
	}
	// Messages and tags are counted apart: S1 has one tag and S3 two, so 2 of the 3 messages have
	// sound but 3 names come back.
	Filed filed({{"S1", "<sound x>", "a.ms"}, {"S2", "plain", "a.ms"}, {"S3", "<sound y><sound z>", "a.ms"}});
	const char *report = nullptr, **names = nullptr;
	int messages = 0, withSound = 0;
	msgCountSoundTags(&report, &names, &messages, &withSound);
	EXPECT_STREQ(report, "Messages");
	EXPECT_EQ(messages, 3);
	EXPECT_EQ(withSound, 2);
	EXPECT_EQ(eaSize(&names), 3);
	eaDestroy(&names);
}

TEST(MessageReport, ReferenceListings)
{
	ResourceReference refs[3] = {};
	refs[0].resourceDict = "Message";
	refs[0].resourceName = "Greeting";
	refs[1].resourceDict = "FSM";
	refs[1].resourceName = "Walker";
	refs[2].resourceDict = "Message";
	refs[2].resourceName = "Farewell";
	ResourceReference **list = nullptr;
	for (ResourceReference &r : refs)
		eaPush(&list, &r);
	gPrinted.clear();
	printfSetHook(capturePrint);
	msgPrintReferenceCounts(list);
	EXPECT_EQ(gPrinted, "Count:     2 Type: Message\nCount:     1 Type: FSM\n");
	gPrinted.clear();
	msgPrintReferences(list);
	printfSetHook(nullptr);
	EXPECT_EQ(gPrinted,
		"Type: Message              Name: Greeting             Location: ???\n"
		"Type: FSM                  Name: Walker               Location: ???\n"
		"Type: Message              Name: Farewell             Location: ???\n");
	// Frees the array alone; the entries are on the stack.
	eaDestroy(&list);
}
