// The continuous builder's link over the networking layer: the calls that
// the builder's client (ContinuousBuilderSupport.h) sends through, put in
// by a constructor before the program starts (the library's link options
// keep the module in every program). One comm of its own, made on first
// use, and at most one link; a lost link is replaced by the next connect.
#pragma once

#include "ContinuousBuilderSupport.h"

#ifdef __cplusplus
extern "C" {
#endif

// The link's calls: exists (the link is connected), connect (comm on first
// use; host, port, link type and flags; waits up to the given seconds),
// send (a packet of the command, then the value as 32 bits when it has one,
// then its strings) and flush.
const CBLinkOps *CB_NetLinkOps(void);
// Puts the calls in (CB_SetLinkOps); the module's constructor does it.
void CB_InstallNetLink(void);

#ifdef __cplusplus
}
#endif
