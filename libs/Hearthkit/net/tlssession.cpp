// Server-side TLS sessions over the system security interface.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <sspi.h>
#include <schannel.h>

#include "tlssession.h"

#include <string.h>

#include "autorun.h"
#include "base64.h"
#include "error.h"
#include "estring.h"
#include "loadprint.h"
#include "logging.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"
#include "tlsengine.h"


// Runs the server side of TLS sessions through an SSPI function table. A certificate is loaded
// first, then each session is started on it. Ciphertext from the peer goes into
// tlsSessionReceivedCiphertext, which feeds the handshake until it completes and decrypts after
// that, while tlsSessionSendPlaintext queues or encrypts what goes out. Results leave through the
// session's callbacks, and the ended callback waits until the outermost call has left the session.
// Sessions share the function table, loaded once under a lock, and the credentials kept on their
// certificate, which must outlive them.
int gTlsDebugLevel;

// Gives the higher of the program's verbose level and gTlsDebugLevel, so either one can turn the
// output on: verbose 0 with debug level 2 gives 2. Level 1 prints certificate and session lines,
// level 2 adds serial numbers and the security package list.
int tlsDebugLevel(void)
{
	int level = getVerboseLevel();
	return level > gTlsDebugLevel ? level : gTlsDebugLevel;
}

// State shared by the sessions of one certificate. The credentials and the count are changed
// without a lock, so sessions on the same certificate must not be started or destroyed on two
// threads at once.
struct TlsCertificateInternal {
	PCCERT_CONTEXT pContext;
	// Holds a handle only once bCredentialsAcquired is set. The first session started on the
	// certificate acquires it and later sessions reuse it.
	CredHandle credentials;
	uint8_t bCredentialsAcquired;
	// One per live session. tlsFreeCertificate refuses to free while it is above zero.
	uint64_t references;
};

struct TlsSessionInternal {
	// TlsSessionFlag_ bits. NegotiationComplete decides whether input is decrypted or fed to the
	// handshake, and whether plaintext is encrypted or queued. Once Ended is set, further input
	// and output are dropped.
	uint32_t uFlags;
	TlsCertificate *pCertificate;
	CtxtHandle context;
	// Ciphertext received but not consumed yet. It may hold part of a record, or bytes that follow
	// the handshake's last message.
	char *estrInBuffer;
	char *estrCipherBuffer; // uHeaderLength bytes of room, then the queued plaintext
	// Caps only the plaintext waiting for a handshake. Going over it fails the session.
	uint32_t uBufferLimit;
	// Call depth: 0 outside, 1 inside an entry point or its callbacks, 2 when a callback sends
	// plaintext.
	uint8_t iInUse;
	// Set by endSession. The ended callback itself is made later by callEndedIfDue, when iInUse is
	// back to 0.
	uint8_t bEndedNotify;
	// All zero until querySizes has run after a handshake. A nonzero maximum means that the three
	// are known.
	uint32_t uMaximumMessageLength, uHeaderLength, uTrailerLength;
	void *pUser;
	TlsSessionDataCallback receivedPlaintext;
	TlsSessionDataCallback sendCiphertext;
	TlsSessionEventCallback started;
	TlsSessionEventCallback ended;
	TlsSession *pSelf; // the handle the callbacks get
};

// Compared exactly with the names the security interface lists, and also widened for
// AcquireCredentialsHandleW, so it must stay a plain string literal.
#define TLS_PACKAGE_NAME "Microsoft Unified Security Protocol Provider"
#define TLS_CONTEXT_REQUIREMENTS 0x1811C
// The offered protocols: TLS 1.2 and 1.3, server side.
#define TLS_ENABLED_PROTOCOLS (SP_PROT_TLS1_2_SERVER | SP_PROT_TLS1_3_SERVER)

// ---- The security interface ------------------------------------------------------

static volatile LONG sLoadLockState; // 0 none, 1 being set up, 2 ready
static CRITICAL_SECTION sLoadLock;
// Null until adoptTable accepts a table. Session code calls through it without a check, which
// holds because a session is only created after loadSecurityInterface succeeds.
static PSecurityFunctionTableW sSspi;
// The package's largest token size, used in negotiateStep as the limit for an unfinished handshake
// message.
static ULONG sMaxToken;
static int sSspiLoaded;
// Keeps the library that owns the table loaded. Null when the built-in engine supplied the table.
static HMODULE sSspiLibrary;
static const char *const *sLibraryNames;
static int sLibraryCount;
// Latches that limit each expiry warning to one per process. tlsResetForTest clears them.
static volatile LONG sExpiredWarned, sExpireSoonWarned;

// The furthest failure of the load attempts.
static struct {
	// A failed system call is kept as its name and error code, any other failure as text with a
	// null call. loadSecurityInterface picks the kind of report by whether call is set.
	DWORD TryDllLoad_LastError;
	char TryDllLoad_LastErrorString[160];
	const char *call;
	int stage;
} sLoadError;

static void loadFailed(int stage, const char *call, DWORD code, const char *text)
{
	// Only a failure at a later stage replaces the stored one. If the first library loads but
	// lacks the entry point (stage 1) and the second cannot be loaded (stage 0), the stage 1
	// failure is reported.
	if (stage <= sLoadError.stage)
		return;
	sLoadError.stage = stage;
	sLoadError.call = call;
	sLoadError.TryDllLoad_LastError = code;
	sLoadError.TryDllLoad_LastErrorString[0] = 0;
	if (text) {
		// Longer text is cut to 159 characters so that the terminator fits.
		size_t n = strlen(text);
		if (n >= sizeof(sLoadError.TryDllLoad_LastErrorString))
			n = sizeof(sLoadError.TryDllLoad_LastErrorString) - 1;
		memcpy(sLoadError.TryDllLoad_LastErrorString, text, n);
		sLoadError.TryDllLoad_LastErrorString[n] = 0;
	}
}

static void takeLoadLock(void)
{
	// The critical section has no static initializer, so the first caller moves the state from 0
	// to 1, initializes it and publishes 2. Other callers yield until they see 2, since entering
	// earlier would use an uninitialized lock.
	while (sLoadLockState != 2) {
		if (InterlockedCompareExchange(&sLoadLockState, 1, 0) == 0) {
			InitializeCriticalSection(&sLoadLock);
			InterlockedExchange(&sLoadLockState, 2);
		} else {
			Sleep(0);
		}
	}
	EnterCriticalSection(&sLoadLock);
}

