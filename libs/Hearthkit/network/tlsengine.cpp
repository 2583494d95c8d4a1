// Schannel-shaped server engine over OpenSSL (see tlsengine.h).
#include "tlsengine.h"

#include <wincrypt.h>
#include <schannel.h>
#include <string.h>

#include "memtrack.h"
#include "tlsossl.h"

// Presents a server-only TLS provider through the Windows SSPI function table, so that code
// written for Schannel can run on the tlsOssl functions. A caller fetches the table, acquires a
// credential from a certificate, feeds received bytes to the accept entry until it reports
// success, and then encrypts and decrypts record by record in its own buffers. Handles carry a
// pointer and a magic number, which each entry checks before use. Input is cut into whole TLS
// records here, so bytes beyond the one being handled go back to the caller as extra. Output
// tokens and package information are allocated here and released through the table's free entry.
#define ENGINE_CRED_MAGIC 0x54435244u // "TCRD"
#define ENGINE_CTX_MAGIC 0x54435458u  // "TCTX"

// Lives behind a credential handle, dwLower holding the pointer and dwUpper the magic. Owns the
// server object, which engineFreeCredentials releases with it.
typedef struct EngineCred {
	uint32_t magic;
	TlsOsslServer *server;
} EngineCred;

// One connection, behind a context handle of the same shape. It exists from the first whole record
// until engineDeleteContext.
typedef struct EngineCtx {
	uint32_t magic;
	TlsOsslConn *conn;
	// Set by engineApplyControlToken and not cleared again: from then on engineAccept only
	// produces the closing message and engineEncrypt refuses.
	int shutdownRequested;
} EngineCtx;

// Changed with interlocked operations, as handles may be made and freed on several threads.
static volatile LONG sLiveContexts, sLiveCredentials;

// The text of UNISP_NAME, by which callers choose Schannel; it has to match exactly, case
// included.
static const WCHAR kPackageName[] = L"Microsoft Unified Security Protocol Provider";
static const WCHAR kPackageComment[] = L"Schannel Security Package";

static int wideEquals(const WCHAR *a, const WCHAR *b)
{
	// A null matches nothing, not even another null, so a missing package name is refused.
	if (!a || !b)
		return 0;
	while (*a && *a == *b)
		a++, b++;
	// The loop ends at the first difference or at the end of a, so equality here means both texts
	// ended together.
	return *a == *b;
}

