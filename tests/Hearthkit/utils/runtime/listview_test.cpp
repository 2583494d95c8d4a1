// The list view bound to a field table, on a report-view control of a plain
// window under the test display. Notifications are handed to the handler as
// the parent dialog would get them.
#include "hk_test.h"

#include <windows.h>

#include <commctrl.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "earray.h"
#include "hk_asserthook.h"
#include "hk_startup.h"
#include "listview.h"
#include "parsetableinfo.h"
#include "utf8.h"

namespace {

struct LvInner {
	int depth;
	char *label;
};
struct LvRow {
	int id;
	char name[32];
	LvInner inner;
	float weight;
	int hidden;
	uint8_t flag;
};
struct LvStamped {
	int id;
	int stamp;
};

// clang-format off
ParseTable parse_LvInner[] = {
	{ "LvInner", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LvInner), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "depth", TOK_INT_X, offsetof(LvInner, depth), 0, NULL, 0, NULL },
	{ "label", TOK_STRING_X | TOK_INDIRECT, offsetof(LvInner, label), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_LvRow[] = {
	{ "LvRow", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LvRow), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id", TOK_INT_X, offsetof(LvRow, id), 0, NULL, 0, NULL },
	{ "idAlias", TOK_INT_X | TOK_REDUNDANTNAME, offsetof(LvRow, id), 0, NULL, 0, NULL },
	{ "name", TOK_STRING_X, offsetof(LvRow, name), 32, NULL, 120 << 8, NULL },
	{ "inner", TOK_STRUCT_X, offsetof(LvRow, inner), sizeof(LvInner), parse_LvInner, 0, NULL },
	{ "weight", TOK_F32_X, offsetof(LvRow, weight), 0, NULL, 0, NULL },
	{ "hidden", TOK_INT_X, offsetof(LvRow, hidden), 0, NULL, 0, "NO_LIST_VIEW = 1" },
	{ "flag", TOK_BOOL_X, offsetof(LvRow, flag), 0, NULL, 0, "NO_LIST_VIEW = 0" },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
ParseTable parse_LvStamped[] = {
	{ "LvStamped", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(LvStamped), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "id", TOK_INT_X, offsetof(LvStamped, id), 0, NULL, 0, NULL },
	{ "stamp", TOK_TIMESTAMP_X, offsetof(LvStamped, stamp), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

const int kControlId = 100;

struct Fixture : testing::Test {
	HWND parent = NULL, control = NULL;
	ListView *lv = nullptr;
	LvRow rows[4] = {};
	char labels[4][16] = {};

	static void SetUpTestSuite()
	{
		INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES};
		InitCommonControlsEx(&icc);
		ParserSetTableInfo(parse_LvInner, sizeof(LvInner), "LvInner", NULL, __FILE__);
		ParserSetTableInfo(parse_LvRow, sizeof(LvRow), "LvRow", NULL, __FILE__);
		ParserSetTableInfo(parse_LvStamped, sizeof(LvStamped), "LvStamped", NULL, __FILE__);
	}
	void SetUp() override
	{
		parent = CreateWindowExW(0, L"STATIC", L"list view test", WS_OVERLAPPEDWINDOW, 0, 0, 600, 400, NULL, NULL,
			NULL, NULL);
		control = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 580, 380, parent,
			(HMENU)(INT_PTR)kControlId, NULL, NULL);
		ASSERT_TRUE(control);
		const int ids[4] = {5, 1, 3, 9};
		const char *names[4] = {"two words", "b", "c", "d"};
		for (int i = 0; i < 4; i++) {
			rows[i].id = ids[i];
			strcpy(rows[i].name, names[i]);
			rows[i].inner.depth = 10 * (i + 1);
			snprintf(labels[i], sizeof(labels[i]), "L%d", i);
			rows[i].inner.label = labels[i];
			rows[i].weight = 1.5f;
			rows[i].hidden = 77;
		}
		lv = listViewCreate();
		listViewInit(lv, parse_LvRow, parent, control);
	}
	void TearDown() override
	{
		listViewDestroy(lv);
		DestroyWindow(parent);
	}
	std::string cell(int item, int column)
	{
		wchar_t buf[256] = {0};
		LVITEMW get = {};
		get.iSubItem = column;
		get.pszText = buf;
		get.cchTextMax = 255;
		SendMessageW(control, LVM_GETITEMTEXTW, (WPARAM)item, (LPARAM)&get);
		char out[512];
		WideToUTF8StrConvert(buf, out, sizeof(out));
		return out;
	}
	int items() { return (int)SendMessageW(control, LVM_GETITEMCOUNT, 0, 0); }
	std::string column0Order()
	{
		std::string s;
		for (int i = 0; i < items(); i++)
			s += (i ? "," : "") + cell(i, 0);
		return s;
	}
	LRESULT notify(int code, int subItem = 0)
	{
		NMLISTVIEW n = {};
		n.hdr.hwndFrom = control;
		n.hdr.idFrom = kControlId;
		n.hdr.code = (UINT)code;
		n.iItem = -1;
		n.iSubItem = subItem;
		return listViewHandleNotify(lv, kControlId, &n.hdr, nullptr);
	}
};

TEST_F(Fixture, ColumnsComeFromTheTableWithTheEmbeddedStructInPlace)
{
	const char *want[] = {"id", "name", "depth", "label", "weight", "flag"};
	const int widths[] = {75, 120, 75, 75, 75, 75};
	ASSERT_EQ(lv->numColumns, 6);
	for (int c = 0; c < 6; c++) {
		SCOPED_TRACE(c);
		wchar_t buf[64] = {0};
		LVCOLUMNW col = {};
		col.mask = LVCF_TEXT | LVCF_WIDTH;
		col.pszText = buf;
		col.cchTextMax = 63;
		ASSERT_TRUE(SendMessageW(control, LVM_GETCOLUMNW, (WPARAM)c, (LPARAM)&col));
		char name[64];
		WideToUTF8StrConvert(buf, name, sizeof(name));
		EXPECT_STREQ(name, want[c]);
		EXPECT_EQ(col.cx, widths[c]);
	}
	wchar_t buf[64];
	LVCOLUMNW col = {};
	col.mask = LVCF_TEXT;
	col.pszText = buf;
	col.cchTextMax = 63;
	EXPECT_FALSE(SendMessageW(control, LVM_GETCOLUMNW, 6, (LPARAM)&col)); // "hidden" has none
}

TEST_F(Fixture, CellsAreTheFieldsTextsWithoutQuotes)
{
	EXPECT_EQ(listViewAddItem(lv, &rows[0]), 0);
	EXPECT_EQ(listViewAddItem(lv, &rows[1]), 1);
	ASSERT_EQ(items(), 2);
	EXPECT_EQ(cell(0, 0), "5");
	EXPECT_EQ(cell(0, 1), "two words");
	EXPECT_EQ(cell(0, 2), "10");
	EXPECT_EQ(cell(0, 3), "L0");
	EXPECT_EQ(cell(0, 4), "1.500000");
	EXPECT_EQ(cell(1, 1), "b");
	rows[0].id = 42;
	rows[0].inner.depth = 7;
	listViewItemChanged(lv, &rows[0]);
	EXPECT_EQ(cell(0, 0), "42");
	EXPECT_EQ(cell(0, 2), "7");
	HkAssertRecorder rec;
	listViewItemChanged(lv, &rows[3]);
	EXPECT_EQ(rec.contains("listViewItemChanged called with an item that is not in the list!"), 1);
}

TEST_F(Fixture, UnsupportedFieldTypeIsAnAssertion)
{
	HkAssertRecorder rec;
	ListView *other = listViewCreate();
	HWND second = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | LVS_REPORT, 0, 0, 100, 100, parent, NULL, NULL,
		NULL);
	listViewInit(other, parse_LvStamped, parent, second);
	EXPECT_EQ(rec.contains("This type not supported by ListView"), 1);
	EXPECT_EQ(other->numColumns, 1);
	listViewDestroy(other);
}

TEST_F(Fixture, RemovalKeepsTheOtherIndices)
{
	for (int i = 0; i < 3; i++)
		listViewAddItem(lv, &rows[i]);
	EXPECT_EQ(listViewRemoveItem(lv, 1), &rows[1]);
	EXPECT_EQ(listViewGetCount(lv), 3); // a null slot in the middle
	EXPECT_EQ(items(), 2);
	EXPECT_EQ(listViewGetElement(lv, 1), nullptr);
	EXPECT_EQ(listViewGetElement(lv, 2), &rows[2]);
	EXPECT_EQ(listViewFindElement(lv, &rows[2]), 2);
	rows[2].id = 33;
	listViewItemChanged(lv, &rows[2]);
	EXPECT_EQ(column0Order(), "5,33");
	// The last one goes with the null slot before it.
	EXPECT_EQ(listViewRemoveItem(lv, 2), &rows[2]);
	EXPECT_EQ(listViewGetCount(lv), 1);
	EXPECT_EQ(ea32Size(&lv->eaForegroundColors), 1);
	EXPECT_EQ(ea32Size(&lv->eaBackgroundColors), 1);
	EXPECT_EQ(listViewAddItem(lv, &rows[3]), 1);
	EXPECT_EQ(column0Order(), "5,9");
	HkAssertRecorder rec;
	EXPECT_EQ(listViewRemoveItem(lv, -1), nullptr);
	EXPECT_EQ(rec.contains("Invalid item number being removed from listView"), 1);
	listViewClear(lv, nullptr);
	EXPECT_EQ(listViewGetCount(lv), 0);
	EXPECT_EQ(items(), 0);
}

TEST_F(Fixture, HeaderClicksSortAscendingDescendingAscending)
{
	for (int i = 0; i < 4; i++)
		listViewAddItem(lv, &rows[i]);
	EXPECT_EQ(column0Order(), "5,1,3,9");
	notify(LVN_COLUMNCLICK, 0);
	EXPECT_EQ(column0Order(), "1,3,5,9");
	notify(LVN_COLUMNCLICK, 0);
	EXPECT_EQ(column0Order(), "9,5,3,1");
	notify(LVN_COLUMNCLICK, 0);
	EXPECT_EQ(column0Order(), "1,3,5,9");
	// Another column starts ascending; a column of the embedded struct sorts
	// by its field.
	rows[0].inner.depth = 99;
	listViewItemChanged(lv, &rows[0]);
	notify(LVN_COLUMNCLICK, 2);
	EXPECT_EQ(column0Order(), "1,3,9,5");
	listViewSetSortable(lv, 0);
	notify(LVN_COLUMNCLICK, 0);
	EXPECT_EQ(column0Order(), "1,3,9,5");
}

int byNameLength(ListView *, const void *a, const void *b)
{
	return (int)strlen(((const LvRow *)a)->name) - (int)strlen(((const LvRow *)b)->name);
}

TEST_F(Fixture, ColumnComparatorReplacesTheFieldComparison)
{
	for (int i = 0; i < 3; i++)
		listViewAddItem(lv, &rows[i]);
	listViewSetColumnCompare(lv, 1, byNameLength);
	listViewSortDescending(lv, 1);
	EXPECT_EQ(cell(0, 1), "two words");
	listViewSort(lv, 1);
	EXPECT_EQ(cell(2, 1), "two words");
}

TEST_F(Fixture, SelectionAndCheckBoxesAreVisited)
{
	listViewSetCheckBoxes(lv, 1);
	for (int i = 0; i < 4; i++)
		listViewAddItem(lv, &rows[i]);
	listViewSelect(lv, &rows[1], 1);
	listViewSelect(lv, &rows[3], 1);
	EXPECT_TRUE(listViewIsSelected(lv, &rows[3]));
	EXPECT_FALSE(listViewIsSelected(lv, &rows[0]));
	EXPECT_EQ(listViewCountSelected(lv), 2);
	EXPECT_EQ(listViewGetFirstSelected(lv), 1);
	std::vector<void *> seen;
	auto record = [](ListView *, void *element, void *user) { ((std::vector<void *> *)user)->push_back(element); };
	EXPECT_EQ(listViewForEachSelected(lv, record, &seen), 2);
	EXPECT_EQ(seen, (std::vector<void *>{&rows[1], &rows[3]}));
	listViewSetChecked(lv, &rows[2], 1);
	EXPECT_TRUE(listViewIsChecked(lv, &rows[2]));
	EXPECT_FALSE(listViewIsChecked(lv, &rows[0]));
	seen.clear();
	EXPECT_EQ(listViewForEachChecked(lv, record, &seen), 1);
	EXPECT_EQ(seen, (std::vector<void *>{&rows[2]}));
	listViewSelectAll(lv, 0);
	EXPECT_EQ(listViewCountSelected(lv), 0);
	EXPECT_EQ(listViewGetFirstSelected(lv), -1);
	seen.clear();
	EXPECT_EQ(listViewForEachItem(lv, record, &seen), 4);
}

void *gActivated;
void recordActivation(ListView *, void *element, void *) { gActivated = element; }

TEST_F(Fixture, ArrowKeysActivateTheNeighbourRow)
{
	for (int i = 0; i < 3; i++)
		listViewAddItem(lv, &rows[i]);
	struct Case {
		int mark;
		WORD key;
		void *want;
	} cases[] = {
		{1, VK_DOWN, &rows[2]}, {2, VK_DOWN, &rows[2]}, {1, VK_UP, &rows[0]}, {0, VK_UP, &rows[0]},
		{1, 'A', nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mark * 1000 + c.key);
		gActivated = nullptr;
		SendMessageW(control, LVM_SETSELECTIONMARK, 0, c.mark);
		NMLVKEYDOWN key = {};
		key.hdr.code = (UINT)LVN_KEYDOWN;
		key.hdr.idFrom = kControlId;
		key.wVKey = c.key;
		listViewHandleNotify(lv, kControlId, &key.hdr, recordActivation);
		EXPECT_EQ(gActivated, c.want);
	}
	gActivated = nullptr;
	NMLVKEYDOWN key = {};
	key.hdr.code = (UINT)LVN_KEYDOWN;
	key.wVKey = VK_DOWN;
	listViewHandleNotify(lv, kControlId + 1, &key.hdr, recordActivation); // another control
	EXPECT_EQ(gActivated, nullptr);
}

TEST_F(Fixture, ClickTogglesTheRowUnderThePointAndActivatesIt)
{
	for (int i = 0; i < 3; i++)
		listViewAddItem(lv, &rows[i]);
	RECT r = {};
	r.left = LVIR_LABEL;
	ASSERT_TRUE(SendMessageW(control, LVM_GETITEMRECT, 1, (LPARAM)&r));
	NMITEMACTIVATE click = {};
	click.hdr.code = (UINT)NM_CLICK;
	click.iItem = -1;
	click.ptAction = {r.left + 2, (r.top + r.bottom) / 2};
	gActivated = nullptr;
	listViewHandleNotify(lv, kControlId, &click.hdr, recordActivation);
	EXPECT_TRUE(listViewIsSelected(lv, &rows[1]));
	EXPECT_EQ(gActivated, &rows[1]);
	gActivated = nullptr;
	listViewHandleNotify(lv, kControlId, &click.hdr, recordActivation); // deselects, no activation
	EXPECT_FALSE(listViewIsSelected(lv, &rows[1]));
	EXPECT_EQ(gActivated, nullptr);
	// With an item: the row at the selection mark.
	SendMessageW(control, LVM_SETSELECTIONMARK, 0, 2);
	click.iItem = 0;
	listViewHandleNotify(lv, kControlId, &click.hdr, recordActivation);
	EXPECT_EQ(gActivated, &rows[2]);
}

TEST_F(Fixture, AutoSizeFitsTheWidestText)
{
	strcpy(rows[1].name, "a much longer name than the rest");
	for (int i = 0; i < 3; i++)
		listViewAddItem(lv, &rows[i]);
	listViewAutoSizeColumns(lv);
	auto widthOf = [&](int c) { return (int)SendMessageW(control, LVM_GETCOLUMNWIDTH, c, 0); };
	auto textWidth = [&](const wchar_t *t) { return (int)SendMessageW(control, LVM_GETSTRINGWIDTHW, 0, (LPARAM)t); };
	EXPECT_EQ(widthOf(1), textWidth(L"a much longer name than the rest") + 12);
	EXPECT_EQ(widthOf(0), textWidth(L"id") + 12 > textWidth(L"5") + 12 ? textWidth(L"id") + 12 : textWidth(L"5") + 12);
	listViewSetCheckBoxes(lv, 1);
	listViewAutoSizeColumns(lv);
	EXPECT_EQ(widthOf(0), textWidth(L"5") + 12 + 28 > textWidth(L"id") + 12 ? textWidth(L"5") + 40 : textWidth(L"id") + 12);
}

void subColors(ListView *, int, int, COLORREF *fg, COLORREF *) { *fg = RGB(1, 2, 3); }

TEST_F(Fixture, CustomDrawAnswersAndRowColours)
{
	for (int i = 0; i < 4; i++)
		listViewAddItem(lv, &rows[i]);
	NMLVCUSTOMDRAW cd = {};
	cd.nmcd.hdr.code = (UINT)NM_CUSTOMDRAW;
	cd.nmcd.dwDrawStage = CDDS_PREPAINT;
	EXPECT_EQ(listViewHandleNotify(lv, kControlId, &cd.nmcd.hdr, nullptr), CDRF_NOTIFYITEMDRAW);
	EXPECT_EQ(GetWindowLongPtrW(parent, DWLP_MSGRESULT), CDRF_NOTIFYITEMDRAW);

	EXPECT_EQ(listViewSetItemColors(lv, &rows[1], RGB(200, 0, 0), LISTVIEW_COLOR_UNSET), 1);
	EXPECT_EQ(listViewSetItemColors(lv, &rows[3], LISTVIEW_COLOR_UNSET, RGB(1, 2, 3)), 3);
	LvRow stranger = {};
	EXPECT_EQ(listViewSetItemColors(lv, &stranger, 0, 0), -1);
	struct Case {
		int row;
		COLORREF fg, bg;
	} cases[] = {
		{0, RGB(9, 9, 9), RGB(100, 100, 100)},
		{1, RGB(200, 0, 0), RGB(100, 100, 100)},
		{3, RGB(9, 9, 9), RGB(1, 2, 3)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.row);
		cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
		cd.nmcd.lItemlParam = c.row;
		cd.clrText = RGB(9, 9, 9);
		cd.clrTextBk = RGB(100, 100, 100);
		EXPECT_EQ(listViewHandleNotify(lv, kControlId, &cd.nmcd.hdr, nullptr), CDRF_NEWFONT);
		EXPECT_EQ(cd.clrText, c.fg);
		EXPECT_EQ(cd.clrTextBk, c.bg);
	}
	listViewResetItemColors(lv, &rows[3]);
	COLORREF fg = RGB(9, 9, 9), bg = RGB(100, 100, 100);
	listViewDefaultItemColors(lv, 3, &fg, &bg); // rows 3-5 of every six are banded
	EXPECT_EQ(bg, RGB(84, 84, 94));

	listViewSetColorFuncs(lv, listViewDefaultItemColors, subColors);
	cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
	cd.nmcd.lItemlParam = 0;
	EXPECT_EQ(listViewHandleNotify(lv, kControlId, &cd.nmcd.hdr, nullptr), CDRF_NEWFONT | CDRF_NOTIFYSUBITEMDRAW);
	cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
	EXPECT_EQ(listViewHandleNotify(lv, kControlId, &cd.nmcd.hdr, nullptr), CDRF_NEWFONT);
	EXPECT_EQ(cd.clrText, RGB(1, 2, 3));

	listViewSetCustomDraw(lv, 0);
	cd.nmcd.dwDrawStage = CDDS_PREPAINT;
	EXPECT_EQ(listViewHandleNotify(lv, kControlId, &cd.nmcd.hdr, nullptr), 0);
}

TEST(ListViewColors, BandContrastAndGradient)
{
	struct Case {
		COLORREF in, band, contrast;
	} cases[] = {
		{RGB(100, 100, 100), RGB(84, 84, 94), RGB(228, 228, 228)},
		{RGB(10, 20, 3), RGB(0, 4, 0), RGB(138, 148, 131)},
		{RGB(127, 126, 255), RGB(111, 110, 249), RGB(255, 254, 255)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.in);
		EXPECT_EQ(listViewBandColor(c.in), c.band);
		EXPECT_EQ(listViewContrastColor(c.in), c.contrast);
	}
	const int shades[6] = {32, 16, 0, 16, 32, 48};
	for (int row = 0; row < 12; row++) {
		SCOPED_TRACE(row);
		const int s = shades[row % 6];
		EXPECT_EQ(listViewGradientColor(RGB(40, 100, 200), row), RGB(40 - s < 0 ? 0 : 40 - s, 100 - s, 200 - s));
	}
	const COLORREF window = GetSysColor(COLOR_WINDOW);
	EXPECT_EQ(listViewBandColor(LISTVIEW_COLOR_SYSTEM), listViewBandColor(window));
}

} // namespace
