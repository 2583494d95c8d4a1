// Test helper: writes a fresh .hogg archive of (name, bytes) entries with
// their checksums (one entry's stored checksum may be spoiled on purpose).
#pragma once

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "hk_test.h"

#include "hogg.h"
#include "memtrack.h"
#include "piglib.h"

inline void hkWriteArchive(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries,
	const char *badChecksumEntry = nullptr)
{
	HogFile *h = (HogFile *)hkCalloc(1, sizeof(HogFile));
	hogFileInit(1024, h, 1, 1, HOG_NO_MUTEX | HOG_NO_INTERNAL_TIMESTAMPS);
	hogEnterDataAccess(h);
	for (const auto &e : entries) {
		NewPigEntry n = {};
		n.fname = e.first.c_str();
		n.size = (uint32_t)e.second.size();
		n.data = hkMalloc(n.size ? n.size : 1);
		memcpy(n.data, e.second.data(), n.size);
		pigChecksumAndPackEntry(&n, 0);
		if (badChecksumEntry && e.first == badChecksumEntry)
			n.checksum[0] ^= 0x5a5a5a5au;
		hogFileAddFileDuringCreate(h, n.fname, n.data, n.pack_size ? n.pack_size : n.size, 5, NULL, 0,
			n.pack_size ? n.size : 0, n.checksum);
	}
	hogLeaveDataAccess(h);
	ASSERT_TRUE(hogFileWriteFresh(h, path.c_str()));
	hogFileDestroy(h, 1);
}
