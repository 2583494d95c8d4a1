// The monitor list and monitor names.
#include "multiMon.h"

#include <stdlib.h>
#include <string.h>

#include <setupapi.h>

#include "autorun.h"
#include "earray.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "utf8.h"

// Keeps a cached list of the system's monitors and works out readable monitor names from EDID
// data. The list is built on first use: a query takes the lock, refreshes (which enumerates only
// while the list is null) and reads, and multimonReset frees the records so that a later query
// enumerates again. Names take a separate path without the lock: monitorDetectName picks a display
// device for a record, edidSearch finds an EDID in the registry, and edidReadMonitorName writes
// the text into the record.
AUTO_MEMBUDGET("EngineMisc");

static_assert(sizeof(MONITORINFOEXW) == 104, "the system's monitor record");
static_assert(sizeof(MultiMonRecord) == 172, "one monitor record");

static CRITICAL_SECTION multimonCritSec;
static volatile int32_t s_initGuard;
static int s_initDone;
// Null until the first refresh. It owns the calloc'd records, so a pointer from multimonGetRecord
// must not be used after multimonReset.
static MultiMonRecord **multimon_infos;
static int multimon_primaryIndex;

void multimonInit(void)
{
	if (onceGuardBegin(&s_initGuard)) {
		InitializeCriticalSection(&multimonCritSec);
		// Set after the section exists, because enterList skips the initialisation once this is
		// non-zero.
		s_initDone = 1;
		onceGuardEnd(&s_initGuard);
	}
}
AUTO_RUN(multimonInit, 630);

// Initialises on demand, so a call that comes before the start-up entry still finds a valid
// section.
static void enterList(void)
{
	if (!s_initDone)
		multimonInit();
	CS_ENTER_TIMED(&multimonCritSec);
}

static void leaveList(void) { LeaveCriticalSection(&multimonCritSec); }

static BOOL CALLBACK addMonitor(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM param)
{
	(void)dc;
	(void)rect;
	(void)param;
	MultiMonRecord *r = (MultiMonRecord *)calloc(1, sizeof(*r));
	// The extended size makes GetMonitorInfoW fill szDevice too, which monitorDetectName needs
	// later.
	r->info.cbSize = sizeof(r->info);
	GetMonitorInfoW(monitor, (MONITORINFO *)&r->info);
	r->monitor = monitor;
	eaPush(&multimon_infos, r);
	return TRUE;
}

// Call with the lock held. When no monitor is found the list stays null and the next call
// enumerates again.
static void multimonRefresh(void)
{
	if (multimon_infos)
		return;
	EnumDisplayMonitors(NULL, NULL, addMonitor, 0);
	// Stays -1 when no record has the primary flag.
	multimon_primaryIndex = -1;
	for (int i = 0; i < eaSize(&multimon_infos); i++) {
		assert(multimon_infos[i]);
		if (multimon_primaryIndex == -1 && (multimon_infos[i]->info.dwFlags & MONITORINFOF_PRIMARY))
			multimon_primaryIndex = i;
	}
}

void multimonReset(void)
{
	enterList();
	for (int i = 0; i < eaSize(&multimon_infos); i++)
		free(multimon_infos[i]);
	eaDestroy(&multimon_infos);
	multimon_primaryIndex = 0;
	leaveList();
}

int multimonCount(void)
{
	enterList();
	multimonRefresh();
	int n = eaSize(&multimon_infos);
	leaveList();
	return n;
}

// Out-of-range indices are clamped: with two monitors, 5 gives record 1 and -3 gives record 0.
// Null only when the list is empty.
MultiMonRecord *multimonGetRecord(int index)
{
	enterList();
	multimonRefresh();
	int n = eaSize(&multimon_infos);
	MultiMonRecord *r = NULL;
	if (n) {
		if (index >= n)
			index = n - 1;
		if (index < 0)
			index = 0;
		r = multimon_infos[index];
	}
	leaveList();
	return r;
}

