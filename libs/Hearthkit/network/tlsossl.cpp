// OpenSSL side of the server TLS engine (see tlsossl.h).
#include "tlsossl.h"

#include <stdlib.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// Runs TLS over a pair of memory BIOs, leaving the moving of bytes to the caller. A context holds
// the settings and, on the server side, the certificate and key; connections are made from it. Fed
// bytes land in a connection's inbound BIO, the handshake, read, write and shutdown calls run
// OpenSSL over them, and what OpenSSL produces waits in the outbound BIO until it is taken.
// Failures are told apart through OpenSSL's error queue, so those calls clear it first and
// failureClass turns its last entry into a result code.
struct TlsOsslServer {
	SSL_CTX *ctx;
	int client;
};

// Once SSL_set_bio has run, ssl owns both BIOs. The pointers stay here for feeding and draining
// and must not be freed by themselves.
struct TlsOsslConn {
	SSL *ssl;
	BIO *in;  // what the peer sent, read by OpenSSL
	BIO *out; // what OpenSSL wants sent
	// Set once, when the handshake completes, and not reset; stream sizes and names are given out
	// only after that.
	int done;
};

// Writes what, then OpenSSL's reason if there is room for more than the separator. With errSize 8,
// "certificate refused" is cut to "certifi" and the reason is left out.
static void setError(char *err, int errSize, const char *what)
{
	if (!err || errSize <= 0)
		return;
	unsigned long code = ERR_peek_last_error();
	char reason[256] = "";
	if (code)
		ERR_error_string_n(code, reason, sizeof(reason));
	size_t n = strlen(what);
	if (n >= (size_t)errSize)
		n = (size_t)errSize - 1;
	memcpy(err, what, n);
	err[n] = 0;
	if (*reason && n + 2 < (size_t)errSize) {
		strncat(err, ": ", (size_t)errSize - n - 1);
		strncat(err, reason, (size_t)errSize - strlen(err) - 1);
	}
	ERR_clear_error();
}

// Gives a key pair the caller must free, or null. Each step runs only if the one before it
// succeeded, so a single clean-up path at the end serves every outcome.
static EVP_PKEY *rsaKeyFromParts(const TlsOsslRsaKey *k)
{
	BIGNUM *nums[8] = {};
	// The four arrays run in parallel and must keep one order: index 3 is p, pLen and the first
	// factor's name.
	const uint8_t *src[8] = {k->n, k->e, k->d, k->p, k->q, k->dp, k->dq, k->qinv};
	const int lens[8] = {k->nLen, k->eLen, k->dLen, k->pLen, k->qLen, k->dpLen, k->dqLen, k->qinvLen};
	const char *names[8] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
		OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
		OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
	EVP_PKEY *pkey = NULL;
	OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
	OSSL_PARAM *params = NULL;
	EVP_PKEY_CTX *pctx = NULL;
	int ok = bld != NULL;
	for (int i = 0; ok && i < 8; i++) {
		nums[i] = BN_bin2bn(src[i], lens[i], NULL);
		ok = nums[i] && OSSL_PARAM_BLD_push_BN(bld, names[i], nums[i]);
	}
	if (ok)
		params = OSSL_PARAM_BLD_to_param(bld);
	if (params)
		pctx = EVP_PKEY_CTX_new_from_name(NULL, "RSA", NULL);
	if (pctx && EVP_PKEY_fromdata_init(pctx) > 0)
		EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_KEYPAIR, params);
	EVP_PKEY_CTX_free(pctx);
	OSSL_PARAM_free(params);
	OSSL_PARAM_BLD_free(bld);
	// The builder refers to these numbers until OSSL_PARAM_BLD_to_param has run, so they are
	// released only here. Entries the loop did not reach are null, which BN_clear_free accepts; it
	// also wipes the private values.
	for (int i = 0; i < 8; i++)
		BN_clear_free(nums[i]);
	return pkey;
}

