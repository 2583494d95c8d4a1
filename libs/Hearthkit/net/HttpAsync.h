// Asynchronous HTTP requests over the HTTP client: a request described by
// a UrlArgumentList is sent when its link connects, and its result callback
// runs exactly once, on the thread that pumps the comm: with the body,
// length and status code when the response is complete, or with (null, 0,
// 0) when no link could be started or the request timed out.
//
// "https" requests are not encrypted here: they go in plain HTTP to the
// proxy host and port the caller names, which carries them to the real
// server; the Host header names the real server. When requests are logged
// (the "HTTP" category), the sent body leaves out the Authorization header.
#pragma once

#include <stdint.h>

#include "url.h"

struct NetComm;

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*HttpAsyncCallback)(const char *body, int length, int statusCode, void *userData);

// The timeout that a timeout of 0 stands for (300 seconds; settable).
extern int gHttpAsyncDefaultTimeout;

#define HTTP_ASYNC_USER_AGENT "Hearthkit-HttpAsync/1.0"

// Take over *args (destroyed, the pointer nulled), except when the protocol
// is refused. Return the request id (from 1), or 0 when no link could be
// started (the callback then ran once) or the protocol is refused (no
// callback). A null comm is the process-wide default one.
uint32_t haRequest(struct NetComm *comm, UrlArgumentList **args, HttpAsyncCallback callback, int timeoutSeconds,
	void *userData, bool log);
uint32_t haRequestSecure(struct NetComm *comm, const char *proxyHost, int proxyPort, UrlArgumentList **args,
	HttpAsyncCallback callback, int timeoutSeconds, void *userData, bool log);

// Splits a URL into protocol, host and port and path (EStrings, replaced);
// false for a port that is not 1 to 65535.
bool haSplitUrl(const char *url, char **protocol, char **host, int *port, char **path);

#ifdef __cplusplus
}
#endif
