// The sockets layer (see sock.h).
#include "sock.h"
#include "autorun.h"

// Wraps Winsock for the rest of the program: starting it up, making and closing sockets, turning
// IPv4 addresses into text and back, and finding the addresses of other hosts and of this one.
// Addresses travel as uint32_t in network byte order, and 0 doubles as "no address". A name passes
// through cheap text checks first and reaches the blocking resolver only if it could be a host
// name, with recent failures remembered under a lock. This host's own list is cached for about a
// second under a second lock. Where several addresses compete, one comparison of private, public
// and affinity picks the winner.
AUTO_MEMBUDGET("Networking");

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"

int gDelayBeforeRetryingFailedIPLookup = -1;
AUTO_CMD_INT(gDelayBeforeRetryingFailedIPLookup, DelayBeforeRetryingFailedIPLookup) ACMD_FLAGS(0x2);
int gEnableMultiIp;
AUTO_CMD_INT(gEnableMultiIp, EnableMultiIp) ACMD_FLAGS(0x3);

// ---- Start-up and sockets -------------------------------------------------------

static volatile LONG sWinsockUp;

void sockStart(void)
{
	// A quick exit without a lock; two threads can both get past it, which the exchange below
	// settles.
	if (sWinsockUp)
		return;
	WSADATA wsa;
	if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
		static const char text[] = "Winsock error..";
		DWORD written;
		// Written straight to the handle, with the length less one so that the terminator is not
		// printed.
		WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof(text) - 1, &written, NULL);
		return;
	}
	// Winsock counts start-ups, so the loser of a race must give its own back; otherwise the
	// single WSACleanup in sockStop would not bring the count to zero.
	if (InterlockedExchange(&sWinsockUp, 1))
		WSACleanup(); // another thread won the race: keep one start-up
}

void sockStop(void)
{
	// The exchange lets just one caller see the 1, so repeated stops do not clean up more often
	// than sockStart started.
	if (InterlockedExchange(&sWinsockUp, 0))
		WSACleanup();
}

