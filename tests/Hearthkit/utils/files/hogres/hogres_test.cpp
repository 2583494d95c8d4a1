// An archive read from the executable's "HOGG" resource: read-only, from
// memory, shared by its "?RESOURCE:" name.
#include "hk_test.h"
#include "hk_startup.h"
#include "hk_tempfiles.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "earray.h"
#include "logging.h"
#include "logwriter.h"
#include "hogg.h"
#include "memtrack.h"
#include "ThreadManager.h"

namespace {

// Reports go to "hog_errors.log": the log writer runs, into a folder of
// this run.
HkLogWriterIn *const kLogWriter = hkLogWriterIn("hk_hogres_logs_");

std::string extract(HogFile *h, const char *name)
{
	int i = hogFileFind(h, name);
	if (i < 0)
		return "<absent>";
	uint32_t n = 0;
	bool crc = false;
	char *p = (char *)hogFileExtract(h, i, &n, &crc);
	std::string s = p ? std::string(p, n) : std::string("<none>");
	hkFree(p);
	return crc ? s : s + "<bad crc>";
}

} // namespace

TEST(HogResource, ArchiveOpensFromTheResource)
{
	int code = -1;
	HogFile *h = hogFileReadFromResource(10, 1, &code, 0);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(code, 0);
	EXPECT_EQ(h->create_flags & 0x432u, 0x432u);
	EXPECT_TRUE(h->read_only);
	EXPECT_EQ(h->resource_id, 10);
	EXPECT_EQ(strncmp(h->filename, "?RESOURCE:", 10), 0) << h->filename;
	EXPECT_EQ(std::string(h->filename).substr(std::string(h->filename).size() - 3), ":10");
	EXPECT_EQ(hogFileGetNumUserFiles(h), 2);
	EXPECT_EQ(extract(h, "res/one.txt"), "resource one");
	EXPECT_EQ(extract(h, "TWO.BIN"), std::string("\0\1\2", 3));
	EXPECT_EQ(h->mutex.name, nullptr); // no named objects

	// A second open shares the handle.
	HogFile *again = hogFileReadFromResource(10, 1, NULL, 0);
	EXPECT_EQ(again, h);
	EXPECT_EQ(hogFileGetSharedRefCount(h), 2);
	hogFileDestroy(again, 1);
	EXPECT_EQ(extract(h, "res/one.txt"), "resource one");
	hogFileDestroy(h, 1);

	// No such resource.
	code = 0;
	EXPECT_EQ(hogFileReadFromResource(11, 0, &code, 0), nullptr);
	EXPECT_EQ(code, 4);
}
