// Whole-buffer zlib compression on per-thread streams.
#include "zutils.h"

#include <string.h>

#include <windows.h>
#include <zlib.h>

#include "AtExit.h"
#include "estring.h"
#include "estringutil.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "processors.h"
#include "scratchstack.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "superassert.h"
#include "zrsync.h"
#include "autorun.h"

// Compresses and inflates whole buffers on zlib streams that each thread keeps in a thread-local
// record and reuses, which saves zlib's setup on repeated calls. zipDataEx_dbg fetches the deflate
// stream, reset or rebuilt for its settings, works into a temporary buffer and returns a heap
// block cut to size. Inflating takes two steps in a fixed order: unzipGetThreadStream resets the
// stream and the counters, then unzipDataInternal runs it; unzipDataEx does both. The counters and
// the count of unread input stay in the record afterwards, and the Base64 decoder relies on the
// latter.
AUTO_MEMBUDGET("EngineMisc");

// Fourteen fields of 4 bytes each, so this builds only with 4-byte pointers.
static_assert(sizeof(z_stream) == 56, "zlib stream record is 56 bytes");

// zlib's init calls compare the first character of this version and the stream size with their
// own, and return Z_VERSION_ERROR on a mismatch.
#define ZUTILS_ZLIB_VERSION "1.2.5"
#define ZUTILS_STREAM_SIZE 56
#define ZUTILS_INFLATE_SLICE 100000
#define ZUTILS_STACK_WORK_BUFFER 16384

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
	// The slot is emptied before anything is freed, so a later lookup on this thread builds a new
	// record instead of returning freed memory.
	threadLocalSet(sZipTlsIndex, nullptr);
	if (data->deflateStream)
	{
		// Also right for a plain stream, which simply has no entry in the rsync table. It must run
		// before the stream record is freed, because that table is keyed by the record's address.
		deflateEndRsync_(data->deflateStream);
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
	// One slot serves the whole process. Its cleanup is registered along with it, before any
	// thread can store a record there.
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
		// A null from the slot means either that this thread has no record yet or that the lookup
		// failed. Only the error code tells them apart, so it is read before other calls can
		// change it.
		uint32_t err = VeldaneGetLastError();
		assertmsgf(err == 0L, "TlsGetValue() failed: error %d", err);
		if (!create)
			return nullptr;
		// Zeroed, so both stream pointers start null and each stream is built when it is first
		// needed.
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
	// Set before init, since zlib installs its default allocator where these are null.
	s->zalloc = zutilsAlloc;
	s->zfree = zutilsFree;
	return s;
}

static const char *streamMsg(const z_stream *s)
{
	return s->msg ? s->msg : "";
}

