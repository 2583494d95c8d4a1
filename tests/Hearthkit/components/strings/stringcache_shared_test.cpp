// The shared string block between processes: a creator child pools its
// strings into the block and lists a data chunk; attaching children (writable
// or read-only) find the same pooled copies at the same addresses, the chunk
// by its data name, and add to the block or leave shared memory.
#include <windows.h>

#include "hk_test.h"
#include "hk_rolechild.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "earray.h"
#include "sharedmemory.h"
#include "stringcache.h"

namespace {

const char kRoleEnv[] = "HK_SCS_ROLE";

std::string envRole()
{
	char v[256];
	DWORD n = GetEnvironmentVariableA(kRoleEnv, v, sizeof(v));
	return n && n < sizeof(v) ? std::string(v, n) : std::string();
}

std::string uniq(const char *base)
{
	char b[128];
	snprintf(b, sizeof(b), "%s_%lu_%lu", base, (unsigned long)GetCurrentProcessId(), (unsigned long)GetTickCount());
	return b;
}

HkRoleChild startChild(const std::string &role)
{
	return hkStartRoleChild("SharedStringChild.Role", {{kRoleEnv, role}});
}

const uint32_t kPool = 65536;

} // namespace

TEST(SharedStringChild, Role)
{
	std::string role = envRole();
	if (role.empty())
		GTEST_SKIP() << "runs in children only";
	Earray_InitSystem();
	size_t colon = role.find(':');
	std::string kind = role.substr(0, colon), name = role.substr(colon + 1);
	if (kind == "create") {
		stringCacheInitializeShared(name.c_str(), kPool, 1000, 0);
		ASSERT_TRUE(stringCacheIsShared());
		const char *alpha = allocAddString("SharedAlpha");
		ASSERT_TRUE(sharedMemoryIsPointerShared(alpha));
		hkEmit("alpha", hkHex(alpha));
		hkEmit("static", hkHex(allocFindString("accountname")));
		SharedMemoryHandle *chunk = NULL;
		ASSERT_EQ(stringCacheAcquireSharedChunk(&chunk, (name + "_chunk").c_str(), "data/chunk.bin"), 1);
		strcpy((char *)sharedMemorySetSize(chunk, 64), "chunk data");
		sharedMemoryLock(chunk);
		stringCacheAddExtraChunk("extra.bin");
		stringCacheFinishShared();
		EXPECT_TRUE(stringCacheIsShared());
		EXPECT_FALSE(stringCacheIsSharedReadOnly());
		// Finished: later strings are this process's own.
		EXPECT_FALSE(sharedMemoryIsPointerShared(allocAddString("AfterFinish")));
		HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (name + "_ready").c_str());
		HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, (name + "_done").c_str());
		ASSERT_TRUE(ready && done);
		SetEvent(ready);
		// Holds the blocks while the attaching children run.
		EXPECT_EQ(WaitForSingleObject(done, 120000), WAIT_OBJECT_0);
		return;
	}
	bool readOnly = kind == "attachro";
	ASSERT_TRUE(readOnly || kind == "attach") << role;
	stringCacheInitializeShared(name.c_str(), kPool, 1000, readOnly);
	hkEmit("shared", std::to_string(stringCacheIsShared()));
	hkEmit("readonly", std::to_string(stringCacheIsSharedReadOnly()));
	hkEmit("alpha", hkHex(allocFindString("sharedALPHA")));
	hkEmit("static", hkHex(allocFindString("ACCOUNTNAME")));
	hkEmit("chunkname", stringCacheGetSharedChunkName("data/chunk.bin") ? stringCacheGetSharedChunkName("data/chunk.bin") : "");
	SharedMemoryHandle *chunk = NULL;
	hkEmit("chunkresult", std::to_string(stringCacheAcquireSharedChunk(&chunk, (name + "_chunk").c_str(), "data/chunk.bin")));
	hkEmit("chunktext", chunk && sharedMemoryGetDataPtr(chunk) ? (const char *)sharedMemoryGetDataPtr(chunk) : "");
	const char *added = allocAddString(readOnly ? "AddedReadOnly" : "AddedByWriter");
	hkEmit("addedshared", std::to_string(sharedMemoryIsPointerShared(added)));
	hkEmit("mode", std::to_string((int)sharedMemoryGetMode()));
	stringCacheFinishShared();
	hkEmit("afterfinish", std::to_string(stringCacheIsSharedReadOnly()));
}

TEST(SharedStringCache, AttachingProcessesShareTheCreatorsPooledCopies)
{
	std::string name = uniq("scs");
	HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (name + "_ready").c_str());
	HANDLE done = CreateEventA(nullptr, TRUE, FALSE, (name + "_done").c_str());
	HkRoleChild creator = startChild("create:" + name);
	ASSERT_TRUE(creator.started);
	ASSERT_EQ(WaitForSingleObject(ready, 120000), WAIT_OBJECT_0);

	HkRoleChild writer = startChild("attach:" + name);
	HkRoleResult rw = hkFinishRoleChild(writer);
	HkRoleChild reader = startChild("attachro:" + name);
	HkRoleResult ro = hkFinishRoleChild(reader);
	SetEvent(done);
	HkRoleResult made = hkFinishRoleChild(creator);
	CloseHandle(ready);
	CloseHandle(done);
	ASSERT_EQ(made.code, 0u) << made.out;
	ASSERT_EQ(rw.code, 0u) << rw.out;
	ASSERT_EQ(ro.code, 0u) << ro.out;

	for (const HkRoleResult *r : {&rw, &ro}) {
		EXPECT_EQ(hkField(r->out, "shared"), "1") << r->out;
		// The same pooled copies, at the creator's addresses: its own strings
		// and the built-in static names it pooled into the block.
		EXPECT_EQ(hkField(r->out, "alpha"), hkField(made.out, "alpha")) << r->out;
		EXPECT_EQ(hkField(r->out, "static"), hkField(made.out, "static")) << r->out;
		// The pooled name (pooling gives it the canonical case).
		EXPECT_STRCASEEQ(hkField(r->out, "chunkname").c_str(), (name + "_chunk").c_str()) << r->out;
		EXPECT_EQ(hkField(r->out, "chunkresult"), "0") << r->out;
		EXPECT_EQ(hkField(r->out, "chunktext"), "chunk data") << r->out;
		EXPECT_EQ(hkField(r->out, "afterfinish"), "0") << r->out;
	}
	// A writable attacher adds into the block and keeps shared memory.
	EXPECT_EQ(hkField(rw.out, "readonly"), "0");
	EXPECT_EQ(hkField(rw.out, "addedshared"), "1");
	EXPECT_EQ(hkField(rw.out, "mode"), std::to_string((int)SMM_ENABLED));
	// A read-only attacher that pools a string of its own differs from the
	// other processes from then on: shared memory goes off.
	EXPECT_EQ(hkField(ro.out, "readonly"), "1");
	EXPECT_EQ(hkField(ro.out, "addedshared"), "0");
	EXPECT_EQ(hkField(ro.out, "mode"), std::to_string((int)SMM_DISABLED));
}
