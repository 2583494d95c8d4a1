// The list view bound to field tables.
#include "listview.h"

#include <commctrl.h>
#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "structcompare.h"
#include "superassert.h"
#include "textparserarrays.h"
#include "textparserformat.h"
#include "utf8.h"

// A caller's comparison for one column, used in place of the field comparison. The list view owns
// these records and frees them in listViewDestroy.
typedef struct ListViewColumnCompare {
	int column;
	ListViewCompareFunc compare;
} ListViewColumnCompare;

// The list view and column of the last header click, for the direction.
static ListView *s_lastSortList;
static int s_lastSortColumn = -1;

// The cell texts are written here.
static char *s_scratch;
// Opened over s_scratch by the first cell written and kept for later ones. All list views share
// the pair, so cell texts can be produced by only one thread at a time.
static FileWrapper *s_scratchFile;

// The list starts on its own element array with the default colours, sorting and custom draw on.
// It has no table or control until listViewInit.
ListView *listViewCreate(void)
{
	ListView *lv = (ListView *)calloc(1, sizeof(ListView));
	lv->eaElements = &lv->internalElements;
	lv->item_color_func = listViewDefaultItemColors;
	lv->sortable = 1;
	lv->customDraw = 1;
	return lv;
}

// Follows the nesting of the tables: sub[i] is set only for rows that hold an embedded struct, and
// the NULL entries end the recursion.
static void freeColumnMap(ListViewColumnMap *map)
{
	if (!map)
		return;
	for (int i = 0; i < map->count; i++)
		freeColumnMap(map->sub[i]);
	free(map->columns);
	free(map->sub);
	free(map);
}

// Frees the list's own records only. The elements belong to the caller, who can release them
// through listViewClear first.
void listViewDestroy(ListView *lv)
{
	if (!lv)
		return;
	// Without this, a new list allocated at the same address could have its first header click
	// taken for a second one.
	if (s_lastSortList == lv)
		s_lastSortList = NULL;
	eaDestroy(&lv->internalElements);
	ea32Destroy(&lv->eaForegroundColors);
	ea32Destroy(&lv->eaBackgroundColors);
	for (int i = 0; i < eaSize(&lv->compares); i++)
		free(lv->compares[i]);
	eaDestroy(&lv->compares);
	freeColumnMap(lv->columnMap);
	free(lv);
}

// Only a struct stored in place counts, because findColumnField reaches its fields by adding
// offsets to the element's address.
static int isEmbeddedStruct(const ParseTable *row)
{
	return TOK_GET_TYPE(row->type) == TOK_STRUCT_X && !(row->type & TOK_STORAGE_BITS) && row->subtable;
}

// The table ends at the first row that has neither a type nor a name; a row with type 0 but a name
// still counts.
static int tableRowCount(const ParseTable *table)
{
	int n = 0;
	while (table[n].type || (table[n].name && table[n].name[0]))
		n++;
	return n;
}

static int insertColumn(HWND control, int column, const char *title, int width)
{
	wchar_t wide[256];
	UTF8ToWideStrConvert(title ? title : "", wide, 255);
	// Ends the title whatever the conversion wrote, so long titles are cut to 255 units.
	wide[255] = 0;
	LVCOLUMNW col = {};
	col.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
	col.fmt = LVCFMT_LEFT;
	col.cx = width;
	col.pszText = wide;
	col.iSubItem = column;
	return (int)SendMessageW(control, LVM_INSERTCOLUMNW, (WPARAM)column, (LPARAM)&col);
}

