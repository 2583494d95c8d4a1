// A Windows list-view control (report view) bound to an array of structs of
// one field table: a column per displayable field (an embedded struct's
// fields in place), a row per struct with the cells in the struct text
// writer's form, sorting by any column, row colours with banding, check
// boxes, and visits of the selected or checked rows. The caller owns the
// structs; the list view keeps pointers to them, and a row's list-view
// parameter is its struct's index in the element array (removing a row
// leaves a null slot, so the other indices stay valid).
//
// Columns: U8, INT16, INT, INT64, F32, STRING, BOOL and BOOLFLAG fields;
// IGNORE, START and END rows are skipped, and so is a field whose format
// options have a non-zero "NO_LIST_VIEW"; any other type is the assertion
// "This type not supported by ListView". A column is as wide as its
// format word's width byte, or 75 when that is 0.
#pragma once

#include <stdint.h>

#include <windows.h>

#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ListView ListView;

// Colours: COLORREF 0x00BBGGRR; these two mark "not set" and "the system
// colour" (COLOR_WINDOW for backgrounds, COLOR_WINDOWTEXT for text).
#define LISTVIEW_COLOR_UNSET 0xEE000000u
#define LISTVIEW_COLOR_SYSTEM 0xFF000000u

typedef void (*ListViewCallbackFunc)(ListView *lv, void *element, void *userData);
// row is the element index; fill the row's colours.
typedef void (*ListViewItemColorFunc)(ListView *lv, int row, COLORREF *foreground, COLORREF *background);
typedef void (*ListViewSubItemColorFunc)(ListView *lv, int row, int column, COLORREF *foreground,
	COLORREF *background);
// Three-way comparison of two elements for one column.
typedef int (*ListViewCompareFunc)(ListView *lv, const void *a, const void *b);

// For each field of a table: the column it shows in (-1 none), or the map of
// an embedded struct.
typedef struct ListViewColumnMap {
	int count;
	int *columns;
	struct ListViewColumnMap **sub;
} ListViewColumnMap;

struct ListView {
	ParseTable *table;
	HWND parentWindow;
	HWND control;
	int iNumItems;
	int numColumns;
	void **internalElements;
	void ***eaElements; // the EArray in use (initially &internalElements)
	uint32_t *eaForegroundColors;
	uint32_t *eaBackgroundColors;
	ListViewItemColorFunc item_color_func;
	ListViewSubItemColorFunc sub_item_color_func;
	struct ListViewColumnCompare **compares;
	uint32_t sortColumn; // top bit: descending
	ListViewColumnMap *columnMap;
	uint8_t sortable;
	uint8_t customDraw;
	uint8_t checkBoxes;
	uint8_t noAutoSelect;
	uint8_t noRedraw;
};

#define LISTVIEW_SORT_DESCENDING 0x80000000u

ListView *listViewCreate(void);
void listViewDestroy(ListView *lv);
void listViewInit(ListView *lv, ParseTable *table, HWND parentWindow, HWND control);
// Inserts the table's columns from firstColumn on; returns the next column.
int listViewInsertColumns(ParseTable *table, HWND control, int firstColumn, ListViewColumnMap **columnMap);
void listViewSetCheckBoxes(ListView *lv, int on);
void listViewSetSortable(ListView *lv, int on);
void listViewSetCustomDraw(ListView *lv, int on);
void listViewSetNoAutoSelect(ListView *lv, int on);
void listViewSetNoRedraw(ListView *lv, int on);
void listViewSetColorFuncs(ListView *lv, ListViewItemColorFunc itemFunc, ListViewSubItemColorFunc subItemFunc);
void listViewSetColumnWidth(ListView *lv, int column, int width);

int listViewAddItem(ListView *lv, void *element); // the new element's index
void listViewItemChanged(ListView *lv, void *element);
void listViewUpdateItem(ListView *lv, int isNew, int index);
void *listViewRemoveItem(ListView *lv, int index);
void listViewClear(ListView *lv, void (*destructor)(void *element));
int listViewSetItemColors(ListView *lv, void *element, uint32_t foreground, uint32_t background);
int listViewResetItemColors(ListView *lv, void *element);

void listViewSort(ListView *lv, int column);
void listViewSortDescending(ListView *lv, int column);
void listViewSetColumnCompare(ListView *lv, int column, ListViewCompareFunc compare);
int CALLBACK listViewCompareItems(LPARAM param1, LPARAM param2, LPARAM lv);

// The parent dialog's WM_NOTIFY handler; the answer is also stored as the
// dialog's message result. activate gets (lv, element, null).
LRESULT listViewHandleNotify(ListView *lv, int controlId, NMHDR *notify, ListViewCallbackFunc activate);
void listViewAutoSizeColumns(ListView *lv);

int listViewIsSelected(ListView *lv, void *element);
void listViewSelect(ListView *lv, void *element, int on);
void listViewSelectAll(ListView *lv, int on);
int listViewIsChecked(ListView *lv, void *element);
void listViewSetChecked(ListView *lv, void *element, int on);
int listViewForEachItem(ListView *lv, ListViewCallbackFunc callback, void *userData);
int listViewForEachSelected(ListView *lv, ListViewCallbackFunc callback, void *userData);
int listViewForEachChecked(ListView *lv, ListViewCallbackFunc callback, void *userData);
int listViewCountSelected(ListView *lv);
int listViewGetFirstSelected(ListView *lv); // element index, -1 when none

int listViewGetCount(ListView *lv);
void *listViewGetElement(ListView *lv, int index);
int listViewFindElement(ListView *lv, void *element);
HWND listViewGetParentWindow(ListView *lv);
HWND listViewGetControl(ListView *lv);

void listViewDefaultItemColors(ListView *lv, int row, COLORREF *foreground, COLORREF *background);
COLORREF listViewBandColor(COLORREF color);
COLORREF listViewContrastColor(COLORREF color);
COLORREF listViewGradientColor(COLORREF color, int row);

#ifdef __cplusplus
}
#endif