static int runningOnWine(void)
{
	// Only Wine's ntdll exports wine_get_version, so finding the export is enough.
	HMODULE ntdll = GetModuleHandleA("ntdll.dll");
	return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

static void printUtf16(const char *prefix, const WCHAR *text, char *out, int size)
{
	// Writes the prefix and then the text as UTF-8, ending in a null within size bytes.
	int n = 0;
	for (const char *p = prefix; *p && n < size - 1; p++)
		out[n++] = *p;
	// The returned count includes the terminator, hence the -1. When the text does not fit, the
	// call returns 0, and with an empty prefix n becomes -1.
	if (text)
		n += WideCharToMultiByte(CP_UTF8, 0, text, -1, out + n, size - n, NULL, NULL) - 1;
	// Turns the -1 of a failed conversion into an empty string instead of writing in front of the
	// buffer.
	out[n < 0 ? 0 : n] = 0;
}

// Checks one dispatch table and finds the package; 1 when it is usable.
static int adoptTable(PSecurityFunctionTableW table)
{
	// The stage numbers passed to loadFailed rise with each check, so the report names the attempt
	// that got furthest.
	if (!table) {
		loadFailed(2, "InitSecurityInterface()", GetLastError(), NULL);
		return 0;
	}
	// Every entry is required, including those not called here, so a partial table is rejected now
	// and not at a call through a null pointer later.
	if (!table->EnumerateSecurityPackagesW || !table->QueryCredentialsAttributesW ||
		!table->AcquireCredentialsHandleW || !table->FreeCredentialsHandle || !table->InitializeSecurityContextW ||
		!table->AcceptSecurityContext || !table->CompleteAuthToken || !table->DeleteSecurityContext ||
		!table->ApplyControlToken || !table->QueryContextAttributesW || !table->ImpersonateSecurityContext ||
		!table->RevertSecurityContext || !table->MakeSignature || !table->VerifySignature ||
		!table->FreeContextBuffer || !table->QuerySecurityPackageInfoW || !table->ExportSecurityContext ||
		!table->ImportSecurityContextW || !table->AddCredentialsW || !table->QuerySecurityContextToken ||
		!table->EncryptMessage || !table->DecryptMessage) {
		loadFailed(3, NULL, 0, "There are security functions missing from the dispatch table.");
		return 0;
	}
	ULONG count = 0;
	PSecPkgInfoW packages = NULL;
	SECURITY_STATUS status = table->EnumerateSecurityPackagesW(&count, &packages);
	if (status != SEC_E_OK) {
		loadFailed(4, "EnumerateSecurityPackages()", (DWORD)status, NULL);
		return 0;
	}
	int level = tlsDebugLevel();
	int found = -1;
	// The loop goes on after a match so that level 2 lists all packages. Only the first match is
	// marked and used.
	for (ULONG i = 0; i < count; i++) {
		char name[256], comment[512];
		printUtf16("", packages[i].Name, name, sizeof(name));
		printUtf16("", packages[i].Comment, comment, sizeof(comment));
		int mine = found < 0 && strcmp(name, TLS_PACKAGE_NAME) == 0;
		if (mine)
			found = (int)i;
		if (level >= 2)
			printf_timed("%sCapabilities = %lu, Version = %u, RPCID = %u, MaxToken = %lu, Name = %s, Comment = %s\n",
				mine ? "[*] " : "[ ] ", (unsigned long)packages[i].fCapabilities, (unsigned)packages[i].wVersion,
				(unsigned)packages[i].wRPCID, (unsigned long)packages[i].cbMaxToken, name, comment);
	}
	// Read before FreeContextBuffer, which releases the array that holds it.
	ULONG maxToken = found >= 0 ? packages[found].cbMaxToken : 0;
	if (packages)
		table->FreeContextBuffer(packages);
	if (found < 0) {
		loadFailed(5, NULL, 0, "Unable to find security package: " TLS_PACKAGE_NAME);
		return 0;
	}
	if (!maxToken) {
		loadFailed(6, NULL, 0, "The SSPI MaxToken is too small.");
		return 0;
	}
	// Both values are set only after all checks have passed, so a rejected table leaves no trace.
	sSspi = table;
	sMaxToken = maxToken;
	return 1;
}

static int tryLibrary(const char *name)
{
	// On failure the library is released again. On success it must stay loaded, because the
	// adopted table points into it.
	HMODULE lib = LoadLibraryA(name);
	if (!lib) {
		loadFailed(0, "LoadLibrary()", GetLastError(), NULL);
		return 0;
	}
	INIT_SECURITY_INTERFACE_W init = (INIT_SECURITY_INTERFACE_W)(void *)GetProcAddress(lib, "InitSecurityInterfaceW");
	if (!init) {
		// The error code is taken here, before FreeLibrary can change it.
		loadFailed(1, "GetProcAddress()", GetLastError(), NULL);
		FreeLibrary(lib);
		return 0;
	}
	if (!adoptTable(init())) {
		FreeLibrary(lib);
		return 0;
	}
	sSspiLibrary = lib;
	return 1;
}

static int loadSecurityInterface(void)
{
	// Everything below runs under the lock, so sessions starting on several threads load the
	// interface once. Success is remembered but failure is not: the next session start tries
	// again.
	takeLoadLock();
	if (sSspiLoaded) {
		LeaveCriticalSection(&sLoadLock);
		return 1;
	}
	memset(&sLoadError, 0, sizeof(sLoadError));
	// Below stage 0, so that even a failed LoadLibrary is recorded.
	sLoadError.stage = -1;
	static const char *const kPlatform[] = {"secur32", "security"};
	int ok = 0;
	// Libraries set by tlsSetSecurityLibraries replace the platform choice entirely, on Wine too.
	// The first one that yields a usable table wins.
	if (sLibraryNames) {
		for (int i = 0; !ok && i < sLibraryCount; i++)
			ok = tryLibrary(sLibraryNames[i]);
	} else if (runningOnWine()) {
		// Wine's Schannel accepts no connections: the built-in engine serves.
		ok = adoptTable(tlsEngineInitSecurityInterfaceW());
	} else {
		for (int i = 0; !ok && i < 2; i++)
			ok = tryLibrary(kPlatform[i]);
	}
	if (ok) {
		sSspiLoaded = 1;
	} else if (sLoadError.call) {
		// Reports the stored code of the failed call, as the thread's last error may have changed
		// since.
		ErrorfWithWinError(1, __FILE__, __LINE__, sLoadError.TryDllLoad_LastError, "%s", sLoadError.call);
	} else {
		Errorf(1, __FILE__, __LINE__, "%s", sLoadError.TryDllLoad_LastErrorString);
	}
	LeaveCriticalSection(&sLoadLock);
	return ok;
}

void tlsSetSecurityLibraries(const char *const *names, int count)
{
	// Drops the loaded interface and makes the next session start load from the given names, or
	// from the platform's when names is null. Sessions call through sSspi, so none may be alive
	// here. The array is kept by pointer and must stay valid while it is set.
	takeLoadLock();
	sLibraryNames = names;
	sLibraryCount = names ? count : 0;
	sSspiLoaded = 0;
	sSspi = NULL;
	if (sSspiLibrary)
		FreeLibrary(sSspiLibrary);
	sSspiLibrary = NULL;
	LeaveCriticalSection(&sLoadLock);
}

void tlsResetForTest(void)
{
	// Besides going back to the platform's libraries, it clears the warning latches so that the
	// expiry warnings can appear again.
	tlsSetSecurityLibraries(NULL, 0);
	sExpiredWarned = 0;
	sExpireSoonWarned = 0;
}

// ---- Certificates --------------------------------------------------------------

static int isBlank(char c) { return c == ' ' || c == '\t'; }

// Changes A to Z only, so name comparison does not depend on the locale.
static char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// The common name of an X.500 subject text: [*start, *start + *len).
static int findCommonName(const char *subject, const char **start, int *len)
{
	// Walks the subject component by component and takes the first CN. The subject O="A, B",
	// CN=web1 gives web1 with length 4. The result points into the subject and is not terminated
	// there.
	const char *p = subject;
	while (*p) {
		while (isBlank(*p))
			p++;
		// The tests run left to right and stop at the first mismatch, so a subject that ends here
		// is not read past its terminator.
		if (lowerAscii(p[0]) == 'c' && lowerAscii(p[1]) == 'n' && p[2] == '=') {
			p += 3;
			while (isBlank(*p))
				p++;
			const char *end = p;
			// The value ends at a comma or a slash, and blanks before that are trimmed.
			while (*end && *end != ',' && *end != '/')
				end++;
			while (end > p && isBlank(end[-1]))
				end--;
			*start = p;
			*len = (int)(end - p);
			return 1;
		}
		// Skips a component that is not the CN. Commas inside quotes do not end it: in O="A, B"
		// the first comma is part of the value.
		int quoted = 0;
		while (*p && (quoted || *p != ',')) {
			if (*p == '"')
				quoted = !quoted;
			p++;
		}
		if (*p == ',')
			p++;
	}
	return 0;
}

// Whole-name match: a common name that only begins with the name is not it.
static int commonNameMatches(const char *subject, const char *name)
{
	const char *cn;
	int len;
	if (!findCommonName(subject, &cn, &len))
		return 0;
	// The store search matches substrings, so looking for web also finds web1. The lengths, 3 and
	// 4, rule that out. Comparing lengths first also keeps the loop below within name.
	if ((size_t)len != strlen(name))
		return 0;
	for (int i = 0; i < len; i++)
		if (lowerAscii(cn[i]) != lowerAscii(name[i]))
			return 0;
	return 1;
}

static void checkExpiry(PCCERT_CONTEXT context)
{
	// Runs when a certificate is loaded and again at each session start, so a process that runs
	// for long still notices. It only warns: an expired certificate is not refused here.
	uint32_t notAfter = timeGetSecondsSince2000FromFileTime(&context->pCertInfo->NotAfter);
	uint32_t now = timeServerSecondsSince2000();
	// Tested first because the unsigned subtraction below would wrap for a date in the past.
	if (notAfter <= now) {
		// The exchange returns 0 to one caller only, so threads that arrive together raise a
		// single alert.
		if (InterlockedExchange(&sExpiredWarned, 1) == 0)
			AssertOrAlert("TLS_CERTIFICATE_EXPIRED", __FILE__, __LINE__, "The TLS certificate has expired.");
	} else if (notAfter - now < 3888000u) {
		// The limit of 3888000 seconds is 45 days. The division rounds down: 907200 seconds left,
		// ten and a half days, is reported as 10.
		if (InterlockedExchange(&sExpireSoonWarned, 1) == 0)
			ErrorOrAlert("TLS_CERTIFICATE_EXPIRE_SOON", __FILE__, __LINE__,
				"The TLS certificate will expire in %d days.", (int)((notAfter - now) / 86400));
	}
}

static void printCertificate(PCCERT_CONTEXT context, const char *subject, int level)
{
	char *line = NULL;
	estrConcatf(&line, "Loaded certificate: ");
	estrConcatf(&line, "Version = \"%lu\"", (unsigned long)context->pCertInfo->dwVersion);
	estrConcatf(&line, ", Subject = \"%s\"", subject);
	if (level >= 2) {
		// The bytes are printed in stored order, which for this blob is least significant first.
		estrConcatf(&line, ", Serial = \"");
		const CRYPT_INTEGER_BLOB *serial = &context->pCertInfo->SerialNumber;
		for (DWORD i = 0; i < serial->cbData; i++)
			estrConcatf(&line, "%02x", serial->pbData[i]);
		estrConcatf(&line, "\"");
	}
	printf_timed("%s\n", line);
	estrDestroy(&line);
}

// Finds the first certificate in the "MY" store whose common name equals name, ignoring ASCII
// case. Returns null, with the reason reported, when there is none. The caller owns the result and
// releases it with tlsFreeCertificate after the last session on it is destroyed.
TlsCertificate *tlsLoadCertificate(const char *name)
{
	PERFINFO_AUTO_START_FUNC();
	if (!name) {
		devassertmsg(name, "pCommonName");
		PERFINFO_AUTO_STOP();
		return NULL;
	}
	HCERTSTORE store = CertOpenSystemStoreA(0, "MY");
	if (!store) {
		ErrorfWithWinError(1, __FILE__, __LINE__, GetLastError(), "CertOpenSystemStore()");
		PERFINFO_AUTO_STOP();
		return NULL;
	}
	PCCERT_CONTEXT hit = NULL;
	char *subject = NULL;
	DWORD searchError = 0;
	for (;;) {
		// Passing the previous hit continues the search behind it and also frees it. That is why
		// the loop may simply continue after a rejected certificate.
		hit = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
			name, hit);
		if (!hit) {
			// Taken at once, before other calls can overwrite it. It later tells an ordinary end
			// of the search from a real failure.
			searchError = GetLastError();
			break;
		}
		if (!hit->pCertInfo)
			continue;
		DWORD cap = 256;
		DWORD got = 0;
		// A result that fills the buffer may be cut off, so the size doubles, 256 to 512 and so
		// on, until the text is shorter than the buffer. Zero means failure and stops the loop.
		for (;;) {
			estrSetSize(&subject, cap);
			got = CertNameToStrA(X509_ASN_ENCODING, &hit->pCertInfo->Subject, CERT_X500_NAME_STR, subject, cap);
			if (got < cap || !got)
				break;
			cap *= 2;
		}
		if (!got) {
			ErrorfWithWinError(1, __FILE__, __LINE__, GetLastError(), "CertFindCertificateInStore()");
			continue;
		}
		// The returned length counts the terminator, which is not part of the string's size.
		estrSetSize(&subject, got - 1);
		if (commonNameMatches(subject, name))
			break;
	}
	// Closing with flags 0 leaves the found context valid, since it holds its own reference to the
	// store.
	CertCloseStore(store, 0);
	if (!hit) {
		if (searchError != (DWORD)CRYPT_E_NOT_FOUND)
			ErrorfWithWinError(1, __FILE__, __LINE__, searchError, "CertFindCertificateInStore()");
		else
			Errorf(1, __FILE__, __LINE__, "Certificate \"%s\" not found", name);
		estrDestroy(&subject);
		PERFINFO_AUTO_STOP();
		return NULL;
	}
	int level = tlsDebugLevel();
	if (level >= 1)
		printCertificate(hit, subject, level);
	estrDestroy(&subject);
	TlsCertificate *certificate = (TlsCertificate *)hkCalloc(1, sizeof(TlsCertificate));
	certificate->pInternal = (TlsCertificateInternal *)hkCalloc(1, sizeof(TlsCertificateInternal));
	// The certificate takes over the context from the search, and tlsFreeCertificate releases it.
	certificate->pInternal->pContext = hit;
	checkExpiry(hit);
	PERFINFO_AUTO_STOP();
	return certificate;
}