TlsOsslServer *tlsOsslServerCreate(const uint8_t *certDer, int certLen, const TlsOsslRsaKey *key, int protocols,
	char *err, int errSize)
{
	if (err && errSize > 0)
		*err = 0;
	if (!(protocols & (TLS_OSSL_TLS12 | TLS_OSSL_TLS13))) {
		setError(err, errSize, "no protocol enabled");
		return NULL;
	}
	// d2i_X509 advances the pointer it is given, so it gets a copy.
	const unsigned char *p = certDer;
	X509 *cert = d2i_X509(NULL, &p, certLen);
	if (!cert) {
		setError(err, errSize, "certificate not readable");
		return NULL;
	}
	EVP_PKEY *pkey = rsaKeyFromParts(key);
	if (!pkey) {
		X509_free(cert);
		setError(err, errSize, "private key not readable");
		return NULL;
	}
	SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
	int ok = ctx != NULL;
	if (ok) {
		// TLS 1.2 and later only; renegotiation refused; no session tickets
		// (nothing would be written after the handshake's last flight).
		SSL_CTX_set_min_proto_version(ctx, (protocols & TLS_OSSL_TLS12) ? TLS1_2_VERSION : TLS1_3_VERSION);
		// Together with the minimum above, protocols 1 gives 1.2 to 1.2, 2 gives 1.3 to 1.3, and 3
		// gives 1.2 to 1.3.
		SSL_CTX_set_max_proto_version(ctx, (protocols & TLS_OSSL_TLS13) ? TLS1_3_VERSION : TLS1_2_VERSION);
		SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE |
			SSL_OP_NO_COMPRESSION);
		// SSL_OP_NO_TICKET alone does not stop TLS 1.3 from sending stateful tickets; a count of
		// zero does.
		SSL_CTX_set_num_tickets(ctx, 0);
		SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
		// AEAD suites only: their record header and trailer sizes are fixed.
		ok = SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL") == 1;
		if (!ok)
			setError(err, errSize, "cipher list refused");
	} else {
		setError(err, errSize, "SSL_CTX_new failed");
	}
	// From here each step is skipped once one has failed, so err keeps the text of the first
	// failure. The key check comes last because it compares the two items loaded before it.
	if (ok && !(ok = SSL_CTX_use_certificate(ctx, cert) == 1))
		setError(err, errSize, "certificate refused");
	if (ok && !(ok = SSL_CTX_use_PrivateKey(ctx, pkey) == 1))
		setError(err, errSize, "private key refused");
	if (ok && !(ok = SSL_CTX_check_private_key(ctx) == 1))
		setError(err, errSize, "private key does not match the certificate");
	// The context holds its own references to both, so these are dropped on success and failure
	// alike.
	X509_free(cert);
	EVP_PKEY_free(pkey);
	if (!ok) {
		SSL_CTX_free(ctx);
		return NULL;
	}
	TlsOsslServer *server = (TlsOsslServer *)calloc(1, sizeof(TlsOsslServer));
	server->ctx = ctx;
	return server;
}

// Shares the server's type; the client flag is what makes tlsOsslConnCreate choose the connecting
// side.
TlsOsslServer *tlsOsslClientCreate(int protocols, const char *cipherList)
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	if (!ctx)
		return NULL;
	SSL_CTX_set_min_proto_version(ctx, (protocols & TLS_OSSL_TLS12) ? TLS1_2_VERSION : TLS1_3_VERSION);
	SSL_CTX_set_max_proto_version(ctx, (protocols & TLS_OSSL_TLS13) ? TLS1_3_VERSION : TLS1_2_VERSION);
	SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, NULL);
	// This list governs suites up to TLS 1.2 only; the TLS 1.3 suites keep their defaults whatever
	// cipherList says.
	if (cipherList && SSL_CTX_set_cipher_list(ctx, cipherList) != 1) {
		SSL_CTX_free(ctx);
		ERR_clear_error();
		return NULL;
	}
	TlsOsslServer *client = (TlsOsslServer *)calloc(1, sizeof(TlsOsslServer));
	client->ctx = ctx;
	client->client = 1;
	return client;
}

