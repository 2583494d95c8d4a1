// Test helper: a TCP port on the loopback address that nothing listens on
// right now (bound once by the system's choice, then released).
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