void tlsFreeCertificate(TlsCertificate *certificate)
{
	if (!certificate)
		return;
	PERFINFO_AUTO_START_FUNC();
	TlsCertificateInternal *in = certificate->pInternal;
	// Sessions still use the context and credentials, so nothing is freed and the certificate
	// stays usable. The caller has to call again once the sessions are gone.
	if (in && in->references) {
		Errorf(1, __FILE__, __LINE__, "This certificate still has %I64u references", in->references);
		PERFINFO_AUTO_STOP();
		return;
	}
	if (in && in->pContext && !CertFreeCertificateContext(in->pContext))
		ErrorfWithWinError(1, __FILE__, __LINE__, GetLastError(), "CertFreeCertificateContext()");
	hkFree(in);
	hkFree(certificate);
	PERFINFO_AUTO_STOP();
}

uint64_t tlsCertificateGetReferences(const TlsCertificate *certificate)
{
	return certificate && certificate->pInternal ? certificate->pInternal->references : 0;
}

// ---- Sessions ----------------------------------------------------------------------

uint32_t tlsSessionGetFlags(const TlsSession *session)
{
	return session && session->pInternal ? session->pInternal->uFlags : 0;
}

// Used by the entry points that must not run from inside a callback. tlsSessionSendPlaintext
// counts iInUse itself because it allows one nested call.
static void enterSession(TlsSessionInternal *s)
{
	assertmsg(s->iInUse == 0, "Attempted to re-enter TLS code");
	s->iInUse = 1;
}