// The thread's deflate stream, reset, or re-created for new settings.
static z_stream *zipGetThreadStreamInternal(ZipThreadData *data, int level, bool rsyncable)
{
	int result;
	// Level and rsync mode are fixed when a stream is built, so a change of either ends it. Plain
	// calls at levels 9, 9 and 6 build a stream, reset it, then replace it.
	if (data->deflateStream && (data->deflateLevel != level || data->rsyncable != rsyncable))
	{
		result = deflateEndRsync_(data->deflateStream);
		if (result != 0)
			superassertf("result == 0", "deflateEnd %d %s", 0, __FILE__, __LINE__, result, streamMsg(data->deflateStream));
		memTrackFree(data->deflateStream, MEMTRACK_BLOCK_ORDINARY);
		data->deflateStream = nullptr;
	}
	if (data->deflateStream)
	{
		result = deflateResetRsync_(data->deflateStream);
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
	// Level 0 only stores: there are no blocks for the mode to cut.
	if (rsyncable && level != 0)
	{
		result = deflateSetRsyncParameters_(s, ZRSYNC_KIND_ADLER, ZRSYNC_DEFAULT_WIN, ZRSYNC_DEFAULT_RESET);
		if (result != 0)
			superassertf("result == 0", "deflateSetRsyncParameters_ %d %s", 0, __FILE__, __LINE__, result, streamMsg(s));
	}
	return s;
}

// The stream stays the property of the thread's record: the next zip on this thread resets it, or
// frees it if the settings differ.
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
	if (outLen)
		*outLen = 0;
	ZipThreadData *data = zutilsGetThreadData(true);
	if (!data)
	{
		PERFINFO_AUTO_STOP();
		return nullptr;
	}
	z_stream *s = zipGetThreadStreamInternal(data, level, rsyncable);
	bool rsync = deflateIsRsync_(s) != 0;
	// The bound is never below the input length, so with the 100 added an input of 16,300 bytes
	// asks for at least 16,400 and no longer fits the 16,384-byte stack buffer.
	uint32_t bound = (uint32_t)(rsync ? deflateBoundRsync_(s, srcLen) : deflateBound(s, srcLen)) + 100;

	// Work buffer: on the stack up to 16 KB, else on the thread's scratch
	// stack; when that has no room, the result block itself (shrunk after).
	unsigned char stackBuf[ZUTILS_STACK_WORK_BUFFER];
	unsigned char *work = stackBuf;
	bool scratchWork = false, heapWork = false;
	PERFINFO_AUTO_START("zip alloc");
	if (bound > sizeof(stackBuf))
	{
		work = (unsigned char *)ScratchAlloc_dbg(bound, 0, 0, file, line);
		scratchWork = work != nullptr;
		if (!work)
		{
			work = (unsigned char *)memTrackMalloc(bound, blockType, file, line);
			heapWork = true;
		}
	}
	PERFINFO_AUTO_STOP();

	s->next_in = (Bytef *)src;
	s->avail_in = srcLen;
	s->next_out = work;
	s->avail_out = bound;
	uint32_t capacity = bound;
	int ret;
	for (;;)
	{
		ret = rsync ? deflateRsync_(s, Z_FINISH) : deflate(s, Z_FINISH);
		// Z_OK or Z_BUF_ERROR with no room left only means that the output is full, and the loop
		// goes on. Stopping with room to spare but without Z_STREAM_END counts as a failure below.
		if (ret == Z_STREAM_END || (ret != Z_OK && ret != Z_BUF_ERROR) || s->avail_out)
			break;
		// The bound was too small: go on in a grown heap block.
		uint32_t used = capacity - s->avail_out;
		// A full 20,000-byte buffer becomes 40,000, with 20,000 used and as many free. Only the
		// output moves; the stream keeps its own input position and match history.
		capacity *= 2;
		if (heapWork)
			work = (unsigned char *)memTrackRealloc(work, capacity, blockType, file, line);
		else
		{
			unsigned char *grown = (unsigned char *)memTrackMalloc(capacity, blockType, file, line);
			memcpy(grown, work, used);
			if (scratchWork)
				ScratchFree(work);
			scratchWork = false;
			heapWork = true;
			work = grown;
		}
		s->next_out = work + used;
		s->avail_out = capacity - used;
	}
	void *result = nullptr;
	if (ret != Z_STREAM_END)
		superassert("ret == 1", nullptr, 0, __FILE__, __LINE__);
	else
	{
		unsigned int len = (unsigned int)s->total_out;
		if (heapWork)
		{
			result = memTrackRealloc(work, len ? len : 1, MEMTRACK_BLOCK_ORDINARY, file, line);
			// The block is now the result, so the cleanup below must not free it.
			heapWork = false;
		}
		else
		{
			result = memTrackMalloc(len, blockType, file, line);
			memcpy(result, work, len);
		}
		if (outLen)
			*outLen = len;
	}
	if (scratchWork)
		ScratchFree(work);
	if (heapWork)
		memTrackFree(work, blockType);
	PERFINFO_AUTO_STOP();
	return result;
}

ZipThreadData *unzipGetThreadStream(void)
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
		data->multiCore = getNumRealCpus() >= 2;
	}
	data->totalIn = 0;
	data->totalOut = 0;
	return data;
}

int unzipDataInternal(void *dst, unsigned int *dstLen, const void *src, unsigned int srcLen, bool noYield)
{
	ZipThreadData *data = zutilsGetThreadData(true);
	// Neither creates nor resets the stream: unzipGetThreadStream must have run on this thread
	// first.
	if (!data || !data->inflateStream)
		return Z_STREAM_ERROR;
	z_stream *s = data->inflateStream;
	unsigned int capacity = *dstLen;
	if (!dst && capacity)
		return Z_STREAM_ERROR;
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
	// Restarted so that *dstLen reports this call's output alone; the record's counters keep
	// adding up until they are reset.
	s->total_out = 0;
	unsigned int remaining = capacity;
	unsigned char none;
	// inflate refuses a null output pointer even when no room is offered. With a null dst and
	// capacity 0 it gets this dummy byte's address, so an empty stream can still reach its end.
	unsigned char *out = dst ? (unsigned char *)dst : &none;
	int result = 0;
	bool ended = false;
	do
	{
		// A capacity of 250,000 is served as 100,000, 100,000 and 50,000. The gaps between slices
		// are where a single-core machine may yield to other threads.
		unsigned int slice = remaining < ZUTILS_INFLATE_SLICE ? remaining : ZUTILS_INFLATE_SLICE;
		s->next_out = out;
		s->avail_out = slice;
		if (dst)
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
		// If the stream ends early, the remaining slices still run; inflate then writes nothing
		// and repeats Z_STREAM_END, so this stays true.
		ended = ret == Z_STREAM_END;
		if (remaining && !noYield && !data->multiCore)
			SLEEP_TIMED(0);
	} while (remaining);
	// The capacity filled (or the data stopped) before the stream's end:
	// never a silent success with the rest cut off.
	if (!result && !ended)
		result = Z_BUF_ERROR;
	*dstLen = (unsigned int)s->total_out;
	data->totalOut += (uint32_t)s->total_out;
	// Counts the bytes consumed, not those offered: input left behind the stream's end is
	// excluded.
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
	// Passes false, as the getters below do, so asking for figures on a thread that never unzipped
	// allocates no record and reads as 0.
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
	// Input the last inflate left unread; after a complete stream, anything above 0 is trailing
	// data.
	ZipThreadData *data = zutilsGetThreadData(false);
	return data && data->inflateStream ? data->inflateStream->avail_in : 0;
}

