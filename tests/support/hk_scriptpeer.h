// Test helper: the control port of a scripted peer of tools/peers/ (the SMTP
// relay smtppeer.py, the ticket tracker tickettracker.py; control lines in
// peercontrol.py). CTest starts the peer around the programs that need it
// and it writes "<control port> <pid>" to a port file in the tests' working
// directory.
//
//   HkScriptPeer relay("smtppeer.ports");
//   relay.script("rejectrcpt 2");        // sessions from now on
//   ... run the client ...
//   std::string sent = relay.log();      // what the last client sent
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>

#include <string>

struct HkScriptPeer {
	int controlPort = 0;

	explicit HkScriptPeer(const char *portFile)
	{
		WSADATA wsa;
		WSAStartup(MAKEWORD(2, 2), &wsa);
		HANDLE h = CreateFileA(portFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
		if (h == INVALID_HANDLE_VALUE)
			return;
		char text[64] = {};
		DWORD got = 0;
		ReadFile(h, text, sizeof(text) - 1, &got, nullptr);
		CloseHandle(h);
		controlPort = (int)strtol(text, nullptr, 10);
	}

	// The peer's answer to one control line ("" when it cannot be reached).
	std::string ask(const std::string &line) const
	{
		std::string out;
		if (!controlPort)
			return out;
		SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		if (s == INVALID_SOCKET)
			return out;
		sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_port = htons((u_short)controlPort);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (connect(s, (sockaddr *)&addr, sizeof(addr)) == 0) {
			std::string text = line + "\n";
			send(s, text.data(), (int)text.size(), 0);
			char buf[4096];
			int n;
			while ((n = recv(s, buf, sizeof(buf), 0)) > 0)
				out.append(buf, (size_t)n);
		}
		closesocket(s);
		return out;
	}

	bool script(const std::string &name) const { return ask("SCRIPT " + name) == "OK\n"; }
	std::string log() const { return ask("LOG"); }
	int sessions() const { return atoi(ask("COUNT").c_str()); }
};
