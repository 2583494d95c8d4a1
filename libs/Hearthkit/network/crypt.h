// Crypto wrappers: checksums, hashes, key agreement, ciphers, RSA, AES, text
// forms and random numbers. Crypto++ supplies the primitives; RC4, Base64,
// hex and the AES block framing are our own; the digests the core uses
// (MD5, Adler-32) are in cryptdigest.h, included here.
//
// Every key, private value and padding comes from the system's secure
// generator; when it fails the call reports and fails.
#pragma once

#include <stdint.h>

#include "base64.h"
#include "cryptdigest.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- key agreement --------------------------------------------------------
// Diffie-Hellman over one 512-bit group, the same in every program of the
// family (derived from a fixed seed, kept here as its result).
#define CRYPT_DH_PUBLIC_SIZE 64
#define CRYPT_DH_PRIVATE_SIZE 64
#define CRYPT_DH_SECRET_SIZE 64
// The seed of the LC_RNG the group is derived from.
#define CRYPT_DH_GROUP_SEED 0x4B2D6E91u

// Sets up the group on the first call (thread-safe); later calls return at
// once.
void cryptInit(void);
// A fresh key pair: privateOut gets CRYPT_DH_PRIVATE_SIZE bytes, publicOut
// CRYPT_DH_PUBLIC_SIZE. The private value comes from the secure generator;
// returns 1, or 0 (both outputs zeroed, the failure reported) when that
// fails.
int cryptMakeKeyPair(uint8_t *privateOut, uint8_t *publicOut);
// The agreed secret (CRYPT_DH_SECRET_SIZE bytes) of our private value and the
// peer's public value, which is validated first. Returns 1, or 0 (secret
// zeroed) for an invalid peer value.
int cryptMakeSharedSecret(uint8_t *agreedOut, const uint8_t *ownPrivate, const uint8_t *peerPublic);

// ---- Adler-32 -------------------------------------------------------------
// The Adler-32 of buffers and texts and the running Adler-32: cryptdigest.h.
// cryptAdler32 of the whole file; 0 when it cannot be read.
uint32_t cryptAdler32File(const char *path);

// Reset the thread's object, feed the file in 1024-byte pieces (opened
// "rb") and write the digest bytes, most significant first. Returns 1, or 0
// when an argument is null or the file cannot be opened. WithName feeds the
// path's characters first.
int cryptAdler32FileStream(const char *path, uint8_t out[4]);
int cryptAdler32FileWithName(const char *path, uint8_t out[4]);

// ---- hashes ---------------------------------------------------------------
// One-shot digests. Each output word holds four digest bytes read most
// significant first, so the words printed with "%08x" in order give the
// usual digest text.
void cryptSHA1(const void *bytes, int length, uint32_t out[5]);
void cryptSHA256(const void *bytes, int length, uint32_t out[8]);

// SHA-256 of text (without its NUL): with hex, 64 capital hexadecimal digits
// (buf of at least 65 bytes), else standard Base64 (44 characters, at least
// 45 bytes). Returns buf, or null when buf is too small.
char *cryptSHA256String(const char *text, char *buf, int size, int hex);
// The buffer size of the Base64 form of cryptSHA256String: 45.
int cryptSHA256Base64Length(void);
// 1 when the Base64 digest is the SHA-256 of text, 0 when not, -1 when it
// does not decode to exactly 32 bytes.
int cryptSHA256Verify(const char *text, const char *base64Digest);

// Answer to a login challenge: the challenge (Base64, at most 64 bytes once
// decoded, at least 32) is decoded; the text name ":" challenge (the name in
// lower case with lowerCase) is hashed with SHA-256; the digest XOR the
// first 32 challenge bytes is written in Base64 (45 bytes with the NUL).
// Returns out, or null for a bad or short challenge or a small buffer.
char *cryptHashChallenge(const char *challengeBase64, const char *name, int lowerCase, char *out, int outSize);

// MD5: cryptdigest.h.

