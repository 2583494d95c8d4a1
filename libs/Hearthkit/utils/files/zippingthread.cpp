// "ZippingThread": background zip and unzip jobs on a WorkerThread.
#include "zippingthread.h"

#include <string.h>

#include <windows.h>
#include <zlib.h>

#include "file.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"
#include "workerthread.h"
#include "zutils.h"

// Requests become small command records queued to one shared worker, which is built on the first
// of them. Each command has a job that runs on the worker, does the slow zip, load or unzip, and
// queues a message record with the outcome. The matching "done" handler runs from
// zippingThreadMonitor and calls the requester's callback, so a queued request reports nothing
// until someone pumps that function. The callback and userData pointers ride unchanged through
// both records.
#define ZIPTHREAD_PATH_SIZE 260
#define ZIPTHREAD_QUEUE_ENTRIES 16

// clang-format off
typedef struct ZipDataCmd { const void *data; unsigned int len; ZipDataCallback callback; void *userData; } ZipDataCmd;
typedef struct ZipDataMsg { void *zipped; unsigned int zippedLen; ZipDataCallback callback; void *userData; } ZipDataMsg;
typedef struct ZipFileCmd { char path[ZIPTHREAD_PATH_SIZE]; ZipFileCallback callback; void *userData; } ZipFileCmd;
// When the load or the deflate fails, everything but callback and userData is zero, so a null
// zipped is the failure signal.
typedef struct ZipFileMsg { void *zipped; unsigned int zippedLen; unsigned int fileLen; uint32_t adler; ZipFileCallback callback; void *userData; } ZipFileMsg;
typedef struct UnzipCmd { UnzipDataCallback callback; void *userData; const void *src; unsigned int srcLen; void *dst; unsigned int dstCapacity; } UnzipCmd;
typedef struct UnzipMsg { UnzipDataCallback callback; bool success; void *userData; const void *src; unsigned int srcLen; void *dst; unsigned int dstCapacity; unsigned int produced; } UnzipMsg;
// clang-format on
static_assert(sizeof(void *) != 4 || sizeof(ZipDataCmd) == 16, "zip-buffer command is 16 bytes");
static_assert(sizeof(void *) != 4 || sizeof(ZipDataMsg) == 16, "zip-buffer message is 16 bytes");
static_assert(sizeof(void *) != 4 || sizeof(ZipFileCmd) == 268, "zip-file command is 268 bytes");
static_assert(sizeof(void *) != 4 || sizeof(ZipFileMsg) == 24, "zip-file message is 24 bytes");
static_assert(sizeof(void *) != 4 || sizeof(UnzipCmd) == 24, "unzip command is 24 bytes");
// With 4-byte pointers the bool takes one byte plus three of padding and the other seven fields
// take 28. Other pointer sizes pass by the first half of the test.
static_assert(sizeof(void *) != 4 || sizeof(UnzipMsg) == 32, "unzip message is 32 bytes");

static volatile int32_t sZipThreadOnce;
static WorkerThread *volatile sZipThread;

// ---- On the worker ---------------------------------------------------------

static void zipDataJob(void *userData, void *data, WTCmdPacket *packet)
{
	const ZipDataCmd *cmd = (const ZipDataCmd *)data;
	ZipDataMsg msg = {};
	// On failure zipDataEx gives null and length 0. The message is queued either way, so the
	// requester still hears of it.
	msg.zipped = zipDataEx(cmd->data, cmd->len, &msg.zippedLen, 9, false, 0);
	msg.callback = cmd->callback;
	msg.userData = cmd->userData;
	wtQueueMsg(sZipThread, ZIPTHREAD_MSG_ZIP_DATA, &msg, sizeof(msg));
}

static void zipFileJob(void *userData, void *data, WTCmdPacket *packet)
{
	const ZipFileCmd *cmd = (const ZipFileCmd *)data;
	ZipFileMsg msg = {};
	msg.callback = cmd->callback;
	msg.userData = cmd->userData;
	// Two bytes more than a command's path, for the "./" prefix: 259 characters, the prefix and
	// the terminator fill all 262.
	char path[ZIPTHREAD_PATH_SIZE + 2];
	if (fileIsAbsolutePath(cmd->path))
		quick_sprintf(path, sizeof(path), "%s", cmd->path);
	else
		quick_sprintf(path, sizeof(path), "./%s", cmd->path);
	int len = 0;
	void *bytes = fileAlloc(path, &len);
	if (bytes)
	{
		msg.zipped = zipDataEx(bytes, (unsigned int)len, &msg.zippedLen, 9, false, 0);
		msg.fileLen = msg.zipped ? (unsigned int)len : 0;
		// The checksum covers the uncompressed bytes, so it must be taken before they are freed.
		// The inner call with a null buffer returns Adler-32's start value, 1.
		msg.adler = msg.zipped ? (uint32_t)adler32(adler32(0, nullptr, 0), (const Bytef *)bytes, (uInt)len) : 0;
		memTrackFree(bytes, MEMTRACK_BLOCK_ORDINARY);
	}
	wtQueueMsg(sZipThread, ZIPTHREAD_MSG_ZIP_FILE, &msg, sizeof(msg));
}

