// The console snapshot: the console's text up to the cursor's row as a table
// of character cells (at most 110 columns, 16384 cells), and that table as
// HTML for the server-monitor pages (the page ".console").
#pragma once

#include <windows.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// The console page of the server-monitor pages (".console").
typedef struct ConsoleForServerMon {
	char *Console; AST(ESTRING FORMATSTRING("HTML = 1 , HTML_NO_HEADER = 1"))
} ConsoleForServerMon;
AUTO_STRUCT;

#define CONSOLE_CAPTURE_CELLS 16384
#define CONSOLE_CAPTURE_MAX_WIDTH 110

// Reads the console text up to the cursor's row into the snapshot; the
// number of rows read, 0 on failure.
int consoleCapture(void);
const CHAR_INFO *consoleCaptureBuffer(void);
// The snapshot's width (X) and height (Y).
void consoleCaptureSize(COORD *size);
// "color: #rgb; background: #rgb;" for an attribute (f: intense and set,
// 8: set, 0: clear), in a static 64-byte buffer.
const char *consoleAttributeToCss(int attribute);
// Captures the console and appends it to *estr as a <pre> block with one
// span per run of equal attributes and the HTML specials escaped.
void consoleCaptureToHtml(char **estr);
// The HTML form of a table of cells (width x height).
void consoleCellsToHtml(char **estr, const CHAR_INFO *cells, int width, int height);

// Registers the xpath domain ".console"; its page holds the console as HTML.
void consoleRegisterServerMonPage(void);

#ifdef __cplusplus
}
#endif