void multimonGetInfo(int index, MONITORINFOEXW *out)
{
	MultiMonRecord *r = multimonGetRecord(index);
	if (r)
		*out = r->info;
	else
		ZeroMemory(out, sizeof(*out));
}

int multimonFindByHandle(HMONITOR monitor)
{
	enterList();
	multimonRefresh();
	int found = -1;
	for (int i = 0; i < eaSize(&multimon_infos); i++)
		if (multimon_infos[i]->monitor == monitor) {
			found = i;
			break;
		}
	leaveList();
	return found;
}

int multimonGetPrimaryIndex(void)
{
	enterList();
	multimonRefresh();
	int primary = multimon_primaryIndex;
	leaveList();
	assert(multimon_primaryIndex != -1);
	return primary;
}

typedef struct WindowMonitors {
	int *indices;
	int max;
	int count;
} WindowMonitors;

// Runs inside multimonIndicesForWindow's lock, as it walks the shared list. Returning FALSE ends
// the enumeration once the caller's array is full.
static BOOL CALLBACK collectWindowMonitor(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM param)
{
	(void)dc;
	(void)rect;
	WindowMonitors *w = (WindowMonitors *)param;
	if (w->count >= w->max)
		return FALSE;
	MONITORINFO mi;
	mi.cbSize = sizeof(mi);
	if (!GetMonitorInfoW(monitor, &mi))
		return TRUE;
	for (int i = 0; i < eaSize(&multimon_infos); i++) {
		const RECT *r = &multimon_infos[i]->info.rcMonitor;
		// Matched by top-left corner; the first record with the same corner wins.
		if (r->left == mi.rcMonitor.left && r->top == mi.rcMonitor.top) {
			w->indices[w->count++] = i;
			break;
		}
	}
	return TRUE;
}

int multimonIndicesForWindow(HWND window, int *indices, int max)
{
	if (max <= 0 || !indices)
		return 0;
	HDC dc = GetDC(window);
	if (!dc)
		return 0;
	WindowMonitors w = {indices, max, 0};
	enterList();
	multimonRefresh();
	// With a window's DC, the system reports only monitors that its visible region touches.
	EnumDisplayMonitors(dc, NULL, collectWindowMonitor, (LPARAM)&w);
	leaveList();
	ReleaseDC(window, dc);
	return w.count;
}

// ---- Names from EDID blocks ---------------------------------------------------------

void edidManufacturerId(uint16_t vendorWord, char out[4])
{
	// The id is stored big-endian: bytes 8 and 9 read little-endian swap.
	uint16_t v = (uint16_t)((vendorWord >> 8) | (vendorWord << 8));
	// Three 5-bit letters, 1 for A. Bytes 04 43 arrive as 0x4304 and swap to 0x0443, giving 1, 2,
	// 3: "ABC".
	out[0] = (char)('A' - 1 + ((v >> 10) & 31));
	out[1] = (char)('A' - 1 + ((v >> 5) & 31));
	out[2] = (char)('A' - 1 + (v & 31));
	out[3] = 0;
}

int edidReadMonitorName(MultiMonRecord *record, const uint8_t *edid, int size)
{
	if (!edid || size < 128)
		return 0;
	for (int d = 0; d < 4; d++) {
		// Four 18-byte descriptors start at byte 54; the last ends at 126, within the 128 bytes
		// checked above. Tag 252 marks the monitor name.
		const uint8_t *desc = edid + 54 + 18 * d;
		if (desc[0] || desc[1] || desc[2] || desc[4] || desc[3] != 252)
			continue;
		char name[14];
		memcpy(name, desc + 5, 13);
		name[13] = 0;
		int n = (int)strlen(name);
		// The 13-byte field is usually ended by a newline and padded with spaces.
		while (n > 0 && (name[n - 1] == ' ' || (name[n - 1] >= '\t' && name[n - 1] <= '\r')))
			name[--n] = 0;
		// Bytes 21 and 22 are the screen's width and height in centimetres, as in "ABC 60:34".
		quick_sprintf(record->detectedName, sizeof(record->detectedName), "%s %d:%d", name, edid[21], edid[22]);
		return 1;
	}
	return 0;
}

