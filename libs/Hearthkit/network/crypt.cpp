// Crypto wrappers (minimal: Base64 text forms, SHA-256 text, Adler-32, secure
// random integers).
#include "crypt.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cryptopp/adler32.h>
#include <cryptopp/sha.h>

#include <windows.h>

// Wine's bcrypt.h declares its calls without C linkage of their own.
extern "C" {
#include <bcrypt.h>
}

#include "AtExit.h"
#include "error.h"
#include "filewrapper.h"
#include "file.h"
#include "memtrack.h"
#include "superassert.h"
#include "threadutil.h"
#include "autorun.h"

AUTO_MEMBUDGET("Networking");

static const char sBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char sBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int cryptBase64CharValue(int urlForm, char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (urlForm) {
		if (c == '-')
			return 62;
		if (c == '_')
			return 63;
		if (c == '=' || c == '%')
			return 64;
	} else {
		if (c == '+')
			return 62;
		if (c == '/')
			return 63;
		if (c == '=')
			return 64;
	}
	return 65;
}

char cryptBase64CharOf(int urlForm, int value)
{
	if (value >= 0 && value < 64)
		return (urlForm ? sBase64Url : sBase64Std)[value];
	if (value == 64)
		return urlForm ? 0 : '=';
	return 0;
}

int cryptBase64Encode(int urlForm, const void *bytes, int count, char *out, int outSize)
{
	if (count < 0 || !out || outSize < 0)
		return -1;
	long long need = ((long long)count + 2) / 3 * 4 + 1;
	if ((long long)outSize < need)
		return -1;
	const unsigned char *in = (const unsigned char *)bytes;
	const char *alphabet = urlForm ? sBase64Url : sBase64Std;
	char pad = urlForm ? 0 : '=';
	int o = 0;
	for (int i = 0; i < count; i += 3) {
		int left = count - i;
		unsigned int v = (unsigned int)in[i] << 16;
		if (left > 1)
			v |= (unsigned int)in[i + 1] << 8;
		if (left > 2)
			v |= in[i + 2];
		out[o + 0] = alphabet[(v >> 18) & 63];
		out[o + 1] = alphabet[(v >> 12) & 63];
		out[o + 2] = left > 1 ? alphabet[(v >> 6) & 63] : pad;
		out[o + 3] = left > 2 ? alphabet[v & 63] : pad;
		o += 4;
	}
	out[o] = 0;
	return o;
}

int cryptBase64Decode(int urlForm, const char *text, int length, void *out, int outSize)
{
	if (!text || !out || length < 0 || outSize < 0)
		return 0;
	unsigned char *dst = (unsigned char *)out;
	int written = 0;
	unsigned int acc = 0;
	int bits = 0;
	for (int i = 0; i < length && text[i]; i++) {
		int v = cryptBase64CharValue(urlForm, text[i]);
		if (v == 64)
			break;
		if (v == 65)
			return 0;
		acc = (acc << 6) | (unsigned int)v;
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			if (written >= outSize)
				return 0;
			dst[written++] = (unsigned char)(acc >> bits);
			acc &= (1u << bits) - 1;
		}
	}
	return written;
}

int cryptBase64DecodedLength(int urlForm, const char *text)
{
	if (!text)
		return 0;
	int len = (int)strlen(text);
	int n = (int)((long long)len * 6 / 8);
	if (!urlForm) {
		if (len >= 1 && text[len - 1] == '=')
			n--;
		if (len >= 2 && text[len - 2] == '=')
			n--;
	}
	return n < 0 ? 0 : n;
}

char *cryptSHA256String(const char *text, char *buf, int size, int hex)
{
	if (!buf || size < (hex ? 65 : 45))
		return NULL;
	CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
	CryptoPP::SHA256().CalculateDigest(digest, (const CryptoPP::byte *)text, strlen(text));
	if (!hex) {
		cryptBase64Encode(0, digest, (int)sizeof(digest), buf, size);
		return buf;
	}
	static const char digits[] = "0123456789ABCDEF";
	for (int i = 0; i < (int)sizeof(digest); i++) {
		buf[2 * i] = digits[digest[i] >> 4];
		buf[2 * i + 1] = digits[digest[i] & 15];
	}
	buf[64] = 0;
	return buf;
}

int cryptSecureRandomInt(void)
{
	uint32_t v = 0;
	if (BCryptGenRandom(NULL, (PUCHAR)&v, sizeof(v), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
		Errorf(0, __FILE__, __LINE__, "Secure random failure!  Falling back to insecure rand()");
		return rand() & 0x7FFFFFFF;
	}
	return (int)(v & 0x7FFFFFFF);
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

uint32_t cryptAdler32(const void *bytes, int length)
{
	uint32_t s1 = 1, s2 = 0;
	if (bytes && length > 0)
		adler32Sums((const unsigned char *)bytes, length, &s1, &s2);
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

uint32_t cryptAdler32File(const char *path)
{
	int len = 0;
	void *data = path ? fileAlloc(path, &len) : NULL;
	if (!data)
		return 0;
	uint32_t d = cryptAdler32(data, len);
	hkFree(data);
	return d;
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

static int adlerFeedFile(const char *path, uint8_t out[4])
{
	FileWrapper *fw = x_fopen(path, "rb");
	if (!fw)
		return 0;
	CryptoPP::Adler32 *a = threadAdler();
	unsigned char buf[1024];
	size_t n;
	while ((n = x_fread(buf, 1, sizeof(buf), fw)) > 0)
		a->Update(buf, n);
	x_fclose(fw);
	a->Final(out);
	return 1;
}

int cryptAdler32FileStream(const char *path, uint8_t out[4])
{
	if (!path || !out)
		return 0;
	cryptAdler32Init();
	return adlerFeedFile(path, out);
}

int cryptAdler32FileWithName(const char *path, uint8_t out[4])
{
	if (!path || !out)
		return 0;
	cryptAdler32Init();
	cryptAdler32Update(path, (int)strlen(path));
	return adlerFeedFile(path, out);
}