// Adds a column for each field that can be shown and returns the next free column number. For an
// int, an embedded struct of two ints and a string, starting at 0, the int gets 0, the struct's
// fields 1 and 2 in sub[1], the string 3, and the result is 4.
int listViewInsertColumns(ParseTable *table, HWND control, int firstColumn, ListViewColumnMap **columnMap)
{
	const int rows = tableRowCount(table);
	if (!*columnMap) {
		ListViewColumnMap *map = (ListViewColumnMap *)calloc(1, sizeof(ListViewColumnMap));
		map->count = rows;
		// An empty table still gets one slot, so the allocation size is never 0.
		map->columns = (int *)malloc(sizeof(int) * (size_t)(rows ? rows : 1));
		map->sub = (ListViewColumnMap **)calloc((size_t)(rows ? rows : 1), sizeof(ListViewColumnMap *));
		for (int i = 0; i < rows; i++)
			map->columns[i] = -1;
		*columnMap = map;
	}
	ListViewColumnMap *map = *columnMap;
	int column = firstColumn;
	// A map passed in by the caller may have been sized for another table, so both lengths limit
	// the walk.
	for (int i = 0; i < rows && i < map->count; i++) {
		ParseTable *row = &table[i];
		switch (TOK_GET_TYPE(row->type)) {
		case TOK_IGNORE:
		case TOK_START:
		case TOK_END:
			continue;
		case TOK_U8_X:
		case TOK_INT16_X:
		case TOK_INT_X:
		case TOK_INT64_X:
		case TOK_F32_X:
		case TOK_STRING_X:
		case TOK_BOOL_X:
		case TOK_BOOLFLAG_X:
			break;
		case TOK_STRUCT_X:
			if (isEmbeddedStruct(row)) {
				// The struct gets no column of its own; its fields take the next numbers and the
				// count carries on after them.
				column = listViewInsertColumns((ParseTable *)row->subtable, control, column, &map->sub[i]);
				continue;
			}
			// fall through
		default:
			assertmsg(0, "This type not supported by ListView");
			continue;
		}
		// Rows skipped here keep -1 in the map and use up no number, so the columns stay without
		// gaps.
		if (row->type & TOK_REDUNDANTNAME)
			continue;
		if (GetBoolFromTPIFormatString(row, "NO_LIST_VIEW"))
			continue;
		// A format width of 0 means none was given, and 75 pixels are used.
		const int width = TOK_FORMAT_UI_WIDTH(row->format) ? TOK_FORMAT_UI_WIDTH(row->format) : 75;
		if (insertColumn(control, column, row->name, width) < 0)
			assert(0);
		map->columns[i] = column++;
	}
	return column;
}

