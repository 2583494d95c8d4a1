// A loopback port where nobody listens, for connects that must be refused.
// A port bound and closed again is free for anyone: a program of the same
// parallel run may get it as its own listen's port before the connect, which
// then reaches that program. This one stays bound, never listening, for the
// program's life: a connect there is refused, and nobody else can have it.
#pragma once

#include <winsock2.h>
#include <windows.h>

inline int hkDeadPort()
{
	static int port = 0;
	if (port)
		return port;
	WSADATA wsa;
	WSAStartup(MAKEWORD(2, 2), &wsa);
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	int len = sizeof(addr);
	if (s == INVALID_SOCKET)
		return 0;
	if (bind(s, (sockaddr *)&addr, sizeof(addr)) != 0 || getsockname(s, (sockaddr *)&addr, &len) != 0) {
		closesocket(s);
		return 0;
	}
	port = ntohs(addr.sin_port);
	return port; // s stays open
}