// The EDID of the first present monitor device whose hardware id holds the
// model; with no match, the first device that has an EDID.
static void edidSearch(MultiMonRecord *record, const char *model)
{
	static const GUID monitorClass = {0x4D36E96E, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
	HDEVINFO set = SetupDiGetClassDevsW(&monitorClass, NULL, NULL, DIGCF_PRESENT);
	if (set == INVALID_HANDLE_VALUE)
		return;
	uint8_t fallback[1024];
	int fallbackSize = 0;
	int done = 0;
	for (DWORD i = 0; !done; i++) {
		SP_DEVINFO_DATA dev;
		dev.cbSize = sizeof(dev);
		if (!SetupDiEnumDeviceInfo(set, i, &dev))
			break;
		WCHAR hwid[512];
		char hwidUtf8[1024] = "";
		if (SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_HARDWAREID, NULL, (BYTE *)hwid, sizeof(hwid) - 4,
				NULL)) {
			hwid[511] = 0;
			WideToUTF8StrConvert(hwid, hwidUtf8, sizeof(hwidUtf8));
		}
		HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
		if (!key || key == INVALID_HANDLE_VALUE)
			continue;
		for (DWORD v = 0;; v++) {
			WCHAR name[129];
			DWORD nameLen = 128;
			uint8_t data[1024];
			DWORD dataLen = sizeof(data);
			DWORD type = 0;
			LONG rc = RegEnumValueW(key, v, name, &nameLen, NULL, &type, data, &dataLen);
			if (rc == ERROR_NO_MORE_ITEMS)
				break;
			// Also skips values whose data exceeds the 1024-byte buffer.
			if (rc != ERROR_SUCCESS)
				continue;
			name[nameLen < 128 ? nameLen : 128] = 0;
			if (nameLen != 4 || name[0] != 'E' || name[1] != 'D' || name[2] != 'I' || name[3] != 'D')
				continue;
			// A match ends the search even if its EDID holds no name; the fallback is then not
			// tried.
			if (model && *model && strstr(hwidUtf8, model)) {
				edidReadMonitorName(record, data, (int)dataLen);
				done = 1;
			} else if (!fallbackSize) {
				memcpy(fallback, data, dataLen);
				fallbackSize = (int)dataLen;
			}
			break;
		}
		RegCloseKey(key);
	}
	if (!done && fallbackSize)
		edidReadMonitorName(record, fallback, fallbackSize);
	SetupDiDestroyDeviceInfoList(set);
}

// Returns 1 once an attached, non-mirroring device is found, even if no name could be read; 0 when
// there is none.
int monitorDetectName(MultiMonRecord *record)
{
	DISPLAY_DEVICEW dd;
	for (DWORD i = 0;; i++) {
		ZeroMemory(&dd, sizeof(dd));
		dd.cb = sizeof(dd);
		if (!EnumDisplayDevicesW(record->info.szDevice, i, &dd, 0))
			return 0;
		if (!(dd.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) || (dd.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER))
			continue;
		char id[260];
		WideToUTF8StrConvert(dd.DeviceID, id, sizeof(id));
		char model[260] = "";
		if (strlen(id) > 9) {
			// Skips the 8 characters of "MONITOR\" and takes the text up to the next backslash:
			// "MONITOR\ABC1234\x" gives "ABC1234". A shorter id leaves the model empty, so
			// edidSearch uses its fallback.
			const char *end = strchr(id + 9, '\\');
			int n = end ? (int)(end - (id + 8)) : (int)strlen(id + 8);
			if (n > (int)sizeof(model) - 1)
				n = (int)sizeof(model) - 1;
			memcpy(model, id + 8, (size_t)n);
			model[n] = 0;
		}
		edidSearch(record, model);
		return 1;
	}
}
