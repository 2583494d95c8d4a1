#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"

#include <string.h>
#include <string>

#include "sharedmemory.h"

// Sets a mode for one test and puts the previous one back.
struct ModeScope {
	SharedMemoryMode prev;
	explicit ModeScope(SharedMemoryMode m) : prev(sharedMemoryGetMode()) { sharedMemorySetMode(m); }
	~ModeScope() { sharedMemorySetMode(prev); }
};

static DWORD protectionOf(const void *p)
{
	MEMORY_BASIC_INFORMATION mbi;
	VirtualQuery(p, &mbi, sizeof(mbi));
	return mbi.Protect;
}

TEST(SharedMemory, DisabledAnswersFailedAndNullHandlesGiveZero)
{
	ModeScope scope(SMM_WANTED);
	SharedMemoryHandle *h = NULL;
	EXPECT_EQ(sharedMemoryAcquire(&h, "smtest_disabled"), SMAR_Failed);
	EXPECT_EQ(h, nullptr);
	// Without the mapping layer the address-space test turns it off.
	EXPECT_EQ(sharedMemoryGetMode(), SMM_DISABLED);
	EXPECT_EQ(sharedMemoryGetDataPtr(NULL), nullptr);
	EXPECT_EQ(sharedMemoryGetSize(NULL), 0u);
	EXPECT_EQ(sharedMemoryGetUsed(NULL), 0u);
	EXPECT_FALSE(sharedMemoryIsLocked(NULL));
	sharedMemorySetUsed(NULL, 5);
	sharedMemoryLock(NULL);
	sharedMemoryRelease(NULL);
}

TEST(SharedMemory, FirstCallerSizesCarvesPublishesAndLaterAcquiresMapIt)
{
	ModeScope scope(SMM_ENABLED);
	HkAssertRecorder rec;
	SharedMemoryHandle *h = NULL;
	ASSERT_EQ(sharedMemoryAcquire(&h, "smtest_cycle"), SMAR_FirstCaller);
	ASSERT_NE(h, nullptr);
	EXPECT_TRUE(sharedMemoryIsLocked(h));
	EXPECT_EQ(sharedMemoryGetDataPtr(h), nullptr);

	char *data = (char *)sharedMemorySetSize(h, 100);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(sharedMemoryGetDataPtr(h), data);
	EXPECT_EQ(sharedMemoryGetSize(h), 100u);
	EXPECT_TRUE(sharedMemoryIsLocked(h));
	memset(data, 0x5A, 100);

	// Carved in order and zeroed; exactly the remaining bytes fit, one more not.
	char *a = (char *)sharedMemoryAlloc(h, 60);
	EXPECT_EQ(a, data);
	EXPECT_EQ(a[0], 0);
	EXPECT_EQ(a[59], 0);
	EXPECT_EQ(a[60], 0x5A);
	char *b = (char *)sharedMemoryAlloc(h, 40);
	EXPECT_EQ(b, data + 60);
	EXPECT_EQ(sharedMemoryGetUsed(h), 100u);
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(sharedMemoryAlloc(h, 1), nullptr);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, "Trying to alloc more memory from a shared memory block than was originally inited!");
	strcpy(a, "This is our test string!");

	sharedMemoryLock(h);
	EXPECT_FALSE(sharedMemoryIsLocked(h));
	EXPECT_EQ(protectionOf(data), (DWORD)PAGE_READONLY);

	SharedMemoryHandle *h2 = NULL;
	ASSERT_EQ(sharedMemoryAcquire(&h2, "smtest_cycle"), SMAR_DataAcquired);
	EXPECT_NE(h2, h);
	EXPECT_EQ(sharedMemoryGetDataPtr(h2), data);
	EXPECT_EQ(sharedMemoryGetSize(h2), 100u);
	EXPECT_FALSE(sharedMemoryIsLocked(h2));
	EXPECT_STREQ((const char *)sharedMemoryGetDataPtr(h2), "This is our test string!");

	// A published name cannot be sized again.
	rec.clear();
	sharedMemorySetSize(h2, 10);
	ASSERT_EQ(rec.countKind(HK_RAISED_FATAL_ASSERT), 1);
	EXPECT_STREQ(rec.last().msg, "Cannot resize shared memory chunks!");

	// Locking a ready block is a misuse.
	rec.clear();
	sharedMemoryLock(h2);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "handle->state == SMS_ALLOCATED");
	sharedMemoryRelease(h2);
	sharedMemoryRelease(h);
	EXPECT_EQ(sharedMemoryGetMode(), SMM_ENABLED);
}

TEST(SharedMemory, NamesMustBeShorterThan128)
{
	ModeScope scope(SMM_ENABLED);
	HkAssertRecorder rec;
	SharedMemoryHandle *h = NULL;
	std::string name(128, 'n');
	EXPECT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_Failed);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "strlen(name) < 128");
	EXPECT_EQ(h, nullptr);
	name.pop_back();
	EXPECT_EQ(sharedMemoryAcquire(&h, name.c_str()), SMAR_FirstCaller);
	ASSERT_NE(sharedMemorySetSize(h, 16), nullptr);
	sharedMemoryLock(h);
	sharedMemoryRelease(h);
}

TEST(SharedMemory, FailedSizingTurnsSharedMemoryOffAndGivesPrivateMemory)
{
	ModeScope scope(SMM_ENABLED);
	SharedMemoryHandle *h = NULL;
	ASSERT_EQ(sharedMemoryAcquire(&h, "smtest_fail"), SMAR_FirstCaller);
	// A mapping of no bytes cannot be made.
	EXPECT_EQ(sharedMemorySetSize(h, 0), nullptr);
	EXPECT_EQ(sharedMemoryGetMode(), SMM_DISABLED);
	EXPECT_FALSE(sharedMemoryIsLocked(h));
	EXPECT_NE(sharedMemoryGetDataPtr(h), nullptr);
	sharedMemoryLock(h); // nothing happens on a failed handle
	sharedMemoryRelease(h);
	SharedMemoryHandle *h2 = NULL;
	EXPECT_EQ(sharedMemoryAcquire(&h2, "smtest_fail"), SMAR_Failed);
}

TEST(SharedMemory, PointerTestCoversEverySizedBlockPublishedOrNot)
{
	ModeScope scope(SMM_ENABLED);
	int local = 0;
	EXPECT_FALSE(sharedMemoryIsPointerShared(&local));
	SharedMemoryHandle *h = NULL;
	ASSERT_EQ(sharedMemoryAcquire(&h, "smtest_pointer"), SMAR_FirstCaller);
	char *data = (char *)sharedMemorySetSize(h, 64);
	ASSERT_NE(data, nullptr);
	EXPECT_TRUE(sharedMemoryInUse());
	EXPECT_TRUE(sharedMemoryIsPointerShared(data));
	EXPECT_TRUE(sharedMemoryIsPointerShared(data + 63));
	EXPECT_FALSE(sharedMemoryIsPointerShared(data + 64));
	EXPECT_FALSE(sharedMemoryIsPointerShared(data - 1));
	sharedMemoryLock(h);
	EXPECT_TRUE(sharedMemoryIsPointerShared(data + 10));
	EXPECT_FALSE(sharedMemoryIsPointerShared(&local));
	sharedMemoryRelease(h);
}
