// The notes server client with its link faked: the cache merge, settings
// queued while the server is down (and their alert), the registration after
// every reconnection, the server's messages, the status text, the ".Notes"
// pages and the note icon from its two templates.
#include "hk_test.h"

#include <string>
#include <vector>

#include "alerts.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "estring.h"
#include "hk_datadirs.h"
#include "httpstructpage.h"
#include "httpxpathpages.h"
#include "httpxpathsupport.h"
#include "httpxpathsupport_h_ast.h"
#include "notesservercomm.h"
#include "notesservercomm_h_ast.h"
#include "textparser.h"
#include "url.h"

namespace {

uint32_t gNow = 1000000;
uint32_t fakeClock(void) { return gNow; }

// Copy of one message, so it can be checked after the send has returned. scopeTexts is indexed by
// scope (0 Global, 1 Product, 2 System) and then by kind (0 normal, 1 critical).
struct Sent {
	int cmd;
	std::string note, comment;
	std::string scopeTexts[3][2];
};
std::vector<Sent> gSent;
int gLinkUp;

// Tells the client on a tick whether the link is up. Going from 0 to 1 between ticks is what
// counts as a new connection.
int fakeKeep(void *) { return gLinkUp; }
// Records a message in place of the network. record is untyped, so the table tells which struct it
// is. Anything but a setting must be a registration for "TestDomain", so a test that gets as far
// as registering must pass that name to Init.
void fakeSend(int cmd, ParseTable *table, const void *record, void *)
{
	Sent s{cmd, "", "", {}};
	if (table == parse_NoteSettingStruct) {
		const NoteSettingStruct *set = (const NoteSettingStruct *)record;
		EXPECT_NE(set->RegisterStruct, nullptr) << "each setting names the registration";
		s.comment = set->SettingComment ? set->SettingComment : "";
		if (set->Note) {
			s.note = set->Note->NoteName ? set->Note->NoteName : "";
			const SingleNote_Internal *in[3] = {&set->Note->Global, &set->Note->Product, &set->Note->System};
			for (int i = 0; i < 3; i++) {
				// "(null)" keeps a missing slot apart from an empty one and from "__LEAVE".
				s.scopeTexts[i][0] = in[i]->Normal ? in[i]->Normal : "(null)";
				s.scopeTexts[i][1] = in[i]->Critical ? in[i]->Critical : "(null)";
			}
		}
	} else {
		EXPECT_EQ(table, parse_NotesRegisterStruct);
		EXPECT_STREQ(((const NotesRegisterStruct *)record)->DomainName, "TestDomain");
	}
	gSent.push_back(s);
}

struct Alerted {
	std::string key, text;
	int level, category;
};
std::vector<Alerted> gAlerts;
void alertHook(const char *key, int level, int category, const char *text, void *)
{
	gAlerts.push_back({key ? key : "", text ? text : "", level, category});
}

void tick()
{
	static const NotesServerLinkHooks link = {fakeKeep, fakeSend, nullptr};
	NotesServerComm_TickWithLink(&link);
}

// Building a std::string from NULL is undefined; this makes a NULL result comparable and
// printable.
std::string text(const char *t) { return t ? t : "(null)"; }

// Each test starts with the client reset, the link down, a server name set, and the fake clock and
// alert hook in place. A test that wants a connection must raise gLinkUp itself and then tick.
class NotesServerComm : public testing::Test {
protected:
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		NotesServerComm_ResetForTest();
		NotesServerComm_SetClockForTest(fakeClock);
		gSent.clear();
		gAlerts.clear();
		gLinkUp = 0;
		strcpy(gNotesServerName, "notes.test.invalid");
		giNoteSettingFailureAlertTime = 60;
		alertsSetTestHook(alertHook, nullptr);
	}
	// The clock, the hook and the server name are process-wide. Left in place, they would reach
	// tests outside this fixture.
	void TearDown() override
	{
		alertsSetTestHook(nullptr, nullptr);
		NotesServerComm_SetClockForTest(nullptr);
		NotesServerComm_ResetForTest();
		gNotesServerName[0] = 0;
	}
	std::string set(const char *name, const char *scope, bool critical, const char *t)
	{
		// An empty context names no caller, which gives the comment "Set via UNSPECIFIED by
		// unauth" expected further down.
		CmdContext context = {};
		return text(NotesServer_SetNote(&context, name, scope, critical, t));
	}
};

