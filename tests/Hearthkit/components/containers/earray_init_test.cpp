// EArray start-up: the allocator traps before Earray_InitSystem and the
// once-only initialisation. Its own program, so that nothing has initialised
// the arrays before the first test runs.
#include <windows.h>

#include <string.h>

#include "hk_test.h"
#include "hk_threads.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "cmdparse.h"

namespace {

const char kAllocTrap[] = "Someone is trying to do an earray allocation before Earray_InitSystem is called, this is illegal";
const char kReallocTrap[] = "Someone is trying to do an earray reallocation before Earray_InitSystem is called, this is illegal";
const char kFreeTrap[] = "Someone is trying to do an earray free before Earray_InitSystem is called, this is illegal";

// A heap-style block the traps can be shown: count 1 of capacity 1.
struct FakeBlock { int32_t count, size; const void *table; void *slot; uint32_t canary; };

DWORD WINAPI initThread(void *arg)
{
	Earray_InitSystem();
	void **a = nullptr;
	for (int i = 0; i < 100; i++)
		eaPush(&a, arg);
	int ok = eaSize(&a) == 100;
	eaDestroy(&a);
	return ok ? 0 : 1;
}

// Runs first (test order is file order).
TEST(EArrayInit, TrapsBeforeInitThenOnceOnly)
{
	HkAssertRecorder rec;
	void **a = nullptr;
	EXPECT_EQ(eaPush(&a, &rec), -1);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg, kAllocTrap);
	EXPECT_EQ(a, nullptr);
	int *v = nullptr;
	EXPECT_EQ(ea32Push(&v, 5), -1);
	int64_t *w = nullptr;
	ea64Create(&w);
	EXPECT_EQ(rec.asserts(), 3);
	EXPECT_STREQ(rec.last().msg, kAllocTrap);
	EXPECT_EQ(v, nullptr);
	EXPECT_EQ(w, nullptr);

	FakeBlock fb = { 1, 1, nullptr, nullptr, 0xC0FFEEu };
	a = &fb.slot;
	rec.clear();
	EXPECT_EQ(eaPush(&a, &rec), -1);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().msg, kReallocTrap);
	EXPECT_EQ(a, &fb.slot);
	EXPECT_EQ(fb.count, 1);
	EXPECT_EQ(fb.canary, 0xC0FFEEu);
	rec.clear();
	eaDestroy(&a);
	ASSERT_EQ(rec.asserts(), 1);
	EXPECT_STREQ(rec.last().expr, "0");
	EXPECT_STREQ(rec.last().msg, kFreeTrap);
	EXPECT_EQ(a, nullptr);

	// Caller storage needs no allocator.
	rec.clear();
	struct { int32_t h[3]; void *s[2]; } buf;
	eaInitInBuffer(2, &buf, &a);
	eaPush(&a, &rec);
	eaDestroy(&a);
	EXPECT_EQ(rec.asserts(), 0);

	// Several threads at once: one initialises, the others wait for it. The
	// option, handed down by the command line, selects the pooled storage.
	cmdLineSetForTest("earray_init_test.exe -PoolEArrays 1");
	cmdLinePushEarlyOptions();
	for (DWORD code : hkRunThreads(4, initThread, [](int i) { return (uintptr_t)(i + 1); }))
		EXPECT_EQ(code, 0u);
	cmdLineSetForTest(nullptr);
	Earray_InitSystem();  // later calls return at once
	EXPECT_EQ(eaPush(&a, &rec), 0);
	EXPECT_EQ(eaCapacity(&a), 4);
	// A pooled block: pool 0 in the prefix in front of the header.
	EXPECT_EQ(*((const uint8_t *)a - 12 - 8), 0);
	for (int i = 1; i < 600; i++)
		eaPush(&a, &rec);
	EXPECT_EQ(*((const uint8_t *)a - 12 - 8), 6);  // past 512 slots: tracked heap
	EXPECT_EQ(eaGet(&a, 599), (void *)&rec);
	eaDestroy(&a);
	int64_t *w64 = nullptr;
	for (int i = 0; i < 20; i++)
		ea64Push(&w64, (int64_t)i << 33);
	EXPECT_EQ(ea64Get(&w64, 19), (int64_t)19 << 33);
	ea64Destroy(&w64);
	EXPECT_EQ(rec.asserts(), 0);
}

} // namespace
