// The Razir Oderure client's link side (see errortracker.h for the calls):
// installed into the client when the program starts; every program that
// links the library keeps it (-u hkErrorTrackerLinkInstalled).
#pragma once

#include "netprivate.h"

struct NetComm;

// The client's comm (commCreate(0, 0) on first use; send time-out 10 s).
struct NetComm *errorTrackerComm(void);