void tlsOsslServerFree(TlsOsslServer *server)
{
	if (!server)
		return;
	// Drops one reference: connections already made hold their own and keep working.
	SSL_CTX_free(server->ctx);
	free(server);
}

TlsOsslConn *tlsOsslConnCreate(TlsOsslServer *server)
{
	if (!server)
		return NULL;
	SSL *ssl = SSL_new(server->ctx);
	if (!ssl)
		return NULL;
	TlsOsslConn *conn = (TlsOsslConn *)calloc(1, sizeof(TlsOsslConn));
	conn->ssl = ssl;
	conn->in = BIO_new(BIO_s_mem());
	conn->out = BIO_new(BIO_s_mem());
	// An empty inbound BIO must mean "try again", not end of data; otherwise a record that has
	// arrived only in part would fail the handshake instead of giving TLS_OSSL_WANT_INPUT.
	BIO_set_mem_eof_return(conn->in, -1);
	SSL_set_bio(ssl, conn->in, conn->out);
	if (server->client)
		SSL_set_connect_state(ssl);
	else
		SSL_set_accept_state(ssl);
	return conn;
}

void tlsOsslConnFree(TlsOsslConn *conn)
{
	if (!conn)
		return;
	SSL_free(conn->ssl); // frees both BIOs
	free(conn);
}

void tlsOsslFeed(TlsOsslConn *conn, const void *bytes, int count)
{
	if (conn && bytes && count > 0)
		BIO_write(conn->in, bytes, count);
}

// Must follow the failed call directly, as it judges by the last queued error and then empties the
// queue. An empty queue gives TLS_OSSL_ERR_INTERNAL, and a reason not listed gives
// TLS_OSSL_ERR_PROTOCOL.
static int failureClass(void)
{
	unsigned long code = ERR_peek_last_error();
	int reason = ERR_GET_REASON(code);
	ERR_clear_error();
	switch (reason) {
	case SSL_R_NO_SHARED_CIPHER:
	case SSL_R_NO_SHARED_SIGNATURE_ALGORITHMS:
	case SSL_R_NO_SUITABLE_KEY_SHARE:
		return TLS_OSSL_ERR_CIPHER;
	case SSL_R_UNSUPPORTED_PROTOCOL:
	case SSL_R_WRONG_VERSION_NUMBER:
	case SSL_R_VERSION_TOO_LOW:
	case SSL_R_VERSION_TOO_HIGH:
		return TLS_OSSL_ERR_VERSION;
	case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
		return TLS_OSSL_ERR_DECRYPT;
	default:
		return code ? TLS_OSSL_ERR_PROTOCOL : TLS_OSSL_ERR_INTERNAL;
	}
}

int tlsOsslHandshake(TlsOsslConn *conn)
{
	if (conn->done)
		return TLS_OSSL_OK;
	ERR_clear_error();
	int r = SSL_do_handshake(conn->ssl);
	if (r == 1) {
		conn->done = 1;
		return TLS_OSSL_OK;
	}
	int e = SSL_get_error(conn->ssl, r);
	// Output can be waiting even now, such as the server's first flight, and the peer cannot
	// answer until it has been sent. A failure can likewise leave an alert to send.
	if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
		return TLS_OSSL_WANT_INPUT;
	return failureClass();
}

int tlsOsslHandshakeDone(const TlsOsslConn *conn) { return conn && conn->done; }

int tlsOsslPendingOutput(const TlsOsslConn *conn) { return conn ? (int)BIO_ctrl_pending(conn->out) : 0; }

int tlsOsslTakeOutput(TlsOsslConn *conn, void *dest, int max)
{
	if (!conn || max <= 0)
		return 0;
	int n = BIO_read(conn->out, dest, max);
	// An empty BIO reads as zero or negative; both are reported as 0 bytes taken.
	return n > 0 ? n : 0;
}