static size_t wideLength(const WCHAR *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

static EngineCred *credFrom(PCredHandle h)
{
	// dwUpper is tested before dwLower is used as a pointer, so a context handle passed as a
	// credential is refused without being followed.
	if (!h || h->dwUpper != ENGINE_CRED_MAGIC || !h->dwLower)
		return NULL;
	EngineCred *cred = (EngineCred *)h->dwLower;
	return cred->magic == ENGINE_CRED_MAGIC ? cred : NULL;
}

static EngineCtx *ctxFrom(PCtxtHandle h)
{
	if (!h || h->dwUpper != ENGINE_CTX_MAGIC || !h->dwLower)
		return NULL;
	EngineCtx *ctx = (EngineCtx *)h->dwLower;
	return ctx->magic == ENGINE_CTX_MAGIC ? ctx : NULL;
}

// Length of the whole record at the front of bytes: 0 while incomplete, -1
// when the front is no record header at all.
static int recordLength(const uint8_t *bytes, ULONG count)
{
	// Each header byte is judged as soon as it is there: types 20 to 24, then major version 3.
	// Plain text sent to the port, starting with 'G' (71), gives -1 after one byte instead of
	// waiting for five.
	if (count >= 1 && (bytes[0] < 20 || bytes[0] > 24))
		return -1;
	if (count >= 2 && bytes[1] != 3)
		return -1;
	if (count < 5)
		return 0;
	// The length is big-endian and excludes the 5 header bytes: 22, 3, 1, 0, 5 makes a record of
	// 10 bytes, so 9 bytes give 0 and 10 or more give 10.
	ULONG total = 5 + (((ULONG)bytes[3] << 8) | bytes[4]);
	return count >= total ? (int)total : 0;
}

// Turns the engine's negative results into SSPI codes; results without a case of their own count
// as an illegal message.
static SECURITY_STATUS statusOfFailure(int result)
{
	switch (result) {
	case TLS_OSSL_ERR_VERSION:
		return SEC_E_UNSUPPORTED_FUNCTION;
	case TLS_OSSL_ERR_CIPHER:
		return SEC_E_ALGORITHM_MISMATCH;
	case TLS_OSSL_ERR_DECRYPT:
		return SEC_E_DECRYPT_FAILURE;
	case TLS_OSSL_ERR_INTERNAL:
		return SEC_E_INTERNAL_ERROR;
	default:
		return SEC_E_ILLEGAL_MESSAGE;
	}
}

static PSecBuffer findBuffer(PSecBufferDesc desc, ULONG type)
{
	if (!desc || !desc->pBuffers)
		return NULL;
	for (ULONG i = 0; i < desc->cBuffers; i++)
		if ((desc->pBuffers[i].BufferType & ~SECBUFFER_ATTRMASK) == type)
			return &desc->pBuffers[i];
	return NULL;
}

// ---- Packages -------------------------------------------------------------------

static SecPkgInfoW *newPackageInfo(void)
{
	size_t nameBytes = (wideLength(kPackageName) + 1) * sizeof(WCHAR);
	size_t commentBytes = (wideLength(kPackageComment) + 1) * sizeof(WCHAR);
	// Structure and both texts share one block, so a single engineFreeContextBuffer call releases
	// them all. The byte counts include the terminators.
	uint8_t *block = (uint8_t *)hkCalloc(1, sizeof(SecPkgInfoW) + nameBytes + commentBytes);
	SecPkgInfoW *info = (SecPkgInfoW *)block;
	info->fCapabilities = SECPKG_FLAG_INTEGRITY | SECPKG_FLAG_PRIVACY | SECPKG_FLAG_CONNECTION |
		SECPKG_FLAG_MULTI_REQUIRED | SECPKG_FLAG_EXTENDED_ERROR | SECPKG_FLAG_IMPERSONATION |
		SECPKG_FLAG_ACCEPT_WIN32_NAME | SECPKG_FLAG_STREAM;
	info->wVersion = 1;
	info->wRPCID = 14; // UNISP_RPC_ID
	info->cbMaxToken = TLS_ENGINE_MAX_TOKEN;
	info->Name = (SEC_WCHAR *)(block + sizeof(SecPkgInfoW));
	memcpy(info->Name, kPackageName, nameBytes);
	info->Comment = (SEC_WCHAR *)(block + sizeof(SecPkgInfoW) + nameBytes);
	memcpy(info->Comment, kPackageComment, commentBytes);
	return info;
}

static SECURITY_STATUS SEC_ENTRY engineEnumeratePackages(PULONG count, PSecPkgInfoW *info)
{
	if (!count || !info)
		return SEC_E_INVALID_PARAMETER;
	*count = 1;
	*info = newPackageInfo();
	return SEC_E_OK;
}

static SECURITY_STATUS SEC_ENTRY engineQueryPackageInfo(SEC_WCHAR *name, PSecPkgInfoW *info)
{
	if (!info)
		return SEC_E_INVALID_PARAMETER;
	if (!wideEquals(name, kPackageName))
		return SEC_E_SECPKG_NOT_FOUND;
	*info = newPackageInfo();
	return SEC_E_OK;
}

static SECURITY_STATUS SEC_ENTRY engineFreeContextBuffer(PVOID buffer)
{
	// Serves both package information and handshake tokens, since both come from the hk allocator.
	hkFree(buffer);
	return SEC_E_OK;
}

// ---- Credentials ------------------------------------------------------------------

// Little-endian CryptoAPI number of len bytes at src into big-endian dest.
static const uint8_t *reversed(const uint8_t *src, DWORD len, uint8_t *dest)
{
	for (DWORD i = 0; i < len; i++)
		dest[i] = src[len - 1 - i];
	return dest;
}

// The certificate's RSA key from its provider as a PRIVATEKEYBLOB, turned
// into an engine server; null when the key cannot be had.
static TlsOsslServer *serverFromCertificate(PCCERT_CONTEXT cert, int protocols)
{
	HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
	DWORD keySpec = 0;
	BOOL mustFree = FALSE;
	// Without a flag allowing CNG keys this yields a CryptoAPI provider, which is why the casts to
	// HCRYPTPROV below hold. The silent flag keeps a service from waiting on a dialog.
	if (!CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, NULL, &prov, &keySpec, &mustFree))
		return NULL;
	TlsOsslServer *server = NULL;
	HCRYPTKEY key = 0;
	DWORD size = 0;
	uint8_t *blob = NULL;
	// The first export only asks for the size, the second fills the blob. A key marked as not
	// exportable fails here and the function returns null.
	if (CryptGetUserKey((HCRYPTPROV)prov, keySpec, &key) && CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, NULL, &size) &&
		size > sizeof(BLOBHEADER) + sizeof(RSAPUBKEY)) {
		blob = (uint8_t *)hkMalloc(size);
		if (CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob, &size)) {
			const RSAPUBKEY *rsa = (const RSAPUBKEY *)(blob + sizeof(BLOBHEADER));
			DWORD bytes = rsa->bitlen / 8, half = rsa->bitlen / 16;
			// After the two headers come two numbers of full length and five of half length. For a
			// 2048-bit key that is 256 * 2 + 128 * 5 = 1152 bytes, and a shorter blob is not read.
			if (rsa->magic == 0x32415352 && size >= sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + bytes * 2 + half * 5) {
				const uint8_t *p = blob + sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
				uint8_t *be = (uint8_t *)hkMalloc(bytes * 2 + half * 5 + 4);
				// The exponent is a plain integer in the blob, so its bytes are spelled out high
				// first: 65537 becomes 0, 1, 0, 1.
				uint8_t e[4] = {(uint8_t)(rsa->pubexp >> 24), (uint8_t)(rsa->pubexp >> 16), (uint8_t)(rsa->pubexp >> 8),
					(uint8_t)rsa->pubexp};
				TlsOsslRsaKey k = {};
				uint8_t *q = be;
				// These lines follow the blob's own order: modulus, both primes, both exponents,
				// coefficient, private exponent. Each moves p past what it read and q past what it
				// wrote, so reordering them would mix up the numbers.
				k.n = reversed(p, bytes, q), k.nLen = (int)bytes, p += bytes, q += bytes;
				k.p = reversed(p, half, q), k.pLen = (int)half, p += half, q += half;
				k.q = reversed(p, half, q), k.qLen = (int)half, p += half, q += half;
				k.dp = reversed(p, half, q), k.dpLen = (int)half, p += half, q += half;
				k.dq = reversed(p, half, q), k.dqLen = (int)half, p += half, q += half;
				k.qinv = reversed(p, half, q), k.qinvLen = (int)half, p += half, q += half;
				k.d = reversed(p, bytes, q), k.dLen = (int)bytes;
				k.e = e, k.eLen = 4;
				char err[256];
				server = tlsOsslServerCreate(cert->pbCertEncoded, (int)cert->cbCertEncoded, &k, protocols, err,
					sizeof(err));
				// Private key material is wiped before its memory goes back to the heap; the
				// exported blob gets the same below.
				SecureZeroMemory(be, bytes * 2 + half * 5 + 4);
				hkFree(be);
			}
		}
		SecureZeroMemory(blob, size);
		hkFree(blob);
	}
	if (key)
		CryptDestroyKey(key);
	// mustFree says whether the provider handle is ours; a cached one belongs to the certificate
	// context.
	if (mustFree)
		CryptReleaseContext((HCRYPTPROV)prov, 0);
	return server;
}

