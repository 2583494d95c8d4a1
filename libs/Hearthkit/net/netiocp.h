// The completion-port path of a comm: accepts kept posted per listen.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Accept sockets kept posted per listen on the completion port (20).
// Command "LarvaColonySize".
extern int gLarvaColonySize;

#ifdef __cplusplus
}
#endif