// The ciphertext is left in the outbound BIO. OpenSSL splits larger writes, so 16385 bytes would
// become two records.
int tlsOsslWrite(TlsOsslConn *conn, const void *bytes, int count)
{
	ERR_clear_error();
	int r = SSL_write(conn->ssl, bytes, count);
	if (r == count)
		return TLS_OSSL_OK;
	return failureClass();
}

// Loops because one SSL_read returns the plaintext of at most one record. TLS_OSSL_OK with *got 0
// is normal when the fed records held no application data. On a close or an error, *got still
// counts what this call decrypted before it.
int tlsOsslRead(TlsOsslConn *conn, void *dest, int max, int *got)
{
	*got = 0;
	for (;;) {
		// With dest full, any plaintext left over stays inside OpenSSL for the next call.
		if (*got >= max)
			return TLS_OSSL_OK;
		ERR_clear_error();
		int r = SSL_read(conn->ssl, (char *)dest + *got, max - *got);
		if (r > 0) {
			*got += r;
			continue;
		}
		int e = SSL_get_error(conn->ssl, r);
		if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
			// A key update the peer asked for would otherwise go out in front
			// of the next record written: it is written now, as output of its own.
			if (SSL_get_key_update_type(conn->ssl) != SSL_KEY_UPDATE_NONE) {
				size_t written = 0;
				ERR_clear_error();
				SSL_write_ex(conn->ssl, "", 0, &written);
				ERR_clear_error();
			}
			return TLS_OSSL_OK;
		}
		if (e == SSL_ERROR_ZERO_RETURN)
			return TLS_OSSL_CLOSED;
		return failureClass();
	}
}

int tlsOsslRequestKeyUpdate(TlsOsslConn *conn)
{
	ERR_clear_error();
	return SSL_key_update(conn->ssl, SSL_KEY_UPDATE_REQUESTED) == 1 ? TLS_OSSL_OK : TLS_OSSL_ERR_PROTOCOL;
}

int tlsOsslShutdown(TlsOsslConn *conn)
{
	ERR_clear_error();
	int r = SSL_shutdown(conn->ssl);
	// 0 means our notification is written but the peer's has not been seen, 1 that both have
	// passed. Either will do, as the peer's answer is not waited for.
	if (r >= 0)
		return TLS_OSSL_OK;
	int e = SSL_get_error(conn->ssl, r);
	if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
		return TLS_OSSL_OK;
	return failureClass();
}

void tlsOsslStreamSizes(const TlsOsslConn *conn, int *header, int *trailer, int *maxMessage)
{
	*header = *trailer = *maxMessage = 0;
	if (!conn || !conn->done)
		return;
	const SSL_CIPHER *c = SSL_get_current_cipher(conn->ssl);
	if (!c)
		return;
	int tls13 = SSL_version(conn->ssl) >= TLS1_3_VERSION;
	// TLS 1.2 with AES-GCM gives header 13 and trailer 16, TLS 1.2 with ChaCha20 gives 5 and 16,
	// and TLS 1.3 gives 5 and 17. These sums hold for AEAD suites only, so they depend on the
	// cipher list set in tlsOsslServerCreate.
	int chacha = SSL_CIPHER_get_cipher_nid(c) == NID_chacha20_poly1305;
	// TLS 1.2 GCM records carry an 8-byte explicit nonce after the 5-byte
	// header; TLS 1.3 adds the inner content type before the 16-byte tag.
	*header = 5 + ((!tls13 && !chacha) ? 8 : 0);
	*trailer = 16 + (tls13 ? 1 : 0);
	*maxMessage = SSL3_RT_MAX_PLAIN_LENGTH;
}

const char *tlsOsslProtocolName(const TlsOsslConn *conn)
{
	return conn && conn->done ? SSL_get_version(conn->ssl) : "";
}

const char *tlsOsslCipherName(const TlsOsslConn *conn)
{
	return conn && conn->done ? SSL_CIPHER_get_name(SSL_get_current_cipher(conn->ssl)) : "";
}