static SECURITY_STATUS SEC_ENTRY engineAcquireCredentials(SEC_WCHAR *principal, SEC_WCHAR *package, ULONG use,
	PLUID logonId, PVOID authData, SEC_GET_KEY_FN getKey, PVOID getKeyArg, PCredHandle cred, PTimeStamp expiry)
{
	if (!wideEquals(package, kPackageName))
		return SEC_E_SECPKG_NOT_FOUND;
	if (!cred)
		return SEC_E_INVALID_PARAMETER;
	if (use != SECPKG_CRED_INBOUND)
		return SEC_E_UNSUPPORTED_FUNCTION; // a server engine: no client side
	const SCHANNEL_CRED *sc = (const SCHANNEL_CRED *)authData;
	if (!sc || sc->dwVersion != SCHANNEL_CRED_VERSION)
		return SEC_E_INVALID_PARAMETER;
	// Exactly one certificate is taken, as a server object is built from a single certificate and
	// key.
	if (sc->cCreds != 1 || !sc->paCred || !sc->paCred[0])
		return SEC_E_NO_CREDENTIALS;
	int protocols = 0;
	// No protocol bits means the default, TLS 1.2 and 1.3. Otherwise only the server bits of these
	// two count, and a mask holding just older versions ends in SEC_E_ALGORITHM_MISMATCH.
	if (!sc->grbitEnabledProtocols)
		protocols = TLS_OSSL_TLS12 | TLS_OSSL_TLS13;
	if (sc->grbitEnabledProtocols & SP_PROT_TLS1_2_SERVER)
		protocols |= TLS_OSSL_TLS12;
	if (sc->grbitEnabledProtocols & SP_PROT_TLS1_3_SERVER)
		protocols |= TLS_OSSL_TLS13;
	if (!protocols)
		return SEC_E_ALGORITHM_MISMATCH;
	TlsOsslServer *server = serverFromCertificate(sc->paCred[0], protocols);
	if (!server)
		return SEC_E_NO_CREDENTIALS;
	EngineCred *c = (EngineCred *)hkCalloc(1, sizeof(EngineCred));
	c->magic = ENGINE_CRED_MAGIC;
	c->server = server;
	cred->dwLower = (ULONG_PTR)c;
	cred->dwUpper = ENGINE_CRED_MAGIC;
	// The largest positive time value, meaning the credential does not expire.
	if (expiry)
		expiry->LowPart = 0xFFFFFFFF, expiry->HighPart = 0x7FFFFFFF;
	InterlockedIncrement(&sLiveCredentials);
	return SEC_E_OK;
}

