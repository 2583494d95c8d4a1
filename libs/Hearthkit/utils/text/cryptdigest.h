// The digests of the crypto wrappers that the core's checksums are made of:
// the Adler-32 of buffers and the running Adler-32, and MD5, each running
// digest one Crypto++ object per thread. Free of the file and network
// layers, so archives, struct tables and pages can use them; crypt.h
// includes this header and adds the file forms.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Adler-32 (RFC 1950): s1 starts at 1, s2 at 0, both modulo 65521; the
// digest is s2 * 65536 + s1.

// The digest of one buffer as 4 bytes, most significant first.
void cryptAdler32Bytes(const void *bytes, int length, uint8_t out[4]);
// The digest of one buffer as an integer (equal to zlib's adler32).
uint32_t cryptAdler32(const void *bytes, int length);
// cryptAdler32 of a text without its NUL; text must not be null.
uint32_t cryptAdler32String(const char *text);

// The calling thread's running Adler-32 (one object per thread, made on the
// thread's first use). Init resets it; Update feeds bytes; UpdateCaseless
// feeds a copy with 'a' to 'z' turned into 'A' to 'Z'; UpdateInt feeds an
// integer of at most 8 bytes most significant byte first. Final returns the
// four digest bytes (s2 high, s2 low, s1 high, s1 low) read as a
// little-endian integer, so written little-endian they appear in that
// order, and resets: the Adler-32 0x11E60398 gives 0x9803E611.
void cryptAdler32Init(void);
void cryptAdler32Update(const void *bytes, int length);
void cryptAdler32UpdateCaseless(const char *text, int length);
void cryptAdler32UpdateInt(const void *value, int size);
uint32_t cryptAdler32Final(void);
// The running sums so far as s2 * 65536 + s1, the stream left as it is
// (1 right after Init). StatePtr: the thread's running object itself (the
// Crypto++ Adler32, opaque here).
uint32_t cryptAdler32State(void);
void *cryptAdler32StatePtr(void);

// MD5 through the calling thread's object: Update feeds; Final writes the
// digest as four words in the form above and resets; cryptMD5 is both.
void cryptMD5Update(const void *bytes, int length);
void cryptMD5Final(uint32_t out[4]);
void cryptMD5(const void *bytes, int length, uint32_t out[4]);
// The digest as 32 lower-case hex digits ("%08x" of the four words) and a
// NUL; asserts "out_size >= 33" ("Not enough space for an MD5 hash") and
// returns null when the buffer is smaller, else out.
char *cryptMD5Hex(const void *bytes, int length, char *out, int out_size);

#ifdef __cplusplus
}
#endif
