// File server: one machine reads and lists files of another over a link.
//
// A program that calls fileServerRun listens on TCP port 6969 and serves
// open, read, seek, tell, close and folder listings of its own file system
// to the peers its allow-list admits (fileServerAllowedHosts: host
// addresses separated by blanks, commas or semicolons; empty admits only
// this machine). A peer outside it is closed on its first packet and
// served nothing.
//
// Clients name a remote file "net:/veldane/<host>/<path>" (or with back
// slashes, "NET:\veldane\..."); every open file and every folder listing
// has its own link and comm. The x_f layer's IO_NETFILE handles are such
// connections (the calls are put in when this module starts).
//
// The server opens files for reading only (a mode with 'w', 'a' or '+' is
// answered with handle 0) and refuses names that would make it relay to
// another file server or reach into an archive entry ('#' names): such an
// open answers 0 and such a find reports nothing.
//
// Wire form: one packet per message, its command one of FSCMD_*; u64 is 64
// bits, u32 32 bits, strings NUL-terminated.
//   HELLO (1)         host name
//   OPEN (2)          path (259 at most), mode (15 at most)
//   OPEN_REPLY (3)    u64 handle, 0 on failure
//   CLOSE (4)         u64 handle
//   SEEK (5)          u64 handle, u64 offset, packed origin
//   TELL (6)          u64 handle
//   INT_REPLY (7)     u64 result (-1 for an unknown handle)
//   READ (8)          u64 handle, u64 count (at most 4194304)
//   READ_REPLY (9)    u64 n, n bytes
//   FIND_FIRST (10)   path or pattern
//   FIND_NEXT (11)    u64 find handle
//   FIND_REPLY (12)   u64 find handle (0: nothing found), u64 found; when
//                     found: name, u32 write time high, u32 write time low,
//                     u32 size low, u32 size high, u32 attributes
//   FIND_CLOSE (13)   u64 find handle
//   SHUTDOWN (14)     path, mode (empty)
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct NetLink;
struct NetComm;

#define FILE_SERVER_PORT 6969
#define FILE_SERVER_MAX_READ 4194304
#define FILE_SERVER_LINK_FLAGS 0x80 // LINK_NO_COMPRESS
#define FILE_CLIENT_LINK_FLAGS 0x90 // LINK_NO_COMPRESS | LINK_FORCE_FLUSH

enum {
	FSCMD_HELLO = 1,
	FSCMD_OPEN = 2,
	FSCMD_OPEN_REPLY = 3,
	FSCMD_CLOSE = 4,
	FSCMD_SEEK = 5,
	FSCMD_TELL = 6,
	FSCMD_INT_REPLY = 7,
	FSCMD_READ = 8,
	FSCMD_READ_REPLY = 9,
	FSCMD_FIND_FIRST = 10,
	FSCMD_FIND_NEXT = 11,
	FSCMD_FIND_REPLY = 12,
	FSCMD_FIND_CLOSE = 13,
	FSCMD_SHUTDOWN = 14,
};

// One connection to a server: an open file or a folder listing.
typedef struct NetFileClient {
	struct NetLink *link;
	char path[260]; // the path on the server
	char mode[16];
	uint64_t handle; // the server's file or find handle
	int64_t int_response; // the last integer answer; -1 while waiting
	void *buffer; // where the next read reply's bytes go
	uint64_t buf_size; // how many may come
	WIN32_FIND_DATAA *findData; // where the next find reply's entry goes
	int ready; // the awaited reply has arrived
	struct NetComm *comm;
	int reads_pending; // read requests sent and not answered yet
	uint64_t read_left; // bytes of the read under way not yet given to a reply
	uint64_t read_total; // the bytes its replies brought
	int read_failed; // a reply brought more than asked: later ones are dropped
} NetFileClient;

// ---- Server ----------------------------------------------------------------------------

// Listens and serves until a peer sends FSCMD_SHUTDOWN (or fileServerStop);
// prints "Running as file server.\n" or "Failed to create listener.\n" (then
// returns at once). The listen, the comm and every file the peers left open
// are closed before it returns.
void fileServerRun(void);
// Clears the running flag: fileServerRun returns after its current pump.
void fileServerStop(void);
int fileServerIsRunning(void);
// The port the running server listens on (0 while none).
int fileServerListenPort(void);

// The allow-list setting (settable variable fileServerAllowedHosts).
extern char fileServerAllowedHosts[1024];

// The port servers listen on and clients connect to (default 6969; 0 makes
// the server pick a free port, reported by fileServerListenPort). Returns the
// previous value. For tests on a shared machine.
int fileServerSetPort(int port);

// ---- Client ----------------------------------------------------------------------------

// Connects to the host of a "net:/veldane/host/path" name and says hello;
// null (without any traffic) when no '/' follows the host, or when the
// connection is not made within 10 seconds.
NetFileClient *netFileConnect(const char *path);
// Opens the file; null when it cannot be opened. The mode "shutdown" (any
// case) stops the server instead and returns null.
NetFileClient *netFileOpen(const char *path, const char *mode);
// Reads count bytes in requests of at most 4 MiB; the bytes received (less at
// the end of the file, or when the link drops).
uint32_t netFileRead(void *buf, uint64_t count, NetFileClient *client);
// The server's answer, -1 when none came.
int64_t netFileSeek(NetFileClient *client, int64_t offset, int origin);
int64_t netFileTell(NetFileClient *client);
// Closes the file on the server (without waiting) and the connection.
void netFileClose(NetFileClient *client);
// Folder listings: true with the first entry; false (and *out null, no
// connection left) when nothing matched.
bool netFileFindFirst(NetFileClient **out, const char *path, WIN32_FIND_DATAA *data);
bool netFileFindNext(NetFileClient *client, WIN32_FIND_DATAA *data);
void netFileFindClose(NetFileClient *client);
// Flushes and closes the link ("Destroying"), destroys the comm, frees the
// record.
void netFileDestroy(NetFileClient *client);

#ifdef __cplusplus
}
#endif