static SECURITY_STATUS SEC_ENTRY engineFreeCredentials(PCredHandle cred)
{
	EngineCred *c = credFrom(cred);
	if (!c)
		return SEC_E_INVALID_HANDLE;
	tlsOsslServerFree(c->server);
	c->magic = 0;
	hkFree(c);
	// With the handle zeroed, freeing it again through the same variable gives
	// SEC_E_INVALID_HANDLE.
	cred->dwLower = cred->dwUpper = 0;
	InterlockedDecrement(&sLiveCredentials);
	return SEC_E_OK;
}

// ---- Contexts ---------------------------------------------------------------------

static SECURITY_STATUS SEC_ENTRY engineDeleteContext(PCtxtHandle h);

// Everything the engine wants sent, as an output token of our allocation.
static void takeOutputToken(EngineCtx *ctx, PSecBuffer out)
{
	if (!out)
		return;
	// With nothing pending the buffer stays as the caller prepared it; without an output buffer
	// the bytes stay in the connection for a later call.
	int pending = tlsOsslPendingOutput(ctx->conn);
	if (pending <= 0)
		return;
	// Allocated whatever request flags were passed, so the receiver has to release it with
	// engineFreeContextBuffer.
	void *token = hkMalloc((size_t)pending);
	out->cbBuffer = (ULONG)tlsOsslTakeOutput(ctx->conn, token, pending);
	out->pvBuffer = token;
	out->BufferType = SECBUFFER_TOKEN;
}

