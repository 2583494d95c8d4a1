// Test helpers: TCP ports that nothing listens on right now (bound once by
// the system's choice, then released), for listens of the caller's own. A
// port where connects must be refused is hk_deadport.h's.
#pragma once

#include <winsock2.h>
#include <windows.h>

inline int hkFreeLoopbackPort()
{
	WSADATA wsa;
	WSAStartup(MAKEWORD(2, 2), &wsa);
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(s, (sockaddr *)&a, sizeof(a));
	int len = sizeof(a);
	getsockname(s, (sockaddr *)&a, &len);
	closesocket(s);
	return ntohs(a.sin_port);
}

// The same on every local address, for listens on all of them.
inline int hkFreePort()
{
	WSADATA wsa;
	WSAStartup(MAKEWORD(2, 2), &wsa);
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	bind(s, (sockaddr *)&a, sizeof(a));
	int len = sizeof(a);
	getsockname(s, (sockaddr *)&a, &len);
	closesocket(s);
	return ntohs(a.sin_port);
}
