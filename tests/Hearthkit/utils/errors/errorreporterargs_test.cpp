#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hk_test.h"
#include "errorreporterargs.h"
#include "quickprintf.h"

namespace {

// The block named by the command line's "-wqArgs <address>:<length>" (this
// process's own memory).
std::string blockOf(const char *cmdline)
{
	const char *p = strstr(cmdline, "-wqArgs ");
	if (!p)
		return "";
	char *end;
	long long addr = strtoll(p + 8, &end, 10);
	int len = atoi(end + 1);
	return std::string((const char *)(intptr_t)addr, (size_t)len);
}

} // namespace

TEST(ErrorReporterArgs, RecordsFollowTheMarkerWithAddressesLengthsAndKeys)
{
	static const char text[] = "disk full";
	int local = 0;
	errorReporterArgsInit();
	errorReporterArgsAddString("errortext", text);
	errorReporterArgsAddString("memorydump", nullptr);
	errorReporterArgsAddPointer("debugme", &local);
	errorReporterArgsAddPointer("exceptioninfo", (const void *)(uintptr_t)0x80000010u);
	errorReporterArgsAddInt("sourcefileline", -12);
	std::string block = blockOf(errorReporterArgsGetCommandLine());

	char want[256];
	quick_sprintf(want, sizeof(want), "VELDANEERROR|S:%I64d:9:errortext", (int64_t)(intptr_t)text);
	ASSERT_EQ(block.compare(0, strlen(want), want), 0) << block;
	// A null string is an empty one: length 0, so the reporter stores nothing.
	EXPECT_NE(block.find(":0:memorydump|"), std::string::npos) << block;
	quick_sprintf(want, sizeof(want), "|P:%I64d:debugme|", (int64_t)(intptr_t)&local);
	EXPECT_NE(block.find(want), std::string::npos) << block;
	// A 32-bit address at or above 2 GB goes out sign-extended.
	EXPECT_NE(block.find("|P:-2147483632:exceptioninfo|I:-12:sourcefileline"), std::string::npos) << block;
	EXPECT_EQ(block.substr(block.size() - 21), "|I:-12:sourcefileline");

	errorReporterArgsInit();
	EXPECT_EQ(blockOf(errorReporterArgsGetCommandLine()), "VELDANEERROR") << "a restart drops the records";
}

TEST(ErrorReporterArgs, CommandLineNamesMachineLanguageProcessThreadAndBlock)
{
	errorReporterArgsInit();
	errorReporterArgsAddInt("errortype", 2);
	const char *cmd = errorReporterArgsGetCommandLine();
	char want[128];
	quick_sprintf(want, sizeof(want), "-SetSharedMachineIndex 0 -Lang 1 -wqProcessId %d -wqThreadId %d -wqArgs ",
		(int)GetCurrentProcessId(), (int)GetCurrentThreadId());
	EXPECT_EQ(std::string(cmd).compare(0, strlen(want), want), 0) << cmd;
	EXPECT_EQ(blockOf(cmd), "VELDANEERROR|I:2:errortype");
	EXPECT_LT(strlen(cmd), 128u);
}

TEST(ErrorReporterArgs, LongRecordsAreCutAndAFullBlockDropsTheRest)
{
	errorReporterArgsInit();
	std::string key(600, 'k');
	for (int i = 0; i < 9; i++)
		errorReporterArgsAddInt(key.c_str(), i);
	errorReporterArgsAddInt("late", 1);
	std::string block = blockOf(errorReporterArgsGetCommandLine());
	// Each record keeps 511 characters: "|I:n:" and 506 letters of the key.
	EXPECT_EQ(block.substr(12, 512), "|I:0:" + std::string(506, 'k') + "|");
	// The eighth record is cut at the block's 4095th character; the rest is lost.
	EXPECT_EQ(block.size(), 4095u);
	EXPECT_EQ(block.compare(12 + 7 * 511, 5, "|I:7:"), 0);
	EXPECT_EQ(block.find("|I:8:"), std::string::npos);
	EXPECT_EQ(block.find("late"), std::string::npos);
}