// One handshake step. The first call passes no context handle and gets one through newCtx, later
// calls pass it back in. After the handshake the same entry hands out pending engine output and
// the closing message.
static SECURITY_STATUS SEC_ENTRY engineAccept(PCredHandle credHandle, PCtxtHandle ctxHandle, PSecBufferDesc input,
	ULONG req, ULONG dataRep, PCtxtHandle newCtx, PSecBufferDesc output, ULONG *attrs, PTimeStamp expiry)
{
	EngineCred *cred = credFrom(credHandle);
	if (!cred)
		return SEC_E_INVALID_HANDLE;
	EngineCtx *ctx = NULL;
	if (ctxHandle && !(ctx = ctxFrom(ctxHandle)))
		return SEC_E_INVALID_HANDLE;
	// Buffers go by position, not by type: input 0 holds the received bytes and input 1 takes the
	// report on missing or extra ones.
	PSecBuffer in = input && input->cBuffers ? &input->pBuffers[0] : NULL;
	PSecBuffer in2 = input && input->cBuffers > 1 ? &input->pBuffers[1] : NULL;
	PSecBuffer out = output && output->cBuffers ? &output->pBuffers[0] : NULL;
	// Cleared before anything can fail, so a caller that sends or frees the token after an error
	// does not use an old pointer.
	if (out) {
		out->pvBuffer = NULL;
		out->cbBuffer = 0;
	}
	if (attrs)
		*attrs = ASC_RET_REPLAY_DETECT | ASC_RET_SEQUENCE_DETECT | ASC_RET_CONFIDENTIALITY |
			ASC_RET_ALLOCATED_MEMORY | ASC_RET_STREAM;
	const uint8_t *bytes = in && in->pvBuffer ? (const uint8_t *)in->pvBuffer : NULL;
	ULONG count = bytes ? in->cbBuffer : 0;

	int made = 0;
	if (!ctx) {
		// Only an incomplete record (0) stops here. A bad header gives -1 and goes on, so that the
		// engine itself refuses the bytes.
		if (!count || !recordLength(bytes, count)) {
			if (in2) {
				in2->BufferType = SECBUFFER_MISSING;
				in2->cbBuffer = 0;
			}
			return SEC_E_INCOMPLETE_MESSAGE; // no context until a whole record is here
		}
		ctx = (EngineCtx *)hkCalloc(1, sizeof(EngineCtx));
		ctx->magic = ENGINE_CTX_MAGIC;
		ctx->conn = tlsOsslConnCreate(cred->server);
		if (!ctx->conn) {
			hkFree(ctx);
			return SEC_E_INTERNAL_ERROR;
		}
		InterlockedIncrement(&sLiveContexts);
		made = 1;
		if (newCtx) {
			newCtx->dwLower = (ULONG_PTR)ctx;
			newCtx->dwUpper = ENGINE_CTX_MAGIC;
		}
	}

	// The close notification after ApplyControlToken.
	if (ctx->shutdownRequested) {
		// Checked before the handshake state, so a close can also be asked for halfway through;
		// the input is ignored.
		int r = tlsOsslShutdown(ctx->conn);
		takeOutputToken(ctx, out);
		return r == TLS_OSSL_OK ? SEC_E_OK : statusOfFailure(r);
	}

	ULONG used = 0;
	// Stands if no whole record is fed, which leads to the incomplete answer at the end.
	int result = TLS_OSSL_WANT_INPUT;
	if (tlsOsslHandshakeDone(ctx->conn)) {
		// After the handshake only what the engine still has to send is
		// handed out; the input is left for decryption.
		result = TLS_OSSL_OK;
	} else {
		// Whole records one at a time, so that what follows the last
		// handshake message comes back as extra bytes.
		while (used < count) {
			int len = recordLength(bytes + used, count - used);
			if (!len)
				break;
			if (len < 0)
				len = (int)(count - used); // let the engine refuse it
			tlsOsslFeed(ctx->conn, bytes + used, len);
			used += (ULONG)len;
			result = tlsOsslHandshake(ctx->conn);
			// Stopping at the first definite result keeps later data out of the handshake. If a
			// final message of 80 bytes is followed by a 50-byte data record, used ends at 80 and
			// the 50 go back as extra.
			if (result != TLS_OSSL_WANT_INPUT)
				break;
		}
	}
	// Taken before the result is looked at, so that what the engine queued on a failure, such as
	// an alert, still reaches the peer. It also has to precede the deletion below, which frees the
	// connection.
	takeOutputToken(ctx, out);
	if (in2) {
		in2->BufferType = SECBUFFER_EMPTY;
		in2->pvBuffer = NULL;
		in2->cbBuffer = 0;
	}
	if (result < 0) {
		// A first call that fails leaves no context behind.
		if (made) {
			// A local handle is used because newCtx may be null.
			CtxtHandle h = {(ULONG_PTR)ctx, ENGINE_CTX_MAGIC};
			engineDeleteContext(&h);
			if (newCtx)
				newCtx->dwLower = newCtx->dwUpper = 0;
		}
		return statusOfFailure(result);
	}
	// Covers a partial record after whole ones as well: 80 bytes used of 100 return the last 20,
	// which the caller must put in front of the next bytes received.
	if (used < count && in2) {
		in2->BufferType = SECBUFFER_EXTRA;
		in2->pvBuffer = (void *)(bytes + used);
		in2->cbBuffer = count - used;
	}
	if (result == TLS_OSSL_OK)
		return SEC_E_OK;
	// Nothing was consumed, so this replaces the extra report made just above: the caller keeps
	// all its bytes, reads more and calls again. The size 0 gives no hint of how many are missing.
	if (!used) {
		if (in2) {
			in2->BufferType = SECBUFFER_MISSING;
			in2->cbBuffer = 0;
		}
		return SEC_E_INCOMPLETE_MESSAGE;
	}
	return SEC_I_CONTINUE_NEEDED;
}

