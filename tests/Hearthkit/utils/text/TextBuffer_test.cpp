// The text buffer: undo grouping and depth, the maximum length, the nine
// validation rules on typed, set and pasted text, cursor and selection
// rules, word edits, the private and the system clipboard, and bad input.
#include "hk_test.h"

#include <string>
#include <vector>

#include <windows.h>

#include "TextBuffer.h"
#include "TextBuffer_h_ast.h"
#include "charreduction.h"
#include "charreduction_h_ast.h"
#include "estring.h"
#include "textparser.h"
#include "textparserread.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "utf8.h"
#include "wordfilter.h"

namespace {

struct Buf {
	TextBuffer *b;
	explicit Buf(const char *text = "", int undo = 20) : b(TextBuffer_Create(text, undo)) { TextBuffer_UseSystemClipboard(b, false); }
	~Buf() { TextBuffer_DestroySafe(&b); }
	std::string text() const { return TextBuffer_GetText(b); }
	void type(const char *s)
	{
		for (; *s; s++)
			TextBuffer_InsertChar(b, *s);
	}
};

TEST(TextBuffer, TypedRunsUndoInOneStep)
{
	Buf t;
	t.type("abc");
	EXPECT_EQ(t.text(), "abc");
	EXPECT_TRUE(TextBuffer_Undo(t.b));
	EXPECT_EQ(t.text(), "");
	EXPECT_FALSE(TextBuffer_Undo(t.b));
	EXPECT_TRUE(TextBuffer_Redo(t.b));
	EXPECT_EQ(t.text(), "abc");
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 3);

	// Typing, moving the cursor and typing again: two undo steps.
	Buf u;
	u.type("ab");
	TextBuffer_MoveCursor(u.b, -1);
	u.type("xy");
	EXPECT_EQ(u.text(), "axyb");
	EXPECT_EQ(TextBuffer_GetCursor(u.b), 3);
	TextBuffer_Undo(u.b);
	EXPECT_EQ(u.text(), "ab");
	TextBuffer_Undo(u.b);
	EXPECT_EQ(u.text(), "");
	TextBuffer_Redo(u.b);
	TextBuffer_Redo(u.b);
	EXPECT_EQ(u.text(), "axyb");

	// Typing after an undo starts a new step and drops the redo states.
	Buf v;
	v.type("ab");
	TextBuffer_Undo(v.b);
	v.type("c");
	EXPECT_FALSE(TextBuffer_Redo(v.b));
	TextBuffer_Undo(v.b);
	EXPECT_EQ(v.text(), "");

	// A backspace after typing belongs to the typed step; a delete after a
	// cursor move is its own.
	Buf w;
	w.type("abc");
	TextBuffer_Backspace(w.b);
	EXPECT_EQ(w.text(), "ab");
	TextBuffer_SetCursor(w.b, 0);
	TextBuffer_Delete(w.b);
	EXPECT_EQ(w.text(), "b");
	TextBuffer_Undo(w.b);
	EXPECT_EQ(w.text(), "ab");
	TextBuffer_Undo(w.b);
	EXPECT_EQ(w.text(), "");
}

TEST(TextBuffer, UndoDepthKeepsTheNewestStates)
{
	for (int depth : {20, 3}) {
		SCOPED_TRACE(depth);
		Buf t("0123456789012345678901234567890", depth);
		// Each delete after a cursor move saves one state: 25 of them.
		for (int i = 0; i < 25; i++) {
			TextBuffer_SetCursor(t.b, 0);
			TextBuffer_Delete(t.b);
		}
		EXPECT_EQ(t.text().size(), 6u);
		int undos = 0;
		while (TextBuffer_Undo(t.b))
			undos++;
		EXPECT_EQ(undos, depth);
		EXPECT_EQ(t.text().size(), (size_t)(6 + depth));
	}
}

