// The monitor list (under Xvfb: one screen) and monitor names from EDID
// blocks.
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "hk_startup.h"
#include "multiMon.h"

TEST(MultiMon, ListPrimaryAndClampedIndices)
{
	multimonReset();
	int n = multimonCount();
	ASSERT_GE(n, 1);
	int primary = multimonGetPrimaryIndex();
	ASSERT_GE(primary, 0);
	ASSERT_LT(primary, n);
	MONITORINFOEXW info;
	multimonGetInfo(primary, &info);
	EXPECT_EQ(info.cbSize, sizeof(MONITORINFOEXW));
	EXPECT_NE(info.dwFlags & MONITORINFOF_PRIMARY, 0u);
	EXPECT_GT(info.rcMonitor.right - info.rcMonitor.left, 0);

	// Indices beyond either end give the first or the last monitor.
	MONITORINFOEXW last, first;
	multimonGetInfo(n - 1, &last);
	multimonGetInfo(0, &first);
	const struct {
		int index;
		const MONITORINFOEXW *expected;
	} cases[] = {{n, &last}, {n + 7, &last}, {1000000, &last}, {-1, &first}, {-50, &first}};
	for (const auto &c : cases) {
		MONITORINFOEXW got;
		multimonGetInfo(c.index, &got);
		EXPECT_EQ(memcmp(&got, c.expected, sizeof(got)), 0) << c.index;
	}

	POINT origin = {info.rcMonitor.left + 1, info.rcMonitor.top + 1};
	EXPECT_EQ(multimonFindByHandle(MonitorFromPoint(origin, MONITOR_DEFAULTTONULL)), primary);
	EXPECT_EQ(multimonFindByHandle((HMONITOR)(uintptr_t)0x7777), -1);

	// The list is rebuilt after a reset and finds the same monitors.
	multimonReset();
	EXPECT_EQ(multimonCount(), n);
}

TEST(MultiMon, AWindowIsOnTheMonitorUnderIt)
{
	HWND w = CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP | WS_VISIBLE, 20, 20, 200, 100, NULL, NULL, NULL, NULL);
	ASSERT_NE(w, (HWND)NULL);
	int indices[4] = {-1, -1, -1, -1};
	int found = multimonIndicesForWindow(w, indices, 4);
	ASSERT_GE(found, 1);
	EXPECT_EQ(indices[0], multimonFindByHandle(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST)));
	EXPECT_EQ(multimonIndicesForWindow(w, indices, 0), 0);
	DestroyWindow(w);
}

namespace {

// A 128-byte EDID block: header, manufacturer "DEL", 52 x 29 cm, and a
// serial-number descriptor before the name descriptor in slot 2.
std::string edidBlock(const char *name13, int nameSlot, uint8_t tag = 252)
{
	std::string b(128, '\0');
	const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
	memcpy(&b[0], header, 8);
	b[8] = (char)0x10;
	b[9] = (char)0xAC;
	b[21] = 52;
	b[22] = 29;
	// slot 0: a detailed timing (non-zero pixel clock), slot 1: serial (tag 255)
	b[54] = 0x01;
	b[55] = 0x1D;
	b[72 + 3] = (char)255;
	memcpy(&b[72 + 5], "SN0012345\n   ", 13);
	if (nameSlot >= 0) {
		int at = 54 + 18 * nameSlot;
		b[at + 3] = (char)tag;
		memcpy(&b[at + 5], name13, 13);
	}
	return b;
}

} // namespace

TEST(MultiMon, MonitorNameFromTheEdidNameDescriptor)
{
	const struct {
		const char *what;
		std::string block;
		int found;
		const char *name;
	} cases[] = {
		{"name ended by a line feed and blanks", edidBlock("DELL U2412M\n ", 2), 1, "DELL U2412M 52:29"},
		{"name filling all 13 bytes", edidBlock("ABCDEFGHIJKLM", 3), 1, "ABCDEFGHIJKLM 52:29"},
		{"trailing blanks only", edidBlock("Studio   \t   ", 1), 1, "Studio 52:29"},
		{"no name descriptor", edidBlock("", -1), 0, "kept"},
		{"another display descriptor's tag", edidBlock("DELL U2412M\n ", 2, 254), 0, "kept"},
	};
	for (const auto &c : cases) {
		MultiMonRecord record;
		memset(&record, 0, sizeof(record));
		strcpy(record.detectedName, "kept");
		EXPECT_EQ(edidReadMonitorName(&record, (const uint8_t *)c.block.data(), 128), c.found) << c.what;
		EXPECT_STREQ(record.detectedName, c.name) << c.what;
	}
	// A descriptor whose leading bytes are not all zero is a timing, not a name.
	std::string timing = edidBlock("NOTANAME\n    ", 2);
	timing[54 + 36 + 1] = 5;
	MultiMonRecord record;
	memset(&record, 0, sizeof(record));
	EXPECT_EQ(edidReadMonitorName(&record, (const uint8_t *)timing.data(), 128), 0);
	EXPECT_EQ(edidReadMonitorName(&record, (const uint8_t *)timing.data(), 127), 0) << "a short block";
	EXPECT_STREQ(record.detectedName, "");
}

TEST(MultiMon, ManufacturerIdLetters)
{
	// Bytes 8 and 9 of the block, read as a little-endian word.
	const struct {
		uint8_t b8, b9;
		const char *id;
	} cases[] = {{0x10, 0xAC, "DEL"}, {0x4C, 0x2D, "SAM"}, {0x04, 0x21, "AAA"}, {0x6B, 0x5A, "ZZZ"},
		{0x22, 0xF0, "HWP"}};
	for (const auto &c : cases) {
		char out[4] = "xxx";
		edidManufacturerId((uint16_t)(c.b8 | (c.b9 << 8)), out);
		EXPECT_STREQ(out, c.id) << std::hex << (int)c.b8 << " " << (int)c.b9;
	}
}

TEST(MultiMon, DetectingANameKeepsTheRecordSound)
{
	// Whatever display devices the system lists, the search ends and leaves
	// either a name with its size or the old text.
	MultiMonRecord *r = multimonGetRecord(0);
	ASSERT_NE(r, nullptr);
	strcpy(r->detectedName, "before");
	int attached = monitorDetectName(r);
	EXPECT_TRUE(attached == 0 || attached == 1);
	EXPECT_LT(strlen(r->detectedName), sizeof(r->detectedName));
	if (strcmp(r->detectedName, "before") != 0) {
		EXPECT_NE(strchr(r->detectedName, ':'), nullptr) << r->detectedName;
	}
}