static SECURITY_STATUS SEC_ENTRY engineDeleteContext(PCtxtHandle h)
{
	EngineCtx *ctx = ctxFrom(h);
	if (!ctx)
		return SEC_E_INVALID_HANDLE;
	tlsOsslConnFree(ctx->conn);
	ctx->magic = 0;
	hkFree(ctx);
	// Zeroed like a credential handle, so a second delete through the same variable is refused.
	h->dwLower = h->dwUpper = 0;
	InterlockedDecrement(&sLiveContexts);
	return SEC_E_OK;
}

static SECURITY_STATUS SEC_ENTRY engineApplyControlToken(PCtxtHandle h, PSecBufferDesc input)
{
	EngineCtx *ctx = ctxFrom(h);
	if (!ctx)
		return SEC_E_INVALID_HANDLE;
	PSecBuffer token = findBuffer(input, SECBUFFER_TOKEN);
	if (!token || token->cbBuffer < 4 || !token->pvBuffer)
		return SEC_E_INVALID_TOKEN;
	DWORD code;
	// Copied rather than read through a cast, since the caller's buffer need not be aligned.
	memcpy(&code, token->pvBuffer, 4);
	if (code != SCHANNEL_SHUTDOWN)
		return SEC_E_UNSUPPORTED_FUNCTION;
	// Nothing is sent here; the next engineAccept call makes the closing message.
	ctx->shutdownRequested = 1;
	return SEC_E_OK;
}

static SECURITY_STATUS SEC_ENTRY engineQueryContextAttributes(PCtxtHandle h, ULONG attr, void *buffer)
{
	EngineCtx *ctx = ctxFrom(h);
	if (!ctx)
		return SEC_E_INVALID_HANDLE;
	if (attr != SECPKG_ATTR_STREAM_SIZES || !buffer)
		return SEC_E_UNSUPPORTED_FUNCTION;
	// The sizes depend on what the handshake agreed, so they cannot be asked for earlier.
	if (!tlsOsslHandshakeDone(ctx->conn))
		return SEC_E_INVALID_HANDLE;
	int header, trailer, maxMessage;
	tlsOsslStreamSizes(ctx->conn, &header, &trailer, &maxMessage);
	SecPkgContext_StreamSizes *sizes = (SecPkgContext_StreamSizes *)buffer;
	sizes->cbHeader = (ULONG)header;
	sizes->cbTrailer = (ULONG)trailer;
	sizes->cbMaximumMessage = (ULONG)maxMessage;
	// Header, data, trailer and one spare, the same four that engineDecrypt insists on.
	sizes->cBuffers = 4;
	// A block size of 1 tells callers that they need not round their message lengths.
	sizes->cbBlockSize = 1;
	return SEC_E_OK;
}

// One record: header, data and trailer buffers filled where they lie.
static SECURITY_STATUS SEC_ENTRY engineEncrypt(PCtxtHandle h, ULONG qop, PSecBufferDesc message, ULONG seq)
{
	EngineCtx *ctx = ctxFrom(h);
	if (!ctx)
		return SEC_E_INVALID_HANDLE;
	if (qop)
		return SEC_E_QOP_NOT_SUPPORTED;
	if (!tlsOsslHandshakeDone(ctx->conn) || ctx->shutdownRequested)
		return SEC_E_CONTEXT_EXPIRED;
	PSecBuffer header = findBuffer(message, SECBUFFER_STREAM_HEADER);
	PSecBuffer data = findBuffer(message, SECBUFFER_DATA);
	PSecBuffer trailer = findBuffer(message, SECBUFFER_STREAM_TRAILER);
	if (!header || !data || !trailer || !header->pvBuffer || !trailer->pvBuffer || (data->cbBuffer && !data->pvBuffer))
		return SEC_E_INVALID_TOKEN;
	int h5, t, maxMessage;
	tlsOsslStreamSizes(ctx->conn, &h5, &t, &maxMessage);
	// Header and trailer buffers may be larger than needed, but data must hold between 1 byte and
	// the maximum, so that it fits one record.
	if (header->cbBuffer < (ULONG)h5 || trailer->cbBuffer < (ULONG)t || data->cbBuffer > (ULONG)maxMessage ||
		!data->cbBuffer)
		return SEC_E_INVALID_TOKEN;
	// Older output would come out ahead of the new record and spoil the split below. This is also
	// the state after engineDecrypt returns SEC_I_RENEGOTIATE, so engineAccept must collect the
	// answer before anything more is encrypted.
	if (tlsOsslPendingOutput(ctx->conn))
		return SEC_E_INTERNAL_ERROR;
	int r = tlsOsslWrite(ctx->conn, data->pvBuffer, (int)data->cbBuffer);
	if (r != TLS_OSSL_OK)
		return SEC_E_INTERNAL_ERROR;
	int len = (int)data->cbBuffer;
	// The split works only if the record is exactly header, data and trailer: with sizes of 5 and
	// 17 and 100 bytes of data, 122 must be pending.
	if (tlsOsslPendingOutput(ctx->conn) != h5 + len + t) {
		uint8_t drop[256];
		// Emptied, because leftovers would make each later call fail at the pending check above.
		while (tlsOsslTakeOutput(ctx->conn, drop, sizeof(drop)) > 0) {
		}
		return SEC_E_INTERNAL_ERROR;
	}
	// Output comes out in order, so these three calls must stay in it. The ciphertext is as long
	// as the plaintext and replaces it in the data buffer.
	tlsOsslTakeOutput(ctx->conn, header->pvBuffer, h5);
	tlsOsslTakeOutput(ctx->conn, data->pvBuffer, len);
	tlsOsslTakeOutput(ctx->conn, trailer->pvBuffer, t);
	header->cbBuffer = (ULONG)h5;
	trailer->cbBuffer = (ULONG)t;
	return SEC_E_OK;
}