TEST(TextBuffer, MaximumLength)
{
	Buf t("abcd");
	TextBuffer_SetMaxLength(t.b, 5);
	TextBuffer_CursorToEnd(t.b);
	TextBuffer_InsertTextAtCursor(t.b, "efg");
	EXPECT_EQ(t.text(), "abcde");
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 5);
	EXPECT_FALSE(TextBuffer_CanInsertCodepoint(t.b, 'z'));
	EXPECT_FALSE(TextBuffer_InsertCodepoint(t.b, 'z'));
	// A selection will be replaced: the code point fits.
	TextBuffer_SetSelection(t.b, 1, 3);
	EXPECT_TRUE(TextBuffer_InsertCodepoint(t.b, 0x20AC));
	EXPECT_EQ(t.text(), "a\xE2\x82\xAC" "de");
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 2);

	// Inserting inside the text: the cursor stays after what was inserted.
	Buf m("abcd");
	TextBuffer_SetMaxLength(m.b, 5);
	TextBuffer_SetCursor(m.b, 1);
	TextBuffer_InsertTextAtCursor(m.b, "xyz");
	EXPECT_EQ(m.text(), "axbcd");
	EXPECT_EQ(TextBuffer_GetCursor(m.b), 2);

	// A smaller maximum cuts the text by code points; -1 lifts it.
	TextBuffer_SetMaxLength(t.b, 2);
	EXPECT_EQ(t.text(), "a\xE2\x82\xAC");
	EXPECT_EQ(TextBuffer_GetMaxLength(t.b), 2);
	TextBuffer_SetMaxLength(t.b, -1);
	EXPECT_EQ(TextBuffer_InsertText(t.b, 2, "123"), 3);
	EXPECT_EQ(t.text(), "a\xE2\x82\xAC" "123");
}

TEST(TextBuffer, ValidationRulesOnSetText)
{
	struct Case {
		TextBufferValidation rule;
		const char *in, *out;
	};
	// clang-format off
	const Case cases[] = {
		{TextBufferValidation_None, " a\xC3\xA9!", " a\xC3\xA9!"},
		{TextBufferValidation_ASCII, "a\xC3\xA9z", "a??z"},
		{TextBufferValidation_PrintableASCII, "a\tb\x01\xC3\xA9", "a\tb???"},
		{TextBufferValidation_Username, " a..b", "a.b"},
		{TextBufferValidation_Username, "  Jo  Ann", "Jo Ann"},
		{TextBufferValidation_Username, "a. b", "a. b"},
		{TextBufferValidation_Username, "a.-b", "a.b"},
		{TextBufferValidation_Username, "a .b", "a .b"},
		{TextBufferValidation_Username, "a . b", "a .b"},
		{TextBufferValidation_Username, "x!y\xC3\xA9~", "xy"},
		{TextBufferValidation_Letters, "a1 b-C\xC3\xA9", "abC"},
		{TextBufferValidation_LettersSpaces, "a  b1 c", "a b c"},
		{TextBufferValidation_Float, "-1.2.3x-4", "-1.234"},
		{TextBufferValidation_Float, "1-2", "12"},
		{TextBufferValidation_Int, "-12a.3", "-123"},
		{TextBufferValidation_UnsignedInt, "-12a.3", "123"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.in) + " rule " + std::to_string((int)c.rule));
		Buf t;
		TextBuffer_SetValidation(t.b, c.rule);
		EXPECT_TRUE(TextBuffer_SetText(t.b, c.in));
		EXPECT_EQ(t.text(), c.out);
		// Setting the rule on a text already there filters it too.
		Buf u(c.in);
		TextBuffer_SetValidation(u.b, c.rule);
		EXPECT_EQ(u.text(), c.out);
	}
}

