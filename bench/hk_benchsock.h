// Bench helper: the plain-socket peers of the network benchmarks: a
// connected TCP pair over loopback and a writer that sends a file's bytes.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "filewrapper.h"
#include "sock.h"

// *a and *b: the two ends of one loopback connection.
inline void hkBenchLoopbackPair(SOCKET *a, SOCKET *b)
{
	sockStart();
	SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in addr;
	sockAddrInit(&addr, htonl(INADDR_LOOPBACK), 0);
	bind(l, (sockaddr *)&addr, sizeof(addr));
	listen(l, 1);
	int len = sizeof(addr);
	getsockname(l, (sockaddr *)&addr, &len);
	*a = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	connect(*a, (sockaddr *)&addr, sizeof(addr));
	*b = accept(l, NULL, NULL);
	closesocket(l);
}

// A thread's job: send the file's bytes on s, read through the x_f layer
// in pieces of block bytes.
struct HkBenchFileSend {
	SOCKET s;
	const char *path;
	size_t block;
};

inline DWORD WINAPI hkBenchSendFile(void *arg)
{
	HkBenchFileSend *job = (HkBenchFileSend *)arg;
	std::vector<char> block(job->block);
	FileWrapper *fw = x_fopen(job->path, "rb");
	size_t n;
	while (fw && (n = x_fread(block.data(), 1, block.size(), fw)) > 0 && n != (size_t)-1) {
		for (size_t at = 0; at < n;) {
			int sent = send(job->s, block.data() + at, (int)(n - at), 0);
			if (sent <= 0)
				break;
			at += (size_t)sent;
		}
	}
	x_fclose(fw);
	return 0;
}