// One record at the front of the data buffer, decrypted where it lies:
// header, plaintext and trailer buffers over it, and what follows as extra.
static SECURITY_STATUS SEC_ENTRY engineDecrypt(PCtxtHandle h, PSecBufferDesc message, ULONG seq, PULONG qop)
{
	EngineCtx *ctx = ctxFrom(h);
	if (!ctx)
		return SEC_E_INVALID_HANDLE;
	if (!tlsOsslHandshakeDone(ctx->conn))
		return SEC_E_OUT_OF_SEQUENCE;
	// All four entries are rewritten on success, so a shorter array is refused before anything is
	// touched.
	if (!message || message->cBuffers < 4)
		return SEC_E_INVALID_TOKEN;
	PSecBuffer b = message->pBuffers;
	if ((b[0].BufferType & ~SECBUFFER_ATTRMASK) != SECBUFFER_DATA || !b[0].pvBuffer)
		return SEC_E_INVALID_TOKEN;
	uint8_t *bytes = (uint8_t *)b[0].pvBuffer;
	ULONG count = b[0].cbBuffer;
	int len = recordLength(bytes, count);
	if (!len) {
		b[0].BufferType = SECBUFFER_MISSING;
		b[0].cbBuffer = 0;
		return SEC_E_INCOMPLETE_MESSAGE;
	}
	// No record header at the front: everything is fed so that the engine reports the failure.
	if (len < 0)
		len = (int)count;
	tlsOsslFeed(ctx->conn, bytes, len);
	int got = 0;
	int room = len > 5 ? len - 5 : 0;
	// The plaintext overwrites the record from byte 5 on, so the received bytes are gone
	// afterwards and cannot be decrypted twice. It is never longer than the record without its
	// header, hence room.
	int r = tlsOsslRead(ctx->conn, bytes + 5, room, &got);
	if (qop)
		*qop = 0;
	// On failure the buffer descriptions are left as they came in.
	if (r < 0)
		return statusOfFailure(r);
	b[0].BufferType = SECBUFFER_STREAM_HEADER;
	b[0].pvBuffer = bytes;
	b[0].cbBuffer = 5;
	b[1].BufferType = SECBUFFER_DATA;
	b[1].pvBuffer = bytes + 5;
	b[1].cbBuffer = (ULONG)got;
	b[2].BufferType = SECBUFFER_STREAM_TRAILER;
	b[2].pvBuffer = bytes + 5 + got;
	// What remains of the record after header and plaintext: with 122 bytes and 100 of data it is
	// 17. A record without application data gives an empty data buffer and a larger trailer.
	b[2].cbBuffer = (ULONG)(len - 5 - got);
	if ((ULONG)len < count) {
		// The caller has to call again with these bytes, as only one record is handled per call.
		b[3].BufferType = SECBUFFER_EXTRA;
		b[3].pvBuffer = bytes + len;
		b[3].cbBuffer = count - (ULONG)len;
	} else {
		b[3].BufferType = SECBUFFER_EMPTY;
		b[3].pvBuffer = NULL;
		b[3].cbBuffer = 0;
	}
	// Tested after the buffers are described, so even on a close the caller can see any bytes that
	// followed.
	if (r == TLS_OSSL_CLOSED)
		return SEC_I_CONTEXT_EXPIRED;
	// A post-handshake message the engine answered (a key update, or the
	// refusal of a renegotiation): the next accept step hands out the answer.
	if (tlsOsslPendingOutput(ctx->conn))
		return SEC_I_RENEGOTIATE;
	return SEC_E_OK;
}