static void unzipDataJob(void *userData, void *data, WTCmdPacket *packet)
{
	const UnzipCmd *cmd = (const UnzipCmd *)data;
	UnzipMsg msg = {};
	msg.callback = cmd->callback;
	msg.userData = cmd->userData;
	msg.src = cmd->src;
	msg.srcLen = cmd->srcLen;
	msg.dst = cmd->dst;
	msg.dstCapacity = cmd->dstCapacity;
	// Goes in as the room in dst and comes back as the bytes written. If unzipDataEx gives up
	// before inflating, it stays at the capacity, so after a failure it does not prove any output.
	msg.produced = cmd->dstCapacity;
	msg.success = unzipDataEx(cmd->dst, &msg.produced, cmd->src, cmd->srcLen, true) == 0;
	wtQueueMsg(sZipThread, ZIPTHREAD_MSG_UNZIP_DATA, &msg, sizeof(msg));
}

// ---- On the owner ----------------------------------------------------------

static void zipDataDone(void *userData, void *data, WTCmdPacket *packet)
{
	const ZipDataMsg *msg = (const ZipDataMsg *)data;
	// Without a callback nobody would take over the block, so it is freed here.
	if (msg->callback)
		msg->callback(msg->zipped, msg->zippedLen, msg->userData);
	else
		memTrackFree(msg->zipped, MEMTRACK_BLOCK_ORDINARY);
}

static void zipFileDone(void *userData, void *data, WTCmdPacket *packet)
{
	const ZipFileMsg *msg = (const ZipFileMsg *)data;
	if (msg->callback)
		msg->callback(msg->zipped, msg->zippedLen, msg->fileLen, msg->adler, msg->userData);
	else
		memTrackFree(msg->zipped, MEMTRACK_BLOCK_ORDINARY);
}

static void unzipDataDone(void *userData, void *data, WTCmdPacket *packet)
{
	const UnzipMsg *msg = (const UnzipMsg *)data;
	if (msg->callback)
		msg->callback(msg->success, msg->src, msg->srcLen, msg->dst, msg->dstCapacity, msg->produced, msg->userData);
}

static WorkerThread *zippingThreadCreate(void)
{
	if (onceGuardBegin(&sZipThreadOnce))
	{
		WorkerThread *wt = wtCreate(ZIPTHREAD_QUEUE_ENTRIES, ZIPTHREAD_QUEUE_ENTRIES, nullptr, "ZippingThread", 0);
		wtRegisterCmdDispatch(wt, ZIPTHREAD_CMD_ZIP_DATA, zipDataJob);
		wtRegisterCmdDispatch(wt, ZIPTHREAD_CMD_ZIP_FILE, zipFileJob);
		wtRegisterCmdDispatch(wt, ZIPTHREAD_CMD_UNZIP_DATA, unzipDataJob);
		wtRegisterMsgDispatch(wt, ZIPTHREAD_MSG_ZIP_DATA, zipDataDone);
		wtRegisterMsgDispatch(wt, ZIPTHREAD_MSG_ZIP_FILE, zipFileDone);
		wtRegisterMsgDispatch(wt, ZIPTHREAD_MSG_UNZIP_DATA, unzipDataDone);
		wtSetThreaded(wt, 1, 0, 0);
		// Published before wtStart because the jobs reach their message queue through sZipThread;
		// a job that ran earlier would find it null.
		sZipThread = wt;
		wtStart(wt, 0);
		onceGuardEnd(&sZipThreadOnce);
	}
	return sZipThread;
}

WorkerThread *zippingThreadGet(void)
{
	return sZipThread;
}

void zipDataAsync(const void *data, unsigned int len, ZipDataCallback callback, void *userData)
{
	ZipDataCmd cmd = {data, len, callback, userData};
	wtQueueCmd(zippingThreadCreate(), ZIPTHREAD_CMD_ZIP_DATA, &cmd, sizeof(cmd));
}

void zipFileAsync(const char *path, ZipFileCallback callback, void *userData)
{
	size_t n = path ? strlen(path) : 0;
	// Refused before the worker is touched, so here the callback runs on the requesting thread,
	// inside this call. A 259-character path still fits with its terminator.
	if (!HK_CHECK(path && n < ZIPTHREAD_PATH_SIZE, "strlen(path) < 260", "zipFileAsync: path too long"))
	{
		if (callback)
			callback(nullptr, 0, 0, 0, userData);
		return;
	}
	ZipFileCmd cmd = {};
	memcpy(cmd.path, path, n + 1);
	cmd.callback = callback;
	cmd.userData = userData;
	wtQueueCmd(zippingThreadCreate(), ZIPTHREAD_CMD_ZIP_FILE, &cmd, sizeof(cmd));
}

void unzipDataAsync(const void *src, unsigned int srcLen, void *dst, unsigned int dstCapacity, UnzipDataCallback callback,
	void *userData)
{
	UnzipCmd cmd = {callback, userData, src, srcLen, dst, dstCapacity};
	wtQueueCmd(zippingThreadCreate(), ZIPTHREAD_CMD_UNZIP_DATA, &cmd, sizeof(cmd));
}

void zippingThreadMonitor(void)
{
	// Reads the pointer instead of creating the worker, so polling does not start a thread that no
	// request needed.
	WorkerThread *wt = sZipThread;
	if (wt)
		wtMonitor(wt);
}
