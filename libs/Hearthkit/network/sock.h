// The sockets layer: Winsock start-up, sockets, IPv4 address texts, name
// resolution with a cache of failed look-ups, address choices, this host's
// own addresses, socket error texts and plain-socket reads.
//
// Addresses are IPv4 values in network byte order held in a uint32_t.
// The completion-port I/O of a comm (pre-posted accepts) comes with the comm.
#pragma once

#include <stdint.h>

struct sockaddr_in;

// ---- Settings -----------------------------------------------------------------
// Seconds during which a failed host name is not looked up again; -1 means 0
// (no cache). Command "DelayBeforeRetryingFailedIPLookup".
extern int gDelayBeforeRetryingFailedIPLookup;
// Keep every address of the host in the local address list, not only the
// first two. Command "EnableMultiIp".
extern int gEnableMultiIp;

// ---- Start-up and sockets -------------------------------------------------------
// WSAStartup for version 2.2, once; on failure prints "Winsock error.." to
// standard error and a later call tries again.
void sockStart(void);
void sockStop(void);
// The socket, not inheritable; -1 on failure.
uintptr_t socketCreate(int family, int type, int protocol);
// Nothing for -1; else sets *sock to -1 first, then closes the old socket.
void safeCloseSocket(uintptr_t *sock);
// IPv4 address with ip (network order) and port (host order), rest zero.
void sockAddrInit(struct sockaddr_in *addr, uint32_t ip, int port);
int sockBind(uintptr_t sock, const struct sockaddr_in *addr); // 1 when bound
void sockSetBlocking(uintptr_t sock, int on);                 // FIONBIO = !on
void sockSetDelay(uintptr_t sock, int on);                    // TCP_NODELAY = !on
int sockGetLastError(void);

// Text of a socket error code ("Unknown socket error" outside the table).
const char *sockGetReadableError(int code);
// The error means the connection is gone.
int sockIsDisconnectError(int code);

// ---- Address texts --------------------------------------------------------------
// "%d.%d.%d.%d" in one of 32 rotating buffers (valid until 32 further calls).
const char *makeIpStr(uint32_t ip);
// "%d.%d.%d.%d" into the caller's buffer; returns buf.
char *ipToStrBuf(uint32_t ip, char *buf, int size);
// "%i.%i.%i.%i:%i" (port in host order) in one shared buffer.
const char *sockAddrToStr(const struct sockaddr_in *addr);
// Four dotted numbers of 0 to 255 without any resolver; 0 for a text with
// fewer than three dots or a part above 255.
uint32_t ipFromDotted(const char *text);
// Every character is a digit or a dot.
int isDottedNumeric(const char *text);

// ---- Resolution -------------------------------------------------------------------
// The address of a name: "localhost"/"127.0.0.1" give 127.0.0.1 with
// keep-localhost set, else this host's first local address; dotted texts are
// converted; host names are looked up (blocking, profiled), failures entering
// the failed-lookup cache. *error (may be NULL) gets 0, the Winsock error, or
// -1 for a name the cache still refuses. 0 on failure. At most one of
// wantPublic and wantPrivate.
uint32_t ipFromStringEx(const char *name, int *error, int wantPublic, int wantPrivate);
uint32_t ipFromString(const char *name);
uint32_t ipFromStringPublic(const char *name);
uint32_t ipFromStringPrivate(const char *name);
int sockSetKeepLocalhost(int on); // returns the old value
// The host name of an address by reverse look-up, else the dotted text. A
// first look-up of 6 seconds or more switches reverse look-ups off.
const char *makeHostNameStr(uint32_t ip);
// Appends (EArray of owned texts) the distinct address texts of name and of
// the ten names made by adding a digit to its first label.
void getUniqueIps(const char *name, char ***list);

// ---- Choosing addresses -----------------------------------------------------------
// 10/8, 172.16/12, 192.168/16 and exactly 127.0.0.1.
int isLocalIp(uint32_t ip);
int ipMatchingOctets(uint32_t a, uint32_t b); // leading octets that agree, 0-4
int ipIsBetter(uint32_t best, uint32_t candidate, int wantPublic, int wantPrivate);
uint32_t ipPickBest(const uint32_t *list, int count);
void sockSetIpAffinity(uint32_t ip);
uint32_t sockGetIpAffinity(void);

// ---- This host ----------------------------------------------------------------------
// Copies the local address list (EArray32; entry 0 private when the host has
// one, entry 1 public; at least two entries); 0 when the host name has no address.
int sockGetLocalIps(uint32_t **list);
// The list as built from the host's addresses (in the resolver's order):
// entry 0 the first private address (else the first), then every public
// one; at least two entries (the second address, else entry 0 again); cut
// to two unless multi. Returns the count.
int sockBuildLocalIps(const uint32_t *addrs, int n, int multi, uint32_t **list);
uint32_t sockGetFirstLocalIp(void);
uint32_t sockGetPublicIp(void);
int sockGetOtherIps(uint32_t **list);
// "hostname: %s\n", "Local IP: %s\n", "Public IP: %s\n" and one
// "Additional Public IP %d: %s\n" per further address; caller frees (estring).
char *sockHostSummary(void);
// The command "sockHostSummary" (access level 9): the same text, kept until
// the next call.
const char *sockHostSummaryCmd(void);

// ---- Plain-socket reads ---------------------------------------------------------------
// 0 for socket -1 or would block; the byte count; -1 when the peer closed or
// on a disconnect error.
int safeRecv(uintptr_t sock, char *buf, int size, int flags);