// ---- Entries a server does not use ------------------------------------------------

static SECURITY_STATUS SEC_ENTRY unsupportedQueryCred(PCredHandle, ULONG, PVOID) { return SEC_E_UNSUPPORTED_FUNCTION; }
static SECURITY_STATUS SEC_ENTRY unsupportedInit(PCredHandle, PCtxtHandle, SEC_WCHAR *, ULONG, ULONG, ULONG,
	PSecBufferDesc, ULONG, PCtxtHandle, PSecBufferDesc, ULONG *, PTimeStamp)
{
	return SEC_E_UNSUPPORTED_FUNCTION;
}
static SECURITY_STATUS SEC_ENTRY unsupportedComplete(PCtxtHandle, PSecBufferDesc) { return SEC_E_UNSUPPORTED_FUNCTION; }
// Fills two slots, impersonating and reverting, which share this signature.
static SECURITY_STATUS SEC_ENTRY unsupportedCtx(PCtxtHandle) { return SEC_E_UNSUPPORTED_FUNCTION; }
static SECURITY_STATUS SEC_ENTRY unsupportedSign(PCtxtHandle, ULONG, PSecBufferDesc, ULONG)
{
	return SEC_E_UNSUPPORTED_FUNCTION;
}
static SECURITY_STATUS SEC_ENTRY unsupportedVerify(PCtxtHandle, PSecBufferDesc, ULONG, PULONG)
{
	return SEC_E_UNSUPPORTED_FUNCTION;
}
static SECURITY_STATUS SEC_ENTRY unsupportedExport(PCtxtHandle, ULONG, PSecBuffer, void **)
{
	return SEC_E_UNSUPPORTED_FUNCTION;
}
static SECURITY_STATUS SEC_ENTRY unsupportedImport(SEC_WCHAR *, PSecBuffer, void *, PCtxtHandle)
{
	return SEC_E_UNSUPPORTED_FUNCTION;
}
static SECURITY_STATUS SEC_ENTRY unsupportedAddCred(PCredHandle, SEC_WCHAR *, SEC_WCHAR *, ULONG, void *,
	SEC_GET_KEY_FN, void *, PTimeStamp)
{
	return SEC_E_UNSUPPORTED_FUNCTION;
}
static SECURITY_STATUS SEC_ENTRY unsupportedToken(PCtxtHandle, HANDLE *) { return SEC_E_UNSUPPORTED_FUNCTION; }
static SECURITY_STATUS SEC_ENTRY unsupportedSetAttr(PCtxtHandle, ULONG, void *, ULONG)
{
	return SEC_E_UNSUPPORTED_FUNCTION;
}

// The entries are matched by position to the fields of SecurityFunctionTableW, and the NULLs stand
// in its reserved slots. Moving one would route calls to the wrong function, often without a type
// error where signatures agree.
static SecurityFunctionTableW sTable = {
	SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION,
	engineEnumeratePackages,
	unsupportedQueryCred,
	engineAcquireCredentials,
	engineFreeCredentials,
	NULL,
	unsupportedInit,
	engineAccept,
	unsupportedComplete,
	engineDeleteContext,
	engineApplyControlToken,
	engineQueryContextAttributes,
	unsupportedCtx,
	unsupportedCtx,
	unsupportedSign,
	unsupportedVerify,
	engineFreeContextBuffer,
	engineQueryPackageInfo,
	NULL,
	NULL,
	unsupportedExport,
	unsupportedImport,
	unsupportedAddCred,
	NULL,
	unsupportedToken,
	engineEncrypt,
	engineDecrypt,
	unsupportedSetAttr,
};

// Every caller gets the same static table, so it must not be freed or changed.
PSecurityFunctionTableW SEC_ENTRY tlsEngineInitSecurityInterfaceW(void) { return &sTable; }

// A snapshot: successful creation adds one and deletion takes one away, so a count that stays
// above 0 when idle points to handles not released.
int tlsEngineLiveContexts(void) { return (int)sLiveContexts; }
int tlsEngineLiveCredentials(void) { return (int)sLiveCredentials; }
