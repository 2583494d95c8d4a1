// Message editing: editor copies of a resource's display messages, applying
// them to the "Message" dictionary and its ".ms" files (new, unchanged,
// removed and moved messages), deleting, the walks and the display lists.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_datadirs.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "Message.h"
#include "MessageEdit.h"
#include "MessageLoad.h"
#include "Message_h_ast.h"
#include "ReferenceSystem.h"
#include "autorun.h"
#include "cmdlineopts.h"
#include "earray.h"
#include "file.h"
#include "fileutil.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structmemory.h"
#include "structinherit.h"
#include "textparser.h"
#include "textparserclone.h"

namespace {

// The Name column is marked as the key, so a path through an array of these picks an element by
// name and not by index: a line named First gives .Line["First"].Text.
struct MeLine {
	char *name;
	DisplayMessage text;
};
// Reaches messages in three ways, so one struct covers the walks: an embedded DisplayMessage, one
// in each element of an array, and a bare reference to the dictionary.
struct MeItem {
	char *name;
	// Set from allocAddFilename, a pooled name. The messages go to this name plus ".ms":
	// defs/items/sword.item gives defs/items/sword.item.ms.
	const char *file;
	DisplayMessage title;
	MeLine **lines;
	// A handle without an editor copy beside it. The walk over message keys reports it, while the
	// walk over display messages passes it by.
	RefHandle plainRef;
};
// clang-format off
ParseTable parse_MeLine[] = {
	{ "MeLine", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(MeLine), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(MeLine, name), 0, NULL, 0, NULL },
	{ "Text", TOK_STRUCT_X, offsetof(MeLine, text), sizeof(DisplayMessage), parse_DisplayMessage, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The order of the columns is the order of the walks: Title, then Line, then Ref.
// WalksFindDisplayMessagesAndKeys compares whole sequences, so swapping columns here changes what
// it expects.
ParseTable parse_MeItem[] = {
	{ "MeItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(MeItem), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(MeItem, name), 0, NULL, 0, NULL },
	{ "File", TOK_CURRENTFILE_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(MeItem, file), 0, NULL, 0, NULL },
	{ "Title", TOK_STRUCT_X, offsetof(MeItem, title), sizeof(DisplayMessage), parse_DisplayMessage, 0, NULL },
	{ "Line", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(MeItem, lines), sizeof(MeLine), parse_MeLine, 0, NULL },
	{ "Ref", TOK_REFERENCE_X | TOK_INDIRECT, offsetof(MeItem, plainRef), 0, (void *)"Message", 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
struct MeKid {
	char *name;
	const char *file;
	DisplayMessage title;
	// Filled by StructInherit_CreateData. Its column carries TOK_INHERITANCE_STRUCT, which marks
	// it to the parser as inheritance data and not as content of the resource.
	InheritanceData *inheritance;
};
ParseTable parse_MeKid[] = {
	{ "MeKid", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(MeKid), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(MeKid, name), 0, NULL, 0, NULL },
	{ "File", TOK_CURRENTFILE_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(MeKid, file), 0, NULL, 0, NULL },
	{ "Title", TOK_STRUCT_X, offsetof(MeKid, title), sizeof(DisplayMessage), parse_DisplayMessage, 0, NULL },
	{ "inheritance", TOK_STRUCT_X | TOK_INDIRECT | TOK_INHERITANCE_STRUCT, offsetof(MeKid, inheritance), sizeof(InheritanceData), parse_InheritanceData, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

Message *newMessage(const char *key, const char *text)
{
	// A null text is allowed and gives a message that counts as invalid when it is applied, which
	// the "Bad" line relies on.
	return msgCreate(key, nullptr, nullptr, text);
}

// A data folder of its own (files are written there) and an empty
// "Message" dictionary.
struct Editing : testing::Test {
	HkTempDataDir dirs;
	void SetUp() override
	{
		// SetUp runs before each test of the fixture, so everything below has to stand being
		// repeated in one process.
		hearthkitDoAutoRuns();
		msgSetTranslationsLoader(nullptr);
		// StructCreate, StructClone and StructDestroy are handed nothing but the table, so the
		// tables are registered with their size and name before a test builds a struct.
		ParserSetTableInfoEx(parse_MeLine, sizeof(MeLine), "MeLine", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_MeItem, sizeof(MeItem), "MeItem", NULL, __FILE__, 0);
		ParserSetTableInfoEx(parse_MeKid, sizeof(MeKid), "MeKid", NULL, __FILE__, 0);
		// Clears the folders first, so that the override added below does not join those of an
		// earlier test.
		fileDataDirsResetForTest();
		fileSetAllPathsAbsoluteFlag(0);
		fileSetForceProductionMode(0);
		cmdLineSetForTest("test.exe");
		// The data folder sits one level below the temporary root. Deleting the root in TearDown
		// therefore takes the data folder and every .ms file in it along.
		dirs.root = hkMakeTempRoot("hk_msgedit_", "");
		dirs.data = dirs.root + "/data";
		// Created before it is named as the override and before fileLoadDataDirs runs, so the
		// folder exists by the time the file layer uses it.
		CreateDirectoryA(dirs.data.c_str(), NULL);
		fileAddGameDataDirOverride(dirs.data.c_str());
		fileLoadDataDirs(0);
		RefSystem_ClearDictionary("Message", 0);
	}
	void TearDown() override
	{
		// Tests such as the walks add messages and never take them out themselves; this is where
		// they leave the dictionary.
		RefSystem_ClearDictionary("Message", 0);
		cmdLineSetForTest(NULL);
		fileSetForceProductionMode(-1);
		fileDataDirsResetForTest();
		deleteDirectoryTree(dirs.root.c_str(), 1);
	}
	// Gives "(missing)" for a file that is not there, so a test can tell an absent file from an
	// empty one. The path is relative to the data folder.
	std::string file(const char *rel) { return hkReadWholeFile((dirs.data + "/" + rel).c_str(), "(missing)"); }
	// Makes writes visible: once the file is erased, it can be back only if a later apply wrote
	// it.
	void erase(const char *rel) { DeleteFileA((dirs.data + "/" + rel).c_str()); }
	static const Message *inDict(const char *key)
	{
		return (const Message *)RefSystem_ReferentFromString("Message", key);
	}
	// Appends a line to the item, which destroys it along with itself. With a null copy the line
	// starts without a message, and the caller can set its handle through the returned pointer.
	static MeLine *line(MeItem *item, const char *name, Message *copy)
	{
		MeLine *l = (MeLine *)StructCreate(parse_MeLine);
		StructSetString(&l->name, name);
		l->text.EditorCopy = copy;
		eaPush(&item->lines, l);
		return l;
	}
};

const char kSwordMs[] = "defs/items/sword.item.ms";
const char kBladeMs[] = "defs/items/blade.item.ms";

} // namespace

// One item passes through all the stages, and each stage starts from the dictionary, files and
// handles the one before left behind. They cannot be reordered or run alone.
TEST_F(Editing, ApplyingAddsKeepsRemovesAndMovesMessages)
{
	MeItem *item = (MeItem *)StructCreate(parse_MeItem);
	StructSetString(&item->name, "Sword");
	item->file = allocAddFilename("defs/items/sword.item");
	item->title.EditorCopy = newMessage("Item.Sword.Title", "Sword");
	line(item, "One", newMessage("Item.Sword.Line1", "Sharp"));
	// Lives until the end of the test, so the count of asserts checked near the end covers every
	// apply before it.
	HkAssertRecorder rec;
	// With no old resource to compare against, both messages count as new and go into the
	// dictionary and the file.
	langApplyEditorCopy(parse_MeItem, item, nullptr, true, false);
	const Message *title = inDict("Item.Sword.Title");
	ASSERT_TRUE(title);
	EXPECT_STREQ(title->Filename, kSwordMs);
	// A resolved handle is the address of the message itself, hence the comparison with the cast
	// pointer.
	EXPECT_EQ(item->title.Message, (RefHandle)title);
	EXPECT_EQ(item->title.EditorCopy, nullptr);
	EXPECT_NE(file(kSwordMs).find("Item.Sword.Line1"), std::string::npos) << file(kSwordMs);
	EXPECT_NE(file(kSwordMs).find("Item.Sword.Title"), std::string::npos);

	// Unchanged copies write nothing.
	MeItem *old = (MeItem *)StructClone(parse_MeItem, item);
	// The clone above was taken while the item held handles, so it records the applied state. The
	// file is erased after that, and its staying away proves that nothing was written.
	erase(kSwordMs);
	// Turns the handle into a copy that can be edited; the apply turns it back. The same pair of
	// calls opens each later stage.
	langMakeEditorCopy(parse_MeItem, item, false);
	ASSERT_TRUE(item->title.EditorCopy);
	EXPECT_EQ(item->title.Message, nullptr) << "the handle is released";
	langApplyEditorCopy(parse_MeItem, item, old, true, false);
	EXPECT_EQ(file(kSwordMs), "(missing)");
	EXPECT_TRUE(inDict("Item.Sword.Line1"));

	// A line gone from the resource: its message goes and the file is rewritten.
	StructDestroy(parse_MeItem, old);
	// Must be cloned before the line is destroyed, since the old resource is what tells the apply
	// which message has gone.
	old = (MeItem *)StructClone(parse_MeItem, item);
	// The line is destroyed while the array still points to it; after the removal lines[0] would
	// no longer name it.
	StructDestroy(parse_MeLine, item->lines[0]);
	eaRemoveRange(&item->lines, 0, 1);
	langMakeEditorCopy(parse_MeItem, item, false);
	langApplyEditorCopy(parse_MeItem, item, old, true, false);
	EXPECT_FALSE(inDict("Item.Sword.Line1"));
	// This would also hold for a missing file, whose text is "(missing)". Finding the title on the
	// next line is what proves the file was written again.
	EXPECT_EQ(file(kSwordMs).find("Item.Sword.Line1"), std::string::npos);
	EXPECT_NE(file(kSwordMs).find("Item.Sword.Title"), std::string::npos);

	// The resource moves: its messages follow, both files are rewritten.
	StructDestroy(parse_MeItem, old);
	old = (MeItem *)StructClone(parse_MeItem, item);
	// Only the file changes. The key stays Item.Sword.Title, so the same dictionary entry has to
	// take the new file name, blade.item.ms.
	item->file = allocAddFilename("defs/items/blade.item");
	langMakeEditorCopy(parse_MeItem, item, false);
	langApplyEditorCopy(parse_MeItem, item, old, true, false);
	EXPECT_STREQ(inDict("Item.Sword.Title")->Filename, kBladeMs);
	EXPECT_NE(file(kBladeMs).find("Item.Sword.Title"), std::string::npos);
	EXPECT_EQ(file(kSwordMs), "(missing)") << "no message left in the old file";

	// An invalid editor copy is dropped with the remove-invalid flag.
	line(item, "Bad", newMessage("Item.Sword.Bad", nullptr));
	langApplyEditorCopy(parse_MeItem, item, nullptr, true, false);
	EXPECT_FALSE(inDict("Item.Sword.Bad"));
	EXPECT_EQ(rec.asserts(), 0);

	// Deleting the resource deletes its messages.
	langApplyEditorCopyOrDelete(parse_MeItem, nullptr, item, true);
	EXPECT_FALSE(inDict("Item.Sword.Title"));
	EXPECT_EQ(file(kBladeMs), "(missing)");
	StructDestroy(parse_MeItem, old);
	StructDestroy(parse_MeItem, item);
}

TEST_F(Editing, WalksFindDisplayMessagesAndKeys)
{
	// One message for each way of reaching it: A for the title, B for a line, C for the plain
	// reference.
	Message *a = newMessage("Walk.A", "a"), *b = newMessage("Walk.B", "b"), *c = newMessage("Walk.C", "c");
	RefSystem_AddReferentWithReason("Message", a->MessageKey, a, "test");
	RefSystem_AddReferentWithReason("Message", b->MessageKey, b, "test");
	RefSystem_AddReferentWithReason("Message", c->MessageKey, c, "test");
	MeItem *item = (MeItem *)StructCreate(parse_MeItem);
	EXPECT_FALSE(langStructHasMessageData(parse_MeItem, item));
	RefSystem_SetHandleFromStringWithReason("Message", "Walk.A", &item->title.Message, "test");
	MeLine *l = line(item, "First", nullptr);
	RefSystem_SetHandleFromStringWithReason("Message", "Walk.B", &l->text.Message, "test");
	// A line with no message at all. It still counts as a display message, so the first walk finds
	// three paths, but it adds no key to the second.
	line(item, "Second", nullptr);
	RefSystem_SetHandleFromStringWithReason("Message", "Walk.C", &item->plainRef, "test");
	EXPECT_TRUE(langStructHasMessageData(parse_MeItem, item));
	std::vector<std::string> paths, keys;
	// The lambda captures nothing and so converts to a plain function pointer; the vector travels
	// through the user data pointer instead.
	langForEachDisplayMessage(parse_MeItem, item, [](DisplayMessage *, const char *path, void *ud) {
		((std::vector<std::string> *)ud)->push_back(path);
	}, &paths);
	ASSERT_EQ(paths.size(), 3u);
	EXPECT_EQ(paths[0], ".Title");
	EXPECT_STRCASEEQ(paths[1].c_str(), ".Line[\"First\"].Text");
	EXPECT_STRCASEEQ(paths[2].c_str(), ".Line[\"Second\"].Text");
	langForEachMessageKey(parse_MeItem, item, [](const char *key, void *ud) {
		((std::vector<std::string> *)ud)->push_back(key);
	}, &keys);
	EXPECT_EQ(keys, (std::vector<std::string>{"Walk.A", "Walk.B", "Walk.C"}));
	StructDestroy(parse_MeItem, item);
}

TEST_F(Editing, DisplayListsOfMessagePickers)
{
	Message *known = newMessage("Pick.Known", "Known text");
	RefSystem_AddReferentWithReason("Message", known->MessageKey, known, "test");
	DisplayMessage **list = nullptr;
	// The list is passed by address because it starts as null and the call has to create it. The
	// key is in the dictionary, so the text comes from there although none is given.
	DisplayMessage *added = langAddMessageToDisplayList(&list, "Pick.Known", nullptr, nullptr);
	ASSERT_TRUE(added && added->EditorCopy);
	EXPECT_NE(added->EditorCopy, known) << "a copy";
	EXPECT_STREQ(added->EditorCopy->DefaultString, "Known text");
	EXPECT_EQ(langAddMessageToDisplayList(&list, "pick.known", nullptr, nullptr), added) << "keys without case";
	// This key is not in the dictionary, so the entry is built from the text passed in. The size
	// of 2 below also shows that the repeated "pick.known" added nothing.
	DisplayMessage *fresh = langAddMessageToDisplayList(&list, "Pick.New", "a new one", "UI");
	ASSERT_TRUE(fresh && fresh->EditorCopy);
	EXPECT_STREQ(fresh->EditorCopy->MessageKey, "Pick.New");
	EXPECT_EQ(eaSize(&list), 2);

	// A shallow copy on the stack: it shares the key and other pointers with known, and its text
	// is a literal. It must not be destroyed as a message.
	Message changed = *known;
	changed.DefaultString = (char *)"Changed";
	langAddMessageCopyToDisplayList(&list, &changed);
	// The entry is updated in place, so the pointer from the first add still reaches it and shows
	// the new text.
	EXPECT_STREQ(added->EditorCopy->DefaultString, "Changed");
	EXPECT_STREQ(langGetMessageFromDisplayList(&list, "Pick.Known")->DefaultString, "Changed");
	EXPECT_EQ(langGetMessageFromDisplayList(&list, "Pick.Missing"), nullptr);

	// A failed search adds nothing, even with the flag set: the size goes from 2 to 3 below
	// through the reference alone.
	EXPECT_EQ(langFindDisplayMessageInList(&list, "Pick.Other", true), nullptr);
	// No message named Pick.Ref exists in the dictionary, yet the reference gets an entry, and
	// asking again returns the same one.
	DisplayMessage *ref = langAddDisplayMessageReferenceToList(&list, "Pick.Ref");
	EXPECT_EQ(langAddDisplayMessageReferenceToList(&list, "Pick.Ref"), ref);
	EXPECT_EQ(eaSize(&list), 3);
	langRemoveMessageFromDisplayList(&list, "Pick.New");
	EXPECT_EQ(eaSize(&list), 2);
	EXPECT_EQ(langFindDisplayMessageInList(&list, "Pick.New", false), nullptr);
	{
		// Kept in a block of its own, so the recorder covers just the assert expected from the
		// null key.
		HkAssertRecorder rec;
		EXPECT_EQ(langAddMessageToDisplayList(&list, nullptr, nullptr, nullptr), nullptr);
		EXPECT_EQ(rec.contains("Must provide a key when adding to the list"), 1);
	}
	eaDestroyStruct(&list, parse_DisplayMessage);
}

// A derived resource that does not override its parent's message keeps
// pointing at it and writes nothing.
TEST_F(Editing, InheritedMessagesStayTheParents)
{
	Message *parentTitle = newMessage("Parent.Title", "From the parent");
	// Names a file that is never created. If the apply wrote the parent's messages, the file would
	// appear and the check for "(missing)" would fail.
	msgSetFilename(parentTitle, "defs/kids/parent.kid.ms");
	RefSystem_AddReferentWithReason("Message", parentTitle->MessageKey, parentTitle, "test");
	MeKid *kid = (MeKid *)StructCreate(parse_MeKid);
	StructSetString(&kid->name, "Kid");
	kid->file = allocAddFilename("defs/kids/kid.kid");
	// Makes the kid a child of "Parent" without marking the title as overridden, which is what
	// lets the title below count as inherited.
	StructInherit_CreateData(parse_MeKid, kid, "Parent", kid->file);
	RefSystem_SetHandleFromStringWithReason("Message", "Parent.Title", &kid->title.Message, "test");
	HkAssertRecorder rec;
	langMakeEditorCopy(parse_MeKid, kid, false);
	ASSERT_TRUE(kid->title.EditorCopy);
	EXPECT_STREQ(kid->title.EditorCopy->Filename, "defs/kids/parent.kid.ms") << "an inherited copy keeps its file";
	// The old resource is null, as for the new sword, but here the copy is dropped, the handle
	// goes back to the parent's message and no file is written.
	langApplyEditorCopy(parse_MeKid, kid, nullptr, true, false);
	EXPECT_EQ(kid->title.EditorCopy, nullptr);
	EXPECT_EQ(kid->title.Message, (RefHandle)inDict("Parent.Title"));
	EXPECT_STREQ(inDict("Parent.Title")->DefaultString, "From the parent");
	EXPECT_EQ(file("defs/kids/kid.kid.ms"), "(missing)");
	EXPECT_EQ(file("defs/kids/parent.kid.ms"), "(missing)");
	EXPECT_EQ(rec.asserts(), 0);
	StructDestroy(parse_MeKid, kid);
}