TEST_F(NotesServerComm, SettingOneSlotLeavesTheOthers)
{
	EXPECT_EQ(set("Table.A", "global", false, "normal g"), "Note has been set");
	EXPECT_EQ(set("Table.A", "SYSTEM", false, "normal s"), "Note has been set");
	EXPECT_EQ(set("Table.A", "Global", true, "critical g"), "Note has been set");
	// n is used through all the updates below: a merge changes the cached note in place, so each
	// later check reads the new state through the same pointer.
	const SingleNote *n = NotesCache_FindNote("Table.A");
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(text(n->Global.Normal), "normal g");
	EXPECT_EQ(text(n->Global.Critical), "critical g");
	EXPECT_EQ(text(n->System.Normal), "normal s");
	EXPECT_EQ(n->Product.Normal, nullptr);
	EXPECT_EQ(n->Product.Critical, nullptr);
	EXPECT_TRUE(NoteHasAnyTextSet("Table.A"));
	EXPECT_FALSE(NoteHasAnyTextSet("Table.B"));

	// A merge from the server: "__leave" in any case keeps, empty clears.
	SingleNote in = {};
	in.NoteName = (char *)"Table.A";
	in.Global.Normal = (char *)"__leave";
	in.Global.Critical = (char *)"";
	in.System.Normal = (char *)"__LEAVE";
	in.System.Critical = (char *)"__Leave";
	in.Product.Normal = (char *)"from server";
	in.Product.Critical = (char *)"__LEAVE";
	NotesCache_UpdateNote(&in);
	EXPECT_EQ(text(n->Global.Normal), "normal g");
	EXPECT_EQ(n->Global.Critical, nullptr);
	EXPECT_EQ(text(n->System.Normal), "normal s");
	EXPECT_EQ(text(n->Product.Normal), "from server");
	EXPECT_EQ(n->Product.Critical, nullptr);

	// Missing slots clear too: a note with no text left.
	SingleNote empty = {};
	// Only the name is given, so all six slots are NULL. Unlike "__leave", that clears them, yet
	// the note itself stays in the cache.
	empty.NoteName = (char *)"Table.A";
	NotesCache_UpdateNote(&empty);
	EXPECT_FALSE(NoteHasAnyTextSet("Table.A"));
	EXPECT_NE(NotesCache_FindNote("Table.A"), nullptr);
}

