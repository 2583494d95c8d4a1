// Printf over a link: every line printed through the library's printf is
// also sent, with its console colours, to a listening program.
//
// Minimal: the printf NetComm, AttemptToConnectNetLinkForPrintf, the
// receiving side and the forwarding itself come with the server links.
// Until then no printf link exists and nothing is forwarded.
#pragma once

#include <stdarg.h>

typedef struct NetLink NetLink;

#ifdef __cplusplus
extern "C" {
#endif

// The printf link, null while none is connected.
NetLink *NetLinkPrintf_GetLink(void);
// Sends one printed line on the link; the formatted length, or 0 when
// nothing was sent.
int NetLinkPrintf_Forward(NetLink *link, const char *format, va_list args);

#ifdef __cplusplus
}
#endif
