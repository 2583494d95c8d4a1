// OAuth 1.0 request signing with HMAC-SHA1 over a UrlArgumentList: adds the
// protocol parameters, signs the base string (method, address, arguments)
// with the consumer and token secrets, and moves every OAuth parameter into
// one "Authorization" header argument of the list.
//
// Parameter names and values are both percent-encoded in the base string;
// the nonce comes from the secure generator.
#pragma once

#include <stdint.h>

#include "url.h"

// method: HTTPMETHOD_GET or HTTPMETHOD_POST (the base string starts "GET&"
// or "POST&"); the OAuth arguments are added with it. token may be null.
void oauthSignRequest(UrlArgumentList *list, HttpMethod method, const char *consumerKey, const char *consumerSecret,
	const char *token, const char *tokenSecret);

// Test hooks: the timestamp (seconds since 1970) and the nonce (null: the
// calendar clock and the secure generator).
void oauthSetSources(uint64_t (*clock)(void), uint32_t (*nonce)(void));
