// Outgoing profiler links: a thread of its own connects to a profiler viewer
// over a network link, introduces the process and, while the viewer asks
// for it, sends every frame record of the zone profiler.
//
// Wire form (strings with pktPutString, numbers with pktPutBitsPacked, every
// packet under command PROFILER_LINK_CMD):
//   process to viewer on connect: "MyClientType", "Process", computer name,
//     user name, executable path, process id
//   viewer to process: "YourClientType" + text ("Process" makes the link a
//     process link; only then are the next three taken), "StartTimer" + id
//     (answered "StartID" + id; a stream is attached; ignored while one
//     exists), "StopTimer", "SetTimerFlag" + a forced-open or breakpoint text
//     of at most 1000 bytes
//   process to viewer: "Buffer", then pieces (a count n of at most 1000 and n
//     bytes), ending with the count 0: one frame record
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROFILER_LINK_DEFAULT_PORT 6968
#define PROFILER_LINK_CMD 1
#define PROFILER_LINK_TYPE 265   // LINKTYPE_SHARD_NONCRITICAL_500K
#define PROFILER_LINK_FLAGS 144  // LINK_FORCE_FLUSH | LINK_NO_COMPRESS
#define PROFILER_LINK_PIECE_BYTES 1000

// Commands: start a connect thread to the host on port 6968, or on the port
// given (0 means 6968). The thread ends with its link; a link that cannot be
// made ends it at once.
void profilerConnect(const char *host);
void profilerConnectPort(const char *host, int port);

// Connect threads still running (tests wait for 0).
uint32_t profilerLinkThreadCount(void);

#ifdef __cplusplus
}
#endif
