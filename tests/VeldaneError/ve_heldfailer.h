// Test helper: a fake failing program that wrote its block and holds still,
// and what its manifest says a correct reader keeps.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "estring.h"
#include "harvest.h"
#include "utf8wrappers.h"
#include "ve_process.h"

namespace {

// A failing program that wrote its block and holds still, and what its
// manifest says a correct reader keeps.
struct HeldFailer {
	PROCESS_INFORMATION pi = {};
	std::string wqArgs;
	std::vector<std::string> expect; // "I key value", "S key text", "- key"
	bool ready = false;
	DWORD exitCode = 0;

	explicit HeldFailer(const std::string &args)
	{
		char *temp = nullptr;
		GetTempPath_UTF8(&temp);
		static int serial;
		std::string manifest = std::string(temp) + "ve_failer_" + std::to_string(GetCurrentProcessId()) + "_" +
			std::to_string(++serial) + ".txt";
		estrDestroy(&temp);
		if (!veStart(VE_FAILER, args + " -hold -manifest \"" + manifest + "\"", &pi))
			return;
		// The manifest appears whole (renamed into place) once the block is written.
		for (int i = 0; i < 3000 && !ready; i++) {
			HANDLE f = CreateFileA(manifest.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
			if (f == INVALID_HANDLE_VALUE) {
				if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0)
					break; // it ended (no memory above 2 GB, a bad switch)
				continue;
			}
			std::string text;
			char buf[4096];
			DWORD got;
			while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got)
				text.append(buf, got);
			CloseHandle(f);
			DeleteFileA(manifest.c_str());
			size_t pos = 0;
			while (pos < text.size()) {
				size_t end = text.find('\n', pos);
				std::string line = text.substr(pos, end - pos);
				pos = end + 1;
				if (line.rfind("wqArgs ", 0) == 0)
					wqArgs = line.substr(7, line.find(' ', 7) - 7);
				else if (line == "END")
					ready = true;
				else
					expect.push_back(line);
			}
		}
		GetExitCodeProcess(pi.hProcess, &exitCode);
	}
	~HeldFailer()
	{
		if (pi.hProcess) {
			TerminateProcess(pi.hProcess, 0);
			WaitForSingleObject(pi.hProcess, INFINITE);
			CloseHandle(pi.hProcess);
			CloseHandle(pi.hThread);
		}
	}
	// Reads its block as the reporter does.
	bool read()
	{
		HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pi.dwProcessId);
		strcpy(gWqArgs, wqArgs.c_str());
		harvestResetForTest();
		bool ok = readCrashArguments(h);
		CloseHandle(h);
		return ok;
	}
};

} // namespace

#define SKIP_WITHOUT_FAILER()                                                   \
	do {                                                                        \
		if (!veHaveFailer())                                                    \
			GTEST_SKIP() << "no mingw-w64 compiler: the failing program is missing"; \
	} while (0)