// HMAC-SHA1 keyed with key (without its NUL) over message, written in
// standard Base64 (28 characters and a NUL). Returns out, or null when
// outSize < 29.
char *cryptHMACSHA1Base64(const char *key, const char *message, char *out, int outSize);

// ---- RC4 ------------------------------------------------------------------
// Link encryption is RC4 keyed from the agreed secret, with the same key
// stream state on both directions: it is the wire form the family's servers
// speak and it is obfuscation, not secrecy (no integrity, a reused stream).
typedef struct CryptRc4State {
	uint8_t perm[256];
	uint8_t i;
	uint8_t j;
} CryptRc4State;

// The key schedule (keyLength >= 1); i and j start at 0.
void cryptRc4Init(CryptRc4State *state, const void *key, int keyLength);
// XORs the key stream into buffer in place; consecutive calls continue one
// stream. A length of 0 or less changes nothing.
void cryptRc4(CryptRc4State *state, void *buffer, int length);

// ---- RSA ------------------------------------------------------------------
// The encryptors and decryptors (PKCS #1 v1.5 and OAEP over SHA-1), the
// signer and verifier (PKCS #1 v1.5 over SHA-1) of one key and its random
// source. Owned by the caller.
typedef struct CryptRSAState CryptRSAState;

CryptRSAState *cryptRSAStateCreate(void);
// Deletes every member that is set.
void cryptRSAStateClear(CryptRSAState *state);
void cryptRSAStateDestroy(CryptRSAState *state);

// Public key text: Base64 of the SSH public-key blob (key type name, mpint
// e, mpint n). Private key text: Base64 of four mpints d, p, q and one that
// is read past. An mpint is a 32-bit big-endian length and that many
// big-endian bytes. Both clear the state first; they return 1, or 0 with
// the state left clear when the text does not give a usable key.
int cryptRSALoadPublicKey(CryptRSAState *state, const char *publicKey);
int cryptRSALoadKeyPair(CryptRSAState *state, const char *publicKey, const char *privateKey);

// Cipher-text length of the encryptor / longest plain text of the decryptor;
// 0 when it is not set.
int cryptRSACipherTextLength_pkcs1v15(const CryptRSAState *state);
int cryptRSACipherTextLength_oaep_sha(const CryptRSAState *state);
int cryptRSAMaxPlainTextLength_pkcs1v15(const CryptRSAState *state);
int cryptRSAMaxPlainTextLength_oaep_sha(const CryptRSAState *state);

// Encrypt: 0 without an encryptor; asserts that the message fits the key and
// the cipher text the output (and then returns 0); 0 when the secure
// generator fails; else 1 with the cipher text in out.
int cryptRSAEncrypt_pkcs1v15(CryptRSAState *state, const void *message, int message_size, void *out, int out_buffer_size);
int cryptRSAEncrypt_oaep_sha(CryptRSAState *state, const void *message, int message_size, void *out, int out_buffer_size);
// Decrypt: 0 without a decryptor, when the cipher text is not the key's
// cipher-text length, when out is shorter than the longest plain text or
// when the padding is not valid; else 1 with the plain text in out, the rest
// of the longest plain text zeroed.
int cryptRSADecrypt_pkcs1v15(CryptRSAState *state, const void *message, int message_size, void *out, int out_buffer_size);
int cryptRSADecrypt_oaep_sha(CryptRSAState *state, const void *message, int message_size, void *out, int out_buffer_size);

// Signs text with its terminating NUL; a new Base64 text (hkFree it), or
// null without a signer.
char *cryptRSASignString(CryptRSAState *state, const char *text);
// -1 without a verifier or text; 0 for a null signature; -1 when it does not
// decode to exactly the signature length; else 1 when the signature over
// text and its NUL is valid, 0 when not.
int cryptRSAVerifyString(CryptRSAState *state, const char *text, const char *signatureBase64);

