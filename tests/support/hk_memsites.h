// Memtrack's books by source file: the live tracked blocks of a module, every
// thread's, for tests that a per-thread allocation is given back.
#pragma once

#include <string.h>

#include "memtrack.h"

// Live blocks booked to sites whose file name ends in fileSuffix
// ("earraystruct.cpp").
inline int hkLiveBlocksOf(const char *fileSuffix)
{
	size_t want = strlen(fileSuffix);
	int n = 0;
	for (int site = 0; site < (int)memtrack_names_count; site++) {
		const char *file = memTrackSiteFile(site);
		size_t len = file ? strlen(file) : 0;
		if (len < want || strcmp(file + len - want, fileSuffix))
			continue;
		for (int s = 0; s < MEMTRACK_THREAD_SLOTS; s++)
			if (memtrack_thread_records[s])
				n += memtrack_thread_records[s]->sites[site].count;
	}
	return n;
}
