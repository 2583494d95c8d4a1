// Completion-port wrapper: counting, one completion per call, destroy with a
// pending read, destroy deferred inside a before check, handle-less posts,
// the wait thread.
#include <vector>

#include "hk_test.h"
#include "earray.h"
#include "iocompletion.h"

namespace {

struct Log {
	std::vector<int> types;
	std::vector<OVERLAPPED *> ols;
	bool destroyOnBeforeCheck = false;
	bool destroyedInsideBeforeCheck = false;
	bool inBeforeCheck = false;
};

void logHandler(const IOCompletionMsg *msg)
{
	Log *log = (Log *)msg->userPointer;
	log->types.push_back(msg->type);
	log->ols.push_back(msg->overlapped);
	if (msg->type == IO_DESTROYED && log->inBeforeCheck)
		log->destroyedInsideBeforeCheck = true;
	if (msg->type == IO_BEFORE_CHECK && log->destroyOnBeforeCheck) {
		log->inBeforeCheck = true;
		iocpAssociationDestroy(msg->ioca);
		log->inBeforeCheck = false;
	}
}

// An overlapped duplex pipe pair.
struct PipePair {
	HANDLE server = INVALID_HANDLE_VALUE, client = INVALID_HANDLE_VALUE;
	PipePair()
	{
		const wchar_t *name = L"\\\\.\\pipe\\hk_iocp_test";
		server = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, NULL);
		client = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
	}
	~PipePair()
	{
		CloseHandle(client);
		CloseHandle(server);
	}
};

TEST(IOCompletion, NothingOutstandingReturnsAtOnce)
{
	Earray_InitSystem();
	IOCompletionPort *iocp = nullptr;
	ASSERT_EQ(iocpCreate(&iocp), 1);
	int more = 7;
	EXPECT_EQ(iocpCheck(iocp, 60000, 0, &more), 0);   // no port yet
	Log log;
	IOCompletionAssociation *ioca = nullptr;
	ASSERT_EQ(iocpAssociationCreate(&ioca, iocp, NULL, logHandler, &log), 1);
	EXPECT_NE(iocp->hCompletionPort, nullptr);
	// A long time-out is never waited with nothing expected.
	EXPECT_EQ(iocpCheck(iocp, 60000, 1000, &more), 0);
	EXPECT_EQ(more, 0);
	EXPECT_TRUE(log.types.empty());
	iocpAssociationDestroy(ioca);
	EXPECT_EQ(log.types, (std::vector<int>{IO_DESTROYED}));
	EXPECT_EQ(iocp->iocas, nullptr);
	EXPECT_EQ(iocpDestroy(&iocp), 1);
	EXPECT_EQ(iocp, nullptr);
	EXPECT_EQ(iocpCreate(nullptr), 0);
	EXPECT_EQ(iocpAssociationCreate(nullptr, iocp, NULL, logHandler, &log), 0);
}

TEST(IOCompletion, HandlelessPostsOneCompletionPerCall)
{
	Earray_InitSystem();
	IOCompletionPort *iocp = nullptr;
	iocpCreate(&iocp);
	Log log;
	IOCompletionAssociation *ioca = nullptr;
	iocpAssociationCreate(&ioca, iocp, NULL, logHandler, &log);
	for (int i = 0; i < 3; i++)
		iocpAssociationPostCompletion(ioca);
	EXPECT_TRUE(iocpAssociationIsBusy(ioca));
	for (int i = 0; i < 3; i++) {
		int more = 0;
		EXPECT_EQ(iocpCheck(iocp, 1000, 0, &more), 1) << i;
		EXPECT_EQ(more, 1);
		EXPECT_EQ(log.types.size(), (size_t)i + 1);
	}
	EXPECT_EQ(log.types, (std::vector<int>{IO_SUCCESS, IO_SUCCESS, IO_SUCCESS}));
	EXPECT_EQ(log.ols, (std::vector<OVERLAPPED *>{nullptr, nullptr, nullptr}));
	EXPECT_FALSE(iocpAssociationIsBusy(ioca));
	int more = 1;
	EXPECT_EQ(iocpCheck(iocp, 1000, 0, &more), 0);
	EXPECT_EQ(more, 0);
	// With a time budget every waiting completion is taken in one call.
	iocpAssociationPostCompletion(ioca);
	iocpAssociationPostCompletion(ioca);
	EXPECT_EQ(iocpCheck(iocp, 0, 10000, &more), 1);
	EXPECT_EQ(log.types.size(), 5u);
	iocpAssociationDestroy(ioca);
	iocpDestroy(&iocp);
}

