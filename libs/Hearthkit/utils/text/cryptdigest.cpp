// MD5 and the running Adler-32 over Crypto++, one object per thread; the
// whole-buffer Adler-32 is our own.
#include "cryptdigest.h"

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/adler32.h>
#include <cryptopp/md5.h>
#include <cryptopp/misc.h>

#include "AtExit.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"

// ---- MD5 ------------------------------------------------------------------

// One object of type T per thread in the slot *index (made on first use,
// freed with the thread).
template <typename T> static void freeThreadObject(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	delete (T *)tlsValue;
}

template <typename T> static T *threadObject(uint32_t *index, volatile int32_t *guard)
{
	if (*index == THREADLOCAL_INVALID && onceGuardBegin(guard)) {
		uint32_t slot = threadLocalAlloc();
		if (slot != THREADLOCAL_INVALID)
			atExitRegister(freeThreadObject<T>, NULL, (int)slot);
		*index = slot;
		onceGuardEnd(guard);
	}
	if (*index == THREADLOCAL_INVALID)
		return NULL;
	T *obj = (T *)threadLocalGet(*index);
	if (!obj) {
		obj = new T;
		threadLocalSet(*index, obj);
	}
	return obj;
}

static volatile int32_t sMD5Guard;
static uint32_t tls_md5_index = THREADLOCAL_INVALID;

static CryptoPP::Weak::MD5 *threadMD5(void)
{
	CryptoPP::Weak::MD5 *m = threadObject<CryptoPP::Weak::MD5>(&tls_md5_index, &sMD5Guard);
	if (!m) {
		superassert("tls_md5_index != ((DWORD)0xFFFFFFFF)", NULL, 0, __FILE__, __LINE__);
		static thread_local CryptoPP::Weak::MD5 sFallback;
		return &sFallback;
	}
	return m;
}

void cryptMD5Update(const void *bytes, int length)
{
	if (bytes && length > 0)
		threadMD5()->Update((const CryptoPP::byte *)bytes, (size_t)length);
}

void cryptMD5Final(uint32_t out[4])
{
	CryptoPP::byte d[CryptoPP::Weak::MD5::DIGESTSIZE];
	threadMD5()->Final(d); // Final also restarts the object
	for (int i = 0; i < 4; i++)
		out[i] = ((uint32_t)d[4 * i] << 24) | ((uint32_t)d[4 * i + 1] << 16) | ((uint32_t)d[4 * i + 2] << 8) | d[4 * i + 3];
	CryptoPP::SecureWipeBuffer(d, sizeof(d));
}

void cryptMD5(const void *bytes, int length, uint32_t out[4])
{
	CryptoPP::Weak::MD5 *m = threadMD5();
	m->Restart();
	cryptMD5Update(bytes, length);
	cryptMD5Final(out);
}

char *cryptMD5Hex(const void *bytes, int length, char *out, int out_size)
{
	if (!HK_CHECK(out && out_size >= 33, "out_size >= 33", "Not enough space for an MD5 hash"))
		return NULL;
	if (!out || out_size < 33)
		return NULL;
	uint32_t w[4];
	cryptMD5(bytes, length, w);
	quick_sprintf(out, out_size, "%08x%08x%08x%08x", w[0], w[1], w[2], w[3]);
	return out;
}

// ---- Adler-32 ------------------------------------------------------------

#define ADLER_MOD 65521u

// Both sums are reduced once per 5552 bytes: the most bytes after which s2,
// starting below 65521, still fits in 32 bits (255 n (n + 1) / 2 +
// (n + 1) * 65520 < 2^32).
#define ADLER_NMAX 5552

static void adler32Sums(const unsigned char *p, int length, uint32_t *s1io, uint32_t *s2io)
{
	uint32_t s1 = *s1io, s2 = *s2io;
	while (length > 0) {
		int run = length < ADLER_NMAX ? length : ADLER_NMAX;
		length -= run;
		while (run >= 8) {
			s1 += p[0]; s2 += s1;
			s1 += p[1]; s2 += s1;
			s1 += p[2]; s2 += s1;
			s1 += p[3]; s2 += s1;
			s1 += p[4]; s2 += s1;
			s1 += p[5]; s2 += s1;
			s1 += p[6]; s2 += s1;
			s1 += p[7]; s2 += s1;
			p += 8;
			run -= 8;
		}
		while (run-- > 0) {
			s1 += *p++;
			s2 += s1;
		}
		s1 %= ADLER_MOD;
		s2 %= ADLER_MOD;
	}
	*s1io = s1;
	*s2io = s2;
}

// Blocks of 16 bytes per reduction: 346 blocks, the most within ADLER_NMAX.
#define ADLER_BLOCKS 346

static uint32_t sumLanes(__m128i v)
{
	v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
	v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
	return (uint32_t)_mm_cvtsi128_si32(v);
}

