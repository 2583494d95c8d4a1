// The TLS echo server for host-side clients:
//   tlsechoserver <certificate name> <port> [command text]
// puts a fresh self-signed certificate with that common name into the
// "MY" store, raises the verbose level so the server's lines show, runs
// the command text (default "TlsStartEchoServer <name> <port>") and serves
// until its standard input closes; then it removes the certificate.
#include <winsock2.h>
#include <windows.h>


#include <string>

#include "cmdread.h"
#include "error.h"
#include "hk_tlscert.h"
#include "timing.h"

extern "C" void hearthkitDoAutoRuns(void);

int main(int argc, char **argv)
{
	if (argc < 3) {
		printf_timed("usage: tlsechoserver <certificate name> <port> [command text]\n");
		return 2;
	}
	hearthkitDoAutoRuns();
	std::string subject = std::string("CN=") + argv[1] + ", O=Hearthkit Tests";
	int rc = 0;
	{
		HkTestCertificate cert(subject.c_str());
		if (!cert.ok()) {
			printf_timed("tlsechoserver: no test certificate\n");
			return 1;
		}
		cmdParsefNoLevel("verbose 1");
		std::string command = argc > 3 ? argv[3] : std::string("TlsStartEchoServer ") + argv[1] + " " + argv[2];
		printf_timed("tlsechoserver: %s\n", command.c_str());
		if (!cmdParsefNoLevel("%s", command.c_str()))
			rc = 1;
		char buf[256];
		DWORD got = 0;
		HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
		while (ReadFile(in, buf, sizeof(buf), &got, NULL) && got) {
		}
		printf_timed("tlsechoserver: done\n");
	}
	ExitProcess((UINT)rc); // the server thread pumps for ever
}
