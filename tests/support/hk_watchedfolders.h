// Emptying watched test folders so that later tests still get their changes.
//
// Wine's server keeps a record of every folder listed below a watched folder
// (that record is what makes changes below it reported). When the watch
// closes, the records of folders two or more levels down stay behind, and
// are dropped only when the server sees those folders go while a watch above
// them is open. A folder made later that gets a left-behind record's file id
// (the file system hands freed ids out again) is taken for the old one and
// never watched: its changes are not reported to anyone in the prefix.
// So a test empties its watched folders before it closes the watches.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "DirMonitor.h"
#include "earray.h"
#include "hk_tempfiles.h"

// Empties every folder the monitor watches (the folders themselves stay),
// then waits until the monitor reports a marker file's removal in each:
// the system reports changes in order, so by then it has seen every earlier
// removal. The wait is bounded (about ten seconds of the monitor's waits);
// changes other than the markers' are read and dropped.
inline void hkEmptyWatchedFolders(DirMonitor *monitor)
{
	if (!monitor)
		return;
	static const char kMarker[] = "hk_watch_end.tmp";
	std::vector<DirMonInfo *> waiting;
	for (int i = 0; i < eaSize(&monitor->watched); i++) {
		DirMonInfo *info = monitor->watched[i];
		std::string dir = std::string(info->dirname) + "/";
		hkClearFolder(dir);
		if (hkWriteBytes(dir + kMarker, "") && DeleteFileA((dir + kMarker).c_str()))
			waiting.push_back(info);
	}
	for (int round = 0; round < 100 && !waiting.empty(); round++) {
		DirMonInfo *lost = nullptr;
		DirMonInfo *info;
		while (!waiting.empty() && (info = dirMonCheckDirs(monitor, 100, &lost)) != nullptr) {
			if (!info->filename || !info->removed || strcmp(info->filename, kMarker))
				continue;
			for (size_t k = 0; k < waiting.size(); k++)
				if (waiting[k] == info) {
					waiting.erase(waiting.begin() + k);
					break;
				}
		}
	}
}