// The sums over 16-byte blocks, 16 bytes a step: over a run of B blocks,
// s1 grows by the bytes' sum and s2 by 16 B s1 + 16 x (for each block the
// bytes of the blocks before it) + the bytes weighted 16 down to 1 within
// their block.
static void adler32SumsWide(const unsigned char *p, int blocks, uint32_t *s1io, uint32_t *s2io)
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i weightsLo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
	const __m128i weightsHi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
	uint32_t s1 = *s1io, s2 = *s2io;
	while (blocks > 0) {
		int run = blocks < ADLER_BLOCKS ? blocks : ADLER_BLOCKS;
		blocks -= run;
		__m128i sum = zero, before = zero, weighted = zero;
		uint64_t s2wide = (uint64_t)s2 + (uint64_t)s1 * 16u * (uint64_t)run;
		for (int k = 0; k < run; k++, p += 16) {
			__m128i v = _mm_loadu_si128((const __m128i *)p);
			before = _mm_add_epi32(before, sum);
			sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
			weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLo));
			weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHi));
		}
		s2wide += 16u * (uint64_t)sumLanes(before) + sumLanes(weighted);
		s1 = (s1 + sumLanes(sum)) % ADLER_MOD;
		s2 = (uint32_t)(s2wide % ADLER_MOD);
	}
	*s1io = s1;
	*s2io = s2;
}

uint32_t cryptAdler32(const void *bytes, int length)
{
	uint32_t s1 = 1, s2 = 0;
	if (bytes && length > 0) {
		const unsigned char *p = (const unsigned char *)bytes;
		int blocks = length / 16;
		adler32SumsWide(p, blocks, &s1, &s2);
		adler32Sums(p + blocks * 16, length - blocks * 16, &s1, &s2);
	}
	return (s2 << 16) | s1;
}

void cryptAdler32Bytes(const void *bytes, int length, uint8_t out[4])
{
	uint32_t d = cryptAdler32(bytes, length);
	out[0] = (uint8_t)(d >> 24);
	out[1] = (uint8_t)(d >> 16);
	out[2] = (uint8_t)(d >> 8);
	out[3] = (uint8_t)d;
}

uint32_t cryptAdler32String(const char *text)
{
	return cryptAdler32(text, (int)strlen(text));
}


static volatile int32_t sAdlerGuard;
static uint32_t tls_adler32_index = THREADLOCAL_INVALID;

static void freeThreadAdler(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	delete (CryptoPP::Adler32 *)tlsValue;
}

// The calling thread's running object.
static CryptoPP::Adler32 *threadAdler(void)
{
	if (tls_adler32_index == THREADLOCAL_INVALID && onceGuardBegin(&sAdlerGuard)) {
		uint32_t index = threadLocalAlloc();
		if (index != THREADLOCAL_INVALID)
			atExitRegister(freeThreadAdler, NULL, (int)index);
		tls_adler32_index = index;
		onceGuardEnd(&sAdlerGuard);
	}
	if (tls_adler32_index == THREADLOCAL_INVALID) {
		// No slot: one shared object is the least bad answer.
		superassert("tls_adler32_index != ((DWORD)0xFFFFFFFF)", NULL, 0, __FILE__, __LINE__);
		static CryptoPP::Adler32 sFallback;
		return &sFallback;
	}
	CryptoPP::Adler32 *a = (CryptoPP::Adler32 *)threadLocalGet(tls_adler32_index);
	if (!a) {
		a = new CryptoPP::Adler32;
		threadLocalSet(tls_adler32_index, a);
	}
	return a;
}

void cryptAdler32Init(void)
{
	threadAdler()->Restart();
}

void cryptAdler32Update(const void *bytes, int length)
{
	if (bytes && length > 0)
		threadAdler()->Update((const CryptoPP::byte *)bytes, (size_t)length);
}

void cryptAdler32UpdateCaseless(const char *text, int length)
{
	if (!text || length <= 0)
		return;
	CryptoPP::Adler32 *a = threadAdler();
	CryptoPP::byte buf[256];
	while (length > 0) {
		int n = length < (int)sizeof(buf) ? length : (int)sizeof(buf);
		for (int i = 0; i < n; i++) {
			CryptoPP::byte c = (CryptoPP::byte)text[i];
			buf[i] = (c >= 'a' && c <= 'z') ? (CryptoPP::byte)(c - 32) : c;
		}
		a->Update(buf, (size_t)n);
		text += n;
		length -= n;
	}
}

void cryptAdler32UpdateInt(const void *value, int size)
{
	CryptoPP::byte buf[8];
	int len = size;
	if (!HK_CHECK(len >= 0 && len <= (int)(sizeof(buf) / sizeof((buf)[0])), "len <= (sizeof(buf) / sizeof((buf)[0]))", NULL))
		return;
	const CryptoPP::byte *p = (const CryptoPP::byte *)value;
	for (int i = 0; i < len; i++)
		buf[i] = p[len - 1 - i];
	threadAdler()->Update(buf, (size_t)len);
}

uint32_t cryptAdler32Final(void)
{
	CryptoPP::byte d[4];
	threadAdler()->Final(d);
	return (uint32_t)d[0] | ((uint32_t)d[1] << 8) | ((uint32_t)d[2] << 16) | ((uint32_t)d[3] << 24);
}

// Crypto++ keeps the sums private: a copy of the object gives them up
// through its digest (s2 high, s2 low, s1 high, s1 low).
uint32_t cryptAdler32State(void)
{
	CryptoPP::Adler32 copy(*threadAdler());
	CryptoPP::byte d[4];
	copy.Final(d);
	return ((uint32_t)d[0] << 24) | ((uint32_t)d[1] << 16) | ((uint32_t)d[2] << 8) | (uint32_t)d[3];
}

void *cryptAdler32StatePtr(void)
{
	return threadAdler();
}