TEST(TextBuffer, ValidationRulesOnTypedCharacters)
{
	struct Case {
		TextBufferValidation rule;
		const char *before;
		int codepoint;
		bool allowed;
	};
	// clang-format off
	const Case cases[] = {
		{TextBufferValidation_Int, "", '-', true},
		{TextBufferValidation_Int, "5", '-', false},
		{TextBufferValidation_Int, "5", '.', false},
		{TextBufferValidation_Float, "5", '.', true},
		{TextBufferValidation_Float, "5.1", '.', false},
		{TextBufferValidation_UnsignedInt, "", '-', false},
		{TextBufferValidation_UnsignedInt, "", '7', true},
		{TextBufferValidation_Username, "", '.', false},
		{TextBufferValidation_Username, "", ' ', false},
		{TextBufferValidation_Username, "a", '.', true},
		{TextBufferValidation_Username, "a", '~', false},
		{TextBufferValidation_LettersSpaces, "a ", ' ', false},
		{TextBufferValidation_LettersSpaces, "a", ' ', true},
		{TextBufferValidation_Letters, "a", '1', false},
		{TextBufferValidation_ASCII, "a", 0xE9, false},
		{TextBufferValidation_ASCII, "a", 0x7F, true},
		{TextBufferValidation_PrintableASCII, "a", 0x7F, false},
		{TextBufferValidation_None, "a", 0xE9, true},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.before) + " + " + std::to_string(c.codepoint));
		Buf t(c.before);
		TextBuffer_SetValidation(t.b, c.rule);
		TextBuffer_CursorToEnd(t.b);
		EXPECT_EQ(TextBuffer_CanInsertCodepoint(t.b, c.codepoint), c.allowed);
		EXPECT_EQ(TextBuffer_InsertCodepoint(t.b, c.codepoint), c.allowed);
		EXPECT_EQ(t.text().size(), strlen(c.before) + (c.allowed ? (c.codepoint < 0x80 ? 1 : 2) : 0));
	}
	// InsertChar takes single bytes only.
	Buf t;
	EXPECT_FALSE(TextBuffer_InsertChar(t.b, (char)0xC3));
	EXPECT_FALSE(TextBuffer_InsertChar(t.b, 0));
	EXPECT_EQ(t.text(), "");

	// A type outside the table is reported and means no validation.
	HkAssertRecorder rec;
	Buf u("a1");
	TextBuffer_SetValidation(u.b, TextBufferValidation_Letters);
	EXPECT_EQ(u.text(), "a");
	TextBuffer_SetValidation(u.b, (TextBufferValidation)9);
	EXPECT_TRUE(rec.raised("eValidate >= 0 && eValidate < ARRAY_SIZE(s_TextBufferValidateCallbacks)"));
	EXPECT_EQ(rec.contains("Invalid validation type passed to TextBuffer_SetValidation, assuming no validation"), 1);
	TextBuffer_CursorToEnd(u.b);
	TextBuffer_InsertTextAtCursor(u.b, "2");
	EXPECT_EQ(u.text(), "a2");
}

TEST(TextBuffer, PastedTextGoesThroughTheCharacterCheck)
{
	struct Case {
		TextBufferValidation rule;
		const char *clip, *before, *after;
	};
	// clang-format off
	const Case cases[] = {
		// The check sees the whole pasted text: its leading "-" is refused.
		{TextBufferValidation_Int, "-12a.3", "", "123"},
		{TextBufferValidation_ASCII, "a\xC3\xA9" "b", "", "a?b"},
		{TextBufferValidation_Letters, "x1y", "", "xy"},
		{TextBufferValidation_Username, "  bo b", "", "bo b"},  // the check passes the spaces (the pasted text is not empty), the filter drops the leading ones
		{TextBufferValidation_None, "a\xC3\xA9", "z", "za\xC3\xA9"},
	};
	// clang-format on
	for (const Case &c : cases) {
		SCOPED_TRACE(c.clip);
		Buf t(c.before);
		TextBuffer_SetValidation(t.b, c.rule);
		TextBuffer_CursorToEnd(t.b);
		ASSERT_TRUE(TextBuffer_SetClipboard(t.b, c.clip));
		TextBuffer_Paste(t.b);
		EXPECT_EQ(t.text(), c.after);
		EXPECT_EQ(TextBuffer_GetCursor(t.b), (int)UTF8GetLength(c.after));
	}
}

