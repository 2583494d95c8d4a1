// A raw TCP transfer on loopback: the peer measure of an upload (the bytes
// alone, no framing), shared by the benchmark programs that compare an
// upload with it. Include after winsock2.h.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <stdint.h>

namespace hkloopback {

struct Sink {
	SOCKET listen;
	HANDLE done;
};

inline DWORD WINAPI sinkThread(void *arg)
{
	Sink *s = (Sink *)arg;
	SOCKET c = accept(s->listen, NULL, NULL);
	static char buf[1 << 16];
	while (recv(c, buf, sizeof(buf), 0) > 0) {
	}
	closesocket(c);
	SetEvent(s->done);
	return 0;
}

} // namespace hkloopback

// Sends `bytes` bytes to a reader thread of this program over a loopback
// connection and returns once the reader has them all.
inline void hkLoopbackTransfer(int64_t bytes)
{
	hkloopback::Sink s;
	s.listen = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(s.listen, (sockaddr *)&a, sizeof(a));
	int len = sizeof(a);
	getsockname(s.listen, (sockaddr *)&a, &len);
	listen(s.listen, 1);
	s.done = CreateEventW(NULL, TRUE, FALSE, NULL);
	HANDLE t = CreateThread(NULL, 0, hkloopback::sinkThread, &s, 0, NULL);
	SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
	connect(c, (sockaddr *)&a, sizeof(a));
	static char buf[16384];
	for (int64_t sent = 0; sent < bytes;) {
		int n = (int)(bytes - sent < (int64_t)sizeof(buf) ? bytes - sent : (int64_t)sizeof(buf));
		int w = send(c, buf, n, 0);
		if (w <= 0)
			break;
		sent += w;
	}
	shutdown(c, SD_SEND);
	WaitForSingleObject(s.done, INFINITE);
	closesocket(c);
	closesocket(s.listen);
	WaitForSingleObject(t, INFINITE);
	CloseHandle(t);
	CloseHandle(s.done);
}
