// Crypto wrappers: checksums, hashes, key agreement, ciphers and text forms.
//
// minimal: the Base64 text forms, SHA-256 text, Adler-32 and the secure
// random integer only; the other hashes, RC4, RSA, AES, hex and the other
// random numbers come later in this module.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Base64 of count bytes into out (out size >= (count + 2) / 3 * 4 + 1, else
// -1). Standard form: alphabet A-Z a-z 0-9 '+' '/', a short last group padded
// with '='. URL form (flag 1): '-' and '_' for 62 and 63, and zero bytes in
// place of the padding, so the text ends there. The text is NUL-terminated;
// returns 4 per group of 3 input bytes (padding positions counted).
int cryptBase64Encode(int urlForm, const void *bytes, int count, char *out, int outSize);

// Decodes up to length characters of text (or up to its NUL) into out and
// returns the number of bytes written; stops at '=' (and at '%' in URL
// form). A character outside the alphabet, or a full output, gives 0.
int cryptBase64Decode(int urlForm, const char *text, int length, void *out, int outSize);

// Value 0..63 of one character, 64 for padding ('=', and '%' in URL form),
// 65 for a character outside the alphabet.
int cryptBase64CharValue(int urlForm, char c);

// Character of a value 0..63, '=' for 64 (NUL in URL form), 0 otherwise.
char cryptBase64CharOf(int urlForm, int value);

// Decoded size of a NUL-terminated text: length * 6 / 8, less one for each
// of the last two characters that is '=' (standard form only).
int cryptBase64DecodedLength(int urlForm, const char *text);

// SHA-256 of text (without its NUL): with hex, 64 capital hexadecimal digits
// (buf of at least 65 bytes), else standard Base64 (44 characters, at least
// 45 bytes). Returns buf, or null when buf is too small.
char *cryptSHA256String(const char *text, char *buf, int size, int hex);

// Adler-32 (RFC 1950): s1 starts at 1, s2 at 0, both modulo 65521; the
// digest is s2 * 65536 + s1.

// The digest of one buffer as 4 bytes, most significant first.
void cryptAdler32Bytes(const void *bytes, int length, uint8_t out[4]);
// The digest of one buffer as an integer (equal to zlib's adler32).
uint32_t cryptAdler32(const void *bytes, int length);
// cryptAdler32 of a text without its NUL; text must not be null.
uint32_t cryptAdler32String(const char *text);
// cryptAdler32 of the whole file; 0 when it cannot be read.
uint32_t cryptAdler32File(const char *path);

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

// Reset the thread's object, feed the file in 1024-byte pieces (opened
// "rb") and write the digest bytes, most significant first. Returns 1, or 0
// when an argument is null or the file cannot be opened. WithName feeds the
// path's characters first.
int cryptAdler32FileStream(const char *path, uint8_t out[4]);
int cryptAdler32FileWithName(const char *path, uint8_t out[4]);

// A 31-bit random number from the system's secure generator; when that fails,
// "Secure random failure!  Falling back to insecure rand()" is reported and
// the run time's rand gives the number.
int cryptSecureRandomInt(void);

#ifdef __cplusplus
}
#endif