TEST(TextBuffer, CursorAndSelectionRules)
{
	Buf t("hello world");
	for (int pos : {-1, -5}) {
		TextBuffer_SetCursor(t.b, 0);
		TextBuffer_SetCursor(t.b, pos);
		EXPECT_EQ(TextBuffer_GetCursor(t.b), 11) << pos;
	}
	TextBuffer_SetCursor(t.b, 40);
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 11);
	TextBuffer_MoveCursor(t.b, -100);
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 0);
	TextBuffer_CursorWordRight(t.b);
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 6);
	TextBuffer_CursorWordLeft(t.b);
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 0);

	// Keyboard selection from the cursor, and its text.
	char *sel = NULL;
	TextBuffer_SetCursor(t.b, 6);
	TextBuffer_SelectionRight(t.b);
	TextBuffer_SelectionRight(t.b);
	EXPECT_TRUE(TextBuffer_GetSelection(t.b, &sel, NULL, NULL));
	EXPECT_STREQ(sel, "wo");
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 8);
	TextBuffer_SelectionWordLeft(t.b); // back to the word start: an empty selection
	EXPECT_FALSE(TextBuffer_GetSelection(t.b, NULL, NULL, NULL));
	TextBuffer_SelectionWordLeft(t.b);
	EXPECT_EQ(TextBuffer_GetSelectionEnd(t.b), 0);
	EXPECT_EQ(TextBuffer_GetSelectionStart(t.b), 6);
	int lo, hi;
	EXPECT_TRUE(TextBuffer_GetSelection(t.b, &sel, &lo, &hi));
	EXPECT_STREQ(sel, "hello ");
	EXPECT_EQ(lo, 0);
	EXPECT_EQ(hi, 6);
	// Setting the cursor on the selection end keeps the selection; elsewhere not.
	TextBuffer_SetCursor(t.b, 0);
	EXPECT_TRUE(TextBuffer_GetSelection(t.b, NULL, NULL, NULL));
	TextBuffer_SetCursor(t.b, 3);
	EXPECT_FALSE(TextBuffer_GetSelection(t.b, NULL, NULL, NULL));
	TextBuffer_SelectionToEnd(t.b);
	EXPECT_TRUE(TextBuffer_GetSelection(t.b, &sel, NULL, NULL));
	EXPECT_STREQ(sel, "lo world");
	TextBuffer_ExtendSelectionTo(t.b, 1);
	EXPECT_TRUE(TextBuffer_GetSelection(t.b, &sel, NULL, NULL));
	EXPECT_STREQ(sel, "el");
	TextBuffer_SelectAll(t.b);
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 11);
	TextBuffer_SelectRange(t.b, 2, 100);
	EXPECT_EQ(TextBuffer_GetSelectionEnd(t.b), 11);
	TextBuffer_SetCursor(t.b, 11);
	TextBuffer_SelectionToEnd(t.b);
	EXPECT_FALSE(TextBuffer_GetSelection(t.b, NULL, NULL, NULL));
	estrDestroy(&sel);

	// Deleting a selection moves a cursor after it back by the deleted count.
	Buf d("abcdef");
	TextBuffer_SetSelection(d.b, 1, 3);
	EXPECT_TRUE(TextBuffer_DeleteSelection(d.b));
	EXPECT_EQ(d.text(), "adef");
	EXPECT_EQ(TextBuffer_GetCursor(d.b), 1);
	TextBuffer_SetSelection(d.b, 3, 1); // the cursor on the smaller bound stays
	EXPECT_TRUE(TextBuffer_DeleteSelection(d.b));
	EXPECT_EQ(d.text(), "af");
	EXPECT_EQ(TextBuffer_GetCursor(d.b), 1);
	TextBuffer_SetSelection(d.b, 0, 1);
	EXPECT_TRUE(TextBuffer_Backspace(d.b)); // a selection is deleted
	EXPECT_EQ(d.text(), "f");
	EXPECT_EQ(TextBuffer_GetCursor(d.b), 0);
	EXPECT_FALSE(TextBuffer_Backspace(d.b));
	TextBuffer_CursorToEnd(d.b);
	EXPECT_FALSE(TextBuffer_Delete(d.b));
	EXPECT_FALSE(TextBuffer_DeleteSelection(d.b));
}

