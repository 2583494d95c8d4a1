// The sockets layer (minimal: the address affinity and address texts).
#include "sock.h"
#include "autorun.h"

AUTO_MEMBUDGET("Networking");

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string.h>

#include "threadutil.h"

static volatile uint32_t sIpAffinity;

void sockSetIpAffinity(uint32_t ip)
{
	sIpAffinity = ip;
}

uint32_t sockGetIpAffinity(void)
{
	return sIpAffinity;
}

// Four decimal parts of 0 to 255 separated by dots, nothing else.
static bool parseDotted(const char *s, uint32_t *ip)
{
	uint8_t octets[4];
	for (int i = 0; i < 4; i++) {
		if (i && *s++ != '.')
			return false;
		int v = 0, n = 0;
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

// A text that can name a host: letters, digits, '-' and '.', at most 253
// characters, not only digits and dots (those are malformed addresses).
static bool looksLikeHostName(const char *s)
{
	size_t n = 0;
	bool letter = false;
	for (; s[n]; n++) {
		char c = s[n];
		if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')
			letter = true;
		else if (!(c >= '0' && c <= '9') && c != '.')
			return false;
	}
	return letter && n <= 253;
}

static volatile int32_t sWinsockOnce;
static bool sWinsockUp;

uint32_t ipFromString(const char *text)
{
	if (!text || !text[0])
		return 0;
	uint32_t ip;
	if (parseDotted(text, &ip))
		return ip;
	if (!looksLikeHostName(text))
		return 0;
	if (onceGuardBegin(&sWinsockOnce)) {
		WSADATA wsa;
		sWinsockUp = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
		onceGuardEnd(&sWinsockOnce);
	}
	if (!sWinsockUp)
		return 0;
	ADDRINFOA hints;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	ADDRINFOA *found = NULL;
	if (getaddrinfo(text, NULL, &hints, &found) != 0 || !found)
		return 0;
	ip = 0;
	for (ADDRINFOA *a = found; a && !ip; a = a->ai_next)
		if (a->ai_family == AF_INET && a->ai_addr)
			ip = ((const struct sockaddr_in *)a->ai_addr)->sin_addr.s_addr;
	freeaddrinfo(found);
	return ip;
}

const char *makeIpStr(uint32_t ip)
{
	static char buffers[32][16];
	static volatile LONG next;
	char *buf = buffers[(uint32_t)InterlockedIncrement(&next) & 31];
	const uint8_t *b = (const uint8_t *)&ip;
	char *p = buf;
	for (int i = 0; i < 4; i++) {
		if (i)
			*p++ = '.';
		int v = b[i];
		if (v >= 100)
			*p++ = (char)('0' + v / 100);
		if (v >= 10)
			*p++ = (char)('0' + v / 10 % 10);
		*p++ = (char)('0' + v % 10);
	}
	*p = 0;
	return buf;
}