static void leaveSession(TlsSessionInternal *s)
{
	assertmsg(s->iInUse == 1, "Attempted to leave TLS code without having entered");
	s->iInUse = 0;
}

// Marks the session ended and deletes its context, but leaves the callback for later: the code
// above on the stack still uses the session, and the ended callback may destroy it. Must run once
// per session, so callers check Ended first.
static void endSession(TlsSessionInternal *s)
{
	devassert(!(s->uFlags & TlsSessionFlag_Ended));
	if (tlsDebugLevel() >= 1)
		printf_timed("Session complete\n");
	s->uFlags |= TlsSessionFlag_Ended;
	if (s->uFlags & (TlsSessionFlag_ContextValid | TlsSessionFlag_Renegotiate)) {
		SECURITY_STATUS status = sSspi->DeleteSecurityContext(&s->context);
		devassertmsgf(status == SEC_E_OK, "DeleteSecurityContext(): %d", (int)status);
	}
	s->uFlags &= ~TlsSessionFlag_ContextValid;
	// Clears the handle so that the deleted context cannot be used again.
	memset(&s->context, 0, sizeof(s->context));
	s->bEndedNotify = 1;
}

// Ends the session with the Failed flag set, which tells an error from an ordinary close. Calling
// it on an ended session only adds the flag.
static void failSession(TlsSessionInternal *s)
{
	if (tlsDebugLevel() >= 1)
		printf_timed("Session failed\n");
	s->uFlags |= TlsSessionFlag_Failed;
	if (!(s->uFlags & TlsSessionFlag_Ended))
		endSession(s);
}

TlsSession *tlsSessionStartServer(void *user, TlsCertificate *certificate, TlsSessionDataCallback receivedPlaintext,
	TlsSessionDataCallback sendCiphertext, TlsSessionEventCallback started, TlsSessionEventCallback ended)
{
	// Checks its arguments, loads the security interface if needed and creates an idle session.
	// Nothing is sent: the handshake starts with the client's first bytes in
	// tlsSessionReceivedCiphertext. Returns null on failure, with no callback made.
	PERFINFO_AUTO_START_FUNC();
	TlsSession *session = NULL;
	if (!certificate) {
		Errorf(1, __FILE__, __LINE__, "Server-side TLS requires a certificate.");
	} else if (!certificate->pInternal || !certificate->pInternal->pContext) {
		devassertmsg(0, "Certificate internal data missing");
		Errorf(1, __FILE__, __LINE__, "Certificate internal data missing");
	} else if (!receivedPlaintext || !sendCiphertext || !started || !ended) {
		Errorf(1, __FILE__, __LINE__, "All callbacks must be specified.");
	} else if (loadSecurityInterface()) {
		TlsCertificateInternal *cert = certificate->pInternal;
		checkExpiry(cert->pContext);
		TlsSessionInternal *s = (TlsSessionInternal *)hkCalloc(1, sizeof(TlsSessionInternal));
		s->pCertificate = certificate;
		s->uBufferLimit = TLS_SESSION_DEFAULT_BUFFER_LIMIT;
		s->pUser = user;
		s->receivedPlaintext = receivedPlaintext;
		s->sendCiphertext = sendCiphertext;
		s->started = started;
		s->ended = ended;
		int ok = 1;
		// Acquired once per certificate. A failure leaves the flag clear, so the next session
		// start tries again.
		if (!cert->bCredentialsAcquired) {
			SCHANNEL_CRED cred = {};
			cred.dwVersion = SCHANNEL_CRED_VERSION;
			cred.cCreds = 1;
			cred.paCred = &cert->pContext;
			cred.grbitEnabledProtocols = TLS_ENABLED_PROTOCOLS;
			// Ciphers weaker than 128 bits are not offered.
			cred.dwMinimumCipherStrength = 128;
			// Keeps Schannel from mapping client certificates to Windows accounts.
			cred.dwFlags = SCH_CRED_NO_SYSTEM_MAPPER;
			// A local array, because the function takes a pointer to non-const characters.
			WCHAR package[] = L"" TLS_PACKAGE_NAME;
			TimeStamp expiry;
			SECURITY_STATUS status = sSspi->AcquireCredentialsHandleW(NULL, package, SECPKG_CRED_INBOUND, NULL,
				&cred, NULL, NULL, &cert->credentials, &expiry);
			if (status != SEC_E_OK) {
				ErrorfWithWinError(1, __FILE__, __LINE__, (uint32_t)status, "AcquireCredentialsHandle()");
				hkFree(s);
				ok = 0;
			} else {
				cert->bCredentialsAcquired = 1;
			}
		}
		if (ok) {
			// Counted only when the session really exists, so a failed start does not block
			// tlsFreeCertificate. tlsSessionDestroy takes it back.
			cert->references++;
			session = (TlsSession *)hkCalloc(1, sizeof(TlsSession));
			session->pInternal = s;
			s->pSelf = session;
		}
	}
	PERFINFO_AUTO_STOP();
	return session;
}