TEST(TextBuffer, WordEdits)
{
	Buf t("one two three");
	TextBuffer_SetCursor(t.b, 6); // inside "two"
	EXPECT_STREQ(TextBuffer_GetWordAtCursor(t.b, " "), "two");
	EXPECT_TRUE(TextBuffer_ReplaceWordAtCursor(t.b, "2", " "));
	EXPECT_EQ(t.text(), "one 2 three");
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 5);
	EXPECT_TRUE(TextBuffer_DeleteWordLeft(t.b, " "));
	EXPECT_EQ(t.text(), "one  three");
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 4);
	EXPECT_TRUE(TextBuffer_DeleteWordRight(t.b, " "));
	EXPECT_EQ(t.text(), "one three");
	TextBuffer_SetCursor(t.b, 0);
	EXPECT_STREQ(TextBuffer_GetWordAtCursor(t.b, " "), "");
	EXPECT_FALSE(TextBuffer_ReplaceWordAtCursor(t.b, "x", " "));
	EXPECT_FALSE(TextBuffer_ReplaceRange(t.b, 0, 2, "x"));
	TextBuffer_SetCursor(t.b, 1);
	EXPECT_TRUE(TextBuffer_ReplaceRange(t.b, 4, 100, "3"));
	EXPECT_EQ(t.text(), "one 3");
	EXPECT_TRUE(TextBuffer_ReplaceRange(t.b, 9, 12, "!"));
	EXPECT_EQ(t.text(), "one 3!");
	TextBuffer_Undo(t.b);
	EXPECT_EQ(t.text(), "one 3");
}

TEST(TextBuffer, PrivateClipboardCopyCutPasteLine)
{
	Buf t("alpha beta");
	TextBuffer_SetSelection(t.b, 0, 5);
	EXPECT_TRUE(TextBuffer_Copy(t.b));
	EXPECT_STREQ(TextBuffer_GetClipboardText(t.b), "alpha");
	TextBuffer_SetSelection(t.b, 5, 10);
	EXPECT_TRUE(TextBuffer_Cut(t.b));
	EXPECT_EQ(t.text(), "alpha");
	EXPECT_STREQ(TextBuffer_GetClipboardText(t.b), " beta");
	TextBuffer_SetCursor(t.b, 0);
	TextBuffer_Paste(t.b);
	EXPECT_EQ(t.text(), " betaalpha");
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 5);
	TextBuffer_Undo(t.b);
	EXPECT_EQ(t.text(), "alpha");

	TextBuffer_SetClipboard(t.b, "x\r\ny");
	TextBuffer_CursorToEnd(t.b);
	TextBuffer_PasteLine(t.b);
	EXPECT_EQ(t.text(), "alphax");
	TextBuffer_SelectAll(t.b);
	EXPECT_TRUE(TextBuffer_Copy(t.b));
	TextBuffer_ClearSelection(t.b);
	EXPECT_FALSE(TextBuffer_Copy(t.b));
	EXPECT_STREQ(TextBuffer_GetClipboardText(t.b), "alphax");
}

TEST(TextBuffer, SystemClipboardRoundTripAndEmbeddedNul)
{
	Buf t("caf\xC3\xA9");
	TextBuffer_UseSystemClipboard(t.b, true);
	TextBuffer_SelectAll(t.b);
	ASSERT_TRUE(TextBuffer_Copy(t.b));
	Buf other;
	TextBuffer_UseSystemClipboard(other.b, true);
	TextBuffer_Paste(other.b);
	EXPECT_EQ(other.text(), "caf\xC3\xA9");

	// Unicode text holding a NUL: the text up to it is pasted.
	const wchar_t data[] = {L'a', L'b', 0, L'c', 0};
	HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof(data));
	ASSERT_NE(mem, nullptr);
	memcpy(GlobalLock(mem), data, sizeof(data));
	GlobalUnlock(mem);
	ASSERT_TRUE(OpenClipboard(NULL));
	EmptyClipboard();
	SetClipboardData(CF_UNICODETEXT, mem);
	CloseClipboard();
	Buf n("x");
	TextBuffer_UseSystemClipboard(n.b, true);
	TextBuffer_CursorToEnd(n.b);
	TextBuffer_Paste(n.b);
	EXPECT_EQ(n.text(), "xab");
}