// ---- AES ------------------------------------------------------------------
// AES-256 applied to each 16-byte block on its own, as stored data has it:
// the plain text in a zeroed buffer of cryptAESCipherTextLength(length)
// bytes whose last byte is length mod 16. Encrypt returns the output length
// or 0 when it does not fit; Decrypt returns the plain length, or 0 when the
// input is not a positive multiple of 16, its last byte is above 15 or the
// result does not fit (an empty plain text gives 0 too; the Alloc forms
// tell the two apart).
int cryptAESEncrypt(const uint8_t key[32], const void *plain, int length, void *out, int outSize);
int cryptAESDecrypt(const uint8_t key[32], const void *cipher, int length, void *out, int outSize);
// The same into a new buffer (hkFree it) with its length (0 for an empty
// plain text); null on failure.
void *cryptAESEncryptAlloc(const uint8_t key[32], const void *plain, int length, int *outLength);
void *cryptAESDecryptAlloc(const uint8_t key[32], const void *cipher, int length, int *outLength);

// AES in CBC mode with PKCS #7 padding (key of 16, 24 or 32 bytes). Return
// the bytes written, 0 on failure (bad key length, output too small, bad
// padding).
int cryptAESCBCEncrypt(const uint8_t *key, int keyLength, const uint8_t iv[16], const void *in, int length, void *out, int outSize);
int cryptAESCBCDecrypt(const uint8_t *key, int keyLength, const uint8_t iv[16], const void *in, int length, void *out, int outSize);
void *cryptAESCBCEncryptAlloc(const uint8_t *key, int keyLength, const uint8_t iv[16], const void *in, int length, int *outLength);
void *cryptAESCBCDecryptAlloc(const uint8_t *key, int keyLength, const uint8_t iv[16], const void *in, int length, int *outLength);

// (length + 16) rounded down to a multiple of 16: one to sixteen bytes of
// padding; the longest plain text of a cipher text is its length.
int cryptAESCipherTextLength(int length);
int cryptAESMaxPlainTextLength(int length);

// ---- text forms -----------------------------------------------------------

// Capital hex digits and a NUL; -1 when outSize < 2 * length + 1, else
// 2 * length.
int cryptHexEncode(const void *bytes, int length, char *out, int outSize);
// Hex digits of either case to bytes: -1 for any other character or when out
// holds fewer than (length + 1) / 2 bytes; an odd last digit becomes the high
// nibble of one more byte. Returns the number of whole bytes.
int cryptHexDecode(const char *text, int length, void *out, int outSize);
// 0..15 of one hex digit, -1 for any other character.
int cryptHexCharValue(char c);

// ---- random numbers -------------------------------------------------------
// 31 random bits from the system's secure generator; when that fails,
// "Secure random failure!  Falling back to insecure rand()" is reported and
// the run time's rand gives the number. Not for keys.
int cryptSecureRand(void);
// The same under the name the system utilities know it by.
int cryptSecureRandomInt(void);
// Fills count bytes from the secure generator; 1, or 0 (reported, out
// zeroed) when it fails. Keys and private values come from here.
int cryptSecureRandomBytes(void *out, int count);

// One bit from mouse movement (polls the cursor until it has one).
int cryptMouseEntropyBit(void);
// count bytes mixed from the secure generator and mouse bits through
// SHA-256, printing how many bits are still needed. 1, or 0 (out zeroed)
// when the secure generator fails.
int cryptGatherMouseEntropy(void *out, int count);
// Test hook: the cursor source of the mouse entropy (null: GetCursorPos).
typedef int (*CryptCursorSource)(int *x, int *y);
void cryptSetCursorSource(CryptCursorSource source);
// Test hook: makes the secure generator fail (1) or work (0).
void cryptSetSecureRandomFailure(int fail);

// ---- other ----------------------------------------------------------------
uint32_t cryptGetU32BigEndian(const uint8_t bytes[4]);

#ifdef __cplusplus
}

namespace CryptoPP {
class Integer;
}
// Reads an mpint (32-bit big-endian length, big-endian bytes) from at most
// available bytes; returns the bytes taken (4 + length). A length of 0 or one
// that does not fit sets the number to zero and returns 4 resp. 0 (0 too when
// fewer than 4 bytes are available).
int cryptSSHReadMPInt(const uint8_t *bytes, int available, CryptoPP::Integer *out);
#endif