uintptr_t socketCreate(int family, int type, int protocol)
{
	// Made without inheritance in the one call where the system can (a
	// socket as socket() makes it, overlapped); else its flags are cleared.
	SOCKET s = WSASocketW(family, type, protocol, NULL, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
	if (s != INVALID_SOCKET)
		return (uintptr_t)s;
	// Any failure of the first call lands here, so a bad family or type is tried twice and the
	// error left behind is that of socket().
	s = socket(family, type, protocol);
	if (s == INVALID_SOCKET)
		return (uintptr_t)-1;
	SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
	return (uintptr_t)s;
}

void safeCloseSocket(uintptr_t *sock)
{
	if (!sock || *sock == (uintptr_t)-1)
		return;
	// With the variable cleared before the close, a second call on it finds -1 and does nothing,
	// instead of closing a handle value the system may have given to another socket.
	uintptr_t old = *sock;
	*sock = (uintptr_t)-1;
	closesocket((SOCKET)old);
}

void sockAddrInit(struct sockaddr_in *addr, uint32_t ip, int port)
{
	memset(addr, 0, sizeof(*addr));
	addr->sin_family = AF_INET;
	addr->sin_addr.s_addr = ip;
	// Only the port is converted, since ip is already in network order.
	addr->sin_port = htons((u_short)port);
}

int sockBind(uintptr_t sock, const struct sockaddr_in *addr)
{
	return bind((SOCKET)sock, (const struct sockaddr *)addr, sizeof(*addr)) == 0;
}

void sockSetBlocking(uintptr_t sock, int on)
{
	// FIONBIO takes nonzero for non-blocking, the reverse of the parameter.
	u_long nonBlocking = on ? 0 : 1;
	ioctlsocket((SOCKET)sock, FIONBIO, &nonBlocking);
}

void sockSetDelay(uintptr_t sock, int on)
{
	BOOL noDelay = on ? FALSE : TRUE;
	setsockopt((SOCKET)sock, IPPROTO_TCP, TCP_NODELAY, (const char *)&noDelay, sizeof(noDelay));
}

int sockGetLastError(void)
{
	// The code is kept per thread and later Winsock calls can replace it, so read it right after
	// the call that failed.
	return WSAGetLastError();
}

const char *sockGetReadableError(int code)
{
	switch (code) {
	case 0: return "No error";
	case 995: return "Overlapped operation canceled";
	case 10004: return "A blocking call was canceled";
	case 10014: return "Bad pointer passed to socket function";
	case 10022: return "Invalid parameter passed to socket function";
	case 10036: return "Blocking socket op outstanding";
	case 10038: return "Invalid socket used";
	case 10040: return "Message too long";
	case 10045: return "Unsupported operation";
	case 10050: return "Serious network failure somewhere, possibly tcp stack";
	case 10052: return "Keep-alive failed";
	case 10053: return "Connection reset locally";
	case 10054: return "Connection reset by remote host";
	case 10057: return "Socket is not connected";
	case 10058: return "Sending after a shutdown";
	case 10060: return "Timeout on connection attempt";
	case 10093: return "WSAStartup not called yet";
	case 10101: return "Socket is shutting down";
	default: return "Unknown socket error";
	}
}

int sockIsDisconnectError(int code)
{
	// WSAEWOULDBLOCK is not in the list, nor are 995, 10004 and 10036, which have texts above but
	// leave the connection standing.
	switch (code) {
	case 10014: case 10022: case 10038: case 10040: case 10045: case 10050: case 10052:
	case 10053: case 10054: case 10057: case 10058: case 10060: case 10093: case 10101:
		return 1;
	default:
		return 0;
	}
}

// ---- Address texts --------------------------------------------------------------

char *ipToStrBuf(uint32_t ip, char *buf, int size)
{
	// In network order the first part is the first byte in memory, so reading bytes gives the
	// right order on any processor.
	const uint8_t *b = (const uint8_t *)&ip;
	quick_sprintf(buf, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
	return buf;
}

const char *makeIpStr(uint32_t ip)
{
	// Sixteen bytes hold the longest text, four parts of three digits with three dots (15
	// characters), and its terminator.
	static char buffers[32][16];
	static volatile LONG next;
	// The atomic step gives simultaneous callers different buffers. The unsigned mask keeps the
	// index within 0 to 31 even after the counter wraps to negative values.
	char *buf = buffers[(uint32_t)InterlockedIncrement(&next) & 31];
	return ipToStrBuf(ip, buf, sizeof(buffers[0]));
}

const char *sockAddrToStr(const struct sockaddr_in *addr)
{
	// A single buffer without a lock: the next call from any thread overwrites the text, so copy
	// it if it has to last.
	static char buf[128];
	const uint8_t *b = (const uint8_t *)&addr->sin_addr.s_addr;
	quick_sprintf(buf, sizeof(buf), "%i.%i.%i.%i:%i", b[0], b[1], b[2], b[3], (int)ntohs(addr->sin_port));
	return buf;
}

// Four decimal parts of 0 to 255 separated by dots, nothing else.
static bool parseDotted(const char *s, uint32_t *ip)
{
	uint8_t octets[4];
	for (int i = 0; i < 4; i++) {
		if (i && *s++ != '.')
			return false;
		int v = 0, n = 0;
		// Up to four digits are read so that a fourth one is counted and then refused below:
		// "0001" gives n = 4 and fails although its value is 1. Leading zeros stay decimal, so
		// "010" is 10.
		for (; *s >= '0' && *s <= '9' && n < 4; s++, n++)
			v = v * 10 + (*s - '0');
		if (!n || n > 3 || v > 255)
			return false;
		octets[i] = (uint8_t)v;
	}
	if (*s)
		return false;
	memcpy(ip, octets, 4); // network order: the first part in the first byte
	return true;
}

uint32_t ipFromDotted(const char *text)
{
	uint32_t ip;
	// The result 0 stands for a malformed text and also for four zero parts; callers cannot tell
	// them apart.
	if (!text || !parseDotted(text, &ip))
		return 0;
	return ip;
}

int isDottedNumeric(const char *text)
{
	if (!text)
		return 0;
	// Checks characters only, so "1.2.3" and an empty text pass; parseDotted judges the form.
	for (; *text; text++)
		if (!((*text >= '0' && *text <= '9') || *text == '.'))
			return 0;
	return 1;
}

// A text that can name a host: letters, digits, '-' and '.', at most 253
// characters, not only digits and dots (those are malformed addresses).
static bool looksLikeHostName(const char *s)
{
	size_t n = 0;
	bool letter = false;
	for (; s[n]; n++) {
		char c = s[n];
		// '-' and '_' also set the flag, so it really means "something other than digits and dots
		// was seen".
		if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')
			letter = true;
		else if (!(c >= '0' && c <= '9') && c != '.')
			return false;
	}
	return letter && n <= 253;
}

// ---- Choosing addresses -----------------------------------------------------------

static volatile uint32_t sIpAffinity;

// An affinity of 0 means none, and ipIsBetter then leaves the earlier address in place.
void sockSetIpAffinity(uint32_t ip)
{
	sIpAffinity = ip;
}

uint32_t sockGetIpAffinity(void)
{
	return sIpAffinity;
}

int isLocalIp(uint32_t ip)
{
	const uint8_t *b = (const uint8_t *)&ip;
	if (b[0] == 10)
		return 1;
	if (b[0] == 172 && b[1] >= 16 && b[1] <= 31)
		return 1;
	if (b[0] == 192 && b[1] == 168)
		return 1;
	return ip == htonl(INADDR_LOOPBACK);
}

int ipMatchingOctets(uint32_t a, uint32_t b)
{
	const uint8_t *x = (const uint8_t *)&a, *y = (const uint8_t *)&b;
	int n = 0;
	while (n < 4 && x[n] == y[n])
		n++;
	return n;
}

int ipIsBetter(uint32_t best, uint32_t candidate, int wantPublic, int wantPrivate)
{
	// The wanted kind is settled before affinity is looked at: a best of the wanted kind is not
	// given up for one of the other kind, and a best of the other kind yields at once. With
	// neither kind wanted all four tests fall through.
	int bestLocal = isLocalIp(best), candLocal = isLocalIp(candidate);
	if (wantPrivate && bestLocal && !candLocal)
		return 0;
	if (wantPublic && !bestLocal && candLocal)
		return 0;
	if (wantPrivate && !bestLocal && candLocal)
		return 1;
	if (wantPublic && bestLocal && !candLocal)
		return 1;
	uint32_t affinity = sIpAffinity;
	if (!affinity)
		return 0;
	// A strict comparison, so ties keep the current best. If best shares 1 leading octet with the
	// affinity and the candidate 3, the candidate wins; at 3 against 3 it does not.
	return ipMatchingOctets(candidate, affinity) > ipMatchingOctets(best, affinity);
}

static uint32_t pickBest(const uint32_t *list, int count, int wantPublic, int wantPrivate)
{
	if (count <= 0)
		return 0;
	// Starting from the first entry makes the order of the list decide between equals.
	uint32_t best = list[0];
	for (int i = 1; i < count; i++)
		if (ipIsBetter(best, list[i], wantPublic, wantPrivate))
			best = list[i];
	return best;
}

uint32_t ipPickBest(const uint32_t *list, int count)
{
	return pickBest(list, count, 0, 0);
}

// ---- Resolution -------------------------------------------------------------------

static CRITICAL_SECTION sFailedIPLookupCS;
// Maps a failed name to the second from which it may be looked up again. Guarded by
// sFailedIPLookupCS and created on first use with a delay set.
static StashTable sFailedIPLookup;
static CRITICAL_SECTION sLocalIpsCS;
static volatile LONG sKeepLocalhost;

static void sockInitLocks(void)
{
	InitializeCriticalSection(&sFailedIPLookupCS);
	InitializeCriticalSection(&sLocalIpsCS);
}
// Initialising this constant runs sockInitLocks before main, so the functions below can enter the
// locks without a check.
static const int sLocksReady = (sockInitLocks(), 1);

int sockSetKeepLocalhost(int on)
{
	// Handing back the old value lets a caller restore it afterwards.
	return (int)InterlockedExchange(&sKeepLocalhost, on ? 1 : 0);
}

// The addresses of a host entry (IPv4 only), at most max.
static int hostAddresses(const struct hostent *h, uint32_t *out, int max)
{
	int n = 0;
	if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list)
		return 0;
	for (int i = 0; h->h_addr_list[i] && n < max; i++)
		memcpy(&out[n++], h->h_addr_list[i], 4);
	return n;
}

static int failedLookupDelay(void)
{
	return gDelayBeforeRetryingFailedIPLookup < 0 ? 0 : gDelayBeforeRetryingFailedIPLookup;
}

uint32_t ipFromStringEx(const char *name, int *error, int wantPublic, int wantPrivate)
{
	int dummy;
	if (!error)
		error = &dummy;
	if ((int)wantPublic + (int)wantPrivate > 1)
		(void)SUPERASSERT_REPORT_("(int)want_public + (int)want_private <= 1", NULL);
	*error = 0;
	if (!name || !name[0]) {
		// No name is a failed look-up, not success with address 0.
		*error = WSAHOST_NOT_FOUND;
		return 0;
	}
	if (!lstrcmpiA(name, "localhost") || !strcmp(name, "127.0.0.1"))
		return sKeepLocalhost ? htonl(INADDR_LOOPBACK) : sockGetFirstLocalIp();
	if (isDottedNumeric(name))
		return ipFromDotted(name); // strict: "1.2.3" or a part above 255 is no address
	if (!looksLikeHostName(name)) {
		*error = WSAHOST_NOT_FOUND;
		return 0;
	}
	sockStart();
	uint32_t result = 0;
	// Held across the blocking look-up too, so names are resolved one at a time and a slow one
	// holds up the others.
	EnterCriticalSection(&sFailedIPLookupCS);
	// Read once: the table exists only if a delay was seen, and the stashAddInt below must act on
	// the same value as the creation.
	int delay = failedLookupDelay();
	if (delay) {
		if (!sFailedIPLookup)
			sFailedIPLookup = stashTableCreateWithStringKeys(4, StashDeepCopyKeys_ReleaseOnRemove);
		int retryAt;
		if (stashFindInt(sFailedIPLookup, name, &retryAt)) {
			// With a delay of 30, a failure at second 1000 stores 1030. A call at 1029 is refused
			// with -1; at 1030 the entry is removed and the resolver is asked again.
			if ((uint32_t)retryAt > timeSecondsSince2000()) {
				LeaveCriticalSection(&sFailedIPLookupCS);
				*error = -1;
				return 0;
			}
			stashRemoveInt(sFailedIPLookup, name, NULL);
		}
	}
	PERFINFO_AUTO_START("gethostbyname");
	struct hostent *h = gethostbyname(name);
	PERFINFO_AUTO_STOP();
	uint32_t addrs[64];
	int n = hostAddresses(h, addrs, 64);
	if (!n) {
		*error = WSAGetLastError();
		// A host entry without IPv4 addresses can leave no Winsock error behind, so one is
		// supplied.
		if (!*error)
			*error = WSAHOST_NOT_FOUND;
		if (delay)
			stashAddInt(sFailedIPLookup, name, (int)(timeSecondsSince2000() + (uint32_t)delay), true);
	} else {
		result = pickBest(addrs, n, wantPublic, wantPrivate);
	}
	LeaveCriticalSection(&sFailedIPLookupCS);
	return result;
}

uint32_t ipFromString(const char *name)
{
	return ipFromStringEx(name, NULL, 0, 0);
}

uint32_t ipFromStringPublic(const char *name)
{
	return ipFromStringEx(name, NULL, 1, 0);
}

uint32_t ipFromStringPrivate(const char *name)
{
	return ipFromStringEx(name, NULL, 0, 1);
}

// Untried, enabled or disabled after the first timed reverse look-up.
enum { REVERSE_UNTRIED, REVERSE_ENABLED, REVERSE_DISABLED };
// Leaves the untried state after the first look-up and is not set back.
static volatile LONG sReverseLookup = REVERSE_UNTRIED;

const char *makeHostNameStr(uint32_t ip)
{
	if (sReverseLookup == REVERSE_DISABLED)
		return makeIpStr(ip);
	sockStart();
	int first = sReverseLookup == REVERSE_UNTRIED;
	ULONGLONG start = GetTickCount64();
	struct hostent *h = gethostbyaddr((const char *)&ip, 4, AF_INET);
	// The time counts whether or not a name was found: 6000 ms switches later look-ups off, 5999
	// ms keeps them on. The slow first call still returns its own answer below.
	if (first)
		InterlockedExchange(&sReverseLookup, GetTickCount64() - start >= 6000 ? REVERSE_DISABLED : REVERSE_ENABLED);
	if (!h || !h->h_name)
		return makeIpStr(ip);
	static char names[8][256];
	static volatile LONG next;
	// Eight rotating names, so a result lasts for fewer further calls than the 32 of makeIpStr,
	// which serves the other returns.
	char *buf = names[(uint32_t)InterlockedIncrement(&next) & 7];
	quick_sprintf(buf, sizeof(names[0]), "%s", h->h_name);
	return buf;
}

static void addUniqueIpText(const char *name, char ***list)
{
	uint32_t ip = ipFromString(name);
	if (!ip)
		return;
	const char *text = makeIpStr(ip);
	printf_timed("While finding unique IPs, converted %s to %s\n", name, text);
	for (int i = 0; i < eaSize(list); i++)
		if (!strcmp((*list)[i], text))
			return;
	// The text sits in a rotating buffer, so the list gets its own copy, which the list's owner
	// frees.
	eaPush(list, strdup(text));
}

void getUniqueIps(const char *name, char ***list)
{
	if (!name || !name[0])
		return;
	if (!lstrcmpiA(name, "localhost")) {
		eaPush(list, strdup("127.0.0.1"));
		return;
	}
	addUniqueIpText(name, list);
	if (isDottedNumeric(name))
		return;
	size_t len = strlen(name);
	// The longest accepted name, 250 characters, grows to 251 plus the terminator and fits
	// variant.
	if (len > 250)
		return;
	const char *dot = strchr(name, '.');
	size_t cut = dot ? (size_t)(dot - name) : len;
	// For "login.host" cut is 5 and the names tried are "login0.host" to "login9.host"; without a
	// dot the digit goes at the end. With the plain name that makes up to eleven blocking
	// look-ups.
	for (char digit = '0'; digit <= '9'; digit++) {
		char variant[256];
		memcpy(variant, name, cut);
		variant[cut] = digit;
		memcpy(variant + cut + 1, name + cut, len - cut + 1);
		addUniqueIpText(variant, list);
	}
}

// ---- This host ----------------------------------------------------------------------

static char sHostName[256];

// This host's name (the Winsock gethostname).
static int hostName(char *buf, int size)
{
	DWORD n = (DWORD)size;
	if (!GetComputerNameExA(ComputerNamePhysicalDnsHostname, buf, &n)) {
		buf[0] = 0;
		return -1;
	}
	return 0;
}
// The cached list and its timer are shared by all threads and touched under sLocalIpsCS once the
// set-up has run.
static uint32_t *sLocalIps; // EArray32
static TimerHandle sLocalIpsTimer;
static volatile int32_t sLocalIpsOnce;

int sockBuildLocalIps(const uint32_t *addrs, int n, int multi, uint32_t **list)
{
	ea32Clear(list);
	if (n <= 0)
		return 0;
	uint32_t first = addrs[0];
	if (!isLocalIp(first))
		for (int i = 0; i < n; i++)
			if (isLocalIp(addrs[i])) {
				first = addrs[i];
				break;
			}
	ea32Push(list, first);
	for (int i = 0; i < n; i++)
		if (addrs[i] != first && !isLocalIp(addrs[i]))
			ea32Push(list, addrs[i]);
	// Reached with one entry when no other public address exists. Two private addresses A and B
	// give A, B; a single address A gives A, A, so that entry 1 can be read without a test.
	if (ea32Size(list) == 1)
		ea32Push(list, n > 1 && addrs[1] != first ? addrs[1] : (n > 1 && addrs[0] != first ? addrs[0] : first));
	if (!multi && ea32Size(list) > 2)
		ea32SetSize(list, 2);
	return ea32Size(list);
}

int sockGetLocalIps(uint32_t **list)
{
	// The host name and timer are set up once; other code here relies on them being ready before
	// the lock is entered.
	if (onceGuardBegin(&sLocalIpsOnce)) {
		sockStart();
		int result = hostName(sHostName, sizeof(sHostName));
		assertmsg(!result, "gethostbyname()");
		sLocalIpsTimer = timerAlloc();
		timerStart(sLocalIpsTimer);
		timerAddSeconds(sLocalIpsTimer, 2.0f); // the first call refreshes
		onceGuardEnd(&sLocalIpsOnce);
	}
	EnterCriticalSection(&sLocalIpsCS);
	if (timerElapsed(sLocalIpsTimer) >= 1.0f || !ea32Size(&sLocalIps)) {
		struct hostent *h = gethostbyname(sHostName);
		uint32_t addrs[64];
		int n = hostAddresses(h, addrs, 64);
		// The old list and timer are left alone, so the next call asks the resolver again, and the
		// caller's list is not touched.
		if (!n) {
			LeaveCriticalSection(&sLocalIpsCS);
			return 0;
		}
		sockBuildLocalIps(addrs, n, gEnableMultiIp, &sLocalIps);
		timerStart(sLocalIpsTimer);
	}
	ea32Copy(list, &sLocalIps);
	LeaveCriticalSection(&sLocalIpsCS);
	return ea32Size(list);
}

uint32_t sockGetFirstLocalIp(void)
{
	uint32_t *list = NULL;
	uint32_t ip = sockGetLocalIps(&list) ? list[0] : 0;
	ea32Destroy(&list);
	return ip;
}

uint32_t sockGetPublicIp(void)
{
	uint32_t *list = NULL;
	// Entry 1 is a public address only if the host has one; with a single address it is the same
	// as entry 0.
	uint32_t ip = sockGetLocalIps(&list) > 1 ? list[1] : 0;
	ea32Destroy(&list);
	return ip;
}

int sockGetOtherIps(uint32_t **list)
{
	if (!sockGetLocalIps(list))
		return 0;
	ea32Remove(list, 0);
	return ea32Size(list);
}

char *sockHostSummary(void)
{
	char *out = NULL;
	char name[256];
	sockStart();
	if (hostName(name, sizeof(name)) != 0)
		estrConcatf(&out, "gethostname() error %d\n", (int)GetLastError());
	else
		estrConcatf(&out, "hostname: %s\n", name);
	uint32_t *list = NULL;
	int n = sockGetLocalIps(&list);
	if (n > 0)
		estrConcatf(&out, "Local IP: %s\n", makeIpStr(list[0]));
	if (n > 1)
		estrConcatf(&out, "Public IP: %s\n", makeIpStr(list[1]));
	// Numbering starts after the first public address: entry 2 prints as number 1.
	for (int i = 2; i < n; i++)
		estrConcatf(&out, "Additional Public IP %d: %s\n", i - 1, makeIpStr(list[i]));
	ea32Destroy(&list);
	return out;
}

// The command's text lives until the next run of the command.
AUTO_COMMAND ACMD_NAME(sockHostSummary);
const char *sockHostSummaryCmd(void)
{
	static char *sText;
	estrDestroy(&sText);
	sText = sockHostSummary();
	return sText ? sText : "";
}

// ---- Plain-socket reads ---------------------------------------------------------------

int safeRecv(uintptr_t sock, char *buf, int size, int flags)
{
	if (sock == (uintptr_t)-1)
		return 0;
	// The results are recast: recv's 0, an orderly close, becomes -1, so that 0 can mean "nothing
	// now, try again". Errors outside the disconnect list are logged and also give 0.
	int got = recv((SOCKET)sock, buf, size, flags);
	if (got > 0)
		return got;
	if (got == 0)
		return -1;
	int err = WSAGetLastError();
	if (err == WSAEWOULDBLOCK)
		return 0;
	if (sockIsDisconnectError(err))
		return -1;
	printf_timed("WSARecv socket error %d: %s\n", err, sockGetReadableError(err));
	return 0;
}