TEST(TextBuffer, BadInputIsRefusedWithoutChange)
{
	Buf t("ok");
	EXPECT_FALSE(TextBuffer_SetText(t.b, "bad\xC3"));
	EXPECT_FALSE(TextBuffer_SetText(t.b, "\xFF"));
	EXPECT_EQ(t.text(), "ok");
	EXPECT_EQ(TextBuffer_InsertText(t.b, 1, "\x80"), 0);
	EXPECT_EQ(TextBuffer_InsertText(t.b, 3, "z"), 0); // past the end
	EXPECT_EQ(TextBuffer_InsertText(t.b, -1, "z"), 0);
	EXPECT_EQ(t.text(), "ok");
	EXPECT_TRUE(TextBuffer_SetClipboard(t.b, "good"));
	EXPECT_FALSE(TextBuffer_SetClipboard(t.b, "b\xE2\x82"));
	EXPECT_STREQ(TextBuffer_GetClipboardText(t.b), "good");
	EXPECT_EQ(TextBuffer_DeleteChars(t.b, 5, 1), 0);
	EXPECT_EQ(TextBuffer_DeleteChars(t.b, 1, 50), 1);
	EXPECT_EQ(t.text(), "o");
	EXPECT_TRUE(TextBuffer_SetText(t.b, NULL));
	EXPECT_EQ(t.text(), "");

	// Text is kept NFC; lengths and positions count code points.
	EXPECT_TRUE(TextBuffer_SetText(t.b, "e\xCC\x81t\xC3\xA9"));
	EXPECT_EQ(t.text(), "\xC3\xA9t\xC3\xA9");
	TextBuffer_CursorToEnd(t.b);
	EXPECT_EQ(TextBuffer_GetCursor(t.b), 3);
	TextBuffer_Backspace(t.b);
	EXPECT_EQ(t.text(), "\xC3\xA9t");
	TextBuffer_SetText(t.b, "  pad \t\r\n");
	TextBuffer_Trim(t.b);
	EXPECT_EQ(t.text(), "pad");
}

TEST(TextBuffer, ProfanityFilteredCopyFollowsTheText)
{
	// Capitals to small letters, as list words and texts are reduced.
	ReductionSetList *list = (ReductionSetList *)StructCreate(parse_ReductionSetList);
	ParserReadText("ReductionSet T\n{\nReductionMapping\n{\nSourceRange A Z\nTargetRange a z\n}\n}\n",
		parse_ReductionSetList, list, 0, "filter", __FUNCTION__, __LINE__);
	ReductionSetDestroyTable();
	ReductionSetBuildTable(list->eaReductionSets[0]);
	StructDestroy(parse_ReductionSetList, list);
	FilterSet *saved = g_pProfanityFilterSet;
	g_pProfanityFilterSet = FilterSet_Create();
	FilterSet_AddWord(g_pProfanityFilterSet, FilterSetMode_Substring, "bad", 0);
	Buf t("so bad");
	std::string filtered = TextBuffer_GetProfanityFilteredText(t.b, true);
	EXPECT_EQ(filtered.substr(0, 3), "so ");
	EXPECT_NE(filtered, "so bad");
	EXPECT_EQ(filtered.size(), 6u);
	EXPECT_STREQ(TextBuffer_GetProfanityFilteredText(t.b, false), "so bad");
	TextBuffer_SetText(t.b, "so good");
	EXPECT_STREQ(TextBuffer_GetProfanityFilteredText(t.b, true), "so good");
	FilterSet_Destroy(g_pProfanityFilterSet);
	g_pProfanityFilterSet = saved;
}

} // namespace

// A state made as a struct (a buffer's, or one of the undo stacks') starts
// with an empty text, not a missing one.
TEST(TextBuffer, ANewStateHoldsAnEmptyText)
{
	TextBufferState *s = (TextBufferState *)StructCreate(parse_TextBufferState);
	ASSERT_NE(s, nullptr);
	ASSERT_NE(s->Text, nullptr);
	EXPECT_STREQ(s->Text, "");
	EXPECT_EQ(estrLength(&s->Text), 0);
	StructDestroy(parse_TextBufferState, s);
}
