// Crypto wrappers over Crypto++, with our own RC4, Base64, hex and AES block
// framing (the digests of the core are in cryptdigest).
#include "crypt.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/adler32.h>
#include <cryptopp/aes.h>
#include <cryptopp/dh.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/integer.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/oaep.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <windows.h>

// Wine's bcrypt.h declares its calls without C linkage of their own.
extern "C" {
#include <bcrypt.h>
}

#include "error.h"
#include "filewrapper.h"
#include "file.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"
#include "autorun.h"

AUTO_MEMBUDGET("Networking");


// ---- secure random numbers ------------------------------------------------

static volatile LONG sForceRandomFailure;

void cryptSetSecureRandomFailure(int fail)
{
	InterlockedExchange(&sForceRandomFailure, fail ? 1 : 0);
}

// The system generator, quietly: 1 when out was filled.
static int systemRandom(void *out, size_t count)
{
	if (sForceRandomFailure)
		return 0;
	unsigned char *p = (unsigned char *)out;
	while (count > 0) {
		ULONG n = count > 0x10000000u ? 0x10000000u : (ULONG)count;
		if (BCryptGenRandom(NULL, (PUCHAR)p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
			return 0;
		p += n;
		count -= n;
	}
	return 1;
}

int cryptSecureRandomBytes(void *out, int count)
{
	if (!out || count <= 0)
		return count == 0;
	if (systemRandom(out, (size_t)count))
		return 1;
	memset(out, 0, (size_t)count);
	Errorf(0, __FILE__, __LINE__, "Secure random failure!  No random bytes made");
	return 0;
}

int cryptSecureRand(void)
{
	uint32_t v = 0;
	if (!systemRandom(&v, sizeof(v))) {
		Errorf(0, __FILE__, __LINE__, "Secure random failure!  Falling back to insecure rand()");
		return rand();
	}
	return (int)(v >> 1);
}

int cryptSecureRandomInt(void)
{
	return cryptSecureRand();
}

namespace {

// Crypto++'s view of the system generator. A failed draw fills zeros and is
// remembered; the caller checks failed() and throws the result away.
class SecureRng : public CryptoPP::RandomNumberGenerator {
public:
	void GenerateBlock(CryptoPP::byte *output, size_t size) override
	{
		if (!systemRandom(output, size)) {
			memset(output, 0, size);
			failed_ = 1;
		}
	}
	// Clears the flag for the next operation.
	void begin() { failed_ = 0; }
	// True (reported) when a draw since begin() failed.
	bool failed(const char *what)
	{
		if (!failed_)
			return false;
		Errorf(0, __FILE__, __LINE__, "Secure random failure!  No %s made", what);
		return true;
	}

private:
	volatile int failed_ = 0;
};

} // namespace

// ---- key agreement --------------------------------------------------------

// The group every program of the family uses: a 512-bit safe prime p = 2q + 1
// with generator 2, as Crypto++ derives it from LC_RNG(CRYPT_DH_GROUP_SEED)
// (DL_GroupParameters_GFP_DefaultSafePrime::Initialize(rng, 512)). Kept as
// its result: deriving takes about a second and must not depend on the
// library version.
static const char sGroupP[] =
	"0xe484ce90494d20f5fc47bca87b892b71bbf25c7140b58aedd12296417c54ec16"
	"134179f761d34d5d6b5ab293943276606b79a2c37b7c645e46b28dc804df8c47";
static const char sGroupQ[] =
	"0x7242674824a6907afe23de543dc495b8ddf92e38a05ac576e8914b20be2a760b"
	"09a0bcfbb0e9a6aeb5ad5949ca193b3035bcd161bdbe322f235946e4026fc623";

static volatile int32_t sDHGuard;
static CryptoPP::DH *sDH;
// Crypto++'s group arithmetic keeps scratch state in the shared group
// object: one exponentiation at a time.
static CRITICAL_SECTION sDHLock;

void cryptInit(void)
{
	if (sDH)
		return;
	if (!onceGuardBegin(&sDHGuard))
		return;
	PERFINFO_AUTO_START("cryptInit");
	InitializeCriticalSection(&sDHLock);
	CryptoPP::DH *dh = new CryptoPP::DH;
	dh->AccessGroupParameters().Initialize(CryptoPP::Integer(sGroupP), CryptoPP::Integer(sGroupQ), CryptoPP::Integer(2));
	dh->AccessGroupParameters().Precompute(16);
	MemoryBarrier();
	sDH = dh;
	PERFINFO_AUTO_STOP();
	onceGuardEnd(&sDHGuard);
}

int cryptMakeKeyPair(uint8_t *privateOut, uint8_t *publicOut)
{
	if (!privateOut || !publicOut)
		return 0;
	cryptInit();
	SecureRng rng;
	rng.begin();
	bool ok = false;
	EnterCriticalSection(&sDHLock);
	try {
		sDH->GenerateKeyPair(rng, privateOut, publicOut);
		ok = true;
	} catch (...) {
	}
	LeaveCriticalSection(&sDHLock);
	if (!ok || rng.failed("key pair")) {
		memset(privateOut, 0, CRYPT_DH_PRIVATE_SIZE);
		memset(publicOut, 0, CRYPT_DH_PUBLIC_SIZE);
		return 0;
	}
	return 1;
}

int cryptMakeSharedSecret(uint8_t *agreedOut, const uint8_t *ownPrivate, const uint8_t *peerPublic)
{
	if (!agreedOut)
		return 0;
	memset(agreedOut, 0, CRYPT_DH_SECRET_SIZE);
	if (!ownPrivate || !peerPublic)
		return 0;
	cryptInit();
	bool ok = false;
	EnterCriticalSection(&sDHLock);
	try {
		ok = sDH->Agree(agreedOut, ownPrivate, peerPublic, true);
	} catch (...) {
		ok = false;
	}
	LeaveCriticalSection(&sDHLock);
	if (!ok)
		memset(agreedOut, 0, CRYPT_DH_SECRET_SIZE);
	return ok ? 1 : 0;
}

// ---- hashes ---------------------------------------------------------------

// Digest bytes to words, each read most significant first.
static void digestWords(const CryptoPP::byte *digest, int words, uint32_t *out)
{
	for (int i = 0; i < words; i++)
		out[i] = cryptGetU32BigEndian(digest + 4 * i);
}

void cryptSHA1(const void *bytes, int length, uint32_t out[5])
{
	CryptoPP::byte d[CryptoPP::SHA1::DIGESTSIZE];
	CryptoPP::SHA1 h;
	h.CalculateDigest(d, (const CryptoPP::byte *)bytes, bytes && length > 0 ? (size_t)length : 0);
	digestWords(d, 5, out);
	CryptoPP::SecureWipeBuffer(d, sizeof(d));
}

void cryptSHA256(const void *bytes, int length, uint32_t out[8])
{
	CryptoPP::byte d[CryptoPP::SHA256::DIGESTSIZE];
	CryptoPP::SHA256 h;
	h.CalculateDigest(d, (const CryptoPP::byte *)bytes, bytes && length > 0 ? (size_t)length : 0);
	digestWords(d, 8, out);
	CryptoPP::SecureWipeBuffer(d, sizeof(d));
}

static const char sHexUpper[] = "0123456789ABCDEF";

char *cryptSHA256String(const char *text, char *buf, int size, int hex)
{
	if (!buf || !text || size < (hex ? 65 : 45))
		return NULL;
	CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
	CryptoPP::SHA256().CalculateDigest(digest, (const CryptoPP::byte *)text, strlen(text));
	if (!hex)
		cryptBase64Encode(0, digest, (int)sizeof(digest), buf, size);
	else
		cryptHexEncode(digest, (int)sizeof(digest), buf, size);
	return buf;
}

int cryptSHA256Base64Length(void)
{
	return 45;
}

int cryptSHA256Verify(const char *text, const char *base64Digest)
{
	if (!text || !base64Digest)
		return -1;
	// One byte of room past the digest tells a longer text from an exact one.
	CryptoPP::byte given[CryptoPP::SHA256::DIGESTSIZE + 1];
	int n = cryptBase64Decode(0, base64Digest, (int)strlen(base64Digest), given, (int)sizeof(given));
	if (n != CryptoPP::SHA256::DIGESTSIZE)
		return -1;
	CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
	CryptoPP::SHA256().CalculateDigest(digest, (const CryptoPP::byte *)text, strlen(text));
	return CryptoPP::VerifyBufsEqual(given, digest, sizeof(digest)) ? 1 : 0;
}

char *cryptHashChallenge(const char *challengeBase64, const char *name, int lowerCase, char *out, int outSize)
{
	if (!challengeBase64 || !name || !out)
		return NULL;
	CryptoPP::byte challenge[64];
	int n = cryptBase64Decode(0, challengeBase64, (int)strlen(challengeBase64), challenge, (int)sizeof(challenge));
	if (n < 32)
		return NULL; // also a failed decode; a shorter challenge has too few bytes to mix in
	if (outSize < 45)
		return NULL;
	CryptoPP::SHA256 h;
	size_t nameLen = strlen(name);
	if (lowerCase) {
		CryptoPP::byte buf[256];
		for (size_t done = 0; done < nameLen;) {
			size_t piece = nameLen - done < sizeof(buf) ? nameLen - done : sizeof(buf);
			for (size_t i = 0; i < piece; i++) {
				CryptoPP::byte c = (CryptoPP::byte)name[done + i];
				buf[i] = (c >= 'A' && c <= 'Z') ? (CryptoPP::byte)(c + 32) : c;
			}
			h.Update(buf, piece);
			done += piece;
		}
	} else {
		h.Update((const CryptoPP::byte *)name, nameLen);
	}
	h.Update((const CryptoPP::byte *)":", 1);
	h.Update((const CryptoPP::byte *)challengeBase64, strlen(challengeBase64));
	CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
	h.Final(digest);
	for (int i = 0; i < (int)sizeof(digest); i++)
		digest[i] ^= challenge[i];
	cryptBase64Encode(0, digest, (int)sizeof(digest), out, outSize);
	CryptoPP::SecureWipeBuffer(digest, sizeof(digest));
	CryptoPP::SecureWipeBuffer(challenge, sizeof(challenge));
	return out;
}


char *cryptHMACSHA1Base64(const char *key, const char *message, char *out, int outSize)
{
	if (!key || !message || !out || outSize < 29)
		return NULL;
	CryptoPP::byte d[CryptoPP::SHA1::DIGESTSIZE];
	CryptoPP::HMAC<CryptoPP::SHA1> mac((const CryptoPP::byte *)key, strlen(key));
	mac.CalculateDigest(d, (const CryptoPP::byte *)message, strlen(message));
	cryptBase64Encode(0, d, (int)sizeof(d), out, outSize);
	CryptoPP::SecureWipeBuffer(d, sizeof(d));
	return out;
}

// ---- RC4 ------------------------------------------------------------------

static_assert(sizeof(CryptRc4State) == 258, "an RC4 state is the permutation and i, j");

void cryptRc4Init(CryptRc4State *state, const void *key, int keyLength)
{
	if (!state)
		return;
	const uint8_t *k = (const uint8_t *)key;
	for (int i = 0; i < 256; i++)
		state->perm[i] = (uint8_t)i;
	if (k && keyLength > 0) {
		uint8_t j = 0;
		int ki = 0;
		for (int i = 0; i < 256; i++) {
			uint8_t t = state->perm[i];
			j = (uint8_t)(j + t + k[ki]);
			state->perm[i] = state->perm[j];
			state->perm[j] = t;
			if (++ki == keyLength)
				ki = 0;
		}
	}
	state->i = 0;
	state->j = 0;
}

void cryptRc4(CryptRc4State *state, void *buffer, int length)
{
	if (!state || !buffer || length <= 0)
		return;
	uint8_t *p = (uint8_t *)buffer;
	uint8_t *S = state->perm;
	// Word-sized indices: byte arithmetic costs partial-register stalls.
	unsigned i = state->i, j = state->j;
	for (int n = 0; n < length; n++) {
		i = (i + 1) & 0xFF;
		unsigned si = S[i];
		j = (j + si) & 0xFF;
		unsigned sj = S[j];
		S[i] = (uint8_t)sj;
		S[j] = (uint8_t)si;
		p[n] ^= S[(si + sj) & 0xFF];
	}
	state->i = (uint8_t)i;
	state->j = (uint8_t)j;
}

// ---- RSA ------------------------------------------------------------------

struct CryptRSAState {
	CryptoPP::RSAES_PKCS1v15_Encryptor *pkcs1v15_encrypt;
	CryptoPP::RSAES_PKCS1v15_Decryptor *pkcs1v15_decrypt;
	CryptoPP::RSAES_OAEP_SHA_Encryptor *oaep_sha_encrypt;
	CryptoPP::RSAES_OAEP_SHA_Decryptor *oaep_sha_decrypt;
	CryptoPP::RSASSA_PKCS1v15_SHA_Signer *signer;
	CryptoPP::RSASSA_PKCS1v15_SHA_Verifier *verifier;
	SecureRng *rng;
};

CryptRSAState *cryptRSAStateCreate(void)
{
	return (CryptRSAState *)hkCalloc(1, sizeof(CryptRSAState));
}

template <typename T> static void deleteMember(T *&p)
{
	delete p;
	p = NULL;
}

void cryptRSAStateClear(CryptRSAState *state)
{
	if (!state)
		return;
	deleteMember(state->pkcs1v15_encrypt);
	deleteMember(state->pkcs1v15_decrypt);
	deleteMember(state->oaep_sha_encrypt);
	deleteMember(state->oaep_sha_decrypt);
	deleteMember(state->signer);
	deleteMember(state->verifier);
	deleteMember(state->rng);
}

void cryptRSAStateDestroy(CryptRSAState *state)
{
	if (!state)
		return;
	cryptRSAStateClear(state);
	hkFree(state);
}

uint32_t cryptGetU32BigEndian(const uint8_t bytes[4])
{
	return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | (uint32_t)bytes[3];
}

int cryptSSHReadMPInt(const uint8_t *bytes, int available, CryptoPP::Integer *out)
{
	if (out)
		*out = CryptoPP::Integer::Zero();
	if (!bytes || available < 4)
		return 0;
	uint32_t len = cryptGetU32BigEndian(bytes);
	if (len == 0)
		return 4;
	if (len > (uint32_t)(available - 4))
		return 0;
	if (out)
		out->Decode(bytes + 4, len, CryptoPP::Integer::UNSIGNED);
	return 4 + (int)len;
}

#define RSA_MAX_KEY_BLOB 2048

// Decodes a key text into blob; its length, or 0.
static int rsaDecodeKeyText(const char *text, uint8_t *blob)
{
	if (!text)
		return 0;
	return cryptBase64Decode(0, text, (int)strlen(text), blob, RSA_MAX_KEY_BLOB);
}

// (e, n) of a public-key text; false when either is missing.
static bool rsaReadPublic(const char *text, CryptoPP::Integer *e, CryptoPP::Integer *n)
{
	uint8_t blob[RSA_MAX_KEY_BLOB];
	int len = rsaDecodeKeyText(text, blob);
	int at = 11; // the key type name with its length, not checked
	if (len <= at)
		return false;
	int used = cryptSSHReadMPInt(blob + at, len - at, e);
	if (used <= 0)
		return false;
	at += used;
	if (cryptSSHReadMPInt(blob + at, len - at, n) <= 0)
		return false;
	CryptoPP::SecureWipeBuffer(blob, sizeof(blob));
	return e->IsPositive() && e->IsOdd() && *e > CryptoPP::Integer::One() && n->IsPositive() && n->IsOdd() && *n > *e;
}

int cryptRSALoadPublicKey(CryptRSAState *state, const char *publicKey)
{
	if (!state)
		return 0;
	cryptRSAStateClear(state);
	state->rng = new SecureRng;
	CryptoPP::Integer e, n;
	if (!rsaReadPublic(publicKey, &e, &n))
		return cryptRSAStateClear(state), 0;
	try {
		CryptoPP::RSA::PublicKey key;
		key.Initialize(n, e);
		state->pkcs1v15_encrypt = new CryptoPP::RSAES_PKCS1v15_Encryptor(key);
		state->oaep_sha_encrypt = new CryptoPP::RSAES_OAEP_SHA_Encryptor(key);
		state->verifier = new CryptoPP::RSASSA_PKCS1v15_SHA_Verifier(key);
	} catch (...) {
		cryptRSAStateClear(state);
		return 0;
	}
	return 1;
}

int cryptRSALoadKeyPair(CryptRSAState *state, const char *publicKey, const char *privateKey)
{
	if (!state)
		return 0;
	cryptRSAStateClear(state);
	state->rng = new SecureRng;
	CryptoPP::Integer e, n, d, p, q, unused;
	if (!rsaReadPublic(publicKey, &e, &n))
		return cryptRSAStateClear(state), 0;
	uint8_t blob[RSA_MAX_KEY_BLOB];
	int len = rsaDecodeKeyText(privateKey, blob);
	int at = 0, used;
	CryptoPP::Integer *parts[4] = { &d, &p, &q, &unused };
	for (int i = 0; i < 3; i++) { // the fourth number is not needed
		used = cryptSSHReadMPInt(blob + at, len - at, parts[i]);
		if (used <= 0)
			break;
		at += used;
	}
	CryptoPP::SecureWipeBuffer(blob, sizeof(blob));
	if (d.IsZero() || p <= CryptoPP::Integer::One() || q <= CryptoPP::Integer::One() || p * q != n)
		return cryptRSAStateClear(state), 0;
	try {
		CryptoPP::Integer dp = d % (p - CryptoPP::Integer::One());
		CryptoPP::Integer dq = d % (q - CryptoPP::Integer::One());
		CryptoPP::Integer u = q.InverseMod(p);
		CryptoPP::RSA::PrivateKey key;
		key.Initialize(n, e, d, p, q, dp, dq, u);
		CryptoPP::RSA::PublicKey pub;
		pub.Initialize(n, e);
		state->pkcs1v15_encrypt = new CryptoPP::RSAES_PKCS1v15_Encryptor(pub);
		state->pkcs1v15_decrypt = new CryptoPP::RSAES_PKCS1v15_Decryptor(key);
		state->oaep_sha_encrypt = new CryptoPP::RSAES_OAEP_SHA_Encryptor(pub);
		state->oaep_sha_decrypt = new CryptoPP::RSAES_OAEP_SHA_Decryptor(key);
		state->signer = new CryptoPP::RSASSA_PKCS1v15_SHA_Signer(key);
		state->verifier = new CryptoPP::RSASSA_PKCS1v15_SHA_Verifier(pub);
	} catch (...) {
		cryptRSAStateClear(state);
		return 0;
	}
	return 1;
}

int cryptRSACipherTextLength_pkcs1v15(const CryptRSAState *state)
{
	return state && state->pkcs1v15_encrypt ? (int)state->pkcs1v15_encrypt->FixedCiphertextLength() : 0;
}

int cryptRSACipherTextLength_oaep_sha(const CryptRSAState *state)
{
	return state && state->oaep_sha_encrypt ? (int)state->oaep_sha_encrypt->FixedCiphertextLength() : 0;
}

int cryptRSAMaxPlainTextLength_pkcs1v15(const CryptRSAState *state)
{
	return state && state->pkcs1v15_decrypt ? (int)state->pkcs1v15_decrypt->FixedMaxPlaintextLength() : 0;
}

int cryptRSAMaxPlainTextLength_oaep_sha(const CryptRSAState *state)
{
	return state && state->oaep_sha_decrypt ? (int)state->oaep_sha_decrypt->FixedMaxPlaintextLength() : 0;
}

static int rsaEncrypt(const CryptoPP::PK_Encryptor *enc, SecureRng *rng, const void *message, int message_size, void *out)
{
	rng->begin();
	try {
		enc->Encrypt(*rng, (const CryptoPP::byte *)message, (size_t)message_size, (CryptoPP::byte *)out);
	} catch (...) {
		return 0;
	}
	if (rng->failed("RSA padding")) {
		memset(out, 0, enc->FixedCiphertextLength());
		return 0;
	}
	return 1;
}

// clang-format off
int cryptRSAEncrypt_pkcs1v15(CryptRSAState *state, const void *message, int message_size, void *out_buffer, int out_buffer_size)
{
	if (!state || !state->pkcs1v15_encrypt)
		return 0;
	// Either failure would write past out or make Crypto++ throw: abandon.
	bool fits = message_size >= 0 && (size_t)message_size <= state->pkcs1v15_encrypt->FixedMaxPlaintextLength();
	if (!HK_CHECK(fits, "message_size <= state->pkcs1v15_encrypt->MaxPlainTextLength()", NULL) || !fits)
		return 0;
	bool room = out_buffer && out_buffer_size >= cryptRSACipherTextLength_pkcs1v15(state);
	if (!HK_CHECK(room, "out_buffer_size >= cryptRSACipherTextLength_pkcs1v15(state)", NULL) || !room)
		return 0;
	return rsaEncrypt(state->pkcs1v15_encrypt, state->rng, message, message_size, out_buffer);
}

int cryptRSAEncrypt_oaep_sha(CryptRSAState *state, const void *message, int message_size, void *out_buffer, int out_buffer_size)
{
	if (!state || !state->oaep_sha_encrypt)
		return 0;
	bool fits = message_size >= 0 && (size_t)message_size <= state->oaep_sha_encrypt->FixedMaxPlaintextLength();
	if (!HK_CHECK(fits, "message_size <= state->oaep_sha_encrypt->MaxPlainTextLength()", NULL) || !fits)
		return 0;
	bool room = out_buffer && out_buffer_size >= cryptRSACipherTextLength_oaep_sha(state);
	if (!HK_CHECK(room, "out_buffer_size >= cryptRSACipherTextLength_oaep_sha(state)", NULL) || !room)
		return 0;
	return rsaEncrypt(state->oaep_sha_encrypt, state->rng, message, message_size, out_buffer);
}
// clang-format on

// The cipher text comes from outside: a wrong size or a bad padding fails
// without an assertion. The plain text is zero-filled to the longest length.
static int rsaDecrypt(const CryptoPP::PK_Decryptor *dec, SecureRng *rng, const void *message, int message_size, void *out)
{
	size_t maxPlain = dec->FixedMaxPlaintextLength();
	if (!message || message_size < 0 || (size_t)message_size != dec->FixedCiphertextLength())
		return 0;
	CryptoPP::DecodingResult r;
	rng->begin();
	try {
		r = dec->Decrypt(*rng, (const CryptoPP::byte *)message, (size_t)message_size, (CryptoPP::byte *)out);
	} catch (...) {
		r = CryptoPP::DecodingResult();
	}
	if (!r.isValidCoding || r.messageLength > maxPlain) {
		memset(out, 0, maxPlain);
		return 0;
	}
	memset((char *)out + r.messageLength, 0, maxPlain - r.messageLength);
	return 1;
}

// clang-format off
int cryptRSADecrypt_pkcs1v15(CryptRSAState *state, const void *message, int message_size, void *out_buffer, int out_buffer_size)
{
	if (!state || !state->pkcs1v15_decrypt)
		return 0;
	bool room = out_buffer && out_buffer_size >= 0 && (size_t)out_buffer_size >= state->pkcs1v15_decrypt->FixedMaxPlaintextLength();
	if (!HK_CHECK(room, "out_buffer_size >= state->pkcs1v15_decrypt->MaxPlainTextLength()", NULL) || !room)
		return 0;
	return rsaDecrypt(state->pkcs1v15_decrypt, state->rng, message, message_size, out_buffer);
}

int cryptRSADecrypt_oaep_sha(CryptRSAState *state, const void *message, int message_size, void *out_buffer, int out_buffer_size)
{
	if (!state || !state->oaep_sha_decrypt)
		return 0;
	bool room = out_buffer && out_buffer_size >= 0 && (size_t)out_buffer_size >= state->oaep_sha_decrypt->FixedMaxPlaintextLength();
	if (!HK_CHECK(room, "out_buffer_size >= state->oaep_sha_decrypt->MaxPlainTextLength()", NULL) || !room)
		return 0;
	return rsaDecrypt(state->oaep_sha_decrypt, state->rng, message, message_size, out_buffer);
}
// clang-format on

char *cryptRSASignString(CryptRSAState *state, const char *text)
{
	if (!state || !state->signer || !text)
		return NULL;
	size_t sigLen = state->signer->MaxSignatureLength();
	CryptoPP::SecByteBlock sig(sigLen);
	state->rng->begin();
	try {
		sigLen = state->signer->SignMessage(*state->rng, (const CryptoPP::byte *)text, strlen(text) + 1, sig);
	} catch (...) {
		return NULL;
	}
	if (state->rng->failed("signature"))
		return NULL;
	int size = ((int)sigLen + 2) / 3 * 4 + 1;
	char *out = (char *)hkMalloc(size);
	cryptBase64Encode(0, sig, (int)sigLen, out, size);
	return out;
}

int cryptRSAVerifyString(CryptRSAState *state, const char *text, const char *signatureBase64)
{
	if (!state || !state->verifier || !text)
		return -1;
	if (!signatureBase64)
		return 0;
	size_t sigLen = state->verifier->SignatureLength();
	// One byte of room past the signature tells a longer text from an exact one.
	CryptoPP::SecByteBlock sig(sigLen + 1);
	int n = cryptBase64Decode(0, signatureBase64, (int)strlen(signatureBase64), sig, (int)sigLen + 1);
	if (n != (int)sigLen)
		return -1;
	bool ok = false;
	try {
		ok = state->verifier->VerifyMessage((const CryptoPP::byte *)text, strlen(text) + 1, sig, sigLen);
	} catch (...) {
		ok = false;
	}
	return ok ? 1 : 0;
}

// ---- AES ------------------------------------------------------------------

int cryptAESCipherTextLength(int length)
{
	return length < 0 ? 0 : (length + 16) & ~15;
}

int cryptAESMaxPlainTextLength(int length)
{
	return length;
}

int cryptAESEncrypt(const uint8_t key[32], const void *plain, int length, void *out, int outSize)
{
	if (!key || length < 0 || (length > 0 && !plain) || !out || length > 0x7FFFFFEF)
		return 0;
	int total = cryptAESCipherTextLength(length);
	if (outSize < total)
		return 0;
	CryptoPP::AES::Encryption aes(key, 32);
	const uint8_t *in = (const uint8_t *)plain;
	uint8_t *dst = (uint8_t *)out;
	int whole = length & ~15;
	for (int at = 0; at < whole; at += 16)
		aes.ProcessBlock(in + at, dst + at);
	// The last block: the remaining bytes, zeros, and their count.
	uint8_t last[16] = { 0 };
	memcpy(last, in + whole, (size_t)(length - whole));
	last[15] = (uint8_t)(length & 15);
	aes.ProcessBlock(last, dst + whole);
	CryptoPP::SecureWipeBuffer(last, sizeof(last));
	return total;
}

// The plain length, or -1 on failure (an empty plain text is a success).
static int aesDecrypt(const uint8_t key[32], const void *cipher, int length, void *out, int outSize)
{
	if (!key || !cipher || !out || length <= 0 || (length & 15))
		return -1;
	CryptoPP::AES::Decryption aes(key, 32);
	const uint8_t *in = (const uint8_t *)cipher;
	uint8_t last[16];
	aes.ProcessBlock(in + length - 16, last);
	int count = last[15];
	int plainLength = length - 16 + count;
	if (count > 15 || plainLength > outSize) {
		CryptoPP::SecureWipeBuffer(last, sizeof(last));
		return -1;
	}
	uint8_t *dst = (uint8_t *)out;
	for (int at = 0; at < length - 16; at += 16)
		aes.ProcessBlock(in + at, dst + at);
	memcpy(dst + length - 16, last, (size_t)count);
	CryptoPP::SecureWipeBuffer(last, sizeof(last));
	return plainLength;
}

int cryptAESDecrypt(const uint8_t key[32], const void *cipher, int length, void *out, int outSize)
{
	int n = aesDecrypt(key, cipher, length, out, outSize);
	return n < 0 ? 0 : n;
}

void *cryptAESEncryptAlloc(const uint8_t key[32], const void *plain, int length, int *outLength)
{
	if (outLength)
		*outLength = 0;
	if (length < 0 || length > 0x7FFFFFEF)
		return NULL;
	int size = cryptAESCipherTextLength(length);
	void *out = hkMalloc(size);
	int n = cryptAESEncrypt(key, plain, length, out, size);
	if (!n) {
		hkFree(out);
		return NULL;
	}
	if (outLength)
		*outLength = n;
	return out;
}

void *cryptAESDecryptAlloc(const uint8_t key[32], const void *cipher, int length, int *outLength)
{
	if (outLength)
		*outLength = 0;
	if (length <= 0)
		return NULL;
	void *out = hkMalloc(length);
	int n = aesDecrypt(key, cipher, length, out, length);
	if (n < 0) {
		hkFree(out);
		return NULL;
	}
	if (outLength)
		*outLength = n;
	return out;
}

static bool aesKeyLengthOk(int keyLength)
{
	return keyLength == 16 || keyLength == 24 || keyLength == 32;
}

int cryptAESCBCEncrypt(const uint8_t *key, int keyLength, const uint8_t iv[16], const void *in, int length, void *out, int outSize)
{
	if (!key || !aesKeyLengthOk(keyLength) || !iv || length < 0 || (length > 0 && !in) || !out || length > 0x7FFFFFEF)
		return 0;
	if (outSize < cryptAESCipherTextLength(length))
		return 0;
	try {
		CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(key, (size_t)keyLength, iv);
		CryptoPP::ArraySink *sink = new CryptoPP::ArraySink((CryptoPP::byte *)out, (size_t)outSize);
		CryptoPP::StreamTransformationFilter filter(enc, sink, CryptoPP::StreamTransformationFilter::PKCS_PADDING);
		filter.Put((const CryptoPP::byte *)in, (size_t)length);
		filter.MessageEnd();
		return (int)sink->TotalPutLength();
	} catch (...) {
		return 0;
	}
}

// The plain length, or -1 on failure.
static int aesCBCDecrypt(const uint8_t *key, int keyLength, const uint8_t iv[16], const void *in, int length, void *out, int outSize)
{
	if (!key || !aesKeyLengthOk(keyLength) || !iv || length <= 0 || !in || !out || outSize < 0)
		return -1;
	try {
		CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(key, (size_t)keyLength, iv);
		// The plain text is at most length - 1 bytes; a smaller output takes
		// it through a scratch copy so nothing is cut silently.
		bool direct = outSize >= length;
		CryptoPP::SecByteBlock scratch(direct ? 0 : (size_t)length);
		CryptoPP::byte *dst = direct ? (CryptoPP::byte *)out : scratch.data();
		CryptoPP::ArraySink *sink = new CryptoPP::ArraySink(dst, direct ? (size_t)outSize : (size_t)length);
		CryptoPP::StreamTransformationFilter filter(dec, sink, CryptoPP::StreamTransformationFilter::PKCS_PADDING);
		filter.Put((const CryptoPP::byte *)in, (size_t)length);
		filter.MessageEnd();
		int n = (int)sink->TotalPutLength();
		if (!direct) {
			if (n > outSize)
				return -1;
			memcpy(out, dst, (size_t)n);
		}
		return n;
	} catch (...) {
		return -1;
	}
}

int cryptAESCBCDecrypt(const uint8_t *key, int keyLength, const uint8_t iv[16], const void *in, int length, void *out, int outSize)
{
	int n = aesCBCDecrypt(key, keyLength, iv, in, length, out, outSize);
	return n < 0 ? 0 : n;
}

void *cryptAESCBCEncryptAlloc(const uint8_t *key, int keyLength, const uint8_t iv[16], const void *in, int length, int *outLength)
{
	if (outLength)
		*outLength = 0;
	if (length < 0 || length > 0x7FFFFFEF)
		return NULL;
	int size = cryptAESCipherTextLength(length);
	void *out = hkMalloc(size);
	int n = cryptAESCBCEncrypt(key, keyLength, iv, in, length, out, size);
	if (!n) {
		hkFree(out);
		return NULL;
	}
	if (outLength)
		*outLength = n;
	return out;
}

void *cryptAESCBCDecryptAlloc(const uint8_t *key, int keyLength, const uint8_t iv[16], const void *in, int length, int *outLength)
{
	if (outLength)
		*outLength = 0;
	if (length <= 0)
		return NULL;
	void *out = hkMalloc(length);
	int n = aesCBCDecrypt(key, keyLength, iv, in, length, out, length);
	if (n < 0) {
		hkFree(out);
		return NULL;
	}
	if (outLength)
		*outLength = n;
	return out;
}

// ---- hex ------------------------------------------------------------------

int cryptHexEncode(const void *bytes, int length, char *out, int outSize)
{
	if (length < 0 || !out || (length > 0 && !bytes) || (long long)outSize < 2LL * length + 1)
		return -1;
	const uint8_t *p = (const uint8_t *)bytes;
	for (int i = 0; i < length; i++) {
		out[2 * i] = sHexUpper[p[i] >> 4];
		out[2 * i + 1] = sHexUpper[p[i] & 15];
	}
	out[2 * length] = 0;
	return 2 * length;
}

int cryptHexCharValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int cryptHexDecode(const char *text, int length, void *out, int outSize)
{
	if (!text || !out || length < 0 || outSize < (length + 1) / 2)
		return -1;
	uint8_t *dst = (uint8_t *)out;
	int whole = length / 2;
	for (int i = 0; i < whole; i++) {
		int hi = cryptHexCharValue(text[2 * i]);
		int lo = cryptHexCharValue(text[2 * i + 1]);
		if (hi < 0 || lo < 0)
			return -1;
		dst[i] = (uint8_t)((hi << 4) | lo);
	}
	if (length & 1) {
		int hi = cryptHexCharValue(text[length - 1]);
		if (hi < 0)
			return -1;
		dst[whole] = (uint8_t)(hi << 4);
	}
	return whole;
}

// ---- mouse entropy --------------------------------------------------------

static CryptCursorSource sCursorSource;

void cryptSetCursorSource(CryptCursorSource source)
{
	sCursorSource = source;
}

static void cursorPos(int *x, int *y)
{
	if (sCursorSource) {
		sCursorSource(x, y);
		return;
	}
	POINT pt = { 0, 0 };
	GetCursorPos(&pt);
	*x = pt.x;
	*y = pt.y;
}

// The low bit of the population count of v.
static int parityBit(uint32_t v)
{
	v = v - ((v >> 1) & 0x55555555u);
	v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
	v = (v + (v >> 4)) & 0xFF0F0F0Fu;
	return (int)(((v * 0xFF010101u) >> 24) & 1);
}

int cryptMouseEntropyBit(void)
{
	for (;;) {
		uint32_t slots[8];
		int filled = 0;
		uint32_t count = 0;
		int lastX, lastY;
		cursorPos(&lastX, &lastY);
		while (filled < 8) {
			int x, y;
			cursorPos(&x, &y);
			if (x == lastX && y == lastY) {
				count++;
				continue;
			}
			slots[filled++] = (uint32_t)x ^ (uint32_t)y ^ count;
			count = 0;
			lastX = x;
			lastY = y;
		}
		int a = parityBit(slots[0] ^ slots[1] ^ slots[2] ^ slots[3]);
		int b = parityBit(slots[4] ^ slots[5] ^ slots[6] ^ slots[7]);
		if (a != b)
			return a;
	}
}

int cryptGatherMouseEntropy(void *out, int count)
{
	if (!out || count <= 0)
		return count == 0;
	int blocks = (count + 31) / 32;
	int needed = blocks * 64;
	printf_timed("Need %d bits of mouse entropy, please...\n", needed);
	uint8_t *all = (uint8_t *)hkMalloc((size_t)blocks * 32);
	int ok = 1;
	for (int b = 0; b < blocks && ok; b++) {
		uint32_t words[16];
		if (!cryptSecureRandomBytes(words, (int)sizeof(words))) {
			ok = 0;
			break;
		}
		for (int w = 0; w < 16; w++) {
			words[w] >>= 1; // 31 bits, as cryptSecureRand gives them
			for (int bit = 0; bit < 4; bit++) {
				printf_timed("%d more...\n", needed--);
				words[w] ^= (uint32_t)cryptMouseEntropyBit() << bit;
			}
		}
		CryptoPP::SHA256().CalculateDigest(all + 32 * b, (const CryptoPP::byte *)words, sizeof(words));
		CryptoPP::SecureWipeBuffer(words, 16);
	}
	if (ok)
		memcpy(out, all, (size_t)count);
	else
		memset(out, 0, (size_t)count);
	CryptoPP::SecureWipeBuffer(all, (size_t)blocks * 32);
	hkFree(all);
	return ok;
}

// ---- Adler-32 of files ---------------------------------------------------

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

static int adlerFeedFile(const char *path, uint8_t out[4])
{
	FileWrapper *fw = x_fopen(path, "rb");
	if (!fw)
		return 0;
	CryptoPP::Adler32 *a = (CryptoPP::Adler32 *)cryptAdler32StatePtr();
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
