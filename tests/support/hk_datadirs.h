// Test helper: the library started and its data directories pointed at a new
// "data" folder under a fresh temporary root.
#pragma once

#include <windows.h>

#include <string>

#include "autorun.h"
#include "cmdlineopts.h"
#include "file.h"
#include "hk_tempfiles.h"

struct HkTempDataDir {
	std::string root, data;
};

inline HkTempDataDir hkStartWithTempDataDir(const char *prefix, const char *tag)
{
	hearthkitDoAutoRuns();
	fileDataDirsResetForTest();
	fileSetAllPathsAbsoluteFlag(0);
	cmdLineSetForTest("test.exe");
	HkTempDataDir dirs;
	dirs.root = hkMakeTempRoot(prefix, tag);
	dirs.data = dirs.root + "/data";
	CreateDirectoryA(dirs.data.c_str(), NULL);
	fileAddGameDataDirOverride(dirs.data.c_str());
	fileLoadDataDirs(0);
	return dirs;
}
