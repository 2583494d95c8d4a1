// The Razir Oderure client's link side (see errortracker.h for the calls):
// installed into the client when the program starts; every program that
// links the library keeps it (-u hkErrorTrackerLinkInstalled).
#pragma once

#include "netprivate.h"

struct NetComm;

// The client's comm (commCreate(0, 0) on first use; send time-out 10 s).
struct NetComm *errorTrackerComm(void);

// Splits the tracker's host text into its host name and port: "host" gives
// port 0 (the client's port), "host:port" a port of 1 to 65535. False for a
// port that is no such number, a second colon or a host that does not fit.
int errorTrackerSplitHost(const char *text, char *host, int hostSize, int *port);
