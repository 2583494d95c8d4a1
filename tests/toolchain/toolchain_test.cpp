// The toolchain's contract where a mistake would be silent: record layout,
// 2-byte wchar_t, resources compiled by wrc and read back through Win32.
#include "hk_test.h"

#include <windows.h>
#include <commctrl.h>
#include <string.h>
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace {

struct LayoutProbe
{
	int a;
	alignas(8) int64_t b;
	alignas(8) double c;
};
static_assert(sizeof(LayoutProbe) == 24, "Windows layout of a record with 64-bit members");
static_assert(offsetof(LayoutProbe, b) == 8 && offsetof(LayoutProbe, c) == 16);

TEST(Toolchain, RecordLayoutAndTypeSizes)
{
	EXPECT_EQ(sizeof(void *), 4u);
	EXPECT_EQ(sizeof(long), 4u);
	EXPECT_EQ(sizeof(wchar_t), 2u);
	EXPECT_EQ(alignof(LayoutProbe), 8u);
	LayoutProbe arr[2];
	EXPECT_EQ((char *)&arr[1] - (char *)&arr[0], 24);
}

TEST(Toolchain, WideStringsUseTwoByteUnits)
{
	std::wstring w = L"h\u00e9llo";
	w += L" world";
	EXPECT_EQ(w.size(), 11u);
	EXPECT_EQ(w.find(L"world"), 6u);
	EXPECT_EQ(lstrlenW(w.c_str()), 11);
}

TEST(Toolchain, CustomResourceTypeReadsBack)
{
	HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(200), L"Messages");
	ASSERT_NE(res, nullptr);
	HGLOBAL h = LoadResource(nullptr, res);
	ASSERT_NE(h, nullptr);
	DWORD size = SizeofResource(nullptr, res);
	const char *data = (const char *)LockResource(h);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(std::string(data, size), "English\nhello resources\n");
}

TEST(Toolchain, DialogTemplateReadsBack)
{
	HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(101), (LPCWSTR)RT_DIALOG);
	ASSERT_NE(res, nullptr);
	const WORD *tmpl = (const WORD *)LockResource(LoadResource(nullptr, res));
	ASSERT_NE(tmpl, nullptr);
	// DLGTEMPLATEEX starts with version 1 and signature 0xFFFF.
	EXPECT_EQ(tmpl[0], 1);
	EXPECT_EQ(tmpl[1], 0xFFFF);

	INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
	ASSERT_TRUE(InitCommonControlsEx(&icc));
	// Create the dialog hidden (message windows need no display) and read a control.
	HWND dlg = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101), HWND_MESSAGE, nullptr, 0);
	ASSERT_NE(dlg, nullptr);
	wchar_t text[64] = {};
	GetDlgItemTextW(dlg, 1001, text, 64);
	EXPECT_STREQ(std::wstring(text) == L"Probe text" ? "ok" : "mismatch", "ok");
	DestroyWindow(dlg);
}

} // namespace
