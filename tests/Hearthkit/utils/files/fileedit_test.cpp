// Opening a file for editing: text kinds go to the "edit" verb (or the text
// editor when that fails); anything else is shown, never started.
#include "hk_test.h"

#include <windows.h>

#include <string>
#include <vector>

#include "fileedit.h"

namespace {

// The shell hook returns before the test looks at its arguments, so they are copied into strings
// here instead of being kept as pointers.
struct Call {
	std::string verb, file, params;
};
std::vector<Call> gCalls;
std::vector<std::string> gShown;
// ShellExecute reports success with a value above 32, so 42 counts as opened and a test sets 32 or
// less to make the "edit" verb fail.
int gEditAnswer = 42;

HINSTANCE recordShell(HWND, const char *verb, const char *file, const char *params, const char *, int)
{
	gCalls.push_back({verb ? verb : "", file ? file : "", params ? params : ""});
	// Only "edit" gets the adjustable answer. Other verbs succeed, so the fallback can work after
	// "edit" has failed.
	return (HINSTANCE)(INT_PTR)(gCalls.back().verb == "edit" ? gEditAnswer : 42);
}

int recordShown(const char *text, const char *)
{
	gShown.push_back(text);
	return IDOK;
}

// Lives as long as one case: construction empties the records and restores the answer, and
// destruction unhooks even when a failed ASSERT leaves the test early.
struct Hooks {
	Hooks()
	{
		gCalls.clear();
		gShown.clear();
		gEditAnswer = 42;
		fileEditSetShellExecuteForTest(recordShell);
		fileEditSetShowPathForTest(recordShown);
	}
	~Hooks()
	{
		fileEditSetShellExecuteForTest(nullptr);
		fileEditSetShowPathForTest(nullptr);
	}
};

TEST(FileEdit, OnlyTextKindsAreOpened)
{
	struct Case {
		const char *path;
		int editable;
	} cases[] = {
		{"C:/data/readme.txt", 1}, {"C:/data/README.TXT", 1}, {"logs/run.log", 1}, {"defs/powers.def", 1},
		{"C:/tools/evil.exe", 0}, {"C:/tools/run.com", 0}, {"x.vbs", 0}, {"C:/a.txt/noext", 0},
		{"C:/dir.d/file", 0}, {"", 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		Hooks hooks;
		EXPECT_EQ(fileIsEditableKind(c.path), c.editable);
		EXPECT_EQ(fileEditOrOpen(c.path), c.editable);
		if (c.editable) {
			ASSERT_EQ(gCalls.size(), 1u);
			EXPECT_EQ(gCalls[0].verb, "edit");
			EXPECT_EQ(gCalls[0].file, c.path);
			EXPECT_TRUE(gShown.empty());
		} else {
			EXPECT_TRUE(gCalls.empty());
			// An empty path is neither opened nor shown, while a refused path such as "x.vbs" is
			// shown once.
			EXPECT_EQ(gShown.size(), c.path[0] ? 1u : 0u);
			if (!gShown.empty()) {
				EXPECT_NE(gShown[0].find(c.path), std::string::npos);
			}
		}
	}
}

TEST(FileEdit, WithoutAnEditVerbTheTextEditorOpensIt)
{
	Hooks hooks;
	// Set after Hooks is built, because its constructor puts the answer back to 42.
	gEditAnswer = 31; // SE_ERR_NOASSOC
	EXPECT_EQ(fileEditOrOpen("C:/data/notes.txt"), 1);
	ASSERT_EQ(gCalls.size(), 2u);
	EXPECT_EQ(gCalls[1].verb, "open");
	EXPECT_EQ(gCalls[1].file, "notepad.exe");
	EXPECT_EQ(gCalls[1].params, "\"C:/data/notes.txt\"");
}

} // namespace
