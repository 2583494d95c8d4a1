// Folder-cache change callbacks: matching, de-duplication, order, and the
// error counts that a data change resets.
#include "hk_test.h"
#include "hk_asserthook.h"

#include <string>
#include <vector>

#include "FolderCache.h"
#include "error.h"
#include "file.h"

namespace {

std::vector<std::string> gCalls;
HkAssertRecorder *gRec;

void errorAtOneLine(void) { Errorf(1, "counted.c", 12, "an error"); }

// Each call reports the same error line: its count shows whether the counts
// were reset before the call.
void defsCallback(const char *relpath, int when)
{
	int before = gRec->count();
	errorAtOneLine();
	int count = gRec->count() > before ? gRec->last().errorCount : -1;
	gCalls.push_back(std::string("defs ") + relpath + " " + std::to_string(when) + " #" + std::to_string(count));
}
void textureCallback(const char *relpath, int when)
{
	gCalls.push_back(std::string("tex ") + relpath + " " + std::to_string(when));
}

} // namespace

TEST(FolderCacheCallbacks, QueuedCallsRunOnceOldestFirstWithFreshErrorCounts)
{
	fileSetForceProductionMode(1); // every occurrence is counted
	HkAssertRecorder rec;
	gRec = &rec;
	FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE | FOLDER_CACHE_CALLBACK_DELETE, "defs/*", defsCallback);
	FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE, "texture_library/*.tga", textureCallback);
	FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE, "maps/m.txtx", textureCallback); // longer: no match
	EXPECT_EQ(FolderCacheDoCallbacks(), 0) << "nothing queued";

	errorAtOneLine();
	errorAtOneLine();
	ASSERT_EQ(rec.last().errorCount, 2);

	folderCacheQueueCallbacks("defs/a.def", FOLDER_CACHE_CALLBACK_UPDATE);
	folderCacheQueueCallbacks("DEFS\\b.def", FOLDER_CACHE_CALLBACK_DELETE); // case and slashes alike
	folderCacheQueueCallbacks("Defs/A.def", FOLDER_CACHE_CALLBACK_UPDATE);  // the same path again
	folderCacheQueueCallbacks("texture_library/x.dds", FOLDER_CACHE_CALLBACK_UPDATE); // '*' ends the match
	folderCacheQueueCallbacks("texture_library/y.tga", FOLDER_CACHE_CALLBACK_DELETE); // not its kind
	folderCacheQueueCallbacks("maps/m.txt", FOLDER_CACHE_CALLBACK_UPDATE);
	EXPECT_EQ(FolderCacheDoCallbacks(), 1);
	EXPECT_EQ(gCalls, (std::vector<std::string>{
						  "defs DEFS\\b.def 2 #1",
						  "defs Defs/A.def 1 #1",
						  "tex texture_library/x.dds 1",
					  }));
	EXPECT_EQ(FolderCacheDoCallbacks(), 0) << "the queue is empty again";

	// The last call reset the counts too; without a queued change they keep
	// running.
	errorAtOneLine();
	EXPECT_EQ(rec.last().errorCount, 1);

	// Without the error layer's reset (a program below it) the calls only run.
	FolderCacheSetErrorCountsReset(nullptr);
	gCalls.clear();
	folderCacheQueueCallbacks("defs/c.def", FOLDER_CACHE_CALLBACK_UPDATE);
	EXPECT_EQ(FolderCacheDoCallbacks(), 1);
	EXPECT_EQ(gCalls, (std::vector<std::string>{"defs defs/c.def 1 #2"}));
	FolderCacheSetErrorCountsReset(errorResetCounts);

	rec.clear();
	FolderCacheSetCallback(0, "x", textureCallback);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "when!=0");
	gRec = nullptr;
	fileSetForceProductionMode(-1);
}