TEST(IOCompletion, DestroyWithPendingReadDeliversOnlyDestroyed)
{
	Earray_InitSystem();
	PipePair p;
	ASSERT_NE(p.server, INVALID_HANDLE_VALUE);
	ASSERT_NE(p.client, INVALID_HANDLE_VALUE);
	IOCompletionPort *iocp = nullptr;
	iocpCreate(&iocp);
	Log log;
	IOCompletionAssociation *ioca = nullptr;
	ASSERT_EQ(iocpAssociationCreate(&ioca, iocp, p.server, logHandler, &log), 1);
	char buf[64];
	OVERLAPPED ol = {};
	BOOL ok = ReadFile(p.server, buf, sizeof(buf), NULL, &ol);
	ASSERT_FALSE(ok);
	ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
	iocpAssociationExpectCompletion(ioca);
	iocpAssociationDestroy(ioca);
	EXPECT_TRUE(log.types.empty());   // freed only when the read comes back
	for (int i = 0; i < 50 && log.types.empty(); i++)
		iocpCheck(iocp, 100, 0, NULL);
	EXPECT_EQ(log.types, (std::vector<int>{IO_DESTROYED}));
	EXPECT_EQ(iocp->expectedCompletionCount, 0);
	iocpDestroy(&iocp);
}

TEST(IOCompletion, ReadCompletionsAndDestroyInsideBeforeCheck)
{
	Earray_InitSystem();
	PipePair p;
	IOCompletionPort *iocp = nullptr;
	iocpCreate(&iocp);
	Log log;
	IOCompletionAssociation *ioca = nullptr;
	iocpAssociationCreate(&ioca, iocp, p.server, logHandler, &log);
	char buf[64];
	OVERLAPPED ol = {};
	ReadFile(p.server, buf, sizeof(buf), NULL, &ol);
	iocpAssociationExpectCompletion(ioca);
	DWORD written = 0;
	OVERLAPPED wol = {};
	wol.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
	WriteFile(p.client, "ping", 4, &written, &wol);
	EXPECT_EQ(iocpCheck(iocp, 5000, 0, NULL), 1);
	ASSERT_EQ(log.types, (std::vector<int>{IO_SUCCESS}));
	EXPECT_EQ(log.ols[0], &ol);

	log.destroyOnBeforeCheck = true;
	iocpAssociationRequestBeforeCheck(ioca);
	iocpCheck(iocp, 0, 0, NULL);
	EXPECT_FALSE(log.destroyedInsideBeforeCheck);
	EXPECT_EQ(log.types, (std::vector<int>{IO_SUCCESS, IO_BEFORE_CHECK, IO_DESTROYED}));
	iocpDestroy(&iocp);
	CloseHandle(wol.hEvent);
}

void cycleDone(IOCompletionPort *, void *user)
{
	(*(int *)user)++;
}

TEST(IOCompletion, WaitThreadCycleAndDestroy)
{
	Earray_InitSystem();
	IOCompletionPort *iocp = nullptr;
	iocpCreate(&iocp);
	Log log;
	IOCompletionAssociation *ioca = nullptr;
	iocpAssociationCreate(&ioca, iocp, NULL, logHandler, &log);
	HANDLE finished = NULL;
	ASSERT_EQ(iocpGetCompletionFinishedEvent(iocp, &finished), 1);
	int cycles = 0;
	for (int round = 0; round < 3; round++) {
		iocpAssociationPostCompletion(ioca);
		ASSERT_EQ(iocpCheckInThread(iocp, cycleDone, &cycles), 1);
		ASSERT_EQ(WaitForSingleObject(finished, 10000), WAIT_OBJECT_0);
		EXPECT_EQ(iocpCheck(iocp, 0, 0, NULL), 1);
	}
	EXPECT_EQ(cycles, 3);
	EXPECT_EQ(log.types.size(), 3u);
	// A cycle left in flight is ended by destroy; the record outlives the thread.
	ASSERT_EQ(iocpCheckInThread(iocp, cycleDone, &cycles), 1);
	iocpAssociationDestroy(ioca);
	iocpDestroy(&iocp);
	EXPECT_EQ(iocp, nullptr);
}

} // namespace