// Has to come before any call that talks to the control or looks up a field, since table, control
// and column map are set here.
void listViewInit(ListView *lv, ParseTable *table, HWND parentWindow, HWND control)
{
	lv->table = table;
	lv->parentWindow = parentWindow;
	lv->control = control;
	lv->numColumns = listViewInsertColumns(table, control, 0, &lv->columnMap);
	SendMessageW(control, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
}

void listViewSetCheckBoxes(ListView *lv, int on)
{
	lv->checkBoxes = on ? 1 : 0;
	// The mask names both styles, so leaving LVS_EX_CHECKBOXES out of the value switches it off,
	// while styles outside the mask keep their state.
	const DWORD mask = LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES;
	SendMessageW(lv->control, LVM_SETEXTENDEDLISTVIEWSTYLE, mask, LVS_EX_FULLROWSELECT | (on ? LVS_EX_CHECKBOXES : 0));
}

// Governs header clicks only; listViewSort and listViewSortDescending work either way.
void listViewSetSortable(ListView *lv, int on) { lv->sortable = on ? 1 : 0; }

// When off, the colour functions are not called. listViewSetItemColors and listViewSetColorFuncs
// with a function turn it on again.
void listViewSetCustomDraw(ListView *lv, int on) { lv->customDraw = on ? 1 : 0; }

void listViewSetNoAutoSelect(ListView *lv, int on) { lv->noAutoSelect = on ? 1 : 0; }

// Does not stop the control from painting. It makes listViewUpdateItem write cells without
// comparing them first and leave out the immediate repaint, which is made up for here when the
// flag is cleared.
void listViewSetNoRedraw(ListView *lv, int on)
{
	lv->noRedraw = on ? 1 : 0;
	if (!on)
		UpdateWindow(lv->control);
}

// Passing NULL for both removes the colouring but leaves customDraw as it was.
void listViewSetColorFuncs(ListView *lv, ListViewItemColorFunc itemFunc, ListViewSubItemColorFunc subItemFunc)
{
	lv->item_color_func = itemFunc;
	lv->sub_item_color_func = subItemFunc;
	if (itemFunc || subItemFunc)
		lv->customDraw = 1;
}

void listViewSetColumnWidth(ListView *lv, int column, int width)
{
	SendMessageW(lv->control, LVM_SETCOLUMNWIDTH, (WPARAM)column, MAKELPARAM(width, 0));
}

// ---- Rows ------------------------------------------------------------------------------

// The field shown in column: its table, its row and the offset of the
// (embedded) struct holding it.
static int findColumnField(ListViewColumnMap *map, ParseTable *table, int column, ParseTable **outTable, int *outField,
	uint32_t *outOffset)
{
	if (!map)
		return 0;
	for (int i = 0; i < map->count; i++) {
		if (map->columns[i] == column) {
			*outTable = table;
			*outField = i;
			return 1;
		}
		if (map->sub[i]) {
			// The offset grows on the way down and is put back when a branch has no match. A
			// struct at 16 inside the element holding another at 8 gives 24; the field's own
			// offset is not included, since the field functions take the holding struct and a row
			// number.
			uint32_t offset = *outOffset;
			*outOffset += table[i].storeoffset;
			if (findColumnField(map->sub[i], (ParseTable *)table[i].subtable, column, outTable, outField, outOffset))
				return 1;
			*outOffset = offset;
		}
	}
	return 0;
}

// The cell text of element for column, in UTF-16 (empty without a field).
static void cellText(ListView *lv, void *element, int column, wchar_t *out, int size)
{
	out[0] = 0;
	ParseTable *table = NULL;
	int field = 0;
	uint32_t offset = 0;
	if (!element || !findColumnField(lv->columnMap, lv->table, column, &table, &field, &offset))
		return;
	if (!s_scratchFile) {
		estrSetSize(&s_scratch, 128);
		estrClear(&s_scratch);
		s_scratchFile = fileOpenEString(&s_scratch);
	}
	// The scratch string still holds the previous cell's text.
	estrClear(&s_scratch);
	field_writetext(s_scratchFile, table, field, (char *)element + offset, 0, 0, 0, 0, 0, 0, 0, NULL, NULL);
	const char *text = s_scratch ? s_scratch : "";
	while (*text == ' ')
		text++;
	int n = (int)strlen(text);
	// Worked on as a copy, so that stripping the quotes leaves the shared scratch string alone.
	char *copy = (char *)malloc((size_t)n + 1);
	memcpy(copy, text, (size_t)n + 1);
	// Drops one pair of enclosing quotes. For "abc" with its quotes n is 5: three characters move
	// down and the end goes to position 3. A lone quote is kept because n must be at least 2.
	if (n >= 2 && copy[0] == '"' && copy[n - 1] == '"') {
		memmove(copy, copy + 1, (size_t)n - 2);
		copy[n - 2] = 0;
	}
	// The whole text, then at most size - 1 units of it.
	wchar_t *wide = (wchar_t *)malloc(sizeof(wchar_t) * ((size_t)n + 1));
	wide[0] = 0;
	UTF8ToWideStrConvert(copy, wide, n + 1);
	int units = WideStrUnitCount(wide);
	if (units > size - 1)
		units = size - 1;
	memcpy(out, wide, sizeof(wchar_t) * (size_t)units);
	out[units] = 0;
	free(wide);
	free(copy);
}

// Turns an element index into the row now showing it, or -1. The two differ after a sort or a
// removal, so each row carries its element index as lParam.
static int findItemByParam(ListView *lv, int index)
{
	LVFINDINFOW find = {};
	find.flags = LVFI_PARAM;
	find.lParam = index;
	return (int)SendMessageW(lv->control, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&find);
}

void listViewUpdateItem(ListView *lv, int isNew, int index)
{
	// An index out of range or an emptied slot gives NULL, and the cells then come out empty.
	void *element = index >= 0 && index < eaSize(lv->eaElements) ? (*lv->eaElements)[index] : NULL;
	int item_num;
	if (isNew) {
		// A new row goes at the end of the control, whatever the sort order.
		item_num = (int)SendMessageW(lv->control, LVM_GETITEMCOUNT, 0, 0);
	} else {
		item_num = findItemByParam(lv, index);
		// clang-format off
		assert(item_num!=-1);
		// clang-format on
		if (item_num == -1)
			return;
	}
	static wchar_t text[1024], current[1024];
	for (int column = 0; column < lv->numColumns; column++) {
		cellText(lv, element, column, text, 1024);
		LVITEMW item = {};
		item.iItem = item_num;
		item.iSubItem = column;
		item.pszText = text;
		// Column 0 creates the row and ties it to its element through lParam; the other columns
		// can only be set once the row exists.
		if (isNew && column == 0) {
			item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
			item.lParam = index;
			if (SendMessageW(lv->control, LVM_INSERTITEMW, 0, (LPARAM)&item) < 0)
				assert(0);
			continue;
		}
		// Cells whose text is unchanged are not written again, which spares the control a repaint
		// of them.
		if (!lv->noRedraw) {
			LVITEMW get = {};
			get.iSubItem = column;
			get.pszText = current;
			get.cchTextMax = 1023;
			current[0] = 0;
			SendMessageW(lv->control, LVM_GETITEMTEXTW, (WPARAM)item_num, (LPARAM)&get);
			// Equal lengths are established first, so memcmp does not compare leftovers beyond a
			// terminator.
			if (WideStrUnitCount(current) == WideStrUnitCount(text) &&
				memcmp(current, text, sizeof(wchar_t) * (size_t)WideStrUnitCount(text)) == 0)
				continue;
		}
		item.mask = LVIF_TEXT | LVIF_STATE;
		if (!SendMessageW(lv->control, LVM_SETITEMW, 0, (LPARAM)&item))
			assert(0);
	}
	if (!lv->noRedraw)
		UpdateWindow(lv->control);
}

// Returns the element index, which stays valid while other elements are removed. The colour arrays
// grow in step with the elements, since all three are read with the same index.
int listViewAddItem(ListView *lv, void *element)
{
	lv->iNumItems++;
	int index = eaPush(lv->eaElements, element);
	ea32Push(&lv->eaForegroundColors, LISTVIEW_COLOR_UNSET);
	ea32Push(&lv->eaBackgroundColors, LISTVIEW_COLOR_UNSET);
	assert(lv->iNumItems == eaSize(lv->eaElements));
	int mark = -1;
	// Read before the insertion, so it can be compared with the old last row.
	if (!lv->noAutoSelect)
		mark = (int)SendMessageW(lv->control, LVM_GETSELECTIONMARK, 0, 0);
	const int itemNum = (int)SendMessageW(lv->control, LVM_GETITEMCOUNT, 0, 0);
	listViewUpdateItem(lv, 1, index);
	// Follows the end of the list. With 5 rows and the mark on row 4, itemNum is 5, so the mark
	// moves to the new row and it is scrolled into view. A mark higher up stays put.
	if (!lv->noAutoSelect && mark >= 0 && itemNum == mark + 1) {
		SendMessageW(lv->control, LVM_SETSELECTIONMARK, 0, itemNum);
		SendMessageW(lv->control, LVM_ENSUREVISIBLE, (WPARAM)itemNum, FALSE);
	}
	return index;
}

int listViewFindElement(ListView *lv, void *element)
{
	// NULL is answered here because emptied slots hold NULL and would match it.
	return element ? eaFind(lv->eaElements, element) : -1;
}

void listViewItemChanged(ListView *lv, void *element)
{
	int index = listViewFindElement(lv, element);
	assertmsg(index >= 0, "listViewItemChanged called with an item that is not in the list!");
	if (index >= 0)
		listViewUpdateItem(lv, 0, index);
}

// Returns the element without freeing it. The slot is set to NULL rather than closed up, because
// the lParam of later rows holds their index.
void *listViewRemoveItem(ListView *lv, int index)
{
	assertmsg(index >= 0, "Invalid item number being removed from listView");
	if (index < 0 || index >= eaSize(lv->eaElements))
		return NULL;
	int item_num = findItemByParam(lv, index);
	// clang-format off
	assert(item_num!=-1);
	// clang-format on
	if (item_num != -1)
		SendMessageW(lv->control, LVM_DELETEITEM, (WPARAM)item_num, 0);
	void *element = (*lv->eaElements)[index];
	(*lv->eaElements)[index] = NULL;
	int n = eaSize(lv->eaElements);
	// Only empty slots at the end are cut. From A, B, C, removing index 1 leaves A, NULL, C with
	// size 3; removing index 2 next leaves just A with size 1.
	while (n > 0 && !(*lv->eaElements)[n - 1])
		n--;
	eaSetSize(lv->eaElements, n);
	// The colour arrays shrink too, so the next listViewAddItem pushes all three at the same
	// index.
	if (ea32Size(&lv->eaForegroundColors) > n)
		ea32SetSize(&lv->eaForegroundColors, n);
	if (ea32Size(&lv->eaBackgroundColors) > n)
		ea32SetSize(&lv->eaBackgroundColors, n);
	// Counts slots, so an emptied one in the middle is still included in listViewGetCount.
	lv->iNumItems = n;
	return element;
}

// With a destructor the elements are released here; without one they stay with the caller. Emptied
// slots are passed over.
void listViewClear(ListView *lv, void (*destructor)(void *element))
{
	if (destructor)
		for (int i = 0; i < eaSize(lv->eaElements); i++)
			if ((*lv->eaElements)[i])
				destructor((*lv->eaElements)[i]);
	eaClear(lv->eaElements);
	ea32Clear(&lv->eaForegroundColors);
	ea32Clear(&lv->eaBackgroundColors);
	SendMessageW(lv->control, LVM_DELETEALLITEMS, 0, 0);
	lv->iNumItems = 0;
}

// Returns the element's index, or -1 when it is not in the list. Colours are stored by element
// index, so they stay with the element through a sort.
int listViewSetItemColors(ListView *lv, void *element, uint32_t foreground, uint32_t background)
{
	int index = listViewFindElement(lv, element);
	if (index < 0)
		return -1;
	lv->customDraw = 1;
	assert(index < ea32Size(&lv->eaForegroundColors) && index < ea32Size(&lv->eaBackgroundColors));
	if (index >= ea32Size(&lv->eaForegroundColors) || index >= ea32Size(&lv->eaBackgroundColors))
		return -1;
	int changed = lv->eaForegroundColors[index] != foreground || lv->eaBackgroundColors[index] != background;
	lv->eaForegroundColors[index] = foreground;
	lv->eaBackgroundColors[index] = background;
	// Setting the same colours again causes no repaint.
	if (changed)
		InvalidateRect(lv->control, NULL, FALSE);
	return index;
}

int listViewResetItemColors(ListView *lv, void *element)
{
	return listViewSetItemColors(lv, element, LISTVIEW_COLOR_UNSET, LISTVIEW_COLOR_UNSET);
}

// ---- Sorting ---------------------------------------------------------------------------

int CALLBACK listViewCompareItems(LPARAM param1, LPARAM param2, LPARAM list)
{
	ListView *lv = (ListView *)list;
	// The control passes the lParam of the two rows, which are element indices and not row
	// positions.
	void *a = listViewGetElement(lv, (int)param1);
	void *b = listViewGetElement(lv, (int)param2);
	// sortColumn holds the column number and the direction in one value, so the direction bit is
	// masked off before any lookup.
	const int column = (int)(lv->sortColumn & ~LISTVIEW_SORT_DESCENDING);
	int result = 0;
	ListViewCompareFunc compare = NULL;
	for (int i = 0; i < eaSize(&lv->compares); i++)
		if (lv->compares[i]->column == column)
			compare = lv->compares[i]->compare;
	if (compare) {
		result = compare(lv, a, b);
	} else {
		ParseTable *table = NULL;
		int field = 0;
		uint32_t offset = 0;
		// When an element is missing, the row without one sorts first: NULL against an element
		// gives 0 - 1 = -1. Two elements with no field for the column compare equal.
		if (a && b && findColumnField(lv->columnMap, lv->table, column, &table, &field, &offset))
			result = FieldCompare(table, field, (char *)a + offset, (char *)b + offset, 0, 0, 0, 0, 0);
		else
			result = (a != NULL) - (b != NULL);
	}
	return (lv->sortColumn & LISTVIEW_SORT_DESCENDING) ? -result : result;
}

// Reorders the control's rows only; eaElements and the indices callers hold stay the same. Rows
// added later are not sorted in.
static void sortBy(ListView *lv, uint32_t sortColumn)
{
	lv->sortColumn = sortColumn;
	SendMessageW(lv->control, LVM_SORTITEMS, (WPARAM)lv, (LPARAM)listViewCompareItems);
}

void listViewSort(ListView *lv, int column) { sortBy(lv, (uint32_t)column); }

void listViewSortDescending(ListView *lv, int column) { sortBy(lv, (uint32_t)column | LISTVIEW_SORT_DESCENDING); }

// Replaces an earlier function for the same column, so each column has one record at most. Passing
// NULL as compare brings back the field comparison.
void listViewSetColumnCompare(ListView *lv, int column, ListViewCompareFunc compare)
{
	for (int i = 0; i < eaSize(&lv->compares); i++)
		if (lv->compares[i]->column == column) {
			lv->compares[i]->compare = compare;
			return;
		}
	ListViewColumnCompare *c = (ListViewColumnCompare *)calloc(1, sizeof(*c));
	c->column = column;
	c->compare = compare;
	eaPush(&lv->compares, c);
}

// ---- Notifications ----------------------------------------------------------------------

static int itemParam(ListView *lv, int itemNum)
{
	LVITEMW item = {};
	item.mask = LVIF_PARAM;
	item.iItem = itemNum;
	// Fails for a row that does not exist, and -1 cannot be mistaken for an element index.
	if (!SendMessageW(lv->control, LVM_GETITEMW, 0, (LPARAM)&item))
		return -1;
	return (int)item.lParam;
}

// Negative rows and rows without a valid index are ignored, so callers may pass a mark of -1. The
// callback's user data is NULL on this path.
static void activateRow(ListView *lv, int itemNum, ListViewCallbackFunc activate)
{
	if (!activate || itemNum < 0)
		return;
	int index = itemParam(lv, itemNum);
	if (index >= 0)
		activate(lv, listViewGetElement(lv, index), NULL);
}

static int itemSelected(ListView *lv, int itemNum)
{
	return (SendMessageW(lv->control, LVM_GETITEMSTATE, (WPARAM)itemNum, LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

static void setItemState(ListView *lv, int itemNum, UINT state, UINT mask)
{
	LVITEMW item = {};
	item.stateMask = mask;
	item.state = state;
	SendMessageW(lv->control, LVM_SETITEMSTATE, (WPARAM)itemNum, (LPARAM)&item);
}

// The control asks in stages, and each answer decides whether the next one is sent: the whole list
// first, then each row, and the cells only if a cell colour function is set. lItemlParam is the
// element index.
static LRESULT customDraw(ListView *lv, NMLVCUSTOMDRAW *cd)
{
	switch (cd->nmcd.dwDrawStage) {
	case CDDS_PREPAINT:
		return CDRF_NOTIFYITEMDRAW;
	case CDDS_ITEMPREPAINT: {
		if (lv->item_color_func)
			lv->item_color_func(lv, (int)cd->nmcd.lItemlParam, &cd->clrText, &cd->clrTextBk);
		// CDRF_NEWFONT makes the control take up the colours just written to the structure.
		return CDRF_NEWFONT | (lv->sub_item_color_func ? CDRF_NOTIFYSUBITEMDRAW : 0);
	}
	case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
		assert(lv->sub_item_color_func);
		if (lv->sub_item_color_func)
			lv->sub_item_color_func(lv, (int)cd->nmcd.lItemlParam, cd->iSubItem, &cd->clrText, &cd->clrTextBk);
		return CDRF_NEWFONT;
	}
	return CDRF_DODEFAULT;
}

LRESULT listViewHandleNotify(ListView *lv, int controlId, NMHDR *notify, ListViewCallbackFunc activate)
{
	// Notifications from other controls are left alone, so a dialog can pass on every one it
	// receives.
	if (!lv || !notify || !lv->control || GetDlgCtrlID(lv->control) != controlId)
		return 0;
	LRESULT answer = 0;
	switch (notify->code) {
	case (UINT)LVN_KEYDOWN: {
		if (!activate)
			break;
		const NMLVKEYDOWN *key = (const NMLVKEYDOWN *)notify;
		const int mark = (int)SendMessageW(lv->control, LVM_GETSELECTIONMARK, 0, 0);
		const int count = (int)SendMessageW(lv->control, LVM_GETITEMCOUNT, 0, 0);
		// The notification arrives before the control moves, so the target row is worked out here
		// and held inside the list: with 5 rows, down on row 4 activates row 4 again. In an empty
		// list down gives -1, which activateRow ignores.
		if (key->wVKey == VK_UP)
			activateRow(lv, mark - 1 < 0 ? 0 : mark - 1, activate);
		else if (key->wVKey == VK_DOWN)
			activateRow(lv, mark + 1 >= count ? count - 1 : mark + 1, activate);
		break;
	}
	case (UINT)LVN_COLUMNCLICK: {
		if (!lv->sortable)
			break;
		const int column = ((const NMLISTVIEW *)notify)->iSubItem;
		// A second click on the same header sorts descending and forgets the column, so a third
		// click sorts ascending again.
		if (s_lastSortList == lv && s_lastSortColumn == column) {
			listViewSortDescending(lv, column);
			s_lastSortList = NULL;
			s_lastSortColumn = -1;
		} else {
			listViewSort(lv, column);
			s_lastSortList = lv;
			s_lastSortColumn = column;
		}
		break;
	}
	case (UINT)NM_CUSTOMDRAW:
		if (lv->customDraw)
			answer = customDraw(lv, (NMLVCUSTOMDRAW *)notify);
		break;
	case (UINT)NM_CLICK: {
		const NMITEMACTIVATE *click = (const NMITEMACTIVATE *)notify;
		// The click missed the item itself, for instance in another column, so the row is looked
		// up from the click point.
		if (click->iItem < 0) {
			LVHITTESTINFO hit = {};
			hit.pt = click->ptAction;
			int itemNum = (int)SendMessageW(lv->control, LVM_SUBITEMHITTEST, 0, (LPARAM)&hit);
			if (itemNum < 0) {
				hit.pt = click->ptAction;
				itemNum = (int)SendMessageW(lv->control, LVM_HITTEST, 0, (LPARAM)&hit);
			}
			if (itemNum >= 0) {
				// Such a click toggles the row's selection, and only selecting it activates it.
				const int selected = !itemSelected(lv, itemNum);
				setItemState(lv, itemNum, selected ? LVIS_SELECTED : 0, LVIS_SELECTED);
				if (selected)
					activateRow(lv, itemNum, activate);
			}
		} else {
			activateRow(lv, (int)SendMessageW(lv->control, LVM_GETSELECTIONMARK, 0, 0), activate);
		}
		break;
	}
	}
	// A dialog procedure cannot simply return a notification's result; the dialog manager takes it
	// from DWLP_MSGRESULT. Without this the custom draw answers would not reach the control.
	if (lv->parentWindow)
		SetWindowLongPtrW(lv->parentWindow, DWLP_MSGRESULT, answer);
	return answer;
}

// Sets each column to its widest text, title included, so an empty list is fitted to its titles. A
// title of 40 and a cell of 60 give 52 and 72; in column 0 with check boxes the cell needs 100,
// and that wins.
void listViewAutoSizeColumns(ListView *lv)
{
	const int items = (int)SendMessageW(lv->control, LVM_GETITEMCOUNT, 0, 0);
	static wchar_t text[1024];
	for (int column = 0; column < lv->numColumns; column++) {
		LVCOLUMNW col = {};
		col.mask = LVCF_TEXT;
		col.pszText = text;
		col.cchTextMax = 1023;
		text[0] = 0;
		SendMessageW(lv->control, LVM_GETCOLUMNW, (WPARAM)column, (LPARAM)&col);
		int widest = (int)SendMessageW(lv->control, LVM_GETSTRINGWIDTHW, 0, (LPARAM)text) + 12;
		for (int i = 0; i < items; i++) {
			LVITEMW get = {};
			get.iSubItem = column;
			get.pszText = text;
			get.cchTextMax = 1023;
			text[0] = 0;
			SendMessageW(lv->control, LVM_GETITEMTEXTW, (WPARAM)i, (LPARAM)&get);
			int w = (int)SendMessageW(lv->control, LVM_GETSTRINGWIDTHW, 0, (LPARAM)text) + 12;
			// The measured width covers the text only, so the check box in the first column needs
			// room of its own.
			if (column == 0 && lv->checkBoxes)
				w += 28;
			if (w > widest)
				widest = w;
		}
		listViewSetColumnWidth(lv, column, widest);
	}
}

// ---- Selection and check boxes ------------------------------------------------------------

static int itemOfElement(ListView *lv, void *element)
{
	// Goes from element to index to row, giving -1 if either step finds nothing.
	int index = listViewFindElement(lv, element);
	return index < 0 ? -1 : findItemByParam(lv, index);
}

int listViewIsSelected(ListView *lv, void *element)
{
	int itemNum = itemOfElement(lv, element);
	return itemNum >= 0 && itemSelected(lv, itemNum);
}

void listViewSelect(ListView *lv, void *element, int on)
{
	int itemNum = itemOfElement(lv, element);
	if (itemNum >= 0)
		setItemState(lv, itemNum, on ? LVIS_SELECTED : 0, LVIS_SELECTED);
}

void listViewSelectAll(ListView *lv, int on)
{
	LVITEMW item = {};
	item.stateMask = LVIS_SELECTED;
	item.state = on ? LVIS_SELECTED : 0;
	// Row -1 makes the control apply the state to all rows in one message.
	SendMessageW(lv->control, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&item);
}

static int itemChecked(ListView *lv, int itemNum)
{
	UINT state = (UINT)SendMessageW(lv->control, LVM_GETITEMSTATE, (WPARAM)itemNum, LVIS_STATEIMAGEMASK);
	// The state image index sits in bits 12 to 15, where 1 is an empty box and 2 a ticked one:
	// 0x2000 >> 12 is 2.
	return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

int listViewIsChecked(ListView *lv, void *element)
{
	if (!lv->checkBoxes)
		return 0;
	int itemNum = itemOfElement(lv, element);
	return itemNum >= 0 && itemChecked(lv, itemNum);
}

void listViewSetChecked(ListView *lv, void *element, int on)
{
	if (!lv->checkBoxes)
		return;
	int itemNum = itemOfElement(lv, element);
	// Writes the same image index that itemChecked reads back.
	if (itemNum >= 0)
		setItemState(lv, itemNum, INDEXTOSTATEIMAGEMASK(on ? 2 : 1), LVIS_STATEIMAGEMASK);
}

// Visits in index order, not in the order shown, and returns how many elements were visited. The
// size is read again on each turn, so the callback may remove the element it is given.
int listViewForEachItem(ListView *lv, ListViewCallbackFunc callback, void *userData)
{
	int n = 0;
	for (int i = 0; i < eaSize(lv->eaElements); i++) {
		void *element = (*lv->eaElements)[i];
		if (!element)
			continue;
		callback(lv, element, userData);
		n++;
	}
	return n;
}

// The element indices of the rows that pass test, in row order.
static void collectRows(ListView *lv, int (*test)(ListView *, int), int **out)
{
	const int items = (int)SendMessageW(lv->control, LVM_GETITEMCOUNT, 0, 0);
	for (int i = 0; i < items; i++)
		if (test(lv, i)) {
			int index = itemParam(lv, i);
			if (index >= 0)
				ea32Push(out, index);
		}
}

static int visitRows(ListView *lv, int (*test)(ListView *, int), ListViewCallbackFunc callback, void *userData)
{
	// The indices are gathered before the first callback, so a callback may change the selection,
	// the checks or the rows without upsetting the walk. An element whose slot has been emptied by
	// then arrives as NULL.
	int *rows = NULL;
	collectRows(lv, test, &rows);
	int n = ea32Size(&rows);
	for (int i = 0; i < n; i++)
		callback(lv, listViewGetElement(lv, rows[i]), userData);
	ea32Destroy(&rows);
	return n;
}

int listViewForEachSelected(ListView *lv, ListViewCallbackFunc callback, void *userData)
{
	return visitRows(lv, itemSelected, callback, userData);
}

int listViewForEachChecked(ListView *lv, ListViewCallbackFunc callback, void *userData)
{
	if (!lv->checkBoxes)
		return 0;
	return visitRows(lv, itemChecked, callback, userData);
}

int listViewCountSelected(ListView *lv) { return (int)SendMessageW(lv->control, LVM_GETSELECTEDCOUNT, 0, 0); }

// Returns the element index for listViewGetElement, not the row, or -1 when nothing is selected.
int listViewGetFirstSelected(ListView *lv)
{
	int itemNum = (int)SendMessageW(lv->control, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
	return itemNum < 0 ? -1 : itemParam(lv, itemNum);
}

// ---- Accessors ------------------------------------------------------------------------------

int listViewGetCount(ListView *lv) { return lv->iNumItems; }

// Gives NULL both for an index out of range and for a removed element.
void *listViewGetElement(ListView *lv, int index)
{
	return index >= 0 && index < eaSize(lv->eaElements) ? (*lv->eaElements)[index] : NULL;
}

HWND listViewGetParentWindow(ListView *lv) { return lv->parentWindow; }

HWND listViewGetControl(ListView *lv) { return lv->control; }

// ---- Colours -------------------------------------------------------------------------------

static COLORREF resolveColor(COLORREF color, int systemIndex)
{
	return color == LISTVIEW_COLOR_SYSTEM ? GetSysColor(systemIndex) : color;
}

// row is the element index taken from lParam, not the position on screen. Colours left unset keep
// what the control put in.
void listViewDefaultItemColors(ListView *lv, int row, COLORREF *foreground, COLORREF *background)
{
	// clang-format off
	assert(lv->eaForegroundColors && lv->eaBackgroundColors);
	// clang-format on
	const int n = ea32Size(&lv->eaForegroundColors);
	assert(n == ea32Size(&lv->eaBackgroundColors));
	assert(row >= 0 && row < n);
	if (!lv->eaForegroundColors || !lv->eaBackgroundColors || row < 0 || row >= n ||
		row >= ea32Size(&lv->eaBackgroundColors))
		return;
	const uint32_t fg = lv->eaForegroundColors[row], bg = lv->eaBackgroundColors[row];
	if (fg != LISTVIEW_COLOR_UNSET)
		*foreground = resolveColor(fg, COLOR_WINDOWTEXT);
	// A background set by the caller wins over the banding. Otherwise the indices go in groups of
	// three: 0 to 2 plain, 3 to 5 darkened, 6 to 8 plain again.
	if (bg != LISTVIEW_COLOR_UNSET)
		*background = resolveColor(bg, COLOR_WINDOW);
	else if (row % 6 >= 3)
		*background = listViewBandColor(*background);
}

// A COLORREF keeps red in the low byte, so shift 0 is red, 8 green and 16 blue.
static int channel(COLORREF color, int shift) { return (int)((color >> shift) & 0xFF); }

static COLORREF reduce(COLORREF color, int r, int g, int b)
{
	int cr = channel(color, 0) - r, cg = channel(color, 8) - g, cb = channel(color, 16) - b;
	// Each channel stops at 0; a negative value would otherwise wrap round to a bright one.
	return RGB(cr < 0 ? 0 : cr, cg < 0 ? 0 : cg, cb < 0 ? 0 : cb);
}

COLORREF listViewBandColor(COLORREF color)
{
	// Blue loses less than red and green, which leaves a faint blue tint: white becomes 239, 239,
	// 249.
	return reduce(resolveColor(color, COLOR_WINDOW), 16, 16, 6);
}

COLORREF listViewContrastColor(COLORREF color)
{
	color = resolveColor(color, COLOR_WINDOW);
	int c[3];
	for (int i = 0; i < 3; i++) {
		int v = channel(color, 8 * i);
		// The limit keeps the sum within a byte, as 126 gives 254. A colour of 0, 100, 200 becomes
		// 128, 228, 255.
		c[i] = v > 126 ? 255 : v + 128;
	}
	return RGB(c[0], c[1], c[2]);
}

COLORREF listViewGradientColor(COLORREF color, int row)
{
	static const int kShade[6] = {32, 16, 0, 16, 32, 48};
	// The second remainder brings negative rows into range: -1 gives 5 and the shade 48. The
	// pattern repeats every six rows.
	int s = kShade[((row % 6) + 6) % 6];
	return reduce(resolveColor(color, COLOR_WINDOW), s, s, s);
}