char *zipDataToBase64String(const void *data, unsigned int len)
{
	unsigned int zlen = 0;
	void *z = zipDataEx(data, len, &zlen, 9, false, 0);
	if (!z)
		return nullptr;
	char *text = nullptr;
	// Base64 turns each started group of 3 bytes into 4 characters: 20 bytes give 7 groups, 28
	// characters. The extra 16 leave room for the length prefix and terminator.
	estrStackCreate(&text, (zlen + 2) / 3 * 4 + 16);
	estrAppendBase64(&text, z, (int)zlen);
	// The prefix holds the uncompressed length, which unzipDataFromBase64String needs to size its
	// buffer.
	estrInsertf(&text, 0, "%d_", (int)len);
	memTrackFree(z, MEMTRACK_BLOCK_ORDINARY);
	uint32_t n = estrLength(&text);
	char *result = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(result, text, n + 1);
	estrDestroy(&text);
	return result;
}

static bool isBase64Char(char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Length of the bytes a padded standard Base64 text decodes to, or -1 when
// it is not one.
static int strictBase64Length(const char *text, size_t n)
{
	// A multiple of 4 that is not 0 is at least 4, which makes the look at the last two characters
	// valid. The upper limit keeps the length within an int.
	if (!n || n % 4 || n > 0x7FFFFFF0u)
		return -1;
	size_t pad = text[n - 1] == '=' ? (text[n - 2] == '=' ? 2 : 1) : 0;
	for (size_t i = 0; i < n - pad; i++)
		if (!isBase64Char(text[i]))
			return -1;
	// Twelve characters ending in "==" give 9 - 2 = 7 bytes. An "=" anywhere before the final
	// padding has already failed the alphabet check.
	return (int)(n / 4 * 3 - pad);
}

void *unzipDataFromBase64String(const char *text, unsigned int *outLen)
{
	if (outLen)
		*outLen = 0;
	if (!text)
		return nullptr;
	const char *underscore = strchr(text, '_');
	if (!underscore)
		return nullptr;
	// The stated length: decimal digits only, no sign, no overflow.
	size_t digits = (size_t)(underscore - text);
	// Ten digits can exceed 32 bits but not 64, so the sum below cannot overflow before its range
	// is checked.
	if (!digits || digits > 10)
		return nullptr;
	uint64_t stated = 0;
	for (size_t i = 0; i < digits; i++)
	{
		if (text[i] < '0' || text[i] > '9')
			return nullptr;
		stated = stated * 10 + (uint64_t)(text[i] - '0');
	}
	const char *b64 = underscore + 1;
	int zlen = strictBase64Length(b64, strlen(b64));
	// A zlib stream is at least 8 bytes, and deflate never expands more than
	// 1032 to 1.
	if (zlen < 8 || stated > ZUTILS_BASE64_MAX_LENGTH || stated > (uint64_t)zlen * 1032u)
		return nullptr;
	char *z = nullptr;
	estrStackCreate(&z, (uint32_t)zlen + 1);
	int got = estrCopyFromBase64(&z, b64, (int)strlen(b64));
	void *result = nullptr;
	if (got == zlen)
	{
		unsigned int len = (unsigned int)stated;
		// One spare byte: data longer than stated fails instead of fitting.
		result = memTrackMalloc(len + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		unsigned int produced = len + 1;
		int ret = unzipDataEx(result, &produced, z, (unsigned int)zlen, true);
		// For a stated 5 the capacity is 6: a 6-byte stream succeeds but gives produced 6 and is
		// refused, and a longer one fails with Z_BUF_ERROR. Unread input means extra bytes after
		// the stream and is refused too.
		if (ret != 0 || produced != len || unzipGetAvailIn() != 0)
		{
			memTrackFree(result, MEMTRACK_BLOCK_ORDINARY);
			result = nullptr;
		}
		else if (outLen)
			*outLen = len;
	}
	estrDestroy(&z);
	return result;
}

// Reads the file to its end in 1 KB pieces and counts what x_fread delivers, so the cost grows
// with the content. 0 stands for an unopenable file as well as an empty one.
unsigned int zipFileUncompressedSize(const char *path)
{
	FileWrapper *fw = x_fopen(path, "rbz");
	if (!fw)
		return 0;
	char piece[1024];
	unsigned int total = 0;
	size_t got;
	while ((got = x_fread(piece, 1, sizeof(piece), fw)) > 0)
		total += (unsigned int)got;
	x_fclose(fw);
	return total;
}
