// Test helper: the ports of the local HTTP origin server and proxy of
// tools/peers/httppeer.py. CTest starts the peer once for the programs that
// need it (fixture "httppeer", tests/CMakeLists.txt) and it writes
// "<origin> <proxy> <pid>" to httppeer.ports in the tests' working
// directory (or the file HK_HTTPPEER_PORTS names); the proxy expects the
// Host "api.example.test".
#pragma once

#include <windows.h>

#include <stdlib.h>

struct HkHttpPeer {
	int originPort = 0;
	int proxyPort = 0;
};

inline HkHttpPeer &hkHttpPeer()
{
	static HkHttpPeer peer;
	static bool read;
	if (read)
		return peer;
	read = true;
	char path[MAX_PATH] = "httppeer.ports";
	GetEnvironmentVariableA("HK_HTTPPEER_PORTS", path, sizeof(path));
	HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return peer;
	char text[64] = {};
	DWORD got = 0;
	ReadFile(h, text, sizeof(text) - 1, &got, nullptr);
	CloseHandle(h);
	char *end = nullptr;
	peer.originPort = (int)strtol(text, &end, 10);
	peer.proxyPort = (int)strtol(end, nullptr, 10);
	return peer;
}
