// Whole-buffer zlib compression on per-thread streams.
#include "zutils.h"

#include <string.h>

#include <windows.h>
#include <zlib.h>

#include "AtExit.h"
#include "memtrack.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "superassert.h"

static_assert(sizeof(z_stream) == 56, "zlib stream record is 56 bytes");

#define ZUTILS_ZLIB_VERSION "1.2.5"
#define ZUTILS_STREAM_SIZE 56
#define ZUTILS_INFLATE_SLICE 100000
#define ZUTILS_STACK_WORK_BUFFER 16384

// One per thread, allocated zeroed on its first call.
typedef struct ZipThreadData
{
	z_stream *deflateStream;
	int deflateLevel;
	bool rsyncable;
	z_stream *inflateStream;
	uint32_t totalIn;
	uint32_t totalOut;
	bool multiCore;
} ZipThreadData;
static_assert(sizeof(ZipThreadData) == 28, "zip thread record is 28 bytes");

static volatile int32_t sZipOnce;
static uint32_t sZipTlsIndex = THREADLOCAL_INVALID;
static ZipThreadData *sRememberedThreadData;

static voidpf zutilsAlloc(voidpf opaque, uInt items, uInt size)
{
	return memTrackMalloc((size_t)items * size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

static void zutilsFree(voidpf opaque, voidpf address)
{
	memTrackFree(address, MEMTRACK_BLOCK_ORDINARY);
}

static void zutilsFreeThreadData(void *userData, uint32_t threadId, void *tlsValue)
{
	ZipThreadData *data = (ZipThreadData *)tlsValue;
	if (!data)
		return;
	threadLocalSet(sZipTlsIndex, nullptr);
	if (data->deflateStream)
	{
		deflateEnd(data->deflateStream);
		memTrackFree(data->deflateStream, MEMTRACK_BLOCK_ORDINARY);
	}
	if (data->inflateStream)
	{
		inflateEnd(data->inflateStream);
		memTrackFree(data->inflateStream, MEMTRACK_BLOCK_ORDINARY);
	}
	if (sRememberedThreadData == data)
		sRememberedThreadData = nullptr;
	memTrackFree(data, MEMTRACK_BLOCK_ORDINARY);
}

// The thread's record, created on first use; null only when no slot exists.
static ZipThreadData *zutilsGetThreadData(bool create)
{
	if (onceGuardBegin(&sZipOnce))
	{
		sZipTlsIndex = threadLocalAlloc();
		assertmsgf(sZipTlsIndex != ((DWORD)0xFFFFFFFF), "TlsAlloc() returned TLS_OUT_OF_INDEXES: error %d", VeldaneGetLastError());
		atExitRegister(zutilsFreeThreadData, nullptr, (int)sZipTlsIndex);
		onceGuardEnd(&sZipOnce);
	}
	if (sZipTlsIndex == THREADLOCAL_INVALID)
		return nullptr;
	ZipThreadData *data = (ZipThreadData *)threadLocalGet(sZipTlsIndex);
	if (!data)
	{
		uint32_t err = VeldaneGetLastError();
		assertmsgf(err == 0L, "TlsGetValue() failed: error %d", err);
		if (!create)
			return nullptr;
		data = (ZipThreadData *)memTrackCalloc(1, sizeof(ZipThreadData), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		int success = threadLocalSet(sZipTlsIndex, data);
		assertmsgf(success, "TlsSetValue() failed: error %d", VeldaneGetLastError());
	}
	return data;
}

void zutilsRememberThreadData(void)
{
	sRememberedThreadData = zutilsGetThreadData(true);
}

static z_stream *newStream(void)
{
	z_stream *s = (z_stream *)memTrackCalloc(1, sizeof(z_stream), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	s->zalloc = zutilsAlloc;
	s->zfree = zutilsFree;
	return s;
}

static const char *streamMsg(const z_stream *s)
{
	return s->msg ? s->msg : "";
}

// The real processor cores (not hyper-threads) of the machine.
static int countRealCpus(void)
{
	DWORD len = 0;
	GetLogicalProcessorInformation(nullptr, &len);
	if (!len)
		return 1;
	SYSTEM_LOGICAL_PROCESSOR_INFORMATION *info = (SYSTEM_LOGICAL_PROCESSOR_INFORMATION *)memTrackMalloc(len, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	int cores = 0;
	if (GetLogicalProcessorInformation(info, &len))
	{
		for (DWORD i = 0; i < len / sizeof(*info); i++)
			if (info[i].Relationship == RelationProcessorCore)
				cores++;
	}
	memTrackFree(info, MEMTRACK_BLOCK_ORDINARY);
	return cores ? cores : 1;
}

// The thread's deflate stream, reset, or re-created for new settings.
static z_stream *zipGetThreadStreamInternal(ZipThreadData *data, int level, bool rsyncable)
{
	int result;
	if (data->deflateStream && (data->deflateLevel != level || data->rsyncable != rsyncable))
	{
		result = deflateEnd(data->deflateStream);
		if (result != 0)
			superassertf("result == 0", "deflateEnd %d %s", 0, __FILE__, __LINE__, result, streamMsg(data->deflateStream));
		memTrackFree(data->deflateStream, MEMTRACK_BLOCK_ORDINARY);
		data->deflateStream = nullptr;
	}
	if (data->deflateStream)
	{
		result = deflateReset(data->deflateStream);
		if (result != 0)
			superassertf("result == 0", "deflateReset %d %s", 0, __FILE__, __LINE__, result, streamMsg(data->deflateStream));
		return data->deflateStream;
	}
	z_stream *s = newStream();
	result = deflateInit_(s, level, ZUTILS_ZLIB_VERSION, ZUTILS_STREAM_SIZE);
	if (result != 0)
		superassertf("result == 0", "deflateInit %d %s", 0, __FILE__, __LINE__, result, streamMsg(s));
	data->deflateStream = s;
	data->deflateLevel = level;
	data->rsyncable = rsyncable;
	// minimal: the rsync-friendly deflate mode (window 30, modulus 4096) needs
	// the extended zlib; until it is linked the output is plain deflate.
	return s;
}

void *zipGetThreadStream(int level, bool rsyncable)
{
	ZipThreadData *data = zutilsGetThreadData(true);
	return data ? zipGetThreadStreamInternal(data, level, rsyncable) : nullptr;
}

void *zipDataEx_dbg(const void *src, unsigned int srcLen, unsigned int *outLen, int level, bool rsyncable, int blockType, const char *file, int line)
{
	PERFINFO_AUTO_START_FUNC();
	if (!blockType)
		blockType = MEMTRACK_BLOCK_ORDINARY;
	ZipThreadData *data = zutilsGetThreadData(true);
	z_stream *s = zipGetThreadStreamInternal(data, level, rsyncable);
	uLong bound = deflateBound(s, srcLen) + 100;

	// Small work buffers live on the stack; larger ones become the result
	// block itself, shrunk to the compressed size afterwards.
	unsigned char stackBuf[ZUTILS_STACK_WORK_BUFFER];
	unsigned char *work;
	bool heapWork = bound > sizeof(stackBuf);
	PERFINFO_AUTO_START("zip alloc");
	work = heapWork ? (unsigned char *)memTrackMalloc(bound, blockType, file, line) : stackBuf;
	PERFINFO_AUTO_STOP();

	s->next_in = (Bytef *)src;
	s->avail_in = srcLen;
	s->next_out = work;
	s->avail_out = (uInt)bound;
	int ret = deflate(s, Z_FINISH);
	if (ret != Z_STREAM_END)
		superassert("ret == 1", nullptr, 0, __FILE__, __LINE__);

	unsigned int len = (unsigned int)s->total_out;
	void *result;
	if (heapWork)
		result = memTrackRealloc(work, len, MEMTRACK_BLOCK_ORDINARY, file, line);
	else
	{
		result = memTrackMalloc(len, blockType, file, line);
		memcpy(result, work, len);
	}
	if (outLen)
		*outLen = len;
	PERFINFO_AUTO_STOP();
	return result;
}

// The thread's record with its inflate stream reset (or created) and both
// counters zeroed.
static ZipThreadData *unzipGetThreadStream(void)
{
	ZipThreadData *data = zutilsGetThreadData(true);
	if (!data)
		return nullptr;
	int result;
	if (data->inflateStream)
	{
		result = inflateReset(data->inflateStream);
		if (result != 0)
			superassertf("result == 0", "inflateReset %d %s", 0, __FILE__, __LINE__, result, streamMsg(data->inflateStream));
	}
	else
	{
		z_stream *s = newStream();
		result = inflateInit_(s, ZUTILS_ZLIB_VERSION, ZUTILS_STREAM_SIZE);
		if (result != 0)
			superassertf("result == 0", "inflateInit %d %s", 0, __FILE__, __LINE__, result, streamMsg(s));
		data->inflateStream = s;
		data->multiCore = countRealCpus() >= 2;
	}
	data->totalIn = 0;
	data->totalOut = 0;
	return data;
}

int unzipDataInternal(void *dst, unsigned int *dstLen, const void *src, unsigned int srcLen, bool noYield)
{
	ZipThreadData *data = zutilsGetThreadData(true);
	if (!data || !data->inflateStream)
		return Z_STREAM_ERROR;
	z_stream *s = data->inflateStream;
	unsigned int capacity = *dstLen;
	// One zone per destination size class (upper bounds inclusive).
	if (capacity <= 100)
		PERFINFO_AUTO_START("inflate <= 100");
	else if (capacity <= 1000)
		PERFINFO_AUTO_START("inflate 100-1k");
	else if (capacity <= 10000)
		PERFINFO_AUTO_START("inflate 1k-10k");
	else if (capacity <= 100000)
		PERFINFO_AUTO_START("inflate 10k-100k");
	else if (capacity <= 1000000)
		PERFINFO_AUTO_START("inflate 100k-1M");
	else if (capacity <= 10000000)
		PERFINFO_AUTO_START("inflate 1M-10M");
	else
		PERFINFO_AUTO_START("inflate > 10M");

	s->next_in = (Bytef *)src;
	s->avail_in = srcLen;
	s->total_out = 0;
	unsigned int remaining = capacity;
	unsigned char *out = (unsigned char *)dst;
	int result = 0;
	while (remaining)
	{
		unsigned int slice = remaining < ZUTILS_INFLATE_SLICE ? remaining : ZUTILS_INFLATE_SLICE;
		s->next_out = out;
		s->avail_out = slice;
		out += slice;
		remaining -= slice;
		PERFINFO_AUTO_START("inflate");
		int ret = inflate(s, Z_NO_FLUSH);
		PERFINFO_AUTO_STOP();
		if (ret != Z_OK && ret != Z_STREAM_END)
		{
			result = ret;
			break;
		}
		if (remaining && !noYield && !data->multiCore)
			SLEEP_TIMED(0);
	}
	*dstLen = (unsigned int)s->total_out;
	data->totalOut += (uint32_t)s->total_out;
	data->totalIn += srcLen - s->avail_in;
	PERFINFO_AUTO_STOP();
	return result;
}

int unzipDataEx(void *dst, unsigned int *dstLen, const void *src, unsigned int srcLen, bool noYield)
{
	PERFINFO_AUTO_START_FUNC();
	int result = Z_STREAM_ERROR;
	if (unzipGetThreadStream())
		result = unzipDataInternal(dst, dstLen, src, srcLen, noYield);
	PERFINFO_AUTO_STOP();
	return result;
}

void unzipResetCounters(void)
{
	ZipThreadData *data = zutilsGetThreadData(false);
	if (data)
		data->totalIn = data->totalOut = 0;
}

unsigned int unzipGetTotalIn(void)
{
	ZipThreadData *data = zutilsGetThreadData(false);
	return data ? data->totalIn : 0;
}

unsigned int unzipGetTotalOut(void)
{
	ZipThreadData *data = zutilsGetThreadData(false);
	return data ? data->totalOut : 0;
}

unsigned int unzipGetAvailIn(void)
{
	ZipThreadData *data = zutilsGetThreadData(false);
	return data && data->inflateStream ? data->inflateStream->avail_in : 0;
}