TEST_F(NotesServerComm, RefusedSettingsQueueNothing)
{
	const struct {
		const char *name, *scope, *answer;
	} cases[] = {
		{"X", "Planet", "Unknown Scope type"},
		{"X", "", "Unknown Scope type"},
		{"X", nullptr, "Unknown Scope type"},
		{"", "Global", "No note name specified"},
		{nullptr, "Product", "No note name specified"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(set(c.name, c.scope, false, "t"), c.answer) << text(c.name) << "/" << text(c.scope);
	// A refusal touches neither store: nothing waits for the server, and X has not entered the
	// cache.
	EXPECT_EQ(NotesServerComm_PendingCount(), 0);
	EXPECT_EQ(NotesCache_FindNote("X"), nullptr);
}

TEST_F(NotesServerComm, DownServerKeepsSettingsAndAlertsOnce)
{
	NotesServerComm_Init("TestDomain", "TestSystem");
	uint32_t t0 = gNow;
	set("Cmd.Foo", "Product", true, "do not run");
	tick();
	// A setting exactly 60 seconds old is still within the limit set in SetUp; the alert needs
	// more, so it comes at 61.
	gNow = t0 + 60;
	tick();
	EXPECT_TRUE(gAlerts.empty()) << "not yet more than 60 seconds";
	gNow = t0 + 61;
	tick();
	ASSERT_EQ(gAlerts.size(), 1u);
	EXPECT_EQ(gAlerts[0].key, "CANT_SET_NOTE");
	EXPECT_EQ(gAlerts[0].level, ALERTLEVEL_WARNING);
	EXPECT_EQ(gAlerts[0].category, ALERTCATEGORY_NETOPS);
	EXPECT_EQ(gAlerts[0].text,
		"Have been trying <<Trying to set note Cmd.Foo because (Set via UNSPECIFIED by unauth). "
		"Setting critical PRODUCT comment to: do not run>> for 1 minute 0 seconds, can't contact notes server at "
		"notes.test.invalid. Will keep trying until we succeed");
	gNow = t0 + 600;
	tick();
	EXPECT_EQ(gAlerts.size(), 1u) << "one alert per setting";
	EXPECT_TRUE(gSent.empty());
	EXPECT_EQ(NotesServerComm_PendingCount(), 1);
	EXPECT_EQ(text(NotesServer_GetStatusString()), "Never connected to Notes Server notes.test.invalid");

	// Connected: the registration, then the settings newest first.
	set("Cmd.Bar", "Global", false, "second");
	gLinkUp = 1;
	tick();
	ASSERT_EQ(gSent.size(), 3u);
	EXPECT_EQ(gSent[0].cmd, NOTESSERVER_REGISTER);
	EXPECT_EQ(gSent[1].cmd, NOTESSERVER_SET_NOTE);
	EXPECT_EQ(gSent[1].note, "Cmd.Bar");
	EXPECT_EQ(gSent[1].scopeTexts[0][0], "second");
	// A setting message has six slots but changes one. The others carry "__LEAVE", the marker for
	// keeping the text that is already there.
	EXPECT_EQ(gSent[1].scopeTexts[0][1], "__LEAVE");
	EXPECT_EQ(gSent[1].scopeTexts[2][0], "__LEAVE");
	EXPECT_EQ(gSent[2].note, "Cmd.Foo");
	EXPECT_EQ(gSent[2].scopeTexts[1][1], "do not run");
	EXPECT_EQ(gSent[2].scopeTexts[1][0], "__LEAVE");
	EXPECT_EQ(gSent[2].comment, "Set via UNSPECIFIED by unauth");
	EXPECT_EQ(NotesServerComm_PendingCount(), 0);
	EXPECT_EQ(NotesServer_GetStatusString(), nullptr);
	tick();
	EXPECT_EQ(gSent.size(), 3u) << "registered once per connection";

	// Down and up again: registration again before the pending setting.
	gLinkUp = 0;
	// The drop must be seen by a tick while the link is down. Without this tick the link would
	// look unbroken to the client, and no second registration would follow.
	tick();
	// The clock has not moved since the last connected tick, so 90 seconds more read as 1 minute
	// 30 seconds.
	gNow += 90;
	EXPECT_EQ(text(NotesServer_GetStatusString()),
		"Currently disconnected from Notes Server notes.test.invalid, last contact: 1 minute 30 seconds ago");
	set("Cmd.Baz", "System", false, "third");
	gLinkUp = 1;
	tick();
	ASSERT_EQ(gSent.size(), 5u);
	EXPECT_EQ(gSent[3].cmd, NOTESSERVER_REGISTER);
	EXPECT_EQ(gSent[4].note, "Cmd.Baz");
}

TEST_F(NotesServerComm, TickIsIdleWithoutInitOrServerName)
{
	set("N", "Global", false, "t");
	// The link is up and a setting waits, so only the missing Init, and later the empty server
	// name, can hold the message back.
	gLinkUp = 1;
	tick();
	EXPECT_TRUE(gSent.empty());
	EXPECT_EQ(text(NotesServer_GetStatusString()), "NotesServerComm never initted");
	NotesServerComm_Init("TestDomain", "TestSystem");
	gNotesServerName[0] = 0;
	tick();
	EXPECT_TRUE(gSent.empty());
	EXPECT_EQ(text(NotesServer_GetStatusString()), "No notes server name set");
	EXPECT_EQ(NotesServerComm_PendingCount(), 1);
}

TEST_F(NotesServerComm, CommandRunsThroughTheParser)
{
	char *out = NULL;
	// The scope may be in lower case, 1 marks the text as critical, and the quotes keep "careful
	// now" one argument. The answer is written to out, an estring that the caller must destroy.
	EXPECT_TRUE(CmdParseFunc("NotesServer_SetNote Parsed.Note system 1 \"careful now\"", &out, 0, 9, 0, NULL));
	EXPECT_EQ(text(out), "Note has been set");
	estrDestroy(&out);
	const SingleNote *n = NotesCache_FindNote("Parsed.Note");
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(text(n->System.Critical), "careful now");
	EXPECT_EQ(n->System.Normal, nullptr);
}

TEST_F(NotesServerComm, ServerMessagesMergeNotesAndSetTheAddress)
{
	NotesServerComm_Init("TestDomain", "TestSystem");
	SingleNote first = {}, second = {};
	first.NoteName = (char *)"Dup";
	first.Global.Normal = (char *)"first";
	second.NoteName = (char *)"Dup";
	second.Global.Normal = (char *)"last";
	SingleNote *notes[] = {&first, &second};
	SingleNoteList list = {};
	list.Notes = nullptr;
	for (SingleNote *n : notes)
		eaPush(&list.Notes, n);
	// In this direction REGISTER carries a list of notes, and SET_NOTE, used below, the address of
	// the server's web pages.
	NotesServerComm_HandleServerStruct(NOTESSERVER_REGISTER, &list);
	// Frees just the array: both notes live on the stack and their texts are literals.
	eaDestroy(&list.Notes);
	// Merged from the last to the first: the first one's text stays.
	EXPECT_EQ(text(NotesCache_FindNote("Dup")->Global.Normal), "first");

	NotesServerInfoStruct info = {0x0100007f, 8080};
	NotesServerComm_HandleServerStruct(NOTESSERVER_SET_NOTE, &info);
	UrlArgumentList *args = urlArgListFromUrl("", true);
	StructInfoForHttpXpath record = {};
	const CustomXPathDomain *d = xpathFindCustomDomain(".Notes");
	ASSERT_NE(d, nullptr);
	ASSERT_TRUE(d->immediate("[Dup]", args, 9, &record, (GetHttpFlags)0));
	std::string page = record.StructString ? record.StructString : "";
	EXPECT_NE(page.find("<a href=\"http://127.0.0.1:8080/viewxpath?xpath=NotesServer[0].globObj.Notes[TestDomain.Dup]\""),
		std::string::npos)
		<< page;
	EXPECT_NE(page.find("Link on notes server</a"), std::string::npos) << page;
	EXPECT_NE(page.find("Setting for note Dup"), std::string::npos) << page;
	// The messages were handed in directly and no tick saw a link, so the status still says never
	// connected.
	EXPECT_NE(page.find("Never connected to Notes Server notes.test.invalid"), std::string::npos) << page;
	StructDeInitVoid(parse_StructInfoForHttpXpath, &record);
	urlArgListDestroy(&args);
}

TEST_F(NotesServerComm, NotesPages)
{
	set("Page.One", "Global", false, "a");
	set("Page.Two", "Global", true, "b");
	const CustomXPathDomain *d = xpathFindCustomDomain(".Notes");
	ASSERT_NE(d, nullptr);
	UrlArgumentList *args = urlArgListFromUrl("?svrTitle=My%20Title", true);

	StructInfoForHttpXpath bad = {};
	// A malformed xpath still returns true: the domain has handled it, and the reason is in
	// ErrorString.
	EXPECT_TRUE(d->immediate("[abc", args, 9, &bad, (GetHttpFlags)0));
	EXPECT_EQ(text(bad.ErrorString), "Error - expected ] (format should be .Notes[tablename])");
	StructDeInitVoid(parse_StructInfoForHttpXpath, &bad);

	StructInfoForHttpXpath all = {};
	ASSERT_TRUE(d->immediate("", args, 9, &all, (GetHttpFlags)0));
	std::string list = all.StructString ? all.StructString : "";
	std::string link = std::string(LinkToThisServer()) + ".Notes[Page.One]";
	EXPECT_NE(list.find(link), std::string::npos) << list;
	EXPECT_NE(list.find(".Notes[Page.Two]"), std::string::npos) << list;
	StructDeInitVoid(parse_StructInfoForHttpXpath, &all);

	StructInfoForHttpXpath one = {};
	ASSERT_TRUE(d->immediate("[Page.Two]ignored", args, 9, &one, (GetHttpFlags)0));
	std::string page = one.StructString ? one.StructString : "";
	EXPECT_NE(page.find("My Title"), std::string::npos) << page;
	EXPECT_NE(page.find("Page.Two"), std::string::npos) << page;
	EXPECT_EQ(page.find("Link on notes server"), std::string::npos) << "no server address yet";
	StructDeInitVoid(parse_StructInfoForHttpXpath, &one);
	urlArgListDestroy(&args);
}

TEST_F(NotesServerComm, NoteLinkFromTheTemplates)
{
	HkTempDataDir dirs = hkStartWithTempDataDir("notes", "link");
	EXPECT_EQ(text(GetNoteLinkHTML("None", "t", false, false)), "(Notes links are broken)");
	std::string folder = dirs.data + "/server";
	CreateDirectoryA(folder.c_str(), NULL);
	// CreateDirectoryA makes only the last folder of a path, so the parents are made one by one.
	// Each += also moves folder a level deeper, and it ends at the templates folder that the files
	// go into.
	CreateDirectoryA((folder += "/Korvel").c_str(), NULL);
	CreateDirectoryA((folder += "/templates").c_str(), NULL);
	ASSERT_TRUE(hkWriteBytes(folder + "/NotesLinkTemplate_Set.txt", "SET|$ICON|$NOTE|$TITLE|$POP_CLASS|$BODY|$LINK"));
	// A failed load must not be remembered, since the same function has to work once the second
	// file exists.
	EXPECT_EQ(text(GetNoteLinkHTML("None", "t", false, false)), "(Notes links are broken)") << "both are needed";
	ASSERT_TRUE(hkWriteBytes(folder + "/NotesLinkTemplate_UnSet.txt", "UNSET|$ICON|$NOTE|$TITLE|$POP_CLASS|$BODY|$LINK"));

	set("Green", "Global", false, "plain <b>");
	set("Red", "Product", false, "normal");
	set("Red", "System", true, "crit & co");
	std::string base = std::string(LinkToThisServer());
	std::string tail = std::string("&pretty=1&system=") + GetNotesSystemName() + "&product=" + GetProductName();
	// None has no text, so it takes the UNSET template with an empty body. Green has only a normal
	// text; Red also has a critical one, which turns the icon red although it belongs to another
	// scope. Title and texts are HTML-escaped, and a NULL title becomes "". The first flag picks
	// pop_left over pop_right, and the second adds "&designer=1" to the link.
	const struct {
		const char *name, *title;
		bool left, designer;
		std::string want;
	} cases[] = {
		{"None", "<i>T</i>", false, false,
			"UNSET|static/images/notesempty.jpg|None|&lt;i&gt;T&lt;/i&gt;|pop_right||" + base + ".notes[None]" + tail},
		{"Green", nullptr, true, true,
			"SET|static/images/notesgreen.jpg|Green||pop_left|<p>plain &lt;b&gt;<sub>(Global)</sub></p>\n|" + base +
				".notes[Green]" + tail + "&designer=1"},
		{"Red", "x", false, false,
			"SET|static/images/notesred.jpg|Red|x|pop_right|<p>normal<sub>(" + std::string(GetNoteScopeDisplayName(1)) +
				")</sub></p>\n<p class=\"Critical\">crit &amp; co<sub>(" + GetNoteScopeDisplayName(2) + ")</sub></p>\n|" +
				base + ".notes[Red]" + tail},
	};
	for (const auto &c : cases)
		EXPECT_EQ(text(GetNoteLinkHTML(c.name, c.title, c.left, c.designer)), c.want) << c.name;
	EXPECT_EQ(std::string(GetNoteScopeDisplayName(0)), "Global");
	EXPECT_EQ(std::string(GetNoteScopeDisplayName(1)), std::string(GetProductName()) + "-specific");
	EXPECT_EQ(std::string(GetNotesSystemName()), "Unknown... someone needs to do some LATELINKing of GetNotesSystemName()");
}

} // namespace
