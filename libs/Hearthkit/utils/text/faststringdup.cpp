// The tracked duplicates and the bounded copy's self-test (declared in
// faststring.h). They allocate through the tracked allocator and time
// themselves in the profiler, so they sit above the floor that holds the
// compares and copies.
#include "faststring.h"

#include "memtrack.h"
#include "superassert.h"
#include "timing_profiler.h"

// Makes heap copies of C strings through the tracked allocator, charging each block to the file
// and line the caller passes in. The whole-string duplicates measure with strlen, record the size
// and copy with fast_strcpy_s; the bounded ones share one helper and leave the size records alone.
// The self-test at the end exercises fast_strcpy_s, not the duplicates.
size_t debug_strdup_size;
size_t debug_strdup_special_size;

namespace {

// A profiler zone named after the calling duplicate, while it allocates.
struct DupZone {
	// Remembers whether the constructor started a timer, so the destructor's stop stays paired
	// with it even if profiling is switched on or off in between.
	bool on;
	DupZone(const char *name, PerfInfoStaticData *site) : on(autoTimersPublicState.enabled != 0)
	{
		if (on)
			autoTimerStart(name, site);
	}
	~DupZone()
	{
		if (on)
			autoTimerStop();
	}
};

// str needs no NUL within its first maxLen bytes. "blarg!" with maxLen 3 allocates 4 bytes and
// gives "bla"; with maxLen 10 the NUL is found at 6 and 7 bytes are allocated.
char *dupBounded(const char *str, size_t maxLen, int blockType, const char *file, int line)
{
	const char *z = (const char *)memchr(str, 0, maxLen);
	size_t len = z ? (size_t)(z - str) : maxLen;
	char *p = (char *)memTrackMalloc(len + 1, blockType, file, line);
	memcpy(p, str, len);
	p[len] = 0;
	return p;
}

} // namespace

extern "C" char *strdup_dbg(const char *str, const char *file, int line)
{
	if (!str)
		return NULL;
	static PerfInfoStaticData site;
	DupZone zone("strdup", &site);
	size_t len = strlen(str) + 1;
	// Counts the NUL: "blarg!" records 7. A null str returns earlier and leaves the previous
	// value.
	debug_strdup_size = len;
	char *p = (char *)memTrackMalloc(len, MEMTRACK_BLOCK_ORDINARY, file, line);
	fast_strcpy_s(p, (unsigned)len, str);
	return p;
}

extern "C" char *strdup_special_dbg(const char *str, int blockType, const char *file, int line)
{
	if (!str)
		return NULL;
	static PerfInfoStaticData site;
	DupZone zone("strdup_special", &site);
	size_t len = strlen(str) + 1;
	debug_strdup_special_size = len;
	char *p = (char *)memTrackMalloc(len, blockType, file, line);
	fast_strcpy_s(p, (unsigned)len, str);
	return p;
}

extern "C" char *strndup_dbg(const char *str, size_t maxLen, const char *file, int line)
{
	if (!str)
		return NULL;
	static PerfInfoStaticData site;
	DupZone zone("strndup", &site);
	return dupBounded(str, maxLen, MEMTRACK_BLOCK_ORDINARY, file, line);
}

extern "C" char *strndup_special_dbg(const char *str, size_t maxLen, int blockType, const char *file, int line)
{
	if (!str)
		return NULL;
	static PerfInfoStaticData site;
	DupZone zone("strndup_special", &site);
	return dupBounded(str, maxLen, blockType, file, line);
}

// The checks name their expressions as written.
// clang-format off
extern "C" int fastStrcpySelfTest(void)
{
	static const char kText[] = "blarg!";
	int ok = 1;
// A failed check clears ok and the test goes on. The do/while form lets the macro stand unbraced
// before an else.
#define FAST_STRCPY_CHECK(exp) \
	do { \
		if (!HK_CHECK_EXPR(exp)) \
			ok = 0; \
	} while (0)
	char *big = (char *)memTrackCalloc(1, 10240, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	for (int pass = 0; pass < 2; pass++) {
		FAST_STRCPY_CHECK(fast_strcpy_s(big, 10240, kText) == 0);
		FAST_STRCPY_CHECK(utils_stricmp(big, "blarg!")==0);
		// debug_did_fill must be set after the first copy into a buffer and clear after an
		// identical second one.
		if (pass == 0)
			FAST_STRCPY_CHECK(debug_did_fill);
		else
			FAST_STRCPY_CHECK(!debug_did_fill);
	}
	for (unsigned size = 32; size <= 36; size++) {
		// A new buffer for each size, so pass 0 expects a fill again.
		char *buf32 = (char *)memTrackCalloc(1, size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		for (int pass = 0; pass < 2; pass++) {
			FAST_STRCPY_CHECK(fast_strcpy_s(buf32, size, kText) == 0);
			FAST_STRCPY_CHECK(utils_stricmp(buf32, "blarg!")==0);
			if (pass == 0)
				FAST_STRCPY_CHECK(debug_did_fill);
			else
				FAST_STRCPY_CHECK(!debug_did_fill);
		}
		memTrackFree(buf32, MEMTRACK_BLOCK_ORDINARY);
	}
	memTrackFree(big, MEMTRACK_BLOCK_ORDINARY);
#undef FAST_STRCPY_CHECK
	return ok;
}
// clang-format on