// ---- Sending -------------------------------------------------------------------------

static int querySizes(TlsSessionInternal *s)
{
	// The sizes are available only once a handshake has completed. They are asked for once and
	// then kept.
	if (s->uMaximumMessageLength)
		return 1;
	SecPkgContext_StreamSizes sizes = {};
	SECURITY_STATUS status = sSspi->QueryContextAttributesW(&s->context, SECPKG_ATTR_STREAM_SIZES, &sizes);
	if (status != SEC_E_OK) {
		ErrorfWithWinError(1, __FILE__, __LINE__, (uint32_t)status, "Unable to get SSPI context stream sizes");
		// Without the sizes no record can be built, so the session ends here and callers just
		// return on 0.
		failSession(s);
		return 0;
	}
	devassert(sizes.cbHeader);
	devassert(sizes.cbTrailer);
	devassert(sizes.cbMaximumMessage);
	s->uHeaderLength = sizes.cbHeader;
	s->uTrailerLength = sizes.cbTrailer;
	s->uMaximumMessageLength = sizes.cbMaximumMessage;
	return 1;
}

// Encrypts what waits in estrCipherBuffer record by record where it lies and
// hands each record on; the buffer is empty afterwards.
static void encryptQueued(TlsSessionInternal *s)
{
	uint32_t h = s->uHeaderLength, t = s->uTrailerLength, m = s->uMaximumMessageLength;
	uint32_t end = estrLength(&s->estrCipherBuffer);
	// Only the header room is there, or nothing at all, so there is nothing to encrypt.
	if (end <= h) {
		estrClear(&s->estrCipherBuffer);
		return;
	}
	// Room for the last record's trailer behind the data.
	estrSetSize(&s->estrCipherBuffer, end + t);
	// Holds the plaintext that a record's trailer overwrites, so the trailer must not be longer
	// than this.
	uint8_t saved[64];
	devassert(t <= sizeof(saved));
	// With a header of 5, a maximum of 100 and 250 bytes queued, end is 255 and the pieces start
	// at 5, 105 and 205. The second header is written at 100 to 104, over bytes already handed on,
	// so sendCiphertext must be done with its data when it returns.
	for (uint32_t pos = h; pos < end;) {
		uint8_t *base = (uint8_t *)s->estrCipherBuffer;
		uint32_t piece = end - pos < m ? end - pos : m;
		int last = pos + piece == end;
		// The trailer of any record but the last lands on the start of the next piece, which is
		// saved here and put back after the send.
		if (!last)
			memcpy(saved, base + pos + piece, t);
		SecBuffer buffers[4] = {
			{h, SECBUFFER_STREAM_HEADER, base + pos - h},
			{piece, SECBUFFER_DATA, base + pos},
			{t, SECBUFFER_STREAM_TRAILER, base + pos + piece},
			{0, SECBUFFER_EMPTY, NULL},
		};
		SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
		SECURITY_STATUS status = sSspi->EncryptMessage(&s->context, 0, &desc, 0);
		if (status == SEC_E_OK) {
			devassert(buffers[3].BufferType == SECBUFFER_EMPTY && !buffers[3].cbBuffer);
			uint8_t *hp = (uint8_t *)buffers[0].pvBuffer, *dp = (uint8_t *)buffers[1].pvBuffer;
			uint8_t *tp = (uint8_t *)buffers[2].pvBuffer;
			// EncryptMessage may shorten a part. While the three parts still touch they go out in
			// one call, otherwise one after the other, so that no gap is sent.
			if (hp + buffers[0].cbBuffer == dp && dp + buffers[1].cbBuffer == tp) {
				s->sendCiphertext(s->pSelf, s->pUser, hp, buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
			} else {
				for (int i = 0; i < 3; i++)
					s->sendCiphertext(s->pSelf, s->pUser, buffers[i].pvBuffer, buffers[i].cbBuffer);
			}
			if (!last)
				memcpy(base + pos + piece, saved, t);
			pos += piece;
			continue;
		}
		switch (status) {
		case SEC_E_INSUFFICIENT_MEMORY:
			Errorf(1, __FILE__, __LINE__, "Out of memory while encrypting TLS data");
			break;
		case SEC_E_INTERNAL_ERROR:
			Errorf(1, __FILE__, __LINE__, "Internal error while encrypting TLS data");
			break;
		case SEC_E_INVALID_HANDLE:
		case SEC_E_INVALID_TOKEN:
		case SEC_E_QOP_NOT_SUPPORTED:
		case SEC_E_CONTEXT_EXPIRED:
		case SEC_E_CRYPTO_SYSTEM_INVALID:
			devassertmsgf(0, "EncryptMessage(): %lx", (unsigned long)status);
			break;
		default:
			ErrorfWithWinError(1, __FILE__, __LINE__, (uint32_t)status, "Unknown SSPI error while encrypting data");
			break;
		}
		// The rest of the queue is dropped. Skipping a record would leave a hole in the stream.
		failSession(s);
		break;
	}
	estrClear(&s->estrCipherBuffer);
}

// Queues plaintext; once negotiated, encrypts and hands on everything queued.
static void queuePlaintext(TlsSessionInternal *s, const void *data, uint32_t length)
{
	// Once the handshake is complete the buffer limit no longer applies, since the data is
	// encrypted and handed on within this call.
	if (s->uFlags & TlsSessionFlag_NegotiationComplete) {
		if (!querySizes(s))
			return;
		// An empty buffer first gets room for the header that EncryptMessage writes in front of
		// the data.
		if (!estrLength(&s->estrCipherBuffer))
			estrSetSize(&s->estrCipherBuffer, s->uHeaderLength);
		estrConcat(&s->estrCipherBuffer, data, length);
		encryptQueued(s);
		return;
	}
	// Before negotiation the header size is not known yet: the room is put
	// in front when the handshake completes.
	uint64_t waiting = (uint64_t)estrLength(&s->estrCipherBuffer) + length;
	// The sum is 64-bit so it cannot wrap. With a limit of 100 and 90 bytes waiting, 10 more are
	// accepted and 11 fail the session.
	if (waiting > s->uBufferLimit) {
		failSession(s);
		return;
	}
	estrConcat(&s->estrCipherBuffer, data, length);
}

static void callEndedIfDue(TlsSessionInternal *s)
{
	// Skipped while an outer call is still inside the session; that call checks again when it
	// leaves. The callback may destroy the session, so callers must not touch it afterwards.
	if (s->bEndedNotify && !s->iInUse)
		s->ended(s->pSelf, s->pUser);
}

void tlsSessionSendPlaintext(TlsSession *session, const void *data, uint32_t length)
{
	if (!data || !length)
		return;
	PERFINFO_AUTO_START("tlsSessionSendPlaintext_Internal");
	if (!session || !session->pInternal) {
		Errorf(1, __FILE__, __LINE__, "No TLS session passed to tlsSessionSendPlaintext_Internal");
		PERFINFO_AUTO_STOP();
		return;
	}
	TlsSessionInternal *s = session->pInternal;
	// Data for an ended session is dropped without an error, as the sender may not have heard of
	// the end yet.
	if (s->uFlags & TlsSessionFlag_Ended) {
		PERFINFO_AUTO_STOP();
		return;
	}
	// Allows a reply from inside a callback. When the echo server answers from its plaintext
	// callback, iInUse goes from 1 to 2 and back. A further send from within that one asserts.
	assertmsgf(s->iInUse < 2, "Only one level of reentrancy is allowed when encrypting (%d)", (int)s->iInUse);
	s->iInUse++;
	queuePlaintext(s, data, length);
	s->iInUse--;
	PERFINFO_AUTO_STOP();
	callEndedIfDue(s);
}

// ---- Negotiation and decryption ---------------------------------------------------

static void decryptStep(TlsSessionInternal *s, const void *data, uint32_t length);

// Runs right after a completed handshake: first decrypts what arrived behind its last message,
// then sends the plaintext that waited.
static void afterNegotiation(TlsSessionInternal *s)
{
	devassert((s->uFlags & TlsSessionFlag_NegotiationComplete) && (s->uFlags & TlsSessionFlag_SessionStarted));
	if (estrLength(&s->estrInBuffer))
		decryptStep(s, NULL, 0);
	// The decryption may have ended the session or begun a renegotiation. In the second case the
	// plaintext stays queued until that handshake completes.
	if (!(s->uFlags & TlsSessionFlag_NegotiationComplete) || (s->uFlags & TlsSessionFlag_Ended))
		return;
	// Plaintext that waited for the handshake (queued without header room,
	// whose size was not known then): the room goes in front.
	uint32_t queued = estrLength(&s->estrCipherBuffer);
	if (!queued || !querySizes(s))
		return;
	if (s->uHeaderLength) {
		// Growing the string may move it, so the pointer is read again for the move. Source and
		// target overlap, hence memmove.
		estrSetSize(&s->estrCipherBuffer, queued + s->uHeaderLength);
		memmove(s->estrCipherBuffer + s->uHeaderLength, s->estrCipherBuffer, queued);
	}
	encryptQueued(s);
}

// Feeds buffered input to AcceptSecurityContext until the handshake completes, fails or needs more
// bytes. State is kept in the session, so the client's messages may arrive split at any point.
static void negotiateStep(TlsSessionInternal *s, const void *data, uint32_t length)
{
	if (data && length)
		estrConcat(&s->estrInBuffer, data, length);
	// A renegotiation needs one pass even with no input, which the loop condition would otherwise
	// skip.
	int renegotiationPass = (s->uFlags & TlsSessionFlag_Renegotiate) != 0;
	while (estrLength(&s->estrInBuffer) || renegotiationPass) {
		renegotiationPass = 0;
		int first = !(s->uFlags & TlsSessionFlag_ContextValid);
		int renegotiating = (s->uFlags & TlsSessionFlag_Renegotiate) != 0;
		if (renegotiating)
			devassert(s->uFlags & TlsSessionFlag_NegotiationComplete);
		// Completion is withdrawn during the pass, so plaintext sent meanwhile is queued.
		s->uFlags &= ~(TlsSessionFlag_Renegotiate | TlsSessionFlag_NegotiationComplete);
		devassert(!(s->uFlags & (TlsSessionFlag_NegotiationComplete | TlsSessionFlag_Ended)));
		// Set ahead of the call. The paths where a first call makes no context take it back.
		s->uFlags |= TlsSessionFlag_ContextValid;

		// A renegotiation starts with an empty token. Bytes already buffered are kept for the
		// following passes.
		SecBuffer in[2] = {
			{renegotiating ? 0 : estrLength(&s->estrInBuffer), SECBUFFER_TOKEN,
				renegotiating ? NULL : s->estrInBuffer},
			{0, SECBUFFER_EMPTY, NULL},
		};
		SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
		SecBuffer out[1] = {{0, SECBUFFER_TOKEN, NULL}};
		SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
		ULONG attrs = 0;
		TimeStamp expiry;
		// The first call passes no context and receives a new one; later calls continue it.
		SECURITY_STATUS status = sSspi->AcceptSecurityContext(&s->pCertificate->pInternal->credentials,
			first ? NULL : &s->context, &inDesc, TLS_CONTEXT_REQUIREMENTS, SECURITY_NATIVE_DREP, &s->context,
			&outDesc, &attrs, &expiry);

		// An incomplete message is kept whole, and the next chunk is appended to it.
		if (status == SEC_E_INCOMPLETE_MESSAGE) {
			devassert(in[1].BufferType == SECBUFFER_EMPTY || in[1].BufferType == SECBUFFER_MISSING);
		} else if (in[1].BufferType == SECBUFFER_EXTRA && in[1].pvBuffer && in[1].cbBuffer) {
			// The unread tail moves to the front: of 600 bytes with 40 extra, the last 40 remain
			// and are fed to the next pass or decrypted.
			uint32_t extra = in[1].cbBuffer;
			memmove(s->estrInBuffer, in[1].pvBuffer, extra);
			estrSetSize(&s->estrInBuffer, extra);
		} else if (!renegotiating) {
			estrDestroy(&s->estrInBuffer);
		}
		// Sent before the status is examined, so a token that comes with a failure, such as an
		// alert, still reaches the client. The interface allocated the memory and must free it.
		if (out[0].pvBuffer && out[0].cbBuffer) {
			s->sendCiphertext(s->pSelf, s->pUser, out[0].pvBuffer, out[0].cbBuffer);
			SECURITY_STATUS freed = sSspi->FreeContextBuffer(out[0].pvBuffer);
			devassert(freed == SEC_E_OK);
		}

		switch (status) {
		case SEC_E_OK:
			// A renegotiation that completed at once with nothing left to read
			// is complete like a first negotiation.
			if (renegotiating && estrLength(&s->estrInBuffer))
				continue;
			{
				// The started callback is made once per session, not after a renegotiation. The
				// flags are set before it so that plaintext sent from the callback is encrypted at
				// once.
				int hadStarted = (s->uFlags & TlsSessionFlag_SessionStarted) != 0;
				s->uFlags |= TlsSessionFlag_SessionStarted | TlsSessionFlag_NegotiationComplete;
				if (!hadStarted)
					s->started(s->pSelf, s->pUser);
				afterNegotiation(s);
			}
			return;
		case SEC_I_CONTINUE_NEEDED:
			// Continues the while loop, which ends when no input is left. The next received chunk
			// resumes the handshake.
			continue;
		case SEC_E_INCOMPLETE_MESSAGE:
			// No context exists yet, so the next attempt must pass null again.
			if (first)
				s->uFlags &= ~TlsSessionFlag_ContextValid;
			// Restored so that the next chunk starts the renegotiation pass again.
			if (renegotiating)
				s->uFlags |= TlsSessionFlag_Renegotiate;
			// More bytes than the largest token without a whole message will not become a valid
			// one. The check also bounds what a client can make the session buffer.
			if (estrLength(&s->estrInBuffer) > sMaxToken)
				failSession(s);
			return;
		// These statuses fail the session without an error report; the only trace is the debug
		// line in failSession.
		case SEC_I_CONTEXT_EXPIRED:
		case SEC_E_UNSUPPORTED_FUNCTION:
		case SEC_E_INVALID_TOKEN:
		case SEC_E_LOGON_DENIED:
		case SEC_E_MESSAGE_ALTERED:
		case SEC_E_UNTRUSTED_ROOT:
		case SEC_E_ILLEGAL_MESSAGE:
		case SEC_E_CERT_UNKNOWN:
		case SEC_E_CERT_EXPIRED:
		case SEC_E_DECRYPT_FAILURE:
		case SEC_E_ALGORITHM_MISMATCH:
			break;
		case SEC_E_INSUFFICIENT_MEMORY:
			Errorf(1, __FILE__, __LINE__, "Out of memory while negotiating TLS");
			break;
		case SEC_E_INTERNAL_ERROR:
			Errorf(1, __FILE__, __LINE__, "Internal error while negotiating TLS");
			break;
		case SEC_I_COMPLETE_NEEDED:
		case SEC_I_COMPLETE_AND_CONTINUE:
		case SEC_E_INVALID_HANDLE:
		case SEC_E_NO_CREDENTIALS:
		case SEC_E_NO_AUTHENTICATING_AUTHORITY:
			devassertmsgf(0, "AcceptSecurityContext(): %lx", (unsigned long)status);
			break;
		default:
			ErrorfWithWinError(1, __FILE__, __LINE__, (uint32_t)status,
				"Unknown SSPI error while negotiating TLS session");
			break;
		}
		// Has to come before failSession, which would otherwise delete a context that does not
		// exist.
		if (first && status != SEC_E_OK)
			s->uFlags &= ~TlsSessionFlag_ContextValid; // no context was made
		failSession(s);
		return;
	}
}

// Decrypts the buffered records one by one and passes each plaintext on. An incomplete record
// stays buffered until more arrives.
static void decryptStep(TlsSessionInternal *s, const void *data, uint32_t length)
{
	devassert((s->uFlags & TlsSessionFlag_NegotiationComplete) && !(s->uFlags & TlsSessionFlag_Ended));
	if ((!data || !length) && !estrLength(&s->estrInBuffer))
		return;
	if (data && length)
		estrConcat(&s->estrInBuffer, data, length);
	while (estrLength(&s->estrInBuffer)) {
		uint32_t have = estrLength(&s->estrInBuffer);
		// DecryptMessage works in place and needs four buffers: the input, and three empty ones in
		// which it reports the parts it found.
		SecBuffer buffers[4] = {
			{have, SECBUFFER_DATA, s->estrInBuffer},
			{0, SECBUFFER_EMPTY, NULL},
			{0, SECBUFFER_EMPTY, NULL},
			{0, SECBUFFER_EMPTY, NULL},
		};
		SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
		ULONG qop = 0;
		SECURITY_STATUS status = sSspi->DecryptMessage(&s->context, &desc, 0, &qop);
		switch (status) {
		case SEC_E_INCOMPLETE_MESSAGE:
			return;
		case SEC_E_OK:
			break;
		case SEC_I_RENEGOTIATE:
			// The renegotiation waits until this record's plaintext and leftover bytes have been
			// dealt with below.
			s->uFlags |= TlsSessionFlag_Renegotiate;
			break;
		case SEC_I_CONTEXT_EXPIRED:
			// The client closed the TLS stream. This is an ordinary end, so Failed is not set.
			endSession(s);
			return;
		case SEC_E_UNSUPPORTED_FUNCTION:
		case SEC_E_MESSAGE_ALTERED:
		case SEC_E_ILLEGAL_MESSAGE:
		case SEC_E_DECRYPT_FAILURE:
		case SEC_E_ALGORITHM_MISMATCH:
			failSession(s);
			return;
		case SEC_E_INTERNAL_ERROR:
			Errorf(1, __FILE__, __LINE__, "Internal error while decrypting TLS");
			failSession(s);
			return;
		case SEC_E_INVALID_TOKEN: {
			char encoded[1024];
			// Logs at most the first 256 bytes, which become 344 base64 characters and fit the
			// array.
			int take = have < 256 ? (int)have : 256;
			int n = cryptBase64Encode(0, s->estrInBuffer, take, encoded, sizeof(encoded));
			encoded[n >= 0 && n < (int)sizeof(encoded) ? n : 0] = 0;
			log_printf(LOG_BUG, "TlsDebugInvalidToken(databuffersize %lu database64 \"%s\" flags %lu)",
				(unsigned long)have, encoded, (unsigned long)s->uFlags);
			failSession(s);
			return;
		}
		case SEC_E_INVALID_HANDLE:
		case SEC_E_OUT_OF_SEQUENCE:
			devassertmsgf(0, "DecryptMessage(): %lx", (unsigned long)status);
			failSession(s);
			return;
		default:
			ErrorfWithWinError(1, __FILE__, __LINE__, (uint32_t)status, "Unknown SSPI error while decrypting TLS data");
			failSession(s);
			return;
		}
		SecBuffer *plaintext = NULL, *extra = NULL;
		for (int i = 0; i < 4; i++) {
			// The high bits of the type carry attributes and must not affect the comparison.
			ULONG type = buffers[i].BufferType & ~SECBUFFER_ATTRMASK;
			if (type == SECBUFFER_DATA && buffers[i].pvBuffer && buffers[i].cbBuffer) {
				devassertmsg(!plaintext, "!plaintext");
				plaintext = &buffers[i];
			} else if (type == SECBUFFER_EXTRA && buffers[i].pvBuffer && buffers[i].cbBuffer) {
				devassertmsg(!extra, "!extra");
				extra = &buffers[i];
			}
		}
		if (plaintext)
			s->receivedPlaintext(s->pSelf, s->pUser, plaintext->pvBuffer, plaintext->cbBuffer);
		if (s->uFlags & TlsSessionFlag_Ended)
			return; // a reply from inside the callback failed the session
		// The bytes behind this record move to the front for the next round: 300 bytes holding one
		// record of 200 leave 100. This has to follow the callback, since it overwrites the
		// plaintext.
		if (extra) {
			TlsSessionInternal *pSession = s;
			// clang-format off
			devassert(extra->cbBuffer <= estrLength(&pSession->estrInBuffer));
			// clang-format on
			memmove(s->estrInBuffer, extra->pvBuffer, extra->cbBuffer);
			estrSetSize(&s->estrInBuffer, extra->cbBuffer);
		} else {
			estrClear(&s->estrInBuffer);
		}
		if (s->uFlags & TlsSessionFlag_Renegotiate) {
			// Returns afterwards because afterNegotiation decrypts whatever is left once the new
			// handshake completes.
			negotiateStep(s, NULL, 0);
			return;
		}
	}
}

void tlsSessionReceivedCiphertext(TlsSession *session, const void *data, uint32_t length)
{
	if (!data || !length)
		return;
	PERFINFO_AUTO_START("tlsSessionReceivedCiphertext_Internal");
	if (!session || !session->pInternal) {
		Errorf(1, __FILE__, __LINE__, "No TLS session passed to tlsSessionReceivedCiphertext");
		PERFINFO_AUTO_STOP();
		return;
	}
	TlsSessionInternal *s = session->pInternal;
	if (s->uFlags & TlsSessionFlag_Ended) {
		PERFINFO_AUTO_STOP();
		return;
	}
	// Held across all callbacks made below, so receiving, shutting down or destroying from inside
	// them asserts.
	enterSession(s);
	if (s->uFlags & TlsSessionFlag_NegotiationComplete)
		decryptStep(s, data, length);
	else
		negotiateStep(s, data, length);
	leaveSession(s);
	PERFINFO_AUTO_STOP();
	// Comes last, since the ended callback may free the session.
	callEndedIfDue(s);
}

// ---- Shutdown, destruction, limits ---------------------------------------------------

void tlsSessionShutdown(TlsSession *session)
{
	PERFINFO_AUTO_START_FUNC();
	TlsSessionInternal *s = session ? session->pInternal : NULL;
	if (!s) {
		Errorf(1, __FILE__, __LINE__, "No session");
	} else if (s->uFlags & TlsSessionFlag_Ended) {
		Errorf(1, __FILE__, __LINE__, "Session already closed");
	} else {
		// Schannel closes in two steps: the control token marks the context for shutdown, then a
		// handshake call without input produces the close message for the client. On success the
		// session is not marked ended, and it still has to be destroyed.
		enterSession(s);
		DWORD code = SCHANNEL_SHUTDOWN;
		SecBuffer token = {sizeof(code), SECBUFFER_TOKEN, &code};
		SecBufferDesc tokenDesc = {SECBUFFER_VERSION, 1, &token};
		SECURITY_STATUS status = sSspi->ApplyControlToken(&s->context, &tokenDesc);
		if (status != SEC_E_OK) {
			devassertmsgf(status != SEC_E_UNSUPPORTED_FUNCTION, "ApplyControlToken(): %lx", (unsigned long)status);
			ErrorfWithWinError(1, __FILE__, __LINE__, (uint32_t)status, "Unable to shut down stream");
			failSession(s);
		} else {
			SecBuffer in[2] = {{0, SECBUFFER_TOKEN, NULL}, {0, SECBUFFER_EMPTY, NULL}};
			SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
			SecBuffer out[1] = {{0, SECBUFFER_TOKEN, NULL}};
			SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
			ULONG attrs = 0;
			TimeStamp expiry;
			status = sSspi->AcceptSecurityContext(&s->pCertificate->pInternal->credentials, &s->context, &inDesc,
				TLS_CONTEXT_REQUIREMENTS, SECURITY_NATIVE_DREP, &s->context, &outDesc, &attrs, &expiry);
			// Success here includes informational statuses, so only real error codes count as
			// failure.
			if (FAILED(status)) {
				ErrorfWithWinError(1, __FILE__, __LINE__, (uint32_t)status, "Unable to send close notification");
				failSession(s);
			} else {
				devassert(out[0].pvBuffer && out[0].cbBuffer);
				if (out[0].pvBuffer && out[0].cbBuffer) {
					s->sendCiphertext(s->pSelf, s->pUser, out[0].pvBuffer, out[0].cbBuffer);
					sSspi->FreeContextBuffer(out[0].pvBuffer);
				}
			}
		}
		leaveSession(s);
	}
	PERFINFO_AUTO_STOP();
}

// Frees the session without sending a close message or calling ended. It may be called from the
// ended callback, as the echo server does, but from no other callback.
void tlsSessionDestroy(TlsSession *session)
{
	if (!session)
		return;
	PERFINFO_AUTO_START_FUNC();
	TlsSessionInternal *s = session->pInternal;
	if (s) {
		// Has no matching leaveSession, because the record is freed below.
		enterSession(s);
		// An ended session has already deleted its context in endSession.
		if ((s->uFlags & TlsSessionFlag_ContextValid) && !(s->uFlags & TlsSessionFlag_Ended)) {
			SECURITY_STATUS status = sSspi->DeleteSecurityContext(&s->context);
			devassertmsgf(status == SEC_E_OK, "DeleteSecurityContext() %lx", (unsigned long)status);
		}
		if (s->pCertificate && s->pCertificate->pInternal)
			s->pCertificate->pInternal->references--;
		estrDestroy(&s->estrInBuffer);
		estrDestroy(&s->estrCipherBuffer);
		hkFree(s);
	}
	hkFree(session);
	PERFINFO_AUTO_STOP();
}

void tlsSessionSetBufferLimit(TlsSession *session, uint32_t limit)
{
	PERFINFO_AUTO_START_FUNC();
	TlsSessionInternal *s = session ? session->pInternal : NULL;
	if (!s) {
		Errorf(1, __FILE__, __LINE__, "No session");
	} else {
		enterSession(s);
		// Capped at the largest signed 32-bit value. Plaintext already waiting is not checked
		// again: a lower limit shows at the next queued send.
		s->uBufferLimit = limit > 0x7FFFFFFFu ? 0x7FFFFFFFu : limit;
		leaveSession(s);
	}
	PERFINFO_AUTO_STOP();
}
